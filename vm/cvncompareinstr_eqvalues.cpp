// The Equal and NotEqual families of Boolean (the stored bytes; Integers and "true"/"false" text converted) and
// Variant (the value record's operators, the left operand's type deciding), in their 36 location forms.
#include "vm/cvncomparekit.h"

namespace {

using TBooleanEqual = TCVNCompareOperation<eoEQ, TCVNBooleanComparand>;
using TBooleanNotEqual = TCVNCompareOperation<eoNE, TCVNBooleanComparand>;
using TVariantEqual = TCVNVariantCompareOperation<eoEQ, TCVNValue::Equality>;
using TVariantNotEqual = TCVNVariantCompareOperation<eoNE, TCVNValue::Inequality>;

constexpr TCVNInstructionClass EqualValuesClasses[] = {
    CVN_BINARY_FAMILY(Boolean, Equal, TBooleanEqual)
    CVN_BINARY_FAMILY(Boolean, NotEqual, TBooleanNotEqual)
    CVN_BINARY_FAMILY(Variant, Equal, TVariantEqual)
    CVN_BINARY_FAMILY(Variant, NotEqual, TVariantNotEqual)
};
static_assert(std::size(EqualValuesClasses) == 4 * 36);

} // namespace

void RegisterEqualValuesInstructions(TCVNInstructionTables& ATables)
{
    PutInstructionClasses(ATables, EqualValuesClasses);
}
