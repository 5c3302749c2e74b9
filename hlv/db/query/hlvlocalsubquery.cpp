// Subqueries of the local engine: the value of a scalar, IN or EXISTS subquery and the evaluator's hooks that read
// it. The subquery's own query manager builds its result table; its rows are read by number.
#include <algorithm>
#include <cmath>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/db/cursor/hlvlocalindexcursor.h"
#include "hlv/db/query/hlvlocalquery.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/statement/hlvlocaleval.h"
#include "hlv/db/statement/hlvlocalstmt.h"
#include "hlv/db/statement/hlvlocalstmt_shared.h"
#include "hlv/db/statement/hlvlocalvalues.h"
#include "hlv/sql/hlvparser.h"
#include "hlv/sql/hlvbuilder.h"
#include "hlv/storage/hlvrowset.h"

namespace hlv {

namespace {

// Where a single value is wanted: not under IN, NOT IN or EXISTS, and not a derived table or a set operand.
bool WantsScalar(const THLVExprToken* AQuery)
{
    const THLVExprToken* upper = AQuery->UpperToken;
    if (upper == nullptr || upper->TokenType == ttQUERY)
        return false;
    switch (upper->TokenOperator) {
    case toDERIVED:
    case toEXISTS:
    case toIN:
    case toNOTIN: return false;
    default: return true;
    }
}

// Where only the presence of rows, one of their values or the single value is asked for (EXISTS, IN, NOT IN, a
// scalar subquery): the order of the rows does not show.
bool AskedWithoutOrder(const THLVExprToken* AQuery)
{
    const THLVExprToken* upper = AQuery->UpperToken;
    if (upper == nullptr || upper->TokenType == ttQUERY)
        return false;
    return upper->TokenOperator != toDERIVED;
}

} // namespace

THLVQueryValue::THLVQueryValue(THLVLocalExprEvaluator* AEvaluator, THLVExprToken* AToken, int32_t ACharacterSetToUse)
    : THLVContainedValue(ACharacterSetToUse), FEvaluator(AEvaluator), FToken(AToken)
{
}

THLVQueryValue::~THLVQueryValue() = default;

THLVQueryValue* THLVQueryValue::Of(THLVExprToken* AToken)
{
    return AToken != nullptr ? dynamic_cast<THLVQueryValue*>(AToken->Value.get()) : nullptr;
}

void THLVQueryValue::Execute()
{
    const uint64_t execution = FEvaluator->StatementExecution();
    if (FExecuted && FToken->TokenOperator != toCORRELATED && execution == FExecution)
        return;
    if (FManager == nullptr) {
        THLVEvaluatorContext* context = FEvaluator->Context();
        THLVLocalDatabaseManager* database = context != nullptr ? context->CurrentDatabaseManager() : nullptr;
        if (database == nullptr)
            RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"A subquery needs a current database"});
        FManager = std::make_unique<THLVQueryManager>(FEvaluator, database, FToken);
        FManager->SetSubquery();
        if (AskedWithoutOrder(FToken))
            FManager->SetOrderFree();
    }
    FExecuted = false;
    FSeekAnswered = false;
    if (FToken->TokenOperator == toCORRELATED && ExecuteBySeek()) {
        FSeekAnswered = true;
        FExecuted = true;
        FExecution = execution;
        return;
    }
    FManager->Execute();
    ++FBuilds;
    FExecuted = true;
    FExecution = execution;
    // The scalar value where one is wanted: the first column of the only row, NULL without a row. A query of several
    // columns gives the values of its row (compared as a row value), all NULL without a row.
    SetNull(true);
    FRow.clear();
    if (!WantsScalar(FToken))
        return;
    const int32_t columns = FManager->ResultColumnCount();
    if (columns > 1)
        for (int32_t i = 0; i < columns; ++i) {
            FRow.push_back(ContainedCopy(FManager->ResultValue(i)));
            FRow.back()->SetNull(true);
        }
    int32_t rows = 0;
    for (int32_t number = 1; number <= FManager->ResultLastNumber(); ++number) {
        if (!FManager->ReadResultRow(number))
            continue;
        if (++rows > 1) {
            THLVExprBuilder builder;
            builder.SetIndentationLevel(-1);
            builder.BuildQuery(FToken, true);
            RaiseError(HLV_ERROR_VALUE, HLV_MSG_VALUE,
                       {u"query", TrimSpacesAndLineBreaks(builder.ExpressionLiteral()),
                        u"A scalar query can only return a single value"});
        }
        if (columns <= 1) {
            Assign(FManager->ResultValue(0));
            continue;
        }
        // (The query's own value stands for no single column here: it only says whether there is a row.)
        SetNullFlag(false);
        for (int32_t i = 0; i < columns; ++i)
            FRow[static_cast<size_t>(i)]->Assign(FManager->ResultValue(i));
    }
}

