// The Equal and NotEqual families of ExtInstance (the same native object reference), in their 36 location forms.
#include "vm/cvncomparekit.h"

namespace {

using TExtInstanceEqual = TCVNCompareOperation<eoEQ, TCVNWordComparand<evtExtInstance>>;
using TExtInstanceNotEqual = TCVNCompareOperation<eoNE, TCVNWordComparand<evtExtInstance>>;

constexpr TCVNInstructionClass EqualNativeClasses[] = {
    CVN_BINARY_FAMILY(ExtInstance, Equal, TExtInstanceEqual)
    CVN_BINARY_FAMILY(ExtInstance, NotEqual, TExtInstanceNotEqual)
};
static_assert(std::size(EqualNativeClasses) == 2 * 36);

} // namespace

void RegisterEqualNativeInstructions(TCVNInstructionTables& ATables)
{
    PutInstructionClasses(ATables, EqualNativeClasses);
}
