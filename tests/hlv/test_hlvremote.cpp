// Remote sessions against the real engine server: hlvsrvr runs as a child process on an ephemeral loopback port,
// and where a test needs to cut or delay the connection a small relay (tests/e2e/hlvrelay.py) sits between the
// session and the server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "tests/hlv/hlvremotetest.h"
#include "tests/hlv/hlvdebugtest.h"

using namespace hlv;
using namespace hlvremotetest;

TEST_F(HLVRemote, ConnectLoginPingAndLogout)
{
    THLVRemoteSessionManager& session = NewSession();
    // Unencrypted, but to loopback: no warning.
    std::vector<String> warnings;
    session.SetOnWarning([&](const String& AText) { warnings.push_back(AText); });
    session.Open(u"remote-test", u"client", u"");
    EXPECT_TRUE(session.Connected());
    EXPECT_TRUE(warnings.empty());
    EXPECT_GT(session.ServerHandle(), 0);
    EXPECT_FALSE(session.ServerUniqueID().empty());
    EXPECT_EQ(session.ServerEngineVersion().Scaled, 23600);
    EXPECT_EQ(session.CurrentUserName(), u"");
    session.Login(u"Administrator", UTF8ToString(AdminPassword));
    EXPECT_TRUE(session.LoggedIn());
    EXPECT_EQ(session.CurrentUserName(), u"Administrator");
    EXPECT_EQ(session.GetRemoteServerName(), u"HLVSrvr");
    // A ping has no reply: the next exchange still reads its own.
    session.PingServer();
    EXPECT_EQ(Exchanges[rcPingServer], 1);
    EXPECT_EQ(session.GetRemoteServerDescription(), u"Halvex Server");
    EXPECT_GT(session.GetRemoteDateTime(), 40000.0);
    session.Logout();
    EXPECT_FALSE(session.LoggedIn());
    EXPECT_FALSE(session.Connected());
    // Nothing reconnects a session that logged out.
    EXPECT_EQ(ErrorCodeOf([&] { session.GetRemoteServerName(); }), 1101);
    EXPECT_EQ(Exchanges[rcReconnectSession], 0);
    session.Close();
}

// ServerSessions shows the server's client sessions: names, user, process and the client's address.
TEST_F(HLVRemote, ServerSessionsListTheClients)
{
    THLVRemoteSessionManager& reader = NewSession();
    reader.Open(u"remote-test", u"reader", u"reads the sessions");
    reader.Login(u"Administrator", UTF8ToString(AdminPassword));
    THLVRemoteSessionManager& other = NewSession();
    other.Open(u"other-process", u"other", u"");
    const auto listing = [&] {
        THLVDatabaseManager* config = reader.OpenDatabase(u"Configuration", ltShared);
        auto cursor = Run(*config, "SELECT ID, Name, Description, Connected, Encrypted, IPAddress, \"User\", Process "
                                   "FROM ServerSessions ORDER BY Name");
        std::string text;
        auto row = cursor->CreateRow(true);
        for (cursor->First(); !cursor->EoF(); cursor->Next()) {
            cursor->GetCurrentRow(*row, false);
            for (const char16_t* column : {u"ID", u"Name", u"Description", u"Connected", u"Encrypted", u"IPAddress",
                                           u"User", u"Process"}) {
                THLVValue& value = ValueOf(*row, *cursor, column);
                text += (value.Null() ? std::string("NULL") : StringToUTF8(value.AsString())) + "|";
            }
            text += ";";
        }
        cursor.reset();
        reader.CloseDatabase(config);
        return text;
    };
    EXPECT_EQ(listing(), std::to_string(other.ServerHandle()) + "|other|NULL|TRUE|FALSE|127.0.0.1|NULL|other-process|;" +
                             std::to_string(reader.ServerHandle()) +
                             "|reader|reads the sessions|TRUE|FALSE|127.0.0.1|Administrator|remote-test|;");
    // The server frees a closed client's session once it has read the close.
    other.Close();
    bool gone = false;
    for (int tries = 0; tries < 100 && !gone; ++tries) {
        gone = listing().find("|other|") == std::string::npos;
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone);
}

