// Time stamps and date-times, local time through the OS time zone, HTTP dates, header parameters, Base64 and
// quoted-printable text.
#include "foundation/cvntime.h"

#include <array>
#include <cmath>
#include <ctime>

#include "foundation/cvnexception.h"

// Converts a moment between a 64-bit count of milliseconds since 1970, a floating-point count of
// days and text in ISO 8601 or HTTP form, and also codes Base64 and quoted-printable text and
// reads header parameters. The millisecond count is the hub: day counts are turned into it before
// zone or calendar work, and DaysFromCivil and CivilFromDays link it to year, month and day.
// Neither number records whether it is UTC or local, so callers must keep track and convert
// exactly once. ZoneAt is the one place that asks the OS for zone data. Try functions report bad
// input with false, while the other parsers, encoders of dates and the Base64 decoder throw
// EConvertError.
const char16_t* const ShortDayNames[7] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
const char16_t* const LongDayNames[7] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                         u"Thursday", u"Friday", u"Saturday"};
const char16_t* const ShortMonthNames[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                             u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
const char16_t* const LongMonthNames[12] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                            u"July",    u"August",   u"September", u"October", u"November", u"December"};

namespace {

constexpr int64_t UnixEpochMilliseconds = 2209161600000; // 25569 days

// Rounds the quotient down, where plain division rounds toward zero. With -1 ms and a day of
// 86,400,000 ms, plain division gives day 0, but the moment lies in day -1; the remainder and sign
// test makes that correction.
int64_t FloorDiv(int64_t A, int64_t B)
{
    int64_t q = A / B;
    if ((A % B != 0) && ((A < 0) != (B < 0)))
        --q;
    return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t AYear, int AMonth, int ADay)
{
    // The year is counted from March, so January and February belong to the year before and a leap
    // day becomes the last day of its year. No later step then needs a leap-year test.
    AYear -= AMonth <= 2;
    // Subtracting 399 first makes the division round down for negative years: -1 becomes -400 /
    // 400 = -1, which leaves a year of era in 0..399.
    const int64_t era = (AYear >= 0 ? AYear : AYear - 399) / 400;
    const auto yoe = static_cast<unsigned>(AYear - era * 400);
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0 for March,
    // 31 for April, 61 for May.
    const unsigned doy = (153 * static_cast<unsigned>(AMonth > 2 ? AMonth - 3 : AMonth + 9) + 2) / 5 +
                         static_cast<unsigned>(ADay) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 days separate 0000-03-01 from 1970-01-01.
    // For 1970-01-01 the year becomes 1969, era 4, yoe 369, doy 306 and doe 135080, so 4 * 146097
    // + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Undoes DaysFromCivil through the same March-based eras. Day 0 gives era 4, doe 135080, yoe 369,
// doy 306 and mp 10, hence day 1, month 1 and, with the January correction, year 1970.
void CivilFromDays(int64_t ADays, int& AYear, int& AMonth, int& ADay)
{
    ADays += 719468;
    const int64_t era = (ADays >= 0 ? ADays : ADays - 146096) / 146097;
    const auto doe = static_cast<unsigned>(ADays - era * 146097);
    // Takes the leap days out before dividing by 365. The last term matters only on the final day
    // of an era: for doe 146096 it yields 145999 / 365 = 399, where 146000 would spill over into
    // year 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    ADay = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    AMonth = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    AYear = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (AMonth <= 2));
}

// The OS time zone at a UTC instant (seconds): the offset local minus UTC in seconds and the daylight-saving flag.
struct ZoneState {
    // Positive east of Greenwich, so local = UTC + Offset. The defaults describe UTC, which is
    // what ZoneAt returns when localtime_r fails.
    int64_t Offset = 0;
    bool DST = false;
};

ZoneState ZoneAt(int64_t AUTCSeconds)
{
    const auto t = static_cast<time_t>(AUTCSeconds);
    struct tm lt {};
    if (!localtime_r(&t, &lt))
        return {};
    return {static_cast<int64_t>(lt.tm_gmtoff), lt.tm_isdst > 0};
}

// The UTC instant (seconds) whose local wall-clock reading is AWall (seconds, read as if UTC). False when the wall
// time does not exist. Of two solutions, the daylight-saving one wins, then the earlier instant.
bool SolveLocal(int64_t AWall, int64_t& AUTC)
{
    constexpr int64_t day = 86400;
    // Six places suffice: three offsets sampled around the wall time, and at most one more found
    // from each of those three.
    std::array<int64_t, 6> offsets{};
    size_t n = 0;
    auto addOffset = [&](int64_t AOffset) {
        for (size_t i = 0; i < n; ++i)
            if (offsets[i] == AOffset)
                return;
        if (n < offsets.size())
            offsets[n++] = AOffset;
    };
    // AWall is not an instant yet, so the zone is sampled a day before, at and a day after it.
    // That brings in the offsets on both sides of a nearby clock change.
    addOffset(ZoneAt(AWall - day).Offset);
    addOffset(ZoneAt(AWall).Offset);
    addOffset(ZoneAt(AWall + day).Offset);
    // The bound is fixed before the loop because addOffset raises n; only the sampled offsets are
    // followed up, not the ones this loop adds.
    for (size_t i = 0, known = n; i < known; ++i)
        addOffset(ZoneAt(AWall - offsets[i]).Offset);
    bool found = false, foundDST = false;
    int64_t bestOffset = 0;
    for (size_t i = 0; i < n; ++i) {
        // A candidate counts only if the zone really has that offset at the resulting instant.
        // Suppose clocks jump from 02:00 at +1 h to 03:00 at +2 h: for 02:30, +1 h leads to 01:30
        // UTC, where +2 h applies, and +2 h leads to 00:30 UTC, where +1 h applies. Neither fits,
        // so the wall time does not exist.
        const ZoneState z = ZoneAt(AWall - offsets[i]);
        if (z.Offset != offsets[i])
            continue;
        // The larger offset is the earlier instant, since UTC is the wall time minus the offset.
        // The offset is compared only between candidates with the same daylight-saving flag, so it
        // cannot displace a daylight-saving match.
        if (!found || (z.DST && !foundDST) || (z.DST == foundDST && z.Offset > bestOffset)) {
            found = true;
            foundDST = z.DST;
            bestOffset = z.Offset;
        }
    }
    if (found)
        AUTC = AWall - bestOffset;
    return found;
}

// AResult is written even on overflow, with the wrapped value, so callers must test the result
// before using it.
bool AddOverflows(int64_t A, int64_t B, int64_t& AResult) { return __builtin_add_overflow(A, B, &AResult); }

// Keeps just the last two digits, so 7 gives "07" but 123 gives "23"; meant for values in 0..99.
String TwoDigits(int AValue)
{
    return {char16_t(u'0' + (AValue / 10) % 10), char16_t(u'0' + AValue % 10)};
}

String PaddedNumber(int AValue, int ADigits)
{
    // Widened before the negation because the lowest int has no positive counterpart. The sign is
    // added after padding and does not count as a digit: -5 with 3 digits gives "-005". Longer
    // numbers are not cut.
    String text = IntToStr(AValue < 0 ? -static_cast<int64_t>(AValue) : AValue);
    if (static_cast<int>(text.size()) < ADigits)
        text.insert(0, static_cast<size_t>(ADigits) - text.size(), u'0');
    return AValue < 0 ? u"-" + text : text;
}

// Decimal digits only (at most 9), else -1.
int ParseSmallNumber(std::u16string_view AText)
{
    // Nine digits reach 999,999,999, which fits an int, so the loop needs no overflow check. Signs
    // and blanks are refused too, and -1 cannot be confused with a parsed value.
    if (AText.empty() || AText.size() > 9)
        return -1;
    int v = 0;
    for (char16_t c : AText) {
        if (c < u'0' || c > u'9')
            return -1;
        v = v * 10 + (c - u'0');
    }
    return v;
}

// Returns a zero-based index, so a month found here needs 1 added before it goes to the calendar
// functions.
int FindName(std::u16string_view AText, const char16_t* const* ANames, int ACount)
{
    for (int i = 0; i < ACount; ++i)
        if (SameText(AText, ANames[i]))
            return i;
    return -1;
}

[[noreturn]] void RaiseDateError(std::u16string_view AWhat, std::u16string_view AToken, std::u16string_view AText)
{
    throw EConvertError(FormatMessageParams(u"Invalid %s %s found in date/time (%s)",
                                            {String(AWhat), String(AToken), String(AText)}));
}

// Cuts the text before ADelimiter (everything when absent) off ARest.
String CutToken(String& ARest, std::u16string_view ADelimiter)
{
    String token;
    ExtractToken(ARest, ADelimiter, token);
    return token;
}

const char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reverse of the alphabet, indexed by character code; -1 marks characters outside it. "=" is also
// -1 here, which is why the decoder tests for padding before it looks a character up.
const std::array<int8_t, 256> Base64Values = [] {
    std::array<int8_t, 256> values{};
    values.fill(-1);
    for (int i = 0; i < 64; ++i)
        values[static_cast<uint8_t>(Base64Alphabet[i])] = static_cast<int8_t>(i);
    return values;
}();

// Serves both narrow and UTF-16 text. Each group of four characters gives 24 bits, of which
// padding drops one or two bytes: "QQ==" holds 16, 16, 0, 0, so the group is 0x410000 and the one
// byte 0x41 comes out. Blanks and line breaks are rejected, and empty text gives an empty array.
template <class CharT> TBytes DecodeBase64(const CharT* AText, size_t ALength)
{
    if (ALength % 4 != 0)
        throw EConvertError(u"Invalid Base64 text: its length is not a multiple of 4");
    TBytes out;
    out.reserve(ALength / 4 * 3);
    for (size_t g = 0; g < ALength; g += 4) {
        uint32_t group = 0;
        int padding = 0;
        for (size_t k = 0; k < 4; ++k) {
            const auto c = static_cast<uint32_t>(AText[g + k]);
            int value = 0;
            if (c == '=') {
                // "=" only fills the last one or two places of the last group.
                if (g + 4 != ALength || k < 2)
                    throw EConvertError(u"Invalid Base64 text: misplaced padding");
                ++padding;
            } else {
                // The range test must come before the lookup: UTF-16 codes above 255, and narrow
                // characters that become huge when widened from a negative char, would index
                // outside the table.
                value = c < 256 ? Base64Values[c] : -1;
                if (value < 0)
                    throw EConvertError(FormatMessageParams(u"Invalid Base64 text: bad character at position %s",
                                                            {IntToStr(static_cast<int64_t>(g + k + 1))}));
                // Catches data after padding inside the last group, such as "QQ=A".
                if (padding > 0)
                    throw EConvertError(u"Invalid Base64 text: misplaced padding");
            }
            group = (group << 6) | static_cast<uint32_t>(value);
        }
        out.push_back(static_cast<uint8_t>(group >> 16));
        if (padding < 2)
            out.push_back(static_cast<uint8_t>(group >> 8));
        if (padding < 1)
            out.push_back(static_cast<uint8_t>(group));
    }
    return out;
}

} // namespace

// ---- Time stamps and date-times ---------------------------------------------------------------------------------------

TCVNDateTime DateTimeToMilliseconds(double ADateTime)
{
    // nearbyint rounds halves to even in the default rounding mode.
    const double ms = std::nearbyint((ADateTime - UnixDateDelta) * static_cast<double>(MillisecondsPerDay));
    // Written as a negated range test so that NaN, which fails every comparison, is refused as
    // well. The upper bound is exclusive because 2^63 itself does not fit in 64 signed bits, and
    // converting it would be undefined.
    if (!(ms >= -9223372036854775808.0 && ms < 9223372036854775808.0))
        throw EConvertError(FormatMessageParams(u"Invalid date/time value (%s)", {FloatToInvariantStr(ADateTime)}));
    return static_cast<TCVNDateTime>(ms);
}

double MillisecondsToDateTime(TCVNDateTime AMilliseconds)
{
    return static_cast<double>(AMilliseconds) / static_cast<double>(MillisecondsPerDay) + UnixDateDelta;
}

TCVNDateTime NowMilliseconds(bool ALocal)
{
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    const TCVNDateTime utc = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    return ALocal ? UTCToLocalMilliseconds(utc) : utc;
}

// Midnight of the current local day, still expressed as local time. It has to pass through
// LocalToUTCMilliseconds before it can be compared with UTC stamps.
TCVNDateTime TodayMilliseconds()
{
    return FloorDiv(NowMilliseconds(true), MillisecondsPerDay) * MillisecondsPerDay;
}

// Moves the local time of day onto day zero of the floating-point scale, 25569 days before 1970,
// so that MillisecondsToDateTime yields a bare day fraction. At 06:00 the result is 21,600,000 -
// 2,209,161,600,000, which converts to 0.25.
TCVNDateTime TimeOfDayMilliseconds()
{
    const TCVNDateTime local = NowMilliseconds(true);
    return local - FloorDiv(local, MillisecondsPerDay) * MillisecondsPerDay - UnixEpochMilliseconds;
}

TCVNDateTime UTCToLocalMilliseconds(TCVNDateTime AUTC)
{
    TCVNDateTime local;
    // A stamp so close to the end of the range that the offset would overflow it is returned
    // unchanged.
    if (AddOverflows(AUTC, ZoneAt(FloorDiv(AUTC, 1000)).Offset * 1000, local))
        return AUTC;
    return local;
}

TCVNDateTime LocalToUTCMilliseconds(TCVNDateTime ALocal)
{
    const int64_t wall = FloorDiv(ALocal, 1000);
    // Zone rules work in whole seconds, so the milliseconds are set aside and added back at the
    // end. Because wall is rounded down, the fraction is 0..999 even before 1970: -1 ms splits
    // into second -1 and 999 ms.
    const int64_t fraction = ALocal - wall * 1000;
    int64_t utc;
    // When clocks jump from 02:00 at +1 h to 03:00 at +2 h, 02:30 has no solution, but 03:30
    // solves to 01:30 UTC, the instant 02:30 would have had without the jump. If the later time is
    // missing too, as in a longer gap, the offset sampled about a day earlier is used.
    if (!SolveLocal(wall, utc)) {
        // Inside a skipped hour: the same wall time an hour later.
        if (!SolveLocal(wall + 3600, utc))
            utc = wall + 3600 - ZoneAt(wall - 86400).Offset;
    }
    TCVNDateTime result;
    if (__builtin_mul_overflow(utc, int64_t(1000), &result) || AddOverflows(result, fraction, result))
        return ALocal;
    return result;
}

double LocalToUTC(double ADateTime)
{
    return MillisecondsToDateTime(LocalToUTCMilliseconds(DateTimeToMilliseconds(ADateTime)));
}

double UTCToLocal(double ADateTime)
{
    return MillisecondsToDateTime(UTCToLocalMilliseconds(DateTimeToMilliseconds(ADateTime)));
}

// The argument is local time. In a repeated hour the daylight-saving offset is reported, and in a
// skipped hour the one at the shifted instant, both following LocalToUTCMilliseconds. Odd seconds
// in an offset are cut off.
int GetUTCOffsetMinutes(double ADateTime)
{
    const TCVNDateTime utc = LocalToUTCMilliseconds(DateTimeToMilliseconds(ADateTime));
    return static_cast<int>(ZoneAt(FloorDiv(utc, 1000)).Offset / 60);
}

// ---- Calendar -------------------------------------------------------------------------------------------------------

bool IsLeapYear(int AYear) { return AYear % 4 == 0 && (AYear % 100 != 0 || AYear % 400 == 0); }

// Returns 0 for a month outside 1..12, which keeps the table index in range and makes a check of
// the day against the result fail.
int DaysInMonth(int AYear, int AMonth)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (AMonth < 1 || AMonth > 12)
        return 0;
    return AMonth == 2 && IsLeapYear(AYear) ? 29 : days[AMonth - 1];
}

