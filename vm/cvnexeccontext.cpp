// The value stack's chunks, call frames, the instance heap and the exception slot of an execution context.
#include "vm/cvnexeccontext.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

#include "foundation/cvnthread.h"
#include "vm/cvnclassinfo.h"

namespace {

const char16_t* const SStackOverflow = u"Stack overflow";
const char16_t* const SInvalidInstanceReference = u"Invalid instance reference";

// Shared by the depth, native stack and slot index checks, so running out of any of them reaches
// the caller as the same exception.
[[noreturn]] void RaiseStackOverflow() { throw ECVNExecutionException(SStackOverflow); }

// Less than CVNNativeStackReserve left on the running thread's native stack. The thread's limit is looked up at its
// first frame push and kept in CVNNativeStackGuard, which the pushes compare with.
bool NativeStackNearlyUsed()
{
    // The address of this function's own frame stands for the current stack position. The stack
    // grows downwards, so a smaller address means less room.
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    // UINTPTR_MAX marks a thread whose limit has not been looked up. It is also above any frame
    // address, so the comparison cannot let a first push through without coming here.
    if (CVNNativeStackGuard == UINTPTR_MAX) [[unlikely]] {
        const size_t left = GetNativeStackLeft();
        // With a frame at 0x9000 and 0x8000 bytes left, the lowest usable address is 0x1000 and
        // the guard is that plus the reserve. An unknown size (SIZE_MAX), or one larger than the
        // address itself, gives 0, and a guard of 0 turns the check off for this thread because no
        // address is below it.
        const uintptr_t low = left == SIZE_MAX || left > here ? 0 : here - left;
        CVNNativeStackGuard = low == 0 || low > UINTPTR_MAX - CVNNativeStackReserve ? 0 : low + CVNNativeStackReserve;
    }
    return here < CVNNativeStackGuard;
}

// What an instance object counts with against a run's memory budget: the object, its members and its heap entry.
int64_t InstanceCost(size_t AMemberCount)
{
    // AllocateInstance charges this amount and CreditHeap gives it back, so both must go through
    // this function or the run's meter drifts.
    return static_cast<int64_t>(sizeof(TCVNInstanceValue) + sizeof(std::unique_ptr<TCVNInstanceValue>) +
                                AMemberCount * sizeof(TCVNValue));
}

// The steady clock does not jump when the system time is set, so deadlines and poll distances
// computed from it stay valid.
int64_t SteadyMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The most checks between two polls of the run's limits, and how often a run's client is asked for (microseconds).
constexpr int32_t MaxRunPollInterval = 1 << 16;
constexpr int64_t RunWantedInterval = 250000;

} // namespace

// Kept per thread because every thread has its own native stack; the start value means "not looked
// up yet" to NativeStackNearlyUsed.
__thread uintptr_t CVNNativeStackGuard = UINTPTR_MAX;

// ---- Value stack ----------------------------------------------------------------------------------------------------

bool TCVNValueStack::Contiguous(int32_t AFirst, int32_t ALast) const
{
    // Testing the last index against the list also covers the loop below, which reads FChunks and
    // FJoined without further bounds checks.
    if (static_cast<size_t>(ALast) >= FChunks.size())
        return false;
    // The first chunk may begin a block, so its joined flag is not looked at. Each later one must
    // continue the block of the chunk before it, since a frame is addressed through one plain
    // pointer.
    for (int32_t chunk = AFirst; chunk <= ALast; ++chunk)
        if (!FChunks[static_cast<size_t>(chunk)] || (chunk > AFirst && !FJoined[static_cast<size_t>(chunk)]))
            return false;
    return true;
}

// True when no chunk in the range is allocated. Indexes past the end of the list count as missing,
// so a new block may extend the list.
bool TCVNValueStack::Missing(int32_t AFirst, int32_t ALast) const
{
    for (int32_t chunk = AFirst; chunk <= ALast && static_cast<size_t>(chunk) < FChunks.size(); ++chunk)
        if (FChunks[static_cast<size_t>(chunk)])
            return false;
    return true;
}

