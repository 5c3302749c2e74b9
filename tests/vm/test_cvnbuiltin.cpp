// The built-in call frame (argument frame, targets, order, errors leaving the frame pushed) and the numeric, string,
// sequence and conversion built-ins on their edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/cvnlocaletext.h"
#include "tests/vm/vmbuiltinkit.h"
#include "tests/vm/vmoperators.h"
#include "tests/vm/vmstatementkit.h"
#include "tests/vm/vmtesthelpers.h"

using namespace vmtest;

namespace {

using vmtest::Int64Min;
using vmtest::Int64Max;

using vmtest::I;
using vmtest::D;
using vmtest::S;
using vmtest::C;
using vmtest::B;
// Takes the elements by value and moves them into the new value, so a braced list in a table row
// becomes an Array value.
TCVNValue A(TCVNValueArray AElements) { return TCVNValue(std::move(AElements)); }

// One call and its expected outcome. Name is the instruction class the runner looks up, and
// Arguments are in call order, empty for a built-in without arguments such as Pi.
struct TRow {
    const char* Name;
    std::vector<TCVNValue> Arguments;
    Expect Outcome;
};

// Runs all rows on one runner, so a row that fails must not disturb the ones after it. LeftFrames
// is expected to be 1 after an error and 0 after a success in whatever order the rows come, which
// means that it describes the latest run and does not add up.
void CheckRows(const std::vector<TRow>& ARows)
{
    TBuiltinRunner runner;
    for (const TRow& row : ARows) {
        const Expect got = runner.Run(row.Name, row.Arguments);
        // The arguments are put into the failure messages because many rows share a class name.
        std::string arguments;
        for (const TCVNValue& argument : row.Arguments)
            arguments += Describe(argument) + "; ";
        // EXPECT is used instead of ASSERT so that a wrong row is reported and the remaining rows
        // still run.
        if (!row.Outcome.IsOk) {
            EXPECT_FALSE(got.IsOk) << row.Name << "(" << arguments << ") gave " << Describe(got.Value);
            EXPECT_EQ(UTF8(got.Error), UTF8(row.Outcome.Error)) << row.Name << "(" << arguments << ")";
            EXPECT_EQ(runner.LeftFrames, 1) << row.Name << ": an error leaves the built-in's frame pushed";
            // A row that expects an error has no result value, so the value checks below do not
            // apply to it.
            continue;
        }
        EXPECT_TRUE(got.IsOk) << row.Name << "(" << arguments << ") raised " << UTF8(got.Error);
        EXPECT_TRUE(SameValue(got.Value, row.Outcome.Value))
            << row.Name << "(" << arguments << ") gave " << Describe(got.Value) << ", not "
            << Describe(row.Outcome.Value);
        // A successful call has to pop the frame it pushed for its arguments.
        EXPECT_EQ(runner.LeftFrames, 0) << row.Name;
    }
}

const String InvalidOp = u"Invalid floating point operation";

TEST(CVNBuiltinNumeric, EdgeCases)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Abs(Int64Min) has no positive counterpart in 64 bits and wraps to itself. Round takes ties
    // to the even neighbour: 0.5 gives 0, while 1.5 and 2.5 both give 2. The Integer range is
    // lopsided: -2^63 is Int64Min and passes, 2^63 is one above Int64Max and fails. Exp(1000)
    // overflows but Exp(-1000) quietly gives 0. 1.0 / 3 is not a whole exponent, so -8 raised to
    // it has no real result. 1e307 radians are about 5.7e308 degrees, beyond the largest Double.
    CheckRows({
        {"TCVNIntegerAbsInstruction", {I(Int64Min)}, Ok(I(Int64Min))},
        {"TCVNIntegerAbsInstruction", {I(-7)}, Ok(I(7))},
        {"TCVNIntegerAbsInstruction", {S(u"-5")}, Ok(I(5))},
        {"TCVNIntegerAbsInstruction", {TCVNValue()}, Undef()},
        {"TCVNIntegerAbsInstruction", {D(2.5)}, Conv()},
        {"TCVNDoubleAbsInstruction", {D(-0.0)}, Ok(D(0.0))},
        {"TCVNDoubleAbsInstruction", {I(-3)}, Ok(D(3.0))},
        {"TCVNVariantAbsInstruction", {S(u"-5")}, Ok(I(5))},
        {"TCVNVariantAbsInstruction", {D(-2.5)}, Ok(D(2.5))},
        {"TCVNVariantAbsInstruction", {B(true)}, Ok(I(1))},
        {"TCVNVariantAbsInstruction", {TCVNValue()}, Undef()},
        {"TCVNRoundInstruction", {D(0.5)}, Ok(I(0))},
        {"TCVNRoundInstruction", {D(1.5)}, Ok(I(2))},
        {"TCVNRoundInstruction", {D(-1.5)}, Ok(I(-2))},
        {"TCVNRoundInstruction", {D(2.5)}, Ok(I(2))},
        {"TCVNRoundInstruction", {D(-2.5)}, Ok(I(-2))},
        {"TCVNRoundInstruction", {D(-9223372036854775808.0)}, Ok(I(Int64Min))},
        {"TCVNRoundInstruction", {D(9223372036854775808.0)}, Error(InvalidOp)},
        {"TCVNRoundInstruction", {D(nan)}, Error(InvalidOp)},
        {"TCVNCeilInstruction", {D(1.2)}, Ok(I(2))},
        {"TCVNCeilInstruction", {D(-1.2)}, Ok(I(-1))},
        {"TCVNFloorInstruction", {D(-1.2)}, Ok(I(-2))},
        // The whole 64-bit result, not its low 32 bits.
        {"TCVNCeilInstruction", {D(3000000000.5)}, Ok(I(3000000001))},
        {"TCVNFloorInstruction", {D(-3000000000.5)}, Ok(I(-3000000001))},
        {"TCVNCeilInstruction", {D(1e19)}, Error(InvalidOp)},
        {"TCVNFloorInstruction", {D(-1e19)}, Error(InvalidOp)},
        {"TCVNFloorInstruction", {D(nan)}, Error(InvalidOp)},
        {"TCVNSqrtInstruction", {D(-1)}, Error(InvalidOp)},
        {"TCVNSqrtInstruction", {I(16)}, Ok(D(4))},
        {"TCVNLnInstruction", {D(0)}, Error(u"Floating point division by zero")},
        {"TCVNLnInstruction", {D(-1)}, Error(InvalidOp)},
        {"TCVNExpInstruction", {D(1000)}, Error(u"Floating point overflow")},
        {"TCVNExpInstruction", {D(-1000)}, Ok(D(0))},
        {"TCVNPowerInstruction", {D(0), D(-1)}, Error(u"Floating point division by zero")},
        {"TCVNPowerInstruction", {D(10), D(400)}, Error(u"Floating point overflow")},
        {"TCVNPowerInstruction", {D(-8), D(1.0 / 3)}, Error(InvalidOp)},
        {"TCVNPowerInstruction", {D(2), D(10)}, Ok(D(1024))},
        {"TCVNArcSinInstruction", {D(2)}, Error(InvalidOp)},
        {"TCVNArcCosInstruction", {D(-1.5)}, Error(InvalidOp)},
        {"TCVNArcTan2Instruction", {D(1), D(0)}, Ok(D(M_PI / 2))},
        {"TCVNDegreesInstruction", {D(M_PI)}, Ok(D(180))},
        {"TCVNDegreesInstruction", {D(1e307)}, Error(u"Floating point overflow")},
        {"TCVNRadiansInstruction", {D(180)}, Ok(D(3.141592653589793))},
        {"TCVNPiInstruction", {}, Ok(D(3.141592653589793))},
        {"TCVNIntegerMaxInstruction", {I(3), I(5)}, Ok(I(5))},
        {"TCVNIntegerMinInstruction", {I(5), I(5)}, Ok(I(5))},
        // Variant: Double when either side is one.
        {"TCVNVariantMaxInstruction", {I(2), D(2.0)}, Ok(D(2))},
        {"TCVNVariantMaxInstruction", {I(2), S(u"7")}, Ok(I(7))},
        {"TCVNVariantMinInstruction", {D(1.5), I(1)}, Ok(D(1))},
        {"TCVNVariantMaxInstruction", {TCVNValue(), I(1)}, Undef()},
        {"TCVNRandomTwoArgumentInstruction", {I(10), I(10)}, Ok(I(10))},
    });
}