bool TryEncodeDate(int AYear, int AMonth, int ADay, double& ADate)
{
    // Checked in full before ADate is touched, so a failed call leaves the caller's value as it
    // was. Year 0 and negative years are refused here, although DaysFromCivil can handle them.
    if (AYear < 1 || AYear > 9999 || AMonth < 1 || AMonth > 12 || ADay < 1 || ADay > DaysInMonth(AYear, AMonth))
        return false;
    ADate = static_cast<double>(DaysFromCivil(AYear, AMonth, ADay)) + UnixDateDelta;
    return true;
}

bool TryEncodeTime(int AHour, int AMinute, int ASecond, int AMillisecond, double& ATime)
{
    // 24:00 and a leap second of 60 are refused, so the result stays below 1 and can be added to a
    // date without reaching the next day. For example, 06:00 is 21,600,000 / 86,400,000 = 0.25.
    if (AHour < 0 || AHour > 23 || AMinute < 0 || AMinute > 59 || ASecond < 0 || ASecond > 59 || AMillisecond < 0 ||
        AMillisecond > 999)
        return false;
    ATime = static_cast<double>(((AHour * 60 + AMinute) * 60 + ASecond) * 1000 + AMillisecond) /
            static_cast<double>(MillisecondsPerDay);
    return true;
}

