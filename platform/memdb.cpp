// In-memory back-end: tables and transactions of the connection, the record buffers and field access of the dataset,
// and the small SQL reader and evaluator behind its statements.
#include "platform/memdb.h"

#include <algorithm>
#include <cstring>

#include "foundation/cvnexception.h"

namespace {

// A record buffer of the in-memory dataset: the row it was read from (-1: new) and a copy of its values.
struct TMemRecord {
    // The row the record was read from (-1: a new record).
    int64_t RowIndex = -1;
    // The row the cursor goes to for this buffer (a new record keeps the row it was inserted at).
    int64_t Bookmark = -1;
    // Set from outside through SetBookmarkFlag and put back to bfCurrent by each successful
    // GetRecord.
    TBookmarkFlag Flag = bfCurrent;
    // One value per column, at index FieldNo - 1. The list can be shorter than the field list, so
    // GetFieldData checks the size and the writing methods enlarge it first.
    std::vector<Variant> Values;
    // The calculated-field area (CalcFieldsSize bytes).
    std::vector<uint8_t> Calc;
};

// The dataset's buffer handle is a TMemRecord pointer in disguise, made by AllocRecordBuffer and
// released by FreeRecordBuffer. ABuffer must be such a pointer and not null, as nothing is checked
// here.
TMemRecord& RecordOf(TRecordBuffer ABuffer) { return *reinterpret_cast<TMemRecord*>(ABuffer); }

// A bookmark is the row's place, 8 bytes; anything else is no row (-1).
int64_t BookmarkRow(const TBookmark& ABookmark)
{
    // The bytes are copied instead of cast because a byte array need not be aligned for a 64-bit
    // integer. Callers must test for the -1 that a bookmark of another size leaves here.
    int64_t row = -1;
    if (ABookmark.size() == sizeof(row))
        std::memcpy(&row, ABookmark.data(), sizeof(row));
    return row;
}

// Gives the bytes a blob stream starts with. A raw byte string passes unchanged, other values go
// through their text in the encoding TextToBlobBytes picks for the field type, and a null value
// becomes an empty array.
TBytes ValueToBlob(TFieldType AType, const Variant& AValue)
{
    if (AValue.IsClear())
        return {};
    if (AValue.VarType() == varString) {
        const std::string raw = AValue.AsAnsiString();
        return TBytes(raw.begin(), raw.end());
    }
    return TextToBlobBytes(AType, AValue.AsString());
}

// The way back from ValueToBlob: memo fields are stored as text, other blob types byte for byte in
// an ANSI string, so that binary data is not run through a text conversion.
Variant BlobToValue(TFieldType AType, const TBytes& ABytes)
{
    if (IsMemoFieldType(AType))
        return Variant(BlobBytesToText(AType, ABytes));
    return Variant::FromAnsiString(std::string(ABytes.begin(), ABytes.end()));
}

// ---- Statements -----------------------------------------------------------------------------------------------------

enum TTokenKind { tkEnd, tkName, tkQuotedName, tkParam, tkString, tkNumber, tkSymbol };

// Text holds the bare content: a name or string without its quotes, a parameter without its colon.
// It is empty for tkEnd.
struct TToken {
    TTokenKind Kind = tkEnd;
    String Text;
};

// Everything from 0x80 up counts as a name character, so names with non-ASCII letters need no
// quotes. Digits count too; Tokenize therefore tests for a number before it tests for a name.
bool IsNameChar(char16_t AChar)
{
    return (AChar >= u'a' && AChar <= u'z') || (AChar >= u'A' && AChar <= u'Z') || (AChar >= u'0' && AChar <= u'9') ||
           AChar == u'_' || AChar >= 0x80;
}

// Marked noreturn so that functions with a result, such as Operand and ReadQuoted, can end a
// branch with it and return nothing there.
[[noreturn]] void RaiseSyntax(const String& ANear)
{
    throw Exception(FormatMessageParams(u"Invalid SQL statement near '%s'", {ANear}));
}

// Reads a quoted run starting at AText[i] (the quote), undoubling doubled quotes; i ends after the closing quote.
String ReadQuoted(const String& AText, size_t& i)
{
    const char16_t quote = AText[i++];
    String value;
    while (true) {
        // The closing quote is missing. The message shows the last 20 characters at most: with a
        // text of 50 characters i is 50 here and the excerpt starts at 30.
        if (i >= AText.size())
            RaiseSyntax(AText.substr(std::min(AText.size(), i > 20 ? i - 20 : 0)));
        if (AText[i] == quote) {
            // A doubled quote stands for one quote inside the run, so 'a''b' yields a'b: the
            // second quote is followed by another and is kept once, the last one is followed by
            // none and ends the run.
            if (i + 1 < AText.size() && AText[i + 1] == quote) {
                value.push_back(quote);
                i += 2;
                continue;
            }
            ++i;
            return value;
        }
        value.push_back(AText[i++]);
    }
}

// Splits the whole text before any parsing starts, so an unsupported character raises even when it
// stands behind an otherwise complete statement. The list ends with a tkEnd token, which lets the
// parser peek without checking the range.
std::vector<TToken> Tokenize(const String& AText)
{
    std::vector<TToken> tokens;
    size_t i = 0;
    while (i < AText.size()) {
        const char16_t c = AText[i];
        if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
            ++i;
        } else if (c == u'"') {
            tokens.push_back({tkQuotedName, ReadQuoted(AText, i)});
        } else if (c == u'\'') {
            tokens.push_back({tkString, ReadQuoted(AText, i)});
        } else if (c == u':' && i + 1 < AText.size() && AText[i + 1] == u'"') {
            // Steps over the colon, because ReadQuoted expects i to stand on the quote itself.
            ++i;
            tokens.push_back({tkParam, ReadQuoted(AText, i)});
        } else if (c == u':' && i + 1 < AText.size() && IsNameChar(AText[i + 1])) {
            size_t j = i + 1;
            while (j < AText.size() && IsNameChar(AText[j]))
                ++j;
            // The colon is left out of the name: for ":ID" at i = 0 the loop stops at j = 3, and
            // substr(1, 2) gives "ID".
            tokens.push_back({tkParam, AText.substr(i + 1, j - i - 1)});
            i = j;
        } else if ((c >= u'0' && c <= u'9') || (c == u'-' && i + 1 < AText.size() && AText[i + 1] >= u'0' &&
                                                 AText[i + 1] <= u'9')) {
            // A minus sign gets here only when a digit follows directly; it is part of the number,
            // as there is no minus operator. Dots are taken without counting them, and Operand
            // decides whether the text is a number.
            size_t j = i + 1;
            while (j < AText.size() && ((AText[j] >= u'0' && AText[j] <= u'9') || AText[j] == u'.'))
                ++j;
            tokens.push_back({tkNumber, AText.substr(i, j - i)});
            i = j;
        } else if (IsNameChar(c)) {
            size_t j = i;
            while (j < AText.size() && IsNameChar(AText[j]))
                ++j;
            tokens.push_back({tkName, AText.substr(i, j - i)});
            i = j;
        } else if (c == u'(' || c == u')' || c == u',' || c == u'=' || c == u'*') {
            // These five characters are the whole set of symbols; comparisons other than "=" end
            // in the syntax error below.
            tokens.push_back({tkSymbol, String(1, c)});
            ++i;
        } else {
            RaiseSyntax(AText.substr(i, 20));
        }
    }
    // Peek relies on this last token: the parser takes names, symbols and values but does not step
    // past tkEnd.
    tokens.push_back({tkEnd, {}});
    return tokens;
}

} // namespace

