// The array-element reads into an ExprLocal target: 14 result types x 3 array locations x 3 index locations.
#include "vm/cvnelementkit.h"

namespace {

constexpr TCVNInstructionClass ElementExprLocalClassRows[] = {CVN_ELEMENT_TARGET_ROWS(ExprLocal, Array)};
static_assert(std::size(ElementExprLocalClassRows) == 126);

} // namespace

std::span<const TCVNInstructionClass> ElementExprLocalClasses() { return ElementExprLocalClassRows; }
