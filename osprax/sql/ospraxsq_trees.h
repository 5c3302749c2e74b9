// Small helpers over expression trees shared by the SQL engine's join and WHERE handling.
#pragma once

#include "osprax/lib/ospraxlb_expr.h"

namespace osprax::sqltrees {

inline bool IsComparison(const TOSPRAXExprToken* AToken)
{
    if (AToken == nullptr || (AToken->TokenType != etBINARY && AToken->TokenType != etCOMPARE))
        return false;
    switch (AToken->TokenOperator) {
    case eoEQ:
    case eoNE:
    case eoGT:
    case eoLT:
    case eoGE:
    case eoLE:
        return true;
    default:
        return false;
    }
}

inline bool IsAndOr(const TOSPRAXExprToken* AToken)
{
    return AToken != nullptr && AToken->TokenType == etBINARY &&
           (AToken->TokenOperator == eoAND || AToken->TokenOperator == eoOR);
}

inline bool IsNot(const TOSPRAXExprToken* AToken)
{
    return AToken != nullptr && AToken->TokenType == etUNARY && AToken->TokenOperator == eoNOT;
}

inline bool HasColumn(const TOSPRAXExprToken* AToken)
{
    return AToken != nullptr && ExpressionHasColumn(AToken);
}

// An aggregate function (SUM, RUNSUM, COUNT, MIN, MAX, AVG, STDDEV, LIST).
inline bool IsAggregateToken(const TOSPRAXExprToken* AToken)
{
    return AToken != nullptr && AToken->TokenType == etFUNC && IsAggregateOperator(AToken->TokenOperator);
}

// Frees one token whose operands have been taken elsewhere.
inline void FreeSingleToken(TOSPRAXExprToken* AToken)
{
    AToken->LeftExpToken = nullptr;
    AToken->RightExpToken = nullptr;
    AToken->ArgumentExpTokens.clear();
    FreeExpression(AToken);
}

// Sets the parent links below a node that was moved or rebuilt.
inline void LinkParents(TOSPRAXExprToken* AToken, TOSPRAXExprToken* AParent)
{
    if (AToken == nullptr)
        return;
    AToken->UpperExpToken = AParent;
    LinkParents(AToken->LeftExpToken, AToken);
    LinkParents(AToken->RightExpToken, AToken);
    for (TOSPRAXExprToken* argument : AToken->ArgumentExpTokens)
        LinkParents(argument, AToken);
}

} // namespace osprax::sqltrees
