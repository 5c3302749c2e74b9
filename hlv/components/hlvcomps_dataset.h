// SQL engine components, the dataset over an engine cursor: THLVDataSet adapts one cursor to the data-access
// framework. Each record buffer refers to a pooled cursor row that holds the engine values; field values cross in
// the framework's record form both ways; bookmarks are the key of the cursor's bookmark columns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "hlv/components/hlvcomps.h"
#include "hlv/components/hlvcomps_engine.h"
#include "hlv/sql/hlvcursor.h"
#include "platform/db.h"

namespace hlv {

class THLVDataSet;
// The text file forms of Import and Export, and their character encodings (feAuto: as the file says).
enum THLVFileFormat : uint8_t { ffDelimited, ffXML };
enum THLVFileEncoding : uint8_t { feAuto, feAnsi, feUnicode };
struct THLVTextFileSettings {
    THLVFileFormat Format = ffDelimited;
    THLVFileEncoding Encoding = feAuto;
    char16_t DelimiterChar = u',';
    char16_t QuoteChar = u'"';
    String DateFormat = u"yyyy-mm-dd";
    String TimeFormat = u"hh:mm:ss.zzz";
    String AMText = u"AM";
    String PMText = u"PM";
    char16_t DecimalChar = u'.';
    String TrueText = u"TRUE";
    String FalseText = u"FALSE";
    // Import: the first line names the columns; export: such a line is written.
    bool Headers = true;
    // -1: every row.
    int32_t MaxRows = -1;
};
using THLVSetSequenceEvent = std::function<void(THLVDataSet* ASender, int32_t AValue)>;

// A dataset over one engine cursor. A record buffer is: Int32 slot of its cursor row | calculated-field area |
// record info (Int32 record number, bookmark flag byte, 3 spare bytes) | bookmark. The subclasses supply the
// cursor (CreateHandle); the dataset frees it when it closes.
//
// Bookmark: for each bookmark column (the active index's columns) a null byte and the value's raw engine form in a
// slot of its key size, then the Int32 row ID when the cursor's bookmarks carry one. A cursor without an active
// index (a query result) has no bookmark columns: its bookmark is the Int32 row number, and positioning goes
// through the row number.
class THLVDataSet : public TDataSet {
public:
    THLVDataSet();
    ~THLVDataSet() override;

    THLVCursor* Handle() const { return FHandle; }
    int32_t BookmarkSize() const { return FBookmarkSize; }

    // ---- Field values (the framework's record form) ----
    bool GetFieldData(TField* AField, void* ABuffer) override;
    void SetFieldData(TField* AField, const void* ABuffer) override;
    std::unique_ptr<TPlatformStream> CreateBlobStream(TField* AField, TBlobStreamMode AMode) override;
    void CloseBlob(TField* AField) override;
    // The active record read again from the cursor into the row of ABuffer (a record buffer of this dataset);
    // false when there is no fetched active record or the read fails.
    bool GetCurrentRecord(TRecordBuffer ABuffer);
    // The cursor row whose slot a record buffer holds.
    THLVCursorRow* GetCursorRow(TRecordBuffer ABuffer) const;

    // ---- Bookmarks and record numbers ----
    int CompareBookmarks(const TBookmark& ABookmark1, const TBookmark& ABookmark2) override;
    // Moves the cursor.
    bool BookmarkValid(const TBookmark& ABookmark) override;
    int GetRecordCount() override;
    // The sequence field's value when one is designated; otherwise the record number kept in the buffer (-1 for
    // rows read without a sequence field, 0 for a new record).
    int GetRecNo() override;
    void SetRecNo(int ARecNo) override;
    bool IsSequenced() const { return FSequenceField != nullptr; }
    // An Integer field that carries the record number ("A sequence field must have an Integer field type").
    void SetSequenceField(const String& AFieldName);
    void SetOnSetSequence(THLVSetSequenceEvent AValue) { FOnSetSequence = std::move(AValue); }

    // ---- Settings ----
    bool ReadOnly() const;
    void SetReadOnly(bool AValue);
    int32_t RemoteReadSize() const { return FRemoteReadSize; }
    void SetRemoteReadSize(int32_t AValue);
    bool AutoDisplayLabels() const { return FAutoDisplayLabels; }
    void SetAutoDisplayLabels(bool AValue);
    bool CopyOnAppend() const { return FCopyOnAppend; }
    void SetCopyOnAppend(bool AValue) { FCopyOnAppend = AValue; }
    THLVYearMonthIntervalType GetYearMonthIntervalTypeForField(const String& AFieldName);
    THLVDayTimeIntervalType GetDayTimeIntervalTypeForField(const String& AFieldName);
    String GetCollationForField(const String& AFieldName);