// One value expression of a statement, evaluated anew for each row by Evaluate. COALESCE nests
// further operands in Args, which a vector allows although the type is still incomplete at that
// point.
struct TMemOperand {
    enum TKind { okColumn, okParam, okValue, okCoalesce };
    TKind Kind = okValue;
    // The column or parameter name, depending on Kind. Parameters are looked up by it at each
    // evaluation, while columns use the index in Column.
    String Name;
    Variant Value;
    // Set by UPPER(...) around an operand of whatever kind; Evaluate applies it last, to the
    // finished value.
    bool Upper = false;
    // Index into the table's FieldDefs and equally into a row's values; resolved while parsing and
    // only meaningful for okColumn.
    int Column = -1;
    std::vector<TMemOperand> Args;
};

// A parsed statement with its names already resolved. Which members count depends on Kind: SELECT
// uses AllColumns or Columns, INSERT uses Columns with Values, UPDATE uses Assignments, and Where
// serves SELECT, UPDATE and DELETE.
struct TMemStatement {
    enum TKind { skSelect, skInsert, skUpdate, skDelete };
    TKind Kind = skSelect;
    // Owned by the connection. The statement may be used only as long as that table exists there.
    TMemTableData* Table = nullptr;
    bool AllColumns = false;
    // The columns to return for SELECT, in the order asked for, or the target columns of INSERT,
    // where entry i receives Values[i].
    std::vector<int> Columns;
    std::vector<TMemOperand> Values;
    std::vector<std::pair<int, TMemOperand>> Assignments;
    // Pairs that must all be equal for a row to match. An empty list matches every row, so DELETE
    // without WHERE empties the table.
    std::vector<std::pair<TMemOperand, TMemOperand>> Where;
};

namespace {

// A recursive-descent parser for one statement: FPos only moves forward, the Take methods step
// over a token when it fits and report whether they did, and the Expect methods raise when it does
// not. Besides building the statement it gives types to parameters that have none.
class TMemParser {
public:
    TMemParser(const String& AText, TMemConnection& AConnection, TParams& AParams)
        : FTokens(Tokenize(AText)), FConnection(AConnection), FParams(AParams)
    {
    }

