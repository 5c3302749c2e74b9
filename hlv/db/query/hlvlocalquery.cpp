// The query manager: preparing and executing a query, the live result over the table's own cursor and its
// filters, the RANGE option, the order and costs of joined sources, and the query's execution plan.
#include "hlv/db/query/hlvlocalquery.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/db/cursor/hlvlocalindexcursor.h"
#include "hlv/db/procedure/hlvprocvalues.h"
#include "hlv/db/query/hlvlocalquery_hold.h"
#include "hlv/db/query/hlvview.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/statement/hlvlocalstmt_shared.h"
#include "hlv/db/statement/hlvlocalvalues.h"
#include "hlv/catalog/hlvcatalog.h"
#include "hlv/catalog/hlvconstraint.h"
#include "hlv/catalog/hlvtable.h"
#include "hlv/sql/hlvbuilder.h"
#include "hlv/sql/hlvparser.h"
#include "hlv/storage/hlvrowset.h"
#include "hlv/storage/hlvtablemgr.h"

namespace hlv {

namespace {

using TContextScope = THLVContextScope;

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

// Whether a source of the tree reads a view built into a result table: that is built again at each execution.
bool ReadsViewResult(THLVExprToken* AToken)
{
    return AnyToken(AToken, [](THLVExprToken* AItem) {
        THLVCursorValue* value = AItem->TokenType == ttTABLEREF ? THLVCursorValue::Of(AItem) : nullptr;
        return value != nullptr && value->ViewResult();
    });
}

// A live query's condition for a filter of its result cursor, which outlives the statement: a copy in which the
// columns of the query's table read the filtered row and each ? is a constant holding its value of this execution,
// so that no reference leads back into the statement. Nullptr when some other reference would (the condition then
// goes to the cursor as text).
THLVTokenTree OwnedLiveCondition(THLVExprToken* ACondition, THLVExprToken* ATable)
{
    THLVTokenTree copy(CopyTokenTree(ACondition));
    copy->UpperToken = nullptr;
    const bool outside = AnyToken(copy.get(), [&](THLVExprToken* AToken) {
        AToken->AssignedToken = nullptr;
        AToken->OptimizeWhereSource = nullptr;
        AToken->FilterObject = nullptr;
        if (AToken->TokenType == ttCOLUMNREF && AToken->SourceToken == ATable)
            AToken->SourceToken = nullptr;
        else if (AToken->TokenType == ttDYNPARAMREF && AToken->SourceToken != nullptr &&
                 AToken->SourceToken->Value != nullptr) {
            THLVValue& parameter = *AToken->SourceToken->Value;
            AToken->TokenType = ttCONST;
            AToken->SourceToken = nullptr;
            AToken->TokenConstant = parameter.Null() ? String(u"NULL") : parameter.AsString();
            AToken->Value = ContainedCopy(parameter);
        }
        return AToken->SourceToken != nullptr || AToken->TargetToken != nullptr;
    });
    if (outside)
        copy.reset();
    return copy;
}

// The constants that OwnedLiveCondition made of the ? values of ACondition take their values of this execution in
// the copy ACopy, as a new copy would hold them; false when the copy does not mirror the condition or a ? has no
// value (a new copy is then made).
bool RefreshOwnedConstants(THLVExprToken* ACondition, THLVExprToken* ACopy)
{
    if (ACondition == nullptr || ACopy == nullptr)
        return ACondition == ACopy;
    if (ACondition->NumArguments() != ACopy->NumArguments())
        return false;
    if (ACondition->TokenType == ttDYNPARAMREF) {
        if (ACopy->TokenType != ttCONST || ACondition->SourceToken == nullptr ||
            ACondition->SourceToken->Value == nullptr)
            return false;
        THLVValue& parameter = *ACondition->SourceToken->Value;
        // A list kept from the copy's constants (an IN list between a filter's rows) compares them again.
        BumpConstantsStamp();
        ACopy->TokenConstant = parameter.Null() ? String(u"NULL") : parameter.AsString();
        THLVValue* held = ACopy->Value.get();
        if (held != nullptr && held->DataType() == parameter.DataType() && held->SubType() == parameter.SubType() &&
            held->Scale() == parameter.Scale() && held->Collation() == parameter.Collation() &&
            held->Length() == parameter.Length() && held->CharacterSet() == parameter.CharacterSet())
            held->Assign(parameter);
        else
            ACopy->Value = ContainedCopy(parameter);
    }
    if (!RefreshOwnedConstants(ACondition->LeftToken(), ACopy->LeftToken()) ||
        !RefreshOwnedConstants(ACondition->RightToken(), ACopy->RightToken()))
        return false;
    for (int32_t i = 0; i < ACondition->NumArguments(); ++i)
        if (!RefreshOwnedConstants(ACondition->Argument(i), ACopy->Argument(i)))
            return false;
    return true;
}

} // namespace

// ---- Queries -----------------------------------------------------------------------------------------------------------

bool THLVQueryManager::PrepareLive()
{
    THLVLocalDatabaseManager& database = *FContext.DatabaseManager();
    THLVExprToken* query = FStatement;
    if (!database.Catalog()->ReturnsLiveResult(query, FLiveIndex))
        return false;
    THLVVirtualTable* named = database.Catalog()->FindQuerySourceTable(query, false);
    // A plain base table is told by its type alone, cheaper than the casts that the other kinds take.
    if (named != nullptr && typeid(*named) == typeid(THLVBaseTable)) {
        FView = nullptr;
        FTable = static_cast<THLVBaseTable*>(named);
    } else {
        FView = dynamic_cast<THLVView*>(named);
        FTable =
            FView != nullptr ? database.Catalog()->UpdateableViewTable(FView) : dynamic_cast<THLVBaseTable*>(named);
    }
    if (FTable == nullptr)
        return false;
    THLVExprToken* select = Slot(query, HLV_QUERY_SLOT_SELECT);
    for (int32_t i = 0; i < CountOf(select); ++i) {
        THLVExprToken* column = select->Argument(i)->Argument(0);
        if (column == nullptr || column->TokenType != ttCOLUMNREF)
            return false;
    }
    if (CountOf(Slot(query, HLV_QUERY_SLOT_WHERE)) > 0)
        return false;
    // A live cursor's sequence range counts the positions of its index, before its filters: a RANGE over a
    // condition (the query's, or a view's) is built, so that it counts the rows of the result.
    THLVExprToken* table = Slot(query, HLV_QUERY_SLOT_FROM)->Argument(0);
    return RangeOption() == nullptr || (FView == nullptr && (table->NumArguments() <= HLV_TABLE_SLOT_CONDITIONS ||
                                                             CountOf(table->Argument(HLV_TABLE_SLOT_CONDITIONS)) == 0));
}

THLVQueryManager::TLiveSeen THLVQueryManager::CatalogSeen() const
{
    THLVLocalDatabaseManager& database = *FContext.DatabaseManager();
    if (database.CatalogManager()->Updating() || database.Catalog() == nullptr ||
        database.Catalog()->DefaultSchema() == nullptr)
        return {};
    return {database.Catalog(), database.CatalogManager()->UpdateCounter(),
            database.Catalog()->DefaultSchema()->TemporaryTables().Count()};
}

void THLVQueryManager::Prepare()
{
    THLVExprToken* query = FStatement;
    // A live query keeps its table and index while the catalog they were found in stands unchanged (no update of
    // it under way, none counted since, the same temporary tables).
    const TLiveSeen seen = CatalogSeen();
    if (FLive && FWantLiveResult && seen.Catalog != nullptr && seen == FLiveSeen)
        return;
    // A query with a subquery is built into a result table (the subquery's value is read row by row).
    FLive = FWantLiveResult && !FMergedInput && !HoldsSubquery(query) && PrepareLive();
    FLiveSeen = FLive ? seen : TLiveSeen{};
    if (FLive)
        return;
    FTable = nullptr;
    FView = nullptr;
    // Each operand after this query in a chain of UNION, EXCEPT and INTERSECT fills a result table of its own. The
    // chain goes on from a plain operand; a parenthesized one holds a chain of its own, which it merges itself.
    FMerged.clear();
    if (FMergesOwnChain)
        for (THLVExprToken* next = Slot(query, HLV_QUERY_SLOT_SET_OPERATION); next != nullptr;) {
            auto operand = std::make_unique<THLVQueryManager>(FEvaluator, FContext.DatabaseManager(), next);
            operand->FMergedInput = true;
            operand->FMergesOwnChain = next->Parentheses;
            operand->Prepare();
            FMerged.push_back(std::move(operand));
            next = next->Parentheses ? nullptr : Slot(next, HLV_QUERY_SLOT_SET_OPERATION);
        }
}

bool THLVQueryManager::Execute()
{
    TContextScope scope(*FEvaluator, FContext);
    const auto started = std::chrono::steady_clock::now();
    FResult.reset();
    FResultReused = false;
    // A built result stands while the tables it read are unchanged (and it reads no ? value, which may differ; the
    // RANGE bounds may be ? values): the new cursor reads the same result table.
    // (A subquery's result is kept by its value's own rules: no counters for it.)
    if (FGenerateCursor && FResultCreated && FResultTableManager != nullptr && !HoldsParameterOutsideRange() &&
        CountOf(Slot(FStatement, HLV_QUERY_SLOT_FROM)) > 0 && !ReadsViewResult(FStatement) &&
        SourceCounters() == FSourceCounters) {
        UpdateRange();
        // A plain result whose build stopped at the end of a smaller RANGE goes on from the row it stopped at.
        if (FStoppedAtRange && (FEndRange < 0 || FEndRange > FLastMaxRows))
            return ContinueResult(started);
        FResult = OpenResult();
        ApplyRange(*FResult);
        FAffectedRowCount = FResult->RowCount();
        FResultReused = true;
        AssignParamsResult();
        FElapsedTime = MillisecondsSince(started);
        return true;
    }
    FResultCreated = false;
    FStoppedAtRange = false;
    // A subquery's result table (no cursor reads it) is emptied and filled again, and so is a cursor's once its
    // caller let the last result go (nothing but this manager holds the table) while the catalog stands as it did
    // when the table was made: making and dropping a table's files costs more than a small query's whole build.
    // Any other goes now: the caller still reads it through its cursor.
    const bool reuseTable =
        FResultTableManager != nullptr &&
        (!FGenerateCursor || (FResultHold.use_count() == 1 && FResultSeen.Catalog != nullptr &&
                              FResultSeen == CatalogSeen()));
    if (!reuseTable)
        ReleaseResultTable();
    // The table and its index are looked up again: the catalog may have been read anew since the preparation.
    Prepare();
    UpdateRange();
    // Top-level queries write a plan; a set operand writes its own into the first query's.
    if (!FMergedInput)
        FWritePlan = (FGenerateCursor || FPlanAsSource) && FWantExecutionPlan;
    StartExecutionPlan();
    bool completed = true;
    if (FLive)
        ExecuteLive();
    else {
        if (reuseTable) {
            // (The images of the last result go with its rows.)
            if (FResultHold != nullptr) {
                DropDirectImages();
                static_cast<TResultTableHold*>(FResultHold.get())->InMemory = false;
            }
            FImagesInMemory = false;
            FResultTableManager->Empty(true);
        } else
            CreateResultTable();
        completed = BuildResult(FGenerateCursor, false);
        FResultCreated = completed;
        FLastMaxRows = FEndRange;
        if (completed && FGenerateCursor)
            FSourceCounters = SourceCounters();
        if (completed && FGenerateCursor) {
            FResult = OpenResult();
            ApplyRange(*FResult);
            FAffectedRowCount = FResult->RowCount();
        }
    }
    FElapsedTime = MillisecondsSince(started);
    if (FGenerateCursor)
        FinishExecutionPlan(completed);
    if (FWritePlan)
        FBuiltPlan = FPlan;
    if (completed && FResult != nullptr)
        AssignParamsResult();
    return completed;
}

bool THLVQueryManager::ContinueResult(std::chrono::steady_clock::time_point AStarted)
{
    // The plan is the one of the build that made the result, under a banner that says so; the closing line counts
    // the rows of the extended result.
    FWritePlan = FWantExecutionPlan;
    FPlan.clear();
    if (FWritePlan) {
        AddPlanLine(RepeatStr(u"=", 80));
        AddPlanLine(u"Cached Execution Plan:  The query result set was cached from the last execution and this is a "
                    u"copy of the execution plan from the last actual execution of the query.  This is due to the "
                    u"fact that the source tables referenced by the query had not changed since the last execution.");
        AddPlanLine(RepeatStr(u"=", 80));
        AddPlanLine(String());
        AddPlanLine(String());
        AddPlanLine(FBuiltPlan, false);
    }
    const bool completed = BuildResult(true, true);
    FResultCreated = completed;
    FLastMaxRows = FEndRange;
    if (completed) {
        FSourceCounters = SourceCounters();
        FResult = OpenResult();
        ApplyRange(*FResult);
        FAffectedRowCount = FResult->RowCount();
    }
    FElapsedTime = MillisecondsSince(AStarted);
    FinishExecutionPlan(completed);
    return completed;
}

bool THLVQueryManager::HoldsParameterOutsideRange() const
{
    THLVExprToken* range = RangeOption();
    for (int32_t i = 0; i < FStatement->NumArguments(); ++i)
        if (THLVExprToken* argument = FStatement->Argument(i); argument != range && HoldsTokenType(argument, ttDYNPARAMREF))
            return true;
    return false;
}

std::unique_ptr<THLVIndexedLocalCursor> THLVQueryManager::OpenSourceCursor()
{
    FWantLiveResult = false;
    FGenerateCursor = true;
    FSourceCursor = true;
    if (!Execute())
        return nullptr;
    std::unique_ptr<THLVCursor> result = TakeResult();
    auto* cursor = dynamic_cast<THLVIndexedLocalCursor*>(result.get());
    if (cursor == nullptr)
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"The query gave no rows to read"});
    result.release();
    return std::unique_ptr<THLVIndexedLocalCursor>(cursor);
}

