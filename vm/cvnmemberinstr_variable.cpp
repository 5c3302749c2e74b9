// The instance-member reads into a Local or Global target: 14 member types x 3 instance locations each.
#include "vm/cvnelementkit.h"

namespace {

constexpr TCVNInstructionClass MemberVariableClassRows[] = {CVN_MEMBER_TARGET_ROWS(Local) CVN_MEMBER_TARGET_ROWS(Global)};
static_assert(std::size(MemberVariableClassRows) == 84);

} // namespace

std::span<const TCVNInstructionClass> MemberVariableClasses() { return MemberVariableClassRows; }
