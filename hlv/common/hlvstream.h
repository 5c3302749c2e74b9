// The engine's typed streams: the abstract stream that memory streams, file streams and the dataset components'
// stream wrapper share, and the memory stream that every file image, catalog object, value, row buffer and comms
// message of the engine is written to and read from. All integers are little-endian, with no alignment or padding:
//   Byte 1; Boolean 1 (1 or 0; any non-zero byte reads true); SmallInt and Word 2; Integer and LongWord 4;
//   LargeInt 8; Double 8 (IEEE binary64); Currency 8 (the value x 10,000);
//   Character: 1 byte (the low 8 bits, no code page) in an ANSI stream, 2 bytes (UTF-16) in a Unicode stream;
//   counted string: a count n (Word when word-sized, else Integer), then n bytes in a code page (ANSI stream) or n
//   UTF-16LE characters (Unicode stream); fixed string of width w: w bytes or w characters, padded with spaces;
//   counted bytes: a count n, then n bytes; fixed bytes of width w: w bytes padded with zero bytes.
// A stream of any other character set (the engine uses -1 for pure byte streams) reads and writes no strings and
// no characters. Code page 0 is the system's default ANSI code page.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/cvnstream.h"
#include "hlv/common/hlvcommon.h"
#include "hlv/common/hlvdigest.h"

namespace hlv {

static_assert(std::endian::native == std::endian::little, "the engine's stream forms are little-endian");

using THLVStreamOrigin = TCVNStreamOrigin;

class THLVStream : public THLVBaseObject {
public:
    // Copying and CRC work in pieces of this size.
    static constexpr int64_t ChunkSize = 65536;

    virtual int64_t GetPosition() = 0;
    virtual void SetPosition(int64_t APosition) = 0;
    virtual int64_t GetSize() = 0;
    virtual void SetSize(int64_t ASize) = 0;
    // The engine's CRC-32 register over the first ACount bytes (0: all of them), independent of the position,
    // which is restored afterwards, also after a failure.
    virtual uint32_t CalculateCRC32(int64_t ACount = 0);
    virtual int64_t Seek(int64_t AOffset, THLVStreamOrigin AOrigin) = 0;
    // Up to ACount bytes into the array from AOffset (which must hold them); the number read.
    virtual int64_t Read(TBytes& ABuffer, int64_t AOffset, int64_t ACount) = 0;
    virtual int64_t Read(void* ABuffer, int64_t ACount) = 0;
    // 4 bytes; AValue is their value when all 4 were read, else 0. The number read.
    virtual int32_t ReadInteger(int32_t& AValue);
    virtual int32_t ReadLongWord(uint32_t& AValue);
    virtual int64_t Write(const TBytes& ABuffer, int64_t AOffset, int64_t ACount) = 0;
    virtual int64_t Write(const void* ABuffer, int64_t ACount) = 0;
    virtual int32_t WriteInteger(int32_t AValue);
    virtual int32_t WriteTHLVLongWord(uint32_t AValue);
    // ACount bytes from ASource's position (0: all of ASource from its start); the bytes copied.
    virtual int64_t CopyFrom(THLVStream& ASource, int64_t ACount);

    int64_t Position() { return GetPosition(); }
    int64_t Size() { return GetSize(); }
};

// A growable byte buffer with the engine's typed readers and writers. Reads never fail: past the end they return
// what is there (no item, a shorter string, 0). Growing allocates in steps of BlockSize and zero-fills the new
// bytes; the capacity only shrinks when ShrinkAllowed is set. Every count taken from the stream is bounded by the
// bytes that are there before anything is allocated or copied; the raw buffer operations (Clear, MoveTo,
// InsertSpace, MoveSpace, DeleteSpace) check that they stay within the buffer and raise otherwise.
class THLVMemoryStream : public THLVStream {
public:
    explicit THLVMemoryStream(int32_t ACharacterSetToUse);
    ~THLVMemoryStream() override;

    int32_t CharacterSet() const { return FCharacterSet; }
    uint8_t* Memory() const { return FMemory; }
    bool OwnsMemory() const { return FOwnsMemory; }
    int32_t BlockSize() const { return FBlockSize; }
    void SetBlockSize(int32_t AValue) { FBlockSize = AValue > 0 ? AValue : 1; }
    int32_t Capacity() const { return FCapacity; }
    // Rounds AValue up to BlockSize: 0 or less releases the buffer (capacity and size 0); more grows it (new bytes
    // zero); less shrinks it only with ShrinkAllowed (the size follows when it was larger).
    void SetCapacity(int32_t AValue);
    bool ShrinkAllowed() const { return FShrinkAllowed; }
    void SetShrinkAllowed(bool AValue) { FShrinkAllowed = AValue; }
    // Size - position (negative when the position lies beyond the size).
    int64_t Available() const { return static_cast<int64_t>(FSize) - FPosition; }

