// Index trees: random inserts and removals against a model for every key compression, unique and non-unique,
// ascending and descending keys, with the tree's invariants checked after each step; splits, root collapse,
// damaged trees, and key order under a locale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "osprax/cursor/ospraxcu_indextree.h"
#include "osprax/lib/ospraxcn.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "tests/osprax/ospraxtablefixture.h"
#include "tests/osprax/ospraxtesthelpers.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

constexpr uint8_t TreePos = 1;

class OSPRAXIndexTreeTest : public ::testing::Test {
protected:
    TTempDir Dir;
    TOSPRAXEngineManager Manager;
    std::unique_ptr<TTestTable> Table;
    TOSPRAXFieldDefinitions Fields;
    std::unique_ptr<TOSPRAXIndexTree> Tree;
    size_t MaxDepth = 0;

    void SetUp() override { Manager.Initialize("osprax.lck"); }

    // A table of one Int32 field "N" and one string field "S" of ALength, with a secondary index on S.
    void Create(uint16_t ALength, bool AUnique, uint8_t ACompression, bool ADescending, bool ANoStatistics = false)
    {
        Fields = {MakeField("N", fdtInteger), MakeField("S", fdtString, ALength)};
        LayoutFields(Fields);
        TOSPRAXIndexDefinition index = MakeIndex("ByS", Fields, {2}, AUnique, ACompression, ANoStatistics);
        index.KeyDescendingFields[0] = ADescending;
        Table = std::make_unique<TTestTable>(&Manager, Dir.File("tree"), true);
        Table->Create(Fields, {index});
        Tree = std::make_unique<TOSPRAXIndexTree>(
            Table->Index.get(), TOSPRAXKeyOrder(Table->Index->GetIndexDefinition(TreePos), TreePos, Fields, 0));
    }

    // The key of a record with ID AID whose S holds "k" and AValue in six digits.
    std::vector<uint8_t> Key(int32_t AValue, int32_t AID) const
    {
        std::vector<uint8_t> record(size_t(Fields.back().Offset + Fields.back().DataSize + 1), 0);
        PutLEInt32(record.data() + 5, AID);
        char text[16];
        std::snprintf(text, sizeof(text), "k%06d", AValue);
        record[Fields[1].Offset] = 1;
        std::memcpy(record.data() + Fields[1].Offset + 1, text, std::strlen(text));
        std::vector<uint8_t> key(Tree->Order().KeySize());
        Tree->Order().GetKeyValues(record.data(), key.data());
        return key;
    }

    TOSPRAXPage* Page(int32_t ANumber)
    {
        TOSPRAXBuffer* buffer = nullptr;
        EXPECT_TRUE(Table->Index->GetBuffer(nullptr, TreePos, ANumber, false, 0, buffer));
        return static_cast<TOSPRAXPage*>(buffer);
    }
    void Release(TOSPRAXPage* APage) { Table->Index->PutBuffer(APage); }

    // Walks the whole tree: page types, key order, first keys and lower counts of every slot, and the level chains.
    // Answers the keys below APageNumber; records each level's pages left to right.
    int32_t CheckSubtree(int32_t APageNumber, int32_t ALevel, std::vector<std::vector<int32_t>>& ALevels,
                         bool& ALeafLevelSeen, int32_t& ALeafLevel)
    {
        TOSPRAXPage* page = Page(APageNumber);
        if (ALevels.size() <= size_t(ALevel))
            ALevels.resize(size_t(ALevel) + 1);
        ALevels[size_t(ALevel)].push_back(APageNumber);
        const uint8_t type = page->GetPageType();
        if (ALevel == 0)
            EXPECT_TRUE(type == ptRootNode || type == ptRootLeaf) << int(type);
        else
            EXPECT_TRUE(type == ptNode || type == ptLeaf) << int(type);
        EXPECT_GT(page->GetNumberOfKeys(), 0);
        const TOSPRAXKeyOrder& order = Tree->Order();
        for (int32_t k = 2; k <= page->GetNumberOfKeys(); ++k)
            EXPECT_LT(order.CompareKeys(page->GetKey(k - 1), page->GetKey(k), order.KeySize()), 0);
        int32_t total = 0;
        if (page->IsLeaf()) {
            if (!ALeafLevelSeen) {
                ALeafLevelSeen = true;
                ALeafLevel = ALevel;
            }
            EXPECT_EQ(ALevel, ALeafLevel) << "every leaf at one depth";
            total = page->GetNumberOfKeys();
        } else {
            for (int32_t k = 1; k <= page->GetNumberOfKeys(); ++k) {
                TOSPRAXPage* child = Page(page->GetRecordNumber(k));
                EXPECT_EQ(order.CompareKeys(page->GetKey(k), child->GetKey(1), order.KeySize()), 0);
                Release(child);
                const int32_t below = CheckSubtree(page->GetRecordNumber(k), ALevel + 1, ALevels, ALeafLevelSeen,
                                                   ALeafLevel);
                if (!page->NoKeyStatistics()) {
                    EXPECT_EQ(page->GetLowerKeyCount(k), below);
                }
                total += below;
            }
        }
        Release(page);
        return total;
    }

