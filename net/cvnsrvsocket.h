// The listening side of the socket layer: the server socket manager with its accept thread, its cache of idle
// connection threads and its address masks; the connection thread; the component-style server socket.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "foundation/cvnlocks.h"
#include "foundation/cvnthread.h"
#include "net/cvnsocket.h"

class TCVNServerSocketManager;
class TCVNServerClientThread;
class TCVNServerParkThread;
struct TCVNParkedConnection;

// What a connection is doing, as its connection thread reports it: busy (the state of every new connection until
// its thread says otherwise), idle between requests, or receiving a request that has not fully arrived. A listener
// whose threads have run short closes an idle or receiving connection to make room (cpClosing from then on). A
// thread whose connection has ended, is being parked, or waits a moment after an answer before it parks it, is
// leaving: it is about to be free, so the listener waits for it rather than close another connection.
enum TCVNConnectionPhase { cpBusy, cpIdle, cpReceiving, cpClosing, cpLeaving };

using TCVNGetSocketManagerEvent =
    std::function<void(TCVNObject* ASender, int ASocket, std::unique_ptr<TCVNSocketManager>& AClientSocket)>;
// The handler may create the connection thread (not started: the manager starts it); the manager owns it.
using TCVNGetThreadEvent = std::function<void(TCVNObject* ASender, TCVNSocketManager* AClientSocket,
                                              std::unique_ptr<TCVNServerClientThread>& ASocketThread)>;
using TCVNThreadNotifyEvent = std::function<void(TCVNObject* ASender, TCVNThread* AThread)>;

// Loops on its listener's Accept until terminated.
class TCVNServerAcceptThread : public TCVNThread {
public:
    explicit TCVNServerAcceptThread(TCVNServerSocketManager* AServerSocketManager)
        : FServerSocketManager(AServerSocketManager)
    {
    }
    ~TCVNServerAcceptThread() override;

    void Terminate() override;

protected:
    void Execute() override;

private:
    TCVNServerSocketManager* FServerSocketManager;
    TCVNEvent FBackoffEvent; // paces the loop while accept keeps failing (out of descriptors)
};

// One listening socket served by one accept thread and a set of connection threads.
//
// An accepted connection goes to an idle thread from the cache (the one that went idle last, which alone is woken);
// when the cache is empty but threads wait in the parked set (pollers, see FPollLimit), the first of them takes it;
// a thread is created only when neither has one. At most MaxNumThreads connections are served at once. One more
// waits for a thread, and the listener makes room: it closes the connection that has been idle between requests the
// longest, or, when none is idle, the one whose request has been arriving the longest (a client that sends slowly),
// so that a slow client cannot keep a normal one out. Connections busy with a request are never closed for this: when
// all are busy, the new one waits until one ends (and further ones wait in the listen queue). A thread that finishes
// its connection returns to the cache, or ends when the cache already holds ThreadCacheSize threads.
//
// Settings (cache size, maximum, address masks, events) are meant to be set while the listener is stopped; the address
// masks may also be changed while it runs. Lock order: the stop lock, then a connection thread's client lock, then
// a socket lock; the dispatch lock before the cache lock; the cache lock before the park lock, the ending lock, a
// thread's client lock and the threads spin lock; the threads spin lock is taken last (never while waiting for
// anything).
//
// Stopping: every connection thread is at each moment in exactly one of the active table, the cache, the ending list
// and the parked set (or held by the accept or park thread, which stop first), and moves between them under the
// cache lock; Disconnect ends each of them before it returns, so none uses the manager once it is stopped.
class TCVNServerSocketManager : public TCVNSocketManager {
public:
    explicit TCVNServerSocketManager(int ASocket = -1, bool ASecure = false);
    // Disconnect: stops the listener and every thread.
    ~TCVNServerSocketManager() override;

    // Listens, then creates the table of active threads and starts the accept thread. A secure listener needs the
    // TLS I/O manager ("Secure sockets are not available" otherwise).
    void Listen(std::u16string_view AName, std::u16string_view AAddress, std::u16string_view AService, int32_t APort,
                bool ANoDelay) override;
    // One step of the accept thread: accepts one connection and hands it to a connection thread. The handle, or -1.
    // While pollers accept for themselves (see FListenerPolling) the accept thread sleeps instead.
    int Accept() override;
    // Stops listening: ends the accept thread, closes every open connection, waits for every connection thread and
    // frees them. Nothing happens when the listener is stopped.
    void Disconnect() override;

