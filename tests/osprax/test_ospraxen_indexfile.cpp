// Tests of the ISAM engine's index file: entry sizes of the four key compressions, a pack and unpack property test
// over every compression form and key size with incremental compression upkeep, page capacities, corrupt pages, the
// rules for adding and removing indexes, the header checks and encryption.
#include <gtest/gtest.h>

#include <random>

#include "tests/osprax/ospraxtablefixture.h"
#include "tests/osprax/ospraxtesthelpers.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

// Exercises the index file through a real table in a temporary directory, and page objects mostly
// on their own. Create makes the table, NewPage bends the definition in slot 1 to the key size and
// compression a test needs, Append fills the page and Packed turns it into the block that goes to
// disk. Tests of damage work on the closed file: they save its bytes, change a few at known
// offsets, write them back and open the table through a second object. Expected sizes follow from
// a 13-byte block header, a 512-byte file header and 32 index slots of 768 bytes.
class IndexFileTest : public ::testing::Test {
protected:
    // The order of these three members matters: they are destroyed in reverse, so the table goes
    // before the manager it points to, and both before the directory that holds their files.
    TTempDir Dir;
    TOSPRAXEngineManager Manager;
    std::unique_ptr<TTestTable> Table;

    void SetUp() override { Manager.Initialize("osprax.lck"); }
    std::string Base() const { return Dir.File("items"); }
    std::string IndexName() const { return Base() + ".idx"; }

    // The tests name these fields by position, counted from 1: field 3 is Tag, 4 is Long, too wide
    // for a key on a 1024-byte page, 5 is Photo, a BLOB that no key may use, and 6 is Memo, which
    // a full-text index accepts. Changing the order changes the meaning of the {1, 3} lists and of
    // the damaged field numbers below.
    static std::vector<TOSPRAXFieldDefinition> ItemFields()
    {
        std::vector<TOSPRAXFieldDefinition> fields = {
            MakeField("Code", fdtInteger),         MakeField("Name", fdtString, 20), MakeField("Tag", fdtBytes, 7),
            MakeField("Long", fdtBytes, 400),      MakeField("Photo", fdtBlob),      MakeField("Memo", fdtBlob, 0, fstMemo),
            MakeField("Wide", fdtBytes, 20)};
        LayoutFields(fields);
        return fields;
    }

    // With default settings the index pages are 1024 bytes; tests that need larger keys or more
    // entries pass an IndexPageSize. A second call replaces the table of the first.
    void Create(const std::vector<TOSPRAXIndexDefinition>& ASecondary = {}, const TTableSettings& ASettings = {})
    {
        Table = std::make_unique<TTestTable>(&Manager, Base());
        Table->Create(ItemFields(), ASecondary, ASettings);
    }

    // A page object initialised for the index in slot 1, which takes the given attributes.
    std::unique_ptr<TOSPRAXPage> NewPage(uint16_t AKeySize, bool AUnique, uint8_t ACompression, bool ANoStatistics,
                                         uint8_t APageType)
    {
        // The definition is a reference into the open index file, so these attributes stay in slot
        // 1 after the call. They have to be set before Initialize(1), which prepares the page for
        // that slot. A page compared with another one must be made with the same attributes.
        TOSPRAXIndexDefinition& definition = Table->Index->GetIndexDefinition(1);
        definition.KeySize = AKeySize;
        definition.KeyUnique = AUnique;
        definition.KeyCompressionType = ACompression;
        definition.NoKeyStatistics = ANoStatistics;
        std::unique_ptr<TOSPRAXPage> page(static_cast<TOSPRAXPage*>(Table->Index->CreateBuffer()));
        page->Initialize(1);
        // The type decides the entry layout (a node may carry a key count in each entry, a leaf
        // does not), so it is set before the first key goes in.
        page->SetPageType(APageType);
        return page;
    }

    // Appends a key (record number ANumber) and keeps the compression counts.
    static void Append(TOSPRAXPage& APage, const std::vector<uint8_t>& AKey, int32_t ANumber)
    {
        // The counter starts as the number of keys, meaning "insert after the last one". InsertKey
        // moves it on to the new key's position, counted from 1, and the two calls after it rely
        // on that: on an empty page it goes in as 0 and comes out as 1.
        int32_t counter = APage.GetNumberOfKeys();
        APage.InsertKey(AKey.data(), counter);
        APage.SetRecordNumber(counter, ANumber);
        APage.AdjustCompressedSize(counter, true, false);
    }

