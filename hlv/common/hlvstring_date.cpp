// Date, time, timestamp and interval texts: the fixed forms and the forms under format strings.
#include "hlv/common/hlvstring_date.h"

#include <algorithm>
#include <vector>

#include "foundation/cvnexception.h"
#include "hlv/common/hlvdate.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_charset.h"
#include "hlv/common/hlvstring_sql.h"

namespace hlv {

namespace {

// Converts dates, times, timestamps and intervals to text and back, in fixed forms such as
// 2024-03-05 or under format strings. The fixed-form date and time readers cut the text at its
// separators, turn the pieces into numbers and return what EncodeDate or EncodeTime says of the
// assembled parts. Intervals are written and read from one field list, so both directions agree on
// units and separators. A format string must first go through ParseDateFormat or ParseTimeFormat;
// the result holds its letter runs and a marked string, which WalkFormat follows when reading and
// FillFormat when writing. Text that does not fit makes a reader return false, while a bad format
// string raises an error.
String Padded(int64_t AValue, int ADigits) { return PadLeftZeros(IntToStr(AValue), ADigits); }

// A field of digits only (leading zeros allowed) as a non-negative number of at most 9 digits after its zeros;
// false for anything else, the empty field included.
bool ParseDigits(std::u16string_view AText, int32_t& AValue)
{
    AValue = 0;
    // Zeros are stripped before the length check, so a long field such as 000000000012 still
    // counts as two digits. Nine digits give at most 999999999, which fits int32_t, so the sum
    // below cannot overflow.
    const String digits = StripLeadingZeros(AText);
    if (digits.empty() || digits.size() > 9)
        return false;
    // All characters are checked before the first one is added, so AValue is still 0 when the
    // field is refused.
    for (char16_t c : digits)
        if (c < u'0' || c > u'9')
            return false;
    for (char16_t c : digits)
        AValue = AValue * 10 + (c - u'0');
    return true;
}

// An optional field: empty counts as 0.
bool ParseOptionalDigits(std::u16string_view AText, int32_t& AValue)
{
    // Lets TextToTime leave out parts: the seconds and milliseconds it never found in the text
    // arrive here as empty strings and become 0.
    if (AText.empty()) {
        AValue = 0;
        return true;
    }
    return ParseDigits(AText, AValue);
}

} // namespace

// ---- Dates, times, timestamps -------------------------------------------------------------------------------------

String DateToText(int32_t ADate)
{
    const THLVDateParts parts = DecodeDate(ADate);
    return Padded(parts.Year, 4) + u"-" + Padded(parts.Month, 2) + u"-" + Padded(parts.Day, 2);
}

bool TextToDate(std::u16string_view AText, int32_t& ADate)
{
    ADate = 0;
    String rest = TrimSpacesAndLineBreaks(AText);
    // Each extraction takes the piece before the dash and leaves the remainder in rest, so after
    // two of them rest is the day: 2024-03-05 gives 2024, 03 and 05. A further dash would stay in
    // rest and fail the digit check.
    const String year = ExtractDelimited(rest, u"-");
    const String month = ExtractDelimited(rest, u"-");
    THLVDateParts parts;
    if (!ParseDigits(year, parts.Year) || !ParseDigits(month, parts.Month) || !ParseDigits(rest, parts.Day))
        return false;
    return EncodeDate(parts, false, ADate);
}

String TimeToText(int32_t ATime, bool AMilitaryTime)
{
    const THLVTimeParts parts = DecodeTime(ATime);
    int32_t hour = parts.Hour;
    // On the 12-hour clock both 0 and 12 are written as 12, and 13 becomes 1. The suffix further
    // down still uses parts.Hour, because the reduced hour no longer tells morning from afternoon.
    if (!AMilitaryTime)
        hour = hour % 12 == 0 ? 12 : hour % 12;
    String out = Padded(hour, 2) + u":" + Padded(parts.Minute, 2);
    // Seconds are also written when only the milliseconds are set, so that the fraction has a
    // field to follow: 5 ms past 10:30 gives 10:30:00.005, while 10:30 sharp stays 10:30.
    if (parts.Second != 0 || parts.MSecond != 0)
        out += u":" + Padded(parts.Second, 2);
    if (parts.MSecond != 0)
        out += u"." + Padded(parts.MSecond, 3);
    if (!AMilitaryTime)
        out += parts.Hour >= 12 ? u" PM" : u" AM";
    return out;
}

bool TextToTime(std::u16string_view AText, int32_t& ATime)
{
    ATime = 0;
    String rest = TrimSpacesAndLineBreaks(AText);
    const String hour = ExtractDelimited(rest, u":");
    String minute, second, msecond;
    // The hour is already cut off, so a colon still in rest means that seconds follow. For
    // 10:30:15.250 PM the pieces are 30, 15 and 250, and rest ends as PM; for 10:30 PM only the
    // minute is taken.
    if (rest.find(u':') == String::npos)
        minute = ExtractDelimited(rest, u" ");
    else {
        minute = ExtractDelimited(rest, u":");
        if (rest.find(u'.') != String::npos) {
            second = ExtractDelimited(rest, u".");
            msecond = ExtractDelimited(rest, u" ");
        } else
            second = ExtractDelimited(rest, u" ");
    }
    const bool am = SameTextNoCase(rest, u"AM") && !rest.empty();
    const bool pm = SameTextNoCase(rest, u"PM") && !rest.empty();
    // Whatever remains after the last number must be exactly one of the two markers, in either
    // case. With no marker the hour is used as read, on the 24-hour clock.
    if (!rest.empty() && !am && !pm)
        return false;
    THLVTimeParts parts;
    if (!ParseOptionalDigits(hour, parts.Hour) || !ParseOptionalDigits(minute, parts.Minute) ||
        !ParseOptionalDigits(second, parts.Second) || !ParseOptionalDigits(msecond, parts.MSecond))
        return false;
    // 12 AM is hour 0 and 12 PM stays 12; other PM hours move up by 12, so 1 PM becomes 13. The
    // range check of the result is left to EncodeTime.
    if (am && parts.Hour == 12)
        parts.Hour = 0;
    else if (pm && parts.Hour != 12)
        parts.Hour += 12;
    return EncodeTime(parts, ATime);
}

String TimestampToText(int64_t ATimestamp, bool AMilitaryTime)
{
    return DateToText(TimeStampToDate(ATimestamp)) + u" " + TimeToText(TimeStampToTime(ATimestamp), AMilitaryTime);
}

bool TextToTimestamp(std::u16string_view AText, int64_t& ATimestamp)
{
    ATimestamp = 0;
    String rest = TrimSpacesAndLineBreaks(AText);
    // The first space separates date and time. Later spaces stay in rest, where TextToTime needs
    // one in front of AM or PM.
    const String date = ExtractDelimited(rest, u" ");
    int32_t day = 0, time = 0;
    // A date alone is accepted and leaves time at 0, the start of that day. ATimestamp is assigned
    // only after both parts have been read, so it stays 0 on failure.
    if (!TextToDate(date, day) || (!rest.empty() && !TextToTime(rest, time)))
        return false;
    ATimestamp = DateToTimeStamp(day) + time;
    return true;
}

bool IsDateText(std::u16string_view AText)
{
    // The checks run the full conversion and drop the value, so a text is valid exactly when the
    // matching reader accepts it.
    int32_t v;
    return TextToDate(AText, v);
}

bool IsTimeText(std::u16string_view AText)
{
    int32_t v;
    return TextToTime(AText, v);
}

bool IsTimestampText(std::u16string_view AText)
{
    int64_t v;
    return TextToTimestamp(AText, v);
}

// ---- Intervals ----------------------------------------------------------------------------------------------------

namespace {

// One field of an interval. Unit is its size in the unit of the stored value: months for
// year-month kinds, milliseconds for day-time kinds.
struct TIntervalField {
    int64_t Unit;
    const char16_t* Separator; // before this field when it is not the first
    int Width;                 // padding when it is not the first
};

// The fields of an interval kind, largest first; empty for an unknown kind.
std::vector<TIntervalField> IntervalFields(int32_t AKind)
{
    std::vector<TIntervalField> fields;
    // AKind is a set of bits, one for each field. The tests run from the largest unit down, and
    // that order matters: IntervalToText takes each field from the remainder of the one before it,
    // and takes the last entry as the smallest unit.
    if (IsYearMonthIntervalType(AKind)) {
        if (AKind & HLV_INTERVAL_YEAR)
            fields.push_back({12, u"", 0});
        if (AKind & HLV_INTERVAL_MONTH)
            fields.push_back({1, u"-", 2});
        return fields;
    }
    if (!IsDayTimeIntervalType(AKind))
        return fields;
    if (AKind & HLV_INTERVAL_DAY)
        fields.push_back({HLV_MSECS_PER_DAY, u"", 0});
    if (AKind & HLV_INTERVAL_HOUR)
        fields.push_back({HLV_MSECS_PER_HOUR, u" ", 0}); // the hours after the days are not padded
    if (AKind & HLV_INTERVAL_MINUTE)
        fields.push_back({HLV_MSECS_PER_MINUTE, u":", 2});
    if (AKind & HLV_INTERVAL_SECOND)
        fields.push_back({HLV_MSECS_PER_SECOND, u":", 2});
    if (AKind & HLV_INTERVAL_MSECOND)
        fields.push_back({1, u".", 3});
    return fields;
}

String IntervalToText(int64_t AValue, int32_t AKind)
{
    const std::vector<TIntervalField> fields = IntervalFields(AKind);
    // An unknown kind gives the empty text. The check must come before fields.back() below, which
    // needs at least one entry.
    if (fields.empty())
        return String();
    // The negation is done in unsigned arithmetic because INT64_MIN has no positive counterpart in
    // int64_t; here it gives 2^63 correctly.
    const uint64_t magnitude = AValue < 0 ? 0 - static_cast<uint64_t>(AValue) : static_cast<uint64_t>(AValue);
    // Only the units of the kind count: a value below the smallest field's unit is written as 0, without a sign.
    const bool negative = AValue < 0 && magnitude >= static_cast<uint64_t>(fields.back().Unit);
    String out = negative ? u"-" : u"";
    for (size_t i = 0; i < fields.size(); ++i) {
        // The first field takes the whole magnitude and can grow without limit; a later one gets
        // only what the field before it left over. With years and months, 14 gives 14 / 12 = 1 and
        // then 14 % 12 = 2, written as 1-02.
        const uint64_t above = i == 0 ? magnitude : magnitude % static_cast<uint64_t>(fields[i - 1].Unit);
        const uint64_t field = above / static_cast<uint64_t>(fields[i].Unit);
        if (i == 0)
            out += ASCIIToString(std::to_string(field));
        else
            out += fields[i].Separator + PadLeftZeros(ASCIIToString(std::to_string(field)), fields[i].Width);
    }
    return out;
}

bool TextToInterval(std::u16string_view AText, int32_t AKind, int64_t AMinimum, int64_t AMaximum, int64_t& AValue)
{
    AValue = 0;
    const std::vector<TIntervalField> fields = IntervalFields(AKind);
    if (fields.empty())
        return false;
    String rest = TrimSpacesAndLineBreaks(AText);
    const bool negative = !rest.empty() && rest[0] == u'-';
    // The sign must go before the text is split, because year-month kinds also use the dash
    // between fields. For -1-02 this leaves 1-02, which adds up to 14 and is negated at the end to
    // -14.
    if (negative)
        rest.erase(0, 1);
    int64_t total = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        // A field ends at the separator of the field after it, and the last one takes all that is
        // left, so trailing characters reach the digit check and are refused.
        const String piece = i + 1 < fields.size() ? ExtractDelimited(rest, fields[i + 1].Separator) : rest;
        int64_t field;
        if (i == 0) {
            // The first field holds the largest unit and may be far longer than the nine digits
            // ParseDigits allows. Eighteen digits always fit int64_t, so std::stoll below cannot
            // throw.
            const String digits = StripLeadingZeros(piece);
            if (digits.empty() || digits.size() > 18 || digits.find_first_not_of(u"0123456789") != String::npos)
                return false;
            field = std::stoll(StringToUTF8(digits));
        } else {
            int32_t small;
            if (!ParseDigits(piece, small))
                return false;
            field = small;
        }
        int64_t product;
        // Eighteen digits fit on their own but may not once multiplied by the unit, for example as
        // days in milliseconds. Both steps are checked, and an overflow makes the text invalid
        // instead of wrapping round.
        if (__builtin_mul_overflow(field, fields[i].Unit, &product) || __builtin_add_overflow(total, product, &total))
            return false;
    }
    // total is never negative here, so the negation cannot overflow. The limits are compared after
    // it, as they apply to the signed value.
    if (negative)
        total = -total;
    if (total < AMinimum || total > AMaximum)
        return false;
    AValue = total;
    return true;
}

} // namespace

