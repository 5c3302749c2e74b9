// TCP sockets over POSIX: the socket manager (one socket), the buffered socket I/O manager with its send batches and
// receive buffer, and the component-style sockets (the custom socket and the outbound client socket).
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
#include "net/cvncertmgr.h"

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

// ---- Types ----------------------------------------------------------------------------------------------------------

enum TCVNSocketEvent { seConnecting, seConnect, seDisconnect, seListen, seAccept };
enum TCVNSocketError { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept };
enum TCVNSocketIOType { itAnsiText, itUnicodeText, itFile, itStream, itFileHandle };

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

// The buffers of the I/O managers.
class TCVNSocketStream : public TCVNMemoryStream {
public:
    using TCVNMemoryStream::TCVNMemoryStream;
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

// ---- Socket I/O manager ---------------------------------------------------------------------------------------------

// Buffered input/output over one socket manager (borrowed; set by the owner for each connection). The send side is a
// batch: BeginWrite, any number of Write/WriteFile/WriteStream, EndWrite. Small pieces gather in the send buffer and
// leave in one send; pieces that do not fit within 65,536 bytes stream through the buffer in chunks. Received bytes
// wait in a receive buffer of 65,536 bytes that is compacted, never reallocated. Used by one thread at a time.
//
// The TLS I/O manager derives from this class and overrides StartAccepted, StartConnected, FlushSendBuffer,
// FillReceiveBuffer, Shutdown and Reset; ReceiveInto and the buffers are there for it.
class TCVNSocketIOManager : public TCVNObject {
public:
    static constexpr int64_t BufferSize = 65536;

    TCVNSocketIOManager();
    ~TCVNSocketIOManager() override;

    // Begin using a connection on the accepting (server) or connecting (client) side; ATimeout in seconds.
    virtual void StartAccepted(int32_t ATimeout);
    virtual void StartConnected(int32_t ATimeout);
    // Sends the send buffer from its start; the bytes of the buffer that were sent.
    virtual int64_t FlushSendBuffer();
    // True when unread bytes wait in the receive buffer (receiving them within ATimeout seconds, 0: no limit, when
    // none is left); false after a time-out. A peer that closed raises the socket error ECONNRESET on "recv".
    virtual bool FillReceiveBuffer(int32_t ATimeout);
    // Ends the connection's protocol (nothing here; the TLS close exchange there).
    virtual void Shutdown();
    // Disconnects the socket manager when connected; never raises.
    virtual void Disconnect();
    // Clears the accepting flag and empties both buffers, ready for the next connection.
    virtual void Reset();

    void BeginWrite();
    // Unicode text leaves as UTF-8. Empty texts, empty file names and null streams are ignored.
    void Write(std::u16string_view AValue);
    void Write(std::string_view AValue);
    void Write(const String& AValue) { Write(std::u16string_view(AValue)); }
    void Write(const AnsiString& AValue) { Write(std::string_view(AValue)); }
    void Write(const char16_t* AValue) { Write(std::u16string_view(AValue)); }
    void Write(const char* AValue) { Write(std::string_view(AValue)); }
    // The file's size is taken now ("File ... does not exist" when there is none); exactly that many bytes are sent.
    void WriteFile(std::u16string_view AFileName);
    // The stream is borrowed until EndWrite; it is sent from its start, its size taken now.
    void WriteStream(TCVNStream* AStream);
    // ACount bytes of an open file from AOffset; the handle is borrowed and must stay open until EndWrite. The plain
    // manager sends them with sendfile(); a manager that transforms the bytes (TLS) reads them through its buffer.
    void WriteFileHandle(TCVNFileHandle AHandle, int64_t AOffset, int64_t ACount);
    // Sends the pending pieces in order. A progress handler that aborts stops the batch after the current chunk.
    void EndWrite();

    // All unread bytes (true), or an empty value and false after a time-out.
    bool Read(AnsiString& AValue, int32_t ATimeout);
    // Into AValue, a fixed-size buffer of the caller, at the 1-based AIndex (1..length + 1): as many unread bytes as
    // fit; AIndex advances past them. False after a time-out. An index outside the buffer raises.
    bool ReadPartial(AnsiString& AValue, int32_t& AIndex, int32_t ATimeout);
    // All unread bytes written into AValue at its position (true); AValue emptied and false after a time-out.
    bool ReadStream(TCVNStream& AValue, int32_t ATimeout);

    TCVNSocketManager* SocketManager() const { return FSocketManager; }
    void SetSocketManager(TCVNSocketManager* AValue) { FSocketManager = AValue; }
    bool Connected() const { return FSocketManager != nullptr && FSocketManager->Connected(); }
    const String& HostName() const { return FHostName; }
    void SetHostName(String AValue) { FHostName = std::move(AValue); }
    const TCVNCredentialsHandle& CredentialsHandle() const { return FCredentialsHandle; }
    void SetCredentialsHandle(const TCVNCredentialsHandle& AValue) { FCredentialsHandle = AValue; }
    bool Accepted() const { return FAccepted; }
    bool Aborted() const { return FAborted; }
    int32_t PendingPieces() const { return static_cast<int32_t>(FSendIO.size()); }
    // Unread bytes waiting in the receive buffer.
    int64_t UnreadCount() { return FReceiveBufferStream->Size() - FReceiveBufferStream->Position(); }
    // Receives end within AMilliseconds from now, however many of them it takes: each wait is cut to the time left,
    // and once it is used up a receive times out at once. Lasts until cleared (or Reset).
    void SetReceiveDeadline(int32_t AMilliseconds);
    void ClearReceiveDeadline() { FReceiveDeadline = 0; }

