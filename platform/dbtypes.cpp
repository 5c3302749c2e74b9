// Data-access framework, common types: field-type names and kinds, BCD conversions, the record-buffer form of field
// values and its conversions, and the byte-array stream.
#include "platform/dbtypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/cvnexception.h"
#include "foundation/cvntime.h"

namespace {

// The index is the TFieldType ordinal, so the order here must follow the enumeration exactly. A
// name missing at the end would still compile and leave a null pointer in the last slot, because
// the array length is fixed by FieldTypeCount.
const char16_t* const FieldTypeNames[FieldTypeCount] = {
    u"ftUnknown", u"ftString", u"ftSmallint", u"ftInteger", u"ftWord", u"ftBoolean", u"ftFloat", u"ftCurrency",
    u"ftBCD", u"ftDate", u"ftTime", u"ftDateTime", u"ftBytes", u"ftVarBytes", u"ftAutoInc", u"ftBlob", u"ftMemo",
    u"ftGraphic", u"ftFmtMemo", u"ftParadoxOle", u"ftDBaseOle", u"ftTypedBinary", u"ftCursor", u"ftFixedChar",
    u"ftWideString", u"ftLargeint", u"ftADT", u"ftArray", u"ftReference", u"ftDataSet", u"ftOraBlob", u"ftOraClob",
    u"ftVariant", u"ftInterface", u"ftIDispatch", u"ftGuid", u"ftTimeStamp", u"ftFMTBcd", u"ftFixedWideChar",
    u"ftWideMemo", u"ftOraTimeStamp", u"ftOraInterval", u"ftLongWord", u"ftShortint", u"ftByte", u"ftExtended",
    u"ftConnection", u"ftParams", u"ftStream", u"ftTimeStampOffset", u"ftObject", u"ftSingle"};

[[noreturn]] void RaiseBcdOverflow() { throw EConvertError(String(u"BCD overflow")); }

// ---- BCD through decimal digits ---------------------------------------------------------------------------------

struct TDecimalDigits {
    // The sign stands apart from the digits, so "-0.00" still arrives here as negative;
    // DigitsToBcd decides whether it survives.
    bool Negative = false;
    std::string Digits; // all digits, integer part first
    int Places = 0;     // how many of them follow the decimal point
};

// Packs the digits two to a byte, first digit in the high nibble. "-12.50" arrives as digits
// "1250" with Places 2 and becomes Precision 4, Fraction 0x12 0x50 and SignSpecialPlaces 0x82.
TBcd DigitsToBcd(const TDecimalDigits& ADigits)
{
    // 64 digits fill the 32 Fraction bytes, and 63 is the largest count of places that fits the
    // low six bits of SignSpecialPlaces; a larger count would spill into the flag bits.
    if (ADigits.Digits.size() > 64 || ADigits.Places > 63)
        RaiseBcdOverflow();
    TBcd bcd;
    bcd.Precision = static_cast<uint8_t>(ADigits.Digits.size());
    bool zero = true;
    for (size_t i = 0; i < ADigits.Digits.size(); ++i) {
        const uint8_t d = static_cast<uint8_t>(ADigits.Digits[i] - '0');
        zero = zero && d == 0;
        bcd.Fraction[i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? d << 4 : d);
    }
    // The sign bit is set only if some digit is non-zero, so a negative zero is stored as plain
    // zero.
    bcd.SignSpecialPlaces = static_cast<uint8_t>(ADigits.Places | (ADigits.Negative && !zero ? 0x80 : 0));
    return bcd;
}

// Fixed-point text ("-12.50") to digits, keeping every digit as written; false for anything else.
bool FixedTextToDigits(std::u16string_view AText, TDecimalDigits& ADigits)
{
    // Surrounding blanks are trimmed first; a blank inside the text fails the digit test below.
    const String text = TrimText(AText);
    size_t i = 0;
    ADigits = {};
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        ADigits.Negative = text[i++] == u'-';
    bool point = false;
    bool any = false;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i];
        // A second point does not match here and falls through to the digit test, which rejects
        // the text.
        if (c == u'.' && !point) {
            point = true;
            continue;
        }
        if (c < u'0' || c > u'9')
            return false;
        any = true;
        ADigits.Digits.push_back(static_cast<char>(c));
        if (point)
            ++ADigits.Places;
    }
    // At least one digit is required, so "", "-" and "." are refused, while ".5" and "5." are
    // accepted.
    if (!any)
        return false;
    // Leading zeros of the integer part carry nothing.
    const size_t integerLength = ADigits.Digits.size() - static_cast<size_t>(ADigits.Places);
    // Only integer zeros are removed: "007.50" becomes "750" with two places, and "0.05" becomes
    // "05" with two places. The zeros after the point have to stay, since Places counts them.
    size_t lead = 0;
    while (lead < integerLength && ADigits.Digits[lead] == '0')
        ++lead;
    ADigits.Digits.erase(0, lead);
    // An integer zero such as "000" loses every digit above. One is put back so that the value
    // keeps a Precision of at least 1.
    if (ADigits.Digits.empty())
        ADigits.Digits = "0";
    return true;
}

