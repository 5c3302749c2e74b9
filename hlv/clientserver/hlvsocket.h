// The engine's sockets for its client/server protocol. The network layer's socket managers (POSIX sockets, waits
// by poll, getaddrinfo look-ups, SIGPIPE ignored, the listener's accept thread and its cache of connection threads)
// serve both engines and the web server; this unit names them for the engine and adds the engine server's rule
// for a connection beyond the thread limit.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "net/cvnsrvsocket.h"

namespace hlv {

using EHLVSocketException = ECVNSocketException;
// One connection: open (connect with a time-out), send, receive, wait for data, addresses.
using THLVSocketWrapper = TCVNSocketManager;
// A connection thread of the listener; the engine server's connection thread serves the connection in
// HandleConnection.
using THLVServerClientThread = TCVNServerClientThread;

// The engine's listener. A connection that arrives while MaxNumThreads connection threads are busy is closed at
// once (no thread is taken for it and none is created) and counted in RefusedConnections, unless a connection can
// be spared (CanMakeRoom; the engine server spares connections that wait for their login): then it gets a thread,
// which makes the room itself or, when the room has gone meanwhile, closes its connection and counts it (the
// listener lets one connection beyond the limit in for that, and no further one until a thread is free again).
class THLVServerSocketWrapper : public TCVNServerSocketManager {
public:
    THLVServerSocketWrapper() : TCVNServerSocketManager(-1, false) {}
    ~THLVServerSocketWrapper() override;

    int32_t RefusedConnections() const { return FRefused.load(); }
    // Connections served at once (takes effect when the listener opens). The network layer's listener makes one
    // more connection wait for a thread instead; this one is let through to be closed.
    int32_t MaxConnections() const { return FMaxConnections.load(); }
    void SetMaxConnections(int32_t AValue);
    // Asked (on the accept thread) when every thread is taken: whether a connection can be spared for the new one.
    void SetCanMakeRoom(std::function<bool()> AValue) { FCanMakeRoom = std::move(AValue); }
    // A connection closed at once for want of a thread (counted by its thread).
    void CountRefused() { FRefused.fetch_add(1); }

protected:
    void GetClientThread(std::unique_ptr<TCVNSocketManager>& AClientSocket) override;

private:
    std::atomic<int32_t> FRefused{0};
    std::atomic<int32_t> FMaxConnections{4096};
    std::function<bool()> FCanMakeRoom;
};

} // namespace hlv