double EncodeDate(int AYear, int AMonth, int ADay)
{
    double date;
    if (!TryEncodeDate(AYear, AMonth, ADay, date))
        throw EConvertError(u"Invalid argument to date encode");
    return date;
}

double EncodeTime(int AHour, int AMinute, int ASecond, int AMillisecond)
{
    double time;
    if (!TryEncodeTime(AHour, AMinute, ASecond, AMillisecond, time))
        throw EConvertError(u"Invalid argument to time encode");
    return time;
}

void DecodeMilliseconds(TCVNDateTime AValue, int& AYear, int& AMonth, int& ADay, int& AHour, int& AMinute,
                        int& ASecond, int& AMillisecond)
{
    const int64_t days = FloorDiv(AValue, MillisecondsPerDay);
    // The remainder without days x 86,400,000, which leaves the Int64 range for the lowest time stamps.
    int64_t rest = AValue % MillisecondsPerDay;
    // The % operator keeps the sign of AValue, so a negative remainder is lifted by a day to match
    // the day that FloorDiv rounded down. For -1 ms, day -1 and rest 86,399,999 give 1969-12-31
    // 23:59:59.999.
    if (rest < 0)
        rest += MillisecondsPerDay;
    CivilFromDays(days, AYear, AMonth, ADay);
    AMillisecond = static_cast<int>(rest % 1000);
    rest /= 1000;
    ASecond = static_cast<int>(rest % 60);
    rest /= 60;
    AMinute = static_cast<int>(rest % 60);
    AHour = static_cast<int>(rest / 60);
}

