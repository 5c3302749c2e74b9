// The run-time state that instructions work on: the value stack in chunks that never move, the call frames, the
// instance heap with versioned handles, the current instruction, the control-flow marker and the exception slot.
// The runtime's TCVNExecutionContext derives from TCVNExecutionContextBase and adds the application it runs (as its
// program host), the run entry points and the debugger.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/cvnlists.h"
#include "foundation/cvnlocks.h"
#include "vm/cvninstance.h"
#include "vm/cvninstruction.h"
#include "vm/cvnrunlimits.h"

class TCVNClassInfo;
class TCVNClassVariableInfo;
class TCVNClassPropertyInfo;
class TCVNRoutineInfo;
class TCVNVariableInfo;
class TCVNTypeInfo;
class ICVNProgramHost;
class TCVNProgramInstructions;
class TCVNRoutineInstruction;
class TCVNExecutionThread;
class TCVNJSONWriter;
class Exception;

// The value stack: slots addressed by a 32-bit index, held in chunks of 4,096 slots that never move once made, so
// an address taken from it stays valid while the stack grows. A run of consecutive chunks made together is one
// contiguous block; Place finds room for a frame inside one block, so that a frame is addressed from its base
// pointer like an array.
class TCVNValueStack {
public:
    static constexpr int32_t ChunkShift = 12;
    static constexpr int32_t ChunkSize = 1 << ChunkShift;

    TCVNValueStack() = default;
    TCVNValueStack(const TCVNValueStack&) = delete;
    TCVNValueStack& operator=(const TCVNValueStack&) = delete;

    // The slot at AIndex, which must lie in a chunk that exists (every index given out by Place does).
    TCVNValue& operator[](int32_t AIndex) const
    {
        return FChunks[static_cast<size_t>(AIndex >> ChunkShift)][AIndex & (ChunkSize - 1)];
    }
    // The first index from AIndex on where ACount (at least 1) slots lie in one block, making chunks as needed.
    // Raises "Stack overflow" when the index would pass the 32-bit range.
    int32_t Place(int32_t AIndex, int32_t ACount)
    {
        // Most frames fit in the chunk they start in.
        if (ACount >= 1 && ACount <= ChunkSize && HasChunk(AIndex >> ChunkShift) &&
            (AIndex & (ChunkSize - 1)) + ACount <= ChunkSize) [[likely]]
            return AIndex;
        return PlaceSpread(AIndex, ACount);
    }
    // Makes slots 0 to ACount - 1 one block, moving their values when they were not (only while no frame is live:
    // the slots above them are dropped).
    void PlaceBottom(int32_t ACount);
    // Frees every chunk and the values in it.
    void Clear();
    // Makes every existing slot from AIndex on Undefined (strings and arrays released).
    void ReleaseFrom(int32_t AIndex);
    // Slots that exist (for tests and diagnostics).
    int64_t AllocatedSlots() const;
    bool HasChunk(int32_t AChunk) const
    {
        return AChunk >= 0 && static_cast<size_t>(AChunk) < FChunks.size() && FChunks[static_cast<size_t>(AChunk)];
    }

private:
    int32_t PlaceSpread(int32_t AIndex, int32_t ACount);
    bool Contiguous(int32_t AFirst, int32_t ALast) const;
    bool Missing(int32_t AFirst, int32_t ALast) const;
    void MakeBlock(int32_t AFirst, int32_t ACount);

    std::vector<TCVNValue*> FChunks; // nil where no chunk was made
    std::vector<uint8_t> FJoined;    // 1: the chunk continues the block of the chunk before it
    std::vector<std::unique_ptr<TCVNValue[]>> FBlocks;
};

// One pushed frame: the state it replaced, put back when it is popped. Where a frame is active is not recorded
// here (GetFrameActivation finds it from the frame above), so that activating a frame writes nothing but the
// context's own fields.
struct TCVNStackFrame {
    int32_t LastIndex = 0; // the current frame index before the push (frames may start past a gap)
    int32_t LastSize = 0;
    int32_t LastActiveIndex = 0;
    int32_t LastActiveSize = 0;
    TCVNCodeSite* Site = nullptr;
    // The frame pointers before the push: a pop restores them without looking up the stack's chunks.
    TCVNValue* LastFrame = nullptr;
    TCVNValue* LastActiveFrame = nullptr;
};

// The free handles of one class's instances.
class TCVNInstanceStack : public TCVNHandleStack {
protected:
    int GrowthBlock() const override { return 128; }
};

// Where the frames stood when an exception block started: its handler runs there again, whatever frames the
// raising code left pushed.
struct TCVNFrameState {
    int32_t Depth = 0;
    int32_t ActiveIndex = 0;
    int32_t ActiveSize = 0;
    int32_t CurrentIndex = 0;
    int32_t CurrentSize = 0;
    int32_t NextIndex = 0;
    int32_t LastIndex = 0;
    int32_t StackCount = 0;
};

