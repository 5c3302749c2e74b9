// Flat code of compiled routines and main blocks: each program's function and main block run their flat code (loops,
// conditions, jumps, calls, exceptions, fallbacks that leave markers, operands in global slots) and give exactly the
// globals, errors and debugger steps that the instruction tree gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/cvnstring.h"
#include "language/syntax/cvnexprnode.h"
#include "language/syntax/cvnroutineimpl.h"
#include "tests/language/unitkit.h"
#include "vm/cvnexeccontext.h"
#include "vm/cvnflatcode.h"
#include "vm/cvnprograminstr.h"
#include "vm/cvnroutineinstr.h"
#include "vm/cvnstatementinstr.h"

using unitkit::TFlatSwitch;
using unitkit::U8;

namespace {

// Compiled test application that switches its class set to the compiler's statements in the
// constructor, so this is in place before a caller adds a project or unit and compiles it.
struct TFlatApp : unitkit::TCompiledApp {
    TFlatApp() { Classes.UseCompilerStatements(); }
};

// What one run leaves for comparison. The two flags exist because equal globals prove nothing by
// themselves: if flat code was never attached, both runs would walk the tree and agree trivially.
struct TFlatRun {
    // Values as text, requested in the order of ANames; the tests rely on the first one being r.
    std::vector<std::string> Globals;
    bool WorkFlat = false; // the function Work was given flat code
    bool MainFlat = false; // the main block was
};

// The globals ANames after a run of the program with ADeclarations and the main block ABody.
TFlatRun RunProgram(const std::u16string& ADeclarations, const std::u16string& ABody,
                    const std::vector<std::u16string>& ANames, bool AFlat)
{
    // Declared before the application so that the setting holds through compiling and running.
    // Locals are destroyed in reverse order, so the application is also gone before the switch is.
    TFlatSwitch flat(AFlat);
    TFlatApp app;
    app.ProjectWithLib(ADeclarations, ABody, u"");
    TFlatRun run;
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    // After a failed compile the run therefore still goes on.
    EXPECT_TRUE(app.App->Compile(false)) << app.Messages();
    run.Globals = app.RunGlobals(ANames);
    TCVNSectionDeclarationNodes& declarations = *app.ProgramNode()->FProgramImplementation->FDeclarations;
    // Finds the body of Work among the declarations of the program's implementation; helpers such
    // as Divide or Twice are passed over. A program without a Work, or one whose body holds
    // another kind of instruction, leaves WorkFlat false.
    for (int32_t i = 0; i < declarations.Count(); ++i)
        if (auto* body = dynamic_cast<TCVNRoutineBodyNode*>(declarations.GetNode(i)))
            if (SameText(body->FIdentifier, u"Work"))
                if (auto* routine = dynamic_cast<TCVNRoutineInstruction*>(body->FInstruction))
                    run.WorkFlat = routine->FFlatCode != nullptr;
    // The cast gives null if the main block is another kind of instruction, and MainFlat then
    // stays false instead of the test crashing.
    const auto* block =
        dynamic_cast<const TCVNStackBlockInstruction*>(app.App->MainProgram()->ProgramInstructions()->FBlock.get());
    run.MainFlat = block && block->FFlatCode;
    return run;
}

} // namespace