// Fixed-point text with exactly ADecimals places to a BCD of APrecision digits.
TBcd FixedTextToBcd(std::u16string_view AText, int APrecision, int ADecimals)
{
    // APrecision works as a limit and is not stored: the Precision of the result is the number of
    // digits in the text. With APrecision 5 and ADecimals 2, "999.99" passes and "1000.00" raises,
    // having four integer digits where three are allowed.
    TDecimalDigits digits;
    if (!FixedTextToDigits(AText, digits))
        RaiseBcdOverflow();
    const int integerDigits = static_cast<int>(digits.Digits.size()) - digits.Places;
    // A lone "0" counts as one integer digit, so without this exception zero would be refused when
    // APrecision equals ADecimals.
    const bool zeroInteger = digits.Digits == "0" && digits.Places == 0;
    if (!zeroInteger && integerDigits > APrecision - ADecimals)
        RaiseBcdOverflow();
    return DigitsToBcd(digits);
}

// Rounds the scaled currency to ADecimals places (half away from zero) and writes it as fixed-point text.
String CurrencyFixedText(Currency AValue, int ADecimals)
{
    // The scaled value carries four decimals, so nothing needs rounding here; the text is just
    // padded with zeros. For six places "1.5" gets five zeros and becomes "1.500000".
    if (ADecimals >= 4) {
        String text = CurrencyToStr(AValue, 4);
        if (text.find(u'.') == String::npos)
            text += u".";
        const size_t places = text.size() - text.find(u'.') - 1;
        text.append(static_cast<size_t>(ADecimals) - places, u'0');
        return text;
    }
    // The divisor drops the surplus decimals: 100 for two places. A scaled value of -12350
    // (-1.2350) has magnitude 12350, plus 50 gives 12400, divided by 100 gives 124, and the text
    // becomes "-1.24".
    int64_t divisor = 1;
    for (int i = ADecimals; i < 4; ++i)
        divisor *= 10;
    const bool negative = AValue.Scaled < 0;
    // The subtraction is done in unsigned arithmetic because negating the lowest 64-bit value as a
    // signed number would overflow.
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(AValue.Scaled) : static_cast<uint64_t>(AValue.Scaled);
    magnitude = (magnitude + static_cast<uint64_t>(divisor) / 2) / static_cast<uint64_t>(divisor);
    std::string digits = std::to_string(magnitude);
    if (ADecimals > 0) {
        // Zeros are inserted until one digit stands before the point. For 0.05 at two places the
        // digits "5" become "005" and then "0.05".
        if (digits.size() <= static_cast<size_t>(ADecimals))
            digits.insert(0, static_cast<size_t>(ADecimals) - digits.size() + 1, '0');
        digits.insert(digits.size() - static_cast<size_t>(ADecimals), ".");
    }
    // The sign is dropped when rounding has left zero, so the text never reads "-0.00".
    return ASCIIToString((negative && magnitude != 0 ? "-" : "") + digits);
}

// ---- Dates in the record form -------------------------------------------------------------------------------------

struct TRecordDateTime {
    int32_t Date = 0; // day number, 0001-01-01 = 1
    int32_t Time = 0; // milliseconds since midnight
};

