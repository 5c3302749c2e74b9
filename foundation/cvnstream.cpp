// The abstract typed stream: positions, whole-buffer reads and writes, the typed values of the binary format, range
// processing, CRC-32, hashes, copying, loading and saving.
#include "foundation/cvnstream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "foundation/cvnexception.h"
#include "foundation/cvnlists.h"

namespace {

// The value's bytes in little-endian order, whatever the machine's order.
template <typename T>
void ToLittleEndian(T AValue, uint8_t* ABytes)
{
    std::memcpy(ABytes, &AValue, sizeof(T));
    // On a big-endian machine the copied bytes are reversed, so the 32-bit value 0x01020304
    // becomes 04 03 02 01 on either kind of machine.
    if constexpr (std::endian::native == std::endian::big)
        std::reverse(ABytes, ABytes + sizeof(T));
}

// On a big-endian machine this reverses the caller's buffer itself, so a buffer can be converted
// only once.
template <typename T>
T FromLittleEndian(uint8_t* ABytes)
{
    if constexpr (std::endian::native == std::endian::big)
        std::reverse(ABytes, ABytes + sizeof(T));
    T value;
    // Copying the bytes, instead of casting the pointer, works for a buffer of any alignment and
    // keeps to the aliasing rules.
    std::memcpy(&value, ABytes, sizeof(T));
    return value;
}

// UTF-16 units as stored (little-endian) and back, in place.
void SwapUnitsIfBigEndian([[maybe_unused]] char16_t* AUnits, [[maybe_unused]] size_t ACount)
{
    // Swapping the two bytes of a unit is its own inverse, so the same routine serves reading and
    // writing.
    if constexpr (std::endian::native == std::endian::big)
        for (size_t i = 0; i < ACount; ++i)
            AUnits[i] = static_cast<char16_t>((AUnits[i] >> 8) | (AUnits[i] << 8));
}

// A byte count for the failure messages that cannot overflow.
int64_t ByteCount(int64_t ACount, int64_t AUnitSize)
{
    int64_t result;
    // The product saturates towards the sign of the count: INT64_MIN units of 2 bytes give
    // INT64_MIN. This relies on AUnitSize being positive.
    if (__builtin_mul_overflow(ACount, AUnitSize, &result))
        return ACount < 0 ? INT64_MIN : INT64_MAX;
    return result;
}

// The chunk's bytes start uninitialised, so a user may look only at the length that was actually
// read into it.
std::unique_ptr<uint8_t[]> NewChunk() { return std::make_unique_for_overwrite<uint8_t[]>(TCVNStream::ChunkSize); }

} // namespace

// ---- Failures -------------------------------------------------------------------------------------------------------

void TCVNStream::RaiseReadFailure(int64_t AExpected, int64_t ARead)
{
    throw Exception(u"Stream read failure (Expected: %s bytes, Read: %s bytes)", {IntToStr(AExpected), IntToStr(ARead)});
}

void TCVNStream::RaiseWriteFailure(int64_t AExpected, int64_t AWritten)
{
    throw Exception(u"Stream write failure (Expected: %s bytes, Written: %s bytes)",
                    {IntToStr(AExpected), IntToStr(AWritten)});
}

void TCVNStream::RaisePositionError(int64_t APosition)
{
    throw Exception(u"Invalid stream position specified (%s)", {IntToStr(APosition)});
}

void TCVNStream::RaiseSizeError(int64_t ASize)
{
    throw Exception(u"Invalid stream size specified (%s)", {IntToStr(ASize)});
}

void TCVNStream::CheckSize(int64_t ASize)
{
    // The limit comes from the virtual GetMaximumSize, so each stream class sets its own; a size
    // equal to the maximum is accepted.
    if (ASize < 0 || ASize > GetMaximumSize())
        RaiseSizeError(ASize);
}

// ---- Positions ------------------------------------------------------------------------------------------------------

int64_t TCVNStream::GetPosition() { return Seek(0, orCurrent); }

void TCVNStream::SetPosition(int64_t APosition)
{
    // A position equal to the size is valid: it is the end, where the next read finds nothing.
    if (APosition < 0 || APosition > GetSize())
        RaisePositionError(APosition);
    Seek(APosition, orBeginning);
}

int64_t TCVNStream::GetSize()
{
    // Seek answers the new position, so seeking to the end yields the size. The old position has
    // to be taken first, because it is put back afterwards.
    const int64_t position = Seek(0, orCurrent);
    const int64_t size = Seek(0, orEnd);
    Seek(position, orBeginning);
    return size;
}

