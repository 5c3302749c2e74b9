// The indexed local cursor (index order, bookmarks, Find, key and sequence ranges, rows kept by key across changes,
// the key range that a narrow filter gives the index walks), joins through table reference values and query
// filters, and CONTAINS answered from text indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <cctype>
#include <fstream>
#include <random>
#include <sstream>
#include <tuple>

#include "hlv/catalog/hlvcatexpr.h"
#include "hlv/db/cursor/hlvlocalindexcursor.h"
#include "hlv/db/statement/hlvlocaleval.h"
#include "hlv/sql/hlvparser.h"
#include "tests/hlv/hlvsessiontest.h"

using namespace hlv;
using hlvtest::AddIndex;
using hlvtest::CursorRows;
using hlvtest::EngineErrorOf;
using hlvtest::InsertThrough;
using hlvtest::TEngine;
using hlvtest::TSalesSession;
using hlvtest::TTempDir;

namespace {

// The Sales database with the table People (Name, Amount) and the indexes ByName and ByAmount (descending when
// asked), filled with the given rows before the indexes are made.
struct TPeople {
    explicit TPeople(const std::vector<std::pair<String, int32_t>>& ARows, bool ADescendingAmount = false)
    {
        THLVBaseTable* table = TSalesSession::CreateTable(Sales, u"People");
        {
            THLVLocalCursor writer(Sales.OpenTableManager(table), u"Writer", false, false);
            writer.BeginUpdate();
            for (const auto& [name, amount] : ARows)
                InsertThrough(writer, name.c_str(), amount);
            writer.EndUpdate();
        }
        AddIndex(Sales, u"People", u"ByName", 1);
        AddIndex(Sales, u"People", u"ByAmount", 2, ADescendingAmount);
        Manager = Sales.OpenTableManager(Sales.FindSchemaTable(u"People"));
    }
    int32_t IndexNumber(const String& AName)
    {
        return Manager->Table()->Indexes().FindByName(AName, true)->Position();
    }
    TTempDir Dir;
    TEngine Engine{Dir.Path()};
    TSalesSession Session{Engine.Engine};
    THLVLocalDatabaseManager& Sales = Session.Open();
    THLVTableManager* Manager = nullptr;
};

// A key of the cursor's active index with one value.
std::unique_ptr<THLVContainedCursorKeyValues> Key(THLVCursor& ACursor, const String& AText)
{
    auto key = std::make_unique<THLVContainedCursorKeyValues>(&ACursor);
    key->Items(0)->SetAsString(AText);
    return key;
}

std::string CurrentName(THLVLocalCursor& ACursor)
{
    std::unique_ptr<THLVCursorRow> row = ACursor.CreateRow(false);
    ACursor.ReadCurrentRow(*row);
    return row->Number() == 0 ? std::string("none") : StringToUTF8(row->Values().Items(1)->AsString());
}

// The Amount of the cursor's current row, read as a step's row is read.
int32_t CurrentAmount(THLVLocalCursor& ACursor)
{
    std::unique_ptr<THLVCursorRow> row = ACursor.CreateRow(false);
    ACursor.ReadCurrentRow(*row);
    return row->Values().Items(2)->AsInteger();
}

// Name and Amount of every row from the last to the first.
std::string CursorRowsBackwards(THLVLocalCursor& ACursor)
{
    std::string text;
    std::unique_ptr<THLVCursorRow> row = ACursor.CreateRow(false);
    for (ACursor.Last(); !ACursor.BoF(); ACursor.Prior()) {
        ACursor.ReadCurrentRow(*row);
        text += StringToUTF8(row->Values().Items(1)->AsString()) + "=" +
                std::to_string(row->Values().Items(2)->AsInteger()) + ";";
    }
    return text;
}

} // namespace

TEST(HLVIndexedLocalCursor, IndexOrderBookmarksAndFind)
{
    TPeople people({{u"Dee", 40}, {u"Ann", 10}, {u"Cy", 30}, {u"Bob", 20}, {u"Eve", 50}, {u"Ann", 5}});
    THLVIndexedLocalCursor cursor(people.Manager, u"Indexed", false, false);
    // Without an active index nothing positions.
    EXPECT_EQ(EngineErrorOf([&] { cursor.First(); }).substr(0, 4), "1000");
    EXPECT_EQ(EngineErrorOf([&] { cursor.SetActiveIndex(9); }).substr(0, 4), "1000");

    cursor.SetActiveIndex(people.IndexNumber(u"ByName"));
    EXPECT_EQ(cursor.ActiveIndexName(), u"ByName");
    // Equal names keep the order of their row IDs.
    EXPECT_EQ(CursorRows(cursor), "Ann=10;Ann=5;Bob=20;Cy=30;Dee=40;Eve=50;");
    EXPECT_EQ(CursorRowsBackwards(cursor), "Eve=50;Dee=40;Cy=30;Bob=20;Ann=5;Ann=10;");
    cursor.SetActiveIndex(people.IndexNumber(u"ByAmount"));
    EXPECT_EQ(CursorRows(cursor), "Ann=5;Ann=10;Bob=20;Cy=30;Dee=40;Eve=50;");
    cursor.SetToSequenceNumber(4);
    EXPECT_EQ(CurrentName(cursor), "Cy");

    // Find: an exact key, a missing one, and the nearest match by a prefix of the last character value.
    cursor.SetActiveIndex(people.IndexNumber(u"ByName"));
    EXPECT_TRUE(cursor.Find(*Key(cursor, u"Cy"), false, false));
    EXPECT_EQ(CurrentName(cursor), "Cy");
    EXPECT_TRUE(cursor.Find(*Key(cursor, u"cy"), false, true));
    EXPECT_FALSE(cursor.Find(*Key(cursor, u"Cz"), false, false));
    EXPECT_TRUE(cursor.Find(*Key(cursor, u"D"), true, false));
    EXPECT_EQ(CurrentName(cursor), "Dee");
    EXPECT_FALSE(cursor.Find(*Key(cursor, u"Ca"), true, false));
    EXPECT_EQ(CurrentName(cursor), "Cy");
    cursor.Next();
    EXPECT_EQ(CurrentName(cursor), "Dee");

    // A bookmark is the key with the row ID: the second Ann by hers; once she is deleted her bookmark finds nothing
    // and the next row in index order becomes current.
    std::unique_ptr<THLVCursorRow> row = cursor.CreateRow(false);
    cursor.First();
    cursor.Next();
    cursor.GetCurrentRow(*row, false);
    cursor.PopulateKey(*row, -1);
    THLVContainedCursorKeyValues bookmark(&cursor);
    bookmark.Assign(row->KeyValues());
    bookmark.SetRowID(row->Values().Items(0)->AsInteger());
    cursor.Last();
    EXPECT_TRUE(cursor.SetToBookmark(bookmark));
    EXPECT_EQ(row->Values().Items(2)->AsInteger(), 5);
    cursor.GetCurrentRow(*row, true);
    EXPECT_TRUE(cursor.Delete(*row));
    EXPECT_EQ(CurrentName(cursor), "Bob");
    EXPECT_FALSE(cursor.SetToBookmark(bookmark));
    EXPECT_EQ(cursor.RowCount(), 5);

    // Locate keeps the index order: the next row after the one found is the next name.
    std::unique_ptr<THLVMappedCursorColumns> amount = cursor.GetColumnsForNames(u"Amount");
    THLVContainedCursorColumnValues values(amount.get());
    values.Items(0)->SetAsInteger(30);
    EXPECT_TRUE(cursor.Locate(*amount, values, 0, false));
    EXPECT_EQ(CurrentName(cursor), "Cy");
    cursor.Next();
    EXPECT_EQ(CurrentName(cursor), "Dee");
}

