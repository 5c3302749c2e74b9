// The readable account of one execution: the statement, the tables it reads, how the result is produced, how the
// joins are ordered and run, and the rows affected with the time taken. Each section is a run of plan entries,
// written only when the caller asked for a plan.
#include <string>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/lib/ospraxlb_expr.h"
#include "osprax/sql/ospraxsq.h"

namespace osprax {

namespace {

// Turns the state a query manager holds after preparing or running a statement into lines of text
// for the execution plan. Each section has its own writer, which returns at once when no plan is
// wanted and otherwise adds lines through AddPlanLine, where an empty or null text gives a blank
// line. The writers change none of the query's flags or lists, so what they print depends on how
// far preparation has come when they are called. JoinPlanText supplies the join description both
// for the declared order and for the order after optimization.
const std::string DoubleRule(80, '=');
const std::string SingleRule(80, '-');
const std::string Empty;

// A join type that is not listed gives an empty string rather than an error, so the sentence built
// around it simply lacks the join's name.
const char* JoinTypeText(TOSPRAXJoinType AType)
{
    switch (AType) {
    case jtNone:
        return "CARTESIAN JOIN";
    case jtInner:
        return "INNER JOIN";
    case jtLeftOuter:
        return "LEFT OUTER JOIN";
    default:
        return "";
    }
}

// The statement text without trailing blanks and control characters.
std::string TrimmedRight(const std::string& AText)
{
    size_t end = AText.size();
    // The cast matters where char is signed: without it bytes from 128 up would count as negative
    // and be cut off like control characters. A text of nothing but blanks shrinks to an empty
    // string, which the plan shows as a blank line.
    while (end > 0 && static_cast<unsigned char>(AText[end - 1]) <= ' ')
        --end;
    return AText.substr(0, end);
}

// Leaves the bracket after the alias open, and the caller closes it with the text that follows.
// For the table Orders with the alias o it gives "Orders table (o", to which WriteTablesPlan adds
// ") table opened shared".
std::string TableText(const TOSPRAXSourceTable* ATable)
{
    return ATable->FTableName + " table (" + ATable->FAliasName;
}

// An unknown field number gives an empty name, so a column list in the plan gets a blank line
// instead of failing the statement.
std::string FieldNameOf(const TOSPRAXCursor* ACursor, uint16_t AFieldNum)
{
    const TOSPRAXFieldDefinition* field = ACursor->GetFieldDefinitionByNumber(AFieldNum);
    return field != nullptr ? field->FieldName : std::string();
}

} // namespace

// Does not test GeneratePlan itself, so a caller must do that first. The underline is as long as
// the title: "Join Ordering" gets 13 hyphens.
void TOSPRAXQueryManager::WritePlanTitle(const std::string& ATitle)
{
    AddPlanLine(ATitle);
    AddPlanLine(std::string(ATitle.size(), '-'));
    AddPlanLine(nullptr);
}

void TOSPRAXQueryManager::WritePlanHeader()
{
    if (!GeneratePlan())
        return;
    // Nested queries get thin rules and a heading of their own. The sub-select test comes first,
    // so a query that is both a sub-select and part of a merge is headed "Sub-query".
    if (FSubSelectType != stNone || FMergeType != mtNone) {
        AddPlanLine(SingleRule);
        AddPlanLine(FSubSelectType != stNone ? std::string("Sub-query")
                                             : MergeTypeToStr(FMergeType) + " query");
        AddPlanLine(SingleRule);
        AddPlanLine(nullptr);
        AddPlanLine(TrimmedRight(FStatementText));
    } else {
        AddPlanLine(DoubleRule);
        AddPlanLine("SQL statement (Executed with 4.50 Build 5)");
        AddPlanLine(DoubleRule);
        AddPlanLine(nullptr);
        // The masked text: an ENCRYPTED WITH password never reaches the plan.
        AddPlanLine(TrimmedRight(FStatementManager->MaskedStatementText()));
    }
    AddPlanLine(nullptr);
}

void TOSPRAXQueryManager::WritePlanTail()
{
    if (!GeneratePlan())
        return;
    // A nested query closes with a thin rule alone; the row count and the time belong to the
    // outermost statement.
    if (FSubSelectType != stNone || FMergeType != mtNone) {
        AddPlanLine(SingleRule);
        AddPlanLine(nullptr);
        return;
    }
    AddPlanLine(DoubleRule);
    AddPlanLine(">>>>> " + std::to_string(FRowsAffected) + " rows affected in " +
                FloatToStrWithSep('.', FExecutionTime) + " seconds");
    AddPlanLine(DoubleRule);
}

void TOSPRAXQueryManager::WriteTablesPlan()
{
    if (!GeneratePlan())
        return;
    WritePlanTitle("Tables Involved");
    for (const auto& table : FSourceTables) {
        // The count comes from the table's cursor if it has one, otherwise from its record source.
        // A table with neither is listed with 0 rows.
        int32_t rows = 0;
        if (table->FCursor != nullptr)
            rows = table->FCursor->GetRecordCount();
        else if (table->Records() != nullptr)
            rows = table->Records()->RecordCount();
        AddPlanLine(TableText(table.get()) + ") table opened " + (table->FExclusive ? "exclusive" : "shared") +
                    ", has " + std::to_string(rows) + " rows");
    }
    AddPlanLine(nullptr);
}

// Describes the result from the flags that PrepareSelect settled, in the order live or canned,
// shape, ordering, merging. The column lists of a canned result are read from the indexes of
// FResultCursor, so they stay empty while that cursor is null.
void TOSPRAXQueryManager::WriteResultPlan()
{
    if (!GeneratePlan())
        return;
    WritePlanTitle("Result Set Generation");
    const TOSPRAXSourceTable* driver = MasterSourceTable();
    const std::string driverName = driver != nullptr ? driver->FTableName : std::string();
    // Position 0 is the primary index and higher positions are secondary ones, with
    // PhysicalOrderPos tested before both. CheckOrderByIndex leaves 0 when there is no ORDER BY,
    // so such a live result is described as ordered by the primary index.
    auto indexLine = [&]() {
        if (FOrderByIndexPos == PhysicalOrderPos)
            AddPlanLine("Result set will be in physical record order for the table " + driverName);
        else if (FOrderByIndexPos == 0)
            AddPlanLine("Result set will be ordered by the primary index for the table " + driverName);
        else {
            std::string indexName;
            if (driver != nullptr && driver->FCursor != nullptr)
                indexName = driver->FCursor->GetIndexDefinition(FOrderByIndexPos).IndexName;
            AddPlanLine("Result set will be ordered by the secondary index " + indexName + " for the table " +
                        driverName);
        }
        AddPlanLine(nullptr);
    };
    // A live result can stop after the index line, because CanUseLiveResult has already ruled out
    // grouping, DISTINCT, HAVING and merged queries.
    if (FInPlaceResult) {
        AddPlanLine("Result set will be live");
        AddPlanLine(nullptr);
        AddPlanLine("Result set will consist of one or more rows");
        AddPlanLine(nullptr);
        indexLine();
        return;
    }
    AddPlanLine("Result set will be canned");
    AddPlanLine(nullptr);
    TOSPRAXCursor* result = FResultCursor;
    // PrepareSelect marks a single-row result as grouped too, so this case must come before the
    // general grouped one. Otherwise a lone COUNT(*) would be described as one or more grouped
    // rows.
    if (FGroupedResult && FSingleRowResult) {
        AddPlanLine("Result set will consist of one grouped row");
        AddPlanLine(nullptr);
    } else if (FGroupedResult) {
        AddPlanLine("Result set will consist of one or more grouped rows");
        AddPlanLine(nullptr);
        AddPlanLine("Result set will be grouped by the following column(s) using a temporary index:");
        AddPlanLine(nullptr);
        // Starts at 1 because position 0 is the primary index, which is used further down to list
        // the ORDER BY columns.
        for (uint8_t pos = 1; result != nullptr && pos <= result->IndexCount(); ++pos) {
            const TOSPRAXIndexDefinition& index = result->GetIndexDefinition(pos);
            // The grouping index is recognised by its name alone, and the search ends at the first
            // match. Whatever creates the result table's index must therefore keep the name
            // "GroupBy".
            if (CompareTextNoCase(index.IndexName, "GroupBy") != 0)
                continue;
            for (uint8_t k = 0; k < index.KeyFieldCount; ++k)
                AddPlanLine(FieldNameOf(result, index.KeyFields[k]));
            break;
        }
        AddPlanLine(nullptr);
        // This is the text that ResolveHavingAggregates saved before it rewrote the condition, so
        // the plan shows SUM(Qty) and not the result column that replaced it.
        if (FHavingResult && !FHavingPlanText.empty()) {
            AddPlanLine("The expression:");
            AddPlanLine(nullptr);
            AddPlanLine(FHavingPlanText);
            AddPlanLine(nullptr);
            AddPlanLine("will be applied to each grouped row in the result set after the result set is generated");
            AddPlanLine(nullptr);
        }
    } else if (FDistinctResult) {
        AddPlanLine("Result set will consist of one or more distinct rows");
        AddPlanLine(nullptr);
        AddPlanLine("Duplicate result set rows will be removed using a temporary index on all of the result set "
                    "columns");
        AddPlanLine(nullptr);
    } else {
        AddPlanLine("Result set will consist of one or more rows");
        AddPlanLine(nullptr);
    }
    // For a canned result PrepareSelect keeps this flag only if FTopRows is not -1 and an index of
    // the master table fits the ORDER BY. Otherwise the columns of the result's own primary index
    // are listed below.
    if (FOrderedResult && FOrderByExistingIndex) {
        indexLine();
    } else if (FOrderedResult) {
        AddPlanLine(std::string("Result set will be ordered by the following column(s) using a ") +
                    (FOrderByCaseInsensitive ? "case-insensitive" : "case-sensitive") + " temporary index:");
        AddPlanLine(nullptr);
        if (result != nullptr) {
            const TOSPRAXIndexDefinition& primary = result->GetIndexDefinition(0);
            for (uint8_t k = 0; k < primary.KeyFieldCount; ++k) {
                const uint16_t number = primary.KeyFields[k];
                // The record ID and record hash can be part of the key but are not columns of the
                // ORDER BY clause, so they are left out. A key of Amount descending plus the
                // record ID prints just "Amount DESC".
                if (number == RecordIDFieldNum || number == RecordHashFieldNum)
                    continue;
                const bool descending = primary.KeyDescendingFields[k];
                AddPlanLine(FieldNameOf(result, number) + (descending ? " DESC" : " ASC"));
            }
        }
        AddPlanLine(nullptr);
    } else if (FGroupedResult && !FSingleRowResult) {
        AddPlanLine("Result set will be ordered by the temporary index created for the grouping");
        AddPlanLine(nullptr);
    }
    if (!FMergeQueries.empty()) {
        AddPlanLine("Result set will be merged with another result set by the UNION, INTERSECT, or EXCEPT "
                    "operations, and any distinct merging will use a temporary index");
        AddPlanLine(nullptr);
    }
}

// Builds the driver sentence and then one sentence for each join, following FSourceTables and each
// table's FJoins as they stand now. Calling it again after the lists were re-ordered therefore
// shows the new order. Without source tables the text is empty.
std::string TOSPRAXQueryManager::JoinPlanText() const
{
    std::string text;
    if (FSourceTables.empty())
        return text;
    text = "The driver table is the " + TableText(FSourceTables.front().get()) + ")";
    for (const auto& table : FSourceTables)
        for (const auto& join : table->FJoins) {
            const TOSPRAXSourceTable* target = join->FTargetTable;
            text += "\r\n\r\nThe " + TableText(table.get()) + ") is joined to the " + TableText(target);
            const TOSPRAXExprToken* scan = target->FJoinScanTokens.get();
            // Begins with the bracket that TableText left open after the target's alias. The line
            // breaks stay inside one plan entry, and AddPlanLine starts its 80-character count
            // anew after them.
            const std::string lead =
                std::string(") with the ") + JoinTypeText(join->FJoinType) + " expression:\r\n\r\n";
            if (join->FJoinType == jtNone)
                text += std::string(") with a ") + JoinTypeText(jtNone);
            else if (join->JoinTokens() != nullptr) {
                // Conditions held on the target table itself are joined on with AND. A join on
                // a.ID = b.ID with a scan condition b.Qty > 0 is shown as one expression
                // containing both.
                text += lead + ExpressionToStr(join->JoinTokens());
                if (scan != nullptr)
                    text += " AND " + ExpressionToStr(scan);
            } else if (scan != nullptr)
                text += lead + ExpressionToStr(scan);
        }
    return text;
}

void TOSPRAXQueryManager::WriteJoinOrderingPlan()
{
    if (!GeneratePlan())
        return;
    WritePlanTitle("Join Ordering");
    AddPlanLine(JoinPlanText());
    AddPlanLine(nullptr);
    if (!FNoJoinOptimizations) {
        AddPlanLine("Optimizer will attempt to re-order the joins to a more optimal order");
        AddPlanLine("Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the optimizer to leave "
                    "the joins in their declared order");
        AddPlanLine(nullptr);
    }
}

// Reports one of three outcomes. A call with both arguments false and no NOJOINOPTIMIZE clause
// falls through to the last one and says that the order is already optimal.
void TOSPRAXQueryManager::WriteJoinOrderingOutcome(bool ATried, bool AAccepted)
{
    if (!GeneratePlan())
        return;
    if (AAccepted) {
        WritePlanTitle("Optimized Join Ordering");
        AddPlanLine(JoinPlanText());
    } else if (!ATried && FNoJoinOptimizations)
        AddPlanLine("The joins have not been attempted to be optimized due to the inclusion of the NOJOINOPTIMIZE "
                    "clause");
    else
        AddPlanLine("The joins are already in optimal order and cannot be optimized any further");
    AddPlanLine(nullptr);
}

void TOSPRAXQueryManager::WriteScanPlan()
{
    // The tokens are tested as well as the flag, because the expression is turned into text below
    // and an empty tree would have nothing to show.
    if (!GeneratePlan() || !FHasScanExpressions || !FScanExpressionTokens)
        return;
    WritePlanTitle("Scan Expression Execution");
    AddPlanLine("The expression:");
    AddPlanLine(nullptr);
    AddPlanLine(ExpressionToStr(FScanExpressionTokens.get()));
    AddPlanLine(nullptr);
    AddPlanLine("is UN-OPTIMIZED and will be applied to each candidate row in the result set as the result set is "
                "generated");
    AddPlanLine(nullptr);
}

void TOSPRAXQueryManager::WriteJoinExecutionPlan()
{
    if (!GeneratePlan())
        return;
    WritePlanTitle("Join Execution");
    // Each branch names the clause that would switch to the other behaviour, so the two texts must
    // be changed together if the clause changes.
    if (FJoinOptimizeCosts) {
        AddPlanLine("Costs ARE being taken into account when executing this join");
        AddPlanLine("Remove the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer to "
                    "stop considering costs when optimizing this join");
    } else {
        AddPlanLine("Costs ARE NOT being taken into account when executing this join");
        AddPlanLine("Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer to "
                    "consider costs when optimizing this join");
    }
    AddPlanLine(nullptr);
}

} // namespace osprax
