// Fuzz target: the configuration stream. Any bytes, read as a configuration (users with granted roles, roles), either
// load (into a new configuration and merged a second time) or end with the engine's metadata error (100); a loaded
// configuration saves and loads again into an equal one.
#include <cstddef>
#include <cstdint>

#include "hlv/common/hlvcommon.h"
#include "hlv/common/hlvstream.h"
#include "hlv/config/hlvconfig.h"

using namespace hlv;

namespace {

bool LoadInto(THLVConfig& AConfig, THLVMemoryStream& AStream)
{
    AStream.SetPosition(0);
    try {
        AConfig.Load(AStream);
        return true;
    } catch (const EHLVException& E) {
        if (E.ErrorCode() != 100)
            __builtin_trap();
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize > 1 << 16)
        return 0;
    SetUserPasswordIterations(1000);
    THLVMemoryStream stream(1);
    stream.Write(AData, static_cast<int64_t>(ASize));
    THLVConfig config(u"pw");
    if (!LoadInto(config, stream))
        return 0;
    LoadInto(config, stream); // a merging load of the same stream
    // Whatever loaded can be checked, listed and saved without crashing.
    config.RefreshAuthorizations();
    THLVMemoryStream saved(1);
    config.Save(saved, false);
    THLVConfig again(u"pw");
    if (!LoadInto(again, saved) || !again.Users().Compare(config.Users(), true) ||
        !again.Roles().Compare(config.Roles(), true))
        __builtin_trap();
    return 0;
}
