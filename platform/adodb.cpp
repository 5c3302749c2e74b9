// ADO classes on the ODBC layer: the connection with its settings and transactions, and the query with bound
// parameters and an in-memory result.
#include "platform/adodb.h"

#include <algorithm>

#include "foundation/cvntime.h"

namespace {

// Declared lengths above this count as unknown; see StringFieldSize.
constexpr int32_t MaxStringFieldSize = 65535;

// Gives the declared length as a field size, or 0 when the length is 0 or above the limit: 255
// stays 255, 65536 becomes 0. A 0 is no final size for a string column; InternalOpen raises it to
// the longest text read, and to at least 1.
int32_t StringFieldSize(uint64_t ASize)
{
    return ASize > 0 && ASize <= static_cast<uint64_t>(MaxStringFieldSize) ? static_cast<int32_t>(ASize) : 0;
}

// The result types whose field size counts characters and so has to grow with the data. Memos are
// not among them, because ODBCFieldType gives them size 0.
bool IsStringResult(TFieldType AType)
{
    return AType == ftWideString || AType == ftFixedWideChar;
}

// ---- A small scanner that finds the table a statement works on --------------------------------------------------------

struct TWord {
    // An identifier without its quotes, or a single symbol such as "." or "(".
    String Text;
    bool Identifier = false; // a bare word or a quoted identifier
    // Keeps a quoted "FROM" apart from the keyword FROM.
    bool Quoted = false;
};

// Every character from 0x80 up counts as a letter, so names with accented or non-Latin letters
// stay in one piece.
bool IsWordChar(char16_t C)
{
    return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9') || C == u'_' ||
           C == u'$' || C >= 0x80;
}

// The words, quoted identifiers and symbols of the text outside strings, comments and parameter markers.
std::vector<TWord> ScanWords(const String& ASQL, size_t AMaxWords)
{
    std::vector<TWord> words;
    size_t i = 0;
    const size_t n = ASQL.size();
    // The word limit bounds the work on a long statement; words beyond it are not seen.
    while (i < n && words.size() < AMaxWords) {
        const char16_t c = ASQL[i];
        if (c == u'\'') {
            for (++i; i < n; ++i)
                if (ASQL[i] == u'\'') {
                    // A doubled quote stands for one quote inside the string, so 'it''s' is
                    // skipped as one literal and nothing in it is taken for a word.
                    if (i + 1 < n && ASQL[i + 1] == u'\'')
                        ++i;
                    else
                        break;
                }
            // Steps past the closing quote. After an unclosed string i becomes n + 1, which still
            // ends the loop because the test is i < n.
            ++i;
        } else if (c == u'-' && i + 1 < n && ASQL[i + 1] == u'-') {
            while (i < n && ASQL[i] != u'\n')
                ++i;
        } else if (c == u'/' && i + 1 < n && ASQL[i + 1] == u'*') {
            const size_t end = ASQL.find(u"*/", i + 2);
            // An unclosed comment swallows the rest of the text.
            i = end == String::npos ? n : end + 2;
        } else if (c == u'"') {
            TWord word;
            word.Identifier = word.Quoted = true;
            for (++i; i < n; ++i) {
                if (ASQL[i] == u'"') {
                    if (i + 1 < n && ASQL[i + 1] == u'"') {
                        // Inside a quoted identifier a doubled quote is one character of the name:
                        // "a""b" gives a"b.
                        word.Text += u'"';
                        ++i;
                        continue;
                    }
                    break;
                }
                word.Text += ASQL[i];
            }
            ++i;
            words.push_back(std::move(word));
        } else if (c == u':' && i + 1 < n && (IsWordChar(ASQL[i + 1]) || ASQL[i + 1] == u'"')) {
            // A parameter marker is no identifier.
            ++i;
            // Handles both marker forms, :Name and :"My Name". Without this step the parameter's
            // name would enter the list as an identifier and could be taken for a table.
            if (ASQL[i] == u'"') {
                const size_t end = ASQL.find(u'"', i + 1);
                i = end == String::npos ? n : end + 1;
            } else {
                while (i < n && IsWordChar(ASQL[i]))
                    ++i;
            }
        } else if (IsWordChar(c)) {
            TWord word;
            word.Identifier = true;
            while (i < n && IsWordChar(ASQL[i]))
                word.Text += ASQL[i++];
            words.push_back(std::move(word));
        } else if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
            ++i;
        } else {
            // Any other character becomes a word of its own with Identifier false. StatementTable
            // relies on this to see the "." of a qualified name and to reject the "(" of a
            // subquery.
            TWord word;
            word.Text = String(1, c);
            words.push_back(std::move(word));
            ++i;
        }
    }
    return words;
}

// Only bare words can be keywords, so a table or column named "from" in quotes is never mistaken
// for one.
bool IsKeyword(const TWord& AWord, std::u16string_view AKeyword)
{
    return AWord.Identifier && !AWord.Quoted && SameText(AWord.Text, AKeyword);
}

// The table of an INSERT INTO, UPDATE, DELETE FROM or the first FROM of a query; empty when none is found. Of a
// qualified name the last part.
String StatementTable(const String& ASQL)
{
    const std::vector<TWord> words = ScanWords(ASQL, 256);
    if (words.empty())
        return {};
    size_t at = words.size();
    // INSERT and DELETE are searched for the word that precedes their table, INTO or FROM; at then
    // points to the word after it. If that word never comes, at stays at words.size() and the
    // result is empty.
    if (IsKeyword(words[0], u"INSERT") || IsKeyword(words[0], u"DELETE")) {
        for (size_t i = 1; i < words.size(); ++i)
            if (IsKeyword(words[i], IsKeyword(words[0], u"INSERT") ? u"INTO" : u"FROM")) {
                at = i + 1;
                break;
            }
    } else if (IsKeyword(words[0], u"UPDATE")) {
        // In UPDATE the table follows directly, except for an optional ONLY, which is skipped.
        at = 1;
        if (at < words.size() && IsKeyword(words[at], u"ONLY"))
            ++at;
    } else {
        for (size_t i = 0; i < words.size(); ++i)
            if (IsKeyword(words[i], u"FROM")) {
                at = i + 1;
                break;
            }
    }
    // Covers a statement that ends too early as well as "FROM (SELECT ...", where the next word is
    // a symbol and not a name.
    if (at >= words.size() || !words[at].Identifier)
        return {};
    String table = words[at].Text;
    // Moves two words at a time, over the dot to the next part: for db.dbo.Orders at goes from db
    // to dbo to Orders, and Orders is returned.
    while (at + 2 < words.size() && words[at + 1].Text == u"." && words[at + 2].Identifier) {
        at += 2;
        table = words[at].Text;
    }
    return table;
}

