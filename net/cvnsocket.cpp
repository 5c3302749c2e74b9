// TCP sockets over POSIX: socket manager, socket I/O manager with send batches and receive buffer, custom and client
// sockets.
#include "net/cvnsocket.h"

#include "net/cvnsecsocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>
#include <mutex>
#include <typeinfo>

namespace {

constexpr std::u16string_view SocketErrorText = u"Socket error: %s (%s), on API '%s'";

// A resolver failure in the socket error's form, with the resolver's own message and code.
[[noreturn]] void RaiseResolverError(int ACode)
{
    if (ACode == EAI_SYSTEM)
        RaiseSocketError(errno, u"getaddrinfo");
    throw ECVNSocketException(
        FormatMessageParams(SocketErrorText, {UTF8ToString(::gai_strerror(ACode)), IntToStr(ACode), u"getaddrinfo"}),
        ACode);
}

// getaddrinfo for TCP over IPv4; 0 or the resolver's code.
int ResolveIPv4(const char* ANode, const char* AService, int AFlags, sockaddr_in& AResult)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AFlags;
    addrinfo* found = nullptr;
    const int code = ::getaddrinfo(ANode, AService, &hints, &found);
    if (code != 0)
        return code;
    int result = EAI_NONAME;
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            std::memcpy(&AResult, entry->ai_addr, sizeof(sockaddr_in));
            result = 0;
            break;
        }
    }
    ::freeaddrinfo(found);
    return result;
}

// poll() on one descriptor, resumed after signals with the time left; ATimeout < 0 waits without limit.
int PollSocket(pollfd& APoll, int32_t ATimeout)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeout < 0 ? 0 : ATimeout);
    int wait = ATimeout;
    for (;;) {
        APoll.revents = 0;
        const int result = ::poll(&APoll, 1, wait);
        if (result >= 0 || errno != EINTR)
            return result;
        if (ATimeout >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
    }
}

String AddressText(const sockaddr_in& AAddr)
{
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &AAddr.sin_addr, text, sizeof(text)) == nullptr)
        return String();
    return ASCIIToString(text);
}

sockaddr_in EmptyAddress()
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    return addr;
}

// The system's own errors are text of the process's locale; seconds to milliseconds without overflow.
int32_t SecondsToMilliseconds(int32_t ASeconds)
{
    if (ASeconds <= 0)
        return 0;
    return ASeconds >= INT32_MAX / 1000 ? INT32_MAX : ASeconds * 1000;
}

std::mutex SecureFactoryLock;
bool SecureFactoryChosen = false;
TCVNSecureSocketIOManagerFactory SecureFactory;

// Under SecureFactoryLock: the factory in force, the TLS layer's own until another (or none) is set. Asking the TLS
// unit for it here also links that unit into every program that uses sockets (a unit of a static library that nothing
// refers to would be left out, and a self-registration in it would never run).
TCVNSecureSocketIOManagerFactory& ChosenSecureFactory()
{
    if (!SecureFactoryChosen) {
        SecureFactory = SecureSocketIOManagerFactory();
        SecureFactoryChosen = true;
    }
    return SecureFactory;
}

} // namespace

int64_t MonotonicMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- Errors and process set-up --------------------------------------------------------------------------------------

void RaiseSocketError(int ACode, std::u16string_view AAPI)
{
    throw ECVNSocketException(
        FormatMessageParams(SocketErrorText, {GetOSErrorMessage(ACode), IntToStr(ACode), String(AAPI)}), ACode);
}

void InitializeSockets()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGPIPE, &action, nullptr);
    });
}

int64_t RaiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? INT64_MAX : static_cast<int64_t>(limit.rlim_cur);
}

// ---- Socket manager -------------------------------------------------------------------------------------------------

TCVNSocketManager::TCVNSocketManager(int ASocket, bool ASecure)
    : FSocket(ASocket < 0 ? -1 : ASocket), FConnected(ASocket >= 0), FAddr(EmptyAddress()), FSecure(ASecure)
{
    InitializeSockets();
}

TCVNSocketManager::~TCVNSocketManager()
{
    FOnSocketEvent = nullptr;
    try {
        TCVNSocketManager::Disconnect();
    } catch (...) {
        // A destructor reports nothing; the descriptor is closed whatever the handler did.
    }
}

int TCVNSocketManager::AcquireSocket()
{
    TCVNCriticalSectionGuard guard(FSocketLock);
    const int socket = FSocket.load();
    if (socket >= 0)
        ++FUsers;
    return socket;
}

void TCVNSocketManager::ReleaseSocket()
{
    TCVNCriticalSectionGuard guard(FSocketLock);
    if (FUsers > 0)
        --FUsers;
    if (FUsers == 0 && FDeferredSocket >= 0) {
        ::close(FDeferredSocket);
        FDeferredSocket = -1;
    }
}

void TCVNSocketManager::DoSocketEvent(TCVNSocketManager* ASocketManager, TCVNSocketEvent ASocketEvent)
{
    if (FOnSocketEvent)
        FOnSocketEvent(this, ASocketManager, ASocketEvent);
}

void TCVNSocketManager::DoSocketError(TCVNSocketError AError, int32_t& AErrorCode)
{
    if (FOnErrorEvent)
        FOnErrorEvent(this, this, AError, AErrorCode);
}

