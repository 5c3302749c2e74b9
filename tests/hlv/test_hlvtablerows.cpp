// Row changes through the table manager (index keys, primary and unique keys, required and identity columns, index
// builds with duplicate removal, row access by index) and row locks with the check of cached rows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "hlv/common/hlvfaultfilemgr.h"
#include "hlv/storage/hlvindexmgr.h"
#include "hlv/storage/hlvindexnav.h"
#include "hlv/storage/hlvtablefile.h"
#include "tests/hlv/hlvindextest.h"
#include "tests/hlv/hlvstoragetest.h"
#include "tests/hlv/hlvtabletest.h"

using namespace hlv;
using namespace hlvtest;

namespace {

THLVIndex* AddSingleColumnIndex(THLVBaseTable& ATable, const String& AName, int32_t AType, int32_t APosition,
                                bool ADescending = false)
{
    auto* index = new THLVIndex();
    index->SetName(AName);
    index->SetIndexType(AType);
    ATable.Indexes().Add(index);
    auto* column = new THLVIndexColumn();
    index->IndexColumns().Add(column);
    column->SetSourceColumn(ATable.Columns().GetColumn(APosition));
    column->SetDescending(ADescending);
    return index;
}

// "Parts": __RowID, Code INTEGER NOT NULL, Name VARCHAR(12), Serial INTEGER identity. Indexes (the first
// AIndexes of): 0 primary key (Code), 1 unique (Name), 2 plain (Serial descending).
std::unique_ptr<THLVBaseTable> NewPartsTable(int32_t AIndexes = 3)
{
    auto table = std::make_unique<THLVBaseTable>();
    table->SetName(u"Parts");
    table->SetInternalName(u"Parts");
    table->Columns().SetCatalogCharacterSet(HLV_CHARSET_UNICODE);
    AddRowIDColumn(table->Columns());
    AddColumn(table->Columns(), u"Code", HLV_TYPE_INTEGER)->SetRequired(true);
    AddColumn(table->Columns(), u"Name", HLV_TYPE_CHAR, 12);
    AddColumn(table->Columns(), u"Serial", HLV_TYPE_INTEGER)->SetIdentity(true);
    table->SetIndexPageSize(512);
    table->SetCheckSum(0x5EED5EED);
    table->LayOutRows();
    if (AIndexes > 0)
        AddSingleColumnIndex(*table, u"PartsKey", HLV_INDEX_PRIMARY_KEY, 1);
    if (AIndexes > 1)
        AddSingleColumnIndex(*table, u"PartsName", HLV_INDEX_UNIQUE, 2);
    if (AIndexes > 2)
        AddSingleColumnIndex(*table, u"PartsSerial", HLV_INDEX_PLAIN, 3, true);
    return table;
}

// A manager that checks no key before a change: a duplicate primary key then fails in the index, after the row
// went into the row file (a failure part-way through a row change).
class TSkipChecksManager : public TTestTableManager {
public:
    using TTestTableManager::TTestTableManager;
    void CheckConstraints(THLVRowValues&, int32_t, int32_t, bool) override {}
};

// One session's open Parts table with row values for changes.
struct TParts {
    TParts(TTableEnvironment& AEnvironment, THLVBaseTable& ATable, bool ACreate = true, bool ASkipChecks = false)
    {
        AEnvironment.Engine.Settings().SetCharacterSet(HLV_CHARSET_UNICODE);
        if (ASkipChecks)
            Manager = std::make_unique<TSkipChecksManager>(AEnvironment.Database.get(), &ATable);
        else
            Manager = std::make_unique<TTestTableManager>(AEnvironment.Database.get(), &ATable);
        Manager->CreateFileManagers();
        if (ACreate)
            Manager->CreateAndOpenFiles();
        else
            Manager->OpenFiles();
        Manager->CreateNavigators();
        Row = Rows()->CreateNewRow();
        Values = std::make_unique<THLVRowsetRowValues>(Rows(), false);
        Values->SetRow(Row.get());
    }

    THLVRowsetManager* Rows() { return Manager->GetRowsetManager(); }

    // Inserts (Code, Name); NULLs where not given. Answers the row number.
    int32_t Insert(std::optional<int32_t> ACode, std::optional<String> AName)
    {
        Values->Clear();
        if (ACode)
            Values->Items(1)->SetAsInteger(*ACode);
        if (AName)
            Values->Items(2)->SetAsString(*AName);
        int32_t number = 0, version = 0, counter = 0;
        Manager->InsertRow(*Values, number, version, counter, false);
        return number;
    }

    // The stored row ARowNumber under the navigator, its values copied for a change.
    THLVRowsetRowValues& Load(int32_t ARowNumber)
    {
        bool changes = false;
        Manager->RowsetNavigator()->GotoNumber(ARowNumber, 0, changes);
        Row->Assign(*Manager->RowsetNavigator()->Row());
        Values->SetRow(Row.get());
        return *Values;
    }

    void Update(int32_t ARowNumber, std::optional<int32_t> ACode, std::optional<String> AName)
    {
        THLVRowsetRowValues& values = Load(ARowNumber);
        if (ACode)
            values.Items(1)->SetAsInteger(*ACode);
        if (AName)
            values.Items(2)->SetAsString(*AName);
        int32_t counter = Row->UpdateCounter();
        Manager->UpdateRow(values, ARowNumber, Row->Version(), counter);
    }

    void Delete(int32_t ARowNumber)
    {
        THLVRowsetRowValues& values = Load(ARowNumber);
        int32_t counter = Row->UpdateCounter();
        Manager->DeleteRow(values, ARowNumber, Row->Version(), counter);
    }

    // "code/name" of every row in the order of index N.
    std::vector<std::string> InIndexOrder(int32_t AIndexNumber)
    {
        std::vector<std::string> result;
        auto row = Rows()->CreateNewRow();
        THLVRowsetRowValues values(Rows(), false);
        for (bool more = Manager->FirstIndexRow(*row, AIndexNumber); more;
             more = Manager->NextIndexRow(*row, AIndexNumber)) {
            values.SetRow(row.get());
            result.push_back(StringToUTF8(values.Items(1)->AsString() + u"/" + values.Items(2)->AsString()));
        }
        return result;
    }

