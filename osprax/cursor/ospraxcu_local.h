// ISAM table cursor: the local implementation of the cursor's operations, for a cursor on a table of its own
// session's files, and the state of the cursor's local half. It does BLOB values, bookmarks, filters, indexes,
// streams and table operations itself (their bodies beside the public operations they serve, in the cursor's files)
// and hands the per-record paths to the cursor's local half (TOSPRAXCursor's Local... members). Both reach the table
// through the cursor's table manager and keep the cursor's position, walk, range, filters and open BLOB values in
// TOSPRAXLocalCursorState.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/cursor/ospraxcu_filters.h"
#include "osprax/cursor/ospraxcu_indextree.h"
#include "osprax/cursor/ospraxcu_operations.h"

namespace osprax {

// What the cursor's local half keeps between calls: change detection, the position in the active index and its
// page walk, the range's keys, the filters with their bitmaps and key list, the buffers of edits and of open BLOB
// values. The cursor reaches it through one pointer (TOSPRAXCursor::FState) that stays valid for the cursor's life.
struct TOSPRAXLocalCursorState {
    // ---- Change detection ----
    int32_t FLastDataUpdateStamp = 0;
    int32_t FLastIndexUpdateStamp = 0;
    int32_t FLastBlobUpdateStamp = 0;
    int32_t FSynchCount = 0;
    // Whether ReadLockTable took the table manager's read lock (it is not taken under a table lock).
    int32_t FReadLocks = 0;
    bool FRepositioning = false;
    // Set when re-synchronising moved the cursor off a vanished record: 1 onto a later record, -1 onto an earlier.
    int FRepositionShift = 0;

    // ---- Records of edits ----
    std::unique_ptr<TOSPRAXRecord> FLastRecord;
    std::unique_ptr<TOSPRAXRecord> FScratchRecord;
    std::unique_ptr<TOSPRAXRecord> FHashRecord;
    // The keys of the record an append adds, one index after the other (kept to be filled again by the next one).
    std::vector<uint8_t> FAppendKeys;

    // ---- Position and the walk of the active index ----
    int32_t FSequenceNumber = 0;
    int32_t FCurRecordNumber = 0;
    int32_t FBeginSequenceNumber = 0;
    int32_t FEndSequenceNumber = 0;
    int32_t FReadAheadBlocks = 0;
    int32_t FTotalReadAheads = 0;
    int64_t FTotalSizeReadAheads = 0;
    std::unique_ptr<TOSPRAXPage> FCurrentPage;
    // The index file's content stamp when FCurrentPage was copied from the cache by a walk (0: not known): while the
    // stamp holds, a walk that ends on the same page needs no new copy.
    uint64_t FCurrentPageStamp = 0;
    int32_t FCurKeyCounter = 0;
    uint8_t FCurIndexLevel = 1;
    std::array<int32_t, TOSPRAXCursor::MaxIndexLevels + 1> FParentPages{};
    std::array<int32_t, TOSPRAXCursor::MaxIndexLevels + 1> FIndexKeyCounters{};
    std::unique_ptr<TOSPRAXIndexTree> FIndexTree;

    // ---- Range and filters ----
    std::vector<uint8_t> FBeginBuffer = std::vector<uint8_t>(MaxKeySize, 0);
    std::vector<uint8_t> FEndBuffer = std::vector<uint8_t>(MaxKeySize, 0);
    std::unique_ptr<TOSPRAXSparseBitmap> FRangeBitmap;
    bool FFiltersInEffect = false;
    std::unique_ptr<TOSPRAXSparseBitmap> FFilterBitmap;
    int32_t FFilterRecordCount = 0;
    std::vector<std::vector<uint8_t>> FFilterKeys;
    int32_t FFilterKeyPos = 0;
    uint8_t FFilterKeyIndexPos = NoIndexPos;
    bool FRangeFilterUpdating = false;
    std::unique_ptr<TOSPRAXHandleObjects> FFilterHandles;
    std::vector<std::unique_ptr<TOSPRAXFilter>> FFilters;

    // ---- Verification (repair) ----
    std::unique_ptr<TOSPRAXSparseBitmap> FRecordIDBitmap;
    std::unique_ptr<TOSPRAXSparseBitmap> FBlockOffsetBitmap;

