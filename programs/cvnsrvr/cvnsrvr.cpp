// The console web server: works out its name and INI file, applies the command-line switches, starts the web server,
// prints where it listens and which folders it uses, and stops it when Enter is pressed (or on SIGINT or SIGTERM).
//
// Switches (each "-name=value", "/name=value" or "\name=value"; names in any letter case):
//   -name=<instance>   run as the named instance <instance> with its own INI section "Server_<instance>"
//   -desc=<text>       (with -name) the instance's description, written into its section
//   -ini=<file>        use this INI file (relative directories in it are taken from its folder); the environment
//                      variable CVNSRVR_INI does the same when no switch is given
//   -port=<port>       listen on this port for this run (0: a free port chosen by the system); not written to the INI
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "dbaccess/cvnhlvdb.h"
#include "dbaccess/cvnospraxdb.h"
#include "design/cvndesignattributes.h"
#include "design/cvndpi.h"
#include "design/cvnelement.h"
#include "design/cvndesignenvscope.h"
#include "foundation/cvnexception.h"
#include "foundation/cvnos.h"
#include "foundation/cvnsignals.h"
#include "foundation/cvnstring.h"
#include "foundation/cvnversion.h"
#include "foundation/cvnversionsection.h"
#include "hlv/config/hlvauth.h"
#include "net/cvnsocket.h"
#include "platform/graphics.h"
#include "platform/inifile.h"
#include "webserver/cvnservice.h"

// The program's version information (read back through TCVNVersionInfo).
__attribute__((section(CVN_VERSION_SECTION_NAME), used)) static const char CVNSrvrVersionInfo[] =
    CVN_VERSION_SECTION_MAGIC "\0"
    "FileDescription\0" "Corvane 3 Web Server\0"
    "FileVersion\0" "3.02 Build 8\0"
    "CompanyName\0" "Vantrel Software Inc\0"
    "ProductName\0" "Corvane 3 Web Server\0"
    "ProductVersion\0" "3.02\0"
    "OriginalFilename\0" "cvnsrvr\0"
    "InternalName\0" "cvnsrvr\0"
    "LegalCopyright\0" "Copyright (c) Vantrel Software Inc. All rights reserved.\0"
    "\0";

