// Table files: the header of each file kind, the Writing bracket of a flush and its repair, change detection
// between sessions and processes, the cache (LRU, read-ahead, write runs), encryption, backup and restore sections,
// and header verification.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "hlv/common/hlvfaultfilemgr.h"
#include "hlv/common/hlvmemfilemgr.h"
#include "tests/hlv/hlvstoragetest.h"
#include "tests/hlv/hlvtabletest.h"

namespace hlv {

using hlvtest::EngineErrorOf;
using hlvtest::NewTable;
using hlvtest::TOpenTable;
using hlvtest::TTableEnvironment;
using hlvtest::TTempDir;

namespace {

TBytes FileBytes(const std::string& AName)
{
    std::ifstream in(AName, std::ios::binary);
    return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int32_t IntegerAt(const TBytes& ABytes, size_t AOffset)
{
    int32_t value = 0;
    std::memcpy(&value, ABytes.data() + AOffset, 4);
    return value;
}

bool Contains(const TBytes& AHaystack, const TBytes& ANeedle)
{
    return std::search(AHaystack.begin(), AHaystack.end(), ANeedle.begin(), ANeedle.end()) != AHaystack.end();
}

// The UTF-16LE bytes of a text.
TBytes Utf16(std::u16string_view AText)
{
    TBytes bytes(AText.size() * 2);
    std::memcpy(bytes.data(), AText.data(), bytes.size());
    return bytes;
}

// A table of at most 64 cached rows (the engine's minimum cache size set to none) holding 200 rows, "entry" with
// amounts 1 to 200.
std::unique_ptr<THLVBaseTable> FillSmallCacheTable(TTableEnvironment& AEnvironment, const String& AName,
                                                   bool AEncrypted = false)
{
    AEnvironment.Engine.Settings().SetMinimumTableBufferSize(0);
    auto table = NewTable(AName, false);
    table->SetMaxRowBufferSize(4096);
    table->SetEncrypted(AEncrypted);
    TOpenTable open(AEnvironment, *table);
    open.Manager->StartTransaction();
    for (int32_t i = 1; i <= 200; ++i)
        open.Insert(u"entry", i);
    open.Manager->Commit(false);
    return table;
}

// The amounts FillSmallCacheTable stores, in row order.
std::vector<int32_t> FilledAmounts()
{
    std::vector<int32_t> amounts(200);
    for (int32_t i = 0; i < 200; ++i)
        amounts[static_cast<size_t>(i)] = i + 1;
    return amounts;
}

// The amounts of a walk over every row, in row order.
std::vector<int32_t> WalkAmounts(TOpenTable& AOpen)
{
    std::vector<int32_t> amounts;
    bool changes = false;
    for (bool more = AOpen.Navigator->First(changes); more; more = AOpen.Navigator->Next(changes))
        amounts.push_back(AOpen.Navigator->RowValues().Items(2)->AsInteger());
    EXPECT_FALSE(changes);
    return amounts;
}

// Row ANumber's amount changed (written, or kept by an open transaction).
void UpdateAmount(TOpenTable& AOpen, int32_t ANumber, int32_t AAmount)
{
    bool changes = false;
    AOpen.Navigator->GotoNumber(ANumber, 0, changes);
    AOpen.Navigator->RowValues().Items(2)->SetAsInteger(AAmount);
    int32_t counter = 0;
    AOpen.Manager->StartWritingFiles();
    AOpen.Navigator->Update(AOpen.Navigator->RowValues(), ANumber, counter);
}

} // namespace

TEST(HLVTableFile, HeaderOfEachFileKind)
{
    TTempDir dir;
    TTableEnvironment env(dir.Path());
    auto table = NewTable(u"Parts", true);
    table->Columns().GetColumn(2)->SetSeedValue(100);
    table->SetIsPublished(true);
    {
        TOpenTable open(env, *table);
        const TBytes rows = FileBytes(dir.Native("Parts.HLVTbl"));
        // 54 common bytes, 21 of the row file, one Integer per column (4), rounded up to 8.
        ASSERT_EQ(rows.size(), 96u);
        EXPECT_EQ(static_cast<uint32_t>(IntegerAt(rows, 0)), 0x12345678u);
        EXPECT_TRUE(std::equal(rows.begin() + 4, rows.begin() + 20,
                               env.Engine.Settings().SignatureDigest().Data().begin()));
        EXPECT_EQ(IntegerAt(rows, 20), 1); // Unicode
        EXPECT_EQ(rows[24], 0);            // not encrypted
        EXPECT_EQ(IntegerAt(rows, 41), 1); // one flush so far
        EXPECT_EQ(IntegerAt(rows, 45), 0); // no free rows
        EXPECT_EQ(IntegerAt(rows, 49), 1); // the next row is the first
        EXPECT_EQ(rows[53], 0);            // not writing
        EXPECT_EQ(IntegerAt(rows, 54), 0); // row count, last row ID, last version
        EXPECT_EQ(IntegerAt(rows, 58), 0);
        EXPECT_EQ(IntegerAt(rows, 62), 0);
        EXPECT_EQ(IntegerAt(rows, 75 + 2 * 4), 100); // the seed of the third column
        EXPECT_EQ(FileBytes(dir.Native("Parts.HLVBlb")).size(), 56u);
        EXPECT_EQ(FileBytes(dir.Native("Parts.HLVPbl")).size(), 64u);
        ASSERT_EQ(env.Session.Events.size(), 3u);
        EXPECT_EQ(env.Session.Events[0], u"1 123 The table file " + UTF8ToString(dir.Native("Parts.HLVTbl")) +
                                             u" was not present on disk and was automatically created");

        // The first buffer lies after the header region.
        open.Insert(u"bolt", 5);
        const TBytes after = FileBytes(dir.Native("Parts.HLVTbl"));
        EXPECT_EQ(after.size(), 16384u + static_cast<size_t>(table->RowsetRowSize()));
        EXPECT_EQ(IntegerAt(after, 41), 2);
        EXPECT_EQ(IntegerAt(after, 49), 2);
        EXPECT_EQ(IntegerAt(after, 54), 1);

        // Empty cuts the file back to the header region at the next flush; the counter keeps counting.
        open.Rows()->Empty();
        open.Manager->Write(false);
        const TBytes emptied = FileBytes(dir.Native("Parts.HLVTbl"));
        EXPECT_EQ(emptied.size(), 16384u);
        EXPECT_EQ(IntegerAt(emptied, 41), 3);
        EXPECT_EQ(IntegerAt(emptied, 49), 1);
    }
}

TEST(HLVTableFile, PathsOfTheFiles)
{
    THLVMemoryFileManager memory;
    memory.Initialize();
    TTableEnvironment env("/unused", &memory);
    // The session gets its number from a handle table, as the engine's sessions do: 7, after six others.
    THLVHandleObjects sessions(16, false);
    for (int i = 1; i < 7; ++i)
        sessions.AddObject(new THLVHandleObject, false); // freed with the table
    sessions.AddObject(&env.Session, false);
    struct TLeave {
        THLVHandleObjects& Table;
        THLVHandleObject* Session;
        ~TLeave() { Table.RemoveObject(Session, false); }
    } leave{sessions, &env.Session};
    auto table = NewTable(u"Kept", false);
    THLVTableManager manager(env.Database.get(), table.get());
    manager.CreateFileManagers();
    THLVRowsetManager& rows = *manager.GetRowsetManager();
    rows.InitializeHeader();
    EXPECT_EQ(rows.FullFileName(), u"TestDB/Kept.HLVTbl");
    EXPECT_EQ(rows.FullBackupCopyFileName(), u"TestDB/Kept.HLVTbl.Old");
    env.Database->SetSessionIsolation(true);
    EXPECT_EQ(rows.Path(), u"TestProcess/7/TestSession/TestDB/");
    table->SetTemporaryForSession(true);
    EXPECT_EQ(rows.Path(), u"TestProcess/TestDB/Temporary/");
    EXPECT_EQ(table->GetTypeName(), u"temporary table");
    table->SetInformationSchemaTable(true);
    EXPECT_EQ(rows.Path(), u"TestProcess/7/TestSession/TestDB/Information/");
    // Memory files: no create warning, and row locks are the file's own in exclusive-file-access mode.
    manager.CreateAndOpenFiles();
    EXPECT_TRUE(env.Session.Events.empty());
    EXPECT_TRUE(rows.LockRow(3));
    EXPECT_FALSE(rows.LockRow(3));
    EXPECT_TRUE(rows.UnlockRow(3));
    // Files of other tables on disk: the temporary-tables folder of the engine.
    TTempDir dir;
    TTableEnvironment disk(dir.Path());
    disk.Engine.Settings().SetTempTablesPath(UTF8ToString(dir.Native("temp")));
    auto temporary = NewTable(u"Scratch", false);
    temporary->SetTemporary(true);
    THLVTableManager diskManager(disk.Database.get(), temporary.get());
    diskManager.CreateFileManagers();
    EXPECT_EQ(diskManager.GetRowsetManager()->Path(), UTF8ToString(dir.Native("temp/")));
}

TEST(HLVTableFile, WritingBracketAndRepair)
{
    TTempDir dir;
    THLVFaultOSFileManager files;
    files.Initialize();
    THLVFaultInjector& faults = files.Injector();
    faults.SetFileFilter(u".HLVTbl");
    auto table = NewTable(u"Orders", false);
    {
        TTableEnvironment env(dir.Path(), &files);
        TOpenTable open(env, *table);
        // A durable flush under the commit journal: header with Writing set, buffers, header with Writing cleared,
        // one sync (the journal undoes a flush cut short, so the bracket needs no syncs of its own).
        faults.Arm(fkNone, 0);
        open.Insert(u"first", 1, nullptr, true);
        EXPECT_EQ(faults.Writes(), 3);
        EXPECT_EQ(faults.Syncs(), 1);

        // The buffers fail to reach the disk: the commit journal puts the file back at once.
        faults.Arm(fkFailWrite, 2);
        EXPECT_EQ(EngineErrorOf([&] { open.Insert(u"second", 2, nullptr, true); }).substr(0, 74),
                  "601 The table Orders is corrupt (Error flushing rows from cache to disk - ");
        // A failed sync and a write cut short are undone the same way.
        faults.Arm(fkFailSync, 1);
        EXPECT_THROW(open.Insert(u"third", 3, nullptr, true), Exception);
        faults.Arm(fkCutWrite, 2);
        EXPECT_THROW(open.Insert(u"fourth", 4, nullptr, true), Exception);
        faults.Disarm();
        EXPECT_EQ(open.Rows()->RowCount(), 1);
    }
    {
        TTableEnvironment env(dir.Path(), &files);
        TOpenTable open(env, *table, false);
        EXPECT_EQ(open.Rows()->RowCount(), 1);
        EXPECT_EQ(open.Read(1), u"first/1");
        // Every later write fails too, so the journal cannot put the file back and stays; without it the file is
        // left with Writing set.
        faults.Arm(fkFailWrite, 2, true);
        EXPECT_THROW(open.Insert(u"second", 2, nullptr, true), Exception);
        faults.Disarm();
    }
    ASSERT_EQ(std::system(("rm " + dir.Native("*.HLVJnl")).c_str()), 0);
    const std::string repairRequired =
        "100 There is an error in the metadata for the table Orders (A write operation did not complete and a "
        "repair is required)";
    {
        TTableEnvironment env(dir.Path(), &files);
        EXPECT_EQ(EngineErrorOf([&] { TOpenTable open(env, *table, false); }), repairRequired);
        // A repair opens the file and clears the flag.
        table->StartRepair();
        TOpenTable open(env, *table, false);
        bool found = false;
        EXPECT_TRUE(open.Rows()->Verify(found, true));
        EXPECT_TRUE(found);
        ASSERT_FALSE(env.Session.Logs.empty());
        EXPECT_EQ(env.Session.Logs[0], u"Verification error for the Orders table file " +
                                           UTF8ToString(dir.Native("Orders.HLVTbl")) + u" (Write interrupted) - Fixed");
        open.Manager->Flush();
        table->EndRepair();
    }
    TTableEnvironment env(dir.Path(), &files);
    TOpenTable open(env, *table, false);
    EXPECT_EQ(open.Read(1), u"first/1");
}

TEST(HLVTableFile, ChangesOfAnotherSession)
{
    TTempDir dir;
    TTableEnvironment sessionA(dir.Path());
    TTableEnvironment sessionB(dir.Path());
    auto tableA = NewTable(u"Stock", false);
    auto tableB = NewTable(u"Stock", false);
    TOpenTable a(sessionA, *tableA);
    TOpenTable b(sessionB, *tableB, false);
    a.Insert(u"nut", 1);
    // B's counters are stale until it checks: the header's update counter tells it.
    EXPECT_EQ(b.Rows()->RowCount(), 0);
    EXPECT_TRUE(b.Manager->CheckForChanges(false));
    EXPECT_EQ(b.Rows()->RowCount(), 1);
    EXPECT_FALSE(b.Manager->CheckForChanges(false));
    EXPECT_EQ(b.Read(1), u"nut/1");
    EXPECT_GE(b.Rows()->BufferCount(), 1);

    // A changes the row: B's cached copy is dropped by its next check.
    bool changes = false;
    a.Navigator->GotoNumber(1, 0, changes);
    a.Navigator->RowValues().Items(2)->SetAsInteger(7);
    int32_t counter = 0;
    a.Navigator->Update(a.Navigator->RowValues(), 1, counter);
    a.Manager->Write(false);
    EXPECT_TRUE(b.Manager->CheckForChanges(false));
    EXPECT_EQ(b.Rows()->BufferCount(), 0);
    EXPECT_EQ(b.Read(1), u"nut/7");

    // A cache miss asks the table first: the miss after another session's flush reports the change and leaves
    // nothing cached.
    a.Insert(u"washer", 2);
    b.Rows()->DiscardBuffers(false);
    changes = false;
    EXPECT_EQ(b.Rows()->GetRow(1, false, 0, 1, changes), nullptr);
    EXPECT_TRUE(changes);
    EXPECT_EQ(b.Rows()->RowCount(), 2);
    EXPECT_EQ(b.Read(2), u"washer/2");
}

TEST(HLVTableFile, ChangesOfAnotherProcess)
{
    TTempDir dir;
    auto table = NewTable(u"Shared", false);
    {
        TTableEnvironment env(dir.Path());
        TOpenTable open(env, *table);
        open.Insert(u"parent", 1);
    }
    TTableEnvironment env(dir.Path());
    TOpenTable open(env, *table, false);
    EXPECT_EQ(open.Rows()->RowCount(), 1);
    const std::string folder = dir.Path();
    const pid_t child = hlvtest::ForkChild([&folder]() {
        TTableEnvironment childEnv(folder);
        auto childTable = NewTable(u"Shared", false);
        TOpenTable childOpen(childEnv, *childTable, false);
        childOpen.Insert(u"child", 2);
        return childOpen.Rows()->RowCount() == 2 ? 0 : 1;
    });
    ASSERT_EQ(hlvtest::WaitChild(child), 0);
    EXPECT_TRUE(open.Manager->CheckForChanges(false));
    EXPECT_EQ(open.Rows()->RowCount(), 2);
    EXPECT_EQ(open.Read(2), u"child/2");
}

TEST(HLVTableFile, CacheReadAheadAndEjection)
{
    TTempDir dir;
    TTableEnvironment env(dir.Path());
    auto table = FillSmallCacheTable(env, u"Log");
    TOpenTable open(env, *table, false);
    THLVRowsetManager& rows = *open.Rows();
    EXPECT_EQ(rows.MaxBufferCount(), 64);
    EXPECT_EQ(rows.RowCount(), 200);
    const auto get = [&](int32_t ANumber, int32_t ADirection) {
        rows.PutRow(rows.GetRow(ANumber, true, ADirection, rows.MaxReadAheadBufferCount()));
    };
    // One read brings 64 rows; the next 63 are hits.
    get(1, 1);
    EXPECT_EQ(rows.Reads(), 1);
    EXPECT_EQ(rows.BytesRead(), 64 * table->RowsetRowSize());
    for (int32_t i = 2; i <= 64; ++i)
        get(i, 1);
    EXPECT_EQ(rows.Reads(), 1);
    EXPECT_EQ(rows.Hits(), 63);
    // Then windows: 64 rows, and (the walk going on where that one ended) twice as many, which takes the last 72.
    for (int32_t i = 65; i <= 200; ++i)
        get(i, 1);
    EXPECT_EQ(rows.Reads(), 3);
    // The walk went on through read windows once the cache was full: the cache kept its rows.
    EXPECT_EQ(rows.BufferCount(), 64);
    const int64_t reads = rows.Reads();
    get(1, 0);
    EXPECT_EQ(rows.Reads(), reads);
    // Single lookups go to the cache, those of rows a window holds with the window's bytes and without a read:
    // least recently used rows leave first, and the cache stays within its size and a read-ahead.
    for (int32_t i = 65; i <= 200; ++i)
        ASSERT_EQ(open.Read(i), u"entry/" + IntegerToStr(i));
    EXPECT_EQ(rows.Reads(), reads);
    EXPECT_LE(rows.BufferCount(), rows.MaxBufferCount() + rows.MaxReadAheadBufferCount());
    get(200, 0);
    EXPECT_EQ(rows.Reads(), reads);
    // A row that has left the cache and that no window holds is read alone.
    get(1, 0);
    EXPECT_EQ(rows.Reads(), reads + 1);
    EXPECT_EQ(open.Read(1), u"entry/1");
    // Backward read-ahead ends with the row asked for.
    rows.DiscardBuffers(false);
    get(150, 2);
    const int64_t misses = rows.Misses();
    get(87, 1);
    EXPECT_EQ(rows.Misses(), misses);
    get(86, 1);
    EXPECT_EQ(rows.Misses(), misses + 1);
}

// Asking ahead for cached rows (either stage, cached or not, numbers out of range) counts nothing and leaves the
// cache's recently used order as it was.
TEST(HLVTableFile, PrefetchOfCachedRowsChangesNothing)
{
    TTempDir dir;
    TTableEnvironment env(dir.Path());
    auto table = FillSmallCacheTable(env, u"Log");
    TOpenTable open(env, *table, false);
    THLVRowsetManager& rows = *open.Rows();
    for (int32_t i = 1; i <= 64; ++i)
        rows.PutRow(rows.GetRow(i, true, 1, rows.MaxReadAheadBufferCount()));
    rows.PutRow(rows.GetRow(7, false, 0, 1));
    const auto order = [&] {
        std::vector<int32_t> numbers;
        for (THLVTableFileBuffer* buffer = rows.FirstBuffer(); buffer != nullptr; buffer = buffer->NextBuffer())
            numbers.push_back(buffer->Number());
        return numbers;
    };
    const std::vector<int32_t> before = order();
    ASSERT_EQ(before.front(), 7);
    const int64_t hits = rows.Hits();
    const int64_t misses = rows.Misses();
    const int64_t reads = rows.Reads();
    for (const int32_t number : {-1, 0, 1, 7, 32, 64, 65, 200, 201, 1 << 30})
        for (const bool then : {false, true})
            rows.PrefetchCached(number, then);
    EXPECT_EQ(order(), before);
    EXPECT_EQ(rows.Hits(), hits);
    EXPECT_EQ(rows.Misses(), misses);
    EXPECT_EQ(rows.Reads(), reads);
}

// A read window whose numbers are partly cached: the walk takes the cached rows (changed ones among them) from the
// cache and the others from the window, whether they entered the cache before the window was read or after; a row
// that left the cache again comes from the window.
TEST(HLVTableFile, WalksTakeCachedRowsOverTheirWindows)
{
    TTempDir dir;
    TTableEnvironment env(dir.Path());
    auto table = FillSmallCacheTable(env, u"Mixed");
    TOpenTable open(env, *table, false);
    THLVRowsetManager& rows = *open.Rows();
    const auto walk = [&] { return WalkAmounts(open); };
    const std::vector<int32_t> expected = FilledAmounts();
    // A few rows cached alone, one of them changed in a transaction: the walk's read-ahead runs do not fit in the
    // cache beside them, so it reads windows that cover them.
    const std::vector<int32_t> cached = {1, 66, 100, 127, 128, 129, 191, 200};
    for (const int32_t number : cached)
        EXPECT_EQ(open.Read(number), u"entry/" + IntegerToStr(number));
    open.Manager->StartTransaction();
    UpdateAmount(open, 128, -128);
    std::vector<int32_t> changed = expected;
    changed[127] = -128;
    EXPECT_EQ(walk(), changed);
    EXPECT_TRUE(rows.InReadWindow(128));
    EXPECT_TRUE(rows.InReadWindow(190));
    EXPECT_LE(rows.BufferCount(), static_cast<int32_t>(cached.size()) + 1);
    // The last walk's window: its cached numbers are left to the cache, the others answered.
    int32_t size = 0;
    EXPECT_EQ(rows.WalkWindowBytes(191, size), nullptr);
    EXPECT_NE(rows.WalkWindowBytes(190, size), nullptr);
    EXPECT_EQ(size, table->RowsetRowSize());
    // A row read into the cache after the window was read, then changed: the window no longer answers for it.
    EXPECT_EQ(open.Read(190), u"entry/190");
    EXPECT_EQ(rows.WalkWindowBytes(190, size), nullptr);
    UpdateAmount(open, 190, -190);
    changed[189] = -190;
    EXPECT_EQ(walk(), changed);
    // After the rollback (the changed rows and the windows dropped) the walk reads windows around the rows still
    // cached; single lookups then eject some of those (the least recently used leave first), which the windows
    // still mark: every row is the file's again.
    open.Manager->Rollback();
    EXPECT_EQ(walk(), expected);
    const auto cachedNumbers = [&] {
        std::vector<int32_t> numbers;
        for (THLVTableFileBuffer* buffer = rows.FirstBuffer(); buffer != nullptr; buffer = buffer->NextBuffer())
            numbers.push_back(buffer->Number());
        return numbers;
    };
    for (const int32_t number : cached)
        EXPECT_EQ(open.Read(number), u"entry/" + IntegerToStr(number));
    for (int32_t number = 9; number <= 64; ++number)
        EXPECT_EQ(open.Read(number), u"entry/" + IntegerToStr(number));
    for (int32_t number = 2; number <= 8; ++number)
        EXPECT_EQ(open.Read(number), u"entry/" + IntegerToStr(number));
    const std::vector<int32_t> held = cachedNumbers();
    EXPECT_EQ(std::count(held.begin(), held.end(), 100), 0);
    EXPECT_EQ(std::count(held.begin(), held.end(), 200), 1);
    EXPECT_TRUE(rows.InReadWindow(100));
    EXPECT_EQ(walk(), expected);
}

// A transaction that changes more rows than the cache holds, then reads others: the changed rows, waiting for the
// commit, are set aside from the list of recent use (reads no longer walk past them) and stay readable; the commit
// writes them and puts them back in the list, a rollback drops them, and either way every cached buffer is in the
// list again.
TEST(HLVTableFile, ChangedRowsBeyondTheCacheWaitOutsideTheRecentList)
{
    TTempDir dir;
    TTableEnvironment env(dir.Path());
    auto table = FillSmallCacheTable(env, u"Log");
    std::vector<int32_t> committed = FilledAmounts();
    // Both rounds, then the table opened anew: the file holds what the commit wrote.
    const auto rounds = [&] {
        TOpenTable open(env, *table, false);
        THLVRowsetManager& rows = *open.Rows();
        const auto listed = [&] {
            int32_t count = 0;
            for (THLVTableFileBuffer* buffer = rows.FirstBuffer(); buffer != nullptr; buffer = buffer->NextBuffer())
                ++count;
            return count;
        };
        for (const bool commit : {true, false}) {
            open.Manager->StartTransaction();
            for (int32_t number = 1; number <= 100; ++number)
                UpdateAmount(open, number, -number * (commit ? 1 : 2));
            for (int32_t number = 101; number <= 200; ++number)
                EXPECT_EQ(open.Read(number), u"entry/" + IntegerToStr(number));
            EXPECT_LT(listed(), rows.BufferCount());
            for (const int32_t number : {1, 50, 100}) {
                bool changes = false;
                ASSERT_TRUE(open.Navigator->GotoNumber(number, 0, changes));
                EXPECT_EQ(open.Navigator->RowValues().Items(2)->AsInteger(), -number * (commit ? 1 : 2));
            }
            if (commit) {
                open.Manager->Commit(false);
                for (int32_t i = 0; i < 100; ++i)
                    committed[static_cast<size_t>(i)] = -(i + 1);
            } else
                open.Manager->Rollback();
            EXPECT_EQ(listed(), rows.BufferCount());
            EXPECT_EQ(WalkAmounts(open), committed);
        }
    };
    rounds();
    TOpenTable again(env, *table, false);
    EXPECT_EQ(WalkAmounts(again), committed);
}

// A walk over more rows than the cache holds reads them through read windows: the cache keeps what it holds, the
// windows are never staler than the cache would be (own changes in and out of a transaction, own flushes, another
// session's changes) and a window's row changed by its user is written like a cached one. Plain and encrypted.
TEST(HLVTableFile, ReadWindowsOfWalksLargerThanTheCache)
{
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        TTempDir dir{TTempDir::TInMemory{}}; // (a change written per row below syncs)
        TTableEnvironment env(dir.Path());
        TTableEnvironment other(dir.Path());
        auto table = FillSmallCacheTable(env, u"Walked", encrypted);
        // The other session's view of the same table.
        other.Engine.Settings().SetMinimumTableBufferSize(0);
        auto otherTable = NewTable(u"Walked", false);
        otherTable->SetMaxRowBufferSize(4096);
        otherTable->SetEncrypted(encrypted);
        TOpenTable open(env, *table, false);
        THLVRowsetManager& rows = *open.Rows();
        const auto walk = [&] { return WalkAmounts(open); };
        const std::vector<int32_t> expected = FilledAmounts();
        const auto update = UpdateAmount;

        // The first 64 rows fill the cache and stay there; the rest go through windows: 64 rows, then (the walk
        // going on where that window ended) twice as many, which takes the last 72.
        EXPECT_EQ(walk(), expected);
        EXPECT_EQ(rows.Reads(), 3);
        EXPECT_EQ(rows.BufferCount(), 64);
        // A second walk reads nothing: the cache and the windows hold every row.
        EXPECT_EQ(walk(), expected);
        EXPECT_EQ(rows.Reads(), 3);

        // Another session's change is seen once the change check has found it (the walk then reads its first
        // rows into the emptied cache and the rest through windows again).
        {
            TOpenTable second(other, *otherTable, false);
            update(second, 180, -180);
            second.Manager->Write(false);
        }
        EXPECT_TRUE(open.Manager->CheckForChanges(false));
        std::vector<int32_t> changed = expected;
        changed[179] = -180;
        EXPECT_EQ(walk(), changed);
        EXPECT_EQ(walk(), changed);

        // A transaction's change is seen by its walks, and gone after the rollback.
        open.Manager->StartTransaction();
        update(open, 100, -100);
        changed[99] = -100;
        EXPECT_EQ(walk(), changed);
        open.Manager->Rollback();
        changed[99] = 100;
        EXPECT_EQ(walk(), changed);

        // A written change is still seen after its row has left the cache (single lookups eject the least recently
        // used rows): the window that holds the row took the written bytes.
        update(open, 150, -150);
        open.Manager->Write(false);
        for (int32_t i = 65; i <= 140; ++i)
            EXPECT_EQ(open.Read(i), u"entry/" + IntegerToStr(i));
        EXPECT_TRUE(rows.InReadWindow(150));
        changed[149] = -150;
        EXPECT_EQ(walk(), changed);

        // A row handed out from a window and changed by its user is written as a cached row would be.
        const int64_t reads = rows.Reads();
        THLVRowsetRow* row = rows.GetRow(190, true, 1, rows.MaxReadAheadBufferCount());
        EXPECT_EQ(rows.Reads(), reads);
        row->SetVersion(777);
        rows.PutRow(row);
        open.Manager->StartWritingFiles();
        open.Manager->Write(false);
        {
            TOpenTable second(other, *otherTable, false);
            bool changes = false;
            second.Navigator->GotoNumber(190, 0, changes);
            EXPECT_EQ(second.Navigator->Row()->Version(), 777);
            EXPECT_EQ(second.Read(190), u"entry/190");
        }

        // A walk that changes every row it passes, each change written at once, still reads its rows in runs
        // (the written rows go into the windows that hold them; each change reads its own row once).
        const int64_t bytes = rows.BytesRead();
        bool changes = false;
        for (bool more = open.Navigator->First(changes); more; more = open.Navigator->Next(changes)) {
            const int32_t number = open.Navigator->GetRowNumber();
            open.Navigator->RowValues().Items(2)->SetAsInteger(-number);
            int32_t counter = 0;
            open.Manager->StartWritingFiles();
            open.Navigator->Update(open.Navigator->RowValues(), number, counter);
            open.Manager->Write(false);
        }
        EXPECT_LT(rows.BytesRead() - bytes, 16 * 64 * table->RowsetRowSize());
        for (int32_t i = 0; i < 200; ++i)
            changed[static_cast<size_t>(i)] = -(i + 1);
        EXPECT_EQ(walk(), changed);
    }
}

// A walk's row is copied from the cache or from a read window straight into the navigator's row: its fields and
// bytes are those of the file's buffer (rows changed, a deleted row on the free chain), walking either way and
// landing on single rows; landing again on the row it holds keeps the navigator's values as they are.
TEST(HLVTableFile, NavigatorRowsAreTheFileBuffers)
{
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        TTempDir dir{TTempDir::TInMemory{}};
        TTableEnvironment env(dir.Path());
        auto table = FillSmallCacheTable(env, u"Copied", encrypted);
        TOpenTable open(env, *table, false);
        THLVRowsetManager& rows = *open.Rows();
        THLVRowsetNavigator& navigator = *open.Navigator;
        bool changes = false;
        int32_t counter = 0;
        for (const int32_t number : {150, 150, 180}) {
            navigator.GotoNumber(number, 0, changes);
            navigator.RowValues().Items(2)->SetAsInteger(-number);
            open.Manager->StartWritingFiles();
            navigator.Update(navigator.RowValues(), number, counter);
            open.Manager->Write(false);
        }
        for (const int32_t number : {170, 140}) {
            navigator.GotoNumber(number, 0, changes);
            open.Manager->StartWritingFiles();
            navigator.Delete(navigator.RowValues(), number, counter);
            open.Manager->Write(false);
        }
        struct TSeen {
            int32_t Number, NextNumber, Version, UpdateCounter, InternalCounter;
            uint8_t Status;
            std::vector<uint8_t> Bytes;
            bool operator==(const TSeen&) const = default;
        };
        const auto seen = [](THLVRowsetRow& ARow) {
            const uint8_t* bytes = ARow.BufferStream().Memory();
            return TSeen{ARow.Number(), ARow.NextNumber(), ARow.Version(), ARow.UpdateCounter(), ARow.InternalCounter(),
                         ARow.Status(), std::vector<uint8_t>(bytes, bytes + ARow.BufferStream().Size())};
        };
        std::map<int32_t, TSeen> walked;
        // Twice forwards (the second walk finds the cache and the windows filled), once backwards, then single rows.
        for (int32_t round = 0; round < 2; ++round)
            for (bool more = navigator.First(changes); more; more = navigator.Next(changes))
                walked[navigator.GetRowNumber()] = seen(*navigator.Row());
        EXPECT_TRUE(rows.InReadWindow(150));
        // A transaction's change lives in the cache alone: a walk finds it there, also for a row whose window was
        // filled while none of its rows was cached (rows 1 to 64); after the rollback the file's bytes again.
        ASSERT_TRUE(rows.InReadWindow(50));
        open.Manager->StartTransaction();
        navigator.GotoNumber(50, 0, changes);
        navigator.RowValues().Items(2)->SetAsInteger(-500);
        open.Manager->StartWritingFiles();
        navigator.Update(navigator.RowValues(), 50, counter);
        const auto amountOf50 = [&] {
            int32_t amount = 0;
            for (bool more = navigator.First(changes); more; more = navigator.Next(changes))
                if (navigator.GetRowNumber() == 50)
                    amount = navigator.RowValues().Items(2)->AsInteger();
            return amount;
        };
        EXPECT_EQ(amountOf50(), -500);
        open.Manager->Rollback();
        EXPECT_EQ(amountOf50(), 50);
        std::map<int32_t, TSeen> backwards;
        for (bool more = navigator.Last(changes); more; more = navigator.Prior(changes))
            backwards[navigator.GetRowNumber()] = seen(*navigator.Row());
        for (const int32_t number : {1, 64, 65, 150, 170, 199})
            for (const int32_t direction : {0, 1, 2}) {
                ASSERT_TRUE(navigator.GotoNumber(number, direction, changes));
                EXPECT_TRUE(seen(*navigator.Row()) == walked[number]) << number << " " << direction;
            }
        EXPECT_FALSE(changes);
        ASSERT_EQ(walked.size(), 200u);
        for (const auto& [number, row] : walked) {
            THLVRowsetRow* file = rows.GetRow(number, false, 0, 1);
            EXPECT_TRUE(row == seen(*file)) << number;
            EXPECT_TRUE(backwards[number] == row) << number;
            rows.PutRow(file);
        }
        EXPECT_EQ(walked[150].UpdateCounter, walked[151].UpdateCounter + 2);
        EXPECT_EQ(walked[170].Status, HLV_ROW_DELETED);
        EXPECT_EQ(walked[140].NextNumber, 170);

        // A row taken by its identity alone (its reader copies the bytes itself) gets the file's bytes when its
        // row is asked for: from the cache or a window, and read again once neither holds it.
        for (const bool cleared : {false, true})
            for (const int32_t number : {1, 64, 65, 150, 170, 199}) {
                for (bool more = navigator.First(changes); more; more = navigator.Next(changes)) {
                }
                navigator.GotoNumber(number == 1 ? 2 : 1, 1, changes);
                THLVHeldRow held;
                ASSERT_TRUE(navigator.FindHeldRow(number, 1, held)) << number;
                EXPECT_EQ(held.Status, walked[number].Status) << number;
                EXPECT_EQ(held.Version, walked[number].Version) << number;
                navigator.TakeHeldIdentity(number, 1, held);
                EXPECT_EQ(navigator.RowNumber(), number);
                EXPECT_EQ(navigator.GetRowNumber(), number);
                if (cleared)
                    rows.ClearReadWindows();
                EXPECT_TRUE(seen(*navigator.Row()) == walked[number]) << number << " " << cleared;
            }
        EXPECT_FALSE(changes);

        // The row at hand, changed in the navigator only, stays as it is when the navigator lands on it again (from
        // a window as from the cache); another row in between brings the file's values back.
        for (const int32_t number : {20, 160}) {
            navigator.GotoNumber(number, 1, changes);
            navigator.RowValues().Items(2)->SetAsInteger(999);
            navigator.GotoNumber(number, 1, changes);
            EXPECT_EQ(navigator.RowValues().Items(2)->AsInteger(), 999) << number;
            navigator.GotoNumber(number + 1, 1, changes);
            navigator.GotoNumber(number, 1, changes);
            EXPECT_EQ(navigator.RowValues().Items(2)->AsInteger(), number) << number;
        }
    }
}