// Equal arguments: Max and Min both give argument 1; for Doubles the sign of zero shows which one came back. An
// unordered pair gives argument 1 for Max and argument 0 for Min.
TEST(CVNBuiltinNumeric, MaxMinChooseByTheRule)
{
    TBuiltinRunner runner;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const char* name : {"TCVNDoubleMaxInstruction", "TCVNDoubleMinInstruction"}) {
        // The zeros compare equal, so the sign is the only trace of which one was chosen. Both
        // built-ins must return the second argument, -0.0.
        const Expect got = runner.Run(name, {D(0.0), D(-0.0)});
        // ASSERT ends the test here, because the value read on the next line has no meaning after
        // an error.
        ASSERT_TRUE(got.IsOk);
        EXPECT_TRUE(std::signbit(got.Value.GetAsDouble())) << name;
    }
    // These four checks fit a Max that takes argument 0 only if it is greater, and a Min that
    // takes argument 1 if argument 0 is greater or equal. A comparison with NaN is false, so Max
    // falls to argument 1 and Min to argument 0. Rewriting either with the opposite comparison
    // would change the NaN or the zero cases.
    EXPECT_TRUE(std::isnan(runner.Run("TCVNDoubleMaxInstruction", {D(1), D(nan)}).Value.GetAsDouble()));
    EXPECT_EQ(runner.Run("TCVNDoubleMaxInstruction", {D(nan), D(1)}).Value.GetAsDouble(), 1.0);
    EXPECT_TRUE(std::isnan(runner.Run("TCVNDoubleMinInstruction", {D(nan), D(1)}).Value.GetAsDouble()));
    EXPECT_EQ(runner.Run("TCVNDoubleMinInstruction", {D(1), D(nan)}).Value.GetAsDouble(), 1.0);
}