// Turns a column name into one that can be written as a bare parameter name: "Unit Price" becomes
// Unit_Price. The length stays the same, since each unsuitable character is replaced by one
// underscore.
String IdentifierOf(std::u16string_view AName)
{
    String name(AName);
    for (char16_t& c : name)
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
              c >= 0x80))
            c = u'_';
    return name;
}

// Matches a column by its real name or by its IdentifierOf form, so :Unit_Price finds the column
// "Unit Price". The first match in column order wins. The pointer refers into AColumns and is
// valid only while that vector is unchanged.
const TODBCTableColumn* FindParameterColumn(const std::vector<TODBCTableColumn>& AColumns, std::u16string_view AName)
{
    for (const TODBCTableColumn& column : AColumns)
        if (SameText(column.Name, AName) || SameText(IdentifierOf(column.Name), AName))
            return &column;
    return nullptr;
}

// Chooses the SQL type a parameter is announced with. ParameterValue uses it for nulls too, where
// no value could tell the type.
int16_t SQLTypeOf(TFieldType AType)
{
    switch (AType) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftShortint:
    case ftByte:
        return odbc::SqlInteger;
    case ftLargeint:
    // An unsigned 32-bit value can exceed the signed 32-bit range, so ftLongWord needs the 64-bit
    // type.
    case ftLongWord:
        return odbc::SqlBigint;
    case ftBoolean:
        return odbc::SqlBit;
    case ftFloat:
    case ftSingle:
    case ftExtended:
        return odbc::SqlDouble;
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
        return odbc::SqlNumeric;
    case ftDate:
        return odbc::SqlTypeDate;
    case ftTime:
        return odbc::SqlTypeTime;
    case ftDateTime:
    case ftTimeStamp:
        return odbc::SqlTypeTimeStamp;
    // The memo types are listed ahead of the default so that they travel as long text, whatever
    // the blob test there says about them.
    case ftMemo:
    case ftFmtMemo:
    case ftWideMemo:
    case ftOraClob:
        return odbc::SqlWLongVarchar;
    default:
        // ParameterValue tests for SqlLongVarBinary to decide that a value is sent as bytes, so a
        // type added to this group is sent as bytes as well.
        return IsBlobFieldType(AType) || AType == ftBytes || AType == ftVarBytes ? odbc::SqlLongVarBinary
                                                                                : odbc::SqlWVarchar;
    }
}

// Fills all seven parts whatever the type; the parameter's Kind tells which of them count.
// Fraction receives milliseconds, whereas the fraction in ODBC's own timestamp structure counts
// billionths of a second.
void SetDateTimeParts(TODBCParameter& AParameter, double ADateTime)
{
    int year, month, day, hour, minute, second, millisecond;
    DecodeDateTime(ADateTime, year, month, day, hour, minute, second, millisecond);
    AParameter.Year = static_cast<int16_t>(year);
    AParameter.Month = static_cast<int16_t>(month);
    AParameter.Day = static_cast<int16_t>(day);
    AParameter.Hour = static_cast<int16_t>(hour);
    AParameter.Minute = static_cast<int16_t>(minute);
    AParameter.Second = static_cast<int16_t>(second);
    AParameter.Fraction = static_cast<int16_t>(millisecond);
}

// Decimal places of a decimal text.
int16_t ScaleOf(std::u16string_view AText)
{
    // For "12.345" the point is at 2 and the length is 6, which gives 6 - 2 - 1 = 3. A text
    // without a point has scale 0. The separator has to be a point, not a locale's comma.
    const size_t point = AText.find(u'.');
    return point == std::u16string_view::npos ? 0 : static_cast<int16_t>(AText.size() - point - 1);
}

