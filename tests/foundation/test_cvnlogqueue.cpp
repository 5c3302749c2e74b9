// The log machinery: batches reach the writer in queue order from many producers, Stop drains the queue, a failing
// writer loses its batch but not the thread, the pool keeps at most its maximum, and the daily log file.
#include <gtest/gtest.h>

#include "tests/cvntestutil.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "foundation/cvnlogqueue.h"
#include "foundation/cvnos.h"


namespace {

// Entries are recycled through the pool, so Clear has to drop the text or the next user would
// receive an old message.
class TTextEntry : public TCVNLogEntry {
public:
    void Clear() override { Text.clear(); }
    std::string Text;
};

// Collects the batches; fails every batch while Fail is set.
class TRecordingWriter : public TCVNLogWriter {
public:
    // Fails before anything is recorded, so a lost batch leaves no trace in Written. The entries
    // stay owned by the caller, hence the copy of each text. The cast relies on every queue in
    // these tests being given a factory that makes TTextEntry.
    void WriteLogEntries(const TCVNLogEntries& AEntries) override
    {
        if (Fail)
            throw Exception(String(u"No space left on device"));
        std::lock_guard<std::mutex> guard(Lock);
        ++Batches;
        for (const auto& entry : AEntries)
            Written.push_back(static_cast<TTextEntry*>(entry.get())->Text);
    }
    void CloseLog() override { ++Closed; }