String YearMonthIntervalToText(int32_t AValue, int32_t AKind)
{
    return IsYearMonthIntervalType(AKind) ? IntervalToText(AValue, AKind) : String();
}

bool TextToYearMonthInterval(std::u16string_view AText, int32_t AKind, int32_t& AValue)
{
    AValue = 0;
    int64_t value;
    // The int32_t limits are passed down so that the value is checked while still 64 bits wide;
    // the narrowing cast below then loses nothing.
    if (!IsYearMonthIntervalType(AKind) || !TextToInterval(AText, AKind, INT32_MIN, INT32_MAX, value))
        return false;
    AValue = static_cast<int32_t>(value);
    return true;
}

String DayTimeIntervalToText(int64_t AValue, int32_t AKind)
{
    return IsDayTimeIntervalType(AKind) ? IntervalToText(AValue, AKind) : String();
}

bool TextToDayTimeInterval(std::u16string_view AText, int32_t AKind, int64_t& AValue)
{
    // The lower limit is INT64_MIN + 1 because the magnitude is summed as a positive int64_t, and
    // the smallest value its negation can reach is -INT64_MAX.
    return IsDayTimeIntervalType(AKind) && TextToInterval(AText, AKind, INT64_MIN + 1, INT64_MAX, AValue);
}

