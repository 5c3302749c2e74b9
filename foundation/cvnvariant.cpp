// Variant values: construction, typed reads with their conversions, type changes and comparison.
#include "foundation/cvnvariant.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>

#include "foundation/cvntime.h"

namespace {

// Both powers of two are exact as doubles, while the largest Int64 and UInt64 are not, so the
// range checks below use them as exclusive upper bounds.
constexpr double TwoTo63 = 9223372036854775808.0;
constexpr double TwoTo64 = 18446744073709551616.0;

// Nearest integer, halves to even; false when not finite or outside the Int64 range.
bool RoundToInt64(double AValue, int64_t& AResult)
{
    // nearbyint follows the current rounding mode, by default halves to even: 2.5 gives 2 and 3.5
    // gives 4.
    const double r = std::nearbyint(AValue);
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // rejected too. The check must precede the cast, which is undefined for a value outside the
    // range.
    if (!(r >= -TwoTo63 && r < TwoTo63))
        return false;
    AResult = static_cast<int64_t>(r);
    return true;
}

bool RoundToUInt64(double AValue, uint64_t& AResult)
{
    const double r = std::nearbyint(AValue);
    // A small negative value can still pass: -0.4 rounds to -0.0, which compares equal to 0 and
    // yields 0, while -0.6 rounds to -1 and fails.
    if (!(r >= 0 && r < TwoTo64))
        return false;
    AResult = static_cast<uint64_t>(r);
    return true;
}

// Scaled currency to its integer, halves to even.
int64_t CurrencyToInt64(int64_t AScaled)
{
    // Division truncates towards zero and the remainder takes the sign of the amount, hence the
    // two mirrored branches below. With a scale of 10000, 25000 gives q = 2 and r = 5000 and stays
    // at 2, because q is even; 35000 gives q = 3 and moves to 4; -35000 gives -3 and moves to -4.
    int64_t q = AScaled / Currency::Scale;
    const int64_t r = AScaled % Currency::Scale;
    const int64_t half = Currency::Scale / 2;
    if (r > half || (r == half && (q & 1)))
        ++q;
    else if (r < -half || (r == -half && (q & 1)))
        --q;
    return q;
}

// Accepts nothing but digits, without sign, blanks or fraction, and covers the full UInt64 range,
// including the values above the Int64 maximum.
bool ParseUInt64(std::u16string_view AText, uint64_t& AValue)
{
    std::string ascii;
    for (char16_t c : AText) {
        if (c < u'0' || c > u'9')
            return false;
        ascii.push_back(static_cast<char>(c));
    }
    if (ascii.empty())
        return false;
    // A number above 2^64 - 1 comes back with an error code, so overflow answers false instead of
    // wrapping.
    const auto res = std::from_chars(ascii.data(), ascii.data() + ascii.size(), AValue);
    return res.ec == std::errc() && res.ptr == ascii.data() + ascii.size();
}

// "yyyy-mm-dd", optionally followed by " " or "T" and "hh:nn", "hh:nn:ss" or "hh:nn:ss.zzz".
bool TryParseDateText(std::u16string_view AText, double& AValue)
{
    // Reads exactly ACount digits at APos. It checks the length itself, so callers may pass a
    // position at or beyond the end of the text and simply get false.
    auto number = [&](size_t APos, size_t ACount, int& AResult) {
        if (APos + ACount > AText.size())
            return false;
        AResult = 0;
        for (size_t i = APos; i < APos + ACount; ++i) {
            if (AText[i] < u'0' || AText[i] > u'9')
                return false;
            AResult = AResult * 10 + (AText[i] - u'0');
        }
        return true;
    };
    int year, month, day, hour = 0, minute = 0, second = 0, ms = 0;
    // The length test comes first because the separators at 4 and 7 are indexed directly.
    if (AText.size() < 10 || !number(0, 4, year) || AText[4] != u'-' || !number(5, 2, month) || AText[7] != u'-' ||
        !number(8, 2, day))
        return false;
    // p marks the end of what has been accepted: 10 after the date, 16 after "hh:nn", 19 after the
    // seconds and 23 after the milliseconds. The text may end at any of these points and nowhere
    // else.
    size_t p = 10;
    if (p < AText.size()) {
        if ((AText[p] != u' ' && AText[p] != u'T') || !number(p + 1, 2, hour) || p + 3 >= AText.size() ||
            AText[p + 3] != u':' || !number(p + 4, 2, minute))
            return false;
        p += 6;
        if (p < AText.size()) {
            if (AText[p] != u':' || !number(p + 1, 2, second))
                return false;
            p += 3;
            if (p < AText.size()) {
                // The fraction must be exactly three digits and end the text, so ".5" and ".1234"
                // are both refused.
                if (AText[p] != u'.' || !number(p + 1, 3, ms) || p + 4 != AText.size())
                    return false;
                p += 4;
            }
        }
    }
    double date, time;
    if (p != AText.size() || !TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, ms, time))
        return false;
    // The scale is linear on both sides of day 0, so the time of day is added even to a negative
    // date: noon on 1899-12-29 is -1 + 0.5 = -0.5.
    AValue = date + time;
    return true;
}