// Makes one allocation and cuts it into ACount neighbouring chunks. A block of 3 at chunk 5 gives
// the joined flags 0, 1, 1 for chunks 5 to 7: neighbours in index are contiguous in memory only
// inside one block. The range must be free, as existing chunk pointers would be overwritten.
void TCVNValueStack::MakeBlock(int32_t AFirst, int32_t ACount)
{
    const size_t end = static_cast<size_t>(AFirst) + static_cast<size_t>(ACount);
    if (FChunks.size() < end) {
        FChunks.resize(end, nullptr);
        FJoined.resize(end, 0);
    }
    // Value-initialised: every slot starts Undefined.
    auto block = std::make_unique<TCVNValue[]>(static_cast<size_t>(ACount) * ChunkSize);
    for (int32_t i = 0; i < ACount; ++i) {
        FChunks[static_cast<size_t>(AFirst + i)] = block.get() + static_cast<size_t>(i) * ChunkSize;
        FJoined[static_cast<size_t>(AFirst + i)] = i > 0;
    }
    // FBlocks owns the memory, while FChunks holds plain pointers into it. Adding blocks does not
    // move existing slots, so frame pointers taken earlier stay valid.
    FBlocks.push_back(std::move(block));
}

// Finds a place for ACount slots at AIndex or later and returns the index actually used. The
// caller must take the returned index, because the frame moves up when it would cross a chunk
// border that is not contiguous in memory.
int32_t TCVNValueStack::PlaceSpread(int32_t AIndex, int32_t ACount)
{
    // An empty frame still gets one slot, so its base pointer refers to a real slot.
    ACount = std::max(ACount, 1);
    // The margin of two chunks below the int32_t maximum keeps the 32-bit sums and shifts below
    // from overflowing; the comparison itself is made in 64 bits.
    const int64_t limit = std::numeric_limits<int32_t>::max() - 2 * static_cast<int64_t>(ChunkSize);
    if (AIndex < 0 || static_cast<int64_t>(AIndex) + ACount + ChunkSize > limit)
        RaiseStackOverflow();
    const int32_t first = AIndex >> ChunkShift;
    const int32_t last = (AIndex + ACount - 1) >> ChunkShift;
    if (Contiguous(first, last))
        return AIndex;
    // If a chunk had 1024 slots, a frame of 40 at index 1000 would end at 1039, in the next chunk.
    // Without a joined pair it is placed at 1024 and slots 1000 to 1023 stay unused.
    if (ACount <= ChunkSize) {
        // Inside one chunk, or from the start of the next one.
        const int32_t chunk = first == last ? first : first + 1;
        if (!HasChunk(chunk))
            MakeBlock(chunk, 1);
        return first == last ? AIndex : chunk << ChunkShift;
    }
    // A frame larger than a chunk takes a block of its own.
    const int32_t count = (ACount + ChunkSize - 1) >> ChunkShift;
    // A block begins on a chunk border, so a large frame starts at AIndex only if that lies on
    // one; otherwise it starts at the next chunk.
    int32_t start = (AIndex & (ChunkSize - 1)) ? first + 1 : first;
    // A block left by an earlier large frame is used again if it is long enough.
    if (Contiguous(start, start + count - 1))
        return start << ChunkShift;
    // Some chunk in the range exists but does not fit, and it may not be replaced, so the new
    // block goes behind all known chunks. That can lie far above AIndex, which is why the limit is
    // tested again.
    if (!Missing(start, start + count - 1))
        start = static_cast<int32_t>(FChunks.size());
    if ((static_cast<int64_t>(start) + count) * ChunkSize > limit)
        RaiseStackOverflow();
    MakeBlock(start, count);
    return start << ChunkShift;
}