    // Looks up table and columns while it reads, so a wrong name raises at prepare time and not at
    // execution. The table has to be set in the statement before ColumnOf or Operand can be
    // called.
    std::unique_ptr<TMemStatement> Parse()
    {
        auto statement = std::make_unique<TMemStatement>();
        if (TakeKeyword(u"SELECT")) {
            statement->Kind = TMemStatement::skSelect;
            // The column list comes before the table name in the text, so the names are only
            // collected here and resolved once FROM has supplied the table.
            std::vector<String> names;
            if (TakeSymbol(u'*'))
                statement->AllColumns = true;
            else
                names = NameList();
            ExpectKeyword(u"FROM");
            statement->Table = &FConnection.TableByName(Name());
            for (const String& name : names)
                statement->Columns.push_back(ColumnOf(*statement, name));
            Where(*statement);
        } else if (TakeKeyword(u"INSERT")) {
            statement->Kind = TMemStatement::skInsert;
            ExpectKeyword(u"INTO");
            statement->Table = &FConnection.TableByName(Name());
            if (TakeSymbol(u'(')) {
                for (const String& name : NameList())
                    statement->Columns.push_back(ColumnOf(*statement, name));
                ExpectSymbol(u')');
            } else {
                // Without a column list the values go to all columns in table order.
                for (int i = 0; i < statement->Table->FieldDefs.Count(); ++i)
                    statement->Columns.push_back(i);
            }
            ExpectKeyword(u"VALUES");
            ExpectSymbol(u'(');
            do
                statement->Values.push_back(Operand(*statement));
            while (TakeSymbol(u','));
            ExpectSymbol(u')');
            // Has to come before the loop below, which indexes Columns with the positions of
            // Values.
            if (statement->Values.size() != statement->Columns.size())
                throw Exception(String(u"The number of values does not match the number of columns"));
            for (size_t i = 0; i < statement->Values.size(); ++i)
                TypeParams(statement->Values[i], *statement, statement->Columns[i]);
        } else if (TakeKeyword(u"UPDATE")) {
            statement->Kind = TMemStatement::skUpdate;
            statement->Table = &FConnection.TableByName(Name());
            ExpectKeyword(u"SET");
            do {
                // The column is resolved first because its type is needed to type the parameters
                // in the value to its right.
                const int column = ColumnOf(*statement, Name());
                ExpectSymbol(u'=');
                TMemOperand value = Operand(*statement);
                TypeParams(value, *statement, column);
                statement->Assignments.emplace_back(column, std::move(value));
            } while (TakeSymbol(u','));
            Where(*statement);
        } else if (TakeKeyword(u"DELETE")) {
            statement->Kind = TMemStatement::skDelete;
            ExpectKeyword(u"FROM");
            statement->Table = &FConnection.TableByName(Name());
            Where(*statement);
        } else {
            Fail();
        }
        // Anything left over is an error, so a clause this parser does not know, such as ORDER BY,
        // is refused and not silently dropped.
        if (Peek().Kind != tkEnd)
            Fail();
        return statement;
    }

private:
    const TToken& Peek() const { return FTokens[FPos]; }

    [[noreturn]] void Fail() const { RaiseSyntax(Peek().Kind == tkEnd ? String(u"end of text") : Peek().Text); }

    // Matches bare words only, without regard to case; a quoted "FROM" remains a name and never
    // acts as a keyword.
    bool TakeKeyword(std::u16string_view AKeyword)
    {
        if (Peek().Kind == tkName && SameText(Peek().Text, AKeyword)) {
            ++FPos;
            return true;
        }
        return false;
    }

    void ExpectKeyword(std::u16string_view AKeyword)
    {
        if (!TakeKeyword(AKeyword))
            Fail();
    }

    bool TakeSymbol(char16_t ASymbol)
    {
        // Kind has to be tested as well as the character, since a string token may hold the same
        // character as its text.
        if (Peek().Kind == tkSymbol && Peek().Text[0] == ASymbol) {
            ++FPos;
            return true;
        }
        return false;
    }

    void ExpectSymbol(char16_t ASymbol)
    {
        if (!TakeSymbol(ASymbol))
            Fail();
    }

    String Name()
    {
        // Keywords are not reserved: where a name is expected, any bare word is taken as one.
        if (Peek().Kind != tkName && Peek().Kind != tkQuotedName)
            Fail();
        return FTokens[FPos++].Text;
    }

    std::vector<String> NameList()
    {
        std::vector<String> names;
        do
            names.push_back(Name());
        while (TakeSymbol(u','));
        return names;
    }

    // Raises for an unknown column, so the indexes stored in a statement are valid for its table.
    // Table must be set already.
    static int ColumnOf(const TMemStatement& AStatement, const String& AName)
    {
        const int column = AStatement.Table->FieldDefs.IndexOf(AName);
        if (column < 0)
            throw Exception(FormatMessageParams(u"Field '%s' not found", {AName}));
        return column;
    }

    // Reads one value expression and calls itself for the arguments of UPPER and COALESCE, so the
    // two can be nested either way round.
    TMemOperand Operand(const TMemStatement& AStatement)
    {
        TMemOperand op;
        // Looking one token ahead stays in range, because a name token is followed at least by
        // tkEnd. Without the parenthesis the word is an ordinary column name.
        if (Peek().Kind == tkName && SameText(Peek().Text, u"UPPER") && FTokens[FPos + 1].Text == u"(") {
            FPos += 2;
            op = Operand(AStatement);
            // UPPER makes no operand of its own but marks the inner one; UPPER(COALESCE(A, B))
            // therefore folds the value that COALESCE picked.
            op.Upper = true;
            ExpectSymbol(u')');
            return op;
        }
        if (Peek().Kind == tkName && SameText(Peek().Text, u"COALESCE") && FTokens[FPos + 1].Text == u"(") {
            FPos += 2;
            op.Kind = TMemOperand::okCoalesce;
            do
                op.Args.push_back(Operand(AStatement));
            while (TakeSymbol(u','));
            ExpectSymbol(u')');
            return op;
        }
        const TToken token = Peek();
        switch (token.Kind) {
        case tkParam:
            ++FPos;
            op.Kind = TMemOperand::okParam;
            op.Name = token.Text;
            return op;
        case tkString:
            ++FPos;
            op.Value = Variant(token.Text);
            return op;
        case tkNumber: {
            ++FPos;
            int64_t i;
            double d;
            // "12" becomes a 64-bit integer and "1.5" a floating-point number. Digits without a
            // dot that TryParseInteger refuses are tried as floating point too before the syntax
            // error.
            if (token.Text.find(u'.') == String::npos && TryParseInteger(token.Text, i))
                op.Value = Variant(static_cast<long long>(i));
            else if (TryParseFloat(token.Text, d))
                op.Value = Variant(d);
            else
                RaiseSyntax(token.Text);
            return op;
        }
        case tkName:
            // Only the bare word is the null value; a quoted "NULL" is a tkQuotedName and is
            // looked up as a column, like the other names that fall through.
            if (SameText(token.Text, u"NULL")) {
                ++FPos;
                op.Value = Variant::Null();
                return op;
            }
            [[fallthrough]];
        case tkQuotedName:
            op.Kind = TMemOperand::okColumn;
            op.Name = Name();
            op.Column = ColumnOf(AStatement, op.Name);
            return op;
        default:
            Fail();
        }
    }

