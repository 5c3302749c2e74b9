// ISAM dataset components, the dataset over a table cursor: record buffers sized from the cursor, fetching and
// navigation, bookmarks, field values, editing, filters built in the cursor, Locate and Lookup through the cursor's
// search; and the dataset bound to a database of a session by name.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "osprax/components/ospraxtb_blobstream.h"
#include "osprax/components/ospraxtb_triggerrecord.h"
#include "osprax/cursor/ospraxcu_cursor.h"
#include "platform/db.h"

namespace osprax {

class TOSPRAXDatabase;
class TOSPRAXSession;

enum TFilterOptimizeLevel { foNone, foPartial, foFull };
// Cached updates: what a failing record was to do, and what the error handler answers (uaFail: the error stands,
// uaAbort: the apply stops silently, uaSkip and uaApplied: go on with the next record, uaRetry: try it again).
enum TUpdateType { utInsert, utUpdate, utDelete };
enum TUpdateAction { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };

// A field value between a record image of the cursor and the framework's record form (ABuffer: the field's
// DataSize bytes; nullptr: only the blank test, or blank the field). The column (AColumn) and the field may differ
// in size: no more than the smaller of the two is copied, so neither buffer is read or written past its end.
// APhysical: the field number is the table's, not the cursor's logical one.
bool ReadEngineField(const TOSPRAXCursor& ACursor, bool APhysical, const TOSPRAXFieldDefinition& AColumn,
                     const TField* AField, const uint8_t* ARecordBuffer, void* ABuffer);
void WriteEngineField(TOSPRAXCursor& ACursor, bool APhysical, const TOSPRAXFieldDefinition& AColumn,
                      const TField* AField, uint8_t* ARecordBuffer, const void* ABuffer);
// The record hash of a record image as 32 upper-case hexadecimal digits, two per byte in byte order.
String RecordHashText(const uint8_t* ARecordBuffer);

// A dataset over one open-table cursor. A record buffer is one block: the cursor's record image (RecordSize), the
// calculated-field area, the record info (the cursor's sequence number, Int32, then the bookmark flag) and the
// cursor's bookmark (BookmarkSize). The table and query components supply the cursor (CreateCursorHandle).
class TOSPRAXDataSet : public TOSPRAXBaseDataSet {
public:
    TOSPRAXDataSet() = default;
    ~TOSPRAXDataSet() override;

    TOSPRAXCursor* Handle() const { return FHandle; }
    TOSPRAXCursor* Cursor() const override { return FHandle; }

    // ---- Field values (record form of the framework; a value is checked against its field's size) ----
    bool GetFieldData(TField* AField, void* ABuffer) override;
    void SetFieldData(TField* AField, const void* ABuffer) override;
    std::unique_ptr<TPlatformStream> CreateBlobStream(TField* AField, TBlobStreamMode AMode) override;
    void CloseBlob(TField* AField) override;
    // The bytes of a BLOB field of the active record (grown when shorter); the number read.
    int32_t GetBlobFieldData(int AFieldNo, TBytes& ABuffer);

    // ---- Records ----
    // With the engine's FilterRecordCounts off and a filter in effect (or a result set over its source table): all
    // records of the table; otherwise the records seen through range and filters.
    int GetRecordCount() override;
    int GetRecNo() override;
    void SetRecNo(int ARecNo) override;
    bool IsSequenced();
    // The active record read again from the cursor into ABuffer (RecordSize bytes); false when there is none.
    bool GetCurrentRecord(uint8_t* ABuffer);
    int32_t RecordID();
    void SetRecordID(int32_t AValue);
    // 32 upper-case hexadecimal digits.
    String RecordHash();

    int CompareBookmarks(const TBookmark& ABookmark1, const TBookmark& ABookmark2) override;
    bool BookmarkValid(const TBookmark& ABookmark) override;

    // ---- Search (through the cursor's Locate) ----
    using TDataSet::Locate;
    using TDataSet::Lookup;
    bool Locate(const String& AKeyFields, const std::vector<Variant>& AKeyValues, TLocateOptions AOptions) override;
    std::vector<Variant> Lookup(const String& AKeyFields, const std::vector<Variant>& AKeyValues,
                                const String& AResultFields) override;

    // ---- Filters ----
    int FilterRecordCount();
    double FilterExecutionTime() const { return FFilterExecutionTime; }
    TFilterOptimizeLevel FilterOptimizeLevel();

