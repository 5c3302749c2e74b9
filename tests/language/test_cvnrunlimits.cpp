// The limits of a compiled program's run: a memory budget that its strings, arrays and objects charge, a run-time
// limit checked at every loop pass and call (in the instruction tree and in flat code), and cancellation by another
// thread or by the host's check of its client. No except or finally part of the program can outlast them, and the
// context runs again afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/language/unitkit.h"
#include "vm/cvnexeccontext.h"

using unitkit::TFlatSwitch;
using unitkit::U8;

namespace {

struct TLimitedRun {
    std::string Error; // what the run raised; empty when it ended normally
    double Seconds = 0;
};

// The declarations every program of these tests may use.
const std::u16string Declarations =
    u"type\n  TNode = class\n    FNext: TNode;\n    FText: String;\n  end;\n"
    u"var\n  s, t: String;\n  a, b: array of Integer;\n  parts: array of String;\n  i, j: Integer;\n"
    u"  caught, fin: Integer;\n  node, list: TNode;\n"
    u"function Next(x: Integer): Integer;\nbegin\n  Result := x + 1\nend;\n"
    // Calls without a loop: far more of them than any limit allows.
    u"function Fib(n: Integer): Integer;\nbegin\n  if n < 2 then\n    Result := n\n  else\n"
    u"    Result := Fib(n - 1) + Fib(n - 2)\nend;\n";

class TLimitedProgram {
public:
    // The program with ARoutine (the procedure Work, which the body calls, so that its loops run as flat code when
    // that is on) compiled.
    TLimitedProgram(const std::u16string& ARoutine, bool AFlat)
    {
        TFlatSwitch flat(AFlat);
        FApp.ProjectWithLib(Declarations + u"procedure Work;\nbegin\n" + ARoutine + u"\nend;\n", u"Work", u"");
        EXPECT_TRUE(FApp.App->Compile(false)) << FApp.Messages();
        FContext.SetProgramInstructions(FApp.Emit());
    }

    TCVNExecutionContext& Context() { return FContext; }

    TLimitedRun Run()
    {
        TLimitedRun run;
        const auto started = std::chrono::steady_clock::now();
        try {
            FContext.Start();
        } catch (const Exception& e) {
            run.Error = U8(e.Message());
        }
        run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return run;
    }

    // A global as text; "undefined" when the program left it without a value.
    std::string Global(const char16_t* AName)
    {
        const TCVNValue& value = FContext.FGlobals[FApp.Global(AName)->GetWriteStackIndex()];
        return value.IsUndefined() ? "undefined" : U8(value.GetAsString());
    }

private:
    unitkit::TCompilerApp FApp;
    TCVNExecutionContext FContext{FApp.App.get()};
};

// The run left nothing behind: idle, no frame, no object, nothing held against the budget.
void ExpectClean(TCVNExecutionContext& AContext)
{
    EXPECT_EQ(AContext.State(), esIdle);
    EXPECT_EQ(AContext.FStackDepth, 0);
    EXPECT_EQ(AContext.HeapCount(), 0);
}

} // namespace

TEST(CVNRunLimits, AllocationsPastTheBudgetEndTheRunWhateverItCatches)
{
    const std::string exceeded = "Memory budget of 1048576 bytes exceeded";
    const struct {
        const char* Name;
        const char16_t* Routine;
    } programs[] = {
        {"a huge array", u"SetLength(a, 2000000000)"},
        {"a huge string", u"s := 'x';\nSetLength(s, 2000000000)"},
        {"a doubling string", u"s := 'x';\nwhile True do\n  s := s + s"},
        {"a growing array", u"i := 0;\nwhile True do begin\n  SetLength(a, i + 1);\n  a[i] := i;\n  i := i + 1\nend"},
        {"objects made in a loop",
         u"list := nil;\nwhile True do begin\n  node := TNode.Create;\n  node.FNext := list;\n  list := node\nend"},
        {"pieces of a split text", u"s := 'x';\nSetLength(s, 400000);\nparts := Split(s, '')"},
        {"inside try and except",
         u"s := 'x';\nwhile True do\n  try\n    s := s + s\n  except\n    caught := 1\n  end"},
        {"inside try and finally", u"try\n  SetLength(a, 100000000)\nfinally\n  fin := 1\nend"},
    };
    for (const auto& program : programs) {
        SCOPED_TRACE(program.Name);
        TLimitedProgram run(program.Routine, true);
        run.Context().SetMemoryBudget(1 << 20);
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(run.Run().Error, exceeded);
            ExpectClean(run.Context());
        }
        EXPECT_EQ(run.Global(u"caught"), "undefined");
        EXPECT_EQ(run.Global(u"fin"), "undefined");
    }
}

