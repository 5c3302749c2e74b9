// The engine's threads: handle objects, message records and queues, the thread with its own message queue and
// wake-up event (a thin layer over the foundation's thread), and the periodic timer with its private thread.
// Threads start in two steps: construct completely, then Start.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/cvnlocks.h"
#include "foundation/cvnthread.h"
#include "hlv/common/hlvcommon.h"
#include "hlv/common/hlvlocks.h"

namespace hlv {

// An object with its number in a handle table (0: in none): the foundation's handle object under the engine's root.
class THLVHandleObject : public THLVBaseObject, public TCVNHandleObject {
public:
    using TCVNHandleObject::Handle;
};

// tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical (the foundation's nice-value mapping).
using THLVThreadPriority = TCVNThreadPriority;

class THLVThread;

// One message, copied into and out of a queue. The queue owns neither Thread nor Data.
struct THLVThreadMessage {
    THLVThread* Thread = nullptr; // usually the sender
    int32_t ID = 0;               // chosen by the sender
    String Name;
    THLVBaseObject* Data = nullptr; // an object handed along (borrowed)
    int64_t Value = 0;              // or a number carried in its place
};

// A first-in first-out queue under its own lock; the array grows in steps of 32 messages, and the messages move back
// to the front when the end of the array is reached, so a queue that never empties does not keep growing.
class THLVThreadMessageQueue : public THLVHandleObject {
public:
    static constexpr int32_t CapacityStep = 32;

    void Enqueue(const THLVThreadMessage& AValue);
    // False when empty; otherwise the oldest message.
    bool Dequeue(THLVThreadMessage& AValue);
    int32_t Count();
    int32_t Capacity();
    // Drops every message.
    void Clear();

private:
    int32_t FPosition = 0;
    int32_t FCount = 0;
    std::vector<THLVThreadMessage> FMessages;
    THLVCriticalSection FLockSection;
};

// An engine thread: Execute runs until Terminated; messages posted to it are read with GetMsg. A subclass whose
// Execute uses the subclass's own members calls StopThread in its destructor (see TCVNThread).
class THLVThread : public THLVHandleObject, public TCVNThread {
public:
    explicit THLVThread(THLVThreadPriority APriority = tpNormal);
    ~THLVThread() override;

    // Sets the terminated flag and wakes a thread waiting in GetMsg.
    void Terminate() override;
    // Queues a copy and wakes the thread; a terminated thread drops it.
    void PostMsg(const THLVThreadMessage& AMessage);
    // Clears Thread, ID, Data and Value of AMessage (not Name); false at once when terminated. Takes the oldest
    // waiting message, else waits up to AInterval ms for one; false on a time-out or when terminated meanwhile.
    bool GetMsg(THLVThreadMessage& AMessage, uint32_t AInterval);

    const THLVNotifyEvent& OnTerminate() const { return FOnTerminate; }
    // Set it before Start; called on the thread itself with the thread as sender.
    void SetOnTerminate(THLVNotifyEvent AValue) { FOnTerminate = std::move(AValue); }
    THLVThreadMessageQueue& MessageQueue() { return FMessageQueue; }

protected:
    void DoTerminate() override;

private:
    THLVNotifyEvent FOnTerminate;
    THLVThreadMessageQueue FMessageQueue;
    THLVEvent FMessageEvent;
};

class THLVThreadTimer;

// The private thread of a timer: waits Interval ms on its wake-up event; a time-out calls the timer's OnTimer on
// this thread, a signal ends it. So the interval runs from the end of one call to the start of the next, and calls
// never overlap. An exception escaping OnTimer is dropped; the timer keeps ticking.
class THLVTimerThread : public THLVThread {
public:
    THLVTimerThread(THLVThreadTimer* ATimer, uint32_t AIntervalToUse);
    ~THLVTimerThread() override;

    void Terminate() override;
    // Terminate and wake.
    void Stop() { Terminate(); }
    THLVThreadTimer* Timer() const { return FTimer; }
    uint32_t Interval() const { return FInterval; }

protected:
    void Execute() override;

private:
    THLVEvent FEvent;
    THLVThreadTimer* FTimer;
    uint32_t FInterval;
};

// A periodic callback (Interval ms, default 1000; disabled at first). It has a thread only while it is enabled,
// has a non-zero interval and a handler; every change of these stops the running thread (waiting for it, so for a
// call in progress) and starts a new one when all three hold. Not to be changed from inside OnTimer.
class THLVThreadTimer : public THLVBaseObject {
public:
    THLVThreadTimer() = default;
    ~THLVThreadTimer() override;

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue);
    uint32_t Interval() const { return FInterval; }
    void SetInterval(uint32_t AValue);
    const THLVNotifyEvent& OnTimer() const { return FOnTimer; }
    // Every assignment restarts the timer.
    void SetOnTimer(THLVNotifyEvent AValue);
    THLVTimerThread* Thread() const { return FThread.get(); }

private:
    friend class THLVTimerThread;
    uint32_t FInterval = 1000;
    bool FEnabled = false;
    THLVNotifyEvent FOnTimer;
    std::unique_ptr<THLVTimerThread> FThread;
    std::mutex FChangeLock;

    void StopTimerThread();
    void StartTimerThread();
};

} // namespace hlv