// Turns one parameter into the form the ODBC layer binds: Kind names the member that holds the
// value, SQLType the type announced to the driver. BindParameters calls it for each marker.
TODBCParameter ParameterValue(const TParam& AParam)
{
    TODBCParameter p;
    TFieldType type = AParam.DataType();
    const Variant& raw = AParam.Value();
    // A null keeps the SQL type of the declared type, so the driver still learns what kind of null
    // it is.
    if (raw.IsClear()) {
        p.Kind = ovNull;
        p.SQLType = SQLTypeOf(type);
        return p;
    }
    // A parameter of unknown type is sent as the kind of its value.
    if (type == ftUnknown) {
        // The order matters where kinds overlap: by Delphi's rules a Boolean is also ordinal and a
        // currency also a float, so the narrower test comes first. A byte string (varString) is
        // sent as binary; what remains goes as text.
        if (raw.IsBoolean())
            type = ftBoolean;
        else if (raw.IsOrdinal())
            type = ftLargeint;
        else if (raw.VarType() == varCurrency)
            type = ftBCD;
        else if (raw.IsFloat())
            type = ftFloat;
        else if (raw.IsDate())
            type = ftDateTime;
        else if (raw.VarType() == varString)
            type = ftBlob;
        else
            type = ftWideString;
    }
    // Computed only now, because the type may just have been derived from the value.
    p.SQLType = SQLTypeOf(type);
    if (type == ftFMTBcd) {
        // The exact decimal text travels as text; a Double would lose digits.
        p.Kind = ovNumericText;
        p.Text = raw.IsStr() ? TrimText(raw.AsString()) : FloatToInvariantStr(raw.AsDouble());
        // The scale follows the text itself: "1.50" is sent with scale 2, "7" with scale 0.
        p.Scale = ScaleOf(p.Text);
        return p;
    }
    // From here on the value is converted to the parameter's type first, so a number given as text
    // is bound as a number. A value that cannot be converted fails here, before anything is bound.
    const Variant value = FieldTypeVariant(type, raw);
    if (IsIntegerFieldType(type)) {
        p.Kind = ovInteger;
        p.Integer = value.AsInt64();
    } else if (type == ftBoolean) {
        p.Kind = ovBoolean;
        // Booleans share the Integer member with the integer kinds; Kind tells them apart.
        p.Integer = value.AsBoolean() ? 1 : 0;
    } else if (type == ftFloat || type == ftSingle || type == ftExtended) {
        p.Kind = ovDouble;
        p.Double = value.AsDouble();
    } else if (type == ftCurrency || type == ftBCD) {
        p.Kind = ovNumericText;
        p.Text = CurrencyToStr(value.AsCurrency(), 4);
        // Fixed at 4, the number of decimal places a currency value has.
        p.Scale = 4;
    } else if (type == ftDate || type == ftTime || type == ftDateTime || type == ftTimeStamp) {
        p.Kind = type == ftDate ? ovDate : type == ftTime ? ovTime : ovTimeStamp;
        SetDateTimeParts(p, value.AsDateTime());
    } else if (p.SQLType == odbc::SqlLongVarBinary) {
        // Chosen by SQL type and not by field type, so the set of binary types is defined in one
        // place, SQLTypeOf.
        p.Kind = ovBytes;
        const std::string bytes = value.AsAnsiString();
        p.Bytes.assign(bytes.begin(), bytes.end());
    } else {
        // Takes strings, memos and the types not handled above.
        p.Kind = ovText;
        p.Text = value.AsString();
    }
    return p;
}

// A name of its own for each result column: empty names become "Column" + position, repeated ones get "_" and a
// number (the dataset's field names must differ).
void MakeUniqueNames(std::vector<String>& ANames)
{
    // Works from left to right, so names before i are final. For ID, ID, id the second becomes
    // ID_1; the third finds id and id_1 taken, as case is ignored, and becomes id_2.
    for (size_t i = 0; i < ANames.size(); ++i) {
        if (ANames[i].empty())
            ANames[i] = u"Column" + IntToStr(static_cast<int64_t>(i + 1));
        String name = ANames[i];
        for (int suffix = 1;; ++suffix) {
            bool taken = false;
            // Only earlier columns are compared. With ID, ID, ID_1 the second column takes ID_1
            // and the third then has to give way as ID_1_1.
            for (size_t j = 0; j < i; ++j)
                taken = taken || SameText(ANames[j], name);
            if (!taken)
                break;
            // The suffix is added to the original name, not to the last attempt, so suffixes do
            // not pile up.
            name = ANames[i] + u"_" + IntToStr(suffix);
        }
        ANames[i] = name;
    }
}

} // namespace

// Maps an ODBC description to a field type. It serves result columns, table columns and the
// driver's parameter descriptions alike, so a change here affects both reading and parameter
// typing. AFieldSize is a length in characters for strings, the scale for decimals, and 0 for
// types without a size.
TFieldType ODBCFieldType(int16_t ASQLType, uint64_t ASize, int16_t ADecimalDigits, bool AUnsigned,
                         std::u16string_view ATypeName, int32_t& AFieldSize)
{
    AFieldSize = 0;
    // The type name is tested before the code because a driver may report a Boolean column under
    // another code, such as a character type. ReadValue then reads it as text; see BitBoolean.
    if (SameText(ATypeName, u"bool") || SameText(ATypeName, u"boolean"))
        return ftBoolean;
    switch (ASQLType) {
    case odbc::SqlChar:
    case odbc::SqlWChar:
        AFieldSize = StringFieldSize(ASize);
        return ftFixedWideChar;
    case odbc::SqlVarchar:
    case odbc::SqlWVarchar:
        AFieldSize = StringFieldSize(ASize);
        return ftWideString;
    case odbc::SqlLongVarchar:
    case odbc::SqlWLongVarchar:
        return ftWideMemo;
    case odbc::SqlDecimal:
    case odbc::SqlNumeric:
        // A negative scale is reported as 0.
        AFieldSize = std::max<int16_t>(ADecimalDigits, 0);
        // numeric(10,2) becomes ftBCD; numeric(10,6), with more than 4 places, and numeric(20,2),
        // with more than 18 digits, become ftFMTBcd. So does a column of unknown precision (size
        // 0).
        return ADecimalDigits <= 4 && ASize > 0 && ASize <= 18 ? ftBCD : ftFMTBcd;
    case odbc::SqlTinyint:
        return AUnsigned ? ftByte : ftShortint;
    case odbc::SqlSmallint:
        return AUnsigned ? ftWord : ftSmallint;
    case odbc::SqlInteger:
        return AUnsigned ? ftLongWord : ftInteger;
    case odbc::SqlBigint:
        return ftLargeint;
    case odbc::SqlBit:
        return ftBoolean;
    case odbc::SqlReal:
    case odbc::SqlFloat:
    case odbc::SqlDouble:
        return ftFloat;
    case odbc::SqlTypeDate:
    case odbc::SqlDate:
        return ftDate;
    case odbc::SqlTypeTime:
    case odbc::SqlTime:
        return ftTime;
    case odbc::SqlTypeTimeStamp:
    case odbc::SqlTimeStamp:
        return ftDateTime;
    case odbc::SqlBinary:
    case odbc::SqlVarBinary:
    case odbc::SqlLongVarBinary:
        return ftBlob;
    case odbc::SqlGuid:
        AFieldSize = 38;
        return ftGuid;
    default:
        // A type not listed here is read as text, the form ReadValue's default branch fetches.
        AFieldSize = StringFieldSize(ASize);
        return ftWideString;
    }
}

