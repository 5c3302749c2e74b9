// Server socket manager with its accept thread and cache of connection threads, the connection thread and the
// server socket.
#include "net/cvnsrvsocket.h"

#include <linux/futex.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/epoll.h>
#include <malloc.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>

namespace {

// The active-thread table keeps objects of its own class: each connection thread has one such entry.
class TCVNClientThreadEntry : public TCVNHandleObject {
public:
    explicit TCVNClientThreadEntry(TCVNServerClientThread* AThread) : Thread(AThread) {}
    TCVNServerClientThread* const Thread;
};

// Errors of accept() that concern one connection only; any other failure (such as running out of descriptors) is
// paced so that the accept thread does not spin.
bool TransientAcceptError(int ACode)
{
    switch (ACode) {
    case 0:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
        return true;
    default:
        return false;
    }
}

// A parked connection whose event came is only to be closed: its idle time ran out, or its peer hung up.
bool OnlyToClose(bool AExpired, uint32_t AEvents, int ASocket)
{
    return AExpired || ((AEvents & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0 && PeerHungUp(ASocket));
}

} // namespace

// A connection between requests: everything that must outlive the thread that served it (the socket, the I/O manager
// with its TLS state and buffers, the cached address), linked in the listener's list of parked connections.
struct TCVNParkedConnection {
    std::unique_ptr<TCVNSocketManager> ClientSocket;
    std::unique_ptr<TCVNSocketIOManager> IOManager;
    String RemoteAddress;
    int Socket = -1;
    int64_t ParkedSince = 0; // milliseconds of the monotonic clock
    bool Expired = false;    // idle too long: closed by the thread that takes its event (under its list's lock)
    int Shard = 0;           // the list it is linked in
    TCVNParkedConnection* Previous = nullptr;
    TCVNParkedConnection* Next = nullptr;
};

// Watches the parked connections of one listener.
class TCVNServerParkThread : public TCVNThread {
public:
    explicit TCVNServerParkThread(TCVNServerSocketManager* AServerSocketManager)
        : FServerSocketManager(AServerSocketManager)
    {
    }
    ~TCVNServerParkThread() override { StopThread(); }

    void Terminate() override
    {
        TCVNThread::Terminate();
        FServerSocketManager->FParkSleep.Signal();
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(FServerSocketManager->FWakeEvent, &one, sizeof(one));
    }

protected:
    void Execute() override { FServerSocketManager->WatchParked(*this); }

private:
    TCVNServerSocketManager* FServerSocketManager;
};

// ---- Accept thread --------------------------------------------------------------------------------------------------

TCVNServerAcceptThread::~TCVNServerAcceptThread()
{
    StopThread();
}

void TCVNServerAcceptThread::Terminate()
{
    TCVNThread::Terminate();
    FBackoffEvent.Signal();
}

void TCVNServerAcceptThread::Execute()
{
    while (!Terminated()) {
        if (FServerSocketManager->WaitWhilePollersAccept())
            continue;
        int accepted = -1;
        try {
            accepted = FServerSocketManager->Accept();
        } catch (...) {
            // A failing handler or an exhausted resource ends this connection only.
        }
        if (accepted < 0 && !Terminated() && !TransientAcceptError(FServerSocketManager->LastErrorCode()))
            FBackoffEvent.WaitFor(100);
    }
}

// ---- Server socket manager ------------------------------------------------------------------------------------------

TCVNServerSocketManager::TCVNServerSocketManager(int ASocket, bool ASecure) : TCVNSocketManager(ASocket, ASecure)
{
    // A few waiting threads per processor this process may run on.
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int count = ::sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    FLingerLimit = 8 * std::max(count, 1);
    FPollLimit = 2 * std::max(count, 1);
    FRunLimit = 2 * std::max(count, 1);
}

TCVNServerSocketManager::~TCVNServerSocketManager()
{
    try {
        Disconnect();
    } catch (...) {
        // A destructor reports nothing; Disconnect has stopped every thread whatever failed.
    }
}

void TCVNServerSocketManager::Listen(std::u16string_view AName, std::u16string_view AAddress,
                                     std::u16string_view AService, int32_t APort, bool ANoDelay)
{
    std::lock_guard<std::recursive_mutex> stop(FStopLock);
    // A secure listener without TLS would serve its clients in the clear: refuse to open it.
    if (Secure() && !SecureSocketsAvailable())
        throw ECVNSocketException(u"Secure sockets are not available");
    TCVNSocketManager::Listen(AName, AAddress, AService, APort, ANoDelay);
    try {
        FThreadLimit = FMaxNumThreads.load();
        {
            TCVNSpinWriteGuard guard(FThreadsLock);
            FThreads = std::make_unique<TCVNHandleObjects>(std::max(FThreadLimit, 16), false, false);
        }
        StartParking();
        PollListener();
        FDataServerAcceptThread = std::make_unique<TCVNServerAcceptThread>(this);
        FDataServerAcceptThread->Start();
    } catch (...) {
        FDataServerAcceptThread.reset();
        UnpollListener();
        StopParking();
        {
            TCVNSpinWriteGuard guard(FThreadsLock);
            FThreads.reset();
        }
        TCVNSocketManager::Disconnect();
        throw;
    }
}

int TCVNServerSocketManager::Accept()
{
    if (FDisconnecting.load())
        return -1;
    const int socket = TCVNSocketManager::Accept();
    if (socket < 0)
        return -1;
    // Accepting works again after a failure that gave the listener back to this thread: pollers take over again.
    if (FListenerPolling.load() == lpGivenBack && PollingThreadLimit() > 0) {
        FListenerPolling.store(lpPolled);
        ArmListener();
    }
    std::lock_guard<std::mutex> dispatch(FDispatchLock);
    FreeEndingThreads(false);
    // Every thread taken: the connection waits until room is made; stopping: closed at once.
    if (!WaitForThread()) {
        ::close(socket);
        SetLastErrorCode(0);
        return -1;
    }

    std::unique_ptr<TCVNSocketManager> manager = AdoptAccepted(socket);
    if (!manager)
        return -1;
    // No thread in the cache, but threads wait in the parked set: the first of them takes it.
    if (OfferToPoller(manager))
        return socket;
    try {
        GetClientThread(manager);
    } catch (...) {
        if (manager) {
            // Not handed over: closed here, and no longer counted.
            manager->SetOnSocketEvent(nullptr);
            try {
                manager->Disconnect();
            } catch (...) {
            }
            ClientConnected(manager.get(), false);
        }
        throw;
    }
    return socket;
}

std::unique_ptr<TCVNSocketManager> TCVNServerSocketManager::AdoptAccepted(int ASocket)
{
    std::unique_ptr<TCVNSocketManager> manager;
    try {
        manager = CreateClientSocketManager(ASocket);
    } catch (...) {
        ::close(ASocket);
        throw;
    }
    if (!manager) {
        ::close(ASocket);
        return nullptr;
    }
    DoSocketEvent(manager.get(), seAccept);
    ClientConnected(manager.get(), true);
    return manager;
}

std::unique_ptr<TCVNSocketManager> TCVNServerSocketManager::CreateClientSocketManager(int ASocket)
{
    std::unique_ptr<TCVNSocketManager> manager;
    if (FOnGetSocketManager)
        FOnGetSocketManager(this, ASocket, manager);
    if (!manager)
        manager = std::make_unique<TCVNSocketManager>(ASocket, Secure());
    // TCP_NODELAY needs no call here: an accepted socket takes it over from the listener that has it.
    return manager;
}

std::unique_ptr<TCVNServerClientThread> TCVNServerSocketManager::CreateClientThread()
{
    return std::make_unique<TCVNServerClientThread>(this);
}

TCVNServerClientThread* TCVNServerSocketManager::TakeClientThread(TCVNSocketManager* AClientSocket)
{
    // The thread that went idle last: its stack and caches are the warmest. Taken under the cache lock: a thread that
    // has left the active table (so that WaitForThread saw room) has reached the cache as well, and is taken here
    // rather than another one started.
    TCVNServerClientThread* thread;
    {
        std::lock_guard<std::recursive_mutex> cache(FCacheLock);
        thread = static_cast<TCVNServerClientThread*>(FThreadStack.Pop());
    }
    if (thread == nullptr) {
        std::unique_ptr<TCVNServerClientThread> created;
        if (FOnGetThread)
            FOnGetThread(this, AClientSocket, created);
        if (!created)
            created = CreateClientThread();
        if (!created->Started())
            created->Start();
        thread = created.release();
    }
    try {
        AddThread(thread);
    } catch (...) {
        PutClientThread(thread);
        throw;
    }
    return thread;
}

void TCVNServerSocketManager::GetClientThread(std::unique_ptr<TCVNSocketManager>& AClientSocket)
{
    TCVNServerClientThread* thread = TakeClientThread(AClientSocket.get());
    thread->AssignConnection(std::move(AClientSocket));
}

std::unique_ptr<TCVNSocketIOManager> TCVNServerSocketManager::TakeIOManager()
{
    {
        std::lock_guard<std::mutex> guard(FIOManagerLock);
        if (!FIOManagers.empty()) {
            std::unique_ptr<TCVNSocketIOManager> manager = std::move(FIOManagers.back());
            FIOManagers.pop_back();
            return manager;
        }
    }
    std::unique_ptr<TCVNSocketIOManager> manager = CreateSocketIOManager(Secure());
    manager->SetOnRead([this](int32_t ANumBytes) { AddReads(ANumBytes); });
    manager->SetOnWrite([this](int32_t ANumBytes) { AddWrites(ANumBytes); });
    return manager;
}

void TCVNServerSocketManager::GiveIOManager(std::unique_ptr<TCVNSocketIOManager> AIOManager)
{
    if (!AIOManager)
        return;
    AIOManager->SetSocketManager(nullptr);
    AIOManager->Reset();
    std::lock_guard<std::mutex> guard(FIOManagerLock);
    // As many as idle threads may need; more are freed.
    if (static_cast<int32_t>(FIOManagers.size()) < std::max(FThreadCacheSize.load(), 1))
        FIOManagers.push_back(std::move(AIOManager));
}

// ---- Parked connections ---------------------------------------------------------------------------------------------

void TCVNServerSocketManager::StartParking()
{
    FEpoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (FEpoll < 0)
        RaiseSocketError(errno, u"epoll_create1");
    FWakeEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FWakeEvent < 0) {
        const int code = errno;
        StopParking();
        RaiseSocketError(code, u"eventfd");
    }
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.ptr = nullptr;
    if (::epoll_ctl(FEpoll, EPOLL_CTL_ADD, FWakeEvent, &wake) != 0) {
        const int code = errno;
        StopParking();
        RaiseSocketError(code, u"epoll_ctl");
    }
    FOfferEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    epoll_event offer{};
    offer.events = EPOLLIN;
    offer.data.ptr = &FOfferEvent;
    if (FOfferEvent < 0 || ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, FOfferEvent, &offer) != 0) {
        const int code = errno;
        StopParking();
        RaiseSocketError(code, u"eventfd");
    }
    SetParkingOpen(true);
    try {
        FParkThread = std::make_unique<TCVNServerParkThread>(this);
        FParkThread->Start();
    } catch (...) {
        StopParking();
        throw;
    }
}