    void ExpectIndexesVerify()
    {
        for (int32_t n = 0; n < Manager->Table()->Indexes().Count(); ++n)
            CheckTreeInvariants(*Manager->GetIndexManager(), n);
        Manager->ForEachFile([](THLVTableFileManager& AFile) {
            bool found = false;
            EXPECT_TRUE(AFile.Verify(found, false));
            EXPECT_FALSE(found) << StringToUTF8(AFile.FullFileName());
        });
    }

    std::unique_ptr<TTestTableManager> Manager;
    std::unique_ptr<THLVRowsetRow> Row;
    std::unique_ptr<THLVRowsetRowValues> Values;
};

} // namespace

TEST(HLVTableRows, KeysAreKeptAndEnforced)
{
    TTempDir dir;
    TTableEnvironment env(dir.Path());
    auto table = NewPartsTable();
    TParts parts(env, *table);
    EXPECT_EQ(parts.Insert(30, u"bolt"), 1);
    EXPECT_EQ(parts.Insert(10, u"nut"), 2);
    EXPECT_EQ(parts.Insert(20, std::nullopt), 3);
    EXPECT_EQ(parts.Insert(40, std::nullopt), 4); // an all-NULL unique key is never a duplicate
    EXPECT_EQ(parts.InIndexOrder(0), (std::vector<std::string>{"10/nut", "20/", "30/bolt", "40/"}));
    // Identity values 1..4; index 2 runs by Serial descending.
    EXPECT_EQ(parts.InIndexOrder(2), (std::vector<std::string>{"40/", "20/", "10/nut", "30/bolt"}));

    const struct {
        std::optional<int32_t> Code;
        std::optional<String> Name;
        const char* Error;
    } refused[] = {
        {10, u"washer", "1004 The primary key constraint PartsKey for the table Parts has been violated (Duplicate key 10 found)"},
        {50, u"nut", "1004 The unique constraint PartsName for the table Parts has been violated (Duplicate key nut found)"},
        {std::nullopt, u"gear", "1004 The column Code in the table Parts cannot be NULL"},
    };
    for (const auto& item : refused)
        EXPECT_EQ(EngineErrorOf([&] { parts.Insert(item.Code, item.Name); }), item.Error);

    // Updates move only the changed keys; a change to a duplicate is refused and leaves the row alone.
    parts.Update(1, std::nullopt, u"screw");
    EXPECT_EQ(EngineErrorOf([&] { parts.Update(2, 30, std::nullopt); }),
              "1004 The primary key constraint PartsKey for the table Parts has been violated (Duplicate key 30 "
              "found)");
    parts.Update(2, 15, std::nullopt);
    parts.Delete(3);
    EXPECT_EQ(parts.InIndexOrder(0), (std::vector<std::string>{"15/nut", "30/screw", "40/"}));
    EXPECT_EQ(parts.InIndexOrder(1), (std::vector<std::string>{"40/", "15/nut", "30/screw"}));

    auto row = parts.Rows()->CreateNewRow();
    THLVRowsetRowValues probe(parts.Rows(), false);
    probe.SetRow(row.get());
    probe.Items(2)->SetAsString(u"screw");
    EXPECT_TRUE(parts.Manager->FindIndexRow(*row, probe, true, 1));
    EXPECT_EQ(probe.Items(1)->AsInteger(), 30);
    probe.Items(2)->SetAsString(u"bolt");
    EXPECT_FALSE(parts.Manager->FindIndexRow(*row, probe, false, 1));
    parts.ExpectIndexesVerify();

    // Another session sees every change, and the files verify.
    TTableEnvironment other(dir.Path());
    auto table2 = NewPartsTable();
    TParts reader(other, *table2, false);
    EXPECT_EQ(reader.Rows()->RowCount(), 3);
    EXPECT_EQ(reader.InIndexOrder(0), (std::vector<std::string>{"15/nut", "30/screw", "40/"}));
    reader.ExpectIndexesVerify();
}

TEST(HLVTableRows, TransactionsAndBatchesCommitRowsWithTheirKeys)
{
    TTempDir dir;
    TTableEnvironment env(dir.Path());
    auto table = NewPartsTable();
    TParts parts(env, *table);
    parts.Insert(1, u"a");
    THLVTableManagers list;
    list.Add(parts.Manager.get());
    list.StartTransaction();
    parts.Insert(2, u"b");
    EXPECT_EQ(EngineErrorOf([&] { parts.Insert(2, u"c"); }).substr(0, 4), "1004"); // refused before any change
    parts.Insert(3, u"c");
    list.Rollback();
    EXPECT_EQ(parts.InIndexOrder(0), (std::vector<std::string>{"1/a"}));
    list.StartTransaction();
    parts.Insert(2, u"b");
    list.Commit(false);
    parts.Manager->BeginBatchUpdate();
    parts.Insert(3, u"c");
    parts.Insert(4, u"d");
    parts.Manager->EndBatchUpdate();

    TTableEnvironment other(dir.Path());
    auto table2 = NewPartsTable();
    TParts reader(other, *table2, false);
    EXPECT_EQ(reader.InIndexOrder(1), (std::vector<std::string>{"1/a", "2/b", "3/c", "4/d"}));
    reader.ExpectIndexesVerify();
}

