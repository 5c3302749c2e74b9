// The IntDiv (div) and Mod families (Integer, Variant) in their 36 location forms, and their rows in the binary
// table. A divisor stored as the Integer 0 or a Double zero raises "Attempt to divide by zero" before either operand
// is read; one that converts to 0 (False, #0, '0') raises "Division by zero". The smallest Integer div -1 wraps to
// itself and mod -1 gives 0.
#include "vm/cvnarith.h"
#include "vm/cvnbinarykit.h"

namespace {

int64_t CheckedQuotient(int64_t ADividend, int64_t ADivisor)
{
    if (ADivisor == 0) [[unlikely]]
        RaiseIntegerDivideByZero();
    return CVNIntegerQuotient(ADividend, ADivisor);
}

int64_t CheckedRemainder(int64_t ADividend, int64_t ADivisor)
{
    if (ADivisor == 0) [[unlikely]]
        RaiseIntegerDivideByZero();
    return CVNIntegerRemainder(ADividend, ADivisor);
}

using TIntegerIntDiv = TCVNCheckedDivisorOperation<TCVNIntegerBinaryOperation<eoINTDIV, CheckedQuotient>>;
using TVariantIntDiv = TCVNCheckedDivisorOperation<TCVNVariantBinaryOperation<eoINTDIV, TCVNValue::IntDivide>>;
using TIntegerMod = TCVNCheckedDivisorOperation<TCVNIntegerBinaryOperation<eoMOD, CheckedRemainder>>;
using TVariantMod = TCVNCheckedDivisorOperation<TCVNVariantBinaryOperation<eoMOD, TCVNValue::Modulus>>;

constexpr TCVNInstructionClass IntDivModClasses[] = {
    CVN_BINARY_FAMILY(Integer, IntDiv, TIntegerIntDiv) CVN_BINARY_FAMILY(Variant, IntDiv, TVariantIntDiv)
        CVN_BINARY_FAMILY(Integer, Mod, TIntegerMod) CVN_BINARY_FAMILY(Variant, Mod, TVariantMod)};
static_assert(std::size(IntDivModClasses) == 4 * 36);

} // namespace

void RegisterIntDivModInstructions(TCVNInstructionTables& ATables)
{
    PutInstructionClasses(ATables, IntDivModClasses);
}

bool DescribeIntDivModInstruction(const TCVNInstruction& AInstruction, TCVNFlatBinary& ADescription)
{
    return CVNDescribeBinary<TIntegerIntDiv>(AInstruction, ADescription, itInteger) ||
           CVNDescribeBinary<TIntegerMod>(AInstruction, ADescription, itInteger);
}
