// Query manager: creation, the shared look-ups, the plan lines, and what a select item becomes (column, expression,
// aggregate, expression over hidden aggregate columns), star expansion and ORDER BY on an existing index.
#include <algorithm>

#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/cursor/ospraxcu_filters.h"
#include "osprax/sql/ospraxsq.h"
#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/storage/ospraxen_dbmgr.h"
#include "osprax/storage/ospraxen_session.h"
#include "osprax/storage/ospraxen_tablemgr.h"

namespace osprax {

// Holds what the other steps of a statement lean on: links to the statement manager, look-ups of
// columns and tables by name, and the wrapping of plan text. It turns each parsed select item into
// a result column, splitting aggregates inside a larger expression into hidden columns that the
// expression then reads. For live results it finds an index that already gives the ORDER BY order
// and maps the result columns onto the source cursor. A sub-select's result reaches the outer
// query through a bound placeholder column and a filter that is reset for each new outer value.
int32_t StatementRight(uint8_t AQueryType)
{
    // drRead 0, drInsert 1, drUpdate 2, drDelete 3, drCreate 4, drAlter 5, drDrop 6, drRename 7, drMaintain 8,
    // drBackup 9, drRestore 10.
    static constexpr int8_t Rights[23] = {-1, 0, 1, 2, 3, 4, 5, 3, 8, 0, 1, 8, 8, 8, 6, 7, 4, 6, -1, -1, -1, 9, 10};
    // Types past the end of the table get -1, the same answer as types with no right of their own,
    // and CheckStatementRights then asks for nothing.
    return AQueryType < 23 ? Rights[AQueryType] : -1;
}

// The first real column name also becomes the result name, while a result name already present is
// kept. Setting an unchanged name returns early, so it does not fill in a result name that was
// cleared in the meantime.
void TOSPRAXResultField::SetFieldName(const std::string& AValue)
{
    if (AValue == FFieldName)
        return;
    FFieldName = AValue;
    if (FResultName.empty() && AValue != "*")
        FResultName = AValue;
}

TOSPRAXQueryManager::TOSPRAXQueryManager(TOSPRAXStatementManager* AOwner) : FStatementManager(AOwner) {}

TOSPRAXQueryManager::~TOSPRAXQueryManager()
{
    // Joins refer to other source tables: drop them all before any table goes.
    for (auto& table : FSourceTables)
        table->FJoins.clear();
    FSourceTables.clear();
    FExtraTables.clear();
    // An in-place result is the first source table's cursor, which went with it.
    if (FResultCursor != nullptr && !FInPlaceResult) {
        TOSPRAXCursor* cursor = FResultCursor;
        // The member is cleared before the close, so code reached from CloseCursor cannot find the
        // cursor through this manager.
        FResultCursor = nullptr;
        try {
            cursor->CloseCursor();
        } catch (...) {
            // Closing the result never fails the statement's clean-up.
        }
        delete cursor;
    }
    FResultCursor = nullptr;
    // Comes after the result cursor has been closed and deleted, so the database is not closed
    // under an open result. As above, an exception must not leave the destructor, since that would
    // end the program.
    if (FResultDatabaseManager != nullptr) {
        TOSPRAXDatabaseManager* database = FResultDatabaseManager;
        FResultDatabaseManager = nullptr;
        try {
            database->SessionManager()->CloseDatabase(database, false);
        } catch (...) {
        }
    }
}

TOSPRAXDatabaseManager* TOSPRAXQueryManager::DatabaseManager() const
{
    return FStatementManager->DatabaseManager();
}

TOSPRAXExprParser& TOSPRAXQueryManager::Parser() const
{
    return FStatementManager->ExpressionParser();
}

TOSPRAXExprVerifier& TOSPRAXQueryManager::Verifier() const
{
    return FStatementManager->ExpressionVerifier();
}

bool TOSPRAXQueryManager::GeneratePlan() const
{
    return FStatementManager->GeneratePlan();
}

// Takes ownership of the sub-query. PrepareQuery prepares sub-queries in the order in which they
// were added.
void TOSPRAXQueryManager::AddSubQuery(std::unique_ptr<TOSPRAXQueryManager> ANewSubQuery)
{
    FSubQueries.push_back(std::move(ANewSubQuery));
}

void TOSPRAXQueryManager::AddMergeQuery(std::unique_ptr<TOSPRAXQueryManager> ANewMergeQuery)
{
    FMergeQueries.push_back(std::move(ANewMergeQuery));
}

// Nested queries are prepared first, to any depth, so their result columns are known when the
// parent prepares its own expressions. The test from sqEmptyTable to sqRenameTable relies on the
// order of the enumeration: a type inserted between them is picked up by it. Types that no branch
// names get no preparation here.
void TOSPRAXQueryManager::PrepareQuery()
{
    for (auto& sub : FSubQueries)
        sub->PrepareQuery();
    for (auto& merge : FMergeQueries)
        merge->PrepareQuery();
    // A statement without a database is only parsed.
    if (DatabaseManager() == nullptr)
        return;
    if (FQueryType == sqSelect)
        PrepareSelect();
    else if (FQueryType == sqInsert)
        PrepareInsert();
    else if (FQueryType == sqUpdate || FQueryType == sqDelete)
        PrepareChange(FQueryType == sqDelete);
    else if (FQueryType == sqCreateTable)
        PrepareCreateTable();
    else if (FQueryType == sqAlterTable)
        PrepareAlterTable();
    else if (FQueryType == sqCreateIndex)
        PrepareCreateIndex();
    else if ((FQueryType >= sqEmptyTable && FQueryType <= sqRenameTable) || FQueryType == sqDropIndex)
        SetupResultCursor();
}

void TOSPRAXQueryManager::ExecuteError(const std::string& AErrorMessage)
{
    FStatementManager->ExecuteError(AErrorMessage);
}

// Gives the evaluator a function that fetches a column's value from the current row of the
// column's own source table. The record buffer passed in is ignored, because in a join each table
// keeps its row in its own FCurRecordBuffer.
TOSPRAXColumnHandler TOSPRAXQueryManager::ColumnHandler()
{
    return [](const uint8_t* /*ARecordBuffer*/, TOSPRAXExprToken* AToken) {
        // The cast gives null if the token is tied to something other than a source table, such as
        // a hidden result column. That ends in the same error as a table without a current row.
        auto* table = dynamic_cast<TOSPRAXSourceTable*>(AToken->DataSource);
        if (table == nullptr || table->Records() == nullptr || table->FCurRecordBuffer.empty())
            RaiseEngineError(OSPRAX_SQLEXEC, {.Message = "Column " + AToken->FieldName + " has no current row"});
        table->Records()->GetColumnValue(table->FCurRecordBuffer.data(), AToken);
    };
}

// Rights are checked only in a server session. Without a database, or for a statement type whose
// right is -1, it returns without asking.
void TOSPRAXQueryManager::CheckStatementRights(TOSPRAXDatabaseManager* ADatabaseManager) const
{
    const int32_t right = StatementRight(FQueryType);
    if (ADatabaseManager == nullptr || right < 0 || !ADatabaseManager->SessionManager()->IsServer())
        return;
    ADatabaseManager->SessionManager()->DoCheckRights(ADatabaseManager, static_cast<uint8_t>(right));
}

// ---- Reporting channel ------------------------------------------------------------------------------------------

void TOSPRAXQueryManager::DoProgress(uint16_t APercentDone)
{
    if (FStatementManager->FOnProgress)
        FStatementManager->FOnProgress(APercentDone);
}

// Without a handler AAbort keeps the value the caller gave it, so the caller must set it before
// the call.
void TOSPRAXQueryManager::DoAbortProgress(uint16_t APercentDone, bool& AAbort)
{
    if (FStatementManager->FOnAbortProgress)
        FStatementManager->FOnAbortProgress(APercentDone, AAbort);
}

void TOSPRAXQueryManager::DoSteppedProgress(const std::string& AStep, uint16_t APercentDone)
{
    if (FStatementManager->FOnSteppedProgress)
        FStatementManager->FOnSteppedProgress(AStep, APercentDone);
}

// Without a handler AContinue and AStopAsking come back unchanged, so the caller's starting values
// decide what happens to the data.
void TOSPRAXQueryManager::DoDataLost(uint8_t ACause, const std::string& AContextInfo, bool& AContinue,
                                     bool& AStopAsking)
{
    if (FStatementManager->FOnDataLost)
        FStatementManager->FOnDataLost(ACause, AContextInfo, AContinue, AStopAsking);
}

void TOSPRAXQueryManager::DoLog(const std::string& ALogMessage)
{
    if (FStatementManager->FOnLog)
        FStatementManager->FOnLog(ALogMessage);
}

// Sends the cursor's progress, data-loss and log events to the statement through the Do methods.
// The handlers hold a plain pointer to this manager, so it must live for as long as the cursor can
// fire them.
void TOSPRAXQueryManager::InstallCursorEvents(TOSPRAXCursor* ACursor)
{
    if (ACursor == nullptr)
        return;
    // The handlers read the statement's events when they fire, so events set after this still arrive.
    ACursor->SetOnProgress([this](uint16_t APercentDone) { DoProgress(APercentDone); });
    ACursor->SetOnSteppedProgress(
        [this](const std::string& AStep, uint16_t APercentDone) { DoSteppedProgress(AStep, APercentDone); });
    ACursor->SetOnDataLost([this](uint8_t ACause, const std::string& AContextInfo, bool& AContinue,
                                  bool& AStopAsking) { DoDataLost(ACause, AContextInfo, AContinue, AStopAsking); });
    ACursor->SetOnLog([this](const std::string& ALogMessage) { DoLog(ALogMessage); });
}

// ---- Look-ups -----------------------------------------------------------------------------------------------------

TOSPRAXResultField* TOSPRAXQueryManager::FindResultField(bool AIncludeAggregates, const std::string& AName,
                                                         uint16_t& AResultNum, const std::string& AAliasName) const
{
    // Result numbers start at 1, so 0 tells the caller that nothing was found.
    AResultNum = 0;
    const uint32_t locale = LocaleID();
    auto sameName = [&](const std::string& A) {
        return CompareLocaleStrings(locale, A.c_str(), AName.c_str(), true, 0) == 0;
    };
    for (const auto& field : FResultFields) {
        // An aggregate can be found by its source column only if the caller asks for that, since
        // Qty and SUM(Qty) share the same field name.
        const bool aggregateOk = field->FCalculationType == rcNone || AIncludeAggregates;
        bool match;
        // With an alias only the table alias and the source column count. For o.Qty AS Total, the
        // names o.Qty, Qty and Total all find the column, but o.Total does not. The first match in
        // select order wins.
        if (!AAliasName.empty())
            match = aggregateOk && CompareTextNoCase(field->FAliasName, AAliasName) == 0 && sameName(field->FFieldName);
        else
            match = (aggregateOk && sameName(field->FFieldName)) || sameName(field->FResultName);
        if (match) {
            AResultNum = field->FResultNum;
            return field.get();
        }
    }
    return nullptr;
}

// Compares whole expression trees, not names. Hidden aggregate columns are kept in another list
// and are not searched.
TOSPRAXResultField* TOSPRAXQueryManager::FindResultFieldByExpression(const TOSPRAXExprToken* AToken) const
{
    for (const auto& field : FResultFields)
        if (SameExpressionStructure(field->FExpressionTokens.get(), AToken))
            return field.get();
    return nullptr;
}

TOSPRAXSourceTable* TOSPRAXQueryManager::FindSourceTable(const std::string& AAliasName, const std::string& AColumnName,
                                                         uint16_t& AFieldNum, bool AAcceptEmpty) const
{
    AFieldNum = 0;
    // A star, or an empty column name where the caller accepts one, asks for the table as a whole.
    // The table is then returned with field number 0.
    const bool wholeTable = AColumnName == "*" || (AColumnName.empty() && AAcceptEmpty);
    if (!AAliasName.empty()) {
        TOSPRAXSourceTable* table = FindSourceTableByAlias(AAliasName);
        if (table == nullptr || wholeTable)
            return table;
        // With an alias only that table is searched; the column is not looked for in the others.
        AFieldNum = table->FindField(AColumnName);
        return AFieldNum != 0 ? table : nullptr;
    }
    if (wholeTable)
        return MasterSourceTable();
    // A name without an alias goes to the first table, in list order, that has such a column. If
    // none has it, AFieldNum is left at 0 by the last failed search.
    for (const auto& table : FSourceTables) {
        AFieldNum = table->FindField(AColumnName);
        if (AFieldNum != 0)
            return table.get();
    }
    return nullptr;
}

TOSPRAXSourceTable* TOSPRAXQueryManager::FindSourceTableByAlias(const std::string& AAliasName) const
{
    // An empty alias means the master source table, not a failed search.
    if (AAliasName.empty())
        return MasterSourceTable();
    for (const auto& table : FSourceTables)
        if (CompareTextNoCase(table->FAliasName, AAliasName) == 0)
            return table.get();
    return nullptr;
}

// ---- Plan lines ---------------------------------------------------------------------------------------------------

void TOSPRAXQueryManager::AddPlanLine(const std::string* AText)
{
    std::vector<std::string>& plan = FStatementManager->Plan();
    // A null pointer and an empty text both become one blank entry, which is how the plan writers
    // space their sections.
    if (AText == nullptr || AText->empty()) {
        plan.emplace_back();
        return;
    }
    // Wrapped at 80 characters after a line feed, carriage return, blank, comma or hyphen.
    std::string result;
    // Both positions are offsets into result and not into text, since each inserted line break
    // makes result longer than what has been read.
    size_t lineStart = 0;
    size_t lastBreak = std::string::npos;
    const std::string& text = *AText;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        result += c;
        // A line break already in the text starts a new line, so the count and the remembered
        // break point are reset.
        if (c == '\n' || c == '\r') {
            lineStart = result.size();
            lastBreak = std::string::npos;
            continue;
        }
        // The position is taken after the character has been added, so a blank, comma or hyphen
        // stays at the end of the upper line.
        if (c == ' ' || c == ',' || c == '-')
            lastBreak = result.size();
        // A word with no break point before it runs past 80 until the next one turns up. The last
        // test avoids a break when nothing follows. Example: 100 characters whose last blank
        // before the limit is the 75th are split into a line of 75 and one of 25.
        if (result.size() - lineStart >= 80 && lastBreak != std::string::npos && lastBreak > lineStart &&
            i + 1 < text.size()) {
            result.insert(lastBreak, "\r\n");
            // Skips the inserted carriage return and line feed. What was already copied after the
            // break point counts towards the new line: 5 characters in the example above.
            lineStart = lastBreak + 2;
            lastBreak = std::string::npos;
        }
    }
    plan.push_back(std::move(result));
}

