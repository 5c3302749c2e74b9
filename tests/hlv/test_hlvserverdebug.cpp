// Tests of the engine server's script debugger (requests 363 to 374, callbacks 9004 and 9005) and of the statements
// on server sessions (DISCONNECT / REMOVE SERVER SESSION, RESET SERVER SESSION STATISTICS), in process over loopback
// with the codec's client side.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "hlv/clientserver/hlvcsdebug.h"
#include "hlv/clientserver/hlvserver.h"
#include "hlv/common/hlvstring_lists.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/sql/hlvparam.h"
#include "hlv/sql/hlvstmtmgr.h"
#include "tests/hlv/hlvdebugtest.h"
#include "tests/hlv/hlvservertest.h"

using namespace hlv;
using hlvtest::LoopScript;

namespace {

std::string DebugUtf8(const String& AText) { return StringToUTF8(AText); }

// A callback the server sent while a request ran.
struct TCallback {
    int32_t Code = 0;
    THLVDebugNotification Notification; // 9004
    bool Stopped = false;               // 9005
};

// The shared test client with the debugger's requests. Callbacks are recorded and answered "go on"; OnCallback may
// send requests of its own before the answer (the server serves them in callback mode).
class TDebugClient : public hlvtest::TClient {
public:
    explicit TDebugClient(THLVServerEngineManager& AServer)
        : TClient(AServer, AServer.ListeningPort(), 20)
    {
        ReadCallback = [this](int32_t ACode, THLVMessageCodec& ABody) {
            TCallback callback;
            callback.Code = ACode;
            if (ACode == rcDebugNotificationCallback)
                callback.Notification.Transfer(ABody);
            else if (ACode == rcDebugCompletionCallback)
                ABody.Field(callback.Stopped);
            Callbacks.push_back(callback);
            if (OnCallback)
                OnCallback(callback);
        };
    }

    int32_t ConnectAndLogin(const String& AUser, const String& APassword)
    {
        THLVConnectReply reply;
        int32_t code = Connect(reply);
        if (code != 0)
            return code;
        SessionHandle = reply.SessionHandle;
        return Login(AUser, APassword);
    }

    // Prepares a script; its parameters land in Params.
    int32_t PrepareScript(int32_t ADatabase, const String& AText)
    {
        THLVPrepareRequest prepare{ADatabase, AText};
        THLVHandleMessage script;
        EXPECT_EQ(Request(rcPrepareScript, [&](THLVMessageCodec& c) { prepare.Transfer(c); },
                          [&](THLVMessageCodec& c) {
                              script.Transfer(c);
                              c.Params(Params);
                          }),
                  0)
            << DebugUtf8(Message);
        return script.Handle;
    }

    int32_t Debug(int32_t AScript, bool AWantDebug, bool AWantExceptions)
    {
        THLVDebugScriptRequest start;
        start.Handle = AScript;
        start.WantDebug = AWantDebug;
        start.WantDebugExceptions = AWantExceptions;
        return Request(rcDebugScript, [&](THLVMessageCodec& c) {
            start.Transfer(c);
            c.Params(Params);
        });
    }

    // 365, 366, 367: the reply's Boolean (false also for an error reply).
    bool LineRequest(int32_t ACode, int32_t AScript, int32_t ALine)
    {
        THLVScriptLineRequest request{AScript, ALine};
        bool result = false;
        Request(ACode, [&](THLVMessageCodec& c) { request.Transfer(c); },
                [&](THLVMessageCodec& c) { c.Field(result); });
        return result;
    }

    // 368 to 372.
    int32_t Command(int32_t ACode, int32_t AScript)
    {
        return Request(ACode, [&](THLVMessageCodec& c) { c.Field(AScript); });
    }

    std::vector<std::string> VariableNames(int32_t AScript)
    {
        THLVStringsList names;
        Request(rcGetScriptVariableNames, [&](THLVMessageCodec& c) { c.Field(AScript); },
                [&](THLVMessageCodec& c) { names.Load(c.Stream()); });
        std::vector<std::string> result;
        for (int32_t i = 0; i < names.Count(); ++i)
            result.push_back(DebugUtf8(names.Strings(i)));
        return result;
    }

    THLVVariableDataReply Variable(int32_t AScript, const String& AName)
    {
        THLVVariableDataReply data;
        String name = AName;
        Request(rcGetScriptVariableData,
                [&](THLVMessageCodec& c) {
                    c.Field(AScript);
                    c.Field(name);
                },
                [&](THLVMessageCodec& c) { data.Transfer(c); });
        return data;
    }

