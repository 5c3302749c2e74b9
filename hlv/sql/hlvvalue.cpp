// THLVValue: errors, typed getters and setters with their conversions, intervals, Clear, Assign and variants.
#include "hlv/sql/hlvvalue.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/cvnexception.h"
#include "hlv/common/hlvenv.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstream.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_date.h"

namespace hlv {

namespace {

// These three reasons go into the messages built without an incoming value, that is when
// AWithValue is false. They are also the fallback reasons in the Fail methods. The %s of the range
// reason is filled by FormatText with the data type name.
constexpr const char16_t* ReasonTruncation = u"The value would result in truncation";
constexpr const char16_t* ReasonRange = u"The value is out of the range of permissible values for the %s type";
constexpr const char16_t* ReasonConversion = u"A conversion error occurred with the value";

// Truncation toward zero of a double that lies within the 64-bit range; false for anything else (NaN included).
bool TruncToInt64(double AValue, int64_t& AResult)
{
    // The upper bound is exclusive because INT64_MAX has no exact double: it rounds up to 2^63,
    // and casting 2^63 to int64_t is undefined behaviour. The lower bound -2^63 is exact and fits,
    // so it is accepted.
    constexpr double limit = 9223372036854775808.0; // 2^63
    // The test is written as a negated "inside" check because comparisons with NaN are false.
    // Turned round into "below or above the limit", it would let NaN through to the cast.
    if (!(AValue >= -limit && AValue < limit))
        return false;
    AResult = static_cast<int64_t>(AValue);
    return true;
}

bool InRange(int64_t AValue, int64_t AMinimum, int64_t AMaximum) { return AValue >= AMinimum && AValue <= AMaximum; }

// Copies the value's memory as it is, so the result is in the byte order of the machine. An
// int32_t of 1 gives 01 00 00 00 on a little-endian one. AsBytes relies on this matching
// FromBytes, so that SetAsBytes can read the same bytes back.
template <typename T>
THLVBytes BytesOf(T AValue)
{
    THLVBytes bytes(sizeof(T));
    std::memcpy(bytes.data(), &AValue, sizeof(T));
    return bytes;
}

// Precondition: ABytes holds at least sizeof(T) bytes, since nothing is checked here. SetAsBytes
// makes sure of it with its need() calls. memcpy is used instead of a pointer cast because the
// buffer of bytes is not a T object.
template <typename T>
T FromBytes(const THLVBytes& ABytes)
{
    T value;
    std::memcpy(&value, ABytes.data(), sizeof(T));
    return value;
}

// Milliseconds in one unit of a single-field day-time interval. A result of 0 means that the type
// is not one of the five single fields, for example DAY TO MSECOND. Callers must rule out 0 before
// they divide by the unit or treat a plain number as a count of it.
int64_t DayTimeUnit(int32_t AIntervalType)
{
    switch (AIntervalType) {
    case HLV_INTERVAL_MSECOND: return 1;
    case HLV_INTERVAL_SECOND: return HLV_MSECS_PER_SECOND;
    case HLV_INTERVAL_MINUTE: return HLV_MSECS_PER_MINUTE;
    case HLV_INTERVAL_HOUR: return HLV_MSECS_PER_HOUR;
    case HLV_INTERVAL_DAY: return HLV_MSECS_PER_DAY;
    default: return 0;
    }
}

} // namespace

// ALength counts char16_t units, not bytes. An even address is returned as it is, without a copy;
// an odd one, such as 0x1001, is first copied into ACopy. The result may therefore point into
// either buffer, so both must stay alive and unchanged while it is in use. A null AData comes back
// as null.
const char16_t* HLVAlignedChars(const uint8_t* AData, int32_t ALength, String& ACopy)
{
    if (AData != nullptr && reinterpret_cast<uintptr_t>(AData) % alignof(char16_t) != 0) {
        ACopy.resize(static_cast<size_t>(ALength));
        std::memcpy(ACopy.data(), AData, static_cast<size_t>(ALength) * 2);
        return ACopy.data();
    }
    return reinterpret_cast<const char16_t*>(AData);
}

THLVValue::THLVValue(int32_t ACharacterSetToUse) : FCharacterSet(ACharacterSetToUse) {}

THLVValue::~THLVValue() = default;

// ---- Errors -------------------------------------------------------------------------------------------------------

void THLVValue::RaiseValueError(std::u16string_view AIdentity, std::u16string_view AReason)
{
    // The value errors of this class meet here: the identity says which value is concerned, the
    // reason says what went wrong with it.
    RaiseError(HLV_ERROR_VALUE, HLV_MSG_VALUE, {ValueKindWord(), String(AIdentity), String(AReason)});
}

// Gives the current content for use inside an error message. A failure to convert it is swallowed,
// because otherwise it would replace the error that is being reported; the message then shows
// empty text.
String THLVValue::TextForMessage()
{
    try {
        return AsString();
    } catch (const Exception&) {
        return String();
    }
}

// With AWithValue the identity shows the present content of this value, and AText, the incoming
// value, goes into the reason. Without it AText is itself the content and serves as the identity.
// Getters pass false, setters mostly true.
void THLVValue::RaiseTruncationError(std::u16string_view AText, bool AWithValue)
{
    if (AWithValue)
        RaiseValueError(ValueIdentity(TextForMessage()), FormatText(HLV_MSG_VALUE_TRUNCATION, {String(AText)}));
    RaiseValueError(ValueIdentity(AText), ReasonTruncation);
}

// Follows the same split between identity and reason as the truncation error, and adds the name of
// the target type built from FDataType and FSubType.
void THLVValue::RaiseRangeError(std::u16string_view AText, bool AWithValue)
{
    const String typeName = GetDataTypeName(FDataType, FSubType);
    if (AWithValue)
        RaiseValueError(ValueIdentity(TextForMessage()), FormatText(HLV_MSG_VALUE_RANGE, {String(AText), typeName}));
    RaiseValueError(ValueIdentity(AText), FormatText(ReasonRange, {typeName}));
}

// Unlike the range and truncation errors, this one uses AText for the identity in both forms and
// does not call TextForMessage. That matters because AsString itself fails through here: asking
// for the content again would lead back into AsString without end.
void THLVValue::RaiseConversionError(std::u16string_view AText, bool AWithValue)
{
    if (AWithValue)
        RaiseValueError(ValueIdentity(AText), FormatText(HLV_MSG_VALUE_CONVERSION, {String(AText)}));
    RaiseValueError(ValueIdentity(AText), ReasonConversion);
}

// The Fail methods are the ones to call from conversions, because they do not return. Callers
// count on that: many getters end in a Fail call with no return statement after it, and AsBlob
// dereferences its pointer right behind one.
void THLVValue::FailTruncation(std::u16string_view AText, bool AWithValue)
{
    RaiseTruncationError(AText, AWithValue);
    RaiseValueError(AText, ReasonTruncation); // only when an override returned
}

void THLVValue::FailRange(std::u16string_view AText, bool AWithValue)
{
    RaiseRangeError(AText, AWithValue);
    RaiseValueError(AText, FormatText(ReasonRange, {GetDataTypeName(FDataType, FSubType)}));
}

void THLVValue::FailConversion(std::u16string_view AText, bool AWithValue)
{
    RaiseConversionError(AText, AWithValue);
    RaiseValueError(AText, ReasonConversion);
}

// ---- Attributes and helpers -------------------------------------------------------------------------------------

void THLVValue::SetCollation(int32_t AValue)
{
    FCollation = AValue;
    // The flags are cleared in a copy, because ClearCollationFlags changes its argument.
    // FCollation keeps the full value with its flags, while the code page is looked up from the
    // bare locale.
    int32_t locale = AValue;
    ClearCollationFlags(locale);
    FCodePage = THLVEnvironment::LocaleToCodePage(locale);
}

// A CLOB shares HLV_TYPE_BLOB with binary blobs and differs only in its subtype. Methods that
// treat text specially must therefore ask this before they switch on FDataType, or a CLOB would be
// handled as bytes.
bool THLVValue::IsTextValue() const
{
    return FDataType == HLV_TYPE_CHAR || (FDataType == HLV_TYPE_BLOB && FSubType == HLV_SUBTYPE_CLOB);
}

// True only for the fixed byte subtype with exactly this length. Such a field can carry the raw
// image of a number, date or interval, so the length has to match the size of the type being read
// or written.
bool THLVValue::IsFixedBytes(int32_t ALength)
{
    return FDataType == HLV_TYPE_BYTE && FSubType == HLV_SUBTYPE_FIXED && GetLength() == ALength;
}

String THLVValue::TextValue()
{
    String text;
    GetDataString(text);
    return text;
}

// Reads the first ACount bytes as an integer. The buffer starts zeroed, so missing data or data
// shorter than ACount reads as if padded with zero bytes. Callers pass 1, 2, 4 or 8; any other
// count would take the 8-byte path.
int64_t THLVValue::FixedBytesValue(int32_t ACount)
{
    int32_t length = 0;
    const uint8_t* data = GetDataBytesBuffer(length);
    uint8_t raw[8] = {};
    if (data != nullptr && length > 0)
        std::memcpy(raw, data, static_cast<size_t>(std::min(length, ACount)));
    switch (ACount) {
    // One byte is read as unsigned, so FF gives 255. The wider sizes are signed: the two bytes FF
    // FF give -1. The two-byte case puts the low byte first, so 34 12 gives 0x1234, which is 4660.
    case 1: return raw[0];
    case 2: return static_cast<int16_t>(raw[0] | (raw[1] << 8));
    case 4: {
        int32_t v;
        std::memcpy(&v, raw, 4);
        return v;
    }
    default: {
        int64_t v;
        std::memcpy(&v, raw, 8);
        return v;
    }
    }
}

// AData must point to at least ACount readable bytes. They are stored in memory order, the
// counterpart of the reads in FixedBytesValue.
void THLVValue::StoreFixedBytes(const void* AData, int32_t ACount)
{
    const auto* bytes = static_cast<const uint8_t*>(AData);
    SetDataBytes(THLVBytes(bytes, bytes + ACount));
}

// Tells two failures apart: text that is not a number gives a conversion error, while a number
// that is too large gives a range error. With the limits of a 16-bit integer, "abc" is a
// conversion error and "40000" a range error.
int64_t THLVValue::TextToLargeIntChecked(std::u16string_view AText, int64_t AMinimum, int64_t AMaximum)
{
    int64_t value = 0;
    bool parsed = false;
    try {
        parsed = TryTextToLargeInt(AText, value);
    } catch (const EConvertError&) {
        FailRange(AText, false); // digits beyond the 64-bit range
    }
    if (!parsed)
        FailConversion(AText, false);
    if (!InRange(value, AMinimum, AMaximum))
        FailRange(AText, false);
    return value;
}

// Reads an interval with one field as a plain count of that field. Partial units are dropped
// toward zero: -18 months as YEAR give -1, and 90000 ms as MINUTE give 1. Intervals spanning
// several fields have no single count and end in a conversion error.
int64_t THLVValue::SingleFieldValue()
{
    if (FDataType == HLV_TYPE_YEAR_MONTH) {
        const int32_t months = GetDataInteger();
        if (FSubType == HLV_INTERVAL_MONTH)
            return months;
        if (FSubType == HLV_INTERVAL_YEAR)
            return months / 12;
    } else if (FDataType == HLV_TYPE_DAY_TIME) {
        const int64_t unit = DayTimeUnit(FSubType);
        if (unit != 0)
            return GetDataLargeInt() / unit;
    }
    FailConversion(TextForMessage(), false);
}

// The reverse of SingleFieldValue: turns a count of the interval's only field into the stored
// months or milliseconds. AText is the incoming value as text and is used only for range errors.
void THLVValue::SetSingleFieldValue(int64_t AValue, std::u16string_view AText)
{
    int64_t stored = 0;
    if (FDataType == HLV_TYPE_YEAR_MONTH &&
        (FSubType == HLV_INTERVAL_MONTH || FSubType == HLV_INTERVAL_YEAR)) {
        // The product is formed in 64 bits and then checked against the 32-bit month count. For a
        // YEAR interval 200000000 becomes 2400000000 months, which is above 2147483647 and so a
        // range error.
        if (__builtin_mul_overflow(AValue, FSubType == HLV_INTERVAL_YEAR ? 12 : 1, &stored) ||
            !InRange(stored, INT32_MIN, INT32_MAX))
            FailRange(AText, true);
        SetDataInteger(static_cast<int32_t>(stored));
        return;
    }
    // A YEAR TO MONTH interval also arrives here. It gets unit 0 because it is not a day-time
    // type, and so fails with a conversion error just like a day-time interval of several fields.
    const int64_t unit = FDataType == HLV_TYPE_DAY_TIME ? DayTimeUnit(FSubType) : 0;
    if (unit == 0)
        FailConversion(TextForMessage(), false);
    // The days of a DAY interval are a 32-bit count.
    if ((FSubType == HLV_INTERVAL_DAY && !InRange(AValue, INT32_MIN, INT32_MAX)) ||
        __builtin_mul_overflow(AValue, unit, &stored))
        FailRange(AText, true);
    SetDataLargeInt(stored);
}

// The limits are tested on the 64-bit value before it is narrowed; after the cast an oversized
// value could look like a valid date.
void THLVValue::StoreDate(int64_t AValue, std::u16string_view AText)
{
    if (!InRange(AValue, HLV_MIN_DATE, HLV_MAX_DATE))
        FailRange(AText, true);
    SetDataInteger(static_cast<int32_t>(AValue));
}

// A time is a count from 0 to HLV_MAX_TIME, both included, so a negative value is a range error
// here.
void THLVValue::StoreTime(int64_t AValue, std::u16string_view AText)
{
    if (!InRange(AValue, 0, HLV_MAX_TIME))
        FailRange(AText, true);
    SetDataInteger(static_cast<int32_t>(AValue));
}

void THLVValue::StoreTimeStamp(int64_t AValue, std::u16string_view AText)
{
    if (!InRange(AValue, 0, HLV_MAX_TIMESTAMP))
        FailRange(AText, true);
    SetDataLargeInt(AValue);
}

// Brings the value to the scale of this column before it is stored. Paths that may bring in
// decimals go through here or round on their own, as SetAsDouble does; setters from integers store
// directly because there is no fraction to round.
void THLVValue::StoreDecimal(Currency AValue) { SetDataCurrency(RoundCurrency(FScale, AValue)); }

// sizeof(*this) is the size of THLVValue itself, so fields added by a derived class are not in the
// sum. For the scratch texts the capacity is counted rather than the length, since that is the
// memory they hold on to.
int64_t THLVValue::GetMemorySize()
{
    return static_cast<int64_t>(sizeof(*this)) +
           static_cast<int64_t>((FScratchText1.capacity() + FScratchText2.capacity()) * sizeof(char16_t));
}

// ---- Properties -------------------------------------------------------------------------------------------------

void THLVValue::SetNull(bool AValue)
{
    // Setting the state the value already has is a no-op, so SetNull(true) on a null value does
    // not clear its data again.
    if (AValue == GetNull())
        return;
    if (AValue) {
        // The data is cleared first and the flag set last, so the value ends up null whatever the
        // data setters do with the flag. Going back to non-null only drops the flag and leaves the
        // data as it stands.
        Clear();
        SetNullFlag(true);
    } else
        SetNullFlag(false);
}

bool THLVValue::Empty()
{
    // Text is empty when nothing but spaces is left (a cleared CHAR(n) holds n spaces); fixed bytes when all are 0.
    if (IsTextValue()) {
        String text;
        GetDataString(text);
        return TrimmedTextLength(text) == 0;
    }
    // A nonzero subtype marks fixed bytes here. They keep their full length even when cleared, so
    // the content has to be looked at, not the length. With no bytes at all the loop does not run
    // and the value counts as empty.
    if (FDataType == HLV_TYPE_BYTE && FSubType != 0) {
        int32_t length = 0;
        const uint8_t* data = GetDataBytesBuffer(length);
        for (int32_t i = 0; i < length; ++i)
            if (data[i] != 0)
                return false;
        return true;
    }
    if (FDataType == HLV_TYPE_BYTE || FDataType == HLV_TYPE_BLOB)
        return GetLength() == 0;
    // For the remaining types empty means equal to what Clear stores: false or zero. Midnight and
    // a zero interval are therefore empty as well. The null flag plays no part in this method.
    switch (FDataType) {
    case HLV_TYPE_BOOLEAN: return !GetDataBoolean();
    case HLV_TYPE_SMALLINT: return GetDataSmallInt() == 0;
    case HLV_TYPE_INTEGER:
    case HLV_TYPE_DATE:
    case HLV_TYPE_TIME:
    case HLV_TYPE_YEAR_MONTH: return GetDataInteger() == 0;
    case HLV_TYPE_BIGINT:
    case HLV_TYPE_TIMESTAMP:
    case HLV_TYPE_DAY_TIME: return GetDataLargeInt() == 0;
    case HLV_TYPE_FLOAT: return GetDataDouble() == 0.0;
    case HLV_TYPE_DECIMAL: return GetDataCurrency().Scaled == 0;
    default: return false;
    }
}

// Writes the zero value of the type through the SetData methods and does not touch the null flag
// itself; SetNull adds that. Text is handled first so that a CLOB gets an empty string and not an
// empty byte array.
void THLVValue::Clear()
{
    if (IsTextValue()) {
        SetDataString(u"");
        return;
    }
    switch (FDataType) {
    case HLV_TYPE_BYTE:
    case HLV_TYPE_BLOB: SetDataBytes({}); break;
    case HLV_TYPE_BOOLEAN: SetDataBoolean(false); break;
    case HLV_TYPE_SMALLINT: SetDataSmallInt(0); break;
    case HLV_TYPE_INTEGER:
    case HLV_TYPE_DATE:
    case HLV_TYPE_TIME:
    case HLV_TYPE_YEAR_MONTH: SetDataInteger(0); break;
    case HLV_TYPE_BIGINT:
    case HLV_TYPE_TIMESTAMP:
    case HLV_TYPE_DAY_TIME: SetDataLargeInt(0); break;
    case HLV_TYPE_FLOAT: SetDataDouble(0.0); break;
    case HLV_TYPE_DECIMAL: SetDataCurrency(Currency(0)); break;
    default: break;
    }
}

// ---- Getters ------------------------------------------------------------------------------------------------------

template <typename T, typename TParse>
T THLVValue::ParseText(TParse AParse)
{
    // The text is fetched once and used for both the parser and the error message. AParse returns
    // false for text it cannot read, which becomes a conversion error naming that text. The value
    // starts zeroed.
    const String text = TextValue();
    T value{};
    if (!AParse(text, value))
        FailConversion(text, false);
    return value;
}

// Binary data comes out as hexadecimal text, the form SetAsString reads back. Intervals are
// formatted by their own subtype, so the same number of milliseconds reads differently as HOUR and
// as DAY TO MSECOND.
String THLVValue::AsString()
{
    if (IsTextValue())
        return TextValue();
    switch (FDataType) {
    case HLV_TYPE_BYTE:
    case HLV_TYPE_BLOB: {
        THLVBytes bytes;
        GetDataBytes(bytes);
        return BytesToHexText(bytes);
    }
    case HLV_TYPE_BOOLEAN: return BooleanToText(GetDataBoolean());
    case HLV_TYPE_SMALLINT: return IntegerToStr(GetDataSmallInt());
    case HLV_TYPE_INTEGER: return IntegerToStr(GetDataInteger());
    case HLV_TYPE_BIGINT: return LargeIntToText(GetDataLargeInt());
    case HLV_TYPE_FLOAT: return FloatToInvariantStr(GetDataDouble());
    case HLV_TYPE_DECIMAL: return CurrencyToStr(GetDataCurrency(), 0);
    case HLV_TYPE_DATE: return DateToText(GetDataInteger());
    case HLV_TYPE_TIME: return TimeToText(GetDataInteger(), true);
    case HLV_TYPE_TIMESTAMP: return TimestampToText(GetDataLargeInt(), true);
    case HLV_TYPE_YEAR_MONTH: return YearMonthIntervalToText(GetDataInteger(), FSubType);
    case HLV_TYPE_DAY_TIME: return DayTimeIntervalToText(GetDataLargeInt(), FSubType);
    // The text is left empty on purpose: TextForMessage would call AsString again and end up here
    // once more.
    default: FailConversion(u"", false);
    }
}

// Text is fetched as ANSI straight from the data and does not go through AsString. Other types are
// formatted as Unicode text first and then mapped.
std::string THLVValue::AsAnsiString()
{
    if (IsTextValue()) {
        std::string text;
        GetDataAnsiString(text);
        return text;
    }
    return MapStringToAnsi(AsString(), 0);
}

String THLVValue::AsUnicodeString()
{
    if (IsTextValue()) {
        String text;
        GetDataUnicodeString(text);
        return text;
    }
    return AsString();
}

// Text, bytes and blobs return their stored bytes; other types return the memory image of their
// stored number. A date is thus its 32-bit day number, and a decimal its scaled 64-bit integer.
// SetAsBytes expects the same layout.
THLVBytes THLVValue::AsBytes()
{
    THLVBytes bytes;
    if (IsTextValue() || FDataType == HLV_TYPE_BYTE || FDataType == HLV_TYPE_BLOB) {
        GetDataBytes(bytes);
        return bytes;
    }
    switch (FDataType) {
    case HLV_TYPE_BOOLEAN: return BytesOf<uint8_t>(GetDataBoolean() ? 1 : 0);
    case HLV_TYPE_SMALLINT: return BytesOf(GetDataSmallInt());
    case HLV_TYPE_INTEGER:
    case HLV_TYPE_DATE:
    case HLV_TYPE_TIME:
    case HLV_TYPE_YEAR_MONTH: return BytesOf(GetDataInteger());
    case HLV_TYPE_BIGINT:
    case HLV_TYPE_TIMESTAMP:
    case HLV_TYPE_DAY_TIME: return BytesOf(GetDataLargeInt());
    case HLV_TYPE_FLOAT: return BytesOf(GetDataDouble());
    case HLV_TYPE_DECIMAL: return BytesOf(GetDataCurrency().Scaled);
    default: FailConversion(TextForMessage(), false);
    }
}

// Returns a reference to the stream itself, not a copy, so moving its position is visible to
// others who use it. Only the type is tested, so a CLOB is accepted too. A blob without a stream
// gives a conversion error, as a reference cannot be null.
THLVMemoryStream& THLVValue::AsBlob()
{
    THLVMemoryStream* stream = FDataType == HLV_TYPE_BLOB ? GetDataBlobStream() : nullptr;
    if (stream == nullptr)
        FailConversion(TextForMessage(), false);
    return *stream;
}

// For numbers, anything other than zero is true, negative values included. A decimal is tested on
// its scaled integer, so 0.01 is true although its whole part is 0.
bool THLVValue::AsBoolean()
{
    if (IsTextValue())
        return ParseText<bool>(TryParseBoolean);
    if (IsFixedBytes(1))
        return FixedBytesValue(1) != 0;
    switch (FDataType) {
    case HLV_TYPE_BOOLEAN: return GetDataBoolean();
    case HLV_TYPE_SMALLINT: return GetDataSmallInt() != 0;
    case HLV_TYPE_INTEGER: return GetDataInteger() != 0;
    case HLV_TYPE_BIGINT: return GetDataLargeInt() != 0;
    case HLV_TYPE_FLOAT: return GetDataDouble() != 0.0;
    case HLV_TYPE_DECIMAL: return GetDataCurrency().Scaled != 0;
    default: FailConversion(TextForMessage(), false);
    }
}

// Shared body of AsSmallInt, AsInteger and AsLargeInt. The limits are those of the result type,
// which makes the narrowing casts in the callers lossless. ADateAndTime and ATimestamp say whether
// the raw number of a date, time or timestamp may be handed out: only AsInteger allows the first,
// only AsLargeInt the second.
int64_t THLVValue::IntegerValue(int64_t AMinimum, int64_t AMaximum, int32_t AFixedBytes, bool ADateAndTime,
                                bool ATimestamp)
{
    if (IsTextValue())
        return TextToLargeIntChecked(TextValue(), AMinimum, AMaximum);
    // No range check is needed here: AFixedBytes is the size of the result type, so what
    // FixedBytesValue returns already fits.
    if (IsFixedBytes(AFixedBytes))
        return FixedBytesValue(AFixedBytes);
    int64_t value = 0;
    switch (FDataType) {
    case HLV_TYPE_BOOLEAN: return GetDataBoolean() ? 1 : 0;
    case HLV_TYPE_SMALLINT: value = GetDataSmallInt(); break;
    case HLV_TYPE_INTEGER: value = GetDataInteger(); break;
    case HLV_TYPE_BIGINT: value = GetDataLargeInt(); break;
    case HLV_TYPE_FLOAT:
        // The fraction is cut off, not rounded: 2.9 gives 2 and -2.9 gives -2. NaN and values
        // beyond 64 bits fail here; values that merely exceed the narrower result type fail at the
        // common check below.
        if (!TruncToInt64(GetDataDouble(), value))
            FailRange(TextForMessage(), false);
        break;
    // Integer division drops the decimals toward zero, in line with the float case.
    case HLV_TYPE_DECIMAL: value = GetDataCurrency().Scaled / Currency::Scale; break;
    case HLV_TYPE_DATE:
    case HLV_TYPE_TIME:
        if (!ADateAndTime)
            FailConversion(TextForMessage(), false);
        value = GetDataInteger();
        break;
    case HLV_TYPE_TIMESTAMP:
        if (!ATimestamp)
            FailConversion(TextForMessage(), false);
        value = GetDataLargeInt();
        break;
    case HLV_TYPE_YEAR_MONTH:
    case HLV_TYPE_DAY_TIME: value = SingleFieldValue(); break;
    default: FailConversion(TextForMessage(), false);
    }
    // The limits are applied after the conversion, so 32767.9 read as a 16-bit integer is accepted
    // as 32767, while 40000 is a range error.
    if (!InRange(value, AMinimum, AMaximum))
        FailRange(TextForMessage(), false);
    return value;
}

int16_t THLVValue::AsSmallInt() { return static_cast<int16_t>(IntegerValue(INT16_MIN, INT16_MAX, 2, false, false)); }

int32_t THLVValue::AsInteger() { return static_cast<int32_t>(IntegerValue(INT32_MIN, INT32_MAX, 4, true, false)); }

int64_t THLVValue::AsLargeInt() { return IntegerValue(INT64_MIN, INT64_MAX, 8, false, true); }

Currency THLVValue::AsCurrency()
{
    if (IsTextValue()) {
        const String text = TextValue();
        Currency value;
        if (!TryParseCurrency(text, value))
            FailConversion(text, false);
        return value;
    }
    // The eight bytes are taken as the scaled integer of a Currency, not as a whole number. The
    // same field read through AsDouble is a double bit pattern, and through AsLargeInt a plain
    // integer: the getter decides what the bytes mean.
    if (IsFixedBytes(8))
        return Currency(FixedBytesValue(8));
    int64_t scaled = 0;
    switch (FDataType) {
    case HLV_TYPE_BOOLEAN: return Currency::FromInt(GetDataBoolean() ? 1 : 0);
    case HLV_TYPE_SMALLINT: return Currency::FromInt(GetDataSmallInt());
    case HLV_TYPE_INTEGER: return Currency::FromInt(GetDataInteger());
    case HLV_TYPE_BIGINT:
        // A 64-bit integer can be too large once multiplied by the scale, so the overflow is
        // tested. The narrower integer types above need no such test.
        if (__builtin_mul_overflow(GetDataLargeInt(), Currency::Scale, &scaled))
            FailRange(TextForMessage(), false);
        return Currency(scaled);
    case HLV_TYPE_FLOAT:
        // The scaled value is rounded to the nearest integer before the cast. Many decimal
        // fractions are stored as a double slightly below their true value, and plain truncation
        // would lose one unit of the last decimal.
        if (!TruncToInt64(std::nearbyint(GetDataDouble() * static_cast<double>(Currency::Scale)), scaled))
            FailRange(TextForMessage(), false);
        return Currency(scaled);
    case HLV_TYPE_DECIMAL: return GetDataCurrency();
    default: FailConversion(TextForMessage(), false);
    }
}

double THLVValue::AsDouble()
{
    if (IsTextValue()) {
        const String text = TextValue();
        double value = 0;
        bool parsed = false;
        try {
            // A number the parser rejects by throwing leaves parsed false and is reported as a
            // conversion error. This differs from the integer path, where the same exception means
            // a range error.
            parsed = TryParseFloat(text, value);
        } catch (const EConvertError&) {
        }
        if (!parsed)
            FailConversion(text, false);
        return value;
    }
    if (IsFixedBytes(8))
        return std::bit_cast<double>(FixedBytesValue(8));
    switch (FDataType) {
    case HLV_TYPE_BOOLEAN: return GetDataBoolean() ? 1.0 : 0.0;
    case HLV_TYPE_SMALLINT: return GetDataSmallInt();
    case HLV_TYPE_INTEGER: return GetDataInteger();
    case HLV_TYPE_BIGINT: return static_cast<double>(GetDataLargeInt());
    case HLV_TYPE_FLOAT: return GetDataDouble();
    case HLV_TYPE_DECIMAL: return GetDataCurrency().ToDouble();
    default: FailConversion(TextForMessage(), false);
    }
}

int32_t THLVValue::AsDate()
{
    if (IsTextValue())
        return ParseText<int32_t>(TextToDate);
    if (IsFixedBytes(4))
        return static_cast<int32_t>(FixedBytesValue(4));
    switch (FDataType) {
    case HLV_TYPE_DATE: return GetDataInteger();
    // A timestamp gives up its date part here and its time part in AsTime. A plain date has no
    // time and a plain time no date, so those crossings are conversion errors.
    case HLV_TYPE_TIMESTAMP: return TimeStampToDate(GetDataLargeInt());
    default: FailConversion(TextForMessage(), false);
    }
}

int32_t THLVValue::AsTime()
{
    if (IsTextValue())
        return ParseText<int32_t>(TextToTime);
    if (IsFixedBytes(4))
        return static_cast<int32_t>(FixedBytesValue(4));
    switch (FDataType) {
    case HLV_TYPE_TIME: return GetDataInteger();
    case HLV_TYPE_TIMESTAMP: return TimeStampToTime(GetDataLargeInt());
    default: FailConversion(TextForMessage(), false);
    }
}

int64_t THLVValue::AsTimeStamp()
{
    if (IsTextValue())
        return ParseText<int64_t>(TextToTimestamp);
    if (IsFixedBytes(8))
        return FixedBytesValue(8);
    switch (FDataType) {
    case HLV_TYPE_DATE: return DateToTimeStamp(GetDataInteger());
    // A time is used directly as the timestamp, with no date added. SetAsTime on a TIMESTAMP value
    // works differently: it adds the current date.
    case HLV_TYPE_TIME: return GetDataInteger();
    case HLV_TYPE_TIMESTAMP: return GetDataLargeInt();
    default: FailConversion(TextForMessage(), false);
    }
}

// Converts to the floating-point date and time value. The conversion helpers can throw
// EConvertError, which is turned into this class's own conversion error so that callers see one
// kind of failure.
double THLVValue::AsDateTime()
{
    if (IsTextValue()) {
        const String text = TextValue();
        int64_t value = 0;
        if (!TextToTimestamp(text, value))
            FailConversion(text, false);
        try {
            return TimeStampValueToDateTime(value);
        } catch (const EConvertError&) {
            FailConversion(text, false);
        }
    }
    try {
        if (IsFixedBytes(8))
            return TimeStampValueToDateTime(FixedBytesValue(8));
        switch (FDataType) {
        case HLV_TYPE_TIMESTAMP: return TimeStampValueToDateTime(GetDataLargeInt());
        case HLV_TYPE_DATE: return DateValueToDateTime(GetDataInteger());
        case HLV_TYPE_TIME: return TimeValueToDateTime(GetDataInteger());
        default: break;
        }
    } catch (const EConvertError&) {
    }
    // Placed after the try block so that the error raised here cannot be caught by the handler
    // above. Both an unsupported type and a failed conversion arrive at this line.
    FailConversion(TextForMessage(), false);
}

int32_t THLVValue::AsYearMonthInterval()
{
    if (IsTextValue())
        return ParseText<int32_t>(
            [](const String& AText, int32_t& AValue) {
                return TextToYearMonthInterval(AText, HLV_INTERVAL_YEAR_TO_MONTH, AValue);
            });
    if (IsFixedBytes(4))
        return static_cast<int32_t>(FixedBytesValue(4));
    // The comparison relies on the numeric type constants lying side by side from SMALLINT to
    // DECIMAL; a type added between them would be treated as a number. A plain number is taken as
    // months, so 14 means one year and two months.
    if (FDataType >= HLV_TYPE_SMALLINT && FDataType <= HLV_TYPE_DECIMAL)
        return AsInteger();
    if (FDataType == HLV_TYPE_YEAR_MONTH)
        return GetDataInteger();
    FailConversion(TextForMessage(), false);
}

int64_t THLVValue::AsDayTimeInterval()
{
    if (IsTextValue())
        return ParseText<int64_t>(
            [](const String& AText, int64_t& AValue) {
                return TextToDayTimeInterval(AText, HLV_INTERVAL_DAY_TO_MSECOND, AValue);
            });
    if (IsFixedBytes(8))
        return FixedBytesValue(8);
    // A plain number is taken as days: 2 gives 172800000 ms. Reading it through AsInteger limits
    // it to 32 bits, and the largest such count times the milliseconds of a day still fits into 64
    // bits, so no overflow test is needed.
    if (FDataType >= HLV_TYPE_SMALLINT && FDataType <= HLV_TYPE_DECIMAL)
        return static_cast<int64_t>(AsInteger()) * HLV_MSECS_PER_DAY;
    if (FDataType == HLV_TYPE_DAY_TIME)
        return GetDataLargeInt();
    FailConversion(TextForMessage(), false);
}

// ---- Setters ------------------------------------------------------------------------------------------------------

void THLVValue::SetAsString(std::u16string_view AValue)
{
    // The null flag is dropped before the text is converted. A setter that fails therefore leaves
    // a value that is no longer null and still has its earlier data. The other setters follow the
    // same order.
    SetNullFlag(false);
    if (IsTextValue()) {
        SetDataString(AValue);
        return;
    }
    const auto fail = [&]() { FailConversion(AValue, true); };
    switch (FDataType) {
    case HLV_TYPE_BYTE:
    case HLV_TYPE_BLOB: {
        THLVBytes bytes;
        bool converted = false;
        try {
            // Text for a binary target is read as hexadecimal, so "4142" stores the two bytes 41
            // and 42. Assign avoids this route when it copies real text into bytes.
            converted = HexTextToBytes(AValue, bytes);
        } catch (const EConvertError&) {
        }
        if (!converted)
            fail();
        SetDataBytes(bytes);
        return;
    }
    case HLV_TYPE_BOOLEAN: {
        bool value = false;
        if (!TryParseBoolean(AValue, value))
            fail();
        SetDataBoolean(value);
        return;
    }
    case HLV_TYPE_SMALLINT:
    case HLV_TYPE_INTEGER:
    case HLV_TYPE_BIGINT: {
        int64_t value = 0;
        bool parsed = false;
        try {
            parsed = TryTextToLargeInt(AValue, value);
        } catch (const EConvertError&) {
            FailRange(AValue, true);
        }
        if (!parsed)
            fail();
        // Text is parsed once as a 64-bit number and then narrowed. "70000" is a valid number for
        // all three types, yet for SMALLINT it is a range error, not a conversion error.
        if (FDataType == HLV_TYPE_SMALLINT) {
            if (!InRange(value, INT16_MIN, INT16_MAX))
                FailRange(AValue, true);
            SetDataSmallInt(static_cast<int16_t>(value));
        } else if (FDataType == HLV_TYPE_INTEGER) {
            if (!InRange(value, INT32_MIN, INT32_MAX))
                FailRange(AValue, true);
            SetDataInteger(static_cast<int32_t>(value));
        } else
            SetDataLargeInt(value);
        return;
    }
    case HLV_TYPE_FLOAT: {
        double value = 0;
        bool parsed = false;
        try {
            parsed = TryParseFloat(AValue, value);
        } catch (const EConvertError&) {
        }
        if (!parsed)
            fail();
        SetDataDouble(value);
        return;
    }
    case HLV_TYPE_DECIMAL: {
        Currency value;
        if (!TryParseCurrency(AValue, value))
            fail();
        StoreDecimal(value);
        return;
    }
    case HLV_TYPE_DATE: {
        int32_t value = 0;
        if (!TextToDate(AValue, value))
            fail();
        SetDataInteger(value);
        return;
    }
    case HLV_TYPE_TIME: {
        int32_t value = 0;
        if (!TextToTime(AValue, value))
            fail();
        SetDataInteger(value);
        return;
    }
    case HLV_TYPE_TIMESTAMP: {
        int64_t value = 0;
        if (!TextToTimestamp(AValue, value))
            fail();
        SetDataLargeInt(value);
        return;
    }
    case HLV_TYPE_YEAR_MONTH: {
        int32_t value = 0;
        // The text is read according to this value's own subtype, whereas AsYearMonthInterval
        // reads text as YEAR TO MONTH. The day-time case below works the same way.
        if (!TextToYearMonthInterval(AValue, FSubType, value))
            fail();
        SetDataInteger(value);
        return;
    }
    case HLV_TYPE_DAY_TIME: {
        int64_t value = 0;
        if (!TextToDayTimeInterval(AValue, FSubType, value))
            fail();
        SetDataLargeInt(value);
        return;
    }
    default: fail();
    }
}

void THLVValue::SetAsAnsiString(std::string_view AValue)
{
    // For text targets the ANSI data goes in directly, so the null flag has to be dropped here. In
    // the other branch SetAsString does that.
    if (IsTextValue()) {
        SetNullFlag(false);
        SetDataAnsiString(AValue);
        return;
    }
    SetAsString(MapStringToUnicode(AValue, 0));
}

void THLVValue::SetAsUnicodeString(std::u16string_view AValue)
{
    if (IsTextValue()) {
        SetNullFlag(false);
        SetDataUnicodeString(AValue);
        return;
    }
    SetAsString(AValue);
}

// The counterpart of AsBytes: for types other than text, bytes and blobs the bytes are the memory
// image of the stored number. Dates, times and timestamps are still checked against their limits,
// and decimals rounded to the scale.
void THLVValue::SetAsBytes(const THLVBytes& AValue)
{
    SetNullFlag(false);
    if (IsTextValue() || FDataType == HLV_TYPE_BYTE || FDataType == HLV_TYPE_BLOB) {
        SetDataBytes(AValue);
        return;
    }
    // Must run before the bytes are read, as neither AValue[0] nor FromBytes checks the size.
    // Longer input is accepted and the rest ignored: eight bytes into an INTEGER use the first
    // four.
    const auto need = [&](size_t ACount) {
        if (AValue.size() < ACount)
            FailConversion(BytesToHexText(AValue), true);
    };
    switch (FDataType) {
    case HLV_TYPE_BOOLEAN: need(1); SetDataBoolean(AValue[0] != 0); return;
    case HLV_TYPE_SMALLINT: need(2); SetDataSmallInt(FromBytes<int16_t>(AValue)); return;
    case HLV_TYPE_INTEGER:
    case HLV_TYPE_YEAR_MONTH: need(4); SetDataInteger(FromBytes<int32_t>(AValue)); return;
    case HLV_TYPE_DATE: need(4); StoreDate(FromBytes<int32_t>(AValue), BytesToHexText(AValue)); return;
    case HLV_TYPE_TIME: need(4); StoreTime(FromBytes<int32_t>(AValue), BytesToHexText(AValue)); return;
    case HLV_TYPE_BIGINT:
    case HLV_TYPE_DAY_TIME: need(8); SetDataLargeInt(FromBytes<int64_t>(AValue)); return;
    case HLV_TYPE_TIMESTAMP: need(8); StoreTimeStamp(FromBytes<int64_t>(AValue), BytesToHexText(AValue)); return;
    case HLV_TYPE_FLOAT: need(8); SetDataDouble(FromBytes<double>(AValue)); return;
    case HLV_TYPE_DECIMAL: need(8); StoreDecimal(Currency(FromBytes<int64_t>(AValue))); return;
    default: FailConversion(BytesToHexText(AValue), true);
    }
}

void THLVValue::SetAsBlob(THLVStream& AStream)
{
    SetNullFlag(false);
    if (FDataType != HLV_TYPE_BLOB)
        FailConversion(TextForMessage(), true);
    SetDataBlob(&AStream, 0);
}

void THLVValue::SetAsBoolean(bool AValue)
{
    SetNullFlag(false);
    if (IsTextValue()) {
        SetDataString(BooleanToText(AValue));
        return;
    }
    if (IsFixedBytes(1)) {
        const uint8_t raw = AValue ? 1 : 0;
        StoreFixedBytes(&raw, 1);
        return;
    }
    // For decimals true becomes the number 1, which needs no rounding to the scale. Dates, times,
    // timestamps and intervals have no boolean form and fail.
    switch (FDataType) {
    case HLV_TYPE_BOOLEAN: SetDataBoolean(AValue); return;
    case HLV_TYPE_SMALLINT: SetDataSmallInt(AValue ? 1 : 0); return;
    case HLV_TYPE_INTEGER: SetDataInteger(AValue ? 1 : 0); return;
    case HLV_TYPE_BIGINT: SetDataLargeInt(AValue ? 1 : 0); return;
    case HLV_TYPE_FLOAT: SetDataDouble(AValue ? 1.0 : 0.0); return;
    case HLV_TYPE_DECIMAL: SetDataCurrency(Currency::FromInt(AValue ? 1 : 0)); return;
    default: FailConversion(BooleanToText(AValue), true);
    }
}

void THLVValue::SetAsSmallInt(int16_t AValue)
{
    SetNullFlag(false);
    const String text = IntegerToStr(AValue);
    if (IsTextValue()) {
        SetDataString(text);
        return;
    }
    if (IsFixedBytes(2)) {
        StoreFixedBytes(&AValue, 2);
        return;
    }
    switch (FDataType) {
    // Only positive numbers become true when stored into a BOOLEAN, so -1 is stored as false.
    // Reading is different: AsBoolean on an integer holding -1 gives true.
    case HLV_TYPE_BOOLEAN: SetDataBoolean(AValue >= 1); return;
    case HLV_TYPE_SMALLINT: SetDataSmallInt(AValue); return;
    case HLV_TYPE_INTEGER: SetDataInteger(AValue); return;
    case HLV_TYPE_BIGINT: SetDataLargeInt(AValue); return;
    case HLV_TYPE_FLOAT: SetDataDouble(AValue); return;
    case HLV_TYPE_DECIMAL: SetDataCurrency(Currency::FromInt(AValue)); return;
    case HLV_TYPE_YEAR_MONTH:
    // Works only for an interval with one field, where the number counts that field: 3 stored into
    // an INTERVAL YEAR becomes 36 months.
    case HLV_TYPE_DAY_TIME: SetSingleFieldValue(AValue, text); return;
    default: FailConversion(text, true);
    }
}

void THLVValue::SetAsInteger(int32_t AValue)
{
    SetNullFlag(false);
    // Into an integer the value goes as it is: the text is for text targets and errors only.
    if (FDataType == HLV_TYPE_INTEGER) {
        SetDataInteger(AValue);
        return;
    }
    if (FDataType == HLV_TYPE_BIGINT) {
        SetDataLargeInt(AValue);
        return;
    }
    const String text = IntegerToStr(AValue);
    if (IsTextValue()) {
        SetDataString(text);
        return;
    }
    if (IsFixedBytes(4)) {
        StoreFixedBytes(&AValue, 4);
        return;
    }
    switch (FDataType) {
    case HLV_TYPE_BOOLEAN: SetDataBoolean(AValue >= 1); return;
    case HLV_TYPE_SMALLINT:
        if (!InRange(AValue, INT16_MIN, INT16_MAX))
            FailRange(text, true);
        SetDataSmallInt(static_cast<int16_t>(AValue));
        return;
    case HLV_TYPE_INTEGER: SetDataInteger(AValue); return;
    case HLV_TYPE_BIGINT: SetDataLargeInt(AValue); return;
    case HLV_TYPE_FLOAT: SetDataDouble(AValue); return;
    case HLV_TYPE_DECIMAL: SetDataCurrency(Currency::FromInt(AValue)); return;
    case HLV_TYPE_DATE:
    case HLV_TYPE_TIME:
        // An integer is taken as the internal number of the date or time, as AsInteger returns it.
        // A negative one is reported as a conversion error before the limits are looked at; one
        // above the maximum is a range error.
        if (AValue < 0)
            FailConversion(text, true);
        if (FDataType == HLV_TYPE_DATE)
            StoreDate(AValue, text);
        else
            StoreTime(AValue, text);
        return;
    case HLV_TYPE_YEAR_MONTH:
    case HLV_TYPE_DAY_TIME: SetSingleFieldValue(AValue, text); return;
    default: FailConversion(text, true);
    }
}

void THLVValue::SetAsLargeInt(int64_t AValue)
{
    SetNullFlag(false);
    // Into an integer the value goes as it is: the text is for text targets and errors only.
    if (FDataType == HLV_TYPE_BIGINT) {
        SetDataLargeInt(AValue);
        return;
    }
    if (FDataType == HLV_TYPE_INTEGER && InRange(AValue, INT32_MIN, INT32_MAX)) {
        SetDataInteger(static_cast<int32_t>(AValue));
        return;
    }
    const String text = LargeIntToText(AValue);
    if (IsTextValue()) {
        SetDataString(text);
        return;
    }
    if (IsFixedBytes(8)) {
        StoreFixedBytes(&AValue, 8);
        return;
    }
    int64_t scaled = 0;
    switch (FDataType) {
    case HLV_TYPE_BOOLEAN: SetDataBoolean(AValue > 0); return;
    case HLV_TYPE_SMALLINT:
        if (!InRange(AValue, INT16_MIN, INT16_MAX))
            FailRange(text, true);
        SetDataSmallInt(static_cast<int16_t>(AValue));
        return;
    case HLV_TYPE_INTEGER:
        if (!InRange(AValue, INT32_MIN, INT32_MAX))
            FailRange(text, true);
        SetDataInteger(static_cast<int32_t>(AValue));
        return;
    case HLV_TYPE_BIGINT: SetDataLargeInt(AValue); return;
    case HLV_TYPE_FLOAT: SetDataDouble(static_cast<double>(AValue)); return;
    case HLV_TYPE_DECIMAL:
        // The product with the scale must fit into 64 bits. A BIGINT near its limits therefore
        // cannot be stored as a decimal and gives a range error instead of wrapping round.
        if (__builtin_mul_overflow(AValue, Currency::Scale, &scaled))
            FailRange(text, true);
        SetDataCurrency(Currency(scaled));
        return;
    case HLV_TYPE_TIMESTAMP:
        if (AValue < 0)
            FailConversion(text, true);
        StoreTimeStamp(AValue, text);
        return;
    case HLV_TYPE_YEAR_MONTH:
        // Months are a 32-bit count, and for a YEAR interval SetSingleFieldValue checks again
        // after multiplying by 12.
        if (!InRange(AValue, INT32_MIN, INT32_MAX))
            FailRange(text, true);
        SetSingleFieldValue(AValue, text);
        return;
    case HLV_TYPE_DAY_TIME: SetSingleFieldValue(AValue, text); return;
    default: FailConversion(text, true);
    }
}

void THLVValue::SetAsCurrency(Currency AValue)
{
    SetNullFlag(false);
    if (IsTextValue()) {
        SetDataString(CurrencyToStr(AValue, 0));
        return;
    }
    if (IsFixedBytes(8)) {
        StoreFixedBytes(&AValue.Scaled, 8);
        return;
    }
    // Integer targets get the whole part, cut toward zero. The BOOLEAN case tests the scaled value
    // instead, so 0.5 is stored as true although its whole part is 0.
    const int64_t truncated = AValue.Scaled / Currency::Scale;
    switch (FDataType) {
    case HLV_TYPE_BOOLEAN: SetDataBoolean(AValue.Scaled > 0); return;
    case HLV_TYPE_SMALLINT:
        if (!InRange(truncated, INT16_MIN, INT16_MAX))
            FailRange(LargeIntToText(truncated), true);
        SetDataSmallInt(static_cast<int16_t>(truncated));
        return;
    case HLV_TYPE_INTEGER:
        if (!InRange(truncated, INT32_MIN, INT32_MAX))
            FailRange(LargeIntToText(truncated), true);
        SetDataInteger(static_cast<int32_t>(truncated));
        return;
    case HLV_TYPE_BIGINT: SetDataLargeInt(truncated); return;
    case HLV_TYPE_FLOAT: SetDataDouble(AValue.ToDouble()); return;
    case HLV_TYPE_DECIMAL: StoreDecimal(AValue); return;
    default: FailConversion(CurrencyToStr(AValue, 0), true);
    }
}

void THLVValue::SetAsDouble(double AValue)
{
    SetNullFlag(false);
    const String text = FloatToInvariantStr(AValue);
    if (IsTextValue()) {
        SetDataString(text);
        return;
    }
    if (IsFixedBytes(8)) {
        StoreFixedBytes(&AValue, 8);
        return;
    }
    int64_t truncated = 0;
    switch (FDataType) {
    case HLV_TYPE_BOOLEAN: SetDataBoolean(AValue > 0); return;
    case HLV_TYPE_SMALLINT:
    case HLV_TYPE_INTEGER:
    case HLV_TYPE_BIGINT:
        // The cut to a 64-bit integer comes first, the check for the narrower type second. Hence
        // -32768.9 goes into a SMALLINT as -32768, while 40000.7 becomes 40000 and fails. In the
        // second case the error shows the truncated number, not the original one.
        if (!TruncToInt64(AValue, truncated))
            FailRange(text, true);
        if (FDataType == HLV_TYPE_SMALLINT) {
            if (!InRange(truncated, INT16_MIN, INT16_MAX))
                FailRange(LargeIntToText(truncated), true);
            SetDataSmallInt(static_cast<int16_t>(truncated));
        } else if (FDataType == HLV_TYPE_INTEGER) {
            if (!InRange(truncated, INT32_MIN, INT32_MAX))
                FailRange(LargeIntToText(truncated), true);
            SetDataInteger(static_cast<int32_t>(truncated));
        } else
            SetDataLargeInt(truncated);
        return;
    case HLV_TYPE_FLOAT: SetDataDouble(AValue); return;
    case HLV_TYPE_DECIMAL: {
        // Rounded to the scale first (half away from zero), then scaled; beyond the Decimal range is a range error.
        const double rounded = RoundFloat(FScale, AValue);
        int64_t scaled = 0;
        if (!TruncToInt64(std::nearbyint(rounded * static_cast<double>(Currency::Scale)), scaled))
            FailRange(text, true);
        SetDataCurrency(Currency(scaled));
        return;
    }
    default: FailConversion(text, true);
    }
}

void THLVValue::SetAsDate(int32_t AValue)
{
    SetNullFlag(false);
    const String text = DateToText(AValue);
    if (IsTextValue()) {
        SetDataString(text);
        return;
    }
    if (IsFixedBytes(4)) {
        StoreFixedBytes(&AValue, 4);
        return;
    }
    switch (FDataType) {
    case HLV_TYPE_DATE: StoreDate(AValue, text); return;
    case HLV_TYPE_TIMESTAMP:
        // The date is checked before the conversion, so that only a date within the limits is
        // turned into a timestamp. The result then stands for that date without a time of its own.
        if (!InRange(AValue, HLV_MIN_DATE, HLV_MAX_DATE))
            FailRange(text, true);
        SetDataLargeInt(DateToTimeStamp(AValue));
        return;
    default: FailConversion(text, true);
    }
}

void THLVValue::SetAsTime(int32_t AValue)
{
    SetNullFlag(false);
    const String text = TimeToText(AValue, true);
    if (IsTextValue()) {
        SetDataString(text);
        return;
    }
    if (IsFixedBytes(4)) {
        StoreFixedBytes(&AValue, 4);
        return;
    }
    switch (FDataType) {
    case HLV_TYPE_TIME: StoreTime(AValue, text); return;
    case HLV_TYPE_TIMESTAMP:
        if (!InRange(AValue, 0, HLV_MAX_TIME))
            FailRange(text, true);
        // A timestamp needs a date, so today's is taken: the same time stored on two different
        // days gives two different timestamps. The range check above keeps the sum within the
        // current day.
        SetDataLargeInt(DateToTimeStamp(GetCurrentDate(false)) + AValue);
        return;
    default: FailConversion(text, true);
    }
}

void THLVValue::SetAsTimeStamp(int64_t AValue)
{
    SetNullFlag(false);
    const String text = TimestampToText(AValue, true);
    if (IsTextValue()) {
        SetDataString(text);
        return;
    }
    if (IsFixedBytes(8)) {
        StoreFixedBytes(&AValue, 8);
        return;
    }
    switch (FDataType) {
    // The time of day is lost when a timestamp goes into a DATE, and the date when it goes into a
    // TIME. StoreDate still checks the resulting date against the limits.
    case HLV_TYPE_DATE: StoreDate(TimeStampToDate(AValue), text); return;
    case HLV_TYPE_TIME:
        if (AValue < 0)
            FailRange(text, true);
        SetDataInteger(TimeStampToTime(AValue));
        return;
    case HLV_TYPE_TIMESTAMP: StoreTimeStamp(AValue, text); return;
    default: FailConversion(text, true);
    }
}

void THLVValue::SetAsDateTime(double AValue)
{
    SetNullFlag(false);
    int64_t stamp = 0;
    try {
        // The double is turned into a timestamp once, and the rest works on that. A fixed 8-byte
        // field thus receives the timestamp integer, not the bits of the double as SetAsDouble
        // would store.
        stamp = DateTimeToTimeStampValue(AValue);
    } catch (const EConvertError&) {
        FailConversion(FloatToInvariantStr(AValue), true);
    }
    const String text = TimestampToText(stamp, true);
    if (IsTextValue()) {
        SetDataString(text);
        return;
    }
    if (IsFixedBytes(8)) {
        StoreFixedBytes(&stamp, 8);
        return;
    }
    switch (FDataType) {
    case HLV_TYPE_TIMESTAMP: StoreTimeStamp(stamp, text); return;
    case HLV_TYPE_DATE: StoreDate(TimeStampToDate(stamp), text); return;
    case HLV_TYPE_TIME: SetDataInteger(TimeStampToTime(stamp)); return;
    default: FailConversion(text, true);
    }
}

void THLVValue::SetAsYearMonthInterval(int32_t AValue)
{
    SetNullFlag(false);
    const String text = YearMonthIntervalToText(AValue, HLV_INTERVAL_YEAR_TO_MONTH);
    // The months are stored unchanged whatever the subtype of this interval is, so an INTERVAL
    // YEAR may hold 18 months; reading it as a single field then gives 1. Plain numeric types are
    // not accepted here, but they are by SetYearMonthInterval.
    if (IsTextValue())
        SetDataString(text);
    else if (IsFixedBytes(4))
        StoreFixedBytes(&AValue, 4);
    else if (FDataType == HLV_TYPE_YEAR_MONTH)
        SetDataInteger(AValue);
    else
        FailConversion(text, true);
}

void THLVValue::SetAsDayTimeInterval(int64_t AValue)
{
    SetNullFlag(false);
    const String text = DayTimeIntervalToText(AValue, HLV_INTERVAL_DAY_TO_MSECOND);
    if (IsTextValue())
        SetDataString(text);
    else if (IsFixedBytes(8))
        StoreFixedBytes(&AValue, 8);
    else if (FDataType == HLV_TYPE_DAY_TIME)
        SetDataLargeInt(AValue);
    else
        FailConversion(text, true);
}

// ---- Intervals in a given type ------------------------------------------------------------------------------------

int32_t THLVValue::GetYearMonthInterval(int32_t AYearMonthIntervalType)
{
    // The getters with a type differ from AsYearMonthInterval and AsDayTimeInterval in that the
    // caller's interval type decides how text is read, which fields are kept and what a plain
    // number counts.
    if (IsTextValue())
        return ParseText<int32_t>(
            [&](const String& AText, int32_t& AValue) {
                return TextToYearMonthInterval(AText, AYearMonthIntervalType, AValue);
            });
    if (IsFixedBytes(4))
        return TruncateYearMonthInterval(static_cast<int32_t>(FixedBytesValue(4)), AYearMonthIntervalType);
    if (FDataType == HLV_TYPE_YEAR_MONTH)
        return TruncateYearMonthInterval(GetDataInteger(), AYearMonthIntervalType);
    if (FDataType >= HLV_TYPE_SMALLINT && FDataType <= HLV_TYPE_DECIMAL) {
        if (AYearMonthIntervalType == HLV_INTERVAL_MONTH)
            return AsInteger();
        if (AYearMonthIntervalType == HLV_INTERVAL_YEAR) {
            int32_t months = 0;
            // With YEAR the number counts years: 3 gives 36 months. The product must fit into 32
            // bits, so 200000000 years are a range error. With YEAR TO MONTH a plain number is
            // ambiguous and falls through to the conversion error.
            if (__builtin_mul_overflow(AsInteger(), 12, &months))
                FailRange(TextForMessage(), false);
            return months;
        }
    }
    FailConversion(TextForMessage(), false);
}

int64_t THLVValue::GetDayTimeInterval(int32_t ADayTimeIntervalType)
{
    if (IsTextValue())
        return ParseText<int64_t>(
            [&](const String& AText, int64_t& AValue) {
                return TextToDayTimeInterval(AText, ADayTimeIntervalType, AValue);
            });
    if (IsFixedBytes(8))
        return TruncateDayTimeInterval(ADayTimeIntervalType, FixedBytesValue(8));
    if (FDataType == HLV_TYPE_DAY_TIME)
        return TruncateDayTimeInterval(ADayTimeIntervalType, GetDataLargeInt());
    if (FDataType >= HLV_TYPE_SMALLINT && FDataType <= HLV_TYPE_DECIMAL) {
        const int64_t unit = DayTimeUnit(ADayTimeIntervalType);
        if (unit != 0) {
            // Days are limited to a 32-bit count, the same rule SetSingleFieldValue keeps, while
            // smaller units may use all 64 bits. As an example, 90 with MINUTE gives 5400000 ms.
            const int64_t count = ADayTimeIntervalType == HLV_INTERVAL_DAY ? AsInteger() : AsLargeInt();
            int64_t value = 0;
            if (__builtin_mul_overflow(count, unit, &value))
                FailRange(TextForMessage(), false);
            return value;
        }
    }
    FailConversion(TextForMessage(), false);
}

void THLVValue::SetYearMonthInterval(int32_t AValue, int32_t AYearMonthIntervalType)
{
    SetNullFlag(false);
    const String text = YearMonthIntervalToText(AValue, AYearMonthIntervalType);
    if (IsTextValue()) {
        SetDataString(text);
        return;
    }
    switch (FDataType) {
    case HLV_TYPE_BYTE:
    // Any byte or blob target takes the raw four bytes here, whatever its length;
    // SetAsYearMonthInterval accepts only a fixed field of exactly four. A CLOB does not reach
    // this point, as it was stored as text above.
    case HLV_TYPE_BLOB: SetDataBytes(BytesOf(AValue)); return;
    case HLV_TYPE_YEAR_MONTH: SetDataInteger(AValue); return;
    default: break;
    }
    if (FDataType >= HLV_TYPE_SMALLINT && FDataType <= HLV_TYPE_DECIMAL) {
        if (AYearMonthIntervalType == HLV_INTERVAL_MONTH) {
            SetAsInteger(AValue);
            return;
        }
        if (AYearMonthIntervalType == HLV_INTERVAL_YEAR) {
            // Left-over months are dropped: 30 months as YEAR store 2. SetAsInteger then applies
            // the range check and conversion of the actual numeric type.
            SetAsInteger(AValue / 12);
            return;
        }
    }
    FailConversion(text, true);
}

void THLVValue::SetDayTimeInterval(int64_t AValue, int32_t ADayTimeIntervalType)
{
    SetNullFlag(false);
    const String text = DayTimeIntervalToText(AValue, ADayTimeIntervalType);
    if (IsTextValue()) {
        SetDataString(text);
        return;
    }
    switch (FDataType) {
    case HLV_TYPE_BYTE:
    case HLV_TYPE_BLOB: SetDataBytes(BytesOf(AValue)); return;
    case HLV_TYPE_DAY_TIME: SetDataLargeInt(AValue); return;
    default: break;
    }
    if (FDataType >= HLV_TYPE_SMALLINT && FDataType <= HLV_TYPE_DECIMAL) {
        const int64_t unit = DayTimeUnit(ADayTimeIntervalType);
        if (ADayTimeIntervalType == HLV_INTERVAL_DAY) {
            const int64_t days = AValue / unit;
            // The check has to come before the cast, because a 64-bit number of milliseconds can
            // hold far more days than fit into 32 bits.
            if (!InRange(days, INT32_MIN, INT32_MAX))
                FailRange(text, true);
            SetAsInteger(static_cast<int32_t>(days));
            return;
        }
        if (unit != 0) {
            // Whole units only: 5400000 ms as HOUR store 1. The test for a nonzero unit guards the
            // division and sends intervals of several fields to the conversion error.
            SetAsLargeInt(AValue / unit);
            return;
        }
    }
    FailConversion(text, true);
}

// ---- Assign -------------------------------------------------------------------------------------------------------

void THLVValue::Assign(THLVValue& AFromValue)
{
    if (&AFromValue == this)
        return;
    // The null state is settled first. A null source clears this value and ends the copy;
    // otherwise the flag is dropped and the data follows below.
    SetNull(AFromValue.Null());
    if (Null())
        return;
    const int32_t source = AFromValue.DataType();
    const bool sourceText = AFromValue.IsTextValue();
    // Equal types are copied through the raw data methods, without a detour over text. Decimals
    // are the exception in that they are rounded again, because the scales of the two values may
    // differ.
    if (source == FDataType) {
        switch (FDataType) {
        case HLV_TYPE_CHAR: SetDataString(AFromValue.TextValue()); return;
        case HLV_TYPE_BYTE: {
            THLVBytes bytes;
            AFromValue.GetDataBytes(bytes);
            SetDataBytes(bytes);
            return;
        }
        case HLV_TYPE_BLOB:
            // Only CLOB to CLOB is copied as text. If either side is a binary blob, the stream's
            // bytes are copied without conversion.
            if (IsTextValue() && sourceText) {
                SetDataString(AFromValue.TextValue());
                return;
            }
            if (THLVMemoryStream* stream = AFromValue.GetDataBlobStream(); stream != nullptr) {
                // The copy has to start at the first byte, but the stream belongs to the source
                // value, so its position is remembered and put back afterwards.
                const int64_t position = stream->Position();
                stream->SetPosition(0);
                SetDataBlob(stream, stream->Size());
                stream->SetPosition(position);
            } else
                SetDataBlob(nullptr, 0);
            return;
        case HLV_TYPE_BOOLEAN: SetDataBoolean(AFromValue.GetDataBoolean()); return;
        case HLV_TYPE_SMALLINT: SetDataSmallInt(AFromValue.GetDataSmallInt()); return;
        case HLV_TYPE_INTEGER:
        case HLV_TYPE_DATE:
        case HLV_TYPE_TIME: SetDataInteger(AFromValue.GetDataInteger()); return;
        case HLV_TYPE_BIGINT:
        case HLV_TYPE_TIMESTAMP: SetDataLargeInt(AFromValue.GetDataLargeInt()); return;
        case HLV_TYPE_FLOAT: SetDataDouble(AFromValue.GetDataDouble()); return;
        case HLV_TYPE_DECIMAL: StoreDecimal(AFromValue.GetDataCurrency()); return;
        case HLV_TYPE_YEAR_MONTH: SetYearMonthInterval(AFromValue.GetDataInteger(), AFromValue.SubType()); return;
        case HLV_TYPE_DAY_TIME: SetDayTimeInterval(AFromValue.GetDataLargeInt(), AFromValue.SubType()); return;
        default: return;
        }
    }
    if (sourceText) {
        const String text = AFromValue.TextValue();
        // Text going into bytes or a blob is stored as text. SetAsString would read it as
        // hexadecimal here, and reject most ordinary text.
        if (FDataType == HLV_TYPE_BYTE || FDataType == HLV_TYPE_BLOB)
            SetDataString(text);
        else
            SetAsString(text);
        return;
    }
    switch (source) {
    // Bytes are handed over raw, also to a text target. A binary blob going into CHAR is treated
    // differently: it arrives there as hexadecimal text.
    case HLV_TYPE_BYTE: SetAsBytes(AFromValue.AsBytes()); return;
    case HLV_TYPE_BLOB: // a BLOB (a CLOB is a text source)
        if (FDataType == HLV_TYPE_CHAR)
            SetAsString(AFromValue.AsString());
        else if (FDataType == HLV_TYPE_BYTE)
            SetAsBytes(AFromValue.AsBytes());
        else
            FailConversion(AFromValue.AsString(), true);
        return;
    case HLV_TYPE_BOOLEAN: SetAsBoolean(AFromValue.AsBoolean()); return;
    case HLV_TYPE_SMALLINT: SetAsSmallInt(AFromValue.AsSmallInt()); return;
    case HLV_TYPE_INTEGER: SetAsInteger(AFromValue.AsInteger()); return;
    case HLV_TYPE_BIGINT: SetAsLargeInt(AFromValue.AsLargeInt()); return;
    case HLV_TYPE_FLOAT: SetAsDouble(AFromValue.AsDouble()); return;
    case HLV_TYPE_DECIMAL: SetAsCurrency(AFromValue.AsCurrency()); return;
    case HLV_TYPE_DATE: SetAsDate(AFromValue.AsDate()); return;
    case HLV_TYPE_TIME: SetAsTime(AFromValue.AsTime()); return;
    case HLV_TYPE_TIMESTAMP: SetAsTimeStamp(AFromValue.AsTimeStamp()); return;
    // The source's subtype travels along so that a number receives the right unit: 24 months held
    // as INTERVAL YEAR are stored into an INTEGER as 2, held as INTERVAL MONTH as 24.
    case HLV_TYPE_YEAR_MONTH: SetYearMonthInterval(AFromValue.GetDataInteger(), AFromValue.SubType()); return;
    case HLV_TYPE_DAY_TIME: SetDayTimeInterval(AFromValue.GetDataLargeInt(), AFromValue.SubType()); return;
    default: FailConversion(u"", false);
    }
}

// ---- Variants -----------------------------------------------------------------------------------------------------

Variant THLVValue::AsVariant()
{
    if (Null())
        return Variant::Null();
    // Bytes travel in a byte string with one character per byte. SetAsVariant takes such a string
    // apart again for a binary target, so zero bytes and bytes above 127 survive the round trip.
    const auto bytesVariant = [&]() {
        THLVBytes bytes;
        GetDataBytes(bytes);
        return Variant::FromAnsiString(std::string(bytes.begin(), bytes.end()));
    };
    switch (FDataType) {
    case HLV_TYPE_CHAR: return Variant(TextValue());
    case HLV_TYPE_BYTE: return bytesVariant();
    case HLV_TYPE_BLOB: return FSubType == HLV_SUBTYPE_CLOB ? Variant(TextValue()) : bytesVariant();
    case HLV_TYPE_BOOLEAN: return Variant(GetDataBoolean());
    case HLV_TYPE_SMALLINT: return Variant(GetDataSmallInt());
    case HLV_TYPE_INTEGER: return Variant(GetDataInteger());
    case HLV_TYPE_BIGINT: return Variant(static_cast<long long>(GetDataLargeInt()));
    case HLV_TYPE_FLOAT: return Variant(GetDataDouble());
    case HLV_TYPE_DECIMAL: return Variant(GetDataCurrency());
    // All three temporal types leave as a floating-point date and time. Intervals leave as plain
    // numbers, months or milliseconds, and so lose the unit given by their subtype.
    case HLV_TYPE_DATE:
    case HLV_TYPE_TIME:
    case HLV_TYPE_TIMESTAMP: return Variant::FromDateTime(AsDateTime());
    case HLV_TYPE_YEAR_MONTH: return Variant(GetDataInteger());
    case HLV_TYPE_DAY_TIME: return Variant(static_cast<long long>(GetDataLargeInt()));
    default: return Variant::Null();
    }
}

void THLVValue::SetAsVariant(const Variant& AValue)
{
    // A clear variant makes this value null. This must come before the flag is dropped below,
    // otherwise an empty variant would turn a null value into a non-null one.
    if (AValue.IsClear()) {
        SetNull(true);
        return;
    }
    SetNullFlag(false);
    const bool bytesTarget = FDataType == HLV_TYPE_BYTE || (FDataType == HLV_TYPE_BLOB && FSubType != HLV_SUBTYPE_CLOB);
    const bool temporal = FDataType == HLV_TYPE_DATE || FDataType == HLV_TYPE_TIME || FDataType == HLV_TYPE_TIMESTAMP;
    switch (AValue.VarType()) {
    case varShortInt:
    case varByte:
    case varSmallint: SetAsSmallInt(static_cast<int16_t>(AValue.AsInteger())); return;
    // The setter is chosen by the range of the variant type: a Word reaches 65535 and needs 32
    // bits, a LongWord reaches 4294967295 and needs 64. A narrower setter would change large
    // values.
    case varWord:
    case varInteger: SetAsInteger(AValue.AsInteger()); return;
    case varSingle:
    case varDouble:
        // A floating-point number given to a date, time or timestamp is taken as a date and time
        // value, since SetAsDouble has no conversion for these types and would fail.
        if (temporal)
            SetAsDateTime(AValue.AsDouble());
        else
            SetAsDouble(AValue.AsDouble());
        return;
    case varCurrency: SetAsCurrency(AValue.AsCurrency()); return;
    case varDate: SetAsDateTime(AValue.AsDateTime()); return;
    case varBoolean: SetAsBoolean(AValue.AsBoolean()); return;
    case varLongWord:
    case varInt64: SetAsLargeInt(AValue.AsInt64()); return;
    case varUInt64: {
        const uint64_t value = AValue.AsUInt64();
        // The comparison is made unsigned, before the cast. 9223372036854775808 is one above the
        // limit and would turn negative as an int64_t, so it is reported as a range error.
        if (value > static_cast<uint64_t>(INT64_MAX))
            FailRange(ASCIIToString(std::to_string(value)), true);
        SetAsLargeInt(static_cast<int64_t>(value));
        return;
    }
    case varOleStr:
    case varUString: {
        const String text = AValue.AsString();
        // Binary targets receive the UTF-16 code units as they lie in memory, two bytes each, so
        // "AB" gives four bytes. The text is not read as hexadecimal, unlike in SetAsString.
        if (bytesTarget) {
            THLVBytes bytes(text.size() * 2);
            if (!bytes.empty())
                std::memcpy(bytes.data(), text.data(), bytes.size());
            SetAsBytes(bytes);
        } else
            SetAsString(text);
        return;
    }
    case varString: {
        // A byte string: the bytes of a byte array or of ANSI text.
        const std::string bytes = AValue.AsAnsiString();
        if (bytesTarget)
            SetAsBytes(THLVBytes(bytes.begin(), bytes.end()));
        else
            SetAsString(AnsiToString(bytes));
        return;
    }
    default: FailConversion(u"", true);
    }
}

} // namespace hlv
