// Dates, times, timestamps and intervals as text: the engine's fixed forms (yyyy-mm-dd, hh:mm[:ss[.zzz]] with an
// optional AM/PM, interval fields such as "1 05:30"), used by typed values and SQL literals, and the forms under a
// user's format string, compiled into a date and a time format record. Parsers answer false for text that does
// not fit (their output 0); only the format compilers raise (code 1400).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "hlv/common/hlvcommon.h"

namespace hlv {

// ---- Fixed forms --------------------------------------------------------------------------------------------------

// The year zero-padded to at least 4 digits, "-", month and day of 2 digits.
String DateToText(int32_t ADate);
// Trimmed; year "-" month "-" day, each digits only; the date must exist.
bool TextToDate(std::u16string_view AText, int32_t& ADate);
// hh:mm, then ":ss" when seconds or milliseconds are not 0 and ".zzz" when milliseconds are not 0; without
// AMilitaryTime the hour runs 1-12 and " AM" or " PM" follows.
String TimeToText(int32_t ATime, bool AMilitaryTime);
// Trimmed; h[:m[:s[.z]]] with an optional " AM" or " PM" (any case); empty fields count as 0 and the millisecond
// field is a count ("5" is 5 milliseconds).
bool TextToTime(std::u16string_view AText, int32_t& ATime);
String TimestampToText(int64_t ATimestamp, bool AMilitaryTime);
// A date, then optionally one space and a time (midnight without one).
bool TextToTimestamp(std::u16string_view AText, int64_t& ATimestamp);

// Interval texts by kind (the interval type): the first field carries the sign, every further field is written
// unsigned and padded to 2 digits (milliseconds 3; the hours after the days are not padded). A negative value whose
// first field is 0 is written with "-" ("-0:30"), and a text that begins with "-" is negative whatever its first
// field. Further fields are not range-checked when read. Any other kind writes the empty text and reads nothing.
String YearMonthIntervalToText(int32_t AValue, int32_t AKind);
bool TextToYearMonthInterval(std::u16string_view AText, int32_t AKind, int32_t& AValue);
String DayTimeIntervalToText(int64_t AValue, int32_t AKind);
bool TextToDayTimeInterval(std::u16string_view AText, int32_t AKind, int64_t& AValue);

bool IsDateText(std::u16string_view AText);
bool IsTimeText(std::u16string_view AText);
bool IsTimestampText(std::u16string_view AText);
bool IsYearMonthIntervalText(std::u16string_view AText, int32_t AKind);
bool IsDayTimeIntervalText(std::u16string_view AText, int32_t AKind);

// ---- Formatted forms --------------------------------------------------------------------------------------------

// A compiled date format: the upper-cased letter runs (Y, M, D) in their order, and the format string with each
// run replaced by "%" and its letter (literal characters kept).
struct THLVDateFormat {
    std::array<String, 3> Components;
    String FormatString;
    bool ContainsDelimiters = false;
};

// A compiled time format: runs of H, M (minute), S, Z (milliseconds) and N (the AM/PM marker).
struct THLVTimeFormat {
    std::array<String, 5> Components;
    String FormatString;
    String AM;
    String PM;
    bool ContainsDelimiters = false;
};

// Raise code 1400 "Error in the format string %s (%s)" for a bad format string.
void ParseDateFormat(std::u16string_view AFormatString, THLVDateFormat& ADateFormat);
void ParseTimeFormat(std::u16string_view AFormatString, std::u16string_view AAMText, std::u16string_view APMText,
                     THLVTimeFormat& ATimeFormat);
[[noreturn]] void RaiseFormatStringError(std::u16string_view AFormatString, std::u16string_view ADetail);

// Literal characters must match exactly; a field reads all its digits when the format has delimiters, else at most
// as many as its letters. A two-digit year lies in the 100 years from 50 years before the current one. Text after
// the end of the format is ignored.
bool TextToDateWithFormat(std::u16string_view AText, const THLVDateFormat& ADateFormat, int32_t& ADate);
bool TextToTimeWithFormat(std::u16string_view AText, const THLVTimeFormat& ATimeFormat, int32_t& ATime);
// The date before the first space, the time after it.
bool TextToTimestampWithFormat(std::u16string_view AText, const THLVDateFormat& ADateFormat,
                               const THLVTimeFormat& ATimeFormat, int64_t& ATimestamp);
String DateToTextWithFormat(int32_t ADate, const THLVDateFormat& ADateFormat);
String TimeToTextWithFormat(int32_t ATime, const THLVTimeFormat& ATimeFormat);
// The date text, one space, the time text.
String TimestampToTextWithFormat(int64_t ATimestamp, const THLVDateFormat& ADateFormat,
                                 const THLVTimeFormat& ATimeFormat);

} // namespace hlv
