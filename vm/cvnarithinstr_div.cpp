// The Div families (/; Integer, Double, Variant) in their 36 location forms, and their rows in the binary table.
// Every one gives a Double; a divisor stored as the Integer 0 or a Double zero raises "Attempt to divide by zero"
// before either operand is read.
#include "vm/cvnarith.h"
#include "vm/cvnbinarykit.h"

namespace {

// Two Integers divided exactly (see CVNIntegerDivide); a divisor that converted to 0 is the floating-point error.
struct TIntegerDivOperation {
    static constexpr TCVNExprOperation Operation = eoDIV;
    template <class AGetTarget>
    static void Apply(const TCVNValue& ALeft, const TCVNValue& ARight, const AGetTarget& ATarget)
    {
        const int64_t left = ALeft.GetAsInteger();
        const int64_t right = ARight.GetAsInteger();
        const double result = CVNIntegerDivide(left, right);
        ATarget().SetDouble(result);
    }
};

using TIntegerDiv = TCVNCheckedDivisorOperation<TIntegerDivOperation>;
using TDoubleDiv = TCVNCheckedDivisorOperation<TCVNDoubleBinaryOperation<eoDIV, CVNFloatDiv>>;
using TVariantDiv = TCVNCheckedDivisorOperation<TCVNVariantBinaryOperation<eoDIV, TCVNValue::Division>>;

constexpr TCVNInstructionClass DivClasses[] = {CVN_BINARY_FAMILY(Integer, Div, TIntegerDiv)
                                                   CVN_BINARY_FAMILY(Double, Div, TDoubleDiv)
                                                       CVN_BINARY_FAMILY(Variant, Div, TVariantDiv)};
static_assert(std::size(DivClasses) == 3 * 36);

} // namespace

void RegisterDivInstructions(TCVNInstructionTables& ATables) { PutInstructionClasses(ATables, DivClasses); }
