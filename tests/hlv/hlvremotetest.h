// The fixture of the remote-session tests: hlvsrvr runs as a child process over a configuration folder of its own
// on an ephemeral loopback port, sessions log in to it, and where a test needs to cut or delay the connection a small
// relay (tests/e2e/hlvrelay.py) sits between the session and the server.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hlv/remote/hlvremote.h"

// Runs a server in a child process and drives it through remote sessions, one server for each
// test. SetUp starts the server and learns its port from the first line it prints, then NewSession
// and LoggedIn build sessions that connect to that port or to another one, such as the relay's.
// SQL goes through Run, which prepares, executes and frees a statement and hands back the cursor
// that Count and IntegerOf read. TearDown ends the sessions first, then the relay, then the
// server, so neither peer goes away under a live session.
extern char** environ;

namespace hlvremotetest {

using namespace hlv;

// Both passwords are used on both sides: TServer passes them to the child in its environment, and
// NewSession and LoggedIn give the same values to the session.
const char* const AdminPassword = "remote-admin-pw";
const char* const CommsPassword = "remote-comms-pw";

// A CLOB value long enough to be kept in BLOB blocks.
inline std::string LongNote()
{
    // 400 pieces of 8 to 10 characters, from "note 0; " to "note 399; ", make 3890 characters.
    // None is a quote, so MakeRows can put the text in an SQL literal as it stands.
    std::string text;
    for (int32_t i = 0; i < 400; ++i)
        text += "note " + std::to_string(i) + "; ";
    return text;
}

// A child process with a pipe to its standard input and one from its standard output.
class TChild {
public:
    TChild(const std::vector<std::string>& AArgs, const std::vector<std::string>& AEnv)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        // The pointers refer to the caller's strings, which outlive the spawn. The cast is needed
        // because the spawn call takes non-const char pointers.
        std::vector<char*> argv;
        for (const std::string& arg : AArgs)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        // The caller's variables come before the inherited ones, so a lookup that scans from the
        // front finds them first.
        std::vector<std::string> envText(AEnv);
        for (char** e = environ; *e != nullptr; ++e)
            envText.emplace_back(*e);
        // Pointers are taken only once envText is complete: growing the vector moves its strings
        // and would leave earlier pointers dangling.
        std::vector<char*> envp;
        for (std::string& e : envText)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The child must not keep the parent's ends. Holding the write end of its own standard
        // input, it would never see end of file there.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // A name without a slash, such as python3, is searched for in PATH, while ./hlvsrvr is
        // taken from the current directory.
        const int rc = posix_spawnp(&FPid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops the child's ends; if it kept out[1] open, reading would not reach end
        // of file after the child exits.
        close(in[0]);
        close(out[1]);
        if (rc != 0) {
            FPid = -1;
            close(in[1]);
            close(out[0]);
            return;
        }
        FIn = fdopen(in[1], "w");
        FOut = fdopen(out[0], "r");
    }
    // Closes the child's input, asks it to terminate and blocks until it has exited, which also
    // reaps it. Its output pipe is closed last, so the child can still write while shutting down.
    ~TChild()
    {
        if (FIn != nullptr)
            fclose(FIn);
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            int status = 0;
            waitpid(FPid, &status, 0);
        }
        if (FOut != nullptr)
            fclose(FOut);
    }
    // True once the child was started; it does not check whether the process has exited since.
    bool Running() const { return FPid > 0 && FOut != nullptr; }
    std::string ReadLine()
    {
        // Blocks until a line or end of file arrives. A line longer than 511 characters comes back
        // in pieces, and an empty result can mean an empty line, end of file or a child that did
        // not start.
        char line[512];
        if (FOut == nullptr || fgets(line, sizeof line, FOut) == nullptr)
            return {};
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }
    void WriteLine(const std::string& AText)
    {
        // Call this only on a started child, as FIn is used unchecked. The flush matters because a
        // stream on a pipe is buffered, and the child would otherwise wait for a command still
        // held here.
        fputs((AText + "\n").c_str(), FIn);
        fflush(FIn);
    }

private:
    pid_t FPid = -1;
    FILE* FIn = nullptr;
    FILE* FOut = nullptr;
};

// "listening on port 40001" gives 40001; a line without a space, or whose last word is not a
// number, gives 0.
inline int32_t LastNumber(const std::string& ALine)
{
    const size_t space = ALine.rfind(' ');
    return space == std::string::npos ? 0 : std::atoi(ALine.c_str() + space + 1);
}

