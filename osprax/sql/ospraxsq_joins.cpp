// Joins: the source sets of expressions, cross-table comparisons, the reduction of a join condition (what stays, what
// moves to WHERE, what becomes a scan condition of the target), the join filter on the target with its parameter
// constants and plan lines, and the look-ups in the join tree.
#include <algorithm>

#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/sql/ospraxsq.h"
#include "osprax/sql/ospraxsq_trees.h"

namespace osprax {

using namespace sqltrees;

namespace {

// Cuts a source set at its semicolons. An empty set gives one empty name rather than none, and a
// trailing semicolon gives a trailing empty name, because the loop still runs when start equals
// the size.
std::vector<std::string> SplitSet(const std::string& ASet)
{
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= ASet.size()) {
        size_t end = ASet.find(';', start);
        if (end == std::string::npos)
            end = ASet.size();
        names.push_back(ASet.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

} // namespace

// ---- Source-alias list ----------------------------------------------------------------------------------------------

void TOSPRAXSourceAliasStringList::Add(const std::string& AName)
{
    // Inserting at the lower bound keeps the list sorted without regard to case, which the binary
    // search in Find depends on; both must compare in the same way. Duplicates are kept, so Count
    // can exceed the number of distinct names.
    auto at = std::lower_bound(FItems.begin(), FItems.end(), AName,
                               [](const std::string& A, const std::string& B) { return CompareTextNoCase(A, B) < 0; });
    FItems.insert(at, AName);
}

bool TOSPRAXSourceAliasStringList::Find(const std::string& AName) const
{
    auto at = std::lower_bound(FItems.begin(), FItems.end(), AName,
                               [](const std::string& A, const std::string& B) { return CompareTextNoCase(A, B) < 0; });
    return at != FItems.end() && CompareTextNoCase(*at, AName) == 0;
}

// ---- Source sets --------------------------------------------------------------------------------------------------------

bool TOSPRAXQueryManager::MergeSources(const std::string& A, const std::string& B, std::string& AResult)
{
    // Returns true when neither set contains the other, so the two sides draw on different tables.
    // On false AResult holds the larger set: "a" with "a;b" gives "a;b". On true it is filled for
    // two single names, "a" and "b" giving "a;b", but for longer lists, such as "a;b" with "b;c",
    // it stays empty.
    AResult.clear();
    if (A.empty() && B.empty())
        return false;
    // An empty set comes from an expression without a table, such as a plain constant. It joins
    // the other set without counting as a mix.
    if (A.empty() || B.empty()) {
        AResult = A.empty() ? B : A;
        return false;
    }
    if (A.find(';') == std::string::npos && B.find(';') == std::string::npos) {
        if (CompareTextNoCase(A, B) == 0) {
            AResult = A;
            return false;
        }
        AResult = A + ";" + B;
        return true;
    }
    TOSPRAXSourceAliasStringList listA;
    TOSPRAXSourceAliasStringList listB;
    for (const std::string& name : SplitSet(A))
        listA.Add(name);
    for (const std::string& name : SplitSet(B))
        listB.Add(name);
    auto allIn = [](const TOSPRAXSourceAliasStringList& ASmall, const TOSPRAXSourceAliasStringList& ALarge) {
        for (int32_t i = 0; i < ASmall.Count(); ++i)
            if (!ALarge.Find(ASmall[i]))
                return false;
        return true;
    };
    // Equal counts still need the test in both directions because of duplicates: the names of
    // "a;a" are all in "a;b", but not the other way round.
    if (listA.Count() == listB.Count()) {
        if (allIn(listA, listB) && allIn(listB, listA)) {
            AResult = A;
            return false;
        }
        return true;
    }
    const bool aSmaller = listA.Count() < listB.Count();
    if (aSmaller ? allIn(listA, listB) : allIn(listB, listA)) {
        AResult = aSmaller ? B : A;
        return false;
    }
    return true;
}

// Collects the aliases an expression draws on and returns true when it mixes tables in a way that
// a direct comparison of two columns does not explain. The return value and the set are separate
// answers: a.x = b.y gives "a;b" with false, while a.x + b.y gives true.
bool TOSPRAXQueryManager::GetExpressionSources(std::string& ASources, TOSPRAXExprToken* AToken)
{
    ASources.clear();
    if (AToken == nullptr)
        return false;
    switch (AToken->TokenType) {
    case etUNARY:
        return GetExpressionSources(ASources, AToken->LeftExpToken);
    case etBINARY:
    case etCOMPARE: {
        std::string left;
        std::string right;
        const bool leftMix = GetExpressionSources(left, AToken->LeftExpToken);
        const bool rightMix = GetExpressionSources(right, AToken->RightExpToken);
        // A mix found below settles the answer at once, and ASources stays empty on this path.
        // Callers must not read the set after a true result.
        if (leftMix || rightMix)
            return true;
        const bool mix = MergeSources(left, right, ASources);
        // Comparing columns of two tables is what a join condition does, so it does not count as a
        // mix. The merged set is still handed up, so an enclosing OR can weigh it against its
        // other side.
        if (IsComparison(AToken) && HasColumn(AToken->LeftExpToken) && HasColumn(AToken->RightExpToken))
            return false;
        return mix;
    }
    case etEXTBINARY:
    case etFUNC: {
        // An IN over a sub-select is reported as a mix without looking at its arguments, which
        // makes ReduceNode turn it into a scan condition of the target.
        if (AToken->TokenOperator == eoSUBIN || AToken->TokenOperator == eoNOTSUBIN)
            return true;
        std::string gathered;
        for (TOSPRAXExprToken* argument : AToken->ArgumentExpTokens) {
            std::string set;
            if (GetExpressionSources(set, argument))
                return true;
            std::string merged;
            if (MergeSources(gathered, set, merged))
                return true;
            if (gathered.empty())
                gathered = set;
            ASources = merged;
        }
        return false;
    }
    case etFIELD: {
        auto* owner = dynamic_cast<TOSPRAXQueryManager*>(AToken->SourceObject);
        if (owner == nullptr)
            owner = this;
        // A column of a sub-select that is not live adds no table to the set, so the expression
        // around it is treated as if a constant stood there.
        if (owner != this && owner->FSubSelectType == stSubSelect && !owner->FLiveResult)
            return false;
        uint16_t fieldNum = 0;
        TOSPRAXSourceTable* table = owner->FindSourceTable(AToken->SourceAlias, AToken->FieldName, fieldNum, false);
        // Besides finding the alias, this binds the token to its table. Callers such as isTarget
        // in BuildJoinFilterExpression call the method for this effect and then read DataSource
        // and SourceAlias, so it must stay even where the set is thrown away.
        if (table != nullptr) {
            AToken->SourceAlias = table->FAliasName;
            if (fieldNum != 0)
                AToken->FieldNumber = fieldNum;
            AToken->DataSource = table;
        }
        ASources = AToken->SourceAlias;
        return false;
    }
    case etCONST:
        ASources = AToken->SourceAlias;
        return false;
    default:
        return false;
    }
}

// Tells whether a comparison between different tables sits somewhere below the AND, OR and NOT
// nodes. ReduceNode uses it to decide whether a whole AND or OR can be handled as one piece.
bool TOSPRAXQueryManager::HasCrossTableComparison(TOSPRAXExprToken* AToken)
{
    if (AToken == nullptr)
        return false;
    if (AToken->TokenType == etUNARY)
        return HasCrossTableComparison(AToken->LeftExpToken);
    // AND and OR must be picked out before the general test for binary nodes below, which would
    // answer false for them without looking at their operands.
    if (IsAndOr(AToken))
        return HasCrossTableComparison(AToken->LeftExpToken) || HasCrossTableComparison(AToken->RightExpToken);
    // The return values of GetExpressionSources are ignored here; what counts is whether the sets
    // of the two sides differ.
    auto mixOf = [&](TOSPRAXExprToken* A, TOSPRAXExprToken* B) {
        std::string left;
        std::string right;
        std::string merged;
        GetExpressionSources(left, A);
        GetExpressionSources(right, B);
        return MergeSources(left, right, merged);
    };
    if (AToken->TokenType == etBINARY || AToken->TokenType == etCOMPARE) {
        if (IsComparison(AToken) && HasColumn(AToken->LeftExpToken) && HasColumn(AToken->RightExpToken))
            return mixOf(AToken->LeftExpToken, AToken->RightExpToken);
        return false;
    }
    if (AToken->TokenType == etEXTBINARY) {
        TOSPRAXExprToken* first = AToken->GetArgumentExpToken(0);
        if (!HasColumn(first))
            return false;
        // For LIKE the pattern is the one argument compared with the first. Further arguments are
        // left out, whereas the loop below tests each later argument, so a.x IN (1, b.y) is found
        // through b.y.
        if (AToken->TokenOperator == eoLIKE || AToken->TokenOperator == eoNOTLIKE) {
            TOSPRAXExprToken* second = AToken->GetArgumentExpToken(1);
            return HasColumn(second) && mixOf(first, second);
        }
        for (int32_t i = 1; i < AToken->ArgumentCount(); ++i) {
            TOSPRAXExprToken* argument = AToken->GetArgumentExpToken(i);
            if (HasColumn(argument) && mixOf(first, argument))
                return true;
        }
    }
    return false;
}

// The WHERE binding: a column is bound to the source table of its query by correlation name and field name.
void TOSPRAXQueryManager::InstallColumnBinding()
{
    // The callback keeps a plain pointer to this query, so the verifier must not call it after the
    // query is gone. A token with a SourceObject of its own is looked up in that query instead,
    // which lets one tree hold columns of several queries.
    TOSPRAXQueryManager* query = this;
    TOSPRAXExprVerifier& verifier = Verifier();
    verifier.OnVerifyField = [query](TOSPRAXExprToken* AFieldToken) {
        auto* owner = dynamic_cast<TOSPRAXQueryManager*>(AFieldToken->SourceObject);
        if (owner == nullptr)
            owner = query;
        // The placeholder of an IN sub-select stands for the sub-select's (prepared) result column.
        if (owner != query && owner->FSubSelectType == stSubSelect && AFieldToken->FieldName.empty())
            return owner->BindSubSelectColumn(AFieldToken);
        uint16_t fieldNum = 0;
        TOSPRAXSourceTable* table = owner->FindSourceTable(AFieldToken->SourceAlias, AFieldToken->FieldName, fieldNum,
                                                           false);
        // The field can be bound only when its table has open records, since the type, size and
        // decimals below come from the field definition there. False tells the verifier that the
        // column was not resolved.
        if (table == nullptr || fieldNum == 0 || table->Records() == nullptr)
            return false;
        const TOSPRAXFieldDefinition* field = table->Records()->FieldDefinition(fieldNum);
        if (field == nullptr)
            return false;
        AFieldToken->FieldNumber = fieldNum;
        AFieldToken->SourceAlias = table->FAliasName;
        AFieldToken->DataSource = table;
        AFieldToken->DataType = field->DataType;
        AFieldToken->SubType = field->SubType;
        AFieldToken->SetDataSize(field->DataSize);
        AFieldToken->DataDecimals = field->DataDecimals;
        return true;
    };
    verifier.OnVerifyFieldObject = query;
}

void TOSPRAXQueryManager::VerifyQueryExpression(TOSPRAXExprToken* AToken, bool AAllowUnknownTypes,
                                                bool ASetupParameters)
{
    // The callback is installed again before each verification, so the columns are looked up from
    // this query whatever was installed before.
    InstallColumnBinding();
    Verifier().VerifyExpression(AToken, false, AAllowUnknownTypes, ASetupParameters);
}

void TOSPRAXQueryManager::VerifyJoinExpression(TOSPRAXExprToken* AToken, bool AAllowUnknownTypes,
                                               bool ASetupParameters)
{
    if (AToken == nullptr)
        return;
    // Differs from VerifyQueryExpression in the second argument of VerifyExpression and in the
    // check of Boolean types that follows it. The check comes second because it needs the types
    // that the verification has put on the tokens.
    InstallColumnBinding();
    Verifier().VerifyExpression(AToken, true, AAllowUnknownTypes, ASetupParameters);
    Verifier().CheckBooleanTypes(AToken, AAllowUnknownTypes);
}

void TOSPRAXQueryManager::AddWhereExpression(TOSPRAXExprToken* AToken)
{
    // Takes over AToken. The tree is released first because adding the AND can put a new node at
    // the root; the smart pointer then takes that root, and the parent links are rebuilt from
    // there.
    TOSPRAXExprToken* tree = FWhereExpressionTokens.release();
    AddAndExpression(tree, AToken);
    FWhereExpressionTokens.reset(tree);
    LinkParents(tree, nullptr);
    FHasWhereExpression = true;
}

void TOSPRAXQueryManager::AddScanExpression(TOSPRAXExprToken* AToken)
{
    // The node may come from another tree, so its old parent link is cut before it is joined to
    // this one.
    AToken->UpperExpToken = nullptr;
    TOSPRAXExprToken* tree = FScanExpressionTokens.release();
    AddAndExpression(tree, AToken);
    FScanExpressionTokens.reset(tree);
    LinkParents(tree, nullptr);
    FHasScanExpressions = true;
}

// ---- Join-tree look-ups ---------------------------------------------------------------------------------------------

TOSPRAXSourceTable* TOSPRAXQueryManager::FindJoinSource(TOSPRAXJoinType AJoinType,
                                                        const TOSPRAXSourceTable* ATable) const
{
    // The first matching table in the order of FSourceTables wins; null means that ATable is not
    // the target of a join of this type.
    for (const auto& table : FSourceTables)
        if (table->IsJoinedTo(AJoinType, ATable))
            return table.get();
    return nullptr;
}

bool TOSPRAXQueryManager::IsInnerJoinTarget(const TOSPRAXSourceTable* ATable) const
{
    return FindJoinSource(jtInner, ATable) != nullptr;
}

bool TOSPRAXQueryManager::HasJoinTargetAbove(TOSPRAXJoinType AJoinType, const TOSPRAXSourceTable* ATable) const
{
    // Starts with ATable itself and climbs along inner joins alone. With a inner joined to b, and
    // z left outer joined to a, asking about b for left outer finds nothing at b, climbs to a and
    // returns true. The step count ends the walk if the links form a ring.
    const TOSPRAXSourceTable* current = ATable;
    size_t steps = 0;
    while (current != nullptr && steps++ <= FSourceTables.size()) {
        if (FindJoinSource(AJoinType, current) != nullptr)
            return true;
        current = FindJoinSource(jtInner, current);
    }
    return false;
}

TOSPRAXSourceTable* TOSPRAXQueryManager::FindJoinRoot(TOSPRAXSourceTable* ATable) const
{
    TOSPRAXSourceTable* current = ATable;
    // A join tree has no cycles; the bound keeps a broken one from looping.
    for (size_t steps = 0; steps <= FSourceTables.size(); ++steps) {
        // Inner joins are followed first, then left outer, then right outer, so a table that is
        // the target of several joins is climbed through its inner join. A table that is no target
        // is its own root.
        TOSPRAXSourceTable* source = FindJoinSource(jtInner, current);
        if (source == nullptr)
            source = FindJoinSource(jtLeftOuter, current);
        if (source == nullptr)
            source = FindJoinSource(jtRightOuter, current);
        if (source == nullptr)
            break;
        current = source;
    }
    return current;
}

bool TOSPRAXQueryManager::IsJoinTargetElsewhere(const TOSPRAXJoin* AExcludedJoin,
                                                const TOSPRAXSourceTable* ATable) const
{
    // Joins of type jtNone do not count, and AExcludedJoin lets a caller ask about a target while
    // leaving out the join it is working on.
    for (const auto& table : FSourceTables)
        for (const auto& join : table->FJoins)
            if (join.get() != AExcludedJoin && join->FJoinType != jtNone && join->FTargetTable == ATable)
                return true;
    return false;
}

// ---- Join -------------------------------------------------------------------------------------------------------------

TOSPRAXJoin::TOSPRAXJoin(TOSPRAXSourceTable* AOwner, TOSPRAXJoinType AJoinType, TOSPRAXExprToken* ANextJoinToken,
                         TOSPRAXSourceTable* ATargetTable)
    : FSourceTable(AOwner), FJoinType(AJoinType), FTargetTable(ATargetTable), FJoinTokens(ANextJoinToken)
{
}

TOSPRAXJoin::~TOSPRAXJoin()
{
    // Must run while the condition tokens still exist, because FRowChecks of the target holds a
    // plain pointer to them. The body of a destructor runs before the members are destroyed, which
    // gives that order. The target table must still be alive too.
    ResetJoinFilter();
}

void TOSPRAXJoin::AddJoinTokens(TOSPRAXJoinType AJoinType, TOSPRAXExprToken* ANextJoinToken)
{
    // With no further condition the join type is left unchanged as well; otherwise the type given
    // last replaces the earlier one.
    if (ANextJoinToken == nullptr)
        return;
    FJoinType = AJoinType;
    TOSPRAXExprToken* tree = FJoinTokens.release();
    AddAndExpression(tree, ANextJoinToken);
    FJoinTokens.reset(tree);
}

void TOSPRAXJoin::FlipJoinTokens()
{
    std::vector<TOSPRAXExprToken*> stack{FJoinTokens.get()};
    while (!stack.empty()) {
        TOSPRAXExprToken* node = stack.back();
        stack.pop_back();
        if (node == nullptr)
            continue;
        // A comparison is flipped as a whole and not entered. This test must come before the one
        // for binary nodes, so that a comparison stored as a binary node is not split into its
        // operands.
        if (IsComparison(node))
            FlipCompareExpression(node);
        else if (IsNot(node))
            stack.push_back(node->LeftExpToken);
        else if (node->TokenType == etBINARY) {
            stack.push_back(node->LeftExpToken);
            stack.push_back(node->RightExpToken);
        }
    }
}

// Looks for AParentTable in this condition first and then, by recursion, in the joins that start
// at the target, so an indirect dependence further down the chain counts too.
bool TOSPRAXJoin::DependsUpon(const TOSPRAXSourceTable* AParentTable) const
{
    std::vector<TOSPRAXExprToken*> stack{FJoinTokens.get()};
    while (!stack.empty()) {
        TOSPRAXExprToken* node = stack.back();
        stack.pop_back();
        if (node == nullptr)
            continue;
        if (IsNot(node))
            stack.push_back(node->LeftExpToken);
        else if (IsAndOr(node)) {
            stack.push_back(node->LeftExpToken);
            stack.push_back(node->RightExpToken);
        } else if (IsComparison(node) && (HasColumn(node->LeftExpToken) || HasColumn(node->RightExpToken))) {
            // One column stands for the whole comparison. The alias is compared as a fallback for
            // a token whose DataSource does not point to the parent table, for example because it
            // has not been bound yet.
            TOSPRAXExprToken* first = FindFirstColumnToken(node);
            if (first != nullptr && first->DataSource == AParentTable)
                return true;
            if (first != nullptr && CompareTextNoCase(first->SourceAlias, AParentTable->FAliasName) == 0)
                return true;
        }
    }
    for (const auto& join : FTargetTable->FJoins)
        if (join.get() != this && join->DependsUpon(AParentTable))
            return true;
    return false;
}

TOSPRAXOptimizeLevel TOSPRAXJoin::TargetOptimizeLevel(TOSPRAXExprToken* ANode)
{
    // Without open records there is nothing to optimise against, so the condition counts as
    // unoptimised. Otherwise a trial filter tree is built just for this question and freed on
    // return.
    if (FTargetTable->Records() == nullptr)
        return olNone;
    TOSPRAXExprTree expression(BuildJoinFilterExpression(ANode));
    return FTargetTable->Records()->GetExpressionOptimizeLevel(expression.get());
}

void TOSPRAXJoin::MoveToWhere(TOSPRAXExprToken* ANode)
{
    // The WHERE tree of the query takes over the node, so the caller must already have detached it
    // from the join condition.
    FSourceTable->FQueryManager->AddWhereExpression(ANode);
}

void TOSPRAXJoin::MakeScanCondition(TOSPRAXExprToken* ANode)
{
    ANode->UpperExpToken = nullptr;
    FTargetTable->AddJoinScanTokens(ANode);
}

// Decides what happens to one node and returns true when it has left the join condition, with
// ANode then null. ANode is a reference to the pointer in the parent, so detaching or replacing it
// changes the tree in place. AInsideOr is handed down and never cleared; AAtRoot is true for the
// outermost call alone.
bool TOSPRAXJoin::ReduceNode(TOSPRAXExprToken*& ANode, bool AInsideOr, bool AAtRoot)
{
    TOSPRAXExprToken* node = ANode;
    if (node == nullptr)
        return false;
    TOSPRAXQueryManager* query = FSourceTable->FQueryManager;
    std::string sources;
    auto takeToWhere = [&]() {
        // The pointer is cleared before the node is handed over, so that an exception on the way
        // cannot leave it with two owners.
        ANode = nullptr;
        node->UpperExpToken = nullptr;
        MoveToWhere(node);
        return true;
    };
    auto takeToScan = [&]() {
        ANode = nullptr;
        MakeScanCondition(node);
        return true;
    };
    // The rule shared by NOT and one-sided predicates: inner to WHERE, left outer to a scan condition when it cannot
    // be optimised on the target, anything inside OR stays.
    auto attributableRule = [&](bool AReduceOperandOfOther) {
        // A mix of tables is tested before the join type, so it becomes a scan condition for each
        // type. Nodes inside an OR do not reach this point with a mix, because such an OR has
        // already been moved whole.
        if (query->GetExpressionSources(sources, node))
            return takeToScan();
        // For an inner join a condition filters the same in WHERE as in the join, so it can move.
        // One operand of an OR cannot, since demanding it separately would reject rows that the
        // other operand accepts.
        if (FJoinType == jtInner)
            return AInsideOr ? false : takeToWhere();
        // A left outer condition must not go to WHERE: that would drop source rows without a match
        // instead of keeping them. Only a complete condition is turned into a scan condition here;
        // a part of an AND stays even when it cannot be optimised.
        if (FJoinType == jtLeftOuter) {
            if (!AInsideOr && AAtRoot && TargetOptimizeLevel(node) == olNone)
                return takeToScan();
            return false;
        }
        if (AReduceOperandOfOther)
            ReduceNode(node->LeftExpToken, AInsideOr, false);
        return false;
    };
    if (IsNot(node))
        return attributableRule(true);
    if (IsComparison(node)) {
        const bool leftColumns = HasColumn(node->LeftExpToken);
        const bool rightColumns = HasColumn(node->RightExpToken);
        // Such a comparison is the real join link and stays, unless one side by itself mixes
        // tables, as in a.x + b.y = c.z.
        if (leftColumns && rightColumns)
            return query->GetExpressionSources(sources, node) ? takeToScan() : false;
        if (!leftColumns && !rightColumns)
            return false;
        // Puts the column on the left, so that what follows can rely on that shape.
        if (rightColumns)
            FlipCompareExpression(node);
        return attributableRule(false);
    }
    if (IsAndOr(node)) {
        const bool isOr = node->TokenOperator == eoOR;
        // An OR cannot be split, so if its operands draw on unrelated tables it moves as a whole:
        // a.x = 1 OR c.y = 2 has the sets "a" and "c" and becomes a scan condition.
        if (isOr && query->GetExpressionSources(sources, node))
            return takeToScan();
        // With no link between tables on either side the AND or OR is handled like a single
        // predicate. Right outer joins fall through and have their operands reduced one by one.
        if (!query->HasCrossTableComparison(node->LeftExpToken) &&
            !query->HasCrossTableComparison(node->RightExpToken)) {
            if (FJoinType == jtInner)
                return AInsideOr ? false : takeToWhere();
            if (FJoinType == jtLeftOuter) {
                if (!AInsideOr && AAtRoot && TargetOptimizeLevel(node) == olNone)
                    return takeToScan();
                return false;
            }
        }
        const bool sideInsideOr = isOr ? true : AInsideOr;
        // For an inner join on a.id = b.id AND b.x = 5, the left side stays and the right side
        // goes to WHERE. The AND is then left with one operand, which takes its place, and the
        // join keeps a.id = b.id.
        const bool leftGone = ReduceNode(node->LeftExpToken, sideInsideOr, false);
        const bool rightGone = ReduceNode(node->RightExpToken, sideInsideOr, false);
        if (leftGone && rightGone) {
            ANode = nullptr;
            // Frees the AND or OR node alone; its operands already belong to other trees.
            FreeSingleToken(node);
            return true;
        }
        if (leftGone || rightGone) {
            TOSPRAXExprToken* remaining = leftGone ? node->RightExpToken : node->LeftExpToken;
            remaining->UpperExpToken = node->UpperExpToken;
            ANode = remaining;
            FreeSingleToken(node);
        }
        return false;
    }
    if (node->TokenType == etBINARY)
        return false;
    if (node->TokenType == etEXTBINARY || node->TokenType == etFUNC)
        return attributableRule(false);
    return false;
}

void TOSPRAXJoin::ReduceJoinExpression()
{
    // The root is held as a plain pointer while nodes are moved, since ReduceNode may replace or
    // clear it. Both exits give whatever is left back to FJoinTokens. That can be null, and
    // BuildJoinFilter then makes no filter.
    TOSPRAXExprToken* root = FJoinTokens.release();
    try {
        ReduceNode(root, false, true);
    } catch (...) {
        FJoinTokens.reset(root);
        throw;
    }
    FJoinTokens.reset(root);
    if (root != nullptr)
        root->UpperExpToken = nullptr;
}

// Stands in for an expression that is fixed while the target is being searched, such as a column
// of the current source row. ParamExpToken points to AExpression without owning it, so the join
// condition must outlive the constant.
TOSPRAXExprToken* TOSPRAXJoin::MakeParameterConstant(TOSPRAXExprToken* AExpression, const TOSPRAXExprToken* AOther)
{
    TOSPRAXQueryManager* query = FSourceTable->FQueryManager;
    TOSPRAXExprToken* constant =
        CreateConstantToken(AOther, AExpression, nullptr, query->ColumnHandler(), query->LocaleID());
    constant->IsParameter = true;
    // The link that lets a reset recompute the value from the current rows.
    constant->ParamExpToken = AExpression;
    return constant;
}

// Builds a new tree in which the target's columns stay columns and values from other tables become
// constants, so the target can filter by itself. The caller owns the result. The condition passed
// in remains, though a one-sided comparison in it may be flipped.
TOSPRAXExprToken* TOSPRAXJoin::BuildJoinFilterExpression(TOSPRAXExprToken* AToken)
{
    TOSPRAXQueryManager* query = FSourceTable->FQueryManager;
    auto reduced = [&](TOSPRAXExprToken* ANode) {
        return ReduceExpression(ANode, query->LocaleID(), false, query->ColumnHandler(), true);
    };
    auto isTarget = [&](TOSPRAXExprToken* AColumn) {
        if (AColumn == nullptr)
            return false;
        std::string sources;
        // Called to bind the column; the set itself is not used. The alias is compared as well, in
        // case the token is still without its table.
        query->GetExpressionSources(sources, AColumn);
        return AColumn->DataSource == FTargetTable ||
               CompareTextNoCase(AColumn->SourceAlias, FTargetTable->FAliasName) == 0;
    };
    auto newNode = [](const TOSPRAXExprToken* AModel) {
        // Copies the operator and type data but drops the operands, so that the new node does not
        // share children with the join condition and free them twice.
        auto* token = new TOSPRAXExprToken();
        token->Copy(*AModel);
        token->LeftExpToken = nullptr;
        token->RightExpToken = nullptr;
        token->ArgumentExpTokens.clear();
        return token;
    };
    if (AToken == nullptr)
        return nullptr;
    if (IsNot(AToken)) {
        if (!HasColumn(AToken->LeftExpToken))
            return reduced(AToken);
        TOSPRAXExprTree node(newNode(AToken));
        node->LeftExpToken = BuildJoinFilterExpression(AToken->LeftExpToken);
        LinkParents(node.get(), nullptr);
        return node.release();
    }
    if (AToken->TokenType == etBINARY && !IsComparison(AToken)) {
        TOSPRAXExprTree node(newNode(AToken));
        node->LeftExpToken = BuildJoinFilterExpression(AToken->LeftExpToken);
        node->RightExpToken = BuildJoinFilterExpression(AToken->RightExpToken);
        LinkParents(node.get(), nullptr);
        return node.release();
    }
    if (IsComparison(AToken)) {
        const bool leftColumns = HasColumn(AToken->LeftExpToken);
        const bool rightColumns = HasColumn(AToken->RightExpToken);
        if (leftColumns && rightColumns) {
            TOSPRAXExprToken* l = FindFirstColumnToken(AToken->LeftExpToken);
            TOSPRAXExprToken* r = FindFirstColumnToken(AToken->RightExpToken);
            const bool lTarget = isTarget(l);
            const bool rTarget = isTarget(r);
            if (lTarget && rTarget)
                return reduced(AToken);
            TOSPRAXExprTree node(newNode(AToken));
            // The target column must stand on the left, so the sides are exchanged and the
            // operator is reversed: a.x < t.y becomes t.y > constant, with the constant taken from
            // a.x.
            if (rTarget && !lTarget) {
                node->LeftExpToken = BuildJoinFilterExpression(AToken->RightExpToken);
                node->RightExpToken = MakeParameterConstant(AToken->LeftExpToken, AToken->RightExpToken);
                ReverseCompareOperator(node.get());
                const bool upper = AToken->LeftExpToken->TokenOperator == eoUPPER &&
                                   AToken->RightExpToken->TokenOperator == eoUPPER;
                const bool lower = AToken->LeftExpToken->TokenOperator == eoLOWER &&
                                   AToken->RightExpToken->TokenOperator == eoLOWER;
                // When both sides apply UPPER, or both LOWER, directly to a column, the comparison
                // does not depend on case, and the new node is marked so.
                if ((upper || lower) && IsUpperLowerOfColumn(AToken->LeftExpToken) &&
                    IsUpperLowerOfColumn(AToken->RightExpToken))
                    node->CaseInsensitive = true;
            } else {
                node->LeftExpToken = MakeParameterConstant(AToken->LeftExpToken, AToken->LeftExpToken);
                node->RightExpToken = MakeParameterConstant(AToken->RightExpToken, AToken->LeftExpToken);
            }
            LinkParents(node.get(), nullptr);
            return node.release();
        }
        if (leftColumns || rightColumns) {
            if (rightColumns)
                FlipCompareExpression(AToken);
            if (isTarget(FindFirstColumnToken(AToken->LeftExpToken)))
                return reduced(AToken);
            TOSPRAXExprTree node(newNode(AToken));
            node->LeftExpToken = MakeParameterConstant(AToken->LeftExpToken, AToken->LeftExpToken);
            node->RightExpToken = MakeParameterConstant(AToken->RightExpToken, AToken->LeftExpToken);
            // This side has no column, so its value does not change from row to row and need not
            // be recomputed at a reset.
            node->RightExpToken->IsParameter = false;
            LinkParents(node.get(), nullptr);
            return node.release();
        }
        return reduced(AToken);
    }
    if (AToken->TokenType == etEXTBINARY && HasColumn(AToken->GetArgumentExpToken(0))) {
        TOSPRAXExprToken* first = AToken->GetArgumentExpToken(0);
        // If the tested column belongs to the target, the predicate is kept as it is. Otherwise
        // its arguments become constants, and those made from columns stay parameters, to be
        // renewed for each source row.
        if (isTarget(FindFirstColumnToken(first)))
            return reduced(AToken);
        TOSPRAXExprTree node(newNode(AToken));
        node->AddArgumentExpToken(MakeParameterConstant(first, first));
        for (int32_t i = 1; i < AToken->ArgumentCount(); ++i) {
            TOSPRAXExprToken* argument = AToken->GetArgumentExpToken(i);
            TOSPRAXExprToken* constant = MakeParameterConstant(argument, first);
            constant->IsParameter = HasColumn(argument);
            node->AddArgumentExpToken(constant);
        }
        LinkParents(node.get(), nullptr);
        return node.release();
    }
    return reduced(AToken);
}

void TOSPRAXJoin::BuildJoinFilter()
{
    TOSPRAXQueryManager* query = FSourceTable->FQueryManager;
    TOSPRAXSourceRecords* records = FTargetTable->Records();
    std::string levelText = "UN-OPTIMIZED";
    bool rewritten = false;
    int64_t cost = 0;
    // The test of the handle keeps a filter that already exists from being built a second time.
    // Without open records no filter is made, and the plan reports the default level and a cost of
    // 0.
    if (FJoinTokens && FJoinFilterHandle == 0 && records != nullptr) {
        TOSPRAXExprToken* expression = BuildJoinFilterExpression(FJoinTokens.get());
        const TOSPRAXOptimizeLevel level = records->GetExpressionOptimizeLevel(expression);
        FJoinOptimizeLevel = level;
        levelText = level == olFull ? "OPTIMIZED" : level == olPartial ? "PARTIALLY-OPTIMIZED" : "UN-OPTIMIZED";
        cost = expression != nullptr ? expression->OptimizeCost : 0;
        FJoinFilterHandle = records->AddExpressionFilter(expression, query->FJoinOptimizeCosts);
        // Makes the next InitializeJoin pass true to ResetFilter; later calls pass false until a
        // filter is built again.
        FJoinFilterReset = true;
        // A target that cannot filter checks the condition on each of its rows.
        if (FJoinFilterHandle == 0)
            FTargetTable->FRowChecks.push_back(FJoinTokens.get());
    }
    if (query->GeneratePlan() && FJoinTokens) {
        if (ExpressionHasTextSearch(FJoinTokens.get())) {
            query->AddPlanLine("NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero "
                               "(0) for any I/O costs");
            query->AddPlanLine(nullptr);
        }
        if (ExpressionHasNot(FJoinTokens.get())) {
            query->AddPlanLine("NOTE: Using a NOT operator will force an optimized condition to be "
                               "partially-optimized due to the need for an additional record scan to remove "
                               "deleted records");
            query->AddPlanLine(nullptr);
        }
        query->AddPlanLine("The expression:");
        query->AddPlanLine(nullptr);
        // The plan shows the join condition as it stands after the reduction, not the filter tree
        // with its constants.
        query->AddPlanLine(ExpressionToStr(FJoinTokens.get()));
        query->AddPlanLine(nullptr);
        std::string line = std::string(rewritten ? "has been rewritten and is " : "is ") + levelText;
        if (query->FJoinOptimizeCosts)
            line += " and is estimated to cost " + std::to_string(cost) + " bytes per candidate row";
        query->AddPlanLine(line);
        query->AddPlanLine(nullptr);
    }
    // Scan conditions are reported apart, and as unoptimised, because they are kept out of the
    // filter built above.
    if (query->GeneratePlan() && FTargetTable->FJoinScanTokens) {
        query->AddPlanLine("The expression:");
        query->AddPlanLine(nullptr);
        query->AddPlanLine(ExpressionToStr(FTargetTable->FJoinScanTokens.get()));
        query->AddPlanLine(nullptr);
        query->AddPlanLine("is UN-OPTIMIZED");
        query->AddPlanLine(nullptr);
    }
}

void TOSPRAXJoin::ResetJoinFilter()
{
    auto& checks = FTargetTable->FRowChecks;
    // The row check is found by its pointer, so this must run before FJoinTokens is replaced or
    // freed.
    checks.erase(std::remove(checks.begin(), checks.end(), FJoinTokens.get()), checks.end());
    if (FJoinFilterHandle != 0 && FTargetTable->Records() != nullptr)
        FTargetTable->Records()->DropFilter(FJoinFilterHandle);
    // With the handle at 0 a second call drops nothing, and BuildJoinFilter may build the filter
    // anew.
    FJoinFilterHandle = 0;
}

bool TOSPRAXJoin::InitializeJoin()
{
    // The filter is reset before the first read, so that its parameter constants carry the values
    // of the current source row; in the other order the target would be searched with those of the
    // previous row.
    if (FJoinFilterHandle != 0 && FTargetTable->Records() != nullptr) {
        FTargetTable->Records()->ResetFilter(FJoinFilterHandle, FJoinFilterReset);
        FJoinFilterReset = false;
    }
    const bool result = FTargetTable->FirstRecordRead(FJoinType);
    // A left outer join succeeds even without a matching target row, because the source row must
    // still appear in the result. For the other types the outcome of the read decides.
    return result || FJoinType == jtLeftOuter;
}

} // namespace osprax
