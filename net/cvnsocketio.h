// The buffered socket I/O manager over one socket manager: send batches, the receive buffer, and the factory of the
// TLS I/O managers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/cvnobject.h"
#include "foundation/cvnstream.h"
#include "foundation/cvnstring.h"
#include "net/cvncertmgr.h"
#include "net/cvnsocketmgr.h"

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
    // A send buffer larger than this gives its memory back while its connection is parked.
    static constexpr int64_t IdleBufferSize = 16384;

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
    // Received bytes wait to be read (here, or on their way through a protocol layer such as TLS).
    virtual bool InputPending();
    // Without waiting: InputPending, or else takes what the socket holds into the receive buffer. True when a read
    // has something to handle (bytes, or the peer's close or an error, which the read then reports); false when
    // nothing has arrived. One system call where a poll and a receive took two.
    virtual bool ReceiveWaiting();
    // Between requests: gives back the memory of large send buffers (they grow again when needed).
    virtual void ReleaseIdleBuffers();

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
    // ACount bytes of the caller's memory, borrowed until EndWrite (not copied). The plain manager sends them in one
    // gathering send with the buffered bytes before them; a manager that transforms the bytes copies them.
    void WriteBytes(const void* AData, int64_t ACount);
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
    // Without waiting: appends what the socket holds to AStream when it has no unread bytes (as ReceiveInto). True
    // when AStream has unread bytes or the peer's close or an error waits; false when nothing has arrived.
    bool ReceiveAvailable(TCVNSocketStream& AStream);

private:
    std::vector<TCVNSocketIO> FSendIO;
    int64_t FSendIOSize = 0;
    int64_t FSendIOCurrentSize = 0;
    int64_t FReceiveDeadline = 0; // milliseconds of the monotonic clock; 0: none
    TCVNSocketStatisticsEvent FOnRead;
    TCVNSocketStatisticsEvent FOnWrite;
    TCVNSocketIOProgressEvent FOnProgress;

    // Moves the unread bytes of AStream to its start (emptying it when there are none) and makes room to receive.
    void PrepareReceive(TCVNSocketStream& AStream);
    void WritePiece(const TCVNSocketIO& APiece);
    // A file-handle piece through sendfile(), after the buffered bytes before it.
    void SendFilePiece(const TCVNSocketIO& APiece);
    // A memory piece, with the buffered bytes before it, in one gathering send.
    void SendMemoryPiece(const TCVNSocketIO& APiece);
    // Appends up to ACount bytes of the piece, from APieceOffset on, to the send buffer.
    void AppendPiece(const TCVNSocketIO& APiece, TCVNStream* ASource, int64_t APieceOffset, int64_t ACount);
};

// Creates the I/O manager for a connection: the plain one, or the TLS one for a secure socket (net/cvnsecsocket.h).
// Without a factory for TLS I/O managers a secure one raises "Secure sockets are not available".
std::unique_ptr<TCVNSocketIOManager> CreateSocketIOManager(bool ASecure);

// Milliseconds of the monotonic clock (not related to the time of day): for deadlines.
int64_t MonotonicMilliseconds();
// A time-out in seconds as milliseconds, without overflow (at most INT32_MAX); 0 for none.
int32_t SecondsToMilliseconds(int32_t ASeconds);
using TCVNSecureSocketIOManagerFactory = std::function<std::unique_ptr<TCVNSocketIOManager>()>;
// Replaces how TLS I/O managers are made (the TLS layer's own factory until then; an empty factory removes it).
void SetSecureSocketIOManagerFactory(TCVNSecureSocketIOManagerFactory AFactory);
bool SecureSocketsAvailable();