// ---- Select items ---------------------------------------------------------------------------------------------------

void TOSPRAXQueryManager::ParseSelectItem(TOSPRAXResultField* AField)
{
    // Parses one select item with its optional name and sorts it into one of four kinds by the
    // root of its tree: Qty is a column, SUM(Qty) an aggregate, SUM(Qty) * 2 an expression over
    // hidden aggregates, and Qty * 2 a plain expression.
    TOSPRAXExprParser& parser = Parser();
    parser.MarkExpression();
    AField->FExpressionTokens.reset(
        parser.ParseExpression1(pmAllowAggregates | pmAllowAllFields | pmAllowExtPredicates | pmAllowTableQualifier));
    // The item's text is taken before the parser is marked again for the result name.
    const std::string text = parser.ExpressionAsString();
    if (parser.CheckTokenSymbol("AS")) {
        parser.NextToken();
        parser.MarkExpression();
        AField->FResultExpressionTokens.reset(parser.ParseExpression8(pmAllowTableQualifier));
        AField->FResultExpressionLiteral = parser.ExpressionAsString();
    } else if (parser.TokenIsSymbol() && !parser.CheckTokenSymbol("INTO") && !parser.CheckTokenSymbol("FROM")) {
        // A symbol straight after the item is its name even without AS, as in SELECT Qty Total.
        // INTO and FROM are excluded because they start the next clause.
        parser.MarkExpression();
        AField->FResultExpressionTokens.reset(parser.ParseExpression8(pmAllowTableQualifier));
        AField->FResultExpressionLiteral = parser.ExpressionAsString();
    }

    TOSPRAXExprToken* root = AField->FExpressionTokens.get();
    if (root->TokenType == etFIELD) {
        AField->FIsExpression = false;
        AField->FExpressionLiteral = text;
        AField->FAliasName = root->SourceAlias;
        AField->SetFieldName(root->FieldName);
    } else if (root->TokenType == etFUNC && IsAggregateOperator(root->TokenOperator)) {
        ApplyAggregateRule(AField, root, text);
    } else if (ExpressionHasAggregate(root)) {
        // An expression around aggregates keeps its own tree, but each aggregate in it gets a
        // hidden column that does the calculating. This call also reports columns used outside an
        // aggregate.
        HiddenAggregates(root, false);
        AField->FIsExpression = true;
        AField->FIsAggregateExpression = true;
        AField->FExpressionLiteral = text;
        FHasExpressions = true;
        FHasAggregateCalcs = true;
    } else {
        AField->FIsExpression = true;
        AField->FExpressionLiteral = text;
        FHasExpressions = true;
    }
    if (AField->FResultExpressionTokens) {
        TOSPRAXExprToken* name = AField->FResultExpressionTokens.get();
        // The name is parsed as an expression, so anything other than a plain column name has to
        // be refused here.
        if (name->TokenType != etFIELD || name->FieldName == "*")
            Verifier().ExpectedExpressionError(name, "column name");
        // Replaces the name that SetFieldName may have taken from the column. It must stay after
        // the branches above, because ApplyAggregateRule clears the result name.
        AField->FResultName = name->FieldName;
        AField->FAutoResultName = false;
    }
}

