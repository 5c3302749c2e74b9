// ISAM client/server sockets over the socket layer's managers (net/): a TCP connection (client side or accepted),
// with waits by poll and sends that never raise SIGPIPE, and a listener that accepts on its own thread and serves
// every connection on a worker thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/cvnexception.h"

class TCVNSocketManager;

namespace osprax {

// "Socket error: %s (%s), on API '%s'" and the plain messages of the socket layer.
class EOSPRAXSocketException : public Exception {
public:
    EOSPRAXSocketException(const std::string& AMessage, int32_t AErrorCode = 0);
    int32_t ErrorCode() const { return FErrorCode; }

private:
    int32_t FErrorCode;
};

// The time-out code of a connect that got no answer (the value the protocol's peers know).
constexpr int32_t OSPRAXSocketTimeoutCode = 10060;

// One TCP connection. Send, receive and close are serialised; WaitForData takes no lock, so a receiver waits with it
// before it reads.
class TOSPRAXSocket {
public:
    TOSPRAXSocket();
    // Takes over an accepted socket (its descriptor).
    explicit TOSPRAXSocket(int ASocket);
    ~TOSPRAXSocket();
    TOSPRAXSocket(const TOSPRAXSocket&) = delete;
    TOSPRAXSocket& operator=(const TOSPRAXSocket&) = delete;

    // Connects to the host (resolved) or else the dotted address; "No socket address specified" without either.
    // No answer within ATimeoutMs raises code 10060 on API "connect"; a refusal raises the system's code, a host name
    // that does not resolve the resolver's code on API "getaddrinfo".
    void Open(const std::string& AHost, const std::string& AAddress, int32_t APort, uint32_t ATimeoutMs,
              bool ANoDelay = true);
    void Close();
    // Ends the connection for the peer and for a thread waiting on it, without freeing the handle (a worker may be
    // inside a call on it).
    void Shutdown();
    bool Connected() const;
    int Handle() const;

    // True when data (or the peer's close, or an error the receive then reports) can be read within the time (0: no
    // limit); false on time-out or a closed socket.
    bool WaitForData(uint32_t ATimeoutMs) const;
    // One send (MSG_NOSIGNAL) or recv: the bytes moved; 0 on a closed socket (or, for recv, when the peer closed).
    // A system error closes the socket and raises the socket exception on API "send" or "recv".
    int32_t SendBuffer(const void* ABuffer, int32_t ACount);
    int32_t ReceiveBuffer(void* ABuffer, int32_t ACount);
    // Sends every byte, waiting while the kernel's buffer is full; false when the connection closed first.
    bool SendAll(const void* ABuffer, int32_t ACount);

    // Set by the owner once the peer has proven who it is; a listener short of room closes connections without it.
    void SetAuthenticated(bool AValue) { FAuthenticated = AValue; }
    bool Authenticated() const { return FAuthenticated.load(); }

    std::string RemoteAddress() const;
    int32_t RemotePort() const;
    std::string LocalAddress() const;
    int32_t LocalPort() const;

private:
    // The descriptor's owner: it never closes a descriptor under a thread inside a call on it (see Shutdown).
    std::unique_ptr<TCVNSocketManager> FManager;
    std::atomic<bool> FAuthenticated{false};
    std::mutex FLock; // send, receive and close
};

// A listener: binds the address (empty: every address) and port (0: any free port, see Port()), accepts on its own
// thread and runs the handler for each connection on a worker thread of its own. Connections that are not
// authenticated may hold all but the login reserve of the MaxConnections places; when a newcomer finds them all
// taken, or the listener full, the oldest connection that is not authenticated is closed to make room. A full
// listener with nobody to close closes the newcomer at once. Close stops accepting, shuts every open connection and
// waits for every worker.
class TOSPRAXServerSocket {
public:
    using THandler = std::function<void(TOSPRAXSocket& AConnection)>;

    TOSPRAXServerSocket();
    ~TOSPRAXServerSocket();
    TOSPRAXServerSocket(const TOSPRAXServerSocket&) = delete;
    TOSPRAXServerSocket& operator=(const TOSPRAXServerSocket&) = delete;

    void SetMaxConnections(int32_t AValue) { FMaxConnections = AValue; }
    int32_t MaxConnections() const { return FMaxConnections; }
    void SetLoginReserve(int32_t AValue) { FLoginReserve = AValue; }
    // "Cannot listen on an open socket" while listening.
    void Listen(const std::string& AAddress, int32_t APort, THandler AHandler);
    void Close();
    bool Listening() const;
    int32_t Port() const { return FPort; }
    int32_t ActiveConnections() const { return FActive.load(); }
    // Connections closed because the limit was reached, and connections not authenticated closed for a newcomer.
    int32_t RefusedConnections() const { return FRefused.load(); }
    int32_t EvictedConnections() const { return FEvicted.load(); }

private:
    struct TWorker {
        std::shared_ptr<TOSPRAXSocket> Connection;
        std::thread Thread;
        std::atomic<bool> Done{false};
        bool Evicted = false; // guarded by FWorkersLock
    };
    std::unique_ptr<TCVNSocketManager> FListener;
    int32_t FPort = 0;
    int32_t FMaxConnections = 4096;
    int32_t FLoginReserve = 0;
    std::atomic<bool> FStopping{false};
    std::atomic<int32_t> FActive{0};
    std::atomic<int32_t> FRefused{0};
    std::atomic<int32_t> FEvicted{0};
    THandler FHandler;
    std::thread FAcceptThread;
    std::mutex FWorkersLock;
    std::list<std::unique_ptr<TWorker>> FWorkers; // guarded by FWorkersLock

    void AcceptLoop();
    // Joins the workers that have finished (under FWorkersLock).
    void ReapWorkers();
    // Makes room for a newcomer (under FWorkersLock); false when there is none to make.
    bool MakeRoom();
};

} // namespace osprax
