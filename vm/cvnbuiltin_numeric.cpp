// The numeric built-ins: Abs, the trigonometric and exponential functions, Power, Degrees, Radians, Pi, Ceil, Floor,
// Round, Max, Min and Random. Floating-point results are checked in software (the processor's traps stay masked):
// a NaN is the invalid operation, an infinity from finite arguments an overflow or, at a pole, a division by zero.
#include <cmath>
#include <limits>

#include "foundation/cvnos.h"
#include "vm/cvnarith.h"
#include "vm/cvnbuiltininstr.h"
#include "vm/cvnexeccontext.h"

namespace {

constexpr int64_t Int64Max = std::numeric_limits<int64_t>::max();

// A result that is not finite: which error it is. APole: an infinite result is a division by zero (Ln(0),
// Power(0, -1)) rather than an overflow.
double Checked(double AResult, bool APole = false)
{
    if (std::isfinite(AResult)) [[likely]]
        return AResult;
    if (std::isnan(AResult))
        RaiseFloatInvalidOperation();
    if (APole)
        RaiseFloatDivideByZero();
    RaiseFloatOverflow();
}

// A whole-number Double as an Integer; NaN and values outside the Int64 range are the invalid operation.
int64_t ToInteger(double AWhole)
{
    // -2^63 is exact; 2^63 is the first value above the range.
    if (!(AWhole >= -9223372036854775808.0 && AWhole < 9223372036854775808.0))
        RaiseFloatInvalidOperation();
    return static_cast<int64_t>(AWhole);
}

int64_t AbsInteger(int64_t AValue) { return AValue < 0 ? CVNWrapNeg(AValue) : AValue; }

} // namespace

// ---- Abs ------------------------------------------------------------------------------------------------------------

void TCVNIntegerAbsInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    WriteInteger(target, AbsInteger(ReadInteger(AContext, 0)));
    End(AContext);
}

void TCVNDoubleAbsInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    WriteDouble(target, std::fabs(ReadDouble(AContext, 0)));
    End(AContext);
}

void TCVNVariantAbsInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    if (Argument(AContext, 0).GetType() == evtDouble)
        WriteDouble(target, std::fabs(ReadDouble(AContext, 0)));
    else
        WriteInteger(target, AbsInteger(ReadInteger(AContext, 0)));
    End(AContext);
}

// ---- Functions of one or two Doubles --------------------------------------------------------------------------------

#define CVN_DOUBLE_FUNCTION(NAME, EXPRESSION)                                                                          \
    void NAME::Execute(TCVNExecutionContextBase& AContext) const                                                       \
    {                                                                                                                  \
        TCVNValueRef target;                                                                                           \
        Begin(AContext, target);                                                                                       \
        const double x = ReadDouble(AContext, 0);                                                                      \
        WriteDouble(target, EXPRESSION);                                                                               \
        End(AContext);                                                                                                 \
    }

CVN_DOUBLE_FUNCTION(TCVNArcCosInstruction, Checked(std::acos(x)))
CVN_DOUBLE_FUNCTION(TCVNArcSinInstruction, Checked(std::asin(x)))
CVN_DOUBLE_FUNCTION(TCVNArcTanInstruction, Checked(std::atan(x)))
CVN_DOUBLE_FUNCTION(TCVNCosInstruction, Checked(std::cos(x)))
CVN_DOUBLE_FUNCTION(TCVNSinInstruction, Checked(std::sin(x)))
CVN_DOUBLE_FUNCTION(TCVNTanInstruction, Checked(std::tan(x)))
CVN_DOUBLE_FUNCTION(TCVNExpInstruction, Checked(std::exp(x)))
CVN_DOUBLE_FUNCTION(TCVNLnInstruction, Checked(std::log(x), true))
CVN_DOUBLE_FUNCTION(TCVNSqrtInstruction, Checked(std::sqrt(x)))
// The product in extended precision, rounded once to Double.
CVN_DOUBLE_FUNCTION(TCVNDegreesInstruction,
                    Checked(static_cast<double>(static_cast<long double>(x) * 57.295779513082320877L)))
CVN_DOUBLE_FUNCTION(TCVNRadiansInstruction,
                    Checked(static_cast<double>(static_cast<long double>(x) * 0.017453292519943295769L)))

