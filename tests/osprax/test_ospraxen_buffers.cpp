// Tests of the ISAM engine's block cache: new blocks at the end, read-ahead windows, write runs, the victim policies
// of shared and exclusive files, BufferAll, a flush during a read, change detection and trimming the cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "osprax/storage/ospraxen_blockmemory.h"
#include "osprax/storage/ospraxen_buffers.h"
#include "tests/osprax/ospraxtesthelpers.h"

using namespace osprax;

namespace {

constexpr int32_t BlockBytes = 16;
constexpr int64_t HeaderBytes = 32;

class TTestOwner : public TOSPRAXBufferedFileOwner {
public:
    bool Remote = false;
    bool Written = false;
    bool Transaction = false;
    bool Strict = false;
    bool ChangedOnce = false;

    bool IsRemote() const override { return Remote; }
    std::string TableName() const override { return "blocks"; }
    std::string ProperDatabaseName() const override { return "db"; }
    bool WrittenTo() const override { return Written; }
    void SetWrittenTo() override { Written = true; }
    bool InTransaction() const override { return Transaction; }
    bool ForceBufferFlush() const override { return false; }
    bool StrictChangeDetection() const override { return Strict; }
    bool ReadLockTableChanged(TOSPRAXCursor*) override
    {
        const bool changed = ChangedOnce;
        ChangedOnce = false;
        return changed;
    }
};

// Blocks of 16 bytes after a 32-byte header; block n of a fresh file holds the byte n sixteen times.
class TTestBlockFile : public TOSPRAXBufferedFile {
public:
    int32_t Blocks = 0;
    int32_t MaxBuffers = 64;
    int32_t Reserve = 1;
    int32_t ReadAhead = 8;

    TTestBlockFile(TOSPRAXEngineManager* AManager, TTestOwner* AOwner) : TOSPRAXBufferedFile(AManager, AOwner) {}
    ~TTestBlockFile() override { CloseFile(); }

    TOSPRAXBuffer* CreateBuffer() override { return new TOSPRAXBuffer(this); }
    [[noreturn]] void RaiseCorruptError() override
    {
        FEngineManager->RaiseError(OSPRAX_FILECORRUPT, {.TableName = "blocks"});
    }
    void CheckFileFull() override {}
    void IncIOBlocksUsed() override { ++Blocks; }
    int32_t GetMaxBuffers() override { return MaxBuffers; }
    int32_t GetMaxReadAheadBuffers() override { return Reserve; }
    int32_t IOBlockSize() override { return BlockBytes; }
    int32_t BufferSize() override { return BlockBytes; }
    int64_t HeaderSize() override { return HeaderBytes; }
    int32_t IOBlocksUsed() override { return Blocks; }
    int32_t LastUpdateStamp() override { return 0; }
    uint8_t BufferExpand() override { return 4; }
    int32_t GetReadAheadCount(TOSPRAXCursor*, uint8_t) override { return ReadAhead; }
    void ReadHeader() override {}
    bool WriteHeader(bool) override { return false; }
    void UpdateHeaderStamp() override {}
    void CheckHeader() override {}
    bool RepairHeader(const std::function<void(const std::string&)>&, bool) override { return true; }
    bool CheckForChanges() override { return false; }

    TOSPRAXBuffer* Get(int32_t ANumber, bool AReadAhead = false, uint8_t ADirection = 0)
    {
        TOSPRAXBuffer* buffer = nullptr;
        EXPECT_TRUE(GetBuffer(nullptr, 0, ANumber, AReadAhead, ADirection, buffer));
        return buffer;
    }
    // Gets, releases, and answers the first byte of the block as cached.
    uint8_t Touch(int32_t ANumber, bool AReadAhead = false, uint8_t ADirection = 0)
    {
        TOSPRAXBuffer* buffer = Get(ANumber, AReadAhead, ADirection);
        const uint8_t first = buffer->Buffer()[0];
        PutBuffer(buffer);
        return first;
    }
    // Changes the cached block to the byte AValue and releases it dirty.
    void Change(int32_t ANumber, uint8_t AValue)
    {
        TOSPRAXBuffer* buffer = Get(ANumber);
        uint8_t data[BlockBytes];
        std::memset(data, AValue, BlockBytes);
        buffer->CopyBuffer(data);
        PutBuffer(buffer);
    }
    std::vector<int32_t> Cached() const
    {
        std::vector<int32_t> numbers;
        for (int32_t n = 1; n <= Blocks + 1; ++n)
            if (FindCachedBuffer(n) != nullptr)
                numbers.push_back(n);
        return numbers;
    }
};

struct TFixture {
    ospraxtest::TTempDir Dir;
    TOSPRAXEngineManager Manager;
    TTestOwner Owner;
    std::unique_ptr<TTestBlockFile> File;

