// The instance-member reads into a Param or ExprLocal target: 14 member types x 3 instance locations each.
#include "vm/cvnelementkit.h"

namespace {

constexpr TCVNInstructionClass MemberParamExprLocalClassRows[] = {CVN_MEMBER_TARGET_ROWS(Param) CVN_MEMBER_TARGET_ROWS(ExprLocal)};
static_assert(std::size(MemberParamExprLocalClassRows) == 84);

} // namespace

std::span<const TCVNInstructionClass> MemberParamExprLocalClasses() { return MemberParamExprLocalClassRows; }
