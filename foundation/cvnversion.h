// Version information of a program or library file, and of the running program.
#pragma once

#include <string>

#include "foundation/cvnobject.h"
#include "foundation/cvnstring.h"

// The version strings of a module file, as single-byte text in the system's code page (Windows-1252).
// A file without version information leaves every string empty; reading never raises.
class TCVNVersionInfo : public TCVNObject {
public:
    explicit TCVNVersionInfo(const String& AModuleFileName);

    const String& FileName() const { return FFileName; }
    const std::string& FileDescription() const { return FFileDescription; }
    const std::string& FileVersion() const { return FFileVersion; }
    const std::string& OriginalFilename() const { return FOriginalFilename; }
    const std::string& CompanyName() const { return FCompanyName; }
    const std::string& ProductName() const { return FProductName; }
    const std::string& ProductVersion() const { return FProductVersion; }
    const std::string& InternalName() const { return FInternalName; }
    const std::string& LegalCopyright() const { return FLegalCopyright; }

private:
    friend const TCVNVersionInfo& ProgramVersionInfo();
    struct TProgramTag {};
    explicit TCVNVersionInfo(TProgramTag); // the running program's values, from the build

    String FFileName;
    std::string FFileDescription;
    std::string FFileVersion;
    std::string FOriginalFilename;
    std::string FCompanyName;
    std::string FProductName;
    std::string FProductVersion;
    std::string FInternalName;
    std::string FLegalCopyright;
};

// The full path of the running program's file.
String GetModuleFileName();

// The version information of the running program; its values come from the build.
const TCVNVersionInfo& ProgramVersionInfo();
