// ISAM engine data file: the first file of a table, a 512-byte header, the field definitions and the fixed-length
// physical records, with the cache buffer of one record.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "osprax/storage/ospraxen_tablefiles.h"

namespace osprax {

class TOSPRAXDataFile;

// One physical record in the cache: its number is the record number, its data RecordLength bytes.
class TOSPRAXRecord : public TOSPRAXBuffer {
public:
    explicit TOSPRAXRecord(TOSPRAXDataFile* AOwner, uint8_t* ARoom = nullptr, size_t ARoomSize = 0);

    // Decrypts the bytes read when the table is encrypted.
    void Read(const uint8_t* AReadBuffer) override;
    // Encrypts the bytes written when the table is encrypted.
    void Write(uint8_t* AWriteBuffer) override;

    uint8_t GetStatus() const { return FBuffer[0]; }
    void SetStatus(uint8_t AValue);
    // The next record of the free chain: bytes 1..4 of a deleted record, else 0.
    int32_t GetNextFreeNumber() const;
    void SetNextFreeNumber(int32_t AValue);
    int32_t GetOriginalNumber() const { return GetLEInt32(FBuffer.data() + 1); }
    // Does not mark the record dirty: the number is refreshed whenever an active record is read.
    void SetOriginalNumber(int32_t AValue) { PutLEInt32(FBuffer.data() + 1, AValue); }
    int32_t GetID() const { return GetLEInt32(FBuffer.data() + 5); }
    void SetID(int32_t AValue);
    TMD5Digest GetHash() const;
    void SetHash(const TMD5Digest& AValue);
};

// The data file of a table. The header is the table's change-detection stamp: every write of any file of the table
// rewrites it with a higher UpdateStamp.
class TOSPRAXDataFile : public TOSPRAXBufferedFile {
public:
    TOSPRAXDataFile(TOSPRAXEngineManager* AEngineManager, TOSPRAXTableFileOwner* AOwner);
    ~TOSPRAXDataFile() override;

    std::string GetProperFileName() const override;
    // Opens the file, reads and checks the header (version, signature, layout), has the table verify the password
    // of an encrypted table, reads the definitions and sets up the cache.
    void OpenFile() override;
    void CloseFile() override;
    // A new file with a fresh header (version 6, the engine's signature, no records).
    void CreateFile() override;

    TOSPRAXBuffer* CreateBuffer() override;
    [[noreturn]] void RaiseCorruptError() override;
    void CheckFileFull() override;
    void IncIOBlocksUsed() override;
    int32_t GetMaxBuffers() override;
    int32_t GetMaxReadAheadBuffers() override;
    int32_t IOBlockSize() override { return FHeader.RecordLength; }
    int32_t BufferSize() override { return FHeader.RecordLength; }
    int64_t HeaderSize() override { return DataHeaderSize + int64_t(FieldDefinitionSize) * FHeader.FieldCount; }
    int32_t IOBlocksUsed() override { return FHeader.NextEndingRecord - 1; }
    int32_t LastUpdateStamp() override { return FHeader.UpdateStamp; }
    uint8_t BufferExpand() override { return 64; }
    int32_t GetReadAheadCount(TOSPRAXCursor* ACursor, uint8_t ADirection) override;
    void ReadHeader() override;
    bool WriteHeader(bool AForceHeader) override;
    void UpdateHeaderStamp() override;
    void ClearHeader() override;
    // The header and definitions checks of an open with header checks; raises 8961 (15878 for a missing locale).
    void CheckHeader() override;
    bool RepairHeader(const std::function<void(const std::string&)>& ALog, bool AVerifyOnly) override;
    bool CheckForChanges() override;

    // ---- Header ----

