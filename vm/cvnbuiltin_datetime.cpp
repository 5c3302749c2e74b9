// The date and time built-ins: the clock readings, EncodeDate/EncodeTime/EncodeDateTime, the component reads
// (YearOf .. WeekDayOf), DateTimeToISOStr, ISOStrToDateTime and TimeZoneOffset. Time stamps are Integers of
// milliseconds since 1970-01-01 UTC; local time goes through the OS time zone (foundation/cvntime).
#include "foundation/cvnexception.h"
#include "foundation/cvntime.h"
#include "vm/cvnbuiltininstr.h"
#include "vm/cvnexeccontext.h"

namespace {

// Milliseconds from 1899-12-30 (day 0 of the date-time scale) to 1970-01-01.
constexpr int64_t DayZeroMilliseconds = -2209161600000;


// A component argument: its low 16 bits, so 65537 acts as 1 and -1 as 65535.
int ComponentArgument(int64_t AValue) { return static_cast<uint16_t>(AValue); }

// The midnight of a valid date as a time stamp counted as if UTC.
bool DateMilliseconds(int AYear, int AMonth, int ADay, int64_t& AResult)
{
    double date;
    // Refuses days the calendar does not have, such as 30 February, and leaves AResult untouched
    // then.
    if (!TryEncodeDate(AYear, AMonth, ADay, date))
        return false;
    AResult = DateTimeToMilliseconds(date);
    return true;
}

// Gives the milliseconds since midnight: 01:02:03.004 becomes ((1 * 60 + 2) * 60 + 3) * 1000 + 4 =
// 3723004. Only upper limits are tested, so callers must pass values of 0 or more;
// ComponentArgument and Digits both deliver such values. Hour 24 and second 60 are refused.
bool TimeMilliseconds(int AHour, int AMinute, int ASecond, int AMillisecond, int64_t& AResult)
{
    if (AHour > 23 || AMinute > 59 || ASecond > 59 || AMillisecond > 999)
        return false;
    AResult = ((static_cast<int64_t>(AHour) * 60 + AMinute) * 60 + ASecond) * 1000 + AMillisecond;
    return true;
}

// A built wall-clock time stamp as the result: local time unless AAsUTC.
int64_t Built(int64_t AWall, bool AAsUTC) { return AAsUTC ? AWall : LocalToUTCMilliseconds(AWall); }

// Pads with leading zeros but never cuts: 7 with two digits gives "07", and 65535 with two digits
// stays "65535".
String Padded(int64_t AValue, size_t ADigits)
{
    String text = IntToStr(AValue);
    if (text.size() < ADigits)
        text.insert(0, ADigits - text.size(), u'0');
    return text;
}

enum TComponent { cYear, cMonth, cDay, cHour, cMinute, cSecond, cMSecond, cWeekDay };

// The stamp is moved to local time before it is split, because the zone can change the day and
// year too. Stamp 0 in a zone five hours behind UTC reads as hour 19 of 31 December 1969.
int64_t ComponentOf(int64_t AStamp, bool AAsUTC, TComponent AComponent)
{
    const int64_t wall = AAsUTC ? AStamp : UTCToLocalMilliseconds(AStamp);
    if (AComponent == cWeekDay) {
        const int day = DayOfWeekMilliseconds(wall); // 0 Sunday
        // Sunday moves from 0 to 7 and the other days keep their number, so the week runs from
        // Monday 1 to Sunday 7.
        return day == 0 ? 7 : day;
    }
    int year, month, day, hour, minute, second, ms;
    DecodeMilliseconds(wall, year, month, day, hour, minute, second, ms);
    switch (AComponent) {
    case cYear: return year;
    case cMonth: return month;
    case cDay: return day;
    case cHour: return hour;
    case cMinute: return minute;
    case cSecond: return second;
    // Only cMSecond arrives here, since cWeekDay has returned above.
    default: return ms;
    }
}

// ---- ISO 8601 reader ----------------------------------------------------------------------------------------------

[[noreturn]] void RaiseISOError(const char16_t* AMessage, std::u16string_view AText)
{
    throw EConvertError(FormatMessageParams(AMessage, {String(AText)}));
}

// Accepts the ASCII digits only; digits of other scripts would give wrong values in the
// subtraction in Digits.
bool IsDigit(char16_t AChar) { return AChar >= u'0' && AChar <= u'9'; }

// Exactly ACount digits at APos (moved past them).
bool Digits(std::u16string_view AText, size_t& APos, size_t ACount, int& AValue)
{
    // The subtraction is unsigned and relies on APos never passing the end. That holds because the
    // position moves only over characters that were found to exist.
    if (AText.size() - APos < ACount)
        return false;
    int value = 0;
    for (size_t i = 0; i < ACount; ++i) {
        if (!IsDigit(AText[APos + i]))
            return false;
        value = value * 10 + (AText[APos + i] - u'0');
    }
    // Value and position change only on success, so a failed read leaves both as they were.
    AValue = value;
    APos += ACount;
    return true;
}

// Steps over AChar if it comes next, else leaves the position alone. The reader can therefore use
// it for required separators, by testing the result, and for optional ones.
bool Take(std::u16string_view AText, size_t& APos, char16_t AChar)
{
    if (APos < AText.size() && AText[APos] == AChar) {
        ++APos;
        return true;
    }
    return false;
}

} // namespace