    // Parameters of unknown type take the type of the column they are compared with or stored into.
    void TypeParams(const TMemOperand& AOperand, const TMemStatement& AStatement, int AColumn)
    {
        // Only a parameter without a type is touched, so a type set by the caller stays, and a
        // parameter used twice takes its type from the first column it meets.
        if (AOperand.Kind == TMemOperand::okParam) {
            TParam* param = FParams.FindParam(AOperand.Name);
            if (param && param->DataType() == ftUnknown)
                param->SetDataType(AStatement.Table->FieldDefs[AColumn].DataType());
        }
        // The arguments of COALESCE stand in for the same column, so parameters among them get its
        // type as well.
        for (const TMemOperand& arg : AOperand.Args)
            TypeParams(arg, AStatement, AColumn);
    }

    // Reads the optional condition: equalities joined by AND, with no OR and no grouping
    // parentheses.
    void Where(TMemStatement& AStatement)
    {
        if (!TakeKeyword(u"WHERE"))
            return;
        do {
            TMemOperand left = Operand(AStatement);
            ExpectSymbol(u'=');
            TMemOperand right = Operand(AStatement);
            // The column may stand on either side of the "=". A column inside UPPER still has the
            // kind okColumn and passes its type on too.
            if (left.Kind == TMemOperand::okColumn)
                TypeParams(right, AStatement, left.Column);
            if (right.Kind == TMemOperand::okColumn)
                TypeParams(left, AStatement, right.Column);
            AStatement.Where.emplace_back(std::move(left), std::move(right));
        } while (TakeKeyword(u"AND"));
    }

    std::vector<TToken> FTokens;
    size_t FPos = 0;
    TMemConnection& FConnection;
    TParams& FParams;
};

// Computes an operand for one row. ARow must have the table's column layout, as Column is used as
// an index without a check. The result is either a value or Null, not an unassigned variant.
Variant Evaluate(const TMemOperand& AOperand, const std::vector<Variant>& ARow, const TParams& AParams)
{
    Variant value;
    switch (AOperand.Kind) {
    case TMemOperand::okColumn:
        value = ARow[static_cast<size_t>(AOperand.Column)];
        break;
    case TMemOperand::okParam:
        value = AParams.ParamByName(AOperand.Name).Value();
        break;
    case TMemOperand::okValue:
        value = AOperand.Value;
        break;
    case TMemOperand::okCoalesce:
        // Stops at the first argument that has a value: COALESCE(NULL, 5, :P) gives 5 and does not
        // look up :P. When none has a value, the last one's null remains. The inner break leaves
        // the loop only.
        for (const TMemOperand& arg : AOperand.Args) {
            value = Evaluate(arg, ARow, AParams);
            if (!value.IsClear())
                break;
        }
        break;
    }
    // An unassigned variant, such as that of a parameter without a value, is turned into Null so
    // that callers meet one form of "no value".
    if (value.IsEmpty())
        value = Variant::Null();
    // Numbers and nulls pass through UPPER unchanged.
    if (AOperand.Upper && value.IsStr())
        value = Variant(UpperCase(value.AsString()));
    return value;
}

// Tests the WHERE pairs from left to right and stops at the first one that fails.
bool Matches(const TMemStatement& AStatement, const std::vector<Variant>& ARow, const TParams& AParams)
{
    for (const auto& [left, right] : AStatement.Where) {
        Variant a = Evaluate(left, ARow, AParams);
        Variant b = Evaluate(right, ARow, AParams);
        // Null equals nothing, as in SQL: "X = NULL" matches no row, not even one where X is null.
        if (a.IsClear() || b.IsClear())
            return false;
        // The other side is brought to the column's type before comparing, as a parameter or
        // literal may come in another one. Under UPPER the column's declared type is left out of
        // it. When both sides are plain columns, the right one is converted to the type of the
        // left.
        if (left.Kind == TMemOperand::okColumn && !left.Upper)
            b = FieldTypeVariant(AStatement.Table->FieldDefs[left.Column].DataType(), b);
        else if (right.Kind == TMemOperand::okColumn && !right.Upper)
            a = FieldTypeVariant(AStatement.Table->FieldDefs[right.Column].DataType(), a);
        if (!(a == b))
            return false;
    }
    return true;
}

} // namespace

// ---- TMemConnection -------------------------------------------------------------------------------------------------

TMemConnection::~TMemConnection()
{
    // Clients are detached while the connection's tables still exist. Both calls stand in this
    // destructor because virtual calls from a base destructor would no longer reach the methods of
    // this class.
    DetachClients();
    Close();
}

void TMemConnection::DoConnect()
{
    // A non-empty FConnectError makes each attempt fail with that text, before the state or the
    // counter changes; FConnectCount therefore counts successful connects only.
    if (!FConnectError.empty())
        throw Exception(FConnectError);
    FConnected = true;
    ++FConnectCount;
}

TMemTableData& TMemConnection::CreateTable(const String& AName)
{
    // FindTable ignores case, so "Orders" and "ORDERS" are the same table and the second one is
    // refused.
    if (FindTable(AName))
        throw Exception(FormatMessageParams(u"Table '%s' already exists", {AName}));
    // Each table lives in its own allocation, so its address survives growth of FTables. The
    // returned reference and the Table pointer of parsed statements depend on that.
    FTables.push_back(std::make_unique<TMemTableData>(AName));
    return *FTables.back();
}

