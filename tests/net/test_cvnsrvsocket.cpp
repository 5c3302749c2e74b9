// Server sockets: a loopback echo server served by connection threads, with address masks, the thread cache and its
// counters under many concurrent connections, the connection limit, statistics, and stopping with open connections.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "net/cvnsrvsocket.h"
#include "sockettesthelpers.h"

namespace {

using namespace sockettest;

// The threads of this process, as the kernel lists them.
size_t ProcessThreadCount()
{
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                             std::filesystem::directory_iterator()));
}

// Echoes what it reads. "BIG" makes it answer 16 MiB (which a client that does not read leaves blocked in send);
// "THROW" makes the connection fail.
class TEchoThread : public TCVNServerClientThread {
public:
    using TCVNServerClientThread::TCVNServerClientThread;
    ~TEchoThread() override { StopThread(); }

protected:
    void HandleConnection() override
    {
        while (!Terminated()) {
            AnsiString data;
            if (!Read(data, 30))
                continue;
            if (data == "THROW")
                throw Exception(u"Connection failed on purpose");
            BeginWrite();
            if (data == "BIG")
                Write(AnsiString(16 << 20, 'b'));
            else
                Write(data);
            EndWrite();
        }
    }
};

// A connection thread that is told to end before it begins to run (as when the server stops just after handing it
// a connection): it never takes up the connection. Counts its destructions.
std::atomic<int> UnstartedThreadsFreed{0};

class TUnstartedThread : public TCVNServerClientThread {
public:
    using TCVNServerClientThread::TCVNServerClientThread;
    ~TUnstartedThread() override
    {
        StopThread();
        ++UnstartedThreadsFreed;
    }

protected:
    void ThreadStarting() override { Terminate(); }
    void HandleConnection() override {}
};

// Echoes like TEchoThread, but parks its connection whenever it waits for the next message. "WHO" answers the id of
// the thread that serves it; "HOLD" keeps the thread busy until HoldReleased is set; "SLOW" until SlowReleased is
// set, after handing the ready connections the thread holds to others (as a long request does).
std::atomic<bool> HoldReleased{false};
std::atomic<bool> SlowReleased{false};

class TParkingEchoThread : public TCVNServerClientThread {
public:
    using TCVNServerClientThread::TCVNServerClientThread;
    ~TParkingEchoThread() override { StopThread(); }

protected:
    void HandleConnection() override
    {
        while (!Terminated() && Connected()) {
            if (ParkWhenIdle())
                return;
            AnsiString data;
            if (!Read(data, 30))
                continue;
            BeginWrite();
            if (data == "WHO") {
                Write(std::to_string(ThreadID()));
            } else if (data == "HOLD") {
                WaitUntil([] { return HoldReleased.load(); });
                Write(data);
            } else if (data == "SLOW") {
                HandBackReady();
                WaitUntil([] { return SlowReleased.load(); });
                Write(data);
            } else {
                Write(data);
            }
            EndWrite();
        }
    }
};

class ServerSocket : public ::testing::Test {
protected:
    void SetUp() override
    {
        RaiseOpenFileLimit();
        Server.SetAddress(u"127.0.0.1");
        Server.SetPort(0);
        Server.SetOnGetThread([](TCVNObject* ASender, TCVNSocketManager*,
                                 std::unique_ptr<TCVNServerClientThread>& AThread) {
            AThread = std::make_unique<TEchoThread>(static_cast<TCVNServerSocketManager*>(ASender));
        });
        Server.SetOnThreadStart([this](TCVNObject*, TCVNThread*) { ++ThreadStarts; });
        Server.SetOnThreadEnd([this](TCVNObject*, TCVNThread*) { ++ThreadEnds; });
        Server.SetOnClientConnect([this](TCVNObject*, TCVNSocketManager*) { ++ClientConnects; });
        Server.SetOnClientDisconnect([this](TCVNObject*, TCVNSocketManager*) { ++ClientDisconnects; });
        Server.SetOnAccept([this](TCVNObject*, TCVNSocketManager*) { ++Accepts; });
    }
    void TearDown() override
    {
        Server.Close();
        for (int fd : Clients)
            ::close(fd);
    }

    void Start()
    {
        Server.Open(true);
        Port = Server.LocalPort();
        ASSERT_GT(Port, 0);
    }
    // A connection kept until the end of the test (or CloseClient).
    int Connect(const char* AFrom = nullptr)
    {
        const int fd = ConnectTo(Port, AFrom);
        EXPECT_GE(fd, 0);
        if (fd >= 0)
            Clients.push_back(fd);
        return fd;
    }
    void CloseClient(int AFd)
    {
        ::close(AFd);
        std::erase(Clients, AFd);
    }
    void CloseAllClients()
    {
        for (int fd : Clients)
            ::close(fd);
        Clients.clear();
    }
    bool Idle() { return Server.ActiveConnections() == 0 && Server.ActiveThreads() == 0; }

