// The console server's service: its command-line switches, where its INI file lives, the data module that owns the
// web server component with its stored settings, and the loading and saving of the configuration in the INI file.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "foundation/cvncomponent.h"
#include "foundation/cvnstring.h"
#include "webserver/cvnwebserver.h"

// ---- Command line ---------------------------------------------------------------------------------------------------

// Whether AArgument is the switch AName: a first character "-", "/" or "\", then the name (letter case ignored), then
// "="; AValue is everything after the "=" (possibly empty). An argument without "=" never matches.
bool ParseSwitch(std::u16string_view AArgument, std::u16string_view AName, String& AValue);
// The value of the first argument that is the switch; empty when none is.
String GetSwitchValue(const TStringArray& AArguments, std::u16string_view AName);
// "name": the instance name; "desc": the description of a named instance.
String GetInstanceNameSwitch(const TStringArray& AArguments);
String GetInstanceDescriptionSwitch(const TStringArray& AArguments);
// Letters, digits and underscores, not starting with a digit (the names a named instance may have).
bool IsValidIdentifier(std::u16string_view AName);

// ---- INI file -------------------------------------------------------------------------------------------------------

// Keys of the server's section that the console program reads itself (the embedded SQL engine's folders).
inline constexpr std::u16string_view SQLEngineDirectoryKey = u"SQL Engine Directory";
inline constexpr std::u16string_view SQLEngineModuleFoldersKey = u"SQL Engine Module Folders";

// The folder under the common application-data folder that holds the INI file when none lies beside the program.
String CommonConfigFolder();
// The INI file of the program AProgramFileName: AExplicitFileName when given (an absolute path); otherwise the
// program's name with ".exe" dropped and ".ini" appended, beside the program when that file exists, else in
// CommonConfigFolder(), which is created (with its parents) when missing.
String GetConfigFileName(std::u16string_view AProgramFileName, std::u16string_view AExplicitFileName);
// The server name a program starts with: its file name without ".exe" (any letter case), upper-cased.
String DefaultServerName(std::u16string_view AProgramFileName);

// Address lists as one line: entries separated by commas, and on reading also by blanks and line breaks outside
// double quotes; an entry holding a blank, a comma or a double quote is written in double quotes with inner quotes
// doubled.
TStringArray ParseAddressList(std::u16string_view AText);
String FormatAddressList(const TStringArray& AList);

// ---- Service --------------------------------------------------------------------------------------------------------

// The server's data module: owns the web server component "WebServer" with the module's stored settings over the
// component's defaults (a write delay of 5 seconds, both logs off, requests up to 16 MiB, the default-password warning
// on), and answers POST /formsubmit through the component's resource event.
class TWebServerService : public TCVNComponent {
public:
    static constexpr std::u16string_view DefaultDescription = u"Corvane 3 Web Server";

    explicit TWebServerService(TCVNComponent* AOwner = nullptr);
    ~TWebServerService() override;

    TCVNWebServer& WebServer() const { return *FWebServer; }

    // Program-wide state.
    const String& ServerName() const { return FServerName; }
    void SetServerName(std::u16string_view AValue) { FServerName = AValue; }
    const String& ServerDescription() const { return FDescription; }
    void SetServerDescription(std::u16string_view AValue) { FDescription = AValue; }
    bool NamedInstance() const { return FNamedInstance; }
    void SetNamedInstance(bool AValue) { FNamedInstance = AValue; }
    // The INI file (an absolute path); also handed to the component, which never sends it as content.
    const String& ConfigFileName() const { return FConfigFileName; }
    void SetConfigFileName(std::u16string_view AValue);
    // "Server_" + the server name for a named instance, else "Server".
    String SectionName() const;
    // A port for this run only (the "port" switch): applied after the configuration is loaded, never written.
    void SetPortOverride(std::optional<int32_t> AValue) { FPortOverride = AValue; }

    // Reads every key of the section into the component (a missing file or section is first written with the
    // defaults). Server name (plain start only) and description are read too. What the file holds that cannot be
    // taken (a value that is no number, an unknown or repeated key), and the environment's settings that could not be
    // taken as written, become ConfigurationWarnings, which the component writes to its event log when it starts.
    void LoadConfiguration(std::u16string_view ASection);
    // The warnings of the last LoadConfiguration, in the order they were found.
    const TStringArray& ConfigurationWarnings() const { return FConfigurationWarnings; }
    // Writes every key of the section from the component, in order, then the file.
    void SaveConfiguration(std::u16string_view ASection);
    // Writes "Server Description" into the named instance's section, then the file.
    void SaveInstanceDescription();
    // LoadConfiguration for the run's section, the override, then the component's Start.
    void ServiceStart();
    void ServiceStop();

    // POST /formsubmit answers the form values as text; anything else is not handled. Sets "Cache-Control:
    // no-cache" on every request it sees.
    bool WebServerResource(TCVNWebServer* ASender, TCVNWebServerRequest& ARequest);

private:
    TCVNWebServer* FWebServer; // owned as a component
    String FServerName;
    String FDescription{DefaultDescription};
    bool FNamedInstance = false;
    String FConfigFileName;
    std::optional<int32_t> FPortOverride;
    TStringArray FConfigurationWarnings;
};