void TMemConnection::DropTable(std::u16string_view AName)
{
    TMemTableData& table = TableByName(AName);
    // Searches by address for the table just found, so the iterator handed to erase is a real
    // element. References to this table end here.
    FTables.erase(std::find_if(FTables.begin(), FTables.end(), [&](const auto& t) { return t.get() == &table; }));
}

TMemTableData* TMemConnection::FindTable(std::u16string_view AName) const
{
    for (const auto& table : FTables)
        if (SameText(table->Name, AName))
            return table.get();
    return nullptr;
}

TMemTableData& TMemConnection::TableByName(std::u16string_view AName) const
{
    TMemTableData* table = FindTable(AName);
    if (!table)
        throw Exception(FormatMessageParams(u"Table '%s' does not exist", {String(AName)}));
    return *table;
}

void TMemConnection::AddRow(std::u16string_view ATableName, const std::vector<Variant>& AValues)
{
    TMemTableData& table = TableByName(ATableName);
    // A copy, because CheckRow converts the values in place; the caller's list stays as it was,
    // and a refused row never reaches the table.
    std::vector<Variant> row(AValues);
    CheckRow(table, row, -1);
    table.Rows.push_back(std::move(row));
}

// Checks a complete row before it is stored and converts its values in place to the column types.
// ASkipRow is the row about to be replaced, or -1 to compare with all rows. It raises on the first
// violation and leaves the table alone, but AValues may be partly converted by then.
void TMemConnection::CheckRow(const TMemTableData& ATable, std::vector<Variant>& AValues, int64_t ASkipRow)
{
    const int count = ATable.FieldDefs.Count();
    if (static_cast<int>(AValues.size()) != count)
        throw Exception(String(u"The number of values does not match the number of columns"));
    for (int i = 0; i < count; ++i) {
        const TFieldDef& def = ATable.FieldDefs[i];
        Variant& value = AValues[static_cast<size_t>(i)];
        // Conversion comes before the Required test and the key comparison, so both see the value
        // in the form it will be stored in.
        value = value.IsEmpty() ? Variant::Null() : FieldTypeVariant(def.DataType(), value);
        if (value.IsNull() && def.Required())
            throw Exception(FormatMessageParams(u"Field '%s' must have a value", {def.Name()}));
    }
    for (int k = 0; k < ATable.IndexDefs.Count(); ++k) {
        const TIndexDef& index = ATable.IndexDefs[k];
        // Other indexes set no condition on the data and are passed over.
        if (!index.Options().Contains(ixPrimary) && !index.Options().Contains(ixUnique))
            continue;
        std::vector<int> columns;
        for (const String& name : index.FieldNames())
            columns.push_back(ATable.FieldDefs.IndexOf(name));
        // Folds text to upper case for fields the index treats without regard to case, so "abc"
        // and "ABC" collide there and nowhere else.
        auto keyValue = [&](const std::vector<Variant>& ARow, int AColumn) {
            const Variant& v = ARow[static_cast<size_t>(AColumn)];
            const String name = ATable.FieldDefs[AColumn].Name();
            return v.IsStr() && index.IsCaseInsensitiveField(name) ? Variant(UpperCase(v.AsString())) : v;
        };
        for (size_t r = 0; r < ATable.Rows.size(); ++r) {
            // Without this, an edit that keeps its key would collide with the stored version of
            // the same row.
            if (static_cast<int64_t>(r) == ASkipRow)
                continue;
            // Starts as true and is disproved column by column; an index without columns can never
            // be violated.
            bool same = !columns.empty();
            for (int column : columns) {
                if (column < 0)
                    continue;
                const Variant a = keyValue(ATable.Rows[r], column);
                const Variant b = keyValue(AValues, column);
                // A null in a key column makes the keys differ, so two rows (1, NULL) can exist
                // side by side under a unique index.
                if (a.IsClear() || b.IsClear() || !(a == b)) {
                    same = false;
                    break;
                }
            }
            if (same)
                throw Exception(String(u"Key violation"));
        }
    }
}

// Copies the rows of all tables, which costs memory in proportion to the data. Only rows are kept:
// table definitions and the tables' existence are not part of a transaction.
void TMemConnection::DoStartTransaction()
{
    FSnapshot.clear();
    for (const auto& table : FTables)
        FSnapshot.emplace_back(table->Name, table->Rows);
}

void TMemConnection::DoRollback()
{
    // Tables are found again by name, since one may have been dropped meanwhile; such a table is
    // skipped and not brought back. A table created since the start has no entry here and keeps
    // its rows.
    for (auto& [name, rows] : FSnapshot)
        if (TMemTableData* table = FindTable(name))
            table->Rows = std::move(rows);
    FSnapshot.clear();
}

void TMemConnection::DoGetTableNames(TStringArray& AList, bool)
{
    for (const auto& table : FTables)
        AList.push_back(table->Name);
    // Sorts the whole list, including names the caller had in it before.
    std::sort(AList.begin(), AList.end(), [](const String& A, const String& B) { return CompareText(A, B) < 0; });
}

// ---- TMemDataSet ----------------------------------------------------------------------------------------------------

TMemDataSet::TMemDataSet() : FIndexDefs(this) {}

TMemDataSet::~TMemDataSet()
{
    // The cursor is closed before the statement goes, because InternalClose still has to release
    // fields and rows that were set up from it.
    Close();
    Unprepare();
}

