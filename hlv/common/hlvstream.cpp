// The engine's abstract stream and memory stream.
#include "hlv/common/hlvstream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/cvnlists.h"
#include "hlv/common/hlvenv.h"
#include "hlv/common/hlvstring.h"

namespace hlv {

namespace {

// Sizes and positions of a memory stream are held in 32-bit signed fields, so this is the largest
// value they can take.
constexpr int64_t MaxMemorySize = INT32_MAX;

[[noreturn]] void RaisePosition(int64_t APosition)
{
    throw Exception(FormatText(u"Invalid stream position specified (%s)", {IntToStr(APosition)}));
}

// Borrowed memory belongs to its supplier and may not come from malloc, so it must not reach
// realloc.
[[noreturn]] void RaiseNotOwned()
{
    throw Exception(String(u"Cannot reallocate memory stream when stream does not own memory"));
}

// Compares against the room left after the offset instead of adding offset and count, which could
// overflow. For an array of 10 bytes, offset 8 with count 3 raises because only 2 remain; offset
// 10 with count 0 passes.
void CheckArray(const TBytes& ABuffer, int64_t AOffset, int64_t ACount)
{
    if (AOffset < 0 || ACount < 0 || AOffset > static_cast<int64_t>(ABuffer.size()) ||
        ACount > static_cast<int64_t>(ABuffer.size()) - AOffset)
        throw Exception(String(u"Range check error"));
}

// Restores a stream's position at the end of a scope.
class TPositionKeeper {
public:
    explicit TPositionKeeper(THLVStream& AStream) : FStream(AStream), FPosition(AStream.GetPosition()) {}
    ~TPositionKeeper()
    {
        // The destructor may run while another exception unwinds, and one escaping from here would
        // end the program.
        try {
            FStream.SetPosition(FPosition);
        } catch (...) {
        }
    }
    TPositionKeeper(const TPositionKeeper&) = delete;
    TPositionKeeper& operator=(const TPositionKeeper&) = delete;

private:
    THLVStream& FStream;
    int64_t FPosition;
};

} // namespace

// ---- THLVStream ------------------------------------------------------------------------------------------------

uint32_t THLVStream::CalculateCRC32(int64_t ACount)
{
    // Created before the position changes, so the caller's position is put back on normal return
    // and when a read raises.
    TPositionKeeper keeper(*this);
    SetPosition(0);
    // A count of 0 or less means the whole stream. Either way the sum starts at the first byte,
    // not at the current position.
    int64_t left = ACount > 0 ? ACount : GetSize();
    std::vector<uint8_t> chunk(static_cast<size_t>(ChunkSize));
    uint32_t crc = 0xFFFFFFFFu;
    while (left > 0) {
        const int64_t n = Read(chunk.data(), std::min(left, ChunkSize));
        if (n <= 0)
            break;
        crc = UpdateCRC32(crc, chunk.data(), static_cast<size_t>(n));
        left -= n;
    }
    // A source that ends early yields the CRC of the bytes it delivered. The running value is
    // returned with no final inversion here.
    return crc;
}

// The result is the number of bytes read, and only 4 means a valid value. With 3 bytes left it
// returns 3 and sets AValue to 0; the local buffer keeps the partial bytes out of AValue.
int32_t THLVStream::ReadInteger(int32_t& AValue)
{
    uint8_t bytes[4];
    const int64_t n = Read(bytes, 4);
    AValue = 0;
    if (n == 4)
        std::memcpy(&AValue, bytes, 4);
    return static_cast<int32_t>(std::max<int64_t>(n, 0));
}

// The same four bytes reinterpreted: 0xFFFFFFFF passes through ReadInteger as -1 and comes back
// unchanged.
int32_t THLVStream::ReadLongWord(uint32_t& AValue)
{
    int32_t value;
    const int32_t n = ReadInteger(value);
    AValue = static_cast<uint32_t>(value);
    return n;
}

int32_t THLVStream::WriteInteger(int32_t AValue) { return static_cast<int32_t>(Write(&AValue, 4)); }

int32_t THLVStream::WriteTHLVLongWord(uint32_t AValue) { return static_cast<int32_t>(Write(&AValue, 4)); }

// A count of 0 rewinds the source and copies all of it; a positive count copies from the source's
// current position, and a negative one copies nothing. Data goes through one buffer of at most
// ChunkSize bytes.
int64_t THLVStream::CopyFrom(THLVStream& ASource, int64_t ACount)
{
    if (ACount == 0) {
        ASource.SetPosition(0);
        ACount = ASource.GetSize();
    }
    if (ACount <= 0)
        return 0;
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min(ACount, ChunkSize)));
    int64_t copied = 0;
    while (copied < ACount) {
        const int64_t n = ASource.Read(buffer.data(), std::min<int64_t>(buffer.size(), ACount - copied));
        // A source that ends early ends the copy, so the result can be less than ACount.
        if (n <= 0)
            break;
        copied += Write(buffer.data(), n);
    }
    return copied;
}

