// Plain row conditions without the evaluator: each test makes the comparison the evaluator's handler of its operator
// makes (THLVExprEvaluator::EvaluateComparison, EvaluateBetween, EvaluateLike, EvaluateIn), on the same values.
#include "hlv/sql/hlvrowtest.h"

#include <algorithm>

#include "hlv/common/hlvstring_sql.h"
#include "hlv/sql/hlvrow.h"
#include "hlv/sql/hlvvalue.h"

namespace hlv {

namespace {

// The null check lets callers pass an operand or argument without testing it first; a missing one
// simply doesn't qualify.
bool IsRowColumn(const THLVExprToken* AToken) { return AToken != nullptr && AToken->TokenType == ttCOLUMNREF; }

// Constants and dynamic parameters count as fixed because their value doesn't come from the row,
// so Prepare can fetch it once for all rows.
bool IsFixed(const THLVExprToken* AToken)
{
    return AToken != nullptr && (AToken->TokenType == ttCONST || AToken->TokenType == ttDYNPARAMREF);
}

bool IsWholeNumber(int32_t AType)
{
    return AType == HLV_TYPE_SMALLINT || AType == HLV_TYPE_INTEGER || AType == HLV_TYPE_BIGINT;
}

bool IsComparison(THLVTokenOperator AOperator)
{
    switch (AOperator) {
    case toEQ:
    case toNE:
    case toLT:
    case toLE:
    case toGT:
    case toGE: return true;
    default: return false;
    }
}

} // namespace

// Walks down through AND and accepts a condition only if each leaf pairs a plain column with fixed
// values. An operator not listed here, such as OR, makes the whole condition unfit, as does a
// comparison of two columns. PrepareOne relies on these shape checks and doesn't repeat them.
bool THLVRowTest::FitsOne(const THLVExprToken* AToken)
{
    if (AToken == nullptr)
        return false;
    if (AToken->TokenType == ttBINARY && AToken->TokenOperator == toAND)
        return FitsOne(AToken->LeftToken()) && FitsOne(AToken->RightToken());
    if (AToken->TokenType == ttBINARY && IsComparison(AToken->TokenOperator)) {
        const THLVExprToken* left = AToken->LeftToken();
        const THLVExprToken* right = AToken->RightToken();
        // Either order is accepted, so both col < 5 and 5 < col fit; PrepareOne records which side
        // the column was on.
        return (IsRowColumn(left) && IsFixed(right)) || (IsFixed(left) && IsRowColumn(right));
    }
    if (AToken->TokenType != ttEXTBINARY)
        return false;
    switch (AToken->TokenOperator) {
    case toBETWEEN:
    case toNOTBETWEEN:
        return AToken->NumArguments() == 3 && IsRowColumn(AToken->Argument(0)) && IsFixed(AToken->Argument(1)) &&
               IsFixed(AToken->Argument(2));
    case toLIKE:
    case toNOTLIKE:
        // The escape argument may be absent or present as a null pointer, and both forms fit.
        return (AToken->NumArguments() == 2 || AToken->NumArguments() == 3) && IsRowColumn(AToken->Argument(0)) &&
               IsFixed(AToken->Argument(1)) &&
               (AToken->NumArguments() == 2 || AToken->Argument(2) == nullptr || IsFixed(AToken->Argument(2)));
    case toIN: {
        if (AToken->NumArguments() < 2 || !IsRowColumn(AToken->Argument(0)))
            return false;
        for (int32_t i = 1; i < AToken->NumArguments(); ++i)
            if (!IsFixed(AToken->Argument(i)))
                return false;
        return true;
    }
    default: return false;
    }
}

bool THLVRowTest::Fits(const THLVExprToken* ACondition) { return FitsOne(ACondition); }

// Replaces any earlier tests. If the condition doesn't fit or a value can't be had, the list ends
// up empty, including tests already added for the left side of an AND. Holds answers taTrue over
// an empty list, so a failed preparation must be recognised before rows are tested.
void THLVRowTest::Prepare(THLVExprToken* ACondition, const std::function<THLVValue*(THLVExprToken*)>& AValueOf)
{
    FTests.clear();
    // The new tests may read other columns, so even the row checked last has to be checked again.
    FCheckedRow = nullptr;
    if (!Fits(ACondition) || !PrepareOne(ACondition, AValueOf))
        FTests.clear();
}

bool THLVRowTest::PrepareOne(THLVExprToken* AToken, const std::function<THLVValue*(THLVExprToken*)>& AValueOf)
{
    // AND is flattened: a = 1 AND b = 2 AND c = 3 leaves three entries in FTests, in left-to-right
    // order.
    if (AToken->TokenType == ttBINARY && AToken->TokenOperator == toAND)
        return PrepareOne(AToken->LeftToken(), AValueOf) && PrepareOne(AToken->RightToken(), AValueOf);
    TTest test;
    test.Operator = AToken->TokenOperator;
    test.PartialLength = AToken->PartialLength;
    if (AToken->TokenType == ttBINARY) {
        THLVExprToken* left = AToken->LeftToken();
        THLVExprToken* right = AToken->RightToken();
        test.Kind = tkCompare;
        // Keeps the operand order instead of mirroring the operator: 5 < col stays toLT, and Holds
        // then compares 5 with the column.
        test.ColumnLeft = IsRowColumn(left);
        test.Column = (test.ColumnLeft ? left : right)->Position;
        test.Collation = left->Collation;
        // The pointer is kept, so the value object must outlive the prepared tests. The null flag
        // below is read now, so a parameter that changes to or from NULL needs a new Prepare.
        test.First = AValueOf(test.ColumnLeft ? right : left);
        if (test.First == nullptr)
            return false;
        test.NullAnswer = test.First->AnyNull();
    } else if (AToken->TokenOperator == toBETWEEN || AToken->TokenOperator == toNOTBETWEEN) {
        test.Kind = tkBetween;
        test.Negated = AToken->TokenOperator == toNOTBETWEEN;
        test.Column = AToken->Argument(0)->Position;
        test.Collation = AToken->Argument(0)->Collation;
        test.First = AValueOf(AToken->Argument(1));
        test.Second = AValueOf(AToken->Argument(2));
        if (test.First == nullptr || test.Second == nullptr)
            return false;
        test.NullAnswer = test.First->AnyNull() || test.Second->AnyNull();
    } else if (AToken->TokenOperator == toIN) {
        // NULL items match nothing; a row whose column is NULL, or matches no item, is left out (the evaluator's
        // false or NULL).
        test.Kind = tkIn;
        test.Column = AToken->Argument(0)->Position;
        test.Collation = AToken->Argument(0)->Collation;
        test.WholeNumbers = true;
        for (int32_t i = 1; i < AToken->NumArguments(); ++i) {
            THLVValue* item = AValueOf(AToken->Argument(i));
            if (item == nullptr)
                return false;
            if (item->AnyNull())
                continue;
            test.Items.push_back(item);
            // One item of another type turns this off for good. IN (7, NULL, 3) gives Numbers 7,
            // 3, sorted to 3, 7 below; IN (1, 2.5) drops Numbers and leaves the test to Items.
            test.WholeNumbers = test.WholeNumbers && IsWholeNumber(item->DataType());
            if (test.WholeNumbers)
                test.Numbers.push_back(item->AsLargeInt());
        }
        // The binary search in Holds needs ascending order.
        if (test.WholeNumbers)
            std::sort(test.Numbers.begin(), test.Numbers.end());
        else
            test.Numbers.clear();
        // With nothing but NULL items no row can match, so the column needn't be read.
        test.NullAnswer = test.Items.empty();
    } else {
        test.Kind = tkLike;
        test.Negated = AToken->TokenOperator == toNOTLIKE;
        test.Column = AToken->Argument(0)->Position;
        test.Collation = AToken->Argument(0)->Collation;
        THLVValue* pattern = AValueOf(AToken->Argument(1));
        if (pattern == nullptr)
            return false;
        test.NullAnswer = pattern->Null();
        // Unlike the comparison values, the pattern text is copied here, so later changes to the
        // parameter don't reach it.
        if (!test.NullAnswer)
            test.Pattern = pattern->AsString();
        if (AToken->NumArguments() >= 3 && AToken->Argument(2) != nullptr) {
            THLVValue* escape = AValueOf(AToken->Argument(2));
            if (escape == nullptr)
                return false;
            // An empty escape text means no escape character.
            if (!escape->Null())
                if (const String text = escape->AsString(); !text.empty())
                    test.Escape = text[0];
        }
    }
    FTests.push_back(std::move(test));
    return true;
}

// Decides one test against one column value. A NULL column gives false for negated operators too,
// since the SQL result would be NULL and the row is left out. NULL among the fixed values is dealt
// with by the caller through NullAnswer.
bool THLVRowTest::Holds(const TTest& ATest, THLVValue& AColumn)
{
    switch (ATest.Kind) {
    case tkCompare: {
        if (AColumn.AnyNull())
            return false;
        const int32_t c = ATest.ColumnLeft
                              ? AColumn.Compare(*ATest.First, ATest.PartialLength, false, ATest.Collation)
                              : ATest.First->Compare(AColumn, ATest.PartialLength, false, ATest.Collation);
        // The strict operators check for exactly 1 and -1, so they depend on Compare returning
        // those values and not just any positive or negative number.
        switch (ATest.Operator) {
        case toEQ: return c == 0;
        case toNE: return c != 0;
        case toGT: return c == 1;
        case toGE: return c >= 0;
        case toLT: return c == -1;
        case toLE: return c <= 0;
        default: return false;
        }
    }
    case tkBetween: {
        if (AColumn.AnyNull())
            return false;
        const bool inside = AColumn.Compare(*ATest.First, ATest.PartialLength, false, ATest.Collation) >= 0 &&
                            AColumn.Compare(*ATest.Second, ATest.PartialLength, false, ATest.Collation) <= 0;
        // Flips the result for NOT BETWEEN: 5 against 1 and 10 is inside, so with Negated set the
        // answer is false. Both bounds belong to the range.
        return inside != ATest.Negated;
    }
    case tkIn: {
        if (AColumn.AnyNull())
            return false;
        // The column's type is checked for each value, because whole-number items alone don't make
        // the column one; otherwise the items are compared one by one.
        if (ATest.WholeNumbers && IsWholeNumber(AColumn.DataType()))
            return std::binary_search(ATest.Numbers.begin(), ATest.Numbers.end(), AColumn.AsLargeInt());
        // (The evaluator's sorted list compares each item with the tested value, whole.)
        for (THLVValue* item : ATest.Items)
            if (item->Compare(AColumn, 0, false, ATest.Collation) == 0)
                return true;
        return false;
    }
    case tkLike: {
        if (AColumn.Null())
            return false;
        const bool matches =
            MatchesLikePattern(ATest.Collation, AColumn.AsString(), ATest.Pattern, u'%', u'_', ATest.Escape);
        return matches != ATest.Negated;
    }
    }
    return false;
}

// Answers for the whole row, stopping at the first test that fails. taFalse covers both false and
// NULL, while taUnknown means the tests can't decide this row.
THLVRowTest::TAnswer THLVRowTest::Holds(THLVRowValues& ARow)
{
    // The column check runs once per row object, recognised by its address. A caller may refill
    // the same object with new values, but its columns must keep their number and kind.
    if (&ARow != FCheckedRow) {
        // Computed columns are evaluated through the evaluator's row context: only stored values are read here.
        for (const TTest& test : FTests)
            if (test.Column < 0 || test.Column >= ARow.Count() ||
                dynamic_cast<THLVComputedRowValue*>(ARow.Items(test.Column)) != nullptr)
                return taUnknown;
        // Set only after all columns pass, so a row that gave taUnknown is checked again next
        // time.
        FCheckedRow = &ARow;
    }
    // NullAnswer comes first: it settles the test without touching the column.
    for (const TTest& test : FTests)
        if (test.NullAnswer || !Holds(test, *ARow.Items(test.Column)))
            return taFalse;
    return taTrue;
}

} // namespace hlv
