// Version information of the program that carries the engine, and what the engine's base units set up when the
// process starts: the socket library, the process-wide version object and the random generator.
#pragma once

#include <string>

#include "hlv/common/hlvcommon.h"

namespace hlv {

// The nine version texts of a module file (8-bit text); a file without version information leaves every field
// but FileName empty.
class THLVVersionInfo : public THLVBaseObject {
public:
    explicit THLVVersionInfo(const std::string& AModuleFileName);

    const std::string& FileName() const { return FFileName; }
    const std::string& FileDescription() const { return FFileDescription; }
    const std::string& FileVersion() const { return FFileVersion; }
    const std::string& OriginalFilename() const { return FOriginalFilename; }
    const std::string& CompanyName() const { return FCompanyName; }
    const std::string& ProductName() const { return FProductName; }
    const std::string& ProductVersion() const { return FProductVersion; }
    const std::string& InternalName() const { return FInternalName; }
    const std::string& LegalCopyright() const { return FLegalCopyright; }

private:
    std::string FFileName;
    std::string FFileDescription;
    std::string FFileVersion;
    std::string FOriginalFilename;
    std::string FCompanyName;
    std::string FProductName;
    std::string FProductVersion;
    std::string FInternalName;
    std::string FLegalCopyright;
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
