// The ODBC layer over the unixODBC driver manager: connections, statements, parameter binding, fetching and catalog
// look-ups.
#include "platform/odbc.h"

#include <locale.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <array>
#include <cstring>

// Wraps ODBC handles in a connection class and a statement class and turns failed calls into
// EODBCError carrying the driver's own diagnostics. A statement is made on an open connection; it
// runs SQL or a catalog function, Fetch moves from row to row, and the getters read the current
// row. Rows come one at a time through SQLGetData or, once FetchInBlocks has succeeded, from
// buffers the driver fills for many rows at once; the getters hide the difference. Parameter and
// block buffers are members of the statement because the driver keeps their addresses between
// calls. The connection's own look-ups of tables, columns and keys run on the same statement
// class.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the driver manager's wide characters are UTF-16 code units");

namespace {

// The pointer leads into AText's own buffer, so it is good only while that string lives unchanged.
// The const is cast away because ODBC declares its input text as non-const.
SQLWCHAR* W(const String& AText) { return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(AText.c_str())); }

// Walks the diagnostic records from 1 until none is left and joins their messages with line
// breaks. The state and native error come from the first record; with no records the result is
// empty and the native error 0.
String DiagnosticText(SQLSMALLINT AHandleType, SQLHANDLE AHandle, String& ASQLState, int32_t& ANativeError)
{
    String text;
    ASQLState.clear();
    ANativeError = 0;
    for (SQLSMALLINT record = 1;; ++record) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        // Without a buffer this call just asks for the message length, so that the second call can
        // be given a string of the right size.
        SQLRETURN rc = SQLGetDiagRecW(AHandleType, AHandle, record, state, &native, nullptr, 0, &length);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
            break;
        std::u16string message(static_cast<size_t>(length) + 1, u'\0');
        rc = SQLGetDiagRecW(AHandleType, AHandle, record, state, &native,
                            reinterpret_cast<SQLWCHAR*>(message.data()), static_cast<SQLSMALLINT>(message.size()),
                            &length);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
            break;
        // The length leaves out the terminator: 20 reported characters give a buffer of 21, cut
        // back to 20 here. The minimum keeps the size within the buffer should the second call
        // report a longer message.
        message.resize(std::min<size_t>(static_cast<size_t>(length), message.size() - 1));
        while (!message.empty() && (message.back() == u'\n' || message.back() == u'\r'))
            message.pop_back();
        if (record == 1) {
            // A state is five characters, and the sixth element of the array takes the terminator.
            ASQLState.assign(reinterpret_cast<const char16_t*>(state), 5);
            ANativeError = native;
        }
        // This is a substring test, so a message contained in an earlier, longer one is dropped
        // too, and so is an empty message.
        if (text.find(message) != String::npos)
            continue;
        if (!text.empty())
            text += u"\r\n";
        text += message;
    }
    return text;
}

// SQL_NO_DATA does not count as success here, which is why Execute and Fetch look for it before
// they hand a result to Check.
bool Succeeded(SQLRETURN AResult) { return AResult == SQL_SUCCESS || AResult == SQL_SUCCESS_WITH_INFO; }

// The driver manager converts text between our UTF-16 and a driver that works with narrow text (SQLite's) in the
// character set of the calling thread's locale, chosen when the connection handle is made and connected. For those
// moments the thread uses a UTF-8 locale, so every character survives whatever locale the process runs in.
class TUTF8ThreadLocale {
public:
    // Takes the first of these locales that the system has. If it has none, FLocale stays null,
    // the thread keeps its locale and the destructor has nothing to undo.
    TUTF8ThreadLocale()
    {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            FLocale = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
            if (FLocale != static_cast<locale_t>(nullptr))
                break;
        }
        if (FLocale != static_cast<locale_t>(nullptr))
            FPrevious = uselocale(FLocale);
    }
    ~TUTF8ThreadLocale()
    {
        if (FLocale == static_cast<locale_t>(nullptr))
            return;
        // The previous locale must be back in use before ours is freed, because freeing a locale
        // that a thread still uses is undefined.
        uselocale(FPrevious);
        freelocale(FLocale);
    }
    // A copy would restore and free the same locale a second time.
    TUTF8ThreadLocale(const TUTF8ThreadLocale&) = delete;
    TUTF8ThreadLocale& operator=(const TUTF8ThreadLocale&) = delete;

private:
    locale_t FLocale = static_cast<locale_t>(nullptr);
    locale_t FPrevious = static_cast<locale_t>(nullptr);
};

// A catalog argument: the name as it is (a null pointer for an empty one).
SQLWCHAR* CatalogName(String& AName) { return AName.empty() ? nullptr : W(AName); }

} // namespace

// Always throws. AWhat is used when the handle is null or has no diagnostics, giving for example
// "ODBC error in a statement". Call it straight after the failed call: the next ODBC call on the
// same handle discards the diagnostics.
void RaiseODBCError(int16_t AHandleType, void* AHandle, std::u16string_view AWhat)
{
    String state;
    int32_t native = 0;
    String text = AHandle != nullptr ? DiagnosticText(AHandleType, AHandle, state, native) : String();
    if (text.empty())
        text = FormatMessageParams(u"ODBC error in %s", {String(AWhat)});
    throw EODBCError(std::move(text), std::move(state), native);
}

// ---- TODBCConnection ------------------------------------------------------------------------------------------------

TODBCConnection::TODBCConnection()
{
    TUTF8ThreadLocale utf8;
    SQLHENV environment = SQL_NULL_HENV;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment)))
        throw EODBCError(String(u"The ODBC driver manager cannot allocate an environment"), u"HY001", 0);
    FEnvironment = environment;
    // The ODBC version has to be declared before a connection handle can be allocated from the
    // environment.
    if (!Succeeded(SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
        // A constructor that throws gets no destructor call, so the environment is freed by hand
        // here and in the next failure branch.
        SQLFreeHandle(SQL_HANDLE_ENV, environment);
        FEnvironment = nullptr;
        throw EODBCError(String(u"The ODBC driver manager does not support ODBC 3"), u"HYC00", 0);
    }
    SQLHDBC connection = SQL_NULL_HDBC;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, environment, &connection))) {
        SQLFreeHandle(SQL_HANDLE_ENV, environment);
        FEnvironment = nullptr;
        throw EODBCError(String(u"The ODBC driver manager cannot allocate a connection"), u"HY001", 0);
    }
    FHandle = connection;
}

