// Our own ADO classes on the ODBC layer: a connection with the ADO settings (connection string handed to the driver
// manager, time-outs, isolation level, mode, default database) and transactions, and a query whose ":name"
// parameters are sent as bound "?" markers and whose result set is read into memory (a client-side cursor).
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "platform/db.h"
#include "platform/odbc.h"

enum TCursorLocation { clUseServer, clUseClient };
enum TConnectMode {
    cmUnknown, cmRead, cmWrite, cmReadWrite, cmShareDenyRead, cmShareDenyWrite, cmShareExclusive, cmShareDenyNone
};
enum TIsolationLevel {
    ilUnspecified, ilChaos, ilReadUncommitted, ilBrowse, ilCursorStability, ilReadCommitted, ilRepeatableRead,
    ilSerializable, ilIsolated
};
enum TConnectOption { coConnectUnspecified, coAsyncConnect };
enum TXactAttribute { xaCommitRetaining, xaAbortRetaining };
using TXactAttributes = TEnumSet<TXactAttribute>;
enum TExecuteOption { eoAsyncExecute, eoAsyncFetch, eoAsyncFetchNonBlocking, eoExecuteNoRecords };
using TExecuteOptions = TEnumSet<TExecuteOption>;

// The field type (and size) that a result column or table column of an SQL type is read as: character types as
// Unicode strings, long text as ftWideMemo, every binary type as ftBlob (byte-exact), DECIMAL and NUMERIC as ftBCD
// up to 18 digits with at most 4 decimals and as ftFMTBcd beyond, date, time and time stamp types as ftDate, ftTime
// and ftDateTime, a column whose type name is "bool" or "boolean" as ftBoolean (a driver may report Booleans as
// text), unsigned integers as the unsigned kinds.
TFieldType ODBCFieldType(int16_t ASQLType, uint64_t ASize, int16_t ADecimalDigits, bool AUnsigned,
                         std::u16string_view ATypeName, int32_t& AFieldSize);

class TADOConnection : public TCustomConnection {
public:
    TADOConnection();
    ~TADOConnection() override;

    // The settings of the component. The ODBC binding uses ConnectionString (handed to the driver manager as it
    // is), ConnectionTimeout (login time-out), CommandTimeout (each statement's time-out), DefaultDatabase (the
    // current catalog after connecting), IsolationLevel (applied when it is not the default cursor stability) and
    // Mode (cmRead: a read-only connection). Provider, ConnectOptions, CursorLocation, KeepConnection and Attributes
    // are kept for the definition but change nothing here: results are always read into memory, and a login is
    // never prompted for.
    const String& ConnectionString() const { return FConnectionString; }
    void SetConnectionString(const String& AValue);
    const String& Provider() const { return FProvider; }
    void SetProvider(const String& AValue) { FProvider = AValue; }
    const String& DefaultDatabase() const { return FDefaultDatabase; }
    void SetDefaultDatabase(const String& AValue) { FDefaultDatabase = AValue; }
    int32_t CommandTimeout() const { return FCommandTimeout; }
    void SetCommandTimeout(int32_t AValue) { FCommandTimeout = AValue; }
    int32_t ConnectionTimeout() const { return FConnectionTimeout; }
    void SetConnectionTimeout(int32_t AValue) { FConnectionTimeout = AValue; }
    TConnectOption ConnectOptions() const { return FConnectOptions; }
    void SetConnectOptions(TConnectOption AValue) { FConnectOptions = AValue; }
    TCursorLocation CursorLocation() const { return FCursorLocation; }
    void SetCursorLocation(TCursorLocation AValue) { FCursorLocation = AValue; }
    TIsolationLevel IsolationLevel() const { return FIsolationLevel; }
    void SetIsolationLevel(TIsolationLevel AValue) { FIsolationLevel = AValue; }
    bool KeepConnection() const { return FKeepConnection; }
    void SetKeepConnection(bool AValue) { FKeepConnection = AValue; }
    bool LoginPrompt() const { return false; }
    void SetLoginPrompt(bool /*AValue*/) {}
    TConnectMode Mode() const { return FMode; }
    void SetMode(TConnectMode AValue) { FMode = AValue; }
    TXactAttributes Attributes() const { return FAttributes; }
    void SetAttributes(TXactAttributes AValue) { FAttributes = AValue; }

