// ISAM table cursor of a remote session: the twin of a cursor on the engine server, kept by the cursor it serves.
// It holds what only a remote cursor has (the position the last reply described, the rows read ahead, the server's
// filters and the BLOB fields opened there) and makes the cursor's requests over the session's frame codec: it is
// the remote implementation of the cursor's operations (ospraxcu_operations.h).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/cursor/ospraxcu_operations.h"

namespace osprax {

class TOSPRAXFrameCodec;
class TOSPRAXRemoteRequests;

class TOSPRAXRemoteCursor final : public TOSPRAXCursorOperations {
public:
    explicit TOSPRAXRemoteCursor(TOSPRAXCursor& ACursor) : FCursor(ACursor) {}
    TOSPRAXRemoteCursor(const TOSPRAXRemoteCursor&) = delete;
    TOSPRAXRemoteCursor& operator=(const TOSPRAXRemoteCursor&) = delete;

    // The cursor information block of a reply: the position it describes (the table's counters go straight into
    // the table manager).
    struct TInfo {
        int32_t RecordNumber = 0;
        int32_t PhysicalRecordNumber = 0;
        int32_t RecordCount = 0;
        std::vector<uint8_t> Bookmark;
        bool AtBOF = false;
        bool AtEOF = false;
    };
    // A row read ahead: the read's result, the position after it and the record.
    struct TRow {
        uint16_t Result = 0;
        TInfo Info;
        std::vector<uint8_t> Record;
    };

    TOSPRAXRemoteRequests& Requests() const;
    TOSPRAXFrameCodec& Codec() const;
    // One call of the cursor: its handle, the position block when APosition, then APack's items. The read-ahead
    // buffer is dropped first (the server's cursor then stands where this one does).
    void Call(uint16_t ACode, bool APosition, const std::function<void()>& APack = {});
    TInfo UnpackInfo();
    void Apply(const TInfo& AInfo);
    // The reply's information block, applied.
    void TakeInfo() { Apply(UnpackInfo()); }

    // ---- Life cycle ----
    void Create();
    void Open();
    // The table description (when the reply carries one) and the rest of an open reply.
    void OpenFromReply();
    void Close();
    // Tells the server to free the twin (errors are not reported: the cursor goes anyway).
    void Free() noexcept;
    // A statement's result: its twin belongs to the statement, so closing or freeing the cursor sends nothing.
    bool StatementResult() const { return FStatementResult; }
    void SetStatementResult(bool AValue) { FStatementResult = AValue; }

    // ---- Reading and editing ----
    uint16_t Step(bool AForward, uint8_t* ARecordBuffer);
    uint16_t CurrentRecord(uint8_t* ARecordBuffer, bool ALockIt, bool AClone);
    void Edit(uint16_t ACode, uint8_t* ARecordBuffer, bool AUnlockIt, bool ARefreshFilter);
    bool Search(uint16_t ACode, const std::function<void()>& APack, bool AWantRecord, uint8_t* ANewRecordBuffer);
    // The records and bookmarks of a block read; the number read in ANumRecords.
    uint16_t ReadBlock(uint16_t ACode, const std::function<void()>& APack, int32_t& ANumRecords,
                       uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer);
    int32_t PostBlock(uint16_t ACode, const uint8_t* AParamRecordBuffer, uint8_t* ARecordBuffer,
                      uint8_t* ABookmarkBuffer);

    // ---- Filters ----
    int32_t AddFilter(TOSPRAXExprToken* ATokens, bool AUseExisting, bool ACalculateCosts);
    int32_t AddCallbackFilter(const TOSPRAXFilterEvent& AHandler, bool AUseExisting, bool ACalculateCosts);
    // Drops, activates or deactivates one of the server's filters (0: all of them).
    void FilterCall(uint16_t ACode, int32_t AFilterHandle);
    bool FilterCallback(int32_t AFilterHandle, int32_t ARecordNumber, const uint8_t* ARecordBuffer,
                        int32_t ARecordSize);
    int32_t FilterCount() const override { return static_cast<int32_t>(FFilters.size()); }
    bool HasActiveCallbackFilter() const override;

