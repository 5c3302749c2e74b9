// ISAM engine table cursor: the handle on one open table (or result set) of one database. It shares the table's
// files with the other cursors of its database through one table manager, sees the changes of other cursors,
// sessions and processes through the tables' update stamps, maps logical fields onto the physical record, keeps the
// active index with its key order and B-tree, and creates tables from checked definitions.
//
// Only local sessions are served here: the remote branches (twin cursors on an engine server) belong to the
// client/server layer and are refused with 11280 until it exists.
#pragma once

#include <array>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "osprax/cursor/ospraxcu_definitions.h"
#include "osprax/cursor/ospraxcu_indextree.h"
#include "osprax/cursor/ospraxcu_rangekeys.h"
#include "osprax/storage/ospraxen_dbmgr.h"
#include "osprax/storage/ospraxen_dbobjects.h"

namespace osprax {

// The settings of a new table besides its definitions (CreateTable).
struct TOSPRAXNewTableSettings {
    int32_t LocaleID = 0;
    uint16_t UserMajorVersion = 1;
    uint16_t UserMinorVersion = 0;
    bool Encrypted = false;
    std::string Password{};
    std::string Description{};
    int32_t IndexPageSize = 4096;
    int32_t BlobBlockSize = 512;
    int32_t LastAutoIncID = 0;
};

class TOSPRAXCursor : public TOSPRAXCursorBase {
public:
    static constexpr int32_t MaxIndexLevels = 64;
    static constexpr int32_t BookmarkBufferSize = MaxKeySize + 1;

    // A closed cursor in AOwner's database, which lists it (and owns it) until the cursor is destroyed.
    explicit TOSPRAXCursor(TOSPRAXDatabaseManager* AOwner, bool ANoRemoteCall = false);
    ~TOSPRAXCursor() override;

    // ---- Life cycle ----

    // Closes the cursor and frees what the constructor built besides the object itself; the cursor stays usable
    // (the database manager calls it for cursors still open when it goes).
    void Reset() override;
    // Opens the cursor on TableName (nothing when open). AInitializeOnly: the table manager is already set (a table
    // just created and left open) and only the cursor's own state is built.
    void OpenCursor(bool ANoRemoteCall = false, bool AInitializeOnly = false);
    // Nothing when closed. AFreeIfTemporary lets the database delete a temporary table at its last close.
    void CloseCursor(bool AFreeIfTemporary = true);

    int32_t RemoteID() const override { return FRemoteID; }
    void SetRemoteID(int32_t AValue) { FRemoteID = AValue; }
    void SetCursorEventHandlers(const TOSPRAXSteppedProgressEvent& ASteppedProgressHandler,
                                const TOSPRAXLogEvent& ALogHandler, const TOSPRAXProgressEvent& AProgressHandler,
                                const TOSPRAXDataLostEvent& ADataLostHandler,
                                const TOSPRAXFilterEvent& AFilterHandler) override;

    // ---- Change detection ----

    // True when the table changed since the cursor last synchronised (never for an exclusive cursor or a table
    // marked read-only).
    bool PerformChangeDetection();
    void SynchLastUpdateStamps();
    // Re-synchronises when PerformChangeDetection says so (skipped with NoCursorChangeDetection).
    void CheckForChanges();
    // Re-synchronises unconditionally.
    void ForceRefresh();
    // Before every read; callers end it with ReadUnlockTable. With the session's strict change detection this takes
    // the table's read lock.
    void BeginReadAccess();
    // Takes the table's read lock and re-synchronises when the table changed; ReadUnlockTable gives it back.
    void ReadLockTable();
    void ReadUnlockTable();
    // Takes the table's write lock (re-synchronising when the table changed); WriteUnlockTable gives it back.
    void WriteLockTable();
    void WriteUnlockTable();
    // Brings the cursor up to date with the table now.
    void Refresh();
    // How many times the cursor re-synchronised (for tests and statistics).
    int32_t SynchCount() const { return FSynchCount; }

    // ---- Field mapping ----

