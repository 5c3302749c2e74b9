// Flat code of compiled routines: each program's function runs its flat code (loops, conditions, jumps, calls,
// exceptions, fallbacks that leave markers) and gives exactly the globals that the instruction tree gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/cvnstring.h"
#include "language/cvnroutineimpl.h"
#include "tests/language/unitkit.h"
#include "vm/cvnexeccontext.h"
#include "vm/cvnflatcode.h"
#include "vm/cvnroutineinstr.h"

using unitkit::TFlatSwitch;
using unitkit::U8;

namespace {

struct TFlatApp : unitkit::TCompiledApp {
    TFlatApp() { Classes.UseCompilerStatements(); }
};

struct TFlatRun {
    std::vector<std::string> Globals;
    bool Flat = false; // the function Work was given flat code
};

TFlatRun RunProgram(const std::u16string& AFunctions, const std::u16string& ABody, bool AFlat)
{
    TFlatSwitch flat(AFlat);
    TFlatApp app;
    app.ProjectWithLib(u"var\n  r, s: Integer;\n  t: String;\n  x: Double;\n" + AFunctions, ABody, u"");
    TFlatRun run;
    EXPECT_TRUE(app.App->Compile(false)) << app.Messages();
    run.Globals = app.RunGlobals({u"r", u"s", u"t", u"x"});
    TCVNSectionDeclarationNodes& declarations = *app.ProgramNode()->FProgramImplementation->FDeclarations;
    for (int32_t i = 0; i < declarations.Count(); ++i)
        if (auto* body = dynamic_cast<TCVNRoutineBodyNode*>(declarations.GetNode(i)))
            if (SameText(body->FIdentifier, u"Work"))
                if (auto* routine = dynamic_cast<TCVNRoutineInstruction*>(body->FInstruction))
                    run.Flat = routine->FFlatCode != nullptr;
    return run;
}

} // namespace

TEST(CVNFlatCode, RoutinesGiveTheTreesResults)
{
    const struct {
        const char16_t* Name;
        const char16_t* Functions;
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
    for (const auto& program : programs) {
        SCOPED_TRACE(U8(program.Name));
        const TFlatRun tree = RunProgram(program.Functions, program.Body, false);
        const TFlatRun flat = RunProgram(program.Functions, program.Body, true);
        EXPECT_FALSE(tree.Flat);
        EXPECT_TRUE(flat.Flat);
        EXPECT_EQ(flat.Globals, tree.Globals);
        EXPECT_NE(tree.Globals.front(), "undefined");
    }
}

TEST(CVNFlatCode, ErrorsComeFromTheSameLine)
{
    // An unhandled error in a routine's flat code reports the line of the statement that raised it; recursion past
    // the frame limit raises "Stack overflow" without a crash.
    const struct {
        std::u16string Functions;
        const char* Expected;
    } programs[] = {
        {u"function Work(n: Integer): Integer;\nvar\n  i: Integer;\nbegin\n  Result := 0;\n  for i := 1 to 3 do\n"
         u"    Result := Result + 10 div (n - i)\nend;\n",
         "at 10,27"},
        {u"function Work(n: Integer): Integer;\nbegin\n  if n = 0 then\n    Result := 0\n  else\n"
         u"    Result := Work(n - 1) + 1\nend;\n",
         "Stack overflow"},
        {u"function Work(n: Integer): Integer;\nvar\n  k: Integer;\nbegin\n  if n > 0 then\n"
         u"    Result := Work(k - 1)\n  else\n    Result := 0\nend;\n",
         "Value is undefined"},
    };
    for (const auto& program : programs) {
        SCOPED_TRACE(program.Expected);
        std::string messages[2];
        for (bool enabled : {false, true}) {
            TFlatSwitch flat(enabled);
            TFlatApp app;
            app.ProjectWithLib(u"var\n  r: Integer;\n" + program.Functions, u"r := Work(2);\nr := Work(1000000)", u"");
            ASSERT_TRUE(app.App->Compile(false)) << app.Messages();
            TCVNExecutionContext context(app.App.get(), 500); // a frame limit the native stack allows either way
            context.SetProgramInstructions(app.Emit());
            ASSERT_TRUE(context.Initialize());
            try {
                context.Execute();
            } catch (const Exception& e) {
                messages[enabled] = U8(e.Message());
            }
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
    std::vector<std::string> Steps;

protected:
    void MonitoredCheckStep(const TCVNInstruction* AInstruction) override
    {
        const TCVNNode* node = AInstruction ? AInstruction->FNode : nullptr;
        Steps.push_back(std::to_string(node ? node->FLine : 0) + ":" + std::to_string(node ? node->FColumn : 0) +
                        (AInstruction && AInstruction->FAllowStep ? "" : "h") + "@" + std::to_string(FStackDepth));
    }
};

} // namespace

TEST(CVNFlatCode, TheDebuggerSeesTheSameSteps)
{
    const std::u16string functions =
        u"function Work(n: Integer): Integer;\nvar\n  i, j: Integer;\nbegin\n  Result := 0;\n"
        u"  for i := 1 to n do begin\n    j := i mod 2;\n    if j = 0 then\n      continue\n    else if i > 4 then\n"
        u"      break;\n    Result := Result + Work(i - 1)\n  end;\n  while Result > 100 do\n    Result := Result - 7\nend;\n";
    std::vector<std::string> steps[2];
    int32_t results[2] = {0, 0};
    for (bool enabled : {false, true}) {
        TFlatSwitch flat(enabled);
        TFlatApp app;
        app.ProjectWithLib(u"var\n  r: Integer;\n" + functions, u"r := Work(6)", u"");
        ASSERT_TRUE(app.App->Compile(false)) << app.Messages();
        TStepRecorder context(app.App.get());
        context.SetProgramInstructions(app.Emit());
        context.SetMode(emMonitored);
        ASSERT_TRUE(context.Initialize());
        ASSERT_TRUE(context.Execute());
        const TCVNDeclarationNode* global = app.ProgramNode()->FindDeclaration(u"r");
        ASSERT_NE(global, nullptr);
        results[enabled] = static_cast<int32_t>(context.FGlobals[global->GetWriteStackIndex()].GetAsInteger());
        context.Finalize();
        steps[enabled] = context.Steps;
    }
    EXPECT_EQ(results[1], results[0]);
    EXPECT_GT(steps[0].size(), 30u);
    EXPECT_EQ(steps[1], steps[0]);
}