// Makes the first ACount slots contiguous from index 0, keeping their values. If they have to
// move, every pointer into the old stack becomes invalid, so callers must set their frame pointers
// again, as ResetStack does.
void TCVNValueStack::PlaceBottom(int32_t ACount)
{
    ACount = std::max(ACount, 1);
    const int32_t count = (ACount + ChunkSize - 1) >> ChunkShift;
    if (Contiguous(0, count - 1))
        return;
    // The bottom slots move into one new block; everything above them is dropped.
    auto block = std::make_unique<TCVNValue[]>(static_cast<size_t>(count) * ChunkSize);
    // The values are moved out before Clear frees the old blocks. Slots whose chunk was not
    // allocated stay Undefined in the new block.
    for (int32_t i = 0; i < ACount; ++i)
        if (HasChunk(i >> ChunkShift))
            block[static_cast<size_t>(i)] = std::move((*this)[i]);
    Clear();
    FChunks.resize(static_cast<size_t>(count));
    FJoined.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        FChunks[static_cast<size_t>(i)] = block.get() + static_cast<size_t>(i) * ChunkSize;
        FJoined[static_cast<size_t>(i)] = i > 0;
    }
    FBlocks.push_back(std::move(block));
}

void TCVNValueStack::Clear()
{
    FChunks.clear();
    FJoined.clear();
    FBlocks.clear();
}

// Undefines the slots from AIndex up, so that the strings, arrays and other values they hold are
// let go, but keeps the chunks for later frames.
void TCVNValueStack::ReleaseFrom(int32_t AIndex)
{
    for (size_t chunk = 0; chunk < FChunks.size(); ++chunk) {
        if (!FChunks[chunk])
            continue;
        const int64_t first = static_cast<int64_t>(chunk) << ChunkShift;
        // For the chunk that contains AIndex the loop starts in its middle; for chunks below it
        // the start is already past the end and nothing happens.
        for (int64_t i = std::max<int64_t>(first, AIndex); i < first + ChunkSize; ++i)
            FChunks[chunk][i - first].Undefine();
    }
}

int64_t TCVNValueStack::AllocatedSlots() const
{
    // Counts whole allocated chunks, used or not; gaps in the list do not count.
    return static_cast<int64_t>(std::count_if(FChunks.begin(), FChunks.end(), [](TCVNValue* c) { return c; })) *
           ChunkSize;
}

// ---- Context --------------------------------------------------------------------------------------------------------

TCVNExecutionContextBase::TCVNExecutionContextBase(int32_t AMaxStackDepth) : FMaxStackDepth(AMaxStackDepth) {}

TCVNExecutionContextBase::~TCVNExecutionContextBase() { Cleanup(); }

// Prepares a stack of a single global, slot 0, which is the exception slot and starts as a nil
// instance.
void TCVNExecutionContextBase::Setup(void* AGlobalClassInstance)
{
    FGlobalClassInstance = AGlobalClassInstance;
    ResetStack(1);
    FStack[0].SetInstance(TCVNInstance{});
}

void TCVNExecutionContextBase::CreditHeap()
{
    // Without a meter on this thread there is nothing to give back to.
    if (CVNRunMeter == nullptr)
        return;
    // Needs the member counts, so it has to run before FHeap is cleared.
    for (const auto& object : FHeap)
        CVNCreditMemory(InstanceCost(object->Members().size()));
}

void TCVNExecutionContextBase::FreeHeap()
{
    // The objects go without their before-dispose events: nothing of the run is left to notify.
    CreditHeap();
    FHeapStacks.clear();
    FHeap.clear();
    FHeapCount = 0;
}

// Unlike FreeHeap, this keeps the per-class stacks and only empties them. They must be emptied: a
// leftover handle would make AllocateInstance index an FHeap that no longer has that entry.
// FLastHeapVersion runs on, so new objects under old handles get new versions.
void TCVNExecutionContextBase::ClearHeap()
{
    CreditHeap();
    for (auto& stack : FHeapStacks)
        stack->Clear();
    FHeap.clear();
    FHeapCount = 0;
}

