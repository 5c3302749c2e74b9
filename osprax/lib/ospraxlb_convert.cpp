// ISAM field value conversion: the in-place conversion matrix between every pair of data types, and the small value
// helpers the evaluator, the verifier and the SQL engine share.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "foundation/cvnstring.h"
#include "foundation/cvntime.h"
#include "osprax/lib/ospraxlb_engine.h"
#include "osprax/lib/ospraxlb_eval.h"

namespace osprax {

namespace {

// A rule that cannot be applied; the conversion then writes the rule's failure value.
struct TConversionFailed {};

// 1899-12-30 (date-time 0) as a timestamp.
constexpr double TimestampOfDateTimeZero = static_cast<double>(DateDelta) * MSecsPerDay;

// The buffer being converted: reads of the source and writes of the target that stay inside it.
class TConversionBuffer {
public:
    TConversionBuffer(uint8_t* ABuffer, size_t ASize) : FBuffer(ABuffer), FSize(ASize) {}

    // The source value of a fixed type: the first min(ASourceSize, its size) bytes, the rest zero.
    template <class T> T Read(uint16_t ASourceSize) const
    {
        // The value starts as zero, so a source shorter than T leaves the remaining bytes 0. On a
        // little-endian machine two bytes FF FF read as int32_t give 65535, not -1. memcpy also
        // copes with a field that is not aligned for T.
        T value{};
        std::memcpy(&value, FBuffer, std::min({sizeof(T), static_cast<size_t>(ASourceSize), FSize}));
        return value;
    }
    // The source text up to its terminator (or the end of the buffer).
    std::string Text() const
    {
        const auto* text = reinterpret_cast<const char*>(FBuffer);
        // The search is bounded by FSize, so text that fills the buffer without a terminator is
        // returned whole and nothing behind it is read.
        const void* zero = std::memchr(text, 0, FSize);
        return std::string(text, zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - text) : FSize);
    }
    // A fixed target: its bytes, then zeros up to ATargetSize.
    template <class T> void Write(T AValue, uint16_t ATargetSize)
    {
        // Clearing comes first, then the value is laid over it: a double in a 20-byte target
        // leaves bytes 8 to 19 zero. The copy is limited by the buffer, not by ATargetSize.
        ZeroFill(ATargetSize);
        std::memcpy(FBuffer, &AValue, std::min(sizeof(T), FSize));
    }
    // A text target, whole with its terminator, cut to the buffer.
    void WriteText(const std::string& AText)
    {
        if (FSize == 0)
            return;
        // The empty buffer has returned above, so FSize - 1 cannot wrap. A text of 12 characters
        // in a 10-byte buffer keeps 9 and the terminator.
        const size_t length = std::min(AText.size(), FSize - 1);
        std::memcpy(FBuffer, AText.data(), length);
        FBuffer[length] = 0;
    }
    void ZeroFill(size_t ACount) { std::memset(FBuffer, 0, std::min(ACount, FSize)); }
    void SetByte(size_t AIndex, uint8_t AValue)
    {
        if (AIndex < FSize)
            FBuffer[AIndex] = AValue;
    }
    // Zeros from AFrom up to ATo (exclusive).
    void ZeroRange(size_t AFrom, size_t ATo)
    {
        // Cutting ATo can put it at or below AFrom; the test then skips the fill, since the
        // unsigned difference would wrap to a huge count.
        ATo = std::min(ATo, FSize);
        if (AFrom < ATo)
            std::memset(FBuffer + AFrom, 0, ATo - AFrom);
    }

private:
    // The memory belongs to the caller and has to outlive this object.
    uint8_t* FBuffer;
    size_t FSize;
};

// Rounding toward zero to a signed 64-bit integer; fails outside that range or for what is not a number.
int64_t Truncated(long double AValue)
{
    const long double truncated = std::trunc(AValue);
    // The range test is negated as a whole because a NaN fails both comparisons and so ends in the
    // throw. The upper bound is exclusive: 2^63 itself does not fit int64_t. Values inside lose
    // their fraction, so -2.9 becomes -2.
    if (!(truncated >= -9223372036854775808.0L && truncated < 9223372036854775808.0L))
        throw TConversionFailed();
    return static_cast<int64_t>(truncated);
}

// x 10,000 rounded to the nearest integer, ties to even; fails beyond the signed 64-bit range.
int64_t ScaledFixed(long double AValue)
{
    // nearbyint follows the current rounding mode, which is ties to even by default: 0.03125
    // scales to 312.5 and gives 312, while 0.09375 scales to 937.5 and gives 938.
    const long double scaled = std::nearbyint(AValue * 10000.0L);
    if (!(scaled >= -9223372036854775808.0L && scaled < 9223372036854775808.0L))
        throw TConversionFailed();
    return static_cast<int64_t>(scaled);
}

// AFixed is the value times 10,000, the form ParseFixed, ScaledFixed and BCDValueToCurr work in,
// so 12.5 is passed as 125000.
TBcd ToBCD(int64_t AFixed, uint8_t ADecimals)
{
    TBcd bcd;
    CurrToBCDValue(ADecimals, bcd, AFixed);
    return bcd;
}

// The fixed-point text parser with the settings' decimal separator: another separator than "." makes "." invalid.
int64_t ParseFixed(const std::string& AText, char ASeparator)
{
    std::string text = AText;
    // With a comma as separator "1,5" becomes "1.5" and yields 15000. The search for a point has
    // to run before the replacement, or a text with a point could no longer be told from one with
    // the proper separator.
    if (ASeparator != '.') {
        if (text.find('.') != std::string::npos)
            throw TConversionFailed();
        std::replace(text.begin(), text.end(), ASeparator, '.');
    }
    Currency value;
    if (!TryParseCurrency(AnsiToUnicode(TrimBlanks(text)), value))
        throw TConversionFailed();
    return value.Scaled;
}

// Fixed-format text with ADecimals decimals and the settings' decimal separator.
std::string FormatFixed(int64_t AFixed, int ADecimals, char ASeparator)
{
    const int decimals = std::clamp(ADecimals, 0, 18);
    // The fixed value carries four decimals, so rounding is needed only when fewer are wanted;
    // 1.2345 with 2 decimals is rounded here, before it is formatted.
    const int64_t rounded = decimals < 4 ? RoundCurr(decimals, AFixed) : AFixed;
    std::string text = UnicodeToAnsi(CurrencyToStr(Currency(rounded), decimals));
    // With no decimals wanted, the point and whatever follows it are cut, which leaves a plain
    // integer.
    if (decimals == 0) {
        const size_t dot = text.find('.');
        if (dot != std::string::npos)
            text.erase(dot);
    }
    // The separator is exchanged last because the search for the fraction above looks for a point.
    std::replace(text.begin(), text.end(), '.', ASeparator);
    return text;
}

// Splits a timestamp's milliseconds, rounded to an integer, into day number and time of day; fails outside the
// calendar.
void SplitTimestamp(double AMilliseconds, int32_t& ADay, int32_t& ATime)
{
    const long double rounded = std::nearbyint(static_cast<long double>(AMilliseconds));
    // 3652060 is the day after the last calendar day, so the bound is exclusive. Negative values
    // and NaN fail the same test, before the cast to an integer.
    if (!(rounded >= 0 && rounded < 3652060.0L * MSecsPerDay))
        throw TConversionFailed();
    // 90,000,000 milliseconds give day 1 and a time of day of 3,600,000, that is 01:00.
    const auto total = static_cast<int64_t>(rounded);
    ADay = static_cast<int32_t>(total / MSecsPerDay);
    ATime = static_cast<int32_t>(total % MSecsPerDay);
}

// The current local date as a day number.
int32_t TodayDayNumber()
{
    int32_t day = 0;
    int32_t ms = 0;
    DateTimeToDayAndTime(MillisecondsToDateTime(NowMilliseconds(true)), day, ms);
    return day;
}

// The value written for a failed rule of the target type (TargetSize zero bytes unless the rule names another).
void WriteFailureValue(TConversionBuffer& ABuffer, uint8_t ASourceType, uint8_t ATargetType, uint16_t ATargetSize)
{
    // Text targets get an empty string whatever the source was.
    if (ATargetType == fdtString) {
        ABuffer.WriteText(std::string());
        return;
    }
    // Only text that fails to read as a date or timestamp becomes 1899-12-30, the value of
    // date-time 0. A failed time is zero bytes, which is midnight, and other sources that fail on
    // a date leave zero bytes as well.
    if (ASourceType == fdtString) {
        switch (ATargetType) {
        case fdtDate:
            ABuffer.Write<int32_t>(DateDelta, ATargetSize);
            return;
        case fdtTimestamp:
            ABuffer.Write<double>(TimestampOfDateTimeZero, ATargetSize);
            return;
        default:
            break;
        }
    }
    ABuffer.ZeroFill(ATargetSize);
}

// The rules of a source of type string.
bool ConvertFromString(TConversionBuffer& ABuffer, uint16_t ASourceSize, uint8_t ATargetType, uint16_t ATargetSize,
                       uint8_t ATargetDecimals, const TOSPRAXFormatSettings& ASettings)
{
    // The text is copied out before anything is written, because the target value goes into the
    // same bytes.
    const std::string text = ABuffer.Text();
    try {
        switch (ATargetType) {
        case fdtDate: {
            int32_t day = 0;
            int32_t ms = 0;
            DateTimeToDayAndTime(AnsiStrToDate(text), day, ms);
            ABuffer.Write<int32_t>(day, ATargetSize);
            return true;
        }
        case fdtTime: {
            int32_t day = 0;
            int32_t ms = 0;
            DateTimeToDayAndTime(AnsiStrToTime(text), day, ms);
            ABuffer.Write<int32_t>(ms, ATargetSize);
            return true;
        }
        case fdtTimestamp: {
            int32_t day = 0;
            int32_t ms = 0;
            DateTimeToDayAndTime(AnsiStrToDateTime(text), day, ms);
            // A timestamp is stored as milliseconds counted in day numbers: day times the
            // milliseconds of a day, plus the time of day.
            ABuffer.Write<double>(static_cast<double>(day) * MSecsPerDay + ms, ATargetSize);
            return true;
        }
        case fdtBoolean:
            ABuffer.Write<uint16_t>(NormalizeBooleanValue(AnsiStrToBoolean(text) ? 1 : 0), ATargetSize);
            return true;
        case fdtSmallInt:
        case fdtWord:
            // Both 16-bit types share one stored form, so the low 16 bits are kept without a range
            // check: "-1" is stored as FFFF, which reads as -1 or 65535 depending on the type, and
            // "70000" is stored as 4464.
            ABuffer.Write<uint16_t>(static_cast<uint16_t>(AnsiStrToInt(text)), ATargetSize);
            return true;
        case fdtInteger:
            ABuffer.Write<int32_t>(AnsiStrToInt(text), ATargetSize);
            return true;
        case fdtLargeInt: {
            int64_t value = 0;
            // This parser reports failure by its result, so it is turned into the exception the
            // handler below expects.
            if (!TryParseInteger(AnsiToUnicode(text), value))
                throw TConversionFailed();
            ABuffer.Write<int64_t>(value, ATargetSize);
            return true;
        }
        case fdtFloat:
            ABuffer.Write<double>(AnsiStrToFloat(text), ATargetSize);
            return true;
        case fdtBCD:
            // The text passes through the fixed form with four decimals, so a BCD target gets no
            // finer digits than that, whatever ATargetDecimals asks for.
            ABuffer.Write<TBcd>(ToBCD(ParseFixed(text, ASettings.DecimalSeparator), ATargetDecimals), ATargetSize);
            return true;
        case fdtBytes:
        case fdtVarBytes: {
            // The characters, the terminator, then zeros: the first min(SourceSize, TargetSize) bytes.
            const size_t count = std::min(ASourceSize, ATargetSize);
            // The characters already stand at the start of the buffer, so only what follows is
            // cleared. Text of 5 characters with both sizes at 10 keeps bytes 0 to 5, terminator
            // included, and zeros 6 to 9. With a source size of 4 and a target of 10 the zeros
            // start at byte 4 at the latest.
            ABuffer.ZeroRange(std::min(text.size() + 1, count), std::max<size_t>(count, ATargetSize));
            return true;
        }
        default:
            break;
        }
    } catch (const TConversionFailed&) {
    } catch (const std::exception&) {
    }
    // Parser errors, failed rules and target types without a rule all meet here. Each value is
    // parsed before the write that stores it, so the failure value does not land on a half-written
    // target.
    WriteFailureValue(ABuffer, fdtString, ATargetType, ATargetSize);
    return false;
}

// The rules of every other source type with a value. AConverted is false for a pair without a rule.
void ConvertFromValue(TConversionBuffer& ABuffer, uint8_t ASourceType, uint16_t ASourceSize, uint8_t ASourceDecimals,
                      uint8_t ATargetType, uint16_t ATargetSize, uint8_t ATargetDecimals,
                      const TOSPRAXFormatSettings& ASettings)
{
    // Fixed forms to bytes: the first min(SourceSize, TargetSize) bytes of the stored form, unchanged.
    if (ATargetType == fdtBytes || ATargetType == fdtVarBytes) {
        // The stored bytes are already in place. A 4-byte source in a 10-byte target clears bytes
        // 4 to 9; with a source as long or longer the range is empty.
        ABuffer.ZeroRange(std::min(ASourceSize, ATargetSize), ATargetSize);
        return;
    }
    switch (ASourceType) {
    case fdtDate: {
        const int32_t day = ABuffer.Read<int32_t>(ASourceSize);
        if (ATargetType == fdtString) {
            // Only days 1 to 3652059 (9999-12-31) have a date text. The timestamp branch has no
            // such test and multiplies any day number.
            if (day <= 0 || day > 3652059)
                throw TConversionFailed();
            ABuffer.WriteText(DateToAnsiStr(DayAndTimeToDateTime(day, 0)));
        } else if (ATargetType == fdtTimestamp) {
            ABuffer.Write<double>(static_cast<double>(day) * MSecsPerDay, ATargetSize);
        } else {
            // The throw is caught in ConvertFieldValue, which writes the failure value and returns
            // false. The other source types refuse a target in the same way.
            throw TConversionFailed();
        }
        return;
    }
    case fdtTime: {
        const int32_t ms = ABuffer.Read<int32_t>(ASourceSize);
        // The text is in the 24-hour form. A time carries no date, so a timestamp takes today's,
        // and the same time converted tomorrow gives another timestamp.
        if (ATargetType == fdtString)
            ABuffer.WriteText(TimeToAnsiStr(1, static_cast<double>(ms) / MSecsPerDay));
        else if (ATargetType == fdtTimestamp)
            ABuffer.Write<double>(static_cast<double>(TodayDayNumber()) * MSecsPerDay + ms, ATargetSize);
        else
            throw TConversionFailed();
        return;
    }
    case fdtTimestamp: {
        int32_t day = 0;
        int32_t ms = 0;
        // The split runs for every target, so a timestamp outside the calendar fails even when
        // only its time of day is wanted.
        SplitTimestamp(ABuffer.Read<double>(ASourceSize), day, ms);
        if (ATargetType == fdtString) {
            // Day 0 passes the split but has no date text. It still converts to a date or time:
            // 3,600,000 gives day 0 and 01:00.
            if (day <= 0)
                throw TConversionFailed();
            ABuffer.WriteText(DateTimeToAnsiStr(1, DayAndTimeToDateTime(day, ms)));
        } else if (ATargetType == fdtDate) {
            ABuffer.Write<int32_t>(day, ATargetSize);
        } else if (ATargetType == fdtTime) {
            ABuffer.Write<int32_t>(ms, ATargetSize);
        } else {
            throw TConversionFailed();
        }
        return;
    }
    case fdtBoolean: {
        const bool value = ABuffer.Read<uint16_t>(ASourceSize) != 0;
        switch (ATargetType) {
        case fdtString:
            ABuffer.WriteText(BooleanToAnsiStr(value));
            return;
        case fdtSmallInt:
        case fdtWord:
            ABuffer.Write<uint16_t>(value ? 1 : 0, ATargetSize);
            return;
        case fdtInteger:
            ABuffer.Write<int32_t>(value ? 1 : 0, ATargetSize);
            return;
        case fdtLargeInt:
            ABuffer.Write<int64_t>(value ? 1 : 0, ATargetSize);
            return;
        case fdtFloat:
            ABuffer.Write<double>(value ? 1.0 : 0.0, ATargetSize);
            return;
        case fdtBCD:
            // 10000 is the value 1 in the fixed form with four decimals.
            ABuffer.Write<TBcd>(ToBCD(value ? 10000 : 0, ATargetDecimals), ATargetSize);
            return;
        default:
            throw TConversionFailed();
        }
    }
    case fdtSmallInt:
    case fdtInteger:
    case fdtWord:
    case fdtLargeInt: {
        // Each type is read at its own width and signedness and then widened, so the bytes FF FF
        // become -1 for a small integer and 65535 for a word.
        int64_t value = 0;
        if (ASourceType == fdtSmallInt)
            value = ABuffer.Read<int16_t>(ASourceSize);
        else if (ASourceType == fdtWord)
            value = ABuffer.Read<uint16_t>(ASourceSize);
        else if (ASourceType == fdtInteger)
            value = ABuffer.Read<int32_t>(ASourceSize);
        else
            value = ABuffer.Read<int64_t>(ASourceSize);
        switch (ATargetType) {
        case fdtString:
            ABuffer.WriteText(std::to_string(value));
            return;
        case fdtBoolean:
            // True is stored here with all 16 bits set, but as 1 when it comes from text. The
            // boolean source above compares with 0, so it takes both as true.
            ABuffer.Write<uint16_t>(value != 0 ? 0xFFFF : 0, ATargetSize);
            return;
        case fdtSmallInt:
        case fdtWord:
            ABuffer.Write<uint16_t>(static_cast<uint16_t>(value), ATargetSize);
            return;
        case fdtInteger:
            // The cast through uint32_t keeps the low 32 bits, so 4,294,967,297 is stored as 1
            // instead of failing.
            ABuffer.Write<int32_t>(static_cast<int32_t>(static_cast<uint32_t>(value)), ATargetSize);
            return;
        case fdtLargeInt:
            ABuffer.Write<int64_t>(value, ATargetSize);
            return;
        case fdtFloat:
            ABuffer.Write<double>(static_cast<double>(value), ATargetSize);
            return;
        case fdtBCD:
            // Scaling can leave the 64-bit range: a large integer of 10^15 would need 10^19, so
            // that conversion fails and writes zeros.
            ABuffer.Write<TBcd>(ToBCD(ScaledFixed(static_cast<long double>(value)), ATargetDecimals), ATargetSize);
            return;
        default:
            throw TConversionFailed();
        }
    }
    case fdtFloat: {
        const double value = ABuffer.Read<double>(ASourceSize);
        switch (ATargetType) {
        case fdtString:
            ABuffer.WriteText(FloatToAnsiStr(value));
            return;
        case fdtBoolean:
            ABuffer.Write<uint16_t>(value != 0.0 ? 0xFFFF : 0, ATargetSize);
            return;
        case fdtSmallInt:
        case fdtWord:
            // The value is first truncated to 64 bits and then cut to 16: 70000.9 becomes 70000
            // and is stored as 4464. NaN, or a value such as 1e19, fails in Truncated before any
            // cut.
            ABuffer.Write<uint16_t>(static_cast<uint16_t>(Truncated(value)), ATargetSize);
            return;
        case fdtInteger:
            ABuffer.Write<int32_t>(static_cast<int32_t>(static_cast<uint32_t>(Truncated(value))), ATargetSize);
            return;
        case fdtLargeInt:
            ABuffer.Write<int64_t>(Truncated(value), ATargetSize);
            return;
        case fdtBCD:
            ABuffer.Write<TBcd>(ToBCD(ScaledFixed(value), ATargetDecimals), ATargetSize);
            return;
        default:
            throw TConversionFailed();
        }
    }
    case fdtBCD: {
        const int64_t fixed = BCDValueToCurr(ABuffer.Read<TBcd>(ASourceSize));
        switch (ATargetType) {
        case fdtString:
            // The decimals of the source field shape the text; ATargetDecimals has no part in it.
            ABuffer.WriteText(FormatFixed(fixed, ASourceDecimals, ASettings.DecimalSeparator));
            return;
        case fdtBoolean:
            ABuffer.Write<uint16_t>(fixed != 0 ? 0xFFFF : 0, ATargetSize);
            return;
        case fdtSmallInt:
        case fdtWord:
            // Integer division drops the decimals toward zero, so -1.9999, held as -19999, gives
            // -1.
            ABuffer.Write<uint16_t>(static_cast<uint16_t>(fixed / 10000), ATargetSize);
            return;
        case fdtInteger:
            ABuffer.Write<int32_t>(static_cast<int32_t>(static_cast<uint32_t>(fixed / 10000)), ATargetSize);
            return;
        case fdtLargeInt:
            ABuffer.Write<int64_t>(fixed / 10000, ATargetSize);
            return;
        case fdtFloat:
            // Dividing as long double rounds to double only once, at the end, where long double is
            // the wider type.
            ABuffer.Write<double>(static_cast<double>(static_cast<long double>(fixed) / 10000.0L), ATargetSize);
            return;
        default:
            throw TConversionFailed();
        }
    }
    default:
        throw TConversionFailed();
    }
}

} // namespace