    // The block is a whole I/O block, 13 bytes more than BufferSize: byte 0 holds the page type,
    // bytes 1 and 2 the number of keys, bytes 11 and 12 the packed size of a compressed leaf, and
    // the entries start at byte 13.
    std::vector<uint8_t> Packed(TOSPRAXPage& APage)
    {
        std::vector<uint8_t> block(static_cast<size_t>(Table->Index->IOBlockSize()));
        APage.Write(block.data());
        return block;
    }
};

std::vector<uint8_t> Hex(std::initializer_list<int> ABytes)
{
    std::vector<uint8_t> bytes;
    for (int b : ABytes)
        bytes.push_back(static_cast<uint8_t>(b));
    return bytes;
}

TEST_F(IndexFileTest, FreshFileAndPageNumbers)
{
    Create();
    EXPECT_EQ(Table->Index->Header().NextEndingPage, 1);
    // 512 bytes of file header and 32 slots of 768 bytes: 512 + 24576 = 25088. The first page
    // starts right behind them.
    EXPECT_EQ(Table->Index->HeaderSize(), 25088);
    EXPECT_EQ(Table->Index->BufferSize(), 1024 - 13);
    for (int32_t root : Table->Index->Header().RootPages)
        EXPECT_EQ(root, 0);
    // Page 0 stands for "no page", the root of an empty index, so it is valid even in a file
    // without pages.
    EXPECT_TRUE(Table->Index->IsValidPageNumber(0));
    EXPECT_FALSE(Table->Index->IsValidPageNumber(1));
    EXPECT_TRUE(Table->Index->GetAutoPrimaryIndex());
    EXPECT_EQ(Table->Index->GetNextFreePageNumber(), 1);
    TOSPRAXBuffer* page = nullptr;
    // The file holds no page 1 yet; asking for the number and then the buffer brings it into
    // being, after which 1 is a valid number and 2 still is not. The buffer has to be given back
    // with PutBuffer before the table is closed.
    ASSERT_TRUE(Table->Index->GetBuffer(nullptr, 0, 1, false, 0, page));
    Table->Index->PutBuffer(page);
    EXPECT_TRUE(Table->Index->IsValidPageNumber(1));
    EXPECT_FALSE(Table->Index->IsValidPageNumber(2));
    Table->Close();
    // Closing has written the one page behind the header, although nothing was put into it.
    EXPECT_EQ(ReadFileBytes(IndexName()).size(), 25088u + 1024u);
}

TEST_F(IndexFileTest, EntrySizesOfTheCompressions)
{
    Create();
    // Duplicate-byte compression, K = 5: the second key shares three bytes with the first.
    auto page = NewPage(5, true, kcDuplicate, false, ptRootLeaf);
    // An entry is one count byte, the key bytes that are not shared, and a 4-byte record number.
    // The first key has no predecessor and takes 1 + 5 + 4 = 10 bytes; the second leaves out 41 42
    // 43 and takes 1 + 2 + 4 = 7.
    Append(*page, Hex({0x41, 0x42, 0x43, 0x44, 0x01}), 7);
    Append(*page, Hex({0x41, 0x42, 0x43, 0x45, 0x02}), 8);
    EXPECT_EQ(page->GetDuplicateCount(1), 0);
    EXPECT_EQ(page->GetDuplicateCount(2), 3);
    EXPECT_EQ(page->GetCompressedSize(), 10 + 7);
    std::vector<uint8_t> block = Packed(*page);
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 13, block.begin() + 13 + 17),
              Hex({0, 0x41, 0x42, 0x43, 0x44, 0x01, 7, 0, 0, 0, 3, 0x45, 0x02, 8, 0, 0, 0}));
    // The size word counts the entries alone, without the 13 bytes of block header.
    EXPECT_EQ(GetLEWord(block.data() + 11), 17);

    // Trailing-byte compression of a unique key of 8 bytes ending in three zero bytes: 10 bytes.
    page = NewPage(8, true, kcTrailing, false, ptRootLeaf);
    // One count byte, the five bytes up to the zeros and the record number: 1 + 5 + 4 = 10.
    Append(*page, Hex({1, 2, 3, 4, 5, 0, 0, 0}), 1);
    EXPECT_EQ(page->GetTrailingCount(1), 3);
    EXPECT_EQ(page->GetCompressedSize(), 10);

    // Non-unique: the zero bytes of the record-ID tail are never counted.
    page = NewPage(12, false, kcTrailing, false, ptRootLeaf);
    // The last four bytes, 0 0 0 5, are the record-ID tail. Counting back starts in front of them
    // and finds the three zeros at positions 6 to 8, so the tail is stored whole although it
    // begins with zeros itself.
    Append(*page, Hex({1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 5}), 1);
    EXPECT_EQ(page->GetTrailingCount(1), 3);
    EXPECT_EQ(page->GetCompressedSize(), 12 - 3 + 5);
    block = Packed(*page);
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 13, block.begin() + 13 + 14),
              Hex({3, 1, 2, 3, 4, 5, 0, 0, 0, 5, 1, 0, 0, 0}));

    // Full compression: both counts.
    page = NewPage(12, false, kcFull, false, ptRootLeaf);
    // Full compression spends two count bytes, so an entry takes K - d - t + 6 bytes: 14 for the
    // first key and 11 for the second, which shares 9 9 9. The four zeros before the tail are the
    // trailing count of both.
    Append(*page, Hex({9, 9, 9, 1, 0, 0, 0, 0, 0, 0, 0, 1}), 1);
    Append(*page, Hex({9, 9, 9, 2, 0, 0, 0, 0, 0, 0, 0, 2}), 2);
    EXPECT_EQ(page->GetDuplicateCount(2), 3);
    EXPECT_EQ(page->GetTrailingCount(2), 4);
    EXPECT_EQ(page->GetCompressedSize(), (12 - 0 - 4 + 6) + (12 - 3 - 4 + 6));

    // Keys that share more than 254 bytes record 254.
    page = NewPage(300, true, kcDuplicate, false, ptRootLeaf);
    // The two keys share 299 bytes, but the count stops at 254, so the second entry stores the
    // other 46 bytes: 1 + 46 + 4 = 51.
    std::vector<uint8_t> key(300, 0x61);
    Append(*page, key, 1);
    key[299] = 0x62;
    Append(*page, key, 2);
    EXPECT_EQ(page->GetDuplicateCount(2), 254);
    EXPECT_EQ(page->GetCompressedSize(), 305 + 51);
}