// Splits a date-time into a day number and a time of day. The fraction of a negative date-time
// counts forward from its day, so the time is taken from the magnitude: -1.25 gives total
// -108000000, Date 693593 and Time 21600000 (06:00).
TRecordDateTime DateTimeToRecord(double ADateTime)
{
    // The bound keeps the product within 64 bits and the day number within 32 bits; NaN and
    // infinities are refused because they cannot be rounded to an integer.
    if (!std::isfinite(ADateTime) || std::fabs(ADateTime) > 3.0e6)
        throw EVariantTypeCastError(String(u"Invalid date-time value"));
    // Rounding to whole milliseconds comes before the split, so a time just short of midnight
    // carries into the next day instead of giving a Time equal to MSecsPerDay.
    const int64_t total = std::llround(ADateTime * static_cast<double>(MSecsPerDay));
    TRecordDateTime r;
    r.Date = static_cast<int32_t>(DateDelta + total / MSecsPerDay);
    r.Time = static_cast<int32_t>((total < 0 ? -total : total) % MSecsPerDay);
    return r;
}

// The reverse of DateTimeToRecord. Before day zero the time is subtracted, so Date 693593 with
// Time 21600000 gives back -1.25 and not -0.75.
double RecordToDateTime(int32_t ADate, int32_t ATime)
{
    const double date = static_cast<double>(ADate) - DateDelta;
    const double time = static_cast<double>(ATime) / static_cast<double>(MSecsPerDay);
    return date < 0 ? date - time : date + time;
}

// Builds the message for a value that does not suit the field type.
[[noreturn]] void RaiseFieldRange(const Variant& AValue, TFieldType AType)
{
    String text;
    // A value that has no text form would raise its own error while the message is being built;
    // the name of its kind is used instead, so the caller still gets the range error.
    try {
        text = AValue.AsString();
    } catch (const Exception&) {
        text = Variant::TypeName(AValue.VarType());
    }
    throw EVariantTypeCastError(
        FormatMessageParams(u"%s is not a valid value for a field of type %s", {text, FieldTypeName(AType)}));
}

// Reads the value as a 64-bit integer and checks it against the limits before FieldTypeVariant
// narrows it, so a cast there cannot wrap: 40000 for ftSmallint raises instead of becoming
// negative. AMax must not be negative, because it is compared as unsigned for varUInt64 values.
int64_t CheckedInt(const Variant& AValue, TFieldType AType, int64_t AMin, int64_t AMax)
{
    // Unsigned 64-bit values above the Int64 range are out of every range here.
    if (AValue.VarType() == varUInt64 && AValue.AsUInt64() > static_cast<uint64_t>(AMax))
        RaiseFieldRange(AValue, AType);
    const int64_t v = AValue.AsInt64();
    if (v < AMin || v > AMax)
        RaiseFieldRange(AValue, AType);
    return v;
}

// Copies the bytes of the value instead of assigning through a cast pointer, so the buffer needs
// no particular alignment. T has to be a plain type that can be copied byte by byte, and the bytes
// are in the machine's order.
template <typename T>
void Store(void* ABuffer, T AValue)
{
    std::memcpy(ABuffer, &AValue, sizeof(T));
}

// The counterpart of Store; T must be the same type that was stored, or the bytes are read with
// another size or meaning.
template <typename T>
T Load(const void* ABuffer)
{
    T v;
    std::memcpy(&v, ABuffer, sizeof(T));
    return v;
}

} // namespace

// ---- Names and kinds ------------------------------------------------------------------------------------------------

String FieldTypeName(TFieldType AType)
{
    // The enumeration's underlying type is unsigned, so the ordinal cannot be negative and the
    // upper bound is the one check needed.
    const int ordinal = static_cast<int>(AType);
    return ordinal < FieldTypeCount ? FieldTypeNames[ordinal] : FieldTypeNames[0];
}

bool IsStringFieldType(TFieldType AType)
{
    return AType == ftString || AType == ftFixedChar || AType == ftGuid || IsWideStringFieldType(AType);
}

bool IsWideStringFieldType(TFieldType AType) { return AType == ftWideString || AType == ftFixedWideChar; }

bool IsBlobFieldType(TFieldType AType)
{
    // The range test relies on the declaration order from ftBlob to ftTypedBinary; the other three
    // members lie outside that run and are tested one by one.
    return (AType >= ftBlob && AType <= ftTypedBinary) || AType == ftOraBlob || AType == ftOraClob ||
           AType == ftWideMemo;
}

bool IsMemoFieldType(TFieldType AType)
{
    return AType == ftMemo || AType == ftFmtMemo || AType == ftOraClob || AType == ftWideMemo;
}

bool IsIntegerFieldType(TFieldType AType)
{
    switch (AType) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftLongWord:
    case ftShortint:
    case ftByte:
        return true;
    default:
        return false;
    }
}