void THLVQueryManager::AssignParamsResult()
{
    THLVExprToken* into = Slot(FStatement, HLV_QUERY_SLOT_INTO);
    if (CountOf(into) == 0)
        return;
    FResult->First();
    std::unique_ptr<THLVCursorRow> row = FResult->CreateRow(false);
    const bool found = !FResult->EoF();
    if (found)
        FResult->ReadCurrentRow(*row);
    for (int32_t i = 0; i < CountOf(into); ++i) {
        THLVExprToken* target = into->Argument(i);
        SetupParameterReferences(*FEvaluator, target);
        if (!found || i >= FResult->CursorColumns().Count())
            target->Value->SetNull(true);
        else
            target->Value->Assign(
                *row->Values().Items(FResult->CursorColumns().GetCursorColumn(i)->SourceColumn()->Position()));
    }
    row.reset();
    FResult.reset();
}

void THLVQueryManager::ExecuteLive()
{
    THLVLocalDatabaseManager& database = *FContext.DatabaseManager();
    THLVExprToken* query = FStatement;
    THLVExprToken* tableToken = Slot(query, HLV_QUERY_SLOT_FROM)->Argument(0);
    THLVExprToken* select = Slot(query, HLV_QUERY_SLOT_SELECT);
    const int32_t liveIndex = FLiveIndex;
    THLVBaseTable* table = FTable;
    if (!table->TableLoadClass().empty())
        database.LoadSystemTable(table); // a system table is filled for the user who reads it
    THLVExprToken* conditions =
        tableToken->NumArguments() > HLV_TABLE_SLOT_CONDITIONS ? tableToken->Argument(HLV_TABLE_SLOT_CONDITIONS) : nullptr;
    // The cursor the caller gave back serves again: a plain table's (not a system table filled per reader, nor a work
    // table that closes without the statements knowing), no plan to write, no RANGE, and every condition a filter
    // over its own copy (see OwnedLiveCondition), whose ? constants take this execution's values.
    const bool keepable = FView == nullptr && !FWritePlan && RangeOption() == nullptr &&
                          table->TableLoadClass().empty() && (!table->Temporary() || table->TemporaryForSession());
    THLVTableManager* manager = FView == nullptr ? database.OpenTableManager(table) : nullptr;
    std::unique_ptr<THLVIndexedLocalCursor> cursor =
        keepable ? TakeKeptLiveCursor(manager, CountOf(conditions)) : nullptr;
    for (int32_t i = 0; cursor != nullptr && i < CountOf(conditions); ++i) {
        SetupParameterReferences(*FEvaluator, conditions->Argument(i));
        if (!RefreshOwnedConstants(conditions->Argument(i), cursor->OwnedCondition(i + 1)))
            cursor.reset();
    }
    if (cursor != nullptr) {
        cursor->RebuildFilters();
        cursor->First();
        FAffectedRowCount = cursor->RowCount();
        FLiveCursors.HandOut(cursor.get(), CountOf(conditions));
        FResult = std::move(cursor);
        return;
    }
    // An updateable view's cursor reads its table through the views' conditions (and is constrained to the checked
    // ones): rows changed through the result reach the table as through the view.
    cursor = FView != nullptr ? OpenViewCursor(database, *FView)
                              : std::make_unique<THLVIndexedLocalCursor>(manager, u"Query", false, false, false);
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
        // A view's column keeps its own name (a view may rename its table's columns; it keeps their places).
        const String& name = FView != nullptr ? FView->Columns().GetColumn(column->Position)->GetName() : source->GetName();
        cursorColumn->SetName(item->Name.empty() ? name : item->Name);
        cursorColumn->SetReadOnly(source->ReadOnly());
        cursor->CursorColumns().Add(cursorColumn.release());
    }
    cursor->SetActiveIndex(liveIndex);
    if (FWritePlan) {
        AddPlanLine(FormatText(u"%s: %s rows", {DisplayName(tableToken), IntegerToStr(cursor->RowCount())}));
        AddResultSetPlan(false);
    }
    // The conditions as filters of the bottom layer (copies of their trees, or of their SQL text), the caller's
    // filters above them.
    bool allOwned = true;
    if (FWritePlan && CountOf(conditions) > 0) {
        AddPlanLine(u"Filtering");
        AddPlanLine(RepeatStr(u"-", 9));
        AddPlanLine(String());
    }
    for (int32_t i = 0; i < CountOf(conditions); ++i) {
        // The copy and the text carry the current values of the parameters.
        SetupParameterReferences(*FEvaluator, conditions->Argument(i));
        int32_t handle = 0;
        if (THLVTokenTree owned = OwnedLiveCondition(conditions->Argument(i), tableToken))
            handle = cursor->CreateFilter(std::move(owned));
        else {
            THLVExprBuilder builder;
            builder.SetIncludeParameterValues(true);
            builder.BuildExpr(conditions->Argument(i));
            handle = cursor->CreateFilter(builder.ExpressionLiteral(), false, true, false);
            allOwned = false;
        }
        cursor->ActivateFilter(handle);
        if (!FWritePlan)
            continue;
        AddPlanLine(FormatText(u"The following filter condition was applied to the %s table:", {DisplayName(tableToken)}));
        AddPlanLine(String());
        AddPlanLine(FilterPlanText(conditions->Argument(i), cursor->FilterAccess(handle), tableToken->Name));
        AddPlanLine(String());
    }
    cursor->PushFilterLayer();
    ApplyRange(*cursor);
    cursor->First();
    FAffectedRowCount = cursor->RowCount();
    FLiveCursors.HandOut(cursor.get(), keepable && allOwned ? CountOf(conditions) : -1);
    FResult = std::move(cursor);
}

