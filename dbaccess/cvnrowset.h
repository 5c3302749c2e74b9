// Row sets and schemas of server applications: in-memory rows of a dataset with their columns, several sorts at once
// with searching, loading from a dataset or JSON, and a schema's nested transactions that record every change.
//
// A schema stands for one database (its name is the database's name) and owns its row sets, one per dataset (a row
// set's name is the dataset's name). A row set's rows live in its ID sort, kept in row-number order; every other sort
// holds references to the same rows. While the schema is in a transaction, every insert, update and delete of a row
// set that takes part in transactions is recorded as an operation holding copies of the rows; committing a nested
// transaction hands its operations to the parent, rolling back undoes them, and the outermost transaction's
// operations become the client-transaction JSON (GetCommitTransaction) or are applied to the database directly
// (TCVNDatabaseManager::CommitSchemaTransaction). A schema and its row sets belong to one execution of one server
// application and are used by its thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "dbaccess/cvndatasetjson.h"
#include "dbaccess/cvndbcontext.h"
#include "foundation/cvnjson.h"
#include "foundation/cvnlists.h"
#include "foundation/cvnstream.h"
#include "vm/cvnvalue.h"

class TCVNHTTPParameters;
class TCVNRowSet;
class TCVNRowSetRow;
class TCVNRowSetSort;
class TCVNSchema;

// The type of a row set column: the column type ids of the dataset JSON (0 other ... 9 memo).
using TCVNDataType = TCVNColumnType;

// How a sort orders one of its columns.
enum TCVNSortDirection : int32_t {
    sdNone = 0,       // the column is skipped
    sdAscending = 1,
    sdDescending = 2,
};

enum TCVNRowSetOperationType : int32_t {
    otUnknown = 0,
    otInsert = 1,
    otUpdate = 2,
    otDelete = 3,
};

// The largest row and row-set number; the numbering starts again at 1 after it.
constexpr int32_t MaxRowSetNumber = 2147483647;

// ---- Columns --------------------------------------------------------------------------------------------------------

class TCVNRowSetColumn : public TCVNObject {
public:
    // ALength and AScale are -1 where they do not apply (the "Length" and "Scale" of the dataset columns JSON).
    TCVNRowSetColumn(std::u16string_view AName, TCVNDataType ADataType, int32_t ALength = -1, int32_t AScale = -1);

    const String& Name() const { return FName; }
    TCVNDataType DataType() const { return FDataType; }
    int32_t Length() const { return FLength; }
    int32_t Scale() const { return FScale; }
    // The position in its row set's columns (-1 before it is added to them).
    int32_t Index() const { return FIndex; }

private:
    friend class TCVNRowSetColumns;

    String FName;
    TCVNDataType FDataType;
    int32_t FLength;
    int32_t FScale;
    int32_t FIndex = -1;
};

// A list of columns. A row set's own list owns its columns and keeps each column's Index at its position (and the
// rows' values in step with the columns); other lists (the columns of a sort, the columns of a search) refer to a
// row set's columns. Names compare without regard to ASCII case.
class TCVNRowSetColumns : public TCVNObject {
public:
    // ARowSet: the row set whose own columns these are (they are then owned), or none for a referencing list.
    explicit TCVNRowSetColumns(TCVNRowSet* ARowSet = nullptr);
    ~TCVNRowSetColumns() override;

    bool OwnsColumns() const { return FColumns.OwnsObjects(); }
    int Count() const { return FColumns.Count(); }
    // "List index out of bounds (%s)" outside 0..Count-1.
    TCVNRowSetColumn* GetColumn(int AIndex) const { return FColumns[AIndex]; }
    // The first column of that name, or none.
    TCVNRowSetColumn* GetColumn(std::u16string_view AName) const;
    TCVNRowSetColumn* First() const { return FColumns.First(); }
    TCVNRowSetColumn* Last() const { return FColumns.Last(); }
    // -1 when absent.
    int IndexOf(std::u16string_view AName) const;
    int IndexOf(const TCVNRowSetColumn* AColumn) const { return FColumns.IndexOf(AColumn); }