    // ---- BLOBs and tables ----
    // A BLOB call: the handle, the field and the record (whose field holds the server's handle while the value is
    // open there), then APack's items. The value's bytes stay on the server.
    void BlobCall(uint16_t ACode, uint16_t AFieldNum, const uint8_t* ARecordBuffer,
                  const std::function<void()>& APack);
    // The checked definitions of a new table go to the server, which creates it.
    void CreateTable(const TOSPRAXNewTableSettings& ASettings, bool AOverwriteExisting,
                     const TOSPRAXFieldDefinitions& AFields, uint8_t ANumberOfIndexes,
                     const TOSPRAXIndexDefinitions& AIndexes);

    // ---- The remote implementation of the cursor's operations (ospraxcu_remote_calls.cpp) ----
    // The cursor's operation of the same name hands its work here when its session is remote; the parameters that
    // only the local work needs are not sent.
    void AlterTable(const TOSPRAXNewTableSettings& ASettings, bool ASuppressBackups, bool ASendProgress,
                    bool ASendDataLost, TOSPRAXFieldDefinitions& AFields, uint8_t ANumberOfIndexes,
                    TOSPRAXIndexDefinitions& AIndexes) override;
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
    void GetBookmark(uint8_t* ABookmarkBuffer) override;
    bool SetToBookmark(const uint8_t* ABookmarkBuffer, bool ANearSet, bool ASuppressChangeDetection) override;
    void Refresh() override;
    TOSPRAXDataHeader TableDataHeader() override;
    void SetIndexPos(uint8_t AValue) override;
    void CreateTable(const TOSPRAXNewTableSettings& ASettings, bool AOverwriteExisting,
                     TOSPRAXFieldDefinitions& AFields, uint8_t ANumberOfIndexes, TOSPRAXIndexDefinitions& AIndexes,
                     bool ALeaveOpen) override;
    void DropFilter(int32_t AFilterHandle) override;
    void ActivateFilter(int32_t AFilterHandle) override;
    void DeactivateFilter(int32_t AFilterHandle) override;
    bool Find(bool AKeyProvided, const uint8_t* ABuffer, int32_t ASearchFieldCount, bool AIsSoftSeek,
              uint16_t APartialLength, uint8_t* ANewRecordBuffer) override;
    bool Locate(uint16_t ANumberOfFields, const TOSPRAXKeyFields& AFields, const uint8_t* ARecordBuffer,
                bool AIsCaseInsensitive, uint16_t ALastPartialLength, uint8_t* ANewRecordBuffer) override;
    void SetRange(bool AKeysProvided, const uint8_t* ABeginBuffer, int32_t ABeginFieldCount, const uint8_t* AEndBuffer,
                  int32_t AEndFieldCount) override;
    void ResetRange() override;
    void GetTextIndexParams();
    void AddIndex(TOSPRAXIndexDefinition& ADefinition, bool APrimary, bool ASuppressKeyViolation) override;
    void DeleteIndex(const std::string& ADeleteIndexName) override;
    void DeleteAllIndexes() override;
    void SetToBegin() override;
    void SetToEnd() override;
    bool SetToRecordNumber(int32_t AValue) override;
    TOSPRAXOptimizeLevel GetFilterOptimizeLevel() override;
    uint16_t ReadBookmarkRecordBlock(int32_t AReadOffset, const uint8_t* ABookmarkBuffer, bool AResetPosition,
                                     int32_t& ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer) override;
    void RefreshRecordBlock(int32_t ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer) override;
    void AddRecordBlock(int32_t& ARecordsAdded, const uint8_t* AParamRecordBuffer, uint8_t* ARecordBuffer,
                        uint8_t* ABookmarkBuffer) override;
    void UpdateRecordBlock(int32_t& ARecordsUpdated, const uint8_t* AParamRecordBuffer, uint8_t* ARecordBuffer,
                           uint8_t* ABookmarkBuffer) override;
    void DeleteRecordBlock(int32_t ANumRecords, int32_t& ARecordsDeleted, uint8_t* ARecordsBuffer,
                           uint8_t* ABookmarksBuffer) override;
    uint16_t GetNextRecord(uint8_t* ARecordBuffer) override { return Step(true, ARecordBuffer); }
    uint16_t GetPriorRecord(uint8_t* ARecordBuffer) override { return Step(false, ARecordBuffer); }
    uint16_t GetCurrentRecord(uint8_t* ARecordBuffer, bool ALockIt) override
    {
        return CurrentRecord(ARecordBuffer, ALockIt, false);
    }
    uint16_t CloneCurrentRecord(uint8_t* ARecordBuffer) override { return CurrentRecord(ARecordBuffer, false, true); }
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
    bool RepairTable(bool AVerifyOnly, bool AFixBlobSignatures, bool ASendProgress, bool ASendLog,
                     bool AForceIndexRebuild, bool ARecoverDeletedRecords) override;
    void SaveToStream(std::vector<uint8_t>& ADest, uint8_t AMode, bool ASendProgress) override;
    int32_t ExportTable(const std::string& AExportToFile, char ADelimiter,
                        const TOSPRAXFieldDefinitions& AFieldDefinitions, const std::string& ADateFormat,
                        const std::string& ATimeFormat, char ADecSeparator, bool AWriteHeaders,
                        bool ASendProgress) override;
    int32_t ImportTable(const std::string& AFileToImport, char ADelimiter, TOSPRAXFieldDefinitions& AFieldDefinitions,
                        const std::string& ADateFormat, const std::string& ATimeFormat, char ADecSeparator,
                        bool AReadHeaders, bool ASendProgress) override;
    void GetDataHeader(TOSPRAXDataHeader& AHeader, std::string& APassword) override;
    void DeleteTable() override;
    void RenameTable(const std::string& ANewTableName) override;
    void EmptyTable() override;
    int32_t OptimizeTable(const std::string& AOptimizeIndexName, bool ASuppressBackups, bool ASendProgress) override;
    void CopyTable(const std::string& ANewDatabaseName, const std::string& ANewTableName, bool ACopyIndexes,
                   bool ASendProgress, bool ACopyData) override;
    void UpgradeTable(bool ASendProgress, bool ASendLog) override;
    // The end of an open reply: a statement's result fields, the position and the twin's index position.
    void TakeOpenReply();
    uint16_t ReadFirstRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer) override;
    uint16_t ReadNextRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer) override;
    uint16_t ReadPriorRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer) override;
    uint16_t ReadLastRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer) override;
    uint16_t ReadAbsoluteRecordBlock(int32_t AReadOffset, int32_t& ANumRecords, uint8_t* ARecordsBuffer,
                                     uint8_t* ABookmarksBuffer) override;
    void LoadFromStream(const uint8_t* ASource, size_t ASourceSize, uint8_t AMode, bool ASendProgress,
                        bool ASendErrors);

    int32_t ReadAheadRecords() const { return FReadAheadRecords; }
    void SetReadAheadRecords(int32_t AValue) { FReadAheadRecords = AValue; }
    int32_t BufferedRows() const { return static_cast<int32_t>(FRows.size()); }

private:
    friend class TOSPRAXCursor;

    TOSPRAXCursor& FCursor;
    bool FStatementResult = false;
    int32_t FReadAheadRecords = 1;
    std::deque<TRow> FRows;
    bool FRowsForward = true;
    int32_t FRecordNumber = 0;
    int32_t FPhysicalRecordNumber = 0;
    int32_t FRecordCount = 0;
    std::vector<uint8_t> FBookmark;
    // The current row as the last read brought it (served again without a request while valid).
    std::vector<uint8_t> FRecord;
    bool FRecordValid = false;
    // Filter handles of the cursor that stand for the server's filters; the handlers of callback filters.
    std::map<int32_t, int32_t> FFilters;
    std::map<int32_t, TOSPRAXFilterEvent> FCallbackFilters;
    // The server's filters of the cursor that are active.
    std::set<int32_t> FActiveFilters;
    // The field bytes a record held before its value was opened (by field offset), put back when it is freed.
    std::map<uint16_t, std::vector<uint8_t>> FBlobFields;
};

} // namespace osprax