void DecodeDateTime(double ADateTime, int& AYear, int& AMonth, int& ADay, int& AHour, int& AMinute, int& ASecond,
                    int& AMillisecond)
{
    DecodeMilliseconds(DateTimeToMilliseconds(ADateTime), AYear, AMonth, ADay, AHour, AMinute, ASecond, AMillisecond);
}

int DayOfWeekMilliseconds(TCVNDateTime AValue)
{
    // 1970-01-01 was a Thursday.
    const int64_t days = FloorDiv(AValue, MillisecondsPerDay);
    // Gives 0 for Sunday to 6 for Saturday, the order of the day-name tables. The second step
    // repairs negative remainders: day -5 gives -1, then 6, a Saturday.
    return static_cast<int>(((days + 4) % 7 + 7) % 7);
}

// ---- ISO 8601 ------------------------------------------------------------------------------------------------------

String FormatISO8601Milliseconds(TCVNDateTime AUTC)
{
    int year, month, day, hour, minute, second, ms;
    DecodeMilliseconds(AUTC, year, month, day, hour, minute, second, ms);
    String text;
    // Years outside four digits get a sign and at least six digits, such as "+010000" or
    // "-000001". TryParseISO8601Milliseconds needs that sign to read more than four digits.
    if (year >= 0 && year <= 9999)
        text = PaddedNumber(year, 4);
    else
        text = (year < 0 ? u"-" : u"+") + PaddedNumber(year < 0 ? -year : year, 6);
    text += u'-';
    text += TwoDigits(month);
    text += u'-';
    text += TwoDigits(day);
    text += u'T';
    text += TwoDigits(hour);
    text += u':';
    text += TwoDigits(minute);
    text += u':';
    text += TwoDigits(second);
    text += u'.';
    text += PaddedNumber(ms, 3);
    text += u'Z';
    return text;
}

