// Locks of the foundation library: the read/write spin lock of the registries, critical sections, events,
// semaphores, the blocking read/write lock, the handle-object table, interlocked helpers and their scope guards.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/cvnbitmap.h"
#include "foundation/cvnobject.h"

// Time-outs are milliseconds; this value waits without limit (-1 converts to it).
constexpr uint32_t CVNInfinite = 0xFFFFFFFFu;

// ---- Interlocked helpers (full barriers) ----------------------------------------------------------------------------

// Replaces ATarget with ANewValue when it equals AComparand; returns the value found.
int32_t CompareExchange(std::atomic<int32_t>& ATarget, int32_t ANewValue, int32_t AComparand);
// Return the new value.
int32_t AtomicIncrement(std::atomic<int32_t>& ACounter);
int32_t AtomicDecrement(std::atomic<int32_t>& ACounter);
int64_t AtomicIncrement(std::atomic<int64_t>& ACounter);
int64_t AtomicDecrement(std::atomic<int64_t>& ACounter);

// ---- Striped counter -----------------------------------------------------------------------------------------------

// A count that many threads add to on every request: each thread adds to a slot on a cache line of its own (threads
// take the slots in turn), so adding does not move one line between the processors each time. Reading sums the
// slots; an add racing with Take is counted by this Take or by the next one, never lost or counted twice.
class TCVNStripedCounter {
public:
    TCVNStripedCounter() = default;
    TCVNStripedCounter(const TCVNStripedCounter&) = delete;
    TCVNStripedCounter& operator=(const TCVNStripedCounter&) = delete;

    void Add(int64_t AValue) { FSlots[ThreadSlot()].Value.fetch_add(AValue, std::memory_order_relaxed); }
    int64_t Sum() const;
    // The sum, with every slot set back to 0.
    int64_t Take();

private:
    static constexpr int SlotCount = 16;
    struct alignas(64) TSlot {
        std::atomic<int64_t> Value{0};
    };
    static int ThreadSlot();
    std::array<TSlot, SlotCount> FSlots;
};

// ---- Read/write spin lock -------------------------------------------------------------------------------------------

// One 32-bit value: 0 free, n > 0 readers inside, -1 one writer inside. Not recursive and not fair; meant for short
// sections that never block. Waiting threads yield the processor after their first failed look. Use the guards below.
class TCVNReadWriteSpinLock {
public:
    TCVNReadWriteSpinLock() = default;
    TCVNReadWriteSpinLock(const TCVNReadWriteSpinLock&) = delete;
    TCVNReadWriteSpinLock& operator=(const TCVNReadWriteSpinLock&) = delete;

    void BeginRead() { TryBeginRead(CVNInfinite); }
    // Leaves a reader; a lock that holds no reader is left alone.
    void EndRead();
    void BeginWrite() { TryBeginWrite(CVNInfinite); }
    // Leaves the writer; a lock that holds no writer is left alone.
    void EndWrite();

    // The spin routines with a time-out measured on the tick count; false when the lock was not taken in time.
    bool TryBeginRead(uint32_t ATimeout);
    bool TryBeginWrite(uint32_t ATimeout);

    // The raw value, for diagnostics.
    int32_t Value() const { return FValue.load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> FValue{0};
};

// Holds a spin lock shared for the scope.
class TCVNSpinReadGuard {
public:
    explicit TCVNSpinReadGuard(TCVNReadWriteSpinLock& ALock) : FLock(&ALock) { ALock.BeginRead(); }
    ~TCVNSpinReadGuard() { Release(); }
    TCVNSpinReadGuard(const TCVNSpinReadGuard&) = delete;
    TCVNSpinReadGuard& operator=(const TCVNSpinReadGuard&) = delete;
    // Leaves early; the destructor then does nothing.
    void Release()
    {
        if (FLock != nullptr) {
            FLock->EndRead();
            FLock = nullptr;
        }
    }

private:
    TCVNReadWriteSpinLock* FLock;
};

// Holds a spin lock exclusively for the scope.
class TCVNSpinWriteGuard {
public:
    explicit TCVNSpinWriteGuard(TCVNReadWriteSpinLock& ALock) : FLock(&ALock) { ALock.BeginWrite(); }
    ~TCVNSpinWriteGuard() { Release(); }
    TCVNSpinWriteGuard(const TCVNSpinWriteGuard&) = delete;
    TCVNSpinWriteGuard& operator=(const TCVNSpinWriteGuard&) = delete;
    void Release()
    {
        if (FLock != nullptr) {
            FLock->EndWrite();
            FLock = nullptr;
        }
    }

private:
    TCVNReadWriteSpinLock* FLock;
};

// ---- Critical section -----------------------------------------------------------------------------------------------

// Recursive for the owning thread.
class TCVNCriticalSection {
public:
    TCVNCriticalSection() = default;
    TCVNCriticalSection(const TCVNCriticalSection&) = delete;
    TCVNCriticalSection& operator=(const TCVNCriticalSection&) = delete;

