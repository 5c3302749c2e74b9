// The Mul families (Integer, Double, Variant) in their 36 location forms, and their rows in the binary table.
#include "vm/cvnarith.h"
#include "vm/cvnbinarykit.h"

namespace {

using TIntegerMul = TCVNIntegerBinaryOperation<eoMUL, CVNWrapMul>;
using TDoubleMul = TCVNDoubleBinaryOperation<eoMUL, CVNFloatMul>;
using TVariantMul = TCVNVariantBinaryOperation<eoMUL, TCVNValue::Multiply>;

// Integer products wrap: 2^62 * 2 stores the smallest Integer. Double products raise instead:
// 1e308 * 10 overflows inside the policy before the target slot is asked for, so the target keeps
// its old value.
constexpr TCVNInstructionClass MulClasses[] = {CVN_BINARY_FAMILY(Integer, Mul, TIntegerMul)
                                                   CVN_BINARY_FAMILY(Double, Mul, TDoubleMul)
                                                       CVN_BINARY_FAMILY(Variant, Mul, TVariantMul)};
static_assert(std::size(MulClasses) == 3 * 36);

} // namespace

void RegisterMulInstructions(TCVNInstructionTables& ATables) { PutInstructionClasses(ATables, MulClasses); }

// False for the Variant classes and for an ExprLocal target; ADescription is then left unwritten,
// since a class is matched before any field is set.
bool DescribeMulInstruction(const TCVNInstruction& AInstruction, TCVNFlatBinary& ADescription)
{
    return CVNDescribeBinary<TIntegerMul>(AInstruction, ADescription, itInteger) ||
           CVNDescribeBinary<TDoubleMul>(AInstruction, ADescription, itDouble);
}