// A transaction that appends more rows than the row cache holds writes them ahead of its commit and reuses their
// buffers: its cache stays at its limit, readers see nothing before the commit, a written row reads back inside
// the transaction, a rollback cuts the file back, and the commit leaves every row in place. A failing early write
// fails the insert that caused it, and the rollback leaves the table as it was.
TEST(HLVTableRows, ALongTransactionsAppendedRowsAreWrittenAheadOfItsCommit)
{
    TTempDir dir{TTempDir::TInMemory()};
    THLVFaultOSFileManager files;
    files.Initialize();
    TTableEnvironment env(dir.Path(), &files);
    // A row cache of a few dozen rows.
    env.Engine.Settings().SetMinimumTableBufferSize(0);
    auto table = NewPartsTable();
    table->SetMaxRowBufferSize(4096);
    TParts parts(env, *table);
    parts.Insert(1, u"first");
    TTableEnvironment other(dir.Path(), &files);
    auto table2 = NewPartsTable();
    TParts reader(other, *table2, false);
    const auto rowsSeen = [&] {
        reader.Manager->CheckForChanges(false);
        return reader.Rows()->RowCount();
    };
    THLVRowsetManager& rows = *parts.Rows();
    const int64_t committedLength = rows.FileStream()->Size();
    const int32_t count = rows.CacheLimit() * 4 + 10;
    const auto name = [](int32_t ACode) { return u"n" + IntegerToStr(ACode); };
    THLVTableManagers list;
    list.Add(parts.Manager.get());

    for (int round = 0; round < 2; ++round) {
        list.StartTransaction();
        for (int32_t code = 2; code <= count; ++code) {
            parts.Insert(code, name(code));
            ASSERT_LE(rows.BufferCount(), rows.CacheLimit() + rows.MaxReadAheadBufferCount() + 1) << code;
        }
        EXPECT_GT(rows.FileStream()->Size(), committedLength);
        EXPECT_EQ(rowsSeen(), 1);
        // Row 2 went to the file long ago, and its buffer to later rows.
        EXPECT_EQ(parts.Load(2).Items(2)->AsString(), u"n2");
        // The commit's journal carries no sums of what it writes: the rows written ahead are covered by none.
        std::vector<std::pair<int64_t, int64_t>> ranges;
        std::vector<uint32_t> sums;
        rows.GetPendingWriteRanges(ranges, &sums);
        EXPECT_TRUE(sums.empty());
        if (round == 0) {
            list.Rollback();
            EXPECT_EQ(rows.FileStream()->Size(), committedLength);
            EXPECT_EQ(parts.InIndexOrder(0), (std::vector<std::string>{"1/first"}));
        } else
            list.Commit(false);
    }
    EXPECT_EQ(rowsSeen(), count);
    const std::vector<std::string> inOrder = reader.InIndexOrder(0);
    ASSERT_EQ(inOrder.size(), static_cast<size_t>(count));
    EXPECT_EQ(inOrder[1], "2/n2");
    EXPECT_EQ(inOrder.back(), StringToUTF8(IntegerToStr(count) + u"/" + name(count)));
    reader.ExpectIndexesVerify();

    // The early write fails: the insert that needed it fails; the rollback leaves the table as it was.
    const int64_t length = rows.FileStream()->Size();
    list.StartTransaction();
    files.Injector().SetFileFilter(u".HLVTbl");
    files.Injector().Arm(fkFailWrite, 1, false);
    std::string failure = "no error";
    for (int32_t code = count + 1; code <= count * 2 && failure == "no error"; ++code)
        failure = EngineErrorOf([&] { parts.Insert(code, name(code)); });
    files.Injector().Disarm();
    files.Injector().SetFileFilter(u"");
    EXPECT_EQ(failure.substr(0, 4), "601 ");
    list.Rollback();
    EXPECT_EQ(rows.FileStream()->Size(), length);
    EXPECT_EQ(rowsSeen(), count);
    EXPECT_EQ(parts.InIndexOrder(0).size(), static_cast<size_t>(count));
    parts.Insert(count + 1, u"after");
    EXPECT_EQ(rowsSeen(), count + 1);
    parts.ExpectIndexesVerify();
    reader.ExpectIndexesVerify();

    // A transaction that died after writing ahead leaves whole rows past the header's count: a verification finds
    // nothing, a repair cuts them off instead of taking them in as rows.
    const int64_t whole = rows.FileStream()->Size();
    rows.FileStream()->SetSize(whole + 3 * rows.BufferSize());
    bool found = false;
    EXPECT_TRUE(rows.Verify(found, false));
    EXPECT_FALSE(found);
    EXPECT_EQ(rows.FileStream()->Size(), whole + 3 * rows.BufferSize());
    EXPECT_TRUE(rows.Verify(found, true));
    EXPECT_FALSE(found);
    EXPECT_EQ(rows.FileStream()->Size(), whole);
    EXPECT_EQ(rows.RowCount(), count + 1);
}

// A writer killed while its transaction writes rows ahead leaves them past the header's count: the table opens with
// its committed rows alone, verification finds nothing, and the next transaction appends over them.
TEST(HLVTableRows, AWriterKilledWhileWritingAheadLeavesTheCommittedRows)
{
    TTempDir dir;
    const auto open = [&](TTableEnvironment& AEnvironment, std::unique_ptr<THLVBaseTable>& ATable, bool ACreate) {
        AEnvironment.Engine.Settings().SetMinimumTableBufferSize(0);
        ATable = NewPartsTable();
        ATable->SetMaxRowBufferSize(4096);
        return std::make_unique<TParts>(AEnvironment, *ATable, ACreate);
    };
    int64_t committedLength = 0;
    {
        TTableEnvironment env(dir.Path());
        std::unique_ptr<THLVBaseTable> table;
        auto parts = open(env, table, true);
        parts->Insert(1, u"first");
        committedLength = parts->Rows()->FileStream()->Size();
    }
    const pid_t child = ForkChild([&] {
        THLVFaultOSFileManager files;
        files.Initialize();
        TTableEnvironment env(dir.Path(), &files);
        std::unique_ptr<THLVBaseTable> table;
        auto parts = open(env, table, false);
        THLVTableManagers list;
        list.Add(parts->Manager.get());
        list.StartTransaction();
        files.Injector().SetFileFilter(u".HLVTbl");
        files.Injector().Arm(fkExitAfterWrite, 2);
        for (int32_t code = 2; code < 100000; ++code)
            parts->Insert(code, u"lost" + IntegerToStr(code));
        return 0;
    });
    ASSERT_EQ(WaitChild(child), THLVFaultInjector::ExitAfterWriteCode);

    TTableEnvironment env(dir.Path());
    std::unique_ptr<THLVBaseTable> table;
    auto parts = open(env, table, false);
    THLVRowsetManager& rows = *parts->Rows();
    EXPECT_GT(rows.FileStream()->Size(), committedLength);
    EXPECT_EQ(rows.RowCount(), 1);
    EXPECT_EQ(parts->InIndexOrder(0), (std::vector<std::string>{"1/first"}));
    parts->ExpectIndexesVerify();
    THLVTableManagers list;
    list.Add(parts->Manager.get());
    list.StartTransaction();
    for (int32_t code = 2; code <= 10; ++code)
        parts->Insert(code, u"kept" + IntegerToStr(code));
    list.Commit(false);
    TTableEnvironment other(dir.Path());
    std::unique_ptr<THLVBaseTable> table2;
    auto reader = open(other, table2, false);
    EXPECT_EQ(reader->Rows()->RowCount(), 10);
    EXPECT_EQ(reader->InIndexOrder(0).back(), "10/kept10");
    reader->ExpectIndexesVerify();
}

