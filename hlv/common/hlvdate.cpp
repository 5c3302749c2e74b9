// The engine's calendar arithmetic.
#include "hlv/common/hlvdate.h"

#include <sys/time.h>
#include <time.h>

#include <cmath>
#include <cstdlib>

#include "foundation/cvnexception.h"

namespace hlv {

namespace {

// Rows are chosen by leap year (0 common, 1 leap) and columns by month minus 1; the rows differ in
// February alone.
constexpr int16_t MonthDaysTable[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                           {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// Bit (type - 8) is set for the 15 valid day-time interval types.
constexpr bool DayTimeTypeValid(int32_t AType)
{
    // The accepted values are the unbroken runs of the five bits 8, 16, 32, 64 and 128: 24 is 8 +
    // 16, while 40 (8 + 32) skips 16 and is refused. DecodeDayTimeInterval depends on this,
    // because it reduces a value by the unit of the field directly above; a gap would lose the
    // skipped field's amount.
    switch (AType) {
    case 8: case 16: case 24: case 32: case 48: case 56: case 64: case 96: case 112: case 120: case 128: case 192:
    case 224: case 240: case 248: return true;
    default: return false;
    }
}

// A remainder of 0 does not depend on sign, so the rule also holds for year 0 and negative years,
// which the wide arithmetic can reach. 1900 is not a leap year, 2000 is.
bool LeapYear64(int64_t AYear) { return (AYear % 4 == 0 && AYear % 100 != 0) || AYear % 400 == 0; }

// AMonth indexes the table unchecked, so it must already lie in 1 to 12.
int32_t MonthLength(int64_t AYear, int32_t AMonth) { return MonthDaysTable[LeapYear64(AYear) ? 1 : 0][AMonth - 1]; }

// Days from 0001-01-01 (day 1) for any proleptic Gregorian year, month 1-12 and day (which may lie outside the
// month): the day number without range limits.
int64_t DaysFromCivil(int64_t AYear, int32_t AMonth, int64_t ADay)
{
    // Years are counted from 1 March, which puts the leap day at the very end; January and
    // February therefore belong to the year before.
    const int64_t y = AYear - (AMonth <= 2 ? 1 : 0);
    // Division in C++ truncates towards zero, so a negative year is shifted by 399 first to get
    // the floor: y = -1 gives era -1 and a year of era of 399, not era 0 and -1.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // March becomes 0 and February 11.
    const int64_t mp = (AMonth + 9) % 12;
    // Days before the month in a March-based year, without a table: April (1) gives 155 / 5 = 31,
    // May (2) gives 308 / 5 = 61.
    const int64_t doy = (153 * mp + 2) / 5;
    // For 2000-01-01, y is 1999, era 4, yoe 399 and doy 306, so doe is 145635 + 99 - 3 + 306 =
    // 146037 and the result 584388 + 146037 - 306 + 1 = 730120. The day is added last and
    // linearly, which is why it may lie outside its month.
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // era * 146097 + doe counts from 0000-03-01; 0001-01-01 is 306 days later.
    return era * 146097 + doe - 306 + ADay;
}

void CivilFromDays(int64_t ADayNumber, int64_t& AYear, int32_t& AMonth, int32_t& ADay)
{
    // The exact inverse of DaysFromCivil: z counts from 0 at 0000-03-01, so day 1 becomes 306. The
    // two must change together.
    const int64_t z = ADayNumber - 1 + 306;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // The leap days are taken out before dividing by 365. The last term matters on the final day
    // of the 400-year cycle: 146096 - 100 + 4 - 1 = 145999, which gives year 399; without it the
    // result would be 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverts the month formula: day 305 of the March-based year gives 1527 / 153 = 9 (December,
    // day 31) and day 306 gives 1532 / 153 = 10 (January, day 1).
    const int64_t mp = (5 * doy + 2) / 153;
    ADay = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
    AMonth = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
    AYear = yoe + era * 400 + (AMonth <= 2 ? 1 : 0);
}

// Floor division and its remainder (the remainder takes the divisor's sign).
void FloorDivMod(int64_t AValue, int64_t ADivisor, int64_t& AQuotient, int64_t& ARemainder)
{
    // The divisor must be positive. Truncating division of -1 by 12 gives 0 remainder -1; the
    // correction turns this into -1 remainder 11.
    AQuotient = AValue / ADivisor;
    ARemainder = AValue % ADivisor;
    if (ARemainder < 0) {
        ARemainder += ADivisor;
        --AQuotient;
    }
}

int32_t Clamp32(int64_t AValue)
{
    // Saturates at the 32-bit limits, where a plain cast would turn a huge value into an unrelated
    // one.
    return AValue > INT32_MAX ? INT32_MAX : AValue < INT32_MIN ? INT32_MIN : static_cast<int32_t>(AValue);
}

// Year and month with the month carried into 1..12.
void CarryMonth(int64_t& AYear, int64_t& AMonth)
{
    // Months are shifted to start at 0 for the division: month 13 becomes month 1 of the next
    // year, month 0 becomes month 12 of the year before.
    int64_t q, r;
    FloorDivMod(AMonth - 1, 12, q, r);
    AYear += q;
    AMonth = r + 1;
}

// The date parts of a day number computed without limits, as Int64 years.
struct TWideDate {
    int64_t Year;
    int32_t Month;
    int32_t Day;
};

// Normalises a wide year, month and day: the month into range, then a day below 1 borrows from the months before
// and a day past the month's end carries into the months after (or is clamped).
TWideDate NormalizeWide(int64_t AYear, int64_t AMonth, int64_t ADay, bool AClampDay)
{
    // The month has to be settled first, because the length that the day is tested against depends
    // on the final year and month.
    CarryMonth(AYear, AMonth);
    TWideDate out{AYear, static_cast<int32_t>(AMonth), 0};
    const int32_t length = MonthLength(AYear, out.Month);
    if (ADay >= 1 && ADay <= length) {
        out.Day = static_cast<int32_t>(ADay);
        return out;
    }
    // Clamping concerns days past the end alone; a day below 1 still borrows from the month
    // before, whatever AClampDay says.
    if (ADay > length && AClampDay) {
        out.Day = length;
        return out;
    }
    // Going through the day number carries across any number of months: 30 February 2023 becomes 2
    // March, and day 0 of March 2023 becomes 28 February.
    CivilFromDays(DaysFromCivil(AYear, out.Month, ADay), out.Year, out.Month, out.Day);
    return out;
}

bool InDateRange(int64_t ADayNumber) { return ADayNumber >= HLV_MIN_DATE && ADayNumber <= HLV_MAX_DATE; }

} // namespace

bool IsYearMonthIntervalType(int32_t AIntervalType)
{
    return AIntervalType == HLV_INTERVAL_MONTH || AIntervalType == HLV_INTERVAL_YEAR ||
           AIntervalType == HLV_INTERVAL_YEAR_TO_MONTH;
}

bool IsDayTimeIntervalType(int32_t AIntervalType) { return DayTimeTypeValid(AIntervalType); }

bool YearIsLeap(int32_t AYear) { return LeapYear64(AYear); }

int32_t DaysInMonth(int32_t AYear, int32_t AMonth)
{
    return AMonth >= 1 && AMonth <= 12 ? MonthLength(AYear, AMonth) : 0;
}

// ---- Splitting and building -----------------------------------------------------------------------------------------

THLVDateParts DecodeDate(int32_t ADayNumber)
{
    THLVDateParts parts;
    // Day numbers of 0 or less denote no date and give the default parts; EndOfMonthDate
    // recognises them by year 0.
    if (ADayNumber <= 0)
        return parts;
    // Later day numbers are decoded as the last supported date instead of failing.
    if (ADayNumber > HLV_MAX_DATE)
        ADayNumber = HLV_MAX_DATE;
    int64_t year;
    CivilFromDays(ADayNumber, year, parts.Month, parts.Day);
    parts.Year = static_cast<int32_t>(year);
    return parts;
}

THLVTimeParts DecodeTime(int32_t ATime)
{
    THLVTimeParts parts;
    // For 45296789, the division by 60000 gives 754 minutes, so 12 hours and 34 minutes; the
    // remainder 56789 gives 56 seconds and 789 milliseconds.
    parts.Hour = (ATime / 60000) / 60;
    parts.Minute = (ATime / 60000) % 60;
    parts.Second = (ATime % 60000) / 1000;
    parts.MSecond = ATime % 1000;
    return parts;
}

THLVTimeStampParts DecodeTimeStamp(int64_t ATimeStamp)
{
    // The quotient is limited to 32 bits here and to the last date in DecodeDate, while the time
    // comes from the untouched value: a time stamp past the range shows the last date with its own
    // time of day.
    const THLVDateParts date = DecodeDate(Clamp32(ATimeStamp / HLV_MSECS_PER_DAY));
    const THLVTimeParts time = DecodeTime(static_cast<int32_t>(ATimeStamp % HLV_MSECS_PER_DAY));
    return {date.Year, date.Month, date.Day, time.Hour, time.Minute, time.Second, time.MSecond};
}

THLVYearMonthParts DecodeYearMonthInterval(int32_t AValue, int32_t AIntervalType)
{
    // The value is a count of months. For 30, the month type gives 0 years 30 months, the year
    // type 2 years 0 months (the 6 are dropped), and year to month 2 years 6 months. Negative
    // values give parts that are negative or zero.
    switch (AIntervalType) {
    case HLV_INTERVAL_MONTH: return {0, AValue};
    case HLV_INTERVAL_YEAR: return {AValue / 12, 0};
    case HLV_INTERVAL_YEAR_TO_MONTH: return {AValue / 12, AValue % 12};
    default: return {};
    }
}

THLVDayTimeParts DecodeDayTimeInterval(int32_t AIntervalType, int64_t AValue)
{
    THLVDayTimeParts parts;
    if (!DayTimeTypeValid(AIntervalType))
        return parts;
    // Field bits from the largest (day) to the smallest (millisecond), with their units.
    struct TField {
        int32_t Bit;
        int64_t Unit;
    };
    // The order from largest to smallest matters, since the loop below uses the entry before a
    // field as the unit that limits it.
    static constexpr TField fields[] = {{HLV_INTERVAL_DAY, HLV_MSECS_PER_DAY},
                                        {HLV_INTERVAL_HOUR, HLV_MSECS_PER_HOUR},
                                        {HLV_INTERVAL_MINUTE, HLV_MSECS_PER_MINUTE},
                                        {HLV_INTERVAL_SECOND, HLV_MSECS_PER_SECOND},
                                        {HLV_INTERVAL_MSECOND, 1}};
    int64_t values[5] = {};
    int64_t rest = AValue;
    bool first = true;
    // With an hour-to-minute type, 93780000 (1 day, 2 hours, 3 minutes) gives 26 hours, as no day
    // field exists to take the 24, and then 93780000 % 3600000 = 180000 gives 3 minutes. Anything
    // below the smallest field is dropped.
    for (int i = 0; i < 5; ++i) {
        if ((AIntervalType & fields[i].Bit) == 0)
            continue;
        // The largest field takes the whole quotient, each further one the remainder of the field above.
        if (!first && i > 0)
            rest %= fields[i - 1].Unit;
        values[i] = rest / fields[i].Unit;
        first = false;
    }
    // The day count can exceed 32 bits and is then saturated. TruncateDayTimeInterval works on the
    // raw value instead, so it does not lose such days.
    parts.Days = Clamp32(values[0]);
    parts.Hours = values[1];
    parts.Minutes = values[2];
    parts.Seconds = values[3];
    parts.MSeconds = values[4];
    return parts;
}

bool EncodeDate(const THLVDateParts& AParts, bool AClampDay, int32_t& ADayNumber)
{
    // The result is cleared before the checks, so a refused date leaves 0. GetCurrentDate ignores
    // the return value and relies on this.
    ADayNumber = 0;
    if (AParts.Day < 1 || AParts.Month < 1 || AParts.Month > 12 || AParts.Year < 1 || AParts.Year > HLV_MAX_YEAR)
        return false;
    int32_t day = AParts.Day;
    const int32_t length = MonthLength(AParts.Year, AParts.Month);
    // Only the upper end can be clamped: 30 February 2024 becomes the 29th, but day 0 was already
    // refused above.
    if (day > length) {
        if (!AClampDay)
            return false;
        day = length;
    }
    ADayNumber = static_cast<int32_t>(DaysFromCivil(AParts.Year, AParts.Month, day));
    return true;
}

bool EncodeTime(const THLVTimeParts& AParts, int32_t& ATime)
{
    // Cleared first, so a caller that ignores the return value sees midnight after a failure.
    ATime = 0;
    if (AParts.Hour < 0 || AParts.Hour > 23 || AParts.Minute < 0 || AParts.Minute > 59 || AParts.Second < 0 ||
        AParts.Second > 59 || AParts.MSecond < 0 || AParts.MSecond > 999)
        return false;
    ATime = AParts.Hour * 3600000 + AParts.Minute * 60000 + AParts.Second * 1000 + AParts.MSecond;
    return true;
}

bool EncodeTimeStamp(const THLVTimeStampParts& AParts, bool AClampDay, int64_t& ATimeStamp)
{
    ATimeStamp = 0;
    int32_t date, time;
    // The date is tried first and the time is skipped when it fails; neither variable is used
    // unless both calls succeed.
    if (!EncodeDate({AParts.Year, AParts.Month, AParts.Day}, AClampDay, date) ||
        !EncodeTime({AParts.Hour, AParts.Minute, AParts.Second, AParts.MSecond}, time))
        return false;
    ATimeStamp = date * HLV_MSECS_PER_DAY + time;
    return true;
}

int32_t EncodeYearMonthInterval(const THLVYearMonthParts& AParts)
{
    // Unsigned arithmetic makes an oversized value wrap, where signed overflow would be undefined.
    // Signs survive: -2 years -6 months gives -30.
    return static_cast<int32_t>(static_cast<uint32_t>(AParts.Years) * 12u + static_cast<uint32_t>(AParts.Months));
}

int64_t EncodeDayTimeInterval(const THLVDayTimeParts& AParts)
{
    // Wrapping arithmetic: fields decoded from one 64-bit value always encode back within range.
    const uint64_t sum = static_cast<uint64_t>(static_cast<int64_t>(AParts.Days)) * HLV_MSECS_PER_DAY +
                         static_cast<uint64_t>(AParts.Hours) * HLV_MSECS_PER_HOUR +
                         static_cast<uint64_t>(AParts.Minutes) * HLV_MSECS_PER_MINUTE +
                         static_cast<uint64_t>(AParts.Seconds) * HLV_MSECS_PER_SECOND +
                         static_cast<uint64_t>(AParts.MSeconds);
    return static_cast<int64_t>(sum);
}

int32_t TruncateYearMonthInterval(int32_t AValue, int32_t AIntervalType)
{
    // Decoding drops what the type cannot hold and encoding restores the count: the year type
    // turns 30 into 24 and -30 into -24.
    return EncodeYearMonthInterval(DecodeYearMonthInterval(AValue, AIntervalType));
}

int64_t TruncateDayTimeInterval(int32_t AIntervalType, int64_t AValue)
{
    if (!DayTimeTypeValid(AIntervalType))
        return 0;
    // The value without the units below the type's smallest field.
    const int64_t unit = (AIntervalType & HLV_INTERVAL_MSECOND)  ? 1
                         : (AIntervalType & HLV_INTERVAL_SECOND) ? HLV_MSECS_PER_SECOND
                         : (AIntervalType & HLV_INTERVAL_MINUTE) ? HLV_MSECS_PER_MINUTE
                         : (AIntervalType & HLV_INTERVAL_HOUR)   ? HLV_MSECS_PER_HOUR
                                                                 : HLV_MSECS_PER_DAY;
    // Rounds towards zero: -90 minutes as an hour type is -5400000 / 3600000 = -1, so -3600000.
    // Larger fields impose no limit on the value.
    return AValue / unit * unit;
}

int64_t DateToTimeStamp(int32_t ADayNumber, bool AEndOfDay)
{
    // The end of a day is the next midnight less one millisecond. The day number is widened before
    // the arithmetic, since the product does not fit 32 bits.
    return AEndOfDay ? (static_cast<int64_t>(ADayNumber) + 1) * HLV_MSECS_PER_DAY - 1
                     : static_cast<int64_t>(ADayNumber) * HLV_MSECS_PER_DAY;
}

int32_t TimeStampToDate(int64_t ATimeStamp) { return Clamp32(ATimeStamp / HLV_MSECS_PER_DAY); }
int32_t TimeStampToTime(int64_t ATimeStamp) { return static_cast<int32_t>(ATimeStamp % HLV_MSECS_PER_DAY); }

int32_t DateToMonthNumber(int32_t ADayNumber)
{
    const THLVDateParts parts = DecodeDate(ADayNumber);
    // Consecutive months get consecutive numbers across year ends, so subtracting two gives a
    // distance in months; March 2024 is 24288 + 3 - 1 = 24290.
    return parts.Year * 12 + parts.Month - 1;
}

// ---- Normalising ------------------------------------------------------------------------------------------------

void NormalizeTimeParts(THLVTimeParts& AParts)
{
    // Carries run from the smallest field upwards, each quotient joining the next field. The hour
    // is left outside 0 to 23 on purpose of the carry: 23:59:59 with 1000 milliseconds ends as
    // hour 24, and -1 millisecond at midnight as hour -1, 59:59.999.
    int64_t q, r;
    FloorDivMod(AParts.MSecond, 1000, q, r);
    AParts.MSecond = static_cast<int32_t>(r);
    FloorDivMod(AParts.Second + q, 60, q, r);
    AParts.Second = static_cast<int32_t>(r);
    FloorDivMod(AParts.Minute + q, 60, q, r);
    AParts.Minute = static_cast<int32_t>(r);
    AParts.Hour = Clamp32(AParts.Hour + q);
}

void NormalizeDateParts(THLVDateParts& AParts, bool AClampDay)
{
    const TWideDate date = NormalizeWide(AParts.Year, AParts.Month, AParts.Day, AClampDay);
    AParts = {Clamp32(date.Year), date.Month, date.Day};
}

void NormalizeTimeStampParts(THLVTimeStampParts& AParts, bool AClampDay)
{
    THLVTimeParts time{AParts.Hour, AParts.Minute, AParts.Second, AParts.MSecond};
    NormalizeTimeParts(time);
    int64_t days, hour;
    // The surplus hours become whole days before the date is normalised: hour 24 adds a day, hour
    // -1 takes one away and leaves 23.
    FloorDivMod(time.Hour, 24, days, hour);
    const TWideDate date = NormalizeWide(AParts.Year, AParts.Month, static_cast<int64_t>(AParts.Day) + days, AClampDay);
    AParts = {Clamp32(date.Year), date.Month, date.Day, static_cast<int32_t>(hour), time.Minute, time.Second,
              time.MSecond};
}

// ---- Arithmetic ---------------------------------------------------------------------------------------------------

namespace {

// The date moved by whole years and months, its day clamped to the end of the resulting month; 0 outside range.
int32_t MoveDate(int32_t ADate, int64_t AMonths)
{
    // 0 serves as "no date" for both unusable input and a result outside the range, so it passes
    // through repeated moves unchanged.
    if (!InDateRange(ADate))
        return 0;
    const THLVDateParts parts = DecodeDate(ADate);
    // One month after 31 January 2024 is 29 February. Clamping loses the original day, so moving
    // back gives 29 January.
    const TWideDate moved = NormalizeWide(parts.Year, static_cast<int64_t>(parts.Month) + AMonths, parts.Day, true);
    // Checked while the year is still 64 bits wide, before the day number is narrowed.
    if (moved.Year < 1 || moved.Year > HLV_MAX_YEAR)
        return 0;
    return static_cast<int32_t>(DaysFromCivil(moved.Year, moved.Month, moved.Day));
}

int64_t MoveTimeStamp(int64_t ATimeStamp, int64_t AMonths)
{
    const int32_t date = MoveDate(TimeStampToDate(ATimeStamp), AMonths);
    // The time of day is kept as it was. A failed date must return 0 here, or the bare time would
    // look like a result.
    return date == 0 ? 0 : DateToTimeStamp(date) + TimeStampToTime(ATimeStamp);
}

int64_t WrapTime(int64_t AValue)
{
    // Floors to a time of day from 0 to 86399999: -1 becomes the last millisecond of the day
    // before.
    int64_t q, r;
    FloorDivMod(AValue, HLV_MSECS_PER_DAY, q, r);
    return r;
}

int64_t AddToTimeStamp(int64_t ATimeStamp, int64_t AInterval)
{
    // Day 1 at midnight is already one full day of milliseconds, so smaller values hold no date,
    // and 0 is free to mean failure.
    if (ATimeStamp < HLV_MSECS_PER_DAY || ATimeStamp > HLV_MAX_TIMESTAMP)
        return 0;
    int64_t result;
    // The overflow test comes first because the range tests are meaningful only for a sum that
    // fitted.
    if (__builtin_add_overflow(ATimeStamp, AInterval, &result) || result < HLV_MSECS_PER_DAY ||
        result > HLV_MAX_TIMESTAMP)
        return 0;
    return result;
}

} // namespace

int32_t DateAddYearMonth(int32_t ADate, int32_t AInterval, int32_t AIntervalType)
{
    return MoveDate(ADate, TruncateYearMonthInterval(AInterval, AIntervalType));
}

int32_t DateSubYearMonth(int32_t ADate, int32_t AInterval, int32_t AIntervalType)
{
    // Negated in 64 bits, because the smallest 32-bit value has no positive counterpart.
    return MoveDate(ADate, -static_cast<int64_t>(TruncateYearMonthInterval(AInterval, AIntervalType)));
}

int64_t TimeStampAddYearMonth(int32_t AInterval, int32_t AIntervalType, int64_t ATimeStamp)
{
    return MoveTimeStamp(ATimeStamp, TruncateYearMonthInterval(AInterval, AIntervalType));
}

int64_t TimeStampSubYearMonth(int32_t AInterval, int32_t AIntervalType, int64_t ATimeStamp)
{
    return MoveTimeStamp(ATimeStamp, -static_cast<int64_t>(TruncateYearMonthInterval(AInterval, AIntervalType)));
}

int32_t TimeAddDayTime(int32_t ATime, int32_t AIntervalType, int64_t AInterval)
{
    // Both operands are reduced to under a day before adding, so even a huge interval cannot
    // overflow the sum; 23:00 plus 2 hours gives 01:00.
    return static_cast<int32_t>(
        WrapTime(WrapTime(ATime) + WrapTime(TruncateDayTimeInterval(AIntervalType, AInterval))));
}

int32_t TimeSubDayTime(int32_t ATime, int32_t AIntervalType, int64_t AInterval)
{
    // The difference may be negative and the outer wrap brings it back: 01:00 less 2 hours is
    // -3600000, which becomes 82800000, or 23:00.
    return static_cast<int32_t>(
        WrapTime(WrapTime(ATime) - WrapTime(TruncateDayTimeInterval(AIntervalType, AInterval))));
}

int64_t TimeStampAddDayTime(int32_t AIntervalType, int64_t ATimeStamp, int64_t AInterval)
{
    return AddToTimeStamp(ATimeStamp, TruncateDayTimeInterval(AIntervalType, AInterval));
}

int64_t TimeStampSubDayTime(int32_t AIntervalType, int64_t ATimeStamp, int64_t AInterval)
{
    const int64_t interval = TruncateDayTimeInterval(AIntervalType, AInterval);
    // The smallest 64-bit value cannot be negated, so it is answered with 0, like any other result
    // out of range.
    return interval == INT64_MIN ? 0 : AddToTimeStamp(ATimeStamp, -interval);
}

int32_t DateDiffYearMonth(int32_t ALeft, int32_t ARight, int32_t AIntervalType)
{
    // Counts calendar months and ignores the days: 1 February against 31 January is 1 month.
    return TruncateYearMonthInterval(DateToMonthNumber(ALeft) - DateToMonthNumber(ARight), AIntervalType);
}

int64_t DateDiffDayTime(int32_t ALeft, int32_t ARight, int32_t AIntervalType)
{
    return TruncateDayTimeInterval(AIntervalType,
                                   (static_cast<int64_t>(ALeft) - static_cast<int64_t>(ARight)) * HLV_MSECS_PER_DAY);
}

int64_t TimeDiffDayTime(int32_t ALeft, int32_t ARight, int32_t AIntervalType)
{
    return TruncateDayTimeInterval(AIntervalType, static_cast<int64_t>(ALeft) - static_cast<int64_t>(ARight));
}

int64_t TimeStampDiffDayTime(int32_t AIntervalType, int64_t ALeft, int64_t ARight)
{
    int64_t difference;
    if (__builtin_sub_overflow(ALeft, ARight, &difference))
        return 0;
    return TruncateDayTimeInterval(AIntervalType, difference);
}

bool MultiplyYearMonthInterval(int32_t AValue, int32_t AIntervalType, int32_t AFactor, int32_t& AResult)
{
    AResult = 0;
    int32_t product;
    // The value is truncated before multiplying, so a year type with 30 months times 2 gives 48,
    // not 60. AResult stays 0 on failure.
    if (!IsYearMonthIntervalType(AIntervalType) ||
        __builtin_mul_overflow(TruncateYearMonthInterval(AValue, AIntervalType), AFactor, &product))
        return false;
    AResult = TruncateYearMonthInterval(product, AIntervalType);
    return true;
}

bool MultiplyDayTimeInterval(int32_t AIntervalType, int64_t AFactor, int64_t AValue, int64_t& AResult)
{
    AResult = 0;
    int64_t product;
    if (!DayTimeTypeValid(AIntervalType) ||
        __builtin_mul_overflow(TruncateDayTimeInterval(AIntervalType, AValue), AFactor, &product))
        return false;
    AResult = TruncateDayTimeInterval(AIntervalType, product);
    return true;
}

bool DivideYearMonthInterval(int32_t AValue, int32_t AIntervalType, int32_t ADivisor, int32_t& AResult)
{
    AResult = 0;
    const int32_t value = TruncateYearMonthInterval(AValue, AIntervalType);
    // Besides zero, the smallest value divided by -1 must be refused, as its quotient does not
    // fit.
    if (!IsYearMonthIntervalType(AIntervalType) || ADivisor == 0 || (value == INT32_MIN && ADivisor == -1))
        return false;
    // A quotient can fall between two units of the type: 36 months / 2 = 18, which a year type
    // cuts to 12.
    AResult = TruncateYearMonthInterval(value / ADivisor, AIntervalType);
    return true;
}

bool DivideDayTimeInterval(int32_t AIntervalType, int64_t ADivisor, int64_t AValue, int64_t& AResult)
{
    AResult = 0;
    const int64_t value = TruncateDayTimeInterval(AIntervalType, AValue);
    // The same two divisions are excluded as for year-month intervals, here at the 64-bit limit.
    if (!DayTimeTypeValid(AIntervalType) || ADivisor == 0 || (value == INT64_MIN && ADivisor == -1))
        return false;
    AResult = TruncateDayTimeInterval(AIntervalType, value / ADivisor);
    return true;
}

// ---- Calendar and clock -------------------------------------------------------------------------------------------

namespace {

void CurrentParts(bool AUTC, THLVTimeStampParts& AParts)
{
    // Seconds and milliseconds come from one clock reading, so the parts belong to the same
    // instant.
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct tm fields;
    const time_t seconds = now.tv_sec;
    if (AUTC)
        gmtime_r(&seconds, &fields);
    else
        localtime_r(&seconds, &fields);
    // The C library counts years from 1900 and months from 0. A leap second (60) is reported as
    // 59, since EncodeTime refuses 60 and the caller would get 0.
    AParts = {fields.tm_year + 1900,
              fields.tm_mon + 1,
              fields.tm_mday,
              fields.tm_hour,
              fields.tm_min,
              fields.tm_sec > 59 ? 59 : fields.tm_sec,
              static_cast<int32_t>(now.tv_usec / 1000)};
}

} // namespace

int32_t GetCurrentDate(bool AUTC)
{
    THLVTimeStampParts parts;
    CurrentParts(AUTC, parts);
    int32_t date;
    EncodeDate({parts.Year, parts.Month, parts.Day}, false, date);
    return date;
}

int32_t GetCurrentTime(bool AUTC)
{
    THLVTimeStampParts parts;
    CurrentParts(AUTC, parts);
    int32_t time;
    EncodeTime({parts.Hour, parts.Minute, parts.Second, parts.MSecond}, time);
    return time;
}

int64_t GetCurrentTimeStamp(bool AUTC)
{
    THLVTimeStampParts parts;
    // Date and time are taken together; separate calls to GetCurrentDate and GetCurrentTime could
    // fall on either side of midnight.
    CurrentParts(AUTC, parts);
    int64_t timeStamp;
    EncodeTimeStamp(parts, false, timeStamp);
    return timeStamp;
}

int32_t GetCurrentYear() { return DecodeDate(GetCurrentDate(false)).Year; }

int32_t DayOfWeekOfDate(int32_t ADayNumber)
{
    int64_t q, r;
    // Day 1 is a Monday, so Monday is 1 and Sunday 7. Day 730120 (2000-01-01) gives 730119 mod 7 =
    // 5, hence 6, a Saturday.
    FloorDivMod(static_cast<int64_t>(ADayNumber) - 1, 7, q, r);
    return static_cast<int32_t>(r) + 1;
}

int32_t DayOfYearOfDate(int32_t ADayNumber)
{
    const THLVDateParts parts = DecodeDate(ADayNumber);
    return ADayNumber - static_cast<int32_t>(DaysFromCivil(parts.Year, 1, 1)) + 1;
}

int32_t WeekOneStartDate(int32_t AYear)
{
    const int64_t january1 = DaysFromCivil(AYear, 1, 1);
    int64_t monday = january1;
    while (DayOfWeekOfDate(static_cast<int32_t>(monday)) != 1)
        ++monday;
    // Week one is the Monday-based week with at least four days in the year. In 2020 the first
    // Monday is 6 January, past the 4th, so the week starts on 30 December 2019; in 2021 it is the
    // 4th itself and stays.
    if (monday > january1 + 3)
        monday -= 7;
    return static_cast<int32_t>(monday);
}

int32_t WeekOfYearOfDate(int32_t ADayNumber)
{
    const int32_t year = DecodeDate(ADayNumber).Year;
    const int32_t start = WeekOneStartDate(year);
    const int32_t previous = WeekOneStartDate(year - 1);
    const int32_t next = WeekOneStartDate(year + 1);
    int32_t n;
    // Days near New Year can belong to a week of the neighbouring year. 2021-01-01 lies before
    // that year's start on 4 January, so it counts from 30 December 2019: n is 369, which rounds
    // up to week 53.
    if (ADayNumber >= next)
        n = ADayNumber - next + 1;
    else if (ADayNumber < start)
        n = ADayNumber - previous + 1;
    else
        n = ADayNumber - start + 1;
    return n / 7 + (n % 7 != 0 ? 1 : 0);
}

int32_t EndOfMonthDate(int32_t ADayNumber)
{
    const THLVDateParts parts = DecodeDate(ADayNumber);
    if (parts.Year == 0)
        return 0;
    return static_cast<int32_t>(DaysFromCivil(parts.Year, parts.Month, MonthLength(parts.Year, parts.Month)));
}

bool IsNthWeekdayOfMonth(int32_t ADayNumber, int32_t AWhich, int32_t ADayOfWeek)
{
    if (AWhich < 1 || AWhich > 5 || ADayOfWeek < 1 || ADayOfWeek > 7 || DayOfWeekOfDate(ADayNumber) != ADayOfWeek)
        return false;
    const THLVDateParts parts = DecodeDate(ADayNumber);
    // 5 means the last such weekday, not the fifth: in a 31-day month it matches from the 25th on.
    // A fourth weekday that is also the last matches both 4 and 5.
    if (AWhich == 5)
        return parts.Day + 7 > MonthLength(parts.Year, parts.Month);
    return (parts.Day - 1) / 7 + 1 == AWhich;
}

void ReplaceTimePart(int32_t& ATime, int32_t AMSecond)
{
    THLVTimeParts parts = DecodeTime(ATime);
    parts.MSecond = AMSecond;
    // A millisecond outside 0 to 999 makes EncodeTime fail, which sets ATime to 0 and does not
    // keep the old time.
    EncodeTime(parts, ATime);
}

// Partial seconds are dropped towards zero, so 1999 milliseconds count as 1; the result is
// negative when AFinish is earlier.
int64_t TimeStampDiffSeconds(int64_t AStart, int64_t AFinish) { return (AFinish - AStart) / 1000; }

// ---- The platform's date-time -------------------------------------------------------------------------------------

int64_t DateTimeToTimeStampValue(double ADateTime)
{
    // Well beyond every valid date either way; what lies further is no date of any calendar the engine keeps.
    constexpr double limit = 4.0e7;
    // NaN needs its own test, as it compares false with the limit. The limit also keeps the
    // product below under 3.5e15, where a double still holds whole milliseconds exactly.
    if (!std::isfinite(ADateTime) || std::fabs(ADateTime) > limit)
        throw EConvertError(u"Invalid date-time value %s", {FloatToInvariantStr(ADateTime)});
    const auto m = static_cast<int64_t>(std::nearbyint(ADateTime * static_cast<double>(HLV_MSECS_PER_DAY)));
    const int64_t magnitude = m < 0 ? -m : m;
    const int64_t days = magnitude / HLV_MSECS_PER_DAY;
    // The sign applies to the day alone and the fraction runs forward from midnight: -1.25 is one
    // day before day zero at 06:00, not 18:00. Plain floor division would give the wrong time.
    const int64_t day = HLV_DATETIME_DELTA + (m < 0 ? -days : days);
    return day * HLV_MSECS_PER_DAY + magnitude % HLV_MSECS_PER_DAY;
}

int32_t DateTimeToDateValue(double ADateTime) { return TimeStampToDate(DateTimeToTimeStampValue(ADateTime)); }

int32_t DateTimeToTimeValue(double ADateTime) { return TimeStampToTime(DateTimeToTimeStampValue(ADateTime)); }

namespace {

double PartsToDateTime(int64_t ADayNumber, int64_t ATime)
{
    if (ADayNumber <= 0 || ATime < 0 || ATime >= HLV_MSECS_PER_DAY)
        throw EConvertError(u"Invalid date or time (day %s, time %s)", {IntToStr(ADayNumber), IntToStr(ATime)});
    const int64_t p = (ADayNumber - HLV_DATETIME_DELTA) * HLV_MSECS_PER_DAY;
    // Mirrors DateTimeToTimeStampValue: before day zero the time is subtracted, so the day before
    // at 06:00 gives -1.25.
    const int64_t m = p >= 0 ? p + ATime : p - ATime;
    return static_cast<double>(m) / static_cast<double>(HLV_MSECS_PER_DAY);
}

} // namespace

double TimeStampValueToDateTime(int64_t ATimeStamp)
{
    int64_t day = ATimeStamp / HLV_MSECS_PER_DAY;
    // A value under one day is a time without a date; placing it on day zero makes the result a
    // plain fraction, so 06:00 gives 0.25.
    if (day == 0)
        day = HLV_DATETIME_DELTA;
    return PartsToDateTime(day, ATimeStamp % HLV_MSECS_PER_DAY);
}

double DateValueToDateTime(int32_t ADayNumber) { return PartsToDateTime(ADayNumber, 0); }

double TimeValueToDateTime(int32_t ATime) { return PartsToDateTime(HLV_DATETIME_DELTA, ATime); }

} // namespace hlv