void TCVNExecutionContextBase::Cleanup()
{
    FreeHeap();
    FStackFrames.clear();
    FStackFrames.shrink_to_fit();
    // FFrameLimit may not exceed the size of FStackFrames, which is now empty.
    FFrameLimit = 0;
    FStack.Clear();
    FVariableGlobals.clear();
    FStackDepth = 0;
    FInitialStackCount = FStackCount = 0;
    FActiveStackFrameIndex = FActiveStackFrameSize = 0;
    FCurrentStackFrameIndex = FCurrentStackFrameSize = 0;
    FNextStackFrameIndex = FLastStackFrameIndex = 0;
    FActiveFrame = FCurrentFrame = FGlobals = nullptr;
    FInstruction = nullptr;
    FBreakSite = nullptr;
    FInstance = nullptr;
    FExceptionSite = nullptr;
    FGlobalClassInstance = nullptr;
    FInitialized = false;
}

// ---- Run limits -----------------------------------------------------------------------------------------------------

void TCVNExecutionContextBase::BeginRunLimits(bool ATimed)
{
    const int64_t now = SteadyMicroseconds();
    FRunMeter.Reset();
    FRunLastPoll = now;
    FRunPollInterval = 1;
    FRunCountdown = 0; // the first check looks: a run cancelled before it began stops at once
    // FTimeLimit is in milliseconds and the clock in microseconds: a limit of 5000 sets the
    // deadline 5000000 after now. A deadline of 0 means none.
    FRunDeadline = ATimed && FTimeLimit > 0 ? now + FTimeLimit * 1000 : 0;
    FRunNextWantedCheck = now + RunWantedInterval;
    FRunLimited = true;
}

// The interrupt is cleared here and not in BeginRunLimits, so a cancel that arrives before a run
// begins still stops it, while one that ended this run does not reach the next.
void TCVNExecutionContextBase::EndRunLimits()
{
    FRunLimited = false;
    FRunDeadline = 0;
    FRunInterrupt.store(riNone);
}

// Looks at the clock and the reasons to stop, in the order stored interrupt, time limit, client
// gone, and throws for the first that holds. It sets FRunCountdown again, which decides how many
// checks pass before the next poll.
void TCVNExecutionContextBase::PollRun()
{
    if (!FRunLimited) {
        // Program code outside a run (frames pushed by native callers): nothing to look at for a long while.
        FRunCountdown = MaxRunPollInterval;
        return;
    }
    const int64_t now = SteadyMicroseconds();
    // About one poll a millisecond: the checks between two polls double while they pass quickly and halve while
    // they are slow (a loop whose passes call slow built-ins).
    const int64_t elapsed = now - FRunLastPoll;
    // From 1 the interval needs 16 doublings to reach 65536. Polls between 500 and 2000
    // microseconds apart leave it alone, so it does not swing back and forth.
    if (elapsed < 500 && FRunPollInterval < MaxRunPollInterval)
        FRunPollInterval *= 2;
    else if (elapsed > 2000 && FRunPollInterval > 1)
        FRunPollInterval /= 2;
    FRunLastPoll = now;
    FRunCountdown = FRunPollInterval;
    auto reason = static_cast<TCVNRunInterrupt>(FRunInterrupt.load(std::memory_order_relaxed));
    if (reason == riNone && FRunDeadline != 0 && now >= FRunDeadline)
        reason = riTimeLimit;
    // The client check is the caller's own function and may be slow, so it is asked at most once
    // per RunWantedInterval, and not when another reason is already found.
    if (reason == riNone && FRunWanted && now >= FRunNextWantedCheck) {
        FRunNextWantedCheck = now + RunWantedInterval;
        bool wanted = true;
        try {
            wanted = FRunWanted();
        } catch (...) {
            // A check that fails cancels nothing.
        }
        if (!wanted)
            reason = riClientGone;
    }
    if (reason != riNone)
        RaiseRunInterrupt(reason);
}

