// Date, time, timestamp and interval texts: the fixed forms, interval texts of every kind, and format strings with
// their 1400 errors.
#include <gtest/gtest.h>

#include "hlv/common/hlvdate.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring_date.h"

namespace hlv {

namespace {

// Builds the expected day number through the engine's own encoder, so most cases need no literal
// day counts. The result of EncodeDate is not looked at: a mistyped date in a test does not fail
// here, so dates passed in must be valid ones.
int32_t Date(int32_t AYear, int32_t AMonth, int32_t ADay)
{
    int32_t day = 0;
    EncodeDate({AYear, AMonth, ADay}, false, day);
    return day;
}

// Seconds and milliseconds default to 0, so Time(7, 5) stands for 07:05:00.000. As with Date, a
// failed encoding would go unnoticed here.
int32_t Time(int32_t AHour, int32_t AMinute, int32_t ASecond = 0, int32_t AMSecond = 0)
{
    int32_t time = 0;
    EncodeTime({AHour, AMinute, ASecond, AMSecond}, time);
    return time;
}

std::string Narrow(std::u16string_view AText) { return StringToUTF8(AText); }

} // namespace

TEST(HLVDateText, FixedForms)
{
    // Day numbers start at 1, which leaves 0 free to mean "no date"; the refused rows further down
    // rely on that.
    EXPECT_EQ(DateToText(1), u"0001-01-01");
    // A year above 9999 is written with all its digits, so the text gets longer than ten
    // characters.
    EXPECT_EQ(DateToText(Date(12345, 6, 7)), u"12345-06-07");
    // The flag picks the clock: false gives 12 hours with AM or PM, true gives 24 hours. Zero
    // seconds are left out.
    EXPECT_EQ(TimeToText(Time(13, 5), false), u"01:05 PM");
    // Hour 0 has to be written as 12 on the 12-hour clock, and noon keeps its 12 with the other
    // marker.
    EXPECT_EQ(TimeToText(0, false), u"12:00 AM");
    EXPECT_EQ(TimeToText(Time(12, 0), false), u"12:00 PM");
    EXPECT_EQ(TimeToText(Time(10, 0, 1, 500), true), u"10:00:01.500");
    // The fraction is padded to three digits, and it forces the seconds out even when they are 0.
    // Without milliseconds, as in the next case, the point goes as well.
    EXPECT_EQ(TimeToText(Time(10, 0, 0, 5), true), u"10:00:00.005");
    EXPECT_EQ(TimeToText(Time(23, 59, 7), true), u"23:59:07");
    // A timestamp is the stamp of its date plus the time of day, so the two can simply be added.
    EXPECT_EQ(TimestampToText(DateToTimeStamp(Date(2024, 2, 29)) + Time(8, 15), true), u"2024-02-29 08:15");

    struct TTimeCase {
        const char16_t* Text;
        int32_t Time; // -1: refused
    };
    // Digits after the point are read as a whole number of milliseconds: ".5" is 5 and not 500,
    // and ".500" is 500. Texts written by TimeToText still read back right because it pads to
    // three digits. An hour alone is accepted, but not together with a marker, and with a marker
    // the hour may not exceed 12. Empty text is accepted as 0.
    const TTimeCase times[] = {
        {u"7:5", Time(7, 5)},
        {u" 07:05:09 ", Time(7, 5, 9)},
        {u"12:00 AM", 0},
        {u"12:30 PM", Time(12, 30)},
        {u"1:30 pm", Time(13, 30)},
        {u"10:00:01.5", Time(10, 0, 1, 5)},
        {u"10:00:01.500 AM", Time(10, 0, 1, 500)},
        {u"12", Time(12, 0)},
        {u"13:00 PM", -1},
        {u"12 PM", -1},
        {u"10:00 XM", -1},
        {u"24:00", -1},
        {u"10:60", -1},
        {u"-1:00", -1},
        {u"1e1:00", -1},
        {u"", 0},
    };
    for (const auto& c : times) {
        // Starts at a value that no row expects, which proves that the function writes its output
        // on refusal too.
        int32_t time = 77;
        // 0 is a valid answer (midnight and the empty text), so refusal is marked by -1 in the
        // table and not by 0.
        EXPECT_EQ(TextToTime(c.Text, time), c.Time >= 0) << Narrow(c.Text);
        EXPECT_EQ(time, c.Time >= 0 ? c.Time : 0) << Narrow(c.Text);
    }

    struct TDateCase {
        const char16_t* Text;
        // 0 marks a refused text; that is possible because valid day numbers begin at 1.
        int32_t Date;
    };
    // Blanks and line ends around the text are skipped and one-digit parts are accepted, but a
    // sign, a missing part or a trailing character refuses the text. 2023-02-29 has the right form
    // and fails on the calendar, since 2023 is no leap year.
    const TDateCase dates[] = {
        {u"2024-02-29", Date(2024, 2, 29)}, {u" 2024-2-9\r\n", Date(2024, 2, 9)}, {u"0001-01-01", 1},
        {u"2023-02-29", 0},                 {u"2024-13-01", 0},                   {u"2024-01", 0},
        {u"2024-01-01x", 0},                {u"+2024-01-01", 0},                  {u"0000-01-01", 0},
    };
    for (const auto& c : dates) {
        int32_t date = 77;
        EXPECT_EQ(TextToDate(c.Text, date), c.Date != 0) << Narrow(c.Text);
        EXPECT_EQ(date, c.Date) << Narrow(c.Text);
    }
    int64_t stamp = 0;
    // A date without a time is read as midnight of that day.
    EXPECT_TRUE(TextToTimestamp(u"2024-02-29", stamp));
    EXPECT_EQ(stamp, DateToTimeStamp(Date(2024, 2, 29)));
    EXPECT_TRUE(TextToTimestamp(u"2024-02-29 1:30 PM", stamp));
    EXPECT_EQ(stamp, DateToTimeStamp(Date(2024, 2, 29)) + Time(13, 30));
    // The date part is good here, yet the bad hour refuses the whole text, and the stamp left by
    // the previous call is cleared to 0.
    EXPECT_FALSE(TextToTimestamp(u"2024-02-29 25:00", stamp));
    EXPECT_EQ(stamp, 0);
    EXPECT_TRUE(IsTimestampText(u"2024-02-29 00:00:00.001"));
    EXPECT_FALSE(IsDateText(u"29.02.2024"));
    EXPECT_TRUE(IsTimeText(u"23:59:59.999"));
}

TEST(HLVDateText, IntervalsOfEveryKind)
{
    const int64_t day = HLV_MSECS_PER_DAY, hour = HLV_MSECS_PER_HOUR, minute = HLV_MSECS_PER_MINUTE;
    // 2 days, 5 hours, 7 minutes, 9 seconds and 11 milliseconds.
    const int64_t value = 2 * day + 5 * hour + 7 * minute + 9000 + 11;
    struct TCase {
        int32_t Kind;
        const char16_t* Text;
        const char16_t* NegativeText;
        int64_t ReadBack; // the value cut to the kind's fields
    };
    // The first field takes up all larger units: 2 days and 5 hours are 53 hours, 53 * 60 + 7 =
    // 3187 minutes, and 3187 * 60 + 9 = 191229 seconds. Minutes and seconds after the first field
    // have two digits and milliseconds three, while hours after days are not padded ("2 5").
    const TCase cases[] = {
        {HLV_INTERVAL_DAY, u"2", u"-2", 2 * day},
        {HLV_INTERVAL_HOUR, u"53", u"-53", 53 * hour},
        {HLV_INTERVAL_MINUTE, u"3187", u"-3187", 3187 * minute},
        {HLV_INTERVAL_SECOND, u"191229", u"-191229", 191229000},
        {HLV_INTERVAL_MSECOND, u"191229011", u"-191229011", 191229011},
        {HLV_INTERVAL_DAY_TO_HOUR, u"2 5", u"-2 5", 2 * day + 5 * hour},
        {HLV_INTERVAL_DAY_TO_MINUTE, u"2 5:07", u"-2 5:07", 2 * day + 5 * hour + 7 * minute},
        {HLV_INTERVAL_DAY_TO_SECOND, u"2 5:07:09", u"-2 5:07:09", value - 11},
        {HLV_INTERVAL_DAY_TO_MSECOND, u"2 5:07:09.011", u"-2 5:07:09.011", value},
        {HLV_INTERVAL_HOUR_TO_MINUTE, u"53:07", u"-53:07", 53 * hour + 7 * minute},
        {HLV_INTERVAL_HOUR_TO_SECOND, u"53:07:09", u"-53:07:09", value - 11},
        {HLV_INTERVAL_HOUR_TO_MSECOND, u"53:07:09.011", u"-53:07:09.011", value},
        {HLV_INTERVAL_MINUTE_TO_SECOND, u"3187:09", u"-3187:09", value - 11},
        {HLV_INTERVAL_MINUTE_TO_MSECOND, u"3187:09.011", u"-3187:09.011", value},
        {HLV_INTERVAL_SECOND_TO_MSECOND, u"191229.011", u"-191229.011", value},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DayTimeIntervalToText(value, c.Kind), c.Text) << c.Kind;
        // Cutting goes toward zero, so the negative text is the positive one with a sign: -value
        // in days is -2, not -3.
        EXPECT_EQ(DayTimeIntervalToText(-value, c.Kind), c.NegativeText) << c.Kind;
        int64_t read = 0;
        EXPECT_TRUE(TextToDayTimeInterval(c.Text, c.Kind, read)) << c.Kind;
        // Fields the kind does not hold are lost on the way, so the comparison is with the cut
        // value and not with the original one.
        EXPECT_EQ(read, c.ReadBack) << c.Kind;
        EXPECT_TRUE(TextToDayTimeInterval(c.NegativeText, c.Kind, read)) << c.Kind;
        EXPECT_EQ(read, -c.ReadBack) << c.Kind;
    }
    // The sign stands once in front and covers all fields: "-1:30" is -(60 + 30) minutes, not -60
    // + 30.
    EXPECT_EQ(DayTimeIntervalToText(-90 * minute, HLV_INTERVAL_HOUR_TO_MINUTE), u"-1:30");
    EXPECT_EQ(DayTimeIntervalToText(29 * hour, HLV_INTERVAL_DAY_TO_HOUR), u"1 5");
    // A negative value with a first field of 0 keeps its sign both ways.
    EXPECT_EQ(DayTimeIntervalToText(-30 * minute, HLV_INTERVAL_HOUR_TO_MINUTE), u"-0:30");
    int64_t read = 0;
    // The sign must be remembered apart from the first field, because -0 as a number would lose it
    // and give +30 minutes.
    EXPECT_TRUE(TextToDayTimeInterval(u"-0:30", HLV_INTERVAL_HOUR_TO_MINUTE, read));
    EXPECT_EQ(read, -30 * minute);
    EXPECT_TRUE(TextToDayTimeInterval(u"1:75", HLV_INTERVAL_HOUR_TO_MINUTE, read)); // fields are not range-checked
    // 1 * 60 + 75 = 135: an oversized field carries over into the sum.
    EXPECT_EQ(read, 135 * minute);
    // One millisecond short of a minute is cut to 0, and then the sign is dropped. Compare "-0:30"
    // above, where a later field still holds a value.
    EXPECT_EQ(DayTimeIntervalToText(-59999, HLV_INTERVAL_MINUTE), u"0");
    // In order: no text, a sign alone, a missing field, a sign on a later field, a letter, the
    // wrong separator, a number beyond 64 bits, and one field too many.
    for (const char16_t* bad : {u"", u"-", u"1:", u"1:-5", u"a:00", u"1 2", u"99999999999999999999", u"1:00:00"})
        EXPECT_FALSE(IsDayTimeIntervalText(bad, HLV_INTERVAL_HOUR_TO_MINUTE)) << Narrow(bad);
    // 40 is no interval kind. Reading refuses it and writing gives an empty text; neither throws.
    EXPECT_FALSE(IsDayTimeIntervalText(u"1", 40));
    EXPECT_EQ(DayTimeIntervalToText(1, 40), u"");