// Sets the calculation type from the aggregate and then describes its first argument. It serves
// both visible items such as SUM(Qty) and the hidden columns made by HiddenAggregates, and the
// flags it sets tell later steps which calculations the query contains.
void TOSPRAXQueryManager::ApplyAggregateRule(TOSPRAXResultField* AField, TOSPRAXExprToken* AAggregate,
                                             const std::string& AText)
{
    TOSPRAXExprToken* first = AAggregate->GetArgumentExpToken(0);
    // Refuses an aggregate within an aggregate, such as SUM(MAX(Qty)).
    if (first != nullptr && ExpressionHasAggregate(first))
        Verifier().GeneralError(AAggregate->Line, AAggregate->Column, "Invalid nesting of aggregate functions");
    FHasAggregateCalcs = true;
    switch (AAggregate->TokenOperator) {
    case eoSUM:
        AField->FCalculationType = rcSum;
        break;
    case eoRUNSUM:
        AField->FCalculationType = rcRunSum;
        FHasRunSums = true;
        break;
    case eoCOUNT:
        AField->FCalculationType = rcCount;
        break;
    case eoMIN:
        AField->FCalculationType = rcMin;
        break;
    case eoMAX:
        AField->FCalculationType = rcMax;
        break;
    case eoAVG:
        AField->FCalculationType = rcAvg;
        FHasAvgs = true;
        break;
    case eoSTDDEV:
        AField->FCalculationType = rcStdDev;
        FHasStdDevs = true;
        break;
    // Any operator without a case of its own lands here and is treated as LIST, so a new aggregate
    // needs its own case above.
    default: { // LIST: the separator is the second argument, evaluated once
        AField->FCalculationType = rcList;
        AField->FListSeparator = ",";
        if (TOSPRAXExprToken* separator = AAggregate->GetArgumentExpToken(1)) {
            // The separator is evaluated right here, while the statement is being parsed and no
            // row has been read, so it must not contain a column.
            if (ExpressionHasColumn(separator))
                Verifier().ExpectedExpressionError(separator, "constant value");
            EvaluateExpression(separator, nullptr, LocaleID(), ColumnHandler());
            // A null separator joins the values with nothing between them; the comma applies only
            // when the second argument is left out.
            if (separator->IsNull || separator->Value() == nullptr)
                AField->FListSeparator.clear();
            else if (separator->DataType == fdtString)
                AField->FListSeparator = reinterpret_cast<const char*>(separator->Value());
            else
                AField->FListSeparator = ExpressionToStr(separator);
        }
        break;
    }
    }
    if (first != nullptr) {
        if (first->TokenType == etFIELD) {
            // The column is not an expression although it has an aggregate around it: the flag
            // describes the argument. SUM(Qty) gives false, SUM(Qty * 2) gives true.
            AField->FIsExpression = false;
            AField->FAliasName = first->SourceAlias;
            AField->SetFieldName(first->FieldName);
            AField->FCountAll = AAggregate->TokenOperator == eoCOUNT && first->FieldName == "*";
            AField->FExpressionLiteral = AText;
            // SetFieldName has just copied the column's name into the empty result name. It is
            // cleared so that SUM(Qty) does not present itself as Qty; a name given with AS is set
            // later by ParseSelectItem.
            AField->FResultName.clear();
        } else {
            AField->FIsExpression = true;
            AField->FExpressionLiteral = AText;
            FHasExpressions = true;
        }
    }
}