// Compiles and runs each program twice in fresh applications, first by the tree and then by flat
// code, and compares the globals. The expected values are not written down: the tree's run is the
// reference.
TEST(CVNFlatCode, RoutinesGiveTheTreesResults)
{
    // Some results by hand: recursion gives Work(20) = 6765. In the loops program i = 51 meets the
    // continue first, as a multiple of 3, so the break comes at i = 52; k goes 10, 7, 4 and
    // breaks, adding 4 each time. The exit program gives 8 for 50, as 8 * 8 is the first square
    // above it, and -1 for 0, as the loop has no pass.
    const struct {
        const char16_t* Name;
        // Placed after the shared globals, so a function can assign s, t and x directly. The
        // function to be checked must be called Work, since RunProgram looks for that name.
        const char16_t* Functions;
        // In the marker program continue in the case skips the try, but at i = 15 it leaves
        // through finally, which still adds 1000. The break comes at i = 23, the first number
        // above 20 with i mod 4 = 3. Seventeen passes reach the try, so r = 17 * 1000 + 178 =
        // 17178. In the last program the loops run three times each and give 3 + 30 = 33; their
        // final counter is the edge of the 64-bit range, so stepping before testing for the end
        // would wrap and loop on.
        const char16_t* Body;
    } programs[] = {
        {u"recursion",
         u"function Work(n: Integer): Integer;\nbegin\n  if n < 2 then\n    Result := n\n  else\n"
         u"    Result := Work(n - 1) + Work(n - 2)\nend;\n",
         u"r := Work(20)"},
        {u"loops with break and continue",
         u"function Work(n: Integer): Integer;\nvar\n  i, j, k: Integer;\nbegin\n  Result := 0;\n"
         u"  for i := 1 to n do begin\n    if i mod 3 = 0 then\n      continue;\n    if i > 50 then\n      break;\n"
         u"    j := 0;\n    while j < i do begin\n      j := j + 1;\n      if j = 7 then\n        continue;\n"
         u"      Result := Result + j mod 5\n    end;\n    k := 10;\n    repeat\n      k := k - 3;\n"
         u"      if k = 4 then\n        break\n    until k < 0;\n    Result := Result + k\n  end;\n"
         u"  for i := 5 downto 1 do\n    Result := Result * 2 - i\nend;\n",
         u"r := Work(100)"},
        {u"exit inside loops",
         u"function Work(n: Integer): Integer;\nvar\n  i: Integer;\nbegin\n  Result := -1;\n"
         u"  for i := 1 to n do\n    while True do begin\n      if i * i > n then begin\n        Result := i;\n"
         u"        exit\n      end;\n      break\n    end\nend;\n",
         u"r := Work(50);\ns := Work(0)"},
        {u"markers through statements the lowering leaves to the tree",
         u"function Work(n: Integer): Integer;\nvar\n  i: Integer;\nbegin\n  Result := 0;\n"
         u"  for i := 1 to n do begin\n    case i mod 4 of\n      0: continue;\n      3: if i > 20 then break;\n"
         u"    end;\n    try\n      if i = 15 then\n        continue;\n      Result := Result + i\n    finally\n"
         u"      Result := Result + 1000\n    end\n  end\nend;\n",
         u"r := Work(40)"},
        {u"errors caught around calls",
         u"function Divide(a, b: Integer): Integer;\nbegin\n  Result := a div b\nend;\n"
         u"function Work(n: Integer): Integer;\nvar\n  i: Integer;\nbegin\n  Result := 0;\n"
         u"  for i := -2 to 2 do\n    try\n      Result := Result + Divide(n, i)\n    except\n"
         u"      Result := Result + 1000\n    end\nend;\n",
         u"r := Work(12)"},
        {u"strings, doubles and conversions",
         u"function Work(n: Integer): Integer;\nvar\n  i: Integer;\n  v: Variant;\nbegin\n  t := '';\n  x := 0.5;\n"
         u"  for i := 1 to n do begin\n    t := t + 'ab';\n    x := x * 1.5 + i\n  end;\n  v := '7';\n"
         u"  Result := v + n\nend;\n",
         u"r := Work(10)"},
        {u"results left unassigned on some paths",
         // Half of an odd number leaves its result Undefined, which Twice's addition reports; a call that kept
         // what an earlier call left in the result slot would add it instead.
         u"function Half(n: Integer): Integer;\nbegin\n  if n mod 2 = 0 then\n    Result := n div 2\nend;\n"
         u"function Twice(n: Integer): Integer;\nbegin\n  Result := Half(n) + Half(n)\nend;\n"
         u"function Work(n: Integer): Integer;\nvar\n  i: Integer;\nbegin\n  Result := 0;\n"
         u"  for i := 1 to n do\n    try\n      Result := Result * 3 + Twice(i)\n    except\n"
         u"      Result := Result + 1000\n    end\nend;\n",
         u"r := Work(9)"},
        {u"Integer literals as operands",
         u"function Work(n: Integer): Integer;\nvar\n  a, b: Integer;\nbegin\n  a := n - 3000000000;\n"
         u"  b := (n * -7 + 2147483647) mod 1000;\n  if a < -2147483647 then\n    Result := a div 1000 + b\n"
         u"  else\n    Result := 0;\n  if n <= 5 then\n    Result := Result + 1;\n  s := b - -2147483648\nend;\n",
         u"r := Work(5)"},
        {u"the last Integer ends a for loop",
         u"function Work(n: Integer): Integer;\nvar\n  i: Integer;\nbegin\n  Result := 0;\n"
         u"  for i := 9223372036854775805 to 9223372036854775807 do\n    Result := Result + 1;\n"
         u"  for i := -9223372036854775807 - 1 + n downto -9223372036854775807 - 1 do\n    Result := Result + 10\n"
         u"end;\n",
         u"r := Work(2)"},
    };
    // Shared by all the programs, though several leave s, t or x unassigned; those are compared as
    // well, so a flat run that wrote one by mistake would show.
    const std::u16string globals = u"var\n  r, s: Integer;\n  t: String;\n  x: Double;\n";
    // r must stay first, because the check against "undefined" below looks at the front of the
    // list.
    const std::vector<std::u16string> names = {u"r", u"s", u"t", u"x"};
    for (const auto& program : programs) {
        SCOPED_TRACE(U8(program.Name));
        const TFlatRun tree = RunProgram(globals + program.Functions, program.Body, names, false);
        const TFlatRun flat = RunProgram(globals + program.Functions, program.Body, names, true);
        // Together these two prove that the switch took effect both ways and that two different
        // executions are being compared.
        EXPECT_FALSE(tree.WorkFlat);
        EXPECT_TRUE(flat.WorkFlat);
        EXPECT_EQ(flat.Globals, tree.Globals);
        // Two runs that both failed to assign r would be equal, so the reference must have a real
        // value.
        EXPECT_NE(tree.Globals.front(), "undefined");
    }
}