    // The dotted address matches one authorised mask and no blocked mask (wildcards "*" and "?", any case).
    bool IsAddressAllowed(std::u16string_view AAddress);
    // The bytes read and written since the previous call (counted only while StatisticsEnabled).
    void GetStatistics(TCVNSocketStatistics& AStatistics);
    // Count connection traffic when statistics are enabled and ANumBytes is positive.
    virtual void AddReads(int32_t ANumBytes);
    virtual void AddWrites(int32_t ANumBytes);

    const TCVNCredentialsHandle& CredentialsHandle() const { return FCredentialsHandle; }
    void SetCredentialsHandle(const TCVNCredentialsHandle& AValue) { FCredentialsHandle = AValue; }
    int32_t ThreadCacheSize() const { return FThreadCacheSize.load(); }
    void SetThreadCacheSize(int32_t AValue) { FThreadCacheSize.store(AValue < 0 ? 0 : AValue); }
    // Takes effect when the listener opens.
    int32_t MaxNumThreads() const { return FMaxNumThreads.load(); }
    void SetMaxNumThreads(int32_t AValue) { FMaxNumThreads.store(AValue < 1 ? 1 : AValue); }
    int32_t ActiveConnections() const { return FNumConnections.load(); }
    int32_t ActiveThreads() const { return FNumThreads.load(); }
    // Idle threads: those in the cache and those waiting in the parked set for the next request.
    int32_t IdleThreads() const { return FThreadStack.Count() + FNumPollers.load(); }
    // Threads that wait in the parked set themselves, at most (see PollParked); 0 with a thread cache size of 0.
    int32_t PollingThreadLimit() const { return std::min(FPollLimit, FThreadCacheSize.load()); }
    bool StatisticsEnabled() const { return FStatisticsEnabled.load(); }
    void SetStatisticsEnabled(bool AValue) { FStatisticsEnabled.store(AValue); }
    TStringArray AuthorizedAddresses() const;
    void SetAuthorizedAddresses(TStringArray AValue);
    TStringArray BlockedAddresses() const;
    void SetBlockedAddresses(TStringArray AValue);
    bool Disconnecting() const { return FDisconnecting.load(); }

    void SetOnGetSocketManager(TCVNGetSocketManagerEvent AValue) { FOnGetSocketManager = std::move(AValue); }
    void SetOnGetThread(TCVNGetThreadEvent AValue) { FOnGetThread = std::move(AValue); }
    void SetOnThreadStart(TCVNThreadNotifyEvent AValue) { FOnThreadStart = std::move(AValue); }
    void SetOnThreadEnd(TCVNThreadNotifyEvent AValue) { FOnThreadEnd = std::move(AValue); }
    void SetOnClientConnect(TCVNSocketNotifyEvent AValue) { FOnClientConnect = std::move(AValue); }
    void SetOnClientDisconnect(TCVNSocketNotifyEvent AValue) { FOnClientDisconnect = std::move(AValue); }
    void SetOnClientError(TCVNSocketErrorEvent AValue) { FOnClientError = std::move(AValue); }

    // How long a parked connection may wait for its next request before it is closed (seconds; 0: no limit). Read
    // by the park thread as it runs.
    int32_t IdleTimeout() const { return FIdleTimeout.load(); }
    void SetIdleTimeout(int32_t AValue) { FIdleTimeout.store(AValue < 0 ? 0 : AValue); }
    // How long closing the listener lets the connections that are busy with a request finish it before they are
    // interrupted (milliseconds; 0, the default: they are interrupted at once). Connections that wait for a request
    // are closed at once either way.
    int32_t StopGracePeriod() const { return FStopGracePeriod.load(); }
    void SetStopGracePeriod(int32_t AValue) { FStopGracePeriod.store(AValue < 0 ? 0 : AValue); }
    // How long every poller must be busy and have taken nothing before the park thread hands ready connections to
    // other threads itself (milliseconds, at least 1; 2 by default). It waits twice as long after each look that
    // found nothing ready, up to 64 ms or this value if longer. Read by the park thread as it runs.
    int32_t ParkHandOverPause() const { return FParkHandOverPause.load(); }
    void SetParkHandOverPause(int32_t AValue) { FParkHandOverPause.store(AValue < 1 ? 1 : AValue); }
    // Connections parked between requests (counted in ActiveConnections, holding no thread).
    int32_t ParkedConnections() const;
    // Just after an answer a connection thread may wait a moment for the client's next request before it parks
    // the connection: a request that comes then is served without the two thread wake-ups of a parked one. The
    // listener allows it while such short waits mostly end with a request (a busy client on a few connections),
    // and for a bounded number of threads at a time; otherwise (many slow connections) threads park at once,
    // trying a wait now and then. BeginLinger: the milliseconds to wait (0: park at once); EndLinger after it.
    int32_t BeginLinger();
    void EndLinger(bool ARequestCame);

protected:
    friend class TCVNServerClientThread;
    friend class TCVNServerParkThread;
    friend class TCVNServerAcceptThread;