enum TCVNExecutionMode : uint8_t { emNormal, emMonitored };
enum TCVNExecutionState : uint8_t { esIdle = 0, esRunning = 1, esStepping = 2 };

// The maximum call depth of a server application's context.
constexpr int32_t CVNDefaultMaxStackDepth = 16384;
// A frame push raises "Stack overflow" when less native stack than this is left on the running thread, so that deep
// recursion ends in a program error, never in a crash of the process.
constexpr size_t CVNNativeStackReserve = 256 * 1024;
// The running thread's lowest native stack address a frame push may start from (its stack's low bound plus
// CVNNativeStackReserve): the largest address until the thread's first push looks its stack up, 0 when that is not
// known.
extern __thread uintptr_t CVNNativeStackGuard;

class TCVNExecutionContextBase {
public:
    explicit TCVNExecutionContextBase(int32_t AMaxStackDepth = CVNDefaultMaxStackDepth);
    TCVNExecutionContextBase(const TCVNExecutionContextBase&) = delete;
    TCVNExecutionContextBase& operator=(const TCVNExecutionContextBase&) = delete;
    virtual ~TCVNExecutionContextBase();

    // ---- Setup ----------------------------------------------------------------------------------------------------

    // Keeps the global object and leaves one slot, the exception slot, holding the nil instance. The global object
    // is the native object (a TNativeObject*, converted to void*) the binding reads external globals from.
    void Setup(void* AGlobalClassInstance);
    // Frees every instance object and the free-handle stacks, releases the stack and the frames; forgets the global
    // object and the program's setup.
    void Cleanup();

    // ---- Frames ---------------------------------------------------------------------------------------------------

    // The stack holds the ACount global slots (one block from index 0) and no frame.
    void ResetStack(int32_t ACount);
    // Starts a frame of AFrameSize slots after the current one as the frame being built; the slots from
    // AReservedCount on are made Undefined. "Stack overflow" at the maximum depth or when the running thread's
    // native stack is nearly used up (nothing changes). While stepping into a call, the new depth becomes the step
    // depth.
    void PushStackFrame(TCVNCodeSite* ASite, int32_t AFrameSize, int32_t AReservedCount)
    {
        TCVNValue* frame = EnterStackFrame(ASite, AFrameSize);
        for (int32_t i = AReservedCount > 0 ? AReservedCount : 0; i < AFrameSize; ++i)
            frame[i].Undefine();
    }
    // The same push, making only the AClearCount slots listed at AClearSlots Undefined: for a routine whose other
    // slots are always written before they are read (its parameters and temporaries).
    void PushStackFrame(TCVNCodeSite* ASite, int32_t AFrameSize, const int32_t* AClearSlots, int32_t AClearCount)
    {
        TCVNValue* frame = EnterStackFrame(ASite, AFrameSize);
        for (int32_t i = 0; i < AClearCount; ++i)
            frame[AClearSlots[i]].Undefine();
    }
    // Makes the frame being built at least ASize slots; the added slots are Undefined.
    void ExtendStackFrame(int32_t ASize);
    void ActivateStackFrame()
    {
        FActiveStackFrameIndex = FCurrentStackFrameIndex;
        FActiveStackFrameSize = FCurrentStackFrameSize;
        FActiveFrame = FCurrentFrame;
    }
    // Drops the top frame and restores the caller's current and active frames; FNextStackFrameIndex keeps the base
    // of the dropped frame (the call's result is read from there). Nothing at depth 0. While stepping, the step depth
    // never stays deeper than the frames left.
    void PopStackFrame()
    {
        if (FStackDepth == 0)
            return;
        const TCVNStackFrame& frame = FStackFrames[static_cast<size_t>(--FStackDepth)];
        FNextStackFrameIndex = FCurrentStackFrameIndex;
        FCurrentStackFrameIndex = frame.LastIndex;
        FCurrentStackFrameSize = frame.LastSize;
        FActiveStackFrameIndex = frame.LastActiveIndex;
        FActiveStackFrameSize = frame.LastActiveSize;
        FCurrentFrame = frame.LastFrame;
        FActiveFrame = frame.LastActiveFrame;
        FStackCount = FCurrentStackFrameIndex + FCurrentStackFrameSize;
        FLastStackFrameIndex = FStackDepth > 0 ? FStackFrames[static_cast<size_t>(FStackDepth - 1)].LastIndex : 0;
        if (FMode != emNormal) [[unlikely]]
            LeaveSteppedFrame();
    }
    TCVNValue& GetSlot(int32_t AIndex) const { return FStack[AIndex]; }
    TCVNFrameState SaveFrameState() const;
    // Pops the frames above the state's depth and puts every frame index back as it was.
    void RestoreFrameState(const TCVNFrameState& AState);
    const TCVNStackFrame& GetStackFrame(int32_t ADepth) const { return FStackFrames[static_cast<size_t>(ADepth - 1)]; }
    // The slots the frame at ADepth (1 to FStackDepth) addresses as the active frame: its base and size once it was
    // activated, a size of 0 while it is still being built (its call's arguments are being computed).
    void GetFrameActivation(int32_t ADepth, int32_t& AIndex, int32_t& ASize) const;

