// ISAM date, time and number text: the literal forms, the explicit import and export formats, the field-buffer
// conversions and the calendar arithmetic, the ISO calendar checked against Python for two hundred years.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/cvnexception.h"
#include "foundation/cvntime.h"
#include "osprax/lib/ospraxlb.h"
#include "tests/osprax/ospraxtesthelpers.h"

using namespace osprax;

namespace {

// Whole days as a floating-point date-time, so results built from dates alone can be compared
// exactly with EXPECT_EQ.
double Date(int AYear, int AMonth, int ADay)
{
    return EncodeDate(AYear, AMonth, ADay);
}

// The time as a fraction of one day: 12:00 is 0.5. The tests add it to a Date only for days after
// 1899-12-30, where the sum is the date-time of that day and time.
double Time(int AHour, int AMinute, int ASecond, int AMillisecond)
{
    return EncodeTime(AHour, AMinute, ASecond, AMillisecond);
}

// The message of the conversion error a call raises; empty when it raises none.
template <class F> std::string ConversionError(F ACall)
{
    // Only EConvertError is turned into text. Any other exception leaves the helper and fails the
    // calling test, so a wrong exception type is not mistaken for a wrong message.
    try {
        ACall();
    } catch (const EConvertError& e) {
        return e.what();
    }
    return "";
}

// Times are compared as whole milliseconds, because the fractions of a day behind them can differ
// in the last bits: 10:30 is 37800000 here however it was computed. The day part is dropped, so a
// result with an unexpected day would not be noticed through this helper.
int32_t MillisecondsOf(double ATime)
{
    int32_t day, ms;
    DateTimeToDayAndTime(ATime, day, ms);
    return ms;
}

} // namespace

