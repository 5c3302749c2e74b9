// The cursor interface: THLVCursor is the open table, view or result set that the dataset components, the SQL layer
// and the server work through (navigation, bookmarks, ranges, filters, locate and find, row editing with row locks,
// cached updates, import and export, stream load and save). The local engine and the remote client implement it;
// the base fixes the order of the operations and supplies the behaviour that does not depend on where the rows are.
// Its companions tie the catalog's columns and indexes to one cursor: cursor columns, mapped column lists, the
// cursor's indexes and bookmark columns, and the cursor row with its values, bookmark values and key values.
//
// Stream form of a cursor row: Integer Number, Byte Status, Integer Version, UpdateCounter, InternalCounter, the
// row values' stream form (with their modified flags when asked), then with StreamBlobs the BLOB section: Integer N
// (the BLOB and CLOB columns whose value is modified), and for each of them in column order Integer position,
// Integer size S and S bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <new>

#include "hlv/common/hlvthread.h"
#include "hlv/sql/hlvcatalogobj.h"
#include "hlv/sql/hlvrow.h"
#include "hlv/sql/hlvvalue.h"

namespace hlv {

class THLVCursor;
class THLVCursorRow;
class THLVExprToken;

using THLVStringsArray = TStringArray;

// ---- Columns and indexes of a cursor --------------------------------------------------------------------------------

// A column that a cursor exposes, standing for a table column (by ID).
class THLVCursorColumn : public THLVCatalogObject {
public:
    using THLVCatalogObject::THLVCatalogObject;

    // Resolved on first use among the Columns of the cursor that owns the list (by ID; 401 when absent), then
    // cached until the dependencies are reset.
    THLVColumn* SourceColumn();
    // Caches the column and takes its ID.
    void SetSourceColumn(THLVColumn* AValue);
    int32_t SourceColumnID() const { return FSourceColumnID; }
    void SetSourceColumnID(int32_t AValue);

    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override;
    bool Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const override;
    // The catalog object's form, then Integer source column ID.
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override;
    void Load(THLVMemoryStream& AStream) override;
    // A cursor column is known by its source column's ID and has no name of its own to check.
    void Validate() override {}

protected:
    void ResetDependencies() override
    {
        THLVCatalogObject::ResetDependencies();
        FSourceColumn = nullptr;
    }

private:
    int32_t FSourceColumnID = 0;
    THLVColumn* FSourceColumn = nullptr;
};

class THLVCursorColumns : public THLVCatalogObjects {
public:
    explicit THLVCursorColumns(THLVCursor* AOwnerCursor) : THLVCursorColumns(AOwnerCursor, true) {}

    THLVCursor* Cursor() const { return FCursor; }
    String GetTypeName() const override { return u"column"; }
    THLVCursorColumn* GetCursorColumn(int32_t AIndex) const
    {
        return static_cast<THLVCursorColumn*>(Objects(AIndex));
    }

protected:
    THLVCursorColumns(THLVCursor* AOwnerCursor, bool AOwnsObjects);
    THLVConfigObject* NewObjectInstance() override;

private:
    THLVCursor* FCursor;
};

// A list of references to the cursor columns of a cursor.
class THLVMappedCursorColumns : public THLVCursorColumns {
public:
    explicit THLVMappedCursorColumns(THLVCursor* AOwnerCursor) : THLVCursorColumns(AOwnerCursor, false) {}

    // Integer count, then the Integer Position of each member in the cursor's CursorColumns.
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override;
    // Clears the list and adds the cursor column at each position read; a count or position that the cursor does
    // not have raises 1003.
    void Load(THLVMemoryStream& AStream) override;
};

// A list of references to table columns.
class THLVMappedColumns : public THLVColumns {
public:
    THLVMappedColumns() : THLVColumns(nullptr, nullptr, false) {}

    // From mapped cursor columns: the source column of each, in order; otherwise the column list's assignment.
    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override;
};

class THLVCursorIndexes : public THLVIndexes {
public:
    explicit THLVCursorIndexes(THLVCursor* AOwnerCursor);

    THLVCursor* Cursor() const { return FCursor; }
    // The list goes to another cursor with the column list it resolves in (see THLVCursorDefinition).
    void SetCursor(THLVCursor* ACursor) { FCursor = ACursor; }
    // The cursor's Columns.
    THLVColumns* Columns() const override;

private:
    THLVCursor* FCursor;
};

// A column of a bookmark: an index column resolved in its list's Columns.
class THLVBookmarkColumn : public THLVIndexColumn {
public:
    using THLVIndexColumn::THLVIndexColumn;