TEST(CVNBuiltinNumeric, RandomRanges)
{
    TBuiltinRunner runner;
    // Set once a draw exceeds 2^31 - 1, the largest value a 31-bit generator can give.
    bool above31 = false;
    for (int i = 0; i < 10000; ++i) {
        // The range is 2^32 wide and leaves out its upper bound. About half of evenly spread draws
        // lie above 2^31 - 1, so ten thousand draws without one would mean that the width had been
        // cut.
        const int64_t wide = runner.Run("TCVNRandomTwoArgumentInstruction", {I(0), I(4294967296)}).Value.GetAsInteger();
        ASSERT_TRUE(wide >= 0 && wide < 4294967296);
        above31 = above31 || wide > 2147483647;
        // The bounds are given in reverse order. The smaller one is still included and the larger
        // one excluded, so Random(5, 1) gives 1 to 4.
        const int64_t small = runner.Run("TCVNRandomTwoArgumentInstruction", {I(5), I(1)}).Value.GetAsInteger();
        ASSERT_TRUE(small >= 1 && small <= 4) << small;
        const int64_t any = runner.Run("TCVNRandomInstruction", {}).Value.GetAsInteger();
        ASSERT_TRUE(any >= 0 && any < Int64Max);
        // More than 2^63 values wide, so the unsigned width is needed.
        const int64_t from = runner.Run("TCVNRandomOneArgumentInstruction", {I(-10)}).Value.GetAsInteger();
        // From -10 up to but not including Int64Max there are 2^63 - 1 + 10 = 2^63 + 9 values. As
        // a signed 64-bit number this width would be negative.
        ASSERT_TRUE(from >= -10 && from < Int64Max);
    }
    // Checked after the loop, since a single draw is allowed to be small.
    EXPECT_TRUE(above31);
}

// ---- The call frame -------------------------------------------------------------------------------------------------

// A built-in that is an argument of an enclosing call writes its result into the enclosing call's frame (the frame
// being built before it pushed its own), at its argument position.
TEST(CVNBuiltinFrame, ParamTargetIsTheEnclosingFrame)
{
    TTestContext context;
    context.Local(3) = I(-4);
    TBuiltinCallSite node;
    node.ResultLocation = ioParam;
    node.ResultIndex = 2;
    // Argument 0 is read from local slot 3. The built-in gets its own copy in its own frame.
    node.AddArgument(LocalArgument(0, 3));
    const TCVNIntegerAbsInstruction abs(&node);
    // Has to be pushed before Execute: the built-in takes the frame that is current on entry as
    // the place for a parameter result.
    context.PushStackFrame(nullptr, 4, 0); // the enclosing call's frame
    // The frame pointer and the depth are both saved, so that the checks below can show that the
    // built-in removed its own frame and made exactly this one current again.
    TCVNValue* const enclosing = context.FCurrentFrame;
    const int32_t depth = context.FStackDepth;
    abs.Execute(context);
    EXPECT_EQ(context.FStackDepth, depth);
    EXPECT_EQ(context.FCurrentFrame, enclosing);
    EXPECT_TRUE(SameValue(enclosing[2], I(4)));
    // The built-in's own argument also has position 0. Had it been put into the enclosing frame,
    // this slot would hold -4.
    EXPECT_TRUE(enclosing[0].IsUndefined());
    // Abs must not negate its source in place; the caller's variable keeps -4.
    EXPECT_TRUE(SameValue(context.Local(3), I(-4)));
}

// Abs(Round(x)): the inner built-in's result lands in the outer one's argument slot.
TEST(CVNBuiltinFrame, BuiltinAsArgumentOfABuiltin)
{
    TTestContext context;
    context.Local(3) = D(-2.5);
    TBuiltinCallSite inner, outer;
    // Result index 0 is the outer built-in's only argument position. While the inner one runs, the
    // outer frame is the one being built, so the parameter result goes there.
    inner.ResultLocation = ioParam;
    inner.ResultIndex = 0;
    inner.AddArgument(LocalArgument(0, 3));
    const TCVNRoundInstruction round(&inner);
    outer.ResultIndex = 4;
    // The action stands in for a nested call: it runs Round at the moment the outer built-in
    // evaluates argument 0. round is captured by reference and must outlive the outer call.
    outer.AddArgument(
        ActionArgument(0, [&round](TCVNExecutionContextBase& AContext) { round.Execute(AContext); }));
    const int32_t depth = context.FStackDepth;
    // Round(-2.5) takes the tie to the even -2, and Abs makes it 2. The result is an Integer
    // because Round already delivered one, although the input was a Double.
    TCVNVariantAbsInstruction(&outer).Execute(context);
    EXPECT_TRUE(SameValue(context.Local(4), I(2)));
    // Two frames were pushed, one inside the other, and both have to be gone.
    EXPECT_EQ(context.FStackDepth, depth);
}