// ---- TADOConnection -------------------------------------------------------------------------------------------------

TADOConnection::TADOConnection() = default;

// Closes here and not in the base class: once this destructor has ended, a virtual call no longer
// reaches this class's DoDisconnect.
TADOConnection::~TADOConnection()
{
    DetachClients();
    Close();
}

// Setting the same string leaves an open connection alone; a different one closes it, and it is
// not reopened here.
void TADOConnection::SetConnectionString(const String& AValue)
{
    if (AValue == FConnectionString)
        return;
    Close();
    FConnectionString = AValue;
}

// The checked way to the ODBC connection. Methods below that use FODBC directly do so after a call
// to this one has passed.
TODBCConnection& TADOConnection::ODBC()
{
    CheckConnected();
    return *FODBC;
}

bool TADOConnection::GetConnected() const { return FODBC && FODBC->Connected(); }

// Sets everything up on a local connection and moves it to FODBC as the last step. If opening or a
// later setting fails, the local one is destroyed and GetConnected stays false.
void TADOConnection::DoConnect()
{
    auto connection = std::make_unique<TODBCConnection>();
    // The login timeout has to be set before Open, since ODBC applies it while connecting.
    connection->SetLoginTimeout(FConnectionTimeout);
    if (FMode == cmRead)
        connection->SetReadOnly(true);
    connection->Open(FConnectionString);
    // The numbers are ODBC's transaction isolation bits: 1 read uncommitted, 2 read committed, 4
    // repeatable read, 8 serializable. They are bit values, not a running count.
    switch (FIsolationLevel) {
    case ilReadUncommitted:
    case ilBrowse:
        connection->SetTransactionIsolation(1);
        break;
    case ilReadCommitted:
        connection->SetTransactionIsolation(2);
        break;
    case ilRepeatableRead:
        connection->SetTransactionIsolation(4);
        break;
    case ilSerializable:
    case ilIsolated:
        connection->SetTransactionIsolation(8);
        break;
    default:
        break; // the driver's default (cursor stability is read committed)
    }
    if (!FDefaultDatabase.empty())
        connection->SetCurrentCatalog(FDefaultDatabase);
    // The cached columns may describe tables of a different database.
    FTableColumns.clear();
    FODBC = std::move(connection);
}

// Statement handles belong to their connection, so each query gives up its statement before the
// connection is freed. The loop runs from the end so that it stays valid should the list shrink on
// the way.
void TADOConnection::DoDisconnect()
{
    for (int i = DataSetCount() - 1; i >= 0; --i)
        if (auto* query = dynamic_cast<TADOQuery*>(DataSets(i)))
            query->Unprepare();
    FTableColumns.clear();
    FODBC.reset();
}

// ODBC has no command to begin a transaction: with automatic commit off, the next statement starts
// one, and it lasts until Commit or Rollback.
void TADOConnection::DoStartTransaction() { ODBC().SetAutoCommit(false); }

void TADOConnection::DoCommit()
{
    // If the commit fails, the exception leaves automatic commit off, so the transaction is still
    // open and can be rolled back.
    ODBC().Commit();
    FODBC->SetAutoCommit(true);
}

void TADOConnection::DoRollback()
{
    // Automatic commit comes back even when the rollback fails (the connection then ends the transaction itself).
    try {
        ODBC().Rollback();
    } catch (...) {
        // A second failure is swallowed so that the caller sees the rollback's own error.
        try {
            FODBC->SetAutoCommit(true);
        } catch (...) {
        }
        throw;
    }
    FODBC->SetAutoCommit(true);
}

void TADOConnection::DoGetTableNames(TStringArray& AList, bool ASystemTables)
{
    ODBC().GetTableNames(AList, ASystemTables);
}

// Looks each table up once and keeps the answer, even an empty one, until the connection is opened
// or closed again. A table altered in between keeps its old description here.
const std::vector<TODBCTableColumn>& TADOConnection::GetTableColumns(const String& ATableName)
{
    const auto it = FTableColumns.find(ATableName);
    if (it != FTableColumns.end())
        return it->second;
    // Since C++17 the right side is evaluated first, so a failed lookup raises before an empty
    // entry could be made for the table.
    return FTableColumns[ATableName] = ODBC().GetTableColumns(ATableName);
}

TStringArray TADOConnection::GetKeyColumns(const String& ATableName) { return ODBC().GetKeyColumns(ATableName); }

// ---- TADOQuery ------------------------------------------------------------------------------------------------------

struct TADORecord {
    // Counted from the first row of the result, not from the start of FRows; HeldRow converts it.
    // -1 means that GetRecord has not filled the buffer yet.
    int64_t Row = -1;
    // The calculated-field area (CalcFieldsSize bytes).
    std::vector<uint8_t> Calc;
};

TADOQuery::TADOQuery() = default;

// The cursor is closed before its statement is freed. Both calls stand here because the virtual
// methods they lead to are out of reach once this destructor has ended.
TADOQuery::~TADOQuery()
{
    Close();
    Unprepare();
}

// A connection of another class fails the cast and is reported as no connection at all.
TADOConnection& TADOQuery::ADOConnection() const
{
    auto* connection = dynamic_cast<TADOConnection*>(Connection());
    if (connection == nullptr)
        throw Exception(String(u"The dataset has no connection"));
    if (!connection->Connected())
        throw Exception(String(u"Cannot perform this operation on a closed connection"));
    return *connection;
}

void TADOQuery::InternalPrepare()
{
    TADOConnection& connection = ADOConnection();
    FMarkers.clear();
    // ParseSQL fills FMarkers with the parameter names in marker order. The position in that list
    // is the link between a name and ODBC's numbered parameters, both when describing and when
    // binding.
    const String text = Params().ParseSQL(SQL(), false, &FMarkers);
    auto statement = std::make_unique<TODBCStatement>(connection.ODBC());
    statement->SetQueryTimeout(connection.CommandTimeout());
    statement->Prepare(text);
    // Kept only after Prepare has succeeded. TypeParameters comes last because it asks FStatement
    // for the parameter descriptions.
    FStatement = std::move(statement);
    TypeParameters();
}