    // 364: the output parameters land in Params; the result cursor's handle.
    int32_t ScriptCursor(int32_t AScript)
    {
        int32_t cursor = -1;
        EXPECT_EQ(Request(rcGetScriptCursor, [&](THLVMessageCodec& c) { c.Field(AScript); },
                          [&](THLVMessageCodec& c) {
                              c.OutputParams(Params);
                              int32_t elapsed = 0;
                              c.Field(elapsed);
                              c.Field(cursor);
                          }),
                  0)
            << DebugUtf8(Message);
        return cursor;
    }

    // The callbacks of that code since the last call, and forgets them all.
    std::vector<TCallback> Take(int32_t ACode)
    {
        std::vector<TCallback> result;
        for (const TCallback& each : Callbacks)
            if (each.Code == ACode)
                result.push_back(each);
        Callbacks.clear();
        return result;
    }

    int32_t SessionHandle = 0;
    std::vector<TCallback> Callbacks;
    std::function<void(const TCallback&)> OnCallback;
    THLVParamValues Params{1};
};

} // namespace

// Breakpoints, a debug run that stops at one and tells the client (9004), variables read in the callback and
// between commands, a step, a resume to the end (9005), the run's output parameters, and a stopped second run.
TEST(HLVServerDebugger, BreakpointStepVariablesAndStop)
{
    hlvtest::TServer server("debug_run");
    TDebugClient client(server.Server);
    ASSERT_EQ(client.ConnectAndLogin(u"Administrator", u"pw"), 0) << DebugUtf8(client.Message);
    const int32_t config = client.OpenDatabase(u"Configuration");
    const int32_t script = client.PrepareScript(config, LoopScript);
    ASSERT_GT(script, 0);
    ASSERT_EQ(client.Params.Count(), 2);
    client.Params.Items(0)->SetAsInteger(2);

    EXPECT_TRUE(client.LineRequest(rcSetScriptBreakpoint, script, 5));
    EXPECT_TRUE(client.LineRequest(rcScriptBreakpoint, script, 5));
    EXPECT_FALSE(client.LineRequest(rcScriptBreakpoint, script, 7));
    EXPECT_FALSE(client.LineRequest(rcSetScriptBreakpoint, script, 2)); // no statement there
    // Commands need a debug run.
    EXPECT_EQ(client.Command(rcResumeScript, script), 701);
    EXPECT_EQ(DebugUtf8(client.Message), "Debugger error (Debugger not active)");

    // The run stops at the breakpoint: the client hears of it inside the debug start, and may ask for the
    // variables while it answers the callback.
    std::vector<std::string> namesInCallback;
    String valueInCallback;
    client.OnCallback = [&](const TCallback& ACallback) {
        if (ACallback.Code == rcDebugNotificationCallback && namesInCallback.empty()) {
            namesInCallback = client.VariableNames(script);
            valueInCallback = client.Variable(script, u"I").Value;
        }
    };
    ASSERT_EQ(client.Debug(script, true, false), 0) << DebugUtf8(client.Message);
    client.OnCallback = nullptr;
    std::vector<TCallback> notes = client.Take(rcDebugNotificationCallback);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].Notification.SourceLine, 5);
    EXPECT_EQ(notes[0].Notification.ErrorCode, 0);
    EXPECT_EQ(namesInCallback, (std::vector<std::string>{"N", "R", "I"}));
    EXPECT_EQ(DebugUtf8(valueInCallback), "0");
    THLVVariableDataReply n = client.Variable(script, u"N");
    EXPECT_EQ(n.VariableType, vtSimple);
    EXPECT_EQ(DebugUtf8(n.Value), "2");
    EXPECT_EQ(n.Line, 1);

    // Step into and pause while the run stands at a statement change nothing and answer at once.
    EXPECT_EQ(client.Command(rcStepIntoScript, script), 0);
    EXPECT_EQ(client.Command(rcPauseScript, script), 0);
    EXPECT_TRUE(client.Take(rcDebugNotificationCallback).empty());

    // A step runs one statement and stops at the next.
    ASSERT_EQ(client.Command(rcStepOverScript, script), 0) << DebugUtf8(client.Message);
    notes = client.Take(rcDebugNotificationCallback);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].Notification.SourceLine, 5);
    EXPECT_EQ(DebugUtf8(client.Variable(script, u"I").Value), "1");

    // Resume runs to the breakpoint again (the second turn of the loop), then, without it, to the end.
    ASSERT_EQ(client.Command(rcResumeScript, script), 0);
    notes = client.Take(rcDebugNotificationCallback);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].Notification.SourceLine, 5);
    EXPECT_TRUE(client.LineRequest(rcRemoveScriptBreakpoint, script, 5));
    ASSERT_EQ(client.Command(rcResumeScript, script), 0);
    std::vector<TCallback> done = client.Take(rcDebugCompletionCallback);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_FALSE(done[0].Stopped);
    EXPECT_EQ(client.ScriptCursor(script), 0);
    EXPECT_EQ(DebugUtf8(client.Params.Items(1)->AsString()), "done 2");

    // A second run stopped at its breakpoint: the completion says so, and the debugger is no longer active.
    EXPECT_TRUE(client.LineRequest(rcSetScriptBreakpoint, script, 7));
    ASSERT_EQ(client.Debug(script, true, false), 0);
    notes = client.Take(rcDebugNotificationCallback);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].Notification.SourceLine, 7);
    ASSERT_EQ(client.Command(rcStopScript, script), 0);
    done = client.Take(rcDebugCompletionCallback);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0].Stopped);
    EXPECT_EQ(client.Command(rcStepOverScript, script), 701);
    EXPECT_EQ(client.ScriptCursor(script), 0);
    // Handles of other kinds, or none, are invalid requests.
    EXPECT_EQ(client.Command(rcResumeScript, script + 100), HLVErrorInvalidRequest);
}