TEST(CVNRunLimits, WhatARunFreesIsNoLongerCharged)
{
    // Each makes and drops far more than the budget of 1 MB, holding little of it at a time.
    const struct {
        const char* Name;
        const char16_t* Routine;
    } programs[] = {
        {"strings", u"t := '';\nfor i := 1 to 200 do begin\n  s := '';\n  SetLength(s, 100000);\n"
                    u"  t := t + Copy(s, 1, 1)\nend"},
        {"arrays", u"for i := 1 to 200 do begin\n  SetLength(a, 10000);\n  b := Copy(a, 0, 10000);\n"
                   u"  SetLength(a, 0)\nend"},
        {"objects", u"for i := 1 to 100000 do begin\n  node := TNode.Create;\n  node.FText := IntToStr(i);\n"
                    u"  node.Free\nend"},
    };
    for (const auto& program : programs) {
        SCOPED_TRACE(program.Name);
        TLimitedProgram run(program.Routine, true);
        run.Context().SetMemoryBudget(1 << 20);
        EXPECT_EQ(run.Run().Error, "");
        EXPECT_LT(run.Context().MemoryUsed(), 1 << 20);
    }
}

TEST(CVNRunLimits, ARunPastItsTimeLimitEndsWhateverItCatches)
{
    // Every loop form and calls, in the instruction tree and in flat code.
    const struct {
        const char* Name;
        const char16_t* Routine;
    } programs[] = {
        {"while", u"i := 0;\nwhile True do\n  i := i + 1"},
        {"repeat", u"i := 0;\nrepeat\n  i := i + 1\nuntil False"},
        {"for", u"j := 0;\nfor i := 1 to 9223372036854775807 do\n  j := j + 1"},
        {"calls", u"i := Fib(200)"},
        {"try and except",
         u"i := 0;\nwhile True do\n  try\n    raise Exception.Create('again')\n  except\n    caught := 1\n  end"},
        {"try and finally", u"i := 0;\ntry\n  while True do\n    i := i + 1\nfinally\n  fin := 1\nend"},
    };
    for (const auto& program : programs) {
        for (bool flat : {false, true}) {
            SCOPED_TRACE(std::string(program.Name) + (flat ? " (flat code)" : " (tree)"));
            TLimitedProgram run(program.Routine, flat);
            run.Context().SetTimeLimit(200);
            // A second run has the whole limit again.
            for (int pass = 0; pass < 2; ++pass) {
                const TLimitedRun limited = run.Run();
                EXPECT_EQ(limited.Error, "Run-time limit of 0.2 seconds exceeded");
                EXPECT_GE(limited.Seconds, 0.2);
                EXPECT_LT(limited.Seconds, 10);
                ExpectClean(run.Context());
            }
            EXPECT_EQ(run.Global(u"fin"), "undefined");
        }
    }
}

TEST(CVNRunLimits, RunsAreCancelledByAnotherThreadAndByTheHostsCheck)
{
    const std::u16string endless = u"i := 0;\nwhile True do\n  i := Next(i)";
    {
        // Another thread cancels the run once it runs; a cancel before a run stops that run at once.
        TLimitedProgram run(endless, true);
        std::thread stopper([&] {
            while (run.Context().State() != esRunning)
                std::this_thread::yield();
            run.Context().CancelRun(riStopping);
        });
        EXPECT_EQ(run.Run().Error, "Run cancelled: the server is stopping");
        stopper.join();
        ExpectClean(run.Context());
        run.Context().CancelRun(riStopping);
        EXPECT_EQ(run.Run().Error, "Run cancelled: the server is stopping");
    }
    {
        // The host's check is asked while the run goes on; the run ends when it says its client has gone.
        TLimitedProgram run(endless, true);
        std::atomic<int> asked{0};
        run.Context().SetRunWanted([&] { return ++asked < 3; });
        const TLimitedRun cancelled = run.Run();
        EXPECT_EQ(cancelled.Error, "Run cancelled: the client closed the connection");
        EXPECT_EQ(asked.load(), 3);
        EXPECT_GE(cancelled.Seconds, 0.5);
    }
}

TEST(CVNRunLimits, RunsWithinTheLimitsAreUntouched)
{
    TLimitedProgram run(u"s := '';\nfor i := 1 to 20000 do\n  s := s + IntToStr(Next(i) mod 10)", true);
    run.Context().SetMemoryBudget(1 << 20);
    run.Context().SetTimeLimit(60000);
    run.Context().SetRunWanted([] { return true; });
    EXPECT_EQ(run.Run().Error, "");
    EXPECT_EQ(run.Global(u"s").size(), 20000u);
}
