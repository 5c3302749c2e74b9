// The Equal and NotEqual families of Array (the same element storage) and Instance (the same handle and version),
// in their 36 location forms. Identity only: no element is compared and no instance looked up.
#include "vm/cvncomparekit.h"

namespace {

using TArrayEqual = TCVNCompareOperation<eoEQ, TCVNArrayComparand>;
using TArrayNotEqual = TCVNCompareOperation<eoNE, TCVNArrayComparand>;
using TInstanceEqual = TCVNCompareOperation<eoEQ, TCVNInstanceComparand>;
using TInstanceNotEqual = TCVNCompareOperation<eoNE, TCVNInstanceComparand>;

constexpr TCVNInstructionClass EqualObjectsClasses[] = {
    CVN_BINARY_FAMILY(Array, Equal, TArrayEqual)
    CVN_BINARY_FAMILY(Array, NotEqual, TArrayNotEqual)
    CVN_BINARY_FAMILY(Instance, Equal, TInstanceEqual)
    CVN_BINARY_FAMILY(Instance, NotEqual, TInstanceNotEqual)
};
static_assert(std::size(EqualObjectsClasses) == 4 * 36);

} // namespace

void RegisterEqualObjectsInstructions(TCVNInstructionTables& ATables)
{
    PutInstructionClasses(ATables, EqualObjectsClasses);
}