    explicit TFixture(int32_t ABlocks, bool AExclusive = false, int32_t AMaxBuffers = 64)
    {
        std::string data(HeaderBytes, 'H');
        for (int32_t n = 1; n <= ABlocks; ++n)
            data.append(BlockBytes, static_cast<char>(n));
        ospraxtest::WriteFile(Dir.File("blocks.dat"), data);
        File = std::make_unique<TTestBlockFile>(&Manager, &Owner);
        File->SetFileName(Dir.File("blocks.dat"));
        File->SetExclusive(AExclusive);
        File->Blocks = ABlocks;
        File->MaxBuffers = AMaxBuffers;
        File->OpenFile();
        File->InitializeBuffers();
    }
    // The first byte of block n as the disk holds it.
    uint8_t OnDisk(int32_t ANumber)
    {
        uint8_t value = 0;
        File->ReadAt(HeaderBytes + int64_t(ANumber - 1) * BlockBytes, &value, 1);
        return value;
    }
    void WriteOnDisk(int32_t ANumber, uint8_t AValue)
    {
        uint8_t data[BlockBytes];
        std::memset(data, AValue, BlockBytes);
        File->WriteAt(HeaderBytes + int64_t(ANumber - 1) * BlockBytes, data, BlockBytes);
    }
};

uint16_t CodeOf(const std::function<void()>& AAction)
{
    try {
        AAction();
    } catch (const EOSPRAXEngineError& e) {
        return e.ErrorCode();
    }
    return 0;
}

} // namespace

TEST(OSPRAXBufferCache, NewBlockAtTheEndIsNotRead)
{
    TFixture f(3);
    TOSPRAXBuffer* buffer = f.File->Get(4);
    EXPECT_EQ(buffer->Number(), 4);
    EXPECT_EQ(buffer->UseCount(), 1);
    EXPECT_EQ(f.File->Blocks, 4);
    EXPECT_EQ(f.File->CacheHits(), 1);
    EXPECT_EQ(f.File->Reads(), 0);
    f.File->PutBuffer(buffer);
    EXPECT_EQ(CodeOf([&] { f.File->Get(0); }), OSPRAX_FILECORRUPT);
}

TEST(OSPRAXBufferCache, ReadAheadWindows)
{
    {
        // Blocks 3 and 13 cached: a forward miss on 10 stops before 13.
        TFixture f(20);
        f.File->Touch(3);
        f.File->Touch(13);
        const int64_t before = f.File->TotalReads();
        EXPECT_EQ(f.File->Touch(10, true, OSPRAXDirectionForward), 10);
        EXPECT_EQ(f.File->TotalReads() - before, 3 * BlockBytes);
        EXPECT_EQ(f.File->Cached(), (std::vector<int32_t>{3, 10, 11, 12, 13}));
        EXPECT_EQ(f.File->RecentBufferNumbers().front(), 10);
    }
    {
        // Only 13 cached: the miss reads 10 to 17 and refreshes 13, which is clean and not in use.
        TFixture f(20);
        f.File->Touch(13);
        f.WriteOnDisk(13, 99);
        const int64_t before = f.File->TotalReads();
        f.File->Touch(10, true, OSPRAXDirectionForward);
        EXPECT_EQ(f.File->TotalReads() - before, 8 * BlockBytes);
        EXPECT_EQ(f.File->Cached(), (std::vector<int32_t>{10, 11, 12, 13, 14, 15, 16, 17}));
        EXPECT_EQ(f.File->Touch(13), 99);
    }
    {
        // A dirty or held block is not overwritten by a read-ahead that covers it.
        TFixture f(20);
        f.File->Change(12, 77);
        TOSPRAXBuffer* held = f.File->Get(14);
        f.WriteOnDisk(12, 1);
        f.WriteOnDisk(14, 1);
        f.File->Touch(10, true, OSPRAXDirectionForward);
        EXPECT_EQ(f.File->FindCachedBuffer(12)->Buffer()[0], 77);
        EXPECT_EQ(held->Buffer()[0], 14);
        f.File->PutBuffer(held);
    }
    {
        // Backward: never before block 1; and near the end of the file, forward stops at the last block.
        TFixture f(20);
        const int64_t before = f.File->TotalReads();
        EXPECT_EQ(f.File->Touch(3, true, OSPRAXDirectionBackward), 3);
        EXPECT_EQ(f.File->TotalReads() - before, 3 * BlockBytes);
        EXPECT_EQ(f.File->Cached(), (std::vector<int32_t>{1, 2, 3}));
        EXPECT_EQ(f.File->RecentBufferNumbers().front(), 3);
        f.File->Touch(18, true, OSPRAXDirectionForward);
        EXPECT_EQ(f.File->Cached(), (std::vector<int32_t>{1, 2, 3, 18, 19, 20}));
        EXPECT_EQ(f.File->CacheMisses(), 2);
    }
}