    // A plain connection thread (not started).
    virtual std::unique_ptr<TCVNServerClientThread> CreateClientThread();
    virtual void DoThreadEnd(TCVNThread* AThread);
    virtual void DoThreadStart(TCVNThread* AThread);
    // The manager of an accepted descriptor: from OnGetSocketManager, else a new connected one. It has TCP_NODELAY
    // when the listener has it (taken over from the listening socket).
    virtual std::unique_ptr<TCVNSocketManager> CreateClientSocketManager(int ASocket);
    // Takes an idle thread (or creates one), enters it into the active table and hands it the connection (which
    // stays with the caller when this fails).
    virtual void GetClientThread(std::unique_ptr<TCVNSocketManager>& AClientSocket);
    // A thread that has finished its connection: back to the cache, or ended when the cache is full.
    virtual void PutClientThread(TCVNServerClientThread* AThread);
    virtual void DoClientConnect(TCVNSocketManager* ASocket);
    virtual void DoClientDisconnect(TCVNSocketManager* ASocket);
    virtual void DoClientError(TCVNSocketManager* ASocket, TCVNSocketError AError, int32_t& AErrorCode);

    // ActiveConnections +1 or -1 with the matching event.
    void ClientConnected(TCVNSocketManager* ASocket, bool AConnected);
    // The manager of an accepted descriptor, reported (seAccept) and counted; none (the descriptor closed) when the
    // handler gave none. The descriptor is closed when this raises.
    std::unique_ptr<TCVNSocketManager> AdoptAccepted(int ASocket);

private:
    TCVNCredentialsHandle FCredentialsHandle;
    std::atomic<int32_t> FThreadCacheSize{64};
    std::atomic<int32_t> FMaxNumThreads{1024};
    std::atomic<int32_t> FNumConnections{0};
    mutable std::shared_mutex FAddressLock;
    TStringArray FAuthorizedAddresses{u"*"};
    TStringArray FBlockedAddresses;
    mutable TCVNThreadStack FThreadStack;
    TCVNReadWriteSpinLock FThreadsLock;
    std::unique_ptr<TCVNHandleObjects> FThreads;
    int32_t FThreadLimit = 0; // MaxNumThreads when the listener opened
    std::atomic<int32_t> FNumThreads{0};
    std::atomic<bool> FDisconnecting{false};
    std::atomic<bool> FStatisticsEnabled{false};
    // Bytes read and written: added to on every receive and send, by many threads.
    TCVNStripedCounter FTotalReads;
    TCVNStripedCounter FTotalWrites;
    std::unique_ptr<TCVNServerAcceptThread> FDataServerAcceptThread;
    std::recursive_mutex FStopLock; // one Listen or Disconnect at a time
    // The cache-size check and the push of PutClientThread; a thread's whole way from the active table to the cache,
    // the ending list or the parked set (ReturnClientThread); the dispatcher's take from the cache; the stock taken
    // by a stopping listener.
    std::recursive_mutex FCacheLock;
    std::mutex FEndingLock; // FEndingThreads
    std::vector<TCVNServerClientThread*> FEndingThreads; // owned: left the cache when it was full, being ended
    std::atomic<int32_t> FEndingCount{0};                // FEndingThreads' size, read without the lock
    std::mutex FDispatchLock; // one connection at a time is given a thread (accept thread and park thread)