// A closed cursor leaves its navigators to the next cursor on the table: nothing of its position, filters, range or
// index goes with them, on the same index or another, also once the table has a new index.
TEST(HLVIndexedLocalCursor, ClosedCursorsLeaveTheirNavigatorsToTheNext)
{
    TPeople people({{u"Dee", 40}, {u"Ann", 10}, {u"Cy", 30}, {u"Bob", 20}, {u"Eve", 50}});
    const std::string byName = "Ann=10;Bob=20;Cy=30;Dee=40;Eve=50;";
    for (int32_t round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        {
            THLVIndexedLocalCursor left(people.Manager, u"Left", false, false);
            left.SetActiveIndex(people.IndexNumber(u"ByName"));
            left.ActivateFilter(left.CreateFilter(u"Amount > 20", false, false, false));
            EXPECT_EQ(CursorRows(left), "Cy=30;Dee=40;Eve=50;");
            EXPECT_TRUE(left.Find(*Key(left, u"Dee"), false, false));
            THLVIndexedLocalCursor other(people.Manager, u"Other", false, false);
            other.SetActiveIndex(people.IndexNumber(u"ByAmount"));
            THLVContainedCursorKeyValues start(&other), end(&other);
            start.Items(0)->SetAsInteger(20);
            end.Items(0)->SetAsInteger(30);
            other.SetRange(start, end);
            EXPECT_EQ(CursorRows(other), "Bob=20;Cy=30;");
            other.SetActiveIndex(people.IndexNumber(u"ByName"));
            other.Last();
        }
        THLVIndexedLocalCursor next(people.Manager, u"Next", false, false);
        EXPECT_EQ(next.RowNumber(), 0);
        next.SetActiveIndex(people.IndexNumber(u"ByName"));
        EXPECT_EQ(CursorRows(next), byName);
        EXPECT_EQ(next.RowCount(), 5);
        EXPECT_FALSE(next.GetRangeInEffect());
        next.SetActiveIndex(people.IndexNumber(u"ByAmount"));
        EXPECT_EQ(CursorRowsBackwards(next), "Eve=50;Dee=40;Cy=30;Bob=20;Ann=10;");
        THLVLocalCursor plain(people.Manager, u"Plain", true, false);
        EXPECT_EQ(CursorRows(plain), "Dee=40;Ann=10;Cy=30;Bob=20;Eve=50;");
    }
    AddIndex(people.Sales, u"People", u"ByAmountDown", 2, true);
    THLVTableManager* manager = people.Sales.OpenTableManager(people.Sales.FindSchemaTable(u"People"));
    THLVIndexedLocalCursor down(manager, u"Down", false, false);
    down.SetActiveIndex(manager->Table()->Indexes().FindByName(u"ByAmountDown", true)->Position());
    EXPECT_EQ(CursorRows(down), "Eve=50;Dee=40;Cy=30;Bob=20;Ann=10;");
    down.SetActiveIndex(manager->Table()->Indexes().FindByName(u"ByName", true)->Position());
    EXPECT_EQ(CursorRows(down), byName);
}

TEST(HLVIndexedLocalCursor, RowsKeepTheirPlaceByKeyAcrossChanges)
{
    TPeople people({{u"Ann", 10}, {u"Bob", 20}, {u"Cy", 30}, {u"Dee", 40}});
    THLVIndexedLocalCursor cursor(people.Manager, u"Indexed", false, false);
    THLVIndexedLocalCursor other(people.Manager, u"Other", false, false);
    cursor.SetActiveIndex(people.IndexNumber(u"ByName"));
    other.SetActiveIndex(people.IndexNumber(u"ByName"));

    // Inserted and updated rows take their place in index order and stay current.
    InsertThrough(cursor, u"Al", 15);
    EXPECT_EQ(CurrentName(cursor), "Al");
    cursor.Next();
    EXPECT_EQ(CurrentName(cursor), "Ann");
    std::unique_ptr<THLVCursorRow> row = cursor.CreateRow(false);
    cursor.GetCurrentRow(*row, true);
    row->Values().Items(1)->SetAsString(u"Zed");
    EXPECT_TRUE(cursor.Update(*row));
    EXPECT_EQ(CurrentName(cursor), "Zed");
    cursor.Prior();
    EXPECT_EQ(CurrentName(cursor), "Dee");

    // The other cursor stands on Bob; after this cursor's changes its next step starts from Bob's key.
    other.First();
    other.Next();
    EXPECT_EQ(CurrentName(other), "Bob");
    cursor.First();
    cursor.GetCurrentRow(*row, true);
    EXPECT_TRUE(cursor.Delete(*row));
    InsertThrough(cursor, u"Bo", 1);
    other.Next();
    EXPECT_EQ(CurrentName(other), "Cy");
    EXPECT_EQ(CursorRows(other), "Bo=1;Bob=20;Cy=30;Dee=40;Zed=10;");

    // Rows inserted without positioning leave the cursor where it stands; its next steps see them in key order,
    // also through a filter.
    const int32_t filter = cursor.CreateFilter(u"Amount < 25", false, false, false);
    cursor.ActivateFilter(filter);
    cursor.First();
    cursor.Next();
    EXPECT_EQ(CurrentName(cursor), "Bob");
    for (const auto& [name, amount] : {std::pair<const char16_t*, int32_t>{u"Bz", 5}, {u"Ab", 50}, {u"Ca", 7}}) {
        std::unique_ptr<THLVCursorRow> added = cursor.CreateRow(false);
        cursor.InitializeRow(*added);
        added->Values().Items(1)->SetAsString(name);
        added->Values().Items(2)->SetAsInteger(amount);
        EXPECT_TRUE(cursor.InsertUnpositioned(*added));
        EXPECT_EQ(CurrentName(cursor), "Bob");
    }
    cursor.Next();
    EXPECT_EQ(CurrentName(cursor), "Bz");
    EXPECT_EQ(CursorRows(cursor), "Bo=1;Bob=20;Bz=5;Ca=7;Zed=10;");
}

