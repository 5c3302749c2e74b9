// The console server's service: switches, the INI file's place, address lists, and the configuration keys read into
// and written from the web server component.
#include "webserver/cvnservice.h"

#include <cerrno>

#include "foundation/cvnenvironment.h"
#include "foundation/cvnexception.h"
#include "foundation/cvnos.h"
#include "foundation/cvnosfile.h"
#include "foundation/cvnversion.h"
#include "platform/inifile.h"
#include "webserver/cvnwebrequest.h"

namespace {

// Creates a folder and its missing parents; raises EOSError with the system's message.
void ForceDirectories(const String& AFolder)
{
    // The recursion climbs until it meets a folder that exists, then creates the missing ones on
    // the way back. With /var/lib present and /var/lib/a/b wanted, it first calls itself for
    // /var/lib/a and then creates b. An empty name counts as done.
    if (AFolder.empty() || DirExists(AFolder))
        return;
    const String parent = ExtractFileDir(AFolder);
    // Where the parent comes out equal to the folder itself, the recursion would not end without
    // the comparison.
    if (!parent.empty() && parent != AFolder)
        ForceDirectories(parent);
    // EEXIST counts as success, because another process may create the folder between the check
    // above and this call.
    if (SysCreateFolder(StringToUTF8(AFolder), 0755) != 0 && errno != EEXIST)
        RaiseLastOSError();
}

// A 64-bit decimal value; ADefault when the key is absent or its value is no such integer (with a warning).
int64_t ReadInt64(TIniSettingsReader& AIni, std::u16string_view ASection, std::u16string_view AKey, int64_t ADefault)
{
    return AIni.ReadInt64(ASection, AKey, ADefault);
}

} // namespace

// ---- Command line ---------------------------------------------------------------------------------------------------

bool ParseSwitch(std::u16string_view AArgument, std::u16string_view AName, String& AValue)
{
    if (AArgument.empty() || (AArgument[0] != u'-' && AArgument[0] != u'/' && AArgument[0] != u'\\'))
        return false;
    const std::u16string_view rest = AArgument.substr(1);
    // The length test comes first so that the index behind the name is valid. For the name "name",
    // "-name=Shop" leaves "name=Shop" with "=" at index 4 and matches; "-names=x" has an "s" there
    // and "-name" is too short, so both fail. AValue is left untouched on failure.
    if (rest.size() <= AName.size() || rest[AName.size()] != u'=' || !SameText(rest.substr(0, AName.size()), AName))
        return false;
    AValue = rest.substr(AName.size() + 1);
    return true;
}

// The first match wins: "-name=A -name=B" gives "A". An empty result means either that the switch
// is absent or that nothing follows its "="; a caller that must tell the two apart needs
// ParseSwitch.
String GetSwitchValue(const TStringArray& AArguments, std::u16string_view AName)
{
    String value;
    for (const String& argument : AArguments)
        if (ParseSwitch(argument, AName, value))
            return value;
    return {};
}

String GetInstanceNameSwitch(const TStringArray& AArguments) { return GetSwitchValue(AArguments, u"name"); }

String GetInstanceDescriptionSwitch(const TStringArray& AArguments) { return GetSwitchValue(AArguments, u"desc"); }

bool IsValidIdentifier(std::u16string_view AName)
{
    if (AName.empty() || (AName[0] >= u'0' && AName[0] <= u'9'))
        return false;
    // The ranges are plain ASCII, so accented letters, hyphens, blanks and brackets are refused.
    // That keeps the name usable inside the INI section name that SectionName builds from it.
    for (char16_t c : AName)
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'))
            return false;
    return true;
}

// ---- INI file -------------------------------------------------------------------------------------------------------

String CommonConfigFolder()
{
    // The trailing delimiter is dropped first so that the joined path has one slash at the seam,
    // whether or not the system folder comes with one.
    return ExcludeTrailingDelimiter(GetCommonAppDataDir(), u"/") + u"/Vantrel Software/Corvane 3 Web Server";
}

// "/opt/srv/cvnsrvr.exe" and "/opt/srv/cvnsrvr" both give "CVNSRVR". For a plain start this is
// just the initial value, which "Server Name" in the INI file can replace.
String DefaultServerName(std::u16string_view AProgramFileName)
{
    return UpperCase(RemoveFileExtension(ExtractFileName(AProgramFileName), u".exe"));
}

