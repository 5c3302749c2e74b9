// The runtime's execution context: runs, nesting, the native stack check, exception objects and traces, the
// unhandled-exception report with the program's handler, and the abort.
#include <gtest/gtest.h>

#include <thread>

#include "foundation/cvnexception.h"
#include "foundation/cvnthread.h"
#include "tests/language/vmruntimekit.h"
#include "tests/vm/vmtesthelpers.h"

using namespace vmtest;

namespace {

using vmtest::Utf8;
using vmtest::RaisedBy;

} // namespace

// Say records its word in the kit's log when the instruction runs. The log is taken once after
// both starts, so the list must hold two full cycles in order. A second start that skipped a stage
// or kept state from the first would change it.
TEST(CVNExecutionRun, RunsInitializationsBlockAndFinalizationsInOrder)
{
    TRuntimeKit kit;
    kit.Program().FInitializations->Add(kit.Say(kit.ProgramBlockNode, 1, "init"));
    kit.Program().FFinalizations->Add(kit.Say(kit.ProgramBlockNode, 1, "final"));
    kit.Main(kit.Say(kit.ProgramBlockNode, 2, "main"));
    auto context = kit.MakeContext();
    context->Start();
    context->Start(); // a pooled context runs again
    EXPECT_EQ(kit.TakeLog(), (std::vector<std::string>{"init", "main", "final", "init", "main", "final"}));
    EXPECT_EQ(context->State(), esIdle);
}

// The callback runs inside the outer Start, so its own Initialize meets a context that is already
// running and answers false. The flag starts as true, so a false at the end also proves that the
// callback ran.
TEST(CVNExecutionRun, NestedInitializeNeitherCountsNorChangesTheMode)
{
    TRuntimeKit kit;
    kit.Program().FFinalizations->Add(kit.Say(kit.ProgramBlockNode, 1, "final"));
    bool nested = true;
    kit.Main(kit.Run(kit.ProgramBlockNode, 2, [&](TCVNExecutionContext& AContext) {
        nested = AContext.Initialize();
        AContext.SetMode(emMonitored);
        AContext.Start(); // a nested start: nothing runs, the mode stays
        EXPECT_EQ(AContext.Mode(), emMonitored);
        AContext.SetMode(emNormal);
    }));
    auto context = kit.MakeContext();
    context->Start();
    EXPECT_FALSE(nested);
    // One "final" means one finalization. A nested Start that really ran would enter the same main
    // block again and log more than once.
    EXPECT_EQ(kit.TakeLog(), std::vector<std::string>{"final"});
    EXPECT_EQ(context->State(), esIdle); // the pooled context does not stay running
    // With the context idle again there is no run to finish, so Finalize answers false rather than
    // raising.
    EXPECT_FALSE(context->Finalize());
}

TEST(CVNExecutionRun, WithoutProgramTheStartNamesTheApplication)
{
    TRuntimeKit kit;
    TCVNExecutionContext context(&kit.App);
    // The context gets no program here. Start must then fail with a message that carries the
    // application's name, instead of running an empty program.
    context.Setup(nullptr);
    EXPECT_EQ(RaisedBy([&] { context.Start(); }),
              "Cannot start execution environment, compilation failed (Demo)");
}

TEST(CVNExecutionRun, DeepRecursionOnASmallThreadStackRaisesStackOverflow)
{
    TRuntimeKit kit;
    TCVNRoutineInstruction* recurse = kit.AddRoutine(u"Recurse", 2, 0);
    // The body is nothing but a call of itself, without a condition, so the recursion can end only
    // through a stack check.
    TRuntimeKit::BodyOf(recurse)->Add(kit.Call(TRuntimeKit::NodeOf(recurse), 5, recurse));
    kit.Main(kit.Call(kit.ProgramBlockNode, 2, recurse));
    auto context = kit.MakeContext();

    // One megabyte of native stack holds far fewer than 16,384 nested calls: the native check answers first.
    class TSmallThread : public TCVNThread {
    public:
        // The stack size has to be set before the thread is started, so the constructor does it.
        explicit TSmallThread(TCVNExecutionContext& AContext) : FContext(AContext) { SetStackSize(1024 * 1024); }
        // The thread is stopped in this destructor because Execute uses Message and FContext.
        // Those members must not go away while it still runs.
        ~TSmallThread() override { StopThread(); }
        std::string Message;
        int32_t DepthSeen = 0;

    protected:
        void Execute() override
        {
            // The exception is caught on the thread that raised it and only its text is kept. The
            // test reads Message after WaitFor, so the two threads never use it at the same time.
            Message = RaisedBy([this] { FContext.Start(); });
        }

    private:
        TCVNExecutionContext& FContext;
    } thread(*context);
    thread.Start();
    thread.WaitFor();
    EXPECT_NE(thread.Message.find("Stack overflow"), std::string::npos) << thread.Message;
    // Unwinding has to pop each of the many nested frames. A depth other than 0 would leave the
    // pooled context unusable for its next start.
    EXPECT_EQ(context->FStackDepth, 0);
    EXPECT_EQ(context->State(), esIdle);
}

