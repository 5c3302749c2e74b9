// TCP sockets over POSIX, the lowest layer: the socket layer's error and process set-up, its types, and the socket
// manager (one socket, blocking I/O with poll() waits).
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/cvnexception.h"
#include "foundation/cvnlocks.h"
#include "foundation/cvnobject.h"
#include "foundation/cvnstream.h"
#include "foundation/cvnstring.h"

// ---- Errors and process set-up --------------------------------------------------------------------------------------

// Every failure of the socket layer (and of TLS above it). ErrorCode is the system's error number of a socket error
// (errno, or the resolver's code for a name look-up), 0 for the layer's own messages.
class ECVNSocketException : public Exception {
public:
    explicit ECVNSocketException(String AMessage, int AErrorCode = 0) : Exception(std::move(AMessage)), FErrorCode(AErrorCode)
    {
    }
    int ErrorCode() const { return FErrorCode; }

private:
    int FErrorCode;
};

// "Socket error: %s (%s), on API '%s'" with the system's message for ACode, ACode in decimal and the failing call.
[[noreturn]] void RaiseSocketError(int ACode, std::u16string_view AAPI);

// Ignores SIGPIPE for the process (a write to a closed peer must fail, never end the process). Runs once; every
// socket manager calls it, so nothing else needs to.
void InitializeSockets();
// Raises the process's open-file limit to its hard limit, so that many connections can be served at once (each is a
// descriptor). The server calls it once at start; returns the limit now in force.
int64_t RaiseOpenFileLimit();
// The peer of a connected socket has closed its end and left nothing to read, or the connection failed: nobody is
// there to read an answer. Takes nothing from the socket.
bool PeerHungUp(int ASocket);

// ---- Types ----------------------------------------------------------------------------------------------------------

enum TCVNSocketEvent { seConnecting, seConnect, seDisconnect, seListen, seAccept };
enum TCVNSocketError { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept };
enum TCVNSocketIOType { itAnsiText, itUnicodeText, itFile, itStream, itFileHandle, itMemory };

// One pending piece of a send batch.
struct TCVNSocketIO {
    TCVNSocketIOType IOType = itAnsiText;
    // The bytes of a text piece: single-byte text as given, Unicode text as its UTF-8 bytes.
    AnsiString AnsiText;
    String FileName;
    TCVNStream* Stream = nullptr; // borrowed; must live until EndWrite
    // An open file of the caller (borrowed; must stay open until EndWrite) and where its bytes start.
    TCVNFileHandle FileHandle = -1;
    int64_t Offset = 0;
    const char* Memory = nullptr; // bytes of the caller (borrowed; must stay until EndWrite)
    // The piece's length in bytes, fixed when it was added: exactly this many bytes are sent.
    int64_t Size = 0;
};

struct TCVNSocketStatistics {
    int64_t TotalReads = 0;
    int64_t TotalWrites = 0;
};

class TCVNSocketManager;

using TCVNSocketEventEvent =
    std::function<void(TCVNObject* ASender, TCVNSocketManager* ASocketManager, TCVNSocketEvent ASocketEvent)>;
using TCVNSocketErrorEvent = std::function<void(TCVNObject* ASender, TCVNSocketManager* ASocketManager,
                                                TCVNSocketError AError, int32_t& AErrorCode)>;
using TCVNSocketNotifyEvent = std::function<void(TCVNObject* ASender, TCVNSocketManager* ASocket)>;
using TCVNSocketStatisticsEvent = std::function<void(int32_t ANumBytes)>;
using TCVNSocketIOProgressEvent = std::function<void(int64_t ALoaded, int64_t ATotal, bool& AAborted)>;

// The buffers of the I/O managers: always written before they are read, so grown memory is not zero-filled.
class TCVNSocketStream : public TCVNMemoryStream {
public:
    explicit TCVNSocketStream(int32_t ABlockSize = DefaultBlockSize) : TCVNMemoryStream(ABlockSize)
    {
        SetZeroFill(false);
    }
};

// ---- Socket manager -------------------------------------------------------------------------------------------------