TEST(OSPRAXDateTimeText, LiteralForms)
{
    EXPECT_EQ(DateToAnsiStr(Date(2024, 3, 5)), "2024-03-05");
    EXPECT_EQ(DateToAnsiStr(Date(12, 1, 1)), "0012-01-01");
    struct TTimeCase {
        // As the table shows, 1 writes the 24-hour clock, while 0 and 2 write the 12-hour clock
        // with AM or PM.
        uint8_t Form;
        double Value;
        const char* Text;
    };
    // Seconds appear only when the seconds or the milliseconds are not zero, so 13:05 with 500 ms
    // is written as 13:05:00.500. The digits after the point are a plain count of milliseconds
    // without leading zeros: 40 ms is ".40" and 5 ms is ".5".
    const TTimeCase times[] = {
        {1, Time(9, 7, 0, 0), "09:07"},
        {1, Time(9, 7, 3, 40), "09:07:03.40"},
        {1, Time(9, 7, 3, 5), "09:07:03.5"},
        {1, Time(9, 7, 3, 250), "09:07:03.250"},
        {1, Time(13, 5, 0, 500), "13:05:00.500"},
        {0, Time(12, 0, 0, 0), "12:00 PM"},
        {0, Time(0, 0, 0, 0), "12:00 AM"},
        {2, Time(0, 30, 15, 0), "12:30:15 AM"},
        {0, Time(23, 59, 59, 999), "11:59:59.999 PM"},
    };
    for (const TTimeCase& c : times)
        EXPECT_EQ(TimeToAnsiStr(c.Form, c.Value), c.Text);
    EXPECT_EQ(DateTimeToAnsiStr(1, Date(2024, 3, 5) + Time(10, 30, 0, 0)), "2024-03-05 10:30");

    struct TParseCase {
        const char* Text;
        double Value;
    };
    // Parsing keeps the same reading of the fraction: ".5" is 5 ms, not half a second. The marker
    // may be in either case, blanks around the text are skipped, and 12 am is hour 0 while 12 PM
    // stays 12.
    const TParseCase parsed[] = {
        {"12:15 am", Time(0, 15, 0, 0)},
        {"12:15 PM", Time(12, 15, 0, 0)},
        {"1:02:03.5 PM", Time(13, 2, 3, 5)},
        {" 09:07:03.40 ", Time(9, 7, 3, 40)},
        {"23:59", Time(23, 59, 0, 0)},
    };
    for (const TParseCase& c : parsed)
        EXPECT_EQ(MillisecondsOf(AnsiStrToTime(c.Text)), MillisecondsOf(c.Value)) << c.Text;
    // The three ways a time is refused: an hour out of range, no minutes, and an hour above 12
    // together with a marker. The message quotes the text as it was passed in.
    EXPECT_EQ(ConversionError([] { AnsiStrToTime("25:00"); }), "'25:00' is not a valid time");
    EXPECT_EQ(ConversionError([] { AnsiStrToTime("10"); }), "'10' is not a valid time");
    EXPECT_EQ(ConversionError([] { AnsiStrToTime("13:00 PM"); }), "'13:00 PM' is not a valid time");
    EXPECT_EQ(AnsiStrToDate("2024-3-5"), Date(2024, 3, 5));
    // The literal form takes only hyphens as separators, though month and day may have a single
    // digit. The next check has the right shape but names a day that February does not have.
    EXPECT_EQ(ConversionError([] { AnsiStrToDate("2024/03/05"); }), "'2024/03/05' is not a valid date");
    EXPECT_EQ(ConversionError([] { AnsiStrToDate("2024-02-30"); }), "'2024-02-30' is not a valid date");
    // The sum of day and fraction may round differently from the parser's result, so this
    // comparison allows a few units in the last place. A time alone gives day 0, and a date alone
    // gives midnight.
    EXPECT_DOUBLE_EQ(AnsiStrToDateTime("2024-03-05 10:30"), Date(2024, 3, 5) + Time(10, 30, 0, 0));
    EXPECT_DOUBLE_EQ(AnsiStrToDateTime("10:30"), Time(10, 30, 0, 0));
    EXPECT_EQ(AnsiStrToDateTime("2024-3-5"), Date(2024, 3, 5));
    // Only the time part is wrong, yet the message quotes the whole text and speaks of a date and
    // time.
    EXPECT_EQ(ConversionError([] { AnsiStrToDateTime("2024-03-05 25:00"); }),
              "'2024-03-05 25:00' is not a valid date and time");
    // Before 1899-12-30 the time still counts forward from midnight.
    EXPECT_EQ(DateTimeToAnsiStr(1, AnsiStrToDateTime("1899-12-29 06:00")), "1899-12-29 06:00");
    // The last millisecond of the earliest day in these tests, with a large negative day number. A
    // rounding error of one millisecond would carry the text over into the next day.
    EXPECT_EQ(DateTimeToAnsiStr(1, AnsiStrToDateTime("0001-01-01 23:59:59.999")), "0001-01-01 23:59:59.999");

    EXPECT_TRUE(AnsiStrToBoolean("true"));
    EXPECT_FALSE(AnsiStrToBoolean("FALSE"));
    EXPECT_EQ(ConversionError([] { AnsiStrToBoolean("yes"); }), "'yes' is not a valid boolean");
    EXPECT_EQ(BooleanToAnsiStr(true), "True");
    EXPECT_EQ(FloatToAnsiStr(1.5), "1.5");
    EXPECT_EQ(FloatToAnsiStr(1e20), "1E20");
    EXPECT_EQ(AnsiStrToFloat("1.5"), 1.5);
    // Only the presence of an error is checked here, not its wording.
    EXPECT_NE(ConversionError([] { AnsiStrToFloat("1,5"); }), "");
    // Currency values are integers in ten-thousandths, so 12345 is 1.2345 and -5000 is -0.5,
    // without trailing zeros. On the way in, a fifth decimal is rounded: 1.23456 is 12345.6
    // ten-thousandths and becomes 12346.
    EXPECT_EQ(CurrToAnsiStr(12345), "1.2345");
    EXPECT_EQ(CurrToAnsiStr(-5000), "-0.5");
    EXPECT_EQ(AnsiStrToCurr("1.23456"), 12346);

    EXPECT_TRUE(IsValidDateStr("2024-02-29"));
    EXPECT_FALSE(IsValidDateStr("2023-02-29"));
    EXPECT_TRUE(IsValidTimeStr("11:59 PM"));
    EXPECT_FALSE(IsValidTimeStr("11"));
    EXPECT_TRUE(IsValidDateTimeStr("2024-01-01 00:00"));
    EXPECT_FALSE(IsValidDateTimeStr("2024-01-01 x"));
    // Without settings the local check accepts the ISO order. With the european settings the same
    // layout is refused, since ShortDateFormat then decides both order and separator.
    EXPECT_TRUE(IsValidLocalDateStr("2024-01-31"));
    TOSPRAXFormatSettings european;
    european.ShortDateFormat = "dd.mm.yyyy";
    EXPECT_TRUE(IsValidLocalDateStr("31.01.2024", european));
    EXPECT_FALSE(IsValidLocalDateStr("2024-01-31", european));
    EXPECT_TRUE(IsValidLocalDateTimeStr("31.01.2024 10:00", european));
    // A time without a date counts as a valid local date and time, matching AnsiStrToDateTime with
    // "10:30" above.
    EXPECT_TRUE(IsValidLocalDateTimeStr("10:00", european));
    EXPECT_TRUE(IsValidLocalTimeStr("10:00:01.5"));
}

