// ISAM base library: the event and semaphore wait results, the engine's thread base and its thread timer.
#include <unistd.h>

#include "osprax/lib/ospraxlb.h"

namespace osprax {

int TOSPRAXEvent::WaitFor(uint32_t ATimeout)
{
    return FHandle.WaitFor(ATimeout) ? OSPRAXWaitSignaled : OSPRAXWaitTimeout;
}

int TOSPRAXSemaphore::WaitFor(uint32_t ATimeout)
{
    return FHandle.WaitFor(ATimeout) ? OSPRAXWaitSignaled : OSPRAXWaitTimeout;
}

TOSPRAXThread::TOSPRAXThread(TOSPRAXThreadPriority APriority)
{
    SetPriority(APriority);
}

TOSPRAXThread::~TOSPRAXThread()
{
    StopThread();
}

uint32_t GetProcessIDValue()
{
    return static_cast<uint32_t>(::getpid());
}

// ---- TOSPRAXThreadTimer -------------------------------------------------------------------------------------------

TOSPRAXThreadTimer::~TOSPRAXThreadTimer()
{
    std::unique_ptr<::TCVNThreadTimer> timer;
    {
        std::lock_guard<std::mutex> guard(FLock);
        timer = std::move(FTimer);
    }
    // Outside the lock: a tick in progress may still read the handler.
    timer.reset();
}

void TOSPRAXThreadTimer::SetInterval(uint32_t AValue)
{
    if (FInterval.exchange(AValue) != AValue)
        UpdateTimer();
}

void TOSPRAXThreadTimer::SetEnabled(bool AValue)
{
    if (FEnabled.exchange(AValue) != AValue)
        UpdateTimer();
}

void TOSPRAXThreadTimer::SetOnTimer(TCVNNotifyEvent AValue)
{
    {
        std::lock_guard<std::mutex> guard(FLock);
        FOnTimer = std::move(AValue);
    }
    UpdateTimer();
}

void TOSPRAXThreadTimer::DoTimer()
{
    TCVNNotifyEvent handler;
    {
        std::lock_guard<std::mutex> guard(FLock);
        handler = FOnTimer;
    }
    if (handler)
        handler(this);
}

// The timer thread ticks only while all three conditions hold. Handing it the (possibly unchanged) settings again
// wakes it, which starts the interval anew.
void TOSPRAXThreadTimer::UpdateTimer()
{
    std::lock_guard<std::mutex> guard(FLock);
    const uint32_t interval = FInterval.load();
    const bool ticking = FEnabled.load() && interval != 0 && static_cast<bool>(FOnTimer);
    if (!FTimer) {
        if (!ticking)
            return;
        FTimer = std::make_unique<::TCVNThreadTimer>();
        FTimer->SetOnTimer([this](TCVNObject*) { DoTimer(); });
    }
    FTimer->SetInterval(interval == 0 ? 1000 : interval);
    FTimer->SetEnabled(ticking);
    if (FTimer->Thread() != nullptr)
        FTimer->Thread()->Wake();
}

} // namespace osprax