// One IPv4 TCP socket: free (no descriptor), listening or connected. Blocking I/O; waits use poll().
//
// Threads: the socket is used for I/O by one thread at a time (its owner). Any thread may call Interrupt, which wakes
// a send, receive, wait or accept in progress with shutdown(); and Disconnect, which, while another thread is inside
// such a call, only shuts the socket down and leaves the close to that thread as it leaves the call. So a descriptor
// number is never closed, and never reused, under a thread that still uses it. The socket lock guards the descriptor,
// the address and the user count; it is never held across a blocking call.
class TCVNSocketManager : public TCVNObject {
public:
    // ASocket: an accepted descriptor (the manager starts connected and owns it), or -1.
    explicit TCVNSocketManager(int ASocket = -1, bool ASecure = false);
    // Forgets OnSocketEvent, then disconnects.
    ~TCVNSocketManager() override;

    void Lock() { FSocketLock.Enter(); }
    void Unlock() { FSocketLock.Leave(); }

    // Binds and listens. An empty name and address (or "0.0.0.0") listen on every address.
    virtual void Listen(std::u16string_view AName, std::u16string_view AAddress, std::u16string_view AService,
                        int32_t APort, bool ANoDelay);
    // Outbound connection within ATimeout milliseconds.
    void Open(std::u16string_view AName, std::u16string_view AAddress, std::u16string_view AService, int32_t APort,
              int32_t ATimeout, bool ANoDelay);
    virtual void Connect(int32_t ATimeout, bool ANoDelay);
    void WaitForConnect(int32_t ATimeout);
    // Waits for the next connection and accepts it: the new descriptor (close-on-exec, blocking), or -1 when none was
    // accepted (LastErrorCode tells why; 0 when the wait ended without a connection).
    virtual int Accept();
    // Under the socket lock: reports seDisconnect when connected, then closes the descriptor (or leaves it to the
    // thread that is using it, see above). The socket is free afterwards.
    virtual void Disconnect();
    // Wakes whoever waits on the socket (shutdown of both directions); the descriptor stays open. Never raises.
    void Interrupt();

    // The first IPv4 address of a host name, in network order. A name that does not resolve raises the socket
    // error of the resolver on "getaddrinfo".
    static uint32_t LookupName(std::u16string_view AName);
    // The TCP port of a service name from the services database (or of a decimal number), in host order; 0 when
    // the service is not listed.
    static int32_t LookupService(std::u16string_view AService);

    // One send of the whole buffer (repeated until every byte left); 0 when not connected. With AMore the system
    // holds the bytes back for what follows at once (MSG_MORE), so a header and the file after it share packets.
    int32_t SendBuffer(const void* ABuffer, int32_t ACount, bool AMore = false);
    // Sends ACount bytes of an open file from AOffset with sendfile() (the kernel copies them; nothing passes through
    // user memory); the count sent. A file that ends before ACount bytes raises the stream read failure.
    int64_t SendFile(int AFileHandle, int64_t AOffset, int64_t ACount);
    // One gathering send of two buffers, the first before the second (the headers and the body of an answer leave in
    // one system call, without being copied together first), repeated until every byte left; the count sent, 0 when
    // not connected, -1 after a suppressed error.
    int64_t SendBuffers(const void* AFirst, int64_t AFirstCount, const void* ASecond, int64_t ASecondCount);
    // One receive of at most ACount bytes: the count, 0 when the peer closed (or when not connected), -1 after an
    // error or when the socket's receive time-out ran out (see ReceiveStreamWithin).
    int32_t ReceiveBuffer(void* ABuffer, int32_t ACount);
    // Sends the stream's bytes from its position to its end and advances the position by the count sent.
    int32_t SendStream(TCVNSocketStream& AStream);
    // Receives at the stream's position at most its remaining capacity; size := position + count, the position stays.
    int32_t ReceiveStream(TCVNSocketStream& AStream);
    // ReceiveStream that waits at most ATimeout milliseconds (0: without limit) for the first byte, in one system
    // call: the socket's receive time-out (set only when it changes) does the waiting. False after a time-out;
    // otherwise true with the count (or -1 after an error) in AReceived. For a blocking socket.
    bool ReceiveStreamWithin(TCVNSocketStream& AStream, int32_t ATimeout, int32_t& AReceived);
    // Waits at most ATimeout milliseconds (0: without limit) for data, or for the peer's close or an error. True
    // when a receive will not block; also true when the socket is not connected (the receive then reports it).
    bool WaitForData(int32_t ATimeout);
    // Whether the peer has gone (PeerHungUp), looked at without waiting; False while not connected.
    bool PeerClosed();
    // One receive of at most ACount bytes that never waits: the count; -1 when nothing is there yet; 0 when the peer
    // closed or an error waits to be reported (the next blocking receive reports it).
    int32_t ReceiveNow(void* ABuffer, int32_t ACount);

