// Tests of the ISAM engine's rollback journals: a commit over two tables stopped after every number of its in-place
// writes is rolled back by the next opener or reader; the same stop with the journal switched off leaves a damaged
// table; a short write fails the commit and leaves the tables as they were; a journal whose flush had finished is
// discarded; the spare file that commits reuse for their journals is only ever overwritten; a commit of scattered
// record changes, written in place a stretch at a time, stopped after any write leaves the table byte for byte as it
// was, and finished it changes those records and no other byte; at no moment of a commit does a file's header count
// blocks the file does not hold yet.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "foundation/cvnredolog.h"
#include "tests/osprax/ospraxdbtesthelpers.h"
#include "tests/osprax/ospraxtablefixture.h"
#include "tests/osprax/ospraxtesthelpers.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

// The commit the tests interrupt: two rows with BLOB values into "orders", three rows into "items" and an index page
// of "items", in one transaction over both tables.
void WriteCommit(TOSPRAXDatabaseManager* ADb, bool ARestricted)
{
    TOSPRAXTableManager* orders = ADb->OpenTable("orders", "orders", false, false, false, false, false, true);
    TOSPRAXTableManager* items = ADb->OpenTable("items", "items", false, false, false, false, false, true);
    const std::vector<std::string> tables = {"orders", "items"};
    ADb->StartTransaction(false, ARestricted ? &tables : nullptr);
    AppendRow(orders, 100, "new order", std::string(700, 'n'));
    AppendRow(orders, 101, "new order 2", "second new note");
    for (int i = 0; i < 3; ++i)
        AppendRow(items, 200 + i, "new item");
    AppendIndexPage(items, 0x77);
    ADb->CommitTransaction(true, true, false);
}

// Runs WriteCommit with its in-place writes counted: the process ends after STOP of them (-1: never). Writes the
// number of writes of a whole commit to COUNT.
const TChildScenarioRegistration CommitStopScenario("commit-stop", [](const std::map<std::string, std::string>& AArgs) {
    SetJournalEnabled(AArgs.at("JOURNAL") == "1");
    const int stop = std::stoi(AArgs.at("STOP"));
    int writes = 0;
    SetTableWriteHook([&](const std::string&, int64_t, int32_t ACount) {
        if (stop >= 0 && writes >= stop)
            _exit(0);
        ++writes;
        return ACount;
    });
    TDBEngine engine;
    WriteCommit(engine.Open(AArgs.at("DIR")), AArgs.at("RESTRICTED") == "1");
    std::ofstream(AArgs.at("COUNT")) << writes;
    return 10;
});

// Rows of the "scatter" table, and the rows its commit renames: some a few records apart (written in place together
// with the records between them) and one far from the others.
constexpr int32_t ScatterRows = 300;
const std::vector<int32_t> ScatterChanged = {3, 8, 13, 14, 40, 290};

void RenameRow(TOSPRAXTableManager* ATable, int32_t ANumber, const std::string& AName)
{
    TOSPRAXRecord* record = nullptr;
    if (!ATable->GetRecord(nullptr, ANumber, false, OSPRAXDirectionNone, record))
        throw std::runtime_error("record not delivered");
    std::vector<uint8_t> bytes(record->Buffer(), record->Buffer() + ATable->GetRecordSize());
    const TOSPRAXFieldDefinition* name = ATable->GetFieldDefinitionByPos(2);
    std::memset(bytes.data() + name->Offset + 1, 0, name->DataSize - 1u);
    std::memcpy(bytes.data() + name->Offset + 1, AName.data(), std::min<size_t>(AName.size(), name->DataSize - 1u));
    const TMD5Digest hash = ATable->DataFile()->CalcRecordHash(bytes.data());
    std::memcpy(bytes.data() + 9, hash.Bytes, 16);
    record->CopyBuffer(bytes.data());
    ATable->PutRecord(record);
}

