// TCP sockets over POSIX: the socket layer's errors and process set-up, and the socket manager.
#include "net/cvnsocketmgr.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>

namespace {

// Filled in this order: message text, numeric code, name of the failing call. Both raising helpers
// use it, so resolver and system errors read alike.
constexpr std::u16string_view SocketErrorText = u"Socket error: %s (%s), on API '%s'";

// A resolver failure in the socket error's form, with the resolver's own message and code.
[[noreturn]] void RaiseResolverError(int ACode)
{
    // EAI_SYSTEM only says that a system call failed; the real reason is in errno, so nothing that
    // may change errno should come between getaddrinfo and this point.
    if (ACode == EAI_SYSTEM)
        RaiseSocketError(errno, u"getaddrinfo");
    throw ECVNSocketException(
        FormatMessageParams(SocketErrorText, {UTF8ToString(::gai_strerror(ACode)), IntToStr(ACode), u"getaddrinfo"}),
        ACode);
}

// getaddrinfo for TCP over IPv4; 0 or the resolver's code.
int ResolveIPv4(const char* ANode, const char* AService, int AFlags, sockaddr_in& AResult)
{
    // Zeroed because getaddrinfo requires the unused hint fields to be 0 or null.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AFlags;
    addrinfo* found = nullptr;
    const int code = ::getaddrinfo(ANode, AService, &hints, &found);
    if (code != 0)
        return code;
    // Stands when the look-up succeeds but its list holds no usable IPv4 entry, so that the caller
    // still gets a failure code and not an unfilled address.
    int result = EAI_NONAME;
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        // The first IPv4 entry wins; the length is checked because a whole sockaddr_in is copied
        // out before the list is freed.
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
    // The end is fixed once, before the first wait, so repeated signals cannot stretch the
    // time-out. With 500 ms and a signal after 200 ms, the next poll waits about 300 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeout < 0 ? 0 : ATimeout);
    int wait = ATimeout;
    for (;;) {
        APoll.revents = 0;
        const int result = ::poll(&APoll, 1, wait);
        if (result >= 0 || errno != EINTR)
            return result;
        if (ATimeout >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // With no time left, one last poll with 0 still notices a descriptor that became ready
            // meanwhile. A negative time-out skips this and keeps waiting without limit.
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
    }
}

// Dotted IPv4 text without the port; an empty string when the conversion fails.
String AddressText(const sockaddr_in& AAddr)
{
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &AAddr.sin_addr, text, sizeof(text)) == nullptr)
        return String();
    return ASCIIToString(text);
}

// The unset state of FAddr: the family is filled in, while address and port are zero. Resolve
// starts from it and Disconnect returns to it.
sockaddr_in EmptyAddress()
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    return addr;
}

} // namespace

// ---- Errors and process set-up --------------------------------------------------------------------------------------

void RaiseSocketError(int ACode, std::u16string_view AAPI)
{
    // The code goes into the text and also into the exception itself, so handlers can test it
    // without parsing the message.
    throw ECVNSocketException(
        FormatMessageParams(SocketErrorText, {GetOSErrorMessage(ACode), IntToStr(ACode), String(AAPI)}), ACode);
}

// Runs once per process however many managers are constructed; call_once makes threads that arrive
// at the same time wait until the set-up is done.
void InitializeSockets()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // A write to a connection the peer has closed raises SIGPIPE, which by default ends the
        // process. The send calls pass MSG_NOSIGNAL, but sendfile() has no such flag and depends
        // on this setting to fail with EPIPE instead.
        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGPIPE, &action, nullptr);
    });
}

// Lifts the soft limit to the hard one, which needs no privilege, and returns the limit now in
// force: -1 when it cannot be read, INT64_MAX when there is none. If raising fails, the old soft
// limit is returned.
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
    // A manager given an open descriptor counts as connected from the start and owns it:
    // Disconnect closes it. A negative number is stored as -1, the one value for no socket.
    InitializeSockets();
}

TCVNSocketManager::~TCVNSocketManager()
{
    // Cleared first, so that no handler is called with a manager that is being destroyed; the
    // Disconnect below then closes the socket without reporting seDisconnect.
    FOnSocketEvent = nullptr;
    try {
        TCVNSocketManager::Disconnect();
    } catch (...) {
        // A destructor reports nothing; the descriptor is closed whatever the handler did.
    }
}

// Counts the caller as a user, under the same lock in which Disconnect takes the descriptor away.
// While the count is above 0, Disconnect does not close it, so its number cannot be reused for
// another file in the middle of a call. A caller that gets -1 was not counted and must not call
// ReleaseSocket.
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
    // The last user out closes the descriptor that Disconnect left behind. FSocket is already -1
    // by then, or holds a newer socket that this does not touch.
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