// YYYY-MM-DD, optionally "T" and hh, hh:mm, hh:mm:ss or hh:mm:ss.f (any number of fraction digits, milliseconds
// kept), optionally "Z" or a sign with hh, hh:mm or hhmm. Every field is range-checked; no zone means UTC.
int64_t CVNISOStrToMilliseconds(std::u16string_view AText)
{
    size_t pos = 0;
    int year = 0, month = 0, day = 0;
    // The parts are read strictly from left to right, each starting where the last one stopped.
    // The final test refuses a third day digit, as in "2024-01-011".
    if (!Digits(AText, pos, 4, year) || !Take(AText, pos, u'-') || !Digits(AText, pos, 2, month) ||
        !Take(AText, pos, u'-') || !Digits(AText, pos, 2, day) || (pos < AText.size() && IsDigit(AText[pos])))
        RaiseISOError(u"Invalid date string: %s", AText);
    int64_t stamp = 0;
    // "2023-02-29" has the right form and fails only here, with the same message.
    if (!DateMilliseconds(year, month, day, stamp))
        RaiseISOError(u"Invalid date string: %s", AText);
    if (Take(AText, pos, u'T')) {
        int hour = 0, minute = 0, second = 0, ms = 0;
        bool ok = Digits(AText, pos, 2, hour);
        // Each finer field is looked for only after its colon, and fields not given stay 0, so
        // "T10" means 10:00:00.000. A colon without two digits after it makes the time invalid.
        if (ok && Take(AText, pos, u':')) {
            ok = Digits(AText, pos, 2, minute);
            if (ok && Take(AText, pos, u':')) {
                ok = Digits(AText, pos, 2, second);
                if (ok && Take(AText, pos, u'.')) {
                    const size_t first = pos;
                    // The weight of the next fraction digit: ".5" gives 500, and ".1239" gives 100
                    // + 20 + 3 + 9 * 0 = 123. From the fourth digit on it is 0, so further digits
                    // are cut off without rounding and cannot overflow ms.
                    int scale = 100;
                    for (; pos < AText.size() && IsDigit(AText[pos]); ++pos, scale /= 10)
                        ms += (AText[pos] - u'0') * scale;
                    // A point without a digit after it is refused.
                    ok = pos > first;
                }
            }
        }
        int64_t time = 0;
        // The digit test catches times without colons: in "T1030" the hour takes "10" and the "3"
        // that follows is refused.
        if (!ok || (pos < AText.size() && IsDigit(AText[pos])) || !TimeMilliseconds(hour, minute, second, ms, time))
            RaiseISOError(u"Invalid time string: %s", AText);
        stamp += time;
    }
    // This stands outside the time branch, so a zone may follow a bare date: "2024-01-01+02:00" is
    // midnight in that zone.
    if (pos < AText.size() && (AText[pos] == u'+' || AText[pos] == u'-')) {
        const int64_t sign = AText[pos] == u'-' ? -1 : 1;
        ++pos;
        int hours = 0, minutes = 0;
        bool ok = Digits(AText, pos, 2, hours);
        if (ok && pos < AText.size()) {
            // The result is ignored because the colon is optional: "+0530" and "+05:30" read the
            // same. "+05:" fails, since two digits must follow once the text goes on after the
            // hours.
            Take(AText, pos, u':');
            ok = Digits(AText, pos, 2, minutes);
        }
        if (!ok || hours > 23 || minutes > 59 || pos != AText.size())
            RaiseISOError(u"Invalid time zone string: %s", AText);
        // The text gives local time and the stamp is UTC, so an offset ahead of UTC is taken away:
        // 12:00 with "+02:00" loses 7200000 and becomes 10:00 UTC. For "-05:30" the sign turns
        // this into adding 330 * 60000 = 19800000.
        stamp -= sign * (hours * 60 + minutes) * 60000;
    } else if (Take(AText, pos, u'Z') && pos != AText.size()) {
        RaiseISOError(u"Invalid time zone string: %s", AText);
    }
    // Catches whatever neither the time nor the zone branch took, such as a space or a small "t"
    // after the date.
    if (pos != AText.size())
        RaiseISOError(u"Invalid date string: %s", AText);
    return stamp;
}