// hlvsrvr over a configuration folder of its own, listening on 127.0.0.1.
class TServer {
public:
    explicit TServer(const std::string& AName)
        : FFolder(std::filesystem::temp_directory_path() / ("hlvremote_" + AName + "_" + std::to_string(getpid())))
    {
        // The process ID in the name keeps test programs running side by side apart; a folder left
        // under the same name is emptied first.
        std::filesystem::remove_all(FFolder);
        std::filesystem::create_directories(FFolder / "data");
        FChild = std::make_unique<TChild>(
            std::vector<std::string>{"./hlvsrvr", "--config", (FFolder / "cfg").string(), "--address", "127.0.0.1",
                                     "--port", "0", "--timeout", "30"},
            std::vector<std::string>{std::string("HLVSRVR_ADMIN_PASSWORD=") + AdminPassword,
                                     std::string("HLVSRVR_ENCRYPTION_PASSWORD=") + CommsPassword});
        // Port 0 lets the system choose, so the real port is known only from this line. If the
        // server failed to start, the line is empty and FPort stays 0, which SetUp rejects.
        const std::string line = FChild->ReadLine();
        if (line.find("port") != std::string::npos)
            FPort = LastNumber(line);
    }
    ~TServer()
    {
        // Resetting the child waits for its exit, so the server no longer uses the folder when it
        // is removed.
        FChild.reset();
        std::filesystem::remove_all(FFolder);
    }
    int32_t Port() const { return FPort; }
    std::string DataPath() const { return (FFolder / "data").string(); }

private:
    std::filesystem::path FFolder;
    std::unique_ptr<TChild> FChild;
    int32_t FPort = 0;
};

// The relay between a session and the server.
class TRelay {
public:
    explicit TRelay(int32_t ATargetPort)
    {
        const std::string script = std::string(CVN_TEST_DATA_DIR) + "/../../e2e/hlvrelay.py";
        FChild = std::make_unique<TChild>(std::vector<std::string>{"python3", script, std::to_string(ATargetPort)},
                                          std::vector<std::string>{});
        FPort = LastNumber(FChild->ReadLine());
    }
    int32_t Port() const { return FPort; }
    // One line out, one line back: each command must produce exactly one reply line, or later
    // replies are matched to the wrong command.
    std::string Command(const std::string& AText)
    {
        FChild->WriteLine(AText);
        return FChild->ReadLine();
    }
    int32_t Number(const std::string& AText) { return std::atoi(Command(AText).c_str()); }

private:
    std::unique_ptr<TChild> FChild;
    int32_t FPort = 0;
};

// Declared early because the fixture's Count calls it. The default column stands here and may not
// be repeated at the definition.
inline int32_t IntegerOf(THLVCursor& ACursor, const String& AColumn = u"ID");

