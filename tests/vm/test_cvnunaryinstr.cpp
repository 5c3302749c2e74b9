// Unary instructions: Not, Positive and Negative over their types with conversions and wrap-around, X := -X, a Param
// target, and the order of target reference and nested operand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/vm/vmoperators.h"
#include "tests/vm/vmtesthelpers.h"

using namespace vmtest;

namespace {

using vmtest::Int64Min;

using vmtest::I;
using vmtest::D;

// Type is the type the instruction was selected for, not that of the operand. A typed instruction
// converts its operand first, while a Variant one works on the type the operand already has.
TEST(CVNUnaryInstruction, OperationsAndConversions)
{
    struct TCase {
        const char* Name;
        uint8_t Operation, Type;
        TCVNValue Operand;
        Expect Outcome;
    };
    // The same operand can therefore differ by row: text "12" negates to -12 as Integer but is
    // refused as Variant, and Not of 5 is False as Boolean (5 converts to True) but the bitwise -6
    // as Variant.
    const TCase cases[] = {
        {"negating the smallest Integer wraps", eoNEG, itInteger, I(Int64Min), Ok(I(Int64Min))},
        {"not 0", eoNOT, itInteger, I(0), Ok(I(-1))},
        {"Integer minus text", eoNEG, itInteger, TCVNValue(u"12"), Ok(I(-12))},
        {"Variant minus text", eoNEG, itVariant, TCVNValue(u"12"), Conv()},
        {"Integer minus a Double", eoNEG, itInteger, D(1.5), Conv()},
        {"Double minus an Integer", eoNEG, itDouble, I(3), Ok(D(-3.0))},
        {"Double plus text", eoPOS, itDouble, TCVNValue(u"2.5"), Ok(D(2.5))},
        {"Boolean not of 5", eoNOT, itBoolean, I(5), Ok(TCVNValue(false))},
        {"Boolean not of text", eoNOT, itBoolean, TCVNValue(u"false"), Ok(TCVNValue(true))},
        {"Variant not of 5", eoNOT, itVariant, I(5), Ok(I(-6))},
        {"Variant not of True", eoNOT, itVariant, TCVNValue(true), Ok(TCVNValue(false))},
        {"Variant not of a Double", eoNOT, itVariant, D(1.0), Conv()},
        {"Variant plus a String", eoPOS, itVariant, TCVNValue(u"1"), Conv()},
        {"Variant plus Undefined", eoPOS, itVariant, TCVNValue(), Undef()},
        {"Variant plus a Boolean", eoPOS, itVariant, TCVNValue(true), Conv()},
        {"Variant minus a Double", eoNEG, itVariant, D(2.5), Ok(D(-2.5))},
        {"Variant minus the smallest Integer", eoNEG, itVariant, I(Int64Min), Ok(I(Int64Min))},
        {"Integer plus Undefined", eoPOS, itInteger, TCVNValue(), Undef()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The target starts out holding a String, so each successful result has to replace a value
        // that was already there.
        CheckOutcome([&] { return RunUnary(c.Operation, c.Type, c.Operand, TCVNValue(u"old")); }, c.Outcome);
    }
    // Negating 0.0 must give -0.0. The two compare equal, so the sign bit is tested; computing 0 -
    // x would yield a positive zero.
    EXPECT_TRUE(std::signbit(RunUnary(eoNEG, itDouble, D(0.0)).GetAsDouble()));
    // A Variant target that held an Array takes the whole result and releases the array.
    TCVNValue array(TCVNValueArray{I(1)});
    EXPECT_TRUE(SameValue(RunUnary(eoNEG, itVariant, I(4), array), I(-4)));
    // A count of 1 means that the local variable is the last holder, so the overwritten target let
    // go of its share.
    EXPECT_EQ(array.GetSharedCount(), 1);
}

TEST(CVNUnaryInstruction, SameSlotAndParamTarget)
{
    TTestContext context;
    TExprSite node;
    // Operand and result are both local 4, so the value must be read before the slot is
    // overwritten: 7 becomes -7.
    node.ResultIndex = 4;
    node.Own(orRight, OperandSite(4, ioLocal));
    const auto negate = Known(InstructionTables->GetUnaryInstruction(eoNEG, itInteger, ioLocal, ioLocal)).Create(&node);
    context.Local(4).SetInteger(7);
    negate->Execute(context);
    EXPECT_TRUE(SameValue(context.Local(4), I(-7)));

    // Into the frame being built, reading the active frame.
    context.PushStackFrame(nullptr, 5, 0);
    TExprSite argument;
    // The parameter and the operand deliberately share index 4. They lie in different frames, so
    // mixing up the frames would show in the checks below.
    argument.ResultLocation = ioParam;
    argument.ArgumentIndex = argument.ResultIndex = 4;
    argument.Own(orRight, OperandSite(4, ioLocal));
    Known(InstructionTables->GetUnaryInstruction(eoNOT, itBoolean, ioParam, ioLocal))
        .Create(&argument)
        ->Execute(context);
    // The operand -7 came from the active frame and converts to True, so Not stores False. The
    // caller's local 4 keeps its -7.
    EXPECT_TRUE(SameValue(context.Param(4), TCVNValue(false)));
    EXPECT_TRUE(SameValue(context.Local(4), I(-7)));
}

// Both sides are nested here: the target is an element reference and the operand has its own
// instruction. The log fixes their order, target first.
TEST(CVNUnaryInstruction, ExprTargetThenOperand)
{
    TTestContext context;
    TEventLog log;
    context.Global(5) = TCVNValue(TCVNValueArray{I(1)});
    context.Global(6).SetInteger(0);
    auto element = ElementSite(OperandSite(5, ioGlobal), OperandSite(6, ioGlobal));
    TExprSite target;
    target.MakeReference = [&] {
        return std::make_unique<TRecordingReference>(
            log, "target",
            InstructionTables->GetElementReferenceInstruction(ioGlobal, ioGlobal)->CreateReference(element.get()));
    };
    TExprSite node;
    node.Operands[orTarget] = &target;
    TCVNValue operand = D(2.5);
    // The nested instruction copies the captured variable into local 7, from where the negation
    // reads it. Changing that variable between runs changes the operand without building a new
    // instruction.
    node.Own(orRight,
             LoggedOperand(log, "operand", 7, [&operand](auto& AContext) { AContext.FActiveFrame[7] = operand; }));
    const auto instruction =
        Known(InstructionTables->GetUnaryInstruction(eoNEG, itDouble, ioExpr, ioExpr)).Create(&node);
    instruction->Execute(context);
    EXPECT_EQ(log, (TEventLog{"target", "operand"}));
    EXPECT_TRUE(SameValue(context.Global(5).GetAsArray()[0], D(-2.5)));

    // A failing operand conversion leaves the element as it was.
    operand.SetBoolean(true);
    // A Boolean does not convert to Double, so this run fails after the target reference was
    // already taken.
    ExpectError([&] { instruction->Execute(context); }, u"Value conversion error");
    // The -2.5 is left over from the first run, which shows that conversion comes before any write
    // to the element.
    EXPECT_TRUE(SameValue(context.Global(5).GetAsArray()[0], D(-2.5)));
}

} // namespace
