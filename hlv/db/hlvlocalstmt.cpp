// The local statement manager and the INSERT, UPDATE and DELETE execution managers.
#include "hlv/db/hlvlocalstmt.h"

#include <chrono>
#include <vector>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/db/hlvlocaldb.h"
#include "hlv/db/hlvlocalindexcursor.h"
#include "hlv/db/hlvlocalsession.h"
#include "hlv/catalog/hlvcatalog.h"
#include "hlv/catalog/hlvtable.h"
#include "hlv/sql/hlvbuilder.h"
#include "hlv/sql/hlvparser.h"

namespace hlv {

namespace {

// Pushes a context for a scope.
class TContextScope {
public:
    TContextScope(THLVLocalExprEvaluator& AEvaluator, const THLVEvaluatorContext& AContext)
        : FEvaluator(AEvaluator), FPrevious(AEvaluator.PushContext(AContext))
    {
    }
    ~TContextScope() { FEvaluator.PopContext(FPrevious); }
    TContextScope(const TContextScope&) = delete;
    TContextScope& operator=(const TContextScope&) = delete;

private:
    THLVLocalExprEvaluator& FEvaluator;
    THLVEvaluatorContext* FPrevious;
};

// Milliseconds since AStart.
uint32_t MillisecondsSince(std::chrono::steady_clock::time_point AStart)
{
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - AStart).count());
}

// The argument of a slot of the query token, or nullptr.
THLVExprToken* Slot(THLVExprToken* AQuery, int32_t ASlot)
{
    return AQuery != nullptr && ASlot < AQuery->NumArguments() ? AQuery->Argument(ASlot) : nullptr;
}

int32_t CountOf(THLVExprToken* AClause) { return AClause != nullptr ? AClause->NumArguments() : 0; }

// Gives every ? of a condition tree its value (a reference to the statement's parameter).
void SetupParameterReferences(THLVLocalExprEvaluator& AEvaluator, THLVExprToken* AToken)
{
    if (AToken == nullptr)
        return;
    if (AToken->TokenType == ttDYNPARAMREF)
        AEvaluator.SetupTokenValue(AToken);
    SetupParameterReferences(AEvaluator, AToken->LeftToken());
    SetupParameterReferences(AEvaluator, AToken->RightToken());
    for (int32_t i = 0; i < AToken->NumArguments(); ++i)
        SetupParameterReferences(AEvaluator, AToken->Argument(i));
}

} // namespace

// ---- Execution managers -----------------------------------------------------------------------------------------------

THLVExecutionManager::THLVExecutionManager(THLVLocalExprEvaluator* AEvaluator, THLVLocalDatabaseManager* ADatabase,
                                           THLVExprToken* AStatement)
    : FEvaluator(AEvaluator), FStatement(AStatement)
{
    FContext.SetDatabaseManager(ADatabase);
}

THLVExecutionManager::~THLVExecutionManager() = default;

THLVExprToken* THLVExecutionManager::Query() const
{
    return FStatement->NumArguments() > 0 ? FStatement->Argument(0) : nullptr;
}

THLVExprToken* THLVExecutionManager::TargetToken() const
{
    THLVExprToken* from = Slot(Query(), HLV_QUERY_SLOT_FROM);
    if (from == nullptr || from->NumArguments() == 0)
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"The statement has no target table"});
    return from->Argument(0);
}

THLVCursorValue& THLVExecutionManager::Target() const
{
    THLVCursorValue* target = THLVCursorValue::Of(TargetToken());
    if (target == nullptr || target->Cursor() == nullptr)
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"The statement is not prepared"});
    return *target;
}

void THLVExecutionManager::Prepare()
{
    TContextScope scope(*FEvaluator, FContext);
    FEvaluator->Initialize(Query());
    FEvaluator->EvaluateTableReference(TargetToken());
}

THLVValue& THLVExecutionManager::ValueOf(THLVExprToken* AToken)
{
    FEvaluator->Evaluate(AToken);
    return *AToken->Value;
}