TEST(CVNBuiltinFrame, GlobalTargetAndDroppedResult)
{
    TTestContext context;
    TBuiltinCallSite toGlobal, dropped;
    toGlobal.ResultLocation = ioGlobal;
    toGlobal.ResultIndex = 5;
    // No target at all, as when a function is called as a statement. The result is computed and
    // then dropped.
    dropped.ResultLocation = ioNone;
    TCVNPiInstruction(&toGlobal).Execute(context);
    EXPECT_TRUE(SameValue(context.Global(5), D(3.141592653589793)));
    const int32_t depth = context.FStackDepth;
    TCVNPiInstruction(&dropped).Execute(context);
    // The frame has to be popped even when there is no place for the result, or repeated calls
    // would use up the stack.
    EXPECT_EQ(context.FStackDepth, depth);
}

// The target's reference runs before the arguments, the arguments left to right, and the target is held: an
// argument that removes the target element makes "Index out of bounds" instead of a write into freed storage. A
// typed write replaces a value of another type.
TEST(CVNBuiltinFrame, ExprTargetOrderAndHold)
{
    TTestContext context;
    TEventLog log;
    // The target element starts as a String, so writing an Integer into it also tests that the old
    // value is replaced together with its type.
    context.Global(6) = A({S(u"old"), I(2)});
    context.Global(7) = I(0);
    auto element = ElementSite(OperandSite(6, ioGlobal), OperandSite(7, ioGlobal));
    TExprSite target;
    // Wraps the real element reference in one that logs "target", so that its place in the order
    // can be compared with the arguments. The lambda captures log and element by reference, and
    // both must outlive the calls.
    target.MakeReference = [&] {
        return std::make_unique<TRecordingReference>(
            log, "target",
            InstructionTables->GetElementReferenceInstruction(ioGlobal, ioGlobal)->CreateReference(element.get()));
    };
    // Captured by reference in argument 1, so one instruction can run first with the array intact
    // and then with the element removed.
    bool shrink = false;
    TBuiltinCallSite node;
    node.ResultLocation = ioExpr;
    node.Operands[orTarget] = &target;
    node.AddArgument(ActionArgument(0, [&](TCVNExecutionContextBase& AContext) {
        log.push_back("arg0");
        // An argument writes its value into the built-in's own frame, which is the current one
        // while the arguments are evaluated.
        AContext.FCurrentFrame[0] = I(7);
    }));
    node.AddArgument(ActionArgument(1, [&](TCVNExecutionContextBase& AContext) {
        log.push_back("arg1");
        // By now the target reference has been taken with index 0 valid. Assigning an empty array
        // takes that element away under the held reference.
        if (shrink)
            AContext.FGlobals[6] = A({});
        AContext.FCurrentFrame[1] = I(9);
    }));
    const TCVNIntegerMaxInstruction max(&node);
    max.Execute(context);
    EXPECT_EQ(log, (TEventLog{"target", "arg0", "arg1"}));
    // Max(7, 9) = 9 replaces the String, and the neighbouring element keeps its 2.
    EXPECT_TRUE(SameValue(context.Global(6), A({I(9), I(2)})));
    shrink = true;
    const int32_t depth = context.FStackDepth;
    ExpectError([&] { max.Execute(context); }, u"Index out of bounds (0)");
    // The error comes when the result is written, while the argument frame is still on the stack.
    // Removing that frame is left to whoever handles the error.
    EXPECT_EQ(context.FStackDepth, depth + 1);
}

// The built-in made current before it reads its arguments, so its errors are reported at its node; the target is
// left as it was.
TEST(CVNBuiltinFrame, ErrorsFindTheInstructionAndLeaveTheTarget)
{
    TBuiltinRunner runner;
    const TCVNInstruction& sqrt = runner.Instruction("TCVNSqrtInstruction", 1);
    // A String in the result slot makes an early write visible, since clearing or converting the
    // target before the square root succeeds would destroy it.
    runner.Context.Local(TBuiltinRunner::ResultSlot) = S(u"kept");
    runner.Context.Local(TBuiltinRunner::FirstArgumentSlot) = D(-1);
    ExpectError([&] { sqrt.Execute(runner.Context); }, InvalidOp);
    // Compared by address: the context has to name this very instruction when the error is raised.
    EXPECT_EQ(runner.Context.FInstruction, &sqrt);
    EXPECT_TRUE(SameValue(runner.Context.Local(TBuiltinRunner::ResultSlot), S(u"kept")));
}