bool IsYearMonthIntervalText(std::u16string_view AText, int32_t AKind)
{
    int32_t v;
    return TextToYearMonthInterval(AText, AKind, v);
}

bool IsDayTimeIntervalText(std::u16string_view AText, int32_t AKind)
{
    int64_t v;
    return TextToDayTimeInterval(AText, AKind, v);
}

// ---- Format strings -----------------------------------------------------------------------------------------------

void RaiseFormatStringError(std::u16string_view AFormatString, std::u16string_view ADetail)
{
    RaiseError(HLV_ERROR_FORMAT_STRING, HLV_MSG_FORMAT_STRING, {String(AFormatString), String(ADetail)});
}

namespace {

// Splits a format string into its letter runs; the runs and the marked format string, or the 1400 error.
template <size_t N>
void CompileFormat(std::u16string_view AFormatString, const THLVCharSet& ALetters, const char16_t* ATooMany,
                   std::array<String, N>& AComponents, String& AFormat, bool& AContainsDelimiters, size_t& ACount)
{
    AComponents = {};
    AFormat.clear();
    AContainsDelimiters = false;
    ACount = 0;
    String run;
    // Ends the current run: stores it in upper case as the next component and writes its marker, a
    // percent sign and the letter, to AFormat. Thus yyyy-mm-dd becomes %Y-%M-%D with the
    // components YYYY, MM and DD, in the order of the markers.
    const auto close = [&]() {
        if (run.empty())
            return;
        // The store below relies on this call not returning, since ACount would then index past
        // the end of the array.
        if (ACount == N)
            RaiseFormatStringError(AFormatString, ATooMany);
        AComponents[ACount++] = UpperCaseText(run);
        AFormat += u'%';
        AFormat += UpperCaseTextChar(run[0]);
        run.clear();
    };
    for (char16_t c : AFormatString) {
        if (ALetters.CharInSet(c)) {
            // The comparison is case-sensitive, so a change of letter or of case starts a new run.
            // That is what splits yyyymmdd into three runs without delimiters.
            if (!run.empty() && run.back() != c)
                close();
            run += c;
        } else {
            close();
            AFormat += c;
            // Any character outside the letter set counts as a delimiter, a space included.
            // ReadField uses the flag to decide how many digits a field may take.
            AContainsDelimiters = true;
        }
    }
    // A format that ends in a letter still has its last run open here; without this call that
    // component would be lost.
    close();
}

// Gives the first component with this letter, which must be passed in upper case, or nullptr. The
// pointer refers into the caller's array and is valid only as long as that array.
template <size_t N>
const String* FindComponent(const std::array<String, N>& AComponents, char16_t ALetter)
{
    for (const auto& component : AComponents)
        if (!component.empty() && component[0] == ALetter)
            return &component;
    return nullptr;
}

// Lengths does not own its elements: they are temporaries of the CheckRuns call and end with it,
// so a rule must not be kept any longer.
struct TRunRule {
    char16_t Letter;
    std::initializer_list<size_t> Lengths;
    const char16_t* Detail;
};

// Raises the rule's detail for the first run (rules in order) whose length the rule does not allow.
template <size_t N>
void CheckRuns(std::u16string_view AFormatString, const std::array<String, N>& AComponents,
               std::initializer_list<TRunRule> ARules)
{
    // The rules form the outer loop, so their order and not the order in the format decides which
    // error is raised: ddd-mmm-yyyy reports the day. Empty components are unused slots and are
    // skipped.
    for (const auto& rule : ARules)
        for (const auto& component : AComponents)
            if (!component.empty() && component[0] == rule.Letter &&
                std::find(rule.Lengths.begin(), rule.Lengths.end(), component.size()) == rule.Lengths.end())
                RaiseFormatStringError(AFormatString, rule.Detail);
}

} // namespace