// A step reads its row only when the row is used; the cursor still shows the row as it was when it stepped onto
// it, also when another cursor changes or deletes that row before it is read.
TEST(HLVIndexedLocalCursor, AStepShowsItsRowAsSteppedOnto)
{
    TPeople people({{u"Ann", 10}, {u"Bob", 20}, {u"Cy", 30}, {u"Dee", 40}});
    THLVIndexedLocalCursor cursor(people.Manager, u"Indexed", false, false);
    THLVIndexedLocalCursor other(people.Manager, u"Other", false, false);
    cursor.SetActiveIndex(people.IndexNumber(u"ByName"));
    other.SetActiveIndex(people.IndexNumber(u"ByName"));

    // Steps that only count, both ways; then the row numbers and reads of the row reached.
    int32_t count = 0;
    for (cursor.First(); !cursor.EoF(); cursor.Next())
        ++count;
    EXPECT_EQ(count, 4);
    count = 0;
    for (cursor.Last(); !cursor.BoF(); cursor.Prior())
        ++count;
    EXPECT_EQ(count, 4);
    cursor.First();
    cursor.Next();
    cursor.Next();
    EXPECT_EQ(CurrentName(cursor), "Cy");
    cursor.Prior();
    other.First();
    other.Next();
    EXPECT_EQ(cursor.RowNumber(), other.RowNumber());

    // Bob, not read yet, updated by the other cursor: this cursor shows the row it stepped onto until a refresh.
    cursor.First();
    cursor.Next();
    std::unique_ptr<THLVCursorRow> row = other.CreateRow(false);
    other.GetCurrentRow(*row, true);
    row->Values().Items(2)->SetAsInteger(21);
    EXPECT_TRUE(other.Update(*row));
    EXPECT_EQ(CurrentName(cursor), "Bob");
    EXPECT_EQ(CurrentAmount(cursor), 20);
    EXPECT_TRUE(cursor.Refresh());
    EXPECT_EQ(CurrentName(cursor), "Bob");
    EXPECT_EQ(CurrentAmount(cursor), 21);

    // Cy, not read yet, deleted by the other cursor: this cursor still shows Cy, and its next step goes on to Dee.
    cursor.First();
    cursor.Next();
    cursor.Next();
    other.Next();
    other.GetCurrentRow(*row, true);
    EXPECT_TRUE(other.Delete(*row));
    EXPECT_EQ(CurrentName(cursor), "Cy");
    cursor.Next();
    EXPECT_EQ(CurrentName(cursor), "Dee");
    EXPECT_EQ(CurrentAmount(cursor), 40);

    // Stepped onto without a read, changed through the cursor itself: the change is the row's.
    std::unique_ptr<THLVCursorRow> mine = cursor.CreateRow(false);
    cursor.First();
    cursor.GetCurrentRow(*mine, true);
    mine->Values().Items(2)->SetAsInteger(11);
    EXPECT_TRUE(cursor.Update(*mine));
    cursor.Next();
    cursor.GetCurrentRow(*mine, true);
    EXPECT_TRUE(cursor.Delete(*mine));
    EXPECT_EQ(CursorRows(other), "Ann=11;Dee=40;");
}

// A step's row that was read stays as it was read: the cursor copies the row's bytes into its own row only when
// they are used, so another cursor's update or delete of the row, and a rollback of a change that was read, must
// not reach them before a refresh.
TEST(HLVIndexedLocalCursor, ARowReadByAStepStaysAsRead)
{
    TPeople people({{u"Ann", 10}, {u"Bob", 20}, {u"Cy", 30}, {u"Dee", 40}});
    THLVIndexedLocalCursor cursor(people.Manager, u"Indexed", false, false);
    THLVIndexedLocalCursor other(people.Manager, u"Other", false, false);
    cursor.SetActiveIndex(people.IndexNumber(u"ByName"));
    other.SetActiveIndex(people.IndexNumber(u"ByName"));
    std::unique_ptr<THLVCursorRow> row = other.CreateRow(false);

    // Bob read, then updated by the other cursor.
    cursor.First();
    cursor.Next();
    EXPECT_EQ(CurrentAmount(cursor), 20);
    other.First();
    other.Next();
    other.GetCurrentRow(*row, true);
    row->Values().Items(2)->SetAsInteger(21);
    EXPECT_TRUE(other.Update(*row));
    EXPECT_EQ(CurrentAmount(cursor), 20);
    EXPECT_EQ(CurrentName(cursor), "Bob");
    EXPECT_TRUE(cursor.Refresh());
    EXPECT_EQ(CurrentAmount(cursor), 21);

    // Cy read, then deleted by the other cursor: still Cy, and the next step goes on to Dee.
    cursor.Next();
    EXPECT_EQ(CurrentAmount(cursor), 30);
    other.Next();
    other.GetCurrentRow(*row, true);
    EXPECT_TRUE(other.Delete(*row));
    EXPECT_EQ(CurrentName(cursor), "Cy");
    EXPECT_EQ(CurrentAmount(cursor), 30);
    cursor.Next();
    EXPECT_EQ(CurrentName(cursor), "Dee");

    // Dee changed in a transaction, read by a step, then rolled back: the row as read until a refresh.
    people.Manager->StartTransaction();
    other.Last();
    other.GetCurrentRow(*row, true);
    row->Values().Items(2)->SetAsInteger(41);
    EXPECT_TRUE(other.Update(*row));
    cursor.First();
    cursor.Next();
    cursor.Next();
    EXPECT_EQ(CurrentName(cursor), "Dee");
    EXPECT_EQ(CurrentAmount(cursor), 41);
    people.Manager->Rollback();
    EXPECT_EQ(CurrentAmount(cursor), 41);
    EXPECT_TRUE(cursor.Refresh());
    EXPECT_EQ(CurrentAmount(cursor), 40);
    EXPECT_EQ(CursorRows(cursor), "Ann=10;Bob=21;Dee=40;");
}

