// The And families in their 36 location forms: Integer (bitwise over all 64 bits; Boolean, Char and integer text
// converted), Boolean (short-circuit: a False left operand decides, and the right one is then neither computed nor
// read) and Variant (the value record's operator, Integers only).
#include "vm/cvnarith.h"
#include "vm/cvnbinarykit.h"

namespace {

using TIntegerAnd = TCVNIntegerBinaryOperation<eoAND, CVNBitAnd>;
using TBooleanAnd = TCVNShortCircuitOperation<eoAND, false>;
using TVariantAnd = TCVNVariantBinaryOperation<eoAND, TCVNValue::BitwiseAnd>;

constexpr TCVNInstructionClass AndClasses[] = {
    CVN_BINARY_FAMILY(Integer, And, TIntegerAnd)
    CVN_BINARY_FAMILY_OF(TCVNShortCircuitInstruction, Boolean, And, TBooleanAnd)
    CVN_BINARY_FAMILY(Variant, And, TVariantAnd)
};
static_assert(std::size(AndClasses) == 3 * 36);

} // namespace

void RegisterAndInstructions(TCVNInstructionTables& ATables) { PutInstructionClasses(ATables, AndClasses); }

bool DescribeAndInstruction(const TCVNInstruction& AInstruction, TCVNFlatBinary& ADescription)
{
    return CVNDescribeBinary<TIntegerAnd>(AInstruction, ADescription, itInteger);
}