// Writes the stamp in UTC, with three millisecond digits and the "Z", a form that
// CVNISOStrToMilliseconds reads back to the same stamp. Stamp 0 gives "1970-01-01T00:00:00.000Z".
String CVNMillisecondsToISOStr(int64_t AStamp)
{
    int year, month, day, hour, minute, second, ms;
    DecodeMilliseconds(AStamp, year, month, day, hour, minute, second, ms);
    // The year field has four digits, so years outside 1 to 9999 are refused; a longer year could
    // not be read back.
    if (year < 1 || year > 9999)
        throw EConvertError(FormatMessageParams(u"Invalid date/time value (%s)", {IntToStr(AStamp)}));
    String text = Padded(year, 4);
    text += u'-';
    text += Padded(month, 2);
    text += u'-';
    text += Padded(day, 2);
    text += u'T';
    text += Padded(hour, 2);
    text += u':';
    text += Padded(minute, 2);
    text += u':';
    text += Padded(second, 2);
    text += u'.';
    text += Padded(ms, 3);
    text += u'Z';
    return text;
}

// ---- Clock --------------------------------------------------------------------------------------------------------

void TCVNDateInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    WriteInteger(target, TodayMilliseconds());
    End(AContext);
}

void TCVNTimeInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    WriteInteger(target, TimeOfDayMilliseconds());
    End(AContext);
}

void TCVNNowInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    WriteInteger(target, NowMilliseconds(false));
    End(AContext);
}

void TCVNNowTwoArgumentInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    // The flag is argument 0 and is passed on as it is; the plain Now above always passes false.
    WriteInteger(target, NowMilliseconds(ReadBoolean(AContext, 0)));
    End(AContext);
}

// ---- Encoding -----------------------------------------------------------------------------------------------------

namespace {

// The Encode built-ins share their reads: AsUTC (argument AFlag when there is one) first, then the components.
struct TEncodeArguments {
    // Stays false for the forms without the flag argument, which makes them take their components
    // as local time.
    bool AsUTC = false;
    // Filled from index 0 in argument order, so the hour is Values[0] for a time but Values[3] for
    // a date with time. Seven is the largest COUNT that CVN_ENCODE is used with.
    int Values[7] = {};
};

} // namespace

// The flag comes right after the components, so its argument index equals COUNT: 3 for a date. The
// macro declares `arguments` in the method that uses it and expects AContext there.
#define CVN_ENCODE_READS(COUNT, FLAG)                                                                                  \
    TEncodeArguments arguments;                                                                                        \
    if (FLAG)                                                                                                          \
        arguments.AsUTC = ReadBoolean(AContext, COUNT);                                                                \
    for (int32_t i = 0; i < COUNT; ++i)                                                                                \
        arguments.Values[i] = ComponentArgument(ReadInteger(AContext, i));

namespace {

int64_t EncodeDateOf(const TEncodeArguments& A)
{
    int64_t wall;
    if (!DateMilliseconds(A.Values[0], A.Values[1], A.Values[2], wall))
        throw EConvertError(u"Invalid argument to date encode");
    return Built(wall, A.AsUTC);
}

// A time alone is placed on day 0 of the date-time scale: 06:00 as UTC gives -2209161600000 +
// 21600000 = -2209140000000. Without the flag, the local time is converted as a time on that day,
// not on today's date.
int64_t EncodeTimeOf(const TEncodeArguments& A)
{
    int64_t time;
    if (!TimeMilliseconds(A.Values[0], A.Values[1], A.Values[2], A.Values[3], time))
        throw EConvertError(u"Invalid argument to time encode");
    return Built(DayZeroMilliseconds + time, A.AsUTC);
}

int64_t EncodeDateTimeOf(const TEncodeArguments& A)
{
    int64_t date, time;
    // The text shows the components as narrowed to 16 bits, so a month passed as -1 appears as
    // 65535. Date and time share one message, whichever of them failed.
    if (!DateMilliseconds(A.Values[0], A.Values[1], A.Values[2], date) ||
        !TimeMilliseconds(A.Values[3], A.Values[4], A.Values[5], A.Values[6], time))
        throw EConvertError(FormatMessageParams(
            u"'%s' is not a valid date and time",
            {Padded(A.Values[0], 4) + u'/' + Padded(A.Values[1], 2) + u'/' + Padded(A.Values[2], 2) + u' ' +
             Padded(A.Values[3], 2) + u':' + Padded(A.Values[4], 2) + u':' + Padded(A.Values[5], 2) + u'.' +
             Padded(A.Values[6], 3)}));
    // The parts are added before the conversion, so the zone offset is the one for that wall-clock
    // time and not for midnight, which matters on days when the clocks change.
    return Built(date + time, A.AsUTC);
}

} // namespace