#undef CVN_DOUBLE_FUNCTION

void TCVNArcTan2Instruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    const double y = ReadDouble(AContext, 0);
    const double x = ReadDouble(AContext, 1);
    WriteDouble(target, Checked(std::atan2(y, x)));
    End(AContext);
}

void TCVNPowerInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    const double base = ReadDouble(AContext, 0);
    const double exponent = ReadDouble(AContext, 1);
    // 0 to a negative power is the pole; every other infinity from finite arguments is an overflow.
    WriteDouble(target, Checked(std::pow(base, exponent), base == 0.0 && exponent < 0.0));
    End(AContext);
}

void TCVNPiInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    WriteDouble(target, 3.141592653589793);
    End(AContext);
}

// ---- Rounding -------------------------------------------------------------------------------------------------------
// The whole 64-bit result; outside the Int64 range (and for a NaN) the invalid operation.

void TCVNCeilInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    WriteInteger(target, ToInteger(std::ceil(ReadDouble(AContext, 0))));
    End(AContext);
}

void TCVNFloorInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    WriteInteger(target, ToInteger(std::floor(ReadDouble(AContext, 0))));
    End(AContext);
}

void TCVNRoundInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    // Halves go to the even neighbour (the default rounding mode, which nothing here changes).
    WriteInteger(target, ToInteger(std::nearbyint(ReadDouble(AContext, 0))));
    End(AContext);
}

// ---- Max and Min ----------------------------------------------------------------------------------------------------
// Max: argument 0 when it is greater, else argument 1. Min: argument 1 when argument 0 is greater or equal, else
// argument 0. An unordered pair (a NaN) gives argument 1 for Max and argument 0 for Min.

void TCVNIntegerMaxInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    const int64_t a = ReadInteger(AContext, 0), b = ReadInteger(AContext, 1);
    WriteInteger(target, a > b ? a : b);
    End(AContext);
}

void TCVNIntegerMinInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    const int64_t a = ReadInteger(AContext, 0), b = ReadInteger(AContext, 1);
    WriteInteger(target, a >= b ? b : a);
    End(AContext);
}

void TCVNDoubleMaxInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    const double a = ReadDouble(AContext, 0), b = ReadDouble(AContext, 1);
    WriteDouble(target, a > b ? a : b);
    End(AContext);
}

void TCVNDoubleMinInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    const double a = ReadDouble(AContext, 0), b = ReadDouble(AContext, 1);
    WriteDouble(target, a >= b ? b : a);
    End(AContext);
}

namespace {

bool EitherDouble(const TCVNExecutionContextBase& AContext)
{
    return AContext.FCurrentFrame[0].GetType() == evtDouble || AContext.FCurrentFrame[1].GetType() == evtDouble;
}

} // namespace

void TCVNVariantMaxInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    if (EitherDouble(AContext)) {
        const double a = ReadDouble(AContext, 0), b = ReadDouble(AContext, 1);
        WriteDouble(target, a > b ? a : b);
    } else {
        const int64_t a = ReadInteger(AContext, 0), b = ReadInteger(AContext, 1);
        WriteInteger(target, a > b ? a : b);
    }
    End(AContext);
}

void TCVNVariantMinInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    if (EitherDouble(AContext)) {
        const double a = ReadDouble(AContext, 0), b = ReadDouble(AContext, 1);
        WriteDouble(target, a >= b ? b : a);
    } else {
        const int64_t a = ReadInteger(AContext, 0), b = ReadInteger(AContext, 1);
        WriteInteger(target, a >= b ? b : a);
    }
    End(AContext);
}

// ---- Random ---------------------------------------------------------------------------------------------------------
// From the smaller bound up to, not including, the larger; equal bounds give that bound.

void TCVNRandomInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    WriteInteger(target, RandomRange64(Int64Max, 0));
    End(AContext);
}

void TCVNRandomOneArgumentInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    WriteInteger(target, RandomRange64(Int64Max, ReadInteger(AContext, 0)));
    End(AContext);
}

void TCVNRandomTwoArgumentInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    const int64_t a = ReadInteger(AContext, 0), b = ReadInteger(AContext, 1);
    WriteInteger(target, RandomRange64(b, a));
    End(AContext);
}