    // ---- Globals across runs --------------------------------------------------------------------------------------

    // After the read-only initializers: remembers which global slots are still Undefined.
    void SaveGlobalState();
    // Makes those slots Undefined again, so that a global without default shows the next run nothing the last one
    // left; read-only globals and the exception slot are kept.
    void RestoreGlobalState();

    // ---- Instances ------------------------------------------------------------------------------------------------

    // One free-handle stack per class heap index.
    void SetHeapStackCount(int32_t ACount);
    // A freed object of the class taken back, or a new one; either way with the next version.
    TCVNInstanceValue* AllocateInstance(TCVNClassInfo* AClassTypeDeclaration);
    // The object the reference names, nil when it is nil, stale or out of range.
    TCVNInstanceValue* FindInstance(TCVNInstance AInstance) const
    {
        if (AInstance.Handle <= 0 || AInstance.Handle > FHeapCount || AInstance.Version == 0)
            return nullptr;
        TCVNInstanceValue* object = FHeap[static_cast<size_t>(AInstance.Handle - 1)].get();
        return object->Version() == AInstance.Version ? object : nullptr;
    }
    // Puts the object's handle on its class's free-handle stack.
    virtual void ReleaseInstance(TCVNInstanceValue* AInstanceValue);
    // The value must be an Instance (else the conversion error) naming a live object (else "Invalid instance
    // reference").
    TCVNInstanceValue* GetClassInstance(const TCVNValue& AInstanceValue) const;
    // Allocates an object, writes its reference into AInstanceValueRef when given, and runs the class's member
    // default instructions with FInstance set to it.
    TCVNInstanceValue* CreateClassInstance(TCVNClassInfo* AClassTypeDeclaration, TCVNValue* AInstanceValueRef);
    // Disposes the object the value names; the value keeps its type with a nil payload.
    void FreeClassInstance(TCVNValue& AInstanceValueRef);
    int32_t HeapCount() const { return FHeapCount; }
    int32_t LastHeapVersion() const { return FLastHeapVersion; }
    void SetLastHeapVersion(int32_t AValue) { FLastHeapVersion = AValue; }

    // ---- Exceptions -----------------------------------------------------------------------------------------------

    // Slot 0 takes the instance reference of AValue, which must be an Instance value.
    void SetExceptionInstance(const TCVNValue& AValue);
    bool HasExceptionInstance() const;
    // The live exception object, nil when there is none.
    TCVNInstanceValue* GetExceptionObject() const;
    TCVNClassInfo* GetExceptionClass() const;
    // Member 0 of the current exception as text; empty when there is none.
    String GetExceptionMessage() const;
    // Disposes the current exception object, leaves slot 0 a nil instance and forgets where the exception arose.
    void ClearException();
    // Forgets where the exception arose and its recorded message, keeping the exception object (a raise of the
    // instance that already is the current exception).
    void ForgetException();
    // Records an exception the first time it reaches a handler or a raise (the node of the current instruction and
    // AMessage when not empty), then unwinds the frames above AHandlerDepth, the depth at which the handler runs
    // (a raise passes the current depth; the unhandled report 0), calling TraceUnwoundFrame for each before it is
    // popped. The runtime's context adds the exception object, its trace text and the pause in the debugger.
    virtual void HandleRaise(TCVNCodeSite* AHandlerSite, const String& AMessage, int32_t AHandlerDepth);
    // The current exception's message: the object's message member, else the message recorded by HandleRaise.
    String GetRaisedMessage() const;

    // ---- Run limits -----------------------------------------------------------------------------------------------
    // Checked at every loop pass and call, and where strings, arrays and objects are made: a run past a limit, or
    // cancelled, ends with ECVNRunLimitException, which no except part of the program catches.

    // The memory a run's strings, arrays and objects may hold at a time (bytes; 0: no budget).
    void SetMemoryBudget(int64_t ABytes) { FRunMeter.SetBudget(ABytes); }
    int64_t MemoryBudget() const { return FRunMeter.Budget(); }
    // What the run in progress (or the last one) holds against the budget.
    int64_t MemoryUsed() const { return FRunMeter.Used(); }
    // The longest a run in normal mode may take (milliseconds; 0: no limit). Debugged runs have none.
    void SetTimeLimit(int64_t AMilliseconds) { FTimeLimit = AMilliseconds > 0 ? AMilliseconds : 0; }
    int64_t TimeLimit() const { return FTimeLimit; }
    // Asked on the run's thread about four times a second while a run goes on: False cancels the run (riClientGone).
    void SetRunWanted(std::function<bool()> AWanted) { FRunWanted = std::move(AWanted); }
    // Stops the run at its next loop pass or call; any thread may call it. It holds until a run ends, so a run that
    // starts before that stops at once.
    void CancelRun(TCVNRunInterrupt AReason)
    {
        uint8_t none = riNone;
        FRunInterrupt.compare_exchange_strong(none, AReason);
    }
    // The check of a loop pass or a call: every so many checks (about one a millisecond) the limits are looked at.
    void CheckRun()
    {
        if (--FRunCountdown < 0) [[unlikely]]
            PollRun();
    }