    String GetTypeName() const override { return u"bookmark column"; }
    // The index column's assignment, taking over the other column's resolved source column.
    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override;

protected:
    THLVColumns* SourceColumns() const override;
};

class THLVBookmarkColumns : public THLVIndexColumns {
public:
    explicit THLVBookmarkColumns(THLVColumns* AColumnsToUse) : FColumns(AColumnsToUse) {}

    THLVColumns* Columns() const { return FColumns; }
    String GetTypeName() const override { return u"bookmark column"; }

protected:
    THLVConfigObject* NewObjectInstance() override;

private:
    THLVColumns* FColumns;
};

// ---- Values of a cursor row -----------------------------------------------------------------------------------------

// The values of one cursor row over the cursor's Columns, bound to the row's buffer; BLOBs and computed columns go
// through the cursor.
class THLVCursorRowValues : public THLVRowValues {
public:
    THLVCursorRowValues(THLVCursorRow* AOwnerRow, THLVColumns* AColumnsToUse, bool ACreateComputed);

    THLVCursorRow* CursorRow() const { return FCursorRow; }
    void LoadBlob(int32_t ABlockNumber, THLVMemoryStream& AStream, bool ACompressed) override;
    void SaveBlob(int32_t ARowVersion, int32_t& ABlockNumber, THLVMemoryStream& AStream, int32_t ACompression,
                  int32_t& AStoredSize) override;
    void EvaluateComputedColumn(THLVExprToken* AToken, THLVValue& AValue) override;

private:
    THLVCursorRow* FCursorRow;
};

// One owned value per cursor column, typed like its source column.
class THLVContainedCursorColumnValues : public THLVValues {
public:
    explicit THLVContainedCursorColumnValues(THLVCursorColumns* AOwnerCursorColumns);

    THLVCursorColumns* CursorColumns() const { return FCursorColumns; }

protected:
    bool GetOwnsValues() override { return true; }

private:
    THLVCursorColumns* FCursorColumns;
};

// Key values of a row: references to the row's values with the collations and directions of the active index.
class THLVCursorKeyValues : public THLVKeyValues {
public:
    explicit THLVCursorKeyValues(THLVCursorRow* AOwnerRow);

    THLVCursorRow* CursorRow() const { return FCursorRow; }
    int32_t GetColumnCollation(int32_t AIndex) override;
    bool GetColumnDescending(int32_t AIndex) override;
    // Under an index of type 0, 2 or 3 the row's first value (the row ID); otherwise 0.
    int32_t GetRowID() override;
    void SetRowID(int32_t /*AValue*/) override {}

private:
    THLVCursorRow* FCursorRow;
};

class THLVBookmarkValues : public THLVCursorKeyValues {
public:
    using THLVCursorKeyValues::THLVCursorKeyValues;
};

// Key values that own one value per column of the active index (ranges, search values, bookmarks kept apart from
// any row).
class THLVContainedCursorKeyValues : public THLVKeyValues {
public:
    // Without an active index the list is empty.
    explicit THLVContainedCursorKeyValues(THLVCursor* AOwnerCursor);

    THLVCursor* Cursor() const { return FCursor; }
    int32_t GetColumnCollation(int32_t AIndex) override;
    bool GetColumnDescending(int32_t AIndex) override;
    int32_t GetRowID() override { return FRowID; }
    void SetRowID(int32_t AValue) override { FRowID = AValue; }

protected:
    bool GetOwnsValues() override { return true; }

private:
    THLVCursor* FCursor;
    int32_t FRowID = 0;
};

class THLVContainedBookmarkValues : public THLVContainedCursorKeyValues {
public:
    using THLVContainedCursorKeyValues::THLVContainedCursorKeyValues;
};

// ---- Cursor row -----------------------------------------------------------------------------------------------------

class THLVCursorRow : public THLVBaseObject {
public:
    THLVCursorRow(THLVCursor* AOwner, bool ACreateComputedColumns);
    ~THLVCursorRow() override;