namespace {

// Exactly ACount decimal digits at APos (moved past them) into AValue.
bool ReadDigits(std::u16string_view AText, size_t& APos, size_t ACount, int64_t& AValue)
{
    // APos must not lie beyond the end, since the subtraction is unsigned and would wrap. On
    // failure APos stays where it was, but AValue may hold the digits read so far.
    if (AText.size() - APos < ACount)
        return false;
    AValue = 0;
    for (size_t i = 0; i < ACount; ++i) {
        const char16_t c = AText[APos + i];
        if (c < u'0' || c > u'9')
            return false;
        AValue = AValue * 10 + (c - u'0');
    }
    APos += ACount;
    return true;
}

// Moves APos only on a match, so the same call serves to demand a character or to probe for an
// optional one.
bool ReadChar(std::u16string_view AText, size_t& APos, char16_t AChar)
{
    if (APos < AText.size() && AText[APos] == AChar) {
        ++APos;
        return true;
    }
    return false;
}

} // namespace

// The date is required; the time, its seconds, the fraction and the zone may each be absent, and a
// time without a zone is read as UTC. AUTC is written only on success.
bool TryParseISO8601Milliseconds(std::u16string_view AText, TCVNDateTime& AUTC)
{
    size_t pos = 0;
    int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0, offset = 0;
    if (!AText.empty() && (AText[0] == u'+' || AText[0] == u'-')) {
        const bool negative = AText[0] == u'-';
        pos = 1;
        size_t digits = 0;
        // Counts as far as ten digits, one more than allowed, so that an overlong year is
        // recognised instead of being split. The limit of nine also lets the year fit an int for
        // DaysInMonth.
        while (pos + digits < AText.size() && digits < 10 && AText[pos + digits] >= u'0' && AText[pos + digits] <= u'9')
            ++digits;
        if (digits < 4 || digits > 9 || !ReadDigits(AText, pos, digits, year))
            return false;
        if (negative)
            year = -year;
    } else if (!ReadDigits(AText, pos, 4, year)) {
        return false;
    }
    if (!ReadChar(AText, pos, u'-') || !ReadDigits(AText, pos, 2, month) || !ReadChar(AText, pos, u'-') ||
        !ReadDigits(AText, pos, 2, day))
        return false;
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(static_cast<int>(year), static_cast<int>(month)))
        return false;
    if (pos < AText.size() && (AText[pos] == u'T' || AText[pos] == u't' || AText[pos] == u' ')) {
        ++pos;
        if (!ReadDigits(AText, pos, 2, hour) || !ReadChar(AText, pos, u':') || !ReadDigits(AText, pos, 2, minute))
            return false;
        if (ReadChar(AText, pos, u':')) {
            if (!ReadDigits(AText, pos, 2, second))
                return false;
            if (pos < AText.size() && (AText[pos] == u'.' || AText[pos] == u',')) {
                ++pos;
                // The first three digits weigh 100, 10 and 1; after that the scale is 0, so
                // further digits are accepted but cut off, not rounded. ".5" gives 500 ms and
                // ".9876" gives 987 ms.
                int64_t scale = 100;
                const size_t first = pos;
                while (pos < AText.size() && AText[pos] >= u'0' && AText[pos] <= u'9') {
                    ms += (AText[pos] - u'0') * scale;
                    scale /= 10;
                    ++pos;
                }
                if (pos == first)
                    return false;
            }
        }
        if (hour > 23 || minute > 59 || second > 59)
            return false;
        if (ReadChar(AText, pos, u'Z') || ReadChar(AText, pos, u'z')) {
            // UTC
        } else if (pos < AText.size() && (AText[pos] == u'+' || AText[pos] == u'-')) {
            const int64_t sign = AText[pos] == u'-' ? -1 : 1;
            ++pos;
            int64_t zoneHours = 0, zoneMinutes = 0;
            if (!ReadDigits(AText, pos, 2, zoneHours))
                return false;
            // Accepts "+02", "+0200" and "+02:00". Once a colon or any other text follows the
            // hours, two minute digits are required, so "+02:" fails.
            if (ReadChar(AText, pos, u':') || pos < AText.size())
                if (!ReadDigits(AText, pos, 2, zoneMinutes))
                    return false;
            if (zoneHours > 23 || zoneMinutes > 59)
                return false;
            // Holds local minus UTC in milliseconds and is subtracted below: 12:00+02:00 has
            // offset 7,200,000 and becomes 10:00 UTC.
            offset = sign * (zoneHours * 60 + zoneMinutes) * 60000;
        }
    }
    // Text left over after the last recognised part makes the whole value invalid, including a
    // date followed by something other than a time separator.
    if (pos != AText.size())
        return false;
    AUTC = DaysFromCivil(year, static_cast<int>(month), static_cast<int>(day)) * MillisecondsPerDay +
           ((hour * 60 + minute) * 60 + second) * 1000 + ms - offset;
    return true;
}