    int32_t months = 0;
    // Year-month intervals are counted in months: 27 = 2 * 12 + 3, with the months written in two
    // digits.
    EXPECT_EQ(YearMonthIntervalToText(27, HLV_INTERVAL_YEAR_TO_MONTH), u"2-03");
    EXPECT_EQ(YearMonthIntervalToText(-27, HLV_INTERVAL_YEAR_TO_MONTH), u"-2-03");
    // As with "-0:30", the sign survives a first field of 0.
    EXPECT_EQ(YearMonthIntervalToText(-5, HLV_INTERVAL_YEAR_TO_MONTH), u"-0-05");
    EXPECT_EQ(YearMonthIntervalToText(27, HLV_INTERVAL_YEAR), u"2");
    EXPECT_EQ(YearMonthIntervalToText(-27, HLV_INTERVAL_MONTH), u"-27");
    EXPECT_TRUE(TextToYearMonthInterval(u"-2-03", HLV_INTERVAL_YEAR_TO_MONTH, months));
    EXPECT_EQ(months, -27);
    EXPECT_TRUE(TextToYearMonthInterval(u"-0-05", HLV_INTERVAL_YEAR_TO_MONTH, months));
    EXPECT_EQ(months, -5);
    EXPECT_TRUE(TextToYearMonthInterval(u"3", HLV_INTERVAL_YEAR, months));
    EXPECT_EQ(months, 36);
    // 200000000 * 12 = 2400000000, above the largest 32-bit value of 2147483647. The product has
    // to be checked, not just the number that was read.
    EXPECT_FALSE(TextToYearMonthInterval(u"200000000", HLV_INTERVAL_YEAR, months)); // beyond 32 bits of months
    EXPECT_FALSE(IsYearMonthIntervalText(u"2-03", HLV_INTERVAL_YEAR));
}