bool IsFloatFieldType(TFieldType AType)
{
    return AType == ftFloat || AType == ftCurrency || AType == ftBCD || AType == ftFMTBcd || AType == ftExtended ||
           AType == ftSingle;
}

// ---- BCD ----------------------------------------------------------------------------------------------------------

bool TryStrToBcd(std::u16string_view AText, TBcd& AValue)
{
    TDecimalDigits digits;
    // The limits of DigitsToBcd are tested beforehand, so text that is too long gives false here
    // instead of an exception. AValue is left untouched on failure.
    if (!FixedTextToDigits(AText, digits) || digits.Digits.size() > 64 || digits.Places > 63)
        return false;
    AValue = DigitsToBcd(digits);
    return true;
}

// Unpacks the nibbles to digits and splits them at the decimal point. Precision 4, Fraction 0x12
// 0x50 and SignSpecialPlaces 0x82 give "1250", then "12" and "50", and finally "-12.5".
String BcdToStr(const TBcd& AValue)
{
    // Both counts are clamped because the record may come from a raw buffer: more than 64 digits
    // would read past Fraction, and more places than digits would make the substring start
    // negative.
    const int precision = std::min<int>(AValue.Precision, 64);
    const int places = std::min(AValue.SignSpecialPlaces & 0x3F, precision);
    std::string digits;
    for (int i = 0; i < precision; ++i) {
        const uint8_t b = AValue.Fraction[i / 2];
        // A nibble of 10 to 15 is no decimal digit and is read as 9, so the text holds nothing but
        // digits.
        digits.push_back(static_cast<char>('0' + std::min(9, (i % 2 == 0 ? b >> 4 : b & 0x0F))));
    }
    std::string integer = digits.substr(0, static_cast<size_t>(precision - places));
    std::string fraction = digits.substr(static_cast<size_t>(precision - places));
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    const size_t firstNonZero = integer.find_first_not_of('0');
    // An integer part that is empty or all zeros is written as "0", so digits "05" with two places
    // read "0.05".
    integer = firstNonZero == std::string::npos ? "0" : integer.substr(firstNonZero);
    const bool zero = integer == "0" && fraction.empty();
    std::string text = (AValue.SignSpecialPlaces & 0x80) && !zero ? "-" : "";
    text += integer;
    if (!fraction.empty())
        text += "." + fraction;
    return ASCIIToString(text);
}

TBcd CurrencyToBcd(Currency AValue, int APrecision, int ADecimals)
{
    return FixedTextToBcd(CurrencyFixedText(AValue, ADecimals), APrecision, ADecimals);
}

TBcd DoubleToBcd(double AValue, int APrecision, int ADecimals)
{
    // NaN, infinities and magnitudes from 1e18 up are refused before any text is made.
    if (!std::isfinite(AValue) || std::fabs(AValue) >= 1e18)
        RaiseBcdOverflow();
    return FixedTextToBcd(FloatToFixedStr(AValue, ADecimals), APrecision, ADecimals);
}

Currency BcdToCurrency(const TBcd& AValue)
{
    // The conversion goes through decimal text, so no binary rounding step comes between the BCD
    // and the currency.
    Currency value;
    if (!TryParseCurrency(BcdToStr(AValue), value))
        RaiseBcdOverflow();
    return value;
}

double BcdToDouble(const TBcd& AValue)
{
    // A BCD can hold up to 64 digits, far more than a Double can represent, so long values come
    // back as an approximation.
    double value = 0;
    TryParseFloat(BcdToStr(AValue), value);
    return value;
}

// ---- Record form ----------------------------------------------------------------------------------------------------