    const TOSPRAXDataHeader& Header() const { return FHeader; }
    void GetHeader(TOSPRAXDataHeader& AHeader) const { AHeader = FHeader; }
    // The table's settings; the description is cut to 100 characters. Records the collation version of the locale.
    void UpdateHeader(int32_t ALocaleID, uint16_t AUserMajorVersion, uint16_t AUserMinorVersion, bool AEncrypted,
                      const TMD5Digest& APasswordDigest, const std::string& ADescription, int32_t AIndexPageSize,
                      int32_t ABlobBlockSize, int32_t ALastAutoIncID);
    bool IsDirty() const { return FHeader.IsDirty; }

    int32_t GetRecordCount() const { return FHeader.RecordCount; }
    void SetRecordCount(int32_t AValue);
    void IncRecordCount();
    void DecRecordCount();
    int32_t GetLastRecordID() const { return FHeader.LastRecordID; }
    void SetLastRecordID(int32_t AValue);
    // Advances LastRecordID (1 follows 2147483647) and answers it.
    int32_t GetNextRecordID();
    int32_t GetLastAutoIncID() const { return FHeader.LastAutoIncID; }
    void SetLastAutoIncID(int32_t AValue);
    int32_t GetLastBlobSignature() const { return FHeader.LastBlobSignature; }
    void SetLastBlobSignature(int32_t AValue);
    int32_t GetNextBlobSignature();
    // The head of the free-record chain, or the end of the file when the chain is empty.
    int32_t GetNextFreeRecordNumber() const;
    void SetNextFreeRecordNumber(int32_t AValue);

    uint16_t GetFieldCount() const { return FHeader.FieldCount; }
    uint16_t GetBlobFieldCount() const { return FHeader.BlobFieldCount; }
    int32_t GetBlobBlockSize() const { return FHeader.BlobBlockSize; }
    int32_t GetIndexPageSize() const { return FHeader.IndexPageSize; }
    int32_t GetLocaleID() const { return FHeader.LocaleID; }
    uint16_t GetUserMajorVersion() const { return FHeader.UserMajorVersion; }
    uint16_t GetUserMinorVersion() const { return FHeader.UserMinorVersion; }
    uint8_t GetVersionNum() const { return FHeader.VersionNum; }
    const std::string& GetDescription() const { return FHeader.Description; }
    bool GetEncrypted() const { return FHeader.Encrypted; }
    // The stored last-updated value as a date-time.
    double GetLastUpdated() const { return FHeader.LastUpdated + LastUpdatedDelta; }
    // The collation version the table's indexes were sorted under; 0 when not recorded.
    uint32_t GetLocaleSortVersion() const;
    // The recorded collation version differs from the one the system has now: string keys may be out of order and
    // the indexes want rebuilding.
    bool LocaleSortVersionChanged() const;

    // ---- Field definitions ----

    // Replaces every definition and sets FieldCount, BlobFieldCount and RecordLength. The definitions carry their
    // DataSize, DataDecimals and Offset. 9492 beyond 1024 fields, 9498 beyond 256 BLOB fields, 9477 for a record
    // longer than 65534 bytes.
    void SetFieldDefinitions(uint16_t ANumberOfFields, const TOSPRAXFieldDefinition* const* AFieldDefinitions);
    void SetFieldDefinitions(const std::vector<TOSPRAXFieldDefinition>& AFieldDefinitions);
    void ReadFieldDefinitions();
    bool WriteFieldDefinitions();
    void FreeFieldDefinitions();
    bool FieldsAreDirty() const { return FFieldsAreDirty; }
    // 65535 the record ID, 65534 the record hash, else the definition at that position (nullptr outside 1..count).
    TOSPRAXFieldDefinition* GetFieldDefinitionByPos(uint16_t AFieldIndex);
    // The pseudo fields, else the first definition with that number (FieldPos set); nullptr when none.
    TOSPRAXFieldDefinition* GetFieldDefinitionByNumber(uint16_t AFieldNum);
    // The pseudo fields first, then the first name equal without regard to case (FieldPos set); nullptr when none.
    TOSPRAXFieldDefinition* GetFieldDefinitionByName(const std::string& ANameOfField);
    // 65535, 65534, the position of the first field of that name, or 0.
    uint16_t GetFieldNumber(const std::string& ANameOfField);
    // Takes the fields that leave the record layout alone: number, name, subtype, description, required, minimum,
    // maximum and default.
    void UpdateFieldDefinitionByPos(uint16_t AFieldIndex, const TOSPRAXFieldDefinition& ABuffer);