TEST_F(HLVRemote, ErrorsOfConnectLoginAndLock)
{
    // 1100: nobody listens on the port.
    int32_t freePort = 0;
    {
        THLVSocketWrapper probe;
        probe.Listen(u"", u"127.0.0.1", u"", 0, true);
        freePort = probe.LocalPort();
    }
    THLVRemoteSessionManager& nobody = NewSession(freePort);
    String message;
    EXPECT_EQ(ErrorCodeOf([&] { nobody.Open(u"remote-test", u"client", u""); }, &message), 1100);
    EXPECT_NE(message.find(u"A connection to the server at '127.0.0.1' cannot be established"), String::npos);
    EXPECT_FALSE(nobody.Opened());

    // 501: a wrong password, with the server's reason.
    THLVRemoteSessionManager& session = NewSession();
    session.Open(u"remote-test", u"client", u"");
    EXPECT_EQ(ErrorCodeOf([&] { session.Login(u"Administrator", u"wrong"); }, &message), 501);
    EXPECT_FALSE(session.LoggedIn());
    session.Login(u"Administrator", UTF8ToString(AdminPassword));

    // 1100 naming the likely cause: a communications password that is not the server's garbles the compressed
    // encrypted login, which the server then fails to inflate. Uncompressed, the garbled login is refused (501).
    for (const int32_t compression : {6, 0}) {
        THLVRemoteSessionManager& mismatched = NewSession();
        mismatched.SetCompression(compression);
        mismatched.Settings().SetCommsEncryptionPassword(u"not-the-servers-pw");
        mismatched.Open(u"remote-test", u"mismatched", u"");
        EXPECT_EQ(ErrorCodeOf([&] { mismatched.Login(u"Administrator", UTF8ToString(AdminPassword)); }, &message),
                  compression == 0 ? 501 : 1100) << compression;
        if (compression != 0) {
            EXPECT_NE(message.find(u"the communications encryption password of the session probably differs from "
                                   u"the server's"), String::npos) << StringToUTF8(message);
        }
        EXPECT_FALSE(mismatched.LoggedIn());
    }

    // 506: the lock is waited for Timeout x 1000 + 500 ms (Timeout in seconds), then the call fails unsent.
    THLVRemoteSessionManager& locked = NewSession();
    locked.SetTimeout(1);
    locked.Open(u"remote-test", u"locked", u"");
    EXPECT_EQ(locked.LockWaitTimeout(), 1500u);
    locked.Lock(100);
    const int32_t before = Exchanges[rcGetServerName];
    const auto start = std::chrono::steady_clock::now();
    int32_t code = 0;
    std::thread other([&] { code = ErrorCodeOf([&] { locked.GetRemoteServerName(); }); });
    other.join();
    const auto waited = std::chrono::steady_clock::now() - start;
    locked.Unlock();
    EXPECT_EQ(code, 506);
    EXPECT_GE(waited, std::chrono::milliseconds(1400));
    EXPECT_EQ(Exchanges[rcGetServerName], before);
}

TEST_F(HLVRemote, CallbacksRunWithTheSessionLockReleased)
{
    THLVRemoteSessionManager& session = NewSession();
    session.Open(u"remote-test", u"client", u"");
    // No name or password: the server asks through the login callback. Its handler runs without the session lock
    // (another thread can take it meanwhile); the server serves nothing else before the login.
    int32_t prompts = 0;
    bool lockFreeAtLogin = false;
    session.SetOnLogin([&](bool& AHandled, String& AUserName, String& APassword, bool& AContinue) {
        ++prompts;
        std::thread([&] {
            lockFreeAtLogin = session.TryLock(0);
            if (lockFreeAtLogin)
                session.Unlock();
        }).join();
        AHandled = true;
        AUserName = u"Administrator";
        APassword = UTF8ToString(AdminPassword);
        AContinue = true;
    });
    session.Login(u"", u"");
    EXPECT_EQ(prompts, 1);
    EXPECT_TRUE(lockFreeAtLogin);
    EXPECT_EQ(session.CurrentUserName(), u"Administrator");

    // Status and log messages of an ALTER TABLE; the status handler calls the session while the server waits.
    THLVDatabaseManager* data = OpenData(session);
    MakeRows(*data, "T", 3);
    std::vector<String> statuses, logs, names;
    session.SetOnStatusMessage([&](const String& AText) {
        statuses.push_back(AText);
        if (names.empty())
            names.push_back(session.GetRemoteServerName());
    });
    session.SetOnLogMessage([&](const String& AText) { logs.push_back(AText); });
    THLVStatementManager* alter = data->PrepareStatement(u"ALTER TABLE \"T\" ADD COLUMN Extra INTEGER");
    alter->WantStatusMessages = true;
    alter->WantLogMessages = true;
    alter->Execute();
    data->FreeStatementManager(alter);
    EXPECT_FALSE(statuses.empty());
    EXPECT_FALSE(logs.empty());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], u"HLVSrvr");
    // Every callback was answered.
    EXPECT_EQ(Exchanges[rcGeneralCallbackResponse], static_cast<int32_t>(statuses.size() + logs.size()));
    session.CloseDatabase(data);
}

TEST_F(HLVRemote, AFailingCallbackHandlerReachesTheCaller)
{
    // A login handler throws. With the lock free, its own error reaches the caller once the lock is back; with the
    // lock held elsewhere past the wait (Timeout 1: 1.5 s), the lock failure (506) reaches it instead. The process
    // goes on either way, and the session lock is free afterwards.
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "lock held elsewhere" : "lock free");
        THLVRemoteSessionManager& session = NewSession();
        session.SetTimeout(1);
        session.Open(u"remote-test", u"client", u"");
        std::promise<bool> taken;
        std::promise<void> release;
        std::thread holder;
        session.SetOnLogin([&](bool&, String&, String&, bool&) {
            if (held) {
                holder = std::thread([&] {
                    const bool got = session.TryLock(0);
                    taken.set_value(got);
                    release.get_future().wait();
                    if (got)
                        session.Unlock();
                });
                EXPECT_TRUE(taken.get_future().get());
            }
            throw std::runtime_error("handler failed");
        });
        int32_t code = 0;
        std::string what;
        try {
            code = ErrorCodeOf([&] { session.Login(u"", u""); });
        } catch (const std::runtime_error& E) {
            what = E.what();
        }
        if (held) {
            EXPECT_EQ(code, 506);
            release.set_value();
            holder.join();
        } else
            EXPECT_EQ(what, "handler failed");
        bool lockFree = false;
        std::thread([&] {
            lockFree = session.TryLock(0);
            if (lockFree)
                session.Unlock();
        }).join();
        EXPECT_TRUE(lockFree);
    }
}