void TCVNServerSocketManager::StopParking()
{
    SetParkingOpen(false); // from here on connection threads close their connections themselves
    if (FParkThread) {
        FParkThread->Terminate();
        FParkThread->WaitFor();
        FParkThread.reset();
    }
    // Pollers see the wake event (nobody reads it now, so it wakes each of them) and leave.
    if (FWakeEvent >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(FWakeEvent, &one, sizeof(one));
    }
    while (FNumPollers.load() > 0 || FPollersLeaving.load() > 0 || FArming.load() > 0)
        ::usleep(1000);
    while (std::unique_ptr<TCVNSocketManager> offered = TakeOffered())
        CloseOffered(std::move(offered));
    // Nothing else takes parked connections now: close them all.
    for (TParkShard& shard : FParkShards) {
        for (;;) {
            std::unique_ptr<TCVNParkedConnection> connection;
            {
                std::lock_guard<std::mutex> guard(shard.Lock);
                if (shard.First == nullptr)
                    break;
                connection.reset(shard.First);
                Unlink(shard, shard.First);
            }
            CloseParked(std::move(connection));
        }
    }
    if (FWakeEvent >= 0)
        ::close(FWakeEvent);
    if (FOfferEvent >= 0)
        ::close(FOfferEvent);
    if (FEpoll >= 0)
        ::close(FEpoll);
    FWakeEvent = -1;
    FOfferEvent = -1;
    FEpoll = -1;
    std::lock_guard<std::mutex> guard(FIOManagerLock);
    FIOManagers.clear();
}

void TCVNServerSocketManager::SetParkingOpen(bool AOpen)
{
    FParkingOpen.store(AOpen);
    // A thread that saw the lists open under a list's lock has linked its connection once that lock is free again.
    for (TParkShard& shard : FParkShards)
        std::lock_guard<std::mutex> guard(shard.Lock);
}

int32_t TCVNServerSocketManager::ParkedConnections() const
{
    int32_t count = 0;
    for (const TParkShard& shard : FParkShards)
        count += shard.Count.load(std::memory_order_relaxed);
    return count;
}