    // ---- Records ----

    // The record hash of a physical record: the MD5 digest of its field data (bytes 25 to the end). With BLOB fields
    // or for a result set only the has-value bytes and values of fields that are neither BLOB fields nor hidden count
    // (the rest of that range taken as zeros), so that rewriting a BLOB leaves the hash alone.
    TMD5Digest CalcRecordHash(const uint8_t* ARecordBuffer, bool AResultSet = false);

    // ---- Region locks (non-blocking; whether the operating system granted them) ----

    bool LockRecord(int32_t ARecordToLock);
    bool UnlockRecord(int32_t ARecordToUnlock);
    // Releases the locks of ARecords (highest record first) at once; false when one of them is not held.
    bool UnlockRecords(const std::vector<int32_t>& ARecords);
    // Every record's byte locked by one lock in place of the AHeld record locks held (as LockTable locks them, but
    // taken over the records this handle holds); false, nothing changed, when another holds any record or the file
    // keeps its locks one by one (in memory).
    bool WidenRecordLocks(size_t AHeld);
    // That one lock narrowed back to the records of AKeep (highest record first), the others' bytes given back.
    bool NarrowRecordLocks(const std::vector<int32_t>& AKeep);
    bool LockTable();
    bool UnlockTable();
    // The lock bytes of ARecords (highest record first), in offset order.
    std::vector<TCVNFileRange> RecordLockRanges(const std::vector<int32_t>& ARecords) const;
    bool LockSemaphore(int32_t ASemaphoreToLock);
    bool UnlockSemaphore(int32_t ASemaphoreToUnlock);

    // ---- Remote tables ----

    // The header, the table password (servers of 4.16 and later) and every definition.
    void UnpackStaticTableInfo(TOSPRAXTableInfoReader& AReader);
    // Records in use, last auto-increment value, last-updated date-time and record count.
    void UnpackVariableTableInfo(TOSPRAXTableInfoReader& AReader);
    // The same four values from a cursor's local receive buffer.
    void LocalUnpackVariableTableInfo(TOSPRAXTableInfoReader& AReader) { UnpackVariableTableInfo(AReader); }

    // While set, an open checks only what it needs itself (the field count and the definitions' region), so that a
    // table whose header is damaged can be opened for verification and repair.
    bool Repairing() const { return FRepairing; }
    void SetRepairing(bool AValue) { FRepairing = AValue; }

    TOSPRAXTableFileOwner* Owner() const { return FOwner; }
    // Raises AErrorCode naming the table and the database.
    [[noreturn]] void RaiseFileError(uint16_t AErrorCode, const std::string& AFieldName = {});

private:
    TOSPRAXTableFileOwner* FOwner;
    TOSPRAXDataHeader FHeader;
    bool FFieldsAreDirty = false;
    std::vector<std::unique_ptr<TOSPRAXFieldDefinition>> FFieldDefinitions; // position i at index i - 1
    TOSPRAXFieldDefinition FRecordIDField;
    TOSPRAXFieldDefinition FRecordHashField;
    bool FRepairing = false;
    std::vector<uint8_t> FHashImage;

    void MarkDirty() { FHeader.IsDirty = true; }
    void CheckVersionAndSignature();
    // What an open needs before any size or offset of the header is used: counts, record length, sizes, the chain
    // heads and the records the header claims against the file, and the field layout. Raises 8961.
    void CheckLayout();
};

} // namespace osprax
