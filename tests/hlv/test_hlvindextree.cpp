// Index trees against a model: random inserts and deletes in unique and non-unique layouts, descending columns,
// NULLs and long runs of equal keys across pages, in both character sets, runs of ascending keys (appends at the
// right edge) and descending ones, checked after every batch by a full walk in both directions, the tree invariants
// and the file verification; root growth and shrink and the reuse of freed pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>

#include "tests/hlv/hlvindextest.h"

namespace hlv {

using hlvtest::TIndexedTable;
using hlvtest::TIndexRow;

namespace {

struct TModelCase {
    const char* Name;
    int32_t CharacterSet;
    int32_t IndexType;
    bool NumDescending;
    bool TxtDescending;
    int32_t NumRange;  // keys drawn from 0 .. NumRange - 1
    int32_t TxtLetters; // letters of Txt drawn from the first TxtLetters of "abcdef"
    int32_t NullPercent;
};

// Order of two rows under the case's index: NULL first (last when descending), then row ID.
struct TModelOrder {
    const TModelCase* Case;
    bool operator()(const TIndexRow& A, const TIndexRow& B) const
    {
        const auto part = [](const auto& X, const auto& Y, bool ADescending) {
            int c = 0;
            if (!X || !Y)
                c = (X ? 1 : 0) - (Y ? 1 : 0);
            else
                c = *X < *Y ? -1 : *Y < *X ? 1 : 0;
            return ADescending ? -c : c;
        };
        int c = part(A.Num, B.Num, Case->NumDescending);
        if (c == 0)
            c = part(A.Txt, B.Txt, Case->TxtDescending);
        if (c == 0 && Case->IndexType != HLV_INDEX_PRIMARY_KEY)
            c = A.RowID < B.RowID ? -1 : A.RowID > B.RowID ? 1 : 0;
        return c < 0;
    }
};

std::string RowText(const TIndexRow& ARow)
{
    return StringToUTF8((ARow.Num ? IntegerToStr(*ARow.Num) : String(u"NULL")) + u"/" + (ARow.Txt ? *ARow.Txt : String(u"NULL")) +
           u"/" + IntegerToStr(ARow.RowID) + u"/" + IntegerToStr(ARow.Number));
}

// The rows of the index in order, read forward and backward through the navigator.
std::vector<std::string> Walk(THLVIndexNavigator& ANavigator, bool AForward)
{
    std::vector<std::string> result;
    bool changes = false;
    bool on = AForward ? ANavigator.First(changes) : ANavigator.Last(changes);
    while (on) {
        THLVIndexKey& key = ANavigator.Key();
        TIndexRow row;
        // Column order of the index: Num then Txt.
        if (!key.Items(0)->Null())
            row.Num = key.Items(0)->AsInteger();
        if (!key.Items(1)->Null())
            row.Txt = key.Items(1)->AsString();
        row.RowID = key.RowID();
        row.Number = ANavigator.RowNumber();
        result.push_back(RowText(row));
        on = AForward ? ANavigator.Next(changes) : ANavigator.Prior(changes);
        EXPECT_FALSE(changes);
    }
    if (!AForward)
        std::reverse(result.begin(), result.end());
    return result;
}

// The last ACount entries of the model deleted through a navigator (merges at the right edge).
void DeleteLastEntries(THLVIndexNavigator& ANavigator, TIndexedTable& ATable, std::set<TIndexRow, TModelOrder>& AModel,
                       int32_t ACount)
{
    for (int32_t n = 0; n < ACount && !AModel.empty(); ++n) {
        auto last = std::prev(AModel.end());
        ANavigator.Delete(*ATable.Values(0, *last), last->Number);
        AModel.erase(last);
    }
}

class HLVIndexModel : public testing::TestWithParam<TModelCase> {};

TEST_P(HLVIndexModel, RandomChangesMatchTheModel)
{
    const TModelCase& test = GetParam();
    TIndexedTable table(test.CharacterSet, 512);
    table.AddIndex(u"ByNumTxt", test.IndexType, {{1, test.NumDescending}, {2, test.TxtDescending}});
    constexpr int32_t Rows = 5000;
    table.Open(Rows);
    THLVIndexManager& indexes = table.Indexes();
    THLVIndexNavigator navigator(&indexes, 0);
    const bool unique = test.IndexType == HLV_INDEX_PRIMARY_KEY;

    std::mt19937 random(7 + static_cast<uint32_t>(test.IndexType * 31 + test.CharacterSet));
    const auto chance = [&](int32_t APercent) { return static_cast<int32_t>(random() % 100) < APercent; };
    TModelOrder order{&test};
    std::set<TIndexRow, TModelOrder> model(order);
    int32_t nextRowID = 1;
    int32_t maxHeight = 0;
    int32_t afterLast = 0;
    std::vector<int32_t> freeNumbers;
    for (int32_t batch = 0; batch < 12; ++batch) {
        // Growing batches first, then shrinking ones down to an empty index.
        const bool growing = batch < 7;
        const int32_t changes = growing ? 300 : static_cast<int32_t>(model.size() / (12 - batch) + 1);
        for (int32_t i = 0; i < changes; ++i) {
            const bool insert = batch < 11 && (growing ? chance(80) : chance(20));
            if (insert) {
                TIndexRow row;
                if (!chance(test.NullPercent))
                    row.Num = static_cast<int32_t>(random() % static_cast<uint32_t>(test.NumRange));
                if (!chance(test.NullPercent)) {
                    String text;
                    for (uint32_t n = random() % 7; n > 0; --n)
                        text += static_cast<char16_t>(u'a' + random() % static_cast<uint32_t>(test.TxtLetters));
                    row.Txt = text;
                }
                row.RowID = nextRowID++;
                row.Number = row.RowID;
                if (unique && model.count(row) > 0)
                    continue;
                // Mostly searched first, as the uniqueness check does: the insert then goes to the leaf the search
                // found when its bounds allow.
                if (row.RowID % 3 != 0) {
                    bool found = false;
                    navigator.Search(*table.Values(0, row), 0, false, found);
                }
                navigator.Insert(*table.Values(0, row), row.Number);
                model.insert(row);
            } else if (!model.empty()) {
                auto at = model.begin();
                std::advance(at, static_cast<std::ptrdiff_t>(random() % model.size()));
                navigator.Delete(*table.Values(0, *at), at->Number);
                model.erase(at);
            }
        }
        // Runs in index order: ascending ones append at the right edge (splits there too), with deletes of the
        // last entries (merges at the right edge) and changes by a second navigator between the appends; the
        // descending ones insert before the first entry each time.
        if (batch == 2 || batch == 3 || batch == 5) {
            THLVIndexNavigator other(&indexes, 0);
            const bool ascending = batch != 3;
            const int32_t runLength = ascending ? 600 : 200;
            // Several rows share a key value in the plain layouts: those append as row entries of the last key.
            const int32_t rowsPerKey = unique ? 1 : 5;
            // The second navigator inserts the key that follows a row's in index order.
            const auto insertNextByOther = [&](const TIndexRow& ARow) {
                TIndexRow next = ARow;
                next.RowID = nextRowID++;
                next.Number = next.RowID;
                next.Num = *ARow.Num + (ascending == test.NumDescending ? -1 : 1);
                other.Insert(*table.Values(0, next), next.Number);
                model.insert(next);
            };
            for (int32_t i = 0; i < runLength; ++i) {
                // Even steps: the second navigator's keys take the odd ones between.
                const int32_t step = test.NumRange + batch * 10000 + 2 * (i / rowsPerKey);
                TIndexRow row;
                row.Num = ascending == test.NumDescending ? -step : step;
                row.Txt = String(u"b");
                row.RowID = nextRowID++;
                row.Number = row.RowID;
                // Never claimed for a row that does not order after every entry. Mostly the leaf is kept for the
                // insert, as a row insert's check does; now and then the kept leaf is given back unused, or the
                // second navigator appends a greater key in between (the kept leaf is then no longer the place).
                const bool keep = i % 5 != 4;
                bool after = navigator.AfterLastEntry(*table.Values(0, row), keep);
                if (after) {
                    ++afterLast;
                    EXPECT_TRUE(model.empty() || order(*model.rbegin(), row)) << RowText(row);
                    if (keep && i % 43 == 42) {
                        navigator.ReleaseKeptLeaf();
                        after = false;
                    } else if (keep && i % 37 == 36) {
                        insertNextByOther(row);
                    }
                    EXPECT_EQ(hlvtest::BuffersInUse(indexes), keep && after ? 1 : 0) << RowText(row);
                }
                navigator.Insert(*table.Values(0, row), row.Number, after);
                model.insert(row);
                EXPECT_EQ(hlvtest::BuffersInUse(indexes), 0) << RowText(row);
                if (i % 97 == 96)
                    DeleteLastEntries(navigator, table, model, 30);
                if (i % 131 == 130)
                    DeleteLastEntries(other, table, model, 1);
                if (i % 149 == 148)
                    insertNextByOther(row);
            }
        }
        if (batch == 11)
            while (!model.empty()) {
                navigator.Delete(*table.Values(0, *model.begin()), model.begin()->Number);
                model.erase(model.begin());
            }
        table.Manager->Write(false);

        std::vector<std::string> expected;
        for (TIndexRow row : model) {
            // A unique index stores no row IDs.
            if (unique)
                row.RowID = 0;
            expected.push_back(RowText(row));
        }
        ASSERT_EQ(Walk(navigator, true), expected) << "batch " << batch;
        ASSERT_EQ(Walk(navigator, false), expected) << "batch " << batch;
        hlvtest::CheckTreeInvariants(indexes, 0);
        EXPECT_EQ(navigator.GetRowCount(), static_cast<int32_t>(model.size()));
        bool found = false;
        EXPECT_TRUE(indexes.VerifyBuffers(found, false));
        EXPECT_FALSE(found) << "batch " << batch;
        indexes.SetIndexNumber(0);
        if (indexes.RootNumber() != 0) {
            THLVIndexPage* root = indexes.GetPage(indexes.RootNumber());
            int32_t height = 1;
            THLVIndexKey key(table.CharacterSet(), table.Table->Indexes().GetIndex(0));
            THLVIndexPage* page = root;
            while (!page->IsLeaf()) {
                key.SetIndexPage(page);
                key.First();
                THLVIndexPage* child = indexes.GetPage(key.Number());
                indexes.PutPage(page);
                page = child;
                ++height;
            }
            indexes.PutPage(page);
            maxHeight = std::max(maxHeight, height);
        }
        // GotoKey for (key, row ID) pairs, present and absent: found only for an entry of the model, else placed
        // on the model's next entry (on the last one, answering -1, when none follows).
        // Drawn apart from the changes' numbers so that these stay as they were.
        std::mt19937 draw(static_cast<uint32_t>(batch + 1));
        for (int32_t probe = 0; probe < 200 && !model.empty(); ++probe) {
            auto at = model.begin();
            std::advance(at, static_cast<std::ptrdiff_t>(draw() % model.size()));
            TIndexRow row = *at;
            const uint32_t kind = draw() % 4;
            if (kind == 1)
                row.RowID += 1 + static_cast<int32_t>(draw() % 3);
            else if (kind == 2)
                row.RowID -= 1 + static_cast<int32_t>(draw() % 3);
            else if (kind == 3)
                row.Num = static_cast<int32_t>(draw() % static_cast<uint32_t>(test.NumRange + 2)) - 1;
            const auto match = model.find(row);
            const auto next = model.lower_bound(row);
            bool moved = false;
            const int32_t c = navigator.GotoKey(*table.Values(0, row), moved);
            ASSERT_FALSE(moved);
            if (match != model.end()) {
                ASSERT_EQ(c, 0) << RowText(row);
                EXPECT_EQ(navigator.RowNumber(), match->Number) << RowText(row);
            } else if (next == model.end()) {
                ASSERT_EQ(c, -1) << RowText(row);
                EXPECT_EQ(navigator.RowNumber(), model.rbegin()->Number) << RowText(row);
            } else {
                ASSERT_EQ(c, 1) << RowText(row);
                EXPECT_EQ(navigator.RowNumber(), next->Number) << RowText(row);
            }
        }
        // Every entry is found again by its exact key.
        for (const TIndexRow& row : model)
            if (row.RowID % 7 == 0) {
                EXPECT_TRUE(navigator.Verify(*table.Values(0, row), row.Number)) << RowText(row);
                EXPECT_FALSE(navigator.Verify(*table.Values(0, row), row.Number + 1));
            }
    }
    // The tree grew past two levels and shrank back to nothing.
    EXPECT_GE(maxHeight, 3);
    // Ascending runs end the index unless NULLs order last (in the plain layouts 4 of 5 rows repeat the last key).
    if (!test.NumDescending || test.NullPercent == 0) {
        EXPECT_GT(afterLast, unique ? 900 : 150);
    }
    indexes.SetIndexNumber(0);
    EXPECT_EQ(indexes.RootNumber(), 0);
    EXPECT_EQ(indexes.ExternalKeys(), 0);
    // Every page went back to the free chain: the next request reuses one instead of growing the file.
    const int32_t last = indexes.LastNumber();
    TIndexRow row;
    row.Num = 1;
    row.RowID = 1;
    row.Number = 1;
    navigator.Insert(*table.Values(0, row), 1);
    EXPECT_EQ(indexes.LastNumber(), last);
    EXPECT_NE(indexes.RootNumber(), 0);
}

// A rightmost leaf remembered from before the index file's changes were discarded is not trusted: the tree is the
// one on disk again, where that leaf may not exist.
TEST(HLVIndexTree, AppendsAfterDiscardedChangesFollowTheFile)
{
    TIndexedTable table(HLV_CHARSET_UNICODE, 512);
    table.AddIndex(u"ByNumTxt", HLV_INDEX_PRIMARY_KEY, {{1, false}, {2, false}});
    table.Open(2000);
    THLVIndexManager& indexes = table.Indexes();
    THLVIndexNavigator navigator(&indexes, 0);
    const auto insert = [&](int32_t AFrom, int32_t ATo) {
        for (int32_t n = AFrom; n <= ATo; ++n) {
            TIndexRow row;
            row.Num = n;
            row.Number = n;
            navigator.Insert(*table.Values(0, row), n);
        }
    };
    insert(1, 300);
    table.Manager->Write(false);
    insert(301, 1500);
    // A leaf kept for an insert across the discard (the cache's buffers are freed) is neither used nor given back.
    TIndexRow next;
    next.Num = 1501;
    next.Number = 1501;
    ASSERT_TRUE(navigator.AfterLastEntry(*table.Values(0, next), true));
    indexes.DiscardChanges();
    insert(301, 400);
    std::vector<std::string> expected;
    for (int32_t n = 1; n <= 400; ++n) {
        TIndexRow row;
        row.Num = n;
        row.Number = n;
        expected.push_back(RowText(row));
    }
    EXPECT_EQ(Walk(navigator, true), expected);
    hlvtest::CheckTreeInvariants(indexes, 0);
    bool found = false;
    EXPECT_TRUE(indexes.VerifyBuffers(found, false));
    EXPECT_FALSE(found);
    EXPECT_EQ(hlvtest::BuffersInUse(indexes), 0);
}

// An index of one ascending Integer column keeps its last key as a number after an append: the next check compares
// two numbers and the append writes the number into the leaf the check kept. Against a model, with every way that
// number must stop being trusted: keys equal to or below the last one, NULLs, a kept leaf given back unused, another
// navigator's append or delete between the check and the insert, deletes of the last entries, and changes discarded
// back to the written file. A descending column (compared on the page as before) runs the same steps.
TEST(HLVIndexTree, OneIntegerColumnAppendsMatchTheModel)
{
    for (const TModelCase& test : {TModelCase{"Unique", HLV_CHARSET_UNICODE, HLV_INDEX_PRIMARY_KEY, false, false, 0, 0, 0},
                                   TModelCase{"Plain", HLV_CHARSET_ANSI, HLV_INDEX_PLAIN, false, false, 0, 0, 0},
                                   TModelCase{"UniqueDescending", HLV_CHARSET_UNICODE, HLV_INDEX_PRIMARY_KEY, true,
                                              false, 0, 0, 0}}) {
        SCOPED_TRACE(test.Name);
        TIndexedTable table(test.CharacterSet, 512);
        table.AddIndex(u"ByNum", test.IndexType, {{1, test.NumDescending}});
        table.Open(20000);
        THLVIndexManager& indexes = table.Indexes();
        THLVIndexNavigator navigator(&indexes, 0);
        THLVIndexNavigator other(&indexes, 0);
        const bool unique = test.IndexType == HLV_INDEX_PRIMARY_KEY;
        TModelOrder order{&test};
        std::set<TIndexRow, TModelOrder> model(order);
        std::set<TIndexRow, TModelOrder> written(order);
        int32_t nextRowID = 1;
        const auto make = [&](std::optional<int32_t> AStep) {
            TIndexRow row;
            if (AStep)
                row.Num = test.NumDescending ? -*AStep : *AStep;
            row.RowID = nextRowID++;
            row.Number = row.RowID;
            return row;
        };
        const auto walk = [&] {
            std::vector<std::string> result;
            bool changes = false;
            for (bool on = navigator.First(changes); on; on = navigator.Next(changes)) {
                TIndexRow row;
                if (!navigator.Key().Items(0)->Null())
                    row.Num = navigator.Key().Items(0)->AsInteger();
                row.RowID = navigator.Key().RowID();
                row.Number = navigator.RowNumber();
                result.push_back(RowText(row));
            }
            return result;
        };
        const auto check = [&](int32_t AStep) {
            table.Manager->Write(false);
            written = model;
            // What the file holds (an append to a page no longer queued would be lost).
            indexes.DiscardBuffers(false);
            std::vector<std::string> expected;
            for (TIndexRow row : model) {
                if (unique)
                    row.RowID = 0;
                expected.push_back(RowText(row));
            }
            ASSERT_EQ(walk(), expected) << "step " << AStep;
            hlvtest::CheckTreeInvariants(indexes, 0);
            bool found = false;
            EXPECT_TRUE(indexes.VerifyBuffers(found, false));
            EXPECT_FALSE(found) << "step " << AStep;
        };
        // The table's row as a row change holds it, for the checks by row.
        THLVColumns& columns = table.Table->Columns();
        THLVMemoryStream rowBuffer(table.CharacterSet());
        rowBuffer.SetSize(columns.RowsetRowSize());
        hlvtest::TTestRowValues rowValues(table.CharacterSet(), &columns, false);
        rowValues.SetBufferStream(&rowBuffer);
        bool checkNext = false;
        int32_t afterLast = 0;
        int32_t appendedAsNumbers = 0;
        int32_t step = 10;
        for (int32_t i = 0; i < 2500; ++i) {
            step += 2;
            TIndexRow row = make(step);
            if (i % 11 == 5 && !model.empty()) {
                // The last key again, or one just before it (between the last two keys of an ascending run).
                row.Num = model.rbegin()->Num;
                if (row.Num && i % 2 == 0)
                    *row.Num += test.NumDescending ? 1 : -1;
            } else if (i % 13 == 7 && !unique) {
                row.Num.reset();
            }
            const bool keep = i % 5 != 4;
            // Most checks read the row (as a row change checks it), which keeps the number; the others the key.
            bool after = false;
            if (i % 4 != 3 && keep) {
                if (row.Num)
                    rowValues.Items(1)->SetAsInteger(*row.Num);
                else
                    rowValues.Items(1)->SetNull(true);
                after = navigator.RowIntegerAfterLastEntry(rowValues) ||
                        navigator.AfterLastEntry(*table.Values(0, row), keep);
            } else
                after = navigator.AfterLastEntry(*table.Values(0, row), keep);
            if (after) {
                ++afterLast;
                ASSERT_TRUE(model.empty() || order(*model.rbegin(), row)) << RowText(row);
                if (keep && i % 43 == 42) {
                    navigator.ReleaseKeptLeaf();
                    after = false;
                } else if (keep && i % 37 == 36) {
                    // The key between this one and the next, by the other navigator.
                    TIndexRow between = make(step + 1);
                    other.Insert(*table.Values(0, between), between.Number);
                    model.insert(between);
                } else if (keep && i % 19 == 18 && hlvtest::BuffersInUse(indexes) == 0) {
                    // The queued pages written between a check that kept a number and the append: the leaf is no
                    // longer queued (a kept leaf stays in use: nothing can be written then).
                    table.Manager->Write(false);
                    written = model;
                    // Also the cache dropped after that write: the leaf is no longer cached.
                    if (i % 4 == 0)
                        indexes.DiscardBuffers(false);
                    // The file then holds the append (a change to a page no longer queued would not be written).
                    checkNext = true;
                }
            }
            if (!(unique && model.count(row) > 0)) {
                // Every other key checked after the last entry, and every one in runs of 50 steps, goes in as its
                // kept number where the leaf allows (else by Insert, which finds the number still kept).
                if (after && (i % 2 == 0 || i / 50 % 2 == 1) && navigator.AppendKeptInteger(row.Number))
                    ++appendedAsNumbers;
                else
                    navigator.Insert(*table.Values(0, row), row.Number, after);
                model.insert(row);
            } else {
                navigator.ReleaseKeptLeaf();
            }
            ASSERT_EQ(hlvtest::BuffersInUse(indexes), 0) << RowText(row);
            if (checkNext) {
                checkNext = false;
                check(i);
            }
            if (i % 97 == 96)
                DeleteLastEntries(navigator, table, model, 30);
            if (i % 131 == 130)
                DeleteLastEntries(other, table, model, 1);
            if (i % 500 == 499)
                check(i);
            if (i % 700 == 650) {
                indexes.DiscardChanges();
                model = written;
            }
        }
        check(2500);
        // Most checks were answered without a descent.
        EXPECT_GT(afterLast, 1500);
        // Only a unique ascending index takes numbers; the leaves written by the checks are fetched by Insert.
        if (unique && !test.NumDescending)
            EXPECT_GT(appendedAsNumbers, 300);
        else
            EXPECT_EQ(appendedAsNumbers, 0);
        EXPECT_EQ(hlvtest::BuffersInUse(indexes), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, HLVIndexModel,
    testing::Values(TModelCase{"UniqueUnicode", HLV_CHARSET_UNICODE, HLV_INDEX_PRIMARY_KEY, false, false, 100000, 6, 0},
                    TModelCase{"UniqueAnsiDescending", HLV_CHARSET_ANSI, HLV_INDEX_PRIMARY_KEY, true, false, 100000, 6,
                               3},
                    TModelCase{"PlainUnicodeNulls", HLV_CHARSET_UNICODE, HLV_INDEX_PLAIN, false, true, 50, 3, 10},
                    TModelCase{"PlainAnsiLongRuns", HLV_CHARSET_ANSI, HLV_INDEX_PLAIN, true, false, 3, 1, 5}),
    [](const testing::TestParamInfo<TModelCase>& AInfo) { return std::string(AInfo.param.Name); });

} // namespace

} // namespace hlv