// Random pages of every compression form and many key sizes, changed by inserts and deletes at random places with
// the incremental upkeep, then packed and unpacked: the keys, numbers and counts survive, and the incrementally kept
// packed size is the size the packer writes.
TEST_F(IndexFileTest, PackAndUnpackRoundTripOverEveryForm)
{
    Create({}, {.IndexPageSize = 4096});
    // The fixed seed makes each run build the same pages, so a failure can be repeated.
    std::mt19937 random(20240611);
    // The sizes sit around the edges: 253 to 256 around the highest duplicate count of 254, and
    // 1361 as exactly a third of the 4083 usable bytes of a 4096-byte page, the widest key an
    // index may have.
    const int keySizes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 21, 64, 253, 254, 255, 256, 300, 1000, 1361};
    int pages = 0;
    for (int K : keySizes) {
        for (uint8_t form = 0; form <= 5; ++form) {
            // Forms 0 to 3 are leaves of that compression; 4 and 5 nodes with and without key statistics.
            const bool node = form >= 4;
            for (bool unique : {true, false}) {
                // A non-unique key ends in a 4-byte record-ID tail, so it needs at least five
                // bytes to hold anything besides the tail.
                if (!unique && K < 5)
                    continue;
                auto page = NewPage(static_cast<uint16_t>(K), unique, node ? kcFull : form, form == 5,
                                    node ? ptNode : ptLeaf);
                std::vector<std::vector<uint8_t>> keys;
                std::vector<int32_t> numbers;
                std::vector<int32_t> counts;
                for (int step = 0; step < 600; ++step) {
                    // About one step in four deletes, so a page keeps growing on average while
                    // keys also vanish from its middle. With wide keys the page overflows long
                    // before the 600 steps are over.
                    const bool remove = !keys.empty() && random() % 4 == 0;
                    if (remove) {
                        const size_t at = random() % keys.size();
                        auto counter = static_cast<int32_t>(at + 1);
                        // The size is adjusted while the key is still on the page: its own counts
                        // are needed, and the key behind it will have to be compared with a new
                        // predecessor. An insert goes the other way round, first the key and then
                        // the adjustment.
                        page->AdjustCompressedSize(counter, false, false);
                        page->DeleteKey(counter);
                        keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(at));
                        numbers.erase(numbers.begin() + static_cast<std::ptrdiff_t>(at));
                        counts.erase(counts.begin() + static_cast<std::ptrdiff_t>(at));
                        continue;
                    }
                    // Keys share prefixes and end in runs of zeros, so both counts are exercised.
                    std::vector<uint8_t> key(static_cast<size_t>(K), 0);
                    // The prefix bytes follow one fixed pattern, so any two keys share at least
                    // the shorter of their prefixes. Behind the prefix a quarter of the bytes are
                    // forced to zero, which also gives zero runs of chance length.
                    const int prefix = static_cast<int>(random() % (K + 1));
                    const int zeros = static_cast<int>(random() % (K + 1));
                    for (int i = 0; i < K; ++i)
                        key[size_t(i)] = i < prefix ? static_cast<uint8_t>(0x30 + i % 3)
                                                    : static_cast<uint8_t>(random() % 4 == 0 ? 0 : random());
                    // For a non-unique key the zero run ends before the tail. With K = 12 and
                    // three zeros it covers bytes 5 to 7 and leaves 8 to 11 alone.
                    for (int i = std::max(0, K - zeros - (unique ? 0 : 4)); i < K - (unique ? 0 : 4); ++i)
                        key[size_t(i)] = 0;
                    // Any position from 0, before the first key, to the number of keys, behind the
                    // last. The keys are not in sorted order, which the packing does not need: a
                    // duplicate count looks at nothing but the key before.
                    int32_t counter = keys.empty() ? 0 : static_cast<int32_t>(random() % (keys.size() + 1));
                    // InsertKey changes the counter, so the old value is kept: as an index counted
                    // from 0 it is where the new key belongs in the vectors.
                    const int32_t after = counter;
                    page->InsertKey(key.data(), counter);
                    const int32_t number = static_cast<int32_t>(random());
                    page->SetRecordNumber(counter, number);
                    const int32_t count = static_cast<int32_t>(random() % 100000);
                    page->SetLowerKeyCount(counter, count);
                    page->AdjustCompressedSize(counter, true, false);
                    // The overflow shows after the key has gone in. The insert is taken back in
                    // the order of a delete, and the vectors have not been touched yet, so page
                    // and vectors still agree when the loop ends.
                    if (page->PageDataOverflowed()) {
                        page->AdjustCompressedSize(counter, false, false);
                        page->DeleteKey(counter);
                        break;
                    }
                    keys.insert(keys.begin() + after, key);
                    numbers.insert(numbers.begin() + after, number);
                    counts.insert(counts.begin() + after, count);
                }
                ASSERT_EQ(page->GetNumberOfKeys(), keys.size());
                // The size kept up step by step is saved before CalculateCompressedSize works it
                // out again from the keys; a slip in any single adjustment shows up as a
                // difference here.
                const uint16_t kept = page->GetCompressedSize();
                page->CalculateCompressedSize();
                ASSERT_EQ(page->GetCompressedSize(), kept) << "K " << K << " form " << int(form);
                std::vector<uint8_t> block = Packed(*page);
                // The size word in the block is compared for compressed leaves alone; nodes and
                // uncompressed leaves are left out.
                if (!node && form != kcNone) {
                    ASSERT_EQ(GetLEWord(block.data() + 11), kept) << "K " << K << " form " << int(form);
                }
                // The copy gets the same index attributes but page type 0, so whether it is a leaf
                // or a node has to come out of the block itself.
                auto copy = NewPage(static_cast<uint16_t>(K), unique, node ? kcFull : form, form == 5, 0);
                copy->Read(block.data());
                ASSERT_EQ(copy->GetNumberOfKeys(), keys.size());
                for (size_t k = 0; k < keys.size(); ++k) {
                    const auto counter = static_cast<int32_t>(k + 1);
                    ASSERT_EQ(std::vector<uint8_t>(copy->GetKey(counter), copy->GetKey(counter) + K), keys[k])
                        << "K " << K << " form " << int(form) << " unique " << unique << " key " << counter;
                    ASSERT_EQ(copy->GetRecordNumber(counter), page->GetRecordNumber(counter));
                    // Form 4 is the one whose entries store a lower key count: form 5 is a node
                    // without statistics, and a leaf counts each key as one.
                    if (form == 4) {
                        ASSERT_EQ(copy->GetLowerKeyCount(counter), page->GetLowerKeyCount(counter));
                    }
                    ASSERT_EQ(copy->GetDuplicateCount(counter), page->GetDuplicateCount(counter));
                    ASSERT_EQ(copy->GetTrailingCount(counter), page->GetTrailingCount(counter));
                }
                ++pages;
            }
        }
    }
    // A full run makes 204 pages: 4 key sizes below five bytes with 6 forms, and 15 larger ones
    // with 6 forms, each unique and not. The check guards against loops that skip most of their
    // cases.
    EXPECT_GT(pages, 150);
}

