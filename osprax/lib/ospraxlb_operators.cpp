// ISAM expression operators: NOT and the signs, the comparisons with the engine's two-valued NULL rules, AND and OR,
// and the arithmetic of every supported pair of data types (integers wrapping, floats in 80 bits, fixed point as BCD).
#include <cmath>
#include <cstring>
#include <string>

#include "osprax/lib/ospraxlb_evalvalue.h"

namespace osprax {

using namespace evalvalue;

namespace {

// Passes a boolean result through NormalizeBooleanValue on every way out, an error included.
class TBooleanResult {
public:
    explicit TBooleanResult(TOSPRAXExprToken* AResult) : FResult(AResult) {}
    // Reads DataType at destruction rather than at construction, so the check sees the type the
    // operation left in the result. The size test keeps the two-byte copies inside the buffer when
    // nothing of that width was stored.
    ~TBooleanResult()
    {
        if (FResult->DataType == fdtBoolean && FResult->ValueBufferSize() >= 2) {
            uint16_t value;
            std::memcpy(&value, FResult->Value(), 2);
            value = NormalizeBooleanValue(value);
            std::memcpy(FResult->Value(), &value, 2);
        }
    }
    // Copying is barred so that one guard stands for one operation and its result is normalized a
    // single time.
    TBooleanResult(const TBooleanResult&) = delete;
    TBooleanResult& operator=(const TBooleanResult&) = delete;

private:
    TOSPRAXExprToken* FResult;
};

// A boolean outcome as the engine writes it: the word 0xFFFF for true, 0 for false.
void PutBoolean(TOSPRAXExprToken* AResult, bool AValue)
{
    // The full word is written here; a guard in the calling evaluator then runs it through
    // NormalizeBooleanValue, so the final bit pattern is decided there.
    Put<uint16_t>(AResult, AValue ? 0xFFFF : 0);
}

// Three-way comparison built on < alone. Subtracting instead would overflow for operands at
// opposite ends of int64_t and give the wrong sign.
template <class T> int Sign(T A, T B)
{
    return A < B ? -1 : (B < A ? 1 : 0);
}

// Turns a three-way sign into the answer for one operator: a sign of -1 makes <>, < and <= true
// and the other three false. An operator outside the comparisons would be answered as <=, so
// callers test with IsComparison or check for = and <> first.
bool Outcome(TOSPRAXExprOperator AOperator, int ASign)
{
    switch (AOperator) {
    case eoEQ:
        return ASign == 0;
    case eoNE:
        return ASign != 0;
    case eoGT:
        return ASign > 0;
    case eoLT:
        return ASign < 0;
    case eoGE:
        return ASign >= 0;
    default: // eoLE
        return ASign <= 0;
    }
}

bool IsComparison(TOSPRAXExprOperator AOperator)
{
    // Depends on the comparison operators standing next to each other in the enumeration, from
    // eoEQ to eoLE. Reduce uses the same range, so a new operator placed between them would count
    // as a comparison in both places.
    return AOperator >= eoEQ && AOperator <= eoLE;
}

// Any type but fdtFloat is read through IntegerOf, so callers pass integer or float tokens here.
// BCD operands take FixedFloat instead, which returns a scaled number.
long double FloatOf(const TOSPRAXExprToken* AToken)
{
    return AToken->DataType == fdtFloat ? static_cast<long double>(Get<double>(AToken))
                                        : static_cast<long double>(IntegerOf(AToken));
}

int CompareTexts(const TOSPRAXExprToken* ALeft, const TOSPRAXExprToken* ARight, uint32_t ALocaleID,
                 bool ACaseInsensitive, int32_t APartialLength)
{
    // The scratch strings have to live until the comparison returns, because TextOf may hand back
    // a pointer into them.
    std::string leftScratch;
    std::string rightScratch;
    // The limit travels as 16 bits, so it is clamped before the cast: -1 becomes 0 and 70000
    // becomes 65535 instead of wrapping to 4464. Whole-text comparisons pass 0.
    const auto maxChars = static_cast<uint16_t>(std::clamp<int32_t>(APartialLength, 0, 65535));
    return CompareLocaleStrings(ALocaleID, TextOf(ALeft, leftScratch), TextOf(ARight, rightScratch),
                                ACaseInsensitive, maxChars);
}

// The comparison of the pair when it has a rule for the operator: ASign receives -1, 0 or 1.
bool ComparePair(TOSPRAXExprOperator AOperator, const TOSPRAXExprToken* ALeft, const TOSPRAXExprToken* ARight,
                 uint32_t ALocaleID, int& ASign)
{
    const uint8_t l = ALeft->DataType;
    const uint8_t r = ARight->DataType;
    // Some pairs can tell equal from different but have no order. Their rules set ASign to 1 for
    // "different" and refuse the ordered operators, because that 1 would otherwise read as
    // "greater".
    const bool equality = AOperator == eoEQ || AOperator == eoNE;
    // An untyped operand is matched against the other side's NULL flag. EvaluateBinaryOperation
    // calls this after its own NULL test, so neither flag is set by then and the sign is 1: =
    // gives false and <> gives true.
    if (l == fdtUnknown) {
        if (!equality)
            return false;
        ASign = ARight->IsNull ? 0 : 1;
        return true;
    }
    // A boolean on the left is left out of this rule and goes on to the tests below.
    if (r == fdtUnknown && l != fdtBoolean) {
        if (!equality)
            return false;
        ASign = ALeft->IsNull ? 0 : 1;
        return true;
    }
    // Compares whole texts with regard to case. Partial and case-insensitive comparisons go
    // through CompareStringOperation.
    if (IsStringOrBlob(l) && IsStringOrBlob(r)) {
        ASign = CompareTexts(ALeft, ARight, ALocaleID, false, 0);
        return true;
    }
    if ((l == fdtBoolean && (r == fdtBoolean || IsNum(r))) || (IsNum(l) && r == fdtBoolean)) {
        if (!equality)
            return false;
        // Both sides are brought down to zero or non-zero before they are compared, so TRUE = 5
        // holds just as TRUE = 1 does.
        const bool left = l == fdtBoolean ? Get<uint16_t>(ALeft) != 0 : IntegerOf(ALeft) != 0;
        const bool right = r == fdtBoolean ? Get<uint16_t>(ARight) != 0 : IntegerOf(ARight) != 0;
        ASign = left == right ? 0 : 1;
        return true;
    }
    // Integer pairs are settled here, ahead of the mixed rule below, so that two 64-bit values are
    // compared exactly and without a detour through floating point.
    if (IsNum(l) && IsNum(r)) {
        ASign = Sign(IntegerOf(ALeft), IntegerOf(ARight));
        return true;
    }
    if ((IsNum(l) || l == fdtFloat) && (IsNum(r) || r == fdtFloat)) {
        ASign = Sign(FloatOf(ALeft), FloatOf(ARight));
        return true;
    }
    // FixedOf yields the value times 10000, so the other operand is scaled up to match: 2 against
    // 1.5 is compared as 20000 against 15000, giving 1.
    if ((IsNum(l) || l == fdtFloat) && r == fdtBCD) {
        ASign = Sign(FloatOf(ALeft) * 10000.0L, static_cast<long double>(FixedOf(ARight)));
        return true;
    }
    if (l == fdtBCD && (IsNum(r) || r == fdtFloat)) {
        ASign = Sign(static_cast<long double>(FixedOf(ALeft)), FloatOf(ARight) * 10000.0L);
        return true;
    }
    // Both sides carry the same factor of 10000 whatever their DataDecimals, so the scaled
    // integers can be compared directly.
    if (l == fdtBCD && r == fdtBCD) {
        ASign = Sign(FixedOf(ALeft), FixedOf(ARight));
        return true;
    }
    // Dates and times are held as 32-bit integers that sort in their natural order. A date against
    // a time matches neither half of this condition.
    if ((l == fdtDate && r == fdtDate) || (l == fdtTime && r == fdtTime)) {
        ASign = Sign(Get<int32_t>(ALeft), Get<int32_t>(ARight));
        return true;
    }
    if (l == fdtTimestamp && r == fdtTimestamp) {
        ASign = Sign(Get<double>(ALeft), Get<double>(ARight));
        return true;
    }
    // The day number is converted to the milliseconds of its midnight, so a date equals a
    // timestamp on that day only when the time part is zero.
    if (l == fdtDate && r == fdtTimestamp) {
        ASign = Sign(static_cast<double>(Get<int32_t>(ALeft)) * MSecsPerDay, Get<double>(ARight));
        return true;
    }
    if (l == fdtTimestamp && r == fdtDate) {
        ASign = Sign(Get<double>(ALeft), static_cast<double>(Get<int32_t>(ARight)) * MSecsPerDay);
        return true;
    }
    if ((l == fdtBytes || l == fdtVarBytes) && (r == fdtBytes || r == fdtVarBytes)) {
        if (!equality)
            return false;
        // The left operand's DataSize bytes of both values.
        const size_t count = static_cast<size_t>(std::max(ALeft->DataSize(), 0));
        // Zero-filled copies of equal length allow a short buffer to be compared without reading
        // past its end: with a count of 4, the bytes 01 02 are compared as 01 02 00 00.
        std::string left(count, '\0');
        std::string right(count, '\0');
        std::memcpy(left.data(), ALeft->Value(), std::min(count, static_cast<size_t>(ALeft->ValueBufferSize())));
        std::memcpy(right.data(), ARight->Value(), std::min(count, static_cast<size_t>(ARight->ValueBufferSize())));
        ASign = left == right ? 0 : 1;
        return true;
    }
    // No rule for this pair. The caller then writes no outcome, and the result keeps whatever it
    // held.
    return false;
}

// The outcome of a comparison decided by the NULL rule (one operand or both NULL).
bool NullOutcome(TOSPRAXExprOperator AOperator, bool ABothNull)
{
    // NULL counts as equal to NULL and different from any value: NULL = NULL and NULL >= NULL are
    // true, NULL <> 5 is true, and NULL < 5 is false. There is no third "unknown" outcome.
    switch (AOperator) {
    case eoEQ:
    case eoGE:
    case eoLE:
        return ABothNull;
    case eoNE:
        return !ABothNull;
    default: // eoGT, eoLT
        return false;
    }
}

// Takes the value unsigned so that callers can do their arithmetic in uint32_t, where overflow
// wraps; in signed types it would be undefined. 2147483647 + 1 is stored as -2147483648.
void PutInteger(TOSPRAXExprToken* AResult, uint32_t AValue)
{
    Put<int32_t>(AResult, static_cast<int32_t>(AValue));
}

// The 64-bit counterpart of PutInteger, with the same wrapping through unsigned arithmetic.
void PutLargeInt(TOSPRAXExprToken* AResult, uint64_t AValue)
{
    Put<int64_t>(AResult, static_cast<int64_t>(AValue));
}

// Results are narrowed to double once, here, after the whole formula has been worked out in long
// double.
void PutFloat(TOSPRAXExprToken* AResult, long double AValue)
{
    Put<double>(AResult, static_cast<double>(AValue));
}

// A fixed-point result rounded to an integer (ties to even), written as BCD with the decimals.
void PutFixedResult(TOSPRAXExprToken* AResult, long double AFixed, uint8_t ADecimals)
{
    // AFixed is already multiplied by 10000, so this rounds to the fourth decimal place: 12345.5
    // becomes 12346 and 12344.5 becomes 12344.
    const long double rounded = std::nearbyint(AFixed);
    // Written as a negated "in range" test so that a NaN is refused as well. The upper bound is
    // strict because 2^63 itself does not fit int64_t, and casting it would be undefined.
    if (!(rounded >= -9223372036854775808.0L && rounded < 9223372036854775808.0L))
        throw EConvertError(String(u"BCD overflow"));
    PutFixed(AResult, static_cast<int64_t>(rounded), ADecimals);
}

// Returns the value times 10000, not the value itself: 1.25 comes back as 12500. Each formula that
// uses it has to cancel or keep that factor.
long double FixedFloat(const TOSPRAXExprToken* AToken)
{
    return static_cast<long double>(FixedOf(AToken));
}

bool IsDateOrTime(uint8_t ADataType)
{
    return ADataType == fdtDate || ADataType == fdtTime;
}

// The first matching branch decides both the formula and the type of the result; a pair that no
// branch covers leaves AResult as it was. The caller has already dealt with NULL operands and
// strings.
void AddOrSubtract(bool AAdd, const TOSPRAXExprToken* ALeft, const TOSPRAXExprToken* ARight,
                   TOSPRAXExprToken* AResult)
{
    const uint8_t l = ALeft->DataType;
    const uint8_t r = ARight->DataType;
    const long double sign = AAdd ? 1.0L : -1.0L;
    // Both lambdas work on unsigned operands, so sums and differences wrap instead of overflowing.
    const auto combine32 = [AAdd](uint32_t A, uint32_t B) { return AAdd ? A + B : A - B; };
    const auto combine64 = [AAdd](uint64_t A, uint64_t B) { return AAdd ? A + B : A - B; };
    // Keeps the low 32 bits of the operand. A LargeInt added to a date is cut the same way:
    // 4294967297 contributes 1.
    const auto low32 = [](const TOSPRAXExprToken* AToken) {
        return AToken->DataType == fdtDate || AToken->DataType == fdtTime
                   ? static_cast<uint32_t>(Get<int32_t>(AToken))
                   : static_cast<uint32_t>(IntegerOf(AToken));
    };
    // The order matters: pairs of small integers must be caught before the general IsNum pair,
    // which would widen their result to 64 bits. Integer minus date has no branch. Date plus
    // LargeInt gives a 32-bit result, LargeInt plus date a 64-bit one. BCD sums are formed at the
    // scale of 10000, so 2 + 1.5 is 20000 + 15000 = 35000, and two BCD operands keep the left
    // one's decimals.
    if ((IsInt(l) || IsDateOrTime(l)) && IsInt(r))
        PutInteger(AResult, combine32(low32(ALeft), low32(ARight)));
    else if (AAdd && IsInt(l) && IsDateOrTime(r))
        PutInteger(AResult, low32(ALeft) + low32(ARight));
    else if (IsDateOrTime(l) && r == fdtLargeInt)
        PutInteger(AResult, combine32(low32(ALeft), low32(ARight)));
    else if (AAdd && l == fdtLargeInt && IsDateOrTime(r))
        PutLargeInt(AResult, static_cast<uint64_t>(IntegerOf(ALeft)) +
                                 static_cast<uint64_t>(static_cast<int64_t>(Get<int32_t>(ARight))));
    else if (IsNum(l) && IsNum(r))
        PutLargeInt(AResult, combine64(static_cast<uint64_t>(IntegerOf(ALeft)), static_cast<uint64_t>(IntegerOf(ARight))));
    else if (!AAdd && l == r && IsDateOrTime(l))
        PutInteger(AResult, low32(ALeft) - low32(ARight));
    else if ((IsNum(l) && (r == fdtFloat || (AAdd && r == fdtTimestamp))) ||
             ((l == fdtFloat || l == fdtTimestamp) && IsNum(r)) || (l == fdtFloat && r == fdtFloat) ||
             (!AAdd && l == fdtTimestamp && r == fdtTimestamp))
        PutFloat(AResult, (l == fdtFloat || l == fdtTimestamp ? static_cast<long double>(Get<double>(ALeft))
                                                               : FloatOf(ALeft)) +
                              sign * (r == fdtFloat || r == fdtTimestamp ? static_cast<long double>(Get<double>(ARight))
                                                                         : FloatOf(ARight)));
    else if (!AAdd && l == fdtTimestamp && r == fdtDate)
        PutFloat(AResult, static_cast<long double>(Get<double>(ALeft)) -
                              static_cast<long double>(Get<int32_t>(ARight)) * MSecsPerDay);
    else if (!AAdd && l == fdtTimestamp && r == fdtTime)
        PutFloat(AResult, static_cast<long double>(Get<double>(ALeft)) - Get<int32_t>(ARight));
    else if (IsNum(l) && r == fdtBCD)
        PutFixedResult(AResult, FloatOf(ALeft) * 10000.0L + sign * FixedFloat(ARight), ARight->DataDecimals);
    else if (l == fdtBCD && IsNum(r))
        PutFixedResult(AResult, FixedFloat(ALeft) + sign * FloatOf(ARight) * 10000.0L, ALeft->DataDecimals);
    else if (l == fdtBCD && r == fdtBCD)
        PutFixedResult(AResult, FixedFloat(ALeft) + sign * FixedFloat(ARight), ALeft->DataDecimals);
    else if (l == fdtFloat && r == fdtBCD)
        PutFloat(AResult, (FloatOf(ALeft) * 10000.0L + sign * FixedFloat(ARight)) / 10000.0L);
    else if (l == fdtBCD && r == fdtFloat)
        PutFloat(AResult, (FixedFloat(ALeft) + sign * FloatOf(ARight) * 10000.0L) / 10000.0L);
}

// The scale is what differs between the branches. BCD times an integer keeps its factor of 10000,
// while BCD times BCD carries it twice and is divided once: 1.5 * 2 is 15000 * 20000 / 10000 =
// 30000, that is 3. Integer products wrap: 65536 * 65536 in 32 bits is 0.
void Multiply(const TOSPRAXExprToken* ALeft, const TOSPRAXExprToken* ARight, TOSPRAXExprToken* AResult)
{
    const uint8_t l = ALeft->DataType;
    const uint8_t r = ARight->DataType;
    if (IsInt(l) && IsInt(r))
        PutInteger(AResult, static_cast<uint32_t>(IntegerOf(ALeft)) * static_cast<uint32_t>(IntegerOf(ARight)));
    else if (IsNum(l) && IsNum(r))
        PutLargeInt(AResult, static_cast<uint64_t>(IntegerOf(ALeft)) * static_cast<uint64_t>(IntegerOf(ARight)));
    else if (((IsNum(l) || l == fdtFloat) && r == fdtFloat) || (l == fdtFloat && IsNum(r)))
        PutFloat(AResult, FloatOf(ALeft) * FloatOf(ARight));
    else if (IsNum(l) && r == fdtBCD)
        PutFixedResult(AResult, FixedFloat(ARight) * FloatOf(ALeft), ARight->DataDecimals);
    else if (l == fdtBCD && IsNum(r))
        PutFixedResult(AResult, FixedFloat(ALeft) * FloatOf(ARight), ALeft->DataDecimals);
    else if (l == fdtFloat && r == fdtBCD)
        PutFloat(AResult, FloatOf(ALeft) * FixedFloat(ARight) / 10000.0L);
    else if (l == fdtBCD && r == fdtFloat)
        PutFloat(AResult, FixedFloat(ALeft) * FloatOf(ARight) / 10000.0L);
    else if (l == fdtBCD && r == fdtBCD)
        PutFixedResult(AResult, FixedFloat(ALeft) * FixedFloat(ARight) / 10000.0L, ALeft->DataDecimals);
}

// Run on the divisor before Divide and Modulo, which do no zero test of their own. A type that is
// not numeric answers false and goes on to them, where it matches no branch.
bool IsZero(const TOSPRAXExprToken* AToken)
{
    switch (AToken->DataType) {
    case fdtFloat:
        return Get<double>(AToken) == 0.0;
    case fdtBCD:
        return FixedOf(AToken) == 0;
    default:
        return IsNum(AToken->DataType) && IntegerOf(AToken) == 0;
    }
}

// Requires a divisor that is not zero. Two integers divide as floats, so 7 / 2 gives 3.5. The
// constants restore the BCD scale: 3 / 1.5 is 3 / 15000 * 100000000 = 20000, that is 2, and 1.5 /
// 0.5 is 15000 / 5000 * 10000 = 30000, that is 3.
void Divide(const TOSPRAXExprToken* ALeft, const TOSPRAXExprToken* ARight, TOSPRAXExprToken* AResult)
{
    const uint8_t l = ALeft->DataType;
    const uint8_t r = ARight->DataType;
    if (((IsNum(l) || l == fdtFloat) && (IsNum(r) || r == fdtFloat)))
        PutFloat(AResult, FloatOf(ALeft) / FloatOf(ARight));
    else if (IsNum(l) && r == fdtBCD)
        PutFixedResult(AResult, FloatOf(ALeft) / FixedFloat(ARight) * 100000000.0L, ARight->DataDecimals);
    else if (l == fdtBCD && IsNum(r))
        PutFixedResult(AResult, FixedFloat(ALeft) / FloatOf(ARight), ALeft->DataDecimals);
    else if (l == fdtFloat && r == fdtBCD)
        PutFloat(AResult, FloatOf(ALeft) / FixedFloat(ARight) * 10000.0L);
    else if (l == fdtBCD && r == fdtFloat)
        PutFloat(AResult, FixedFloat(ALeft) / FloatOf(ARight) / 10000.0L);
    else if (l == fdtBCD && r == fdtBCD)
        PutFixedResult(AResult, FixedFloat(ALeft) / FixedFloat(ARight) * 10000.0L, ALeft->DataDecimals);
}

// Covers integer pairs alone; a float or BCD operand leaves the result untouched. The result is 32
// bits wide unless a LargeInt takes part.
void Modulo(const TOSPRAXExprToken* ALeft, const TOSPRAXExprToken* ARight, TOSPRAXExprToken* AResult)
{
    const uint8_t l = ALeft->DataType;
    const uint8_t r = ARight->DataType;
    // The remainder of the division truncated toward zero; x MOD -1 is 0 (also for the smallest integer).
    if (IsInt(l) && IsInt(r)) {
        const auto left = static_cast<int32_t>(IntegerOf(ALeft));
        const auto right = static_cast<int32_t>(IntegerOf(ARight));
        // The smallest integer % -1 is undefined in C++ because the matching quotient does not
        // fit, hence the separate case. Otherwise the sign follows the left operand: -7 MOD 2 is
        // -1.
        PutInteger(AResult, static_cast<uint32_t>(right == -1 ? 0 : left % right));
    } else if (IsNum(l) && IsNum(r)) {
        const int64_t left = IntegerOf(ALeft);
        const int64_t right = IntegerOf(ARight);
        // The same exception is needed in 64 bits, for the smallest int64_t.
        PutLargeInt(AResult, static_cast<uint64_t>(right == -1 ? 0 : left % right));
    }
}

void Concatenate(const TOSPRAXExprToken* ALeft, const TOSPRAXExprToken* ARight, TOSPRAXExprToken* AResult)
{
    std::string leftScratch;
    std::string rightScratch;
    const char* left = TextOf(ALeft, leftScratch);
    const char* right = TextOf(ARight, rightScratch);
    // Lengths come from strlen, so each text ends at its first zero byte whatever the size of its
    // buffer.
    const size_t leftLength = std::strlen(left);
    const size_t rightLength = std::strlen(right);
    // Checks the size, terminator included, before any memory is taken for the joined text: "ab"
    // and "cd" count as 5 bytes.
    CheckValueSize(static_cast<int64_t>(leftLength + rightLength + 1));
    // The evaluator sized the result; a shorter buffer grows. Operands may share no bytes with the result, but the
    // texts are copied first in case one of them is the result's own.
    const std::string text = std::string(left, leftLength) + std::string(right, rightLength);
    uint8_t* value = Reserve(AResult, static_cast<int32_t>(text.size() + 1));
    // The extra byte copies the terminator from c_str(), which later strlen calls on the result
    // rely on.
    std::memcpy(value, text.c_str(), text.size() + 1);
}

} // namespace

void EvaluateUnaryOperation(TOSPRAXExprOperator AOperator, const TOSPRAXExprToken* AOperand, TOSPRAXExprToken* AResult)
{
    // Declared first so that each return below, and any exception, passes through the
    // normalization.
    TBooleanResult guard(AResult);
    // NOT is decided from the stored word before the NULL test, so a NULL operand does not make
    // its result NULL.
    if (AOperator == eoNOT) {
        PutBoolean(AResult, Get<uint16_t>(AOperand) == 0);
        return;
    }
    // Other operators leave the result untouched.
    if (AOperator != eoMINUS && AOperator != eoPLUS)
        return;
    if (AOperand->IsNull) {
        AResult->IsNull = true;
        return;
    }
    const bool minus = AOperator == eoMINUS;
    switch (AOperand->DataType) {
    case fdtSmallInt:
    case fdtWord: {
        // One case serves the signed and the unsigned 16-bit type because both share the same
        // bits. Negation wraps: -32768 stays -32768, and the word 1 becomes 65535.
        const uint16_t value = Get<uint16_t>(AOperand);
        Put<uint16_t>(AResult, minus ? static_cast<uint16_t>(0u - value) : value);
        break;
    }
    case fdtInteger:
    case fdtDate:
    case fdtTime: {
        // Negated as unsigned, so the smallest 32-bit integer gives itself back instead of
        // overflowing.
        const auto value = static_cast<uint32_t>(Get<int32_t>(AOperand));
        PutInteger(AResult, minus ? 0u - value : value);
        break;
    }
    case fdtLargeInt: {
        const auto value = static_cast<uint64_t>(Get<int64_t>(AOperand));
        PutLargeInt(AResult, minus ? 0u - value : value);
        break;
    }
    case fdtFloat:
    case fdtTimestamp: {
        const double value = Get<double>(AOperand);
        Put<double>(AResult, minus ? -value : value);
        break;
    }
    case fdtBCD: {
        // The scaled integer is negated, which needs no rounding, and the operand's own number of
        // decimals is kept.
        const auto value = static_cast<uint64_t>(FixedOf(AOperand));
        PutFixed(AResult, static_cast<int64_t>(minus ? 0u - value : value), AOperand->DataDecimals);
        break;
    }
    default:
        break;
    }
}

// The order of the steps is the rule set: comparisons, AND and OR, and concatenation each treat
// NULL in their own way, so they come before the general test that makes arithmetic on NULL give
// NULL. Combinations without a rule return with the result unwritten.
void EvaluateBinaryOperation(TOSPRAXExprOperator AOperator, const TOSPRAXExprToken* ALeft,
                             const TOSPRAXExprToken* ARight, TOSPRAXExprToken* AResult, uint32_t ALocaleID)
{
    TBooleanResult guard(AResult);
    const bool leftNull = ALeft->IsNull;
    const bool rightNull = ARight->IsNull;
    if (IsComparison(AOperator)) {
        // An ordered comparison of a string goes to the text comparison, a NULL text reading as "".
        if (AOperator != eoEQ && AOperator != eoNE && IsStringOrBlob(ALeft->DataType)) {
            // An untyped right operand is accepted for >= and <= but not for > and <, which leave
            // the result as it was.
            if (IsStringOrBlob(ARight->DataType) ||
                ((AOperator == eoGE || AOperator == eoLE) && ARight->DataType == fdtUnknown))
                PutBoolean(AResult, Outcome(AOperator, CompareTexts(ALeft, ARight, ALocaleID, false, 0)));
            return;
        }
        // = and <> on strings also arrive here, so a NULL string is settled by the NULL rule and
        // not read as an empty text.
        if (leftNull || rightNull) {
            PutBoolean(AResult, NullOutcome(AOperator, leftNull && rightNull));
            return;
        }
        int sign = 0;
        // The sign counts only when ComparePair reports a rule for the pair; the 0 it starts with
        // would otherwise read as equality.
        if (ComparePair(AOperator, ALeft, ARight, ALocaleID, sign))
            PutBoolean(AResult, Outcome(AOperator, sign));
        return;
    }
    switch (AOperator) {
    // AND and OR look at the stored words and not at IsNull. Any non-zero word counts as true, so
    // both forms of TRUE, 1 and 0xFFFF, work.
    case eoAND:
        PutBoolean(AResult, Get<uint16_t>(ALeft) != 0 && Get<uint16_t>(ARight) != 0);
        return;
    case eoOR:
        PutBoolean(AResult, Get<uint16_t>(ALeft) != 0 || Get<uint16_t>(ARight) != 0);
        return;
    case eoADD:
    case eoSUB:
    case eoMUL:
    case eoDIV:
    case eoMOD:
        // The arithmetic operators leave this switch to share the NULL and zero-divisor rules
        // below.
        break;
    default:
        return;
    }
    // Concatenation: no NULL rule, a NULL text reading as "".
    if (AOperator == eoADD && (IsStringOrBlob(ALeft->DataType) || IsStringOrBlob(ARight->DataType))) {
        // A string plus a number is not converted: without text on both sides nothing is written.
        if (IsStringOrBlob(ALeft->DataType) && IsStringOrBlob(ARight->DataType))
            Concatenate(ALeft, ARight, AResult);
        return;
    }
    // Must come before the zero test, so that a NULL divisor is not judged by its stored bytes.
    if (leftNull || rightNull) {
        SetNull(AResult);
        return;
    }
    // Dividing by zero yields NULL rather than an error, for integers, floats and BCD alike.
    if ((AOperator == eoDIV || AOperator == eoMOD) && IsZero(ARight)) {
        AResult->IsNull = true;
        return;
    }
    switch (AOperator) {
    case eoADD:
    case eoSUB:
        AddOrSubtract(AOperator == eoADD, ALeft, ARight, AResult);
        break;
    case eoMUL:
        Multiply(ALeft, ARight, AResult);
        break;
    case eoDIV:
        Divide(ALeft, ARight, AResult);
        break;
    // The operators were filtered above, so eoMOD is the one that arrives here.
    default:
        Modulo(ALeft, ARight, AResult);
        break;
    }
}

// Evaluates the string comparisons that reduction marks as etCOMPARE. APartialLength limits how
// much of the texts is compared, with 0 for the whole, so a prefix of "ab" comes with a length of
// 2.
void CompareStringOperation(TOSPRAXExprOperator AOperator, int32_t APartialLength, bool ACaseInsensitive,
                            const TOSPRAXExprToken* ALeft, const TOSPRAXExprToken* ARight, TOSPRAXExprToken* AResult,
                            uint32_t ALocaleID)
{
    TBooleanResult guard(AResult);
    if (AOperator != eoEQ && AOperator != eoNE)
        return;
    // The same NULL rule as for plain comparisons, applied before any text is read: two NULLs are
    // equal, and a NULL differs from any text.
    if (ALeft->IsNull || ARight->IsNull) {
        PutBoolean(AResult, NullOutcome(AOperator, ALeft->IsNull && ARight->IsNull));
        return;
    }
    bool equal;
    // Neither operand is NULL at this point, so an untyped operand on either side comes out as not
    // equal.
    if (ALeft->DataType == fdtUnknown)
        equal = ARight->IsNull;
    else if (ARight->DataType == fdtUnknown && IsStringOrBlob(ALeft->DataType))
        equal = ALeft->IsNull;
    else if (IsStringOrBlob(ALeft->DataType) && IsStringOrBlob(ARight->DataType))
        equal = CompareTexts(ALeft, ARight, ALocaleID, ACaseInsensitive, APartialLength) == 0;
    else
        return;
    // Reached when one of the rules above set "equal"; any other pair of types has returned with
    // the result unwritten.
    PutBoolean(AResult, AOperator == eoEQ ? equal : !equal);
}

} // namespace osprax
