// Statement and exception-block instructions run as hand-built programs: loops and their counters, break and
// continue through case and if, case options, exit through finally, nested exception blocks and raise, the frame
// state at handlers, the abort exception, the step hook; two programs are compared line by line with Free Pascal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <unistd.h>

#include "foundation/cvnthread.h"
#include "tests/cvntestutil.h"
#include "tests/vm/vmstatementkit.h"
#include "tests/vm/vmtesthelpers.h"
#include "vm/cvnexeccontext.h"

using namespace vmtest;

namespace {

using vmtest::Int64Max;
using vmtest::Int64Min;

// Runs AProgram in a fresh context; answers the context for inspection.
std::unique_ptr<TTestContext> RunProgram(const TCVNInstructionPtr& AProgram)
{
    // The context is on the heap so that the caller can read its locals after the run. An error
    // that leaves the program destroys it on the way out, so tests that expect one make a context
    // of their own.
    auto context = std::make_unique<TTestContext>();
    context->SetHeapStackCount(4);
    AProgram->Execute(*context);
    return context;
}

// ---- Loops ----------------------------------------------------------------------------------------------------------

TEST(CVNStatementLoops, ForLeavesItsCounterAfterTheLastPass)
{
    struct Case {
        bool Up;
        int64_t From, To;
        int64_t BreakAt; // 0: no break
        int64_t Passes, Counter;
    };
    // 1 to 3 ends with the counter at 4, one step past the limit; 5 to 1 makes no pass and leaves
    // the start value 5; a break in the pass at 2 leaves 2, with no step after it. At the largest
    // Integer the step wraps to the smallest, so the loop cannot end by testing the stepped
    // counter alone: it would still be within the limit.
    const Case cases[] = {
        {true, 1, 3, 0, 3, 4},
        {false, 3, 1, 0, 3, 0},
        {true, 5, 1, 0, 0, 5},
        {false, 1, 5, 0, 0, 1},
        {true, 1, 3, 2, 2, 2},
        {true, Int64Max - 1, Int64Max, 0, 2, Int64Min},  // ends after the pass at the largest Integer
        {false, Int64Min + 1, Int64Min, 0, 2, Int64Max}, // and at the smallest
        {true, Int64Max, Int64Max, 0, 1, Int64Min},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.From) + (c.Up ? " to " : " downto ") + std::to_string(c.To));
        TProgramKit kit;
        // The count comes before the break test, so the pass that breaks is counted too. BreakAt 0
        // works as "no break" because no row runs a pass with the counter at 0; a row that did
        // would need another value for it.
        auto body = kit.Block(kit.AddLocal(1, 1), kit.IfLocal(0, c.BreakAt, kit.Break()));
        auto program = kit.Block(kit.SetLocal(1, TCVNValue(int64_t(0))),
                                 kit.For(c.Up, 0, c.From, TProgramKit::Constant(c.To), std::move(body)));
        auto context = RunProgram(program);
        EXPECT_EQ(context->Local(1).GetAsInteger(), c.Passes);
        EXPECT_EQ(context->Local(0).GetAsInteger(), c.Counter);
        EXPECT_EQ(context->FBreakSite, nullptr);
    }
}

TEST(CVNStatementLoops, VariableLimitIsReadAgainComputedLimitOnce)
{
    // for i := 1 to n do Dec(n), with n = 5: the tests read n again (i 1, 2, 3 pass); a computed limit n - 0 is
    // taken once (five passes).
    for (const bool computed : {false, true}) {
        TProgramKit kit;
        // A TLocalRef with a function computes into its slot, here 13, when it is evaluated; one
        // without names the variable itself, here n in local 2.
        TCVNReferenceInstructionPtr limit =
            computed ? std::make_unique<TLocalRef>(13, [](TCVNExecutionContextBase& AContext) {
                AContext.FActiveFrame[13].SetInteger(AContext.FActiveFrame[2].GetAsInteger() - 0);
            })
                     : std::make_unique<TLocalRef>(2);
        // With n = 5 the passes leave n at 4, 3 and 2, and i = 4 then fails against 2. The
        // computed limit keeps 5 in slot 13 whatever happens to n.
        auto body = kit.Block(kit.AddLocal(2, -1), kit.AddLocal(1, 1));
        auto program = kit.Block(kit.SetLocal(2, TCVNValue(int64_t(5))), kit.SetLocal(1, TCVNValue(int64_t(0))),
                                 kit.For(true, 0, 1, std::move(limit), std::move(body)));
        auto context = RunProgram(program);
        EXPECT_EQ(context->Local(1).GetAsInteger(), computed ? 5 : 3) << "computed " << computed;
    }
}