std::unique_ptr<THLVIndexedLocalCursor> THLVQueryManager::TakeKeptLiveCursor(THLVTableManager* AManager,
                                                                             int32_t AFilterCount)
{
    std::unique_ptr<THLVIndexedLocalCursor> kept = std::move(FLiveCursors.Kept);
    if (kept == nullptr || kept->TableManager() != AManager || kept->ActiveIndex() != FLiveIndex ||
        !kept->StandsAsQueryLeft(AFilterCount))
        return nullptr;
    // The select list as the cursor was given it (a caller may have changed the cursor columns).
    THLVExprToken* select = Slot(FStatement, HLV_QUERY_SLOT_SELECT);
    int32_t shown = 0;
    for (int32_t i = 0; i < CountOf(select); ++i) {
        THLVExprToken* item = select->Argument(i);
        if (item->Hidden)
            continue;
        THLVColumn* source = kept->Columns().GetColumn(item->Argument(0)->Position);
        if (shown >= kept->CursorColumns().Count())
            return nullptr;
        THLVCursorColumn* column = kept->CursorColumns().GetCursorColumn(shown++);
        if (column->SourceColumn() != source || column->GetName() != (item->Name.empty() ? source->GetName() : item->Name) ||
            column->ReadOnly() != source->ReadOnly())
            return nullptr;
    }
    if (shown != kept->CursorColumns().Count())
        return nullptr;
    return kept;
}

