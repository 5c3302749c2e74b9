// Typed binary streams: the abstract stream that owns the system's binary value format and computes CRC-32, hashes,
// encryption and compression over itself; the memory stream and the file stream.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/cvncrypto.h"
#include "foundation/cvnobject.h"
#include "foundation/cvnos.h"
#include "foundation/cvnstring.h"
#include "foundation/cvntime.h"

enum TCVNStreamOrigin { orBeginning, orCurrent, orEnd };

enum TCVNCompressionFormat { cfZlib, cfGZip };

// The file-mode word of TCVNFileStream: one access mode, optionally combined with one sharing mode; fmCreate
// (optionally with a sharing mode) creates or truncates the file instead of opening it.
constexpr uint32_t fmOpenRead = 0x0000;
constexpr uint32_t fmOpenWrite = 0x0001;
constexpr uint32_t fmOpenReadWrite = 0x0002;
constexpr uint32_t fmShareExclusive = 0x0010;
constexpr uint32_t fmShareDenyWrite = 0x0020;
constexpr uint32_t fmShareDenyRead = 0x0030;
constexpr uint32_t fmShareDenyNone = 0x0040;
constexpr uint32_t fmCreate = 0xFF00;

// The abstract byte stream and its binary value format. All numbers are little-endian, with no alignment, padding or
// type tags:
//   Boolean 1 byte (0/1 written, any non-zero byte reads true); Int8..UInt64 1, 2, 4, 8 bytes; Float64 8 bytes IEEE;
//   DateTime 8 bytes, the Int64 milliseconds since 1970 unchanged; Currency 8 bytes, the Int64 value x 10,000;
//   Char 2 bytes (one UTF-16 code unit); Pointer 4 bytes (an opaque handle, see WritePointer);
//   String Int32 count n + n UTF-16LE units; AnsiString and UTF8String Int32 byte count n + n bytes;
//   Chars, AnsiChars, UTF8Chars, BinaryChars, Base64Chars and Bytes carry no count (the caller gives it).
// Failures raise Exception with the messages of RaiseReadFailure, RaiseWriteFailure, RaisePositionError and
// RaiseSizeError; bytes moved before a failure stay moved. A stream is used by one thread at a time.
class TCVNStream : public TCVNObject {
public:
    // Copying, hashing, CRC, encryption and compression work in chunks of this size.
    static constexpr int64_t ChunkSize = 65536;
    static constexpr int64_t DefaultMaximumSize = 2147483647;

    // ---- The virtual operations ----------------------------------------------------------------------------------

    // By default Seek (0, orCurrent).
    virtual int64_t GetPosition();
    // By default: the position must lie within 0..Size (else "Invalid stream position specified (n)"), then Seek.
    virtual void SetPosition(int64_t APosition);
    virtual int64_t GetMaximumSize() { return DefaultMaximumSize; }
    // By default found by seeking to the end and back.
    virtual int64_t GetSize();
    virtual void SetSize(int64_t ASize) = 0;
    // Up to ACount bytes; the number moved (0 at the end or for ACount <= 0; -1 for a failure of the system).
    virtual int64_t Read(void* ABuffer, int64_t ACount) = 0;
    virtual int64_t Write(const void* ABuffer, int64_t ACount) = 0;
    // The CRC-32 register (reflected IEEE 802.3 table, started at 0xFFFFFFFF, not inverted: the complement of the
    // usual CRC-32) over the range of ProcessRange; the position advances past it.
    virtual uint32_t ComputeCRC32(int64_t ACount = 0);
    // The digest of the same range as upper-case hexadecimal text.
    virtual String ComputeHash(TCVNHashType AHashType, int64_t ACount = 0);
    // The new position, which must lie within 0..Size.
    virtual int64_t Seek(int64_t AOffset, TCVNStreamOrigin AOrigin) = 0;
    // Copies the range of ProcessRange from AStream's position to this stream's position; the bytes copied.
    virtual int64_t CopyFrom(TCVNStream& AStream, int64_t ACount = 0);
    // Size 0, AStream positioned at 0 and copied whole; the position ends after the copied bytes.
    virtual void LoadFromStream(TCVNStream& AStream);
    // Opens the file for reading and loads from it.
    virtual void LoadFromFile(std::u16string_view AFileName);
    // AStream's size set to 0, this stream positioned at 0 and copied whole into AStream.
    virtual void SaveToStream(TCVNStream& AStream);
    // Creates or truncates the file (new files with the rights ARights; files holding secrets pass 0600) and saves.
    virtual void SaveToFile(std::u16string_view AFileName, uint32_t ARights = 0644);
    // The bytes left from the position to the end, or -1 when the stream cannot tell (a pipe): variable-length reads
    // check their counts against it, and read streams of unknown size in bounded chunks. By default Size - Position.
    virtual int64_t KnownAvailableSize();