namespace {

bool WholeNumberType(int32_t AType)
{
    return AType == HLV_TYPE_SMALLINT || AType == HLV_TYPE_INTEGER || AType == HLV_TYPE_BIGINT;
}

// Whether the expression reads nothing but the columns of ATable, constants and operators on them; AOuterToo: columns
// of other (outer) tables too, for a condition the search tests on the rows it finds as the build's filter would.
bool ReadsOnlyTable(THLVExprToken* AToken, const THLVExprToken* ATable, bool AOuterToo = false)
{
    if (AToken == nullptr)
        return true;
    switch (AToken->TokenType) {
    case ttCONST: break;
    case ttCOLUMNREF:
    case ttLINKEDCOLUMNREF:
        if (AToken->SourceToken == ATable ? AToken->TokenType != ttCOLUMNREF || AToken->Position < 0
                                          : !AOuterToo || AToken->SourceToken == nullptr)
            return false;
        break;
    case ttBINARY:
    case ttUNARY:
        if (AOuterToo && AToken->PartialLength != 0)
            return false;
        break;
    default: return false;
    }
    if (!ReadsOnlyTable(AToken->LeftToken(), ATable, AOuterToo) ||
        !ReadsOnlyTable(AToken->RightToken(), ATable, AOuterToo))
        return false;
    for (int32_t i = 0; i < AToken->NumArguments(); ++i)
        if (!ReadsOnlyTable(AToken->Argument(i), ATable, AOuterToo))
            return false;
    return true;
}

// Types whose values the search compares as the build does, equal values alike (no float's signed zero).
bool ComparedExactly(int32_t AType)
{
    switch (AType) {
    case HLV_TYPE_CHAR:
    case HLV_TYPE_DECIMAL:
    case HLV_TYPE_DATE:
    case HLV_TYPE_TIME:
    case HLV_TYPE_TIMESTAMP: return true;
    default: return WholeNumberType(AType);
    }
}

// Whether SUM (or AVG: AAverage) of values of AArgument's type, typed AResult, is one the search adds up: whole
// numbers into the wider whole number the sum takes (the average keeps the argument's type), decimals as their scaled
// whole numbers.
bool SummedExactly(int32_t AArgument, int32_t AResult, bool AAverage)
{
    if (AAverage)
        return AResult == AArgument && (WholeNumberType(AArgument) || AArgument == HLV_TYPE_DECIMAL);
    switch (AArgument) {
    case HLV_TYPE_SMALLINT: return AResult == HLV_TYPE_INTEGER;
    case HLV_TYPE_INTEGER:
    case HLV_TYPE_BIGINT: return AResult == HLV_TYPE_BIGINT;
    case HLV_TYPE_DECIMAL: return AResult == HLV_TYPE_DECIMAL;
    default: return false;
    }
}

} // namespace

