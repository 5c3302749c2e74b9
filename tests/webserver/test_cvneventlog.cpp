// The event log: the exact line layout (also read by Python's json), masked secrets, entries queued before stop,
// one file per local day around midnight (injected clock), no log directory, and a full disk.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "../cvntestutil.h"
#include "serverregistries.h"
#include "webserver/cvneventlog.h"

using namespace registrytest;

// Apart from the other test files of this program, which may share its translation unit.
namespace eventlogtest {

namespace {

// Reads the whole file in binary mode, so the CR LF ends arrive as they were written. A file that
// can't be opened gives an empty string, which the line counts in the tests then report.
std::string ReadFile(const std::string& AName)
{
    std::ifstream in(AName, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Splits at each CR LF and drops the ends: "a\r\nb\r\n" gives "a" and "b", with start moving 0, 3,
// 6. A tail without CR LF is left out of the result and fails the expectation below, because start
// then stops short of the text's size. Empty text gives no lines and passes.
std::vector<std::string> Lines(const std::string& AText)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = AText.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(AText.substr(start, end - start));
    EXPECT_EQ(start, AText.size()) << "the file ends with a complete line";
    return lines;
}

// A local wall-clock time stamp.
TCVNDateTime Local(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond, int AMillisecond = 0)
{
    return DateTimeToMilliseconds(EncodeDate(AYear, AMonth, ADay) +
                                  EncodeTime(AHour, AMinute, ASecond, AMillisecond));
}

// Gives every test its own folder, clock and log. Log is declared last and so destroyed first,
// while the clock value that its callback reads through this still exists.
class CVNEventLog : public ::testing::Test {
protected:
    // The directory and clock are set here, but the log isn't started, so a test can still replace
    // the directory before it calls StartEventLog.
    void SetUp() override
    {
        Log.SetLogDirectory(Folder.Name());
        Log.SetClock([this] { return Now.load(); });
    }

    // ADay is the local day as eight digits: "20240501" gives System/20240501.elog below the
    // test's folder.
    std::string SystemFile(const std::string& ADay) const { return Folder.File("System/" + ADay + ".elog"); }

    TTempFolder Folder;
    // Tests that don't move the clock therefore write to the file of 20240501. The value is
    // atomic, so a test can change it while other threads read the clock.
    std::atomic<TCVNDateTime> Now{Local(2024, 5, 1, 13, 45, 0, 123)};
    TCVNWebServerEventLog Log;
};

} // namespace

TEST_F(CVNEventLog, EachEntryIsOneJSONLineOfTheFixedLayout)
{
    Log.StartEventLog();
    TCVNWebServerLogEntryBuilder builder;
    builder.Begin(u"ServerStart");
    // Name is added before Description, yet the expected line has Description first: the details
    // come out sorted by name, not in the order of the calls.
    builder.AddDetail(u"Name", Variant(u"CVNSRVR"));
    builder.AddDetail(u"Description", Variant(u"Corvane 3 Web Server \u00e9 \"quoted\""));
    Log.AddLogEntry(lcInformation, builder.ID(), builder.RenderDetails());
    // Empty details still get their braces, which is why the second expected line has two spaces
    // between them.
    Log.AddLogEntry(lcWarning, u"ServerStop", u"");

    // Secrets never reach the log: a secret detail and a database's settings added as a detail are masked.
    TCVNObjectProperties settings(TCVNDatabase::PropertiesBuckets);
    // Within a connection string just the password's value is masked; driver and user stay
    // readable. The value of the Password property below is masked as a whole.
    settings.SetValue(u"ConnectionString", Variant(u"Driver=X;UID=sa;PWD=s3cret"));
    settings.SetValue(u"Password", Variant(u"hunter2"));
    // Begin also drops the details of the previous entry: the third line has no Description. The
    // same builder can thus serve one entry after another.
    builder.Begin(u"AddDatabase");
    builder.AddDetail(u"Name", Variant(u"Orders"));
    builder.AddDetail(u"DatabasePassword", Variant(u"hunter2"));
    // The settings become one string detail that itself holds JSON, so their quotes appear escaped
    // in the expected line.
    builder.AddDetailObject(u"Properties", settings);
    builder.AddDetail(u"Count", Variant(int32_t(3)));
    builder.AddDetail(u"Ratio", Variant(0.5));
    builder.AddDetail(u"Active", Variant(true));
    Log.AddLogEntry(lcError, builder.ID(), builder.RenderDetails());
    // The file is read after the stop, because the stop is what guarantees that the queued entries
    // have been written.
    Log.StopEventLog();

    const std::string file = SystemFile("20240501");
    // The file name stays available after the stop.
    EXPECT_EQ(Log.CurrentLogFileName(), UTF8ToString(file));
    const std::vector<std::string> lines = Lines(ReadFile(file));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "{ \"Time\": \"2024-05-01T13:45:00.123Z\", \"Category\": \"Info\", \"ID\": \"ServerStart\", "
                        "\"Details\": { \"Description\": \"Corvane 3 Web Server \xC3\xA9 \\\"quoted\\\"\", "
                        "\"Name\": \"CVNSRVR\" } }");
    EXPECT_EQ(lines[1], "{ \"Time\": \"2024-05-01T13:45:00.123Z\", \"Category\": \"Warning\", \"ID\": \"ServerStop\", "
                        "\"Details\": {  } }");
    EXPECT_EQ(lines[2], "{ \"Time\": \"2024-05-01T13:45:00.123Z\", \"Category\": \"Error\", \"ID\": \"AddDatabase\", "
                        "\"Details\": { \"Active\": true, \"Count\": 3, \"DatabasePassword\": \"********\", "
                        "\"Name\": \"Orders\", \"Properties\": \"{ \\\"ConnectionString\\\": "
                        "\\\"Driver=X;UID=sa;PWD=********\\\", \\\"Password\\\": \\\"********\\\" }\", "
                        "\"Ratio\": 0.5 } }");
    EXPECT_EQ(ReadFile(file).find("hunter2"), std::string::npos);
    EXPECT_EQ(ReadFile(file).find("s3cret"), std::string::npos);

