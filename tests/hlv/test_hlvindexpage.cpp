// Index pages and the index manager: the in-page searches and their finishes on leaves and inner pages, splits of
// both layouts, a leaf merge with its parent adjusted, the header records, costs, dump text, verification findings,
// damaged pages and indexes whose collation changed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>

#include "hlv/common/hlvenv.h"
#include "tests/hlv/hlvindextest.h"

namespace hlv {

using hlvtest::TIndexedTable;
using hlvtest::TIndexRow;

namespace {

// A page of the index over Num (non-unique unless AUnique) filled with (Num, row ID) entries.
struct TPageFixture {
    // The page comes from the index manager but belongs to the fixture and is never linked into a
    // tree, so inserts and searches act on it alone. The key is bound to it here because the tests
    // read a search's landing place from that key.
    explicit TPageFixture(bool AUnique = false, int32_t APageSize = 512) : Table(HLV_CHARSET_UNICODE, APageSize)
    {
        Table.AddIndex(u"ByNum", AUnique ? HLV_INDEX_PRIMARY_KEY : HLV_INDEX_PLAIN, {{1, false}});
        Table.Open(1000);
        Page = Table.Indexes().CreateNewPage();
        Key = std::make_unique<THLVIndexKey>(Table.CharacterSet(), Table.Table->Indexes().GetIndex(0));
        Key->SetIndexPage(Page.get());
    }
    // Txt stays unset, so the row differs from others in Num and row ID alone. ARowID is passed
    // twice: inside the key values, and as the row pointer stored with the entry.
    void Insert(int32_t ANum, int32_t ARowID)
    {
        TIndexRow row;
        row.Num = ANum;
        row.RowID = ARowID;
        Page->InsertKey(*Table.Values(0, row), ARowID, *Key);
    }
    // The default row ID 0 sorts ahead of the row IDs the tests insert into plain pages, which
    // start at 1.
    std::unique_ptr<THLVContainedIndexKeyValues> Values(int32_t ANum, int32_t ARowID = 0)
    {
        TIndexRow row;
        row.Num = ANum;
        row.RowID = ARowID;
        return Table.Values(0, row);
    }

