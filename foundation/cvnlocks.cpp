// Locks of the foundation library: spin lock, critical section, event, semaphore, read/write lock, handle table.
#include "foundation/cvnlocks.h"

#include <cerrno>
#include <chrono>
#include <climits>

#include "foundation/cvnexception.h"
#include "foundation/cvnlists.h"
#include "foundation/cvnos.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// Provides spinning and blocking synchronization in layers. The spin lock keeps its whole state in
// one atomic and sends readers and writers through the same acquisition loop. Events and
// semaphores pair a mutex with a condition variable, two semaphores form the read/write lock, and
// the handle table keeps such locks by handle number beside a bitmap of the numbers in use. The
// table does its bookkeeping inside its section, but waits for object locks and frees objects only
// after leaving it. An entry that times out holds nothing, so it must not be followed by a leave.
inline void CPUPause()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

// The deadline of a timed wait on a condition variable; false when there is no limit.
bool Deadline(uint32_t ATimeout, std::chrono::steady_clock::time_point& ADeadline)
{
    if (ATimeout == CVNInfinite)
        return false;
    // A fixed point on the steady clock: early wake-ups do not lengthen the wait, and setting the
    // system time does not disturb it.
    ADeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeout);
    return true;
}

// The spin acquisition shared by readers and writers: look at the value; when it permits entry, try to swap in the
// entered value (a lost race retries at once); otherwise yield the processor, except on the very first look.
template <typename TPermits, typename TEntered>
bool SpinAcquire(std::atomic<int32_t>& AValue, uint32_t ATimeout, TPermits APermits, TEntered AEntered)
{
    // The clock is read only once the lock turns out to be taken: an uncontended entry costs no clock read.
    uint32_t start = 0;
    bool firstLook = true;
    for (;;) {
        int32_t value = AValue.load(std::memory_order_relaxed);
        if (APermits(value)) {
            // The weak exchange may fail even without a rival, which the loop absorbs by looking
            // again. Acquire order pairs with the release in EndRead and EndWrite, so whoever
            // enters sees what the previous holder wrote.
            if (AValue.compare_exchange_weak(value, AEntered(value), std::memory_order_acquire,
                                             std::memory_order_relaxed))
                return true;
            continue;
        }
        if (firstLook) {
            firstLook = false;
            if (ATimeout != CVNInfinite)
                start = GetTicks();
            CPUPause();
        } else {
            YieldThread();
        }
        // With a time-out of 0 this is true at once, so a taken lock is looked at once and then
        // refused.
        if (ATimeout != CVNInfinite && GetTicks() - start >= ATimeout)
            return false;
    }
}

} // namespace

// ---- Interlocked helpers ------------------------------------------------------------------------------------------

int32_t CompareExchange(std::atomic<int32_t>& ATarget, int32_t ANewValue, int32_t AComparand)
{
    ATarget.compare_exchange_strong(AComparand, ANewValue, std::memory_order_seq_cst);
    return AComparand; // on failure it holds the value found; on success it already equals it
}

int32_t AtomicIncrement(std::atomic<int32_t>& ACounter)
{
    // The result comes from the value this very call replaced. Loading the counter again could
    // return another thread's change.
    return ACounter.fetch_add(1, std::memory_order_seq_cst) + 1;
}

int32_t AtomicDecrement(std::atomic<int32_t>& ACounter)
{
    // When several threads count down to 0, exactly one of them gets 0 back, so that one can do
    // the final work.
    return ACounter.fetch_sub(1, std::memory_order_seq_cst) - 1;
}

int64_t AtomicIncrement(std::atomic<int64_t>& ACounter)
{
    return ACounter.fetch_add(1, std::memory_order_seq_cst) + 1;
}

int64_t AtomicDecrement(std::atomic<int64_t>& ACounter)
{
    return ACounter.fetch_sub(1, std::memory_order_seq_cst) - 1;
}

// ---- TCVNStripedCounter -------------------------------------------------------------------------------------------

int TCVNStripedCounter::ThreadSlot()
{
    static std::atomic<uint32_t> next{0};
    // A thread draws its number once and uses the same slot in every counter. The 17th thread
    // draws 16, and 16 % 16 puts it in slot 0 with the first; sharing costs speed but not
    // correctness, as the adds are atomic.
    thread_local const int slot = static_cast<int>(next.fetch_add(1, std::memory_order_relaxed) % SlotCount);
    return slot;
}

