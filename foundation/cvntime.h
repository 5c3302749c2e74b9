// Time stamps (Int64 milliseconds since 1970 UTC) and date-times (days since 1899-12-30), local time through the OS
// time zone, HTTP dates, header parameters, and the Base64 and quoted-printable encodings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/cvnstring.h"

// The system's one representation of a moment: milliseconds since 1970-01-01 00:00:00, normally UTC.
using TCVNDateTime = int64_t;

constexpr int64_t MillisecondsPerDay = 86400000;
// Day 25569 of the date-time scale is 1970-01-01.
constexpr double UnixDateDelta = 25569.0;

// ---- Names (English, never localised) -------------------------------------------------------------------------------

// Index 0 is Sunday, as for DayOfWeek.
extern const char16_t* const ShortDayNames[7];
extern const char16_t* const LongDayNames[7];
// Index 0 is January.
extern const char16_t* const ShortMonthNames[12];
extern const char16_t* const LongMonthNames[12];

// ---- Time stamps and date-times ---------------------------------------------------------------------------------------

// round((x - 25569) x 86,400,000), halves to even. A value that is not finite or whose time stamp does not fit an
// Int64 raises EConvertError.
TCVNDateTime DateTimeToMilliseconds(double ADateTime);
double MillisecondsToDateTime(TCVNDateTime AMilliseconds);

// The current UTC instant, read from the system clock; with ALocal the local wall-clock reading as if it were UTC.
TCVNDateTime NowMilliseconds(bool ALocal = false);
// Today's local date at midnight, without zone conversion.
TCVNDateTime TodayMilliseconds();
// The current local time of day as a date-time of day 0 (1899-12-30): a negative time stamp.
TCVNDateTime TimeOfDayMilliseconds();

// Local time of the OS time zone (TZ). A local time that occurs twice (the hour repeated when the clocks go back)
// counts as daylight-saving time; one that does not exist (the hour skipped when they go forward) is first moved 60
// minutes later.
double LocalToUTC(double ADateTime);
double UTCToLocal(double ADateTime);
TCVNDateTime LocalToUTCMilliseconds(TCVNDateTime ALocal);
TCVNDateTime UTCToLocalMilliseconds(TCVNDateTime AUTC);
// The zone's offset at the local date-time (read as LocalToUTC reads it): local minus UTC in whole minutes, seconds
// dropped, positive east of Greenwich.
int GetUTCOffsetMinutes(double ADateTime);

// ---- Calendar -------------------------------------------------------------------------------------------------------

// Proleptic Gregorian calendar, years 1 to 9999. The Try forms answer false for an impossible date or time.
bool TryEncodeDate(int AYear, int AMonth, int ADay, double& ADate);
bool TryEncodeTime(int AHour, int AMinute, int ASecond, int AMillisecond, double& ATime);
// Raise EConvertError "Invalid argument to date encode" / "Invalid argument to time encode".
double EncodeDate(int AYear, int AMonth, int ADay);
double EncodeTime(int AHour, int AMinute, int ASecond, int AMillisecond);
// Components of a date-time, taken at millisecond resolution.
void DecodeDateTime(double ADateTime, int& AYear, int& AMonth, int& ADay, int& AHour, int& AMinute, int& ASecond,
                    int& AMillisecond);
// The same for a time stamp (no zone conversion).
void DecodeMilliseconds(TCVNDateTime AValue, int& AYear, int& AMonth, int& ADay, int& AHour, int& AMinute,
                        int& ASecond, int& AMillisecond);
// 0 Sunday .. 6 Saturday.
int DayOfWeekMilliseconds(TCVNDateTime AValue);
bool IsLeapYear(int AYear);
int DaysInMonth(int AYear, int AMonth);

// ---- ISO 8601 ------------------------------------------------------------------------------------------------------

// "1970-01-01T00:00:00.000Z": the UTC time stamp with milliseconds. Years outside 0..9999 take the expanded form of
// a sign and at least six digits ("+010000-01-01T00:00:00.000Z"), as JavaScript writes them.
String FormatISO8601Milliseconds(TCVNDateTime AUTC);
// Reads the extended form: "YYYY-MM-DD" (or a sign and 4 to 9 year digits), optionally followed by "T" (or a blank),
// "hh:mm", optional ":ss", an optional fraction (after "." or ","; digits beyond milliseconds are dropped) and an
// optional zone ("Z", "+hh:mm", "+hhmm" or "+hh", or with "-"). A text without zone is taken as UTC. Answers false
// on anything else, including impossible dates and times.
bool TryParseISO8601Milliseconds(std::u16string_view AText, TCVNDateTime& AUTC);

// ---- HTTP dates and header parameters -------------------------------------------------------------------------------

// "Sun, 06 Nov 1994 08:49:37 GMT" of a local date-time (converted with LocalToUTC); milliseconds are dropped.
String FormatHTTPDate(double ALocalDateTime);
// The same form of a UTC time stamp, without any zone conversion.
String FormatHTTPDateMilliseconds(TCVNDateTime AUTC);
// The date-time (GMT, as written) of an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT") or of the RFC 850 form with
// dashes ("Sunday, 06-Nov-94 08:49:37 GMT", the year taken literally). Raises EConvertError on any deviation.
double ParseHTTPDate(std::u16string_view AText);
// The value of the parameter AName of a header value such as a content type or disposition; empty when absent.
// The name matches without regard to case, and only where a parameter can begin (the start, after ";" or after a
// blank, outside quotes), so "name" is not found inside "filename". The value keeps its letter case; a quoted value
// runs to its closing quote and loses the quotes.
String ExtractHeaderParameter(std::u16string_view AName, std::u16string_view AHeaderValue);

// ---- Base64 (RFC 4648 alphabet, "=" padding, no line breaks) --------------------------------------------------------

String Base64EncodeBytes(const void* AData, size_t ASize);
String Base64EncodeBytes(const TBytes& ABytes);
// The text must be a whole number of 4-character groups of the alphabet, with "=" padding (one or two) only at the
// end of the last group; anything else raises EConvertError. Blanks and line breaks are not allowed.
TBytes Base64DecodeBytes(std::u16string_view AText);
TBytes Base64DecodeBytes(std::string_view AText);
// Base64 of the text's UTF-8 bytes, and back (invalid UTF-8 in the decoded bytes becomes U+FFFD).
String Base64EncodeText(std::u16string_view AText);
String Base64DecodeText(std::u16string_view AText);

// ---- Quoted-printable (RFC 2045, lines of at most 76 characters) ----------------------------------------------------

String QuotedPrintableEncode(std::u16string_view AText);
String QuotedPrintableEncodeBytes(const TBytes& ABytes);
String QuotedPrintableEncodeBytes(const void* AData, size_t ASize);