    // Parking: connections between requests wait in one epoll set, watched by the park thread, in lists ordered by
    // the time they were parked (oldest first) so that the idle time-out closes from the front. A connection goes to
    // the list its descriptor picks: every request links and unlinks one, and with a single list the threads that
    // park and take connections at once queued on its lock (a futex hand-off between them, most of all when the
    // clients share the processors). Each lock is held only to link or unlink: the system call that arms a parked
    // connection runs outside it.
    std::atomic<int32_t> FIdleTimeout{0};
    std::atomic<int32_t> FStopGracePeriod{0};
    static constexpr int ParkShardCount = 16;
    struct alignas(64) TParkShard {
        std::mutex Lock;
        TCVNParkedConnection* First = nullptr;
        TCVNParkedConnection* Last = nullptr;
        std::atomic<int32_t> Count{0}; // changed under the lock, read without it
    };
    std::array<TParkShard, ParkShardCount> FParkShards;
    // Read under a list's lock before a connection is linked: cleared by SetParkingOpen, which then takes every
    // list's lock once, so that no connection is linked after it returns. Read without a lock where a stale answer
    // is caught later (see BeginPolling).
    std::atomic<bool> FParkingOpen{false};
    std::atomic<int32_t> FArming{0}; // threads between linking a connection and arming it (a stop waits for them)
    int FEpoll = -1;
    int FWakeEvent = -1;      // an eventfd in the epoll set that wakes the park thread
    std::unique_ptr<TCVNServerParkThread> FParkThread;
    std::atomic<int32_t> FLingering{0};    // threads in a short wait after an answer
    std::atomic<int32_t> FLingerScore{32}; // recent short waits: up by one per request that came, down by four per miss
    std::atomic<uint32_t> FLingerProbe{0};
    int32_t FLingerLimit;                  // threads that may wait at a time
    int32_t FRunLimit; // threads serving connections (not lingering) up to which one takes the next ready one
    std::atomic<bool> FTrimPending{false}; // threads ended: their memory is to be given back to the system
    std::atomic<bool> FThreadWanted{false}; // a connection waits for a thread (WaitForThread)
    // Leader/followers: a thread done with its connection waits in the parked set itself (a poller, up to
    // FPollLimit at a time, counted in the cache), and the one the kernel wakes for a connection's bytes serves that
    // connection on the spot, with no hand-over through the park thread. The kernel hands each ready connection to
    // one poller, in the order they became ready, so a busy server runs about as many threads as it has processors
    // and serves the waiting connections first come, first served. The park thread steps in only when no poller
    // has taken anything for a moment (every poller is held up by a long request), or when none exists.
    int32_t FPollLimit;
    std::atomic<int32_t> FNumPollers{0};      // threads waiting in the parked set
    std::atomic<int32_t> FPollersLeaving{0};  // pollers between leaving the set and reaching the cache
    std::atomic<uint32_t> FPollTakes{0};      // connections pollers took (progress seen by the park thread)
    std::atomic<int32_t> FParkHandOverPause{2};
    std::atomic<bool> FParkSleeping{false};   // the park thread sleeps while pollers wait
    TCVNEvent FParkSleep;                     // ends that sleep (the last poller left, or the listener stops)
    int FOfferEvent = -1;                     // an eventfd in the set (semaphore): new connections offered
    std::mutex FOfferLock;                    // FOffered
    std::vector<std::unique_ptr<TCVNSocketManager>> FOffered; // accepted connections waiting for a poller
    std::mutex FIOManagerLock; // FIOManagers
    std::vector<std::unique_ptr<TCVNSocketIOManager>> FIOManagers; // idle I/O managers, ready for a connection
    // Pollers accept new connections themselves: the listening descriptor is in the parked set, one-shot, and the
    // poller that the kernel wakes for it accepts one connection, arms it again and serves that connection, with no
    // hand-over from the accept thread. The accept thread sleeps while pollers wait and takes over while all of
    // them are busy (or when none may exist). The listener's entry in the set carries this manager's address.
    enum TListenerPolling { lpNone, lpPolled, lpGivenBack }; // not in the set; pollers accept; the accept thread does
    std::atomic<int> FListenerPolling{lpNone};
    std::atomic<bool> FAcceptSleeping{false}; // the accept thread sleeps while pollers accept
    TCVNEvent FAcceptSleep;                   // ends that sleep (the last poller left, or the listener stops)