// Without the debugger the run goes to its end unheard (no callbacks) and the debug start still answers; with
// error pauses on, a failing statement stops the run and the notification carries the error.
TEST(HLVServerDebugger, RunWithoutDebuggerAndErrorPause)
{
    hlvtest::TServer server("debug_errors");
    TDebugClient client(server.Server);
    ASSERT_EQ(client.ConnectAndLogin(u"Administrator", u"pw"), 0);
    const int32_t config = client.OpenDatabase(u"Configuration");
    const int32_t loop = client.PrepareScript(config, LoopScript);
    client.Params.Items(0)->SetAsInteger(3);
    EXPECT_TRUE(client.LineRequest(rcSetScriptBreakpoint, loop, 5));
    ASSERT_EQ(client.Debug(loop, false, false), 0) << DebugUtf8(client.Message);
    EXPECT_TRUE(client.Callbacks.empty());
    EXPECT_EQ(client.ScriptCursor(loop), 0);
    EXPECT_EQ(DebugUtf8(client.Params.Items(1)->AsString()), "done 3");

    const int32_t failing = client.PrepareScript(config, u"SCRIPT ()\n"
                                                         u"BEGIN\n"
                                                         u"  EXECUTE IMMEDIATE 'DELETE FROM Missing';\n"
                                                         u"END");
    ASSERT_EQ(client.Debug(failing, true, true), 0) << DebugUtf8(client.Message);
    std::vector<TCallback> notes = client.Take(rcDebugNotificationCallback);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].Notification.SourceLine, 3);
    EXPECT_NE(notes[0].Notification.ErrorCode, 0);
    EXPECT_NE(DebugUtf8(notes[0].Notification.Message).find("Missing"), std::string::npos)
        << DebugUtf8(notes[0].Notification.Message);
    ASSERT_EQ(client.Command(rcResumeScript, failing), 0);
    std::vector<TCallback> done = client.Take(rcDebugCompletionCallback);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0].Stopped);
}

