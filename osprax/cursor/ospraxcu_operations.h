// ISAM table cursor: the operations that a cursor carries out one way on a table of its own session's files and
// another way through its twin on an engine server. The cursor (ospraxcu_cursor.h) checks each call as its public
// operation says and hands the work to one of the two implementations: TOSPRAXLocalCursor (ospraxcu_local.h) or
// TOSPRAXRemoteCursor (ospraxcu_remote.h), chosen by its session. The meanings, arguments and results are those of
// the cursor's operations of the same names; a remote implementation ignores what only the local work needs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "osprax/cursor/ospraxcu_definitions.h"
#include "osprax/storage/ospraxen_dbobjects.h"

namespace osprax {

// Declared without its members because the operations below take it by reference; code that fills
// or reads one needs the full definition.
struct TOSPRAXNewTableSettings;

// The fields of a Locate or an index search: physical field numbers in order, the remaining entries 0.
using TOSPRAXKeyFields = std::array<uint16_t, MaxKeyFields>;

// Apart from the destructor, every member is pure virtual. An operation added or changed here must
// be added or changed in both implementations, or the one left behind can no longer be
// instantiated.
class TOSPRAXCursorOperations {
public:
    // Virtual so that deleting an implementation through a pointer to this interface runs its own
    // destructor.
    virtual ~TOSPRAXCursorOperations() = default;

    // ---- BLOB values ----
    // AField: the BLOB field that AFieldNum names among the logical (or physical) fields.
    virtual void OpenBlob(const TOSPRAXFieldDefinition& AField, uint16_t AFieldNum, uint8_t* ARecordBuffer,
                          uint8_t AMode, bool AUsePhysicalFields, bool ASystemBlob, int32_t& ANewSize) = 0;
    // Like OpenBlob, this takes the resolved definition along with the number, and the two must
    // name the same field. The other BLOB operations on a single field take just the number.
    virtual void FreeBlob(const TOSPRAXFieldDefinition& AField, uint16_t AFieldNum, uint8_t* ARecordBuffer,
                          bool AUsePhysicalFields) = 0;
    // AReadBytes is the amount asked for and AActualBytes the place where the amount read comes
    // back, so callers must go by the latter. The record buffer is const here, but not in the
    // calls that write or truncate.
    virtual void GetBlob(uint16_t AFieldNum, const uint8_t* ARecordBuffer, int32_t AOffset, uint8_t* ABuffer,
                         int32_t AReadBytes, int32_t& AActualBytes, bool AUsePhysicalFields) = 0;
    // No written count comes back, unlike GetBlob, and the record buffer may be changed by the
    // call.
    virtual void PutBlob(uint16_t AFieldNum, uint8_t* ARecordBuffer, int32_t AOffset, const uint8_t* ABuffer,
                         int32_t AWriteBytes, bool AUsePhysicalFields) = 0;
    virtual void TruncateBlob(uint16_t AFieldNum, uint8_t* ARecordBuffer, int32_t ANewLength,
                              bool AUsePhysicalFields) = 0;
    virtual void GetBlobSize(uint16_t AFieldNum, const uint8_t* ARecordBuffer, int32_t& ASize,
                             bool AUsePhysicalFields) = 0;
    // Takes neither a field nor a record buffer, so an implementation has to know by itself which
    // BLOBs are concerned.
    virtual void FreeAllBlobs(bool AForceFree, bool ANoRemoteCall) = 0;

    // ---- Table alteration, upgrade and repair ----
    virtual void AlterTable(const TOSPRAXNewTableSettings& ASettings, bool ASuppressBackups, bool ASendProgress,
                            bool ASendDataLost, TOSPRAXFieldDefinitions& AFields, uint8_t ANumberOfIndexes,
                            TOSPRAXIndexDefinitions& AIndexes) = 0;
    virtual void UpgradeTable(bool ASendProgress, bool ASendLog) = 0;
    virtual bool RepairTable(bool AVerifyOnly, bool AFixBlobSignatures, bool ASendProgress, bool ASendLog,
                             bool AForceIndexRebuild, bool ARecoverDeletedRecords) = 0;

    // ---- Bookmarks ----
    virtual void GetBookmark(uint8_t* ABookmarkBuffer) = 0;
    // The buffer comes without a length, so it must be one that GetBookmark has filled for the
    // same kind of bookmark.
    virtual bool SetToBookmark(const uint8_t* ABookmarkBuffer, bool ANearSet, bool ASuppressChangeDetection) = 0;