TEST(OSPRAXDateTimeText, MillisecondsSurviveTheLiteralText)
{
    // Every millisecond count of a day written in both forms and read back (a sample that walks all digits).
    for (int32_t ms = 0; ms < 86400000; ms += 7919) {
        // The step 7919 shares no factor with 1000, so the last three digits of ms run through all
        // 1000 values. The loop makes 10911 steps, each tried in the 12-hour and the 24-hour form.
        const double time = static_cast<double>(ms) / 86400000.0;
        for (uint8_t form : {uint8_t(0), uint8_t(1)}) {
            const std::string text = TimeToAnsiStr(form, time);
            ASSERT_EQ(MillisecondsOf(AnsiStrToTime(text)), ms) << text;
        }
    }
    // Boundary values the step can miss: 500 has a fraction only, 60500 has zero seconds with a
    // fraction, 3600001 must be written as 01:00:00.1, and 86399999 is the last millisecond of the
    // day.
    for (int32_t ms : {500, 60500, 3600001, 86399999}) {
        const double time = static_cast<double>(ms) / 86400000.0;
        EXPECT_EQ(MillisecondsOf(AnsiStrToTime(TimeToAnsiStr(1, time))), ms);
    }
}

TEST(OSPRAXDateTimeText, ISOCalendarAgainstPython)
{
    const std::vector<std::string> lines = ospraxtest::RunPython(R"(
import datetime, sys
d = datetime.date(1900, 1, 1)
end = datetime.date(2100, 12, 31)
out = []
while d <= end:
    y, w, wd = d.isocalendar()
    out.append("%d %d %d %d" % (d.toordinal(), w, wd, d.timetuple().tm_yday))
    d += datetime.timedelta(days=1)
print("\n".join(out))
)",
                                                                 "");
    // The range covers 201 years: 201 * 365 days plus 49 leap days is 73414, as 1900 and 2100 are
    // not leap years. The check also stops the test when Python gave no output, where the loop
    // would otherwise pass without testing anything.
    ASSERT_EQ(lines.size(), 73414u);
    for (const std::string& line : lines) {
        std::istringstream fields(line);
        int32_t ordinal, week, weekday, yearDay;
        fields >> ordinal >> week >> weekday >> yearDay;
        // Python's ordinal is the engine's day number: 0001-01-01 is 1.
        const double date = static_cast<double>(ordinal - DateDelta) + 0.75;
        // The 0.75 added to the date makes it 18:00, so the three functions must ignore the time
        // of day.
        ASSERT_EQ(ISOWeekOfYear(date), week) << DateToAnsiStr(date);
        ASSERT_EQ(ISODayOfWeek(date), weekday) << DateToAnsiStr(date);
        ASSERT_EQ(DayOfTheYear(date), yearDay) << DateToAnsiStr(date);
    }
    // 2021-01-01 was a Friday and still belongs to week 53 of 2020; week 1 starts on the Monday
    // after it. A week year can also start early, as 2020 does on 2019-12-30.
    EXPECT_EQ(ISOWeekOfYear(Date(2021, 1, 1)), 53);
    EXPECT_EQ(ISOWeekOfYear(Date(2021, 1, 4)), 1);
    EXPECT_EQ(StartOfISOWeekYear(2021), Date(2021, 1, 4));
    EXPECT_EQ(StartOfISOWeekYear(2020), Date(2019, 12, 30));
}

