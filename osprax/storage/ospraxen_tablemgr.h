// ISAM engine table manager: one open table of one database manager, shared by every cursor of that database on the
// table. It owns the table's three files and its password, keeps this process's record, table and semaphore locks,
// takes the table's read and write locks in the lock file, runs the table's part of transactions, flushes through the
// rollback journal and detects changes made by other processes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "osprax/storage/ospraxen_blobfile.h"
#include "osprax/storage/ospraxen_datafile.h"
#include "osprax/storage/ospraxen_indexfile.h"
#include "osprax/storage/ospraxen_password.h"

namespace osprax {

class TOSPRAXDatabaseManager;
class TOSPRAXTableLockManager;
class TOSPRAXJournal;
class TOSPRAXTableOperations;

// TableName() of the table-file owner gives the proper name (the error table name when one is set); the name the
// table was opened with is GetTableName().
//
// Every flush that writes the table's files (FlushBuffers outside a transaction, a commit) holds its writes back and
// hands them to a rollback journal (Part of the database's commit when one is running), so that the table changes
// all at once or not at all. A shared table is flushed by a caller that holds its write lock.
class TOSPRAXTableManager : public TOSPRAXBaseObject, public TOSPRAXTableFileOwner {
public:
    explicit TOSPRAXTableManager(TOSPRAXDatabaseManager* AOwner);
    ~TOSPRAXTableManager() override;

    // Does nothing: cursors reset themselves.
    void Reset() {}

    // ---- Use counts ----

    void IncUseCount() { ++FUseCount; }
    void DecUseCount()
    {
        if (FUseCount > 0)
            --FUseCount;
    }
    void IncClientUseCount() { ++FClientUseCount; }
    void DecClientUseCount()
    {
        if (FClientUseCount > 0)
            --FClientUseCount;
    }
    uint16_t UseCount() const { return FUseCount; }
    uint16_t ClientUseCount() const { return FClientUseCount; }

    // ---- Life and files ----

    // The files' names (the directory, the table name with each file's extension), flags and storage.
    void AssignTableParams(bool AUseTemporaryFlag, bool AIsResultSet);
    // A journal left beside the table by a writer that died is rolled back before any file is read.
    void OpenTable(bool ASystemOpen, bool ADoHeaderChecks);
    void CloseTable(bool AFreeIfTemporary, bool ASystemOpen);
    // AFieldDefinitions holds ANumberOfFields definitions (with their layout); AIndexDefinitions the 32 slots: 0 the
    // primary index (nullptr: the automatic one), 1..ANumberOfIndexes the secondary ones, 31 the full-text index
    // (nullptr: the empty one). A failure deletes the files made so far.
    void CreateTable(int32_t ANewLocaleID, uint16_t ANewUserMajorVersion, uint16_t ANewUserMinorVersion,
                     bool ANewEncrypted, const std::string& ANewPassword, const std::string& ANewDescription,
                     int32_t ANewIndexPageSize, int32_t ANewBlobBlockSize, int32_t ANewLastAutoIncValue,
                     uint16_t ANumberOfFields, const TOSPRAXFieldDefinition* const* AFieldDefinitions,
                     uint8_t ANumberOfIndexes, const TOSPRAXIndexDefinition* const* AIndexDefinitions,
                     bool AUseTemporaryFlag, bool AIsResultSet);
    void DeleteTable();
    // Renames the files that exist; a rename that fails undoes the ones already done.
    void RenameTable(TOSPRAXDatabaseManager* ANewDatabaseManager, const std::string& ANewTableName,
                     bool ABackupExtensions);
    void EmptyTable();
    void EmptyIndex();
    // Copies the index file to a backup in ATempDatabaseManager's directory; the backup's name, which the restore
    // takes. In the table's own directory the backup takes the table's name. Any other directory (the session's
    // private directory, which every session of a server and other processes may share) may hold a backup of another
    // table of the same name at the same time: there the backup gets a name of its own.
    std::string InternalBackupIndex(TOSPRAXDatabaseManager* ATempDatabaseManager);
    // Copies the backup ABackupName back over the index file (unless ARemoveOnly), then deletes the backup
    // (ARemoveBackup) or keeps it as the table's index backup in the table's own directory.
    void InternalRestoreIndex(TOSPRAXDatabaseManager* ATempDatabaseManager, const std::string& ABackupName,
                              bool ARemoveOnly, bool ARemoveBackup);