// Writes the form that TryParseDateText reads, leaving out a midnight time and zero milliseconds.
// Only years of four digits without a sign can be read back. An EConvertError from the decoding
// passes through to AsString, which turns it into a cast error.
String DateText(double AValue)
{
    int year, month, day, hour, minute, second, ms;
    DecodeDateTime(AValue, year, month, day, hour, minute, second, ms);
    auto pad = [](int AValue, size_t ADigits) {
        // Widening before the negation keeps the smallest int from overflowing. The zeros are
        // filled in before the sign is added, so -5 at four digits becomes "-0005".
        String text = IntToStr(AValue < 0 ? -static_cast<int64_t>(AValue) : AValue);
        if (text.size() < ADigits)
            text.insert(0, ADigits - text.size(), u'0');
        return AValue < 0 ? u"-" + text : text;
    };
    String text = pad(year, 4) + u"-" + pad(month, 2) + u"-" + pad(day, 2);
    if (hour != 0 || minute != 0 || second != 0 || ms != 0) {
        text += u" " + pad(hour, 2) + u":" + pad(minute, 2) + u":" + pad(second, 2);
        if (ms != 0)
            text += u"." + pad(ms, 3);
    }
    return text;
}

// The shortest text that reads back as the same single, as a double, so that 1.1f shows as "1.1".
double SingleAsShortestDouble(float AValue)
{
    if (!std::isfinite(AValue))
        return AValue;
    char buffer[64];
    // Formatting the float itself yields the few digits that identify it; widening 1.1f directly
    // would show the digits of 1.10000002384... instead. The buffer is not null-terminated, so
    // res.ptr marks its end for the read back.
    const auto res = std::to_chars(buffer, buffer + sizeof(buffer), AValue);
    double value = AValue;
    std::from_chars(buffer, res.ptr, value);
    return value;
}

} // namespace

// ---- Construction ---------------------------------------------------------------------------------------------------

Variant::Variant(bool AValue) : FType(varBoolean), FInt(AValue ? 1 : 0) {}
// Integers of every width share FInt, and FType alone records the original width and signedness.
Variant::Variant(int8_t AValue) : FType(varShortInt), FInt(AValue) {}
Variant::Variant(uint8_t AValue) : FType(varByte), FInt(AValue) {}
Variant::Variant(int16_t AValue) : FType(varSmallint), FInt(AValue) {}
Variant::Variant(uint16_t AValue) : FType(varWord), FInt(AValue) {}
Variant::Variant(int32_t AValue) : FType(varInteger), FInt(AValue) {}
Variant::Variant(uint32_t AValue) : FType(varLongWord), FInt(AValue) {}
Variant::Variant(long AValue) : FType(varInt64), FInt(AValue) {}
// The bits are kept in the signed FInt, so a value above the Int64 maximum appears there as
// negative. Code that reads FInt has to look for varUInt64 and cast back.
Variant::Variant(unsigned long AValue) : FType(varUInt64), FInt(static_cast<int64_t>(AValue)) {}
Variant::Variant(long long AValue) : FType(varInt64), FInt(AValue) {}
Variant::Variant(unsigned long long AValue) : FType(varUInt64), FInt(static_cast<int64_t>(AValue)) {}
Variant::Variant(float AValue) : FType(varSingle), FFloat(AValue) {}
Variant::Variant(double AValue) : FType(varDouble), FFloat(AValue) {}
// FInt holds the scaled amount, not whole units, so it must not be read as a plain integer.
Variant::Variant(Currency AValue) : FType(varCurrency), FInt(AValue.Scaled) {}
Variant::Variant(String AValue) : FType(varUString), FText(std::move(AValue)) {}
// A null pointer becomes an empty string, not a Null variant.
Variant::Variant(const char16_t* AValue) : FType(varUString), FText(AValue ? AValue : u"") {}
Variant::Variant(std::u16string_view AValue) : FType(varUString), FText(AValue) {}