bool THLVInsertManager::Execute()
{
    TContextScope scope(*FEvaluator, FContext);
    const auto started = std::chrono::steady_clock::now();
    FAffectedRowCount = 0;
    THLVExprToken* query = Query();
    if (Slot(query, HLV_QUERY_SLOT_SOURCE) != nullptr)
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL,
                   {u"INSERT with a query as its source is not available in this engine yet (it comes with queries)"});
    FEvaluator->EvaluateTableReference(TargetToken());
    THLVCursorValue& target = Target();
    THLVIndexedLocalCursor& cursor = *target.Cursor();
    THLVCursorRow& row = *target.ActiveRow();
    THLVExprToken* columns = Slot(query, HLV_QUERY_SLOT_SELECT);
    THLVExprToken* rows = Slot(query, HLV_QUERY_SLOT_VALUES);
    for (int32_t r = 0; r < CountOf(rows); ++r) {
        THLVExprToken* values = rows->Argument(r);
        if (CountOf(values) != CountOf(columns))
            RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL,
                       {FormatText(u"The row %s of the VALUES list has %s values for %s columns",
                                   {IntegerToStr(r + 1), IntegerToStr(CountOf(values)), IntegerToStr(CountOf(columns))})});
        cursor.InitializeRow(row);
        for (int32_t j = 0; j < CountOf(columns); ++j) {
            THLVValue& value = ValueOf(values->Argument(j));
            FEvaluator->SetupTokenValue(columns->Argument(j));
            columns->Argument(j)->Value->Assign(value);
        }
        if (cursor.Insert(row))
            ++FAffectedRowCount;
    }
    FElapsedTime = MillisecondsSince(started);
    return true;
}

bool THLVUpdateManager::ChangeRow()
{
    THLVCursorValue& target = Target();
    THLVIndexedLocalCursor& cursor = *target.Cursor();
    THLVCursorRow& row = *target.ActiveRow();
    THLVExprToken* query = Query();
    THLVExprToken* columns = Slot(query, HLV_QUERY_SLOT_SELECT);
    THLVExprToken* values = Slot(query, HLV_QUERY_SLOT_VALUES);
    const bool pessimistic = cursor.TableManager()->SessionManager()->RowLockProtocol() == rpPessimistic;
    // Read for the change (locked under the pessimistic protocol; released by Update, or here on a failure).
    cursor.GetCurrentRow(row, pessimistic);
    try {
        // Every new value is computed from the row as it was before any column is set (SET A = B, B = A swaps).
        std::vector<std::unique_ptr<THLVContainedValue>> computed;
        for (int32_t i = 0; i < CountOf(columns); ++i) {
            THLVValue& value = ValueOf(values->Argument(i));
            auto copy = std::make_unique<THLVContainedValue>(value.CharacterSet());
            copy->SetDataType(value.DataType());
            copy->SetSubType(value.SubType());
            copy->SetScale(value.Scale());
            copy->SetCollation(value.Collation());
            copy->SetLength(value.Length());
            copy->Assign(value);
            computed.push_back(std::move(copy));
        }
        for (int32_t i = 0; i < CountOf(columns); ++i) {
            FEvaluator->SetupTokenValue(columns->Argument(i));
            columns->Argument(i)->Value->Assign(*computed[static_cast<size_t>(i)]);
        }
        return cursor.Update(row);
    } catch (...) {
        if (pessimistic)
            try {
                cursor.Cancel(row);
            } catch (...) {
            }
        throw;
    }
}

bool THLVDeleteManager::ChangeRow()
{
    THLVCursorValue& target = Target();
    THLVCursorRow& row = *target.ActiveRow();
    target.Cursor()->GetCurrentRow(row, false);
    return target.Cursor()->Delete(row);
}

bool THLVUpdateManager::Execute()
{
    TContextScope scope(*FEvaluator, FContext);
    const auto started = std::chrono::steady_clock::now();
    FAffectedRowCount = 0;
    THLVExprToken* tableToken = TargetToken();
    FEvaluator->EvaluateTableReference(tableToken);
    THLVCursorValue& target = Target();
    THLVIndexedLocalCursor& cursor = *target.Cursor();
    // The single-table conditions of the WHERE clause (the validator places them on the table) become filters of
    // the target cursor, made anew each execution; the remaining conditions are tested per row.
    for (int32_t handle : FFilterHandles)
        cursor.DropQueryFilter(handle);
    FFilterHandles.clear();
    bool completed = true;
    THLVExprToken* conditions = tableToken->NumArguments() > HLV_TABLE_SLOT_CONDITIONS
                                    ? tableToken->Argument(HLV_TABLE_SLOT_CONDITIONS)
                                    : nullptr;
    for (int32_t i = 0; i < CountOf(conditions); ++i)
        if (THLVExprToken* condition = conditions->Argument(i))
            FFilterHandles.push_back(cursor.CreateQueryFilter(condition, tableToken)->Handle());
    for (size_t i = 0; i < FFilterHandles.size() && completed; ++i)
        completed = cursor.ActivateQueryFilter(FFilterHandles[i], true);
    THLVExprToken* remaining = Slot(Query(), HLV_QUERY_SLOT_WHERE);
    const auto matches = [&] {
        for (int32_t i = 0; i < CountOf(remaining); ++i) {
            THLVValue& value = ValueOf(remaining->Argument(i));
            if (value.Null() || !value.AsBoolean())
                return false;
        }
        return true;
    };
    if (completed) {
        cursor.BeginUpdate();
        // Rows already changed are not changed again when a changed key moves them further along the walk.
        THLVSparseBitmap changed(false, false);
        try {
            struct TStatic {
                THLVIndexedLocalCursor& Cursor;
                ~TStatic() { Cursor.SetStatic(false); }
            } unfreeze{cursor};
            cursor.SetStatic(true);
            for (bool found = target.FirstRow(true, completed); found && completed;
                 found = target.NextRow(true, completed)) {
                const int32_t number = target.ActiveRow()->Number();
                if (number < 1 || changed.BitSet(number) || !matches())
                    continue;
                if (ChangeRow()) {
                    changed.SetBitCount(std::max(changed.BitCount(), number + 1));
                    changed.SetBit(number);
                    ++FAffectedRowCount;
                }
            }
        } catch (...) {
            try {
                cursor.AbortUpdate();
            } catch (...) {
            }
            FElapsedTime = MillisecondsSince(started);
            throw;
        }
        cursor.EndUpdate();
    }
    FElapsedTime = MillisecondsSince(started);
    return completed;
}

