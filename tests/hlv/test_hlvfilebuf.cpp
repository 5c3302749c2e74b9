// The block cache over a recording disk: read-ahead, least-recently-used reuse, sorted write runs, the logical size
// at the end of the file, zero-filled gaps, and the buffered operating-system file flushed by age from its timer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvenginemgr.h"
#include "hlv/common/hlvfilebuf.h"
#include "hlv/common/hlvosfilemgr.h"
#include "tests/hlv/hlvstoragetest.h"

namespace hlv {

namespace {

// A cache whose disk is a string; every disk read and write is recorded as (offset, count).
class TRecordingCache : public THLVFileBufferManager {
public:
    TRecordingCache(int32_t ABlockSize, int64_t AMaxSize) : FBlockSize(ABlockSize), FMaxSize(AMaxSize) {}

    std::string Disk;
    std::vector<std::pair<int64_t, int32_t>> DiskReads;
    std::vector<std::pair<int64_t, int32_t>> DiskWrites;
    bool FailWrites = false;
    bool FailReads = false;

    String GetFileName() override { return u"test.dat"; }
    int64_t GetOSFileSize() override { return static_cast<int64_t>(Disk.size()); }
    int32_t ReadBytes(int64_t AOffset, int32_t ACount, TBytes& ABuffer, int32_t ABufferOffset) override
    {
        return ReadDirect(AOffset, ACount, ABuffer.data() + ABufferOffset);
    }
    int32_t ReadDirect(int64_t AOffset, int32_t ACount, void* ABuffer) override
    {
        if (FailReads)
            return -1;
        DiskReads.emplace_back(AOffset, ACount);
        const int64_t count = std::min<int64_t>(ACount, static_cast<int64_t>(Disk.size()) - AOffset);
        if (count <= 0)
            return 0;
        std::memcpy(ABuffer, Disk.data() + AOffset, static_cast<size_t>(count));
        return static_cast<int32_t>(count);
    }
    int32_t WriteBytes(int64_t AOffset, int32_t ACount, const TBytes& ABuffer, int32_t ABufferOffset) override
    {
        return WriteDirect(AOffset, ACount, ABuffer.data() + ABufferOffset);
    }
    int32_t WriteDirect(int64_t AOffset, int32_t ACount, const void* ABuffer) override
    {
        if (FailWrites)
            return -1;
        DiskWrites.emplace_back(AOffset, ACount);
        if (Disk.size() < static_cast<size_t>(AOffset + ACount))
            Disk.resize(static_cast<size_t>(AOffset + ACount), '\0');
        std::memcpy(Disk.data() + AOffset, ABuffer, static_cast<size_t>(ACount));
        return ACount;
    }
    int32_t GetBufferSize() override { return FBlockSize; }
    int64_t GetMaxBufferSize() override { return FMaxSize; }
    int32_t GetBufferFlushAge() override { return 120; }
    bool GetBufferFlushDisk() override { return false; }