TODBCConnection::~TODBCConnection()
{
    // The order is fixed by ODBC: disconnect, free the connection handle, then free the
    // environment it was allocated from.
    Close();
    if (FHandle != nullptr)
        SQLFreeHandle(SQL_HANDLE_DBC, FHandle);
    if (FEnvironment != nullptr)
        SQLFreeHandle(SQL_HANDLE_ENV, FEnvironment);
}

// The result code itself is not used, as the diagnostics on the handle say more.
void TODBCConnection::Raise(int16_t /*AResult*/) { RaiseODBCError(SQL_HANDLE_DBC, FHandle, u"the connection"); }

void TODBCConnection::Check(int16_t AResult)
{
    if (!Succeeded(AResult))
        Raise(AResult);
}

// Set this before Open, since the limit applies to the connecting itself. A negative number
// becomes 0, which ODBC takes as no limit.
void TODBCConnection::SetLoginTimeout(int32_t ASeconds)
{
    Check(SQLSetConnectAttrW(FHandle, SQL_ATTR_LOGIN_TIMEOUT,
                             reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(std::max(ASeconds, 0))), 0));
}

void TODBCConnection::SetReadOnly(bool AValue)
{
    Check(SQLSetConnectAttrW(FHandle, SQL_ATTR_ACCESS_MODE,
                             reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(AValue ? SQL_MODE_READ_ONLY
                                                                                      : SQL_MODE_READ_WRITE)),
                             0));
}

// The value goes to the driver as it is, so it must be one of the SQL_TXN_ constants. ODBC wants
// open transactions ended before the level is changed.
void TODBCConnection::SetTransactionIsolation(uint32_t AValue)
{
    Check(SQLSetConnectAttrW(FHandle, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(AValue)),
                             0));
}

void TODBCConnection::SetCurrentCatalog(const String& ACatalog)
{
    String catalog = ACatalog;
    // This length counts bytes, not characters: a six-letter catalog passes 12. SQLDriverConnectW
    // and SQLPrepareW, by contrast, take characters.
    Check(SQLSetConnectAttrW(FHandle, SQL_ATTR_CURRENT_CATALOG, W(catalog),
                             static_cast<SQLINTEGER>(catalog.size() * sizeof(SQLWCHAR))));
}

void TODBCConnection::Open(const String& AConnectionString)
{
    // On an open connection the call does nothing, even when the connection string is a different
    // one.
    if (FConnected)
        return;
    String text = AConnectionString;
    SQLWCHAR out[1024];
    SQLSMALLINT outLength = 0;
    TUTF8ThreadLocale utf8;
    // With SQL_DRIVER_NOPROMPT the driver shows no dialog, so a connection string that lacks
    // something fails with an error. The completed string it returns in the out buffer is not
    // kept.
    Check(SQLDriverConnectW(FHandle, nullptr, W(text), static_cast<SQLSMALLINT>(text.size()), out, 1024, &outLength,
                            SQL_DRIVER_NOPROMPT));
    // Reached only when Check has not thrown, so after a failed attempt the object still counts as
    // closed and Open may be tried again.
    FConnected = true;
}

void TODBCConnection::Close()
{
    if (!FConnected)
        return;
    // Cleared before the driver is called, so the object counts as closed whatever the two calls
    // answer. Their results are not checked, which lets the destructor use Close without an
    // exception. The rollback also matters to SQLDisconnect, which refuses to work while a
    // transaction is open.
    FConnected = false;
    // An open transaction is never committed by closing: it is rolled back first.
    SQLEndTran(SQL_HANDLE_DBC, FHandle, SQL_ROLLBACK);
    SQLDisconnect(FHandle);
}

// With auto-commit off, a transaction begins by itself with the next statement and lasts until
// Commit or Rollback; ODBC has no call to start one. Turning it on again commits an open
// transaction, so one that is to be undone must be rolled back first.
void TODBCConnection::SetAutoCommit(bool AValue)
{
    Check(SQLSetConnectAttrW(FHandle, SQL_ATTR_AUTOCOMMIT,
                             reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(AValue ? SQL_AUTOCOMMIT_ON
                                                                                      : SQL_AUTOCOMMIT_OFF)),
                             SQL_IS_UINTEGER));
}

void TODBCConnection::Commit() { Check(SQLEndTran(SQL_HANDLE_DBC, FHandle, SQL_COMMIT)); }

void TODBCConnection::Rollback() { Check(SQLEndTran(SQL_HANDLE_DBC, FHandle, SQL_ROLLBACK)); }

String TODBCConnection::DBMSName()
{
    SQLWCHAR name[128] = {};
    SQLSMALLINT length = 0;
    Check(SQLGetInfoW(FHandle, SQL_DBMS_NAME, name, sizeof(name), &length));
    // The driver reports bytes, so the length is halved: "SQLite" gives 12 and then 6 characters.
    // The limit of 127 leaves out the terminator's place when a longer name was cut.
    return String(reinterpret_cast<const char16_t*>(name), std::min<size_t>(static_cast<size_t>(length) / 2, 127));
}

void TODBCConnection::GetTableNames(TStringArray& AList, bool ASystemTables)
{
    AList.clear();
    TODBCStatement statement(*this);
    statement.Tables(ASystemTables ? u"TABLE,VIEW,SYSTEM TABLE" : u"TABLE,VIEW");
    while (statement.Fetch()) {
        String name;
        // Columns are read left to right: catalog, schema, then the name.
        String skip;
        statement.GetText(1, skip);
        statement.GetText(2, skip);
        // A row without a name is left out of the list.
        if (statement.GetText(3, name))
            AList.push_back(std::move(name));
    }
}

