// ISAM SQL engine: placing the single-table WHERE conditions at each execution, as filters of the tables' cursors
// (answered from their indexes as far as they go) or in the temporary scan condition checked on every candidate row.
#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/cursor/ospraxcu_filters.h"
#include "osprax/sql/ospraxsq.h"
#include "osprax/sql/ospraxsq_trees.h"

namespace osprax {

// Joins a condition to the temporary scan condition with AND and takes ownership of the token. The
// caller passes a tree nothing else owns, which is why callers release a reduced one.
void TOSPRAXQueryManager::AddTempScanExpression(TOSPRAXExprToken* AToken)
{
    AToken->UpperExpToken = nullptr;
    // Released because AddAndExpression may put a new root above the old tree; the owner takes
    // whatever root comes back.
    TOSPRAXExprToken* tree = FTempScanExpressionTokens.release();
    AddAndExpression(tree, AToken);
    FTempScanExpressionTokens.reset(tree);
    // Done from the root down, since joining can change the parent of the old tree and of the
    // added one.
    sqltrees::LinkParents(tree, nullptr);
    FHasTempScanExpressions = true;
}

void TOSPRAXQueryManager::ResetFilters()
{
    // The sub-select filter goes first: a live sub-select's result cursor is its source table's cursor, whose
    // filters are all dropped below (dropping the handle afterwards would name a filter that is gone).
    if (FSubSelectFilterHandle != 0 && FResultCursor != nullptr)
        FResultCursor->DropFilter(FSubSelectFilterHandle);
    FSubSelectFilterHandle = 0;
    for (auto& table : FSourceTables) {
        table->ResetJoinFilters();
        // A source without records, or whose records have no filter cursor, has nothing to drop.
        if (TOSPRAXCursor* cursor = table->Records() != nullptr ? table->Records()->FilterCursor() : nullptr)
            cursor->DropFilter(0);
        table->FEndOfTable = false;
    }
    FTempScanExpressionTokens.reset();
    FHasTempScanExpressions = false;
    // Costs belong to one execution. A total left over would make PlaceWhereCondition weigh new
    // filters against old ones.
    FWhereCostSet = false;
    FTotalWhereCost = 0;
}

// Writes the title and general notes that precede the condition lines of one pass, and nothing
// when no plan is wanted or there is no WHERE tree.
void TOSPRAXQueryManager::WriteWherePlanHeader(uint8_t APass)
{
    if (!GeneratePlan() || !FHasWhereExpression || !FWhereExpressionTokens)
        return;
    WritePlanTitle(APass == 1 ? "WHERE Clause Execution (Optimized Only)"
                              : "WHERE Clause Execution (Optimized and Un-Optimized)");
    if (!FNoWhereJoins) {
        AddPlanLine("Optimizer will attempt to move any joins in the WHERE clause into the JOIN clause");
        AddPlanLine("Use the NOWHEREJOINS clause at the end of the SQL statement to force the optimizer to leave the "
                    "joins in the WHERE clause so that they are evaluated after the JOIN clause expressions");
        AddPlanLine(nullptr);
    }
    if (ExpressionHasTextSearch(FWhereExpressionTokens.get())) {
        AddPlanLine("NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for any "
                    "I/O costs");
        AddPlanLine(nullptr);
    }
    if (ExpressionHasNot(FWhereExpressionTokens.get())) {
        AddPlanLine("NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due to "
                    "the need for an additional record scan to remove deleted records");
        AddPlanLine(nullptr);
    }
}

// Pass 1 places the conditions an index can help with, the other pass the rest. Pass 1 has to run
// first in a joined query, because the rest are weighed against the costs it adds up.
void TOSPRAXQueryManager::ApplyWhereConditions(uint8_t APass)
{
    if (FHasWhereExpression && FWhereExpressionTokens)
        ApplyWhereNode(FWhereExpressionTokens.get(), APass);
}

// Splits the WHERE tree until a part can be placed as one condition, then finds the table it
// belongs to.
void TOSPRAXQueryManager::ApplyWhereNode(TOSPRAXExprToken* ANode, uint8_t APass)
{
    if (ANode == nullptr)
        return;
    std::string sources;
    switch (ANode->TokenType) {
    case etUNARY:
    case etBINARY:
    case etCOMPARE:
        // A true result sends the walk down to the operands, each handled on its own. With false
        // the whole subtree is one condition, and sources holds its table alias or is empty when
        // it names no column.
        if (GetExpressionSources(sources, ANode)) {
            ApplyWhereNode(ANode->LeftExpToken, APass);
            // A unary token has its operand on the left only.
            if (ANode->TokenType != etUNARY)
                ApplyWhereNode(ANode->RightExpToken, APass);
            return;
        }
        break;
    case etEXTBINARY:
        // Such a condition is placed whole or not at all; it has no split as the tokens above do.
        if (GetExpressionSources(sources, ANode))
            ExecuteError("Internal error: table filter error");
        break;
    default:
        return;
    }
    TOSPRAXSourceTable* table = sources.empty() ? nullptr : FindSourceTableByAlias(sources);
    // An empty name is allowed, as the condition has no column; a name that matches no source is
    // an error.
    if (table == nullptr && !sources.empty())
        ExecuteError("Internal error: table correlation name " + sources + " referenced in WHERE clause is " +
                     "not defined in the FROM clause");
    // A result that has no candidate rows (live, or a count or index end of the driver) is filtered by a condition
    // without columns too: the driver's cursor then shows every row or none.
    if (sources.empty() && (FInPlaceResult || FSimpleFunctionResult))
        table = MasterSourceTable();
    PlaceWhereCondition(ANode, table, APass);
}

// Shows the condition as it stands in the WHERE tree, not the reduced form that is placed.
void TOSPRAXQueryManager::WriteWhereConditionPlan(TOSPRAXExprToken* ACondition, const std::string& AOutcome)
{
    if (!GeneratePlan())
        return;
    AddPlanLine("The expression:");
    AddPlanLine(nullptr);
    AddPlanLine(ExpressionToStr(ACondition));
    AddPlanLine(nullptr);
    AddPlanLine(AOutcome);
    AddPlanLine(nullptr);
}

// Decides where one condition is checked: as a filter on its table's cursor before any join, or in
// the scan condition on candidate rows. The choice depends on the pass, the index support, outer
// joins and cost.
void TOSPRAXQueryManager::PlaceWhereCondition(TOSPRAXExprToken* ACondition, TOSPRAXSourceTable* ATable,
                                              uint8_t APass)
{
    // Builds a separately owned tree at each call, so the original condition remains for the plan
    // text, for another reduction below and for the next execution.
    const auto reduced = [&] {
        return TOSPRAXExprTree(ReduceExpression(ACondition, LocaleID(), false, ColumnHandler(), true));
    };
    const auto tableText = [&] {
        return ATable->FTableName + " table (" + ATable->FAliasName + ")";
    };
    TOSPRAXCursor* cursor =
        ATable != nullptr && ATable->Records() != nullptr ? ATable->Records()->FilterCursor() : nullptr;
    // A condition without columns, or on a source that cannot filter, is checked on every candidate row.
    if (cursor == nullptr) {
        // Limited to one pass, or the same condition would be added to the scan twice.
        if (APass == 0) {
            TOSPRAXExprTree condition = reduced();
            const std::string where = ATable != nullptr ? tableText() : std::string("result set");
            WriteWhereConditionPlan(ACondition, "is UN-OPTIMIZED and will be applied to each candidate row in the " +
                                                    where + " as the result set is generated");
            if (condition)
                AddTempScanExpression(condition.release());
        }
        return;
    }
    const auto placeFilter = [&](TOSPRAXExprTree ACondition2, bool AAddCost) {
        // The filter takes the tree over. Cost and count are therefore read from the filter's own
        // tree, which may have been rewritten.
        const int32_t handle = cursor->AddFilter({}, ACondition2.release(), true, nullptr, false, true, false, false);
        TOSPRAXFilter* filter = cursor->FindFilter(handle);
        const TOSPRAXExprToken* tree = filter->FilterTokens();
        if (AAddCost) {
            FWhereCostSet = true;
            FTotalWhereCost += tree->OptimizeCost;
        }
        WriteWhereConditionPlan(ACondition, std::string(filter->Rewritten() ? "has been rewritten and is " : "is ") +
                                                OptimizeLevelToStr(filter->OptimizeLevel()) + ", covers " +
                                                std::to_string(tree->OptimizeCount) + " rows or index keys, costs " +
                                                std::to_string(tree->OptimizeCost) + " bytes, and will be applied " +
                                                "to the " + tableText() + " before any joins");
        cursor->ActivateFilter(handle);
    };
    const std::string outerJoinLine = "will be applied to each candidate row in the result set as the result set is "
                                      "generated due to the " +
                                      tableText() + " being the target of an OUTER join";
    TOSPRAXExprTree condition = reduced();
    if (!condition)
        return;
    // Placed whatever the pass and left out of the cost total. Walking the tree twice for such a
    // result would add the filter twice.
    if (FInPlaceResult || FSimpleFunctionResult) {
        placeFilter(std::move(condition), false);
        return;
    }
    const TOSPRAXOptimizeLevel level = cursor->GetExpressionOptimizeLevel(condition.get(), false);
    // Filtering the target of an outer join beforehand changes the result. With a LEFT OUTER JOIN
    // b WHERE b.x = 1, a row matching only b.x = 2 would lose its match and come back with nulls
    // instead of being dropped. The condition must see the joined row.
    const bool outerSide = FJoinedResult && HasJoinTargetAbove(jtLeftOuter, ATable);
    if (level != olNone) {
        if (APass != 1)
            return;
        if (outerSide) {
            WriteWhereConditionPlan(ACondition, outerJoinLine);
            AddTempScanExpression(condition.release());
        } else
            placeFilter(std::move(condition), true);
        return;
    }
    if (APass == 1)
        return;
    // With a single table there are no joins to make cheaper, so checking the row during the scan
    // is enough.
    if (!FJoinedResult) {
        WriteWhereConditionPlan(ACondition, "is " + OptimizeLevelToStr(level) +
                                                " and will be applied to each candidate row in the " + tableText() +
                                                " as the result set is generated");
        AddTempScanExpression(condition.release());
        return;
    }
    if (outerSide) {
        WriteWhereConditionPlan(ACondition, outerJoinLine);
        AddTempScanExpression(condition.release());
        return;
    }
    // An un-optimised filter of a joined query pays only when it costs no more than the optimised ones together.
    TOSPRAXExprToken* tree = condition.release();
    // Added without being activated, in order to learn its cost from the filter.
    const int32_t handle = cursor->AddFilter({}, tree, true, nullptr, false, true, false, false);
    const int64_t cost = cursor->FindFilter(handle)->FilterTokens()->OptimizeCost;
    // With 4000 bytes of cost so far, a filter costing 10000 is dropped and one costing 4000 is
    // kept. If no cost has been recorded yet, the filter is kept whatever it costs.
    if (FWhereCostSet && FTotalWhereCost < cost) {
        cursor->DropFilter(handle);
        WriteWhereConditionPlan(ACondition, "is " + OptimizeLevelToStr(level) +
                                                " and will be applied to each candidate row in the " + tableText() +
                                                " as the result set is generated");
        // The first tree went to the filter just dropped, so the scan condition needs a new one.
        TOSPRAXExprTree fresh = reduced();
        if (fresh)
            AddTempScanExpression(fresh.release());
        return;
    }
    TOSPRAXFilter* filter = cursor->FindFilter(handle);
    FWhereCostSet = true;
    // A kept filter raises the bar for later ones: after 4000 and 3000, the next may cost up to
    // 7000.
    FTotalWhereCost += cost;
    WriteWhereConditionPlan(ACondition, std::string(filter->Rewritten() ? "has been rewritten and is " : "is ") +
                                            OptimizeLevelToStr(filter->OptimizeLevel()) + ", covers " +
                                            std::to_string(filter->FilterTokens()->OptimizeCount) +
                                            " rows or index keys, costs " + std::to_string(cost) +
                                            " bytes, and will be applied to the " + tableText() +
                                            " before any joins");
    cursor->ActivateFilter(handle);
}

} // namespace osprax