// A row change whose file writes fail (each write of it in turn) leaves nothing of itself, and the next change
// goes in normally.
TEST(HLVTableRows, FailedRowChangesLeaveNothingHalfDone)
{
    TTempDir dir{TTempDir::TInMemory()};
    THLVFaultOSFileManager files;
    files.Initialize();
    TTableEnvironment env(dir.Path(), &files);
    auto table = NewPartsTable();
    TParts parts(env, *table);
    parts.Insert(1, u"a");
    for (int64_t n = 1; n <= 12; ++n) {
        files.Injector().Arm(fkFailWrite, n);
        try {
            parts.Insert(100 + static_cast<int32_t>(n), u"x" + IntegerToStr(n));
        } catch (const std::exception&) {
        }
        files.Injector().Disarm();
    }
    parts.Insert(2, u"b");
    parts.ExpectIndexesVerify();
    TTableEnvironment other(dir.Path());
    auto table2 = NewPartsTable();
    TParts reader(other, *table2, false);
    EXPECT_EQ(reader.Rows()->RowCount(), parts.Rows()->RowCount());
    EXPECT_EQ(reader.InIndexOrder(0).size(), static_cast<size_t>(reader.Rows()->RowCount()));
    reader.ExpectIndexesVerify();

}

// A row change that fails after its first file change: outside a transaction nothing of it stays; inside one the
// commit refuses, rolls the transaction back and the table goes on.
TEST(HLVTableRows, RowChangeFailingPartWayNeverReachesTheDisk)
{
    TTempDir dir;
    TTableEnvironment env(dir.Path());
    auto table = NewPartsTable();
    TParts parts(env, *table, true, true);
    parts.Insert(1, u"a");
    EXPECT_EQ(EngineErrorOf([&] { parts.Insert(1, u"b"); }).substr(0, 3), "601");
    EXPECT_EQ(parts.Rows()->RowCount(), 1);
    parts.Insert(2, u"b");

    THLVTableManagers list;
    list.Add(parts.Manager.get());
    list.StartTransaction();
    parts.Insert(3, u"c");
    EXPECT_EQ(EngineErrorOf([&] { parts.Insert(3, u"d"); }).substr(0, 3), "601");
    EXPECT_EQ(EngineErrorOf([&] { list.Commit(false); }),
              "100 There is an error in the metadata for the table Parts (A row change failed part-way, so the "
              "transaction was rolled back)");
    EXPECT_EQ(parts.InIndexOrder(0), (std::vector<std::string>{"1/a", "2/b"}));
    parts.Manager->BeginBatchUpdate();
    parts.Insert(4, u"d");
    EXPECT_EQ(EngineErrorOf([&] { parts.Insert(4, u"e"); }).substr(0, 3), "601");
    EXPECT_EQ(EngineErrorOf([&] { parts.Manager->EndBatchUpdate(); }).substr(0, 3), "100");
    parts.Insert(5, u"e");
    parts.ExpectIndexesVerify();

    TTableEnvironment other(dir.Path());
    auto table2 = NewPartsTable();
    TParts reader(other, *table2, false);
    EXPECT_EQ(reader.InIndexOrder(0), (std::vector<std::string>{"1/a", "2/b", "5/e"}));
    reader.ExpectIndexesVerify();
}

// Ascending keys go to the end of the rightmost leaves that the uniqueness checks keep in use for the row's
// inserts: a row refused by a later check gives the kept leaves back, outside and inside a transaction, and the rows
// after it still land in order.
TEST(HLVTableRows, RefusedAppendsGiveBackTheLeavesTheirChecksKept)
{
    TTempDir dir;
    TTableEnvironment env(dir.Path());
    auto table = NewPartsTable();
    TParts parts(env, *table);
    THLVIndexManager& indexes = *parts.Manager->GetIndexManager();
    const auto name = [](int32_t ACode) {
        const String digits = IntegerToStr(ACode);
        return u"n" + String(4 - digits.size(), u'0') + digits;
    };
    std::vector<std::string> expected;
    THLVTableManagers list;
    list.Add(parts.Manager.get());
    for (int32_t code = 1; code <= 400; ++code) {
        if (code == 41)
            list.StartTransaction();
        parts.Insert(code, name(code));
        expected.push_back(std::to_string(code) + "/" + StringToUTF8(name(code)));
        if (code % 40 == 0) {
            // The next code passes its check (its leaf kept), the name repeats the last one.
            EXPECT_EQ(EngineErrorOf([&] { parts.Insert(code + 1, name(code)); }).substr(0, 4), "1004");
            EXPECT_EQ(hlvtest::BuffersInUse(indexes), 0) << code;
            // The code repeats: refused by the first check.
            EXPECT_EQ(EngineErrorOf([&] { parts.Insert(code, name(code + 1)); }).substr(0, 4), "1004");
        }
        ASSERT_EQ(hlvtest::BuffersInUse(indexes), 0) << code;
    }
    list.Commit(false);
    EXPECT_EQ(parts.InIndexOrder(0), expected);
    EXPECT_EQ(parts.InIndexOrder(1), expected);
    parts.ExpectIndexesVerify();

    TTableEnvironment other(dir.Path());
    auto table2 = NewPartsTable();
    TParts reader(other, *table2, false);
    EXPECT_EQ(reader.InIndexOrder(0), expected);
    reader.ExpectIndexesVerify();
}