// Null differs from Empty when read: the typed reads raise a cast error for Null, but give zero,
// false or an empty text for Empty.
Variant Variant::Null()
{
    Variant v;
    v.FType = varNull;
    return v;
}

// A date shares FFloat with the floating-point types, so only FType tells it from a Double. The
// value is not checked here; one out of range shows up later, in AsString or AsMilliseconds.
Variant Variant::FromDateTime(double ADateTime)
{
    Variant v;
    v.FType = varDate;
    v.FFloat = ADateTime;
    return v;
}

Variant Variant::FromMilliseconds(int64_t AMilliseconds) { return FromDateTime(MillisecondsToDateTime(AMilliseconds)); }

Variant Variant::FromOleStr(String AValue)
{
    Variant v(std::move(AValue));
    v.FType = varOleStr;
    return v;
}

// This is the one string kind held in FAnsi; the other two use FText.
Variant Variant::FromAnsiString(AnsiString AValue)
{
    Variant v;
    v.FType = varString;
    v.FAnsi = std::move(AValue);
    return v;
}

// ---- Kinds ----------------------------------------------------------------------------------------------------------

bool Variant::IsOrdinal() const
{
    // Boolean is not counted although it also lives in FInt, so callers that accept it must test
    // for it separately.
    switch (FType) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
        return true;
    default:
        return false;
    }
}

// Currency counts as a float here but is stored scaled in FInt, so a true answer does not mean
// that FFloat holds the value. Dates are not included.
bool Variant::IsFloat() const { return FType == varSingle || FType == varDouble || FType == varCurrency; }

bool Variant::IsStr() const { return FType == varOleStr || FType == varString || FType == varUString; }

String Variant::TypeName(TVarType AVarType)
{
    switch (AVarType) {
    case varEmpty: return u"Empty";
    case varNull: return u"Null";
    case varSmallint: return u"Smallint";
    case varInteger: return u"Integer";
    case varSingle: return u"Single";
    case varDouble: return u"Double";
    case varCurrency: return u"Currency";
    case varDate: return u"Date";
    case varOleStr: return u"OleStr";
    case varBoolean: return u"Boolean";
    case varShortInt: return u"ShortInt";
    case varByte: return u"Byte";
    case varWord: return u"Word";
    case varLongWord: return u"LongWord";
    case varInt64: return u"Int64";
    case varUInt64: return u"UInt64";
    case varString: return u"String";
    case varUString: return u"UnicodeString";
    default: return IntToStr(AVarType);
    }
}

// Always throws. Reads built on another read catch its cast error and call this again, so that the
// message names the type the caller asked for: AsInteger on "abc" reports Integer, not Int64.
void Variant::RaiseCast(TVarType ATarget) const
{
    throw EVariantTypeCastError(FormatMessageParams(u"Could not convert variant of type (%s) into type (%s)",
                                                    {TypeName(FType), TypeName(ATarget)}));
}

// Valid only for numeric, Boolean and date types; for a string it would return an unrelated FInt.
// Integers beyond 2^53 may lose their lowest digits.
double Variant::NumberAsDouble() const
{
    if (FType == varUInt64)
        return static_cast<double>(static_cast<uint64_t>(FInt));
    if (FType == varCurrency)
        return Currency(FInt).ToDouble();
    if (FType == varSingle || FType == varDouble || FType == varDate)
        return FFloat;
    return static_cast<double>(FInt);
}

// ---- Typed reads ----------------------------------------------------------------------------------------------------

