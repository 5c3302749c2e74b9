// The limits of one program run: the exception that ends a run which passed its memory budget or its time limit or
// was cancelled, and the meter that the value record and the instance heap charge as they allocate.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/cvnstring.h"
#include "foundation/cvnthread.h"

// A run that passed a limit or that its host cancelled. It travels as an abort: the program's except parts do not
// catch it and its finally parts do not run, so no program can keep a run going past its limits. The run ends with
// it as its error; the context raises it again after the run as an ECVNExecutionException with the same message.
class ECVNRunLimitException : public ECVNAbortException {
public:
    using ECVNAbortException::ECVNAbortException;
};

// Why a run is stopped. Once set for a run it stays set until the run ends: each later check raises again.
enum TCVNRunInterrupt : uint8_t {
    riNone,
    riMemory,     // "Memory budget of %s bytes exceeded"
    riTimeLimit,  // "Run-time limit of %s seconds exceeded"
    riClientGone, // "Run cancelled: the client closed the connection"
    riStopping,   // "Run cancelled: the server is stopping"
};

// What the strings, arrays and objects that a run made hold, against its budget. Allocations charge their size
// before they are made and frees credit it; a run starts at 0, and what it frees of older values only brings it
// back to 0. Used by one thread at a time (the thread of the run).
class TCVNRunMeter {
public:
    explicit TCVNRunMeter(std::atomic<uint8_t>& AInterrupt) : FInterrupt(AInterrupt) {}

    int64_t Budget() const { return FBudget; }
    void SetBudget(int64_t AValue) { FBudget = AValue > 0 ? AValue : 0; }
    int64_t Used() const { return FUsed; }
    void Reset() { FUsed = 0; }

    // ABytes more (less when negative); past the budget nothing is counted and the run is stopped.
    void Charge(int64_t ABytes)
    {
        if (ABytes > FBudget - FUsed)
            Exhausted();
        FUsed += ABytes;
        if (FUsed < 0)
            FUsed = 0;
    }
    void Credit(int64_t ABytes) noexcept { FUsed = FUsed > ABytes ? FUsed - ABytes : 0; }
    // Whether ABytes more would fit, for memory a computation needs before its result is made (nothing counted).
    void Check(int64_t ABytes) const
    {
        if (ABytes > FBudget - FUsed)
            Exhausted();
    }
    // Marks the run as stopped and raises the budget's error.
    [[noreturn]] void Exhausted() const;

private:
    std::atomic<uint8_t>& FInterrupt;
    int64_t FBudget = 0;
    int64_t FUsed = 0;
};

// The meter of the run on this thread; nil outside runs and for runs without a budget.
extern __thread TCVNRunMeter* CVNRunMeter;

inline void CVNChargeMemory(int64_t ABytes)
{
    if (TCVNRunMeter* meter = CVNRunMeter) [[unlikely]]
        meter->Charge(ABytes);
}
inline void CVNCreditMemory(int64_t ABytes) noexcept
{
    if (TCVNRunMeter* meter = CVNRunMeter) [[unlikely]]
        meter->Credit(ABytes);
}
inline void CVNCheckMemory(int64_t ABytes)
{
    if (const TCVNRunMeter* meter = CVNRunMeter) [[unlikely]]
        meter->Check(ABytes);
}

// Makes a meter the thread's for a scope (nil: none), and the one before it again afterwards.
class TCVNRunMeterScope {
public:
    explicit TCVNRunMeterScope(TCVNRunMeter* AMeter) : FSaved(CVNRunMeter) { CVNRunMeter = AMeter; }
    ~TCVNRunMeterScope() { CVNRunMeter = FSaved; }
    TCVNRunMeterScope(const TCVNRunMeterScope&) = delete;
    TCVNRunMeterScope& operator=(const TCVNRunMeterScope&) = delete;

private:
    TCVNRunMeter* FSaved;
};

// The error text of a reason; ABudget and ATimeLimit (milliseconds) fill the limits' texts.
String RunInterruptMessage(TCVNRunInterrupt AReason, int64_t ABudget, int64_t ATimeLimit);
