// The engine object's open state and settings.
#include "hlv/common/hlvenginemgr.h"

#include "hlv/common/hlvdate.h"

namespace hlv {

THLVEngineManager::THLVEngineManager() : FSettings(std::make_unique<THLVEngineManagerSettings>(this)) {}

THLVEngineManager::~THLVEngineManager() = default;

int64_t THLVEngineManager::GetNextTimeStamp()
{
    std::lock_guard<std::mutex> guard(FTimeStampLock);
    const int64_t now = GetCurrentTimeStamp(false);
    FLastTimeStamp = now > FLastTimeStamp ? now : FLastTimeStamp + 1;
    return FLastTimeStamp;
}

void THLVEngineManager::SetTimeStamp(int64_t AValue)
{
    std::lock_guard<std::mutex> guard(FTimeStampLock);
    if (AValue > FLastTimeStamp)
        FLastTimeStamp = AValue;
}

} // namespace hlv