    // Members are destroyed in reverse order: the key that points at the page goes first, then the
    // page, then the table whose manager made it. Keep this order of declaration.
    TIndexedTable Table;
    std::unique_ptr<THLVIndexPage> Page;
    std::unique_ptr<THLVIndexKey> Key;
};

// Trace messages print a kind as its ordinal, so "search 4" in a failure is skRangeStart.
enum TSearchKind {
    skSearch,
    skPartial,
    skNext,
    skNextPartial,
    skRangeStart,
    skRangeEnd,
    skKey,
    skKeyForInsert,
    skLast
};

// Returns the search's answer and leaves the position it found in AFixture.Key, where the caller
// reads KeyIndex and RowIndex.
int32_t RunSearch(TPageFixture& AFixture, TSearchKind AKind, int32_t ANum, int32_t ARowID)
{
    THLVIndexPage& page = *AFixture.Page;
    THLVIndexKey& key = *AFixture.Key;
    auto values = AFixture.Values(ANum, ARowID);
    switch (AKind) {
    case skSearch: return page.Search(*values, false, key);
    case skPartial: return page.SearchPartial(*values, 0, false, key, false);
    case skNext: return page.SearchNext(*values, false, key);
    case skNextPartial: return page.SearchNextPartial(*values, 0, false, key, false);
    case skRangeStart: return page.SearchRangeStartKey(*values, key);
    case skRangeEnd: return page.SearchRangeEndKey(*values, key);
    case skKey: return page.SearchKey(*values, key);
    case skKeyForInsert: return page.SearchKeyForInsert(*values, key);
    // SearchLast's case reports a constant 0, so its row in the case table checks the position
    // alone.
    case skLast: page.SearchLast(key); return 0;
    }
    return 0;
}

} // namespace

TEST(HLVIndexPage, TheNineSearchesAndTheirFinishes)
{
    // KeyIndex and RowIndex are zero-based, and RowIndex counts within the key. On a leaf, Result
    // is 0 for a match, 1 when the search stops on a greater entry and -1 when it runs out of
    // entries: searching for 15 gives 1 at key index 1 (20), and 35 gives -1 at the last key,
    // index 2.
    struct TCase {
        TSearchKind Kind;
        bool Leaf;
        int32_t Num, RowID;
        int32_t Result, KeyIndex, RowIndex;
    };
    // Keys 10 (row IDs 1, 2), 20 (3, 4, 5) and 30 (6).
    const TCase cases[] = {
        {skSearch, true, 20, 0, 0, 1, 0},       {skSearch, true, 15, 0, 1, 1, 0},
        {skSearch, true, 35, 0, -1, 2, 0},      {skSearch, false, 15, 0, -1, 0, 1},
        {skSearch, false, 25, 0, 1, 1, 2},      {skSearch, false, 5, 0, 1, 0, 0},
        {skPartial, true, 20, 0, 0, 1, 0},      {skPartial, false, 20, 0, -1, 0, 1},
        {skNext, true, 20, 0, 1, 2, 0},         {skNext, false, 20, 0, 0, 1, 2},
        {skNextPartial, true, 20, 0, 1, 2, 0},  {skNextPartial, false, 20, 0, 1, 1, 2},
        {skRangeStart, true, 20, 0, 0, 1, 0},   {skRangeStart, true, 31, 0, -1, 2, 0},
        {skRangeEnd, true, 20, 0, 1, 1, 2},     {skRangeEnd, true, 5, 0, 1, 0, 0},
        {skRangeEnd, false, 35, 0, -1, 2, 0},   {skKey, true, 20, 4, 0, 1, 1},
        {skKey, true, 20, 6, -1, 2, 0},         {skKey, false, 20, 2, 1, 0, 1},
        {skKeyForInsert, true, 20, 6, -1, 1, 3}, {skKeyForInsert, true, 25, 0, 1, 2, 0},
        {skKeyForInsert, true, 35, 0, -1, 3, 0}, {skLast, true, 0, 0, 0, 2, 0},
    };
    for (const bool leaf : {true, false}) {
        TPageFixture fixture;
        // The same six entries serve both rounds; the page type alone decides whether the searches
        // finish as on a leaf or as on an inner page.
        fixture.Page->SetPageType(leaf ? 3 : 1);
        // The entries go in out of order, so the expected indexes also prove that InsertKey sorts
        // by Num and then by row ID.
        for (const auto& [num, rowID] : std::vector<std::pair<int32_t, int32_t>>{{20, 4}, {10, 2}, {30, 6}, {20, 3},
                                                                                  {10, 1}, {20, 5}})
            fixture.Insert(num, rowID);
        ASSERT_EQ(fixture.Page->KeyCount(), 3);
        ASSERT_EQ(fixture.Page->RowCount(), 6);
        for (const TCase& test : cases) {
            if (test.Leaf != leaf)
                continue;
            SCOPED_TRACE(testing::Message() << "search " << test.Kind << " for " << test.Num << "/" << test.RowID
                                            << (leaf ? " on a leaf" : " on an internal page"));
            // The search has to run first, since the two checks after it read the position it
            // leaves in the key.
            EXPECT_EQ(RunSearch(fixture, test.Kind, test.Num, test.RowID), test.Result);
            EXPECT_EQ(fixture.Key->KeyIndex(), test.KeyIndex);
            EXPECT_EQ(fixture.Key->RowIndex(), test.RowIndex);
        }
    }
    // Every search but the insertion search refuses a page without keys.
    TPageFixture empty;
    for (const TSearchKind kind : {skSearch, skPartial, skNext, skNextPartial, skRangeStart, skRangeEnd, skKey, skLast}) {
        try {
            RunSearch(empty, kind, 1, 0);
            // ADD_FAILURE records the failure and lets the loop go on, so one search that fails to
            // throw does not hide the others.
            ADD_FAILURE() << "search " << kind << " on an empty page";
        } catch (const EHLVException& E) {
            EXPECT_EQ(E.ErrorCode(), 601);
            EXPECT_NE(E.Message().find(u"The index page is empty"), String::npos);
        }
    }
    // An empty page must accept its first key, so the insertion search answers 1 here, as it does
    // for a slot ahead of an existing entry.
    EXPECT_EQ(RunSearch(empty, skKeyForInsert, 1, 0), 1);
}

TEST(HLVIndexPage, InsertsDeletesAndDuplicates)
{
    TPageFixture fixture;
    THLVIndexPage& page = *fixture.Page;
    EXPECT_EQ(page.PageType(), 3);
    // An empty page measures 11 bytes, the fixed part from which the size formulas below start.
    EXPECT_EQ(page.TotalPageSize(), 11);
    for (const auto& [num, rowID] : std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {2, 2}, {3, 3}, {3, 4}})
        fixture.Insert(num, rowID);
    // The same row under the same key values is a duplicate.
    try {
        // The refused insert must leave the page as it was: the four entries before it become
        // three after the single delete below.
        fixture.Insert(2, 2);
        ADD_FAILURE() << "duplicate accepted";
    } catch (const EHLVException& E) {
        EXPECT_EQ(E.ErrorCode(), 601);
        EXPECT_NE(E.Message().find(u"The index ByNum contains duplicate keys"), String::npos);
    }
    // Deleting the only row of the middle key removes its key entry too; later keys' counts drop by one.
    EXPECT_EQ(page.KeyRowCounts()[2], 2);
    // DeleteKey removes the entry the key stands on, so the key is placed first. KeyRowCounts
    // holds the rows ahead of a key: with rows 1, 1 and 2 under keys 1, 2 and 3, the third key
    // starts at 2, and at 1 once key 2 is gone.
    fixture.Key->MoveToEntry(1, 0);
    page.DeleteKey(*fixture.Key);
    EXPECT_EQ(page.KeyCount(), 2);
    EXPECT_EQ(page.RowCount(), 3);
    EXPECT_EQ(page.KeyRowCounts()[1], 1);
    // Two key entries remain, and three row entries of 8 bytes.
    EXPECT_EQ(page.TotalPageSize(), 11 + 2 * page.KeyStreamSize() + 3 * 8);
    // The key is placed again because the entry it stood on has been deleted; index 1 now names
    // key 3, which was at index 2.
    fixture.Key->MoveToEntry(1, 0);
    EXPECT_EQ(fixture.Key->Items(0)->AsInteger(), 3);
    EXPECT_EQ(fixture.Key->RowID(), 3);
    // Underflow counts entries, not key entries.
    EXPECT_EQ(page.MinKeyCount(), page.MaxKeyCount() / 2);
    EXPECT_TRUE(page.Underflowed());

