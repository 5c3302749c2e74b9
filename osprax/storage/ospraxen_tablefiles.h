// ISAM engine table files: the records at the head of the data, index and BLOB files and of their blocks, each with
// its exact little-endian disk image written and read field by field, the disk image of a field definition, what the
// three table files ask of the table that owns them, and the reader of the table information a server sends.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "osprax/lib/ospraxcr.h"
#include "osprax/storage/ospraxen_buffers.h"
#include "osprax/storage/ospraxen_defs.h"

namespace osprax {

class TOSPRAXDataFile;

// ---- Sizes and limits of the table files ---------------------------------------------------------------------------

constexpr int32_t DataHeaderSize = 512;
constexpr int32_t FieldDefinitionSize = 768;
constexpr int32_t IndexHeaderSize = 512;
constexpr int32_t IndexDefinitionSize = 768;
constexpr int32_t IndexDefinitionSlots = 32;
// The index header and the 32 definition slots: where page 1 starts.
constexpr int32_t IndexFileHeaderSize = IndexHeaderSize + IndexDefinitionSlots * IndexDefinitionSize;
constexpr int32_t PageHeaderSize = 13;
constexpr int32_t BlobHeaderSize = 512;
constexpr int32_t BlockHeaderSize = 18;

constexpr int32_t MaxFieldCount = 1024;
constexpr int32_t MaxBlobFieldCount = 256;
constexpr int32_t MaxRecordLength = 65534;
// The fixed part of a physical record: status, record number, record ID and record hash.
constexpr int32_t RecordHeaderSize = 25;
constexpr int32_t MaxSecondaryIndexes = 30;
constexpr int32_t MaxKeyFields = 128;
// The largest key, record-ID tail not counted.
constexpr int32_t MaxKeySize = 4106;
constexpr int32_t MinIndexPageSize = 1024;
constexpr int32_t MaxIndexPageSize = 16384;
constexpr int32_t MinBlobBlockSize = 64;
constexpr int32_t MaxBlobBlockSize = 65536;

// Definition slots of the index file: 0 the primary index, 1..30 the secondary ones, 31 the full-text index.
constexpr uint8_t PrimaryIndexPos = 0;
constexpr uint8_t TextIndexPos = 31;
// Cursor positions that name no index: physical order, and no index chosen yet.
constexpr uint8_t PhysicalOrderPos = 255;
constexpr uint8_t NoIndexPos = 128;
inline constexpr const char* TextIndexName = "Sys Text";
constexpr uint16_t TextIndexKeySize = 68;

// Page types of the index file.
constexpr uint8_t ptRootNode = 0;
constexpr uint8_t ptNode = 1;
constexpr uint8_t ptLeaf = 2;
constexpr uint8_t ptRootLeaf = 3;
constexpr uint8_t ptData = 4;

// Key compression forms of leaf pages.
constexpr uint8_t kcNone = 0;
constexpr uint8_t kcDuplicate = 1;
constexpr uint8_t kcTrailing = 2;
constexpr uint8_t kcFull = 3;

// Record status bytes.
constexpr uint8_t rsActive = 0;
constexpr uint8_t rsDeleted = 1;
constexpr uint8_t rsCached = 3;

// The stored "last updated" value is the date-time less this many days.
constexpr double LastUpdatedDelta = 693594.0;

// ---- Little-endian fields -------------------------------------------------------------------------------------------

inline uint16_t GetLEWord(const uint8_t* A)
{
    return static_cast<uint16_t>(A[0] | A[1] << 8);
}

inline int32_t GetLEInt32(const uint8_t* A)
{
    return static_cast<int32_t>(uint32_t(A[0]) | uint32_t(A[1]) << 8 | uint32_t(A[2]) << 16 | uint32_t(A[3]) << 24);
}

inline void PutLEWord(uint8_t* A, uint16_t AValue)
{
    A[0] = static_cast<uint8_t>(AValue);
    A[1] = static_cast<uint8_t>(AValue >> 8);
}

inline void PutLEInt32(uint8_t* A, int32_t AValue)
{
    const auto value = static_cast<uint32_t>(AValue);
    A[0] = static_cast<uint8_t>(value);
    A[1] = static_cast<uint8_t>(value >> 8);
    A[2] = static_cast<uint8_t>(value >> 16);
    A[3] = static_cast<uint8_t>(value >> 24);
}

inline double GetLEDouble(const uint8_t* A)
{
    const uint64_t bits = uint64_t(uint32_t(GetLEInt32(A))) | uint64_t(uint32_t(GetLEInt32(A + 4))) << 32;
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

inline void PutLEDouble(uint8_t* A, double AValue)
{
    uint64_t bits;
    std::memcpy(&bits, &AValue, sizeof(bits));
    PutLEInt32(A, static_cast<int32_t>(bits));
    PutLEInt32(A + 4, static_cast<int32_t>(bits >> 32));
}

// A short string of ACapacity characters: a length byte and room for ACapacity bytes. Reading takes at most
// ACapacity characters whatever the length byte says; writing cuts the text and zero-fills the room.
std::string GetShortString(const uint8_t* A, int ACapacity);
void PutShortString(uint8_t* A, int ACapacity, const std::string& AValue);

// ---- Header records -------------------------------------------------------------------------------------------------

// The 512-byte head of the data file. Never encrypted.
struct TOSPRAXDataHeader {
    int32_t UpdateStamp = 0;
    std::array<uint8_t, 4> EmptySpace1{};
    uint8_t VersionNum = 0;
    TMD5Digest FileSignature{};
    int32_t NextFreeRecord = 0;
    int32_t NextEndingRecord = 0;
    int32_t LastRecordID = 0;
    int32_t LastAutoIncID = 0;
    int32_t RecordCount = 0;
    uint16_t RecordLength = 0;
    uint16_t FieldCount = 0;
    uint16_t BlobFieldCount = 0;
    int32_t BlobBlockSize = 0;
    int32_t LastBlobSignature = 0;
    int32_t IndexPageSize = 0;
    double LastUpdated = 0;      // the local date-time less LastUpdatedDelta
    std::string Description{};   // at most 100 characters
    bool Encrypted = false;
    TMD5Digest Digest{};         // the password proof; zero when not encrypted
    int32_t LocaleID = 0;
    uint16_t UserMajorVersion = 0;
    uint16_t UserMinorVersion = 0;
    bool IsDirty = false;
    // Reserved. Its first four bytes hold the version of the collation that the table's indexes were sorted under
    // (0: not recorded).
    std::array<uint8_t, 314> EmptySpace2{};

    void ToBytes(uint8_t* ADest) const;
    void FromBytes(const uint8_t* ASource);
};

// The 512-byte head of the index file.
struct TOSPRAXIndexHeader {
    int32_t UpdateStamp = 0;
    std::array<uint8_t, 4> EmptySpace1{};
    uint8_t VersionNum = 0;
    TMD5Digest FileSignature{};
    int32_t NextFreePage = 0;
    int32_t NextEndingPage = 0;
    uint8_t IndexCount = 0;
    std::array<int32_t, IndexDefinitionSlots> RootPages{};
    std::array<int32_t, IndexDefinitionSlots> DataRootPages{};
    bool IsDirty = false;
    std::array<uint8_t, 221> EmptySpace2{};

    void ToBytes(uint8_t* ADest) const;
    void FromBytes(const uint8_t* ASource);
};

// One definition slot of the index file (768 bytes on disk).
struct TOSPRAXIndexDefinition {
    std::string IndexName{};       // at most 60 characters
    uint16_t KeySize = 0;
    // Reserved: carried unchanged, never interpreted.
    bool KeyForeign = false;
    uint8_t KeyForeignRule = 0;
    std::string KeyForeignTable{}; // at most 60
    bool KeyDescending = false;
    bool KeyCaseInsensitive = false;
    bool KeyUnique = false;
    uint8_t KeyCompressionType = 0;
    uint8_t KeyFieldCount = 0;
    std::array<bool, MaxKeyFields> KeyDescendingFields{};
    std::array<uint16_t, MaxKeyFields> KeyFields{}; // ends at the first 0
    bool NoKeyStatistics = false;
    bool IndexChanged = false;
    bool RemoveIndex = false;
    std::array<uint8_t, 250> EmptySpace{};

    void ToBytes(uint8_t* ADest) const;
    void FromBytes(const uint8_t* ASource);
    // The automatic primary index on the record ID.
    static TOSPRAXIndexDefinition AutoPrimary();
    // The full-text index without key fields.
    static TOSPRAXIndexDefinition EmptyText();
};

// The 13-byte head of an index page.
struct TOSPRAXPageHeader {
    uint8_t PageType = 0;
    uint16_t NumberOfKeys = 0;
    int32_t LeftNumber = 0;
    int32_t RightNumber = 0;
    uint16_t CompressedSize = 0;

    void ToBytes(uint8_t* ADest) const;
    void FromBytes(const uint8_t* ASource);
};

// The 512-byte head of the BLOB file.
struct TOSPRAXBlobHeader {
    int32_t UpdateStamp = 0;
    std::array<uint8_t, 4> EmptySpace1{};
    uint8_t VersionNum = 0;
    TMD5Digest FileSignature{};
    int32_t NextFreeBlock = 0;
    int32_t NextEndingBlock = 0;
    bool IsDirty = false;
    std::array<uint8_t, 478> EmptySpace{};

    void ToBytes(uint8_t* ADest) const;
    void FromBytes(const uint8_t* ASource);
};

// The 18-byte head of a BLOB block.
struct TOSPRAXBlockHeader {
    int32_t PrevNumber = 0;
    int32_t NextNumber = 0;
    uint16_t Length = 0;
    int32_t Signature = 0;   // first block of a value only
    int32_t TotalLength = 0; // first block of a value only

    void ToBytes(uint8_t* ADest) const;
    void FromBytes(const uint8_t* ASource);
};

// ---- Field definitions ----------------------------------------------------------------------------------------------

// The 768-byte image of a field definition. With AStoredOnly (the table file's form) only the stored fields are
// written into a zeroed image; otherwise every field but the expression tree (the form a server sends), whose slot
// stays zero: no pointer is ever part of an image.
void FieldDefinitionToBytes(const TOSPRAXFieldDefinition& ADefinition, uint8_t* ADest, bool AStoredOnly);
// The reverse; with AStoredOnly the fields that a table file does not store keep their values.
void FieldDefinitionFromBytes(const uint8_t* ASource, TOSPRAXFieldDefinition& ADefinition, bool AStoredOnly);

// ---- What the table files ask of their table ------------------------------------------------------------------------

// The table manager implements this for its three files. TableName() answers the proper table name (the error
// table name when one is set).
class TOSPRAXTableFileOwner : public TOSPRAXBufferedFileOwner {
public:
    // The table's data file: its header gives the page and block sizes, its definitions the fields.
    virtual TOSPRAXDataFile* DataFile() const = 0;
    // The data header's encryption flag.
    virtual bool GetEncrypted() const = 0;
    // The engine's buffer cipher under the table password (whole 8-byte blocks, the chain restarted on each call).
    virtual void Encrypt(void* ABuffer, int32_t ABufferSize) = 0;
    virtual void Decrypt(void* ABuffer, int32_t ABufferSize) = 0;
    // Finds the session password that the stored proof belongs to and makes it the table's; raises 10498 when none.
    virtual void VerifyDigest(const TMD5Digest& AValue) = 0;
    // A remote table: the password the server sent becomes the table's.
    virtual void InitializeDataPassword(const std::string& APassword) = 0;
    // The cursor's estimate of the records to read ahead in that direction.
    virtual int32_t GetRecordReadAheadCount(TOSPRAXCursor* /*ACursor*/, uint8_t /*ADirection*/) { return 1; }
    // The blocks the cursor still needs for the BLOB value it is reading.
    virtual int32_t GetBlobReadAheadCount(TOSPRAXCursor* /*ACursor*/) { return 1; }
};

// The items of a server's reply that carry a remote table's information, in the order the server packed them. The
// remote session implements it.
class TOSPRAXTableInfoReader {
public:
    virtual ~TOSPRAXTableInfoReader() = default;
    // The next item, which must hold exactly ABufferSize bytes.
    virtual void Unpack(void* ABuffer, int32_t ABufferSize) = 0;
    virtual std::string UnpackString() = 0;
    // The server's engine version (x 10,000).
    virtual int64_t RemoteEngineVersion() const = 0;
};

// ---- Shared steps of the three table files ---------------------------------------------------------------------

// Raises the code for a table file: the table's proper name, the database's name and what AContext adds.
[[noreturn]] void RaiseTableFileError(TOSPRAXBufferedFile& AFile, uint16_t AErrorCode, TOSPRAXErrorContext AContext = {});
// Exactly ACount bytes at AOffset inside the file's section, else 9217 (reading) or 9218 (writing).
void ReadTableFileBytes(TOSPRAXBufferedFile& AFile, int64_t AOffset, void* ABuffer, int32_t ACount);
void WriteTableFileBytes(TOSPRAXBufferedFile& AFile, int64_t AOffset, const void* ABuffer, int32_t ACount);
// The version byte must be the current one (12035 for an older version, 12036 for any other) and the signature the
// engine's configured one or its built-in one (12036).
void CheckTableFileSignature(TOSPRAXBufferedFile& AFile, uint8_t AVersionNum, const TMD5Digest& AFileSignature);

} // namespace osprax