    // Replaces the logical field list (result sets, cached updates); the definitions are checked and completed,
    // expression fields get slots after the physical record.
    void SetFieldMapping(const TOSPRAXFieldDefinitions& ANewFieldDefinitions);
    void SetDefaultFieldMapping();
    void LoadFieldDefinitions();
    void FreeFieldDefinitions();
    // Logical field by position 1..FieldCount (nullptr outside).
    TOSPRAXFieldDefinition* GetFieldDefinition(uint16_t APosition) const;
    // Physical field by number (pseudo fields included) of the open table; nullptr when none.
    TOSPRAXFieldDefinition* GetPhysicalFieldDefinition(uint16_t AFieldNum) const;

    // ---- Checks ----

    void CheckExclusive() const;
    void CheckNotReadOnly() const;
    void CheckNotOpen() const;
    void CheckTransaction() const;

    // ---- Names ----

    const std::string& TableName() const { return FTableName; }
    // 10031 when open; keeps the file-name part without the data extension, at most 60 characters.
    void SetTableName(const std::string& AValue);
    const std::string& ErrorTableName() const { return FErrorTableName; }
    void SetErrorTableName(const std::string& AValue);
    const std::string& ProperTableName() const { return FErrorTableName.empty() ? FTableName : FErrorTableName; }
    std::string ProperDatabaseName() const { return FDatabaseManager->ProperDatabaseName(); }

    // ---- Record-buffer accessors (no checks) ----

    static uint8_t GetRecordStatus(const uint8_t* ARecordBuffer) { return ARecordBuffer[0]; }
    static void PutRecordStatus(uint8_t ARecordStatus, uint8_t* ARecordBuffer) { ARecordBuffer[0] = ARecordStatus; }
    static int32_t GetRecordNo(const uint8_t* ARecordBuffer) { return GetLEInt32(ARecordBuffer + 1); }
    static void PutRecordNo(int32_t AValue, uint8_t* ARecordBuffer) { PutLEInt32(ARecordBuffer + 1, AValue); }
    static int32_t GetRecordID(const uint8_t* ARecordBuffer) { return GetLEInt32(ARecordBuffer + 5); }
    static void PutRecordID(int32_t AValue, uint8_t* ARecordBuffer) { PutLEInt32(ARecordBuffer + 5, AValue); }
    static TMD5Digest GetRecordHash(const uint8_t* ARecordBuffer);
    static void PutRecordHash(const TMD5Digest& AValue, uint8_t* ARecordBuffer);
    int32_t GetBlobSignature(uint16_t AFieldNum, const uint8_t* ARecordBuffer, bool AUsePhysicalFields) const;
    void PutBlobSignature(uint16_t AFieldNum, uint8_t* ARecordBuffer, int32_t ABlobSignature,
                          bool AUsePhysicalFields) const;
    void ResetBlobNull(uint16_t AFieldNum, uint8_t* ARecordBuffer, bool AUsePhysicalFields) const;

    // ---- Pages, records and blocks through the table's caches ----
    // A false answer of a get: the cache found the table changed by another process and the cursor re-synchronised;
    // the caller asks again.

    bool GetPage(int32_t APageNum, TOSPRAXPage*& APage);
    void PutPage(TOSPRAXPage* APage);
    std::unique_ptr<TOSPRAXPage> CreatePage();
    // The free page at the head of the chain (or a new one at the end), initialised for the active index.
    TOSPRAXPage* AllocatePage();
    void DeallocatePage(TOSPRAXPage* APage);
    // False with ARetry false when the active index has no root page, with ARetry true when the cache did not
    // deliver it; 8965 for a root that is neither a root node nor a root leaf, or that holds no key.
    bool GetRootPage(TOSPRAXPage*& APage, bool& ARetry);
    bool GetRecord(int32_t ARecordNum, bool AReadAhead, uint8_t ADirection, TOSPRAXRecord*& ARecord,
                   bool ASetOriginalNumber);
    // Copies the record into ABuffer (at least RecordSize bytes); false when the record could not be had.
    bool ReadRecordToBuffer(int32_t ARecordNum, bool AReadAhead, uint8_t ADirection, uint8_t* ABuffer,
                            bool ASetOriginalNumber);
    void PutRecord(TOSPRAXRecord* ARecord);
    std::unique_ptr<TOSPRAXRecord> CreateRecord();
    // The record at the head of the free chain (or a new one at the end), its number in bytes 1-4.
    TOSPRAXRecord* AllocateRecord();
    // Marks the record deleted and puts it at the head of the free chain.
    void DeallocateRecord(TOSPRAXRecord* ARecord);
    // A BLOB block through the cache, reading forwards AReadAheadBlocks blocks.
    bool GetBlock(int32_t ABlockNum, bool AReadAhead, int32_t AReadAheadBlocks, TOSPRAXBlock*& ABlock);
    void PutBlock(TOSPRAXBlock* ABlock);
    // The free block at the head of the chain (or a new one at the end), empty.
    TOSPRAXBlock* AllocateBlock();
    int32_t ReadAheadBlocks() const { return FReadAheadBlocks; }