TEST_F(HLVRemote, ProgressEventsMayCallTheSession)
{
    THLVRemoteSessionManager& session = LoggedIn(0, 1);
    THLVDatabaseManager* data = OpenData(session);
    MakeRows(*data, "T", 25);
    // Every report calls the session: the session's own start and end of progress, like the server's progress
    // callbacks, run without the session lock.
    int32_t reports = 0;
    std::vector<String> names;
    session.SetOnProgress([&](int32_t, bool& AContinue) {
        ++reports;
        names.push_back(session.GetRemoteServerName());
        AContinue = true;
    });
    THLVStatementManager* select = data->PrepareStatement(u"SELECT COUNT(*) AS N FROM T A, T B, T C");
    select->WantProgress = true;
    std::unique_ptr<THLVCursor> result = select->Execute();
    result->First();
    EXPECT_EQ(IntegerOf(*result, u"N"), 25 * 25 * 25);
    result.reset();
    data->FreeStatementManager(select);
    EXPECT_GT(reports, 0);
    EXPECT_EQ(static_cast<int32_t>(names.size()), reports);
    for (const String& name : names)
        EXPECT_EQ(name, u"HLVSrvr");
    session.CloseDatabase(data);
}

TEST_F(HLVRemote, ReadAheadBringsTenRowsAnExchange)
{
    THLVRemoteSessionManager& session = LoggedIn();
    THLVDatabaseManager* data = OpenData(session);
    MakeRows(*data, "T", 25);
    THLVCursor* cursor = data->OpenTable(u"", u"T", false, false);
    cursor->SetRowsToRead(10);
    Exchanges.clear();
    cursor->First();
    std::vector<int32_t> ids{IntegerOf(*cursor)};
    for (int32_t i = 0; i < 24; ++i) {
        cursor->Next();
        ids.push_back(IntegerOf(*cursor));
    }
    EXPECT_EQ(Total({rcFirstRow, rcNextRow}), 3);
    for (int32_t i = 0; i < 25; ++i)
        EXPECT_EQ(ids[static_cast<size_t>(i)], i + 1);
    EXPECT_FALSE(cursor->EoF());
    cursor->Next();
    EXPECT_TRUE(cursor->EoF());
    EXPECT_EQ(cursor->RowCount(), 25);

    // Moves inside the block without reading a row still tell the server where the client stands.
    cursor->First();
    for (int32_t i = 0; i < 12; ++i)
        cursor->Next();
    EXPECT_EQ(IntegerOf(*cursor), 13);

    // Last brings the last ten rows with the last current; Prior walks back inside them, then asks again.
    Exchanges.clear();
    cursor->Last();
    EXPECT_EQ(IntegerOf(*cursor), 25);
    for (int32_t id = 24; id >= 10; --id) {
        cursor->Prior();
        EXPECT_EQ(IntegerOf(*cursor), id);
    }
    EXPECT_EQ(Total({rcLastRow, rcPriorRow}), 2);
    data->Cursors();
    session.CloseDatabase(data);
}

TEST_F(HLVRemote, BlobsComeOnlyWhenRead)
{
    THLVRemoteSessionManager& session = LoggedIn();
    THLVDatabaseManager* data = OpenData(session);
    MakeRows(*data, "T", 5);
    THLVCursor* cursor = data->OpenTable(u"", u"T", false, false);
    cursor->SetRowsToRead(5);
    Exchanges.clear();
    cursor->First();
    cursor->Next();
    cursor->Next();
    EXPECT_EQ(Exchanges[rcReadBlob], 0);
    auto row = cursor->CreateRow(true);
    cursor->GetCurrentRow(*row, false);
    EXPECT_EQ(ValueOf(*row, *cursor, u"ID").AsInteger(), 3);
    EXPECT_EQ(ValueOf(*row, *cursor, u"Notes").AsString(), UTF8ToString(LongNote()));
    EXPECT_EQ(Exchanges[rcReadBlob], 1);
    session.CloseDatabase(data);
}

