#include "osprax/protocol/ospraxsk.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/cvnstring.h"

namespace osprax {

namespace {

std::string SocketErrorText(int32_t ACode, const char* AAPI)
{
    return "Socket error: " + std::string(std::strerror(ACode)) + " (" + std::to_string(ACode) + "), on API '" +
           AAPI + "'";
}

// The IPv4 address of the host name (first address) or of the dotted text; false when neither gives one.
bool ResolveAddress(const std::string& AHost, const std::string& AAddress, in_addr& AResult)
{
    if (!AHost.empty()) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        if (getaddrinfo(AHost.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) {
            AResult.s_addr = 0;
            return true;
        }
        AResult = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
        freeaddrinfo(list);
        return true;
    }
    if (!AAddress.empty())
        return inet_pton(AF_INET, AAddress.c_str(), &AResult) == 1;
    return false;
}

void SetNoDelay(int ASocket)
{
    int one = 1;
    setsockopt(ASocket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

std::string AddressText(const sockaddr_in& AAddr)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &AAddr.sin_addr, text, sizeof(text));
    return text;
}

} // namespace

EOSPRAXSocketException::EOSPRAXSocketException(const std::string& AMessage, int32_t AErrorCode)
    : Exception(UTF8ToString(AMessage)), FErrorCode(AErrorCode)
{
}

// ---- TOSPRAXSocket --------------------------------------------------------------------------------------------------

TOSPRAXSocket::TOSPRAXSocket(int ASocket) : FSocket(ASocket) {}

TOSPRAXSocket::~TOSPRAXSocket() { Close(); }

void TOSPRAXSocket::RaiseError(int32_t ACode, const char* AAPI)
{
    throw EOSPRAXSocketException(SocketErrorText(ACode, AAPI), ACode);
}

void TOSPRAXSocket::Open(const std::string& AHost, const std::string& AAddress, int32_t APort, uint32_t ATimeoutMs,
                         bool ANoDelay)
{
    if (Connected())
        throw EOSPRAXSocketException("Socket already open");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (!ResolveAddress(AHost, AAddress, addr.sin_addr))
        throw EOSPRAXSocketException("No socket address specified");
    addr.sin_port = htons(static_cast<uint16_t>(APort));
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        throw EOSPRAXSocketException("Cannot create new socket");
    if (ANoDelay)
        SetNoDelay(s);
    const int flags = fcntl(s, F_GETFL, 0);
    fcntl(s, F_SETFL, flags | O_NONBLOCK);
    int code = 0;
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        if (errno != EINPROGRESS) {
            code = errno;
        } else {
            pollfd p{s, POLLOUT, 0};
            const int ready = poll(&p, 1, static_cast<int>(ATimeoutMs));
            if (ready == 0) {
                code = OSPRAXSocketTimeoutCode;
            } else if (ready < 0) {
                code = errno;
            } else {
                socklen_t len = sizeof(code);
                getsockopt(s, SOL_SOCKET, SO_ERROR, &code, &len);
            }
        }
    }
    if (code != 0) {
        close(s);
        if (code == OSPRAXSocketTimeoutCode)
            throw EOSPRAXSocketException("Socket error: Connection timed out (10060), on API 'connect'", code);
        RaiseError(code, "connect");
    }
    fcntl(s, F_SETFL, flags & ~O_NONBLOCK);
    FSocket = s;
}

void TOSPRAXSocket::Close()
{
    std::lock_guard<std::mutex> guard(FLock);
    std::lock_guard<std::mutex> handleGuard(FHandleLock);
    const int s = FSocket.exchange(-1);
    if (s >= 0)
        close(s);
}

void TOSPRAXSocket::Shutdown()
{
    // Under the handle lock only, so a close cannot free the number (and another connection take it) in between.
    std::lock_guard<std::mutex> handleGuard(FHandleLock);
    const int s = FSocket.load();
    if (s >= 0)
        shutdown(s, SHUT_RDWR);
}

