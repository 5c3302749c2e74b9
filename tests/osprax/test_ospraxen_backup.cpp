// Tests of the ISAM engine's backup and restore: round trips of plain and compressed backups, the description of a
// backup file, the plain form's layout, restores that fail half-way (the old tables stay), names in a backup that
// would leave the database directory, and tables held open elsewhere during a restore.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/osprax/ospraxdbtesthelpers.h"
#include "tests/osprax/ospraxtablefixture.h"
#include "tests/osprax/ospraxtesthelpers.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

// The IDs come back in row order, so a comparison with a fixed list also checks the order of the
// rows. A row whose hash does not hold counts as a failure here without stopping the loop, so the
// tests that pass Rows or LockedRows through this helper check the hashes as well.
std::vector<int32_t> IDsOf(const std::vector<TRow>& ARows)
{
    std::vector<int32_t> ids;
    for (const TRow& row : ARows) {
        EXPECT_TRUE(row.HashValid) << row.ID;
        ids.push_back(row.ID);
    }
    return ids;
}

// The little-endian reader of a backup file's bytes.
struct TBackupReader {
    std::string Bytes;
    // The position of the next unread byte. Int and Short move it past what they read; a test
    // moves it by hand to step over a part or to take a file's bytes itself.
    size_t Pos = 0;

    // Builds the value from the lowest byte up. A 4-byte value goes through int32_t so that its
    // sign survives the widening: FF FF FF FF gives -1 and not 4294967295. Bytes.at throws at a
    // position past the end, so a short file ends the test instead of yielding garbage. The bytes
    // C8 AF followed by six zeros give 0xAFC8, which is 45000.
    int64_t Int(size_t ASize)
    {
        uint64_t value = 0;
        for (size_t i = 0; i < ASize; ++i)
            value |= uint64_t(uint8_t(Bytes.at(Pos + i))) << (8 * i);
        Pos += ASize;
        return ASize == 4 ? int64_t(int32_t(value)) : int64_t(value);
    }
    std::string Short()
    {
        // One length byte stands before the text, so a text has at most 255 characters. The cast
        // to uint8_t keeps lengths from 128 up from turning negative where char is signed.
        const size_t length = uint8_t(Bytes.at(Pos));
        std::string text = Bytes.substr(Pos + 1, length);
        Pos += 1 + length;
        return text;
    }
};

class OSPRAXBackupTest : public ::testing::Test {
protected:
    // Declared before Engine, so the engine is destroyed first and the directory outlives the
    // database files it has open.
    TTempDir Dir;
    TDBEngine Engine{1};
    TOSPRAXDatabaseManager* Db = nullptr;
    std::vector<std::string> Log;

    void SetUp() override
    {
        std::filesystem::create_directory(Dir.File("db"));
        Db = Engine.Open(Dir.File("db"));
        // Messages collect in Log over the whole test, so a search can also hit a line of an
        // earlier call unless the test clears Log in between.
        Db->SetOnLog([this](const std::string& AMessage) { Log.push_back(AMessage); });
        // The last argument decides whether the table gets a BLOB file: "orders" has one and
        // "items" has none, so the two tables cover both section forms of a backup. The 3000
        // characters of notes give the BLOB file of "orders" real content to carry.
        CreateTestTable(Db, "orders", true);
        CreateTestTable(Db, "items", false);
        AddRows("orders", {1, 2}, std::string(3000, 'o'));
        AddRows("items", {1, 2, 3}, "");
    }