void ParseDateFormat(std::u16string_view AFormatString, THLVDateFormat& ADateFormat)
{
    size_t count;
    CompileFormat(AFormatString, DateFormatLetters(), u"Too many date components", ADateFormat.Components,
                  ADateFormat.FormatString, ADateFormat.ContainsDelimiters, count);
    // Every run is checked for its length first (so "yY" is a bad year, not a missing month), then presence.
    CheckRuns(AFormatString, ADateFormat.Components,
              {{u'D', {1, 2}, u"Invalid day (d) component"},
               {u'M', {1, 2}, u"Invalid month (m) component"},
               {u'Y', {2, 4}, u"Invalid year (y) component"}});
    const auto& components = ADateFormat.Components;
    if (FindComponent(components, u'Y') == nullptr || FindComponent(components, u'M') == nullptr ||
        FindComponent(components, u'D') == nullptr)
        RaiseFormatStringError(AFormatString, u"Missing year (y), month (m), or day (d) component");
}

void ParseTimeFormat(std::u16string_view AFormatString, std::u16string_view AAMText, std::u16string_view APMText,
                     THLVTimeFormat& ATimeFormat)
{
    size_t count;
    CompileFormat(AFormatString, TimeFormatLetters(), u"Too many time components", ATimeFormat.Components,
                  ATimeFormat.FormatString, ATimeFormat.ContainsDelimiters, count);
    CheckRuns(AFormatString, ATimeFormat.Components,
              {{u'H', {1, 2}, u"Invalid hour (h) component"},
               {u'M', {1, 2}, u"Invalid minute (m) component"},
               {u'N', {1}, u"Invalid 12-hour (a) component"},
               {u'S', {1, 2}, u"Invalid second (s) component"},
               {u'Z', {1, 3}, u"Invalid millisecond (z) component"}});
    const auto& components = ATimeFormat.Components;
    // Only hour and minute are required; seconds, milliseconds and the AM/PM field may be absent.
    if (FindComponent(components, u'H') == nullptr || FindComponent(components, u'M') == nullptr)
        RaiseFormatStringError(AFormatString, u"Missing hour (h) or minute (m) component");
    ATimeFormat.AM = AAMText;
    ATimeFormat.PM = APMText;
}