// Walks an expression and gives each aggregate in it a hidden result column. SUM(Qty) * 2 +
// MAX(Price) produces two, in that order. Constants and other leaf tokens need nothing and fall to
// the default case.
void TOSPRAXQueryManager::HiddenAggregates(TOSPRAXExprToken* AToken, bool AInsideAggregate)
{
    if (AToken == nullptr)
        return;
    switch (AToken->TokenType) {
    case etUNARY:
        HiddenAggregates(AToken->LeftExpToken, AInsideAggregate);
        break;
    case etBINARY:
    case etCOMPARE:
        HiddenAggregates(AToken->LeftExpToken, AInsideAggregate);
        HiddenAggregates(AToken->RightExpToken, AInsideAggregate);
        break;
    case etEXTBINARY:
        for (TOSPRAXExprToken* argument : AToken->ArgumentExpTokens)
            HiddenAggregates(argument, AInsideAggregate);
        break;
    case etFIELD:
        // A bare column beside an aggregate, as in SUM(Qty) + Price, has no single value for a
        // group of rows, so it is reported.
        if (!AInsideAggregate)
            Verifier().GeneralError(AToken->Line, AToken->Column,
                                    "Invalid use of non-aggregated column in expression");
        break;
    case etFUNC:
        if (IsAggregateOperator(AToken->TokenOperator)) {
            // The walk stops at an aggregate and does not enter its arguments, so the Qty in
            // SUM(Qty) is not mistaken for a bare column. ApplyAggregateRule looks at the first
            // argument instead.
            auto hidden = std::make_unique<TOSPRAXResultField>(this);
            // The hidden column owns a copy of the aggregate, because the original stays part of
            // the visible item's tree.
            hidden->FExpressionTokens.reset(CopyExpression(AToken));
            hidden->FIsHidden = true;
            ApplyAggregateRule(hidden.get(), hidden->FExpressionTokens.get(),
                               ExpressionToStr(hidden->FExpressionTokens.get()));
            // Evaluating the item reads this aggregate's value from the hidden column.
            AToken->DataSource = hidden.get();
            // Moving the pointer into the list does not move the column itself, so the address
            // stored in the token stays good even when the list grows. The hidden columns must
            // live as long as the expression that refers to them.
            FHiddenResultFields.push_back(std::move(hidden));
        } else {
            for (TOSPRAXExprToken* argument : AToken->ArgumentExpTokens)
                HiddenAggregates(argument, AInsideAggregate);
        }
        break;
    default:
        break;
    }
}