    // A text index ignores a word repeated in one row.
    TIndexedTable table;
    THLVIndex* text = table.AddIndex(u"Words", HLV_INDEX_TEXT, {{2, false}});
    text->SetTextWordLength(8);
    table.Open(10);
    std::unique_ptr<THLVIndexPage> words = table.Indexes().CreateNewPage();
    THLVIndexKey key(table.CharacterSet(), text);
    THLVContainedIndexKeyValues word(table.CharacterSet(), text);
    word.Items(0)->SetAsString(u"apple");
    word.SetRowID(5);
    words->InsertKey(word, 5, key);
    // The same word and row ID would raise error 601 in the plain index above; here the second
    // insert returns without adding an entry.
    words->InsertKey(word, 5, key);
    EXPECT_EQ(words->RowCount(), 1);
}

TEST(HLVIndexPage, DeletesKeepTheEntryCountsOfEveryKey)
{
    // Entries deleted in a scrambled order from both layouts (the first, middle and last key; a key's first, middle
    // and last row; its only row): after each delete the page's per-key counts, row count and size match a model,
    // and every entry left reads back under its key.
    for (const bool unique : {false, true}) {
        SCOPED_TRACE(unique ? "unique keys" : "plain keys");
        TPageFixture fixture(unique);
        THLVIndexPage& page = *fixture.Page;
        std::map<int32_t, std::set<int32_t>> model;
        std::vector<std::pair<int32_t, int32_t>> entries;
        for (int32_t rowID = 1; rowID <= 24; ++rowID) {
            // Unique keys run 3, 6, up to 72. In the plain layout 7 x rowID mod 9 spreads 24 rows
            // over nine keys with two or three rows each, so deletes hit both keys that survive
            // and keys that vanish.
            const int32_t num = unique ? rowID * 3 : (rowID * 7) % 9;
            // The unique layout stores no row ID, so page and model both use 0 and a key's set has
            // one member.
            fixture.Insert(num, unique ? 0 : rowID);
            model[num].insert(unique ? 0 : rowID);
            entries.emplace_back(num, unique ? 0 : rowID);
        }
        // All 24 entries have to fit one page, because nothing here splits it.
        ASSERT_FALSE(page.Overflowed());
        // The scramble is fixed, so a failure repeats: with 24 entries, 0 swaps with 5, then 1
        // with 16. Swapping keeps each entry exactly once.
        for (size_t i = 0; i < entries.size(); ++i)
            std::swap(entries[i], entries[(i * 11 + 5) % entries.size()]);
        for (const auto& [num, rowID] : entries) {
            SCOPED_TRACE(testing::Message() << "deleted " << num << "/" << rowID);
            auto values = fixture.Values(num, rowID);
            // This search also places the key for DeleteKey. If it missed, the delete would take
            // some other entry, hence the assertion.
            ASSERT_EQ(page.SearchKey(*values, *fixture.Key), 0);
            page.DeleteKey(*fixture.Key);
            model[num].erase(rowID);
            // The page drops a key with its last row, so the model must too, or the key count k
            // would come out too high.
            if (model[num].empty())
                model.erase(num);
            // The running count of rows ahead of key k. The page keeps one more count than it has
            // keys, the last being the total: keys with 2 and 3 rows give 0, 2, 5.
            int32_t before = 0;
            int32_t k = 0;
            for (const auto& [keyNum, rows] : model) {
                ASSERT_EQ(page.KeyRowCounts()[static_cast<size_t>(k)], before) << "key " << k;
                int32_t r = 0;
                for (const int32_t id : rows) {
                    fixture.Key->MoveToEntry(k, r++);
                    EXPECT_EQ(fixture.Key->Items(0)->AsInteger(), keyNum);
                    if (!unique) {
                        EXPECT_EQ(fixture.Key->RowID(), id);
                    }
                }
                before += static_cast<int32_t>(rows.size());
                ++k;
            }
            ASSERT_EQ(page.KeyCount(), k);
            ASSERT_EQ(page.RowCount(), before);
            ASSERT_EQ(page.KeyRowCounts()[static_cast<size_t>(k)], before);
            // After the last delete k and before are both 0, so the page must be back at 11 bytes.
            ASSERT_EQ(page.TotalPageSize(), 11 + k * page.KeyStreamSize() + before * page.RowStreamSize());
        }
    }
}