TEST(HLVDateText, FormatStrings)
{
    THLVDateFormat dateFormat;
    // Parsing turns each run of letters into one placeholder, whatever the case of the letters,
    // and copies delimiters as they stand.
    ParseDateFormat(u"yyyymmdd", dateFormat);
    EXPECT_FALSE(dateFormat.ContainsDelimiters);
    EXPECT_EQ(dateFormat.FormatString, u"%Y%M%D");
    int32_t date = 0;
    // Without delimiters the lengths of the letter runs decide where each field ends: four digits,
    // then two, then two.
    EXPECT_TRUE(TextToDateWithFormat(u"20240315", dateFormat, date));
    EXPECT_EQ(date, Date(2024, 3, 15));
    EXPECT_EQ(DateToTextWithFormat(Date(2024, 3, 5), dateFormat), u"20240305");

    // The same object is parsed into again, so nothing of the earlier format may remain: the text
    // that has just been accepted is now refused.
    ParseDateFormat(u"yyyy-mm-dd", dateFormat);
    EXPECT_FALSE(TextToDateWithFormat(u"20240315", dateFormat, date));
    EXPECT_EQ(date, 0);

    ParseDateFormat(u"d/M/yy", dateFormat);
    EXPECT_TRUE(dateFormat.ContainsDelimiters);
    EXPECT_EQ(dateFormat.FormatString, u"%D/%M/%Y");
    // Reading stops after the last field, so the rest of the text is ignored, unlike in
    // TextToDate. The two-digit year 24 becomes 2024.
    EXPECT_TRUE(TextToDateWithFormat(u"5/11/24 and more", dateFormat, date));
    EXPECT_EQ(date, Date(2024, 11, 5));
    // Single letters write without a leading zero, and "yy" writes the last two digits of the
    // year.
    EXPECT_EQ(DateToTextWithFormat(Date(2024, 11, 5), dateFormat), u"5/11/24");
    // Delimiters must match the format exactly.
    EXPECT_FALSE(TextToDateWithFormat(u"5-11-24", dateFormat, date));
    // All fields can be read, but February has no day 31, so the calendar check refuses the text.
    EXPECT_FALSE(TextToDateWithFormat(u"31/2/24", dateFormat, date));

    THLVTimeFormat timeFormat;
    // "n" marks the place of the AM or PM text and switches the hours to the 12-hour clock.
    ParseTimeFormat(u"hh:mm:ss.zzz n", u"am", u"pm", timeFormat);
    EXPECT_EQ(timeFormat.FormatString, u"%H:%M:%S.%Z %N");
    EXPECT_EQ(TimeToTextWithFormat(Time(13, 5, 7, 9), timeFormat), u"01:05:07.009 pm");
    EXPECT_EQ(TimeToTextWithFormat(Time(0, 5), timeFormat), u"12:05:00.000 am");
    int32_t time = 0;
    // The marker is compared without regard to case: "PM" matches "pm".
    EXPECT_TRUE(TextToTimeWithFormat(u"01:05:07.009 PM", timeFormat, time));
    EXPECT_EQ(time, Time(13, 5, 7, 9));
    // Hour 12 with the morning marker has to become hour 0, otherwise midnight would read as noon.
    EXPECT_TRUE(TextToTimeWithFormat(u"12:00:00.000 am", timeFormat, time));
    EXPECT_EQ(time, 0);
    EXPECT_FALSE(TextToTimeWithFormat(u"01:05:07.009 xm", timeFormat, time));
    ParseTimeFormat(u"H.m", u"AM", u"PM", timeFormat);
    EXPECT_EQ(TimeToTextWithFormat(Time(9, 5), timeFormat), u"9.5");

    ParseDateFormat(u"dd.mm.yyyy", dateFormat);
    ParseTimeFormat(u"hh:mm", u"AM", u"PM", timeFormat);
    int64_t stamp = 0;
    // "mm" is the month in the date format and the minute in the time format. With no marker in
    // the time format, hours run to 23.
    EXPECT_TRUE(TextToTimestampWithFormat(u"29.02.2024 23:15", dateFormat, timeFormat, stamp));
    EXPECT_EQ(stamp, DateToTimeStamp(Date(2024, 2, 29)) + Time(23, 15));
    EXPECT_EQ(TimestampToTextWithFormat(stamp, dateFormat, timeFormat), u"29.02.2024 23:15");
    // Both parts are required here, while TextToTimestamp takes a date alone.
    EXPECT_FALSE(TextToTimestampWithFormat(u"29.02.2024", dateFormat, timeFormat, stamp));
}