// A limit held in a plain variable has no instruction of its own, so its errors have to be charged
// to the For instruction: FInstruction is checked to be the loop itself. The limit is undefined in
// the first run and 1.5, which is no Integer, in the second.
TEST(CVNStatementLoops, CounterAndLimitErrorsAreReportedAtTheLoop)
{
    TProgramKit kit;
    auto program = kit.For(true, 0, 1, std::make_unique<TLocalRef>(2), kit.Block());
    TTestContext context;
    ExpectError([&] { program->Execute(context); }, u"Value is undefined");
    EXPECT_EQ(context.FInstruction, program.get());
    context.Local(2) = TCVNValue(1.5);
    ExpectError([&] { program->Execute(context); }, u"Value conversion error");
}

TEST(CVNStatementLoops, WhileAndRepeatTestTheirConditions)
{
    // while i < 3 do Inc(i) with the condition computed again after each pass; repeat Inc(i) until True runs once.
    TProgramKit kit;
    const auto less = [](TCVNExecutionContextBase& AContext) {
        AContext.FActiveFrame[15].SetBoolean(AContext.FActiveFrame[0].GetAsInteger() < 3);
    };
    auto program = kit.Block(
        kit.SetLocal(0, TCVNValue(int64_t(0))),
        std::make_unique<TCVNWhileInstruction>(kit.Node(), std::make_unique<TLocalRef>(15, less), kit.Do(less),
                                               kit.Block(kit.AddLocal(0, 1))),
        kit.SetLocal(1, TCVNValue(int64_t(0))),
        std::make_unique<TCVNRepeatInstruction>(kit.Node(), kit.Block(kit.AddLocal(1, 1)),
                                                kit.Condition(15, [](TCVNExecutionContextBase&) { return true; })));
    auto context = RunProgram(program);
    EXPECT_EQ(context->Local(0).GetAsInteger(), 3);
    // The repeat body ran before its condition was tested, hence 1 although the condition is True
    // from the start.
    EXPECT_EQ(context->Local(1).GetAsInteger(), 1);
}

TEST(CVNStatementLoops, WithComputesItsValueOnceAndPassesMarkers)
{
    // for i := 1 to 3 do with Next do begin Inc(total); break end: the with value is computed once, the break
    // leaves the loop through it.
    TProgramKit kit;
    // The increment of local 2 takes the place of computing the with value, so that local counts
    // how often the value was computed.
    auto withInstruction = std::make_unique<TCVNWithInstruction>(kit.Node(), kit.AddLocal(2, 1),
                                                                 kit.Block(kit.AddLocal(1, 1), kit.Break()));
    auto program = kit.Block(kit.SetLocal(1, TCVNValue(int64_t(0))), kit.SetLocal(2, TCVNValue(int64_t(0))),
                             kit.For(true, 0, 1, TProgramKit::Constant(3), kit.Block(std::move(withInstruction))));
    auto context = RunProgram(program);
    EXPECT_EQ(context->Local(1).GetAsInteger(), 1);
    EXPECT_EQ(context->Local(2).GetAsInteger(), 1);
    EXPECT_EQ(context->Local(0).GetAsInteger(), 1);
    EXPECT_EQ(context->FBreakSite, nullptr);
}

// ---- Case and if ----------------------------------------------------------------------------------------------------