    void Enter() { FHandle.lock(); }
    bool TryEnter() { return FHandle.try_lock(); }
    void Leave() { FHandle.unlock(); }

private:
    std::recursive_mutex FHandle;
};

class TCVNCriticalSectionGuard {
public:
    explicit TCVNCriticalSectionGuard(TCVNCriticalSection& ASection) : FSection(&ASection) { ASection.Enter(); }
    ~TCVNCriticalSectionGuard() { Release(); }
    TCVNCriticalSectionGuard(const TCVNCriticalSectionGuard&) = delete;
    TCVNCriticalSectionGuard& operator=(const TCVNCriticalSectionGuard&) = delete;
    void Release()
    {
        if (FSection != nullptr) {
            FSection->Leave();
            FSection = nullptr;
        }
    }

private:
    TCVNCriticalSection* FSection;
};

// ---- Event and semaphore --------------------------------------------------------------------------------------------

// Auto-reset event, created unsignalled: a signal releases one waiter and resets itself.
class TCVNEvent {
public:
    TCVNEvent() = default;
    TCVNEvent(const TCVNEvent&) = delete;
    TCVNEvent& operator=(const TCVNEvent&) = delete;

    void Signal();
    void Reset();
    // True only when the event was signalled within ATimeout milliseconds (CVNInfinite: no limit).
    bool WaitFor(uint32_t ATimeout);

private:
    std::mutex FMutex;
    std::condition_variable FCondition;
    bool FSignalled = false;
};

class TCVNSemaphore {
public:
    // AInitialCount must lie within 0..AMaxCount and AMaxCount be positive.
    TCVNSemaphore(int32_t AInitialCount, int32_t AMaxCount);
    TCVNSemaphore(const TCVNSemaphore&) = delete;
    TCVNSemaphore& operator=(const TCVNSemaphore&) = delete;

    // Adds one to the count; false (count unchanged) when it is at its maximum already.
    bool Release();
    // True only when a count was taken within ATimeout milliseconds.
    bool WaitFor(uint32_t ATimeout);

private:
    std::mutex FMutex;
    std::condition_variable FCondition;
    int32_t FCount;
    int32_t FMaxCount;
};

// ---- Blocking read/write lock ---------------------------------------------------------------------------------------

// Built from two semaphores, so it has no owner thread: a lock entered on one thread may be left on another (the
// handle table relies on that). The write semaphore is held by the writer or by the group of readers.
class TCVNReadWriteLock {
public:
    TCVNReadWriteLock();
    TCVNReadWriteLock(const TCVNReadWriteLock&) = delete;
    TCVNReadWriteLock& operator=(const TCVNReadWriteLock&) = delete;

    bool EnterRead(uint32_t ATimeout);
    // False when no reader is inside.
    bool LeaveRead();
    bool EnterWrite(uint32_t AWaitTimeout);
    // False when the lock was not held for writing.
    bool LeaveWrite();

private:
    TCVNSemaphore FReadSemaphore;  // guards FReaderCount
    TCVNSemaphore FWriteSemaphore; // held by the writer or by the group of readers
    int32_t FReaderCount = 0;
};

// Enters a read/write lock shared within a time-out; Locked() tells whether it did. Leaves it at the end of the scope.
class TCVNReadWriteLockReadGuard {
public:
    TCVNReadWriteLockReadGuard(TCVNReadWriteLock& ALock, uint32_t ATimeout)
        : FLock(ALock.EnterRead(ATimeout) ? &ALock : nullptr)
    {
    }
    ~TCVNReadWriteLockReadGuard() { Release(); }
    TCVNReadWriteLockReadGuard(const TCVNReadWriteLockReadGuard&) = delete;
    TCVNReadWriteLockReadGuard& operator=(const TCVNReadWriteLockReadGuard&) = delete;
    bool Locked() const { return FLock != nullptr; }
    void Release()
    {
        if (FLock != nullptr) {
            FLock->LeaveRead();
            FLock = nullptr;
        }
    }

private:
    TCVNReadWriteLock* FLock;
};

class TCVNReadWriteLockWriteGuard {
public:
    TCVNReadWriteLockWriteGuard(TCVNReadWriteLock& ALock, uint32_t AWaitTimeout)
        : FLock(ALock.EnterWrite(AWaitTimeout) ? &ALock : nullptr)
    {
    }
    ~TCVNReadWriteLockWriteGuard() { Release(); }
    TCVNReadWriteLockWriteGuard(const TCVNReadWriteLockWriteGuard&) = delete;
    TCVNReadWriteLockWriteGuard& operator=(const TCVNReadWriteLockWriteGuard&) = delete;
    bool Locked() const { return FLock != nullptr; }
    void Release()
    {
        if (FLock != nullptr) {
            FLock->LeaveWrite();
            FLock = nullptr;
        }
    }

private:
    TCVNReadWriteLock* FLock;
};

// ---- Handle objects -------------------------------------------------------------------------------------------------

class TCVNHandleObjects;

// An object kept in a handle table. Its handle is 0 while it is in no table.
class TCVNHandleObject : public TCVNObject {
public:
    int32_t Handle() const { return FHandle; }

private:
    friend class TCVNHandleObjects;
    int32_t FHandle = 0;
};

// Gives objects small integer handles 1..Capacity(), always the lowest free number. The table owns the objects that
// are in it when FreeObjects runs or the table is destroyed; RemoveObject and ClearObject hand an object back to its
// caller without freeing it. The table's structure is guarded by an internal section, which is never held while a
// per-object lock is waited for, nor while an object is freed.
class TCVNHandleObjects {
public:
    // AMaximumSize (16 or more) handle numbers at first; an expandable table doubles them when full.
    TCVNHandleObjects(int32_t AMaximumSize, bool AObjectsAreLockable, bool AIsExpandable);
    ~TCVNHandleObjects();
    TCVNHandleObjects(const TCVNHandleObjects&) = delete;
    TCVNHandleObjects& operator=(const TCVNHandleObjects&) = delete;