TEST(OSPRAXBufferCache, WriteRuns)
{
    {
        TFixture f(12);
        for (int32_t n : {5, 6, 7, 9})
            f.File->Change(n, static_cast<uint8_t>(100 + n));
        EXPECT_TRUE(f.File->FlushBuffers());
        EXPECT_EQ(f.File->Writes(), 2);
        EXPECT_TRUE(f.Owner.Written);
        for (int32_t n : {5, 6, 7, 9})
            EXPECT_EQ(f.OnDisk(n), 100 + n);
        EXPECT_EQ(f.OnDisk(8), 8);
        EXPECT_FALSE(f.File->FlushBuffers());
    }
    {
        // A shared file writes in the order the buffers were released; an exclusive one in block order.
        TFixture shared(12);
        for (int32_t n : {5, 7, 6})
            shared.File->Change(n, 1);
        shared.File->FlushBuffers();
        EXPECT_EQ(shared.File->Writes(), 3);
        TFixture exclusive(12, true);
        for (int32_t n : {5, 7, 6})
            exclusive.File->Change(n, 1);
        exclusive.File->FlushBuffers();
        EXPECT_EQ(exclusive.File->Writes(), 1);
    }
    {
        // A queued buffer taken again is in use inside its run: corruption.
        TFixture f(12);
        f.File->Change(5, 1);
        TOSPRAXBuffer* again = f.File->Get(5);
        EXPECT_EQ(CodeOf([&] { f.File->FlushBuffers(); }), OSPRAX_FILECORRUPT);
        f.File->PutBuffer(again);
    }
    {
        // FreeBuffers drops what was not flushed.
        TFixture f(12);
        f.File->Change(4, 44);
        f.File->FreeBuffers();
        EXPECT_EQ(f.File->Touch(4), 4);
        EXPECT_EQ(f.File->Writes(), 0);
    }
}