// Main calls A (line 10); A catches around its call of B (line 12); B calls C (line 22); C fails at line 31. Once
// with the kit's calls, once with the direct call instructions.
TEST(CVNExecutionException, UnwindingToTheCatcherTracesOneLinePerCall)
{
    for (const bool callInstructions : {false, true}) {
        SCOPED_TRACE(callInstructions);
        TRuntimeKit kit;
        kit.CallInstructions = callInstructions;
        TCVNRoutineInstruction* a = kit.AddRoutine(u"A", 2, 0);
        TCVNRoutineInstruction* b = kit.AddRoutine(u"B", 2, 0);
        TCVNRoutineInstruction* c = kit.AddRoutine(u"C", 2, 0);
        TCVNNode* scopeA = TRuntimeKit::NodeOf(a);
        TRuntimeKit::BodyOf(c)->Add(kit.Run(
            TRuntimeKit::NodeOf(c), 31,
            [](TCVNExecutionContext&) { throw ECVNExecutionException(u"Division by zero"); }, 7));
        TRuntimeKit::BodyOf(b)->Add(kit.Call(TRuntimeKit::NodeOf(b), 22, c, 5));
        // The value -1 cannot be a real depth, so it shows when the handler did not run.
        int32_t depthInHandler = -1;
        std::string trace, source, message;
        auto handler = std::make_unique<TCVNBlockInstruction>(kit.Position(scopeA, 13));
        // The exception's data is copied into locals while the handler runs, because the context
        // holds no instance once the handler has ended.
        handler->Add(kit.Run(scopeA, 14, [&](TCVNExecutionContext& AContext) {
            depthInHandler = AContext.FStackDepth;
            trace = Utf8(AContext.GetExceptionStackTrace());
            source = Utf8(AContext.GetExceptionSourceName());
            message = Utf8(AContext.GetExceptionMessage());
        }));
        auto guarded = std::make_unique<TCVNExceptBlockInstruction>(kit.Position(scopeA, 11), std::move(handler));
        guarded->Add(kit.Call(scopeA, 12, b, 5));
        TRuntimeKit::BodyOf(a)->Add(std::move(guarded));
        kit.Main(kit.Call(kit.ProgramBlockNode, 10, a));

        auto context = kit.MakeContext();
        context->Start();
        EXPECT_EQ(depthInHandler, 2); // the main block's frame and A's
        EXPECT_EQ(message, "Division by zero");
        EXPECT_EQ(source, "Main");
        EXPECT_EQ(trace, "Exception instance raised in unit Main at 31,7\r\n"
                         "C in unit Main at 22,5\r\n"
                         "B in unit Main at 12,5");
        EXPECT_FALSE(context->HasExceptionInstance()); // the handler's end disposed it
    }
}

TEST(CVNExecutionException, UnhandledReportNamesTheClassForAnEmptyMessage)
{
    TRuntimeKit kit;
    TCVNRoutineInstruction* fail = kit.AddRoutine(u"Fail", 2, 0);
    TRuntimeKit::BodyOf(fail)->Add(kit.Run(TRuntimeKit::NodeOf(fail), 41, [](TCVNExecutionContext&) {
        throw ECVNExecutionException(String());
    }));
    kit.Main(kit.Call(kit.ProgramBlockNode, 3, fail));
    auto context = kit.MakeContext();
    // Run places its instruction at column 1 and Call at column 3 unless told otherwise, which
    // gives 41,1 and 3,3. Nobody catches the exception, so the trace goes on to the main block,
    // whose line has no routine name.
    EXPECT_EQ(RaisedBy([&] { context->Start(); }),
              "Unhandled exception:\r\n\r\nInstance of Exception class raised\r\n\r\nTrace:\r\n\r\n"
              "Exception instance raised in unit Main at 41,1\r\n"
              "Fail in unit Main at 3,3\r\n"
              "In unit Main at 1,1");
    EXPECT_EQ(context->FStackDepth, 0);
    EXPECT_EQ(context->State(), esIdle);
    EXPECT_FALSE(context->HasExceptionInstance());
    // Nothing is left running: the next start runs again from the top.
    EXPECT_NE(RaisedBy([&] { context->Start(); }), "");
}

TEST(CVNExecutionException, TheProgramsHandlerDecidesWithItsResult)
{
    for (const bool handled : {true, false}) {
        TRuntimeKit kit;
        // function OnError(Text: String): Boolean; slots: Text, Result, Self.
        TCVNRoutineInstruction* onError = kit.AddRoutine(u"OnError", 3, 2);
        // Slot 0 holds the text passed to the handler and slot 1 takes its answer. True makes
        // Start return normally, and false makes it raise the same report.
        std::string seen;
        TRuntimeKit::BodyOf(onError)->Add(
            kit.Run(TRuntimeKit::NodeOf(onError), 50, [&seen, handled](TCVNExecutionContext& AContext) {
                seen = Utf8(AContext.FActiveFrame[0].GetAsString());
                AContext.FActiveFrame[1].SetBoolean(handled);
            }));
        kit.Main(kit.Run(kit.ProgramBlockNode, 2,
                         [](TCVNExecutionContext&) { throw ECVNExecutionException(u"Lost connection"); }));
        auto context = kit.MakeContext();
        context->SetExceptionHandler(TCVNMethod::ForInstance(onError, TCVNInstance{}));
        const std::string raised = RaisedBy([&] { context->Start(); });
        const std::string text = "Unhandled exception:\r\n\r\nLost connection\r\n\r\nTrace:\r\n\r\n"
                                 "Exception instance raised in unit Main at 2,1\r\nIn unit Main at 1,1";
        // The handler gets the whole report with its trace, not just the message "Lost
        // connection".
        EXPECT_EQ(seen, text);
        EXPECT_EQ(raised, handled ? "" : text);
        EXPECT_EQ(context->State(), esIdle);
    }
}

