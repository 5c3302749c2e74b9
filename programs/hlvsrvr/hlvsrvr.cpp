// hlvsrvr: the SQL engine's server. Runs the engine component as the engine server on the configuration folder until
// SIGINT or SIGTERM, then stops it (every connection ended, every session closed, the configuration and log written).
//
//   hlvsrvr [--ini FILE] [--config FOLDER] [--address A] [--port N] [--name NAME] [--description TEXT]
//           [--encrypted-only] [--allow PATTERN]... [--block PATTERN]... [--timeout SECONDS]
//           [--dead-session-interval SECONDS] [--dead-session-expiration SECONDS] [--max-dead-sessions N]
//           [--max-threads N] [--thread-cache N] [--max-frame BYTES] [--no-jobs] [--job-category NAME]
//           [--job-retries N] [--trace]
//
// Scheduled jobs of the configuration run while the server runs, unless --no-jobs is given: only those of the job
// category when one is given (ignoring case); a job that fails more than --job-retries times in a row (10) is
// disabled. At the stop the jobs still running are waited for and their results recorded.
//
// --trace prints one line on standard error for every request and reply: the client's address, the code's name,
// the result code (-1 for a request), the frame size and the milliseconds taken.
//
// Switches override the INI's section [Server] (keys ConfigPath, Address, Port, Name, Description, EncryptedOnly,
// AuthorizedAddresses and BlockedAddresses as comma lists, Timeout, DeadSessionInterval, DeadSessionExpiration,
// MaxDeadSessions, MaxNumThreads, ThreadCacheSize, MaxFrameSize, RunJobs, JobRunCategory, JobRunRetries). The address is 127.0.0.1 unless set; port 0
// takes any free port. The port in use is printed on standard output as "hlvsrvr listening on ADDRESS port N".
//
// Secrets never come from the command line (visible to every user of the machine): the connections' encryption
// password and the built-in Administrator's password of a new configuration come from the INI's keys
// EncryptionPassword and AdministratorPassword, or else from the environment variables HLVSRVR_ENCRYPTION_PASSWORD
// and HLVSRVR_ADMIN_PASSWORD.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "foundation/cvnsignals.h"
#include "foundation/cvnstring.h"
#include "hlv/clientserver/hlvserver.h"
#include "hlv/components/hlvcomps_engine.h"
#include "hlv/config/hlvauth.h"
#include "platform/inifile.h"

using namespace hlv;