    // The caller has to close the table again. AddRows and Rows do so before they return, so the
    // fixture itself keeps no table open when a restore has to replace the files.
    TOSPRAXTableManager* Open(const std::string& AName)
    {
        return Db->OpenTable(AName, AName, false, false, false, false, false, true);
    }
    void AddRows(const std::string& ATable, const std::vector<int32_t>& AIDs, const std::string& ANotes)
    {
        TOSPRAXTableManager* table = Open(ATable);
        // The rows go in within a single Edit. Each row's text is the table name with the ID
        // behind it, so ID 3 in "orders" gets "orders3".
        Edit(table, [&] {
            for (int32_t id : AIDs)
                AppendRow(table, id, ATable + std::to_string(id), ANotes);
        });
        Db->CloseTable(table, false, false, false, false);
    }
    std::vector<TRow> Rows(const std::string& ATable)
    {
        TOSPRAXTableManager* table = Open(ATable);
        // The rows are copied out before the table is closed, so the caller can look at them while
        // a later restore replaces the files.
        std::vector<TRow> rows = LockedRows(table);
        Db->CloseTable(table, false, false, false, false);
        return rows;
    }
    bool Contains(const std::string& AText) const
    {
        for (const std::string& line : Log)
            if (line.find(AText) != std::string::npos)
                return true;
        return false;
    }
    // The names in the database directory other than the lock file.
    std::set<std::string> DirectoryNames() const
    {
        // A set is sorted, so two snapshots compare equal whatever order the directory iterator
        // delivers the names in.
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Dir.Path() + "/db"))
            if (entry.path().filename() != "osprax.lck")
                names.insert(entry.path().filename().string());
        return names;
    }
};

TEST_F(OSPRAXBackupTest, RoundTripPlainAndCompressed)
{
    // Both passes work on the same database, so a pass has to leave the tables as SetUp made them;
    // the last restore of the loop body sees to that.
    for (const uint8_t compression : {uint8_t(0), uint8_t(6)}) {
        SCOPED_TRACE(int(compression));
        const std::string file = Dir.File("backup" + std::to_string(compression) + ".bak");
        // Longer than the 255 characters that a length byte can express, so that the cut is
        // tested: of the 300 characters, BackupInfo gives back the first 255.
        const std::string description(300, 'd');
        // A table may be named with or without its extension: "items.dat" is listed as "items" by
        // BackupInfo further down.
        ASSERT_TRUE(Db->Backup(file, description, compression, {"orders", "items.dat"}, false, false));
        EXPECT_TRUE(Contains("Backup of table orders completed"));
        // The description and the names.
        std::string readDescription;
        double when = 0;
        // The old entry has to be gone afterwards, which shows that BackupInfo replaces the list
        // and does not append to it.
        std::vector<std::string> tables{"stale"};
        ASSERT_TRUE(Db->BackupInfo(file, readDescription, when, tables));
        EXPECT_EQ(readDescription, description.substr(0, 255));
        EXPECT_EQ(tables, (std::vector<std::string>{"orders", "items"}));
        // The value starts at 0, so this shows that BackupInfo filled it in. A lower bound is
        // enough, since the moment of the backup differs from run to run.
        EXPECT_GT(when, 40000.0);
        // Later changes are undone by the restore; a name not in the backup restores nothing.
        const std::set<std::string> before = DirectoryNames();
        AddRows("orders", {3}, "later");
        AddRows("items", {4}, "");
        // From here on, a message found in Log comes from the restore and not from the backup
        // above.
        Log.clear();
        // The names match without regard to case or extension. The unknown name "missing" does not
        // make the call fail, and the log spells the table as the caller did, here ORDERS.
        ASSERT_TRUE(Db->Restore(file, {"ORDERS.dat", "items", "missing"}, false, false))
            << (Log.empty() ? std::string() : Log.back());
        EXPECT_TRUE(Contains("Restore of table ORDERS completed"));
        EXPECT_EQ(IDsOf(Rows("orders")), (std::vector<int32_t>{1, 2}));
        // Index 1 is the row with ID 2. Its 3000 characters show that the BLOB file came back
        // together with the records.
        EXPECT_EQ(Rows("orders")[1].Notes, std::string(3000, 'o'));
        EXPECT_EQ(IDsOf(Rows("items")), (std::vector<int32_t>{1, 2, 3}));
        // The same names as before the restore: no working file is left behind and no table file
        // is lost.
        EXPECT_EQ(DirectoryNames(), before);
        // A restore of one table leaves the other.
        AddRows("items", {5}, "");
        ASSERT_TRUE(Db->Restore(file, {"orders"}, false, false));
        EXPECT_EQ(IDsOf(Rows("items")), (std::vector<int32_t>{1, 2, 3, 5}));
        // Removes row 5 again, so the next pass starts from the rows 1, 2 and 3 it expects.
        ASSERT_TRUE(Db->Restore(file, {"items"}, false, false));
    }
}

