// Program instructions: the setup, initialize, execute and finalize phases over two runs of one context, globals
// back to their state after setup, a program without a main block, and one tree run by 8 contexts on 8 threads.
#include <gtest/gtest.h>

#include <thread>

#include "tests/vm/vmsites.h"
#include "tests/vm/vmtesthelpers.h"
#include "vm/cvnprograminstr.h"

using namespace vmtest;

namespace {

// Global slots of the test program.
enum : int32_t {
    gReadOnly = 1,   // a constant, set once per context
    gCounter = 2,    // initialized to 5 at every start
    gNoDefault = 3,  // a global without default
    gArray = 4,      // initialized to a constant array at every start
    gIndex = 5,      // a read-only index, 1
    gClean = 6,      // what the main block found in gNoDefault
    gSetups = 7,     // counters kept by the read-only initializers' slots
    gStarts = 8,
    gEnds = 9,
    gCount = 10,
};

TCVNInstructionPtr Recording(ICVNExprSite* ANode, std::function<void(TCVNExecutionContextBase&)> AAction)
{
    return std::make_unique<TRecordingInstruction>(ANode, std::move(AAction));
}

void Increment(TCVNExecutionContextBase& AContext, int32_t AGlobal)
{
    TCVNValue& counter = AContext.FGlobals[AGlobal];
    counter.SetInteger((counter.IsUndefined() ? 0 : counter.GetAsInteger()) + 1);
}

// A small program built by hand as the compiler would: nodes stay alive as long as the instructions.
struct TTestProgram {
    TTestProgram()
    {
        const TCVNInstructionTables& tables = *InstructionTables;
        Program = std::make_unique<TCVNProgramInstructions>(&ProgramSite, gCount, 1);
        ReadOnly.Value = TCVNValue(u"read-only");
        Index.Value = TCVNValue(int64_t(1));
        Counter.Value = TCVNValue(int64_t(5));
        Array.Value = TCVNValue(TCVNValueArray{TCVNValue(int64_t(0)), TCVNValue(int64_t(0)), TCVNValue(int64_t(0))});

        ReadOnly.WriteIndex = gReadOnly;
        Program->FReadOnlyGlobals->Add(tables.GetInitializeInstruction(itString, ioGlobal)->CreateInitialize(&ReadOnly, true));
        Index.WriteIndex = gIndex;
        Program->FReadOnlyGlobals->Add(tables.GetInitializeInstruction(itInteger, ioGlobal)->CreateInitialize(&Index, true));
        Program->FReadOnlyGlobals->Add(Recording(&Other, [](TCVNExecutionContextBase& AContext) {
            Increment(AContext, gSetups);
            AContext.FGlobals[gStarts].SetInteger(0);
            AContext.FGlobals[gEnds].SetInteger(0);
        }));

        Counter.ResultIndex = gCounter;
        Program->FGlobals->Add(tables.GetInitializeInstruction(itInteger, ioGlobal)->CreateInitialize(&Counter, false));
        Array.ResultIndex = gArray;
        Program->FGlobals->Add(tables.GetInitializeInstruction(itArray, ioGlobal)->CreateInitialize(&Array, false));
        Program->FInitializations->Add(
            Recording(&Other, [](TCVNExecutionContextBase& AContext) { Increment(AContext, gStarts); }));
        Program->FFinalizations->Add(
            Recording(&Other, [](TCVNExecutionContextBase& AContext) { Increment(AContext, gEnds); }));

        // Main block: note whether gNoDefault came back Undefined, gNoDefault := gReadOnly (Variant),
        // gArray[gIndex] := gCounter (Integer, through an element reference), Inc(gCounter).
        auto block = std::make_unique<TCVNInternalInstructions>(&ProgramSite);
        block->Add(Recording(&Other, [](TCVNExecutionContextBase& AContext) {
            AContext.FGlobals[gClean].SetBoolean(AContext.FGlobals[gNoDefault].IsUndefined());
        }));
        VariantStore.SourceIndex = gReadOnly;
        VariantStore.ResultIndex = gNoDefault;
        block->Add(tables.GetStoreInstruction(itVariant, ioGlobal, ioGlobal)->Create(&VariantStore));
        Element = ElementSite(OperandSite(gArray, ioGlobal), OperandSite(gIndex, ioGlobal));
        ElementTarget.MakeReference = [this] {
            return InstructionTables->GetElementReferenceInstruction(ioGlobal, ioGlobal)->CreateReference(Element.get());
        };
        ElementStore.SourceIndex = gCounter;
        ElementStore.Operands[orTarget] = &ElementTarget;
        block->Add(tables.GetStoreInstruction(itInteger, ioExpr, ioGlobal)->Create(&ElementStore));
        block->Add(Recording(&Other, [](TCVNExecutionContextBase& AContext) { Increment(AContext, gCounter); }));
        Program->FBlock = std::move(block);
    }