// Runs each failing program both ways, keeps the message of the exception and demands the same
// full text. The expected fragment is then looked for, so that two equal but wrong messages do not
// pass.
TEST(CVNFlatCode, ErrorsComeFromTheSameLine)
{
    // An unhandled error in a routine's or a main block's flat code reports the message and the line of the tree's;
    // recursion past the frame limit raises "Stack overflow" without a crash.
    const std::u16string routines = u"var\n  r: Integer;\n", calls = u"r := Work(2);\nr := Work(1000000)";
    // For the main blocks that fail. In the xor program b is declared but not assigned, which is
    // what makes its operand undefined.
    const std::u16string globals = u"var\n  a, b, i, r: Integer;\n  v: Variant;\n";
    const struct {
        // The first call, Work(2), already fails in the first program: i = 1 divides by 1 and i =
        // 2 by 0, with column 27 being the div operator. In the recursive one Work(2) returns 2
        // and the second call hits the limit.
        std::u16string Declarations;
        // In the mod program the divisor is i - 2, so i = 1 passes with -1 and i = 2 fails on
        // zero. The Variant programs bring operands that are no Integers, and False as a divisor
        // has its own message, unlike an Integer zero.
        std::u16string Body;
        // A fragment of the message, not the whole of it.
        const char* Expected;
    } programs[] = {
        {routines + u"function Work(n: Integer): Integer;\nvar\n  i: Integer;\nbegin\n  Result := 0;\n"
                    u"  for i := 1 to 3 do\n    Result := Result + 10 div (n - i)\nend;\n",
         calls, "at 10,27"},
        {routines + u"function Work(n: Integer): Integer;\nbegin\n  if n = 0 then\n    Result := 0\n  else\n"
                    u"    Result := Work(n - 1) + 1\nend;\n",
         calls, "Stack overflow"},
        {routines + u"function Work(n: Integer): Integer;\nvar\n  k: Integer;\nbegin\n  if n > 0 then\n"
                    u"    Result := Work(k - 1)\n  else\n    Result := 0\nend;\n",
         calls, "Value is undefined"},
        {globals, u"a := 5;\nb := 0;\nr := 0;\nfor i := 1 to 3 do\n  r := r + a mod (b + i - 2)",
         "Attempt to divide by zero"},
        {globals, u"v := False;\nr := 10;\nr := r div v", "Division by zero"},
        {globals, u"a := 3;\nr := a xor b", "Value is undefined"},
        {globals, u"v := 1.5;\nr := 2;\nr := r xor v", "Value conversion error"},
    };
    for (const auto& program : programs) {
        SCOPED_TRACE(program.Expected);
        // Indexed by the switch: 0 is the tree, 1 the flat code. A run that raises nothing leaves
        // its entry empty, and the search for the fragment then fails.
        std::string messages[2];
        for (bool enabled : {false, true}) {
            TFlatSwitch flat(enabled);
            TFlatApp app;
            app.ProjectWithLib(program.Declarations, program.Body, u"");
            ASSERT_TRUE(app.App->Compile(false)) << app.Messages();
            // Work(2) needs only the frames for n = 2, 1 and 0, while Work(1000000) passes 500
            // long before it could return.
            TCVNExecutionContext context(app.App.get(), 500); // a frame limit the native stack allows either way
            context.SetProgramInstructions(app.Emit());
            ASSERT_TRUE(context.Initialize());
            try {
                // The result is not tested, since these programs are expected to leave by an
                // exception.
                context.Execute();
            } catch (const Exception& e) {
                messages[enabled] = U8(e.Message());
            }
            // Reached after the exception too, so the context is finalized on both ways out.
            context.Finalize();
        }
        EXPECT_EQ(messages[1], messages[0]);
        EXPECT_NE(messages[1].find(program.Expected), std::string::npos) << messages[1];
    }
}