namespace {

const char* const UsageText =
    "usage: hlvsrvr [--ini FILE] [--config FOLDER] [--address A] [--port N] [--name NAME] [--description TEXT]\n"
    "               [--encrypted-only] [--allow PATTERN]... [--block PATTERN]... [--timeout SECONDS]\n"
    "               [--dead-session-interval SECONDS] [--dead-session-expiration SECONDS] [--max-dead-sessions N]\n"
    "               [--max-threads N] [--thread-cache N] [--max-frame BYTES] [--no-jobs] [--job-category NAME]\n"
    "               [--job-retries N] [--trace]\n"
    "       hlvsrvr --help\n"
    "  Runs the SQL engine's server on the configuration folder (made when missing) until SIGINT or SIGTERM, and\n"
    "  prints \"hlvsrvr listening on ADDRESS port N\" once it listens (address 127.0.0.1 unless set; port 0: any\n"
    "  free port). The switches override the INI file's section [Server] (keys ConfigPath, Address, Port, Name,\n"
    "  Description, EncryptedOnly, AuthorizedAddresses, BlockedAddresses, Timeout, DeadSessionInterval,\n"
    "  DeadSessionExpiration, MaxDeadSessions, MaxNumThreads, ThreadCacheSize, MaxFrameSize, RunJobs,\n"
    "  JobRunCategory, JobRunRetries).\n"
    "  --no-jobs       scheduled jobs do not run (--job-category: only that category's; --job-retries: a job that\n"
    "                  fails more often in a row is disabled, default 10)\n"
    "  --trace         one line on standard error for every request and reply\n"
    "  Secrets come from the INI keys EncryptionPassword and AdministratorPassword or the environment variables\n"
    "  HLVSRVR_ENCRYPTION_PASSWORD and HLVSRVR_ADMIN_PASSWORD, never from the command line.\n"
    "  Exit codes: 0 after a stop by signal, 1 when the server fails, 2 for a command line that is not understood.\n";

[[noreturn]] void Usage(const std::string& AMessage)
{
    std::cerr << "hlvsrvr: " << AMessage << " (hlvsrvr --help shows the usage)\n";
    std::exit(2);
}

int ToInt(const std::string& AText)
{
    int32_t value = 0;
    if (!TryParseInt32(AText, value))
        Usage("not a number: " + AText);
    return value;
}

TStringArray CommaList(const String& AText)
{
    TStringArray items;
    size_t start = 0;
    while (start <= AText.size()) {
        size_t end = AText.find(u',', start);
        if (end == String::npos)
            end = AText.size();
        String item = AText.substr(start, end - start);
        while (!item.empty() && item.front() == u' ')
            item.erase(0, 1);
        while (!item.empty() && item.back() == u' ')
            item.pop_back();
        if (!item.empty())
            items.push_back(item);
        start = end + 1;
    }
    return items;
}

String Secret(const TIniFile* AIni, const char16_t* AKey, const char* AEnvironment)
{
    if (AIni != nullptr) {
        String value = AIni->ReadString(u"Server", AKey, u"");
        if (!value.empty())
            return value;
    }
    const char* value = std::getenv(AEnvironment);
    return value != nullptr ? UTF8ToString(value) : String();
}

// The server's settings as the INI and the switches give them. The engine component carries most of them; the
// timings go to the server as given (the component keeps minimums that the program's own timings may go below), and
// the connection limit and the largest frame are the server's alone.
struct TServerSettings {
    String Name;
    String Description;
    String Address = u"127.0.0.1";
    int32_t Port = 0;
    bool EncryptedOnly = false;
    TStringArray AuthorizedAddresses;
    TStringArray BlockedAddresses;
    int32_t Timeout = 0;
    int32_t DeadSessionInterval = 0;
    int32_t DeadSessionExpiration = 0;
    int32_t MaxDeadSessions = 0;
    int32_t MaxNumThreads = 0;
    int32_t ThreadCacheSize = 0;
    int32_t MaxFrameSize = 0;
    bool RunJobs = true;
    String JobRunCategory;
    int32_t JobRunRetries = 0;
    bool Tracing = false;

    // The component's and the server's own defaults, but for the address (loopback unless set).
    TServerSettings(const THLVEngineInstance& AEngine, const THLVServerEngineManager& AServer)
        : Name(AEngine.ServerName()), Description(AEngine.ServerDescription()), Port(AEngine.ServerPort()),
          EncryptedOnly(AEngine.ServerEncryptedOnly()), AuthorizedAddresses(AEngine.ServerAuthorizedAddresses()),
          BlockedAddresses(AEngine.ServerBlockedAddresses()), Timeout(AEngine.ServerSessionTimeout()),
          DeadSessionInterval(AEngine.ServerDeadSessionInterval()),
          DeadSessionExpiration(AEngine.ServerDeadSessionExpiration()),
          MaxDeadSessions(AEngine.ServerMaxDeadSessions()), MaxNumThreads(AServer.MaxNumThreads),
          ThreadCacheSize(AEngine.ServerThreadCacheSize()), MaxFrameSize(AServer.MaxFrameSize),
          RunJobs(AEngine.ServerRunJobs()), JobRunCategory(AEngine.ServerJobCategory()),
          JobRunRetries(AEngine.ServerJobRetries())
    {
    }
};

} // namespace

