// Tree queries and rewrites shared by the validator, the compiled expression and the optimiser: operator mirroring
// and negation, NOT push-down, tests over conditions, and the query and join helpers that walk the fixed slots of a
// query token (6 FROM, 7 WHERE, 9 HAVING, 10 set operation, 12 onward options; a FROM table's argument 1 its own
// conditions and argument 2 its joins; a join's TargetToken the joined table and its arguments the ON condition).
#include <algorithm>

#include "hlv/common/hlvstring.h"
#include "hlv/sql/hlvexpr.h"
#include "hlv/sql/hlvtypes.h"

namespace hlv {

namespace {

// These are argument positions counted from 0. Argument returns nullptr for a position past the
// used slots, so a query token with fewer than 8 arguments simply reads as having no WHERE.
constexpr int32_t QueryFromSlot = 6;
constexpr int32_t QueryWhereSlot = 7;
constexpr int32_t QueryHavingSlot = 9;
constexpr int32_t QuerySetOperationSlot = 10;
constexpr int32_t QueryFirstOptionSlot = 12;
constexpr int32_t TableConditionsSlot = 1;
constexpr int32_t TableJoinsSlot = 2;

} // namespace

// LIKE, BETWEEN, IN and the other predicates do not count as comparisons here; PushDownNot and
// MirrorComparisons rely on that split, because only these six operators can be mirrored by
// swapping operands.
bool IsComparisonOperator(THLVTokenOperator AOperator)
{
    switch (AOperator) {
    case toEQ:
    case toGE:
    case toGT:
    case toLE:
    case toLT:
    case toNE: return true;
    default: return false;
    }
}

namespace {

bool IsComparison(THLVTokenOperator AOperator) { return IsComparisonOperator(AOperator); }

bool IsAggregate(THLVTokenOperator AOperator) { return IsAggregateOperator(AOperator); }

// True when APredicate holds for the token or for a token reached by descending from it.
template <typename TPredicate>
bool DescendAny(const THLVExprToken* AToken, const TPredicate& APredicate)
{
    if (AToken == nullptr)
        return false;
    // The guard takes one level for each node on the current path, so a long chain such as a AND b
    // AND c counts by its depth, not by its number of nodes.
    THLVNestingGuard guard(AToken);
    // The test runs before the kind is looked at, so a predicate can see a ttQUERY node although
    // the switch below does not enter it.
    if (APredicate(AToken))
        return true;
    switch (AToken->TokenType) {
    case ttBINARY: return DescendAny(AToken->LeftToken(), APredicate) || DescendAny(AToken->RightToken(), APredicate);
    case ttUNARY: return DescendAny(AToken->LeftToken(), APredicate);
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE:
        for (int32_t i = 0; i < AToken->NumArguments(); ++i)
            if (DescendAny(AToken->Argument(i), APredicate))
                return true;
        return false;
    default: return false;
    }
}

// A null token or one that is not a query gives nullptr, which lets the FROM helpers below and the
// loops built on them treat such input as a query with no tables.
THLVExprToken* FromClause(const THLVExprToken* AQuery)
{
    return AQuery != nullptr && AQuery->TokenType == ttQUERY ? AQuery->Argument(QueryFromSlot) : nullptr;
}

int32_t FromTableCount(const THLVExprToken* AQuery)
{
    const THLVExprToken* from = FromClause(AQuery);
    return from != nullptr ? from->NumArguments() : 0;
}

THLVExprToken* FromTable(const THLVExprToken* AQuery, int32_t AIndex)
{
    const THLVExprToken* from = FromClause(AQuery);
    return from != nullptr ? from->Argument(AIndex) : nullptr;
}

// Tables are matched by pointer, not by name, so two uses of one table in a FROM stay distinct.
// The result is -1 for a table that belongs to another query, such as an outer one.
int32_t FromTableIndex(const THLVExprToken* AQuery, const THLVExprToken* ATable)
{
    for (int32_t i = 0; i < FromTableCount(AQuery); ++i)
        if (FromTable(AQuery, i) == ATable)
            return i;
    return -1;
}

THLVExprToken* JoinList(const THLVExprToken* ATable)
{
    return ATable != nullptr ? ATable->Argument(TableJoinsSlot) : nullptr;
}

// Scans from slot 12 to the last argument and stops at the first match. AFound is written only on
// success, so a caller has to test the result before using it.
bool QueryHasOption(const THLVExprToken* AQuery, THLVTokenOperator AOption, const THLVExprToken** AFound = nullptr)
{
    if (AQuery == nullptr)
        return false;
    for (int32_t i = QueryFirstOptionSlot; i < AQuery->NumArguments(); ++i) {
        const THLVExprToken* option = AQuery->Argument(i);
        if (option != nullptr && option->TokenOperator == AOption) {
            if (AFound != nullptr)
                *AFound = option;
            return true;
        }
    }
    return false;
}

// Declared ahead because the two tests call each other: an expression may hold a subquery, and a
// query holds expressions.
bool QueryHasInputParams(const THLVExprToken* AQuery);

bool HasInputParams(const THLVExprToken* AToken)
{
    // DescendAny stops at a subquery, so the predicate itself hands a ttQUERY over to the query
    // walk; without that step, parameters inside subqueries would be missed.
    return DescendAny(AToken, [](const THLVExprToken* AItem) {
        if (AItem->TokenType == ttQUERY)
            return QueryHasInputParams(AItem);
        // The direction is read from the token the reference resolves to. An unresolved reference,
        // or one whose source is toOUTPUT, does not count.
        return AItem->TokenType == ttDYNPARAMREF && AItem->SourceToken != nullptr &&
               (AItem->SourceToken->TokenOperator == toINPUT || AItem->SourceToken->TokenOperator == toINPUTOUTPUT);
    });
}

bool ArgumentsHaveInputParams(const THLVExprToken* AClause)
{
    if (AClause == nullptr)
        return false;
    for (int32_t i = 0; i < AClause->NumArguments(); ++i)
        if (HasInputParams(AClause->Argument(i)))
            return true;
    return false;
}

bool QueryHasInputParams(const THLVExprToken* AQuery)
{
    // AQuery must not be null, since its arguments are read directly; both callers have checked
    // it. The guard also bounds a long chain of set operations, which recurses once for each
    // further query.
    THLVNestingGuard guard(AQuery);
    // Select-list expressions.
    if (const THLVExprToken* list = AQuery->Argument(2))
        for (int32_t i = 0; i < list->NumArguments(); ++i)
            if (const THLVExprToken* column = list->Argument(i); column != nullptr && HasInputParams(column->Argument(0)))
                return true;
    // FROM tables: a derived table's query, the table's own conditions, and the ON conditions of its joins.
    for (int32_t i = 0; i < FromTableCount(AQuery); ++i) {
        const THLVExprToken* table = FromTable(AQuery, i);
        if (table == nullptr)
            continue;
        if (table->Argument(0) != nullptr && HasInputParams(table->Argument(0)))
            return true;
        if (ArgumentsHaveInputParams(table->Argument(TableConditionsSlot)))
            return true;
        // Slot 0 of a join holds its ON condition. The joined table is reached as a FROM table of
        // its own, so its conditions need no visit from here.
        if (const THLVExprToken* joins = JoinList(table))
            for (int32_t j = 0; j < joins->NumArguments(); ++j)
                if (const THLVExprToken* join = joins->Argument(j); join != nullptr && HasInputParams(join->Argument(0)))
                    return true;
    }
    // WHERE is walked as a list whose arguments are the conditions, like the conditions slot of a
    // table.
    if (const THLVExprToken* where = AQuery->Argument(QueryWhereSlot); where != nullptr && ArgumentsHaveInputParams(where))
        return true;
    if (HasInputParams(AQuery->Argument(QueryHavingSlot)))
        return true;
    // The next query of a set operation is part of the same result.
    if (const THLVExprToken* next = AQuery->Argument(QuerySetOperationSlot); next != nullptr && QueryHasInputParams(next))
        return true;
    const THLVExprToken* range = nullptr;
    // This is the last place a parameter can be found, so the answer is returned at once; range is
    // set only when the option exists, and either of its two arguments may be empty.
    if (QueryHasOption(AQuery, toRANGE, &range))
        return HasInputParams(range->Argument(0)) || HasInputParams(range->Argument(1));
    return false;
}

// Adds the FROM tables of AQuery that column references under AToken resolve to; true as soon as an operator or
// function other than a comparison, AND, OR or NOT combines references of two different tables.
bool CollectMixedTables(const THLVExprToken* AToken, const THLVExprToken* AQuery,
                        std::vector<const THLVExprToken*>& ATables)
{
    if (AToken == nullptr)
        return false;
    THLVNestingGuard guard(AToken);
    // Adds tables without duplicates. The size of a list is therefore the number of different
    // tables, and t1.a + t1.b counts as one.
    const auto add = [&](const std::vector<const THLVExprToken*>& AFrom) {
        for (const THLVExprToken* table : AFrom)
            if (std::find(ATables.begin(), ATables.end(), table) == ATables.end())
                ATables.push_back(table);
    };
    // Collects what lies under this node alone, apart from the caller's list, so that tables found
    // in a neighbouring branch are not blamed on this operator.
    std::vector<const THLVExprToken*> inner;
    switch (AToken->TokenType) {
    case ttCOLUMNREF:
        // Only tables in AQuery's own FROM are added; a reference to an outer query's table gets
        // index -1 and is ignored.
        if (AToken->SourceToken != nullptr && FromTableIndex(AQuery, AToken->SourceToken) >= 0)
            add({AToken->SourceToken});
        return false;
    case ttBINARY: {
        // In t1.a + t2.b > 5 the addition gathers t1 and t2 in one list of size 2 and the result
        // is true. In t1.a = t2.b the comparison merely passes both on and the result is false.
        const bool combines = !(IsComparison(AToken->TokenOperator) || AToken->TokenOperator == toAND ||
                                AToken->TokenOperator == toOR);
        if (combines) {
            if (CollectMixedTables(AToken->LeftToken(), AQuery, inner) ||
                CollectMixedTables(AToken->RightToken(), AQuery, inner))
                return true;
            if (inner.size() > 1)
                return true;
            add(inner);
            return false;
        }
        std::vector<const THLVExprToken*> right;
        if (CollectMixedTables(AToken->LeftToken(), AQuery, inner) ||
            CollectMixedTables(AToken->RightToken(), AQuery, right))
            return true;
        // Both sides go up to the caller, so a function or arithmetic operator above this
        // comparison still sees every table beneath it and can report the mix.
        add(inner);
        add(right);
        return false;
    }
    // One operand cannot combine two tables by itself, so the caller's list is passed straight
    // through.
    case ttUNARY: return CollectMixedTables(AToken->LeftToken(), AQuery, ATables);
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE:
        for (int32_t i = 0; i < AToken->NumArguments(); ++i)
            if (CollectMixedTables(AToken->Argument(i), AQuery, inner))
                return true;
        if (inner.size() > 1)
            return true;
        add(inner);
        return false;
    default: return false;
    }
}

bool LaterPosition(const THLVExprToken* A, const THLVExprToken* B)
{
    return A->Line > B->Line || (A->Line == B->Line && A->Col > B->Col);
}

// Walks the node, left, right and then the arguments, whatever the token kind, so subqueries are
// entered too. It returns the first reference in that order that stands after APrevious, which
// need not be the nearest one in the text.
THLVExprToken* FindNextColumnRef(THLVExprToken* AToken, const THLVExprToken* APrevious)
{
    if (AToken == nullptr)
        return nullptr;
    THLVNestingGuard guard(AToken);
    if (AToken->TokenType == ttCOLUMNREF && (APrevious == nullptr || LaterPosition(AToken, APrevious)))
        return AToken;
    if (THLVExprToken* found = FindNextColumnRef(AToken->LeftToken(), APrevious))
        return found;
    if (THLVExprToken* found = FindNextColumnRef(AToken->RightToken(), APrevious))
        return found;
    for (int32_t i = 0; i < AToken->NumArguments(); ++i)
        if (THLVExprToken* found = FindNextColumnRef(AToken->Argument(i), APrevious))
            return found;
    return nullptr;
}

// The search begins at the parent, so the token itself is not a candidate: asking for the query
// around a query token gives the next one out. It depends on every UpperToken on the way being
// current.
THLVExprToken* FindUpper(const THLVExprToken* AToken, bool (*APredicate)(const THLVExprToken*))
{
    for (THLVExprToken* token = AToken != nullptr ? AToken->UpperToken : nullptr; token != nullptr;
         token = token->UpperToken)
        if (APredicate(token))
            return token;
    return nullptr;
}

// The setter also makes AParent the token's UpperToken, so code that still needs the old parent
// must read it before calling this.
void SetOperand(THLVExprToken* AParent, bool ALeft, THLVExprToken* AToken)
{
    if (ALeft)
        AParent->SetLeftToken(AToken);
    else
        AParent->SetRightToken(AToken);
}

} // namespace

// ---- Rewrites -----------------------------------------------------------------------------------------------------

THLVExprToken* CreateBinaryToken(THLVTokenOperator AOperator, THLVExprToken* ALeft, THLVExprToken* ARight)
{
    // The operands get the new token as their parent, but their former parent's slots still point
    // at them. The caller must put the returned token, whose own UpperToken is empty, into the
    // place they came from.
    auto* token = new THLVExprToken(ttBINARY, AOperator);
    token->SetDataType(HLV_TYPE_BOOLEAN);
    token->SetLeftToken(ALeft);
    token->SetRightToken(ARight);
    return token;
}

// Changing the operator alone alters the meaning of the condition; it is correct only together
// with SwapOperands, as MirrorComparison does it.
void ReverseComparison(THLVExprToken* AToken)
{
    switch (AToken->TokenOperator) {
    case toGE: AToken->TokenOperator = toLE; break;
    case toLE: AToken->TokenOperator = toGE; break;
    case toGT: AToken->TokenOperator = toLT; break;
    case toLT: AToken->TokenOperator = toGT; break;
    default: break;
    }
}

void SwapOperands(THLVExprToken* AToken)
{
    // The left operand is kept first because the next line overwrites that slot. The setters do
    // not free what they replace, so both subtrees survive.
    THLVExprToken* left = AToken->LeftToken();
    AToken->SetLeftToken(AToken->RightToken());
    AToken->SetRightToken(left);
}

// The condition keeps its truth value: 3 >= x becomes x <= 3. Applying it twice restores the
// original form.
void MirrorComparison(THLVExprToken* AToken)
{
    ReverseComparison(AToken);
    SwapOperands(AToken);
}

// AND, OR and NOT are only passed through, their operands keeping their order, so a > b AND c = d
// becomes b < a AND d = c. Predicates and functions are left alone.
void MirrorComparisons(THLVExprToken* AToken)
{
    if (AToken == nullptr)
        return;
    THLVNestingGuard guard(AToken);
    if (AToken->TokenType == ttBINARY) {
        if (AToken->TokenOperator == toAND || AToken->TokenOperator == toOR) {
            MirrorComparisons(AToken->LeftToken());
            MirrorComparisons(AToken->RightToken());
        } else if (IsComparison(AToken->TokenOperator))
            MirrorComparison(AToken);
    } else if (AToken->TokenType == ttUNARY && AToken->TokenOperator == toNOT)
        MirrorComparisons(AToken->LeftToken());
}

// For AND and OR this changes only the operator, which is half of De Morgan's law; the caller must
// negate both operands as well, as PushDownNot does. An operator without a counterpart stays as it
// is.
void NegateOperator(THLVExprToken* AToken)
{
    switch (AToken->TokenOperator) {
    case toAND: AToken->TokenOperator = toOR; break;
    case toOR: AToken->TokenOperator = toAND; break;
    case toEQ: AToken->TokenOperator = toNE; break;
    case toNE: AToken->TokenOperator = toEQ; break;
    case toGE: AToken->TokenOperator = toLT; break;
    case toLT: AToken->TokenOperator = toGE; break;
    case toGT: AToken->TokenOperator = toLE; break;
    case toLE: AToken->TokenOperator = toGT; break;
    default: break;
    }
}

// The table is read in both directions, so each pair needs listing once. An operator that is not
// in it is left unchanged without any sign to the caller.
void NegatePredicate(THLVExprToken* AToken)
{
    static constexpr std::pair<THLVTokenOperator, THLVTokenOperator> pairs[] = {
        {toBETWEEN, toNOTBETWEEN}, {toCONTAINS, toNOTCONTAINS}, {toCONTAINSANY, toNOTCONTAINSANY},
        {toIN, toNOTIN},           {toISNULL, toISNOTNULL},     {toLIKE, toNOTLIKE}};
    for (const auto& [positive, negative] : pairs) {
        if (AToken->TokenOperator == positive) {
            AToken->TokenOperator = negative;
            // Leaving here is essential: the test below would otherwise see the operator just
            // stored and turn it back.
            return;
        }
        if (AToken->TokenOperator == negative) {
            AToken->TokenOperator = positive;
            return;
        }
    }
}

// AND and OR pass the flag to both operands (negated: De Morgan's law); a comparison or predicate with the flag set
// takes its negated operator; a NOT is replaced by its operand rewritten with the flag inverted (the NOT token is
// freed and the operand takes its place). Anything that has no negated form (a Boolean column, a function such as
// EXISTS, an arithmetic operator) is left as it is, under a NOT when the flag is set, so no negation is lost.
THLVExprToken* PushDownNot(THLVExprToken* AToken, bool ANegate)
{
    if (AToken == nullptr)
        return nullptr;
    // The caller must store the returned root in the slot AToken came from, since AToken may be
    // freed or get a NOT above it. NOT (a > 1 AND NOT (b = 2)) becomes a <= 1 OR b = 2: the flag
    // turns AND into OR and > into <=, and the inner NOT cancels it.
    THLVNestingGuard guard(AToken);
    if (AToken->TokenType == ttBINARY && (AToken->TokenOperator == toAND || AToken->TokenOperator == toOR)) {
        if (ANegate)
            NegateOperator(AToken);
        // Each operand is stored again because its rewrite may return a different node; keeping
        // the old pointer could leave a freed NOT in the tree.
        AToken->SetLeftToken(PushDownNot(AToken->LeftToken(), ANegate));
        AToken->SetRightToken(PushDownNot(AToken->RightToken(), ANegate));
        return AToken;
    }
    if (AToken->TokenType == ttBINARY && IsComparison(AToken->TokenOperator)) {
        if (ANegate)
            NegateOperator(AToken);
        return AToken;
    }
    // The range test relies on the predicates lying together in the enumeration, from toBETWEEN
    // (111) to toNOTLIKE (122). A predicate added between them also needs a pair in
    // NegatePredicate, or its negation would be dropped here.
    if (AToken->TokenType == ttEXTBINARY && AToken->TokenOperator >= toBETWEEN && AToken->TokenOperator <= toNOTLIKE) {
        if (ANegate)
            NegatePredicate(AToken);
        return AToken;
    }
    if (AToken->TokenType == ttUNARY && AToken->TokenOperator == toNOT && AToken->LeftToken() != nullptr) {
        // Rewrite the operand first: when that fails (nesting limit) the tree is still whole.
        THLVExprToken* result = PushDownNot(AToken->LeftToken(), !ANegate);
        // The operand still names the NOT as its parent; it has to point past it before the NOT is
        // deleted, or upward searches would reach freed memory.
        result->UpperToken = AToken->UpperToken;
        // The operand lives on as part of the result, so it is detached first and only the single
        // NOT node goes.
        AToken->SetLeftToken(nullptr);
        delete AToken;
        return result;
    }
    if (!ANegate)
        return AToken;
    auto* negation = new THLVExprToken(ttUNARY, toNOT);
    negation->SetDataType(HLV_TYPE_BOOLEAN);
    // The new NOT takes the position of the token it covers, so position-based lookups and
    // messages still lead to the place in the text.
    negation->AssignPos(*AToken);
    // The parent must be copied before SetLeftToken, which makes the NOT the parent of AToken. In
    // the other order the NOT would become its own parent and upward searches would never end.
    negation->UpperToken = AToken->UpperToken;
    negation->SetLeftToken(AToken);
    return negation;
}

// Both tokens must be left or right operands: a token that is not its parent's left is taken to be
// its right, and argument slots are not looked at. A token without a parent makes the call do
// nothing.
void ExchangeTokens(THLVExprToken* AFirst, THLVExprToken* ASecond)
{
    THLVExprToken* firstParent = AFirst->UpperToken;
    THLVExprToken* secondParent = ASecond->UpperToken;
    if (firstParent == nullptr || secondParent == nullptr)
        return;
    // Parents and sides are all read before the first write. If both tokens share a parent and
    // ASecond is its left, testing the first side after the write would find AFirst there and put
    // ASecond over it.
    const bool firstLeft = firstParent->LeftToken() == AFirst;
    const bool secondLeft = secondParent->LeftToken() == ASecond;
    SetOperand(secondParent, secondLeft, AFirst);
    SetOperand(firstParent, firstLeft, ASecond);
}

// ---- Tests over trees ---------------------------------------------------------------------------------------------

bool TokenHasColumnRefs(const THLVExprToken* AToken)
{
    return DescendAny(AToken, [](const THLVExprToken* AItem) { return AItem->TokenType == ttCOLUMNREF; });
}

// A row passes only when every item is a plain column reference: (a, b) does, (a, 1) does not, nor
// does a row with an empty slot. A row without items passes.
bool TokenIsColumnRefOrRow(const THLVExprToken* AToken)
{
    if (AToken == nullptr)
        return false;
    if (AToken->TokenType == ttCOLUMNREF)
        return true;
    if (AToken->TokenType != ttROWVALUE)
        return false;
    for (int32_t i = 0; i < AToken->NumArguments(); ++i)
        if (AToken->Argument(i) == nullptr || AToken->Argument(i)->TokenType != ttCOLUMNREF)
            return false;
    return true;
}

// Each resolved reference is compared with the first FROM table of its nearest query, so a column
// of the second table in the same FROM counts as well. Without an enclosing query there is no
// first table, and any resolved reference counts.
bool TokenHasOuterColumnRefs(const THLVExprToken* AToken)
{
    return DescendAny(AToken, [](const THLVExprToken* AItem) {
        if (AItem->TokenType != ttCOLUMNREF || AItem->SourceToken == nullptr)
            return false;
        return AItem->SourceToken != FromTable(FindEnclosingQuery(AItem), 0);
    });
}

bool TokenHasSelectColumnRefs(const THLVExprToken* AToken)
{
    return DescendAny(AToken, [](const THLVExprToken* AItem) { return AItem->TokenType == ttSELECTCOLUMNREF; });
}

// Aggregates inside a subquery are not reported, as the descent stops at the query node.
bool TokenHasAggregates(const THLVExprToken* AToken)
{
    return DescendAny(AToken, [](const THLVExprToken* AItem) {
        return AItem->TokenType == ttFUNCREF && IsAggregate(AItem->TokenOperator);
    });
}

bool TokenHasUDFs(const THLVExprToken* AToken)
{
    return DescendAny(AToken, [](const THLVExprToken* AItem) {
        return AItem->TokenType == ttFUNCREF && AItem->TokenOperator == toUDF;
    });
}

bool TokenHasSubQuery(const THLVExprToken* AToken)
{
    return DescendAny(AToken, [](const THLVExprToken* AItem) { return AItem->TokenType == ttQUERY; });
}

// Finds a query reached directly from the expression. One that is nested inside another subquery
// stays unseen, because queries are not entered.
bool TokenHasCorrelatedQuery(const THLVExprToken* AToken)
{
    return DescendAny(AToken, [](const THLVExprToken* AItem) {
        return AItem->TokenType == ttQUERY && AItem->TokenOperator == toCORRELATED;
    });
}

bool TokenHasInputParams(const THLVExprToken* AToken) { return HasInputParams(AToken); }

// The query is found through the parent chain, so the token must already be attached to its tree.
// A detached token has no query, no table can match, and the result is false.
bool TokenMixesQueryTables(const THLVExprToken* AToken)
{
    std::vector<const THLVExprToken*> tables;
    return CollectMixedTables(AToken, FindEnclosingQuery(AToken), tables);
}

bool ConditionReferencesTable(const THLVExprToken* ACondition, const THLVExprToken* ATable)
{
    if (ACondition == nullptr)
        return false;
    THLVNestingGuard guard(ACondition);
    switch (ACondition->TokenType) {
    // An unresolved reference matches nothing, even when ATable is null.
    case ttCOLUMNREF: return ACondition->SourceToken != nullptr && ACondition->SourceToken == ATable;
    case ttBINARY:
        // Of the binary operators only AND, OR and the comparisons are entered, while function
        // arguments are entered freely: for table t, ABS(t.a) = 5 gives true and t.a + 1 = 5 gives
        // false.
        if (ACondition->TokenOperator == toAND || ACondition->TokenOperator == toOR ||
            IsComparison(ACondition->TokenOperator))
            return ConditionReferencesTable(ACondition->LeftToken(), ATable) ||
                   ConditionReferencesTable(ACondition->RightToken(), ATable);
        return false;
    case ttUNARY:
        return ACondition->TokenOperator == toNOT && ConditionReferencesTable(ACondition->LeftToken(), ATable);
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE:
        for (int32_t i = 0; i < ACondition->NumArguments(); ++i)
            if (ConditionReferencesTable(ACondition->Argument(i), ATable))
                return true;
        return false;
    default: return false;
    }
}

// Looks at the ON conditions only. The join's TargetToken is not considered, so a join without
// conditions references no table, not even the one it joins.
bool JoinReferencesTable(const THLVExprToken* AJoin, const THLVExprToken* ATable)
{
    if (AJoin == nullptr)
        return false;
    for (int32_t i = 0; i < AJoin->NumArguments(); ++i)
        if (ConditionReferencesTable(AJoin->Argument(i), ATable))
            return true;
    return false;
}

THLVExprToken* NextColumnRef(THLVExprToken* ATree, const THLVExprToken* APrevious)
{
    return FindNextColumnRef(ATree, APrevious);
}

// Finds the operand that stands earliest in the text, whatever its place in the tree, so mirrored
// comparisons still give the one written first. Any kind other than unary and binary is taken as a
// leaf.
THLVExprToken* GetFirstToken(THLVExprToken* AToken)
{
    if (AToken == nullptr)
        return nullptr;
    THLVNestingGuard guard(AToken);
    if (AToken->TokenType == ttUNARY && AToken->LeftToken() != nullptr)
        return GetFirstToken(AToken->LeftToken());
    if (AToken->TokenType != ttBINARY)
        return AToken;
    THLVExprToken* left = GetFirstToken(AToken->LeftToken());
    THLVExprToken* right = GetFirstToken(AToken->RightToken());
    // With one side missing the other is the answer; with both missing the operator token itself
    // is returned, so a non-null token does not yield nullptr.
    if (left == nullptr || right == nullptr)
        return left != nullptr ? left : right != nullptr ? right : AToken;
    // On equal positions the left operand wins.
    return LaterPosition(left, right) ? right : left;
}

// ---- Enclosing constructs -----------------------------------------------------------------------------------------

THLVExprToken* FindEnclosingQuery(const THLVExprToken* AToken)
{
    return FindUpper(AToken, [](const THLVExprToken* A) { return A->TokenType == ttQUERY; });
}

THLVExprToken* FindEnclosingBlock(const THLVExprToken* AToken)
{
    return FindUpper(AToken, [](const THLVExprToken* A) { return A->TokenType == ttBLOCK; });
}

THLVExprToken* FindEnclosingRoutine(const THLVExprToken* AToken)
{
    return FindUpper(AToken, [](const THLVExprToken* A) {
        return A->TokenType == ttFUNCTION || A->TokenType == ttPROCEDURE || A->TokenType == ttSCRIPT;
    });
}

// A query whose slot 1 holds an operator other than toNONE is passed over and the climb goes on;
// FindStatementQuery reads the same slot to recognise a set operand.
THLVExprToken* FindEnclosingLeadQuery(const THLVExprToken* AToken)
{
    return FindUpper(AToken, [](const THLVExprToken* A) {
        return A->TokenType == ttQUERY && (A->Argument(1) == nullptr || A->Argument(1)->TokenOperator == toNONE);
    });
}

// Climbs from the nearest query while that one is marked with an operator such as toCORRELATED, is
// a set operand, or is the query of a derived table. For a column inside a derived table of a
// plain SELECT, the result is the SELECT around it.
THLVExprToken* FindStatementQuery(const THLVExprToken* AToken)
{
    THLVExprToken* query = FindEnclosingQuery(AToken);
    while (query != nullptr) {
        const bool classified = query->TokenOperator != toNONE;
        const bool setOperand = query->Argument(1) != nullptr && query->Argument(1)->TokenOperator != toNONE;
        const bool derived = query->UpperToken != nullptr && query->UpperToken->TokenType == ttTABLEREF &&
                             query->UpperToken->TokenOperator == toDERIVED;
        if (!classified && !setOperand && !derived)
            break;
        // When nothing encloses the current query it is kept as the answer, so nullptr comes back
        // only if the token had no query above it at all.
        THLVExprToken* outer = FindEnclosingQuery(query);
        if (outer == nullptr)
            break;
        query = outer;
    }
    return query;
}

// ---- Queries and joins --------------------------------------------------------------------------------------------

bool QueryHasJoins(const THLVExprToken* AQuery) { return FromTableCount(AQuery) > 1; }

// A WHERE token counts by being there, whereas a table's own conditions count only when the list
// has an item. ON conditions of joins are not considered.
bool QueryHasConditions(const THLVExprToken* AQuery)
{
    if (AQuery == nullptr)
        return false;
    if (AQuery->Argument(QueryWhereSlot) != nullptr)
        return true;
    for (int32_t i = 0; i < FromTableCount(AQuery); ++i) {
        const THLVExprToken* table = FromTable(AQuery, i);
        if (table != nullptr && table->Argument(TableConditionsSlot) != nullptr &&
            table->Argument(TableConditionsSlot)->NumArguments() > 0)
            return true;
    }
    return false;
}

bool QueryHasNoJoinOptimize(const THLVExprToken* AQuery) { return QueryHasOption(AQuery, toNOJOINOPTIMIZE); }
bool QueryHasJoinOptimizeCosts(const THLVExprToken* AQuery) { return QueryHasOption(AQuery, toJOINOPTIMIZECOSTS); }
bool QueryHasJoinIndexThreshold(const THLVExprToken* AQuery)
{
    return QueryHasOption(AQuery, toJOININDEXTHRESHHOLD);
}

// The option's number is a percentage: 35 gives 0.35. A result of 0 stands for no option, no value
// or text that is not a whole number, so callers cannot tell these apart from a written 0.
double GetJoinIndexThreshold(const THLVExprToken* AQuery)
{
    const THLVExprToken* option = nullptr;
    if (!QueryHasOption(AQuery, toJOININDEXTHRESHHOLD, &option) || option->Argument(0) == nullptr)
        return 0;
    int64_t value = 0;
    try {
        if (!TryTextToLargeInt(option->Argument(0)->TokenConstant, value))
            return 0;
    } catch (const Exception&) {
        return 0;
    }
    // Dividing by 100.0 rather than by an integer keeps the fraction; 35 / 100 would be 0.
    return static_cast<double>(value) / 100.0;
}

// Position is the slot index, so an empty slot still uses up a number. The numbers are a snapshot
// and go stale once the slots are changed.
void NumberQueryTables(THLVExprToken* AQuery, bool AWithJoins)
{
    for (int32_t i = 0; i < FromTableCount(AQuery); ++i) {
        THLVExprToken* table = FromTable(AQuery, i);
        if (table == nullptr)
            continue;
        table->Position = i;
        // Without AWithJoins the joins keep the positions noted earlier, which MoveJoinToTable can
        // then use with AKeepPosition.
        if (!AWithJoins)
            continue;
        if (THLVExprToken* joins = JoinList(table))
            for (int32_t j = 0; j < joins->NumArguments(); ++j)
                if (joins->Argument(j) != nullptr)
                    joins->Argument(j)->Position = j;
    }
}

// Returns the table that owns the join, not the joined one: with a join to B stored under A,
// asking for B gives A. The first match in FROM order wins.
THLVExprToken* FindJoinedTable(const THLVExprToken* AQuery, THLVTokenOperator AJoinKind, const THLVExprToken* ATable)
{
    for (int32_t i = 0; i < FromTableCount(AQuery); ++i) {
        THLVExprToken* table = FromTable(AQuery, i);
        const THLVExprToken* joins = JoinList(table);
        if (joins == nullptr)
            continue;
        for (int32_t j = 0; j < joins->NumArguments(); ++j) {
            const THLVExprToken* join = joins->Argument(j);
            if (join != nullptr && join->TokenOperator == AJoinKind && join->TargetToken == ATable)
                return table;
        }
    }
    return nullptr;
}

bool QueryHasInnerJoinTo(const THLVExprToken* AQuery, const THLVExprToken* ATable)
{
    return FindJoinedTable(AQuery, toINNERJOIN, ATable) != nullptr;
}

// Follows inner joins backwards from ATable, looking at each stop for a join of the wanted kind.
// If A has a left join to B and B an inner join to C, asking for a left join path to C steps from
// C to B and finds it there.
bool QueryHasJoinPathTo(const THLVExprToken* AQuery, THLVTokenOperator AJoinKind, const THLVExprToken* ATable)
{
    const THLVExprToken* table = ATable;
    // Every step moves to another FROM table; more steps than tables can only be a cycle.
    for (int32_t steps = 0; table != nullptr && steps <= FromTableCount(AQuery); ++steps) {
        if (FindJoinedTable(AQuery, AJoinKind, table) != nullptr)
            return true;
        table = FindJoinedTable(AQuery, toINNERJOIN, table);
    }
    return false;
}

// AJoin is excluded by pointer and the kind of join does not matter, so a second join to the same
// table is found whatever its operator.
bool QueryHasOtherJoinTo(const THLVExprToken* AQuery, const THLVExprToken* AJoin, const THLVExprToken* ATable)
{
    for (int32_t i = 0; i < FromTableCount(AQuery); ++i) {
        const THLVExprToken* joins = JoinList(FromTable(AQuery, i));
        if (joins == nullptr)
            continue;
        for (int32_t j = 0; j < joins->NumArguments(); ++j) {
            const THLVExprToken* join = joins->Argument(j);
            if (join != nullptr && join != AJoin && join->TargetToken == ATable)
                return true;
        }
    }
    return false;
}

int32_t GetJoinInsertPosition(const THLVExprToken* ATable, const THLVExprToken* AJoin)
{
    const THLVExprToken* joins = JoinList(ATable);
    if (joins == nullptr || AJoin == nullptr)
        return 0;
    // Searching from the end finds the last join whose table the new condition needs, and the new
    // join goes right behind it: with joins to B, C and D and a condition naming C, the match at
    // index 1 gives position 2.
    for (int32_t i = joins->NumArguments() - 1; i >= 0; --i) {
        const THLVExprToken* join = joins->Argument(i);
        if (join != nullptr && JoinReferencesTable(AJoin, join->TargetToken))
            return i + 1;
    }
    // An inner join that depends on none of the others goes before the first outer join; any other
    // independent join goes to the front.
    if (AJoin->TokenOperator == toINNERJOIN)
        for (int32_t i = 0; i < joins->NumArguments(); ++i) {
            const THLVExprToken* join = joins->Argument(i);
            if (join != nullptr &&
                (join->TokenOperator == toLEFTOUTERJOIN || join->TokenOperator == toRIGHTOUTERJOIN))
                return i;
        }
    return 0;
}

bool MoveJoinToTable(THLVExprToken* AQuery, THLVTokenOperator AJoinKind, THLVExprToken* ATable, bool AKeepPosition)
{
    // The recursion climbs from owner to owner. If the joins form a cycle it would not end by
    // itself, so the guard stops it with the nesting error.
    THLVNestingGuard guard(ATable);
    THLVTokenOperator kind = AJoinKind;
    THLVExprToken* owner = FindJoinedTable(AQuery, kind, ATable);
    // When no join of the wanted kind leads to ATable, a cross join may be turned round instead.
    // The wanted kind is still the one passed on to the next level.
    if (owner == nullptr) {
        kind = toCROSSJOIN;
        owner = FindJoinedTable(AQuery, kind, ATable);
    }
    if (owner == nullptr)
        return false;
    // The owner is first brought to the front of its own chain. With A joining B and B joining C,
    // moving to C turns A-B into B-A and then B-C into C-B, giving C, B, A. A false result just
    // means that nothing was moved above the owner.
    MoveJoinToTable(AQuery, AJoinKind, owner, false);
    THLVExprToken* ownerJoins = JoinList(owner);
    THLVExprToken* tableJoins = JoinList(ATable);
    if (ownerJoins == nullptr || tableJoins == nullptr)
        return false;
    // Counted before the join is taken out, because the choice of reordering below depends on
    // whether the owner had other joins, including one it just received from the recursive call.
    const int32_t ownerJoinCount = ownerJoins->NumArguments();
    THLVExprToken* join = nullptr;
    for (int32_t j = 0; j < ownerJoins->NumArguments(); ++j) {
        THLVExprToken* candidate = ownerJoins->Argument(j);
        if (candidate != nullptr && candidate->TokenOperator == kind && candidate->TargetToken == ATable) {
            join = candidate;
            // This only detaches the join; the token is not freed and is inserted into the other
            // list below. The loop must stop here since the later slots have moved down.
            ownerJoins->DeleteArgument(j);
            break;
        }
    }
    if (join == nullptr)
        return false;
    // With its tables exchanged, A RIGHT OUTER JOIN B means the same as B LEFT OUTER JOIN A.
    if (join->TokenOperator == toRIGHTOUTERJOIN)
        join->TokenOperator = toLEFTOUTERJOIN;
    join->TargetToken = owner;
    // Each comparison is turned along with the join, so a.x > b.y becomes b.y < a.x and the side
    // of the new owning table comes first, with the same truth value.
    for (int32_t i = 0; i < join->NumArguments(); ++i)
        MirrorComparisons(join->Argument(i));
    int32_t position = AKeepPosition ? join->Position : GetJoinInsertPosition(ATable, join);
    // A join that was never numbered has Position -1, and a noted position may exceed the current
    // list; the clamp turns both into a valid insertion point.
    position = std::clamp(position, 0, tableJoins->NumArguments());
    tableJoins->InsertArgument(position, join);
    // If A joins B and C in FROM A, B, C, moving to C gives C, A, B, which keeps B behind A, its
    // owner. A plain exchange would give C, B, A. With a single join nothing else hangs on the
    // owner and the two tables just trade places.
    if (ownerJoinCount > 1) {
        ReorderQueryTables(AQuery, owner, ATable, true);
        // Tables that ATable itself joins must also come before the former owner: with D joined to
        // C, the order C, A, B, D becomes C, D, A, B.
        for (int32_t j = 0; j < tableJoins->NumArguments(); ++j) {
            THLVExprToken* other = tableJoins->Argument(j);
            if (other != nullptr && other != join && other->TargetToken != nullptr && other->TargetToken != owner)
                ReorderQueryTables(AQuery, owner, other->TargetToken, true);
        }
    } else
        ReorderQueryTables(AQuery, owner, ATable, false);
    return true;
}

// Moves the second table directly before the first, or exchanges the two. Nothing happens when
// either is not in this FROM or both are the same.
void ReorderQueryTables(THLVExprToken* AQuery, THLVExprToken* AFirstTable, THLVExprToken* ASecondTable, bool AMove)
{
    THLVExprToken* from = FromClause(AQuery);
    const int32_t first = FromTableIndex(AQuery, AFirstTable);
    const int32_t second = FromTableIndex(AQuery, ASecondTable);
    if (from == nullptr || first < 0 || second < 0 || first == second)
        return;
    if (AMove) {
        from->DeleteArgument(second);
        // The first table's index is looked up again because the deletion may have shifted it.
        // Moving X before Z in X, Y, Z leaves Y, Z with Z at 1, and inserting there gives Y, X, Z;
        // the old index 2 would put X last.
        from->InsertArgument(FromTableIndex(AQuery, AFirstTable), ASecondTable);
    } else {
        from->SetArgument(first, ASecondTable);
        from->SetArgument(second, AFirstTable);
    }
    // Keeps each table's Position equal to its slot. Join positions are left as they were, so a
    // position noted for a later move is not lost.
    NumberQueryTables(AQuery, false);
}

// The ON condition may use ATable, the tables before it and the joined table. In FROM A, B, C, a
// join from A to B whose condition names C is not valid. A table missing from FROM has index -1,
// so every table is then checked as a later one.
bool JoinConditionValid(const THLVExprToken* AQuery, const THLVExprToken* ATable, const THLVExprToken* AJoin)
{
    const int32_t index = FromTableIndex(AQuery, ATable);
    for (int32_t i = index + 1; i < FromTableCount(AQuery); ++i) {
        const THLVExprToken* later = FromTable(AQuery, i);
        if (later != nullptr && later != AJoin->TargetToken && JoinReferencesTable(AJoin, later))
            return false;
    }
    return true;
}

bool QueryJoinsValid(const THLVExprToken* AQuery)
{
    for (int32_t i = 0; i < FromTableCount(AQuery); ++i) {
        const THLVExprToken* table = FromTable(AQuery, i);
        const THLVExprToken* joins = JoinList(table);
        if (joins == nullptr)
            continue;
        for (int32_t j = 0; j < joins->NumArguments(); ++j) {
            const THLVExprToken* join = joins->Argument(j);
            // Cross joins are passed over without looking at their conditions.
            if (join != nullptr && join->TokenOperator != toCROSSJOIN && !JoinConditionValid(AQuery, table, join))
                return false;
        }
    }
    return true;
}

// Equal levels are kept and any difference gives 1, so 2 with 0 gives 1 and so does 0 with 1.
int32_t CombineOptimizeTypes(int32_t ALevelA, int32_t ALevelB) { return ALevelA == ALevelB ? ALevelA : 1; }

int32_t CombineOptimizeTypesFlagged(int32_t ALevelA, bool AFlagA, int32_t ALevelB, bool AFlagB)
{
    if (ALevelA == ALevelB)
        return ALevelA;
    // Differing levels give 1 only if one of them is 2 with its own flag set: 2 flagged with 0
    // gives 1, 2 unflagged with 0 gives 0, and 1 with 0 gives 0 whatever the flags.
    return (ALevelA == 2 && AFlagA) || (ALevelB == 2 && AFlagB) ? 1 : 0;
}

// The aggregates are scattered among the functions in the enumeration, so they are listed one by
// one. A new aggregate must be added here, or TokenHasAggregates will not report it.
bool IsAggregateOperator(THLVTokenOperator AOperator)
{
    switch (AOperator) {
    case toAVG:
    case toCOUNT:
    case toLIST:
    case toMAX:
    case toMIN:
    case toRUNSUM:
    case toSTDDEV:
    case toSUM:
    case toSUMSQUARE: return true;
    default: return false;
    }
}

// Returns string literals, so the result needs no freeing and is not null. Both subtraction
// operators give the same sign, so the word does not identify the operator uniquely.
const char16_t* BinaryOperatorWord(THLVTokenOperator AOperator)
{
    switch (AOperator) {
    case toADD: return u"+";
    case toAND: return u"AND";
    case toDIV: return u"/";
    case toEQ: return u"=";
    case toGE: return u">=";
    case toGT: return u">";
    case toLE: return u"<=";
    case toLT: return u"<";
    case toMOD: return u"MOD";
    case toMUL: return u"*";
    case toNE: return u"<>";
    case toOR: return u"OR";
    case toSUB:
    case toSUBINTERVAL: return u"-";
    default: return u"?";
    }
}

} // namespace hlv