    TCVNGetSocketManagerEvent FOnGetSocketManager;
    TCVNGetThreadEvent FOnGetThread;
    TCVNThreadNotifyEvent FOnThreadStart;
    TCVNThreadNotifyEvent FOnThreadEnd;
    TCVNSocketNotifyEvent FOnClientConnect;
    TCVNSocketNotifyEvent FOnClientDisconnect;
    TCVNSocketErrorEvent FOnClientError;

    TCVNEvent FThreadFreed; // signalled whenever a thread leaves the active table

    void AddThread(TCVNServerClientThread* AThread);
    // A thread left the active table: signals FThreadFreed when someone waits for that.
    void ThreadFreed();
    // A thread done with its connection leaves the active table for the parked set (true: it polls next), the cache
    // or the ending list, in one step that a stopping listener cannot see half done.
    bool ReturnClientThread(TCVNServerClientThread* AThread);
    // Until a thread is free: makes room (ReclaimConnection) and waits. False when the listener stops meanwhile.
    bool WaitForThread();
    // Closes the connection that can best be spared: the one idle longest, else the one receiving longest; nothing
    // when every connection is busy, when one chosen before is still closing, or when a thread is leaving.
    void ReclaimConnection();
    // Frees the ending threads that have finished; with AWait, waits for all of them first.
    void FreeEndingThreads(bool AWait);
    void StopThreads();
    // The threads' connections that wait for a request are closed; those busy with one are waited for, up to the
    // stop grace period.
    void FinishRequests(const std::vector<TCVNServerClientThread*>& AThreads);

    // A thread entered in the active table for one connection (from the cache, or created); the connection is
    // assigned by the caller. Raises when the table is gone.
    TCVNServerClientThread* TakeClientThread(TCVNSocketManager* AClientSocket);
    // An idle I/O manager (a reused one, or a new one bound to the statistics); and one given back.
    std::unique_ptr<TCVNSocketIOManager> TakeIOManager();
    void GiveIOManager(std::unique_ptr<TCVNSocketIOManager> AIOManager);
    // Parking, used by the connection thread and the park thread.
    void StartParking();
    void StopParking();
    // False (and the connection stays with the thread) when parking is closed.
    bool Park(std::unique_ptr<TCVNParkedConnection>& AConnection);
    // Out of its list; the caller holds that list's lock.
    void Unlink(TParkShard& AShard, TCVNParkedConnection* AConnection);
    // Opens or closes the lists for new connections (closed: no thread links one after this returns).
    void SetParkingOpen(bool AOpen);
    // The park thread's loop: resumes connections whose bytes arrive and closes those idle too long.
    void WatchParked(TCVNServerParkThread& AThread);
    // Takes the parked connection whose event the caller received out of the list: the caller owns it then. None
    // while parking is closed (it stays in the list, which the stopping listener closes). AClose: it is only to be
    // closed (its idle time ran out, or its peer hung up).
    std::unique_ptr<TCVNParkedConnection> TakeParked(TCVNParkedConnection* AConnection, uint32_t AEvents, bool& AClose);
    // For a thread about to park its connection: a parked connection whose request is ready, taken out of the set
    // without waiting (none when nothing is ready, when the set is closing, or while more threads serve connections
    // than a few per processor). The look collects up to ReadyBatch ready connections in one call: the first is
    // returned, the others are appended to AMore for the caller to serve in turn (it hands them back when it meets
    // a long request, see TCVNServerClientThread::HandBackReady).
    static constexpr int ReadyBatch = 4;
    std::unique_ptr<TCVNParkedConnection> TakeReadyParked(std::vector<std::unique_ptr<TCVNParkedConnection>>& AMore);
    // A connection taken that way but not served goes back to the set (closed when parking has closed).
    void Repark(std::unique_ptr<TCVNParkedConnection> AConnection);
    // The listener's event, taken from the set by a thread that does not accept: armed again for those that do.
    void ListenerEventTaken();
    // A parked connection whose bytes arrived goes to a thread (closed when none can be had).
    void ResumeParked(std::unique_ptr<TCVNParkedConnection> AConnection);
    // An accepted connection, when the cache holds no thread but pollers wait: given to the first poller (true).
    bool OfferToPoller(std::unique_ptr<TCVNSocketManager>& AClientSocket);
    // The next offered connection, or none.
    std::unique_ptr<TCVNSocketManager> TakeOffered();
    // An offered connection that no thread took: closed and no longer counted.
    void CloseOffered(std::unique_ptr<TCVNSocketManager> AClientSocket);
    // A thread done with its connection becomes a poller (true) while there is room for one. Under the cache lock.
    bool BeginPolling(TCVNServerClientThread* AThread);
    // The listener joins the parked set (when pollers may exist), leaves it, and is armed again for the next
    // connection.
    void PollListener();
    void UnpollListener();
    void ArmListener();
    // The accept thread's sleep while pollers accept (true when it slept; false: it accepts itself now).
    bool WaitWhilePollersAccept();
    // A poller woken for the listener: the connection it accepted (counted, reported), or none (another thread
    // took it, or accept failed: then the accept thread accepts from here on, with its pause after failures).
    std::unique_ptr<TCVNSocketManager> AcceptForPoller();
    // A poller's wait: true when it took a connection (parked, offered or accepted), entered in the active table and
    // assigned to it; false when it went back to the cache (the listener stops, or the thread ends).
    bool PollParked(TCVNServerClientThread& AThread);
    // A poller leaves the parked set (the park thread wakes when the last one does).
    void EndPolling();
    // A poller that took nothing leaves the set for the cache (stopping waits until it got there).
    void LeavePolling(TCVNServerClientThread& AThread);
    // A poller's admission as a busy thread, under the thread limit: it is no longer a poller then. False (still
    // one) when the listener stops.
    bool AdmitPoller(TCVNServerClientThread& AThread);
    // Ends a parked connection as a connection thread ends one: protocol shutdown, close, counted.
    void CloseParked(std::unique_ptr<TCVNParkedConnection> AConnection);
};

