// Plain row conditions tested against the rows of a walk without the evaluator's per-row set-up: a comparison
// (=, <>, <, <=, >, >=) of a column of the row with a value fixed for the walk, BETWEEN and NOT BETWEEN of a column and
// two fixed values, LIKE and NOT LIKE of a column and a fixed pattern (and escape), IN of a column and a list of fixed
// values, and AND of such conditions.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "hlv/common/hlvcommon.h"
#include "hlv/sql/hlvexpr.h"

namespace hlv {

class THLVRowValues;
class THLVValue;

class THLVRowTest {
public:
    // Whether the condition has one of the shapes above. A value is fixed for the walk when its token is a constant
    // or a statement parameter (a ? of the statement, or one a query's copy of its condition holds as a constant).
    static bool Fits(const THLVExprToken* ACondition);
    // Reads the fixed values: AValueOf evaluates a fixed token as the evaluator does and answers the value it leaves
    // on the token, which must stay unchanged until the walk ends (the caller resets the tokens after the walk).
    // Clears the test when the condition does not fit.
    void Prepare(THLVExprToken* ACondition, const std::function<THLVValue*(THLVExprToken*)>& AValueOf);
    bool Empty() const { return FTests.empty(); }

    enum TAnswer : uint8_t { taFalse, taTrue, taUnknown };
    // Whether the condition holds for the row (taFalse for false or NULL) with the answer the evaluator would give
    // (the same comparisons of the same values); taUnknown where only the evaluator can tell (a column the row does
    // not hold as a stored value): the caller then asks the evaluator for this row.
    TAnswer Holds(THLVRowValues& ARow);

private:
    enum TKind : uint8_t { tkCompare, tkBetween, tkLike, tkIn };
    struct TTest {
        TKind Kind = tkCompare;
        THLVTokenOperator Operator = toEQ;
        bool Negated = false;
        int32_t Column = -1;          // position of the column in the row
        bool ColumnLeft = true;       // a comparison: the column is its left side
        THLVValue* First = nullptr;   // the fixed side of a comparison, BETWEEN's low bound
        THLVValue* Second = nullptr;  // BETWEEN's high bound
        int32_t PartialLength = 0;
        int32_t Collation = 0;        // the collation the evaluator passes (its left side's, or the tested column's)
        bool NullAnswer = false;      // a fixed value is NULL: the test is never true
        String Pattern;               // LIKE
        char16_t Escape = 0;
        std::vector<THLVValue*> Items; // IN: the list's values that are not NULL
        // IN: the items as sorted numbers when every one is a whole number (a whole-number column is looked up
        // among them by its stored number).
        bool WholeNumbers = false;
        std::vector<int64_t> Numbers;
    };

    static bool FitsOne(const THLVExprToken* AToken);
    bool PrepareOne(THLVExprToken* AToken, const std::function<THLVValue*(THLVExprToken*)>& AValueOf);
    static bool Holds(const TTest& ATest, THLVValue& AColumn);

    std::vector<TTest> FTests;
    // The row last checked to hold its tested columns as stored values.
    THLVRowValues* FCheckedRow = nullptr;
};

} // namespace hlv