    int64_t GetPosition() override { return FPosition; }
    // Clamps to 0..size.
    void SetPosition(int64_t APosition) override;
    // Sets the position as it is, also beyond the size (a later write fills the gap); a negative position or one
    // beyond 2 GiB raises "Invalid stream position specified (n)".
    void SetMemoryPosition(int64_t APosition);
    int64_t GetSize() override { return FSize; }
    // A new size over memory the stream does not own raises "Cannot reallocate memory stream when stream does
    // not own memory"; a position beyond the new size is pulled back to it.
    void SetSize(int64_t ASize) override;
    // As SetSize, but bytes the capacity gains are left unset: for a caller that fills every byte it reads back
    // (a read into the stream's memory).
    void SetSizeForOverwrite(int64_t ASize);
    // A result outside 0..size raises "Invalid stream position specified (n)" and leaves the position.
    int64_t Seek(int64_t AOffset, THLVStreamOrigin AOrigin) override;
    uint32_t CalculateCRC32(int64_t ACount = 0) override;

    using THLVStream::ReadInteger;
    using THLVStream::ReadLongWord;
    using THLVStream::WriteInteger;
    using THLVStream::WriteTHLVLongWord;
    int64_t Read(TBytes& ABuffer, int64_t AOffset, int64_t ACount) override;
    int64_t Read(void* ABuffer, int64_t ACount) override;
    int64_t Write(const TBytes& ABuffer, int64_t AOffset, int64_t ACount) override;
    int64_t Write(const void* ABuffer, int64_t ACount) override;

    // Releases the own buffer and works on ASize bytes of caller memory (size and capacity ASize, position 0),
    // which it never grows.
    void SetMemory(void* ABuffer, int32_t ASize);
    // After SetMemory: copies the caller memory's bytes into a buffer of the stream's own, which it may size again
    // (size and position stay). Nothing when the stream owns its memory.
    void OwnMemory();
    // Size 0 (the buffer is released as by SetSize).
    void Truncate();
    // Zero-fills ACount bytes (0: Available) from the position and advances by ACount; the size stays.
    void Clear(int32_t ACount = 0);
    // Copies ACount bytes (0: Available) from the position to ADestination's buffer at its position; neither
    // position nor size changes.
    void MoveTo(THLVMemoryStream& ADestination, int32_t ACount = 0);
    // Moves the bytes from the position up to AUsedSize upward by ACount (the gap keeps its old bytes).
    void InsertSpace(int32_t ACount, int32_t AUsedSize);
    // Copies ACount bytes from the position to offset AMovePos.
    void MoveSpace(int32_t ACount, int32_t AMovePos);
    // Moves the bytes from position + ACount up to AUsedSize down to the position and zero-fills the last ACount
    // bytes before AUsedSize.
    void DeleteSpace(int32_t ACount, int32_t AUsedSize);
    // ACount bytes (0: Available) from the position to AStream; this position advances by what was written.
    int64_t CopyToStream(THLVStream& AStream, int64_t ACount = 0);
    // ACount bytes (0: the size) from offset 0 to AStream; this position stays.
    int64_t SaveToStream(THLVStream& AStream, int64_t ACount = 0);
    // Up to ACount bytes (0: the smaller of AStream's remaining bytes and Available; never more than Available)
    // from AStream into this buffer at this position, which advances; the size stays.
    int64_t CopyFromStream(THLVStream& AStream, int64_t ACount = 0);
    // ACount bytes (0: all of AStream from its start) into offset 0, growing to hold them; this position stays.
    int64_t LoadFromStream(THLVStream& AStream, int64_t ACount = 0);

    // Keys the cipher with the digest's 16 bytes and a zero initialisation vector.
    void InitEncryption(const THLVDigest& APasswordDigest);
    // The whole 8-byte blocks of ACount bytes (0: Available) from the position, each call one CBC chain from the
    // initialisation vector; a remainder of 1 to 7 bytes stays as it is. The position advances past the blocks.
    void Encrypt(int32_t ACount = 0);
    void Decrypt(int32_t ACount = 0);

