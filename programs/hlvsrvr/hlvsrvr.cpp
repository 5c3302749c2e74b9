// hlvsrvr: the SQL engine's server. Runs the engine component as the engine server on the configuration folder until
// SIGINT or SIGTERM, then stops it (every connection ended, every session closed, the configuration and log written).
// The switches, the INI keys and their defaults are in UsageText below (hlvsrvr --help prints it).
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
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/sql/hlvexpr.h"
#include "platform/inifile.h"

using namespace hlv;

namespace {

// Adjacent literals join into one string that --help prints as it stands. The defaults quoted here
// are plain text, while TServerSettings takes its values from the engine, the server and
// constants, so a changed default must be carried over by hand. A new setting likewise needs its
// line here besides its field, its INI read, its switch and its hand-over to the engine.
const char* const UsageText =
    "usage: hlvsrvr [--ini FILE] [--config FOLDER] [switches]\n"
    "\n"
    "Serves the SQL engine's configuration folder until SIGINT or SIGTERM. The port in use is printed on standard\n"
    "output as \"hlvsrvr listening on ADDRESS port N\". Switches override the INI file's section [Server] (its key in\n"
    "brackets); the default follows.\n"
    "\n"
    "  --config FOLDER                   [ConfigPath] the configuration folder (made when missing); required\n"
    "  --address A                       [Address] listening address; 127.0.0.1\n"
    "  --port N                          [Port] 0 takes any free port; 12010\n"
    "  --name NAME, --description TEXT   [Name, Description] HLVSrvr, Halvex Server\n"
    "  --encrypted-only                  [EncryptedOnly] refuse clients that do not encrypt; off\n"
    "  --allow PATTERN (repeatable)      [AuthorizedAddresses, comma list] addresses admitted; *\n"
    "  --block PATTERN (repeatable)      [BlockedAddresses, comma list] addresses refused; none\n"
    "  --timeout SECONDS                 [Timeout] how long a logged-in connection may stay silent; 180\n"
    "  --first-request-timeout SECONDS   [FirstRequestTimeout] how long a new connection has for its first\n"
    "                                    request (0: no limit); 5\n"
    "  --login-timeout SECONDS           [LoginTimeout] how long a new connection has for its login (0: no limit);\n"
    "                                    30\n"
    "  --max-login-sessions N            [MaxLoginSessions] connections that made their session and wait for its\n"
    "                                    login; a new one closes the oldest; 32\n"
    "  --login-reserve N                 [LoginReserve] connection threads that connections not logged in leave\n"
    "                                    to logged-in clients (at most half of --max-threads); a newcomer that\n"
    "                                    finds no room closes the connection that has waited longest for its\n"
    "                                    login; 64\n"
    "  --max-login-frame BYTES           [MaxLoginFrameSize] the largest request before the login (at least\n"
    "                                    4096); 16384\n"
    "  --max-frame BYTES                 [MaxFrameSize] the largest request after it; 67108864\n"
    "  --max-threads N                   [MaxNumThreads] connections served at once; 4096\n"
    "  --thread-cache N                  [ThreadCacheSize] idle connection threads kept; 10\n"
    "  --dead-session-interval SECONDS   [DeadSessionInterval] how often dead sessions are looked for; 30\n"
    "  --dead-session-expiration SECONDS [DeadSessionExpiration] how long a dead session is kept; 300\n"
    "  --max-dead-sessions N             [MaxDeadSessions] dead sessions kept at most; 64\n"
    "  --login-failure-entries N         [LoginFailureEntries] user names whose failed logins are counted (for the\n"
    "                                    back-off of repeated failures) at most; 10000\n"
    "  --login-failure-age SECONDS       [LoginFailureAge] how long a name's failed logins are counted; 900\n"
    "  --max-sql-tokens N                [MaxSQLTokens] tokens one SQL text may have (at least 1000); 1000000\n"
    "  --max-sql-nodes N                 [MaxSQLNodes] parts (names, values, operators, list items) one SQL text\n"
    "                                    may have (at least 1000); each costs its statement about a kilobyte;\n"
    "                                    100000\n"
    "  --max-sql-list-items N            [MaxSQLListItems] items one list of an SQL text may have (IN lists, row\n"
    "                                    values, arguments, VALUES rows, select lists; at least 1000); 10000\n"
    "  --no-jobs                         [RunJobs] run no scheduled jobs; jobs run\n"
    "  --job-category NAME               [JobRunCategory] run only the jobs of this category; every category\n"
    "  --job-retries N                   [JobRunRetries] failed runs in a row before a job is disabled; 10\n"
    "  --trace                           print a line on standard error for every request and reply\n"
    "  --help                            print this text\n"
    "\n"
    "Secrets never come from the command line: the connections' encryption password and the Administrator's\n"
    "password of a new configuration come from the INI keys EncryptionPassword and AdministratorPassword, else from\n"
    "the environment variables HLVSRVR_ENCRYPTION_PASSWORD and HLVSRVR_ADMIN_PASSWORD.\n"
    "\n"
    "Exit codes: 0 after a stop by signal, 1 when the server fails, 2 for a command line that is not understood.\n";

// Ends the process with exit code 2, so callers need no return after it. std::exit throws nothing
// and does not unwind the stack: a call from within main's try block never reaches the catch, and
// main's locals, the engine among them, are not destroyed.
[[noreturn]] void Usage(const std::string& AMessage)
{
    std::cerr << "hlvsrvr: " << AMessage << " (hlvsrvr --help shows the usage)\n";
    std::exit(2);
}

// Turns a switch's value into a number, ending the program through Usage when TryParseInt32
// rejects the text. Ranges are not judged here; main checks them once the INI and the switches
// have both been applied.
int ToInt(const std::string& AText)
{
    int32_t value = 0;
    if (!TryParseInt32(AText, value))
        Usage("not a number: " + AText);
    return value;
}

// Splits at commas, trims each piece and drops the empty ones. For "a, ,b " (size 6) the pieces
// are "a", " " and "b "; the middle one trims to nothing, so the result is "a" and "b". An empty
// text gives an empty list.
TStringArray CommaList(const String& AText)
{
    TStringArray items;
    size_t start = 0;
    // The test is <= because start may equal the size, as after a trailing comma: for "a," the
    // second round starts at 2, takes an empty piece and drops it. The loop then ends, since the
    // last piece sets end to the size and start to one past it.
    while (start <= AText.size()) {
        size_t end = AText.find(u',', start);
        if (end == String::npos)
            end = AText.size();
        String item = AText.substr(start, end - start);
        // Only the space character is trimmed, at the front here and at the back below; a tab
        // stays part of the item. The empty() test must come first, as a piece of nothing but
        // spaces shrinks to an empty string.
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

// Looks up a secret in the INI first and in the environment second. AIni is null when the program
// runs without --ini. An empty INI value counts as not set and falls through to the environment;
// when neither source has a value the result is an empty string, which the caller has to test for.
String Secret(const TIniFile* AIni, const char16_t* AKey, const char* AEnvironment)
{
    if (AIni != nullptr) {
        String value = AIni->ReadString(u"Server", AKey, u"");
        if (!value.empty())
            return value;
    }
    const char* value = std::getenv(AEnvironment);
    // getenv returns null for an unset variable, which must not reach the string conversion. A
    // variable set to nothing gives the same empty result as an unset one.
    return value != nullptr ? UTF8ToString(value) : String();
}

// The server's settings as the INI and the switches give them. The engine component carries most of them; the
// timings go to the server as given (the component keeps minimums that the program's own timings may go below), and
// the connection limit and the largest frame are the server's alone.
struct TServerSettings {
    String Name;
    String Description;
    // The constructor does not list this field, so this initializer is what takes effect and the
    // engine's own address is not consulted.
    String Address = u"127.0.0.1";
    // This zero, like those of the other fields the constructor lists, is replaced there and is
    // never the effective default.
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
    int32_t MaxLoginFrameSize = 0;
    int32_t FirstRequestTimeout = 0;
    int32_t LoginTimeout = 0;
    int32_t MaxLoginSessions = 0;
    int32_t LoginReserve = 0;
    // These two limits and the three parse limits below are not read from the engine or the
    // server, so the constants stand unless the INI or a switch changes them. main passes them on
    // through static and free functions, not through the engine instance.
    int32_t LoginFailureEntries = HLVDefaultLoginFailureEntries;
    int32_t LoginFailureAge = HLVDefaultLoginFailureAge;
    int32_t MaxParseTokens = HLV_DEFAULT_MAX_PARSE_TOKENS;
    int32_t MaxParseNodes = HLV_DEFAULT_MAX_PARSE_NODES;
    int32_t MaxParseListItems = HLV_DEFAULT_MAX_PARSE_LIST_ITEMS;
    bool RunJobs = true;
    String JobRunCategory;
    int32_t JobRunRetries = 0;
    // Set by --trace alone; there is no INI key for it.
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
          MaxLoginFrameSize(AServer.MaxLoginFrameSize), FirstRequestTimeout(AServer.FirstRequestTimeout),
          LoginTimeout(AServer.LoginTimeout), MaxLoginSessions(AServer.MaxLoginSessions),
          LoginReserve(AServer.LoginReserve),
          RunJobs(AEngine.ServerRunJobs()), JobRunCategory(AEngine.ServerJobCategory()),
          JobRunRetries(AEngine.ServerJobRetries())
    {
    }
};

} // namespace

// Settings are layered: the constructor's defaults, then the INI, then the switches, each
// overriding the one before. Only the merged result is checked, handed to the engine and opened;
// the main thread then sleeps until a stop signal and closes the engine. Mistakes in the command
// line or the INI end with code 2, failures from the creation of the folder onwards with code 1.
int main(int argc, char** argv)
{
    // SIGINT and SIGTERM are taken by sigwait below, so every thread started from here on leaves them blocked.
    const sigset_t stopSignals = BlockStopSignals();
    // By default, writing to a socket whose peer has gone raises SIGPIPE and kills the process.
    // Ignored, the write fails with an error instead, and one vanished client cannot take the
    // server down.
    std::signal(SIGPIPE, SIG_IGN);

    std::string iniName;
    // A first pass looks for --ini alone, since the file must be read before any switch is
    // applied, wherever --ini stands on the line. The last --ini wins. The bound keeps argv[i + 1]
    // within the arguments; an --ini without a value is passed over here and reported by the
    // second pass.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--ini")
            iniName = argv[i + 1];

    THLVEngine engine;
    THLVEngineInstance& instance = engine.Instance();
    // The type is set before the next line dereferences instance.Server(), which is done without a
    // null check.
    instance.SetEngineType(etServer);
    TServerSettings server(instance, *instance.Server());
    String configPath;
    // Declared outside the block that reads it because Secret needs the file again later for the
    // two passwords. It stays null without --ini.
    std::unique_ptr<TIniFile> ini;
    try {
        if (!iniName.empty()) {
            ini = std::make_unique<TIniFile>(UTF8ToString(iniName));
            // A missing file is found by asking the object after its construction. It ends the
            // program, so a mistyped name does not start a server on default settings.
            if (!ini->FileExisted())
                Usage("the INI file does not exist: " + iniName);
            const TIniFile& f = *ini;
            configPath = f.ReadString(u"Server", u"ConfigPath", u"");
            // Each read passes the field's present value as the fallback, so a key absent from the
            // file leaves the default in place.
            server.Address = f.ReadString(u"Server", u"Address", server.Address);
            // No range is checked at this point. A port of 70000 in the file does no harm when
            // --port 12010 follows, because only the final value is tested.
            server.Port = f.ReadInteger(u"Server", u"Port", server.Port);
            server.Name = f.ReadString(u"Server", u"Name", server.Name);
            server.Description = f.ReadString(u"Server", u"Description", server.Description);
            server.EncryptedOnly = f.ReadBool(u"Server", u"EncryptedOnly", server.EncryptedOnly);
            // ValueExists tells an absent key from an empty one: absent keeps the engine's list,
            // while present but empty replaces it with an empty list.
            if (f.ValueExists(u"Server", u"AuthorizedAddresses"))
                server.AuthorizedAddresses = CommaList(f.ReadString(u"Server", u"AuthorizedAddresses", u""));
            // Here an absent key and an empty one both give an empty list, in line with the
            // default "none" in UsageText.
            server.BlockedAddresses = CommaList(f.ReadString(u"Server", u"BlockedAddresses", u""));
            server.Timeout = f.ReadInteger(u"Server", u"Timeout", server.Timeout);
            server.DeadSessionInterval = f.ReadInteger(u"Server", u"DeadSessionInterval", server.DeadSessionInterval);
            server.DeadSessionExpiration =
                f.ReadInteger(u"Server", u"DeadSessionExpiration", server.DeadSessionExpiration);
            server.MaxDeadSessions = f.ReadInteger(u"Server", u"MaxDeadSessions", server.MaxDeadSessions);
            server.MaxNumThreads = f.ReadInteger(u"Server", u"MaxNumThreads", server.MaxNumThreads);
            server.ThreadCacheSize = f.ReadInteger(u"Server", u"ThreadCacheSize", server.ThreadCacheSize);
            server.MaxFrameSize = f.ReadInteger(u"Server", u"MaxFrameSize", server.MaxFrameSize);
            server.MaxLoginFrameSize = f.ReadInteger(u"Server", u"MaxLoginFrameSize", server.MaxLoginFrameSize);
            server.FirstRequestTimeout =
                f.ReadInteger(u"Server", u"FirstRequestTimeout", server.FirstRequestTimeout);
            server.LoginTimeout = f.ReadInteger(u"Server", u"LoginTimeout", server.LoginTimeout);
            server.MaxLoginSessions = f.ReadInteger(u"Server", u"MaxLoginSessions", server.MaxLoginSessions);
            server.LoginReserve = f.ReadInteger(u"Server", u"LoginReserve", server.LoginReserve);
            server.LoginFailureEntries =
                f.ReadInteger(u"Server", u"LoginFailureEntries", server.LoginFailureEntries);
            server.LoginFailureAge = f.ReadInteger(u"Server", u"LoginFailureAge", server.LoginFailureAge);
            // The INI keys of these three limits say SQL where the fields say Parse; a search for
            // one name will not find the other.
            server.MaxParseTokens = f.ReadInteger(u"Server", u"MaxSQLTokens", server.MaxParseTokens);
            server.MaxParseNodes = f.ReadInteger(u"Server", u"MaxSQLNodes", server.MaxParseNodes);
            server.MaxParseListItems = f.ReadInteger(u"Server", u"MaxSQLListItems", server.MaxParseListItems);
            server.RunJobs = f.ReadBool(u"Server", u"RunJobs", server.RunJobs);
            server.JobRunCategory = f.ReadString(u"Server", u"JobRunCategory", server.JobRunCategory);
            server.JobRunRetries = f.ReadInteger(u"Server", u"JobRunRetries", server.JobRunRetries);
        }
    } catch (const std::exception& e) {
        // An exception while reading the INI counts as a usage mistake and exits with 2, unlike
        // the catch at the end of main, which returns 1.
        Usage(e.what());
    }
    // Remembers whether an --allow has been seen. The two address lists behave differently:
    // --allow replaces what the INI or the defaults gave, whereas --block adds to it.
    bool allowGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Returns the argument after the switch and moves i, captured by reference, onto it, so
        // the loop's own ++i steps past the value. With "--port" at 3 and "0" at 4 it returns "0",
        // leaves i at 4, and the loop goes on at 5. A branch must therefore call it exactly once
        // per value. --ini calls it just to skip the name that the first pass took.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                Usage(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--help") {
            std::cout << UsageText;
            // Returns before the engine is opened or the folder made. Arguments are handled in
            // order, so a mistake to the left of --help is reported instead of the text.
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
        else if (arg == "--max-login-frame")
            server.MaxLoginFrameSize = ToInt(value());
        else if (arg == "--first-request-timeout")
            server.FirstRequestTimeout = ToInt(value());
        else if (arg == "--login-timeout")
            server.LoginTimeout = ToInt(value());
        else if (arg == "--max-login-sessions")
            server.MaxLoginSessions = ToInt(value());
        else if (arg == "--login-reserve")
            server.LoginReserve = ToInt(value());
        else if (arg == "--login-failure-entries")
            server.LoginFailureEntries = ToInt(value());
        else if (arg == "--login-failure-age")
            server.LoginFailureAge = ToInt(value());
        else if (arg == "--max-sql-tokens")
            server.MaxParseTokens = ToInt(value());
        else if (arg == "--max-sql-nodes")
            server.MaxParseNodes = ToInt(value());
        else if (arg == "--max-sql-list-items")
            server.MaxParseListItems = ToInt(value());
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
    // The checks start here, after both sources, so a value is treated alike whether it came from
    // the INI or a switch.
    if (configPath.empty())
        Usage("no configuration folder (--config or ConfigPath in [Server])");
    // Zero is valid and asks for any free port; the one really taken is printed after Open.
    if (server.Port < 0 || server.Port > 65535)
        Usage("the port must lie between 0 and 65535");
    if (server.JobRunRetries < 0)
        Usage("the job retries must not be negative");
    // Zero passes on purpose: for the two time-outs it means no limit.
    if (server.FirstRequestTimeout < 0 || server.LoginTimeout < 0 || server.LoginReserve < 0)
        Usage("the first-request and login time-outs and the login reserve must not be negative");
    // Unlike the values above, these must be at least 1; zero is refused, not read as "no limit".
    if (server.MaxLoginSessions < 1 || server.LoginFailureEntries < 1 || server.LoginFailureAge < 1)
        Usage("the login sessions, the login failure entries and the login failure age must be positive");
    // The parse and login-failure limits are set ahead of engine.Open, so they are in force before
    // the first client can send a statement or a login.
    SetMaxParseTokens(server.MaxParseTokens);
    SetMaxParseNodes(server.MaxParseNodes);
    SetMaxParseListItems(server.MaxParseListItems);
    THLVLocalSessionManager::SetLoginFailureLimits(server.LoginFailureEntries, server.LoginFailureAge);

    // From here on an exception is a server failure with exit code 1. create_directories also
    // makes missing parent folders and accepts a folder that already exists, so a restart on the
    // same configuration passes through unchanged.
    try {
        // A new configuration folder is made (the engine creates the configuration in it).
        std::filesystem::create_directories(StringToUTF8(configPath));
        instance.SetConfigPath(configPath);
        instance.SetLogCategories(HLVAllLogCategories);
        // With no password from either source the setter is not called and the component keeps its
        // default, which the warning announces. Startup goes on.
        const String encryption = Secret(ini.get(), u"EncryptionPassword", "HLVSRVR_ENCRYPTION_PASSWORD");
        if (!encryption.empty())
            instance.SetServerEncryptionPassword(encryption);
        else
            std::fprintf(stderr, "hlvsrvr: warning: the connections are encrypted with the default password\n");
        // Only a warning: a lowered iteration count does not stop the server. It goes to standard
        // error, which keeps standard output for the listening line.
        if (UserPasswordIterations() < DefaultUserPasswordIterations)
            std::fprintf(stderr,
                         "hlvsrvr: warning: new passwords are hashed with %d iterations (HLV_PASSWORD_ITERATIONS)\n",
                         UserPasswordIterations());
        // Settings that the engine component carries go through its setters here; the time-outs,
        // thread, frame and login limits follow in the callback below. All of it has to be in
        // place before engine.Open.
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
        // The password is captured by value and the settings by reference, so server must outlive
        // every call of this function; as a local of main it stays alive through Open and Close. A
        // new field of this group takes effect only once it is assigned here too.
        instance.SetOnConfigureServer([&server, administratorPassword](THLVServerEngineManager& AServer) {
            AServer.Timeout = server.Timeout;
            AServer.DeadSessionInterval = server.DeadSessionInterval;
            AServer.DeadSessionExpiration = server.DeadSessionExpiration;
            AServer.MaxDeadSessions = server.MaxDeadSessions;
            AServer.ThreadCacheSize = server.ThreadCacheSize;
            AServer.MaxNumThreads = server.MaxNumThreads;
            AServer.MaxFrameSize = server.MaxFrameSize;
            AServer.MaxLoginFrameSize = server.MaxLoginFrameSize;
            AServer.FirstRequestTimeout = server.FirstRequestTimeout;
            AServer.LoginTimeout = server.LoginTimeout;
            AServer.MaxLoginSessions = server.MaxLoginSessions;
            AServer.LoginReserve = server.LoginReserve;
            AServer.AdministratorPassword = administratorPassword;
        });
        engine.SetOnServerTrace([](THLVEngine*, const THLVServerTrace& ATrace) {
            // The line is written by a single fprintf call, which keeps it whole when several
            // threads print, as POSIX stdio locks the stream for each call. The temporary strings
            // behind the c_str() pointers live until the call ends. The separating space is added
            // only when Info has text, so a line without it ends at "ms".
            std::fprintf(stderr, "hlvsrvr trace: %s %s result %d size %d %u ms%s%s\n",
                         StringToUTF8(ATrace.SessionAddress).c_str(), StringToUTF8(ATrace.FunctionName).c_str(),
                         ATrace.ResultCode, ATrace.Size, ATrace.ElapsedTime, ATrace.Info.empty() ? "" : " ",
                         StringToUTF8(ATrace.Info).c_str());
        });
        engine.Open();
        // Printed only after Open has returned, so a script may take the line as the sign that the
        // server is up. The port comes from the server and not from the settings, because a
        // setting of 0 would otherwise be printed as 0. An empty address is shown as "all
        // addresses".
        std::printf("hlvsrvr listening on %s port %d\n",
                    server.Address.empty() ? "all addresses" : StringToUTF8(server.Address).c_str(),
                    instance.Server()->ListeningPort());
        // Standard output is usually fully buffered when it goes to a pipe or file. Without the
        // flush the line would sit in the buffer while main waits below, and a program waiting for
        // the port would not see it.
        std::fflush(stdout);
        int signal = 0;
        // Sleeps until a stop signal is pending, takes it and stores its number. This relies on
        // the signals being blocked in every thread; in a thread that left one unblocked, its
        // default action would end the process without the Close below.
        sigwait(&stopSignals, &signal);
        std::fprintf(stderr, "hlvsrvr: stopping (signal %d)\n", signal);
        // Closed explicitly inside the try, so an exception while stopping is still reported and
        // turns the exit code into 1.
        engine.Close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hlvsrvr: %s\n", e.what());
        return 1;
    }
    // Reached only after a stop signal and a Close that threw nothing.
    return 0;
}