// The map of cached buffers against an ordered map: runs of neighbouring numbers and numbers far apart (pages that
// collide in the page table), removals that empty pages, growth, and a removal that names another buffer than the
// one mapped.
TEST(HLVTableFile, BufferMapFindsWhatWasMapped)
{
    std::vector<uint64_t> slots(1 << 16);
    const auto buffer = [&](int32_t ANumber) {
        return reinterpret_cast<THLVTableFileBuffer*>(&slots[static_cast<size_t>(ANumber) % slots.size()]);
    };
    THLVBufferMap map;
    std::map<int32_t, THLVTableFileBuffer*> expected;
    uint32_t random = 12345;
    const auto next = [&] {
        random = random * 1103515245u + 12345u;
        const auto value = static_cast<int32_t>((random >> 8) % 3000);
        // Every other number far apart: one page each.
        return (random & 0x100000) != 0 ? value + 1 : value * 4099 + 1;
    };
    const auto check = [&] {
        for (const auto& [number, mapped] : expected) {
            ASSERT_EQ(map.Find(number), mapped) << number;
            ASSERT_EQ(map.Find(number + 1), expected.count(number + 1) != 0 ? buffer(number + 1) : nullptr);
        }
    };
    for (int32_t round = 0; round < 40000; ++round) {
        const int32_t number = next();
        if (round % 3 == 2 || expected.count(number) != 0) {
            const auto found = expected.find(number);
            // A removal of a buffer other than the mapped one changes nothing.
            EXPECT_FALSE(map.Remove(number, buffer(number + 1), false));
            EXPECT_EQ(map.Remove(number, buffer(number), false), found != expected.end());
            if (found != expected.end())
                expected.erase(found);
        } else {
            map.Insert(number, buffer(number));
            expected[number] = buffer(number);
        }
        if (round % 997 == 0)
            check();
    }
    check();
    EXPECT_EQ(map.Find(0), nullptr);
    EXPECT_EQ(map.Find(-5), nullptr);
    // The marks of the mapped numbers of a range: ranges inside a page, across pages and missing pages, starting
    // and ending on and off page bounds; bits set before stay set.
    for (const auto& [first, last] : std::vector<std::pair<int32_t, int32_t>>{
             {1, 3000}, {37, 37}, {60, 200}, {64, 127}, {65, 4000}, {2950, 3100}, {4099 * 7, 4099 * 700 + 90}}) {
        std::vector<uint64_t> bits(static_cast<size_t>(last - first) / 64 + 1);
        bits[0] |= 1;
        map.MarkMapped(first, last, bits.data());
        for (int32_t number = first; number <= last; ++number) {
            const auto at = static_cast<uint32_t>(number - first);
            const bool marked = ((bits[at >> 6] >> (at & 63)) & 1) != 0;
            ASSERT_EQ(marked, at == 0 || expected.count(number) != 0) << first << ".." << last << ": " << number;
        }
    }
    // The buffers are not the map's to free here.
    for (const auto& [number, mapped] : expected)
        EXPECT_TRUE(map.Remove(number, mapped, false));
    for (int32_t probe = 1; probe <= 3000; ++probe)
        EXPECT_EQ(map.Find(probe), nullptr);
}