    void SetOnRead(TCVNSocketStatisticsEvent AValue) { FOnRead = std::move(AValue); }
    void SetOnWrite(TCVNSocketStatisticsEvent AValue) { FOnWrite = std::move(AValue); }
    const TCVNSocketIOProgressEvent& OnProgress() const { return FOnProgress; }
    void SetOnProgress(TCVNSocketIOProgressEvent AValue) { FOnProgress = std::move(AValue); }

protected:
    String FHostName;
    TCVNCredentialsHandle FCredentialsHandle;
    TCVNSocketManager* FSocketManager = nullptr;
    std::unique_ptr<TCVNSocketStream> FSendBufferStream;
    std::unique_ptr<TCVNSocketStream> FReceiveBufferStream;
    bool FAccepted = false;
    bool FAborted = false;

    // Whether file pieces may go from the file to the socket directly (sendfile). True for this class itself only:
    // a subclass that changes the bytes on their way (TLS) keeps the buffered path unless it overrides this.
    virtual bool DirectFileSend() const;
    virtual void DoProgress(int64_t ALoaded, int64_t ATotal);
    virtual void DoRead(int32_t ANumBytes);
    virtual void DoWrite(int32_t ANumBytes);

    // When AStream has no unread bytes, or AForce is set: waits up to ATimeout seconds (0: no limit) for data, moves
    // the unread bytes to the start and appends what arrives (at most the free capacity; a full buffer raises
    // ENOBUFS on "recv"); the position then goes back to 0. Returns the unread bytes, or -1 after a time-out or
    // without a socket manager. 0 means the peer closed.
    int64_t ReceiveInto(TCVNSocketStream& AStream, int32_t ATimeout, bool AForce);

private:
    std::vector<TCVNSocketIO> FSendIO;
    int64_t FSendIOSize = 0;
    int64_t FSendIOCurrentSize = 0;
    int64_t FReceiveDeadline = 0; // milliseconds of the monotonic clock; 0: none
    TCVNSocketStatisticsEvent FOnRead;
    TCVNSocketStatisticsEvent FOnWrite;
    TCVNSocketIOProgressEvent FOnProgress;

    void WritePiece(const TCVNSocketIO& APiece);
    // A file-handle piece through sendfile(), after the buffered bytes before it.
    void SendFilePiece(const TCVNSocketIO& APiece);
    // Appends up to ACount bytes of the piece, from APieceOffset on, to the send buffer.
    void AppendPiece(const TCVNSocketIO& APiece, TCVNStream* ASource, int64_t APieceOffset, int64_t ACount);
};

// Creates the I/O manager for a connection: the plain one, or the TLS one for a secure socket (net/cvnsecsocket.h).
// Without a factory for TLS I/O managers a secure one raises "Secure sockets are not available".
std::unique_ptr<TCVNSocketIOManager> CreateSocketIOManager(bool ASecure);

// Milliseconds of the monotonic clock (not related to the time of day): for deadlines.
int64_t MonotonicMilliseconds();
using TCVNSecureSocketIOManagerFactory = std::function<std::unique_ptr<TCVNSocketIOManager>()>;
// Replaces how TLS I/O managers are made (the TLS layer's own factory until then; an empty factory removes it).
void SetSecureSocketIOManagerFactory(TCVNSecureSocketIOManagerFactory AFactory);
bool SecureSocketsAvailable();

// ---- Component-style sockets ----------------------------------------------------------------------------------------

// The common part of the client socket and the server socket: the connection settings, the certificate that a secure
// socket loads when it opens, and the socket events. Settings change only while the socket is closed.
class TCVNCustomSocket : public TCVNObject {
public:
    explicit TCVNCustomSocket(bool ASecure);
    ~TCVNCustomSocket() override;

    void Open(bool ANoDelay = false);
    void Close();
    // Open (without TCP_NODELAY) or close when the value changes.
    void SetOpened(bool AValue);
    bool Opened() const { return FOpened.load(); }
    // Turns an open plain connection into a TLS one (STARTTLS style).
    void UpgradeToSecure();

    bool Secure() const { return FSecure; }
    const String& CertificateName() const { return FCertificateName; }
    void SetCertificateName(String AValue);
    const String& CertificateStoreName() const { return FCertificateStoreName; }
    void SetCertificateStoreName(String AValue);
    TCVNCertificateStoreType CertificateStoreType() const { return FCertificateStoreType; }
    void SetCertificateStoreType(TCVNCertificateStoreType AValue);
    int32_t Port() const { return FPort; }
    void SetPort(int32_t AValue);
    const String& Address() const { return FAddress; }
    void SetAddress(String AValue);
    const String& Host() const { return FHost; }
    void SetHost(String AValue);
    const String& Service() const { return FService; }
    void SetService(String AValue);
    int32_t ConnectTimeout() const { return FConnectTimeout; }
    void SetConnectTimeout(int32_t AValue);
    TCVNCertificateManager& CertificateManager() { return *FCertificateManager; }