    // One item at the position; with fewer bytes left than the item needs: 0 (false, character 0), position
    // unchanged.
    uint8_t ReadByte();
    bool ReadBoolean();
    int16_t ReadSmallInt();
    uint16_t ReadWord();
    int32_t ReadInteger();
    uint32_t ReadLongWord();
    int64_t ReadLargeInt();
    double ReadDouble();
    Currency ReadCurrency();
    char16_t ReadChar();
    void WriteByte(uint8_t AValue);
    void WriteBoolean(bool AValue);
    void WriteSmallInt(int16_t AValue);
    void WriteWord(uint16_t AValue);
    int32_t WriteInteger(int32_t AValue) override;
    int32_t WriteTHLVLongWord(uint32_t AValue) override;
    void WriteLargeInt(int64_t AValue);
    void WriteDouble(double AValue);
    void WriteCurrency(Currency AValue);
    void WriteChar(char16_t AValue);

    // Counted strings. AValue unchanged in a stream of another character set. A count of 0 writes the whole
    // text; a given count never exceeds the text; a word-sized count writes at most 65,535 units.
    void ReadString(String& AValue, bool AWordSized = false, int32_t ACodePage = 0)
    {
        ReadUnicodeString(AValue, AWordSized, ACodePage);
    }
    void WriteString(std::u16string_view AValue, int32_t ACount = 0, bool AWordSized = false, int32_t ACodePage = 0)
    {
        WriteUnicodeString(AValue, ACount, AWordSized, ACodePage);
    }
    void ReadUnicodeString(String& AValue, bool AWordSized = false, int32_t ACodePage = 0);
    void WriteUnicodeString(std::u16string_view AValue, int32_t ACount = 0, bool AWordSized = false,
                            int32_t ACodePage = 0);
    void ReadAnsiString(std::string& AValue, bool AWordSized = false, int32_t ACodePage = 0);
    void WriteAnsiString(std::string_view AValue, int32_t ACount = 0, bool AWordSized = false, int32_t ACodePage = 0);

    // Fixed strings of width ACount; read back with their padding.
    void ReadFixedString(String& AValue, int32_t ACount, int32_t ACodePage = 0)
    {
        ReadFixedUnicodeString(AValue, ACount, ACodePage);
    }
    void WriteFixedString(std::u16string_view AValue, int32_t ACount, int32_t ACodePage = 0)
    {
        WriteFixedUnicodeString(AValue, ACount, ACodePage);
    }
    void ReadFixedUnicodeString(String& AValue, int32_t ACount, int32_t ACodePage = 0);
    void WriteFixedUnicodeString(std::u16string_view AValue, int32_t ACount, int32_t ACodePage = 0);
    void ReadFixedAnsiString(std::string& AValue, int32_t ACount, int32_t ACodePage = 0);
    void WriteFixedAnsiString(std::string_view AValue, int32_t ACount, int32_t ACodePage = 0);

    void ReadBytes(TBytes& AValue, bool AWordSized = false);
    void WriteBytes(const TBytes& AValue, int32_t ACount = 0, bool AWordSized = false);
    void ReadFixedBytes(TBytes& AValue, int32_t ACount);
    void WriteFixedBytes(const TBytes& AValue, int32_t ACount);

private:
    void Reallocate(int32_t AValue, bool AZeroNew);
    void Resize(int64_t ASize, bool AZeroNew);

    // (Pointers first, then the counts, then the flags: no padding between them. Every cached row buffer holds a
    // stream.)
    uint8_t* FMemory = nullptr;
    // Made by InitEncryption (or by the first cipher use, with the key of one zero byte): most streams never cipher,
    // and a key schedule costs thousands of block operations.
    std::unique_ptr<THLVBlowfish> FBlowfish;
    int32_t FCharacterSet;
    int32_t FBlockSize = 8;
    int32_t FSize = 0;
    int32_t FPosition = 0;
    int32_t FCapacity = 0;
    bool FOwnsMemory = true;
    bool FShrinkAllowed = false;

    // Grows the size to position + ACount when that is larger; the address of the position.
    uint8_t* Reserve(int64_t ACount);
    // Raises unless [AOffset, AOffset + ACount) lies within the allocated buffer.
    void CheckRange(int64_t AOffset, int64_t ACount) const;
    template <typename T>
    T ReadValue();
    template <typename T>
    void WriteValue(T AValue);
    // Reads a count (Word or Integer); negative counts and a missing count give 0.
    int64_t ReadCount(bool AWordSized);
    void WriteCount(int64_t ACount, bool AWordSized);
    // The bytes the stream still has, up to ACount, as a view; the position advances past them.
    std::string_view TakeBytes(int64_t ACount);
    void Crypt(int32_t ACount, bool AEncrypt);
};

} // namespace hlv