    // The tree against the model's record numbers in key order.
    void CheckTree(const std::vector<int32_t>& AExpected)
    {
        const int32_t root = Tree->RootPageNumber();
        if (AExpected.empty()) {
            EXPECT_EQ(root, 0);
            return;
        }
        ASSERT_NE(root, 0);
        std::vector<std::vector<int32_t>> levels;
        bool leafSeen = false;
        int32_t leafLevel = 0;
        EXPECT_EQ(CheckSubtree(root, 0, levels, leafSeen, leafLevel), int32_t(AExpected.size()));
        MaxDepth = std::max(MaxDepth, levels.size());
        for (const std::vector<int32_t>& level : levels)
            for (size_t i = 0; i < level.size(); ++i) {
                TOSPRAXPage* page = Page(level[i]);
                EXPECT_EQ(page->GetLeftNumber(), i == 0 ? 0 : level[i - 1]);
                EXPECT_EQ(page->GetRightNumber(), i + 1 == level.size() ? 0 : level[i + 1]);
                Release(page);
            }
        EXPECT_TRUE(Tree->VerifyIndexSubtree(root, nullptr, int32_t(AExpected.size()), 1 << 30));
        std::vector<std::vector<uint8_t>> keys;
        std::vector<int32_t> records;
        Tree->CollectKeys(keys, records);
        EXPECT_EQ(records, AExpected);
    }
};

struct TModelCase {
    uint16_t Length;
    bool Unique;
    uint8_t Compression;
    bool Descending;
    bool NoStatistics;
};

} // namespace

