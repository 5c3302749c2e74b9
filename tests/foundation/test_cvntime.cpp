// Time stamps, local time around daylight-saving changes, HTTP dates, header parameters, Base64, quoted-printable.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "foundation/cvnexception.h"
#include "foundation/cvntime.h"

namespace {

// Milliseconds of a calendar moment, without zone conversion.
TCVNDateTime MS(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond = 0, int AMillisecond = 0)
{
    // The two encoders return days and a fraction of a day, so their sum is one date-time. No zone
    // is consulted, which lets the zone tests use the same helper for both local and UTC readings,
    // whatever zone is pinned.
    return DateTimeToMilliseconds(EncodeDate(AYear, AMonth, ADay) + EncodeTime(AHour, AMinute, ASecond, AMillisecond));
}

String Text(const char* AText) { return ASCIIToString(AText); }

// Pins the process time zone for one test and restores the previous setting afterwards.
class CVNTimeZone : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The value is copied into a string because the pointer from getenv may go stale once
        // setenv runs. FSaved stays empty when TZ was not set at all, which differs from TZ being
        // set to an empty text.
        if (const char* tz = std::getenv("TZ"))
            FSaved = tz;
    }
    void TearDown() override
    {
        // A variable that was absent must be removed again, not set to something, so that later
        // tests in the same process see the environment they started with.
        if (FSaved)
            setenv("TZ", FSaved->c_str(), 1);
        else
            unsetenv("TZ");
        // The C library caches its zone rules, and tzset makes it read the restored TZ. Without it
        // a later test could still convert with the zone pinned here.
        tzset();
    }
    static void Use(const char* AZone)
    {
        setenv("TZ", AZone, 1);
        // Changing the environment alone need not affect conversions already set up, so the rules
        // are reloaded at once. Call Use before any local conversion; a test may call it several
        // times to switch zones.
        tzset();
    }

private:
    std::optional<std::string> FSaved;
};