TEST(OSPRAXDateTimeText, ExplicitFormats)
{
    // The two-digit cases are built from the current year, so that their expected results move
    // along with the window instead of going out of date.
    const int32_t year = CurrentYear();
    struct TCase {
        std::string Text;
        std::string Format;
        int32_t Window;
        int Year, Month, Day; // 0: the text does not parse
    };
    // Separators must be those of the format, so dots against slashes fail, and so does text
    // without any. Were the current year 2024, window 50 would cover 1974 to 2073: "74" gives 1974
    // and "73" gives 2073. Window 0 keeps to the current century, so "54" gives 2054. Three
    // digits, as in "099", are taken as the literal year 99.
    const TCase cases[] = {
        {"31/12/2020", "dd/mm/yyyy", 50, 2020, 12, 31},
        {"12-31-20", "mm-dd-yy", 50, 2020, 12, 31},
        {"2020.12.31", "yyyy/mm/dd", 50, 0, 0, 0},
        {"20200102", "yyyymmdd", 50, 0, 0, 0},
        {"2020/1/2", "YYYY/M/D", 50, 2020, 1, 2},
        {"5.6.07", "d.m.y", 50, 2007, 6, 5},
        {"31/02/2020", "dd/mm/yyyy", 50, 0, 0, 0},
        {"31/12", "dd/mm/yyyy", 50, 0, 0, 0},
        {"x/12/2020", "dd/mm/yyyy", 50, 0, 0, 0},
        // The century window: a two-digit year lands in [current - window, current - window + 99].
        {"1/1/" + std::to_string((year - 50) % 100), "d/m/y", 50, year - 50, 1, 1},
        {"1/1/" + std::to_string((year - 51 + 100) % 100), "d/m/y", 50, year + 49, 1, 1},
        {"1/1/" + std::to_string((year + 30) % 100), "d/m/y", 0,
         (year + 30) / 100 == year / 100 ? year + 30 : year - 70, 1, 1},
        {"1/1/099", "d/m/y", 50, 99, 1, 1},
    };
    for (const TCase& c : cases) {
        TOSPRAXFormatSettings settings;
        settings.TwoDigitYearCenturyWindow = c.Window;
        if (c.Year == 0) {
            EXPECT_EQ(ConversionError([&] { ParseDateWithFormat(c.Text, c.Format, settings); }),
                      "'" + c.Text + "' is not a valid date")
                << c.Text << " " << c.Format;
        } else {
            EXPECT_EQ(ParseDateWithFormat(c.Text, c.Format, settings), Date(c.Year, c.Month, c.Day))
                << c.Text << " " << c.Format;
        }
    }

    struct TTimeCase {
        const char* Text;
        const char* Format;
        int Hour, Minute, Second, Millisecond; // Hour -1: the text does not parse
    };
    // Times are looser about separators than dates: "10.30" passes for "hh:mm". With a 12-hour
    // format but no marker, 12:05 is read as five past midnight. A missing seconds part, hour 24
    // and a stray letter are still refused.
    const TTimeCase times[] = {
        {"10:30 PM", "hh:mm AM/PM", 22, 30, 0, 0},
        {"12:05 AM", "hh:mm AM/PM", 0, 5, 0, 0},
        {"12:05 pm", "hh:mm am/pm", 12, 5, 0, 0},
        {"12:05", "hh:mm AM/PM", 0, 5, 0, 0},
        {"10:30:15.250", "hh:mm:ss:zzz", 10, 30, 15, 250},
        {"10:30:15.250", "hh:mm:ss.zzz", 10, 30, 15, 250},
        {"10.30", "hh:mm", 10, 30, 0, 0},
        {"10:30", "hh:mm:ss", -1, 0, 0, 0},
        {"24:00", "hh:mm", -1, 0, 0, 0},
        {"10:3x", "hh:mm", -1, 0, 0, 0},
    };
    for (const TTimeCase& c : times) {
        if (c.Hour < 0) {
            EXPECT_EQ(ConversionError([&] { ParseTimeWithFormat(c.Text, c.Format); }),
                      std::string("'") + c.Text + "' is not a valid time")
                << c.Text;
        } else {
            EXPECT_EQ(MillisecondsOf(ParseTimeWithFormat(c.Text, c.Format)),
                      MillisecondsOf(Time(c.Hour, c.Minute, c.Second, c.Millisecond)))
                << c.Text << " " << c.Format;
        }
    }
    // The time format contains a blank itself, so the text must be split after the date and not at
    // its last blank.
    EXPECT_DOUBLE_EQ(ParseDateTimeWithFormats("31/12/2020 10:30 PM", "dd/mm/yyyy", "hh:mm AM/PM"),
                     Date(2020, 12, 31) + Time(22, 30, 0, 0));
    // A part that has a format must be present in the text, and a date without a format is refused
    // too. Both errors quote the complete text.
    EXPECT_EQ(ConversionError([] { ParseDateTimeWithFormats("31/12/2020", "dd/mm/yyyy", "hh:mm"); }),
              "'31/12/2020' is not a valid date and time");
    EXPECT_EQ(ConversionError([] { ParseDateTimeWithFormats("31/12/2020 10:30", "", "hh:mm"); }),
              "'31/12/2020 10:30' is not a valid date and time");
}