namespace {

// Records every step hook of a monitored run (the instruction's line and column and the frame depth) instead of
// stopping: the debugger sees exactly these hooks.
class TStepRecorder : public TCVNExecutionContext {
public:
    using TCVNExecutionContext::TCVNExecutionContext;
    // One entry for each hook, in the order they came, so comparing the lists compares order and
    // number as well as positions.
    std::vector<std::string> Steps;

protected:
    // Replaces the inherited hook without calling it. An entry reads line:column@depth, such as
    // 10:5@2; an h before the @ marks a hook with no instruction or one whose FAllowStep is false.
    void MonitoredCheckStep(const TCVNInstruction* AInstruction) override
    {
        // An instruction may be missing or have no site; both are recorded as 0:0, so such hooks
        // still count in the comparison.
        const TCVNCodeSite* node = AInstruction ? AInstruction->FSite : nullptr;
        Steps.push_back(std::to_string(node ? node->FLine : 0) + ":" + std::to_string(node ? node->FColumn : 0) +
                        (AInstruction && AInstruction->FAllowStep ? "" : "h") + "@" + std::to_string(FStackDepth));
    }
};

} // namespace

// Records a monitored run by the tree and one by flat code, then requires the same list of steps.
// The frame depth in each entry tells the recursive calls of Work apart even where they stand on
// the same line.
TEST(CVNFlatCode, TheDebuggerSeesTheSameSteps)
{
    // In a routine, and in a main block over global variables.
    const struct {
        std::u16string Declarations;
        // The second program by hand: i = 1 and 2 add 0, since a equals i; i = 3 continues; i = 4
        // adds 1 xor 4 = 5; i = 5 breaks. The while loop then takes r from 5 to 3.
        std::u16string Body;
    } programs[] = {
        {u"var\n  r: Integer;\nfunction Work(n: Integer): Integer;\nvar\n  i, j: Integer;\nbegin\n  Result := 0;\n"
         u"  for i := 1 to n do begin\n    j := i mod 2;\n    if j = 0 then\n      continue\n    else if i > 4 then\n"
         u"      break;\n    Result := Result + Work(i - 1)\n  end;\n  while Result > 100 do\n"
         u"    Result := Result - 7\nend;\n",
         u"r := Work(6)"},
        {u"var\n  a, i, r: Integer;\n",
         u"r := 0;\nfor i := 1 to 6 do begin\n  a := i mod 3;\n  if a = 0 then\n    continue\n  else if i > 4 then\n"
         u"    break;\n  r := r + (a xor i)\nend;\nwhile r > 3 do\n  r := r - 2"},
    };
    for (const auto& program : programs) {
        SCOPED_TRACE(U8(program.Body));
        std::vector<std::string> steps[2];
        int32_t results[2] = {0, 0};
        for (bool enabled : {false, true}) {
            TFlatSwitch flat(enabled);
            TFlatApp app;
            app.ProjectWithLib(program.Declarations, program.Body, u"");
            ASSERT_TRUE(app.App->Compile(false)) << app.Messages();
            TStepRecorder context(app.App.get());
            context.SetProgramInstructions(app.Emit());
            // The hooks the recorder relies on belong to a monitored run, so the mode is set
            // before the context is initialized and executed.
            context.SetMode(emMonitored);
            ASSERT_TRUE(context.Initialize());
            ASSERT_TRUE(context.Execute());
            const TCVNDeclarationNode* global = app.ProgramNode()->FindDeclaration(u"r");
            ASSERT_NE(global, nullptr);
            // The declaration gives the slot of r in the context's globals. The narrowing cast is
            // harmless for the small results of these programs.
            results[enabled] = static_cast<int32_t>(context.FGlobals[global->GetWriteStackIndex()].GetAsInteger());
            context.Finalize();
            // Copied after Finalize, so any hooks it raises are included, and before the context
            // goes out of scope with its list.
            steps[enabled] = context.Steps;
        }
        EXPECT_EQ(results[1], results[0]);
        // Two empty or nearly empty recordings would be equal as well, so the tree's run must show
        // a real number of steps.
        EXPECT_GT(steps[0].size(), 20u);
        EXPECT_EQ(steps[1], steps[0]);
    }
}