String GetConfigFileName(std::u16string_view AProgramFileName, std::u16string_view AExplicitFileName)
{
    // An explicit name is returned without looking whether the file exists; LoadConfiguration
    // writes a missing file with the defaults.
    if (!AExplicitFileName.empty())
        return String(AExplicitFileName);
    const String name = RemoveFileExtension(ExtractFileName(AProgramFileName), u".exe") + u".ini";
    const String beside = ExtractFileDir(AProgramFileName) + u"/" + name;
    // A file beside the program takes precedence over one in the common folder, so creating one
    // there moves the server to it at the next start.
    if (FileExists(beside))
        return beside;
    // From here on the file may be missing too, but its folder must exist before LoadConfiguration
    // can write the defaults into it.
    const String folder = CommonConfigFolder();
    try {
        ForceDirectories(folder);
    } catch (const Exception& e) {
        // The system's message alone would not say which folder failed, so it is wrapped with the
        // path.
        throw Exception(FormatMessageParams(u"The folder %s cannot be created (%s)", {folder, e.Message()}));
    }
    return folder + u"/" + name;
}

// Scans the text once, one entry per round of the outer loop: skip separators, then read either a
// quoted or a plain entry. Reads back what FormatAddressList writes for entries with blanks,
// commas, tabs and quotes. The entries are not checked for being addresses.
TStringArray ParseAddressList(std::u16string_view AText)
{
    TStringArray list;
    size_t i = 0;
    const auto separator = [](char16_t c) { return c == u',' || c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    while (i < AText.size()) {
        // A run of separators counts as one, so "a,, b" gives two entries, not three. An empty
        // entry has to be written as a pair of double quotes.
        while (i < AText.size() && separator(AText[i]))
            ++i;
        if (i >= AText.size())
            break;
        String entry;
        // A quote opens a quoted entry just at the entry's start. In the middle of a plain entry
        // it is an ordinary character, so a"b is read as those three characters.
        if (AText[i] == u'"') {
            ++i;
            while (i < AText.size()) {
                if (AText[i] == u'"') {
                    // Two quotes in a row stand for one and the entry goes on; a single quote
                    // closes it. The text "x ""y""" thus gives x "y". When the closing quote is
                    // missing, the entry runs to the end of the text.
                    if (i + 1 < AText.size() && AText[i + 1] == u'"') {
                        entry += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                entry += AText[i++];
            }
            // Text straight after the closing quote belongs to the same entry.
            while (i < AText.size() && !separator(AText[i]))
                entry += AText[i++];
        } else {
            while (i < AText.size() && !separator(AText[i]))
                entry += AText[i++];
        }
        // Pushed even when empty, which happens for an entry written as a bare pair of quotes.
        list.push_back(std::move(entry));
    }
    return list;
}

String FormatAddressList(const TStringArray& AList)
{
    String text;
    for (size_t i = 0; i < AList.size(); ++i) {
        if (i > 0)
            text += u',';
        const String& entry = AList[i];
        // An empty entry is quoted as well, since ParseAddressList would otherwise skip it as part
        // of a run of commas. The list {a, "", b c} becomes a,"","b c".
        if (entry.empty() || entry.find_first_of(u" ,\"\t") != String::npos)
            text += u'"' + ReplaceAll(entry, u"\"", u"\"\"") + u'"';
        else
            text += entry;
    }
    return text;
}

// ---- Service --------------------------------------------------------------------------------------------------------

TWebServerService::TWebServerService(TCVNComponent* AOwner) : TCVNComponent(AOwner), FWebServer(new TCVNWebServer(this))
{
    // The name must have a value before the first load, because LoadConfiguration passes it as the
    // default for "Server Name" and SaveConfiguration writes it into a new section.
    FServerName = DefaultServerName(GetModuleFileName());
    FWebServer->SetName(u"WebServer");
    // The settings the data module stores over the component's own defaults.
    FWebServer->SetMaxDatabaseWriteDelay(5);
    FWebServer->SetDescription(u"Corvane 2 Web Server"); // always replaced from the INI file
    FWebServer->SetLogging(false);
    FWebServer->SetRequestLogging(false);
    FWebServer->SetMaxRequestSize(16777216);
    FWebServer->SetWarnDefaultAuthentication(true);
    // The handler keeps a bare pointer to this service, so the server must be stopped before the
    // service's members go; the destructor does that.
    FWebServer->SetOnResource([this](TCVNWebServer* ASender, TCVNWebServerRequest& ARequest) {
        return WebServerResource(ASender, ARequest);
    });
}

TWebServerService::~TWebServerService()
{
    Destroying();
    // Stops the server while the members its handler may reach still exist. An exception leaving a
    // destructor would end the program, so errors from the stop are dropped here; a caller that
    // wants them calls ServiceStop first.
    try {
        FWebServer->Stop();
    } catch (...) {
    }
}

void TWebServerService::SetConfigFileName(std::u16string_view AValue)
{
    FConfigFileName = AValue;
    FWebServer->SetConfigFileName(AValue);
}

String TWebServerService::SectionName() const
{
    // A named instance called "SHOP" uses "Server_SHOP", so several instances can share one INI
    // file. The name and the named-instance flag must therefore be set before ServiceStart or
    // SaveInstanceDescription.
    return FNamedInstance ? u"Server_" + FServerName : String(u"Server");
}

// Each key is read with the component's current value as its default, so an absent key changes
// nothing. A first load therefore falls back to the constructor's settings, while a repeated load
// falls back to the values of the load before it.
void TWebServerService::LoadConfiguration(std::u16string_view ASection)
{
    {
        // The probe has a scope of its own, and the file is opened again below: SaveConfiguration
        // writes through a separate TIniFile, so the probe's contents would not show the section
        // just written.
        TIniFile probe(FConfigFileName);
        if (!probe.FileExisted() || !probe.SectionExists(ASection))
            SaveConfiguration(ASection);
    }
    // Every read goes through the settings reader, which notes values it cannot take and, at the end, keys it was
    // never asked for.
    const TIniFile file(FConfigFileName);
    // One reader serves the whole load, because it collects the warnings and the known keys that
    // are evaluated at the end.
    TIniSettingsReader ini(file);
    TCVNWebServer& ws = *FWebServer;
    const std::u16string_view s = ASection;
    // For a named instance the name has already chosen the section. Taking another name from
    // inside it would make SectionName point to a different section from then on.
    if (!FNamedInstance)
        FServerName = ini.ReadString(s, u"Server Name", FServerName);
    else
        ini.AddKnownKey(s, u"Server Name"); // not used by a named instance, but no misspelling either
    FDescription = ini.ReadString(s, u"Server Description", FDescription);
    ws.SetDatabaseDirectory(ini.ReadString(s, u"Database Directory", ws.DatabaseDirectory()));
    ws.SetMaxDatabaseWriteDelay(ini.ReadInteger(s, u"Max Database Write Delay", ws.MaxDatabaseWriteDelay()));
    // Must follow the reading of the name and the description above, since it hands on the values
    // just settled.
    ws.SetInstanceName(FServerName);
    ws.SetDescription(FDescription);
    ws.SetDomain(ini.ReadString(s, u"Domain", ws.Domain()));
    ws.SetDefaultDocument(ini.ReadString(s, u"Default Document", ws.DefaultDocument()));
    ws.SetContentDirectory(ini.ReadString(s, u"Content Directory", ws.ContentDirectory()));
    ws.SetApplicationDirectory(ini.ReadString(s, u"Application Directory", ws.ApplicationDirectory()));
    ws.SetModuleDirectory(ini.ReadString(s, u"Module Directory", ws.ModuleDirectory()));
    ws.SetLogDirectory(ini.ReadString(s, u"Log Directory", ws.LogDirectory()));
    ws.SetLogging(ini.ReadBool(s, u"Logging", ws.Logging()));
    ws.SetRequestLogging(ini.ReadBool(s, u"Request Logging", ws.RequestLogging()));
    ws.SetCrossOriginResources(ini.ReadBool(s, u"Enable Cross Origin Resources", ws.CrossOriginResources()));
    ws.SetKeepAliveResourceName(ini.ReadString(s, u"Keep-Alive Resource Name", ws.KeepAliveResourceName()));
    ws.SetAuthenticationResourceName(
        ini.ReadString(s, u"Authentication Resource Name", ws.AuthenticationResourceName()));
    ws.SetAdministrationResourceName(
        ini.ReadString(s, u"Administration Resource Name", ws.AdministrationResourceName()));
    ws.SetDatabasesResourceName(ini.ReadString(s, u"Databases Resource Name", ws.DatabasesResourceName()));
    ws.SetModulesResourceName(ini.ReadString(s, u"Modules Resource Name", ws.ModulesResourceName()));
    ws.SetApplicationsResourceName(ini.ReadString(s, u"Applications Resource Name", ws.ApplicationsResourceName()));
    ws.SetDebuggerResourceName(ini.ReadString(s, u"Debugger Resource Name", ws.DebuggerResourceName()));
    ws.SetAddress(ini.ReadString(s, u"IP Address", ws.Address()));
    ws.SetPort(ini.ReadInteger(s, u"Port", ws.Port()));
    ws.SetSecurePort(ini.ReadInteger(s, u"Secure Port", ws.SecurePort()));
    ws.SetRedirectToSecure(ini.ReadBool(s, u"Redirect to Secure", ws.RedirectToSecure()));
    ws.SetTimeout(ini.ReadInteger(s, u"Timeout", ws.Timeout()));
    ws.SetMaxRequestSize(ini.ReadInteger(s, u"Max Request Size", ws.MaxRequestSize()));
    // The list is replaced just when the key exists. A key with nothing after its "=" clears the
    // list, whereas a missing key keeps the present one; reading with an empty default would merge
    // the two cases.
    if (ini.ValueExists(s, u"Authorized Addresses"))
        ws.SetAuthorizedAddresses(ParseAddressList(ini.ReadString(s, u"Authorized Addresses", u"")));
    if (ini.ValueExists(s, u"Blocked Addresses"))
        ws.SetBlockedAddresses(ParseAddressList(ini.ReadString(s, u"Blocked Addresses", u"")));
    ws.SetThreadCacheSize(ini.ReadInteger(s, u"Thread Cache Size", ws.ThreadCacheSize()));
    ws.SetMaxNumThreads(ini.ReadInteger(s, u"Max Num Threads", ws.MaxNumThreads()));
    ws.SetMaxAuthenticationAttempts(
        ini.ReadInteger(s, u"Max Authentication Attempts", ws.MaxAuthenticationAttempts()));
    ws.SetAuthenticationLockoutTime(
        ini.ReadInteger(s, u"Authentication Lockout Time", ws.AuthenticationLockoutTime()));
    ws.SetSessionIDLength(ini.ReadInteger(s, u"Session ID Length", ws.SessionIDLength()));
    ws.SetSessionExpiration(ini.ReadInteger(s, u"Session Expiration", ws.SessionExpiration()));
    ws.SetPasswordSaltLength(ini.ReadInteger(s, u"Password Salt Length", ws.PasswordSaltLength()));
    // The file holds a number: 1 selects SHA-512 and any other result SHA-256. The limits 0 and 1
    // passed to the reader must grow together with this mapping if a type is added.
    const int32_t hashType = ini.ReadInteger(s, u"Password Hash Type", ws.PasswordHashType(), 0, 1);
    ws.SetPasswordHashType(hashType == 1 ? phtSHA512 : phtSHA256);
    ws.SetCertificateName(ini.ReadString(s, u"Certificate Name", ws.CertificateName()));
    ws.SetCertificateStoreName(ini.ReadString(s, u"Certificate Store Name", ws.CertificateStoreName()));
    // Mapped like the hash type: 1 is the local machine's store, anything else the current user's.
    const int32_t storeType = ini.ReadInteger(s, u"Certificate Store Type", ws.CertificateStoreType(), 0, 1);
    ws.SetCertificateStoreType(storeType == 1 ? stLocalMachine : stCurrentUser);
    ws.SetDefaultAdministratorPassword(
        ini.ReadString(s, u"Default Administrator Password", ws.DefaultAdministratorPassword()));
    ws.SetWarnDefaultAuthentication(ini.ReadBool(s, u"Warn Default Password", ws.WarnDefaultAuthentication()));
    ws.SetMaxUploadFileSize(ReadInt64(ini, s, u"Max Upload File Size", ws.MaxUploadFileSize()));
    ws.SetMaxResourceSize(ReadInt64(ini, s, u"Max Resource Size", ws.MaxResourceSize()));
    ws.SetMaxResourceEntries(ini.ReadInteger(s, u"Max Resource Entries", ws.MaxResourceEntries()));
    ws.SetMaxApplicationMemory(ReadInt64(ini, s, u"Max Application Memory", ws.MaxApplicationMemory()));
    ws.SetMaxApplicationRunTime(ini.ReadInteger(s, u"Max Application Run Time", ws.MaxApplicationRunTime()));
    // Read when present, not written with the defaults of a new section.
    ws.SetStaticFileCacheSize(ReadInt64(ini, s, u"Static File Cache Size", ws.StaticFileCacheSize()));
    // The keys the console program reads itself.
    ini.AddKnownKey(s, SQLEngineDirectoryKey);
    // These keys are declared known without being read here; otherwise the check below would
    // report them as unknown.
    ini.AddKnownKey(s, SQLEngineModuleFoldersKey);

    // Must come after the last read and the last AddKnownKey, because a key counts as known by
    // having been asked for or declared. A new setting read below this line would be reported as
    // unknown.
    ini.CheckUnknownKeys(s);
    FConfigurationWarnings = ini.Warnings();
    // The environment's warnings are appended behind those of the file, and the joined list
    // replaces the one from an earlier load.
    const TStringArray environment = EnvironmentWarnings();
    FConfigurationWarnings.insert(FConfigurationWarnings.end(), environment.begin(), environment.end());
    ws.SetConfigurationWarnings(FConfigurationWarnings);
}

// Writes the component's present state, so calling it after settings were changed at run time
// stores those changes. A setting added here needs its counterpart in LoadConfiguration under the
// same key; otherwise the next load reports the key as unknown.
void TWebServerService::SaveConfiguration(std::u16string_view ASection)
{
    TIniFile ini(FConfigFileName);
    const TCVNWebServer& ws = *FWebServer;
    const std::u16string_view s = ASection;
    // Left out for a named instance, whose name comes from outside the file and is not read back.
    if (!FNamedInstance)
        ini.WriteString(s, u"Server Name", FServerName);
    ini.WriteString(s, u"Server Description", FDescription);
    ini.WriteString(s, u"Database Directory", ws.DatabaseDirectory());
    ini.WriteInteger(s, u"Max Database Write Delay", ws.MaxDatabaseWriteDelay());
    ini.WriteString(s, u"Domain", ws.Domain());
    ini.WriteString(s, u"Default Document", ws.DefaultDocument());
    ini.WriteString(s, u"Content Directory", ws.ContentDirectory());
    ini.WriteString(s, u"Application Directory", ws.ApplicationDirectory());
    ini.WriteString(s, u"Module Directory", ws.ModuleDirectory());
    ini.WriteString(s, u"Log Directory", ws.LogDirectory());
    ini.WriteBool(s, u"Logging", ws.Logging());
    ini.WriteBool(s, u"Request Logging", ws.RequestLogging());
    ini.WriteBool(s, u"Enable Cross Origin Resources", ws.CrossOriginResources());
    ini.WriteString(s, u"Keep-Alive Resource Name", ws.KeepAliveResourceName());
    ini.WriteString(s, u"Authentication Resource Name", ws.AuthenticationResourceName());
    ini.WriteString(s, u"Administration Resource Name", ws.AdministrationResourceName());
    ini.WriteString(s, u"Databases Resource Name", ws.DatabasesResourceName());
    ini.WriteString(s, u"Modules Resource Name", ws.ModulesResourceName());
    ini.WriteString(s, u"Applications Resource Name", ws.ApplicationsResourceName());
    ini.WriteString(s, u"Debugger Resource Name", ws.DebuggerResourceName());
    ini.WriteString(s, u"IP Address", ws.Address());
    ini.WriteInteger(s, u"Port", ws.Port());
    ini.WriteInteger(s, u"Secure Port", ws.SecurePort());
    ini.WriteBool(s, u"Redirect to Secure", ws.RedirectToSecure());
    ini.WriteInteger(s, u"Timeout", ws.Timeout());
    ini.WriteInteger(s, u"Max Request Size", ws.MaxRequestSize());
    // An empty list is written as an empty value, which the next load reads back as an empty list.
    ini.WriteString(s, u"Authorized Addresses", FormatAddressList(ws.AuthorizedAddresses()));
    ini.WriteString(s, u"Blocked Addresses", FormatAddressList(ws.BlockedAddresses()));
    ini.WriteInteger(s, u"Thread Cache Size", ws.ThreadCacheSize());
    ini.WriteInteger(s, u"Max Num Threads", ws.MaxNumThreads());
    ini.WriteInteger(s, u"Max Authentication Attempts", ws.MaxAuthenticationAttempts());
    ini.WriteInteger(s, u"Authentication Lockout Time", ws.AuthenticationLockoutTime());
    ini.WriteInteger(s, u"Session ID Length", ws.SessionIDLength());
    ini.WriteInteger(s, u"Session Expiration", ws.SessionExpiration());
    ini.WriteInteger(s, u"Password Salt Length", ws.PasswordSaltLength());
    // Stored as the enumeration's number, which LoadConfiguration maps back; renumbering the
    // enumeration would change the meaning of existing files.
    ini.WriteInteger(s, u"Password Hash Type", ws.PasswordHashType());
    ini.WriteString(s, u"Certificate Name", ws.CertificateName());
    ini.WriteString(s, u"Certificate Store Name", ws.CertificateStoreName());
    ini.WriteInteger(s, u"Certificate Store Type", ws.CertificateStoreType());
    // Keys added after the original set: the built-in administrator's password and the warning about it.
    ini.WriteString(s, u"Default Administrator Password", ws.DefaultAdministratorPassword());
    ini.WriteBool(s, u"Warn Default Password", ws.WarnDefaultAuthentication());
    // The limits of the administration interface's uploads.
    ini.WriteString(s, u"Max Upload File Size", IntToStr(ws.MaxUploadFileSize()));
    // The 64-bit limits go through IntToStr as text and come back through ReadInt64, as they may
    // exceed the 32-bit range.
    ini.WriteString(s, u"Max Resource Size", IntToStr(ws.MaxResourceSize()));
    ini.WriteInteger(s, u"Max Resource Entries", ws.MaxResourceEntries());
    // The limits of each run of a server application.
    ini.WriteString(s, u"Max Application Memory", IntToStr(ws.MaxApplicationMemory()));
    ini.WriteInteger(s, u"Max Application Run Time", ws.MaxApplicationRunTime());
    try {
        // The writes above just fill the object; the file changes here, so this is where a missing
        // folder or missing permission shows up.
        ini.UpdateFile();
    } catch (const Exception& e) {
        throw Exception(
            FormatMessageParams(u"The configuration file %s cannot be written (%s)", {FConfigFileName, e.Message()}));
    }
}

// Stores the description without touching the component, which receives it at the next
// LoadConfiguration. If the section is new, it holds this one key, and the load takes the other
// settings from the component's current values.
void TWebServerService::SaveInstanceDescription()
{
    TIniFile ini(FConfigFileName);
    ini.WriteString(SectionName(), u"Server Description", FDescription);
    try {
        ini.UpdateFile();
    } catch (const Exception& e) {
        throw Exception(
            FormatMessageParams(u"The configuration file %s cannot be written (%s)", {FConfigFileName, e.Message()}));
    }
}

void TWebServerService::ServiceStart()
{
    // Loads again at each start, so edits to the INI file take effect with a stop and a start.
    LoadConfiguration(SectionName());
    // Applied after the load, which would otherwise replace it with the file's port, and before
    // Start, which needs the final value.
    if (FPortOverride)
        FWebServer->SetPort(*FPortOverride);
    FWebServer->Start();
}

void TWebServerService::ServiceStop()
{
    FWebServer->Stop();
}

bool TWebServerService::WebServerResource(TCVNWebServer* /*ASender*/, TCVNWebServerRequest& ARequest)
{
    // Set before the request is examined, so the header is also there when the method returns
    // false and the server goes on handling the request.
    ARequest.SetResponseNoCacheHeader();
    String path = ARequest.RequestURLPath();
    // Drops a single leading slash, so "/formsubmit" and "/FormSubmit" both match below, while
    // "/formsubmit/" does not.
    if (!path.empty() && path.front() == u'/')
        path.erase(0, 1);
    if (ARequest.RequestMethod() != hmPost || !SameText(path, u"formsubmit"))
        return false;
    ARequest.SendCustomContent(ARequest.RequestFormValues().GetText(), u"text/plain; charset=utf-8");
    return true;
}