TEST(OSPRAXDateTimeText, FieldBuffers)
{
    std::vector<uint8_t> buffer(64);
    // Clearing the whole buffer first leaves a zero byte after the text, which the conversions
    // need to find its end. AText must therefore be shorter than the 64 bytes.
    const auto load = [&](const std::string& AText) {
        std::fill(buffer.begin(), buffer.end(), 0);
        std::memcpy(buffer.data(), AText.data(), AText.size());
    };
    // The bytes are copied out rather than read through a cast pointer, which avoids alignment and
    // aliasing trouble in a byte buffer.
    const auto int32At = [&]() {
        int32_t v;
        std::memcpy(&v, buffer.data(), 4);
        return v;
    };
    const auto doubleAt = [&]() {
        double v;
        std::memcpy(&v, buffer.data(), 8);
        return v;
    };
    const auto text = [&]() { return std::string(reinterpret_cast<const char*>(buffer.data())); };
    // Field buffers count days from 0001-01-01 as day 1, while Date counts from 1899-12-30 as day
    // 0; DateDelta is the distance between the two.
    const int32_t day = static_cast<int32_t>(Date(2024, 3, 5)) + DateDelta;

    load("2024-03-05");
    // The conversions work in place: the binary value overwrites the text it was read from, so
    // each case has to load the buffer again.
    EXPECT_TRUE(AnsiStrToDateTimeValue(buffer.data(), 64, fdtDate));
    EXPECT_EQ(int32At(), day);
    load("10:30:00.5");
    EXPECT_TRUE(AnsiStrToDateTimeValue(buffer.data(), 64, fdtTime));
    // 10:30 is 37800000 ms, and ".5" adds 5 ms.
    EXPECT_EQ(int32At(), 37800005);
    load("2024-03-05 00:00:01");
    EXPECT_TRUE(AnsiStrToDateTimeValue(buffer.data(), 64, fdtTimestamp));
    // A timestamp is a double holding the day number times 86400000 plus the milliseconds of the
    // day.
    EXPECT_EQ(doubleAt(), day * 86400000.0 + 1000);
    load("not a date");
    EXPECT_FALSE(AnsiStrToDateTimeValue(buffer.data(), 64, fdtTimestamp));
    // A failed conversion still writes a value: day 693594, which is 1899-12-30, the zero of
    // date-times. The return value alone tells it from a real date.
    EXPECT_EQ(doubleAt(), 693594 * 86400000.0);
    load("x");
    EXPECT_FALSE(AnsiStrToDateTimeValue(buffer.data(), 64, fdtDate));
    EXPECT_EQ(int32At(), 693594);
    load("2024-03-05");
    EXPECT_TRUE(AnsiStrToDateTimeValue(buffer.data(), 64, fdtString));
    EXPECT_EQ(text(), "2024-03-05");
    // Four bytes cannot hold the 8-byte timestamp, so the call fails.
    EXPECT_FALSE(AnsiStrToDateTimeValue(buffer.data(), 4, fdtTimestamp));

    // Export formats read back by the import parsers.
    struct TFormat {
        const char* Date;
        const char* Time;
        const char* Text;
    };
    // Quoted parts of a format are copied as they stand, such as the "h" in 09h07. Formats without
    // zzz drop the 40 ms, and zzz pads them to ".040", unlike the literal form.
    const TFormat formats[] = {
        {"dd/mm/yyyy", "hh:mm:ss.zzz", "05/03/2024 09:07:03.040"},
        {"m-d-yyyy", "h:mm AM/PM", "3-5-2024 9:07 AM"},
        {"yyyy.mm.dd", "hh:mm:ss", "2024.03.05 09:07:03"},
        {"\"day\" dd mm yy", "hh'h'mm", "day 05 03 24 09h07"},
    };
    const double stamp = day * 86400000.0 + MillisecondsOf(Time(9, 7, 3, 40));
    for (const TFormat& f : formats) {
        // The previous pass left text in the buffer, so the stamp has to be copied in again.
        std::memcpy(buffer.data(), &stamp, 8);
        ASSERT_TRUE(DateTimeValueToStr(buffer.data(), 64, fdtTimestamp, f.Date, f.Time));
        EXPECT_EQ(text(), f.Text);
    }
    std::memcpy(buffer.data(), &stamp, 8);
    ASSERT_TRUE(DateTimeValueToStr(buffer.data(), 64, fdtTimestamp, "dd/mm/yyyy", "hh:mm:ss.zzz"));
    ASSERT_TRUE(StrToDateTimeValue(buffer.data(), 64, fdtTimestamp, "dd/mm/yyyy", "hh:mm:ss.zzz"));
    // Exact equality holds because the format keeps the milliseconds and the stamp is a whole
    // number that a double represents exactly.
    EXPECT_EQ(doubleAt(), stamp);
    const int32_t ms = 22 * 3600000 + 5 * 60000;
    std::memcpy(buffer.data(), &ms, 4);
    ASSERT_TRUE(DateTimeValueToStr(buffer.data(), 64, fdtTime, "", "hh:mm am/pm"));
    // The marker takes its case from the format, and 22:05 comes back from it as the same 79500000
    // ms.
    EXPECT_EQ(text(), "10:05 pm");
    ASSERT_TRUE(StrToDateTimeValue(buffer.data(), 64, fdtTime, "", "hh:mm am/pm"));
    EXPECT_EQ(int32At(), ms);
    // A text that does not fit, and a value that is no date.
    std::memcpy(buffer.data(), &day, 4);
    // "05/03/2024" needs ten characters and the length given is 8. The call then leaves an empty
    // text instead of a cut one.
    EXPECT_FALSE(DateTimeValueToStr(buffer.data(), 8, fdtDate, "dd/mm/yyyy", ""));
    EXPECT_EQ(buffer[0], 0);
    const int32_t none = 0;
    std::memcpy(buffer.data(), &none, 4);
    // Day numbers start at 1, so 0 is no date and cannot be written.
    EXPECT_FALSE(DateTimeValueToStr(buffer.data(), 64, fdtDate, "dd/mm/yyyy", ""));

    // Numbers with an explicit separator, whatever the settings' separator.
    TOSPRAXFormatSettings comma;
    comma.DecimalSeparator = ',';
    const TOSPRAXFormatSettings* both[] = {&DefaultFormatSettings(), &comma};
    for (const TOSPRAXFormatSettings* settings : both) {
        load("3,75");
        EXPECT_TRUE(StrToNumericValue(buffer.data(), 64, fdtFloat, 0, ',', *settings));
        EXPECT_EQ(doubleAt(), 3.75);
    }
    load("1.5");
    // The separator passed in is the only one accepted, so a point fails when a comma is asked
    // for, and the field is set to 0.
    EXPECT_FALSE(StrToNumericValue(buffer.data(), 64, fdtFloat, 0, ',', comma));
    EXPECT_EQ(doubleAt(), 0.0);
    load("1234,5");
    EXPECT_TRUE(StrToNumericValue(buffer.data(), 64, fdtBCD, 2, ',', comma));
    TBcd bcd;
    std::memcpy(&bcd, buffer.data(), BCDSize);
    // 1234.5 in ten-thousandths is 12345000. Writing the BCD back gives "1234,5", with no zeros to
    // fill the scale.
    EXPECT_EQ(BCDValueToCurr(bcd), 12345000);
    EXPECT_TRUE(NumericValueToStr(buffer.data(), 64, fdtBCD, ','));
    EXPECT_EQ(text(), "1234,5");
    const double big = 1.5e-7;
    std::memcpy(buffer.data(), &big, 8);
    EXPECT_TRUE(NumericValueToStr(buffer.data(), 64, fdtFloat, ','));
    EXPECT_EQ(text(), "1,5E-7");
    EXPECT_EQ(StrToFloatWithSep("1,5E-7", ','), 1.5e-7);
    // 2.00005 is 20000.5 ten-thousandths. The half is rounded up to 20001, where rounding to even
    // would give 20000.
    EXPECT_EQ(StrToCurrWithSep("2,00005", ','), 20001);
    EXPECT_EQ(FloatToStrWithSep('#', 2.25), "2#25");
    EXPECT_EQ(CurrToStrWithSep(',', 10000), "1");
}