// ---- HTTP dates and header parameters -------------------------------------------------------------------------------

String FormatHTTPDateMilliseconds(TCVNDateTime AUTC)
{
    int year, month, day, hour, minute, second, ms;
    DecodeMilliseconds(AUTC, year, month, day, hour, minute, second, ms);
    // The fixed English tables keep the result independent of the system language. The weekday
    // comes from the same UTC stamp as the date, so the two agree, and milliseconds are dropped.
    String text = ShortDayNames[DayOfWeekMilliseconds(AUTC)];
    text += u", ";
    text += TwoDigits(day);
    text += u' ';
    text += ShortMonthNames[month - 1];
    text += u' ';
    text += PaddedNumber(year, 4);
    text += u' ';
    text += TwoDigits(hour);
    text += u':';
    text += TwoDigits(minute);
    text += u':';
    text += TwoDigits(second);
    text += u" GMT";
    return text;
}

String FormatHTTPDate(double ALocalDateTime)
{
    return FormatHTTPDateMilliseconds(LocalToUTCMilliseconds(DateTimeToMilliseconds(ALocalDateTime)));
}

// Returns the date in GMT as written, whereas FormatHTTPDate takes local time; a round trip
// therefore needs UTCToLocal in between.
double ParseHTTPDate(std::u16string_view AText)
{
    const String text = TrimText(AText);
    String rest = text;

    const String dayName = TrimText(CutToken(rest, u","));
    // The weekday must be a known short or long name but is not compared with the date. Text
    // without a comma lands here whole and is refused.
    if (FindName(dayName, ShortDayNames, 7) < 0 && FindName(dayName, LongDayNames, 7) < 0)
        RaiseDateError(u"day", dayName, text);
    rest = TrimText(rest);

    // A hyphen in the remaining text selects the form "06-Nov-1994"; otherwise the parts are
    // separated by blanks, as in "06 Nov 1994".
    const std::u16string_view separator = rest.find(u'-') != String::npos ? u"-" : u" ";
    // An unreadable day becomes -1 and raises no error yet; TryEncodeDate refuses it below,
    // together with days the month does not have.
    const int day = ParseSmallNumber(TrimText(CutToken(rest, separator)));

    const String monthName = TrimText(CutToken(rest, separator));
    int month = FindName(monthName, ShortMonthNames, 12);
    if (month < 0)
        month = FindName(monthName, LongMonthNames, 12);
    if (month < 0)
        RaiseDateError(u"month", monthName, text);

    const String yearText = TrimText(CutToken(rest, u" "));
    const int year = ParseSmallNumber(yearText);
    if (year < 0)
        RaiseDateError(u"year", yearText, text);

    const String hourText = TrimText(CutToken(rest, u":"));
    const int hour = ParseSmallNumber(hourText);
    if (hour < 0 || hour > 23)
        RaiseDateError(u"hours", hourText, text);
    const String minuteText = TrimText(CutToken(rest, u":"));
    const int minute = ParseSmallNumber(minuteText);
    if (minute < 0 || minute > 59)
        RaiseDateError(u"minutes", minuteText, text);
    const String secondText = TrimText(CutToken(rest, u" "));
    const int second = ParseSmallNumber(secondText);
    if (second < 0 || second > 59)
        RaiseDateError(u"seconds", secondText, text);

    rest = TrimText(rest);
    if (!SameText(rest, u"GMT"))
        throw EConvertError(
            FormatMessageParams(u"GMT expected in date/time, but instead found %s (%s)", {rest, text}));

    double date, time;
    if (!TryEncodeDate(year, month + 1, day, date) || !TryEncodeTime(hour, minute, second, 0, time))
        throw EConvertError(FormatMessageParams(u"Invalid date/time (%s)", {text}));
    return date + time;
}