// Ascending runs as a transaction appends buffers and its commit's trim frees them (the page of the last lookup
// taken first): pages emptied and filled again, a removal naming another buffer or an unmapped number in that page,
// and lookups of another page in between.
TEST(HLVTableFile, BufferMapRunsOfNeighbours)
{
    std::vector<uint64_t> slots(4096);
    const auto buffer = [&](int32_t ANumber) {
        return reinterpret_cast<THLVTableFileBuffer*>(&slots[static_cast<size_t>(ANumber)]);
    };
    THLVBufferMap map;
    for (int32_t number = 1; number <= 1000; ++number)
        map.Insert(number, buffer(number));
    // Trim order: from the oldest; a look at a far page between two removals moves the page of the last lookup.
    for (int32_t number = 1; number <= 900; ++number) {
        EXPECT_FALSE(map.Remove(number, buffer(number + 1), false)) << number;
        EXPECT_TRUE(map.Remove(number, buffer(number), false)) << number;
        EXPECT_FALSE(map.Remove(number, buffer(number), false)) << number;
        if (number % 50 == 0) {
            EXPECT_EQ(map.Find(999), buffer(999));
        }
        EXPECT_EQ(map.Find(number), nullptr) << number;
    }
    for (int32_t number = 1; number <= 1000; ++number)
        EXPECT_EQ(map.Find(number), number > 900 ? buffer(number) : nullptr) << number;
    // The emptied pages take buffers again; a number mapped twice counts once.
    for (int32_t number = 1; number <= 130; ++number)
        map.Insert(number, buffer(number));
    map.Insert(64, buffer(64));
    for (int32_t number = 1; number <= 130; ++number)
        EXPECT_TRUE(map.Remove(number, buffer(number), false)) << number;
    for (int32_t number = 1; number <= 130; ++number)
        EXPECT_EQ(map.Find(number), nullptr) << number;
    for (int32_t number = 901; number <= 1000; ++number)
        EXPECT_TRUE(map.Remove(number, buffer(number), false)) << number;
    EXPECT_FALSE(map.MayHoldAny(1, 4000));
}

