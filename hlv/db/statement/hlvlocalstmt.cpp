// The local statement manager and the INSERT, UPDATE and DELETE execution managers.
#include "hlv/db/statement/hlvlocalstmt.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "hlv/common/hlvdefstamp.h"
#include "hlv/common/hlvenginemgr.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvsettings.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/db/cursor/hlvlocalindexcursor.h"
#include "hlv/db/procedure/hlvprocvalues.h"
#include "hlv/db/query/hlvview.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/statement/hlvlocalvalues.h"
#include "hlv/catalog/hlvcatalog.h"
#include "hlv/catalog/hlvconstraint.h"
#include "hlv/catalog/hlvtable.h"
#include "hlv/sql/hlvbuilder.h"
#include "hlv/sql/hlvparser.h"
#include "hlv/storage/hlvrowset.h"
#include "hlv/storage/hlvtablemgr.h"
#include "hlv/db/query/hlvlocalquery.h"
#include "hlv/db/statement/hlvlocalstmt_shared.h"

namespace hlv {

namespace {

using TContextScope = THLVContextScope;

} // namespace

std::unique_ptr<THLVContainedValue> ContainedCopy(THLVValue& AValue)
{
    auto copy = std::make_unique<THLVContainedValue>(AValue.CharacterSet());
    copy->SetDataType(AValue.DataType());
    copy->SetSubType(AValue.SubType());
    copy->SetScale(AValue.Scale());
    copy->SetCollation(AValue.Collation());
    copy->SetLength(AValue.Length());
    copy->Assign(AValue);
    return copy;
}

// ---- Execution managers -----------------------------------------------------------------------------------------------

THLVExecutionManager::THLVExecutionManager(THLVLocalExprEvaluator* AEvaluator, THLVLocalDatabaseManager* ADatabase,
                                           THLVExprToken* AStatement)
    : FEvaluator(AEvaluator), FStatement(AStatement)
{
    FContext.SetDatabaseManager(ADatabase);
}

THLVExecutionManager::~THLVExecutionManager() = default;

THLVInsertManager::~THLVInsertManager() = default;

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

void THLVExecutionManager::ForgetParameters()
{
    std::fill(FParameterValues.begin(), FParameterValues.end(), nullptr);
    FEveryParameterTaken = false;
}

namespace {

// A computed column keeps no value of its own: the NULL standing in its place in an INSERT without a column list
// (the only value the statement check lets through for it) is not written.
bool IsComputedTarget(THLVIndexedLocalCursor& ACursor, THLVExprToken* AColumn)
{
    THLVColumns& columns = ACursor.Columns();
    if (AColumn->Position < 0 || AColumn->Position >= columns.Count())
        return false;
    return static_cast<THLVColumn*>(columns.Objects(AColumn->Position))->Computed();
}

// The value a reference stands for when that has the reference's own type, else the reference itself. The target
// columns and ? values of an INSERT are references, and an assignment between two of them reads and writes each
// several times, every time finding the row or parameter anew; the value found once converts as the reference would.
THLVValue& Resolved(THLVValue& AValue)
{
    // Whether a value is a reference depends on its class alone; the answer is kept per class, since a dynamic cast
    // through the deep value hierarchy costs more than the assignment it would serve.
    thread_local std::vector<std::pair<const std::type_info*, bool>> classes;
    const std::type_info& type = typeid(AValue);
    // The classes of a target column and of a ? are the references the evaluator makes for them; any other class
    // is looked up. (The same class nearly always gives the same type_info object: its address is tried first, as
    // comparing the names of two different classes costs a string comparison.)
    bool isReference = &type == &typeid(THLVColumnReferenceValue) || &type == &typeid(THLVVariableReferenceValue);
    if (!isReference) {
        auto known =
            std::find_if(classes.begin(), classes.end(), [&](const auto& AEntry) { return AEntry.first == &type; });
        if (known == classes.end())
            known = std::find_if(classes.begin(), classes.end(), [&](const auto& AEntry) { return *AEntry.first == type; });
        if (known == classes.end()) {
            classes.emplace_back(&type, dynamic_cast<THLVReferenceValue*>(&AValue) != nullptr);
            known = classes.end() - 1;
        }
        isReference = known->second;
    }
    if (!isReference)
        return AValue;
    THLVValue& value = static_cast<THLVReferenceValue&>(AValue).GetReferencedValue();
    const bool alike = value.DataType() == AValue.DataType() && value.SubType() == AValue.SubType() &&
                       value.Scale() == AValue.Scale() && value.Collation() == AValue.Collation() &&
                       value.CharacterSet() == AValue.CharacterSet();
    return alike ? value : AValue;
}

} // namespace

bool THLVInsertManager::DirectValuesGiven() const
{
    if (!FDirectPlanned)
        return false;
    for (const TDirectValue& direct : FDirectValues)
        if (direct.Target != nullptr && FParameterValues[static_cast<size_t>(direct.Position)] == nullptr)
            return false;
    return true;
}

void THLVInsertManager::PlanDirectValues(THLVExprToken* AValues, THLVExprToken* AColumns)
{
    FDirectValues.clear();
    FDirectWriter.Clear();
    FDirectPlanned = false;
    if (FColumnTargetsRow == nullptr || FValueParameters.size() != 1 ||
        FValueParameters[0].size() != static_cast<size_t>(CountOf(AColumns)) ||
        FColumnTargets.size() != static_cast<size_t>(CountOf(AColumns)) || CountOf(AValues) != CountOf(AColumns))
        return;
    std::vector<TDirectValue> plan;
    for (int32_t j = 0; j < CountOf(AColumns); ++j) {
        const TValueParameter& slot = FValueParameters[0][static_cast<size_t>(j)];
        const TColumnTarget& kept = FColumnTargets[static_cast<size_t>(j)];
        THLVExprToken* valueToken = AValues->Argument(j);
        // The general way assigns nothing else for the column only when its value is a set-up ? (whose
        // evaluation would only set it up).
        if (valueToken == nullptr || valueToken->Value == nullptr || valueToken->TokenType != ttDYNPARAMREF)
            return;
        if (kept.Computed) {
            plan.push_back(TDirectValue{});
            continue;
        }
        if (slot.Position < 0 || slot.ReadsTokenValue != 1 || kept.Value == nullptr ||
            FParameterValues[static_cast<size_t>(slot.Position)] == nullptr)
            return;
        plan.push_back(TDirectValue{slot.Position, kept.Value});
    }
    FDirectValues = std::move(plan);
    FDirectPlanned = true;
    for (const TDirectValue& direct : FDirectValues)
        if (direct.Target != nullptr)
            FDirectWriter.Add(direct.Target, direct.Position);
}

void THLVInsertManager::Prepare()
{
    FTargetToken = nullptr;
    THLVExecutionManager::Prepare();
    FTargetToken = TargetToken();
    FColumnTargets.clear();
    FColumnTargetsRow = nullptr;
    FDirectValues.clear();
    FDirectWriter.Clear();
    FDirectPlanned = false;
    FValueParameters.clear();
    FReadsParameter.clear();
    FParameterValues.clear();
    THLVExprToken* query = Query();
    THLVExprToken* parameters = Slot(query, HLV_QUERY_SLOT_ZERO);
    THLVExprToken* rows = Slot(query, HLV_QUERY_SLOT_VALUES);
    if (CountOf(parameters) == 0 || CountOf(rows) == 0 || Slot(query, HLV_QUERY_SLOT_SOURCE) != nullptr)
        return;
    // How many tokens of the whole statement read each parameter (one walk of the tree).
    std::unordered_map<const THLVExprToken*, int32_t> positions;
    for (int32_t k = 0; k < CountOf(parameters); ++k)
        if (THLVExprToken* parameter = parameters->Argument(k))
            positions.emplace(parameter, k);
    std::vector<int32_t> readers(positions.size() > 0 ? static_cast<size_t>(CountOf(parameters)) : 0, 0);
    AnyToken(FStatement, [&](THLVExprToken* AToken) {
        if (AToken->SourceToken != nullptr)
            if (auto found = positions.find(AToken->SourceToken); found != positions.end())
                ++readers[static_cast<size_t>(found->second)];
        return false;
    });
    FReadsParameter.assign(static_cast<size_t>(CountOf(parameters)), 0);
    FParameterValues.assign(static_cast<size_t>(CountOf(parameters)), nullptr);
    FValueParameters.resize(static_cast<size_t>(CountOf(rows)));
    for (int32_t r = 0; r < CountOf(rows); ++r) {
        THLVExprToken* values = rows->Argument(r);
        std::vector<TValueParameter>& row = FValueParameters[static_cast<size_t>(r)];
        for (int32_t j = 0; j < CountOf(values); ++j) {
            THLVExprToken* value = values->Argument(j);
            TValueParameter slot;
            if (value != nullptr && value->TokenType == ttDYNPARAMREF && value->SourceToken != nullptr)
                if (auto found = positions.find(value->SourceToken);
                    found != positions.end() && readers[static_cast<size_t>(found->second)] == 1)
                    slot.Position = found->second;
            row.push_back(slot);
            if (slot.Position >= 0)
                FReadsParameter[static_cast<size_t>(slot.Position)] = 1;
        }
    }
}

bool THLVInsertManager::Execute()
{
    TContextScope scope(*FEvaluator, FContext);
    const auto started = std::chrono::steady_clock::now();
    FAffectedRowCount = 0;
    THLVExprToken* query = Query();
    // The target opened by Prepare needs no refresh: rows are only added through it (the table checks for other
    // sessions' changes under its own locks), and it brings itself up to date when it is positioned.
    THLVExprToken* targetToken = FTargetToken != nullptr ? FTargetToken : TargetToken();
    THLVCursorValue* opened = THLVCursorValue::Of(targetToken);
    if (opened == nullptr || opened->Cursor() == nullptr || opened->ViewResult()) {
        FEvaluator->EvaluateTableReference(targetToken);
        // (Opening again makes a new active row: the target columns' values are found anew.)
        FColumnTargetsRow = nullptr;
        opened = nullptr;
    }
    // (A target left open is the one Target() would find again.)
    THLVCursorValue& target = opened != nullptr ? *opened : Target();
    THLVIndexedLocalCursor& cursor = *target.Cursor();
    THLVCursorRow& row = *target.ActiveRow();
    // A one-row VALUES list of the caller's values, planned by an earlier execution: the row takes them straight
    // into its kept targets, which hold while the target stays open with the same active row and no row of the
    // statement's context stands in for it.
    // (Every parameter taken: each value the plan reads is there.)
    if (opened != nullptr && FColumnTargetsRow == &row.Values() &&
        (FEveryParameterTaken ? FDirectPlanned : DirectValuesGiven())) {
        THLVEvaluatorContext* context = FEvaluator->Context();
        if (context == nullptr || context->CurrentRowValues == nullptr) {
            // (Without a plan wanted, written or left from before, the plan's steps have nothing to do.)
            const bool plan = FWantExecutionPlan || FWritePlan || !FPlan.empty();
            if (plan)
                StartStatementPlan(u"Insert");
            cursor.InitializeRow(row);
            FDirectWriter.Write(FParameterValues.data());
            if (cursor.InsertUnpositioned(row))
                ++FAffectedRowCount;
            FElapsedTime = MillisecondsSince(started);
            if (plan)
                AddPlanFooter(true, u"inserted");
            return true;
        }
    }
    THLVExprToken* columns = Slot(query, HLV_QUERY_SLOT_SELECT);
    StartStatementPlan(u"Insert");
    // The statement's rows go in as one batch, as UPDATE's and DELETE's changes do: a row refused (or a crash)
    // part-way leaves none of them.
    struct TBatch {
        THLVIndexedLocalCursor& Cursor;
        bool Open = false;
        ~TBatch()
        {
            if (Open)
                try {
                    Cursor.AbortUpdate();
                } catch (...) {
                }
        }
        void End()
        {
            if (!Open)
                return;
            Open = false;
            Cursor.EndUpdate();
        }
    } batch{cursor};
    if (THLVExprToken* source = Slot(query, HLV_QUERY_SLOT_SOURCE)) {
        // INSERT ... SELECT: the whole result is built first (a query of the target itself reads it as it was),
        // then its rows are inserted in the result's order.
        if (FSource == nullptr) {
            FSource = std::make_unique<THLVQueryManager>(FEvaluator, FContext.DatabaseManager(), source);
            FSource->SetSubquery();
            FSource->SetPlanAsSource();
        }
        // The query's own plan (its tables, filters, joins and rows) follows the target's section.
        FSource->SetWantExecutionPlan(FWritePlan);
        bool completed = FSource->Execute();
        if (FWritePlan) {
            AddPlanLine(u"Source Query");
            AddPlanLine(RepeatStr(u"-", 12));
            AddPlanLine(String());
            FPlan += u"\r\n" + FSource->ExecutionPlan();
        }
        if (FSource->ResultColumnCount() != CountOf(columns))
            RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL,
                       {FormatText(u"The query gives %s columns for %s columns",
                                   {IntegerToStr(FSource->ResultColumnCount()), IntegerToStr(CountOf(columns))})});
        cursor.BeginUpdate();
        batch.Open = true;
        for (int32_t number = 1; completed && number <= FSource->ResultLastNumber(); ++number) {
            if (!FSource->ReadResultRow(number))
                continue;
            cursor.InitializeRow(row);
            for (int32_t j = 0; j < CountOf(columns); ++j) {
                if (IsComputedTarget(cursor, columns->Argument(j)))
                    continue;
                FEvaluator->SetupTokenValue(columns->Argument(j));
                columns->Argument(j)->Value->Assign(FSource->ResultValue(j));
            }
            if (cursor.InsertUnpositioned(row))
                ++FAffectedRowCount;
        }
        batch.End();
        FElapsedTime = MillisecondsSince(started);
        AddPlanFooter(completed, u"inserted");
        return completed;
    }
    THLVExprToken* rows = Slot(query, HLV_QUERY_SLOT_VALUES);
    // The target columns' values kept from an earlier execution hold while the active row is the same object and
    // no row of the statement's context stands in for it (the column references would read that row instead).
    THLVEvaluatorContext* context = FEvaluator->Context();
    const bool keepTargets = context == nullptr || context->CurrentRowValues == nullptr;
    if (!keepTargets || FColumnTargetsRow != &row.Values() ||
        FColumnTargets.size() != static_cast<size_t>(CountOf(columns))) {
        FColumnTargets.assign(static_cast<size_t>(CountOf(columns)), TColumnTarget{});
        FColumnTargetsRow = keepTargets ? &row.Values() : nullptr;
        FDirectValues.clear();
        FDirectWriter.Clear();
        FDirectPlanned = false;
    }
    // (One row is a change of its own already.)
    if (CountOf(rows) > 1) {
        cursor.BeginUpdate();
        batch.Open = true;
    }
    for (int32_t r = 0; r < CountOf(rows); ++r) {
        THLVExprToken* values = rows->Argument(r);
        if (CountOf(values) != CountOf(columns))
            RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL,
                       {FormatText(u"The row %s of the VALUES list has %s values for %s columns",
                                   {IntegerToStr(r + 1), IntegerToStr(CountOf(values)), IntegerToStr(CountOf(columns))})});
        cursor.InitializeRow(row);
        TValueParameter* slots = static_cast<size_t>(r) < FValueParameters.size() &&
                                         FValueParameters[static_cast<size_t>(r)].size() ==
                                             static_cast<size_t>(CountOf(columns))
                                     ? FValueParameters[static_cast<size_t>(r)].data()
                                     : nullptr;
        for (int32_t j = 0; j < CountOf(columns); ++j) {
            // A ? or a constant whose value is set up has nothing to evaluate (its evaluation only sets it up).
            THLVExprToken* valueToken = values->Argument(j);
            // The caller's value of a ? that this INSERT reads itself (the statement left its parameter token as it
            // was); the token takes it first wherever the token is read.
            TValueParameter* slot = slots != nullptr && slots[j].Position >= 0 ? &slots[j] : nullptr;
            THLVValue* given = slot != nullptr ? FParameterValues[static_cast<size_t>(slot->Position)] : nullptr;
            if (given != nullptr && valueToken->Value == nullptr) {
                valueToken->SourceToken->Value->Assign(*given);
                given = nullptr;
            }
            const bool ready = valueToken->Value != nullptr &&
                               (valueToken->TokenType == ttDYNPARAMREF || valueToken->TokenType == ttCONST);
            THLVValue& value = ready ? *valueToken->Value : ValueOf(valueToken);
            TColumnTarget& kept = FColumnTargets[static_cast<size_t>(j)];
            if (kept.Computed)
                continue;
            THLVValue* found = kept.Value;
            if (found == nullptr) {
                THLVExprToken* column = columns->Argument(j);
                if (IsComputedTarget(cursor, column)) {
                    kept.Computed = FColumnTargetsRow != nullptr;
                    continue;
                }
                FEvaluator->SetupTokenValue(column);
                found = &Resolved(*column->Value);
                // Kept when it is the reference itself or the active row's own value of the column, which stay
                // while the row does.
                if (FColumnTargetsRow != nullptr &&
                    (found == column->Value.get() ||
                     (column->Position >= 0 && column->Position < row.Values().Count() &&
                      found == row.Values().Items(column->Position))))
                    kept.Value = found;
            }
            THLVValue& target = *found;
            if (given != nullptr) {
                // A ? that reads its parameter token's value as it is takes the caller's value, which would have been
                // copied into the token unchanged; any other ? converts the token's value.
                if (slot->ReadsTokenValue < 0)
                    slot->ReadsTokenValue = &Resolved(value) != &value ? 1 : 0;
                if (slot->ReadsTokenValue != 0) {
                    target.Assign(*given);
                    continue;
                }
                valueToken->SourceToken->Value->Assign(*given);
            }
            target.Assign(Resolved(value));
        }
        if (cursor.InsertUnpositioned(row))
            ++FAffectedRowCount;
        if (CountOf(rows) == 1 && !FDirectPlanned)
            PlanDirectValues(values, columns);
    }
    batch.End();
    FElapsedTime = MillisecondsSince(started);
    AddPlanFooter(true, u"inserted");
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
        // One column per target: SET (A, B) = (x, y) sets A to x and B to y.
        if (!FTargetsMade) {
            for (int32_t i = 0; i < CountOf(columns); ++i) {
                THLVExprToken* column = columns->Argument(i);
                THLVExprToken* value = values->Argument(i);
                if (column->TokenType == ttROWVALUE && value->TokenType == ttROWVALUE &&
                    column->NumArguments() == value->NumArguments())
                    for (int32_t j = 0; j < column->NumArguments(); ++j)
                        FTargets.emplace_back(column->Argument(j), value->Argument(j));
                else
                    FTargets.emplace_back(column, value);
            }
            FComputed.resize(FTargets.size());
            FTargetsMade = true;
        }
        // Every new value is computed from the row as it was before any column is set (SET A = B, B = A swaps). A
        // copy of a value of fixed size (not text, bytes or a large object) and the same kind takes the next row's value in place.
        for (size_t i = 0; i < FTargets.size(); ++i) {
            THLVValue& value = ValueOf(FTargets[i].second);
            std::unique_ptr<THLVContainedValue>& copy = FComputed[i];
            const int32_t type = value.DataType();
            if (copy != nullptr && copy->DataType() == type && type >= HLV_TYPE_BOOLEAN && type <= HLV_TYPE_DAY_TIME &&
                copy->CharacterSet() == value.CharacterSet() &&
                copy->SubType() == value.SubType() && copy->Scale() == value.Scale() &&
                copy->Collation() == value.Collation() && copy->Length() == value.Length())
                copy->Assign(value);
            else
                copy = ContainedCopy(value);
        }
        for (size_t i = 0; i < FTargets.size(); ++i) {
            THLVExprToken* column = FTargets[i].first;
            FEvaluator->SetupTokenValue(column);
            column->Value->Assign(*FComputed[i]);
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
    // (The rows are placed below, by a key search or a walk from the first row: the open cursor is not placed.)
    FEvaluator->SetupTokenValue(tableToken);
    if (THLVCursorValue* table = THLVCursorValue::Of(tableToken))
        table->Open(false);
    THLVCursorValue& target = Target();
    THLVIndexedLocalCursor& cursor = *target.Cursor();
    const bool deleting = FStatement->TokenOperator == toDELETE;
    StartStatementPlan(deleting ? u"Delete" : u"Update");
    bool completed = true;
    THLVExprToken* conditions = tableToken->NumArguments() > HLV_TABLE_SLOT_CONDITIONS
                                    ? tableToken->Argument(HLV_TABLE_SLOT_CONDITIONS)
                                    : nullptr;
    // The rows are found first and changed after, so their order is free: a lone range condition is walked
    // through its own index when that finds its few rows without walking the table (unless triggers would see the
    // rows change in another order).
    THLVExprToken* where = Slot(Query(), HLV_QUERY_SLOT_WHERE);
    const auto useNarrowOrder = [&] {
        cursor.UseNarrowRangeOrder(CountOf(conditions) == 1 && CountOf(where) == 0 &&
                                           cursor.Table()->Triggers().Count() == 0 &&
                                           !HoldsSubquery(conditions->Argument(0))
                                       ? conditions->Argument(0)
                                       : nullptr,
                                   FOrderBeforeRange);
    };
    // A statement of the key's shape (below) has its row found by a search, in no order: the order is chosen only
    // when the search hands the execution to the walk.
    const bool orderLater = FKeyShape == 1 && !FWritePlan;
    if (!orderLater)
        useNarrowOrder();
    // The single-table conditions of the WHERE clause (the validator places them on the table) become filters of
    // the target cursor, made by the first execution and kept (off between executions): each execution evaluates
    // them again with its parameters. A condition with a subquery is tested per row, as are the remaining
    // conditions: a correlated one reads the target's active row.
    std::vector<THLVExprToken*> remaining;
    std::vector<THLVExprToken*> filtered;
    for (int32_t i = 0; i < CountOf(conditions); ++i)
        if (THLVExprToken* condition = conditions->Argument(i))
            (HoldsSubquery(condition) ? remaining : filtered).push_back(condition);
    bool kept = filtered.size() == FFilterHandles.size();
    for (size_t i = 0; i < filtered.size() && kept; ++i)
        kept = cursor.HoldsQueryFilter(FFilterHandles[i], filtered[i]);
    if (!kept) {
        // (Filters of a cursor that has since been replaced went with it.)
        for (size_t i = 0; i < FFilterHandles.size() && i < filtered.size(); ++i)
            if (cursor.HoldsQueryFilter(FFilterHandles[i], filtered[i]))
                cursor.DropQueryFilter(FFilterHandles[i]);
        FFilterHandles.clear();
        for (THLVExprToken* condition : filtered)
            FFilterHandles.push_back(cursor.CreateQueryFilter(condition, tableToken)->Handle());
    }
    for (int32_t i = 0; i < CountOf(where); ++i)
        remaining.push_back(where->Argument(i));
    const auto matches = [&] {
        for (THLVExprToken* condition : remaining) {
            THLVValue& value = ValueOf(condition);
            if (value.Null() || !value.AsBoolean())
                return false;
        }
        return true;
    };
    // Every row is changed after SetRowNumber placed the cursor on it.
    cursor.BeginUpdate(true);
    // One row by its unique key: found by a search, changed without static mode (no other row is changed, so none
    // can move along a walk).
    bool keyFound = false;
    if (filtered.size() == 1 && !FWritePlan) {
        bool sought = false;
        try {
            sought = SeekKeyRow(filtered[0], keyFound);
            if (sought && keyFound && matches()) {
                const int32_t number = target.ActiveRow()->Number();
                cursor.SetRowNumber(number);
                if (cursor.RowNumber() == number && ChangeRow())
                    ++FAffectedRowCount;
            }
        } catch (...) {
            try {
                cursor.AbortUpdate();
            } catch (...) {
            }
            FElapsedTime = MillisecondsSince(started);
            throw;
        }
        if (sought) {
            cursor.EndUpdate();
            FElapsedTime = MillisecondsSince(started);
            AddPlanFooter(completed, deleting ? u"deleted" : u"updated");
            return completed;
        }
    }
    try {
        if (orderLater)
            useNarrowOrder();
        struct TThaw {
            THLVIndexedLocalCursor& Cursor;
            const std::vector<int32_t>& Handles;
            ~TThaw()
            {
                try {
                    Cursor.ThawQueryFilters(Handles);
                } catch (...) {
                }
            }
        } thaw{cursor, FFilterHandles};
        // The filters evaluated and their rows frozen in one build: a changed row keeps its place in the walk.
        cursor.FreezeQueryFilters(FFilterHandles);
        if (FWritePlan && (!filtered.empty() || !remaining.empty())) {
            AddPlanLine(u"Filtering");
            AddPlanLine(RepeatStr(u"-", 9));
            AddPlanLine(String());
            for (size_t i = 0; i < filtered.size(); ++i) {
                AddPlanLine(FormatText(u"The following filter condition was applied to the %s table:",
                                       {THLVQueryManager::DisplayName(tableToken)}));
                AddPlanLine(String());
                AddPlanLine(FilterPlanText(filtered[i], cursor.FilterAccess(FFilterHandles[i], true), tableToken->Name));
                AddPlanLine(String());
            }
            AddWherePlan(remaining);
        }
        // The matching rows are found first and changed after: a changed key moves its row along the index the
        // walk follows, so changing during the walk would skip the rows it jumps over (or meet the row again
        // further on).
        // Without conditions to test on each row only the numbers are needed: an index walk gives them without
        // reading the rows, which are read, locked and checked below as each is changed.
        std::vector<int32_t> matching;
        if (!remaining.empty() || !target.WalkRowNumbers(matching))
            for (bool found = target.FirstRow(true, completed); found && completed;
                 found = target.NextRow(true, completed)) {
                const int32_t number = target.ActiveRow()->Number();
                if (number >= 1 && matches())
                    matching.push_back(number);
            }
        // The rows' locks may be taken a run at a time (see PlanRowLocks); the plan goes with the statement.
        struct TPlannedLocks {
            THLVTableManager* Manager;
            ~TPlannedLocks()
            {
                if (Manager != nullptr)
                    Manager->ForgetPlannedRowLocks();
            }
        } planned{matching.size() > 1 ? cursor.TableManager() : nullptr};
        if (planned.Manager != nullptr)
            planned.Manager->PlanRowLocks(matching);
        for (size_t i = 0; i < matching.size() && completed; ++i) {
            cursor.SetRowNumber(matching[i]);
            if (cursor.RowNumber() == matching[i] && ChangeRow())
                ++FAffectedRowCount;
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
    FElapsedTime = MillisecondsSince(started);
    AddPlanFooter(completed, deleting ? u"deleted" : u"updated");
    return completed;
}

bool THLVUpdateManager::SeekKeyRow(THLVExprToken* ACondition, bool& AFound)
{
    const auto wholeNumber = [](int32_t AType) {
        return AType == HLV_TYPE_SMALLINT || AType == HLV_TYPE_INTEGER || AType == HLV_TYPE_BIGINT;
    };
    THLVExprToken* tableToken = TargetToken();
    if (FKeyShape < 0) {
        FKeyShape = 0;
        if (ACondition->TokenType == ttBINARY && ACondition->TokenOperator == toEQ && ACondition->PartialLength == 0 &&
            ACondition->LeftToken() != nullptr && ACondition->RightToken() != nullptr) {
            THLVExprToken* column = ACondition->LeftToken();
            THLVExprToken* value = ACondition->RightToken();
            if (column->TokenType != ttCOLUMNREF)
                std::swap(column, value);
            if (column->TokenType == ttCOLUMNREF && column->SourceToken == tableToken && column->Position >= 0 &&
                wholeNumber(column->DataType()) &&
                (value->TokenType == ttDYNPARAMREF || value->TokenType == ttCONST) && wholeNumber(value->DataType())) {
                FKeyShape = 1;
                FKeyColumn = column;
                FKeyValue = value;
            }
        }
    }
    if (FKeyShape == 0)
        return false;
    THLVCursorValue& target = Target();
    const int32_t index = target.Cursor()->UniqueIntegerIndex(FKeyColumn->Position);
    if (index < 0)
        return false;
    FEvaluator->Evaluate(FKeyValue);
    THLVValue& value = *FKeyValue->Value;
    // No row's key equals NULL.
    if (value.Null()) {
        AFound = false;
        return true;
    }
    const int32_t answer = target.SeekActiveRow(index, value.AsLargeInt());
    AFound = answer > 0;
    return answer >= 0;
}

// ---- Execution plans ------------------------------------------------------------------------------------------------

void THLVExecutionManager::AddPlanLine(const String& AText, bool AWrap)
{
    if (!FWritePlan)
        return;
    if (!FPlan.empty())
        FPlan += u"\r\n";
    FPlan += AWrap ? FormatTextLines(AText, u"\r\n", u" ,", 80) : AText;
}

String THLVExecutionManager::FilterPlanText(THLVExprToken* ACondition, const String& AAccess, const String& ATableName)
{
    // The condition's root carries the access for the builder's plan text.
    const bool rows = AAccess.empty() || AAccess == u"ROWS";
    String name = ATableName;
    if (!rows) {
        name.clear();
        for (size_t at = 0; at < AAccess.size();) {
            if (AAccess.compare(at, 6, u"INDEX ") == 0)
                at += 6;
            else
                name += AAccess[at++];
        }
    }
    const int32_t type = ACondition->OptimizeType;
    const String previous = ACondition->OptimizeName;
    ACondition->OptimizeType = rows ? 0 : 2;
    ACondition->OptimizeName = name;
    THLVExprBuilder builder;
    builder.SetIndentationLevel(-1);
    builder.SetIncludePlan(true);
    builder.BuildExpr(ACondition);
    ACondition->OptimizeType = type;
    ACondition->OptimizeName = previous;
    return builder.ExpressionLiteral();
}

void THLVExecutionManager::AddPlanHeader(const char16_t* AKind)
{
    AddPlanLine(RepeatStr(u"=", 80));
    AddPlanLine(FormatText(u"SQL %s (Executed by Halvex %s Build %s)", {AKind, u"2.36", u"1"}));
    AddPlanLine(String());
    AddPlanLine(u"Note: The SQL  shown here is generated by Halvex and may not be exactly the same as the SQL that "
                u"was originally entered.  However, none of the differences alter the execution results in any "
                u"way.");
    AddPlanLine(RepeatStr(u"=", 80));
    AddPlanLine(String());
}

void THLVExecutionManager::AddPlanFooter(bool ACompleted, const char16_t* AVerb)
{
    if (!FWritePlan)
        return;
    AddPlanLine(RepeatStr(u"=", 80));
    AddPlanLine(FormatText(ACompleted ? u"%s row(s) %s in %s secs" : u"The execution was aborted, %s row(s) %s in %s secs",
                           {IntegerToStr(FAffectedRowCount), AVerb, FloatToText(FElapsedTime / 1000.0)}));
    AddPlanLine(RepeatStr(u"=", 80));
    AddPlanLine(String());
}

void THLVExecutionManager::AddWherePlan(const std::vector<THLVExprToken*>& AConditions)
{
    for (THLVExprToken* condition : AConditions) {
        AddPlanLine(u"The following filter condition was applied to the result set rows as they were generated:");
        AddPlanLine(String());
        THLVExprBuilder builder;
        builder.SetIndentationLevel(-1);
        builder.BuildExpr(condition);
        AddPlanLine(builder.ExpressionLiteral());
        AddPlanLine(String());
    }
}

void THLVExecutionManager::StartStatementPlan(const char16_t* AKind)
{
    FPlan.clear();
    FWritePlan = FWantExecutionPlan;
    if (!FWritePlan)
        return;
    AddPlanHeader(AKind);
    THLVExprBuilder builder;
    builder.SetIndentationLevel(-1);
    builder.SetIncludeLineBreaks(true);
    builder.BuildStatement(FStatement);
    // The statement's text begins with a line break.
    String text = builder.ExpressionLiteral();
    while (!text.empty() && (text.front() == u'\r' || text.front() == u'\n'))
        text.erase(0, 1);
    AddPlanLine(text);
    AddPlanLine(String());
    AddPlanLine(u"Target Table");
    AddPlanLine(RepeatStr(u"-", 12));
    AddPlanLine(String());
    AddPlanLine(FormatText(u"%s: %s rows", {TargetToken()->Name, IntegerToStr(Target().Cursor()->RowCount())}));
    AddPlanLine(String());
}

// ---- Statement manager ------------------------------------------------------------------------------------------------

namespace {

// Tables made, changed or dropped and privileges granted or revoked by other sessions count from now on: the
// catalog is read again when its file changed. A read replaces the catalog objects that compiled trees point into,
// so it comes before a statement holds its tree (the read invalidates the statements of the database, which compile
// again at their next execution), and not while a statement of the database runs (a procedure's statement inside a
// CALL: the caller's tree stays).
void ReadChangedCatalog(THLVLocalDatabaseManager& ADatabase, THLVLocalStatementManager* AStatement)
{
    THLVCatalogManager& catalog = *ADatabase.CatalogManager();
    if (ADatabase.ExecutingStatements() > 0 || catalog.ReadFindsNoChange())
        return;
    const int32_t counter = catalog.UpdateCounter();
    {
        THLVConfigReadGuard read(catalog);
    }
    if (AStatement != nullptr && catalog.UpdateCounter() != counter)
        AStatement->Invalidate();
}

} // namespace

THLVLocalStatementManager::THLVLocalStatementManager(THLVLocalDatabaseManager* ADatabase,
                                                     const String& AStatementText)
    : FDatabase(ADatabase)
{
    // (Compiled against the catalog as the file holds it: a table another session made is found.)
    ReadChangedCatalog(*ADatabase, nullptr);
    FStatement.SetCatalog(ADatabase->Catalog());
    FStatement.SetExpression(AStatementText);
    Prepare();
    // Known to the database from now on, so that every later change of its tables reaches it (not during Prepare:
    // a catalog read that opening the database makes would free the manager being prepared).
    ADatabase->AddLocalStatement(this);
}

void THLVLocalStatementManager::Prepare()
{
    FStatement.Compile();
    THLVExprToken* statement = FStatement.Tokens();
    // A new tree is checked in full.
    FLastCheck = {};
    FChecked.Valid = false;
    FDatabase->CheckStatementTables(statement, false, &FLastCheck);
    THLVLocalExprEvaluator* evaluator = &FDatabase->LocalSession()->Evaluator();
    if (statement != nullptr && statement->TokenType == ttDYNSTATEMENT) {
        switch (statement->TokenOperator) {
        case toINSERT: FManager = std::make_unique<THLVInsertManager>(evaluator, FDatabase, statement); break;
        case toUPDATE: FManager = std::make_unique<THLVUpdateManager>(evaluator, FDatabase, statement); break;
        case toDELETE: FManager = std::make_unique<THLVDeleteManager>(evaluator, FDatabase, statement); break;
        default: break;
        }
    } else if (statement != nullptr && statement->TokenType == ttQUERY)
        FManager = std::make_unique<THLVQueryManager>(evaluator, FDatabase, statement);
    if (FManager != nullptr)
        FManager->Prepare();
}

void THLVLocalStatementManager::Invalidate()
{
    if (FExecuting || FManager == nullptr)
        return;
    FManager.reset();
    // The tree is released too while the catalog objects it names still exist.
    FStatement.Decompile();
    FInvalidated = true;
}

void THLVLocalStatementManager::PrepareAgainWhenInvalidated()
{
    if (!FInvalidated)
        return;
    // Compiled again against the catalog as it is now; a failure (a table dropped meanwhile) leaves the statement
    // invalidated, to be tried again at the next Execute.
    FManager.reset();
    FStatement.Decompile();
    Prepare();
    FInvalidated = false;
}

THLVLocalStatementManager::~THLVLocalStatementManager()
{
    // The execution manager borrows the tree: it goes first.
    FManager.reset();
    FDatabase->RemoveLocalStatement(this);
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
    PrepareAgainWhenInvalidated();
    auto values = std::make_unique<THLVParamValues>(FDatabase->LocalSession()->Evaluator().CharacterSet());
    THLVExprToken* list = ParameterList();
    for (int32_t i = 0; i < CountOf(list); ++i) {
        THLVExprToken* token = list->Argument(i);
        AddParamLike(*values, *token, token->TokenOperator == toOUTPUT ? HLV_PARAM_OUTPUT : HLV_PARAM_INPUT);
    }
    return values;
}

namespace {

// The entry of a slow statement in the engine's list (apart from the test below, which every execution makes).
[[gnu::noinline]] void AddSlowStatement(THLVLocalDatabaseManager& ADatabase, THLVEngineManager* AEngine,
                                        const String& AText, uint32_t AElapsedTime, int32_t ARowsAffected)
{
    THLVLocalSessionManager& session = *ADatabase.LocalSession();
    AEngine->LoggedStatements().Add(session.GetCurrentUserName(), session.ProcessName(), session.Handle(),
                                    session.Name(), session.Description(), ADatabase.Name(), AText, AElapsedTime,
                                    ARowsAffected);
}

// A statement that ran at least the engine's minimum execution time while statement logging is on joins the engine's
// list of slow statements (every kind of statement; a failed one never).
inline void LogSlowStatement(THLVLocalDatabaseManager& ADatabase, const String& AText, uint32_t AElapsedTime,
                             int32_t ARowsAffected)
{
    THLVEngineManager* engine = ADatabase.LocalSession()->EngineManager();
    if (engine != nullptr && engine->Settings().StatementLogging() &&
        AElapsedTime >= engine->Settings().MinStatementExecutionTime())
        AddSlowStatement(ADatabase, engine, AText, AElapsedTime, ARowsAffected);
}

} // namespace

bool THLVLocalStatementManager::CheckedFrameHolds() const
{
    if (!FChecked.Valid || FInvalidated || FChecked.Stamp != HLVDefinitionStamp())
        return false;
    THLVLocalSessionManager& session = *FDatabase->LocalSession();
    // (Other processes' changes reach the files alone: a file that changed is read, the full way.)
    return FChecked.User == session.CurrentUser() && FChecked.RoleGrants == session.Config()->RoleGrantGeneration() &&
           FDatabase->CatalogManager()->ReadFindsNoChange() && session.ConfigManager()->ReadFindsNoChange();
}

std::unique_ptr<THLVCursor> THLVLocalStatementManager::Execute()
{
    FAffectedRowCount = 0;
    FElapsedTime = 0;
    // (The checks below either pass as they did for the last execution, or they run; the stamp is taken before
    // they read anything.)
    const bool checked = CheckedFrameHolds();
    const uint64_t stamp = checked ? 0 : HLVDefinitionStamp();
    // (A changed catalog invalidates this statement too: it compiles again here.)
    if (!checked) {
        ReadChangedCatalog(*FDatabase, this);
        PrepareAgainWhenInvalidated();
    }
    // Every statement counts on the database while it runs: a catalog read under it waits until it ends.
    struct TExecutingGuard {
        bool& Flag;
        THLVLocalDatabaseManager* Database;
        TExecutingGuard(bool& AFlag, THLVLocalDatabaseManager* ADatabase) : Flag(AFlag), Database(ADatabase)
        {
            Flag = true;
            if (Database != nullptr)
                Database->StatementStarted();
        }
        ~TExecutingGuard()
        {
            Flag = false;
            if (Database != nullptr)
                Database->StatementFinished();
        }
    } executing{FExecuting, FDatabase};
    if (!checked) {
        FChecked.Valid = false;
        FDatabase->CheckStatementTables(FStatement.Tokens(), false, &FLastCheck);
        // (The system user's check leaves the last passed check as it was: it is made every time.)
        THLVLocalSessionManager& owner = *FDatabase->LocalSession();
        if (FLastCheck.Passed && FLastCheck.User == owner.CurrentUser() && !owner.IsSystemUser() && !FInvalidated)
            FChecked = {true, stamp, owner.Config()->RoleGrantGeneration(), owner.CurrentUser()};
    }
    THLVLocalExprEvaluator& session = FDatabase->LocalSession()->Evaluator();
    // Subqueries that do not read the outer rows are built once in this execution.
    session.BeginStatementExecution();
    // The parameter values go into the statement's parameter tokens, which every ? reads.
    // (An execution manager may read a parameter from the caller's value itself: its token is then left as it is;
    // the manager forgets the values when the execution ends.)
    THLVExprToken* list = ParameterList();
    struct TGivenParameters {
        THLVExecutionManager* Manager;
        ~TGivenParameters()
        {
            if (Manager != nullptr)
                Manager->ForgetParameters();
        }
    } given{FManager.get()};
    THLVParamValues& params = ParamValues();
    const int32_t parameterCount = CountOf(list);
    const int32_t givenCount = params.Count();
    bool anyOutput = false;
    // (Where the last execution's manager took every value, all of them input ones, and the tree stands, the
    // tokens are set up and only whether each value still copies unchanged is asked; else each goes the full way.)
    bool taken = checked && FManagerTakesAll && givenCount == parameterCount;
    for (int32_t i = 0; taken && i < parameterCount; ++i)
        taken = FManager->TakeParameter(i, *params.Items(i), *list->Argument(i)->Value);
    if (taken)
        FManager->NoteEveryParameterTaken(static_cast<size_t>(parameterCount));
    if (!taken) {
        FManagerTakesAll = FManager != nullptr && givenCount == parameterCount;
        for (int32_t i = 0; i < parameterCount; ++i) {
            THLVExprToken* token = list->Argument(i);
            if (token->Value == nullptr)
                session.SetupTokenValue(token);
            anyOutput = anyOutput || token->TokenOperator == toOUTPUT;
            if (i < givenCount && token->TokenOperator != toOUTPUT) {
                THLVValue& param = *params.Items(i);
                if (FManager == nullptr || !FManager->TakeParameter(i, param, *token->Value)) {
                    token->Value->Assign(param);
                    FManagerTakesAll = false;
                }
            } else {
                token->Value->SetNull(true);
                FManagerTakesAll = false;
            }
        }
    }
    if (FManager != nullptr) {
        FManager->SetWantExecutionPlan(WantExecutionPlan);
        {
            // A query or a data change is one progress-reporting operation of the session: its row loops report at
            // the session's progress interval (only ask whether to stop when it runs inside another operation).
            THLVProgressScope progress(FDatabase->LocalSession());
            FStmtResult = FManager->Execute();
        }
        FAffectedRowCount = FManager->AffectedRowCount();
        FElapsedTime = FManager->ElapsedTime();
        // Output parameters take the values the statement gave them.
        for (int32_t i = 0; anyOutput && i < CountOf(list) && i < ParamValues().Count(); ++i)
            if (list->Argument(i)->TokenOperator == toOUTPUT)
                ParamValues().Items(i)->Assign(*list->Argument(i)->Value);
        LogSlowStatement(*FDatabase, FStatement.Expression(), FElapsedTime, FAffectedRowCount);
        // (Prepare made a query manager for a query: its type is known without a dynamic cast at every execution.)
        if (FStatement.Tokens()->TokenType != ttQUERY)
            return nullptr;
        std::unique_ptr<THLVCursor> result = static_cast<THLVQueryManager*>(FManager.get())->TakeResult();
        // A result that reads the table itself keeps the session from closing the table under it.
        if (auto* local = dynamic_cast<THLVLocalCursor*>(result.get()))
            local->JoinTableCursors();
        return result;
    }
    const auto started = std::chrono::steady_clock::now();
    THLVLocalExprEvaluator& evaluator = session;
    THLVEvaluatorContext context;
    context.SetDatabaseManager(FDatabase);
    TContextScope scope(evaluator, context);
    // START TRANSACTION, COMMIT and ROLLBACK run as they do inside a script, on this statement's database.
    if (FStatement.Tokens() != nullptr && FStatement.Tokens()->TokenType == ttCONTROL)
        evaluator.ExecuteControl(FStatement.Tokens());
    else
        evaluator.ExecuteStatement(FStatement.Tokens());
    FStmtResult = true;
    FElapsedTime = MillisecondsSince(started);
    LogSlowStatement(*FDatabase, FStatement.Expression(), FElapsedTime, FAffectedRowCount);
    return nullptr;
}

} // namespace hlv
