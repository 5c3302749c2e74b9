// The engine component run as the engine server in this process: remote sessions log in, call a server procedure
// and are traced, and each of the component's server events fires with its arguments; the trace of a database's
// close carries what the database still had open.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "hlv/clientserver/hlvserver.h"
#include "hlv/common/hlvenv.h"
#include "hlv/components/hlvcomps.h"
#include "hlv/components/hlvcomps_engine.h"
#include "hlv/config/hlvauth.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/remote/hlvremote.h"
#include "tests/hlv/hlvservertest.h"

using namespace hlv;

namespace {

// Runs the engine as a server inside the test process and drives it from remote sessions over the
// loopback address, checking what its event handlers receive. The fixture gives each test a new
// server engine with its own folder; a test sets its handlers, opens the engine and then connects
// clients to the port it listens on. Session, login and trace handlers record their arguments
// under a mutex local to the test, since they run on server threads, and the test's thread reads
// the records under that mutex. What the server reports only after its reply is awaited with
// WaitFor. Server and clients are given the same CommsPassword.
const String CommsPassword = u"component-server-pw";

// Waits up to 10 s for ACondition, checked under ALock (the server's events arrive on its threads).
bool WaitFor(std::mutex& ALock, const std::function<bool()>& ACondition)
{
    // A steady clock keeps the limit right when the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        {
            // The guard ends with this block, before the sleep, so that the handlers can take
            // ALock and record what is being waited for. ACondition runs with the lock held and
            // must not take it again, as a std::mutex is not recursive.
            std::lock_guard<std::mutex> guard(ALock);
            if (ACondition())
                return true;
        }
        // The deadline is tested after the condition, so a condition that comes true during the
        // last sleep still counts: a sleep from 9.995 s to 10.005 s is followed by one more check
        // before the wait gives up.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Fixture for one server engine and its clients. SetUp only configures the engine; the test opens
// it, so that handlers can be in place before the first client connects.
class HLVEngineServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fresh engine instance: no default engine component of an earlier test shares it.
        HLVComponentsFinalize();
        // An earlier test in the same process may have had a login refused; the reset comes before
        // this test's first login.
        THLVLocalSessionManager::ResetLoginFailures();
        // The test name and the process ID keep tests and parallel runs apart. Removing the folder
        // first clears what an earlier process with the same ID may have left.
        Folder = std::filesystem::temp_directory_path() /
                 ("hlvengineserver_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                  "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(Folder);
        std::filesystem::create_directories(Folder / "work");
        Engine = std::make_unique<THLVEngine>();
        THLVEngineInstance& e = Engine->Instance();
        e.SetEngineType(etServer);
        e.SetConfigPath(UTF8ToString(Folder.string()));
        e.SetTempTablesPath(UTF8ToString((Folder / "work").string()));
        e.SetServerAddress(u"127.0.0.1");
        // Port 0 lets the system pick a free port, so parallel runs do not compete for a fixed
        // one. The number is known only once the server listens, and is read through Port().
        e.SetServerPort(0);
        e.SetServerName(u"Component Server");
        e.SetServerEncryptionPassword(CommsPassword);
        Client.Settings().SetCommsEncryptionPassword(CommsPassword);
    }
    void TearDown() override
    {
        // The sessions go while the server still exists, and the folder goes last, when no engine
        // has files in it. If TStopServerFirst has already run, the list is empty and the engine
        // pointer null, and both steps do nothing.
        Sessions.clear();
        Engine.reset();
        HLVComponentsFinalize();
        std::filesystem::remove_all(Folder);
    }
    // For use between the engine's open and its reset: after TStopServerFirst or TearDown, Engine
    // is null and must not be dereferenced.
    int32_t Port() { return Engine->Instance().Server()->ListeningPort(); }
    // Closes the client sessions and stops the server, after which no server thread calls an event handler. A test
    // whose handlers capture its own locals declares one after them: the server stops before they go, also when an
    // assertion ends the test early (a session closed at the fixture's tear-down would otherwise still reach them).
    struct TStopServerFirst {
        HLVEngineServer& Fixture;
        ~TStopServerFirst()
        {
            Fixture.Sessions.clear();
            Fixture.Engine.reset();
        }
    };
    // A remote session of the client engine, opened (not logged in) as process AProcessName.
    THLVRemoteSessionManager& Open(const String& AProcessName)
    {
        auto session = std::make_unique<THLVRemoteSessionManager>(&Client, false);
        session->SetAddress(u"127.0.0.1");
        session->SetPort(Port());
        session->SetPing(false);
        session->SetTimeout(20);
        session->Settings().SetCommsEncryptionPassword(CommsPassword);
        session->Open(AProcessName, u"client", u"a client of the component");
        // Stored only once it is open: if Open throws, the local pointer frees the session and the
        // list stays as it was. The list holds pointers, so a reference returned earlier stays
        // valid when a later session makes the list grow.
        Sessions.push_back(std::move(session));
        return *Sessions.back();
    }