TEST_F(IndexFileTest, CapacitiesOfThePages)
{
    Create({}, {.IndexPageSize = 4096});
    EXPECT_EQ(Table->Index->BufferSize(), 4083);
    // A node entry with statistics takes 21 + 4 + 4 = 29 bytes, and 4083 / 29 gives 140. Without
    // statistics, or on a leaf, it takes 25 bytes, which gives 163.
    EXPECT_EQ(NewPage(21, true, kcNone, false, ptNode)->GetMaximumKeys(), 140);
    EXPECT_EQ(NewPage(21, true, kcNone, true, ptNode)->GetMaximumKeys(), 163);
    EXPECT_EQ(NewPage(21, true, kcNone, false, ptLeaf)->GetMaximumKeys(), 163);
    auto leaf = NewPage(21, true, kcNone, false, ptLeaf);
    std::vector<uint8_t> key(21, 1);
    for (int i = 0; i < 163; ++i)
        Append(*leaf, key, i);
    EXPECT_FALSE(leaf->PageDataOverflowed());
    // The page object accepts one key more than fits: 164 entries of 25 bytes are 4100, over 4083.
    // Callers have to ask PageDataOverflowed after an insert, as InsertKey does not refuse.
    Append(*leaf, key, 163);
    EXPECT_TRUE(leaf->PageDataOverflowed());
    EXPECT_EQ(leaf->GetTotalLowerKeyCount(), 164);
    // The count covers the keys before the position, not the one at it: nine on a leaf, and for
    // the third entry of the node below 10 + 21 = 31.
    EXPECT_EQ(leaf->GetPageKeyCount(10), 9);

    auto node = NewPage(21, true, kcNone, false, ptRootNode);
    for (int i = 1; i <= 3; ++i) {
        Append(*node, key, i);
        node->SetLowerKeyCount(i, i * 10);
    }
    node->IncLowerKeyCount(2);
    EXPECT_EQ(node->GetLowerKeyCount(2), 21);
    EXPECT_EQ(node->GetTotalLowerKeyCount(), 10 + 21 + 30);
    EXPECT_EQ(node->GetPageKeyCount(3), 31);
}