// Serves one connection at a time for its listener. A subclass serves the connection in HandleConnection with the
// I/O forwarders below (they run on this thread). The thread keeps its I/O manager for its life and gets a new client
// socket manager for each connection.
class TCVNServerClientThread : public TCVNThread {
public:
    explicit TCVNServerClientThread(TCVNServerSocketManager* ASocketManager);
    ~TCVNServerClientThread() override;

    // Sets the terminated flag, wakes the thread and interrupts its connection (a blocked send or receive returns).
    void Terminate() override;
    // Closes the current connection (on this thread); never raises.
    void Disconnect();

    void BeginWrite() { FIOManager->BeginWrite(); }
    void Write(std::u16string_view AValue) { FIOManager->Write(AValue); }
    void Write(std::string_view AValue) { FIOManager->Write(AValue); }
    void Write(const String& AValue) { FIOManager->Write(AValue); }
    void Write(const AnsiString& AValue) { FIOManager->Write(AValue); }
    void Write(const char16_t* AValue) { FIOManager->Write(AValue); }
    void Write(const char* AValue) { FIOManager->Write(AValue); }
    void WriteFile(std::u16string_view AFileName) { FIOManager->WriteFile(AFileName); }
    void WriteStream(TCVNStream* AStream) { FIOManager->WriteStream(AStream); }
    void WriteBytes(const void* AData, int64_t ACount) { FIOManager->WriteBytes(AData, ACount); }
    void EndWrite() { FIOManager->EndWrite(); }
    bool Read(AnsiString& AValue, int32_t ATimeout) { return FIOManager->Read(AValue, ATimeout); }
    bool ReadPartial(AnsiString& AValue, int32_t& AIndex, int32_t ATimeout)
    {
        return FIOManager->ReadPartial(AValue, AIndex, ATimeout);
    }
    bool ReadStream(TCVNStream& AValue, int32_t ATimeout) { return FIOManager->ReadStream(AValue, ATimeout); }