TEST_F(HLVRemote, StatementsWithParametersCursorsAndTransactions)
{
    THLVRemoteSessionManager& session = LoggedIn();
    THLVDatabaseManager* data = OpenData(session);
    MakeRows(*data, "T", 6);
    THLVStatementManager* select = data->PrepareStatement(u"SELECT ID, Name FROM \"T\" WHERE ID > ? ORDER BY ID");
    ASSERT_EQ(select->ParamValues().Count(), 1);
    select->ParamValues().Items(0)->SetAsInteger(4);
    std::unique_ptr<THLVCursor> result = select->Execute();
    ASSERT_NE(result, nullptr);
    result->First();
    EXPECT_EQ(IntegerOf(*result), 5);
    result->Next();
    EXPECT_EQ(IntegerOf(*result), 6);
    result->Next();
    EXPECT_TRUE(result->EoF());
    result.reset();
    data->FreeStatementManager(select);

    // A statement without a result set: no cursor, the affected rows counted.
    THLVStatementManager* update = data->PrepareStatement(u"UPDATE \"T\" SET Name = 'x' WHERE ID <= 2");
    EXPECT_EQ(update->Execute(), nullptr);
    EXPECT_EQ(update->AffectedRowCount(), 2);
    data->FreeStatementManager(update);

    // A rolled-back insert leaves nothing; a committed one stays.
    data->StartTransaction({}, -1);
    Run(*data, "INSERT INTO \"T\" (ID) VALUES (100)");
    data->Rollback();
    EXPECT_EQ(Count(*data, "T"), 6);
    data->StartTransaction({u"T"}, 1000);
    Run(*data, "INSERT INTO \"T\" (ID) VALUES (100)");
    data->Commit(true, false);
    EXPECT_EQ(Count(*data, "T"), 7);

    // A server error arrives with its code and position and leaves the connection usable.
    String message;
    EXPECT_NE(ErrorCodeOf([&] { Run(*data, "SELECT * FROM \"NoSuchTable\""); }, &message), 0);
    EXPECT_TRUE(session.Connected());
    EXPECT_EQ(Count(*data, "T"), 7);
    session.CloseDatabase(data);
}

// A plain join's result has no index (read in rowset order): read in blocks of 3 rows, each block goes on from the
// row the client stands on (its bookmark is the row's number), and a bookmark finds its row.
TEST_F(HLVRemote, RowsetOrderResultsReadInBlocks)
{
    THLVRemoteSessionManager& session = LoggedIn();
    THLVDatabaseManager* data = OpenData(session);
    MakeRows(*data, "T", 8);
    std::unique_ptr<THLVCursor> result = Run(*data, "SELECT A.ID, B.Name FROM \"T\" A INNER JOIN \"T\" B ON B.ID = A.ID");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->ActiveIndex(), -1);
    result->SetRowsToRead(3);
    std::vector<int32_t> forward;
    // (Bounded: a block that started again from the first row would never reach the end.)
    for (result->First(); !result->EoF() && forward.size() < 20; result->Next())
        forward.push_back(IntegerOf(*result));
    EXPECT_EQ(forward, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // Backward from the end down to the first block.
    std::vector<int32_t> backward;
    result->Last();
    for (int32_t i = 0; i < 5 && !result->BoF(); ++i, result->Prior())
        backward.push_back(IntegerOf(*result));
    EXPECT_EQ(backward, (std::vector<int32_t>{8, 7, 6, 5, 4}));
    EXPECT_EQ(result->RowCount(), 8);
    result->First();
    for (int32_t i = 1; i < 5; ++i)
        result->Next();
    auto row = result->CreateRow(false);
    result->GetCurrentRow(*row, false);
    THLVContainedBookmarkValues bookmark(result.get());
    bookmark.SetRowID(row->BookmarkValues().RowID());
    EXPECT_GT(bookmark.RowID(), 0);
    result->First();
    EXPECT_TRUE(result->SetToBookmark(bookmark));
    EXPECT_EQ(IntegerOf(*result), 5);
    result->Next();
    EXPECT_EQ(IntegerOf(*result), 6);
    result.reset();
    session.CloseDatabase(data);
}

// Read backward from the last row to the first and forward again: every block, the first one too, starts where the
// client's row and the block size put it, whether the size divides the row count or not, for an indexed result
// (ORDER BY) and one read in rowset order (a plain join). The walks are bounded: a block that repeated rows or
// started again would never reach the other end.
TEST_F(HLVRemote, BlocksReadBackwardToTheFirstRowAndForwardAgain)
{
    THLVRemoteSessionManager& session = LoggedIn();
    THLVDatabaseManager* data = OpenData(session);
    const int32_t rows = 8;
    MakeRows(*data, "T", rows);
    std::vector<int32_t> down, up;
    for (int32_t i = rows; i >= 1; --i)
        down.push_back(i);
    for (int32_t i = 1; i <= rows; ++i)
        up.push_back(i);
    const struct {
        const char* Name;
        const char* Sql;
        bool Indexed;
    } queries[] = {
        {"indexed", "SELECT A.ID, B.Name FROM \"T\" A INNER JOIN \"T\" B ON B.ID = A.ID ORDER BY A.ID", true},
        {"rowset order", "SELECT A.ID, B.Name FROM \"T\" A INNER JOIN \"T\" B ON B.ID = A.ID", false},
    };
    for (const auto& query : queries) {
        for (int32_t block : {1, 2, 3, 4, 5, 8, 10}) {
            SCOPED_TRACE(std::string(query.Name) + ", " + std::to_string(block) + " rows a block");
            std::unique_ptr<THLVCursor> result = Run(*data, query.Sql);
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(result->ActiveIndex() >= 0, query.Indexed);
            result->SetRowsToRead(block);
            std::vector<int32_t> backward, forward, again;
            for (result->Last(); !result->BoF() && backward.size() < 3 * rows; result->Prior())
                backward.push_back(IntegerOf(*result));
            EXPECT_EQ(backward, down);
            // Prior on the first row keeps it, with BoF set; forward from there reads every row once.
            EXPECT_EQ(IntegerOf(*result), 1);
            for (; !result->EoF() && forward.size() < 3 * rows; result->Next())
                forward.push_back(IntegerOf(*result));
            EXPECT_EQ(forward, up);
            // Back again from a row in the middle, read after a forward block.
            result->First();
            for (int32_t i = 1; i < 5; ++i)
                result->Next();
            for (; !result->BoF() && again.size() < 3 * rows; result->Prior())
                again.push_back(IntegerOf(*result));
            EXPECT_EQ(again, (std::vector<int32_t>{5, 4, 3, 2, 1}));
            EXPECT_EQ(result->RowCount(), rows);
        }
    }
    session.CloseDatabase(data);
}

