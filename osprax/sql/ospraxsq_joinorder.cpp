// Join construction and ordering: the join tree built from the table list, the JOIN clauses and the comparisons
// between two tables written in WHERE; RIGHT OUTER joins turned round by re-rooting the tree; the checks of the
// tree; and the re-ordering that lets the smallest table drive when the join conditions stay as optimisable.
#include <algorithm>

#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/sql/ospraxsq.h"
#include "osprax/sql/ospraxsq_trees.h"

namespace osprax {

using namespace sqltrees;

namespace {

// Raised where the join tree contradicts itself: a source chain longer than the table list, a join
// or table that cannot be found again, or RIGHT OUTER joins that do not run out.
const char* const JoinOptimizationError = "Internal error: join optimization error";

// AMix and ASet come from GetExpressionSources. A ';' in the set means more than one source, so
// "a" passes and "a;b" does not. An empty set passes too, which keeps conditions without columns
// in the WHERE tree.
bool IsSingleSet(bool AMix, const std::string& ASet)
{
    return !AMix && ASet.find(';') == std::string::npos;
}

// Two equal levels at either end keep their value and every other pair gives olPartial, so olFull
// with olNone is olPartial.
TOSPRAXOptimizeLevel AndLevels(TOSPRAXOptimizeLevel A, TOSPRAXOptimizeLevel B)
{
    if (A == olFull && B == olFull)
        return olFull;
    if (A == olNone && B == olNone)
        return olNone;
    return olPartial;
}

// A drop from olFull to anything lower counts as worse, as does olPartial to olNone. An equal or
// better level does not, so OptimizeJoinOrder accepts a new order that merely keeps the level.
bool LevelIsWorse(TOSPRAXOptimizeLevel AOld, TOSPRAXOptimizeLevel ANew)
{
    return (AOld == olFull && ANew != olFull) || (AOld == olPartial && ANew == olNone);
}

} // namespace

// Resolves a column to a table of this query and stores the result in the token, so calling it
// also changes the expression. Returns null for a null token, a column owned by another query, or
// a name that is not found.
TOSPRAXSourceTable* TOSPRAXQueryManager::ColumnTable(TOSPRAXExprToken* AColumn)
{
    if (AColumn == nullptr)
        return nullptr;
    auto* owner = dynamic_cast<TOSPRAXQueryManager*>(AColumn->SourceObject);
    if (owner != nullptr && owner != this)
        return nullptr;
    uint16_t fieldNum = 0;
    TOSPRAXSourceTable* table = FindSourceTable(AColumn->SourceAlias, AColumn->FieldName, fieldNum, false);
    if (table != nullptr) {
        AColumn->SourceAlias = table->FAliasName;
        // Zero means that the lookup supplied no field number, so the number already in the token
        // is kept.
        if (fieldNum != 0)
            AColumn->FieldNumber = fieldNum;
        AColumn->DataSource = table;
    }
    return table;
}

// ---- Building the tree ------------------------------------------------------------------------------------------------

void TOSPRAXQueryManager::AddCartesianJoins()
{
    // Chains the tables in list order, so A, B, C become A to B and B to C with no condition.
    // Writing the bound as i + 1 < size also keeps an empty list from wrapping below zero.
    for (size_t i = 0; i + 1 < FSourceTables.size(); ++i)
        FSourceTables[i]->AddJoin(jtNone, nullptr, FSourceTables[i + 1].get());
}

// Finds the table that ACondition links ATarget to, or null if it names no second table. It may
// turn comparisons round on the way, so that the source's column ends up on the left and the
// target's on the right.
TOSPRAXSourceTable* TOSPRAXQueryManager::JoinSourceSide(TOSPRAXExprToken* ACondition,
                                                        const TOSPRAXSourceTable* ATarget)
{
    TOSPRAXExprToken* c = ACondition;
    if (c == nullptr)
        return nullptr;
    if (IsAndOr(c)) {
        TOSPRAXSourceTable* left = JoinSourceSide(c->LeftExpToken, ATarget);
        TOSPRAXSourceTable* right = JoinSourceSide(c->RightExpToken, ATarget);
        // With several sources the one latest in the join order wins, because the join can be
        // evaluated only once all of them have been read. For t3 ON t1.a = t3.a AND t2.b = t3.b
        // the source is t2.
        if (left != nullptr && right != nullptr)
            return left->FJoinOrder > right->FJoinOrder ? left : right;
        return left != nullptr ? left : right;
    }
    if (IsComparison(c)) {
        const bool leftColumns = HasColumn(c->LeftExpToken);
        const bool rightColumns = HasColumn(c->RightExpToken);
        if (leftColumns && rightColumns) {
            TOSPRAXSourceTable* left = ColumnTable(FindFirstColumnToken(c->LeftExpToken));
            TOSPRAXSourceTable* right = ColumnTable(FindFirstColumnToken(c->RightExpToken));
            if (left != nullptr && left != ATarget)
                return left;
            if (right == nullptr || right == ATarget)
                return nullptr;
            // For target t2, the condition t2.id = t1.id becomes t1.id = t2.id and t1 is returned.
            // A target on both sides has already returned null above.
            if (left == ATarget)
                FlipCompareExpression(c);
            return right;
        }
        // With columns on one side only, a link can still hide in a nested function or operator
        // there. A plain t2.x = 5 ends in the final return null.
        if (leftColumns)
            return JoinSourceSide(c->LeftExpToken, ATarget);
        if (rightColumns)
            return JoinSourceSide(c->RightExpToken, ATarget);
        return nullptr;
    }
    if (c->TokenType == etUNARY)
        return JoinSourceSide(c->LeftExpToken, ATarget);
    if (c->TokenType == etEXTBINARY || c->TokenType == etFUNC) {
        TOSPRAXExprToken* first = c->GetArgumentExpToken(0);
        // The first argument must hold a column, and a later one must hold another, before the
        // call can link two tables. The first argument's table is preferred unless it is the
        // target itself.
        if (!HasColumn(first))
            return nullptr;
        TOSPRAXSourceTable* firstTable = ColumnTable(FindFirstColumnToken(first));
        for (int32_t i = 1; i < c->ArgumentCount(); ++i) {
            TOSPRAXExprToken* argument = c->GetArgumentExpToken(i);
            if (!HasColumn(argument))
                continue;
            if (firstTable != ATarget)
                return firstTable;
            TOSPRAXSourceTable* table = ColumnTable(FindFirstColumnToken(argument));
            if (table != ATarget)
                return table;
        }
        return nullptr;
    }
    return nullptr;
}

// True when each column in the tree belongs to a table numbered AJoinOrder or lower, meaning that
// its row is already available when that table is read. It relies on current FJoinOrder values, so
// NumberJoinOrders must run after the list has been rearranged.
bool TOSPRAXQueryManager::ConditionWithinJoinOrder(TOSPRAXExprToken* ACondition, uint16_t AJoinOrder)
{
    if (ACondition == nullptr)
        return true;
    if (ACondition->TokenType == etFIELD) {
        auto* owner = dynamic_cast<TOSPRAXQueryManager*>(ACondition->SourceObject);
        // A column of another query has no place in this join order. It passes outright if its
        // owner is a subselect without a live result; otherwise it is enough that the owner can
        // resolve it.
        if (owner != nullptr && owner != this) {
            if (owner->FSubSelectType == stSubSelect && !owner->FLiveResult)
                return true;
            uint16_t fieldNum = 0;
            return owner->FindSourceTable(ACondition->SourceAlias, ACondition->FieldName, fieldNum, false) != nullptr;
        }
        TOSPRAXSourceTable* table = ColumnTable(ACondition);
        return table != nullptr && table->FJoinOrder <= AJoinOrder;
    }
    if (ACondition->TokenType == etCONST)
        return true;
    if (!ConditionWithinJoinOrder(ACondition->LeftExpToken, AJoinOrder) ||
        !ConditionWithinJoinOrder(ACondition->RightExpToken, AJoinOrder))
        return false;
    for (TOSPRAXExprToken* argument : ACondition->ArgumentExpTokens)
        if (!ConditionWithinJoinOrder(argument, AJoinOrder))
            return false;
    return true;
}

// Hangs each JOIN clause under the table its condition links to. Clauses without a condition or a
// target are skipped, which also makes a second call pass over those already handed on.
void TOSPRAXQueryManager::AddJoinClauses(bool AAllowUnknownTypes)
{
    for (auto& clause : FJoinExpressions) {
        TOSPRAXExprToken* condition = clause->FJoinTokens.get();
        TOSPRAXSourceTable* target = clause->FTargetTable;
        if (condition == nullptr || target == nullptr)
            continue;
        VerifyJoinExpression(condition, AAllowUnknownTypes, true);
        TOSPRAXSourceTable* source = JoinSourceSide(condition, target);
        if (source == nullptr)
            Verifier().GeneralError(condition, "JOIN clause expression for table " + target->FAliasName + " is invalid");
        // The source must come before the target and no column may refer to a later table. In t1
        // JOIN t2 ON ... JOIN t3, the condition for t2 may use orders 1 and 2, but a column of t3,
        // order 3, is rejected.
        if (source->FJoinOrder >= target->FJoinOrder || !ConditionWithinJoinOrder(condition, target->FJoinOrder))
            Verifier().GeneralError(condition, "Table correlation name " + source->FAliasName +
                                                   " in JOIN clause expression is invalid");
        // release() passes ownership of the condition from the clause to AddJoin.
        source->AddJoin(clause->FJoinType, clause->FJoinTokens.release(), target);
    }
}

void TOSPRAXQueryManager::SortSourceTables()
{
    // The sort is stable, so tables that compare equal keep their relative list positions.
    std::stable_sort(FSourceTables.begin(), FSourceTables.end(),
                     [](const std::unique_ptr<TOSPRAXSourceTable>& A, const std::unique_ptr<TOSPRAXSourceTable>& B) {
                         return TOSPRAXSourceTable::CompareJoinOrder(A.get(), B.get());
                     });
}

// Makes the numbers follow the list positions, starting at 1. MakeDriver moves list entries
// without renumbering them, so its callers run this straight afterwards.
void TOSPRAXQueryManager::NumberJoinOrders()
{
    for (size_t i = 0; i < FSourceTables.size(); ++i)
        FSourceTables[i]->FJoinOrder = static_cast<uint16_t>(i + 1);
}

// ---- Re-rooting -----------------------------------------------------------------------------------------------------

namespace {

using TTableList = std::vector<std::unique_ptr<TOSPRAXSourceTable>>;

// Returns the list size when the table is absent, and callers test for that value before indexing.
size_t TablePosition(const TTableList& ATables, const TOSPRAXSourceTable* ATable)
{
    for (size_t i = 0; i < ATables.size(); ++i)
        if (ATables[i].get() == ATable)
            return i;
    return ATables.size();
}

} // namespace

// Makes ATable the root of its chain by reversing each join above it. With A to B to C and ATable
// C, the chain is C, B, A; A to B is turned first, then B to C, leaving C to B to A and the list
// C, B, A. FJoinOrder is left stale.
void TOSPRAXQueryManager::MakeDriver(TOSPRAXJoinType AJoinType, TOSPRAXSourceTable* ATable)
{
    // The chain of sources above a table is at most as long as the table list; a longer one is a broken tree.
    std::vector<TOSPRAXSourceTable*> chain{ATable};
    for (;;) {
        TOSPRAXSourceTable* table = chain.back();
        TOSPRAXSourceTable* source = FindJoinSource(AJoinType, table);
        // The climb also follows inner and untyped joins, since these can be reversed without
        // changing the rows. A LEFT OUTER join is not followed, so the climb stops below it.
        if (source == nullptr && AJoinType == jtRightOuter)
            source = FindJoinSource(jtInner, table);
        if (source == nullptr)
            source = FindJoinSource(jtNone, table);
        if (source == nullptr)
            break;
        if (chain.size() > FSourceTables.size())
            ExecuteError(JoinOptimizationError);
        chain.push_back(source);
    }
    // From the top down: each source hands its join to the table below it, which moves before it.
    for (size_t step = chain.size() - 1; step > 0; --step) {
        TOSPRAXSourceTable* source = chain[step];
        TOSPRAXSourceTable* table = chain[step - 1];
        auto at = std::find_if(source->FJoins.begin(), source->FJoins.end(),
                               [&](const std::unique_ptr<TOSPRAXJoin>& AJoin) { return AJoin->FTargetTable == table; });
        if (at == source->FJoins.end())
            ExecuteError(JoinOptimizationError);
        // Taken before the erase, so it tells whether the source has other targets besides this
        // table.
        const bool hadMore = source->FJoins.size() > 1;
        // Moving the join out leaves a null entry in the source's list, so the erase has to follow
        // before anything walks that list.
        std::unique_ptr<TOSPRAXJoin> join = std::move(*at);
        source->FJoins.erase(at);
        join->ResetJoinFilter();
        join->FSourceTable = table;
        join->FTargetTable = source;
        join->FlipJoinTokens();
        // Swapping the ends swaps the preserved side: A RIGHT OUTER B keeps all rows of B, and so
        // does B LEFT OUTER A. Inner and untyped joins read the same both ways and keep their
        // type.
        if (join->FJoinType == jtRightOuter)
            join->FJoinType = jtLeftOuter;
        // The position is asked for before the insert, while the join is still held here.
        const int32_t position = table->GetJoinPosition(join.get());
        table->FJoins.insert(table->FJoins.begin() + position, std::move(join));

        const size_t sourceAt = TablePosition(FSourceTables, source);
        const size_t tableAt = TablePosition(FSourceTables, table);
        if (sourceAt == FSourceTables.size() || tableAt == FSourceTables.size())
            ExecuteError(JoinOptimizationError);
        auto moveBeforeSource = [&](TOSPRAXSourceTable* AMoved) {
            const size_t from = TablePosition(FSourceTables, AMoved);
            if (from == FSourceTables.size())
                ExecuteError(JoinOptimizationError);
            std::unique_ptr<TOSPRAXSourceTable> moved = std::move(FSourceTables[from]);
            FSourceTables.erase(FSourceTables.begin() + static_cast<std::ptrdiff_t>(from));
            // Looked up again after the erase, because removing an earlier entry shifts the source
            // down by one.
            const size_t to = TablePosition(FSourceTables, source);
            FSourceTables.insert(FSourceTables.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
        };
        // If the source has other targets, a swap could put it behind them. With A joined to B and
        // C, and C becoming the driver, moving C in front gives C, A, B, whereas a swap would give
        // C, B, A with B ahead of its source A.
        if (hadMore) {
            moveBeforeSource(table);
            // The table's other targets follow it, landing between the table and its old source.
            for (auto& other : table->FJoins)
                if (other->FTargetTable != source)
                    moveBeforeSource(other->FTargetTable);
        } else
            std::swap(FSourceTables[sourceAt], FSourceTables[tableAt]);
    }
}

void TOSPRAXQueryManager::ConvertRightOuterJoins()
{
    // Every pass turns one RIGHT OUTER join round, so there are at most as many passes as joins.
    size_t joins = 0;
    for (const auto& table : FSourceTables)
        joins += table->FJoins.size();
    // The bound is inclusive so that one more pass can confirm that nothing is left: with a single
    // join, pass 0 turns it and pass 1 finds none and returns.
    for (size_t pass = 0; pass <= joins; ++pass) {
        TOSPRAXSourceTable* found = nullptr;
        for (const auto& table : FSourceTables)
            if (HasJoinTargetAbove(jtRightOuter, table.get())) {
                found = table.get();
                break;
            }
        if (found == nullptr)
            return;
        // In a statement that changes data the master table has to stay the driver, and re-rooting
        // its tree could displace it. The statement is refused instead.
        if (IsChangeStatement() && FindJoinRoot(found) == MasterSourceTable())
            Verifier().GeneralError(found->FLine, found->FColumn,
                                    found->FTableName + " table cannot be the target of a RIGHT OUTER JOIN");
        MakeDriver(jtRightOuter, found);
        NumberJoinOrders();
    }
    ExecuteError(JoinOptimizationError);
}

// ---- WHERE comparisons between tables -----------------------------------------------------------------------------

namespace {

// Whether ATo can be reached from AFrom through joins with a type.
bool ReachableByTypedJoins(const TOSPRAXSourceTable* AFrom, const TOSPRAXSourceTable* ATo, size_t ALimit)
{
    // Depth-first walk without a record of visited tables, so a cycle would not end by itself.
    // ALimit caps the steps, and running out of them counts as not reachable.
    std::vector<const TOSPRAXSourceTable*> stack{AFrom};
    size_t visited = 0;
    while (!stack.empty() && visited++ <= ALimit) {
        const TOSPRAXSourceTable* table = stack.back();
        stack.pop_back();
        for (const auto& join : table->FJoins) {
            if (join->FJoinType == jtNone)
                continue;
            if (join->FTargetTable == ATo)
                return true;
            stack.push_back(join->FTargetTable);
        }
    }
    return false;
}

} // namespace

// Decides whether a WHERE node stays, becomes a join condition or becomes a scan expression
// applied across tables. True means the node has left the tree: ANode is then null and the node is
// owned elsewhere or freed. ANode refers to the parent's own slot, so replacing it updates the
// tree in place.
bool TOSPRAXQueryManager::MoveWhereNode(TOSPRAXExprToken*& ANode, bool ANoWhereJoins)
{
    TOSPRAXExprToken* node = ANode;
    if (node == nullptr)
        return false;
    // Clears the slot before handing the node over, so that the tree and the scan expression do
    // not both own it.
    auto toScan = [&] {
        ANode = nullptr;
        AddScanExpression(node);
        return true;
    };
    std::string sources;
    if (node->TokenType == etUNARY) {
        if (!IsNot(node))
            return false;
        const bool mix = GetExpressionSources(sources, node);
        if (IsSingleSet(mix, sources) && !HasCrossTableComparison(node)) {
            // A condition on one table: nothing inside can leave, only its comparisons are turned round.
            MoveWhereNode(node->LeftExpToken, ANoWhereJoins);
            return false;
        }
        // A NOT over several tables moves as a whole, since its parts cannot be pulled out from
        // under the negation.
        return toScan();
    }
    if (IsAndOr(node)) {
        // An OR cannot be split: making one branch a join condition would drop rows that the other
        // branch accepts. Unless it concerns a single table, all of it is scanned. The two sides
        // of an AND hold independently and are placed separately.
        if (node->TokenOperator == eoOR) {
            const bool mix = GetExpressionSources(sources, node);
            if (!IsSingleSet(mix, sources) || HasCrossTableComparison(node->LeftExpToken) ||
                HasCrossTableComparison(node->RightExpToken))
                return toScan();
        }
        const bool leftOut = MoveWhereNode(node->LeftExpToken, ANoWhereJoins);
        const bool rightOut = MoveWhereNode(node->RightExpToken, ANoWhereJoins);
        if (leftOut && rightOut) {
            ANode = nullptr;
            FreeSingleToken(node);
            return true;
        }
        if (leftOut || rightOut) {
            // Read from the node's slot after the recursion, which may already have put another
            // node there. The remaining side takes over the place and parent of the AND, and only
            // the operator token is freed.
            TOSPRAXExprToken* remaining = leftOut ? node->RightExpToken : node->LeftExpToken;
            remaining->UpperExpToken = node->UpperExpToken;
            ANode = remaining;
            FreeSingleToken(node);
        }
        return false;
    }
    if (IsComparison(node)) {
        const bool leftColumns = HasColumn(node->LeftExpToken);
        const bool rightColumns = HasColumn(node->RightExpToken);
        if (leftColumns && rightColumns) {
            std::string left;
            std::string right;
            const bool leftMix = GetExpressionSources(left, node->LeftExpToken);
            const bool rightMix = GetExpressionSources(right, node->RightExpToken);
            // A join links exactly two tables, so a side that mixes sources, such as a.x + b.y =
            // c.z, can only be scanned.
            if (!IsSingleSet(leftMix, left) || !IsSingleSet(rightMix, right))
                return toScan();
            // Both sides name the same table, so this is an ordinary filter on it and stays in
            // WHERE.
            if (CompareTextNoCase(left, right) == 0)
                return false;
            if (ANoWhereJoins)
                return toScan();
            TOSPRAXSourceTable* a = FindSourceTableByAlias(left);
            TOSPRAXSourceTable* b = FindSourceTableByAlias(right);
            if (left.empty() || right.empty() || a == nullptr || b == nullptr)
                Verifier().GeneralError(node, "Internal error: cannot validate table correlation names involved in join");
            // Turns the comparison and swaps a and b together, so that a remains the table of the
            // left side. The lambdas hold references and therefore see the swapped values.
            auto flip = [&] {
                FlipCompareExpression(node);
                std::swap(a, b);
            };
            // The table earlier in the join order is taken as the source first.
            if (b->FJoinOrder < a->FJoinOrder)
                flip();
            auto joinThem = [&] {
                TOSPRAXExprToken* value = node->RightExpToken;
                // A right side that mixes columns with a constant, such as b.y + 1, is scanned
                // rather than joined.
                if (value->TokenType != etCONST && ExpressionHasConstant(value))
                    return toScan();
                ANode = nullptr;
                node->UpperExpToken = nullptr;
                a->AddJoin(jtInner, node, b);
                FJoinedResult = true;
                return true;
            };
            if (a->IsJoinedTo(jtInner, b))
                return joinThem();
            // WHERE filters after an outer join has filled in its null rows. Merging the
            // comparison into the outer join's condition would let those rows through, so it is
            // scanned.
            if (a->IsJoinedTo(jtLeftOuter, b) || b->IsJoinedTo(jtLeftOuter, a))
                return toScan();
            // The pair is already joined the other way, so the comparison is turned to match and
            // added in that direction, not as a second, opposite join.
            if (b->IsJoinedTo(jtInner, a)) {
                flip();
                return joinThem();
            }
            if (!IsInnerJoinTarget(b))
                return joinThem();
            // b already has an inner source, so it cannot take a as another. If a already leads to
            // b, or a has an inner source as well, neither can become the target. With a to b and
            // a to c in place, b.x = c.y is scanned.
            if (ReachableByTypedJoins(a, b, FSourceTables.size() * FSourceTables.size()) || IsInnerJoinTarget(a))
                return toScan();
            // Here a is still free to be a target, but the first table of a changing statement
            // must stay first. So the joins above b are reversed, leaving b free to be joined
            // below a.
            if (IsChangeStatement() && a->FJoinOrder == 1) {
                MakeDriver(jtInner, b);
                NumberJoinOrders();
            } else {
                flip();
                // The former a becomes the target and must come after its new source. With t2
                // joined to t3 and the comparison t1.x = t3.y, t3 becomes the source and t1 goes
                // from order 1 to 4. Only the number is set here, not the list position.
                b->FJoinOrder = static_cast<uint16_t>(a->FJoinOrder + 1);
                b->BumpJoinOrders();
            }
            return joinThem();
        }
        // Puts the column on the left, so 5 = a.x becomes a.x = 5 with its operator turned to
        // match.
        if (rightColumns && !leftColumns)
            FlipCompareExpression(node);
        const bool mix = GetExpressionSources(sources, node);
        return IsSingleSet(mix, sources) ? false : toScan();
    }
    if (node->TokenType == etEXTBINARY || node->TokenType == etFUNC) {
        const bool mix = GetExpressionSources(sources, node);
        return IsSingleSet(mix, sources) ? false : toScan();
    }
    return false;
}

void TOSPRAXQueryManager::MoveWhereJoins(bool ANoWhereJoins)
{
    // Held as a raw pointer during the walk, because MoveWhereNode may replace or clear the root
    // itself.
    TOSPRAXExprToken* tree = FWhereExpressionTokens.release();
    if (tree != nullptr)
        LinkParents(tree, nullptr);
    try {
        MoveWhereNode(tree, ANoWhereJoins);
    } catch (...) {
        // Nodes already handed over are out of the tree by now, so taking it back restores
        // ownership of just what is left.
        FWhereExpressionTokens.reset(tree);
        throw;
    }
    FWhereExpressionTokens.reset(tree);
    // The tree may have emptied completely, in which case there is no WHERE condition left.
    FHasWhereExpression = tree != nullptr;
}

// Leaves each table with one source. A surplus untyped join is dropped silently because another
// join already places the table, while a surplus typed join is an error. An untyped join into the
// first table is dropped as well, as the driver needs no source.
void TOSPRAXQueryManager::CheckJoinTargets()
{
    for (auto& table : FSourceTables) {
        // Counts down so that an erase does not shift entries still to be checked.
        for (size_t i = table->FJoins.size(); i-- > 0;) {
            TOSPRAXJoin* join = table->FJoins[i].get();
            const bool remove = join->FJoinType == jtNone && join->FTargetTable->FJoinOrder == 1;
            if (IsJoinTargetElsewhere(join, join->FTargetTable)) {
                if (join->FJoinType != jtNone) {
                    const std::string message = "Table correlation name " + join->FTargetTable->FAliasName +
                                                " is the target of multiple join conditions in the WHERE or JOIN clause";
                    // The error points at the condition when there is one, and otherwise at the
                    // place where the table is named.
                    if (join->JoinTokens() != nullptr)
                        Verifier().GeneralError(join->JoinTokens(), message);
                    Verifier().GeneralError(join->FTargetTable->FLine, join->FTargetTable->FColumn, message);
                }
                table->FJoins.erase(table->FJoins.begin() + static_cast<std::ptrdiff_t>(i));
            } else if (remove)
                table->FJoins.erase(table->FJoins.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

// ---- Join ordering --------------------------------------------------------------------------------------------------

TOSPRAXOptimizeLevel TOSPRAXQueryManager::JoinOptimizeLevel()
{
    // Starting at olFull means that a tree without join conditions reports full optimisation. Each
    // join's own level is stored on the way, so calling this also refreshes the joins.
    TOSPRAXOptimizeLevel level = olFull;
    for (auto& table : FSourceTables)
        for (auto& join : table->FJoins) {
            if (join->JoinTokens() == nullptr)
                continue;
            join->FJoinOptimizeLevel = join->TargetOptimizeLevel(join->JoinTokens());
            level = AndLevels(level, join->FJoinOptimizeLevel);
        }
    return level;
}

TOSPRAXSourceTable* TOSPRAXQueryManager::SmallerDriverAvailable()
{
    if (FNoJoinOptimizations || FSourceTables.empty())
        return nullptr;
    // A single pending join scan expression on any table rules out re-ordering.
    for (const auto& table : FSourceTables)
        if (table->FJoinScanTokens)
            return nullptr;
    TOSPRAXSourceTable* first = MasterSourceTable();
    TOSPRAXSourceTable* candidate = nullptr;
    int32_t fewest = 0;
    for (const auto& entry : FSourceTables) {
        TOSPRAXSourceTable* table = entry.get();
        if (IsChangeStatement() && table == first)
            continue;
        TOSPRAXSourceTable* source = FindJoinSource(jtInner, table);
        // Only a table with an inner source can move up, and not when that source lies below a
        // LEFT OUTER join, where the climb in MakeDriver would stop short of the root.
        if (source == nullptr || HasJoinTargetAbove(jtLeftOuter, source))
            continue;
        if (IsChangeStatement() && FindJoinRoot(table) == first)
            continue;
        // Candidates tried earlier in this run are passed over, so each attempt offers a different
        // table.
        if (std::find(FLastSmallestTable.begin(), FLastSmallestTable.end(), table) != FLastSmallestTable.end())
            continue;
        if (table->Records() == nullptr)
            continue;
        const int32_t count = table->Records()->RecordCount();
        // The strict comparison keeps the earlier table on a tie.
        if (candidate == nullptr || count < fewest) {
            candidate = table;
            fewest = count;
        }
    }
    if (candidate == nullptr || candidate == first || first->Records() == nullptr)
        return nullptr;
    // The candidate must be strictly smaller than the current driver: 50 rows against 1000 is
    // offered, 50 against 50 is not.
    return fewest < first->Records()->RecordCount() ? candidate : nullptr;
}

// Tries smaller drivers one by one, smallest first, and keeps the first whose order is valid and
// no less optimisable than the starting one. Each rejected attempt is undone before the next.
void TOSPRAXQueryManager::OptimizeJoinOrder()
{
    const TOSPRAXOptimizeLevel level = JoinOptimizeLevel();
    WriteJoinOrderingPlan();
    FLastSmallestTable.clear();
    bool tried = false;
    for (size_t attempt = 0; attempt < FSourceTables.size(); ++attempt) {
        TOSPRAXSourceTable* candidate = SmallerDriverAvailable();
        if (candidate == nullptr)
            break;
        tried = true;
        // Remembered before the re-rooting, as it is needed to turn the tree back.
        TOSPRAXSourceTable* previous = MasterSourceTable();
        MakeDriver(jtInner, candidate);
        NumberJoinOrders();
        FLastSmallestTable.push_back(candidate);
        const TOSPRAXOptimizeLevel next = JoinOptimizeLevel();
        // Re-rooting reverses only the joins on one chain, so a condition naming a third table may
        // now refer to one that is read later. Such an order is rejected whatever its level.
        bool inOrder = true;
        for (const auto& table : FSourceTables)
            for (const auto& join : table->FJoins)
                if (join->JoinTokens() != nullptr &&
                    !ConditionWithinJoinOrder(join->JoinTokens(), join->FTargetTable->FJoinOrder))
                    inOrder = false;
        if (inOrder && !LevelIsWorse(level, next)) {
            WriteJoinOrderingOutcome(true, true);
            return;
        }
        // Making the old driver the root again reverses the same chain back, and renumbering
        // brings FJoinOrder into line for the next attempt.
        MakeDriver(jtInner, previous);
        NumberJoinOrders();
    }
    WriteJoinOrderingOutcome(tried, false);
}

} // namespace osprax