TEST(CVNStatementOptions, CaseRunsTheFirstMatchingOptionOnce)
{
    // case s of 1, 2: begin s := 2; ... end; 2: ...; else ... end with s = 1, 2, 7 and without an else part.
    for (const int64_t selector : {1, 2, 7}) {
        for (const bool withElse : {true, false}) {
            TProgramKit kit;
            auto caseInstruction = std::make_unique<TCVNCaseInstruction>(kit.Node());
            // For the selector 1 the block changes it to 2, which the label of the next option
            // would match. The case must still stop after one option: the chosen option leaves a
            // marker in FBreakSite, and its case consumes it.
            caseInstruction->Add(
                kit.CaseOption(0, {1, 2}, kit.Block(kit.SetLocal(0, TCVNValue(int64_t(2))), kit.Say("one or two"))));
            caseInstruction->Add(kit.CaseOption(0, {2}, kit.Say("two")));
            if (withElse)
                caseInstruction->Add(std::make_unique<TCVNElseOptionInstruction>(kit.Node(), kit.Say("else")));
            TTestContext context;
            context.Local(0).SetInteger(selector);
            caseInstruction->Execute(context);
            const std::vector<std::string> expected =
                selector != 7 ? std::vector<std::string>{"one or two"}
                              : withElse ? std::vector<std::string>{"else"} : std::vector<std::string>{};
            EXPECT_EQ(kit.Log, expected) << selector << " " << withElse;
            EXPECT_EQ(context.FBreakSite, nullptr);
        }
    }
}

// Each option runs on its own, with no case around it: the selector is in local 0 and its label in
// local 1. The option's type decides the comparison, so True matches the label 1 as Booleans and
// "12" matches 12 as Integers.
TEST(CVNStatementOptions, CaseOptionsCompareAsTheirType)
{
    struct Case {
        uint8_t Type;
        TCVNValue Selector, Label;
        bool Runs;
    };
    const Case cases[] = {
        {itString, TCVNValue(u"abc"), TCVNValue(u"abc"), true},
        {itString, TCVNValue(u"abc"), TCVNValue(u"ABC"), false}, // case-sensitive
        {itChar, TCVNValue(char16_t(u'x')), TCVNValue(char16_t(u'x')), true},
        {itDouble, TCVNValue(0.5), TCVNValue(0.5), true},
        {itDouble, TCVNValue(int64_t(2)), TCVNValue(2.0), true}, // converted
        {itBoolean, TCVNValue(true), TCVNValue(int64_t(1)), true},
        {itInteger, TCVNValue(u"12"), TCVNValue(int64_t(12)), true},
    };
    for (const Case& c : cases) {
        TProgramKit kit;
        std::vector<TCVNReferenceInstructionPtr> labels;
        labels.push_back(std::make_unique<TLocalRef>(1));
        auto option = CreateCaseOptionInstruction(c.Type, kit.Node(), std::make_unique<TLocalRef>(0), std::move(labels),
                                                  kit.Say("ran"));
        TTestContext context;
        context.Local(0) = c.Selector;
        context.Local(1) = c.Label;
        option->Execute(context);
        EXPECT_EQ(kit.Log.size(), c.Runs ? 1u : 0u) << Describe(c.Selector) << " / " << Describe(c.Label);
        EXPECT_EQ(context.FBreakSite != nullptr, c.Runs); // the option's marker, for its case to consume
    }
    TProgramKit kit;
    std::vector<TCVNReferenceInstructionPtr> labels;
    labels.push_back(std::make_unique<TLocalRef>(1));
    auto option = CreateCaseOptionInstruction(itInteger, kit.Node(), std::make_unique<TLocalRef>(0), std::move(labels),
                                              kit.Say("ran"));
    TTestContext context;
    context.Local(0).SetInteger(1);
    ExpectError([&] { option->Execute(context); }, u"Value is undefined"); // the label is read first
    EXPECT_THROW(CreateCaseOptionInstruction(itArray, kit.Node(), std::make_unique<TLocalRef>(0), {}, nullptr),
                 Exception);
}

// ---- Exit and exception blocks --------------------------------------------------------------------------------------