// Ties a token to a stored column: it takes over the table's spelling of the name, the type and
// the size. DataSource is what ColumnHandler later uses to find the table whose current row holds
// the value.
void TOSPRAXQueryManager::BindColumnToken(TOSPRAXExprToken* AToken, TOSPRAXSourceTable* ATable,
                                          const TOSPRAXFieldDefinition& ADefinition)
{
    AToken->SourceAlias = ATable->FAliasName;
    AToken->FieldName = ADefinition.FieldName;
    AToken->FieldNumber = ADefinition.FieldNum;
    AToken->DataType = ADefinition.DataType;
    AToken->SubType = ADefinition.SubType;
    AToken->SetDataSize(ADefinition.DataSize);
    AToken->DataDecimals = ADefinition.DataDecimals;
    AToken->DataSource = ATable;
}

// Returns a new token that the caller owns. Line and column are those of the text it stands for,
// so an error about a column that came from a star points at the star.
TOSPRAXExprToken* TOSPRAXQueryManager::NewColumnToken(TOSPRAXSourceTable* ATable,
                                                      const TOSPRAXFieldDefinition& ADefinition, int32_t ALine,
                                                      int32_t AColumn)
{
    auto* token = new TOSPRAXExprToken();
    token->TokenType = etFIELD;
    token->SourceObject = this;
    token->TokenLiteral = ADefinition.FieldName;
    token->Line = ALine;
    token->Column = AColumn;
    BindColumnToken(token, ATable, ADefinition);
    return token;
}

// Inserts one result column for each visible column of the table. APosition is the last position
// used, on entry and on return: starting from 1, a table with three visible columns fills
// positions 2, 3 and 4 and leaves 4 for the caller to go on from.
void TOSPRAXQueryManager::ExpandStar(TOSPRAXSourceTable* ASourceTable, int32_t& APosition, int32_t ALine,
                                     int32_t AColumn)
{
    TOSPRAXSourceRecords* records = ASourceTable->Records();
    if (records == nullptr)
        return;
    for (uint16_t i = 1; i <= records->FieldCount(); ++i) {
        const TOSPRAXFieldDefinition* definition = records->FieldDefinition(i);
        // Hidden columns are skipped before the position moves on, so they leave no gap in the
        // result numbers.
        if (definition == nullptr || definition->Hidden)
            continue;
        ++APosition;
        auto field = std::make_unique<TOSPRAXResultField>(this);
        field->FSourceTable = ASourceTable;
        field->FAliasName = ASourceTable->FAliasName;
        field->SetFieldName(definition->FieldName);
        field->FFieldNum = definition->FieldNum;
        field->FResultNum = static_cast<uint16_t>(APosition);
        field->FExpressionLiteral = definition->FieldName;
        field->FDataType = definition->DataType;
        field->FSubType = definition->SubType;
        field->FDataSize = definition->DataSize;
        field->FDataDecimals = definition->DataDecimals;
        TOSPRAXExprTree token(NewColumnToken(ASourceTable, *definition, ALine, AColumn));
        field->FExpressionTokens = std::move(token);
        // Limited to the end of the list, because inserting past the end is undefined.
        const auto at = std::min(static_cast<size_t>(APosition - 1), FResultFields.size());
        // The address is taken first, since field is empty once it has been moved into the list.
        TOSPRAXResultField* added = field.get();
        FResultFields.insert(FResultFields.begin() + static_cast<std::ptrdiff_t>(at), std::move(field));
        // The name is built after the insertion and replaces the plain column name that
        // SetFieldName filled in above.
        added->FResultName = BuildResultName(&definition->FieldName, std::string(), added, rcNone);
    }
}