// The frame Sqrt(-1) leaves pushed is unwound by the except block, whose handler runs at the depth where it started.
TEST(CVNBuiltinFrame, HandlerUnwindsTheFrameLeftPushed)
{
    TProgramKit kit;
    TTestContext context;
    TBuiltinCallSite node;
    node.ResultIndex = 1;
    node.AddArgument(LocalArgument(0, 2));
    context.Local(1) = S(u"kept");
    context.Local(2) = D(-1);
    const TCVNSqrtInstruction sqrt(&node);
    const int32_t depth = context.FStackDepth;
    // A value no real depth has. If the handler never ran, the depth check below would fail
    // instead of passing by chance.
    int32_t handlerDepth = -1;
    // TryExcept takes the handler first and the protected block second, so the code that runs
    // first is written last.
    const auto program = kit.TryExcept(kit.Do([&](TCVNExecutionContextBase& AContext) {
        handlerDepth = AContext.FStackDepth;
        kit.Log.push_back(UTF8(AContext.GetRaisedMessage()));
    }),
                                       kit.Do([&](TCVNExecutionContextBase& AContext) { sqrt.Execute(AContext); }));
    program->Execute(context);
    // The depth was recorded inside the handler, so this shows that the extra frame was removed
    // before the handler began, not merely by the end of the program.
    EXPECT_EQ(handlerDepth, depth);
    EXPECT_EQ(context.FStackDepth, depth);
    // A single entry means the handler ran exactly once, and with the message of the original
    // error.
    EXPECT_EQ(kit.Log, (std::vector<std::string>{"Invalid floating point operation"}));
    // The unwound call must not have touched its target.
    EXPECT_TRUE(SameValue(context.Local(1), S(u"kept")));
}

TEST(CVNBuiltinFrame, EveryNamedClassIsMade)
{
    TBuiltinCallSite node;
    // An unknown name gives a null pointer rather than an exception, so a caller has to check the
    // result before using it.
    EXPECT_EQ(CreateBuiltinInstruction("TCVNNoSuchInstruction", &node), nullptr);
    // Samples names with differing argument counts, among them a property lookup and a Variant
    // copy.
    for (const char* name : {"TCVNIntegerAbsInstruction", "TCVNRandomTwoArgumentInstruction",
                             "TCVNLookupPropertyNameInstruction", "TCVNCopyVariantThreeArgumentInstruction"})
        EXPECT_NE(CreateBuiltinInstruction(name, &node), nullptr) << name;
}

// ---- Strings, sequences, conversions --------------------------------------------------------------------------------

TEST(CVNBuiltinString, CopyAndLength)
{
    const TCVNValue array = A({I(10), I(20), I(30)});
    // String positions count from 1 and array positions from 0. A String start below 1 is treated
    // as 1, so Copy("abc", -5, 2) is "ab", and a start past the end gives an empty text. Arrays
    // also pull a negative start up to their first element, but a start at or past the length is
    // an error, even 0 for an empty array. A count that is too large is cut and a negative one
    // gives an empty result. The Variant form copies a non-array as text: 12345 from position 2
    // for 2 characters is "23".
    CheckRows({
        {"TCVNCopyStringThreeArgumentInstruction", {S(u"abcdef"), I(0), I(3)}, Ok(S(u"abc"))},
        {"TCVNCopyStringTwoArgumentInstruction", {S(u"abcdef"), I(5)}, Ok(S(u"ef"))},
        {"TCVNCopyStringTwoArgumentInstruction", {S(u"abc"), I(4)}, Ok(S(u""))},
        {"TCVNCopyStringThreeArgumentInstruction", {S(u"abc"), I(2), I(-1)}, Ok(S(u""))},
        {"TCVNCopyStringThreeArgumentInstruction", {S(u"abc"), I(-5), I(2)}, Ok(S(u"ab"))},
        // Positions use their low 32 bits: 2^32 + 2 is 2.
        {"TCVNCopyStringTwoArgumentInstruction", {S(u"abc"), I(4294967298)}, Ok(S(u"bc"))},
        {"TCVNCopyStringInstruction", {C(u'x')}, Ok(S(u"x"))},
        {"TCVNCopyStringInstruction", {I(42)}, Ok(S(u"42"))},
        {"TCVNCopyArrayTwoArgumentInstruction", {array, I(1)}, Ok(A({I(20), I(30)}))},
        {"TCVNCopyArrayThreeArgumentInstruction", {array, I(1), I(5)}, Ok(A({I(20), I(30)}))},
        {"TCVNCopyArrayThreeArgumentInstruction", {array, I(1), I(-2)}, Ok(A({}))},
        {"TCVNCopyArrayThreeArgumentInstruction", {array, I(1), I(-1)}, Ok(A({}))},
        {"TCVNCopyVariantThreeArgumentInstruction", {array, I(0), I(-1)}, Ok(A({}))},
        {"TCVNCopyArrayTwoArgumentInstruction", {array, I(3)}, Error(u"Index out of bounds (3)")},
        {"TCVNCopyArrayTwoArgumentInstruction", {array, I(-1)}, Ok(array)},
        {"TCVNCopyArrayTwoArgumentInstruction", {A({}), I(0)}, Error(u"Index out of bounds (0)")},
        {"TCVNCopyArrayInstruction", {array}, Ok(array)},
        {"TCVNCopyArrayInstruction", {S(u"no array")}, Ok(A({}))},
        {"TCVNCopyVariantThreeArgumentInstruction", {I(12345), I(2), I(2)}, Ok(S(u"23"))},
        {"TCVNCopyVariantThreeArgumentInstruction", {array, I(0), I(2)}, Ok(A({I(10), I(20)}))},
        {"TCVNCopyVariantInstruction", {TCVNValue()}, Undef()},
        {"TCVNStringLengthInstruction", {S(u"h\u00E9")}, Ok(I(2))},
        {"TCVNStringLengthInstruction", {C(u'x')}, Ok(I(1))},
        {"TCVNStringLengthInstruction", {I(5)}, Conv()},
        {"TCVNArrayLengthInstruction", {array}, Ok(I(3))},
        {"TCVNArrayLengthInstruction", {S(u"abc")}, Conv()},
        {"TCVNVariantLengthInstruction", {C(u'x')}, Ok(I(1))},
        {"TCVNVariantLengthInstruction", {array}, Ok(I(3))},
        {"TCVNVariantLengthInstruction", {TCVNValue()}, Undef()},
    });
}

