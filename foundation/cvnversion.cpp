// Version information of a program or library file, and of the running program.
#include "foundation/cvnversion.h"

#include <unistd.h>

#include <climits>

#include "foundation/cvnversionres.h"

// Fills a TCVNVersionInfo from one of two sources: the key and value pairs that ReadVersionSection
// finds in a named module, or the build's version macros for the running program. Both routes end
// in the same single-byte string fields. ProgramVersionInfo takes the second route once and shares
// the result with its callers.
#define CVN_STR2(x) #x
// The extra level expands the argument before # quotes it; CVN_STR2 alone would yield the macro's
// name instead of its number.
#define CVN_STR(x) CVN_STR2(x)

namespace {

// A missing key gives an empty string, the same as a key with an empty value.
std::string Lookup(const std::map<std::string, std::string>& AValues, const char* AKey)
{
    const auto it = AValues.find(AKey);
    return it == AValues.end() ? std::string() : StringToAnsi(UTF8ToString(it->second));
}

} // namespace

TCVNVersionInfo::TCVNVersionInfo(const String& AModuleFileName) : FFileName(AModuleFileName)
{
    const auto values = ReadVersionSection(StringToUTF8(AModuleFileName));
    FFileDescription = Lookup(values, "FileDescription");
    FFileVersion = Lookup(values, "FileVersion");
    FOriginalFilename = Lookup(values, "OriginalFilename");
    FCompanyName = Lookup(values, "CompanyName");
    FProductName = Lookup(values, "ProductName");
    FProductVersion = Lookup(values, "ProductVersion");
    FInternalName = Lookup(values, "InternalName");
    FLegalCopyright = Lookup(values, "LegalCopyright");
}

String GetModuleFileName()
{
    char path[PATH_MAX];
    // readlink writes no terminating NUL, so the text is taken by its returned length; failure
    // gives an empty name.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return n > 0 ? UTF8ToString(std::string_view(path, static_cast<size_t>(n))) : String();
}

TCVNVersionInfo::TCVNVersionInfo(TProgramTag) : FFileName(GetModuleFileName())
{
    const std::string version =
        CVN_STR(CVN_VERSION_MAJOR) "." CVN_STR(CVN_VERSION_MINOR) "." CVN_STR(CVN_VERSION_PATCH) ".0";
    const size_t slash = FFileName.rfind(u'/');
    const std::string name = StringToAnsi(slash == String::npos ? FFileName : FFileName.substr(slash + 1));
    FFileDescription = "Corvane Web Application Server";
    FFileVersion = version;
    FOriginalFilename = name;
    FCompanyName = "Corvane";
    FProductName = "Corvane";
    FProductVersion = version;
    FInternalName = name;
}

const TCVNVersionInfo& ProgramVersionInfo()
{
    // Built on the first call, which C++ guards against concurrent callers; the reference stays
    // valid until program exit.
    static const TCVNVersionInfo info{TCVNVersionInfo::TProgramTag{}};
    return info;
}