    // Changes made between BeginUpdate and the outermost EndUpdate report one change at its end.
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    bool Updating() const { return FUpdateCount > 0; }

    // An owning list takes the column (a referencing list refuses it).
    TCVNRowSetColumn* Insert(int AIndex, std::unique_ptr<TCVNRowSetColumn> AColumn);
    TCVNRowSetColumn* Add(std::unique_ptr<TCVNRowSetColumn> AColumn);
    // A referencing list refers to the column (an owning list refuses it).
    void Insert(int AIndex, TCVNRowSetColumn* AColumn);
    void Add(TCVNRowSetColumn* AColumn) { Insert(Count(), AColumn); }
    // An owning list frees the column; a row set's sorts stop using it first.
    void Delete(int AIndex);
    // False when the list does not hold the column.
    bool Remove(const TCVNRowSetColumn* AColumn);
    void Clear();

    // Whether both lists hold the same column objects in the same order.
    bool SameColumns(const TCVNRowSetColumns& AColumns) const;

protected:
    // After every change (at the end of the outermost update): an owning list numbers its columns.
    virtual void Changed();
    virtual void ColumnInserted(int AIndex);
    // Before the column at AIndex leaves the list.
    virtual void ColumnDeleting(int AIndex);

    // Changed unless the list is being updated.
    void NotifyChanged();

private:
    void InsertColumn(int AIndex, TCVNRowSetColumn* AColumn);

    TCVNRowSet* FRowSet; // borrowed: the row set that owns this list, if any
    TCVNObjectList<TCVNRowSetColumn> FColumns;
    int FUpdateCount = 0;
};

// The columns of a sort with a direction each. A change re-sorts the sort unless it is being updated.
class TCVNRowSetSortColumns : public TCVNRowSetColumns {
public:
    explicit TCVNRowSetSortColumns(TCVNRowSetSort* ASort) : FSort(ASort) {}

    TCVNRowSetSort* Sort() const { return FSort; }
    TCVNSortDirection GetDirection(int AIndex) const;
    void SetDirection(int AIndex, TCVNSortDirection ADirection);

protected:
    void Changed() override;
    // A column added to a sort is sorted ascending until told otherwise.
    void ColumnInserted(int AIndex) override;
    void ColumnDeleting(int AIndex) override;

private:
    TCVNRowSetSort* FSort; // borrowed: the sort owns its columns
    std::vector<TCVNSortDirection> FDirections;
};

// ---- Rows -----------------------------------------------------------------------------------------------------------

// The stream of a row's BLOB or memo column. Setting its size or writing to it stores the new size as the value of a
// BLOB column (a memo's text is taken from its stream by TCVNRowSetRow::UpdateFromBlobStream).
class TCVNRowSetRowStream : public TCVNMemoryStream {
public:
    static constexpr int32_t RowStreamBlockSize = 1024;

    TCVNRowSetRowStream(TCVNRowSetRow* ARow, int AIndex);

    TCVNRowSetRow* Row() const { return FRow; }
    int Index() const { return FIndex; }

    void SetSize(int64_t ASize) override;
    int64_t Write(const void* ABuffer, int64_t ACount) override;
    // Size and position 0 (through SetSize, so a BLOB's value follows).
    void Clear();

private:
    friend class TCVNRowSetRow;
    void SizeChanged();

    TCVNRowSetRow* FRow; // borrowed: the row owns its streams
    int FIndex;
};

// One row of a row set: a run-time value per column (strings as String, Booleans as Boolean, integers, dates, times
// and date-times as Integer milliseconds since 1970, floats as Double, a BLOB as an Integer holding its size; the
// undefined value for null), the load-URL query of each BLOB value, and the streams of BLOB and memo columns that
// have been asked for. Row number 0 marks a search pattern. Values are kept in step with the row set's columns.
class TCVNRowSetRow : public TCVNObject, public TCVNParameterRow {
public:
    explicit TCVNRowSetRow(TCVNRowSet* ARowSet, int32_t AID = 0);
    ~TCVNRowSetRow() override;

