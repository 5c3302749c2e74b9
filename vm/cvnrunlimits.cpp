// The limits of one program run: the meter's error and the texts of the reasons that stop a run.
#include "vm/cvnrunlimits.h"

#include "foundation/cvnstring.h"

__thread TCVNRunMeter* CVNRunMeter = nullptr;

void TCVNRunMeter::Exhausted() const
{
    FInterrupt.store(riMemory, std::memory_order_relaxed);
    throw ECVNRunLimitException(RunInterruptMessage(riMemory, FBudget, 0));
}

String RunInterruptMessage(TCVNRunInterrupt AReason, int64_t ABudget, int64_t ATimeLimit)
{
    switch (AReason) {
    case riMemory:
        return FormatMessageParams(u"Memory budget of %s bytes exceeded", {IntToStr(ABudget)});
    case riTimeLimit: {
        // Whole seconds as such, anything else with its milliseconds.
        String seconds = IntToStr(ATimeLimit / 1000);
        if (const int64_t rest = ATimeLimit % 1000; rest != 0) {
            String fraction = IntToStr(1000 + rest).substr(1);
            while (fraction.back() == u'0')
                fraction.pop_back();
            seconds += u"." + fraction;
        }
        return FormatMessageParams(u"Run-time limit of %s seconds exceeded", {seconds});
    }
    case riClientGone:
        return u"Run cancelled: the client closed the connection";
    case riStopping:
        return u"Run cancelled: the server is stopping";
    default:
        return u"Run cancelled";
    }
}