// A row read by a step stays the cursor's row until the cursor moves: read again, its number, a locked read, an
// update and a delete all find it, and the walk goes on from it both ways.
TEST(HLVIndexedLocalCursor, ARowReadByAStepIsTheCursorsRow)
{
    TPeople people({{u"Ann", 10}, {u"Bob", 20}, {u"Cy", 30}, {u"Dee", 40}});
    THLVIndexedLocalCursor cursor(people.Manager, u"Indexed", false, false);
    THLVIndexedLocalCursor other(people.Manager, u"Other", false, false);
    cursor.SetActiveIndex(people.IndexNumber(u"ByName"));
    other.SetActiveIndex(people.IndexNumber(u"ByName"));
    std::unique_ptr<THLVCursorRow> mine = cursor.CreateRow(false);

    cursor.First();
    cursor.Next();
    EXPECT_EQ(CurrentName(cursor), "Bob");
    EXPECT_EQ(CurrentName(cursor), "Bob");
    other.First();
    other.Next();
    EXPECT_EQ(cursor.RowNumber(), other.RowNumber());
    cursor.GetCurrentRow(*mine, true);
    EXPECT_EQ(StringToUTF8(mine->Values().Items(1)->AsString()), "Bob");
    mine->Values().Items(2)->SetAsInteger(22);
    EXPECT_TRUE(cursor.Update(*mine));
    EXPECT_EQ(CurrentAmount(cursor), 22);

    // Read, stepped back and forth, read again, then deleted through the cursor.
    cursor.Next();
    EXPECT_EQ(CurrentName(cursor), "Cy");
    cursor.Prior();
    EXPECT_EQ(CurrentName(cursor), "Bob");
    EXPECT_EQ(CurrentAmount(cursor), 22);
    cursor.Next();
    EXPECT_EQ(CurrentName(cursor), "Cy");
    other.Next();
    EXPECT_EQ(cursor.RowNumber(), other.RowNumber());
    cursor.GetCurrentRow(*mine, true);
    EXPECT_TRUE(cursor.Delete(*mine));
    EXPECT_EQ(CursorRows(other), "Ann=10;Bob=22;Dee=40;");
}

TEST(HLVIndexedLocalCursor, KeyAndSequenceRanges)
{
    TPeople people({{u"Ann", 10}, {u"Bob", 20}, {u"Cy", 30}, {u"Dee", 40}, {u"Eve", 50}, {u"Fay", 60}}, true);
    THLVIndexedLocalCursor cursor(people.Manager, u"Ranged", false, false);
    cursor.SetActiveIndex(people.IndexNumber(u"ByAmount"));
    // The index is descending: a range runs from the larger to the smaller amount.
    EXPECT_EQ(CursorRows(cursor), "Fay=60;Eve=50;Dee=40;Cy=30;Bob=20;Ann=10;");
    THLVContainedCursorKeyValues start(&cursor), end(&cursor);
    start.Items(0)->SetAsInteger(40);
    end.Items(0)->SetAsInteger(20);
    cursor.SetRange(start, end);
    EXPECT_TRUE(cursor.GetRangeInEffect());
    EXPECT_EQ(cursor.GetRangeStartValues()->Items(0)->AsInteger(), 40);
    EXPECT_EQ(cursor.RowCount(), 3);
    EXPECT_EQ(CursorRows(cursor), "Dee=40;Cy=30;Bob=20;");
    EXPECT_EQ(CursorRowsBackwards(cursor), "Bob=20;Cy=30;Dee=40;");
    // A row inside the range shows at once, one outside is stored and hidden; a constrained cursor refuses it.
    InsertThrough(cursor, u"Gus", 25);
    InsertThrough(cursor, u"Hal", 99);
    EXPECT_EQ(CursorRows(cursor), "Dee=40;Cy=30;Gus=25;Bob=20;");
    EXPECT_EQ(cursor.TotalRowCount(), 8);
    cursor.SetConstrained(true);
    std::unique_ptr<THLVCursorRow> row = cursor.CreateRow(false);
    cursor.InitializeRow(*row);
    row->Values().Items(1)->SetAsString(u"Ivy");
    row->Values().Items(2)->SetAsInteger(5);
    EXPECT_EQ(EngineErrorOf([&] { cursor.Insert(*row); }).substr(0, 4), "1009");
    cursor.SetConstrained(false);
    // A filter narrows the range's rows; ending the range keeps the filter.
    const int32_t filter = cursor.CreateFilter(u"Name <> 'Cy'", false, false, false);
    cursor.ActivateFilter(filter);
    EXPECT_EQ(CursorRows(cursor), "Dee=40;Gus=25;Bob=20;");
    cursor.CancelRange();
    EXPECT_EQ(CursorRows(cursor), "Hal=99;Fay=60;Eve=50;Dee=40;Gus=25;Bob=20;Ann=10;");
    cursor.DeactivateFilter(filter);

    // Another active index ends the range.
    cursor.SetRange(start, end);
    cursor.SetActiveIndex(people.IndexNumber(u"ByName"));
    EXPECT_FALSE(cursor.GetRangeInEffect());
    EXPECT_EQ(cursor.RowCount(), 8);

    // A sequence range: the rows at positions 2 to 4 in index order.
    cursor.SetSequenceRange(2, 4);
    EXPECT_EQ(CursorRows(cursor), "Bob=20;Cy=30;Dee=40;");
    EXPECT_TRUE(cursor.GetRangeInEffect());
    cursor.CancelSequenceRange();
    EXPECT_FALSE(cursor.GetRangeInEffect());
    EXPECT_EQ(cursor.RowCount(), 8);
    cursor.CancelSequenceRange();
}

