// INSERT, UPDATE and DELETE: their grammars, the binding of target columns and values at preparation, and their
// execution inside the caller's transaction or one of the statement's own restricted to the target table.
#include <algorithm>
#include <array>
#include <cstring>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/sql/ospraxsq.h"
#include "osprax/sql/ospraxsq_trees.h"
#include "osprax/storage/ospraxen.h"
#include "osprax/storage/ospraxen_dbmgr.h"

namespace osprax {

using namespace sqltrees;

namespace {

// Parsing fills two parallel lists, target columns in FUpdateFields and expressions in
// FUpdateValues, and everything later pairs them by index. Preparation opens the tables, binds
// each column to a field definition of the target, and types each value against the column at its
// position. Execution evaluates all values of a row first, then writes them through
// AssignUpdateValue into the target's record buffer, which is appended or modified as a whole. An
// INSERT with a SELECT gets its values only during preparation, from the sub-query's visible
// result fields. The looping statements report progress and return false when the caller aborts.
constexpr TOSPRAXParseModifiers InsertValueOptions = pmAllowExtPredicates | pmAllowParameters;
// Values of an UPDATE may name columns with a table qualifier, those of an INSERT may not. Neither
// set lets a value contain a sub-select; only the WHERE clause does.
constexpr TOSPRAXParseModifiers UpdateValueOptions = pmAllowExtPredicates | pmAllowParameters | pmAllowTableQualifier;

// Tests the current token against a list of words without consuming it. ParseUpdate uses it to
// tell a clause keyword from a correlation name written without AS.
bool AnyDMLWord(const TOSPRAXExprParser& AParser, std::initializer_list<const char*> AWords)
{
    return std::any_of(AWords.begin(), AWords.end(), [&](const char* AWord) { return AParser.CheckTokenSymbol(AWord); });
}

// A table name as written without its directory or database part and without an extension.
std::string BareTableName(const std::string& AName)
{
    std::string name = AName;
    // Either slash ends the directory part, so "db\orders.dat" becomes "orders.dat" here and
    // "orders" after the extension is cut.
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    // Only the last dot counts, so "a.b.c" becomes "a.b". A dot in first position is kept, since
    // cutting there would leave an empty name.
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return std::string(TrimBlanks(name));
}

// The statement's own transaction on the target's database, or the caller's: interval commits, the final commit and
// the rollback of an own transaction on failure or abort.
class TChangeTransaction {
public:
    // Whether the transaction is the statement's own is decided once, here: there must be a
    // database manager and it must not be in a transaction already. Otherwise nothing is started,
    // and nothing is ended by the destructor or by Finish.
    TChangeTransaction(TOSPRAXQueryManager& AQuery, TOSPRAXSourceTable& ATarget)
        : FQuery(AQuery), FTarget(ATarget), FDatabase(ATarget.FDatabaseManager),
          FOwn(ATarget.FDatabaseManager != nullptr && !ATarget.FDatabaseManager->InTransaction())
    {
        if (!FOwn)
            return;
        if (!FQuery.FCommitIntervalSet) {
            TOSPRAXEngineManager* engine = FDatabase->EngineManager();
            // At least 1, because the size is a divisor below.
            const int32_t size = std::max(FTarget.FCursor->PhysicalRecordSize(), 1);
            // Two data buffers' worth of rows, held between 1 and the engine's buffer count. With
            // a buffer size of 32768, a count of 8192 and records of 100 bytes, this gives 655.
            FQuery.FCommitInterval = std::max(1, std::min(2 * engine->MaxDataBufferSize() / size,
                                                          engine->MaxDataBufferCount()));
        }
        // Replaces whatever an earlier execution left in the list. The list belongs to the query,
        // so the pointer handed to StartTransaction outlives this constructor.
        FQuery.FTransactionTables.assign(1, FTarget.FTableName);
        FDatabase->StartTransaction(false, &FQuery.FTransactionTables);
    }

    // Runs on normal exit, on an early return after an abort and during unwinding. Only an own
    // transaction that Finish has not ended is rolled back; rows already committed by an interval
    // stay. Nothing may escape from here, because an exception thrown during unwinding would
    // terminate the program.
    ~TChangeTransaction()
    {
        if (FOwn && !FEnded && FDatabase->InTransaction()) {
            try {
                FDatabase->RollbackTransaction(false);
            } catch (...) {
                // The error that brought us here is the one to report.
            }
        }
    }

    // After each changed row. Without COMMIT INTERVAL an own transaction commits only at the end, so that a
    // failing statement changes nothing; with it, every that many rows (the caller's transaction too).
    void RowChanged(int32_t ACount)
    {
        // ACount is the running total and starts at 1. With an interval of 100 and 250 rows,
        // commits happen at 100 and 200; the last 50 are left to Finish, or to the caller when the
        // transaction is the caller's.
        if (FQuery.FCommitIntervalSet && FQuery.FCommitInterval > 0 && ACount % FQuery.FCommitInterval == 0) {
            FDatabase->CommitTransaction(FQuery.FCommitFlush, false, false);
            FTarget.FCursor->SynchLastUpdateStamps();
            // In an own transaction the reported count moves only with a commit, so a statement
            // aborted after row 250 with an interval of 100 reports the 200 rows that were kept.
            // In the caller's transaction it follows every row.
            FQuery.FRowsAffected = ACount;
        } else if (!FOwn)
            FQuery.FRowsAffected = ACount;
    }