    TCVNRowSet* RowSet() const { return FRowSet; }
    int32_t ID() const { return FID; }
    void SetID(int32_t AID) { FID = AID; }
    // The number of columns.
    int Count() const;

    // Column indexes are checked against the row set's columns ("List index out of bounds (%s)").
    String GetName(int AIndex) const;
    TCVNDataType GetDataType(int AIndex) const;
    bool GetNull(int AIndex) const;
    // The value; a BLOB that holds a value is loaded first (see GetStream), so the value is its size.
    TCVNValue GetValue(int AIndex) override;
    // Stores the value; ignored for BLOB columns. A memo's stream, when it has one, takes the new text.
    void SetValue(int AIndex, const TCVNValue& AValue) override;
    // A BLOB or memo stream is emptied; the value becomes undefined.
    void Clear(int AIndex);
    // A BLOB or memo column whose stream exists.
    bool GetStreamLoaded(int AIndex) const override;
    // For BLOB and memo columns only (none otherwise): the existing stream, else a new one, positioned at 0. A null
    // value gives an empty stream; a BLOB is loaded through the row set's OnLoadRowColumn (a failure leaves no stream
    // and passes on); a memo's text is written into it as UTF-16.
    TCVNRowSetRowStream* GetStream(int AIndex) override;
    // For a memo column with a stream: the stream's characters, read from the start, become the String value.
    void UpdateFromBlobStream(int AIndex);
    // The load-URL query of a BLOB value ("?column=...&key=value", percent-encoded); empty for other columns.
    const String& GetLoadParameters(int AIndex) const;
    void SetLoadParameters(int AIndex, std::u16string_view AValue);

    // Number 0, every value undefined, every stream freed, no load-URL queries.
    void Initialize();
    // Every value, stream and load-URL query of ARow (and its number when asked).
    void Assign(const TCVNRowSetRow& ARow, bool AIncludeRowID);

    // {"CVNRowID": n, column: value, ...}: null for an undefined value, strings and memos as strings, Booleans,
    // integers, dates, times and date-times as integers, floats as numbers; BLOB and type-0 columns are left out.
    void SaveToJSON(TCVNJSONWriter& AWriter) const;
    // A row object (properties in any order) or null (nothing changes). "CVNRowID" sets the number when
    // AReadRowID, and is skipped otherwise; names of no column are skipped; null makes a value undefined; a BLOB
    // takes a string as its load-URL query (its value becomes 0: not loaded yet); a type-0 column is skipped.
    void LoadFromJSON(TCVNJSONReader& AReader, bool AReadRowID);
    // The current record of ADataSet: each field into the column of its name (fields of no column are skipped).
    // A non-null BLOB field stores its load-URL query (AColumnParameterNames: per field, the parameter names of its
    // BLOB select) and the value 0 until it is loaded; date-time columns move from local time to UTC with ALocalize.
    void LoadFromDataSet(TDataSet& ADataSet, const TCVNColumnParameterNames& AColumnParameterNames, bool ALocalize);

    // ---- TCVNParameterRow
    int ColumnCount() const override { return Count(); }
    String ColumnName(int AIndex) const override { return GetName(AIndex); }
    TCVNColumnType ColumnType(int AIndex) const override { return GetDataType(AIndex); }
    int IndexOfColumn(std::u16string_view AName) const override;

    // The stored value without loading anything (the undefined value for a column the row has no slot for yet).
    const TCVNValue& ValueRef(int AIndex) const;

private:
    friend class TCVNRowSet;
    friend class TCVNRowSetRowStream;

