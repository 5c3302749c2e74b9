// ospsrvr: the ISAM database server. Runs the engine in server mode with the main listener on the configured address
// and port (port 0 takes any free port; the bound port is printed at start) until SIGINT or SIGTERM.
//
//   ospsrvr [--address A] [--port N] [--config FILE] [--name NAME] [--description TEXT] [--encrypted-only]
//           [--max-frame BYTES] [--max-login-frame BYTES] [--max-listener-connections N] [--login-reserve N]
//           [--first-request-timeout SECONDS] [--login-timeout SECONDS] [--max-login-sessions N]
//           [--max-sql-tokens N] [--max-sql-nodes N] [--max-sql-list-items N]
//           [--database NAME=PATH]... [--user NAME:ENVVAR[:admin]]... [--grant DATABASE:USERPATTERN:RIGHTS]...
//           [--allow PATTERN]... [--block PATTERN]... [--max-connections N] [--timeout SECONDS]
//           [--dead-session-interval SECONDS] [--dead-session-expires SECONDS] [--max-dead-sessions N]
//           [--admin-port N] [--transfer DIR]
//
// --admin-port opens the admin listener on the same address (0: any free port, printed after the main one);
// --transfer names the folder where clients may name server files by their full name (export, import, backups).
//
// Limits against clients that take resources without logging in (defaults in brackets): --max-frame, the largest
// frame of a logged-in client [64 MB]; --max-login-frame, the largest frame before login [16384]; a new connection
// must send its first request within --first-request-timeout [5] and log in within --login-timeout [30] seconds, or
// it is closed; at most --max-login-sessions [32] sessions wait for their login, a new one closes the oldest; of the
// listener's --max-listener-connections [4096] workers, connections not logged in leave --login-reserve [64] free,
// and a newcomer that finds no room closes the connection that has waited longest without logging in. Only
// logged-in sessions count towards --max-connections (the configuration's limit) [100].
// One SQL statement (or filter) may read --max-sql-tokens [1000000] tokens, make --max-sql-nodes [100000] expression
// nodes and have --max-sql-list-items [10000] items in one list; past that its preparation fails with an SQL error.
//
// Secrets never come from the command line (visible to every user of the machine): the configuration-file password
// is OSPSRVR_CONFIG_PASSWORD, the connections' encryption password OSPSRVR_ENCRYPTION_PASSWORD, the built-in
// administrator's password OSPSRVR_ADMIN_PASSWORD, and a --user's password the environment variable it names.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/cvnsignals.h"
#include "foundation/cvnstring.h"
#include "osprax/clientserver/ospraxcl.h"
#include "osprax/clientserver/ospraxsv.h"
#include "osprax/components/ospraxtb_engine.h"
#include "osprax/components/ospraxtb_hooks.h"
#include "osprax/components/ospraxtb_remote.h"
#include "osprax/storage/ospraxen.h"

using namespace osprax;

