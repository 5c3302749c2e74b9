// The ODBC layer over the unixODBC driver manager: connections, statements, parameter binding, fetching and catalog
// look-ups.
#include "platform/odbc.h"

#include <locale.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the driver manager's wide characters are UTF-16 code units");

namespace {

SQLWCHAR* W(const String& AText) { return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(AText.c_str())); }

String DiagnosticText(SQLSMALLINT AHandleType, SQLHANDLE AHandle, String& ASQLState, int32_t& ANativeError)
{
    String text;
    ASQLState.clear();
    ANativeError = 0;
    for (SQLSMALLINT record = 1;; ++record) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetDiagRecW(AHandleType, AHandle, record, state, &native, nullptr, 0, &length);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
            break;
        std::u16string message(static_cast<size_t>(length) + 1, u'\0');
        rc = SQLGetDiagRecW(AHandleType, AHandle, record, state, &native,
                            reinterpret_cast<SQLWCHAR*>(message.data()), static_cast<SQLSMALLINT>(message.size()),
                            &length);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
            break;
        message.resize(std::min<size_t>(static_cast<size_t>(length), message.size() - 1));
        while (!message.empty() && (message.back() == u'\n' || message.back() == u'\r'))
            message.pop_back();
        if (record == 1) {
            ASQLState.assign(reinterpret_cast<const char16_t*>(state), 5);
            ANativeError = native;
        }
        if (text.find(message) != String::npos)
            continue;
        if (!text.empty())
            text += u"\r\n";
        text += message;
    }
    return text;
}

bool Succeeded(SQLRETURN AResult) { return AResult == SQL_SUCCESS || AResult == SQL_SUCCESS_WITH_INFO; }

// The driver manager converts text between our UTF-16 and a driver that works with narrow text (SQLite's) in the
// character set of the calling thread's locale, chosen when the connection handle is made and connected. For those
// moments the thread uses a UTF-8 locale, so every character survives whatever locale the process runs in.
class TUTF8ThreadLocale {
public:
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
        uselocale(FPrevious);
        freelocale(FLocale);
    }
    TUTF8ThreadLocale(const TUTF8ThreadLocale&) = delete;
    TUTF8ThreadLocale& operator=(const TUTF8ThreadLocale&) = delete;

private:
    locale_t FLocale = static_cast<locale_t>(nullptr);
    locale_t FPrevious = static_cast<locale_t>(nullptr);
};

// A catalog argument: the name as it is (a null pointer for an empty one).
SQLWCHAR* CatalogName(String& AName) { return AName.empty() ? nullptr : W(AName); }

} // namespace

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
    if (!Succeeded(SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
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
    Close();
    if (FHandle != nullptr)
        SQLFreeHandle(SQL_HANDLE_DBC, FHandle);
    if (FEnvironment != nullptr)
        SQLFreeHandle(SQL_HANDLE_ENV, FEnvironment);
}

void TODBCConnection::Raise(int16_t /*AResult*/) { RaiseODBCError(SQL_HANDLE_DBC, FHandle, u"the connection"); }

void TODBCConnection::Check(int16_t AResult)
{
    if (!Succeeded(AResult))
        Raise(AResult);
}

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

void TODBCConnection::SetTransactionIsolation(uint32_t AValue)
{
    Check(SQLSetConnectAttrW(FHandle, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(AValue)),
                             0));
}

void TODBCConnection::SetCurrentCatalog(const String& ACatalog)
{
    String catalog = ACatalog;
    Check(SQLSetConnectAttrW(FHandle, SQL_ATTR_CURRENT_CATALOG, W(catalog),
                             static_cast<SQLINTEGER>(catalog.size() * sizeof(SQLWCHAR))));
}

void TODBCConnection::Open(const String& AConnectionString)
{
    if (FConnected)
        return;
    String text = AConnectionString;
    SQLWCHAR out[1024];
    SQLSMALLINT outLength = 0;
    TUTF8ThreadLocale utf8;
    Check(SQLDriverConnectW(FHandle, nullptr, W(text), static_cast<SQLSMALLINT>(text.size()), out, 1024, &outLength,
                            SQL_DRIVER_NOPROMPT));
    FConnected = true;
}