TEST(HLVTableFile, EngineMinimumTableBufferSize)
{
    TTempDir dir;
    auto table = NewTable(u"Wide", false);
    table->SetMaxRowBufferSize(4096);
    table->SetMaxIndexBufferSize(8192);
    const int32_t rowSize = table->RowsetRowSize();
    {
        // By default every table caches at least 1 MiB of rows (and of index pages), whatever it stores.
        TTableEnvironment env(dir.Path());
        EXPECT_EQ(env.Engine.Settings().MinimumTableBufferSize(), 1048576);
        TOpenTable open(env, *table);
        EXPECT_EQ(open.Rows()->MaxBufferCount(), 1048576 / rowSize);
        open.Manager->StartTransaction();
        for (int32_t i = 1; i <= 300; ++i)
            open.Insert(u"row", i);
        open.Manager->Commit(false);
    }
    // The stored sizes stay as they were.
    EXPECT_EQ(table->MaxRowBufferSize(), 4096);
    EXPECT_EQ(table->MaxIndexBufferSize(), 8192);
    const auto cachedAfterReadingAll = [&](int32_t AMinimum) {
        TTableEnvironment env(dir.Path());
        env.Engine.Settings().SetMinimumTableBufferSize(AMinimum);
        TOpenTable open(env, *table, false);
        THLVRowsetManager& rows = *open.Rows();
        for (int32_t i = 1; i <= 300; ++i)
            rows.PutRow(rows.GetRow(i, false, 1, 0));
        return rows.BufferCount();
    };
    // Off, the stored 4 KiB hold 64 rows; a larger minimum holds every row read.
    EXPECT_LE(cachedAfterReadingAll(0), 65); // 64 and the one in use
    EXPECT_GE(cachedAfterReadingAll(4 * 1048576), 300);
    // A stored size above the minimum wins.
    table->SetMaxRowBufferSize(2 * 1048576);
    {
        TTableEnvironment env(dir.Path());
        TOpenTable open(env, *table, false);
        EXPECT_EQ(open.Rows()->MaxBufferCount(), 2 * 1048576 / rowSize);
    }
    // Values outside 0 .. 256 MiB are refused and change nothing; the engine must be closed.
    TTableEnvironment env(dir.Path());
    THLVEngineManagerSettings& settings = env.Engine.Settings();
    for (const int32_t bad : {-1, 268435457})
        EXPECT_EQ(EngineErrorOf([&] { settings.SetMinimumTableBufferSize(bad); }),
                  "409 The minimum table buffer size " + std::to_string(bad) +
                      " is outside the range 0 to 268435456");
    settings.SetMinimumTableBufferSize(268435456);
    EXPECT_EQ(settings.MinimumTableBufferSize(), 268435456);
    THLVEngineManager other;
    other.Settings().Assign(&settings);
    EXPECT_EQ(other.Settings().MinimumTableBufferSize(), 268435456);
}

