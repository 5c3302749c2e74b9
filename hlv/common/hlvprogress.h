// Progress of long operations: operations nest, the outermost one reports its percentage at most once an interval,
// nested ones only ask whether to stop; status texts of nested operations are dropped.
#pragma once

#include <cstdint>
#include <memory>

#include "hlv/common/hlvcommon.h"

namespace hlv {

class THLVProgressInfo : public THLVBaseObject {
public:
    int32_t PercentDone() const { return FPercentDone; }
    void SetPercentDone(int32_t AValue) { FPercentDone = AValue; }
    virtual void Reset() { FPercentDone = 0; }
    virtual void Complete() { FPercentDone = 100; }

private:
    int32_t FPercentDone = 0;
};

class THLVProgress : public THLVBaseObject {
public:
    THLVProgress();
    ~THLVProgress() override;

    // Milliseconds between two reports (1000).
    uint32_t Interval() const { return FInterval; }
    void SetInterval(uint32_t AValue) { FInterval = AValue; }
    int32_t UseCount() const { return FUseCount; }
    THLVProgressInfo& ProgressInfo();
    // Milliseconds of the last outermost operation; 0 while one runs or before any ended.
    uint32_t TotalTime() const;

    virtual std::unique_ptr<THLVProgressInfo> CreateProgressInfo() { return std::make_unique<THLVProgressInfo>(); }
    // Reports: answer false to stop the operation. Nothing is reported in the base.
    virtual bool DoProgress() { return true; }
    virtual bool DoAbortCheck() { return true; }
    virtual void DoStatus(const String& /*AStatusMsg*/) {}
    virtual void DoLog(const String& /*ALogMsg*/) {}

    virtual void Start();
    // An operation that nobody sees reported: only its nesting is counted (which status texts reach the client
    // depends on it); no clock is read and nothing is reported. TotalTime answers 0 after such an outermost one.
    void StartUnreported()
    {
        if (FUseCount++ == 0)
            FEndTicks = 0;
    }
    void FinishUnreported()
    {
        if (FUseCount > 0)
            --FUseCount;
    }
    // True without reporting inside the interval; otherwise the report's answer.
    virtual bool CheckInterval();
    virtual bool UpdateProgress();
    virtual void Finish();
    virtual void Status(const String& AStatusMsg, bool AUserStatus);
    virtual void Log(const String& ALogMsg);

private:
    uint32_t FInterval = 1000;
    int32_t FUseCount = 0;
    uint32_t FStartTicks = 0;
    uint32_t FEndTicks = 0;
    uint32_t FStartIntervalTicks = 0;
    uint32_t FEndIntervalTicks = 0;
    uint32_t FAbortStartIntervalTicks = 0;
    uint32_t FAbortEndIntervalTicks = 0;
    std::unique_ptr<THLVProgressInfo> FProgressInfo;
};

} // namespace hlv
