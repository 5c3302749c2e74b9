// The exclusive-or families in their 36 location forms: Integer (bitwise over all 64 bits; Boolean, Char and integer
// text converted), Boolean (True when exactly one operand is True; Integers and "true"/"false" text converted) and
// Variant (the value record's operator, Integers only).
#include "vm/cvnarith.h"
#include "vm/cvnbinarykit.h"

namespace {

// Both operands are read, the left one first: xor has no short-circuit.
struct TBooleanXorOperation {
    static constexpr TCVNExprOperation Operation = eoXOR;
    template <class AGetTarget>
    static void Apply(const TCVNValue& ALeft, const TCVNValue& ARight, const AGetTarget& ATarget)
    {
        const bool left = ALeft.GetAsBoolean();
        const bool right = ARight.GetAsBoolean();
        ATarget().SetBoolean(left != right);
    }
};

using TIntegerXor = TCVNIntegerBinaryOperation<eoXOR, CVNBitXor>;
using TVariantXor = TCVNVariantBinaryOperation<eoXOR, TCVNValue::BitwiseXOR>;

constexpr TCVNInstructionClass XorClasses[] = {
    CVN_BINARY_FAMILY(Integer, ExclOr, TIntegerXor)
    CVN_BINARY_FAMILY(Boolean, ExclOr, TBooleanXorOperation)
    CVN_BINARY_FAMILY(Variant, ExclOr, TVariantXor)
};
static_assert(std::size(XorClasses) == 3 * 36);

} // namespace

void RegisterXorInstructions(TCVNInstructionTables& ATables) { PutInstructionClasses(ATables, XorClasses); }

bool DescribeXorInstruction(const TCVNInstruction& AInstruction, TCVNFlatBinary& ADescription)
{
    return CVNDescribeBinary<TIntegerXor>(AInstruction, ADescription, itInteger);
}