namespace {

// Walks a compiled format string and a text together, calling AField for each "%" field with its component and
// the text position; literal characters must match. Stops when either is exhausted.
template <size_t N, typename TField>
bool WalkFormat(std::u16string_view AText, const String& AFormat, const std::array<String, N>& AComponents,
                TField AField)
{
    // i runs through the format, j through the text and k through the components, which are used
    // strictly in order. A percent sign counts as a field only when the letter after it is that of
    // component k.
    size_t i = 0, j = 0, k = 0;
    while (i < AFormat.size() && j < AText.size()) {
        if (AFormat[i] == u'%' && i + 1 < AFormat.size() && k < N && !AComponents[k].empty() &&
            AFormat[i + 1] == AComponents[k][0]) {
            // AField receives j by reference and moves it past what it has read; the walk itself
            // only steps over the two-character marker in the format.
            if (!AField(AComponents[k], j))
                return false;
            ++k;
            i += 2;
            continue;
        }
        if (AFormat[i] != AText[j])
            return false;
        ++i;
        ++j;
    }
    return true;
}

// The digits of one field: all of them when the format has delimiters, else at most as many as its letters.
bool ReadField(std::u16string_view AText, size_t& APosition, const String& AComponent, bool AContainsDelimiters,
               int32_t& AValue)
{
    const size_t start = APosition;
    // With delimiters the next literal ends the number, so d.m.yyyy also reads the two digits of
    // 15. Without them the letter count is the only boundary: yyyymmdd cuts 20240305 into 2024, 03
    // and 05. A field without digits fails in ParseDigits.
    while (APosition < AText.size() && AText[APosition] >= u'0' && AText[APosition] <= u'9' &&
           (AContainsDelimiters || APosition - start < AComponent.size()))
        ++APosition;
    return ParseDigits(AText.substr(start, APosition - start), AValue);
}

} // namespace