TEST_F(OSPRAXIndexTreeTest, RandomChangesAgreeWithModel)
{
    std::vector<TModelCase> cases;
    for (uint8_t compression = kcNone; compression <= kcFull; ++compression)
        for (bool unique : {true, false})
            cases.push_back({60, unique, compression, compression == kcDuplicate, false});
    cases.push_back({150, false, kcNone, false, true});
    cases.push_back({8, false, kcFull, true, false});
    for (const TModelCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.Length << " unique " << c.Unique << " compression "
                                        << int(c.Compression) << " descending " << c.Descending);
        Create(c.Length, c.Unique, c.Compression, c.Descending, c.NoStatistics);
        MaxDepth = 0;
        std::mt19937 random(1234 + c.Compression * 2 + c.Unique);
        // Model: (value, record ID) in key order; the record number is the record ID.
        std::set<std::pair<int32_t, int32_t>> model;
        std::map<int32_t, int32_t> valueOfID;
        int32_t nextID = 1;
        const auto expected = [&] {
            std::vector<std::pair<int32_t, int32_t>> sorted(model.begin(), model.end());
            if (c.Descending)
                std::stable_sort(sorted.begin(), sorted.end(), [](const auto& A, const auto& B) {
                    return A.first != B.first ? A.first > B.first : A.second < B.second;
                });
            std::vector<int32_t> ids;
            for (const auto& item : sorted)
                ids.push_back(item.second);
            return ids;
        };
        const int32_t range = c.Unique ? 100000 : 150;
        for (int step = 0; step < 600; ++step) {
            const bool insert = model.empty() || random() % 100 < (step < 400 ? 80 : 20);
            if (insert) {
                int32_t value = int32_t(random() % uint32_t(range));
                if (c.Unique)
                    while (std::any_of(model.begin(), model.end(), [&](const auto& A) { return A.first == value; }))
                        value = int32_t(random() % uint32_t(range));
                const int32_t id = nextID++;
                const std::vector<uint8_t> key = Key(value, id);
                // Every other insertion follows the path its unique check remembered.
                if (step % 2 == 0) {
                    ASSERT_FALSE(Tree->KeyExists(key.data()));
                }
                TOSPRAXIndexTree::TKeyPlace place;
                Tree->AddIndexKey(key.data(), id, &place);
                model.insert({value, id});
                valueOfID[id] = value;
                // The reported place holds the key, and its sequence number is the key's position in key order.
                TOSPRAXPage* leaf = Page(place.Page);
                ASSERT_TRUE(leaf->IsLeaf());
                ASSERT_GE(place.Slot, 1);
                ASSERT_LE(place.Slot, leaf->GetNumberOfKeys());
                EXPECT_EQ(leaf->GetRecordNumber(place.Slot), id);
                EXPECT_EQ(std::memcmp(leaf->GetKey(place.Slot), key.data(), key.size()), 0);
                Release(leaf);
                if (!c.NoStatistics) {
                    const std::vector<int32_t> order = expected();
                    EXPECT_EQ(place.Sequence, std::find(order.begin(), order.end(), id) - order.begin() + 1);
                }
            } else {
                auto it = model.begin();
                std::advance(it, random() % model.size());
                const std::vector<uint8_t> key = Key(it->first, it->second);
                ASSERT_TRUE(Tree->KeyExists(key.data()));
                Tree->RemoveIndexKey(key.data());
                EXPECT_FALSE(Tree->KeyExists(key.data()));
                model.erase(it);
            }
            CheckTree(expected());
            if (HasFailure())
                return;
        }
        // Compressed leaves hold many more of these keys, so only the uncompressed trees reach three levels.
        EXPECT_GE(MaxDepth, c.Compression == kcNone ? 3u : 2u);
        // Every remaining key is found for its record; a prefix search finds equal values.
        for (const auto& [value, id] : model) {
            EXPECT_TRUE(Tree->KeyExistsForRecord(Key(value, id).data(), id));
            EXPECT_FALSE(Tree->KeyExistsForRecord(Key(value, id).data(), id + 100000));
            const int32_t found = Tree->FindKey(Key(value, 0).data(), Tree->Order().KeySize() - (c.Unique ? 0 : 4));
            ASSERT_NE(found, 0);
            EXPECT_EQ(valueOfID[found], value);
        }
        // Emptied, the tree has no root and every page went back to the free chain.
        while (!model.empty()) {
            Tree->RemoveIndexKey(Key(model.begin()->first, model.begin()->second).data());
            model.erase(model.begin());
        }
        CheckTree({});
        const int32_t pagesUsed = Table->Index->IOBlocksUsed();
        Tree->AddIndexKey(Key(1, 1).data(), 1);
        EXPECT_EQ(Table->Index->IOBlocksUsed(), pagesUsed) << "a freed page is used again";
        Table.reset();
    }
}

TEST_F(OSPRAXIndexTreeTest, SplitOfSevenKeysAndRootCollapse)
{
    // Key of 150 bytes (144 + 1 + 1 + 4): six slots fit a 1024-byte page, the seventh splits it.
    Create(144, false, kcNone, false);
    for (int32_t i = 1; i <= 6; ++i)
        Tree->AddIndexKey(Key(i, i).data(), i);
    TOSPRAXPage* root = Page(Tree->RootPageNumber());
    EXPECT_EQ(root->GetPageType(), ptRootLeaf);
    EXPECT_EQ(root->GetNumberOfKeys(), 6);
    Release(root);
    Tree->AddIndexKey(Key(7, 7).data(), 7);
    root = Page(Tree->RootPageNumber());
    ASSERT_EQ(root->GetPageType(), ptRootNode);
    ASSERT_EQ(root->GetNumberOfKeys(), 2);
    EXPECT_EQ(root->GetLowerKeyCount(1), 4);
    EXPECT_EQ(root->GetLowerKeyCount(2), 3);
    const int32_t left = root->GetRecordNumber(1);
    Release(root);
    CheckTree({1, 2, 3, 4, 5, 6, 7});
    // A key lower than all goes to the front of the leftmost leaf and becomes the root's first key.
    Tree->AddIndexKey(Key(0, 8).data(), 8);
    root = Page(Tree->RootPageNumber());
    EXPECT_EQ(Tree->Order().CompareKeys(root->GetKey(1), Key(0, 8).data(), Tree->Order().KeySize()), 0);
    Release(root);
    CheckTree({8, 1, 2, 3, 4, 5, 6, 7});
    // Emptying the right leaf removes it; the root left with one child is replaced by that leaf.
    for (int32_t i = 5; i <= 7; ++i)
        Tree->RemoveIndexKey(Key(i, i).data());
    EXPECT_EQ(Tree->RootPageNumber(), left);
    root = Page(Tree->RootPageNumber());
    EXPECT_EQ(root->GetPageType(), ptRootLeaf);
    EXPECT_EQ(root->GetLeftNumber(), 0);
    EXPECT_EQ(root->GetRightNumber(), 0);
    Release(root);
    CheckTree({8, 1, 2, 3, 4});
}