void TCVNExecutionContextBase::RaiseRunInterrupt(TCVNRunInterrupt AReason)
{
    // The reason is stored so that the next poll finds it again; together with the zero countdown
    // this makes the interrupt last until EndRunLimits.
    FRunInterrupt.store(AReason);
    FRunCountdown = 0; // a native caller that swallowed it meets it again at the next check
    throw ECVNRunLimitException(RunInterruptMessage(AReason, FRunMeter.Budget(), FTimeLimit));
}

// ---- Frames ---------------------------------------------------------------------------------------------------------

void TCVNExecutionContextBase::SetFramePointers()
{
    // The pointers are derived from the indexes and must be set again whenever the indexes change
    // or the bottom slots move.
    FGlobals = &FStack[0];
    FCurrentFrame = &FStack[FCurrentStackFrameIndex];
    FActiveFrame = &FStack[FActiveStackFrameIndex];
}

// Drops all frames and makes slots 0 to ACount - 1 the bottom frame, which holds the globals.
// FInitialStackCount remembers their number for SaveGlobalState.
void TCVNExecutionContextBase::ResetStack(int32_t ACount)
{
    FStack.PlaceBottom(ACount);
    FInitialStackCount = FStackCount = ACount;
    FStackDepth = 0;
    FLastStackFrameIndex = FCurrentStackFrameIndex = 0;
    FCurrentStackFrameSize = FNextStackFrameIndex = ACount;
    SetFramePointers();
    ActivateStackFrame();
}

// Pushes a frame that becomes current but not yet active: the active fields still describe the
// caller's frame, so its variables stay reachable while the new slots are filled.
TCVNValue* TCVNExecutionContextBase::EnterStackFrameSpread(TCVNCodeSite* ASite, int32_t AFrameSize)
{
    if (FRunCountdown < 0)
        PollRun();
    // Everything that can throw comes before the frame fields change, so a refused push leaves the
    // caller's frame as it was.
    if (FStackDepth >= FMaxStackDepth || NativeStackNearlyUsed())
        RaiseStackOverflow();
    const int32_t base = FStack.Place(FCurrentStackFrameIndex + FCurrentStackFrameSize, AFrameSize);
    if (static_cast<size_t>(FStackDepth) >= FStackFrames.size())
        FStackFrames.resize(static_cast<size_t>(
            ComputeCapacity(static_cast<int>(FStackFrames.size()), FStackDepth + 1, 2048)));
    FFrameLimit = std::min(FMaxStackDepth, static_cast<int32_t>(FStackFrames.size()));
    // The record holds the state before the push. It is saved and not computed on return, because
    // the new base need not follow directly on the current frame.
    FStackFrames[static_cast<size_t>(FStackDepth)] = TCVNStackFrame{
        FCurrentStackFrameIndex, FCurrentStackFrameSize, FActiveStackFrameIndex, FActiveStackFrameSize,
        ASite,                   FCurrentFrame,          FActiveFrame};
    ++FStackDepth;
    // Runs after the depth is raised, so that stepping into a call sets the step depth to the new
    // frame.
    if (FMode != emNormal) [[unlikely]]
        EnterSteppedFrame();
    FLastStackFrameIndex = FCurrentStackFrameIndex;
    FCurrentStackFrameIndex = base;
    FCurrentStackFrameSize = AFrameSize;
    FNextStackFrameIndex = FStackCount = base + AFrameSize;
    FCurrentFrame = &FStack[base];
    return FCurrentFrame;
}

void TCVNExecutionContextBase::EnterSteppedFrame()
{
    if (FMode == emMonitored && FState == esStepping && FStepInto)
        FStepDepth = FStackDepth;
}

// When the frame being stepped through is left, the step depth comes down with it; otherwise
// stepping would wait for a depth that is already gone.
void TCVNExecutionContextBase::LeaveSteppedFrame()
{
    if (FMode == emMonitored && FState == esStepping && FStepDepth > FStackDepth)
        FStepDepth = FStackDepth;
}

