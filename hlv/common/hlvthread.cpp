// Engine threads, message queues and timers.
#include "hlv/common/hlvthread.h"

namespace hlv {

// ---- Message queue ---------------------------------------------------------------------------------------------

void THLVThreadMessageQueue::Enqueue(const THLVThreadMessage& AValue)
{
    // The lock covers the whole shift, growth and store, since between these steps FPosition and
    // FCount do not match the array.
    THLVCriticalSectionGuard guard(FLockSection);
    const int32_t capacity = static_cast<int32_t>(FMessages.size());
    // With 32 slots, FPosition 30 and FCount 2, messages 30 and 31 move to slots 0 and 1, slots 2
    // to 31 are blanked, and nothing grows. A new queue has capacity 0, so its first message grows
    // the array to 32.
    if (FPosition + FCount >= capacity) {
        if (FPosition > 0) {
            // The end of the array is reached: move the waiting messages to the front.
            for (int32_t i = 0; i < FCount; ++i)
                FMessages[static_cast<size_t>(i)] = std::move(FMessages[static_cast<size_t>(FPosition + i)]);
            for (int32_t i = FCount; i < FPosition + FCount; ++i)
                FMessages[static_cast<size_t>(i)] = THLVThreadMessage();
            FPosition = 0;
        }
        if (FCount >= capacity)
            FMessages.resize(static_cast<size_t>(capacity + CapacityStep));
    }
    FMessages[static_cast<size_t>(FPosition + FCount)] = AValue;
    ++FCount;
}

bool THLVThreadMessageQueue::Dequeue(THLVThreadMessage& AValue)
{
    THLVCriticalSectionGuard guard(FLockSection);
    if (FCount == 0)
        return false;
    AValue = std::move(FMessages[static_cast<size_t>(FPosition)]);
    // The slot stays in the array, so it is blanked to leave no stale pointers behind.
    FMessages[static_cast<size_t>(FPosition)] = THLVThreadMessage();
    --FCount;
    // A drained queue starts again at slot 0, which spares the next Enqueue calls a shift.
    FPosition = FCount == 0 ? 0 : FPosition + 1;
    return true;
}

int32_t THLVThreadMessageQueue::Count()
{
    THLVCriticalSectionGuard guard(FLockSection);
    return FCount;
}

int32_t THLVThreadMessageQueue::Capacity()
{
    THLVCriticalSectionGuard guard(FLockSection);
    return static_cast<int32_t>(FMessages.size());
}

void THLVThreadMessageQueue::Clear()
{
    THLVCriticalSectionGuard guard(FLockSection);
    // Blanks the slots without shrinking the array, so Capacity is the same afterwards.
    for (auto& message : FMessages)
        message = THLVThreadMessage();
    FPosition = 0;
    FCount = 0;
}

// ---- Thread ----------------------------------------------------------------------------------------------------

THLVThread::THLVThread(THLVThreadPriority APriority) { SetPriority(APriority); }

// Stops the thread while the queue and the event still exist; members are destroyed only after
// this body.
THLVThread::~THLVThread() { StopThread(); }

void THLVThread::Terminate()
{
    // The flag is set before the signal, so that a GetMsg woken by it sees Terminated and returns
    // false.
    TCVNThread::Terminate();
    FMessageEvent.Signal();
}

void THLVThread::PostMsg(const THLVThreadMessage& AMessage)
{
    if (Terminated())
        return;
    // The message goes in before the signal; the other way round, a woken reader could find the
    // queue still empty.
    FMessageQueue.Enqueue(AMessage);
    FMessageEvent.Signal();
}

bool THLVThread::GetMsg(THLVThreadMessage& AMessage, uint32_t AInterval)
{
    AMessage.Thread = nullptr;
    AMessage.ID = 0;
    AMessage.Data = nullptr;
    AMessage.Value = 0;
    if (Terminated())
        return false;
    // A message already waiting is taken without a new signal: one wake-up may stand for several posts.
    if (FMessageQueue.Dequeue(AMessage))
        return true;
    // WaitFor gives 0 on a time-out. Terminate signals the same event, hence the second look at
    // the flag.
    if (FMessageEvent.WaitFor(AInterval) == 0 || Terminated())
        return false;
    // This can still return false, because the earlier Dequeue takes messages without waiting for
    // their signal. Callers have to ask Terminated to tell the end from an empty queue.
    return FMessageQueue.Dequeue(AMessage);
}

void THLVThread::DoTerminate()
{
    if (FOnTerminate)
        FOnTerminate(this);
    TCVNThread::DoTerminate();
}

// ---- Timer thread -------------------------------------------------------------------------------------------------

THLVTimerThread::THLVTimerThread(THLVThreadTimer* ATimer, uint32_t AIntervalToUse)
    : THLVThread(tpLower), FTimer(ATimer), FInterval(AIntervalToUse)
{
}

// Execute uses FEvent, FTimer and FInterval, which no longer exist when the base destructor runs,
// so the thread has to be stopped here.
THLVTimerThread::~THLVTimerThread() { StopThread(); }

void THLVTimerThread::Terminate()
{
    // The tick loop waits on FEvent, not on the message event, so the base call alone would not
    // wake it. For the same reason PostMsg does not end a timer.
    THLVThread::Terminate();
    FEvent.Signal();
}

void THLVTimerThread::Execute()
{
    while (!Terminated()) {
        if (FEvent.WaitFor(FInterval) != 0)
            break; // a signal means stop
        if (Terminated())
            break;
        // Read without FChangeLock: the setter joins this thread before it replaces the handler,
        // and taking the lock here would deadlock with a setter that holds it while waiting.
        const THLVNotifyEvent& handler = FTimer->FOnTimer;
        if (handler) {
            try {
                handler(FTimer);
            } catch (...) {
                // A failing handler must not end the timer.
            }
        }
    }
}

// ---- Timer -----------------------------------------------------------------------------------------------------

THLVThreadTimer::~THLVThreadTimer()
{
    std::lock_guard<std::mutex> guard(FChangeLock);
    FEnabled = false;
    StopTimerThread();
}

void THLVThreadTimer::StopTimerThread()
{
    if (FThread) {
        FThread->Stop();
        // Blocks until a handler call in progress returns, with FChangeLock held by the caller.
        // From inside OnTimer the thread would wait for itself.
        FThread->WaitFor();
        FThread.reset();
    }
}

void THLVThreadTimer::StartTimerThread()
{
    if (FEnabled && FInterval != 0 && FOnTimer) {
        // The thread gets its own copy of the interval, which is why a new interval needs a new
        // thread.
        FThread = std::make_unique<THLVTimerThread>(this, FInterval);
        FThread->Start();
    }
}

void THLVThreadTimer::SetEnabled(bool AValue)
{
    std::lock_guard<std::mutex> guard(FChangeLock);
    if (AValue == FEnabled)
        return;
    StopTimerThread();
    FEnabled = AValue;
    StartTimerThread();
}

void THLVThreadTimer::SetInterval(uint32_t AValue)
{
    std::lock_guard<std::mutex> guard(FChangeLock);
    // Setting the same interval leaves the current wait alone. A change starts a full new wait:
    // going from 1000 to 500 after 900 ms, the next call comes about 500 ms after the change.
    if (AValue == FInterval)
        return;
    StopTimerThread();
    FInterval = AValue;
    StartTimerThread();
}

void THLVThreadTimer::SetOnTimer(THLVNotifyEvent AValue)
{
    std::lock_guard<std::mutex> guard(FChangeLock);
    // An empty handler is accepted: the old thread ends and none is started, even while FEnabled
    // is true.
    StopTimerThread();
    FOnTimer = std::move(AValue);
    StartTimerThread();
}

} // namespace hlv