TEST(HLVIndexPage, Splits)
{
    // One key with 100 row entries: the new page takes row entries 50 .. 99 under the same key values.
    TPageFixture plain;
    for (int32_t i = 1; i <= 100; ++i)
        plain.Insert(7, i);
    // InsertKey lets a page grow past its size: 100 row entries of 8 bytes already exceed 512.
    // Overflowed reports it, and splitting is up to the caller.
    EXPECT_TRUE(plain.Page->Overflowed());
    std::unique_ptr<THLVIndexPage> right = plain.Table.Indexes().CreateNewPage();
    right->SetPageType(2);
    plain.Page->SetPageType(2);
    // Split keeps the lower entries and moves the upper ones to its argument. The key values must
    // be repeated on the new page, as its rows would otherwise have no key, so both pages count
    // one key.
    plain.Page->Split(*right);
    EXPECT_EQ(plain.Page->KeyCount(), 1);
    EXPECT_EQ(plain.Page->RowCount(), 50);
    EXPECT_EQ(right->KeyCount(), 1);
    EXPECT_EQ(right->RowCount(), 50);
    EXPECT_FALSE(plain.Page->Overflowed());
    // The right page gets a key of its own, because the fixture's key stays bound to the left page
    // and is read again below.
    THLVIndexKey key(plain.Table.CharacterSet(), plain.Table.Table->Indexes().GetIndex(0));
    key.SetIndexPage(right.get());
    key.First();
    EXPECT_EQ(key.Items(0)->AsInteger(), 7);
    EXPECT_EQ(key.RowID(), 51);
    key.Last();
    EXPECT_EQ(key.RowID(), 100);
    plain.Key->Last();
    EXPECT_EQ(plain.Key->RowID(), 50);

    // Primary-key layout: of 5 keys, 3 stay and 2 move.
    TPageFixture unique(true);
    for (int32_t i = 1; i <= 5; ++i)
        unique.Insert(i * 10, 0);
    std::unique_ptr<THLVIndexPage> other = unique.Table.Indexes().CreateNewPage();
    unique.Page->Split(*other);
    EXPECT_EQ(unique.Page->KeyCount(), 3);
    EXPECT_EQ(other->KeyCount(), 2);
    THLVIndexKey moved(unique.Table.CharacterSet(), unique.Table.Table->Indexes().GetIndex(0));
    moved.SetIndexPage(other.get());
    moved.First();
    // 10, 20 and 30 stay, so the new page starts with the fourth key. Its row pointer is 0 because
    // the fixture stored 0 for these keys.
    EXPECT_EQ(moved.Items(0)->AsInteger(), 40);
    EXPECT_EQ(moved.Number(), 0);
}