// Reads the whole catalog result first and chooses from it afterwards, because whether a table
// with exactly this name exists is known only at the end. An unknown table gives an empty list
// rather than an error.
std::vector<TODBCTableColumn> TODBCConnection::GetTableColumns(const String& ATableName)
{
    // The table argument of SQLColumns is a search pattern ("_" and "%" match anything): rows of other tables are
    // dropped here, and of one table in several schemas only the first schema's are kept.
    struct TRow {
        String Schema;
        String Table;
        TODBCTableColumn Column;
    };
    std::vector<TRow> rows;
    {
        TODBCStatement statement(*this);
        statement.Columns(ATableName);
        while (statement.Fetch()) {
            TRow row;
            String catalog;
            int64_t number = 0;
            statement.GetText(1, catalog);
            statement.GetText(2, row.Schema);
            statement.GetText(3, row.Table);
            statement.GetText(4, row.Column.Name);
            // GetInteger leaves its argument alone when the column is null, and number is shared
            // by all the reads of a row. Each result that matters is therefore tested, so that a
            // value left from an earlier column is not taken for this one.
            if (statement.GetInteger(5, number))
                row.Column.SQLType = static_cast<int16_t>(number);
            statement.GetText(6, row.Column.TypeName);
            if (statement.GetInteger(7, number) && number > 0)
                row.Column.Size = static_cast<uint64_t>(number);
            // This column and the tenth are read just to keep to the left-to-right order; their
            // values are dropped.
            statement.GetInteger(8, number);
            if (statement.GetInteger(9, number))
                row.Column.DecimalDigits = static_cast<int16_t>(number);
            statement.GetInteger(10, number);
            if (statement.GetInteger(11, number))
                row.Column.Nullable = number != SQL_NO_NULLS;
            rows.push_back(std::move(row));
        }
    }
    // Collects the columns of the wanted table from the schema of its first matching row: matches
    // from schemas A, A, B yield the first two. The schema pointer leads into rows, which must not
    // change while this runs.
    auto pick = [&](bool AExact) {
        std::vector<TODBCTableColumn> columns;
        const String* schema = nullptr;
        for (const TRow& row : rows) {
            if (AExact ? row.Table != ATableName : !SameText(row.Table, ATableName))
                continue;
            if (schema == nullptr)
                schema = &row.Schema;
            if (row.Schema == *schema)
                columns.push_back(row.Column);
        }
        return columns;
    };
    std::vector<TODBCTableColumn> columns = pick(true);
    // The comparison without regard to case is a fallback. Where "Item" and "ITEM" both exist,
    // asking for "ITEM" finds its exact match and leaves the other table out.
    return columns.empty() ? pick(false) : columns;
}