    void Run(TCVNExecutionContextBase& AContext) const
    {
        Program->Initialize(AContext);
        Program->Execute(AContext);
        Program->Finalize(AContext);
    }

    TCVNCodeSite ProgramSite;
    // Literals (their value when the program is built), the slot they initialize or (read-only) write.
    TExprSite ReadOnly, Index, Counter, Array;
    TExprSite Other, VariantStore, ElementStore, ElementTarget;
    std::unique_ptr<TExprSite> Element;
    std::unique_ptr<TCVNProgramInstructions> Program;
};

void CheckRun(TCVNExecutionContextBase& AContext, int64_t ARuns)
{
    const TCVNValue* g = AContext.FGlobals;
    EXPECT_EQ(g[gSetups].GetAsInteger(), 1);
    EXPECT_EQ(g[gStarts].GetAsInteger(), ARuns);
    EXPECT_EQ(g[gEnds].GetAsInteger(), ARuns);
    EXPECT_TRUE(g[gClean].GetAsBoolean()) << "run " << ARuns << " saw what the last run left";
    EXPECT_EQ(g[gNoDefault].GetStringValue(), u"read-only");
    EXPECT_EQ(g[gCounter].GetAsInteger(), 6);
    EXPECT_EQ(g[gArray].GetAsString(), u"[0, 5, 0]");
}

TEST(CVNProgramInstructions, RunTwiceOnOneContext)
{
    const TTestProgram program;
    TCVNExecutionContextBase context;
    context.Setup(nullptr);
    program.Program->Setup(context);
    EXPECT_EQ(context.FInitialStackCount, gCount);
    EXPECT_EQ(context.FGlobals[0].GetType(), evtInstance);
    for (int64_t run = 1; run <= 2; ++run) {
        program.Run(context);
        CheckRun(context, run);
    }
    // The compiled array constant was never written.
    EXPECT_EQ(program.Array.Value.GetAsString(), u"[0, 0, 0]");
}

TEST(CVNProgramInstructions, WithoutMainBlockTheUnitsStillRun)
{
    TTestProgram program;
    program.Program->FBlock.reset();
    TCVNExecutionContextBase context;
    context.Setup(nullptr);
    program.Program->Setup(context);
    program.Run(context);
    EXPECT_EQ(context.FGlobals[gStarts].GetAsInteger(), 1);
    EXPECT_EQ(context.FGlobals[gEnds].GetAsInteger(), 1);
    EXPECT_TRUE(context.FGlobals[gNoDefault].IsUndefined());
}

// The tree is shared and read-only; every context runs it on its own thread.
TEST(CVNProgramInstructions, OneTreeRunByEightContextsOnEightThreads)
{
    const TTestProgram program;
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (size_t t = 0; t < failures.size(); ++t)
        threads.emplace_back([&program, &failures, t] {
            TCVNExecutionContextBase context;
            context.Setup(nullptr);
            program.Program->Setup(context);
            for (int64_t run = 1; run <= 200; ++run) {
                program.Run(context);
                const TCVNValue* g = context.FGlobals;
                if (!g[gClean].GetAsBoolean() || g[gCounter].GetAsInteger() != 6 ||
                    g[gArray].GetAsString() != u"[0, 5, 0]" || g[gStarts].GetAsInteger() != run)
                    ++failures[t];
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int f : failures)
        EXPECT_EQ(f, 0);
    EXPECT_EQ(program.Array.Value.GetAsString(), u"[0, 0, 0]");
}

} // namespace