    std::filesystem::path Folder;
    std::unique_ptr<THLVEngine> Engine;
    // Declared before Sessions, whose elements hold its address: members are destroyed in reverse
    // order, so it outlives them.
    THLVEngineManager Client;
    std::vector<std::unique_ptr<THLVRemoteSessionManager>> Sessions;
};

} // namespace

TEST_F(HLVEngineServer, ARemoteSessionLogsInAndCallsAServerProcedureWithTheComponentsEvents)
{
    // One call of the session event, with the session copied so that it can be examined after the
    // handler has returned.
    struct TSessionEvent {
        THLVEngine* Sender;
        THLVServerSessionEventType Type;
        THLVServerSession Session;
        void* UserObject;
    };
    struct TLogin {
        THLVEngine* Sender;
        String UserName, Password, Address, ProcessName;
        int32_t ThreadID;
        Currency Release;
        int32_t Build;
    };
    std::mutex lock;
    std::vector<TSessionEvent> events;
    std::vector<TLogin> logins;
    // Only the address matters, as a mark to recognise; the value is not read.
    int owned = 0; // what the owner attaches to a session at its open
    Engine->SetOnServerSessionEvent([&](THLVEngine* ASender, THLVServerSessionEventType AType,
                                        const THLVServerSession& ASession, void*& AUserObject) {
        std::lock_guard<std::mutex> guard(lock);
        // Recorded before the handler attaches its object, so the open event keeps the null
        // pointer it came with, while later events show the address of owned.
        events.push_back({ASender, AType, ASession, AUserObject});
        if (AType == THLVServerSessionEventType::seOpen)
            AUserObject = &owned;
    });
    Engine->SetOnServerSessionLogin([&](THLVEngine* ASender, const String& AUserName, const String& AUserPassword,
                                        const String& AAddress, const String& AProcessName, int32_t AThreadID,
                                        Currency AReleaseNumber, int32_t ABuildNumber, bool& AAllowLogin) {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_TRUE(AAllowLogin);
        logins.push_back({ASender, AUserName, AUserPassword, AAddress, AProcessName, AThreadID, AReleaseNumber,
                          ABuildNumber});
        // The flag arrives true, and the handler's answer goes back through the reference. Only
        // the process named here is turned away, so the first session still logs in.
        AAllowLogin = AProcessName != u"refused-process";
    });
    String procedureName;
    bool procedureSender = false;
    // Starts true, so that finding it false at the end shows the client's answer arrived.
    bool continued = true;
    std::vector<String> statuses;
    std::vector<int32_t> progress;
    // Must stay below every local that the handlers capture, as locals are destroyed in reverse
    // order.
    const TStopServerFirst stopFirst{*this};
    Engine->SetOnServerProcedure([&](THLVEngine* ASender, THLVServerProcedure& AProcedure) {
        procedureSender = ASender == Engine.get();
        procedureName = AProcedure.Name();
        // A failed ASSERT in a lambda leaves only the lambda: the procedure would end without
        // setting Sum, and the test would go on to its own checks.
        ASSERT_EQ(AProcedure.Params().Count(), 2);
        EXPECT_EQ(AProcedure.Params()[1].ParamType(), ptOutput);
        AProcedure.SendStatusMessage(u"adding");
        AProcedure.SendProgress(50, continued);
        const int32_t a = AProcedure.Params().FindParam(u"A")->AsInteger();
        // With the 20 that the client sends, Sum becomes 20 + 22 = 42.
        AProcedure.Params().FindParam(u"Sum")->SetValue(Variant(a + 22));
    });
    Engine->Open();
    EXPECT_GT(Port(), 0);
    EXPECT_GE(Engine->GetServerUpTime(), 0);

    THLVRemoteSessionManager& session = Open(u"component-test");
    session.Login(u"Administrator", HLVDefaultAdministratorPassword);
    // Kept for later: the server's events carry this number as Session.ID, and after the logout it
    // picks this session's events out of the shared list.
    const int32_t handle = session.ServerHandle();
    EXPECT_EQ(session.GetRemoteServerName(), u"Component Server");
    EXPECT_EQ(Engine->GetServerSessionCount(), 1);
    EXPECT_EQ(Engine->GetServerConnectedSessionCount(), 1);
    {
        // The lock is held for this block only. If it were held longer, the login handler of the
        // second session would wait for it while this thread waits for the login's reply.
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_EQ(logins.size(), 1u);
        const TLogin& login = logins[0];
        EXPECT_EQ(login.Sender, Engine.get());
        EXPECT_EQ(login.UserName, u"Administrator");
        EXPECT_EQ(login.Password, HLVDefaultAdministratorPassword);
        EXPECT_EQ(login.Address, u"127.0.0.1");
        EXPECT_EQ(login.ProcessName, u"component-test");
        // The client runs on the test's own thread, so the ID reported is that of the calling
        // client thread, not of the server thread that handles the login.
        EXPECT_EQ(login.ThreadID, static_cast<int32_t>(THLVEnvironment::ThreadID()));
        EXPECT_EQ(login.Release.Scaled, 23600);
        EXPECT_EQ(login.Build, 1);
        // An ASSERT, as the lines below index three entries.
        ASSERT_EQ(events.size(), 3u);
        const THLVServerSessionEventType opened[] = {THLVServerSessionEventType::seOpen,
                                                     THLVServerSessionEventType::seConnect,
                                                     THLVServerSessionEventType::seLogin};
        for (size_t i = 0; i < 3; ++i) {
            const TSessionEvent& event = events[i];
            EXPECT_EQ(event.Type, opened[i]) << i;
            EXPECT_EQ(event.Sender, Engine.get());
            EXPECT_EQ(event.Session.ID, handle);
            EXPECT_EQ(event.Session.Name, u"client");
            EXPECT_EQ(event.Session.Description, u"a client of the component");
            EXPECT_EQ(event.Session.ProcessName, u"component-test");
            EXPECT_GT(event.Session.Created, 40000.0); // a date-time of this century
            // The user object attached at the open comes back with every later event.
            EXPECT_EQ(event.UserObject, i == 0 ? nullptr : static_cast<void*>(&owned)) << i;
        }
        EXPECT_TRUE(events[1].Session.Connected);
        EXPECT_EQ(events[1].Session.Address, u"127.0.0.1");
        EXPECT_FALSE(events[1].Session.Encrypted);
        EXPECT_GE(events[1].Session.LastConnected, events[1].Session.Created);
        EXPECT_EQ(events[2].Session.UserName, u"Administrator");
    }

    // The server procedure: the parameters go to the handler and its output comes back; its status message and
    // progress reach the client while it runs, and the client's answer to the progress reaches the handler.
    session.SetOnStatusMessage([&](const String& AText) { statuses.push_back(AText); });
    session.SetOnProgress([&](int32_t APercentDone, bool& AContinue) {
        progress.push_back(APercentDone);
        // The refusal is only handed to the server's handler, which here goes on and still sets
        // Sum.
        AContinue = false;
    });
    // The order of creation counts: the handler expects two parameters, with the output at index
    // 1.
    THLVParamValue& a = session.ParamValues().CreateNew();
    a.SetName(u"A");
    a.SetParamType(HLV_PARAM_INPUT);
    a.SetDataType(HLV_TYPE_INTEGER);
    a.SetAsInteger(20);
    THLVParamValue& sum = session.ParamValues().CreateNew();
    sum.SetName(u"Sum");
    sum.SetParamType(HLV_PARAM_OUTPUT);
    sum.SetDataType(HLV_TYPE_INTEGER);
    session.CallServerProcedure(u"Add");
    EXPECT_EQ(session.ParamValues().FindByName(u"Sum").AsInteger(), 42);
    // The call returns once the procedure has run, so what its handler stored is read here without
    // the lock.
    EXPECT_TRUE(procedureSender);
    EXPECT_EQ(procedureName, u"Add");
    EXPECT_EQ(statuses, std::vector<String>{u"adding"});
    EXPECT_EQ(progress, std::vector<int32_t>{50});
    EXPECT_FALSE(continued);

    // The login event may refuse a login the engine would take.
    THLVRemoteSessionManager& refused = Open(u"refused-process");
    // Declared outside the try, so that the text is compared in either case; if nothing is thrown
    // it stays empty and that check fails too.
    String message;
    try {
        refused.Login(u"Administrator", HLVDefaultAdministratorPassword);
        ADD_FAILURE() << "the login was not refused";
    } catch (const EHLVException& e) {
        EXPECT_EQ(e.ErrorCode(), 501);
        message = e.ErrorMsg();
    }
    EXPECT_EQ(message, u"Login failed (Login not allowed)");

    // A logout ends the session: logout, disconnect and close, each with the session as it was then.
    session.Logout();
    // Does not lock by itself, because WaitFor calls it with the lock held. It waits for the
    // close, the last of the three events, and matches the handle because the refused session
    // writes to the same list.
    const auto closed = [&] {
        for (const TSessionEvent& event : events)
            if (event.Session.ID == handle && event.Type == THLVServerSessionEventType::seClose)
                return true;
        return false;
    };
    ASSERT_TRUE(WaitFor(lock, closed));
    // Declared after stopFirst and so released before the server stops; a handler still running
    // then can get the lock and finish.
    std::lock_guard<std::mutex> guard(lock);
    std::vector<THLVServerSessionEventType> ended;
    for (const TSessionEvent& event : events)
        if (event.Session.ID == handle && event.Type != THLVServerSessionEventType::seOpen &&
            event.Type != THLVServerSessionEventType::seConnect && event.Type != THLVServerSessionEventType::seLogin)
            ended.push_back(event.Type);
    EXPECT_EQ(ended, (std::vector<THLVServerSessionEventType>{THLVServerSessionEventType::seLogout,
                                                              THLVServerSessionEventType::seDisconnect,
                                                              THLVServerSessionEventType::seClose}));
    // The last entry may belong to either session, but both had the same object attached at their
    // open.
    EXPECT_EQ(events.back().UserObject, static_cast<void*>(&owned));
}

