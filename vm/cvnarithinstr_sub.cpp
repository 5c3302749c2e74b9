// The Sub families (Integer, Double, Variant) in their 36 location forms, and their rows in the binary table.
#include "vm/cvnarith.h"
#include "vm/cvnbinarykit.h"

namespace {

using TIntegerSub = TCVNIntegerBinaryOperation<eoSUB, CVNWrapSub>;
using TDoubleSub = TCVNDoubleBinaryOperation<eoSUB, CVNFloatSub>;
using TVariantSub = TCVNVariantBinaryOperation<eoSUB, TCVNValue::Subtraction>;

// The left operand is the minuend in each family. The smallest Integer minus 1 wraps to the
// largest, while a Double difference beyond the range raises an error.
constexpr TCVNInstructionClass SubClasses[] = {CVN_BINARY_FAMILY(Integer, Sub, TIntegerSub)
                                                   CVN_BINARY_FAMILY(Double, Sub, TDoubleSub)
                                                       CVN_BINARY_FAMILY(Variant, Sub, TVariantSub)};
// 36 is 4 targets times 3 left times 3 right locations, so three families give 108 rows.
static_assert(std::size(SubClasses) == 3 * 36);

} // namespace

void RegisterSubInstructions(TCVNInstructionTables& ATables) { PutInstructionClasses(ATables, SubClasses); }

bool DescribeSubInstruction(const TCVNInstruction& AInstruction, TCVNFlatBinary& ADescription)
{
    // Exact class types are compared, so at most one of the two calls can match.
    return CVNDescribeBinary<TIntegerSub>(AInstruction, ADescription, itInteger) ||
           CVNDescribeBinary<TDoubleSub>(AInstruction, ADescription, itDouble);
}