void TADOQuery::InternalUnprepare()
{
    FStatement.reset();
    FResultColumns.clear();
}

// Gives a type to the parameters that have none; types already set are left alone. The table's
// column is asked first, then the driver. A parameter neither can explain stays ftUnknown, and
// ParameterValue then goes by its value.
void TADOQuery::TypeParameters()
{
    bool untyped = false;
    for (int i = 0; i < Params().Count(); ++i)
        untyped = untyped || Params()[i].DataType() == ftUnknown;
    if (!untyped)
        return;

    // The columns of the table the statement works on, when it names one the data source knows.
    std::vector<TODBCTableColumn> columns;
    const String table = StatementTable(SQL());
    if (!table.empty()) {
        try {
            // The lookup is only a help, so a failure is no error: the list stays empty and the
            // driver's descriptions are used instead.
            columns = ADOConnection().GetTableColumns(table);
        } catch (const Exception&) {
            columns.clear();
        }
    }
    // The driver's descriptions, unless it describes every marker as the same long text (it cannot describe).
    struct TDescription {
        int16_t SQLType = 0;
        uint64_t Size = 0;
        int16_t Digits = 0;
        bool Known = false;
    };
    // Runs parallel to FMarkers, with one entry per marker and not per parameter.
    std::vector<TDescription> described(FMarkers.size());
    bool allLongText = !FMarkers.empty();
    for (size_t i = 0; i < FMarkers.size(); ++i) {
        TDescription& d = described[i];
        // ODBC numbers parameters from 1, hence i + 1.
        d.Known = FStatement->DescribeParameter(static_cast<int>(i + 1), d.SQLType, d.Size, d.Digits);
        allLongText = allLongText && d.Known &&
                      (d.SQLType == odbc::SqlLongVarchar || d.SQLType == odbc::SqlWLongVarchar);
    }

    for (int i = 0; i < Params().Count(); ++i) {
        TParam& param = Params()[i];
        if (param.DataType() != ftUnknown)
            continue;
        const TODBCTableColumn* column = FindParameterColumn(columns, param.Name());
        // Old_Price takes the type of the column Price, unless a column is really called
        // Old_Price. The length test makes sure that something is left after the prefix.
        if (column == nullptr && param.Name().size() > 4 && SameText(param.Name().substr(0, 4), u"Old_"))
            column = FindParameterColumn(columns, std::u16string_view(param.Name()).substr(4));
        int32_t size = 0;
        if (column != nullptr) {
            param.SetDataType(
                ODBCFieldType(column->SQLType, column->Size, column->DecimalDigits, false, column->TypeName, size));
            param.SetSize(size);
            continue;
        }
        // Better untyped than typed as memo: the kind of the value then decides when the parameter
        // is bound.
        if (allLongText)
            continue;
        // A name used several times takes its type from the first of its markers the driver could
        // describe.
        for (size_t m = 0; m < FMarkers.size(); ++m) {
            if (!SameText(FMarkers[m], param.Name()) || !described[m].Known)
                continue;
            param.SetDataType(ODBCFieldType(described[m].SQLType, described[m].Size, described[m].Digits, false, u"",
                                            size));
            param.SetSize(size);
            break;
        }
    }
}

// Sends one value per marker, so a parameter that occurs twice in the SQL is bound twice. It runs
// before each execution, which is how changed parameter values reach a statement that stays
// prepared.
void TADOQuery::BindParameters()
{
    std::vector<TODBCParameter> values;
    values.reserve(FMarkers.size());
    for (const String& name : FMarkers)
        values.push_back(ParameterValue(Params().ParamByName(name)));
    FStatement->BindParameters(std::move(values));
}

int64_t TADOQuery::InternalExecute()
{
    BindParameters();
    const bool results = FStatement->Execute();
    // Read before the cursor is closed, while the result is still current.
    const int64_t rows = FStatement->RowsAffected();
    // A statement that returned rows leaves a cursor open, which would block the next execution of
    // the same prepared statement.
    if (results)
        FStatement->CloseCursor();
    return rows;
}

// Builds FResultColumns from the statement's description. It works after Execute, as InternalOpen
// uses it, and after Prepare alone, as InternalInitFieldDefs uses it.
void TADOQuery::DescribeResult()
{
    FResultColumns.clear();
    const int count = FStatement->ColumnCount();
    std::vector<String> names;
    for (int i = 1; i <= count; ++i) {
        const TODBCColumn column = FStatement->DescribeColumn(i);
        TResultColumn result;
        result.DataType = ODBCFieldType(column.SQLType, column.Size, column.DecimalDigits, column.Unsigned,
                                        column.TypeName, result.Size);
        if (result.DataType == ftBCD || result.DataType == ftFMTBcd)
            result.Precision = static_cast<int32_t>(std::min<uint64_t>(column.Size, 64));
        result.Required = !column.Nullable;
        // Tells a true bit column from one recognised by its type name. BindResultColumns and
        // ReadValue both go by it, so that they agree on how the value is fetched.
        result.BitBoolean = column.SQLType == odbc::SqlBit;
        FResultColumns.push_back(result);
        names.push_back(column.Name);
    }
    // Names are made unique after all have been collected, as each is compared with those before
    // it.
    MakeUniqueNames(names);
    for (size_t i = 0; i < names.size(); ++i)
        FResultColumns[i].Name = names[i];
}