    void CheckIndex(int AIndex) const;
    // Slots for every column (columns added after the row was made get undefined values).
    void EnsureSlots(int AIndex);
    void StoreValue(int AIndex, const TCVNValue& AValue);
    void WriteMemoStream(TCVNRowSetRowStream& AStream, int AIndex);
    // The row set's columns changed: a slot made or dropped at AIndex.
    void ColumnInserted(int AIndex);
    void ColumnDeleted(int AIndex);

    TCVNRowSet* FRowSet; // borrowed: rows belong to their row set
    int32_t FID;
    std::vector<TCVNValue> FValues;
    std::vector<String> FParameters;
    std::vector<std::unique_ptr<TCVNRowSetRowStream>> FStreams;
};

// ---- Sorts ----------------------------------------------------------------------------------------------------------

// One order of a row set's rows: its columns with their directions and case options; ties are broken by row number.
// The ID sort (the row set's first) has no columns, owns the rows and keeps them in row-number order.
class TCVNRowSetSort : public TCVNObject {
public:
    TCVNRowSetSort(TCVNRowSet* ARowSet, bool AOwnsRows);
    ~TCVNRowSetSort() override;

    TCVNRowSet* RowSet() const { return FRowSet; }
    TCVNRowSetSortColumns& Columns() { return *FColumns; }
    const TCVNRowSetSortColumns& Columns() const { return *FColumns; }
    // Setting either re-sorts (unless the sort is being updated).
    bool CaseInsensitive() const { return FCaseInsensitive; }
    void SetCaseInsensitive(bool AValue);
    bool LocaleInsensitive() const { return FLocaleInsensitive; }
    void SetLocaleInsensitive(bool AValue);
    bool OwnsRows() const { return FRows.OwnsObjects(); }
    int Count() const { return FRows.Count(); }
    TCVNRowSetRow* GetRow(int AIndex) const { return FRows[AIndex]; }
    // The position found by the last search.
    int FindIndex() const { return FFindIndex; }

    // Changes between BeginUpdate and the outermost EndUpdate re-sort once, at its end.
    void BeginUpdate() { FColumns->BeginUpdate(); }
    void EndUpdate() { FColumns->EndUpdate(); }
    bool Updating() const { return FColumns->Updating(); }

    // Orders the rows again: a sort that does not own its rows first takes the ID sort's rows.
    void Sort();
    // Binary search for APattern (ties broken by number when the pattern has one or the sort has no columns); with
    // APartialMatch a row's text is cut to the pattern's length. FindIndex becomes the position of the first row that
    // does not come before the pattern (Count when there is none), whether or not it matches.
    bool Find(const TCVNRowSetRow& APattern, bool APartialMatch);

    // The row comparison of this sort: the sort columns in order, each inverted for a descending direction; when all
    // are equal and ATieByNumber, the lower row number first. The ID sort compares row numbers only.
    int CompareRows(const TCVNRowSetRow& ARow, const TCVNRowSetRow& APattern, bool ATieByNumber,
                    bool APartialMatch) const;

private:
    friend class TCVNRowSet;
    friend class TCVNRowSetSortColumns;

    // Inserts at the position the search finds.
    void InsertRow(TCVNRowSetRow* ARow);
    // The position of a stored row (found by its number and values), or -1.
    int PositionOf(const TCVNRowSetRow* ARow);
    void Resort();

    TCVNRowSet* FRowSet; // borrowed: the row set owns its sorts
    std::unique_ptr<TCVNRowSetSortColumns> FColumns;
    bool FCaseInsensitive = false;
    bool FLocaleInsensitive = false;
    TCVNObjectList<TCVNRowSetRow> FRows;
    int FFindIndex = 0;
};

// The sorts of a row set; the first is its ID sort.
class TCVNRowSetSorts : public TCVNObject {
public:
    TCVNRowSetSorts() = default;
    ~TCVNRowSetSorts() override;