    // Full-text parameter pages: the chain at definition position 31.
    int32_t GetTextParamsRootPageNumber() const { return FTableManager->GetDataRootPageNumber(TextIndexPos); }
    void SetTextParamsRootPageNumber(int32_t AValue) { FTableManager->SetDataRootPageNumber(TextIndexPos, AValue); }
    bool GetTextParamsPage(int32_t APageNum, TOSPRAXPage*& APage);
    TOSPRAXPage* AllocateTextParamsPage();
    // False when there is no chain; 8965 for a first page that is not a parameter page.
    bool GetFirstTextParamsPage(TOSPRAXPage*& APage);

    // ---- Index walk state ----

    int32_t GetIndexKeyCounter() const { return FIndexKeyCounters[FCurIndexLevel]; }
    void SetIndexKeyCounter(int32_t AValue) { FIndexKeyCounters[FCurIndexLevel] = AValue; }
    void ClearIndexKeyCounters() { FIndexKeyCounters.fill(0); }
    int32_t GetParentPage() const { return FParentPages[FCurIndexLevel]; }
    void SetParentPage(int32_t AValue) { FParentPages[FCurIndexLevel] = AValue; }
    void ClearParentPages() { FParentPages.fill(0); }
    // 8965 beyond 64 levels.
    void IncIndexLevel();
    void DecIndexLevel();
    uint8_t CurIndexLevel() const { return FCurIndexLevel; }
    void SetCurIndexLevel(uint8_t AValue);

    // ---- Active index ----

    // Stores the position and loads its definition (255: physical order, served through the filter bitmap). No
    // repositioning, the range is left alone.
    void SelectIndexPos(uint8_t AIndexPos);
    // Switches the active index (range cleared, cursor repositioned).
    void SetIndexPos(uint8_t AValue);
    // The first index of 0..IndexCount with that name (case ignored; the primary index answers to ""); 10022 when
    // none, the active index unchanged.
    void SetIndexName(const std::string& AValue);
    bool IndexExists(const std::string& ANewName) const { return FTableManager->IndexExists(ANewName); }
    uint8_t IndexCount() const { return FTableManager->GetIndexCount(); }
    void SetIndexCount(uint8_t AValue) { FTableManager->SetIndexCount(AValue); }
    bool AutoPrimaryIndex() const { return FTableManager->GetAutoPrimaryIndex(); }
    void SetIndexDefinition(uint8_t AIndexPos, const TOSPRAXIndexDefinition& ABuffer);
    void UpdateIndexDefinition(uint8_t AIndexPos, const TOSPRAXIndexDefinition& ABuffer);
    bool IsIndexUnique(uint8_t AIndexPos) const;
    uint8_t IndexPos() const { return FIndexPos; }
    const std::string& IndexName() const { return FIndexName; }
    uint16_t KeySize() const { return FKeyOrder.KeySize(); }
    uint8_t KeyFieldCount() const { return static_cast<uint8_t>(FKeyOrder.KeyFieldCount()); }
    uint16_t KeyField(int32_t AIndex) const { return FKeyFields[size_t(AIndex)]; }
    bool KeyUnique() const { return FKeyOrder.KeyUnique(); }
    bool KeyDescending() const { return FKeyDescending; }
    bool KeyCaseInsensitive() const { return FKeyOrder.KeyCaseInsensitive(); }
    uint8_t CompressionType() const { return FKeyCompressionType; }
    bool NoKeyStatistics() const { return FNoKeyStatistics; }
    const TOSPRAXKeyOrder& KeyOrder() const { return FKeyOrder; }
    // The range keys of the active index under the table's locale.
    TOSPRAXRangeKeys RangeKeys() const;

