// A small ODBC layer over the unixODBC driver manager: connections opened with a connection string, statements with
// bound parameters, column metadata, fetching (long text and BLOBs in pieces), transactions and catalog look-ups.
// Text crosses as UTF-16 through the driver manager's wide functions. Values are always bound as parameters.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/cvnexception.h"
#include "foundation/cvnstring.h"

// A failure reported by the driver manager or a driver: the message texts of its diagnostic records (CR LF between
// them), and the SQLSTATE and native code of the first.
class EODBCError : public Exception {
public:
    EODBCError(String AMessage, String ASQLState, int32_t ANativeError)
        : Exception(std::move(AMessage)), FSQLState(std::move(ASQLState)), FNativeError(ANativeError)
    {
    }
    const String& SQLState() const { return FSQLState; }
    int32_t NativeError() const { return FNativeError; }

private:
    String FSQLState;
    int32_t FNativeError;
};

// The value kinds a parameter is bound as (the C side of a binding).
enum TODBCValueKind { ovNull, ovInteger, ovDouble, ovBoolean, ovText, ovNumericText, ovBytes, ovDate, ovTime, ovTimeStamp };

// SQL type codes of ODBC, named here so callers need not include the ODBC headers.
namespace odbc {
constexpr int16_t SqlChar = 1, SqlNumeric = 2, SqlDecimal = 3, SqlInteger = 4, SqlSmallint = 5, SqlFloat = 6,
                  SqlReal = 7, SqlDouble = 8, SqlDate = 9, SqlTime = 10, SqlTimeStamp = 11, SqlVarchar = 12,
                  SqlTypeDate = 91, SqlTypeTime = 92, SqlTypeTimeStamp = 93, SqlLongVarchar = -1, SqlBinary = -2,
                  SqlVarBinary = -3, SqlLongVarBinary = -4, SqlBigint = -5, SqlTinyint = -6, SqlBit = -7,
                  SqlWChar = -8, SqlWVarchar = -9, SqlWLongVarchar = -10, SqlGuid = -11, SqlUnknown = 0;
} // namespace odbc

// One parameter value to bind. Date-times are broken down (no zone); Fraction is in milliseconds.
struct TODBCParameter {
    TODBCValueKind Kind = ovNull;
    int16_t SQLType = odbc::SqlWVarchar; // the SQL type the value is sent as (also for a null)
    int64_t Integer = 0;
    double Double = 0;
    String Text;
    TBytes Bytes;
    int16_t Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Fraction = 0;
    int16_t Scale = 0; // decimal places of numeric text
};

struct TODBCColumn {
    String Name;
    int16_t SQLType = odbc::SqlUnknown;
    uint64_t Size = 0;         // characters, bytes or digits
    int16_t DecimalDigits = 0; // scale
    bool Nullable = true;
    bool Unsigned = false;
    String TypeName; // the data source's own name of the type ("int4", "bool", ...)
};

// One column of a table's description (SQLColumns).
struct TODBCTableColumn {
    String Name;
    int16_t SQLType = odbc::SqlUnknown;
    String TypeName;
    uint64_t Size = 0;
    int16_t DecimalDigits = 0;
    bool Nullable = true;
};

class TODBCConnection;

// How a column of a result set is fetched in blocks: the kind of value it is read as (the getter its reader calls)
// and the size the data source declares (characters or bytes; 0 when unknown).
struct TODBCFetchColumn {
    TODBCValueKind Kind = ovText;
    uint64_t Size = 0;
};

// One statement on a connection. Not thread-safe; one statement runs at a time.
class TODBCStatement {
public:
    explicit TODBCStatement(TODBCConnection& AConnection);
    ~TODBCStatement();
    TODBCStatement(const TODBCStatement&) = delete;
    TODBCStatement& operator=(const TODBCStatement&) = delete;