TEST(HLVTableFile, WriteBehaviours)
{
    TTempDir dir;
    TTableEnvironment env(dir.Path());
    env.Engine.Settings().SetMinimumTableBufferSize(0); // the stored sizes alone
    auto table = NewTable(u"Modes", false);
    const std::string file = dir.Native("Modes.HLVTbl");
    {
        TOpenTable open(env, *table);
        // Inside a transaction nothing reaches the disk; a rollback forgets the rows.
        open.Insert(u"kept", 1);
        open.Manager->StartTransaction();
        open.Insert(u"dropped", 2);
        open.Insert(u"dropped", 3);
        EXPECT_EQ(FileBytes(file).size(), 16384u + static_cast<size_t>(table->RowsetRowSize()));
        open.Manager->Rollback();
        EXPECT_EQ(open.Rows()->RowCount(), 1);
        EXPECT_EQ(open.Rows()->LastNumber(), 1);
        EXPECT_EQ(open.Insert(u"next", 4), 2);
    }
    // A changed definition check sum is written back into the header at open.
    table->SetCheckSum(0xCAFEF00D);
    table->SetMaxRowBufferSize(4096);
    table->Lock(ltExclusive);
    {
        TOpenTable open(env, *table, false);
        EXPECT_EQ(static_cast<uint32_t>(IntegerAt(FileBytes(file), 0)), 0xCAFEF00Du);
        // Under an exclusive lock changed rows stay cached until the cache is full or the table is closed.
        EXPECT_EQ(open.Rows()->WriteBehavior(), wbWhenFull);
        for (int32_t i = 0; i < 10; ++i)
            open.Insert(u"cached", i);
        EXPECT_EQ(open.Rows()->Writes(), 0);
        for (int32_t i = 0; i < 100; ++i)
            open.Insert(u"cached", i);
        EXPECT_GT(open.Rows()->Writes(), 0);
        EXPECT_LE(open.Rows()->BufferCount(), open.Rows()->MaxBufferCount() + 1);
    }
    table->Unlock(ltExclusive);
    TOpenTable open(env, *table, false);
    EXPECT_EQ(open.Rows()->RowCount(), 112);
    EXPECT_EQ(open.Read(112), u"cached/99");
}

// A row file's cache grows past its own limit under the process's cache budget only for rows that are read again
// after they left it: a set of rows twice the cache, looked up round after round, ends up cached whole (a round
// reads nothing from the file), while lookups that each read a row once leave the cache at its own limit. Without
// room in the budget the cache keeps its limit and reads the rows again; closing gives the budget's share back.
TEST(HLVTableFile, RowCacheGrowsForRowsReadAgain)
{
    TTempDir dir;
    TTableEnvironment env(dir.Path());
    env.Engine.Settings().SetMinimumTableBufferSize(0);
    auto table = NewTable(u"Reread", false);
    table->SetMaxRowBufferSize(4096);
    constexpr int32_t RowTotal = 1024;
    {
        TOpenTable open(env, *table);
        open.Manager->StartTransaction();
        for (int32_t i = 1; i <= RowTotal; ++i)
            open.Insert(u"row", i);
        open.Manager->Commit(false);
    }
    // The file reads of the last of ARounds rounds of lookups of rows 1 .. AHot in a scattered order.
    const auto lastRoundReads = [](TOpenTable& AOpen, int32_t AHot, int32_t ARounds) {
        int64_t before = 0;
        for (int32_t round = 0; round < ARounds; ++round) {
            before = AOpen.Rows()->Reads();
            for (int32_t i = 0; i < AHot; ++i) {
                const int32_t number = (i * 37) % AHot + 1;
                EXPECT_EQ(AOpen.Read(number), u"row/" + IntegerToStr(number));
            }
        }
        return AOpen.Rows()->Reads() - before;
    };
    const int64_t othersUse = THLVCacheBudget::Used();
    struct TCase {
        const char* Name;
        int32_t Hot;
        int32_t Rounds;
        int64_t BudgetLimit; // 0: the default
        bool Grows;
    };
    for (const TCase& c : {TCase{"a set read again and again", 128, 8, 0, true},
                           TCase{"every row read once", RowTotal, 1, 0, false},
                           TCase{"a set read again, the budget spent", 128, 8, 1, false}}) {
        SCOPED_TRACE(c.Name);
        hlvtest::TCacheBudgetLimit budget(c.BudgetLimit);
        {
            TOpenTable open(env, *table, false);
            THLVRowsetManager& rows = *open.Rows();
            ASSERT_EQ(rows.MaxBufferCount(), 64);
            const int64_t reads = lastRoundReads(open, c.Hot, c.Rounds);
            if (c.Grows) {
                EXPECT_EQ(reads, 0);
                EXPECT_GE(rows.CacheLimit(), c.Hot);
                EXPECT_EQ(rows.BudgetBytes(), THLVCacheBudget::Used() - othersUse);
            } else {
                EXPECT_GT(reads, c.Hot / 2);
                EXPECT_EQ(rows.CacheLimit(), rows.MaxBufferCount());
                EXPECT_EQ(rows.BudgetBytes(), 0);
            }
        }
        EXPECT_EQ(THLVCacheBudget::Used(), othersUse);
    }
}