// Defines the whole Execute of one Encode built-in. FUNCTION raises on invalid components before
// WriteInteger is reached, so the target keeps its value then.
#define CVN_ENCODE(CLASS, COUNT, FLAG, FUNCTION)                                                                       \
    void CLASS::Execute(TCVNExecutionContextBase& AContext) const                                                      \
    {                                                                                                                  \
        TCVNValueRef target;                                                                                           \
        Begin(AContext, target);                                                                                       \
        CVN_ENCODE_READS(COUNT, FLAG)                                                                                  \
        WriteInteger(target, FUNCTION(arguments));                                                                     \
        End(AContext);                                                                                                 \
    }

// COUNT leaves out the flag: the four-argument date form also passes 3, and its fourth argument is
// read through FLAG.
CVN_ENCODE(TCVNEncodeDateInstruction, 3, false, EncodeDateOf)
CVN_ENCODE(TCVNEncodeDateFourArgumentInstruction, 3, true, EncodeDateOf)
CVN_ENCODE(TCVNEncodeTimeInstruction, 4, false, EncodeTimeOf)
CVN_ENCODE(TCVNEncodeTimeFiveArgumentInstruction, 4, true, EncodeTimeOf)
CVN_ENCODE(TCVNEncodeDateTimeInstruction, 7, false, EncodeDateTimeOf)
CVN_ENCODE(TCVNEncodeDateTimeEightArgumentInstruction, 7, true, EncodeDateTimeOf)

#undef CVN_ENCODE
#undef CVN_ENCODE_READS

// ---- Components ---------------------------------------------------------------------------------------------------

#define CVN_COMPONENT(CLASS, TWOCLASS, COMPONENT)                                                                      \
    void CLASS::Execute(TCVNExecutionContextBase& AContext) const                                                      \
    {                                                                                                                  \
        TCVNValueRef target;                                                                                           \
        Begin(AContext, target);                                                                                       \
        WriteInteger(target, ComponentOf(ReadInteger(AContext, 0), false, COMPONENT));                                 \
        End(AContext);                                                                                                 \
    }                                                                                                                  \
    void TWOCLASS::Execute(TCVNExecutionContextBase& AContext) const                                                   \
    {                                                                                                                  \
        TCVNValueRef target;                                                                                           \
        Begin(AContext, target);                                                                                       \
        const bool asUTC = ReadBoolean(AContext, 1);                                                                   \
        WriteInteger(target, ComponentOf(ReadInteger(AContext, 0), asUTC, COMPONENT));                                 \
        End(AContext);                                                                                                 \
    }

CVN_COMPONENT(TCVNYearOfInstruction, TCVNYearOfTwoArgumentInstruction, cYear)
CVN_COMPONENT(TCVNMonthOfInstruction, TCVNMonthOfTwoArgumentInstruction, cMonth)
CVN_COMPONENT(TCVNDayOfInstruction, TCVNDayOfTwoArgumentInstruction, cDay)
CVN_COMPONENT(TCVNHourOfInstruction, TCVNHourOfTwoArgumentInstruction, cHour)
CVN_COMPONENT(TCVNMinuteOfInstruction, TCVNMinuteOfTwoArgumentInstruction, cMinute)
CVN_COMPONENT(TCVNSecondOfInstruction, TCVNSecondOfTwoArgumentInstruction, cSecond)
CVN_COMPONENT(TCVNMSecondOfInstruction, TCVNMSecondOfTwoArgumentInstruction, cMSecond)
CVN_COMPONENT(TCVNWeekDayOfInstruction, TCVNWeekDayOfTwoArgumentInstruction, cWeekDay)

#undef CVN_COMPONENT

// ---- ISO 8601 and the zone offset -----------------------------------------------------------------------------------

void TCVNDateTimeToISOStrInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    WriteString(target, CVNMillisecondsToISOStr(ReadInteger(AContext, 0)));
    End(AContext);
}

void TCVNISOStrToDateTimeInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    String buffer;
    // `buffer` is declared in this method so that text ReadString may place in it lives until the
    // parse is done.
    WriteInteger(target, CVNISOStrToMilliseconds(ReadString(AContext, 0, buffer)));
    End(AContext);
}

void TCVNTimeZoneOffsetInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    // The offset is taken for the given time and not for now, so stamps in summer and winter can
    // give different results. The result is in minutes, unlike the millisecond stamps elsewhere.
    WriteInteger(target, GetUTCOffsetMinutes(MillisecondsToDateTime(ReadInteger(AContext, 0))));
    End(AContext);
}