    int64_t Position() { return GetPosition(); }
    int64_t Size() { return GetSize(); }
    int64_t MaximumSize() { return GetMaximumSize(); }
    int64_t AvailableSize() { return GetSize() - GetPosition(); }

    // ---- Whole buffers --------------------------------------------------------------------------------------------

    // Exactly ACount bytes, or the read (write) failure after moving what could be moved. A negative count fails.
    void ReadBuffer(void* ABuffer, int64_t ACount);
    void WriteBuffer(const void* ABuffer, int64_t ACount);

    // Hands the byte range that starts at the position to AChunk in pieces of at most ChunkSize bytes, the last one
    // flagged; an empty range gives one empty last piece. The range is ACount bytes, or, for ACount 0 or more than
    // is left, everything up to the end. AChunk returns false to stop early. Returns the bytes taken from the stream.
    int64_t ProcessRange(int64_t ACount, const std::function<bool(const uint8_t* AData, size_t ASize, bool ALast)>& AChunk);

    // ---- Typed values ----------------------------------------------------------------------------------------------

    bool ReadBoolean();
    void WriteBoolean(bool AValue);
    int8_t ReadInt8();
    void WriteInt8(int8_t AValue);
    uint8_t ReadUInt8();
    void WriteUInt8(uint8_t AValue);
    int16_t ReadInt16();
    void WriteInt16(int16_t AValue);
    uint16_t ReadUInt16();
    void WriteUInt16(uint16_t AValue);
    int32_t ReadInt32();
    void WriteInt32(int32_t AValue);
    uint32_t ReadUInt32();
    void WriteUInt32(uint32_t AValue);
    int64_t ReadInt64();
    void WriteInt64(int64_t AValue);
    uint64_t ReadUInt64();
    void WriteUInt64(uint64_t AValue);
    double ReadFloat64();
    void WriteFloat64(double AValue);
    TCVNDateTime ReadDateTime();
    void WriteDateTime(TCVNDateTime AValue);
    Currency ReadCurrency();
    void WriteCurrency(Currency AValue);
    char16_t ReadChar();
    void WriteChar(char16_t AValue);

    // The 4-byte pointer field. Object addresses do not fit it and must never leave the process as raw values, so
    // the field carries an opaque 32-bit handle: the writer registers the object in a handle table
    // (TCVNHandleObjects) and writes its handle; whoever reads it back looks it up in that table, which refuses
    // handles it never gave out.
    int32_t ReadPointer();
    void WritePointer(int32_t AHandle);

    // Int32 count + UTF-16LE units. A negative count, or one larger than the bytes left, fails with the read
    // failure before anything is allocated (streams of unknown size are read in bounded chunks instead).
    String ReadString();
    void WriteString(std::u16string_view AValue);
    // Int32 count + the bytes as they are (single-byte text in the system's ANSI code page: convert with
    // AnsiToString/StringToAnsi).
    AnsiString ReadAnsiString();
    void WriteAnsiString(std::string_view AValue);
    // Int32 count + the UTF-8 bytes of the text.
    String ReadUTF8String();
    void WriteUTF8String(std::u16string_view AValue);

    // ACount UTF-16LE units without a count.
    String ReadChars(int64_t ACount);
    void WriteChars(std::u16string_view AValue);
    // ACount single bytes without a count.
    AnsiString ReadAnsiChars(int64_t ACount);
    void WriteAnsiChars(std::string_view AValue);
    // ACount bytes decoded from UTF-8; the UTF-8 bytes of the text.
    String ReadUTF8Chars(int64_t ACount);
    void WriteUTF8Chars(std::u16string_view AValue);
    // ACount bytes as upper-case hexadecimal text; the bytes of hexadecimal text ("Invalid hexadecimal-encoded
    // binary string" when it is not).
    String ReadBinaryChars(int64_t ACount);
    void WriteBinaryChars(std::u16string_view AValue);
    // ACount bytes as Base64 text; the bytes that Base64 text decodes to (invalid text raises EConvertError).
    String ReadBase64Chars(int64_t ACount);
    void WriteBase64Chars(std::u16string_view AValue);