// Reads one value of the fetched row; AColumn counts from 1. A getter that returns false means
// null. The getter chosen here has to match the kind BindResultColumns announced for the column,
// so the two change together.
Variant TADOQuery::ReadValue(int AColumn, const TResultColumn& AResultColumn)
{
    TODBCStatement& s = *FStatement;
    const TFieldType type = AResultColumn.DataType;
    if (IsIntegerFieldType(type)) {
        int64_t value = 0;
        return s.GetInteger(AColumn, value) ? Variant(static_cast<long long>(value)) : Variant::Null();
    }
    switch (type) {
    case ftBoolean: {
        bool value = false;
        if (AResultColumn.BitBoolean)
            return s.GetBoolean(AColumn, value) ? Variant(value) : Variant::Null();
        String text;
        if (!s.GetText(AColumn, text))
            return Variant::Null();
        // Accepts the spellings 1, t, true, y and yes in any case; every other text, an empty one
        // included, is false.
        text = TrimText(text);
        return Variant(text == u"1" || SameText(text, u"t") || SameText(text, u"true") || SameText(text, u"y") ||
                       SameText(text, u"yes"));
    }
    case ftFloat: {
        double value = 0;
        return s.GetDouble(AColumn, value) ? Variant(value) : Variant::Null();
    }
    case ftDate: {
        int year, month, day;
        return s.GetDate(AColumn, year, month, day) ? Variant::FromDateTime(EncodeDate(year, month, day))
                                                    : Variant::Null();
    }
    case ftTime: {
        int hour, minute, second;
        return s.GetTime(AColumn, hour, minute, second) ? Variant::FromDateTime(EncodeTime(hour, minute, second, 0))
                                                        : Variant::Null();
    }
    case ftDateTime: {
        int year, month, day, hour, minute, second, millisecond;
        if (!s.GetTimeStamp(AColumn, year, month, day, hour, minute, second, millisecond))
            return Variant::Null();
        return Variant::FromDateTime(EncodeDate(year, month, day) + EncodeTime(hour, minute, second, millisecond));
    }
    case ftBlob: {
        TBytes bytes;
        if (!s.GetBytes(AColumn, bytes))
            return Variant::Null();
        // Stored as a byte string, so CreateBlobStream can recognise it by varString and hand the
        // bytes out unconverted.
        return Variant::FromAnsiString(std::string(bytes.begin(), bytes.end()));
    }
    // Strings, memos and GUIDs come as text, and so do decimals, which keeps digits a Double would
    // lose.
    default: {
        String text;
        return s.GetText(AColumn, text) ? Variant(std::move(text)) : Variant::Null();
    }
    }
}

// Announces to the statement how each column will be read. It needs the columns from
// DescribeResult and has to run before the first Fetch of an execution; InternalFirst therefore
// calls it again.
void TADOQuery::BindResultColumns()
{
    std::vector<TODBCFetchColumn> columns;
    columns.reserve(FResultColumns.size());
    for (const TResultColumn& column : FResultColumns) {
        TODBCFetchColumn fetch;
        fetch.Size = column.Size > 0 ? static_cast<uint64_t>(column.Size) : 0;
        // The getter ReadValue calls for the column.
        if (IsIntegerFieldType(column.DataType))
            fetch.Kind = ovInteger;
        else if (column.DataType == ftBoolean)
            fetch.Kind = column.BitBoolean ? ovBoolean : ovText;
        else if (column.DataType == ftFloat)
            fetch.Kind = ovDouble;
        else if (column.DataType == ftDate)
            fetch.Kind = ovDate;
        else if (column.DataType == ftTime)
            fetch.Kind = ovTime;
        else if (column.DataType == ftDateTime)
            fetch.Kind = ovTimeStamp;
        else if (column.DataType == ftBlob)
            fetch.Kind = ovBytes;
        else
            fetch.Kind = ovText;
        // For a decimal Size holds the scale, so the larger Precision gives the room:
        // numeric(10,2) has Size 2 and Precision 10 and announces 10.
        if (IsStringResult(column.DataType) || column.DataType == ftBCD || column.DataType == ftFMTBcd)
            fetch.Size = static_cast<uint64_t>(std::max(column.Size, column.Precision));
        columns.push_back(fetch);
    }
    FStatement->FetchInBlocks(columns);
}

void TADOQuery::InternalOpen()
{
    // Called only for its checks: it raises when there is no open connection.
    ADOConnection();
    BindParameters();
    if (!FStatement->Execute())
        throw Exception(String(u"CommandText does not return a result set"));
    FRows.clear();
    FBlockStart = 0;
    // Decided once at open. With a block size of 0 the whole result is read into FRows and the
    // cursor can move both ways; otherwise rows come in blocks and the cursor moves forward only.
    FBlockMode = FetchBlockRows() > 0;
    FResultOpen = true;
    try {
        DescribeResult();
        if (FBlockMode) {
            // Later blocks may hold integers wider than the declared width: every integer column reads as 64-bit.
            for (TResultColumn& column : FResultColumns)
                if (IsIntegerFieldType(column.DataType))
                    column.DataType = ftLargeint;
            BindResultColumns();
            FetchBlock();
        } else {
            BindResultColumns();
            while (FStatement->Fetch()) {
                std::vector<Variant> row;
                row.reserve(FResultColumns.size());
                for (size_t i = 0; i < FResultColumns.size(); ++i)
                    row.push_back(ReadValue(static_cast<int>(i + 1), FResultColumns[i]));
                FRows.push_back(std::move(row));
            }
            // All rows are in memory now, so the statement is free for another execution.
            FStatement->CloseCursor();
            FResultOpen = false;
        }
    } catch (...) {
        // Undoes the partial open so that no cursor, mode or row is left behind, then passes the
        // error on.
        FStatement->CloseCursor();
        FResultOpen = false;
        FBlockMode = false;
        FRows.clear();
        throw;
    }
    // A value beyond what the data source declares (SQLite enforces neither lengths nor integer widths) is kept
    // whole: a text keeps all its characters, and an integer column holding a value its declared width cannot
    // hold is read as a 64-bit column.
    WidenTextColumns(0);
    for (size_t i = 0; i < FResultColumns.size(); ++i) {
        TResultColumn& column = FResultColumns[i];
        if (IsStringResult(column.DataType)) {
            // A text column of unknown length without any data would otherwise end up with size 0.
            column.Size = std::max<int32_t>(column.Size, 1);
        } else if (IsIntegerFieldType(column.DataType) && column.DataType != ftLargeint) {
            for (const auto& row : FRows) {
                if (row[i].IsClear())
                    continue;
                try {
                    // A trial conversion whose result is dropped. A smallint column that holds
                    // 70000 raises here and becomes ftLargeint. Nothing is fetched again, because
                    // ReadValue has already read the value as 64-bit.
                    FieldTypeVariant(column.DataType, row[i]);
                } catch (const EConvertError&) {
                    column.DataType = ftLargeint;
                    break;
                }
            }
        }
    }
    // Set before the definitions are updated: InternalInitFieldDefs then takes the widened
    // FResultColumns as they are and does not describe the result again, which would lose the
    // adjusted sizes and types.
    FCursorOpen = true;
    FieldDefs().SetUpdated(false);
    FieldDefs().Update();
    // Fields that already exist are kept and only bound.
    if (FieldCount() == 0)
        CreateFields();
    BindFields(true);
    // Before the first row; the first gmNext moves to row 0.
    FPosition = -1;
}

