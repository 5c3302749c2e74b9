// Tests of the engine server in process: connections over loopback with the codec's client side, the session
// events, the thread limit, the address lists, and a bounded stress of parallel connections (also run under
// ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "hlv/clientserver/hlvserver.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "tests/hlv/hlvservertest.h"

using namespace hlv;
using hlvtest::TClient;
using hlvtest::TServer;

TEST(HLVServer, SessionLifeAndEvents)
{
    TServer server("life");
    {
        TClient client(server.Server, server.Server.ListeningPort());
        THLVConnectReply reply;
        ASSERT_EQ(client.Connect(reply), 0) << StringToUTF8(client.Message);
        EXPECT_GT(reply.SessionHandle, 0);
        EXPECT_EQ(reply.SessionUniqueID.size(), 38u);
        EXPECT_EQ(client.Request(rcGetServerName, [](THLVMessageCodec&) {}), 501);
        EXPECT_EQ(client.Login(u"Administrator", u"wrong"), 501);
        EXPECT_EQ(client.CallbackCount, 1); // the login prompt, not handled by this client
        ASSERT_EQ(client.Login(u"Administrator", u"pw"), 0);
        String name;
        EXPECT_EQ(client.Request(rcGetServerName, [](THLVMessageCodec&) {}, [&](THLVMessageCodec& c) { c.Field(name); }),
                  0);
        EXPECT_EQ(name, u"HLVSrvr");
        EXPECT_EQ(server.Server.SessionCount(), 1);
        EXPECT_EQ(server.Server.ConnectedSessionCount(), 1);
    }
    // The connection is gone: the logged-in session stays as a dead session.
    for (int i = 0; i < 100 && server.Server.ConnectedSessionCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(server.Server.SessionCount(), 1);
    EXPECT_EQ(server.Server.ConnectedSessionCount(), 0);
    // MaxDeadSessions 0 removes it at the next check.
    server.Server.MaxDeadSessions = 0;
    server.Server.CheckDeadSessions();
    EXPECT_EQ(server.Server.SessionCount(), 0);
    std::lock_guard<std::mutex> guard(server.EventsLock);
    using E = THLVServerSessionEventType;
    EXPECT_EQ(server.Events, (std::vector<E>{E::seOpen, E::seConnect, E::seLogin, E::seDisconnect, E::seLogout,
                                             E::seClose}));
}

// The owner's login event may refuse a login (501 "Login not allowed"); with tracing on, every request and reply
// reaches the trace event with its code and result.
TEST(HLVServer, LoginEventAndTrace)
{
    // Before the server, so that they outlive its threads.
    std::mutex lock;
    std::vector<std::pair<int32_t, int32_t>> traces;
    TServer server("loginevent");
    server.Server.OnSessionManagerLoginEvent = [](const String& AUserName, const String&, const String& AAddress,
                                                  const String& AProcessName, int32_t AThreadID, Currency ARelease,
                                                  int32_t, bool& AAllowLogin) {
        AAllowLogin = AUserName != u"Blocked" && AAddress == u"127.0.0.1" && AProcessName == u"test" &&
                      AThreadID == 7 && ARelease == ProtocolVersion(HLVProtocolVersion);
    };
    server.Server.OnServerEngineManagerTraceEvent = [&](THLVServerThread& AThread, THLVCommsTrace& ATrace) {
        EXPECT_EQ(AThread.ClientName(), u"client");
        std::lock_guard<std::mutex> guard(lock);
        traces.emplace_back(ATrace.FunctionCode, ATrace.ResultCode);
    };
    server.Server.Tracing = true;
    TClient client(server.Server, server.Server.ListeningPort());
    THLVConnectReply reply;
    ASSERT_EQ(client.Connect(reply), 0);
    EXPECT_EQ(client.Login(u"Blocked", u"pw"), 501);
    EXPECT_EQ(client.Message, u"Login failed (Login not allowed)");
    EXPECT_EQ(client.Login(u"Administrator", u"pw"), 0);
    EXPECT_EQ(client.Request(rcGetServerDescription, [](THLVMessageCodec&) {}), 0);
    std::lock_guard<std::mutex> guard(lock);
    // The connect request (result -1) and its reply (0), then the replies of the logins (501, 0).
    ASSERT_GE(traces.size(), 4u);
    EXPECT_EQ(traces[0], std::make_pair(int32_t(rcConnectSession), int32_t(-1)));
    EXPECT_EQ(traces[1], std::make_pair(int32_t(rcConnectSession), int32_t(0)));
    EXPECT_EQ(traces[2].second, 501);
    EXPECT_EQ(traces[3].second, 0);
}

// A logout refused before the login (no reply is sent) leaves the session usable: its lock is released.
TEST(HLVServer, RefusedLogoutKeepsTheSession)
{
    TServer server("logout");
    TClient client(server.Server, server.Server.ListeningPort());
    THLVConnectReply reply;
    ASSERT_EQ(client.Connect(reply), 0);
    client.Post(rcLogoutFromSession);
    client.Post(rcPingServer);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Login(u"Administrator", u"pw"), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // A logout after the login ends the session and the connection.
    client.Post(rcLogoutFromSession);
    EXPECT_TRUE(client.ClosedByServer());
    for (int i = 0; i < 100 && server.Server.SessionCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(server.Server.SessionCount(), 0);
}

TEST(HLVServer, AddressListsAndThreadLimit)
{
    TServer server("limits", 1);
    EXPECT_TRUE(server.Server.CheckAddress(u"127.0.0.1"));
    server.Server.BlockedAddresses = {u"127.0.*"};
    EXPECT_FALSE(server.Server.CheckAddress(u"127.0.0.1"));
    server.Server.BlockedAddresses.clear();
    server.Server.AuthorizedAddresses.clear();
    EXPECT_FALSE(server.Server.CheckAddress(u"127.0.0.1")); // an empty authorised list admits nobody
    server.Server.AuthorizedAddresses = {u"*"};

    TClient first(server.Server, server.Server.ListeningPort());
    THLVConnectReply reply;
    ASSERT_EQ(first.Connect(reply), 0);
    ASSERT_EQ(first.Login(u"Administrator", u"pw"), 0);
    // The one connection thread serves a logged-in session: the next connection is closed at once.
    TClient second(server.Server, server.Server.ListeningPort());
    EXPECT_TRUE(second.ClosedByServer());
    EXPECT_GE(server.Server.ServerSocket().RefusedConnections(), 1);
    EXPECT_EQ(first.Request(rcGetServerName, [](THLVMessageCodec&) {}), 0);
}

// Until its login succeeds a connection may send small frames only, has LoginTimeout seconds for the login, and
// gives its thread up to a new connection when every thread is taken; none of this touches a logged-in connection.
TEST(HLVServer, ConnectionsAwaitingTheirLoginAreBounded)
{
    TServer server("awaiting", 4, [](THLVServerEngineManager& AServer) {
        AServer.FirstRequestTimeout = 1;
        AServer.LoginTimeout = 2;
    });
    const int32_t port = server.Server.ListeningPort();
    THLVConnectReply reply;
    TClient member(server.Server, port);
    ASSERT_EQ(member.Connect(reply), 0);
    ASSERT_EQ(member.Login(u"Administrator", u"pw"), 0);
    // A frame that announces 60 MB before the login ends the connection at once (nothing of it is allocated).
    {
        TClient stranger(server.Server, port);
        ASSERT_EQ(stranger.Connect(reply), 0);
        stranger.SendHeader(server.Server, rcOpenDatabase, 60 << 20);
        EXPECT_TRUE(stranger.ClosedByServer());
    }
    // Silent connections: one that sent nothing goes after a second, one that connected but did not log in after two.
    for (bool handshake : {false, true}) {
        TClient silent(server.Server, port);
        if (handshake) {
            ASSERT_EQ(silent.Connect(reply), 0);
        }
        EXPECT_TRUE(silent.ClosedByServer()) << handshake;
    }
    // The logged-in connection is older than both and still served.
    EXPECT_EQ(member.Request(rcGetServerName, [](THLVMessageCodec&) {}), 0);
}

// Connections that made their session and wait for their login: beyond MaxLoginSessions the oldest goes (long
// before the login time-out), and the others still log in.
TEST(HLVServer, SessionsAwaitingTheirLoginAreBounded)
{
    TServer server("loginsessions", 8, [](THLVServerEngineManager& AServer) { AServer.MaxLoginSessions = 2; });
    const int32_t port = server.Server.ListeningPort();
    THLVConnectReply reply;
    TClient first(server.Server, port), second(server.Server, port), third(server.Server, port);
    for (TClient* client : {&first, &second, &third})
        ASSERT_EQ(client->Connect(reply), 0);
    EXPECT_TRUE(first.ClosedByServer());
    EXPECT_EQ(second.Login(u"Administrator", u"pw"), 0);
    EXPECT_EQ(third.Login(u"Administrator", u"pw"), 0);
}

TEST(HLVServer, ANewConnectionTakesTheThreadOfOneAwaitingItsLogin)
{
    TServer server("makeroom", 2);
    const int32_t port = server.Server.ListeningPort();
    THLVConnectReply reply;
    TClient member(server.Server, port);
    ASSERT_EQ(member.Connect(reply), 0);
    ASSERT_EQ(member.Login(u"Administrator", u"pw"), 0);
    // Both threads taken, one by a connection that has not logged in: a new connection takes that one's place.
    TClient waiting(server.Server, port);
    ASSERT_EQ(waiting.Connect(reply), 0);
    // Its thread answers the handshake and only then goes back to waiting for the next frame: a newcomer in between
    // finds no connection waiting and is refused like any beyond a full server. Wait until it waits.
    for (int i = 0; i < 500 && !server.Server.CanMakeRoomForLogin(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(server.Server.CanMakeRoomForLogin());
    TClient newcomer(server.Server, port);
    EXPECT_TRUE(waiting.ClosedByServer());
    ASSERT_EQ(newcomer.Connect(reply), 0);
    EXPECT_EQ(newcomer.Login(u"Administrator", u"pw"), 0);
    EXPECT_EQ(server.Server.ServerSocket().RefusedConnections(), 0);
    // Both logged in now: the next connection is refused, and neither session is touched.
    TClient refused(server.Server, port);
    EXPECT_TRUE(refused.ClosedByServer());
    EXPECT_EQ(server.Server.ServerSocket().RefusedConnections(), 1);
    EXPECT_EQ(member.Request(rcGetServerName, [](THLVMessageCodec&) {}), 0);
    EXPECT_EQ(newcomer.Request(rcGetServerName, [](THLVMessageCodec&) {}), 0);
}

// Bounded in count and time: 8 clients, each 10 connect-login-query-close rounds.
TEST(HLVServer, ParallelConnectionsStress)
{
    TServer server("stress");
    std::atomic<int32_t> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 10; ++round) {
                try {
                    TClient client(server.Server, server.Server.ListeningPort());
                    THLVConnectReply reply;
                    if (client.Connect(reply) != 0 || client.Login(u"Administrator", u"pw") != 0)
                        ++failures;
                    double now = 0;
                    if (client.Request(rcGetServerDateTime, [](THLVMessageCodec&) {},
                                       [&](THLVMessageCodec& c) { c.Field(now); }) != 0 ||
                        now < 40000)
                        ++failures;
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    server.Server.MaxDeadSessions = 0;
    for (int i = 0; i < 100 && server.Server.ConnectedSessionCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    server.Server.CheckDeadSessions();
    EXPECT_EQ(server.Server.SessionCount(), 0);
}
