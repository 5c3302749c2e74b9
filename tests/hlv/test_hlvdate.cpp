// The engine's calendar: every day of years 1 to 9999 against std::chrono, ISO weeks and days of the year against
// Python's datetime, interval arithmetic, scaling and the platform's date-time.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>

#include "../cvntestutil.h"
#include "foundation/cvnexception.h"
#include "hlv/common/hlvdate.h"

namespace hlv {

namespace {

// Encodes without clamping, so a day the month lacks is reported as a failure of the calling test.
// The expectation is non-fatal, and the test goes on with whatever the encoder left in day, which
// is 0 for a refused date. Day numbers start at 1 for 1 January of year 1.
int32_t Date(int32_t AYear, int32_t AMonth, int32_t ADay)
{
    int32_t day = 0;
    EXPECT_TRUE(EncodeDate({AYear, AMonth, ADay}, false, day)) << AYear << "-" << AMonth << "-" << ADay;
    return day;
}

// Gives a time stamp in milliseconds: the day number times HLV_MSECS_PER_DAY, plus the time of
// day. Parts are taken strictly, as in Date.
int64_t Stamp(int32_t AYear, int32_t AMonth, int32_t ADay, int32_t AHour, int32_t AMinute, int32_t ASecond = 0,
              int32_t AMSecond = 0)
{
    int64_t stamp = 0;
    EXPECT_TRUE(EncodeTimeStamp({AYear, AMonth, ADay, AHour, AMinute, ASecond, AMSecond}, false, stamp));
    return stamp;
}

// Gives milliseconds since midnight, so 10:30 is 37800000. Hour 24 is refused by the encoder and
// would fail the calling test.
int32_t Time(int32_t AHour, int32_t AMinute, int32_t ASecond = 0, int32_t AMSecond = 0)
{
    int32_t time = 0;
    EXPECT_TRUE(EncodeTime({AHour, AMinute, ASecond, AMSecond}, time));
    return time;
}

} // namespace

// Walks the calendar one day at a time and checks three things per day: decoding, encoding back to
// the same number, and the weekday. Mismatches are counted and checked once at the end, which
// keeps a systematic error from printing millions of failures.
TEST(HLVDate, EveryDayAgreesWithChrono)
{
    using namespace std::chrono;
    const sys_days first = year_month_day{year{1}, January, day{1}};
    const sys_days last = year_month_day{year{9999}, December, day{31}};
    int32_t failures = 0;
    for (sys_days d = first; d <= last; d += days{1}) {
        // The + 1 is needed because day 0 stands for no date, so the first day of year 1 is number
        // 1.
        const auto dayNumber = static_cast<int32_t>((d - first).count() + 1);
        const year_month_day ymd{d};
        const THLVDateParts parts = DecodeDate(dayNumber);
        int32_t encoded = 0;
        const bool ok = EncodeDate({int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day()))}, false,
                                   encoded);
        const auto isoWeekday = static_cast<int32_t>(std::chrono::weekday{d}.iso_encoding());
        if (parts.Year != int(ymd.year()) || parts.Month != int(unsigned(ymd.month())) ||
            parts.Day != int(unsigned(ymd.day())) || !ok || encoded != dayNumber ||
            DayOfWeekOfDate(dayNumber) != isoWeekday)
            ++failures;
    }
    EXPECT_EQ(failures, 0);
    // 1 January of year 1 is a Monday in the proleptic Gregorian calendar, and Monday is weekday
    // 1.
    EXPECT_EQ(DayOfWeekOfDate(1), 1);
}

