// The Equal and NotEqual families of Method (the same routine bound to the same instance or class) and Routine (the
// same compiled routine), in their 36 location forms.
#include "vm/cvncomparekit.h"

namespace {

using TMethodEqual = TCVNCompareOperation<eoEQ, TCVNMethodComparand>;
using TMethodNotEqual = TCVNCompareOperation<eoNE, TCVNMethodComparand>;
using TRoutineEqual = TCVNCompareOperation<eoEQ, TCVNWordComparand<evtRoutine>>;
using TRoutineNotEqual = TCVNCompareOperation<eoNE, TCVNWordComparand<evtRoutine>>;

constexpr TCVNInstructionClass EqualRoutinesClasses[] = {
    CVN_BINARY_FAMILY(Method, Equal, TMethodEqual)
    CVN_BINARY_FAMILY(Method, NotEqual, TMethodNotEqual)
    CVN_BINARY_FAMILY(Routine, Equal, TRoutineEqual)
    CVN_BINARY_FAMILY(Routine, NotEqual, TRoutineNotEqual)
};
static_assert(std::size(EqualRoutinesClasses) == 4 * 36);

} // namespace

void RegisterEqualRoutinesInstructions(TCVNInstructionTables& ATables)
{
    PutInstructionClasses(ATables, EqualRoutinesClasses);
}