// Gives the columns that identify a row, in key order: the primary key if the driver reports one,
// otherwise the first unique index. The result is empty when there is neither, and callers must be
// ready for that.
TStringArray TODBCConnection::GetKeyColumns(const String& ATableName)
{
    std::vector<std::pair<int64_t, String>> primary;
    {
        TODBCStatement statement(*this);
        statement.PrimaryKeys(ATableName);
        while (statement.Fetch()) {
            String skip;
            String column;
            int64_t sequence = 0;
            statement.GetText(1, skip);
            statement.GetText(2, skip);
            statement.GetText(3, skip);
            statement.GetText(4, column);
            statement.GetInteger(5, sequence);
            primary.emplace_back(sequence, std::move(column));
        }
    }
    TStringArray key;
    if (!primary.empty()) {
        // Sorts by the reported place in the key, so (2, B), (1, A) becomes A, B. Entries with
        // equal numbers, such as the 0 left by a null sequence, keep the driver's order.
        std::stable_sort(primary.begin(), primary.end(),
                         [](const auto& A, const auto& B) { return A.first < B.first; });
        for (auto& entry : primary)
            key.push_back(std::move(entry.second));
        return key;
    }
    // The first unique index in the driver's order, its columns by their position in the index.
    std::vector<std::pair<int64_t, String>> unique;
    String indexName;
    TODBCStatement statement(*this);
    statement.UniqueIndexes(ATableName);
    while (statement.Fetch()) {
        String skip;
        String name;
        String column;
        // An index whose uniqueness the driver leaves null counts as not unique and is passed over
        // below.
        int64_t nonUnique = 1;
        int64_t type = 0;
        int64_t position = 0;
        statement.GetText(1, skip);
        statement.GetText(2, skip);
        statement.GetText(3, skip);
        if (!statement.GetInteger(4, nonUnique))
            nonUnique = 1;
        statement.GetText(5, skip);
        const bool named = statement.GetText(6, name);
        statement.GetInteger(7, type);
        statement.GetInteger(8, position);
        const bool hasColumn = statement.GetText(9, column);
        // Passes over rows that name no index or no column, rows of non-unique indexes, and the
        // row that carries statistics of the table itself.
        if (!named || !hasColumn || nonUnique != 0 || type == SQL_TABLE_STAT)
            continue;
        // The first usable row decides the index, and the first usable row of another one ends the
        // loop. This relies on the rows of one index standing together, as SQLStatistics orders
        // them.
        if (indexName.empty())
            indexName = name;
        else if (!SameText(name, indexName))
            break;
        unique.emplace_back(position, std::move(column));
    }
    std::stable_sort(unique.begin(), unique.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
    for (auto& entry : unique)
        key.push_back(std::move(entry.second));
    return key;
}

// ---- TODBCStatement -------------------------------------------------------------------------------------------------

// One column bound for block fetching: a cell per row of the block, one after the other, and the length or null
// indicator of each. A value of fixed width takes exactly the size of its C structure (the driver steps by that
// size, whatever buffer length it is given); a text or bytes cell is the buffer length given (a multiple of 8).
struct TODBCStatement::TBoundColumn {
    TODBCValueKind Kind = ovText;
    SQLSMALLINT CType = SQL_C_WCHAR;
    // Size of one cell in bytes, the terminator of a text cell included.
    size_t Width = 0;
    // Kept in 64-bit units so that the buffer is aligned for the integers, doubles and structures
    // the driver writes into it.
    std::vector<uint64_t> Data;
    std::vector<SQLLEN> Indicators;

    // Cells lie end to end, so with a width of 8 the cell of row 3 begins at byte 24.
    const uint8_t* Cell(size_t ARow) const { return reinterpret_cast<const uint8_t*>(Data.data()) + ARow * Width; }
    // Whether the cell of a text or bytes column holds its whole value (the driver stops short of a terminator).
    bool Whole(size_t ARow) const
    {
        const SQLLEN indicator = Indicators[ARow];
        if (indicator == SQL_NULL_DATA || (Kind != ovText && Kind != ovBytes))
            return true;
        // The driver knows the value was cut but not how long it is, so the cell cannot be relied
        // on.
        if (indicator == SQL_NO_TOTAL || indicator < 0)
            return false;
        // Text needs room for its terminator and bytes do not. A text cell of 64 bytes holds 62,
        // or 31 characters: an indicator of 62 is whole and one of 64 is not.
        const size_t room = Kind == ovText ? Width - sizeof(SQLWCHAR) : Width;
        return static_cast<size_t>(indicator) <= room;
    }
};

// State of a block fetch. The driver holds the addresses of Fetched, of the status array and of
// each column's buffers, so the block stays in one place on the heap and its vectors must not be
// resized once they are bound.
struct TODBCStatement::TBlock {
    std::vector<TBoundColumn> Columns;
    std::vector<SQLUSMALLINT> Status;
    SQLULEN Fetched = 0; // rows the last SQLFetch delivered
    SQLULEN Row = 0;     // the current one among them
    // Tells a block not yet filled from one whose rows are being walked.
    bool Started = false;
    // Set at the end of the result; from then on Fetch answers false without asking the driver
    // again.
    bool Done = false;
    bool Positioned = false; // the driver is on the current row for a read of its own
};

namespace {

// Buffers of a block stay around this size; a block holds 2..256 rows.
constexpr size_t BlockBufferBytes = 1 << 20;
constexpr SQLULEN BlockRowsMax = 256;
// Text cells hold up to this many characters (longer values are read from the driver for their row).
constexpr uint64_t BoundTextMax = 255;
// The same limit for cells of bytes, here counted in bytes.
constexpr uint64_t BoundBytesMax = 1024;

// The values bound as C structures of a fixed width, as the getters read them.
struct TFixedBinding {
    TODBCValueKind Kind;
    SQLSMALLINT CType;
    size_t Width;
};
// Searched by kind when columns are bound and by C type when they are read, so a kind or C type
// may appear only once. Each width must equal the size the matching getter passes to GetFixed,
// which copies that many bytes out of the cell.
constexpr TFixedBinding FixedBindings[] = {
    {ovInteger, SQL_C_SBIGINT, sizeof(SQLBIGINT)},        {ovDouble, SQL_C_DOUBLE, sizeof(SQLDOUBLE)},
    {ovBoolean, SQL_C_BIT, 1},                            {ovDate, SQL_C_TYPE_DATE, sizeof(SQL_DATE_STRUCT)},
    {ovTime, SQL_C_TYPE_TIME, sizeof(SQL_TIME_STRUCT)}, {ovTimeStamp, SQL_C_TYPE_TIMESTAMP, sizeof(SQL_TIMESTAMP_STRUCT)}};

// Returns null for kinds without a fixed width, such as text and bytes; FetchInBlocks then works
// out a width from the column's size.
const TFixedBinding* FixedBinding(TODBCValueKind AKind)
{
    for (const TFixedBinding& binding : FixedBindings)
        if (binding.Kind == AKind)
            return &binding;
    return nullptr;
}

// Adding 7 and clearing the low three bits gives the next multiple of 8: 17 becomes 24, and 24
// stays 24.
size_t RoundUp8(size_t AValue) { return (AValue + 7) & ~static_cast<size_t>(7); }

} // namespace

TODBCStatement::TODBCStatement(TODBCConnection& AConnection) : FConnection(AConnection)
{
    if (!AConnection.Connected())
        throw Exception(String(u"Cannot perform this operation on a closed connection"));
    SQLHSTMT statement = SQL_NULL_HSTMT;
    // On failure there is no statement handle to hold diagnostics, so the error is raised from the
    // connection's.
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, AConnection.Handle(), &statement)))
        AConnection.Raise(SQL_ERROR);
    FHandle = statement;
}

TODBCStatement::~TODBCStatement()
{
    // The handle goes first, while the members still exist, so the driver drops its bindings
    // before the parameter and block buffers are destroyed.
    if (FHandle != nullptr)
        SQLFreeHandle(SQL_HANDLE_STMT, FHandle);
}

void TODBCStatement::Raise(int16_t /*AResult*/) { RaiseODBCError(SQL_HANDLE_STMT, FHandle, u"a statement"); }

void TODBCStatement::Check(int16_t AResult)
{
    if (!Succeeded(AResult))
        Raise(AResult);
}

// A negative number becomes 0, which means no limit.
void TODBCStatement::SetQueryTimeout(int32_t ASeconds)
{
    // Drivers that cannot limit a statement answer with a warning or an error; the limit is then not applied.
    SQLSetStmtAttrW(FHandle, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(std::max(ASeconds, 0))),
                    0);
}

void TODBCStatement::Prepare(const String& ASQL)
{
    String text = ASQL;
    Check(SQLPrepareW(FHandle, W(text), static_cast<SQLINTEGER>(text.size())));
}

int TODBCStatement::ParameterCount()
{
    SQLSMALLINT count = 0;
    Check(SQLNumParams(FHandle, &count));
    return count;
}

// Parameters count from 1. False means the driver cannot tell the type: either the call failed,
// which some drivers do for want of support, and the outputs are untouched, or it reported an
// unknown type.
bool TODBCStatement::DescribeParameter(int AIndex, int16_t& ASQLType, uint64_t& ASize, int16_t& ADecimalDigits)
{
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = 0;
    if (!Succeeded(SQLDescribeParam(FHandle, static_cast<SQLUSMALLINT>(AIndex), &type, &size, &digits, &nullable)))
        return false;
    ASQLType = type;
    ASize = size;
    ADecimalDigits = digits;
    return type != SQL_UNKNOWN_TYPE;
}