TEST_F(IndexFileTest, CorruptPagesRaise8965AndLeaveTheCache)
{
    // The key of Tag takes 12 bytes: one leading byte, the 7 of the field and the 4 of the
    // record-ID tail.
    Create({MakeIndex("ByTag", ItemFields(), {3}, false, kcFull)});
    const uint8_t pos = 1;
    TOSPRAXBuffer* buffer = nullptr;
    ASSERT_TRUE(Table->Index->GetBuffer(nullptr, pos, 1, false, 0, buffer));
    auto* page = static_cast<TOSPRAXPage*>(buffer);
    page->SetPageType(ptRootLeaf);
    Append(*page, Hex({1, 5, 5, 5, 5, 5, 0, 0, 0, 0, 0, 1}), 1);
    Append(*page, Hex({1, 5, 5, 5, 5, 6, 0, 0, 0, 0, 0, 2}), 2);
    Table->Index->PutBuffer(page);
    // The table is closed so that the page is in the file before its bytes are read, and so that
    // each damaged file is opened afresh.
    Table->Close();
    const std::string original = ReadFileBytes(IndexName());
    const size_t page1 = 25088;
    // Each case starts from the undamaged bytes, so damage never adds up. The page is asked for
    // twice: if a failed read left its buffer in the cache, the second call would succeed and
    // answer 0 instead of the same error.
    const auto readCode = [&](const std::function<void(std::string&)>& ADamage) {
        std::string bytes = original;
        ADamage(bytes);
        WriteFileBytes(IndexName(), bytes);
        TTestTable table(&Manager, Base());
        table.Open(true);
        const auto get = [&] {
            TOSPRAXBuffer* got = nullptr;
            table.Index->GetBuffer(nullptr, pos, 1, false, 0, got);
            table.Index->PutBuffer(got);
        };
        const uint16_t first = EngineErrorCode(get);
        EXPECT_EQ(EngineErrorCode(get), first) << "a page that could not be read is not served from the cache";
        return first;
    };
    // The undamaged file goes through the same steps first; answer 0 means no error, so the errors
    // below come from the damage.
    EXPECT_EQ(readCode([](std::string&) {}), 0);
    // The first entry keeps d 0 and t 2 (16 bytes), the second d 5 and t 2; its duplicate count above K:
    const size_t second = page1 + 13 + 16;
    EXPECT_EQ(readCode([&](std::string& B) { B[second] = 13; }), OSPRAX_INDEXCORRUPT);
    // d + t above K.
    EXPECT_EQ(readCode([&](std::string& B) { B[second + 1] = 10; }), OSPRAX_INDEXCORRUPT);
    // A non-unique entry whose counts leave less than the record-ID tail.
    EXPECT_EQ(readCode([&](std::string& B) { B[second + 1] = 6; }), OSPRAX_INDEXCORRUPT);
    // More keys than the page can hold, and entries that run past the page.
    EXPECT_EQ(readCode([&](std::string& B) { B[page1 + 1] = char(0xFF); B[page1 + 2] = char(0xFF); }),
              OSPRAX_INDEXCORRUPT);
    // Sixty 12-byte keys that share nothing would take 18 bytes each, 1080 in all, while the page
    // has 1011.
    EXPECT_EQ(readCode([&](std::string& B) { B[page1 + 1] = char(60); }), OSPRAX_INDEXCORRUPT);
    // An unknown page type with keys.
    EXPECT_EQ(readCode([&](std::string& B) { B[page1] = 9; }), OSPRAX_INDEXCORRUPT);
}