String Variant::AsString() const
{
    switch (FType) {
    case varEmpty:
        return {};
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
        return IntToStr(FInt);
    case varUInt64:
        return ASCIIToString(std::to_string(static_cast<uint64_t>(FInt)));
    case varSingle:
        return FloatToInvariantStr(SingleAsShortestDouble(static_cast<float>(FFloat)));
    case varDouble:
        return FloatToInvariantStr(FFloat);
    case varCurrency:
        return CurrencyToStr(Currency(FInt), 0);
    case varDate:
        // A date that cannot be decoded must surface as a cast error, like every other failed read
        // here.
        try {
            return DateText(FFloat);
        } catch (const EConvertError&) {
            RaiseCast(varUString);
        }
    case varBoolean:
        return BooleanToStr(FInt != 0);
    case varOleStr:
    case varUString:
        return FText;
    case varString:
        return AnsiToString(FAnsi);
    default:
        RaiseCast(varUString);
    }
}

AnsiString Variant::AsAnsiString() const
{
    // Returned as stored, avoiding a round trip through UTF-16.
    if (FType == varString)
        return FAnsi;
    try {
        return StringToAnsi(AsString());
    } catch (const EVariantTypeCastError&) {
        RaiseCast(varString);
    }
}

int64_t Variant::AsInt64() const
{
    switch (FType) {
    case varEmpty:
        return 0;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varBoolean:
        return FInt;
    case varUInt64:
        // A negative FInt here means an unsigned value of 2^63 or more, which Int64 cannot hold.
        if (FInt < 0)
            RaiseCast(varInt64);
        return FInt;
    case varCurrency:
        return CurrencyToInt64(FInt);
    case varSingle:
    case varDouble:
    case varDate: {
        int64_t v;
        if (!RoundToInt64(FFloat, v))
            RaiseCast(varInt64);
        return v;
    }
    case varOleStr:
    case varUString:
    case varString: {
        const String text = TrimText(AsString());
        int64_t v = 0;
        // The integer reading comes first because it stays exact beyond 2^53. Only a text it
        // declines is read as a float and rounded, so "2.5" gives 2. An EConvertError ends the
        // read at once, without trying the float.
        try {
            if (TryParseInteger(text, v))
                return v;
        } catch (const EConvertError&) {
            RaiseCast(varInt64);
        }
        double d;
        if (TryParseFloat(text, d) && RoundToInt64(d, v))
            return v;
        RaiseCast(varInt64);
    }
    default:
        RaiseCast(varInt64);
    }
}

int32_t Variant::AsInteger() const
{
    int64_t v;
    try {
        v = AsInt64();
    } catch (const EVariantTypeCastError&) {
        RaiseCast(varInteger);
    }
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        RaiseCast(varInteger);
    return static_cast<int32_t>(v);
}

uint64_t Variant::AsUInt64() const
{
    switch (FType) {
    case varUInt64:
        return static_cast<uint64_t>(FInt);
    // Floating values are rounded straight to UInt64, since going through AsInt64 would refuse
    // those from 2^63 upwards.
    case varSingle:
    case varDouble:
    case varDate: {
        uint64_t v;
        if (!RoundToUInt64(FFloat, v))
            RaiseCast(varUInt64);
        return v;
    }
    case varOleStr:
    case varUString:
    case varString: {
        uint64_t v;
        // Plain digits are read over the whole UInt64 range. Any other text, such as one with a
        // sign or a fraction, falls through to AsInt64 and is therefore held to the Int64 range.
        if (ParseUInt64(TrimText(AsString()), v))
            return v;
        break;
    }
    default:
        break;
    }
    int64_t v;
    try {
        v = AsInt64();
    } catch (const EVariantTypeCastError&) {
        RaiseCast(varUInt64);
    }
    if (v < 0)
        RaiseCast(varUInt64);
    return static_cast<uint64_t>(v);
}

double Variant::AsDouble() const
{
    switch (FType) {
    case varEmpty:
        return 0;
    case varBoolean:
        return FInt != 0 ? 1 : 0;
    case varOleStr:
    case varUString:
    case varString: {
        double d;
        if (TryParseFloat(AsString(), d))
            return d;
        RaiseCast(varDouble);
    }
    case varNull:
        RaiseCast(varDouble);
    default:
        if (IsOrdinal() || IsFloat() || FType == varDate)
            return NumberAsDouble();
        RaiseCast(varDouble);
    }
}