TEST_F(HLVRemote, ProceduresAndScriptsReturnOutputParameters)
{
    THLVRemoteSessionManager& session = LoggedIn();
    THLVDatabaseManager* data = OpenData(session);
    MakeRows(*data, "T", 4);
    Run(*data, "CREATE PROCEDURE \"Above\" (IN \"Low\" INTEGER, OUT \"Twice\" INTEGER) "
               "BEGIN "
               "DECLARE C CURSOR WITH RETURN FOR S; "
               "PREPARE S FROM 'SELECT ID FROM T WHERE ID > 1 ORDER BY ID'; "
               "OPEN C; "
               "SET \"Twice\" = \"Low\" * 2; "
               "END");
    THLVProcedureManager* procedure = data->PrepareProcedure(u"Above");
    ASSERT_EQ(procedure->ParamValues().Count(), 2);
    procedure->ParamValues().Items(0)->SetAsInteger(5);
    std::unique_ptr<THLVCursor> rows = procedure->Execute();
    EXPECT_EQ(procedure->ParamValues().Items(1)->AsInteger(), 10);
    ASSERT_NE(rows, nullptr);
    rows->First();
    EXPECT_EQ(IntegerOf(*rows), 2);
    EXPECT_EQ(rows->RowCount(), 3);
    rows.reset();
    data->FreeProcedureManager(procedure);

    THLVScriptManager* script = data->PrepareScript(u"SCRIPT (IN \"A\" INTEGER, OUT \"B\" INTEGER) "
                                                    "BEGIN SET \"B\" = \"A\" * 2; END");
    ASSERT_EQ(script->ParamValues().Count(), 2);
    script->ParamValues().Items(0)->SetAsInteger(21);
    script->Execute();
    EXPECT_EQ(script->ParamValues().Items(1)->AsInteger(), 42);
    data->FreeScriptManager(script);
    session.CloseDatabase(data);
}

TEST_F(HLVRemote, AScriptDebuggedRemotely)
{
    THLVRemoteSessionManager& session = LoggedIn();
    THLVDatabaseManager* data = OpenData(session);
    THLVScriptManager* script = data->PrepareScript(hlvtest::LoopScript);
    script->ParamValues().Items(0)->SetAsInteger(2);
    script->WantDebug = true;
    EXPECT_TRUE(script->SetBreakpoint(5));
    EXPECT_TRUE(script->BreakpointSet(5));
    EXPECT_FALSE(script->BreakpointSet(7));

    // The stop at the breakpoint comes as a callback, whose handler may read the variables.
    std::vector<int32_t> lines;
    String valueInCallback;
    int32_t completions = 0;
    bool stopped = false;
    session.SetOnDebugNotification([&](int32_t ALine, void*, bool) {
        lines.push_back(ALine);
        if (lines.size() == 1)
            valueInCallback = script->GetVariableData(u"I").Value;
    });
    // The completion's handler calls the session as well.
    std::vector<String> namesAtCompletion;
    session.SetOnDebugCompletion([&](bool AStopped) {
        ++completions;
        stopped = AStopped;
        namesAtCompletion.push_back(session.GetRemoteServerName());
    });
    script->Debug();
    ASSERT_EQ(lines, (std::vector<int32_t>{5}));
    EXPECT_EQ(StringToUTF8(valueInCallback), "0");
    THLVStringsList names;
    script->GetVariableNames(names);
    EXPECT_EQ(names.Count(), 3);
    EXPECT_EQ(StringToUTF8(script->GetVariableData(u"N").Value), "2");
    script->StepOver();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(StringToUTF8(script->GetVariableData(u"I").Value), "1");
    script->RemoveBreakpoint(5);
    script->Resume();
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(stopped);
    // The run's output parameters come with its result (364).
    std::unique_ptr<THLVCursor> result(script->GetDebugCursor());
    EXPECT_EQ(StringToUTF8(script->ParamValues().Items(1)->AsString()), "done 2");

    // A second run stopped at the breakpoint ends as stopped.
    EXPECT_TRUE(script->SetBreakpoint(5));
    script->Debug();
    script->Stop();
    EXPECT_EQ(completions, 2);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(namesAtCompletion, (std::vector<String>{u"HLVSrvr", u"HLVSrvr"}));
    session.SetOnDebugNotification(nullptr);
    session.SetOnDebugCompletion(nullptr);
    data->FreeScriptManager(script);
    session.CloseDatabase(data);
}