    // ---- Options ----
    // Records per remote request and records read ahead locally; a value of 0 or less is ignored.
    int32_t RemoteReadSize() const { return FRemoteReadSize; }
    void SetRemoteReadSize(int32_t AValue);
    int32_t LocalReadSize() const { return FLocalReadSize; }
    void SetLocalReadSize(int32_t AValue);
    // A new record starts with the values of the record that was active.
    bool CopyOnAppend() const { return FCopyOnAppend; }
    void SetCopyOnAppend(bool AValue) { FCopyOnAppend = AValue; }
    // Display labels from the engine's field descriptions.
    bool AutoDisplayLabels() const { return FAutoDisplayLabels; }
    void SetAutoDisplayLabels(bool AValue);
    uint16_t KeySize() const { return FKeySize; }
    // The field is one of the active index's key fields.
    bool IsIndexField(const TField* AField) const;

    // ---- Bulk transfer (the table and query hand their cursor; the dataset's own by default) ----
    using TProgressEvent = std::function<void(TDataSet& ADataSet, uint16_t APercentDone)>;
    // Delimited text: with AReadHeaders the file's first line names the columns; otherwise the named fields (a name
    // the cursor does not know skips its column), or every field in order. The dataset is refilled afterwards.
    void ImportFromCursor(TOSPRAXCursor* ACursor, const String& AFileToImport, char16_t ADelimiter, bool AReadHeaders,
                          const TStringArray& AFieldsToImport, const String& ADateFormat, const String& ATimeFormat,
                          char16_t ADecSeparator);
    // The rows the cursor shows: the named fields (an unknown name fails with the engine's error) or every field.
    void ExportFromCursor(TOSPRAXCursor* ACursor, const String& AExportToFile, char16_t ADelimiter, bool AWriteHeaders,
                          const TStringArray& AFieldsToExport, const String& ADateFormat, const String& ATimeFormat,
                          char16_t ADecSeparator);
    // The engine's stream of the rows: the whole source stream (from position 0) appended; the destination replaced.
    void LoadCursorFromStream(TOSPRAXCursor* ACursor, TPlatformStream& ASourceStream);
    void SaveCursorToStream(TOSPRAXCursor* ACursor, TPlatformStream& ADestStream);
    void ImportTable(const String& AFileToImport, char16_t ADelimiter = u',', bool AReadHeaders = true,
                     const TStringArray& AFieldsToImport = {})
    {
        ImportFromCursor(CheckedHandle(), AFileToImport, ADelimiter, AReadHeaders, AFieldsToImport, u"yyyy-mm-dd",
                         u"hh:nn:ss", u'.');
    }
    void ExportTable(const String& AExportToFile, char16_t ADelimiter = u',', bool AWriteHeaders = true,
                     const TStringArray& AFieldsToExport = {})
    {
        ExportFromCursor(CheckedHandle(), AExportToFile, ADelimiter, AWriteHeaders, AFieldsToExport, u"yyyy-mm-dd",
                         u"hh:nn:ss", u'.');
    }
    void LoadFromStream(TPlatformStream& ASourceStream) { LoadCursorFromStream(CheckedHandle(), ASourceStream); }
    void SaveToStream(TPlatformStream& ADestStream) { SaveCursorToStream(CheckedHandle(), ADestStream); }
    void SetOnImportProgress(TProgressEvent AValue) { FOnImportProgress = std::move(AValue); }
    void SetOnExportProgress(TProgressEvent AValue) { FOnExportProgress = std::move(AValue); }
    void SetOnLoadFromStreamProgress(TProgressEvent AValue) { FOnLoadFromStreamProgress = std::move(AValue); }
    void SetOnSaveToStreamProgress(TProgressEvent AValue) { FOnSaveToStreamProgress = std::move(AValue); }

    // ---- Cached updates ----
    // Edits go to an in-memory copy of the records the dataset shows until they are applied to the table or
    // cancelled. ApplyCachedUpdates runs in a transaction of its own when none is active (rolled back when it
    // fails; inside the caller's transaction the caller rolls back): applied, caching ends; failed, the error
    // propagates and caching stays on with every edit, so that a retry applies them all and none twice.
    using TCachedUpdateErrorEvent =
        std::function<void(TOSPRAXDataSet& ASender, TOSPRAXTriggerRecord& ACurrentRecord, const std::exception& AError,
                           TUpdateType AUpdateType, TUpdateAction& AAction)>;
    void BeginCachedUpdates();
    void ApplyCachedUpdates();
    void CancelCachedUpdates();
    bool CachingUpdates() const { return FCachingUpdates; }
    bool CachedUpdatesModified() const { return FCachedUpdatesModified; }
    // The table's own cursor while caching (nullptr otherwise).
    TOSPRAXCursor* CachedHandle() const { return FCachedHandle; }
    void SetOnCachedUpdateError(TCachedUpdateErrorEvent AValue) { FOnCachedUpdateError = std::move(AValue); }

