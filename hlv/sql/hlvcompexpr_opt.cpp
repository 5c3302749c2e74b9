// The compiled expression's optimiser: three passes over the condition tree of a filter. Pass 1 gives every
// condition an optimisation level (0 row scan, 1 partly, 2 fully optimised: an index scan), an access name and, with
// cost optimisation, a count and a cost, asking OptimizeCondition of the subclass for the leaves. Pass 2 moves the
// best condition of a chain of ANDs to its front. Pass 3 costs AND and OR: of two conditions joined by AND the
// dearer one becomes a row scan over the cheaper one's result when that costs less.
#include <algorithm>
#include <limits>

#include "hlv/common/hlvstring.h"
#include "hlv/sql/hlvcompexpr.h"

namespace hlv {

namespace {

bool IsAndOr(const THLVExprToken* AToken)
{
    return AToken != nullptr && AToken->TokenType == ttBINARY &&
           (AToken->TokenOperator == toAND || AToken->TokenOperator == toOR);
}

bool IsAnd(const THLVExprToken* AToken)
{
    return AToken != nullptr && AToken->TokenType == ttBINARY && AToken->TokenOperator == toAND;
}

bool IsContainsPredicate(const THLVExprToken* AToken)
{
    if (AToken == nullptr || AToken->TokenType != ttEXTBINARY)
        return false;
    switch (AToken->TokenOperator) {
    case toCONTAINS:
    case toCONTAINSANY:
    case toNOTCONTAINS:
    case toNOTCONTAINSANY: return true;
    default: return false;
    }
}

// Counts and costs saturate instead of wrapping.
int32_t AddCounts(int32_t A, int32_t B)
{
    // The sum is made in 64 bits, where it cannot overflow, and then limited: 2000000000 +
    // 2000000000 gives 2147483647.
    const int64_t sum = static_cast<int64_t>(A) + B;
    return static_cast<int32_t>(
        std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int64_t AddCosts(int64_t A, int64_t B)
{
    int64_t sum = 0;
    // A sum can overflow only when both values have the same sign, so the sign of A alone tells
    // which limit applies.
    if (__builtin_add_overflow(A, B, &sum))
        return A > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

// Widening one factor first makes the product 64 bits wide, which holds the product of any two
// 32-bit values.
int64_t ScanCost(int32_t ARowSize, int32_t ACount) { return static_cast<int64_t>(ARowSize) * ACount; }

bool ArgumentsHaveColumnRefs(const THLVExprToken* AToken, int32_t AFirst, int32_t ALast)
{
    // Both bounds are inclusive, and ALast may lie beyond the last argument.
    for (int32_t i = AFirst; i <= ALast && i < AToken->NumArguments(); ++i)
        if (TokenHasColumnRefs(AToken->Argument(i)))
            return true;
    return false;
}

// The merged access of the two operands of an AND or OR: only when they agree on level and name.
void MergeOptimizeNames(THLVExprToken* AToken)
{
    // Both operands must be present. Callers set the token's own level themselves, since this
    // method only reads the levels of the operands.
    const THLVExprToken* left = AToken->LeftToken();
    const THLVExprToken* right = AToken->RightToken();
    if (left->OptimizeType != right->OptimizeType || !SameText(left->OptimizeName, right->OptimizeName)) {
        AToken->OptimizeName.clear();
        return;
    }
    // The level held before a row scan was forced is passed upwards, with the left operand's
    // taking precedence. When neither has one, the token keeps its own.
    if (left->LastOptimizeType != 0)
        AToken->LastOptimizeType = left->LastOptimizeType;
    else if (right->LastOptimizeType != 0)
        AToken->LastOptimizeType = right->LastOptimizeType;
    AToken->OptimizeName = left->OptimizeName;
    // Equal hint names are kept once, an empty one gives way to the other, and two different ones
    // such as IX1 and IX2 become "IX1,IX2".
    if (SameText(left->OptimizeHintName, right->OptimizeHintName))
        AToken->OptimizeHintName = left->OptimizeHintName;
    else if (left->OptimizeHintName.empty() || right->OptimizeHintName.empty())
        AToken->OptimizeHintName = left->OptimizeHintName.empty() ? right->OptimizeHintName : left->OptimizeHintName;
    else
        AToken->OptimizeHintName = left->OptimizeHintName + u"," + right->OptimizeHintName;
}

int32_t CombineOrTypes(const THLVExprToken* AToken)
{
    const THLVExprToken* left = AToken->LeftToken();
    const THLVExprToken* right = AToken->RightToken();
    return CombineOptimizeTypesFlagged(left->OptimizeType, IsContainsPredicate(left), right->OptimizeType,
                                       IsContainsPredicate(right));
}

} // namespace

// The condition becomes a row scan of ACount rows of the table.
void THLVCompiledExpr::StartRowScan(THLVExprToken* AToken, int32_t ACount)
{
    // LastOptimizeType is left alone, so a caller that wants to remember the old level must store
    // it before this call. A row size of 120 and 500 rows give a cost of 60000.
    AToken->OptimizeType = 0;
    AToken->OptimizeName = GetTableName();
    AToken->OptimizeHintName.clear();
    AToken->OptimizeNumber = -1;
    AToken->OptimizeCount = ACount;
    AToken->OptimizeCost = ScanCost(GetRowSize(), ACount);
}

// An index scan that visits more keys than the threshold allows is given up for a row scan.
void THLVCompiledExpr::CheckIndexCost(THLVExprToken* AToken)
{
    if (!FCostOptimization || AToken->OptimizeType != 2)
        return;
    const int32_t rows = GetRowCount();
    // With 10000 rows and a factor of 0.1, an index scan of 1000 keys is kept and one of 1001 is
    // given up. With the initial factor 0 only a scan of no keys passes.
    if (static_cast<double>(AToken->OptimizeCount) <= static_cast<double>(rows) * FNoIndexThreshhold)
        return;
    AToken->LastOptimizeType = 2;
    StartRowScan(AToken, rows);
}

void THLVCompiledExpr::AnalyzeConditions(THLVExprToken* AToken)
{
    if (AToken == nullptr)
        return;
    THLVNestingGuard guard(AToken);
    // Every condition starts as a scan of the whole table. The branches below that return early
    // rely on this, because it is the result for a condition no index can serve.
    AToken->OptimizeType = 0;
    AToken->OptimizeName = GetTableName();
    AToken->OptimizeNumber = -1;
    if (FCostOptimization) {
        AToken->OptimizeCount = GetRowCount();
        AToken->OptimizeCost = ScanCost(GetRowSize(), AToken->OptimizeCount);
    }
    // A condition without columns has the same value for each row, so the subclass judges it whole
    // and its operands are not analysed.
    if (!TokenHasColumnRefs(AToken)) {
        OptimizeCondition(AToken);
        return;
    }
    switch (AToken->TokenType) {
    case ttBINARY: {
        if (IsAndOr(AToken)) {
            THLVExprToken* left = AToken->LeftToken();
            THLVExprToken* right = AToken->RightToken();
            if (left == nullptr || right == nullptr)
                return;
            // The operands come first, because the level, name, count and cost of the AND or OR
            // are made from theirs.
            AnalyzeConditions(left);
            AnalyzeConditions(right);
            MergeOptimizeNames(AToken);
            AToken->OptimizeType = AToken->TokenOperator == toAND
                                       ? CombineOptimizeTypes(left->OptimizeType, right->OptimizeType)
                                       : CombineOrTypes(AToken);
            if (FCostOptimization) {
                // The counts are added only when the combination is fully optimised: two index
                // scans of 10 and 30 keys visit 40. Otherwise the count stays at the row count of
                // the table set above.
                if (AToken->OptimizeType == 2)
                    AToken->OptimizeCount = AddCounts(left->OptimizeCount, right->OptimizeCount);
                AToken->OptimizeCost = AddCosts(left->OptimizeCost, right->OptimizeCost);
            }
            return;
        }
        // An index can be searched only for a value known before the rows are read, so the column
        // must stand alone on the left and the right side must hold no column. Other comparisons
        // keep the row scan.
        if (IsComparisonOperator(AToken->TokenOperator) && TokenIsColumnRefOrRow(AToken->LeftToken()) &&
            !TokenHasColumnRefs(AToken->RightToken())) {
            OptimizeCondition(AToken);
            CheckIndexCost(AToken);
        }
        return;
    }
    case ttEXTBINARY: {
        if (!TokenIsColumnRefOrRow(AToken->Argument(0)))
            return;
        const int32_t last = AToken->NumArguments() - 1;
        switch (AToken->TokenOperator) {
        case toBETWEEN:
        case toNOTBETWEEN:
        case toIN:
        case toNOTIN:
        case toLIKE:
        case toNOTLIKE:
            // For LIKE and NOT LIKE only the pattern, argument 1, is tested. BETWEEN and IN need
            // every argument after the first to be free of columns.
            if (ArgumentsHaveColumnRefs(AToken, 1, AToken->TokenOperator == toLIKE ||
                                                           AToken->TokenOperator == toNOTLIKE
                                                       ? 1
                                                       : last))
                return;
            break;
        case toISNULL:
        case toISNOTNULL: break;
        case toCONTAINS:
        case toCONTAINSANY:
        case toNOTCONTAINS:
        case toNOTCONTAINSANY:
            // CheckIndexCost is not applied to these operators, so the threshold does not turn
            // them into row scans. CostConditions exempts them from its own change to a row scan
            // too.
            if (!TokenHasColumnRefs(AToken->Argument(1)))
                OptimizeCondition(AToken);
            return;
        default: return;
        }
        OptimizeCondition(AToken);
        CheckIndexCost(AToken);
        return;
    }
    case ttFUNCREF:
    case ttROWVALUE:
    case ttUNARY: OptimizeCondition(AToken); return;
    default: return;
    }
}

namespace {

// The cheaper condition with cost optimisation and different costs; otherwise the first when its level is higher,
// else the second.
THLVExprToken* BetterCondition(bool ACostOptimization, THLVExprToken* AFirst, THLVExprToken* ASecond)
{
    // Costs decide only when they differ. With equal costs, levels 2 and 1 select the first
    // condition, while levels 2 and 2 select the second.
    if (ACostOptimization && AFirst->OptimizeCost != ASecond->OptimizeCost)
        return AFirst->OptimizeCost < ASecond->OptimizeCost ? AFirst : ASecond;
    return AFirst->OptimizeType > ASecond->OptimizeType ? AFirst : ASecond;
}

// The best condition of a chain of ANDs, each level numbered from its parent's.
THLVExprToken* FindBestCondition(bool ACostOptimization, THLVExprToken* AToken, int32_t ALevel)
{
    THLVNestingGuard guard(AToken);
    AToken->Level = ALevel;
    // An OR or any other token ends the chain and competes as one condition with its combined cost
    // and level.
    if (!IsAnd(AToken) || AToken->LeftToken() == nullptr || AToken->RightToken() == nullptr)
        return AToken;
    THLVExprToken* left = FindBestCondition(ACostOptimization, AToken->LeftToken(), ALevel + 1);
    THLVExprToken* right = FindBestCondition(ACostOptimization, AToken->RightToken(), ALevel + 1);
    return BetterCondition(ACostOptimization, left, right);
}

} // namespace

bool THLVCompiledExpr::MoveBestConditionFirst(THLVExprToken* AToken)
{
    if (AToken == nullptr)
        return false;
    THLVNestingGuard guard(AToken);
    if (!IsAnd(AToken) || AToken->LeftToken() == nullptr || AToken->RightToken() == nullptr) {
        AToken->Level = 1;
        return false;
    }
    AToken->Level = 1;
    // Levels count from this AND as 1, so they tell which of the two best conditions is nearer to
    // the top. That decides below whether the operands alone can be swapped or single conditions
    // must change places.
    THLVExprToken* bestLeft = FindBestCondition(FCostOptimization, AToken->LeftToken(), 2);
    THLVExprToken* bestRight = FindBestCondition(FCostOptimization, AToken->RightToken(), 2);
    bool changed = false;
    if (BetterCondition(FCostOptimization, bestLeft, bestRight) == bestLeft) {
        // In (a AND b) AND c with a best, a lies at level 3 and c at level 2. Exchanging them
        // gives (c AND b) AND a, and swapping the operands gives a AND (c AND b), so a stands
        // directly at the front.
        if (bestRight->Level < bestLeft->Level) {
            ExchangeTokens(bestLeft, bestRight);
            SwapOperands(AToken);
            changed = true;
        }
    } else {
        // In a AND (b AND c) with c best, the exchange gives c AND (b AND a). When the best
        // condition of the right side is no deeper than that of the left, as in (a AND b) AND c,
        // swapping the operands is enough.
        if (bestLeft->Level < bestRight->Level)
            ExchangeTokens(bestLeft, bestRight);
        else
            SwapOperands(AToken);
        changed = true;
    }
    // The rest of the chain is ordered the same way, starting again at level 1. Both calls are
    // made before the results are combined, so that || cannot skip the second.
    const bool leftChanged = MoveBestConditionFirst(AToken->LeftToken());
    const bool rightChanged = MoveBestConditionFirst(AToken->RightToken());
    return changed || leftChanged || rightChanged;
}

void THLVCompiledExpr::CostConditions(THLVExprToken* AToken)
{
    if (AToken == nullptr || !IsAndOr(AToken) || !TokenHasColumnRefs(AToken))
        return;
    THLVNestingGuard guard(AToken);
    THLVExprToken* left = AToken->LeftToken();
    THLVExprToken* right = AToken->RightToken();
    if (left == nullptr || right == nullptr)
        return;
    // The operands are costed first, since a row scan chosen further down changes the costs
    // compared here.
    CostConditions(left);
    CostConditions(right);
    if (!FCostOptimization)
        return;
    if (AToken->TokenOperator == toOR) {
        // Neither side of an OR can narrow the rows for the other, so both costs count in full.
        // They are added again because the operands may have changed since the first pass.
        AToken->OptimizeCost = AddCosts(left->OptimizeCost, right->OptimizeCost);
        AToken->OptimizeType = CombineOrTypes(AToken);
        MergeOptimizeNames(AToken);
        return;
    }
    const int32_t rowSize = GetRowSize();
    // The dearer operand is scanned over the rows the cheaper one leaves.
    const auto demote = [&](THLVExprToken* ADearer, const THLVExprToken* ACheaper) {
        // The level is saved first because StartRowScan sets it to 0.
        ADearer->LastOptimizeType = ADearer->OptimizeType;
        StartRowScan(ADearer, ACheaper->OptimizeCount);
    };
    // A text search keeps its own access, and equal costs give no reason to prefer a side, so here
    // both operands keep their access and the costs are added.
    if (IsContainsPredicate(left) || IsContainsPredicate(right) || left->OptimizeCost == right->OptimizeCost) {
        AToken->OptimizeCost = AddCosts(left->OptimizeCost, right->OptimizeCost);
        AToken->OptimizeType = CombineOptimizeTypes(left->OptimizeType, right->OptimizeType);
        MergeOptimizeNames(AToken);
        return;
    }
    if (left->OptimizeCost < right->OptimizeCost) {
        // With a row size of 100, a left side of 20 keys at cost 500 and a right side at cost
        // 10000, scanning 20 rows costs 2000, so the right side becomes that scan and the AND
        // costs 2500. Had the right side cost 1500, the scan would save nothing and both would
        // keep their access.
        if (ScanCost(rowSize, left->OptimizeCount) >= right->OptimizeCost)
            return;
        demote(right, left);
        AToken->OptimizeCount = left->OptimizeCount;
        // The right cost read here is already the reduced one, and its level is now 0, so the AND
        // is combined from the operands as they will run.
        AToken->OptimizeCost = AddCosts(left->OptimizeCost, right->OptimizeCost);
        AToken->OptimizeType = CombineOptimizeTypes(left->OptimizeType, right->OptimizeType);
        MergeOptimizeNames(AToken);
        return;
    }
    if (ScanCost(rowSize, right->OptimizeCount) >= left->OptimizeCost)
        return;
    demote(left, right);
    AToken->OptimizeCount = right->OptimizeCount;
    AToken->OptimizeCost = AddCosts(left->OptimizeCost, right->OptimizeCost);
    AToken->OptimizeType = CombineOptimizeTypes(left->OptimizeType, right->OptimizeType);
    // The scan works on the rows the cheaper condition leaves, so that condition has to stand on
    // the left, as it already does in the branch above.
    SwapOperands(AToken);
    MergeOptimizeNames(AToken);
}

void THLVCompiledExpr::Optimize()
{
    if (!FCompiled || FTokens == nullptr)
        return;
    AnalyzeConditions(FTokens);
    // Moving conditions leaves the ANDs with names, counts and costs combined from their former
    // operands, so the first pass is repeated. Without a move its results still hold.
    if (MoveBestConditionFirst(FTokens))
        AnalyzeConditions(FTokens);
    CostConditions(FTokens);
}

} // namespace hlv