bool TextToDateWithFormat(std::u16string_view AText, const THLVDateFormat& ADateFormat, int32_t& ADate)
{
    ADate = 0;
    THLVDateParts parts;
    const auto field = [&](const String& AComponent, size_t& APosition) {
        int32_t value;
        if (!ReadField(AText, APosition, AComponent, ADateFormat.ContainsDelimiters, value))
            return false;
        if (AComponent[0] == u'Y') {
            if (AComponent.size() == 2 && value < 100) {
                // A two-digit year falls in the 100 years that start 50 years before the current
                // one. In 2024 first is 1974 and the century 1900: 80 gives 1980, while 30 gives
                // 1930, which lies before 1974 and becomes 2030.
                const int32_t first = GetCurrentYear() - 50;
                value += first / 100 * 100;
                if (value < first)
                    value += 100;
            }
            parts.Year = value;
        } else if (AComponent[0] == u'M')
            parts.Month = value;
        else
            parts.Day = value;
        return true;
    };
    const bool read = WalkFormat(AText, ADateFormat.FormatString, ADateFormat.Components, field);
    return read && EncodeDate(parts, false, ADate);
}

bool TextToTimeWithFormat(std::u16string_view AText, const THLVTimeFormat& ATimeFormat, int32_t& ATime)
{
    ATime = 0;
    THLVTimeParts parts;
    int meridiem = 0; // 1 AM, 2 PM
    const bool read = WalkFormat(
        AText, ATimeFormat.FormatString, ATimeFormat.Components, [&](const String& AComponent, size_t& APosition) {
            if (AComponent[0] == u'N') {
                const size_t start = APosition;
                while (APosition < AText.size() && MeridiemLetters().CharInSet(AText[APosition]))
                    ++APosition;
                // The whole run of a, m and p letters must equal the AM or PM text of the format,
                // ignoring case; a shortened marker such as P does not match PM.
                const std::u16string_view marker = AText.substr(start, APosition - start);
                if (!marker.empty() && SameTextNoCase(marker, ATimeFormat.AM))
                    meridiem = 1;
                else if (!marker.empty() && SameTextNoCase(marker, ATimeFormat.PM))
                    meridiem = 2;
                else
                    return false;
                return true;
            }
            int32_t value;
            if (!ReadField(AText, APosition, AComponent, ATimeFormat.ContainsDelimiters, value))
                return false;
            switch (AComponent[0]) {
            case u'H': parts.Hour = value; break;
            case u'M': parts.Minute = value; break;
            case u'S': parts.Second = value; break;
            default: parts.MSecond = value; break;
            }
            return true;
        });
    if (!read)
        return false;
    // The marker applies to the hour wherever it stands in the format.
    if (meridiem == 1 && parts.Hour == 12)
        parts.Hour = 0;
    else if (meridiem == 2 && parts.Hour < 12)
        parts.Hour += 12;
    return EncodeTime(parts, ATime);
}