TEST(CVNStatementExceptions, ExitRunsTheWholeFinallyPartAndStaysPending)
{
    TProgramKit kit;
    TCVNInstructionPtr exitInstruction = kit.Exit();
    // The site is noted before the instruction moves into the program; an exit leaves it in
    // FBreakSite as its marker, and the last check looks for it.
    TCVNCodeSite* exitNode = exitInstruction->FSite;
    // The kit takes the finally part first and the try statements after it. While the exit is
    // pending, the finally part must run as normal code: its loop starts, its own Break ends that
    // loop after "loop 1", and "finally 2" still runs. After that the exit marker has to be in
    // FBreakSite again, so that "after try" is skipped.
    auto program = kit.Block(
        kit.TryFinally(kit.Block(kit.Say("finally 1"), kit.For(true, 0, 1, TProgramKit::Constant(3),
                                                                    kit.Block(kit.SayLocal("loop ", 0), kit.Break())),
                                 kit.Say("finally 2")),
                       kit.Say("try"), std::move(exitInstruction), kit.Say("after exit")),
        kit.Say("after try"));
    auto context = RunProgram(program);
    EXPECT_EQ(kit.Log, (std::vector<std::string>{"try", "finally 1", "loop 1", "finally 2"}));
    EXPECT_EQ(context->FBreakSite, exitNode); // the routine consumes it
}

TEST(CVNStatementExceptions, FinallyInsideExceptRunsBothAndConsumesOnce)
{
    TProgramKit kit;
    TTestClass exceptionClass;
    auto program = kit.Block(
        kit.TryExcept(kit.SayMessage("except "),
                      kit.TryFinally(kit.Say("finally"), kit.Raise(&exceptionClass, "boom"), kit.Say("not reached"))),
        kit.Say("after"));
    auto context = RunProgram(program);
    EXPECT_EQ(kit.Log, (std::vector<std::string>{"finally", "except boom", "after"}));
    EXPECT_FALSE(context->HasExceptionInstance());
    EXPECT_EQ(context->FExceptionSite, nullptr);
    // The object is gone by now, yet the count is still 1: HeapCount counts the handles given out,
    // not the live objects. A second object made on the way would show as 2.
    EXPECT_EQ(context->HeapCount(), 1);
    // Local 12 still holds the reference to the raised instance; looking it up finds nothing once
    // the object is disposed.
    EXPECT_EQ(context->FindInstance(context->Local(12).GetAsInstance()), nullptr); // disposed once
}

// ECVNAbortException has to end the program without running any more of it, so unlike an ordinary
// error it must skip both the finally and the except part. FExceptionSite staying null shows that
// no block recorded it as a raised exception.
TEST(CVNStatementExceptions, AbortPassesExceptAndFinallyUntouched)
{
    TProgramKit kit;
    auto program = kit.TryExcept(kit.Say("except"),
                                 kit.TryFinally(kit.Say("finally"), kit.Do([](TCVNExecutionContextBase&) {
                                                    throw ECVNAbortException(u"aborted");
                                                })));
    TTestContext context;
    EXPECT_THROW(program->Execute(context), ECVNAbortException);
    EXPECT_TRUE(kit.Log.empty());
    EXPECT_EQ(context.FExceptionSite, nullptr);
}

TEST(CVNStatementExceptions, ForeignExceptionsPassUntouched)
{
    TProgramKit kit;
    auto program = kit.TryExcept(kit.Say("except"), kit.Do([](TCVNExecutionContextBase&) { throw std::bad_alloc(); }));
    TTestContext context;
    EXPECT_THROW(program->Execute(context), std::bad_alloc);
    EXPECT_TRUE(kit.Log.empty());
}

// An error thrown by native code enters the exception blocks like a raised one: the finally part
// runs, then the same error goes on. As nothing handled it, its message is still the current one
// afterwards.
TEST(CVNStatementExceptions, NativeErrorsAreCaughtWithTheirMessage)
{
    TProgramKit kit;
    auto program = kit.TryFinally(kit.Say("finally"), kit.Do([](TCVNExecutionContextBase&) {
                                      throw ECVNExecutionException(u"Division by zero");
                                  }));
    TTestContext context;
    ExpectError([&] { program->Execute(context); }, u"Division by zero"); // raised again, the same exception
    EXPECT_EQ(kit.Log, std::vector<std::string>{"finally"});
    EXPECT_EQ(context.GetRaisedMessage(), u"Division by zero");
}