// A filter that keeps fewer than 2 % of the rows gives the cursor the key range of those rows on the active index;
// navigation is the same with or without it.
TEST(HLVIndexedLocalCursor, ANarrowFilterNarrowsTheIndexWalks)
{
    std::vector<std::pair<String, int32_t>> rows;
    std::mt19937 random(6302);
    for (int32_t i = 0; i < 300; ++i)
        rows.emplace_back(u"N" + IntegerToStr(static_cast<int32_t>(random() % 1000)), i);
    for (bool descending : {false, true}) {
        TPeople people(rows, descending);
        THLVIndexedLocalCursor cursor(people.Manager, u"Narrow", true, false);
        cursor.SetActiveIndex(people.IndexNumber(u"ByAmount"));
        const int32_t few = cursor.CreateFilter(u"Amount IN (17, 120, 121) AND Name IS NOT NULL", false, false, false);
        const int32_t many = cursor.CreateFilter(u"Amount < 100", false, false, false);
        cursor.ActivateFilter(few);
        EXPECT_TRUE(cursor.GetRangeInEffect());
        EXPECT_TRUE(cursor.NarrowedByFilters());
        EXPECT_EQ(cursor.GetRangeStartValues()->Items(0)->AsInteger(), descending ? 121 : 17);
        EXPECT_EQ(cursor.GetRangeEndValues()->Items(0)->AsInteger(), descending ? 17 : 121);
        const std::string expected = descending ? "121;120;17;" : "17;120;121;";
        const auto amounts = [&] {
            std::string text;
            std::unique_ptr<THLVCursorRow> row = cursor.CreateRow(false);
            for (cursor.First(); !cursor.EoF(); cursor.Next()) {
                cursor.ReadCurrentRow(*row);
                text += std::to_string(row->Values().Items(2)->AsInteger()) + ";";
            }
            return text;
        };
        EXPECT_EQ(amounts(), expected);
        EXPECT_TRUE(cursor.Find(*Key(cursor, u"120"), false, false));
        EXPECT_FALSE(cursor.Find(*Key(cursor, u"119"), false, false));
        // Many rows: no narrowing (a single range on the ascending Integer index is the cursor's range itself).
        cursor.DeactivateFilter(few);
        cursor.ActivateFilter(many);
        EXPECT_FALSE(cursor.NarrowedByFilters());
        EXPECT_EQ(cursor.GetRangeInEffect(), !descending);
        EXPECT_EQ(cursor.RowCount(), 100);
        // A set range and a narrow filter: the range is the hull of both, the rows those of both.
        cursor.DeactivateFilter(many);
        cursor.ActivateFilter(few);
        THLVContainedCursorKeyValues start(&cursor), end(&cursor);
        start.Items(0)->SetAsInteger(descending ? 200 : 100);
        end.Items(0)->SetAsInteger(descending ? 100 : 200);
        cursor.SetRange(start, end);
        EXPECT_EQ(cursor.GetRangeStartValues()->Items(0)->AsInteger(), descending ? 200 : 100);
        EXPECT_EQ(amounts(), descending ? "121;120;" : "120;121;");
        cursor.CancelRange();
        cursor.DeactivateFilter(few);
        // One condition answered by a walk of the active index (the IN values in no order, one of them absent): the
        // walk gives the key range, the same as the rows' keys.
        const int32_t walked = cursor.CreateFilter(u"Amount IN (121, 17, 120, 5000)", false, false, false);
        cursor.ActivateFilter(walked);
        EXPECT_TRUE(cursor.NarrowedByFilters());
        EXPECT_EQ(cursor.GetRangeStartValues()->Items(0)->AsInteger(), descending ? 121 : 17);
        EXPECT_EQ(cursor.GetRangeEndValues()->Items(0)->AsInteger(), descending ? 17 : 121);
        EXPECT_EQ(amounts(), expected);
        cursor.DeactivateFilter(walked);
        // A condition on another index bounds nothing on this one: the rows' keys are read.
        const int32_t other = cursor.CreateFilter(u"Name = 'N17x' OR Amount = 250", false, false, false);
        cursor.ActivateFilter(other);
        EXPECT_EQ(amounts(), "250;");
        EXPECT_EQ(cursor.GetRangeStartValues()->Items(0)->AsInteger(), 250);
    }
}

// A filter of one predicate on the active index, answered by one walk of that index: the walk gives the key range
// of the rows it took (its first and last key, the start bound compared only until the walk is past it). The rows,
// in index order both ways, their count and the range are those of the same filter answered row by row (whose range
// comes from the rows' keys): ascending and descending keys, duplicates, NULL keys, exclusive bounds, empty results
// and collated text keys. A range of whole numbers on the ascending Integer index is answered by that key range
// alone (no walk, no bitmap): the rows and their count are the same, the cursor's range is the condition's own.
TEST(HLVIndexedLocalCursor, ASingleRangeWalkBoundsLikeTheRows)
{
    std::vector<std::pair<String, int32_t>> rows;
    for (int32_t i = 0; i < 600; ++i)
        rows.emplace_back(u"N" + IntegerToStr(i), i / 2);
    const std::vector<std::pair<const char16_t*, std::vector<std::string>>> cases = {
        {u"ByAmount",
         {"Amount BETWEEN 100 AND 102", "Amount > 297", "Amount >= 297", "Amount < 2", "Amount <= 1", "Amount = 150",
          "Amount BETWEEN 5 AND 4", "Amount > 299", "Amount IS NULL", "Amount > 100 AND Amount < 103",
          "Amount IN (7, 3)", "Amount < 250", "Amount <> 7"}},
        {u"ByName", {"Name BETWEEN 'N10' AND 'N100'", "Name LIKE 'N59%'", "Name > 'N98'", "Name < 'N1'",
                     "Name >= 'n99'", "Name = 'N5'", "Name < 'A'"}}};
    const std::map<std::string, std::string> keyRanges = {
        {"Amount BETWEEN 100 AND 102", "100..102"}, {"Amount > 297", "298..2147483647"},
        {"Amount >= 297", "297..2147483647"},       {"Amount < 2", "-2147483648..1"},
        {"Amount <= 1", "-2147483648..1"},          {"Amount = 150", "150..150"},
        {"Amount BETWEEN 5 AND 4", "5..4"},         {"Amount > 299", "300..2147483647"},
        {"Amount < 250", "-2147483648..249"}};
    for (bool descending : {false, true}) {
        TPeople people(rows, descending);
        {
            // Rows without an amount: NULL keys (first in ascending order, last in descending order).
            THLVLocalCursor writer(people.Manager, u"Writer", false, false);
            std::unique_ptr<THLVCursorRow> row = writer.CreateRow(false);
            for (const char16_t* name : {u"X1", u"X2", u"X3"}) {
                writer.InitializeRow(*row);
                row->Values().Items(1)->SetAsString(name);
                ASSERT_TRUE(writer.Insert(*row));
            }
        }
        for (const auto& [indexName, conditions] : cases)
            for (const std::string& condition : conditions) {
                bool keyRange = false;
                const auto walk = [&](bool AUseIndexes, bool& ANarrowed, std::string& ARange) {
                    THLVIndexedLocalCursor cursor(people.Manager, u"Walk", true, false);
                    cursor.UseIndexes = AUseIndexes;
                    cursor.SetActiveIndex(people.IndexNumber(indexName));
                    cursor.ActivateFilter(cursor.CreateFilter(UTF8ToString(condition), false, false, false));
                    keyRange = keyRange || cursor.KeyRangeFiltered();
                    ANarrowed = cursor.NarrowedByFilters();
                    ARange = cursor.GetRangeInEffect()
                                 ? StringToUTF8(cursor.GetRangeStartValues()->Items(0)->AsString()) + ".." +
                                       StringToUTF8(cursor.GetRangeEndValues()->Items(0)->AsString())
                                 : std::string("none");
                    return std::to_string(cursor.RowCount()) + ":" + CursorRows(cursor) + CursorRowsBackwards(cursor);
                };
                bool walkedNarrow = false, rowsNarrow = false;
                std::string walkedRange, rowsRange;
                const std::string walked = walk(true, walkedNarrow, walkedRange);
                const std::string byRows = walk(false, rowsNarrow, rowsRange);
                EXPECT_EQ(walked, byRows) << condition << (descending ? " (descending)" : "");
                const auto found = keyRanges.find(condition);
                EXPECT_EQ(keyRange, !descending && found != keyRanges.end()) << condition;
                if (keyRange) {
                    EXPECT_FALSE(walkedNarrow) << condition;
                    EXPECT_EQ(walkedRange, found->second) << condition;
                    continue;
                }
                EXPECT_EQ(walkedNarrow, rowsNarrow) << condition;
                EXPECT_EQ(walkedRange, rowsRange) << condition << (descending ? " (descending)" : "");
            }
        // The cases reach both kinds of outcome.
        THLVIndexedLocalCursor cursor(people.Manager, u"Check", true, false);
        cursor.SetActiveIndex(people.IndexNumber(u"ByAmount"));
        cursor.ActivateFilter(cursor.CreateFilter(u"Amount IN (100, 101, 102)", false, false, false));
        EXPECT_TRUE(cursor.NarrowedByFilters());
        EXPECT_EQ(cursor.GetRangeStartValues()->Items(0)->AsInteger(), descending ? 102 : 100);
        EXPECT_EQ(cursor.GetRangeEndValues()->Items(0)->AsInteger(), descending ? 100 : 102);
        EXPECT_EQ(cursor.RowCount(), 6);
    }
}

