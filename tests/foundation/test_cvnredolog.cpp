// The redo log: records read back as appended, what waits to be redone in this boot and after a restart, resets, and
// records or headers cut short by a crash.
#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

#include "foundation/cvnosfile.h"
#include "foundation/cvnredolog.h"

namespace {

struct TLogFolder {
    TLogFolder()
    {
        Folder = "/tmp/cvnredolog-XXXXXX";
        EXPECT_TRUE(SysMakeTempFolder(Folder));
        Path = Folder + "/table.redo";
    }
    ~TLogFolder()
    {
        TCVNRedoLog::SetBootForTests("");
        SysListFolder(Folder, [&](const std::string& AName) {
            SysDeleteFile(Folder + "/" + AName);
            return true;
        });
        rmdir(Folder.c_str());
    }
    std::string Folder;
    std::string Path;
};

// A record of two targets: a few bytes of each (their first byte ASeed), the sizes after them ASeed * 100 and more.
uint64_t AppendSome(TCVNRedoLog& ALog, uint8_t ASeed)
{
    static std::vector<std::vector<uint8_t>> kept;
    kept.push_back(std::vector<uint8_t>(37, ASeed));
    kept.push_back(std::vector<uint8_t>(5, static_cast<uint8_t>(ASeed + 1)));
    std::vector<TCVNRedoTarget> targets(2);
    targets[0].Target = 0;
    targets[0].Size = ASeed * 100;
    targets[0].Stamp[0] = ASeed;
    targets[1].Target = 2;
    targets[1].Size = ASeed * 100 + 1;
    std::vector<TCVNRedoWrite> writes;
    writes.push_back({0, int64_t{ASeed} * 10, kept[kept.size() - 2].data(), 37});
    writes.push_back({2, 4096, kept.back().data(), 5});
    writes.push_back({0, 0, nullptr, 0});
    return ALog.Append(targets, writes);
}

// What Redo hands out, one line a record: sequence, targets, writes with their first byte.
std::vector<std::string> Redone(TCVNRedoLog& ALog)
{
    std::vector<std::string> lines;
    ALog.Redo([&](const TCVNRedoRecord& ARecord) {
        std::string line = std::to_string(ARecord.Sequence) + ":";
        for (const TCVNRedoTarget& target : ARecord.Targets)
            line += " t" + std::to_string(target.Target) + "=" + std::to_string(target.Size) + "/" +
                    std::to_string(target.Stamp[0]);
        for (const TCVNRedoWrite& write : ARecord.Writes)
            line += " w" + std::to_string(write.Target) + "@" + std::to_string(write.Offset) + "+" +
                    std::to_string(write.Count) + (write.Count > 0 ? "=" + std::to_string(write.Bytes[0]) : "");
        lines.push_back(line);
    });
    return lines;
}

void FlipByte(const std::string& APath, int64_t AOffset)
{
    std::fstream file(APath, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(AOffset);
    char byte = 0;
    file.read(&byte, 1);
    byte = static_cast<char>(byte ^ 0x5A);
    file.seekp(AOffset);
    file.write(&byte, 1);
}

int64_t FileSize(const std::string& APath)
{
    TCVNFileStatus status;
    return SysGetFileStatus(APath, status) ? status.Size : -1;
}

} // namespace

TEST(CVNRedoLog, RecordsWaitToBeRedoneUntilMarkedApplied)
{
    TLogFolder folder;
    TCVNRedoLog writer(folder.Path, 64 * 1024);
    EXPECT_EQ(FileSize(folder.Path), 64 * 1024);
    EXPECT_FALSE(writer.RedoPending());
    // Each commit appends and marks its record once written in place; the third one's writer "dies" before that.
    EXPECT_EQ(AppendSome(writer, 1), 1u);
    writer.MarkApplied(1);
    EXPECT_EQ(AppendSome(writer, 2), 2u);
    writer.MarkApplied(2);
    EXPECT_EQ(AppendSome(writer, 3), 3u);
    // Appends inside the space made with the log do not lengthen it.
    EXPECT_EQ(FileSize(folder.Path), 64 * 1024);
    // Another opener (as another process would) finds the third waiting, byte for byte; nothing is appended over it.
    TCVNRedoLog reader(folder.Path, 0);
    EXPECT_EQ(reader.LastSequence(), 3u);
    EXPECT_TRUE(reader.LooksPending());
    EXPECT_TRUE(reader.RedoPending());
    EXPECT_EQ(Redone(reader), std::vector<std::string>{"3: t0=300/3 t2=301/0 w0@30+37=3 w2@4096+5=4 w0@0+0"});
    EXPECT_THROW(AppendSome(reader, 9), Exception);
    // Redone and marked: the writer, refreshed, sees nothing waiting, and reads the reader's next record.
    reader.MarkApplied(3);
    EXPECT_EQ(AppendSome(reader, 4), 4u);
    writer.Refresh();
    EXPECT_EQ(Redone(writer), std::vector<std::string>{"4: t0=400/4 t2=401/0 w0@40+37=4 w2@4096+5=5 w0@0+0"});
    EXPECT_TRUE(writer.LooksPending());
    writer.MarkApplied(4);
    EXPECT_FALSE(reader.LooksPending());
    reader.Refresh();
    EXPECT_FALSE(reader.RedoPending());
    EXPECT_TRUE(Redone(reader).empty());
}

TEST(CVNRedoLog, AnotherBootRedoesEveryRecordSinceTheReset)
{
    TLogFolder folder;
    {
        TCVNRedoLog log(folder.Path, 4096);
        AppendSome(log, 1);
        log.MarkApplied(1);
        log.Reset();
        AppendSome(log, 5);
        log.MarkApplied(1);
        AppendSome(log, 6);
        log.MarkApplied(2);
        EXPECT_FALSE(log.RedoPending());
        // Past the space made with the log, a record lengthens it well ahead of itself (64 KB at least), and the
        // next records go into that space.
        EXPECT_GT(FileSize(folder.Path), log.End());
        EXPECT_GE(FileSize(folder.Path), 64 * 1024);
        const int64_t grown = FileSize(folder.Path);
        AppendSome(log, 7);
        log.MarkApplied(3);
        EXPECT_EQ(FileSize(folder.Path), grown);
    }
    // After a restart every record since the reset waits, applied or not, in order; the reset's older record is gone.
    TCVNRedoLog::SetBootForTests("00112233-4455-6677-8899-aabbccddeeff");
    TCVNRedoLog log(folder.Path, 4096);
    const std::vector<std::string> redone = Redone(log);
    ASSERT_EQ(redone.size(), 3u);
    EXPECT_EQ(redone[0].substr(0, 12), "1: t0=500/5 ");
    EXPECT_EQ(redone[1].substr(0, 12), "2: t0=600/6 ");
    EXPECT_EQ(redone[2].substr(0, 12), "3: t0=700/7 ");
    EXPECT_THROW(AppendSome(log, 9), Exception);
    // Redone and its targets synced, the log starts over in this boot; a shorter record over the old ones ends the
    // generation where it ends.
    log.Reset();
    EXPECT_FALSE(log.RedoPending());
    EXPECT_EQ(log.Append({}, {}), 1u);
    log.MarkApplied(1);
    TCVNRedoLog again(folder.Path, 4096);
    EXPECT_EQ(again.LastSequence(), 1u);
    EXPECT_FALSE(again.RedoPending());
    // A log of an earlier boot without records takes the boot of its next record.
    again.Reset();
    TCVNRedoLog::SetBootForTests("ffeeddcc-4455-6677-8899-aabbccddeeff");
    TCVNRedoLog later(folder.Path, 4096);
    EXPECT_FALSE(later.RedoPending());
    AppendSome(later, 7);
    later.MarkApplied(1);
    EXPECT_FALSE(TCVNRedoLog(folder.Path, 4096).RedoPending());
}

TEST(CVNRedoLog, RecordsAndHeadersCutShortAreLeftOut)
{
    TLogFolder folder;
    int64_t third = 0;
    {
        TCVNRedoLog log(folder.Path, 64 * 1024);
        AppendSome(log, 1);
        log.MarkApplied(1);
        AppendSome(log, 2);
        log.MarkApplied(2);
        third = log.End();
        AppendSome(log, 3);
    }
    // A record whose bytes a crash left half written ends the records before it, and the next takes its place. The
    // header counted it: a reader's look finds it may wait until a writer marks what is there.
    FlipByte(folder.Path, third + 40);
    {
        TCVNRedoLog log(folder.Path, 0);
        EXPECT_EQ(log.LastSequence(), 2u);
        EXPECT_TRUE(log.LooksPending());
        EXPECT_FALSE(log.RedoPending());
        log.MarkApplied(log.LastSequence());
        EXPECT_FALSE(log.LooksPending());
        EXPECT_EQ(log.End(), third);
        EXPECT_EQ(AppendSome(log, 8), 3u);
        log.MarkApplied(3);
    }
    // A header write cut short leaves the slot written before it: the applied mark goes back a step. (Each append
    // and each mark wrote the header; the last, marked 3, went to slot 0.)
    EXPECT_EQ(TCVNRedoLog(folder.Path, 0).AppliedSequence(), 3u);
    FlipByte(folder.Path, 20);
    TCVNRedoLog after(folder.Path, 0);
    EXPECT_EQ(after.LastSequence(), 3u);
    EXPECT_EQ(after.AppliedSequence(), 2u);
    EXPECT_EQ(Redone(after), std::vector<std::string>{"3: t0=800/8 t2=801/0 w0@80+37=8 w2@4096+5=9 w0@0+0"});
    // With neither slot whole, nothing can be told: the log is refused.
    FlipByte(folder.Path, TCVNRedoLog::HeaderSlotSize + 20);
    EXPECT_THROW(TCVNRedoLog(folder.Path, 0), Exception);
}

TEST(CVNRedoLog, AnAppendPastTheSpaceKeepsWhatOthersAppended)
{
    // Two writers (as two processes would hold the log), taking turns as the files' write lock lets them: the space
    // one of them knows may be behind what the other wrote, and its zeros ahead must not reach the other's records.
    TLogFolder folder;
    TCVNRedoLog first(folder.Path, TCVNRedoLog::RecordsStart);
    TCVNRedoLog second(folder.Path, TCVNRedoLog::RecordsStart);
    const std::vector<uint8_t> bytes(4000, 7);
    const auto append = [&](TCVNRedoLog& ALog) {
        ALog.Refresh();
        const uint64_t sequence = ALog.Append({}, {{0, 0, bytes.data(), static_cast<uint32_t>(bytes.size())}});
        ALog.MarkApplied(sequence);
    };
    append(first);
    const int64_t firstKnows = FileSize(folder.Path);
    while (second.End() <= firstKnows + 8000)
        append(second);
    append(first);
    append(second);
    TCVNRedoLog reader(folder.Path, 0);
    EXPECT_EQ(reader.LastSequence(), first.LastSequence() + 1);
    EXPECT_EQ(reader.LastSequence(), second.LastSequence());
    EXPECT_GT(reader.LastSequence(), 20u);
}
