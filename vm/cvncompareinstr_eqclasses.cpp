// The Equal and NotEqual families of Class and ExtClass (the same class, never an ancestor or descendant), in their
// 36 location forms.
#include "vm/cvncomparekit.h"

namespace {

using TClassEqual = TCVNCompareOperation<eoEQ, TCVNWordComparand<evtClass>>;
using TClassNotEqual = TCVNCompareOperation<eoNE, TCVNWordComparand<evtClass>>;
using TExtClassEqual = TCVNCompareOperation<eoEQ, TCVNWordComparand<evtExtClass>>;
using TExtClassNotEqual = TCVNCompareOperation<eoNE, TCVNWordComparand<evtExtClass>>;

constexpr TCVNInstructionClass EqualClassesClasses[] = {
    CVN_BINARY_FAMILY(Class, Equal, TClassEqual)
    CVN_BINARY_FAMILY(Class, NotEqual, TClassNotEqual)
    CVN_BINARY_FAMILY(ExtClass, Equal, TExtClassEqual)
    CVN_BINARY_FAMILY(ExtClass, NotEqual, TExtClassNotEqual)
};
static_assert(std::size(EqualClassesClasses) == 4 * 36);

} // namespace

void RegisterEqualClassesInstructions(TCVNInstructionTables& ATables)
{
    PutInstructionClasses(ATables, EqualClassesClasses);
}