TEST_F(OSPRAXIndexTreeTest, RememberedPathOnlyForTheSameKeyInAnUnchangedFile)
{
    // One leaf of values 10, 20, 30 (record numbers 1-3). A search remembers the slot after 20 for 25; a path used
    // for another key, or after the leaf changed, would put the key out of order.
    Create(60, true, kcNone, false);
    for (int32_t i = 1; i <= 3; ++i)
        Tree->AddIndexKey(Key(i * 10, i).data(), i);
    EXPECT_FALSE(Tree->KeyExists(Key(25, 4).data()));
    Tree->AddIndexKey(Key(15, 5).data(), 5);
    Tree->AddIndexKey(Key(25, 4).data(), 4);
    CheckTree({1, 5, 2, 4, 3});
    EXPECT_FALSE(Tree->KeyExists(Key(40, 6).data()));
    Tree->AddIndexKey(Key(5, 7).data(), 7);
    CheckTree({7, 1, 5, 2, 4, 3});
    // A key that is there leaves no path behind.
    EXPECT_TRUE(Tree->KeyExists(Key(20, 2).data()));
    TOSPRAXIndexTree::TKeyPlace place;
    Tree->AddIndexKey(Key(12, 8).data(), 8, &place);
    CheckTree({7, 1, 8, 5, 2, 4, 3});
    EXPECT_EQ(place.Sequence, 3);
}

TEST_F(OSPRAXIndexTreeTest, DamagedTreesRaiseIndexCorrupt)
{
    // Twenty keys of 150 bytes: a root node over a handful of leaves.
    Create(144, false, kcNone, false);
    for (int32_t i = 1; i <= 20; ++i)
        Tree->AddIndexKey(Key(i, i).data(), i);
    const int32_t rootNumber = Tree->RootPageNumber();
    TOSPRAXPage* root = Page(rootNumber);
    ASSERT_EQ(root->GetPageType(), ptRootNode);
    const int32_t last = root->GetNumberOfKeys();
    const int32_t child = root->GetRecordNumber(last);
    const std::vector<uint8_t> lastKey = Key(20, 20);
    // A child number past the end of the file.
    root->SetRecordNumber(last, 99999);
    EXPECT_EQ(EngineErrorCode([&] { Tree->KeyExists(lastKey.data()); }), OSPRAX_INDEXCORRUPT);
    EXPECT_FALSE(Tree->VerifyIndexSubtree(rootNumber, nullptr, 20, 1000));
    // A cycle: the root as its own child.
    root->SetRecordNumber(last, rootNumber);
    EXPECT_EQ(EngineErrorCode([&] { Tree->KeyExists(lastKey.data()); }), OSPRAX_INDEXCORRUPT);
    EXPECT_EQ(EngineErrorCode([&] { Tree->AddIndexKey(Key(21, 21).data(), 21); }), OSPRAX_INDEXCORRUPT);
    EXPECT_FALSE(Tree->VerifyIndexSubtree(rootNumber, nullptr, 20, 1000));
    root->SetRecordNumber(last, child);
    const int32_t first = root->GetRecordNumber(1);
    Release(root);
    // (The failed insert raised a lower count on its way down: an engine error inside a change is undone by the
    // caller's rollback of the table's pages, so only the key order is checked below.)
    // A key that is not in the tree cannot be removed.
    EXPECT_EQ(EngineErrorCode([&] { Tree->RemoveIndexKey(Key(500, 500).data()); }), OSPRAX_INDEXCORRUPT);
    // A leaf chain that loops.
    TOSPRAXPage* leaf = Page(first);
    ASSERT_TRUE(leaf->IsLeaf());
    const int32_t right = leaf->GetRightNumber();
    leaf->SetRightNumber(first);
    std::vector<std::vector<uint8_t>> keys;
    std::vector<int32_t> records;
    EXPECT_EQ(EngineErrorCode([&] { Tree->CollectKeys(keys, records); }), OSPRAX_INDEXCORRUPT);
    leaf->SetRightNumber(right);
    Release(leaf);
    Tree->CollectKeys(keys, records);
    EXPECT_EQ(records.size(), 20u);
}