TEST(HLVTableRows, CreateIndexRemovesDuplicatesOrPutsTheIndexFileBack)
{
    TTempDir dir;
    TTableEnvironment env(dir.Path());
    auto table = NewPartsTable(1); // the names repeat
    TParts parts(env, *table);
    parts.Insert(1, u"same");
    parts.Insert(2, u"other");
    parts.Insert(3, u"same");
    parts.Insert(4, std::nullopt);
    parts.Insert(5, std::nullopt);
    AddSingleColumnIndex(*table, u"PartsName", HLV_INDEX_UNIQUE, 2);

    EXPECT_EQ(EngineErrorOf([&] { parts.Manager->CreateIndex(1, false); }),
              "1004 The unique constraint PartsName for the table Parts has been violated (Duplicate key same found)");
    // The caller takes the index out of the definition again: the index file is the one before.
    std::unique_ptr<THLVIndex> removed(table->Indexes().GetIndex(1));
    table->Indexes().Remove(removed.get());
    parts.Manager->ReloadFiles();
    EXPECT_EQ(parts.Rows()->RowCount(), 5);
    EXPECT_EQ(parts.InIndexOrder(0).size(), 5u);
    parts.ExpectIndexesVerify();

    AddSingleColumnIndex(*table, u"PartsName", HLV_INDEX_UNIQUE, 2);
    EXPECT_TRUE(parts.Manager->CreateIndex(1, false, true));
    parts.Manager->DropIndexBackupCopy();
    EXPECT_TRUE(parts.Manager->IndexBuildDeletedRows());
    EXPECT_EQ(parts.Rows()->RowCount(), 4);
    EXPECT_EQ(parts.InIndexOrder(1), (std::vector<std::string>{"4/", "5/", "2/other", "1/same"}));
    parts.ExpectIndexesVerify();
}

// ---- Row locks ------------------------------------------------------------------------------------------------------

namespace {

// Sessions A and B on one Parts table; B tries a busy row once.
struct TTwoSessions {
    TTwoSessions()
    {
        envB.Session.SetRowLockRetries(0);
        envB.Session.SetRowLockWait(1);
    }
    TTempDir dir;
    TTableEnvironment envA{dir.Path()};
    TTableEnvironment envB{dir.Path()};
    std::unique_ptr<THLVBaseTable> tableA = NewPartsTable();
    std::unique_ptr<THLVBaseTable> tableB = NewPartsTable();
    TParts a{envA, *tableA};
    TParts b{envB, *tableB, false};
};

} // namespace

TEST(HLVTableRowLocks, LocksAndCachedRowChecks)
{
    TTwoSessions sessions;
    TParts& a = sessions.a;
    TParts& b = sessions.b;
    TTableEnvironment& envA = sessions.envA;
    a.Insert(1, u"one");
    a.Insert(2, u"two");
    b.Manager->CheckForChanges(false);

    THLVBaseObject cursorA, otherCursorA, cursorB;
    THLVRowsetRow& row = *a.Row;
    a.Load(1);
    const int32_t rowID = a.Values->Items(0)->AsInteger();
    const int32_t version = row.Version();
    const int32_t updates = row.UpdateCounter();
    EXPECT_TRUE(a.Manager->LockAndRefresh(&cursorA, 1, version, updates, rowID, false, false, false));
    EXPECT_FALSE(a.Manager->LockAndRefresh(&cursorA, 1, version, updates, rowID, false, false, false));
    EXPECT_EQ(EngineErrorOf([&] { a.Manager->LockAndRefresh(&otherCursorA, 1, version, updates, rowID, false, false, false); }),
              "1005 Cannot lock the row in the table Parts");
    EXPECT_EQ(EngineErrorOf([&] { b.Manager->LockAndRefresh(&cursorB, 1, version, updates, rowID, false, false, false); }),
              "1005 Cannot lock the row in the table Parts");
    a.Manager->Unlock(1);
    EXPECT_EQ(EngineErrorOf([&] { a.Manager->Unlock(1); }), "1006 Cannot unlock the row in the table Parts");
    EXPECT_TRUE(b.Manager->LockAndRefresh(&cursorB, 1, version, updates, rowID, false, false, false));
    b.Manager->UnlockAll(&cursorB);
    EXPECT_FALSE(b.Manager->IsRowLocked(1, true));

    // Another session changes row 1: seen only when changes are detected (or the check is forced).
    b.Update(1, std::nullopt, u"uno");
    EXPECT_EQ(EngineErrorOf([&] { a.Manager->Refresh(1, version, updates, rowID, false, false); }), "no error");
    EXPECT_EQ(EngineErrorOf([&] { a.Manager->Refresh(1, version, updates, rowID, false, true); }),
              "1008 The row has been modified since last cached for the table Parts");
    envA.Session.SetDetectRowChanges(true);
    EXPECT_EQ(EngineErrorOf([&] { a.Manager->Refresh(1, version, updates, rowID, true, false); }), "no error");
    EXPECT_EQ(EngineErrorOf([&] { a.Manager->LockAndRefresh(&cursorA, 1, version, updates, rowID, false, false, false); }),
              "1008 The row has been modified since last cached for the table Parts");
    EXPECT_FALSE(a.Manager->IsRowLocked(1, true)); // unlocked before the error
    // Deleted, then its slot reused by another row.
    b.Delete(1);
    EXPECT_EQ(EngineErrorOf([&] { a.Manager->Refresh(1, version, updates, rowID, false, false); }),
              "1007 The row has been deleted since last cached for the table Parts");
    EXPECT_EQ(b.Insert(3, u"three"), 1);
    EXPECT_EQ(EngineErrorOf([&] { a.Manager->Refresh(1, version, updates, rowID, false, false); }),
              "1012 The row has been corrupted since last cached for the table Parts");
    EXPECT_EQ(EngineErrorOf([&] { a.Manager->CheckLockVisibility(2, 1); }),
              "1010 The row is no longer visible in the table Parts");
}