// The same comparison as for routines, but the flat code checked here is that of the main block,
// whose variables and loop counters are globals.
TEST(CVNFlatCode, MainBlocksOverGlobalsGiveTheTreesResults)
{
    // Less reads the global a besides its parameter, so a call from the main block must see the
    // value that the block last stored there.
    const std::u16string declarations =
        u"var\n  a, b, c, i, j, r, s: Integer;\n  v: Variant;\n"
        u"function Twice(n: Integer): Integer;\nbegin\n  Result := n * 2\nend;\n"
        u"function Less(n: Integer): Integer;\nbegin\n  Result := a - n;\n  if a shr 1 > n then\n"
        u"    Result := Result xor a\nend;\n";
    // Includes the loop counters i, j and c, so the value a counter keeps after its loop is
    // compared too. v is left out.
    const std::vector<std::u16string> names = {u"r", u"s", u"a", u"b", u"c", u"i", u"j"};
    const struct {
        const char16_t* Name;
        // Worked values: among the counter loops, 10 downto 1 skips 7 and breaks at 3, adding 42
        // to 179 and leaving r = 3; the loop to the last Integer adds 2 and 3 to 2 adds nothing,
        // so s = 223. In the program with calls a = 270, repeat ends at i = 2, b = Less(2) = 268
        // xor 270 = 2, c = 540 - 6 = 534 and r = 270 - 534 = -264. In the wrapping program b div
        // -1 divides the least Integer, whose quotient does not fit 64 bits.
        const char16_t* Body;
    } programs[] = {
        {u"bitwise and arithmetic operators",
         u"a := 12345;\ns := 0;\nfor i := 1 to 3000 do begin\n  a := ((a xor i) + (a shr 3)) and 1048575;\n"
         u"  b := a mod 7;\n  if b < 3 then\n    s := s + b + a\n  else if b >= 5 then\n    s := s - (a shl 2) or i\n"
         u"  else\n    s := s xor (a div 3) * i\nend;\nr := s - a;\nc := 100 - b;\nj := 7 div (b + 1)"},
        {u"wrapping and the edges of div, mod and the shifts",
         u"a := 9223372036854775807;\nb := a + 1;\nc := 0 - b;\nr := b div -1;\ns := b mod -1;\ni := -17;\n"
         u"j := i shr 60;\na := i shl 65;\nb := i mod 5;\nc := (i div 5) * a - b * 9223372036854775807;\n"
         u"s := (a or 3) xor (i and -8)"},
        {u"for loops over global counters",
         u"s := 0;\nj := 5;\nfor i := 1 to j do\n  s := s * 3 + i;\nfor i := 10 downto 1 do begin\n"
         u"  if i = 7 then\n    continue;\n  if i = 3 then\n    break;\n  s := s + i\nend;\nr := i;\n"
         u"for i := 9223372036854775806 to 9223372036854775807 do\n  s := s + 1;\n"
         u"for i := 3 to 2 do\n  s := s + 1000;\n"
         u"a := 0;\nfor i := 1 to 4 do\n  for j := i to 4 do\n    a := a + i * j;\nb := 0;\n"
         u"for c := -9223372036854775807 - 1 + 2 downto -9223372036854775807 - 1 do\n  b := b + 1"},
        {u"conditions, loops and calls with global operands",
         u"a := 0;\ni := 0;\nwhile i < 20 do begin\n  i := i + 1;\n  if i mod 4 = 0 then\n    continue;\n"
         u"  a := a + Twice(i - 1)\nend;\nrepeat\n  i := i - 3;\n  b := Less(i)\nuntil i < 5;\n"
         u"c := Twice(a) - Twice(b + 1);\nif (c > 100) and (a <> b) then\n  r := Less(c)\nelse\n  r := 0;\n"
         u"j := 3;\ns := Twice(Twice(j + 1))"},
        {u"operands that are no Integers",
         u"v := '7';\na := v and 6;\nb := v + 1;\nv := True;\nc := 3 xor v;\nv := '40';\nj := v;\n"
         u"for i := 1 to j do\n  s := i;\nr := j div 3 - j shr 2;\nj := a + c * b"},
    };
    for (const auto& program : programs) {
        SCOPED_TRACE(U8(program.Name));
        const TFlatRun tree = RunProgram(declarations, program.Body, names, false);
        const TFlatRun flat = RunProgram(declarations, program.Body, names, true);
        EXPECT_FALSE(tree.MainFlat);
        // Without this a main block that fell back to the tree would pass unnoticed.
        EXPECT_TRUE(flat.MainFlat);
        EXPECT_EQ(flat.Globals, tree.Globals);
        EXPECT_NE(tree.Globals.front(), "undefined");
    }
}