TEST(CVNStatementExceptions, UnmatchedOnRaisesAgainAndElseHandles)
{
    // mine and other both descend from base but not from each other, so an on part for other does
    // not match a raised mine.
    TTestClass base(nullptr, 3, 0), mine(&base, 3, 1), other(&base, 3, 2);
    for (const bool withElse : {false, true}) {
        TProgramKit kit;
        auto on = std::make_unique<TCVNOnInstruction>(kit.Node());
        on->Add(kit.On(&other, kit.Say("other")));
        if (withElse)
            on->Add(std::make_unique<TCVNElseOptionInstruction>(kit.Node(), kit.Say("else")));
        auto program = kit.TryExcept(std::move(on), kit.Raise(&mine, "mine"));
        TTestContext context;
        context.SetHeapStackCount(3);
        if (withElse) {
            program->Execute(context);
            EXPECT_EQ(kit.Log, std::vector<std::string>{"else"});
            EXPECT_FALSE(context.HasExceptionInstance());
        } else {
            // With no matching on and no else, the except part ends by raising the same exception
            // again, and this must not dispose the object.
            ExpectError([&] { program->Execute(context); }, u"mine");
            EXPECT_TRUE(kit.Log.empty());
            EXPECT_EQ(context.GetExceptionClass(), &mine); // still the current exception, alive
        }
    }
}

TEST(CVNStatementExceptions, NewErrorInAHandlerReplacesTheHandledException)
{
    // try raise TMine.Create('first') except x := 1 div 0 end (and the same in a finally part), caught outside: the
    // outer handler sees the new error, and the first exception object is gone.
    TTestClass mine;
    for (const bool finallyPart : {false, true}) {
        TProgramKit kit;
        auto failing = kit.Do([](TCVNExecutionContextBase&) { throw ECVNExecutionException(u"Division by zero"); });
        auto inner = finallyPart ? kit.TryFinally(std::move(failing), kit.Raise(&mine, "first"))
                                 : kit.TryExcept(std::move(failing), kit.Raise(&mine, "first"));
        std::string seen;
        auto program = kit.TryExcept(kit.Do([&seen](TCVNExecutionContextBase& AContext) {
                                         seen = StringToUTF8(AContext.GetRaisedMessage());
                                     }),
                                     std::move(inner));
        TTestContext context;
        context.SetHeapStackCount(1);
        program->Execute(context);
        EXPECT_EQ(seen, "Division by zero") << "finally " << finallyPart;
        // Local 12 refers to the object of "first". Its handler never completed normally, so the
        // disposal has to happen as the new error replaces it; otherwise the object would stay
        // behind.
        EXPECT_EQ(context.FindInstance(context.Local(12).GetAsInstance()), nullptr);
    }
}

TEST(CVNStatementExceptions, RaiseOfTheCurrentInstanceKeepsItAlive)
{
    // on E: TMine do raise E, caught outside: the same object arrives.
    TTestClass mine;
    TProgramKit kit;
    // Raises the instance from local 12, where kit.Raise put it, so the handled and the new
    // exception are the same object. Ending the inner handler must not dispose it, or the outer
    // handler would find an object that is gone.
    auto raiseE = std::make_unique<TCVNRaiseInstruction>(kit.Node(), std::make_unique<TLocalRef>(12));
    auto program = kit.TryExcept(kit.Ons(kit.On(&mine, kit.SayMessage("outer "))),
                                 kit.TryExcept(kit.Ons(kit.On(&mine, std::move(raiseE))), kit.Raise(&mine, "same")));
    TTestContext context;
    context.SetHeapStackCount(1);
    program->Execute(context);
    EXPECT_EQ(kit.Log, std::vector<std::string>{"outer same"});
    EXPECT_EQ(context.HeapCount(), 1);
}

// One raise instruction runs twice: first with local 1 undefined, then with the Integer 3. The
// operand is a plain local, so FInstruction must name the raise itself.
TEST(CVNStatementExceptions, RaiseOfANonInstanceIsAConversionError)
{
    TProgramKit kit;
    auto raise = std::make_unique<TCVNRaiseInstruction>(kit.Node(), std::make_unique<TLocalRef>(1));
    TTestContext context;
    ExpectError([&] { raise->Execute(context); }, u"Value is undefined");
    context.Local(1).SetInteger(3);
    ExpectError([&] { raise->Execute(context); }, u"Value conversion error");
    EXPECT_EQ(context.FInstruction, raise.get());
}