int32_t FieldDataSize(TFieldType AType, int32_t ASize)
{
    // A negative size counts as zero, which still leaves room for the terminator: ftString then
    // takes 1 byte and ftWideString 2.
    if (ASize < 0)
        ASize = 0;
    switch (AType) {
    case ftString:
    case ftFixedChar:
    case ftGuid:
        // One extra byte holds the terminating zero. The wide kinds count ASize in UTF-16 units,
        // so size 10 takes 22 bytes.
        return ASize + 1;
    case ftWideString:
    case ftFixedWideChar:
        return (ASize + 1) * 2;
    case ftShortint:
    case ftByte:
        return 1;
    case ftSmallint:
    case ftWord:
    case ftBoolean:
        return 2;
    case ftInteger:
    case ftAutoInc:
    case ftLongWord:
    case ftDate:
    case ftTime:
    case ftSingle:
        return 4;
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftExtended:
    case ftDateTime:
        return 8;
    case ftTimeStamp:
        return static_cast<int32_t>(sizeof(TSQLTimeStamp));
    case ftBCD:
    case ftFMTBcd:
        return static_cast<int32_t>(sizeof(TBcd));
    case ftBytes:
        return ASize;
    case ftVarBytes:
        // The two extra bytes hold the length that precedes the data.
        return ASize + 2;
    default:
        return 0;
    }
}

Variant FieldTypeVariant(TFieldType AType, const Variant& AValue)
{
    // Tested first so that Null and Empty are not turned into 0, false or "" by the conversions
    // below.
    if (AValue.IsClear())
        return AValue;
    switch (AType) {
    case ftSmallint:
        return Variant(static_cast<int16_t>(CheckedInt(AValue, AType, INT16_MIN, INT16_MAX)));
    case ftInteger:
    case ftAutoInc:
        return Variant(static_cast<int32_t>(CheckedInt(AValue, AType, INT32_MIN, INT32_MAX)));
    case ftWord:
        return Variant(static_cast<uint16_t>(CheckedInt(AValue, AType, 0, UINT16_MAX)));
    case ftLongWord:
        return Variant(static_cast<uint32_t>(CheckedInt(AValue, AType, 0, UINT32_MAX)));
    case ftShortint:
        return Variant(static_cast<int8_t>(CheckedInt(AValue, AType, INT8_MIN, INT8_MAX)));
    case ftByte:
        return Variant(static_cast<uint8_t>(CheckedInt(AValue, AType, 0, UINT8_MAX)));
    case ftLargeint:
        return Variant(static_cast<long long>(CheckedInt(AValue, AType, INT64_MIN, INT64_MAX)));
    case ftBoolean:
        return Variant(AValue.AsBoolean());
    case ftFloat:
    case ftExtended:
    case ftFMTBcd:
        // ftFMTBcd values are held as Double, while ftBCD values are held as Currency and so keep
        // four decimals.
        return Variant(AValue.AsDouble());
    case ftSingle:
        return Variant(static_cast<float>(AValue.AsDouble()));
    case ftCurrency:
    case ftBCD:
        return Variant(AValue.AsCurrency());
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
        return Variant::FromDateTime(AValue.AsDateTime());
    case ftString:
    case ftFixedChar:
    case ftGuid:
    case ftWideString:
    case ftFixedWideChar:
    case ftMemo:
    case ftFmtMemo:
    case ftOraClob:
    case ftWideMemo:
        return Variant(AValue.AsString());
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
        // A value that is already a byte string is passed on unchanged; other kinds go through
        // their byte-string form.
        return AValue.VarType() == varString ? AValue : Variant::FromAnsiString(AValue.AsAnsiString());
    default:
        return AValue;
    }
}