// Runs a unit and a project that both contain an exit, once each way, and tells from three globals
// of the unit which statements ran.
TEST(CVNFlatCode, AnExitEndsOnlyItsOwnBlock)
{
    // An exit in a unit's initialization ends that block alone: the main block then runs whole, and an exit there
    // leaves the unit's finalization to run whole too.
    for (bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        TFlatSwitch flat(enabled);
        TFlatApp app;
        // Had the exit been ignored, First would be 5. The finalization has two statements so that
        // a cut after the first would show as Last = 2.
        app.Unit(u"Lib", u"unit Lib;\ninterface\nvar\n  First, Second, Last: Integer;\nimplementation\n"
                         u"initialization\n  First := 1;\n  if First > 0 then\n    exit;\n  First := 5;\n"
                         u"finalization\n  Last := First + 1;\n  Last := Last * 10\nend.");
        // Second separates three cases: unassigned if the main block did not run, 2 if it stopped
        // at its exit, 3 if it ran past it.
        app.Project(u"project Shop;\nuses Lib;\nvar\n  r: Integer;\nbegin\n  r := First;\n  Second := 2;\n"
                    u"  if r > 0 then\n    exit;\n  Second := 3\nend.");
        ASSERT_TRUE(app.App->Compile(false)) << app.Messages();
        TCVNExecutionContext context(app.App.get());
        context.SetProgramInstructions(app.Emit());
        ASSERT_TRUE(context.Initialize());
        ASSERT_TRUE(context.Execute());
        // Checked between Execute and Finalize: the exits must not leave a break site behind once
        // the run has returned.
        EXPECT_EQ(context.FBreakSite, nullptr);
        // Has to come before the globals are read, because Last is assigned in the finalization.
        ASSERT_TRUE(context.Finalize());
        // Looks the name up in the first unit, not in the project, as the three variables are
        // declared in Lib. A name that is not found gives "none", which fails the comparison
        // instead of following a null pointer.
        const auto global = [&](const char16_t* AName) {
            const TCVNDeclarationNode* declaration = unitkit::TCompiledApp::UnitNode(app.App->Units()->GetUnit(0))
                                                         ->FindDeclaration(AName);
            return declaration ? U8(context.FGlobals[declaration->GetWriteStackIndex()].GetAsString()) : "none";
        };
        EXPECT_EQ(global(u"First"), "1");
        EXPECT_EQ(global(u"Second"), "2");
        // From First = 1: 1 + 1 = 2, then 2 * 10 = 20.
        EXPECT_EQ(global(u"Last"), "20");
    }
}