void TODBCConnection::Close()
{
    if (!FConnected)
        return;
    FConnected = false;
    // An open transaction is never committed by closing: it is rolled back first.
    SQLEndTran(SQL_HANDLE_DBC, FHandle, SQL_ROLLBACK);
    SQLDisconnect(FHandle);
}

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
        if (statement.GetText(3, name))
            AList.push_back(std::move(name));
    }
}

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
            if (statement.GetInteger(5, number))
                row.Column.SQLType = static_cast<int16_t>(number);
            statement.GetText(6, row.Column.TypeName);
            if (statement.GetInteger(7, number) && number > 0)
                row.Column.Size = static_cast<uint64_t>(number);
            statement.GetInteger(8, number);
            if (statement.GetInteger(9, number))
                row.Column.DecimalDigits = static_cast<int16_t>(number);
            statement.GetInteger(10, number);
            if (statement.GetInteger(11, number))
                row.Column.Nullable = number != SQL_NO_NULLS;
            rows.push_back(std::move(row));
        }
    }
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
    return columns.empty() ? pick(false) : columns;
}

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
        if (!named || !hasColumn || nonUnique != 0 || type == SQL_TABLE_STAT)
            continue;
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

TODBCStatement::TODBCStatement(TODBCConnection& AConnection) : FConnection(AConnection)
{
    if (!AConnection.Connected())
        throw Exception(String(u"Cannot perform this operation on a closed connection"));
    SQLHSTMT statement = SQL_NULL_HSTMT;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, AConnection.Handle(), &statement)))
        AConnection.Raise(SQL_ERROR);
    FHandle = statement;
}

TODBCStatement::~TODBCStatement()
{
    if (FHandle != nullptr)
        SQLFreeHandle(SQL_HANDLE_STMT, FHandle);
}

void TODBCStatement::Raise(int16_t /*AResult*/) { RaiseODBCError(SQL_HANDLE_STMT, FHandle, u"a statement"); }

void TODBCStatement::Check(int16_t AResult)
{
    if (!Succeeded(AResult))
        Raise(AResult);
}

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

void TODBCStatement::BindParameters(std::vector<TODBCParameter> AParameters)
{
    SQLFreeStmt(FHandle, SQL_RESET_PARAMS);
    FParameters = std::move(AParameters);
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
            indicator = static_cast<SQLLEN>(ASize);
        };
        switch (p.Kind) {
        case ovNull:
            cType = SQL_C_WCHAR;
            columnSize = 1;
            buffer.assign(sizeof(SQLWCHAR), 0);
            indicator = SQL_NULL_DATA;
            if (sqlType == SQL_DECIMAL || sqlType == SQL_NUMERIC)
                columnSize = 38;
            break;
        case ovInteger:
            cType = SQL_C_SBIGINT;
            store(&p.Integer, sizeof(p.Integer));
            columnSize = 19;
            break;
        case ovDouble:
            cType = SQL_C_DOUBLE;
            store(&p.Double, sizeof(p.Double));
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
            columnSize = std::max<SQLULEN>(p.Text.size(), 1);
            if (p.Kind == ovNumericText) {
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
            SQL_TIMESTAMP_STRUCT stamp{p.Year,
                                       static_cast<SQLUSMALLINT>(p.Month),
                                       static_cast<SQLUSMALLINT>(p.Day),
                                       static_cast<SQLUSMALLINT>(p.Hour),
                                       static_cast<SQLUSMALLINT>(p.Minute),
                                       static_cast<SQLUSMALLINT>(p.Second),
                                       static_cast<SQLUINTEGER>(p.Fraction) * 1000000u};
            store(&stamp, sizeof(stamp));
            columnSize = 23;
            digits = 3;
            break;
        }
        }
        Check(SQLBindParameter(FHandle, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, cType, sqlType, columnSize,
                               digits, buffer.data(), static_cast<SQLLEN>(buffer.size()), &indicator));
    }
}

bool TODBCStatement::Execute()
{
    SQLFreeStmt(FHandle, SQL_CLOSE);
    const SQLRETURN rc = SQLExecute(FHandle);
    if (rc != SQL_NO_DATA)
        Check(rc);
    return ColumnCount() > 0;
}