// The handler works on the caller's AErrorCode, which HandleIOError examines afterwards to decide
// whether to raise.
void TCVNSocketManager::DoSocketError(TCVNSocketError AError, int32_t& AErrorCode)
{
    if (FOnErrorEvent)
        FOnErrorEvent(this, this, AError, AErrorCode);
}

void TCVNSocketManager::CreateSocket()
{
    // SOCK_CLOEXEC keeps the descriptor out of programs this process starts; set at creation, it
    // leaves no moment in which another thread's fork and exec could inherit it.
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        throw ECVNSocketException(u"Cannot create new socket");
    TCVNCriticalSectionGuard guard(FSocketLock);
    FSocket.store(socket);
    FReceiveTimeoutSocket = -1; // a new descriptor has no receive time-out yet, whatever its number
}

// Fills FAddr for bind or connect. A name goes before an address; with neither, connecting raises
// and listening takes every local interface. A service, when given, replaces APort: service
// "https" with APort 80 gives 443.
void TCVNSocketManager::Resolve(std::u16string_view AName, std::u16string_view AAddress, std::u16string_view AService,
                                int32_t APort, bool AAddressRequired)
{
    sockaddr_in addr = EmptyAddress();
    if (!AName.empty()) {
        addr.sin_addr.s_addr = LookupName(AName);
    } else if (!AAddress.empty()) {
        sockaddr_in found{};
        // AI_NUMERICHOST accepts only a numeric address, so this branch never waits for a name
        // server.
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
    // Checked before the cast to 16 bits, which would otherwise turn 70000 into port 4464
    // silently. The API name in the error is that of the call the address was meant for.
    if (port < 0 || port > 65535)
        RaiseSocketError(EINVAL, AAddressRequired ? u"connect" : u"bind");
    addr.sin_port = htons(static_cast<uint16_t>(port));

    // Taken only now, so a slow look-up does not hold up other threads; FAddr changes as a whole,
    // and only after every part has resolved.
    TCVNCriticalSectionGuard guard(FSocketLock);
    FAddr = addr;
}

void TCVNSocketManager::SetBlocking(int ASocket, bool ABlocking)
{
    const int flags = ::fcntl(ASocket, F_GETFL, 0);
    if (flags < 0)
        RaiseSocketError(errno, u"fcntl");
    // The other status flags are kept, and the second system call is skipped when the mode is
    // already right.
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

// Creates, binds and starts the listening socket; any failure on the way closes it again and
// passes the error on. Connected() turns true only after listen() has succeeded.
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
        // A copy taken under the lock, as FAddr may be reset by another thread's Disconnect.
        const sockaddr_in addr = Addr();
        if (::bind(socket, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
            RaiseSocketError(errno, u"bind");
        // The accept thread waits in poll(); a non-blocking accept then never hangs on a connection that vanished.
        SetBlocking(socket, false);
        // Set on the listener because Linux passes TCP_NODELAY on to the connections accepted from
        // it. FNoDelaySet records that the option was requested, since SetNoDelay reports no
        // failure.
        if (ANoDelay) {
            SetNoDelay(socket);
            FNoDelaySet.store(true);
        }
        // Reported after bind and before listen, so a handler can still stop the start by raising,
        // before any client can connect.
        DoSocketEvent(this, seListen);
        // The system's largest backlog: a short queue drops connections that arrive in a burst.
        if (::listen(socket, SOMAXCONN) != 0)
            RaiseSocketError(errno, u"listen");
        FConnected.store(true);
    } catch (...) {
        // FConnected is still false here, so the socket is closed without a seDisconnect event,
        // and the error passed on is the original one.
        TCVNSocketManager::Disconnect();
        throw;
    }
}

// Ends with a connected, blocking socket, or with none at all and an exception. ATimeout is in
// milliseconds and covers only the connection attempt, not the name look-up before it.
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
        // If the seConnect handler raised, FConnected is already true and Disconnect reports
        // seDisconnect too; after an earlier failure it does not.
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
        // A blocking connect() would last as long as the system's own time-out; without blocking
        // it returns at once and WaitForConnect applies ATimeout.
        SetBlocking(socket, false);
        if (ANoDelay) {
            SetNoDelay(socket);
            FNoDelaySet.store(true);
        }
        const sockaddr_in addr = Addr();
        // After EINTR the attempt goes on in the background, so it is waited for like EINPROGRESS
        // and not started a second time.
        if (::connect(socket, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
            // A refusal may come at once (loopback); only a connection under way is waited for.
            if (errno != EINPROGRESS && errno != EINTR)
                RaiseSocketError(errno, u"connect");
            WaitForConnect(ATimeout);
        }
        // The send and receive loops rely on a blocking socket: SendBuffer would report a full
        // send queue as an error, and ReceiveBuffer would take an empty one for a time-out.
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
    // A negative time-out becomes 0 here, because PollSocket would take it as no limit; 0 checks
    // the state once without waiting.
    if (PollSocket(wait, ATimeout < 0 ? 0 : ATimeout) <= 0)
        RaiseSocketError(ETIMEDOUT, u"connect");
    // A failed attempt makes the socket writable too, so only SO_ERROR tells success (0) from a
    // refusal or an unreachable host.
    int error = 0;
    socklen_t length = sizeof(error);
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        RaiseSocketError(errno, u"getsockopt");
    if (error != 0)
        RaiseSocketError(error, u"connect");
}

// Returns a new descriptor that the caller owns, or -1 with the reason in the last error code; it
// does not raise for a failed accept. On Linux the new socket does not take over the listener's
// non-blocking mode, so it starts out blocking.
int TCVNSocketManager::Accept()
{
    TSocketUse use(*this);
    const int socket = use.Socket();
    if (socket < 0) {
        SetLastErrorCode(EBADF);
        return -1;
    }
    // The listener does not block: a connection already queued is taken at once (one system call per connection
    // under load), and the wait comes only when the queue is empty.
    int client = ::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd wait{socket, POLLIN, 0};
        // Waits without limit. Disconnect and Interrupt end the wait by shutting the listener
        // down, after which the second accept4 fails and -1 is returned.
        const int ready = PollSocket(wait, -1);
        if (ready <= 0) {
            SetLastErrorCode(ready < 0 ? errno : 0);
            return -1;
        }
        // Tried once only: if the queued connection has gone by now, the caller gets -1 with
        // EAGAIN and may call again.
        client = ::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (client < 0) {
        SetLastErrorCode(errno);
        return -1;
    }
    SetLastErrorCode(0);
    return client;
}

// May be called repeatedly: a second call finds neither a connection nor a socket and reports
// nothing. The whole method holds FSocketLock, the handler included, so other threads that need
// the lock wait until the handler returns.
void TCVNSocketManager::Disconnect()
{
    TCVNCriticalSectionGuard guard(FSocketLock);
    std::exception_ptr failure;
    if (FConnected.load()) {
        try {
            // Called before the descriptor is taken away, so the handler can still use the socket
            // and ask for its addresses.
            DoSocketEvent(this, seDisconnect);
        } catch (...) {
            // Kept until the end, so that a raising handler cannot leave the descriptor open or
            // the manager marked as connected.
            failure = std::current_exception();
        }
    }
    // From here on AcquireSocket hands out -1, so no new user can join those already counted.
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

// Wakes threads blocked on the socket without closing it. FSocket and FConnected stay as they are
// and no event is sent, so a Disconnect is still needed to free the descriptor.
void TCVNSocketManager::Interrupt()
{
    TCVNCriticalSectionGuard guard(FSocketLock);
    const int socket = FSocket.load();
    if (socket >= 0)
        ::shutdown(socket, SHUT_RDWR);
}

// The first IPv4 address of the name, in network byte order, ready for sin_addr; raises when there
// is none.
uint32_t TCVNSocketManager::LookupName(std::u16string_view AName)
{
    sockaddr_in found{};
    const int code = ResolveIPv4(StringToUTF8(AName).c_str(), nullptr, 0, found);
    if (code != 0)
        RaiseResolverError(code);
    return found.sin_addr.s_addr;
}

// The port in host byte order. An unknown or empty service gives 0 and no exception, unlike the
// same look-up in Resolve.
int32_t TCVNSocketManager::LookupService(std::u16string_view AService)
{
    sockaddr_in found{};
    if (AService.empty() || ResolveIPv4(nullptr, StringToUTF8(AService).c_str(), AI_PASSIVE, found) != 0)
        return 0;
    return ntohs(found.sin_port);
}

// Gives the error handler the last word: a code it sets to 0 suppresses the exception, and the
// caller then returns its own failure value; another code is raised in place of the first. The
// last error code keeps the original in either case.
void TCVNSocketManager::HandleIOError(TCVNSocketError AError, int ACode, std::u16string_view AAPI)
{
    SetLastErrorCode(ACode);
    int32_t code = ACode;
    DoSocketError(AError, code);
    if (code != 0)
        RaiseSocketError(code, AAPI);
}

// Sends all of ACount or fails: the result is ACount, 0 without a connection, or -1 when the error
// handler suppressed the failure.
int32_t TCVNSocketManager::SendBuffer(const void* ABuffer, int32_t ACount, bool AMore)
{
    if (ACount <= 0 || !Connected())
        return 0;
    TSocketUse use(*this);
    if (use.Socket() < 0)
        return 0;
    const char* data = static_cast<const char*>(ABuffer);
    // MSG_MORE lets the system hold back a part-filled packet because more data follows at once.
    // The last piece must go without it, or its end may be delayed.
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
        // One send() may take only a part: of 10,000 bytes with 6,000 taken, the next round sends
        // the remaining 4,000.
        data += sent;
        left -= static_cast<int32_t>(sent);
    }
    return ACount;
}

// Sends from the file to the socket without a copy through this process. When the error handler
// suppresses a failure, the result is the count sent so far, not the -1 of SendBuffer.
int64_t TCVNSocketManager::SendFile(int AFileHandle, int64_t AOffset, int64_t ACount)
{
    if (ACount <= 0 || !Connected())
        return 0;
    TSocketUse use(*this);
    if (use.Socket() < 0)
        return 0;
    // sendfile() advances this variable itself and leaves the file's own position alone, so the
    // loop only has to count down what is left.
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

// Sends both blocks in order as if they were one, without copying them together; either may be
// empty. The result is the total sent, 0 without a connection, or -1 after a suppressed failure.
int64_t TCVNSocketManager::SendBuffers(const void* AFirst, int64_t AFirstCount, const void* ASecond,
                                       int64_t ASecondCount)
{
    AFirstCount = std::max<int64_t>(AFirstCount, 0);
    ASecondCount = std::max<int64_t>(ASecondCount, 0);
    if (AFirstCount + ASecondCount <= 0 || !Connected())
        return 0;
    TSocketUse use(*this);
    if (use.Socket() < 0)
        return 0;
    iovec parts[2] = {{const_cast<void*>(AFirst), static_cast<size_t>(AFirstCount)},
                      {const_cast<void*>(ASecond), static_cast<size_t>(ASecondCount)}};
    // An empty first block is left out. An empty second one stays in the list and is dropped below
    // by the >= test as soon as the first is gone.
    iovec* part = AFirstCount > 0 ? parts : parts + 1;
    int count = AFirstCount > 0 ? 2 : 1;
    int64_t done = 0;
    while (count > 0) {
        msghdr message{};
        message.msg_iov = part;
        message.msg_iovlen = static_cast<size_t>(count);
        const ssize_t sent = ::sendmsg(use.Socket(), &message, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            HandleIOError(eeSend, errno, u"sendmsg");
            return -1;
        }
        done += sent;
        // Past the bytes that left: whole parts dropped, the first one left shortened.
        size_t left = static_cast<size_t>(sent);
        // With blocks of 100 and 5,000 bytes and 300 sent, the first is dropped (200 left over)
        // and the second goes on 200 bytes in, with 4,800 to send. The count is tested first, so
        // part is not read once it points past the last block.
        while (count > 0 && left >= part->iov_len) {
            left -= part->iov_len;
            ++part;
            --count;
        }
        if (count > 0) {
            part->iov_base = static_cast<char*>(part->iov_base) + left;
            part->iov_len -= left;
        }
    }
    return done;
}

// One receive of up to ACount bytes. 0 means that the peer closed or there is no connection; -1 is
// a time-out (FReceiveTimedOut set) or a failure the error handler suppressed.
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

// ATimeout in milliseconds; 0 or less means no limit, which is also what a zero SO_RCVTIMEO means
// to the system.
void TCVNSocketManager::SetReceiveTimeout(int32_t ATimeout)
{
    TSocketUse use(*this);
    const int socket = use.Socket();
    const int32_t timeout = std::max<int32_t>(ATimeout, 0);
    // Spares a system call per receive while the same socket keeps the same time-out.
    if (socket < 0 || (socket == FReceiveTimeoutSocket && timeout == FReceiveTimeout))
        return;
    timeval limit{};
    limit.tv_sec = timeout / 1000;
    // The limit takes whole seconds and microseconds: 1,500 ms becomes 1 s and 500,000
    // microseconds.
    limit.tv_usec = static_cast<suseconds_t>(timeout % 1000) * 1000;
    const bool set = ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) == 0;
    // After a failure no socket is remembered, so the next call tries again even with the same
    // time-out.
    FReceiveTimeoutSocket = set ? socket : -1;
    FReceiveTimeout = timeout;
}

// False only for a time-out. On true, AReceived still has to be checked: 0 for a closed peer, -1
// for a failure the error handler suppressed.
bool TCVNSocketManager::ReceiveStreamWithin(TCVNSocketStream& AStream, int32_t ATimeout, int32_t& AReceived)
{
    SetReceiveTimeout(ATimeout);
    // ReceiveBuffer only ever sets this flag, so one left from an earlier time-out must be cleared
    // first.
    FReceiveTimedOut = false;
    AReceived = ReceiveStream(AStream);
    return !FReceiveTimedOut;
}

int32_t TCVNSocketManager::SendStream(TCVNSocketStream& AStream)
{
    const int64_t position = AStream.Position();
    // From the position to the end, at most INT32_MAX bytes; a larger rest needs further calls.
    const int64_t count = std::min<int64_t>(AStream.Size() - position, INT32_MAX);
    if (count <= 0)
        return 0;
    const int32_t sent = SendBuffer(AStream.GetPositionMemory(), static_cast<int32_t>(count));
    // The position moves only past bytes that were sent; after a failure the stream still points
    // at the start of the piece.
    if (sent > 0)
        AStream.SetPosition(position + sent);
    return sent;
}

// Receives at the stream's position and drops whatever the stream held from there on, so unread
// bytes to be kept must lie before it. A full stream gives 0, the same as a closed peer, so the
// caller must make room first.
int32_t TCVNSocketManager::ReceiveStream(TCVNSocketStream& AStream)
{
    const int64_t position = AStream.Position();
    const int64_t room = std::min<int64_t>(AStream.GetRemainingCapacity(), INT32_MAX);
    const int32_t received = room > 0 ? ReceiveBuffer(AStream.GetPositionMemory(), static_cast<int32_t>(room)) : 0;
    // With position 100 and 40 bytes received, the size becomes 140 and the position returns to
    // 100, leaving the new bytes next to be read. A failure adds nothing.
    AStream.SetSize(position + std::max<int32_t>(received, 0));
    AStream.SetPosition(position);
    return received;
}

// False means only that the time ran out; ATimeout is in milliseconds, 0 or less for no limit.
// Without a connection the answer is true, so that the caller goes on to the receive and learns of
// it there.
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

bool PeerHungUp(int ASocket)
{
    char byte;
    for (;;) {
        // MSG_PEEK leaves the byte in place for the next real receive. A byte found means that
        // data is still to be read, so the peer does not count as gone yet; only an end of stream
        // or a real error does.
        const ssize_t received = ::recv(ASocket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (received >= 0)
            return received == 0;
        if (errno != EINTR)
            return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

// Asks without waiting or consuming data. A peer that sent its last bytes and closed is reported
// only once those bytes have been read.
bool TCVNSocketManager::PeerClosed()
{
    if (!Connected())
        return false;
    TSocketUse use(*this);
    if (use.Socket() < 0)
        return false;
    // Only a peer that shut its end down (or a failed connection) is asked about what is left to read.
    pollfd wait{use.Socket(), POLLRDHUP, 0};
    // The system reports POLLHUP and POLLERR without being asked for them, which is why they are
    // tested but not requested above.
    return PollSocket(wait, 0) > 0 && (wait.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0 && PeerHungUp(use.Socket());
}

// Receives without waiting, whatever time-out the socket has. Here -1 means that nothing has
// arrived, and 0 stands for a closed peer, an error or no connection; errors are not passed to the
// error handler.
int32_t TCVNSocketManager::ReceiveNow(void* ABuffer, int32_t ACount)
{
    if (ACount <= 0 || !Connected())
        return 0;
    TSocketUse use(*this);
    if (use.Socket() < 0)
        return 0;
    for (;;) {
        const ssize_t received = ::recv(use.Socket(), ABuffer, static_cast<size_t>(ACount), MSG_DONTWAIT);
        if (received >= 0)
            return static_cast<int32_t>(received);
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
    }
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
    // One byte more than gethostname() is told of, because a name cut to fit may come without its
    // ending zero.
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

// The port in use as the system knows it, which is how to learn the port chosen after listening on
// port 0. -1 when there is no socket or no IPv4 address.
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

// False without a socket. A socket that has no peer, such as a listener, raises, and so do
// RemoteHost, RemoteAddress and RemotePort, which call this.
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
    // NI_NAMEREQD makes the look-up fail when the address has no name; the result is then empty
    // and not the address in digits.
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