TEST(HLVDate, LimitsAndClamping)
{
    const THLVDateParts zero = DecodeDate(0);
    EXPECT_EQ(zero.Year + zero.Month + zero.Day, 0);
    // The delta is the day number of 30 December 1899, the zero of the platform's date-time.
    EXPECT_EQ(DecodeDate(HLV_DATETIME_DELTA).Year, 1899);
    EXPECT_EQ(DecodeDate(HLV_DATETIME_DELTA).Day, 30);
    // Day numbers past the maximum decode to the last date, 31 December 100000. Packed as year,
    // month and day that is 100000 * 10000 + 12 * 100 + 31 = 1000001231, which still fits in 32
    // bits.
    for (int32_t day : {HLV_MAX_DATE, HLV_MAX_DATE + 1, INT32_MAX}) {
        const THLVDateParts last = DecodeDate(day);
        EXPECT_EQ(last.Year * 10000 + last.Month * 100 + last.Day, 1000001231);
    }
    // The start value 7 shows that a refused encode overwrites its output with 0 and doesn't leave
    // the old value.
    int32_t day = 7;
    EXPECT_FALSE(EncodeDate({2023, 2, 29}, false, day));
    EXPECT_EQ(day, 0);
    EXPECT_TRUE(EncodeDate({2023, 2, 29}, true, day));
    EXPECT_EQ(day, Date(2023, 2, 28));
    // Clamping pulls in only a day too large for its month; a year outside 1 to 100000 is refused
    // even with it on.
    EXPECT_FALSE(EncodeDate({0, 1, 1}, true, day));
    EXPECT_FALSE(EncodeDate({100001, 1, 1}, true, day));
    EXPECT_TRUE(EncodeDate({100000, 12, 31}, false, day));
    EXPECT_EQ(day, HLV_MAX_DATE);
    int32_t time = 5;
    EXPECT_FALSE(EncodeTime({24, 0, 0, 0}, time));
    EXPECT_EQ(time, 0);
    EXPECT_EQ(DecodeTime(90000000).Hour, 25); // the hour is not reduced
    // With true the stamp is the last millisecond of day 2, not its midnight.
    EXPECT_EQ(DateToTimeStamp(2, true), 2 * HLV_MSECS_PER_DAY + HLV_MSECS_PER_DAY - 1);

    // One millisecond before midnight borrows through every field: 999 ms, 59 s, 59 min, 23 h, and
    // then from 1 March back to 29 February of a leap year.
    THLVTimeStampParts parts{2024, 3, 1, 0, 0, 0, -1};
    NormalizeTimeStampParts(parts, false);
    EXPECT_EQ(parts.Year * 10000 + parts.Month * 100 + parts.Day, 20240229);
    EXPECT_EQ(parts.Hour * 10000 + parts.Minute * 100 + parts.Second, 235959);
    EXPECT_EQ(parts.MSecond, 999);
    // Month 14 of 2023 becomes February 2024, which has 29 days. With true, day 31 is cut to the
    // 29th; with false the two days left over carry into March, giving the 2nd.
    THLVDateParts date{2023, 14, 31};
    NormalizeDateParts(date, true);
    EXPECT_EQ(date.Year * 10000 + date.Month * 100 + date.Day, 20240229);
    date = {2023, 14, 31};
    NormalizeDateParts(date, false);
    EXPECT_EQ(date.Year * 10000 + date.Month * 100 + date.Day, 20240302);
    // 1500 ms leaves 500 and carries one second, which ripples through 59 s and 59 min into the
    // hour. The hour stays at 24, as there is no day to carry into.
    THLVTimeParts clock{23, 59, 59, 1500};
    NormalizeTimeParts(clock);
    EXPECT_EQ(clock.Hour, 24);
    EXPECT_EQ(clock.MSecond, 500);
}