// A copied array is new storage: a write into it leaves the source alone.
TEST(CVNBuiltinString, CopiedArrayIsItsOwn)
{
    TBuiltinRunner runner;
    // Contains a nested array, so the comparison at the end covers the inner level as well as the
    // outer one.
    TCVNValue source = A({I(1), A({I(2)})});
    TCVNValue copy = runner.Run("TCVNCopyArrayInstruction", {source}).Value;
    // Changes the first element of the copy. If copy and source still shared storage, the source
    // would now start with 99.
    copy.SetArrayValue(0, I(99));
    EXPECT_TRUE(SameValue(source, A({I(1), A({I(2)})})));
}

TEST(CVNBuiltinString, SearchSplitJoin)
{
    // Pos and RPos count from 1 and return 0 for no match. A start position for RPos is where the
    // backward search begins: in "abcb" from 3 it finds the "b" at 2, and 99 is reduced to the
    // length. An empty pattern gives 0 with Pos but the text length with RPos. Split keeps a
    // leading and an inner empty part but drops a trailing one, and its limit discards the
    // remainder: "a,b,c" with 2 gives "a" and "b". Without a separator it yields Char values, not
    // Strings.
    CheckRows({
        {"TCVNPosInstruction", {S(u"b"), S(u"abcb")}, Ok(I(2))},
        {"TCVNPosThreeArgumentInstruction", {S(u"b"), S(u"abcb"), I(3)}, Ok(I(4))},
        {"TCVNPosInstruction", {S(u""), S(u"abc")}, Ok(I(0))},
        {"TCVNPosThreeArgumentInstruction", {S(u"b"), S(u"abc"), I(0)}, Ok(I(0))},
        {"TCVNPosThreeArgumentInstruction", {S(u"bc"), S(u"abc"), I(3)}, Ok(I(0))},
        {"TCVNPosInstruction", {S(u"abcd"), S(u"abc")}, Ok(I(0))},
        {"TCVNRPosInstruction", {S(u"b"), S(u"abcb")}, Ok(I(4))},
        {"TCVNRPosThreeArgumentInstruction", {S(u"b"), S(u"abcb"), I(3)}, Ok(I(2))},
        {"TCVNRPosInstruction", {S(u"x"), S(u"abc")}, Ok(I(0))},
        {"TCVNRPosInstruction", {S(u""), S(u"abc")}, Ok(I(3))},
        {"TCVNRPosThreeArgumentInstruction", {S(u"c"), S(u"abc"), I(99)}, Ok(I(3))},
        {"TCVNRPosThreeArgumentInstruction", {S(u"a"), S(u"abc"), I(-1)}, Ok(I(0))},
        {"TCVNSplitTwoArgumentInstruction", {S(u"a,b,,c"), S(u",")}, Ok(A({S(u"a"), S(u"b"), S(u""), S(u"c")}))},
        {"TCVNSplitThreeArgumentInstruction", {S(u"a,b,c"), S(u","), I(2)}, Ok(A({S(u"a"), S(u"b")}))},
        {"TCVNSplitInstruction", {S(u"ab")}, Ok(A({C(u'a'), C(u'b')}))},
        {"TCVNSplitTwoArgumentInstruction", {S(u""), S(u",")}, Ok(A({}))},
        {"TCVNSplitTwoArgumentInstruction", {S(u"a,"), S(u",")}, Ok(A({S(u"a")}))},
        {"TCVNSplitTwoArgumentInstruction", {S(u",a"), S(u",")}, Ok(A({S(u""), S(u"a")}))},
        {"TCVNJoinTwoArgumentInstruction", {A({I(1), I(2), I(3)}), S(u", ")}, Ok(S(u"1, 2, 3"))},
        {"TCVNJoinInstruction", {A({})}, Ok(S(u""))},
        {"TCVNJoinInstruction", {A({S(u"a"), TCVNValue()})}, Undef()},
    });
}