void TCVNSocketManager::CreateSocket()
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        throw ECVNSocketException(u"Cannot create new socket");
    TCVNCriticalSectionGuard guard(FSocketLock);
    FSocket.store(socket);
    FReceiveTimeoutSocket = -1; // a new descriptor has no receive time-out yet, whatever its number
}

void TCVNSocketManager::Resolve(std::u16string_view AName, std::u16string_view AAddress, std::u16string_view AService,
                                int32_t APort, bool AAddressRequired)
{
    sockaddr_in addr = EmptyAddress();
    if (!AName.empty()) {
        addr.sin_addr.s_addr = LookupName(AName);
    } else if (!AAddress.empty()) {
        sockaddr_in found{};
        const int code = ResolveIPv4(StringToUTF8(AAddress).c_str(), nullptr, AI_NUMERICHOST, found);
        if (code != 0)
            RaiseResolverError(code);
        addr.sin_addr = found.sin_addr;
    } else if (AAddressRequired) {
        throw ECVNSocketException(u"No socket address specified");
    } else {
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
    }

    int32_t port = APort;
    if (!AService.empty()) {
        sockaddr_in found{};
        const int code = ResolveIPv4(nullptr, StringToUTF8(AService).c_str(), AI_PASSIVE, found);
        if (code != 0)
            RaiseResolverError(code);
        port = ntohs(found.sin_port);
    }
    if (port < 0 || port > 65535)
        RaiseSocketError(EINVAL, AAddressRequired ? u"connect" : u"bind");
    addr.sin_port = htons(static_cast<uint16_t>(port));

    TCVNCriticalSectionGuard guard(FSocketLock);
    FAddr = addr;
}

void TCVNSocketManager::SetBlocking(int ASocket, bool ABlocking)
{
    const int flags = ::fcntl(ASocket, F_GETFL, 0);
    if (flags < 0)
        RaiseSocketError(errno, u"fcntl");
    const int wanted = ABlocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (wanted != flags && ::fcntl(ASocket, F_SETFL, wanted) < 0)
        RaiseSocketError(errno, u"fcntl");
}