// A context whose unwinding writes the trace line of each frame it pops, as the runtime does for a block frame.
class TTraceContext : public TTestContext {
public:
    std::vector<std::string> Trace;

protected:
    // Takes the position from the frame's site, so it serves only frames that were pushed with
    // one. The order of Trace is the order of unwinding.
    void TraceUnwoundFrame(const TCVNStackFrame& AFrame) override
    {
        Trace.push_back("In unit Test at " + std::to_string(AFrame.Site->FLine) + "," +
                        std::to_string(AFrame.Site->FColumn));
    }
};

TEST(CVNStatementExceptions, HandlerRunsAtTheFrameStateOfItsTryBlock)
{
    // Raised inside two nested stack blocks (frames of 5 and 7 slots), caught outside them: both frames are unwound
    // with a trace line each, and the handler addresses the frame that the try block started in.
    TTestClass mine;
    TProgramKit kit;
    // The two blocks write -1 and -2 to slot 3 of their own frames, so local 3 of the outer frame
    // keeps 42. A handler that ran without unwinding would read -2, and one that ran after a
    // single frame -1.
    auto program = kit.TryExcept(
        kit.Block(kit.SayLocal("handler sees ", 3)),
        kit.StackBlock(20, 5, kit.SetLocal(3, TCVNValue(int64_t(-1))),
                       kit.StackBlock(30, 7, kit.SetLocal(3, TCVNValue(int64_t(-2))), kit.Raise(&mine, "deep", 31))));
    TTraceContext context;
    context.SetHeapStackCount(1);
    context.Local(3).SetInteger(42);
    const TCVNFrameState before = context.SaveFrameState();
    program->Execute(context);
    const TCVNFrameState after = context.SaveFrameState();
    EXPECT_EQ(kit.Log, std::vector<std::string>{"handler sees 42"});
    EXPECT_EQ(context.Trace, (std::vector<std::string>{"In unit Test at 30,1", "In unit Test at 20,1"}));
    EXPECT_EQ(after.Depth, before.Depth);
    EXPECT_EQ(after.ActiveIndex, before.ActiveIndex);
    EXPECT_EQ(after.CurrentIndex, before.CurrentIndex);
    EXPECT_EQ(after.NextIndex, before.NextIndex);
    EXPECT_EQ(after.LastIndex, before.LastIndex);
    // FActiveFrame is a pointer kept beside the indices, so it is checked on its own: with correct
    // indices and a stale pointer, locals would still be read from a popped frame.
    EXPECT_EQ(context.FActiveFrame, &context.GetSlot(before.ActiveIndex));
}

// ---- Step hook ------------------------------------------------------------------------------------------------------

// Records every call of the step hook and the stops: the calls at instructions where the debugger may stop.
class TStepContext : public TTestContext {
public:
    // Set to the monitored mode so that the instructions call the hook below as they run.
    TStepContext() { FMode = emMonitored; }
    std::vector<const TCVNInstruction*> Calls, Stops;

protected:
    void MonitoredCheckStep(const TCVNInstruction* AInstruction) override
    {
        Calls.push_back(AInstruction);
        if (AInstruction->FAllowStep)
            Stops.push_back(AInstruction);
    }
};