// Turns the ORDER BY list into the index it would need and offers each index position, from the
// primary at 0 upwards, to the matcher; the first match wins. The three results are reset first,
// so an early return means that no index fits. The items must already carry their column numbers.
void TOSPRAXQueryManager::CheckOrderByIndex(uint8_t AIndexCount, const TIndexMatcher& AMatcher)
{
    FOrderByContainsExpressions = false;
    FOrderByIndexPos = 0;
    FOrderByExistingIndex = false;
    if (FOrderByFields.empty())
        return;
    TOSPRAXIndexDefinition wanted;
    wanted.KeyUnique = false;
    wanted.KeyCaseInsensitive = FOrderByCaseInsensitive;
    wanted.KeyFieldCount = static_cast<uint8_t>(std::min<size_t>(FOrderByFields.size(), MaxKeyFields));
    // An order over more columns than a key can hold cannot be served by an index. The count above
    // is limited first, so that it fits its 8 bits.
    if (FOrderByFields.size() > MaxKeyFields)
        return;
    TOSPRAXSourceTable* master = MasterSourceTable();
    for (size_t i = 0; i < FOrderByFields.size(); ++i) {
        const uint16_t position = FOrderByFields[i]->FFieldNum;
        TOSPRAXResultField* field = nullptr;
        // Looks for the column by its result number instead of using the position as an index into
        // the list.
        for (const auto& candidate : FResultFields)
            if (candidate->FResultNum == position)
                field = candidate.get();
        // An index belongs to one table, so a column of any table but the master rules out all of
        // its indexes.
        if (field == nullptr || field->FSourceTable != master)
            return;
        if (field->FIsExpression) {
            // The flag is set and the loop left, and the test below then gives up the search.
            // CanUseLiveResult reads the flag as well.
            FOrderByContainsExpressions = true;
            break;
        }
        // Goes from the result column to the table's own field number. With ORDER BY 2 DESC, where
        // column 2 shows field 5, the wanted key starts with field 5 descending.
        wanted.KeyFields[i] = field->FFieldNum;
        wanted.KeyDescendingFields[i] = FOrderByFields[i]->FDescending;
        if (FOrderByFields[i]->FDescending)
            wanted.KeyDescending = true;
    }
    if (!FMergeQueries.empty() || FOrderByContainsExpressions)
        return;
    for (uint8_t position = 0; position <= AIndexCount; ++position) {
        // The directions count unless FAutoOrderedResult is set; in that case it is enough that
        // the columns match.
        if (AMatcher(position, wanted, !FAutoOrderedResult)) {
            FOrderByExistingIndex = true;
            FOrderByIndexPos = position;
            return;
        }
    }
}

bool TOSPRAXQueryManager::IndexServesOrder(const TOSPRAXIndexDefinition& AIndex, const TOSPRAXIndexDefinition& AWanted,
                                           bool ACompareDirections, bool AHasStringField)
{
    // The wanted columns must be the leading ones of the index, in the same order. An index on
    // (City, Name, ID) serves ORDER BY City, Name but not ORDER BY Name, and a shorter index
    // cannot serve a longer order.
    if (AIndex.KeyFieldCount < AWanted.KeyFieldCount || AWanted.KeyFieldCount == 0)
        return false;
    for (size_t i = 0; i < AWanted.KeyFieldCount; ++i) {
        if (AIndex.KeyFields[i] != AWanted.KeyFields[i])
            return false;
        if (ACompareDirections) {
            // Keys are ordered by each field's own direction; the index's KeyDescending only says that some field
            // is descending, so it does not make the others so.
            if (AIndex.KeyDescendingFields[i] != AWanted.KeyDescendingFields[i])
                return false;
        }
    }
    // Case handling matters only if a string is among the wanted columns; for numbers alone either
    // kind of index will do.
    return !AHasStringField || AIndex.KeyCaseInsensitive == AWanted.KeyCaseInsensitive;
}

void TOSPRAXQueryManager::CheckOrderByIndex()
{
    TOSPRAXSourceTable* master = MasterSourceTable();
    if (master == nullptr || master->FCursor == nullptr || !master->FCursor->IsOpen()) {
        // Still runs the general method, with a matcher that accepts nothing, so the flags are
        // reset and an expression in the ORDER BY is still noticed.
        CheckOrderByIndex(0, [](uint8_t, const TOSPRAXIndexDefinition&, bool) { return false; });
        return;
    }
    TOSPRAXCursor* cursor = master->FCursor;
    TOSPRAXTableManager* table = cursor->TableManager();
    CheckOrderByIndex(cursor->IndexCount(), [&](uint8_t APosition, const TOSPRAXIndexDefinition& AWanted,
                                                 bool ACompareDirections) {
        // Looks only at the columns of the ORDER BY, not at further columns the index may have
        // behind them.
        bool hasString = false;
        for (size_t i = 0; i < AWanted.KeyFieldCount; ++i) {
            const TOSPRAXFieldDefinition* field = table->GetFieldDefinitionByPos(AWanted.KeyFields[i]);
            hasString = hasString || (field != nullptr && field->DataType == fdtString);
        }
        return IndexServesOrder(table->GetIndexDefinition(APosition), AWanted, ACompareDirections, hasString);
    });
}

