// Debugged runs steered by a test thread: breakpoints, stepping into, over and out, continue, reset while stopped,
// the state JSON, a run asked for while the run before ends, and debugger threads racing the run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/cvnexception.h"
#include "foundation/cvnjson.h"
#include "tests/language/vmruntimekit.h"
#include "vm/cvnexternal.h"
#include "tests/vm/vmtesthelpers.h"

using namespace vmtest;

namespace {

using vmtest::Utf8;
using vmtest::RaisedBy;

// Runs StartMonitoring on a thread of its own, as the request that asked for the debugged run.
class TRequester {
public:
    explicit TRequester(TCVNExecutionContext& AContext)
        : FThread([this, &AContext] {
              try {
                  AContext.StartMonitoring();
              } catch (const Exception& e) {
                  Error = Utf8(e.Message());
              }
              Done = true;
          })
    {
    }
    ~TRequester()
    {
        if (FThread.joinable())
            FThread.join();
    }
    void Join() { FThread.join(); }

    std::string Error;
    std::atomic<bool> Done{false};

private:
    std::thread FThread;
};

// Waits (generously: loaded machines) until the run stands at ALine.
bool WaitStop(TCVNExecutionContext& AContext, int32_t ALine)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (AContext.Stopped() && AContext.StepLine() == ALine)
            return true;
        AContext.Monitor(50);
    }
    return false;
}

// Holds a run inside its program until the test lets it through.
class TGate {
public:
    // On the running thread: tells that it has come and waits until the gate is open.
    void Pass()
    {
        std::unique_lock<std::mutex> lock(FLock);
        FReached = true;
        FSignal.notify_all();
        FSignal.wait(lock, [this] { return FOpen; });
    }
    bool WaitReached()
    {
        std::unique_lock<std::mutex> lock(FLock);
        return FSignal.wait_for(lock, std::chrono::seconds(30), [this] { return FReached; });
    }
    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FOpen = true;
        }
        FSignal.notify_all();
    }
    bool IsOpen()
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FOpen;
    }

private:
    std::mutex FLock;
    std::condition_variable FSignal;
    bool FReached = false;
    bool FOpen = false;
};

// main: 2 m2; 3 Inner; 4 m4. Inner: 11 i11; 12 i12.
struct TStepProgram {
    TRuntimeKit Kit;
    TCVNRoutineInstruction* Inner;
    std::vector<TCVNCodeSite*> Lines; // by line number

    TStepProgram() : Lines(20, nullptr)
    {
        Inner = Kit.AddRoutine(u"Inner", 2, 0);
        Add(TRuntimeKit::BodyOf(Inner), TRuntimeKit::NodeOf(Inner), 11);
        Add(TRuntimeKit::BodyOf(Inner), TRuntimeKit::NodeOf(Inner), 12);
        Add(&Kit.MainBlock(), Kit.ProgramBlockNode, 2);
        Kit.Main(Kit.Call(Kit.ProgramBlockNode, 3, Inner));
        Lines[3] = Kit.MainBlock().GetInstruction(1)->FSite;
        Add(&Kit.MainBlock(), Kit.ProgramBlockNode, 4);
    }
    void Add(TCVNBlockInstruction* ABlock, TCVNNode* AScope, int32_t ALine)
    {
        ABlock->Add(Kit.Say(AScope, ALine, "l" + std::to_string(ALine)));
        Lines[static_cast<size_t>(ALine)] = ABlock->GetInstruction(ABlock->Count() - 1)->FSite;
    }
};

} // namespace

TEST(CVNExecutionDebug, BreakpointThenStepIntoOverOutAndContinue)
{
    TStepProgram program;
    program.Lines[2]->FBreakpoint = true;
    auto context = program.Kit.MakeContext();
    TRequester requester(*context);

    ASSERT_TRUE(WaitStop(*context, 2));
    EXPECT_EQ(context->State(), esStepping);
    context->StartMonitoring(); // a second debugged run is not started: returns at once
    context->StepInto();        // no call on line 2: the next statement of the same routine
    ASSERT_TRUE(WaitStop(*context, 3));
    context->StepInto(); // the call: the callee's first statement
    ASSERT_TRUE(WaitStop(*context, 11));
    EXPECT_EQ(context->FStackDepth, 2);
    context->StepOver();
    ASSERT_TRUE(WaitStop(*context, 12));
    context->StepOut();
    ASSERT_TRUE(WaitStop(*context, 4));
    EXPECT_EQ(program.Kit.TakeLog(), (std::vector<std::string>{"l2", "l11", "l12"}));
    context->Continue();
    requester.Join();
    EXPECT_EQ(requester.Error, "");
    EXPECT_EQ(program.Kit.TakeLog(), std::vector<std::string>{"l4"});
    EXPECT_EQ(context->State(), esIdle);
    EXPECT_EQ(context->Mode(), emMonitored);
}