bool THLVQueryValue::SeekShape()
{
    THLVExprToken* query = FToken;
    const THLVExprToken* upper = query->UpperToken;
    FSeekExists = upper != nullptr && upper->TokenType == ttFUNCREF && upper->TokenOperator == toEXISTS;
    FSeekIn = upper != nullptr && upper->TokenType == ttEXTBINARY &&
              (upper->TokenOperator == toIN || upper->TokenOperator == toNOTIN);
    if ((!FSeekExists && !FSeekIn && !WantsScalar(query)) || query->TokenType != ttQUERY ||
        query->NumArguments() > HLV_QUERY_SLOT_FIRST_OPTION)
        return false;
    // (Under IN the order of the rows does not show: the ORDER BY an IN subquery is given is no obstacle.)
    for (const int32_t slot : {HLV_QUERY_SLOT_INTO, HLV_QUERY_SLOT_WHERE, HLV_QUERY_SLOT_GROUP_BY,
                               HLV_QUERY_SLOT_HAVING, HLV_QUERY_SLOT_SET_OPERATION, HLV_QUERY_SLOT_ORDER_BY})
        if (CountOf(Slot(query, slot)) != 0 && (!FSeekIn || slot != HLV_QUERY_SLOT_ORDER_BY))
            return false;
    THLVExprToken* select = Slot(query, HLV_QUERY_SLOT_SELECT);
    THLVExprToken* from = Slot(query, HLV_QUERY_SLOT_FROM);
    if (CountOf(select) < 1 || CountOf(from) != 1)
        return false;
    THLVExprToken* table = from->Argument(0);
    THLVExprToken* item = select->Argument(0);
    // One item, save under EXISTS; an AVG item brings the SUM and COUNT it is computed from as hidden items of
    // their own (the search computes them itself).
    if (CountOf(select) != 1 && !FSeekExists) {
        THLVExprToken* average = item != nullptr && item->NumArguments() >= 1 ? item->Argument(0) : nullptr;
        if (average == nullptr || average->TokenType != ttFUNCREF || average->TokenOperator != toAVG ||
            CountOf(select) != average->NumArguments())
            return false;
        for (int32_t i = 1; i < CountOf(select); ++i) {
            THLVExprToken* part = select->Argument(i);
            if (part == nullptr || !part->Hidden)
                return false;
        }
    }
    // Under EXISTS no item may be an aggregate (whose one row is there without any row of the table).
    for (int32_t i = 0; FSeekExists && i < CountOf(select); ++i) {
        THLVExprToken* each = select->Argument(i);
        if (each == nullptr || each->NumArguments() < 1 || !ReadsOnlyTable(each->Argument(0), table))
            return false;
    }
    if (table == nullptr || table->TokenType != ttTABLEREF || table->NumArguments() <= HLV_TABLE_SLOT_CONDITIONS ||
        table->Argument(HLV_TABLE_SLOT_DERIVED_QUERY) != nullptr ||
        CountOf(table->NumArguments() > HLV_TABLE_SLOT_JOINS ? table->Argument(HLV_TABLE_SLOT_JOINS) : nullptr) != 0 ||
        item == nullptr || item->Hidden || item->NumArguments() < 1)
        return false;
    // The item, or the argument of its aggregate: over one row at most COUNT(*) is 0 or 1, COUNT of a value 1 when
    // the row's value is not NULL, MIN and MAX the row's value (NULL without a row). SUM and AVG of whole numbers
    // and decimals are added up exactly (see ExecuteBySeek); other types (a float sum depends on the order of its
    // rows), other aggregates and the DISTINCT forms take the build.
    THLVExprToken* expression = item->Argument(0);
    THLVTokenOperator aggregate = toNONE;
    if (expression != nullptr && expression->TokenType == ttFUNCREF && IsAggregateOperator(expression->TokenOperator)) {
        aggregate = expression->TokenOperator;
        // (AVG carries the SUM and COUNT it is computed from as further arguments.)
        const bool average = aggregate == toAVG;
        THLVExprToken* argument =
            expression->NumArguments() == 1 || (average && expression->NumArguments() >= 1) ? expression->Argument(0)
                                                                                              : nullptr;
        // (COUNT(DISTINCT) keeps the distinct values; SUM and AVG of distinct values take the build.)
        FSeekDistinct = expression->TokenID != 0;
        if (argument == nullptr || (FSeekDistinct && aggregate != toCOUNT))
            return false;
        const bool countRows = aggregate == toCOUNT && argument->TokenType == ttCOLUMNREF && argument->Name == u"*";
        if (countRows && FSeekDistinct)
            return false;
        if (countRows)
            argument = nullptr;
        const bool summed = aggregate == toSUM || average;
        if ((aggregate == toCOUNT && expression->DataType() != HLV_TYPE_INTEGER) ||
            ((aggregate == toMIN || aggregate == toMAX) && argument->DataType() != expression->DataType()) ||
            (summed && !SummedExactly(argument->DataType(), expression->DataType(), average)) ||
            (aggregate != toCOUNT && aggregate != toMIN && aggregate != toMAX && !summed) ||
            (argument != nullptr && !ReadsOnlyTable(argument, table)))
            return false;
        expression = argument;
    } else if (!ReadsOnlyTable(expression, table))
        return false;
    // Under IN a whole number, or a column of an exact type as it stands (its result column is of its own type and
    // holds its value), compared as the build compares its result column's value; no aggregate.
    if (FSeekIn && (aggregate != toNONE || (!WholeNumberType(expression->DataType()) &&
                                            (expression->TokenType != ttCOLUMNREF ||
                                             !ComparedExactly(expression->DataType())))))
        return false;
    // Every condition is either of the key's shape (a whole-number column of the table equal to an outer column,
    // as a filter's linked reference reads it), a candidate for the search, or one tested on the rows found.
    // (An AND of conditions is taken apart: it holds when each of its parts does.)
    THLVExprToken* conditions = table->Argument(HLV_TABLE_SLOT_CONDITIONS);
    FSeekConditions.clear();
    FSeekKeys.clear();
    std::vector<THLVExprToken*> pending;
    for (int32_t i = CountOf(conditions) - 1; i >= 0; --i)
        pending.push_back(conditions->Argument(i));
    while (!pending.empty()) {
        THLVExprToken* condition = pending.back();
        pending.pop_back();
        if (condition == nullptr)
            return false;
        if (condition->TokenType == ttBINARY && condition->TokenOperator == toAND) {
            pending.push_back(condition->RightToken());
            pending.push_back(condition->LeftToken());
            continue;
        }
        FSeekConditions.push_back(condition);
        if (condition->TokenType != ttBINARY || condition->TokenOperator != toEQ || condition->PartialLength != 0)
            continue;
        THLVExprToken* column = condition->LeftToken();
        THLVExprToken* outer = condition->RightToken();
        if (column == nullptr || outer == nullptr)
            continue;
        if (column->SourceToken != table)
            std::swap(column, outer);
        if (column->TokenType == ttCOLUMNREF && column->SourceToken == table && column->Position >= 0 &&
            WholeNumberType(column->DataType()) &&
            (outer->TokenType == ttCOLUMNREF || outer->TokenType == ttLINKEDCOLUMNREF) &&
            outer->SourceToken != nullptr && outer->SourceToken != table && WholeNumberType(outer->DataType()))
            FSeekKeys.push_back({condition, column, outer});
    }
    if (FSeekKeys.empty())
        return false;
    for (THLVExprToken* condition : FSeekConditions)
        if (!ReadsOnlyTable(condition, table, true))
            return false;
    FSeekTable = table;
    FSeekItem = expression;
    FSeekAggregate = aggregate;
    FSeekType = item->Argument(0);
    return true;
}