THLVQueryManager::TLiveCursors::TLiveCursors() = default;

THLVQueryManager::TLiveCursors::~TLiveCursors()
{
    if (Out != nullptr)
        Out->SetKeeper(nullptr);
}

void THLVQueryManager::TLiveCursors::HandOut(THLVIndexedLocalCursor* ACursor, int32_t AFilterCount)
{
    if (Out != nullptr)
        Out->SetKeeper(nullptr);
    Out = nullptr;
    FilterCount = AFilterCount;
    if (AFilterCount < 0)
        return;
    Out = ACursor;
    Out->SetKeeper(this);
}

bool THLVQueryManager::TLiveCursors::TakeBack(THLVCursor* ACursor) noexcept
{
    if (ACursor != Out)
        return false;
    THLVIndexedLocalCursor* cursor = Out;
    Out = nullptr;
    if (Kept != nullptr)
        return false;
    try {
        if (!cursor->StandsAsQueryLeft(FilterCount))
            return false;
        cursor->Rest();
        // Kept by the statement, it no longer holds the table (statements let go of it when the table closes).
        cursor->LeaveTableCursors();
    } catch (...) {
        return false;
    }
    Kept.reset(cursor);
    return true;
}

std::vector<std::pair<THLVTableManager*, int32_t>> THLVQueryManager::SourceCounters()
{
    // Every table reference of the tree that has been opened: the query's own, its set operands' and its
    // subqueries'. A subquery table never opened did not take part in the result.
    std::vector<std::pair<THLVTableManager*, int32_t>> counters;
    AnyToken(FStatement, [&](THLVExprToken* AToken) {
        if (AToken->TokenType == ttTABLEREF)
            if (THLVCursorValue* value = THLVCursorValue::Of(AToken); value != nullptr && value->Cursor() != nullptr) {
                value->Cursor()->Refresh();
                THLVTableManager* manager = value->Cursor()->TableManager();
                counters.emplace_back(manager, manager->GetUpdateCounter());
            }
        return false;
    });
    return counters;
}

THLVExprToken* THLVQueryManager::RangeOption() const
{
    for (int32_t i = HLV_QUERY_SLOT_FIRST_OPTION; i < FStatement->NumArguments(); ++i)
        if (THLVExprToken* option = FStatement->Argument(i); option != nullptr && option->TokenOperator == toRANGE)
            return option;
    return nullptr;
}

void THLVQueryManager::UpdateRange()
{
    FStartRange = 1;
    FEndRange = -1;
    THLVExprToken* range = RangeOption();
    if (range == nullptr)
        return;
    // The bounds may be ? values: each execution reads them anew. A start below 1 starts at the first row.
    const auto bound = [&](THLVExprToken* AToken, int32_t ADefault) {
        if (AToken == nullptr)
            return ADefault;
        SetupParameterReferences(*FEvaluator, AToken);
        THLVValue& value = ValueOf(AToken);
        return value.Null() ? ADefault : static_cast<int32_t>(std::clamp<int64_t>(value.AsLargeInt(), -1, INT32_MAX));
    };
    FStartRange = std::max(1, bound(range->Argument(0), 1));
    FEndRange = range->NumArguments() > 1 ? bound(range->Argument(1), -1) : -1;
}

void THLVQueryManager::ApplyRange(THLVCursor& ACursor)
{
    if (RangeOption() == nullptr)
        return;
    ACursor.SetSequenceRange(FStartRange, FEndRange < 0 ? INT32_MAX : FEndRange);
    ACursor.First();
}

namespace {

THLVExprToken* TableSlot(THLVExprToken* ATable, int32_t ASlot)
{
    return ATable->NumArguments() > ASlot ? ATable->Argument(ASlot) : nullptr;
}

THLVIndexedLocalCursor& CursorOf(THLVExprToken* ATable) { return *THLVCursorValue::Of(ATable)->Cursor(); }

// Whether an outer join leads to the table, directly or through joins of any kind from its target: the table's row
// may then be missing (NULL) in a row combination.
bool ReachedByOuterJoin(THLVExprToken* AFrom, const THLVExprToken* ATable)
{
    const THLVExprToken* table = ATable;
    for (int32_t steps = 0; table != nullptr && steps <= CountOf(AFrom); ++steps) {
        const THLVExprToken* owner = nullptr;
        for (int32_t i = 0; i < CountOf(AFrom) && owner == nullptr; ++i) {
            THLVExprToken* joins = TableSlot(AFrom->Argument(i), HLV_TABLE_SLOT_JOINS);
            for (int32_t k = 0; k < CountOf(joins) && owner == nullptr; ++k)
                if (joins->Argument(k)->TargetToken == table) {
                    if (joins->Argument(k)->TokenOperator == toLEFTOUTERJOIN ||
                        joins->Argument(k)->TokenOperator == toRIGHTOUTERJOIN)
                        return true;
                    owner = AFrom->Argument(i);
                }
        }
        table = owner;
    }
    return false;
}

// Each join of the FROM tables in the current order, with the table it belongs to.
void ForEachJoin(THLVExprToken* AFrom, const std::function<void(THLVExprToken*, THLVExprToken*)>& AAction)
{
    for (int32_t i = 0; i < CountOf(AFrom); ++i) {
        THLVExprToken* joins = TableSlot(AFrom->Argument(i), HLV_TABLE_SLOT_JOINS);
        for (int32_t k = 0; k < CountOf(joins); ++k)
            AAction(AFrom->Argument(i), joins->Argument(k));
    }
}

} // namespace