TEST_F(HLVRemote, FiltersFindAndBookmarks)
{
    THLVRemoteSessionManager& session = LoggedIn();
    THLVDatabaseManager* data = OpenData(session);
    MakeRows(*data, "T", 10);
    THLVCursor* cursor = data->OpenTable(u"", u"T", false, false);
    cursor->SetRowsToRead(4);
    // A filter handle the cursor never returned fails before anything is sent.
    Exchanges.clear();
    String message;
    EXPECT_EQ(ErrorCodeOf([&] { cursor->DropFilter(7); }, &message), 1001);
    EXPECT_NE(message.find(u"Filter not found"), String::npos);
    EXPECT_TRUE(Exchanges.empty());

    const int32_t filter = cursor->CreateFilter(u"ID >= 8", false, false, false);
    cursor->ActivateFilter(filter);
    cursor->First();
    EXPECT_EQ(IntegerOf(*cursor), 8);
    EXPECT_TRUE(cursor->GetFiltersInEffect());
    cursor->DeactivateFilter(filter);
    cursor->DropFilter(filter);
    EXPECT_EQ(ErrorCodeOf([&] { cursor->ActivateFilter(filter); }), 1001);

    // A local filter (the row event) skips rows on the client.
    cursor->SetOnFilterRow([&](bool& AAccept) {
        auto row = cursor->CreateRow(true);
        cursor->ReadCurrentRow(*row);
        AAccept = ValueOf(*row, *cursor, u"ID").AsInteger() % 3 == 0;
    });
    cursor->First();
    EXPECT_EQ(IntegerOf(*cursor), 3);
    cursor->Next();
    EXPECT_EQ(IntegerOf(*cursor), 6);
    cursor->SetOnFilterRow(nullptr);

    // A bookmark taken on row 6 brings the cursor back there.
    auto row = cursor->CreateRow(true);
    cursor->GetCurrentRow(*row, false);
    THLVContainedBookmarkValues bookmark(cursor);
    bookmark.Assign(row->BookmarkValues());
    cursor->First();
    EXPECT_TRUE(cursor->SetToBookmark(bookmark));
    EXPECT_EQ(IntegerOf(*cursor), 6);
    cursor->SetRowNumber(9);
    EXPECT_EQ(IntegerOf(*cursor), 9);
    EXPECT_EQ(cursor->RowNumber(), 9);
    session.CloseDatabase(data);
}