// Two tables (and two sessions of one of them) grow their row caches from one budget: together they never take more
// than its limit, the share each holds is what the budget counts, a long transaction that changes every cached row
// of a grown cache commits what it changed, and each cache gives its share back as it closes.
TEST(HLVTableFile, RowCachesShareTheBudget)
{
    TTempDir dir;
    TTableEnvironment env(dir.Path());
    env.Engine.Settings().SetMinimumTableBufferSize(0);
    std::vector<std::unique_ptr<THLVBaseTable>> tables;
    for (const char16_t* name : {u"First", u"Second"}) {
        tables.push_back(NewTable(name, false));
        tables.back()->SetMaxRowBufferSize(4096);
        TOpenTable open(env, *tables.back());
        open.Manager->StartTransaction();
        for (int32_t i = 1; i <= 256; ++i)
            open.Insert(name, i);
        open.Manager->Commit(false);
    }
    const int64_t othersUse = THLVCacheBudget::Used();
    // Room for about 150 rows beyond the caches' own limits: less than the three caches would take.
    const int64_t unit = tables[0]->RowsetRowSize() + 128;
    hlvtest::TCacheBudgetLimit budget(othersUse + 150 * unit);
    {
        std::vector<std::unique_ptr<TOpenTable>> opens;
        for (size_t t : {0, 1, 0})
            opens.push_back(std::make_unique<TOpenTable>(env, *tables[t], false));
        for (int32_t round = 0; round < 8; ++round)
            for (size_t o = 0; o < opens.size(); ++o)
                for (int32_t i = 0; i < 192; ++i) {
                    const int32_t number = (i * 37) % 192 + 1;
                    ASSERT_EQ(opens[o]->Read(number), String(o == 1 ? u"Second/" : u"First/") + IntegerToStr(number));
                }
        int64_t taken = 0;
        for (const auto& open : opens) {
            taken += open->Rows()->BudgetBytes();
            EXPECT_LE(open->Rows()->BufferCount(), open->Rows()->CacheLimit() + open->Rows()->MaxReadAheadBufferCount());
        }
        EXPECT_GT(taken, 0);
        EXPECT_EQ(THLVCacheBudget::Used() - othersUse, taken);
        EXPECT_LE(THLVCacheBudget::Used(), THLVCacheBudget::Limit());
        // Every hot row of the second table changed in one transaction, past the grown cache's limit, then committed.
        TOpenTable& second = *opens[1];
        second.Manager->StartTransaction();
        for (int32_t number = 1; number <= 256; ++number)
            UpdateAmount(second, number, -number);
        second.Manager->Commit(false);
        EXPECT_EQ(second.Rows()->WriteBufferCount(), 0);
        EXPECT_LE(THLVCacheBudget::Used(), THLVCacheBudget::Limit());
        opens.pop_back();
        EXPECT_EQ(THLVCacheBudget::Used() - othersUse,
                  opens[0]->Rows()->BudgetBytes() + opens[1]->Rows()->BudgetBytes());
    }
    EXPECT_EQ(THLVCacheBudget::Used(), othersUse);
    TOpenTable again(env, *tables[1], false);
    for (const int32_t number : {1, 100, 256})
        EXPECT_EQ(again.Read(number), u"Second/" + IntegerToStr(-number));
}

TEST(HLVTableFile, AppendedRowsKeepTheCacheBounds)
{
    // Appended rows take a way of their own while the free chain is empty and the cache need not eject a row for
    // them; the bounds and the rows must be what the general way gives, with and without BLOB columns.
    for (const bool blobs : {false, true}) {
        SCOPED_TRACE(blobs ? "with BLOBs" : "without BLOBs");
        TTempDir dir;
        TTableEnvironment env(dir.Path());
        env.Engine.Settings().SetMinimumTableBufferSize(0);
        auto table = NewTable(u"Appends", blobs);
        table->SetMaxRowBufferSize(4096);
        const TBytes notes = Utf16(u"notes");
        const TBytes* rowNotes = blobs ? &notes : nullptr;
        {
            TOpenTable open(env, *table);
            THLVRowsetManager& rows = *open.Rows();
            ASSERT_EQ(rows.MaxBufferCount(), 64);
            // Shared writes flush each row: once the cache is full, a written row is ejected for each new one.
            for (int32_t i = 1; i <= 300; ++i)
                ASSERT_EQ(open.Insert(u"shared", i, rowNotes), i);
            EXPECT_LE(rows.BufferCount(), rows.MaxBufferCount() + rows.MaxReadAheadBufferCount());
            EXPECT_EQ(rows.WriteBufferCount(), 0);
            // A transaction keeps the rows it appends cached and queued until the cache is full of them; then it
            // writes them ahead of its commit and reuses their buffers, so the cache keeps its bounds.
            const int64_t hits = rows.Hits();
            const int32_t cached = rows.BufferCount();
            open.Manager->StartTransaction();
            for (int32_t i = 301; i <= 600; ++i) {
                ASSERT_EQ(open.Insert(u"kept", i, rowNotes), i);
                ASSERT_LE(rows.BufferCount(), rows.MaxBufferCount() + rows.MaxReadAheadBufferCount()) << i;
            }
            EXPECT_GT(rows.Writes(), 0);
            EXPECT_LT(rows.WriteBufferCount(), 300);
            EXPECT_EQ(rows.Hits(), hits + 300);
            EXPECT_EQ(rows.RowCount(), 600);
            open.Manager->Commit(false);
            EXPECT_EQ(rows.WriteBufferCount(), 0);
            EXPECT_LE(rows.BufferCount(), cached + 300);
            // Deleted rows are taken again before anything is appended (last deleted first).
            int32_t counter = 0;
            open.Navigator->Delete(open.Navigator->RowValues(), 5, counter);
            open.Navigator->Delete(open.Navigator->RowValues(), 450, counter);
            EXPECT_EQ(open.Insert(u"again", 1, rowNotes), 450);
            EXPECT_EQ(open.Insert(u"again", 2, rowNotes), 5);
            EXPECT_EQ(open.Insert(u"after", 3, rowNotes), 601);
            EXPECT_EQ(rows.LastNumber(), 601);
        }
        // Under an exclusive lock the full cache ejects a written row for each one appended.
        table->Lock(ltExclusive);
        {
            TOpenTable open(env, *table, false);
            THLVRowsetManager& rows = *open.Rows();
            for (int32_t i = 1; i <= 200; ++i)
                ASSERT_EQ(open.Insert(u"exclusive", i, rowNotes), 601 + i);
            EXPECT_LE(rows.BufferCount(), rows.MaxBufferCount());
        }
        table->Unlock(ltExclusive);
        TOpenTable open(env, *table, false);
        EXPECT_EQ(open.Rows()->RowCount(), 801);
        EXPECT_EQ(open.Read(1), u"shared/1");
        EXPECT_EQ(open.Read(5), u"again/2");
        EXPECT_EQ(open.Read(300), u"shared/300");
        EXPECT_EQ(open.Read(301), u"kept/301");
        EXPECT_EQ(open.Read(450), u"again/1");
        EXPECT_EQ(open.Read(600), u"kept/600");
        EXPECT_EQ(open.Read(601), u"after/3");
        EXPECT_EQ(open.Read(801), u"exclusive/200");
        EXPECT_EQ(FileBytes(dir.Native("Appends.HLVTbl")).size(),
                  16384u + 801u * static_cast<size_t>(table->RowsetRowSize()));
    }
}

TEST(HLVTableFile, PendingWriteRangesOfTheQueue)
{
    // The before-images a commit saves cover the header's own bytes and every queued row: a queue of consecutive
    // ascending rows (appends) is told by its ends, any other is walked; the rows written are the ones queued either
    // way.
    TTempDir dir;
    TTableEnvironment env(dir.Path());
    auto table = NewTable(u"Ranges", false);
    const int64_t header = 16384;
    const int64_t size = table->RowsetRowSize();
    const auto at = [&](int32_t ANumber) { return header + (ANumber - 1) * size; };
    using TRanges = std::vector<std::pair<int64_t, int64_t>>;
    TRanges ranges;
    {
        TOpenTable open(env, *table);
        THLVRowsetManager& rows = *open.Rows();
        const int64_t stored = rows.ActualHeaderSize();
        ASSERT_LT(stored, header);
        // Appended to an empty file: the header and the run.
        open.Manager->StartTransaction();
        for (int32_t i = 1; i <= 5; ++i)
            open.Insert(u"first", i);
        rows.GetPendingWriteRanges(ranges);
        EXPECT_EQ(ranges, (TRanges{{0, stored}, {header, 5 * size}}));
        open.Manager->Commit(false);
        rows.GetPendingWriteRanges(ranges);
        EXPECT_TRUE(ranges.empty());
        // Appended behind the file's rows: the header and the run.
        open.Manager->StartTransaction();
        for (int32_t i = 6; i <= 9; ++i)
            open.Insert(u"second", i);
        rows.GetPendingWriteRanges(ranges);
        EXPECT_EQ(ranges, (TRanges{{0, stored}, {at(6), 4 * size}}));
        open.Manager->Commit(false);
        // Rows changed out of order, then taken again and one appended: a range for each, in the order queued.
        open.Manager->StartTransaction();
        int32_t counter = 0;
        open.Navigator->Delete(open.Navigator->RowValues(), 8, counter);
        open.Navigator->Delete(open.Navigator->RowValues(), 3, counter);
        EXPECT_EQ(open.Insert(u"again", 1), 3);
        EXPECT_EQ(open.Insert(u"again", 2), 8);
        EXPECT_EQ(open.Insert(u"third", 10), 10);
        rows.GetPendingWriteRanges(ranges);
        EXPECT_EQ(ranges, (TRanges{{0, stored}, {at(8), size}, {at(3), size}, {at(10), size}}));
        open.Manager->Commit(false);
        // A changed row and the rows appended right behind it: one range.
        open.Manager->StartTransaction();
        open.Navigator->Delete(open.Navigator->RowValues(), 10, counter);
        open.Insert(u"fourth", 11); // takes row 10 again
        EXPECT_EQ(open.Insert(u"fourth", 12), 11);
        EXPECT_EQ(open.Insert(u"fourth", 13), 12);
        rows.GetPendingWriteRanges(ranges);
        EXPECT_EQ(ranges, (TRanges{{0, stored}, {at(10), 3 * size}}));
        open.Manager->Commit(false);
        // A run again once the queue has been written.
        open.Manager->StartTransaction();
        open.Insert(u"fifth", 13);
        open.Insert(u"fifth", 14);
        rows.GetPendingWriteRanges(ranges);
        EXPECT_EQ(ranges, (TRanges{{0, stored}, {at(13), 2 * size}}));
        open.Manager->Rollback();
        rows.GetPendingWriteRanges(ranges);
        EXPECT_TRUE(ranges.empty());
    }
    TOpenTable open(env, *table, false);
    EXPECT_EQ(open.Rows()->RowCount(), 12);
    EXPECT_EQ(open.Rows()->LastNumber(), 12);
    const std::vector<std::pair<int32_t, String>> expected = {
        {1, u"first/1"},  {2, u"first/2"},  {3, u"again/1"},  {5, u"first/5"},   {6, u"second/6"},  {8, u"again/2"},
        {9, u"second/9"}, {10, u"fourth/11"}, {11, u"fourth/12"}, {12, u"fourth/13"}};
    for (const auto& [number, text] : expected)
        EXPECT_EQ(open.Read(number), text) << number;
    EXPECT_EQ(FileBytes(dir.Native("Ranges.HLVTbl")).size(), 16384u + 12u * static_cast<size_t>(size));
}