void TCVNServerSocketManager::Unlink(TParkShard& AShard, TCVNParkedConnection* AConnection)
{
    if (AConnection->Previous != nullptr)
        AConnection->Previous->Next = AConnection->Next;
    else
        AShard.First = AConnection->Next;
    if (AConnection->Next != nullptr)
        AConnection->Next->Previous = AConnection->Previous;
    else
        AShard.Last = AConnection->Previous;
    AConnection->Previous = nullptr;
    AConnection->Next = nullptr;
    AShard.Count.store(AShard.Count.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
}

bool TCVNServerSocketManager::Park(std::unique_ptr<TCVNParkedConnection>& AConnection)
{
    TCVNParkedConnection* connection = AConnection.get();
    connection->ParkedSince = MonotonicMilliseconds();
    connection->Shard = static_cast<int>(static_cast<unsigned>(connection->Socket) % ParkShardCount);
    TParkShard& shard = FParkShards[connection->Shard];
    {
        std::lock_guard<std::mutex> guard(shard.Lock);
        if (!FParkingOpen || FDisconnecting.load())
            return false;
        connection->Previous = shard.Last;
        connection->Next = nullptr;
        if (shard.Last != nullptr)
            shard.Last->Next = connection;
        else
            shard.First = connection;
        shard.Last = connection;
        shard.Count.store(shard.Count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        // Until it is armed only this thread can take it out of the list again: no event of it can be out, and a
        // stopping listener waits for this step before it closes the list's connections. The idle time-out may
        // shut its receiving side meanwhile; arming reports that at once.
        FArming.fetch_add(1);
    }
    epoll_event event{};
    // One-shot: the descriptor stays in the set, disarmed, while a thread serves it; parking arms it again.
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.ptr = connection;
    const bool armed = ::epoll_ctl(FEpoll, EPOLL_CTL_MOD, connection->Socket, &event) == 0 ||
                       ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, connection->Socket, &event) == 0;
    if (armed) {
        AConnection.release(); // the list owns it now (a poller may have taken it already)
    } else {
        std::lock_guard<std::mutex> guard(shard.Lock);
        Unlink(shard, connection);
    }
    FArming.fetch_sub(1);
    return armed;
}

void TCVNServerSocketManager::ListenerEventTaken()
{
    // The listener is the pollers' (and, while they are busy, the accept thread's): armed again for them.
    if (PollingThreadLimit() > 0)
        ArmListener();
    else
        FListenerPolling.store(lpGivenBack); // no pollers any more (the cache was emptied)
}

std::unique_ptr<TCVNParkedConnection> TCVNServerSocketManager::TakeReadyParked(
    std::vector<std::unique_ptr<TCVNParkedConnection>>& AMore)
{
    // Threads that always find more work never sleep: past a few per processor they only take turns on the
    // processors, and a thread preempted between taking a connection and answering it holds that request for a
    // whole round of time slices. Beyond the bound a thread waits (for its own client, or in the set) as before,
    // so that as many threads run as the processors can carry. Lingering threads sleep and are not counted.
    if (FNumThreads.load(std::memory_order_relaxed) - FLingering.load(std::memory_order_relaxed) > FRunLimit)
        return nullptr;
    // Counted like a thread that arms a connection: a stopping listener closes the set only after it, and once the
    // set is closing nothing is looked at.
    FArming.fetch_add(1);
    struct TArmingGuard {
        std::atomic<int32_t>& Count;
        ~TArmingGuard() { Count.fetch_sub(1); }
    } guard{FArming};
    if (!FParkingOpen.load())
        return nullptr;
    // A few at once: under load the ready connections outnumber the threads that come for them, and each further
    // one taken here costs no system call of its own. Threads waiting in the set are woken by the kernel as the
    // bytes arrive, before this look, so taking only one while some wait saved nothing (measured: a look per
    // request either way).
    const int wanted = ReadyBatch;
    std::unique_ptr<TCVNParkedConnection> first;
    // A few looks at most: an idle connection that is only to be closed, or an event that is not a connection's,
    // does not make the caller wait for its own connection while another one's request is ready behind it.
    for (int tries = 0; tries < 3 && !first; ++tries) {
        epoll_event events[ReadyBatch];
        const int count = ::epoll_wait(FEpoll, events, wanted, 0);
        if (count <= 0)
            return nullptr;
        TCVNParkedConnection* ready[ReadyBatch];
        uint32_t readyEvents[ReadyBatch];
        int readyCount = 0;
        for (int i = 0; i < count; ++i) {
            void* const what = events[i].data.ptr;
            if (what == this) {
                // A new connection: left to a poller or the accept thread, which start it.
                ListenerEventTaken();
                continue;
            }
            // The wake and offer events stay ready (they are not one-shot) for the threads they are meant for.
            if (what == nullptr || what == &FOfferEvent)
                continue;
            ready[readyCount] = static_cast<TCVNParkedConnection*>(what);
            readyEvents[readyCount++] = events[i].events;
        }
        // Each out of its list. The listener's stop waits for this thread (counted in FArming) before it closes the
        // lists: those left in them once the lists are closed are closed with them.
        bool expired[ReadyBatch];
        int takenCount = 0;
        for (int i = 0; i < readyCount; ++i) {
            TParkShard& shard = FParkShards[ready[i]->Shard];
            std::lock_guard<std::mutex> park(shard.Lock);
            if (!FParkingOpen)
                break;
            Unlink(shard, ready[i]);
            expired[i] = ready[i]->Expired;
            ++takenCount;
        }
        for (int i = 0; i < takenCount; ++i) {
            std::unique_ptr<TCVNParkedConnection> taken(ready[i]);
            if (OnlyToClose(expired[i], readyEvents[i], taken->Socket))
                CloseParked(std::move(taken));
            else if (!first)
                first = std::move(taken);
            else
                AMore.push_back(std::move(taken));
        }
        if (count < wanted)
            break;
    }
    return first;
}

void TCVNServerSocketManager::Repark(std::unique_ptr<TCVNParkedConnection> AConnection)
{
    // Its bytes are still unread: armed again, it is reported at once to whoever waits in the set.
    if (!Park(AConnection))
        CloseParked(std::move(AConnection));
}

void TCVNServerSocketManager::WatchParked(TCVNServerParkThread& AThread)
{
    constexpr int MaxEvents = 64;
    epoll_event events[MaxEvents];
    int32_t pause = FParkHandOverPause.load(); // milliseconds between looks while every poller is busy
    while (!AThread.Terminated()) {
        const int32_t idleTimeout = FIdleTimeout.load();
        const int32_t firstPause = FParkHandOverPause.load();
        int count = 0;
        if (PollingThreadLimit() <= 0) {
            // No pollers: this thread hands every connection whose bytes arrive to a thread of the cache (idle
            // connections are checked once a second).
            count = ::epoll_wait(FEpoll, events, MaxEvents, 1000);
        } else if (FNumPollers.load() > 0) {
            // Pollers take what arrives: sleep until the last of them leaves.
            FParkSleeping.store(true);
            if (FNumPollers.load() > 0)
                FParkSleep.WaitFor(1000);
            FParkSleeping.store(false);
            pause = firstPause;
        } else {
            // Every poller is busy. They come back for what arrives unless long requests hold them all: only when
            // none took anything for a moment does this thread hand what is ready to other threads. It never waits
            // in the set itself, where it would be woken before the pollers that queued after it.
            const uint32_t takes = FPollTakes.load();
            FParkSleep.WaitFor(static_cast<uint32_t>(pause));
            if (FNumPollers.load() == 0 && FPollTakes.load() == takes && !AThread.Terminated()) {
                count = ::epoll_wait(FEpoll, events, MaxEvents, 0);
                pause = count > 0 ? firstPause : std::min(pause * 2, std::max(firstPause, 64));
            } else {
                pause = firstPause;
            }
        }
        if (AThread.Terminated())
            break;
        for (int i = 0; i < count; ++i) {
            if (events[i].data.ptr == this) {
                ListenerEventTaken();
                continue;
            }
            auto* connection = static_cast<TCVNParkedConnection*>(events[i].data.ptr);
            if (connection == nullptr) {
                uint64_t value = 0;
                [[maybe_unused]] const ssize_t read = ::read(FWakeEvent, &value, sizeof(value));
                continue;
            }
            if (events[i].data.ptr == &FOfferEvent) {
                uint64_t value = 0;
                std::unique_ptr<TCVNSocketManager> offered;
                if (::read(FOfferEvent, &value, sizeof(value)) == sizeof(value))
                    offered = TakeOffered();
                if (!offered)
                    continue;
                try {
                    std::lock_guard<std::mutex> dispatch(FDispatchLock);
                    FreeEndingThreads(false);
                    if (WaitForThread())
                        GetClientThread(offered);
                } catch (...) {
                }
                if (offered)
                    CloseOffered(std::move(offered));
                continue;
            }
            bool close = false;
            std::unique_ptr<TCVNParkedConnection> taken = TakeParked(connection, events[i].events, close);
            if (!taken)
                continue;
            // Closed where it waits: taking a thread for it could make a listener short of threads close another
            // connection only to see this one go.
            if (close) {
                CloseParked(std::move(taken));
                continue;
            }
            try {
                ResumeParked(std::move(taken));
            } catch (...) {
                // The connection is closed; the others go on.
            }
        }
        if (count <= 0 && FTrimPending.exchange(false))
            ::malloc_trim(0);
        if (idleTimeout <= 0)
            continue;
        // Connections idle too long are not taken from the list here: the event of one may be on its way to a
        // poller at this moment, and whoever takes a connection from the list owns it. Shutting its receiving side
        // wakes the set for it (unless that event is out already), and the thread that takes it closes it.
        const int64_t oldest = MonotonicMilliseconds() - static_cast<int64_t>(idleTimeout) * 1000;
        for (TParkShard& shard : FParkShards) {
            std::lock_guard<std::mutex> guard(shard.Lock);
            for (TCVNParkedConnection* connection = shard.First;
                 connection != nullptr && connection->ParkedSince <= oldest; connection = connection->Next) {
                if (!connection->Expired) {
                    connection->Expired = true;
                    ::shutdown(connection->Socket, SHUT_RD);
                }
            }
        }
    }
}

std::unique_ptr<TCVNParkedConnection> TCVNServerSocketManager::TakeParked(TCVNParkedConnection* AConnection,
                                                                          uint32_t AEvents, bool& AClose)
{
    std::unique_ptr<TCVNParkedConnection> taken;
    bool expired = false;
    {
        TParkShard& shard = FParkShards[AConnection->Shard];
        std::lock_guard<std::mutex> guard(shard.Lock);
        if (!FParkingOpen)
            return nullptr; // it stays in the list, which the stopping listener closes
        Unlink(shard, AConnection);
        taken.reset(AConnection);
        expired = taken->Expired;
    }
    AClose = OnlyToClose(expired, AEvents, taken->Socket);
    return taken;
}

void TCVNServerSocketManager::ResumeParked(std::unique_ptr<TCVNParkedConnection> AConnection)
{
    std::lock_guard<std::mutex> dispatch(FDispatchLock);
    FreeEndingThreads(false);
    if (!WaitForThread()) {
        CloseParked(std::move(AConnection));
        return;
    }
    TCVNServerClientThread* thread = nullptr;
    try {
        thread = TakeClientThread(AConnection->ClientSocket.get());
    } catch (...) {
        CloseParked(std::move(AConnection));
        throw;
    }
    thread->ResumeConnection(std::move(AConnection));
}

void TCVNServerSocketManager::CloseParked(std::unique_ptr<TCVNParkedConnection> AConnection)
{
    if (!AConnection)
        return;
    try {
        AConnection->IOManager->Shutdown();
    } catch (...) {
    }
    AConnection->IOManager->SetSocketManager(nullptr);
    try {
        AConnection->ClientSocket->Disconnect(); // reports the disconnect, which is counted
    } catch (...) {
    }
    GiveIOManager(std::move(AConnection->IOManager));
}

bool TCVNServerSocketManager::OfferToPoller(std::unique_ptr<TCVNSocketManager>& AClientSocket)
{
    if (FNumPollers.load() == 0 || FThreadStack.Count() > 0)
        return false;
    {
        std::lock_guard<std::mutex> guard(FOfferLock);
        FOffered.push_back(std::move(AClientSocket));
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(FOfferEvent, &one, sizeof(one));
    return true;
}

std::unique_ptr<TCVNSocketManager> TCVNServerSocketManager::TakeOffered()
{
    std::lock_guard<std::mutex> guard(FOfferLock);
    if (FOffered.empty())
        return nullptr;
    std::unique_ptr<TCVNSocketManager> offered = std::move(FOffered.front());
    FOffered.erase(FOffered.begin());
    return offered;
}

void TCVNServerSocketManager::CloseOffered(std::unique_ptr<TCVNSocketManager> AClientSocket)
{
    AClientSocket->SetOnSocketEvent(nullptr);
    try {
        AClientSocket->Disconnect();
    } catch (...) {
    }
    ClientConnected(AClientSocket.get(), false);
}

bool TCVNServerSocketManager::BeginPolling(TCVNServerClientThread* AThread)
{
    if (FPollLimit <= 0 || AThread->Terminated())
        return false;
    const int32_t pollers = FNumPollers.load();
    if (FDisconnecting.load() || pollers >= FPollLimit || FThreadStack.Count() + pollers >= FThreadCacheSize.load())
        return false;
    // Counted first, then the set looked at: a stop closes the set first, then waits for the count to fall to 0,
    // so either it waits for this poller (which finds the set closed as it polls, and leaves) or this one sees the
    // set closed here.
    FNumPollers.fetch_add(1);
    if (!FParkingOpen.load()) {
        EndPolling();
        return false;
    }
    return true;
}

void TCVNServerSocketManager::EndPolling()
{
    if (FNumPollers.fetch_sub(1) != 1)
        return;
    if (FParkSleeping.exchange(false))
        FParkSleep.Signal();
    if (FAcceptSleeping.exchange(false))
        FAcceptSleep.Signal();
}

void TCVNServerSocketManager::PollListener()
{
    if (PollingThreadLimit() <= 0)
        return;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.ptr = this;
    if (::epoll_ctl(FEpoll, EPOLL_CTL_ADD, Socket(), &event) == 0)
        FListenerPolling.store(lpPolled);
}

void TCVNServerSocketManager::UnpollListener()
{
    // Before the descriptor is closed: a stopping listener wakes no poller any more.
    if (FListenerPolling.exchange(lpNone) != lpNone && FEpoll >= 0)
        ::epoll_ctl(FEpoll, EPOLL_CTL_DEL, Socket(), nullptr);
}

void TCVNServerSocketManager::ArmListener()
{
    TSocketUse use(*this);
    if (use.Socket() < 0 || FDisconnecting.load())
        return;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.ptr = this;
    ::epoll_ctl(FEpoll, EPOLL_CTL_MOD, use.Socket(), &event);
}

bool TCVNServerSocketManager::WaitWhilePollersAccept()
{
    if (FListenerPolling.load() != lpPolled || FNumPollers.load() == 0 || FDisconnecting.load())
        return false;
    FAcceptSleeping.store(true);
    if (FNumPollers.load() > 0 && !FDisconnecting.load())
        FAcceptSleep.WaitFor(1000);
    FAcceptSleeping.store(false);
    return true;
}

std::unique_ptr<TCVNSocketManager> TCVNServerSocketManager::AcceptForPoller()
{
    int socket = -1;
    int code = 0;
    {
        TSocketUse use(*this);
        if (use.Socket() < 0 || FDisconnecting.load())
            return nullptr;
        socket = ::accept4(use.Socket(), nullptr, nullptr, SOCK_CLOEXEC);
        code = socket < 0 ? errno : 0;
        // Armed again at once: the next connection wakes another poller while this one serves.
        if (socket >= 0 || TransientAcceptError(code)) {
            epoll_event event{};
            event.events = EPOLLIN | EPOLLONESHOT;
            event.data.ptr = this;
            ::epoll_ctl(FEpoll, EPOLL_CTL_MOD, use.Socket(), &event);
        }
    }
    if (socket < 0) {
        // Out of descriptors or the like: the accept thread takes over, pausing between tries (the listener
        // stays disarmed here until it accepts again).
        if (!TransientAcceptError(code) && FListenerPolling.load() == lpPolled) {
            FListenerPolling.store(lpGivenBack);
            FAcceptSleep.Signal();
        }
        return nullptr;
    }
    try {
        return AdoptAccepted(socket);
    } catch (...) {
        return nullptr; // a failing handler ends this connection only
    }
}

void TCVNServerSocketManager::LeavePolling(TCVNServerClientThread& AThread)
{
    // A stopping listener frees this manager once no poller is left: it also waits for the pollers still on their
    // way to the cache, so that nothing here touches freed memory after the poller count fell to 0.
    FPollersLeaving.fetch_add(1);
    EndPolling();
    PutClientThread(&AThread);
    FPollersLeaving.fetch_sub(1);
}

bool TCVNServerSocketManager::AdmitPoller(TCVNServerClientThread& AThread)
{
    std::lock_guard<std::mutex> dispatch(FDispatchLock);
    // While pollers accept, the accept thread sleeps: threads that left a full cache are freed here too (looked
    // at only when there are some: this runs for every request a poller takes).
    if (FEndingCount.load(std::memory_order_relaxed) > 0)
        FreeEndingThreads(false);
    if (!WaitForThread())
        return false;
    try {
        AddThread(&AThread);
    } catch (...) {
        return false;
    }
    FPollTakes.fetch_add(1, std::memory_order_relaxed);
    EndPolling();
    return true;
}

bool TCVNServerSocketManager::PollParked(TCVNServerClientThread& AThread)
{
    const auto parkingOpen = [this] { return FParkingOpen.load(); };
    epoll_event event{};
    // Counted as a poller until it is in the active table (or has left): a stopping listener waits for both.
    while (!AThread.Terminated()) {
        const int count = ::epoll_wait(FEpoll, &event, 1, 1000);
        if (count < 0 && errno != EINTR)
            break;
        if (count <= 0 || event.data.ptr == nullptr) { // a time-out, or the wake event of a stopping listener
            if (!parkingOpen())
                break;
            continue;
        }
        if (event.data.ptr == this || event.data.ptr == &FOfferEvent) {
            // A new connection: accepted here from the listener, or offered by the accept thread.
            std::unique_ptr<TCVNSocketManager> incoming;
            if (event.data.ptr == this) {
                incoming = AcceptForPoller();
            } else {
                uint64_t value = 0;
                if (::read(FOfferEvent, &value, sizeof(value)) == sizeof(value)) // otherwise another thread took it
                    incoming = TakeOffered();
            }
            if (!incoming)
                continue;
            if (!AdmitPoller(AThread)) {
                CloseOffered(std::move(incoming));
                break;
            }
            AThread.TakeUpConnection(std::move(incoming));
            return true;
        }
        bool close = false;
        std::unique_ptr<TCVNParkedConnection> taken =
            TakeParked(static_cast<TCVNParkedConnection*>(event.data.ptr), event.events, close);
        if (!taken)
            break;
        if (close) {
            CloseParked(std::move(taken));
            continue;
        }
        if (!AdmitPoller(AThread)) {
            CloseParked(std::move(taken));
            break;
        }
        GiveIOManager(AThread.TakeUpParked(std::move(taken)));
        return true;
    }
    LeavePolling(AThread);
    return false;
}

void TCVNServerSocketManager::PutClientThread(TCVNServerClientThread* AThread)
{
    std::lock_guard<std::recursive_mutex> guard(FCacheLock);
    // While stopping every thread goes to the cache, which Disconnect then clears. Pollers count as cached.
    if (!FDisconnecting.load() &&
        (AThread->Terminated() || FThreadStack.Count() + FNumPollers.load() >= FThreadCacheSize.load())) {
        AThread->Terminate();
        std::lock_guard<std::mutex> ending(FEndingLock);
        FEndingThreads.push_back(AThread);
        FEndingCount.store(static_cast<int32_t>(FEndingThreads.size()), std::memory_order_relaxed);
        return;
    }
    FThreadStack.Push(AThread);
}

void TCVNServerSocketManager::FreeEndingThreads(bool AWait)
{
    std::vector<TCVNServerClientThread*> threads;
    {
        std::lock_guard<std::mutex> guard(FEndingLock);
        if (AWait) {
            threads.swap(FEndingThreads);
        } else {
            auto finished = std::stable_partition(FEndingThreads.begin(), FEndingThreads.end(),
                                                  [](TCVNServerClientThread* AThread) { return !AThread->Finished(); });
            threads.assign(finished, FEndingThreads.end());
            FEndingThreads.erase(finished, FEndingThreads.end());
        }
        FEndingCount.store(static_cast<int32_t>(FEndingThreads.size()), std::memory_order_relaxed);
    }
    for (TCVNServerClientThread* thread : threads) {
        thread->WaitFor();
        delete thread;
    }
    // What the ended threads used goes back to the system soon (the park thread does it, outside every lock).
    if (!threads.empty())
        FTrimPending.store(true);
}

void TCVNServerSocketManager::AddThread(TCVNServerClientThread* AThread)
{
    TCVNSpinWriteGuard guard(FThreadsLock);
    if (!FThreads)
        throw ECVNSocketException(u"Cannot perform this operation when the socket is closed");
    FThreads->AddObject(AThread->FEntry.get(), false);
    FNumThreads.fetch_add(1);
}

bool TCVNServerSocketManager::ReturnClientThread(TCVNServerClientThread* AThread)
{
    // Most threads wait in the parked set next, without the cache lock that every request would otherwise queue
    // on. Counted as a poller before it leaves the active table, the thread is never unknown to a stopping
    // listener: that one empties the parked set, waiting for every poller to reach the cache, before it lists the
    // active table.
    if (BeginPolling(AThread)) {
        {
            TCVNSpinWriteGuard guard(FThreadsLock);
            if (FThreads && FThreads->RemoveObject(AThread->FEntry.get(), false))
                FNumThreads.fetch_sub(1);
        }
        AThread->FAssigned.store(false);
        ThreadFreed();
        return true;
    }
    bool polling = false;
    {
        // One step under the cache lock, under which a stopping listener takes stock of its threads: it finds this
        // one in the active table (and waits for it to end) or already in the cache, the ending list or the parked
        // set (which it empties and waits for), never on its way between them, unknown to all of them.
        std::lock_guard<std::recursive_mutex> cache(FCacheLock);
        {
            TCVNSpinWriteGuard guard(FThreadsLock);
            if (FThreads && FThreads->RemoveObject(AThread->FEntry.get(), false))
                FNumThreads.fetch_sub(1);
        }
        AThread->FAssigned.store(false);
        polling = BeginPolling(AThread);
        if (!polling)
            PutClientThread(AThread);
    }
    // Accounted for again: the listener ends this thread before it can be freed, so it may still be used here.
    ThreadFreed();
    return polling;
}

void TCVNServerSocketManager::ThreadFreed()
{
    // The event's lock would be taken for every request otherwise: it is signalled only when someone waits for a
    // thread (WaitForThread announces that before it looks at the count a last time) or for the threads to finish
    // their requests (a stopping listener).
    if (FThreadWanted.load() || FDisconnecting.load())
        FThreadFreed.Signal();
}

bool TCVNServerSocketManager::WaitForThread()
{
    while (!FDisconnecting.load()) {
        if (FNumThreads.load() < FThreadLimit) {
            FThreadWanted.store(false);
            return true;
        }
        // Announced, then the count looked at again: a thread that leaves the active table after that look sees
        // the announcement and signals (see ThreadFreed).
        FThreadWanted.store(true);
        if (FNumThreads.load() < FThreadLimit)
            continue;
        ReclaimConnection();
        FThreadFreed.WaitFor(100);
    }
    FThreadWanted.store(false);
    return false;
}

void TCVNServerSocketManager::ReclaimConnection()
{
    TCVNServerClientThread* idle = nullptr;
    TCVNServerClientThread* receiving = nullptr;
    int64_t idleSince = 0;
    int64_t receivingSince = 0;
    {
        TCVNSpinReadGuard guard(FThreadsLock);
        if (!FThreads)
            return;
        int32_t handle = 0;
        TCVNHandleObject* entry = nullptr;
        while (FThreads->NextObject(handle, entry)) {
            TCVNServerClientThread* thread = static_cast<TCVNClientThreadEntry*>(entry)->Thread;
            const int phase = thread->FPhase.load();
            const int64_t since = thread->FPhaseSince.load();
            if (phase == cpClosing || phase == cpLeaving)
                return; // its thread is about to be free
            if (phase == cpIdle && (idle == nullptr || since < idleSince)) {
                idle = thread;
                idleSince = since;
            } else if (phase == cpReceiving && (receiving == nullptr || since < receivingSince)) {
                receiving = thread;
                receivingSince = since;
            }
        }
    }
    // The threads are freed only under the dispatch lock, which the caller holds, or after the listener stopped, so
    // the pointers stay valid; the phase is checked again as the connection is closed.
    if (idle != nullptr && idle->CloseInPhase(cpIdle))
        return;
    if (receiving != nullptr)
        receiving->CloseInPhase(cpReceiving);
}

void TCVNServerSocketManager::FinishRequests(const std::vector<TCVNServerClientThread*>& AThreads)
{
    const int32_t grace = FStopGracePeriod.load();
    if (grace <= 0)
        return;
    // A connection moves between its phases meanwhile (a request just answered goes back to waiting): each is looked
    // at again until none is busy any more.
    const int64_t deadline = MonotonicMilliseconds() + grace;
    for (;;) {
        bool busy = false;
        for (TCVNServerClientThread* thread : AThreads) {
            if (!thread->FAssigned.load() || thread->CloseInPhase(cpIdle) || thread->CloseInPhase(cpReceiving))
                continue;
            const int phase = thread->FPhase.load();
            busy = busy || phase == cpBusy || phase == cpLeaving;
        }
        if (!busy || MonotonicMilliseconds() >= deadline)
            return;
        FThreadFreed.WaitFor(20);
    }
}

void TCVNServerSocketManager::StopThreads()
{
    std::vector<TCVNServerClientThread*> threads;
    {
        // Under the cache lock: no thread is between the active table and the cache as they are listed (see
        // ReturnClientThread). The ones listed go to the cache as they end; the others are in it already, or in the
        // ending list, and the parked set is empty by now.
        std::lock_guard<std::recursive_mutex> cache(FCacheLock);
        TCVNSpinReadGuard guard(FThreadsLock);
        if (FThreads) {
            int32_t handle = 0;
            TCVNHandleObject* entry = nullptr;
            while (FThreads->NextObject(handle, entry))
                threads.push_back(static_cast<TCVNClientThreadEntry*>(entry)->Thread);
        }
    }
    FinishRequests(threads);
    // All are told first, so that their connections close together; then each is awaited. None is freed before
    // the cache is cleared, so the pointers stay valid.
    for (TCVNServerClientThread* thread : threads)
        thread->Terminate();
    for (TCVNServerClientThread* thread : threads) {
        thread->WaitFor();
        // A thread told to end before it began to run never took up its connection: the connection is closed here
        // and the thread goes to the cache like the others, so that both are freed.
        if (thread->FAssigned.load())
            thread->ServeConnection();
    }
}

void TCVNServerSocketManager::Disconnect()
{
    std::lock_guard<std::recursive_mutex> stop(FStopLock);
    if (!Connected() && !FDataServerAcceptThread && !FThreads) {
        TCVNSocketManager::Disconnect(); // a descriptor without a listener (a failed start) is still closed
        return;
    }
    FDisconnecting.store(true);
    FThreadFreed.Signal(); // a connection waiting for a thread is closed
    FAcceptSleep.Signal();
    UnpollListener();
    // Each step runs whatever an earlier one raised: when this returns, every thread of the listener has ended.
    std::exception_ptr failure;
    const auto step = [&failure](const auto& AStep) {
        try {
            AStep();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    };
    step([this] {
        if (FDataServerAcceptThread)
            FDataServerAcceptThread->Terminate();
    });
    // Wakes the accept thread's wait; the descriptor is closed as that thread leaves it.
    step([this] { TCVNSocketManager::Disconnect(); });
    step([this] {
        if (FDataServerAcceptThread) {
            FDataServerAcceptThread->WaitFor();
            FDataServerAcceptThread.reset();
        }
    });
    // The dispatchers are gone: threads now only move towards the cache. Pollers leave the parked set first, then
    // the active threads end (into the cache), then the cache and the ending list are emptied.
    step([this] { StopParking(); });
    step([this] { StopThreads(); });
    step([this] { FThreadStack.Clear(); });
    step([this] { FreeEndingThreads(true); });
    {
        TCVNSpinWriteGuard guard(FThreadsLock);
        if (FThreads) {
            // Entries belong to their threads: take any left over out, so the table frees none of them.
            int32_t handle = 0;
            TCVNHandleObject* entry = nullptr;
            std::vector<TCVNHandleObject*> left;
            while (FThreads->NextObject(handle, entry))
                left.push_back(entry);
            for (TCVNHandleObject* object : left)
                FThreads->RemoveObject(object, false);
            FThreads.reset();
        }
        FNumThreads.store(0);
    }
    FDisconnecting.store(false);
    if (failure)
        std::rethrow_exception(failure);
}

bool TCVNServerSocketManager::IsAddressAllowed(std::u16string_view AAddress)
{
    std::shared_lock<std::shared_mutex> guard(FAddressLock);
    const auto matches = [AAddress](const String& AMask) { return MatchesWildcard(AAddress, AMask, 0, false); };
    return std::any_of(FAuthorizedAddresses.begin(), FAuthorizedAddresses.end(), matches) &&
           std::none_of(FBlockedAddresses.begin(), FBlockedAddresses.end(), matches);
}

TStringArray TCVNServerSocketManager::AuthorizedAddresses() const
{
    std::shared_lock<std::shared_mutex> guard(FAddressLock);
    return FAuthorizedAddresses;
}

void TCVNServerSocketManager::SetAuthorizedAddresses(TStringArray AValue)
{
    std::unique_lock<std::shared_mutex> guard(FAddressLock);
    FAuthorizedAddresses = std::move(AValue);
}

TStringArray TCVNServerSocketManager::BlockedAddresses() const
{
    std::shared_lock<std::shared_mutex> guard(FAddressLock);
    return FBlockedAddresses;
}

void TCVNServerSocketManager::SetBlockedAddresses(TStringArray AValue)
{
    std::unique_lock<std::shared_mutex> guard(FAddressLock);
    FBlockedAddresses = std::move(AValue);
}

void TCVNServerSocketManager::GetStatistics(TCVNSocketStatistics& AStatistics)
{
    AStatistics.TotalReads = FTotalReads.Take();
    AStatistics.TotalWrites = FTotalWrites.Take();
}

void TCVNServerSocketManager::AddReads(int32_t ANumBytes)
{
    if (ANumBytes > 0 && FStatisticsEnabled.load())
        FTotalReads.Add(ANumBytes);
}

void TCVNServerSocketManager::AddWrites(int32_t ANumBytes)
{
    if (ANumBytes > 0 && FStatisticsEnabled.load())
        FTotalWrites.Add(ANumBytes);
}

void TCVNServerSocketManager::DoThreadEnd(TCVNThread* AThread)
{
    if (FOnThreadEnd)
        FOnThreadEnd(this, AThread);
}

void TCVNServerSocketManager::DoThreadStart(TCVNThread* AThread)
{
    if (FOnThreadStart)
        FOnThreadStart(this, AThread);
}

void TCVNServerSocketManager::DoClientConnect(TCVNSocketManager* ASocket)
{
    if (FOnClientConnect)
        FOnClientConnect(this, ASocket);
}

void TCVNServerSocketManager::DoClientDisconnect(TCVNSocketManager* ASocket)
{
    if (FOnClientDisconnect)
        FOnClientDisconnect(this, ASocket);
}

void TCVNServerSocketManager::DoClientError(TCVNSocketManager* ASocket, TCVNSocketError AError, int32_t& AErrorCode)
{
    if (FOnClientError)
        FOnClientError(this, ASocket, AError, AErrorCode);
}

void TCVNServerSocketManager::ClientConnected(TCVNSocketManager* ASocket, bool AConnected)
{
    if (AConnected) {
        FNumConnections.fetch_add(1);
        DoClientConnect(ASocket);
    } else {
        FNumConnections.fetch_sub(1);
        DoClientDisconnect(ASocket);
    }
}

// ---- Connection thread ----------------------------------------------------------------------------------------------

TCVNServerClientThread::TCVNServerClientThread(TCVNServerSocketManager* ASocketManager)
    : FServerSocketManager(ASocketManager), FIOManager(CreateSocketIOManager(ASocketManager->Secure())),
      FEntry(std::make_unique<TCVNClientThreadEntry>(this))
{
    FIOManager->SetOnRead([ASocketManager](int32_t ANumBytes) { ASocketManager->AddReads(ANumBytes); });
    FIOManager->SetOnWrite([ASocketManager](int32_t ANumBytes) { ASocketManager->AddWrites(ANumBytes); });
}

TCVNServerClientThread::~TCVNServerClientThread()
{
    StopThread();
    if (FIOManager)
        FIOManager->SetSocketManager(nullptr);
    FClientSocketManager.reset();
}

void TCVNServerClientThread::Terminate()
{
    TCVNThread::Terminate();
    Wake();
    std::lock_guard<std::mutex> guard(FClientLock);
    if (FClientSocketManager)
        FClientSocketManager->Interrupt();
}

void TCVNServerClientThread::Disconnect()
{
    if (!Connected())
        return;
    try {
        FClientSocketManager->Disconnect();
    } catch (...) {
        // Closing a connection never fails.
    }
}

bool TCVNServerClientThread::SetConnectionPhase(TCVNConnectionPhase APhase)
{
    FPhaseSince.store(MonotonicMilliseconds());
    int current = FPhase.load();
    do {
        if (current == cpClosing)
            return false;
        if (current == APhase)
            return true;
    } while (!FPhase.compare_exchange_weak(current, APhase));
    return true;
}

bool TCVNServerClientThread::CloseInPhase(TCVNConnectionPhase APhase)
{
    int expected = APhase;
    if (!FPhase.compare_exchange_strong(expected, cpClosing))
        return false;
    std::lock_guard<std::mutex> guard(FClientLock);
    if (FClientSocketManager)
        FClientSocketManager->Interrupt();
    return true;
}

bool TCVNServerClientThread::Connected()
{
    return FClientSocketManager != nullptr && FClientSocketManager->Connected();
}

String TCVNServerClientThread::RemoteAddress()
{
    if (FClientSocketManager == nullptr)
        return String();
    if (FRemoteAddress.empty())
        FRemoteAddress = FClientSocketManager->RemoteAddress();
    return FRemoteAddress;
}

void TCVNServerClientThread::BindSocketEvents(TCVNSocketManager& AClientSocket)
{
    AClientSocket.SetOnSocketEvent([this](TCVNObject*, TCVNSocketManager* AManager, TCVNSocketEvent AEvent) {
        DoSocketEvent(AManager, AEvent);
    });
    AClientSocket.SetOnErrorEvent(
        [this](TCVNObject*, TCVNSocketManager* AManager, TCVNSocketError AError, int32_t& ACode) {
            DoSocketError(AManager, AError, ACode);
        });
}

void TCVNServerClientThread::AssignConnection(std::unique_ptr<TCVNSocketManager> AClientSocket)
{
    TakeUpConnection(std::move(AClientSocket));
    Wake();
}

void TCVNServerClientThread::TakeUpConnection(std::unique_ptr<TCVNSocketManager> AClientSocket)
{
    BindSocketEvents(*AClientSocket);
    // A thread whose last connection was parked gave its I/O manager away with it.
    std::unique_ptr<TCVNSocketIOManager> manager = FIOManager ? nullptr : FServerSocketManager->TakeIOManager();
    {
        std::lock_guard<std::mutex> guard(FClientLock);
        if (manager)
            FIOManager = std::move(manager);
        FClientSocketManager = std::move(AClientSocket);
        FIOManager->SetSocketManager(FClientSocketManager.get());
    }
    FPhase.store(cpBusy);
    FAssigned.store(true);
}

void TCVNServerClientThread::ResumeConnection(std::unique_ptr<TCVNParkedConnection> AConnection)
{
    std::unique_ptr<TCVNSocketIOManager> idle = TakeUpParked(std::move(AConnection));
    Wake();
    FServerSocketManager->GiveIOManager(std::move(idle));
}

std::unique_ptr<TCVNSocketIOManager> TCVNServerClientThread::TakeUpParked(std::unique_ptr<TCVNParkedConnection> AConnection)
{
    BindSocketEvents(*AConnection->ClientSocket);
    std::unique_ptr<TCVNSocketIOManager> idle;
    {
        std::lock_guard<std::mutex> guard(FClientLock);
        idle = std::move(FIOManager);
        FIOManager = std::move(AConnection->IOManager);
        FClientSocketManager = std::move(AConnection->ClientSocket);
        FIOManager->SetSocketManager(FClientSocketManager.get());
    }
    FRemoteAddress = std::move(AConnection->RemoteAddress);
    // The emptied record is kept for this thread's next park.
    AConnection->Expired = false;
    FSpareParked = std::move(AConnection);
    FResumed = true;
    FPhase.store(cpBusy);
    FAssigned.store(true);
    return idle;
}

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the wake word is waited on as a futex");

void TCVNServerClientThread::Wake()
{
    if (FWake.exchange(1, std::memory_order_release) == 2)
        ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&FWake), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void TCVNServerClientThread::WaitForWake()
{
    for (;;) {
        uint32_t state = FWake.load(std::memory_order_acquire);
        if (state == 1) {
            if (FWake.compare_exchange_weak(state, 0, std::memory_order_acquire))
                return;
            continue;
        }
        if (state == 0 && !FWake.compare_exchange_weak(state, 2, std::memory_order_relaxed))
            continue;
        // Returns at once when the word is no longer 2 (a wake came first); signals and spurious returns loop.
        ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&FWake), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
    }
}

int32_t TCVNServerSocketManager::BeginLinger()
{
    constexpr int32_t LingerMilliseconds = 2;
    if (FLingerScore.load(std::memory_order_relaxed) < 16 &&
        (FLingerProbe.fetch_add(1, std::memory_order_relaxed) & 15) != 0)
        return 0;
    if (FLingering.fetch_add(1, std::memory_order_relaxed) >= FLingerLimit) {
        FLingering.fetch_sub(1, std::memory_order_relaxed);
        return 0;
    }
    return LingerMilliseconds;
}


void TCVNServerSocketManager::EndLinger(bool ARequestCame)
{
    FLingering.fetch_sub(1, std::memory_order_relaxed);
    // A connection waiting for a thread waited for this one to park its connection: it looks again at once.
    if (ARequestCame && FThreadWanted.load(std::memory_order_relaxed))
        FThreadFreed.Signal();
    // Not exact under concurrent updates, and need not be: it only steers a guess.
    const int32_t score = FLingerScore.load(std::memory_order_relaxed);
    FLingerScore.store(ARequestCame ? std::min(score + 1, 64) : std::max(score - 4, 0), std::memory_order_relaxed);
}

bool TCVNServerClientThread::ParkWhenIdle(bool ALook)
{
    // Bytes that are already here are served at once: parking would only hand them to another thread. They are
    // taken with the look (a receive that does not wait), so the read that follows needs no system call.
    if (FParkRefused || Terminated() || !Connected() ||
        (ALook ? FIOManager->ReceiveWaiting() : FIOManager->InputPending()))
        return false;
    // From here the thread is about to be free: a listener short of threads waits for it (the connection it hands
    // to the parked set may come back at once, for a request or a close) rather than close another connection.
    // Closed by the listener already: the caller ends it.
    if (!SetConnectionPhase(cpLeaving))
        return false;
    // Another parked connection's request is ready: this thread parks its own connection and serves that one
    // next, rather than sleep for its own client while that request waits for a poller to be woken for it (a
    // context switch per request when the clients run on the server's processors).
    if (!FHeld.empty()) {
        FNext = std::move(FHeld.front());
        FHeld.erase(FHeld.begin());
    } else {
        FNext = FServerSocketManager->TakeReadyParked(FHeld);
    }
    if (FNext) {
        FParkRequested = true;
        return true;
    }
    if (!ALook) {
        if (const int32_t linger = FServerSocketManager->BeginLinger(); linger > 0) {
            bool came = false;
            try {
                came = FClientSocketManager->WaitForData(linger);
            } catch (...) {
                SetConnectionPhase(cpBusy);
                FServerSocketManager->EndLinger(false);
                throw;
            }
            if (came)
                SetConnectionPhase(cpBusy);
            FServerSocketManager->EndLinger(came);
            if (came)
                return false;
        }
    }
    FParkRequested = true;
    return true;
}

void TCVNServerClientThread::ReparkHeld()
{
    // Oldest first, so that they are reported in the order they became ready.
    for (std::unique_ptr<TCVNParkedConnection>& connection : FHeld)
        FServerSocketManager->Repark(std::move(connection));
    FHeld.clear();
}

bool TCVNServerClientThread::ParkConnection()
{
    // The record of the connection this thread took up last serves again: no allocation per request.
    std::unique_ptr<TCVNParkedConnection> connection =
        FSpareParked ? std::move(FSpareParked) : std::make_unique<TCVNParkedConnection>();
    {
        std::lock_guard<std::mutex> guard(FClientLock);
        if (Terminated() || !FClientSocketManager || !FClientSocketManager->Connected())
            return false;
        connection->Socket = FClientSocketManager->Socket();
        connection->ClientSocket = std::move(FClientSocketManager);
        connection->IOManager = std::move(FIOManager);
    }
    connection->RemoteAddress = std::move(FRemoteAddress);
    connection->IOManager->ClearReceiveDeadline();
    connection->IOManager->ReleaseIdleBuffers();
    // While parked, nothing of this thread may be called: the listener counts the close itself.
    TCVNServerSocketManager* listener = FServerSocketManager;
    connection->ClientSocket->SetOnSocketEvent(
        [listener](TCVNObject*, TCVNSocketManager* AManager, TCVNSocketEvent AEvent) {
            if (AEvent == seDisconnect)
                listener->ClientConnected(AManager, false);
        });
    connection->ClientSocket->SetOnErrorEvent(nullptr);
    if (FServerSocketManager->Park(connection))
        return true;
    // Not taken: the connection comes back to this thread unchanged.
    BindSocketEvents(*connection->ClientSocket);
    FRemoteAddress = std::move(connection->RemoteAddress);
    std::lock_guard<std::mutex> guard(FClientLock);
    FClientSocketManager = std::move(connection->ClientSocket);
    FIOManager = std::move(connection->IOManager);
    FIOManager->SetSocketManager(FClientSocketManager.get());
    return false;
}

void TCVNServerClientThread::Execute()
{
    // Connection threads run under the normal policy: a request wakes the poller that serves it (no second hand-over
    // to preempt), and on a machine busy with other work a thread of the batch policy, which never preempts on
    // wake-up, waited out other tasks' time slices for every request of a connection (a third of the requests
    // per second of a single connection).
    try {
        FServerSocketManager->DoThreadStart(this);
    } catch (...) {
    }
    try {
        while (!Terminated()) {
            if (FPolling) {
                FPolling = false;
                if (FServerSocketManager->PollParked(*this))
                    ServeConnection();
                continue;
            }
            WaitForWake();
            if (FAssigned.load())
                ServeConnection();
        }
    } catch (...) {
        // The loop never lets an exception out.
    }
    // Told to end just as it became a poller: it never waited, and goes to the cache to be freed with it.
    if (FPolling) {
        FPolling = false;
        FServerSocketManager->LeavePolling(*this);
    }
    // A connection handed over just as the thread was told to end is closed, not served.
    if (FAssigned.load())
        ServeConnection();
    try {
        FServerSocketManager->DoThreadEnd(this);
    } catch (...) {
    }
}

void TCVNServerClientThread::ServeConnection()
{
    bool parked = false;
    try {
        if (!Terminated()) {
            if (!FResumed && !FServerSocketManager->IsAddressAllowed(RemoteAddress())) {
                Disconnect(); // refused without an answer
            } else {
                try {
                    if (!FResumed)
                        StartConnection();
                    for (;;) {
                        HandleConnection();
                        if (!FParkRequested)
                            break;
                        FParkRequested = false;
                        if (ParkConnection()) {
                            parked = true;
                            if (!FNext)
                                break;
                            // The ready connection taken as this one parked: served here, as a poller would.
                            FParkRefused = false;
                            FRemoteAddress.clear();
                            FServerSocketManager->GiveIOManager(TakeUpParked(std::move(FNext)));
                            parked = false;
                            continue;
                        }
                        // The listener cannot take it (it is stopping): this thread goes on with it, and the ready
                        // connection it took goes back to the set (or is closed with it).
                        if (FNext)
                            FServerSocketManager->Repark(std::move(FNext));
                        ReparkHeld();
                        FParkRefused = true;
                        SetConnectionPhase(cpBusy);
                    }
                } catch (...) {
                    // Whatever the connection did, it ends below and the thread serves the next one.
                }
            }
        }
    } catch (...) {
    }
    // Ready connections taken just before a failure, or still held as the connection ended, go back to the set.
    if (FNext)
        FServerSocketManager->Repark(std::move(FNext));
    ReparkHeld();
    // The connection is done: a listener short of threads waits for this one (unless it closes it already).
    SetConnectionPhase(cpLeaving);
    FParkRequested = false;
    FParkRefused = false;
    FResumed = false;
    FRemoteAddress.clear();
    if (!parked) {
        try {
            EndConnection();
        } catch (...) {
        }
    }
    std::unique_ptr<TCVNSocketManager> client;
    {
        std::lock_guard<std::mutex> guard(FClientLock);
        if (FIOManager)
            FIOManager->SetSocketManager(nullptr);
        client = std::move(FClientSocketManager);
    }
    if (client) {
        try {
            client->Disconnect(); // closes the descriptor here, on the thread that used it
        } catch (...) {
        }
        client.reset();
    }
    // Last: from here on the listener may hand this thread the next connection, or it waits in the parked set.
    FPolling = FServerSocketManager->ReturnClientThread(this);
}

void TCVNServerClientThread::StartConnection()
{
    FIOManager->SetCredentialsHandle(FServerSocketManager->CredentialsHandle());
    FIOManager->StartAccepted(15);
}

void TCVNServerClientThread::EndConnection()
{
    if (!FIOManager)
        return;
    FIOManager->Shutdown();
    FIOManager->Disconnect();
    FIOManager->Reset();
}

void TCVNServerClientThread::DoSocketEvent(TCVNSocketManager* ASocket, TCVNSocketEvent ASocketEvent)
{
    if (ASocketEvent == seConnect)
        FServerSocketManager->ClientConnected(ASocket, true);
    else if (ASocketEvent == seDisconnect)
        FServerSocketManager->ClientConnected(ASocket, false);
}

void TCVNServerClientThread::DoSocketError(TCVNSocketManager* ASocket, TCVNSocketError AError, int32_t& AErrorCode)
{
    if (AError == eeSend || AError == eeReceive)
        FServerSocketManager->DoClientError(ASocket, AError, AErrorCode);
}

// ---- Server socket --------------------------------------------------------------------------------------------------

TCVNServerSocket::TCVNServerSocket(bool ASecure)
    : TCVNCustomSocket(ASecure), FServerSocketManager(std::make_unique<TCVNServerSocketManager>(-1, ASecure))
{
    RouteEvents(*FServerSocketManager);
    SetCertificateName(String(DefaultCertificateName));
}

TCVNServerSocket::~TCVNServerSocket()
{
    try {
        DoClose();
    } catch (...) {
        // A destructor reports nothing; the listener and its threads are stopped whatever failed.
    }
    FServerSocketManager->SetOnSocketEvent(nullptr);
    FServerSocketManager->SetOnErrorEvent(nullptr);
}

void TCVNServerSocket::SetMaxNumThreads(int32_t AValue)
{
    CheckClosed();
    FServerSocketManager->SetMaxNumThreads(AValue);
}

void TCVNServerSocket::DoOpen(bool ANoDelay)
{
    if (FSecure)
        LoadCredentials();
    FServerSocketManager->SetCredentialsHandle(FCertificateManager->CredentialsHandle());
    try {
        FServerSocketManager->Listen(Host(), Address(), Service(), Port(), ANoDelay);
    } catch (...) {
        if (FSecure)
            UnloadCredentials();
        throw;
    }
}

void TCVNServerSocket::DoClose()
{
    FServerSocketManager->Disconnect();
    if (FSecure)
        UnloadCredentials();
}
