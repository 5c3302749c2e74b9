// And, Or, Xor and shift instructions: Integer, Boolean and Variant families on edge values and conversions, the
// short-circuit of the Boolean And and Or (the right operand neither computed nor read when the left decides), and
// how the target receives the result.
#include <gtest/gtest.h>

#include <limits>

#include "tests/vm/vmoperators.h"
#include "tests/vm/vmtesthelpers.h"

using namespace vmtest;

namespace {

using vmtest::Int64Min;
using vmtest::Int64Max;

using vmtest::I;
using vmtest::S;
using vmtest::B;

// The families differ in what they accept. The Integer one converts Booleans, Chars and Strings,
// and text that is no number counts as 0: 'B' is 66, so 'B' or 1 gives 67. The Variant one refuses
// Booleans and Strings here. In the Boolean family an undefined right operand is an error only if
// the left one does not decide.
TEST(CVNLogicInstruction, AndOr)
{
    const TCVNValue undefined;
    // The two Variant rows with one undefined operand show the order of checks: undefined on the
    // left is reported as undefined, but True on the left fails conversion before the undefined
    // right operand matters.
    RunBinaryCases({
        {"12 and 10", eoAND, itInteger, I(12), I(10), Ok(I(8))},
        {"12 or 10", eoOR, itInteger, I(12), I(10), Ok(I(14))},
        {"-1 and x", eoAND, itInteger, I(-1), I(0x1234'5678'9ABC), Ok(I(0x1234'5678'9ABC))},
        {"-1 or x", eoOR, itInteger, I(-1), I(0x1234'5678'9ABC), Ok(I(-1))},
        {"the high word takes part", eoOR, itInteger, I(int64_t(1) << 32), I(1), Ok(I((int64_t(1) << 32) + 1))},
        {"True and 3", eoAND, itInteger, B(true), I(3), Ok(I(1))},
        {"'B' or 1", eoOR, itInteger, TCVNValue(u'B'), I(1), Ok(I(67))},
        {"'$FF' and 15", eoAND, itInteger, S(u"$FF"), I(15), Ok(I(15))},
        {"'-1' and 6", eoAND, itInteger, S(u"-1"), I(6), Ok(I(6))},
        {"'12abc' counts 0", eoOR, itInteger, S(u"12abc"), I(0), Ok(I(0))},
        {"'' counts 0", eoOR, itInteger, S(u""), I(5), Ok(I(5))},
        {"a Double is no Integer", eoAND, itInteger, I(1), TCVNValue(1.5), Conv()},
        {"undefined", eoOR, itInteger, undefined, I(1), Undef()},

        {"False and undefined", eoAND, itBoolean, B(false), undefined, Ok(B(false))},
        {"True and undefined", eoAND, itBoolean, B(true), undefined, Undef()},
        {"True or undefined", eoOR, itBoolean, B(true), undefined, Ok(B(true))},
        {"False or undefined", eoOR, itBoolean, B(false), undefined, Undef()},
        {"True and False", eoAND, itBoolean, B(true), B(false), Ok(B(false))},
        {"False or True", eoOR, itBoolean, B(false), B(true), Ok(B(true))},
        {"0 decides and", eoAND, itBoolean, I(0), TCVNValue(u'c'), Ok(B(false))},
        {"7 and 'TRUE'", eoAND, itBoolean, I(7), S(u"TRUE"), Ok(B(true))},
        {"'tRuE' decides or", eoOR, itBoolean, S(u"tRuE"), undefined, Ok(B(true))},
        {"'FaLsE' or other text", eoOR, itBoolean, S(u"FaLsE"), S(u"maybe"), Ok(B(false))},
        {"a Char is no Boolean", eoAND, itBoolean, TCVNValue(u'1'), B(true), Conv()},
        {"a Char right after True", eoAND, itBoolean, B(true), TCVNValue(u'1'), Conv()},

        {"Variant 12 and 10", eoAND, itVariant, I(12), I(10), Ok(I(8))},
        {"Variant 12 or 10", eoOR, itVariant, I(12), I(10), Ok(I(14))},
        {"Variant True and True", eoAND, itVariant, B(true), B(true), Conv()},
        {"Variant undefined and True", eoAND, itVariant, undefined, B(true), Undef()},
        {"Variant True and undefined", eoOR, itVariant, B(true), undefined, Conv()},
        {"Variant 3 and '3'", eoAND, itVariant, I(3), S(u"3"), Conv()},
    });
}

// Shift counts are taken modulo 64, so 65 shifts by 1 and -1 shifts by 63. The right shift fills
// with zeros instead of the sign: -1 shr 32 leaves the low 32 bits set, which is 4294967295.
TEST(CVNLogicInstruction, ShiftsAndXor)
{
    const TCVNValue undefined;
    // Xor has no deciding operand, so True xor undefined is an error where True or undefined is
    // not. A count that is no number, such as 'x', counts 0 and leaves the 5 as it was. With -1
    // every bit is flipped, so -1 xor 5 is -6.
    RunBinaryCases({
        {"1 shl 0", eoSHL, itInteger, I(1), I(0), Ok(I(1))},
        {"1 shl 31", eoSHL, itInteger, I(1), I(31), Ok(I(2147483648))},
        {"1 shl 32", eoSHL, itInteger, I(1), I(32), Ok(I(4294967296))},
        {"1 shl 63", eoSHL, itInteger, I(1), I(63), Ok(I(Int64Min))},
        {"1 shl 64: the count mod 64", eoSHL, itInteger, I(1), I(64), Ok(I(1))},
        {"1 shl 65", eoSHL, itInteger, I(1), I(65), Ok(I(2))},
        {"1 shl -1: count 63", eoSHL, itInteger, I(1), I(-1), Ok(I(Int64Min))},
        {"-1 shr 1 is logical", eoSHR, itInteger, I(-1), I(1), Ok(I(Int64Max))},
        {"-1 shr 32", eoSHR, itInteger, I(-1), I(32), Ok(I(4294967295))},
        {"-1 shr 63", eoSHR, itInteger, I(-1), I(63), Ok(I(1))},
        {"-1 shr 64", eoSHR, itInteger, I(-1), I(64), Ok(I(-1))},
        {"256 shr 4", eoSHR, itInteger, I(256), I(4), Ok(I(16))},
        {"count True", eoSHL, itInteger, I(1), B(true), Ok(I(2))},
        {"count '3'", eoSHL, itInteger, I(1), S(u"3"), Ok(I(8))},
        {"count '$10'", eoSHL, itInteger, I(1), S(u"$10"), Ok(I(65536))},
        {"count 'x'", eoSHL, itInteger, I(5), S(u"x"), Ok(I(5))},
        {"a Char shifted", eoSHL, itInteger, TCVNValue(u'A'), I(1), Ok(I(130))},
        {"a Double is no Integer", eoSHR, itInteger, TCVNValue(1.0), I(1), Conv()},
        {"Variant 5 shl 2", eoSHL, itVariant, I(5), I(2), Ok(I(20))},
        {"Variant texts", eoSHL, itVariant, S(u"5"), S(u"2"), Conv()},
        {"Variant undefined first", eoSHR, itVariant, undefined, S(u"2"), Undef()},

        {"6 xor 3", eoXOR, itInteger, I(6), I(3), Ok(I(5))},
        {"-1 xor 5", eoXOR, itInteger, I(-1), I(5), Ok(I(-6))},
        {"all 64 bits", eoXOR, itInteger, I(Int64Max), I(-1), Ok(I(Int64Min))},
        {"6 xor True", eoXOR, itInteger, I(6), B(true), Ok(I(7))},
        {"'A' xor 0", eoXOR, itInteger, TCVNValue(u'A'), I(0), Ok(I(65))},
        {"'$F' xor 0", eoXOR, itInteger, S(u"$F"), I(0), Ok(I(15))},
        {"'x' xor 6", eoXOR, itInteger, S(u"x"), I(6), Ok(I(6))},
        {"Double", eoXOR, itInteger, I(6), TCVNValue(1.5), Conv()},
        {"True xor True", eoXOR, itBoolean, B(true), B(true), Ok(B(false))},
        {"True xor False", eoXOR, itBoolean, B(true), B(false), Ok(B(true))},
        {"False xor False", eoXOR, itBoolean, B(false), B(false), Ok(B(false))},
        {"7 xor False", eoXOR, itBoolean, I(7), B(false), Ok(B(true))},
        {"0 xor False", eoXOR, itBoolean, I(0), B(false), Ok(B(false))},
        {"'TRUE' xor False", eoXOR, itBoolean, S(u"TRUE"), B(false), Ok(B(true))},
        {"'' xor False", eoXOR, itBoolean, S(u""), B(false), Ok(B(false))},
        {"a Char is no Boolean", eoXOR, itBoolean, B(true), TCVNValue(u'1'), Conv()},
        {"both sides read", eoXOR, itBoolean, B(true), undefined, Undef()},
        {"Variant 6 xor 3", eoXOR, itVariant, I(6), I(3), Ok(I(5))},
        {"Variant Booleans", eoXOR, itVariant, B(true), B(true), Conv()},
        {"Variant undefined first", eoXOR, itVariant, undefined, S(u"a"), Undef()},
    });
}

// Each row runs three times: over a String target, over an Array target, and with the target being
// the left operand's own slot.
TEST(CVNLogicInstruction, TheTargetReceivesTheResult)
{
    struct {
        uint8_t Operation, Type;
        TCVNValue Left, Right, Result;
    } const cases[] = {
        {eoAND, itInteger, I(12), I(10), I(8)},          {eoOR, itBoolean, B(true), B(false), B(true)},
        {eoAND, itBoolean, B(true), B(false), B(false)}, {eoXOR, itVariant, I(6), I(3), I(5)},
        {eoSHL, itInteger, I(1), I(4), I(16)},           {eoSHR, itVariant, I(16), I(4), I(1)},
    };
    for (const auto& c : cases) {
        // The cast makes the trace print a number; a uint8_t would be streamed as a character.
        SCOPED_TRACE(int(c.Operation));
        // A String and an Array target release what they held.
        for (const TCVNValue& held : {S(u"shared text"), TCVNValue(TCVNValueArray{I(1)})}) {
            TBinaryFixture f(c.Operation, c.Type, 1, 2, 3);
            // The target now shares its storage with the loop's value, which makes two holders.
            f.Context.Local(1) = held;
            f.Context.Local(2) = c.Left;
            f.Context.Local(3) = c.Right;
            f.Instruction->Execute(f.Context);
            // One holder is left, the loop's own value. A target overwritten without releasing its
            // old content would leave the count at 2.
            EXPECT_EQ(held.GetSharedCount(), 1);
            EXPECT_TRUE(SameValue(f.Context.Local(1), c.Result)) << Describe(f.Context.Local(1));
        }
        // x := x op y computes from the old x.
        TBinaryFixture f(c.Operation, c.Type, 2, 2, 3);
        // Slot 2 is both operand and target; for 12 and 10 it goes from 12 to 8. Writing the
        // target before reading the operand would lose the 12.
        f.Context.Local(2) = c.Left;
        f.Context.Local(3) = c.Right;
        f.Instruction->Execute(f.Context);
        EXPECT_TRUE(SameValue(f.Context.Local(2), c.Result)) << Describe(f.Context.Local(2));
    }
}

// And and Or with a nested right operand that records whether it ran.
struct TShortCircuitFixture {
    // The node needs its result slot and both operands before the instruction is created from it.
    // The left operand is a plain Local, the right one nested code that writes Local 3 and logs
    // that it ran.
    TShortCircuitFixture(uint8_t AOperation, const TCVNValue& ALeft,
                         std::function<void(TCVNExecutionContextBase&)> ARight)
        : Node(TCVNExprOperation(AOperation))
    {
        Node.ResultIndex = 1;
        Node.Own(orLeft, OperandSite(2, ioLocal));
        Node.Own(orRight, LoggedOperand(Log, "right", 3, std::move(ARight)));
        // The last operand kind, ioExpr, selects the instruction that runs its right operand as
        // nested code; with ioLocal there would be nothing to skip.
        Instruction = Known(InstructionTables->GetBinaryInstruction(AOperation, itBoolean, ioLocal, ioLocal, ioExpr))
                          .Create(&Node);
        Context.Local(2) = ALeft;
        // The old text shows whether a failing run touched the target.
        Context.Local(1) = S(u"old");
    }
    TTestContext Context;
    // The right operand appends here when it runs, so an empty log means it was skipped.
    TEventLog Log;
    TExprSite Node;
    TCVNInstructionPtr Instruction;
};

TEST(CVNLogicInstruction, TheDecidingLeftOperandSkipsTheRight)
{
    // False and X, True or X: X is never run, whatever it would do.
    for (const auto& [operation, left] : {std::pair(eoAND, false), std::pair(eoOR, true)}) {
        // The right operand throws if it runs, so a lost short-circuit fails the test even before
        // the log is looked at.
        TShortCircuitFixture f(operation, B(left), [](auto&) { throw ECVNExecutionException(u"the call ran"); });
        f.Instruction->Execute(f.Context);
        EXPECT_TRUE(f.Log.empty());
        // When the left operand decides, the result equals it: False for And, True for Or.
        EXPECT_TRUE(SameValue(f.Context.Local(1), B(left)));
        // Skipping the right operand must not skip making this instruction the current one.
        EXPECT_EQ(f.Context.FInstruction, f.Instruction.get());
    }
    // True and X, False or X: X runs once the instruction is current, and its value is the result.
    for (const auto& [operation, left] : {std::pair(eoAND, true), std::pair(eoOR, false)}) {
        const TCVNInstruction* currentWhenRun = nullptr;
        TShortCircuitFixture f(operation, B(left), [&currentWhenRun](TCVNExecutionContextBase& AContext) {
            // Noted from inside the operand, because after the run it could no longer be told when
            // the instruction became current.
            currentWhenRun = AContext.FInstruction;
            // The operand delivers an Integer, so its value still has to be converted. True and
            // False, like False or False, gives False, hence one expectation for both operations.
            AContext.FActiveFrame[3].SetInteger(0); // False
        });
        f.Instruction->Execute(f.Context);
        EXPECT_EQ(f.Log, TEventLog{"right"});
        EXPECT_EQ(currentWhenRun, f.Instruction.get());
        EXPECT_TRUE(SameValue(f.Context.Local(1), B(false)));
    }
    // A late right operand that cannot be a Boolean fails where its own code left the current instruction, and the
    // target keeps its value.
    TCVNInstruction* const elsewhere = reinterpret_cast<TCVNInstruction*>(0x10);
    TShortCircuitFixture f(eoAND, B(true), [elsewhere](TCVNExecutionContextBase& AContext) {
        // The address is only a marker to compare with afterwards; the test never dereferences it.
        AContext.FInstruction = elsewhere;
        // A Char does not convert to Boolean, so the failure comes after the operand has finished,
        // in the use of its value.
        AContext.FActiveFrame[3].SetChar(u'y');
    });
    ExpectError([&] { f.Instruction->Execute(f.Context); }, u"Value conversion error");
    // The instruction does not make itself current again after the right operand returns, so the
    // error is found at the place the nested code set.
    EXPECT_EQ(f.Context.FInstruction, elsewhere);
    EXPECT_TRUE(SameValue(f.Context.Local(1), S(u"old")));
}

// All three nested: the target's reference first, then the left operand, then (late) the right one; the right one
// may move the array that holds the target element, and the result still lands in it.
TEST(CVNLogicInstruction, ExprTargetHeldAcrossTheLateRightOperand)
{
    // Or with a False left operand has to compute the right one, which is what makes the array
    // move while the target is held.
    TExprTargetFixture f(eoOR, itBoolean);
    f.Node->Own(orLeft, 
        LoggedOperand(f.Log, "left", 7, [](auto& AContext) { AContext.FActiveFrame[7].SetBoolean(false); }));
    f.Node->Own(orRight, LoggedOperand(f.Log, "right", 8, [](auto& AContext) {
        // The array has two elements, so inserting at index 2 appends the 1000 new ones. The
        // target element keeps index 1, but the growth may move the storage, so an address taken
        // before this call could not be used for the write.
        AContext.FGlobals[5].InsertIntoArray(TCVNValue(TCVNValueArray(1000, I(0))), 2);
        AContext.FActiveFrame[8].SetBoolean(true);
    }));
    // Both operands are attached before the instruction is created.
    f.Create();
    f.Instruction->Execute(f.Context);
    EXPECT_EQ(f.Log, (TEventLog{"target", "left", "right"}));
    EXPECT_TRUE(SameValue(f.Element1(), B(true)));
    // Two old elements and 1000 inserted ones: the result went into the grown array, not into an
    // earlier copy of it.
    EXPECT_EQ(f.Context.Global(5).GetAsArray().size(), 1002u);
}

} // namespace