    // The counters outlive the server, whose threads report to them.
    std::atomic<int> ThreadStarts{0};
    std::atomic<int> ThreadEnds{0};
    std::atomic<int> ClientConnects{0};
    std::atomic<int> ClientDisconnects{0};
    std::atomic<int> Accepts{0};
    TCVNServerSocket Server;
    int32_t Port = 0;
    std::vector<int> Clients;
};

TEST_F(ServerSocket, AddressMasksAuthoriseAndBlockPeers)
{
    struct TCase {
        TStringArray Authorized;
        TStringArray Blocked;
        bool FromFirst;  // 127.0.0.1 served
        bool FromSecond; // 127.0.0.2 served
    };
    const std::vector<TCase> cases = {
        {{u"*"}, {}, true, true},
        {{u"127.0.0.*"}, {}, true, true},
        {{u"127.0.0.*"}, {u"127.0.0.1"}, false, true},
        {{u"10.*", u"127.0.0.2"}, {}, false, true},
        {{u"10.*"}, {}, false, false},
        {{}, {}, false, false},
        {{u"*"}, {u"127.*"}, false, false},
    };
    Start();
    for (const TCase& c : cases) {
        SCOPED_TRACE(StringToUTF8(JoinStrings(c.Authorized, u",") + u" / " + JoinStrings(c.Blocked, u",")));
        Server.ServerSocketManager().SetAuthorizedAddresses(c.Authorized);
        Server.ServerSocketManager().SetBlockedAddresses(c.Blocked);
        for (const auto& [from, served] : {std::pair{"127.0.0.1", c.FromFirst}, std::pair{"127.0.0.2", c.FromSecond}}) {
            const int fd = Connect(from);
            ASSERT_GE(fd, 0);
            if (served) {
                EXPECT_TRUE(Echoes(fd, "ping")) << from;
            } else {
                SendAll(fd, "ping");
                EXPECT_TRUE(ClosedByPeer(fd)) << from << " was answered";
            }
            CloseClient(fd);
        }
    }
    EXPECT_TRUE(WaitUntil([this] { return Idle(); }));
    EXPECT_EQ(Accepts.load(), static_cast<int>(cases.size() * 2));
    EXPECT_EQ(ClientConnects.load(), Accepts.load());
    EXPECT_EQ(ClientDisconnects.load(), ClientConnects.load());
}

// The listener opened with no delay passes the option on: every accepted connection sends its small answers at once.
TEST_F(ServerSocket, AcceptedConnectionsSendWithoutDelayLikeTheirListener)
{
    std::atomic<int> noDelay{-1};
    Server.SetOnClientConnect([&noDelay](TCVNObject*, TCVNSocketManager* ASocket) {
        int value = 0;
        socklen_t size = sizeof(value);
        if (::getsockopt(ASocket->Socket(), IPPROTO_TCP, TCP_NODELAY, &value, &size) == 0)
            noDelay.store(value);
    });
    Start();
    const int client = Connect();
    ASSERT_TRUE(WaitUntil([&noDelay] { return noDelay.load() >= 0; }));
    EXPECT_EQ(noDelay.load(), 1);
    CloseClient(client);
    ASSERT_TRUE(WaitUntil([this] { return Idle(); }));
}

TEST_F(ServerSocket, ThreadCacheAndCountersUnder200ConcurrentConnections)
{
    constexpr int connections = 200;
    ASSERT_EQ(Server.ThreadCacheSize(), 64);
    ASSERT_EQ(Server.MaxNumThreads(), 1024);
    Start();

    for (int i = 0; i < connections; ++i)
        Connect();
    // Every connection is served at once by a thread of its own.
    for (int fd : Clients)
        ASSERT_TRUE(Echoes(fd, "x"));
    EXPECT_EQ(Server.ActiveConnections(), connections);
    EXPECT_EQ(Server.ActiveThreads(), connections);
    EXPECT_EQ(Server.IdleThreads(), 0);
    EXPECT_EQ(ThreadStarts.load(), connections);

    // Closed connections return their threads: the cache keeps 64, the others end.
    CloseAllClients();
    ASSERT_TRUE(WaitUntil([this] { return Idle() && ThreadEnds.load() == connections - 64; }));
    EXPECT_EQ(Server.IdleThreads(), 64);

    // New connections take cached threads; none is created.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(Echoes(Connect(), "again"));
    EXPECT_EQ(Server.ActiveConnections(), 10);
    EXPECT_EQ(Server.ActiveThreads(), 10);
    EXPECT_EQ(Server.IdleThreads(), 54);
    EXPECT_EQ(ThreadStarts.load(), connections);
}