// A filter answered by its key range alone keeps showing the rows the same filter answered row by row shows: after
// changes by another cursor (the count follows), after changes through the cursor itself (from then on it keeps a
// bitmap), frozen in static mode, and for single rows asked by number. A change through a cursor that the table
// changed under first takes the other changes in as well.
TEST(HLVIndexedLocalCursor, AKeyRangeFilterFollowsChanges)
{
    std::vector<std::pair<String, int32_t>> rows;
    for (int32_t i = 0; i < 200; ++i)
        rows.emplace_back(u"N" + IntegerToStr(i), i / 2);
    TPeople people(rows);
    const auto open = [&](bool AUseIndexes) {
        auto cursor = std::make_unique<THLVIndexedLocalCursor>(people.Manager, u"Keys", false, false);
        cursor->UseIndexes = AUseIndexes;
        cursor->SetActiveIndex(people.IndexNumber(u"ByAmount"));
        cursor->ActivateFilter(cursor->CreateFilter(u"Amount BETWEEN 40 AND 44", false, false, false));
        return cursor;
    };
    const auto shown = [](THLVIndexedLocalCursor& ACursor) {
        return std::to_string(ACursor.RowCount()) + ":" + CursorRows(ACursor) + CursorRowsBackwards(ACursor);
    };
    std::unique_ptr<THLVIndexedLocalCursor> keys = open(true), byRows = open(false);
    ASSERT_TRUE(keys->KeyRangeFiltered());
    EXPECT_FALSE(byRows->KeyRangeFiltered());
    EXPECT_EQ(keys->RowCount(), 10);
    EXPECT_EQ(shown(*keys), shown(*byRows));

    // Another cursor's changes: rows come into the range, leave it and go.
    THLVLocalCursor writer(people.Manager, u"Writer", false, false);
    InsertThrough(writer, u"In", 42);
    InsertThrough(writer, u"Out", 45);
    std::unique_ptr<THLVCursorRow> row = writer.CreateRow(false);
    for (writer.First(); !writer.EoF(); writer.Next()) {
        writer.GetCurrentRow(*row, true);
        const String name = row->Values().Items(1)->AsString();
        if (name == u"N80") {
            row->Values().Items(2)->SetAsInteger(99);
            ASSERT_TRUE(writer.Update(*row));
        } else if (name == u"N89") {
            ASSERT_TRUE(writer.Delete(*row));
        } else
            writer.Cancel(*row);
    }
    EXPECT_EQ(shown(*keys), shown(*byRows));
    EXPECT_TRUE(keys->KeyRangeFiltered());
    EXPECT_EQ(keys->RowCount(), 9);
    // Single rows by number: the ones inside the range are visible.
    int32_t inside = 0, outside = 0;
    for (writer.First(); !writer.EoF(); writer.Next()) {
        writer.GetCurrentRow(*row, false);
        const int32_t amount = row->Values().Items(2)->AsInteger();
        (amount >= 40 && amount <= 44 ? inside : outside) = row->Number();
    }
    EXPECT_TRUE(keys->CheckFilterBitmap(inside));
    EXPECT_FALSE(keys->CheckFilterBitmap(outside));

    // Frozen rows stay as they were.
    std::unique_ptr<THLVIndexedLocalCursor> frozen = open(true), frozenRows = open(false);
    frozen->SetStatic(true);
    frozenRows->SetStatic(true);
    InsertThrough(writer, u"Late", 41);
    EXPECT_EQ(shown(*frozen), shown(*frozenRows));
    EXPECT_EQ(frozen->RowCount(), 9);

    // A change through an up-to-date cursor: the filter follows the row with a bitmap from then on.
    keys->First();
    InsertThrough(*keys, u"Own", 43);
    EXPECT_FALSE(keys->KeyRangeFiltered());
    // A change through a cursor the table changed under (Late and Own are new to it): its filters take those rows
    // in too, not only its own.
    InsertThrough(*byRows, u"Own2", 43);
    EXPECT_EQ(byRows->RowCount(), 12);
    EXPECT_EQ(shown(*keys), shown(*byRows));
    EXPECT_EQ(keys->RowCount(), 12);
}

// ---- Table reference values -----------------------------------------------------------------------------------------