    int Count() const { return FSorts.Count(); }
    TCVNRowSetSort* GetSort(int AIndex) const { return FSorts[AIndex]; }
    // -1 when there is no sort; a value outside 0..Count-1 is ignored.
    int ActiveIndex() const { return FActiveIndex; }
    void SetActiveIndex(int AValue);
    TCVNRowSetSort* ActiveSort() const { return FActiveIndex >= 0 ? FSorts[FActiveIndex] : nullptr; }

    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate() { --FUpdateCount; }

private:
    friend class TCVNRowSet;

    TCVNRowSetSort* Add(std::unique_ptr<TCVNRowSetSort> ASort);
    void Delete(int AIndex);
    // An active index of -1 becomes 0 when a sort exists; one at or beyond the count becomes the last sort.
    void AdjustActiveIndex();

    TCVNObjectList<TCVNRowSetSort> FSorts{true};
    int FActiveIndex = -1;
    int FUpdateCount = 0;
};

// ---- Row sets -------------------------------------------------------------------------------------------------------

// Loads the value of a BLOB column into ARowStream: (database name, row set, column name, stream, the parameters of
// the value's load-URL query).
using TCVNLoadRowColumnEvent =
    std::function<void(std::u16string_view ADatabaseName, TCVNRowSet& ARowSet, std::u16string_view AColumnName,
                       TCVNStream& ARowStream, const TCVNHTTPParameters& AParameters)>;

class TCVNRowSet : public TCVNObject {
public:
    // A row set of the schema (none: a row set on its own, which records nothing) with its number and dataset name.
    TCVNRowSet(TCVNSchema* ASchema, int32_t AID, std::u16string_view AName = {});
    ~TCVNRowSet() override;

    TCVNSchema* Schema() const { return FSchema; }
    int32_t ID() const { return FID; }
    const String& Name() const { return FName; }
    void SetName(std::u16string_view AName) { FName = String(AName); }
    TCVNRowSetColumns& Columns() { return *FColumns; }
    const TCVNRowSetColumns& Columns() const { return *FColumns; }
    // The column count times the size of one value.
    int64_t RowSize() const { return static_cast<int64_t>(FColumns->Count()) * static_cast<int64_t>(sizeof(TCVNValue)); }
    // The rows of the active sort.
    int Count() const;
    TCVNRowSetRow* GetRow(int AIndex) const;
    bool IncludeInTransaction() const { return FIncludeInTransaction; }
    void SetIncludeInTransaction(bool AValue) { FIncludeInTransaction = AValue; }
    // The active sort is not the ID sort.
    bool Sorted() const;
    TCVNRowSetSorts& Sorts() { return *FSorts; }
    TCVNRowSetSort* ActiveSort() const { return FSorts->ActiveSort(); }
    TCVNRowSetSort* RowIDSort() const { return FRowIDSort; }
    const TCVNLoadRowColumnEvent& OnLoadRowColumn() const { return FOnLoadRowColumn; }
    void SetOnLoadRowColumn(TCVNLoadRowColumnEvent AValue) { FOnLoadRowColumn = std::move(AValue); }
    // The parameters of the last load-URL query handed to OnLoadRowColumn.
    const TCVNHTTPParameters& LoadRowColumnParameters() const { return *FLoadRowColumnParameters; }
    // Operations of a transaction that hold copies of this row set's rows.
    int TransactionUseCount() const { return FTransactionUseCount; }
    bool FreeAfterTransaction() const { return FFreeAfterTransaction; }