    // ---- TOSPRAXBaseDataSet ----
    uint8_t* BlobRecordBuffer() override { return GetActiveRecordBuffer(); }
    bool BlobFieldModified(const TField* AField) const override;
    void SetBlobFieldModified(const TField* AField) override;

protected:
    // The cursor to open (nullptr here: "Error creating table handle"); the table and query make theirs.
    virtual TOSPRAXCursor* CreateCursorHandle() { return nullptr; }
    // Closes and frees the cursor unless it is a query's result set.
    virtual void DestroyCursorHandle();
    virtual void CursorOpened() {}
    // The cursor had no next record: true when more were added after the current one (a streamed query result).
    virtual bool FetchMoreRecords() { return false; }
    virtual void ClearFieldDefinitions() { FieldDefs().Clear(); }
    // One column of the cursor for the framework's definitions (ftUnknown columns are left out).
    virtual void AddFieldDefinition(int AFieldNo, const String& AName, TFieldType ADataType, int32_t ASize,
                                    bool ARequired);
    void GetIndexInfo();

    bool IsCursorOpen() const override { return FHandle != nullptr; }
    void OpenCursor(bool AInfoQuery) override;
    void CloseCursor() override;
    void InternalOpen() override;
    void InternalClose() override;
    void InternalInitFieldDefs() override;
    void InternalFirst() override;
    void InternalLast() override;
    TGetResult GetRecord(TRecordBuffer ABuffer, TGetMode AGetMode, bool ADoCheck) override;
    TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(TRecordBuffer& ABuffer) override;
    TRecordBuffer GetActiveRecordBuffer() override;
    bool GetCanModify() const override { return FCanModify; }
    void InternalEdit() override;
    void InternalInitRecord(TRecordBuffer ABuffer) override;
    void InternalPost() override;
    void InternalCancel() override;
    void InternalSetToRecord(TRecordBuffer ABuffer) override;
    void GetBookmarkData(TRecordBuffer ABuffer, TBookmark& ABookmark) override;
    void SetBookmarkData(TRecordBuffer ABuffer, const TBookmark& ABookmark) override;
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer ABuffer) override;
    void SetBookmarkFlag(TRecordBuffer ABuffer, TBookmarkFlag AValue) override;
    void InternalGotoBookmark(const TBookmark& ABookmark) override;
    void InternalDelete() override;
    void InternalRefresh() override;
    void ClearCalcFields(TRecordBuffer ABuffer) override;
    void DoBeforeInsert() override;
    void DoOnNewRecord() override;
    // The cursor filters (expression and OnFilterRecord); the framework keeps only master/detail.
    bool FrameworkFiltersRecords() const override { return false; }
    bool FilterTextSupported() const override { return true; }
    void FilterChanged() override;

    // The engine error of a cursor answer, with the table and database names.
    [[noreturn]] void RaiseEngineError(uint16_t ACode) const;

    // The filters around cached updates: saved (the handles stay active in the table's cursor) and cleared when
    // caching begins; cleared on the cache cursor and restored when it ends. A table adds its own state (master
    // link, range) and calls these.
    virtual void SaveFilterState();
    virtual void ClearFilterState();
    virtual void RestoreFilterState();

private:
    TOSPRAXCursor* FHandle = nullptr;
    uint16_t FRecordSize = 0;
    uint16_t FBookmarkSize = 0;
    uint32_t FRecInfoOfs = 0;
    uint32_t FBookmarkOfs = 0;
    uint32_t FRecBufSize = 0;
    std::vector<uint8_t> FOldRecordBuffer;
    TOSPRAXKeyFields FIndexFieldMap{};
    int32_t FIndexFieldCount = 0;
    uint16_t FKeySize = 0;
    bool FCaseInsIndex = false;
    bool FCanModify = false;
    int32_t FExprFilter = 0;
    int32_t FFuncFilter = 0;
    double FFilterExecutionTime = 0;
    int32_t FRemoteReadSize = 1;
    int32_t FLocalReadSize = 1;
    bool FCopyOnAppend = false;
    bool FAutoDisplayLabels = false;
    // BLOB fields the record being edited changed (by field index).
    std::vector<bool> FBlobModified;
    // With CopyOnAppend: the bookmark of the record a new record copies.
    TBookmark FCopySource;
    TProgressEvent FOnImportProgress, FOnExportProgress, FOnLoadFromStreamProgress, FOnSaveToStreamProgress;