TEST_F(IndexFileTest, RulesForAddingAndRemovingIndexes)
{
    Create();
    const std::vector<TOSPRAXFieldDefinition> fields = ItemFields();
    TOSPRAXIndexFile& file = *Table->Index;
    const auto addCode = [&](const TOSPRAXIndexDefinition& ADefinition) {
        return EngineErrorCode([&] { file.AddSecondaryIndex(ADefinition); });
    };
    EXPECT_EQ(addCode(MakeIndex("", fields, {1}, true)), OSPRAX_INDEXNAMEREQUIRED);
    EXPECT_EQ(addCode(MakeIndex("1st", fields, {1}, true)), OSPRAX_INVALIDINDEXNAME);
    EXPECT_EQ(addCode(MakeIndex("ByPhoto", fields, {1, 5}, false)), OSPRAX_SEARCHCOLREQD);
    TOSPRAXIndexDefinition wide = MakeIndex("Wide", fields, {1}, true);
    // The count is set by hand, past the highest number of key fields a definition may have.
    wide.KeyFieldCount = 129;
    EXPECT_EQ(addCode(wide), OSPRAX_INDEXLIMIT);
    EXPECT_EQ(addCode(MakeIndex("ABC", fields, {1}, true)), 0);
    // Names are compared trimmed; a leading blank is refused before that as a bad first character.
    EXPECT_EQ(addCode(MakeIndex("abc ", fields, {2}, true)), OSPRAX_INDEXEXISTS);
    EXPECT_EQ(addCode(MakeIndex(" abc ", fields, {2}, true)), OSPRAX_INVALIDINDEXNAME);
    EXPECT_TRUE(file.IndexExists("abc"));
    // The empty name belongs to the primary index, which exists from the start.
    EXPECT_TRUE(file.IndexExists(""));
    EXPECT_FALSE(file.IndexExists("abcd"));
    // ABC is in slot 1, so I2 to I30 fill slots 2 to 30 and each number in a name is its slot. The
    // removal below reads more easily for it.
    for (int i = 2; i <= 30; ++i)
        ASSERT_EQ(addCode(MakeIndex("I" + std::to_string(i), fields, {2}, false)), 0) << i;
    EXPECT_EQ(file.GetIndexCount(), 30);
    EXPECT_EQ(addCode(MakeIndex("I31", fields, {2}, false)), OSPRAX_INDEXLIMIT);

    // Removing slot 5: slot 29 takes what slot 30 had, slot 30 is empty.
    file.SetRootPageNumber(30, 77);
    file.SetRootPageNumber(5, 55);
    file.DeleteIndex(5, true);
    EXPECT_EQ(file.GetIndexCount(), 29);
    EXPECT_EQ(file.GetIndexDefinition(29).IndexName, "I30");
    EXPECT_EQ(file.GetRootPageNumber(29), 77);
    // A key size of 0 marks an empty slot.
    EXPECT_EQ(file.GetIndexDefinition(30).KeySize, 0);
    EXPECT_EQ(file.GetRootPageNumber(30), 0);
    EXPECT_EQ(file.GetIndexDefinition(5).IndexName, "I6");

    // The automatic primary index is replaced once; a second primary index is refused; deleting it brings the
    // automatic one back.
    EXPECT_EQ(EngineErrorCode([&] { file.AddPrimaryIndex(MakeIndex("ignored", fields, {5}, true)); }),
              OSPRAX_SEARCHCOLREQD);
    file.AddPrimaryIndex(MakeIndex("ignored", fields, {1}, true));
    EXPECT_FALSE(file.GetAutoPrimaryIndex());
    EXPECT_TRUE(file.GetIndexDefinition(0).KeyUnique);
    EXPECT_TRUE(file.GetIndexDefinition(0).IndexName.empty());
    EXPECT_EQ(EngineErrorCode([&] { file.AddPrimaryIndex(MakeIndex("", fields, {2}, true)); }),
              OSPRAX_PRIMARYKEYREDEFINE);
    file.DeleteIndex(0, false);
    EXPECT_TRUE(file.GetAutoPrimaryIndex());
    EXPECT_EQ(file.GetIndexDefinition(0).KeySize, 5);

    // Renames keep the keys.
    TOSPRAXIndexDefinition renamed = file.GetIndexDefinition(1);
    renamed.IndexName = "Renamed";
    // A nonsense key size goes in with the new name; the update must take the name and keep the
    // stored size of 5.
    renamed.KeySize = 999;
    file.UpdateIndexDefinition(1, renamed);
    EXPECT_EQ(file.GetIndexDefinition(1).IndexName, "Renamed");
    EXPECT_EQ(file.GetIndexDefinition(1).KeySize, 5);
    file.SetRootPageNumber(29, 0); // no such page: the next open would refuse it
    Table->Close();
    Table->Open(true);
    EXPECT_EQ(Table->Index->GetIndexCount(), 29);
    EXPECT_EQ(Table->Index->GetIndexDefinition(1).IndexName, "Renamed");
    EXPECT_EQ(Table->Index->GetIndexDefinition(29).IndexName, "I30");
}