    // ---- Open BLOB values ----
    std::unique_ptr<TOSPRAXHandleObjects> FBlobBuffers;
};

class TOSPRAXLocalCursor final : public TOSPRAXCursorOperations {
public:
    explicit TOSPRAXLocalCursor(TOSPRAXCursor& ACursor) : FCursor(ACursor) {}
    TOSPRAXLocalCursor(const TOSPRAXLocalCursor&) = delete;
    TOSPRAXLocalCursor& operator=(const TOSPRAXLocalCursor&) = delete;

    // ---- BLOB values ----
    void OpenBlob(const TOSPRAXFieldDefinition& AField, uint16_t AFieldNum, uint8_t* ARecordBuffer, uint8_t AMode,
                  bool AUsePhysicalFields, bool ASystemBlob, int32_t& ANewSize) override;
    void FreeBlob(const TOSPRAXFieldDefinition& AField, uint16_t AFieldNum, uint8_t* ARecordBuffer,
                  bool AUsePhysicalFields) override;
    void GetBlob(uint16_t AFieldNum, const uint8_t* ARecordBuffer, int32_t AOffset, uint8_t* ABuffer,
                 int32_t AReadBytes, int32_t& AActualBytes, bool AUsePhysicalFields) override;
    void PutBlob(uint16_t AFieldNum, uint8_t* ARecordBuffer, int32_t AOffset, const uint8_t* ABuffer,
                 int32_t AWriteBytes, bool AUsePhysicalFields) override;
    void TruncateBlob(uint16_t AFieldNum, uint8_t* ARecordBuffer, int32_t ANewLength, bool AUsePhysicalFields) override;
    void GetBlobSize(uint16_t AFieldNum, const uint8_t* ARecordBuffer, int32_t& ASize,
                     bool AUsePhysicalFields) override;
    void FreeAllBlobs(bool AForceFree, bool ANoRemoteCall) override;

    // ---- Table alteration, upgrade and repair: done by the cursor's collaborating classes ----
    void AlterTable(const TOSPRAXNewTableSettings& ASettings, bool ASuppressBackups, bool ASendProgress,
                    bool ASendDataLost, TOSPRAXFieldDefinitions& AFields, uint8_t ANumberOfIndexes,
                    TOSPRAXIndexDefinitions& AIndexes) override;
    void UpgradeTable(bool ASendProgress, bool ASendLog) override;
    bool RepairTable(bool AVerifyOnly, bool AFixBlobSignatures, bool ASendProgress, bool ASendLog,
                     bool AForceIndexRebuild, bool ARecoverDeletedRecords) override;

    // ---- Bookmarks ----
    void GetBookmark(uint8_t* ABookmarkBuffer) override;
    bool SetToBookmark(const uint8_t* ABookmarkBuffer, bool ANearSet, bool ASuppressChangeDetection) override;

    // ---- Refresh and headers ----
    void Refresh() override;
    TOSPRAXDataHeader TableDataHeader() override;

    // ---- The active index and new tables ----
    void SetIndexPos(uint8_t AValue) override;
    void CreateTable(const TOSPRAXNewTableSettings& ASettings, bool AOverwriteExisting,
                     TOSPRAXFieldDefinitions& AFields, uint8_t ANumberOfIndexes, TOSPRAXIndexDefinitions& AIndexes,
                     bool ALeaveOpen) override;

    // ---- Filters ----
    int32_t FilterCount() const override;
    bool HasActiveCallbackFilter() const override;
    void DropFilter(int32_t AFilterHandle) override;
    void ActivateFilter(int32_t AFilterHandle) override;
    void DeactivateFilter(int32_t AFilterHandle) override;

    // ---- Searches and ranges ----
    bool Find(bool AKeyProvided, const uint8_t* ABuffer, int32_t ASearchFieldCount, bool AIsSoftSeek,
              uint16_t APartialLength, uint8_t* ANewRecordBuffer) override;
    bool Locate(uint16_t ANumberOfFields, const TOSPRAXKeyFields& AFields, const uint8_t* ARecordBuffer,
                bool AIsCaseInsensitive, uint16_t ALastPartialLength, uint8_t* ANewRecordBuffer) override;
    void SetRange(bool AKeysProvided, const uint8_t* ABeginBuffer, int32_t ABeginFieldCount, const uint8_t* AEndBuffer,
                  int32_t AEndFieldCount) override;
    void ResetRange() override;