void THLVQueryManager::DropSourceFilters()
{
    for (const TSourceFilter& filter : FSourceFilters)
        CursorOf(filter.Table).DropQueryFilter(filter.Filter->Handle());
    FSourceFilters.clear();
    ForEachJoin(Slot(FStatement, HLV_QUERY_SLOT_FROM), [](THLVExprToken*, THLVExprToken* AJoin) {
        if (auto* filter = static_cast<THLVLocalFilter*>(AJoin->FilterObject)) {
            AJoin->FilterObject = nullptr;
            CursorOf(AJoin->TargetToken).DropQueryFilter(filter->Handle());
        }
    });
}

void THLVQueryManager::CreateJoinFilters()
{
    ForEachJoin(Slot(FStatement, HLV_QUERY_SLOT_FROM), [](THLVExprToken*, THLVExprToken* AJoin) {
        if (AJoin->TokenOperator != toCROSSJOIN)
            AJoin->FilterObject = CursorOf(AJoin->TargetToken).CreateQueryFilter(AJoin->Argument(0), AJoin->TargetToken);
    });
}

bool THLVQueryManager::SelectsCount() const
{
    THLVExprToken* query = FStatement;
    THLVCatalog& catalog = *FContext.DatabaseManager()->Catalog();
    if (Slot(query, HLV_QUERY_SLOT_HAVING) != nullptr || !catalog.ReturnsSingleRowResult(query) ||
        !catalog.ReturnsFunctionResult(query))
        return false;
    THLVExprToken* call = Slot(query, HLV_QUERY_SLOT_SELECT)->Argument(0)->Argument(0);
    return call->TokenType == ttFUNCREF && call->TokenOperator == toCOUNT;
}

bool THLVQueryManager::CountsDerivedRowsOnly() const
{
    // Exactly the queries whose COUNT(*) AnswerFunctionResult takes from the driver cursor's row count, with no
    // condition at all on the table (a filter on the derived table's cursor may seek through any of its indexes).
    THLVExprToken* query = FStatement;
    THLVExprToken* from = Slot(query, HLV_QUERY_SLOT_FROM);
    if (FLive || CountOf(from) != 1 || !FMerged.empty() || FMergedInput)
        return false;
    THLVExprToken* table = from->Argument(0);
    THLVCatalog& catalog = *FContext.DatabaseManager()->Catalog();
    return CountOf(TableSlot(table, HLV_TABLE_SLOT_JOINS)) == 0 &&
           CountOf(TableSlot(table, HLV_TABLE_SLOT_CONDITIONS)) == 0 && Slot(query, HLV_QUERY_SLOT_WHERE) == nullptr &&
           !catalog.ReturnsGroupedResult(query) && SelectsCount();
}

