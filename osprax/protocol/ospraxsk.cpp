#include "osprax/protocol/ospraxsk.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include "foundation/cvnstring.h"
#include "net/cvnsocketmgr.h"

namespace osprax {

namespace {

// The socket layer's failure as this layer's exception (same message and code). A connect that got no answer within
// its time becomes the time-out code the protocol's peers know.
[[noreturn]] void RaiseSocketFailure(const ECVNSocketException& AError)
{
    if (AError.ErrorCode() == ETIMEDOUT)
        throw EOSPRAXSocketException("Socket error: Connection timed out (10060), on API 'connect'",
                                     OSPRAXSocketTimeoutCode);
    throw EOSPRAXSocketException(StringToUTF8(AError.Message()), AError.ErrorCode());
}

int32_t Milliseconds(uint32_t ATimeoutMs)
{
    return static_cast<int32_t>(std::min<uint32_t>(ATimeoutMs, INT32_MAX));
}

} // namespace

EOSPRAXSocketException::EOSPRAXSocketException(const std::string& AMessage, int32_t AErrorCode)
    : Exception(UTF8ToString(AMessage)), FErrorCode(AErrorCode)
{
}

// ---- TOSPRAXSocket --------------------------------------------------------------------------------------------------

TOSPRAXSocket::TOSPRAXSocket() : FManager(std::make_unique<TCVNSocketManager>()) {}

TOSPRAXSocket::TOSPRAXSocket(int ASocket) : FManager(std::make_unique<TCVNSocketManager>(ASocket)) {}

TOSPRAXSocket::~TOSPRAXSocket() { Close(); }

bool TOSPRAXSocket::Connected() const { return FManager->Connected(); }

int TOSPRAXSocket::Handle() const { return FManager->Socket(); }

void TOSPRAXSocket::Open(const std::string& AHost, const std::string& AAddress, int32_t APort, uint32_t ATimeoutMs,
                         bool ANoDelay)
{
    if (Connected())
        throw EOSPRAXSocketException("Socket already open");
    if (AHost.empty() && AAddress.empty())
        throw EOSPRAXSocketException("No socket address specified");
    try {
        FManager->Open(UTF8ToString(AHost), UTF8ToString(AAddress), u"", APort, Milliseconds(ATimeoutMs), ANoDelay);
    } catch (const ECVNSocketException& e) {
        RaiseSocketFailure(e);
    }
}

void TOSPRAXSocket::Close()
{
    std::lock_guard<std::mutex> guard(FLock);
    try {
        FManager->Disconnect();
    } catch (...) {
        // Nothing is reported on a close; the descriptor is closed whatever happened.
    }
}

void TOSPRAXSocket::Shutdown()
{
    // The manager shuts the socket down under its own lock, so a close cannot free the number (and another
    // connection take it) in between.
    FManager->Interrupt();
}

bool TOSPRAXSocket::WaitForData(uint32_t ATimeoutMs) const
{
    if (!Connected())
        return false;
    return FManager->WaitForData(Milliseconds(ATimeoutMs));
}

int32_t TOSPRAXSocket::SendBuffer(const void* ABuffer, int32_t ACount)
{
    std::unique_lock<std::mutex> guard(FLock);
    try {
        return std::max<int32_t>(FManager->SendBuffer(ABuffer, ACount), 0);
    } catch (const ECVNSocketException& e) {
        guard.unlock();
        Close();
        RaiseSocketFailure(e);
    }
}

int32_t TOSPRAXSocket::ReceiveBuffer(void* ABuffer, int32_t ACount)
{
    std::unique_lock<std::mutex> guard(FLock);
    try {
        return std::max<int32_t>(FManager->ReceiveBuffer(ABuffer, ACount), 0);
    } catch (const ECVNSocketException& e) {
        guard.unlock();
        Close();
        RaiseSocketFailure(e);
    }
}

bool TOSPRAXSocket::SendAll(const void* ABuffer, int32_t ACount)
{
    const auto* bytes = static_cast<const uint8_t*>(ABuffer);
    int32_t done = 0;
    while (done < ACount) {
        const int32_t chunk = std::min<int32_t>(ACount - done, 65536);
        const int32_t sent = SendBuffer(bytes + done, chunk);
        if (sent <= 0)
            return false;
        done += sent;
    }
    return true;
}

std::string TOSPRAXSocket::RemoteAddress() const
{
    try {
        return StringToUTF8(FManager->RemoteAddress());
    } catch (const ECVNSocketException&) {
        return {};
    }
}

int32_t TOSPRAXSocket::RemotePort() const
{
    try {
        return FManager->RemotePort();
    } catch (const ECVNSocketException&) {
        return 0;
    }
}

std::string TOSPRAXSocket::LocalAddress() const { return StringToUTF8(FManager->LocalAddress()); }

int32_t TOSPRAXSocket::LocalPort() const { return FManager->LocalPort(); }

// ---- TOSPRAXServerSocket --------------------------------------------------------------------------------------------

TOSPRAXServerSocket::TOSPRAXServerSocket() : FListener(std::make_unique<TCVNSocketManager>()) {}

TOSPRAXServerSocket::~TOSPRAXServerSocket() { Close(); }

bool TOSPRAXServerSocket::Listening() const { return FListener->Connected(); }

void TOSPRAXServerSocket::Listen(const std::string& AAddress, int32_t APort, THandler AHandler)
{
    if (Listening())
        throw EOSPRAXSocketException("Cannot listen on an open socket");
    try {
        // No delay on the listener: the connections it accepts inherit it.
        FListener->Listen(u"", UTF8ToString(AAddress), u"", APort, true);
    } catch (const ECVNSocketException& e) {
        RaiseSocketFailure(e);
    }
    FPort = FListener->LocalPort();
    FHandler = std::move(AHandler);
    FStopping = false;
    FAcceptThread = std::thread([this] { AcceptLoop(); });
}

void TOSPRAXServerSocket::AcceptLoop()
{
    while (!FStopping) {
        // Waits until a connection comes or Close shuts the listener down.
        const int client = FListener->Accept();
        if (client < 0)
            continue;
        auto connection = std::make_shared<TOSPRAXSocket>(client);
        std::lock_guard<std::mutex> guard(FWorkersLock);
        ReapWorkers();
        if (FStopping || !MakeRoom()) {
            ++FRefused;
            connection->Close();
            continue;
        }
        auto worker = std::make_unique<TWorker>();
        worker->Connection = std::move(connection);
        TWorker* raw = worker.get();
        ++FActive;
        worker->Thread = std::thread([this, raw] {
            try {
                FHandler(*raw->Connection);
            } catch (...) {
                // A connection's failure ends that connection only.
            }
            raw->Connection->Close();
            --FActive;
            raw->Done = true;
        });
        FWorkers.push_back(std::move(worker));
    }
}

bool TOSPRAXServerSocket::MakeRoom()
{
    int32_t waiting = 0;
    TWorker* oldest = nullptr;
    for (auto& worker : FWorkers) {
        if (worker->Done || worker->Evicted || worker->Connection->Authenticated())
            continue;
        ++waiting;
        if (oldest == nullptr)
            oldest = worker.get();
    }
    const bool full = FActive.load() >= FMaxConnections;
    if (!full && waiting < std::max(1, FMaxConnections - FLoginReserve))
        return true;
    if (oldest == nullptr)
        return false;
    // The worker list is in the order of acceptance: the first one waiting has waited longest. Its worker ends at
    // once (its wait sees the shutdown); until then the listener runs one worker over its limit.
    oldest->Evicted = true;
    oldest->Connection->Shutdown();
    ++FEvicted;
    return true;
}

void TOSPRAXServerSocket::ReapWorkers()
{
    for (auto it = FWorkers.begin(); it != FWorkers.end();) {
        if ((*it)->Done) {
            (*it)->Thread.join();
            it = FWorkers.erase(it);
        } else {
            ++it;
        }
    }
}

void TOSPRAXServerSocket::Close()
{
    if (!FAcceptThread.joinable())
        return;
    FStopping = true;
    // The shutdown wakes the accept thread's wait (and makes every later one return at once).
    FListener->Interrupt();
    FAcceptThread.join();
    FListener->Disconnect();
    std::list<std::unique_ptr<TWorker>> workers;
    {
        std::lock_guard<std::mutex> guard(FWorkersLock);
        for (auto& worker : FWorkers)
            worker->Connection->Shutdown();
        workers.swap(FWorkers);
    }
    for (auto& worker : workers)
        worker->Thread.join();
}

} // namespace osprax