TEST(CVNStatementSteps, DebuggerStopsBeforeStatementsAndOptionsNotAtIfCaseOrOn)
{
    TProgramKit kit;
    auto first = kit.Say("first");
    auto inner = kit.Say("inner");
    auto ifInstruction = kit.IfLocal(0, 1, kit.Block(std::move(inner)));
    // Pointers to the parts are taken while the parts can still be reached through their owners:
    // the if holds the option, the option its block, and the block the statement. Moving the
    // owners into program later does not change these addresses.
    auto* ifOption = static_cast<TCVNInstructions*>(ifInstruction.get())->GetInstruction(0);
    auto* innerBlock = static_cast<TCVNOptionInstruction*>(ifOption)->FBlock.get();
    const TCVNInstruction* innerSay = static_cast<TCVNInstructions*>(innerBlock)->GetInstruction(0);
    const TCVNInstruction* firstSay = first.get();
    const TCVNInstruction* ifStatement = ifInstruction.get();
    auto caseInstruction = kit.Case(kit.CaseOption(0, {1}, kit.Say("case")));
    const TCVNInstruction* caseStatement = caseInstruction.get();
    const TCVNInstruction* caseOption = static_cast<TCVNInstructions*>(caseInstruction.get())->GetInstruction(0);
    auto program = kit.Block(std::move(first), std::move(ifInstruction), std::move(caseInstruction));
    TStepContext context;
    // 1 satisfies both the if condition and the case label, so the blocks of both options run.
    context.Local(0).SetInteger(1);
    program->Execute(context);
    // The if and the case statements only become current; the debugger stops at their options.
    EXPECT_EQ(context.Calls, (std::vector<const TCVNInstruction*>{firstSay, ifStatement, ifOption, innerSay,
                                                                  caseStatement, caseOption}));
    EXPECT_EQ(context.Stops, (std::vector<const TCVNInstruction*>{firstSay, ifOption, innerSay, caseOption}));
    EXPECT_FALSE(TCVNOnInstruction(nullptr).FAllowStep);
}

// ---- Against Free Pascal --------------------------------------------------------------------------------------------