TEST_F(ServerSocket, WithThreadCacheSizeZeroEveryThreadEndsAfterItsConnection)
{
    Server.SetThreadCacheSize(0);
    Start();
    for (int i = 1; i <= 5; ++i) {
        const int fd = Connect();
        ASSERT_TRUE(Echoes(fd, "one"));
        CloseClient(fd);
        ASSERT_TRUE(WaitUntil([this, i] { return ThreadEnds.load() == i; })) << i;
        EXPECT_EQ(Server.IdleThreads(), 0);
    }
    EXPECT_EQ(ThreadStarts.load(), 5);
    EXPECT_TRUE(WaitUntil([this] { return Idle(); }));
}

TEST_F(ServerSocket, AConnectionOverTheMaximumWaitsForAThreadWhileAllAreBusy)
{
    Server.SetMaxNumThreads(3);
    Start();
    EXPECT_THROW(Server.SetMaxNumThreads(4), ECVNSocketException);
    std::vector<int> served;
    for (int i = 0; i < 3; ++i) {
        served.push_back(Connect());
        ASSERT_TRUE(Echoes(served.back(), "in"));
    }
    // Every connection is busy (the echo threads report nothing else): the fourth waits, without a thread.
    const int over = Connect();
    ASSERT_TRUE(SendAll(over, "waiting"));
    EXPECT_EQ(RecvExact(over, 7, 300), "");
    EXPECT_EQ(Server.ActiveThreads(), 3);
    EXPECT_EQ(ThreadStarts.load(), 3);

    CloseClient(served[0]);
    EXPECT_EQ(RecvExact(over, 7), "waiting") << "served once a thread was free";
    EXPECT_EQ(Server.ActiveThreads(), 3);
}

// Reports the phase its client asks for: "i" idle, "r" receiving, anything else busy; echoes every message.
class TPhaseThread : public TCVNServerClientThread {
public:
    using TCVNServerClientThread::TCVNServerClientThread;
    ~TPhaseThread() override { StopThread(); }

protected:
    void HandleConnection() override
    {
        while (!Terminated()) {
            AnsiString data;
            if (!Read(data, 30))
                continue;
            if (!SetConnectionPhase(data == "i" ? cpIdle : data == "r" ? cpReceiving : cpBusy))
                return;
            BeginWrite();
            Write(data);
            EndWrite();
        }
    }
};

TEST_F(ServerSocket, WhenThreadsRunShortTheLongestIdleThenTheLongestReceivingConnectionMakesRoom)
{
    Server.SetOnGetThread([](TCVNObject* ASender, TCVNSocketManager*, std::unique_ptr<TCVNServerClientThread>& AThread) {
        AThread = std::make_unique<TPhaseThread>(static_cast<TCVNServerSocketManager*>(ASender));
    });
    Server.SetMaxNumThreads(4);
    Start();
    const auto open = [this](const char* APhase) {
        const int fd = Connect();
        EXPECT_TRUE(Echoes(fd, APhase));
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a later phase start than the one before
        return fd;
    };
    const int receivingOld = open("r");
    const int idleOld = open("i");
    const int receivingNew = open("r");
    const int idleNew = open("i");
    struct TStep {
        int Closed;
        const char* Case;
    } steps[] = {{idleOld, "the longest idle"}, {idleNew, "the other idle"}, {receivingOld, "the longest receiving"},
                 {receivingNew, "the last receiving"}};
    for (const TStep& step : steps) {
        const int fd = Connect();
        EXPECT_TRUE(Echoes(fd, "b")) << step.Case;
        EXPECT_TRUE(ClosedByPeer(step.Closed)) << step.Case;
    }
    // All four busy now: a fifth waits until one of them ends.
    const int over = Connect();
    ASSERT_TRUE(SendAll(over, "w"));
    EXPECT_EQ(RecvExact(over, 1, 300), "");
    CloseClient(Clients[Clients.size() - 2]);
    EXPECT_EQ(RecvExact(over, 1), "w");
}

TEST_F(ServerSocket, FailedConnectionIsClosedAndItsThreadReturnsToTheCache)
{
    Start();
    const int fd = Connect();
    ASSERT_TRUE(Echoes(fd, "first"));
    ASSERT_TRUE(SendAll(fd, "THROW"));
    EXPECT_TRUE(ClosedByPeer(fd));
    ASSERT_TRUE(WaitUntil([this] { return Idle() && Server.IdleThreads() == 1; }));
    EXPECT_TRUE(Echoes(Connect(), "next"));
    EXPECT_EQ(ThreadStarts.load(), 1);
}