// Returns the connection only when it is of this back-end and open. A missing connection and one
// of another kind give the same error, as the cast yields null for both.
TMemConnection& TMemDataSet::MemConnection() const
{
    auto* connection = dynamic_cast<TMemConnection*>(Connection());
    if (!connection)
        throw Exception(String(u"The dataset has no connection"));
    if (!connection->Connected())
        throw Exception(String(u"Cannot perform this operation on a closed connection"));
    return *connection;
}

TMemTableData& TMemDataSet::Table() const
{
    // A prepared statement wins over the table name. Without one the table is looked up by name at
    // each call, which needs an open connection.
    if (FStatement)
        return *FStatement->Table;
    if (FTableName.empty())
        throw Exception(String(u"Missing table name"));
    return MemConnection().TableByName(FTableName);
}

void TMemDataSet::SetTableName(const String& ATableName)
{
    // Setting the same name again is allowed on an open dataset; a real change requires a closed
    // one.
    if (ATableName == FTableName)
        return;
    CheckInactive();
    FTableName = ATableName;
    // Both definition lists describe the old table and are marked stale so that they are read
    // again.
    FIndexDefs.SetUpdated(false);
    FieldDefs().SetUpdated(false);
}

void TMemDataSet::UpdateIndexDefs() { FIndexDefs.Assign(Table().IndexDefs); }

void TMemDataSet::InternalPrepare()
{
    // Dropped first, so a text that fails to parse leaves no statement behind instead of the
    // previous one.
    FStatement.reset();
    // No SQL means the dataset works directly on the table named by FTableName.
    if (SQL().empty())
        return;
    TMemParser parser(SQL(), MemConnection(), Params());
    FStatement = parser.Parse();
}

void TMemDataSet::InternalUnprepare() { FStatement.reset(); }

void TMemDataSet::InternalInitFieldDefs()
{
    FieldDefs().Clear();
    if (!FStatement) {
        FieldDefs().Assign(Table().FieldDefs);
        return;
    }
    // INSERT, UPDATE and DELETE return no rows and therefore have no fields.
    if (FStatement->Kind != TMemStatement::skSelect)
        return;
    const TFieldDefs& defs = FStatement->Table->FieldDefs;
    if (FStatement->AllColumns) {
        FieldDefs().Assign(defs);
        return;
    }
    for (int column : FStatement->Columns) {
        TFieldDef& def = FieldDefs().AddFieldDef();
        // Assign would also bring the column's number in the table. For "SELECT C, A" from a table
        // A, B, C, field C must be number 1 and not 3, because its value is the first in the
        // projected row and GetFieldData reads index FieldNo - 1.
        const int fieldNo = def.FieldNo();
        def.Assign(defs[column]);
        def.SetFieldNo(fieldNo);
    }
}

void TMemDataSet::InternalOpen()
{
    // Called only for its checks; the returned connection is not needed.
    MemConnection();
    if (FStatement) {
        if (FStatement->Kind != TMemStatement::skSelect)
            throw Exception(String(u"The statement does not return a result set"));
        // A SELECT works on its own copy of the matching rows, so changes made to the table by
        // other means show only after reopening. In table mode FRows points at the live rows
        // instead.
        FResult.clear();
        for (const auto& row : FStatement->Table->Rows) {
            if (!Matches(*FStatement, row, Params()))
                continue;
            if (FStatement->AllColumns) {
                FResult.push_back(row);
            } else {
                std::vector<Variant> projected;
                for (int column : FStatement->Columns)
                    projected.push_back(row[static_cast<size_t>(column)]);
                FResult.push_back(std::move(projected));
            }
        }
        FRows = &FResult;
    } else {
        FRows = &Table().Rows;
    }
    FCursorOpen = true;
    // Marks the definitions stale so that Update builds them again for the current table or
    // statement.
    FieldDefs().SetUpdated(false);
    FieldDefs().Update();
    // Fields that exist already are kept; InternalClose destroys only the ones created by default.
    if (FieldCount() == 0)
        CreateFields();
    BindFields(true);
    // Before the first row, so that the first gmNext arrives at row 0.
    FPosition = -1;
}

void TMemDataSet::InternalClose()
{
    // Fields are unbound before they may be destroyed, and the rows are released last.
    BindFields(false);
    if (DefaultFields())
        DestroyFields();
    FCursorOpen = false;
    FRows = nullptr;
    FResult.clear();
    FPosition = -1;
}

TRecordBuffer TMemDataSet::AllocRecordBuffer()
{
    auto* record = new TMemRecord;
    // Zeroed, and sized once for the buffer's lifetime from CalcFieldsSize at this moment.
    record->Calc.assign(static_cast<size_t>(CalcFieldsSize()), 0);
    return reinterpret_cast<TRecordBuffer>(record);
}

void TMemDataSet::ClearCalcFields(TRecordBuffer ABuffer)
{
    std::vector<uint8_t>& calc = RecordOf(ABuffer).Calc;
    std::fill(calc.begin(), calc.end(), uint8_t(0));
}

void TMemDataSet::SetRecNo(int ARecNo)
{
    CheckBrowseMode();
    // Moving to the current record does nothing and fires no scroll events.
    if (ARecNo == RecNo())
        return;
    if (!FRows || ARecNo < 1 || ARecNo > static_cast<int>(FRows->size()))
        DatabaseError(u"Record not found");
    DoBeforeScroll();
    // Record numbers start at 1, FPosition at 0. Resync then fills the buffers around the new
    // position.
    FPosition = ARecNo - 1;
    Resync(true, true);
    DoAfterScroll();
}

void TMemDataSet::FreeRecordBuffer(TRecordBuffer& ABuffer)
{
    // Deleted through its real type, as otherwise the vectors inside would not be destroyed.
    delete reinterpret_cast<TMemRecord*>(ABuffer);
    ABuffer = nullptr;
}