    // ---- Remote tables ----

    void UnpackStaticTableInfo(TOSPRAXTableInfoReader& AReader);
    void UnpackVariableTableInfo(TOSPRAXTableInfoReader& AReader);
    void LocalUnpackVariableTableInfo(TOSPRAXTableInfoReader& AReader);

    // ---- Locks and change detection ----
    // A true answer of the locking calls means another process changed the table and this table's caches were
    // dropped: the caller re-synchronises.

    bool LockRecord(int32_t ARecordToLock);
    void UnlockRecord(int32_t ARecordToUnlock);
    bool CheckForRecordLock(int32_t ARecordNum) const;
    bool CheckForTransactionRecordLock(int32_t ARecordNum) const;
    bool RecordIsLocked(int32_t ARecordNum) const;
    void UnlockAll(bool ATransactionLocks);
    bool LockTable();
    void UnlockTable();
    bool TableIsLocked() const { return FTableLock; }
    bool LockSemaphore(int32_t ASemaphoreToLock);
    bool UnlockSemaphore(int32_t ASemaphoreToUnlock);
    void UnlockAllSemaphores();
    bool ReadLockTable();
    void ReadUnlockTable();
    bool WriteLockTable();
    void WriteUnlockTable();
    bool PerformChangeDetection();

    // ---- Transactions ----

    void StartTransaction();
    void CommitTransaction(bool AForceFlush, bool AReleaseLocks);
    void RollbackTransaction();
    // The steps of a commit that the database runs for several tables at once: the write lock of a restricted
    // transaction (CommitLock), the flush (CommitFlush, inside the database's journal), the release of the locks
    // (CommitUnlock), and after a failed flush AbortCommit (the held-back changes are gone: the caches are dropped
    // and the transaction is over).
    void CommitLock();
    void CommitFlush(bool AForceFlush, bool AReleaseLocks);
    void CommitUnlock(bool AReleaseLocks);
    void AbortCommit();

    // ---- Buffers ----

    void FlushBuffers(bool AAdjustBuffers, bool AForceDataHeader, bool AForceIndexHeader, bool AForceBlobHeader,
                      bool AForceOSFlush);
    void UpdateHeaderStamps(bool AUpdateDataHeader, bool AUpdateIndexHeader, bool AUpdateBlobHeader);
    void FreeBuffers(bool AAdjustBuffers, bool AReadHeaders, bool AReadIndexes);
    void FlushOSBuffers();

    // ---- Passwords and encryption ----

    bool GetEncrypted() const override { return FDataFile->GetEncrypted(); }
    std::string GetPassword() const { return FDataPassword->Password(); }
    void VerifyDigest(const TMD5Digest& AValue) override;
    // The stored proof for a password of the session (asked for while it is missing; 10498 when none comes).
    TMD5Digest GetDigestForPassword(const std::string& AValue);
    TOSPRAXPassword* CheckForDigest(const TMD5Digest& AValue) const;
    TOSPRAXPassword* GetDataPassword(const std::string& AValue) const;
    bool AskForPassword();
    void Encrypt(void* ABuffer, int32_t ABufferSize) override;
    void Decrypt(void* ABuffer, int32_t ABufferSize) override;
    void InitializeDataPassword(const std::string& APassword) override;
    const TOSPRAXPassword& DataPassword() const { return *FDataPassword; }

    // ---- Headers ----

    void ReadHeaders();
    void CheckHeaders();
    void ClearHeaders();
    void ClearIndexHeader();
    // The data, index and BLOB headers (the last only when the data header counts BLOB fields); ALog receives the
    // findings (the verifying cursor's log).
    void RepairHeaders(const std::function<void(const std::string&)>& ALog, bool AVerifyOnly, bool& ADataValid,
                       bool& AIndexValid, bool& ABlobValid);
    void UpdateDataHeader(int32_t ANewLocaleID, uint16_t ANewUserMajorVersion, uint16_t ANewUserMinorVersion,
                          bool ANewEncrypted, const std::string& ANewPassword, const std::string& ANewDescription,
                          int32_t ANewIndexPageSize, int32_t ANewBlobBlockSize, int32_t ANewLastAutoIncValue);
    TOSPRAXDataHeader GetDataHeader() const { return FDataFile->Header(); }
    TOSPRAXIndexHeader GetIndexHeader() const { return FIndexFile->Header(); }
    // The BLOB header is left untouched when the table has no BLOB fields.
    void GetBlobHeader(TOSPRAXBlobHeader& AHeader) const;