    // A real JSON reader takes every line (UTF-8 without byte-order mark, CR LF endings).
    int exitCode = -1;
    // The last piece after splitting is empty and is cut off by [:-1]. A failed assert or an
    // unreadable line ends Python with a non-zero exit code. The keys of the entry are printed
    // unsorted, so their order in the file is checked too.
    const std::string parsed = cvntest::RunCommand(
        "python3 -c \"import json,sys\n"
        "data=open(sys.argv[1],'rb').read()\n"
        "assert not data.startswith(b'\\xef\\xbb\\xbf')\n"
        "for line in data.split(b'\\r\\n')[:-1]:\n"
        "    o=json.loads(line.decode('utf-8'))\n"
        "    print(list(o.keys()), o['Category'], sorted(o['Details'].keys()))\n"
        "\" '" + file + "'",
        &exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(parsed,
              "['Time', 'Category', 'ID', 'Details'] Info ['Description', 'Name']\n"
              "['Time', 'Category', 'ID', 'Details'] Warning []\n"
              "['Time', 'Category', 'ID', 'Details'] Error ['Active', 'Count', 'DatabasePassword', 'Name', "
              "'Properties', 'Ratio']\n");
}

TEST_F(CVNEventLog, EntriesQueuedBeforeStopAreInTheFileAfterStop)
{
    Log.StartEventLog();
    constexpr int threads = 4;
    constexpr int perThread = 500;
    std::vector<std::thread> producers;
    for (int t = 0; t < threads; ++t)
        producers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                Log.AddLogEntry(lcInformation, UTF8ToString("T" + std::to_string(t) + "-" + std::to_string(i)),
                                u"");
        });
    // The producers must be finished before the stop; an entry added later would be dropped and
    // the count of 4 * 500 = 2000 lines would not be reached.
    for (auto& producer : producers)
        producer.join();
    Log.StopEventLog();

    const std::vector<std::string> lines = Lines(ReadFile(SystemFile("20240501")));
    ASSERT_EQ(lines.size(), size_t(threads * perThread));
    // Each producer's entries keep their order.
    std::vector<int> next(threads, 0);
    // Entries of different threads may mix in any way, so next holds the number expected from each
    // thread separately.
    for (const std::string& line : lines) {
        // The searched text is 8 characters long, so id is the position of the thread's digit. For
        // "T2-17" t is 2, and the number starts two characters later, where stoi reads 17 and
        // stops at the quote. The single digit limits this to ten threads.
        const size_t id = line.find("\"ID\": \"T") + 8;
        const int t = line[id] - '0';
        const int i = std::stoi(line.substr(id + 2));
        EXPECT_EQ(i, next[t]++);
    }
    Log.AddLogEntry(lcInformation, u"AfterStop", u""); // off: nothing
    EXPECT_EQ(Lines(ReadFile(SystemFile("20240501"))).size(), size_t(threads * perThread));
}

