// The index navigator: searches (exact, partial, collation prefixes), ranges and restricted keys, stepping,
// GotoKey and sequence numbers, bookmark flags, count estimates, another session's changes, and a differential
// check of index order against SQLite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "hlv/sql/hlveval.h"
#include "tests/hlv/hlvindextest.h"

namespace hlv {

using hlvtest::TIndexedTable;
using hlvtest::TIndexRow;

namespace {

constexpr int32_t CaseInsensitiveEnglish = 0x0409 | (1 << 20);

// A navigator limited by an inclusive range and a restricted key, both over the first key column.
class TRangeNavigator : public THLVIndexNavigator {
public:
    using THLVIndexNavigator::THLVIndexNavigator;

    bool GetRangeInEffect() override { return Start != nullptr; }
    THLVValues* GetRangeStartValues() override { return Start.get(); }
    THLVValues* GetRangeEndValues() override { return End.get(); }
    int32_t CheckRangeKey(THLVValues* AKey) override
    {
        if (Start == nullptr)
            return 0;
        if (AKey == nullptr)
            return -1;
        if (Start->Compare(*AKey, 0, false) > 0)
            return -1;
        return End->Compare(*AKey, 0, false) < 0 ? 1 : 0;
    }
    bool GetRestrictedKey() override { return Restrict != nullptr; }
    int32_t CheckRestrictedKey(THLVValues* AKey) override
    {
        if (Restrict == nullptr)
            return 0;
        if (AKey == nullptr)
            return 1;
        return -Restrict->Compare(*AKey, 0, false);
    }