// A client that goes away while its run stands at a breakpoint leaves a dead session; removing it (and stopping
// the server) ends the run without waiting on anyone.
TEST(HLVServerDebugger, ConnectionLostWhilePaused)
{
    hlvtest::TServer server("debug_lost");
    {
        TDebugClient client(server.Server);
        ASSERT_EQ(client.ConnectAndLogin(u"Administrator", u"pw"), 0);
        const int32_t config = client.OpenDatabase(u"Configuration");
        const int32_t script = client.PrepareScript(config, LoopScript);
        client.Params.Items(0)->SetAsInteger(2);
        EXPECT_TRUE(client.LineRequest(rcSetScriptBreakpoint, script, 5));
        ASSERT_EQ(client.Debug(script, true, false), 0);
        client.Close();
    }
    for (int i = 0; i < 250 && server.Server.ConnectedSessionCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(server.Server.SessionCount(), 1);
    const auto started = std::chrono::steady_clock::now();
    server.Server.MaxDeadSessions = 0;
    server.Server.CheckDeadSessions();
    EXPECT_EQ(server.Server.SessionCount(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// DISCONNECT and REMOVE SERVER SESSION and RESET SERVER SESSION STATISTICS through SQL: administrators only, never
// the statement's own session (1108), 1107 for a session the server does not hold.
TEST(HLVServerSessionStatements, DisconnectRemoveAndReset)
{
    hlvtest::TServer server("debug_statements");
    TDebugClient admin(server.Server);
    ASSERT_EQ(admin.ConnectAndLogin(u"Administrator", u"pw"), 0);
    const int32_t config = admin.OpenDatabase(u"Configuration");
    ASSERT_EQ(admin.Execute(config, u"CREATE USER Ann PASSWORD 'a-secret'"), 0) << DebugUtf8(admin.Message);
    TDebugClient other(server.Server);
    ASSERT_EQ(other.ConnectAndLogin(u"Administrator", u"pw"), 0);
    TDebugClient ann(server.Server);
    ASSERT_EQ(ann.ConnectAndLogin(u"Ann", u"a-secret"), 0) << DebugUtf8(ann.Message);
    const int32_t annConfig = ann.OpenDatabase(u"Configuration");
    const String otherID = IntegerToStr(other.SessionHandle);
    EXPECT_EQ(server.Server.SessionCount(), 3);

    struct TCase {
        TDebugClient* Client;
        int32_t Database;
        String SQL;
        int32_t Code;
    } cases[] = {
        {&ann, annConfig, u"DISCONNECT SERVER SESSION " + otherID, 0},
        {&ann, annConfig, u"REMOVE SERVER SESSION " + otherID, 0},
        {&ann, annConfig, u"RESET SERVER SESSION STATISTICS " + otherID, 0},
        {&admin, config, u"DISCONNECT SERVER SESSION " + IntegerToStr(admin.SessionHandle), 1108},
        {&admin, config, u"REMOVE SERVER SESSION " + IntegerToStr(admin.SessionHandle), 1108},
        {&admin, config, u"DISCONNECT SERVER SESSION 999", 1107},
        {&admin, config, u"REMOVE SERVER SESSION 999", 1107},
        {&admin, config, u"RESET SERVER SESSION STATISTICS 999", 1107},
        {&admin, config, u"RESET SESSION STATISTICS " + otherID, 0},
        {&admin, config, u"RESET SERVER SESSION STATISTICS " + IntegerToStr(admin.SessionHandle), 0},
    };
    for (const TCase& each : cases) {
        const int32_t code = each.Client->Execute(each.Database, each.SQL);
        if (each.Client == &ann)
            EXPECT_NE(code, 0) << DebugUtf8(each.SQL); // not an administrator
        else
            EXPECT_EQ(code, each.Code) << DebugUtf8(each.SQL) << ": " << DebugUtf8(each.Client->Message);
    }
    EXPECT_NE(DebugUtf8(ann.Message).find("RESET SERVER SESSION STATISTICS"), std::string::npos) << DebugUtf8(ann.Message);
    EXPECT_EQ(server.Server.SessionCount(), 3);

    // DISCONNECT closes the other client's connection; its logged-in session stays, dead, until REMOVE.
    ASSERT_EQ(admin.Execute(config, u"DISCONNECT SERVER SESSION " + otherID), 0) << DebugUtf8(admin.Message);
    EXPECT_TRUE(other.ClosedByServer());
    EXPECT_EQ(server.Server.SessionCount(), 3);
    EXPECT_EQ(server.Server.ConnectedSessionCount(), 2);
    ASSERT_EQ(admin.Execute(config, u"REMOVE SERVER SESSION " + otherID), 0) << DebugUtf8(admin.Message);
    EXPECT_EQ(server.Server.SessionCount(), 2);
    EXPECT_EQ(admin.Execute(config, u"REMOVE SERVER SESSION " + otherID), 1107);
    EXPECT_EQ(DebugUtf8(admin.Message), "The session ID " + DebugUtf8(otherID) + " is no longer present on the server");
    // REMOVE of a connected session closes its connection too.
    ASSERT_EQ(admin.Execute(config, u"REMOVE SERVER SESSION " + IntegerToStr(ann.SessionHandle)), 0);
    EXPECT_TRUE(ann.ClosedByServer());
    EXPECT_EQ(server.Server.SessionCount(), 1);
}

// The dead-session check waits for a busy session without holding off the thread that frees it (that thread holds
// the session's lock and then needs the engine's write lock and the server's freeing guard).
TEST(HLVServerSessionStatements, DeadSessionCheckLetsABusySessionGo)
{
    hlvtest::TServer server("debug_walk");
    auto* busy = new THLVServerUserSessionManager(&server.Server, true, false); // locked by this thread, never connected
    std::thread check([&] { server.Server.CheckDeadSessions(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the check now waits for the busy session
    const auto start = std::chrono::steady_clock::now();
    server.Server.DeleteServerSession(busy);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    check.join();
    EXPECT_EQ(server.Server.SessionCount(), 0);
}
