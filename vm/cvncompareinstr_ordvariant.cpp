// The ordering families of Variant (>=, >, <=, <) in their 36 location forms: the value record's operators, the
// left operand's type choosing Integer, Double, Boolean or Char order.
#include "vm/cvncomparekit.h"

namespace {

using TVariantGreaterEqual = TCVNVariantCompareOperation<eoGE, TCVNValue::GreaterThanOrEqual>;
using TVariantGreaterThan = TCVNVariantCompareOperation<eoGT, TCVNValue::GreaterThan>;
using TVariantLessEqual = TCVNVariantCompareOperation<eoLE, TCVNValue::LessThanOrEqual>;
using TVariantLessThan = TCVNVariantCompareOperation<eoLT, TCVNValue::LessThan>;

constexpr TCVNInstructionClass OrderVariantClasses[] = {
    CVN_BINARY_FAMILY(Variant, GreaterEqual, TVariantGreaterEqual)
    CVN_BINARY_FAMILY(Variant, GreaterThan, TVariantGreaterThan)
    CVN_BINARY_FAMILY(Variant, LessEqual, TVariantLessEqual)
    CVN_BINARY_FAMILY(Variant, LessThan, TVariantLessThan)
};
static_assert(std::size(OrderVariantClasses) == 4 * 36);

} // namespace

void RegisterOrderVariantInstructions(TCVNInstructionTables& ATables)
{
    PutInstructionClasses(ATables, OrderVariantClasses);
}