// ---- THLVMemoryStream: buffer --------------------------------------------------------------------------------------

THLVMemoryStream::THLVMemoryStream(int32_t ACharacterSetToUse) : FCharacterSet(ACharacterSetToUse) {}

// Memory borrowed through SetMemory is left to its owner.
THLVMemoryStream::~THLVMemoryStream()
{
    if (FOwnsMemory)
        std::free(FMemory);
}

void THLVMemoryStream::SetCapacity(int32_t AValue) { Reallocate(AValue, true); }

// Changes the capacity in whole blocks, so that many small writes do not each reallocate; with a
// block size of 64, a request for 100 bytes gives 128. The size changes only where it would exceed
// the new capacity; otherwise Resize sets it.
void THLVMemoryStream::Reallocate(int32_t AValue, bool AZeroNew)
{
    const int32_t newCapacity = RoundUpToMultiple(std::max(AValue, 0), FBlockSize);
    if (newCapacity == FCapacity)
        return;
    if (!FOwnsMemory)
        RaiseNotOwned();
    // Capacity 0 frees the block even if shrinking is not allowed, and avoids realloc with size 0,
    // whose result depends on the implementation.
    if (newCapacity <= 0) {
        std::free(FMemory);
        FMemory = nullptr;
        FCapacity = 0;
        FSize = 0;
        FPosition = std::min(FPosition, 0);
        return;
    }
    // The larger block is kept for later growth; Resize still lowers the size.
    if (newCapacity < FCapacity && !FShrinkAllowed)
        return;
    // The result goes into a local first: when realloc fails the old block remains valid, and
    // FMemory must still point to it so that the destructor can free it.
    auto* memory = static_cast<uint8_t*>(std::realloc(FMemory, static_cast<size_t>(newCapacity)));
    if (memory == nullptr)
        throw std::bad_alloc();
    // Only bytes beyond the old capacity are cleared, since realloc leaves them undefined. Bytes
    // below it keep their contents, even those past the current size.
    if (AZeroNew && newCapacity > FCapacity)
        std::memset(memory + FCapacity, 0, static_cast<size_t>(newCapacity - FCapacity));
    FMemory = memory;
    FCapacity = newCapacity;
    if (FSize > newCapacity)
        FSize = newCapacity;
}

// Clamps instead of raising: with a size of 100, position 150 becomes 100 and -5 becomes 0. Seek
// raises in both cases.
void THLVMemoryStream::SetPosition(int64_t APosition) { FPosition = static_cast<int32_t>(std::clamp<int64_t>(APosition, 0, FSize)); }

// Unlike SetPosition and Seek, this accepts a position past the size. The space methods check
// against the capacity and can work there, and a write there grows the stream through Reserve.
void THLVMemoryStream::SetMemoryPosition(int64_t APosition)
{
    if (APosition < 0 || APosition > MaxMemorySize)
        RaisePosition(APosition);
    FPosition = static_cast<int32_t>(APosition);
}

void THLVMemoryStream::SetSize(int64_t ASize) { Resize(ASize, true); }

// Skips clearing newly allocated memory, so the caller must fill the added bytes before anything
// reads them.
void THLVMemoryStream::SetSizeForOverwrite(int64_t ASize) { Resize(ASize, false); }

void THLVMemoryStream::Resize(int64_t ASize, bool AZeroNew)
{
    if (ASize < 0 || ASize > MaxMemorySize)
        throw Exception(FormatText(u"Invalid stream size specified (%s)", {IntToStr(ASize)}));
    // Setting the size it already has is allowed on borrowed memory; any real change needs an
    // owned block.
    if (ASize != FSize) {
        if (!FOwnsMemory)
            RaiseNotOwned();
        Reallocate(static_cast<int32_t>(ASize), AZeroNew);
        // Assigned after Reallocate, so a failed allocation leaves the old size in place.
        FSize = static_cast<int32_t>(ASize);
    }
    if (FPosition > FSize)
        FPosition = FSize;
}