int64_t TCVNStripedCounter::Sum() const
{
    int64_t total = 0;
    // The slots are read one after another, so with adds under way the total is not a snapshot of
    // a single moment.
    for (const TSlot& slot : FSlots)
        total += slot.Value.load(std::memory_order_relaxed);
    return total;
}

int64_t TCVNStripedCounter::Take()
{
    int64_t total = 0;
    // The exchange reads and clears in one step. A load followed by a store of 0 would lose an add
    // that falls between them.
    for (TSlot& slot : FSlots)
        total += slot.Value.exchange(0, std::memory_order_relaxed);
    return total;
}

// ---- TCVNReadWriteSpinLock ----------------------------------------------------------------------------------------

bool TCVNReadWriteSpinLock::TryBeginRead(uint32_t ATimeout)
{
    // Turns 0 into 1 or 3 into 4. A writer's -1 is refused, and so is INT32_MAX, where one more
    // reader would overflow into the negative values.
    return SpinAcquire(
        FValue, ATimeout, [](int32_t AValue) { return AValue >= 0 && AValue < INT32_MAX; },
        [](int32_t AValue) { return AValue + 1; });
}

bool TCVNReadWriteSpinLock::TryBeginWrite(uint32_t ATimeout)
{
    return SpinAcquire(
        FValue, ATimeout, [](int32_t AValue) { return AValue == 0; }, [](int32_t) { return -1; });
}

void TCVNReadWriteSpinLock::EndRead()
{
    int32_t value = FValue.load(std::memory_order_relaxed);
    // A plain subtraction would turn a free lock's 0 into -1, which means a writer is inside. The
    // loop therefore gives up as soon as the value is not positive.
    while (value > 0) {
        if (FValue.compare_exchange_weak(value, value - 1, std::memory_order_release, std::memory_order_relaxed))
            return;
    }
}

void TCVNReadWriteSpinLock::EndWrite()
{
    int32_t expected = -1;
    // There is no loop here, so the strong form is needed: a weak exchange could fail for no
    // reason and leave the lock held for good.
    FValue.compare_exchange_strong(expected, 0, std::memory_order_release, std::memory_order_relaxed);
}

// ---- TCVNEvent ----------------------------------------------------------------------------------------------------

void TCVNEvent::Signal()
{
    // Notified under the lock: a waiter released by this signal may free the event as soon as it returns.
    std::lock_guard<std::mutex> lock(FMutex);
    // A flag, not a count: two signals with no wait between them release one waiter. With nobody
    // waiting it stays set, and the next WaitFor returns at once.
    FSignalled = true;
    FCondition.notify_one();
}

void TCVNEvent::Reset()
{
    std::lock_guard<std::mutex> lock(FMutex);
    FSignalled = false;
}

bool TCVNEvent::WaitFor(uint32_t ATimeout)
{
    std::unique_lock<std::mutex> lock(FMutex);
    std::chrono::steady_clock::time_point deadline;
    if (Deadline(ATimeout, deadline)) {
        // The predicate covers a signal sent before the wait began and wake-ups without a signal.
        // False comes back only if the flag is still clear at the deadline.
        if (!FCondition.wait_until(lock, deadline, [this] { return FSignalled; }))
            return false;
    } else {
        FCondition.wait(lock, [this] { return FSignalled; });
    }
    // Cleared under the same lock that saw it set, so no second waiter can take the same signal.
    FSignalled = false;
    return true;
}

// ---- TCVNSemaphore ------------------------------------------------------------------------------------------------

TCVNSemaphore::TCVNSemaphore(int32_t AInitialCount, int32_t AMaxCount) : FCount(AInitialCount), FMaxCount(AMaxCount)
{
    if (AMaxCount <= 0 || AInitialCount < 0 || AInitialCount > AMaxCount)
        RaiseOSError(EINVAL);
}

bool TCVNSemaphore::Release()
{
    // Notified under the lock, for the same reason as TCVNEvent::Signal.
    std::lock_guard<std::mutex> lock(FMutex);
    // TCVNReadWriteLock::LeaveWrite relies on this refusal: its write semaphore has a maximum of
    // 1, so a release while nobody holds it returns false.
    if (FCount >= FMaxCount)
        return false;
    ++FCount;
    FCondition.notify_one();
    return true;
}

