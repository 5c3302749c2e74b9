// Arithmetic of the virtual machine: Integer operations that wrap in 64-bit two's complement, bit operations and
// shifts on all 64 bits, and Double operations and comparisons whose overflow, division by zero and invalid operation
// raise errors instead of giving an infinity, a NaN or an answer without meaning.
#pragma once

#include <cmath>
#include <cstdint>

// ---- Integer ------------------------------------------------------------------------------------------------------
// Done on unsigned words, so that a result beyond the Int64 range wraps instead of being undefined behaviour.

inline int64_t CVNWrapAdd(int64_t A, int64_t B)
{
    return static_cast<int64_t>(static_cast<uint64_t>(A) + static_cast<uint64_t>(B));
}
inline int64_t CVNWrapSub(int64_t A, int64_t B)
{
    return static_cast<int64_t>(static_cast<uint64_t>(A) - static_cast<uint64_t>(B));
}
inline int64_t CVNWrapMul(int64_t A, int64_t B)
{
    return static_cast<int64_t>(static_cast<uint64_t>(A) * static_cast<uint64_t>(B));
}
inline int64_t CVNWrapNeg(int64_t A) { return CVNWrapSub(0, A); }

// "Division by zero": div or mod by a divisor that converted to 0.
[[noreturn]] void RaiseIntegerDivideByZero();

// Both operands from 0 to 2^32 - 1: div and mod take the 32-bit divide, several times faster than the 64-bit one on
// many processors, with the same result.
inline bool CVNFitsUnsigned32(int64_t ADividend, int64_t ADivisor)
{
    return ((static_cast<uint64_t>(ADividend) | static_cast<uint64_t>(ADivisor)) >> 32) == 0;
}
// The quotient truncated toward zero; the smallest Integer div -1 wraps to itself. ADivisor is not 0.
inline int64_t CVNIntegerQuotient(int64_t ADividend, int64_t ADivisor)
{
    if (CVNFitsUnsigned32(ADividend, ADivisor)) [[likely]]
        return static_cast<uint32_t>(ADividend) / static_cast<uint32_t>(ADivisor);
    return ADivisor == -1 ? CVNWrapNeg(ADividend) : ADividend / ADivisor;
}
// The remainder with the sign of the dividend; anything mod -1 is 0. ADivisor is not 0.
inline int64_t CVNIntegerRemainder(int64_t ADividend, int64_t ADivisor)
{
    if (CVNFitsUnsigned32(ADividend, ADivisor)) [[likely]]
        return static_cast<uint32_t>(ADividend) % static_cast<uint32_t>(ADivisor);
    return ADivisor == -1 ? 0 : ADividend % ADivisor;
}

// ---- Bits ---------------------------------------------------------------------------------------------------------

inline int64_t CVNBitAnd(int64_t A, int64_t B) { return A & B; }
inline int64_t CVNBitOr(int64_t A, int64_t B) { return A | B; }
inline int64_t CVNBitXor(int64_t A, int64_t B) { return A ^ B; }

// A shift count is the low six bits of ACount (64 shifts by 0, 65 by 1, -1 by 63), so no shift reaches the width of
// the word. Shifting right is logical: zeros enter at the top and the sign is not kept.
inline int64_t CVNShiftLeft(int64_t AValue, int64_t ACount)
{
    return static_cast<int64_t>(static_cast<uint64_t>(AValue) << (ACount & 63));
}
inline int64_t CVNShiftRight(int64_t AValue, int64_t ACount)
{
    return static_cast<int64_t>(static_cast<uint64_t>(AValue) >> (ACount & 63));
}

// ---- Floating point -----------------------------------------------------------------------------------------------
// The processor's floating-point traps stay masked (an unmasked trap is a signal here, not an exception): a result
// that is not finite is examined instead, before anything is stored. A finite result needs no test beyond that; a
// result too small for a normal Double is a denormal or zero without error. A NaN or infinite operand (only native
// code can hand one in) passes through as IEEE arithmetic gives it.

[[noreturn]] void RaiseFloatOverflow();         // "Floating point overflow"
[[noreturn]] void RaiseFloatDivideByZero();     // "Floating point division by zero"
[[noreturn]] void RaiseFloatInvalidOperation(); // "Invalid floating point operation"

// The error of a sum, difference or product AResult that is not finite, if any.
void CheckFloatResult(double AResult, double ALeft, double ARight);
// The error of a quotient AResult that is not finite, if any.
void CheckFloatQuotient(double AResult, double ADividend, double ADivisor);

inline double CVNFloatAdd(double A, double B)
{
    const double result = A + B;
    if (!std::isfinite(result)) [[unlikely]]
        CheckFloatResult(result, A, B);
    return result;
}
inline double CVNFloatSub(double A, double B)
{
    const double result = A - B;
    if (!std::isfinite(result)) [[unlikely]]
        CheckFloatResult(result, A, B);
    return result;
}
inline double CVNFloatMul(double A, double B)
{
    const double result = A * B;
    if (!std::isfinite(result)) [[unlikely]]
        CheckFloatResult(result, A, B);
    return result;
}
inline double CVNFloatDiv(double A, double B)
{
    const double result = A / B;
    if (!std::isfinite(result)) [[unlikely]]
        CheckFloatQuotient(result, A, B);
    return result;
}
// Two Integers divided exactly: both are converted to extended precision (64-bit significand, so every Int64 is
// exact) and the quotient is rounded once to Double. (2^53 + 1) / 3 is therefore the whole number it should be.
double CVNIntegerDivide(int64_t ADividend, int64_t ADivisor);

// Two Doubles about to be compared: a NaN on either side (quiet or signalling) is the invalid operation, found by
// a test rather than by a trap. Otherwise the comparison is numeric: +0 equals -0, each infinity equals itself.
inline void CVNCheckOrdered(double ALeft, double ARight)
{
    if (std::isunordered(ALeft, ARight)) [[unlikely]]
        RaiseFloatInvalidOperation();
}