TEST(HLVTableFile, TrimsPastBuffersItKeeps)
{
    // The trim frees from the least recently used end and keeps what is in use, changed or queued, wherever those
    // lie; the list of recent use stays whole around them (the sanitizer build reports a freed buffer left in it).
    TTempDir dir;
    TTableEnvironment env(dir.Path());
    env.Engine.Settings().SetMinimumTableBufferSize(0);
    auto table = NewTable(u"Trims", false);
    table->SetMaxRowBufferSize(4096);
    {
        TOpenTable open(env, *table);
        THLVRowsetManager& rows = *open.Rows();
        ASSERT_EQ(rows.MaxBufferCount(), 64);
        open.Manager->StartTransaction();
        for (int32_t i = 1; i <= 300; ++i)
            open.Insert(u"first", i);
        open.Manager->Commit(false);
        ASSERT_EQ(rows.BufferCount(), 64); // rows 237 .. 300
        open.Manager->StartTransaction();
        THLVRowsetRow* held = rows.GetRow(250, false, 1, 0);
        rows.PutRow(rows.GetRow(251, false, 1, 0));
        THLVRowsetRow* alsoHeld = rows.GetRow(252, false, 1, 0);
        rows.PutRow(rows.GetRow(253, false, 1, 0));
        // (One fewer than the cache holds, so that the trim cannot reach its bound: a transaction that appends a
        // cache of rows writes them ahead, see AppendedRowsKeepTheCacheBounds.)
        for (int32_t i = 301; i <= 363; ++i)
            open.Insert(u"second", i);
        // (The cache was full: the first row appended may have taken the place of an untouched one.)
        ASSERT_GE(rows.BufferCount(), 126);
        // From the end: the rows not touched, then 250 (in use) kept, 251 freed, 252 (in use) kept, 253 freed and
        // the 63 appended (changed and queued) kept.
        rows.TrimBuffers(false);
        EXPECT_EQ(rows.BufferCount(), 65);
        EXPECT_EQ(rows.WriteBufferCount(), 63);
        // The rows left behind still move about the list and leave it.
        rows.PutRow(rows.GetRow(260, false, 1, 0));
        EXPECT_EQ(open.Read(253), u"first/253");
        EXPECT_EQ(open.Read(363), u"second/363");
        rows.PutRow(held);
        rows.PutRow(alsoHeld);
        int32_t counter = 0;
        open.Navigator->Delete(open.Navigator->RowValues(), 252, counter);
        open.Manager->Commit(false);
        EXPECT_LE(rows.BufferCount(), 64);
        EXPECT_EQ(open.Insert(u"third", 1), 252);
        EXPECT_EQ(open.Read(250), u"first/250");
        rows.TrimBuffers(false);
    }
    TOpenTable open(env, *table, false);
    EXPECT_EQ(open.Rows()->RowCount(), 363);
    for (const int32_t number : {1, 236, 250, 251, 253, 300, 301, 363})
        EXPECT_EQ(open.Read(number), number <= 300 ? u"first/" + IntegerToStr(number) : u"second/" + IntegerToStr(number));
    EXPECT_EQ(open.Read(252), u"third/1");
}

TEST(HLVTableFile, WriteRunsOfAtMostOneMebibyte)
{
    TTempDir dir;
    TTableEnvironment env(dir.Path());
    auto table = std::make_unique<THLVBaseTable>();
    table->SetName(u"Big");
    table->SetInternalName(u"Big");
    hlvtest::AddRowIDColumn(table->Columns());
    // Five columns of 997 characters (at most 1024 each): 10,007 bytes, rounded up to 10,008.
    for (int32_t i = 1; i <= 5; ++i)
        hlvtest::AddColumn(table->Columns(), u"Text" + IntegerToStr(i), HLV_TYPE_CHAR, 997);
    table->Validate();
    ASSERT_EQ(table->RowsetRowSize(), 10008);
    // A row cache that holds the whole transaction (a larger one is written ahead as the cache fills).
    env.Engine.Settings().SetMinimumTableBufferSize(4 * 1048576);
    TOpenTable open(env, *table);
    THLVRowsetManager& rows = *open.Rows();
    open.Manager->StartTransaction();
    const String text(997, u'x');
    for (int32_t i = 0; i < 300; ++i) {
        std::unique_ptr<THLVRowsetRow> buffer = rows.CreateNewRow();
        THLVRowsetRowValues values(&rows, false);
        values.SetRow(buffer.get());
        values.Items(0)->SetAsInteger(rows.GetLastRowID());
        for (int32_t column = 1; column <= 5; ++column)
            values.Items(column)->SetAsString(text);
        int32_t number = 0, counter = 0;
        open.Navigator->Insert(rows.GetLastVersion(), values, number, counter);
    }
    EXPECT_EQ(rows.Writes(), 0); // nothing before the commit
    rows.ClearStatistics();
    open.Manager->Commit(false);
    // 300 rows of 10,008 bytes: runs of 104 rows (1,040,832 bytes), 104 and 92.
    EXPECT_EQ(rows.Writes(), 3);
    EXPECT_EQ(rows.BytesWritten(), 300 * 10008);
    EXPECT_EQ(FileBytes(dir.Native("Big.HLVTbl")).size(), 16384u + 300u * 10008u);
}

TEST(HLVTableFile, EncryptedRoundTrip)
{
    TTempDir dir;
    auto table = NewTable(u"Secret", true);
    table->SetEncrypted(true);
    const TBytes notes(3000, 0x5A);
    {
        TTableEnvironment env(dir.Path());
        TOpenTable open(env, *table);
        open.Insert(u"classified", 42, &notes);
    }
    // Neither the text nor the signature appears in the files.
    TTableEnvironment env(dir.Path());
    const TBytes rows = FileBytes(dir.Native("Secret.HLVTbl"));
    EXPECT_FALSE(Contains(rows, Utf16(u"classified")));
    const auto& signature = env.Engine.Settings().SignatureDigest().Data();
    EXPECT_FALSE(Contains(rows, TBytes(signature.begin(), signature.end())));
    EXPECT_FALSE(Contains(FileBytes(dir.Native("Secret.HLVBlb")), TBytes(64, 0x5A)));
    {
        TOpenTable open(env, *table, false);
        EXPECT_EQ(open.Read(1), u"classified/42");
        EXPECT_EQ(open.Navigator->RowValues().Items(3)->AsBytes(), notes);
    }
    // The header is checked both ways, and cipher text is never taken for a header.
    auto plain = NewTable(u"Secret", true);
    EXPECT_EQ(EngineErrorOf([&] { TOpenTable open(env, *plain, false); }),
              "100 There is an error in the metadata for the table Secret (The encryption status does not match "
              "the encryption status in the configuration or catalog)");
    TTableEnvironment other(dir.Path());
    other.Engine.Settings().SetEncryptionPassword(u"another password");
    EXPECT_EQ(EngineErrorOf([&] { TOpenTable open(other, *table, false); }).substr(0, 98),
              "100 There is an error in the metadata for the table Secret (The encryption password does not match");
    auto clear = NewTable(u"Clear", false);
    { TOpenTable open(env, *clear); }
    auto encryptedClear = NewTable(u"Clear", false);
    encryptedClear->SetEncrypted(true);
    EXPECT_EQ(EngineErrorOf([&] { TOpenTable open(env, *encryptedClear, false); }),
              "100 There is an error in the metadata for the table Clear (The encryption status does not match the "
              "encryption status in the configuration or catalog)");
}

