// The run-time state that instructions work on: the value stack in chunks that never move, the call frames, the
// instance heap with versioned handles, the current instruction, the control-flow marker and the exception slot.
// The runtime's TCVNExecutionContext derives from TCVNExecutionContextBase and adds the application, the run entry
// points and the debugger.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/cvnlists.h"
#include "vm/cvninstance.h"
#include "vm/cvninstruction.h"

class TCVNNode;
class TCVNClassTypeDeclarationNode;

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
    int32_t Place(int32_t AIndex, int32_t ACount);
    // Makes slots 0 to ACount - 1 one block, moving their values when they were not (only while no frame is live:
    // the slots above them are dropped).
    void PlaceBottom(int32_t ACount);
    // Frees every chunk and the values in it.
    void Clear();
    // Slots that exist (for tests and diagnostics).
    int64_t AllocatedSlots() const;
    bool HasChunk(int32_t AChunk) const
    {
        return AChunk >= 0 && static_cast<size_t>(AChunk) < FChunks.size() && FChunks[static_cast<size_t>(AChunk)];
    }

private:
    bool Contiguous(int32_t AFirst, int32_t ALast) const;
    bool Missing(int32_t AFirst, int32_t ALast) const;
    void MakeBlock(int32_t AFirst, int32_t ACount);

    std::vector<TCVNValue*> FChunks; // nil where no chunk was made
    std::vector<uint8_t> FJoined;    // 1: the chunk continues the block of the chunk before it
    std::vector<std::unique_ptr<TCVNValue[]>> FBlocks;
};

// One pushed frame: the caller's saved state and this frame's activation.
struct TCVNStackFrame {
    int32_t LastIndex = 0; // the caller's current frame index (frames may start past a gap)
    int32_t LastSize = 0;
    int32_t LastActiveIndex = 0;
    int32_t LastActiveSize = 0;
    TCVNNode* Node = nullptr;
    int32_t ActiveIndex = 0;
    int32_t ActiveSize = 0;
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

class TCVNExecutionContextBase {
public:
    explicit TCVNExecutionContextBase(int32_t AMaxStackDepth = CVNDefaultMaxStackDepth);
    TCVNExecutionContextBase(const TCVNExecutionContextBase&) = delete;
    TCVNExecutionContextBase& operator=(const TCVNExecutionContextBase&) = delete;
    virtual ~TCVNExecutionContextBase();

    // ---- Setup ----------------------------------------------------------------------------------------------------

    // Keeps the global object and leaves one slot, the exception slot, holding the nil instance.
    void Setup(void* AGlobalClassInstance);
    // Frees every instance object and the free-handle stacks, releases the stack and the frames; forgets the global
    // object and the program's setup.
    void Cleanup();

    // ---- Frames ---------------------------------------------------------------------------------------------------

    // The stack holds the ACount global slots (one block from index 0) and no frame.
    void ResetStack(int32_t ACount);
    // Starts a frame of AFrameSize slots after the current one as the frame being built; the slots from
    // AReservedCount on are made Undefined. "Stack overflow" at the maximum depth (nothing changes).
    void PushStackFrame(TCVNNode* ANode, int32_t AFrameSize, int32_t AReservedCount);
    // Makes the frame being built at least ASize slots; the added slots are Undefined.
    void ExtendStackFrame(int32_t ASize);
    void ActivateStackFrame();
    // Drops the top frame and restores the caller's current and active frames; FNextStackFrameIndex keeps the base
    // of the dropped frame (the call's result is read from there). Nothing at depth 0.
    void PopStackFrame();
    TCVNValue& GetSlot(int32_t AIndex) const { return FStack[AIndex]; }
    TCVNFrameState SaveFrameState() const;
    // Pops the frames above the state's depth and puts every frame index back as it was.
    void RestoreFrameState(const TCVNFrameState& AState);
    const TCVNStackFrame& GetStackFrame(int32_t ADepth) const { return FStackFrames[static_cast<size_t>(ADepth - 1)]; }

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
    TCVNInstanceValue* AllocateInstance(TCVNClassTypeDeclarationNode* AClassTypeDeclaration);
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
    TCVNInstanceValue* CreateClassInstance(TCVNClassTypeDeclarationNode* AClassTypeDeclaration,
                                           TCVNValue* AInstanceValueRef);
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
    TCVNClassTypeDeclarationNode* GetExceptionClass() const;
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
    virtual void HandleRaise(TCVNNode* AHandlerNode, const String& AMessage, int32_t AHandlerDepth);
    // The current exception's message: the object's message member, else the message recorded by HandleRaise.
    String GetRaisedMessage() const;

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
    TCVNNode* FBreakNode = nullptr;
    TCVNInstanceValue* FInstance = nullptr; // the object whose member defaults are being set

    int32_t FActiveStackFrameIndex = 0;
    int32_t FActiveStackFrameSize = 0;
    int32_t FCurrentStackFrameIndex = 0;
    int32_t FCurrentStackFrameSize = 0;
    int32_t FNextStackFrameIndex = 0;
    int32_t FLastStackFrameIndex = 0;
    int32_t FStackDepth = 0;
    int32_t FMaxStackDepth;
    int32_t FInitialStackCount = 0;
    int32_t FStackCount = 0;
    TCVNValueStack FStack;

    TCVNNode* FExceptionNode = nullptr;
    TCVNNode* FExceptionHandlerImplementationNode = nullptr;
    String FRaisedMessage; // the message recorded with the exception node
    void* FGlobalClassInstance = nullptr;
    bool FInitialized = false;
    TCVNExecutionMode FMode = emNormal;
    TCVNExecutionState FState = esIdle;

protected:
    // The debugger's part of CheckStep (monitored mode only); nothing here.
    virtual void MonitoredCheckStep(const TCVNInstruction* AInstruction);
    // One frame that HandleRaise is about to pop: the runtime writes its trace line. Nothing here.
    virtual void TraceUnwoundFrame(const TCVNStackFrame& AFrame);

private:
    void SetFramePointers();
    void FreeHeap();

    std::vector<TCVNStackFrame> FStackFrames;
    std::vector<int32_t> FVariableGlobals; // global slots that were Undefined after the program's setup

    int32_t FLastHeapVersion = 0;
    int32_t FHeapCount = 0;
    std::vector<std::unique_ptr<TCVNInstanceValue>> FHeap;
    std::vector<std::unique_ptr<TCVNInstanceStack>> FHeapStacks;
};