TEST(HLVTableRowLocks, TransactionsKeepRowLocksUntilTheirEnd)
{
    TTwoSessions sessions;
    TParts& a = sessions.a;
    TParts& b = sessions.b;
    a.Insert(1, u"one");
    THLVBaseObject cursorA, cursorA2, cursorB;
    THLVTableManagers list;
    list.Add(a.Manager.get());
    list.StartTransaction();
    EXPECT_TRUE(a.Manager->LockRowInternal(&cursorA, 1, true));
    EXPECT_TRUE(a.Manager->UnlockRowInternal(1));
    EXPECT_TRUE(a.Manager->IsRowLocked(1, true));
    EXPECT_FALSE(a.Manager->IsRowLocked(1, false));
    a.Manager->UnlockAll(&cursorA); // an owner's release does nothing inside a transaction
    EXPECT_FALSE(b.Manager->LockRowInternal(&cursorB, 1, false));
    // Taken over by another owner of the same manager without touching the file.
    EXPECT_TRUE(a.Manager->LockRowInternal(&cursorA2, 1, false));
    EXPECT_TRUE(a.Manager->IsRowLocked(1, false));
    // A row inserted in the transaction stays locked too.
    const int32_t inserted = a.Insert(2, u"two");
    EXPECT_TRUE(a.Manager->IsRowLocked(inserted, true));
    EXPECT_FALSE(b.Manager->LockRowInternal(&cursorB, inserted, false));
    list.Commit(false);
    EXPECT_FALSE(a.Manager->IsRowLocked(inserted, true));
    EXPECT_TRUE(b.Manager->LockRowInternal(&cursorB, inserted, false));
    b.Manager->UnlockAll(nullptr);
}

// Whether another process would find a row's byte of the table's row file held: a probe through an open file
// description of its own.
class TRowByteProbe {
public:
    explicit TRowByteProbe(TParts& AParts)
        : FFile(::open(StringToUTF8(AParts.Rows()->FullFileName()).c_str(), O_RDWR)),
          FRowBytes(AParts.Rows()->FileManager()->MaximumLockedFileSize())
    {
    }
    ~TRowByteProbe()
    {
        if (FFile >= 0)
            ::close(FFile);
    }
    TRowByteProbe(const TRowByteProbe&) = delete;
    TRowByteProbe& operator=(const TRowByteProbe&) = delete;
    int File() const { return FFile; }
    bool operator()(int32_t ARow) const
    {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = FRowBytes + ARow;
        lock.l_len = 1;
        EXPECT_EQ(::fcntl(FFile, F_OFD_GETLK, &lock), 0);
        return lock.l_type != F_UNLCK;
    }

private:
    int FFile;
    int64_t FRowBytes;
};

// A transaction with a few hundred row locks on one table holds the rows between them too, so that the system keeps
// a few ranges for it instead of one lock a row (each lock walks that list). Other processes meet every row it
// locked held until its end; a row that stays locked past the end keeps its byte alone. A transaction with fewer
// row locks holds those rows alone.
TEST(HLVTableRowLocks, ManyRowLocksOfATransactionBecomeRangesThatGoBackAtItsEnd)
{
    TTwoSessions sessions;
    TParts& a = sessions.a;
    TParts& b = sessions.b;
    const std::string rowFile = StringToUTF8(a.Rows()->FullFileName());
    const TRowByteProbe held(a);
    ASSERT_GE(held.File(), 0);
    // The system's lock entries on the row file.
    const auto systemEntries = [&] {
        struct stat st {};
        ::stat(rowFile.c_str(), &st);
        std::ifstream locks("/proc/locks");
        const std::string inode = ":" + std::to_string(st.st_ino) + " ";
        int entries = 0;
        for (std::string line; std::getline(locks, line);)
            entries += line.find(inode) != std::string::npos ? 1 : 0;
        return entries;
    };

    THLVBaseObject cursorA, keeper, cursorB;
    THLVTableManagers list;
    list.Add(a.Manager.get());
    list.StartTransaction();
    EXPECT_TRUE(a.Manager->LockRowInternal(&keeper, 7, false)); // an owner's lock that outlives the transaction
    constexpr int32_t first = 10;
    constexpr int32_t last = first + 3 * 2999;
    const auto lockRows = [&](int32_t AFrom, int32_t ATo) {
        for (int32_t row = AFrom; row <= ATo; row += 3) {
            ASSERT_TRUE(a.Manager->LockRowInternal(&cursorA, row, true));
            ASSERT_TRUE(a.Manager->UnlockRowInternal(row));
        }
    };
    // 100 row locks: the rows between stay free to others.
    lockRows(first, first + 3 * 99);
    EXPECT_TRUE(held(first + 3 * 99));
    EXPECT_FALSE(held(first + 1));
    EXPECT_TRUE(b.Manager->LockRowInternal(&cursorB, first + 1, false));
    b.Manager->UnlockAll(&cursorB);
    // 400: a few ranges.
    lockRows(first + 3 * 100, first + 3 * 399);
    if (std::ifstream("/proc/locks").good()) {
        EXPECT_LT(systemEntries(), 10);
    }
    lockRows(first + 3 * 400, last);
    if (std::ifstream("/proc/locks").good()) {
        EXPECT_LT(systemEntries(), 10);
    }
    for (const int32_t row : {7, first, first + 1, first + 2, last}) {
        EXPECT_TRUE(held(row)) << row;
        EXPECT_FALSE(b.Manager->LockRowInternal(&cursorB, row, false)) << row;
    }
    EXPECT_TRUE(b.Manager->LockRowInternal(&cursorB, last + 100, false));
    // Later rows: one inside is answered from memory (and stays held after its owner lets go); one outside joins
    // the nearer span unless another holds a row between.
    EXPECT_TRUE(a.Manager->LockRowInternal(&keeper, 20, false));
    EXPECT_TRUE(a.Manager->LockRowInternal(&cursorA, 30, false));
    EXPECT_TRUE(a.Manager->UnlockRowInternal(30));
    EXPECT_TRUE(held(30));
    for (const int32_t row : {last + 50, last + 200}) {
        EXPECT_TRUE(a.Manager->LockRowInternal(&cursorA, row, true));
        EXPECT_TRUE(a.Manager->UnlockRowInternal(row));
    }
    EXPECT_TRUE(held(last + 20));
    EXPECT_FALSE(held(last + 150));
    EXPECT_TRUE(held(last + 200));
    // Before the first span (row 7's): row 4 joins it by the rows between; row 1 cannot, as another holds row 2, and
    // keeps its byte alone.
    EXPECT_TRUE(b.Manager->LockRowInternal(&cursorB, 2, false));
    for (const int32_t row : {4, 1}) {
        EXPECT_TRUE(a.Manager->LockRowInternal(&cursorA, row, true));
        EXPECT_TRUE(a.Manager->UnlockRowInternal(row));
    }
    for (const int32_t row : {1, 4, 5, 6})
        EXPECT_TRUE(held(row)) << row;
    sessions.envA.Session.SetRowLockRetries(0);
    EXPECT_FALSE(a.Manager->LockRowInternal(&cursorA, 2, true));
    list.Commit(false);
    EXPECT_TRUE(held(2));
    for (const int32_t row : {1, 3, 4, 5})
        EXPECT_FALSE(held(row)) << row;

    // Only the rows still locked hold their bytes now, each alone.
    for (const auto& [row, isHeld] : std::vector<std::pair<int32_t, bool>>{
             {7, true}, {first, false}, {19, false}, {20, true}, {21, false}, {30, false}, {last, false},
             {last + 50, false}, {last + 100, true}, {last + 200, false}})
        EXPECT_EQ(held(row), isHeld) << row;
    EXPECT_TRUE(b.Manager->LockRowInternal(&cursorB, first, false));
    EXPECT_FALSE(b.Manager->LockRowInternal(&cursorB, 20, false));
    a.Manager->UnlockAll(&keeper);
    EXPECT_FALSE(held(7));
    EXPECT_FALSE(held(20));
    b.Manager->UnlockAll(nullptr);
    EXPECT_FALSE(held(last + 100));
}