    // ---- Keys and the tree of the active index ----

    void GetKeyValues(const uint8_t* ARecordBuffer, uint8_t* AKeyBuffer) const;
    int CompareKeys(const uint8_t* AKey1, const uint8_t* AKey2, int32_t ACompareLength) const;
    // The key at the current slot of the current page (nullptr when there is none).
    const uint8_t* GetCurrentKey() const;
    // Whether the key of the current record equals AKeyBuffer over ACompareLength bytes.
    bool CompareCurrentRecordToKey(const uint8_t* AKeyBuffer, int32_t ACompareLength) const;
    // The caller holds the table's write lock for changes.
    void AddIndexKey(const uint8_t* AKey, int32_t ARecordNumber);
    void RemoveIndexKey(const uint8_t* AKey);
    void ReplaceIndexKey(const uint8_t* AOldKey, const uint8_t* ANewKey, int32_t ARecordNumber);
    bool KeyExists(const uint8_t* AKey);
    bool KeyExistsForRecord(const uint8_t* AKey, int32_t ARecordNumber);
    bool VerifyIndexSubtree(int32_t APageNumber, const uint8_t* AFirstKey, int32_t AExpectedCount);
    void FreeIndexPages(int32_t APageNumber);
    // 9729 naming the active index ("Primary" for the primary index), the table and the database.
    [[noreturn]] void RaiseKeyViolation() const;

    // ---- Searches inside one page (active index) ----
    // All raise 8965 for a page without keys. The sequence forms add the keys below the slots before the chosen one
    // to ASequence.

    int32_t SearchPage(TOSPRAXPage* APage, const uint8_t* AKey, int32_t ACompareLength, bool& AFound) const;
    int32_t SearchPageSoft(TOSPRAXPage* APage, const uint8_t* AKey, bool& AFound) const;
    int32_t SearchPageSequence(TOSPRAXPage* APage, const uint8_t* AKey, bool ASoftSeek, int32_t& ASequence,
                               bool& AFound) const;
    // Sets in ABitmap the record numbers of the keys from AKeyCounter of the leaf APage up to AUpperKey (compared
    // over the key size), following the leaf chain. APage is replaced as the walk moves on (the caller releases the
    // page it ends with). ARetry: the cache did not deliver a page (the table changed); the caller starts again.
    void CollectKeyRecords(TOSPRAXPage*& APage, TOSPRAXSparseBitmap& ABitmap, bool& ARetry, int32_t AKeyCounter,
                           const uint8_t* AUpperKey);
    // From slot AKeyCounter, at most AMaxCount slots whose record numbers run on by one (ADirection 1 upwards, else
    // downwards from the slot back).
    int32_t CountConsecutiveRecords(TOSPRAXPage* APage, int32_t AMaxCount, int32_t AKeyCounter,
                                    uint8_t ADirection) const;

    // ---- Filter keys ----

    void ClearFilterKeys() { FFilterKeys.clear(); }
    // Binary search of a KeySize-byte key among the sorted filter keys; false with the insert position when absent.
    bool FindFilterKey(const uint8_t* AKey, int32_t& AIndex) const;
    std::vector<std::vector<uint8_t>>& FilterKeys() { return FFilterKeys; }

    // ---- Table creation ----

    // Creates the table TableName (closed, exclusive, not read-only cursor). The definitions are completed in
    // place; ANumberOfIndexes secondary indexes follow the primary one at 0, the full-text index is at 31.
    void CreateTable(const TOSPRAXNewTableSettings& ASettings, bool AOverwriteExisting, TOSPRAXFieldDefinitions& AFields,
                     uint8_t ANumberOfIndexes, TOSPRAXIndexDefinitions& AIndexes, bool ALeaveOpen);
    // The names that errors of definition checks carry.
    TOSPRAXDefinitionNames DefinitionNames() const;
    // Makes field numbers equal to field positions in the open table (index key fields follow).
    void RenumberPhysicalFields();

    // ---- Properties ----

    TOSPRAXDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
    TOSPRAXTableManager* TableManager() const { return FTableManager; }
    TOSPRAXSessionManager* SessionManager() const { return FDatabaseManager->SessionManager(); }
    bool IsOpen() const { return FIsOpen; }
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool AValue) { FExclusive = AValue; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool AValue) { FReadOnly = AValue; }
    bool MarkedReadOnly() const { return FMarkedReadOnly; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool AValue) { FTemporary = AValue; }
    bool SystemOpen() const { return FSystemOpen; }
    void SetSystemOpen(bool AValue) { FSystemOpen = AValue; }
    bool ResultSet() const { return FResultSet; }
    void SetResultSet(bool AValue) { FResultSet = AValue; }
    bool SourceTable() const { return FSourceTable; }
    void SetSourceTable(bool AValue) { FSourceTable = AValue; }
    bool CachedUpdates() const { return FCachedUpdates; }
    bool Repairing() const { return FRepairing; }
    void SetRepairing(bool AValue) { FRepairing = AValue; }
    bool AlteringStructure() const { return FAlteringStructure; }
    void SetAlteringStructure(bool AValue) { FAlteringStructure = AValue; }
    bool NoCursorChangeDetection() const { return FNoCursorChangeDetection; }
    void SetNoCursorChangeDetection(bool AValue) { FNoCursorChangeDetection = AValue; }
    bool IsRemote() const;
    uint16_t ProgressPercent() const;
    bool HasValidityChecks() const { return FHasValidityChecks; }
    bool HasDefaultValues() const { return FHasDefaultValues; }
    bool HasExpressionFields() const { return FHasExpressionFields; }
    bool HasAutoIncFields() const { return FHasAutoIncFields; }
    uint16_t FieldCount() const { return FFieldCount; }
    uint16_t RecordSize() const { return FRecordSize; }
    uint16_t PhysicalFieldCount() const { return FTableManager->GetFieldCount(); }
    int32_t PhysicalRecordSize() const { return FTableManager->GetRecordSize(); }
    int32_t TotalRecordCount() const { return FTableManager->GetRecordCount(); }
    int32_t PhysicalRecordsUsed() const { return FTableManager->GetPhysicalRecordsUsed(); }
    int32_t PhysicalPagesUsed() const { return FTableManager->GetPhysicalPagesUsed(); }
    int32_t PhysicalBlocksUsed() const { return FTableManager->GetPhysicalBlocksUsed(); }
    uint16_t BlobFieldCount() const { return FTableManager->GetBlobFieldCount(); }
    int32_t LastRecordID() const { return FTableManager->GetLastRecordID(); }
    void SetLastRecordID(int32_t AValue) { FTableManager->SetLastRecordID(AValue); }
    int32_t NextRecordID() { return FTableManager->GetNextRecordID(); }
    void SetLastAutoIncID(int32_t AValue) { FTableManager->SetLastAutoIncID(AValue); }
    int32_t LastBlobSignature() const { return FTableManager->GetLastBlobSignature(); }
    void SetLastBlobSignature(int32_t AValue) { FTableManager->SetLastBlobSignature(AValue); }
    int32_t NextBlobSignature() { return FTableManager->GetNextBlobSignature(); }
    int32_t NextFreeRecordNumber() const { return FTableManager->GetNextFreeRecordNumber(); }
    void SetNextFreeRecordNumber(int32_t AValue) { FTableManager->SetNextFreeRecordNumber(AValue); }
    int32_t GetNextFreeBlockNumber() const { return FTableManager->GetNextFreeBlockNumber(); }
    void SetNextFreeBlockNumber(int32_t AValue) { FTableManager->SetNextFreeBlockNumber(AValue); }
    int32_t LocaleID() const;
    const TOSPRAXLocaleCharMap& CharMap() const { return *FCharMap; }
    // The table's data header: the open table's, else read from the closed table's files.
    TOSPRAXDataHeader TableDataHeader() const;
    int32_t LastAutoIncID() const { return TableDataHeader().LastAutoIncID; }
    int32_t BlobBlockSize() const { return TableDataHeader().BlobBlockSize; }
    int32_t BlobBlockBufferSize() const { return BlobBlockSize() - BlockHeaderSize; }
    int32_t IndexPageSize() const { return TableDataHeader().IndexPageSize; }
    int32_t IndexPageBufferSize() const { return IndexPageSize() - PageHeaderSize; }
    uint16_t UserMajorVersion() const { return TableDataHeader().UserMajorVersion; }
    uint16_t UserMinorVersion() const { return TableDataHeader().UserMinorVersion; }
    std::string VersionNum() const;
    bool IsPhysicalNavigation() const { return FIndexPos == PhysicalOrderPos; }
    int32_t GetRootPageNumber() const { return FTableManager->GetRootPageNumber(FIndexPos); }
    void SetRootPageNumber(int32_t AValue) { FTableManager->SetRootPageNumber(FIndexPos, AValue); }
    int32_t GetNextFreePageNumber() const { return FTableManager->GetNextFreePageNumber(); }
    void SetNextFreePageNumber(int32_t AValue) { FTableManager->SetNextFreePageNumber(AValue); }
    bool IsEOF() const { return FEOF; }
    bool IsBOF() const { return FBOF; }
    int32_t SequenceNumber() const { return FSequenceNumber; }
    int32_t BeginSequenceNumber() const { return FBeginSequenceNumber; }
    int32_t EndSequenceNumber() const { return FEndSequenceNumber; }
    bool RangeInEffect() const { return FRangeInEffect; }
    bool FiltersInEffect() const { return FFiltersInEffect; }
    TOSPRAXRecord* CurrentRecord() const { return FCurrentRecord.get(); }
    TOSPRAXPage* CurrentPage() const { return FCurrentPage.get(); }
    const TOSPRAXSteppedProgressEvent& OnSteppedProgress() const { return FOnSteppedProgress; }
    void SetOnSteppedProgress(TOSPRAXSteppedProgressEvent AValue) { FOnSteppedProgress = std::move(AValue); }
    const TOSPRAXLogEvent& OnLog() const { return FOnLog; }
    void SetOnLog(TOSPRAXLogEvent AValue) { FOnLog = std::move(AValue); }
    const TOSPRAXProgressEvent& OnProgress() const { return FOnProgress; }
    void SetOnProgress(TOSPRAXProgressEvent AValue) { FOnProgress = std::move(AValue); }
    const TOSPRAXDataLostEvent& OnDataLost() const { return FOnDataLost; }
    void SetOnDataLost(TOSPRAXDataLostEvent AValue) { FOnDataLost = std::move(AValue); }

private:
    TOSPRAXDatabaseManager* FDatabaseManager;
    TOSPRAXTableManager* FTableManager = nullptr;
    int32_t FRemoteID = 0;
    std::string FTableName;
    std::string FErrorTableName;

