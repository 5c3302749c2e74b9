// The engine object's open state and settings.
#include "hlv/common/hlvenginemgr.h"

namespace hlv {

THLVEngineManager::THLVEngineManager() : FSettings(std::make_unique<THLVEngineManagerSettings>(this)) {}

THLVEngineManager::~THLVEngineManager() = default;

} // namespace hlv