TEST(HLVDateText, FormatStringErrors)
{
    struct TCase {
        const char16_t* Format;
        bool Time;
        const char16_t* Detail;
    };
    // "yY" fits a run that ends where the case changes: "yY-mm-dd" then has four components, one
    // more than a date may have, while "yY" alone stays within the count and fails on its single
    // "y". Likewise "h:m:s.z n h" has six components where a time may have five.
    const TCase cases[] = {
        {u"yY", false, u"Invalid year (y) component"},
        {u"yY-mm-dd", false, u"Too many date components"},
        {u"yyy-mm-dd", false, u"Invalid year (y) component"},
        {u"yyyyy-mm-dd", false, u"Invalid year (y) component"},
        {u"yyyy-mm", false, u"Missing year (y), month (m), or day (d) component"},
        {u"yyyy-mm-dd-yy", false, u"Too many date components"},
        {u"yyyy-mmm-dd", false, u"Invalid month (m) component"},
        {u"yyyy-mm-ddd", false, u"Invalid day (d) component"},
        {u"hh", true, u"Missing hour (h) or minute (m) component"},
        {u"hhh:mm", true, u"Invalid hour (h) component"},
        {u"hh:mmm", true, u"Invalid minute (m) component"},
        {u"hh:mm nn", true, u"Invalid 12-hour (a) component"},
        {u"hh:mm:sss", true, u"Invalid second (s) component"},
        {u"hh:mm:ss.zz", true, u"Invalid millisecond (z) component"},
        {u"h:m:s.z n h", true, u"Too many time components"},
    };
    for (const auto& c : cases) {
        try {
            if (c.Time) {
                THLVTimeFormat format;
                ParseTimeFormat(c.Format, u"AM", u"PM", format);
            } else {
                THLVDateFormat format;
                ParseDateFormat(c.Format, format);
            }
            // Reached only when the parser accepts the format; without this line such a case would
            // pass unnoticed.
            ADD_FAILURE() << "no error for " << Narrow(c.Format);
        } catch (const EHLVException& e) {
            EXPECT_EQ(e.ErrorCode(), HLV_ERROR_FORMAT_STRING);
            // The whole message is compared, so a change to the wording of the error breaks every
            // row.
            EXPECT_EQ(e.Message(), u"Halvex Error #1400 Error in the format string " + String(c.Format) + u" (" +
                                       c.Detail + u")");
        }
    }
}

} // namespace hlv