TEST(OSPRAXDateTimeText, CalendarArithmetic)
{
    // b lies 1.9 seconds after a. The difference is cut to whole units, giving 1, and it is
    // negative when the first argument is the later one.
    const double a = Date(2024, 3, 5) + Time(10, 0, 0, 0);
    const double b = a + Time(0, 0, 1, 900);
    EXPECT_EQ(SecondsBetween(a, b), 1);
    EXPECT_EQ(SecondsBetween(b, a), -1);
    EXPECT_EQ(MinutesBetween(a, Date(2024, 3, 6)), 840);
    EXPECT_EQ(HoursBetween(Date(2024, 3, 6), a), -14);
    // 2024 has 366 days, so its last day is 365 days after the first; the extra half day is cut
    // off. In the same way 13.99 days are one week and 14 days are two.
    EXPECT_EQ(DaysBetween(Date(2024, 1, 1), Date(2024, 12, 31) + 0.5), 365);
    EXPECT_EQ(WeeksBetween(Date(2024, 1, 1), Date(2024, 1, 14) + 0.99), 1);
    EXPECT_EQ(WeeksBetween(Date(2024, 1, 1), Date(2024, 1, 15)), 2);
    // Across 1899-12-30, where date-times change sign.
    EXPECT_EQ(HoursBetween(AnsiStrToDateTime("1899-12-29 18:00"), AnsiStrToDateTime("1899-12-30 06:00")), 12);

    // These functions split a duration into parts, with a year fixed at 365 days (31536000000 ms).
    // Each returns only what the larger units leave over, so exactly one year has 0 days.
    EXPECT_EQ(YearsFromMSecs(31536000000LL), 1);
    EXPECT_EQ(DaysFromMSecs(31536000000LL), 0);
    EXPECT_EQ(MSecsFromMSecs(1234), 234);
    const int64_t mixed = 2 * 31536000000LL + 3 * 86400000LL + 4 * 3600000LL + 5 * 60000 + 6 * 1000 + 7;
    EXPECT_EQ(YearsFromMSecs(mixed), 2);
    EXPECT_EQ(DaysFromMSecs(mixed), 3);
    EXPECT_EQ(HoursFromMSecs(mixed), 4);
    EXPECT_EQ(MinsFromMSecs(mixed), 5);
    EXPECT_EQ(SecsFromMSecs(mixed), 6);
    EXPECT_EQ(MSecsFromMSecs(mixed), 7);

    // March 2024: Sundays on the 3rd, 10th, 17th, 24th and 31st.
    for (int day = 1; day <= 31; ++day) {
        const double date = Date(2024, 3, day);
        // Weekday 1 is Sunday and 6 is Friday. 32 selects the first occurrence in the month, 35
        // the fourth and 36 the last, which in this month is the fifth Sunday.
        EXPECT_EQ(IsDayOfWeekOccurrence(36, 1, date), day == 31) << day;
        EXPECT_EQ(IsDayOfWeekOccurrence(32, 1, date), day == 3) << day;
        EXPECT_EQ(IsDayOfWeekOccurrence(35, 1, date), day == 24) << day;
        EXPECT_EQ(IsDayOfWeekOccurrence(32, 6, date), day == 1) << day; // the first Friday
    }
    // The 3rd is a Sunday that 32 matches, but with 37 the answer is false.
    EXPECT_FALSE(IsDayOfWeekOccurrence(37, 1, Date(2024, 3, 3)));
    EXPECT_GE(CurrentYear(), 2024);
    // The two clocks are read one after the other, so they are only required to agree within an
    // hour.
    EXPECT_NEAR(GetUTCDateTime(), MillisecondsToDateTime(NowMilliseconds()), 1.0 / 24);
}