// Makes the source cursor of a live result show the select list instead of the stored columns.
// Each result column gets a field definition, either copied from the stored field or describing a
// computed column, and the cursor then takes the whole set.
void TOSPRAXQueryManager::MapLiveResultFields()
{
    TOSPRAXSourceTable* master = MasterSourceTable();
    if (master == nullptr || master->FCursor == nullptr)
        return;
    TOSPRAXDatabaseManager* database = master->FDatabaseManager;
    const bool server = database != nullptr && database->SessionManager()->IsServer();
    TOSPRAXFieldDefinitions definitions;
    for (const auto& field : FResultFields) {
        TOSPRAXFieldDefinition definition;
        if (field->FIsExpression) {
            definition.DataType = field->FResultDataType;
            definition.SubType = field->FResultSubType;
            // The data size of a string is one more than its length, so a size of 21 gives a
            // length of 20. A size of 0 stays 0 and does not wrap round to 65535.
            if (definition.DataType == fdtString)
                definition.Length = static_cast<uint16_t>(field->FResultDataSize > 0 ? field->FResultDataSize - 1 : 0);
            else if (definition.DataType == fdtBCD)
                definition.Decimals = field->FResultDataDecimals;
            else if (definition.DataType == fdtBytes || definition.DataType == fdtVarBytes)
                definition.Length = field->FResultDataSize;
            definition.ExpressionField = true;
            // This is a plain pointer into the result column's tree, so the result column must
            // outlive the use of this definition.
            definition.ExpressionTokens = field->FExpressionTokens.get();
            definition.FieldNum = field->FResultNum;
            definition.FieldName = field->FResultName.substr(0, 60);
        } else {
            TOSPRAXSourceRecords* records = field->FSourceTable != nullptr ? field->FSourceTable->Records() : nullptr;
            const TOSPRAXFieldDefinition* source = records != nullptr ? records->FieldDefinition(field->FFieldNum)
                                                                      : nullptr;
            if (source == nullptr)
                ExecuteError("Unknown column " + field->FFieldName + " in the result");
            // Starts from the stored definition, so whatever is not changed below, such as the
            // type, stays as the table has it.
            definition = *source;
            definition.FieldOrigin = (field->FSourceTable->FTableName + "." + field->FFieldName).substr(0, 100);
            definition.OriginFieldNum = field->FFieldNum;
            // In a server session, or without a database manager, the origin is the database name;
            // otherwise it is the directory of the database.
            definition.FieldDatabaseOrigin =
                (server || database == nullptr ? field->FSourceTable->FDatabaseName : database->Directory())
                    .substr(0, 100);
            definition.FieldName = field->FResultName.substr(0, 60);
            // A column whose field number is 65535 keeps that number; the others are renumbered by
            // their position in the result.
            if (field->FFieldNum != 65535)
                definition.FieldNum = field->FResultNum;
        }
        definitions.push_back(std::move(definition));
    }
    master->FCursor->SetFieldMapping(definitions);
    // The rows read through the cursor now carry the computed columns behind the stored record.
    master->FRecordSize = static_cast<uint16_t>(master->FCursor->RecordBufferSize());
    // The buffer must grow along with the record size, or the next row read into it would not fit.
    // Bytes already there are kept and new ones are set to zero.
    master->FCurRecordBuffer.resize(master->FRecordSize, 0);
}

// ---- Sub-selects and extra tables -------------------------------------------------------------------------------------

namespace {

// A result cursor as the evaluator's cursor: its visible rows (IN asks whether any is left under the filter).
class TResultCursorHooks : public TOSPRAXExprCursorHooks {
public:
    // Keeps the cursor without owning it; the cursor belongs to the query manager or its source
    // table.
    explicit TResultCursorHooks(TOSPRAXCursor* ACursor) : FCursor(ACursor) {}
    std::string ExprTableName() const override { return FCursor->TableName(); }
    bool TextSearch(uint16_t, const std::string&, int32_t, const char*, int32_t, const char*) override
    {
        RaiseEngineError(OSPRAX_SQLEXEC, {.Message = "TEXTSEARCH over a sub-select result is not available"});
    }
    int32_t TextOccurs(uint16_t, const std::string&, int32_t, const char*, int32_t, const char*) override
    {
        RaiseEngineError(OSPRAX_SQLEXEC, {.Message = "TEXTOCCURS over a sub-select result is not available"});
    }
    int32_t GetRecordCount() override { return FCursor->GetRecordCount(); }
    int32_t GetLastAutoIncID() override { return FCursor->LastAutoIncID(); }
    // Lets ExprResultCursor see whether this object still stands for the current result.
    TOSPRAXCursor* Cursor() const { return FCursor; }

private:
    TOSPRAXCursor* FCursor;
};

} // namespace