TEST_F(HLVRemote, FindLocateRangeLocksAndRowChanges)
{
    THLVRemoteSessionManager& session = LoggedIn();
    THLVDatabaseManager* data = OpenData(session);
    MakeRows(*data, "T", 10);
    THLVCursor* cursor = data->OpenTable(u"", u"T", false, false);
    cursor->SetRowsToRead(3);
    int32_t primary = -1;
    for (int32_t i = 0; i < cursor->Indexes().Count(); ++i)
        if (cursor->Indexes().GetIndex(i)->IndexType() == HLV_INDEX_PRIMARY_KEY)
            primary = i;
    ASSERT_GE(primary, 0);
    cursor->SetActiveIndex(primary);

    // Find by key, exact and missing.
    THLVContainedCursorKeyValues key(cursor);
    key.Items(0)->SetAsInteger(7);
    EXPECT_TRUE(cursor->Find(key, false, false));
    EXPECT_EQ(IntegerOf(*cursor), 7);
    cursor->Next();
    EXPECT_EQ(IntegerOf(*cursor), 8);
    key.Items(0)->SetAsInteger(70);
    EXPECT_FALSE(cursor->Find(key, false, false));

    // Locate on a column outside the index, then partial and case-insensitive.
    auto columns = cursor->GetColumnsForNames(u"Name");
    THLVContainedCursorColumnValues values(columns.get());
    values.Items(0)->SetAsString(u"row 9");
    EXPECT_TRUE(cursor->Locate(*columns, values, 0, false));
    EXPECT_EQ(IntegerOf(*cursor), 9);
    values.Items(0)->SetAsString(u"ROW 4");
    EXPECT_TRUE(cursor->Locate(*columns, values, 5, true));
    EXPECT_EQ(IntegerOf(*cursor), 4);
    values.Items(0)->SetAsString(u"none");
    EXPECT_FALSE(cursor->Locate(*columns, values, 0, false));

    // A range 3..5.
    THLVContainedCursorKeyValues start(cursor), end(cursor);
    start.Items(0)->SetAsInteger(3);
    end.Items(0)->SetAsInteger(5);
    cursor->SetRange(start, end);
    EXPECT_TRUE(cursor->GetRangeInEffect());
    EXPECT_EQ(cursor->RowCount(), 3);
    cursor->First();
    EXPECT_EQ(IntegerOf(*cursor), 3);
    cursor->Last();
    EXPECT_EQ(IntegerOf(*cursor), 5);
    cursor->CancelRange();
    EXPECT_FALSE(cursor->GetRangeInEffect());
    EXPECT_EQ(cursor->RowCount(), 10);

    // Set to row values: row 6 taken, cursor moved away, then back.
    key.Items(0)->SetAsInteger(6);
    ASSERT_TRUE(cursor->Find(key, false, false));
    auto six = cursor->CreateRow(true);
    cursor->GetCurrentRow(*six, false);
    cursor->First();
    cursor->SetToRowValues(six->Values());
    EXPECT_EQ(IntegerOf(*cursor), 6);

    // Row locks: a second session cannot lock a row the first holds until it is unlocked.
    THLVRemoteSessionManager& other = LoggedIn();
    THLVDatabaseManager* otherData = other.OpenDatabase(u"Data", ltShared);
    THLVCursor* otherCursor = otherData->OpenTable(u"", u"T", false, false);
    otherCursor->SetActiveIndex(primary);
    THLVContainedCursorKeyValues otherKey(otherCursor);
    otherKey.Items(0)->SetAsInteger(6);
    ASSERT_TRUE(otherCursor->Find(otherKey, false, false));
    auto otherSix = otherCursor->CreateRow(true);
    otherCursor->GetCurrentRow(*otherSix, false);
    cursor->LockRow(*six, 0, 0);
    EXPECT_TRUE(cursor->RowLocked());
    EXPECT_NE(ErrorCodeOf([&] { otherCursor->LockRow(*otherSix, 0, 0); }), 0);
    cursor->UnlockRow(*six);
    otherCursor->LockRow(*otherSix, 0, 0);
    otherCursor->UnlockAllRows();

    // Insert, update (row read with its lock first), cancel and delete of a cursor row.
    auto row = cursor->CreateRow(true);
    cursor->InitializeRow(*row);
    ValueOf(*row, *cursor, u"ID").SetAsInteger(11);
    ValueOf(*row, *cursor, u"Name").SetAsString(u"eleven");
    ASSERT_TRUE(cursor->Insert(*row));
    EXPECT_EQ(Count(*data, "T"), 11);
    key.Items(0)->SetAsInteger(11);
    ASSERT_TRUE(cursor->Find(key, false, false));
    cursor->GetCurrentRow(*row, true);
    ValueOf(*row, *cursor, u"Name").SetAsString(u"changed");
    ASSERT_TRUE(cursor->Update(*row));
    cursor->GetCurrentRow(*row, true);
    cursor->Cancel(*row);
    {
        auto check = Run(*data, "SELECT Name FROM \"T\" WHERE ID = 11");
        check->First();
        auto r = check->CreateRow(true);
        check->GetCurrentRow(*r, false);
        EXPECT_EQ(ValueOf(*r, *check, u"Name").AsString(), u"changed");
    }
    // The other session can lock row 11 again: the cancel gave the lock back.
    otherKey.Items(0)->SetAsInteger(11);
    otherCursor->Refresh();
    ASSERT_TRUE(otherCursor->Find(otherKey, false, false));
    otherCursor->GetCurrentRow(*otherSix, true);
    otherCursor->Cancel(*otherSix);
    ASSERT_TRUE(cursor->Find(key, false, false));
    cursor->GetCurrentRow(*row, true);
    ASSERT_TRUE(cursor->Delete(*row));
    EXPECT_EQ(Count(*data, "T"), 10);
    other.CloseDatabase(otherData);
    session.CloseDatabase(data);
}