void TCVNExecutionContextBase::ExtendStackFrame(int32_t ASize)
{
    if (ASize <= FCurrentStackFrameSize)
        return;
    const int32_t base = FStack.Place(FCurrentStackFrameIndex, ASize);
    if (base != FCurrentStackFrameIndex) {
        // The frame being built does not fit where it is: its written slots move (nothing refers to them yet).
        TCVNValue* target = &FStack[base];
        for (int32_t i = 0; i < FCurrentStackFrameSize; ++i)
            target[i] = std::move(FCurrentFrame[i]);
        FCurrentStackFrameIndex = base;
        FCurrentFrame = target;
    }
    // Slots of a chunk used before may still hold old values, so the added part is undefined
    // explicitly.
    for (int32_t i = FCurrentStackFrameSize; i < ASize; ++i)
        FCurrentFrame[i].Undefine();
    FCurrentStackFrameSize = ASize;
    FNextStackFrameIndex = FStackCount = FCurrentStackFrameIndex + ASize;
}

void TCVNExecutionContextBase::GetFrameActivation(int32_t ADepth, int32_t& AIndex, int32_t& ASize) const
{
    // The frame's base, and the active frame while it was the top frame: the context's own fields for the top frame,
    // else what the frame above it saved when it was pushed.
    int32_t active, activeSize;
    if (ADepth >= FStackDepth) {
        AIndex = FCurrentStackFrameIndex;
        active = FActiveStackFrameIndex;
        activeSize = FActiveStackFrameSize;
    } else {
        // The record at index ADepth was written when the frame at that depth pushed the next one.
        // With three frames pushed, depth 1 is described by FStackFrames[1].
        const TCVNStackFrame& above = FStackFrames[static_cast<size_t>(ADepth)];
        AIndex = above.LastIndex;
        active = above.LastActiveIndex;
        activeSize = above.LastActiveSize;
    }
    // A frame that was still being filled when the next was pushed had not become active, and
    // reports size 0.
    ASize = active == AIndex ? activeSize : 0;
}

TCVNFrameState TCVNExecutionContextBase::SaveFrameState() const
{
    return TCVNFrameState{FStackDepth,           FActiveStackFrameIndex, FActiveStackFrameSize, FCurrentStackFrameIndex,
                          FCurrentStackFrameSize, FNextStackFrameIndex,   FLastStackFrameIndex,  FStackCount};
}

// The saved state must come from the same depth or a lower one, as frames are popped here but not
// pushed again. The fields are written after the pops because popping changes them.
void TCVNExecutionContextBase::RestoreFrameState(const TCVNFrameState& AState)
{
    while (FStackDepth > AState.Depth)
        PopStackFrame();
    FActiveStackFrameIndex = AState.ActiveIndex;
    FActiveStackFrameSize = AState.ActiveSize;
    FCurrentStackFrameIndex = AState.CurrentIndex;
    FCurrentStackFrameSize = AState.CurrentSize;
    FNextStackFrameIndex = AState.NextIndex;
    FLastStackFrameIndex = AState.LastIndex;
    FStackCount = AState.StackCount;
    SetFramePointers();
}

// ---- Globals across runs --------------------------------------------------------------------------------------------

void TCVNExecutionContextBase::SaveGlobalState()
{
    // Notes which globals are Undefined now; slot 0 is left out because it belongs to the
    // exception. RestoreGlobalState undefines exactly these again, and globals that had a value
    // keep their latest one.
    FVariableGlobals.clear();
    for (int32_t i = 1; i < FInitialStackCount; ++i)
        if (FGlobals[i].IsUndefined())
            FVariableGlobals.push_back(i);
}

void TCVNExecutionContextBase::RestoreGlobalState()
{
    for (int32_t index : FVariableGlobals)
        FGlobals[index].Undefine();
}

// ---- Instances ------------------------------------------------------------------------------------------------------