    // ---- Indexes ----
    void AddIndex(TOSPRAXIndexDefinition& ADefinition, bool APrimary, bool ASuppressKeyViolation) override;
    void DeleteIndex(const std::string& ADeleteIndexName) override;
    void DeleteAllIndexes() override;

    // ---- Navigation ----
    void SetToBegin() override;
    void SetToEnd() override;
    bool SetToRecordNumber(int32_t AValue) override;
    uint16_t GetNextRecord(uint8_t* ARecordBuffer) override;
    uint16_t GetPriorRecord(uint8_t* ARecordBuffer) override;

    // ---- Filter optimisation ----
    TOSPRAXOptimizeLevel GetFilterOptimizeLevel() override;

    // ---- Record blocks ----
    uint16_t ReadFirstRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer) override;
    uint16_t ReadNextRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer) override;
    uint16_t ReadPriorRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer) override;
    uint16_t ReadLastRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer) override;
    uint16_t ReadAbsoluteRecordBlock(int32_t AReadOffset, int32_t& ANumRecords, uint8_t* ARecordsBuffer,
                                     uint8_t* ABookmarksBuffer) override;
    uint16_t ReadBookmarkRecordBlock(int32_t AReadOffset, const uint8_t* ABookmarkBuffer, bool AResetPosition,
                                     int32_t& ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer) override;
    void RefreshRecordBlock(int32_t ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer) override;
    void AddRecordBlock(int32_t& ARecordsAdded, const uint8_t* AParamRecordBuffer, uint8_t* ARecordBuffer,
                        uint8_t* ABookmarkBuffer) override;
    void UpdateRecordBlock(int32_t& ARecordsUpdated, const uint8_t* AParamRecordBuffer, uint8_t* ARecordBuffer,
                           uint8_t* ABookmarkBuffer) override;
    void DeleteRecordBlock(int32_t ANumRecords, int32_t& ARecordsDeleted, uint8_t* ARecordsBuffer,
                           uint8_t* ABookmarksBuffer) override;

    // ---- Records, locks and buffers ----
    uint16_t GetCurrentRecord(uint8_t* ARecordBuffer, bool ALockIt) override;
    uint16_t CloneCurrentRecord(uint8_t* ARecordBuffer) override;
    void UnlockRecord(int32_t ARecordNumber) override;
    void LockTable() override;
    void UnlockTable() override;
    bool LockSemaphore(int32_t ASemaphoreToLock) override;
    bool UnlockSemaphore(int32_t ASemaphoreToUnlock) override;
    void AppendRecord(uint8_t* ARecordBuffer, bool ARefreshFilter, bool ASetRecordHash, bool ASkipKeyChecks,
                      bool ASkipAutoInc, bool ACopyRecordNo) override;
    void ModifyRecord(uint8_t* ARecordBuffer, bool AUnlockIt, bool ARefreshFilter, bool ASkipKeyChecks) override;
    void CancelRecord() override;
    void DeleteRecord(uint8_t* ARecordBuffer, bool ARefreshFilter) override;
    void FlushBuffers(bool AForceFlush, bool AAdjustBuffers, bool AForceDataHeader, bool AForceIndexHeader,
                      bool AForceBlobHeader) override;
    void SetToCursor(TOSPRAXCursor* ASourceCursor) override;
    int64_t GetTableSize() override;
    void FlushOSBuffers() override;

    // ---- Streams, export and import ----
    void SaveToStream(std::vector<uint8_t>& ADest, uint8_t AMode, bool ASendProgress) override;
    int32_t ExportTable(const std::string& AExportToFile, char ADelimiter,
                        const TOSPRAXFieldDefinitions& AFieldDefinitions, const std::string& ADateFormat,
                        const std::string& ATimeFormat, char ADecSeparator, bool AWriteHeaders,
                        bool ASendProgress) override;
    int32_t ImportTable(const std::string& AFileToImport, char ADelimiter, TOSPRAXFieldDefinitions& AFieldDefinitions,
                        const std::string& ADateFormat, const std::string& ATimeFormat, char ADecSeparator,
                        bool AReadHeaders, bool ASendProgress) override;

    // ---- Table operations ----
    void GetDataHeader(TOSPRAXDataHeader& AHeader, std::string& APassword) override;
    void DeleteTable() override;
    void RenameTable(const std::string& ANewTableName) override;
    void EmptyTable() override;
    int32_t OptimizeTable(const std::string& AOptimizeIndexName, bool ASuppressBackups, bool ASendProgress) override;
    void CopyTable(const std::string& ANewDatabaseName, const std::string& ANewTableName, bool ACopyIndexes,
                   bool ASendProgress, bool ACopyData) override;

    // The state of the cursor's local half.
    TOSPRAXLocalCursorState& State() { return FState; }

