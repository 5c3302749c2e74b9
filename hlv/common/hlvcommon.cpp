// The engine's exceptions and its class-less numeric, interlocked and byte helpers.
#include "hlv/common/hlvcommon.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "hlv/common/hlvstring.h"

namespace hlv {

namespace {

// Gives the engine its error raising, wrapping counters, checked mathematics, decimal rounding and
// raw byte operations. The mathematical functions pass their results through shared checks that
// turn NaN or an out-of-range whole number into an EHLVMathError. Floating-point rounding works on
// decimal digits or with a small correction, while currency is handled in integers scaled by
// 10000. Apart from the counters their callers pass in, the functions share no state.
[[noreturn]] void RaiseInvalidOperation() { throw EHLVMathError(String(u"Invalid floating point operation")); }

long double CheckResult(long double AValue)
{
    // Only NaN is rejected, as from the arc cosine of 2; an infinite result passes through.
    if (std::isnan(AValue))
        RaiseInvalidOperation();
    return AValue;
}

int64_t WholeValue(long double AValue)
{
    // Written as a negated range so that NaN, which fails both comparisons, is rejected too. The
    // upper bound is exclusive because 2^63 itself does not fit in int64_t; converting a value
    // outside the range would be undefined.
    if (!(AValue >= -9223372036854775808.0L && AValue < 9223372036854775808.0L))
        RaiseInvalidOperation();
    return static_cast<int64_t>(AValue);
}

// Works by repeated multiplication without an overflow check, so the exponent must stay at 18 or
// below; the currency functions pass at most 7.
int64_t Power10(int AExponent)
{
    int64_t value = 1;
    for (int i = 0; i < AExponent; ++i)
        value *= 10;
    return value;
}

} // namespace

// ---- Exceptions -------------------------------------------------------------------------------------------------

String EHLVException::DisplayMessage(int32_t ACode, const String& AMsg)
{
    // Codes outside 1 to 9999 show the bare text. The constructors keep the unprefixed message in
    // FErrorMsg in either case.
    if (ACode >= 1 && ACode <= 9999)
        return FormatText(u"Halvex Error #%s ", {IntegerToStr(ACode)}) + AMsg;
    return AMsg;
}

EHLVException::EHLVException(int32_t ACode, const String& AMsg)
    : Exception(DisplayMessage(ACode, AMsg)), FErrorCode(ACode), FErrorMsg(AMsg)
{
}

EHLVException::EHLVException(int32_t ACode, const String& AMsg, int32_t ALine, int32_t AColumn)
    : Exception(DisplayMessage(ACode, AMsg)), FErrorCode(ACode), FErrorMsg(AMsg), FErrorLine(ALine),
      FErrorColumn(AColumn)
{
}

void RaiseAbort(const String& AMsg) { throw EHLVAbortException(AMsg); }

void RaiseError(int32_t ACode, std::u16string_view ATemplate, const TStringArray& AArgs)
{
    throw EHLVException(ACode, FormatText(ATemplate, AArgs));
}

void RaiseAbstractError(const char16_t* AOperation)
{
    throw Exception(FormatText(u"The operation %s is not supplied by this class", {AOperation}));
}

// ---- Counters ---------------------------------------------------------------------------------------------------

int32_t WrapIncrement(int32_t& ACounter, int32_t ADelta)
{
    // Compares before adding, since signed overflow is undefined. The counter restarts at the
    // step, not at zero: INT32_MAX - 2 with a step of 5 becomes 5.
    if (ACounter == INT32_MAX || ACounter > INT32_MAX - ADelta)
        ACounter = ADelta;
    else
        ACounter += ADelta;
    return ACounter;
}

int32_t InterlockedWrapIncrement(std::atomic<int32_t>& ACounter, int32_t ARestartValue)
{
    for (;;) {
        int32_t current = ACounter.load();
        const int32_t next = current == INT32_MAX ? ARestartValue : current + 1;
        // Succeeds only if no other thread changed the counter since the load; otherwise the loop
        // starts again with a fresh value, so no increment is lost.
        const bool swapped = ACounter.compare_exchange_strong(current, next);
        // Gives up the time slice after each attempt, the successful one included.
        YieldThread();
        if (swapped)
            return next;
    }
}

int32_t InterlockedCompareExchange(std::atomic<int32_t>& ATarget, int32_t ANewValue, int32_t AComparand)
{
    // On failure the exchange stores the value it found in AComparand; on success AComparand
    // already equals the old value. The result is thus the previous value either way, and a caller
    // sees a swap when it equals the comparand passed in.
    ATarget.compare_exchange_strong(AComparand, ANewValue);
    return AComparand;
}

void InterlockedIncrementValue(std::atomic<int32_t>& ACounter) { ACounter.fetch_add(1); }

void InterlockedDecrementValue(std::atomic<int32_t>& ACounter) { ACounter.fetch_sub(1); }

// ---- Functions --------------------------------------------------------------------------------------------------

long double ArcCosValue(long double X) { return CheckResult(std::acos(X)); }
long double ArcSinValue(long double X) { return CheckResult(std::asin(X)); }
long double TanValue(long double X) { return CheckResult(std::tan(X)); }

long double CotValue(long double X)
{
    const long double t = TanValue(X);
    // Tested here because 1 / 0 would give infinity without raising; the cotangent of 0 ends here.
    if (t == 0)
        throw EHLVMathError(String(u"Floating point division by zero"));
    return 1.0L / t;
}

long double Log10Value(long double X)
{
    // Rejects zero, negative values and NaN in one test; the logarithm of zero would otherwise be
    // negative infinity.
    if (!(X > 0))
        RaiseInvalidOperation();
    return std::log10(X);
}

long double ArcTan2Value(long double Y, long double X) { return CheckResult(std::atan2(Y, X)); }

long double PowerValue(long double ABase, long double AExponent)
{
    // This case would yield infinity, which CheckResult lets through. A negative base with a
    // fractional exponent gives NaN and is caught there instead.
    if (ABase == 0 && AExponent < 0)
        throw EHLVMathError(String(u"Floating point division by zero"));
    return CheckResult(std::pow(ABase, AExponent));
}

long double RadiansToDegrees(long double X) { return X * 57.295779513082320877L; }
long double DegreesToRadians(long double X) { return X * 0.017453292519943295769L; }

int64_t CeilValue(long double X) { return WholeValue(std::ceil(X)); }
int64_t FloorValue(long double X) { return WholeValue(std::floor(X)); }

// ---- Rounding ---------------------------------------------------------------------------------------------------

double TruncFloat(int32_t ADecimals, double X)
{
    // Negative zero comes back as plain zero; NaN and infinities are returned unchanged.
    if (X == 0 || !std::isfinite(X))
        return X == 0 ? 0 : X;
    if (ADecimals > 20)
        ADecimals = 20;
    if (ADecimals <= 0)
        return std::trunc(X);
    const long double p = std::pow(10.0L, ADecimals);
    // Moves the value slightly away from zero before the cut, to make up for its binary form. 0.29
    // is stored a little below 0.29, so times 100 it would truncate to 28; with the nudge it gives
    // 29 and the result 0.29.
    const long double nudge = std::max(1e-16L, std::fabs(static_cast<long double>(X)) * 1e-16L);
    const long double v = X > 0 ? (X + nudge) * p : (X - nudge) * p;
    return static_cast<double>(std::trunc(v) / p);
}

double RoundFloat(int32_t ADecimals, double X)
{
    if (X == 0 || !std::isfinite(X))
        return X == 0 ? 0 : X;
    if (ADecimals > 20)
        ADecimals = 20;
    // The shortest decimal form that reads back as X, rounded half away from zero on its digits: the value a
    // person wrote (2.345) rounds as written, not as its nearest binary neighbour (2.34499...).
    char buffer[64];
    const auto res = std::to_chars(buffer, buffer + sizeof(buffer), X, std::chars_format::scientific);
    const std::string text(buffer, res.ptr);
    const size_t e = text.find('e');
    const bool negative = text[0] == '-';
    std::string digits;
    for (size_t i = negative ? 1 : 0; i < e; ++i)
        if (text[i] != '.')
            digits.push_back(text[i]);
    int exponent = std::stoi(text.substr(e + 1)); // value = 0.d1d2... x 10^(exponent + 1)
    // Digits kept: those before the decimal point (exponent + 1) plus the decimals.
    const int keep = exponent + 1 + (ADecimals > 0 ? ADecimals : 0);
    // The first digit lies at least two places below the last decimal kept, so it cannot round up:
    // 0.004 to 1 decimal gives keep = -1. A keep of 0 must go on, since 0.05 to 1 decimal becomes
    // 0.1.
    if (keep < 0)
        return 0;
    if (keep < static_cast<int>(digits.size())) {
        const bool up = digits[keep] >= '5';
        digits.resize(keep);
        if (up) {
            int i = keep - 1;
            // Carries through trailing nines.
            while (i >= 0 && digits[i] == '9')
                digits[i--] = '0';
            if (i >= 0)
                digits[i]++;
            else {
                // The carry ran past the first digit: 9.99 to 1 decimal turns 99 into 00, then
                // 100, and the raised exponent makes it 10.
                digits.insert(digits.begin(), '1');
                ++exponent;
            }
        }
    }
    // Nothing was kept and nothing rounded up, as for 0.04 to 1 decimal.
    if (digits.empty())
        return 0;
    const std::string number = (negative ? "-0." : "0.") + digits + "e" + std::to_string(exponent + 1);
    double value = 0;
    std::from_chars(number.data(), number.data() + number.size(), value);
    return value;
}

Currency TruncCurrency(int32_t ADecimals, Currency C)
{
    if (ADecimals >= 4 || C.Scaled == 0)
        return C;
    // Integer division drops the fraction towards zero, for negative amounts too.
    if (ADecimals <= 0)
        return Currency(C.Scaled / 10000 * 10000);
    // The product with m can exceed 64 bits, hence __int128. With 2 decimals, 1.2399 is 12399
    // scaled; times 10^6 and divided by 10^8 it leaves 123, and times 100 it is 12300, or 1.23.
    const __int128 m = Power10(ADecimals + 4);
    const __int128 t = static_cast<__int128>(C.Scaled) * m / 100000000;
    return Currency(static_cast<int64_t>(t * Power10(4 - ADecimals)));
}

Currency RoundCurrency(int32_t ADecimals, Currency C)
{
    if (ADecimals >= 4 || C.Scaled == 0)
        return C;
    const __int128 raw = C.Scaled;
    if (ADecimals <= 0) {
        // Adding half a unit with the amount's own sign rounds halves away from zero: 2.5 becomes
        // 3 and -2.5 becomes -3.
        const __int128 t = (raw + (raw > 0 ? 5000 : -5000)) / 10000;
        return Currency(static_cast<int64_t>(t * 10000));
    }
    const __int128 m = Power10(ADecimals + 4);
    // The same half-unit step at the chosen decimal: 1.2350 to 2 decimals gives 124, then 12400
    // scaled, or 1.24.
    const __int128 t = (raw * m + (raw > 0 ? 50000000 : -50000000)) / 100000000;
    return Currency(static_cast<int64_t>(t * Power10(4 - ADecimals)));
}

int32_t RoundUpToMultiple(int32_t AValue, int32_t AMultiple)
{
    // Also keeps a zero multiple away from the remainder and division, which would be undefined.
    // 13 with a multiple of 8 goes on to give 8 + 8 = 16.
    if (AMultiple <= 0 || AValue % AMultiple == 0)
        return AValue;
    return AValue / AMultiple * AMultiple + AMultiple;
}

// ---- Bytes ------------------------------------------------------------------------------------------------------

int CompareByteBuffers(const void* A, int64_t ALength, const void* B, int64_t BLength)
{
    const int64_t n = std::min(ALength, BLength);
    // Empty buffers skip memcmp, so their pointers may be null.
    if (n > 0) {
        const int c = std::memcmp(A, B, static_cast<size_t>(n));
        if (c != 0)
            return c > 0 ? 1 : -1;
    }
    // With an equal common part the shorter buffer sorts first.
    return ALength > BLength ? 1 : ALength < BLength ? -1 : 0;
}

// The count comes before the destination offset here, but after it in the global MoveBytes; both
// are integers, so the compiler would not notice a swap.
void CopyBytes(const TBytes& ASource, int64_t ASourceOffset, TBytes& ADest, int64_t ACount, int64_t ADestOffset)
{
    ::MoveBytes(ASource, ASourceOffset, ADest, ADestOffset, ACount);
}

void ZeroArrayElements(void* AArray, int64_t AIndex, int64_t ACount, int64_t AElementSize)
{
    if (ACount <= 0 || AElementSize <= 0 || AArray == nullptr)
        return;
    // Index and count are in elements and are not checked against the array's size; the caller
    // must keep them within it.
    std::memset(static_cast<uint8_t*>(AArray) + AIndex * AElementSize, 0, static_cast<size_t>(ACount * AElementSize));
}

void MoveArrayElements(const void* ASource, int64_t ASourceIndex, void* ADest, int64_t AElementSize, int64_t ACount,
                       int64_t ADestIndex)
{
    if (ACount <= 0 || AElementSize <= 0 || ASource == nullptr || ADest == nullptr)
        return;
    // memmove allows the ranges to overlap, so elements can be shifted within one array.
    std::memmove(static_cast<uint8_t*>(ADest) + ADestIndex * AElementSize,
                 static_cast<const uint8_t*>(ASource) + ASourceIndex * AElementSize,
                 static_cast<size_t>(ACount * AElementSize));
}

} // namespace hlv