    // ---- Delegations to the files ----

    int32_t GetRecordCount() const { return FDataFile->GetRecordCount(); }
    void SetRecordCount(int32_t AValue) { FDataFile->SetRecordCount(AValue); }
    void IncRecordCount() { FDataFile->IncRecordCount(); }
    void DecRecordCount() { FDataFile->DecRecordCount(); }
    uint16_t GetFieldCount() const { return FDataFile->GetFieldCount(); }
    uint16_t GetBlobFieldCount() const { return FDataFile->GetBlobFieldCount(); }
    int32_t GetLocaleID() const { return FDataFile->GetLocaleID(); }
    uint16_t GetUserMajorVersion() const { return FDataFile->GetUserMajorVersion(); }
    uint16_t GetUserMinorVersion() const { return FDataFile->GetUserMinorVersion(); }
    uint8_t GetVersionNum() const { return FDataFile->GetVersionNum(); }
    const std::string& GetDescription() const { return FDataFile->GetDescription(); }
    double GetLastUpdated() const { return FDataFile->GetLastUpdated(); }
    int32_t GetRecordSize() const { return FDataFile->Header().RecordLength; }
    int32_t GetRecordBufferSize() const { return FDataFile->Header().RecordLength; }
    int32_t GetBlobBlockSize() const { return FDataFile->GetBlobBlockSize(); }
    int32_t GetIndexPageSize() const { return FDataFile->GetIndexPageSize(); }
    int32_t GetBlobBlockBufferSize() const { return FBlobFile->BufferSize(); }
    int32_t GetIndexPageBufferSize() const { return FIndexFile->BufferSize(); }
    TOSPRAXFieldDefinition* GetFieldDefinitionByPos(uint16_t AFieldIndex)
    {
        return FDataFile->GetFieldDefinitionByPos(AFieldIndex);
    }
    void UpdateFieldDefinitionByPos(uint16_t AFieldIndex, const TOSPRAXFieldDefinition& ABuffer)
    {
        FDataFile->UpdateFieldDefinitionByPos(AFieldIndex, ABuffer);
    }
    TOSPRAXFieldDefinition* GetFieldDefinitionByNumber(uint16_t AFieldNum)
    {
        return FDataFile->GetFieldDefinitionByNumber(AFieldNum);
    }
    TOSPRAXFieldDefinition* GetFieldDefinitionByName(const std::string& ANameOfField)
    {
        return FDataFile->GetFieldDefinitionByName(ANameOfField);
    }
    uint16_t GetFieldNumber(const std::string& ANameOfField) { return FDataFile->GetFieldNumber(ANameOfField); }
    uint8_t GetIndexCount() const { return FIndexFile->GetIndexCount(); }
    void SetIndexCount(uint8_t AValue) { FIndexFile->SetIndexCount(AValue); }
    bool GetAutoPrimaryIndex() const { return FIndexFile->GetAutoPrimaryIndex(); }
    TOSPRAXIndexDefinition& GetIndexDefinition(uint8_t AIndexPos) { return FIndexFile->GetIndexDefinition(AIndexPos); }
    void SetIndexDefinition(uint8_t AIndexPos, const TOSPRAXIndexDefinition& ABuffer)
    {
        FIndexFile->SetIndexDefinition(AIndexPos, ABuffer);
    }
    void UpdateIndexDefinition(uint8_t AIndexPos, const TOSPRAXIndexDefinition& ABuffer)
    {
        FIndexFile->UpdateIndexDefinition(AIndexPos, ABuffer);
    }
    bool IndexExists(const std::string& ANewName) const { return FIndexFile->IndexExists(ANewName); }
    void AddPrimaryIndex(const TOSPRAXIndexDefinition& ADefinition) { FIndexFile->AddPrimaryIndex(ADefinition); }
    void AddSecondaryIndex(const TOSPRAXIndexDefinition& ADefinition) { FIndexFile->AddSecondaryIndex(ADefinition); }
    void DeleteIndex(uint8_t AIndexPos, bool AAdjustIndexDefinitions)
    {
        FIndexFile->DeleteIndex(AIndexPos, AAdjustIndexDefinitions);
    }
    int32_t GetRootPageNumber(uint8_t AIndexPos) const { return FIndexFile->GetRootPageNumber(AIndexPos); }
    void SetRootPageNumber(uint8_t AIndexPos, int32_t AValue) { FIndexFile->SetRootPageNumber(AIndexPos, AValue); }
    int32_t GetDataRootPageNumber(uint8_t AIndexPos) const { return FIndexFile->GetDataRootPageNumber(AIndexPos); }
    void SetDataRootPageNumber(uint8_t AIndexPos, int32_t AValue)
    {
        FIndexFile->SetDataRootPageNumber(AIndexPos, AValue);
    }
    int32_t GetNextFreePageNumber() const { return FIndexFile->GetNextFreePageNumber(); }
    void SetNextFreePageNumber(int32_t AValue) { FIndexFile->SetNextFreePageNumber(AValue); }
    int32_t GetLastDataUpdateStamp() { return FDataFile->LastUpdateStamp(); }
    int32_t GetLastIndexUpdateStamp() { return FIndexFile->LastUpdateStamp(); }
    int32_t GetLastBlobUpdateStamp() { return GetBlobFieldCount() > 0 ? FBlobFile->LastUpdateStamp() : 0; }
    int32_t GetDataCacheHits() const { return FDataFile->CacheHits(); }
    int32_t GetDataCacheMisses() const { return FDataFile->CacheMisses(); }
    int32_t GetDataReads() const { return FDataFile->Reads(); }
    int32_t GetDataWrites() const { return FDataFile->Writes(); }
    int32_t GetIndexCacheHits() const { return FIndexFile->CacheHits(); }
    int32_t GetIndexCacheMisses() const { return FIndexFile->CacheMisses(); }
    int32_t GetIndexReads() const { return FIndexFile->Reads(); }
    int32_t GetIndexWrites() const { return FIndexFile->Writes(); }
    int32_t GetBlobCacheHits() const { return FBlobFile->CacheHits(); }
    int32_t GetBlobCacheMisses() const { return FBlobFile->CacheMisses(); }
    int32_t GetBlobReads() const { return FBlobFile->Reads(); }
    int32_t GetBlobWrites() const { return FBlobFile->Writes(); }
    int32_t GetPhysicalRecordsUsed() { return FDataFile->IOBlocksUsed(); }
    int32_t GetPhysicalPagesUsed() { return FIndexFile->IOBlocksUsed(); }
    int32_t GetPhysicalBlocksUsed() { return FBlobFile->IOBlocksUsed(); }
    int64_t GetDataFileSize() { return FDataFile->FileSize(); }
    int64_t GetIndexFileSize() { return FIndexFile->FileSize(); }
    int64_t GetBlobFileSize() { return GetBlobFieldCount() > 0 ? FBlobFile->FileSize() : 0; }
    int32_t GetLastRecordID() const { return FDataFile->GetLastRecordID(); }
    void SetLastRecordID(int32_t AValue) { FDataFile->SetLastRecordID(AValue); }
    int32_t GetNextRecordID() { return FDataFile->GetNextRecordID(); }
    int32_t GetLastAutoIncID() const { return FDataFile->GetLastAutoIncID(); }
    void SetLastAutoIncID(int32_t AValue) { FDataFile->SetLastAutoIncID(AValue); }
    int32_t GetLastBlobSignature() const { return FDataFile->GetLastBlobSignature(); }
    void SetLastBlobSignature(int32_t AValue) { FDataFile->SetLastBlobSignature(AValue); }
    int32_t GetNextBlobSignature() { return FDataFile->GetNextBlobSignature(); }
    int32_t GetNextFreeRecordNumber() const { return FDataFile->GetNextFreeRecordNumber(); }
    void SetNextFreeRecordNumber(int32_t AValue) { FDataFile->SetNextFreeRecordNumber(AValue); }
    int32_t GetNextFreeBlockNumber() const { return FBlobFile->GetNextFreeBlockNumber(); }
    void SetNextFreeBlockNumber(int32_t AValue) { FBlobFile->SetNextFreeBlockNumber(AValue); }