// Source and target share ABuffer, so it should have room for the larger of the two; writes beyond
// ABufferSize are cut. The cases are tried in the numbered order and the first that applies ends
// the call. False means that a failure value was written, except for a missing or empty buffer,
// which is left alone.
bool ConvertFieldValue(uint8_t ASourceType, uint16_t ASourceSize, uint8_t ASourceDecimals, uint8_t ATargetType,
                       uint16_t ATargetSize, uint8_t ATargetDecimals, uint8_t* ABuffer, size_t ABufferSize,
                       const TOSPRAXFormatSettings& ASettings)
{
    if (ABuffer == nullptr || ABufferSize == 0)
        return false;
    TConversionBuffer buffer(ABuffer, ABufferSize);
    // 1. The same type: a string is cut to TargetSize - 1 characters; any other value stays.
    if (ASourceType == ATargetType) {
        // From size 20 to size 10, byte 9 becomes the terminator and 9 characters remain. A target
        // of equal or greater size changes nothing.
        if (ASourceType == fdtString && ATargetSize < ASourceSize && ATargetSize > 0)
            buffer.SetByte(ATargetSize - 1u, 0);
        return true;
    }
    // 2. Bytes are read as the target's stored form (never as a BLOB); a shorter target gets its last byte zeroed.
    if (ASourceType == fdtBytes || ASourceType == fdtVarBytes) {
        if (ATargetType == fdtBlob) {
            buffer.ZeroFill(ATargetSize);
            return false;
        }
        if (ATargetSize < ASourceSize && ATargetSize > 0)
            buffer.SetByte(ATargetSize - 1u, 0);
        return true;
    }
    // 3. Types without rules: unknown, BLOB and the unassigned codes.
    if (ASourceType == fdtBlob || (ASourceType != fdtString && GetDefaultDataSize(ASourceType, 0) == 0))
        return true;
    // 4. The rule of the pair.
    if (ASourceType == fdtString)
        return ConvertFromString(buffer, ASourceSize, ATargetType, ATargetSize, ATargetDecimals, ASettings);
    // ConvertFromValue returns no result and reports a failed rule by throwing. Both handlers are
    // empty on purpose: control falls through to the failure value below.
    try {
        ConvertFromValue(buffer, ASourceType, ASourceSize, ASourceDecimals, ATargetType, ATargetSize,
                         ATargetDecimals, ASettings);
        return true;
    } catch (const TConversionFailed&) {
    } catch (const std::exception&) {
    }
    WriteFailureValue(buffer, ASourceType, ATargetType, ATargetSize);
    return false;
}