// Converts each parameter to its C form and binds it. SQLBindParameter merely records addresses,
// and the driver reads the values when the statement is executed, so they are kept in FBuffers and
// FIndicators until then.
void TODBCStatement::BindParameters(std::vector<TODBCParameter> AParameters)
{
    // The old bindings are dropped before the buffers they point to are replaced.
    SQLFreeStmt(FHandle, SQL_RESET_PARAMS);
    FParameters = std::move(AParameters);
    // Both vectors get their full size before the loop; growing them later would move indicators
    // whose addresses the driver already has.
    FIndicators.assign(FParameters.size(), 0);
    FBuffers.assign(FParameters.size(), {});
    for (size_t i = 0; i < FParameters.size(); ++i) {
        const TODBCParameter& p = FParameters[i];
        std::vector<uint8_t>& buffer = FBuffers[i];
        SQLLEN& indicator = FIndicators[i];
        SQLSMALLINT cType = SQL_C_WCHAR;
        SQLSMALLINT sqlType = p.SQLType;
        SQLULEN columnSize = 0;
        SQLSMALLINT digits = 0;
        auto store = [&](const void* AData, size_t ASize) {
            // One spare zeroed unit after the data, so text is terminated as well.
            buffer.assign(ASize + sizeof(SQLWCHAR), 0);
            if (ASize > 0)
                std::memcpy(buffer.data(), AData, ASize);
            // The indicator counts the data alone, without the spare unit, so three characters of
            // text give 6 in a buffer of 8 bytes.
            indicator = static_cast<SQLLEN>(ASize);
        };
        switch (p.Kind) {
        case ovNull:
            cType = SQL_C_WCHAR;
            columnSize = 1;
            buffer.assign(sizeof(SQLWCHAR), 0);
            // The indicator alone makes the value null; the buffer is there so that a valid
            // address can be bound.
            indicator = SQL_NULL_DATA;
            if (sqlType == SQL_DECIMAL || sqlType == SQL_NUMERIC)
                columnSize = 38;
            break;
        case ovInteger:
            cType = SQL_C_SBIGINT;
            store(&p.Integer, sizeof(p.Integer));
            // The largest 64-bit integer has 19 digits.
            columnSize = 19;
            break;
        case ovDouble:
            cType = SQL_C_DOUBLE;
            store(&p.Double, sizeof(p.Double));
            // A double keeps 15 significant decimal digits.
            columnSize = 15;
            break;
        case ovBoolean: {
            cType = SQL_C_BIT;
            const uint8_t bit = p.Integer != 0 ? 1 : 0;
            store(&bit, 1);
            columnSize = 1;
            break;
        }
        case ovText:
        case ovNumericText:
            cType = SQL_C_WCHAR;
            store(p.Text.data(), p.Text.size() * sizeof(char16_t));
            // Empty text still declares a column size of 1, while its indicator of 0 keeps the
            // value itself empty.
            columnSize = std::max<SQLULEN>(p.Text.size(), 1);
            if (p.Kind == ovNumericText) {
                // Numbers sent as text declare at least 38 digits: "12.50" has five characters and
                // is declared as 38, with its scale passed separately.
                columnSize = std::max<SQLULEN>(p.Text.size(), 38);
                digits = p.Scale;
            }
            break;
        case ovBytes:
            cType = SQL_C_BINARY;
            store(p.Bytes.data(), p.Bytes.size());
            columnSize = std::max<SQLULEN>(p.Bytes.size(), 1);
            break;
        case ovDate: {
            cType = SQL_C_TYPE_DATE;
            SQL_DATE_STRUCT date{p.Year, static_cast<SQLUSMALLINT>(p.Month), static_cast<SQLUSMALLINT>(p.Day)};
            store(&date, sizeof(date));
            // The length of a date written as yyyy-mm-dd; the 8 for a time below stands for
            // hh:mm:ss in the same way.
            columnSize = 10;
            break;
        }
        case ovTime: {
            cType = SQL_C_TYPE_TIME;
            SQL_TIME_STRUCT time{static_cast<SQLUSMALLINT>(p.Hour), static_cast<SQLUSMALLINT>(p.Minute),
                                 static_cast<SQLUSMALLINT>(p.Second)};
            store(&time, sizeof(time));
            columnSize = 8;
            break;
        }
        case ovTimeStamp: {
            cType = SQL_C_TYPE_TIMESTAMP;
            // ODBC counts the fraction of a second in nanoseconds and the parameter holds
            // milliseconds, so 250 becomes 250000000. GetTimeStamp divides by the same factor.
            SQL_TIMESTAMP_STRUCT stamp{p.Year,
                                       static_cast<SQLUSMALLINT>(p.Month),
                                       static_cast<SQLUSMALLINT>(p.Day),
                                       static_cast<SQLUSMALLINT>(p.Hour),
                                       static_cast<SQLUSMALLINT>(p.Minute),
                                       static_cast<SQLUSMALLINT>(p.Second),
                                       static_cast<SQLUINTEGER>(p.Fraction) * 1000000u};
            store(&stamp, sizeof(stamp));
            // The length of yyyy-mm-dd hh:mm:ss.fff, with three digits after the point.
            columnSize = 23;
            digits = 3;
            break;
        }
        }
        Check(SQLBindParameter(FHandle, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, cType, sqlType, columnSize,
                               digits, buffer.data(), static_cast<SQLLEN>(buffer.size()), &indicator));
    }
}

// Runs the prepared statement and tells whether it produced a result to fetch. Parameter bindings
// outlive the call, but CloseResult ends a block fetch, so FetchInBlocks must be called again
// after each execution that should use one.
bool TODBCStatement::Execute()
{
    CloseResult();
    const SQLRETURN rc = SQLExecute(FHandle);
    // ODBC 3 answers SQL_NO_DATA when an UPDATE or DELETE finds no row to change, which is not an
    // error.
    if (rc != SQL_NO_DATA)
        Check(rc);
    return ColumnCount() > 0;
}

bool TODBCStatement::ExecuteDirect(const String& ASQL)
{
    CloseResult();
    String text = ASQL;
    const SQLRETURN rc = SQLExecDirectW(FHandle, W(text), static_cast<SQLINTEGER>(text.size()));
    if (rc != SQL_NO_DATA)
        Check(rc);
    return ColumnCount() > 0;
}

// Answers -1 when the driver does not know the number or the call fails.
int64_t TODBCStatement::RowsAffected()
{
    SQLLEN count = -1;
    if (!Succeeded(SQLRowCount(FHandle, &count)))
        return -1;
    return count;
}