    // ---- Stepping -------------------------------------------------------------------------------------------------

    // Makes AInstruction the current instruction; in monitored mode the debugger may stop here.
    void CheckStep(const TCVNInstruction* AInstruction)
    {
        FInstruction = AInstruction;
        if (FMode != emNormal) [[unlikely]]
            MonitoredCheckStep(AInstruction);
    }

    // ---- Fields the instructions read and write -------------------------------------------------------------------
    // The three frame pointers address the active frame (Local and ExprLocal operands), the frame being built
    // (Param targets) and the globals; each frame lies in one block of the stack.

    TCVNValue* FActiveFrame = nullptr;
    TCVNValue* FCurrentFrame = nullptr;
    TCVNValue* FGlobals = nullptr;
    const TCVNInstruction* FInstruction = nullptr;
    TCVNCodeSite* FBreakSite = nullptr;
    TCVNInstanceValue* FInstance = nullptr; // the object whose member defaults are being set

    int32_t FActiveStackFrameIndex = 0;
    int32_t FActiveStackFrameSize = 0;
    int32_t FCurrentStackFrameIndex = 0;
    int32_t FCurrentStackFrameSize = 0;
    int32_t FNextStackFrameIndex = 0;
    int32_t FLastStackFrameIndex = 0;
    int32_t FStackDepth = 0;
    const int32_t FMaxStackDepth;
    int32_t FInitialStackCount = 0;
    int32_t FStackCount = 0;
    TCVNValueStack FStack;

    TCVNCodeSite* FExceptionSite = nullptr;
    String FRaisedMessage; // the message recorded with the exception node
    void* FGlobalClassInstance = nullptr;
    bool FInitialized = false;
    TCVNExecutionMode FMode = emNormal;
    TCVNExecutionState FState = esIdle;
    bool FStepInto = false;  // the next push makes its depth the step depth
    int32_t FStepDepth = 0;  // the frame depth at which the next step stops

protected:
    // A run begins: its meter at 0 and, when ATimed, its deadline from the time limit. It ends: no deadline, and a
    // cancellation no longer holds.
    void BeginRunLimits(bool ATimed);
    void EndRunLimits();
    // The meter a run's allocations charge: nil without a budget.
    TCVNRunMeter* RunMeter() { return FRunMeter.Budget() > 0 ? &FRunMeter : nullptr; }

    // Disposes nothing: frees every instance object and empties the free-handle stacks (their count stays).
    void ClearHeap();
    // The heap entry of a handle from 1 to HeapCount().
    TCVNInstanceValue* HeapEntry(int32_t AHandle) const { return FHeap[static_cast<size_t>(AHandle - 1)].get(); }

    // The debugger's part of CheckStep (monitored mode only); nothing here.
    virtual void MonitoredCheckStep(const TCVNInstruction* AInstruction);
    // One frame that HandleRaise is about to pop: the runtime writes its trace line. Nothing here.
    virtual void TraceUnwoundFrame(const TCVNStackFrame& AFrame);

private:
    // The push without the slots' clearing; answers the new frame's first slot. The frame lies right after the
    // current one in the same chunk, at a depth below FFrameLimit, with native stack to spare: anything else (and
    // the errors) is EnterStackFrameSpread's.
    TCVNValue* EnterStackFrame(TCVNCodeSite* ASite, int32_t AFrameSize)
    {
        const int32_t base = FCurrentStackFrameIndex + FCurrentStackFrameSize;
        const int32_t offset = base & (TCVNValueStack::ChunkSize - 1);
        const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
        if (--FRunCountdown < 0 || FStackDepth >= FFrameLimit || offset == 0 || AFrameSize < 0 ||
            offset + AFrameSize > TCVNValueStack::ChunkSize || here < CVNNativeStackGuard) [[unlikely]]
            return EnterStackFrameSpread(ASite, AFrameSize);
        TCVNStackFrame& frame = FStackFrames[static_cast<size_t>(FStackDepth++)];
        frame.LastIndex = FCurrentStackFrameIndex;
        frame.LastSize = FCurrentStackFrameSize;
        frame.LastActiveIndex = FActiveStackFrameIndex;
        frame.LastActiveSize = FActiveStackFrameSize;
        frame.Site = ASite;
        frame.LastFrame = FCurrentFrame;
        frame.LastActiveFrame = FActiveFrame;
        if (FMode != emNormal) [[unlikely]]
            EnterSteppedFrame();
        FCurrentFrame += FCurrentStackFrameSize;
        FLastStackFrameIndex = FCurrentStackFrameIndex;
        FCurrentStackFrameIndex = base;
        FCurrentStackFrameSize = AFrameSize;
        FNextStackFrameIndex = FStackCount = base + AFrameSize;
        return FCurrentFrame;
    }
    TCVNValue* EnterStackFrameSpread(TCVNCodeSite* ASite, int32_t AFrameSize);
    void EnterSteppedFrame();
    void LeaveSteppedFrame();
    void SetFramePointers();
    void FreeHeap();
    // Credits the meter with the instance objects that go.
    void CreditHeap();
    void PollRun();
    [[noreturn]] void RaiseRunInterrupt(TCVNRunInterrupt AReason);

