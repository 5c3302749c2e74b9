// The spin-lock steps of the engine.
#include "hlv/common/hlvlocks.h"

#include "foundation/cvnos.h"

namespace hlv {

namespace {

// Takes the word from a value that AAllowed accepts to the value ANext gives, within the time-out.
template <typename TAllowed, typename TNext>
bool SpinBegin(std::atomic<int32_t>& AValue, uint32_t ATimeout, TAllowed AAllowed, TNext ANext)
{
    const uint32_t start = GetTicks();
    uint32_t elapsed = 0;
    for (;;) {
        int32_t value = AValue.load();
        if (AAllowed(value)) {
            if (AValue.compare_exchange_weak(value, ANext(value)))
                return true;
            continue; // another thread came in: look again at once
        }
        if (elapsed >= ATimeout)
            return false;
        YieldThread();
        elapsed = GetTicks() - start;
    }
}

} // namespace

bool SpinBeginRead(std::atomic<int32_t>& AValue, uint32_t ATimeout)
{
    return SpinBegin(AValue, ATimeout, [](int32_t AV) { return AV >= 0; }, [](int32_t AV) { return AV + 1; });
}

bool SpinEndRead(std::atomic<int32_t>& AValue)
{
    for (;;) {
        int32_t value = AValue.load();
        if (value <= 0)
            return false;
        if (AValue.compare_exchange_weak(value, value - 1))
            return true;
    }
}

bool SpinBeginWrite(std::atomic<int32_t>& AValue, uint32_t ATimeout)
{
    return SpinBegin(AValue, ATimeout, [](int32_t AV) { return AV == 0; }, [](int32_t) { return -1; });
}

bool SpinEndWrite(std::atomic<int32_t>& AValue)
{
    int32_t expected = -1;
    return AValue.compare_exchange_strong(expected, 0);
}

} // namespace hlv
