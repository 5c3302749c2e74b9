// The row file and its navigator: deleted rows reused last in, first out with their BLOB chains, row IDs,
// versions and identity values, row locks above MaximumLockedFileSize, moves, searches and row verification; the
// memory of appended rows.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "hlv/storage/hlvrowset.h"
#include "tests/hlv/hlvstoragetest.h"
#include "tests/hlv/hlvtabletest.h"

namespace hlv {

using hlvtest::EngineErrorOf;
using hlvtest::NewTable;
using hlvtest::TOpenTable;
using hlvtest::TTableEnvironment;
using hlvtest::TTempDir;

namespace {

void DeleteRow(TOpenTable& AOpen, int32_t ANumber)
{
    int32_t counter = 0;
    AOpen.Manager->StartWritingFiles();
    AOpen.Navigator->Delete(AOpen.Navigator->RowValues(), ANumber, counter);
    AOpen.Manager->Write(false);
}

} // namespace

TEST(HLVRowFile, DeletedRowsAreReusedWithTheirBlobChains)
{
    TTempDir dir;
    TTableEnvironment env(dir.Path());
    auto table = NewTable(u"Docs", true);
    TOpenTable open(env, *table);
    const TBytes large(2500, 0x41);
    for (int32_t i = 1; i <= 5; ++i)
        open.Insert(u"doc", i, &large);
    const int32_t blocks = open.Blobs()->LastNumber();
    EXPECT_EQ(blocks, 5 * 3); // 2,500 bytes in 1,024-byte blocks

    // Deleting 3 and then 5 makes 5 the head of the chain, pointing to 3.
    DeleteRow(open, 3);
    DeleteRow(open, 5);
    EXPECT_EQ(open.Rows()->RowCount(), 3);
    EXPECT_EQ(open.Rows()->NextFreeNumber(), 5);
    THLVRowsetRow* row = open.Rows()->GetRow(5, false, 0, 1);
    EXPECT_EQ(row->Status(), HLV_ROW_DELETED);
    EXPECT_EQ(row->NextNumber(), 3);
    open.Rows()->PutRow(row);
    // A deleted row cannot be changed or deleted again.
    EXPECT_EQ(EngineErrorOf([&] { DeleteRow(open, 5); }),
              "1007 The row has been deleted since last cached for the table Docs");

    // The next inserts take 5, then 3, then append; the reused rows take over their BLOB chains.
    const TBytes other(2000, 0x42);
    EXPECT_EQ(open.Insert(u"new", 6, &other), 5);
    EXPECT_EQ(open.Insert(u"new", 7, &other), 3);
    EXPECT_EQ(open.Insert(u"new", 8, &other), 6);
    EXPECT_EQ(open.Blobs()->LastNumber(), blocks + 2);
    EXPECT_EQ(open.Rows()->RowCount(), 6);
    EXPECT_EQ(open.Read(3), u"new/7");
    EXPECT_EQ(open.Navigator->RowValues().Items(3)->AsBytes(), other);
    EXPECT_EQ(open.Read(2), u"doc/2");
    EXPECT_EQ(open.Navigator->RowValues().Items(3)->AsBytes(), large);
    // Versions keep growing and identify the BLOB chains of a row.
    EXPECT_EQ(open.Rows()->LastVersion(), 8);
    EXPECT_EQ(open.Navigator->Row()->Version(), 2);
}

TEST(HLVRowFile, RowIDsVersionsAndIdentityValues)
{
    TTempDir dir;
    TTableEnvironment env(dir.Path());
    auto table = NewTable(u"Counters", false);
    THLVColumn* amount = table->Columns().GetColumn(2);
    amount->SetIdentity(true);
    amount->SetSeedValue(10);
    amount->SetIncrementValue(5);
    table->Validate();
    TOpenTable open(env, *table);
    THLVRowsetManager& rows = *open.Rows();
    EXPECT_EQ(rows.LastValue(2), 10);
    EXPECT_EQ(rows.GetLastValue(2), 15);
    EXPECT_EQ(rows.GetLastValue(2), 20);
    // A row with a larger identity value raises the counter.
    open.Insert(u"manual", 100);
    EXPECT_EQ(rows.LastValue(2), 100);
    EXPECT_EQ(rows.LastRowID(), 1);
    // Exhausted sequences are errors, never a restart at 1.
    rows.SetLastValue(2, 2147483645);
    EXPECT_EQ(EngineErrorOf([&] { rows.GetLastValue(2); }),
              "407 The table Counters is full (Every identity value of the column Amount has been used)");
    rows.SetLastRowID(2147483647);
    EXPECT_EQ(EngineErrorOf([&] { rows.GetLastRowID(); }),
              "407 The table Counters is full (Every row ID has been used)");
    // Versions wrap.
    rows.SetLastVersion(2147483647);
    EXPECT_EQ(rows.GetLastVersion(), 1);
    // Empty keeps the version counter.
    rows.SetLastVersion(50);
    rows.Empty();
    EXPECT_EQ(rows.LastVersion(), 50);
    EXPECT_EQ(rows.LastRowID(), 0);
}

TEST(HLVRowFile, RowLocksAboveTheLockedFileSize)
{
    TTempDir dir;
    TTableEnvironment sessionA(dir.Path());
    TTableEnvironment sessionB(dir.Path());
    auto tableA = NewTable(u"Locked", false);
    auto tableB = NewTable(u"Locked", false);
    TOpenTable a(sessionA, *tableA);
    TOpenTable b(sessionB, *tableB, false);
    EXPECT_FALSE(a.Rows()->LockRow(0));
    EXPECT_FALSE(a.Rows()->UnlockRow(-1));
    ASSERT_TRUE(a.Rows()->LockRow(5));
    EXPECT_FALSE(b.Rows()->LockRow(5));
    // The lock is the byte at MaximumLockedFileSize + 5 of the row file.
    const int64_t base = sessionB.OwnFiles->MaximumLockedFileSize();
    EXPECT_FALSE(b.Rows()->FileStream()->LockRegion(base + 5, 1));
    ASSERT_TRUE(b.Rows()->FileStream()->LockRegion(base + 6, 1));
    EXPECT_FALSE(a.Rows()->LockRow(6));
    EXPECT_TRUE(b.Rows()->FileStream()->UnlockRegion(base + 6, 1));
    EXPECT_TRUE(a.Rows()->UnlockRow(5));
    EXPECT_TRUE(b.Rows()->LockRow(5));
    EXPECT_TRUE(b.Rows()->UnlockRow(5));
}

TEST(HLVRowFile, NavigatorMoves)
{
    TTempDir dir;
    TTableEnvironment env(dir.Path());
    auto table = NewTable(u"Moves", false);
    TOpenTable open(env, *table);
    THLVRowsetNavigator& nav = *open.Navigator;
    bool changes = false;
    // An empty file: both flags, no row.
    EXPECT_FALSE(nav.First(changes));
    EXPECT_TRUE(nav.BoF() && nav.EoF());
    EXPECT_EQ(nav.Search(nav.RowValues(), 0, false, changes), 1);
    EXPECT_TRUE(nav.BoF() && nav.EoF());

    for (int32_t i = 1; i <= 4; ++i)
        open.Insert(u"row" + IntegerToStr(i), i);
    EXPECT_TRUE(nav.First(changes));
    EXPECT_EQ(nav.RowNumber(), 1);
    EXPECT_TRUE(nav.BoF());
    EXPECT_FALSE(nav.Prior(changes));
    EXPECT_TRUE(nav.BoF());
    EXPECT_TRUE(nav.Last(changes));
    EXPECT_EQ(nav.RowNumber(), 4);
    EXPECT_TRUE(nav.EoF());
    EXPECT_FALSE(nav.Next(changes));
    EXPECT_TRUE(nav.EoF());
    EXPECT_EQ(nav.RowNumber(), 4);
    EXPECT_TRUE(nav.Prior(changes));
    EXPECT_EQ(nav.RowNumber(), 3);
    // Numbers outside the file land on the first or last row with the matching flag.
    EXPECT_TRUE(nav.GotoNumber(0, 0, changes));
    EXPECT_EQ(nav.RowNumber(), 1);
    EXPECT_TRUE(nav.BoF());
    EXPECT_TRUE(nav.GotoNumber(99, 1, changes));
    EXPECT_EQ(nav.RowNumber(), 4);
    EXPECT_TRUE(nav.EoF());

    // A search whose only match is the last row: found, EoF clear. No match: 1, on the last row with EoF.
    std::unique_ptr<THLVRowsetRow> buffer = open.Rows()->CreateNewRow();
    THLVRowsetRowValues wanted(open.Rows(), false);
    wanted.SetRow(buffer.get());
    wanted.Items(0)->SetAsInteger(4);
    wanted.Items(1)->SetAsString(u"row4");
    wanted.Items(2)->SetAsInteger(4);
    nav.GotoNumber(1, 0, changes);
    EXPECT_EQ(nav.Search(wanted, 0, false, changes), 0);
    EXPECT_EQ(nav.RowNumber(), 4);
    EXPECT_FALSE(nav.EoF());
    wanted.Items(1)->SetAsString(u"none");
    EXPECT_EQ(nav.Search(wanted, 0, false, changes), 1);
    EXPECT_TRUE(nav.EoF());
    // Hidden columns take no part in the comparison (the row ID differs here).
    wanted.Items(0)->SetAsInteger(77);
    wanted.Items(1)->SetAsString(u"ROW2");
    wanted.Items(2)->SetAsInteger(2);
    EXPECT_EQ(nav.Search(wanted, 0, true, changes), 0);
    EXPECT_EQ(nav.RowNumber(), 2);

    // Setting the same row again keeps the current values with their changes.
    nav.RowValues().Items(1)->SetAsString(u"edited");
    THLVRowsetRow* row = open.Rows()->GetRow(2, false, 0, 1);
    nav.SetRow(row);
    open.Rows()->PutRow(row);
    EXPECT_EQ(nav.RowValues().Items(1)->AsString(), u"edited");
    nav.SetRow(nullptr);
    EXPECT_EQ(nav.RowNumber(), 0);
}

TEST(HLVRowFile, ComputedColumnsThroughTheTableManager)
{
    TTempDir dir;
    TTableEnvironment env(dir.Path());
    auto table = NewTable(u"Computed", false);
    hlvtest::AddColumn(table->Columns(), u"Twice", HLV_TYPE_INTEGER)->SetComputed(true);
    table->Validate();
    TOpenTable open(env, *table);
    open.Insert(u"x", 21);
    open.Read(1);
    EXPECT_EQ(open.Navigator->RowValues().Items(3)->AsInteger(), 42);
}

TEST(HLVRowFile, VerificationOfTheRows)
{
    TTempDir dir;
    TTableEnvironment env(dir.Path());
    auto table = NewTable(u"Checked", false);
    TOpenTable open(env, *table);
    for (int32_t i = 1; i <= 6; ++i)
        open.Insert(u"r", i);
    DeleteRow(open, 2);
    DeleteRow(open, 4);
    bool found = false;
    EXPECT_TRUE(open.Rows()->Verify(found, false));
    EXPECT_FALSE(found);

    // Damage: the chain loops (2 points to 4, which points to 2), a row ID repeats and the count is off.
    THLVRowsetManager& rows = *open.Rows();
    THLVRowsetRow* row = rows.GetRow(2, false, 0, 1);
    row->SetNextNumber(4);
    rows.PutRow(row);
    row = rows.GetRow(6, false, 0, 1);
    row->SetRowID(1);
    rows.PutRow(row);
    rows.SetRowCount(9);
    open.Manager->Write(false);
    env.Session.Logs.clear();
    EXPECT_TRUE(rows.Verify(found, false));
    EXPECT_TRUE(found);
    const String file = UTF8ToString(dir.Native("Checked.HLVTbl"));
    const auto logged = [&](const String& AMessage, const String& AFixed) {
        const String line = u"Verification error for the Checked table file " + file + u" (" + AMessage + u") - " + AFixed;
        return std::find(env.Session.Logs.begin(), env.Session.Logs.end(), line) != env.Session.Logs.end();
    };
    EXPECT_TRUE(logged(u"Recursive next row pointer (4)", u"Not Fixed"));
    EXPECT_TRUE(logged(u"Invalid row 6 ID (1)", u"Not Fixed"));
    EXPECT_TRUE(logged(u"Invalid row count (9)", u"Not Fixed"));

    // The repair rebuilds the chain from every deleted row and gives the row a new ID.
    env.Session.Logs.clear();
    EXPECT_TRUE(rows.Verify(found, true));
    EXPECT_TRUE(logged(u"Recursive next row pointer (4)", u"Fixed"));
    open.Manager->Write(false);
    found = false;
    EXPECT_TRUE(rows.Verify(found, false));
    EXPECT_FALSE(found);
    EXPECT_EQ(rows.RowCount(), 4);
    // Rebuilt in row order, the chain starts with the last deleted row found.
    EXPECT_EQ(open.Insert(u"again", 7), 4);
    EXPECT_EQ(open.Insert(u"again", 8), 2);
}

// The memory of appended rows: slots of a chunk are 16-byte aligned and do not overlap, another size starts a new
// chunk, and a chunk goes with its last slot whether that is released before or after the slab itself (the
// sanitizer build reports a chunk that is never freed or used after it was).
TEST(HLVRowSlab, ChunksLiveAsLongAsTheirSlots)
{
    std::vector<std::pair<uint8_t*, size_t>> slots;
    {
        THLVRowSlab slab;
        for (const size_t size : {100, 100, 3000, 100, 24}) {
            for (int i = 0; i < 70; ++i) {
                auto* memory = static_cast<uint8_t*>(slab.Allocate(size));
                ASSERT_EQ(reinterpret_cast<uintptr_t>(memory) % 16, 0u);
                std::memset(memory, static_cast<int>(slots.size() & 0xFF), size);
                slots.emplace_back(memory, size);
            }
        }
        for (size_t i = 0; i < slots.size(); ++i)
            for (size_t b = 0; b < slots[i].second; ++b)
                ASSERT_EQ(slots[i].first[b], static_cast<uint8_t>(i & 0xFF)) << i;
        // Every other slot goes before the slab, the rest after it.
        for (size_t i = 0; i < slots.size(); i += 2)
            THLVRowSlab::Release(slots[i].first);
    }
    for (size_t i = 1; i < slots.size(); i += 2)
        THLVRowSlab::Release(slots[i].first);
    THLVRowSlab::Release(nullptr);
    void* plain = THLVRowSlab::AllocatePlain(40);
    THLVRowSlab::Release(plain);
}

} // namespace hlv
