// The socket I/O manager: send batches, the receive buffer, and the factory of the TLS I/O managers.
#include "net/cvnsocketio.h"

#include "net/cvnsecsocket.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>
#include <mutex>

namespace {

// Guards the flag and the factory below, which are read and changed together.
std::mutex SecureFactoryLock;
// An empty SecureFactory can be a deliberate choice, so a separate flag records whether a choice
// was made at all.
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

// Uses the steady clock, so a change of the system time cannot stretch or cut a deadline. Only
// differences between two results mean anything.
int64_t MonotonicMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int32_t SecondsToMilliseconds(int32_t ASeconds)
{
    if (ASeconds <= 0)
        return 0;
    // Saturates instead of overflowing: 2,147,482 seconds still gives 2,147,482,000, while
    // 2,147,483 and above give INT32_MAX.
    return ASeconds >= INT32_MAX / 1000 ? INT32_MAX : ASeconds * 1000;
}

// ---- Socket I/O manager ---------------------------------------------------------------------------------------------

TCVNSocketIOManager::TCVNSocketIOManager()
    : FSendBufferStream(std::make_unique<TCVNSocketStream>(1024)),
      FReceiveBufferStream(std::make_unique<TCVNSocketStream>(1024))
{
    // Reserved up front because a receive only fills the capacity that is left; PrepareReceive
    // enlarges the buffer only when it has none.
    FReceiveBufferStream->SetCapacity(BufferSize);
    FSendIO.reserve(64);
}

TCVNSocketIOManager::~TCVNSocketIOManager() = default;

// A plain connection has nothing to negotiate, so the argument is ignored and only the direction
// is recorded.
void TCVNSocketIOManager::StartAccepted(int32_t)
{
    FAccepted = true;
}

void TCVNSocketIOManager::StartConnected(int32_t)
{
    FAccepted = false;
}

// Sends the buffer from its start and reports the count to DoWrite. The buffer is not cleared
// here: WritePiece does that before it appends the next chunk. Without a socket manager the result
// is 0, which callers take as no progress.
int64_t TCVNSocketIOManager::FlushSendBuffer()
{
    FSendBufferStream->SetPosition(0);
    const int32_t sent = FSocketManager != nullptr ? FSocketManager->SendStream(*FSendBufferStream) : 0;
    DoWrite(sent);
    return sent;
}

// Turns the three results of ReceiveInto into an answer: negative is a timeout and gives false, 0
// is a peer that closed and is raised as ECONNRESET, and more means data. Bytes left over from an
// earlier read count as data, so the socket is not touched then.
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

// Drops the deadline along with the buffered bytes, so a later connection does not inherit an
// expired one. Queued pieces are not touched; BeginWrite and EndWrite clear those.
void TCVNSocketIOManager::Reset()
{
    FAccepted = false;
    FReceiveDeadline = 0;
    FSendBufferStream->Clear();
    FReceiveBufferStream->Clear();
}

bool TCVNSocketIOManager::InputPending()
{
    return UnreadCount() > 0;
}

// Shrinks the send buffer after a large batch. Its contents are lost, so call this only between
// batches. The receive buffer is left alone because it may hold unread input.
void TCVNSocketIOManager::ReleaseIdleBuffers()
{
    if (FSendBufferStream->Capacity() > IdleBufferSize) {
        FSendBufferStream->Clear();
        FSendBufferStream->SetCapacity(0);
    }
}

bool TCVNSocketIOManager::DirectFileSend() const
{
    // Compares the exact type, so a derived class gets false. Its bytes then pass through
    // FlushSendBuffer, where it can transform them, instead of going from the file or memory
    // straight to the socket.
    return typeid(*this) == typeid(TCVNSocketIOManager);
}

// FAborted goes to the handler, and the write loops test it after each report, so an abort takes
// effect between chunks and not within one.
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

// Stores a point in time, so it limits a whole series of receives, while the ATimeout of a read
// applies to that one wait. A negative value counts as 0 and makes the next wait fail at once. A
// stored 0 means no deadline.
void TCVNSocketIOManager::SetReceiveDeadline(int32_t AMilliseconds)
{
    FReceiveDeadline = MonotonicMilliseconds() + std::max(AMilliseconds, 0);
}

// Returns the number of unread bytes, 0 when the peer closed, or -1 on a timeout or without a
// socket manager. It receives only when nothing is unread, unless AForce asks for more bytes
// behind the unread ones.
int64_t TCVNSocketIOManager::ReceiveInto(TCVNSocketStream& AStream, int32_t ATimeout, bool AForce)
{
    if (AStream.Size() - AStream.Position() < 1 || AForce) {
        if (FSocketManager == nullptr)
            return -1;
        PrepareReceive(AStream);
        int32_t wait = SecondsToMilliseconds(ATimeout);
        if (FReceiveDeadline != 0) {
            const int64_t left = FReceiveDeadline - MonotonicMilliseconds();
            if (left <= 0) {
                AStream.SetPosition(0);
                return -1;
            }
            // The shorter limit wins: with a timeout of 30 seconds and 12,000 ms left to the
            // deadline, the wait is 12,000 ms. With no timeout given, the deadline alone decides.
            if (wait <= 0 || left < wait)
                wait = static_cast<int32_t>(left);
        }
        // One receive that also does the waiting (a poll() before each receive doubles the system calls of a
        // keep-alive connection).
        int32_t received = 0;
        if (!FSocketManager->ReceiveStreamWithin(AStream, wait, received)) {
            // PrepareReceive left the position behind the unread bytes; going back to 0 makes them
            // readable again after a timeout.
            AStream.SetPosition(0);
            return -1;
        }
        if (received > 0)
            DoRead(received);
        AStream.SetPosition(0);
    }
    return AStream.Size() - AStream.Position();
}

// Makes room behind the unread bytes by moving them to the front. With a size of 1000 and a
// position of 900, the last 100 bytes move to offset 0, and size and position both become 100,
// where the next receive appends.
void TCVNSocketIOManager::PrepareReceive(TCVNSocketStream& AStream)
{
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
    if (AStream.Capacity() < 1)
        AStream.SetCapacity(BufferSize);
    if (AStream.GetRemainingCapacity() < 1)
        RaiseSocketError(ENOBUFS, u"recv");
}

// Takes what the socket has now, without a timeout or the deadline. The result is false only when
// ReceiveNow gives a negative count; a count of 0 gives true with nothing unread.
bool TCVNSocketIOManager::ReceiveAvailable(TCVNSocketStream& AStream)
{
    if (AStream.Size() - AStream.Position() > 0 || FSocketManager == nullptr)
        return true;
    PrepareReceive(AStream);
    const int64_t position = AStream.Position();
    const int64_t room = std::min<int64_t>(AStream.GetRemainingCapacity(), INT32_MAX);
    const int32_t received = FSocketManager->ReceiveNow(AStream.GetPositionMemory(), static_cast<int32_t>(room));
    // A negative count is treated as 0, so a failed receive leaves the size as it was.
    AStream.SetSize(position + std::max<int32_t>(received, 0));
    AStream.SetPosition(0);
    if (received > 0)
        DoRead(received);
    return received >= 0;
}

bool TCVNSocketIOManager::ReceiveWaiting()
{
    // Buffered input answers first, which saves a system call.
    return InputPending() || ReceiveAvailable(*FReceiveBufferStream);
}

// Starts a batch. The Write methods that follow only queue pieces and add to FSendIOSize, the
// total for progress reports; EndWrite does the sending.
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
    // Converted at once because the size must be in bytes sent, not in UTF-16 units: a single u"é"
    // counts as 2.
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
    // The text is copied, so the caller's buffer may go away before EndWrite.
    piece.AnsiText = AnsiString(AValue);
    piece.Size = static_cast<int64_t>(piece.AnsiText.size());
    FSendIOSize += piece.Size;
    FSendIO.push_back(std::move(piece));
}