bool TOSPRAXSocket::WaitForData(uint32_t ATimeoutMs) const
{
    const int s = FSocket.load();
    if (s < 0)
        return false;
    pollfd p{s, POLLIN, 0};
    int ready;
    do
        ready = poll(&p, 1, ATimeoutMs > INT32_MAX ? -1 : static_cast<int>(ATimeoutMs));
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

int32_t TOSPRAXSocket::SendBuffer(const void* ABuffer, int32_t ACount)
{
    std::unique_lock<std::mutex> guard(FLock);
    const int s = FSocket.load();
    if (s < 0)
        return 0;
    ssize_t sent;
    do
        sent = send(s, ABuffer, static_cast<size_t>(ACount), MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        const int code = errno;
        guard.unlock();
        Close();
        RaiseError(code, "send");
    }
    return static_cast<int32_t>(sent);
}

int32_t TOSPRAXSocket::ReceiveBuffer(void* ABuffer, int32_t ACount)
{
    std::unique_lock<std::mutex> guard(FLock);
    const int s = FSocket.load();
    if (s < 0)
        return 0;
    ssize_t got;
    do
        got = recv(s, ABuffer, static_cast<size_t>(ACount), 0);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        const int code = errno;
        guard.unlock();
        Close();
        RaiseError(code, "recv");
    }
    return static_cast<int32_t>(got);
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
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    const int s = FSocket.load();
    if (s < 0 || getpeername(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return {};
    return AddressText(addr);
}

int32_t TOSPRAXSocket::RemotePort() const
{
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    const int s = FSocket.load();
    if (s < 0 || getpeername(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

std::string TOSPRAXSocket::LocalAddress() const
{
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    const int s = FSocket.load();
    if (s < 0 || getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return {};
    return AddressText(addr);
}

int32_t TOSPRAXSocket::LocalPort() const
{
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    const int s = FSocket.load();
    if (s < 0 || getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return -1;
    return ntohs(addr.sin_port);
}

// ---- TOSPRAXServerSocket --------------------------------------------------------------------------------------------

TOSPRAXServerSocket::~TOSPRAXServerSocket() { Close(); }

void TOSPRAXServerSocket::Listen(const std::string& AAddress, int32_t APort, THandler AHandler)
{
    if (FSocket >= 0)
        throw EOSPRAXSocketException("Cannot listen on an open socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!AAddress.empty() && inet_pton(AF_INET, AAddress.c_str(), &addr.sin_addr) != 1)
        throw EOSPRAXSocketException("No socket address specified");
    addr.sin_port = htons(static_cast<uint16_t>(APort));
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        throw EOSPRAXSocketException("Cannot create new socket");
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        const int code = errno;
        close(s);
        throw EOSPRAXSocketException(SocketErrorText(code, "bind"), code);
    }
    if (listen(s, 64) != 0) {
        const int code = errno;
        close(s);
        throw EOSPRAXSocketException(SocketErrorText(code, "listen"), code);
    }
    socklen_t len = sizeof(addr);
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    FPort = ntohs(addr.sin_port);
    FSocket = s;
    FHandler = std::move(AHandler);
    FStopping = false;
    FAcceptThread = std::thread([this] { AcceptLoop(); });
}

void TOSPRAXServerSocket::AcceptLoop()
{
    while (!FStopping) {
        pollfd p{FSocket, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        const int client = accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::lock_guard<std::mutex> guard(FWorkersLock);
        ReapWorkers();
        if (FStopping || !MakeRoom()) {
            ++FRefused;
            close(client);
            continue;
        }
        SetNoDelay(client);
        auto worker = std::make_unique<TWorker>();
        worker->Connection = std::make_shared<TOSPRAXSocket>(client);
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
    if (FSocket < 0)
        return;
    FStopping = true;
    if (FAcceptThread.joinable())
        FAcceptThread.join();
    close(FSocket);
    FSocket = -1;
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