    int Socket() const { return FSocket.load(); }
    bool Connected() const { return FConnected.load(); }
    bool Secure() const { return FSecure; }
    bool NoDelaySet() const { return FNoDelaySet.load(); }
    int32_t LastErrorCode() const { return FLastErrorCode.load(); }
    // The resolved address of Listen or Open (address and port in network order).
    sockaddr_in Addr();

    String MachineHostName();
    String LocalAddress();
    int32_t LocalPort();
    String RemoteHost();
    String RemoteAddress();
    int32_t RemotePort();

    const TCVNSocketEventEvent& OnSocketEvent() const { return FOnSocketEvent; }
    void SetOnSocketEvent(TCVNSocketEventEvent AValue) { FOnSocketEvent = std::move(AValue); }
    const TCVNSocketErrorEvent& OnErrorEvent() const { return FOnErrorEvent; }
    void SetOnErrorEvent(TCVNSocketErrorEvent AValue) { FOnErrorEvent = std::move(AValue); }

protected:
    TCVNCriticalSection FSocketLock;

    virtual void DoSocketEvent(TCVNSocketManager* ASocketManager, TCVNSocketEvent ASocketEvent);
    virtual void DoSocketError(TCVNSocketError AError, int32_t& AErrorCode);
    void SetLastErrorCode(int32_t AValue) { FLastErrorCode.store(AValue); }

    // Enters the descriptor for one call outside the lock: the descriptor, or -1 when there is none (nothing entered).
    int AcquireSocket();
    // Leaves it; the last user of a socket disconnected meanwhile closes the descriptor.
    void ReleaseSocket();

    // Enters the descriptor for the scope (Socket() is -1 when there was none).
    class TSocketUse {
    public:
        explicit TSocketUse(TCVNSocketManager& AManager) : FManager(AManager), FSocket(AManager.AcquireSocket()) {}
        ~TSocketUse()
        {
            if (FSocket >= 0)
                FManager.ReleaseSocket();
        }
        TSocketUse(const TSocketUse&) = delete;
        TSocketUse& operator=(const TSocketUse&) = delete;
        int Socket() const { return FSocket; }

    private:
        TCVNSocketManager& FManager;
        int FSocket;
    };

private:
    std::atomic<int> FSocket;
    std::atomic<bool> FConnected;
    sockaddr_in FAddr{};
    TCVNSocketEventEvent FOnSocketEvent;
    TCVNSocketErrorEvent FOnErrorEvent;
    std::atomic<int32_t> FLastErrorCode{0};
    std::atomic<bool> FNoDelaySet{false};
    // The receive time-out last set on a descriptor (milliseconds), so that an unchanged one costs no system call.
    int FReceiveTimeoutSocket = -1;
    int32_t FReceiveTimeout = 0;
    bool FReceiveTimedOut = false; // the last receive ended because the receive time-out ran out

    void SetReceiveTimeout(int32_t ATimeout);
    bool FSecure;
    int FUsers = 0;            // threads inside a call on the descriptor
    int FDeferredSocket = -1;  // disconnected while in use: closed by its last user

    void CreateSocket();
    void Resolve(std::u16string_view AName, std::u16string_view AAddress, std::u16string_view AService, int32_t APort,
                 bool AAddressRequired);
    void SetBlocking(int ASocket, bool ABlocking);
    void SetNoDelay(int ASocket);
    // The peer's address under the lock; raises on "getpeername". False without a socket.
    bool PeerAddress(sockaddr_in& AAddr);
    // Passes an error of a send or receive through the error event; raises unless a handler cleared the code.
    void HandleIOError(TCVNSocketError AError, int ACode, std::u16string_view AAPI);
};
