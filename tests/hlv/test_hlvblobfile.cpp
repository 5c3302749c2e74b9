// The BLOB file (chains around the block boundary, rewrites in place, the row-version check, damaged chains,
// compression, verification) and the published-updates file (entries, the time stamp of its header, the older
// header form).
#include <gtest/gtest.h>

#include <fstream>

#include "hlv/common/hlvdate.h"
#include "tests/hlv/hlvstoragetest.h"
#include "tests/hlv/hlvtabletest.h"

namespace hlv {

using hlvtest::EngineErrorOf;
using hlvtest::NewTable;
using hlvtest::TOpenTable;
using hlvtest::TTableEnvironment;
using hlvtest::TTempDir;

namespace {

std::unique_ptr<THLVMemoryStream> Bytes(int32_t ACount, uint8_t AFirst = 0)
{
    auto stream = std::make_unique<THLVMemoryStream>(-1);
    stream->SetSize(ACount);
    for (int32_t i = 0; i < ACount; ++i)
        stream->Memory()[i] = static_cast<uint8_t>(AFirst + i);
    return stream;
}

// Sizes of the blocks of the chain that starts at ABlock.
std::vector<int32_t> ChainSizes(THLVBlobManager& ABlobs, int32_t ABlock)
{
    std::vector<int32_t> sizes;
    while (ABlock > 0) {
        THLVBlobBlock* block = ABlobs.GetBlock(ABlock, false, 1);
        sizes.push_back(block->Size());
        ABlock = block->NextNumber();
        ABlobs.PutBlock(block);
    }
    return sizes;
}

} // namespace

TEST(HLVBlobFile, ChainsAroundTheBlockBoundary)
{
    TTempDir dir;
    TTableEnvironment env(dir.Path());
    auto table = NewTable(u"Blobs", true);
    table->SetBlobBlockSize(512);
    TOpenTable open(env, *table);
    THLVBlobManager& blobs = *open.Blobs();
    open.Manager->StartWritingFiles();
    // 998 bytes: 495 in the first block, 503 in a continuation; 999 bytes need a third block with 1.
    auto value998 = Bytes(998);
    int32_t first = 0;
    blobs.WriteStream(7, first, *value998);
    EXPECT_EQ(ChainSizes(blobs, first), (std::vector<int32_t>{495, 503}));
    auto value999 = Bytes(999, 3);
    int32_t second = 0;
    blobs.WriteStream(8, second, *value999);
    EXPECT_EQ(ChainSizes(blobs, second), (std::vector<int32_t>{495, 503, 1}));
    open.Manager->Write(false);

    THLVMemoryStream read(-1);
    blobs.ReadStream(8, second, read);
    EXPECT_EQ(read.Size(), 999);
    EXPECT_EQ(std::memcmp(read.Memory(), value999->Memory(), 999), 0);

    // A shorter rewrite keeps the chain linked; the total bounds every read, and a longer value reuses it.
    const int32_t last = blobs.LastNumber();
    auto value10 = Bytes(10, 9);
    int32_t again = second;
    blobs.WriteStream(8, again, *value10);
    EXPECT_EQ(again, second);
    THLVBlobBlock* head = blobs.GetBlock(second, false, 1);
    EXPECT_EQ(head->TotalSize(), 10);
    EXPECT_EQ(head->Size(), 10);
    EXPECT_NE(head->NextNumber(), 0);
    blobs.PutBlock(head);
    blobs.ReadStream(8, second, read);
    EXPECT_EQ(read.Size(), 10);
    EXPECT_EQ(read.Memory()[0], 9);
    blobs.WriteStream(8, again, *value999);
    EXPECT_EQ(blobs.LastNumber(), last);

    // Another row version: the row changed since it was read.
    EXPECT_EQ(EngineErrorOf([&] { blobs.ReadStream(9, second, read); }),
              "1007 The row has been deleted since last cached for the table Blobs");
    EXPECT_EQ(read.Size(), 0);
    EXPECT_EQ(EngineErrorOf([&] { blobs.ReadStream(8, last + 1, read); }),
              "1007 The row has been deleted since last cached for the table Blobs");
    // A continuation block taken for a first block.
    EXPECT_EQ(EngineErrorOf([&] { blobs.ReadStream(0, second + 1, read); }),
              "601 The table Blobs is corrupt (Invalid BLOB block type found)");
}

TEST(HLVBlobFile, DamagedChainsAreErrors)
{
    TTempDir dir;
    TTableEnvironment env(dir.Path());
    auto table = NewTable(u"Damaged", true);
    table->SetBlobBlockSize(512);
    TOpenTable open(env, *table);
    THLVBlobManager& blobs = *open.Blobs();
    auto value = Bytes(1200);
    int32_t first = 0;
    blobs.WriteStream(1, first, *value);
    // A total size the file cannot hold is refused before the stream is sized.
    THLVBlobBlock* head = blobs.GetBlock(first, false, 1);
    head->SetTotalSize(2000000000);
    blobs.PutBlock(head);
    THLVMemoryStream read(-1);
    EXPECT_EQ(EngineErrorOf([&] { blobs.ReadStream(1, first, read); }),
              "601 The table Damaged is corrupt (Invalid BLOB total size found)");
    // A chain that loops back is an error, not an endless walk.
    head = blobs.GetBlock(first, false, 1);
    head->SetTotalSize(1200);
    blobs.PutBlock(head);
    THLVBlobBlock* tail = blobs.GetBlock(first + 2, false, 1);
    tail->SetNextNumber(first + 1);
    tail->SetSize(0);
    blobs.PutBlock(tail);
    EXPECT_EQ(EngineErrorOf([&] { blobs.ReadStream(1, first, read); }).substr(0, 37),
              "601 The table Damaged is corrupt (Inv");
    // Verification reports the loop once and finishes.
    open.Manager->Write(false);
    env.Session.Logs.clear();
    bool found = false;
    EXPECT_TRUE(blobs.Verify(found, false));
    EXPECT_TRUE(found);
    const String prefix = u"Verification error for the Damaged table file " + UTF8ToString(dir.Native("Damaged.HLVBlb"));
    EXPECT_EQ(std::count(env.Session.Logs.begin(), env.Session.Logs.end(),
                         prefix + u" (Recursive next BLOB block pointer (2)) - Not Fixed"),
              1);
    EXPECT_NE(std::find(env.Session.Logs.begin(), env.Session.Logs.end(),
                        prefix + u" (Invalid total size (1200) for start BLOB block 1) - Not Fixed"),
              env.Session.Logs.end());
    EXPECT_TRUE(blobs.Verify(found, true));
    found = false;
    EXPECT_TRUE(blobs.Verify(found, false));
    EXPECT_FALSE(found);
}

TEST(HLVBlobFile, CompressedValuesOfARow)
{
    TTempDir dir;
    TTableEnvironment env(dir.Path());
    auto table = NewTable(u"Packed", true);
    table->Columns().GetColumn(3)->SetBlobCompression(6);
    TOpenTable open(env, *table);
    const TBytes text(20000, 'a');
    open.Insert(u"zipped", 1, &text);
    // The row stores the compressed size; the file holds far fewer blocks than the raw value needs.
    open.Read(1);
    THLVRowValue& notes = *open.Navigator->RowValues().RowValue(3);
    EXPECT_LT(notes.BlobSize(), 1000);
    EXPECT_EQ(open.Blobs()->LastNumber(), 1);
    EXPECT_EQ(notes.AsBytes(), text);
    // An empty value without blocks writes nothing.
    int32_t block = 0, stored = -1;
    THLVMemoryStream empty(-1);
    open.Manager->WriteBlobStream(5, block, empty, 6, stored);
    EXPECT_EQ(block, 0);
    EXPECT_EQ(stored, 0);
    EXPECT_EQ(open.Blobs()->LastNumber(), 1);
}

TEST(HLVPublishedUpdates, EntriesAndTheHeader)
{
    TTempDir dir;
    auto table = NewTable(u"Published", false);
    table->SetIsPublished(true);
    int64_t stamp = 0;
    {
        TTableEnvironment env(dir.Path());
        TOpenTable open(env, *table);
        THLVPublishedUpdatesManager& log = *open.Manager->GetPublishedUpdatesManager();
        // A fresh file is its 64-byte header until the first entry is written after the header region.
        EXPECT_EQ(log.FileStream()->Size(), 64);
        auto first = Bytes(2000);
        auto second = Bytes(10, 50);
        log.WriteStream(*first);
        log.WriteStream(*second);
        stamp = env.Engine.GetNextTimeStamp();
        log.SetLastTimeStamp(stamp);
        open.Manager->Write(false);
        EXPECT_EQ(log.FileStream()->Size(), 16384 + 3 * 1024);
        // 2,000 bytes in 1,024-byte blocks: 1,011 and 989; the next entry follows.
        int32_t number = 1;
        THLVMemoryStream read(-1);
        log.ReadStream(number, read);
        EXPECT_EQ(number, 3);
        EXPECT_EQ(read.Size(), 2000);
        EXPECT_EQ(std::memcmp(read.Memory(), first->Memory(), 2000), 0);
        THLVPublishedUpdatesBlock* block = log.GetBlock(1, false, 1);
        EXPECT_EQ(block->Size(), 1011);
        log.PutBlock(block);
        log.ReadStream(number, read);
        EXPECT_EQ(number, 4);
        EXPECT_EQ(read.Size(), 10);
        EXPECT_EQ(EngineErrorOf([&] { log.ReadStream(number, read); }),
                  "601 The table Published is corrupt (Invalid published updates log block type found)");
    }
    {
        // The whole time stamp survives a reopen and raises the engine's clock.
        TTableEnvironment env(dir.Path());
        TOpenTable open(env, *table, false);
        EXPECT_EQ(open.Manager->GetPublishedUpdatesManager()->LastTimeStamp(), stamp);
        EXPECT_GT(env.Engine.GetNextTimeStamp(), stamp);
    }
    // A file with the older 56-byte header: the time stamp it could not keep reads as 0.
    {
        std::fstream file(dir.Native("Published.HLVPbl"), std::ios::binary | std::ios::in | std::ios::out);
        const char zeros[8] = {};
        file.seekp(56);
        file.write(zeros, 8);
    }
    TTableEnvironment env(dir.Path());
    TOpenTable open(env, *table, false);
    EXPECT_EQ(open.Manager->GetPublishedUpdatesManager()->LastTimeStamp(), 0);
    int32_t number = 1;
    THLVMemoryStream read(-1);
    open.Manager->GetPublishedUpdatesManager()->ReadStream(number, read);
    EXPECT_EQ(read.Size(), 2000);
}

TEST(HLVPublishedUpdates, VerificationOfTheLog)
{
    TTempDir dir;
    TTableEnvironment env(dir.Path());
    auto table = NewTable(u"Logged", false);
    table->SetIsPublished(true);
    TOpenTable open(env, *table);
    THLVPublishedUpdatesManager& log = *open.Manager->GetPublishedUpdatesManager();
    log.WriteStream(*Bytes(2000));
    log.WriteStream(*Bytes(10));
    open.Manager->Write(false);
    bool found = false;
    EXPECT_TRUE(log.Verify(found, false));
    EXPECT_FALSE(found);
    EXPECT_EQ(env.Session.Statuses.back(), u"Verifying the table Logged... - Verifying published updates (structure-only)");

    // A continuation block marked as a first block is reported and repaired; a total larger than the chain is not
    // checked in the log.
    THLVPublishedUpdatesBlock* block = log.GetBlock(2, false, 1);
    block->SetBlockType(1);
    log.PutBlock(block);
    block = log.GetBlock(3, false, 1);
    block->SetTotalSize(5000);
    log.PutBlock(block);
    open.Manager->Write(false);
    env.Session.Logs.clear();
    EXPECT_TRUE(log.Verify(found, true));
    EXPECT_TRUE(found);
    const String prefix = u"Verification error for the Logged table file " + UTF8ToString(dir.Native("Logged.HLVPbl"));
    EXPECT_EQ(env.Session.Logs, std::vector<String>{prefix +
                                                    u" (Invalid published updates log block 2 type (1) for start "
                                                    u"published updates log block 1) - Fixed"});
    open.Manager->Write(false);
    int32_t number = 1;
    THLVMemoryStream read(-1);
    log.ReadStream(number, read);
    EXPECT_EQ(read.Size(), 2000);
    EXPECT_EQ(number, 3);
}

} // namespace hlv