TEST(HLVIndexTree, LeafMergeAdjustsTheParent)
{
    TIndexedTable table;
    table.AddIndex(u"Key", HLV_INDEX_PRIMARY_KEY, {{1, false}});
    table.Open(1000);
    THLVIndexManager& indexes = table.Indexes();
    THLVIndexNavigator navigator(&indexes, 0);
    // The value serves as both key and row pointer, so the deletes below can pass one number for
    // both.
    const auto insert = [&](int32_t ANum) {
        TIndexRow row;
        row.Num = ANum;
        navigator.Insert(*table.Values(0, row), ANum);
    };
    // The first page: a type-3 root; its overflow gives a type-0 root over two linked leaves.
    insert(1);
    EXPECT_EQ(indexes.ExternalPages(), 1);
    EXPECT_EQ(indexes.ExternalKeys(), 1);
    int32_t n = 2;
    // Inserting until the page count changes avoids assuming how many keys fit a page. Afterwards
    // n is the next unused value and n - 1 the last inserted.
    while (indexes.ExternalPages() == 1)
        insert(n++);
    THLVIndexPage* root = indexes.GetPage(indexes.RootNumber());
    EXPECT_EQ(root->PageType(), 0);
    EXPECT_EQ(root->KeyCount(), 2);
    // The root is an inner page now, yet InternalPages does not count it.
    EXPECT_EQ(indexes.InternalPages(), 0);
    // A page taken with GetPage is given back with PutPage before the tree is changed again; its
    // pointer is not used after that.
    indexes.PutPage(root);
    while (indexes.ExternalPages() < 3)
        insert(n++);
    hlvtest::CheckTreeInvariants(indexes, 0);
    // The leaves in order.
    root = indexes.GetPage(indexes.RootNumber());
    THLVIndexKey entry(table.CharacterSet(), table.Table->Indexes().GetIndex(0));
    entry.SetIndexPage(root);
    std::vector<int32_t> leaves;
    entry.First();
    // On an inner page an entry's number is the page number of a child, so this collects the
    // leaves from left to right.
    do
        leaves.push_back(entry.Number());
    while (entry.Next());
    indexes.PutPage(root);
    ASSERT_EQ(leaves.size(), 3u);
    // The first key, entry count and minimum are copied while the page is held, since the deletes
    // below change all but the minimum.
    THLVIndexPage* middle = indexes.GetPage(leaves[1]);
    THLVIndexKey first(table.CharacterSet(), table.Table->Indexes().GetIndex(0));
    first.SetIndexPage(middle);
    first.First();
    const int32_t middleFirst = first.Items(0)->AsInteger();
    const int32_t middleCount = middle->RowCount();
    const int32_t minimum = middle->MinKeyCount();
    indexes.PutPage(middle);
    // Deleting the middle leaf's first entry replaces the parent's entry for it.
    TIndexRow row;
    row.Num = middleFirst;
    navigator.Delete(*table.Values(0, row), middleFirst);
    hlvtest::CheckTreeInvariants(indexes, 0);
    // Emptying it below the minimum merges it into its left neighbour.
    THLVIndexPage* left = indexes.GetPage(leaves[0]);
    const int32_t leftCount = left->RowCount();
    indexes.PutPage(left);
    int32_t deleted = 1;
    // The first entry is already gone, so the count starts at 1. The loop stops once the leaf has
    // fallen below its minimum: with 20 entries and a minimum of 15, it ends with 6 deleted and 14
    // left to merge. Keys were inserted one apart, so the next value is always value + 1.
    for (int32_t value = middleFirst + 1; middleCount - deleted >= minimum; ++value, ++deleted) {
        row.Num = value;
        navigator.Delete(*table.Values(0, row), value);
    }
    hlvtest::CheckTreeInvariants(indexes, 0);
    EXPECT_EQ(indexes.ExternalPages(), 2);
    left = indexes.GetPage(leaves[0]);
    EXPECT_EQ(left->RowCount(), leftCount + middleCount - deleted);
    // The merge has to relink the leaf chain as well, or a walk would still enter the freed page.
    EXPECT_EQ(left->NextNumber(), leaves[2]);
    indexes.PutPage(left);
    root = indexes.GetPage(indexes.RootNumber());
    EXPECT_EQ(root->KeyCount(), 2);
    indexes.PutPage(root);
    // The merged page heads the free chain and is the next page handed out.
    EXPECT_EQ(indexes.NextFreeNumber(), leaves[1]);

    // Deleting from the right until one leaf is left: the root's only child becomes the root, unlinked.
    for (int32_t value = n - 1; indexes.ExternalPages() > 1; --value) {
        // n - 1 was the last key inserted, so the deletes run down from the right end of the tree.
        row.Num = value;
        navigator.Delete(*table.Values(0, row), value);
    }
    hlvtest::CheckTreeInvariants(indexes, 0);
    root = indexes.GetPage(indexes.RootNumber());
    // With one page left, the root is a leaf again and returns to type 3.
    EXPECT_EQ(root->PageType(), 3);
    EXPECT_EQ(root->PriorNumber(), 0);
    EXPECT_EQ(root->NextNumber(), 0);
    indexes.PutPage(root);
    EXPECT_EQ(indexes.InternalPages(), 0);
}

