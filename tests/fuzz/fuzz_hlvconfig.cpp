// Fuzz target: the configuration and catalog streams. Any bytes, read as a configuration (users with granted roles,
// roles, databases, stores) and as a database catalog (schemas, tables with columns, indexes, constraints and
// triggers), either load (into a new root and merged a second time) or end with the engine's metadata error (100); a
// loaded root, stamped with the current version, saves and loads again into an equal one.
#include <cstddef>
#include <cstdint>

#include "hlv/common/hlvcommon.h"
#include "hlv/common/hlvstream.h"
#include "hlv/catalog/hlvcatalog.h"
#include "hlv/config/hlvconfig.h"

using namespace hlv;

namespace {

bool LoadInto(THLVConfigObject& AConfig, THLVMemoryStream& AStream)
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

void FuzzCatalog(THLVMemoryStream& AStream)
{
    THLVConfig config(u"pw");
    THLVCatalog catalog(&config);
    catalog.SetParent(config.ConfigDatabase());
    if (!LoadInto(catalog, AStream))
        return;
    LoadInto(catalog, AStream);
    // Saving always writes the current form, so the engine stamps the current version first (as here): an older
    // version in front of it would make the next load skip fields that are there.
    catalog.SetVersion(Currency(HLV_MAX_STREAM_VERSION));
    THLVMemoryStream saved(1);
    catalog.Save(saved, false);
    THLVCatalog again(&config);
    again.SetParent(config.ConfigDatabase());
    if (!LoadInto(again, saved) || !again.Schemas().Compare(catalog.Schemas(), true))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize > 1 << 16)
        return 0;
    SetUserPasswordIterations(1000);
    THLVMemoryStream stream(1);
    stream.Write(AData, static_cast<int64_t>(ASize));
    FuzzCatalog(stream);
    THLVConfig config(u"pw");
    if (!LoadInto(config, stream))
        return 0;
    LoadInto(config, stream); // a merging load of the same stream
    // Whatever loaded can be checked, listed and saved without crashing.
    config.RefreshAuthorizations();
    config.SetVersion(Currency(HLV_MAX_STREAM_VERSION));
    THLVMemoryStream saved(1);
    config.Save(saved, false);
    THLVConfig again(u"pw");
    if (!LoadInto(again, saved) || !again.Users().Compare(config.Users(), true) ||
        !again.Roles().Compare(config.Roles(), true))
        __builtin_trap();
    return 0;
}