TEST_F(ServerSocket, StatisticsCountConnectionBytesSinceThePreviousCall)
{
    Server.SetStatisticsEnabled(true);
    Start();
    ASSERT_TRUE(Echoes(Connect(), "four"));
    TCVNSocketStatistics statistics;
    ASSERT_TRUE(WaitUntil([&] {
        TCVNSocketStatistics more;
        Server.GetStatistics(more);
        statistics.TotalReads += more.TotalReads;
        statistics.TotalWrites += more.TotalWrites;
        return statistics.TotalWrites == 4;
    }));
    EXPECT_EQ(statistics.TotalReads, 4);
    Server.GetStatistics(statistics);
    EXPECT_EQ(statistics.TotalReads, 0);
    EXPECT_EQ(statistics.TotalWrites, 0);
}

TEST_F(ServerSocket, StoppingWithOpenConnectionsClosesThemAndEndsEveryThread)
{
    std::thread([] {}).join(); // a sanitizer's own helper thread, started with the first thread, now exists
    const size_t threadsBefore = ProcessThreadCount();
    Start();
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(Echoes(Connect(), "open"));
    // One thread blocked in a send that its client never reads.
    const int stuck = Connect();
    ASSERT_TRUE(SendAll(stuck, "BIG"));
    ASSERT_EQ(RecvExact(stuck, 1000).size(), 1000u);
    ASSERT_TRUE(WaitUntil([this] { return Server.ActiveThreads() == 21; }));

    Server.Close();
    EXPECT_FALSE(Server.Opened());
    EXPECT_EQ(Server.ActiveConnections(), 0);
    EXPECT_EQ(Server.ActiveThreads(), 0);
    EXPECT_EQ(Server.IdleThreads(), 0);
    EXPECT_EQ(ThreadStarts.load(), 21);
    EXPECT_EQ(ThreadEnds.load(), 21);
    for (size_t i = 0; i + 1 < Clients.size(); ++i)
        EXPECT_TRUE(ClosedByPeer(Clients[i])) << i;
    // No thread of the listener is left in the process (a finished thread leaves the task list a moment later; those
    // of earlier tests may still have been leaving when the count was taken).
    EXPECT_TRUE(WaitUntil([threadsBefore] { return ProcessThreadCount() <= threadsBefore; }))
        << ProcessThreadCount() << " threads, " << threadsBefore << " before";

    // The port is free again at once, although its connections were just closed.
    CloseAllClients();
    Server.SetPort(Port);
    Server.Open(true);
    EXPECT_EQ(Server.LocalPort(), Port);
    EXPECT_TRUE(Echoes(Connect(), "again"));
}

// A round trip that returns the answer (what fits in one read).
std::string Ask(int AFd, const std::string& AText)
{
    if (!SendAll(AFd, AText))
        return std::string();
    pollfd wait{AFd, POLLIN, 0};
    if (::poll(&wait, 1, LongWaitMs) <= 0)
        return std::string();
    char buffer[256];
    const ssize_t got = ::recv(AFd, buffer, sizeof(buffer), 0);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
}

TEST_F(ServerSocket, ParkedConnectionsHoldNoThreadAndResumeOnAnyThread)
{
    Server.SetOnGetThread([](TCVNObject* ASender, TCVNSocketManager*, std::unique_ptr<TCVNServerClientThread>& AThread) {
        AThread = std::make_unique<TParkingEchoThread>(static_cast<TCVNServerSocketManager*>(ASender));
    });
    HoldReleased = false;
    Server.SetMaxNumThreads(8);
    Start();
    TCVNServerSocketManager& manager = Server.ServerSocketManager();

    // Many more open connections than threads: waiting between messages, none holds a thread.
    constexpr int connections = 100;
    for (int i = 0; i < connections; ++i)
        ASSERT_TRUE(Echoes(Connect(), "x")) << i;
    // (A thread parks its connection, then leaves the active table.)
    EXPECT_TRUE(
        WaitUntil([&] { return manager.ParkedConnections() == connections && Server.ActiveThreads() == 0; }))
        << manager.ParkedConnections() << " parked, " << Server.ActiveThreads() << " active threads";
    EXPECT_EQ(Server.ActiveConnections(), connections);
    for (int fd : Clients)
        ASSERT_TRUE(Echoes(fd, "again"));

    // A parked connection goes on on another thread when the one that served it is busy.
    const int first = Clients[0];
    const std::string servedBy = Ask(first, "WHO");
    ASSERT_FALSE(servedBy.empty());
    ASSERT_TRUE(WaitUntil([&] { return manager.ParkedConnections() == connections && Server.ActiveThreads() == 0; }));
    std::vector<int> holders;
    for (int i = 1; i <= 7; ++i) {
        holders.push_back(Clients[static_cast<size_t>(i)]);
        ASSERT_TRUE(SendAll(holders.back(), "HOLD"));
    }
    ASSERT_TRUE(WaitUntil([this] { return Server.ActiveThreads() == 7; }));
    // The thread that served it went idle last and so took the first HOLD.
    const std::string resumedBy = Ask(first, "WHO");
    EXPECT_FALSE(resumedBy.empty());
    EXPECT_NE(resumedBy, servedBy);
    HoldReleased = true;
    for (int fd : holders)
        EXPECT_EQ(RecvExact(fd, 4), "HOLD");
    EXPECT_TRUE(Echoes(first, "still the same connection"));
    EXPECT_LE(ThreadStarts.load(), 8);

    // Stopping closes the parked connections and counts every close.
    Server.Close();
    for (int fd : Clients)
        EXPECT_TRUE(ClosedByPeer(fd));
    EXPECT_EQ(Server.ActiveConnections(), 0);
    EXPECT_EQ(ClientDisconnects.load(), ClientConnects.load());
    EXPECT_EQ(ThreadEnds.load(), ThreadStarts.load());
}