// Each case damages the index file; the header checks (or the layout checks of every open) refuse it.
TEST_F(IndexFileTest, HeaderChecksRejectDamagedFiles)
{
    const std::vector<TOSPRAXFieldDefinition> fields = ItemFields();
    Create({MakeIndex("ByName", fields, {2}, false), MakeIndex("ByCode", fields, {1, 3}, true, kcDuplicate)});
    // The full-text definition is put straight into its own slot, 31, over a string and a memo
    // field, so that the cases below have a valid one to damage.
    TOSPRAXIndexDefinition text = TOSPRAXIndexDefinition::EmptyText();
    text.KeyFields[0] = 2;
    text.KeyFields[1] = 6;
    text.KeyFieldCount = 2;
    Table->Index->SetIndexDefinition(TextIndexPos, text);
    Table->Close();
    const std::string original = ReadFileBytes(IndexName());
    // Offsets within a slot: the name with its length byte at 0, the key size at 61, the unique
    // flag at 128, compression at 129, the number of key fields at 130, and the field numbers from
    // 259, two bytes each. Slot 0 is the primary index.
    const size_t slot1 = 512 + 768;
    const size_t slot2 = 512 + 2 * 768;
    const size_t slot31 = 512 + 31 * 768;
    // Numbers are stored low byte first. Fields of four bytes get just their low half replaced,
    // which is enough as the upper half is zero for numbers this small.
    const auto word = [](uint16_t AValue) { return std::string{char(AValue & 0xFF), char(AValue >> 8)}; };
    struct TCase {
        const char* Name;
        std::function<void(std::string&)> Damage;
        // True where even an open without header checks must refuse the file. The two cases about
        // secondary names are the ones that such an open lets through.
        bool AtEveryOpen;
    };
    const std::vector<TCase> cases = {
        {"free page beyond the file", [&](std::string& B) { B.replace(25, 2, word(3)); }, true},
        {"root page beyond the file", [&](std::string& B) { B.replace(34 + 4, 2, word(1)); }, true},
        {"more pages claimed than the file holds", [&](std::string& B) { B.replace(29, 2, word(2)); }, true},
        {"secondary name starting with a digit", [&](std::string& B) { B[slot1 + 1] = '9'; }, false},
        {"duplicate secondary names", [&](std::string& B) { B.replace(slot2, 7, B.substr(slot1, 7)); }, false},
        {"primary index not unique", [&](std::string& B) { B[512 + 128] = 0; }, true},
        {"gap in the key fields", [&](std::string& B) { B.replace(slot2 + 259, 6, word(1) + word(0) + word(3)); },
         true},
        {"BLOB key field", [&](std::string& B) { B.replace(slot1 + 259, 2, word(5)); }, true},
        {"unknown key field", [&](std::string& B) { B.replace(slot1 + 259, 2, word(40)); }, true},
        {"key of more than a third of the page", [&](std::string& B) { B.replace(slot1 + 259, 2, word(4)); }, true},
        {"stored key size differs", [&](std::string& B) { B.replace(slot1 + 61, 2, word(30)); }, true},
        {"key field count differs", [&](std::string& B) { B[slot1 + 130] = 2; }, true},
        {"compression type", [&](std::string& B) { B[slot1 + 129] = 4; }, true},
        {"full-text name", [&](std::string& B) { B[slot31 + 1] = 'X'; }, true},
        {"full-text key on an integer", [&](std::string& B) { B.replace(slot31 + 259, 2, word(1)); }, true},
        {"full-text key size", [&](std::string& B) { B.replace(slot31 + 61, 2, word(60)); }, true},
        {"index count above 30", [&](std::string& B) { B[33] = 31; }, true},
    };
    const auto openCode = [&](bool AHeaderChecks) {
        TTestTable table(&Manager, Base());
        return EngineErrorCode([&] { table.Open(AHeaderChecks); });
    };
    // Both ways of opening see the same damaged bytes, and each pass begins again from the
    // original.
    for (const TCase& c : cases) {
        std::string bytes = original;
        c.Damage(bytes);
        WriteFileBytes(IndexName(), bytes);
        EXPECT_EQ(openCode(true), OSPRAX_HEADERCORRUPT) << c.Name;
        EXPECT_EQ(openCode(false), c.AtEveryOpen ? OSPRAX_HEADERCORRUPT : 0) << c.Name;
    }
    // The original opens without error, so the refusals above are due to the damage and not to the
    // way the table was set up.
    WriteFileBytes(IndexName(), original);
    EXPECT_EQ(openCode(true), 0);
}