    THLVCursor* Cursor() const { return FCursor; }
    THLVMemoryStream& BufferStream() { return *FBufferStream; }
    int32_t Number() const { return FNumber; }
    void SetNumber(int32_t AValue) { FNumber = AValue; }
    uint8_t Status() const { return FStatus; }
    void SetStatus(uint8_t AValue) { FStatus = AValue; }
    int32_t Version() const { return FVersion; }
    void SetVersion(int32_t AValue) { FVersion = AValue; }
    int32_t UpdateCounter() const { return FUpdateCounter; }
    void SetUpdateCounter(int32_t AValue) { FUpdateCounter = AValue; }
    int32_t InternalCounter() const { return FInternalCounter; }
    void SetInternalCounter(int32_t AValue) { FInternalCounter = AValue; }
    THLVCursorRowValues& Values() { return *FValues; }
    THLVBookmarkValues& BookmarkValues() { return *FBookmarkValues; }
    THLVCursorKeyValues& KeyValues() { return *FKeyValues; }

    // The bookmark values refer anew to the row values of the cursor's bookmark columns.
    void ResetBookmarkValues();
    // The five identity fields and the values.
    virtual void Assign(THLVCursorRow& AFromRow);
    // Equal identity fields and values (whole values, case respected).
    bool Compare(THLVCursorRow& ARowToCompare);
    // Every value NULL.
    void Initialize();
    // The five identity fields zero: the row stands for no row of a table (none is current, or a new row).
    void ClearIdentity();
    virtual void Save(THLVMemoryStream& AStream) { Save(AStream, false, false); }
    virtual void Load(THLVMemoryStream& AStream) { Load(AStream, false, false); }
    virtual void Save(THLVMemoryStream& AStream, bool AStreamModified, bool AStreamBlobs);
    // A stream that ends early gives zeros for what is missing; a BLOB section that names a column the row does not
    // have, or a size the stream cannot hold, raises 1003.
    virtual void Load(THLVMemoryStream& AStream, bool AStreamModified, bool AStreamBlobs);

protected:
    void SaveBlobSection(THLVMemoryStream& AStream);
    void LoadBlobSection(THLVMemoryStream& AStream);

private:
    THLVCursor* FCursor;
    std::unique_ptr<THLVMemoryStream> FBufferStream;
    int32_t FNumber = 0;
    uint8_t FStatus = 0;
    int32_t FVersion = 0;
    int32_t FUpdateCounter = 0;
    int32_t FInternalCounter = 0;
    std::unique_ptr<THLVCursorRowValues> FValues;
    std::unique_ptr<THLVBookmarkValues> FBookmarkValues;
    std::unique_ptr<THLVCursorKeyValues> FKeyValues;
};

// ---- Cursor ---------------------------------------------------------------------------------------------------------

using THLVFilterRowEvent = std::function<void(bool& AAccept)>;

enum THLVApplyUpdatesOption : uint8_t { aoMergeDuplicateInserts, aoIgnoreMissingUpdates, aoInsertMissingUpdates };
// A set of apply options; option n is bit n.
using THLVApplyUpdatesOptions = uint8_t;

// The object behind a filter handle of a cursor. A remote cursor keeps its filters in a handle table, which numbers
// them; a local cursor numbers its filters itself (1 up, SetHandle), in no table.
class THLVFilter : public THLVHandleObject {
public:
    int32_t Handle() const { return FCursorHandle != 0 ? FCursorHandle : THLVHandleObject::Handle(); }
    void SetHandle(int32_t AValue) { FCursorHandle = AValue; }

private:
    int32_t FCursorHandle = 0;
};

// A cursor's copies of its table's definition: the columns, the bookmark columns over them (built for the index
// BookmarkIndex, -1: none) and the indexes. A closing cursor may hand them to the next cursor on the same table
// definition, which then copies nothing.
struct THLVCursorDefinition {
    int32_t CharacterSet = 0;
    std::unique_ptr<THLVColumns> Columns;
    std::unique_ptr<THLVBookmarkColumns> BookmarkColumns;
    std::unique_ptr<THLVCursorIndexes> Indexes;
    int32_t BookmarkIndex = -1;
};

// Takes back a cursor that its caller deletes, to hand it out again (a prepared query keeps its result cursor for its
// next execution).
class THLVCursorKeeper {
public:
    // True when the keeper took the cursor, which is then not freed; false: the delete frees it. Called once per
    // delete, with the cursor's keeper already cleared.
    virtual bool TakeBack(THLVCursor* ACursor) noexcept = 0;

protected:
    ~THLVCursorKeeper() = default;
};

class THLVCursor : public THLVHandleObject {
public:
    THLVCursor(const String& ACursorName, int32_t ACharacterSetToUse, bool AOpenReadOnly, bool AOpenExclusive);
    ~THLVCursor() override;
    // Deleting a cursor that has a keeper hands it to the keeper first (see THLVCursorKeeper); any other is freed.
    static void operator delete(THLVCursor* ACursor, std::destroying_delete_t);
    THLVCursorKeeper* Keeper() const { return FKeeper; }
    void SetKeeper(THLVCursorKeeper* AKeeper) { FKeeper = AKeeper; }

