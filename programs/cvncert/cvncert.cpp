// The certificate utility: checks, creates (signed by the product's own root "CVNRootCA") or removes a named server
// certificate in the certificate store that the web server reads its HTTPS certificate from, and says which files.
#include <cstdio>
#include <exception>
#include <string>

#include "foundation/cvnexception.h"
#include "foundation/cvnos.h"
#include "foundation/cvnstring.h"
#include "foundation/cvntime.h"
#include "foundation/cvnversion.h"
#include "foundation/cvnversionsection.h"
#include "net/cvncertmgr.h"

// The program's version information (read back through TCVNVersionInfo for the banner).
__attribute__((section(CVN_VERSION_SECTION_NAME), used)) static const char CVNCertVersionInfo[] =
    CVN_VERSION_SECTION_MAGIC "\0"
    "FileDescription\0" "Corvane 3 Certificate Utility\0"
    "FileVersion\0" "3.02 Build 8\0"
    "CompanyName\0" "Vantrel Software Inc\0"
    "ProductName\0" "Corvane 3 Certificate Utility\0"
    "ProductVersion\0" "3.02\0"
    "OriginalFilename\0" "cvncert\0"
    "InternalName\0" "cvncert\0"
    "LegalCopyright\0" "Copyright (c) Vantrel Software Inc. All rights reserved.\0"
    "\0";

