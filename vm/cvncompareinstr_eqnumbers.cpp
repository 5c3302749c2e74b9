// The Equal and NotEqual families of Integer (signed 64-bit; Boolean, Char and integer text converted) and Double
// (numeric, +0 equal to -0, a NaN raising the invalid operation; Integers and number text converted), in their 36
// location forms.
#include "vm/cvncomparekit.h"

namespace {

using TIntegerEqual = TCVNCompareOperation<eoEQ, TCVNIntegerComparand>;
using TIntegerNotEqual = TCVNCompareOperation<eoNE, TCVNIntegerComparand>;
using TDoubleEqual = TCVNCompareOperation<eoEQ, TCVNDoubleComparand>;
using TDoubleNotEqual = TCVNCompareOperation<eoNE, TCVNDoubleComparand>;

constexpr TCVNInstructionClass EqualNumbersClasses[] = {
    CVN_BINARY_FAMILY(Integer, Equal, TIntegerEqual)
    CVN_BINARY_FAMILY(Integer, NotEqual, TIntegerNotEqual)
    CVN_BINARY_FAMILY(Double, Equal, TDoubleEqual)
    CVN_BINARY_FAMILY(Double, NotEqual, TDoubleNotEqual)
};
static_assert(std::size(EqualNumbersClasses) == 4 * 36);

} // namespace

void RegisterEqualNumbersInstructions(TCVNInstructionTables& ATables)
{
    PutInstructionClasses(ATables, EqualNumbersClasses);
}