    // The frame records: the first FStackDepth are in use; the vector's size is the room made so far.
    std::vector<TCVNStackFrame> FStackFrames;
    int32_t FFrameLimit = 0; // the smaller of FMaxStackDepth and the room in FStackFrames
    std::vector<int32_t> FVariableGlobals; // global slots that were Undefined after the program's setup

    int32_t FLastHeapVersion = 0;
    int32_t FHeapCount = 0;
    std::vector<std::unique_ptr<TCVNInstanceValue>> FHeap;
    std::vector<std::unique_ptr<TCVNInstanceStack>> FHeapStacks;

    // Run limits. The interrupt is set by any thread (and by the run itself); the rest belongs to the run's thread.
    std::atomic<uint8_t> FRunInterrupt{riNone};
    TCVNRunMeter FRunMeter{FRunInterrupt};
    int64_t FTimeLimit = 0; // milliseconds
    std::function<bool()> FRunWanted;
    int32_t FRunCountdown = 0;     // checks until the next poll
    int32_t FRunPollInterval = 1;  // checks between two polls
    int64_t FRunLastPoll = 0;      // microseconds of the steady clock
    int64_t FRunDeadline = 0;      // microseconds of the steady clock; 0: none
    int64_t FRunNextWantedCheck = 0;
    bool FRunLimited = false; // a run is in progress: its limits are looked at
};

// ---- The runtime's context ------------------------------------------------------------------------------------------

// One entry of the debugger's list of instances written in one state output: the instance (a handle, or a native
// object's address) and the output index at which its object began.
class TCVNExecutionCallStackInstance {
public:
    TCVNExecutionCallStackInstance(intptr_t AInstance, int32_t AOutputIndex)
        : FInstance(AInstance), FOutputIndex(AOutputIndex)
    {
    }
    intptr_t Instance() const { return FInstance; }
    int32_t OutputIndex() const { return FOutputIndex; }

private:
    intptr_t FInstance;
    int32_t FOutputIndex;
};

// The instances written in one state output, keyed by type name and instance (type names without regard to case).
class TCVNExecutionCallStackInstances {
public:
    TCVNExecutionCallStackInstance* Add(std::u16string_view ATypeName, intptr_t AInstance, int32_t AOutputIndex);
    TCVNExecutionCallStackInstance* Find(std::u16string_view ATypeName, intptr_t AInstance) const;
    void Clear() { FInstances.clear(); }
    int32_t Count() const { return static_cast<int32_t>(FInstances.size()); }
    // The entries in key order.
    TCVNExecutionCallStackInstance* GetInstance(int32_t AIndex) const;

private:
    static String Key(std::u16string_view ATypeName, intptr_t AInstance);
    std::map<String, std::unique_ptr<TCVNExecutionCallStackInstance>> FInstances;
};

// Debugger commands (the execution thread's message numbers).
enum : uint32_t {
    CVN_EXEC_PAUSE = 0x0800,
    CVN_EXEC_STEPOVER = 0x0801,
    CVN_EXEC_STEPINTO = 0x0802,
    CVN_EXEC_STEPOUT = 0x0803,
    CVN_EXEC_CONTINUE = 0x0804,
    CVN_EXEC_RESET = 0x0805,
};

// The native stack of a thread that runs a debugged program (bytes): room for the deepest call chain the context
// allows. Threads of the host that run programs should get the same.
extern size_t CVNProgramThreadStackSize;

// The run-time state of one compiled application: runs it (Initialize, Execute, Finalize, Start), turns program
// exceptions into their objects, traces and the unhandled-exception report, runs debugged runs on an execution
// thread of their own under debugger commands, and lets native code call into the program.
//
// A context is used by one thread at a time. Only the debugger commands, Monitor, SaveStateToJSON and the state
// readers come from other threads: commands go to the context's command queue under FDebugLock, the execution
// thread publishes its stops, state and step position under that lock and releases it only to wait for a command.
class TCVNExecutionContext : public TCVNExecutionContextBase {
public:
    // AApplication: the application the context runs (nil: a program set with SetProgramInstructions).
    explicit TCVNExecutionContext(ICVNProgramHost* AApplication, int32_t AMaxStackDepth = CVNDefaultMaxStackDepth);
    ~TCVNExecutionContext() override;