bool THLVQueryManager::PrepareSources(bool AWantProgress)
{
    THLVExprToken* query = FStatement;
    THLVExprToken* from = Slot(query, HLV_QUERY_SLOT_FROM);
    // One plain table without joins keeps the filters of its conditions from one execution to the next (its cursor
    // stays open; the filters are evaluated again at their activation below): they are made once, not made and
    // dropped at every execution. Any other query's filters go before its tables are opened again (a derived table
    // or a view built into a result opens a new cursor at each execution).
    THLVExprToken* single = CountOf(from) == 1 ? from->Argument(0) : nullptr;
    THLVCursorValue* singleValue = single != nullptr ? THLVCursorValue::Of(single) : nullptr;
    THLVIndexedLocalCursor* keptOn =
        singleValue != nullptr && singleValue->Cursor() != nullptr && !singleValue->Derived() &&
                !singleValue->ViewResult() && CountOf(TableSlot(single, HLV_TABLE_SLOT_JOINS)) == 0 &&
                !FSourceFilters.empty() &&
                std::all_of(FSourceFilters.begin(), FSourceFilters.end(),
                            [&](const TSourceFilter& AFilter) { return AFilter.Table == single; })
            ? singleValue->Cursor()
            : nullptr;
    std::vector<TSourceFilter> kept;
    if (keptOn == nullptr)
        DropSourceFilters();
    else
        kept.swap(FSourceFilters);
    FRowConditions.clear();
    FJoinsBefore.clear();
    FJoinsReordered = false;
    // A derived table whose rows are only counted is told so before its query is built (see
    // THLVCursorValue::SetRowsOnlyCounted); any other reader needs its result's indexes whole.
    if (single != nullptr) {
        FEvaluator->SetupTokenValue(single);
        if (THLVCursorValue* value = THLVCursorValue::Of(single); value != nullptr && value->Derived())
            value->SetRowsOnlyCounted(CountsDerivedRowsOnly());
    }
    for (int32_t i = 0; i < CountOf(from); ++i) {
        FEvaluator->EvaluateTableReference(from->Argument(i));
        // The table's rows before any filter (those of the last execution are still on its cursor).
        if (FWritePlan)
            AddPlanLine(FormatText(u"%s: %s rows", {DisplayName(from->Argument(i)),
                                                     IntegerToStr(CursorOf(from->Argument(i)).TotalRowCount())}));
    }
    AddResultSetPlan(FContext.DatabaseManager()->Catalog()->ReturnsSingleRowResult(query));
    // One table read for aggregates alone (no grouping, no ORDER BY, no joins) takes its rows in any order, and so
    // does a subquery that is asked only about its rows' presence or single value (no RANGE either, which would pick
    // rows by their order): a lone range condition is walked through its own index when that finds its few rows
    // without walking the table.
    if (CountOf(from) == 1) {
        THLVExprToken* table = from->Argument(0);
        THLVExprToken* conditions = TableSlot(table, HLV_TABLE_SLOT_CONDITIONS);
        THLVCatalog& catalog = *FContext.DatabaseManager()->Catalog();
        const bool anyOrder = catalog.ReturnsSingleRowResult(query) || (FOrderFree && RangeOption() == nullptr);
        const bool orderFree = !FSourceCursor && CountOf(TableSlot(table, HLV_TABLE_SLOT_JOINS)) == 0 &&
                               CountOf(Slot(query, HLV_QUERY_SLOT_WHERE)) == 0 &&
                               CountOf(Slot(query, HLV_QUERY_SLOT_ORDER_BY)) == 0 && CountOf(conditions) == 1 &&
                               anyOrder && !catalog.ReturnsGroupedResult(query) &&
                               !HoldsSubquery(conditions->Argument(0)) && !ReachedByOuterJoin(from, table);
        CursorOf(table).UseNarrowRangeOrder(orderFree ? conditions->Argument(0) : nullptr, FOrderBeforeRange);
    }
    // Conditions on inner-joined tables leave the index alone when it would answer more than this share of the
    // table's rows.
    const double threshold = QueryHasJoinIndexThreshold(query) ? GetJoinIndexThreshold(query) : 0.75;
    for (int32_t i = 0; i < CountOf(from); ++i) {
        THLVExprToken* table = from->Argument(i);
        THLVIndexedLocalCursor& cursor = CursorOf(table);
        THLVExprToken* conditions = TableSlot(table, HLV_TABLE_SLOT_CONDITIONS);
        // A filter would turn a missing match of an outer join into no row at all, where the WHERE clause must see
        // the NULL row.
        const bool filtered = !ReachedByOuterJoin(from, table);
        const bool innerJoined = QueryHasInnerJoinTo(query, table);
        // A condition that also reads another FROM table (an AND of terms on several tables is placed whole on the
        // table of its first column) would read that table's row before the joins have positioned it; a subquery
        // (a correlated one reads the active rows) is evaluated per row combination too.
        const auto readsOtherTable = [&](THLVExprToken* ACondition) {
            return AnyToken(ACondition, [&](THLVExprToken* AItem) {
                if (AItem->TokenType != ttCOLUMNREF || AItem->SourceToken == nullptr || AItem->SourceToken == table)
                    return false;
                for (int32_t t = 0; t < CountOf(from); ++t)
                    if (from->Argument(t) == AItem->SourceToken)
                        return true;
                return false;
            });
        };
        // The kept filters serve while the cursor is the one they were made on and holds them for the same
        // conditions, in order.
        if (!kept.empty()) {
            bool holds = &cursor == keptOn;
            for (size_t f = 0; f < kept.size() && holds; ++f)
                holds = cursor.HoldsQueryFilter(kept[f].Filter->Handle(), kept[f].Condition);
            if (!holds) {
                for (const TSourceFilter& filter : kept)
                    if (&cursor == keptOn && cursor.HoldsQueryFilter(filter.Filter->Handle(), filter.Condition))
                        cursor.DropQueryFilter(filter.Filter->Handle());
                kept.clear();
            }
        }
        size_t nextKept = 0;
        for (int32_t k = 0; k < CountOf(conditions); ++k) {
            THLVExprToken* condition = conditions->Argument(k);
            if (condition == nullptr)
                continue;
            // (Save a lone table's whole-number column IN an uncorrelated subquery, which its index answers: the
            // filter builds the subquery's numbers once, before it reads any row, and looks each up.)
            const bool indexedIn = CountOf(from) == 1 && cursor.UseIndexes && cursor.IndexCanAnswerInQuery(condition);
            if (!filtered || (HoldsSubquery(condition) && !indexedIn) || readsOtherTable(condition)) {
                FRowConditions.push_back(condition);
                continue;
            }
            if (nextKept < kept.size() && kept[nextKept].Condition == condition) {
                FSourceFilters.push_back(kept[nextKept++]);
                continue;
            }
            THLVLocalFilter* filter = cursor.CreateQueryFilter(condition, table);
            if (innerJoined && cursor.IndexCanAnswer(condition)) {
                const int32_t estimate = cursor.EstimateConditionCount(condition);
                if (estimate >= 0 && estimate > threshold * cursor.TotalRowCount()) {
                    cursor.DropQueryFilter(filter->Handle());
                    FRowConditions.push_back(condition);
                    continue;
                }
            }
            FSourceFilters.push_back({table, condition, filter});
        }
    }
    // (Kept filters whose conditions no longer became filters go.)
    if (keptOn != nullptr)
        for (const TSourceFilter& filter : kept)
            if (std::none_of(FSourceFilters.begin(), FSourceFilters.end(),
                             [&](const TSourceFilter& AUsed) { return AUsed.Filter == filter.Filter; }) &&
                keptOn->HoldsQueryFilter(filter.Filter->Handle(), filter.Condition))
                keptOn->DropQueryFilter(filter.Filter->Handle());
    THLVExprToken* where = Slot(query, HLV_QUERY_SLOT_WHERE);
    for (int32_t i = 0; i < CountOf(where); ++i)
        FRowConditions.push_back(where->Argument(i));
    // The filters apply before the join order is chosen: the row counts the optimiser compares are theirs. (The
    // build walks every table from its first row: none is placed on its row now.)
    bool completed = true;
    FScanArmed = FScanVisitor != nullptr && CountOf(from) == 1 && ArmScanVisitor(from->Argument(0));
    // COUNT(*) of one table with no condition left for its rows is the filters' row count (AnswerFunctionResult):
    // no index walk follows their build.
    THLVIndexedLocalCursor* countOnly =
        CountOf(from) == 1 && FRowConditions.empty() && SelectsCount() ? &CursorOf(from->Argument(0)) : nullptr;
    struct TCountOnly {
        THLVIndexedLocalCursor* Cursor;
        explicit TCountOnly(THLVIndexedLocalCursor* ACursor) : Cursor(ACursor)
        {
            if (Cursor != nullptr)
                Cursor->SkipKeyHull(true);
        }
        ~TCountOnly()
        {
            if (Cursor != nullptr)
                Cursor->SkipKeyHull(false);
        }
    } countOnlyScope(countOnly);
    for (size_t k = 0; k < FSourceFilters.size() && completed; ++k)
        completed = CursorOf(FSourceFilters[k].Table).ActivateQueryFilter(FSourceFilters[k].Filter->Handle(),
                                                                          AWantProgress, false);
    if (FScanArmed) {
        THLVIndexedLocalCursor& cursor = CursorOf(from->Argument(0));
        FScanVisited = cursor.FilterRowsVisited();
        cursor.ArmFilterRowVisitor(nullptr);
    }
    if (FWritePlan && (!FSourceFilters.empty() || !FRowConditions.empty())) {
        AddPlanLine(u"Filtering");
        AddPlanLine(RepeatStr(u"-", 9));
        AddPlanLine(String());
        for (const TSourceFilter& filter : FSourceFilters) {
            AddPlanLine(FormatText(u"The following filter condition was applied to the %s table:",
                                   {DisplayName(filter.Table)}));
            AddPlanLine(String());
            AddPlanLine(FilterPlanText(filter.Condition, filter.Filter->Access, filter.Table->Name));
            AddPlanLine(String());
        }
        AddWherePlan(FRowConditions);
    }
    if (!completed)
        return false;
    if (CountOf(from) > 1) {
        FJoinsBefore = JoinsPlanLines();
        FJoinsReordered = !QueryHasNoJoinOptimize(query) && OptimizeJoinOrder();
        // A joined table's filters are merged again with its join's filter for every outer row: its own
        // conditions are then tested on the rows the join lets through instead of walking an index each time.
        for (const TSourceFilter& filter : FSourceFilters)
            filter.Filter->ByRows = filter.Table != from->Argument(0);
    }
    CreateJoinFilters();
    return true;
}