namespace {

// A compiled query whose FROM tables are open as table reference values, with a query filter on the joined cursor
// for every join condition; the rows of every FROM table, in FROM order, as "Name|Amount|Name|Amount...".
struct TJoinWalk {
    TJoinWalk(THLVLocalDatabaseManager& ADatabase, THLVLocalExprEvaluator& AEvaluator, const String& AText,
              bool AUseIndexes)
        : Evaluator(AEvaluator)
    {
        Context.SetDatabaseManager(&ADatabase);
        Previous = Evaluator.PushContext(Context);
        Statement.SetCatalog(ADatabase.Catalog());
        Statement.SetExpression(AText);
        Statement.Compile();
        THLVExprToken* from = Statement.Tokens()->Argument(HLV_QUERY_SLOT_FROM);
        for (int32_t i = 0; i < from->NumArguments(); ++i) {
            Tables.push_back(from->Argument(i));
            Evaluator.EvaluateTableReference(from->Argument(i));
            THLVCursorValue::Of(from->Argument(i))->Cursor()->UseIndexes = AUseIndexes;
        }
        for (THLVExprToken* table : Tables) {
            THLVExprToken* joins = table->Argument(HLV_TABLE_SLOT_JOINS);
            for (int32_t i = 0; joins != nullptr && i < joins->NumArguments(); ++i) {
                THLVExprToken* join = joins->Argument(i);
                if (join->TokenOperator != toCROSSJOIN)
                    join->FilterObject = THLVCursorValue::Of(join->TargetToken)
                                             ->Cursor()
                                             ->CreateQueryFilter(join->Argument(0), join->TargetToken);
            }
        }
    }
    ~TJoinWalk() { Evaluator.PopContext(Previous); }
    std::string Line()
    {
        std::string line;
        for (THLVExprToken* table : Tables) {
            THLVRowValues& values = THLVCursorValue::Of(table)->ActiveRow()->Values();
            for (int32_t position : {1, 2}) {
                THLVValue& value = *values.Items(position);
                line += (line.empty() ? "" : "|") + (value.Null() ? std::string("NULL") : StringToUTF8(value.AsString()));
            }
        }
        return line;
    }
    // Every combination, sorted; backwards when asked.
    std::vector<std::string> Rows(bool ABackward)
    {
        std::vector<std::string> rows;
        THLVCursorValue& first = *THLVCursorValue::Of(Tables[0]);
        bool go = true;
        if (!ABackward)
            for (bool more = first.FirstRow(false, go); more; more = first.NextRow(false, go))
                rows.push_back(Line());
        else
            for (bool more = first.LastRow(false, go); more; more = first.PriorRow(false, go))
                rows.push_back(Line());
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    THLVLocalExprEvaluator& Evaluator;
    THLVEvaluatorContext Context;
    THLVEvaluatorContext* Previous = nullptr;
    THLVCatalogStatement Statement;
    std::vector<THLVExprToken*> Tables;
};

} // namespace

// Joins walked as nested loops (a query filter of the joined cursor per outer row, answered from an index where the
// condition allows) give the rows Python's sqlite3 gives for the same tables, forwards and backwards, with and
// without the index path.
TEST(HLVCursorValue, JoinsAsNestedLoopsMatchSqlite)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    std::mt19937 random(6401);
    std::string rowsText;
    THLVBaseTable* rightTable = nullptr;
    for (const auto& [name, count] : {std::pair{u"L", 15}, {u"R", 12}, {u"M", 6}}) {
        THLVBaseTable* table = TSalesSession::CreateTable(sales, name);
        if (String(name) == u"R")
            rightTable = table;
        THLVLocalCursor writer(sales.OpenTableManager(table), u"Writer", false, false);
        std::unique_ptr<THLVCursorRow> row = writer.CreateRow(false);
        for (int32_t i = 0; i < count; ++i) {
            writer.InitializeRow(*row);
            std::string text = StringToUTF8(name);
            if (random() % 8 != 0) {
                const std::string value(1, static_cast<char>('a' + random() % 4));
                row->Values().Items(1)->SetAsString(UTF8ToString(value));
                text += "\t" + value;
            } else
                text += "\tNULL";
            if (random() % 6 != 0) {
                const auto amount = static_cast<int32_t>(random() % 6);
                row->Values().Items(2)->SetAsInteger(amount);
                text += "\t" + std::to_string(amount);
            } else
                text += "\tNULL";
            ASSERT_TRUE(writer.Insert(*row));
            rowsText += text + "\n";
        }
    }
    AddIndex(sales, u"R", u"RByAmount", 2);
    AddIndex(sales, u"M", u"MByName", 1);
    const std::vector<std::string> queries = {
        "SELECT * FROM L INNER JOIN R ON R.Amount = L.Amount",
        "SELECT * FROM L LEFT OUTER JOIN R ON R.Amount = L.Amount",
        "SELECT * FROM L, R",
        "SELECT * FROM L INNER JOIN R ON R.Amount = L.Amount INNER JOIN M ON M.Name = R.Name",
        "SELECT * FROM L LEFT OUTER JOIN R ON R.Amount > L.Amount AND R.Name <> L.Name",
        "SELECT * FROM L INNER JOIN R ON R.Amount BETWEEN L.Amount AND L.Amount + 1",
        "SELECT * FROM M LEFT OUTER JOIN L ON L.Name = M.Name, R"};
    {
        std::ofstream file(dir.Path() + "/rows.txt");
        file << rowsText;
        std::ofstream script(dir.Path() + "/model.py");
        script << R"(import sqlite3, sys
db = sqlite3.connect(':memory:')
for t in ('L', 'R', 'M'):
    db.execute('create table %s (Name text, Amount integer)' % t)
for line in open(sys.argv[1]):
    t, n, a = line.rstrip('\n').split('\t')
    db.execute('insert into %s values (?, ?)' % t, (None if n == 'NULL' else n, None if a == 'NULL' else int(a)))
for q in sys.argv[2:]:
    for r in sorted('|'.join('NULL' if v is None else str(v) for v in row) for row in db.execute(q)):
        print(r)
    print('--')
)";
    }
    std::string command = "python3 " + dir.Path() + "/model.py " + dir.Path() + "/rows.txt";
    for (const std::string& query : queries)
        command += " '" + query + "'";
    int exitCode = 0;
    std::istringstream model(cvntest::RunCommand(command, &exitCode));
    ASSERT_EQ(exitCode, 0);
    for (const std::string& query : queries) {
        std::vector<std::string> expected;
        for (std::string line; std::getline(model, line) && line != "--";)
            expected.push_back(line);
        std::sort(expected.begin(), expected.end());
        ASSERT_FALSE(expected.empty()) << query;
        for (bool useIndexes : {true, false}) {
            TJoinWalk walk(sales, session.Session.Evaluator(), UTF8ToString(query), useIndexes);
            EXPECT_EQ(walk.Rows(false), expected) << query << (useIndexes ? " (indexes)" : " (rows)");
            EXPECT_EQ(walk.Rows(true), expected) << query << " backwards";
        }
    }
    // The joined cursor keeps the filters it built for each outer value only while its table is unchanged: a row
    // added to R with the amount most of L's rows share shows up on the next walk of the same cursors.
    std::map<std::string, int32_t> outerAmounts;
    std::istringstream lines(rowsText);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("L\t", 0) == 0 && line.substr(line.rfind('\t') + 1) != "NULL")
            ++outerAmounts[line.substr(line.rfind('\t') + 1)];
    const auto repeated = std::max_element(outerAmounts.begin(), outerAmounts.end(),
                                           [](const auto& A, const auto& B) { return A.second < B.second; });
    ASSERT_NE(repeated, outerAmounts.end());
    const int32_t outerWithKey = repeated->second;
    ASSERT_GT(outerWithKey, 1);
    for (bool useIndexes : {true, false}) {
        TJoinWalk walk(sales, session.Session.Evaluator(), u"SELECT * FROM L INNER JOIN R ON R.Amount = L.Amount",
                       useIndexes);
        const std::vector<std::string> before = walk.Rows(false);
        {
            THLVLocalCursor writer(sales.OpenTableManager(rightTable), u"Writer", false, false);
            std::unique_ptr<THLVCursorRow> row = writer.CreateRow(false);
            writer.InitializeRow(*row);
            row->Values().Items(1)->SetAsString(useIndexes ? u"y" : u"z");
            row->Values().Items(2)->SetAsInteger(std::stoi(repeated->first));
            ASSERT_TRUE(writer.Insert(*row));
        }
        const std::vector<std::string> after = walk.Rows(false);
        EXPECT_EQ(after.size(), before.size() + static_cast<size_t>(outerWithKey)) << useIndexes;
        EXPECT_EQ(std::count_if(after.begin(), after.end(),
                                [&](const std::string& ALine) {
                                    return ALine.find((useIndexes ? "|y|" : "|z|") + repeated->first) !=
                                           std::string::npos;
                                }),
                  outerWithKey);
    }
}

