// The array-element reads into a Param target: 14 result types x 3 array locations x 3 index locations.
#include "vm/cvnelementkit.h"

namespace {

constexpr TCVNInstructionClass Classes[] = {CVN_ELEMENT_TARGET_ROWS(Param, Array)};
static_assert(std::size(Classes) == 126);

} // namespace

std::span<const TCVNInstructionClass> ElementParamClasses() { return Classes; }