    ICVNProgramHost* Application() const { return FApplication; }
    // The compiled program: the one set here (hosts without an application model), else the application's.
    TCVNProgramInstructions* GetProgramInstructions() const;
    void SetProgramInstructions(TCVNProgramInstructions* AValue) { FProgramInstructions = AValue; }

    // Also forgets the run count and makes the context idle.
    void Cleanup();

    // ---- Running ------------------------------------------------------------------------------------------------

    // The program's setup once, then its global initializers and unit initializations; False (and nothing counted)
    // when a run is already in progress, or when they failed (after the report).
    bool Initialize();
    // The main block; False when it failed (after the report).
    bool Execute();
    // The unit finalizations when the outermost run ends; False when idle or when they failed.
    bool Finalize();
    // A normal run on the calling thread: Initialize, then Execute and Finalize.
    void Start();

    // ---- Exceptions ---------------------------------------------------------------------------------------------

    void HandleRaise(TCVNCodeSite* AHandlerSite, const String& AMessage, int32_t AHandlerDepth) override;
    // An exception that left a run or a native-side call: an abort destroys the program's objects and ends the run
    // silently; anything else is unwound down to AHandlerDepth and reported to the program's handler, and raised as
    // the "Unhandled exception" text when that does not handle it.
    void ReportUnhandledException(const Exception& AException, int32_t AHandlerDepth = 0);
    String GetExceptionClassName() const;
    String GetExceptionSourceName() const;
    String GetExceptionStackTrace() const;
    const TCVNMethod& ExceptionHandler() const { return FExceptionHandler; }
    void SetExceptionHandler(const TCVNMethod& AValue) { FExceptionHandler = AValue; }
    // The class of that name in the compiled program or one of its units (asks the application).
    virtual TCVNClassInfo* FindClassTypeDeclaration(std::u16string_view AIdentifier) const;
    // The external class name of a native object (asks the application); empty when unknown.
    virtual String GetExternalClassName(intptr_t AObject) const;
    // A line of program output: to the application's WriteLn hook; nowhere without an application.
    void WriteLn(std::u16string_view AText) const;

    // ---- Debugger -----------------------------------------------------------------------------------------------

    TCVNExecutionMode Mode() const { return FMode; }
    void SetMode(TCVNExecutionMode AValue) { FMode = AValue; }
    TCVNExecutionState State() const;
    bool PauseOnException() const { return FPauseOnException; }
    void SetPauseOnException(bool AValue) { FPauseOnException = AValue; }
    // The site of the last stop (its unit is the step unit; valid while the program stays compiled) and its line.
    TCVNCodeSite* StepSite() const;
    int32_t StepLine() const;

    // A debugged run on an execution thread of its own; returns when it has ended and raises the message of the
    // error that ended it. AStarting, when given, runs on the calling thread once the run is this call's and before
    // it starts (the host hands the run its request there). A debugged run that exists already may have answered its
    // request and be on its way to its end: the call waits for that end and then starts its own run. It returns at
    // once, starting nothing, when that run stands at a stop or stops while it waits, or when a reset comes while it
    // waits.
    void StartMonitoring(const std::function<void()>& AStarting = nullptr);
    // The execution thread runs the debugged run through this: hosts make their per-thread state of a run current
    // around ARun (as they do around a normal run on their own thread).
    virtual void RunOnExecutionThread(void (*ARun)(void* AData), void* AData) { ARun(AData); }
    // Waits for news of the debugged run not yet reported: its start, a stop, a continue, its end, or a reset. The
    // news it returns for counts as reported.
    void Monitor();
    // As Monitor, at most ATimeout milliseconds; False when nothing came.
    bool Monitor(uint32_t ATimeout);
    // Commands to the debugged run; ignored when there is none. Reset also wakes Monitor.
    void Pause() { PostCommand(CVN_EXEC_PAUSE); }
    void StepOver() { PostCommand(CVN_EXEC_STEPOVER); }
    void StepInto() { PostCommand(CVN_EXEC_STEPINTO); }
    void StepOut() { PostCommand(CVN_EXEC_STEPOUT); }
    void Continue() { PostCommand(CVN_EXEC_CONTINUE); }
    void Reset();
    // The state object (a new output on the writer). The state it writes reports all news up to it: a Monitor after
    // it waits for what comes next.
    void SaveStateToJSON(TCVNJSONWriter& AWriter);
    // True while the debugged run stands at a stop waiting for a command.
    bool Stopped() const;

