// ISAM date, time and number text: the fixed literal forms, field-buffer conversions for literals, imports and
// exports, the explicit-format parsers, and the calendar arithmetic behind EXTRACT and the MSECS functions.
#include <cctype>
#include <cmath>
#include <cstring>

#include "foundation/cvnexception.h"
#include "foundation/cvntime.h"
#include "osprax/lib/ospraxlb.h"

namespace osprax {

namespace {

// 9999-12-31, the last day the calendar routines take.
constexpr int32_t LastDayNumber = 3652059;

// The sign does not count toward ADigits: -5 with 4 digits gives "-0005". A number that is already
// longer is not cut.
std::string Pad(int64_t AValue, int ADigits)
{
    std::string text = std::to_string(AValue < 0 ? -AValue : AValue);
    if (static_cast<int>(text.size()) < ADigits)
        text.insert(0, static_cast<size_t>(ADigits) - text.size(), '0');
    return AValue < 0 ? "-" + text : text;
}

std::string UpperASCII(std::string_view AText)
{
    std::string text(AText);
    // The cast to unsigned char is required because toupper is undefined for a negative char,
    // which bytes above 127 can be.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool ParseInt(std::string_view AText, int32_t& AValue)
{
    // AValue is untouched when the text is no integer, so callers preset it or test the result
    // before using it.
    if (!IsValidIntegerStr(AText))
        return false;
    AValue = AnsiStrToInt(AText);
    return true;
}

bool EncodeDay(int32_t AYear, int32_t AMonth, int32_t ADay, int32_t& ADayNumber)
{
    double date = 0;
    if (!TryEncodeDate(AYear, AMonth, ADay, date))
        return false;
    // TryEncodeDate counts from 1899-12-30, and DateDelta shifts that to day numbers: 1900-01-01
    // is date-time 2 and thus day DateDelta + 2. A date that does not exist leaves ADayNumber
    // unset.
    ADayNumber = static_cast<int32_t>(date) + DateDelta;
    return true;
}

void DecodeDay(int32_t ADayNumber, int& AYear, int& AMonth, int& ADay)
{
    int hour, minute, second, ms;
    DecodeDateTime(static_cast<double>(ADayNumber - DateDelta), AYear, AMonth, ADay, hour, minute, second, ms);
}

// A date (integral) and a time of day combined the way date-times count: forward from midnight also before 1899.
double ComposeDateTime(double ADate, double ATime)
{
    // The fraction's size is the time of day on both sides of zero: date -2 at 06:00 is -2.25, not
    // -1.75, which would mean 18:00 on day -1.
    return ADate >= 0 ? ADate + ATime : ADate - ATime;
}

// The text in a field buffer: up to its terminator, never past the buffer.
std::string BufferText(const uint8_t* ABuffer, int32_t ABufferSize)
{
    const auto* text = reinterpret_cast<const char*>(ABuffer);
    const void* zero = std::memchr(text, 0, static_cast<size_t>(ABufferSize));
    return std::string(text, zero != nullptr ? static_cast<const char*>(zero) - text : ABufferSize);
}

bool WriteBufferText(uint8_t* ABuffer, int32_t ABufferSize, const std::string& AText)
{
    // The terminator needs its own byte, so 10 characters do not fit 10 bytes. Text that does not
    // fit is not cut: the buffer becomes an empty string and the call fails.
    if (static_cast<int64_t>(AText.size()) + 1 > ABufferSize) {
        if (ABufferSize > 0)
            ABuffer[0] = 0;
        return false;
    }
    std::memcpy(ABuffer, AText.c_str(), AText.size() + 1);
    return true;
}


int32_t StoredSize(uint8_t ADataType)
{
    // The bytes each type takes in a buffer. Callers check their buffer against this before they
    // read or write a value; types not named here count as 4 bytes.
    return ADataType == fdtTimestamp || ADataType == fdtFloat ? 8 : ADataType == fdtBCD ? BCDSize : 4;
}

// Writes a parsed date-time value into the buffer as the type stores it.
void StoreDateTime(uint8_t* ABuffer, uint8_t ADataType, double AValue)
{
    int32_t day = 0;
    int32_t ms = 0;
    // One split serves all three types. 1.25 gives day DateDelta + 1 and 21,600,000 ms: a date
    // keeps the first, a time the second, and a timestamp joins them into milliseconds.
    DateTimeToDayAndTime(AValue, day, ms);
    if (ADataType == fdtDate)
        WriteValue<int32_t>(ABuffer, day);
    else if (ADataType == fdtTime)
        WriteValue<int32_t>(ABuffer, ms);
    else
        WriteValue<double>(ABuffer, static_cast<double>(day) * MSecsPerDay + ms);
}

bool IsDateTimeType(uint8_t ADataType)
{
    return ADataType == fdtDate || ADataType == fdtTime || ADataType == fdtTimestamp;
}

// Export patterns. Dates: d, dd, m, mm, yy, yyyy (letters in either case); times: h, hh, m, mm, s, ss, z, zzz and
// AM/PM (12-hour hours). Text in quotes and every other character are copied.
std::string FormatPattern(std::string_view APattern, bool ATime, int AYear, int AMonth, int ADay, int AHour,
                          int AMinute, int ASecond, int AMillisecond)
{
    // The upper-case copy has the same length, so index i means the same place in both. Letters
    // are recognised in the copy, while text to be output is taken from APattern and keeps its
    // case.
    const std::string upper = UpperASCII(APattern);
    // The whole pattern is searched up front because the hour is normally written before the
    // marker that makes it a 12-hour one.
    const bool twelveHour = ATime && upper.find("AM/PM") != std::string::npos;
    std::string text;
    size_t i = 0;
    while (i < APattern.size()) {
        const char c = APattern[i];
        if (c == '"' || c == '\'') {
            // A quote without its partner runs to the end of the pattern. The index then passes
            // the end, which stops the loop.
            const size_t end = APattern.find(c, i + 1);
            const size_t stop = end == std::string_view::npos ? APattern.size() : end;
            text.append(APattern.substr(i + 1, stop - i - 1));
            i = stop + 1;
            continue;
        }
        // Tested before the field letters, since otherwise the M of the marker would be written as
        // minutes. The case of its first letter picks "am" or "AM".
        if (ATime && upper.compare(i, 5, "AM/PM") == 0) {
            const bool lower = std::islower(static_cast<unsigned char>(c)) != 0;
            text += AHour < 12 ? (lower ? "am" : "AM") : (lower ? "pm" : "PM");
            i += 5;
            continue;
        }
        const char u = upper[i];
        // Equal letters form one field, and their number picks its width. Runs longer than those
        // listed take the widest form, so "mmm" gives a two-digit month and no name.
        size_t run = 1;
        while (i + run < upper.size() && upper[i + run] == u)
            ++run;
        // M stands for months in a date pattern and minutes in a time pattern, which is why the
        // two are formatted by separate calls.
        const bool known = ATime ? (u == 'H' || u == 'M' || u == 'S' || u == 'Z') : (u == 'D' || u == 'M' || u == 'Y');
        if (!known) {
            text += c;
            ++i;
            continue;
        }
        switch (u) {
        case 'D':
            text += Pad(ADay, run >= 2 ? 2 : 1);
            break;
        case 'Y':
            // One or two letters give the last two digits, so 2007 becomes "07"; three or more
            // give "2007".
            text += run <= 2 ? Pad(AYear % 100, 2) : Pad(AYear, 4);
            break;
        case 'M':
            text += Pad(ATime ? AMinute : AMonth, run >= 2 ? 2 : 1);
            break;
        case 'H': {
            // Hour 0 becomes 12, 12 stays 12 and 13 becomes 1. Without the marker the hour is
            // written as it is.
            const int hour = twelveHour ? (AHour % 12 == 0 ? 12 : AHour % 12) : AHour;
            text += Pad(hour, run >= 2 ? 2 : 1);
            break;
        }
        case 'S':
            text += Pad(ASecond, run >= 2 ? 2 : 1);
            break;
        default: // 'Z'
            // "z" and "zz" write 7 ms as "7", "zzz" writes "007".
            text += Pad(AMillisecond, run >= 3 ? 3 : 1);
            break;
        }
        i += run;
    }
    return text;
}

[[noreturn]] void RaiseInvalid(const char* AFormat, std::string_view AText)
{
    RaiseConversionError(AFormat, {AText});
}

} // namespace

const TOSPRAXFormatSettings& DefaultFormatSettings()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const TOSPRAXFormatSettings settings;
    return settings;
}

void DateTimeToDayAndTime(double ADateTime, int32_t& ADay, int32_t& AMilliseconds)
{
    // NaN and infinities have no integer value, and the limit of 1e8 days keeps the later
    // narrowing to int32_t in range. Such input gives day 0 at midnight, not an error.
    if (!std::isfinite(ADateTime) || std::fabs(ADateTime) > 1e8) {
        ADay = 0;
        AMilliseconds = 0;
        return;
    }
    const double whole = std::trunc(ADateTime);
    // The fraction is taken without its sign because time runs forward from midnight on negative
    // dates too: -1.25 gives day DateDelta - 1 and 21,600,000 ms, which is 06:00.
    int64_t ms = std::llround(std::fabs(ADateTime - whole) * MSecsPerDay);
    int64_t day = static_cast<int64_t>(whole) + DateDelta;
    // Rounding can reach a full day: a fraction of 0.999999999 is 86,399,999.91 ms and rounds to
    // 86,400,000. It is carried into the next day so the time of day stays below one day.
    if (ms >= MSecsPerDay) {
        ms -= MSecsPerDay;
        ++day;
    }
    ADay = static_cast<int32_t>(day);
    AMilliseconds = static_cast<int32_t>(ms);
}

double DayAndTimeToDateTime(int32_t ADay, int32_t AMilliseconds)
{
    // The inverse of DateTimeToDayAndTime: day DateDelta - 1 with 21,600,000 ms gives -1.25 again.
    return ComposeDateTime(static_cast<double>(ADay - DateDelta), static_cast<double>(AMilliseconds) / MSecsPerDay);
}

// ---- Literal forms --------------------------------------------------------------------------------------------------

std::string DateToAnsiStr(double ADate)
{
    int32_t day, ms;
    // The shared split is used even though only the date is written, so a time that rounds up to
    // midnight shows the following day.
    DateTimeToDayAndTime(ADate, day, ms);
    int year, month, dayOfMonth;
    DecodeDay(day, year, month, dayOfMonth);
    return Pad(year, 4) + "-" + Pad(month, 2) + "-" + Pad(dayOfMonth, 2);
}

std::string TimeToAnsiStr(uint8_t A24Hour, double ATime)
{
    int32_t day, ms;
    DateTimeToDayAndTime(ATime, day, ms);
    // 45,296,789 ms come apart as hour 12, minute 34, second 56 and 789 ms.
    int hour = ms / 3600000;
    const int minute = ms / 60000 % 60;
    const int second = ms / 1000 % 60;
    const int millisecond = ms % 1000;
    const bool pm = hour >= 12;
    // Any value but 1 asks for the 12-hour form. 00:05 becomes 12:05 AM, 12:05 stays 12:05 PM and
    // 13:05 becomes 01:05 PM; pm is taken beforehand because the hour changes here.
    if (A24Hour != 1) {
        if (pm)
            hour -= 12;
        if (hour == 0)
            hour = 12;
    }
    std::string text = Pad(hour, 2) + ":" + Pad(minute, 2);
    // Seconds are written when they or the milliseconds are not 0, so that no literal loses its milliseconds.
    if (second != 0 || millisecond != 0) {
        text += ":" + Pad(second, 2);
        // Milliseconds are written as a plain count without leading zeros, so 7 ms is ".7".
        // AnsiStrToTime reads them the same way, which keeps the round trip exact.
        if (millisecond != 0)
            text += "." + std::to_string(millisecond);
    }
    if (A24Hour != 1)
        text += pm ? " PM" : " AM";
    return text;
}

std::string DateTimeToAnsiStr(uint8_t A24Hour, double ADateTime)
{
    // Both halves split the same value with the same rounding, so a time that rounds to midnight
    // moves the date along with it.
    return DateToAnsiStr(ADateTime) + " " + TimeToAnsiStr(A24Hour, ADateTime);
}

double AnsiStrToDate(std::string_view AText)
{
    const size_t first = AText.find('-');
    if (first == std::string_view::npos)
        RaiseInvalid("'%s' is not a valid date", AText);
    const std::string_view rest = AText.substr(first + 1);
    const size_t second = rest.find('-');
    if (second == std::string_view::npos)
        RaiseInvalid("'%s' is not a valid date", AText);
    int32_t year, month, day, dayNumber;
    // The tests stop at the first failure, so EncodeDay sees three parsed numbers. It then refuses
    // dates that do not exist, such as 2023-02-30.
    if (!ParseInt(AText.substr(0, first), year) || !ParseInt(rest.substr(0, second), month) ||
        !ParseInt(rest.substr(second + 1), day) || !EncodeDay(year, month, day, dayNumber))
        RaiseInvalid("'%s' is not a valid date", AText);
    // RaiseInvalid does not return, so dayNumber is set whenever this line is reached.
    return static_cast<double>(dayNumber - DateDelta);
}

double AnsiStrToTime(std::string_view AText)
{
    std::string text(AText);
    const std::string upper = UpperASCII(AText);
    bool twelveHour = false;
    int32_t offset = 0;
    // Markers are looked up in the upper-case copy, whose positions match those in text. With
    // neither marker present the offset is still 12, but it is used only when twelveHour is set.
    size_t marker = upper.find("AM");
    if (marker == std::string::npos) {
        marker = upper.find("PM");
        offset = 12;
    }
    if (marker != std::string::npos) {
        twelveHour = true;
        // Only the two letters go, and the trim below removes the blank they leave, so "1:30 PM"
        // and "1:30PM" both become "1:30".
        text.erase(marker, 2);
    }
    text = std::string(TrimBlanks(text));
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        RaiseInvalid("'%s' is not a valid time", AText);
    int32_t hour = 0, minute = 0, second = 0, millisecond = 0;
    bool valid = ParseInt(std::string_view(text).substr(0, colon), hour);
    const std::string_view rest = std::string_view(text).substr(colon + 1);
    const size_t colon2 = rest.find(':');
    // Seconds are optional but minutes are not: "9:05" has all it needs, while "9" was refused
    // above for lack of a colon.
    if (colon2 == std::string_view::npos) {
        valid = valid && ParseInt(rest, minute);
    } else {
        valid = valid && ParseInt(rest.substr(0, colon2), minute);
        const std::string_view seconds = rest.substr(colon2 + 1);
        // What follows the dot is a count of milliseconds and not a decimal fraction: "10:00:01.5"
        // means 1 second and 5 ms.
        const size_t dot = seconds.find('.');
        if (dot == std::string_view::npos)
            valid = valid && ParseInt(seconds, second);
        else
            valid = valid && ParseInt(seconds.substr(0, dot), second) &&
                    ParseInt(seconds.substr(dot + 1), millisecond);
    }
    // 12 AM is hour 0, 12 PM stays 12 and 1 PM becomes 13. An hour such as 13 PM becomes 25 and is
    // left to TryEncodeTime to judge.
    if (valid && twelveHour)
        hour = hour == 12 ? (offset == 0 ? 0 : 12) : hour + offset;
    double time = 0;
    if (!valid || !TryEncodeTime(hour, minute, second, millisecond, time))
        RaiseInvalid("'%s' is not a valid time", AText);
    return time;
}

double AnsiStrToDateTime(std::string_view AText)
{
    // An error from either half is caught and raised again, so that the message quotes the whole
    // text and not just the part that failed.
    try {
        // Splitting at the first blank keeps a marker with its time: "2020-01-02 1:30 PM" gives
        // "2020-01-02" and "1:30 PM".
        const size_t blank = AText.find(' ');
        if (blank != std::string_view::npos)
            return ComposeDateTime(AnsiStrToDate(AText.substr(0, blank)), AnsiStrToTime(AText.substr(blank + 1)));
        // Without a blank a colon decides. A lone time becomes that time on date-time 0, and
        // anything else has to be a date.
        if (AText.find(':') != std::string_view::npos)
            return AnsiStrToTime(AText);
        return AnsiStrToDate(AText);
    } catch (const EConvertError&) {
        RaiseInvalid("'%s' is not a valid date and time", AText);
    }
}

std::string BooleanToAnsiStr(bool AValue)
{
    return AValue ? "True" : "False";
}

bool AnsiStrToBoolean(std::string_view AText)
{
    // Only these two words count, in either case; "1" or "yes" raises an error.
    if (CompareTextNoCase(AText, "TRUE") == 0)
        return true;
    if (CompareTextNoCase(AText, "FALSE") == 0)
        return false;
    RaiseInvalid("'%s' is not a valid boolean", AText);
}

std::string FloatToAnsiStr(double AValue)
{
    return StringToAnsi(FloatToInvariantStr(AValue));
}

double AnsiStrToFloat(std::string_view AText)
{
    double value = 0;
    if (!TryParseFloat(AnsiToUnicode(AText), value))
        RaiseInvalid("'%s' is not a valid floating point value", AText);
    return value;
}

std::string CurrToAnsiStr(int64_t AValue)
{
    // AValue is already multiplied by 10,000, so 15000 stands for 1.5.
    return StringToAnsi(CurrencyToStr(Currency(AValue), 0));
}

int64_t AnsiStrToCurr(std::string_view AText)
{
    return StrToCurrency(AnsiToUnicode(AText)).Scaled;
}

void RaiseConversionError(std::string_view AFormat, std::initializer_list<std::string_view> AArgs)
{
    // The arguments travel in the exception next to the format; the message is not put together
    // here. The call does not return, which RaiseInvalid relies on for its own noreturn promise.
    TStringArray params;
    for (std::string_view arg : AArgs)
        params.push_back(AnsiToUnicode(arg));
    throw EConvertError(AnsiToUnicode(AFormat), params);
}

namespace {

// Whether the parser accepts the text.
template <class F> bool Accepts(F AParse)
{
    // Only a conversion error means no; any other exception, such as a failed allocation, passes
    // through to the caller.
    try {
        AParse();
        return true;
    } catch (const EConvertError&) {
        return false;
    }
}

} // namespace

bool IsValidDateStr(std::string_view AText)
{
    // The check runs the real parser and drops its value, so a text that is accepted here also
    // converts.
    return Accepts([&] { AnsiStrToDate(AText); });
}

bool IsValidTimeStr(std::string_view AText)
{
    return Accepts([&] { AnsiStrToTime(AText); });
}

bool IsValidDateTimeStr(std::string_view AText)
{
    return Accepts([&] { AnsiStrToDateTime(AText); });
}

// ---- Explicit formats -----------------------------------------------------------------------------------------------

double ParseDateWithFormat(std::string_view AText, std::string_view ADateFormat,
                           const TOSPRAXFormatSettings& ASettings)
{
    // The format is reduced to an order of fields and one separator: "dd/mm/yyyy" gives "DMY" and
    // "/". The number of repeated letters does not matter for reading.
    std::string order;
    char separator = 0;
    for (char c : ADateFormat) {
        const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (u == 'D' || u == 'M' || u == 'Y') {
            // A letter equal to the one before extends the same field. The limit of three stops a
            // longer format from adding further fields.
            if ((order.empty() || order.back() != u) && order.size() < 3)
                order += u;
        } else if (c != ' ' && !std::isalpha(static_cast<unsigned char>(c)) && separator == 0) {
            separator = c;
        }
    }
    std::string_view rest = AText;
    int32_t year = 0, month = 0, day = 0;
    size_t yearLength = 4;
    bool valid = true;
    for (char field : order) {
        std::string_view part = rest;
        const size_t at = separator != 0 ? rest.find(separator) : std::string_view::npos;
        if (at != std::string_view::npos) {
            part = rest.substr(0, at);
            rest = rest.substr(at + 1);
        } else {
            rest = std::string_view();
        }
        int32_t value = 0;
        // Once a part has failed, later ones are not parsed and their fields stay 0; the error is
        // raised after the loop.
        valid = valid && ParseInt(part, value);
        if (field == 'D')
            day = value;
        else if (field == 'M')
            month = value;
        else {
            year = value;
            // The length of the text decides, not the value, so "07" goes through the century
            // window while "0007" means the year 7.
            yearLength = part.size();
        }
    }
    if (valid && yearLength <= 2) {
        // The two-digit year lands in the century window.
        const int32_t current = CurrentYear();
        const int32_t window = ASettings.TwoDigitYearCenturyWindow;
        // With the current year 2024 and a window of 50, the base is 1974 cut to 1900. "80"
        // becomes 1980 and stays; "30" becomes 1930, which lies before 1974 and moves to 2030.
        year += (current - window) / 100 * 100;
        // A window of 0 puts the year in the current century and skips this shift.
        if (window > 0 && year < current - window)
            year += 100;
    }
    int32_t dayNumber = 0;
    if (!valid || !EncodeDay(year, month, day, dayNumber))
        RaiseInvalid("'%s' is not a valid date", AText);
    return static_cast<double>(dayNumber - DateDelta);
}

double ParseTimeWithFormat(std::string_view AText, std::string_view ATimeFormat)
{
    std::string order;
    char separator = 0;
    bool twelveHour = false;
    for (size_t i = 0; i < ATimeFormat.size(); ++i) {
        const char c = ATimeFormat[i];
        const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (u == 'A' || u == 'P') {
            // AM or PM: a marker, never a field; its M is part of it.
            if (i + 1 < ATimeFormat.size() && std::toupper(static_cast<unsigned char>(ATimeFormat[i + 1])) == 'M') {
                twelveHour = true;
                // Skips the M of the marker, which would otherwise be added to the order as a
                // minutes field.
                ++i;
            }
        } else if (u == 'H' || u == 'M' || u == 'S' || u == 'Z') {
            if ((order.empty() || order.back() != u) && order.size() < 4)
                order += u;
        } else if (c != ' ' && !std::isalpha(static_cast<unsigned char>(c)) && separator == 0) {
            // Only the first such character is taken, so in "hh:mm:ss.zzz AM/PM" the colon wins
            // and the later dot and slash have no effect.
            separator = c;
        }
    }
    // Four parts: at the separator, else at the first "." (milliseconds after the seconds), else the rest.
    std::string parts[4];
    std::string_view rest = AText;
    for (std::string& part : parts) {
        // "10:20:30.5" gives "10" and "20" at the colons. The remaining "30.5" has no colon and is
        // cut at the dot into "30" and "5".
        size_t at = separator != 0 ? rest.find(separator) : std::string_view::npos;
        if (at == std::string_view::npos)
            at = rest.find('.');
        if (at != std::string_view::npos) {
            part = std::string(rest.substr(0, at));
            rest = rest.substr(at + 1);
        } else {
            part = std::string(rest);
            rest = std::string_view();
        }
    }
    int32_t offset = 0;
    bool pmSeen = false;
    // The marker can sit in any part, since "1:30 PM" was cut into "1" and "30 PM". All parts are
    // searched, and removing the marker leaves digits that can be parsed.
    if (twelveHour)
        for (std::string& part : parts) {
            const std::string upper = UpperASCII(part);
            size_t marker = upper.find("AM");
            if (marker != std::string::npos) {
                offset = 0;
            } else if ((marker = upper.find("PM")) != std::string::npos) {
                offset = 12;
                pmSeen = true;
            }
            if (marker != std::string::npos)
                part.erase(marker, 2);
            part = std::string(TrimBlanks(part));
        }
    int32_t hour = 0, minute = 0, second = 0, millisecond = 0;
    bool valid = true;
    for (size_t i = 0; i < order.size(); ++i) {
        int32_t value = 0;
        // Every field in the format needs its own text. With "hh:mm:ss" the text "10:20" fails on
        // the empty third part, whereas AnsiStrToTime takes seconds as optional.
        valid = valid && !parts[i].empty() && ParseInt(parts[i], value);
        switch (order[i]) {
        case 'H':
            hour = value;
            break;
        case 'M':
            minute = value;
            break;
        case 'S':
            second = value;
            break;
        default:
            millisecond = value;
            break;
        }
    }
    // Without a marker in the text the hour counts as AM: 12 becomes 0 and other hours stay. With
    // PM, 12 stays and 1 becomes 13.
    if (twelveHour)
        hour = hour == 12 ? (pmSeen ? 12 : 0) : hour + offset;
    double time = 0;
    if (!valid || !TryEncodeTime(hour, minute, second, millisecond, time))
        RaiseInvalid("'%s' is not a valid time", AText);
    return time;
}

double ParseDateTimeWithFormats(std::string_view AText, std::string_view ADateFormat, std::string_view ATimeFormat,
                                const TOSPRAXFormatSettings& ASettings)
{
    const size_t blank = AText.find(' ');
    // Both halves and both formats have to be present; unlike AnsiStrToDateTime, a date or a time
    // alone is refused.
    if (blank == std::string_view::npos || blank == 0 || blank + 1 >= AText.size() || ADateFormat.empty() ||
        ATimeFormat.empty())
        RaiseInvalid("'%s' is not a valid date and time", AText);
    // The text is split at its first blank, so a date format that contains blanks does not fit
    // this parser.
    return ComposeDateTime(ParseDateWithFormat(AText.substr(0, blank), ADateFormat, ASettings),
                           ParseTimeWithFormat(AText.substr(blank + 1), ATimeFormat));
}

// ---- Numbers with a separator ---------------------------------------------------------------------------------------

namespace {

// The text with ASep read as the settings' separator, in the form the number parsers read ("." as separator); false
// when the text holds a "." that is no separator there.
bool NormaliseNumber(std::string_view AText, char ASep, const TOSPRAXFormatSettings& ASettings, std::string& ANumber)
{
    const char decimal = ASettings.DecimalSeparator;
    ANumber.assign(AText);
    // ASep is replaced before the test for a stray point. With a comma in the settings and a point
    // as ASep, "1.5" becomes "1,5", passes the test and ends as "1.5".
    for (char& c : ANumber)
        if (c == ASep)
            c = decimal;
    if (decimal != '.') {
        // A point that is still here is neither ASep nor the settings' separator. It is refused
        // because the final step would make it look like a valid one.
        if (ANumber.find('.') != std::string::npos)
            return false;
        for (char& c : ANumber)
            if (c == decimal)
                c = '.';
    }
    return true;
}

} // namespace

double StrToFloatWithSep(std::string_view AText, char ASep, const TOSPRAXFormatSettings& ASettings)
{
    std::string number;
    double value = 0;
    if (!NormaliseNumber(AText, ASep, ASettings, number) || !TryParseFloat(AnsiToUnicode(number), value))
        RaiseInvalid("'%s' is not a valid floating point value", AText);
    return value;
}

int64_t StrToCurrWithSep(std::string_view AText, char ASep, const TOSPRAXFormatSettings& ASettings)
{
    std::string number;
    Currency value;
    if (!NormaliseNumber(AText, ASep, ASettings, number) || !TryParseCurrency(AnsiToUnicode(number), value))
        RaiseInvalid("'%s' is not a valid currency value", AText);
    return value.Scaled;
}

std::string FloatToStrWithSep(char ASep, double AValue)
{
    // FloatToAnsiStr writes a point whatever the settings say, so exchanging that one character is
    // enough.
    std::string text = FloatToAnsiStr(AValue);
    for (char& c : text)
        if (c == '.')
            c = ASep;
    return text;
}

std::string CurrToStrWithSep(char ASep, int64_t AValue)
{
    std::string text = CurrToAnsiStr(AValue);
    for (char& c : text)
        if (c == '.')
            c = ASep;
    return text;
}

// ---- Field buffers ------------------------------------------------------------------------------------------------

namespace {

// Replaces the text in a date, time or timestamp field buffer with the value AParse reads from it; date-time 0 and
// false when it does not read.
template <class F> bool ReadDateTimeText(uint8_t* ABuffer, int32_t ABufferSize, uint8_t ADataType, F AParse)
{
    // Other types are reported as a success and left alone, so a caller can pass every field of a
    // record through this call.
    if (!IsDateTimeType(ADataType))
        return true;
    // The text has to lie in a buffer that can also take the stored value: 4 bytes for a date or
    // time, 8 for a timestamp. If not, nothing is written.
    if (ABuffer == nullptr || ABufferSize < StoredSize(ADataType))
        return false;
    // Copied first because the parsed value overwrites the same bytes.
    const std::string text = BufferText(ABuffer, ABufferSize);
    try {
        StoreDateTime(ABuffer, ADataType, AParse(text));
        return true;
    } catch (const EConvertError&) {
        // A date or timestamp becomes 1899-12-30 and a time becomes midnight, the same values a
        // failed text conversion of a field leaves.
        StoreDateTime(ABuffer, ADataType, 0);
        return false;
    }
}

} // namespace

bool AnsiStrToDateTimeValue(uint8_t* ABuffer, int32_t ABufferSize, uint8_t ADataType)
{
    return ReadDateTimeText(ABuffer, ABufferSize, ADataType, [ADataType](const std::string& AText) {
        return ADataType == fdtDate ? AnsiStrToDate(AText)
               : ADataType == fdtTime ? AnsiStrToTime(AText)
                                      : AnsiStrToDateTime(AText);
    });
}

bool StrToDateTimeValue(uint8_t* ABuffer, int32_t ABufferSize, uint8_t ADataType, std::string_view ADateFormat,
                        std::string_view ATimeFormat, const TOSPRAXFormatSettings& ASettings)
{
    // The type decides which formats count: a date ignores ATimeFormat, a time ignores ADateFormat
    // and the settings.
    return ReadDateTimeText(ABuffer, ABufferSize, ADataType, [&](const std::string& AText) {
        return ADataType == fdtDate   ? ParseDateWithFormat(AText, ADateFormat, ASettings)
               : ADataType == fdtTime ? ParseTimeWithFormat(AText, ATimeFormat)
                                      : ParseDateTimeWithFormats(AText, ADateFormat, ATimeFormat, ASettings);
    });
}

bool DateTimeValueToStr(uint8_t* ABuffer, int32_t ABufferSize, uint8_t ADataType, std::string_view ADateFormat,
                        std::string_view ATimeFormat)
{
    if (!IsDateTimeType(ADataType))
        return true;
    // On failure the buffer is made an empty string if it has at least one byte, so the caller
    // does not take binary data for text.
    if (ABuffer == nullptr || ABufferSize < StoredSize(ADataType)) {
        if (ABuffer != nullptr && ABufferSize > 0)
            ABuffer[0] = 0;
        return false;
    }
    int32_t day = 0;
    int32_t ms = 0;
    if (ADataType == fdtDate) {
        day = ReadValue<int32_t>(ABuffer);
    } else if (ADataType == fdtTime) {
        // A time has no date of its own. DateDelta is a stand-by day that passes the range test
        // below and can be decoded; it does not reach the text.
        day = DateDelta;
        ms = ReadValue<int32_t>(ABuffer);
    } else {
        const double stamp = ReadValue<double>(ABuffer);
        // NaN, infinities and far values are refused before llround, whose result is unspecified
        // when it does not fit. A stamp at the upper end gives day 3652060 and is caught by the
        // test on the day below.
        if (!std::isfinite(stamp) || stamp < 0 || stamp > static_cast<double>(LastDayNumber + 1) * MSecsPerDay) {
            ABuffer[0] = 0;
            return false;
        }
        const int64_t whole = std::llround(stamp);
        day = static_cast<int32_t>(whole / MSecsPerDay);
        ms = static_cast<int32_t>(whole % MSecsPerDay);
    }
    if (day < 1 || day > LastDayNumber || ms < 0 || ms >= MSecsPerDay) {
        ABuffer[0] = 0;
        return false;
    }
    int year, month, dayOfMonth;
    DecodeDay(day, year, month, dayOfMonth);
    const int hour = ms / 3600000;
    const int minute = ms / 60000 % 60;
    const int second = ms / 1000 % 60;
    const int millisecond = ms % 1000;
    std::string text;
    if (ADataType != fdtTime)
        text = FormatPattern(ADateFormat, false, year, month, dayOfMonth, hour, minute, second, millisecond);
    // One blank joins the two halves, the place where ParseDateTimeWithFormats splits them again.
    if (ADataType == fdtTimestamp)
        text += ' ';
    if (ADataType != fdtDate)
        text += FormatPattern(ATimeFormat, true, year, month, dayOfMonth, hour, minute, second, millisecond);
    // The text is usually longer than the stored value: a date needs 4 bytes but "2020-01-02"
    // needs 11. If it does not fit, the buffer ends as an empty string and the stored value is
    // gone.
    return WriteBufferText(ABuffer, ABufferSize, text);
}

bool StrToNumericValue(uint8_t* ABuffer, int32_t ABufferSize, uint8_t ADataType, int32_t AScale,
                       char ADecimalSeparator, const TOSPRAXFormatSettings& ASettings)
{
    if (ADataType != fdtFloat && ADataType != fdtBCD)
        return true;
    if (ABuffer == nullptr || ABufferSize < StoredSize(ADataType))
        return false;
    // The text is copied because the number is written over it.
    const std::string text = BufferText(ABuffer, ABufferSize);
    bool parsed = true;
    if (ADataType == fdtFloat) {
        double value = 0;
        try {
            value = StrToFloatWithSep(text, ADecimalSeparator, ASettings);
        } catch (const EConvertError&) {
            parsed = false;
        }
        // Written even after a failed parse, when value is still 0, so the buffer holds a valid
        // number and not leftover text.
        WriteValue<double>(ABuffer, value);
    } else {
        int64_t value = 0;
        try {
            value = StrToCurrWithSep(text, ADecimalSeparator, ASettings);
        } catch (const EConvertError&) {
            parsed = false;
        }
        TBcd bcd;
        // The value is already multiplied by 10,000; AScale is the number of decimals passed on
        // for the BCD form.
        CurrToBCDValue(AScale, bcd, value);
        std::memcpy(ABuffer, &bcd, BCDSize);
    }
    return parsed;
}

bool NumericValueToStr(uint8_t* ABuffer, int32_t ABufferSize, uint8_t ADataType, char ADecimalSeparator)
{
    if (ADataType != fdtFloat && ADataType != fdtBCD)
        return true;
    if (ABuffer == nullptr || ABufferSize < StoredSize(ADataType)) {
        if (ABuffer != nullptr && ABufferSize > 0)
            ABuffer[0] = 0;
        return false;
    }
    std::string text;
    if (ADataType == fdtFloat) {
        text = FloatToStrWithSep(ADecimalSeparator, ReadValue<double>(ABuffer));
    } else {
        TBcd bcd;
        std::memcpy(&bcd, ABuffer, BCDSize);
        text = CurrToStrWithSep(ADecimalSeparator, BCDValueToCurr(bcd));
    }
    // text was built from copies of the stored value, so overwriting the buffer is harmless. If it
    // is too long, the number is replaced by an empty string.
    return WriteBufferText(ABuffer, ABufferSize, text);
}

// ---- Local forms ----------------------------------------------------------------------------------------------------

bool IsValidLocalDateStr(std::string_view AText, const TOSPRAXFormatSettings& ASettings)
{
    return Accepts([&] { ParseDateWithFormat(AText, ASettings.ShortDateFormat, ASettings); });
}

bool IsValidLocalTimeStr(std::string_view AText)
{
    // Only dates follow the local format. Times are tested against the fixed literal form, so no
    // settings are needed.
    return IsValidTimeStr(AText);
}

bool IsValidLocalDateTimeStr(std::string_view AText, const TOSPRAXFormatSettings& ASettings)
{
    const size_t blank = AText.find(' ');
    // Without a blank, a date alone or a time alone is enough; with one, both halves have to be
    // valid.
    if (blank == std::string_view::npos)
        return IsValidLocalDateStr(AText, ASettings) || IsValidLocalTimeStr(AText);
    return IsValidLocalDateStr(AText.substr(0, blank), ASettings) && IsValidLocalTimeStr(AText.substr(blank + 1));
}

// ---- Calendar arithmetic --------------------------------------------------------------------------------------------

namespace {

// The difference B - A in units of AUnitMs milliseconds, from the day numbers and times of day.
int64_t UnitsBetween(double A, double B, double AUnitMs)
{
    int32_t dayA, msA, dayB, msB;
    DateTimeToDayAndTime(A, dayA, msA);
    DateTimeToDayAndTime(B, dayB, msB);
    // Days and times of day are subtracted apart and then added. From 23:00 to 01:00 the next day,
    // in hours, this is -22 + 24 = 2; in days it is about 0.08 and gives 0. Fractions are cut
    // toward zero, and the result is negative when B is earlier.
    return static_cast<int64_t>(std::trunc((static_cast<double>(msB) - msA) / AUnitMs +
                                           (static_cast<double>(dayB) - dayA) * (MSecsPerDay / AUnitMs)));
}

int32_t DayNumber(double ADate)
{
    int32_t day, ms;
    DateTimeToDayAndTime(ADate, day, ms);
    return day;
}

// Monday 1 to Sunday 7 of a day number (day 1 was a Monday).
int32_t ISODayOfDayNumber(int32_t ADay)
{
    // The remainder of a negative number is negative in C++, so 7 is added and the remainder taken
    // again. Day 0 gives -1, then 6, and so 7, the Sunday before day 1. 64 bits keep the
    // subtraction from overflowing.
    return static_cast<int32_t>(((static_cast<int64_t>(ADay) - 1) % 7 + 7) % 7) + 1;
}

int32_t StartOfISOWeekYearDay(int32_t AYear)
{
    int32_t first = 0;
    // A year that cannot be encoded gives day number 0.
    if (!EncodeDay(AYear, 1, 1, first))
        return 0;
    // Finds the first Monday on or after 1 January. Week 1 is the week holding 4 January, so a
    // Monday after that day means the week began 7 days earlier. In 2021, 1 January is a Friday
    // and Monday the 4th is kept; in 2015 it is a Thursday, so Monday the 5th moves back to 29
    // December.
    const int32_t monday = first + (8 - ISODayOfDayNumber(first)) % 7;
    return monday <= first + 3 ? monday : monday - 7;
}

} // namespace

int64_t SecondsBetween(double A, double B)
{
    return UnitsBetween(A, B, 1000.0);
}

int64_t MinutesBetween(double A, double B)
{
    return UnitsBetween(A, B, 60000.0);
}

int64_t HoursBetween(double A, double B)
{
    return UnitsBetween(A, B, 3600000.0);
}

int64_t DaysBetween(double A, double B)
{
    // Counts full spans of 24 hours, not midnights passed.
    return UnitsBetween(A, B, static_cast<double>(MSecsPerDay));
}

int64_t WeeksBetween(double A, double B)
{
    int32_t dayA, msA, dayB, msB;
    DateTimeToDayAndTime(A, dayA, msA);
    DateTimeToDayAndTime(B, dayB, msB);
    // 604,800,000 is the number of milliseconds in a week. Days and times are joined before the
    // cut, so 7 days less one minute give 0 weeks.
    return static_cast<int64_t>(
        std::trunc((static_cast<double>(dayB) - dayA) / 7.0 + (static_cast<double>(msB) - msA) / 604800000.0));
}

int32_t ISODayOfWeek(double ADate)
{
    return ISODayOfDayNumber(DayNumber(ADate));
}

int32_t DayOfTheYear(double ADate)
{
    const int32_t day = DayNumber(ADate);
    int year, month, dayOfMonth;
    DecodeDay(day, year, month, dayOfMonth);
    int32_t first = 0;
    EncodeDay(year, 1, 1, first);
    // Adding 1 makes 1 January day 1, so 31 December is 365, or 366 in a leap year.
    return day - first + 1;
}

double StartOfISOWeekYear(int32_t AYear)
{
    return static_cast<double>(StartOfISOWeekYearDay(AYear) - DateDelta);
}

int32_t ISOWeekOfYear(double ADate)
{
    const int32_t day = DayNumber(ADate);
    int year, month, dayOfMonth;
    DecodeDay(day, year, month, dayOfMonth);
    const int32_t next = StartOfISOWeekYearDay(year + 1);
    const int32_t current = StartOfISOWeekYearDay(year);
    // The latest start is tested first because the end of December can belong to the next year's
    // week 1: 2018-12-31 does. Early January can belong to the year before: 2021-01-01 lies before
    // 2021-01-04 and counts from 2019-12-30.
    const int32_t start = day >= next ? next : day >= current ? current : StartOfISOWeekYearDay(year - 1);
    // Days 0 to 6 after the start give week 1 and day 7 gives week 2. 2021-01-01 is 368 days after
    // its start, so (368 + 7) / 7 gives week 53.
    return (day - start + 7) / 7;
}

bool IsDayOfWeekOccurrence(int32_t AOccurrence, int32_t AWeekday, double ADate)
{
    // Codes 32 to 35 mean the first to the fourth such weekday of the month and 36 the last one.
    // Other codes match no date.
    if (AOccurrence < 32 || AOccurrence > 36)
        return false;
    const int32_t day = DayNumber(ADate);
    int year, month, dayOfMonth;
    DecodeDay(day, year, month, dayOfMonth);
    const int32_t first = day - dayOfMonth + 1;
    const int32_t last = first + DaysInMonth(year, month) - 1;
    // Sunday 1 to Saturday 7.
    const auto weekday = [](int32_t ADay) { return ISODayOfDayNumber(ADay) % 7 + 1; };
    int32_t found = 0;
    // Walking back from the end of the month, the first match is the last such weekday, whether
    // the month has four or five.
    if (AOccurrence == 36) {
        for (int32_t d = last; d >= first && found == 0; --d)
            if (weekday(d) == AWeekday)
                found = d;
    } else {
        // The count grows only on days with the right weekday, because the && stops before the
        // increment on others. Code 33 asks for count 2, the second match.
        int32_t count = 0;
        for (int32_t d = first; d <= last && found == 0; ++d)
            if (weekday(d) == AWeekday && ++count == AOccurrence - 31)
                found = d;
    }
    // found stays 0 for a weekday outside 1 to 7. Only day numbers are compared, so a time of day
    // in ADate makes no difference.
    return found != 0 && found == day;
}

int32_t CurrentYear()
{
    int year, month, day, hour, minute, second, ms;
    // Uses the local clock, so around New Year the result can differ from the UTC year.
    DecodeMilliseconds(NowMilliseconds(true), year, month, day, hour, minute, second, ms);
    return year;
}

double GetUTCDateTime()
{
    return MillisecondsToDateTime(NowMilliseconds());
}

// ---- Milliseconds taken apart --------------------------------------------------------------------------------------

int32_t YearsFromMSecs(int64_t AValue)
{
    // A year here is a fixed span of 365 days, 31,536,000,000 ms, without leap days.
    return static_cast<int32_t>(AValue / 31536000000LL);
}

int32_t DaysFromMSecs(int64_t AValue)
{
    // The remainder after whole 365-day years: 400 days give 1 in YearsFromMSecs and 35 here.
    return static_cast<int32_t>(AValue % 31536000000LL / MSecsPerDay);
}

int32_t HoursFromMSecs(int64_t AValue)
{
    // Only the hours beyond whole days count, so 90,000,000 ms, or 25 hours, give 1.
    return static_cast<int32_t>(AValue % MSecsPerDay / 3600000);
}

int32_t MinsFromMSecs(int64_t AValue)
{
    return static_cast<int32_t>(AValue % 3600000 / 60000);
}

int32_t SecsFromMSecs(int64_t AValue)
{
    // The remainder keeps the sign of AValue, so the parts of a negative span are negative or 0:
    // -61,500 ms gives -1 minute, -1 second and -500 ms.
    return static_cast<int32_t>(AValue % 60000 / 1000);
}

int32_t MSecsFromMSecs(int64_t AValue)
{
    return static_cast<int32_t>(AValue % 1000);
}

} // namespace osprax