TEST(HLVIndexManager, HeaderRecordsCostsAndDump)
{
    TIndexedTable table;
    table.AddIndex(u"A", HLV_INDEX_PRIMARY_KEY, {{1, false}});
    table.AddIndex(u"B", HLV_INDEX_PLAIN, {{2, false}});
    table.AddIndex(u"C", HLV_INDEX_PLAIN, {{1, true}, {2, false}});
    table.Open(100);
    THLVIndexManager& indexes = table.Indexes();
    // 54 + 3 x 20 = 114 bytes of records, stored as 120, then the collation versions.
    EXPECT_EQ(indexes.MinimumHeaderSize(), 120);
    // Three versions of 4 bytes bring 120 to 132, stored as 136; like 114 to 120, this is the next
    // multiple of 8.
    EXPECT_EQ(indexes.ActualHeaderSize(), 136);
    for (int32_t i = 0; i < 3; ++i) {
        THLVIndexNavigator navigator(&indexes, i);
        // The indexes get 1, 2 and 3 rows, so a key count of 3 later proves that C's record moved
        // down and not B's.
        for (int32_t r = 1; r <= i + 1; ++r) {
            TIndexRow row;
            row.Num = r;
            row.Txt = u"t" + IntegerToStr(r);
            row.RowID = r;
            navigator.Insert(*table.Values(i, row), r);
        }
    }
    table.Manager->Write(true);
    // Dropping index 0 moves the records of 1 and 2 down.
    const int32_t rootB = indexes.Header(1).RootNumber;
    const int32_t rootC = indexes.Header(2).RootNumber;
    EXPECT_TRUE(indexes.DropIndex(0));
    // The definition is removed from the table as well, so that its positions match the shifted
    // header records. Extract does not free the object, so this pointer must own it.
    std::unique_ptr<THLVConfigObject> dropped(table.Table->Indexes().Objects(0));
    table.Table->Indexes().Extract(0);
    EXPECT_EQ(indexes.IndexCount(), 2);
    EXPECT_EQ(indexes.Header(0).RootNumber, rootB);
    EXPECT_EQ(indexes.Header(1).RootNumber, rootC);
    EXPECT_EQ(indexes.Header(1).ExternalKeys, 3);
    EXPECT_EQ(indexes.CalculateInternalPages(1), 0);
    EXPECT_EQ(indexes.CalculateSpace(1), 11 + 3 * (indexes.CreateNewPage()->KeyStreamSize() + 8));
    // The tree is a single 512-byte page, so used and unused bytes add up to exactly that.
    EXPECT_EQ(indexes.CalculateSpace(1) + indexes.CalculateSlackSpace(1), 512);

    String dump;
    indexes.DumpIndex(1, true, dump);
    // C orders Num descending, so the dump lists 3, 2, 1. Each entry shows its key values first
    // and ends with row ID and row pointer, as in 3-3.
    EXPECT_EQ(dump, String(u"\r\n\r\nRoot/External Page # ") + IntegerToStr(rootC) +
                        u"\r\n==============================\r\nPrior Page #: 0\r\nNext Page #: 0\r\nKey Count: 3"
                        u"\r\nRow Count: 3\r\nTotal Page Size: " +
                        IntegerToStr(indexes.CalculateSpace(1)) +
                        u"\r\n==============================\r\n"
                        u"\r\n3|t3\r\n\r\nRow Count: 1\r\nFirst Row ID: 3\r\nFirst Row/Page Pointer: 3\r\n3-3\r\n"
                        u"\r\n2|t2\r\n\r\nRow Count: 1\r\nFirst Row ID: 2\r\nFirst Row/Page Pointer: 2\r\n2-2\r\n"
                        u"\r\n1|t1\r\n\r\nRow Count: 1\r\nFirst Row ID: 1\r\nFirst Row/Page Pointer: 1\r\n1-1\r\n");

    // Costs: 100 entries per leaf on 4096-byte pages.
    TIndexedTable costs(HLV_CHARSET_UNICODE, 4096);
    costs.AddIndex(u"A", HLV_INDEX_PLAIN, {{1, false}});
    costs.Open();
    THLVIndexManager& cost = costs.Indexes();
    // The counters raised below belong to the selected index, so it has to be chosen first.
    cost.SetIndexNumber(0);
    // With no pages to average over, the cost is still one page.
    EXPECT_EQ(cost.GetCostForCount(250), 4096);
    // The counters are raised directly, without building pages: one leaf and 100 keys.
    cost.IncExternalPages();
    for (int32_t i = 0; i < 100; ++i)
        cost.IncExternalKeys();
    // 250 entries at 100 per leaf need 3 pages, 3 x 4096 = 12288; 50 entries still cost a whole
    // page.
    EXPECT_EQ(cost.GetCostForCount(250), 12288);
    EXPECT_EQ(cost.GetCostForCount(50), 4096);
}