bool THLVQueryValue::ExecuteBySeek()
{
    if (FSeekShape < 0)
        FSeekShape = SeekShape() ? 1 : 0;
    if (FSeekShape == 0)
        return false;
    // The table opened as the manager's build opens it, or brought up to date (the search places its row).
    THLVCursorValue* table = THLVCursorValue::Of(FSeekTable);
    if (table != nullptr && table->Cursor() != nullptr)
        table->RefreshForSeek();
    else {
        FEvaluator->EvaluateTableReference(FSeekTable);
        table = THLVCursorValue::Of(FSeekTable);
    }
    if (table == nullptr || table->Cursor() == nullptr)
        return false;
    // The key searched: the first candidate whose column has a unique index, else the first with a plain one.
    int32_t index = -1;
    bool unique = false;
    for (const TSeekKey& key : FSeekKeys)
        if ((index = table->Cursor()->UniqueIntegerIndex(key.Column->Position)) >= 0) {
            unique = true;
            FSeekKey = key.Condition;
            FSeekColumn = key.Column;
            FSeekOuter = key.Outer;
            break;
        }
    for (size_t i = 0; !unique && i < FSeekKeys.size(); ++i)
        if ((index = table->Cursor()->EqualIntegerIndex(FSeekKeys[i].Column->Position)) >= 0) {
            FSeekKey = FSeekKeys[i].Condition;
            FSeekColumn = FSeekKeys[i].Column;
            FSeekOuter = FSeekKeys[i].Outer;
            break;
        }
    // No index: the rows are keyed by the first candidate's column, once in the statement's execution.
    int32_t byColumn = -1;
    if (index < 0) {
        FSeekKey = FSeekKeys[0].Condition;
        FSeekColumn = FSeekKeys[0].Column;
        FSeekOuter = FSeekKeys[0].Outer;
        byColumn = FSeekColumn->Position;
    }
    // (MIN, MAX and COUNT(DISTINCT) over several rows compare values of exact types only.)
    if ((!unique && (FSeekAggregate == toMIN || FSeekAggregate == toMAX || FSeekDistinct) &&
                      !ComparedExactly(FSeekItem->DataType()))) {
        FSeekShape = 0;
        return false;
    }
    FEvaluator->Evaluate(FSeekOuter);
    THLVValue& outer = *FSeekOuter->Value;
    if (FSeekIn) {
        // The rows are walked when the tested value is known (Contains).
        FSeekInTable = table;
        FSeekInIndex = unique ? index : -1 - index;
        FSeekInColumn = byColumn;
        FSeekInNull = outer.Null();
        FSeekInKey = FSeekInNull ? 0 : outer.AsLargeInt();
        FRow.clear();
        return true;
    }
    // No row equals NULL: the value is as without a row.
    int32_t found = 0;
    int32_t counted = 0;
    bool kept = false;
    TSeekSum sum;
    const bool summed = FSeekAggregate == toSUM || FSeekAggregate == toAVG;
    if (outer.Null())
        found = 0;
    else if (FSeekExists && FSeekConditions.size() == 1 && byColumn < 0) {
        // Whether a row has the key is the index's to say: no row is read.
        found = table->SeekAnyRow(index, unique, outer.AsLargeInt());
    } else if (unique) {
        found = table->SeekActiveRow(index, outer.AsLargeInt());
        if (found > 0 && !SeekRowMatches())
            found = 0;
        if (found > 0 && summed && !AddToSeekSum(sum))
            return false;
    } else {
        bool tooMany = false;
        bool unsure = false;
        int32_t matched = 0;
        FSeekNumbers.clear();
        if (FSeekValues != nullptr)
            FSeekValues->FreeValues();
        const bool numbers = WholeNumberType(FSeekItem != nullptr ? FSeekItem->DataType() : HLV_TYPE_NONE);
        const auto visit = [&] {
            if (!SeekRowMatches())
                return true;
            ++matched;
            if (FSeekExists)
                return false;
            switch (FSeekAggregate) {
            case toSUM:
            case toAVG: return AddToSeekSum(sum);
            case toNONE:
                // A second row: the build raises the error of a scalar query with several rows.
                if (kept) {
                    tooMany = true;
                    return false;
                }
                FEvaluator->Evaluate(FSeekItem);
                Assign(*FSeekItem->Value);
                kept = true;
                return true;
            case toCOUNT: {
                if (FSeekItem == nullptr) {
                    ++counted;
                    return true;
                }
                FEvaluator->Evaluate(FSeekItem);
                THLVValue& value = *FSeekItem->Value;
                if (value.Null())
                    return true;
                if (!FSeekDistinct)
                    ++counted;
                else if (numbers)
                    FSeekNumbers.push_back(value.AsLargeInt());
                else {
                    // (Compared as the build's DISTINCT compares: by the value's own collation.)
                    if (FSeekValues == nullptr)
                        FSeekValues = std::make_unique<THLVAggregateValues>(CharacterSet());
                    FSeekValues->AddValue(value, true);
                }
                return true;
            }
            default: {
                FEvaluator->Evaluate(FSeekItem);
                THLVValue& value = *FSeekItem->Value;
                if (value.Null())
                    return true;
                if (FSeekBest == nullptr)
                    FSeekBest = std::make_unique<THLVContainedValue>(CharacterSet());
                if (!kept) {
                    FSeekBest->SetRaiseTruncationErrors(false);
                    FSeekBest->SetDataType(value.DataType());
                    FSeekBest->SetSubType(value.SubType());
                    FSeekBest->SetScale(value.Scale());
                    FSeekBest->SetCollation(value.Collation());
                    FSeekBest->Assign(value);
                    kept = true;
                    return true;
                }
                if (numbers) {
                    if (FSeekAggregate == toMIN ? value.AsLargeInt() < FSeekBest->AsLargeInt()
                                                : value.AsLargeInt() > FSeekBest->AsLargeInt())
                        FSeekBest->Assign(value);
                    return true;
                }
                // As the build's MIN and MAX compare (by the argument's collation), the first of equal values kept.
                // Values equal by the collation but written differently would make the answer depend on the order
                // the rows are read in: the build answers then.
                const int32_t order = FSeekBest->Compare(value, 0, false, FSeekItem->Collation);
                if (order == (FSeekAggregate == toMIN ? 1 : -1))
                    FSeekBest->Assign(value);
                else if (order == 0 && FSeekBest->AsString() != value.AsString()) {
                    unsure = true;
                    return false;
                }
                return true;
            }
            }
        };
        found = byColumn >= 0 ? table->SeekActiveColumnRows(byColumn, outer.AsLargeInt(), visit)
                              : table->SeekActiveRows(index, outer.AsLargeInt(), visit);
        if (tooMany || unsure)
            return false;
        if (found > 0)
            found = matched;
        if (FSeekDistinct && FSeekAggregate == toCOUNT) {
            if (numbers) {
                std::sort(FSeekNumbers.begin(), FSeekNumbers.end());
                counted = static_cast<int32_t>(std::unique(FSeekNumbers.begin(), FSeekNumbers.end()) -
                                               FSeekNumbers.begin());
            } else
                counted = FSeekValues != nullptr ? FSeekValues->NumValues() : 0;
        }
    }
    if (found < 0 || sum.Unsure)
        return false;
    FRow.clear();
    FSeekHasRow = found > 0;
    if (FSeekExists)
        return true;
    if (summed)
        return SetSeekSum(sum);
    if (FSeekAggregate == toCOUNT) {
        if (unique && found > 0) {
            counted = 1;
            if (FSeekItem != nullptr) {
                FEvaluator->Evaluate(FSeekItem);
                counted = FSeekItem->Value->Null() ? 0 : 1;
            }
        }
        SetAsInteger(counted);
        return true;
    }
    if (found == 0 || (!unique && !kept)) {
        SetNull(true);
        return true;
    }
    if (!unique) {
        // The only row's item was assigned as it was read; MIN and MAX take the value kept.
        if (FSeekAggregate != toNONE)
            Assign(*FSeekBest);
        return true;
    }
    FEvaluator->Evaluate(FSeekItem);
    Assign(*FSeekItem->Value);
    return true;
}

