// ISAM base library: SQL type names, plan texts, key encoders, comparison helpers, number text and its validity
// tests, fixed point, BCD and rounding.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/cvnexception.h"
#include "osprax/lib/ospraxlb.h"

namespace osprax {

// ROUND and TRUNCATE of floats work in the x87 extended format.
static_assert(std::numeric_limits<long double>::digits == 64, "extended precision needs a 64-bit mantissa");

// ---- Type names and plan texts ----------------------------------------------------------------------------------

std::string DataTypeToSQLStr(uint8_t ADataType, uint8_t ASubType, int32_t ASize, int32_t AScale)
{
    switch (ADataType) {
    case fdtString:
        // A text size counts one more than the declared length, so a size of 21 prints as
        // CHAR(20). BYTES and VARBYTES below print their size unreduced.
        if (ASubType == fstFixedChar)
            return "CHAR(" + std::to_string(ASize - 1) + ")";
        if (ASubType == fstWideChar)
            return "WIDECHAR(" + std::to_string(ASize - 1) + ")";
        if (ASubType == fstGUID)
            return "GUID";
        return "VARCHAR(" + std::to_string(ASize - 1) + ")";
    case fdtDate:
        return "DATE";
    case fdtBlob:
        if (ASubType == fstMemo)
            return "MEMO";
        if (ASubType == fstGraphic)
            return "GRAPHIC";
        return "BLOB";
    case fdtBoolean:
        return "BOOLEAN";
    case fdtSmallInt:
        return "SMALLINT";
    case fdtInteger:
        return ASubType == fstAutoInc ? "AUTOINC" : "INTEGER";
    case fdtFloat:
        return ASubType == fstCurrency ? "MONEY" : "FLOAT";
    case fdtBCD:
        // The precision is always written as 0.
        return "DECIMAL(0," + std::to_string(AScale) + ")";
    case fdtBytes:
        return "BYTES(" + std::to_string(ASize) + ")";
    case fdtTime:
        return "TIME";
    case fdtTimestamp:
        return "TIMESTAMP";
    case fdtWord:
        return "WORD";
    case fdtVarBytes:
        return "VARBYTES(" + std::to_string(ASize) + ")";
    case fdtLargeInt:
        return "LARGEINT";
    // A code that matches no case gives an empty text rather than an error, so a caller that must
    // tell the difference has to test for it.
    default:
        return {};
    }
}

std::string OptimizeLevelToStr(TOSPRAXOptimizeLevel ALevel)
{
    switch (ALevel) {
    case olNone:
        return "UN-OPTIMIZED";
    case olPartial:
        return "PARTIALLY-OPTIMIZED";
    case olFull:
        return "OPTIMIZED";
    }
    return {};
}

std::string JoinTypeToStr(TOSPRAXJoinType AJoinType)
{
    switch (AJoinType) {
    case jtNone:
        return "CARTESIAN JOIN";
    case jtInner:
        return "INNER JOIN";
    case jtLeftOuter:
        return "LEFT OUTER JOIN";
    default:
        return {};
    }
}

std::string MergeTypeToStr(TOSPRAXMergeType AMergeType)
{
    switch (AMergeType) {
    case mtUnion:
        return "UNION";
    case mtUnionAll:
        return "UNION ALL";
    case mtIntersect:
        return "INTERSECT";
    case mtIntersectAll:
        return "INTERSECT ALL";
    case mtExcept:
        return "EXCEPT";
    case mtExceptAll:
        return "EXCEPT ALL";
    default:
        return {};
    }
}

// ---- Key encoders -------------------------------------------------------------------------------------------------

namespace {

// The most significant byte goes first, so comparing keys byte by byte gives the same order as
// comparing the unsigned numbers: 0x0102 in two bytes is stored as 01 02. Bits above ABytes are
// dropped.
void PutBigEndian(uint64_t AValue, int ABytes, uint8_t* ADest)
{
    for (int i = ABytes - 1; i >= 0; --i) {
        ADest[i] = static_cast<uint8_t>(AValue);
        AValue >>= 8;
    }
}

} // namespace

// Flipping the sign bit moves the signed range onto the unsigned one in order: INT32_MIN becomes
// 00000000, -1 becomes 7FFFFFFF and 0 becomes 80000000. Without it negative values would sort
// after the positive ones.
void IntegerToKey(int32_t AValue, uint8_t* ADest)
{
    PutBigEndian(static_cast<uint32_t>(AValue) ^ 0x80000000u, 4, ADest);
}

void SmallIntToKey(int16_t AValue, uint8_t* ADest)
{
    PutBigEndian(static_cast<uint16_t>(AValue) ^ 0x8000u, 2, ADest);
}

void LargeIntToKey(int64_t AValue, uint8_t* ADest)
{
    PutBigEndian(static_cast<uint64_t>(AValue) ^ 0x8000000000000000ull, 8, ADest);
}

// The scale of the fixed-point value is the same for all amounts, so the order of the scaled
// integers is the order of the amounts.
void CurrencyToKey(int64_t AValue, uint8_t* ADest)
{
    LargeIntToKey(AValue, ADest);
}

// An unsigned value already sorts correctly in big-endian form, so no bit is flipped here.
void WordToKey(uint16_t AValue, uint8_t* ADest)
{
    PutBigEndian(AValue, 2, ADest);
}

// Positive doubles sort by their bit pattern and only need the sign bit set to stand above the
// negatives. Negative ones sort backwards, so all their bits are inverted: -2.0 gives
// 3FFFFFFFFFFFFFFF, -1.0 gives 400FFFFFFFFFFFFF and 1.0 gives BFF0000000000000. A NaN is not below
// 0, takes the second branch and sorts above infinity.
void FloatToKey(double AValue, uint8_t* ADest)
{
    uint64_t bits;
    std::memcpy(&bits, &AValue, sizeof(bits));
    if (AValue < 0)
        bits = ~bits;
    else
        bits |= 0x8000000000000000ull; // 0 and -0 give the same key
    PutBigEndian(bits, 8, ADest);
}

// The count stops at 254 even when more bytes agree, so the result fits in one byte. A count of
// zero or less gives 0 without reading either buffer.
int CommonPrefixLength(const uint8_t* A, const uint8_t* B, int ACount)
{
    const int limit = ACount < 254 ? ACount : 254;
    int n = 0;
    while (n < limit && A[n] == B[n])
        ++n;
    return n;
}

// ALast points at the last byte, not the first, and the scan runs towards lower addresses, so
// ACount bytes ending at ALast must be readable. For 41 00 00 the result is 2.
int TrailingZeroCount(const uint8_t* ALast, int ACount)
{
    const int limit = ACount < 254 ? ACount : 254;
    int n = 0;
    while (n < limit && *(ALast - n) == 0)
        ++n;
    return n;
}

// ---- Comparison and small helpers -------------------------------------------------------------------------------

int CompareBytes(const void* A, const void* B, uint16_t ACount, bool ADescending)
{
    // A missing first value ranks above the other one, and ADescending does not turn that round.
    if (A == nullptr)
        return 1;
    // Only the sign of the memcmp result is defined, so it is reduced to -1, 0 or 1 before the
    // descending order negates it.
    const int result = ACount == 0 ? 0 : std::memcmp(A, B, ACount);
    if (result == 0)
        return 0;
    const int sign = result > 0 ? 1 : -1;
    return ADescending ? -sign : sign;
}

int CompareSign(int64_t AValue)
{
    return AValue > 0 ? 1 : (AValue < 0 ? -1 : 0);
}

// INT32_MIN has no positive counterpart in 32 bits and negating it would overflow, so the result
// saturates at INT32_MAX.
int32_t NegateInteger(int32_t AValue)
{
    return AValue == INT32_MIN ? INT32_MAX : -AValue;
}

// After INT32_MAX comes 1, so a counter that starts at 1 or above never turns 0 or negative.
int32_t IncWrap(int32_t AValue)
{
    return AValue == INT32_MAX ? 1 : AValue + 1;
}

// Masking with 31 keeps the shift count below the width of the type, since a larger shift is
// undefined. Bit 32 therefore addresses bit 0 again, here as in SetBitState.
bool IsBitSet(int32_t AValue, int ABit)
{
    return (static_cast<uint32_t>(AValue) >> (ABit & 31)) & 1u;
}

void SetBitState(int32_t& AValue, int ABit, bool AState)
{
    const uint32_t mask = 1u << (ABit & 31);
    const uint32_t value = static_cast<uint32_t>(AValue);
    AValue = static_cast<int32_t>(AState ? (value | mask) : (value & ~mask));
}

void ZeroBytes(void* ABuffer, uint8_t ACount)
{
    if (ACount > 0)
        std::memset(ABuffer, 0, ACount);
}

int32_t MaxInteger(int32_t A, int32_t B) { return A > B ? A : B; }
int32_t MinInteger(int32_t A, int32_t B) { return A < B ? A : B; }
int64_t MaxLargeInt(int64_t A, int64_t B) { return A > B ? A : B; }
int64_t MinLargeInt(int64_t A, int64_t B) { return A < B ? A : B; }
uint16_t MaxWord(uint16_t A, uint16_t B) { return A > B ? A : B; }
uint16_t MinWord(uint16_t A, uint16_t B) { return A < B ? A : B; }
int16_t MaxSmallInt(int16_t A, int16_t B) { return A > B ? A : B; }
int16_t MinSmallInt(int16_t A, int16_t B) { return A < B ? A : B; }
uint8_t MaxByte(uint8_t A, uint8_t B) { return A > B ? A : B; }
uint8_t MinByte(uint8_t A, uint8_t B) { return A < B ? A : B; }
int64_t MaxCurr(int64_t A, int64_t B) { return A > B ? A : B; }
int64_t MinCurr(int64_t A, int64_t B) { return A < B ? A : B; }
// A comparison with NaN is false, so this function and MinFloat return B whenever either argument
// is NaN.
double MaxFloat(double A, double B) { return A > B ? A : B; }
double MinFloat(double A, double B) { return A < B ? A : B; }

// ---- Number text ------------------------------------------------------------------------------------------------

std::string IntToAnsiStr(int32_t AValue)
{
    return std::to_string(AValue);
}

std::string Int64ToAnsiStr(int64_t AValue)
{
    return std::to_string(AValue);
}

namespace {

// Decimal or "$"-hexadecimal text of a 64-bit integer; false for other text and for values beyond 64 bits.
bool TryAnsiToInt64(std::string_view AText, int64_t& AValue)
{
    try {
        return TryParseInteger(ASCIIToString(AText), AValue);
    } catch (const EConvertError&) {
        return false;
    }
}

bool TryAnsiToInt32(std::string_view AText, int32_t& AValue)
{
    // The text is parsed at 64 bits first, so that 3000000000 is refused instead of being cut down
    // to a wrong 32-bit value. AValue is left alone on failure.
    int64_t value = 0;
    if (!TryAnsiToInt64(AText, value) || value < INT32_MIN || value > INT32_MAX)
        return false;
    AValue = static_cast<int32_t>(value);
    return true;
}

} // namespace

int32_t AnsiStrToInt(std::string_view AText)
{
    int32_t value = 0;
    if (!TryAnsiToInt32(AText, value))
        throw EConvertError(u"'%s' is not a valid integer value", {AnsiToUnicode(AText)});
    return value;
}

std::string FloatToLocalStr(double AValue)
{
    return StringToAnsi(FloatToInvariantStr(AValue));
}

bool IsValidWordStr(std::string_view AText)
{
    int32_t value = 0;
    // The range is tested on the 32-bit value before any narrowing, so 65536 and -1 are refused
    // rather than wrapped.
    return TryAnsiToInt32(AText, value) && value >= 0 && value <= 65535;
}

bool IsValidIntegerStr(std::string_view AText)
{
    int32_t value = 0;
    return TryAnsiToInt32(AText, value);
}

bool IsValidSmallIntStr(std::string_view AText)
{
    int32_t value = 0;
    return TryAnsiToInt32(AText, value) && value >= -32768 && value <= 32767;
}

bool IsValidLargeIntStr(std::string_view AText)
{
    int64_t value = 0;
    return TryAnsiToInt64(AText, value);
}

bool IsValidBooleanStr(std::string_view AText)
{
    bool value = false;
    return TryParseBoolean(ASCIIToString(AText), value);
}

bool IsValidFloatStr(std::string_view AText)
{
    double value = 0;
    return TryParseFloat(ASCIIToString(AText), value);
}

bool IsValidCurrStr(std::string_view AText)
{
    Currency value;
    try {
        return TryParseCurrency(ASCIIToString(AText), value);
    } catch (const EConvertError&) {
        return false;
    }
}

// ---- Fixed point, BCD and rounding --------------------------------------------------------------------------------

void CurrToBCDValue(int ADecimals, TBcd& ABCD, int64_t AValue)
{
    // The digits are ORed into ABCD.Fraction below, so the target must be reset first or old
    // digits would mix with the new ones.
    ABCD = TBcd();
    if (ADecimals < 0)
        ADecimals = 0;
    else if (ADecimals > 4)
        ADecimals = 4;
    // The platform writes the fewest digits; fields store 32, the leading ones zero.
    const TBcd value = CurrencyToBcd(Currency(AValue), 32, ADecimals);
    // The digits are moved to the right end of the 32 positions. With a precision of 5 the shift
    // is 27, so digit 0 lands at position 27, the low half of byte 13. Even positions are the high
    // half of a byte, odd ones the low half.
    const int shift = 32 - value.Precision;
    ABCD.Precision = 32;
    ABCD.SignSpecialPlaces = value.SignSpecialPlaces;
    for (int i = 0; i < value.Precision; ++i) {
        const int digit = (value.Fraction[i / 2] >> (i % 2 == 0 ? 4 : 0)) & 15;
        const int at = i + shift;
        ABCD.Fraction[at / 2] = static_cast<uint8_t>(ABCD.Fraction[at / 2] | (digit << (at % 2 == 0 ? 4 : 0)));
    }
}

int64_t BCDValueToCurr(const TBcd& ABCD)
{
    // A BCD without digits counts as zero and does not reach the conversion.
    if (ABCD.Precision == 0)
        return 0;
    return BcdToCurrency(ABCD).Scaled;
}

// The last decimal digit of APacked gives the number of decimals and the digits before it are the
// number. So 12342 is read as 1234 with 2 decimals, becomes the text "12.34" and is returned
// scaled as 123400.
int64_t OldBCDToCurr(int64_t APacked)
{
    std::string digits = std::to_string(APacked);
    bool negative = false;
    if (!digits.empty() && digits[0] == '-') {
        negative = true;
        digits.erase(0, 1);
    }
    const size_t decimals = static_cast<size_t>(digits.back() - '0');
    digits.pop_back();
    // Leading zeros are added until there are as many digits as decimals: 53 leaves "5" with 3
    // decimals, which becomes "005" and then "0.005". The subtraction for the split below would
    // underflow without this.
    if (digits.size() < decimals)
        digits.insert(0, decimals - digits.size(), '0');
    std::string text;
    if (decimals == 0) {
        // APacked 0 leaves no digits once the count is taken off, hence the literal "0".
        text = digits.empty() ? "0" : digits;
    } else {
        const size_t split = digits.size() - decimals;
        text = (split == 0 ? "0" : digits.substr(0, split)) + "." + digits.substr(split);
    }
    if (negative)
        text.insert(0, "-");
    Currency value;
    bool ok = false;
    try {
        ok = TryParseCurrency(ASCIIToString(text), value);
    } catch (const EConvertError&) {
        ok = false;
    }
    if (!ok)
        throw EConvertError(u"'%s' is not a valid currency value", {ASCIIToString(text)});
    return value.Scaled;
}

namespace {

// The result is exact for the exponents passed here, since ClampDecimals stops at 20 and powers of
// ten up to 10^27 fit a 64-bit mantissa.
long double PowerOf10(int AExponent)
{
    long double result = 1;
    for (int i = 0; i < AExponent; ++i)
        result *= 10;
    return result;
}

// The callers pass 0 to 4, far from the point where the product would overflow.
int64_t PowerOf10Int(int AExponent)
{
    int64_t result = 1;
    for (int i = 0; i < AExponent; ++i)
        result *= 10;
    return result;
}

int ClampDecimals(int ADecimals, int AMaximum)
{
    return ADecimals < 0 ? 0 : (ADecimals > AMaximum ? AMaximum : ADecimals);
}

// The value arrives in 128 bits so that an overflow can still be seen before it is narrowed.
int64_t CheckedCurr(__int128 AValue)
{
    if (AValue > INT64_MAX || AValue < INT64_MIN)
        throw EConvertError(String(u"Currency value out of range"));
    return static_cast<int64_t>(AValue);
}

} // namespace

// Halves are rounded away from zero by adding 0.5 with the sign of the value and cutting off the
// fraction: 0.25 to one place is 2.5, then 3, then 0.3, and -0.25 gives -0.3.
double RoundFloat(int ADecimals, double AValue)
{
    if (AValue == 0 || !std::isfinite(AValue))
        return AValue;
    ADecimals = ClampDecimals(ADecimals, 20);
    const long double value = AValue;
    if (ADecimals == 0)
        return static_cast<double>(truncl(value > 0 ? value + 0.5L : value - 0.5L));
    const long double power = PowerOf10(ADecimals);
    const long double scaled = value * power;
    return static_cast<double>(truncl(value > 0 ? scaled + 0.5L : scaled - 0.5L) / power);
}

double TruncateFloat(int ADecimals, double AValue)
{
    if (AValue == 0 || !std::isfinite(AValue))
        return AValue;
    ADecimals = ClampDecimals(ADecimals, 20);
    if (ADecimals == 0)
        return std::trunc(AValue);
    const long double power = PowerOf10(ADecimals);
    // The cut goes towards zero for both signs: -0.27 to one place becomes -2.7, then -2, then
    // -0.2.
    return static_cast<double>(truncl(static_cast<long double>(AValue) * power) / power);
}

// The fixed-point routines keep exactly to decimal arithmetic: the value scaled to the wanted places is rounded (or
// truncated) and scaled back, in integers, so that no value of the 64-bit range loses digits on the way.
int64_t RoundCurr(int ADecimals, int64_t AValue)
{
    if (AValue == 0)
        return 0;
    // Values carry four decimals, so unit is the weight of the last place kept. Rounding 12350
    // (1.2350) to 2 places gives unit 100, quotient 123 and remainder 50; twice the remainder
    // reaches the unit, so the result is 12400.
    const int64_t unit = PowerOf10Int(4 - ClampDecimals(ADecimals, 4));
    __int128 quotient = AValue / unit;
    const int64_t remainder = AValue % unit;
    const int64_t magnitude = remainder < 0 ? -remainder : remainder;
    if (unit > 1 && magnitude * 2 >= unit)
        quotient += AValue > 0 ? 1 : -1;
    // Rounding up near the end of the range can leave 64 bits: INT64_MAX to 0 places becomes
    // 9223372036854780000 and raises an error.
    return CheckedCurr(quotient * unit);
}

int64_t TruncateCurr(int ADecimals, int64_t AValue)
{
    const int64_t unit = PowerOf10Int(4 - ClampDecimals(ADecimals, 4));
    // Truncation never increases the magnitude, so unlike RoundCurr it needs no range check.
    return (AValue / unit) * unit;
}

// For the fixed-width types these sizes agree with ResultSize in the verifier, so a change on one
// side has to be made on the other. Blobs differ: they get the string default here and 8 there.
uint16_t GetDefaultDataSize(uint8_t ADataType, uint8_t ASubType)
{
    switch (ADataType) {
    case fdtString:
        if (ASubType == fstWideChar)
            return DefaultWideStringSize;
        if (ASubType == fstGUID)
            return DefaultGUIDSize;
        return DefaultStringSize;
    case fdtBlob:
    case fdtBytes:
    case fdtVarBytes:
        return DefaultStringSize;
    case fdtDate:
    case fdtInteger:
    case fdtTime:
        return 4;
    case fdtBoolean:
    case fdtSmallInt:
    case fdtWord:
        return 2;
    case fdtFloat:
    case fdtTimestamp:
    case fdtLargeInt:
        return 8;
    case fdtBCD:
        return BCDSize;
    default:
        return 0;
    }
}

} // namespace osprax
