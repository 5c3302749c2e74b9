// The date and time built-ins under fixed time zones (a zone without daylight time, Europe/Berlin's gap and
// overlap, UTC), the encode and ISO 8601 errors, and DateTimeToISOStr/ISOStrToDateTime against Python's datetime.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include <unistd.h>

#include "tests/cvntestutil.h"
#include "tests/vm/vmbuiltinkit.h"
#include "tests/vm/vmtesthelpers.h"

using namespace vmtest;

// Apart from the other test files of this program, which may share its translation unit.
namespace builtindatetimetest {

namespace {

// Sets TZ for one test and restores it afterwards.
class TZone {
public:
    // The old value is copied into a string before setenv runs, because the pointer getenv returns
    // may go stale once the environment changes.
    explicit TZone(const char* AZone)
    {
        if (const char* saved = std::getenv("TZ"))
            FSaved = saved;
        // The last argument, 1, makes setenv replace a TZ that is already set; with 0 the test
        // would run in the machine's own zone.
        setenv("TZ", AZone, 1);
        // The C library keeps its own copy of the zone rules, so tzset must follow the change of
        // TZ before local times are worked out.
        tzset();
    }
    // Runs on each way out of a test, including the early return of a failed ASSERT, so the zone
    // doesn't leak into the next test. The environment belongs to the whole process, so two of
    // these objects must nest rather than overlap across threads.
    ~TZone()
    {
        if (FSaved)
            setenv("TZ", FSaved->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Without a value when TZ was not set at all. This differs from a TZ set to the empty text,
    // which has to be put back as such.
    std::optional<std::string> FSaved;
};

using vmtest::I;
using vmtest::B;
using vmtest::S;

// One call and its expected outcome as text: "I " and an integer, "S " and a string, or "E " and
// the error message.
struct TRow {
    const char* Name;
    std::vector<TCVNValue> Arguments;
    std::string Expected; // OutcomeText
};

// Runs all rows on the one runner, so a row also shows that a failed call before it doesn't
// disturb the next.
void CheckRows(TBuiltinRunner& ARunner, const std::vector<TRow>& ARows)
{
    for (const TRow& row : ARows) {
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
        EXPECT_EQ(OutcomeText(ARunner.Run(row.Name, row.Arguments)), row.Expected) << row.Name;
        // LeftFrames is read after Run because it describes the call just made. A call that raises
        // an error leaves one frame, a call that succeeds leaves none; the first letter of the
        // expected text tells which applies.
        EXPECT_EQ(ARunner.LeftFrames, row.Expected[0] == 'E' ? 1 : 0) << row.Name;
    }
}

TEST(CVNBuiltinDateTime, ComponentsAndEncodingInAZoneTwoHoursEast)
{
    // The sign in Etc zone names is reversed: GMT-2 lies two hours east of UTC, so local time is
    // UTC plus 7200000 ms all year round.
    TZone zone("Etc/GMT-2");
    TBuiltinRunner runner;
    // A trailing true asks for UTC, otherwise local time is used: instant 0 is hour 2 here and
    // hour 0 in UTC. Encoding goes the other way, so local midnight of 1970-01-02 is 86400000 -
    // 7200000 = 79200000. A time without a date lies on 1899-12-30, whose UTC midnight is
    // -2209161600000; local 02:00 gives that same number. Instants before 1970 round down, hence
    // 999 milliseconds for -1. Month 65538 is taken modulo 65536 and becomes 2.
    CheckRows(runner, {
        {"TCVNHourOfInstruction", {I(0)}, "I 2"},
        {"TCVNHourOfTwoArgumentInstruction", {I(0), B(true)}, "I 0"},
        {"TCVNYearOfTwoArgumentInstruction", {I(0), B(true)}, "I 1970"},
        {"TCVNMonthOfTwoArgumentInstruction", {I(0), B(true)}, "I 1"},
        {"TCVNDayOfTwoArgumentInstruction", {I(0), B(true)}, "I 1"},
        {"TCVNWeekDayOfTwoArgumentInstruction", {I(0), B(true)}, "I 4"},
        {"TCVNDayOfInstruction", {I(-7200001)}, "I 31"}, // 1969-12-31 23:59:59.999 local
        {"TCVNMinuteOfInstruction", {I(1700000000123)}, "I 13"},
        {"TCVNSecondOfInstruction", {I(1700000000123)}, "I 20"},
        {"TCVNMSecondOfInstruction", {I(1700000000123)}, "I 123"},
        {"TCVNMSecondOfInstruction", {I(-1)}, "I 999"},
        {"TCVNWeekDayOfInstruction", {I(1700000000123)}, "I 3"}, // Wednesday 00:13 local
        {"TCVNEncodeDateTimeInstruction", {I(1970), I(1), I(1), I(2), I(0), I(0), I(0)}, "I 0"},
        {"TCVNEncodeDateTimeEightArgumentInstruction", {I(1970), I(1), I(1), I(2), I(0), I(0), I(0), B(true)},
         "I 7200000"},
        {"TCVNTimeZoneOffsetInstruction", {I(0)}, "I 120"},
        {"TCVNEncodeDateInstruction", {I(1970), I(1), I(2)}, "I 79200000"},
        {"TCVNEncodeDateFourArgumentInstruction", {I(2024), I(65538), I(1), B(true)}, "I 1706745600000"},
        {"TCVNEncodeTimeFiveArgumentInstruction", {I(0), I(0), I(0), I(0), B(true)}, "I -2209161600000"},
        {"TCVNEncodeTimeInstruction", {I(2), I(0), I(0), I(0)}, "I -2209161600000"},
        {"TCVNEncodeDateInstruction", {I(2024), I(2), I(30)}, "E Invalid argument to date encode"},
        {"TCVNEncodeDateInstruction", {I(0), I(1), I(1)}, "E Invalid argument to date encode"},
        {"TCVNEncodeDateInstruction", {I(2024), I(-1), I(1)}, "E Invalid argument to date encode"},
        {"TCVNEncodeTimeInstruction", {I(24), I(0), I(0), I(0)}, "E Invalid argument to time encode"},
        {"TCVNEncodeTimeInstruction", {I(0), I(0), I(0), I(1000)}, "E Invalid argument to time encode"},
        {"TCVNEncodeDateTimeInstruction", {I(2023), I(2), I(29), I(1), I(2), I(3), I(4)},
         "E '2023/02/29 01:02:03.004' is not a valid date and time"},
        {"TCVNYearOfInstruction", {TCVNValue()}, "E Value is undefined"},
        {"TCVNYearOfTwoArgumentInstruction", {I(0), S(u"x")}, "I 1970"},
    });
    // EncodeDate(2024, 65538, 1) is EncodeDate(2024, 2, 1).
    EXPECT_EQ(OutcomeText(runner.Run("TCVNEncodeDateInstruction", {I(2024), I(65538), I(1)})),
              OutcomeText(runner.Run("TCVNEncodeDateInstruction", {I(2024), I(2), I(1)})));
}

TEST(CVNBuiltinDateTime, AsUTCIsReadBeforeTheComponents)
{
    // No zone is set, since both calls end in an error whatever the zone.
    TBuiltinRunner runner;
    // Both arguments are bad: the Boolean's error is the one raised.
    EXPECT_EQ(OutcomeText(runner.Run("TCVNHourOfTwoArgumentInstruction", {TCVNValue(), TCVNValue(1.5)})),
              "E Value conversion error");
    // Here the Boolean is the last of four arguments and is still converted first. An undefined
    // year read before it would give "Value is undefined" instead.
    EXPECT_EQ(OutcomeText(runner.Run("TCVNEncodeDateFourArgumentInstruction",
                                     {TCVNValue(), I(1), I(1), TCVNValue(1.5)})),
              "E Value conversion error");
}

TEST(CVNBuiltinDateTime, DaylightGapAndOverlapInBerlin)
{
    TZone zone("Europe/Berlin");
    TBuiltinRunner runner;
    // At this instant the offset goes from one hour to two. Half an hour later, at 01:30Z, the
    // local clock shows 03:30, which is also what the missing 02:30 encodes to.
    const int64_t gapStart = 1711846800000;     // 2024-03-31T01:00Z: 02:00 local does not exist
    // At this instant the offset goes back from two hours to one. Local 02:30 is therefore both
    // 00:30Z, 1800000 ms before it, and 01:30Z, 1800000 ms after it; decoding gives hour 2 for
    // both, while encoding has to pick one.
    const int64_t overlapStart = 1729990800000; // 2024-10-27T01:00Z: 02:00 to 03:00 local comes twice
    // The offset built-in takes its argument as a local reading, not as an instant. 1729996200000
    // shows 02:30 on the day of the overlap; taken as the instant 02:30Z it would lie after the
    // change and give 60 instead of 120.
    CheckRows(runner, {
        // 02:30 in the gap is taken as 03:30 summer time.
        {"TCVNEncodeDateTimeInstruction", {I(2024), I(3), I(31), I(2), I(30), I(0), I(0)},
         "I " + std::to_string(gapStart + 1800000)},
        // 02:30 in the overlap counts as summer time (UTC+2).
        {"TCVNEncodeDateTimeInstruction", {I(2024), I(10), I(27), I(2), I(30), I(0), I(0)},
         "I " + std::to_string(overlapStart - 1800000)},
        {"TCVNHourOfInstruction", {I(overlapStart - 1800000)}, "I 2"},
        {"TCVNHourOfInstruction", {I(overlapStart + 1800000)}, "I 2"},
        {"TCVNHourOfInstruction", {I(gapStart + 1800000)}, "I 3"},
        {"TCVNTimeZoneOffsetInstruction", {I(1704067200000)}, "I 60"},  // January
        {"TCVNTimeZoneOffsetInstruction", {I(1719792000000)}, "I 120"}, // July
        // The local reading 2024-10-27 02:30 is ambiguous: daylight time.
        {"TCVNTimeZoneOffsetInstruction", {I(1729996200000)}, "I 120"},
    });
}

TEST(CVNBuiltinDateTime, ClockReadings)
{
    TZone zone("Etc/GMT-2");
    TBuiltinRunner runner;
    // The order of the three readings matters: the bounds below hold only if utc is taken before
    // local and utc2.
    const Expect utc = runner.Run("TCVNNowInstruction", {});
    const Expect local = runner.Run("TCVNNowTwoArgumentInstruction", {B(true)});
    const Expect utc2 = runner.Run("TCVNNowTwoArgumentInstruction", {B(false)});
    // The integers below are read only from calls that succeeded, so a failure here has to end the
    // test.
    ASSERT_TRUE(utc.IsOk && local.IsOk && utc2.IsOk);
    // With true the clock reading is shifted to local time, so it exceeds the plain one by the
    // zone's 7200000 ms plus the time between the two calls, for which a minute is allowed.
    const int64_t difference = local.Value.GetAsInteger() - utc.Value.GetAsInteger();
    EXPECT_GE(difference, 7200000);
    EXPECT_LT(difference, 7200000 + 60000);
    EXPECT_GE(utc2.Value.GetAsInteger(), utc.Value.GetAsInteger());
    // time() counts whole seconds, so the two clocks can only be compared with a tolerance, here
    // two minutes. A double holds millisecond counts of this size exactly.
    EXPECT_NEAR(double(utc.Value.GetAsInteger()), double(std::time(nullptr)) * 1000, 120000);

    const Expect date = runner.Run("TCVNDateInstruction", {});
    ASSERT_TRUE(date.IsOk);
    // The date is a day's midnight counted as if in UTC. The true instant of local midnight in
    // this zone would leave a remainder of 79200000.
    EXPECT_EQ(date.Value.GetAsInteger() % 86400000, 0);
    // The minute of slack covers a midnight that passes between the two readings, when the date is
    // already that of the next day.
    EXPECT_LE(date.Value.GetAsInteger(), local.Value.GetAsInteger() + 60000);
    const Expect time = runner.Run("TCVNTimeInstruction", {});
    ASSERT_TRUE(time.IsOk);
    // A time of day lies on 1899-12-30, from that day's midnight up to but not including the next.
    EXPECT_GE(time.Value.GetAsInteger(), -2209161600000);
    EXPECT_LT(time.Value.GetAsInteger(), -2209161600000 + 86400000);
}

TEST(CVNBuiltinDateTime, ISOTexts)
{
    TBuiltinRunner runner;
    // Writing covers years 1 to 9999, and one millisecond beyond either end is an error. When
    // reading, missing time parts count as zero and a missing zone as UTC; an offset is
    // subtracted, so 2023-11-14+01 is 1699920000000 - 3600000. Fraction digits past the third are
    // dropped, and .1 means 100 ms. The error names the part that failed, date, time or zone, but
    // quotes the whole text.
    CheckRows(runner, {
        {"TCVNDateTimeToISOStrInstruction", {I(0)}, "S 1970-01-01T00:00:00.000Z"},
        {"TCVNDateTimeToISOStrInstruction", {I(1700000000123)}, "S 2023-11-14T22:13:20.123Z"},
        {"TCVNDateTimeToISOStrInstruction", {I(-62135596800000)}, "S 0001-01-01T00:00:00.000Z"},
        {"TCVNDateTimeToISOStrInstruction", {I(253402300799999)}, "S 9999-12-31T23:59:59.999Z"},
        {"TCVNDateTimeToISOStrInstruction", {I(-62135596800001)},
         "E Invalid date/time value (-62135596800001)"},
        {"TCVNDateTimeToISOStrInstruction", {I(253402300800000)}, "E Invalid date/time value (253402300800000)"},
        {"TCVNDateTimeToISOStrInstruction", {I(INT64_MIN)},
         "E Invalid date/time value (-9223372036854775808)"},
        {"TCVNISOStrToDateTimeInstruction", {S(u"2023-11-14T22:13:20.123Z")}, "I 1700000000123"},
        {"TCVNISOStrToDateTimeInstruction", {S(u"2023-11-15T00:13:20.123+02:00")}, "I 1700000000123"},
        {"TCVNISOStrToDateTimeInstruction", {S(u"2023-11-14T20:13:20.123-0200")}, "I 1700000000123"},
        {"TCVNISOStrToDateTimeInstruction", {S(u"2023-11-14")}, "I 1699920000000"},
        {"TCVNISOStrToDateTimeInstruction", {S(u"2023-11-14T22")}, "I 1699999200000"},
        {"TCVNISOStrToDateTimeInstruction", {S(u"2023-11-14T22:13")}, "I 1699999980000"},
        {"TCVNISOStrToDateTimeInstruction", {S(u"2023-11-14T22:13:20.1")}, "I 1700000000100"},
        {"TCVNISOStrToDateTimeInstruction", {S(u"2023-11-14T22:13:20.123456Z")}, "I 1700000000123"},
        {"TCVNISOStrToDateTimeInstruction", {S(u"2023-11-14+01")}, "I 1699916400000"},
        {"TCVNISOStrToDateTimeInstruction", {S(u"23-11-14")}, "E Invalid date string: 23-11-14"},
        {"TCVNISOStrToDateTimeInstruction", {S(u"")}, "E Invalid date string: "},
        {"TCVNISOStrToDateTimeInstruction", {S(u"2023-13-01")}, "E Invalid date string: 2023-13-01"},
        {"TCVNISOStrToDateTimeInstruction", {S(u"2023-02-29")}, "E Invalid date string: 2023-02-29"},
        {"TCVNISOStrToDateTimeInstruction", {S(u"0000-01-01")}, "E Invalid date string: 0000-01-01"},
        {"TCVNISOStrToDateTimeInstruction", {S(u"20231-01-01")}, "E Invalid date string: 20231-01-01"},
        {"TCVNISOStrToDateTimeInstruction", {S(u"2023-11-14T24:00")}, "E Invalid time string: 2023-11-14T24:00"},
        {"TCVNISOStrToDateTimeInstruction", {S(u"2023-11-14T10:60")}, "E Invalid time string: 2023-11-14T10:60"},
        {"TCVNISOStrToDateTimeInstruction", {S(u"2023-11-14T10:00:60")},
         "E Invalid time string: 2023-11-14T10:00:60"},
        {"TCVNISOStrToDateTimeInstruction", {S(u"2023-11-14T10:00:00.")},
         "E Invalid time string: 2023-11-14T10:00:00."},
        {"TCVNISOStrToDateTimeInstruction", {S(u"2023-11-14T1")}, "E Invalid time string: 2023-11-14T1"},
        {"TCVNISOStrToDateTimeInstruction", {S(u"2023-11-14T10:00+24:00")},
         "E Invalid time zone string: 2023-11-14T10:00+24:00"},
        {"TCVNISOStrToDateTimeInstruction", {S(u"2023-11-14T10:00Zx")},
         "E Invalid time zone string: 2023-11-14T10:00Zx"},
        {"TCVNISOStrToDateTimeInstruction", {S(u"2023-11-14 10:00")}, "E Invalid date string: 2023-11-14 10:00"},
        {"TCVNISOStrToDateTimeInstruction", {TCVNValue()}, "E Value is undefined"},
    });
}

// The instants and offsets of the Python comparison: years 2 to 9998, so that a text with an offset stays inside
// Python's range.
const char* const PythonScript = R"(
import sys
from datetime import datetime, timedelta, timezone
epoch = datetime(1970, 1, 1, tzinfo=timezone.utc)
for line in sys.stdin.read().split('\n'):
    if not line:
        continue
    ms, offset = (int(x) for x in line.split(' '))
    t = epoch + timedelta(milliseconds=ms)
    utc = '%04d-%02d-%02dT%02d:%02d:%02d.%03dZ' % (t.year, t.month, t.day, t.hour, t.minute, t.second,
                                                   t.microsecond // 1000)
    local = t.astimezone(timezone(timedelta(minutes=offset)))
    text = local.isoformat(timespec='milliseconds')
    back = datetime.fromisoformat(text)
    print('%s %s %d' % (utc, text, (back - epoch) // timedelta(milliseconds=1)))
)";

TEST(CVNBuiltinDateTime, ISOTextsAgreeWithPython)
{
    // The shell prints where python3 is found, or nothing if it is missing, in which case the test
    // is skipped rather than failed.
    if (cvntest::RunCommand("command -v python3").empty())
        GTEST_SKIP() << "python3 is not installed";
    // The fixed seed repeats the same cases from run to run of one build. Another compiler or
    // standard library may draw others, since neither the distribution's algorithm nor the order
    // of the two calls below is laid down.
    std::mt19937_64 random(44);
    // Both ends keep about a year's distance from the limits of years 1 and 9999, far more than
    // the largest offset can shift a local time.
    std::uniform_int_distribution<int64_t> instant(-62104060800000, 253370764800000); // 0002-01-01 .. 9998-01-01
    // At most 1439 minutes either way, because Python's timezone and the built-in both refuse a
    // full 24 hours.
    std::uniform_int_distribution<int> offset(-23 * 60 - 59, 23 * 60 + 59);
    std::vector<std::pair<int64_t, int>> cases;
    for (int i = 0; i < 10000; ++i)
        cases.emplace_back(instant(random), offset(random));
    cases.emplace_back(0, 0);
    // The last millisecond before 1970 with a negative offset below one hour: the local text is
    // 1969-12-31T23:58:59.999-00:01, where only the minutes carry the offset.
    cases.emplace_back(-1, -1);

    // The process id keeps test processes that run at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("cvnbuiltin-iso-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    {
        // This unnamed stream is closed at the end of the statement, and input at the end of the
        // block, so both files are complete before Python starts.
        std::ofstream(folder / "iso.py") << PythonScript;
        std::ofstream input(folder / "cases.txt");
        // One line per case, in order; the script answers in the same order, which is how the loop
        // below pairs answers with cases.
        for (const auto& [ms, minutes] : cases)
            input << ms << ' ' << minutes << '\n';
    }
    // Error output is merged in so that a Python traceback ends up in the failure message below.
    // The quotes allow for spaces in the temporary path.
    const std::string output = cvntest::RunCommand("cd '" + folder.string() + "' && python3 iso.py < cases.txt 2>&1");
    // The output is already held in memory, so the folder can go before any check runs.
    std::filesystem::remove_all(folder);
    std::istringstream lines(output);
    TBuiltinRunner runner;
    int mismatches = 0;
    size_t count = 0;
    for (std::string line; std::getline(lines, line) && count < cases.size(); ++count) {
        std::istringstream fields(line);
        std::string utc, withOffset;
        int64_t pythonBack = 0;
        // Splitting at blanks is enough, as isoformat puts a T, not a space, between date and
        // time.
        fields >> utc >> withOffset >> pythonBack;
        const int64_t ms = cases[count].first;
        const std::string written = OutcomeText(runner.Run("TCVNDateTimeToISOStrInstruction", {I(ms)}));
        const std::string readUTC = OutcomeText(runner.Run("TCVNISOStrToDateTimeInstruction",
                                                           {TCVNValue(UTF8ToString(utc))}));
        const std::string readOffset = OutcomeText(runner.Run("TCVNISOStrToDateTimeInstruction",
                                                              {TCVNValue(UTF8ToString(withOffset))}));
        const std::string want = "I " + std::to_string(ms);
        // Four things must agree: the text written, the UTC text read back, the text with an
        // offset read back, and Python's own round trip. The counter is raised only on a mismatch
        // and goes on past ten, but only the first ten are printed.
        if ((written != "S " + utc || readUTC != want || readOffset != want || pythonBack != ms) && ++mismatches <= 10)
            ADD_FAILURE() << ms << " offset " << cases[count].second << ": built-ins " << written << " / " << readUTC
                          << " / " << readOffset << ", Python " << line;
    }
    // If the script stops early there are fewer lines than cases; the start of its output then
    // shows why. Without this check, no output at all would pass with zero mismatches.
    EXPECT_EQ(count, cases.size()) << output.substr(0, 2000);
    EXPECT_EQ(mismatches, 0);
}

} // namespace

} // namespace builtindatetimetest