    std::atomic<bool> Fail{false};
    // Guards Written and Batches while the queue runs. The tests read Written without it, but only
    // after Stop.
    std::mutex Lock;
    std::vector<std::string> Written;
    int Batches = 0;
    std::atomic<int> Closed{0};
};

// Follows the path of a real caller: take an entry from the queue's pool, fill it and hand
// ownership back. A queue that is not running does not write the entry.
void Add(TCVNLogQueue& AQueue, const std::string& AText)
{
    std::unique_ptr<TCVNLogEntry> entry = AQueue.GetLogEntry();
    static_cast<TTextEntry*>(entry.get())->Text = AText;
    AQueue.AddLogEntry(std::move(entry));
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& AName)
{
    std::ifstream in(AName, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(CVNLogQueue, EveryEntryQueuedBeforeStopIsWrittenInOrder)
{
    TRecordingWriter writer;
    TCVNLogQueue queue(writer, 16, [] { return std::make_unique<TTextEntry>(); });
    Add(queue, "before start"); // not running: back to the pool
    queue.Start();
    constexpr int producers = 4;
    constexpr int perProducer = 1000;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&, p] {
            // Producer 2 writes "2:0", "2:1" and so on, which lets the check below recover both
            // the producer and the position.
            for (int i = 0; i < perProducer; ++i)
                Add(queue, std::to_string(p) + ":" + std::to_string(i));
        });
    for (auto& thread : threads)
        thread.join();
    // Called after the joins, because only entries queued before Stop are sure to be written.
    queue.Stop();
    EXPECT_FALSE(queue.Running());
    EXPECT_EQ(writer.Closed.load(), 1);

    ASSERT_EQ(writer.Written.size(), size_t(producers * perProducer));
    // Producers may interleave freely; order is promised only within each one, so every producer
    // has its own expected number.
    std::vector<int> next(producers, 0);
    for (const std::string& text : writer.Written) {
        // Reads a single digit and then skips two characters, so this holds for at most ten
        // producers.
        const int p = text[0] - '0';
        EXPECT_EQ(std::stoi(text.substr(2)), next[p]++);
    }
    EXPECT_LE(queue.Pool().Count(), 16) << "the pool keeps at most its maximum";
    EXPECT_GT(queue.Pool().Count(), 0);
    EXPECT_TRUE(static_cast<TTextEntry*>(queue.GetLogEntry().get())->Text.empty()) << "entries come back cleared";

    Add(queue, "after stop");
    EXPECT_EQ(writer.Written.size(), size_t(producers * perProducer));
}

TEST(CVNLogQueue, AFailingWriterLosesItsBatchButNotTheThread)
{
    TRecordingWriter writer;
    TCVNLogQueue queue(writer, 8, [] { return std::make_unique<TTextEntry>(); });
    queue.Start();
    writer.Fail = true;
    Add(queue, "lost");
    // Waits up to 400 * 5 ms = 2 s for the failure. Fail may be cleared only after that, or the
    // entry meant to be lost could still be written.
    for (int i = 0; i < 400 && queue.FailedBatches() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(queue.FailedBatches(), 1);
    writer.Fail = false;
    Add(queue, "kept");
    queue.Stop();
    // The failed batch is not tried again: only the later entry arrives, written by the same
    // thread.
    EXPECT_EQ(writer.Written, std::vector<std::string>{"kept"});
    EXPECT_EQ(queue.FailedBatches(), 1);

    // The pool and the queue on their own.
    TCVNLogEntryQueue entries;
    for (const char* text : {"a", "b", "c"}) {
        auto entry = std::make_unique<TTextEntry>();
        entry->Text = text;
        entries.Enqueue(std::move(entry));
    }
    EXPECT_EQ(static_cast<TTextEntry*>(entries.Dequeue().get())->Text, "a");
    TCVNLogEntries rest = entries.DequeueAll();
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(static_cast<TTextEntry*>(rest[1].get())->Text, "c");
    EXPECT_EQ(entries.Count(), 0);
    TCVNLogEntryPool pool(1, [] { return std::make_unique<TTextEntry>(); });
    // Two entries are offered to a pool that holds one. It keeps one, yet the list is emptied of
    // both.
    pool.PutLogEntries(rest);
    EXPECT_TRUE(rest.empty());
    EXPECT_EQ(pool.Count(), 1);
}

TEST(CVNDailyLogFile, OneFilePerDayInAFolderMadeOnDemand)
{
    std::string pattern = ::testing::TempDir() + "cvnlogqueue.XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so from here on pattern holds the real folder name.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // Neither of the last two levels exists yet, so Open has to create both.
    const std::string folder = pattern + "/logs/Request";
    // The last millisecond of 9 February; adding 1 gives midnight, the smallest step that must
    // change the file name.
    const TCVNDateTime day1 = DateTimeToMilliseconds(EncodeDate(2024, 2, 9) + EncodeTime(23, 59, 59, 999));
    const TCVNDateTime day2 = day1 + 1;

    TCVNDailyLogFile file(u".log", 0640, false);
    EXPECT_EQ(file.DailyFileName(day1), u"20240209.log");
    EXPECT_EQ(file.DailyFileName(day2), u"20240210.log");
    ASSERT_TRUE(file.Open(UTF8ToString(folder), day1));
    file.Write("one\r\n");
    // Opening the same day again must carry on in the same file, while day2 below switches to
    // another.
    ASSERT_TRUE(file.Open(UTF8ToString(folder), day1));
    file.Write("two\r\n");
    ASSERT_TRUE(file.Open(UTF8ToString(folder), day2));
    file.Write("three\r\n");
    EXPECT_EQ(file.FileName(), UTF8ToString(folder + "/20240210.log"));
    file.Close();
    // Reopened later, the day's file is appended to.
    ASSERT_TRUE(file.Open(UTF8ToString(folder), day1));
    file.Write("four\r\n");
    file.Close();

    EXPECT_EQ(ReadFile(folder + "/20240209.log"), "one\r\ntwo\r\nfour\r\n");
    EXPECT_EQ(ReadFile(folder + "/20240210.log"), "three\r\n");
    struct stat st {};
    ASSERT_EQ(::stat((folder + "/20240210.log").c_str(), &st), 0);
    // Looks only for permissions beyond 0640, as the process's umask may remove some: 0600 passes,
    // 0644 does not.
    EXPECT_EQ(st.st_mode & 0777 & ~0640u, 0u);
    cvntest::RemoveTree(pattern);
}

TEST(CVNDailyLogFile, AFileRemovedOrReplacedWhileOpenIsStartedAgainAndNewOnesAreTheServersAlone)
{
    std::string pattern = ::testing::TempDir() + "cvnlogqueue.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const TCVNDateTime day = DateTimeToMilliseconds(EncodeDate(2024, 2, 9));
    const std::string name = pattern + "/20240209.elog";
    TCVNDailyLogFile file(u".elog");
    ASSERT_TRUE(file.Open(UTF8ToString(pattern), day));
    EXPECT_EQ(file.OpenFileName(), UTF8ToString(name));
    file.Write("one\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    // Without a mode argument the file is readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // On POSIX the open descriptor still works after this, but its file has no name any more. Open
    // must notice that, or "two" would vanish with the old file.
    ASSERT_EQ(::unlink(name.c_str()), 0);
    ASSERT_TRUE(file.Open(UTF8ToString(pattern), day));
    file.Write("two\r\n");
    EXPECT_EQ(ReadFile(name), "two\r\n") << "removed: a new file";

    // The open descriptor follows the renamed file, so writing on without a check would add
    // "three" to the moved one.
    ASSERT_EQ(::rename(name.c_str(), (pattern + "/moved").c_str()), 0);
    {
        // The inner block closes the stream, so its text is in the file before the log appends to
        // it.
        std::ofstream replacement(name);
        replacement << "other\r\n";
    }
    ASSERT_TRUE(file.Open(UTF8ToString(pattern), day));
    file.Write("three\r\n");
    EXPECT_EQ(ReadFile(name), "other\r\nthree\r\n") << "replaced: the file of that name";
    EXPECT_EQ(ReadFile(pattern + "/moved"), "two\r\n");
    file.Close();
    EXPECT_EQ(file.OpenFileName(), u"");
    cvntest::RemoveTree(pattern);
}