TEST(CVNExecutionException, AFailingHandlerLeavesItsResultUndefined)
{
    TRuntimeKit kit;
    TCVNRoutineInstruction* onError = kit.AddRoutine(u"OnError", 3, 2);
    // The handler throws before it writes slot 1, so its Boolean result is never set. Reading that
    // result is what fails, and this message replaces both "first" and "handler broke".
    TRuntimeKit::BodyOf(onError)->Add(kit.Run(TRuntimeKit::NodeOf(onError), 50, [](TCVNExecutionContext&) {
        throw ECVNExecutionException(u"handler broke");
    }));
    kit.Main(kit.Run(kit.ProgramBlockNode, 2, [](TCVNExecutionContext&) { throw ECVNExecutionException(u"first"); }));
    auto context = kit.MakeContext();
    context->SetExceptionHandler(TCVNMethod::ForInstance(onError, TCVNInstance{}));
    EXPECT_EQ(RaisedBy([&] { context->Start(); }), "Value is undefined");
    EXPECT_EQ(context->FStackDepth, 0);
}

TEST(CVNExecutionException, AbortRunsDestructorsAndReportsNothing)
{
    TRuntimeKit kit;
    TKitClass* file = kit.AddClass(u"TFile");
    kit.AddMember(file, u"FName", nullptr);
    TCVNRoutineInstruction* destroy = kit.AddRoutine(u"Destroy", 2, 0, file, mtDestructor);
    auto* destroyDeclaration = kit.Keep(std::make_unique<TCVNClassRoutineDeclarationNode>(file, dtNormal));
    destroyDeclaration->FIdentifier = u"Destroy";
    // The virtual index is the routine's place in FVirtualRoutineInstructions, so it has to agree
    // with the push_back below.
    destroyDeclaration->FVirtualIndex = 0;
    destroyDeclaration->FIsVirtual = true;
    file->Destroy = destroyDeclaration;
    file->FVirtualRoutineInstructions.push_back(destroy);
    TRuntimeKit::BodyOf(destroy)->Add(
        kit.Run(TRuntimeKit::NodeOf(destroy), 60, [&kit](TCVNExecutionContext& AContext) {
            TCVNInstanceValue* self = AContext.GetClassInstance(AContext.FActiveFrame[0]);
            kit.Print("destroy " + Utf8(self->Members()[0].GetAsString()));
            throw ECVNExecutionException(u"ignored"); // a failing destructor does not stop the others
        }));
    // "final" and "finally" are logged by parts that an abort must skip. They are here so that
    // their absence from the expected log means something.
    kit.Program().FFinalizations->Add(kit.Say(kit.ProgramBlockNode, 1, "final"));
    auto finallyPart = std::make_unique<TCVNBlockInstruction>(kit.Position(kit.ProgramBlockNode, 5));
    finallyPart->Add(kit.Say(kit.ProgramBlockNode, 6, "finally"));
    auto tryPart = std::make_unique<TCVNFinallyBlockInstruction>(kit.Position(kit.ProgramBlockNode, 3),
                                                                 std::move(finallyPart));
    // Makes two objects and names them through member 0, which the destructor prints. Nothing in
    // the program frees them, so the cleanup after the abort must do it, in the order they were
    // created.
    tryPart->Add(kit.Run(kit.ProgramBlockNode, 4, [file](TCVNExecutionContext& AContext) {
        for (const char16_t* name : {u"a", u"b"}) {
            TCVNValue reference;
            AContext.CreateClassInstance(file, &reference)->GetValueRef(0)->SetString(std::u16string_view(name));
        }
        throw ECVNAbortException(String());
    }));
    kit.Main(std::move(tryPart));
    auto context = kit.MakeContext();
    // An empty text from RaisedBy means that nothing was raised: the abort ends the run without
    // reaching the caller.
    EXPECT_EQ(RaisedBy([&] { context->Start(); }), "");
    EXPECT_EQ(kit.TakeLog(), (std::vector<std::string>{"destroy a", "destroy b"}));
    EXPECT_EQ(context->HeapCount(), 0);
    EXPECT_EQ(context->FStackDepth, 0);
    EXPECT_EQ(context->State(), esIdle);
    context->Start(); // reusable: the next run goes the same way
    EXPECT_EQ(kit.TakeLog(), (std::vector<std::string>{"destroy a", "destroy b"}));
}