TEST(HLVTableFile, HeaderOfAnotherEngine)
{
    TTempDir dir;
    auto table = NewTable(u"Foreign", false);
    {
        TTableEnvironment env(dir.Path());
        TOpenTable open(env, *table);
        open.Insert(u"one", 1);
    }
    auto signed_ = NewTable(u"Signed", false);
    {
        TTableEnvironment env(dir.Path());
        env.Engine.Settings().SetSignature(u"Another Engine");
        TOpenTable open(env, *signed_);
    }
    const std::string prefix = "100 There is an error in the metadata for the table ";
    // An engine of the other character set, and one that knows neither the file's signature nor its default.
    TTableEnvironment ansi(dir.Path());
    ansi.Engine.Settings().SetCharacterSet(0);
    auto ansiTable = NewTable(u"Foreign", false, 0);
    EXPECT_EQ(EngineErrorOf([&] { TOpenTable open(ansi, *ansiTable, false); }),
              prefix + "Foreign (The character set does not match the character set in use by the engine)");
    TTableEnvironment plain(dir.Path());
    EXPECT_EQ(EngineErrorOf([&] { TOpenTable open(plain, *signed_, false); }),
              prefix + "Signed (The signature does not match the default or current engine signature)");
    // An engine with its own signature still reads files of the default one.
    {
        TTableEnvironment renamed(dir.Path());
        renamed.Engine.Settings().SetSignature(u"Third Engine");
        TOpenTable open(renamed, *table, false);
        EXPECT_EQ(open.Read(1), u"one/1");
    }
    // A file cut inside its header.
    ASSERT_EQ(::truncate(dir.Native("Foreign.HLVTbl").c_str(), 16), 0);
    EXPECT_EQ(EngineErrorOf([&] { TOpenTable open(plain, *table, false); }),
              prefix + "Foreign (The file is shorter than the header of the table definition)");
}

TEST(HLVTableFile, FilesStopAtTheirSizeLimits)
{
    TTempDir dir;
    auto table = NewTable(u"Bounded", true);
    table->SetBlobBlockSize(512);
    // Room for two rows below the row-lock area and three BLOB blocks.
    THLVFaultOSFileManager files;
    files.SetPolicy(false, 16384 + 2 * int64_t{table->RowsetRowSize()}, 4096 + 3 * 512);
    files.Initialize();
    TTableEnvironment env(dir.Path(), &files);
    TOpenTable open(env, *table);
    open.Insert(u"one", 1);
    open.Insert(u"two", 2);
    const std::string full = "407 The table Bounded is full (";
    EXPECT_EQ(EngineErrorOf([&] { open.Insert(u"three", 3); }), full + dir.Native("Bounded.HLVTbl") + ")");
    // Nothing was appended; a deleted row is still reused.
    THLVRowsetManager& rows = *open.Rows();
    EXPECT_EQ(rows.LastNumber(), 2);
    EXPECT_EQ(rows.RowCount(), 2);
    open.Manager->Write(false);
    EXPECT_EQ(rows.FileStream()->Size(), 16384 + 2 * int64_t{table->RowsetRowSize()});
    int32_t counter = 0;
    open.Navigator->Delete(open.Navigator->RowValues(), 2, counter);
    EXPECT_EQ(open.Insert(u"again", 4), 2);

    // 495 + 503 + 503 bytes fill the three blocks; one more block passes the limit.
    THLVBlobManager& blobs = *open.Blobs();
    THLVMemoryStream value(-1);
    value.SetSize(1501);
    int32_t first = 0;
    blobs.WriteStream(1, first, value);
    EXPECT_EQ(blobs.LastNumber(), 3);
    value.SetSize(1);
    int32_t second = 0;
    EXPECT_EQ(EngineErrorOf([&] { blobs.WriteStream(2, second, value); }), full + dir.Native("Bounded.HLVBlb") + ")");
    EXPECT_EQ(blobs.LastNumber(), 3);
}

TEST(HLVTableFile, BackupAndRestoreSections)
{
    TTempDir dir;
    TTableEnvironment env(dir.Path());
    auto table = NewTable(u"Archive", false);
    auto copy = NewTable(u"Copy", false);
    TOpenTable open(env, *table);
    TOpenTable target(env, *copy);
    THLVFileStream& file = *open.Rows()->FileStream();
    TBytes pattern(100000);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<uint8_t>(i * 7 % 251);
    file.SetPosition(0);
    ASSERT_EQ(file.Write(pattern.data(), 100000), 100000);

    // 65,536 bytes, 34,464 bytes, then the terminator.
    THLVMemoryStream backup(-1);
    int64_t current = 0;
    EXPECT_TRUE(open.Rows()->Backup(backup, 100000, current, 0, false));
    EXPECT_EQ(current, 100000);
    ASSERT_EQ(backup.Size(), 4 + 65536 + 4 + 34464 + 4);
    const TBytes image(backup.Memory(), backup.Memory() + backup.Size());
    EXPECT_EQ(IntegerAt(image, 0), 65536);
    EXPECT_EQ(IntegerAt(image, 4 + 65536), 34464);
    EXPECT_EQ(IntegerAt(image, 4 + 65536 + 4 + 34464), 0);
    EXPECT_EQ(env.Session.Progress, (std::vector<int32_t>{65, 100}));

    // An empty section is the terminator alone.
    THLVMemoryStream empty(-1);
    EXPECT_TRUE(open.Rows()->Backup(empty, 0, current, 0, true));
    EXPECT_EQ(empty.Size(), 4);

    // Compressed chunks restore to the same bytes.
    THLVMemoryStream compressed(-1);
    current = 0;
    EXPECT_TRUE(open.Rows()->Backup(compressed, 100000, current, 6, false));
    EXPECT_LT(compressed.Size(), 100000);
    compressed.SetPosition(0);
    current = 0;
    EXPECT_TRUE(target.Rows()->Restore(compressed, 100000, current, 6));
    EXPECT_EQ(current, 100000);
    EXPECT_EQ(FileBytes(dir.Native("Copy.HLVTbl")), pattern);

    // The client stops the backup: the terminator still ends the section.
    env.Session.StopAt = 50;
    THLVMemoryStream stopped(-1);
    current = 0;
    EXPECT_FALSE(open.Rows()->Backup(stopped, 100000, current, 0, false));
    EXPECT_EQ(stopped.Size(), 4 + 65536 + 4);
    env.Session.StopAt = -1;

    // A chunk length the backup cannot hold is refused before anything is allocated.
    THLVMemoryStream damaged(-1);
    damaged.WriteInteger(INT32_MAX);
    damaged.WriteInteger(0);
    damaged.SetPosition(0);
    current = 0;
    EXPECT_EQ(EngineErrorOf([&] { target.Rows()->Restore(damaged, 100, current, 0); }),
              "1301 Error restoring the database TestDB (Error reading the file " +
                  dir.Native("Copy.HLVTbl") + " from the backup)");
}

TEST(HLVTableFile, BackupCopiesAndRenames)
{
    TTempDir dir;
    TTableEnvironment env(dir.Path());
    auto table = NewTable(u"Moved", false);
    {
        TOpenTable open(env, *table);
        open.Insert(u"original", 1);
        // A copy of the open file, then a change, then the copy restored into the open file.
        open.Rows()->CreateBackupCopy(false);
        EXPECT_EQ(FileBytes(dir.Native("Moved.HLVTbl.Old")), FileBytes(dir.Native("Moved.HLVTbl")));
        open.Insert(u"later", 2);
        open.Rows()->RestoreBackupCopy(false);
        open.Rows()->DropBackupCopy();
        EXPECT_FALSE(FileExists(UTF8ToString(dir.Native("Moved.HLVTbl.Old"))));
    }
    THLVTableManager manager(env.Database.get(), table.get());
    manager.CreateFileManagers();
    THLVRowsetManager& rows = *manager.GetRowsetManager();
    // On the closed file: backup copy by renaming, a new name, and dropping.
    rows.CreateBackupCopy(true);
    EXPECT_FALSE(FileExists(UTF8ToString(dir.Native("Moved.HLVTbl"))));
    rows.RestoreBackupCopy(true);
    rows.Rename(u"Renamed");
    EXPECT_TRUE(FileExists(UTF8ToString(dir.Native("Renamed.HLVTbl"))));
    EXPECT_EQ(rows.FileName(), u"Renamed.HLVTbl");
    table->SetInternalName(u"Renamed");
    {
        TOpenTable open(env, *table, false);
        EXPECT_EQ(open.Rows()->RowCount(), 1);
        EXPECT_EQ(open.Read(1), u"original/1");
    }
    rows.Drop();
    EXPECT_FALSE(FileExists(UTF8ToString(dir.Native("Renamed.HLVTbl"))));
}

TEST(HLVTableFile, HeaderVerificationAndRepair)
{
    TTempDir dir;
    auto table = NewTable(u"Parts", false);
    {
        TTableEnvironment env(dir.Path());
        TOpenTable open(env, *table);
        for (int32_t i = 1; i <= 3; ++i)
            open.Insert(u"part", i);
    }
    const size_t length = 16384 + 3 * static_cast<size_t>(table->RowsetRowSize());
    ASSERT_EQ(FileBytes(dir.Native("Parts.HLVTbl")).size(), length);
    {
        std::ofstream out(dir.Native("Parts.HLVTbl"), std::ios::binary | std::ios::app);
        out.write("partial", 7);
    }
    TTableEnvironment env(dir.Path());
    // A length that is not the header region and whole rows does not fit the definition.
    EXPECT_EQ(EngineErrorOf([&] { TOpenTable open(env, *table, false); }),
              "100 There is an error in the metadata for the table Parts (The file length does not match the table "
              "definition)");
    table->StartRepair();
    TOpenTable open(env, *table, false);
    bool found = false;
    EXPECT_TRUE(open.Rows()->VerifyHeader(found, false));
    EXPECT_TRUE(found);
    EXPECT_EQ(env.Session.Logs.back(), u"Verification error for the Parts table file " +
                                           UTF8ToString(dir.Native("Parts.HLVTbl")) +
                                           u" (Invalid row boundary detected) - Not Fixed");
    EXPECT_TRUE(open.Rows()->Verify(found, true));
    EXPECT_EQ(FileBytes(dir.Native("Parts.HLVTbl")).size(), length);
    table->EndRepair();
    found = false;
    EXPECT_TRUE(open.Rows()->Verify(found, false));
    EXPECT_FALSE(found);
}

} // namespace hlv