// Renames the rows of ScatterChanged in one transaction, the process ending after STOP in-place writes (-1: never);
// writes the number of writes of the whole commit to COUNT.
const TChildScenarioRegistration ScatterStopScenario("scatter-stop", [](const std::map<std::string, std::string>& AArgs) {
    const int stop = std::stoi(AArgs.at("STOP"));
    int writes = 0;
    SetTableWriteHook([&](const std::string&, int64_t, int32_t ACount) {
        if (stop >= 0 && writes >= stop)
            _exit(0);
        ++writes;
        return ACount;
    });
    TDBEngine engine;
    TOSPRAXDatabaseManager* db = engine.Open(AArgs.at("DIR"));
    TOSPRAXTableManager* table = db->OpenTable("scatter", "scatter", false, false, false, false, false, true);
    db->StartTransaction(false);
    for (const int32_t number : ScatterChanged)
        RenameRow(table, number, "renamed " + std::to_string(number));
    db->CommitTransaction(true, true, false);
    std::ofstream(AArgs.at("COUNT")) << writes;
    return 10;
});

class OSPRAXJournalTest : public ::testing::Test {
protected:
    TTempDir Dir;

    // "orders" (with BLOBs) and "items", two rows each, in ADirectory.
    static void MakeBaseline(const std::string& ADirectory)
    {
        TDBEngine engine;
        TOSPRAXDatabaseManager* db = engine.Open(ADirectory);
        CreateTestTable(db, "orders", true);
        CreateTestTable(db, "items", false);
        TOSPRAXTableManager* orders = db->OpenTable("orders", "orders", false, false, false, false, false, true);
        TOSPRAXTableManager* items = db->OpenTable("items", "items", false, false, false, false, false, true);
        Edit(orders, [&] {
            AppendRow(orders, 1, "old order", std::string(500, 'o'));
            AppendRow(orders, 2, "old order 2");
        });
        Edit(items, [&] {
            AppendRow(items, 1, "old item");
            AppendRow(items, 2, "old item 2");
        });
    }

    static std::vector<int32_t> IDs(const std::vector<TRow>& ARows)
    {
        std::vector<int32_t> ids;
        for (const TRow& row : ARows) {
            EXPECT_TRUE(row.HashValid) << row.ID;
            ids.push_back(row.ID);
        }
        return ids;
    }

    static std::vector<std::string> Journals(const std::string& ADirectory)
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(ADirectory))
            if (entry.path().extension() == ".jnl")
                names.push_back(entry.path().filename().string());
        return names;
    }

    // Opens both tables with header checks and answers their record IDs.
    static void Check(const std::string& ADirectory, std::vector<int32_t>& AOrders, std::vector<int32_t>& AItems)
    {
        TDBEngine engine;
        TOSPRAXDatabaseManager* db = engine.Open(ADirectory);
        TOSPRAXTableManager* orders = db->OpenTable("orders", "orders", false, false, false, false, false, true);
        TOSPRAXTableManager* items = db->OpenTable("items", "items", false, false, false, false, false, true);
        const std::vector<TRow> orderRows = LockedRows(orders);
        AOrders = IDs(orderRows);
        AItems = IDs(LockedRows(items));
        for (const TRow& row : orderRows) {
            if (row.ID == 1) {
                EXPECT_EQ(row.Notes, std::string(500, 'o'));
            }
        }
    }
};

TEST_F(OSPRAXJournalTest, CommitStoppedAfterAnyWriteIsRolledBack)
{
    const std::string baseline = Dir.File("baseline");
    std::filesystem::create_directory(baseline);
    MakeBaseline(baseline);
    // A whole commit first, to learn how many writes it takes.
    const std::string whole = Dir.File("whole");
    std::filesystem::copy(baseline, whole);
    ASSERT_EQ(RunChild("commit-stop", {{"DIR", whole}, {"STOP", "-1"}, {"JOURNAL", "1"}, {"RESTRICTED", "0"},
                                       {"COUNT", Dir.File("count")}}),
              10);
    int writes = 0;
    std::ifstream(Dir.File("count")) >> writes;
    ASSERT_GE(writes, 6);
    std::vector<int32_t> orders;
    std::vector<int32_t> items;
    Check(whole, orders, items);
    EXPECT_EQ(orders, (std::vector<int32_t>{1, 2, 100, 101}));
    EXPECT_EQ(items, (std::vector<int32_t>{1, 2, 200, 201, 202}));

    const auto tableBytes = [](const std::string& ADirectory) {
        std::string bytes;
        for (const char* name : {"orders.dat", "orders.idx", "orders.blb", "items.dat", "items.idx"})
            bytes += ReadFileBytes(ADirectory + "/" + name);
        return bytes;
    };
    const std::string before = tableBytes(baseline);
    for (int stop = 0; stop < writes; ++stop) {
        // Restricted transactions commit through the same flush; a few stops show it.
        for (const bool restricted : {false, true}) {
            if (restricted && stop != 1 && stop != writes - 1)
                continue;
            SCOPED_TRACE("stopped after " + std::to_string(stop) + " writes" + (restricted ? ", restricted" : ""));
            const std::string copy = Dir.File("stop" + std::to_string(stop) + (restricted ? "r" : ""));
            std::filesystem::copy(baseline, copy);
            ASSERT_EQ(RunChild("commit-stop", {{"DIR", copy},
                                               {"STOP", std::to_string(stop)},
                                               {"JOURNAL", "1"},
                                               {"RESTRICTED", restricted ? "1" : "0"},
                                               {"COUNT", Dir.File("unused")}}),
                      0);
            EXPECT_EQ(Journals(copy).size(), 2u);
            EXPECT_EQ(tableBytes(copy) == before, stop == 0);
            Check(copy, orders, items);
            EXPECT_EQ(orders, (std::vector<int32_t>{1, 2}));
            EXPECT_EQ(items, (std::vector<int32_t>{1, 2}));
            EXPECT_TRUE(Journals(copy).empty());
        }
    }
}