// Each origin other than beginning and current counts from the end, and the offset is added: with
// a size of 100, -10 from the end gives 90. The end itself is valid. When the target is out of
// range the position stays as it was.
int64_t THLVMemoryStream::Seek(int64_t AOffset, THLVStreamOrigin AOrigin)
{
    const int64_t base = AOrigin == orBeginning ? 0 : AOrigin == orCurrent ? FPosition : FSize;
    const int64_t position = base + AOffset;
    if (position < 0 || position > FSize)
        RaisePosition(position);
    FPosition = static_cast<int32_t>(position);
    return position;
}

// Covers the bytes from the start, whatever the position, and does not move it. A count of 0 or
// less, or beyond the size, means the whole size.
uint32_t THLVMemoryStream::CalculateCRC32(int64_t ACount)
{
    const int64_t count = ACount <= 0 || ACount > FSize ? FSize : ACount;
    return BufferCRC32(FMemory, static_cast<size_t>(count));
}

// Checks against the capacity, not the size, because the space methods may use bytes past the
// size. With a capacity of 4096, offset 4000 and count 96 pass while count 97 raises. Some callers
// pass a count of -1 to raise this error for a condition they tested themselves.
void THLVMemoryStream::CheckRange(int64_t AOffset, int64_t ACount) const
{
    if (AOffset < 0 || ACount < 0 || AOffset > FCapacity || ACount > FCapacity - AOffset)
        throw Exception(FormatText(u"Memory stream range outside the buffer (offset %s, count %s, capacity %s)",
                                   {IntToStr(AOffset), IntToStr(ACount), IntToStr(FCapacity)}));
}

// Makes room for ACount bytes at the position and returns their address without advancing; callers
// move FPosition after storing. At position 8 of a 10-byte stream, 4 bytes raise the size to 12.
// The address holds until the next reallocation. Borrowed memory cannot grow, so a write past its
// size raises.
uint8_t* THLVMemoryStream::Reserve(int64_t ACount)
{
    const int64_t end = static_cast<int64_t>(FPosition) + ACount;
    if (end > FSize)
        SetSize(end);
    return FMemory + FPosition;
}

// Near the end it returns what is left, and 0 when nothing is, so callers must compare the result
// with the count they asked for.
int64_t THLVMemoryStream::Read(void* ABuffer, int64_t ACount)
{
    const int64_t n = std::min(ACount, Available());
    if (n <= 0)
        return 0;
    std::memcpy(ABuffer, FMemory + FPosition, static_cast<size_t>(n));
    FPosition += static_cast<int32_t>(n);
    return n;
}

// The array is checked for the bytes that will really be copied: with 6 bytes available, asking
// for 100 into a 10-byte array at offset 0 passes.
int64_t THLVMemoryStream::Read(TBytes& ABuffer, int64_t AOffset, int64_t ACount)
{
    const int64_t n = std::min(ACount, Available());
    if (n <= 0)
        return 0;
    CheckArray(ABuffer, AOffset, n);
    return Read(ABuffer.data() + AOffset, n);
}

int64_t THLVMemoryStream::Write(const void* ABuffer, int64_t ACount)
{
    if (ACount <= 0)
        return 0;
    uint8_t* target = Reserve(ACount);
    // A null buffer still reserves the room and advances; bytes that were already there keep their
    // values.
    if (ABuffer != nullptr)
        std::memcpy(target, ABuffer, static_cast<size_t>(ACount));
    FPosition += static_cast<int32_t>(ACount);
    return ACount;
}

int64_t THLVMemoryStream::Write(const TBytes& ABuffer, int64_t AOffset, int64_t ACount)
{
    if (ACount <= 0)
        return 0;
    if (ABuffer.empty())
        return Write(nullptr, ACount); // advances over zero bytes
    CheckArray(ABuffer, AOffset, ACount);
    return Write(ABuffer.data() + AOffset, ACount);
}

