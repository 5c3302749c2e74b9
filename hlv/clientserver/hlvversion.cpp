// Version information of the program that carries the engine, and the start-up of the engine's base units.
#include "hlv/clientserver/hlvversion.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "net/cvnsocketmgr.h"

namespace hlv {

// Supplies the program's file path, the version-resource path for a translation, and a one-time
// start-up that initializes sockets, builds the process-wide version object and seeds the random
// generator. EngineVersionInfo runs that start-up itself, so its pointer is set before it is
// dereferenced.
std::string ModuleFileNameAnsi()
{
    std::string name = StringToAnsi(GetModuleFileName());
    if (name.size() > 260)
        name.resize(260);
    return name;
}

std::string VersionStringTablePath(uint32_t ATranslation)
{
    // Eight digits and the terminating zero.
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08X", ATranslation);
    const std::string hex(digits);
    // The low half goes first: 0x04B00409 prints as 04B00409 and becomes 040904B0.
    return "\\StringFileInfo\\" + hex.substr(4, 4) + hex.substr(0, 4);
}

namespace {
std::once_flag UnitsStarted;
const THLVVersionInfo* ProcessVersionInfo = nullptr;

void StartUnits()
{
    InitializeSockets();
    static const THLVVersionInfo info(ModuleFileNameAnsi());
    ProcessVersionInfo = &info;
    std::srand(static_cast<unsigned>(std::time(nullptr)));
}
} // namespace

void InitializeEngineUnits()
{
    // If StartUnits throws, the flag stays unset and the next call runs it again; concurrent
    // callers wait until it has finished.
    std::call_once(UnitsStarted, StartUnits);
}

const THLVVersionInfo& EngineVersionInfo()
{
    InitializeEngineUnits();
    return *ProcessVersionInfo;
}

} // namespace hlv