// Returns the value of the first matching parameter, without its quotes. An empty result can mean
// that the parameter is absent or that its value is empty.
String ExtractHeaderParameter(std::u16string_view AName, std::u16string_view AHeaderValue)
{
    const size_t nameLength = AName.size();
    const size_t length = AHeaderValue.size();
    if (nameLength == 0)
        return {};
    bool quoted = false;
    for (size_t i = 0; i < length; ++i) {
        const char16_t c = AHeaderValue[i];
        // Tracks quoted stretches so that text inside another parameter's quoted value is not
        // mistaken for a parameter name.
        if (c == u'"') {
            quoted = !quoted;
            continue;
        }
        if (quoted)
            continue;
        // A name must start the text or follow a separator; otherwise a search for "name" would
        // match inside "filename=".
        const bool boundary = i == 0 || AHeaderValue[i - 1] == u';' || AHeaderValue[i - 1] == u' ' ||
                              AHeaderValue[i - 1] == u'\t';
        // The length test comes first because it guards the character access after it. The "="
        // must follow the name directly.
        if (!boundary || i + nameLength >= length || AHeaderValue[i + nameLength] != u'=' ||
            !SameText(AHeaderValue.substr(i, nameLength), AName))
            continue;
        size_t p = i + nameLength + 1;
        while (p < length && (AHeaderValue[p] == u' ' || AHeaderValue[p] == u'\t'))
            ++p;
        // A quoted value ends at its closing quote and may contain semicolons: name="a;b" gives
        // a;b. Without a closing quote, control falls through to the unquoted form, which ends at
        // the next semicolon.
        if (p < length && AHeaderValue[p] == u'"') {
            const size_t close = AHeaderValue.find(u'"', p + 1);
            if (close != std::u16string_view::npos)
                return String(AHeaderValue.substr(p + 1, close - p - 1));
        }
        const size_t end = AHeaderValue.find(u';', p);
        const String value =
            TrimText(AHeaderValue.substr(p, end == std::u16string_view::npos ? std::u16string_view::npos : end - p));
        return UnquoteString(value, u'"');
    }
    return {};
}