    // Bytes between the stream and the array from AOffset: ACount bytes (0: the rest of the array from AOffset).
    // When the array is too short only the bytes up to its end are moved, and the count check then fails.
    void ReadBytes(TBytes& AData, int64_t ACount = 0, int64_t AOffset = 0);
    void WriteBytes(const TBytes& AData, int64_t ACount = 0, int64_t AOffset = 0);

    // ---- Encryption and compression -------------------------------------------------------------------------------

    // AES-CBC with the password key (CreatePasswordHash; weak, kept for stored data) over the range of ProcessRange,
    // processed in chunks of ChunkSize and written to ADestStream; the last chunk adds (removes) the padding block,
    // so 65,536 bytes encrypt to 65,552. An empty range writes nothing.
    void Encrypt(std::u16string_view APassword, TCVNStream& ADestStream, TCVNEncryptionType AEncryptionType,
                 int64_t ACount = 0);
    void Decrypt(std::u16string_view APassword, TCVNStream& ADestStream, TCVNEncryptionType AEncryptionType,
                 int64_t ACount = 0);
    // Deflates the bytes from the position to the end into ADestStream with zlib (RFC 1950) or gzip (RFC 1952)
    // framing at level 0..9 ("Invalid compression level" otherwise). Failures raise "An error occurred while
    // compressing data (%s)".
    void Compress(TCVNStream& ADestStream, TCVNCompressionFormat AFormat, int ACompressionLevel = 6);
    // Inflates one compressed stream from the position into ADestStream, written as it is produced, so memory is
    // only what the destination accepts. Corrupt or truncated input raises "An error occurred while uncompressing
    // data (%s)"; bytes after the end of the compressed stream are left unused.
    void Decompress(TCVNStream& ADestStream, TCVNCompressionFormat AFormat);

    // ---- Failures -------------------------------------------------------------------------------------------------

    // "Stream read failure (Expected: n bytes, Read: n bytes)"
    [[noreturn]] static void RaiseReadFailure(int64_t AExpected, int64_t ARead);
    // "Stream write failure (Expected: n bytes, Written: n bytes)"
    [[noreturn]] static void RaiseWriteFailure(int64_t AExpected, int64_t AWritten);
    // "Invalid stream position specified (n)"
    [[noreturn]] static void RaisePositionError(int64_t APosition);
    // "Invalid stream size specified (n)"
    [[noreturn]] static void RaiseSizeError(int64_t ASize);

protected:
    // Raises the size error when ASize is negative or above MaximumSize.
    void CheckSize(int64_t ASize);
    // Reads until ACount bytes or the end; a failure of the system raises the read failure.
    int64_t ReadSome(void* ABuffer, int64_t ACount);

private:
    // ACount units of the string's character type, checked against the bytes left before anything is allocated.
    template <typename TString>
    TString ReadUnits(int64_t ACount);
    template <typename T>
    T ReadValue();
    template <typename T>
    void WriteValue(T AValue);
    void Crypt(std::u16string_view APassword, TCVNStream& ADestStream, TCVNEncryptionType AEncryptionType,
               int64_t ACount, bool AEncrypt);
};

// A stream in memory: owned memory that grows in steps of the block size (at least half the capacity), or memory
// of the caller (SetMemory) that it never grows. Invariant: 0 <= position <= size <= capacity; bytes between size
// and capacity are zero after the capacity grows; the capacity never shrinks.
class TCVNMemoryStream : public TCVNStream {
public:
    static constexpr int32_t DefaultBlockSize = 4096;

    explicit TCVNMemoryStream(int32_t ABlockSize = DefaultBlockSize);
    ~TCVNMemoryStream() override;

