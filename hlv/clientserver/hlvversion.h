// Version information of the program that carries the engine, and what the engine's base units set up when the
// process starts: the socket library, the process-wide version object and the random generator.
#pragma once

#include <string>

#include "foundation/cvnversion.h"
#include "hlv/common/hlvcommon.h"

namespace hlv {

// The version texts of a module file (8-bit text, read by the foundation's reader of version information); a
// file without version information leaves every field but the file name empty.
class THLVVersionInfo : public TCVNVersionInfo {
public:
    explicit THLVVersionInfo(const std::string& AModuleFileName)
        : TCVNVersionInfo(AnsiToString(AModuleFileName)), FFileNameAnsi(AModuleFileName)
    {
    }
    const std::string& FileNameAnsi() const { return FFileNameAnsi; }

private:
    std::string FFileNameAnsi;
};

// The path of the running program's file (at most 260 characters).
std::string ModuleFileNameAnsi();

// The string-table path of a translation entry (language in the low 16 bits, code page in the high 16):
// "\StringFileInfo\" then language and code page as eight upper-case hexadecimal digits (040904B0).
std::string VersionStringTablePath(uint32_t ATranslation);

// Runs the engine units' start-up once (sockets, the process-wide version object, the random generator); every
// call after the first does nothing. The engine server calls it before it listens.
void InitializeEngineUnits();
// The process-wide version object (start-up creates it on first use).
const THLVVersionInfo& EngineVersionInfo();

} // namespace hlv
