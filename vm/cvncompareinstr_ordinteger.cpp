// The ordering families of Integer (>=, >, <=, <) in their 36 location forms: signed 64-bit order; Boolean, Char
// and integer text converted, a Double not.
#include "vm/cvncomparekit.h"

namespace {

using TIntegerGreaterEqual = TCVNCompareOperation<eoGE, TCVNIntegerComparand>;
using TIntegerGreaterThan = TCVNCompareOperation<eoGT, TCVNIntegerComparand>;
using TIntegerLessEqual = TCVNCompareOperation<eoLE, TCVNIntegerComparand>;
using TIntegerLessThan = TCVNCompareOperation<eoLT, TCVNIntegerComparand>;

constexpr TCVNInstructionClass OrderIntegerClasses[] = {
    CVN_BINARY_FAMILY(Integer, GreaterEqual, TIntegerGreaterEqual)
    CVN_BINARY_FAMILY(Integer, GreaterThan, TIntegerGreaterThan)
    CVN_BINARY_FAMILY(Integer, LessEqual, TIntegerLessEqual)
    CVN_BINARY_FAMILY(Integer, LessThan, TIntegerLessThan)
};
static_assert(std::size(OrderIntegerClasses) == 4 * 36);

} // namespace

void RegisterOrderIntegerInstructions(TCVNInstructionTables& ATables)
{
    PutInstructionClasses(ATables, OrderIntegerClasses);
}
