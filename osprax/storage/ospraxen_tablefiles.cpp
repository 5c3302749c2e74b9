// ISAM engine table files: the disk images of the file and block headers, the index definitions and the field
// definitions, written and read one field at a time at their fixed offsets.
#include "osprax/storage/ospraxen_tablefiles.h"

#include <algorithm>

namespace osprax {

// Translates each header and definition record between its C++ struct and a byte image with fixed
// little-endian offsets, so that struct padding and host byte order never reach the disk. A
// ToBytes and its FromBytes use the same offsets, and a field moved in one must be moved in the
// other. Text passes through the short-string pair, digests and reserved areas through small copy
// helpers. The last functions work on a table file: they transfer an exact byte count under the
// file's lock, check version and signature, and raise errors with the table's names filled in.
std::string GetShortString(const uint8_t* A, int ACapacity)
{
    // The length byte can say up to 255, more than the field may have room for. A byte of 200 in a
    // 60-character field yields 60 characters, so the read does not run into the next field.
    const int length = std::min<int>(A[0], ACapacity);
    return std::string(reinterpret_cast<const char*>(A + 1), static_cast<size_t>(length));
}

void PutShortString(uint8_t* A, int ACapacity, const std::string& AValue)
{
    // The field takes ACapacity + 1 bytes of the image: with a capacity of 60 at offset 0 the text
    // ends at byte 60 and the next field starts at 61. A capacity may not exceed 255, since the
    // length has to fit in one byte.
    const int length = std::min<int>(static_cast<int>(AValue.size()), ACapacity);
    // Zeroing the whole field first keeps the bytes of an earlier, longer text out of the image.
    std::memset(A, 0, static_cast<size_t>(ACapacity) + 1);
    A[0] = static_cast<uint8_t>(length);
    std::memcpy(A + 1, AValue.data(), static_cast<size_t>(length));
}

namespace {

void PutDigest(uint8_t* A, const TMD5Digest& AValue)
{
    std::memcpy(A, AValue.Bytes, sizeof(AValue.Bytes));
}

TMD5Digest GetDigest(const uint8_t* A)
{
    TMD5Digest digest;
    std::memcpy(digest.Bytes, A, sizeof(digest.Bytes));
    return digest;
}

// The array's own size sets the count, so the length declared for a reserved area in the struct
// decides how many image bytes it covers.
template <size_t N> void PutBytes(uint8_t* A, const std::array<uint8_t, N>& AValue)
{
    std::memcpy(A, AValue.data(), N);
}

template <size_t N> void GetBytes(const uint8_t* A, std::array<uint8_t, N>& AValue)
{
    std::memcpy(AValue.data(), A, N);
}

} // namespace

// ---- TOSPRAXDataHeader --------------------------------------------------------------------------------------------

void TOSPRAXDataHeader::ToBytes(uint8_t* ADest) const
{
    // ADest must have room for all 512 bytes. The fields are packed without gaps, each offset
    // being the previous one plus the previous field's size: the signature at 9 takes 16 bytes, so
    // NextFreeRecord follows at 25.
    std::memset(ADest, 0, DataHeaderSize);
    PutLEInt32(ADest + 0, UpdateStamp);
    PutBytes(ADest + 4, EmptySpace1);
    ADest[8] = VersionNum;
    PutDigest(ADest + 9, FileSignature);
    PutLEInt32(ADest + 25, NextFreeRecord);
    PutLEInt32(ADest + 29, NextEndingRecord);
    PutLEInt32(ADest + 33, LastRecordID);
    PutLEInt32(ADest + 37, LastAutoIncID);
    PutLEInt32(ADest + 41, RecordCount);
    PutLEWord(ADest + 45, RecordLength);
    PutLEWord(ADest + 47, FieldCount);
    PutLEWord(ADest + 49, BlobFieldCount);
    PutLEInt32(ADest + 51, BlobBlockSize);
    PutLEInt32(ADest + 55, LastBlobSignature);
    PutLEInt32(ADest + 59, IndexPageSize);
    PutLEDouble(ADest + 63, LastUpdated);
    // The length byte and 100 characters fill bytes 71 to 171, which puts the encryption flag at
    // 172.
    PutShortString(ADest + 71, 100, Description);
    ADest[172] = Encrypted ? 1 : 0;
    PutDigest(ADest + 173, Digest);
    PutLEInt32(ADest + 189, LocaleID);
    PutLEWord(ADest + 193, UserMajorVersion);
    PutLEWord(ADest + 195, UserMinorVersion);
    ADest[197] = IsDirty ? 1 : 0;
    // These 314 bytes from 198 end exactly at 512. They are written from the struct instead of
    // being left zero, because the collation version sits in the first four of them.
    PutBytes(ADest + 198, EmptySpace2);
}

// Takes the fields as they stand and checks none of them; version and signature are judged
// separately by CheckTableFileSignature.
void TOSPRAXDataHeader::FromBytes(const uint8_t* ASource)
{
    UpdateStamp = GetLEInt32(ASource + 0);
    GetBytes(ASource + 4, EmptySpace1);
    VersionNum = ASource[8];
    FileSignature = GetDigest(ASource + 9);
    NextFreeRecord = GetLEInt32(ASource + 25);
    NextEndingRecord = GetLEInt32(ASource + 29);
    LastRecordID = GetLEInt32(ASource + 33);
    LastAutoIncID = GetLEInt32(ASource + 37);
    RecordCount = GetLEInt32(ASource + 41);
    RecordLength = GetLEWord(ASource + 45);
    FieldCount = GetLEWord(ASource + 47);
    BlobFieldCount = GetLEWord(ASource + 49);
    BlobBlockSize = GetLEInt32(ASource + 51);
    LastBlobSignature = GetLEInt32(ASource + 55);
    IndexPageSize = GetLEInt32(ASource + 59);
    LastUpdated = GetLEDouble(ASource + 63);
    Description = GetShortString(ASource + 71, 100);
    // A flag byte other than 0 reads as true and ToBytes writes it back as 1, so a stored 5
    // becomes 1 after one read and write.
    Encrypted = ASource[172] != 0;
    Digest = GetDigest(ASource + 173);
    LocaleID = GetLEInt32(ASource + 189);
    UserMajorVersion = GetLEWord(ASource + 193);
    UserMinorVersion = GetLEWord(ASource + 195);
    IsDirty = ASource[197] != 0;
    GetBytes(ASource + 198, EmptySpace2);
}

// ---- TOSPRAXIndexHeader -------------------------------------------------------------------------------------------

void TOSPRAXIndexHeader::ToBytes(uint8_t* ADest) const
{
    std::memset(ADest, 0, IndexHeaderSize);
    PutLEInt32(ADest + 0, UpdateStamp);
    PutBytes(ADest + 4, EmptySpace1);
    ADest[8] = VersionNum;
    PutDigest(ADest + 9, FileSignature);
    PutLEInt32(ADest + 25, NextFreePage);
    PutLEInt32(ADest + 29, NextEndingPage);
    ADest[33] = IndexCount;
    // Two parallel tables with one page number per definition slot: root pages in bytes 34 to 161,
    // data root pages in bytes 162 to 289. Slot 31, the full-text index, thus has its entries at
    // 34 + 4 * 31 = 158 and at 286.
    for (int i = 0; i < IndexDefinitionSlots; ++i) {
        PutLEInt32(ADest + 34 + 4 * i, RootPages[static_cast<size_t>(i)]);
        PutLEInt32(ADest + 162 + 4 * i, DataRootPages[static_cast<size_t>(i)]);
    }
    ADest[290] = IsDirty ? 1 : 0;
    PutBytes(ADest + 291, EmptySpace2);
}

void TOSPRAXIndexHeader::FromBytes(const uint8_t* ASource)
{
    UpdateStamp = GetLEInt32(ASource + 0);
    GetBytes(ASource + 4, EmptySpace1);
    VersionNum = ASource[8];
    FileSignature = GetDigest(ASource + 9);
    NextFreePage = GetLEInt32(ASource + 25);
    NextEndingPage = GetLEInt32(ASource + 29);
    IndexCount = ASource[33];
    for (int i = 0; i < IndexDefinitionSlots; ++i) {
        RootPages[static_cast<size_t>(i)] = GetLEInt32(ASource + 34 + 4 * i);
        DataRootPages[static_cast<size_t>(i)] = GetLEInt32(ASource + 162 + 4 * i);
    }
    IsDirty = ASource[290] != 0;
    GetBytes(ASource + 291, EmptySpace2);
}

// ---- TOSPRAXIndexDefinition ---------------------------------------------------------------------------------------

void TOSPRAXIndexDefinition::ToBytes(uint8_t* ADest) const
{
    // One slot is 768 bytes: the last reserved area, 250 bytes from 518, fills it to the end, so
    // slots can lie back to back.
    std::memset(ADest, 0, IndexDefinitionSize);
    PutShortString(ADest + 0, 60, IndexName);
    PutLEWord(ADest + 61, KeySize);
    ADest[63] = KeyForeign ? 1 : 0;
    ADest[64] = KeyForeignRule;
    PutShortString(ADest + 65, 60, KeyForeignTable);
    ADest[126] = KeyDescending ? 1 : 0;
    ADest[127] = KeyCaseInsensitive ? 1 : 0;
    ADest[128] = KeyUnique ? 1 : 0;
    ADest[129] = KeyCompressionType;
    ADest[130] = KeyFieldCount;
    // All 128 entries are stored whatever KeyFieldCount says: one flag byte each from 131, then
    // one word each from 259. For j = 2 the flag is byte 133 and the field number is in bytes 263
    // and 264.
    for (int j = 0; j < MaxKeyFields; ++j) {
        ADest[131 + j] = KeyDescendingFields[static_cast<size_t>(j)] ? 1 : 0;
        PutLEWord(ADest + 259 + 2 * j, KeyFields[static_cast<size_t>(j)]);
    }
    ADest[515] = NoKeyStatistics ? 1 : 0;
    ADest[516] = IndexChanged ? 1 : 0;
    ADest[517] = RemoveIndex ? 1 : 0;
    PutBytes(ADest + 518, EmptySpace);
}

void TOSPRAXIndexDefinition::FromBytes(const uint8_t* ASource)
{
    IndexName = GetShortString(ASource + 0, 60);
    KeySize = GetLEWord(ASource + 61);
    KeyForeign = ASource[63] != 0;
    KeyForeignRule = ASource[64];
    KeyForeignTable = GetShortString(ASource + 65, 60);
    KeyDescending = ASource[126] != 0;
    KeyCaseInsensitive = ASource[127] != 0;
    KeyUnique = ASource[128] != 0;
    KeyCompressionType = ASource[129];
    KeyFieldCount = ASource[130];
    for (int j = 0; j < MaxKeyFields; ++j) {
        KeyDescendingFields[static_cast<size_t>(j)] = ASource[131 + j] != 0;
        KeyFields[static_cast<size_t>(j)] = GetLEWord(ASource + 259 + 2 * j);
    }
    NoKeyStatistics = ASource[515] != 0;
    IndexChanged = ASource[516] != 0;
    RemoveIndex = ASource[517] != 0;
    GetBytes(ASource + 518, EmptySpace);
}

// Builds on the struct's defaults, so the name stays empty and KeyFields[1] stays 0, which ends
// the key after its single field.
TOSPRAXIndexDefinition TOSPRAXIndexDefinition::AutoPrimary()
{
    TOSPRAXIndexDefinition definition;
    definition.KeyUnique = true;
    definition.KeyFieldCount = 1;
    definition.KeyFields[0] = RecordIDFieldNum;
    definition.KeySize = 5;
    return definition;
}

// KeyFieldCount and the first KeyFields entry stay 0. RecreateIndexFile puts this definition in
// slot 31, and so does LocalCreateTable when its caller gives no full-text index.
TOSPRAXIndexDefinition TOSPRAXIndexDefinition::EmptyText()
{
    TOSPRAXIndexDefinition definition;
    definition.IndexName = TextIndexName;
    definition.KeySize = TextIndexKeySize;
    definition.KeyCompressionType = kcFull;
    definition.NoKeyStatistics = true;
    return definition;
}

// ---- Page, BLOB and block headers ---------------------------------------------------------------------------------

void TOSPRAXPageHeader::ToBytes(uint8_t* ADest) const
{
    // No zero-fill is needed first: the five fields cover all 13 bytes (1 + 2 + 4 + 4 + 2).
    ADest[0] = PageType;
    PutLEWord(ADest + 1, NumberOfKeys);
    PutLEInt32(ADest + 3, LeftNumber);
    PutLEInt32(ADest + 7, RightNumber);
    PutLEWord(ADest + 11, CompressedSize);
}

void TOSPRAXPageHeader::FromBytes(const uint8_t* ASource)
{
    PageType = ASource[0];
    NumberOfKeys = GetLEWord(ASource + 1);
    LeftNumber = GetLEInt32(ASource + 3);
    RightNumber = GetLEInt32(ASource + 7);
    CompressedSize = GetLEWord(ASource + 11);
}

void TOSPRAXBlobHeader::ToBytes(uint8_t* ADest) const
{
    // Bytes 0 to 24 are laid out as in the data and index headers: stamp, reserved bytes, version,
    // signature. The layouts part at byte 25.
    std::memset(ADest, 0, BlobHeaderSize);
    PutLEInt32(ADest + 0, UpdateStamp);
    PutBytes(ADest + 4, EmptySpace1);
    ADest[8] = VersionNum;
    PutDigest(ADest + 9, FileSignature);
    PutLEInt32(ADest + 25, NextFreeBlock);
    PutLEInt32(ADest + 29, NextEndingBlock);
    ADest[33] = IsDirty ? 1 : 0;
    PutBytes(ADest + 34, EmptySpace);
}

void TOSPRAXBlobHeader::FromBytes(const uint8_t* ASource)
{
    UpdateStamp = GetLEInt32(ASource + 0);
    GetBytes(ASource + 4, EmptySpace1);
    VersionNum = ASource[8];
    FileSignature = GetDigest(ASource + 9);
    NextFreeBlock = GetLEInt32(ASource + 25);
    NextEndingBlock = GetLEInt32(ASource + 29);
    IsDirty = ASource[33] != 0;
    GetBytes(ASource + 34, EmptySpace);
}

void TOSPRAXBlockHeader::ToBytes(uint8_t* ADest) const
{
    // The two-byte Length puts Signature at offset 10, off a four-byte boundary, so the fields go
    // through the byte helpers and not through a cast to a struct. Together they fill all 18
    // bytes.
    PutLEInt32(ADest + 0, PrevNumber);
    PutLEInt32(ADest + 4, NextNumber);
    PutLEWord(ADest + 8, Length);
    PutLEInt32(ADest + 10, Signature);
    PutLEInt32(ADest + 14, TotalLength);
}

void TOSPRAXBlockHeader::FromBytes(const uint8_t* ASource)
{
    PrevNumber = GetLEInt32(ASource + 0);
    NextNumber = GetLEInt32(ASource + 4);
    Length = GetLEWord(ASource + 8);
    Signature = GetLEInt32(ASource + 10);
    TotalLength = GetLEInt32(ASource + 14);
}

// ---- Field definitions --------------------------------------------------------------------------------------------

void FieldDefinitionToBytes(const TOSPRAXFieldDefinition& ADefinition, uint8_t* ADest, bool AStoredOnly)
{
    // The last field ends at byte 691. The bytes from there to 767 stay zero, as do the fields
    // that the early return below leaves out.
    std::memset(ADest, 0, FieldDefinitionSize);
    PutLEWord(ADest + 0, ADefinition.FieldNum);
    PutShortString(ADest + 2, 60, ADefinition.FieldName);
    PutShortString(ADest + 63, 100, ADefinition.Description);
    ADest[164] = ADefinition.DataType;
    ADest[165] = ADefinition.SubType;
    PutLEWord(ADest + 166, ADefinition.Length);
    ADest[168] = ADefinition.Decimals;
    PutLEWord(ADest + 169, ADefinition.DataSize);
    ADest[171] = ADefinition.DataDecimals;
    PutLEWord(ADest + 172, ADefinition.Offset);
    ADest[174] = ADefinition.Required ? 1 : 0;
    ADest[175] = ADefinition.CharCase;
    PutShortString(ADest + 176, 100, ADefinition.Minimum);
    PutShortString(ADest + 277, 100, ADefinition.Maximum);
    PutShortString(ADest + 378, 100, ADefinition.Default);
    ADest[479] = ADefinition.Compression;
    // Hidden lies behind the expression slot but belongs to the stored fields, so it is written
    // ahead of the early return and out of offset order.
    ADest[485] = ADefinition.Hidden ? 1 : 0;
    // In the stored form, byte 480 and the bytes from 486 on remain zero.
    if (AStoredOnly)
        return;
    // Bytes 481 to 484 (the expression tree) stay zero.
    ADest[480] = ADefinition.ExpressionField ? 1 : 0;
    PutShortString(ADest + 486, 100, ADefinition.FieldOrigin);
    PutLEWord(ADest + 587, ADefinition.OriginFieldNum);
    PutLEWord(ADest + 589, ADefinition.FieldPos);
    PutShortString(ADest + 591, 100, ADefinition.FieldDatabaseOrigin);
}

void FieldDefinitionFromBytes(const uint8_t* ASource, TOSPRAXFieldDefinition& ADefinition, bool AStoredOnly)
{
    ADefinition.FieldNum = GetLEWord(ASource + 0);
    ADefinition.FieldName = GetShortString(ASource + 2, 60);
    ADefinition.Description = GetShortString(ASource + 63, 100);
    ADefinition.DataType = ASource[164];
    ADefinition.SubType = ASource[165];
    ADefinition.Length = GetLEWord(ASource + 166);
    ADefinition.Decimals = ASource[168];
    ADefinition.DataSize = GetLEWord(ASource + 169);
    ADefinition.DataDecimals = ASource[171];
    ADefinition.Offset = GetLEWord(ASource + 172);
    ADefinition.Required = ASource[174] != 0;
    ADefinition.CharCase = ASource[175];
    ADefinition.Minimum = GetShortString(ASource + 176, 100);
    ADefinition.Maximum = GetShortString(ASource + 277, 100);
    ADefinition.Default = GetShortString(ASource + 378, 100);
    ADefinition.Compression = ASource[479];
    ADefinition.Hidden = ASource[485] != 0;
    if (AStoredOnly)
        return;
    ADefinition.ExpressionField = ASource[480] != 0;
    // The image carries no expression tree, so the pointer is cleared; otherwise the definition
    // would keep a tree that belongs to its former contents.
    ADefinition.ExpressionTokens = nullptr;
    ADefinition.FieldOrigin = GetShortString(ASource + 486, 100);
    ADefinition.OriginFieldNum = GetLEWord(ASource + 587);
    ADefinition.FieldPos = GetLEWord(ASource + 589);
    ADefinition.FieldDatabaseOrigin = GetShortString(ASource + 591, 100);
}

// ---- Shared steps -------------------------------------------------------------------------------------------------

void RaiseTableFileError(TOSPRAXBufferedFile& AFile, uint16_t AErrorCode, TOSPRAXErrorContext AContext)
{
    // The two names are set over whatever the caller put there; the other entries of AContext go
    // through as given.
    AContext.TableName = AFile.TableName();
    AContext.DatabaseName = AFile.ProperDatabaseName();
    AFile.EngineManager()->RaiseError(AErrorCode, AContext);
}

void ReadTableFileBytes(TOSPRAXBufferedFile& AFile, int64_t AOffset, void* ABuffer, int32_t ACount)
{
    int32_t count;
    AFile.LockFile();
    // The file lock has to be given back when the read throws as well, or the file would stay
    // locked after the error.
    try {
        count = AFile.ReadAt(AOffset, ABuffer, ACount);
    } catch (...) {
        AFile.UnlockFile();
        throw;
    }
    AFile.UnlockFile();
    // The count is judged after unlocking, because RaiseTableFileError does not return and would
    // skip an unlock placed behind it.
    if (count != ACount)
        RaiseTableFileError(AFile, OSPRAX_READERR);
}

void WriteTableFileBytes(TOSPRAXBufferedFile& AFile, int64_t AOffset, const void* ABuffer, int32_t ACount)
{
    int32_t count;
    AFile.LockFile();
    try {
        count = AFile.WriteAt(AOffset, ABuffer, ACount);
    } catch (...) {
        AFile.UnlockFile();
        throw;
    }
    AFile.UnlockFile();
    // A short write is reported as a failure even though part of the bytes may already be in the
    // file.
    if (count != ACount)
        RaiseTableFileError(AFile, OSPRAX_WRITEERR);
}

void CheckTableFileSignature(TOSPRAXBufferedFile& AFile, uint8_t AVersionNum, const TMD5Digest& AFileSignature)
{
    // The version is tested before the signature, so a file that fails both is reported by its
    // version byte: as an old version when ValidVersion knows the number, else as a bad signature.
    if (AVersionNum != OSPRAXCurrentVersion)
        RaiseTableFileError(AFile, TOSPRAXEngineManager::ValidVersion(AVersionNum) ? OSPRAX_OLDVERSION
                                                                                  : OSPRAX_BADSIGNATURE);
    // Either digest will do, so files made under the built-in signature stay usable when the
    // engine is configured with another one.
    if (!MD5DigestsEqual(AFileSignature, AFile.EngineManager()->SignatureDigest()) &&
        !MD5DigestsEqual(AFileSignature, DefaultSignatureDigest()))
        RaiseTableFileError(AFile, OSPRAX_BADSIGNATURE);
}

} // namespace osprax