bool TCVNSemaphore::WaitFor(uint32_t ATimeout)
{
    std::unique_lock<std::mutex> lock(FMutex);
    std::chrono::steady_clock::time_point deadline;
    if (Deadline(ATimeout, deadline)) {
        // Another thread may take the count between the notification and this thread's wake-up, so
        // the count is tested again under the lock before it is lowered.
        if (!FCondition.wait_until(lock, deadline, [this] { return FCount > 0; }))
            return false;
    } else {
        FCondition.wait(lock, [this] { return FCount > 0; });
    }
    --FCount;
    return true;
}

// ---- TCVNReadWriteLock --------------------------------------------------------------------------------------------

TCVNReadWriteLock::TCVNReadWriteLock() : FReadSemaphore(1, 4096), FWriteSemaphore(1, 1) {}

bool TCVNReadWriteLock::EnterRead(uint32_t ATimeout)
{
    // This semaphore starts at 1 and serves as a mutex around FReaderCount.
    if (!FReadSemaphore.WaitFor(ATimeout))
        return false;
    bool result = true;
    // The first reader takes the write semaphore for the whole group, and later readers only raise
    // the count. It waits while holding the read semaphore, so other readers queue behind it until
    // the writer leaves. On a time-out the count is taken back, or the next reader would enter
    // without the write semaphore.
    if (++FReaderCount == 1 && !FWriteSemaphore.WaitFor(ATimeout)) {
        --FReaderCount;
        result = false;
    }
    FReadSemaphore.Release();
    return result;
}

bool TCVNReadWriteLock::LeaveRead()
{
    FReadSemaphore.WaitFor(CVNInfinite);
    bool result = false;
    if (FReaderCount > 0) {
        result = true;
        // The last reader out releases what the first one took. If A enters, B enters and A
        // leaves, the count goes 1, 2, 1; B then brings it to 0 and releases the semaphore A
        // acquired. A mutex, which its own thread must unlock, could not do this.
        if (--FReaderCount == 0)
            FWriteSemaphore.Release();
    }
    FReadSemaphore.Release();
    return result;
}

bool TCVNReadWriteLock::EnterWrite(uint32_t AWaitTimeout)
{
    // Waiting writers leave no mark that readers check, so new readers can still join a group that
    // is already inside.
    return FWriteSemaphore.WaitFor(AWaitTimeout);
}

bool TCVNReadWriteLock::LeaveWrite()
{
    // Not under the read semaphore: a first reader holds that one while it waits for the writer to leave.
    return FWriteSemaphore.Release();
}

// ---- TCVNHandleObjects --------------------------------------------------------------------------------------------

TCVNHandleObjects::TCVNHandleObjects(int32_t AMaximumSize, bool AObjectsAreLockable, bool AIsExpandable)
    : FLockableObjects(AObjectsAreLockable), FExpandable(AIsExpandable), FObjectExpandCount(AMaximumSize / 16)
{
    // The minimum also keeps FObjectExpandCount, a sixteenth of the size, at 1 or more: 16 gives 1
    // and 100 gives 6.
    if (AMaximumSize < 16)
        throw Exception(u"Handle objects container size (%s) must be 16 or more", {IntegerToStr(AMaximumSize)});
    FHandles.SetBitCount(AMaximumSize);
}

TCVNHandleObjects::~TCVNHandleObjects()
{
    // The objects go first, while the locks still exist, because an object's destructor may still
    // call into the table.
    FreeObjects();
    TCVNCriticalSectionGuard guard(FLockSection);
    FObjectLocks.clear();
}

int32_t TCVNHandleObjects::NumObjects() const
{
    TCVNCriticalSectionGuard guard(FLockSection);
    return FNumObjects;
}

int32_t TCVNHandleObjects::Capacity() const
{
    TCVNCriticalSectionGuard guard(FLockSection);
    return FHandles.BitCount();
}

int32_t TCVNHandleObjects::ObjectCapacity() const
{
    TCVNCriticalSectionGuard guard(FLockSection);
    return FObjectCapacity;
}