bool THLVQueryManager::ArmScanVisitor(THLVExprToken* ATable)
{
    THLVExprToken* query = FStatement;
    THLVCursorValue* value = THLVCursorValue::Of(ATable);
    if (value == nullptr || value->Cursor() == nullptr || value->Derived() || value->ViewResult() ||
        CountOf(TableSlot(ATable, HLV_TABLE_SLOT_JOINS)) != 0 || !FRowConditions.empty() ||
        FSourceFilters.size() != 1 || FSourceFilters[0].Table != ATable || !FMerged.empty() || FMergedInput)
        return false;
    THLVIndexedLocalCursor& cursor = *value->Cursor();
    // The walk reads the table's stored bytes: a computed column is not among them.
    THLVColumns& columns = cursor.Table()->Columns();
    for (int32_t i = 0; i < columns.Count(); ++i)
        if (columns.GetColumn(i)->Computed())
            return false;
    // The select items are read on the walk's row while the walk stands on it: nothing in them may read a table
    // (a subquery, a function of the database's own) or the row's neighbours.
    THLVExprToken* select = Slot(query, HLV_QUERY_SLOT_SELECT);
    for (int32_t i = 0; i < CountOf(select); ++i) {
        THLVExprToken* expression = select->Argument(i)->Argument(0);
        const bool other = AnyToken(expression, [&](THLVExprToken* AItem) {
            switch (AItem->TokenType) {
            case ttCONST:
            case ttPARAMREF:
            case ttDYNPARAMREF:
            case ttSELECTCOLUMNREF:
            case ttUNARY:
                return false;
            case ttBINARY:
                return AItem->TokenOperator != toADD && AItem->TokenOperator != toSUB &&
                       AItem->TokenOperator != toMUL && AItem->TokenOperator != toDIV;
            case ttCOLUMNREF: return AItem->SourceToken != ATable && AItem->Name != u"*";
            case ttFUNCREF:
                return AItem->TokenID != 0 ||
                       (AItem->TokenOperator != toCOUNT && AItem->TokenOperator != toSUM &&
                        AItem->TokenOperator != toAVG && AItem->TokenOperator != toMIN &&
                        AItem->TokenOperator != toMAX);
            default: return true;
            }
        });
        if (other)
            return false;
    }
    cursor.ArmFilterRowVisitor(FScanVisitor);
    FScanVisited = false;
    return true;
}

bool THLVQueryManager::OptimizeJoinOrder()
{
    THLVExprToken* query = FStatement;
    THLVExprToken* from = Slot(query, HLV_QUERY_SLOT_FROM);
    const bool costs = QueryHasJoinOptimizeCosts(query);
    bool changed = false;
    // A table can drive when an INNER join reaches it and no outer join leads to the table joining it.
    const auto candidate = [&](THLVExprToken* ATable) {
        THLVExprToken* owner = FindJoinedTable(query, toINNERJOIN, ATable);
        return owner != nullptr && !ReachedByOuterJoin(from, owner);
    };
    for (bool again = CountOf(from) > 1; again;) {
        again = false;
        THLVExprToken* best = from->Argument(0);
        int32_t bestCount = CursorOf(best).RowCount();
        THLVExprToken* previous = best;
        for (int32_t i = 1; i < CountOf(from); ++i) {
            THLVExprToken* table = from->Argument(i);
            if (candidate(table) && CursorOf(table).RowCount() < bestCount) {
                previous = best;
                best = table;
                bestCount = CursorOf(table).RowCount();
            }
            if (best == from->Argument(0))
                continue;
            // Best as the driver: the INNER join reaching it moves under it (turned around).
            EstimateDriverCost(previous, costs);
            const int32_t previousType = previous->OptimizeType;
            const int32_t previousCount = previous->OptimizeCount;
            MoveJoinToTable(query, toINNERJOIN, best, false);
            NumberQueryTables(query, false);
            EstimateDriverCost(best, costs);
            if (best->OptimizeCount <= previousCount && best->OptimizeType >= previousType && QueryJoinsValid(query)) {
                NumberQueryTables(query, true);
                changed = true;
                again = true;
                break;
            }
            // Back as it was, the join at its former place.
            MoveJoinToTable(query, toINNERJOIN, previous, true);
            NumberQueryTables(query, false);
            best = previous;
            bestCount = CursorOf(best).RowCount();
        }
    }
    return changed;
}

void THLVQueryManager::EstimateDriverCost(THLVExprToken* ATable, bool ACosts)
{
    ATable->OptimizeType = 2;
    ATable->OptimizeCount = ACosts ? CursorOf(ATable).RowCount() : 0;
    ATable->OptimizeCost = 0;
    EstimateJoinCosts(ATable, ACosts);
}

