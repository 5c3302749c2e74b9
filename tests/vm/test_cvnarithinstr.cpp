// Arithmetic instructions: the Add, Sub, Mul, Div, IntDiv and Mod families on edge values and conversions, the
// zero-divisor check and its precedence, the floating-point errors, how the target receives the result, and the
// order of target reference and nested operands shared by every binary family.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/vm/vmoperators.h"
#include "tests/vm/vmtesthelpers.h"

using namespace vmtest;

namespace {

using vmtest::Int64Min;
using vmtest::Int64Max;
// 2^53 + 1 = 9007199254740993 is the smallest positive integer a Double cannot hold; converting it
// rounds to 9007199254740992. Rows using it therefore show whether an operation rounds its Integer
// operand first or works on the exact value.
constexpr int64_t TwoPow53Plus1 = (int64_t(1) << 53) + 1;

using vmtest::I;
using vmtest::D;
using vmtest::S;

const String SOverflow = u"Floating point overflow";
const String SFloatDivideByZero = u"Floating point division by zero";
const String SInvalid = u"Invalid floating point operation";
const String SDivisionByZero = u"Division by zero";
// Raised by the check on the stored divisor, before any operand is converted. The division texts
// above come from the arithmetic itself, so the message tells which stage stopped a division.
const String SZeroCheck = u"Attempt to divide by zero";

TEST(CVNArithmeticInstruction, AddAndSub)
{
    // A row holds a label, the operation, the type family, the left and right operands and the
    // expected outcome. The family, not the operands, picks the conversions: in the Integer family
    // True + 'a' is 1 + 97 = 98, and "$10" is read as hexadecimal, so 12 - 16 = -4. Where both
    // operands are bad, as with Undefined + 1.5, the expected error is the left one's. 2.5e-308 -
    // 2.4e-308 lies below the smallest normal Double, and that loss of precision must not raise.
    RunBinaryCases({
        {"Integer sum wraps", eoADD, itInteger, I(Int64Max), I(1), Ok(I(Int64Min))},
        {"Integer difference wraps", eoSUB, itInteger, I(Int64Min), I(1), Ok(I(Int64Max))},
        {"Boolean and Char convert to Integer", eoADD, itInteger, TCVNValue(true), TCVNValue(u'a'), Ok(I(98))},
        {"integer text converts", eoSUB, itInteger, S(u"12"), S(u"$10"), Ok(I(-4))},
        {"a Double never converts to Integer", eoADD, itInteger, I(1), D(1.5), Conv()},
        {"the left operand fails first", eoADD, itInteger, TCVNValue(), D(1.5), Undef()},
        {"Integer and Double in the Double family", eoADD, itDouble, I(1), D(0.5), Ok(D(1.5))},
        {"Double sum overflows", eoADD, itDouble, D(1e308), D(1e308), Error(SOverflow)},
        {"Double difference overflows", eoSUB, itDouble, D(-1e308), D(1e308), Error(SOverflow)},
        {"the Integer is rounded before the operation", eoSUB, itDouble, I(TwoPow53Plus1), D(0.0),
         Ok(D(9007199254740992.0))},
        {"a denormal difference is no error", eoSUB, itDouble, D(2.5e-308), D(2.4e-308), Ok(D(2.5e-308 - 2.4e-308))},
        {"a Boolean does not convert to Double", eoADD, itDouble, TCVNValue(true), D(1.0), Conv()},
        {"String of an Integer and a String", eoADD, itString, I(12), S(u"ab"), Ok(S(u"12ab"))},
        {"String of a Char, a Double and a Boolean", eoADD, itString, TCVNValue(u'x'), D(1.5), Ok(S(u"x1.5"))},
        {"String with a Boolean", eoADD, itString, S(u"is "), TCVNValue(false), Ok(S(u"is False"))},
        {"String with Undefined", eoADD, itString, S(u"a"), TCVNValue(), Undef()},
        {"Variant rejects Integer plus String", eoADD, itVariant, I(12), S(u"ab"), Conv()},
        {"Variant String plus Integer", eoADD, itVariant, S(u"ab"), I(12), Ok(S(u"ab12"))},
        {"Variant Integer and Double", eoADD, itVariant, I(1), D(0.5), Ok(D(1.5))},
        {"Variant Integers stay Integer and wrap", eoADD, itVariant, I(Int64Max), I(1), Ok(I(Int64Min))},
        {"Variant Double overflow", eoADD, itVariant, D(1e308), D(1e308), Error(SOverflow)},
        {"Variant Undefined left", eoSUB, itVariant, TCVNValue(), I(1), Undef()},
    });
}

TEST(CVNArithmeticInstruction, MulAndDiv)
{
    // Integer products keep the low 64 bits: (2^63 - 1)^2 = 2^126 - 2^64 + 1 leaves 1, and (2^63 -
    // 1) * 2 = 2^64 - 2 reads as -2. In the division rows 9007199254740993 / 3 is exactly
    // 3002399751580331, while the rounded 9007199254740992 / 3 is 3002399751580330.67; Doubles of
    // that size are 0.5 apart, so it becomes ...330.5. Overflow raises an error, but underflow
    // quietly gives zero or a denormal.
    RunBinaryCases({
        {"Integer product wraps", eoMUL, itInteger, I(int64_t(1) << 62), I(2), Ok(I(Int64Min))},
        {"Integer product wraps modulo 2^64", eoMUL, itInteger, I(Int64Max), I(Int64Max), Ok(I(1))},
        {"Double product overflows", eoMUL, itDouble, D(1e308), D(10.0), Error(SOverflow)},
        {"Double product underflows silently", eoMUL, itDouble, D(1e-308), D(1e-308), Ok(D(0.0))},
        {"Variant Integers stay Integer and wrap", eoMUL, itVariant, I(Int64Max), I(2), Ok(I(-2))},
        {"Variant with a Double", eoMUL, itVariant, I(2), D(1.5), Ok(D(3.0))},
        {"Variant rejects a String", eoMUL, itVariant, S(u"2"), I(2), Conv()},
        {"Integer quotient is a Double", eoDIV, itInteger, I(7), I(2), Ok(D(3.5))},
        {"whole Integer quotient is a Double", eoDIV, itInteger, I(6), I(3), Ok(D(2.0))},
        // 2^53 + 1 is not a Double: divided exactly it gives the whole number, rounded first it would not.
        {"Integers divide exactly", eoDIV, itInteger, I(TwoPow53Plus1), I(3), Ok(D(3002399751580331.0))},
        {"Double family rounds the Integer first", eoDIV, itDouble, I(TwoPow53Plus1), I(3),
         Ok(D(3002399751580330.5))},
        {"Variant Integers divide exactly", eoDIV, itVariant, I(TwoPow53Plus1), I(3), Ok(D(3002399751580331.0))},
        {"Variant quotient is a Double", eoDIV, itVariant, I(6), I(3), Ok(D(2.0))},
        {"Double quotient overflows", eoDIV, itDouble, D(1e308), D(1e-10), Error(SOverflow)},
        {"Double quotient underflows silently", eoDIV, itDouble, D(1e-308), D(1e10), Ok(D(1e-308 / 1e10))},
    });
}

TEST(CVNArithmeticInstruction, IntDivAndMod)
{
    // Division truncates toward zero and the remainder takes the sign of the dividend: -7 = 2 * -3
    // + -1, and 7 = -2 * -3 + 1. Int64Min div -1 would be 2^63, which does not fit; C++ leaves
    // that division undefined and some processors trap on it, so -1 needs handling apart from the
    // plain divide. The 33-bit rows catch truncated operands: 4294967296 cut to 32 bits is 0,
    // which would give remainder 0 instead of 4, or a zero divisor.
    RunBinaryCases({
        {"-7 div 2", eoINTDIV, itInteger, I(-7), I(2), Ok(I(-3))},
        {"7 div -2", eoINTDIV, itInteger, I(7), I(-2), Ok(I(-3))},
        {"-7 mod 2", eoMOD, itInteger, I(-7), I(2), Ok(I(-1))},
        {"7 mod -2", eoMOD, itInteger, I(7), I(-2), Ok(I(1))},
        {"smallest div -1 wraps", eoINTDIV, itInteger, I(Int64Min), I(-1), Ok(I(Int64Min))},
        {"smallest mod -1", eoMOD, itInteger, I(Int64Min), I(-1), Ok(I(0))},
        {"Variant smallest div -1", eoINTDIV, itVariant, I(Int64Min), I(-1), Ok(I(Int64Min))},
        {"Variant smallest mod -1", eoMOD, itVariant, I(Int64Min), I(-1), Ok(I(0))},
        {"Variant div of a Double", eoINTDIV, itVariant, D(7.0), I(2), Conv()},
        {"Variant mod by a Double", eoMOD, itVariant, I(7), D(2.0), Conv()},
        {"Integer div converts text", eoINTDIV, itInteger, S(u"-9"), TCVNValue(u'\x02'), Ok(I(-4))},
        // Operands within 32 bits take the 32-bit divide; one bit more, or a sign, the 64-bit one.
        {"largest 32-bit div", eoINTDIV, itInteger, I(4294967295), I(65536), Ok(I(65535))},
        {"largest 32-bit mod", eoMOD, itInteger, I(4294967295), I(4294967294), Ok(I(1))},
        {"33-bit dividend div", eoINTDIV, itInteger, I(4294967296), I(7), Ok(I(613566756))},
        {"33-bit dividend mod", eoMOD, itInteger, I(4294967296), I(7), Ok(I(4))},
        {"33-bit divisor mod", eoMOD, itInteger, I(5), I(4294967296), Ok(I(5))},
        {"negative 32-bit dividend mod", eoMOD, itInteger, I(-2147483648), I(7), Ok(I(-2))},
        {"Variant 33-bit dividend mod", eoMOD, itVariant, I(8589934599), I(8), Ok(I(7))},
    });
}

// A divisor stored as the Integer 0 or a Double zero is caught before anything else is read, whatever the left
// operand holds, in every division family.
TEST(CVNArithmeticInstruction, ZeroDivisorComesFirst)
{
    // Div is listed with three type families, div and mod with Integer and Variant only. A family
    // added here is run against each divisor and left operand below.
    const std::pair<uint8_t, uint8_t> families[] = {{eoDIV, itInteger},    {eoDIV, itDouble},  {eoDIV, itVariant},
                                                    {eoINTDIV, itInteger}, {eoINTDIV, itVariant}, {eoMOD, itInteger},
                                                    {eoMOD, itVariant}};
    // Seven families, three zeros and four left operands make 84 combinations. -0.0 compares equal
    // to 0.0, so the check has to catch it too. Undefined, "abc" and an array are left operands
    // that could raise errors of their own, so getting the zero-check text for them proves that
    // the divisor is looked at first.
    for (const auto& [operation, type] : families)
        for (const TCVNValue& divisor : {I(0), D(0.0), D(-0.0)})
            for (const TCVNValue& left : {I(1), TCVNValue(), S(u"abc"), TCVNValue(TCVNValueArray{I(1)})}) {
                // Adds the combination to the report of a failure inside this iteration, since the
                // assertion itself is the same for all of them. The uint8_t codes promote to int
                // and print as numbers, not characters.
                SCOPED_TRACE(std::to_string(operation) + "/" + std::to_string(type) + " by " + Describe(divisor) +
                             " of " + Describe(left));
                // The division is passed as a lambda so that its exception is raised inside
                // CheckOutcome, where it can be compared with the expected error.
                CheckOutcome([&] { return RunBinary(operation, type, left, divisor); }, Error(SZeroCheck));
            }
}

// A divisor of another type that converts to zero reaches the arithmetic, which raises its own errors.
TEST(CVNArithmeticInstruction, DivisorsThatConvertToZero)
{
    // The early check looks only at a divisor stored as an Integer or a Double, so "0", False and
    // #0 pass it and become zero during conversion. Div then follows floating-point rules: 1 / 0
    // is a division by zero, 0 / 0 an invalid operation. The div and mod families have one text
    // for both cases. The Variant rows never get as far as a zero, because Variant arithmetic
    // refuses to convert text or a Boolean here.
    RunBinaryCases({
        {"1 / '0'", eoDIV, itInteger, I(1), S(u"0"), Error(SFloatDivideByZero)},
        {"0 / '0'", eoDIV, itInteger, I(0), S(u"0"), Error(SInvalid)},
        {"1 / False", eoDIV, itInteger, I(1), TCVNValue(false), Error(SFloatDivideByZero)},
        {"Double 1 / '0'", eoDIV, itDouble, D(1.0), S(u"0"), Error(SFloatDivideByZero)},
        {"Double -1 / '-0'", eoDIV, itDouble, D(-1.0), S(u"-0"), Error(SFloatDivideByZero)},
        {"Double 0 / '0'", eoDIV, itDouble, D(0.0), S(u"0"), Error(SInvalid)},
        {"Undefined / '0': the left operand first", eoDIV, itInteger, TCVNValue(), S(u"0"), Undef()},
        {"1 div '0'", eoINTDIV, itInteger, I(1), S(u"0"), Error(SDivisionByZero)},
        {"1 div False", eoINTDIV, itInteger, I(1), TCVNValue(false), Error(SDivisionByZero)},
        {"1 mod #0", eoMOD, itInteger, I(1), TCVNValue(u'\0'), Error(SDivisionByZero)},
        {"0 mod '0'", eoMOD, itInteger, I(0), S(u"0"), Error(SDivisionByZero)},
        {"Variant div '0' is a conversion error", eoINTDIV, itVariant, I(1), S(u"0"), Conv()},
        {"Variant / False is a conversion error", eoDIV, itVariant, I(1), TCVNValue(false), Conv()},
    });
}

TEST(CVNArithmeticInstruction, TheTargetTakesTheResult)
{
    // A String target gets an Integer, its string released.
    TCVNValue holder = S(u"shared text");
    // The last argument is the value the target holds before the instruction runs. The target and
    // holder share one string at that point, which makes the release visible in holder's count.
    TCVNValue result = RunBinary(eoMUL, itInteger, I(6), I(7), holder);
    EXPECT_TRUE(SameValue(result, I(42)));
    // A count of 1 means holder is the sole owner again. A target that merely overwrote its
    // payload with 42 would leave the count too high and the string would never be freed.
    EXPECT_EQ(holder.GetSharedCount(), 1);
    // Every Div stores a Double, also into an Integer target.
    EXPECT_TRUE(SameValue(RunBinary(eoDIV, itInteger, I(6), I(3), I(5)), D(2.0)));
    // The target held an Integer before, so the type tag has to change together with the payload;
    // otherwise the bits of 2.0 would be read as a huge Integer.
    EXPECT_TRUE(SameValue(RunBinary(eoDIV, itVariant, I(6), I(3), I(5)), D(2.0)));
    // A Variant target that held an Array takes the whole result and releases the array.
    TCVNValue array(TCVNValueArray{I(1), I(2)});
    EXPECT_TRUE(SameValue(RunBinary(eoMUL, itVariant, I(2), I(3), array), I(6)));
    // As with the string above, the count falls back to 1 only if the target gave up its share of
    // the array.
    EXPECT_EQ(array.GetSharedCount(), 1);
    // -0.0 survives the Double families.
    const TCVNValue negativeZero = RunBinary(eoMUL, itDouble, D(-1.0), D(0.0));
    // -0.0 == 0.0 is true in C++, so the sign bit has to be read to tell the two apart.
    EXPECT_TRUE(std::signbit(negativeZero.GetAsDouble()));
}

// The fixture's three numbers are the local slots of the target, the left and the right operand.
// When slots coincide, writing the target destroys an operand, so both operands must be read
// before the old value is released or overwritten.
TEST(CVNArithmeticInstruction, TargetThatIsAnOperand)
{
    {
        // X := X * Y
        TBinaryFixture f(eoMUL, itInteger, 1, 1, 2);
        f.Context.Local(1).SetInteger(6);
        f.Context.Local(2).SetInteger(7);
        f.Instruction->Execute(f.Context);
        EXPECT_TRUE(SameValue(f.Context.Local(1), I(42)));
    }
    {
        // S := S + S, twice
        TBinaryFixture f(eoADD, itString, 1, 1, 1);
        f.Context.Local(1) = S(u"ab");
        // The first run turns "ab" into "abab", the second doubles that to eight characters.
        // Source and destination are the same string, so an append that reallocates must not go on
        // reading from the old buffer.
        f.Instruction->Execute(f.Context);
        f.Instruction->Execute(f.Context);
        EXPECT_TRUE(SameValue(f.Context.Local(1), S(u"abababab")));
    }
    {
        // S := S + T appends in place, but never into a string another value shares.
        TBinaryFixture f(eoADD, itString, 1, 1, 2);
        f.Context.Local(1) = S(u"ab");
        // Copying the value shares the string rather than duplicating it, so an append in place
        // would also change what other holds.
        const TCVNValue other = f.Context.Local(1);
        f.Context.Local(2) = f.Context.Local(1); // T shares S's string too
        // The first run finds the string shared by three values and must give S one of its own.
        // The later runs can extend that one: "abab", "ababab", "abababab".
        for (int i = 0; i < 3; ++i)
            f.Instruction->Execute(f.Context);
        EXPECT_TRUE(SameValue(f.Context.Local(1), S(u"abababab")));
        // Both remaining holders must still read "ab". Had T grown along with S, the later appends
        // would also have been longer than two characters each.
        EXPECT_TRUE(SameValue(other, S(u"ab")));
        EXPECT_TRUE(SameValue(f.Context.Local(2), S(u"ab")));
        // The right operand converted: S := S + 1.5
        f.Context.Local(2).SetDouble(1.5);
        f.Instruction->Execute(f.Context);
        EXPECT_TRUE(SameValue(f.Context.Local(1), S(u"abababab1.5")));
    }
    {
        // S := T + S puts the right operand's old text last.
        TBinaryFixture f(eoADD, itString, 1, 2, 1);
        f.Context.Local(1) = S(u"cd");
        f.Context.Local(2) = S(u"ab");
        // The target is the right operand here, so appending in place is not possible. Storing T's
        // text in S first would lose "cd" and give "abab".
        f.Instruction->Execute(f.Context);
        EXPECT_TRUE(SameValue(f.Context.Local(1), S(u"abcd")));
    }
}

TEST(CVNArithmeticInstruction, ParamTargetLandsInTheFrameBeingBuilt)
{
    TTestContext context;
    // Pushes a frame that is still being filled for a call. Param addresses this new frame, while
    // Local keeps addressing the active one.
    context.PushStackFrame(nullptr, 3, 0);
    TExprSite node;
    node.ResultLocation = ioParam;
    // Index 2 is also the slot of the left operand in the active frame. An instruction that mixed
    // up the two frames would overwrite the 10 there instead of filling the parameter.
    node.ArgumentIndex = node.ResultIndex = 2;
    node.Own(orLeft, OperandSite(2, ioLocal));
    node.Own(orRight, OperandSite(3, ioGlobal));
    context.Local(2).SetInteger(10);
    context.Global(3).SetInteger(4);
    // The table is looked up by operation, family and the locations of target, left and right, in
    // that order. The locations here must agree with those set on the node, because the node
    // supplies the slot numbers.
    Known(InstructionTables->GetBinaryInstruction(eoSUB, itInteger, ioParam, ioLocal, ioGlobal))
        .Create(&node)
        ->Execute(context);
    EXPECT_TRUE(SameValue(context.Param(2), I(6)));
    // The left operand is intact, so 10 - 4 = 6 went to the new frame only.
    EXPECT_TRUE(SameValue(context.Local(2), I(10)));
}

TEST(CVNArithmeticInstruction, ExprTargetAndOperandsRunInOrder)
{
    TExprTargetFixture f(eoSUB, itInteger);
    // A logged operand records its name, then runs its action, which leaves the operand's value in
    // the given local slot. The instruction reads slot 7 afterwards, so the action has to fill
    // that slot.
    f.Node->Own(orLeft,
                LoggedOperand(f.Log, "left", 7, [](auto& AContext) { AContext.FActiveFrame[7].SetInteger(9); }));
    f.Node->Own(orRight, 
        LoggedOperand(f.Log, "right", 8, [](auto& AContext) { AContext.FActiveFrame[8].SetInteger(4); }));
    f.Create();
    f.Instruction->Execute(f.Context);
    // The target reference is evaluated before either operand. Subtraction makes swapped operands
    // visible as well: 9 - 4 is 5, while 4 - 9 would be -5.
    EXPECT_EQ(f.Log, (TEventLog{"target", "left", "right"}));
    EXPECT_TRUE(SameValue(f.Element1(), I(5)));
    // After a successful run the instruction is the current one, so an error in its own arithmetic
    // is reported at its node.
    EXPECT_EQ(f.Context.FInstruction, f.Instruction.get());
}

TEST(CVNArithmeticInstruction, AFailingLeftOperandStopsEverything)
{
    TExprTargetFixture f(eoADD, itVariant);
    f.Node->Own(orLeft, LoggedOperand(f.Log, "left", 7, [](auto&) { throw ECVNExecutionException(u"left failed"); }));
    f.Node->Own(orRight, LoggedOperand(f.Log, "right", 8, [](auto&) {}));
    f.Create();
    ExpectError([&] { f.Instruction->Execute(f.Context); }, u"left failed");
    EXPECT_EQ(f.Log, (TEventLog{"target", "left"}));
    // The element still has its initial 200, although its reference had already been taken when
    // the left operand failed.
    EXPECT_TRUE(SameValue(f.Element1(), I(200)));
    // The instruction does not make itself current before its left operand has finished, so an
    // error raised inside a nested operand is not attributed to the enclosing operation.
    EXPECT_NE(f.Context.FInstruction, f.Instruction.get());
}

TEST(CVNArithmeticInstruction, AFailingTargetReferenceRunsNoOperand)
{
    TExprTargetFixture f(eoADD, itInteger);
    // Global 6 supplies the element index of the target.
    f.Context.Global(6).SetInteger(2); // past the end
    f.Node->Own(orLeft, LoggedOperand(f.Log, "left", 7, [](auto&) {}));
    f.Node->Own(orRight, LoggedOperand(f.Log, "right", 8, [](auto&) {}));
    f.Create();
    ExpectError([&] { f.Instruction->Execute(f.Context); }, u"Index out of bounds (2)");
    // The failing reference has logged its name, but no operand follows. Side effects of the
    // operands must not happen when the target does not exist.
    EXPECT_EQ(f.Log, (TEventLog{"target"}));
}

// The nested operands may change the array that holds the target element: the result lands in the element if it
// still exists (wherever its storage has moved) and is an error if it does not.
TEST(CVNArithmeticInstruction, TheTargetSurvivesWhatTheOperandsDo)
{
    {
        TExprTargetFixture f(eoADD, itInteger);
        // The insertion point is 2, behind the target, so the target keeps index 1 while the
        // array's storage moves. A raw pointer to the element taken before this operand ran would
        // now dangle.
        f.Node->Own(orLeft, LoggedOperand(f.Log, "left", 7, [](auto& AContext) {
            // Grows the array far enough to move its elements.
            AContext.FGlobals[5].InsertIntoArray(TCVNValue(TCVNValueArray(1000, I(0))), 2);
            AContext.FActiveFrame[7].SetInteger(1);
        }));
        f.Node->Own(orRight, 
            LoggedOperand(f.Log, "right", 8, [](auto& AContext) { AContext.FActiveFrame[8].SetInteger(2); }));
        f.Create();
        f.Instruction->Execute(f.Context);
        // 1 + 2 = 3 is read back through the array itself, so the write must have reached the new
        // storage and not the old.
        EXPECT_TRUE(SameValue(f.Element1(), I(3)));
    }
    {
        TExprTargetFixture f(eoADD, itInteger);
        // The left operand is a plain local slot that needs no nested run; only the right one acts
        // on the array.
        f.Node->Own(orLeft, OperandSite(7, ioLocal));
        f.Node->Own(orRight, LoggedOperand(f.Log, "right", 8, [](auto& AContext) {
            AContext.FGlobals[5].Undefine(); // the last holder of the array lets it go
            AContext.FActiveFrame[8].SetInteger(2);
        }));
        // Built by hand instead of with Create, because the table entry has to match this mix of a
        // local left operand and a nested right one.
        f.Instruction = Known(InstructionTables->GetBinaryInstruction(eoADD, itInteger, ioExpr, ioLocal, ioExpr))
                            .Create(f.Node.get());
        f.Context.Local(7).SetInteger(1);
        // The reference outlives the array's last holder. On the write, index 1 is checked again
        // and no longer exists, so the sum is never stored.
        ExpectError([&] { f.Instruction->Execute(f.Context); }, u"Index out of bounds (1)");
    }
}

TEST(CVNArithmeticInstruction, AMemberTargetWhoseObjectIsFreedIsNotWritten)
{
    TTestContext context;
    context.SetHeapStackCount(1);
    auto declaration = MakeClass(2);
    // Global 5 receives the instance and is the qualifier through which the target member is
    // reached.
    context.CreateClassInstance(declaration.get(), &context.Global(5));
    TExprSite member;
    member.Own(orQualifier, OperandSite(5, ioGlobal));
    member.MemberIndex = 1;
    TExprSite target;
    // The lambda captures member by reference, so member has to stay alive as long as the
    // instruction that uses the reference it makes.
    target.MakeReference = [&] {
        return InstructionTables->GetMemberReferenceInstruction(ioGlobal)->CreateReference(&member);
    };
    TExprSite node;
    // The target is only pointed to, not owned by the node, unlike the operands handed over with
    // Own. It must outlive the node's use.
    node.Operands[orTarget] = &target;
    node.Own(orLeft, OperandSite(7, ioLocal));
    node.Own(orRight, OperandSite(8, ioExpr));
    // Nested runs as the right operand, after the target reference has been taken. It frees the
    // object that this reference leads to and then still delivers a valid operand value, so the
    // failure can come only from the write.
    static_cast<TExprSite&>(*node.Operands[orRight]).Nested = [](TCVNExecutionContextBase& AContext) {
        AContext.FreeClassInstance(AContext.FGlobals[5]);
        AContext.FActiveFrame[8].SetInteger(1);
    };
    const auto instruction =
        Known(InstructionTables->GetBinaryInstruction(eoADD, itInteger, ioExpr, ioLocal, ioExpr)).Create(&node);
    context.Local(7).SetInteger(1);
    // The reference has to check the instance again just before storing. Relying on the check made
    // when it was taken would write 1 + 1 into freed memory.
    ExpectError([&] { instruction->Execute(context); }, u"Invalid instance reference");
}

} // namespace