    int64_t GetPosition() override { return FPosition; }
    void SetPosition(int64_t APosition) override;
    int64_t GetSize() override { return FSize; }
    // Raises "Cannot reallocate memory stream when stream does not own memory" for a new size over caller memory;
    // checks the size; grows the capacity; pulls a position beyond the new size back to it.
    void SetSize(int64_t ASize) override;
    int64_t Read(void* ABuffer, int64_t ACount) override;
    // Extends the size first when the bytes reach beyond it (over caller memory this fails).
    int64_t Write(const void* ABuffer, int64_t ACount) override;
    // From the beginning, the position or the end; the result must lie within 0..size.
    int64_t Seek(int64_t AOffset, TCVNStreamOrigin AOrigin) override;
    int64_t KnownAvailableSize() override { return FSize - FPosition; }

    // Uses ASize bytes of caller memory (not owned, never grown): size ASize, position 0. The owned memory is freed.
    void SetMemory(void* AData, int64_t ASize);
    // Rounds by the growth rule and grows, zero-filling the new part; never shrinks; a rounded capacity of 0 frees
    // the memory and sets size and position to 0. Caller memory cannot be reallocated.
    void SetCapacity(int64_t ANewCapacity);
    // Size and position 0; the capacity stays.
    void Clear();

    uint8_t* Memory() const { return FMemory; }
    int64_t Capacity() const { return FCapacity; }
    bool OwnsMemory() const { return FOwnsMemory; }
    int32_t BlockSize() const { return FBlockSize; }
    // Capacity - position, and the address of the byte at the position: for routines that fill the buffer directly
    // (then SetSize and SetPosition past what they filled).
    int64_t GetRemainingCapacity() const { return FCapacity - FPosition; }
    uint8_t* GetPositionMemory() const { return FMemory + FPosition; }

protected:
    // Without zero-filling, grown memory is left as the allocator gives it (untouched pages cost no memory): for
    // buffers that are always written before they are read.
    void SetZeroFill(bool AValue) { FZeroFill = AValue; }

private:
    uint8_t* FMemory = nullptr;
    bool FOwnsMemory = true;
    bool FZeroFill = true;
    int32_t FBlockSize;
    int64_t FSize = 0;
    int64_t FPosition = 0;
    int64_t FCapacity = 0;

    void FreeMemory();
    [[noreturn]] static void RaiseNotOwned();
};

// A stream over a file of the operating system.
//
// The mode word maps onto open(2): access fmOpenRead, fmOpenWrite or fmOpenReadWrite; fmCreate creates or truncates
// the file for reading and writing, with the permission bits ARights (less the umask) when it is new. Sharing modes
// are advisory and ignored: the system cannot deny other processes access to a file, and callers that need mutual
// exclusion use Lock/Unlock. A folder cannot be opened as a file stream.
// Opening failures raise "Error opening file <expanded name> (OS Error: <message>)"; creating failures "Error creating
// file <name> (OS Error: <message>)".
class TCVNFileStream : public TCVNStream {
public:
    TCVNFileStream(std::u16string_view AFileName, uint32_t AMode, uint32_t ARights = 0644);
    ~TCVNFileStream() override;

    const String& FileName() const { return FFileName; }
    TCVNFileHandle Handle() const { return FHandle; }

    int64_t GetPosition() override;
    int64_t GetMaximumSize() override { return INT64_MAX; }
    int64_t GetSize() override;
    // Checks the size, sets the end of file ("Error setting end of file <name> (OS Error: ...)" on failure) and keeps
    // the position, or moves it to the new end when it lay beyond.
    void SetSize(int64_t ASize) override;
    int64_t Read(void* ABuffer, int64_t ACount) override;
    int64_t Write(const void* ABuffer, int64_t ACount) override;
    int64_t Seek(int64_t AOffset, TCVNStreamOrigin AOrigin) override;
    // Known for regular files only.
    int64_t KnownAvailableSize() override;

    // Flushes the file's buffers to the disk.
    void Flush();
    // Byte-range locks (LockFileRange, UnlockFileRange): true on success.
    bool Lock(int64_t AOffset, int64_t ACount);
    bool Unlock(int64_t AOffset, int64_t ACount);
    // Milliseconds since 1970 UTC.
    int64_t GetLastWriteTime();
    void SetLastWriteTime(int64_t AValue);

private:
    String FFileName;
    TCVNFileHandle FHandle = -1;
};