    std::string ReadString(int64_t AOffset, int32_t ACount)
    {
        std::string text(static_cast<size_t>(ACount), '\0');
        text.resize(static_cast<size_t>(Read(AOffset, ACount, text.data())));
        return text;
    }
    void WriteString(int64_t AOffset, const std::string& AText)
    {
        ASSERT_EQ(Write(AOffset, static_cast<int32_t>(AText.size()), AText.data()), static_cast<int32_t>(AText.size()));
    }
private:
    int32_t FBlockSize;
    int64_t FMaxSize;
};

std::string Blocks(const std::string& AFills, int32_t ABlockSize)
{
    std::string result;
    for (char fill : AFills)
        result += std::string(static_cast<size_t>(ABlockSize), fill);
    return result;
}

} // namespace

TEST(HLVBlockCache, EndOfFileArithmetic)
{
    // An empty file: a write at 0 appends block 1 without any disk read.
    TRecordingCache empty(4096, 8 * 4096);
    empty.Initialize();
    EXPECT_EQ(empty.NextNumber(), 1);
    EXPECT_EQ(empty.MaxNumberWritten(), 0);
    EXPECT_EQ(empty.ReadString(0, 10), "");
    empty.WriteString(0, "abc");
    EXPECT_TRUE(empty.DiskReads.empty());
    EXPECT_EQ(empty.FileSize(), 3);
    EXPECT_TRUE(empty.Flush());
    EXPECT_EQ(empty.Disk, "abc");

    // A 5,000-byte file with 4,096-byte blocks.
    TRecordingCache cache(4096, 8 * 4096);
    cache.Disk = std::string(5000, 'd');
    cache.Initialize();
    EXPECT_EQ(cache.NextNumber(), 3);
    EXPECT_EQ(cache.MaxNumberWritten(), 2);
    EXPECT_EQ(cache.ReadString(4950, 200), std::string(50, 'd'));
    THLVFileBuffer* block = cache.GetBuffer(2, false, true, 1);
    EXPECT_EQ(block->BufferStreamUsed(), 904);
    cache.PutBuffer(block);
    // Within block 2: the used size grows from 904 to 912.
    cache.WriteString(4998, "0123456789");
    EXPECT_EQ(cache.FileSize(), 5008);
    EXPECT_EQ(cache.NextNumber(), 3);
    // Across blocks 2 and 3: block 2 fills up, block 3 is appended without a read.
    const size_t readsBefore = cache.DiskReads.size();
    cache.WriteString(8190, "ABCDEFGHIJ");
    EXPECT_EQ(cache.DiskReads.size(), readsBefore);
    EXPECT_EQ(cache.NextNumber(), 4);
    EXPECT_EQ(cache.FileSize(), 8200);
    block = cache.GetBuffer(3, false, false, 1);
    EXPECT_EQ(block->BufferStreamUsed(), 8);
    cache.PutBuffer(block);
    EXPECT_TRUE(cache.Flush());
    ASSERT_EQ(cache.Disk.size(), 8200u);
    EXPECT_EQ(cache.Disk.substr(4998, 10), "0123456789");
    EXPECT_EQ(cache.Disk.substr(5008, 3), std::string(3, '\0'));
    EXPECT_EQ(cache.Disk.substr(8190), "ABCDEFGHIJ");
}

TEST(HLVBlockCache, WritesPastTheEndFillTheGapWithZeros)
{
    TRecordingCache cache(1024, 64 * 1024);
    cache.Disk = "xyz";
    cache.Initialize();
    cache.WriteString(5000, "end"); // block 5; blocks 2 to 4 are skipped
    EXPECT_EQ(cache.FileSize(), 5003);
    EXPECT_TRUE(cache.Flush());
    ASSERT_EQ(cache.Disk.size(), 5003u);
    EXPECT_EQ(cache.Disk.substr(0, 3), "xyz");
    EXPECT_EQ(cache.Disk.substr(3, 4997), std::string(4997, '\0'));
    // Blocks 2 to 5 went out as one run.
    ASSERT_EQ(cache.DiskWrites.size(), 1u);
    EXPECT_EQ(cache.DiskWrites[0], std::make_pair(int64_t(1024), int32_t(5003 - 1024)));
}

TEST(HLVBlockCache, ReadAheadAndLeastRecentlyUsed)
{
    TRecordingCache cache(1024, 4 * 1024); // four blocks
    cache.Disk = Blocks("abcdefgh", 1024);
    cache.Initialize();
    // A read of three blocks is one disk read of three blocks.
    EXPECT_EQ(cache.ReadString(0, 3 * 1024), Blocks("abc", 1024));
    ASSERT_EQ(cache.DiskReads.size(), 1u);
    EXPECT_EQ(cache.DiskReads[0], std::make_pair(int64_t(0), int32_t(3 * 1024)));
    EXPECT_EQ(cache.BufferCount(), 3);
    // Cached blocks are hits.
    EXPECT_EQ(cache.ReadString(1024, 10), std::string(10, 'b'));
    EXPECT_EQ(cache.DiskReads.size(), 1u);
    // Read-ahead stops at the last block on disk.
    EXPECT_EQ(cache.ReadString(7 * 1024, 5000), std::string(1024, 'h'));
    EXPECT_EQ(cache.DiskReads.back(), std::make_pair(int64_t(7 * 1024), int32_t(1024)));
    // The cache is full (a, b, c, h); touching a then reading d gives up the least recently used: c.
    cache.ReadString(0, 1);
    cache.ReadString(3 * 1024, 1);
    EXPECT_EQ(cache.BufferCount(), 4);
    const size_t reads = cache.DiskReads.size();
    cache.ReadString(0, 1);    // a: cached
    cache.ReadString(1024, 1); // b: cached
    EXPECT_EQ(cache.DiskReads.size(), reads);
    cache.ReadString(2 * 1024, 1); // c was given up
    EXPECT_EQ(cache.DiskReads.size(), reads + 1);

    THLVIOStatistics statistics;
    cache.GetStatistics(statistics);
    EXPECT_EQ(statistics.FileName, u"test.dat");
    EXPECT_EQ(statistics.Misses, statistics.Reads);
    EXPECT_EQ(statistics.AllocatedBuffers, 4 * 1024);
    EXPECT_EQ(statistics.HitRatio.Scaled % 100, 0); // two decimals
}

TEST(HLVBlockCache, SortedWriteRunsAndHeldBlocks)
{
    TRecordingCache cache(512, 64 * 512);
    cache.Disk = Blocks("........", 512);
    cache.Initialize();
    for (int32_t number : {7, 4, 3, 5}) {
        cache.WriteString(static_cast<int64_t>(number - 1) * 512, std::string(1, static_cast<char>('0' + number)));
    }
    EXPECT_TRUE(cache.Flush());
    // 3-5 as one run, then 7.
    ASSERT_EQ(cache.DiskWrites.size(), 2u);
    EXPECT_EQ(cache.DiskWrites[0], std::make_pair(int64_t(2 * 512), int32_t(3 * 512)));
    EXPECT_EQ(cache.DiskWrites[1], std::make_pair(int64_t(6 * 512), int32_t(512)));
    EXPECT_FALSE(cache.Flush()); // nothing waits

    // A held block splits the run and stays queued.
    cache.DiskWrites.clear();
    for (int32_t number : {3, 4, 5})
        cache.WriteString(static_cast<int64_t>(number - 1) * 512, "w");
    THLVFileBuffer* held = cache.GetBuffer(4, false, false, 1);
    EXPECT_TRUE(cache.Flush());
    ASSERT_EQ(cache.DiskWrites.size(), 2u);
    EXPECT_EQ(cache.DiskWrites[0].first, 2 * 512);
    EXPECT_EQ(cache.DiskWrites[1].first, 4 * 512);
    EXPECT_EQ(cache.WriteBufferCount(), 1);
    cache.PutBuffer(held);
    EXPECT_TRUE(cache.Flush());
    EXPECT_EQ(cache.DiskWrites.back().first, 3 * 512);

    // A failed disk write keeps the blocks modified and queued: nothing is lost.
    cache.WriteString(0, "lost?");
    cache.FailWrites = true;
    try {
        cache.Flush();
        ADD_FAILURE() << "no error";
    } catch (const EHLVException& error) {
        EXPECT_EQ(error.ErrorCode(), HLV_ERROR_CORRUPT);
        EXPECT_EQ(error.ErrorMsg(), u"The file test.dat is corrupt (Error flushing file blocks from cache to disk - "
                                    u"Offset: 0 Requested: 512 Actual: -1)");
    }
    EXPECT_EQ(cache.WriteBufferCount(), 1);
    cache.FailWrites = false;
    EXPECT_TRUE(cache.Flush());
    EXPECT_EQ(cache.Disk.substr(0, 5), "lost?");
}

TEST(HLVBlockCache, FullCacheGrowsAndFlushesForRoom)
{
    // Less than one block of cache still holds one block.
    TRecordingCache tiny(4096, 100);
    tiny.Initialize();
    EXPECT_EQ(tiny.MaxBufferCount(), 1);

    // Every block held: a new one is made beyond the maximum instead of failing.
    TRecordingCache cache(1024, 2 * 1024);
    cache.Disk = Blocks("abcd", 1024);
    cache.Initialize();
    THLVFileBuffer* first = cache.GetBuffer(1, false, false, 1);
    THLVFileBuffer* second = cache.GetBuffer(2, false, false, 1);
    THLVFileBuffer* third = cache.GetBuffer(3, false, false, 1);
    EXPECT_EQ(cache.BufferCount(), 3);
    for (THLVFileBuffer* block : {first, second, third})
        cache.PutBuffer(block);

    // Modified blocks are written when the cache needs room.
    TRecordingCache dirty(1024, 2 * 1024);
    dirty.Disk = Blocks("abcd", 1024);
    dirty.Initialize();
    dirty.WriteString(0, "A");
    dirty.WriteString(1024, "B");
    EXPECT_TRUE(dirty.DiskWrites.empty());
    EXPECT_EQ(dirty.ReadString(3 * 1024, 1), "d");
    EXPECT_EQ(dirty.DiskWrites.size(), 1u); // blocks 1 and 2 in one run
    EXPECT_EQ(dirty.Disk.substr(0, 1), "A");
    EXPECT_EQ(dirty.Disk.substr(1024, 1), "B");
}

TEST(HLVBlockCache, ReadAheadNeverBringsBackOlderBytes)
{
    TRecordingCache cache(1024, 3 * 1024); // three blocks
    cache.Disk = Blocks("abcdef", 1024);
    cache.Initialize();
    // Blocks 3, 5 and 6 changed in memory: all three wait, block 3 least recently used.
    cache.WriteString(2 * 1024, "XXXX");
    cache.WriteString(4 * 1024, "YYYY");
    cache.WriteString(5 * 1024, "ZZZZ");
    // A read of blocks 2 to 4 reads them in one run (old bytes for block 3), then needs room: the flush writes
    // blocks 3, 5 and 6 while the run is placed, and block 3 is given up before the run places it.
    EXPECT_EQ(cache.ReadString(1024, 3 * 1024), std::string(1024, 'b') + "XXXX" + std::string(1020, 'c') +
                                                     std::string(1024, 'd'));
    EXPECT_EQ(cache.ReadString(2 * 1024, 4), "XXXX");
    EXPECT_EQ(cache.ReadString(4 * 1024, 4), "YYYY");

    // A block that is changed and still cached keeps its bytes when a read-ahead covers it.
    TRecordingCache second(1024, 8 * 1024);
    second.Disk = Blocks("abcd", 1024);
    second.Initialize();
    second.WriteString(2 * 1024, "Z");
    EXPECT_EQ(second.ReadString(1024, 3 * 1024).substr(1024, 2), "Zc");
}

TEST(HLVBlockCache, Failures)
{
    TRecordingCache cache(1024, 8 * 1024);
    cache.Disk = Blocks("ab", 1024);
    cache.Initialize();
    try {
        cache.GetBuffer(0, false, false, 1);
        ADD_FAILURE() << "no error";
    } catch (const EHLVException& error) {
        EXPECT_EQ(error.ErrorMsg(),
                  u"The file test.dat is corrupt (Invalid file block number specified for retrieval from cache)");
    }
    // A failing disk read.
    cache.FailReads = true;
    try {
        cache.ReadString(0, 10);
        ADD_FAILURE() << "no error";
    } catch (const EHLVException& error) {
        EXPECT_EQ(error.ErrorMsg(), u"The file test.dat is corrupt (Error reading file blocks into cache - Size: "
                                    u"2048 Offset: 0 Requested: 1024 Actual: -1)");
    }
    cache.FailReads = false;
    // A disk that shrank under the cache: the size is taken again.
    cache.Disk.resize(1500);
    cache.UpdateFileSize();
    EXPECT_EQ(cache.FileSize(), 1500);
    EXPECT_EQ(cache.ReadString(0, 2048), Blocks("a", 1024) + std::string(476, 'b'));
}

// ---- Buffered operating-system files --------------------------------------------------------------------------------

namespace {

// A buffered manager whose files flush by age after one second, with a one-second timer.
class TQuickBufferedManager : public THLVBufferedOSFileManager {
public:
    int32_t GetFlushInterval() override { return 1; }
    int32_t GetBufferFlushAge(const String&) override { return 1; }
    int32_t GetBufferSize(const String&) override { return 1024; }
};

std::string DiskContent(const std::string& APath)
{
    std::ifstream in(APath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(HLVBufferedOSFile, SizeFlushByAgeAndTimer)
{
    hlvtest::TTempDir dir;
    TQuickBufferedManager manager;
    manager.Initialize();
    const std::string path = dir.Native("buffered.tbl");
    auto stream = manager.CreateFile(dir.Name("buffered.tbl"), 0);
    ASSERT_EQ(stream->Write("abcdef", 6), 6);
    // The size counts bytes in the cache; the disk has nothing yet.
    EXPECT_EQ(stream->Size(), 6);
    EXPECT_EQ(DiskContent(path), "");
    THLVIOStatistics statistics;
    stream->FileObject()->GetIOStatistics(statistics);
    EXPECT_EQ(statistics.DirtyBuffers, 1024);
    EXPECT_EQ(statistics.BufferSize, 1024);

    // The first aged flush writes at once (the file was never flushed); a second within the age writes nothing.
    stream->FileObject()->Flush(true);
    EXPECT_EQ(DiskContent(path), "abcdef");
    ASSERT_EQ(stream->Write("gh", 2), 2);
    stream->FileObject()->Flush(true);
    EXPECT_EQ(DiskContent(path), "abcdef");

    // The timer writes it once the age has passed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (DiskContent(path) != "abcdefgh" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(DiskContent(path), "abcdefgh");

    // Resizing writes the blocks first and sets the cache up from the disk again.
    ASSERT_EQ(stream->Write("ij", 2), 2);
    stream->SetSize(9);
    EXPECT_EQ(DiskContent(path), "abcdefghi");
    EXPECT_EQ(stream->Size(), 9);

    // Closing the last stream writes what waits.
    stream->SetPosition(9);
    ASSERT_EQ(stream->Write("JK", 2), 2);
    stream.reset();
    EXPECT_EQ(DiskContent(path), "abcdefghiJK");
    manager.Reset();
    EXPECT_EQ(manager.NumFiles(), 0);
}

TEST(HLVBufferedOSFile, EngineSettingsChooseTheCache)
{
    THLVEngineManager engine;
    THLVBufferedFileIOSettings& settings = engine.Settings().BufferedFileIOSettings();
    settings.Add(u"*.HLVIdx", 8, 2, 30, true);
    settings.Add(u"/data/*.HLVIdx", 16, 4096, 10, false);
    THLVEngineBufferedOSFileManager manager(&engine);
    EXPECT_EQ(manager.GetBufferSize(u"/data/t.HLVIdx"), 16 * 1024);
    EXPECT_EQ(manager.GetMaxBufferSize(u"\\data\\t.hlvidx"), int64_t(4096) * 1048576); // 64-bit product
    EXPECT_EQ(manager.GetBufferSize(u"/other/t.HLVIdx"), 8 * 1024);
    EXPECT_TRUE(manager.GetBufferFlushDisk(u"/other/t.HLVIdx"));
    EXPECT_EQ(manager.GetBufferSize(u"/other/t.HLVTbl"), 4096);
    EXPECT_EQ(manager.GetMaxBufferSize(u"/other/t.HLVTbl"), 8388608);
    EXPECT_EQ(manager.GetBufferFlushAge(u"/other/t.HLVTbl"), 120);
    engine.Settings().SetBufferedFileIOFlushInterval(7);
    EXPECT_EQ(manager.GetFlushInterval(), 7);
    manager.Initialize();
    EXPECT_TRUE(manager.ExclusiveFileAccess());
    EXPECT_EQ(manager.FlushInterval(), 7);
    EXPECT_EQ(manager.MaximumFileSize(), INT64_MAX);
}

} // namespace hlv