    // Stores the object under the lowest free handle and returns that handle. With AAcquireLock on a lockable table,
    // the object's lock is then entered for writing within 1 ms ("Cannot lock new handle object (%s)" otherwise; the
    // object stays in the table). A full table that cannot grow raises "Handle objects container capacity (%s)
    // exceeded".
    int32_t AddObject(TCVNHandleObject* AValue, bool AAcquireLock);
    // Enters the object's lock for writing (created on first use); false for a table without locks, an object not
    // in the table, or a time-out.
    bool LockObject(TCVNHandleObject* AValue, uint32_t AWaitTimeout);
    bool UnlockObject(TCVNHandleObject* AValue);
    // Puts an object back under the handle it carries (the previous occupant is not freed).
    void SetObject(TCVNHandleObject* AValue);
    // Frees the object's handle number and empties the slot; the object keeps its handle and is not freed.
    void ClearObject(TCVNHandleObject* AValue);
    // Takes the object out of the table (its handle becomes 0); with AReleaseLock its lock is left. False when the
    // object is not in the table.
    bool RemoveObject(TCVNHandleObject* AValue, bool AReleaseLock);

    bool ObjectExists(int32_t AHandle) const;
    TCVNHandleObject* FindObject(int32_t AHandle) const;
    // The next used handle above AHandle (start with 0) and its object; false when none is left.
    bool NextObject(int32_t& AHandle, TCVNHandleObject*& AObject) const;
    // Frees every object in the table, in ascending handle order.
    void FreeObjects();

    // One more than the highest handle ever stored.
    int32_t NumObjects() const;
    // The number of handle numbers (the bit count).
    int32_t Capacity() const;
    // The length of the object array.
    int32_t ObjectCapacity() const;
    bool Expandable() const { return FExpandable; }
    bool LockableObjects() const { return FLockableObjects; }

private:
    TCVNBitmap FHandles;
    bool FLockableObjects;
    bool FExpandable;
    bool FFreeing = false;
    std::vector<TCVNHandleObject*> FObjects;
    mutable TCVNCriticalSection FLockSection;
    std::vector<std::unique_ptr<TCVNReadWriteLock>> FObjectLocks;
    int32_t FNumObjects = 0;
    int32_t FObjectExpandCount;
    int32_t FObjectCapacity = 0;

    bool InTable(const TCVNHandleObject* AValue) const;
    void EnsureObjectCapacity(int32_t AHandle);
    TCVNReadWriteLock* ObjectLock(int32_t AHandle, bool ACreate);
};

// Holds a handle-table object's lock for the scope when it could be entered within the time-out.
class TCVNHandleObjectLockGuard {
public:
    TCVNHandleObjectLockGuard(TCVNHandleObjects& ATable, TCVNHandleObject* AValue, uint32_t AWaitTimeout)
        : FTable(&ATable), FObject(AValue)
    {
        if (!ATable.LockObject(AValue, AWaitTimeout))
            FTable = nullptr;
    }
    ~TCVNHandleObjectLockGuard() { Release(); }
    TCVNHandleObjectLockGuard(const TCVNHandleObjectLockGuard&) = delete;
    TCVNHandleObjectLockGuard& operator=(const TCVNHandleObjectLockGuard&) = delete;
    bool Locked() const { return FTable != nullptr; }
    void Release()
    {
        if (FTable != nullptr) {
            FTable->UnlockObject(FObject);
            FTable = nullptr;
        }
    }

private:
    TCVNHandleObjects* FTable;
    TCVNHandleObject* FObject;
};