    // ---- Cached updates (fields) ----
    TOSPRAXCursor* FCachedHandle = nullptr;
    bool FCachingUpdates = false;
    bool FCachedUpdatesModified = false;
    TCachedUpdateErrorEvent FOnCachedUpdateError;
    // The failing record shown to OnCachedUpdateError, and the record it was last bound to (a retry keeps it).
    TOSPRAXTriggerRecord FCacheErrorRecord;
    int32_t FCacheErrorNumber = -1;
    bool FCacheApplyAborted = false;
    // While set, filter changes store their values without touching a cursor.
    bool FKeepCursorFilters = false;
    struct TSavedFilterState {
        bool Filtered = false;
        String Filter;
        TFilterOptions Options;
        int32_t ExprFilter = 0;
        int32_t FuncFilter = 0;
        double ExecutionTime = 0;
    } FSavedFilterState;
    // Back to the table's own cursor (FHandle), caching off.
    void EndCaching();
    // The framework's filter settings set through its setters without a cursor call.
    void StoreFilterSettings(bool AFiltered, const String& AFilter, TFilterOptions AOptions);
    void CacheErrorRelay(int32_t ARecordNumber, uint8_t* ARecordBuffer, uint8_t* AOldRecordBuffer,
                         const std::exception_ptr& AError, uint8_t AOperationType, bool ARetrying, uint8_t& AResponse);

    // The open dataset's cursor ("Cannot perform this operation on a closed dataset").
    TOSPRAXCursor* CheckedHandle()
    {
        CheckActive();
        return FHandle;
    }

    // The sequence number in a buffer's record info (unaligned: copied).
    int32_t RecInfoNumber(TRecordBuffer ABuffer) const;
    void SetRecInfoNumber(TRecordBuffer ABuffer, int32_t ANumber) const;
    void DropFilters();
    // The key fields written into the spare buffer and handed to the cursor's Locate.
    bool LocateRecord(const String& AKeyFields, const std::vector<Variant>& AKeyValues, TLocateOptions AOptions);
    void SetDisplayLabels();
    void SetFieldOrigins();
    const TOSPRAXFieldDefinition& EngineField(const TField* AField) const;
};

// A dataset bound to a database of a session by name: the database is opened through the session while any of
// 16 reasons (flags) holds it, and closed again when the last one ends. Flag 0: the dataset's cursor is open.
class TOSPRAXDBDataSet : public TOSPRAXDataSet {
public:
    TOSPRAXDBDataSet() = default;
    ~TOSPRAXDBDataSet() override;

    // "/" is stored as "\"; a change needs a closed dataset and no database held ("Cannot perform this operation
    // on an open database").
    const String& DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(const String& AValue);
    const String& SessionName() const { return FSessionName; }
    void SetSessionName(const String& AValue);
    TOSPRAXDatabase* Database() const { return FDatabase; }
    TOSPRAXDatabaseManager* DBHandle() const;
    // The database's session; without one the session named SessionName, else the default session.
    TOSPRAXSession* DBSession() const;

    // Closes the dataset (the database calls it on every client before it disconnects).
    virtual void Disconnect() { Close(); }
    // Sets or clears one reason to hold the database; the flag's previous state.
    virtual bool SetDatabaseFlag(int AFlag, bool AValue);
    bool DatabaseFlag(int AFlag) const { return AFlag >= 0 && AFlag < 16 && (FDBFlags >> AFlag & 1u) != 0; }

    void ConnectionDestroying(TCustomConnection* AConnection) override;

protected:
    void OpenCursor(bool AInfoQuery) override;
    void CloseCursor() override;

private:
    uint16_t FDBFlags = 0;
    TOSPRAXDatabase* FDatabase = nullptr;
    String FDatabaseName;
    String FSessionName;

    TOSPRAXDatabase* OpenDatabase();
    void CloseDatabase(TOSPRAXDatabase* ADatabase);
};

} // namespace osprax
