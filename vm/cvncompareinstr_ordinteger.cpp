// The ordering families of Integer (>=, >, <=, <) in their 36 location forms: signed 64-bit order; Boolean, Char
// and integer text converted, a Double not. Also the description of the Integer comparisons (these and = and <>)
// that an if option runs in place.
#include <typeinfo>

#include "vm/cvncomparekit.h"
#include "vm/cvnintegertest.h"

namespace {

using TIntegerGreaterEqual = TCVNCompareOperation<eoGE, TCVNIntegerComparand>;
using TIntegerGreaterThan = TCVNCompareOperation<eoGT, TCVNIntegerComparand>;
using TIntegerLessEqual = TCVNCompareOperation<eoLE, TCVNIntegerComparand>;
using TIntegerLessThan = TCVNCompareOperation<eoLT, TCVNIntegerComparand>;

constexpr TCVNInstructionClass OrderIntegerClasses[] = {
    CVN_BINARY_FAMILY(Integer, GreaterEqual, TIntegerGreaterEqual)
    CVN_BINARY_FAMILY(Integer, GreaterThan, TIntegerGreaterThan)
    CVN_BINARY_FAMILY(Integer, LessEqual, TIntegerLessEqual)
    CVN_BINARY_FAMILY(Integer, LessThan, TIntegerLessThan)
};
// Four families of 36 location forms make 144 rows. Adding or dropping a family without changing
// this product stops the build instead of leaving the selection tables short.
static_assert(std::size(OrderIntegerClasses) == 4 * 36);

} // namespace

void RegisterOrderIntegerInstructions(TCVNInstructionTables& ATables)
{
    PutInstructionClasses(ATables, OrderIntegerClasses);
}

// ---- Integer tests --------------------------------------------------------------------------------------------------

namespace {

using TIntegerEqual = TCVNCompareOperation<eoEQ, TCVNIntegerComparand>;
using TIntegerNotEqual = TCVNCompareOperation<eoNE, TCVNIntegerComparand>;

// Tries one exact class: this operation, a local target and the two given operand locations. On a
// mismatch ATest stays untouched, so the caller can go straight on to the next combination.
template <class AOperation, class ALeft, class ARight>
bool MatchIntegerTest(const TCVNInstruction& AInstruction, TCVNIntegerTest& ATest)
{
    using TClass = TCVNBinaryInstruction<AOperation, TCVNLocationLocal, ALeft, ARight>;
    // The dynamic type must be this very class, as typeid does not accept a derived one. That
    // equality is what makes the static_cast below valid.
    if (typeid(AInstruction) != typeid(TClass))
        return false;
    const auto& instruction = static_cast<const TClass&>(AInstruction);
    ATest.Operation = AOperation::Operation;
    // The index alone does not say what it counts from, so the flag goes with it: a global left
    // and a local right operand give LeftGlobal true and RightGlobal false.
    ATest.LeftGlobal = ALeft::Operand == ioGlobal;
    ATest.RightGlobal = ARight::Operand == ioGlobal;
    ATest.LeftIndex = instruction.FLeftIndex;
    ATest.RightIndex = instruction.FRightIndex;
    ATest.TargetIndex = instruction.FTargetIndex;
    return true;
}

// Covers only local and global operands. The four classes differ, so at most one matches; an
// operand at any other location, or a target that is not local, ends in false.
template <class AOperation> bool MatchIntegerTests(const TCVNInstruction& AInstruction, TCVNIntegerTest& ATest)
{
    return MatchIntegerTest<AOperation, TCVNLocationLocal, TCVNLocationLocal>(AInstruction, ATest) ||
           MatchIntegerTest<AOperation, TCVNLocationLocal, TCVNLocationGlobal>(AInstruction, ATest) ||
           MatchIntegerTest<AOperation, TCVNLocationGlobal, TCVNLocationLocal>(AInstruction, ATest) ||
           MatchIntegerTest<AOperation, TCVNLocationGlobal, TCVNLocationGlobal>(AInstruction, ATest);
}

} // namespace

// Tries up to 24 classes, six operations by four operand pairs. The = and <> instructions are
// registered by another unit but still match, because the aliases here name the same templates and
// so the same types.
bool DescribeIntegerTest(const TCVNInstruction& AInstruction, TCVNIntegerTest& ATest)
{
    return MatchIntegerTests<TIntegerLessThan>(AInstruction, ATest) ||
           MatchIntegerTests<TIntegerLessEqual>(AInstruction, ATest) ||
           MatchIntegerTests<TIntegerGreaterThan>(AInstruction, ATest) ||
           MatchIntegerTests<TIntegerGreaterEqual>(AInstruction, ATest) ||
           MatchIntegerTests<TIntegerEqual>(AInstruction, ATest) ||
           MatchIntegerTests<TIntegerNotEqual>(AInstruction, ATest);
}

// Each call differs only in the operation. Which location forms match is decided in
// CVNDescribeBinary, not by the four pairs tried for an integer test.
bool DescribeIntegerCompareInstruction(const TCVNInstruction& AInstruction, TCVNFlatBinary& ADescription)
{
    return CVNDescribeBinary<TIntegerLessThan>(AInstruction, ADescription, itInteger) ||
           CVNDescribeBinary<TIntegerLessEqual>(AInstruction, ADescription, itInteger) ||
           CVNDescribeBinary<TIntegerGreaterThan>(AInstruction, ADescription, itInteger) ||
           CVNDescribeBinary<TIntegerGreaterEqual>(AInstruction, ADescription, itInteger) ||
           CVNDescribeBinary<TIntegerEqual>(AInstruction, ADescription, itInteger) ||
           CVNDescribeBinary<TIntegerNotEqual>(AInstruction, ADescription, itInteger);
}