// A monitor whose wait ended on the run's start but whose state was read after the run had stopped has reported the
// stop: the next monitor waits. The run is held between its start and its stop so that this order is forced.
TEST(CVNExecutionDebug, AStateReportCoversTheNewsBeforeItAndTheNextMonitorWaits)
{
    TRuntimeKit kit;
    TGate gate;
    kit.Main(kit.Run(kit.ProgramBlockNode, 2, [&](TCVNExecutionContext&) { gate.Pass(); }));
    kit.Main(kit.Say(kit.ProgramBlockNode, 3, "l3"));
    kit.MainBlock().GetInstruction(1)->FSite->FBreakpoint = true;
    auto context = kit.MakeContext();
    EXPECT_FALSE(context->Monitor(0));
    context->Reset(); // no run: still news for a waiting monitor, left unread here as a client may leave it
    TRequester requester(*context);
    ASSERT_TRUE(gate.WaitReached());
    EXPECT_TRUE(context->Monitor(0)); // the reset and the start
    gate.Open();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!context->Stopped() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    TCVNJSONWriter writer;
    context->SaveStateToJSON(writer);
    EXPECT_NE(Utf8(writer.Output()).find("\"UnitLine\": 3"), std::string::npos) << Utf8(writer.Output());
    EXPECT_FALSE(context->Monitor(0)); // the stop was in that report: nothing new while the run stands there
    context->Continue();
    requester.Join();
    EXPECT_EQ(requester.Error, "");
    EXPECT_TRUE(context->Monitor(0)); // the continue and the end, reported once
    EXPECT_FALSE(context->Monitor(0));
}

// A debugged run answers its request from inside the program, so the client may ask for the next run while the run
// before still goes on to its end. The next run is not dropped: it waits for that end, then runs in full. The run
// before is held inside its program and let go while (or just before) the next one is asked for.
TEST(CVNExecutionDebug, ARunAskedForWhileTheRunBeforeGoesOnRunsAfterItsEnd)
{
    TRuntimeKit kit;
    TGate gate;
    std::atomic<int> runs{0};
    kit.Main(kit.Run(kit.ProgramBlockNode, 2, [&](TCVNExecutionContext&) {
        if (++runs == 1)
            gate.Pass();
    }));
    kit.Main(kit.Say(kit.ProgramBlockNode, 3, "l3"));
    auto context = kit.MakeContext();
    TRequester first(*context);
    ASSERT_TRUE(gate.WaitReached());
    std::thread opener([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        gate.Open();
    });
    context->StartMonitoring();
    EXPECT_EQ(runs, 2);
    opener.join();
    first.Join();
    EXPECT_EQ(first.Error, "");
    EXPECT_EQ(kit.TakeLog(), (std::vector<std::string>{"l3", "l3"}));
    EXPECT_EQ(context->State(), esIdle);
}

// A reset while the next run waits for the run before (the server posts resets so when a session gives its context
// back) ends the wait at once, and nothing more is started on the context.
TEST(CVNExecutionDebug, AResetWhileTheNextRunWaitsStartsNothing)
{
    TRuntimeKit kit;
    TGate gate;
    kit.Main(kit.Run(kit.ProgramBlockNode, 2, [&](TCVNExecutionContext&) { gate.Pass(); }));
    kit.Main(kit.Say(kit.ProgramBlockNode, 3, "l3"));
    auto context = kit.MakeContext();
    TRequester first(*context);
    ASSERT_TRUE(gate.WaitReached());
    std::atomic<bool> returned{false};
    std::thread resetter([&] {
        // Resets until the waiting call has returned: the first may come before it waits.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!returned && std::chrono::steady_clock::now() < deadline) {
            context->Reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        gate.Open();
    });
    context->StartMonitoring();
    returned = true;
    EXPECT_FALSE(gate.IsOpen()); // it returned while the run before was still held
    resetter.join();
    first.Join();
    EXPECT_EQ(first.Error, "");
    EXPECT_EQ(kit.TakeLog(), std::vector<std::string>{}); // the run before was reset, no other run began
    EXPECT_EQ(context->State(), esIdle);
}

