// Transform instructions: Inc and Dec with and without an amount (all 64 bits of it), their conversions and the
// values they refuse; SetLength of Strings, Chars and shared Arrays; element and member targets; and the target
// reference held while the amount's nested instruction runs.
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "tests/vm/vmoperators.h"
#include "tests/vm/vmtesthelpers.h"

using namespace vmtest;

namespace {

using vmtest::Int64Min;
using vmtest::Int64Max;

using vmtest::I;

// Each row runs one Inc or Dec on an Integer-typed target through RunTransform. The expected
// values pin down three rules: arithmetic wraps instead of raising, the amount is converted to
// Integer first, and the target itself is not converted, so a Double there is a conversion error.
TEST(CVNTransformInstruction, IncAndDec)
{
    struct TCase {
        const char* Name;
        uint8_t Operation;
        TCVNValue Target;
        // An empty optional selects the form without an amount, which steps by one. It differs
        // from an amount that is present but Undefined, which has to raise "Value is undefined".
        std::optional<TCVNValue> Amount;
        Expect Outcome;
    };
    // The two amounts around 2^32 catch a cut to 32 bits: 4294967297 would shrink to 1 and give 11
    // instead of 4294967307, and 4294967295 would read as -1 and give 9. In the row where both
    // operands are bad, the Double target alone would be a conversion error, so the expected
    // Undefined error proves that the amount is converted first.
    const TCase cases[] = {
        {"Inc wraps", toInc, I(Int64Max), std::nullopt, Ok(I(Int64Min))},
        {"Dec wraps", toDec, I(Int64Min), std::nullopt, Ok(I(Int64Max))},
        // x := x + 5000000000 becomes Inc(x, 5000000000): the whole amount counts.
        {"Inc by 2^32 + 1", toInc, I(10), I(4294967297), Ok(I(4294967307))},
        {"Inc by 2^32 - 1", toInc, I(10), I(4294967295), Ok(I(4294967305))},
        {"Dec by the smallest Integer wraps", toDec, I(0), I(Int64Min), Ok(I(Int64Min))},
        {"Inc by True", toInc, I(10), TCVNValue(true), Ok(I(11))},
        {"Inc by text", toInc, I(10), TCVNValue(u"12"), Ok(I(22))},
        {"Dec by a Char", toDec, I(100), TCVNValue(u'\x05'), Ok(I(95))},
        {"Inc by Undefined", toInc, I(10), TCVNValue(), Undef()},
        {"Inc by a Double", toInc, I(10), TCVNValue(1.0), Conv()},
        {"the amount fails before the target", toInc, TCVNValue(1.5), TCVNValue(), Undef()},
        // A Variant keeps its Integer type; a Double or a reference is refused, its bits untouched.
        {"Inc of a Variant Double", toInc, TCVNValue(1.5), std::nullopt, Conv()},
        {"Dec of a Variant instance", toDec, TCVNValue(TCVNInstance{1, 1}), I(1), Conv()},
        {"Inc of Undefined", toInc, TCVNValue(), std::nullopt, Undef()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The run is passed as a lambda, so an error it raises occurs inside CheckOutcome, where
        // it can be compared with the expected one.
        CheckOutcome([&] { return RunTransform(c.Operation, itInteger, c.Target, c.Amount); }, c.Outcome);
    }
}

// SetLength differs from Inc in converting its target: whatever the slot held becomes the
// instruction's type, String or Array, before the length is applied.
TEST(CVNTransformInstruction, SetLength)
{
    struct TCase {
        const char* Name;
        uint8_t Type;
        TCVNValue Target, Amount;
        Expect Outcome;
    };
    // Growing a String pads it with spaces, so 'x' at length 3 is "x" and two blanks. An Integer
    // target does not keep its digits: 5 at length 1 gives a blank, not "5". Unlike Inc, the
    // amount counts by its low 32 bits, so 4294967297, which is 2^32 + 1, means length 1.
    const TCase cases[] = {
        {"a Char becomes a String", itString, TCVNValue(u'x'), I(3), Ok(TCVNValue(u"x  "))},
        {"a String shortens", itString, TCVNValue(u"abcdef"), I(2), Ok(TCVNValue(u"ab"))},
        {"a negative length empties a String", itString, TCVNValue(u"abc"), I(-1), Ok(TCVNValue(u""))},
        {"an Integer target becomes a String", itString, I(5), I(1), Ok(TCVNValue(u" "))},
        {"the amount's low 32 bits", itString, TCVNValue(u"abc"), I(4294967297), Ok(TCVNValue(u"a"))},
        {"an amount that does not convert", itString, TCVNValue(u"abc"), TCVNValue(2.0), Conv()},
        {"an Array empties", itArray, TCVNValue(TCVNValueArray{I(1)}), I(0), Ok(TCVNValue(TCVNValueArray{}))},
        {"an Array grows with Undefined", itArray, TCVNValue(TCVNValueArray{I(1)}), I(2),
         Ok(TCVNValue(TCVNValueArray{I(1), TCVNValue()}))},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CheckOutcome([&] { return RunTransform(toSetLength, c.Type, c.Target, c.Amount); }, c.Outcome);
    }

    // SetLength(A, -1) raises once the target has become an Array (the one error that comes after a change).
    TTestContext context;
    TExprSite node;
    // The result index and the first argument name the same local, because the target is both read
    // and written. The second argument is the amount.
    node.ResultIndex = 1;
    node.AddArgument(OperandSite(1, ioLocal));
    node.AddArgument(OperandSite(2, ioGlobal));
    const auto setLength =
        Known(InstructionTables->GetTransformInstruction(toSetLength, itArray, ioLocal, ioGlobal)).Create(&node);
    context.Local(1) = TCVNValue(u"text");
    context.Global(2).SetInteger(-1);
    ExpectError([&] { setLength->Execute(context); }, u"Range check error");
    // The old text is gone and an empty Array stands in its place, which shows that the conversion
    // came before the range check.
    EXPECT_TRUE(SameValue(context.Local(1), TCVNValue(TCVNValueArray{})));
    // The instruction reads its operands at every Execute, so changing the global is enough to run
    // it again with an amount that does not convert.
    context.Global(2) = TCVNValue(2.0);
    ExpectError([&] { setLength->Execute(context); }, u"Value conversion error");
}

TEST(CVNTransformInstruction, SetLengthGivesASharedArrayItsOwnCopy)
{
    // Length 2 shrinks the array, while 3 equals its present length. The second case matters
    // because an early exit for an unchanged length would leave the elements shared.
    for (const int64_t length : {2, 3}) {
        SCOPED_TRACE(length);
        TTestContext context;
        TExprSite node;
        node.ResultIndex = 1;
        node.AddArgument(OperandSite(1, ioLocal));
        node.AddArgument(OperandSite(2, ioLocal));
        const auto setLength =
            Known(InstructionTables->GetTransformInstruction(toSetLength, itArray, ioLocal, ioLocal)).Create(&node);
        context.Local(1) = TCVNValue(TCVNValueArray{I(1), I(2), I(3)});
        // Copying the value shares the elements, so from here two holders see the same array.
        const TCVNValue other = context.Local(1);
        context.Local(2).SetInteger(length);
        setLength->Execute(context);
        // If the elements were still shared, this write would turn the first element of the other
        // holder into 9 as well.
        context.Local(1).SetArrayValue(0, I(9));
        EXPECT_TRUE(SameValue(other, TCVNValue(TCVNValueArray{I(1), I(2), I(3)})));
        EXPECT_EQ(context.Local(1).GetArrayLength(), length);
    }
}

TEST(CVNTransformInstruction, ElementAndMemberTargetsChangeInPlace)
{
    TTestContext context;
    context.SetHeapStackCount(1);
    auto declaration = MakeClass(2);
    TCVNInstanceValue* object = context.CreateClassInstance(declaration.get(), &context.Global(5));
    object->GetValueRef(1)->SetInteger(5);
    context.Global(6) = TCVNValue(TCVNValueArray{I(1), I(2)});
    context.Global(7).SetInteger(1);

    TExprSite member;
    member.Own(orQualifier, OperandSite(5, ioGlobal));
    member.MemberIndex = 1;
    auto element = ElementSite(OperandSite(6, ioGlobal), OperandSite(7, ioGlobal));
    TExprSite memberTarget, elementTarget;
    // The lambda captures the member site by reference, so that site has to outlive the
    // instruction created from it.
    memberTarget.MakeReference = [&] {
        return InstructionTables->GetMemberReferenceInstruction(ioGlobal)->CreateReference(&member);
    };
    elementTarget.MakeReference = [&] {
        return InstructionTables->GetElementReferenceInstruction(ioGlobal, ioGlobal)->CreateReference(element.get());
    };

    TExprSite incMember, decElement;
    incMember.Operands[orTarget] = &memberTarget;
    // With the target reached through orTarget, the first argument is an empty placeholder. It
    // keeps the amount in second position, as the Dec below uses it.
    incMember.AddArgument(std::make_unique<TExprSite>());
    decElement.Operands[orTarget] = &elementTarget;
    decElement.AddArgument(std::make_unique<TExprSite>());
    decElement.AddArgument(OperandSite(3, ioLocal));
    context.Local(3).SetInteger(10);
    // ioNone as the amount's location selects the form without an amount, so the member goes from
    // 5 to 6.
    Known(InstructionTables->GetTransformInstruction(toInc, itInteger, ioExpr, ioNone))
        .Create(&incMember)
        ->Execute(context);
    Known(InstructionTables->GetTransformInstruction(toDec, itInteger, ioExpr, ioLocal))
        .Create(&decElement)
        ->Execute(context);
    // Reading through the object pointer and the global, not through a result slot, shows that the
    // writes went to the original storage. The element is 2 - 10 = -8 and its neighbour stays 1.
    EXPECT_TRUE(SameValue(*object->GetValueRef(1), I(6)));
    EXPECT_TRUE(SameValue(context.Global(6), TCVNValue(TCVNValueArray{I(1), I(-8)})));
}

// Target reference first, then the amount's nested instruction; an amount that removes the target element makes an
// error instead of a write into released storage.
TEST(CVNTransformInstruction, TargetThenAmount)
{
    TTestContext context;
    TEventLog log;
    context.Global(6) = TCVNValue(TCVNValueArray{I(1), I(2)});
    context.Global(7).SetInteger(1);
    auto element = ElementSite(OperandSite(6, ioGlobal), OperandSite(7, ioGlobal));
    TExprSite target;
    // The real element reference is wrapped in a recording one, so the log shows when the target
    // is resolved relative to the amount.
    target.MakeReference = [&] {
        return std::make_unique<TRecordingReference>(
            log, "target",
            InstructionTables->GetElementReferenceInstruction(ioGlobal, ioGlobal)->CreateReference(element.get()));
    };
    // Captured by reference below, this flag lets the same instruction run once normally and once
    // with the array cut short.
    bool shrink = false;
    TExprSite node;
    node.Operands[orTarget] = &target;
    node.AddArgument(std::make_unique<TExprSite>());
    node.AddArgument(LoggedOperand(log, "amount", 8, [&shrink](TCVNExecutionContextBase& AContext) {
        // Cutting the array to one element happens after the reference to element 1 was taken and
        // before the sum is written, which is the moment the test is about.
        if (shrink)
            AContext.FGlobals[6].SetArrayLength(1);
        AContext.FActiveFrame[8].SetInteger(40);
    }));
    const auto inc =
        Known(InstructionTables->GetTransformInstruction(toInc, itInteger, ioExpr, ioExpr)).Create(&node);
    inc->Execute(context);
    EXPECT_EQ(log, (TEventLog{"target", "amount"}));
    // The second element held 2 and the nested instruction delivered 40 in local 8, hence 42.
    EXPECT_TRUE(SameValue(context.Global(6), TCVNValue(TCVNValueArray{I(1), I(42)})));
    shrink = true;
    // Index 1 was valid when the target was resolved, but the amount has since left a single
    // element, so the write must check again and raise.
    ExpectError([&] { inc->Execute(context); }, u"Index out of bounds (1)");
}

} // namespace