bool Variant::AsBoolean() const
{
    switch (FType) {
    case varEmpty:
        return false;
    case varBoolean:
        return FInt != 0;
    case varOleStr:
    case varUString:
    case varString: {
        const String text = TrimText(AsString());
        bool b;
        // Boolean words are tried before numbers; after that any nonzero number counts as true, so
        // "0.0" is false and "2" is true.
        if (TryParseBoolean(text, b))
            return b;
        double d;
        if (TryParseFloat(text, d))
            return d != 0;
        RaiseCast(varBoolean);
    }
    case varNull:
        RaiseCast(varBoolean);
    default:
        // The scaled amount is tested without division, so even the smallest fraction of a
        // currency unit is true.
        if (IsOrdinal() || FType == varCurrency)
            return FInt != 0;
        if (FType == varSingle || FType == varDouble || FType == varDate)
            return FFloat != 0;
        RaiseCast(varBoolean);
    }
}

Currency Variant::AsCurrency() const
{
    // The largest whole amount whose scaled form still fits Int64; with a scale of 10000 that is
    // 922337203685477.
    constexpr int64_t maxUnits = std::numeric_limits<int64_t>::max() / Currency::Scale;
    switch (FType) {
    case varEmpty:
        return Currency(0);
    case varCurrency:
        return Currency(FInt);
    case varUInt64:
        // Compared as unsigned, because a value of 2^63 or more is negative in FInt and would slip
        // under a signed limit.
        if (static_cast<uint64_t>(FInt) > static_cast<uint64_t>(maxUnits))
            RaiseCast(varCurrency);
        return Currency::FromInt(FInt);
    case varSingle:
    case varDouble:
    case varDate:
        try {
            return Currency::FromDouble(FFloat);
        } catch (const EConvertError&) {
            RaiseCast(varCurrency);
        }
    case varOleStr:
    case varUString:
    case varString: {
        Currency c;
        if (TryParseCurrency(AsString(), c))
            return c;
        RaiseCast(varCurrency);
    }
    default:
        if (IsOrdinal() || FType == varBoolean) {
            if (FInt > maxUnits || FInt < -maxUnits)
                RaiseCast(varCurrency);
            return Currency::FromInt(FInt);
        }
        RaiseCast(varCurrency);
    }
}

double Variant::AsDateTime() const
{
    switch (FType) {
    case varEmpty:
        return 0;
    case varDate:
        return FFloat;
    case varOleStr:
    case varUString:
    case varString: {
        double d;
        if (TryParseDateText(TrimText(AsString()), d))
            return d;
        RaiseCast(varDate);
    }
    default:
        // A number is taken as a count of days on the date-time scale, so the integer 25569 reads
        // as 1970-01-01.
        if (IsOrdinal() || IsFloat())
            return NumberAsDouble();
        RaiseCast(varDate);
    }
}

// Numbers pass through AsDateTime and so mean days, not milliseconds: 25569 gives 0, and an Empty
// variant, read as day 0, gives -2209161600000.
int64_t Variant::AsMilliseconds() const
{
    const double d = AsDateTime();
    try {
        return DateTimeToMilliseconds(d);
    } catch (const EConvertError&) {
        RaiseCast(varDate);
    }
}

// ---- Type change ----------------------------------------------------------------------------------------------------