    // Records, pages and blocks through the caches. A false answer: another process changed the table; the caller
    // re-synchronises and asks again.
    bool GetRecord(TOSPRAXCursor* ACursor, int32_t ARecordNum, bool AReadAhead, uint8_t ADirection,
                   TOSPRAXRecord*& ARecordToGet);
    void PutRecord(TOSPRAXRecord* ARecordToRelease) { FDataFile->PutBuffer(ARecordToRelease); }
    std::unique_ptr<TOSPRAXRecord> CreateRecord();
    void FreeRecord(std::unique_ptr<TOSPRAXRecord>& AExistingRecord) { AExistingRecord.reset(); }
    bool GetPage(TOSPRAXCursor* ACursor, uint8_t ADefinitionPos, int32_t APageNum, TOSPRAXPage*& APageToGet);
    void PutPage(TOSPRAXPage* APageToRelease) { FIndexFile->PutBuffer(APageToRelease); }
    std::unique_ptr<TOSPRAXPage> CreatePage(uint8_t AIndexPos);
    void FreePage(std::unique_ptr<TOSPRAXPage>& AExistingPage) { AExistingPage.reset(); }
    bool GetBlock(TOSPRAXCursor* ACursor, int32_t ABlockNum, bool AReadAhead, uint8_t ADirection,
                  TOSPRAXBlock*& ABlockToGet);
    void PutBlock(TOSPRAXBlock* ABlockToRelease) { FBlobFile->PutBuffer(ABlockToRelease); }