TEST(CVNExecutionDebug, BreakpointInsideACallSteppedOverStopsThere)
{
    TStepProgram program;
    program.Lines[2]->FBreakpoint = true;
    program.Lines[12]->FBreakpoint = true;
    auto context = program.Kit.MakeContext();
    TRequester requester(*context);
    ASSERT_TRUE(WaitStop(*context, 2));
    context->StepOver();
    ASSERT_TRUE(WaitStop(*context, 3));
    context->StepOver();
    ASSERT_TRUE(WaitStop(*context, 12));
    context->StepOut(); // from step depth 1 after the breakpoint's own depth: back in main
    ASSERT_TRUE(WaitStop(*context, 4));
    context->Continue();
    requester.Join();
    EXPECT_EQ(requester.Error, "");
}

TEST(CVNExecutionDebug, ResetWhileStoppedSkipsFinallyAndFinalizationAndLeavesTheContextReusable)
{
    TRuntimeKit kit;
    kit.Program().FFinalizations->Add(kit.Say(kit.ProgramBlockNode, 1, "final"));
    auto finallyPart = std::make_unique<TCVNBlockInstruction>(kit.Position(kit.ProgramBlockNode, 5));
    finallyPart->Add(kit.Say(kit.ProgramBlockNode, 6, "finally"));
    auto tryPart =
        std::make_unique<TCVNFinallyBlockInstruction>(kit.Position(kit.ProgramBlockNode, 2), std::move(finallyPart));
    tryPart->Add(kit.Say(kit.ProgramBlockNode, 3, "body"));
    tryPart->Add(kit.Say(kit.ProgramBlockNode, 4, "after"));
    tryPart->GetInstruction(1)->FSite->FBreakpoint = true;
    kit.Main(std::move(tryPart));
    auto context = kit.MakeContext();
    context->Pause(); // no debugged run yet: ignored
    {
        TRequester requester(*context);
        ASSERT_TRUE(WaitStop(*context, 4));
        context->Reset();
        requester.Join();
        EXPECT_EQ(requester.Error, "");
    }
    EXPECT_EQ(kit.TakeLog(), std::vector<std::string>{"body"});
    EXPECT_EQ(context->State(), esIdle);
    context->Start();
    EXPECT_EQ(kit.TakeLog(), (std::vector<std::string>{"body", "after", "finally", "final"}));
}

TEST(CVNExecutionDebug, AnUnhandledErrorEndsTheRunWithItsReport)
{
    TRuntimeKit kit;
    kit.Main(kit.Run(kit.ProgramBlockNode, 2, [](TCVNExecutionContext&) { throw ECVNExecutionException(u"boom"); }));
    auto context = kit.MakeContext();
    context->SetPauseOnException(true);
    TRequester requester(*context);
    // The run stops at the exception; the state shows it until the user continues.
    ASSERT_TRUE(WaitStop(*context, 2));
    TCVNJSONWriter writer;
    context->SaveStateToJSON(writer);
    EXPECT_NE(Utf8(writer.Output()).find("\"ExceptionMsg\": \"boom\""), std::string::npos) << Utf8(writer.Output());
    context->Continue();
    requester.Join();
    EXPECT_EQ(requester.Error, "Unhandled exception:\r\n\r\nboom\r\n\r\nTrace:\r\n\r\n"
                               "Exception instance raised in unit Main at 2,1\r\nIn unit Main at 1,1");
}

TEST(CVNExecutionDebug, ResetAtAnExceptionEndsTheRunQuietlyAndTheNextRunStartsAfresh)
{
    TRuntimeKit kit;
    kit.Program().FInitializations->Add(kit.Say(kit.ProgramBlockNode, 1, "init"));
    kit.Main(kit.Run(kit.ProgramBlockNode, 2, [](TCVNExecutionContext&) { throw ECVNExecutionException(u"boom"); }));
    auto context = kit.MakeContext();
    {
        TRequester requester(*context);
        ASSERT_TRUE(WaitStop(*context, 2));
        context->Reset();
        requester.Join();
        EXPECT_EQ(requester.Error, "");
    }
    EXPECT_EQ(context->State(), esIdle);
    EXPECT_EQ(context->HeapCount(), 0);
    context->SetPauseOnException(false);
    EXPECT_NE(RaisedBy([&] { context->Start(); }).find("boom"), std::string::npos);
    EXPECT_EQ(kit.TakeLog(), (std::vector<std::string>{"init", "init"}));
}

