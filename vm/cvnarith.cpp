// The errors of the virtual machine's arithmetic and the examination of results that are not finite.
#include "vm/cvnarith.h"

#include "vm/cvnvalue.h"

static_assert(sizeof(long double) > sizeof(double) && __LDBL_MANT_DIG__ >= 64,
              "Integer division needs a floating-point type that holds every Int64 exactly");

void RaiseIntegerDivideByZero() { throw ECVNExecutionException(u"Division by zero"); }

void RaiseFloatOverflow() { throw ECVNExecutionException(u"Floating point overflow"); }

void RaiseFloatDivideByZero() { throw ECVNExecutionException(u"Floating point division by zero"); }

void RaiseFloatInvalidOperation() { throw ECVNExecutionException(u"Invalid floating point operation"); }

void CheckFloatResult(double AResult, double ALeft, double ARight)
{
    // inf - inf, 0 * inf: invalid; a finite pair whose result left the range: overflow. A NaN or infinite operand
    // carries through without error.
    if (std::isnan(AResult)) {
        if (!std::isnan(ALeft) && !std::isnan(ARight))
            RaiseFloatInvalidOperation();
    } else if (std::isfinite(ALeft) && std::isfinite(ARight)) {
        RaiseFloatOverflow();
    }
}

void CheckFloatQuotient(double AResult, double ADividend, double ADivisor)
{
    if (std::isnan(ADividend) || std::isnan(ADivisor))
        return;
    if (ADivisor == 0.0) {
        // 0 / 0 has no value; x / 0 is a division by zero; inf / 0 is inf.
        if (ADividend == 0.0)
            RaiseFloatInvalidOperation();
        if (std::isfinite(ADividend))
            RaiseFloatDivideByZero();
        return;
    }
    if (std::isnan(AResult))
        RaiseFloatInvalidOperation(); // inf / inf
    if (std::isfinite(ADividend) && std::isfinite(ADivisor))
        RaiseFloatOverflow();
}

double CVNIntegerDivide(int64_t ADividend, int64_t ADivisor)
{
    if (ADivisor == 0) {
        if (ADividend == 0)
            RaiseFloatInvalidOperation();
        RaiseFloatDivideByZero();
    }
    // No Int64 quotient leaves the Double range, so the result is always finite.
    return static_cast<double>(static_cast<long double>(ADividend) / static_cast<long double>(ADivisor));
}