// Call it with the section held. The range is checked before the bitmap and the array are read.
// The final pointer comparison matters because a handle can be out of date: after ClearObject an
// object still carries, say, 5, while AddObject may have given 5 to another object.
bool TCVNHandleObjects::InTable(const TCVNHandleObject* AValue) const
{
    if (AValue == nullptr)
        return false;
    const int32_t handle = AValue->FHandle;
    return handle >= 1 && handle <= FHandles.BitCount() && FHandles.BitSet(handle) && handle < FObjectCapacity &&
           FObjects[handle] == AValue;
}

void TCVNHandleObjects::EnsureObjectCapacity(int32_t AHandle)
{
    if (AHandle < FObjectCapacity)
        return;
    // Handles index the array directly and slot 0 stays unused, so handle 16 needs 17 entries.
    FObjectCapacity = ComputeCapacity(FObjectCapacity, AHandle + 1, FObjectExpandCount);
    FObjects.resize(FObjectCapacity, nullptr);
    // Growing moves only the owning pointers. The locks themselves stay where they are, so a
    // thread waiting on one outside the section is not disturbed.
    if (FLockableObjects)
        FObjectLocks.resize(FObjectCapacity);
}

TCVNReadWriteLock* TCVNHandleObjects::ObjectLock(int32_t AHandle, bool ACreate)
{
    // Called under the lock section.
    auto& lock = FObjectLocks[AHandle];
    // A lock belongs to the handle number, not to the object, so the next object given that number
    // gets the same lock. Without ACreate the result is null for a number that was never locked.
    if (!lock && ACreate)
        lock = std::make_unique<TCVNReadWriteLock>();
    return lock.get();
}

int32_t TCVNHandleObjects::AddObject(TCVNHandleObject* AValue, bool AAcquireLock)
{
    if (AValue == nullptr)
        throw Exception(u"Cannot add a nil handle object");
    TCVNReadWriteLock* lock = nullptr;
    int32_t handle = 0;
    {
        TCVNCriticalSectionGuard guard(FLockSection);
        if (!FHandles.NextBitClear(handle)) {
            const int32_t count = FHandles.BitCount();
            // A full table of 16 grows to 32 and hands out 17. The limit keeps the doubling within
            // 32 bits: the largest count let through is 1073741822, which doubles to 2147483644.
            if (!FExpandable || count > INT32_MAX / 2 - 1)
                throw Exception(u"Handle objects container capacity (%s) exceeded", {IntegerToStr(count)});
            FHandles.SetBitCount(count * 2);
            handle = count + 1;
        }
        // Done before the bit is set, so a failed allocation does not leave a number marked as
        // used with no object behind it.
        EnsureObjectCapacity(handle);
        FHandles.SetBit(handle);
        FObjects[handle] = AValue;
        AValue->FHandle = handle;
        if (handle + 1 > FNumObjects)
            FNumObjects = handle + 1;
        // The number may have a lock from an earlier object that was removed without leaving it,
        // so even a new object's lock may have to be waited for.
        if (AAcquireLock && FLockableObjects)
            lock = ObjectLock(handle, true);
    }
    // The lock is waited for outside the section.
    if (lock != nullptr && !lock->EnterWrite(1))
        throw Exception(u"Cannot lock new handle object (%s)", {IntegerToStr(handle)});
    return handle;
}

bool TCVNHandleObjects::LockObject(TCVNHandleObject* AValue, uint32_t AWaitTimeout)
{
    TCVNReadWriteLock* lock = nullptr;
    {
        TCVNCriticalSectionGuard guard(FLockSection);
        // A table without locks never sizes FObjectLocks, so it must be turned away before the
        // lookup. InTable also rejects null, which makes reading the handle below valid.
        if (!FLockableObjects || !InTable(AValue))
            return false;
        lock = ObjectLock(AValue->FHandle, true);
    }
    // Per-object locks live as long as the table, so the pointer stays valid outside the section.
    return lock->EnterWrite(AWaitTimeout);
}

bool TCVNHandleObjects::UnlockObject(TCVNHandleObject* AValue)
{
    TCVNReadWriteLock* lock = nullptr;
    {
        TCVNCriticalSectionGuard guard(FLockSection);
        if (!FLockableObjects || !InTable(AValue))
            return false;
        // Asked for without creating: an object that was never locked yields null, and the call
        // reports false.
        lock = ObjectLock(AValue->FHandle, false);
    }
    return lock != nullptr && lock->LeaveWrite();
}

