// The engine's synchronisation objects, thin layers over the foundation's: the re-entrant critical section, the
// reader/writer spin lock in one 32-bit word (with its class-less steps on any word), the semaphore-based
// reader/writer lock with time-outs, and the auto-reset event and semaphore. Time-outs are milliseconds,
// 4294967295 (CVNInfinite) meaning no limit. None of these raises: time-outs are reported by the results.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/cvnlocks.h"
#include "hlv/common/hlvcommon.h"

namespace hlv {

constexpr uint32_t HLVInfinite = CVNInfinite;

// Re-entrant for the owning thread.
class THLVCriticalSection : public THLVBaseObject {
public:
    void Enter() { FHandle.Enter(); }
    bool TryEnter() { return FHandle.TryEnter(); }
    void Leave() { FHandle.Leave(); }

private:
    TCVNCriticalSection FHandle;
};

// Holds a critical section for a scope.
class THLVCriticalSectionGuard {
public:
    explicit THLVCriticalSectionGuard(THLVCriticalSection& ASection) : FSection(ASection) { ASection.Enter(); }
    ~THLVCriticalSectionGuard() { FSection.Leave(); }
    THLVCriticalSectionGuard(const THLVCriticalSectionGuard&) = delete;
    THLVCriticalSectionGuard& operator=(const THLVCriticalSectionGuard&) = delete;

private:
    THLVCriticalSection& FSection;
};

// The spin-lock steps on a word: 0 free, n > 0 readers inside, -1 one writer inside. Waiting threads yield the
// processor and look again until the time-out (measured on the tick count, so its wrap is harmless); a failed swap
// against another reader is retried at once. No queue and no writer preference. The end steps return false and
// leave the word alone when it is not held the way they end.
bool SpinBeginRead(std::atomic<int32_t>& AValue, uint32_t ATimeout);
bool SpinEndRead(std::atomic<int32_t>& AValue);
bool SpinBeginWrite(std::atomic<int32_t>& AValue, uint32_t ATimeout);
bool SpinEndWrite(std::atomic<int32_t>& AValue);

// The spin steps without a time limit, for very short sections with many readers. Not re-entrant.
class THLVReadWriteSpinLock : public THLVBaseObject {
public:
    void BeginRead() { SpinBeginRead(FValue, HLVInfinite); }
    void EndRead() { SpinEndRead(FValue); }
    void BeginWrite() { SpinBeginWrite(FValue, HLVInfinite); }
    void EndWrite() { SpinEndWrite(FValue); }
    int32_t Value() const { return FValue.load(); }

private:
    std::atomic<int32_t> FValue{0};
};

// Readers first: the first reader takes the write semaphore for all readers, so writers wait while any reader is
// inside (and can starve under a steady stream of readers). No owner thread; not re-entrant.
class THLVReadWriteLock : public THLVBaseObject {
public:
    bool EnterRead(uint32_t AWaitTimeout) { return FLock.EnterRead(AWaitTimeout); }
    bool LeaveRead() { return FLock.LeaveRead(); }
    bool EnterWrite(uint32_t AWaitTimeout) { return FLock.EnterWrite(AWaitTimeout); }
    bool LeaveWrite() { return FLock.LeaveWrite(); }

private:
    TCVNReadWriteLock FLock;
};

// Auto-reset, created unsignalled: one Signal releases one wait.
class THLVEvent : public THLVBaseObject {
public:
    void Signal() { FHandle.Signal(); }
    // 1 when signalled within ATimeout, 0 on time-out.
    uint32_t WaitFor(uint32_t ATimeout) { return FHandle.WaitFor(ATimeout) ? 1 : 0; }

private:
    TCVNEvent FHandle;
};

class THLVSemaphore : public THLVBaseObject {
public:
    THLVSemaphore(int32_t AInitialCount, int32_t AMaxCount) : FHandle(AInitialCount, AMaxCount) {}
    void Release() { FHandle.Release(); }
    // 1 when a unit was taken within ATimeout, 0 otherwise.
    uint32_t WaitFor(uint32_t ATimeout) { return FHandle.WaitFor(ATimeout) ? 1 : 0; }

private:
    TCVNSemaphore FHandle;
};

} // namespace hlv