// The lowering holds an Integer literal operand in the operation: it asks the binary expression for its right
// operand's site and that site whether it is a literal in a given global slot.
TEST(CVNFlatCode, CompiledSitesAnswerOperandsAndLiterals)
{
    // No TFlatSwitch is needed, because the test reads the statements of the routine's tree and
    // not its flat code.
    TFlatApp app;
    // Each statement overwrites Result, so the three expression shapes can stand in one routine
    // and the last one alone decides the value: Work(2) = -2.
    app.ProjectWithLib(u"var\n  r: Integer;\nfunction Work(n: Integer): Integer;\nbegin\n  Result := n + 5;\n"
                       u"  Result := 5 + n;\n  Result := -n\nend;\n",
                       u"r := Work(2)", u"");
    ASSERT_TRUE(app.App->Compile(false)) << app.Messages();
    EXPECT_EQ(app.RunGlobals({u"r"}), (std::vector<std::string>{"-2"}));
    TCVNRoutineBodyNode* work = nullptr;
    TCVNSectionDeclarationNodes& declarations = *app.ProgramNode()->FProgramImplementation->FDeclarations;
    for (int32_t i = 0; i < declarations.Count(); ++i)
        if (auto* body = dynamic_cast<TCVNRoutineBodyNode*>(declarations.GetNode(i)))
            if (SameText(body->FIdentifier, u"Work"))
                work = body;
    ASSERT_NE(work, nullptr);
    const auto* routine = dynamic_cast<TCVNRoutineInstruction*>(work->FInstruction);
    ASSERT_NE(routine, nullptr);
    const auto* block = dynamic_cast<const TCVNInstructions*>(routine->FBlock.get());
    ASSERT_NE(block, nullptr);
    // The statements are addressed by position below, so the block must hold exactly these three.
    ASSERT_EQ(block->Count(), 3);
    // Gives the site of the expression that a statement stores, or null if the statement is not a
    // store; the callers assert on that before using it.
    const auto site = [&](int32_t AStatement) {
        const auto* store = dynamic_cast<const TCVNStoreInstruction*>(block->GetInstruction(AStatement));
        return store ? store->FExprSite : nullptr;
    };
    // Casts to a reference, which throws std::bad_cast for a site that is no expression node. The
    // pointer must not be null, hence the checks before each use.
    const auto slotOf = [](TCVNCodeSite* ASite) { return dynamic_cast<TCVNExprNode&>(*ASite).GetReadStackIndex(); };

    // n + 5: the right operand is the literal, in its own global slot and no other.
    ASSERT_NE(site(0), nullptr);
    // Operands count from 0, so 1 is the right one.
    TCVNCodeSite* five = site(0)->GetOperandSite(1);
    ASSERT_NE(five, nullptr);
    TCVNValue value;
    ASSERT_TRUE(five->GetGlobalLiteral(slotOf(five), value));
    EXPECT_EQ(value.GetOrdinalValue().AInteger, 5);
    // The literal answers for its own slot alone; a neighbouring slot number must be refused.
    EXPECT_FALSE(five->GetGlobalLiteral(slotOf(five) + 1, value));
    // 5 + n: the right operand is the parameter, no literal; the left one is.
    ASSERT_NE(site(1), nullptr);
    TCVNCodeSite* n = site(1)->GetOperandSite(1);
    ASSERT_NE(n, nullptr);
    // The parameter has a read index as well, but having an index does not make it a literal.
    EXPECT_FALSE(n->GetGlobalLiteral(slotOf(n), value));
    EXPECT_TRUE(site(1)->GetOperandSite(0)->GetGlobalLiteral(slotOf(site(1)->GetOperandSite(0)), value));
    // -n: no binary operands.
    ASSERT_NE(site(2), nullptr);
    // A negation has one operand, so asking for a right one must give null rather than the operand
    // n.
    EXPECT_EQ(site(2)->GetOperandSite(1), nullptr);
}
