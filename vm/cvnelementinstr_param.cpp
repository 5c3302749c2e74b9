// The array-element reads into a Param target: 14 result types x 3 array locations x 3 index locations.
#include "vm/cvnelementkit.h"

namespace {

constexpr TCVNInstructionClass ElementParamClassRows[] = {CVN_ELEMENT_TARGET_ROWS(Param, Array)};
static_assert(std::size(ElementParamClassRows) == 126);

} // namespace

std::span<const TCVNInstructionClass> ElementParamClasses() { return ElementParamClassRows; }