class HLVRemote : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The failure returns from SetUp before Server is set; the test body is then skipped, but
        // TearDown still runs and copes with the null pointers.
        if (access("./hlvsrvr", X_OK) != 0)
            GTEST_FAIL() << "hlvsrvr is not built beside the test program";
        Server = std::make_unique<TServer>(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_GT(Server->Port(), 0);
    }
    void TearDown() override
    {
        // The sessions' exchange callbacks write to Exchanges, which is declared after Sessions
        // and so is destroyed before it. Clearing here ends the sessions while the map still
        // exists.
        Sessions.clear();
        Relay.reset();
        Server.reset();
    }

    // A session opened on APort (the server's unless given) but not logged in.
    THLVRemoteSessionManager& NewSession(int32_t APort = 0)
    {
        auto session = std::make_unique<THLVRemoteSessionManager>(&Engine, false);
        session->SetAddress(u"127.0.0.1");
        session->SetPort(APort != 0 ? APort : Server->Port());
        session->SetPing(false);
        session->SetTimeout(20);
        session->Settings().SetCommsEncryptionPassword(UTF8ToString(CommsPassword));
        session->SetOnExchange([this](int32_t ACode) { ++Exchanges[ACode]; });
        Sessions.push_back(std::move(session));
        // The reference stays valid when more sessions are added, since the vector moves only the
        // owning pointers.
        return *Sessions.back();
    }
    // A session logged in on APort (the server's unless given). AProgressInterval (ms), when not 0, is set before
    // the session opens: the server's progress reports come at that interval.
    THLVRemoteSessionManager& LoggedIn(int32_t APort = 0, int32_t AProgressInterval = 0)
    {
        THLVRemoteSessionManager& session = NewSession(APort);
        if (AProgressInterval != 0)
            session.SetProgressInterval(AProgressInterval);
        session.Open(u"remote-test", u"client", u"a remote session under test");
        session.Login(u"Administrator", UTF8ToString(AdminPassword));
        return session;
    }
    // The test database "Data", created through the configuration database when it does not exist yet.
    THLVDatabaseManager* OpenData(THLVRemoteSessionManager& ASession)
    {
        // The flag lives in the fixture, which is new for each test, so a second session in the
        // same test skips the creation.
        if (!Created) {
            Run(ASession, "Configuration",
                "CREATE DATABASE \"Data\" PATH '" + Server->DataPath() + "'");
            Created = true;
        }
        return ASession.OpenDatabase(u"Data", ltShared);
    }
    void Run(THLVRemoteSessionManager& ASession, const std::string& ADatabase, const std::string& ASQL)
    {
        THLVDatabaseManager* database = ASession.OpenDatabase(UTF8ToString(ADatabase), ltShared);
        // The returned cursor is a temporary and is gone by the end of this statement, before the
        // database is closed.
        Run(*database, ASQL);
        ASession.CloseDatabase(database);
    }
    static std::unique_ptr<THLVCursor> Run(THLVDatabaseManager& ADatabase, const std::string& ASQL)
    {
        THLVStatementManager* statement = ADatabase.PrepareStatement(UTF8ToString(ASQL));
        std::unique_ptr<THLVCursor> cursor;
        // The statement manager is freed whether Execute returns or throws, and the error still
        // reaches the caller.
        try {
            cursor = statement->Execute();
        } catch (...) {
            ADatabase.FreeStatementManager(statement);
            throw;
        }
        ADatabase.FreeStatementManager(statement);
        return cursor;
    }
    static int32_t Count(THLVDatabaseManager& ADatabase, const std::string& ATable)
    {
        auto cursor = Run(ADatabase, "SELECT COUNT(*) AS N FROM \"" + ATable + "\"");
        cursor->First();
        return IntegerOf(*cursor, u"N");
    }
    // A table of ACount rows: ID 1..ACount and Name "row <ID>".
    static void MakeRows(THLVDatabaseManager& ADatabase, const std::string& ATable, int32_t ACount)
    {
        Run(ADatabase, "CREATE TABLE \"" + ATable +
                           "\" (ID INTEGER NOT NULL, Name VARCHAR(20), Notes CLOB, PRIMARY KEY (ID))");
        // Only row 3 gets a long note, the others NULL, so a table needs at least three rows to
        // hold a CLOB value.
        for (int32_t i = 1; i <= ACount; ++i)
            Run(ADatabase, "INSERT INTO \"" + ATable + "\" VALUES (" + std::to_string(i) + ", 'row " +
                               std::to_string(i) + "', " + (i == 3 ? "'" + LongNote() + "'" : std::string("NULL")) + ")");
    }
    int32_t Total(std::initializer_list<int32_t> ACodes)
    {
        int32_t total = 0;
        // Indexing adds a zero entry for a code not seen yet. With counts of 2 for code 5 and 1
        // for code 9, asking for 5, 9 and 11 gives 3.
        for (int32_t code : ACodes)
            total += Exchanges[code];
        return total;
    }

    // Declared first and so destroyed last, because the sessions hold a pointer to it.
    THLVEngineManager Engine;
    std::unique_ptr<TServer> Server;
    std::unique_ptr<TRelay> Relay;
    std::vector<std::unique_ptr<THLVRemoteSessionManager>> Sessions;
    std::map<int32_t, int32_t> Exchanges;
    bool Created = false;
};

// Returns 0 when the call raises nothing, leaving AMessage untouched; exceptions of other types
// pass through.
inline int32_t ErrorCodeOf(const std::function<void()>& ACall, String* AMessage = nullptr)
{
    try {
        ACall();
    } catch (const EHLVException& e) {
        if (AMessage != nullptr)
            *AMessage = e.ErrorMsg();
        return e.ErrorCode();
    }
    return 0;
}

// The row values follow the cursor's columns (the first is the row ID).
inline THLVValue& ValueOf(THLVCursorRow& ARow, THLVCursor& ACursor, const String& AColumn)
{
    return *ARow.Values().Items(ACursor.Columns().FindByName(AColumn, true)->Position());
}

inline int32_t IntegerOf(THLVCursor& ACursor, const String& AColumn)
{
    // Reads the row the cursor stands on, so the cursor must be positioned first, as Count does
    // with First.
    auto row = ACursor.CreateRow(true);
    ACursor.GetCurrentRow(*row, false);
    return ValueOf(*row, ACursor, AColumn).AsInteger();
}

} // namespace hlvremotetest