    // A row with that number and a slot per column, for the caller.
    std::unique_ptr<TCVNRowSetRow> CreateNewRow(int32_t ARowID = 0);
    // A new row with the next number and ARow's values, inserted into every sort and recorded as an insert; ARow
    // takes the new number. Returns the stored row.
    TCVNRowSetRow* AddRow(TCVNRowSetRow& ARow);
    // The stored row with ARow's number is recorded as a delete (a copy of ARow) and removed from every sort (the ID
    // sort last, which frees it: ARow may be the stored row itself). No such row: "The row was not found in the
    // rowset (%s)" with ANotFoundError, else nothing (and nothing is recorded).
    void DeleteRow(TCVNRowSetRow& ARow, bool ANotFoundError = true);
    // The stored row with AOldRow's number takes ANewRow's values (it keeps its number) and every sort but the ID
    // sort is re-sorted; recorded as an update with copies of AOldRow and ANewRow. Not found: as for DeleteRow.
    void UpdateRow(TCVNRowSetRow& AOldRow, TCVNRowSetRow& ANewRow, bool ANotFoundError = true);
    // A row of the caller's shown at a position of the active sort, without ownership, numbering or recording (an
    // editor's row that is not added yet). Deleting removes it again; an entry that is no such row stays. The row
    // set lets go of its temporary rows when it is emptied, re-sorted or freed.
    void InsertTemporaryRow(int AIndex, TCVNRowSetRow* ARow);
    void DeleteTemporaryRow(int AIndex);
    // The stored row of that number, or none.
    TCVNRowSetRow* GetRowByID(int32_t ARowID);
    // Its 1-based position in the active sort; 0 when absent.
    int32_t GetRowNoForID(int32_t ARowID);

    // The second sort (made when only the ID sort exists), in update mode, case- and locale-sensitive, with its
    // columns cleared, for the caller to fill.
    TCVNRowSetSort* BeginSort();
    // Ends its update (it is sorted) and makes it active.
    void EndSort();
    // Every sort but the ID sort removed; the ID sort is active.
    void ClearSort();
    // Re-sorts every sort but the ID sort (after values changed in place).
    void SortRows();
    // With the active sort on exactly AColumns and the same case options: a binary search; the 1-based position of
    // the match, else 0, or with ANearestMatch minus the 1-based position of the first row after ARow (0 when no row
    // follows). Otherwise ANearestMatch raises "You can only search for nearest matches in the "%s" dataset when
    // searching on columns that match the current sort order"; without it the first row of the active sort whose
    // AColumns all equal ARow's gives its position, else 0.
    int32_t FindRow(const TCVNRowSetColumns& AColumns, const TCVNRowSetRow& ARow, bool ANearestMatch,
                    bool ACaseInsensitive, bool ALocaleInsensitive, bool APartialMatch);

    // Makes the search pattern row.
    void Initialize();
    // Empty, ClearSort, and the pattern row freed.
    void Reset();
    // Every row freed (the temporary rows let go).
    void Empty();

    // Empty; the columns replaced by one per field: name, column type id (memos as strings), length and scale.
    void LoadColumnsFromDataSet(TDataSet& ADataSet);
    // From the first record to the last: a new row (next number) loaded from the record and inserted into every
    // sort. A failure frees the row being loaded and passes on. Not recorded.
    void LoadRowsFromDataSet(TDataSet& ADataSet, const TCVNColumnParameterNames& AColumnParameterNames,
                             bool ALocalizeDateTimes);
    // The BLOB value of the current record's column into the stream (emptied first).
    void LoadRowColumnFromDataSet(TDataSet& ADataSet, std::u16string_view AColumnName, TCVNStream& ARowStream);
    // {"Rows": [row, ...]}: the rows of the active sort, with the schema's writer.
    String GetRows();
    // Reads {"Rows": [row, ...]}: each row object makes a new row with the next number, or the "CVNRowID" it holds
    // when that number is free; inserted into every sort. Not recorded.
    void LoadRows(std::u16string_view ARowData);

    // Loads a BLOB column's value through OnLoadRowColumn (nothing without a handler or a load-URL query).
    void LoadRowColumn(TCVNRowSetRow& ARow, int AIndex, TCVNStream& AStream);

private:
    friend class TCVNRowSetColumns;
    friend class TCVNRowSetOperation;
    friend class TCVNRowSetSort;
    friend class TCVNSchema;