// ---- Base64 ---------------------------------------------------------------------------------------------------------

String Base64EncodeBytes(const void* AData, size_t ASize)
{
    const auto* p = static_cast<const uint8_t*>(AData);
    String out;
    out.reserve((ASize + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= ASize; i += 3) {
        const uint32_t group = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
        out.push_back(char16_t(Base64Alphabet[group >> 18]));
        out.push_back(char16_t(Base64Alphabet[(group >> 12) & 63]));
        out.push_back(char16_t(Base64Alphabet[(group >> 6) & 63]));
        out.push_back(char16_t(Base64Alphabet[group & 63]));
    }
    // One or two bytes are left over. The missing ones count as zero bits and "=" fills the group:
    // the single byte 0x41 gives "QQ==", two bytes give three characters and one "=".
    if (i < ASize) {
        const bool two = i + 1 < ASize;
        const uint32_t group = (uint32_t(p[i]) << 16) | (two ? uint32_t(p[i + 1]) << 8 : 0);
        out.push_back(char16_t(Base64Alphabet[group >> 18]));
        out.push_back(char16_t(Base64Alphabet[(group >> 12) & 63]));
        out.push_back(two ? char16_t(Base64Alphabet[(group >> 6) & 63]) : u'=');
        out.push_back(u'=');
    }
    return out;
}

// An empty array may supply a null pointer, which does no harm because nothing is read when the
// size is 0.
String Base64EncodeBytes(const TBytes& ABytes) { return Base64EncodeBytes(ABytes.data(), ABytes.size()); }

TBytes Base64DecodeBytes(std::u16string_view AText) { return DecodeBase64(AText.data(), AText.size()); }

TBytes Base64DecodeBytes(std::string_view AText) { return DecodeBase64(AText.data(), AText.size()); }

// The characters are encoded as UTF-8 bytes, not as UTF-16 units: "é" becomes C3 A9 and then
// "w6k=". Base64DecodeText relies on the same encoding.
String Base64EncodeText(std::u16string_view AText)
{
    const std::string bytes = StringToUTF8(AText);
    return Base64EncodeBytes(bytes.data(), bytes.size());
}

String Base64DecodeText(std::u16string_view AText)
{
    const TBytes bytes = Base64DecodeBytes(AText);
    return UTF8ToString(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// ---- Quoted-printable -----------------------------------------------------------------------------------------------

String QuotedPrintableEncodeBytes(const void* AData, size_t ASize)
{
    static const char hex[] = "0123456789ABCDEF";
    const auto* p = static_cast<const uint8_t*>(AData);
    String out;
    out.reserve(ASize + ASize / 8);
    int column = 0;
    for (size_t i = 0; i < ASize; ++i) {
        const uint8_t b = p[i];
        // Code 61, "=", is left out because it introduces escapes. Carriage return and line feed
        // pass through, so line breaks in the data remain line breaks.
        bool literal = b == 9 || b == 10 || b == 13 || (b >= 32 && b <= 60) || (b >= 62 && b <= 126);
        // A blank or tab at the end of a line or of the text is encoded, since transports strip trailing blanks.
        if ((b == 9 || b == 32) && (i + 1 == ASize || p[i + 1] == 13 || p[i + 1] == 10))
            literal = false;
        const int width = literal ? 1 : 3;
        // The break comes before a character that would bring the line to 76, so at most 75
        // characters precede the "=" that marks a soft break. Testing the whole width keeps a
        // three-character escape from being split.
        if (column + width >= 76) {
            out += u"=\r\n";
            column = 0;
        }
        if (literal) {
            out.push_back(char16_t(b));
        } else {
            out.push_back(u'=');
            out.push_back(char16_t(hex[b >> 4]));
            out.push_back(char16_t(hex[b & 15]));
        }
        column += width;
    }
    return out;
}

String QuotedPrintableEncodeBytes(const TBytes& ABytes) { return QuotedPrintableEncodeBytes(ABytes.data(), ABytes.size()); }

// Works on the UTF-8 bytes, so one character outside ASCII becomes several escapes: "é" gives
// "=C3=A9".
String QuotedPrintableEncode(std::u16string_view AText)
{
    const std::string bytes = StringToUTF8(AText);
    return QuotedPrintableEncodeBytes(bytes.data(), bytes.size());
}