// Moves the cursor and copies the row there into the buffer. FPosition runs from -1 (before the
// first row) to the row count (behind the last): with 3 rows, gmNext from 2 goes to 3 and returns
// grEOF, a further gmNext stays at 3, and gmPrior comes back to 2.
TGetResult TMemDataSet::GetRecord(TRecordBuffer ABuffer, TGetMode AGetMode, bool)
{
    if (!FRows)
        return grError;
    const int64_t count = static_cast<int64_t>(FRows->size());
    switch (AGetMode) {
    case gmNext:
        FPosition = std::min(FPosition + 1, count);
        break;
    case gmPrior:
        FPosition = std::max<int64_t>(FPosition - 1, -1);
        break;
    case gmCurrent:
        break;
    }
    if (FPosition < 0)
        return grBOF;
    if (FPosition >= count)
        return grEOF;
    TMemRecord& record = RecordOf(ABuffer);
    record.RowIndex = FPosition;
    record.Bookmark = FPosition;
    record.Flag = bfCurrent;
    // A copy, so edits stay in the buffer until InternalPost writes them back.
    record.Values = (*FRows)[static_cast<size_t>(FPosition)];
    return grOK;
}

// One place behind the last row, so that the following gmPrior lands on the last one.
void TMemDataSet::InternalLast() { FPosition = FRows ? static_cast<int64_t>(FRows->size()) : -1; }

// Uses Bookmark and not RowIndex, because a new record has RowIndex -1 but still remembers its
// place.
void TMemDataSet::InternalSetToRecord(TRecordBuffer ABuffer) { FPosition = RecordOf(ABuffer).Bookmark; }

void TMemDataSet::GetBookmarkData(TRecordBuffer ABuffer, TBookmark& ABookmark)
{
    // The bookmark is a position and not an identity: after a deletion above it, it refers to a
    // different row.
    const int64_t row = RecordOf(ABuffer).Bookmark;
    ABookmark.resize(sizeof(row));
    std::memcpy(ABookmark.data(), &row, sizeof(row));
}

void TMemDataSet::SetBookmarkData(TRecordBuffer ABuffer, const TBookmark& ABookmark)
{
    RecordOf(ABuffer).Bookmark = BookmarkRow(ABookmark);
}

int TMemDataSet::GetRecordCount() { return FRows ? static_cast<int>(FRows->size()) : -1; }

int TMemDataSet::GetRecNo()
{
    TRecordBuffer buffer = GetActiveRecordBuffer();
    if (!buffer)
        return -1;
    // Gives 0 for a new record, whose RowIndex is -1, and numbers from 1 for rows read from the
    // data.
    return static_cast<int>(RecordOf(buffer).RowIndex + 1);
}

bool TMemDataSet::BookmarkValid(const TBookmark& ABookmark)
{
    const int64_t row = BookmarkRow(ABookmark);
    return FRows && row >= 0 && row < static_cast<int64_t>(FRows->size());
}

void TMemDataSet::InternalGotoBookmark(const TBookmark& ABookmark)
{
    if (!BookmarkValid(ABookmark))
        throw Exception(String(u"Record not found"));
    FPosition = BookmarkRow(ABookmark);
}

void TMemDataSet::InternalDelete()
{
    const int64_t row = RecordOf(ActiveBuffer()).RowIndex;
    TMemTableData& table = Table();
    if (row < 0 || row >= static_cast<int64_t>(table.Rows.size()))
        throw Exception(String(u"Record not found"));
    table.Rows.erase(table.Rows.begin() + row);
    // The cursor stays at the place: the next row is there now, or none (the refill then takes the prior one).
    FPosition = row;
}

TBookmarkFlag TMemDataSet::GetBookmarkFlag(TRecordBuffer ABuffer) { return RecordOf(ABuffer).Flag; }

void TMemDataSet::SetBookmarkFlag(TRecordBuffer ABuffer, TBookmarkFlag AValue) { RecordOf(ABuffer).Flag = AValue; }

bool TMemDataSet::GetFieldData(TField* AField, void* ABuffer)
{
    TRecordBuffer buffer = GetActiveRecordBuffer();
    // Calculated fields live in the buffer's Calc area and not in Values, so they are served
    // before FieldNo is looked at.
    if (buffer && AField->Calculated())
        return GetCalcFieldData(RecordOf(buffer).Calc.data(), AField, ABuffer);
    if (!buffer || AField->FieldNo() < 1)
        return false;
    const TMemRecord& record = RecordOf(buffer);
    const size_t index = static_cast<size_t>(AField->FieldNo() - 1);
    if (index >= record.Values.size() || record.Values[index].IsClear())
        return false;
    // Without a buffer the call only answers whether the field has a value. Blob fields get the
    // same answer, their content being read through CreateBlobStream.
    if (ABuffer && !AField->IsBlob())
        VariantToFieldData(AField->DataType(), AField->Size(), record.Values[index], ABuffer);
    return true;
}

void TMemDataSet::SetFieldData(TField* AField, const void* ABuffer)
{
    CheckFieldWrite(AField);
    TRecordBuffer buffer = GetActiveRecordBuffer();
    if (buffer && AField->Calculated()) {
        SetCalcFieldData(RecordOf(buffer).Calc.data(), AField, ABuffer);
        DataEvent(deFieldChange, reinterpret_cast<intptr_t>(AField));
        return;
    }
    if (!buffer || AField->FieldNo() < 1)
        DatabaseError(u"Dataset not in edit or insert mode");
    TMemRecord& record = RecordOf(buffer);
    const size_t index = static_cast<size_t>(AField->FieldNo() - 1);
    record.Values.resize(std::max(record.Values.size(), index + 1));
    // A null ABuffer clears the field. The change event follows once the value is in the record,
    // so its receivers read the new one.
    record.Values[index] =
        ABuffer ? FieldDataToVariant(AField->DataType(), AField->Size(), ABuffer) : Variant::Null();
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(AField));
}