bool TODBCStatement::ExecuteDirect(const String& ASQL)
{
    SQLFreeStmt(FHandle, SQL_CLOSE);
    String text = ASQL;
    const SQLRETURN rc = SQLExecDirectW(FHandle, W(text), static_cast<SQLINTEGER>(text.size()));
    if (rc != SQL_NO_DATA)
        Check(rc);
    return ColumnCount() > 0;
}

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
    column.Name.assign(reinterpret_cast<const char16_t*>(name), std::min<size_t>(static_cast<size_t>(nameLength), 255));
    column.SQLType = type;
    column.Size = size;
    column.DecimalDigits = digits;
    column.Nullable = nullable != SQL_NO_NULLS;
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

bool TODBCStatement::Fetch()
{
    const SQLRETURN rc = SQLFetch(FHandle);
    if (rc == SQL_NO_DATA)
        return false;
    Check(rc);
    return true;
}

bool TODBCStatement::GetFixed(int AIndex, int16_t ACType, void* AValue, int64_t ASize)
{
    SQLLEN indicator = 0;
    Check(SQLGetData(FHandle, static_cast<SQLUSMALLINT>(AIndex), ACType, AValue, static_cast<SQLLEN>(ASize),
                     &indicator));
    return indicator != SQL_NULL_DATA;
}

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

bool TODBCStatement::GetText(int AIndex, String& AValue)
{
    AValue.clear();
    // Long text arrives in pieces: each call fills the buffer (terminated) until the value is used up.
    std::vector<SQLWCHAR> buffer(4096);
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(FHandle, static_cast<SQLUSMALLINT>(AIndex), SQL_C_WCHAR, buffer.data(),
                                        static_cast<SQLLEN>(buffer.size() * sizeof(SQLWCHAR)), &indicator);
        if (rc == SQL_NO_DATA)
            return true;
        Check(rc);
        if (indicator == SQL_NULL_DATA)
            return false;
        const size_t capacity = buffer.size() - 1; // units that fit before the terminator
        size_t units = capacity;
        if (indicator != SQL_NO_TOTAL && static_cast<size_t>(indicator) / sizeof(SQLWCHAR) < capacity)
            units = static_cast<size_t>(indicator) / sizeof(SQLWCHAR);
        AValue.append(reinterpret_cast<const char16_t*>(buffer.data()), units);
        if (rc == SQL_SUCCESS)
            return true;
    }
}

bool TODBCStatement::GetBytes(int AIndex, TBytes& AValue)
{
    AValue.clear();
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
    AMillisecond = static_cast<int>(value.fraction / 1000000u);
    return true;
}

void TODBCStatement::CloseCursor() { SQLFreeStmt(FHandle, SQL_CLOSE); }

void TODBCStatement::Tables(std::u16string_view ATypes)
{
    SQLFreeStmt(FHandle, SQL_CLOSE);
    String types(ATypes);
    Check(SQLTablesW(FHandle, nullptr, 0, nullptr, 0, nullptr, 0, W(types), SQL_NTS));
}

void TODBCStatement::Columns(std::u16string_view ATableName)
{
    SQLFreeStmt(FHandle, SQL_CLOSE);
    String table(ATableName);
    Check(SQLColumnsW(FHandle, nullptr, 0, nullptr, 0, CatalogName(table), SQL_NTS, nullptr, 0));
}

void TODBCStatement::PrimaryKeys(std::u16string_view ATableName)
{
    SQLFreeStmt(FHandle, SQL_CLOSE);
    String table(ATableName);
    Check(SQLPrimaryKeysW(FHandle, nullptr, 0, nullptr, 0, CatalogName(table), SQL_NTS));
}

void TODBCStatement::UniqueIndexes(std::u16string_view ATableName)
{
    SQLFreeStmt(FHandle, SQL_CLOSE);
    String table(ATableName);
    Check(SQLStatisticsW(FHandle, nullptr, 0, nullptr, 0, CatalogName(table), SQL_NTS, SQL_INDEX_UNIQUE, SQL_QUICK));
}