void VariantToFieldData(TFieldType AType, int32_t ASize, const Variant& AValue, void* ABuffer)
{
    if (ASize < 0)
        ASize = 0;
    const int32_t dataSize = FieldDataSize(AType, ASize);
    // A size of zero means "no record form", except for ftBytes, where a field of length zero is
    // legitimate and writes nothing.
    if (dataSize == 0 && AType != ftBytes)
        throw Exception(FormatMessageParams(u"A field of type %s has no record form", {FieldTypeName(AType)}));
    // Clearing the whole field first supplies the terminators and the padding, so the text and
    // byte cases below copy just their data and no bytes of an earlier value remain.
    std::memset(ABuffer, 0, static_cast<size_t>(dataSize));
    // The exact decimal text of a FMTBcd value is kept rather than passing through a Double.
    if (AType == ftFMTBcd && AValue.IsStr()) {
        TBcd bcd;
        // The digits are stored as written and are not rounded to ASize places, unlike the path
        // through DoubleToBcd below. Text with an exponent does not parse and raises the range
        // error.
        if (!TryStrToBcd(AValue.AsString(), bcd))
            RaiseFieldRange(AValue, AType);
        Store(ABuffer, bcd);
        return;
    }
    const Variant v = FieldTypeVariant(AType, AValue);
    auto* bytes = static_cast<uint8_t*>(ABuffer);
    switch (AType) {
    case ftString:
    case ftFixedChar:
    case ftGuid: {
        const std::string ansi = StringToAnsi(v.AsString());
        // At most ASize bytes are copied, so the last byte stays zero: in a field of size 3,
        // "ABCDE" is stored as "ABC" and a terminator.
        std::memcpy(bytes, ansi.data(), std::min<size_t>(ansi.size(), static_cast<size_t>(ASize)));
        break;
    }
    case ftWideString:
    case ftFixedWideChar: {
        const String text = v.AsString();
        // The limit is applied in characters and doubled afterwards, because memcpy counts bytes.
        std::memcpy(bytes, text.data(), std::min<size_t>(text.size(), static_cast<size_t>(ASize)) * 2);
        break;
    }
    case ftSmallint:
        // FieldTypeVariant has already checked the range, so this cast and those of the other
        // integer cases lose nothing.
        Store(bytes, static_cast<int16_t>(v.AsInt64()));
        break;
    case ftWord:
        Store(bytes, static_cast<uint16_t>(v.AsInt64()));
        break;
    case ftBoolean:
        Store(bytes, static_cast<int16_t>(v.AsBoolean() ? 1 : 0));
        break;
    case ftInteger:
    case ftAutoInc:
        Store(bytes, static_cast<int32_t>(v.AsInt64()));
        break;
    case ftLongWord:
        Store(bytes, static_cast<uint32_t>(v.AsInt64()));
        break;
    case ftShortint:
        Store(bytes, static_cast<int8_t>(v.AsInt64()));
        break;
    case ftByte:
        Store(bytes, static_cast<uint8_t>(v.AsInt64()));
        break;
    case ftLargeint:
        Store(bytes, v.AsInt64());
        break;
    case ftFloat:
    case ftExtended:
    case ftCurrency:
        // ftCurrency travels as a Double in the record; FieldDataToVariant turns it back into a
        // Currency.
        Store(bytes, v.AsDouble());
        break;
    case ftSingle:
        Store(bytes, static_cast<float>(v.AsDouble()));
        break;
    case ftBCD:
        // For the two BCD types ASize is the number of decimal places, not a length. With ASize 2,
        // 1.235 is stored as 1.24, and up to 30 integer digits are allowed.
        Store(bytes, CurrencyToBcd(v.AsCurrency(), 32, ASize));
        break;
    case ftFMTBcd:
        Store(bytes, DoubleToBcd(v.AsDouble(), 32, ASize));
        break;
    case ftDate:
        Store(bytes, DateTimeToRecord(v.AsDateTime()).Date);
        break;
    case ftTime:
        Store(bytes, DateTimeToRecord(v.AsDateTime()).Time);
        break;
    case ftDateTime: {
        const TRecordDateTime r = DateTimeToRecord(v.AsDateTime());
        // The record holds milliseconds counted from the record form's day zero, as a Double.
        // Date-time 1.5 gives Date 693595 and Time 43200000, stored as 59926651200000, a whole
        // number that a Double holds exactly.
        Store(bytes, static_cast<double>(static_cast<int64_t>(r.Date) * MSecsPerDay + r.Time));
        break;
    }
    case ftTimeStamp: {
        int year, month, day, hour, minute, second, ms;
        DecodeDateTime(v.AsDateTime(), year, month, day, hour, minute, second, ms);
        TSQLTimeStamp ts;
        ts.Year = static_cast<int16_t>(year);
        ts.Month = static_cast<uint16_t>(month);
        ts.Day = static_cast<uint16_t>(day);
        ts.Hour = static_cast<uint16_t>(hour);
        ts.Minute = static_cast<uint16_t>(minute);
        ts.Second = static_cast<uint16_t>(second);
        ts.Fractions = static_cast<uint32_t>(ms);
        Store(bytes, ts);
        break;
    }
    case ftBytes: {
        const std::string raw = v.AsAnsiString();
        // A shorter value is followed by zeros up to ASize, and its own length is not recorded;
        // reading returns all ASize bytes.
        std::memcpy(bytes, raw.data(), std::min<size_t>(raw.size(), static_cast<size_t>(ASize)));
        break;
    }
    case ftVarBytes: {
        const std::string raw = v.AsAnsiString();
        // The length is also capped at 65535, the largest value of the 16-bit prefix. Four bytes
        // in a field of size 10 are stored as the prefix 4, the data from offset 2, and six zeros.
        const size_t n = std::min<size_t>({raw.size(), static_cast<size_t>(ASize), 65535});
        Store(bytes, static_cast<uint16_t>(n));
        std::memcpy(bytes + 2, raw.data(), n);
        break;
    }
    default:
        break;
    }
}

