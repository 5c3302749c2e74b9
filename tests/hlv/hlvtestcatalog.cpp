// The in-memory catalog of the SQL engine's tests: its tables, functions and collations, and the compiled
// expression that parses, validates and answers the validator's and optimiser's hooks from it.
#include "hlvtestcatalog.h"

#include "hlv/common/hlvcommon.h"
#include "hlv/common/hlvstring.h"
#include "hlv/sql/hlvparser.h"
#include "hlv/sql/hlvtypes.h"

namespace hlv::testcatalog {

// Compiles and costs SQL texts against a small fixed catalog held in memory. Standard() fills the
// tables, the compiled expression turns its text into a token tree and passes itself to its
// validator, and the hooks below then bind the tree's names to catalog entries and copy their
// types onto the tokens. Lookups return pointers into the catalog's vectors, with null for an
// unknown name, and each hook decides whether null means an error, a plain "no" or a zero. The
// expression keeps only a reference to the catalog, so the catalog must outlive it.
std::string Narrow(std::u16string_view AText) { return StringToUTF8(AText); }

// The result points into Columns, so it holds only while that vector is neither changed nor
// destroyed.
const TColumn* TTable::FindColumn(const String& AName) const
{
    for (const TColumn& column : Columns)
        if (SameText(column.Name, AName))
            return &column;
    return nullptr;
}

// AText must equal the index's own kind, which keeps text indexes out of the optimiser's searches:
// c_text has only the text index tx_text, so asking for it with AText false gives null.
const TIndex* TTable::FindIndex(const String& AColumn, bool AText) const
{
    for (const TIndex& index : Indexes)
        if (index.Text == AText && SameText(index.Column, AColumn))
            return &index;
    return nullptr;
}

TCatalog TCatalog::Standard()
{
    TCatalog catalog;
    // 1 << 20 is the number that stands for ENU_CI throughout this catalog; c_text and its text
    // index below must carry the same one.
    catalog.Collations = {{u"ENU", 0}, {u"ENU_CI", 1 << 20}};
    TTable t{u"t", {}, {}, 1000, 100};
    // The values follow the fields of TColumn: name, data type, subtype, length, scale, collation.
    // c_dec is therefore type 9 with length 10 and scale 2.
    t.Columns = {
        {u"c_char", 1, 0, 20, 0, 0},     {u"c_fixchar", 1, 130, 10, 0, 0}, {u"c_guid", 1, 140, 38, 0, 0},
        {u"c_varbyte", 2, 0, 16, 0, 0},  {u"c_byte", 2, 130, 8, 0, 0},     {u"c_blob", 3, 0, 0, 0, 0},
        {u"c_clob", 3, 150, 0, 0, 0},    {u"c_bool", 4, 0, 0, 0, 0},       {u"c_small", 5, 0, 0, 0, 0},
        {u"c_int", 6, 0, 0, 0, 0},       {u"c_big", 7, 0, 0, 0, 0},        {u"c_float", 8, 0, 0, 0, 0},
        {u"c_dec", 9, 0, 10, 2, 0},      {u"c_dec4", 9, 0, 12, 4, 0},      {u"c_date", 10, 0, 0, 0, 0},
        {u"c_time", 11, 0, 0, 0, 0},     {u"c_ts", 12, 0, 0, 0, 0},        {u"c_iy", 13, 4, 0, 0, 0},
        {u"c_iym", 13, 6, 0, 0, 0},      {u"c_imo", 13, 2, 0, 0, 0},       {u"c_iday", 14, 128, 0, 0, 0},
        {u"c_ihour", 14, 64, 0, 0, 0},   {u"c_idh", 14, 192, 0, 0, 0},     {u"c_ihms", 14, 120, 0, 0, 0},
        {u"c_text", 1, 0, 200, 0, 1 << 20}, {u"c_long", 1, 0, 2000, 0, 0},
    };
    // The last number is the key count the optimiser hook reports for an equality: 5 for c_int and
    // 20 for c_char. tx_text repeats the collation of c_text, since IsTextIndexedColumn compares
    // the two.
    t.Indexes = {{u"ix_int", u"c_int", false, 0, 5}, {u"ix_char", u"c_char", false, 0, 20},
                 {u"tx_text", u"c_text", true, 1 << 20, 1}};
    // Fields left out of a column keep their zero defaults. The empty braces after the columns
    // mean no indexes, so a condition on u, v or w is costed as a row scan.
    TTable u{u"u", {{u"id", 6}, {u"name", 1, 0, 30}, {u"t_id", 6}, {u"amount", 9, 0, 10, 2}}, {}, 500, 50};
    TTable v{u"v", {{u"id", 6}, {u"u_id", 6}, {u"qty", 5}, {u"big", 7}}, {}, 200, 40};
    TTable w{u"w", {{u"id", 6}, {u"v_id", 6}, {u"label", 1, 0, 10}}, {}, 100, 30};
    catalog.Tables = {t, u, v, w};
    catalog.Functions = {{u"twice", {u"result", 6}, {{u"value", 6}}}};
    return catalog;
}

const TTable* TCatalog::FindTable(const String& AName) const
{
    for (const TTable& table : Tables)
        if (SameText(table.Name, AName))
            return &table;
    return nullptr;
}

const TFunction* TCatalog::FindFunction(const String& AName) const
{
    for (const TFunction& function : Functions)
        if (SameText(function.Name, AName))
            return &function;
    return nullptr;
}

namespace {

// Copies the complete type, collation included, because later checks such as IsTextIndexedColumn
// read the collation from the token and not from the catalog.
void AssignColumnType(THLVExprToken* AToken, const TColumn& AColumn)
{
    AToken->SetDataType(AColumn.DataType);
    AToken->SetSubType(AColumn.SubType);
    AToken->SetLength(AColumn.Length);
    AToken->SetScale(AColumn.Scale);
    AToken->Collation = AColumn.Collation;
}

// Accepts null so that callers can pass a SourceToken that was never set.
bool IsDerived(const THLVExprToken* AToken) { return AToken != nullptr && AToken->TokenOperator == toDERIVED; }

} // namespace

TCatalogExpr::TCatalogExpr(const TCatalog& ACatalog, TMode AMode, THLVParseOptions AOptions)
    : FCatalog(ACatalog), FMode(AMode), FOptions(AOptions)
{
}

// ReleaseToken is not overridden, so freeing the tree in the base destructor is enough.
TCatalogExpr::~TCatalogExpr() = default;

THLVTokenTree TCatalogExpr::ParseExpressionTree()
{
    THLVExprParser parser;
    parser.Initialize(this);
    switch (FMode) {
    case TMode::Expression: return parser.ParseExpr(FOptions);
    case TMode::Statement: return parser.ParseStatement(FOptions);
    case TMode::Query: {
        THLVTokenTree tree = parser.ParseQuery(FOptions);
        // Only query mode tests here for text left over after the parse; the other two modes
        // return whatever their parser call gives.
        if (!parser.IsEndOfText())
            parser.ErrorExpected(u"end of expression");
        return tree;
    }
    }
    // Reached only if FMode holds something other than the three enumerators.
    return nullptr;
}

void TCatalogExpr::ValidateExpression()
{
    // With Validate off the tree stays as the parser left it, without the types and bindings that
    // validation adds.
    if (!Validate)
        return;
    Validater.Initialize(this);
    Validater.SetRequiredDataType(RequiredDataType);
    Validater.SetRequiredSubType(RequiredSubType);
    try {
        Validater.Validate();
    } catch (...) {
        // A failed validation goes through the same two steps as Unlock(), and the bare throw then
        // passes on the original exception, so CompileCatching still reads its code and position.
        Validater.Initialize(this);
        Validater.Unlock();
        throw;
    }
}

void TCatalogExpr::Unlock()
{
    Validater.Initialize(this);
    Validater.Unlock();
}

String TCatalogExpr::GetColumnTableName(THLVExprToken* AColumnToken)
{
    String name = THLVCompiledExpr::GetColumnTableName(AColumnToken);
    // The base class's answer wins. DefaultTable steps in only in expression mode and outside any
    // subquery: a plain c_int becomes a column of "t", while the same name inside a subquery keeps
    // its empty table name.
    if (name.empty() && FMode == TMode::Expression && FindEnclosingQuery(AColumnToken) == nullptr)
        name = DefaultTable;
    return name;
}

// Callers use the pointer they have just found to be null straight after this call, so it must
// leave by an exception and never return.
void TCatalogExpr::Fail(THLVExprToken* AToken, const String& AReason)
{
    RaiseCompileError(FormatText(HLV_MSG_INVALID_EXPRESSION, {AToken->Name, AReason}), AToken->Line, AToken->Col);
}

const TTable* TCatalogExpr::TableOf(const THLVExprToken* AColumnToken)
{
    // A derived table has no catalog entry and gives null; a column without a table reference as
    // its source falls back to DefaultTable.
    const THLVExprToken* source = AColumnToken->SourceToken;
    if (source != nullptr && source->TokenType == ttTABLEREF)
        return IsDerived(source) ? nullptr : FCatalog.FindTable(source->Name);
    return FCatalog.FindTable(DefaultTable);
}

void TCatalogExpr::ResolveReference(THLVExprToken* ANameToken, THLVTokenType AKind, bool ARequired)
{
    (void)ARequired;
    switch (AKind) {
    case ttTABLEREF:
        if (!IsDerived(ANameToken) && FCatalog.FindTable(ANameToken->Name) == nullptr)
            Fail(ANameToken, u"the table does not exist");
        return;
    case ttCOLUMNREF: {
        // A star names no single column, so it is left without a type.
        if (ANameToken->Name == u"*")
            return;
        // A derived table's column takes its type from the matching select column of the subquery,
        // since the catalog knows nothing about it.
        if (IsDerived(ANameToken->SourceToken)) {
            const THLVExprToken* column = FindDerivedTableColumn(ANameToken->SourceToken, ANameToken->Name);
            if (column == nullptr)
                Fail(ANameToken, u"the column does not exist");
            ANameToken->AssignType(*column);
            return;
        }
        const TTable* table = TableOf(ANameToken);
        // An unknown table and an unknown column both end in the same "column does not exist"
        // error.
        const TColumn* column = table != nullptr ? table->FindColumn(ANameToken->Name) : nullptr;
        if (column == nullptr)
            Fail(ANameToken, u"the column does not exist");
        AssignColumnType(ANameToken, *column);
        return;
    }
    case ttFUNCREF: {
        // Binds only the return type; the parameters are asked for separately through
        // GetFunctionParam.
        const TFunction* function = FCatalog.FindFunction(ANameToken->Name);
        if (function == nullptr)
            Fail(ANameToken, u"the function does not exist");
        AssignColumnType(ANameToken, function->Returns);
        return;
    }
    case ttCOLLATIONREF: {
        for (const auto& [name, collation] : FCatalog.Collations)
            if (SameText(name, ANameToken->Name)) {
                // Changes the collation alone and leaves the rest of the token's type as it was.
                ANameToken->Collation = collation;
                return;
            }
        Fail(ANameToken, u"the collation does not exist");
        return;
    }
    default: return;
    }
}

bool TCatalogExpr::TableHasColumn(THLVExprToken* ATableToken, THLVExprToken* AColumnToken)
{
    // An unknown table or column answers false and raises nothing, unlike ResolveReference.
    if (IsDerived(ATableToken))
        return FindDerivedTableColumn(ATableToken, AColumnToken->Name) != nullptr;
    const TTable* table = FCatalog.FindTable(ATableToken->Name);
    return table != nullptr && table->FindColumn(AColumnToken->Name) != nullptr;
}

// Replaces one star in the select list by a column for each column it covers. APosition enters as
// the star's index and leaves one past the last new column: a star at 1 over u (4 columns) and w
// (3 columns) fills 1 to 7 and leaves 8. With nothing to insert it stays put, and the item after
// the star has moved into that index.
void TCatalogExpr::ExpandSelectAll(THLVExprToken* AQueryToken, THLVExprToken* ATableToken,
                                   THLVExprToken* ASelectColumnToken, int32_t& APosition)
{
    THLVExprToken* list = AQueryToken->Argument(HLV_QUERY_SLOT_SELECT);
    const THLVExprToken* from = AQueryToken->Argument(HLV_QUERY_SLOT_FROM);
    std::vector<THLVExprToken*> tables;
    // A qualified star covers its one table, a bare star each entry of FROM in order. Without a
    // FROM clause the list stays empty.
    if (ATableToken != nullptr)
        tables.push_back(ATableToken);
    else
        for (int32_t i = 0; from != nullptr && i < from->NumArguments(); ++i)
            tables.push_back(from->Argument(i));
    std::vector<THLVExprToken*> columns;
    // Builds a select column around a column reference and gives both the same type and the star's
    // position, so that later errors point at the star in the text.
    const auto add = [&](THLVExprToken* ATable, const String& AName, const THLVExprToken& AType) {
        auto* reference = new THLVExprToken(ttCOLUMNREF, toNONE);
        reference->Name = AName;
        // A table's correlation name takes precedence, as SQL hides the table's own name behind
        // it.
        reference->SourceName = ATable->CorrelationName.empty() ? ATable->Name : ATable->CorrelationName;
        reference->SourceToken = ATable;
        reference->AssignType(AType);
        reference->AssignPos(*ASelectColumnToken);
        auto* column = new THLVExprToken(ttSELECTCOLUMN, toNONE);
        column->AssignPos(*ASelectColumnToken);
        column->AddArgument(reference);
        column->AssignType(AType);
        columns.push_back(column);
    };
    for (THLVExprToken* table : tables) {
        if (IsDerived(table)) {
            // Hidden columns of the subquery must not show up through a star, so only the visible
            // ones are taken, under the names the subquery gives them.
            for (THLVExprToken* column : VisibleSelectColumns(table->Argument(HLV_TABLE_SLOT_DERIVED_QUERY)))
                add(table, column->CorrelationName, *column);
            continue;
        }
        if (const TTable* definition = FCatalog.FindTable(table->Name))
            for (const TColumn& column : definition->Columns) {
                // A temporary token carries the type, so that catalog columns and derived columns
                // go through the same lambda.
                THLVExprToken type;
                AssignColumnType(&type, column);
                add(table, column.Name, type);
            }
    }
    // The star leaves the list before its tree is freed, and both happen only after all columns
    // are built, because each of them copies its position from the star.
    list->DeleteArgument(APosition);
    FreeTokenTree(ASelectColumnToken);
    for (THLVExprToken* column : columns)
        list->InsertArgument(APosition++, column);
}

void TCatalogExpr::ExpandInsertColumns(THLVExprToken* ATableToken, THLVExprToken* AColumnsToken)
{
    const TTable* table = FCatalog.FindTable(ATableToken->Name);
    // Appends the table's columns in catalog order. A null table ends the loop at once and leaves
    // the list as it was.
    for (size_t i = 0; table != nullptr && i < table->Columns.size(); ++i) {
        auto* reference = new THLVExprToken(ttCOLUMNREF, toNONE);
        reference->Name = table->Columns[i].Name;
        reference->SourceToken = ATableToken;
        AssignColumnType(reference, table->Columns[i]);
        AColumnsToken->AddArgument(reference);
    }
}

// Parameter numbers count from zero: for "twice", 0 gives "value" while 1 and -1 give null. Each
// call allocates a new token and hands it to the caller.
THLVExprToken* TCatalogExpr::GetFunctionParam(const String& ARoutineName, int32_t AParameterNumber)
{
    const TFunction* function = FCatalog.FindFunction(ARoutineName);
    if (function == nullptr || AParameterNumber < 0 ||
        AParameterNumber >= static_cast<int32_t>(function->Params.size()))
        return nullptr;
    const TColumn& definition = function->Params[static_cast<size_t>(AParameterNumber)];
    auto* parameter = new THLVExprToken(ttPARAM, toINPUT);
    parameter->Name = definition.Name;
    AssignColumnType(parameter, definition);
    return parameter;
}

bool TCatalogExpr::IsTextIndexedColumn(THLVExprToken* AColumnToken)
{
    const TTable* table = TableOf(AColumnToken);
    const TIndex* index = table != nullptr ? table->FindIndex(AColumnToken->Name, true) : nullptr;
    // An index in another collation does not count: c_text with its own collation matches tx_text,
    // but the same column carrying collation 0 does not.
    return index != nullptr && index->Collation == AColumnToken->Collation;
}

void TCatalogExpr::OpenTokenDatabase(THLVExprToken* ANameToken)
{
    // The flag on the token makes repeated calls harmless, so Opened counts tokens and not calls.
    // CloseTokenDatabase mirrors this, and the two counters agree once each opened token is
    // closed.
    if (ANameToken->DatabaseOpen)
        return;
    ANameToken->DatabaseOpen = true;
    ++Opened;
}

void TCatalogExpr::CloseTokenDatabase(THLVExprToken* ANameToken)
{
    if (!ANameToken->DatabaseOpen)
        return;
    ANameToken->DatabaseOpen = false;
    ++Closed;
}

int32_t TCatalogExpr::GetRowSize()
{
    const TTable* table = FCatalog.FindTable(DefaultTable);
    // A DefaultTable that is not in the catalog gives 0 here and in GetRowCount, which makes the
    // costs 0 as well.
    return table != nullptr ? table->RowSize : 0;
}

int32_t TCatalogExpr::GetRowCount()
{
    const TTable* table = FCatalog.FindTable(DefaultTable);
    return table != nullptr ? table->RowCount : 0;
}

String TCatalogExpr::GetTableName() { return DefaultTable; }

void TCatalogExpr::OptimizeCondition(THLVExprToken* AConditionToken)
{
    const TTable* table = FCatalog.FindTable(DefaultTable);
    // The column is looked for on the left side of a binary operator, or as the first argument of
    // other conditions. With the column on the right, as in 5 = c_int, no index is found.
    const THLVExprToken* column =
        AConditionToken->TokenType == ttBINARY ? AConditionToken->LeftToken() : AConditionToken->Argument(0);
    const TIndex* index = table != nullptr && column != nullptr && column->TokenType == ttCOLUMNREF
                              ? table->FindIndex(column->Name, false)
                              : nullptr;
    const THLVTokenOperator op = AConditionToken->TokenOperator;
    const bool equality = op == toEQ || op == toIN || op == toISNULL;
    const bool range = op == toGE || op == toGT || op == toLE || op == toLT || op == toBETWEEN;
    AConditionToken->OptimizeHintName.clear();
    if (index != nullptr && (equality || range)) {
        AConditionToken->OptimizeType = 2;
        AConditionToken->OptimizeName = index->Name;
        // An equality costs the index's key count, whatever the length of an IN list. On "t",
        // c_int = 5 counts 5 keys, and c_int > 5 counts 1000 / 3 = 333 rows.
        AConditionToken->OptimizeCount = equality ? index->KeyCount : table->RowCount / 3;
    } else {
        AConditionToken->OptimizeType = 0;
        AConditionToken->OptimizeName = DefaultTable;
        AConditionToken->OptimizeCount = table != nullptr ? table->RowCount : 0;
    }
    // Widened before multiplying, so the product is not limited to 32 bits. With rows of 100 bytes
    // the two examples cost 500 and 33300, and a full scan of "t" costs 100000.
    AConditionToken->OptimizeCost = static_cast<int64_t>(AConditionToken->OptimizeCount) * GetRowSize();
}

THLVParseOptions StatementOptions()
{
    return {poAllowQueries, poAllowParameters, poAllowTableQualifier, poAllowSchemaQualifier,
            poAllowDatabaseQualifier};
}

THLVParseOptions ExpressionOptions()
{
    // Unlike the statement options, these leave out the schema and database qualifiers but allow
    // row values, CONTAINS and aggregates.
    return {poAllowParameters, poAllowQueries, poAllowTableQualifier, poAllowRowValues, poAllowContains,
            poAllowAggregates};
}

TResult CompileCatching(THLVCompiledExpr& AExpr)
{
    TResult result;
    // Only the engine's own exception becomes a result; any other exception passes through to the
    // test.
    try {
        AExpr.Compile();
    } catch (const EHLVException& e) {
        result.Failed = true;
        result.Code = e.ErrorCode();
        result.Message = Narrow(e.ErrorMsg());
        result.Line = e.ErrorLine();
        result.Column = e.ErrorColumn();
        // Takes the text between the first " (" and the last character, which is expected to be
        // the closing parenthesis. In "Bad x (no column)" the match is at 5 and the size is 17, so
        // 17 - 5 - 3 = 9 characters from index 7 give "no column". A message without such a part
        // is used whole.
        const size_t open = result.Message.find(" (");
        result.Error = open != std::string::npos && result.Message.size() > open + 3
                           ? result.Message.substr(open + 2, result.Message.size() - open - 3)
                           : result.Message;
    }
    return result;
}

} // namespace hlv::testcatalog