// Reads the backup front to back with TBackupReader: the signature, two 8-byte values, the
// description, the number of tables and their names, then one section for each table. The reads
// depend on each other, so a change of the layout has to be followed here in the same order.
TEST_F(OSPRAXBackupTest, PlainBackupHoldsTheFilesAsTheyAre)
{
    const std::string file = Dir.File("plain.bak");
    ASSERT_TRUE(Db->Backup(file, "plain", 0, {"items", "orders"}, false, false));
    TBackupReader reader{ReadFileBytes(file)};
    EXPECT_EQ(reader.Bytes.substr(0, 16), std::string(reinterpret_cast<const char*>(Engine.Manager.SignatureDigest().Bytes), 16));
    reader.Pos = 16;
    EXPECT_EQ(reader.Int(8), 45000);
    // These eight bytes are stepped over without a check.
    reader.Pos += 8;
    EXPECT_EQ(reader.Short(), "plain");
    // An assertion that stops the test, since the reads that follow take exactly two names.
    ASSERT_EQ(reader.Int(4), 2);
    EXPECT_EQ(reader.Short(), "items");
    EXPECT_EQ(reader.Short(), "orders");
    // Each size is followed by exactly the file's bytes; a table without BLOB fields has two streams.
    for (const auto& [table, blobs] : std::vector<std::pair<std::string, int>>{{"items", 0}, {"orders", 1}}) {
        const std::string data = reader.Short();
        EXPECT_EQ(data, table + ".dat");
        // This number tells whether a BLOB file follows: 0 for "items" and 1 for "orders".
        EXPECT_EQ(reader.Int(4), blobs);
        std::vector<std::string> names = {data};
        // The data file's name was read ahead of the BLOB number, so part 0 starts directly with
        // its size, while later parts have their name in front. "items" gives 2 parts and "orders"
        // gives 3.
        for (int part = 0; part < 2 + blobs; ++part) {
            if (part > 0)
                names.push_back(reader.Short());
            const int64_t size = reader.Int(8);
            // The comparison with the live files holds because no table is changed between the
            // backup and this point.
            EXPECT_EQ(reader.Bytes.substr(reader.Pos, size_t(size)), ReadFileBytes(Dir.File("db/" + names.back())))
                << names.back();
            reader.Pos += size_t(size);
        }
        EXPECT_EQ(names.back(), table + (blobs > 0 ? ".blb" : ".idx"));
    }
    // The last section ends exactly at the end of the file, so nothing trails behind it.
    EXPECT_EQ(reader.Pos, reader.Bytes.size());
}

TEST_F(OSPRAXBackupTest, FileThatIsNotABackup)
{
    const std::string file = Dir.File("other.bak");
    // More than the 16 bytes of the signature, so a whole signature can be read and it is the
    // content that does not match.
    WriteFile(file, std::string(64, 'x'));
    std::string description;
    double when = 0;
    std::vector<std::string> tables{"stale"};
    EXPECT_FALSE(Db->BackupInfo(file, description, when, tables));
    // The list is emptied even when BackupInfo fails, so a caller does not see names from an
    // earlier call.
    EXPECT_TRUE(tables.empty());
    EXPECT_FALSE(Db->BackupInfo(Dir.File("none.bak"), description, when, tables));
    EXPECT_FALSE(Db->Restore(file, {"items"}, false, false));
    EXPECT_TRUE(Contains("Error during restore of database")) << Log.back();
    EXPECT_EQ(IDsOf(Rows("items")), (std::vector<int32_t>{1, 2, 3}));
    // A backup of a table that does not exist fails and leaves no file.
    EXPECT_FALSE(Db->Backup(Dir.File("failed.bak"), "", 0, {"items", "nothing"}, false, false));
    EXPECT_TRUE(Contains("Error during backup of database"));
    // "items" exists and comes first in the list, yet the unknown second name fails the whole
    // call: there is no backup with just some of the tables.
    EXPECT_FALSE(std::filesystem::exists(Dir.File("failed.bak")));
}