TEST(CVNBuiltinString, CaseAndComparison)
{
    // CompareStr returns the difference of the first unequal UTF-16 units, so "a" against "c" is
    // -2, and U+FFFF against "a" is 65535 - 97 = 65438. Reading the units as signed 16-bit numbers
    // would turn that last one negative. The forms without a locale fold only ASCII letters: "b"
    // becomes "B", while the a with umlaut stays as it is and never equals its capital.
    CheckRows({
        {"TCVNCompareStrInstruction", {S(u"a"), S(u"b")}, Ok(I(-1))},
        {"TCVNCompareStrInstruction", {S(u"ab"), S(u"a")}, Ok(I(1))},
        {"TCVNCompareStrInstruction", {S(u"a"), S(u"c")}, Ok(I(-2))},
        {"TCVNCompareStrInstruction", {S(u"\uFFFF"), S(u"a")}, Ok(I(0xFFFF - 'a'))},
        {"TCVNCompareTextInstruction", {S(u"ABC"), S(u"abd")}, Ok(I(-1))},
        {"TCVNCompareTextInstruction", {S(u"abc"), S(u"A")}, Ok(I(1))},
        {"TCVNSameTextInstruction", {S(u"Stra\u00DFe"), S(u"STRASSE")}, Ok(B(false))},
        {"TCVNSameTextInstruction", {S(u"Hello"), S(u"hELLO")}, Ok(B(true))},
        {"TCVNSameTextInstruction", {S(u"\u00E4"), S(u"\u00C4")}, Ok(B(false))},
        {"TCVNSameStrInstruction", {S(u"a"), C(u'a')}, Ok(B(true))},
        {"TCVNUpperCaseInstruction", {S(u"\u00E4b")}, Ok(S(u"\u00E4B"))},
        {"TCVNLowerCaseInstruction", {S(u"\u00C4B")}, Ok(S(u"\u00C4b"))},
        {"TCVNUpperCaseInstruction", {I(1)}, Ok(S(u"1"))},
    });
}

// The locale forms under a fixed locale: full case mapping and the locale's collation.
TEST(CVNBuiltinString, LocaleForms)
{
    // The text locale is shared state outside this test, so the old one is kept and put back at
    // the end.
    const std::string before = GetTextLocale();
    SetTextLocale("de_DE");
    // Full mapping can change the length: one sharp s becomes "SS". The comparisons return -1, 0
    // or 1 here rather than a difference of code units. The Str forms tell case apart, with "a"
    // before "A", while the Text forms ignore case but still respect accents.
    CheckRows({
        {"TCVNLocaleUpperCaseInstruction", {S(u"\u00E4b")}, Ok(S(u"\u00C4B"))},
        {"TCVNLocaleUpperCaseInstruction", {S(u"stra\u00DFe")}, Ok(S(u"STRASSE"))},
        {"TCVNLocaleLowerCaseInstruction", {S(u"\u00C4B")}, Ok(S(u"\u00E4b"))},
        // Collation: "ä" sorts with "a", before "b"; ordinal order would put it after "z".
        {"TCVNLocaleCompareStrInstruction", {S(u"\u00E4"), S(u"b")}, Ok(I(-1))},
        {"TCVNLocaleCompareStrInstruction", {S(u"a"), S(u"A")}, Ok(I(-1))},
        {"TCVNLocaleCompareTextInstruction", {S(u"a"), S(u"A")}, Ok(I(0))},
        {"TCVNLocaleCompareTextInstruction", {S(u"b"), S(u"A")}, Ok(I(1))},
        {"TCVNLocaleSameTextInstruction", {S(u"\u00C4pfel"), S(u"\u00E4PFEL")}, Ok(B(true))},
        {"TCVNLocaleSameTextInstruction", {S(u"\u00C4pfel"), S(u"Apfel")}, Ok(B(false))},
        {"TCVNLocaleSameStrInstruction", {S(u"a"), S(u"A")}, Ok(B(false))},
    });
    // In Turkish the capital of "i" keeps its dot and is U+0130. The row fails if the new locale
    // is not picked up after the earlier one has been used.
    SetTextLocale("tr_TR");
    CheckRows({{"TCVNLocaleUpperCaseInstruction", {S(u"i")}, Ok(S(u"\u0130"))}});
    // CheckRows uses non-fatal checks, so a wrong row does not stop the test before this line
    // restores the locale.
    SetTextLocale(before);
}