// Only the size is read now; WritePiece opens the file. Bytes added to the file in between are not
// sent, since the size announced here stays in force.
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

// The stream is borrowed and must live until EndWrite returns. It is sent from its beginning,
// whatever its position is.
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

// The handle is borrowed: nothing here closes it, and it must stay open until EndWrite returns.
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

// Keeps only the pointer, so the memory must stay valid and unchanged until EndWrite returns.
void TCVNSocketIOManager::WriteBytes(const void* AData, int64_t ACount)
{
    if (AData == nullptr || ACount <= 0)
        return;
    TCVNSocketIO piece;
    piece.IOType = itMemory;
    piece.Memory = static_cast<const char*>(AData);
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
    // Small pieces have only gathered in the buffer so far and leave here in one send: headers of
    // 300 bytes and a body of 2,000 go out as 2,300.
    if (!FAborted && FSendBufferStream->Size() > 0) {
        FSendBufferStream->SetPosition(0);
        const int64_t sent = FlushSendBuffer();
        if (sent > 0)
            FSendIOCurrentSize += sent;
        DoProgress(FSendIOCurrentSize, FSendIOSize);
    }
}

// Adds ACount bytes of the piece at the end of the send buffer. APieceOffset applies to text,
// memory and file handles; a file or stream is read on from its current position, so its chunks
// must be appended in order.
void TCVNSocketIOManager::AppendPiece(const TCVNSocketIO& APiece, TCVNStream* ASource, int64_t APieceOffset,
                                      int64_t ACount)
{
    if (ACount <= 0)
        return;
    // FlushSendBuffer and earlier steps move the position, so it is set to the end to avoid
    // overwriting buffered bytes.
    FSendBufferStream->SetPosition(FSendBufferStream->Size());
    if (APiece.IOType == itAnsiText || APiece.IOType == itUnicodeText) {
        FSendBufferStream->WriteBuffer(APiece.AnsiText.data() + APieceOffset, ACount);
        return;
    }
    if (APiece.IOType == itMemory) {
        FSendBufferStream->WriteBuffer(APiece.Memory + APieceOffset, ACount);
        return;
    }
    if (APiece.IOType == itFileHandle) {
        const int64_t position = FSendBufferStream->Position();
        // Grown first so that pread can write straight into the buffer; a failure trims it back to
        // the bytes that really arrived.
        FSendBufferStream->SetSize(position + ACount);
        int64_t done = 0;
        while (done < ACount) {
            const ssize_t count = ::pread(APiece.FileHandle, FSendBufferStream->Memory() + position + done,
                                          static_cast<size_t>(ACount - done),
                                          static_cast<off_t>(APiece.Offset + APieceOffset + done));
            if (count < 0 && errno == EINTR)
                continue;
            // A count of 0 is the end of the file, reached before the announced size, and is a
            // failure just like an error.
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
    // Each chunk is at most 16 * 65,536 = 1,048,576 bytes, so a file of 2.5 MiB goes out in three,
    // and an abort or a lost connection is noticed between them.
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

void TCVNSocketIOManager::SendMemoryPiece(const TCVNSocketIO& APiece)
{
    const int64_t buffered = FSendBufferStream->Size();
    // One call sends the buffered bytes and the piece, so the returned count covers both.
    const int64_t sent = FSocketManager->SendBuffers(FSendBufferStream->Memory(), buffered, APiece.Memory, APiece.Size);
    FSendBufferStream->Clear();
    if (sent <= 0)
        return; // a suppressed error: nothing more can leave
    // DoWrite takes a 32-bit count, so a larger total is reported in parts: 5,000,000,000 bytes
    // become 2,147,483,647 twice and then 705,032,706.
    for (int64_t reported = 0; reported < sent;) {
        const int64_t part = std::min<int64_t>(sent - reported, INT32_MAX);
        DoWrite(static_cast<int32_t>(part));
        reported += part;
    }
    FSendIOCurrentSize += sent;
    DoProgress(FSendIOCurrentSize, FSendIOSize);
}

// Chooses one of three ways: direct sending of a file handle or larger memory, gathering in the
// buffer when the piece still fits, or streaming in chunks. The direct ways send what the buffer
// holds first, which keeps the pieces in order.
void TCVNSocketIOManager::WritePiece(const TCVNSocketIO& APiece)
{
    if (FSocketManager != nullptr && DirectFileSend()) {
        if (APiece.IOType == itFileHandle) {
            SendFilePiece(APiece);
            return;
        }
        // Memory larger than a small buffer leaves straight from where it is, together with the buffer (no copy, and
        // the send buffer stays small).
        if (APiece.IOType == itMemory &&
            (APiece.Size > IdleBufferSize || FSendBufferStream->Size() + APiece.Size > BufferSize)) {
            SendMemoryPiece(APiece);
            return;
        }
    }
    // Owns the opened file until the method returns; source only borrows it, and stays null for
    // text, memory and file handles.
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
    // With 300 bytes buffered and a piece of 100,000, the first round sends 300 + 65,536 and the
    // second the remaining 34,464; sent is then 100,300 and the loop ends.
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

// Hands over everything unread in one go, so the length of AValue depends on what has arrived, not
// on what the caller expects. A timeout empties AValue and returns false.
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

// Fills a string that the caller has already sized. AIndex is the 1-based place of the next byte
// and moves on with each call; length + 1 means full. With a size of 10, 4 received bytes move
// AIndex from 1 to 5; if 8 more arrive, 6 are copied, AIndex becomes 11 and 2 bytes stay unread
// for the next read.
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
    // Moves past the copied bytes only, unlike Read, which clears the whole buffer.
    FReceiveBufferStream->SetPosition(FReceiveBufferStream->Position() + count);
    AIndex += static_cast<int32_t>(count);
    return true;
}

bool TCVNSocketIOManager::ReadStream(TCVNStream& AValue, int32_t ATimeout)
{
    const bool filled = FillReceiveBuffer(ATimeout);
    const int64_t unread = UnreadCount();
    if (filled && unread > 0) {
        // Sized to end exactly with the new bytes, which are written at the current position;
        // whatever the stream held beyond them is cut off.
        AValue.SetSize(AValue.Position() + unread);
        AValue.WriteBuffer(FReceiveBufferStream->GetPositionMemory(), unread);
        FReceiveBufferStream->Clear();
        return true;
    }
    // A timeout empties the stream, including bytes from earlier calls.
    AValue.SetSize(0);
    return filled;
}

std::unique_ptr<TCVNSocketIOManager> CreateSocketIOManager(bool ASecure)
{
    if (!ASecure)
        return std::make_unique<TCVNSocketIOManager>();
    TCVNSecureSocketIOManagerFactory factory;
    {
        // The factory is copied under the lock and called outside it, so building an I/O manager
        // does not hold up other threads, and a factory may itself use the functions below without
        // a deadlock.
        std::lock_guard<std::mutex> guard(SecureFactoryLock);
        factory = ChosenSecureFactory();
    }
    // Never a plain connection in place of a secure one.
    if (!factory)
        throw ECVNSocketException(u"Secure sockets are not available");
    return factory();
}

// Affects only I/O managers created later. An empty AFactory turns secure sockets off:
// CreateSocketIOManager(true) then throws and SecureSocketsAvailable gives false.
void SetSecureSocketIOManagerFactory(TCVNSecureSocketIOManagerFactory AFactory)
{
    std::lock_guard<std::mutex> guard(SecureFactoryLock);
    SecureFactory = std::move(AFactory);
    SecureFactoryChosen = true;
}

bool SecureSocketsAvailable()
{
    std::lock_guard<std::mutex> guard(SecureFactoryLock);
    // Creates no I/O manager, but may be the call that settles on the default factory, hence the
    // lock.
    return static_cast<bool>(ChosenSecureFactory());
}