    std::unique_ptr<THLVContainedIndexKeyValues> Start, End, Restrict;
};

// The first value of a row's key as a one-value key (a prefix).
std::unique_ptr<THLVContainedIndexKeyValues> Prefix(TIndexedTable& ATable, int32_t AIndexNumber, int32_t ANum)
{
    TIndexRow row;
    row.Num = ANum;
    auto full = ATable.Values(AIndexNumber, row);
    THLVIndexKeyValues first(ATable.CharacterSet(), ATable.Table->Indexes().GetIndex(AIndexNumber));
    first.Add(full->Items(0));
    auto result = std::make_unique<THLVContainedIndexKeyValues>(ATable.CharacterSet(),
                                                                 ATable.Table->Indexes().GetIndex(AIndexNumber));
    result->Assign(first);
    return result;
}

int32_t CurrentNum(THLVIndexNavigator& ANavigator) { return ANavigator.Key().Items(0)->AsInteger(); }

// 200 rows: Num = i div 4 (0 .. 49, four rows each), Txt from a small word list; index 0 is (Num, Txt) plain,
// index 1 a primary key over Num x 10 + i mod 4 stored as Num, index 2 Txt alone under a linguistic collation.
struct TNavigatorFixture {
    TNavigatorFixture()
    {
        Table.AddIndex(u"ByNumTxt", HLV_INDEX_PLAIN, {{1, false}, {2, false}});
        Table.AddIndex(u"Key", HLV_INDEX_PRIMARY_KEY, {{1, false}});
        Table.AddIndex(u"ByWord", HLV_INDEX_PLAIN, {{2, false}}, CaseInsensitiveEnglish);
        Table.Open();
        const char16_t* words[] = {u"apple", u"Apricot", u"banana", u"Berry", u"cherry"};
        for (int32_t i = 0; i < 200; ++i) {
            TIndexRow row;
            row.Num = i / 4;
            row.Txt = words[i % 5];
            row.RowID = i + 1;
            THLVIndexNavigator(&Table.Indexes(), 0).Insert(*Table.Values(0, row), i + 1);
            row.Num = i;
            THLVIndexNavigator(&Table.Indexes(), 1).Insert(*Table.Values(1, row), i + 1);
            THLVIndexNavigator(&Table.Indexes(), 2).Insert(*Table.Values(2, row), i + 1);
        }
        Table.Manager->Write(true);
    }
    // A second session over the same files.
    std::unique_ptr<hlvtest::TTestTableManager> OtherSession()
    {
        auto other = std::make_unique<hlvtest::TTestTableManager>(Table.Environment.Database.get(), Table.Table.get());
        other->CreateFileManagers();
        other->OpenFiles();
        return other;
    }
    TIndexedTable Table;
};

} // namespace

TEST(HLVIndexNavigator, EmptyIndex)
{
    TIndexedTable table;
    table.AddIndex(u"ByNum", HLV_INDEX_PLAIN, {{1, false}});
    table.Open();
    THLVIndexNavigator navigator(&table.Indexes(), 0);
    bool changes = false;
    EXPECT_FALSE(navigator.First(changes));
    EXPECT_TRUE(navigator.BoF() && navigator.EoF());
    EXPECT_FALSE(navigator.Last(changes));
    EXPECT_TRUE(navigator.BoF() && navigator.EoF());
    EXPECT_EQ(navigator.Search(*Prefix(table, 0, 1), 0, false, changes), 1);
    EXPECT_EQ(navigator.GetRowCountEstimate(*Prefix(table, 0, 1), 0, changes, false), 0);
    EXPECT_EQ(navigator.RowNumber(), 0);
}

TEST(HLVIndexNavigator, SearchesAndSteps)
{
    TNavigatorFixture fixture;
    TIndexedTable& table = fixture.Table;
    THLVIndexNavigator navigator(&table.Indexes(), 0);
    bool changes = false;
    // A prefix search lands on the first row of the key; a value between keys on the next greater one.
    EXPECT_EQ(navigator.Search(*Prefix(table, 0, 17), 0, false, changes), 0);
    EXPECT_EQ(CurrentNum(navigator), 17);
    EXPECT_TRUE(navigator.Prior(changes));
    EXPECT_EQ(CurrentNum(navigator), 16);
    TIndexRow row;
    row.Num = 17;
    row.Txt = u"banana";
    EXPECT_EQ(navigator.Search(*table.Values(0, row), 0, false, changes), 1);
    EXPECT_EQ(CurrentNum(navigator), 17);
    EXPECT_EQ(navigator.Key().Items(1)->AsString(), u"cherry");
    // Beyond every key: on the last one, smaller.
    EXPECT_EQ(navigator.Search(*Prefix(table, 0, 99), 0, false, changes), -1);
    EXPECT_EQ(CurrentNum(navigator), 49);
    // Next from the last entry of a leaf continues on the next leaf: a full walk sees every row once.
    EXPECT_TRUE(navigator.First(changes));
    int32_t rows = 1, previous = CurrentNum(navigator);
    while (navigator.Next(changes)) {
        EXPECT_GE(CurrentNum(navigator), previous);
        previous = CurrentNum(navigator);
        ++rows;
    }
    EXPECT_EQ(rows, 200);
    EXPECT_TRUE(navigator.EoF());
    EXPECT_FALSE(navigator.Next(changes));
    EXPECT_EQ(CurrentNum(navigator), 49);

    // Exact search in the primary key, and GotoKey with a row ID.
    THLVIndexNavigator key(&table.Indexes(), 1);
    EXPECT_EQ(key.Search(*Prefix(table, 1, 123), 0, false, changes), 0);
    EXPECT_EQ(key.RowNumber(), 124);
    row.Num = 30;
    row.Txt = u"apple";
    row.RowID = 121;
    EXPECT_EQ(navigator.GotoKey(*table.Values(0, row), changes), 0);
    EXPECT_EQ(navigator.RowNumber(), 121);
    row.RowID = 122;
    EXPECT_NE(navigator.GotoKey(*table.Values(0, row), changes), 0);

    // A case-insensitive prefix under a linguistic collation scans the leaf in order.
    THLVIndexNavigator words(&table.Indexes(), 2);
    row.Txt = u"AP";
    auto prefix = table.Values(2, row);
    EXPECT_EQ(words.Search(*prefix, 2, true, changes), 0);
    EXPECT_EQ(words.Key().Items(0)->AsString(), u"apple");
    row.Txt = u"b";
    EXPECT_EQ(words.Search(*table.Values(2, row), 1, true, changes), 0);
    EXPECT_EQ(words.Key().Items(0)->AsString(), u"banana");
    row.Txt = u"blueberry";
    EXPECT_EQ(words.Search(*table.Values(2, row), 0, true, changes), 1);
    EXPECT_EQ(words.Key().Items(0)->AsString(), u"cherry");

    // Sequence numbers walk from the nearer end.
    navigator.First(changes);
    const int32_t first = navigator.RowNumber();
    navigator.GotoSequenceNumber(1, changes);
    EXPECT_EQ(navigator.RowNumber(), first);
    navigator.GotoSequenceNumber(150, changes);
    EXPECT_EQ(CurrentNum(navigator), 37);
    navigator.GotoSequenceNumber(9999, changes);
    EXPECT_EQ(CurrentNum(navigator), 49);
    EXPECT_FALSE(changes);

    // Read-ahead: consecutive row numbers in index order.
    key.First(changes);
    EXPECT_EQ(key.GetReadAhead(1, 1, 5), 5);
    EXPECT_EQ(key.GetReadAhead(1, 0, 5), 1);
}

// An entry wanted after a leaf's last entry (a key's last row ends the leaf) is the next leaf's first one: GotoKey
// goes there and answers not found, also for the key of the leaf's last entry with a larger row ID.
TEST(HLVIndexNavigator, GotoKeyPastTheEndOfALeaf)
{
    TNavigatorFixture fixture;
    TIndexedTable& table = fixture.Table;
    THLVIndexNavigator walker(&table.Indexes(), 0), navigator(&table.Indexes(), 0);
    bool changes = false;
    int32_t leafEnds = 0;
    for (bool on = walker.First(changes); on; on = walker.Next(changes)) {
        THLVIndexKey& key = walker.Key();
        if (key.KeyIndex() != walker.Page().KeyCount() - 1 || key.RowIndex() != key.RowCount() - 1 ||
            walker.Page().NextNumber() == 0)
            continue;
        ++leafEnds;
        TIndexRow row;
        row.Num = key.Items(0)->AsInteger();
        row.Txt = key.Items(1)->AsString();
        row.RowID = key.RowID();
        const int32_t number = walker.RowNumber();
        EXPECT_EQ(navigator.GotoKey(*table.Values(0, row), changes), 0);
        EXPECT_EQ(navigator.RowNumber(), number);
        row.RowID += 1000;
        EXPECT_EQ(navigator.GotoKey(*table.Values(0, row), changes), 1) << number;
        ASSERT_TRUE(walker.Next(changes));
        EXPECT_EQ(navigator.RowNumber(), walker.RowNumber()) << number;
        walker.Prior(changes);
        EXPECT_FALSE(changes);
    }
    EXPECT_GE(leafEnds, 2);
}

// A search keeps a copy of the leaf it ends on (only its entries are copied): searches that land on leaves of other
// sizes, with the position cleared in between as a closing cursor's navigator is, read each key's rows and step on
// to the next key, in an index with row entries and in a unique one.
TEST(HLVIndexNavigator, SearchesOverLeavesOfOtherSizes)
{
    TNavigatorFixture fixture;
    TIndexedTable& table = fixture.Table;
    THLVIndexNavigator rows(&table.Indexes(), 0), unique(&table.Indexes(), 1);
    bool changes = false;
    for (int32_t i = 0; i < 50; ++i) {
        const int32_t num = (i * 17 + 5) % 50;
        if (i % 2 == 1) {
            rows.ClearPosition();
            unique.ClearPosition();
            EXPECT_EQ(rows.RowNumber(), 0);
        }
        ASSERT_EQ(rows.Search(*Prefix(table, 0, num), 0, false, changes), 0) << num;
        std::set<int32_t> numbers;
        for (int32_t r = 0; r < 4; ++r) {
            EXPECT_EQ(CurrentNum(rows), num);
            numbers.insert(rows.RowNumber());
            const bool more = rows.Next(changes);
            EXPECT_EQ(more, r < 3 || num < 49) << num;
        }
        EXPECT_EQ(numbers, (std::set<int32_t>{num * 4 + 1, num * 4 + 2, num * 4 + 3, num * 4 + 4})) << num;
        if (num < 49) {
            EXPECT_EQ(CurrentNum(rows), num + 1);
        }
        const int32_t key = num * 4 + 3;
        ASSERT_EQ(unique.Search(*Prefix(table, 1, key), 0, false, changes), 0) << key;
        EXPECT_EQ(unique.RowNumber(), key + 1);
        EXPECT_EQ(unique.Next(changes), key < 199);
        if (key < 199) {
            EXPECT_EQ(unique.RowNumber(), key + 2);
        }
        EXPECT_FALSE(changes);
    }
}

// An index of one ascending Integer column compares its keys' numbers straight from the page bytes: over several
// leaves of a plain index with NULL keys and repeated keys, and of a unique one, a search for every whole number
// from below the first key to past the last lands where the same search for the number as a BIGINT (which compares
// the general way) lands, and counts the same estimates. FindUniqueKey answers the unique index's row numbers and
// leaves the navigator's position where it was.
TEST(HLVIndexNavigator, IntegerKeysSearchedFromThePageBytes)
{
    TIndexedTable table;
    table.AddIndex(u"ByNum", HLV_INDEX_PLAIN, {{1, false}});
    table.AddIndex(u"Key", HLV_INDEX_PRIMARY_KEY, {{1, false}});
    table.Open(2000);
    for (int32_t i = 0; i < 600; ++i) {
        TIndexRow row;
        row.RowID = i + 1;
        // Every 7th row NULL, the others 3 rows a key with gaps (multiples of 5).
        if (i % 7 != 0)
            row.Num = i / 3 * 5;
        THLVIndexNavigator(&table.Indexes(), 0).Insert(*table.Values(0, row), i + 1);
        row.Num = i * 2 - 300;
        THLVIndexNavigator(&table.Indexes(), 1).Insert(*table.Values(1, row), i + 1);
    }
    const auto key = [&](int32_t AValue, bool ABig) {
        auto value = std::make_unique<THLVContainedValue>(table.CharacterSet());
        value->SetDataType(ABig ? HLV_TYPE_BIGINT : HLV_TYPE_INTEGER);
        if (ABig)
            value->SetAsLargeInt(AValue);
        else
            value->SetAsInteger(AValue);
        return value;
    };
    bool changes = false;
    for (int32_t index : {0, 1}) {
        THLVIndexNavigator integers(&table.Indexes(), index), general(&table.Indexes(), index);
        for (int32_t v = -310; v < 1010; ++v) {
            const auto number = key(v, false);
            const auto big = key(v, true);
            THLVInValues numberKey(table.CharacterSet()), bigKey(table.CharacterSet());
            numberKey.Add(number.get());
            bigKey.Add(big.get());
            ASSERT_EQ(integers.Search(numberKey, 0, false, changes), general.Search(bigKey, 0, false, changes)) << v;
            ASSERT_EQ(integers.RowNumber(), general.RowNumber()) << index << " " << v;
            ASSERT_EQ(integers.GetRowCountEstimate(numberKey, 0, changes, false),
                      general.GetRowCountEstimate(bigKey, 0, changes, false))
                << v;
            ASSERT_EQ(integers.GetNextRowCountEstimate(numberKey, 0, changes, false),
                      general.GetNextRowCountEstimate(bigKey, 0, changes, false))
                << v;
        }
    }
    THLVIndexNavigator unique(&table.Indexes(), 1);
    THLVIndexNavigator plain(&table.Indexes(), 0);
    ASSERT_EQ(unique.Search(*Prefix(table, 1, 100), 0, false, changes), 0);
    for (int32_t v = -310; v < 910; ++v) {
        const int32_t expected = v >= -300 && v < 900 && v % 2 == 0 ? (v + 300) / 2 + 1 : 0;
        ASSERT_EQ(unique.FindUniqueKey(*Prefix(table, 1, v), changes), expected) << v;
    }
    EXPECT_EQ(unique.RowNumber(), 201);
    EXPECT_TRUE(unique.Next(changes));
    EXPECT_EQ(unique.RowNumber(), 202);
    EXPECT_EQ(plain.FindUniqueKey(*Prefix(table, 0, 5), changes), -1);
    EXPECT_FALSE(changes);
}

// FindUniqueInteger answers what FindUniqueKey answers on a primary key over many leaves, whatever order the numbers
// come in (numbers in order are answered from the leaf it remembers, numbers between two leaves' keys and past the
// last one included), also when entries are deleted and inserted between its searches (leaves merge and split: the
// changed tree is searched from its root again). An index whose keys are not unique is left to the general search.
TEST(HLVIndexNavigator, UniqueIntegerKeysFoundFromTheLeafBytes)
{
    TIndexedTable table;
    table.AddIndex(u"ByNum", HLV_INDEX_PLAIN, {{1, false}});
    table.AddIndex(u"Key", HLV_INDEX_PRIMARY_KEY, {{1, false}});
    table.Open(2000);
    std::map<int32_t, int32_t> rows;
    const auto change = [&](int32_t AKey, int32_t ANumber, bool AInsert) {
        TIndexRow row;
        row.Num = AKey;
        row.RowID = ANumber;
        THLVIndexNavigator navigator(&table.Indexes(), 1);
        if (AInsert) {
            navigator.Insert(*table.Values(1, row), ANumber);
            rows[AKey] = ANumber;
        } else {
            navigator.Delete(*table.Values(1, row), ANumber);
            rows.erase(AKey);
        }
    };
    // Even keys from -300 to 898, row i + 1 for the i-th (the plain index: the same keys).
    for (int32_t i = 0; i < 600; ++i) {
        change(i * 2 - 300, i + 1, true);
        TIndexRow row;
        row.Num = i * 2 - 300;
        row.RowID = i + 1;
        THLVIndexNavigator(&table.Indexes(), 0).Insert(*table.Values(0, row), i + 1);
    }
    ASSERT_GT(table.Indexes().ExternalPages(), 8);
    THLVIndexNavigator integers(&table.Indexes(), 1), general(&table.Indexes(), 1);
    const auto check = [&](int32_t AValue) {
        bool changes = false;
        const auto found = rows.find(AValue);
        const int32_t expected = found != rows.end() ? found->second : 0;
        ASSERT_EQ(integers.FindUniqueInteger(AValue, changes), expected) << AValue;
        ASSERT_FALSE(changes);
        ASSERT_EQ(general.FindUniqueKey(*Prefix(table, 1, AValue), changes), expected) << AValue;
    };
    for (int32_t v = -310; v < 910; ++v)
        check(v);
    for (int32_t v = 910; v >= -310; --v)
        check(v);
    for (int32_t k = 0; k < 1220; ++k)
        check(k * 37 % 1220 - 310);
    // Written pages (unchanged in the cache, so the leaf's page is taken again without a lookup) and the cache
    // dropped between searches: the freed page is not taken, the search reads the leaf anew.
    table.Indexes().FlushChanges(false);
    for (int32_t v = -310; v < 910; ++v) {
        check(v);
        if (v % 5 == 0)
            table.Indexes().DiscardBuffers(false);
    }
    // Changes between searches in order: a stretch of keys deleted (a leaf merges), odd keys inserted (leaves split).
    int32_t next = 1000;
    for (int32_t v = -310; v < 910; ++v) {
        check(v);
        if (v >= 100 && v < 300 && rows.count(v + 2) != 0)
            change(v + 2, rows[v + 2], false);
        if (v >= 500 && v < 700 && v % 2 == 0)
            change(v + 3, ++next, true);
        if (v == 850)
            change(2000, ++next, true);
    }
    hlvtest::CheckTreeInvariants(table.Indexes(), 1);
    for (int32_t v = -310; v < 2010; ++v)
        check(v);
    bool changes = false;
    EXPECT_EQ(THLVIndexNavigator(&table.Indexes(), 0).FindUniqueInteger(4, changes), -1);
    EXPECT_FALSE(changes);
}

TEST(HLVIndexNavigator, RangesAndRestrictedKeys)
{
    TNavigatorFixture fixture;
    TIndexedTable& table = fixture.Table;
    TRangeNavigator navigator(&table.Indexes(), 0);
    navigator.Start = Prefix(table, 0, 10);
    navigator.End = Prefix(table, 0, 12);
    bool changes = false;
    ASSERT_TRUE(navigator.First(changes));
    EXPECT_EQ(CurrentNum(navigator), 10);
    int32_t rows = 1;
    while (navigator.Next(changes))
        ++rows;
    EXPECT_EQ(rows, 12);
    EXPECT_TRUE(navigator.EoF());
    EXPECT_EQ(CurrentNum(navigator), 12);
    ASSERT_TRUE(navigator.Last(changes));
    EXPECT_EQ(CurrentNum(navigator), 12);
    rows = 1;
    while (navigator.Prior(changes))
        ++rows;
    EXPECT_EQ(rows, 12);
    EXPECT_EQ(CurrentNum(navigator), 10);
    // Search values before and after the range.
    EXPECT_EQ(navigator.Search(*Prefix(table, 0, 3), 0, false, changes), -1);
    EXPECT_EQ(CurrentNum(navigator), 10);
    EXPECT_EQ(navigator.Search(*Prefix(table, 0, 40), 0, false, changes), 1);
    EXPECT_EQ(CurrentNum(navigator), 12);
    // Bookmark flags: back at the range's first row, BoF restored.
    navigator.Search(*Prefix(table, 0, 10), 0, false, changes);
    navigator.SetBoundaryFlags(true, false, changes);
    EXPECT_TRUE(navigator.BoF());
    EXPECT_FALSE(navigator.EoF());

    // A restricted key: Next onto the first other key steps back and sets EoF.
    TRangeNavigator restricted(&table.Indexes(), 0);
    restricted.Restrict = Prefix(table, 0, 20);
    EXPECT_EQ(restricted.Search(*Prefix(table, 0, 20), 0, false, changes), 0);
    rows = 1;
    while (restricted.Next(changes))
        ++rows;
    EXPECT_EQ(rows, 4);
    EXPECT_TRUE(restricted.EoF());
    EXPECT_EQ(CurrentNum(restricted), 20);
}

TEST(HLVIndexNavigator, CountEstimates)
{
    TNavigatorFixture fixture;
    TIndexedTable& table = fixture.Table;
    THLVIndexNavigator key(&table.Indexes(), 1);
    bool changes = false;
    EXPECT_EQ(key.GetRowCountEstimate(*Prefix(table, 1, -5), 0, changes, false), 0);
    for (const int32_t value : {0, 57, 199}) {
        const int32_t before = key.GetRowCountEstimate(*Prefix(table, 1, value), 0, changes, false);
        const int32_t upTo = key.GetNextRowCountEstimate(*Prefix(table, 1, value), 0, changes, false);
        EXPECT_EQ(upTo - before, 1) << value;
    }
    const int32_t all = key.GetLastRowCountEstimate(changes);
    EXPECT_GT(all, 100);
    EXPECT_LE(all, 400);
    THLVIndexNavigator plain(&table.Indexes(), 0);
    const int32_t before = plain.GetRowCountEstimate(*Prefix(table, 0, 25), 0, changes, false);
    const int32_t upTo = plain.GetNextRowCountEstimate(*Prefix(table, 0, 25), 0, changes, false);
    EXPECT_GT(upTo, before);
    EXPECT_FALSE(changes);
}

TEST(HLVIndexNavigator, AnotherSessionsChangesAreFound)
{
    TNavigatorFixture fixture;
    TIndexedTable& table = fixture.Table;
    auto other = fixture.OtherSession();
    THLVIndexNavigator reader(other->GetIndexManager(), 0);
    bool changes = false;
    ASSERT_TRUE(reader.First(changes));
    // The first session adds a key and writes it.
    TIndexRow row;
    row.Num = 0;
    row.Txt = u"aaa";
    row.RowID = 500;
    THLVIndexNavigator(&table.Indexes(), 0).Insert(*table.Values(0, row), 500);
    table.Manager->Write(true);
    // The reader keeps stepping in its copy until a read misses its cache and finds the change.
    int32_t steps = 0;
    while (!changes && steps < 300) {
        reader.Next(changes);
        ++steps;
    }
    ASSERT_TRUE(changes);
    // It resynchronises on its bookmark and sees the new row.
    EXPECT_EQ(reader.GotoKey(*table.Values(0, row), changes), 0);
    EXPECT_FALSE(changes);
    EXPECT_EQ(reader.RowNumber(), 500);
    int32_t rows = 0;
    for (bool on = reader.First(changes); on; on = reader.Next(changes))
        ++rows;
    EXPECT_EQ(rows, 201);
}

// The rows of a range of whole-number keys, read from the cached pages' bytes across leaves, are those a walk of
// the index finds, in its order; a range outside the column's type or upside down holds none, and a stop answers -2.
TEST(HLVIndexNavigator, IntegerKeyRangesWalkTheLeaves)
{
    TIndexedTable table;
    table.AddIndex(u"ByNum", HLV_INDEX_PLAIN, {{1, false}});
    table.Open(6000);
    // Each key three times (rows 1..1800, keys 0, 4, ..., 2396), over many leaves.
    for (int32_t i = 0; i < 1800; ++i) {
        TIndexRow row;
        row.Num = i / 3 * 4;
        row.RowID = i + 1;
        THLVIndexNavigator(&table.Indexes(), 0).Insert(*table.Values(0, row), i + 1);
    }
    for (int32_t rowID = 1801; rowID <= 1803; ++rowID) { // NULL keys, first in the index and in no range
        TIndexRow row;
        row.RowID = rowID;
        THLVIndexNavigator(&table.Indexes(), 0).Insert(*table.Values(0, row), rowID);
    }
    table.Manager->Write(true);
    THLVIndexNavigator navigator(&table.Indexes(), 0);
    bool changes = false;
    const auto walked = [&](int64_t ALow, int64_t AHigh) {
        std::vector<int32_t> rows;
        const int32_t found = navigator.WalkIntegerKeyRows(
            ALow, AHigh, [&](int32_t ANumber) { return rows.push_back(ANumber), true; }, changes);
        EXPECT_EQ(found, static_cast<int32_t>(rows.size()));
        return rows;
    };
    const auto listed = [&](int64_t ALow, int64_t AHigh) {
        std::vector<int32_t> rows;
        for (bool on = navigator.First(changes); on; on = navigator.Next(changes))
            if (!navigator.Key().Items(0)->Null() && CurrentNum(navigator) >= ALow && CurrentNum(navigator) <= AHigh)
                rows.push_back(navigator.RowNumber());
        return rows;
    };
    const std::vector<std::pair<int64_t, int64_t>> ranges = {
        {0, 0}, {1, 3}, {5, 8}, {-10, 10}, {400, 1600}, {2395, 2396}, {2000, INT64_MAX}, {INT64_MIN, 30}, {2397, 5000}};
    for (const auto& [low, high] : ranges)
        EXPECT_EQ(walked(low, high), listed(low, high)) << low << ".." << high;
    EXPECT_EQ(walked(0, INT64_MAX).size(), 1800u);
    EXPECT_TRUE(walked(10, 9).empty());
    EXPECT_TRUE(walked(int64_t{INT32_MAX} + 1, INT64_MAX).empty());
    int32_t taken = 0;
    EXPECT_EQ(navigator.WalkIntegerKeyRows(0, 100, [&](int32_t) { return ++taken < 5; }, changes), -2);
    EXPECT_EQ(taken, 5);
    EXPECT_FALSE(changes);
    EXPECT_EQ(hlvtest::BuffersInUse(table.Indexes()), 1); // the listing's walk, in place
    navigator.ClearPosition();
    EXPECT_EQ(hlvtest::BuffersInUse(table.Indexes()), 0);
}

// A walk reads its leaf from the index cache in place, from a search as from First. Whatever may change, free or
// read anew a cached page between two steps leaves the walk on its leaf as it stepped onto it, as a private copy of
// the leaf would: the keys after its position (and their rows) are the ones the leaf held then, in a plain index
// and in a primary key.
TEST(HLVIndexNavigator, AWalkKeepsItsLeafAsSteppedOnto)
{
    struct TCase {
        const char* Name;
        // Whether the walk stops reading in place (it then holds a copy).
        bool Copies;
        std::function<void(TIndexedTable&, int32_t, int32_t)> Event;
    };
    const auto change = [](TIndexedTable& ATable, int32_t AIndex, int32_t AKey, bool AInsert) {
        // (Keys of the table are multiples of 4 on row key / 4 + 1; keys inserted here get rows from 5000.)
        TIndexRow row;
        row.Num = AKey;
        row.RowID = AInsert ? AKey + 5000 : AKey / 4 + 1;
        THLVIndexNavigator navigator(&ATable.Indexes(), AIndex);
        if (AInsert)
            navigator.Insert(*ATable.Values(AIndex, row), row.RowID);
        else
            navigator.Delete(*ATable.Values(AIndex, row), row.RowID);
    };
    const std::vector<TCase> cases = {
        // The same session's changes: a key inserted after the position, the next key deleted, a split.
        {"insert", true, [&](TIndexedTable& ATable, int32_t AIndex, int32_t AKey) { change(ATable, AIndex, AKey + 1, true); }},
        {"delete", true, [&](TIndexedTable& ATable, int32_t AIndex, int32_t AKey) { change(ATable, AIndex, AKey + 4, false); }},
        {"split", true,
         [&](TIndexedTable& ATable, int32_t AIndex, int32_t AKey) {
             for (int32_t k = AKey + 1; k < AKey + 120; k += 2)
                 change(ATable, AIndex, k, true);
         }},
        // Changes given up: the changed leaves leave the cache.
        {"rollback", true,
         [&](TIndexedTable& ATable, int32_t AIndex, int32_t AKey) {
             change(ATable, AIndex, AKey + 3, true);
             ATable.Indexes().Rollback();
         }},
        {"cache dropped", true, [](TIndexedTable& ATable, int32_t, int32_t) { ATable.Indexes().DiscardBuffers(false); }},
        // Another walk over every leaf through the small cache ejects pages; the walk's own leaf stays in place.
        {"cache full", false,
         [](TIndexedTable& ATable, int32_t AIndex, int32_t) {
             THLVIndexNavigator other(&ATable.Indexes(), AIndex);
             bool changes = false;
             for (bool on = other.Last(changes); on; on = other.Prior(changes)) {
             }
         }},
    };
    for (const TCase& test : cases)
        for (int32_t start = 0; start < 4; ++start) {
            const int32_t index = start % 2;
            const bool bySearch = start >= 2;
            TIndexedTable table;
            table.AddIndex(u"ByNum", HLV_INDEX_PLAIN, {{1, false}});
            table.AddIndex(u"Key", HLV_INDEX_PRIMARY_KEY, {{1, false}});
            table.Open(6000);
            for (int32_t i = 0; i < 1600; ++i) {
                TIndexRow row;
                row.Num = i * 4;
                row.RowID = i + 1;
                THLVIndexNavigator(&table.Indexes(), index).Insert(*table.Values(index, row), i + 1);
            }
            table.Manager->Write(true);
            THLVIndexNavigator walk(&table.Indexes(), index);
            bool changes = false;
            if (bySearch)
                ASSERT_EQ(walk.SearchToWalk(*Prefix(table, index, 1200), changes), 0);
            else {
                ASSERT_TRUE(walk.First(changes));
                for (int32_t step = 0; step < 300; ++step)
                    ASSERT_TRUE(walk.Next(changes));
            }
            ASSERT_EQ(CurrentNum(walk), 1200);
            ASSERT_TRUE(walk.ReadsInPlace()) << test.Name;
            // The rest of the leaf as the walk stepped onto it.
            std::vector<int32_t> rest;
            THLVIndexKey key(table.CharacterSet(), table.Table->Indexes().GetIndex(index));
            key.SetIndexPage(&walk.Page());
            for (int32_t entry = walk.Key().KeyIndex() + 1; entry < walk.Page().KeyCount(); ++entry) {
                key.MoveToEntry(entry, 0);
                rest.push_back(key.Items(0)->AsInteger());
            }
            key.SetIndexPage(nullptr);
            ASSERT_GT(rest.size(), 2u) << test.Name;
            test.Event(table, index, CurrentNum(walk));
            EXPECT_EQ(walk.ReadsInPlace(), !test.Copies) << test.Name;
            for (const int32_t expected : rest) {
                ASSERT_TRUE(walk.Next(changes)) << test.Name << " " << index;
                ASSERT_FALSE(changes);
                ASSERT_EQ(CurrentNum(walk), expected) << test.Name << " " << index;
                ASSERT_EQ(walk.RowNumber(), expected / 4 + 1) << test.Name << " " << index;
            }
            // The walk goes on to the next leaf.
            ASSERT_TRUE(walk.Next(changes));
            EXPECT_GT(CurrentNum(walk), rest.back()) << test.Name;
            EXPECT_EQ(hlvtest::BuffersInUse(table.Indexes()), walk.ReadsInPlace() ? 1 : 0) << test.Name;
            walk.ClearPosition();
            EXPECT_EQ(hlvtest::BuffersInUse(table.Indexes()), 0) << test.Name;
        }
}

// Another session's commit between two steps: the walk keeps its leaf as it stepped onto it when its session's cache
// is read anew, and then finds the change when it crosses to the next leaf.
TEST(HLVIndexNavigator, AWalkKeepsItsLeafAcrossAnotherSessionsCommit)
{
    TNavigatorFixture fixture;
    TIndexedTable& table = fixture.Table;
    auto other = fixture.OtherSession();
    int32_t deleted = 0;
    for (const bool backward : {false, true}) {
        THLVIndexNavigator reader(other->GetIndexManager(), 1);
        bool changes = false;
        ASSERT_TRUE(backward ? reader.Last(changes) : reader.First(changes));
        ASSERT_TRUE(reader.ReadsInPlace());
        std::vector<int32_t> rest;
        const int32_t at = reader.Key().KeyIndex();
        for (int32_t entry = 0; entry < reader.Page().KeyCount(); ++entry)
            if (backward ? entry < at : entry > at) {
                THLVIndexKey key(table.CharacterSet(), table.Table->Indexes().GetIndex(1));
                key.SetIndexPage(&reader.Page());
                key.MoveToEntry(entry, 0);
                rest.push_back(key.Items(0)->AsInteger());
            }
        if (backward)
            std::reverse(rest.begin(), rest.end());
        ASSERT_GT(rest.size(), 2u);
        // The first session deletes the reader's next two keys and writes the change.
        for (int32_t i = 0; i < 2; ++i) {
            TIndexRow row;
            row.Num = rest[static_cast<size_t>(i)];
            row.RowID = *row.Num + 1;
            THLVIndexNavigator(&table.Indexes(), 1).Delete(*table.Values(1, row), row.RowID);
        }
        table.Manager->Write(true);
        deleted += 2;
        // The reader's session reads the file anew.
        ASSERT_TRUE(other->GetIndexManager()->CheckForChanges());
        EXPECT_FALSE(reader.ReadsInPlace());
        for (const int32_t expected : rest) {
            ASSERT_TRUE(backward ? reader.Prior(changes) : reader.Next(changes));
            ASSERT_FALSE(changes);
            ASSERT_EQ(CurrentNum(reader), expected);
            ASSERT_EQ(reader.RowNumber(), expected + 1);
        }
        // The next leaf is read from the file as it is now.
        int32_t rows = 0;
        for (bool on = reader.First(changes); on; on = reader.Next(changes))
            ++rows;
        EXPECT_FALSE(changes);
        EXPECT_EQ(rows, 200 - deleted);
    }
}

// The index cache grows past its own limit under the process's cache budget, as far as the file is read: a second
// round of searches reads nothing from the file. Another session's change still drops the grown cache (the search
// finds the new key) and gives the budget's share back, as does the session's end. Without room in the budget the
// cache keeps its own limit and reads its pages again.
TEST(HLVIndexNavigator, CacheGrowsUnderTheProcessBudget)
{
    hlvtest::TCacheBudgetLimit budget(0);
    TNavigatorFixture fixture;
    TIndexedTable& table = fixture.Table;
    // The primary key grows to 2,000 keys (some 70 pages of 512 bytes); the other sessions' caches keep the table's
    // own 8 KiB, 16 pages.
    constexpr int32_t Keys = 2000;
    for (int32_t i = 200; i < Keys; ++i) {
        TIndexRow row;
        row.Num = i;
        row.RowID = i + 1;
        THLVIndexNavigator(&table.Indexes(), 1).Insert(*table.Values(1, row), row.RowID);
    }
    table.Manager->Write(true);
    table.Environment.Engine.Settings().SetMinimumTableBufferSize(0);
    // Every key of the primary key searched in a scattered order, twice: the file reads of the second round.
    const auto secondRoundReads = [&](THLVIndexManager& AIndexes) {
        bool changes = false;
        int64_t before = 0;
        for (int32_t round = 0; round < 2; ++round) {
            before = AIndexes.Reads();
            THLVIndexNavigator search(&AIndexes, 1);
            for (int32_t i = 0; i < Keys; ++i) {
                const int32_t key = (i * 37) % Keys;
                EXPECT_EQ(search.Search(*Prefix(table, 1, key), 0, false, changes), 0) << key;
                EXPECT_EQ(search.RowNumber(), key + 1);
            }
        }
        EXPECT_FALSE(changes);
        return AIndexes.Reads() - before;
    };
    // (What the first session's cache holds of the budget is left out: it may change as it adds a key.)
    const auto othersUse = [&] { return THLVCacheBudget::Used() - table.Indexes().BudgetBytes(); };
    const int64_t used = othersUse();
    {
        THLVCacheBudget::SetLimit(1);
        auto other = fixture.OtherSession();
        THLVIndexManager& indexes = *other->GetIndexManager();
        EXPECT_GT(secondRoundReads(indexes), 10);
        EXPECT_EQ(indexes.CacheLimit(), indexes.MaxBufferCount());
        EXPECT_EQ(othersUse(), used);
    }
    THLVCacheBudget::SetLimit(0);
    auto other = fixture.OtherSession();
    THLVIndexManager& indexes = *other->GetIndexManager();
    EXPECT_EQ(secondRoundReads(indexes), 0);
    EXPECT_GT(indexes.CacheLimit(), indexes.MaxBufferCount());
    EXPECT_GT(indexes.BufferCount(), indexes.MaxBufferCount());
    EXPECT_GT(indexes.BudgetBytes(), 0);
    EXPECT_EQ(othersUse(), used + indexes.BudgetBytes());
    // The first session adds a key past the last one and writes it; the other session's search finds it.
    TIndexRow row;
    row.Num = 5000;
    row.RowID = 5001;
    THLVIndexNavigator(&table.Indexes(), 1).Insert(*table.Values(1, row), row.RowID);
    table.Manager->Write(true);
    ASSERT_TRUE(indexes.CheckForChanges());
    EXPECT_EQ(indexes.BudgetBytes(), 0);
    EXPECT_EQ(othersUse(), used);
    bool changes = false;
    THLVIndexNavigator search(&indexes, 1);
    EXPECT_EQ(search.Search(*Prefix(table, 1, 5000), 0, false, changes), 0);
    EXPECT_FALSE(changes);
    EXPECT_EQ(search.RowNumber(), 5001);
    other.reset();
    EXPECT_EQ(othersUse(), used);
}

TEST(HLVIndexNavigator, OrderMatchesSQLite)
{
    TIndexedTable table;
    table.AddIndex(u"NumTxtDesc", HLV_INDEX_PLAIN, {{1, false}, {2, true}});
    table.Open(3000);
    THLVIndexNavigator navigator(&table.Indexes(), 0);
    std::mt19937 random(4242);
    const std::string dataFile = table.Dir.Path() + "/keys.txt";
    std::ofstream data(dataFile);
    for (int32_t i = 1; i <= 1500; ++i) {
        TIndexRow row;
        row.RowID = i;
        if (random() % 10 != 0)
            row.Num = static_cast<int32_t>(random() % 60);
        std::string text;
        if (random() % 10 != 0) {
            for (uint32_t n = random() % 6; n > 0; --n)
                text += static_cast<char>("abcABC09_"[random() % 9]);
            row.Txt = UTF8ToString(text);
        }
        navigator.Insert(*table.Values(0, row), i);
        data << i << "\t" << (row.Num ? std::to_string(*row.Num) : "\\N") << "\t" << (row.Txt ? text : "\\N") << "\n";
    }
    data.close();
    table.Manager->Write(true);

    // Our full scan and range scan (Num 10 .. 20) in index order, as row IDs.
    std::ostringstream ours;
    bool changes = false;
    for (bool on = navigator.First(changes); on; on = navigator.Next(changes))
        ours << navigator.Key().RowID() << " ";
    ours << "|";
    TRangeNavigator range(&table.Indexes(), 0);
    range.Start = Prefix(table, 0, 10);
    range.End = Prefix(table, 0, 20);
    for (bool on = range.First(changes); on; on = range.Next(changes))
        ours << range.Key().RowID() << " ";

    const std::string script = table.Dir.Path() + "/order.py";
    std::ofstream(script) << R"(import sqlite3, sys
db = sqlite3.connect(':memory:')
db.execute('create table t (id integer primary key, num integer, txt text)')
for line in open(sys.argv[1]):
    i, n, t = line.rstrip('\n').split('\t')
    db.execute('insert into t values (?, ?, ?)', (int(i), None if n == '\\N' else int(n), None if t == '\\N' else t))
db.execute('create index k on t (num asc, txt desc)')
full = [str(r[0]) for r in db.execute('select id from t order by num asc, txt desc, id asc')]
part = [str(r[0]) for r in db.execute('select id from t where num between 10 and 20 order by num asc, txt desc, id asc')]
sys.stdout.write(''.join(x + ' ' for x in full) + '|' + ''.join(x + ' ' for x in part))
)";
    FILE* pipe = popen(("python3 " + script + " " + dataFile).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string theirs;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
        theirs.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_EQ(ours.str(), theirs);
}

} // namespace hlv