    std::string GetProperTableName() const { return FErrorTableName.empty() ? FTableName : FErrorTableName; }
    std::string GetProperDatabaseName() const;
    bool GetIsRemote() const;
    bool GetConnected() const;

    // ---- What the table files ask of their table ----

    bool IsRemote() const override { return GetIsRemote(); }
    std::string TableName() const override { return GetProperTableName(); }
    std::string ProperDatabaseName() const override { return GetProperDatabaseName(); }
    bool WrittenTo() const override { return FWrittenTo; }
    void SetWrittenTo() override { FWrittenTo = true; }
    bool InTransaction() const override { return FInTransaction; }
    bool ForceBufferFlush() const override;
    bool StrictChangeDetection() const override;
    bool ReadLockTableChanged(TOSPRAXCursor* ACursor) override;
    // The cursor's count of records to read in one go (its body is the cursor layer's, beside the cursor's count).
    int32_t GetRecordReadAheadCount(TOSPRAXCursor* ACursor, uint8_t ADirection) override;
    bool WriteBackAllowed() const override { return false; }
    TOSPRAXDataFile* DataFile() const override { return FDataFile.get(); }

    // ---- Properties ----

    TOSPRAXDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
    TOSPRAXIndexFile* IndexFile() const { return FIndexFile.get(); }
    TOSPRAXBlobFile* BlobFile() const { return FBlobFile.get(); }
    const std::string& GetTableName() const { return FTableName; }
    void SetTableName(const std::string& AValue) { FTableName = AValue; }
    const std::string& ErrorTableName() const { return FErrorTableName; }
    void SetErrorTableName(const std::string& AValue) { FErrorTableName = AValue; }
    // The name in the lock file and of the journal: the table name without the data extension.
    std::string LockName() const;
    bool IsOpen() const { return FIsOpen; }
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool AValue) { FExclusive = AValue; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool AValue) { FReadOnly = AValue; }
    bool MarkedReadOnly() const { return FMarkedReadOnly; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool AValue) { FTemporary = AValue; }
    bool MissingIndex() const { return FMissingIndex; }
    TOSPRAXTableLockManager* TableManagerLocks() const { return FTableManagerLocks; }
    int32_t LockID() const;
    const TOSPRAXSparseBitmap& RecordLocks() const { return FRecordLocks; }
    const TOSPRAXSparseBitmap& TransactionRecordLocks() const { return FTransactionRecordLocks; }
    const TOSPRAXSparseBitmap& SemaphoreLocks() const { return FSemaphoreLocks; }
    bool TransactionTableLock() const { return FTransactionTableLock; }

private:
    TOSPRAXDatabaseManager* FDatabaseManager;
    uint16_t FUseCount = 0;
    uint16_t FClientUseCount = 0;
    std::string FTableName;
    std::string FErrorTableName;
    bool FIsOpen = false;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FMarkedReadOnly = false;
    bool FTemporary = false;
    TOSPRAXTableLockManager* FTableManagerLocks = nullptr;
    TOSPRAXSparseBitmap FRecordLocks;
    TOSPRAXSparseBitmap FTransactionRecordLocks;
    bool FTableLock = false;
    bool FTransactionTableLock = false;
    // The record locks of both bitmaps are held in the data file as one lock of every record's byte (see
    // LocalLockRecordInFile); the bitmaps still say which records this table manager holds.
    bool FRecordLocksWidened = false;
    // Record locks taken in a transaction since it began or the bitmaps were last counted to see whether to widen
    // them.
    int32_t FRecordLocksSinceCount = 0;
    TOSPRAXSparseBitmap FSemaphoreLocks;
    std::unique_ptr<TOSPRAXDataFile> FDataFile;
    std::unique_ptr<TOSPRAXIndexFile> FIndexFile;
    std::unique_ptr<TOSPRAXBlobFile> FBlobFile;
    bool FMissingIndex = false;
    bool FInTransaction = false;
    bool FWrittenTo = false;
    std::unique_ptr<TOSPRAXPassword> FDataPassword;
    // Whether CommitLock took the transaction byte with the write lock.
    bool FCommitLocked = false;