TEST_F(ServerSocket, AThreadDoneWithItsConnectionTakesTheNextRequestOrConnectionItself)
{
    Server.SetOnGetThread([](TCVNObject* ASender, TCVNSocketManager*, std::unique_ptr<TCVNServerClientThread>& AThread) {
        AThread = std::make_unique<TParkingEchoThread>(static_cast<TCVNServerSocketManager*>(ASender));
    });
    HoldReleased = false;
    Start();
    TCVNServerSocketManager& manager = Server.ServerSocketManager();
    ASSERT_GT(manager.PollingThreadLimit(), 0);
    const auto idleAgain = [&](int AParked) {
        return WaitUntil([&] {
            return manager.ParkedConnections() == AParked && Server.ActiveThreads() == 0 && Server.IdleThreads() == 1;
        });
    };
    // One thread serves a request, parks the connection and waits in the parked set: it takes that connection's
    // next request and a new connection, although the cache holds no other thread.
    const int first = Connect();
    const std::string thread = Ask(first, "WHO");
    ASSERT_FALSE(thread.empty());
    ASSERT_TRUE(idleAgain(1));
    const int second = Connect();
    EXPECT_EQ(Ask(second, "WHO"), thread);
    ASSERT_TRUE(idleAgain(2));
    EXPECT_EQ(Ask(first, "WHO"), thread);
    ASSERT_TRUE(idleAgain(2));
    EXPECT_EQ(ThreadStarts.load(), 1);

    // While it is held by a long request, the other connection is still served (by another thread).
    ASSERT_TRUE(SendAll(first, "HOLD"));
    ASSERT_TRUE(WaitUntil([this] { return Server.ActiveThreads() == 1; }));
    const std::string other = Ask(second, "WHO");
    EXPECT_FALSE(other.empty());
    EXPECT_NE(other, thread);
    HoldReleased = true;
    EXPECT_EQ(RecvExact(first, 4), "HOLD");

    // Stopping ends the threads that wait in the parked set too.
    Server.Close();
    EXPECT_TRUE(ClosedByPeer(first));
    EXPECT_EQ(Server.IdleThreads(), 0);
    EXPECT_EQ(ThreadEnds.load(), ThreadStarts.load());
    EXPECT_EQ(ClientDisconnects.load(), ClientConnects.load());
}

TEST_F(ServerSocket, ConnectionsReadyTogetherAreServedInTurnEachWithItsOwnAnswers)
{
    Server.SetOnGetThread([](TCVNObject* ASender, TCVNSocketManager*, std::unique_ptr<TCVNServerClientThread>& AThread) {
        AThread = std::make_unique<TParkingEchoThread>(static_cast<TCVNServerSocketManager*>(ASender));
    });
    // One thread: as it finishes each answer the others' messages are ready in the parked set, and it goes from
    // one connection to the next with each one's own socket and buffers. The park thread would hand ready
    // connections to another thread should this one be held up (descheduled on a loaded machine) for its pause:
    // a long pause keeps them all for the one thread however slowly it runs.
    Server.SetMaxNumThreads(1);
    TCVNServerSocketManager& manager = Server.ServerSocketManager();
    manager.SetParkHandOverPause(60000);
    Start();
    constexpr int connections = 20;
    for (int i = 0; i < connections; ++i)
        ASSERT_TRUE(Echoes(Connect(), "x")) << i;
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(WaitUntil([&] { return manager.ParkedConnections() == connections; }));
        const auto message = [round](int AIndex) {
            return "round " + std::to_string(round) + " connection " + std::to_string(AIndex) + ";";
        };
        for (int i = 0; i < connections; ++i)
            ASSERT_TRUE(SendAll(Clients[static_cast<size_t>(i)], message(i)));
        for (int i = 0; i < connections; ++i)
            EXPECT_EQ(RecvExact(Clients[static_cast<size_t>(i)], message(i).size()), message(i));
    }
    // One connection ends while the others' messages wait: the rest are still answered.
    CloseClient(Clients[0]);
    for (int fd : Clients)
        ASSERT_TRUE(SendAll(fd, "last"));
    for (int fd : Clients)
        EXPECT_EQ(RecvExact(fd, 4), "last");
    EXPECT_EQ(ThreadStarts.load(), 1);
    EXPECT_TRUE(WaitUntil([&] { return Server.ActiveConnections() == connections - 1; }));

    Server.Close();
    for (int fd : Clients)
        EXPECT_TRUE(ClosedByPeer(fd));
    EXPECT_EQ(Server.ActiveConnections(), 0);
    EXPECT_EQ(ClientDisconnects.load(), ClientConnects.load());
    EXPECT_EQ(ThreadEnds.load(), ThreadStarts.load());
}