TEST(OSPRAXBufferCache, VictimPolicies)
{
    {
        // Shared, four dirty buffers: the fifth grows the cache.
        TFixture f(12, false, 4);
        for (int32_t n = 1; n <= 4; ++n)
            f.File->Change(n, 1);
        f.File->Touch(5);
        EXPECT_EQ(f.File->BufferCapacity(), 8);
        EXPECT_EQ(f.File->BufferCount(), 5);
        EXPECT_EQ(f.File->Writes(), 0);
    }
    {
        // Shared, four clean buffers and a reserve of one: the least recently used is recycled.
        TFixture f(12, false, 4);
        for (int32_t n = 1; n <= 4; ++n)
            f.File->Touch(n);
        f.File->Touch(2);
        f.File->Touch(5);
        EXPECT_EQ(f.File->BufferCapacity(), 4);
        EXPECT_EQ(f.File->Cached(), (std::vector<int32_t>{2, 3, 4, 5}));
    }
    {
        // Hits on the two least recently used: recycling passes over them and takes the next one.
        TFixture f(12, false, 8);
        for (int32_t n = 1; n <= 8; ++n)
            f.File->Touch(n);
        f.File->Touch(1);
        f.File->Touch(2);
        f.File->Touch(9);
        EXPECT_EQ(f.File->Cached(), (std::vector<int32_t>{1, 2, 4, 5, 6, 7, 8, 9}));
        f.File->Touch(10);
        EXPECT_EQ(f.File->Cached(), (std::vector<int32_t>{1, 2, 5, 6, 7, 8, 9, 10}));
    }
    {
        // The only free buffer was just hit: it is recycled all the same, the cache does not grow.
        TFixture f(12, false, 4);
        f.File->Touch(1);
        std::vector<TOSPRAXBuffer*> held;
        for (int32_t n = 2; n <= 4; ++n)
            held.push_back(f.File->Get(n));
        f.File->Touch(1);
        f.File->Touch(5);
        EXPECT_EQ(f.File->Cached(), (std::vector<int32_t>{2, 3, 4, 5}));
        EXPECT_EQ(f.File->BufferCapacity(), 4);
        for (TOSPRAXBuffer* buffer : held)
            f.File->PutBuffer(buffer);
    }
    {
        // Exclusive: a full cache of dirty buffers is flushed and a clean one recycled.
        TFixture f(12, true, 4);
        for (int32_t n = 1; n <= 4; ++n)
            f.File->Change(n, static_cast<uint8_t>(50 + n));
        f.File->Touch(5);
        EXPECT_EQ(f.File->Writes(), 1);
        EXPECT_EQ(f.File->BufferCount(), 4);
        EXPECT_EQ(f.OnDisk(1), 51);
    }
    {
        // Exclusive with BufferAll: nothing is recycled, the cache only grows.
        TFixture f(12, true, 4);
        f.File->SetBufferAll(true);
        for (int32_t n = 1; n <= 6; ++n)
            f.File->Touch(n);
        EXPECT_EQ(f.File->BufferCount(), 6);
        EXPECT_EQ(f.File->BufferCapacity(), 8);
        // AdjustBuffers brings it back to the limit.
        f.File->AdjustBuffers();
        EXPECT_EQ(f.File->BufferCount(), 4);
        EXPECT_EQ(f.File->BufferCapacity(), 4);
        EXPECT_EQ(f.File->Cached(), (std::vector<int32_t>{3, 4, 5, 6}));
    }
}

TEST(OSPRAXBufferCache, LookUpsFollowRecyclingAcrossWideBlockNumbers)
{
    // A small cache over blocks on both sides of the look-up table's 1,024-block pages: after every get (with
    // recycling, read-ahead both ways and a FreeBuffers now and then) exactly the listed buffers are found, each under
    // its own number and with its own block's bytes.
    TFixture f(2100, false, 6);
    f.File->ReadAhead = 3;
    std::mt19937 random(7);
    const std::vector<int32_t> hot = {1, 2, 1022, 1023, 1024, 1025, 1026, 2047, 2048, 2049, 2098, 2099, 2100};
    for (int step = 0; step < 400; ++step) {
        const int32_t number = step % 3 == 0 ? static_cast<int32_t>(1 + random() % 2100) : hot[random() % hot.size()];
        const auto direction = static_cast<uint8_t>(random() % 3);
        ASSERT_EQ(f.File->Touch(number, direction != OSPRAXDirectionNone, direction), static_cast<uint8_t>(number));
        if (step % 97 == 96)
            f.File->FreeBuffers();
        std::vector<int32_t> listed = f.File->RecentBufferNumbers();
        std::sort(listed.begin(), listed.end());
        ASSERT_EQ(f.File->Cached(), listed) << "step " << step;
        ASSERT_EQ(static_cast<int32_t>(listed.size()), f.File->BufferCount());
        for (const int32_t n : listed) {
            const TOSPRAXBuffer* buffer = f.File->FindCachedBuffer(n);
            ASSERT_EQ(buffer->Number(), n);
            ASSERT_EQ(buffer->Buffer()[0], static_cast<uint8_t>(n));
        }
    }
    EXPECT_EQ(f.File->FindCachedBuffer(0), nullptr);
    EXPECT_EQ(f.File->FindCachedBuffer(-5), nullptr);
    EXPECT_EQ(f.File->FindCachedBuffer(1 << 30), nullptr);
}