int main(int argc, char** argv)
{
    // SIGINT and SIGTERM are taken by sigwait below, so every thread started from here on leaves them blocked.
    const sigset_t stopSignals = BlockStopSignals();
    std::signal(SIGPIPE, SIG_IGN);

    std::string iniName;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--ini")
            iniName = argv[i + 1];

    THLVEngine engine;
    THLVEngineInstance& instance = engine.Instance();
    instance.SetEngineType(etServer);
    TServerSettings server(instance, *instance.Server());
    String configPath;
    std::unique_ptr<TIniFile> ini;
    try {
        if (!iniName.empty()) {
            ini = std::make_unique<TIniFile>(UTF8ToString(iniName));
            if (!ini->FileExisted())
                Usage("the INI file does not exist: " + iniName);
            const TIniFile& f = *ini;
            configPath = f.ReadString(u"Server", u"ConfigPath", u"");
            server.Address = f.ReadString(u"Server", u"Address", server.Address);
            server.Port = f.ReadInteger(u"Server", u"Port", server.Port);
            server.Name = f.ReadString(u"Server", u"Name", server.Name);
            server.Description = f.ReadString(u"Server", u"Description", server.Description);
            server.EncryptedOnly = f.ReadBool(u"Server", u"EncryptedOnly", server.EncryptedOnly);
            if (f.ValueExists(u"Server", u"AuthorizedAddresses"))
                server.AuthorizedAddresses = CommaList(f.ReadString(u"Server", u"AuthorizedAddresses", u""));
            server.BlockedAddresses = CommaList(f.ReadString(u"Server", u"BlockedAddresses", u""));
            server.Timeout = f.ReadInteger(u"Server", u"Timeout", server.Timeout);
            server.DeadSessionInterval = f.ReadInteger(u"Server", u"DeadSessionInterval", server.DeadSessionInterval);
            server.DeadSessionExpiration =
                f.ReadInteger(u"Server", u"DeadSessionExpiration", server.DeadSessionExpiration);
            server.MaxDeadSessions = f.ReadInteger(u"Server", u"MaxDeadSessions", server.MaxDeadSessions);
            server.MaxNumThreads = f.ReadInteger(u"Server", u"MaxNumThreads", server.MaxNumThreads);
            server.ThreadCacheSize = f.ReadInteger(u"Server", u"ThreadCacheSize", server.ThreadCacheSize);
            server.MaxFrameSize = f.ReadInteger(u"Server", u"MaxFrameSize", server.MaxFrameSize);
            server.RunJobs = f.ReadBool(u"Server", u"RunJobs", server.RunJobs);
            server.JobRunCategory = f.ReadString(u"Server", u"JobRunCategory", server.JobRunCategory);
            server.JobRunRetries = f.ReadInteger(u"Server", u"JobRunRetries", server.JobRunRetries);
        }
    } catch (const std::exception& e) {
        Usage(e.what());
    }
    bool allowGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                Usage(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--help") {
            std::cout << UsageText;
            return 0;
        } else if (arg == "--ini")
            value();
        else if (arg == "--config")
            configPath = UTF8ToString(value());
        else if (arg == "--address")
            server.Address = UTF8ToString(value());
        else if (arg == "--port")
            server.Port = ToInt(value());
        else if (arg == "--name")
            server.Name = UTF8ToString(value());
        else if (arg == "--description")
            server.Description = UTF8ToString(value());
        else if (arg == "--encrypted-only")
            server.EncryptedOnly = true;
        else if (arg == "--allow") {
            if (!allowGiven)
                server.AuthorizedAddresses.clear();
            allowGiven = true;
            server.AuthorizedAddresses.push_back(UTF8ToString(value()));
        } else if (arg == "--block")
            server.BlockedAddresses.push_back(UTF8ToString(value()));
        else if (arg == "--timeout")
            server.Timeout = ToInt(value());
        else if (arg == "--dead-session-interval")
            server.DeadSessionInterval = ToInt(value());
        else if (arg == "--dead-session-expiration")
            server.DeadSessionExpiration = ToInt(value());
        else if (arg == "--max-dead-sessions")
            server.MaxDeadSessions = ToInt(value());
        else if (arg == "--max-threads")
            server.MaxNumThreads = ToInt(value());
        else if (arg == "--thread-cache")
            server.ThreadCacheSize = ToInt(value());
        else if (arg == "--max-frame")
            server.MaxFrameSize = ToInt(value());
        else if (arg == "--no-jobs")
            server.RunJobs = false;
        else if (arg == "--job-category")
            server.JobRunCategory = UTF8ToString(value());
        else if (arg == "--job-retries")
            server.JobRunRetries = ToInt(value());
        else if (arg == "--trace")
            server.Tracing = true;
        else
            Usage("unknown option " + arg);
    }
    if (configPath.empty())
        Usage("no configuration folder (--config or ConfigPath in [Server])");
    if (server.Port < 0 || server.Port > 65535)
        Usage("the port must lie between 0 and 65535");
    if (server.JobRunRetries < 0)
        Usage("the job retries must not be negative");

    try {
        // A new configuration folder is made (the engine creates the configuration in it).
        std::filesystem::create_directories(StringToUTF8(configPath));
        instance.SetConfigPath(configPath);
        instance.SetLogCategories(HLVAllLogCategories);
        const String encryption = Secret(ini.get(), u"EncryptionPassword", "HLVSRVR_ENCRYPTION_PASSWORD");
        if (!encryption.empty())
            instance.SetServerEncryptionPassword(encryption);
        else
            std::fprintf(stderr, "hlvsrvr: warning: the connections are encrypted with the default password\n");
        if (UserPasswordIterations() < DefaultUserPasswordIterations)
            std::fprintf(stderr,
                         "hlvsrvr: warning: new passwords are hashed with %d iterations (HLV_PASSWORD_ITERATIONS)\n",
                         UserPasswordIterations());
        instance.SetServerName(server.Name);
        instance.SetServerDescription(server.Description);
        instance.SetServerAddress(server.Address);
        instance.SetServerPort(server.Port);
        instance.SetServerEncryptedOnly(server.EncryptedOnly);
        instance.SetServerAuthorizedAddresses(server.AuthorizedAddresses);
        instance.SetServerBlockedAddresses(server.BlockedAddresses);
        instance.SetServerRunJobs(server.RunJobs);
        instance.SetServerJobCategory(server.JobRunCategory);
        instance.SetServerJobRetries(server.JobRunRetries);
        instance.SetServerTrace(server.Tracing);
        const String administratorPassword = Secret(ini.get(), u"AdministratorPassword", "HLVSRVR_ADMIN_PASSWORD");
        instance.SetOnConfigureServer([&server, administratorPassword](THLVServerEngineManager& AServer) {
            AServer.Timeout = server.Timeout;
            AServer.DeadSessionInterval = server.DeadSessionInterval;
            AServer.DeadSessionExpiration = server.DeadSessionExpiration;
            AServer.MaxDeadSessions = server.MaxDeadSessions;
            AServer.ThreadCacheSize = server.ThreadCacheSize;
            AServer.MaxNumThreads = server.MaxNumThreads;
            AServer.MaxFrameSize = server.MaxFrameSize;
            AServer.AdministratorPassword = administratorPassword;
        });
        engine.SetOnServerTrace([](THLVEngine*, const THLVServerTrace& ATrace) {
            std::fprintf(stderr, "hlvsrvr trace: %s %s result %d size %d %u ms%s%s\n",
                         StringToUTF8(ATrace.SessionAddress).c_str(), StringToUTF8(ATrace.FunctionName).c_str(),
                         ATrace.ResultCode, ATrace.Size, ATrace.ElapsedTime, ATrace.Info.empty() ? "" : " ",
                         StringToUTF8(ATrace.Info).c_str());
        });
        engine.Open();
        std::printf("hlvsrvr listening on %s port %d\n",
                    server.Address.empty() ? "all addresses" : StringToUTF8(server.Address).c_str(),
                    instance.Server()->ListeningPort());
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stopSignals, &signal);
        std::fprintf(stderr, "hlvsrvr: stopping (signal %d)\n", signal);
        engine.Close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hlvsrvr: %s\n", e.what());
        return 1;
    }
    return 0;
}