TEST_F(ServerSocket, ReadyConnectionsAThreadTookTogetherGoToOthersWhenOneOfThemIsSlow)
{
    Server.SetOnGetThread([](TCVNObject* ASender, TCVNSocketManager*, std::unique_ptr<TCVNServerClientThread>& AThread) {
        AThread = std::make_unique<TParkingEchoThread>(static_cast<TCVNServerSocketManager*>(ASender));
    });
    Server.SetMaxNumThreads(2);
    Start();
    TCVNServerSocketManager& manager = Server.ServerSocketManager();
    const int x = Connect();
    const int y = Connect();
    const int slow = Connect();
    const int b = Connect();
    const int c = Connect();
    for (int fd : Clients)
        ASSERT_TRUE(Echoes(fd, "x"));
    ASSERT_TRUE(WaitUntil([&] { return manager.ParkedConnections() == 5; }));
    // Both threads busy; then three requests become ready, the slow one first. A thread that is done takes them
    // together (nobody waits in the set) and meets the slow one first: the two behind it go to the other thread
    // rather than wait for it. (Should the listener's own watcher take them first, each goes to a thread alone.)
    HoldReleased = false;
    SlowReleased = false;
    ASSERT_TRUE(SendAll(x, "HOLD"));
    ASSERT_TRUE(SendAll(y, "HOLD"));
    ASSERT_TRUE(WaitUntil([&] { return Server.ActiveThreads() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(SendAll(slow, "SLOW"));
    ASSERT_TRUE(SendAll(b, "b"));
    ASSERT_TRUE(SendAll(c, "c"));
    HoldReleased = true;
    EXPECT_EQ(RecvExact(x, 4), "HOLD");
    EXPECT_EQ(RecvExact(y, 4), "HOLD");
    // Well before the slow request could end (it waits up to LongWaitMs).
    EXPECT_EQ(RecvExact(b, 1, LongWaitMs / 3), "b");
    EXPECT_EQ(RecvExact(c, 1, LongWaitMs / 3), "c");
    SlowReleased = true;
    EXPECT_EQ(RecvExact(slow, 4), "SLOW");
    EXPECT_TRUE(Echoes(b, "again"));

    Server.Close();
    EXPECT_EQ(Server.ActiveConnections(), 0);
    EXPECT_EQ(ClientDisconnects.load(), ClientConnects.load());
    EXPECT_EQ(ThreadEnds.load(), ThreadStarts.load());
}

// Parks its connection between messages, until the message "r": from then on it reports a request that is still
// arriving and keeps its thread, as a slow client's connection does. Echoes every message.
class TSlowOrParkedThread : public TCVNServerClientThread {
public:
    using TCVNServerClientThread::TCVNServerClientThread;
    ~TSlowOrParkedThread() override { StopThread(); }

protected:
    void HandleConnection() override
    {
        bool receiving = false;
        while (!Terminated() && Connected() && ConnectionPhase() != cpClosing) {
            if (!receiving && ParkWhenIdle())
                return;
            AnsiString data;
            if (!Read(data, 30) || data.empty())
                continue;
            if (data == "r") {
                if (!SetConnectionPhase(cpReceiving))
                    return;
                receiving = true;
            }
            BeginWrite();
            Write(data);
            EndWrite();
        }
    }
};

TEST_F(ServerSocket, AParkedConnectionThatItsClientClosesTakesNoRoomFromSlowOnes)
{
    Server.SetOnGetThread([](TCVNObject* ASender, TCVNSocketManager*, std::unique_ptr<TCVNServerClientThread>& AThread) {
        AThread = std::make_unique<TSlowOrParkedThread>(static_cast<TCVNServerSocketManager*>(ASender));
    });
    Server.SetMaxNumThreads(2);
    Start();
    TCVNServerSocketManager& manager = Server.ServerSocketManager();
    std::vector<int> parked;
    for (int i = 0; i < 3; ++i) {
        parked.push_back(Connect());
        ASSERT_TRUE(Echoes(parked.back(), "x"));
        ASSERT_TRUE(WaitUntil([&] { return manager.ParkedConnections() == i + 1 && Server.ActiveThreads() == 0; }));
    }
    // Two slow connections hold both threads.
    const int slow[] = {Connect(), Connect()};
    for (int fd : slow)
        ASSERT_TRUE(Echoes(fd, "r"));
    ASSERT_EQ(Server.ActiveThreads(), 2);

    // The parked ones go; closing them needs no thread, so neither slow one is closed to make room.
    for (int fd : parked)
        CloseClient(fd);
    ASSERT_TRUE(WaitUntil([this] { return Server.ActiveConnections() == 2; }));
    EXPECT_EQ(manager.ParkedConnections(), 0);
    for (int fd : slow)
        EXPECT_TRUE(Echoes(fd, "still here"));

    // A parked connection whose client sends its request and then closes its side is still served.
    const int last = Connect();
    ASSERT_TRUE(Echoes(last, "x"));
    ASSERT_TRUE(WaitUntil([&] { return manager.ParkedConnections() == 1; }));
    CloseClient(slow[0]); // room for it
    ASSERT_TRUE(WaitUntil([this] { return Server.ActiveThreads() == 1; }));
    ASSERT_TRUE(SendAll(last, "half"));
    ASSERT_EQ(::shutdown(last, SHUT_WR), 0);
    EXPECT_EQ(RecvExact(last, 4), "half");
}

TEST_F(ServerSocket, ParkedConnectionIdleBeyondTheTimeoutIsClosed)
{
    Server.SetOnGetThread([](TCVNObject* ASender, TCVNSocketManager*, std::unique_ptr<TCVNServerClientThread>& AThread) {
        AThread = std::make_unique<TParkingEchoThread>(static_cast<TCVNServerSocketManager*>(ASender));
    });
    Server.ServerSocketManager().SetIdleTimeout(1);
    // The expired connection is closed by the thread that takes its wake-up: a poller, or (without a thread cache,
    // so without pollers) the park thread.
    for (const int32_t cacheSize : {64, 0}) {
        SCOPED_TRACE(cacheSize);
        Server.Close();
        CloseAllClients();
        Server.SetThreadCacheSize(cacheSize);
        Start();
        // Enough quiet connections to be parked in every one of the listener's lists.
        std::vector<int> idle;
        for (int i = 0; i < 20; ++i) {
            idle.push_back(Connect());
            ASSERT_TRUE(Echoes(idle.back(), "x"));
        }
        // A client that keeps talking stays; those that went quiet are closed after about a second.
        const int busy = Connect();
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2500)) {
            ASSERT_TRUE(Echoes(busy, "y"));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (const int fd : idle)
            EXPECT_TRUE(ClosedByPeer(fd, 10000));
        EXPECT_TRUE(Echoes(busy, "z"));
        EXPECT_TRUE(WaitUntil([this] { return Server.ActiveConnections() == 1; }));
    }
}

TEST_F(ServerSocket, StoppingClosesAndFreesAThreadThatNeverRan)
{
    Server.SetOnGetThread([](TCVNObject* ASender, TCVNSocketManager*, std::unique_ptr<TCVNServerClientThread>& AThread) {
        AThread = std::make_unique<TUnstartedThread>(static_cast<TCVNServerSocketManager*>(ASender));
    });
    UnstartedThreadsFreed = 0;
    Start();
    const int fd = Connect();
    ASSERT_TRUE(WaitUntil([this] { return Server.ActiveThreads() == 1; }));
    Server.Close();
    EXPECT_TRUE(ClosedByPeer(fd));
    EXPECT_EQ(Server.ActiveConnections(), 0);
    EXPECT_EQ(UnstartedThreadsFreed.load(), 1);
}

// A listener whose connection threads are slow on their way back to the cache, as when the system preempts one just
// after it has left the table of active threads. ReturnsUnderway counts the threads on that way.
class TSlowReturnManager : public TCVNServerSocketManager {
public:
    std::atomic<int> ReturnsUnderway{0};

protected:
    void PutClientThread(TCVNServerClientThread* AThread) override
    {
        if (!Disconnecting()) {
            ++ReturnsUnderway;
            // Held there until the listener is being stopped, and a moment longer.
            WaitUntil([this] { return Disconnecting(); }, 2000);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            --ReturnsUnderway;
        }
        TCVNServerSocketManager::PutClientThread(AThread);
    }
};

// Stopping the listener must account for a thread between the active table and the cache: once Disconnect returns,
// every thread has ended and none touches the manager, which may be freed at once.
TEST(ServerSocketManager, StoppingWaitsForAThreadOnItsWayBackToTheCache)
{
    std::atomic<int> starts{0};
    std::atomic<int> ends{0};
    auto manager = std::make_unique<TSlowReturnManager>();
    manager->SetThreadCacheSize(0); // the thread goes through PutClientThread, not to the parked set
    manager->SetOnGetThread(
        [](TCVNObject* ASender, TCVNSocketManager*, std::unique_ptr<TCVNServerClientThread>& AThread) {
            AThread = std::make_unique<TEchoThread>(static_cast<TCVNServerSocketManager*>(ASender));
        });
    manager->SetOnThreadStart([&starts](TCVNObject*, TCVNThread*) { ++starts; });
    manager->SetOnThreadEnd([&ends](TCVNObject*, TCVNThread*) { ++ends; });
    manager->Listen(u"", u"127.0.0.1", u"", 0, true);
    const int fd = ConnectTo(manager->LocalPort());
    ASSERT_TRUE(Echoes(fd, "x"));
    ::close(fd);
    ASSERT_TRUE(WaitUntil([&manager] { return manager->ReturnsUnderway.load() == 1; }));

    manager->Disconnect();
    EXPECT_EQ(manager->ReturnsUnderway.load(), 0) << "the listener stopped while a thread was still on its way";
    EXPECT_EQ(ends.load(), starts.load());
    // Should the check fail, the thread is let finish before the manager goes, so that the failure is reported
    // rather than a use of freed memory.
    WaitUntil([&] { return ends.load() == starts.load(); });
    manager.reset();
}


// Threads park and resume connections, and wait in the parked set, while the listener stops: once Disconnect
// returns every thread has ended and every connection is closed and counted, and the manager may be freed at once
// (a thread still between parking a connection and arming it, or between the active table and the parked set, would
// use freed memory). Several rounds, each stopping at another moment of the traffic.
TEST(ServerSocketManager, StoppingDuringKeepAliveTrafficLeavesNothingBehind)
{
    RaiseOpenFileLimit();
    for (int round = 0; round < 6; ++round) {
        std::atomic<int> starts{0};
        std::atomic<int> ends{0};
        std::atomic<int> connects{0};
        std::atomic<int> disconnects{0};
        auto manager = std::make_unique<TCVNServerSocketManager>();
        manager->SetOnGetThread(
            [](TCVNObject* ASender, TCVNSocketManager*, std::unique_ptr<TCVNServerClientThread>& AThread) {
                AThread = std::make_unique<TParkingEchoThread>(static_cast<TCVNServerSocketManager*>(ASender));
            });
        manager->SetOnThreadStart([&starts](TCVNObject*, TCVNThread*) { ++starts; });
        manager->SetOnThreadEnd([&ends](TCVNObject*, TCVNThread*) { ++ends; });
        manager->SetOnClientConnect([&connects](TCVNObject*, TCVNSocketManager*) { ++connects; });
        manager->SetOnClientDisconnect([&disconnects](TCVNObject*, TCVNSocketManager*) { ++disconnects; });
        manager->Listen(u"", u"127.0.0.1", u"", 0, true);
        const int port = manager->LocalPort();

        std::atomic<bool> stop{false};
        std::atomic<int> answers{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < 12; ++i) {
            clients.emplace_back([port, &stop, &answers] {
                while (!stop.load()) {
                    const int fd = ConnectTo(port);
                    if (fd < 0)
                        return;
                    // Keep-alive messages until the server goes (or a few of them, then a new connection).
                    for (int n = 0; n < 50 && !stop.load(); ++n) {
                        if (Ask(fd, "ping") != "ping")
                            break;
                        ++answers;
                    }
                    ::close(fd);
                }
            });
        }
        EXPECT_TRUE(WaitUntil([&answers, round] { return answers.load() >= 100 + 150 * round; })) << "round " << round;
        manager->Disconnect();
        EXPECT_EQ(manager->ActiveConnections(), 0) << "round " << round;
        EXPECT_EQ(manager->ActiveThreads(), 0) << "round " << round;
        EXPECT_EQ(manager->IdleThreads(), 0) << "round " << round;
        EXPECT_EQ(ends.load(), starts.load()) << "round " << round;
        EXPECT_EQ(disconnects.load(), connects.load()) << "round " << round;
        manager.reset();
        stop = true;
        for (std::thread& client : clients)
            client.join();
    }
}

} // namespace