    TOSPRAXEngineManager* EngineManager() const;
    TOSPRAXSessionManager* SessionManager() const;
    bool HasBlobFields() const { return FDataFile->GetBlobFieldCount() > 0; }
    [[noreturn]] void RaiseTableError(uint16_t AErrorCode) const;
    // The writes of the table are journalled (a table on disk that is not temporary).
    bool Journalled() const;
    // A writer that died left something to settle: a journal beside the table, or a record of its redo log.
    bool RecoveryWaiting() const;
    // Resolves a journal of the table, and what waits in its redo log, when there is any: before the files are
    // opened (AAtOpen, under the table's write lock or exclusively), or under the write lock the call takes for it.
    void ResolveJournal(bool AAtOpen);
    // The table's data, index and BLOB file names.
    void TableFileNames(std::string (&ANames)[3]) const;
    // Everything the table's redo log holds goes to disk and the log starts over: before the files change outside a
    // flush (emptied, repaired).
    void CheckpointRedoLog();
    // Writes the flush steps into the files (held back when a journal captures them).
    void WriteFlushSteps(bool AAdjustBuffers, bool AForceDataHeader, bool AForceIndexHeader, bool AForceBlobHeader);
    // After a flush that failed: the caches no longer match the files and are dropped.
    void DropCaches();
    void RecreateIndexFile();

    // ---- The work that differs between a local and a remote table (ospraxen_tableops.h) ----
    // Chosen when the manager is made, by its database's kind. The local implementation hands its work to the
    // Local... members below.
    friend class TOSPRAXLocalTable;
    friend class TOSPRAXRemoteTable;
    std::unique_ptr<TOSPRAXTableOperations> FOperations;
    void LocalOpenTable(bool ASystemOpen, bool ADoHeaderChecks);
    void LocalCloseTable(bool AFreeIfTemporary, bool ASystemOpen);
    void LocalCreateTable(int32_t ANewLocaleID, uint16_t ANewUserMajorVersion, uint16_t ANewUserMinorVersion,
                          bool ANewEncrypted, const std::string& ANewPassword, const std::string& ANewDescription,
                          int32_t ANewIndexPageSize, int32_t ANewBlobBlockSize, int32_t ANewLastAutoIncValue,
                          uint16_t ANumberOfFields, const TOSPRAXFieldDefinition* const* AFieldDefinitions,
                          uint8_t ANumberOfIndexes, const TOSPRAXIndexDefinition* const* AIndexDefinitions,
                          bool AUseTemporaryFlag, bool AIsResultSet);
    void LocalDeleteTable();
    void LocalRenameTable(TOSPRAXDatabaseManager* ANewDatabaseManager, const std::string& ANewTableName,
                          bool ABackupExtensions);
    bool LocalLockRecordInFile(int32_t ARecordToLock);
    // Gives back the record locks of ARecords in the data file (highest record first); while they are widened, the
    // one lock narrows to the records still held instead.
    bool LocalUnlockRecordsInFile(const std::vector<int32_t>& ARecords);
    bool LocalLockTableInFile();
    bool LocalLockSemaphoreInFile(int32_t ASemaphoreToLock);
    bool LocalPerformChangeDetection();
    void LocalStartTransaction();
    void LocalFlushBuffers(bool AAdjustBuffers, bool AForceDataHeader, bool AForceIndexHeader, bool AForceBlobHeader);
};

} // namespace osprax