void TCVNExecutionContextBase::SetHeapStackCount(int32_t ACount)
{
    ACount = std::max(ACount, 0);
    const size_t count = static_cast<size_t>(ACount);
    if (FHeapStacks.size() > count) {
        FHeapStacks.resize(count);
        return;
    }
    while (FHeapStacks.size() < count)
        FHeapStacks.push_back(std::make_unique<TCVNInstanceStack>());
}

TCVNInstanceValue* TCVNExecutionContextBase::AllocateInstance(TCVNClassInfo* AClassTypeDeclaration)
{
    const int32_t heapIndex = AClassTypeDeclaration->FHeapIndex;
    // Checked before the index is used, so SetHeapStackCount must have covered this class before
    // its first object is made.
    if (heapIndex < 0 || static_cast<size_t>(heapIndex) >= FHeapStacks.size())
        throw ECVNExecutionException(u"Internal error: class heap index out of range");
    TCVNInstanceValue* object;
    // Pop gives 0 for an empty stack, as handles start at 1 and lie one above their FHeap index. A
    // reused object was made for the same heap index and is already charged, so only a new one
    // costs budget.
    if (const int32_t handle = FHeapStacks[static_cast<size_t>(heapIndex)]->Pop()) {
        object = FHeap[static_cast<size_t>(handle - 1)].get();
    } else {
        CVNChargeMemory(InstanceCost(static_cast<size_t>(std::max<int32_t>(AClassTypeDeclaration->FLastMemberIndex, 0))));
        if (FHeap.size() == FHeap.capacity())
            FHeap.reserve(static_cast<size_t>(ComputeCapacity(static_cast<int>(FHeap.capacity()), FHeapCount + 1, 8192)));
        // Objects are held by pointer, so growing FHeap does not move them and object pointers
        // stay valid.
        FHeap.push_back(std::make_unique<TCVNInstanceValue>(this, AClassTypeDeclaration, FHeapCount + 1,
                                                            AClassTypeDeclaration->FLastMemberIndex));
        ++FHeapCount;
        object = FHeap.back().get();
    }
    // The next version; 0 marks a disposed object and is never given out.
    int32_t version = static_cast<int32_t>(static_cast<uint32_t>(FLastHeapVersion) + 1u);
    if (version == 0)
        version = 1;
    FLastHeapVersion = version;
    object->SetVersion(version);
    return object;
}

// Puts the handle on its class's stack for AllocateInstance to reuse. If SetHeapStackCount has
// dropped that stack, the handle is simply not reused.
void TCVNExecutionContextBase::ReleaseInstance(TCVNInstanceValue* AInstanceValue)
{
    const int32_t heapIndex = AInstanceValue->ClassTypeDeclaration()->FHeapIndex;
    if (heapIndex >= 0 && static_cast<size_t>(heapIndex) < FHeapStacks.size())
        FHeapStacks[static_cast<size_t>(heapIndex)]->Push(AInstanceValue->Handle());
}

TCVNInstanceValue* TCVNExecutionContextBase::GetClassInstance(const TCVNValue& AInstanceValue) const
{
    TCVNInstanceValue* object = FindInstance(AInstanceValue.GetAsInstance());
    if (!object)
        throw ECVNExecutionException(SInvalidInstanceReference);
    return object;
}

TCVNInstanceValue* TCVNExecutionContextBase::CreateClassInstance(TCVNClassInfo* AClassTypeDeclaration,
                                                                 TCVNValue* AInstanceValueRef)
{
    // The reference is written before the default instructions run, so the object can already be
    // reached through it while its members get their defaults.
    TCVNInstanceValue* object = AllocateInstance(AClassTypeDeclaration);
    if (AInstanceValueRef)
        AInstanceValueRef->SetInstance(object->GetAsInstance());
    // Puts the previous FInstance back on a normal return and on an exception alike; default
    // instructions may create further objects, which nests this.
    struct TRestore {
        TCVNExecutionContextBase& Context;
        TCVNInstanceValue* Saved;
        ~TRestore() { Context.FInstance = Saved; }
    } restore{*this, FInstance};
    FInstance = object;
    if (AClassTypeDeclaration->FDefaultInstructions)
        AClassTypeDeclaration->FDefaultInstructions->Execute(*this);
    return object;
}