    // The open ODBC connection ("Cannot perform this operation on a closed connection").
    TODBCConnection& ODBC();
    // A table's columns (kept while connected) and key columns.
    const std::vector<TODBCTableColumn>& GetTableColumns(const String& ATableName);
    TStringArray GetKeyColumns(const String& ATableName);

protected:
    bool GetConnected() const override;
    void DoConnect() override;
    // Closes and unprepares the registered queries (their statements belong to the connection), then disconnects.
    void DoDisconnect() override;
    // Manual commit for the transaction; commit or rollback returns to automatic commit.
    void DoStartTransaction() override;
    void DoCommit() override;
    void DoRollback() override;
    void DoGetTableNames(TStringArray& AList, bool ASystemTables) override;

private:
    std::unique_ptr<TODBCConnection> FODBC;
    std::map<String, std::vector<TODBCTableColumn>> FTableColumns;
    String FConnectionString;
    String FProvider;
    String FDefaultDatabase;
    int32_t FCommandTimeout = 30;
    int32_t FConnectionTimeout = 15;
    TConnectOption FConnectOptions = coConnectUnspecified;
    TCursorLocation FCursorLocation = clUseClient;
    TIsolationLevel FIsolationLevel = ilCursorStability;
    bool FKeepConnection = true;
    TConnectMode FMode = cmUnknown;
    TXactAttributes FAttributes;
};

struct TADORecord;

// A query on a TADOConnection. Preparing turns the ":name" markers into "?" (TParams::ParseSQL) and types each
// parameter of unknown type: by the column of the statement's table whose parameter name it is (a generated
// command's ":Unit_Price" or ":Old_ID"), else by the driver's description of its marker (unless the driver
// describes every marker alike, as drivers that cannot describe do). Every execution binds every marker from its
// parameter: values never become SQL text. Opening reads the whole result into memory, unless FetchBlockRows is
// set: then the result is read forward in blocks of that many rows, the statement's cursor staying open between
// them, and only the current block (with the row before it) is held. Integer columns then read as 64-bit and text
// columns widen as longer values arrive, so no later value is cut. The dataset is read-only.
class TADOQuery : public TCustomQuery {
public:
    TADOQuery();
    ~TADOQuery() override;

    TExecuteOptions ExecuteOptions() const { return FExecuteOptions; }
    void SetExecuteOptions(TExecuteOptions AValue) { FExecuteOptions = AValue; }

    // Rows of the result held in memory now.
    int64_t HeldRowCount() const { return static_cast<int64_t>(FRows.size()); }

    bool GetFieldData(TField* AField, void* ABuffer) override;
    // Calculated fields only.
    void SetFieldData(TField* AField, const void* ABuffer) override;
    std::unique_ptr<TPlatformStream> CreateBlobStream(TField* AField, TBlobStreamMode AMode) override;

protected:
    bool IsCursorOpen() const override { return FCursorOpen; }
    void ClearCalcFields(TRecordBuffer ABuffer) override;
    void InternalOpen() override;
    void InternalClose() override;
    void InternalInitFieldDefs() override;
    void InternalFirst() override;
    TGetResult GetRecord(TRecordBuffer ABuffer, TGetMode AGetMode, bool ADoCheck) override;
    TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(TRecordBuffer& ABuffer) override;
    void InternalPrepare() override;
    void InternalUnprepare() override;
    int64_t InternalExecute() override;

private:
    struct TResultColumn {
        String Name;
        TFieldType DataType = ftUnknown;
        int32_t Size = 0;
        int32_t Precision = 0;
        bool Required = false;
        bool BitBoolean = true; // a Boolean the driver delivers as a bit (else as text)
    };

    TADOConnection& ADOConnection() const;
    void TypeParameters();
    void BindParameters();
    void DescribeResult();
    Variant ReadValue(int AColumn, const TResultColumn& AResultColumn);
    // After the statement ran: the driver hands over blocks of rows, each column bound as ReadValue reads it.
    void BindResultColumns();
    // Reads up to FetchBlockRows rows after the ones kept in FRows; false at the end of the result.
    bool FetchBlock();
    // Text columns grow to the longest value of the rows from AFromRow on (with their definitions and fields).
    void WidenTextColumns(size_t AFromRow);
    // The values of the row numbered ARow (counted from the first of the result), or none outside the held rows.
    const std::vector<Variant>* HeldRow(int64_t ARow) const;

    std::unique_ptr<TODBCStatement> FStatement;
    std::vector<String> FMarkers; // the parameter name of each "?" in order
    std::vector<TResultColumn> FResultColumns;
    std::vector<std::vector<Variant>> FRows;
    bool FCursorOpen = false;
    int64_t FPosition = -1;
    // Fetching in blocks: the row number of FRows[0], and whether the statement's cursor is still open.
    bool FBlockMode = false;
    int64_t FBlockStart = 0;
    bool FResultOpen = false;
    TExecuteOptions FExecuteOptions;
};