// The rows a statement has planned are locked a run at a time once the transaction's row locks are spans: a row past
// the span takes the bytes up to the next planned rows in one lock, and those rows find their bytes held. A byte
// another holds among them leaves each row to the ways of a single row. Everything goes back at the end.
TEST(HLVTableRowLocks, PlannedRowsAreLockedARunAtATime)
{
    TTwoSessions sessions;
    TParts& a = sessions.a;
    TParts& b = sessions.b;
    const TRowByteProbe held(a);
    ASSERT_GE(held.File(), 0);
    THLVBaseObject cursorA, cursorB;
    const auto lockRow = [&](int32_t ARow) {
        const bool locked = a.Manager->LockRowInternal(&cursorA, ARow, true);
        if (locked) {
            EXPECT_TRUE(a.Manager->UnlockRowInternal(ARow));
        }
        return locked;
    };
    const auto every = [](int32_t AFrom, int32_t ATo, int32_t AStep) {
        std::vector<int32_t> rows;
        for (int32_t row = ATo; row >= AFrom; row -= AStep) // (any order)
            rows.push_back(row);
        return rows;
    };
    THLVTableManagers list;
    list.Add(a.Manager.get());
    list.StartTransaction();
    for (int32_t row = 10; row <= 520; row += 2) // enough locks to hold them as a span
        ASSERT_TRUE(lockRow(row));
    ASSERT_FALSE(held(521));

    // One lock takes the planned rows up to 700; the rows after the last planned one stay free.
    a.Manager->PlanRowLocks(every(600, 700, 10));
    EXPECT_TRUE(lockRow(600));
    EXPECT_TRUE(held(650));
    EXPECT_TRUE(held(700));
    EXPECT_FALSE(held(701));
    EXPECT_FALSE(b.Manager->LockRowInternal(&cursorB, 655, false));
    for (int32_t row = 610; row <= 700; row += 10)
        EXPECT_TRUE(lockRow(row)) << row;

    // Another holds 850: each row is locked as a single row, 850 is refused, and the rows after it still lock.
    ASSERT_TRUE(b.Manager->LockRowInternal(&cursorB, 850, false));
    sessions.envA.Session.SetRowLockRetries(0);
    sessions.envA.Session.SetRowLockWait(1);
    a.Manager->PlanRowLocks(every(800, 900, 10));
    EXPECT_TRUE(lockRow(800));
    EXPECT_FALSE(held(801));
    for (int32_t row = 810; row <= 900; row += 10)
        EXPECT_EQ(lockRow(row), row != 850) << row;
    EXPECT_FALSE(held(901));
    a.Manager->ForgetPlannedRowLocks();
    EXPECT_TRUE(lockRow(1000));
    EXPECT_FALSE(held(1001));

    list.Commit(false);
    for (const int32_t row : {10, 600, 650, 700, 800, 900, 1000})
        EXPECT_FALSE(held(row)) << row;
    EXPECT_TRUE(held(850));
    b.Manager->UnlockAll(nullptr);
    EXPECT_FALSE(held(850));
}

// ---- Files as a whole -----------------------------------------------------------------------------------------------