TEST_F(HLVRemote, StoreFilesTravelInChunks)
{
    THLVRemoteSessionManager& session = LoggedIn();
    Run(session, "Configuration", "CREATE STORE Files AS LOCAL PATH '" + Server->DataPath() + "'");
    THLVStoreManager* store = session.OpenStore(u"Files", ltShared, false);
    // 150,000 bytes written and read back in three chunks each (the base session's copies, 64 KiB a chunk).
    THLVMemoryStream source(1);
    std::string bytes(150000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 % 251);
    source.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    source.SetPosition(0);
    Exchanges.clear();
    session.SaveStreamToStoreFile(u"Files", u"data.bin", source);
    EXPECT_EQ(Exchanges[rcWriteFile], 3);
    store->RefreshFiles(u"*.bin");
    ASSERT_EQ(store->FilesList().NumStoreFiles(), 1);
    EXPECT_EQ(store->FilesList().StoreFiles(0).Name, u"data.bin");
    THLVMemoryStream copy(1);
    session.SaveStoreFileToStream(u"Files", u"data.bin", copy);
    EXPECT_EQ(Exchanges[rcReadFile], 3);
    ASSERT_EQ(copy.GetSize(), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(std::memcmp(copy.Memory(), bytes.data(), bytes.size()), 0);
    store->RenameFile(u"data.bin", u"other.bin");
    store->DeleteFile(u"other.bin");
    store->RefreshFiles(u"*.bin");
    EXPECT_EQ(store->FilesList().NumStoreFiles(), 0);
    // A name that would leave the store is refused by the server, and the list stays empty.
    EXPECT_NE(ErrorCodeOf([&] { store->BeginReadFile(u"../cfg/HLVConfig.HLVCfg"); }), 0);
    session.CloseStore(store);
}

TEST_F(HLVRemote, ACutConnectionReconnectsWithTheSameSession)
{
    Relay = std::make_unique<TRelay>(Server->Port());
    ASSERT_GT(Relay->Port(), 0);
    THLVRemoteSessionManager& session = LoggedIn(Relay->Port());
    const int32_t handle = session.ServerHandle();
    const String uniqueID = session.ServerUniqueID();
    THLVDatabaseManager* data = OpenData(session);
    MakeRows(*data, "T", 25);

    // Idle cut: the next request goes out on a new connection to the same server session.
    Relay->Command("cut");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Count(*data, "T"), 25);
    EXPECT_EQ(Relay->Number("connections"), 2);
    EXPECT_EQ(Exchanges[rcReconnectSession], 1);
    EXPECT_EQ(session.ServerHandle(), handle);
    EXPECT_EQ(session.ServerUniqueID(), uniqueID);

    // An INSERT whose reply is lost ran on the server: it fails with 1101 and is not sent again.
    THLVStatementManager* insert = data->PrepareStatement(u"INSERT INTO \"T\" (ID) VALUES (26)");
    const int32_t executes = Relay->Number("frames 251");
    Relay->Command("cut-reply 251");
    String message;
    EXPECT_EQ(ErrorCodeOf([&] { insert->Execute(); }, &message), 1101);
    EXPECT_NE(message.find(u"has been lost"), String::npos);
    EXPECT_EQ(Relay->Number("frames 251"), executes + 1);
    data->FreeStatementManager(insert);
    EXPECT_EQ(Count(*data, "T"), 26);
    EXPECT_EQ(Relay->Number("frames 251"), executes + 2);

    // A cursor move whose reply is lost is sent again on the new connection, transparently.
    THLVCursor* cursor = data->OpenTable(u"", u"T", false, false);
    cursor->SetRowsToRead(10);
    cursor->First();
    for (int32_t i = 0; i < 9; ++i)
        cursor->Next();
    Relay->Command("cut-reply 212");
    const int32_t reconnects = Exchanges[rcReconnectSession];
    cursor->Next();
    EXPECT_EQ(IntegerOf(*cursor), 11);
    EXPECT_EQ(Exchanges[rcReconnectSession], reconnects + 1);
    EXPECT_EQ(Exchanges[rcNextRow], 2);
    cursor->Next();
    EXPECT_EQ(IntegerOf(*cursor), 12);

    // The application may refuse the reconnect.
    session.SetOnReconnect([](bool& AHandled, bool& AContinue, bool&) {
        AHandled = true;
        AContinue = false;
    });
    Relay->Command("cut");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ErrorCodeOf([&] { session.GetRemoteServerName(); }, &message), 1101);
    EXPECT_NE(message.find(u"The reconnection was cancelled"), String::npos);
    session.SetOnReconnect(nullptr);
    EXPECT_EQ(session.GetRemoteServerName(), u"HLVSrvr");
    session.CloseDatabase(data);

    // A logout after a cut goes out on a new connection; it never raises.
    Relay->Command("cut");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    session.Logout();
    EXPECT_FALSE(session.LoggedIn());
    // The relay counts the frame on its own thread: wait for it a little.
    int32_t logouts = 0;
    for (int32_t i = 0; i < 40 && logouts == 0; ++i) {
        logouts = Relay->Number("frames 4");
        if (logouts == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(logouts, 1);
}

TEST_F(HLVRemote, AReplyThatDoesNotComeInTimeLosesTheConnection)
{
    Relay = std::make_unique<TRelay>(Server->Port());
    THLVRemoteSessionManager& session = LoggedIn(Relay->Port());
    session.SetTimeout(1);
    Relay->Command("delay-reply 300 2.5");
    String message;
    EXPECT_EQ(ErrorCodeOf([&] { session.GetRemoteServerName(); }, &message), 1101);
    EXPECT_NE(message.find(u"Timed out while receiving stream"), String::npos);
    EXPECT_FALSE(session.Connected());
    // The held reply meets the closed connection, and the server sees its connection end.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    // OnTimeout may keep waiting.
    session.SetOnTimeout([](bool& AStayConnected) { AStayConnected = true; });
    Relay->Command("delay-reply 301 1.5");
    EXPECT_EQ(session.GetRemoteServerDescription(), u"Halvex Server");
}

TEST(HLVRemoteSession, OnlyLoopbackGoesUnencryptedWithoutAWarning)
{
    EXPECT_TRUE(THLVRemoteSessionManager::LoopbackServer(u"", u"127.0.0.1"));
    EXPECT_TRUE(THLVRemoteSessionManager::LoopbackServer(u"", u"127.8.9.10"));
    EXPECT_TRUE(THLVRemoteSessionManager::LoopbackServer(u"localhost", u""));
    EXPECT_TRUE(THLVRemoteSessionManager::LoopbackServer(u"", u"::1"));
    EXPECT_FALSE(THLVRemoteSessionManager::LoopbackServer(u"", u"192.0.2.7"));
    EXPECT_FALSE(THLVRemoteSessionManager::LoopbackServer(u"", u"10.1.2.3"));
}