    // ---- Refresh and headers ----
    virtual void Refresh() = 0;
    // Returned by value: the caller holds a snapshot that does not follow later changes to the
    // table.
    virtual TOSPRAXDataHeader TableDataHeader() = 0;

    // ---- The active index and new tables ----
    virtual void SetIndexPos(uint8_t AValue) = 0;
    // The settings are const, but the field and index definitions are not. An implementation may
    // alter them, so a caller that needs its originals unchanged should pass copies.
    virtual void CreateTable(const TOSPRAXNewTableSettings& ASettings, bool AOverwriteExisting,
                             TOSPRAXFieldDefinitions& AFields, uint8_t ANumberOfIndexes,
                             TOSPRAXIndexDefinitions& AIndexes, bool ALeaveOpen) = 0;

    // ---- Filters ----
    virtual int32_t FilterCount() const = 0;
    virtual bool HasActiveCallbackFilter() const = 0;
    virtual void DropFilter(int32_t AFilterHandle) = 0;
    virtual void ActivateFilter(int32_t AFilterHandle) = 0;
    virtual void DeactivateFilter(int32_t AFilterHandle) = 0;

    // ---- Searches and ranges ----
    virtual bool Find(bool AKeyProvided, const uint8_t* ABuffer, int32_t ASearchFieldCount, bool AIsSoftSeek,
                      uint16_t APartialLength, uint8_t* ANewRecordBuffer) = 0;
    // ANumberOfFields says how many entries of AFields count. The values sought and the record
    // found use separate buffers, so the search values stay intact.
    virtual bool Locate(uint16_t ANumberOfFields, const TOSPRAXKeyFields& AFields, const uint8_t* ARecordBuffer,
                        bool AIsCaseInsensitive, uint16_t ALastPartialLength, uint8_t* ANewRecordBuffer) = 0;
    // Each end has its own field count, so the two bounds may be given to different depths of the
    // key.
    virtual void SetRange(bool AKeysProvided, const uint8_t* ABeginBuffer, int32_t ABeginFieldCount,
                          const uint8_t* AEndBuffer, int32_t AEndFieldCount) = 0;
    virtual void ResetRange() = 0;

    // ---- Indexes ----
    virtual void AddIndex(TOSPRAXIndexDefinition& ADefinition, bool APrimary, bool ASuppressKeyViolation) = 0;
    // Indexes are deleted by name, whereas SetIndexPos selects them by position.
    virtual void DeleteIndex(const std::string& ADeleteIndexName) = 0;
    virtual void DeleteAllIndexes() = 0;

    // ---- Navigation ----
    virtual void SetToBegin() = 0;
    virtual void SetToEnd() = 0;
    virtual bool SetToRecordNumber(int32_t AValue) = 0;
    // Returns a numeric result code, not a bool as SetToRecordNumber does, so it must not be
    // tested as plain success or failure.
    virtual uint16_t GetNextRecord(uint8_t* ARecordBuffer) = 0;
    virtual uint16_t GetPriorRecord(uint8_t* ARecordBuffer) = 0;

    // ---- Filter optimisation ----
    virtual TOSPRAXOptimizeLevel GetFilterOptimizeLevel() = 0;