std::unique_ptr<TPlatformStream> TMemDataSet::CreateBlobStream(TField* AField, TBlobStreamMode AMode)
{
    if (AMode != bmRead)
        CheckFieldWrite(AField);
    TRecordBuffer buffer = GetActiveRecordBuffer();
    // Without a record to read from, the caller gets an empty stream that is not connected to
    // anything.
    if (!buffer || AField->FieldNo() < 1)
        return std::make_unique<TBytesStream>();
    TMemRecord& record = RecordOf(buffer);
    const size_t index = static_cast<size_t>(AField->FieldNo() - 1);
    record.Values.resize(std::max(record.Values.size(), index + 1));
    // bmWrite starts from nothing, so the old content is gone even if the caller writes no byte.
    if (AMode == bmWrite)
        record.Values[index] = Variant::Null();
    auto stream = std::make_unique<TBytesStream>(ValueToBlob(AField->DataType(), record.Values[index]));
    if (AMode != bmRead) {
        const TFieldType type = AField->DataType();
        // The stream works on a copy of the bytes, and each reported change goes back into the
        // record here. The callback keeps the raw buffer and field pointers, so neither may be
        // released while the stream can still change.
        stream->SetOnChange([this, buffer, index, type, AField](const TBytes& ABytes) {
            RecordOf(buffer).Values[index] = BlobToValue(type, ABytes);
            DataEvent(deFieldChange, reinterpret_cast<intptr_t>(AField));
        });
    }
    return stream;
}

void TMemDataSet::InternalInitRecord(TRecordBuffer ABuffer)
{
    TMemRecord& record = RecordOf(ABuffer);
    record.RowIndex = -1;
    record.Bookmark = -1;
    // Sized by the table's columns, so each field of a new record starts out null.
    record.Values.assign(static_cast<size_t>(Table().FieldDefs.Count()), Variant::Null());
}

void TMemDataSet::InternalPost()
{
    TMemTableData& table = Table();
    TMemRecord& record = RecordOf(ActiveBuffer());
    // CheckRow works on a copy, so a refused post leaves the record as the user entered it, ready
    // for correction.
    std::vector<Variant> values = record.Values;
    values.resize(static_cast<size_t>(table.FieldDefs.Count()));
    const bool editing = State() == dsEdit;
    // An edited row is left out of the key comparison with itself; a new one is compared with all
    // rows.
    TMemConnection::CheckRow(table, values, editing ? record.RowIndex : -1);
    if (editing) {
        table.Rows[static_cast<size_t>(record.RowIndex)] = std::move(values);
        FPosition = record.RowIndex;
    } else {
        // New rows go to the end of the table wherever the cursor was when the insert began, and
        // the cursor follows them there.
        table.Rows.push_back(std::move(values));
        FPosition = static_cast<int64_t>(table.Rows.size()) - 1;
    }
}

int64_t TMemDataSet::InternalExecute()
{
    if (!FStatement)
        throw Exception(String(u"No SQL statement specified"));
    // Executing needs an open connection even though the statement already holds its table.
    MemConnection();
    TMemTableData& table = *FStatement->Table;
    switch (FStatement->Kind) {
    case TMemStatement::skSelect:
        return -1;
    case TMemStatement::skInsert: {
        // Columns the statement does not name stay null, which CheckRow refuses if they are
        // required.
        std::vector<Variant> row(static_cast<size_t>(table.FieldDefs.Count()), Variant::Null());
        // Values are evaluated against the row being built, so a column name refers to what was
        // set before it: VALUES (1, A) for columns (A, B) puts 1 into both.
        for (size_t i = 0; i < FStatement->Values.size(); ++i)
            row[static_cast<size_t>(FStatement->Columns[i])] = Evaluate(FStatement->Values[i], row, Params());
        TMemConnection::CheckRow(table, row, -1);
        table.Rows.push_back(std::move(row));
        return 1;
    }
    case TMemStatement::skUpdate: {
        // Changes are collected first and applied after the loop. If a row fails its check, the
        // table is still untouched, and the conditions are tested against the old data throughout.
        std::vector<std::pair<size_t, std::vector<Variant>>> changes;
        for (size_t r = 0; r < table.Rows.size(); ++r) {
            if (!Matches(*FStatement, table.Rows[r], Params()))
                continue;
            std::vector<Variant> row = table.Rows[r];
            // Reads from the stored row and not from the new copy, so SET A = B, B = A swaps the
            // two values.
            for (const auto& [column, value] : FStatement->Assignments)
                row[static_cast<size_t>(column)] = Evaluate(value, table.Rows[r], Params());
            TMemConnection::CheckRow(table, row, static_cast<int64_t>(r));
            changes.emplace_back(r, std::move(row));
        }
        for (auto& [r, row] : changes)
            table.Rows[r] = std::move(row);
        return static_cast<int64_t>(changes.size());
    }
    case TMemStatement::skDelete: {
        const size_t before = table.Rows.size();
        std::erase_if(table.Rows,
                      [&](const std::vector<Variant>& ARow) { return Matches(*FStatement, ARow, Params()); });
        return static_cast<int64_t>(before - table.Rows.size());
    }
    }
    return -1;
}