// Runs the action and returns the text of the EConvertError it throws, or a marker when it throws
// nothing, so one comparison checks both that it fails and why. Any other exception type passes
// through and fails the test.
template <class F> std::string ErrorOf(F AAction)
{
    try {
        AAction();
    } catch (const EConvertError& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace

TEST(CVNTime, TimeStampsAndCalendar)
{
    // Day 25569 is 1970-01-01 when days are counted from 1899-12-30, so it maps to stamp 0. One
    // and a half days later gives 1.5 * 86400000 = 129600000.
    EXPECT_EQ(DateTimeToMilliseconds(25569.0), 0);
    EXPECT_EQ(DateTimeToMilliseconds(25570.5), 129600000);
    EXPECT_DOUBLE_EQ(MillisecondsToDateTime(129600000), 25570.5);
    // A bare time has date part zero, so its stamp lies 25569 days before 1970: -25569 * 86400000
    // = -2209161600000.
    EXPECT_EQ(DateTimeToMilliseconds(EncodeTime(0, 0, 0, 0)), -2209161600000);
    EXPECT_EQ(MS(2023, 11, 14, 22, 13, 20, 123), 1700000000123);
    EXPECT_EQ(MS(1, 1, 1, 0, 0), -62135596800000);
    EXPECT_EQ(DayOfWeekMilliseconds(0), 4); // Thursday
    // One millisecond before 1970 belongs to Wednesday. Division that rounds towards zero would
    // put it in day 0 and answer Thursday.
    EXPECT_EQ(DayOfWeekMilliseconds(-1), 3);

    int y, m, d, h, n, s, ms;
    // A negative stamp has to borrow through every field: -1 is the last millisecond of 1969, not
    // a negative time on 1 January 1970.
    DecodeMilliseconds(-1, y, m, d, h, n, s, ms);
    EXPECT_EQ((std::vector<int>{y, m, d, h, n, s, ms}), (std::vector<int>{1969, 12, 31, 23, 59, 59, 999}));
    // The time is held as a fraction of a day in floating point, so the 250 milliseconds come back
    // exactly only if decoding rounds and does not cut off.
    DecodeDateTime(EncodeDate(2024, 2, 29) + EncodeTime(13, 5, 7, 250), y, m, d, h, n, s, ms);
    EXPECT_EQ((std::vector<int>{y, m, d, h, n, s, ms}), (std::vector<int>{2024, 2, 29, 13, 5, 7, 250}));

    EXPECT_EQ(ErrorOf([] { EncodeDate(2023, 2, 29); }), "Invalid argument to date encode");
    EXPECT_EQ(ErrorOf([] { EncodeDate(0, 1, 1); }), "Invalid argument to date encode");
    EXPECT_EQ(ErrorOf([] { EncodeTime(24, 0, 0, 0); }), "Invalid argument to time encode");
    // A date-time whose time stamp does not fit an Int64 is refused instead of overflowing.
    EXPECT_THROW(DateTimeToMilliseconds(1e300), EConvertError);
    // NaN compares false with everything, so a check that only asks whether the value is too small
    // or too large would let it through.
    EXPECT_THROW(DateTimeToMilliseconds(std::nan("")), EConvertError);
}

TEST_F(CVNTimeZone, BerlinSpringForward)
{
    Use("Europe/Berlin");
    // 2024-03-31: at 02:00 CET the clocks jump to 03:00 CEST (01:00 UTC).
    EXPECT_EQ(LocalToUTCMilliseconds(MS(2024, 3, 31, 1, 59, 59, 999)), MS(2024, 3, 31, 0, 59, 59, 999));
    EXPECT_EQ(LocalToUTCMilliseconds(MS(2024, 3, 31, 3, 0)), MS(2024, 3, 31, 1, 0));
    // 02:30 does not exist: it is moved 60 minutes later, to 03:30 CEST.
    EXPECT_EQ(LocalToUTCMilliseconds(MS(2024, 3, 31, 2, 30)), MS(2024, 3, 31, 1, 30));
    // 02:00 is the first reading inside the gap. It moves to 03:00 CEST, so local 02:00 and 03:00
    // both give 01:00 UTC.
    EXPECT_EQ(LocalToUTCMilliseconds(MS(2024, 3, 31, 2, 0)), MS(2024, 3, 31, 1, 0));

    EXPECT_EQ(UTCToLocalMilliseconds(MS(2024, 3, 31, 0, 59, 59, 999)), MS(2024, 3, 31, 1, 59, 59, 999));
    // One millisecond after the previous UTC instant the local reading has moved on by an hour and
    // a millisecond, as the offset changes from 60 to 120 minutes.
    EXPECT_EQ(UTCToLocalMilliseconds(MS(2024, 3, 31, 1, 0)), MS(2024, 3, 31, 3, 0));

    // The argument is a local time: 01:00 local is still CET, hence 60. Read as UTC, the same
    // value would be the moment of the change and give 120.
    EXPECT_EQ(GetUTCOffsetMinutes(MillisecondsToDateTime(MS(2024, 3, 31, 1, 0))), 60);
    // For a reading in the gap the offset is that of the shifted time, 03:30 CEST, so it is 120
    // although 02:30 itself converts to 01:30 UTC.
    EXPECT_EQ(GetUTCOffsetMinutes(MillisecondsToDateTime(MS(2024, 3, 31, 2, 30))), 120);
    EXPECT_EQ(GetUTCOffsetMinutes(MillisecondsToDateTime(MS(2024, 7, 1, 12, 0))), 120);

    // The date-time forms give the same answers.
    EXPECT_EQ(DateTimeToMilliseconds(LocalToUTC(MillisecondsToDateTime(MS(2024, 3, 31, 3, 0)))), MS(2024, 3, 31, 1, 0));
    EXPECT_EQ(DateTimeToMilliseconds(UTCToLocal(MillisecondsToDateTime(MS(2024, 3, 31, 1, 0)))), MS(2024, 3, 31, 3, 0));
}

TEST_F(CVNTimeZone, BerlinFallBack)
{
    Use("Europe/Berlin");
    // 2024-10-27: at 03:00 CEST the clocks go back to 02:00 CET (01:00 UTC); 02:00-02:59 occurs twice.
    EXPECT_EQ(UTCToLocalMilliseconds(MS(2024, 10, 27, 0, 30)), MS(2024, 10, 27, 2, 30));
    // 00:30 and 01:30 UTC both read 02:30 locally, so the way back cannot restore both: 01:30 UTC
    // becomes 02:30 and then returns as 00:30 UTC.
    EXPECT_EQ(UTCToLocalMilliseconds(MS(2024, 10, 27, 1, 30)), MS(2024, 10, 27, 2, 30));
    EXPECT_EQ(UTCToLocalMilliseconds(MS(2024, 10, 27, 1, 0)), MS(2024, 10, 27, 2, 0));
    // The repeated hour counts as daylight-saving time.
    EXPECT_EQ(LocalToUTCMilliseconds(MS(2024, 10, 27, 2, 30)), MS(2024, 10, 27, 0, 30));
    EXPECT_EQ(LocalToUTCMilliseconds(MS(2024, 10, 27, 2, 0)), MS(2024, 10, 27, 0, 0));
    EXPECT_EQ(LocalToUTCMilliseconds(MS(2024, 10, 27, 1, 59)), MS(2024, 10, 26, 23, 59));
    // 03:00 occurs once, in CET, so it is 02:00 UTC. The minute before it, 02:59, counts as CEST
    // and gives 00:59 UTC; no local reading leads to the UTC hour between them.
    EXPECT_EQ(LocalToUTCMilliseconds(MS(2024, 10, 27, 3, 0)), MS(2024, 10, 27, 2, 0));
    EXPECT_EQ(GetUTCOffsetMinutes(MillisecondsToDateTime(MS(2024, 10, 27, 2, 30))), 120);
    EXPECT_EQ(GetUTCOffsetMinutes(MillisecondsToDateTime(MS(2024, 10, 27, 3, 0))), 60);
}

TEST_F(CVNTimeZone, OtherZones)
{
    // West of Greenwich: New York falls back on 2024-11-03 at 02:00 EDT; 01:30 is ambiguous and counts as EDT.
    Use("America/New_York");
    // EDT is four hours behind UTC, so 01:30 becomes 05:30. Taken as EST it would be 06:30.
    EXPECT_EQ(LocalToUTCMilliseconds(MS(2024, 11, 3, 1, 30)), MS(2024, 11, 3, 5, 30));
    // Offsets are positive east of Greenwich and negative west of it; EST gives -5 * 60 = -300.
    EXPECT_EQ(GetUTCOffsetMinutes(MillisecondsToDateTime(MS(2024, 1, 15, 12, 0))), -300);
    EXPECT_EQ(UTCToLocalMilliseconds(MS(2024, 1, 15, 12, 0)), MS(2024, 1, 15, 7, 0));

    // Southern hemisphere: Sydney leaves daylight-saving time on 2024-04-07 at 03:00 AEDT.
    Use("Australia/Sydney");
    // 02:30 is repeated here and counts as AEDT, eleven hours ahead, which leads back to 15:30 on
    // the previous day.
    EXPECT_EQ(LocalToUTCMilliseconds(MS(2024, 4, 7, 2, 30)), MS(2024, 4, 6, 15, 30));
    // July is winter in Sydney, so the standard offset of 600 applies; code that assumed summer
    // time in July would answer 660.
    EXPECT_EQ(GetUTCOffsetMinutes(MillisecondsToDateTime(MS(2024, 7, 1, 0, 0))), 600);

    // A fixed zone without daylight saving (POSIX rule: two hours east).
    Use("XXX-2");
    // A POSIX zone text counts hours west as positive, the reverse of GetUTCOffsetMinutes: "-2"
    // here means 120 minutes ahead.
    EXPECT_EQ(UTCToLocalMilliseconds(0), 7200000);
    EXPECT_EQ(GetUTCOffsetMinutes(MillisecondsToDateTime(0)), 120);
    // Now is read as UTC from the clock; the local reading is two hours ahead of it.
    const int64_t before = static_cast<int64_t>(time(nullptr)) * 1000;
    const TCVNDateTime utc = NowMilliseconds();
    const TCVNDateTime local = NowMilliseconds(true);
    EXPECT_GE(utc, before);
    // The first reading is cut to whole seconds and may lie up to 999 milliseconds back, so the
    // bound leaves roughly a second for a slow run.
    EXPECT_LT(utc - before, 2000);
    // The two values come from separate clock readings, so their difference is compared with a
    // tolerance and not exactly.
    EXPECT_NEAR(static_cast<double>(local - utc), 7200000.0, 2000.0);
    EXPECT_EQ(TodayMilliseconds() % MillisecondsPerDay, 0);
    const TCVNDateTime timeOfDay = TimeOfDayMilliseconds();
    // A time of day carries date part zero, so it must fall within the 24 hours that start at
    // 1899-12-30.
    EXPECT_GE(timeOfDay, -2209161600000);
    EXPECT_LT(timeOfDay, -2209161600000 + MillisecondsPerDay);
}

TEST_F(CVNTimeZone, FormatHTTPDate)
{
    const TCVNDateTime utc = MS(1994, 11, 6, 8, 49, 37, 500);
    // This form takes a UTC stamp, so the result does not depend on the zone and none is pinned
    // yet. The 500 milliseconds are dropped.
    EXPECT_EQ(FormatHTTPDateMilliseconds(utc), u"Sun, 06 Nov 1994 08:49:37 GMT");
    // A zone sixteen hours east: the local date is already 7 November.
    Use("XXX-16");
    const TCVNDateTime local = UTCToLocalMilliseconds(utc);
    EXPECT_EQ(local, MS(1994, 11, 7, 0, 49, 37, 500));
    // FormatHTTPDate takes a local date-time and converts it to UTC first, which turns 00:49 on
    // the 7th back into 08:49 on the 6th.
    EXPECT_EQ(FormatHTTPDate(MillisecondsToDateTime(local)), u"Sun, 06 Nov 1994 08:49:37 GMT");
    Use("UTC0");
    // Milliseconds are cut off, not rounded; rounding 999 up would move the text to midnight on 1
    // March.
    EXPECT_EQ(FormatHTTPDate(EncodeDate(2024, 2, 29) + EncodeTime(23, 59, 59, 999)), u"Thu, 29 Feb 2024 23:59:59 GMT");
}

TEST(CVNTime, ParseHTTPDate)
{
    struct Accepted {
        const char* text;
        TCVNDateTime expected;
    } accepted[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", MS(1994, 11, 6, 8, 49, 37)},
        {"  sun, 06 nov 1994 08:49:37 gmt  ", MS(1994, 11, 6, 8, 49, 37)},
        {"Sunday, 06-Nov-94 08:49:37 GMT", MS(94, 11, 6, 8, 49, 37)}, // the year taken literally
        {"Thursday, 29-February-2024 23:59:59 GMT", MS(2024, 2, 29, 23, 59, 59)},
        {"Mon, 06 Nov 1994 08:49:37 GMT", MS(1994, 11, 6, 8, 49, 37)}, // the weekday is not checked
    };
    for (const auto& c : accepted)
        EXPECT_EQ(DateTimeToMilliseconds(ParseHTTPDate(Text(c.text))), c.expected) << c.text;

    struct Refused {
        const char* text;
        // Each message ends with the whole input in parentheses. The day is the text before the
        // comma, so the form without a comma is quoted entirely as an invalid day. A day of the
        // month that is not a number, or does not exist in that month, gets the general message.
        const char* message;
    } refused[] = {
        {"Sun Nov  6 08:49:37 1994",
         "Invalid day Sun Nov  6 08:49:37 1994 found in date/time (Sun Nov  6 08:49:37 1994)"},
        {"Sun, 06 Nov 1994 08:49:37 PST",
         "GMT expected in date/time, but instead found PST (Sun, 06 Nov 1994 08:49:37 PST)"},
        {"Sun, 06 Nov 1994 08:49:37", "GMT expected in date/time, but instead found  (Sun, 06 Nov 1994 08:49:37)"},
        {"Sun, 06 Nof 1994 08:49:37 GMT", "Invalid month Nof found in date/time (Sun, 06 Nof 1994 08:49:37 GMT)"},
        {"Sun, 06 Nov 19x4 08:49:37 GMT", "Invalid year 19x4 found in date/time (Sun, 06 Nov 19x4 08:49:37 GMT)"},
        {"Sun, 06 Nov 1994 24:49:37 GMT", "Invalid hours 24 found in date/time (Sun, 06 Nov 1994 24:49:37 GMT)"},
        {"Sun, 06 Nov 1994 08:60:37 GMT", "Invalid minutes 60 found in date/time (Sun, 06 Nov 1994 08:60:37 GMT)"},
        {"Sun, 06 Nov 1994 08:49:61 GMT", "Invalid seconds 61 found in date/time (Sun, 06 Nov 1994 08:49:61 GMT)"},
        {"Sun, 31 Apr 1994 08:49:37 GMT", "Invalid date/time (Sun, 31 Apr 1994 08:49:37 GMT)"},
        {"Sun, xx Nov 1994 08:49:37 GMT", "Invalid date/time (Sun, xx Nov 1994 08:49:37 GMT)"},
        {"", "Invalid day  found in date/time ()"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(ErrorOf([&] { ParseHTTPDate(Text(c.text)); }), c.message) << c.text;
}

TEST(CVNTime, ExtractHeaderParameter)
{
    struct Case {
        const char16_t* name;
        const char16_t* header;
        // An empty result stands for a parameter that was not found, so the caller gets no error
        // and must treat empty as absent.
        const char16_t* expected;
    } cases[] = {
        {u"charset", u"text/html; charset=\"UTF-8\"; format=flowed", u"UTF-8"},
        {u"charset", u"text/plain;charset=utf-8", u"utf-8"},
        {u"CHARSET", u"text/plain; Charset = x", u""}, // "=" must follow the name
        {u"charset", u"text/html", u""},
        // "name" is not found inside "filename", nor inside a quoted value.
        {u"name", u"form-data; filename=\"a.txt\"; name=\"field\"", u"field"},
        {u"name", u"form-data; filename=\"a.txt\"", u""},
        {u"name", u"form-data; filename=\"x; name=evil\"; name=real", u"real"},
        // Values keep their case (multipart boundaries are case-sensitive); names match without regard to case.
        {u"boundary", u"multipart/form-data; BOUNDARY=AbCdEf--12", u"AbCdEf--12"},
        {u"filename", u"form-data; name=\"f\"; filename=\"x;y.txt\"", u"x;y.txt"},
        {u"filename", u"form-data; name=\"f\"; filename=\"C:\\dir\\a.txt\"", u"C:\\dir\\a.txt"},
        {u"name", u"name=first", u"first"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtractHeaderParameter(c.name, c.header), c.expected) << StringToUTF8(c.header);
}

TEST(CVNTime, Base64)
{
    // RFC 4648 test vectors.
    struct Vector {
        const char* bytes;
        const char16_t* encoded;
    } vectors[] = {{"", u""},         {"f", u"Zg=="},         {"fo", u"Zm8="},         {"foo", u"Zm9v"},
                   {"foob", u"Zm9vYg=="}, {"fooba", u"Zm9vYmE="}, {"foobar", u"Zm9vYmFy"}};
    for (const auto& v : vectors) {
        const TBytes bytes(v.bytes, v.bytes + std::strlen(v.bytes));
        EXPECT_EQ(Base64EncodeBytes(bytes), v.encoded);
        // The view type picks the overload for 16-bit text; a plain 8-bit view is used further
        // down, and both must decode alike.
        EXPECT_EQ(Base64DecodeBytes(std::u16string_view(v.encoded)), bytes);
    }
    // Covers all byte values, high ones first. 256 is 85 * 3 + 1, so the encoded text also ends in
    // a group with two padding characters.
    TBytes all(256);
    for (int i = 0; i < 256; ++i)
        all[static_cast<size_t>(i)] = static_cast<uint8_t>(255 - i);
    EXPECT_EQ(Base64DecodeBytes(Base64EncodeBytes(all)), all);
    EXPECT_EQ(Base64DecodeBytes(std::string_view("Zm9vYmE=")), TBytes({'f', 'o', 'o', 'b', 'a'}));

    // UTF-8 through text: é is C3 A9.
    EXPECT_EQ(Base64EncodeText(u"\u00E9"), u"w6k=");
    EXPECT_EQ(Base64DecodeText(u"w6k="), u"\u00E9");
    // The last character lies outside the 16-bit range: a surrogate pair in the string, but a
    // single four-byte sequence in the UTF-8 that gets encoded.
    EXPECT_EQ(Base64DecodeText(Base64EncodeText(u"user:p\u00E4ss \U0001F600")), u"user:p\u00E4ss \U0001F600");

    struct Malformed {
        // A string object and not a pointer, because one case contains a zero character and needs
        // its explicit length of 4. The case with U+0141 guards against narrowing: its low byte is
        // 0x41, the letter A, which would pass as valid.
        std::u16string text;
        // The length is checked first, so a trailing line break is reported as a wrong length and
        // not as a bad character. Positions count from 1.
        const char* message;
    } malformed[] = {
        {u"Zg=", "Invalid Base64 text: its length is not a multiple of 4"},
        {u"Zm9vY", "Invalid Base64 text: its length is not a multiple of 4"},
        {u"Zm9v\r\n", "Invalid Base64 text: its length is not a multiple of 4"},
        {u"Zm9*", "Invalid Base64 text: bad character at position 4"},
        {u"Zm 9", "Invalid Base64 text: bad character at position 3"},
        {u"Zm9-", "Invalid Base64 text: bad character at position 4"}, // the URL-safe alphabet is not ours
        {u"Zm\u0141v", "Invalid Base64 text: bad character at position 3"},
        {std::u16string(u"Zm\0v", 4), "Invalid Base64 text: bad character at position 3"},
        {u"Z===", "Invalid Base64 text: misplaced padding"},
        {u"====", "Invalid Base64 text: misplaced padding"},
        {u"Zg=a", "Invalid Base64 text: misplaced padding"},
        {u"Zg==Zm9v", "Invalid Base64 text: misplaced padding"},
        {u"=Zm9", "Invalid Base64 text: misplaced padding"},
    };
    for (const auto& m : malformed) {
        EXPECT_EQ(ErrorOf([&] { Base64DecodeBytes(m.text); }), m.message) << StringToUTF8(m.text);
        // The text form must refuse the same input with the same message, so these errors come
        // before any UTF-8 decoding.
        EXPECT_EQ(ErrorOf([&] { Base64DecodeText(m.text); }), m.message) << StringToUTF8(m.text);
    }
    // Where char is signed, 0xFF is negative; it must be refused as a character and not used as an
    // index into a table.
    EXPECT_EQ(ErrorOf([] { Base64DecodeBytes(std::string_view("Zm9\xff")); }),
              "Invalid Base64 text: bad character at position 4");
}

TEST(CVNTime, QuotedPrintable)
{
    // A soft break is an "=" before the line end, and it takes a column itself: 75 letters plus
    // "=" make 76.
    const String letters100(100, u'a');
    const String letters74(74, u'a');
    struct Case {
        String text;
        // In the last case the column is not reset by the hard break: "abc" and the two break
        // characters use 5, so 70 letters fit before the soft break at 75.
        String expected;
    } cases[] = {
        {u"a=b", u"a=3Db"},
        {u"\u00E9t\u00E9", u"=C3=A9t=C3=A9"},
        {u"tab\there", u"tab\there"},
        {letters100, String(75, u'a') + u"=\r\n" + String(25, u'a')},
        // A three-character piece that would reach column 76 goes to the next line whole.
        {letters74 + u"=", letters74 + u"=\r\n=3D"},
        // Blanks at the end of a line or of the text are encoded.
        {u"a \r\nb\t", u"a=20\r\nb=09"},
        // Hard line breaks count towards the column.
        {u"abc\r\n" + String(80, u'x'), u"abc\r\n" + String(70, u'x') + u"=\r\n" + String(10, u'x')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuotedPrintableEncode(c.text), c.expected) << StringToUTF8(c.text);
    // The byte form writes two upper-case hex digits, including the leading zero for byte 0.
    EXPECT_EQ(QuotedPrintableEncodeBytes(TBytes{0, 61, 127, 255}), u"=00=3D=7F=FF");
}