    // A connection is assigned and connected.
    bool Connected();
    // Called by HandleConnection when the connection waits for its next request and has no unread byte: when the
    // listener can park it and nothing has arrived yet, marks it to be parked as HandleConnection returns (true;
    // the caller then returns at once and is called again, on this or another thread, once bytes arrive).
    // ALook: first take what the socket already holds (a receive that does not wait) and stay when it held
    // something. Without it (just after an answer, when the client cannot have sent its next request yet; pipelined
    // bytes are here already) nothing is received: the thread may wait a moment for the request (BeginLinger),
    // then the connection is parked, and the parked set reports bytes that arrived in between as it joins it.
    // Either way, when another parked connection's request is ready the thread does not wait: it parks this
    // connection and HandleConnection is called again at once, on this thread, for that one.
    bool ParkWhenIdle(bool ALook = true);
    // The connection is marked to be parked (HandleConnection returns without ending it).
    bool ParkRequested() const { return FParkRequested; }
    // Ready connections this thread collected to serve after the current one go back to the parked set, where the
    // next free thread takes them. Called before anything that may keep the thread for long (an application
    // request, a request body, a head that arrives slowly, a large file, pipelined requests), so that requests
    // on other connections never wait behind it. Nothing to do (and no system call) when it holds none.
    void HandBackReady()
    {
        if (!FHeld.empty())
            ReparkHeld();
    }
    // Reports what the connection is doing (cpBusy, cpIdle, cpReceiving or cpLeaving). False, and nothing changes,
    // once the listener has chosen to close the connection: the caller then ends it.
    bool SetConnectionPhase(TCVNConnectionPhase APhase);
    TCVNConnectionPhase ConnectionPhase() const { return static_cast<TCVNConnectionPhase>(FPhase.load()); }
    // The client's dotted address, empty without a connection (asked of the system once per connection).
    String RemoteAddress();
    TCVNServerSocketManager* ServerSocketManager() const { return FServerSocketManager; }
    // The manager of the current connection (nullptr between connections); for this thread's use.
    TCVNSocketManager* ClientSocketManager() const { return FClientSocketManager.get(); }
    TCVNSocketIOManager& IOManager() { return *FIOManager; }

protected:
    void Execute() override;
    // Copies the listener's credentials into the I/O manager and starts it as the accepting side (for TLS: the
    // handshake), within 15 seconds.
    virtual void StartConnection();
    // Serves the connection; empty here.
    virtual void HandleConnection() {}
    // The I/O manager's Shutdown, Disconnect and Reset.
    virtual void EndConnection();
    // Events of the connection's socket manager: connect and disconnect are counted by the listener, send and
    // receive errors passed to its OnClientError.
    virtual void DoSocketEvent(TCVNSocketManager* ASocket, TCVNSocketEvent ASocketEvent);
    virtual void DoSocketError(TCVNSocketManager* ASocket, TCVNSocketError AError, int32_t& AErrorCode);

private:
    friend class TCVNServerSocketManager;

    TCVNServerSocketManager* FServerSocketManager;
    std::unique_ptr<TCVNSocketManager> FClientSocketManager;
    std::unique_ptr<TCVNSocketIOManager> FIOManager;
    // 1 when the thread was woken (a connection was handed over, or it must end), 2 while it sleeps, else 0: a futex
    // word, so that waking costs one system call (none while the thread is still busy) and waiting one, where an
    // event's lock and condition took three.
    std::atomic<uint32_t> FWake{0};
    std::mutex FClientLock;          // FClientSocketManager against Terminate from other threads
    std::atomic<bool> FAssigned{false}; // a connection was handed over and not yet finished
    std::unique_ptr<TCVNHandleObject> FEntry;
    std::atomic<int> FPhase{cpBusy};         // TCVNConnectionPhase
    std::atomic<int64_t> FPhaseSince{0};     // when it was entered (milliseconds of the monotonic clock)
    String FRemoteAddress;                   // cached for the connection
    bool FParkRequested = false;
    bool FResumed = false;                   // the connection comes back from the parked set: already started
    bool FParkRefused = false;               // the listener could not park this connection: it stays here
    bool FPolling = false;                   // the thread is to wait in the parked set next
    // A parked connection whose request was ready as this thread's connection went to be parked: served next.
    std::unique_ptr<TCVNParkedConnection> FNext;
    // Further ready connections collected with it, served in turn after it (oldest first).
    std::vector<std::unique_ptr<TCVNParkedConnection>> FHeld;
    // The emptied record of the parked connection this thread took up last, for its next park.
    std::unique_ptr<TCVNParkedConnection> FSpareParked;

    void ReparkHeld();