// Borrows the buffer, which must outlive its use here or be copied by OwnMemory. Size and capacity
// are made equal, so the stream can be overwritten but not grown. A null buffer gives an empty
// stream.
void THLVMemoryStream::SetMemory(void* ABuffer, int32_t ASize)
{
    // (A row buffer's stream takes its memory right after construction, when it owns none yet.)
    if (FOwnsMemory && FMemory != nullptr)
        std::free(FMemory);
    FMemory = static_cast<uint8_t*>(ABuffer);
    FOwnsMemory = false;
    FCapacity = FSize = ABuffer != nullptr ? std::max(ASize, 0) : 0;
    FPosition = 0;
}

// Replaces borrowed memory with a private copy of the same bytes, after which the stream can grow.
// The position is kept.
void THLVMemoryStream::OwnMemory()
{
    if (FOwnsMemory)
        return;
    const uint8_t* bytes = FMemory;
    const int32_t size = FSize;
    // The fields must look like an empty owned stream before SetCapacity: with the old pointer,
    // realloc would act on the borrowed block, and without FOwnsMemory, Reallocate would raise.
    FMemory = nullptr;
    FCapacity = 0;
    FSize = 0;
    FOwnsMemory = true;
    SetCapacity(size);
    if (size > 0)
        std::memcpy(FMemory, bytes, static_cast<size_t>(size));
    // SetCapacity does not raise the size, so it is restored here.
    FSize = size;
}

// For a stream with contents this also frees the block, through the zero case of Reallocate, and
// puts the position at 0.
void THLVMemoryStream::Truncate() { SetSize(0); }

// A count of 0 clears from the position to the size; an explicit count may go past the size, up to
// the capacity. The position advances, and the size does not change.
void THLVMemoryStream::Clear(int32_t ACount)
{
    const int64_t count = ACount == 0 ? Available() : ACount;
    if (count <= 0)
        return;
    CheckRange(FPosition, count);
    std::memset(FMemory + FPosition, 0, static_cast<size_t>(count));
    FPosition += static_cast<int32_t>(count);
}

// Changes neither position nor size on either side; the destination must already have the
// capacity. A count of 0 takes everything from the position to the size.
void THLVMemoryStream::MoveTo(THLVMemoryStream& ADestination, int32_t ACount)
{
    const int64_t count = ACount == 0 ? Available() : ACount;
    if (count <= 0)
        return;
    CheckRange(FPosition, count);
    ADestination.CheckRange(ADestination.FPosition, count);
    // The two streams may share memory, which memmove allows.
    std::memmove(ADestination.FMemory + ADestination.FPosition, FMemory + FPosition, static_cast<size_t>(count));
}

// Opens a gap of ACount bytes at the position by shifting the rest of the used bytes up. At
// position 4 with 10 used, a gap of 3 moves 6 bytes from 4 to 7, so 13 bytes must fit the
// capacity. The gap keeps its old bytes, and the stream's size is not changed.
void THLVMemoryStream::InsertSpace(int32_t ACount, int32_t AUsedSize)
{
    if (ACount <= 0)
        return;
    // The -1 makes CheckRange raise: the used part must reach at least to the position, or the
    // length moved below would be negative.
    if (AUsedSize < FPosition)
        CheckRange(AUsedSize, -1);
    CheckRange(FPosition, static_cast<int64_t>(AUsedSize) - FPosition + ACount);
    std::memmove(FMemory + FPosition + ACount, FMemory + FPosition, static_cast<size_t>(AUsedSize - FPosition));
}

// Copies bytes from the position to the absolute offset AMovePos. Both ranges must lie within the
// capacity and may overlap; position and size stay.
void THLVMemoryStream::MoveSpace(int32_t ACount, int32_t AMovePos)
{
    if (ACount <= 0)
        return;
    CheckRange(FPosition, ACount);
    CheckRange(AMovePos, ACount);
    std::memmove(FMemory + AMovePos, FMemory + FPosition, static_cast<size_t>(ACount));
}