private:
    TOSPRAXCursor& FCursor;
    TOSPRAXLocalCursorState FState;

    // ---- Filters, the view's bitmaps, the filter key list and the costs of the filter optimiser ----
    // The cursor's local half calls these; they keep the filter part of the state above.
    friend class TOSPRAXCursor;
    TOSPRAXExprToken* ParseFilterExpression(std::string_view AFilterExpr, bool ACaseInsensitive,
                                            bool ANoPartialMatch);
    // Puts every comparison with the column on the left (5 < X becomes X > 5), through NOT, AND and OR.
    static void NormaliseComparisons(TOSPRAXExprToken* AToken);
    void FreeFilters();
    void RecalcFiltersInEffect();
    void RunFilterUpdate(const std::function<void()>& AUpdate);
    void RebuildRangeBitmap();
    void EvaluateFilter(TOSPRAXFilter& AFilter);
    void EvaluateAllFilters();
    void ResetActiveFilters();
    void CombineFilterBitmaps();
    // Resets, re-evaluates and combines the active filters.
    void RefreshFilters();
    bool PassesRange(const uint8_t* ARecordBuffer) const;
    void UpdateFilterRecord(int32_t ARecordNumber, const uint8_t* ARecordBuffer);
    void DeleteFilterRecord(int32_t ARecordNumber);
    // The filter key list of the filter bitmap, or none (see TOSPRAXCursor's filter keys).
    void BuildFilterKeys();
    // A written row's entry moves from its old key to its new one, or leaves the list when the row is hidden now.
    void UpdateFilterKey(int32_t ARecordNumber, const uint8_t* ARecordBuffer, const uint8_t* AOldRecordBuffer);
    void DeleteFilterKey(const uint8_t* ARecordBuffer);
    // Removes or inserts one entry, keeping FFilterKeyPos on the entry it stood on.
    void EraseFilterKey(int32_t AIndex);
    void InsertFilterKey(std::vector<uint8_t> AKey);
    // The navigation of the list: each answers false, with the list dropped, when a listed key is not in the index,
    // and the caller then walks the index.
    bool PositionOnFilterKey(int32_t AIndex);
    bool MoveToFilterKeyEnd(bool ALast);
    bool MoveByFilterKeys(int32_t ACount);
    bool FindKeyInFilterKeys(const uint8_t* AKey, bool ASoftSeek, bool& AFound);
    bool SetToFilterKeySequence(int32_t AValue);
    // Reads the rows of ABitmap (AOnlySet: its set bits, else 1..BitCount) in physical order; deleted rows and rows
    // deleted meanwhile (8708) lose their bits, the others are offered to AVisit.
    void VisitRows(TOSPRAXSparseBitmap& ABitmap, bool AOnlySet, const std::function<void(int32_t, uint8_t*)>& AVisit);
    int64_t ScanCost(int64_t ACount) const;
    int64_t IndexCost(int64_t ACount) const;
    // Whether the constant has a key on the column's index (a stored type, not clamped, a string that fits).
    bool ConstantUsableForKey(const TOSPRAXExprToken* AColumn, const TOSPRAXExprToken* AConstant) const;
    TOSPRAXOptimizeLevel AnalyseNode(TOSPRAXExprToken* ANode, bool ACosts);
    static TOSPRAXExprToken* CompareCosts(TOSPRAXExprToken* A, TOSPRAXExprToken* B, bool AUseCosts);
    static TOSPRAXExprToken* GetSmallestCost(TOSPRAXExprToken* AUpperToken, TOSPRAXExprToken* ANextToken,
                                             bool AUseCosts);
};

} // namespace osprax