// The clamp matters because a negative answer means "unknown" to ProcessRange and ReadUnits; a
// position beyond the size must count as nothing left instead.
int64_t TCVNStream::KnownAvailableSize() { return std::max<int64_t>(0, GetSize() - GetPosition()); }

// ---- Whole buffers --------------------------------------------------------------------------------------------------

int64_t TCVNStream::ReadSome(void* ABuffer, int64_t ACount)
{
    auto* p = static_cast<uint8_t*>(ABuffer);
    int64_t done = 0;
    // Read may deliver fewer bytes than asked without being at the end, so only a result of 0 ends
    // the loop. With ACount zero or negative, Read is not called at all.
    while (done < ACount) {
        const int64_t n = Read(p + done, ACount - done);
        // A system failure raises here with the bytes gathered so far, while reaching the end
        // returns a short count and leaves the judgement to the caller.
        if (n < 0)
            RaiseReadFailure(ACount, done);
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

void TCVNStream::ReadBuffer(void* ABuffer, int64_t ACount)
{
    if (ACount < 0)
        RaiseReadFailure(ACount, 0);
    const int64_t done = ReadSome(ABuffer, ACount);
    if (done != ACount)
        RaiseReadFailure(ACount, done);
}

void TCVNStream::WriteBuffer(const void* ABuffer, int64_t ACount)
{
    if (ACount < 0)
        RaiseWriteFailure(ACount, 0);
    const auto* p = static_cast<const uint8_t*>(ABuffer);
    int64_t done = 0;
    while (done < ACount) {
        const int64_t n = Write(p + done, ACount - done);
        // A result of 0 ends the loop as well as a negative one, since a stream that accepts
        // nothing would otherwise keep it spinning. The count check below turns either into the
        // write failure.
        if (n <= 0)
            break;
        done += n;
    }
    if (done != ACount)
        RaiseWriteFailure(ACount, done);
}

int64_t TCVNStream::ProcessRange(int64_t ACount,
                                 const std::function<bool(const uint8_t* AData, size_t ASize, bool ALast)>& AChunk)
{
    // A stream that knows what is left reads each chunk whole (a short read is a failure); one that does not (a
    // pipe) reads until the end, looking one chunk ahead to know which chunk is the last.
    const int64_t available = KnownAvailableSize();
    // Zero bytes left is still a known size; only a negative answer selects the look-ahead path.
    const bool exact = available >= 0;
    int64_t limit;
    if (exact)
        limit = (ACount <= 0 || ACount > available) ? available : ACount;
    else
        limit = ACount <= 0 ? INT64_MAX : ACount;

    auto fill = [&](uint8_t* ABuffer, int64_t AWanted) -> int64_t {
        if (exact) {
            ReadBuffer(ABuffer, AWanted);
            return AWanted;
        }
        return ReadSome(ABuffer, AWanted);
    };

    auto current = NewChunk();
    std::unique_ptr<uint8_t[]> next;
    int64_t total = 0;
    // A known range of 150,000 bytes is handed out as 65,536, 65,536 and 18,928 bytes. An empty
    // range makes this 0 and still leads to one call of AChunk.
    int64_t wanted = std::min(limit, ChunkSize);
    int64_t length = fill(current.get(), wanted);
    total += length;
    for (;;) {
        bool last;
        int64_t nextLength = 0;
        // No look-ahead is needed when the size is known, when a short fill has shown the end, or
        // when the limit is reached. In the look-ahead path, wanted always belongs to the fill
        // that produced the current chunk, which keeps the length comparison valid after the swap.
        if (exact || length < wanted || total == limit) {
            last = total == limit || length < wanted;
        } else {
            // The second buffer is allocated only once a first full chunk leaves the end in doubt,
            // so short input needs one buffer.
            if (!next)
                next = NewChunk();
            wanted = std::min(limit - total, ChunkSize);
            nextLength = fill(next.get(), wanted);
            total += nextLength;
            // A pipe holding exactly 65,536 bytes fills the first chunk, then the look-ahead gets
            // 0 bytes, and so the first chunk is flagged as the last.
            last = nextLength == 0;
        }
        // If AChunk stops early in the look-ahead path, the total includes the chunk already read
        // ahead, which AChunk has not seen and which is gone from the stream.
        if (!AChunk(current.get(), static_cast<size_t>(length), last) || last)
            return total;
        if (exact) {
            wanted = std::min(limit - total, ChunkSize);
            length = fill(current.get(), wanted);
            total += length;
        } else {
            // The chunk read ahead becomes the current one, and the used buffer is kept for the
            // next look-ahead, so no data is copied.
            std::swap(current, next);
            length = nextLength;
        }
    }
}

// ---- CRC, hashes, copying, loading and saving -----------------------------------------------------------------------

uint32_t TCVNStream::ComputeCRC32(int64_t ACount)
{
    // The register is carried from chunk to chunk, so the result does not depend on where the
    // range was split.
    uint32_t crc = 0xFFFFFFFFu;
    ProcessRange(ACount, [&](const uint8_t* AData, size_t ASize, bool) {
        crc = UpdateCRC32(crc, AData, ASize);
        return true;
    });
    return crc;
}

String TCVNStream::ComputeHash(TCVNHashType AHashType, int64_t ACount)
{
    TCVNCryptoHash hash(AHashType);
    ProcessRange(ACount, [&](const uint8_t* AData, size_t ASize, bool) {
        hash.AddData(AData, ASize);
        return true;
    });
    return hash.AsString();
}

int64_t TCVNStream::CopyFrom(TCVNStream& AStream, int64_t ACount)
{
    // The callback never stops early, so the bytes taken from AStream equal the bytes written
    // here. If a write fails, AStream has already moved past the chunk being written.
    return AStream.ProcessRange(ACount, [&](const uint8_t* AData, size_t ASize, bool) {
        WriteBuffer(AData, static_cast<int64_t>(ASize));
        return true;
    });
}

void TCVNStream::LoadFromStream(TCVNStream& AStream)
{
    // AStream must be a different stream, because this one is emptied before anything is read.
    // Emptying it also ensures that no old bytes remain behind shorter new content.
    SetSize(0);
    AStream.SetPosition(0);
    CopyFrom(AStream, 0);
}

void TCVNStream::LoadFromFile(std::u16string_view AFileName)
{
    TCVNFileStream file(AFileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

void TCVNStream::SaveToStream(TCVNStream& AStream)
{
    // The destination is cut to 0 before the copy so that longer old content leaves no tail; it
    // must therefore not be this stream.
    AStream.SetSize(0);
    SetPosition(0);
    AStream.CopyFrom(*this, 0);
}

void TCVNStream::SaveToFile(std::u16string_view AFileName, uint32_t ARights)
{
    TCVNFileStream file(AFileName, fmCreate | fmShareExclusive, ARights);
    SaveToStream(file);
}

// ---- Typed values ---------------------------------------------------------------------------------------------------

template <typename T>
T TCVNStream::ReadValue()
{
    uint8_t bytes[sizeof(T)];
    // A short read raises here, so a partly filled value is never converted or returned.
    ReadBuffer(bytes, sizeof(T));
    return FromLittleEndian<T>(bytes);
}

template <typename T>
void TCVNStream::WriteValue(T AValue)
{
    uint8_t bytes[sizeof(T)];
    ToLittleEndian(AValue, bytes);
    WriteBuffer(bytes, sizeof(T));
}

bool TCVNStream::ReadBoolean() { return ReadValue<uint8_t>() != 0; }
void TCVNStream::WriteBoolean(bool AValue) { WriteValue<uint8_t>(AValue ? 1 : 0); }
int8_t TCVNStream::ReadInt8() { return ReadValue<int8_t>(); }
void TCVNStream::WriteInt8(int8_t AValue) { WriteValue(AValue); }
uint8_t TCVNStream::ReadUInt8() { return ReadValue<uint8_t>(); }
void TCVNStream::WriteUInt8(uint8_t AValue) { WriteValue(AValue); }
int16_t TCVNStream::ReadInt16() { return ReadValue<int16_t>(); }
void TCVNStream::WriteInt16(int16_t AValue) { WriteValue(AValue); }
uint16_t TCVNStream::ReadUInt16() { return ReadValue<uint16_t>(); }
void TCVNStream::WriteUInt16(uint16_t AValue) { WriteValue(AValue); }
int32_t TCVNStream::ReadInt32() { return ReadValue<int32_t>(); }
void TCVNStream::WriteInt32(int32_t AValue) { WriteValue(AValue); }
uint32_t TCVNStream::ReadUInt32() { return ReadValue<uint32_t>(); }
void TCVNStream::WriteUInt32(uint32_t AValue) { WriteValue(AValue); }
int64_t TCVNStream::ReadInt64() { return ReadValue<int64_t>(); }
void TCVNStream::WriteInt64(int64_t AValue) { WriteValue(AValue); }
uint64_t TCVNStream::ReadUInt64() { return ReadValue<uint64_t>(); }
void TCVNStream::WriteUInt64(uint64_t AValue) { WriteValue(AValue); }
double TCVNStream::ReadFloat64() { return ReadValue<double>(); }
void TCVNStream::WriteFloat64(double AValue) { WriteValue(AValue); }
TCVNDateTime TCVNStream::ReadDateTime() { return ReadValue<int64_t>(); }
void TCVNStream::WriteDateTime(TCVNDateTime AValue) { WriteValue<int64_t>(AValue); }
Currency TCVNStream::ReadCurrency() { return Currency(ReadValue<int64_t>()); }
// The scaled integer is stored as it is, without passing through floating point: 1.25 is written
// as the Int64 12500.
void TCVNStream::WriteCurrency(Currency AValue) { WriteValue<int64_t>(AValue.Scaled); }
char16_t TCVNStream::ReadChar() { return ReadValue<char16_t>(); }
void TCVNStream::WriteChar(char16_t AValue) { WriteValue(AValue); }
int32_t TCVNStream::ReadPointer() { return ReadValue<int32_t>(); }
void TCVNStream::WritePointer(int32_t AHandle) { WriteValue(AHandle); }

// ---- Variable-length values -----------------------------------------------------------------------------------------

template <typename TString>
TString TCVNStream::ReadUnits(int64_t ACount)
{
    using TUnit = typename TString::value_type;
    constexpr int64_t unitSize = sizeof(TUnit);
    // A count from a stream is outside input: it is checked against what is left before anything is allocated.
    if (ACount < 0 || ACount > INT64_MAX / unitSize)
        RaiseReadFailure(ByteCount(ACount, unitSize), 0);
    // The check above bounds the count, so this product cannot overflow.
    const int64_t bytes = ACount * unitSize;
    TString result;
    if (bytes == 0)
        return result;
    const int64_t available = KnownAvailableSize();
    if (available >= 0) {
        // A String count of 1,000,000 with 100 bytes left asks for 2,000,000 bytes and fails here,
        // before the result is resized.
        if (bytes > available) {
            // The bytes that are there count as read, as for any short read: the position ends at the end.
            Seek(available, orCurrent);
            RaiseReadFailure(bytes, available);
        }
        result.resize(static_cast<size_t>(ACount));
        ReadBuffer(result.data(), bytes);
    } else {
        // Size unknown: grow with the data actually read, one bounded chunk at a time.
        int64_t done = 0;
        while (done < bytes) {
            const int64_t wanted = std::min(bytes - done, ChunkSize);
            // The string grows by the next chunk only after the previous one was filled, so a huge
            // false count costs at most one chunk beyond the data that arrived. The division is
            // exact for 2-byte units because both the byte total and ChunkSize are even.
            result.resize(static_cast<size_t>((done + wanted) / unitSize));
            const int64_t n = ReadSome(reinterpret_cast<uint8_t*>(result.data()) + done, wanted);
            done += n;
            // ReadSome comes up short only at the end of the stream, so the missing bytes cannot
            // still follow.
            if (n < wanted)
                RaiseReadFailure(bytes, done);
        }
    }
    if constexpr (sizeof(TUnit) == 2)
        SwapUnitsIfBigEndian(result.data(), result.size());
    return result;
}

// The count is in UTF-16 units, not bytes; a negative one is rejected by ReadUnits.
String TCVNStream::ReadString() { return ReadUnits<String>(ReadInt32()); }

void TCVNStream::WriteString(std::u16string_view AValue)
{
    // The length is checked before the count is written, so text that is too long leaves nothing
    // in the stream.
    if (AValue.size() > static_cast<size_t>(INT32_MAX))
        RaiseWriteFailure(ByteCount(static_cast<int64_t>(AValue.size()), 2), 0);
    // The text "Hi" is stored as 02 00 00 00 48 00 69 00.
    WriteInt32(static_cast<int32_t>(AValue.size()));
    WriteChars(AValue);
}

AnsiString TCVNStream::ReadAnsiString() { return ReadUnits<AnsiString>(ReadInt32()); }

void TCVNStream::WriteAnsiString(std::string_view AValue)
{
    if (AValue.size() > static_cast<size_t>(INT32_MAX))
        RaiseWriteFailure(static_cast<int64_t>(AValue.size()), 0);
    WriteInt32(static_cast<int32_t>(AValue.size()));
    WriteAnsiChars(AValue);
}

// The count is in UTF-8 bytes and may differ from the length of the returned text: a single "é" is
// stored with count 2.
String TCVNStream::ReadUTF8String() { return UTF8ToString(ReadUnits<std::string>(ReadInt32())); }

// Converting first lets WriteAnsiString count the UTF-8 bytes, which is the count ReadUTF8String
// expects.
void TCVNStream::WriteUTF8String(std::u16string_view AValue) { WriteAnsiString(StringToUTF8(AValue)); }

String TCVNStream::ReadChars(int64_t ACount) { return ReadUnits<String>(ACount); }

void TCVNStream::WriteChars(std::u16string_view AValue)
{
    if constexpr (std::endian::native == std::endian::big) {
        // The caller's view is read-only, so the units are swapped in a copy.
        String units(AValue);
        SwapUnitsIfBigEndian(units.data(), units.size());
        WriteBuffer(units.data(), static_cast<int64_t>(units.size()) * 2);
    } else {
        WriteBuffer(AValue.data(), static_cast<int64_t>(AValue.size()) * 2);
    }
}

AnsiString TCVNStream::ReadAnsiChars(int64_t ACount) { return ReadUnits<AnsiString>(ACount); }

void TCVNStream::WriteAnsiChars(std::string_view AValue)
{
    WriteBuffer(AValue.data(), static_cast<int64_t>(AValue.size()));
}

String TCVNStream::ReadUTF8Chars(int64_t ACount) { return UTF8ToString(ReadUnits<std::string>(ACount)); }

void TCVNStream::WriteUTF8Chars(std::u16string_view AValue) { WriteAnsiChars(StringToUTF8(AValue)); }

String TCVNStream::ReadBinaryChars(int64_t ACount)
{
    // ACount counts the raw bytes in the stream; the returned text has two digits for each, so 3
    // bytes give 6 characters.
    const std::string bytes = ReadUnits<std::string>(ACount);
    return BytesToHex(bytes.data(), bytes.size());
}

void TCVNStream::WriteBinaryChars(std::u16string_view AValue)
{
    TBytes bytes;
    // The whole text is decoded before the first write, so invalid text leaves the stream
    // untouched.
    if (!HexToBytes(AValue, bytes))
        throw Exception(String(u"Invalid hexadecimal-encoded binary string"));
    WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

String TCVNStream::ReadBase64Chars(int64_t ACount)
{
    const std::string bytes = ReadUnits<std::string>(ACount);
    return Base64EncodeBytes(bytes.data(), bytes.size());
}

void TCVNStream::WriteBase64Chars(std::u16string_view AValue)
{
    // Decoding comes first here too, so text that raises an error writes nothing.
    const TBytes bytes = Base64DecodeBytes(AValue);
    WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TCVNStream::ReadBytes(TBytes& AData, int64_t ACount, int64_t AOffset)
{
    const int64_t size = static_cast<int64_t>(AData.size());
    // The array is never resized, so room is all that can be filled. With 10 bytes and offset 4 it
    // is 6: ACount 0 then means 6, while ACount 8 moves 6 and fails with 8 expected and 6 read.
    const int64_t room = (AOffset < 0 || AOffset > size) ? 0 : size - AOffset;
    const int64_t count = ACount == 0 ? room : ACount;
    // An offset beyond the end is not refused here: with ACount 0 it moves nothing and succeeds,
    // with a positive ACount the final check fails.
    if (count < 0 || AOffset < 0)
        RaiseReadFailure(count, 0);
    const int64_t moved = std::min(count, room);
    const int64_t done = moved > 0 ? ReadSome(AData.data() + AOffset, moved) : 0;
    // This catches both a stream that ended early and an array that was too short.
    if (done != count)
        RaiseReadFailure(count, done);
}

void TCVNStream::WriteBytes(const TBytes& AData, int64_t ACount, int64_t AOffset)
{
    const int64_t size = static_cast<int64_t>(AData.size());
    const int64_t room = (AOffset < 0 || AOffset > size) ? 0 : size - AOffset;
    const int64_t count = ACount == 0 ? room : ACount;
    if (count < 0 || AOffset < 0)
        RaiseWriteFailure(count, 0);
    const int64_t moved = std::min(count, room);
    int64_t done = 0;
    // The loop is written out instead of calling WriteBuffer because a failure must report the
    // count asked for, not the part that fits in the array: 8 bytes asked with 6 available reports
    // 8 expected and 6 written.
    while (done < moved) {
        const int64_t n = Write(AData.data() + AOffset + done, moved - done);
        if (n <= 0)
            break;
        done += n;
    }
    if (done != count)
        RaiseWriteFailure(count, done);
}