TEST_F(OSPRAXJournalTest, ReaderWithTableOpenRollsBackHotJournal)
{
    MakeBaseline(Dir.Path());
    TDBEngine engine;
    TOSPRAXDatabaseManager* db = engine.Open(Dir.Path());
    TOSPRAXTableManager* items = db->OpenTable("items", "items", false, false, false, false, false, true);
    TOSPRAXTableManager* orders = db->OpenTable("orders", "orders", false, false, false, false, false, true);
    EXPECT_EQ(LockedRows(items).size(), 2u);
    // The writer stops before the data headers: the new rows lie in the files, the headers do not count them yet.
    ASSERT_EQ(RunChild("commit-stop", {{"DIR", Dir.Path()},
                                       {"STOP", "4"},
                                       {"JOURNAL", "1"},
                                       {"RESTRICTED", "1"},
                                       {"COUNT", Dir.File("unused")}}),
              0);
    ASSERT_FALSE(Journals(Dir.Path()).empty());
    // "items" is not the master of the flush: its reader puts it back alone; the master goes with "orders".
    EXPECT_EQ(IDs(LockedRows(items)), (std::vector<int32_t>{1, 2}));
    items->CheckHeaders();
    EXPECT_EQ(IDs(LockedRows(orders)), (std::vector<int32_t>{1, 2}));
    orders->CheckHeaders();
    EXPECT_TRUE(Journals(Dir.Path()).empty());
    // The tables take new rows again.
    Edit(items, [&] { AppendRow(items, 3, "after recovery"); });
    EXPECT_EQ(IDs(LockedRows(items)), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(OSPRAXJournalTest, WithoutJournalAStoppedCommitDamagesTheTables)
{
    MakeBaseline(Dir.Path());
    ASSERT_EQ(RunChild("commit-stop", {{"DIR", Dir.Path()},
                                       {"STOP", "1"},
                                       {"JOURNAL", "0"},
                                       {"RESTRICTED", "0"},
                                       {"COUNT", Dir.File("unused")}}),
              0);
    EXPECT_TRUE(Journals(Dir.Path()).empty());
    TDBEngine engine;
    TOSPRAXDatabaseManager* db = engine.Open(Dir.Path());
    EXPECT_EQ(EngineErrorCode([&] { db->OpenTable("orders", "orders", false, false, false, false, false, true); }),
              OSPRAX_HEADERCORRUPT);
}

TEST_F(OSPRAXJournalTest, ShortWriteFailsTheCommitAndLeavesTheTables)
{
    MakeBaseline(Dir.Path());
    const std::string ordersBefore = ReadFileBytes(Dir.File("orders.dat"));
    const std::string itemsBefore = ReadFileBytes(Dir.File("items.dat"));
    const std::string blobsBefore = ReadFileBytes(Dir.File("orders.blb"));
    int writes = 0;
    SetTableWriteHook([&](const std::string&, int64_t, int32_t ACount) { return ++writes == 3 ? ACount / 2 : ACount; });
    {
        TDBEngine engine;
        TOSPRAXDatabaseManager* db = engine.Open(Dir.Path());
        EXPECT_EQ(EngineErrorCode([&] { WriteCommit(db, false); }), OSPRAX_WRITEERR);
        SetTableWriteHook(nullptr);
        EXPECT_FALSE(db->InTransaction());
        EXPECT_TRUE(Journals(Dir.Path()).empty());
        EXPECT_EQ(ReadFileBytes(Dir.File("orders.dat")), ordersBefore);
        EXPECT_EQ(ReadFileBytes(Dir.File("items.dat")), itemsBefore);
        EXPECT_EQ(ReadFileBytes(Dir.File("orders.blb")), blobsBefore);
        // The same session reads what the files hold, and commits again.
        TOSPRAXTableManager* orders = db->FindTableManager("orders");
        ASSERT_NE(orders, nullptr);
        EXPECT_EQ(IDs(LockedRows(orders)), (std::vector<int32_t>{1, 2}));
        WriteCommit(db, true);
    }
    SetTableWriteHook(nullptr);
    std::vector<int32_t> orders;
    std::vector<int32_t> items;
    Check(Dir.Path(), orders, items);
    EXPECT_EQ(orders, (std::vector<int32_t>{1, 2, 100, 101}));
    EXPECT_EQ(items, (std::vector<int32_t>{1, 2, 200, 201, 202}));
}

TEST_F(OSPRAXJournalTest, JournalOfAFinishedFlushIsDiscarded)
{
    MakeBaseline(Dir.Path());
    // A copy of the non-master's journal, taken while the flush runs, comes back after it has finished.
    const std::string journal = Dir.File("items.dat.jnl");
    const std::string kept = Dir.File("kept-journal");
    SetTableWriteHook([&](const std::string&, int64_t, int32_t ACount) {
        if (!std::filesystem::exists(kept) && std::filesystem::exists(journal))
            std::filesystem::copy_file(journal, kept);
        return ACount;
    });
    {
        TDBEngine engine;
        WriteCommit(engine.Open(Dir.Path()), true);
    }
    SetTableWriteHook(nullptr);
    ASSERT_TRUE(std::filesystem::exists(kept));
    std::filesystem::rename(kept, journal);
    std::vector<int32_t> orders;
    std::vector<int32_t> items;
    Check(Dir.Path(), orders, items);
    EXPECT_EQ(items, (std::vector<int32_t>{1, 2, 200, 201, 202}));
    EXPECT_EQ(orders, (std::vector<int32_t>{1, 2, 100, 101}));
    EXPECT_TRUE(Journals(Dir.Path()).empty());
}

TEST_F(OSPRAXJournalTest, ARestartRedoesEveryFlushOfOneTableSinceTheCheckpoint)
{
    // A flush of one table syncs its redo record and leaves the table's files to the system: a crash of the machine
    // may lose the in-place writes of any such flush since the log's last checkpoint. Pretended here: the files are
    // put back as they were before three flushes (their bytes, in the same files), and the next opener, in another
    // boot, writes all three again from the log.
    MakeBaseline(Dir.Path());
    std::map<std::string, std::string> saved;
    for (const auto& entry : std::filesystem::directory_iterator(Dir.Path()))
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
            saved[entry.path().string()] = ReadFileBytes(entry.path().string());
    {
        TDBEngine engine;
        TOSPRAXDatabaseManager* db = engine.Open(Dir.Path());
        TOSPRAXTableManager* orders = db->OpenTable("orders", "orders", false, false, false, false, false, true);
        for (const int32_t id : {3, 4, 5})
            Edit(orders, [&] { AppendRow(orders, id, "later order", std::string(300, char('a' + id))); });
    }
    for (const auto& [name, bytes] : saved)
        WriteFileBytes(name, bytes);
    struct TBootBack {
        ~TBootBack() { TCVNRedoLog::SetBootForTests(""); }
    } bootBack;
    TCVNRedoLog::SetBootForTests("00112233-4455-6677-8899-aabbccddeeff");
    std::vector<int32_t> orders;
    std::vector<int32_t> items;
    Check(Dir.Path(), orders, items);
    EXPECT_EQ(orders, (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(items, (std::vector<int32_t>{1, 2}));
    // Redone, synced and started over: a later flush and a restart after it find the same rows and the new one.
    {
        TDBEngine engine;
        TOSPRAXDatabaseManager* db = engine.Open(Dir.Path());
        TOSPRAXTableManager* table = db->OpenTable("items", "items", false, false, false, false, false, true);
        Edit(table, [&] { AppendRow(table, 3, "later item"); });
    }
    TCVNRedoLog::SetBootForTests("ffeeddcc-4455-6677-8899-aabbccddeeff");
    Check(Dir.Path(), orders, items);
    EXPECT_EQ(orders, (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(items, (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(OSPRAXJournalTest, SpareJournalsAreOnlyOverwrittenAndNeverFollowed)
{
    // Commits over several tables write their journals into hidden spares beside the tables and rename them back at
    // the commit point. A spare holding anything at all is simply overwritten, and one that is a symbolic link is
    // replaced, not written through.
    MakeBaseline(Dir.Path());
    const std::string itemsSpare = Dir.File(".items.dat.jnl.spare");
    const std::string ordersSpare = Dir.File(".orders.dat.jnl.spare");
    WriteFileBytes(Dir.File("victim"), "keep me");
    std::filesystem::remove(itemsSpare);
    std::filesystem::create_symlink(Dir.File("victim"), itemsSpare);
    WriteFileBytes(ordersSpare, "OSPRAXJ1 leftover bytes of no meaning");
    {
        TDBEngine engine;
        WriteCommit(engine.Open(Dir.Path()), false);
    }
    EXPECT_EQ(ReadFileBytes(Dir.File("victim")), "keep me");
    EXPECT_TRUE(Journals(Dir.Path()).empty());
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(itemsSpare)));
    EXPECT_TRUE(std::filesystem::is_regular_file(ordersSpare));
    std::vector<int32_t> orders;
    std::vector<int32_t> items;
    Check(Dir.Path(), orders, items);
    EXPECT_EQ(orders, (std::vector<int32_t>{1, 2, 100, 101}));
    EXPECT_EQ(items, (std::vector<int32_t>{1, 2, 200, 201, 202}));
}

TEST_F(OSPRAXJournalTest, DamagedJournalIsReportedNotApplied)
{
    MakeBaseline(Dir.Path());
    WriteFileBytes(Dir.File("items.dat.jnl"), "OSPRAXJ1 but not a journal");
    TDBEngine engine;
    TOSPRAXDatabaseManager* db = engine.Open(Dir.Path());
    EXPECT_EQ(EngineErrorCode([&] { db->OpenTable("items", "items", false, false, false, false, false, true); }),
              OSPRAX_READERR);
    EXPECT_TRUE(std::filesystem::exists(Dir.File("items.dat.jnl")));
}

} // namespace

TEST_F(OSPRAXJournalTest, ScatteredChangesAreAllOrNothingByteForByte)
{
    const std::string baseline = Dir.File("baseline");
    std::filesystem::create_directory(baseline);
    {
        TDBEngine engine;
        TOSPRAXDatabaseManager* db = engine.Open(baseline);
        CreateTestTable(db, "scatter", false);
        TOSPRAXTableManager* table = db->OpenTable("scatter", "scatter", false, false, false, false, false, true);
        Edit(table, [&] {
            for (int32_t i = 1; i <= ScatterRows; ++i)
                AppendRow(table, i, "row " + std::to_string(i));
        });
    }
    const std::string before = ReadFileBytes(baseline + "/scatter.dat");
    const auto rows = [](const std::string& ADirectory) {
        TDBEngine engine;
        TOSPRAXDatabaseManager* db = engine.Open(ADirectory);
        TOSPRAXTableManager* table = db->OpenTable("scatter", "scatter", false, false, false, false, false, true);
        std::vector<std::string> names;
        for (const TRow& row : LockedRows(table)) {
            EXPECT_TRUE(row.HashValid) << row.ID;
            names.push_back(row.Name);
        }
        return names;
    };

    const std::string whole = Dir.File("whole");
    std::filesystem::copy(baseline, whole);
    ASSERT_EQ(RunChild("scatter-stop", {{"DIR", whole}, {"STOP", "-1"}, {"COUNT", Dir.File("count")}}), 10);
    int writes = 0;
    std::ifstream(Dir.File("count")) >> writes;
    // The close records go in one write, the far one in another, the data header in a third.
    EXPECT_GE(writes, 2);
    EXPECT_LT(writes, static_cast<int>(ScatterChanged.size()));
    const std::vector<std::string> names = rows(whole);
    ASSERT_EQ(names.size(), static_cast<size_t>(ScatterRows));
    for (int32_t i = 1; i <= ScatterRows; ++i) {
        const bool changed = std::find(ScatterChanged.begin(), ScatterChanged.end(), i) != ScatterChanged.end();
        EXPECT_EQ(names[size_t(i - 1)], (changed ? "renamed " : "row ") + std::to_string(i));
    }
    // Beyond the header, only the renamed records' bytes differ.
    const std::string after = ReadFileBytes(whole + "/scatter.dat");
    ASSERT_EQ(after.size(), before.size());
    TDBEngine engine;
    TOSPRAXDatabaseManager* db = engine.Open(whole);
    TOSPRAXTableManager* table = db->OpenTable("scatter", "scatter", false, false, false, false, false, true);
    const int64_t header = table->DataFile()->HeaderSize();
    const int64_t recordSize = table->GetRecordSize();
    for (size_t at = size_t(header); at < after.size(); ++at)
        if (after[at] != before[at]) {
            const auto number = static_cast<int32_t>((int64_t(at) - header) / recordSize + 1);
            ASSERT_NE(std::find(ScatterChanged.begin(), ScatterChanged.end(), number), ScatterChanged.end())
                << "byte " << at << " of record " << number;
        }

    // A flush of one table is committed once its redo record is synced, before any in-place write: stopped after any
    // number of those, the next opener writes the rest from the log, and the records are the whole commit's byte for
    // byte.
    for (int stop = 0; stop < writes; ++stop) {
        SCOPED_TRACE("stopped after " + std::to_string(stop) + " writes");
        const std::string copy = Dir.File("stop" + std::to_string(stop));
        std::filesystem::copy(baseline, copy);
        ASSERT_EQ(RunChild("scatter-stop", {{"DIR", copy}, {"STOP", std::to_string(stop)}, {"COUNT", Dir.File("unused")}}),
                  0);
        EXPECT_TRUE(Journals(copy).empty());
        EXPECT_EQ(rows(copy), names);
        // (The header's time of the last change is the run's own.)
        EXPECT_EQ(ReadFileBytes(copy + "/scatter.dat").substr(size_t(header)), after.substr(size_t(header)));
    }
}

TEST_F(OSPRAXJournalTest, NoHeaderCountsBlocksItsFileDoesNotHoldYet)
{
    // Whoever opens a table while a commit writes it in place checks its files' headers before it can take the read
    // lock, and must find headers that count only blocks the files hold: each file's header is written after its
    // blocks. Before every in-place write the table files are copied as they stand (without the journal) and opened.
    MakeBaseline(Dir.Path());
    {
        // BLOB and index blocks far enough from their headers that a commit's blocks are not written with them.
        TDBEngine engine;
        TOSPRAXDatabaseManager* db = engine.Open(Dir.Path());
        TOSPRAXTableManager* orders = db->OpenTable("orders", "orders", false, false, false, false, false, true);
        TOSPRAXTableManager* items = db->OpenTable("items", "items", false, false, false, false, false, true);
        Edit(orders, [&] { AppendRow(orders, 3, "long order", std::string(9000, 'l')); });
        Edit(items, [&] {
            for (int i = 0; i < 3; ++i)
                AppendIndexPage(items, 0x55);
        });
    }
    int snapshot = 0;
    std::vector<std::string> damaged;
    SetTableWriteHook([&](const std::string&, int64_t, int32_t ACount) {
        const std::string copy = Dir.File("snapshot" + std::to_string(++snapshot));
        std::filesystem::create_directory(copy);
        for (const char* name : {"orders.dat", "orders.idx", "orders.blb", "items.dat", "items.idx"})
            std::filesystem::copy_file(Dir.File(name), copy + "/" + name);
        try {
            TDBEngine engine;
            TOSPRAXDatabaseManager* db = engine.Open(copy);
            // The checks every opener makes before it takes the table's read lock (the full checks, made under
            // that lock, would wait for the commit).
            db->OpenTable("orders", "orders", false, false, false, false, false, false);
            db->OpenTable("items", "items", false, false, false, false, false, false);
        } catch (const std::exception& e) {
            damaged.push_back("before write " + std::to_string(snapshot) + ": " + e.what());
        }
        return ACount;
    });
    {
        TDBEngine engine;
        WriteCommit(engine.Open(Dir.Path()), false);
    }
    SetTableWriteHook(nullptr);
    EXPECT_GE(snapshot, 4);
    EXPECT_EQ(damaged, std::vector<std::string>{});
}
