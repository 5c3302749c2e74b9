// Server socket manager with its accept thread and cache of connection threads, the connection thread and the
// server socket.
#include "net/cvnsrvsocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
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

} // namespace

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
        FDataServerAcceptThread = std::make_unique<TCVNServerAcceptThread>(this);
        FDataServerAcceptThread->Start();
    } catch (...) {
        FDataServerAcceptThread.reset();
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
    FreeEndingThreads(false);
    const int socket = TCVNSocketManager::Accept();
    if (socket < 0)
        return -1;
    // Every thread taken: the connection waits until room is made; stopping: closed at once.
    if (!WaitForThread()) {
        ::close(socket);
        SetLastErrorCode(0);
        return -1;
    }

    std::unique_ptr<TCVNSocketManager> manager;
    try {
        manager = CreateClientSocketManager(socket);
    } catch (...) {
        ::close(socket);
        throw;
    }
    if (!manager) {
        ::close(socket);
        return -1;
    }
    DoSocketEvent(manager.get(), seAccept);
    ClientConnected(manager.get(), true);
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

std::unique_ptr<TCVNSocketManager> TCVNServerSocketManager::CreateClientSocketManager(int ASocket)
{
    std::unique_ptr<TCVNSocketManager> manager;
    if (FOnGetSocketManager)
        FOnGetSocketManager(this, ASocket, manager);
    if (!manager)
        manager = std::make_unique<TCVNSocketManager>(ASocket, Secure());
    if (NoDelaySet()) {
        TSocketUse use(*manager);
        if (use.Socket() >= 0) {
            int one = 1;
            ::setsockopt(use.Socket(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        }
    }
    return manager;
}

std::unique_ptr<TCVNServerClientThread> TCVNServerSocketManager::CreateClientThread()
{
    return std::make_unique<TCVNServerClientThread>(this);
}

void TCVNServerSocketManager::GetClientThread(std::unique_ptr<TCVNSocketManager>& AClientSocket)
{
    // The thread that went idle last: its stack and caches are the warmest.
    auto* thread = static_cast<TCVNServerClientThread*>(FThreadStack.Pop());
    if (thread == nullptr) {
        std::unique_ptr<TCVNServerClientThread> created;
        if (FOnGetThread)
            FOnGetThread(this, AClientSocket.get(), created);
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
    thread->AssignConnection(std::move(AClientSocket));
}

void TCVNServerSocketManager::PutClientThread(TCVNServerClientThread* AThread)
{
    std::lock_guard<std::mutex> guard(FCacheLock);
    // While stopping every thread goes to the cache, which Disconnect then clears.
    if (!FDisconnecting.load() && (AThread->Terminated() || FThreadStack.Count() >= FThreadCacheSize.load())) {
        AThread->Terminate();
        std::lock_guard<std::mutex> ending(FEndingLock);
        FEndingThreads.push_back(AThread);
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
    }
    for (TCVNServerClientThread* thread : threads) {
        thread->WaitFor();
        delete thread;
    }
}

void TCVNServerSocketManager::AddThread(TCVNServerClientThread* AThread)
{
    TCVNSpinWriteGuard guard(FThreadsLock);
    if (!FThreads)
        throw ECVNSocketException(u"Cannot perform this operation when the socket is closed");
    FThreads->AddObject(AThread->FEntry.get(), false);
    FNumThreads.fetch_add(1);
}

void TCVNServerSocketManager::RemoveThread(TCVNServerClientThread* AThread)
{
    {
        TCVNSpinWriteGuard guard(FThreadsLock);
        if (FThreads && FThreads->RemoveObject(AThread->FEntry.get(), false))
            FNumThreads.fetch_sub(1);
    }
    FThreadFreed.Signal();
}

bool TCVNServerSocketManager::WaitForThread()
{
    while (!FDisconnecting.load()) {
        if (FNumThreads.load() < FThreadLimit)
            return true;
        ReclaimConnection();
        FThreadFreed.WaitFor(100);
    }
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
            if (phase == cpClosing)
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
    // The threads are freed only by this (the accept) thread or after it stopped, so the pointers stay valid; the
    // phase is checked again as the connection is closed.
    if (idle != nullptr && idle->CloseInPhase(cpIdle))
        return;
    if (receiving != nullptr)
        receiving->CloseInPhase(cpReceiving);
}

void TCVNServerSocketManager::StopThreads()
{
    std::vector<TCVNServerClientThread*> threads;
    {
        TCVNSpinReadGuard guard(FThreadsLock);
        if (FThreads) {
            int32_t handle = 0;
            TCVNHandleObject* entry = nullptr;
            while (FThreads->NextObject(handle, entry))
                threads.push_back(static_cast<TCVNClientThreadEntry*>(entry)->Thread);
        }
    }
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
    std::exception_ptr failure;
    try {
        if (FDataServerAcceptThread)
            FDataServerAcceptThread->Terminate();
        // Wakes the accept thread's wait; the descriptor is closed as that thread leaves it.
        TCVNSocketManager::Disconnect();
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        if (FDataServerAcceptThread) {
            FDataServerAcceptThread->WaitFor();
            FDataServerAcceptThread.reset();
        }
        StopThreads();
        FThreadStack.Clear();
        FreeEndingThreads(true);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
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
    AStatistics.TotalReads = FTotalReads.exchange(0);
    AStatistics.TotalWrites = FTotalWrites.exchange(0);
}

void TCVNServerSocketManager::AddReads(int32_t ANumBytes)
{
    if (ANumBytes > 0 && FStatisticsEnabled.load())
        FTotalReads.fetch_add(ANumBytes);
}

void TCVNServerSocketManager::AddWrites(int32_t ANumBytes)
{
    if (ANumBytes > 0 && FStatisticsEnabled.load())
        FTotalWrites.fetch_add(ANumBytes);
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
    FIOManager->SetSocketManager(nullptr);
    FClientSocketManager.reset();
}

void TCVNServerClientThread::Terminate()
{
    TCVNThread::Terminate();
    FEvent.Signal();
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
    return FClientSocketManager != nullptr ? FClientSocketManager->RemoteAddress() : String();
}

void TCVNServerClientThread::AssignConnection(std::unique_ptr<TCVNSocketManager> AClientSocket)
{
    AClientSocket->SetOnSocketEvent([this](TCVNObject*, TCVNSocketManager* AManager, TCVNSocketEvent AEvent) {
        DoSocketEvent(AManager, AEvent);
    });
    AClientSocket->SetOnErrorEvent(
        [this](TCVNObject*, TCVNSocketManager* AManager, TCVNSocketError AError, int32_t& ACode) {
            DoSocketError(AManager, AError, ACode);
        });
    {
        std::lock_guard<std::mutex> guard(FClientLock);
        FClientSocketManager = std::move(AClientSocket);
        FIOManager->SetSocketManager(FClientSocketManager.get());
    }
    FPhase.store(cpBusy);
    FAssigned.store(true);
    FEvent.Signal();
}

void TCVNServerClientThread::Execute()
{
    // A busy server wakes its connection threads for every request; letting each wake-up preempt the running thread
    // (often the peer that just sent the request, or another connection thread) doubles the context switches.
    UseBatchScheduling();
    try {
        FServerSocketManager->DoThreadStart(this);
    } catch (...) {
    }
    try {
        while (!Terminated()) {
            FEvent.WaitFor(CVNInfinite);
            if (FAssigned.load())
                ServeConnection();
        }
    } catch (...) {
        // The loop never lets an exception out.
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
    try {
        if (!Terminated()) {
            const String address = RemoteAddress();
            if (!FServerSocketManager->IsAddressAllowed(address)) {
                Disconnect(); // refused without an answer
            } else {
                try {
                    StartConnection();
                    HandleConnection();
                } catch (...) {
                    // Whatever the connection did, it ends below and the thread serves the next one.
                }
            }
        }
    } catch (...) {
    }
    try {
        EndConnection();
    } catch (...) {
    }
    std::unique_ptr<TCVNSocketManager> client;
    {
        std::lock_guard<std::mutex> guard(FClientLock);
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
    FServerSocketManager->RemoveThread(this);
    FAssigned.store(false);
    // Last: from here on the listener may hand this thread the next connection.
    FServerSocketManager->PutClientThread(this);
}

void TCVNServerClientThread::StartConnection()
{
    FIOManager->SetCredentialsHandle(FServerSocketManager->CredentialsHandle());
    FIOManager->StartAccepted(15);
}

void TCVNServerClientThread::EndConnection()
{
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