namespace {

// A native object's class as the binding would answer it: one property "Size" read through the binding.
class TSizeBinding : public ICVNExternalBinding {
public:
    void GetValue(intptr_t, bool, TCVNValue& AValue) const override { AValue.SetInteger(42); }
    void SetValue(intptr_t, bool, const TCVNValue&) const override {}
    void GetArrayValue(intptr_t, bool, const std::vector<TCVNValue*>&, TCVNValue&) const override {}
    void SetArrayValue(intptr_t, bool, const std::vector<TCVNValue*>&, const TCVNValue&) const override {}
};

class TNativeAwareContext : public TCVNExecutionContext {
public:
    using TCVNExecutionContext::TCVNExecutionContext;
    TCVNClassTypeDeclarationNode* FindClassTypeDeclaration(std::u16string_view AIdentifier) const override
    {
        return AIdentifier == u"TNative" ? Native : nullptr;
    }
    String GetExternalClassName(intptr_t AObject) const override
    {
        return AObject == 0x1000 ? String(u"TNative") : String();
    }
    TCVNClassTypeDeclarationNode* Native = nullptr;
};

} // namespace

TEST(CVNExecutionDebug, StateJSONNamesEnumerationsArraysInstancesAndNativeObjects)
{
    TRuntimeKit kit;
    TKitType integerType(u"Integer", 3), stringType(u"String", 1);
    TCVNEnumeratedTypeDeclarationNode colorType(nullptr);
    colorType.FIdentifier = u"TColor";
    TCVNEnumeratedTypeMemberDeclarationNode red(nullptr), green(nullptr);
    red.FIdentifier = u"clRed";
    green.FIdentifier = u"clGreen";
    green.FMemberIndex = 1;
    colorType.FMembers = {&red, &green};
    TCVNArrayTypeDeclarationNode itemsType(nullptr);
    itemsType.FIdentifier = u"TItems";
    itemsType.FElementTypeDeclaration = &integerType;

    TKitClass* nodeClass = kit.AddClass(u"TNode");
    kit.AddMember(nodeClass, u"FName", &stringType);
    kit.AddMember(nodeClass, u"FNext", nodeClass);
    TKitClass* nativeClass = kit.AddClass(u"TNative");
    nativeClass->FDeclarationType = dtExternal;
    TSizeBinding binding;
    auto* size = kit.Keep(std::make_unique<TCVNClassPropertyDeclarationNode>(nativeClass));
    size->FIdentifier = u"Size";
    size->FTypeDeclaration = &integerType;
    size->FExternalData = reinterpret_cast<intptr_t>(static_cast<ICVNExternalBinding*>(&binding));
    nativeClass->Members.push_back(size);

    // procedure TNode.Show; locals Color, Items, Node, Native; Self in slot 0.
    TCVNRoutineInstruction* show = kit.AddRoutine(u"Show", 5, 0, nodeClass);
    TKitRoutineNode* showNode = TRuntimeKit::NodeOf(show);
    TKitLocal color(u"Color", 1, &colorType), items(u"Items", 2, &itemsType), node(u"Node", 3, nodeClass),
        native(u"Native", 4, nativeClass);
    showNode->FFrameDeclarations = {&color, &items, &node, &native};
    TRuntimeKit::BodyOf(show)->Add(kit.Run(showNode, 20, [nodeClass](TCVNExecutionContext& AContext) {
        AContext.FActiveFrame[1].SetInteger(1);
        AContext.FActiveFrame[2] = TCVNValue(TCVNValueArray{TCVNValue(int64_t{1}), TCVNValue(int64_t{2})});
        TCVNInstanceValue* object = AContext.CreateClassInstance(nodeClass, &AContext.FActiveFrame[3]);
        object->GetValueRef(0)->SetString(std::u16string_view(u"loop"));
        *object->GetValueRef(1) = AContext.FActiveFrame[3];
        AContext.FActiveFrame[4].SetExtInstance(0x1000);
    }));
    TRuntimeKit::BodyOf(show)->Add(kit.Say(showNode, 21, "shown"));
    TRuntimeKit::BodyOf(show)->GetInstruction(1)->FSite->FBreakpoint = true;
    kit.Main(kit.Call(kit.ProgramBlockNode, 3, show));

    TNativeAwareContext context(&kit.App);
    context.Native = nativeClass;
    context.SetProgramInstructions(&kit.Program());
    context.Setup(nullptr);
    TRequester requester(context);
    ASSERT_TRUE(WaitStop(context, 21));
    TCVNJSONWriter writer;
    context.SaveStateToJSON(writer);
    const std::string state = Utf8(writer.Output());
    context.Continue();
    requester.Join();
    EXPECT_EQ(requester.Error, "");
    const std::string expected =
        "{ \"State\": 2, \"ExceptionMsg\": \"\", \"ExceptionStackTrace\": \"\", \"UnitName\": \"Main\", "
        "\"UnitLine\": 21, \"CallStack\": ["
        "{ \"Call\": \"TNode.Show\", \"UnitName\": \"Main\", \"UnitLine\": 21, \"Values\": ["
        "{ \"Name\": \"Color\", \"BaseType\": 0, \"Type\": \"TColor\", "
        "\"Value\": { \"ValueType\": 10, \"ValueData\": \"clGreen\" } }, "
        "{ \"Name\": \"Items\", \"BaseType\": 0, \"Type\": \"TItems\", \"Value\": { \"ValueType\": 1, "
        "\"ValueData\": [{ \"ValueType\": 10, \"ValueData\": \"1\" }, "
        "{ \"ValueType\": 10, \"ValueData\": \"2\" }] } }, "
        "{ \"Name\": \"Node\", \"BaseType\": 0, \"Type\": \"TNode\", \"Value\": { \"ValueType\": 9, "
        "\"ValueData\": { \"Type\": \"TNode\", \"Members\": ["
        "{ \"Name\": \"FName\", \"BaseType\": 1, \"Type\": \"String\", "
        "\"Value\": { \"ValueType\": 13, \"ValueData\": \"loop\" } }, "
        "{ \"Name\": \"FNext\", \"BaseType\": 0, \"Type\": \"TNode\", \"Value\": { \"ValueType\": 9, "
        "\"ValueData\": { \"Type\": \"TNode\", \"Instance\": 557 }\r\n    } }] }\r\n    } }, "
        "{ \"Name\": \"Native\", \"BaseType\": 0, \"Type\": \"TNative\", \"Value\": { \"ValueType\": 7, "
        "\"ValueData\": { \"Type\": \"TNative\", \"Members\": ["
        "{ \"Name\": \"Size\", \"BaseType\": 3, \"Type\": \"Integer\", "
        "\"Value\": { \"ValueType\": 10, \"ValueData\": \"42\" } }] }\r\n    } }] }, "
        "{ \"Call\": \"Main\", \"UnitName\": \"Main\", \"UnitLine\": 3, \"Values\": [] }] }";
    EXPECT_EQ(state, expected);
    // The self-reference names the output index at which the object's first writing began.
    EXPECT_EQ(state.find("{ \"Type\": \"TNode\", \"Members\"") + 1, 557u);
}

TEST(CVNExecutionDebug, DebuggerThreadsRaceTheRunWithoutHarm)
{
    TRuntimeKit kit;
    constexpr int lines = 12;
    for (int line = 2; line < 2 + lines; ++line) {
        kit.Main(kit.Say(kit.ProgramBlockNode, line, "l" + std::to_string(line)));
        kit.MainBlock().GetInstruction(kit.MainBlock().Count() - 1)->FSite->FBreakpoint = true;
    }
    auto context = kit.MakeContext();
    context->Continue(); // ignored: no run yet
    TRequester requester(*context);
    std::vector<std::thread> debuggers;
    for (int i = 0; i < 3; ++i)
        debuggers.emplace_back([&context, &requester, i] {
            TCVNJSONWriter writer;
            while (!requester.Done) {
                context->Monitor(20);
                context->SaveStateToJSON(writer);
                if (i == 0 && context->Stopped())
                    context->Continue();
                else if (i == 1)
                    context->Pause();
            }
        });
    requester.Join();
    for (std::thread& debugger : debuggers)
        debugger.join();
    EXPECT_EQ(requester.Error, "");
    EXPECT_EQ(kit.TakeLog().size(), static_cast<size_t>(lines));
    EXPECT_EQ(context->State(), esIdle);
}
