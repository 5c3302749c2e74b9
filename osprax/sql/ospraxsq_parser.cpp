// SQL statement parser: statement dispatch on the leading keywords, and the SELECT grammar (select list, INTO, FROM
// with joins, WHERE, GROUP BY, HAVING, ORDER BY, set operators and the options). Expressions are parsed by the
// expression parser; this file handles keywords, names, lists and clause order.
#include <algorithm>
#include <array>

#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/sql/ospraxsq.h"
#include "osprax/storage/ospraxen.h"
#include "osprax/storage/ospraxinstance.h"

namespace osprax {

namespace {

constexpr TOSPRAXParseModifiers ItemOptions =
    pmAllowAggregates | pmAllowAllFields | pmAllowExtPredicates | pmAllowTableQualifier;
// Unlike WHERE, an ON condition is not given pmAllowSubSelects.
constexpr TOSPRAXParseModifiers OnOptions = pmAllowExtPredicates | pmAllowParameters | pmAllowTableQualifier;
constexpr TOSPRAXParseModifiers WhereOptions =
    pmAllowExtPredicates | pmAllowParameters | pmAllowSubSelects | pmAllowTableQualifier;
// HAVING is the condition that gets pmAllowAggregates; in return it has neither the parameters nor
// the sub-selects that WHERE may hold.
constexpr TOSPRAXParseModifiers HavingOptions = pmAllowAggregates | pmAllowExtPredicates | pmAllowTableQualifier;

// Words that end a table reference instead of naming its correlation.
constexpr std::array<const char*, 19> TableStopWords = {
    "EXCLUSIVE", "LEFT",   "RIGHT",          "INNER",             "JOIN",         "WHERE", "ORDER",
    "GROUP",     "HAVING", "TOP",            "RANGE",             "ENCRYPTED",    "LOCALE", "NOJOINOPTIMIZE",
    "JOINOPTIMIZECOSTS",   "NOWHEREJOINS",   "UNION",             "INTERSECT",    "EXCEPT"};

// Prepares statement text for use in error messages: CR and LF are dropped and only a to z are
// raised, so every other byte, accented letters included, passes unchanged.
std::string UpperNoBreaks(const std::string& AText)
{
    std::string result;
    for (char c : AText) {
        if (c == '\r' || c == '\n')
            continue;
        result += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return result;
}

struct TKind {
    const char* First;
    const char* Second; // nullptr: the first word alone
    uint8_t Code;
};

// Statements recognised by two fixed words. START TRANSACTION is listed because it is read the
// same way as the table statements. Each first word occurs once, so the search in ParseQuery can
// run through the whole array without stopping at a match.
constexpr std::array<TKind, 10> TableKinds = {{{"ALTER", "TABLE", sqAlterTable},
                                               {"EMPTY", "TABLE", sqEmptyTable},
                                               {"OPTIMIZE", "TABLE", sqOptimizeTable},
                                               {"EXPORT", "TABLE", sqExportTable},
                                               {"IMPORT", "TABLE", sqImportTable},
                                               {"VERIFY", "TABLE", sqVerifyTable},
                                               {"REPAIR", "TABLE", sqRepairTable},
                                               {"UPGRADE", "TABLE", sqUpgradeTable},
                                               {"RENAME", "TABLE", sqRenameTable},
                                               {"START", "TRANSACTION", sqStartTransaction}}};

} // namespace

// Climbs the FParentQuery links that ParseQuery sets; a query without a parent returns itself. For
// an operand of a set operation the parent is the SELECT that holds its merge list.
TOSPRAXQueryManager* TOSPRAXQueryManager::RootQuery()
{
    TOSPRAXQueryManager* query = this;
    while (query->FParentQuery != nullptr)
        query = query->FParentQuery;
    return query;
}

// Reads the leading keywords into FQueryType, then hands the rest of the text to the parser for
// that kind. It also serves the operands of set operations, which pass the outer query as
// ACallingQuery. An open query is left untouched, parent link included.
void TOSPRAXQueryManager::ParseQuery(TOSPRAXQueryManager* ACallingQuery)
{
    if (FIsOpen)
        return;
    FParentQuery = ACallingQuery;
    TOSPRAXExprParser& parser = Parser();
    // A leading parenthesis is accepted only in front of SELECT. The flag makes ParseSelect demand
    // the closing one once the query's clauses and options are read.
    if (parser.CheckToken('(')) {
        parser.NextToken();
        if (!parser.CheckTokenSymbol("SELECT"))
            parser.ExpectedExpressionError("SELECT", false);
        FUsingParentheses = true;
    }
    // Marked after the parenthesis has been skipped, so the statement text starts at the leading
    // keyword.
    parser.MarkStatement();
    parser.MarkExpression();
    parser.MarkSaveToken();

    // Leaves the parser on the second word instead of behind it. The other branches likewise stop
    // on the last keyword they tested, so the single NextToken after the dispatch fits them all.
    auto expectSecond = [&](const char* AWord, const char* AText) {
        parser.NextToken();
        if (!parser.CheckTokenSymbol(AWord))
            parser.ExpectedExpressionError(AText, false);
    };
    if (parser.CheckTokenSymbol("SELECT"))
        FQueryType = sqSelect;
    else if (parser.CheckTokenSymbol("INSERT"))
        FQueryType = sqInsert;
    else if (parser.CheckTokenSymbol("UPDATE"))
        FQueryType = sqUpdate;
    else if (parser.CheckTokenSymbol("DELETE"))
        FQueryType = sqDelete;
    else if (parser.CheckTokenSymbol("CREATE")) {
        parser.NextToken();
        if (parser.CheckTokenSymbol("TABLE"))
            FQueryType = sqCreateTable;
        else if (parser.CheckTokenSymbol("INDEX"))
            FQueryType = sqCreateIndex;
        else if (parser.CheckTokenSymbol("UNIQUE")) {
            // Only the first modifier is consumed here; whatever follows UNIQUE, the word INDEX
            // included, is left for ParseCreateIndex. The same goes for NOCASE below.
            FQueryType = sqCreateIndex;
            FUniqueIndex = true;
        } else if (parser.CheckTokenSymbol("NOCASE")) {
            FQueryType = sqCreateIndex;
            FNoCaseIndex = true;
        } else
            parser.ExpectedExpressionError("TABLE, INDEX, UNIQUE, or NOCASE", false);
    } else if (parser.CheckTokenSymbol("DROP")) {
        parser.NextToken();
        if (parser.CheckTokenSymbol("TABLE"))
            FQueryType = sqDropTable;
        else if (parser.CheckTokenSymbol("INDEX"))
            FQueryType = sqDropIndex;
        else
            parser.ExpectedExpressionError("TABLE or INDEX", false);
    } else if (parser.CheckTokenSymbol("ROLLBACK"))
        FQueryType = sqRollback;
    else if (parser.CheckTokenSymbol("COMMIT"))
        FQueryType = sqCommit;
    else {
        const TKind* kind = nullptr;
        for (const TKind& candidate : TableKinds)
            if (parser.CheckTokenSymbol(candidate.First))
                kind = &candidate;
        // The code below relies on ExpectedExpressionError not returning: with an unknown keyword
        // kind is still null and would be dereferenced next.
        if (kind == nullptr)
            parser.ExpectedExpressionError("SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, "
                                           "OPTIMIZE, EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or "
                                           "COMMIT",
                                           false);
        expectSecond(kind->Second, kind->Second);
        FQueryType = kind->Code;
    }
    parser.NextToken();
    // Built once the leading keywords are consumed and before the clauses are parsed, so that
    // errors found by either the parser or the verifier from here on name the same statement.
    const std::string context = UpperNoBreaks(parser.StatementAsString()) + " SQL statement";
    parser.ErrorContext = context;
    Verifier().ErrorContext = context;

    switch (FQueryType) {
    case sqSelect:
        ParseSelect();
        break;
    case sqInsert:
        ParseInsert();
        break;
    case sqUpdate:
        ParseUpdate();
        break;
    case sqDelete:
        ParseDelete();
        break;
    case sqCreateTable:
        ParseCreateTable();
        break;
    case sqCreateIndex:
        ParseCreateIndex();
        break;
    case sqAlterTable:
        ParseAlterTable();
        break;
    case sqEmptyTable:
    case sqOptimizeTable:
    case sqVerifyTable:
    case sqRepairTable:
    case sqUpgradeTable:
    case sqDropTable:
    case sqRenameTable:
    case sqDropIndex:
        ParseTableStatement();
        break;
    case sqStartTransaction:
    case sqRollback:
    case sqCommit:
        ParseTransactionStatement();
        break;
    case sqExportTable:
    case sqImportTable:
        ParseTransferStatement();
        break;
    default:
        // The other statement kinds have grammars of their own that are not part of this engine yet.
        Verifier().GeneralError(parser.CurLine(), parser.CurColumn(),
                                "Statement not supported");
    }
    FStatementText = parser.StatementAsString();
}

// The list owns the table, and since it holds pointers, the one returned stays valid as more
// tables are added. Numbering starts at 1. Line and column are taken before the name is read, so
// they point at the name itself.
TOSPRAXSourceTable* TOSPRAXQueryManager::NewSourceTable()
{
    const auto order = static_cast<int32_t>(FSourceTables.size());
    FSourceTables.push_back(std::make_unique<TOSPRAXSourceTable>(this));
    TOSPRAXSourceTable* table = FSourceTables.back().get();
    table->FOutputOrder = static_cast<uint16_t>(order + 1);
    table->FLine = Parser().CurLine();
    table->FColumn = Parser().CurColumn();
    return table;
}

// Reads a name of one part or of two parts joined by a backslash, such as sales\orders, and
// returns it as one string. A second backslash is not consumed and is left to the caller. On
// return the parser stands behind the name.
std::string TOSPRAXQueryManager::ReadTableName()
{
    TOSPRAXExprParser& parser = Parser();
    if (!parser.TokenIsSymbol())
        parser.ExpectedExpressionError("table name", false);
    std::string name = parser.TokenAsString();
    parser.NextToken();
    if (parser.CheckToken('\\')) {
        parser.NextToken();
        if (!parser.TokenIsSymbol())
            parser.ExpectedExpressionError("table name", false);
        name += "\\" + parser.TokenAsString();
        parser.NextToken();
    }
    return name;
}

void TOSPRAXQueryManager::ParseTableName(TOSPRAXSourceTable* ATable)
{
    ATable->SetTableName(ReadTableName());
}

// Has to run after the correlation name is read, because the alias is what must be unique. Case is
// ignored, so Orders and ORDERS clash. ATable is already in the list and is skipped, or it would
// clash with itself. The error position is that of the other table.
void TOSPRAXQueryManager::CheckDuplicateName(TOSPRAXSourceTable* ATable)
{
    for (const auto& other : FSourceTables) {
        if (other.get() == ATable)
            continue;
        if (CompareTextNoCase(other->FAliasName, ATable->FAliasName) == 0)
            Verifier().GeneralError(other->FLine, other->FColumn,
                                    "Duplicate table or table correlation name " + ATable->FAliasName);
    }
}

// Handles one entry of the comma-separated FROM list: opening parentheses, the first table with
// its optional correlation name and EXCLUSIVE, then the joins hanging on it. The count of open
// parentheses passes to ParseJoins, which closes them.
void TOSPRAXQueryManager::ParseTableReference(bool AInInsert)
{
    TOSPRAXExprParser& parser = Parser();
    int32_t open = 0;
    while (parser.CheckToken('(')) {
        // Bounded like any other nesting of the statement.
        if (++open > MaxExpressionNesting)
            Verifier().GeneralError(parser.CurLine(), parser.CurColumn(),
                                    "Expression nested too deeply");
        parser.NextToken();
    }
    TOSPRAXSourceTable* table = NewSourceTable();
    ParseTableName(table);
    if (parser.CheckTokenSymbol("AS")) {
        parser.NextToken();
        if (!parser.TokenIsSymbol())
            parser.ExpectedExpressionError("table correlation name", false);
        table->SetAliasName(parser.TokenAsString());
        parser.NextToken();
    } else if (parser.TokenIsSymbol()) {
        // A bare word after the table is a correlation name unless it starts something else. A
        // keyword that may follow a table has to be in TableStopWords, or FROM Orders WHERE would
        // name the table WHERE.
        bool stop = std::any_of(TableStopWords.begin(), TableStopWords.end(),
                                [&](const char* AWord) { return parser.CheckTokenSymbol(AWord); });
        // COMMIT ends the reference only inside INSERT ... SELECT, where COMMIT INTERVAL may
        // follow; in other queries it can still serve as a correlation name.
        if (AInInsert && parser.CheckTokenSymbol("COMMIT"))
            stop = true;
        if (!stop) {
            // Saved because the word is consumed before the check on what follows it, and the
            // error should point at FULL itself.
            const int32_t line = parser.CurLine();
            const int32_t column = parser.CurColumn();
            const bool full = parser.CheckTokenSymbol("FULL");
            table->SetAliasName(parser.TokenAsString());
            parser.NextToken();
            // FULL [OUTER] JOIN is not supported: it must not read as the correlation name FULL of an inner join.
            if (full && (parser.CheckTokenSymbol("JOIN") || parser.CheckTokenSymbol("OUTER")))
                Verifier().GeneralError(line, column, "Invalid expression FULL found");
        }
    }
    if (parser.CheckTokenSymbol("EXCLUSIVE")) {
        table->FExclusive = true;
        parser.NextToken();
    }
    CheckDuplicateName(table);
    ParseJoins(open);
}

// Variant for joined tables, where the caller supplies the words that may not be taken as a name.
// ParseJoins passes EXCLUSIVE and ON: without ON in the list, JOIN Items ON would name the table
// ON. After AS any symbol is accepted, even one of those words.
void TOSPRAXQueryManager::ParseCorrelationName(TOSPRAXSourceTable* ATable, std::initializer_list<const char*> AStops)
{
    TOSPRAXExprParser& parser = Parser();
    if (parser.CheckTokenSymbol("AS")) {
        parser.NextToken();
        if (!parser.TokenIsSymbol())
            parser.ExpectedExpressionError("table correlation name", false);
        ATable->SetAliasName(parser.TokenAsString());
        parser.NextToken();
    } else if (parser.TokenIsSymbol() &&
               std::none_of(AStops.begin(), AStops.end(), [&](const char* AWord) { return parser.CheckTokenSymbol(AWord); })) {
        ATable->SetAliasName(parser.TokenAsString());
        parser.NextToken();
    }
    if (parser.CheckTokenSymbol("EXCLUSIVE")) {
        ATable->FExclusive = true;
        parser.NextToken();
    }
}

// Reads joins until a word appears that starts none. Each round adds a source table and a join
// expression, so joins are kept in the order written. AOpenParentheses is counted down as
// parentheses close behind the ON conditions.
void TOSPRAXQueryManager::ParseJoins(int32_t& AOpenParentheses)
{
    TOSPRAXExprParser& parser = Parser();
    bool joined = false;
    for (;;) {
        TOSPRAXJoinType type;
        if (parser.CheckTokenSymbol("JOIN"))
            type = jtInner;
        else if (parser.CheckTokenSymbol("INNER")) {
            parser.NextToken();
            if (!parser.CheckTokenSymbol("JOIN"))
                parser.ExpectedExpressionError("JOIN", false);
            type = jtInner;
        } else if (parser.CheckTokenSymbol("LEFT") || parser.CheckTokenSymbol("RIGHT")) {
            // The type is settled before NextToken, while LEFT or RIGHT is still the current word.
            // OUTER is optional: LEFT JOIN and LEFT OUTER JOIN give the same type.
            type = parser.CheckTokenSymbol("LEFT") ? jtLeftOuter : jtRightOuter;
            parser.NextToken();
            if (parser.CheckTokenSymbol("OUTER"))
                parser.NextToken();
            if (!parser.CheckTokenSymbol("JOIN"))
                parser.ExpectedExpressionError("JOIN", false);
        } else
            break;
        joined = true;
        parser.NextToken();
        TOSPRAXSourceTable* table = NewSourceTable();
        ParseTableName(table);
        ParseCorrelationName(table, {"EXCLUSIVE", "ON"});
        CheckDuplicateName(table);
        // Every JOIN needs a condition; tables without one are listed with commas in FROM instead.
        if (!parser.CheckTokenSymbol("ON"))
            parser.ExpectedExpressionError("ON", false);
        parser.NextToken();
        auto join = std::make_unique<TOSPRAXJoinExpression>();
        join->FJoinType = type;
        // The join only points at the table, which FSourceTables owns, while the condition's token
        // tree belongs to the join.
        join->FTargetTable = table;
        join->FJoinTokens.reset(parser.ParseExpression1(OnOptions));
        FJoinExpressions.push_back(std::move(join));
        FJoinedResult = true;
        // Several parentheses may close after one condition. In ((A JOIN B ON x) JOIN C ON y) the
        // count starts at 2, drops to 1 after x and to 0 after y. Once it is 0, a further ) is
        // left alone, since it may belong to an enclosing query.
        while (AOpenParentheses > 0 && parser.CheckToken(')')) {
            parser.NextToken();
            --AOpenParentheses;
        }
    }
    // FULL is refused wherever it stands after a table: full outer joins are not supported, and a FULL JOIN
    // right after the first table must not turn into an inner join with the correlation name FULL.
    if (parser.CheckTokenSymbol("FULL"))
        parser.InvalidExpressionError(false);
    if (AOpenParentheses > 0) {
        (void)joined;
        parser.ExpectedTokenError(')');
    }
}

// Shared by GROUP BY and ORDER BY. An item is either a column, returned by name and qualifier, or
// an integer constant, returned as a position in AFieldNum; the outputs of the other form stay as
// the caller set them. The token tree and the source text are kept in both cases.
void TOSPRAXQueryManager::ParseGroupOrOrderItem(std::string& AFieldName, std::string& AAliasName, uint16_t& AFieldNum,
                                                std::string& ALiteral, TOSPRAXExprTree& ATokens)
{
    TOSPRAXExprParser& parser = Parser();
    // Marked before parsing so that ExpressionAsString afterwards yields just this item's text.
    parser.MarkExpression();
    ATokens.reset(parser.ParseExpression8(pmAllowTableQualifier));
    ALiteral = parser.ExpressionAsString();
    TOSPRAXExprToken* token = ATokens.get();
    if (token->TokenType == etFIELD) {
        AFieldName = token->FieldName;
        AAliasName = token->SourceAlias;
    } else if (token->TokenType == etCONST && !token->IsNull &&
               (token->DataType == fdtInteger || token->DataType == fdtSmallInt || token->DataType == fdtWord ||
                token->DataType == fdtLargeInt)) {
        // Positions count from 1 and must fit the 16-bit field number, so 0 and 65536 are refused
        // before the cast could wrap them. Whether the select list has that many columns is not
        // checked at this point.
        const int32_t value = NumericValueToInteger(token->DataType, token->Value());
        if (value < 1 || value > 65535)
            Verifier().ExpectedExpressionError(token, "column name, or column position");
        AFieldNum = static_cast<uint16_t>(value);
    } else
        Verifier().ExpectedTokenTypesError(token, (1u << etFIELD) | (1u << etCONST));
}

// ParseSelect calls this once after a query's own clauses, and again after its set operators if
// there were any. A query used as a sub-select that has no ORDER BY is given one on its first
// column.
void TOSPRAXQueryManager::ParseOrderBy()
{
    TOSPRAXExprParser& parser = Parser();
    if (parser.CheckTokenSymbol("ORDER")) {
        parser.NextToken();
        if (!parser.CheckTokenSymbol("BY"))
            parser.ExpectedExpressionError("BY", false);
        parser.NextToken();
        // A second ORDER BY (the set operation's) replaces an automatic one.
        FOrderByFields.clear();
        // From here on the order is an explicit one, which keeps ParseSelect from looking for set
        // operators behind it.
        FAutoOrderedResult = false;
        do {
            auto item = std::make_unique<TOSPRAXOrderByField>();
            ParseGroupOrOrderItem(item->FFieldName, item->FAliasName, item->FFieldNum, item->FExpressionLiteral,
                                  item->FExpressionTokens);
            if (parser.CheckTokenSymbol("ASC") || parser.CheckTokenSymbol("ASCENDING"))
                parser.NextToken();
            else if (parser.CheckTokenSymbol("DESC") || parser.CheckTokenSymbol("DESCENDING")) {
                item->FDescending = true;
                parser.NextToken();
            }
            FOrderByFields.push_back(std::move(item));
            parser.CheckListItems(FOrderByFields.size());
        } while (parser.SkipToken(','));
        // NOCASE stands once after the last item and applies to the whole list, not to a single
        // column.
        if (parser.CheckTokenSymbol("NOCASE")) {
            FOrderByCaseInsensitive = true;
            parser.NextToken();
        }
        FOrderedResult = true;
    } else if (FSubSelectType == stSubSelect && !FOrderedResult) {
        // Stands in for ORDER BY 1. The automatic flag lets ParseSelect tell it from a written
        // clause, so set operators may still follow. FOrderedResult is then set, so a second call
        // adds no further item.
        auto item = std::make_unique<TOSPRAXOrderByField>();
        item->FFieldNum = 1;
        item->FExpressionLiteral = "1";
        FOrderByFields.push_back(std::move(item));
        FOrderedResult = true;
        FAutoOrderedResult = true;
        FOrderByCaseInsensitive = false;
    }
}

// The options are optional but their order is fixed: TOP, LOCALE, ENCRYPTED, then the join
// options. One that is absent leaves its fields alone, so when this runs again after the set
// operators, earlier settings last unless repeated.
void TOSPRAXQueryManager::ParseOptions()
{
    TOSPRAXExprParser& parser = Parser();
    if (parser.CheckTokenSymbol("TOP")) {
        parser.NextToken();
        // Both tests come before the conversion: the token must be an integer literal, and its
        // text must pass IsValidIntegerStr before AnsiStrToInt sees it.
        if (!parser.CheckToken(tcInteger) || !IsValidIntegerStr(parser.TokenLiteralString()))
            parser.ExpectedExpressionError("Integer", false);
        FTopRows = AnsiStrToInt(parser.TokenLiteralString());
        parser.NextToken();
    }
    ParseLocaleOption();
    ParseEncryptedOption();
    ParseJoinOptions();
}

// Accepts LOCALE CODE with a number, or LOCALE with a name given as a word or a string. Both forms
// end in FLocaleID, and FLocaleIDSet records that the statement chose a locale.
void TOSPRAXQueryManager::ParseLocaleOption()
{
    TOSPRAXExprParser& parser = Parser();
    if (parser.CheckTokenSymbol("LOCALE")) {
        parser.NextToken();
        if (parser.CheckTokenSymbol("CODE")) {
            parser.NextToken();
            if (!parser.CheckToken(tcInteger) || !IsValidIntegerStr(parser.TokenLiteralString()) ||
                !TOSPRAXEngineManager::IsValidLocale(AnsiStrToInt(parser.TokenLiteralString())))
                parser.ExpectedExpressionError("locale code", false);
            FLocaleID = AnsiStrToInt(parser.TokenLiteralString());
        } else {
            if (!parser.TokenIsSymbol() && !parser.TokenIsString())
                parser.ExpectedExpressionError("locale constant", false);
            const std::string name = parser.TokenAsString();
            // Names are resolved by the engine manager, so without an engine instance every name
            // is refused. The numeric form uses a static check and needs no instance.
            TOSPRAXEngineManager* engine = GetEngineInstance() != nullptr ? GetEngineManager() : nullptr;
            if (engine == nullptr || !engine->IsValidLocaleConstant(name))
                parser.ExpectedExpressionError("locale constant", false);
            FLocaleID = engine->ConvertLocaleConstantToID(name);
        }
        FLocaleIDSet = true;
        parser.NextToken();
    }
}

void TOSPRAXQueryManager::ParseEncryptedOption()
{
    TOSPRAXExprParser& parser = Parser();
    if (parser.CheckTokenSymbol("ENCRYPTED")) {
        parser.NextToken();
        if (!parser.CheckTokenSymbol("WITH"))
            parser.ExpectedExpressionError("WITH", false);
        parser.NextToken();
        if (!parser.TokenIsString())
            parser.ExpectedExpressionError("String", false);
        FEncryptionPassword = parser.TokenAsString();
        // An empty password leaves the result unencrypted, yet FEncryptedSet still records that
        // the clause was present.
        FEncrypted = !FEncryptionPassword.empty();
        FEncryptedSet = true;
        parser.NextToken();
    }
}

// Each word is tested once and in this order. NOWHEREJOINS followed by NOJOINOPTIMIZE therefore
// leaves the second word unread, to be met by whatever is parsed next.
void TOSPRAXQueryManager::ParseJoinOptions()
{
    TOSPRAXExprParser& parser = Parser();
    if (parser.CheckTokenSymbol("NOJOINOPTIMIZE")) {
        FNoJoinOptimizations = true;
        parser.NextToken();
    }
    if (parser.CheckTokenSymbol("JOINOPTIMIZECOSTS")) {
        FJoinOptimizeCosts = true;
        parser.NextToken();
    }
    if (parser.CheckTokenSymbol("NOWHEREJOINS")) {
        FNoWhereJoins = true;
        parser.NextToken();
    }
}

void TOSPRAXQueryManager::ParseEndOfStatement()
{
    TOSPRAXExprParser& parser = Parser();
    // A semicolon ends the statement whatever comes after it; the text behind it is not looked at
    // here. Without one, the input itself must be at its end.
    if (parser.SkipToken(';'))
        return;
    if (!parser.CheckToken(tcEnd))
        parser.ExpectedExpressionError("end of statement", false);
}

// Parses the clauses in their one permitted order, then any set operators. The first query of a
// set operation collects all the operands in its own merge list. An operand comes through here
// too, but returns before the operator loop.
void TOSPRAXQueryManager::ParseSelect()
{
    TOSPRAXExprParser& parser = Parser();
    // SELECT @@IDENTITY is a form of its own, with no select list and no FROM, so it ends here.
    if (parser.CheckToken('@')) {
        parser.NextToken();
        parser.ErrorIfNotSkipToken('@');
        if (!parser.CheckTokenSymbol("IDENTITY"))
            parser.ExpectedExpressionError("IDENTITY", false);
        parser.NextToken();
        FIdentityOnly = true;
        ParseEndOfStatement();
        return;
    }
    if (parser.CheckTokenSymbol("ALL"))
        parser.NextToken();
    if (parser.CheckTokenSymbol("DISTINCT")) {
        FDistinctResult = true;
        parser.NextToken();
    }
    do {
        // The count including the new item is checked before the field is created, so a list that
        // is too long fails without growing further.
        parser.CheckListItems(FResultFields.size() + 1);
        FResultFields.push_back(std::make_unique<TOSPRAXResultField>(this));
        ParseSelectItem(FResultFields.back().get());
    } while (parser.SkipToken(','));
    // Set for a lone asterisk only; SELECT *, Name has two result fields and does not qualify.
    if (FResultFields.size() == 1 && FResultFields.front()->FFieldName == "*")
        FSelectAllColumns = true;

    if (parser.CheckTokenSymbol("INTO")) {
        // INTO belongs to the outermost query alone. A query with a caller, a sub-select and an
        // operand of a set operation are all refused.
        if (FParentQuery != nullptr || FSubSelectType != stNone || FMergeType != mtNone)
            parser.InvalidExpressionError(false);
        parser.NextToken();
        FResultTableName = ReadTableName();
        FWantLiveResult = false;
    }

    if (!parser.CheckTokenSymbol("FROM"))
        parser.ExpectedExpressionError("FROM", false);
    parser.NextToken();
    // Tells the table parser that COMMIT may follow, so that it is not taken for a correlation
    // name.
    const bool inInsert = FParentQuery != nullptr && FSubSelectType == stInsertSelect;
    ParseTableReference(inInsert);
    while (parser.SkipToken(',')) {
        // Tables separated by commas count as a join as well, even though no join expression is
        // created for them.
        FJoinedResult = true;
        parser.CheckListItems(FSourceTables.size() + 1);
        ParseTableReference(inInsert);
    }

    if (parser.CheckTokenSymbol("WHERE")) {
        parser.NextToken();
        FWhereExpressionTokens.reset(parser.ParseExpression1(WhereOptions));
        FHasWhereExpression = true;
    }
    if (parser.CheckTokenSymbol("GROUP")) {
        parser.NextToken();
        if (!parser.CheckTokenSymbol("BY"))
            parser.ExpectedExpressionError("BY", false);
        parser.NextToken();
        do {
            auto item = std::make_unique<TOSPRAXGroupByField>();
            ParseGroupOrOrderItem(item->FFieldName, item->FAliasName, item->FFieldNum, item->FExpressionLiteral,
                                  item->FExpressionTokens);
            FGroupByFields.push_back(std::move(item));
            parser.CheckListItems(FGroupByFields.size());
        } while (parser.SkipToken(','));
        FGroupedResult = true;
    }
    if (parser.CheckTokenSymbol("HAVING")) {
        parser.NextToken();
        FHavingExpressionTokens.reset(parser.ParseExpression1(HavingOptions));
        FHasHavingExpression = true;
        FHavingResult = true;
    }
    // An operand does not read ORDER BY. In A UNION B ORDER BY Name the clause is left for the
    // outer query, so it orders the combined rows and not those of B.
    const bool merged = FMergeType != mtNone;
    if (!merged)
        ParseOrderBy();
    // An operand reads its own options here as well, so options standing directly behind it are
    // taken by that operand and not by the outer query.
    ParseOptions();
    // The parenthesis closes behind the options and before any set operator, which allows (SELECT
    // ...) UNION (SELECT ...).
    if (FUsingParentheses)
        parser.ErrorIfNotSkipToken(')');
    if (merged)
        return;
    // Set operators are looked for only when no ORDER BY was written; after a written one, UNION
    // is left unread and the end-of-statement check refuses it. The automatic order of a
    // sub-select does not count.
    if (!FOrderedResult || FAutoOrderedResult) {
        bool any = false;
        for (;;) {
            TOSPRAXMergeType type;
            if (parser.CheckTokenSymbol("UNION"))
                type = mtUnion;
            else if (parser.CheckTokenSymbol("INTERSECT"))
                type = mtIntersect;
            else if (parser.CheckTokenSymbol("EXCEPT"))
                type = mtExcept;
            else
                break;
            parser.NextToken();
            if (parser.CheckTokenSymbol("ALL")) {
                // Relies on each ALL value directly following its plain value in TOSPRAXMergeType,
                // so that mtUnion plus 1 is mtUnionAll. DISTINCT only spells out the plain form
                // and changes nothing.
                type = static_cast<TOSPRAXMergeType>(type + 1);
                parser.NextToken();
            } else if (parser.CheckTokenSymbol("DISTINCT"))
                parser.NextToken();
            auto merge = std::make_unique<TOSPRAXQueryManager>(FStatementManager);
            TOSPRAXQueryManager* mergeQuery = merge.get();
            mergeQuery->FWantLiveResult = true;
            // Must be set before ParseQuery, because ParseSelect uses it to recognise an operand.
            // That keeps the list flat: A UNION B EXCEPT C gives A two entries, B and C, which
            // MergeResults then applies from left to right.
            mergeQuery->FMergeType = type;
            AddMergeQuery(std::move(merge));
            // The parser is shared by all queries of the statement, so its context is lent to the
            // operand and handed back on both paths.
            TOSPRAXBaseObject* savedContext = parser.ObjectContext;
            parser.ObjectContext = mergeQuery;
            try {
                mergeQuery->ParseQuery(this);
            } catch (...) {
                parser.ObjectContext = savedContext;
                throw;
            }
            parser.ObjectContext = savedContext;
            any = true;
        }
        // The order and options that follow the last operand belong to the combined result, so
        // they are read into this query. An ORDER BY here replaces the automatic one.
        if (any) {
            ParseOrderBy();
            ParseOptions();
        }
    }
    // A sub-select, and the SELECT of INSERT ... SELECT (COMMIT INTERVAL may follow it), end where the caller says.
    if (FSubSelectType == stNone)
        ParseEndOfStatement();
}

} // namespace osprax