uint16_t NormalizeBooleanValue(uint16_t AValue)
{
    // Every nonzero form, 0xFFFF included, becomes 1.
    return AValue == 0 ? 0 : 1;
}

long double NumericValueToFloat(uint8_t ADataType, const void* AValue)
{
    if (AValue == nullptr)
        return 0;
    // The argument serves only to pick T. memcpy lets AValue point into a record at an address
    // that is not aligned for the type.
    const auto read = [AValue]<class T>(T) {
        T value;
        std::memcpy(&value, AValue, sizeof(T));
        return value;
    };
    switch (ADataType) {
    case fdtSmallInt:
        return read(int16_t());
    case fdtInteger:
        return read(int32_t());
    case fdtWord:
        return read(uint16_t());
    case fdtLargeInt:
        return static_cast<long double>(read(int64_t()));
    case fdtFloat:
        return read(double());
    case fdtBCD:
        // The BCD value arrives multiplied by 10,000, so 12.5 comes as 125000 and is divided back
        // here.
        return static_cast<long double>(BCDValueToCurr(read(TBcd()))) / 10000.0L;
    default:
        return 0;
    }
}

int32_t NumericValueToInteger(uint8_t ADataType, const void* AValue)
{
    if (AValue == nullptr)
        return 0;
    const auto read = [AValue]<class T>(T) {
        T value;
        std::memcpy(&value, AValue, sizeof(T));
        return value;
    };
    switch (ADataType) {
    case fdtSmallInt:
        return read(int16_t());
    case fdtWord:
        return read(uint16_t());
    case fdtInteger:
        return read(int32_t());
    case fdtLargeInt:
        // Only the low 32 bits are kept, so a large integer outside the 32-bit range wraps.
        return static_cast<int32_t>(static_cast<uint32_t>(read(int64_t())));
    // Float and BCD values end here too and give 0; of the two helpers only NumericValueToFloat
    // reads them.
    default:
        return 0;
    }
}

int32_t MaxExprValueSize()
{
    // Until engine services are registered the default applies, so callers get a usable size
    // without an engine.
    TOSPRAXEngineServices* services = GetEngineServices();
    return services != nullptr ? services->MaxExprValueSize() : DefaultMaxExprValueSize;
}

} // namespace osprax