void THLVQueryManager::EstimateJoinCosts(THLVExprToken* ATable, bool ACosts)
{
    THLVExprToken* joins = TableSlot(ATable, HLV_TABLE_SLOT_JOINS);
    int32_t combined = 2;
    int64_t visited = 0;
    for (int32_t k = 0; k < CountOf(joins); ++k) {
        THLVExprToken* join = joins->Argument(k);
        THLVExprToken* target = join->TargetToken;
        if (join->TokenOperator != toCROSSJOIN) {
            // The condition as the target's filter would have it (columns of the other tables linked), judged and
            // dropped again.
            THLVIndexedLocalCursor& cursor = CursorOf(target);
            THLVLocalFilter* filter = cursor.CreateQueryFilter(join->Argument(0), target);
            bool indexed = false;
            try {
                indexed = cursor.IndexCanAnswer(filter->Tokens());
            } catch (...) {
                cursor.DropQueryFilter(filter->Handle());
                throw;
            }
            cursor.DropQueryFilter(filter->Handle());
            target->OptimizeType = indexed ? 2 : 0;
            // An index visits the matching keys (taken as one row an outer row), a row scan every row.
            if (ACosts)
                target->OptimizeCount = indexed ? 1 : cursor.RowCount();
            if (CountOf(TableSlot(target, HLV_TABLE_SLOT_JOINS)) > 0)
                EstimateJoinCosts(target, ACosts);
        } else if (ACosts)
            target->OptimizeCount = CursorOf(target).RowCount();
        combined = CombineOptimizeTypes(combined, target->OptimizeType);
        visited += target->OptimizeCount;
    }
    if (CountOf(joins) == 0)
        return;
    ATable->OptimizeType = CombineOptimizeTypes(ATable->OptimizeType, combined);
    if (ACosts)
        ATable->OptimizeCount =
            static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(ATable->OptimizeCount) * visited, INT32_MAX));
}

// ---- Execution plans ------------------------------------------------------------------------------------------------

String THLVQueryManager::DisplayName(THLVExprToken* ATable)
{
    return ATable->CorrelationName.empty() ? ATable->Name : ATable->Name + u" (" + ATable->CorrelationName + u")";
}

void THLVQueryManager::StartExecutionPlan()
{
    FPlan.clear();
    if (!FWritePlan)
        return;
    if (!FMergedInput)
        AddPlanHeader(u"Query");
    THLVExprBuilder builder;
    builder.SetIndentationLevel(-1);
    builder.SetIncludeLineBreaks(true);
    builder.BuildQuery(FStatement, false);
    AddPlanLine(builder.ExpressionLiteral());
    AddPlanLine(String());
    if (CountOf(Slot(FStatement, HLV_QUERY_SLOT_FROM)) > 0) {
        AddPlanLine(u"Source Tables");
        AddPlanLine(RepeatStr(u"-", 13));
        AddPlanLine(String());
    }
}

void THLVQueryManager::AddResultSetPlan(bool ASingleRow)
{
    AddPlanLine(String());
    AddPlanLine(u"Result Set");
    AddPlanLine(RepeatStr(u"-", 10));
    AddPlanLine(String());
    if (FLive) {
        AddPlanLine(u"The result set was sensitive");
        AddPlanLine(u"The result set consisted of zero or more rows");
        const String index = FTable->Indexes().GetIndex(FLiveIndex)->GetName();
        bool natural = false;
        for (const char16_t* name : {u"__PrimaryKey", u"__Distinct", u"__GroupBy", u"__OrderBy"})
            natural = natural || SameTextNoCase(index, name);
        AddPlanLine(natural ? String(u"The result set was ordered using the table's natural order")
                            : FormatText(u"The result set was ordered using the index %s", {index}));
    } else {
        AddPlanLine(u"The result set was insensitive and read-only");
        AddPlanLine(ASingleRow ? u"The result set consisted of one row" : u"The result set consisted of zero or more rows");
    }
    AddPlanLine(String());
}

std::vector<String> THLVQueryManager::JoinsPlanLines() const
{
    THLVExprToken* from = Slot(FStatement, HLV_QUERY_SLOT_FROM);
    std::vector<String> lines{FormatText(u"The driver table was the %s table", {DisplayName(from->Argument(0))})};
    ForEachJoin(from, [&](THLVExprToken* ATable, THLVExprToken* AJoin) {
        if (AJoin->TokenOperator == toCROSSJOIN)
            return;
        const char16_t* kind = AJoin->TokenOperator == toINNERJOIN       ? u"inner join"
                               : AJoin->TokenOperator == toLEFTOUTERJOIN ? u"left outer join"
                                                                          : u"right outer join";
        THLVExprBuilder builder;
        builder.SetIndentationLevel(-1);
        builder.BuildExpr(AJoin->Argument(0));
        lines.insert(lines.end(), {String(),
                                   FormatText(u"The %s table was joined to the %s table with the %s expression:",
                                              {DisplayName(ATable), DisplayName(AJoin->TargetToken), kind}),
                                   String(), builder.ExpressionLiteral()});
    });
    return lines;
}

void THLVQueryManager::AddJoinsPlan()
{
    THLVExprToken* from = Slot(FStatement, HLV_QUERY_SLOT_FROM);
    if (!FWritePlan || CountOf(from) < 2)
        return;
    AddPlanLine(u"Joins");
    AddPlanLine(RepeatStr(u"-", 5));
    AddPlanLine(String());
    for (const String& line : FJoinsBefore)
        AddPlanLine(line);
    AddPlanLine(String());
    if (QueryHasNoJoinOptimize(FStatement))
        AddPlanLine(u"The NOJOINOPTIMIZE clause was used and the optimizer left the joins in their declared order");
    else {
        AddPlanLine(u"The optimizer attempted to re-order the joins to a more optimal order");
        AddPlanLine(String());
        if (FJoinsReordered) {
            AddPlanLine(u"The optimizer successfully re-ordered the joins into this more optimal order:");
            AddPlanLine(String());
            for (const String& line : JoinsPlanLines())
                AddPlanLine(line);
        } else
            AddPlanLine(u"The joins were already in the most optimal order");
    }
    AddPlanLine(String());
    ForEachJoin(from, [&](THLVExprToken*, THLVExprToken* AJoin) {
        if (AJoin->TokenOperator == toCROSSJOIN)
            return;
        AddPlanLine(FormatText(u"The following join condition was applied to the %s table:",
                               {DisplayName(AJoin->TargetToken)}));
        AddPlanLine(String());
        auto* filter = static_cast<THLVLocalFilter*>(AJoin->FilterObject);
        AddPlanLine(FilterPlanText(AJoin->Argument(0), filter != nullptr ? filter->Access : String(),
                                   AJoin->TargetToken->Name));
        AddPlanLine(String());
    });
}

void THLVQueryManager::FinishExecutionPlan(bool ACompleted) { AddPlanFooter(ACompleted, u"returned"); }

} // namespace hlv