Variant Variant::AsType(TVarType AVarType) const
{
    if (AVarType == FType)
        return *this;
    // Shared path for the integer targets narrower than 64 bits: read as Int64, then check the
    // limits, so the casts below cannot truncate. Rounding happens before the check: for Byte,
    // 254.5 becomes 254, but 255.5 becomes 256 and raises.
    auto ranged = [this, AVarType](int64_t AMin, int64_t AMax) {
        int64_t v;
        try {
            v = AsInt64();
        } catch (const EVariantTypeCastError&) {
            RaiseCast(AVarType);
        }
        if (v < AMin || v > AMax)
            RaiseCast(AVarType);
        return v;
    };
    switch (AVarType) {
    // Empty and Null discard the value without reading it, so these two conversions succeed from
    // any type.
    case varEmpty:
        return Variant();
    case varNull:
        return Null();
    case varSmallint:
        return Variant(static_cast<int16_t>(ranged(INT16_MIN, INT16_MAX)));
    case varInteger:
        return Variant(static_cast<int32_t>(ranged(INT32_MIN, INT32_MAX)));
    case varShortInt:
        return Variant(static_cast<int8_t>(ranged(INT8_MIN, INT8_MAX)));
    case varByte:
        return Variant(static_cast<uint8_t>(ranged(0, UINT8_MAX)));
    case varWord:
        return Variant(static_cast<uint16_t>(ranged(0, UINT16_MAX)));
    case varLongWord:
        return Variant(static_cast<uint32_t>(ranged(0, UINT32_MAX)));
    case varInt64:
        return Variant(AsInt64());
    case varUInt64:
        return Variant(AsUInt64());
    case varSingle: {
        const double d = AsDouble();
        // A finite value beyond the float range has to be stopped before the cast, where it would
        // be undefined. Infinities and NaN pass through unchanged.
        if (std::isfinite(d) && std::fabs(d) > FLT_MAX)
            RaiseCast(varSingle);
        return Variant(static_cast<float>(d));
    }
    case varDouble:
        return Variant(AsDouble());
    case varCurrency:
        return Variant(AsCurrency());
    case varDate:
        return FromDateTime(AsDateTime());
    case varBoolean:
        return Variant(AsBoolean());
    case varOleStr:
        return FromOleStr(AsString());
    case varUString:
        return Variant(AsString());
    case varString:
        return FromAnsiString(AsAnsiString());
    default:
        throw EVariantTypeCastError(
            FormatMessageParams(u"Invalid variant type code (%s)", {IntToStr(static_cast<int64_t>(AVarType))}));
    }
}

// ---- Comparison -----------------------------------------------------------------------------------------------------

bool operator==(const Variant& A, const Variant& B)
{
    // Null equals Null and nothing else. The order of the tests matters: each one narrows the
    // types that the later ones must handle.
    if (A.FType == varNull || B.FType == varNull)
        return A.FType == B.FType;
    // Empty does not equal 0 or an empty string, even though the typed reads turn it into those.
    if (A.FType == varEmpty || B.FType == varEmpty)
        return A.FType == B.FType;
    // Strings are never converted to numbers here, so "1" and 1 are unequal. Strings of different
    // kinds are compared by their text.
    if (A.IsStr() || B.IsStr()) {
        if (!A.IsStr() || !B.IsStr())
            return false;
        if (A.FType == varString && B.FType == varString)
            return A.FAnsi == B.FAnsi;
        return A.AsString() == B.AsString();
    }
    // A Boolean equals only another Boolean, so true and 1 differ.
    if (A.FType == varBoolean || B.FType == varBoolean)
        return A.FType == B.FType && A.FInt == B.FInt;
    auto ordinal = [](const Variant& V) {
        // 128 bits hold both the signed and the unsigned range. An Int64 of -1 and a UInt64 of
        // 2^64 - 1 have the same bits in FInt, yet compare as different here.
        return V.FType == varUInt64 ? static_cast<__int128>(static_cast<uint64_t>(V.FInt)) : static_cast<__int128>(V.FInt);
    };
    const bool aOrdinal = A.IsOrdinal(), bOrdinal = B.IsOrdinal();
    if (aOrdinal && bOrdinal)
        return ordinal(A) == ordinal(B);
    if (A.FType == varCurrency && B.FType == varCurrency)
        return A.FInt == B.FInt;
    if (A.FType == varCurrency && bOrdinal)
        return static_cast<__int128>(A.FInt) == ordinal(B) * Currency::Scale;
    if (B.FType == varCurrency && aOrdinal)
        return static_cast<__int128>(B.FInt) == ordinal(A) * Currency::Scale;
    // At least one side is now a Single, Double or Date. A Date equals a Double with the same day
    // count, NaN equals nothing, and a large integer is rounded first, so 2^53 + 1 equals the
    // Double 2^53.
    return A.NumberAsDouble() == B.NumberAsDouble();
}