namespace {

int GSignalHandle = -1;

void PrintLine(std::u16string_view AText = {})
{
    const std::string text = StringToUTF8(AText);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void PrintError(std::u16string_view AText)
{
    std::fprintf(stderr, "cvnsrvr: %s\n", StringToUTF8(AText).c_str());
    std::fflush(stderr);
}

// Waits for one line of console input, or for SIGINT or SIGTERM. Without a console (the input has ended, as with
// /dev/null) only a signal ends the wait, so that the server can run in the background, unless AEndWithInput: then
// the end of the input ends the wait too (a failed start has nothing to wait for).
void WaitForEnter(bool AEndWithInput = false)
{
    bool inputOpen = true;
    for (;;) {
        pollfd waits[2] = {{inputOpen ? STDIN_FILENO : -1, POLLIN, 0}, {GSignalHandle, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (waits[1].revents != 0)
            return;
        if (waits[0].revents != 0) {
            char buffer[256];
            const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof(buffer));
            if (count > 0 && std::memchr(buffer, '\n', static_cast<size_t>(count)) != nullptr)
                return;
            if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN))
                inputOpen = false;
            if (!inputOpen && AEndWithInput)
                return;
        }
    }
}

// The failure of a start: on the console as the server reports it, and on standard error. The process then ends
// with exit code 1, so that a script or service manager that started it sees the failure.
void ReportStartFailure(const TWebServerService& AService, const String& AMessage)
{
    PrintError(AMessage);
    const String inUse = u"(" + IntToStr(EADDRINUSE) + u")";
    if (AMessage.find(inUse) != String::npos) {
        const TCVNWebServer& server = AService.WebServer();
        const int32_t port = server.ErrorPort() != 0 ? server.ErrorPort() : server.Port();
        PrintLine(u"The " + AService.ServerName() +
                  u" server cannot be started because another application ");
        PrintLine(u"or service is already listening for requests on port " + IntToStr(port) + u".");
    } else {
        PrintLine(AMessage);
    }
    PrintLine(u"Press <Enter> to exit");
    // Without a console the process ends at once, so that whoever started it (a service manager) sees it fail.
    WaitForEnter(true);
}

// The SQL engine's configuration folder: the INI key "SQL Engine Directory" of the server's section, else the folder
// "SQLEngine" in the server's database folder (relative settings are taken like the server's other folders).
String SQLEngineDirectory(TWebServerService& AService)
{
    const TCVNWebServer& server = AService.WebServer();
    const TIniFile ini(AService.ConfigFileName());
    const String section = AService.SectionName();
    const String setting = ini.ReadString(section, SQLEngineDirectoryKey, u"");
    if (!setting.empty())
        return server.ResolveDirectory(setting);
    String database = server.ResolveDirectory(ini.ReadString(section, u"Database Directory", server.DatabaseDirectory()));
    while (database.size() > 1 && database.back() == u'/')
        database.pop_back();
    return database + u"/SQLEngine";
}

// The folders the SQL engine may load external module libraries from: the INI key "SQL Engine Module Folders" of
// the server's section, folders separated by ";" (taken like the server's other folders); none, the default: any.
std::vector<String> SQLEngineModuleFolders(TWebServerService& AService)
{
    const TIniFile ini(AService.ConfigFileName());
    const String setting = ini.ReadString(AService.SectionName(), SQLEngineModuleFoldersKey, u"");
    std::vector<String> folders;
    size_t start = 0;
    while (start <= setting.size()) {
        size_t end = setting.find(u';', start);
        if (end == String::npos)
            end = setting.size();
        const String folder = TrimText(std::u16string_view(setting).substr(start, end - start));
        if (!folder.empty())
            folders.push_back(AService.WebServer().ResolveDirectory(folder));
        start = end + 1;
    }
    return folders;
}

// The settings that come from environment variables, read once now: a value that cannot be taken is then among the
// environment's warnings, which the configuration's warnings include.
void ReadEnvironmentSettings()
{
    GetScreenPixelsPerInch();
    GetMaxDesignSurfacePixels();
    GetMaxElementDepth();
    hlv::UserPasswordIterations();
}

// The configuration's warnings on the console (the component writes them to the event log when it starts).
void PrintConfigurationWarnings(const TWebServerService& AService)
{
    for (const String& warning : AService.ConfigurationWarnings())
        PrintError(u"warning: " + warning);
}

int Run(const TStringArray& AArguments)
{
    const String program = GetModuleFileName();
    TWebServerService service;

    // The INI file: the switch, the environment, or the program's own places. A file named on the command line is
    // taken from the folder the program was started in; everything after this uses absolute paths only.
    String explicitFile = GetSwitchValue(AArguments, u"ini");
    if (explicitFile.empty()) {
        if (const char* variable = std::getenv("CVNSRVR_INI"))
            explicitFile = UTF8ToString(variable);
    }
    if (!explicitFile.empty())
        explicitFile = ExpandRelativePath(explicitFile, GetCurrentDirectoryName());
    std::optional<int32_t> port;
    const String portText = GetSwitchValue(AArguments, u"port");
    if (!portText.empty()) {
        int64_t value = -1;
        if (!TryParseInteger(portText, value) || value < 0 || value > 65535) {
            PrintError(FormatMessageParams(u"Invalid port %s", {portText}));
            return 2;
        }
        port = static_cast<int32_t>(value);
    }

    try {
        service.SetConfigFileName(GetConfigFileName(program, explicitFile));
        service.WebServer().SetBaseDirectory(explicitFile.empty() ? ExtractFileDir(program)
                                                                  : ExtractFileDir(service.ConfigFileName()));
        // The name and description of the plain server, also for a named instance.
        const TIniFile ini(service.ConfigFileName());
        service.SetServerName(ini.ReadString(u"Server", u"Server Name", service.ServerName()));
        service.SetServerDescription(ini.ReadString(u"Server", u"Server Description", service.ServerDescription()));
    } catch (const std::exception& e) {
        ReportStartFailure(service, ExceptionMessage(e));
        return 1;
    }

    const String instance = GetInstanceNameSwitch(AArguments);
    if (!instance.empty()) {
        // The name becomes the component's name: it must be an identifier.
        if (!IsValidIdentifier(instance)) {
            const String message = FormatMessageParams(
                u"The instance name %s is not valid: use letters, digits and underscores, not starting with a digit",
                {instance});
            PrintLine(message);
            PrintError(message);
            return 1;
        }
        service.SetServerName(instance);
        service.SetNamedInstance(true);
        const String description = GetInstanceDescriptionSwitch(AArguments);
        if (!description.empty()) {
            service.SetServerDescription(description);
            try {
                service.SaveInstanceDescription();
            } catch (const std::exception& e) {
                ReportStartFailure(service, ExceptionMessage(e));
                return 1;
            }
        }
    }

    PrintLine(u"Corvane Command-Line Web Server");
    PrintLine();
    service.SetName(service.ServerName());
    service.SetPortOverride(port);
    // The embedded SQL engine (database engine type 0) runs from before the first request until after the last one:
    // it is stopped, and so has written everything, only once the web server has stopped.
    std::optional<TCVNHLVEngineScope> sqlEngine;
    String sqlEngineDirectory;
    ReadEnvironmentSettings();
    try {
        sqlEngineDirectory = SQLEngineDirectory(service);
        sqlEngine.emplace(sqlEngineDirectory, sqlEngineDirectory + u"/Temp", SQLEngineModuleFolders(service));
        service.ServiceStart();
    } catch (const std::exception& e) {
        // A value that could not be taken may be the cause (a port of "abc" becomes 80).
        PrintConfigurationWarnings(service);
        ReportStartFailure(service, ExceptionMessage(e));
        return 1;
    }
    PrintConfigurationWarnings(service);

    const TCVNWebServer& server = service.WebServer();
    PrintLine(u"Server: " + service.ServerName() + u" [" + service.ServerDescription() + u"]");
    PrintLine(u"Listening on port " + IntToStr(server.ListeningPort()) + u" and secure port " +
              IntToStr(server.ListeningSecurePort()));
    PrintLine();
    if (server.RedirectToSecure()) {
        PrintLine(u"*** Automatically redirecting all insecure port requests to secure port ***");
        PrintLine();
    }
    PrintLine(u"Database: " + server.DatabaseDirectory());
    PrintLine(u"SQL engine: " + sqlEngineDirectory);
    PrintLine(u"Content: " + server.ContentDirectory());
    PrintLine(u"Applications: " + server.ApplicationDirectory());
    PrintLine(u"Modules: " + server.ModuleDirectory());
    PrintLine(u"Logs: " + server.LogDirectory());
    PrintLine(server.Logging() ? u"Event logging enabled" : u"Event logging not enabled");
    PrintLine(server.RequestLogging() ? u"Request logging enabled" : u"Request logging not enabled");
    PrintLine();
    for (const String& warning : server.StartWarnings())
        PrintError(u"warning: " + warning);
    if (hlv::UserPasswordIterations() < hlv::DefaultUserPasswordIterations)
        PrintError(u"warning: new SQL engine passwords are hashed with " + IntToStr(hlv::UserPasswordIterations()) +
                   u" iterations (HLV_PASSWORD_ITERATIONS)");
    PrintLine(u"Press <Enter> to exit");
    WaitForEnter();
    try {
        service.ServiceStop();
    } catch (const std::exception& e) {
        PrintError(ExceptionMessage(e));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The stop signals are taken through a descriptor; every thread started from here on inherits the mask.
    const sigset_t signals = BlockStopSignals();
    GSignalHandle = signalfd(-1, &signals, SFD_CLOEXEC);
    RaiseOpenFileLimit();

    TStringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(UTF8ToString(argv[i]));
    int code = 0;
    try {
        const TCVNDesignFontResources designFonts; // the design host's fonts, for the whole run
        // The client and server design environments (the client one active), freed at exit.
        const TCVNDesignEnvironmentsScope designEnvironments;
        const TCVNOSPRAXEngineScope ospraxEngine;  // the embedded ISAM engine (database engine type 1)
        code = Run(arguments);
    } catch (const std::exception& e) {
        PrintError(ExceptionMessage(e));
        code = 1;
    }
    if (GSignalHandle >= 0)
        ::close(GSignalHandle);
    return code;
}