bool TextToTimestampWithFormat(std::u16string_view AText, const THLVDateFormat& ADateFormat,
                               const THLVTimeFormat& ATimeFormat, int64_t& ATimestamp)
{
    ATimestamp = 0;
    // The first space ends the date, so the date part itself cannot contain one, while the time
    // part may, as in 02:30 PM. Unlike TextToTimestamp, a text without a space is refused.
    const size_t space = AText.find(u' ');
    int32_t date, time;
    if (space == std::u16string_view::npos || !TextToDateWithFormat(AText.substr(0, space), ADateFormat, date) ||
        !TextToTimeWithFormat(AText.substr(space + 1), ATimeFormat, time))
        return false;
    ATimestamp = DateToTimeStamp(date) + time;
    return true;
}

namespace {

// Replaces each "%" field of a compiled format string in turn by the text AField gives for its component.
template <size_t N, typename TField>
String FillFormat(const String& AFormat, const std::array<String, N>& AComponents, TField AField)
{
    String out;
    size_t k = 0;
    for (size_t i = 0; i < AFormat.size(); ++i) {
        if (AFormat[i] == u'%' && i + 1 < AFormat.size() && k < N && !AComponents[k].empty() &&
            AFormat[i + 1] == AComponents[k][0]) {
            // k moves on with each field filled, and the extra step of i skips the marker's
            // letter. Characters that are not part of a marker are copied unchanged.
            out += AField(AComponents[k++]);
            ++i;
        } else
            out += AFormat[i];
    }
    return out;
}

} // namespace

String DateToTextWithFormat(int32_t ADate, const THLVDateFormat& ADateFormat)
{
    const THLVDateParts parts = DecodeDate(ADate);
    return FillFormat(ADateFormat.FormatString, ADateFormat.Components, [&](const String& AComponent) -> String {
        const bool two = AComponent.size() == 2;
        switch (AComponent[0]) {
        case u'Y': {
            const String year = IntToStr(parts.Year);
            // The form yy keeps the last two digits, so 2024 is written as 24; the century is
            // lost, and TextToDateWithFormat chooses it again from the current year.
            return two ? RightText(year, 2) : year;
        }
        case u'M': return two ? Padded(parts.Month, 2) : IntToStr(parts.Month);
        default: return two ? Padded(parts.Day, 2) : IntToStr(parts.Day);
        }
    });
}

String TimeToTextWithFormat(int32_t ATime, const THLVTimeFormat& ATimeFormat)
{
    const THLVTimeParts parts = DecodeTime(ATime);
    int32_t hour = parts.Hour;
    // Taken before the hour is reduced below: 13 becomes 1, from which the afternoon could no
    // longer be seen.
    const bool pm = hour >= 12;
    // An AM/PM field anywhere in the format switches the hour to the 12-hour clock, even when the
    // hour is written before it.
    if (FindComponent(ATimeFormat.Components, u'N') != nullptr)
        hour = hour % 12 == 0 ? 12 : hour % 12;
    return FillFormat(ATimeFormat.FormatString, ATimeFormat.Components, [&](const String& AComponent) -> String {
        const size_t n = AComponent.size();
        switch (AComponent[0]) {
        case u'H': return n == 2 ? Padded(hour, 2) : IntToStr(hour);
        case u'M': return n == 2 ? Padded(parts.Minute, 2) : IntToStr(parts.Minute);
        case u'S': return n == 2 ? Padded(parts.Second, 2) : IntToStr(parts.Second);
        case u'Z': return n == 3 ? Padded(parts.MSecond, 3) : IntToStr(parts.MSecond);
        default: return pm ? ATimeFormat.PM : ATimeFormat.AM;
        }
    });
}

String TimestampToTextWithFormat(int64_t ATimestamp, const THLVDateFormat& ADateFormat,
                                 const THLVTimeFormat& ATimeFormat)
{
    // The single space between the parts is the one at which TextToTimestampWithFormat splits the
    // text again.
    return DateToTextWithFormat(TimeStampToDate(ATimestamp), ADateFormat) + u" " +
           TimeToTextWithFormat(TimeStampToTime(ATimestamp), ATimeFormat);
}

} // namespace hlv