    // ---- Record blocks ----
    virtual uint16_t ReadFirstRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer) = 0;
    // ANumRecords is passed by reference in the block reads, so the caller must look at it again
    // afterwards. The buffers carry no lengths and must have room for the number of records asked
    // for.
    virtual uint16_t ReadNextRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer) = 0;
    virtual uint16_t ReadPriorRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer) = 0;
    virtual uint16_t ReadLastRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer) = 0;
    virtual uint16_t ReadAbsoluteRecordBlock(int32_t AReadOffset, int32_t& ANumRecords, uint8_t* ARecordsBuffer,
                                             uint8_t* ABookmarksBuffer) = 0;
    // ABookmarkBuffer is the const starting point and ABookmarksBuffer is for output. The names
    // differ by one letter and the compiler accepts either pointer in the first place, so check
    // the order at each call.
    virtual uint16_t ReadBookmarkRecordBlock(int32_t AReadOffset, const uint8_t* ABookmarkBuffer, bool AResetPosition,
                                             int32_t& ANumRecords, uint8_t* ARecordsBuffer,
                                             uint8_t* ABookmarksBuffer) = 0;
    virtual void RefreshRecordBlock(int32_t ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer) = 0;
    virtual void AddRecordBlock(int32_t& ARecordsAdded, const uint8_t* AParamRecordBuffer, uint8_t* ARecordBuffer,
                                uint8_t* ABookmarkBuffer) = 0;
    virtual void UpdateRecordBlock(int32_t& ARecordsUpdated, const uint8_t* AParamRecordBuffer, uint8_t* ARecordBuffer,
                                   uint8_t* ABookmarkBuffer) = 0;
    // The count asked for and the count deleted are separate, so a block that is deleted in part
    // can be reported.
    virtual void DeleteRecordBlock(int32_t ANumRecords, int32_t& ARecordsDeleted, uint8_t* ARecordsBuffer,
                                   uint8_t* ABookmarksBuffer) = 0;

    // ---- Records, locks and buffers ----
    virtual uint16_t GetCurrentRecord(uint8_t* ARecordBuffer, bool ALockIt) = 0;
    // Has no lock flag, unlike GetCurrentRecord, whose ALockIt is the one way in this interface to
    // ask for a record lock.
    virtual uint16_t CloneCurrentRecord(uint8_t* ARecordBuffer) = 0;
    virtual void UnlockRecord(int32_t ARecordNumber) = 0;
    virtual void LockTable() = 0;
    virtual void UnlockTable() = 0;
    // Returns a bool, so a refusal can be reported without an exception; LockTable has no such
    // result.
    virtual bool LockSemaphore(int32_t ASemaphoreToLock) = 0;
    virtual bool UnlockSemaphore(int32_t ASemaphoreToUnlock) = 0;
    // Five bools follow each other here, and swapping two of them still compiles. Check them by
    // position when a call is changed.
    virtual void AppendRecord(uint8_t* ARecordBuffer, bool ARefreshFilter, bool ASetRecordHash, bool ASkipKeyChecks,
                              bool ASkipAutoInc, bool ACopyRecordNo) = 0;
    virtual void ModifyRecord(uint8_t* ARecordBuffer, bool AUnlockIt, bool ARefreshFilter, bool ASkipKeyChecks) = 0;
    virtual void CancelRecord() = 0;
    virtual void DeleteRecord(uint8_t* ARecordBuffer, bool ARefreshFilter) = 0;
    virtual void FlushBuffers(bool AForceFlush, bool AAdjustBuffers, bool AForceDataHeader, bool AForceIndexHeader,
                              bool AForceBlobHeader) = 0;
    // The source is a cursor and not another implementation of this interface, so nothing here
    // says whether it is local or remote.
    virtual void SetToCursor(TOSPRAXCursor* ASourceCursor) = 0;
    // The size is 64 bits wide, so it can pass the 2 GB limit of the int32_t counts used
    // elsewhere.
    virtual int64_t GetTableSize() = 0;
    virtual void FlushOSBuffers() = 0;

    // ---- Streams, export and import ----
    virtual void SaveToStream(std::vector<uint8_t>& ADest, uint8_t AMode, bool ASendProgress) = 0;
    virtual int32_t ExportTable(const std::string& AExportToFile, char ADelimiter,
                                const TOSPRAXFieldDefinitions& AFieldDefinitions, const std::string& ADateFormat,
                                const std::string& ATimeFormat, char ADecSeparator, bool AWriteHeaders,
                                bool ASendProgress) = 0;
    // The field definitions are not const here, whereas ExportTable leaves them untouched.
    virtual int32_t ImportTable(const std::string& AFileToImport, char ADelimiter,
                                TOSPRAXFieldDefinitions& AFieldDefinitions, const std::string& ADateFormat,
                                const std::string& ATimeFormat, char ADecSeparator, bool AReadHeaders,
                                bool ASendProgress) = 0;

    // ---- Table operations ----
    virtual void GetDataHeader(TOSPRAXDataHeader& AHeader, std::string& APassword) = 0;
    virtual void DeleteTable() = 0;
    virtual void RenameTable(const std::string& ANewTableName) = 0;
    virtual void EmptyTable() = 0;
    virtual int32_t OptimizeTable(const std::string& AOptimizeIndexName, bool ASuppressBackups, bool ASendProgress) = 0;
    // ACopyIndexes and ACopyData are independent choices, but ASendProgress stands between them,
    // which is easy to misread at a call.
    virtual void CopyTable(const std::string& ANewDatabaseName, const std::string& ANewTableName, bool ACopyIndexes,
                           bool ASendProgress, bool ACopyData) = 0;
};

} // namespace osprax