namespace {

// Overwrites bytes of a closed file.
void PatchFile(const std::string& APath, int64_t AOffset, const void* AData, size_t ASize)
{
    // The file is opened without truncation, so bytes outside the patched range stay. The ASSERT
    // macros return from the function they stand in, which must therefore be void.
    const int fd = ::open(APath.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, AData, ASize, AOffset), static_cast<ssize_t>(ASize));
    ::close(fd);
}

// The path is asked of the open manager, so call this before the manager is reset.
std::string IndexFile(TIndexedTable& ATable) { return StringToUTF8(ATable.Indexes().FullFileName()); }

} // namespace

TEST(HLVIndexManager, VerificationFindingsAndRepair)
{
    TIndexedTable table;
    table.AddIndex(u"ByNum", HLV_INDEX_PLAIN, {{1, false}});
    table.Open(100);
    {
        THLVIndexNavigator navigator(&table.Indexes(), 0);
        // Ten keys with six rows each take more than one page, which the test needs later:
        // deleting most of them must free a page.
        for (int32_t r = 1; r <= 60; ++r) {
            TIndexRow row;
            row.Num = r % 10;
            row.RowID = r;
            navigator.Insert(*table.Values(0, row), r);
        }
    }
    table.Manager->Write(true);
    THLVIndexManager& indexes = table.Indexes();
    // The return value and found are separate answers: damage still returns true, with found set.
    bool found = false;
    EXPECT_TRUE(indexes.VerifyBuffers(found, false));
    EXPECT_FALSE(found);
    ASSERT_FALSE(table.Environment.Session.Statuses.empty());
    EXPECT_EQ(table.Environment.Session.Statuses.back(),
              u"Verifying the table Items... - Verifying index ByNum (structure-only)");
    // A leaf entry that points at row 0.
    table.Indexes().SetIndexNumber(0);
    int32_t original = 0, leafNumber = 0;
    {
        THLVIndexNavigator navigator(&indexes, 0);
        bool changes = false;
        ASSERT_TRUE(navigator.First(changes));
        THLVIndexPage* leaf = indexes.GetPage(navigator.Page().Number());
        THLVIndexKey key(table.CharacterSet(), indexes.ActiveIndex());
        key.SetIndexPage(leaf);
        key.First();
        original = key.Number();
        // The pointer is changed in the page the key is bound to, so the verification meets it
        // once the page is given back. The old value is kept to undo the damage.
        key.SetNumber(0);
        indexes.PutPage(leaf);
        leafNumber = leaf->Number();
    }
    auto& session = table.Environment.Session;
    session.Logs.clear();
    EXPECT_TRUE(indexes.VerifyBuffers(found, false));
    EXPECT_TRUE(found);
    // Even with repair off, a finding marks the index for rebuild.
    EXPECT_TRUE(indexes.RequiresRebuild(0));
    ASSERT_FALSE(session.Logs.empty());
    EXPECT_NE(session.Logs[0].find(u"key row pointer (0)"), String::npos) << StringToUTF8(session.Logs[0]);
    // A free chain that loops: reported once; the repair empties the file and marks every index for rebuild.
    indexes.SetIndexNumber(0);
    {
        THLVIndexPage* leaf = indexes.GetPage(leafNumber);
        THLVIndexKey key(table.CharacterSet(), indexes.ActiveIndex());
        key.SetIndexPage(leaf);
        key.First();
        key.SetNumber(original);
        indexes.PutPage(leaf);
    }
    // The mark is cleared by hand because a navigator refuses an index that needs a rebuild, and
    // the deletes below use one.
    indexes.SetRequiresRebuild(0, false);
    THLVIndexNavigator navigator(&indexes, 0);
    for (int32_t r = 1; r <= 60; ++r) {
        TIndexRow row;
        row.Num = r % 10;
        row.RowID = r;
        // Row 1 stays, so the tree still has a root before the repair; the root number 0 checked
        // at the end is then the repair's doing.
        if (r != 1)
            navigator.Delete(*table.Values(0, row), r);
    }
    ASSERT_GT(indexes.NextFreeNumber(), 0);
    THLVIndexPage* head = indexes.GetPage(indexes.NextFreeNumber());
    const int32_t headNumber = head->Number();
    // The free page names itself as its successor, the shortest possible loop; a check that merely
    // followed the chain would never end.
    head->SetNextNumber(headNumber);
    indexes.PutPage(head);
    session.Logs.clear();
    EXPECT_TRUE(indexes.VerifyBuffers(found, true));
    EXPECT_TRUE(found);
    ASSERT_EQ(session.Logs.size(), 1u);
    EXPECT_NE(session.Logs[0].find(u"Recursive next index page pointer"), String::npos);
    EXPECT_TRUE(indexes.RequiresRebuild(0));
    EXPECT_EQ(indexes.RootNumber(), 0);
}