// ---- Queries -----------------------------------------------------------------------------------------------------------

void THLVQueryManager::Prepare()
{
    THLVLocalDatabaseManager& database = *FContext.DatabaseManager();
    THLVExprToken* query = FStatement;
    const auto refuse = [](const char16_t* AWhy) {
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL,
                   {FormatText(u"Queries %s are not available in this engine yet (they come with result tables)",
                               {AWhy})});
    };
    if (!database.Catalog()->ReturnsLiveResult(query, FLiveIndex))
        refuse(u"with joins, grouping, DISTINCT, set operations, without a table or in an order that no index gives");
    FTable = dynamic_cast<THLVBaseTable*>(database.Catalog()->FindQuerySourceTable(query, false));
    if (FTable == nullptr)
        refuse(u"of views");
    THLVExprToken* select = Slot(query, HLV_QUERY_SLOT_SELECT);
    for (int32_t i = 0; i < CountOf(select); ++i) {
        THLVExprToken* column = select->Argument(i)->Argument(0);
        if (column == nullptr || column->TokenType != ttCOLUMNREF)
            refuse(u"with computed select columns");
    }
    if (CountOf(Slot(query, HLV_QUERY_SLOT_WHERE)) > 0 || Slot(query, HLV_QUERY_SLOT_FIRST_OPTION) != nullptr)
        refuse(u"with conditions on other queries, RANGE or options");
}

bool THLVQueryManager::Execute()
{
    TContextScope scope(*FEvaluator, FContext);
    const auto started = std::chrono::steady_clock::now();
    FResult.reset();
    // The table and its index are looked up again: the catalog may have been read anew since the preparation.
    Prepare();
    THLVLocalDatabaseManager& database = *FContext.DatabaseManager();
    THLVExprToken* query = FStatement;
    THLVExprToken* tableToken = Slot(query, HLV_QUERY_SLOT_FROM)->Argument(0);
    THLVExprToken* select = Slot(query, HLV_QUERY_SLOT_SELECT);
    const int32_t liveIndex = FLiveIndex;
    THLVBaseTable* table = FTable;
    auto cursor = std::make_unique<THLVIndexedLocalCursor>(database.OpenTableManager(table), u"Query", false, false);
    // The select list, in its order and names.
    cursor->CursorColumns().Clear();
    for (int32_t i = 0; i < CountOf(select); ++i) {
        THLVExprToken* item = select->Argument(i);
        THLVExprToken* column = item->Argument(0);
        // Columns the validator added for ORDER BY alone are not shown.
        if (item->Hidden)
            continue;
        auto cursorColumn = std::make_unique<THLVCursorColumn>();
        THLVColumn* source = cursor->Columns().GetColumn(column->Position);
        cursorColumn->SetSourceColumn(source);
        cursorColumn->SetName(item->Name.empty() ? source->GetName() : item->Name);
        cursorColumn->SetReadOnly(source->ReadOnly());
        cursor->CursorColumns().Add(cursorColumn.release());
    }
    cursor->SetActiveIndex(liveIndex);
    // The conditions as filters of the bottom layer (copies in SQL text), the caller's filters above them.
    THLVExprToken* conditions =
        tableToken->NumArguments() > HLV_TABLE_SLOT_CONDITIONS ? tableToken->Argument(HLV_TABLE_SLOT_CONDITIONS) : nullptr;
    for (int32_t i = 0; i < CountOf(conditions); ++i) {
        // The text carries the current values of the parameters.
        SetupParameterReferences(*FEvaluator, conditions->Argument(i));
        THLVExprBuilder builder;
        builder.SetIncludeParameterValues(true);
        builder.BuildExpr(conditions->Argument(i));
        cursor->ActivateFilter(cursor->CreateFilter(builder.ExpressionLiteral(), false, false, false));
    }
    cursor->PushFilterLayer();
    cursor->First();
    FAffectedRowCount = cursor->RowCount();
    FResult = std::move(cursor);
    FElapsedTime = MillisecondsSince(started);
    return true;
}