TEST(CVNBuiltinString, Conversions)
{
    // Chr keeps the low 16 bits, so 0x10041 gives 0x41, "A". The digit count of IntToHex is a
    // minimum: -1 with 2 digits still prints all sixteen, and a zero or negative count adds no
    // padding. The large count ends at 64 characters, 63 zeros and the "1". StrToInt accepts
    // neither blanks nor a plus sign, and a well-formed number that is out of range has a
    // different message from malformed text. StrToDouble ignores surrounding blanks, takes only a
    // point as decimal separator, and reports 1e400 like any malformed text.
    CheckRows({
        {"TCVNChrInstruction", {I(65)}, Ok(C(u'A'))},
        {"TCVNChrInstruction", {I(0x10041)}, Ok(C(u'A'))},
        {"TCVNChrInstruction", {S(u"A")}, Conv()},
        {"TCVNOrdInstruction", {C(u'A')}, Ok(I(65))},
        {"TCVNOrdInstruction", {B(true)}, Ok(I(1))},
        {"TCVNOrdInstruction", {S(u"$1F")}, Ok(I(31))},
        {"TCVNIntToStrInstruction", {I(-42)}, Ok(S(u"-42"))},
        {"TCVNIntToStrInstruction", {I(Int64Min)}, Ok(S(u"-9223372036854775808"))},
        {"TCVNIntToHexInstruction", {I(255), I(4)}, Ok(S(u"00FF"))},
        {"TCVNIntToHexInstruction", {I(-1), I(2)}, Ok(S(u"FFFFFFFFFFFFFFFF"))},
        {"TCVNIntToHexInstruction", {I(0), I(0)}, Ok(S(u"0"))},
        {"TCVNIntToHexInstruction", {I(255), I(-8)}, Ok(S(u"FF"))},
        // The digit count is clamped: program input cannot make a text of gigabytes.
        {"TCVNIntToHexInstruction", {I(1), I(2000000000)}, Ok(TCVNValue(String(63, u'0') + u"1"))},
        {"TCVNDoubleToStrInstruction", {D(0.5)}, Ok(S(u"0.5"))},
        {"TCVNDoubleToStrInstruction", {D(1e20)}, Ok(S(u"1E20"))},
        {"TCVNDoubleToStrTwoArgumentInstruction", {I(2), I(3)}, Ok(S(u"2.000"))},
        {"TCVNDoubleToStrTwoArgumentInstruction", {D(0.25), I(2000000000)}, Ok(S(u"0.250000000000000000"))},
        {"TCVNDoubleToStrTwoArgumentInstruction", {D(2), I(-5)}, Ok(S(u"2"))},
        {"TCVNStrToIntInstruction", {S(u"$1F")}, Ok(I(31))},
        {"TCVNStrToIntInstruction", {S(u"-9223372036854775808")}, Ok(I(Int64Min))},
        {"TCVNStrToIntInstruction", {S(u" 5")}, Error(u"Invalid integer value ( 5)")},
        {"TCVNStrToIntInstruction", {S(u"+5")}, Error(u"Invalid integer value (+5)")},
        {"TCVNStrToIntInstruction", {S(u"")}, Error(u"Invalid integer value ()")},
        {"TCVNStrToIntInstruction", {S(u"9223372036854775808")},
         Error(u"'9223372036854775808' is not a valid integer value")},
        {"TCVNStrToDoubleInstruction", {S(u" 1.5e3 ")}, Ok(D(1500))},
        {"TCVNStrToDoubleInstruction", {S(u"1,5")}, Error(u"Invalid floating-point value (1,5)")},
        {"TCVNStrToDoubleInstruction", {S(u"1e400")}, Error(u"Invalid floating-point value (1e400)")},
        {"TCVNLookupPropertyNameInstruction", {S(u"Caption")}, Ok(S(u"Caption"))},
    });
}

TEST(CVNBuiltinString, Base64)
{
    // Text is encoded as UTF-8 first: U+00E9 is the bytes C3 A9, whose 16 bits split into 48, 58
    // and 36 after zero filling, giving "w6k" and one "=". Decoding needs at least two characters
    // to form a byte, so a lone "w" with its 6 bits is an error. Padding may only end the text and
    // cannot stand alone, which rules out "w6k=w6k=" and "====".
    CheckRows({
        {"TCVNBase64EncodeInstruction", {S(u"\u00E9")}, Ok(S(u"w6k="))},
        {"TCVNBase64EncodeInstruction", {S(u"")}, Ok(S(u""))},
        {"TCVNBase64DecodeInstruction", {S(u"w6k=")}, Ok(S(u"\u00E9"))},
        // Blanks and line breaks are skipped; missing padding is supplied.
        {"TCVNBase64DecodeInstruction", {S(u" w6\r\nk=\t")}, Ok(S(u"\u00E9"))},
        {"TCVNBase64DecodeInstruction", {S(u"w6k")}, Ok(S(u"\u00E9"))},
        {"TCVNBase64DecodeInstruction", {S(u"w6k*")}, Error(u"Invalid Base64 text")},
        {"TCVNBase64DecodeInstruction", {S(u"w6k=w6k=")}, Error(u"Invalid Base64 text")},
        {"TCVNBase64DecodeInstruction", {S(u"w")}, Error(u"Invalid Base64 text")},
        {"TCVNBase64DecodeInstruction", {S(u"w6\u00E9=")}, Error(u"Invalid Base64 text")},
        {"TCVNBase64DecodeInstruction", {S(u"====")}, Error(u"Invalid Base64 text")},
    });
}

} // namespace
