// The shl and shr families in their 36 location forms: Integer (Boolean, Char and integer text converted) and
// Variant (the value record's operators, Integers only). The count is the right operand's low six bits; shr is
// logical.
#include "vm/cvnarith.h"
#include "vm/cvnbinarykit.h"

namespace {

using TIntegerShiftLeft = TCVNIntegerBinaryOperation<eoSHL, CVNShiftLeft>;
using TIntegerShiftRight = TCVNIntegerBinaryOperation<eoSHR, CVNShiftRight>;
using TVariantShiftLeft = TCVNVariantBinaryOperation<eoSHL, TCVNValue::LeftShift>;
using TVariantShiftRight = TCVNVariantBinaryOperation<eoSHR, TCVNValue::RightShift>;

constexpr TCVNInstructionClass ShiftClasses[] = {
    CVN_BINARY_FAMILY(Integer, ShiftLeft, TIntegerShiftLeft)
    CVN_BINARY_FAMILY(Integer, ShiftRight, TIntegerShiftRight)
    CVN_BINARY_FAMILY(Variant, ShiftLeft, TVariantShiftLeft)
    CVN_BINARY_FAMILY(Variant, ShiftRight, TVariantShiftRight)
};
static_assert(std::size(ShiftClasses) == 4 * 36);

} // namespace

void RegisterShiftInstructions(TCVNInstructionTables& ATables) { PutInstructionClasses(ATables, ShiftClasses); }

bool DescribeShiftInstruction(const TCVNInstruction& AInstruction, TCVNFlatBinary& ADescription)
{
    return CVNDescribeBinary<TIntegerShiftLeft>(AInstruction, ADescription, itInteger) ||
           CVNDescribeBinary<TIntegerShiftRight>(AInstruction, ADescription, itInteger);
}
