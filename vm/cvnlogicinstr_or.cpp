// The Or families in their 36 location forms: Integer (bitwise over all 64 bits; Boolean, Char and integer text
// converted), Boolean (short-circuit: a True left operand decides, and the right one is then neither computed nor
// read) and Variant (the value record's operator, Integers only).
#include "vm/cvnarith.h"
#include "vm/cvnbinarykit.h"

namespace {

using TIntegerOr = TCVNIntegerBinaryOperation<eoOR, CVNBitOr>;
using TBooleanOr = TCVNShortCircuitOperation<eoOR, true>;
using TVariantOr = TCVNVariantBinaryOperation<eoOR, TCVNValue::BitwiseOr>;

constexpr TCVNInstructionClass OrClasses[] = {
    CVN_BINARY_FAMILY(Integer, Or, TIntegerOr)
    CVN_BINARY_FAMILY_OF(TCVNShortCircuitInstruction, Boolean, Or, TBooleanOr)
    CVN_BINARY_FAMILY(Variant, Or, TVariantOr)
};
static_assert(std::size(OrClasses) == 3 * 36);

} // namespace

void RegisterOrInstructions(TCVNInstructionTables& ATables) { PutInstructionClasses(ATables, OrClasses); }

bool DescribeOrInstruction(const TCVNInstruction& AInstruction, TCVNFlatBinary& ADescription)
{
    return CVNDescribeBinary<TIntegerOr>(AInstruction, ADescription, itInteger);
}