    int32_t FLastDataUpdateStamp = 0;
    int32_t FLastIndexUpdateStamp = 0;
    int32_t FLastBlobUpdateStamp = 0;
    bool FNoCursorChangeDetection = false;
    int32_t FSynchCount = 0;
    // Whether ReadLockTable took the table manager's read lock (it is not taken under a table lock).
    int32_t FReadLocks = 0;

    bool FIsOpen = false;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FMarkedReadOnly = false;
    bool FResultSet = false;
    bool FSourceTable = false;
    bool FTemporary = false;
    bool FSystemOpen = false;
    bool FCachedUpdates = false;
    bool FRepairing = false;
    bool FAlteringStructure = false;

    std::unique_ptr<TOSPRAXRecord> FCurrentRecord;
    std::unique_ptr<TOSPRAXRecord> FLastRecord;
    std::unique_ptr<TOSPRAXRecord> FScratchRecord;
    std::unique_ptr<TOSPRAXRecord> FHashRecord;

    TOSPRAXSteppedProgressEvent FOnSteppedProgress;
    TOSPRAXLogEvent FOnLog;
    TOSPRAXProgressEvent FOnProgress;
    TOSPRAXDataLostEvent FOnDataLost;
    TOSPRAXFilterEvent FOnFilter;

    int32_t FSequenceNumber = 0;
    int32_t FCurRecordNumber = 0;
    bool FEOF = false;
    bool FBOF = false;
    int32_t FBeginSequenceNumber = 0;
    int32_t FEndSequenceNumber = 0;
    std::vector<uint8_t> FBookmarkBuffer = std::vector<uint8_t>(BookmarkBufferSize, 0);

