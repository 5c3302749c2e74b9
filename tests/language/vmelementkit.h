// Fake nodes of the element and member read tests: a[i] and o.m nodes whose result slot, assignment target and
// member index the test gives.
#pragma once

#include "tests/language/vmfakenodes.h"

namespace vmtest {

// a[i]: the operands are set with SetQualifierExpr and FElementExprs->AddExpr.
using TFakeElementNode = TFakeTargetNode<TCVNElementExprNode>;

// o.m: the qualifier is set with SetQualifierExpr.
class TFakeMemberNode : public TFakeTargetNode<TCVNQualifiedExprNode> {
public:
    int32_t GetMemberIndex() const override { return MemberIndex; }

    int32_t MemberIndex = 0;
};

} // namespace vmtest