int TODBCStatement::ColumnCount()
{
    SQLSMALLINT count = 0;
    Check(SQLNumResultCols(FHandle, &count));
    return count;
}

TODBCColumn TODBCStatement::DescribeColumn(int AIndex)
{
    TODBCColumn column;
    SQLWCHAR name[256] = {};
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = SQL_NULLABLE_UNKNOWN;
    Check(SQLDescribeColW(FHandle, static_cast<SQLUSMALLINT>(AIndex), name, 256, &nameLength, &type, &size, &digits,
                          &nullable));
    // The reported length is that of the full name, which can exceed the buffer; the limit keeps
    // the copy to the 255 characters that fit.
    column.Name.assign(reinterpret_cast<const char16_t*>(name), std::min<size_t>(static_cast<size_t>(nameLength), 255));
    column.SQLType = type;
    column.Size = size;
    column.DecimalDigits = digits;
    column.Nullable = nullable != SQL_NO_NULLS;
    // Signedness and type name are extras. If the driver cannot give them, the column keeps its
    // defaults and the description still succeeds.
    SQLLEN isUnsigned = SQL_FALSE;
    if (Succeeded(SQLColAttributeW(FHandle, static_cast<SQLUSMALLINT>(AIndex), SQL_DESC_UNSIGNED, nullptr, 0, nullptr,
                                   &isUnsigned)))
        column.Unsigned = isUnsigned == SQL_TRUE;
    SQLWCHAR typeName[128] = {};
    SQLSMALLINT typeNameLength = 0;
    if (Succeeded(SQLColAttributeW(FHandle, static_cast<SQLUSMALLINT>(AIndex), SQL_DESC_TYPE_NAME, typeName,
                                   sizeof(typeName), &typeNameLength, nullptr)))
        column.TypeName.assign(reinterpret_cast<const char16_t*>(typeName),
                               std::min<size_t>(static_cast<size_t>(typeNameLength) / sizeof(SQLWCHAR), 127));
    return column;
}

// Sets up block fetching for the open result, before its first Fetch. AColumns describes the
// result's columns from the first one on, in order, since they are bound by position. False is not
// an error: the statement stays usable and Fetch goes row by row, with the same getters.
bool TODBCStatement::FetchInBlocks(const std::vector<TODBCFetchColumn>& AColumns)
{
    EndBlockFetch();
    if (AColumns.empty())
        return false;
    // A value that does not fit its cell is read with SQLGetData on its row of the block: the driver must allow
    // that for bound columns of a block, in any order, and position on a row of it.
    SQLUINTEGER extensions = 0;
    SQLUINTEGER positions = 0;
    constexpr SQLUINTEGER needed = SQL_GD_BLOCK | SQL_GD_BOUND | SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER;
    if (!Succeeded(SQLGetInfoW(FConnection.Handle(), SQL_GETDATA_EXTENSIONS, &extensions, sizeof(extensions), nullptr)) ||
        (extensions & needed) != needed ||
        !Succeeded(SQLGetInfoW(FConnection.Handle(), SQL_POS_OPERATIONS, &positions, sizeof(positions), nullptr)) ||
        (positions & SQL_POS_POSITION) == 0)
        return false;

    auto block = std::make_unique<TBlock>();
    size_t rowWidth = 0;
    for (const TODBCFetchColumn& column : AColumns) {
        TBoundColumn bound;
        bound.Kind = column.Kind;
        const TFixedBinding* fixed = FixedBinding(column.Kind);
        if (fixed != nullptr) {
            bound.CType = fixed->CType;
            bound.Width = fixed->Width;
        } else if (column.Kind == ovBytes) {
            bound.CType = SQL_C_BINARY;
            // The declared size is held between 16 and 1024 and rounded up: 20 gives a cell of 24
            // bytes, and an unknown size of 0 gives 16.
            bound.Width = RoundUp8(static_cast<size_t>(std::clamp<uint64_t>(column.Size, 16, BoundBytesMax)));
        } else {
            // Numbers as text carry a sign, a point and an exponent beyond their digits.
            bound.Kind = ovText;
            bound.CType = SQL_C_WCHAR;
            // For a size of 10, 10 + 8 is raised to 32, one unit is added for the terminator, and
            // the 66 bytes are rounded up to 72. For a size of 100 the sum is 109 units, or 218
            // bytes, rounded up to 224.
            bound.Width = RoundUp8(static_cast<size_t>(std::clamp<uint64_t>(column.Size + 8, 32, BoundTextMax) + 1) *
                                   sizeof(SQLWCHAR));
        }
        rowWidth += bound.Width + sizeof(SQLLEN);
        block->Columns.push_back(std::move(bound));
    }
    // Rows of 8000 bytes give 1048576 / 8000 = 131 rows, while rows of 1000 bytes would give 1048
    // and are held to 256. The list is not empty at this point, so the width is not zero.
    const SQLULEN wanted = std::clamp<SQLULEN>(BlockBufferBytes / rowWidth, 2, BlockRowsMax);

    // The driver may refuse a block or give fewer rows than asked (it says how many it takes).
    SQLULEN rows = 0;
    // The row count is read back because a driver may accept the request yet put a smaller number
    // in its place. A block of one row brings nothing, so fewer than 2 counts as refusal and the
    // size is set back to 1.
    if (!Succeeded(SQLSetStmtAttrW(FHandle, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0)) ||
        !Succeeded(SQLSetStmtAttrW(FHandle, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(wanted), 0)) ||
        !Succeeded(SQLGetStmtAttrW(FHandle, SQL_ATTR_ROW_ARRAY_SIZE, &rows, sizeof(rows), nullptr)) || rows < 2 ||
        rows > wanted) {
        SQLSetStmtAttrW(FHandle, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(1)), 0);
        return false;
    }
    block->Status.assign(rows, SQL_ROW_NOROW);
    // The block gets its final owner before any address in it is handed out; from here on
    // EndBlockFetch can undo a set-up that stops halfway.
    FBlock = std::move(block);
    bool bound = Succeeded(SQLSetStmtAttrW(FHandle, SQL_ATTR_ROWS_FETCHED_PTR, &FBlock->Fetched, 0)) &&
                 Succeeded(SQLSetStmtAttrW(FHandle, SQL_ATTR_ROW_STATUS_PTR, FBlock->Status.data(), 0));
    for (size_t i = 0; bound && i < FBlock->Columns.size(); ++i) {
        TBoundColumn& column = FBlock->Columns[i];
        // Rounds the bytes up to whole 64-bit units: 131 dates of 6 bytes make 786 bytes, held in
        // 99 units or 792 bytes.
        column.Data.assign((column.Width * rows + 7) / 8, 0);
        column.Indicators.assign(rows, 0);
        bound = Succeeded(SQLBindCol(FHandle, static_cast<SQLUSMALLINT>(i + 1), column.CType, column.Data.data(),
                                     static_cast<SQLLEN>(column.Width), column.Indicators.data()));
    }
    if (!bound) {
        EndBlockFetch();
        return false;
    }
    return true;
}