    void SetOnConnect(TCVNSocketNotifyEvent AValue) { FOnConnect = std::move(AValue); }
    void SetOnConnecting(TCVNSocketNotifyEvent AValue) { FOnConnecting = std::move(AValue); }
    void SetOnDisconnect(TCVNSocketNotifyEvent AValue) { FOnDisconnect = std::move(AValue); }
    void SetOnListen(TCVNSocketNotifyEvent AValue) { FOnListen = std::move(AValue); }
    void SetOnAccept(TCVNSocketNotifyEvent AValue) { FOnAccept = std::move(AValue); }
    void SetOnError(TCVNSocketErrorEvent AValue) { FOnError = std::move(AValue); }

protected:
    bool FSecure;
    std::unique_ptr<TCVNCertificateManager> FCertificateManager;

    // False here; true for the server socket.
    virtual bool GetInbound() const { return false; }
    virtual void DoOpen(bool ANoDelay) = 0;
    virtual void DoClose() = 0;
    virtual void DoUpgradeToSecure() = 0;
    virtual void DoSocketEvent(TCVNSocketManager* ASocket, TCVNSocketEvent ASocketEvent);
    virtual void DoSocketError(TCVNSocketManager* ASocket, TCVNSocketError AError, int32_t& AErrorCode);

    // Routes a socket manager's events to DoSocketEvent and DoSocketError.
    void RouteEvents(TCVNSocketManager& ASocketManager);
    // The certificate named by CertificateName (when set) and the TLS credentials for it.
    void LoadCredentials();
    void UnloadCredentials();
    void CheckClosed() const;

private:
    String FCertificateName;
    String FCertificateStoreName;
    TCVNCertificateStoreType FCertificateStoreType = stCurrentUser;
    std::atomic<bool> FOpened{false};
    int32_t FPort = 0;
    String FAddress;
    String FHost;
    String FService;
    int32_t FConnectTimeout = 15;
    TCVNSocketNotifyEvent FOnConnect;
    TCVNSocketNotifyEvent FOnConnecting;
    TCVNSocketNotifyEvent FOnDisconnect;
    TCVNSocketNotifyEvent FOnListen;
    TCVNSocketNotifyEvent FOnAccept;
    TCVNSocketErrorEvent FOnError;
};

// An outbound connection (used by the HTTP and SMTP clients), plain or TLS, with the buffered I/O of its I/O manager.
class TCVNClientSocket : public TCVNCustomSocket {
public:
    explicit TCVNClientSocket(bool ASecure = false);
    ~TCVNClientSocket() override;

    void BeginWrite() { FIOManager->BeginWrite(); }
    void Write(std::u16string_view AValue) { FIOManager->Write(AValue); }
    void Write(std::string_view AValue) { FIOManager->Write(AValue); }
    void Write(const String& AValue) { FIOManager->Write(AValue); }
    void Write(const AnsiString& AValue) { FIOManager->Write(AValue); }
    void Write(const char16_t* AValue) { FIOManager->Write(AValue); }
    void Write(const char* AValue) { FIOManager->Write(AValue); }
    void WriteFile(std::u16string_view AFileName) { FIOManager->WriteFile(AFileName); }
    void WriteStream(TCVNStream* AStream) { FIOManager->WriteStream(AStream); }
    void EndWrite() { FIOManager->EndWrite(); }
    bool Read(AnsiString& AValue, int32_t ATimeout) { return FIOManager->Read(AValue, ATimeout); }
    bool ReadPartial(AnsiString& AValue, int32_t& AIndex, int32_t ATimeout)
    {
        return FIOManager->ReadPartial(AValue, AIndex, ATimeout);
    }
    bool ReadStream(TCVNStream& AValue, int32_t ATimeout) { return FIOManager->ReadStream(AValue, ATimeout); }

    // The peer's dotted address, empty without a connection.
    String RemoteAddress();
    // The bytes read and written since the previous call.
    void GetStatistics(TCVNSocketStatistics& AStatistics);

    TCVNSocketManager& SocketManager() { return *FSocketManager; }
    TCVNSocketIOManager& IOManager() { return *FIOManager; }
    void SetOnProgress(TCVNSocketIOProgressEvent AValue) { FIOManager->SetOnProgress(std::move(AValue)); }

protected:
    void DoOpen(bool ANoDelay) override;
    void DoClose() override;
    void DoUpgradeToSecure() override;
    virtual void DoRead(int32_t ANumBytes);
    virtual void DoWrite(int32_t ANumBytes);

private:
    std::unique_ptr<TCVNSocketManager> FSocketManager;
    std::unique_ptr<TCVNSocketIOManager> FIOManager;
    TCVNSocketStatistics FStatistics;

    void WireIOManager();
};