    // ---- Native-side calls --------------------------------------------------------------------------------------
    //
    // Programs' variables, properties and routines are named by their run-time descriptors (the compiler's
    // declarations are descriptors). A nil variable descriptor raises the internal errors of a bad member or global
    // index.

    bool GetInstanceVariable(TCVNInstanceValue* AInstanceValue, TCVNClassVariableInfo* AVariableDeclaration,
                             TCVNValue* AVariableValueRef);
    bool SetInstanceVariable(TCVNInstanceValue* AInstanceValue, TCVNClassVariableInfo* AVariableDeclaration,
                             TCVNValue* AVariableValueRef);
    bool GetVariable(TCVNValue* AInstanceValueRef, TCVNClassVariableInfo* AVariableDeclaration,
                     TCVNValue* AVariableValueRef);
    bool SetVariable(TCVNValue* AInstanceValueRef, TCVNClassVariableInfo* AVariableDeclaration,
                     TCVNValue* AVariableValueRef);
    bool GetGlobalVariable(TCVNVariableInfo* AVariableDeclaration, TCVNValue* AVariableValueRef);
    bool SetGlobalVariable(TCVNVariableInfo* AVariableDeclaration, TCVNValue* AVariableValueRef);

    bool GetInstanceProperty(TCVNInstanceValue* AInstanceValue, TCVNClassPropertyInfo* APropertyDeclaration,
                             TCVNValue* APropertyValueRef);
    bool SetInstanceProperty(TCVNInstanceValue* AInstanceValue, TCVNClassPropertyInfo* APropertyDeclaration,
                             TCVNValue* APropertyValueRef);
    bool GetInstanceArrayProperty(TCVNInstanceValue* AInstanceValue, TCVNClassPropertyInfo* APropertyDeclaration,
                                  TCVNValue* APropertyValueRef, const std::vector<TCVNValue*>& AParameterValueRefs);
    bool SetInstanceArrayProperty(TCVNInstanceValue* AInstanceValue, TCVNClassPropertyInfo* APropertyDeclaration,
                                  TCVNValue* APropertyValueRef, const std::vector<TCVNValue*>& AParameterValueRefs);
    bool GetProperty(TCVNValue* AInstanceValueRef, TCVNClassPropertyInfo* APropertyDeclaration,
                     TCVNValue* APropertyValueRef);
    bool SetProperty(TCVNValue* AInstanceValueRef, TCVNClassPropertyInfo* APropertyDeclaration,
                     TCVNValue* APropertyValueRef);
    bool GetArrayProperty(TCVNValue* AInstanceValueRef, TCVNClassPropertyInfo* APropertyDeclaration,
                          TCVNValue* APropertyValueRef, const std::vector<TCVNValue*>& AParameterValueRefs);
    bool SetArrayProperty(TCVNValue* AInstanceValueRef, TCVNClassPropertyInfo* APropertyDeclaration,
                          TCVNValue* APropertyValueRef, const std::vector<TCVNValue*>& AParameterValueRefs);
    bool CallPropertyGetMethod(TCVNInstanceValue* AInstanceValue, TCVNClassPropertyInfo* APropertyDeclaration,
                               TCVNValue* AValueRef);
    bool CallPropertySetMethod(TCVNInstanceValue* AInstanceValue, TCVNClassPropertyInfo* APropertyDeclaration,
                               TCVNValue* AValueRef);
    bool CallPropertyValuesMethod(TCVNInstanceValue* AInstanceValue, TCVNClassPropertyInfo* APropertyDeclaration,
                                  TCVNValue* AValueRef);

    bool CallInstanceRoutine(TCVNInstanceValue* AInstanceValue, TCVNRoutineInfo* ARoutineDeclaration,
                             TCVNValue* AResultValueRef, const std::vector<TCVNValue*>& AParameterValueRefs);
    bool CallRoutine(TCVNValue* AInstanceValueRef, TCVNRoutineInfo* ARoutineDeclaration, TCVNValue* AResultValueRef,
                     const std::vector<TCVNValue*>& AParameterValueRefs);
    TCVNInstanceValue* CallConstructorRoutine(TCVNClassInfo* AClassTypeDeclaration,
                                              TCVNRoutineInfo* ARoutineDeclaration,
                                              const std::vector<TCVNValue*>& AParameterValueRefs);
    bool CallRoutineReference(TCVNValue* ARoutineValueRef, const std::vector<TCVNValue*>& AParameterValueRefs,
                              TCVNValue* AResultValueRef);

