// The array-element reads into a Global target: 14 result types x 3 array locations x 3 index locations.
#include "vm/cvnelementkit.h"

namespace {

constexpr TCVNInstructionClass ElementGlobalClassRows[] = {CVN_ELEMENT_TARGET_ROWS(Global, Array)};
static_assert(std::size(ElementGlobalClassRows) == 126);

} // namespace

std::span<const TCVNInstructionClass> ElementGlobalClasses() { return ElementGlobalClassRows; }