    int32_t FReadAheadBlocks = 0;
    std::unique_ptr<TOSPRAXPage> FCurrentPage;
    int32_t FCurKeyCounter = 0;
    uint8_t FCurIndexLevel = 1;
    std::array<int32_t, MaxIndexLevels + 1> FParentPages{};
    std::array<int32_t, MaxIndexLevels + 1> FIndexKeyCounters{};

    std::string FIndexName;
    uint8_t FIndexPos = NoIndexPos;
    std::array<uint16_t, MaxKeyFields> FKeyFields{};
    uint8_t FKeyCompressionType = 0;
    bool FKeyDescending = false;
    bool FNoKeyStatistics = false;
    TOSPRAXKeyOrder FKeyOrder;
    std::unique_ptr<TOSPRAXIndexTree> FIndexTree;

    bool FRangeInEffect = false;
    std::vector<uint8_t> FBeginBuffer = std::vector<uint8_t>(MaxKeySize, 0);
    std::vector<uint8_t> FEndBuffer = std::vector<uint8_t>(MaxKeySize, 0);
    std::unique_ptr<TOSPRAXSparseBitmap> FRangeBitmap;
    bool FFiltersInEffect = false;
    std::unique_ptr<TOSPRAXSparseBitmap> FFilterBitmap;
    int32_t FFilterRecordCount = 0;
    std::vector<std::vector<uint8_t>> FFilterKeys;
    int32_t FFilterKeyPos = 0;
    std::unique_ptr<TOSPRAXSparseBitmap> FRecordIDBitmap;
    std::unique_ptr<TOSPRAXSparseBitmap> FBlockOffsetBitmap;

    // Logical fields 1..FFieldCount at index 0..FFieldCount-1.
    std::vector<std::unique_ptr<TOSPRAXFieldDefinition>> FFieldDefinitions;
    // The physical fields of the open table by position (what keys are built from).
    TOSPRAXFieldDefinitions FPhysicalFields;
    uint16_t FFieldCount = 0;
    uint16_t FRecordSize = 0;
    int32_t FLocaleID = 0;
    const TOSPRAXLocaleCharMap* FCharMap = nullptr;
    bool FHasValidityChecks = false;
    bool FHasDefaultValues = false;
    bool FHasExpressionFields = false;
    bool FHasAutoIncFields = false;

    TOSPRAXEngineManager* EngineManager() const;
    // Runs a read through the table's caches. A cache miss outside a read access takes the table's read lock to
    // look for changes of other processes: a read that began without any lock gives it back. With AResynchronise a
    // false answer (the cache found the table changed) re-synchronises the cursor.
    bool GuardedRead(const std::function<bool()>& ARead, bool AResynchronise);
    [[noreturn]] void RaiseCursorError(uint16_t ACode) const;
    void CheckLocal() const;
    bool GetPageAt(uint8_t ADefinitionPos, int32_t APageNum, TOSPRAXPage*& APage);
    TOSPRAXPage* AllocatePageAt(uint8_t ADefinitionPos);
    void CheckOpen() const;
    void AllocateObjects();
    void FreeObjects();
    void Resynchronise();
    void LoadIndexDefinition();
    void LoadPhysicalFields();
    // Sets the origins of a logical field (table.field, database) for a cursor that is not a result set.
    void SetFieldOrigins(TOSPRAXFieldDefinition& AField) const;
    // The field that AFieldNum names among the logical (or physical) fields.
    const TOSPRAXFieldDefinition* BlobField(uint16_t AFieldNum, bool AUsePhysicalFields) const;
    TOSPRAXIndexTree& Tree();
    // Positioning before the first record of the active order (the navigation proper comes with the positioning
    // operations).
    void SetToBegin();
    // The range and filter state after a change of the table or the index (range and filters themselves are kept by
    // their own operations).
    void RefreshRangeAndFilters();
    // Rebuilds the primary index from the records (an index file that was missing and created anew).
    void RebuildPrimaryIndex();
};

} // namespace osprax