    const String& Name() const { return FName; }
    int32_t CharacterSet() const { return FCharacterSet; }
    bool ReadOnly() const { return FReadOnly; }
    bool Exclusive() const { return FExclusive; }
    bool BoF() const { return FBOF; }
    bool EoF() const { return FEOF; }
    int32_t RowsToRead() const { return FRowsToRead; }
    void SetRowsToRead(int32_t AValue) { FRowsToRead = AValue; }
    THLVColumns& Columns() { return *FColumns; }
    THLVCursorColumns& CursorColumns() { return *FCursorColumns; }
    THLVBookmarkColumns& BookmarkColumns() { return *FBookmarkColumns; }
    bool BookmarkRowID() const { return FBookmarkRowID; }
    THLVCursorIndexes& Indexes() { return *FIndexes; }
    THLVRowLocks& RowLocks() { return *FRowLocks; }
    const THLVFilterRowEvent& OnFilterRow() const { return FOnFilterRow; }
    void SetOnFilterRow(THLVFilterRowEvent AValue) { FOnFilterRow = std::move(AValue); }
    THLVCursorRow* FilterRow() const { return FFilterRow; }
    void SetFilterRow(THLVCursorRow* AValue) { FFilterRow = AValue; }
    int32_t ActiveIndex() { return GetActiveIndex(); }
    int32_t RowNumber() { return GetRowNumber(); }
    int32_t RowCount() { return GetRowCount(); }
    int32_t TotalRowCount() { return GetTotalRowCount(); }
    bool RowLocked() { return GetRowLocked(); }