bool THLVQueryValue::SeekRowMatches()
{
    for (THLVExprToken* condition : FSeekConditions)
        if (condition != FSeekKey) {
            // (As a filter takes a row: only a condition that is true, not NULL.)
            FEvaluator->Evaluate(condition);
            THLVValue& value = *condition->Value;
            if (value.Null() || !value.AsBoolean())
                return false;
        }
    return true;
}

bool THLVQueryValue::AddToSeekSum(TSeekSum& ASum)
{
    FEvaluator->Evaluate(FSeekItem);
    THLVValue& value = *FSeekItem->Value;
    if (value.Null())
        return true;
    // A value of another type than the argument's is converted by the build: it answers then.
    if (value.DataType() != FSeekItem->DataType()) {
        ASum.Unsure = true;
        return false;
    }
    const int64_t number = value.DataType() == HLV_TYPE_DECIMAL ? value.AsCurrency().Scaled : value.AsLargeInt();
    int64_t& part = number < 0 ? ASum.Negative : ASum.Positive;
    if (__builtin_add_overflow(part, number, &part)) {
        ASum.Unsure = true;
        return false;
    }
    ++ASum.Count;
    return true;
}

bool THLVQueryValue::SetSeekSum(const TSeekSum& ASum)
{
    // The build adds the rows in its own order and raises an error when a partial sum leaves the sum's type. Every
    // partial sum, in any order, lies between the sum of the negative values and that of the positive ones: when
    // both fit, no order overflows and the total is exact; otherwise the build answers (and raises as before).
    const bool narrow = FSeekItem->DataType() == HLV_TYPE_SMALLINT;
    const int64_t low = narrow ? INT32_MIN : INT64_MIN;
    const int64_t high = narrow ? INT32_MAX : INT64_MAX;
    if (ASum.Positive > high || ASum.Negative < low)
        return false;
    // SUM and AVG of no value are NULL.
    if (ASum.Count == 0) {
        SetNull(true);
        return true;
    }
    const int64_t total = ASum.Positive + ASum.Negative;
    if (FSeekBest == nullptr)
        FSeekBest = std::make_unique<THLVContainedValue>(CharacterSet());
    THLVContainedValue& result = *FSeekBest;
    // (A decimal keeps the aggregate's scale: the value is rounded to it as the build's result column rounds.)
    result.SetDataType(FSeekType->DataType());
    result.SetSubType(FSeekType->SubType());
    result.SetScale(FSeekType->Scale());
    if (FSeekAggregate == toAVG && FSeekType->DataType() == HLV_TYPE_DECIMAL)
        // As the build divides a decimal sum: the scaled number's quotient rounded to the nearest.
        result.SetAsCurrency(Currency(static_cast<int64_t>(
            std::nearbyint(static_cast<double>(total) / static_cast<double>(ASum.Count)))));
    else {
        // A whole-number average is the quotient truncated toward zero, of the argument's type.
        const int64_t number = FSeekAggregate == toAVG ? total / ASum.Count : total;
        switch (FSeekType->DataType()) {
        case HLV_TYPE_SMALLINT: result.SetAsSmallInt(static_cast<int16_t>(number)); break;
        case HLV_TYPE_INTEGER: result.SetAsInteger(static_cast<int32_t>(number)); break;
        case HLV_TYPE_DECIMAL: result.SetAsCurrency(Currency(number)); break;
        default: result.SetAsLargeInt(number); break;
        }
    }
    Assign(result);
    return true;
}