// CONTAINS and CONTAINS ANY in a filter: read from the column's text index where the search words allow (a "*" at
// the end of a word matches every word it begins), row by row otherwise; both give the rows of a model of the words.
TEST(HLVLocalCursor, ContainsIsAnsweredFromTheTextIndex)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    THLVBaseTable* table = TSalesSession::CreateTable(sales, u"Notes");
    const std::vector<std::string> vocabulary = {"apple", "apricot", "banana", "cherry", "damson"};
    std::mt19937 random(6303);
    std::vector<std::vector<std::string>> rowWords;
    {
        THLVLocalCursor writer(sales.OpenTableManager(table), u"Writer", false, false);
        std::unique_ptr<THLVCursorRow> row = writer.CreateRow(false);
        for (int32_t i = 0; i < 80; ++i) {
            writer.InitializeRow(*row);
            std::vector<std::string> words;
            if (random() % 10 != 0) {
                words.push_back(vocabulary[random() % vocabulary.size()]);
                if (random() % 2 == 0)
                    words.push_back(vocabulary[random() % vocabulary.size()]);
                std::string text = words[0] + (words.size() > 1 ? " " + words[1] : "");
                if (random() % 3 == 0)
                    text[0] = static_cast<char>(std::toupper(text[0]));
                row->Values().Items(1)->SetAsString(UTF8ToString(text));
            }
            rowWords.push_back(words);
            ASSERT_TRUE(writer.Insert(*row));
        }
    }
    AddIndex(sales, u"Notes", u"Words", 1, false, HLV_INDEX_TEXT);
    // The model: every search word must (CONTAINS) or one must (ANY) begin (with "*") or equal a row word.
    const auto expected = [&](const std::vector<std::string>& ASearch, bool AAll, bool APrefix) {
        int32_t count = 0;
        for (const std::vector<std::string>& words : rowWords) {
            if (words.empty() || ASearch.empty())
                continue;
            int32_t matched = 0;
            for (const std::string& search : ASearch)
                for (const std::string& word : words)
                    if (APrefix ? word.rfind(search, 0) == 0 : word == search) {
                        ++matched;
                        break;
                    }
            if (AAll ? matched == static_cast<int32_t>(ASearch.size()) : matched > 0)
                ++count;
        }
        return count;
    };
    struct TCase {
        std::string Condition;
        int32_t Expected;
        bool Indexed;
    };
    const std::vector<TCase> cases = {
        {"Name CONTAINS 'apple'", expected({"apple"}, true, false), true},
        {"Name CONTAINS 'APPLE'", expected({"apple"}, true, false), true},
        {"Name CONTAINS 'cherry banana'", expected({"cherry", "banana"}, true, false), true},
        {"Name CONTAINS 'ap*'", expected({"ap"}, true, true), true},
        {"Name CONTAINS ANY 'damson apricot'", expected({"damson", "apricot"}, false, false), true},
        {"Name CONTAINS 'zebra'", 0, true},
        {"Name CONTAINS ''", 0, true},
        {"Name CONTAINS 'a*t'", expected({"apricot"}, true, false), false},
        {"Name DOES NOT CONTAIN 'banana'",
         static_cast<int32_t>(std::count_if(rowWords.begin(), rowWords.end(), [](const auto& AWords) {
             return !AWords.empty() && std::find(AWords.begin(), AWords.end(), "banana") == AWords.end();
         })),
         false}};
    THLVTableManager* manager = sales.OpenTableManager(sales.FindSchemaTable(u"Notes"));
    for (const TCase& test : cases) {
        for (bool useIndexes : {true, false}) {
            THLVLocalCursor cursor(manager, u"Reader", true, false);
            cursor.UseIndexes = useIndexes;
            const int32_t filter = cursor.CreateFilter(UTF8ToString(test.Condition), false, false, false);
            cursor.ActivateFilter(filter);
            EXPECT_EQ(cursor.RowCount(), test.Expected) << test.Condition << (useIndexes ? " (index)" : " (rows)");
            if (useIndexes) {
                EXPECT_EQ(cursor.FilterAccess(filter) != u"ROWS", test.Indexed) << test.Condition;
            }
        }
    }
}