TEST_F(HLVEngineServer, TheTraceEventShowsWhatAClosingDatabaseStillHasOpen)
{
    std::mutex lock;
    std::vector<THLVServerTrace> traces;
    const TStopServerFirst stopFirst{*this};
    Engine->SetOnServerTrace([&](THLVEngine* ASender, const THLVServerTrace& ATrace) {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(ASender, Engine.get());
        traces.push_back(ATrace);
    });
    // The handler is set before the open, but records nothing until tracing is switched on.
    Engine->Open();
    // Switched on while the server runs: it takes effect at once.
    Engine->Instance().SetServerTrace(true);
    EXPECT_TRUE(Engine->Instance().Server()->Tracing);

    // This client sends single requests and hands back their result codes, so the test can leave
    // handles open on purpose and later see them rejected.
    hlvtest::TClient client(Client, Port());
    THLVConnectReply connect;
    ASSERT_EQ(client.Connect(connect), 0);
    ASSERT_EQ(client.Login(u"Administrator", HLVDefaultAdministratorPassword), 0) << StringToUTF8(client.Message);
    // The Data database does not exist yet, so the statement that creates it runs against
    // Configuration.
    const int32_t config = client.OpenDatabase(u"Configuration");
    ASSERT_EQ(client.Execute(config, u"CREATE DATABASE \"Data\" PATH '" + UTF8ToString((Folder / "data").string()) +
                                         u"'"),
              0)
        << StringToUTF8(client.Message);
    const int32_t data = client.OpenDatabase(u"Data");
    // The table and the procedure are needed by the requests below; the temporary table has to be
    // open only in the sense that it still exists when the database closes.
    for (const char16_t* sql : {u"CREATE TABLE \"T\" (ID INTEGER NOT NULL PRIMARY KEY)",
                                u"CREATE PROCEDURE \"P\" () BEGIN END",
                                u"CREATE TEMPORARY TABLE \"Scratch\" (A INTEGER)"})
        ASSERT_EQ(client.Execute(data, sql), 0) << StringToUTF8(client.Message);
    // Prepared and opened, and left so: the close finds them.
    const auto prepare = [&](int32_t ACode, int32_t ADatabase, const String& AText) {
        THLVPrepareRequest request{ADatabase, AText};
        THLVHandleMessage handle;
        EXPECT_EQ(client.Request(ACode, [&](THLVMessageCodec& c) { request.Transfer(c); },
                                 [&](THLVMessageCodec& c) { handle.Transfer(c); }),
                  0)
            << StringToUTF8(client.Message);
        return handle;
    };
    prepare(rcPrepareScript, data, u"SCRIPT BEGIN DECLARE X INTEGER DEFAULT 1; END");
    prepare(rcPrepareProcedure, data, u"P");
    // This handle and the cursor's are kept to show later that the close freed them. Those of the
    // script and the procedure are dropped, but both stay open on the server.
    THLVHandleMessage statement = prepare(rcPrepareStatement, data, u"SELECT * FROM \"T\"");
    THLVOpenTableRequest open{data, u"", u"T", false, false};
    THLVHandleMessage cursor;
    ASSERT_EQ(client.Request(rcOpenTable, [&](THLVMessageCodec& c) { open.Transfer(c); },
                             [&](THLVMessageCodec& c) { cursor.Transfer(c); }),
              0);
    // Prepared on the configuration database, so it appears in that database's close trace and not
    // in that of Data.
    prepare(rcPrepareStatement, config, u"CREATE USER \"Bob\" PASSWORD 'top-secret'");

    // Closes a database and returns the text that the trace of this request carries, or an empty
    // text if no such entry arrives in time.
    const auto closeTrace = [&](int32_t AHandle) {
        {
            // Clearing first keeps the second call from finding the first call's close entry. The
            // lock is released before the request, as the trace handler needs it.
            std::lock_guard<std::mutex> guard(lock);
            traces.clear();
        }
        THLVHandleMessage request{AHandle};
        EXPECT_EQ(client.Request(rcCloseDatabase, [&](THLVMessageCodec& c) { request.Transfer(c); }), 0);
        // The reply's trace entry comes after the reply has gone.
        String info;
        // The condition runs under the lock, so the text is copied before another entry can move
        // the list's elements. It returns at the first match, so the checks inside run once.
        EXPECT_TRUE(WaitFor(lock, [&] {
            for (const THLVServerTrace& trace : traces)
                if (trace.FunctionCode == rcCloseDatabase && trace.ResultCode == 0) {
                    EXPECT_EQ(trace.FunctionName, u"Close Database");
                    EXPECT_EQ(trace.SessionAddress, u"127.0.0.1");
                    EXPECT_EQ(trace.SessionName, u"client");
                    EXPECT_EQ(trace.SessionVersion.Scaled, 23600);
                    info = trace.Info;
                    return true;
                }
            return false;
        }));
        return info;
    };
    // Scratch was created before anything was prepared, yet comes last, under a heading of its
    // own, while T is listed through its open cursor. Blank lines part the entries, and none
    // follows the last.
    EXPECT_EQ(closeTrace(data), u"Additional Trace Data: Database Objects\r\n\r\n"
                                u"Script: SCRIPT BEGIN DECLARE X INTEGER DEFAULT 1; END\r\n\r\n"
                                u"Procedure: P\r\n\r\n"
                                u"Statement: SELECT * FROM \"T\"\r\n\r\n"
                                u"Cursor: T\r\n\r\n"
                                u"Temporary Views/Tables\r\n\r\n"
                                u"Table: Scratch");
    // The close freed them: their handles are gone.
    EXPECT_EQ(client.Request(rcFreeStatement, [&](THLVMessageCodec& c) { statement.Transfer(c); }),
              HLVErrorInvalidRequest);
    // Neither handle was freed by the client, so an invalid request here means that the database's
    // close took them along.
    EXPECT_EQ(client.Request(rcFreeCursor, [&](THLVMessageCodec& c) { cursor.Transfer(c); }), HLVErrorInvalidRequest);
    // A password in a statement's text never reaches the trace.
    const String configInfo = closeTrace(config);
    // Searched for rather than compared whole, since only the masked statement matters here.
    EXPECT_NE(configInfo.find(u"Statement: CREATE USER \"Bob\" PASSWORD '*****'"), String::npos)
        << StringToUTF8(configInfo);
    EXPECT_EQ(configInfo.find(u"top-secret"), String::npos);

    // Switched off: no more entries.
    Engine->Instance().SetServerTrace(false);
    {
        // Drops what was recorded while tracing was on, so that the check at the end concerns the
        // request below.
        std::lock_guard<std::mutex> guard(lock);
        traces.clear();
    }
    // A real request that succeeds, so the empty list is not due to an idle server; it also shows
    // that Data can be opened again after its close.
    EXPECT_GT(client.OpenDatabase(u"Data"), 0);
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_TRUE(traces.empty());
}
