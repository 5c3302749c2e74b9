// The Add families (Integer, Double, String, Variant) in their 36 location forms, and their rows in the binary table.
#include "vm/cvnarith.h"
#include "vm/cvnbinarykit.h"

namespace {

// Concatenation of the operands' texts. Both texts are read before the target is written, so the target may be
// either operand (S := S + S doubles S). When the target is the left operand's slot and holds a String, the right
// text is appended to it in place: a loop that builds a string piece by piece then takes linear time.
struct TStringAddOperation {
    static constexpr TCVNExprOperation Operation = eoADD;
    template <class AGetTarget>
    static void Apply(const TCVNValue& ALeft, const TCVNValue& ARight, const AGetTarget& ATarget)
    {
        String leftBuffer, rightBuffer;
        const String& left = ALeft.TextOf(leftBuffer);
        const String& right = ARight.TextOf(rightBuffer);
        TCVNValue& target = ATarget();
        if (&target == &ALeft && &ARight != &ALeft && ALeft.GetType() == evtString) {
            target.AppendString(right);
            return;
        }
        CVNCheckMemory(CVNStringCost(left.size() + right.size()));
        String result;
        result.reserve(left.size() + right.size());
        result.append(left).append(right);
        target.SetString(std::move(result));
    }
};

using TIntegerAdd = TCVNIntegerBinaryOperation<eoADD, CVNWrapAdd>;
using TDoubleAdd = TCVNDoubleBinaryOperation<eoADD, CVNFloatAdd>;
using TVariantAdd = TCVNVariantBinaryOperation<eoADD, TCVNValue::Addition>;

constexpr TCVNInstructionClass AddClasses[] = {
    CVN_BINARY_FAMILY(Integer, Add, TIntegerAdd) CVN_BINARY_FAMILY(Double, Add, TDoubleAdd)
        CVN_BINARY_FAMILY(String, Add, TStringAddOperation) CVN_BINARY_FAMILY(Variant, Add, TVariantAdd)};
static_assert(std::size(AddClasses) == 4 * 36);

} // namespace

void RegisterAddInstructions(TCVNInstructionTables& ATables) { PutInstructionClasses(ATables, AddClasses); }

bool DescribeAddInstruction(const TCVNInstruction& AInstruction, TCVNFlatBinary& ADescription)
{
    return CVNDescribeBinary<TIntegerAdd>(AInstruction, ADescription, itInteger) ||
           CVNDescribeBinary<TDoubleAdd>(AInstruction, ADescription, itDouble) ||
           CVNDescribeBinary<TStringAddOperation>(AInstruction, ADescription, itString);
}