THLVValue* THLVQueryValue::RowElement(int32_t AIndex)
{
    return AIndex >= 0 && AIndex < RowElementCount() ? FRow[static_cast<size_t>(AIndex)].get() : nullptr;
}

bool THLVQueryValue::HasRows()
{
    if (FSeekAnswered && !FSeekIn)
        return FSeekHasRow;
    BuildInstead();
    for (int32_t number = 1; FManager != nullptr && number <= FManager->ResultLastNumber(); ++number)
        if (FManager->ReadResultRow(number))
            return true;
    return false;
}

int32_t THLVQueryValue::SeekContains(THLVValue& AValue, int32_t APartialLength, int32_t ACollation, bool& ASawNull)
{
    ASawNull = false;
    // No row has a NULL key.
    if (FSeekInNull)
        return 0;
    bool found = false;
    bool unsure = false;
    const auto test = [&] {
        if (!SeekRowMatches())
            return true;
        FEvaluator->Evaluate(FSeekItem);
        THLVValue& value = *FSeekItem->Value;
        if (value.DataType() != FSeekItem->DataType()) {
            unsure = true;
            return false;
        }
        if (value.AnyNull())
            ASawNull = true;
        else if (AValue.Compare(value, APartialLength, false, ACollation) == 0)
            found = true;
        return !found;
    };
    int32_t answer = 0;
    if (FSeekInColumn >= 0)
        answer = FSeekInTable->SeekActiveColumnRows(FSeekInColumn, FSeekInKey, test);
    else if (FSeekInIndex >= 0) {
        answer = FSeekInTable->SeekActiveRow(FSeekInIndex, FSeekInKey);
        if (answer > 0)
            test();
    } else
        answer = FSeekInTable->SeekActiveRows(-1 - FSeekInIndex, FSeekInKey, test);
    if (answer < 0 || unsure)
        return -1;
    return found ? 1 : 0;
}