    // Seconds a statement may run (0: no limit); ignored by drivers that cannot limit it.
    void SetQueryTimeout(int32_t ASeconds);
    // Text with "?" parameter markers.
    void Prepare(const String& ASQL);
    int ParameterCount();
    // The driver's idea of a marker's type (1-based); false when it has none.
    bool DescribeParameter(int AIndex, int16_t& ASQLType, uint64_t& ASize, int16_t& ADecimalDigits);
    // Binds one value per marker, in order; the values are kept until the next binding.
    void BindParameters(std::vector<TODBCParameter> AParameters);
    // Runs the prepared statement. False when it produced no result set.
    bool Execute();
    // Runs a statement directly (no parameters).
    bool ExecuteDirect(const String& ASQL);
    // Rows changed by the last execution (-1 when the driver does not know).
    int64_t RowsAffected();
    int ColumnCount();
    TODBCColumn DescribeColumn(int AIndex);
    // After Execute, before the first Fetch: the driver hands over a block of rows per call into buffers bound per
    // column (one entry per column, in order), and Fetch walks through the block. A value longer than its buffer,
    // or read with a getter of another kind, is read from the driver for its row. False, and rows come one by one
    // as before, when the driver cannot read a row of a block that way or refuses blocks. Ends with the result set.
    bool FetchInBlocks(const std::vector<TODBCFetchColumn>& AColumns);
    bool FetchingInBlocks() const { return FBlock != nullptr; }
    // The next row of the result set; false at the end.
    bool Fetch();
    // Column values of the current row (1-based, each read once, left to right); false for a null.
    bool GetInteger(int AIndex, int64_t& AValue);
    bool GetDouble(int AIndex, double& AValue);
    bool GetBoolean(int AIndex, bool& AValue);
    bool GetText(int AIndex, String& AValue);
    bool GetBytes(int AIndex, TBytes& AValue);
    // Year, month, day, hour, minute, second, millisecond.
    bool GetDate(int AIndex, int& AYear, int& AMonth, int& ADay);
    bool GetTime(int AIndex, int& AHour, int& AMinute, int& ASecond);
    bool GetTimeStamp(int AIndex, int& AYear, int& AMonth, int& ADay, int& AHour, int& AMinute, int& ASecond,
                      int& AMillisecond);
    // Ends the result set (the statement stays prepared).
    void CloseCursor();

    // Catalog result sets (read them with Fetch and the getters).
    void Tables(std::u16string_view ATypes);
    void Columns(std::u16string_view ATableName);
    void PrimaryKeys(std::u16string_view ATableName);
    void UniqueIndexes(std::u16string_view ATableName);

private:
    [[noreturn]] void Raise(int16_t AResult);
    void Check(int16_t AResult);
    bool GetFixed(int AIndex, int16_t ACType, void* AValue, int64_t ASize);
    struct TBlock;
    struct TBoundColumn;
    // The bound column of the current row of a block when it holds the whole value as AKind; else nullptr, with the
    // driver positioned on the row for a read of its own (nothing to do outside block fetching).
    const TBoundColumn* BoundValue(int AIndex, TODBCValueKind AKind);
    // Ends the result set and block fetching.
    void CloseResult();
    void EndBlockFetch();

    TODBCConnection& FConnection;
    void* FHandle = nullptr;
    std::vector<TODBCParameter> FParameters;
    std::vector<int64_t> FIndicators;
    std::vector<std::vector<uint8_t>> FBuffers;
    std::unique_ptr<TBlock> FBlock; // while fetching in blocks
};

// One connection to a data source through the driver manager (each with an environment of its own).
class TODBCConnection {
public:
    TODBCConnection();
    ~TODBCConnection();
    TODBCConnection(const TODBCConnection&) = delete;
    TODBCConnection& operator=(const TODBCConnection&) = delete;

    // Before Open: seconds to wait for the login (0: the driver's default).
    void SetLoginTimeout(int32_t ASeconds);
    // Before Open: a read-only connection.
    void SetReadOnly(bool AValue);
    // SQL_TXN_READ_UNCOMMITTED (1), READ_COMMITTED (2), REPEATABLE_READ (4), SERIALIZABLE (8).
    void SetTransactionIsolation(uint32_t AValue);
    // After Open: the catalog (database) used by statements.
    void SetCurrentCatalog(const String& ACatalog);

    // The connection string goes to the driver manager as it is (DSN=... or DRIVER=...); no prompt is ever shown.
    void Open(const String& AConnectionString);
    void Close();
    bool Connected() const { return FConnected; }

    void SetAutoCommit(bool AValue);
    void Commit();
    void Rollback();
    // SQL_DBMS_NAME of the data source ("SQLite", "PostgreSQL", ...).
    String DBMSName();
    // The names of tables and views (and system tables when asked), in the driver's order.
    void GetTableNames(TStringArray& AList, bool ASystemTables);
    // The columns of one table, in order (the table's name matched exactly, else without regard to case).
    std::vector<TODBCTableColumn> GetTableColumns(const String& ATableName);
    // The columns of the table's primary key in key order, else of its first unique index; empty when it has neither.
    TStringArray GetKeyColumns(const String& ATableName);

    void* Handle() const { return FHandle; }
    [[noreturn]] void Raise(int16_t AResult);

private:
    void Check(int16_t AResult);

    void* FEnvironment = nullptr;
    void* FHandle = nullptr;
    bool FConnected = false;
};

// The diagnostic text of a handle (SQL_HANDLE_ENV 1, DBC 2, STMT 3) as an EODBCError.
[[noreturn]] void RaiseODBCError(int16_t AHandleType, void* AHandle, std::u16string_view AWhat);
