// Tests of the ISAM engine's BLOB file: values across block boundaries, rewrites that reuse and keep chains, freed
// blocks used again, block data limits, encrypted and compressed values, the bounded chain walks over damaged
// files, and the BLOB buffer.
#include <gtest/gtest.h>

#include "tests/osprax/ospraxtablefixture.h"
#include "tests/osprax/ospraxtesthelpers.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

// A repeatable byte sequence: the same size and seed give the same bytes, so a test can rebuild
// the expected value instead of keeping it. The unsigned arithmetic wraps at 32 bits, and the
// highest byte of each state is taken; seed 1 gives the state 0x41C67EA6 first and so the byte
// 0x41. With equal seeds a short pattern is the beginning of a longer one, so rewrites use
// different seeds to make left-over bytes visible.
std::vector<uint8_t> Pattern(size_t ASize, uint8_t ASeed = 1)
{
    std::vector<uint8_t> bytes(ASize);
    uint32_t x = ASeed;
    for (size_t i = 0; i < ASize; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

class BlobFileTest : public ::testing::Test {
protected:
    TTempDir Dir;
    TOSPRAXEngineManager Manager;
    // Declared after Manager and Dir, so the table is destroyed before the manager it points to
    // and before the directory of its files.
    std::unique_ptr<TTestTable> Table;

    void SetUp() override { Manager.Initialize("osprax.lck"); }
    std::string Base() const { return Dir.File("docs"); }
    std::string BlobName() const { return Base() + ".blb"; }

    void Create(const TTableSettings& ASettings = {})
    {
        Table = std::make_unique<TTestTable>(&Manager, Base());
        // The order matters, as Body and Packed find their fields by position, counted from 1:
        // Body is 2 and Packed is 3. Packed is created with compression 6, while Body stores its
        // bytes as they are.
        Table->Create({MakeField("Title", fdtString, 10), MakeField("Body", fdtBlob, 0, fstMemo),
                       MakeField("Packed", fdtBlob, 0, 0, 6)},
                      {}, ASettings);
    }
    const TOSPRAXFieldDefinition& Body() const { return *Table->Data->GetFieldDefinitionByPos(2); }
    const TOSPRAXFieldDefinition& Packed() const { return *Table->Data->GetFieldDefinitionByPos(3); }
    static int32_t FirstBlock(const std::vector<uint8_t>& ARecord, const TOSPRAXFieldDefinition& AField)
    {
        // The number of the first block is a little-endian 32-bit value, one byte behind the start
        // of the field in the record.
        return GetLEInt32(ARecord.data() + AField.Offset + 1);
    }
    // The caller has to hand the block back with PutBuffer when done with it. A failed read counts
    // as a test failure but does not stop the test.
    TOSPRAXBlock* GetBlock(int32_t ANumber)
    {
        TOSPRAXBuffer* buffer = nullptr;
        EXPECT_TRUE(Table->Blob->GetBuffer(nullptr, 0, ANumber, false, 0, buffer));
        return static_cast<TOSPRAXBlock*>(buffer);
    }
};

TEST_F(BlobFileTest, ValuesAcrossBlockBoundaries)
{
    Create();
    // A new file has no blocks, so the next block to be added at the end is number 1. Number 0
    // passes as valid although no block has it: it stands for the end of a chain.
    EXPECT_EQ(Table->Blob->Header().NextEndingBlock, 1);
    EXPECT_TRUE(Table->Blob->IsValidBlockNumber(0));
    EXPECT_FALSE(Table->Blob->IsValidBlockNumber(1));
    // A block is 512 bytes long and its header takes 18, the last four of them being the total
    // length at offset 14. That leaves 494 bytes for data.
    EXPECT_EQ(Table->Blob->BufferSize(), 494);

    std::vector<uint8_t> record = Table->NewRecord();
    // Fills one block to the last byte, so no second block may be taken.
    Table->PutBlob(record, Body(), Pattern(494));
    EXPECT_EQ(Table->Blob->IOBlocksUsed(), 1);
    EXPECT_TRUE(Table->Blob->IsValidBlockNumber(1));
    std::vector<uint8_t> second = Table->NewRecord();
    // One byte more than a block holds, so this value takes two blocks, and three are in use
    // together with the first value.
    Table->PutBlob(second, Body(), Pattern(495, 2));
    EXPECT_EQ(Table->Blob->IOBlocksUsed(), 3);
    TOSPRAXBlock* block = GetBlock(FirstBlock(second, Body()));
    EXPECT_EQ(block->GetTotalLength(), 495);
    EXPECT_EQ(block->GetLength(), 494);
    EXPECT_EQ(block->GetPrevNumber(), 0);
    // Read before the block is handed back, since the block may not be used after PutBuffer.
    const int32_t next = block->GetNextNumber();
    Table->Blob->PutBuffer(block);
    block = GetBlock(next);
    // The one byte that did not fit into the first block.
    EXPECT_EQ(block->GetLength(), 1);
    EXPECT_EQ(block->GetPrevNumber(), FirstBlock(second, Body()));
    // The signature and the total length stand in the first block of a chain; a later block holds
    // 0 in both.
    EXPECT_EQ(block->GetSignature(), 0);
    EXPECT_EQ(block->GetTotalLength(), 0);
    Table->Blob->PutBuffer(block);
    Table->Append(record);
    Table->Append(second);
    Table->Close();
    // The file's own header takes 512 bytes, followed by the three blocks.
    EXPECT_EQ(ReadFileBytes(BlobName()).size(), 512u + 3 * 512u);

    Table->Open(true);
    EXPECT_EQ(Table->GetBlob(Table->ReadRecord(1), Body()), Pattern(494));
    EXPECT_EQ(Table->GetBlob(Table->ReadRecord(2), Body()), Pattern(495, 2));
}

TEST_F(BlobFileTest, RewritesReuseChainsAndFreedBlocksComeBack)
{
    Create();
    std::vector<uint8_t> record = Table->NewRecord();
    Table->PutBlob(record, Body(), Pattern(2000));
    // Four blocks hold 1976 bytes, so the last 24 of the 2000 need a fifth.
    EXPECT_EQ(Table->Blob->IOBlocksUsed(), 5);
    const int32_t first = FirstBlock(record, Body());
    // A shorter value keeps its first block; the blocks behind it stay linked.
    Table->PutBlob(record, Body(), Pattern(100, 3));
    EXPECT_EQ(FirstBlock(record, Body()), first);
    EXPECT_EQ(Table->GetBlob(record, Body()), Pattern(100, 3));
    // A longer one walks the old chain again before it takes new blocks.
    Table->PutBlob(record, Body(), Pattern(2400, 4));
    // 2400 bytes are 4 times 494 plus 424, which again makes five blocks. The count stays at 5
    // only if the blocks left linked by the short value are used again.
    EXPECT_EQ(Table->Blob->IOBlocksUsed(), 5);
    EXPECT_EQ(Table->GetBlob(record, Body()), Pattern(2400, 4));
    // An empty value keeps its first block with total length 0.
    Table->PutBlob(record, Body(), {});
    TOSPRAXBlock* block = GetBlock(first);
    EXPECT_EQ(block->GetTotalLength(), 0);
    Table->Blob->PutBuffer(block);
    EXPECT_TRUE(Table->GetBlob(record, Body()).empty());

    // Freed blocks go to the free chain and are taken before the file grows.
    ASSERT_TRUE(Table->Blob->FreeBlobChain(nullptr, first));
    // A free chain starts at the block named in the file header; 0 means that there is none.
    EXPECT_NE(Table->Blob->Header().NextFreeBlock, 0);
    std::vector<uint8_t> other = Table->NewRecord();
    Table->PutBlob(other, Body(), Pattern(1500, 5));
    // 1500 bytes take four blocks (3 times 494 is 1482), so one of the five freed blocks is left
    // over.
    EXPECT_EQ(Table->Blob->IOBlocksUsed(), 5);
    Table->PutBlob(other, Packed(), Pattern(700, 6));
    // The pattern hardly compresses, so the 700 bytes still need two blocks: the last free one and
    // one new block at the end of the file, the sixth. After that the free chain is empty.
    EXPECT_EQ(Table->Blob->IOBlocksUsed(), 6);
    EXPECT_EQ(Table->Blob->Header().NextFreeBlock, 0);
    Table->Append(other);
    Table->Close();
    Table->Open(true);
    const std::vector<uint8_t> read = Table->ReadRecord(1);
    EXPECT_EQ(Table->GetBlob(read, Body()), Pattern(1500, 5));
    EXPECT_EQ(Table->GetBlob(read, Packed()), Pattern(700, 6));
}

TEST_F(BlobFileTest, BlockDataLimits)
{
    Create();
    TOSPRAXBlock* block = nullptr;
    ASSERT_TRUE(Table->Blob->AllocateBlock(nullptr, block));
    // Exactly as long as a block's data. The calls below that ask for 495 bytes therefore have to
    // be refused before anything is copied, or they would read past this vector.
    const std::vector<uint8_t> data = Pattern(494);
    std::vector<uint8_t> out(600);
    EXPECT_EQ(block->PutBlockData(0, 300, data.data()), 300);
    EXPECT_EQ(block->GetLength(), 300);
    // A write sets the length to where it ends, so a shorter write at the start shrinks the block
    // from 300 to 100 bytes.
    EXPECT_EQ(block->PutBlockData(0, 100, data.data()), 100);
    EXPECT_EQ(block->GetLength(), 100);
    // Asking for more than the block holds is no error as long as the request fits a block; the
    // return value tells how many bytes came.
    EXPECT_EQ(block->GetBlockData(0, 494, out.data()), 100);
    EXPECT_EQ(EngineErrorCode([&] { block->GetBlockData(0, 495, out.data()); }), OSPRAX_INVALIDBLOBLEN);
    EXPECT_EQ(EngineErrorCode([&] { block->PutBlockData(0, 495, data.data()); }), OSPRAX_INVALIDBLOBLEN);
    // The offset counts too: 490 bytes alone would fit, but 10 + 490 is 500 and passes the limit
    // of 494.
    EXPECT_EQ(EngineErrorCode([&] { block->PutBlockData(10, 490, data.data()); }), OSPRAX_INVALIDBLOBLEN);
    EXPECT_EQ(EngineErrorCode([&] { block->TruncateBlockData(494); }), OSPRAX_INVALIDBLOBLEN);
    block->TruncateBlockData(10);
    EXPECT_EQ(block->GetLength(), 10);
    // This byte lies behind the new length and inside the 100 bytes written before, so it shows
    // that truncating clears the old data and does not just lower the length.
    EXPECT_EQ(block->Buffer()[50], 0);
    Table->Blob->PutBuffer(block);
}

TEST_F(BlobFileTest, EncryptedBlobFilesAreEncryptedWhole)
{
    Create({.Encrypted = true, .Password = "pw"});
    std::vector<uint8_t> record = Table->NewRecord();
    // A long run of one letter would be easy to find in the file if the text were stored as it is.
    const std::vector<uint8_t> text(1000, 'Q');
    Table->PutBlob(record, Body(), text);
    Table->Append(record);
    Table->Close();
    const std::string bytes = ReadFileBytes(BlobName());
    EXPECT_EQ(bytes.find("QQQQQQQQ"), std::string::npos);
    // The 1000 bytes take three blocks, so an unencrypted header would hold 4, the number of the
    // next new block, at offset 29.
    EXPECT_NE(GetLEInt32(reinterpret_cast<const uint8_t*>(bytes.data()) + 29), 4)
        << "the header is encrypted too";
    // The block header is encrypted with the block: the total length 1000 does not show.
    EXPECT_NE(GetLEInt32(reinterpret_cast<const uint8_t*>(bytes.data()) + 512 + 14), 1000);

    TTestTable table(&Manager, Base());
    // The password has to be known before Open, as the table was created with it.
    table.AddPassword("pw");
    table.Open(true);
    EXPECT_EQ(table.GetBlob(table.ReadRecord(1), *table.Data->GetFieldDefinitionByPos(2)), text);
}

TEST_F(BlobFileTest, CompressedValuesStoreFewerBytes)
{
    Create();
    std::vector<uint8_t> value(20000);
    // A pattern that repeats every 13 bytes compresses very well. Uncompressed, the 20000 bytes
    // would take 41 blocks.
    for (size_t i = 0; i < value.size(); ++i)
        value[i] = static_cast<uint8_t>('a' + i % 13);
    std::vector<uint8_t> record = Table->NewRecord();
    Table->PutBlob(record, Packed(), value);
    TOSPRAXBlock* block = GetBlock(FirstBlock(record, Packed()));
    // The total length in the first block counts the stored, compressed bytes and not the size of
    // the value.
    EXPECT_LT(block->GetTotalLength(), 2000);
    Table->Blob->PutBuffer(block);
    EXPECT_LT(Table->Blob->IOBlocksUsed(), 5);
    EXPECT_EQ(Table->GetBlob(record, Packed()), value);
}

TEST_F(BlobFileTest, SignatureMismatchLoadsNothing)
{
    Create();
    std::vector<uint8_t> record = Table->NewRecord();
    Table->PutBlob(record, Body(), Pattern(50));
    std::vector<uint8_t> value;
    bool changed = false;
    // A signature that differs from the stored one is not a failure: the call returns true,
    // reports the change and leaves the value empty, so a caller has to look at the flag as well
    // as the result.
    ASSERT_TRUE(Table->Blob->LoadBlobChain(nullptr, FirstBlock(record, Body()), 12345, value, changed));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(value.empty());
    // Block number 0 means that there is no value, so the signature does not matter and no change
    // is reported.
    ASSERT_TRUE(Table->Blob->LoadBlobChain(nullptr, 0, 0, value, changed));
    EXPECT_FALSE(changed);
}

// Damaged chains end in an engine error, never in a long walk or an allocation the file cannot back.
TEST_F(BlobFileTest, ChainWalksAreBounded)
{
    Create();
    std::vector<uint8_t> record = Table->NewRecord();
    Table->PutBlob(record, Body(), Pattern(1400)); // blocks 1, 2, 3
    Table->Append(record);
    Table->Close();
    const std::string original = ReadFileBytes(BlobName());
    // Blocks count from 1 and follow the 512-byte file header, so block 1 starts at 512 and block
    // 2 at 1024.
    const auto block = [](int32_t ANumber) { return size_t(512) + size_t(ANumber - 1) * 512; };
    const auto int32 = [](int32_t AValue) {
        std::string bytes(4, '\0');
        PutLEInt32(reinterpret_cast<uint8_t*>(bytes.data()), AValue);
        return bytes;
    };
    // Each case damages a fresh copy of the original bytes, so the cases do not add up. Open runs
    // inside the checked call because a damaged header is already refused there, while a damaged
    // chain shows when the value is read. The result is 0 when nothing fails.
    const auto loadCode = [&](const std::function<void(std::string&)>& ADamage) {
        std::string bytes = original;
        ADamage(bytes);
        WriteFileBytes(BlobName(), bytes);
        TTestTable table(&Manager, Base());
        return EngineErrorCode([&] {
            table.Open(false);
            table.GetBlob(table.ReadRecord(1), *table.Data->GetFieldDefinitionByPos(2));
        });
    };
    // The undamaged file has to load, or the error codes below would prove nothing.
    EXPECT_EQ(loadCode([](std::string&) {}), 0);
    // The total length claims far more than three blocks can hold, so it has to be refused before
    // memory of that size is requested.
    EXPECT_EQ(loadCode([&](std::string& B) { B.replace(block(1) + 14, 4, int32(INT32_MAX)); }), OSPRAX_MEMOCORRUPT);
    EXPECT_EQ(loadCode([&](std::string& B) { B.replace(block(1) + 14, 4, int32(-5)); }), OSPRAX_MEMOCORRUPT);
    // Offset 4 of a block holds the number of the next one. This link leads back to block 1, the
    // next case links block 2 to itself, and the one after names block 9 in a file of three
    // blocks.
    EXPECT_EQ(loadCode([&](std::string& B) { B.replace(block(2) + 4, 4, int32(1)); }), OSPRAX_MEMOCORRUPT);
    EXPECT_EQ(loadCode([&](std::string& B) { B.replace(block(2) + 4, 4, int32(2)); }), OSPRAX_MEMOCORRUPT);
    EXPECT_EQ(loadCode([&](std::string& B) { B.replace(block(2) + 4, 4, int32(9)); }), OSPRAX_MEMOCORRUPT);
    // The chain ends properly but too early: two blocks give 988 of the 1400 bytes, which has an
    // error code of its own.
    EXPECT_EQ(loadCode([&](std::string& B) { B.replace(block(2) + 4, 4, int32(0)); }), OSPRAX_ENDOFBLOB);
    // The length of a block's data stands at offset 8 in two bytes. FF 01 is 511, more than the
    // 494 that fit.
    EXPECT_EQ(loadCode([&](std::string& B) { B.replace(block(3) + 8, 2, std::string("\xFF\x01", 2)); }),
              OSPRAX_MEMOCORRUPT);
    // The free-block chain and the block count of the header.
    EXPECT_EQ(loadCode([&](std::string& B) { B.replace(25, 4, int32(4)); }), OSPRAX_HEADERCORRUPT);
    // With three blocks the right value is 4; 5 claims one block more than the file has.
    EXPECT_EQ(loadCode([&](std::string& B) { B.replace(29, 4, int32(5)); }), OSPRAX_HEADERCORRUPT);
}

TEST_F(BlobFileTest, BlobBuffer)
{
    TOSPRAXFieldDefinition field = MakeField("B", fdtBlob, 0, 0, 9);
    TOSPRAXBlobBuffer buffer(nullptr, &Manager);
    buffer.SetFieldDefinition(&field);
    // Setting the size the buffer already has is no change, so it stays clean.
    buffer.SetSize(0);
    EXPECT_FALSE(buffer.IsDirty());
    buffer.SetSize(1000);
    EXPECT_TRUE(buffer.IsDirty());
    std::fill(buffer.Buffer().begin(), buffer.Buffer().end(), 'z');
    // Keeps a copy of the current bytes as the old buffer, which the round trip is compared with
    // further down.
    buffer.SaveBuffer();
    // Cleared by hand, so the check after CompressBuffer shows that packing the bytes does not
    // count as a change of the value.
    buffer.SetIsDirty(false);
    buffer.CompressBuffer();
    EXPECT_FALSE(buffer.IsDirty());
    EXPECT_LT(buffer.Size(), 100);
    buffer.DecompressBuffer();
    EXPECT_EQ(buffer.Size(), 1000);
    EXPECT_EQ(buffer.Buffer(), buffer.OldBuffer());
    // Shrinking keeps the bytes at the front.
    buffer.SetSize(10);
    EXPECT_EQ(buffer.Buffer(), std::vector<uint8_t>(10, 'z'));
    buffer.IncUseCount();
    buffer.DecUseCount();
    // One release more than there were uses: the count stops at 0 and does not go negative.
    buffer.DecUseCount();
    EXPECT_EQ(buffer.UseCount(), 0);
}

} // namespace