    int32_t NextRowID();
    TCVNRowSetRow& PatternRow();
    bool Recording() const;
    void Record(TCVNRowSetOperationType AType, const TCVNRowSetRow* ABeforeRow, const TCVNRowSetRow* AAfterRow);
    // Into every sort (ID sort first); on failure out of every sort again and freed.
    TCVNRowSetRow* InsertRow(std::unique_ptr<TCVNRowSetRow> ARow);
    // Out of every sort, the ID sort last (which frees it).
    void RemoveRow(TCVNRowSetRow* ARow);
    bool IsTemporaryRow(const TCVNRowSetRow* ARow) const;
    void ReleaseTemporaryRows();
    // A row whose values are taken out of a JSON reader: a new number, or the one it holds when that is free.
    void ReadRow(TCVNJSONReader& AReader);
    // A deleted row added again (a rollback), under its own number when that is free.
    void RestoreRow(const TCVNRowSetRow& ARow);
    // Every row of this row set that the row set or its schema holds: stored rows, the pattern row, temporary rows
    // and the copies held by operations.
    void ForEachRow(const std::function<void(TCVNRowSetRow&)>& AAction);
    void ColumnInserted(int AIndex);
    void ColumnDeleting(TCVNRowSetColumn* AColumn, int AIndex);
    void AddTransactionUse() { ++FTransactionUseCount; }
    // True when the row set is marked to be freed and no operation holds it any more.
    bool ReleaseTransactionUse();

    TCVNSchema* FSchema; // borrowed: the schema owns its row sets
    int32_t FID;
    String FName;
    std::unique_ptr<TCVNRowSetColumns> FColumns;
    int32_t FLastRowID = 0;
    bool FRowIDWrapped = false;
    std::unique_ptr<TCVNRowSetSorts> FSorts;
    TCVNRowSetSort* FRowIDSort; // borrowed: the first of FSorts
    std::unique_ptr<TCVNRowSetRow> FRowIDRow;
    std::vector<TCVNRowSetRow*> FTemporaryRows; // borrowed: the caller owns them
    bool FIncludeInTransaction = true;
    int FTransactionUseCount = 0;
    bool FFreeAfterTransaction = false;
    std::unique_ptr<TCVNHTTPParameters> FLoadRowColumnParameters;
    TCVNLoadRowColumnEvent FOnLoadRowColumn;
};

// ---- Operations and transactions ------------------------------------------------------------------------------------

// One recorded change: copies of the row before (update, delete) and after it (insert, update). It pins its row set
// until it is freed.
class TCVNRowSetOperation : public TCVNObject {
public:
    TCVNRowSetOperation(TCVNRowSet* ARowSet, TCVNRowSetOperationType AOperationType, const TCVNRowSetRow* ABeforeRow,
                        const TCVNRowSetRow* AAfterRow);
    ~TCVNRowSetOperation() override;

    TCVNRowSet* RowSet() const { return FRowSet; }
    TCVNRowSetOperationType OperationType() const { return FOperationType; }
    TCVNRowSetRow* BeforeRow() const { return FBeforeRow.get(); }
    TCVNRowSetRow* AfterRow() const { return FAfterRow.get(); }

    // {"DataSet", "RowSet", "Operation", "BeforeRow", "AfterRow"}: an operation of the client-transaction request.
    void Save(TCVNJSONWriter& AWriter) const;

private:
    TCVNRowSet* FRowSet; // pinned: counted in its transaction use
    TCVNRowSetOperationType FOperationType;
    std::unique_ptr<TCVNRowSetRow> FBeforeRow;
    std::unique_ptr<TCVNRowSetRow> FAfterRow;
};

// The operations of one transaction level, in order.
class TCVNTransaction : public TCVNObject {
public:
    explicit TCVNTransaction(TCVNSchema* ASchema);
    ~TCVNTransaction() override;

    TCVNSchema* Schema() const { return FSchema; }
    int Count() const { return FOperations.Count(); }
    TCVNRowSetOperation* GetOperation(int AIndex) const { return FOperations[AIndex]; }
    TCVNRowSetOperation* Add(std::unique_ptr<TCVNRowSetOperation> AOperation);
    // Moves the operations of ATransaction to the end of this one, in order (this one owns them then).
    void AddOperations(TCVNTransaction& ATransaction) { FOperations.AddObjects(ATransaction.FOperations); }
    // {"Operations": [operation, ...]}: the client-transaction request.
    void Save(TCVNJSONWriter& AWriter) const;

private:
    TCVNSchema* FSchema; // borrowed
    TCVNObjectList<TCVNRowSetOperation> FOperations{true};
};