    // ---- Filters and search (hlvcomps_dataset_filter.cpp) ----
    // The Filter text is compiled by the cursor into a filter of its own (with its indexes where they answer it)
    // while filtering is in effect; the same text and options keep the compiled filter (0: none).
    int32_t ExprFilterHandle() const { return FExprFilterHandle; }
    // The time the cursor reported for applying the current filter.
    double FilterExecutionTime() const { return FFilterExecutionTime; }
    // One call of the cursor's locate (its indexes where they serve the key fields); values missing at the end of
    // AKeyValues search for nulls; "No fields specified for locate".
    bool Locate(const String& AKeyFields, const std::vector<Variant>& AKeyValues, TLocateOptions AOptions) override;
    using TDataSet::Locate;

    // ---- Data transfer (hlvcomps_dataset_filter.cpp) ----
    // The cursor stream form of the visible rows: loading inserts the stream's rows (read from its start);
    // saving writes at the stream's position.
    void LoadFromStream(TPlatformStream& ASourceStream);
    void SaveToStream(TPlatformStream& ADestStream);
    // Text files of a store of the session, as IMPORT TABLE and EXPORT TABLE read and write them (their
    // privileges checked); the dataset's filter decides which rows are exported.
    virtual void Import(const String& AImportFile, const String& AStoreName, const THLVStringsArray& AColumnsToImport,
                        const THLVTextFileSettings& ASettings = {});
    virtual void Export(const String& AExportFile, const String& AStoreName, const THLVStringsArray& AColumnsToExport,
                        const THLVTextFileSettings& ASettings = {});

    // ---- Record locks and cached updates (hlvcomps_dataset_cache.cpp) ----
    // The active record's row locked (the session's retry count and wait time) until unlocked; a lock another
    // session holds is the engine's error.
    void LockCurrentRecord();
    void UnlockCurrentRecord();
    void UnlockAllRecords();
    bool RecordIsLocked();
    // The update counter of the active record's row as last read.
    int32_t RecordUpdateCounter();
    void FlushBuffers();
    // While caching, reads and writes go to the caching cursor the base cursor gave; applying writes them to the
    // base cursor (a failure keeps every cached change, to apply again or cancel), cancelling drops them. The
    // filter settings move aside while caching and come back afterwards.
    bool CachingUpdates() const { return FCachingUpdates; }
    bool CachedUpdatesModified() const { return FCachedUpdatesModified; }
    void BeginCachedUpdates();
    void ApplyCachedUpdates(THLVApplyUpdatesOptions AOptions = 0);
    void CancelCachedUpdates();

    // ---- Update object and provider hooks (hlvcomps_dataset_cache.cpp) ----
    // The two-way link with an update object: the object that belonged to another dataset leaves it first, and
    // the object this dataset had is told it has none.
    THLVDataSetUpdateObject* UpdateObject() const { return FUpdateObject; }
    void SetUpdateObject(THLVDataSetUpdateObject* AValue);
    using TUpdateRecordEvent =
        std::function<void(TDataSet* ADataSet, TUpdateKind AUpdateKind, TUpdateAction& AUpdateAction)>;
    void SetOnUpdateRecord(TUpdateRecordEvent AValue) { FOnUpdateRecord = std::move(AValue); }
    // Whether the program's handler wrote the change of ADelta itself (it answers uaApplied); the update object is
    // never applied here.
    virtual bool PSUpdateRecord(TUpdateKind AUpdateKind, TDataSet* ADelta);
    // The failure of a change as an update error: an engine failure keeps its code; APrevious (may be nullptr)
    // gives the previous code.
    std::unique_ptr<EUpdateError> PSGetUpdateException(std::exception_ptr AError, const EUpdateError* APrevious);
    // The rows are read again from the cursor.
    void PSReset();
    bool PSIsSQLSupported() const { return true; }