namespace {

// The root is kept under this name in the store named by RootStoreName, inside the store type
// chosen with -t and whatever -s says. A CURRENT_USER and a LOCAL_MACHINE run therefore look for
// their root in different store types.
constexpr char16_t RootCertificateName[] = u"CVNRootCA";
constexpr char16_t RootStoreName[] = u"Root";
constexpr char16_t OrganizationName[] = u"Vantrel Software Inc";
// In days: ten years of 365 days, so leap days make the end fall a little short of ten calendar
// years. The root and the certificates signed by it get the same span, each counted from the day
// it is made.
constexpr int64_t ValidityDays = 3650;

// The defaults named here are the starting values in Run ("My" and stCurrentUser), so a change to
// one needs the other. These lines end in CR LF, while WriteLine ends its lines with LF alone.
constexpr char UsageText[] = "Usage: cvncert <Certificate Name>\r\n"
                             "-s<Certificate Store Name>\r\n"
                             "-t<Certificate Store Type>\r\n"
                             "[-c|-r]\r\n"
                             "\r\n"
                             "Descriptions: \r\n"
                             "-s Certificate store name, enclose in double quotes (default is \"My\")\r\n"
                             "-t Certificate store type: CURRENT_USER or LOCAL_MACHINE (default is CURRENT_USER)\r\n"
                             "-c|-r Create/remove the certificate (default is to check for certificate)\r\n"
                             "Exit codes are 0 for success, 1 for failure\r\n"
                             "--help Show this text; an unknown option or a further argument ends with exit code 2\r\n";

// The variable that moves the certificate store (platform/certstore.h).
constexpr char16_t StoreVariable[] = u"CVN_CERTIFICATE_STORE";

// A failed change of a store: the operation's message, and the folder the change could not write when that is why.
class EStoreChangeError : public Exception {
public:
    EStoreChangeError(String AMessage, String AUnwritableFolder)
        : Exception(std::move(AMessage)), FUnwritableFolder(std::move(AUnwritableFolder))
    {
    }
    // Empty when the failure has another reason; main adds its advice about the folder only when
    // this is filled.
    const String& UnwritableFolder() const { return FUnwritableFolder; }

private:
    String FUnwritableFolder;
};

// Writes through c_str, so output would stop at a NUL character inside the text.
void WriteLine(const std::string& AText)
{
    std::fputs(AText.c_str(), stdout);
    std::fputc('\n', stdout);
}

// Takes the UTF-16 texts, u"" literals included, and passes them as UTF-8 to the overload for
// std::string.
void WriteLine(std::u16string_view AText)
{
    WriteLine(StringToUTF8(AText));
}

// Reads the version strings from the running program's own file, so the banner follows
// CVNCertVersionInfo above and needs no second copy of the texts. An empty line separates it from
// what Run prints.
void WriteBanner()
{
    const TCVNVersionInfo info(GetModuleFileName());
    WriteLine(AnsiToString(info.ProductName()));
    WriteLine(u"Version " + AnsiToString(info.ProductVersion()) + u" (" + AnsiToString(info.FileVersion()) + u")");
    if (!info.LegalCopyright().empty())
        WriteLine(AnsiToString(info.LegalCopyright()));
    WriteLine(std::string());
}

// The current date (UTC midnight) plus the validity.
TCVNDateTime Expiration()
{
    const TCVNDateTime now = NowMilliseconds();
    // The integer division drops the time of day before the days are added. At noon on day 20000
    // after 1970 it gives 20000, plus 3650 is 23650, and the result is the midnight that starts
    // day 23650.
    return (now / MillisecondsPerDay + ValidityDays) * MillisecondsPerDay;
}

// Worded to continue a sentence: Run puts "Creating the " or "Checking for the " before it.
String Location(std::u16string_view AName, std::u16string_view AStoreName, TCVNCertificateStoreType AStoreType)
{
    return String(AName) + u" certificate in the " + String(AStoreName) + u" store (" +
           CertificateStoreTypeToStr(AStoreType) + u")";
}

// The store's own name ("My" for an empty one), as its folder is named.
String StoreName(const String& AName, TCVNCertificateStoreType AStoreType)
{
    // The store object itself resolves the name, so the rule for an empty one is not repeated
    // here.
    return TCVNCertificateStore(AName, AStoreType, true).Name();
}

// Called from the catch blocks of the three operations that change a store. The template's three
// %s are filled in the order certificate, store, cause. The folder is looked for only now, after
// the failure, and under the store's resolved name, because AName may be empty when -s was given
// without a value.
[[noreturn]] void FailChange(std::u16string_view ATemplate, const String& ACertificateName, const String& AName,
                             TCVNCertificateStoreType AStoreType, const Exception& AError)
{
    throw EStoreChangeError(FormatMessageParams(ATemplate, {ACertificateName, AName, AError.Message()}),
                            FindUnwritableCertStoreFolder(CertificateStoreTypeToStr(AStoreType),
                                                          StoreName(AName, AStoreType)));
}

// Raises a plain Exception, not EStoreChangeError, so a failed check is reported without the
// advice about folders. The store's third argument is true wherever this program only looks
// something up and false where it changes the store.
bool CheckCertificate(const String& ACertificateName, const String& AName, TCVNCertificateStoreType AStoreType)
{
    try {
        TCVNCertificateStore store(AName, AStoreType, true);
        return store.CertificateExists(ACertificateName);
    } catch (const Exception& e) {
        throw Exception(
            u"Error performing the self-signed certificate check for the %s certificate in the %s store (%s)",
            {ACertificateName, AName, e.Message()});
    }
}

void CreateRootCertificate(const String& ACertificateName, const String& AName, TCVNCertificateStoreType AStoreType)
{
    try {
        TCVNCertificateStore store(AName, AStoreType, false);
        // The key pair comes first, since the certificate made next under the same name is signed
        // with its own key.
        store.CreateSelfSignedKeyPair(ACertificateName, false);
        store.CreateSelfSignedCertificate(ACertificateName, Expiration(), saSHA256, OrganizationName);
    } catch (const Exception& e) {
        FailChange(u"Error creating the %s self-signed certificate in the %s store (%s)", ACertificateName, AName,
                   AStoreType, e);
    }
}

// The root must exist before this is called, as it is passed by name only; Run sees to that. AName
// is the store of the new certificate, not that of the root.
void CreateSignedCertificate(const String& ARootCertificateName, const String& ACertificateName, const String& AName,
                             TCVNCertificateStoreType AStoreType)
{
    try {
        TCVNCertificateStore store(AName, AStoreType, false);
        store.CreateSignCertificate(ARootCertificateName, ACertificateName, Expiration(), saSHA256, OrganizationName);
    } catch (const Exception& e) {
        FailChange(u"Error creating and signing the %s certificate in the %s store (%s)", ACertificateName, AName,
                   AStoreType, e);
    }
}

void RemoveStoreCertificate(const String& ACertificateName, const String& AName, TCVNCertificateStoreType AStoreType)
{
    try {
        TCVNCertificateStore store(AName, AStoreType, false);
        store.RemoveCertificate(ACertificateName);
    } catch (const Exception& e) {
        FailChange(u"Error removing the %s self-signed certificate from the %s store (%s)", ACertificateName, AName,
                   AStoreType, e);
    }
}

// All three characters mark an option, so after the certificate name an argument such as "/tmp" is
// refused as an unknown option, not as an unexpected argument.
bool IsSwitchCharacter(char16_t AChar)
{
    return AChar == u'-' || AChar == u'/' || AChar == u'\\';
}

// A switch argument: "-", "/" or "\" and a letter (any case); the value is the rest of the argument.
bool IsSwitch(const String& AArgument, char16_t ALetter, String& AValue)
{
    // The length is tested first, so a lone "-" is no switch and neither index leaves the string.
    // AValue stays untouched when the answer is false.
    if (AArgument.size() < 2 || !IsSwitchCharacter(AArgument[0]) || UpperCaseChar(AArgument[1]) != ALetter)
        return false;
    // "-sWeb Server" gives "Web Server"; "-s" alone gives an empty value, which Run requires for
    // -c and -r and accepts for -s.
    AValue = AArgument.substr(2);
    return true;
}

// Compared exactly, letter case included: "-H" is not help and ends as an unknown option.
bool IsHelp(const std::string& AArgument)
{
    return AArgument == "--help" || AArgument == "-h" || AArgument == "-?" || AArgument == "/?";
}

// A command line that is not understood: the reason on standard error, exit code 2.
int Refuse(const std::string& AReason)
{
    // The banner is already in the stdout buffer; flushing it first keeps it ahead of the reason
    // when both streams go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "cvncert: %s (cvncert --help shows the usage)\n", AReason.c_str());
    return 2;
}

// The usage text with the store's place as its last line, followed by one more line end.
void WriteUsage()
{
    std::fputs(UsageText, stdout);
    WriteLine(StringToUTF8(u"Certificate store: " + GetCertStoreBaseDir() + u"/<store type>/<store name> (the " +
                           u"environment variable " + StoreVariable +
                           u" names another folder; cvnsrvr reads the store from the same place)") +
              "\r\n");
}

// Where a store's files are (or would be).
void WriteStoreFiles(const String& ACertificateName, const String& AName, TCVNCertificateStoreType AStoreType,
                     std::u16string_view ALabel)
{
    TCVNCertificateStore store(AName, AStoreType, true);
    // An empty name means there is no file to point to, so the folder is shown instead and ALabel
    // goes unused.
    const String certificate = store.CertificateFileName(ACertificateName);
    if (certificate.empty()) {
        WriteLine(u"Store folder: " + GetCertStoreFolder(CertificateStoreTypeToStr(AStoreType), store.Name()));
        return;
    }
    WriteLine(String(ALabel) + u": " + certificate);
    const String key = store.PrivateKeyFileName(ACertificateName);
    if (!key.empty())
        WriteLine(u"Private key: " + key);
}

// The files of a certificate and of its key, before they are removed.
TStringArray CertificateFiles(const String& ACertificateName, const String& AName, TCVNCertificateStoreType AStoreType)
{
    TCVNCertificateStore store(AName, AStoreType, true);
    TStringArray files;
    for (const String& file : {store.CertificateFileName(ACertificateName), store.PrivateKeyFileName(ACertificateName)})
        if (!file.empty())
            files.push_back(file);
    return files;
}

// Reads the whole command line before it touches a store, so a refused line changes nothing.
// Answers 0 or 2; failures leave as exceptions, which main turns into 1.
int Run(int argc, char** argv)
{
    const std::string first = argc > 1 ? argv[1] : std::string();
    if (first.empty() || IsHelp(first)) {
        WriteUsage();
        return 0;
    }
    // Help was handled above, so a leading "-" here means that an option stands where the name
    // belongs.
    if (first[0] == '-')
        return Refuse("unknown option " + first + "; the certificate name comes first");
    const String certificateName = UTF8ToString(first);

    String storeName = u"My";
    TCVNCertificateStoreType storeType = stCurrentUser;
    bool create = false;
    bool remove = false;
    for (int i = 2; i < argc; ++i) {
        const String argument = UTF8ToString(argv[i]);
        String value;
        // Must come before the test for unknown options, which would refuse "--help". Arguments
        // are taken in order, so a bad one ahead of the help switch is still refused.
        if (IsHelp(argv[i])) {
            WriteUsage();
            return 0;
        }
        if (IsSwitch(argument, u'S', value)) {
            storeName = value;
        } else if (IsSwitch(argument, u'T', value)) {
            storeType = StrToCertificateStoreType(value);
        } else if (IsSwitch(argument, u'C', value) && value.empty()) {
            // The first of -c and -r wins: "-c -r" creates and "-r -c" removes, so create and
            // remove are never both true. A letter with more text, such as "-create", fails the
            // empty value test and is refused below.
            if (!remove)
                create = true;
        } else if (IsSwitch(argument, u'R', value) && value.empty()) {
            if (!create)
                remove = true;
        } else if (!argument.empty() && IsSwitchCharacter(argument[0])) {
            return Refuse(std::string("unknown option ") + argv[i]);
        } else {
            return Refuse(std::string("unexpected argument \"") + argv[i] + "\" after the certificate name");
        }
    }

    const String location = Location(certificateName, storeName, storeType);
    if (create) {
        WriteLine(u"Creating the " + location);
        // An existing root is reused, so certificates made in later runs share one issuer. If the
        // signing that follows fails, the new root stays and the next run finds it.
        if (!CheckCertificate(RootCertificateName, RootStoreName, storeType))
            CreateRootCertificate(RootCertificateName, RootStoreName, storeType);
        CreateSignedCertificate(RootCertificateName, certificateName, storeName, storeType);
        WriteLine(u"The " + certificateName + u" certificate was created successfully in the " + storeName +
                  u" store (" + CertificateStoreTypeToStr(storeType) + u")");
        WriteStoreFiles(certificateName, storeName, storeType, u"Certificate");
        WriteStoreFiles(RootCertificateName, RootStoreName, storeType, u"Root certificate (clients trust this one)");
    } else if (remove) {
        WriteLine(u"Removing the " + certificateName + u" certificate from the " + storeName + u" store (" +
                  CertificateStoreTypeToStr(storeType) + u")");
        // The names are taken while the files still exist and printed only after both removals; an
        // exception from either one ends Run before any file is listed.
        TStringArray removed = CertificateFiles(certificateName, storeName, storeType);
        RemoveStoreCertificate(certificateName, storeName, storeType);
        // The root of this store type goes too, whichever store the named certificate was in. The
        // next -c then makes a new root, which clients have to trust anew.
        if (CheckCertificate(RootCertificateName, RootStoreName, storeType)) {
            const TStringArray root = CertificateFiles(RootCertificateName, RootStoreName, storeType);
            RemoveStoreCertificate(RootCertificateName, RootStoreName, storeType);
            removed.insert(removed.end(), root.begin(), root.end());
        }
        WriteLine(u"The " + certificateName + u" certificate was successfully removed from the " + storeName +
                  u" store (" + CertificateStoreTypeToStr(storeType) + u")");
        for (const String& file : removed)
            WriteLine(u"Removed: " + file);
    } else {
        WriteLine(u"Checking for the " + location);
        // Both answers end with exit code 0, so a script has to read the text to tell them apart.
        if (CheckCertificate(certificateName, storeName, storeType))
            WriteLine(u"The " + certificateName + u" certificate already exists in the " + storeName + u" store (" +
                      CertificateStoreTypeToStr(storeType) + u")");
        else
            WriteLine(u"The " + certificateName + u" certificate does not exist in the " + storeName + u" store (" +
                      CertificateStoreTypeToStr(storeType) + u")");
        WriteStoreFiles(certificateName, storeName, storeType, u"Certificate");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Stays 1 unless Run returns, so every exception caught below ends with 1. EStoreChangeError
    // has to be caught before its base class Exception, or the advice about the folder would never
    // be printed. These messages go to stdout, unlike those of Refuse.
    int exitCode = 1;
    try {
        WriteBanner();
        exitCode = Run(argc, argv);
    } catch (const EStoreChangeError& e) {
        WriteLine(e.Message());
        if (!e.UnwritableFolder().empty())
            WriteLine(u"This user may not write the folder " + e.UnwritableFolder() + u", which the certificate store " +
                      GetCertStoreBaseDir() + u" needs: run cvncert as a user who may, or set the environment " +
                      u"variable " + StoreVariable + u" to a folder of your own for the store (and start cvnsrvr " +
                      u"with the same setting)");
    } catch (const Exception& e) {
        WriteLine(e.Message());
    } catch (const std::exception& e) {
        WriteLine(std::string(e.what()));
    }
    std::fflush(stdout);
    return exitCode;
}