// Closes a gap of ACount bytes at the position. At position 4 with 10 used, deleting 2 moves the 4
// bytes at 6 to 9 down to 4 to 7, then clears 8 and 9. The caller keeps track of the new used
// size.
void THLVMemoryStream::DeleteSpace(int32_t ACount, int32_t AUsedSize)
{
    if (ACount <= 0)
        return;
    // Raises when the deleted bytes would run past the used part, which would make the moved
    // length negative.
    if (static_cast<int64_t>(FPosition) + ACount > AUsedSize)
        CheckRange(FPosition, -1);
    CheckRange(FPosition, static_cast<int64_t>(AUsedSize) - FPosition);
    const int32_t moved = AUsedSize - FPosition - ACount;
    std::memmove(FMemory + FPosition, FMemory + FPosition + ACount, static_cast<size_t>(moved));
    std::memset(FMemory + AUsedSize - ACount, 0, static_cast<size_t>(ACount));
}

// Writes from the position and advances by what the destination accepted. SaveToStream writes from
// the start and leaves the position alone.
int64_t THLVMemoryStream::CopyToStream(THLVStream& AStream, int64_t ACount)
{
    const int64_t count = ACount <= 0 || ACount > Available() ? Available() : ACount;
    if (count <= 0)
        return 0;
    const int64_t written = AStream.Write(FMemory + FPosition, count);
    FPosition += static_cast<int32_t>(std::max<int64_t>(written, 0));
    return written;
}

int64_t THLVMemoryStream::SaveToStream(THLVStream& AStream, int64_t ACount)
{
    const int64_t count = ACount <= 0 || ACount > FSize ? FSize : ACount;
    return count > 0 ? AStream.Write(FMemory, count) : 0;
}

// Fills only the bytes between position and size and does not grow the stream, so set the size
// first. One read is made, so the result may be short.
int64_t THLVMemoryStream::CopyFromStream(THLVStream& AStream, int64_t ACount)
{
    int64_t count = ACount == 0 ? std::min(AStream.GetSize() - AStream.GetPosition(), Available()) : ACount;
    count = std::min(count, Available());
    if (count <= 0)
        return 0;
    const int64_t n = AStream.Read(FMemory + FPosition, count);
    FPosition += static_cast<int32_t>(std::max<int64_t>(n, 0));
    return n;
}