void TCVNSocketManager::SetNoDelay(int ASocket)
{
    int one = 1;
    // Not every socket is TCP (a test's socket pair is not); the option is a latency hint, so a failure is ignored.
    ::setsockopt(ASocket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

void TCVNSocketManager::Listen(std::u16string_view AName, std::u16string_view AAddress, std::u16string_view AService,
                               int32_t APort, bool ANoDelay)
{
    if (Connected())
        throw ECVNSocketException(u"Cannot listen on an open socket");
    CreateSocket();
    try {
        Resolve(AName, AAddress, AService, APort, false);
        const int socket = FSocket.load();
        // A restarted server must be able to bind its port while old connections linger in TIME_WAIT; on this
        // system the option never lets two listeners share a port.
        int one = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        const sockaddr_in addr = Addr();
        if (::bind(socket, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
            RaiseSocketError(errno, u"bind");
        // The accept thread waits in poll(); a non-blocking accept then never hangs on a connection that vanished.
        SetBlocking(socket, false);
        if (ANoDelay) {
            SetNoDelay(socket);
            FNoDelaySet.store(true);
        }
        DoSocketEvent(this, seListen);
        // The system's largest backlog: a short queue drops connections that arrive in a burst.
        if (::listen(socket, SOMAXCONN) != 0)
            RaiseSocketError(errno, u"listen");
        FConnected.store(true);
    } catch (...) {
        TCVNSocketManager::Disconnect();
        throw;
    }
}

void TCVNSocketManager::Open(std::u16string_view AName, std::u16string_view AAddress, std::u16string_view AService,
                             int32_t APort, int32_t ATimeout, bool ANoDelay)
{
    if (Connected())
        throw ECVNSocketException(u"Socket already open");
    CreateSocket();
    try {
        Resolve(AName, AAddress, AService, APort, true);
        Connect(ATimeout, ANoDelay);
    } catch (...) {
        TCVNSocketManager::Disconnect();
        throw;
    }
}

void TCVNSocketManager::Connect(int32_t ATimeout, bool ANoDelay)
{
    DoSocketEvent(this, seConnecting);
    {
        TSocketUse use(*this);
        const int socket = use.Socket();
        if (socket < 0)
            RaiseSocketError(EBADF, u"connect");
        SetBlocking(socket, false);
        if (ANoDelay) {
            SetNoDelay(socket);
            FNoDelaySet.store(true);
        }
        const sockaddr_in addr = Addr();
        if (::connect(socket, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
            // A refusal may come at once (loopback); only a connection under way is waited for.
            if (errno != EINPROGRESS && errno != EINTR)
                RaiseSocketError(errno, u"connect");
            WaitForConnect(ATimeout);
        }
        SetBlocking(socket, true);
    }
    FConnected.store(true);
    DoSocketEvent(this, seConnect);
}

void TCVNSocketManager::WaitForConnect(int32_t ATimeout)
{
    TSocketUse use(*this);
    const int socket = use.Socket();
    if (socket < 0)
        RaiseSocketError(EBADF, u"connect");
    pollfd wait{socket, POLLOUT, 0};
    if (PollSocket(wait, ATimeout < 0 ? 0 : ATimeout) <= 0)
        RaiseSocketError(ETIMEDOUT, u"connect");
    int error = 0;
    socklen_t length = sizeof(error);
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        RaiseSocketError(errno, u"getsockopt");
    if (error != 0)
        RaiseSocketError(error, u"connect");
}

int TCVNSocketManager::Accept()
{
    TSocketUse use(*this);
    const int socket = use.Socket();
    if (socket < 0) {
        SetLastErrorCode(EBADF);
        return -1;
    }
    pollfd wait{socket, POLLIN, 0};
    const int ready = PollSocket(wait, -1);
    if (ready <= 0) {
        SetLastErrorCode(ready < 0 ? errno : 0);
        return -1;
    }
    const int client = ::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
        SetLastErrorCode(errno);
        return -1;
    }
    SetLastErrorCode(0);
    return client;
}

void TCVNSocketManager::Disconnect()
{
    TCVNCriticalSectionGuard guard(FSocketLock);
    std::exception_ptr failure;
    if (FConnected.load()) {
        try {
            DoSocketEvent(this, seDisconnect);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    const int socket = FSocket.exchange(-1);
    FConnected.store(false);
    FAddr = EmptyAddress();
    if (socket >= 0) {
        if (FUsers > 0) {
            // Another thread is inside a call on it: wake it; it closes the descriptor as it leaves.
            ::shutdown(socket, SHUT_RDWR);
            if (FDeferredSocket >= 0)
                ::close(FDeferredSocket); // unreachable in practice: one descriptor per manager at a time
            FDeferredSocket = socket;
        } else {
            // close() frees the descriptor even when it reports an error; there is nothing to retry.
            ::close(socket);
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

void TCVNSocketManager::Interrupt()
{
    TCVNCriticalSectionGuard guard(FSocketLock);
    const int socket = FSocket.load();
    if (socket >= 0)
        ::shutdown(socket, SHUT_RDWR);
}

uint32_t TCVNSocketManager::LookupName(std::u16string_view AName)
{
    sockaddr_in found{};
    const int code = ResolveIPv4(StringToUTF8(AName).c_str(), nullptr, 0, found);
    if (code != 0)
        RaiseResolverError(code);
    return found.sin_addr.s_addr;
}

int32_t TCVNSocketManager::LookupService(std::u16string_view AService)
{
    sockaddr_in found{};
    if (AService.empty() || ResolveIPv4(nullptr, StringToUTF8(AService).c_str(), AI_PASSIVE, found) != 0)
        return 0;
    return ntohs(found.sin_port);
}

void TCVNSocketManager::HandleIOError(TCVNSocketError AError, int ACode, std::u16string_view AAPI)
{
    SetLastErrorCode(ACode);
    int32_t code = ACode;
    DoSocketError(AError, code);
    if (code != 0)
        RaiseSocketError(code, AAPI);
}

int32_t TCVNSocketManager::SendBuffer(const void* ABuffer, int32_t ACount, bool AMore)
{
    if (ACount <= 0 || !Connected())
        return 0;
    TSocketUse use(*this);
    if (use.Socket() < 0)
        return 0;
    const char* data = static_cast<const char*>(ABuffer);
    const int flags = MSG_NOSIGNAL | (AMore ? MSG_MORE : 0);
    int32_t left = ACount;
    while (left > 0) {
        const ssize_t sent = ::send(use.Socket(), data, static_cast<size_t>(left), flags);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            HandleIOError(eeSend, errno, u"send");
            return -1;
        }
        data += sent;
        left -= static_cast<int32_t>(sent);
    }
    return ACount;
}

int64_t TCVNSocketManager::SendFile(int AFileHandle, int64_t AOffset, int64_t ACount)
{
    if (ACount <= 0 || !Connected())
        return 0;
    TSocketUse use(*this);
    if (use.Socket() < 0)
        return 0;
    off_t offset = static_cast<off_t>(AOffset);
    int64_t left = ACount;
    while (left > 0) {
        // At most 1 GiB per call (the system's own limit is just below 2 GiB).
        const size_t chunk = static_cast<size_t>(std::min<int64_t>(left, int64_t(1) << 30));
        const ssize_t sent = ::sendfile(use.Socket(), AFileHandle, &offset, chunk);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            HandleIOError(eeSend, errno, u"sendfile");
            return ACount - left;
        }
        if (sent == 0)
            TCVNStream::RaiseReadFailure(ACount, ACount - left); // the file shrank since its size was taken
        left -= sent;
    }
    return ACount;
}

int32_t TCVNSocketManager::ReceiveBuffer(void* ABuffer, int32_t ACount)
{
    if (ACount <= 0 || !Connected())
        return 0;
    TSocketUse use(*this);
    if (use.Socket() < 0)
        return 0;
    for (;;) {
        const ssize_t received = ::recv(use.Socket(), ABuffer, static_cast<size_t>(ACount), 0);
        if (received >= 0)
            return static_cast<int32_t>(received);
        if (errno == EINTR)
            continue;
        // A blocking socket says this only when its receive time-out ran out: no failure.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            FReceiveTimedOut = true;
            return -1;
        }
        HandleIOError(eeReceive, errno, u"recv");
        return -1;
    }
}

void TCVNSocketManager::SetReceiveTimeout(int32_t ATimeout)
{
    TSocketUse use(*this);
    const int socket = use.Socket();
    const int32_t timeout = std::max<int32_t>(ATimeout, 0);
    if (socket < 0 || (socket == FReceiveTimeoutSocket && timeout == FReceiveTimeout))
        return;
    timeval limit{};
    limit.tv_sec = timeout / 1000;
    limit.tv_usec = static_cast<suseconds_t>(timeout % 1000) * 1000;
    const bool set = ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) == 0;
    FReceiveTimeoutSocket = set ? socket : -1;
    FReceiveTimeout = timeout;
}

bool TCVNSocketManager::ReceiveStreamWithin(TCVNSocketStream& AStream, int32_t ATimeout, int32_t& AReceived)
{
    SetReceiveTimeout(ATimeout);
    FReceiveTimedOut = false;
    AReceived = ReceiveStream(AStream);
    return !FReceiveTimedOut;
}

int32_t TCVNSocketManager::SendStream(TCVNSocketStream& AStream)
{
    const int64_t position = AStream.Position();
    const int64_t count = std::min<int64_t>(AStream.Size() - position, INT32_MAX);
    if (count <= 0)
        return 0;
    const int32_t sent = SendBuffer(AStream.GetPositionMemory(), static_cast<int32_t>(count));
    if (sent > 0)
        AStream.SetPosition(position + sent);
    return sent;
}

int32_t TCVNSocketManager::ReceiveStream(TCVNSocketStream& AStream)
{
    const int64_t position = AStream.Position();
    const int64_t room = std::min<int64_t>(AStream.GetRemainingCapacity(), INT32_MAX);
    const int32_t received = room > 0 ? ReceiveBuffer(AStream.GetPositionMemory(), static_cast<int32_t>(room)) : 0;
    AStream.SetSize(position + std::max<int32_t>(received, 0));
    AStream.SetPosition(position);
    return received;
}

bool TCVNSocketManager::WaitForData(int32_t ATimeout)
{
    if (!Connected())
        return true;
    TSocketUse use(*this);
    if (use.Socket() < 0)
        return true;
    pollfd wait{use.Socket(), POLLIN, 0};
    // A failed wait counts as ready, so that the receive that follows reports the error.
    return PollSocket(wait, ATimeout <= 0 ? -1 : ATimeout) != 0;
}

sockaddr_in TCVNSocketManager::Addr()
{
    TCVNCriticalSectionGuard guard(FSocketLock);
    return FAddr;
}

String TCVNSocketManager::MachineHostName()
{
    TCVNCriticalSectionGuard guard(FSocketLock);
    if (FSocket.load() < 0)
        return String();
    char name[257] = {};
    if (::gethostname(name, 256) != 0)
        return String();
    return UTF8ToString(name);
}

String TCVNSocketManager::LocalAddress()
{
    TCVNCriticalSectionGuard guard(FSocketLock);
    if (FSocket.load() < 0)
        return String();
    sockaddr_in addr{};
    socklen_t length = sizeof(addr);
    if (::getsockname(FSocket.load(), reinterpret_cast<sockaddr*>(&addr), &length) != 0 || addr.sin_family != AF_INET)
        return String();
    return AddressText(addr);
}

int32_t TCVNSocketManager::LocalPort()
{
    TCVNCriticalSectionGuard guard(FSocketLock);
    if (FSocket.load() < 0)
        return -1;
    sockaddr_in addr{};
    socklen_t length = sizeof(addr);
    if (::getsockname(FSocket.load(), reinterpret_cast<sockaddr*>(&addr), &length) != 0 || addr.sin_family != AF_INET)
        return -1;
    return ntohs(addr.sin_port);
}

bool TCVNSocketManager::PeerAddress(sockaddr_in& AAddr)
{
    TCVNCriticalSectionGuard guard(FSocketLock);
    if (FSocket.load() < 0)
        return false;
    AAddr = sockaddr_in{};
    socklen_t length = sizeof(AAddr);
    if (::getpeername(FSocket.load(), reinterpret_cast<sockaddr*>(&AAddr), &length) != 0)
        RaiseSocketError(errno, u"getpeername");
    if (AAddr.sin_family != AF_INET)
        RaiseSocketError(EAFNOSUPPORT, u"getpeername");
    return true;
}

String TCVNSocketManager::RemoteHost()
{
    sockaddr_in addr{};
    if (!PeerAddress(addr))
        return String();
    // The reverse look-up may take a while: it runs outside the socket lock.
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), sizeof(addr), host, sizeof(host), nullptr, 0,
                      NI_NAMEREQD) != 0)
        return String();
    return UTF8ToString(host);
}

String TCVNSocketManager::RemoteAddress()
{
    sockaddr_in addr{};
    if (!PeerAddress(addr))
        return String();
    return AddressText(addr);
}

int32_t TCVNSocketManager::RemotePort()
{
    sockaddr_in addr{};
    if (!PeerAddress(addr))
        return 0;
    return ntohs(addr.sin_port);
}

// ---- Socket I/O manager ---------------------------------------------------------------------------------------------

TCVNSocketIOManager::TCVNSocketIOManager()
    : FSendBufferStream(std::make_unique<TCVNSocketStream>(1024)),
      FReceiveBufferStream(std::make_unique<TCVNSocketStream>(1024))
{
    FReceiveBufferStream->SetCapacity(BufferSize);
    FSendIO.reserve(64);
}

TCVNSocketIOManager::~TCVNSocketIOManager() = default;

void TCVNSocketIOManager::StartAccepted(int32_t)
{
    FAccepted = true;
}

void TCVNSocketIOManager::StartConnected(int32_t)
{
    FAccepted = false;
}

int64_t TCVNSocketIOManager::FlushSendBuffer()
{
    FSendBufferStream->SetPosition(0);
    const int32_t sent = FSocketManager != nullptr ? FSocketManager->SendStream(*FSendBufferStream) : 0;
    DoWrite(sent);
    return sent;
}

bool TCVNSocketIOManager::FillReceiveBuffer(int32_t ATimeout)
{
    const int64_t unread = ReceiveInto(*FReceiveBufferStream, ATimeout, false);
    if (unread < 0)
        return false;
    if (unread == 0)
        RaiseSocketError(ECONNRESET, u"recv");
    return true;
}

void TCVNSocketIOManager::Shutdown()
{
}

void TCVNSocketIOManager::Disconnect()
{
    if (!Connected())
        return;
    try {
        FSocketManager->Disconnect();
    } catch (...) {
        // Ending a connection never fails.
    }
}

void TCVNSocketIOManager::Reset()
{
    FAccepted = false;
    FReceiveDeadline = 0;
    FSendBufferStream->Clear();
    FReceiveBufferStream->Clear();
}

bool TCVNSocketIOManager::DirectFileSend() const
{
    return typeid(*this) == typeid(TCVNSocketIOManager);
}

void TCVNSocketIOManager::DoProgress(int64_t ALoaded, int64_t ATotal)
{
    if (FOnProgress)
        FOnProgress(ALoaded, ATotal, FAborted);
}

void TCVNSocketIOManager::DoRead(int32_t ANumBytes)
{
    if (FOnRead)
        FOnRead(ANumBytes);
}

void TCVNSocketIOManager::DoWrite(int32_t ANumBytes)
{
    if (FOnWrite)
        FOnWrite(ANumBytes);
}

void TCVNSocketIOManager::SetReceiveDeadline(int32_t AMilliseconds)
{
    FReceiveDeadline = MonotonicMilliseconds() + std::max(AMilliseconds, 0);
}

int64_t TCVNSocketIOManager::ReceiveInto(TCVNSocketStream& AStream, int32_t ATimeout, bool AForce)
{
    if (AStream.Size() - AStream.Position() < 1 || AForce) {
        if (FSocketManager == nullptr)
            return -1;
        const int64_t unread = AStream.Size() - AStream.Position();
        if (unread > 0) {
            if (AStream.Position() > 0)
                std::memmove(AStream.Memory(), AStream.GetPositionMemory(), static_cast<size_t>(unread));
            AStream.SetSize(unread);
            AStream.SetPosition(unread);
        } else {
            AStream.SetSize(0);
        }
        // A full buffer would make the receive return 0, which means a closed peer: refuse it plainly.
        if (AStream.GetRemainingCapacity() < 1)
            RaiseSocketError(ENOBUFS, u"recv");
        int32_t wait = SecondsToMilliseconds(ATimeout);
        if (FReceiveDeadline != 0) {
            const int64_t left = FReceiveDeadline - MonotonicMilliseconds();
            if (left <= 0) {
                AStream.SetPosition(0);
                return -1;
            }
            if (wait <= 0 || left < wait)
                wait = static_cast<int32_t>(left);
        }
        // One receive that also does the waiting (a poll() before each receive doubles the system calls of a
        // keep-alive connection).
        int32_t received = 0;
        if (!FSocketManager->ReceiveStreamWithin(AStream, wait, received)) {
            AStream.SetPosition(0);
            return -1;
        }
        if (received > 0)
            DoRead(received);
        AStream.SetPosition(0);
    }
    return AStream.Size() - AStream.Position();
}

void TCVNSocketIOManager::BeginWrite()
{
    FSendIO.clear();
    FSendIOSize = 0;
    FSendIOCurrentSize = 0;
    FSendBufferStream->Clear();
    FAborted = false;
}

void TCVNSocketIOManager::Write(std::u16string_view AValue)
{
    if (AValue.empty())
        return;
    TCVNSocketIO piece;
    piece.IOType = itUnicodeText;
    piece.AnsiText = StringToUTF8(AValue);
    piece.Size = static_cast<int64_t>(piece.AnsiText.size());
    FSendIOSize += piece.Size;
    FSendIO.push_back(std::move(piece));
}

void TCVNSocketIOManager::Write(std::string_view AValue)
{
    if (AValue.empty())
        return;
    TCVNSocketIO piece;
    piece.IOType = itAnsiText;
    piece.AnsiText = AnsiString(AValue);
    piece.Size = static_cast<int64_t>(piece.AnsiText.size());
    FSendIOSize += piece.Size;
    FSendIO.push_back(std::move(piece));
}

void TCVNSocketIOManager::WriteFile(std::u16string_view AFileName)
{
    if (AFileName.empty())
        return;
    TCVNSocketIO piece;
    piece.IOType = itFile;
    piece.FileName = String(AFileName);
    piece.Size = GetFileSizeOrError(AFileName);
    FSendIOSize += piece.Size;
    FSendIO.push_back(std::move(piece));
}

void TCVNSocketIOManager::WriteStream(TCVNStream* AStream)
{
    if (AStream == nullptr)
        return;
    TCVNSocketIO piece;
    piece.IOType = itStream;
    piece.Stream = AStream;
    piece.Size = AStream->Size();
    FSendIOSize += piece.Size;
    FSendIO.push_back(std::move(piece));
}

void TCVNSocketIOManager::WriteFileHandle(TCVNFileHandle AHandle, int64_t AOffset, int64_t ACount)
{
    if (AHandle < 0 || ACount <= 0)
        return;
    TCVNSocketIO piece;
    piece.IOType = itFileHandle;
    piece.FileHandle = AHandle;
    piece.Offset = AOffset;
    piece.Size = ACount;
    FSendIOSize += piece.Size;
    FSendIO.push_back(std::move(piece));
}

void TCVNSocketIOManager::EndWrite()
{
    // The pieces are dropped at the end whatever happens, so no borrowed stream is kept beyond the batch.
    struct TDropPieces {
        std::vector<TCVNSocketIO>& Pieces;
        ~TDropPieces() { Pieces.clear(); }
    } drop{FSendIO};

    FSendIOCurrentSize = 0;
    FSendBufferStream->Clear();
    FAborted = false;
    for (const TCVNSocketIO& piece : FSendIO) {
        WritePiece(piece);
        if (FAborted)
            break;
    }
    if (!FAborted && FSendBufferStream->Size() > 0) {
        FSendBufferStream->SetPosition(0);
        const int64_t sent = FlushSendBuffer();
        if (sent > 0)
            FSendIOCurrentSize += sent;
        DoProgress(FSendIOCurrentSize, FSendIOSize);
    }
}

void TCVNSocketIOManager::AppendPiece(const TCVNSocketIO& APiece, TCVNStream* ASource, int64_t APieceOffset,
                                      int64_t ACount)
{
    if (ACount <= 0)
        return;
    FSendBufferStream->SetPosition(FSendBufferStream->Size());
    if (APiece.IOType == itAnsiText || APiece.IOType == itUnicodeText) {
        FSendBufferStream->WriteBuffer(APiece.AnsiText.data() + APieceOffset, ACount);
        return;
    }
    if (APiece.IOType == itFileHandle) {
        const int64_t position = FSendBufferStream->Position();
        FSendBufferStream->SetSize(position + ACount);
        int64_t done = 0;
        while (done < ACount) {
            const ssize_t count = ::pread(APiece.FileHandle, FSendBufferStream->Memory() + position + done,
                                          static_cast<size_t>(ACount - done),
                                          static_cast<off_t>(APiece.Offset + APieceOffset + done));
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0) {
                FSendBufferStream->SetSize(position + done);
                TCVNStream::RaiseReadFailure(ACount, done);
            }
            done += count;
        }
        FSendBufferStream->SetPosition(position + ACount);
        return;
    }
    // A file or stream that shrank since it was added cannot deliver the bytes announced for it.
    const int64_t copied = FSendBufferStream->CopyFrom(*ASource, ACount);
    if (copied != ACount)
        TCVNStream::RaiseReadFailure(ACount, copied);
}

void TCVNSocketIOManager::SendFilePiece(const TCVNSocketIO& APiece)
{
    // What the buffer holds (the headers before the file) leaves first, held back so that it shares its packet with
    // the start of the file.
    if (FSendBufferStream->Size() > 0) {
        const int32_t sent = FSocketManager->SendBuffer(FSendBufferStream->Memory(),
                                                        static_cast<int32_t>(FSendBufferStream->Size()), true);
        DoWrite(sent);
        FSendBufferStream->Clear();
        if (sent <= 0)
            return; // a suppressed error: nothing more can leave
        FSendIOCurrentSize += sent;
    }
    int64_t offset = 0;
    while (!FAborted && offset < APiece.Size && Connected()) {
        // Chunks of a few buffers keep the progress reports coming for large files.
        const int64_t chunk = std::min(APiece.Size - offset, 16 * BufferSize);
        const int64_t sent = FSocketManager->SendFile(APiece.FileHandle, APiece.Offset + offset, chunk);
        if (sent > 0)
            DoWrite(static_cast<int32_t>(sent));
        if (sent < chunk)
            break;
        offset += sent;
        FSendIOCurrentSize += sent;
        DoProgress(FSendIOCurrentSize, FSendIOSize);
    }
}

void TCVNSocketIOManager::WritePiece(const TCVNSocketIO& APiece)
{
    if (APiece.IOType == itFileHandle && FSocketManager != nullptr && DirectFileSend()) {
        SendFilePiece(APiece);
        return;
    }
    std::unique_ptr<TCVNFileStream> file;
    TCVNStream* source = nullptr;
    if (APiece.IOType == itFile) {
        file = std::make_unique<TCVNFileStream>(APiece.FileName, fmOpenRead | fmShareDenyNone);
        source = file.get();
    } else if (APiece.IOType == itStream) {
        source = APiece.Stream;
        source->SetPosition(0);
    }

    const int64_t buffered = FSendBufferStream->Size();
    const int64_t size = APiece.Size;
    if (buffered + size <= BufferSize) {
        AppendPiece(APiece, source, 0, size);
        return;
    }
    // Streams through the buffer: each chunk of at most 65,536 bytes of the piece joins what the buffer holds.
    int64_t sent = 0;
    int64_t offset = 0;
    while (!FAborted && sent < buffered + size && Connected()) {
        const int64_t chunk = std::min(BufferSize, size - offset);
        AppendPiece(APiece, source, offset, chunk);
        offset += chunk;
        const int64_t count = FlushSendBuffer();
        if (count <= 0)
            break; // nothing left the buffer (a suppressed error): no progress is possible
        sent += count;
        FSendIOCurrentSize += count;
        FSendBufferStream->Clear();
        DoProgress(FSendIOCurrentSize, FSendIOSize);
    }
}

bool TCVNSocketIOManager::Read(AnsiString& AValue, int32_t ATimeout)
{
    const bool filled = FillReceiveBuffer(ATimeout);
    const int64_t unread = UnreadCount();
    if (filled && unread > 0) {
        AValue.assign(reinterpret_cast<const char*>(FReceiveBufferStream->GetPositionMemory()),
                      static_cast<size_t>(unread));
        FReceiveBufferStream->Clear();
        return true;
    }
    AValue.clear();
    return filled;
}

bool TCVNSocketIOManager::ReadPartial(AnsiString& AValue, int32_t& AIndex, int32_t ATimeout)
{
    const int64_t length = static_cast<int64_t>(AValue.size());
    if (AIndex < 1 || AIndex > length + 1)
        throw ECVNSocketException(FormatMessageParams(u"Invalid read buffer index (%s)", {IntToStr(AIndex)}));
    if (!FillReceiveBuffer(ATimeout))
        return false;
    const int64_t unread = UnreadCount();
    if (unread <= 0 || length == 0)
        return true;
    const int64_t count = std::min(unread, length + 1 - AIndex);
    if (count <= 0)
        return true;
    std::memcpy(AValue.data() + (AIndex - 1), FReceiveBufferStream->GetPositionMemory(), static_cast<size_t>(count));
    FReceiveBufferStream->SetPosition(FReceiveBufferStream->Position() + count);
    AIndex += static_cast<int32_t>(count);
    return true;
}

bool TCVNSocketIOManager::ReadStream(TCVNStream& AValue, int32_t ATimeout)
{
    const bool filled = FillReceiveBuffer(ATimeout);
    const int64_t unread = UnreadCount();
    if (filled && unread > 0) {
        AValue.SetSize(AValue.Position() + unread);
        AValue.WriteBuffer(FReceiveBufferStream->GetPositionMemory(), unread);
        FReceiveBufferStream->Clear();
        return true;
    }
    AValue.SetSize(0);
    return filled;
}

std::unique_ptr<TCVNSocketIOManager> CreateSocketIOManager(bool ASecure)
{
    if (!ASecure)
        return std::make_unique<TCVNSocketIOManager>();
    TCVNSecureSocketIOManagerFactory factory;
    {
        std::lock_guard<std::mutex> guard(SecureFactoryLock);
        factory = ChosenSecureFactory();
    }
    // Never a plain connection in place of a secure one.
    if (!factory)
        throw ECVNSocketException(u"Secure sockets are not available");
    return factory();
}

void SetSecureSocketIOManagerFactory(TCVNSecureSocketIOManagerFactory AFactory)
{
    std::lock_guard<std::mutex> guard(SecureFactoryLock);
    SecureFactory = std::move(AFactory);
    SecureFactoryChosen = true;
}

bool SecureSocketsAvailable()
{
    std::lock_guard<std::mutex> guard(SecureFactoryLock);
    return static_cast<bool>(ChosenSecureFactory());
}

// ---- Custom socket --------------------------------------------------------------------------------------------------

TCVNCustomSocket::TCVNCustomSocket(bool ASecure)
    : FSecure(ASecure), FCertificateManager(std::make_unique<TCVNCertificateManager>())
{
}

TCVNCustomSocket::~TCVNCustomSocket() = default;

void TCVNCustomSocket::Open(bool ANoDelay)
{
    if (Opened())
        return;
    try {
        DoOpen(ANoDelay);
    } catch (...) {
        FOpened.store(false); // a listen or connect event may have set it before the failure
        throw;
    }
    FOpened.store(true);
}

void TCVNCustomSocket::Close()
{
    if (!Opened())
        return;
    DoClose();
    FOpened.store(false);
}

void TCVNCustomSocket::SetOpened(bool AValue)
{
    if (AValue)
        Open(false);
    else
        Close();
}

void TCVNCustomSocket::UpgradeToSecure()
{
    if (FSecure)
        return;
    DoUpgradeToSecure();
    FSecure = true;
}

void TCVNCustomSocket::CheckClosed() const
{
    if (Opened())
        throw ECVNSocketException(u"Cannot perform this operation when the socket is open");
}

void TCVNCustomSocket::SetCertificateName(String AValue)
{
    FCertificateName = std::move(AValue);
}

void TCVNCustomSocket::SetCertificateStoreName(String AValue)
{
    FCertificateStoreName = std::move(AValue);
}

void TCVNCustomSocket::SetCertificateStoreType(TCVNCertificateStoreType AValue)
{
    FCertificateStoreType = AValue;
}

void TCVNCustomSocket::SetPort(int32_t AValue)
{
    CheckClosed();
    FPort = AValue;
}

void TCVNCustomSocket::SetAddress(String AValue)
{
    CheckClosed();
    FAddress = std::move(AValue);
}

void TCVNCustomSocket::SetHost(String AValue)
{
    CheckClosed();
    FHost = std::move(AValue);
}

void TCVNCustomSocket::SetService(String AValue)
{
    CheckClosed();
    FService = std::move(AValue);
}

void TCVNCustomSocket::SetConnectTimeout(int32_t AValue)
{
    CheckClosed();
    FConnectTimeout = AValue;
}

void TCVNCustomSocket::DoSocketEvent(TCVNSocketManager* ASocket, TCVNSocketEvent ASocketEvent)
{
    switch (ASocketEvent) {
    case seConnecting:
        if (FOnConnecting)
            FOnConnecting(this, ASocket);
        break;
    case seConnect:
        FOpened.store(true);
        if (FOnConnect)
            FOnConnect(this, ASocket);
        break;
    case seDisconnect:
        FOpened.store(false);
        if (FOnDisconnect)
            FOnDisconnect(this, ASocket);
        break;
    case seListen:
        FOpened.store(true);
        if (FOnListen)
            FOnListen(this, ASocket);
        break;
    case seAccept:
        if (FOnAccept)
            FOnAccept(this, ASocket);
        break;
    }
}

void TCVNCustomSocket::DoSocketError(TCVNSocketManager* ASocket, TCVNSocketError AError, int32_t& AErrorCode)
{
    if (FOnError)
        FOnError(this, ASocket, AError, AErrorCode);
}

void TCVNCustomSocket::RouteEvents(TCVNSocketManager& ASocketManager)
{
    ASocketManager.SetOnSocketEvent(
        [this](TCVNObject*, TCVNSocketManager* AManager, TCVNSocketEvent AEvent) { DoSocketEvent(AManager, AEvent); });
    ASocketManager.SetOnErrorEvent([this](TCVNObject*, TCVNSocketManager* AManager, TCVNSocketError AError,
                                          int32_t& ACode) { DoSocketError(AManager, AError, ACode); });
}

void TCVNCustomSocket::LoadCredentials()
{
    if (!FCertificateName.empty())
        FCertificateManager->LoadCertificate(FCertificateName, FCertificateStoreName, FCertificateStoreType, true);
    FCertificateManager->LoadCredentials(GetInbound(), !FHost.empty());
}

void TCVNCustomSocket::UnloadCredentials()
{
    FCertificateManager->UnloadCredentials();
    if (!FCertificateName.empty())
        FCertificateManager->UnloadCertificate();
}

// ---- Client socket --------------------------------------------------------------------------------------------------

TCVNClientSocket::TCVNClientSocket(bool ASecure)
    : TCVNCustomSocket(ASecure), FSocketManager(std::make_unique<TCVNSocketManager>(-1, ASecure))
{
    RouteEvents(*FSocketManager);
    FIOManager = CreateSocketIOManager(ASecure);
    WireIOManager();
}

TCVNClientSocket::~TCVNClientSocket()
{
    try {
        Close();
    } catch (...) {
        // Closing on destruction reports nothing.
    }
    // The socket manager outlives the I/O manager that borrows it; its events must not reach this half-gone object.
    FSocketManager->SetOnSocketEvent(nullptr);
    FSocketManager->SetOnErrorEvent(nullptr);
}

void TCVNClientSocket::WireIOManager()
{
    FIOManager->SetSocketManager(FSocketManager.get());
    FIOManager->SetOnRead([this](int32_t ANumBytes) { DoRead(ANumBytes); });
    FIOManager->SetOnWrite([this](int32_t ANumBytes) { DoWrite(ANumBytes); });
}

void TCVNClientSocket::DoOpen(bool ANoDelay)
{
    if (FSecure)
        LoadCredentials();
    try {
        FSocketManager->Open(Host(), Address(), Service(), Port(), SecondsToMilliseconds(ConnectTimeout()), ANoDelay);
    } catch (...) {
        if (FSecure)
            UnloadCredentials();
        throw;
    }
    try {
        FIOManager->SetCredentialsHandle(FCertificateManager->CredentialsHandle());
        FIOManager->SetHostName(Host());
        FIOManager->StartConnected(15);
    } catch (...) {
        FSocketManager->Disconnect();
        if (FSecure)
            UnloadCredentials();
        throw;
    }
}

void TCVNClientSocket::DoClose()
{
    FIOManager->Shutdown();
    FIOManager->Disconnect();
    FIOManager->Reset();
    if (FSecure)
        UnloadCredentials();
}

void TCVNClientSocket::DoUpgradeToSecure()
{
    LoadCredentials();
    // Bytes that arrived in the clear before the upgrade are dropped with the plain I/O manager.
    FIOManager = CreateSocketIOManager(true);
    WireIOManager();
    FIOManager->SetCredentialsHandle(FCertificateManager->CredentialsHandle());
    FIOManager->SetHostName(Host());
    FIOManager->StartConnected(15);
}

void TCVNClientSocket::DoRead(int32_t ANumBytes)
{
    if (ANumBytes > 0)
        FStatistics.TotalReads += ANumBytes;
}

void TCVNClientSocket::DoWrite(int32_t ANumBytes)
{
    if (ANumBytes > 0)
        FStatistics.TotalWrites += ANumBytes;
}

String TCVNClientSocket::RemoteAddress()
{
    if (FSocketManager->Socket() < 0)
        return String();
    return FSocketManager->RemoteAddress();
}

void TCVNClientSocket::GetStatistics(TCVNSocketStatistics& AStatistics)
{
    AStatistics = FStatistics;
    FStatistics = TCVNSocketStatistics();
}
