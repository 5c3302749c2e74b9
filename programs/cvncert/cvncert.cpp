// The certificate utility: checks, creates (signed by the product's own root "CVNRootCA") or removes a named server
// certificate in the certificate store that the web server reads its HTTPS certificate from.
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

constexpr char16_t RootCertificateName[] = u"CVNRootCA";
constexpr char16_t RootStoreName[] = u"Root";
constexpr char16_t OrganizationName[] = u"Vantrel Software Inc";
constexpr int64_t ValidityDays = 3650;

constexpr char UsageText[] = "Usage: cvncert <Certificate Name>\r\n"
                             "-s<Certificate Store Name>\r\n"
                             "-t<Certificate Store Type>\r\n"
                             "[-c|-r]\r\n"
                             "\r\n"
                             "Descriptions: \r\n"
                             "-s Certificate store name, enclose in double quotes (default is \"My\")\r\n"
                             "-t Certificate store type: CURRENT_USER or LOCAL_MACHINE (default is CURRENT_USER)\r\n"
                             "-c|-r Create/remove the certificate (default is to check for certificate)\r\n"
                             "Exit codes are 0 for success, 1 for failure\r\n";

void WriteLine(const std::string& AText)
{
    std::fputs(AText.c_str(), stdout);
    std::fputc('\n', stdout);
}

void WriteLine(std::u16string_view AText)
{
    WriteLine(StringToUTF8(AText));
}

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
    return (now / MillisecondsPerDay + ValidityDays) * MillisecondsPerDay;
}

String Location(std::u16string_view AName, std::u16string_view AStoreName, TCVNCertificateStoreType AStoreType)
{
    return String(AName) + u" certificate in the " + String(AStoreName) + u" store (" +
           CertificateStoreTypeToStr(AStoreType) + u")";
}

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
        store.CreateSelfSignedKeyPair(ACertificateName, false);
        store.CreateSelfSignedCertificate(ACertificateName, Expiration(), saSHA256, OrganizationName);
    } catch (const Exception& e) {
        throw Exception(u"Error creating the %s self-signed certificate in the %s store (%s)",
                        {ACertificateName, AName, e.Message()});
    }
}

void CreateSignedCertificate(const String& ARootCertificateName, const String& ACertificateName, const String& AName,
                             TCVNCertificateStoreType AStoreType)
{
    try {
        TCVNCertificateStore store(AName, AStoreType, false);
        store.CreateSignCertificate(ARootCertificateName, ACertificateName, Expiration(), saSHA256, OrganizationName);
    } catch (const Exception& e) {
        throw Exception(u"Error creating and signing the %s certificate in the %s store (%s)",
                        {ACertificateName, AName, e.Message()});
    }
}

void RemoveStoreCertificate(const String& ACertificateName, const String& AName, TCVNCertificateStoreType AStoreType)
{
    try {
        TCVNCertificateStore store(AName, AStoreType, false);
        store.RemoveCertificate(ACertificateName);
    } catch (const Exception& e) {
        throw Exception(u"Error removing the %s self-signed certificate from the %s store (%s)",
                        {ACertificateName, AName, e.Message()});
    }
}

// A switch argument: "-", "/" or "\" and a letter (any case); the value is the rest of the argument.
bool IsSwitch(const String& AArgument, char16_t ALetter, String& AValue)
{
    if (AArgument.size() < 2 || (AArgument[0] != u'-' && AArgument[0] != u'/' && AArgument[0] != u'\\') ||
        UpperCaseChar(AArgument[1]) != ALetter)
        return false;
    AValue = AArgument.substr(2);
    return true;
}

int Run(int argc, char** argv)
{
    const String certificateName = argc > 1 ? UTF8ToString(argv[1]) : String();
    if (certificateName.empty()) {
        WriteLine(std::string(UsageText));
        return 0;
    }

    String storeName = u"My";
    TCVNCertificateStoreType storeType = stCurrentUser;
    bool create = false;
    bool remove = false;
    for (int i = 2; i < argc; ++i) {
        const String argument = UTF8ToString(argv[i]);
        String value;
        if (IsSwitch(argument, u'S', value)) {
            storeName = value;
        } else if (IsSwitch(argument, u'T', value)) {
            storeType = StrToCertificateStoreType(value);
        } else if (IsSwitch(argument, u'C', value) && value.empty()) {
            if (!remove)
                create = true;
        } else if (IsSwitch(argument, u'R', value) && value.empty()) {
            if (!create)
                remove = true;
        }
    }

    const String location = Location(certificateName, storeName, storeType);
    if (create) {
        WriteLine(u"Creating the " + location);
        if (!CheckCertificate(RootCertificateName, RootStoreName, storeType))
            CreateRootCertificate(RootCertificateName, RootStoreName, storeType);
        CreateSignedCertificate(RootCertificateName, certificateName, storeName, storeType);
        WriteLine(u"The " + certificateName + u" certificate was created successfully in the " + storeName +
                  u" store (" + CertificateStoreTypeToStr(storeType) + u")");
    } else if (remove) {
        WriteLine(u"Removing the " + certificateName + u" certificate from the " + storeName + u" store (" +
                  CertificateStoreTypeToStr(storeType) + u")");
        RemoveStoreCertificate(certificateName, storeName, storeType);
        if (CheckCertificate(RootCertificateName, RootStoreName, storeType))
            RemoveStoreCertificate(RootCertificateName, RootStoreName, storeType);
        WriteLine(u"The " + certificateName + u" certificate was successfully removed from the " + storeName +
                  u" store (" + CertificateStoreTypeToStr(storeType) + u")");
    } else {
        WriteLine(u"Checking for the " + location);
        if (CheckCertificate(certificateName, storeName, storeType))
            WriteLine(u"The " + certificateName + u" certificate already exists in the " + storeName + u" store (" +
                      CertificateStoreTypeToStr(storeType) + u")");
        else
            WriteLine(u"The " + certificateName + u" certificate does not exist in the " + storeName + u" store (" +
                      CertificateStoreTypeToStr(storeType) + u")");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int exitCode = 1;
    try {
        WriteBanner();
        exitCode = Run(argc, argv);
    } catch (const Exception& e) {
        WriteLine(e.Message());
    } catch (const std::exception& e) {
        WriteLine(std::string(e.what()));
    }
    std::fflush(stdout);
    return exitCode;
}