void THLVQueryValue::BuildInstead()
{
    if (!FSeekAnswered)
        return;
    FSeekAnswered = false;
    FManager->Execute();
    ++FBuilds;
}

bool THLVQueryValue::ReadNumbers()
{
    TResultNumbers& numbers = FNumbers;
    if (numbers.Build != FBuilds) {
        numbers = TResultNumbers();
        numbers.Build = FBuilds;
    }
    if (numbers.Refused || numbers.Ready)
        return !numbers.Refused;
    for (int32_t number = 1; number <= FManager->ResultLastNumber() && !numbers.Refused; ++number) {
        if (!FManager->ReadResultRow(number))
            continue;
        THLVValue& value = FManager->ResultValue(0);
        if (value.AnyNull())
            numbers.SawNull = true;
        else if (WholeNumberType(value.DataType()))
            numbers.Numbers.push_back(value.AsLargeInt());
        else
            numbers.Refused = true;
    }
    if (numbers.Refused) {
        numbers.Numbers = {};
        return false;
    }
    std::sort(numbers.Numbers.begin(), numbers.Numbers.end());
    numbers.Ready = true;
    return true;
}

int32_t THLVQueryValue::NumbersContain(THLVValue& AValue, int32_t APartialLength, bool& ASawNull)
{
    if (FManager == nullptr || APartialLength != 0 || !WholeNumberType(AValue.DataType()))
        return -1;
    TResultNumbers& numbers = FNumbers;
    if (numbers.Build != FBuilds) {
        numbers = TResultNumbers();
        numbers.Build = FBuilds;
    }
    // The first few asks of a build walk: a build asked once (a correlated subquery) costs no more than before.
    constexpr int32_t WalksFirst = 4;
    if (numbers.Refused || (!numbers.Ready && ++numbers.Asked <= WalksFirst))
        return -1;
    if (!ReadNumbers())
        return -1;
    // As the walk answers: found, else whether some row's value was NULL.
    const bool found = std::binary_search(numbers.Numbers.begin(), numbers.Numbers.end(), AValue.AsLargeInt());
    ASawNull = !found && numbers.SawNull;
    return found ? 1 : 0;
}

const std::vector<int64_t>* THLVQueryValue::WholeNumbers(bool& ASawNull)
{
    BuildInstead();
    if (FManager == nullptr || FManager->ResultColumnCount() != 1 || !ReadNumbers())
        return nullptr;
    ASawNull = FNumbers.SawNull;
    return &FNumbers.Numbers;
}