namespace {

const char* Categories[] = {"information", "warning", "error"};
constexpr size_t LogKept = 10000;

const char* const UsageText =
    "usage: ospsrvr [--address A] [--port N] [--config FILE] [--name NAME] [--description TEXT] [--encrypted-only]\n"
    "               [--max-frame BYTES] [--max-login-frame BYTES] [--max-listener-connections N] [--login-reserve N]\n"
    "               [--first-request-timeout SECONDS] [--login-timeout SECONDS] [--max-login-sessions N]\n"
    "               [--max-sql-tokens N] [--max-sql-nodes N] [--max-sql-list-items N]\n"
    "               [--database NAME=PATH]... [--user NAME:ENVVAR[:admin]]... [--grant DATABASE:USERPATTERN:RIGHTS]...\n"
    "               [--allow PATTERN]... [--block PATTERN]... [--max-connections N] [--timeout SECONDS]\n"
    "               [--dead-session-interval SECONDS] [--dead-session-expires SECONDS] [--max-dead-sessions N]\n"
    "               [--admin-port N] [--transfer DIR]\n"
    "       ospsrvr --help\n"
    "  Runs the ISAM database server until SIGINT or SIGTERM and prints \"ospsrvr listening on ADDRESS port N\" once\n"
    "  it listens (port 12005 unless set; 0: any free port). --config names the file that keeps the server's users\n"
    "  and databases; --database, --user and --grant add to it (--user takes the password from the environment\n"
    "  variable ENVVAR; RIGHTS 2047 is every right).\n"
    "  --admin-port    also opens the admin listener on the same address (0: any free port, printed after the main)\n"
    "  --transfer      the folder where clients may name server files by their full name (export, import, backups)\n"
    "  README.md's table of ospsrvr's switches gives each one's default and effect.\n"
    "  Secrets never come from the command line: OSPSRVR_CONFIG_PASSWORD (the configuration file's),\n"
    "  OSPSRVR_ENCRYPTION_PASSWORD (the connections') and OSPSRVR_ADMIN_PASSWORD (the built-in administrator's).\n"
    "  Exit codes: 0 after a stop by signal, 1 when the server fails, 2 for a command line that is not understood.\n";

[[noreturn]] void Usage(const std::string& AMessage)
{
    std::cerr << "ospsrvr: " << AMessage << " (ospsrvr --help shows the usage)\n";
    std::exit(2);
}

std::string Env(const char* AName)
{
    const char* value = std::getenv(AName);
    return value != nullptr ? value : "";
}

std::vector<std::string> Split(const std::string& AText, char ASeparator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = AText.find(ASeparator, start);
        parts.push_back(AText.substr(start, at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

int ToInt(const std::string& AText)
{
    int32_t value = 0;
    if (!TryParseInt32(AText, value))
        Usage("not a number: " + AText);
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    // SIGINT and SIGTERM are taken by sigwait below, so every thread started from here on leaves them blocked.
    const sigset_t stopSignals = BlockStopSignals();
    std::signal(SIGPIPE, SIG_IGN);

    TOSPRAXServerManagerOptions options;
    options.Settings.ServerMainPort = 12005;
    options.Settings.ServerConfigPassword = Env("OSPSRVR_CONFIG_PASSWORD");
    options.Settings.ServerEncryptionPassword = Env("OSPSRVR_ENCRYPTION_PASSWORD");
    if (!Env("OSPSRVR_ADMIN_PASSWORD").empty())
        options.DefaultAdminPassword = Env("OSPSRVR_ADMIN_PASSWORD");
    struct TChange {
        std::string Kind, Value;
    };
    std::vector<TChange> changes;
    bool adminListener = false;
    TOSPRAXParseLimits parseLimits;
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
        } else if (arg == "--address")
            options.Settings.ServerMainAddress = value();
        else if (arg == "--port")
            options.Settings.ServerMainPort = ToInt(value());
        else if (arg == "--admin-port") {
            options.Settings.ServerAdminPort = ToInt(value());
            adminListener = true;
        } else if (arg == "--transfer")
            options.TransferDirectory = value();
        else if (arg == "--config")
            options.Settings.ServerConfigFileName = value();
        else if (arg == "--name")
            options.Settings.ServerName = value();
        else if (arg == "--description")
            options.Settings.ServerDescription = value();
        else if (arg == "--encrypted-only")
            options.Settings.ServerEncryptedOnly = true;
        else if (arg == "--max-frame")
            options.MaxFrameSize = ToInt(value());
        else if (arg == "--max-login-frame")
            options.MaxLoginFrameSize = ToInt(value());
        else if (arg == "--max-listener-connections")
            options.MaxListenerConnections = ToInt(value());
        else if (arg == "--login-reserve")
            options.LoginReserve = ToInt(value());
        else if (arg == "--first-request-timeout")
            options.FirstRequestTimeout = uint32_t(std::max(1, ToInt(value())));
        else if (arg == "--login-timeout")
            options.LoginTimeout = uint32_t(std::max(1, ToInt(value())));
        else if (arg == "--max-login-sessions")
            options.MaxLoginSessions = ToInt(value());
        else if (arg == "--max-sql-tokens")
            parseLimits.MaxTokens = ToInt(value());
        else if (arg == "--max-sql-nodes")
            parseLimits.MaxNodes = ToInt(value());
        else if (arg == "--max-sql-list-items")
            parseLimits.MaxListItems = ToInt(value());
        else if (arg == "--database" || arg == "--user" || arg == "--grant" || arg == "--allow" || arg == "--block" ||
                 arg == "--max-connections" || arg == "--timeout" || arg == "--dead-session-interval" ||
                 arg == "--dead-session-expires" || arg == "--max-dead-sessions")
            changes.push_back({arg, value()});
        else
            Usage("unknown option " + arg);
    }

    // The engine is the component layer's, so the engine component's server events (EngineEvents) are this
    // server's events.
    InitializeOSPRAXComponents();
    // The log goes to standard error, and the last LogKept records stay for the administrators' log requests (record
    // 1 the oldest kept). They outlive the events that use them.
    std::mutex logLock;
    std::deque<TOSPRAXLogRecord> log;
    try {
        EngineEvents().SetOnServerLogEvent([&](const TOSPRAXLogRecord& ARecord) {
            std::fprintf(stderr, "ospsrvr %s: %s%s%s\n", Categories[ARecord.Category], ARecord.Text.c_str(),
                         ARecord.ClientAddress.empty() ? "" : " from ", ARecord.ClientAddress.c_str());
            std::fflush(stderr);
            std::lock_guard<std::mutex> guard(logLock);
            log.push_back(ARecord);
            if (log.size() > LogKept)
                log.pop_front();
        });
        EngineEvents().SetOnServerLogCount([&](int32_t& ACount) {
            std::lock_guard<std::mutex> guard(logLock);
            ACount = int32_t(log.size());
        });
        EngineEvents().SetOnServerLogRecord([&](int32_t ANumber, TOSPRAXLogRecord& ARecord) {
            std::lock_guard<std::mutex> guard(logLock);
            if (ANumber >= 1 && size_t(ANumber) <= log.size())
                ARecord = log[size_t(ANumber - 1)];
        });
        GetEngine()->SetActive(true);
        TOSPRAXEngineManager& engine = *GetEngine()->Instance().Handle();
        engine.SetParseLimits(parseLimits);
        // The server is made here with this program's settings, so the engine becomes a server after its start-up.
        engine.SetIsServer(true);
        RegisterOSPRAXClientServer();
        options.Settings.ServerAdminAddress = options.Settings.ServerMainAddress;
        // The engine owns the server (so its ServerStop event fires when the server stops, and it is freed with the
        // engine).
        auto made = std::make_unique<TOSPRAXServerManager>(engine, options);
        TOSPRAXServerManager& server = *made;
        engine.AdoptServer(std::move(made));
        TOSPRAXServerConfiguration& config = server.Config();
        TOSPRAXServerConfig serverConfig;
        config.GetServer(serverConfig);
        bool serverChanged = false;
        for (const TChange& change : changes) {
            const std::vector<std::string> parts = Split(change.Value, change.Kind == "--database" ? '=' : ':');
            if (change.Kind == "--database") {
                if (parts.size() != 2)
                    Usage("--database takes NAME=PATH");
                bool directoryError = false;
                TOSPRAXServerDatabase database{.Description = {}, .Path = parts[1]};
                if (!config.AddDatabase(parts[0], database, directoryError) &&
                    !config.ModifyDatabase(parts[0], database, directoryError))
                    Usage("the database directory cannot be used: " + parts[1]);
            } else if (change.Kind == "--user") {
                if (parts.size() < 2 || Env(parts[1].c_str()).empty())
                    Usage("--user takes NAME:ENVVAR[:admin] with the password in that environment variable");
                TOSPRAXServerUser user;
                user.Password = Env(parts[1].c_str());
                user.IsAdministrator = parts.size() > 2 && parts[2] == "admin";
                user.MaxConnections = 100;
                if (!config.AddUser(parts[0], user))
                    config.ModifyUser(parts[0], user);
            } else if (change.Kind == "--grant") {
                if (parts.size() != 3)
                    Usage("--grant takes DATABASE:USERPATTERN:RIGHTS");
                if (!config.AddDatabaseUser(parts[0], parts[1], ToInt(parts[2])) &&
                    !config.ModifyDatabaseUser(parts[0], parts[1], ToInt(parts[2])))
                    Usage("no such database: " + parts[0]);
            } else {
                serverChanged = true;
                if (change.Kind == "--allow") {
                    if (serverConfig.AuthorizedAddresses == std::vector<std::string>{"*"})
                        serverConfig.AuthorizedAddresses.clear();
                    serverConfig.AuthorizedAddresses.push_back(change.Value);
                } else if (change.Kind == "--block") {
                    serverConfig.BlockedAddresses.push_back(change.Value);
                } else if (change.Kind == "--max-connections") {
                    serverConfig.MaxConnections = uint16_t(ToInt(change.Value));
                } else if (change.Kind == "--timeout") {
                    serverConfig.ConnectTimeout = uint16_t(ToInt(change.Value));
                } else if (change.Kind == "--dead-session-interval") {
                    serverConfig.DeadSessionInterval = uint16_t(ToInt(change.Value));
                } else if (change.Kind == "--dead-session-expires") {
                    serverConfig.DeadSessionExpires = uint16_t(ToInt(change.Value));
                } else if (change.Kind == "--max-dead-sessions") {
                    serverConfig.MaxDeadSessions = uint16_t(ToInt(change.Value));
                }
            }
        }
        if (serverChanged) {
            config.ModifyServer(serverConfig);
            server.SetDeadSessionInterval(uint32_t(std::max<uint16_t>(serverConfig.DeadSessionInterval, 1)) * 1000);
        }
        server.StartMainServer();
        std::printf("ospsrvr listening on %s port %d\n",
                    options.Settings.ServerMainAddress.empty() ? "all addresses"
                                                               : options.Settings.ServerMainAddress.c_str(),
                    server.MainPort());
        if (adminListener) {
            server.StartAdminServer();
            std::printf("ospsrvr admin listening on port %d\n", server.AdminPort());
        }
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stopSignals, &signal);
        std::fprintf(stderr, "ospsrvr: stopping (signal %d)\n", signal);
        server.StopMainServer();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ospsrvr: %s\n", e.what());
        EngineEvents().Clear();
        FinalizeOSPRAXComponents();
        return 1;
    }
    EngineEvents().Clear();
    FinalizeOSPRAXComponents();
    return 0;
}