// ---- Statement manager ------------------------------------------------------------------------------------------------

THLVLocalStatementManager::THLVLocalStatementManager(THLVLocalDatabaseManager* ADatabase,
                                                     const String& AStatementText)
    : FDatabase(ADatabase)
{
    FStatement.SetCatalog(ADatabase->Catalog());
    FStatement.SetExpression(AStatementText);
    FStatement.Compile();
    THLVExprToken* statement = FStatement.Tokens();
    THLVLocalExprEvaluator* evaluator = &ADatabase->LocalSession()->Evaluator();
    if (statement != nullptr && statement->TokenType == ttDYNSTATEMENT) {
        switch (statement->TokenOperator) {
        case toINSERT: FManager = std::make_unique<THLVInsertManager>(evaluator, ADatabase, statement); break;
        case toUPDATE: FManager = std::make_unique<THLVUpdateManager>(evaluator, ADatabase, statement); break;
        case toDELETE: FManager = std::make_unique<THLVDeleteManager>(evaluator, ADatabase, statement); break;
        default: break;
        }
    } else if (statement != nullptr && statement->TokenType == ttQUERY)
        FManager = std::make_unique<THLVQueryManager>(evaluator, ADatabase, statement);
    if (FManager != nullptr)
        FManager->Prepare();
}

THLVLocalStatementManager::~THLVLocalStatementManager()
{
    // The execution manager borrows the tree: it goes first.
    FManager.reset();
}

THLVExprToken* THLVLocalStatementManager::ParameterList() const
{
    THLVExprToken* statement = FStatement.Tokens();
    THLVExprToken* query = statement != nullptr && statement->TokenType == ttDYNSTATEMENT && statement->NumArguments() > 0
                               ? statement->Argument(0)
                               : statement;
    return query != nullptr && query->TokenType == ttQUERY ? Slot(query, HLV_QUERY_SLOT_ZERO) : nullptr;
}

std::unique_ptr<THLVParamValues> THLVLocalStatementManager::CreateParamValues()
{
    auto values = std::make_unique<THLVParamValues>(FDatabase->LocalSession()->Evaluator().CharacterSet());
    THLVExprToken* list = ParameterList();
    for (int32_t i = 0; i < CountOf(list); ++i) {
        THLVExprToken* token = list->Argument(i);
        THLVParamValue& param = values->CreateNew();
        param.SetName(token->Name);
        param.SetParamType(1);
        param.SetDataType(token->DataType());
        param.SetSubType(token->SubType());
        param.SetLength(token->Length());
        param.SetScale(token->Scale());
        param.SetCollation(token->Collation);
    }
    return values;
}

std::unique_ptr<THLVCursor> THLVLocalStatementManager::Execute()
{
    FAffectedRowCount = 0;
    FElapsedTime = 0;
    // The parameter values go into the statement's parameter tokens, which every ? reads.
    THLVExprToken* list = ParameterList();
    THLVLocalExprEvaluator& session = FDatabase->LocalSession()->Evaluator();
    for (int32_t i = 0; i < CountOf(list); ++i) {
        THLVExprToken* token = list->Argument(i);
        session.SetupTokenValue(token);
        if (i < ParamValues().Count())
            token->Value->Assign(*ParamValues().Items(i));
        else
            token->Value->SetNull(true);
    }
    if (FManager != nullptr) {
        FStmtResult = FManager->Execute();
        FAffectedRowCount = FManager->AffectedRowCount();
        FElapsedTime = FManager->ElapsedTime();
        if (auto* query = dynamic_cast<THLVQueryManager*>(FManager.get()))
            return query->TakeResult();
        return nullptr;
    }
    const auto started = std::chrono::steady_clock::now();
    THLVLocalExprEvaluator& evaluator = FDatabase->LocalSession()->Evaluator();
    THLVEvaluatorContext context;
    context.SetDatabaseManager(FDatabase);
    TContextScope scope(evaluator, context);
    evaluator.ExecuteStatement(FStatement.Tokens());
    FStmtResult = true;
    FElapsedTime = MillisecondsSince(started);
    return nullptr;
}

} // namespace hlv
