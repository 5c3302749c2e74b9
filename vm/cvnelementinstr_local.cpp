// The array-element reads into a Local target: 14 result types x 3 array locations x 3 index locations.
#include "vm/cvnelementkit.h"

namespace {

constexpr TCVNInstructionClass ElementLocalClassRows[] = {CVN_ELEMENT_TARGET_ROWS(Local, Array)};
static_assert(std::size(ElementLocalClassRows) == 126);

} // namespace

std::span<const TCVNInstructionClass> ElementLocalClasses() { return ElementLocalClassRows; }