    // The listener's side: when the connection is still in APhase, marks it closing and interrupts it.
    bool CloseInPhase(TCVNConnectionPhase APhase);

    // Called by the accept thread while this thread is idle.
    void AssignConnection(std::unique_ptr<TCVNSocketManager> AClientSocket);
    // Called by the park thread while this thread is idle: the parked connection continues here.
    void ResumeConnection(std::unique_ptr<TCVNParkedConnection> AConnection);
    // Both without the wake-up: what the thread (or a poller, for itself) takes up.
    void TakeUpConnection(std::unique_ptr<TCVNSocketManager> AClientSocket);
    std::unique_ptr<TCVNSocketIOManager> TakeUpParked(std::unique_ptr<TCVNParkedConnection> AConnection); // the idle I/O manager
    void BindSocketEvents(TCVNSocketManager& AClientSocket);
    // Hands the connection to the listener's parked set; false (and it stays) when the listener cannot take it.
    bool ParkConnection();
    // Wakes the thread from WaitForWake (or makes its next one return at once).
    void Wake();
    void WaitForWake();
    // Serves (or, once terminated, only closes) the assigned connection, then returns to the listener.
    void ServeConnection();
};

// The component-style listener that the HTTP server manager creates for its plain and its secure port.
class TCVNServerSocket : public TCVNCustomSocket {
public:
    // The certificate name that stands for the local machine until another is set.
    static constexpr std::u16string_view DefaultCertificateName = u"localhost";

    explicit TCVNServerSocket(bool ASecure = false);
    // Closes the listener.
    ~TCVNServerSocket() override;

    void GetStatistics(TCVNSocketStatistics& AStatistics) { FServerSocketManager->GetStatistics(AStatistics); }

    TCVNServerSocketManager& ServerSocketManager() { return *FServerSocketManager; }
    int32_t ThreadCacheSize() const { return FServerSocketManager->ThreadCacheSize(); }
    void SetThreadCacheSize(int32_t AValue) { FServerSocketManager->SetThreadCacheSize(AValue); }
    int32_t MaxNumThreads() const { return FServerSocketManager->MaxNumThreads(); }
    // Raises "Cannot perform this operation when the socket is open" while open.
    void SetMaxNumThreads(int32_t AValue);
    int32_t ActiveConnections() const { return FServerSocketManager->ActiveConnections(); }
    int32_t ActiveThreads() const { return FServerSocketManager->ActiveThreads(); }
    int32_t IdleThreads() const { return FServerSocketManager->IdleThreads(); }
    bool StatisticsEnabled() const { return FServerSocketManager->StatisticsEnabled(); }
    void SetStatisticsEnabled(bool AValue) { FServerSocketManager->SetStatisticsEnabled(AValue); }
    // The port the listener is bound to (for port 0, the one the system chose); -1 while closed.
    int32_t LocalPort() { return FServerSocketManager->LocalPort(); }

    void SetOnGetThread(TCVNGetThreadEvent AValue) { FServerSocketManager->SetOnGetThread(std::move(AValue)); }
    void SetOnGetSocketManager(TCVNGetSocketManagerEvent AValue)
    {
        FServerSocketManager->SetOnGetSocketManager(std::move(AValue));
    }
    void SetOnThreadStart(TCVNThreadNotifyEvent AValue) { FServerSocketManager->SetOnThreadStart(std::move(AValue)); }
    void SetOnThreadEnd(TCVNThreadNotifyEvent AValue) { FServerSocketManager->SetOnThreadEnd(std::move(AValue)); }
    void SetOnClientConnect(TCVNSocketNotifyEvent AValue)
    {
        FServerSocketManager->SetOnClientConnect(std::move(AValue));
    }
    void SetOnClientDisconnect(TCVNSocketNotifyEvent AValue)
    {
        FServerSocketManager->SetOnClientDisconnect(std::move(AValue));
    }
    void SetOnClientError(TCVNSocketErrorEvent AValue) { FServerSocketManager->SetOnClientError(std::move(AValue)); }

protected:
    bool GetInbound() const override { return true; }
    void DoOpen(bool ANoDelay) override;
    void DoClose() override;
    // A listener has no connection of its own to upgrade.
    void DoUpgradeToSecure() override {}

private:
    std::unique_ptr<TCVNServerSocketManager> FServerSocketManager;
};
