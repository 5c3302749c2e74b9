// Query validation: FROM tables and their joins (checked, placed on the tables their conditions reference, right
// outer joins turned over), the select list (wildcards expanded, columns typed and named), dynamic parameters in
// text order, WHERE and ON conditions placed on the tables they concern, GROUP BY, HAVING and ORDER BY items and
// aggregate operands turned into references to (possibly hidden) select columns, set operations with matching
// columns, and the query options.
#include <algorithm>

#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_charset.h"
#include "hlv/sql/hlvparser.h"
#include "hlv/sql/hlvtypes.h"
#include "hlv/sql/hlvvalidater.h"

namespace hlv {

namespace {

// The limit is inclusive: 256 GROUP BY items pass and 257 raise the error. The count is taken
// before the items are mapped to select columns, so repeated items count too.
constexpr int32_t MaxGroupByColumns = 256;
constexpr int32_t MaxOrderByColumns = 256;


// Looks at the top token alone: SUM(x) gives true, while SUM(x) + 1 gives false because its top
// token is a binary one. TokenHasAggregates is the test to use for a whole expression.
bool IsAggregate(const THLVExprToken* AToken)
{
    return AToken != nullptr && AToken->TokenType == ttFUNCREF && IsAggregateOperator(AToken->TokenOperator);
}

// Covers just the six binary comparison operators. IN and NOT IN are ttEXTBINARY tokens, so the
// placement code below handles them in a branch of its own.
bool IsComparison(const THLVExprToken* AToken)
{
    if (AToken == nullptr || AToken->TokenType != ttBINARY)
        return false;
    switch (AToken->TokenOperator) {
    case toEQ:
    case toNE:
    case toGE:
    case toGT:
    case toLE:
    case toLT: return true;
    default: return false;
    }
}

bool IsAndOr(const THLVExprToken* AToken)
{
    return AToken != nullptr && AToken->TokenType == ttBINARY &&
           (AToken->TokenOperator == toAND || AToken->TokenOperator == toOR);
}

// True for a plain * and for a qualified one alike. ValidateSelectList tells the two apart by
// SourceName.
bool IsWildcard(const THLVExprToken* AToken)
{
    return AToken != nullptr && AToken->TokenType == ttCOLUMNREF && AToken->Name == u"*";
}

// The operator is stored on the member that follows it, not on the query before it: in q1 UNION q2
// the slot of q2 holds toUNION. A slot holding toNONE counts as no set operation.
bool IsSetOperationQuery(const THLVExprToken* AQuery)
{
    const THLVExprToken* kind = AQuery->Argument(HLV_QUERY_SLOT_SET_OPERATOR);
    return kind != nullptr && kind->TokenOperator != toNONE;
}

bool IsDerivedTableRef(const THLVExprToken* AToken)
{
    return AToken != nullptr && AToken->TokenType == ttTABLEREF && AToken->TokenOperator == toDERIVED;
}

// Returns a snapshot with the null arguments left out. Callers can therefore change the argument
// list while they loop, but an index into the result need not equal the argument index in the
// token.
std::vector<THLVExprToken*> Arguments(const THLVExprToken* AToken)
{
    std::vector<THLVExprToken*> list;
    for (int32_t i = 0; AToken != nullptr && i < AToken->NumArguments(); ++i)
        if (AToken->Argument(i) != nullptr)
            list.push_back(AToken->Argument(i));
    return list;
}

std::vector<THLVExprToken*> FromTables(const THLVExprToken* AQuery)
{
    return Arguments(AQuery->Argument(HLV_QUERY_SLOT_FROM));
}

// Compares by identity, not by name. A column bound to a table of an outer query gives false, and
// so does an unbound column, whose table is null.
bool IsFromTable(const THLVExprToken* AQuery, const THLVExprToken* ATable)
{
    const THLVExprToken* from = AQuery->Argument(HLV_QUERY_SLOT_FROM);
    for (int32_t i = 0; ATable != nullptr && from != nullptr && i < from->NumArguments(); ++i)
        if (from->Argument(i) == ATable)
            return true;
    return false;
}

// Whether a FROM table of the query has a join.
bool HasJoins(const THLVExprToken* AQuery)
{
    const THLVExprToken* from = AQuery->Argument(HLV_QUERY_SLOT_FROM);
    for (int32_t i = 0; from != nullptr && i < from->NumArguments(); ++i)
        if (const THLVExprToken* table = from->Argument(i))
            if (const THLVExprToken* joins = table->Argument(HLV_TABLE_SLOT_JOINS))
                for (int32_t j = 0; j < joins->NumArguments(); ++j)
                    if (joins->Argument(j) != nullptr)
                        return true;
    return false;
}

// Whether AToken lies in the subtree of ARoot.
bool IsWithin(const THLVExprToken* AToken, const THLVExprToken* ARoot)
{
    // The walk starts at AToken itself, so a token counts as lying within its own subtree. It
    // depends on the UpperToken links being right up to ARoot.
    for (const THLVExprToken* token = AToken; token != nullptr; token = token->UpperToken)
        if (token == ARoot)
            return true;
    return false;
}

// The FROM tables of AQuery that column references reached by descending from AToken are bound to.
void CollectTables(const THLVExprToken* AToken, const THLVExprToken* AQuery, std::vector<const THLVExprToken*>& ATables)
{
    if (AToken == nullptr)
        return;
    THLVNestingGuard guard(AToken);
    switch (AToken->TokenType) {
    case ttCOLUMNREF:
        // The search keeps each table in the result once, however many columns refer to it.
        if (IsFromTable(AQuery, AToken->SourceToken) &&
            std::find(ATables.begin(), ATables.end(), AToken->SourceToken) == ATables.end())
            ATables.push_back(AToken->SourceToken);
        return;
    case ttBINARY:
        CollectTables(AToken->LeftToken(), AQuery, ATables);
        CollectTables(AToken->RightToken(), AQuery, ATables);
        return;
    case ttUNARY: CollectTables(AToken->LeftToken(), AQuery, ATables); return;
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE:
        for (int32_t i = 0; i < AToken->NumArguments(); ++i)
            CollectTables(AToken->Argument(i), AQuery, ATables);
        return;
    // A subquery ends the descent, so a column used just inside a nested query adds no table here.
    default: return;
    }
}

// A comparison between columns of two different FROM tables of the query.
bool IsJoinPredicate(const THLVExprToken* AQuery, const THLVExprToken* AToken)
{
    if (!IsComparison(AToken))
        return false;
    std::vector<const THLVExprToken*> left;
    std::vector<const THLVExprToken*> right;
    CollectTables(AToken->LeftToken(), AQuery, left);
    CollectTables(AToken->RightToken(), AQuery, right);
    // One differing pair is enough. With a on the left and {a, b} on the right, the pair a and b
    // gives true. For a.x + b.y = 5 the right list is empty, so there is no pair and the result is
    // false; callers test for mixed tables separately.
    for (const THLVExprToken* a : left)
        for (const THLVExprToken* b : right)
            if (a != b)
                return true;
    return false;
}

// Looks for a join predicate through AND, OR and NOT. A comparison nested in another kind of
// token, such as a function argument, is not found.
bool ContainsJoinPredicate(const THLVExprToken* AQuery, const THLVExprToken* AToken)
{
    if (AToken == nullptr)
        return false;
    THLVNestingGuard guard(AToken);
    if (IsAndOr(AToken))
        return ContainsJoinPredicate(AQuery, AToken->LeftToken()) ||
               ContainsJoinPredicate(AQuery, AToken->RightToken());
    if (AToken->TokenType == ttUNARY && AToken->TokenOperator == toNOT)
        return ContainsJoinPredicate(AQuery, AToken->LeftToken());
    return IsJoinPredicate(AQuery, AToken);
}

// Two expressions are the same when their kinds, operators, variants, constants (with their types), bindings, names
// and operands and arguments are.
bool SameExpression(const THLVExprToken* A, const THLVExprToken* B)
{
    // Two missing operands are equal, and a missing one differs from a present one. This lets the
    // recursion below pass null operands without testing them.
    if (A == nullptr || B == nullptr)
        return A == B;
    THLVNestingGuard guard(A);
    // SourceToken is compared by identity, so columns with the same name from two tables differ
    // even though their names match.
    if (A->TokenType != B->TokenType || A->TokenOperator != B->TokenOperator || A->TokenID != B->TokenID ||
        A->SourceToken != B->SourceToken || !SameText(A->Name, B->Name) || A->NumArguments() != B->NumArguments())
        return false;
    if (A->TokenType == ttCONST && (A->TokenConstant != B->TokenConstant || A->DataType() != B->DataType()))
        return false;
    if (!SameExpression(A->LeftToken(), B->LeftToken()) || !SameExpression(A->RightToken(), B->RightToken()))
        return false;
    for (int32_t i = 0; i < A->NumArguments(); ++i)
        if (!SameExpression(A->Argument(i), B->Argument(i)))
            return false;
    return true;
}

// Joins a list of conditions into one, left-deep: ((c1 AND c2) AND c3).
THLVExprToken* FoldList(const std::vector<THLVExprToken*>& AConditions)
{
    // An empty list gives nullptr, and a single condition comes back as it is, with no AND token
    // around it.
    THLVExprToken* result = nullptr;
    for (THLVExprToken* condition : AConditions) {
        if (result == nullptr) {
            result = condition;
            continue;
        }
        THLVExprToken* both = CreateBinaryToken(toAND, result, condition);
        // Each AND takes the position of its left operand, so in a chain they carry the position
        // of the first condition, and an error on the AND points there.
        both->AssignPos(*result);
        result = both;
    }
    return result;
}

// Leaves the clause with at most one condition. The conditions are copied out before the clause is
// emptied, because emptying it merely detaches them and they go on living under the new AND
// tokens.
void FoldClause(THLVExprToken* AClause)
{
    if (AClause == nullptr || AClause->NumArguments() < 2)
        return;
    const std::vector<THLVExprToken*> conditions = Arguments(AClause);
    AClause->SetNumArguments(0);
    AClause->AddArgument(FoldList(conditions));
}

// Removes an AND or OR token whose operands were taken elsewhere; AKeep (one operand or nullptr) takes its place.
THLVExprToken* DropConnective(THLVExprToken* AToken, THLVExprToken* AKeep)
{
    // Just the upward link of the kept operand is set here. The link down from the parent still
    // points to the dropped token until the caller stores the returned one, so the return value
    // must not be ignored.
    if (AKeep != nullptr)
        AKeep->UpperToken = AToken->UpperToken;
    // The operands are unhooked before the delete because they already belong to another clause or
    // are about to be returned.
    AToken->SetLeftToken(nullptr);
    AToken->SetRightToken(nullptr);
    delete AToken;
    return AKeep;
}

THLVExprToken* SelectList(const THLVExprToken* AQuery) { return AQuery->Argument(HLV_QUERY_SLOT_SELECT); }

// Supplies the first part of generated column names. The default covers toSUMSQUARE, which
// MapAggregates creates as a part of STDDEV.
const char16_t* AggregateNamePrefix(THLVTokenOperator AOperator)
{
    switch (AOperator) {
    case toAVG: return u"AVG of";
    case toCOUNT: return u"COUNT of";
    case toLIST: return u"LIST of";
    case toMAX: return u"MAX of";
    case toMIN: return u"MIN of";
    case toRUNSUM: return u"RUNSUM of";
    case toSTDDEV: return u"STDDEV of";
    case toSUM: return u"SUM of";
    default: return u"SUM SQUARES of";
    }
}

// Sums up which kinds of select column a query has. HasAgg and HasCols can both be set, by
// different columns. LastColumnExpression is null unless HasCols is set, and it points into the
// token tree without owning anything.
struct TGroupingNeeds {
    bool HasAgg = false;
    bool HasCols = false;
    THLVExprToken* LastColumnExpression = nullptr;
};

// For SELECT a, SUM(b), c + 1 both flags are set and LastColumnExpression is c + 1. The whole list
// is read, hidden columns included, so the answer can change once later steps have appended some.
TGroupingNeeds GetGroupingNeeds(const THLVExprToken* AQuery)
{
    TGroupingNeeds needs;
    const THLVExprToken* list = SelectList(AQuery);
    for (int32_t i = 0; list != nullptr && i < list->NumArguments(); ++i) {
        const THLVExprToken* column = list->Argument(i);
        if (column == nullptr)
            continue;
        THLVExprToken* expression = column->Argument(0);
        // A column holding both kinds, such as SUM(b) + a, counts as an aggregate alone. Its bare
        // a is caught later, when MapAggregates gives it a select column.
        if (TokenHasAggregates(expression))
            needs.HasAgg = true;
        else if (TokenHasColumnRefs(expression)) {
            needs.HasCols = true;
            needs.LastColumnExpression = expression;
        }
    }
    return needs;
}

} // namespace

// ---- The query ----------------------------------------------------------------------------------------------------

void THLVExprValidater::ValidateQuery(THLVExprToken* AQuery, bool ARequired)
{
    THLVNestingGuard guard(AQuery);
    // Recorded at the start rather than the end, so a check made while this query is still being
    // validated finds it and does not begin a second pass.
    FValidatedQueries.insert(AQuery);
    // A subquery can be reached from a WHERE or ON condition, where the flag is on. It starts with
    // the flag off and the outer value comes back on return.
    THLVRestore<bool> transform(FTransformBooleans, false);
    // 1. The statement's parameter list and where this query's markers start in it.
    THLVExprToken* parameters = FindParameterList(AQuery);
    const auto listPosition = [&] { return parameters != nullptr ? std::max(parameters->Position, 0) : 0; };
    // Example with start 4, two markers in FROM and one in the select list. FROM is validated
    // first and moves the position to 6; it is set back to 4, the select list moves it to 5, and
    // step 10 sets 5 + 6 - 4 = 7, just after the FROM markers. Without the reset, the parameters
    // would be out of text order.
    const int32_t start = listPosition();
    // 2. Subqueries start uncorrelated; binding a column to an outer table makes them correlated.
    if (AQuery->TokenOperator == toNONE && !IsSetOperationQuery(AQuery) && AQuery->UpperToken != nullptr &&
        !IsDerivedTableRef(AQuery->UpperToken))
        AQuery->TokenOperator = toUNCORRELATED;
    // 3. FROM tables and joins.
    if (AQuery->Argument(HLV_QUERY_SLOT_FROM) != nullptr)
        ValidateFromTables(AQuery, ARequired);
    // 4. The markers of the select list go before those of the FROM clause.
    const int32_t afterFrom = listPosition();
    if (parameters != nullptr)
        parameters->Position = start;
    // 5, 6. The select list.
    ValidateSelectList(AQuery);
    // 7. Grouping needs.
    TGroupingNeeds needs = GetGroupingNeeds(AQuery);
    // The needs taken above describe the select list as written. Steps 15, 17 and 18 rely on that
    // copy, since steps 13 to 15 can append hidden columns that would change the answer.
    CheckGroupingNeeds(AQuery);
    // 8. A scalar subquery has the type of its one column.
    const std::vector<THLVExprToken*> visible = VisibleSelectColumns(AQuery);
    if (visible.size() == 1)
        AQuery->AssignType(*visible[0]);
    // 9. INTO targets: output parameters typed from the select columns.
    if (THLVExprToken* into = AQuery->Argument(HLV_QUERY_SLOT_INTO)) {
        // This check comes before the loop because the loop uses the INTO index to read the
        // visible columns.
        if (static_cast<size_t>(into->NumArguments()) != visible.size())
            ErrorInvalid(into, u"the number of SELECT column must match the number of INTO clause parameters");
        // The output mode spans the INTO targets alone and goes back to input before WHERE and the
        // later clauses are validated.
        FParamOperator = toOUTPUT;
        for (int32_t i = 0; i < into->NumArguments(); ++i) {
            THLVExprToken* target = into->Argument(i);
            if (target == nullptr)
                continue;
            ValidateExpr(target);
            if (target->TokenType != ttDYNPARAMREF)
                ErrorExpected(target, u"dynamic parameter");
            TypeDynamicParam(target, *visible[static_cast<size_t>(i)]);
        }
        FParamOperator = toINPUT;
    }
    // 10. The markers of WHERE follow those of the FROM clause.
    if (parameters != nullptr)
        parameters->Position = listPosition() + afterFrom - start;
    // 11. WHERE.
    ValidateWhereClause(AQuery);
    // 12. ON conditions, then each condition list folded into one condition.
    PlaceOnConditions(AQuery);
    // Folding has to follow both placement steps: they add conditions to the table clauses, and an
    // ON condition can still land in WHERE. Folding earlier would leave such additions as separate
    // list entries.
    FoldConditions(AQuery);
    // 13. A set-operation member needs the columns its lead query orders by.
    if (IsSetOperationQuery(AQuery))
        if (THLVExprToken* lead = FindEnclosingLeadQuery(AQuery))
            for (THLVExprToken* item : Arguments(lead->Argument(HLV_QUERY_SLOT_ORDER_BY))) {
                // The lead validates its next member in step 16, before its own step 18 rewrites
                // ORDER BY. The item is therefore still the expression as written, not yet a
                // select-column reference.
                THLVExprToken* expression = item->Argument(0);
                // A column position means the same place in each member, because the column counts
                // must match, so nothing has to be added for it.
                if (expression == nullptr || (expression->TokenType == ttCONST &&
                                              expression->DataType() >= HLV_TYPE_SMALLINT &&
                                              expression->DataType() <= HLV_TYPE_BIGINT))
                    continue;
                // A name of one of the lead's own columns orders by that column in every member.
                bool leadColumn = false;
                if (expression->TokenType == ttCOLUMNREF && expression->SourceName.empty())
                    for (const THLVExprToken* column : VisibleSelectColumns(lead))
                        leadColumn = leadColumn || SameText(column->CorrelationName, expression->Name);
                // The first flag asks for a check alone: the expression belongs to the lead query
                // and stays unchanged, while this member gains a hidden column if it has no
                // equivalent.
                if (!leadColumn)
                    MapToSelectColumn(AQuery, expression, true, false, true);
            }
    // 14. GROUP BY.
    THLVExprToken* group = AQuery->Argument(HLV_QUERY_SLOT_GROUP_BY);
    if (group != nullptr) {
        if (group->NumArguments() > MaxGroupByColumns)
            ErrorInvalid(group->Argument(0), FormatText(u"the maximum number of GROUP BY columns (%s) exceeded",
                                                        {IntegerToStr(MaxGroupByColumns)}));
        for (THLVExprToken* item : Arguments(group)) {
            ResolveCollation(item->Argument(1), item);
            THLVExprToken* expression = item->Argument(0);
            if (expression == nullptr)
                continue;
            if (TokenHasAggregates(expression))
                ErrorInvalid(expression, u"aggregate functions not allowed in the GROUP BY clause");
            // The item itself becomes a reference to a select column. In SELECT SUM(b) FROM t
            // GROUP BY a, no column matches a, so a hidden column a is appended and the item
            // points to it. BLOB columns are refused.
            MapToSelectColumn(AQuery, expression, false, false, true);
        }
    }
    // 15. HAVING.
    if (THLVExprToken* having = AQuery->Argument(HLV_QUERY_SLOT_HAVING)) {
        // Rejects SELECT a FROM t HAVING a > 1. When the list has aggregates as well as bare
        // columns, the missing GROUP BY was already reported in step 7.
        if (!needs.HasAgg && needs.HasCols && group == nullptr)
            ErrorInvalid(having, u"GROUP BY clause required for any column references");
        {
            // HAVING has not been validated at this point, unlike the select list. The flag makes
            // MapAggregates validate an aggregate before it looks for an equal select column,
            // because the comparison needs bound columns. The condition as a whole is validated
            // after the mapping.
            THLVRestore<bool> mapping(FMappingHaving, true);
            MapAggregates(AQuery, having, true, true);
        }
        ValidateExpr(having);
        CheckBoolean(having);
    }
    // 16. The next query of a set operation.
    ValidateSetOperation(AQuery);
    // 17. An IN subquery is ordered by its columns.
    AddInSubqueryOrder(AQuery, needs.HasAgg, needs.HasCols);
    // 18. ORDER BY.
    THLVExprToken* order = AQuery->Argument(HLV_QUERY_SLOT_ORDER_BY);
    if (order != nullptr && order->NumArguments() > 0) {
        // A query with aggregates alone and no GROUP BY yields a single row, so an order makes no
        // sense. The early needs are used, which no hidden column has altered.
        if (needs.HasAgg && !needs.HasCols && group == nullptr)
            ErrorInvalid(order->Argument(0), u"ORDER BY clause not allowed");
        if (order->NumArguments() > MaxOrderByColumns)
            ErrorInvalid(order->Argument(0), FormatText(u"the maximum number of ORDER BY columns (%s) exceeded",
                                                        {IntegerToStr(MaxOrderByColumns)}));
        for (THLVExprToken* item : Arguments(order)) {
            ResolveCollation(item->Argument(1), item);
            THLVExprToken* expression = item->Argument(0);
            if (expression == nullptr)
                continue;
            // A number orders by the select column at that position.
            if (expression->TokenType == ttCONST && expression->DataType() >= HLV_TYPE_SMALLINT &&
                expression->DataType() <= HLV_TYPE_BIGINT) {
                int64_t position = 0;
                const std::vector<THLVExprToken*> columns = VisibleSelectColumns(AQuery);
                // With three visible columns, positions 1 to 3 are accepted, while 0, 4 and text
                // that does not convert raise the error. Past this test, position - 1 is a valid
                // index.
                if (!TryTextToLargeInt(expression->TokenConstant, position) || position < 1 ||
                    position > static_cast<int64_t>(columns.size()))
                    ErrorInvalid(expression, u"the ORDER BY column position is not a select column");
                ReplaceBySelectColumnRef(expression, columns[static_cast<size_t>(position - 1)], false);
                continue;
            }
            // Tries a select column name first, then an equal select expression, and otherwise
            // appends a hidden column to order by.
            MapToSelectColumn(AQuery, expression, false, false, true);
        }
    }
    // 19. Grouping needs again, hidden columns included.
    CheckGroupingNeeds(AQuery);
    // 20. Aggregates of the select list (hidden columns included, also those appended here).
    if (THLVExprToken* list = SelectList(AQuery))
        for (int32_t i = 0; i < list->NumArguments(); ++i)
            if (THLVExprToken* column = list->Argument(i); column != nullptr && column->Argument(0) != nullptr) {
                // Decided once per column, before the mapping changes it. In SUM(b) + a the bare a
                // must become a reference as well, whereas in a column without aggregates the
                // columns and subqueries stay as they are. The loop reads the list length anew on
                // each turn, so parts appended for AVG are visited too.
                const bool aggregates = TokenHasAggregates(column->Argument(0));
                MapAggregates(AQuery, column->Argument(0), aggregates, aggregates);
            }
    // 21. Options.
    ValidateQueryOptions(AQuery);
}

// ---- FROM tables and joins ----------------------------------------------------------------------------------------

void THLVExprValidater::ValidateFromTables(THLVExprToken* AQuery, bool ARequired)
{
    THLVExprToken* from = AQuery->Argument(HLV_QUERY_SLOT_FROM);
    if (from->NumArguments() == 0)
        ErrorExpected(from, u"table name");
    const std::vector<THLVExprToken*> tables = FromTables(AQuery);
    for (size_t i = 0; i < tables.size(); ++i) {
        THLVExprToken* table = tables[i];
        // PlaceJoins compares these positions to decide which tables come before a join's target,
        // so they must be set first.
        table->Position = static_cast<int32_t>(i);
        if (THLVExprToken* derived = table->Argument(HLV_TABLE_SLOT_DERIVED_QUERY);
            IsDerivedTableRef(table) && derived != nullptr && !IsValidatedQuery(derived))
            ValidateQuery(derived, true);
        FExpr->OpenTokenDatabase(table);
        ResolveName(table, ttTABLEREF, ARequired);
        FExpr->AfterTableReference(table);
    }
    // A separate pass, since an ON condition can name a table that stands later in the FROM list.
    // The tables all have to be resolved before a condition is bound.
    for (THLVExprToken* table : tables) {
        const std::vector<THLVExprToken*> joins = Arguments(table->Argument(HLV_TABLE_SLOT_JOINS));
        for (size_t j = 0; j < joins.size(); ++j) {
            THLVExprToken* join = joins[j];
            if (join->TokenOperator == toCROSSJOIN)
                continue;
            join->Position = static_cast<int32_t>(j);
            THLVRestore<bool> conditions(FTransformBooleans, true);
            for (int32_t k = 0; k < join->NumArguments(); ++k) {
                THLVExprToken* condition = join->Argument(k);
                if (condition == nullptr)
                    continue;
                ValidateExpr(condition);
                CheckBoolean(condition);
                // Pushing NOT down can change the root of the condition, so the returned token is
                // stored back in the join.
                join->SetArgument(k, PushDownNot(condition, false));
            }
        }
    }
    for (size_t i = 0; i < tables.size(); ++i) {
        const THLVExprToken* table = tables[i];
        // A table is known by its correlation name if it has one, else by its own name. FROM t, t
        // fails and FROM t a, t b passes, but FROM t, s t fails because both are exposed as t. The
        // error points to the later table.
        const String& exposed = table->CorrelationName.empty() ? table->Name : table->CorrelationName;
        for (size_t j = 0; j < i; ++j) {
            const THLVExprToken* earlier = tables[j];
            if (SameText(exposed, earlier->CorrelationName.empty() ? earlier->Name : earlier->CorrelationName))
                ErrorInvalid(tables[i], u"duplicate table or table correlation name found");
        }
        if (!table->CorrelationName.empty() && !IsValidIdentifier(table->CorrelationName))
            ErrorInvalid(tables[i], u"invalid correlation name");
    }
    PlaceJoins(AQuery);
    // Numbering waits until PlaceJoins has settled which table holds which join.
    NumberQueryTables(AQuery, true);
}

void THLVExprValidater::PlaceJoins(THLVExprToken* AQuery)
{
    // Each step below goes through the joins of the FROM tables: without any there is nothing to do.
    if (!HasJoins(AQuery))
        return;
    // A reversed snapshot, so joins can be taken out of the list during the loop and the last join
    // is handled first.
    const auto joinsOf = [](const THLVExprToken* ATable) {
        std::vector<THLVExprToken*> joins = Arguments(ATable->Argument(HLV_TABLE_SLOT_JOINS));
        std::reverse(joins.begin(), joins.end());
        return joins;
    };
    // Takes the join out of the list without freeing it; the caller inserts the same token under
    // its new owner.
    const auto removeJoin = [](THLVExprToken* ATable, const THLVExprToken* AJoin) {
        THLVExprToken* list = ATable->Argument(HLV_TABLE_SLOT_JOINS);
        for (int32_t i = 0; i < list->NumArguments(); ++i)
            if (list->Argument(i) == AJoin) {
                list->DeleteArgument(i);
                return;
            }
    };
    // A join goes to the last earlier table its condition references.
    std::vector<THLVExprToken*> tables = FromTables(AQuery);
    for (auto table = tables.rbegin(); table != tables.rend(); ++table)
        for (THLVExprToken* join : joinsOf(*table)) {
            const THLVExprToken* target = join->TargetToken;
            if (join->TokenOperator == toCROSSJOIN || target == nullptr)
                continue;
            // No break here, so the last matching table wins. If the join to c in a JOIN b JOIN c
            // ON c.x = b.x is listed under a, then c has position 2, a is not referenced and b at
            // position 1 is, so the join moves to b. The strict comparison keeps the target from
            // owning its own join.
            THLVExprToken* owner = nullptr;
            for (THLVExprToken* candidate : tables)
                if (candidate->Position < target->Position && JoinReferencesTable(join, candidate))
                    owner = candidate;
            // The join stays put when its condition names no earlier table, when it is already in
            // the right place, or when the new owner has no join clause to receive it.
            if (owner == nullptr || owner == *table || owner->Argument(HLV_TABLE_SLOT_JOINS) == nullptr)
                continue;
            removeJoin(*table, join);
            owner->Argument(HLV_TABLE_SLOT_JOINS)->InsertArgument(GetJoinInsertPosition(owner, join), join);
        }
    // Right outer joins are turned over; every join must refer only to tables in scope.
    tables = FromTables(AQuery);
    for (auto table = tables.rbegin(); table != tables.rend(); ++table)
        for (THLVExprToken* join : joinsOf(*table)) {
            if (join->TokenOperator == toRIGHTOUTERJOIN)
                MoveJoinToTable(AQuery, toRIGHTOUTERJOIN, join->TargetToken, false);
            // Tested after each join, because turning one over can put another join's tables out
            // of scope.
            if (!QueryJoinsValid(AQuery))
                ErrorInvalid(join->Argument(0) != nullptr ? join->Argument(0) : join,
                             u"this expression refers to a table or column that is not in scope yet");
        }
    // A table that two joins target is joined from one of them only.
    tables = FromTables(AQuery);
    // An upper bound on the moves per table, so the loop ends even if moves keep undoing one
    // another. Three tables allow 3 * 3 + 1 = 10 rounds. The loop normally stops sooner, when no
    // shared target is left or a move fails.
    const size_t limit = tables.size() * tables.size() + 1;
    for (THLVExprToken* table : tables)
        for (size_t round = 0; round < limit; ++round) {
            THLVExprToken* target = nullptr;
            for (const THLVExprToken* join : Arguments(table->Argument(HLV_TABLE_SLOT_JOINS)))
                if (join->TargetToken != nullptr && QueryHasOtherJoinTo(AQuery, join, join->TargetToken)) {
                    target = join->TargetToken;
                    break;
                }
            if (target == nullptr || !MoveJoinToTable(AQuery, toINNERJOIN, target, false))
                break;
        }
    // Conflicts that the moves could not resolve are reported here, at the table that is still
    // joined twice.
    for (const THLVExprToken* table : FromTables(AQuery))
        for (const THLVExprToken* join : Arguments(table->Argument(HLV_TABLE_SLOT_JOINS)))
            if (join->TargetToken != nullptr && QueryHasOtherJoinTo(AQuery, join, join->TargetToken))
                ErrorInvalid(join->TargetToken, u"this table is the target of multiple join conditions");
}

// ---- The select list ----------------------------------------------------------------------------------------------

void THLVExprValidater::ValidateSelectList(THLVExprToken* AQuery)
{
    THLVExprToken* list = SelectList(AQuery);
    // The code below uses the list and the column without further null tests, so it depends on
    // ErrorExpected not returning.
    if (list == nullptr || list->NumArguments() == 0)
        ErrorExpected(list != nullptr ? list : AQuery, u"column expression");
    // The loop has no increment of its own, because expanding a wildcard changes the list and
    // decides where to go on.
    for (int32_t i = 0; i < list->NumArguments();) {
        THLVExprToken* column = list->Argument(i);
        THLVExprToken* expression = column != nullptr ? column->Argument(0) : nullptr;
        if (expression == nullptr)
            ErrorExpected(column != nullptr ? column : list, u"column expression");
        column->Position = i;
        ValidateExpr(expression);
        // Read again because validation can put another token in the column's argument.
        expression = column->Argument(0);
        if (IsWildcard(expression)) {
            if (AQuery->Argument(HLV_QUERY_SLOT_FROM) == nullptr)
                ErrorInvalid(expression, u"FROM clause required for any column references");
            // A null source asks for the columns of the whole FROM clause, a table token for that
            // table's columns.
            int32_t position = i;
            FExpr->ExpandSelectAll(AQuery, expression->SourceName.empty() ? nullptr : expression->SourceToken, column,
                                   position);
            // Goes on at the place the expansion reports, or one further if it did not advance, so
            // the loop cannot stall.
            i = position > i ? position : i + 1;
            continue;
        }
        const int32_t type = expression->DataType();
        if (type == HLV_TYPE_CHAR || type == HLV_TYPE_BYTE) {
            // A length of 0 becomes 60, lengths from 1 to 1024 stay, and from 1025 on the type
            // becomes BLOB. A long CHAR turns into a CLOB and keeps its collation, which is saved
            // before the type change and put back after it.
            if (expression->Length() == 0)
                expression->SetLength(60);
            else if (expression->Length() > 1024) {
                const int32_t collation = expression->Collation;
                expression->SetDataType(HLV_TYPE_BLOB);
                if (type == HLV_TYPE_CHAR) {
                    expression->SetSubType(HLV_SUBTYPE_CLOB);
                    expression->Collation = collation;
                }
            }
        }
        ++i;
    }
    const bool distinct = list->TokenOperator == toDISTINCT;
    // A second pass, since positions and names are final only after the wildcards are expanded.
    // Names must be given from left to right, because each one is checked against the columns
    // before it.
    for (int32_t i = 0; i < list->NumArguments(); ++i) {
        THLVExprToken* column = list->Argument(i);
        if (column == nullptr)
            continue;
        column->Position = i;
        SetSelectColumnName(AQuery, column);
        THLVExprToken* expression = column->Argument(0);
        if (expression->NullConstant())
            ErrorInvalid(expression, u"a constant NULL value is not allowed as a SELECT expression");
        // Runs after the length rule above, so a CHAR column of 2000 characters, by now a BLOB,
        // counts as one under DISTINCT.
        if (distinct)
            CheckNotBlob(expression);
        TypeSelectColumn(AQuery, column);
    }
}

// The column token carries a type of its own. References to the column, INTO targets and set
// operations read it from there and not from the expression, so it must be set before they are
// handled.
void THLVExprValidater::TypeSelectColumn(THLVExprToken* AQuery, THLVExprToken* AColumn)
{
    (void)AQuery;
    if (const THLVExprToken* expression = AColumn->Argument(0))
        AColumn->AssignType(*expression);
}

// Keeps a given name or builds one: SUM(price) gives "SUM of price", COUNT(*) gives "COUNT of ALL"
// and SUM(a + b) gives "SUM of Expression". Given names go through the same clash handling, so a
// second column named x becomes x1 instead of raising an error.
void THLVExprValidater::SetSelectColumnName(THLVExprToken* AQuery, THLVExprToken* AColumn)
{
    String base = AColumn->CorrelationName;
    if (base.empty()) {
        const THLVExprToken* expression = AColumn->Argument(0);
        if (IsAggregate(expression)) {
            const THLVExprToken* operand = expression->Argument(0);
            base = String(AggregateNamePrefix(expression->TokenOperator)) + u" " +
                   (IsWildcard(operand)                                          ? String(u"ALL")
                    : operand != nullptr && operand->TokenType == ttCOLUMNREF ? operand->Name
                                                                                : String(u"Expression"));
        } else if (expression != nullptr && expression->TokenType == ttCOLUMNREF)
            base = expression->Name;
        else
            base = u"Expression";
    }
    const THLVExprToken* list = SelectList(AQuery);
    String name = base;
    // The counter is added to the base and not to the last attempt, so clashes give x1, then x2.
    // The search stops at AColumn, which must therefore already be in the list. __RowID is
    // reserved and becomes __RowID1.
    for (int32_t counter = 1;; ++counter) {
        bool clash = SameText(name, u"__RowID");
        for (int32_t i = 0; !clash && i < list->NumArguments() && list->Argument(i) != AColumn; ++i)
            clash = list->Argument(i) != nullptr && SameText(list->Argument(i)->CorrelationName, name);
        if (!clash)
            break;
        name = base + IntegerToStr(counter);
    }
    AColumn->CorrelationName = name;
    if (!IsValidIdentifier(name))
        ErrorInvalid(AColumn, u"invalid correlation name");
}

// Computes the needs afresh on each call, because ValidateQuery calls it once for the written
// columns and again after hidden ones were added.
void THLVExprValidater::CheckGroupingNeeds(THLVExprToken* AQuery)
{
    const TGroupingNeeds needs = GetGroupingNeeds(AQuery);
    if (!needs.HasCols)
        return;
    // Looks for the first column reference in the expression so that the error points to it, and
    // falls back to the whole expression if none is found.
    THLVExprToken* reference = NextColumnRef(needs.LastColumnExpression, nullptr);
    if (reference == nullptr)
        reference = needs.LastColumnExpression;
    if (AQuery->Argument(HLV_QUERY_SLOT_FROM) == nullptr)
        ErrorInvalid(reference, u"FROM clause required for any column references");
    // Rejects SELECT a, SUM(b) FROM t, where a has no single value for the summed rows.
    if (needs.HasAgg && AQuery->Argument(HLV_QUERY_SLOT_GROUP_BY) == nullptr)
        ErrorInvalid(reference, u"GROUP BY clause required for any column references");
}

// ---- Select columns for expressions -------------------------------------------------------------------------------

THLVExprToken* THLVExprValidater::AppendHiddenColumn(THLVExprToken* AQuery, THLVExprToken* AExpression)
{
    // Expects a validated expression, as its type is copied without validating again. The copy
    // goes into the column because the original stays in its clause and is turned into a reference
    // by the caller.
    THLVExprToken* list = SelectList(AQuery);
    THLVExprToken* copy = CopyValidatedTree(AExpression);
    auto* column = new THLVExprToken(ttSELECTCOLUMN, toNONE);
    column->Hidden = true;
    column->AssignPos(*AExpression);
    column->AddArgument(copy);
    // The column joins the list before it is named: SetSelectColumnName compares it with the
    // entries in front of it, which are all the others since it is last.
    list->AddArgument(column);
    column->Position = list->NumArguments() - 1;
    SetSelectColumnName(AQuery, column);
    TypeSelectColumn(AQuery, column);
    return column;
}

// Changes the token in place, so pointers held by its parent and by callers stay good. ORDER BY 2,
// for example, turns from a constant into a reference carrying the name and type of the second
// visible column.
void THLVExprValidater::ReplaceBySelectColumnRef(THLVExprToken* AExpression, THLVExprToken* AColumn, bool APermitBlob)
{
    // What validation opened for the expression is closed; its own parts are freed, queries among them forgotten.
    UnlockToken(AExpression);
    // The parts are gathered before the links are cut and freed after that. They are freed without
    // unlocking because the call above already covered the whole expression.
    std::vector<THLVExprToken*> parts = Arguments(AExpression);
    if (AExpression->LeftToken() != nullptr)
        parts.push_back(AExpression->LeftToken());
    if (AExpression->RightToken() != nullptr)
        parts.push_back(AExpression->RightToken());
    AExpression->SetLeftToken(nullptr);
    AExpression->SetRightToken(nullptr);
    AExpression->SetNumArguments(0);
    FValidatedQueries.erase(AExpression);
    for (THLVExprToken* part : parts)
        FreeValidatedTree(part, false);
    AExpression->TokenType = ttSELECTCOLUMNREF;
    AExpression->TokenOperator = toNONE;
    AExpression->TokenID = 0;
    AExpression->TokenConstant.clear();
    AExpression->SourceName.clear();
    AExpression->DatabaseName.clear();
    AExpression->Name = AColumn->CorrelationName;
    AExpression->SourceToken = AColumn;
    AExpression->AssignType(*AColumn);
    // Tested last, once the token has taken over the column's type.
    if (!APermitBlob)
        CheckNotBlob(AExpression);
}

// A copy of a validated subtree: copies of validated subqueries count as validated, and no copied token counts as
// holding an open database (the original opened it; the copy opened nothing).
THLVExprToken* THLVExprValidater::CopyValidatedTree(const THLVExprToken* AToken)
{
    THLVExprToken* copy = CopyTokenTree(AToken);
    // An explicit stack replaces recursion, so a deep tree does not use up the call stack. Null
    // operands are pushed as well and skipped when popped.
    std::vector<THLVExprToken*> stack{copy};
    while (!stack.empty()) {
        THLVExprToken* token = stack.back();
        stack.pop_back();
        if (token == nullptr)
            continue;
        token->DatabaseOpen = false;
        // AssignedToken of a copied query is taken as the query it was copied from, so the copy
        // inherits the validated state and is not validated a second time.
        if (token->TokenType == ttQUERY && IsValidatedQuery(token->AssignedToken))
            FValidatedQueries.insert(token);
        for (THLVExprToken* argument : Arguments(token))
            stack.push_back(argument);
        stack.push_back(token->LeftToken());
        stack.push_back(token->RightToken());
    }
    return copy;
}

// Frees a subtree made or validated here. What validation opened for it is closed first (unless the caller did),
// and its queries are forgotten, so that a token allocated later at the same address never counts as validated.
void THLVExprValidater::FreeValidatedTree(THLVExprToken* AToken, bool AUnlock)
{
    if (AToken == nullptr)
        return;
    if (AUnlock)
        UnlockToken(AToken);
    std::vector<THLVExprToken*> stack{AToken};
    while (!stack.empty()) {
        THLVExprToken* token = stack.back();
        stack.pop_back();
        if (token == nullptr)
            continue;
        // Erasing a token that is not in the set does nothing, so the token type need not be
        // tested. The tree is freed after the walk, when no entry for it is left.
        FValidatedQueries.erase(token);
        for (THLVExprToken* argument : Arguments(token))
            stack.push_back(argument);
        stack.push_back(token->LeftToken());
        stack.push_back(token->RightToken());
    }
    FreeTokenTree(AToken);
}

// Finds or makes the select column for an expression. With SELECT a + b AS s, ORDER BY s matches
// by name, ORDER BY a + b matches as the same expression, and ORDER BY c gets a hidden column.
// ACheckOnly leaves the expression untouched; otherwise it ends as a reference to the column.
void THLVExprValidater::MapToSelectColumn(THLVExprToken* AQuery, THLVExprToken* AExpression, bool ACheckOnly,
                                          bool APermitBlob, bool AByName)
{
    THLVExprToken* list = SelectList(AQuery);
    if (list == nullptr || AExpression == nullptr)
        return;
    // A column never stands for an expression inside itself.
    THLVExprToken* match = nullptr;
    if (AByName && AExpression->TokenType == ttCOLUMNREF && AExpression->SourceName.empty())
        for (THLVExprToken* column : Arguments(list))
            if (SameText(column->CorrelationName, AExpression->Name) && !IsWithin(AExpression, column)) {
                match = column;
                break;
            }
    if (ACheckOnly) {
        if (match != nullptr)
            return;
        // The expression belongs to the lead query: a copy is validated here, and kept hidden unless one of this
        // query's select expressions is the same.
        THLVExprToken* column = new THLVExprToken(ttSELECTCOLUMN, toNONE);
        column->Hidden = true;
        column->AssignPos(*AExpression);
        column->AddArgument(CopyValidatedTree(AExpression));
        // The copy is put under this query's list before it is validated, so that its names are
        // looked up from inside this query and not from the lead.
        list->AddArgument(column);
        ValidateExpr(column->Argument(0));
        // The bound leaves out the last entry, which is the new column itself. When an equal one
        // exists, the new column is detached from the list first and then freed.
        for (int32_t i = 0; i + 1 < list->NumArguments(); ++i)
            if (list->Argument(i) != nullptr && SameExpression(list->Argument(i)->Argument(0), column->Argument(0))) {
                list->DeleteArgument(list->NumArguments() - 1);
                FreeValidatedTree(column);
                return;
            }
        column->Position = list->NumArguments() - 1;
        SetSelectColumnName(AQuery, column);
        CheckNotBlob(column->Argument(0));
        TypeSelectColumn(AQuery, column);
        return;
    }
    // A caller that passes AByName can bring an expression that is not yet validated, such as a
    // GROUP BY or ORDER BY item, and the comparison below needs it bound. Callers that pass false
    // have it validated already.
    if (match == nullptr) {
        if (AByName)
            ValidateExpr(AExpression);
        for (THLVExprToken* column : Arguments(list))
            if (!IsWithin(AExpression, column) && SameExpression(column->Argument(0), AExpression)) {
                match = column;
                break;
            }
    }
    // The hidden column copies the expression, so this must come before the expression is
    // overwritten as a reference.
    if (match == nullptr)
        match = AppendHiddenColumn(AQuery, AExpression);
    ReplaceBySelectColumnRef(AExpression, match, APermitBlob);
}

// Walks an expression and moves its aggregates into select columns. AInSelect also moves whole
// subqueries, and AMapColumns also moves bare columns. SUM(b) * 2 + a becomes a reference to
// SUM(b), times 2, plus a reference to a.
void THLVExprValidater::MapAggregates(THLVExprToken* AQuery, THLVExprToken* AExpression, bool AInSelect,
                                      bool AMapColumns)
{
    if (AExpression == nullptr)
        return;
    THLVNestingGuard guard(AExpression);
    switch (AExpression->TokenType) {
    case ttBINARY:
        MapAggregates(AQuery, AExpression->LeftToken(), AInSelect, AMapColumns);
        MapAggregates(AQuery, AExpression->RightToken(), AInSelect, AMapColumns);
        return;
    case ttUNARY: MapAggregates(AQuery, AExpression->LeftToken(), AInSelect, AMapColumns); return;
    case ttEXTBINARY:
    case ttROWVALUE:
        for (THLVExprToken* argument : Arguments(AExpression))
            MapAggregates(AQuery, argument, AInSelect, AMapColumns);
        return;
    case ttCOLUMNREF:
        if (AMapColumns)
            MapToSelectColumn(AQuery, AExpression, false, true, true);
        return;
    // A subquery is mapped whole or left alone. The walk does not enter it, since its aggregates
    // are dealt with when that query is itself validated.
    case ttQUERY:
        if (AInSelect)
            MapToSelectColumn(AQuery, AExpression, false, true, AMapColumns);
        return;
    case ttFUNCREF: break;
    default: return;
    }
    if (!IsAggregate(AExpression)) {
        for (THLVExprToken* argument : Arguments(AExpression))
            MapAggregates(AQuery, argument, AInSelect, AMapColumns);
        return;
    }
    // Just the operand is tested. The arguments after it hold references to the parts added below,
    // not aggregates written by the user.
    if (TokenHasAggregates(AExpression->Argument(0)))
        ErrorInvalid(AExpression, u"nested aggregate functions not allowed");
    // The parent decides between two cases. For HAVING AVG(x) > 5 the parent is a comparison, so
    // AVG(x) gets a hidden column. Step 20 of ValidateQuery later meets it there, directly under a
    // select column, and adds its parts.
    const THLVExprToken* upper = AExpression->UpperToken;
    if (upper == nullptr || upper->TokenType != ttSELECTCOLUMN) {
        // An aggregate inside a larger expression, or in HAVING: computed as a select column of its own.
        if (FMappingHaving)
            ValidateExpr(AExpression);
        MapToSelectColumn(AQuery, AExpression, false, true, false);
        return;
    }
    // An aggregate that is a select column: AVG, RUNSUM and STDDEV are computed from the simple aggregates their
    // extra arguments hold, each a select column.
    std::vector<THLVTokenOperator> parts;
    switch (AExpression->TokenOperator) {
    case toAVG: parts = {toSUM, toCOUNT}; break;
    case toRUNSUM: parts = {toSUM}; break;
    case toSTDDEV: parts = {toSUM, toSUMSQUARE, toCOUNT}; break;
    default: return;
    }
    // Extra arguments mean that the parts are already in place, so a second visit adds none.
    if (AExpression->NumArguments() != 1)
        return;
    // Every part is a copy of the aggregate with its operand alone: a copy made after an earlier part was added
    // would carry that part's select-column reference, and a select column holding one is computed once at the
    // end instead of accumulating row by row (AVG came out as SUM / 1).
    std::vector<THLVExprToken*> copies;
    for (THLVTokenOperator part : parts) {
        THLVExprToken* copy = CopyValidatedTree(AExpression);
        copy->TokenOperator = part;
        copies.push_back(copy);
    }
    // The order of the parts fixes their argument places: for AVG, argument 1 is the sum and
    // argument 2 the count. Each copy is attached and typed before mapping. If the list already
    // has an equal SUM(x), AVG(x) refers to that one and adds just the count.
    for (THLVExprToken* copy : copies) {
        AExpression->AddArgument(copy);
        TypeAggregate(copy);
        MapToSelectColumn(AQuery, copy, false, true, false);
    }
}

// ---- Set operations, IN subqueries, options -----------------------------------------------------------------------

void THLVExprValidater::ValidateSetOperation(THLVExprToken* AQuery)
{
    THLVExprToken* next = AQuery->Argument(HLV_QUERY_SLOT_SET_OPERATION);
    if (next == nullptr)
        return;
    // Validating the next member also validates the one after it, so a chain is worked through by
    // recursion and compared from its end back to the lead.
    if (!IsValidatedQuery(next))
        ValidateQuery(next, true);
    const std::vector<THLVExprToken*> columns = VisibleSelectColumns(AQuery);
    const std::vector<THLVExprToken*> nextColumns = VisibleSelectColumns(next);
    if (columns.size() != nextColumns.size())
        ErrorInvalid(nextColumns.empty() ? next : nextColumns[0], u"column counts do not match");
    const THLVExprToken* kind = next->Argument(HLV_QUERY_SLOT_SET_OPERATOR);
    // These operators compare rows to find duplicates or matches, so neither side can have BLOB
    // columns. The operator is read from the next query, where it is stored.
    const bool unique = kind != nullptr && (kind->TokenOperator == toUNION || kind->TokenOperator == toINTERSECT ||
                                            kind->TokenOperator == toEXCEPT);
    const THLVExprToken* list = SelectList(AQuery);
    const bool distinct = list != nullptr && list->TokenOperator == toDISTINCT;
    for (size_t i = 0; i < columns.size(); ++i) {
        CheckAssignable(nextColumns[i], columns[i]);
        if (unique) {
            CheckNotBlob(columns[i]);
            CheckNotBlob(nextColumns[i]);
        }
        // The next member already carries the types widened by the rest of the chain, so the
        // effect reaches the lead query one step at a time.
        WidenType(columns[i], *nextColumns[i]);
        // Tested again after widening, which may have changed the type of the column.
        if (distinct)
            CheckNotBlob(columns[i]);
    }
}

// Makes x IN (SELECT a FROM t) behave as if the subquery ended with ORDER BY a. It applies to a
// direct operand of IN or NOT IN that has no order of its own and has the slot for one. Queries
// with aggregates alone are left out, as step 18 would refuse their order.
void THLVExprValidater::AddInSubqueryOrder(THLVExprToken* AQuery, bool AHasAgg, bool AHasCols)
{
    const THLVExprToken* parent = AQuery->UpperToken;
    if (AQuery->Argument(HLV_QUERY_SLOT_ORDER_BY) != nullptr || AQuery->TokenOperator == toNONE ||
        AQuery->NumArguments() <= HLV_QUERY_SLOT_ORDER_BY || parent == nullptr || parent->TokenType != ttEXTBINARY ||
        (parent->TokenOperator != toIN && parent->TokenOperator != toNOTIN) || (AHasAgg && !AHasCols))
        return;
    auto* order = new THLVExprToken(ttCLAUSE, toNONE);
    order->AssignPos(*AQuery);
    AQuery->SetArgument(HLV_QUERY_SLOT_ORDER_BY, order);
    for (const THLVExprToken* column : VisibleSelectColumns(AQuery)) {
        auto* item = new THLVExprToken(ttSELECTCOLUMNREF, toNONE);
        item->AssignPos(*column);
        auto* reference = new THLVExprToken(ttCOLUMNREF, toNONE);
        // The column is referred to by name, without a table. Names in a select list are unique by
        // now, so step 18 finds exactly this column.
        reference->Name = column->CorrelationName;
        reference->AssignPos(*column);
        reference->AddArgument(nullptr);
        reference->AddArgument(nullptr);
        item->AddArgument(reference);
        // Empty places keep the item in the shape of a written one; step 18 reads argument 1 for
        // the collation.
        item->AddArgument(nullptr);
        item->AddArgument(nullptr);
        order->AddArgument(item);
    }
}

void THLVExprValidater::ValidateQueryOptions(THLVExprToken* AQuery)
{
    // Option slots may be empty or come in any order, so each is recognised by its operator.
    // Options other than the two below pass without a check here.
    for (int32_t i = HLV_QUERY_SLOT_FIRST_OPTION; i < AQuery->NumArguments(); ++i) {
        THLVExprToken* option = AQuery->Argument(i);
        if (option == nullptr)
            continue;
        if (option->TokenOperator == toJOININDEXTHRESHHOLD) {
            THLVExprToken* value = option->Argument(0);
            if (value == nullptr)
                continue;
            ValidateExpr(value);
            if (value->TokenType != ttCONST)
                ErrorExpectedKinds(value, {ttCONST});
            CheckInteger(value);
        } else if (option->TokenOperator == toRANGE)
            for (int32_t k = 0; k < 2; ++k) {
                THLVExprToken* bound = option->Argument(k);
                if (bound == nullptr)
                    continue;
                ValidateExpr(bound);
                if (bound->TokenType == ttDYNPARAMREF) {
                    // A lone parameter has no neighbour to take its type from, so a temporary
                    // integer token supplies one.
                    THLVExprToken integer;
                    integer.SetDataType(HLV_TYPE_INTEGER);
                    TypeDynamicParam(bound, integer);
                } else if (bound->TokenType != ttCONST)
                    ErrorExpectedKinds(bound, {ttCONST});
                CheckInteger(bound);
            }
    }
}

// ---- Placing conditions -------------------------------------------------------------------------------------------

// A moving condition goes to the FROM table of its first column reference bound to this query (the first table
// when there is none), unless the query reaches that table through a LEFT OUTER JOIN: then a WHERE condition stays
// and an ON condition goes to WHERE. True when the condition was taken.
bool THLVExprValidater::MoveCondition(THLVExprToken* AQuery, THLVExprToken* ACondition, bool AFromOn)
{
    THLVExprToken* table = nullptr;
    // References to tables of an outer query are passed over, so a correlated condition goes by
    // its first local column.
    for (THLVExprToken* reference = NextColumnRef(ACondition, nullptr); reference != nullptr;
         reference = NextColumnRef(ACondition, reference))
        if (IsFromTable(AQuery, reference->SourceToken)) {
            table = reference->SourceToken;
            break;
        }
    // A condition without local columns, such as 1 = 0, can be tested on the first table. Without
    // a FROM clause the table stays null.
    if (table == nullptr) {
        const std::vector<THLVExprToken*> tables = FromTables(AQuery);
        table = tables.empty() ? nullptr : tables[0];
    }
    THLVExprToken* target = nullptr;
    // Applied to the table before a left join, WHERE b.x = 1 would filter b too early: rows
    // without a match would come back with NULLs instead of being dropped.
    if (table != nullptr && !QueryHasJoinPathTo(AQuery, toLEFTOUTERJOIN, table)) {
        target = table->Argument(HLV_TABLE_SLOT_CONDITIONS);
        if (target == nullptr) {
            if (table->NumArguments() <= HLV_TABLE_SLOT_CONDITIONS)
                table->SetNumArguments(HLV_TABLE_SLOT_CONDITIONS + 1);
            target = new THLVExprToken(ttCLAUSE, toNONE);
            target->AssignPos(*table);
            table->SetArgument(HLV_TABLE_SLOT_CONDITIONS, target);
        }
    } else if (AFromOn) {
        target = AQuery->Argument(HLV_QUERY_SLOT_WHERE);
        if (target == nullptr) {
            if (AQuery->NumArguments() <= HLV_QUERY_SLOT_WHERE)
                AQuery->SetNumArguments(HLV_QUERY_SLOT_WHERE + 1);
            target = new THLVExprToken(ttCLAUSE, toNONE);
            target->AssignPos(*ACondition);
            AQuery->SetArgument(HLV_QUERY_SLOT_WHERE, target);
        }
    }
    // On false nothing has changed hands, and the caller must keep the condition where it is.
    if (target == nullptr)
        return false;
    target->AddArgument(ACondition);
    return true;
}

// Returns nullptr when the condition was taken by a table, else the token that stays, which may
// differ from the one passed in. For a.x = b.x AND a.y = 5, the second half moves to a, the AND is
// dropped, and a.x = b.x is returned.
THLVExprToken* THLVExprValidater::PlaceWhereCondition(THLVExprToken* AQuery, THLVExprToken* ACondition)
{
    THLVNestingGuard guard(ACondition);
    const auto move = [&]() { return MoveCondition(AQuery, ACondition, false) ? nullptr : ACondition; };
    if (!TokenHasColumnRefs(ACondition) && !TokenHasCorrelatedQuery(ACondition))
        return move();
    const bool correlated = TokenHasCorrelatedQuery(ACondition);
    const bool mixes = TokenMixesQueryTables(ACondition);
    if (IsAndOr(ACondition)) {
        // An AND or OR that concerns a single table moves as one piece.
        if (!(ContainsJoinPredicate(AQuery, ACondition) || correlated || mixes))
            return move();
        // The sides of an OR cannot be placed apart: testing one of them alone would drop rows
        // that the other side accepts.
        if (ACondition->TokenOperator == toOR)
            return ACondition;
        THLVExprToken* left = PlaceWhereCondition(AQuery, ACondition->LeftToken());
        THLVExprToken* right = PlaceWhereCondition(AQuery, ACondition->RightToken());
        if (left == nullptr || right == nullptr)
            return DropConnective(ACondition, left != nullptr ? left : right);
        ACondition->SetLeftToken(left);
        ACondition->SetRightToken(right);
        return ACondition;
    }
    if (IsComparison(ACondition)) {
        // Puts the column on the left, so 5 < a.x becomes a.x > 5. This also happens when the
        // condition then stays in WHERE.
        if (TokenHasColumnRefs(ACondition->RightToken()) && !TokenHasColumnRefs(ACondition->LeftToken()))
            MirrorComparison(ACondition);
        if (IsJoinPredicate(AQuery, ACondition) || correlated || mixes)
            return ACondition;
        return move();
    }
    if (ACondition->TokenType == ttEXTBINARY || ACondition->TokenType == ttFUNCREF ||
        ACondition->TokenType == ttROWVALUE)
        return correlated || mixes ? ACondition : move();
    // Kinds not handled above, such as unary tokens with column references, stay in WHERE.
    return ACondition;
}

void THLVExprValidater::ValidateWhereClause(THLVExprToken* AQuery)
{
    THLVExprToken* where = AQuery->Argument(HLV_QUERY_SLOT_WHERE);
    if (where == nullptr)
        return;
    {
        THLVRestore<bool> conditions(FTransformBooleans, true);
        for (int32_t i = 0; i < where->NumArguments(); ++i) {
            THLVExprToken* condition = where->Argument(i);
            if (condition == nullptr)
                continue;
            ValidateExpr(condition);
            CheckBoolean(condition);
            where->SetArgument(i, PushDownNot(condition, false));
        }
    }
    // Placement looks at the tables that columns are bound to, so it starts after the whole clause
    // has been validated.
    PlaceWhereConditions(AQuery);
}

void THLVExprValidater::PlaceWhereConditions(THLVExprToken* AQuery)
{
    THLVExprToken* where = AQuery->Argument(HLV_QUERY_SLOT_WHERE);
    if (where == nullptr)
        return;
    // The conditions that stay are collected first and the clause is refilled afterwards. It may
    // end up empty but is kept, since ON conditions can still be added to it; FoldConditions
    // removes it if nothing arrives.
    std::vector<THLVExprToken*> staying;
    for (THLVExprToken* condition : Arguments(where))
        if (THLVExprToken* stays = PlaceWhereCondition(AQuery, condition))
            staying.push_back(stays);
    where->SetNumArguments(0);
    for (THLVExprToken* condition : staying)
        where->AddArgument(condition);
}

// Works like PlaceWhereCondition but for inner join conditions, with the same meaning of the
// result. AInsideOr holds back parts of an OR, which must not be moved on their own.
THLVExprToken* THLVExprValidater::PlaceOnCondition(THLVExprToken* AQuery, THLVExprToken* ACondition, bool AInsideOr)
{
    THLVNestingGuard guard(ACondition);
    const auto move = [&]() { return MoveCondition(AQuery, ACondition, true) ? nullptr : ACondition; };
    const bool mixes = TokenMixesQueryTables(ACondition);
    if (IsAndOr(ACondition)) {
        // An OR over several tables stays whole. Otherwise, ON a.x = b.x AND b.y = 3 is split: b.y
        // = 3 moves to b and a.x = b.x remains the join condition.
        const bool isOr = ACondition->TokenOperator == toOR;
        if (isOr && mixes)
            return ACondition;
        const bool split = AInsideOr || mixes || ContainsJoinPredicate(AQuery, ACondition->LeftToken()) ||
                           ContainsJoinPredicate(AQuery, ACondition->RightToken());
        if (!split)
            return move();
        const bool insideOr = isOr || AInsideOr;
        THLVExprToken* left = PlaceOnCondition(AQuery, ACondition->LeftToken(), insideOr);
        THLVExprToken* right = PlaceOnCondition(AQuery, ACondition->RightToken(), insideOr);
        if (left == nullptr || right == nullptr)
            return DropConnective(ACondition, left != nullptr ? left : right);
        ACondition->SetLeftToken(left);
        ACondition->SetRightToken(right);
        return ACondition;
    }
    if (IsComparison(ACondition)) {
        const bool leftRefs = TokenHasColumnRefs(ACondition->LeftToken());
        const bool rightRefs = TokenHasColumnRefs(ACondition->RightToken());
        // Columns on both sides or on neither keep the comparison in the join, so 1 = 1 stays
        // here, whereas PlaceWhereCondition would move it.
        if (leftRefs == rightRefs || AInsideOr || mixes)
            return ACondition;
        if (rightRefs)
            MirrorComparison(ACondition);
        return move();
    }
    // Function calls are not in this list and stay with the join, unlike in WHERE.
    if ((ACondition->TokenType == ttEXTBINARY || ACondition->TokenType == ttROWVALUE) && !AInsideOr && !mixes)
        return move();
    return ACondition;
}

// The ON conditions of inner joins move to the tables they concern; outer joins keep theirs. An inner join left
// without a condition becomes a CROSS JOIN, which keeps its table joined.
void THLVExprValidater::PlaceOnConditions(THLVExprToken* AQuery)
{
    if (!HasJoins(AQuery))
        return;
    for (THLVExprToken* table : FromTables(AQuery))
        for (THLVExprToken* join : Arguments(table->Argument(HLV_TABLE_SLOT_JOINS))) {
            if (join->TokenOperator != toINNERJOIN)
                continue;
            std::vector<THLVExprToken*> staying;
            for (THLVExprToken* condition : Arguments(join))
                if (THLVExprToken* stays = PlaceOnCondition(AQuery, condition, false))
                    staying.push_back(stays);
            join->SetNumArguments(0);
            for (THLVExprToken* condition : staying)
                join->AddArgument(condition);
            // For a JOIN b ON b.y = 3 the condition has moved to b and nothing is left to join on.
            if (staying.empty())
                join->TokenOperator = toCROSSJOIN;
        }
}

void THLVExprValidater::FoldConditions(THLVExprToken* AQuery)
{
    // Folding changes the conditions of a table, never the FROM list: the list is read in place.
    const THLVExprToken* from = AQuery->Argument(HLV_QUERY_SLOT_FROM);
    for (int32_t i = 0; from != nullptr && i < from->NumArguments(); ++i)
        if (THLVExprToken* table = from->Argument(i))
            FoldClause(table->Argument(HLV_TABLE_SLOT_CONDITIONS));
    THLVExprToken* where = AQuery->Argument(HLV_QUERY_SLOT_WHERE);
    if (where == nullptr)
        return;
    // Placement can leave WHERE without conditions. The slot is cleared before the clause is
    // freed, so the query does not keep a pointer to freed memory.
    if (where->NumArguments() == 0) {
        AQuery->SetArgument(HLV_QUERY_SLOT_WHERE, nullptr);
        FreeTokenTree(where);
        return;
    }
    FoldClause(where);
}

} // namespace hlv
