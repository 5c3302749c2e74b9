// The ordering families of Double (>=, >, <=, <) in their 36 location forms: numeric order, -0 equal to +0, a NaN
// on either side raising the invalid operation; Integers (rounded to the nearest Double) and number text converted.
#include "vm/cvncomparekit.h"

namespace {

using TDoubleGreaterEqual = TCVNCompareOperation<eoGE, TCVNDoubleComparand>;
using TDoubleGreaterThan = TCVNCompareOperation<eoGT, TCVNDoubleComparand>;
using TDoubleLessEqual = TCVNCompareOperation<eoLE, TCVNDoubleComparand>;
using TDoubleLessThan = TCVNCompareOperation<eoLT, TCVNDoubleComparand>;

constexpr TCVNInstructionClass OrderDoubleClasses[] = {
    CVN_BINARY_FAMILY(Double, GreaterEqual, TDoubleGreaterEqual)
    CVN_BINARY_FAMILY(Double, GreaterThan, TDoubleGreaterThan)
    CVN_BINARY_FAMILY(Double, LessEqual, TDoubleLessEqual)
    CVN_BINARY_FAMILY(Double, LessThan, TDoubleLessThan)
};
static_assert(std::size(OrderDoubleClasses) == 4 * 36);

} // namespace

void RegisterOrderDoubleInstructions(TCVNInstructionTables& ATables)
{
    PutInstructionClasses(ATables, OrderDoubleClasses);
}
