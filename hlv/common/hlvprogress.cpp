// Nested progress with interval throttling.
#include "hlv/common/hlvprogress.h"

#include "hlv/common/hlvenv.h"

namespace hlv {

// A use count picks the path: only the outermost Start and Finish read the tick count and reset or
// complete the percentage, while deeper ones just call DoAbortCheck. Between them, CheckInterval
// throttles the same two hooks with separate interval marks. Start and Finish drop the hooks'
// answers, so a stop request reaches callers through CheckInterval or UpdateProgress.
THLVProgress::THLVProgress() = default;

THLVProgress::~THLVProgress() = default;

THLVProgressInfo& THLVProgress::ProgressInfo()
{
    // Made on first use, since a virtual call from the constructor would not reach a derived
    // CreateProgressInfo.
    if (!FProgressInfo)
        FProgressInfo = CreateProgressInfo();
    return *FProgressInfo;
}

uint32_t THLVProgress::TotalTime() const
{
    if (FUseCount != 0 || FEndTicks == 0)
        return 0;
    return THLVEnvironment::CalcElapsedTime(FStartTicks, FEndTicks);
}

void THLVProgress::Start()
{
    if (FUseCount++ == 0) {
        FStartTicks = THLVEnvironment::TickCount();
        FEndTicks = 0;
        // Intervals are measured on the coarse clock alone: CheckInterval runs for every row of a long operation.
        const uint32_t now = THLVEnvironment::CoarseTickCount();
        FStartIntervalTicks = now;
        FAbortStartIntervalTicks = now;
        ProgressInfo().Reset();
        DoProgress();
    } else {
        DoAbortCheck();
    }
}

bool THLVProgress::CheckInterval()
{
    const uint32_t now = THLVEnvironment::CoarseTickCount();
    if (FUseCount == 1) {
        FEndIntervalTicks = now;
        if (THLVEnvironment::CalcElapsedTime(FStartIntervalTicks, FEndIntervalTicks) < FInterval)
            return true;
        const bool result = DoProgress();
        // The mark is the time read before the report, so time spent in DoProgress counts towards
        // the next interval.
        FStartIntervalTicks = FEndIntervalTicks;
        return result;
    }
    FAbortEndIntervalTicks = now;
    if (THLVEnvironment::CalcElapsedTime(FAbortStartIntervalTicks, FAbortEndIntervalTicks) < FInterval)
        return true;
    const bool result = DoAbortCheck();
    FAbortStartIntervalTicks = FAbortEndIntervalTicks;
    return result;
}

bool THLVProgress::UpdateProgress() { return FUseCount == 1 ? DoProgress() : DoAbortCheck(); }

void THLVProgress::Finish()
{
    if (FUseCount <= 0)
        return;
    if (FUseCount-- == 1) {
        FEndTicks = THLVEnvironment::TickCount();
        // TotalTime takes 0 for "not ended", so an end reading of exactly 0 is stored as 1.
        if (FEndTicks == 0)
            FEndTicks = 1;
        ProgressInfo().Complete();
        DoProgress();
    } else {
        DoAbortCheck();
    }
}

void THLVProgress::Status(const String& AStatusMsg, bool AUserStatus)
{
    // At count 1 only user texts pass; at 2 or more none do.
    if (FUseCount == 0 || (AUserStatus && FUseCount == 1))
        DoStatus(AStatusMsg);
}

void THLVProgress::Log(const String& ALogMsg) { DoLog(ALogMsg); }

} // namespace hlv