TEST(OSPRAXKeyOrder, LocaleDescendingAndRecordIDTail)
{
    TOSPRAXFieldDefinitions fields = {MakeField("S", fdtString, 10), MakeField("N", fdtInteger)};
    LayoutFields(fields);
    TOSPRAXIndexDefinition index = MakeIndex("ByS", fields, {1, 2}, false);
    index.KeyDescendingFields[1] = true;
    const auto key = [&](const TOSPRAXKeyOrder& AOrder, const char* AText, int32_t AN, int32_t AID) {
        std::vector<uint8_t> record(64, 0);
        PutLEInt32(record.data() + 5, AID);
        record[fields[0].Offset] = 1;
        std::memcpy(record.data() + fields[0].Offset + 1, AText, std::strlen(AText));
        record[fields[1].Offset] = 1;
        PutLEInt32(record.data() + fields[1].Offset + 1, AN);
        std::vector<uint8_t> result(AOrder.KeySize());
        AOrder.GetKeyValues(record.data(), result.data());
        return result;
    };
    const TOSPRAXKeyOrder bytes(index, 1, fields, 0);
    const TOSPRAXKeyOrder german(index, 1, fields, 0x0407);
    const int32_t size = bytes.KeySize();
    // Without a locale "B" sorts before "a"; under the locale's collation after it.
    EXPECT_EQ(bytes.CompareKeys(key(bytes, "a", 1, 1).data(), key(bytes, "B", 1, 1).data(), size), 1);
    EXPECT_EQ(german.CompareKeys(key(german, "a", 1, 1).data(), key(german, "B", 1, 1).data(), size), -1);
    // The descending second field reverses only that field; the record-ID tail stays ascending.
    EXPECT_EQ(bytes.CompareKeys(key(bytes, "a", 1, 1).data(), key(bytes, "a", 2, 1).data(), size), 1);
    EXPECT_EQ(bytes.CompareKeys(key(bytes, "a", -5, 1).data(), key(bytes, "a", 3, 1).data(), size), 1);
    EXPECT_EQ(bytes.CompareKeys(key(bytes, "a", 1, 1).data(), key(bytes, "a", 1, 2).data(), size), -1);
    EXPECT_EQ(bytes.CompareKeys(key(bytes, "a", 1, 1).data(), key(bytes, "a", 1, 2).data(), size - 4), 0);
    // A blank field sorts before every value.
    std::vector<uint8_t> blank = key(bytes, "", 1, 1);
    blank[0] = 0;
    EXPECT_EQ(bytes.CompareKeys(blank.data(), key(bytes, "", 1, 1).data(), size), -1);
    // A case-insensitive index stores upper-cased text.
    index.KeyCaseInsensitive = true;
    const TOSPRAXKeyOrder folded(index, 1, fields, 0);
    EXPECT_EQ(folded.CompareKeys(key(folded, "abc", 1, 1).data(), key(folded, "ABC", 1, 1).data(), size - 4), 0);
}

// Byte-ordered keys are compared a word at a time: the result must be memcmp's sign for every length around the word
// sizes and a first difference at every position, including bytes whose high bit differs.
TEST(OSPRAXKeyOrder, ByteComparisonAgreesWithMemcmp)
{
    const auto sign = [](int AValue) { return AValue < 0 ? -1 : (AValue > 0 ? 1 : 0); };
    const std::pair<uint8_t, uint8_t> pairs[] = {{0x00, 0x01}, {0x7F, 0x80}, {0x00, 0xFF}, {0xFE, 0xFF}};
    std::mt19937 random(7);
    for (int32_t length = 0; length <= 40; ++length) {
        std::vector<uint8_t> a(size_t(length) + 1);
        for (uint8_t& byte : a)
            byte = static_cast<uint8_t>(random());
        EXPECT_EQ(CompareKeyBytes(a.data(), a.data(), length), 0) << length;
        for (int32_t at = 0; at < length; ++at)
            for (const auto& [low, high] : pairs) {
                std::vector<uint8_t> b = a;
                a[size_t(at)] = low;
                b[size_t(at)] = high;
                // Later bytes that would order the other way must not count.
                for (int32_t k = at + 1; k < length; ++k) {
                    a[size_t(k)] = 0xFF;
                    b[size_t(k)] = 0x00;
                }
                const int expected = sign(std::memcmp(a.data(), b.data(), size_t(length)));
                ASSERT_EQ(expected, -1);
                EXPECT_EQ(CompareKeyBytes(a.data(), b.data(), length), expected) << length << " " << at;
                EXPECT_EQ(CompareKeyBytes(b.data(), a.data(), length), -expected) << length << " " << at;
            }
    }
}