bool THLVQueryValue::Contains(THLVValue& AValue, int32_t APartialLength, int32_t ACollation, bool& ASawNull)
{
    if (FSeekAnswered && FSeekIn) {
        const int32_t answer = SeekContains(AValue, APartialLength, ACollation, ASawNull);
        if (answer >= 0)
            return answer == 1;
        // The walk could not tell: the build answers.
    }
    BuildInstead();
    if (const int32_t answer = NumbersContain(AValue, APartialLength, ASawNull); answer >= 0)
        return answer == 1;
    ASawNull = false;
    for (int32_t number = 1; FManager != nullptr && number <= FManager->ResultLastNumber(); ++number) {
        if (!FManager->ReadResultRow(number))
            continue;
        THLVValue& value = FManager->ResultValue(0);
        if (value.AnyNull())
            ASawNull = true;
        else if (AValue.Compare(value, APartialLength, false, ACollation) == 0)
            return true;
    }
    return false;
}

namespace {

// The loaded row of a query's result as the elements of a row.
class TResultRowElements : public THLVRowElements {
public:
    explicit TResultRowElements(THLVQueryManager& AManager) : FManager(AManager) {}
    int32_t RowElementCount() override { return FManager.ResultColumnCount(); }
    THLVValue* RowElement(int32_t AIndex) override { return &FManager.ResultValue(AIndex); }

private:
    THLVQueryManager& FManager;
};

} // namespace

int32_t THLVQueryValue::ContainsRow(THLVRowElements& ATested, int32_t APartialLength)
{
    if (FManager == nullptr)
        return 0;
    // A row value is not compared by the search: the build answers.
    BuildInstead();
    TResultRowElements row(*FManager);
    bool sawNull = false;
    for (int32_t number = 1; number <= FManager->ResultLastNumber(); ++number) {
        if (!FManager->ReadResultRow(number))
            continue;
        const int32_t result = CompareRows(ATested, row, toEQ, APartialLength);
        if (result == 1)
            return 1;
        sawNull = sawNull || result < 0;
    }
    return sawNull ? -1 : 0;
}

// ---- Evaluator hooks ---------------------------------------------------------------------------------------------------

void THLVLocalExprEvaluator::EvaluateQuery(THLVExprToken* AToken)
{
    SetupTokenValue(AToken);
    THLVQueryValue* query = THLVQueryValue::Of(AToken);
    if (query == nullptr)
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"The query cannot be evaluated as a value here"});
    query->Execute();
}

void THLVLocalExprEvaluator::EvaluateInQuery(THLVExprToken* ATestToken, int32_t APartialLength,
                                             THLVExprToken* AQueryToken, THLVExprToken* AInToken)
{
    THLVQueryValue* query = THLVQueryValue::Of(AQueryToken);
    // A row value is compared with the subquery's rows column by column.
    auto* row = dynamic_cast<THLVRowElements*>(ATestToken->Value.get());
    if (row != nullptr && (ATestToken->TokenType == ttROWVALUE || row->RowElementCount() > 1)) {
        const int32_t result = query != nullptr ? query->ContainsRow(*row, APartialLength) : 0;
        if (result < 0)
            SetNullResult(AInToken);
        else
            SetBooleanResult(AInToken, result == 1);
        return;
    }
    THLVValue& tested = *ATestToken->Value;
    // NULL is in no row of an empty result (false) and unknown against any row.
    if (tested.AnyNull()) {
        if (query != nullptr && query->HasRows())
            SetNullResult(AInToken);
        else
            SetBooleanResult(AInToken, false);
        return;
    }
    bool sawNull = false;
    if (query != nullptr && query->Contains(tested, APartialLength, ATestToken->Collation, sawNull))
        SetBooleanResult(AInToken, true);
    else if (sawNull)
        SetNullResult(AInToken);
    else
        SetBooleanResult(AInToken, false);
}

const std::vector<int64_t>* THLVLocalExprEvaluator::InQueryNumbers(THLVExprToken* AQueryToken, bool& ASawNull)
{
    if (AQueryToken == nullptr || AQueryToken->TokenType != ttQUERY || AQueryToken->TokenOperator == toCORRELATED)
        return nullptr;
    EvaluateToken(AQueryToken);
    THLVQueryValue* query = THLVQueryValue::Of(AQueryToken);
    return query != nullptr ? query->WholeNumbers(ASawNull) : nullptr;
}

void THLVLocalExprEvaluator::EvaluateExists(THLVExprToken* AQueryToken, THLVExprToken* AExistsToken)
{
    THLVQueryValue* query = THLVQueryValue::Of(AQueryToken);
    SetBooleanResult(AExistsToken, query != nullptr && query->HasRows());
}

} // namespace hlv