// AType and ASize must be those the buffer was written with, since they alone determine how its
// bytes are read. The buffer carries no mark for Null, so the caller has to know that separately.
Variant FieldDataToVariant(TFieldType AType, int32_t ASize, const void* ABuffer)
{
    if (ASize < 0)
        ASize = 0;
    const auto* bytes = static_cast<const uint8_t*>(ABuffer);
    switch (AType) {
    case ftString:
    case ftFixedChar:
    case ftGuid: {
        const auto* text = reinterpret_cast<const char*>(bytes);
        // The search for the terminator stops after ASize bytes, so text that fills the field is
        // read whole and nothing beyond it is touched.
        return Variant(AnsiToString(std::string(text, strnlen(text, static_cast<size_t>(ASize)))));
    }
    case ftWideString:
    case ftFixedWideChar: {
        String text;
        for (int32_t i = 0; i < ASize; ++i) {
            const char16_t c = Load<char16_t>(bytes + 2 * i);
            if (c == 0)
                break;
            text.push_back(c);
        }
        return Variant(std::move(text));
    }
    case ftSmallint:
        return Variant(Load<int16_t>(bytes));
    case ftWord:
        return Variant(Load<uint16_t>(bytes));
    case ftBoolean:
        return Variant(Load<int16_t>(bytes) != 0);
    case ftInteger:
    case ftAutoInc:
        return Variant(Load<int32_t>(bytes));
    case ftLongWord:
        return Variant(Load<uint32_t>(bytes));
    case ftShortint:
        return Variant(Load<int8_t>(bytes));
    case ftByte:
        return Variant(Load<uint8_t>(bytes));
    case ftLargeint:
        return Variant(static_cast<long long>(Load<int64_t>(bytes)));
    case ftFloat:
    case ftExtended:
        return Variant(Load<double>(bytes));
    case ftCurrency:
        // Going through Currency restores the fixed-point kind that FieldTypeVariant gives for
        // ftCurrency.
        return Variant(Currency::FromDouble(Load<double>(bytes)));
    case ftSingle:
        return Variant(Load<float>(bytes));
    case ftBCD:
        return Variant(BcdToCurrency(Load<TBcd>(bytes)));
    case ftFMTBcd:
        return Variant(BcdToDouble(Load<TBcd>(bytes)));
    case ftDate:
        return Variant::FromDateTime(RecordToDateTime(Load<int32_t>(bytes), 0));
    case ftTime:
        // Passing DateDelta as the day makes the date part zero, so the result is the time of day
        // alone: 21600000 gives 0.25.
        return Variant::FromDateTime(RecordToDateTime(DateDelta, Load<int32_t>(bytes)));
    case ftDateTime: {
        // The inverse of the ftDateTime case in VariantToFieldData: 59926651200000 divides into
        // day 693595 and 43200000 milliseconds, which gives 1.5 again.
        const int64_t total = std::llround(Load<double>(bytes));
        return Variant::FromDateTime(RecordToDateTime(static_cast<int32_t>(total / MSecsPerDay),
                                                      static_cast<int32_t>(total % MSecsPerDay)));
    }
    case ftTimeStamp: {
        const auto ts = Load<TSQLTimeStamp>(bytes);
        double date = 0, time = 0;
        if (!TryEncodeDate(ts.Year, ts.Month, ts.Day, date) ||
            !TryEncodeTime(ts.Hour, ts.Minute, ts.Second, static_cast<int>(ts.Fractions), time))
            throw EVariantTypeCastError(String(u"Invalid date-time value"));
        // The same sign rule as in RecordToDateTime: before day zero the time moves the value
        // further from zero.
        return Variant::FromDateTime(date < 0 ? date - time : date + time);
    }
    case ftBytes:
        return Variant::FromAnsiString(std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(ASize)));
    case ftVarBytes: {
        // The stored length is limited to the field size, so a prefix larger than the field cannot
        // make the copy run past it.
        const size_t n = std::min<size_t>(Load<uint16_t>(bytes), static_cast<size_t>(ASize));
        return Variant::FromAnsiString(std::string(reinterpret_cast<const char*>(bytes + 2), n));
    }
    default:
        throw Exception(FormatMessageParams(u"A field of type %s has no record form", {FieldTypeName(AType)}));
    }
}