    void Finish(int32_t ACount)
    {
        // A transaction of the caller's is left open; only the row count is published.
        if (FOwn) {
            FEnded = true;
            FDatabase->CommitTransaction(FQuery.FCommitFlush, true, false);
        }
        FQuery.FRowsAffected = ACount;
    }

private:
    TOSPRAXQueryManager& FQuery;
    TOSPRAXSourceTable& FTarget;
    // May be null, in which case FOwn is false.
    TOSPRAXDatabaseManager* FDatabase;
    bool FOwn;
    // Stays false on every path that leaves before Finish, which is what makes the destructor roll
    // back.
    bool FEnded = false;
};

// Progress of a change loop: whole percents at least the cursor's step apart, 100 at the end.
class TChangeProgress {
public:
    // Without a cursor the step is 100, so the only report is the one at the end.
    TChangeProgress(TOSPRAXQueryManager& AQuery, TOSPRAXCursor* ACursor, int32_t ATotal)
        : FQuery(AQuery), FStep(ACursor != nullptr ? ACursor->ProgressPercent() : uint16_t(100)), FTotal(ATotal)
    {
    }

    // False when the caller aborted.
    bool Advance()
    {
        // Counts the rows read, including those the loop then skips, because the total is a record
        // count and not a count of matches.
        ++FCounter;
        // The product is taken in 64 bits: 30 million rows times 100 no longer fits in 32. The
        // result is capped at 100 in case more rows are read than were counted at the start, and
        // an empty total counts as complete.
        const auto percent = static_cast<uint16_t>(FTotal > 0 ? std::min<int64_t>(int64_t(FCounter) * 100 / FTotal, 100)
                                                              : 100);
        // With a step of 10 and 250 rows, row 25 gives 10 percent and is the first reported; the
        // next report comes at 20 percent, on row 50.
        if (percent >= FStep + FReported) {
            FQuery.DoAbortProgress(percent, FAborted);
            FReported = percent;
        }
        return !FAborted;
    }