    // External properties and globals (a native application module's or the native binding's); never raise.
    bool GetExternalProperty(TCVNValue* AInstanceValueRef, TCVNClassPropertyInfo* APropertyDeclaration,
                             TCVNValue* APropertyValueRef);
    bool SetExternalProperty(TCVNValue* AInstanceValueRef, TCVNClassPropertyInfo* APropertyDeclaration,
                             TCVNValue* APropertyValueRef);
    bool GetExternalArrayProperty(TCVNValue* AInstanceValueRef, TCVNClassPropertyInfo* APropertyDeclaration,
                                  TCVNValue* APropertyValueRef, const std::vector<TCVNValue*>& AParameterValueRefs);
    bool SetExternalArrayProperty(TCVNValue* AInstanceValueRef, TCVNClassPropertyInfo* APropertyDeclaration,
                                  TCVNValue* APropertyValueRef, const std::vector<TCVNValue*>& AParameterValueRefs);
    bool GetExternalGlobalVariable(TCVNVariableInfo* AVariableDeclaration, TCVNValue* AVariableValueRef);
    bool SetExternalGlobalVariable(TCVNVariableInfo* AVariableDeclaration, TCVNValue* AVariableValueRef);

protected:
    void MonitoredCheckStep(const TCVNInstruction* AInstruction) override;
    void TraceUnwoundFrame(const TCVNStackFrame& AFrame) override;

private:
    friend class TCVNExecutionThread;
    // Raises the monitor's generation; the caller holds FDebugLock.
    void AnnounceLocked();

    void SetState(TCVNExecutionState AValue);
    void BeginStepping();
    [[noreturn]] void AbortExecution();
    void PostCommand(uint32_t ACommand);
    // Program code behind a native-side call: runs AAction; an exception is reported (unwound to the depth the call
    // started at) and gives False; the report's own error leaves.
    template <class AAction> bool Guarded(AAction&& AAction_);
    // Pushes R's frame, stores the arguments and Self, runs R and pops; the result slot is read by the caller.
    void RunRoutine(TCVNRoutineInstruction* ARoutine, const TCVNValue* ASelf,
                    const std::vector<TCVNValue*>& AParameterValueRefs, TCVNValue* AResultValueRef,
                    bool AAlwaysCopyResult);
    // The instruction a call of the routine runs: for a virtual method the entry of AClass's virtual table (when it
    // has one), else the routine's own implementation.
    TCVNRoutineInstruction* SelectRoutine(const TCVNClassInfo* AClass, const TCVNRoutineInfo* ARoutine) const;
    // A method of an object's class (the override its class selects) run with the object as Self, guarded as above:
    // the property accessors and CallInstanceRoutine.
    bool RunInstanceMethod(TCVNInstanceValue* AInstanceValue, TCVNRoutineInfo* AMethodDeclaration,
                           const std::vector<TCVNValue*>& AParameterValueRefs, TCVNValue* AResultValueRef,
                           bool AAlwaysCopyResult);
    void DestroyInstancesAfterAbort();
    // After an abort: the program's objects destroyed (their destructors run when ARunDestructors), the stack back
    // to the globals, the run over without a report.
    void EndAbortedRun(bool ARunDestructors);
    String TraceLine(TCVNCodeSite* ASite) const;

    // The debugger's state output.
    void WriteCallStack(TCVNJSONWriter& AWriter);
    void WriteNamedValue(TCVNJSONWriter& AWriter, const String& AName, const TCVNTypeInfo* AType,
                         const TCVNValue& AValue);
    void WriteValue(TCVNJSONWriter& AWriter, const TCVNTypeInfo* AType, const TCVNValue& AValue);
    // Writes the members of an object (a program's instance or a native object) as the debugger lists them.
    void WriteMembers(TCVNJSONWriter& AWriter, const TCVNClassInfo* AClass, const TCVNValue& AValue,
                      const TCVNInstanceValue* AObject);

    ICVNProgramHost* FApplication;               // not owned
    TCVNProgramInstructions* FProgramInstructions = nullptr; // not owned
    bool FHandlingException = false;
    TCVNMethod FExceptionHandler;
    int32_t FInitializeCount = 0;
    uint32_t FAbortCount = 0; // runs ended by an abort
    bool FPauseOnException = true;
    std::vector<String> FTraceLines; // lines of the frames the current unwinding popped

    // Debugger state, shared with the debugger's threads under FDebugLock.
    mutable std::mutex FDebugLock;
    std::condition_variable FCommandSignal;
    std::deque<uint32_t> FCommands;
    bool FRunActive = false;    // a debugged run exists (its thread is running)
    bool FStopped = false;      // the run waits at a stop
    // News for the monitor: each start, stop, continue and end of the run and each reset raises the generation under
    // FDebugLock together with the change it announces, so a state read under the lock covers every generation
    // raised before it. FMonitorReported is the generation the last Monitor or state report covered.
    uint64_t FMonitorGeneration = 0;
    uint64_t FMonitorReported = 0;
    uint64_t FResetCount = 0; // resets so far: a StartMonitoring waiting for the run before gives up at the next one
    std::condition_variable FMonitorSignal;
    String FExceptionMessage;
    String FExceptionStackTrace;
    TCVNCodeSite* FStepSite = nullptr; // not owned
    int32_t FStepLine = 0;
    TCVNExecutionCallStackInstances FCallStackInstances;
};