TEST(OSPRAXBufferCache, FlushDuringAReadKeepsTheNewerBytes)
{
    // Exclusive, a full cache of dirty blocks: the read of 5..12 fetches their old bytes, then has to flush to
    // make room. The flushed blocks must not be refreshed (ReadFlag) nor re-created from the old bytes.
    TFixture f(20, true, 5);
    f.File->Change(20, 120);
    for (int32_t n = 6; n <= 9; ++n)
        f.File->Change(n, static_cast<uint8_t>(200 + n));
    f.File->Touch(5, true, OSPRAXDirectionForward);
    EXPECT_GE(f.File->Writes(), 1);
    for (int32_t n = 5; n <= 12; ++n) {
        if (TOSPRAXBuffer* buffer = f.File->FindCachedBuffer(n)) {
            EXPECT_EQ(buffer->Buffer()[0], f.OnDisk(n)) << n;
        }
        EXPECT_EQ(f.File->Touch(n), f.OnDisk(n)) << n;
    }
    for (int32_t n = 6; n <= 9; ++n)
        EXPECT_EQ(f.File->Touch(n), 200 + n);
}

TEST(OSPRAXBufferCache, ChangeDetectionAndShortReads)
{
    TFixture f(12);
    f.Owner.ChangedOnce = true;
    TOSPRAXBuffer* buffer = reinterpret_cast<TOSPRAXBuffer*>(1);
    EXPECT_FALSE(f.File->GetBuffer(nullptr, 0, 3, false, 0, buffer));
    EXPECT_EQ(buffer, nullptr);
    // Hits do not ask.
    f.File->Touch(3);
    f.Owner.ChangedOnce = true;
    EXPECT_TRUE(f.File->GetBuffer(nullptr, 0, 3, false, 0, buffer));
    f.File->PutBuffer(buffer);
    // Strict change detection does not ask on a miss either.
    f.Owner.Strict = true;
    EXPECT_TRUE(f.File->GetBuffer(nullptr, 0, 4, false, 0, buffer));
    f.File->PutBuffer(buffer);

    // A block the header counts but the disk lacks: a read error while nothing explains it.
    f.File->Blocks = 15;
    EXPECT_EQ(CodeOf([&] { f.File->Touch(14); }), OSPRAX_READERR);
}

TEST(OSPRAXBufferCache, ClearHeaderCutsTheBlocks)
{
    TFixture f(12);
    f.File->ClearHeader();
    EXPECT_EQ(f.File->GetSize(), HeaderBytes);
    EXPECT_TRUE(f.Owner.Written);
}

// Block memory: slots of several sizes (across chunk boundaries, and past the slot sizes into the heap) never
// overlap, are aligned to a cache line, and come back for reuse; threads allocating and freeing at once each keep
// their bytes.
TEST(OSPRAXBlockMemory, SlotsAreDisjointAlignedAndReused)
{
    const auto work = [](unsigned ASeed) {
        std::mt19937 random(ASeed);
        const size_t sizes[] = {1, 40, 64, 65, 4200, 16384, 16385, 20000};
        struct TAllocation {
            uint8_t* Memory;
            size_t Size;
            uint8_t Fill;
        };
        std::vector<TAllocation> live;
        bool intact = true;
        for (int round = 0; round < 3; ++round) {
            // About 250 slots of 16,384 bytes a round: two 2 MB chunks.
            for (int i = 0; i < 2000; ++i) {
                const size_t size = sizes[random() % std::size(sizes)];
                auto* memory = static_cast<uint8_t*>(AllocateBlockMemory(size));
                if (reinterpret_cast<uintptr_t>(memory) % 64 != 0)
                    intact = false;
                const auto fill = static_cast<uint8_t>(random());
                std::memset(memory, fill, size);
                live.push_back({memory, size, fill});
            }
            // Free about half (the chunks' free lists and emptied chunks), keep the rest for the next round.
            std::shuffle(live.begin(), live.end(), random);
            const size_t keep = round == 2 ? 0 : live.size() / 2;
            for (size_t i = keep; i < live.size(); ++i) {
                const TAllocation& a = live[i];
                intact = intact && std::all_of(a.Memory, a.Memory + a.Size, [&](uint8_t b) { return b == a.Fill; });
                FreeBlockMemory(a.Memory);
            }
            live.resize(keep);
        }
        return intact;
    };
    EXPECT_TRUE(work(1));
    bool results[4] = {};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t)
        threads.emplace_back([&, t] { results[t] = work(10 + t); });
    for (std::thread& thread : threads)
        thread.join();
    for (const bool intact : results)
        EXPECT_TRUE(intact);
    FreeBlockMemory(nullptr);
}