TEST_F(IndexFileTest, EncryptedIndexFiles)
{
    const std::vector<TOSPRAXFieldDefinition> fields = ItemFields();
    Create({MakeIndex("ByName", fields, {2}, false)}, {.Encrypted = true, .Password = "pw"});
    TOSPRAXBuffer* buffer = nullptr;
    ASSERT_TRUE(Table->Index->GetBuffer(nullptr, 1, 1, false, 0, buffer));
    auto* page = static_cast<TOSPRAXPage*>(buffer);
    page->SetPageType(ptRootLeaf);
    std::vector<uint8_t> key(26, 0);
    // One leading byte and the 12 letters make 13. The escape ends at P, which is no hex digit.
    // The other 13 of the 26 bytes stay zero, among them the 4 of the tail.
    std::memcpy(key.data(), "\x01PLAINKEYTEXT", 13);
    Append(*page, key, 1);
    // The root names the page just made. Both reach the file when the table is closed, so the
    // second table below finds the root and the page behind it.
    Table->Index->SetRootPageNumber(1, 1);
    Table->Index->PutBuffer(page);
    Table->Close();
    // The searches cover the whole file, header and page alike, so an index name or a key left in
    // plain bytes anywhere would be found.
    const std::string bytes = ReadFileBytes(IndexName());
    EXPECT_EQ(bytes.find("ByName"), std::string::npos);
    EXPECT_EQ(bytes.find("Sys Text"), std::string::npos);
    EXPECT_EQ(bytes.find("PLAINKEYTEXT"), std::string::npos);
    EXPECT_NE(bytes[8], 6) << "the index header is encrypted";
    EXPECT_EQ(ReadFileBytes(Base() + ".dat")[8], 6) << "the data header is not";

    TTestTable table(&Manager, Base());
    // The password has to be known before Open, which already reads the encrypted header.
    table.AddPassword("pw");
    table.Open(true);
    EXPECT_EQ(table.Index->GetIndexDefinition(1).IndexName, "ByName");
    EXPECT_EQ(table.Index->GetRootPageNumber(1), 1);
    ASSERT_TRUE(table.Index->GetBuffer(nullptr, 1, 1, false, 0, buffer));
    EXPECT_EQ(std::memcmp(static_cast<TOSPRAXPage*>(buffer)->GetKey(1), key.data(), key.size()), 0);
    table.Index->PutBuffer(buffer);
}

TEST_F(IndexFileTest, ClearHeaderEmptiesEveryIndex)
{
    const std::vector<TOSPRAXFieldDefinition> fields = ItemFields();
    Create({MakeIndex("ByName", fields, {2}, false)});
    TOSPRAXBuffer* buffer = nullptr;
    ASSERT_TRUE(Table->Index->GetBuffer(nullptr, 1, 1, false, 0, buffer));
    Table->Index->PutBuffer(buffer);
    Table->Index->SetRootPageNumber(1, 1);
    Table->Index->SetDataRootPageNumber(TextIndexPos, 1);
    // The flush puts the page and the roots into the file, so that ClearHeader has something to
    // take away: the file shrinks back to its 25088 bytes of header, and the roots return to 0.
    Table->Flush();
    Table->Index->ClearHeader();
    EXPECT_EQ(Table->Index->IOBlocksUsed(), 0);
    EXPECT_EQ(Table->Index->GetRootPageNumber(1), 0);
    EXPECT_EQ(Table->Index->GetDataRootPageNumber(TextIndexPos), 0);
    // The definitions outlive the clearing; what goes is the content of the indexes. Reopening
    // with header checks shows that the file on disk agrees.
    EXPECT_EQ(Table->Index->GetIndexCount(), 1);
    EXPECT_EQ(Table->Index->GetSize(), 25088);
    Table->Close();
    Table->Open(true);
    EXPECT_EQ(Table->Index->GetIndexDefinition(1).IndexName, "ByName");
}

} // namespace