// Cuts a backup of both tables at several points inside its last section, and corrupts a name: every restore
// fails, the tables keep their old rows and no private file stays behind.
TEST_F(OSPRAXBackupTest, RestoreThatFailsHalfwayLeavesTheOldTables)
{
    for (const uint8_t compression : {uint8_t(0), uint8_t(9)}) {
        const std::string file = Dir.File("full.bak");
        ASSERT_TRUE(Db->Backup(file, "", compression, {"items", "orders"}, false, false));
        // Rows that the backup does not hold. They tell the old tables from restored ones: if 7 or
        // 8 is missing after a failed restore, a table was replaced.
        AddRows("items", {7}, "");
        AddRows("orders", {8}, "x");
        const std::set<std::string> before = DirectoryNames();
        const std::string bytes = ReadFileBytes(file);
        // The list at the front names the tables without an extension, so "orders.dat" marks the
        // start of the table's own section. "orders" was named last in the backup, so that section
        // is the last one.
        const size_t orders = bytes.rfind("orders.dat");
        ASSERT_NE(orders, std::string::npos);
        // The position points at the name, behind its length byte. In the plain form the 10
        // characters are followed by 4 bytes for the BLOB number and 8 for the size, so the data
        // starts at 22 and a cut at 20 falls inside the size. The other cuts fall later in the
        // section. The section of "items" is whole each time, and still "items" must not be
        // replaced.
        for (const size_t cut : {orders + 20, orders + 600, bytes.size() - 10}) {
            SCOPED_TRACE(cut);
            WriteFile(Dir.File("cut.bak"), bytes.substr(0, cut));
            EXPECT_FALSE(Db->Restore(Dir.File("cut.bak"), {"items", "orders"}, false, false));
            EXPECT_EQ(IDsOf(Rows("items")), (std::vector<int32_t>{1, 2, 3, 7}));
            EXPECT_EQ(IDsOf(Rows("orders")), (std::vector<int32_t>{1, 2, 8}));
            EXPECT_EQ(DirectoryNames(), before);
        }
        // Names that leave the directory, or that are not table files, are refused.
        for (const std::string name : {"../rders.dat", "orders.txt", "or/ers.dat"}) {
            SCOPED_TRACE(name);
            std::string bad = bytes;
            bad.replace(orders, 10, name);
            WriteFile(Dir.File("bad.bak"), bad);
            EXPECT_FALSE(Db->Restore(Dir.File("bad.bak"), {"items", "orders", "rders", "ers"}, false, false));
            EXPECT_FALSE(std::filesystem::exists(Dir.File("rders.dat")));
            EXPECT_EQ(IDsOf(Rows("items")), (std::vector<int32_t>{1, 2, 3, 7}));
            EXPECT_EQ(DirectoryNames(), before);
        }
        // The untouched backup still restores after the failures, and it sets both tables back to
        // the rows of SetUp for the next compression level.
        ASSERT_TRUE(Db->Restore(file, {"items", "orders"}, false, false));
    }
}

TEST_F(OSPRAXBackupTest, TableInUseElsewhereIsNotReplaced)
{
    const std::string file = Dir.File("busy.bak");
    ASSERT_TRUE(Db->Backup(file, "", 1, {"items", "orders"}, false, false));
    AddRows("items", {9}, "");
    // Another session of this process holds "items" open.
    TOSPRAXSessionManager* session = Engine.Manager.StartSession();
    // The second session reaches the same directory under another database name, so the conflict
    // is over the files and not over the name.
    TOSPRAXDatabaseManager* other = session->OpenDatabase("other", Dir.Path() + "/db", false, false, false);
    TOSPRAXTableManager* held = other->OpenTable("items", "items", false, false, false, false, false, true);
    // "orders" is free and comes first in the list, but the held "items" makes the whole restore
    // fail.
    EXPECT_FALSE(Db->Restore(file, {"orders", "items"}, false, false));
    EXPECT_TRUE(Contains("Access denied to table or backup file 'items.dat'")) << Log.back();
    // The table that was held open can still be read, with row 9 in it, so its files were not
    // exchanged underneath it.
    EXPECT_EQ(IDsOf(LockedRows(held)), (std::vector<int32_t>{1, 2, 3, 9}));
    other->CloseTable(held, false, false, false, false);
    session->CloseDatabase(other, false);
    // The same call succeeds once the other session has closed the table and the database.
    ASSERT_TRUE(Db->Restore(file, {"orders", "items"}, false, false)) << Log.back();
    EXPECT_EQ(IDsOf(Rows("items")), (std::vector<int32_t>{1, 2, 3}));
}