TEST(HLVIndexManager, DamagedPagesAndChangedCollations)
{
    const int32_t collation = 0x0409; // English, linguistic
    TIndexedTable table;
    table.AddIndex(u"ByTxt", HLV_INDEX_PLAIN, {{2, false}}, collation);
    table.Open();
    {
        THLVIndexNavigator navigator(&table.Indexes(), 0);
        for (int32_t r = 1; r <= 5; ++r) {
            TIndexRow row;
            row.Txt = String(u"w") + IntegerToStr(r);
            row.RowID = r;
            navigator.Insert(*table.Values(0, row), r);
        }
    }
    table.Manager->Write(true);
    const uint32_t version = table.Indexes().CollationVersion(0);
    EXPECT_NE(version, 0u);
    EXPECT_EQ(version, THLVIndexManager::CurrentCollationVersion(*table.Table->Indexes().GetIndex(0)));
    const std::string file = IndexFile(table);
    // Closing the manager first means the patch goes to a closed file and the next Open reads it
    // from disk.
    table.Manager.reset();

    // A key count larger than the page can hold: error 601, never a read past the page.
    const uint16_t count = 60000;
    // The tree's page starts at byte 8192, and its two-byte key count fills bytes 9 and 10, the
    // end of the 11-byte fixed part.
    PatchFile(file, 8192 + 9, &count, 2);
    table.Open(0, false);
    {
        // The navigator points into the manager, so this block ends its life before the manager is
        // reset.
        THLVIndexNavigator navigator(&table.Indexes(), 0);
        bool changes = false;
        try {
            navigator.First(changes);
            ADD_FAILURE() << "damaged page read";
        } catch (const EHLVException& E) {
            EXPECT_EQ(E.ErrorCode(), 601);
            EXPECT_NE(E.Message().find(u"key count"), String::npos);
        }
    }
    table.Manager.reset();
    // Five different texts made five keys, so this restores the true count and leaves the
    // collation version as the one thing wrong in the next part.
    const uint16_t five = 5;
    PatchFile(file, 8192 + 9, &five, 2);

    // The collation version recorded with the tree differs from the running one: the index needs a rebuild and
    // is not searched.
    const uint32_t other = version ^ 0x5A5A5A5A;
    // One index gives 54 + 20 = 74 bytes of records, stored as 80, so its version lies at byte 80.
    // XOR with a nonzero constant always yields a different version.
    PatchFile(file, 80, &other, 4);
    table.Open(0, false);
    // Opening alone sets the mark, before any search.
    EXPECT_TRUE(table.Indexes().RequiresRebuild(0));
    THLVIndexNavigator navigator(&table.Indexes(), 0);
    bool changes = false;
    try {
        navigator.First(changes);
        ADD_FAILURE() << "index of another collation version searched";
    } catch (const EHLVException& E) {
        EXPECT_EQ(E.ErrorCode(), 601);
        EXPECT_NE(E.Message().find(u"The index ByTxt must be rebuilt"), String::npos);
    }
    // Rebuilding it (emptied, then the keys inserted again) records the running version.
    table.Indexes().AlterIndex(0);
    EXPECT_FALSE(table.Indexes().RequiresRebuild(0));
    // The recorded version is the running one again, not the patched value.
    EXPECT_EQ(table.Indexes().CollationVersion(0), version);
    // AlterIndex leaves the tree empty and no keys are inserted here, so First finds no entry; it
    // no longer throws, even through a navigator made before the change.
    EXPECT_FALSE(navigator.First(changes));
}

} // namespace hlv