    // ---- Virtual operations, in the interface's order ----------------------------------------------------------
    // -1 for none in the base.
    virtual int32_t GetActiveIndex();
    // Used by implementations after they switch index (before they store the new number): for a number that
    // differs from the active one and lies within Indexes, the bookmark columns, BookmarkRowID, the active index
    // name and the filter row's bookmark values follow the index.
    virtual void SetActiveIndex(int32_t AValue);
    virtual bool GetRangeInEffect();
    virtual THLVKeyValues* GetRangeStartValues();
    virtual THLVKeyValues* GetRangeEndValues();
    // Code 1000 "An error occurred with the cursor %s (%s)" with "An attempt was made to update a read-only cursor".
    [[noreturn]] virtual void RaiseReadOnlyError();
    virtual bool CalcBoF() { return FBOF; }
    virtual bool CalcEoF() { return FEOF; }
    // Code 1001 "A filter error occurred (%s)".
    [[noreturn]] virtual void RaiseFilterError(const String& AMessage);
    virtual bool GetFiltersInEffect();
    virtual double GetFilterExecutionTime();
    // 0 when there is no current row.
    virtual int32_t GetRowNumber();
    virtual void SetRowNumber(int32_t AValue);
    // The row-lock list holds the current row's number.
    virtual bool GetRowLocked();
    virtual int32_t GetRowCount();
    virtual int32_t GetTotalRowCount();
    // Fills ARow with the current row (number, status, version, counters, values); without a current row the
    // values are cleared and the fields are 0.
    virtual void ReadCurrentRow(THLVCursorRow& ARow);
    // One row forward or backward without the OnFilterRow handler.
    virtual void StepNext();
    virtual void StepPrior();
    // Fills AStream (sizing it) from the BLOB blocks of that row version starting at ABlockNumber, decompressing
    // when ACompressed.
    virtual void LoadBlob(int32_t ARowVersion, int32_t ABlockNumber, bool ACompressed, THLVMemoryStream& AStream);
    virtual void SaveBlob(int32_t ARowVersion, int32_t& ABlockNumber, THLVMemoryStream& AStream,
                          int32_t ACompressionLevel, int32_t& AStoredSize);
    // Evaluates a computed column's expression with ARowValues as the current row and assigns the result to AValue.
    virtual void EvaluateComputedColumn(THLVExprToken* AToken, THLVRowValues& ARowValues, THLVValue& AValue);
    virtual String GetCollationName(int32_t AID);
    virtual void First();
    virtual void Next();
    virtual void Prior();
    virtual void Last();
    // Re-reads the current position; true when it changed.
    virtual bool Refresh();
    // Records the row's number in the row-lock list (the lock on the data is the implementation's).
    virtual void LockRow(THLVCursorRow& ARowToLock, int32_t ARetryCount, int32_t AWaitTime);
    virtual void UnlockRow(THLVCursorRow& ARowToUnlock);
    virtual void UnlockAllRows();
    virtual std::unique_ptr<THLVCursorRow> CreateRow(bool ACreateComputedColumns);
    virtual void InitializeRow(THLVCursorRow& ANewRow) { ANewRow.Initialize(); }
    virtual void GetCurrentRow(THLVCursorRow& ACurrentRow, bool ALockIt);
    // The current row as a new row: number and update counter 0, row ID 0, BLOB contents loaded, every value
    // marked modified.
    virtual void CloneCurrentRow(THLVCursorRow& ANewRow);
    virtual bool Insert(THLVCursorRow& ANewRow);
    virtual bool Update(THLVCursorRow& AExistingRow);
    virtual bool Delete(THLVCursorRow& AExistingRow);
    virtual void Cancel(THLVCursorRow& AExistingRow);
    virtual void Flush();
    virtual bool SetToBookmark(THLVKeyValues& ABookmarkValues);
    virtual void SetToSequenceNumber(int32_t AValue);
    virtual void SetToRowValues(THLVRowValues& AValues);
    virtual bool Locate(THLVMappedCursorColumns& AColumnsToSearch, THLVValues& AColumnValues, int32_t APartialLength,
                        bool ACaseInsensitive);
    // The row's key values refer to the row values of the active index's columns: all of them for -1, else the
    // first min(AColumnCount, index columns).
    virtual void PopulateKey(THLVCursorRow& ARow, int32_t AColumnCount);
    virtual bool Find(THLVKeyValues& AValues, bool ANearestMatch, bool ACaseInsensitive);
    virtual void SetRange(THLVKeyValues& AStartValues, THLVKeyValues& AEndValues);
    virtual void CancelRange();
    virtual void SetSequenceRange(int32_t AStartSeqNumber, int32_t AEndSeqNumber);
    virtual void CancelSequenceRange();
    virtual int32_t CreateFilter(const String& AFilterExpression, bool ACaseInsensitiveMatch, bool ANoPartialMatch,
                                 bool AOptimizationCosts);
    virtual void DropFilter(int32_t AFilterHandle);
    virtual void ActivateFilter(int32_t AFilterHandle);
    virtual void DeactivateFilter(int32_t AFilterHandle);
    virtual void LoadFromStream(THLVStream& ASourceStream, int64_t ABytesToLoad);
    virtual void SaveToStream(THLVStream& ADestinationStream, bool AWriteSize);
    virtual void Import(const String& AImportFile, const String& AStoreName, const THLVStringsArray& AColumnsToImport,
                        int32_t AFormat, int32_t AEncoding, char16_t ADelimiterChar, char16_t AQuoteChar,
                        const String& ADateFormatStr, const String& ATimeFormatStr, const String& AAMStr,
                        const String& APMStr, char16_t ADecimalChar, const String& ATrueStr, const String& AFalseStr,
                        bool AUseHeaders, int32_t AMaxRows);
    virtual void Export(const String& AExportFile, const String& AStoreName, const THLVStringsArray& AColumnsToExport,
                        int32_t AFormat, int32_t AEncoding, char16_t ADelimiterChar, char16_t AQuoteChar,
                        const String& ADateFormatStr, const String& ATimeFormatStr, const String& AAMStr,
                        const String& APMStr, char16_t ADecimalChar, const String& ATrueStr, const String& AFalseStr,
                        bool AIncludeHeaders, int32_t AMaxRows);
    virtual void Copy(THLVCursor& ADestinationCursor);
    virtual void Empty(bool AIgnoreConstraints);
    virtual THLVCursor* StartCachedUpdates();
    virtual void ApplyCachedUpdates(THLVApplyUpdatesOptions AApplyOptions);
    virtual void CancelCachedUpdates();

