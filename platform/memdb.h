// In-memory back-end of the data-access framework, for tests: a connection holding tables with their field and index
// definitions and rows, transactions over them, and a dataset that opens a table for browsing and editing or runs
// the SQL forms that the standard dataset commands use.
#pragma once

#include <memory>
#include <vector>

#include "platform/db.h"

// One table: definitions and rows (one Variant per field, in field order).
struct TMemTableData {
    explicit TMemTableData(String AName) : Name(std::move(AName)) {}
    String Name;
    TFieldDefs FieldDefs;
    TIndexDefs IndexDefs;
    std::vector<std::vector<Variant>> Rows;
};

class TMemConnection : public TCustomConnection {
public:
    TMemConnection() = default;
    ~TMemConnection() override;

    // Raises "Table '%s' already exists".
    TMemTableData& CreateTable(const String& AName);
    void DropTable(std::u16string_view AName);
    TMemTableData* FindTable(std::u16string_view AName) const;
    // Raises "Table '%s' does not exist".
    TMemTableData& TableByName(std::u16string_view AName) const;
    // Adds a row, converted and checked like an INSERT (types, required fields, unique keys).
    void AddRow(std::u16string_view ATableName, const std::vector<Variant>& AValues);

    // A value converted to each field's type, required fields present and primary and unique keys unique ("Key
    // violation"); ASkipRow is the row being replaced (-1: none).
    static void CheckRow(const TMemTableData& ATable, std::vector<Variant>& AValues, int64_t ASkipRow);

    // When not empty, connecting fails with this message (a server that cannot be reached).
    void SetConnectError(String AMessage) { FConnectError = std::move(AMessage); }
    int ConnectCount() const { return FConnectCount; }

protected:
    bool GetConnected() const override { return FConnected; }
    void DoConnect() override;
    void DoDisconnect() override { FConnected = false; }
    // The rows of every table are saved at the start and put back by a rollback (definitions are not
    // transactional).
    void DoStartTransaction() override;
    void DoCommit() override { FSnapshot.clear(); }
    void DoRollback() override;
    // Table names in name order.
    void DoGetTableNames(TStringArray& AList, bool ASystemTables) override;

private:
    std::vector<std::unique_ptr<TMemTableData>> FTables;
    std::vector<std::pair<String, std::vector<std::vector<Variant>>>> FSnapshot;
    String FConnectError;
    bool FConnected = false;
    int FConnectCount = 0;
};

struct TMemStatement;

// A dataset of a TMemConnection. With TableName set and no SQL it opens the table itself, editable (Edit, Append,
// Post write the table's rows). With SQL it prepares and runs these forms (identifiers bare or in double quotes,
// keywords in any case, values ":param", 'text', numbers or NULL):
//   SELECT * | column [, ...] FROM table [WHERE condition]
//   INSERT INTO table [(column, ...)] VALUES (value, ...)
//   UPDATE table SET column = value | COALESCE(value, column) [, ...] [WHERE condition]
//   DELETE FROM table [WHERE condition]
// where a condition is comparisons "a = b" joined by AND, each side a column, a value or UPPER(either). A
// comparison with NULL never holds. Preparing types the parameters of unknown type by the column they meet.
class TMemDataSet : public TCustomQuery {
public:
    TMemDataSet();
    ~TMemDataSet() override;

    const String& TableName() const { return FTableName; }
    void SetTableName(const String& ATableName);
    // The table's index definitions (table mode), filled by UpdateIndexDefs.
    TIndexDefs& IndexDefs() { return FIndexDefs; }
    void UpdateIndexDefs() override;

    bool GetFieldData(TField* AField, void* ABuffer) override;
    // Rows the cursor walks; the active record's place among them (1-based; 0 for a new record).
    int GetRecordCount() override;
    int GetRecNo() override;
    // Moves to the row at that place (1-based).
    void SetRecNo(int ARecNo) override;
    bool BookmarkValid(const TBookmark& ABookmark) override;
    void SetFieldData(TField* AField, const void* ABuffer) override;
    std::unique_ptr<TPlatformStream> CreateBlobStream(TField* AField, TBlobStreamMode AMode) override;

protected:
    bool IsCursorOpen() const override { return FCursorOpen; }
    void InternalOpen() override;
    void InternalClose() override;
    void InternalInitFieldDefs() override;
    void InternalFirst() override { FPosition = -1; }
    void InternalLast() override;
    void InternalSetToRecord(TRecordBuffer ABuffer) override;
    // A bookmark is the row's place among the rows the cursor walks (8 bytes).
    void GetBookmarkData(TRecordBuffer ABuffer, TBookmark& ABookmark) override;
    void SetBookmarkData(TRecordBuffer ABuffer, const TBookmark& ABookmark) override;
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer ABuffer) override;
    void SetBookmarkFlag(TRecordBuffer ABuffer, TBookmarkFlag AValue) override;
    TGetResult GetRecord(TRecordBuffer ABuffer, TGetMode AGetMode, bool ADoCheck) override;
    TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(TRecordBuffer& ABuffer) override;
    void ClearCalcFields(TRecordBuffer ABuffer) override;
    bool GetCanModify() const override { return FCursorOpen && SQL().empty() && !FTableName.empty(); }
    void InternalInitRecord(TRecordBuffer ABuffer) override;
    void InternalPost() override;
    void InternalDelete() override;
    void InternalGotoBookmark(const TBookmark& ABookmark) override;
    void InternalPrepare() override;
    void InternalUnprepare() override;
    int64_t InternalExecute() override;

private:
    TMemConnection& MemConnection() const;
    TMemTableData& Table() const;

    String FTableName;
    TIndexDefs FIndexDefs;
    std::unique_ptr<TMemStatement> FStatement;
    bool FCursorOpen = false;
    // The rows the cursor walks: the table's own (table mode) or the result of a SELECT.
    std::vector<std::vector<Variant>>* FRows = nullptr;
    std::vector<std::vector<Variant>> FResult;
    int64_t FPosition = -1;
};