    // Adds a parameter of the engine parameter type to the collection.
    static TParam& AddParam(const String& AName, int32_t AEngineParamType, TParams& AParams);

protected:
    // The cursor to open (nullptr here: "Error creating table handle").
    virtual THLVCursor* CreateHandle() { return nullptr; }
    virtual void DestroyHandle();
    virtual void InitializeHandle() {}
    virtual void FinalizeHandle() {}
    // One field definition per cursor column (the framework's list cleared first).
    void AddFieldDefs(THLVCursor& ACursor);
    virtual void UpdateDisplayLabels();
    virtual void UpdateFieldOrigins();
    virtual void DoSetSequence(int32_t AValue);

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
    bool GetCanModify() const override;
    void InternalSetToRecord(TRecordBuffer ABuffer) override;
    void GetBookmarkData(TRecordBuffer ABuffer, TBookmark& ABookmark) override;
    void SetBookmarkData(TRecordBuffer ABuffer, const TBookmark& ABookmark) override;
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer ABuffer) override;
    void SetBookmarkFlag(TRecordBuffer ABuffer, TBookmarkFlag AValue) override;
    void InternalGotoBookmark(const TBookmark& ABookmark) override;
    void ClearCalcFields(TRecordBuffer ABuffer) override;
    void InternalInitRecord(TRecordBuffer ABuffer) override;
    // Editing through the cursor: Edit reads the row again (locked under the pessimistic protocol) and keeps the
    // record as it was for the old values; Post inserts or updates and leaves the cursor on the written row.
    void InternalEdit() override;
    void InternalPost() override;
    void InternalCancel() override;
    void InternalDelete() override;
    void InternalRefresh() override;
    // With CopyOnAppend a new record starts as a copy of the row that was current (the row in front of which it is
    // inserted, the last row for an append), and its old values are those; otherwise it has no old values.
    void DoOnNewRecord() override;
    bool FilterTextSupported() const override { return true; }
    // The cursor filters the rows (the Filter expression and OnFilterRecord as its row handler), so that its row
    // count, locate and walks see the same rows; the framework keeps only master/detail.
    bool FrameworkFiltersRecords() const override { return false; }
    virtual void SaveFilterSettings();
    virtual void ClearFilterSettings();
    virtual void RestoreFilterSettings();
    // Every record buffer's row is made anew on the cursor now in use (the record layout stays: a cursor whose
    // bookmarks differ in size is refused), and the filter row connected again.
    virtual void RebuildRecordBuffers();
    void FilterChanged() override;

private:
    THLVCursor* FHandle = nullptr;
    // The cursor-row pool: a buffer keeps its row's slot number.
    std::vector<std::unique_ptr<THLVCursorRow>> FCursorRows;
    int32_t FNumCursorRows = 0;
    int32_t FNumUsedCursorRows = 0;
    std::unique_ptr<THLVContainedBookmarkValues> FBookmarkValues1;
    std::unique_ptr<THLVContainedBookmarkValues> FBookmarkValues2;
    bool FReadOnly = false;
    bool FCanModify = false;
    TRecordBuffer FFilterRecordBuffer = nullptr;
    TRecordBuffer FOldRecordBuffer = nullptr;
    int32_t FBookmarkSize = 0;
    int32_t FBookmarkOffset = 0;
    int32_t FRecordInfoOffset = 0;
    int32_t FRecordBufferSize = 0;
    bool FAutoDisplayLabels = false;
    bool FCopyOnAppend = false;
    int32_t FRemoteReadSize = 10;
    TField* FSequenceField = nullptr;
    THLVSetSequenceEvent FOnSetSequence;
    int32_t FExprFilterHandle = 0;
    String FExprFilterText;
    TFilterOptions FExprFilterOptions;
    double FFilterExecutionTime = 0;
    bool FCachingUpdates = false;
    bool FCachedUpdatesModified = false;
    THLVCursor* FCachedHandle = nullptr;
    bool FSaveFiltered = false;
    String FSaveFilterText;
    TFilterOptions FSaveFilterOptions;
    int32_t FSaveExprFilterHandle = 0;
    String FSaveExprFilterText;
    TFilterOptions FSaveExprFilterOptions;
    double FSaveFilterExecutionTime = 0;
    THLVDataSetUpdateObject* FUpdateObject = nullptr;
    TUpdateRecordEvent FOnUpdateRecord;
    void EndCachedUpdates();
    // Import or Export through the cursor; the position is read again afterwards.
    void TextTransfer(bool AImport, const String& AFile, const String& AStoreName, const THLVStringsArray& AColumns,
                      const THLVTextFileSettings& ASettings);
    // Drops the compiled filter (the cursor closes, or its text changed).
    void DropExprFilter();
    // While filtering is in effect and OnFilterRecord is assigned, the cursor asks the handler about every row it
    // would show (read into the filter record's row); otherwise the cursor has no row handler.
    void ConnectFilterRow();

    int32_t AcquireCursorRow(bool ACreateComputedColumns);
    void ReleaseCursorRow(int32_t ASlot);
    void FreeCursorRows();
    void AllocSpecialBuffers();
    void FreeSpecialBuffers();
    // Whether the cursor's bookmark is its row number (no bookmark columns).
    bool RowNumberBookmarks();
    int32_t ComputeBookmarkSize();
    void ComputeRecordLayout(bool AComputeBookmarkSize);
    void ReadCurrentRow(TRecordBuffer ABuffer);
    // Dest's row takes Source's values; everything after the slot number is copied.
    void CopyRecordBuffer(TRecordBuffer ASource, TRecordBuffer ADest);
    int32_t RecordNumber(TRecordBuffer ABuffer) const;
    void SetRecordNumber(TRecordBuffer ABuffer, int32_t AValue) const;
    void ValuesToBookmark(THLVCursorRow& ARow, uint8_t* ABookmark);
    // Loads a bookmark into a holder (nullptr clears it); false when the bookmark has another size.
    bool BookmarkToValues(THLVContainedBookmarkValues& AHolder, const uint8_t* ABookmark);
    bool SetToBookmark(const uint8_t* ABookmark);
    // The value of a data field in the row of a buffer.
    THLVValue& FieldValue(TRecordBuffer ABuffer, const TField* AField);
    THLVCursorColumn* FindCursorColumn(const String& AFieldName);
};

} // namespace hlv