// ---- BLOB text ------------------------------------------------------------------------------------------------------

String BlobBytesToText(TFieldType AType, const TBytes& ABytes)
{
    if (AType == ftWideMemo) {
        // Two bytes make one character, and an odd last byte is dropped: five bytes give two
        // characters.
        String text(ABytes.size() / 2, u'\0');
        if (!text.empty())
            std::memcpy(text.data(), ABytes.data(), text.size() * 2);
        return text;
    }
    return AnsiToString(std::string_view(reinterpret_cast<const char*>(ABytes.data()), ABytes.size()));
}

TBytes TextToBlobBytes(TFieldType AType, std::u16string_view AText)
{
    if (AType == ftWideMemo) {
        // The bytes are the characters alone, with no terminator and no byte-order mark, so
        // BlobBytesToText gets back the same text.
        TBytes bytes(AText.size() * 2);
        if (!bytes.empty())
            std::memcpy(bytes.data(), AText.data(), bytes.size());
        return bytes;
    }
    const std::string ansi = StringToAnsi(AText);
    return TBytes(ansi.begin(), ansi.end());
}

// ---- Byte-array stream ----------------------------------------------------------------------------------------------

int64_t TBytesStream::Read(void* ABuffer, int64_t ACount)
{
    const int64_t size = static_cast<int64_t>(FBytes.size());
    // The position can lie beyond the end after a Seek; that reads as end of data, and it keeps
    // the subtraction below positive.
    if (ACount <= 0 || FPosition >= size)
        return 0;
    // Near the end fewer bytes than asked for are delivered, so callers have to use the returned
    // count.
    const int64_t n = std::min(ACount, size - FPosition);
    std::memcpy(ABuffer, FBytes.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TBytesStream::Write(const void* ABuffer, int64_t ACount)
{
    if (ACount <= 0)
        return 0;
    // Writing overwrites in place and grows the array only when needed. If the position lies past
    // the end, the gap is filled with zeros: with 3 bytes and position 5, writing 2 bytes gives a
    // size of 7 with bytes 3 and 4 zero.
    if (FPosition + ACount > static_cast<int64_t>(FBytes.size()))
        FBytes.resize(static_cast<size_t>(FPosition + ACount));
    std::memcpy(FBytes.data() + FPosition, ABuffer, static_cast<size_t>(ACount));
    FPosition += ACount;
    // The callback runs after content and position are updated, so it sees the finished state. A
    // write of zero or fewer bytes returns earlier and does not trigger it.
    if (FOnChange)
        FOnChange(FBytes);
    return ACount;
}

int64_t TBytesStream::Seek(int64_t AOffset, TSeekOrigin AOrigin)
{
    int64_t base = 0;
    if (AOrigin == soCurrent)
        base = FPosition;
    else if (AOrigin == soEnd)
        base = static_cast<int64_t>(FBytes.size());
    // The position is held at zero or above but not limited to the size, and seeking does not
    // change the array. With 10 bytes, offset -4 from soEnd gives position 6.
    FPosition = std::max<int64_t>(0, base + AOffset);
    return FPosition;
}

void TBytesStream::SetSize(int64_t ASize)
{
    // A negative size empties the array, and growth adds zero bytes.
    FBytes.resize(static_cast<size_t>(std::max<int64_t>(0, ASize)));
    // After shrinking, the position is pulled back to the new end so that the next write appends
    // there and leaves no gap.
    FPosition = std::min(FPosition, static_cast<int64_t>(FBytes.size()));
    if (FOnChange)
        FOnChange(FBytes);
}

TBytes ReadAllBytes(TPlatformStream& AStream)
{
    // Rewinding makes the result independent of earlier reads; afterwards the stream is left where
    // the last read ended, not at its former position.
    AStream.SetPosition(0);
    TBytes bytes;
    uint8_t chunk[65536];
    int64_t n;
    // The loop ends at the first read that returns nothing or a negative count. A short read is
    // not taken as the end, so streams that deliver data in small pieces are still read whole.
    while ((n = AStream.Read(chunk, sizeof(chunk))) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    return bytes;
}