// ---- Schemas --------------------------------------------------------------------------------------------------------

class TCVNSchema : public TCVNObject {
public:
    // AName: the database's name.
    explicit TCVNSchema(std::u16string_view AName = {});
    ~TCVNSchema() override;

    const String& Name() const { return FName; }
    void SetName(std::u16string_view AName) { FName = String(AName); }
    int RowSetCount() const { return FRowSets.Count(); }
    bool InTransaction() const { return FInTransaction; }
    // -1 outside transactions; 0 in the outermost.
    int32_t TransactionLevel() const { return FTransactionLevel; }
    // The transaction of the current level, or none.
    TCVNTransaction* ActiveTransaction() const;
    // The transaction of the level below, or none.
    TCVNTransaction* ParentTransaction() const;
    // Changes of row sets that take part in transactions are recorded now.
    bool Recording() const { return FInTransaction && !FRollingBack; }

    // A row set with the next row-set number, for the dataset AName.
    TCVNRowSet* NewRowSet(std::u16string_view AName = {});
    TCVNRowSet* GetRowSet(int AIndex) const { return FRowSets[AIndex]; }
    // None when absent.
    TCVNRowSet* GetRowSetByID(int32_t AID) const;
    // A row set that the schema does not hold is ignored. One whose operations are still held by a transaction leaves
    // the schema's row sets now and is freed with the last of them; any other is freed at once.
    void RemoveRowSet(TCVNRowSet* ARowSet);

    // A new transaction one level deeper.
    void StartTransaction();
    // The active transaction's operations go to the end of the parent's (none at level 0: they are dropped), then
    // the level ends. "No transaction is active" outside transactions.
    void Commit();
    // The active transaction's operations are undone from the last to the first without recording (an insert's row
    // deleted, an update's row given its old values back, a deleted row added again with its number), then the level
    // ends. "No transaction is active" outside transactions.
    void Rollback();
    // In the outermost transaction only: the client-transaction request of its operations; else the empty string.
    String GetCommitTransaction();
    // Reads a client-transaction answer ({"Rows": [{"RowSet", "CVNRowID", "Row"}, ...]}): each "Row" goes into the
    // row of that number of the row set of that number, where both exist (the number itself never changes). Nothing
    // for an empty text.
    void UpdateTransactionRows(std::u16string_view AValue);

    TCVNJSONReader& Reader() { return *FReader; }
    TCVNJSONWriter& Writer() { return *FWriter; }

private:
    friend class TCVNRowSet;
    friend class TCVNRowSetOperation;

    void RecordOperation(std::unique_ptr<TCVNRowSetOperation> AOperation);
    void ForEachOperationRow(const TCVNRowSet* ARowSet, const std::function<void(TCVNRowSetRow&)>& AAction);
    // Frees a removed row set once the last operation that held it has gone.
    void FreeRemovedRowSet(TCVNRowSet* ARowSet);
    void EndTransaction();
    void Undo(TCVNRowSetOperation& AOperation);

    String FName;
    int32_t FLastRowSetID = 0;
    bool FRowSetIDWrapped = false;
    TCVNObjectList<TCVNRowSet> FRowSets{true};
    TCVNObjectList<TCVNRowSet> FRemovedRowSets{true}; // removed, waiting for their operations to go
    bool FInTransaction = false;
    bool FRollingBack = false;
    int32_t FTransactionLevel = -1;
    TCVNObjectList<TCVNTransaction> FTransactions{true};
    std::unique_ptr<TCVNJSONReader> FReader;
    std::unique_ptr<TCVNJSONWriter> FWriter;
};