// Appends up to one block of rows to FRows and returns false when none came. Dropping old rows is
// left to the caller.
bool TADOQuery::FetchBlock()
{
    const size_t kept = FRows.size();
    const auto limit = static_cast<size_t>(FetchBlockRows());
    size_t read = 0;
    while (read < limit && FStatement->Fetch()) {
        std::vector<Variant> row;
        row.reserve(FResultColumns.size());
        for (size_t i = 0; i < FResultColumns.size(); ++i)
            row.push_back(ReadValue(static_cast<int>(i + 1), FResultColumns[i]));
        FRows.push_back(std::move(row));
        ++read;
    }
    // A short block means the end. When the rows fill the last block exactly, this shows only at
    // the next call: with blocks of 100 and 200 rows, the third call reads nothing and closes the
    // cursor.
    if (read < limit) {
        FStatement->CloseCursor();
        FResultOpen = false;
    }
    // Only the new rows are measured; the earlier ones have already been counted.
    WidenTextColumns(kept);
    return read > 0;
}

// Raises the size of each string column to the longest text from AFromRow on. Sizes only grow: a
// column of 10 with a text of 14 characters becomes 14 and stays so when later blocks hold shorter
// texts.
void TADOQuery::WidenTextColumns(size_t AFromRow)
{
    for (size_t i = 0; i < FResultColumns.size(); ++i) {
        TResultColumn& column = FResultColumns[i];
        if (!IsStringResult(column.DataType))
            continue;
        int32_t size = column.Size;
        for (size_t r = AFromRow; r < FRows.size(); ++r)
            if (FRows[r][i].IsStr())
                size = std::max<int32_t>(size, static_cast<int32_t>(FRows[r][i].AsString().size()));
        if (size == column.Size)
            continue;
        column.Size = size;
        // Fields made at open follow, so a longer value of a later block is read whole.
        if (FCursorOpen) {
            if (static_cast<int>(i) < FieldDefs().Count())
                FieldDefs()[static_cast<int>(i)].SetSize(size);
            if (TField* field = Fields().FieldByNumber(static_cast<int>(i + 1)))
                field->SetSize(size);
        }
    }
}

// Converts a row number of the result into a place in FRows, or gives nullptr when the row is not
// held. With FBlockStart 99 and 101 rows held, rows 99 to 199 are found. The pointer is valid only
// until FRows changes.
const std::vector<Variant>* TADOQuery::HeldRow(int64_t ARow) const
{
    if (ARow < FBlockStart || ARow - FBlockStart >= static_cast<int64_t>(FRows.size()))
        return nullptr;
    return &FRows[static_cast<size_t>(ARow - FBlockStart)];
}

void TADOQuery::InternalFirst()
{
    if (FBlockMode && FBlockStart > 0) {
        // The first rows are gone: the statement runs again.
        if (FResultOpen)
            FStatement->CloseCursor();
        // State is cleared before the statement runs, so a failure leaves an empty result with no
        // cursor marked open.
        FResultOpen = false;
        FRows.clear();
        FBlockStart = 0;
        // The parameters' present values are bound, and the data is read anew, so the rows can
        // differ from those of the first run.
        BindParameters();
        if (!FStatement->Execute())
            throw Exception(String(u"CommandText does not return a result set"));
        FResultOpen = true;
        // Uses the columns as they stand, including sizes widened by earlier blocks, because the
        // fields were made from them.
        BindResultColumns();
        FetchBlock();
    }
    FPosition = -1;
}

// Ends the result but keeps the prepared statement, so that the query can be opened again without
// preparing it.
void TADOQuery::InternalClose()
{
    BindFields(false);
    if (DefaultFields())
        DestroyFields();
    // The statement may already have been released by an unprepare, hence the second test.
    if (FResultOpen && FStatement)
        FStatement->CloseCursor();
    FResultOpen = false;
    FBlockMode = false;
    FBlockStart = 0;
    FCursorOpen = false;
    FRows.clear();
    FPosition = -1;
}

void TADOQuery::InternalInitFieldDefs()
{
    FieldDefs().Clear();
    if (!FCursorOpen) {
        // Definitions without running the statement: the prepared statement's result description.
        Prepare();
        // Nothing has been read yet, so the sizes are the declared ones. They get the same minimum
        // of 1 as at open.
        DescribeResult();
        for (TResultColumn& column : FResultColumns)
            if (IsStringResult(column.DataType))
                column.Size = std::max<int32_t>(column.Size, 1);
    }
    for (const TResultColumn& column : FResultColumns) {
        TFieldDef& def = FieldDefs().Add(column.Name, column.DataType, column.Size, column.Required);
        def.SetPrecision(column.Precision);
    }
}