// ISO weeks and days of the year at every turn of the year from 1 to 9999, against Python.
TEST(HLVDate, WeeksAndDaysOfYearAgreeWithPython)
{
    std::vector<int32_t> days;
    // Takes every seventh year up to 1989 and then each year from 1996, with the seven days before
    // and the seven from 1 January. Year 1 has no days before it. That makes 8289 * 14 - 7 =
    // 116039 days, which the size check at the end relies on.
    for (int32_t year = 1; year <= 9999; year += year < 1990 ? 7 : 1) {
        const int32_t first = Date(year, 1, 1);
        for (int32_t d = first - (year > 1 ? 7 : 0); d < first + 7; ++d)
            days.push_back(d);
    }
    // mkstemp writes the unique name into this buffer, so it must be a writable array. The
    // descriptor is closed at once because the file is reopened by name.
    char path[] = "/tmp/hlvcalendarXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        // The inner block closes the stream, which flushes it before the script reads the file.
        std::ofstream file(path);
        for (int32_t d : days) {
            const THLVDateParts p = DecodeDate(d);
            file << p.Year << ' ' << p.Month << ' ' << p.Day << '\n';
        }
    }
    int exitCode = -1;
    const std::string output =
        cvntest::RunCommand(std::string("python3 ") + CVN_TEST_DATA_DIR + "/calendar_oracle.py " + path, &exitCode);
    // Removed before the exit code is asserted, so a failing script doesn't leave the file behind.
    std::remove(path);
    ASSERT_EQ(exitCode, 0);
    std::istringstream answers(output);
    int32_t failures = 0;
    for (int32_t d : days) {
        // The zeros matter if the output ends early: no ISO week and no day of the year is 0, so
        // missing answers count as failures.
        int32_t week = 0, dayOfYear = 0;
        answers >> week >> dayOfYear;
        if (WeekOfYearOfDate(d) != week || DayOfYearOfDate(d) != dayOfYear) {
            // Prints the first four mismatches only, but counts them all.
            if (++failures < 5)
                ADD_FAILURE() << d << ": " << WeekOfYearOfDate(d) << "/" << week << " " << DayOfYearOfDate(d) << "/"
                              << dayOfYear;
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_GT(days.size(), 100000u);
    // 3 January 2021 is a Sunday and still belongs to week 53 of 2020, while 30 December 2024 is a
    // Monday that already opens week 1 of 2025.
    EXPECT_EQ(WeekOfYearOfDate(Date(2021, 1, 3)), 53);
    EXPECT_EQ(WeekOfYearOfDate(Date(2024, 12, 30)), 1);
}

TEST(HLVDate, CalendarQuestions)
{
    // The arguments are the date, which occurrence in the month, and the weekday. The Mondays of
    // July 2024 are the 1st, 8th, 15th, 22nd and 29th, so the 29th is the fifth and the 22nd is
    // not; a sixth is never found.
    EXPECT_TRUE(IsNthWeekdayOfMonth(Date(2024, 7, 1), 1, 1));
    EXPECT_FALSE(IsNthWeekdayOfMonth(Date(2024, 7, 8), 1, 1));
    EXPECT_TRUE(IsNthWeekdayOfMonth(Date(2024, 7, 8), 2, 1));
    EXPECT_TRUE(IsNthWeekdayOfMonth(Date(2024, 7, 29), 5, 1));
    EXPECT_FALSE(IsNthWeekdayOfMonth(Date(2024, 7, 22), 5, 1));
    EXPECT_FALSE(IsNthWeekdayOfMonth(Date(2024, 7, 1), 6, 1));
    EXPECT_EQ(EndOfMonthDate(Date(2024, 2, 10)), Date(2024, 2, 29));
    EXPECT_EQ(EndOfMonthDate(Date(2024, 12, 10)), Date(2024, 12, 31));
    // Week one is the week holding the year's first Thursday. 1 January 2021 is a Friday, so it
    // starts on the 4th; 1 January 2026 is a Thursday, so it starts in the December before.
    EXPECT_EQ(WeekOneStartDate(2021), Date(2021, 1, 4));
    EXPECT_EQ(WeekOneStartDate(2026), Date(2025, 12, 29));
    int32_t time = Time(10, 30, 5, 123);
    ReplaceTimePart(time, 999);
    EXPECT_EQ(time, Time(10, 30, 5, 999));
    // A millisecond part above 999 voids the whole time, not just the part.
    ReplaceTimePart(time, 1000);
    EXPECT_EQ(time, 0);
    // The difference is the second argument minus the first, in whole seconds: 3601.999 gives
    // 3601.
    EXPECT_EQ(TimeStampDiffSeconds(Stamp(2024, 1, 1, 0, 0), Stamp(2024, 1, 1, 1, 0, 1, 999)), 3601);
    // Only the calendar month counts, so two neighbouring days can be one month apart.
    EXPECT_EQ(DateToMonthNumber(Date(2024, 3, 1)) - DateToMonthNumber(Date(2024, 2, 29)), 1);
    // The clock: local and UTC differ by whole minutes at most a day apart; the parts agree with each other.
    const int64_t now = GetCurrentTimeStamp(true);
    EXPECT_LE(std::llabs(now - GetCurrentTimeStamp(false)), HLV_MSECS_PER_DAY);
    // The clock is read twice, and midnight may pass in between; hence the tolerance of one day.
    EXPECT_NEAR(static_cast<double>(GetCurrentDate(true)), static_cast<double>(TimeStampToDate(now)), 1.0);
    EXPECT_GE(GetCurrentYear(), 2024);
    EXPECT_LT(GetCurrentTime(), HLV_MSECS_PER_DAY);
}

TEST(HLVDate, IntervalArithmetic)
{
    // Adding months keeps the day where it can and otherwise takes the last day of the target
    // month.
    EXPECT_EQ(DateAddYearMonth(Date(2024, 1, 31), 1, HLV_INTERVAL_MONTH), Date(2024, 2, 29));
    EXPECT_EQ(DateSubYearMonth(Date(2024, 3, 31), 1, HLV_INTERVAL_MONTH), Date(2024, 2, 29));
    // 13 months are one year and one month here, but as HLV_INTERVAL_YEAR they are cut to 12
    // before they are added.
    EXPECT_EQ(DateAddYearMonth(Date(2023, 12, 15), 13, HLV_INTERVAL_YEAR_TO_MONTH), Date(2025, 1, 15));
    EXPECT_EQ(DateAddYearMonth(Date(2023, 12, 15), 13, HLV_INTERVAL_YEAR), Date(2024, 12, 15));
    // A result before year 1 or after year 100000 gives 0, the value for no date, and so does an
    // extreme count of months.
    EXPECT_EQ(DateSubYearMonth(Date(1, 1, 31), 1, HLV_INTERVAL_MONTH), 0);
    EXPECT_EQ(DateAddYearMonth(Date(100000, 12, 1), 1, HLV_INTERVAL_MONTH), 0);
    EXPECT_EQ(DateAddYearMonth(Date(2024, 5, 5), INT32_MIN, HLV_INTERVAL_MONTH), 0);
    EXPECT_EQ(TimeStampAddYearMonth(12, HLV_INTERVAL_YEAR, Stamp(2024, 2, 29, 10, 0)), Stamp(2025, 2, 28, 10, 0));
    EXPECT_EQ(TimeStampSubYearMonth(1, HLV_INTERVAL_MONTH, Stamp(2024, 3, 31, 10, 0)), Stamp(2024, 2, 29, 10, 0));

    EXPECT_EQ(TimeStampAddDayTime(HLV_INTERVAL_MINUTE, Stamp(2024, 1, 31, 23, 30), 45 * HLV_MSECS_PER_MINUTE),
              Stamp(2024, 2, 1, 0, 15));
    EXPECT_EQ(TimeStampSubDayTime(HLV_INTERVAL_MSECOND, Stamp(2024, 3, 1, 0, 0), 1),
              Stamp(2024, 2, 29, 23, 59, 59, 999));
    // 2024 has 366 days, so 400 days lead to 1 January 2025 plus 34 days, which is 4 February.
    EXPECT_EQ(TimeStampAddDayTime(HLV_INTERVAL_DAY, Stamp(2024, 1, 1, 0, 0), 400 * HLV_MSECS_PER_DAY),
              Stamp(2025, 2, 4, 0, 0));
    // The interval counts only the fields of its type: 90 minutes as HOUR is one hour.
    EXPECT_EQ(TimeStampAddDayTime(HLV_INTERVAL_HOUR, Stamp(2024, 1, 1, 0, 0), 90 * HLV_MSECS_PER_MINUTE),
              Stamp(2024, 1, 1, 1, 0));
    // Going back from the first day would reach day 0, so the result is 0. A stamp without a date
    // and a sum that would overflow end the same way below.
    EXPECT_EQ(TimeStampSubDayTime(HLV_INTERVAL_DAY, Stamp(1, 1, 1, 0, 0), HLV_MSECS_PER_DAY), 0);
    EXPECT_EQ(TimeStampAddDayTime(HLV_INTERVAL_HOUR, Time(10, 0), HLV_MSECS_PER_HOUR), 0); // a bare time
    EXPECT_EQ(TimeStampAddDayTime(HLV_INTERVAL_MSECOND, Stamp(2024, 1, 1, 0, 0), INT64_MAX), 0);

    // A time wraps around midnight.
    EXPECT_EQ(TimeAddDayTime(Time(23, 0), HLV_INTERVAL_HOUR, 2 * HLV_MSECS_PER_HOUR), Time(1, 0));
    EXPECT_EQ(TimeSubDayTime(Time(1, 0), HLV_INTERVAL_HOUR, 2 * HLV_MSECS_PER_HOUR), Time(23, 0));
    // Whole days vanish in the wrap, leaving 10:00 plus 90 minutes.
    EXPECT_EQ(TimeAddDayTime(Time(10, 0), HLV_INTERVAL_DAY_TO_MINUTE, 3 * HLV_MSECS_PER_DAY + 90 * 60000),
              Time(11, 30));
    // INT64_MIN has no positive counterpart, so subtracting can't simply negate the interval. The
    // extremes must still leave a time within the day.
    for (int64_t extreme : {INT64_MIN, INT64_MAX}) {
        EXPECT_GE(TimeSubDayTime(Time(0, 0), HLV_INTERVAL_MSECOND, extreme), 0);
        EXPECT_LT(TimeAddDayTime(Time(23, 59), HLV_INTERVAL_MSECOND, extreme), HLV_MSECS_PER_DAY);
    }

    EXPECT_EQ(DateDiffDayTime(Date(2024, 3, 10), Date(2024, 3, 1), HLV_INTERVAL_DAY), 777600000);
    EXPECT_EQ(DateDiffDayTime(Date(2024, 3, 10), Date(2024, 3, 1), HLV_INTERVAL_HOUR), 216 * HLV_MSECS_PER_HOUR);
    // The difference is 30 minutes and 20 seconds; the seconds are not a field of the type and are
    // dropped. The next case loses its 500 ms in the same way.
    EXPECT_EQ(TimeDiffDayTime(Time(10, 30, 20), Time(10, 0), HLV_INTERVAL_MINUTE), 30 * HLV_MSECS_PER_MINUTE);
    EXPECT_EQ(TimeStampDiffDayTime(HLV_INTERVAL_DAY_TO_SECOND, Stamp(2024, 1, 2, 0, 0, 1, 500),
                                   Stamp(2024, 1, 1, 0, 0)),
              HLV_MSECS_PER_DAY + 1000);
    // Days are ignored, so one day across a month's end is one month. From March 2024 to February
    // 2025 is 11 months, hence no whole year; February 2024 to March 2025 is 13, cut to 12.
    EXPECT_EQ(DateDiffYearMonth(Date(2024, 3, 1), Date(2024, 2, 29), HLV_INTERVAL_MONTH), 1);
    EXPECT_EQ(DateDiffYearMonth(Date(2025, 2, 1), Date(2024, 3, 1), HLV_INTERVAL_YEAR), 0);
    EXPECT_EQ(DateDiffYearMonth(Date(2025, 3, 1), Date(2024, 2, 1), HLV_INTERVAL_YEAR), 12);
}

TEST(HLVDate, IntervalScaling)
{
    // Product and Quotient are what Value gives when multiplied and divided by Factor, cut to the
    // fields of Type.
    struct TCase {
        int32_t Type;
        int64_t Value;
        int64_t Factor;
        int64_t Product;
        int64_t Quotient;
    };
    const int64_t day = HLV_MSECS_PER_DAY, hour = HLV_MSECS_PER_HOUR;
    // Division truncates toward zero: 7 hours by -2 is -3, not -4. The last row shows that Value
    // is cut before multiplying: 59999 ms is under a minute and goes first, whereas doubled it
    // would have added a minute to the two days.
    const TCase dayTime[] = {
        {HLV_INTERVAL_DAY, 10 * day, 3, 30 * day, 3 * day},
        {HLV_INTERVAL_DAY_TO_HOUR, day + 12 * hour, 2, 3 * day, 18 * hour},
        {HLV_INTERVAL_HOUR, 7 * hour, -2, -14 * hour, -3 * hour},
        {HLV_INTERVAL_HOUR_TO_MINUTE, 90 * 60000, 3, 270 * 60000, 30 * 60000},
        {HLV_INTERVAL_SECOND_TO_MSECOND, 1001, 2, 2002, 500},
        {HLV_INTERVAL_DAY_TO_MINUTE, day + 59999, 2, 2 * day, day / 2},
    };
    for (const auto& c : dayTime) {
        int64_t result = -1;
        EXPECT_TRUE(MultiplyDayTimeInterval(c.Type, c.Factor, c.Value, result));
        EXPECT_EQ(result, c.Product) << c.Type;
        EXPECT_TRUE(DivideDayTimeInterval(c.Type, c.Factor, c.Value, result));
        EXPECT_EQ(result, c.Quotient) << c.Type;
    }
    int32_t months = -1;
    EXPECT_TRUE(DivideYearMonthInterval(7, HLV_INTERVAL_MONTH, 2, months));
    EXPECT_EQ(months, 3);
    // 30 months as HLV_INTERVAL_YEAR are cut to 24 first, and 24 * 3 = 72. Cutting only the
    // product, 90, would give 84.
    EXPECT_TRUE(MultiplyYearMonthInterval(30, HLV_INTERVAL_YEAR, 3, months));
    EXPECT_EQ(months, 72);
    EXPECT_TRUE(DivideYearMonthInterval(25, HLV_INTERVAL_YEAR_TO_MONTH, 2, months));
    EXPECT_EQ(months, 12);
    // No result: division by zero (NULL), overflow, an unknown type.
    int64_t ms = 5;
    EXPECT_FALSE(DivideDayTimeInterval(HLV_INTERVAL_DAY, 0, day, ms));
    EXPECT_EQ(ms, 0);
    EXPECT_FALSE(DivideYearMonthInterval(5, HLV_INTERVAL_MONTH, 0, months));
    // The quotient 2147483648 is one more than a 32-bit integer holds.
    EXPECT_FALSE(DivideYearMonthInterval(INT32_MIN, HLV_INTERVAL_MONTH, -1, months));
    EXPECT_FALSE(MultiplyDayTimeInterval(HLV_INTERVAL_MSECOND, INT64_MAX, 2, ms));
    EXPECT_FALSE(MultiplyYearMonthInterval(INT32_MAX, HLV_INTERVAL_MONTH, 2, months));
    EXPECT_FALSE(MultiplyDayTimeInterval(40, 2, 2, ms));
}

TEST(HLVDate, PlatformDateTime)
{
    EXPECT_EQ(DateTimeToTimeStampValue(0.0), static_cast<int64_t>(HLV_DATETIME_DELTA) * HLV_MSECS_PER_DAY);
    EXPECT_EQ(DateTimeToTimeStampValue(1.5), Stamp(1899, 12, 31, 12, 0));
    // Before the zero date the fraction still counts forward from midnight.
    EXPECT_EQ(DateTimeToTimeStampValue(-1.25), Stamp(1899, 12, 29, 6, 0));
    // The inverse must also put the fraction on the negative side: day -1 with a quarter day after
    // midnight is -1.25, not -0.75.
    EXPECT_DOUBLE_EQ(TimeStampValueToDateTime(Stamp(1899, 12, 29, 6, 0)), -1.25);
    EXPECT_DOUBLE_EQ(TimeStampValueToDateTime(Stamp(2000, 1, 1, 18, 0)), 36526.75);
    EXPECT_DOUBLE_EQ(TimeValueToDateTime(Time(6, 0)), 0.25);
    EXPECT_DOUBLE_EQ(TimeStampValueToDateTime(Time(6, 0)), 0.25); // day 0 is the zero date
    EXPECT_DOUBLE_EQ(DateValueToDateTime(Date(2000, 1, 1)), 36526.0);
    // The fraction is dropped, not rounded, so a time shortly before midnight keeps its date.
    EXPECT_EQ(DateTimeToDateValue(36526.999), Date(2000, 1, 1));
    EXPECT_EQ(DateTimeToTimeValue(36526.5), Time(12, 0));
    // Round trips through the double are exact to the millisecond.
    for (int64_t stamp : {Stamp(1, 1, 1, 0, 0), Stamp(1899, 12, 30, 0, 0, 0, 1), Stamp(2024, 7, 1, 13, 14, 15, 16),
                          Stamp(9999, 12, 31, 23, 59, 59, 999)})
        EXPECT_EQ(DateTimeToTimeStampValue(TimeStampValueToDateTime(stamp)), stamp);
    // Day 0 alone is no date and throws, although a stamp with day 0 converts as a bare time. A
    // time must lie from 0 up to, but not including, a full day.
    EXPECT_THROW(DateValueToDateTime(0), EConvertError);
    EXPECT_THROW(TimeValueToDateTime(HLV_MSECS_PER_DAY), EConvertError);
    EXPECT_THROW(TimeValueToDateTime(-1), EConvertError);
    // Neither value fits in a 64-bit integer, and converting such a double is undefined in C++, so
    // the refusal has to come before the conversion.
    EXPECT_THROW(DateTimeToTimeStampValue(std::nan("")), EConvertError);
    EXPECT_THROW(DateTimeToTimeStampValue(1e300), EConvertError);
}

} // namespace hlv