void TODBCStatement::EndBlockFetch()
{
    if (FBlock == nullptr)
        return;
    // The driver lets go of the buffers before they go.
    SQLFreeStmt(FHandle, SQL_UNBIND);
    SQLSetStmtAttrW(FHandle, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    SQLSetStmtAttrW(FHandle, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
    // Back to one row per SQLFetch, so the handle can serve another result row by row.
    SQLSetStmtAttrW(FHandle, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(1)), 0);
    FBlock.reset();
}

// Moves to the next row, false at the end. In a block the driver is called only when the rows in
// memory are used up: with three rows fetched, two calls step through memory and the one after
// them asks for the next block.
bool TODBCStatement::Fetch()
{
    if (FBlock != nullptr) {
        TBlock& block = *FBlock;
        // The driver's position belonged to the row being left, so the next direct read must set
        // it again.
        block.Positioned = false;
        if (block.Started && block.Row + 1 < block.Fetched) {
            ++block.Row;
        } else {
            if (block.Done)
                return false;
            // Cleared first, so that a fetch that writes no count is seen as bringing no rows.
            block.Fetched = 0;
            const SQLRETURN rc = SQLFetch(FHandle);
            if (rc != SQL_NO_DATA)
                Check(rc);
            block.Started = true;
            block.Row = 0;
            if (rc == SQL_NO_DATA || block.Fetched == 0) {
                block.Done = true;
                return false;
            }
        }
        // One unreadable row does not spoil the block. Row already stands on it, so a caller that
        // catches the error can call Fetch again and go on with the next row.
        if (block.Status[block.Row] == SQL_ROW_ERROR)
            throw EODBCError(String(u"The data source could not read a row of the result"), String(u"HY000"), 0);
        return true;
    }
    const SQLRETURN rc = SQLFetch(FHandle);
    if (rc == SQL_NO_DATA)
        return false;
    Check(rc);
    return true;
}

// Returns the bound column when the current row's value can be taken from its cell. Null tells the
// getter to use SQLGetData, and by then the driver stands on the right row. That happens when no
// block is in use, when the column is not bound, when another kind is asked for, so that the
// driver does the conversion, or when the value was cut.
const TODBCStatement::TBoundColumn* TODBCStatement::BoundValue(int AIndex, TODBCValueKind AKind)
{
    if (FBlock == nullptr)
        return nullptr;
    TBlock& block = *FBlock;
    if (AIndex >= 1 && static_cast<size_t>(AIndex) <= block.Columns.size()) {
        const TBoundColumn& column = block.Columns[static_cast<size_t>(AIndex - 1)];
        if (column.Kind == AKind && column.Whole(block.Row))
            return &column;
    }
    if (!block.Positioned) {
        // SQLSetPos counts the rows of the block from 1. One call serves all direct reads of the
        // same row.
        Check(SQLSetPos(FHandle, static_cast<SQLSETPOSIROW>(block.Row + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE));
        block.Positioned = true;
    }
    return nullptr;
}

// The common path of the getters for values of fixed width. It returns false for null; AValue must
// have room for ASize bytes, which is the size of the C type.
bool TODBCStatement::GetFixed(int AIndex, int16_t ACType, void* AValue, int64_t ASize)
{
    if (FBlock != nullptr) {
        // No column is bound as ovNull, so a C type missing from the table matches nothing and is
        // read from the driver.
        TODBCValueKind kind = ovNull;
        for (const TFixedBinding& binding : FixedBindings)
            if (binding.CType == ACType)
                kind = binding.Kind;
        if (const TBoundColumn* column = BoundValue(AIndex, kind)) {
            if (column->Indicators[FBlock->Row] == SQL_NULL_DATA)
                return false;
            std::memcpy(AValue, column->Cell(FBlock->Row), static_cast<size_t>(ASize));
            return true;
        }
    }
    SQLLEN indicator = 0;
    Check(SQLGetData(FHandle, static_cast<SQLUSMALLINT>(AIndex), ACType, AValue, static_cast<SQLLEN>(ASize),
                     &indicator));
    return indicator != SQL_NULL_DATA;
}

// On null this returns false and leaves AValue as it was, as the other getters of fixed-width
// values do.
bool TODBCStatement::GetInteger(int AIndex, int64_t& AValue)
{
    SQLBIGINT value = 0;
    if (!GetFixed(AIndex, SQL_C_SBIGINT, &value, sizeof(value)))
        return false;
    AValue = value;
    return true;
}

bool TODBCStatement::GetDouble(int AIndex, double& AValue)
{
    SQLDOUBLE value = 0;
    if (!GetFixed(AIndex, SQL_C_DOUBLE, &value, sizeof(value)))
        return false;
    AValue = value;
    return true;
}

bool TODBCStatement::GetBoolean(int AIndex, bool& AValue)
{
    unsigned char value = 0;
    if (!GetFixed(AIndex, SQL_C_BIT, &value, sizeof(value)))
        return false;
    AValue = value != 0;
    return true;
}

// Null gives false and empty text gives true, with AValue empty in both cases.
bool TODBCStatement::GetText(int AIndex, String& AValue)
{
    AValue.clear();
    if (const TBoundColumn* column = BoundValue(AIndex, ovText)) {
        const SQLLEN indicator = column->Indicators[FBlock->Row];
        if (indicator == SQL_NULL_DATA)
            return false;
        AValue.assign(reinterpret_cast<const char16_t*>(column->Cell(FBlock->Row)),
                      static_cast<size_t>(indicator) / sizeof(SQLWCHAR));
        return true;
    }
    // Long text arrives in pieces: each call fills the buffer (terminated) until the value is used up.
    std::array<SQLWCHAR, 2048> buffer;
    // The indicator is the length still to come before each call. For 5000 characters the pieces
    // are 2047, 2047 and 906; the first two come with SQL_SUCCESS_WITH_INFO and the last with
    // SQL_SUCCESS, which ends the loop.
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(FHandle, static_cast<SQLUSMALLINT>(AIndex), SQL_C_WCHAR, buffer.data(),
                                        static_cast<SQLLEN>(buffer.size() * sizeof(SQLWCHAR)), &indicator);
        // An earlier call had already delivered the last of the value.
        if (rc == SQL_NO_DATA)
            return true;
        Check(rc);
        if (indicator == SQL_NULL_DATA)
            return false;
        const size_t capacity = buffer.size() - 1; // units that fit before the terminator
        // A full buffer is assumed unless the driver reports a smaller remainder; SQL_NO_TOTAL
        // says nothing about what remains.
        size_t units = capacity;
        if (indicator != SQL_NO_TOTAL && static_cast<size_t>(indicator) / sizeof(SQLWCHAR) < capacity)
            units = static_cast<size_t>(indicator) / sizeof(SQLWCHAR);
        AValue.append(reinterpret_cast<const char16_t*>(buffer.data()), units);
        if (rc == SQL_SUCCESS)
            return true;
    }
}

// Works like GetText, but bytes have no terminator, so each piece may fill the whole buffer:
// 100000 bytes arrive as 65536 and 34464.
bool TODBCStatement::GetBytes(int AIndex, TBytes& AValue)
{
    AValue.clear();
    if (const TBoundColumn* column = BoundValue(AIndex, ovBytes)) {
        const SQLLEN indicator = column->Indicators[FBlock->Row];
        if (indicator == SQL_NULL_DATA)
            return false;
        const uint8_t* cell = column->Cell(FBlock->Row);
        AValue.assign(cell, cell + indicator);
        return true;
    }
    std::vector<uint8_t> buffer(65536);
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(FHandle, static_cast<SQLUSMALLINT>(AIndex), SQL_C_BINARY, buffer.data(),
                                        static_cast<SQLLEN>(buffer.size()), &indicator);
        if (rc == SQL_NO_DATA)
            return true;
        Check(rc);
        if (indicator == SQL_NULL_DATA)
            return false;
        size_t count = buffer.size();
        if (indicator != SQL_NO_TOTAL && static_cast<size_t>(indicator) < count)
            count = static_cast<size_t>(indicator);
        AValue.insert(AValue.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
        if (rc == SQL_SUCCESS)
            return true;
    }
}

bool TODBCStatement::GetDate(int AIndex, int& AYear, int& AMonth, int& ADay)
{
    SQL_DATE_STRUCT value{};
    if (!GetFixed(AIndex, SQL_C_TYPE_DATE, &value, sizeof(value)))
        return false;
    AYear = value.year;
    AMonth = value.month;
    ADay = value.day;
    return true;
}

bool TODBCStatement::GetTime(int AIndex, int& AHour, int& AMinute, int& ASecond)
{
    SQL_TIME_STRUCT value{};
    if (!GetFixed(AIndex, SQL_C_TYPE_TIME, &value, sizeof(value)))
        return false;
    AHour = value.hour;
    AMinute = value.minute;
    ASecond = value.second;
    return true;
}

bool TODBCStatement::GetTimeStamp(int AIndex, int& AYear, int& AMonth, int& ADay, int& AHour, int& AMinute,
                                  int& ASecond, int& AMillisecond)
{
    SQL_TIMESTAMP_STRUCT value{};
    if (!GetFixed(AIndex, SQL_C_TYPE_TIMESTAMP, &value, sizeof(value)))
        return false;
    AYear = value.year;
    AMonth = value.month;
    ADay = value.day;
    AHour = value.hour;
    AMinute = value.minute;
    ASecond = value.second;
    // Nanoseconds are cut, not rounded, to milliseconds: 123456789 becomes 123.
    AMillisecond = static_cast<int>(value.fraction / 1000000u);
    return true;
}

void TODBCStatement::CloseCursor() { CloseResult(); }

// SQL_CLOSE does no harm when no cursor is open, so each run and catalog call can begin with this.
// It leaves the prepared statement and its parameters in place. The cursor is closed before the
// block buffers it was filling are released.
void TODBCStatement::CloseResult()
{
    SQLFreeStmt(FHandle, SQL_CLOSE);
    EndBlockFetch();
}

// The null catalog, schema and table names set no restriction, so the list of types alone selects
// the rows.
void TODBCStatement::Tables(std::u16string_view ATypes)
{
    CloseResult();
    String types(ATypes);
    Check(SQLTablesW(FHandle, nullptr, 0, nullptr, 0, nullptr, 0, W(types), SQL_NTS));
}

// The name acts as a search pattern here, so rows of similarly named tables can come back;
// GetTableColumns filters them out. An empty name becomes null, which SQLColumns reads as no
// restriction.
void TODBCStatement::Columns(std::u16string_view ATableName)
{
    CloseResult();
    String table(ATableName);
    Check(SQLColumnsW(FHandle, nullptr, 0, nullptr, 0, CatalogName(table), SQL_NTS, nullptr, 0));
}

void TODBCStatement::PrimaryKeys(std::u16string_view ATableName)
{
    CloseResult();
    String table(ATableName);
    Check(SQLPrimaryKeysW(FHandle, nullptr, 0, nullptr, 0, CatalogName(table), SQL_NTS));
}

// SQL_QUICK spares the server from computing fresh statistics. The result can still contain a row
// about the table itself, which GetKeyColumns skips.
void TODBCStatement::UniqueIndexes(std::u16string_view ATableName)
{
    CloseResult();
    String table(ATableName);
    Check(SQLStatisticsW(FHandle, nullptr, 0, nullptr, 0, CatalogName(table), SQL_NTS, SQL_INDEX_UNIQUE, SQL_QUICK));
}