// The buffer the dataset passes around is really a TADORecord with a vector inside. It has to be
// released through FreeRecordBuffer and must not be copied or cleared as raw bytes.
TRecordBuffer TADOQuery::AllocRecordBuffer()
{
    auto* record = new TADORecord;
    record->Calc.assign(static_cast<size_t>(CalcFieldsSize()), 0);
    return reinterpret_cast<TRecordBuffer>(record);
}

void TADOQuery::ClearCalcFields(TRecordBuffer ABuffer)
{
    std::vector<uint8_t>& calc = reinterpret_cast<TADORecord*>(ABuffer)->Calc;
    std::fill(calc.begin(), calc.end(), uint8_t(0));
}

void TADOQuery::SetFieldData(TField* AField, const void* ABuffer)
{
    // The rows are read-only: only calculated fields take values (while they are calculated).
    CheckFieldWrite(AField);
    TRecordBuffer buffer = GetActiveRecordBuffer();
    // Without an active record, or for a field that is not calculated, the base class handles the
    // write.
    if (buffer == nullptr || !AField->Calculated()) {
        TCustomQuery::SetFieldData(AField, ABuffer);
        return;
    }
    SetCalcFieldData(reinterpret_cast<TADORecord*>(buffer)->Calc.data(), AField, ABuffer);
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(AField));
}

void TADOQuery::FreeRecordBuffer(TRecordBuffer& ABuffer)
{
    delete reinterpret_cast<TADORecord*>(ABuffer);
    ABuffer = nullptr;
}

// Moves FPosition as asked and stores only the row's number in the buffer; GetFieldData and
// CreateBlobStream look the values up through HeldRow when they are needed.
TGetResult TADOQuery::GetRecord(TRecordBuffer ABuffer, TGetMode AGetMode, bool)
{
    if (!FCursorOpen)
        return grError;
    // The number of the row just after the last held one. It is a function because FRows and
    // FBlockStart change further down.
    auto held = [&] { return FBlockStart + static_cast<int64_t>(FRows.size()); };
    switch (AGetMode) {
    case gmNext:
        // Stops one past the last held row, so repeated calls at the end do not run on.
        FPosition = std::min(FPosition + 1, held());
        if (FBlockMode && FPosition == held() && FResultOpen) {
            // Past the held rows: only the row before (the active record) stays, and the next block follows it.
            const int64_t drop = std::clamp<int64_t>(FPosition - 1 - FBlockStart, 0, static_cast<int64_t>(FRows.size()));
            // With rows 0 to 99 held and FPosition at 100, drop is 99: row 99 stays, FBlockStart
            // becomes 99, and the next block supplies row 100 onwards. FBlockStart has to move by
            // the same number, or HeldRow would return the wrong rows.
            FRows.erase(FRows.begin(), FRows.begin() + static_cast<std::ptrdiff_t>(drop));
            FBlockStart += drop;
            FetchBlock();
            // If the block brought no rows, the position equals held() and the call ends in grEOF.
            FPosition = std::min(FPosition, held());
        }
        break;
    case gmPrior:
        if (FBlockMode)
            DatabaseError(u"The dataset reads forward only");
        // Stops at -1, the place before the first row, which is reported as grBOF below.
        FPosition = std::max<int64_t>(FPosition - 1, -1);
        break;
    case gmCurrent:
        break;
    }
    if (FPosition < 0)
        return grBOF;
    if (FPosition >= held())
        return grEOF;
    reinterpret_cast<TADORecord*>(ABuffer)->Row = FPosition;
    return grOK;
}

// Returns false for a null, for a field without a result column and for a row no longer held. With
// ABuffer null it only tests whether there is a value.
bool TADOQuery::GetFieldData(TField* AField, void* ABuffer)
{
    TRecordBuffer buffer = GetActiveRecordBuffer();
    if (buffer != nullptr && AField->Calculated())
        return GetCalcFieldData(reinterpret_cast<TADORecord*>(buffer)->Calc.data(), AField, ABuffer);
    if (buffer == nullptr || AField->FieldNo() < 1)
        return false;
    const std::vector<Variant>* values = HeldRow(reinterpret_cast<TADORecord*>(buffer)->Row);
    if (values == nullptr)
        return false;
    const auto index = static_cast<size_t>(AField->FieldNo() - 1);
    if (index >= values->size() || (*values)[index].IsClear())
        return false;
    // Blob contents are not copied here; they are read through CreateBlobStream.
    if (ABuffer != nullptr && !AField->IsBlob())
        VariantToFieldData(AField->DataType(), AField->Size(), (*values)[index], ABuffer);
    return true;
}

std::unique_ptr<TPlatformStream> TADOQuery::CreateBlobStream(TField* AField, TBlobStreamMode AMode)
{
    if (AMode != bmRead)
        DatabaseError(u"Cannot modify a read-only dataset");
    TRecordBuffer buffer = GetActiveRecordBuffer();
    // An empty stream, not nullptr, is the answer wherever there is no value, so callers can read
    // from the result without a test.
    if (buffer == nullptr || AField->FieldNo() < 1)
        return std::make_unique<TBytesStream>();
    const std::vector<Variant>* values = HeldRow(reinterpret_cast<TADORecord*>(buffer)->Row);
    const auto index = static_cast<size_t>(AField->FieldNo() - 1);
    if (values == nullptr || index >= values->size())
        return std::make_unique<TBytesStream>();
    const Variant& value = (*values)[index];
    if (value.IsClear())
        return std::make_unique<TBytesStream>();
    // Binary columns were stored by ReadValue as byte strings and go out byte for byte; text is
    // first encoded to suit the field's type.
    if (value.VarType() == varString) {
        const std::string raw = value.AsAnsiString();
        return std::make_unique<TBytesStream>(TBytes(raw.begin(), raw.end()));
    }
    return std::make_unique<TBytesStream>(TextToBlobBytes(AField->DataType(), value.AsString()));
}