// The lines that fpc's build of the program in tests/vm/pascal prints.
std::vector<std::string> FreePascalOutput(const std::string& AName)
{
    // The source path as compiled, relative to the build folder that holds the test program when not absolute.
    auto source = std::filesystem::path(__FILE__).parent_path() / "pascal" / (AName + ".pas");
    if (source.is_relative())
        source = std::filesystem::read_symlink("/proc/self/exe").parent_path() / source;
    // The process id in the name keeps test processes that run at once out of each other's files.
    const auto folder =
        std::filesystem::temp_directory_path() / ("cvnstatement-" + AName + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // Compiling a copy keeps what fpc writes out of the source tree.
    std::filesystem::copy_file(source, folder / (AName + ".pas"));
    const std::string compiler =
        cvntest::RunCommand("cd '" + folder.string() + "' && fpc -O1 -v0 " + AName + ".pas 2>&1");
    const std::string output = cvntest::RunCommand("cd '" + folder.string() + "' && ./" + AName + " 2>&1");
    std::filesystem::remove_all(folder);
    std::vector<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    EXPECT_FALSE(lines.empty()) << compiler;
    return lines;
}

TEST(CVNStatementDifferential, LoopsAgreeWithFreePascal)
{
    if (cvntest::RunCommand("command -v fpc").empty())
        FAIL() << "fpc (Free Pascal) is not installed; scripts/install-deps installs it";
    // Locals: 0 i, 1 j, 2 k; 15 and 14 the condition and label temporaries, 13 a computed limit.
    TProgramKit kit;
    // i = 1 writes "for 1"; 2 continues; 3 writes "case three" and continues out through the case;
    // 4 breaks out through it. The counter stays 4, so the next line is "after for 4".
    auto firstLoop = kit.For(
        true, 0, 1, TProgramKit::Constant(5),
        kit.Block(kit.IfLocal(0, 2, kit.Continue()),
                  kit.Case(kit.CaseOption(0, {4}, kit.Break()),
                           kit.CaseOption(0, {3}, kit.Block(kit.Say("case three"), kit.Continue()))),
                  kit.SayLocal("for ", 0)));
    // j = 1 is written, 2 continues, 3 is written and 4 breaks, so each pass of the outer loop
    // writes two lines, such as "while 3 1" and "while 3 3". The increment has to come first:
    // placed after the Continue, it would be skipped at 2 and the loop would never end.
    auto whileBody = kit.Block(
        kit.AddLocal(1, 1), kit.IfLocal(1, 2, kit.Continue()),
        kit.If([](TCVNExecutionContextBase& AContext) { return AContext.FActiveFrame[1].GetAsInteger() > 3; },
               kit.Break()),
        kit.Do([&kit](TCVNExecutionContextBase& AContext) {
            kit.Log.push_back("while " + std::to_string(AContext.FActiveFrame[0].GetAsInteger()) + " " +
                              std::to_string(AContext.FActiveFrame[1].GetAsInteger()));
        }));
    // Local 11 is kept for the while condition, apart from slots 15 and 14, which the other
    // conditions and labels use. As the condition is True each time, the loop ends only by its
    // Break.
    auto alwaysTrue = [](TCVNExecutionContextBase& AContext) { AContext.FActiveFrame[11].SetBoolean(true); };
    auto secondLoop = kit.For(
        false, 0, 3, TProgramKit::Constant(1),
        kit.Block(kit.SetLocal(1, TCVNValue(int64_t(0))),
                  std::make_unique<TCVNWhileInstruction>(kit.Node(), std::make_unique<TLocalRef>(11, alwaysTrue),
                                                         kit.Do(alwaysTrue), std::move(whileBody))));
    // The Continue at k = 2 goes on to the until test, not past the loop: k = 1, 3 and 4 are
    // written, and k = 4 ends it.
    auto repeatLoop = std::make_unique<TCVNRepeatInstruction>(
        kit.Node(), kit.Block(kit.AddLocal(2, 1), kit.IfLocal(2, 2, kit.Continue()), kit.SayLocal("repeat ", 2)),
        kit.Condition(15,
                      [](TCVNExecutionContextBase &AContext) { return AContext.FActiveFrame[2].GetAsInteger() >= 4; }));
    auto program = kit.Block(std::move(firstLoop), kit.SayLocal("after for ", 0), std::move(secondLoop),
                             kit.SetLocal(2, TCVNValue(int64_t(0))), std::move(repeatLoop), kit.Say("end"));
    auto context = RunProgram(program);
    EXPECT_EQ(kit.Log, FreePascalOutput("loops"));
    EXPECT_EQ(context->FBreakSite, nullptr);
}

TEST(CVNStatementDifferential, ExceptionBlocksAgreeWithFreePascal)
{
    if (cvntest::RunCommand("command -v fpc").empty())
        FAIL() << "fpc (Free Pascal) is not installed; scripts/install-deps installs it";
    TTestClass exception(nullptr, 3, 0), mine(&exception, 3, 1), other(&exception, 3, 2);
    TProgramKit kit;
    // The raise of "boom" comes after "inner try" and runs "inner finally". The on part for other
    // does not match, the one for mine writes "mine boom", and ReRaise hands the exception to the
    // outer block, whose on part for the ancestor class matches too: "outer boom".
    auto first = kit.TryExcept(
        kit.Ons(kit.On(&exception, kit.SayMessage("outer "))),
        kit.TryExcept(kit.Ons(kit.On(&other, kit.SayMessage("other ")),
                              kit.On(&mine, kit.Block(kit.SayMessage("mine "), kit.ReRaise()))),
                      kit.TryFinally(kit.Say("inner finally"), kit.Say("inner try"), kit.Raise(&mine, "boom"),
                                     kit.Say("not reached"))));
    auto second = kit.TryExcept(kit.Say("except two"),
                                kit.TryFinally(kit.Say("finally two"), kit.Raise(&other, "second")));
    // The inner on part is for mine, so it writes nothing for a raised other; the inner block
    // raises it again, and the outer one writes "raised again third".
    auto third = kit.TryExcept(kit.Ons(kit.On(&other, kit.SayMessage("raised again "))),
                               kit.TryExcept(kit.Ons(kit.On(&mine, kit.Say("wrong"))), kit.Raise(&other, "third")));
    auto program = kit.Block(std::move(first), std::move(second), std::move(third), kit.Say("end"));
    auto context = RunProgram(program);
    EXPECT_EQ(kit.Log, FreePascalOutput("tryflow"));
    EXPECT_FALSE(context->HasExceptionInstance());
    // Every exception object was disposed once.
    for (int32_t handle = 1; handle <= context->HeapCount(); ++handle)
        EXPECT_EQ(context->FindInstance(TCVNInstance{handle, context->LastHeapVersion()}), nullptr);
}

} // namespace