// Loads to the start of the buffer, whatever the position. The stream grows when needed but is not
// shrunk, so bytes after the loaded ones remain. A count of 0 rewinds the source and takes all of
// it.
int64_t THLVMemoryStream::LoadFromStream(THLVStream& AStream, int64_t ACount)
{
    if (ACount == 0) {
        AStream.SetPosition(0);
        ACount = AStream.GetSize();
    }
    if (ACount <= 0)
        return 0;
    if (ACount > FSize)
        SetSize(ACount);
    int64_t done = 0;
    // A source may deliver less than asked, so reading goes on until the count is reached or
    // nothing more comes.
    while (done < ACount) {
        const int64_t n = AStream.Read(FMemory + done, ACount - done);
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

// ---- Encryption ------------------------------------------------------------------------------------------------------

void THLVMemoryStream::InitEncryption(const THLVDigest& APasswordDigest)
{
    // The cipher object is made on first use and then kept; a later call gives the same object a
    // new key from the 16-byte digest.
    if (FBlowfish == nullptr)
        FBlowfish = std::make_unique<THLVBlowfish>();
    FBlowfish->Init(APasswordDigest.Data().data(), 16, nullptr);
}

void THLVMemoryStream::Crypt(int32_t ACount, bool AEncrypt)
{
    if (FBlowfish == nullptr)
        FBlowfish = std::make_unique<THLVBlowfish>();
    // The destructor resets the cipher however the call ends, so each call starts from the reset
    // state and not from where the last one stopped.
    struct TResetter {
        THLVBlowfish& Cipher;
        ~TResetter() { Cipher.Reset(); }
    } resetter{*FBlowfish};
    const int64_t count = ACount <= 0 || ACount > Available() ? Available() : ACount;
    // Works in place on whole 8-byte blocks, the block size of Blowfish. For 20 bytes it processes
    // 16, moves the position by 16 and leaves the last 4 as they were.
    for (int64_t i = 0; i + 8 <= count; i += 8) {
        if (AEncrypt)
            FBlowfish->Encrypt(FMemory + FPosition);
        else
            FBlowfish->Decrypt(FMemory + FPosition);
        FPosition += 8;
    }
}

void THLVMemoryStream::Encrypt(int32_t ACount) { Crypt(ACount, true); }

void THLVMemoryStream::Decrypt(int32_t ACount) { Crypt(ACount, false); }

// ---- Typed items -----------------------------------------------------------------------------------------------------

template <typename T>
T THLVMemoryStream::ReadValue()
{
    // With too few bytes left the result is zero and the position stays, so a truncated stream
    // reads as zeros without an error. Code that must tell the difference has to check Available
    // first.
    T value{};
    if (Available() < static_cast<int64_t>(sizeof(T)))
        return value;
    // Copied bytewise because items are packed without padding and the address may be unaligned.
    std::memcpy(&value, FMemory + FPosition, sizeof(T));
    FPosition += static_cast<int32_t>(sizeof(T));
    return value;
}

template <typename T>
void THLVMemoryStream::WriteValue(T AValue)
{
    std::memcpy(Reserve(sizeof(T)), &AValue, sizeof(T));
    FPosition += static_cast<int32_t>(sizeof(T));
}

uint8_t THLVMemoryStream::ReadByte() { return ReadValue<uint8_t>(); }
bool THLVMemoryStream::ReadBoolean() { return ReadValue<uint8_t>() != 0; }
int16_t THLVMemoryStream::ReadSmallInt() { return ReadValue<int16_t>(); }
uint16_t THLVMemoryStream::ReadWord() { return ReadValue<uint16_t>(); }
int32_t THLVMemoryStream::ReadInteger() { return ReadValue<int32_t>(); }
uint32_t THLVMemoryStream::ReadLongWord() { return ReadValue<uint32_t>(); }
int64_t THLVMemoryStream::ReadLargeInt() { return ReadValue<int64_t>(); }
double THLVMemoryStream::ReadDouble() { return ReadValue<double>(); }
Currency THLVMemoryStream::ReadCurrency() { return Currency(ReadValue<int64_t>()); }

// An ANSI byte is widened as it is, without a code page. A character set other than 0 and 1 gives
// 0 and consumes nothing.
char16_t THLVMemoryStream::ReadChar()
{
    if (FCharacterSet == 0)
        return ReadValue<uint8_t>();
    if (FCharacterSet == 1)
        return ReadValue<char16_t>();
    return 0;
}

void THLVMemoryStream::WriteByte(uint8_t AValue) { WriteValue(AValue); }
void THLVMemoryStream::WriteBoolean(bool AValue) { WriteValue<uint8_t>(AValue ? 1 : 0); }
void THLVMemoryStream::WriteSmallInt(int16_t AValue) { WriteValue(AValue); }
void THLVMemoryStream::WriteWord(uint16_t AValue) { WriteValue(AValue); }

int32_t THLVMemoryStream::WriteInteger(int32_t AValue)
{
    WriteValue(AValue);
    return 4;
}

int32_t THLVMemoryStream::WriteTHLVLongWord(uint32_t AValue)
{
    WriteValue(AValue);
    return 4;
}

void THLVMemoryStream::WriteLargeInt(int64_t AValue) { WriteValue(AValue); }
void THLVMemoryStream::WriteDouble(double AValue) { WriteValue(AValue); }
void THLVMemoryStream::WriteCurrency(Currency AValue) { WriteValue(AValue.Scaled); }

// In ANSI only the low 8 bits are stored, so U+0141 is written as 0x41.
void THLVMemoryStream::WriteChar(char16_t AValue)
{
    if (FCharacterSet == 0)
        WriteValue(static_cast<uint8_t>(AValue & 0xFF));
    else if (FCharacterSet == 1)
        WriteValue(AValue);
}

// ---- Strings and bytes ---------------------------------------------------------------------------------------------

int64_t THLVMemoryStream::ReadCount(bool AWordSized)
{
    // A negative count is taken as 0, so the item reads as empty; a word-sized count is unsigned
    // and reaches 65,535.
    const int64_t count = AWordSized ? ReadValue<uint16_t>() : ReadValue<int32_t>();
    return std::max<int64_t>(count, 0);
}

// The casts would cut off a count that is too large, so callers limit it with CountToWrite first.
void THLVMemoryStream::WriteCount(int64_t ACount, bool AWordSized)
{
    if (AWordSized)
        WriteValue(static_cast<uint16_t>(ACount));
    else
        WriteValue(static_cast<int32_t>(ACount));
}

// Returns a view into the stream's own buffer, with the count limited to what is left. Copy or
// convert it before the stream is written to, resized or destroyed.
std::string_view THLVMemoryStream::TakeBytes(int64_t ACount)
{
    const int64_t n = std::max<int64_t>(0, std::min(ACount, Available()));
    const std::string_view bytes(reinterpret_cast<const char*>(FMemory) + FPosition, static_cast<size_t>(n));
    FPosition += static_cast<int32_t>(n);
    return bytes;
}

namespace {

// The units a counted string writes: ACount (0: all), never more than the text, at most 65,535 when word-sized.
int64_t CountToWrite(int64_t ALength, int32_t ACount, bool AWordSized)
{
    int64_t n = ACount <= 0 ? ALength : std::min<int64_t>(ACount, ALength);
    if (AWordSized)
        n = std::min<int64_t>(n, 65535);
    // Halving the limit keeps the byte length of UTF-16 text, twice the count, within 32 bits.
    return std::min<int64_t>(n, INT32_MAX / 2);
}

} // namespace

// In Unicode the stored count is in 2-byte units, in ANSI it is in bytes. If the count says 5 but
// 7 bytes remain, the text gets 3 units and all 7 bytes are consumed. With another character set
// AValue is left unchanged.
void THLVMemoryStream::ReadUnicodeString(String& AValue, bool AWordSized, int32_t ACodePage)
{
    if (FCharacterSet == 1) {
        const int64_t count = ReadCount(AWordSized);
        const std::string_view bytes = TakeBytes(count * 2);
        AValue.assign(bytes.size() / 2, u'\0');
        std::memcpy(AValue.data(), bytes.data(), AValue.size() * 2);
    } else if (FCharacterSet == 0) {
        const int64_t count = ReadCount(AWordSized);
        AValue = MapStringToUnicode(TakeBytes(count), ACodePage);
    }
}

void THLVMemoryStream::WriteUnicodeString(std::u16string_view AValue, int32_t ACount, bool AWordSized,
                                          int32_t ACodePage)
{
    if (FCharacterSet == 1) {
        const int64_t n = CountToWrite(static_cast<int64_t>(AValue.size()), ACount, AWordSized);
        WriteCount(n, AWordSized);
        Write(AValue.data(), n * 2);
    } else if (FCharacterSet == 0) {
        // Converted before counting, because the count and ACount apply to the ANSI bytes, whose
        // number can differ from the number of UTF-16 units.
        const std::string text = MapStringToAnsi(AValue, ACodePage);
        const int64_t n = CountToWrite(static_cast<int64_t>(text.size()), ACount, AWordSized);
        WriteCount(n, AWordSized);
        Write(text.data(), n);
    }
}

void THLVMemoryStream::ReadAnsiString(std::string& AValue, bool AWordSized, int32_t ACodePage)
{
    if (FCharacterSet == 0) {
        AValue = std::string(TakeBytes(ReadCount(AWordSized)));
    } else if (FCharacterSet == 1) {
        String text;
        ReadUnicodeString(text, AWordSized, ACodePage);
        AValue = MapStringToAnsi(text, ACodePage);
    }
}

// In Unicode, ACount limits the ANSI bytes before conversion. WriteUnicodeString then gets 0, so
// that the limit is not applied a second time to UTF-16 units.
void THLVMemoryStream::WriteAnsiString(std::string_view AValue, int32_t ACount, bool AWordSized, int32_t ACodePage)
{
    if (FCharacterSet == 0) {
        const int64_t n = CountToWrite(static_cast<int64_t>(AValue.size()), ACount, AWordSized);
        WriteCount(n, AWordSized);
        Write(AValue.data(), n);
    } else if (FCharacterSet == 1) {
        const String text = MapStringToUnicode(AValue.substr(0, ACount > 0 ? static_cast<size_t>(ACount) : AValue.size()),
                                               ACodePage);
        WriteUnicodeString(text, 0, AWordSized, ACodePage);
    }
}

// There is no stored count, so the reader must pass the width the writer used. Padding blanks stay
// in the value. A count of 0 or less leaves AValue alone.
void THLVMemoryStream::ReadFixedUnicodeString(String& AValue, int32_t ACount, int32_t ACodePage)
{
    if (ACount <= 0)
        return;
    if (FCharacterSet == 1) {
        const std::string_view bytes = TakeBytes(static_cast<int64_t>(ACount) * 2);
        AValue.assign(bytes.size() / 2, u'\0');
        std::memcpy(AValue.data(), bytes.data(), AValue.size() * 2);
    } else if (FCharacterSet == 0)
        AValue = MapStringToUnicode(TakeBytes(ACount), ACodePage);
}

// Fills exactly ACount units, cutting longer text and padding shorter text with blanks: "AB" with
// count 4 takes 8 bytes in Unicode. The ANSI case passes to WriteFixedAnsiString, which handles
// that set itself, so the two do not call each other in a loop.
void THLVMemoryStream::WriteFixedUnicodeString(std::u16string_view AValue, int32_t ACount, int32_t ACodePage)
{
    if (ACount <= 0)
        return;
    if (FCharacterSet == 1) {
        auto* target = reinterpret_cast<char16_t*>(Reserve(static_cast<int64_t>(ACount) * 2));
        const size_t n = std::min(AValue.size(), static_cast<size_t>(ACount));
        for (size_t i = 0; i < static_cast<size_t>(ACount); ++i) {
            const char16_t c = i < n ? AValue[i] : u' ';
            // Copied bytewise, since the target can be at an odd address.
            std::memcpy(target + i, &c, 2);
        }
        FPosition += ACount * 2;
    } else if (FCharacterSet == 0)
        WriteFixedAnsiString(MapStringToAnsi(AValue, ACodePage), ACount, ACodePage);
}

// In Unicode, ACount is the number of UTF-16 units read, so the converted result may have a
// different number of bytes.
void THLVMemoryStream::ReadFixedAnsiString(std::string& AValue, int32_t ACount, int32_t ACodePage)
{
    if (ACount <= 0)
        return;
    if (FCharacterSet == 0)
        AValue = std::string(TakeBytes(ACount));
    else if (FCharacterSet == 1) {
        String text;
        ReadFixedUnicodeString(text, ACount, ACodePage);
        AValue = MapStringToAnsi(text, ACodePage);
    }
}

void THLVMemoryStream::WriteFixedAnsiString(std::string_view AValue, int32_t ACount, int32_t ACodePage)
{
    if (ACount <= 0)
        return;
    if (FCharacterSet == 0) {
        uint8_t* target = Reserve(ACount);
        const size_t n = std::min(AValue.size(), static_cast<size_t>(ACount));
        std::memcpy(target, AValue.data(), n);
        std::memset(target + n, ' ', static_cast<size_t>(ACount) - n);
        FPosition += ACount;
    } else if (FCharacterSet == 1)
        WriteFixedUnicodeString(MapStringToUnicode(AValue, ACodePage), ACount, ACodePage);
}

// Bytes are not affected by the character set: the count is in bytes, and no conversion takes
// place.
void THLVMemoryStream::ReadBytes(TBytes& AValue, bool AWordSized)
{
    const std::string_view bytes = TakeBytes(ReadCount(AWordSized));
    AValue.assign(bytes.begin(), bytes.end());
}

void THLVMemoryStream::WriteBytes(const TBytes& AValue, int32_t ACount, bool AWordSized)
{
    const int64_t n = CountToWrite(static_cast<int64_t>(AValue.size()), ACount, AWordSized);
    WriteCount(n, AWordSized);
    Write(AValue.data(), n);
}

// Near the end of the stream the result is shorter than ACount; it is not padded.
void THLVMemoryStream::ReadFixedBytes(TBytes& AValue, int32_t ACount)
{
    const std::string_view bytes = TakeBytes(ACount);
    AValue.assign(bytes.begin(), bytes.end());
}

// Takes exactly ACount bytes, padded with zeros where the fixed strings use blanks: 3 bytes with
// count 8 are followed by 5 zeros. Longer values are cut.
void THLVMemoryStream::WriteFixedBytes(const TBytes& AValue, int32_t ACount)
{
    if (ACount <= 0)
        return;
    uint8_t* target = Reserve(ACount);
    const size_t n = std::min(AValue.size(), static_cast<size_t>(ACount));
    // The data pointer of an empty array may be null, which memcpy does not allow even for 0
    // bytes.
    if (n > 0)
        std::memcpy(target, AValue.data(), n);
    std::memset(target + n, 0, static_cast<size_t>(ACount) - n);
    FPosition += ACount;
}

} // namespace hlv