// Opens a table of the database in DIR and holds it open until RELEASE exists.
const TChildScenarioRegistration HoldTableScenario("hold-table", [](const std::map<std::string, std::string>& AArgs) {
    TDBEngine engine;
    TOSPRAXDatabaseManager* db = engine.Open(AArgs.at("DIR"));
    TOSPRAXTableManager* table = db->OpenTable(AArgs.at("TABLE"), AArgs.at("TABLE"), false, false, false, false,
                                               false, true);
    // Touched after the table is open, so the parent cannot start its restore before the table is
    // really held.
    TouchFile(AArgs.at("READY"));
    // The table is closed whether or not the file appeared; the exit code 2 tells the parent that
    // the wait ended without a release.
    const bool released = WaitForFile(AArgs.at("RELEASE"));
    db->CloseTable(table, false, false, false, false);
    return released ? 0 : 2;
});

TEST_F(OSPRAXBackupTest, TableOpenInAnotherProcessIsNotReplaced)
{
    const std::string file = Dir.File("process.bak");
    ASSERT_TRUE(Db->Backup(file, "", 0, {"orders", "items"}, false, false));
    AddRows("orders", {4}, "later");
    const pid_t child = StartChild("hold-table", {{"DIR", Dir.File("db")},
                                                  {"TABLE", "orders"},
                                                  {"READY", Dir.File("ready")},
                                                  {"RELEASE", Dir.File("release")}});
    ASSERT_NE(child, 0);
    // Without this wait the restore could run before the child has the table open, and would then
    // succeed.
    ASSERT_TRUE(WaitForFile(Dir.File("ready")));
    const std::set<std::string> before = DirectoryNames();
    EXPECT_FALSE(Db->Restore(file, {"items", "orders"}, false, false));
    EXPECT_EQ(DirectoryNames(), before);
    // The table can still be opened and read here while the child holds it; replacing it is what
    // is refused.
    EXPECT_EQ(IDsOf(Rows("orders")), (std::vector<int32_t>{1, 2, 4}));
    TouchFile(Dir.File("release"));
    // Waiting for the child's end makes sure its hold on "orders" is gone before the next restore.
    // The code 0 shows that it left because of the release.
    EXPECT_EQ(WaitChild(child), 0);
    ASSERT_TRUE(Db->Restore(file, {"items", "orders"}, false, false)) << Log.back();
    EXPECT_EQ(IDsOf(Rows("orders")), (std::vector<int32_t>{1, 2}));
}

// Uses no fixture, since the tables are not files in a directory; the temporary directory holds
// just the backup file.
TEST(OSPRAXBackupMemory, InMemoryDatabaseBacksUpAndRestores)
{
    TTempDir dir;
    TDBEngine engine;
    TOSPRAXDatabaseManager* memory = engine.Session->OpenDatabase("Memory", "bk", false, false, false);
    CreateTestTable(memory, "scratch", true);
    TOSPRAXTableManager* table = memory->OpenTable("scratch", "scratch", false, false, false, false, false, true);
    Edit(table, [&] { AppendRow(table, 1, "kept", "memory notes"); });
    memory->CloseTable(table, false, false, false, false);
    ASSERT_TRUE(memory->Backup(dir.File("memory.bak"), "", 3, {"scratch"}, false, false));
    table = memory->OpenTable("scratch", "scratch", false, false, false, false, false, true);
    // Added after the backup, so this row has to vanish with the restore.
    Edit(table, [&] { AppendRow(table, 2, "dropped"); });
    memory->CloseTable(table, false, false, false, false);
    ASSERT_TRUE(memory->Restore(dir.File("memory.bak"), {"scratch"}, false, false));
    table = memory->OpenTable("scratch", "scratch", false, false, false, false, false, true);
    const std::vector<TRow> rows = LockedRows(table);
    // Stops the test on a wrong count, since the next line reads the first row.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Notes, "memory notes");
    memory->CloseTable(table, false, false, false, false);
}

} // namespace