// Gives the placeholder in the outer expression the number and type of the sub-select's first
// visible column; further columns are not used. It returns false if there is no visible column.
// FLiveResult must be settled before, because it decides which number is taken.
bool TOSPRAXQueryManager::BindSubSelectColumn(TOSPRAXExprToken* APlaceholder)
{
    for (const auto& field : FResultFields) {
        if (field->FIsHidden)
            continue;
        // A live result shows the source table's stored field; a canned one its result table's field.
        APlaceholder->FieldNumber = FLiveResult ? field->FFieldNum : field->FResultNum;
        APlaceholder->DataType = field->FResultDataType;
        APlaceholder->SubType = field->FResultSubType;
        APlaceholder->SetDataSize(field->FResultDataSize);
        APlaceholder->DataDecimals = field->FResultDataDecimals;
        APlaceholder->DataSource = nullptr;
        return true;
    }
    return false;
}

// Narrows the sub-select's result to the rows that equal the current value of the outer
// expression. The first call builds the filter and later calls only refresh its value. For CustNo
// IN (SELECT ...) an outer value of 7 filters the result on 7, and the next outer row resets the
// same filter to its own value.
void TOSPRAXQueryManager::BuildSubSelectFilter(TOSPRAXExprToken* ANextToken)
{
    TOSPRAXCursor* result = FResultCursor;
    if (result == nullptr)
        ExecuteError("Sub-select results are not available before the statement is executed");
    if (FSubSelectFilterHandle != 0) {
        result->ResetFilter(FSubSelectFilterHandle, nullptr, ColumnHandler(), int32_t(LocaleID()), false);
        return;
    }
    // result column = the outer value (a constant that a reset takes again from the outer row).
    TOSPRAXExprToken* outer = ANextToken->GetArgumentExpToken(0);
    // The second argument is the placeholder for the result column, and the first is the outer
    // value it is compared with.
    TOSPRAXExprToken* column = ANextToken->GetArgumentExpToken(1);
    TOSPRAXExprTree filter(new TOSPRAXExprToken);
    filter->TokenType = etBINARY;
    filter->TokenOperator = eoEQ;
    filter->TokenLiteral = "=";
    filter->DataType = fdtBoolean;
    filter->SetDataSize(2);
    auto* left = new TOSPRAXExprToken;
    filter->LeftExpToken = left;
    left->Copy(*column);
    // The copy is cut down to a plain column with no source table and no operands, so that just
    // its field number and type count.
    left->TokenType = etFIELD;
    left->SourceObject = nullptr;
    left->DataSource = nullptr;
    left->ArgumentExpTokens.clear();
    left->LeftExpToken = left->RightExpToken = nullptr;
    if (left->FieldName.empty())
        left->FieldName = left->TokenLiteral = "Result";
    left->FieldNumber = column->FieldNumber;
    TOSPRAXExprToken* constant = CreateConstantToken(left, outer, nullptr, ColumnHandler(), LocaleID());
    constant->IsParameter = true;
    // Refers back to the outer expression instead of copying it, so that expression must live as
    // long as the filter.
    constant->ParamExpToken = outer;
    filter->RightExpToken = constant;
    // The parent links are set by hand, because this small tree is put together here without a
    // call to LinkParents.
    left->UpperExpToken = constant->UpperExpToken = filter.get();
    // The tree is handed over with release, so from here on it is the cursor's filter that has to
    // free it.
    FSubSelectFilterHandle = result->AddFilter({}, filter.release(), true, nullptr, true, true, false, false);
    // Written once for each sub-query and not for each outer row, because later calls return after
    // the reset above.
    if (GeneratePlan()) {
        TOSPRAXFilter* placed = result->FindFilter(FSubSelectFilterHandle);
        WritePlanTitle("Sub-Query Execution");
        AddPlanLine("The expression:");
        AddPlanLine(nullptr);
        AddPlanLine(ExpressionToStr(ANextToken));
        AddPlanLine(nullptr);
        AddPlanLine(std::string(placed->Rewritten() ? "has been rewritten and is " : "is ") +
                    OptimizeLevelToStr(placed->OptimizeLevel()) + " and is estimated to cost " +
                    std::to_string(placed->FilterTokens()->OptimizeCost) + " bytes per candidate row");
        AddPlanLine(nullptr);
    }
    result->ActivateFilter(FSubSelectFilterHandle);
}

// Makes the wrapper when it is first needed and again if the result cursor has changed since. The
// manager owns it, so a pointer returned earlier must not be used after the cursor changes. Null
// means that there is no result yet.
TOSPRAXExprCursorHooks* TOSPRAXQueryManager::ExprResultCursor()
{
    if (FResultCursor == nullptr)
        return nullptr;
    auto* hooks = dynamic_cast<TResultCursorHooks*>(FResultCursorHooks.get());
    if (hooks == nullptr || hooks->Cursor() != FResultCursor)
        FResultCursorHooks = std::make_unique<TResultCursorHooks>(FResultCursor);
    return FResultCursorHooks.get();
}

// Registers a table the query needs beyond its source tables and returns it while keeping
// ownership. The table is not opened here; OpenExtraTables does that during preparation. Its
// address stays valid as the list grows, because the list holds pointers.
TOSPRAXBaseObject* TOSPRAXQueryManager::AddExtraTable(const std::string& ATableName)
{
    FExtraTables.push_back(std::make_unique<TOSPRAXSourceTable>(this));
    TOSPRAXSourceTable* table = FExtraTables.back().get();
    table->SetTableName(ATableName);
    return table;
}

} // namespace osprax