void TCVNHandleObjects::SetObject(TCVNHandleObject* AValue)
{
    if (AValue == nullptr)
        return;
    TCVNCriticalSectionGuard guard(FLockSection);
    const int32_t handle = AValue->FHandle;
    // ClearObject leaves the handle on the object, so it can be put back here. RemoveObject sets
    // it to 0, and such an object is ignored, like one that was never added.
    if (handle < 1 || handle > FHandles.BitCount())
        return;
    EnsureObjectCapacity(handle);
    FHandles.SetBit(handle);
    FObjects[handle] = AValue;
    if (handle + 1 > FNumObjects)
        FNumObjects = handle + 1;
}

void TCVNHandleObjects::ClearObject(TCVNHandleObject* AValue)
{
    if (AValue == nullptr)
        return;
    TCVNCriticalSectionGuard guard(FLockSection);
    const int32_t handle = AValue->FHandle;
    if (handle < 1 || handle > FHandles.BitCount())
        return;
    FHandles.ClearBit(handle);
    // The bitmap has its full size from the start while the array grows on demand, so a valid
    // number may not have a slot yet.
    if (handle < FObjectCapacity)
        FObjects[handle] = nullptr;
}

bool TCVNHandleObjects::RemoveObject(TCVNHandleObject* AValue, bool AReleaseLock)
{
    TCVNReadWriteLock* lock = nullptr;
    {
        TCVNCriticalSectionGuard guard(FLockSection);
        if (!InTable(AValue))
            return false;
        const int32_t handle = AValue->FHandle;
        FHandles.ClearBit(handle);
        FObjects[handle] = nullptr;
        // The lock must be looked up before the handle is set to 0 below. While FreeObjects runs,
        // removals leave the locks alone.
        if (AReleaseLock && FLockableObjects && !FFreeing)
            lock = ObjectLock(handle, false);
        AValue->FHandle = 0;
    }
    if (lock != nullptr)
        lock->LeaveWrite();
    return true;
}

bool TCVNHandleObjects::ObjectExists(int32_t AHandle) const
{
    // The answer describes the moment of the lookup; another thread may add or remove the object
    // right afterwards.
    return FindObject(AHandle) != nullptr;
}

TCVNHandleObject* TCVNHandleObjects::FindObject(int32_t AHandle) const
{
    // The section covers the lookup only. Keeping the object alive while the returned pointer is
    // used is up to the callers.
    TCVNCriticalSectionGuard guard(FLockSection);
    if (AHandle < 1 || AHandle > FHandles.BitCount() || !FHandles.BitSet(AHandle) || AHandle >= FObjectCapacity)
        return nullptr;
    return FObjects[AHandle];
}

bool TCVNHandleObjects::NextObject(int32_t& AHandle, TCVNHandleObject*& AObject) const
{
    TCVNCriticalSectionGuard guard(FLockSection);
    int32_t handle = AHandle < 0 ? 0 : AHandle;
    // The walk goes on from a number rather than a stored position, so the table may change
    // between calls. At the end AHandle keeps its last value and only AObject is cleared.
    while (FHandles.NextBitSet(handle)) {
        if (handle < FObjectCapacity && FObjects[handle] != nullptr) {
            AHandle = handle;
            AObject = FObjects[handle];
            return true;
        }
    }
    AObject = nullptr;
    return false;
}

void TCVNHandleObjects::FreeObjects()
{
    {
        TCVNCriticalSectionGuard guard(FLockSection);
        FFreeing = true;
    }
    // Kept outside the loop, so each round goes on above the last number instead of scanning from
    // the start.
    int32_t handle = 0;
    for (;;) {
        TCVNHandleObject* object = nullptr;
        {
            TCVNCriticalSectionGuard guard(FLockSection);
            if (!FHandles.NextBitSet(handle))
                break;
            // The bit, the slot and the object's handle are all cleared before the delete. Lookups
            // can then no longer reach the object, and a destructor that calls RemoveObject gets
            // false instead of removing it twice.
            FHandles.ClearBit(handle);
            if (handle < FObjectCapacity) {
                object = FObjects[handle];
                FObjects[handle] = nullptr;
            }
            if (object != nullptr)
                object->FHandle = 0;
        }
        // Freed outside the section: a destructor may wait for a thread that still uses the table.
        delete object;
    }
    TCVNCriticalSectionGuard guard(FLockSection);
    FFreeing = false;
}