TEST(HLVTableRows, FileOperationsAndBatchesInTransactions)
{
    TTempDir dir;
    TTableEnvironment env(dir.Path());
    auto table = NewPartsTable(1);
    TParts parts(env, *table);
    parts.Insert(1, u"a");
    TTableEnvironment other(dir.Path());
    auto table2 = NewPartsTable(1);
    TParts reader(other, *table2, false);
    const int32_t counter = reader.Manager->GetUpdateCounter();
    parts.Insert(2, u"b");
    reader.Manager->BeginBatchRead();
    EXPECT_NE(reader.Manager->GetUpdateCounter(), counter);
    EXPECT_EQ(reader.Manager->GetFileSizes(false), parts.Manager->GetFileSizes(true));

    // A table in a batch ignores the transaction's commit and rollback: the batch's end writes.
    parts.Manager->BeginBatchUpdate();
    parts.Insert(3, u"c");
    THLVTableManagers list;
    list.Add(parts.Manager.get());
    list.Rollback();
    list.Commit(false);
    EXPECT_EQ(parts.Rows()->RowCount(), 3);
    reader.Manager->BeginBatchRead();
    EXPECT_EQ(reader.Rows()->RowCount(), 2);
    parts.Manager->EndBatchUpdate();
    reader.Manager->BeginBatchRead();
    EXPECT_EQ(reader.Rows()->RowCount(), 3);

    // A table without BLOB columns leaves a stray BLOB file alone unless every kind is asked for.
    reader.Manager->CloseFiles();
    parts.Manager->CloseFiles();
    const std::string stray = dir.Native("Parts" + StringToUTF8(env.Engine.Settings().BlobExtension()));
    { std::ofstream(stray) << "stray"; }
    const std::string spare = dir.Native("Spare" + StringToUTF8(env.Engine.Settings().RowExtension()));
    parts.Manager->Rename(u"Spare", true, true, false, false);
    EXPECT_FALSE(parts.Manager->Exists());
    EXPECT_TRUE(std::filesystem::exists(spare));
    std::filesystem::rename(spare, dir.Native("Parts" + StringToUTF8(env.Engine.Settings().RowExtension())));
    std::filesystem::rename(dir.Native("Spare" + StringToUTF8(env.Engine.Settings().IndexExtension())),
                            dir.Native("Parts" + StringToUTF8(env.Engine.Settings().IndexExtension())));
    EXPECT_TRUE(parts.Manager->Exists());
    parts.Manager->Drop(false);
    EXPECT_FALSE(parts.Manager->Exists());
    EXPECT_TRUE(std::filesystem::exists(stray));
    parts.Manager->Drop(true);
    EXPECT_FALSE(std::filesystem::exists(stray));
}

// Generated columns get their values on insert, and on update when marked changed; defaulted columns only on
// insert, when NULL (the test manager doubles Amount for both).
TEST(HLVTableRows, GeneratedColumnsAreComputed)
{
    TTempDir dir;
    TTableEnvironment env(dir.Path());
    auto table = NewTable(u"Gen", false);
    AddColumn(table->Columns(), u"Twice", HLV_TYPE_INTEGER)->SetGenerated(true);
    AddColumn(table->Columns(), u"Fallback", HLV_TYPE_INTEGER)->SetDefaulted(true);
    table->Validate();
    TOpenTable open(env, *table);
    open.Manager->CreateNavigators();
    auto row = open.Rows()->CreateNewRow();
    THLVRowsetRowValues values(open.Rows(), false);
    values.SetRow(row.get());
    values.Items(1)->SetAsString(u"x");
    values.Items(2)->SetAsInteger(21);
    int32_t number = 0, version = 0, counter = 0;
    open.Manager->InsertRow(values, number, version, counter, false);
    bool changes = false;
    open.Manager->RowsetNavigator()->GotoNumber(number, 0, changes);
    EXPECT_EQ(open.Manager->RowsetNavigator()->RowValues().Items(3)->AsInteger(), 42);
    EXPECT_EQ(open.Manager->RowsetNavigator()->RowValues().Items(4)->AsInteger(), 42);

    row->Assign(*open.Manager->RowsetNavigator()->Row());
    values.SetRow(row.get());
    values.Items(2)->SetAsInteger(5);
    values.RowValue(3)->SetModified(true);
    values.Items(4)->SetNull(true);
    open.Manager->UpdateRow(values, number, version, counter);
    open.Manager->RowsetNavigator()->GotoNumber(number, 0, changes);
    EXPECT_EQ(open.Manager->RowsetNavigator()->RowValues().Items(3)->AsInteger(), 10);
    EXPECT_TRUE(open.Manager->RowsetNavigator()->RowValues().Items(4)->Null());

    // A value given is kept; with defaults or generated columns disabled nothing is filled in.
    values.Clear();
    values.Items(2)->SetAsInteger(3);
    values.Items(4)->SetAsInteger(7);
    open.Manager->InsertRow(values, number, version, counter, false);
    open.Manager->RowsetNavigator()->GotoNumber(number, 0, changes);
    EXPECT_EQ(open.Manager->RowsetNavigator()->RowValues().Items(4)->AsInteger(), 7);
    table->SetDefaultsEnabled(false);
    table->SetGeneratedEnabled(false);
    values.Clear();
    values.Items(2)->SetAsInteger(3);
    open.Manager->InsertRow(values, number, version, counter, false);
    open.Manager->RowsetNavigator()->GotoNumber(number, 0, changes);
    EXPECT_TRUE(open.Manager->RowsetNavigator()->RowValues().Items(3)->Null());
    EXPECT_TRUE(open.Manager->RowsetNavigator()->RowValues().Items(4)->Null());
}

TEST(HLVTableRows, AlterAndDropIndexes)
{
    TTempDir dir;
    TTableEnvironment env(dir.Path());
    auto table = NewPartsTable();
    TParts parts(env, *table);
    parts.Insert(2, u"b");
    parts.Insert(1, u"c");
    parts.Insert(3, u"a");
    const auto byName = parts.InIndexOrder(1);
    const auto bySerial = parts.InIndexOrder(2);
    parts.Manager->BeginAlterIndex(1);
    EXPECT_TRUE(parts.Manager->EndAlterIndex(1, false));
    parts.Manager->DropIndexBackupCopy();
    EXPECT_EQ(parts.InIndexOrder(1), byName);
    parts.Manager->BeginAlterIndex(2);
    parts.Manager->CancelAlterIndex(2);
    EXPECT_EQ(parts.InIndexOrder(2), bySerial);

    EXPECT_TRUE(parts.Manager->DropIndex(1, true));
    parts.Manager->DropIndexBackupCopy();
    std::unique_ptr<THLVIndex> removed(table->Indexes().GetIndex(1));
    table->Indexes().Remove(removed.get());
    parts.Manager->Flush();
    EXPECT_EQ(parts.InIndexOrder(1), bySerial);
    parts.Insert(4, u"d");
    parts.ExpectIndexesVerify();
}