    // Sends the closing 100 unless Advance already did. The caller can still abort at this last
    // report, so the loops call this before Finish and leave without committing when it returns
    // false.
    bool Done()
    {
        if (!FAborted && FReported != 100)
            FQuery.DoAbortProgress(100, FAborted);
        return !FAborted;
    }

private:
    TOSPRAXQueryManager& FQuery;
    uint16_t FStep;
    int32_t FTotal;
    int32_t FCounter = 0;
    uint16_t FReported = 0;
    // Set by DoAbortProgress through its reference parameter. Nothing in this class resets it.
    bool FAborted = false;
};

} // namespace

// ---- Grammar ----------------------------------------------------------------------------------------------------------

void TOSPRAXQueryManager::ParseUpdateColumn(TOSPRAXUpdateField* AField)
{
    TOSPRAXExprParser& parser = Parser();
    parser.MarkExpression();
    // Reads a narrower expression level than values do, so that in a SET list the equals sign is
    // still there for ParseUpdate to consume.
    AField->FExpressionTokens.reset(parser.ParseExpression8(pmAllowTableQualifier));
    TOSPRAXExprToken* token = AField->FExpressionTokens.get();
    // A star written by the user is refused. The star entry that stands for all columns is built
    // by ParseInsert itself and does not pass through here.
    if (token->TokenType != etFIELD || token->FieldName == "*")
        Verifier().ExpectedTokenTypesError(token, 1u << etFIELD);
    AField->FExpressionLiteral = parser.ExpressionAsString();
    // Both names are as written in the statement until ResolveUpdateFields replaces them with the
    // target's alias and the exact field name.
    AField->FAliasName = token->SourceAlias;
    AField->FFieldName = token->FieldName;
}

void TOSPRAXQueryManager::ParseUpdateValue(TOSPRAXParseModifiers AOptions)
{
    TOSPRAXExprParser& parser = Parser();
    parser.MarkExpression();
    // The list limit is tested before the value is parsed. As UPDATE adds one column per value,
    // this bounds its column list too.
    parser.CheckListItems(FUpdateValues.size() + 1);
    auto value = std::make_unique<TOSPRAXUpdateValue>();
    value->FExpressionTokens.reset(parser.ParseExpression1(AOptions));
    value->FExpressionLiteral = parser.ExpressionAsString();
    // Added only once parsing has succeeded, so each entry in the list has its expression tree.
    FUpdateValues.push_back(std::move(value));
}

// Consumes nothing when the next word is not COMMIT. Accepts INTERVAL n, INTERVAL n FLUSH or FLUSH
// alone; the last leaves the interval unset, so an own transaction still commits only at the end.
void TOSPRAXQueryManager::ParseCommitOption()
{
    TOSPRAXExprParser& parser = Parser();
    if (!parser.CheckTokenSymbol("COMMIT"))
        return;
    parser.NextToken();
    if (parser.CheckTokenSymbol("INTERVAL")) {
        parser.NextToken();
        // An interval of at least one row: every count is checked against it.
        if (!parser.CheckToken(tcInteger) || !IsValidIntegerStr(parser.TokenLiteralString()) ||
            AnsiStrToInt(parser.TokenLiteralString()) < 1)
            parser.ExpectedExpressionError("Integer", false);
        FCommitInterval = AnsiStrToInt(parser.TokenLiteralString());
        // Marks the interval as requested. Without this flag TChangeTransaction replaces the
        // number with its own and RowChanged makes no interval commits.
        FCommitIntervalSet = true;
        parser.NextToken();
        if (parser.CheckTokenSymbol("FLUSH")) {
            FCommitFlush = true;
            parser.NextToken();
        }
    } else if (parser.CheckTokenSymbol("FLUSH")) {
        FCommitFlush = true;
        parser.NextToken();
    } else
        parser.ExpectedExpressionError("INTERVAL and/or FLUSH", false);
}

void TOSPRAXQueryManager::ParseInsert()
{
    TOSPRAXExprParser& parser = Parser();
    FWantLiveResult = true;
    if (!parser.CheckTokenSymbol("INTO"))
        parser.ExpectedExpressionError("INTO", false);
    parser.NextToken();
    TOSPRAXSourceTable* table = NewSourceTable();
    FTargetTable = table;
    ParseTableName(table);
    // The listed words may follow the table name directly and must not be taken for its
    // correlation name.
    ParseCorrelationName(table, {"EXCLUSIVE", "VALUES", "SELECT"});
    bool parenthesisedSelect = false;
    bool columnList = false;
    // An opening parenthesis here starts either a column list or the SELECT itself, and the next
    // word decides. After a column list the SELECT has to come without parentheses, as the branch
    // below then expects the word itself.
    if (parser.SkipToken('(')) {
        if (parser.CheckTokenSymbol("SELECT"))
            parenthesisedSelect = true;
        else {
            columnList = true;
            do {
                parser.CheckListItems(FUpdateFields.size() + 1);
                FUpdateFields.push_back(std::make_unique<TOSPRAXUpdateField>());
                ParseUpdateColumn(FUpdateFields.back().get());
            } while (parser.SkipToken(','));
            parser.ErrorIfNotSkipToken(')');
        }
    }
    // Without a column list one star entry stands for all columns, because the table is not yet
    // open. ResolveUpdateFields expands it later.
    if (!columnList) {
        auto star = std::make_unique<TOSPRAXUpdateField>();
        star->FFieldName = "*";
        star->FExpressionLiteral = "*";
        star->FExpressionTokens.reset(new TOSPRAXExprToken());
        star->FExpressionTokens->TokenType = etFIELD;
        star->FExpressionTokens->FieldName = "*";
        star->FExpressionTokens->TokenLiteral = "*";
        // The position of the current token, which follows the table name. The expanded columns
        // inherit it, so errors about them have a place in the statement to point to.
        star->FExpressionTokens->Line = parser.CurLine();
        star->FExpressionTokens->Column = parser.CurColumn();
        FUpdateFields.push_back(std::move(star));
    }
    if (!parenthesisedSelect && parser.CheckTokenSymbol("VALUES")) {
        parser.NextToken();
        parser.ErrorIfNotSkipToken('(');
        do
            ParseUpdateValue(InsertValueOptions);
        while (parser.SkipToken(','));
        parser.ErrorIfNotSkipToken(')');
    } else if (parenthesisedSelect || parser.CheckTokenSymbol("SELECT")) {
        auto sub = std::make_unique<TOSPRAXQueryManager>(FStatementManager);
        // Kept because ownership moves to the list of sub-queries a few lines below.
        TOSPRAXQueryManager* subQuery = sub.get();
        subQuery->FWantLiveResult = true;
        subQuery->FSubSelectType = stInsertSelect;
        // The opening parenthesis is read: the SELECT takes its closing one.
        subQuery->FUsingParentheses = parenthesisedSelect;
        AddSubQuery(std::move(sub));
        // Both queries read from one parser, so its context is switched to the sub-query while
        // that reads its text, and is put back on success and on failure alike.
        TOSPRAXBaseObject* savedContext = parser.ObjectContext;
        parser.ObjectContext = subQuery;
        try {
            subQuery->ParseQuery(this);
        } catch (...) {
            parser.ObjectContext = savedContext;
            throw;
        }
        parser.ObjectContext = savedContext;
    } else
        parser.ExpectedExpressionError("VALUES or SELECT", false);
    ParseCommitOption();
    ParseEndOfStatement();
}

void TOSPRAXQueryManager::ParseUpdate()
{
    TOSPRAXExprParser& parser = Parser();
    FWantLiveResult = true;
    if (!parser.TokenIsSymbol())
        parser.ExpectedExpressionError("table name", false);
    TOSPRAXSourceTable* target = NewSourceTable();
    FTargetTable = target;
    ParseTableName(target);
    ParseCorrelationName(target, {"EXCLUSIVE", "SET"});
    if (!parser.CheckTokenSymbol("SET"))
        parser.ExpectedExpressionError("SET", false);
    parser.NextToken();
    // Each pass adds one column and one value, which keeps the two lists the same length and each
    // pair at the same index.
    do {
        FUpdateFields.push_back(std::make_unique<TOSPRAXUpdateField>());
        ParseUpdateColumn(FUpdateFields.back().get());
        parser.ErrorIfNotSkipToken('=');
        ParseUpdateValue(UpdateValueOptions);
    } while (parser.SkipToken(','));

    if (parser.CheckTokenSymbol("FROM")) {
        parser.NextToken();
        // The first reference names the table being updated again.
        int32_t open = 0;
        // Counts the parentheses opened before the first table; ParseJoins gets the number so that
        // it can match them. The limit keeps a long run of parentheses from growing without bound.
        while (parser.CheckToken('(')) {
            if (++open > MaxExpressionNesting)
                Verifier().GeneralError(parser.CurLine(), parser.CurColumn(), "Expression nested too deeply");
            parser.NextToken();
        }
        // Compared without directory or extension and without regard to case, so the name may be
        // written differently here than after UPDATE.
        if (!parser.TokenIsSymbol() || CompareTextNoCase(BareTableName(parser.TokenAsString()), target->FTableName) != 0)
            parser.ExpectedExpressionError("UPDATE table name", false);
        (void)ReadTableName();
        std::string alias;
        bool named = false;
        // After AS a name is required. Without AS, a symbol counts as a correlation name only if
        // it is none of the words that can continue the clause.
        if (parser.CheckTokenSymbol("AS")) {
            parser.NextToken();
            if (!parser.TokenIsSymbol())
                parser.ExpectedExpressionError("table correlation name", false);
            named = true;
        } else if (parser.TokenIsSymbol() &&
                   !AnyDMLWord(parser, {"EXCLUSIVE", "LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "COMMIT",
                                     "NOJOINOPTIMIZE", "JOINOPTIMIZECOSTS", "NOWHEREJOINS"}))
            named = true;
        if (named) {
            // A name given here must repeat the target's alias; it cannot introduce a second one
            // for the same table.
            if (CompareTextNoCase(parser.TokenAsString(), target->FAliasName) != 0)
                parser.ExpectedExpressionError("UPDATE table correlation name", false);
            parser.NextToken();
        }
        if (parser.CheckTokenSymbol("EXCLUSIVE")) {
            target->FExclusive = true;
            parser.NextToken();
        }
        ParseJoins(open);
    }
    ParseChangeTail();
}

void TOSPRAXQueryManager::ParseDelete()
{
    TOSPRAXExprParser& parser = Parser();
    FWantLiveResult = true;
    if (!parser.CheckTokenSymbol("FROM"))
        parser.ExpectedExpressionError("FROM", false);
    parser.NextToken();
    ParseTableReference(true);
    // Taken before ParseChangeTail adds further tables: in DELETE FROM a, b only rows of a are
    // deleted. The pointer is kept because the join order may later put another table in front.
    FTargetTable = MasterSourceTable();
    ParseChangeTail();
}

// The clauses have a fixed order: further tables, WHERE, COMMIT, join options. An UPDATE without
// FROM never enters the loop, since its SET list has consumed all of its own commas.
void TOSPRAXQueryManager::ParseChangeTail()
{
    TOSPRAXExprParser& parser = Parser();
    while (parser.SkipToken(',')) {
        // Tables separated by commas carry no join condition of their own; AddCartesianJoins deals
        // with them at preparation, and MoveWhereJoins may draw conditions from WHERE.
        FJoinedResult = true;
        parser.CheckListItems(FSourceTables.size() + 1);
        ParseTableReference(true);
    }
    if (parser.CheckTokenSymbol("WHERE")) {
        parser.NextToken();
        FWhereExpressionTokens.reset(parser.ParseExpression1(pmAllowExtPredicates | pmAllowParameters |
                                                             pmAllowSubSelects | pmAllowTableQualifier));
        FHasWhereExpression = true;
    }
    ParseCommitOption();
    ParseJoinOptions();
    ParseEndOfStatement();
}

// ---- Preparation ------------------------------------------------------------------------------------------------------

void TOSPRAXQueryManager::PrepareInsert()
{
    OpenSourceTables();
    CheckStatementRights(FTargetTable->FDatabaseManager);
    if (!FSubQueries.empty())
        AddInsertSelectValues();
    ResolveUpdateFields(true);
    VerifyUpdateValues(true);
    OpenExtraTables();
}

// Joins are completed first, including those taken out of the WHERE clause, and only then are the
// tables sorted and numbered. A DELETE has no columns or values, so it skips their binding.
void TOSPRAXQueryManager::PrepareChange(bool ADelete)
{
    OpenSourceTables();
    AddCartesianJoins();
    AddJoinClauses(true);
    ConvertRightOuterJoins();
    if (FHasWhereExpression) {
        VerifyWhereExpression(true, true);
        MoveWhereJoins(FNoWhereJoins);
    }
    SortSourceTables();
    NumberJoinOrders();
    CheckStatementRights(FTargetTable->FDatabaseManager);
    CheckJoinTargets();
    if (!ADelete) {
        ResolveUpdateFields(false);
        VerifyUpdateValues(true);
    }
    VerifyScanAndJoins();
    OpenExtraTables();
}

void TOSPRAXQueryManager::AddInsertSelectValues()
{
    TOSPRAXQueryManager* sub = FSubQueries.front().get();
    // Emptied first, so that preparing the statement again does not double the values.
    FUpdateValues.clear();
    for (const auto& entry : sub->FResultFields) {
        const TOSPRAXResultField& field = *entry;
        // Hidden result fields are not values of the statement and must not count when columns and
        // values are compared.
        if (field.FIsHidden)
            continue;
        auto value = std::make_unique<TOSPRAXUpdateValue>();
        value->FExpressionLiteral = field.FExpressionLiteral;
        const TOSPRAXExprToken* position = field.FExpressionTokens.get();
        // The expression is copied because the sub-query keeps its own tree, while this one is
        // verified and evaluated as part of the INSERT.
        if (sub->FLiveResult && position != nullptr) {
            // The result is the source table itself: the value is computed from its current row.
            value->FExpressionTokens.reset(CopyExpression(position));
        } else {
            // A column of the sub-query's result table, read from each of its rows.
            TOSPRAXExprTree column(new TOSPRAXExprToken());
            // The token is bound by hand to the result column's number and type.
            // VerifyUpdateValues therefore installs a handler that accepts it unchanged.
            column->TokenType = etFIELD;
            column->SourceObject = sub;
            column->SourceAlias = field.FAliasName;
            column->FieldName = field.FResultName;
            column->TokenLiteral = field.FResultName;
            column->FieldNumber = field.FResultNum;
            column->DataType = field.FResultDataType;
            column->SubType = field.FResultSubType;
            column->SetDataSize(field.FResultDataSize);
            column->DataDecimals = field.FResultDataDecimals;
            if (position != nullptr) {
                column->Line = position->Line;
                column->Column = position->Column;
            }
            value->FExpressionTokens = std::move(column);
        }
        FUpdateValues.push_back(std::move(value));
    }
}

void TOSPRAXQueryManager::ResolveUpdateFields(bool AAllowStar)
{
    TOSPRAXExprVerifier& verifier = Verifier();
    TOSPRAXSourceTable* target = FTargetTable;
    // The target column takes the field's exact name, number and type, and so does its column token.
    const auto bind = [&](TOSPRAXUpdateField& AField, const TOSPRAXFieldDefinition& ADefinition) {
        AField.FAliasName = target->FAliasName;
        AField.FFieldName = ADefinition.FieldName;
        AField.FFieldNum = ADefinition.FieldNum;
        AField.FDataType = ADefinition.DataType;
        AField.FSubType = ADefinition.SubType;
        AField.FDataSize = ADefinition.DataSize;
        AField.FDataDecimals = ADefinition.DataDecimals;
        BindColumnToken(AField.FExpressionTokens.get(), target, ADefinition);
    };
    // Goes by index, not by iterator, because expanding a star changes the list during the walk.
    for (size_t i = 0; i < FUpdateFields.size(); ++i) {
        TOSPRAXUpdateField& field = *FUpdateFields[i];
        TOSPRAXExprToken* token = field.FExpressionTokens.get();
        if (field.FFieldName == "*") {
            if (!AAllowStar)
                verifier.ExpectedTokenTypesError(token, 1u << etFIELD);
            std::vector<std::unique_ptr<TOSPRAXUpdateField>> expanded;
            TOSPRAXSourceRecords* records = target->Records();
            // Field numbers start at 1. Hidden fields are left out, so an INSERT without a column
            // list expects one value per visible field, in table order.
            for (uint16_t n = 1; records != nullptr && n <= records->FieldCount(); ++n) {
                const TOSPRAXFieldDefinition* definition = records->FieldDefinition(n);
                if (definition == nullptr || definition->Hidden)
                    continue;
                auto added = std::make_unique<TOSPRAXUpdateField>();
                added->FExpressionLiteral = definition->FieldName;
                added->FExpressionTokens.reset(NewColumnToken(target, *definition, token->Line, token->Column));
                bind(*added, *definition);
                expanded.push_back(std::move(added));
            }
            const size_t count = expanded.size();
            // This destroys the star entry together with its token, so neither may be used from
            // here on; the position was copied into the new tokens above.
            FUpdateFields.erase(FUpdateFields.begin() + std::ptrdiff_t(i));
            FUpdateFields.insert(FUpdateFields.begin() + std::ptrdiff_t(i), std::make_move_iterator(expanded.begin()),
                                 std::make_move_iterator(expanded.end()));
            // Skips the new entries, which are bound already. A star at index 0 that became three
            // columns gives 0 + 3 - 1 = 2, and the loop's increment moves on to 3. With no columns
            // the unsigned index wraps at 0 and the increment brings it back.
            i += count;
            --i;
            continue;
        }
        uint16_t fieldNum = 0;
        TOSPRAXSourceTable* table = FindSourceTable(field.FAliasName, field.FFieldName, fieldNum, false);
        if (table == nullptr || fieldNum == 0 || table->Records() == nullptr)
            verifier.ExpectedTokenTypesError(token, 1u << etFIELD);
        // A joined table's column can be found by the lookup, but only the target is written.
        if (table != target)
            verifier.GeneralError(token, "Only columns from the table being updated can be assigned a value");
        const TOSPRAXFieldDefinition* definition = table->Records()->FieldDefinition(fieldNum);
        if (definition == nullptr)
            verifier.ExpectedTokenTypesError(token, 1u << etFIELD);
        bind(field, *definition);
    }
    // The error points at the first column without a value, or at the last column when there are
    // too many values: 3 columns with 2 values give index 2, 2 columns with 4 values give index 1.
    // With no columns there is no token to point at, so the test is skipped.
    if (FUpdateFields.size() != FUpdateValues.size() && !FUpdateFields.empty()) {
        const size_t at = FUpdateFields.size() > FUpdateValues.size() ? FUpdateValues.size() : FUpdateFields.size() - 1;
        verifier.GeneralError(FUpdateFields[at]->FExpressionTokens.get(),
                              "The number of columns must match match the number of values");
    }
    // Determined after expansion, so that blob columns covered by a star are included.
    FHasBlobFields = std::any_of(FUpdateFields.begin(), FUpdateFields.end(),
                                 [](const auto& AField) { return AField->FDataType == fdtBlob; });
}

void TOSPRAXQueryManager::VerifyUpdateValues(bool ASetupParameters)
{
    TOSPRAXExprVerifier& verifier = Verifier();
    // The way column names inside values are resolved depends on the statement: VALUES has no
    // source row, a sub-query supplies its own columns, and an UPDATE sees the statement's tables.
    const bool plainInsert = FQueryType == sqInsert && FSubQueries.empty();
    for (size_t i = 0; i < FUpdateValues.size(); ++i) {
        TOSPRAXExprToken* value = FUpdateValues[i]->FExpressionTokens.get();
        if (plainInsert) {
            verifier.OnVerifyField = nullptr;
            verifier.OnVerifyFieldObject = this;
        } else if (FQueryType == sqInsert) {
            // A column of the sub-query's result is bound already; a copied live expression through its tables.
            TOSPRAXQueryManager* sub = FSubQueries.front().get();
            if (sub->FLiveResult)
                sub->InstallColumnBinding();
            else
                verifier.OnVerifyField = [](TOSPRAXExprToken*) { return true; };
        } else
            InstallColumnBinding();
        LinkParents(value, nullptr);
        verifier.VerifyExpression(value, false, true, ASetupParameters);
        // ResolveUpdateFields has made the counts equal unless the column list is empty; then a
        // value is verified but has no column to be compared with.
        if (i >= FUpdateFields.size())
            continue;
        TOSPRAXExprToken* column = FUpdateFields[i]->FExpressionTokens.get();
        // A value that is just a parameter takes over the column's type and size, and is null
        // until it is given a value. A parameter inside a larger expression does not get its type
        // here.
        if (ASetupParameters && value->IsParameter) {
            value->DataType = column->DataType;
            value->SubType = column->SubType;
            value->SetDataSize(column->DataSize());
            value->DataDecimals = column->DataDecimals;
            value->IsNull = true;
        } else
            verifier.VerifyDateTimeLiteral(column, value);
        verifier.CheckArgumentTypes(column, value, true, false);
    }
}

// ---- Execution --------------------------------------------------------------------------------------------------------

void TOSPRAXQueryManager::AssignUpdateValue(size_t AIndex, bool AUpdate)
{
    const TOSPRAXUpdateField& field = *FUpdateFields[AIndex];
    const TOSPRAXExprToken* value = FUpdateValues[AIndex]->FExpressionTokens.get();
    TOSPRAXCursor* cursor = FTargetTable->FCursor;
    uint8_t* row = FTargetTable->FCurRecordBuffer.data();
    const bool null = value->IsNull || value->Value() == nullptr;
    if (field.FDataType == fdtBlob) {
        // A new row has no old blob content, so a null is simply put into the field. An UPDATE
        // goes on, because it must first open the blob and empty it.
        if (null && !AUpdate) {
            cursor->PutField(field.FFieldNum, row, nullptr);
            return;
        }
        int32_t size = 0;
        cursor->OpenBlob(field.FFieldNum, row, TOSPRAXBlobBuffer::omReadWrite, true, true, size);
        // Without this, 10 new bytes written over an old blob of 100 would leave the other 90
        // behind.
        if (AUpdate)
            cursor->TruncateBlob(field.FFieldNum, row, 0, true);
        if (null)
            return;
        int32_t length = value->DataSize();
        // The size of strings and memos counts one trailing byte that is not stored, so a DataSize
        // of 4 writes 3 bytes. Other blob values are written in full.
        if ((value->DataType == fdtString || (value->DataType == fdtBlob && value->SubType == fstMemo)) && length > 0)
            --length;
        if (length > 0)
            cursor->PutBlob(field.FFieldNum, row, 0, value->Value(), length, true);
        return;
    }
    if (null) {
        cursor->PutField(field.FFieldNum, row, nullptr);
        return;
    }
    std::array<uint8_t, 1024> buffer{};
    // Keeps the copy within the local buffer and the size within 16 bits. The buffer is larger
    // than this limit and zeroed, which leaves room for the conversion done in place below.
    const auto size = static_cast<uint16_t>(std::clamp<int32_t>(value->DataSize(), 0, 513));
    std::memcpy(buffer.data(), value->Value(), size);
    // Conversion runs only when the types differ; a value of the column's own type is passed on as
    // copied.
    if (value->DataType != field.FDataType &&
        !ConvertFieldValue(value->DataType, size, value->DataDecimals, field.FDataType, field.FDataSize,
                           field.FDataDecimals, buffer.data(), buffer.size()))
        ExecuteError("Internal error: type mismatch between column " + field.FFieldName + " and constant value " +
                     FUpdateValues[AIndex]->FExpressionLiteral + (AUpdate ? " in UPDATE statement" :
                                                                            " in INSERT statement"));
    cursor->PutField(field.FFieldNum, row, buffer.data());
}

void TOSPRAXQueryManager::ExecuteInsert()
{
    FRowsAffected = 0;
    TOSPRAXCursor* cursor = FTargetTable->FCursor;
    uint8_t* row = FTargetTable->FCurRecordBuffer.data();
    // Columns the statement does not list keep what this puts into the record.
    cursor->InitRecord(row);
    // Every value is computed before any is stored.
    for (auto& value : FUpdateValues)
        EvaluateExpression(value->FExpressionTokens.get(), nullptr, LocaleID(), TOSPRAXColumnHandler());
    // Assigning values may already have opened blobs for this record, so a failure in any column
    // or in the append cancels them before the error goes on.
    try {
        for (size_t i = 0; i < FUpdateFields.size(); ++i)
            AssignUpdateValue(i, false);
        cursor->AppendRecord(row, true, true, false, false, false);
    } catch (...) {
        cursor->CancelAllBlobs(row);
        throw;
    }
    FRowsAffected = 1;
}

// Returns false on an abort; leaving the function then destroys the transaction object, which
// rolls back an own transaction. The same happens when an error is thrown.
bool TOSPRAXQueryManager::ExecuteInsertSelect()
{
    TOSPRAXQueryManager* sub = FSubQueries.front().get();
    TOSPRAXCursor* cursor = FTargetTable->FCursor;
    uint8_t* target = FTargetTable->FCurRecordBuffer.data();
    // A live sub-query is read through its table (the values are its expressions); a canned one through its result.
    TOSPRAXSourceTable* liveSource = sub->FLiveResult ? sub->MasterSourceTable() : nullptr;
    TOSPRAXCursor* result = liveSource != nullptr ? liveSource->FCursor : sub->FResultCursor;
    if (result == nullptr)
        ExecuteError("The statement has not been prepared");
    // Serves only a canned result. A live source is read into its table's own record buffer, where
    // the column handler expects the current row.
    std::vector<uint8_t> row(size_t(result->PhysicalRecordSize()), 0);
    uint8_t* source = liveSource != nullptr ? liveSource->FCurRecordBuffer.data() : row.data();
    const TOSPRAXColumnHandler resultColumns = [result](const uint8_t* ARecord, TOSPRAXExprToken* AToken) {
        result->ReadExpressionColumn(ARecord, AToken);
    };
    const TOSPRAXColumnHandler handler = liveSource != nullptr ? ColumnHandler() : resultColumns;

    TChangeTransaction transaction(*this, *FTargetTable);
    // The total is the number of records in the source, taken before the loop, while the reporting
    // step comes from the target's cursor.
    TChangeProgress progress(*this, cursor, result->GetRecordCount());
    FRowsAffected = 0;
    int32_t count = 0;
    result->SetToBegin();
    while (result->GetNextRecord(source) == 0) {
        if (!progress.Advance())
            return false;
        // Records with 1 in their first byte insert nothing, but have already counted towards
        // progress.
        if (source[0] == 1)
            continue;
        // Repeated for every row, so that nothing from the previous one remains in columns the
        // statement does not set.
        cursor->InitRecord(target);
        for (auto& value : FUpdateValues)
            EvaluateExpression(value->FExpressionTokens.get(), source, LocaleID(), handler);
        try {
            for (size_t i = 0; i < FUpdateFields.size(); ++i)
                AssignUpdateValue(i, false);
            cursor->AppendRecord(target, true, true, false, false, false);
        } catch (...) {
            cursor->CancelAllBlobs(target);
            throw;
        }
        transaction.RowChanged(++count);
    }
    if (!progress.Done())
        return false;
    transaction.Finish(count);
    return true;
}

bool TOSPRAXQueryManager::ExecuteChange(bool ADelete)
{
    TOSPRAXSourceTable* target = FTargetTable;
    TOSPRAXCursor* cursor = target->FCursor;
    // Physical record order: a changed row never moves ahead of the walk.
    cursor->SetIndexPos(PhysicalOrderPos);
    // WHERE conditions are applied in two passes, one before OptimizeJoinOrder and one after it,
    // when the table order is final. The join filters are built only after both.
    if (FHasWhereExpression) {
        WriteWherePlanHeader(1);
        ApplyWhereConditions(1);
    }
    if (FJoinedResult)
        OptimizeJoinOrder();
    if (FHasWhereExpression) {
        WriteWherePlanHeader(0);
        ApplyWhereConditions(0);
    }
    WriteScanPlan();
    if (FJoinedResult)
        for (auto& table : FSourceTables)
            table->BuildJoinFilters();

    // Other cursors of the statement on the same table must not take the target's changes for foreign ones.
    std::vector<TOSPRAXCursor*> sameTable;
    // Finds self-joins: another entry in the table list with the same database and table name,
    // compared without regard to case. The target's own cursor is left out.
    for (auto& table : FSourceTables)
        if (table.get() != target && table->FCursor != nullptr &&
            CompareTextNoCase(table->FDatabaseName, target->FDatabaseName) == 0 &&
            CompareTextNoCase(table->FTableName, target->FTableName) == 0)
            sameTable.push_back(table->FCursor);
    // Switches detection off for the loop and back on whenever the function is left, be it by
    // return or by error. It holds a reference to the vector, which is declared earlier and so
    // outlives it.
    struct TDetection {
        std::vector<TOSPRAXCursor*>& Cursors;
        explicit TDetection(std::vector<TOSPRAXCursor*>& ACursors) : Cursors(ACursors)
        {
            for (TOSPRAXCursor* other : Cursors)
                other->SetNoCursorChangeDetection(true);
        }
        ~TDetection()
        {
            for (TOSPRAXCursor* other : Cursors)
                other->SetNoCursorChangeDetection(false);
        }
    } detection(sameTable);

    // Declared after the detection guard and therefore destroyed before it, so a rollback still
    // runs with detection switched off.
    TChangeTransaction transaction(*this, *target);
    // Asked for only now, because ordering the joins may have put a table other than the target in
    // front. The loop walks this table, and progress is measured by its record count.
    TOSPRAXSourceTable* driver = MasterSourceTable();
    TChangeProgress progress(*this, cursor, driver->FCursor != nullptr ? driver->FCursor->GetRecordCount() : 0);
    FRowsAffected = 0;
    int32_t count = 0;
    int32_t last = 0;
    uint8_t* row = target->FCurRecordBuffer.data();
    bool more = FirstCandidateRow();
    while (more) {
        if (!progress.Advance())
            return false;
        if (!CandidatePasses()) {
            more = driver->NextRecordRead();
            continue;
        }
        if (ADelete) {
            cursor->DeleteRecord(row, false);
            transaction.RowChanged(++count);
            // The row after the deleted one is now the current one.
            more = driver == target ? driver->RefreshRecordRead() : driver->NextRecordRead();
            continue;
        }
        // In a single-table UPDATE a record just changed is not changed again if the walk returns
        // it once more. In a joined one every passing combination updates its target row and
        // counts, even if the row is the same.
        if (FJoinedResult || cursor->GetPhysicalRecordNumber() != last) {
            // Read again before the values are computed, so that expressions naming the target's
            // own columns work from the row as it stands now.
            cursor->GetCurrentRecord(row, true);
            try {
                // All values are evaluated before the first is assigned, so SET a = b, b = a swaps
                // them: with a = 1 and b = 2 the values are 2 and 1, and neither sees the other's
                // new content.
                for (auto& value : FUpdateValues)
                    EvaluateExpression(value->FExpressionTokens.get(), nullptr, LocaleID(), ColumnHandler());
                for (size_t i = 0; i < FUpdateFields.size(); ++i)
                    AssignUpdateValue(i, true);
                cursor->ModifyRecord(row, true, false, false);
            } catch (...) {
                cursor->CancelAllBlobs(row);
                // Beyond the blobs, the record itself has to be released from the change in
                // progress before the error is passed on.
                cursor->CancelRecord();
                throw;
            }
            cursor->GetCurrentRecord(row, false);
            // Taken after the modified record has been read back, so it is the number the next
            // candidate is compared with.
            last = cursor->GetPhysicalRecordNumber();
            transaction.RowChanged(++count);
        }
        more = driver->NextRecordRead();
    }
    if (!progress.Done())
        return false;
    transaction.Finish(count);
    return true;
}

} // namespace osprax