void TCVNExecutionContextBase::FreeClassInstance(TCVNValue& AInstanceValueRef)
{
    // The lookup throws for an invalid reference before anything is changed; the reference is
    // cleared only after the object is disposed.
    GetClassInstance(AInstanceValueRef)->Dispose();
    AInstanceValueRef.Clear();
}

// ---- Exceptions -----------------------------------------------------------------------------------------------------

namespace {

// The object in slot 0: no exception (a nil object) while the slot holds no instance, as it does before the first
// exception and after one is cleared.
TCVNInstance ExceptionSlotInstance(const TCVNValue& ASlot)
{
    return ASlot.GetType() == evtInstance ? ASlot.GetAsInstance() : TCVNInstance{};
}

} // namespace

void TCVNExecutionContextBase::SetExceptionInstance(const TCVNValue& AValue)
{
    FGlobals[0].SetInstance(AValue.GetAsInstance());
}

// Tests the stored handle only. GetExceptionObject looks the object up and can still return null
// if it has been freed since.
bool TCVNExecutionContextBase::HasExceptionInstance() const { return ExceptionSlotInstance(FGlobals[0]).Handle != 0; }

TCVNInstanceValue* TCVNExecutionContextBase::GetExceptionObject() const
{
    return FindInstance(ExceptionSlotInstance(FGlobals[0]));
}

TCVNClassInfo* TCVNExecutionContextBase::GetExceptionClass() const
{
    const TCVNInstanceValue* object = GetExceptionObject();
    return object ? object->ClassTypeDeclaration() : nullptr;
}

String TCVNExecutionContextBase::GetExceptionMessage() const
{
    const TCVNInstanceValue* object = GetExceptionObject();
    if (!object || object->Members().empty())
        return {};
    // The first member of the exception object is read as its message; an unset one gives an empty
    // string.
    const TCVNValue& message = object->Members()[0];
    return message.IsUndefined() ? String() : message.GetAsString();
}

void TCVNExecutionContextBase::ClearException()
{
    // The object is found through slot 0, so it must be disposed before the slot is cleared.
    if (TCVNInstanceValue* object = GetExceptionObject())
        object->Dispose();
    FGlobals[0].Clear();
    ForgetException();
}

// A null FExceptionSite lets HandleRaise record the next raise. The exception object and slot 0
// are left alone.
void TCVNExecutionContextBase::ForgetException()
{
    FExceptionSite = nullptr;
    FRaisedMessage.clear();
}

void TCVNExecutionContextBase::HandleRaise(TCVNCodeSite*, const String& AMessage, int32_t AHandlerDepth)
{
    // Only the first call for an exception records the site and message; handlers further out,
    // reached as it travels on, keep the original ones.
    if (!FExceptionSite) {
        FExceptionSite = FInstruction ? FInstruction->FSite : nullptr;
        FRaisedMessage = AMessage;
    }
    // With depth 5 and a handler at depth 2, records 4, 3 and 2 are traced and popped in that
    // order. Each is traced before its pop, while the record is still in use.
    while (FStackDepth > std::max(AHandlerDepth, 0)) {
        TraceUnwoundFrame(FStackFrames[static_cast<size_t>(FStackDepth - 1)]);
        PopStackFrame();
    }
}

// The exception object's own message comes first; the text kept by HandleRaise serves when there
// is no object or its message is empty.
String TCVNExecutionContextBase::GetRaisedMessage() const
{
    String message = GetExceptionMessage();
    return message.empty() ? FRaisedMessage : message;
}

void TCVNExecutionContextBase::MonitoredCheckStep(const TCVNInstruction*) {}

void TCVNExecutionContextBase::TraceUnwoundFrame(const TCVNStackFrame&) {}