    // ---- Supplied behaviour -----------------------------------------------------------------------------------
    void CheckReadOnly();
    // The stored flags from CalcBoF and CalcEoF.
    void UpdateBoFEoF();
    // Whether the current row's values in the given columns compare equal to AValues; false without a current row.
    bool CurrentRowMatches(THLVMappedCursorColumns& AColumns, THLVValues& AValues, int32_t APartialLength,
                           bool ACaseInsensitive);
    // The length as text of the last key value when the active index's column at its position is a character
    // column; 0 otherwise.
    int32_t GetPartialKeyLength(THLVKeyValues& AKeyValues);
    // Makes the current row one that OnFilterRow accepts: after a step forward (ADirection 1) or backward (2) the
    // next accepted row that way, else the end; for a position (0) the next accepted row, else the one before. True
    // when it did not move (the row it started on was accepted, or there is no handler or no row).
    bool SeekFilteredRow(int32_t ADirection);
    // A cursor column for every table column that is not hidden, in column order.
    void MapDefaultTableColumns();
    const String& ActiveIndexName() const { return FActiveIndexName; }
    // An equal name (without case) changes nothing; an unknown name raises 401; an empty name selects the primary
    // key, else the first plain index.
    void SetActiveIndexName(const String& AValue);
    // The cursor columns of a ";"-separated list (leading spaces of each name ignored); an unknown name raises 401.
    std::unique_ptr<THLVMappedCursorColumns> GetColumnsForNames(const String& AColumnNames);
    std::unique_ptr<THLVMappedCursorColumns> GetColumnsForNames(const THLVStringsArray& AColumnNames);
    // The cursor columns named like the source columns of an index (-1: the active one), in index order; empty
    // without such an index.
    std::unique_ptr<THLVMappedCursorColumns> GetColumnsForIndex(int32_t AIndexNumber);
    std::unique_ptr<THLVMappedCursorColumns> GetColumnsForActiveIndex() { return GetColumnsForIndex(-1); }
    // The first index that is not a text index whose leading columns are the given columns' table columns in
    // order (for a character column with the ignore-case flag equal to ACaseInsensitive); nullptr when none.
    THLVIndex* GetIndexForColumns(THLVMappedCursorColumns& AColumns, bool ACaseInsensitive);

protected:
    // An operation that an implementation must supply was called on one that does not.
    [[noreturn]] void AbstractCall(const char16_t* AOperation) const;
    // The definition copies leave the cursor, which is not used after (its destructor's last steps; Columns,
    // BookmarkColumns and Indexes are then gone): the cursor columns and the validation row, which refer to the
    // columns, go first.
    std::unique_ptr<THLVCursorDefinition> ReleaseDefinition();
    // A new cursor (no cursor columns yet, no active index) takes over the copies of another.
    void AdoptDefinition(std::unique_ptr<THLVCursorDefinition> ADefinition);

    bool FBOF = false;
    bool FEOF = false;

private:
    String FName;
    int32_t FCharacterSet;
    bool FReadOnly;
    bool FExclusive;
    int32_t FRowsToRead = 1;
    String FActiveIndexName;
    bool FBookmarkRowID = false;
    // The index the bookmark columns were built for (-1: none).
    int32_t FBookmarkIndex = -1;
    THLVFilterRowEvent FOnFilterRow;
    THLVCursorRow* FFilterRow = nullptr;
    // Created in this order and freed in the reverse one.
    std::unique_ptr<THLVColumns> FColumns;
    std::unique_ptr<THLVCursorColumns> FCursorColumns;
    std::unique_ptr<THLVBookmarkColumns> FBookmarkColumns;
    std::unique_ptr<THLVCursorIndexes> FIndexes;
    std::unique_ptr<THLVRowLocks> FRowLocks;
    std::unique_ptr<THLVMappedColumns> FValidateColumns;
    std::unique_ptr<THLVCursorRow> FValidateRow;
    THLVCursorKeeper* FKeeper = nullptr;
};

} // namespace hlv