TEST_F(CVNEventLog, EntriesOnBothSidesOfMidnightGoToTheFilesOfTheirDays)
{
    Log.StartEventLog();
    Now = Local(2024, 12, 31, 23, 59, 59, 900);
    // The entry takes its time when it is added, so moving the clock right afterwards must not
    // change it.
    Log.AddLogEntry(lcInformation, u"Before", u"");
    Now = Local(2025, 1, 1, 0, 0, 0, 100);
    Log.AddLogEntry(lcInformation, u"After", u""); // probably in the same batch: split by the entries' own days
    // Waits up to 200 * 5 ms = 1 s for the log to open a file, so that the next entry is likely to
    // come in a later batch. Nothing fails if the time runs out; the expected files are the same
    // either way.
    for (int i = 0; i < 200 && Log.CurrentLogFileName().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Now = Local(2025, 1, 1, 0, 0, 1, 0);
    Log.AddLogEntry(lcInformation, u"Later", u"");
    Log.StopEventLog();

    const std::vector<std::string> before = Lines(ReadFile(SystemFile("20241231")));
    const std::vector<std::string> after = Lines(ReadFile(SystemFile("20250101")));
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_NE(before[0].find("\"Time\": \"2024-12-31T23:59:59.900Z\", \"Category\": \"Info\", \"ID\": \"Before\""),
              std::string::npos);
    EXPECT_NE(after[0].find("\"ID\": \"After\""), std::string::npos);
    EXPECT_NE(after[1].find("\"ID\": \"Later\""), std::string::npos);

    // A restarted log appends to the day's file.
    Log.StartEventLog();
    // The clock still stands at one second past midnight, so this becomes the third line of the
    // file of 20250101.
    Log.AddLogEntry(lcWarning, u"Again", u"");
    Log.StopEventLog();
    EXPECT_EQ(Lines(ReadFile(SystemFile("20250101"))).size(), 3u);
}

TEST_F(CVNEventLog, WithoutALogDirectoryNothingIsWritten)
{
    Log.SetLogDirectory(u"");
    Log.StartEventLog();
    // A log without a directory still counts as active; it takes entries and discards them without
    // counting a failed batch.
    EXPECT_TRUE(Log.Active());
    Log.AddLogEntry(lcInformation, u"ServerStart", u"");
    Log.StopEventLog();
    EXPECT_EQ(Log.CurrentLogFileName(), u"");
    EXPECT_EQ(Log.FailedBatches(), 0);
}

TEST_F(CVNEventLog, AMissingLogDirectoryIsCreatedAndAnUncreatableOneIsCleared)
{
    TCVNWebServerEventLog nested;
    nested.SetLogDirectory(UTF8ToString(Folder.File("a/b/logs")));
    nested.StartEventLog();
    // Checked before the stop and without an entry: starting alone creates the folders, several
    // levels at once.
    EXPECT_TRUE(DirExists(UTF8ToString(Folder.File("a/b/logs"))));
    nested.StopEventLog();

    // A plain file in the place of a parent folder makes creation fail whatever rights the test
    // runs with.
    TouchFile(Folder.File("plainfile"));
    TCVNWebServerEventLog blocked;
    blocked.SetLogDirectory(UTF8ToString(Folder.File("plainfile/logs")));
    blocked.StartEventLog();
    EXPECT_EQ(blocked.LogDirectory(), u"");
    blocked.AddLogEntry(lcInformation, u"Dropped", u"");
    blocked.StopEventLog();
    EXPECT_EQ(blocked.CurrentLogFileName(), u"");
}

TEST_F(CVNEventLog, AFullDiskDropsTheBatchAndTheLogGoesOn)
{
    // The folder has to exist before the link can be placed in it under the name the log will use.
    ASSERT_TRUE(TCVNDailyLogFile::ForceFolder(UTF8ToString(Folder.File("System"))));
    const std::string file = SystemFile("20240501");
    // Linux lets /dev/full be opened but fails every write to it for lack of space, so the error
    // comes while writing, not while opening.
    ASSERT_EQ(::symlink("/dev/full", file.c_str()), 0);
    Log.StartEventLog();
    Log.AddLogEntry(lcInformation, u"Lost", u"");
    // Waits up to 400 * 5 ms = 2 s. The batch must have failed before the link is removed, or its
    // entry could still reach the new file.
    for (int i = 0; i < 400 && Log.FailedBatches() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(Log.FailedBatches(), 1);

    ::unlink(file.c_str()); // space again
    // The name now leads to a new regular file, which the log reaches only by opening the path
    // again. The single line expected below shows that the failed entry isn't tried a second time.
    Log.AddLogEntry(lcInformation, u"Written", u"");
    Log.StopEventLog();
    const std::vector<std::string> lines = Lines(ReadFile(file));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"ID\": \"Written\""), std::string::npos);
}

} // namespace eventlogtest
