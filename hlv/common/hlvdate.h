// The engine's calendar: dates, times, timestamps and intervals as plain integers, split into fields and built
// again, carried and borrowed, added and subtracted, scaled, and converted to and from the platform's floating
// date-time. Day 1 is 0001-01-01 (proleptic Gregorian, a Monday), the last valid day 36,524,250 (100000-12-31); a
// time is milliseconds since midnight; a timestamp is day x 86,400,000 + time; a year-month interval counts
// months, a day-time interval milliseconds. Nothing here raises an engine error: building routines answer false and
// a 0 value, and only the conversions to the platform's date-time raise EConvertError.
#pragma once

#include <cstdint>

namespace hlv {

constexpr int64_t HLV_MSECS_PER_DAY = 86400000;
constexpr int64_t HLV_MSECS_PER_HOUR = 3600000;
constexpr int64_t HLV_MSECS_PER_MINUTE = 60000;
constexpr int64_t HLV_MSECS_PER_SECOND = 1000;
constexpr int32_t HLV_MIN_DATE = 1;
constexpr int32_t HLV_MAX_DATE = 36524250;
constexpr int32_t HLV_MAX_YEAR = 100000;
constexpr int32_t HLV_MAX_TIME = 86399999;
constexpr int64_t HLV_MAX_TIMESTAMP = (static_cast<int64_t>(HLV_MAX_DATE) + 1) * HLV_MSECS_PER_DAY - 1;
// The day number of the platform's date-time 0 (1899-12-30).
constexpr int32_t HLV_DATETIME_DELTA = 693594;

// Interval types (the subtypes of the two interval data types). Year-month: month, year, year to month.
// Day-time: a contiguous run of the field bits 128 day, 64 hour, 32 minute, 16 second, 8 millisecond.
constexpr int32_t HLV_INTERVAL_MONTH = 2;
constexpr int32_t HLV_INTERVAL_YEAR = 4;
constexpr int32_t HLV_INTERVAL_YEAR_TO_MONTH = 6;
constexpr int32_t HLV_INTERVAL_MSECOND = 8;
constexpr int32_t HLV_INTERVAL_SECOND = 16;
constexpr int32_t HLV_INTERVAL_SECOND_TO_MSECOND = 24;
constexpr int32_t HLV_INTERVAL_MINUTE = 32;
constexpr int32_t HLV_INTERVAL_MINUTE_TO_SECOND = 48;
constexpr int32_t HLV_INTERVAL_MINUTE_TO_MSECOND = 56;
constexpr int32_t HLV_INTERVAL_HOUR = 64;
constexpr int32_t HLV_INTERVAL_HOUR_TO_MINUTE = 96;
constexpr int32_t HLV_INTERVAL_HOUR_TO_SECOND = 112;
constexpr int32_t HLV_INTERVAL_HOUR_TO_MSECOND = 120;
constexpr int32_t HLV_INTERVAL_DAY = 128;
constexpr int32_t HLV_INTERVAL_DAY_TO_HOUR = 192;
constexpr int32_t HLV_INTERVAL_DAY_TO_MINUTE = 224;
constexpr int32_t HLV_INTERVAL_DAY_TO_SECOND = 240;
constexpr int32_t HLV_INTERVAL_DAY_TO_MSECOND = 248;

bool IsYearMonthIntervalType(int32_t AIntervalType);
bool IsDayTimeIntervalType(int32_t AIntervalType);

// ---- Part records (signed fields; working values only) -------------------------------------------------------------

struct THLVDateParts {
    int32_t Year = 0;
    int32_t Month = 0;
    int32_t Day = 0;
};

struct THLVTimeParts {
    int32_t Hour = 0;
    int32_t Minute = 0;
    int32_t Second = 0;
    int32_t MSecond = 0;
};

struct THLVTimeStampParts {
    int32_t Year = 0;
    int32_t Month = 0;
    int32_t Day = 0;
    int32_t Hour = 0;
    int32_t Minute = 0;
    int32_t Second = 0;
    int32_t MSecond = 0;
};

struct THLVYearMonthParts {
    int32_t Years = 0;
    int32_t Months = 0;
};

struct THLVDayTimeParts {
    int32_t Days = 0;
    int64_t Hours = 0;
    int64_t Minutes = 0;
    int64_t Seconds = 0;
    int64_t MSeconds = 0;
};

bool YearIsLeap(int32_t AYear);
// 28 to 31; 0 for a month outside 1-12.
int32_t DaysInMonth(int32_t AYear, int32_t AMonth);

// ---- Splitting and building -----------------------------------------------------------------------------------------

// All zero for a day number of 0 or less; day numbers past the last valid day decode as 100000-12-31.
THLVDateParts DecodeDate(int32_t ADayNumber);
// The hour is not reduced modulo 24.
THLVTimeParts DecodeTime(int32_t ATime);
THLVTimeStampParts DecodeTimeStamp(int64_t ATimeStamp);
// Month: (0, months); year: (months div 12, 0); year to month: both; any other type: all zero.
THLVYearMonthParts DecodeYearMonthInterval(int32_t AValue, int32_t AIntervalType);
// The largest field of the type takes the whole quotient, each further field the remainder of the one above
// divided by its unit; fields outside the type are 0 (an invalid type gives all zero).
THLVDayTimeParts DecodeDayTimeInterval(int32_t AIntervalType, int64_t AValue);

// False (and 0) unless Day >= 1, 1 <= Month <= 12 and 1 <= Year <= 100000; a day past the month's end fails unless
// AClampDay, which takes the month's last day.
bool EncodeDate(const THLVDateParts& AParts, bool AClampDay, int32_t& ADayNumber);
// False (and 0) unless Hour 0-23, Minute and Second 0-59, MSecond 0-999.
bool EncodeTime(const THLVTimeParts& AParts, int32_t& ATime);
bool EncodeTimeStamp(const THLVTimeStampParts& AParts, bool AClampDay, int64_t& ATimeStamp);
int32_t EncodeYearMonthInterval(const THLVYearMonthParts& AParts);
int64_t EncodeDayTimeInterval(const THLVDayTimeParts& AParts);
// A value cut to the fields of its type (decoded and encoded again).
int32_t TruncateYearMonthInterval(int32_t AValue, int32_t AIntervalType);
int64_t TruncateDayTimeInterval(int32_t AIntervalType, int64_t AValue);

// With AEndOfDay the last millisecond of the day.
int64_t DateToTimeStamp(int32_t ADayNumber, bool AEndOfDay = false);
int32_t TimeStampToDate(int64_t ATimeStamp);
int32_t TimeStampToTime(int64_t ATimeStamp);
// Year x 12 + Month - 1.
int32_t DateToMonthNumber(int32_t ADayNumber);

// Brings every field into its range by borrowing from and carrying into the next larger one (negative fields
// borrow first, smallest first; then too large ones carry). A day past the month's end carries into the next month,
// or with AClampDay becomes the month's last day. NormalizeTimeParts leaves the hour unbounded.
void NormalizeDateParts(THLVDateParts& AParts, bool AClampDay);
void NormalizeTimeParts(THLVTimeParts& AParts);
void NormalizeTimeStampParts(THLVTimeStampParts& AParts, bool AClampDay);

// ---- Arithmetic of the SQL operators (operands in SQL order) -------------------------------------------------------
// A year-month interval moves the date by its fields and clamps the day to the end of the resulting month; a
// result outside the valid dates is 0. A day-time interval counts only the fields of its type.

int32_t DateAddYearMonth(int32_t ADate, int32_t AInterval, int32_t AIntervalType);
int32_t DateSubYearMonth(int32_t ADate, int32_t AInterval, int32_t AIntervalType);
int64_t TimeStampAddYearMonth(int32_t AInterval, int32_t AIntervalType, int64_t ATimeStamp);
int64_t TimeStampSubYearMonth(int32_t AInterval, int32_t AIntervalType, int64_t ATimeStamp);
// A time plus or minus a day-time interval wraps around midnight (modulo 24 hours).
int32_t TimeAddDayTime(int32_t ATime, int32_t AIntervalType, int64_t AInterval);
int32_t TimeSubDayTime(int32_t ATime, int32_t AIntervalType, int64_t AInterval);
// Days carry through month ends; a bare time (day 0) or a result outside the valid timestamps gives 0. A date plus
// a day-time interval is DateToTimeStamp of the date plus the interval.
int64_t TimeStampAddDayTime(int32_t AIntervalType, int64_t ATimeStamp, int64_t AInterval);
int64_t TimeStampSubDayTime(int32_t AIntervalType, int64_t ATimeStamp, int64_t AInterval);
// Left - Right, cut to the interval type; year-month differences count calendar months (days do not matter).
int32_t DateDiffYearMonth(int32_t ALeft, int32_t ARight, int32_t AIntervalType);
int64_t DateDiffDayTime(int32_t ALeft, int32_t ARight, int32_t AIntervalType);
int64_t TimeDiffDayTime(int32_t ALeft, int32_t ARight, int32_t AIntervalType);
int64_t TimeStampDiffDayTime(int32_t AIntervalType, int64_t ALeft, int64_t ARight);
// An interval (cut to its type) scaled by an integer and cut to its type again; division truncates. False when
// there is no result: a divisor of 0 (the evaluator's NULL) or a product or quotient beyond the value's range.
bool MultiplyYearMonthInterval(int32_t AValue, int32_t AIntervalType, int32_t AFactor, int32_t& AResult);
bool MultiplyDayTimeInterval(int32_t AIntervalType, int64_t AFactor, int64_t AValue, int64_t& AResult);
bool DivideYearMonthInterval(int32_t AValue, int32_t AIntervalType, int32_t ADivisor, int32_t& AResult);
bool DivideDayTimeInterval(int32_t AIntervalType, int64_t ADivisor, int64_t AValue, int64_t& AResult);

// ---- Calendar and clock -------------------------------------------------------------------------------------------

// The current date and time, local unless AUTC.
int32_t GetCurrentDate(bool AUTC = false);
int32_t GetCurrentTime(bool AUTC = false);
int64_t GetCurrentTimeStamp(bool AUTC = false);
int32_t GetCurrentYear();
// 1 = Monday .. 7 = Sunday.
int32_t DayOfWeekOfDate(int32_t ADayNumber);
int32_t DayOfYearOfDate(int32_t ADayNumber);
// The Monday on or before 4 January of the year.
int32_t WeekOneStartDate(int32_t AYear);
// The ISO 8601 week number.
int32_t WeekOfYearOfDate(int32_t ADayNumber);
int32_t EndOfMonthDate(int32_t ADayNumber);
// AWhich 1-4: the first to fourth ADayOfWeek (1 = Monday) of the date's month, 5 its last; false for others.
bool IsNthWeekdayOfMonth(int32_t ADayNumber, int32_t AWhich, int32_t ADayOfWeek);
// The time with its millisecond part replaced (0 when AMSecond is outside 0-999).
void ReplaceTimePart(int32_t& ATime, int32_t AMSecond);
// Whole seconds from AStart to AFinish.
int64_t TimeStampDiffSeconds(int64_t AStart, int64_t AFinish);

// ---- The platform's floating date-time (days since 1899-12-30, the fraction the time of day) ---------------------

// Rounded to the nearest millisecond (ties to even); a value that is no number or lies beyond the timestamp range
// raises EConvertError.
int64_t DateTimeToTimeStampValue(double ADateTime);
int32_t DateTimeToDateValue(double ADateTime);
int32_t DateTimeToTimeValue(double ADateTime);
// Day number 0 stands for the date-time's zero date. A day number below 1 or a time outside the day raises
// EConvertError.
double TimeStampValueToDateTime(int64_t ATimeStamp);
double DateValueToDateTime(int32_t ADayNumber);
double TimeValueToDateTime(int32_t ATime);

} // namespace hlv
