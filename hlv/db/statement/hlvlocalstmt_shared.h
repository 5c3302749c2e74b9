// What the execution managers of statements and queries share: the slots of a statement's tree, searches through
// the tree, and timing.
#pragma once

#include <chrono>
#include <cstdint>

#include "hlv/sql/hlvexpr.h"

namespace hlv {

// Milliseconds since AStart.
inline uint32_t MillisecondsSince(std::chrono::steady_clock::time_point AStart)
{
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - AStart).count());
}

// The argument of a slot of the query token, or nullptr.
inline THLVExprToken* Slot(THLVExprToken* AQuery, int32_t ASlot)
{
    return AQuery != nullptr && ASlot < AQuery->NumArguments() ? AQuery->Argument(ASlot) : nullptr;
}

inline int32_t CountOf(THLVExprToken* AClause) { return AClause != nullptr ? AClause->NumArguments() : 0; }

// Whether a token of the tree (its top included) answers the test.
template <typename TTest>
bool AnyToken(THLVExprToken* AToken, TTest ATest)
{
    if (AToken == nullptr)
        return false;
    if (ATest(AToken) || AnyToken(AToken->LeftToken(), ATest) || AnyToken(AToken->RightToken(), ATest))
        return true;
    for (int32_t i = 0; i < AToken->NumArguments(); ++i)
        if (AnyToken(AToken->Argument(i), ATest))
            return true;
    return false;
}

inline bool HoldsTokenType(THLVExprToken* AToken, THLVTokenType AType)
{
    return AnyToken(AToken, [AType](THLVExprToken* AItem) { return AItem->TokenType == AType; });
}

// Whether a tree holds a subquery below its top token (a set operation's right-hand query is not one).
inline bool HoldsSubquery(THLVExprToken* AToken)
{
    return AnyToken(AToken, [AToken](THLVExprToken* AItem) {
        return AItem != AToken && AItem->TokenType == ttQUERY &&
               (AItem->TokenOperator == toCORRELATED || AItem->TokenOperator == toUNCORRELATED);
    });
}

} // namespace hlv
