// Tests of the ISAM engine's lock file and lock managers: the table list of a new and of a populated directory, lists
// that do not fit their file, read-only lock files, a lock file that cannot be opened, and the read, write and
// transaction locks between sessions of this process and between processes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <set>

#include "tests/osprax/ospraxdbtesthelpers.h"
#include "tests/osprax/ospraxtablefixture.h"
#include "tests/osprax/ospraxtesthelpers.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

// Reads the file again on each call, so a check after AddTable sees what was written rather than
// what a manager holds in memory.
std::string LockFileBytes(const TTempDir& ADir)
{
    return ReadFileBytes(ADir.File("osprax.lck"));
}

// Makes no check of its own: the caller ensures that four bytes follow AOffset.
int32_t Int32At(const std::string& ABytes, size_t AOffset)
{
    return GetLEInt32(reinterpret_cast<const uint8_t*>(ABytes.data()) + AOffset);
}

// The names of the lock file's list, in list order.
std::vector<std::string> ListedNames(const std::string& ABytes)
{
    std::vector<std::string> names;
    // The size at offset 4 counts itself and the entries but not the number before it, so the list
    // ends at size + 4. With "orders" and "items" it is 4 + 7 + 6 = 17, and the loop runs from 8
    // over 15 to 21. Only a well-formed list may be passed in.
    const int32_t size = Int32At(ABytes, 4);
    size_t position = 8;
    while (position < size_t(size) + 4) {
        // Each entry is a length byte and then the name. Without the cast, a length above 127
        // would turn negative where char is signed, and then into a huge size_t.
        const size_t length = static_cast<uint8_t>(ABytes[position]);
        names.push_back(ABytes.substr(position + 1, length));
        position += 1 + length;
    }
    return names;
}

TEST(OSPRAXLockFile, NewDirectoryListsTablesInOrderOfAddition)
{
    TTempDir dir;
    TDBEngine engine;
    TOSPRAXDatabaseManager* db = engine.Open(dir.Path());
    const std::string fresh = LockFileBytes(dir);
    // A list without tables is just the two numbers: the ID that the next table will get, here 1,
    // and the size, which is 4 because it counts itself.
    ASSERT_EQ(fresh.size(), 8u);
    EXPECT_EQ(Int32At(fresh, 0), 1);
    EXPECT_EQ(Int32At(fresh, 4), 4);
    EXPECT_FALSE(db->ReadOnly());

    TOSPRAXTableLockManager* orders = db->LockManager()->AddTable("orders");
    EXPECT_EQ(orders->TableID(), 1);
    EXPECT_EQ(Int32At(LockFileBytes(dir), 0), 2);
    // Adding a listed name in another case returns the same object and writes no second entry. The
    // file keeps the spelling of the first call.
    EXPECT_EQ(db->LockManager()->AddTable("ORDERS"), orders);
    EXPECT_EQ(db->LockManager()->AddTable("items")->TableID(), 2);
    EXPECT_EQ(ListedNames(LockFileBytes(dir)), (std::vector<std::string>{"orders", "items"}));
    // FindTable gives the position in the list, counted from 0, and not the table ID: "items" has
    // ID 2 and position 1. A name that is not listed gives -1.
    EXPECT_EQ(db->LockManager()->FindTable("Items"), 1);
    EXPECT_EQ(db->LockManager()->FindTable("none"), -1);

    // Another session reads the same list.
    TOSPRAXSessionManager* other = engine.Manager.StartSession();
    TOSPRAXDatabaseManager* otherDb = other->OpenDatabase("db", dir.Path(), false, false, false);
    EXPECT_EQ(otherDb->LockManager()->AddTable("items")->TableID(), 2);
    // Still 3, as the second session found "items" in the file and used up no new ID.
    EXPECT_EQ(Int32At(LockFileBytes(dir), 0), 3);
}

TEST(OSPRAXLockFile, PopulatedDirectoryListsItsTables)
{
    TTempDir dir;
    {
        // The inner block ends this engine before its lock file is deleted, so the next open
        // starts with table files but no list.
        TDBEngine engine;
        TOSPRAXDatabaseManager* db = engine.Open(dir.Path());
        for (const char* name : {"zeta", "alpha", "mid"})
            CreateTestTable(db, name, false);
    }
    ::unlink(dir.File("osprax.lck").c_str());
    TDBEngine engine;
    TOSPRAXDatabaseManager* db = engine.Open(dir.Path());
    // The list is rebuilt from the directory in name order, not in the order of creation. IDs
    // follow the position, so "zeta", created first, now has ID 3.
    EXPECT_EQ(ListedNames(LockFileBytes(dir)), (std::vector<std::string>{"alpha", "mid", "zeta"}));
    EXPECT_EQ(db->LockManager()->AddTable("zeta")->TableID(), 3);
}

// A list whose size or entries do not fit the file is refused, not read past its end.
TEST(OSPRAXLockFile, ListThatDoesNotFitIsRefused)
{
    struct TCase {
        const char* Name;
        std::string Bytes;
    };
    // Builds only the eight bytes of the two numbers; a case that needs entries appends them.
    const auto head = [](int32_t ACount, int32_t ASize) {
        std::string bytes(8, '\0');
        PutLEInt32(reinterpret_cast<uint8_t*>(bytes.data()), ACount);
        PutLEInt32(reinterpret_cast<uint8_t*>(bytes.data()) + 4, ASize);
        return bytes;
    };
    // In the fourth case size 6 ends the list at offset 10, while a name of 5 bytes starting at 9
    // would end at 14. Its literal is split because "\x05ab" would be read as one long hex escape.
    // The last case passes its length since the bytes contain zeros, which would otherwise end the
    // string.
    const std::vector<TCase> cases = {
        {"size below 4", head(1, 3)},
        {"size beyond the file", head(1, 400)},
        {"negative size", head(1, -8)},
        {"name beyond the list", head(1, 6) + std::string("\x05" "ab", 3)},
        {"short head", std::string("\x01\x00\x00", 3)},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        TTempDir dir;
        WriteFileBytes(dir.File("osprax.lck"), test.Bytes);
        TDBEngine engine(1);
        EXPECT_EQ(EngineErrorCode([&] { engine.Open(dir.Path()); }), OSPRAX_HEADERCORRUPT);
    }
}

TEST(OSPRAXLockFile, ReadOnlyLockFileMakesDatabaseReadOnly)
{
    TTempDir dir;
    {
        TDBEngine engine;
        TOSPRAXDatabaseManager* db = engine.Open(dir.Path());
        CreateTestTable(db, "orders", false);
        // A shared open lists the table.
        db->CloseTable(db->OpenTable("orders", "orders", false, false, false, false, false, true), false, false,
                       false, false);
    }
    // Done after the first engine has gone, so that "orders" is already listed with ID 1. The
    // kernel does not enforce these mode bits for root, so there the file could still be opened
    // for writing.
    ASSERT_EQ(::chmod(dir.File("osprax.lck").c_str(), 0444), 0);
    TDBEngine engine;
    TOSPRAXDatabaseManager* db = engine.Open(dir.Path());
    EXPECT_TRUE(db->ReadOnly());
    // Read-only does not mean without locks: the database still counts as one that uses them.
    EXPECT_FALSE(db->LockManager()->LockFree());
    EXPECT_EQ(EngineErrorCode([&] { CreateTestTable(db, "other", false); }), OSPRAX_OSEACCES);
    // Tables still open and read; entries added meanwhile get IDs of this process only.
    TOSPRAXTableManager* table = db->OpenTable("orders", "orders", false, false, false, false, false, true);
    EXPECT_TRUE(LockedRows(table).empty());
    db->CloseTable(table, false, false, false, false);
    // The new entry follows "orders" and gets ID 2 in memory, while the file checked next stays as
    // it was.
    EXPECT_EQ(db->LockManager()->AddTable("unlisted")->TableID(), 2);
    EXPECT_EQ(ListedNames(LockFileBytes(dir)), (std::vector<std::string>{"orders"}));
}

TEST(OSPRAXLockFile, LockFileThatCannotBeOpenedFailsAfterTimeout)
{
    TTempDir dir;
    // A directory under the lock file's name cannot be opened for writing, not even by root, so
    // each attempt fails until the time is up.
    ASSERT_EQ(::mkdir(dir.File("osprax.lck").c_str(), 0755), 0);
    TDBEngine engine(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(EngineErrorCode([&] { engine.Open(dir.Path()); }), OSPRAX_LOCKREADLOCK);
    // The engine's timeout is about a second here; 900 ms leaves room for rounding and still shows
    // that the open did not give up at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_FALSE(engine.Session->HasOpenDirectories());
}

TEST(OSPRAXLockFile, InMemoryDatabaseHasItsOwnLockFile)
{
    TDBEngine engine;
    TOSPRAXDatabaseManager* db = engine.Session->OpenDatabase("Memory", "", false, false, false);
    EXPECT_TRUE(db->InMemory());
    EXPECT_FALSE(db->ReadOnly());
    // There is no directory to look in, so the lock file is looked up through the manager. IDs
    // start at 1 as they do on disk.
    EXPECT_TRUE(engine.Manager.FileExists("osprax.lck", true, true));
    EXPECT_EQ(db->LockManager()->AddTable("t")->TableID(), 1);
}

// ---- Locks between two sessions of this process ---------------------------------------------------------------------

class OSPRAXTableLocks : public ::testing::Test {
protected:
    // Declared before Engine and so destroyed after it: the engine closes while the directory is
    // still there.
    TTempDir Dir;
    // The short timeout keeps each refused lock in these tests down to about a second.
    TDBEngine Engine{1};
    TOSPRAXDatabaseManager* A = nullptr;
    TOSPRAXDatabaseManager* B = nullptr;

    void SetUp() override
    {
        A = Engine.Open(Dir.Path());
        // A second session of the same manager on the same directory. It has its own lock entries,
        // so A and B compete as two users would.
        B = Engine.Manager.StartSession()->OpenDatabase("db", Dir.Path(), false, false, false);
        for (const char* name : {"t1", "t2", "t3", "t4"})
            A->LockManager()->AddTable(name);
    }
    // AddTable serves as the look-up here, since SetUp has already listed the names and a listed
    // name returns its existing entry.
    TOSPRAXTableLockManager* EntryA(const char* AName) { return A->LockManager()->AddTable(AName); }
    TOSPRAXTableLockManager* EntryB(const char* AName) { return B->LockManager()->AddTable(AName); }
};

TEST_F(OSPRAXTableLocks, ReadersExcludeTheTablesWriterOnly)
{
    // The result tells whether this call took the lock. False means that the entry held it
    // already; a lock refused because of another session raises an engine error instead.
    ASSERT_TRUE(EntryA("t3")->ReadLock());
    EXPECT_FALSE(EntryA("t3")->ReadLock()); // held already
    EXPECT_TRUE(EntryB("t3")->ReadLock());  // readers share
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(EngineErrorCode([&] { EntryB("t3")->WriteLock(true); }), OSPRAX_WRITELOCK);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    // The failed write lock gave its transaction byte back.
    EXPECT_FALSE(EntryB("t3")->LockStates().Contains(lsTransLocked));
    EXPECT_TRUE(EntryA("t3")->TransLock());
    EntryA("t3")->TransUnlock();
    // Writers of other tables go ahead.
    EXPECT_TRUE(EntryB("t4")->WriteLock(true));
    EntryB("t4")->WriteUnlock(true);
    // One unlock is enough after the two ReadLock calls on this entry, as the second took nothing.
    // The write lock below would fail if a reader were left.
    EntryA("t3")->ReadUnlock();
    EntryB("t3")->ReadUnlock();
    EXPECT_TRUE(EntryB("t3")->WriteLock(true));
    EXPECT_EQ(EngineErrorCode([&] { EntryA("t3")->ReadLock(); }), OSPRAX_READLOCK);
    EntryB("t3")->WriteUnlock(true);
    // WriteUnlock(true) also gives back the transaction lock that WriteLock(true) took, so no
    // state remains.
    EXPECT_TRUE(EntryB("t3")->LockStates().Empty());
}

TEST_F(OSPRAXTableLocks, TransactionLocksOfTablesAndTheDatabase)
{
    EXPECT_TRUE(EntryA("t2")->TransLock());
    EXPECT_EQ(EngineErrorCode([&] { EntryB("t2")->TransLock(); }), OSPRAX_TRANSLOCK);
    // The database lock needs the transaction lock of every table, so the one that A holds on t2
    // is enough to refuse it.
    EXPECT_EQ(EngineErrorCode([&] { B->LockManager()->TransLockDatabase(); }), OSPRAX_TRANSLOCK);
    // True shows that the failed database lock left nothing behind: had B kept t1, this call would
    // return false.
    EXPECT_TRUE(EntryB("t1")->TransLock());
    EntryB("t1")->TransUnlock();
    EntryA("t2")->TransUnlock();
    B->LockManager()->TransLockDatabase();
    for (int i = 0; i < B->LockManager()->TableCount(); ++i)
        EXPECT_TRUE(B->LockManager()->TableLockManager(i)->LockStates().Contains(lsTransLocked));
    EXPECT_EQ(EngineErrorCode([&] { EntryA("t4")->TransLock(); }), OSPRAX_TRANSLOCK);
    // The database write range keeps every reader out.
    B->LockManager()->TransWriteLockDatabase();
    EXPECT_EQ(EngineErrorCode([&] { EntryA("t1")->ReadLock(); }), OSPRAX_READLOCK);
    B->LockManager()->TransWriteUnlockDatabase();
    // B still holds the database's transaction lock here, and that alone does not stop readers;
    // only the write range did.
    EXPECT_TRUE(EntryA("t1")->ReadLock());
    EntryA("t1")->ReadUnlock();
    B->LockManager()->TransUnlockDatabase();
    EXPECT_TRUE(EntryA("t4")->TransLock());
    EntryA("t4")->TransUnlock();
}

// ---- Locks between processes ----------------------------------------------------------------------------------------

// Opens the database, takes one lock of a table (read, write, trans) and holds it until the release file appears.
const TChildScenarioRegistration HoldLockScenario("hold-lock", [](const std::map<std::string, std::string>& AArgs) {
    TDBEngine engine;
    TOSPRAXDatabaseManager* db = engine.Open(AArgs.at("DIR"));
    TOSPRAXTableLockManager* entry = db->LockManager()->AddTable(AArgs.at("TABLE"));
    const std::string kind = AArgs.at("KIND");
    if (kind == "read")
        entry->ReadLock();
    else if (kind == "write")
        entry->WriteLock(true);
    else
        entry->TransLock();
    // Created only once the lock is held, so the parent cannot make its attempt too early.
    TouchFile(AArgs.at("READY"));
    // The engine lives until this returns, which keeps the lock held while waiting. Exit code 2
    // means that the release file never came.
    return WaitForFile(AArgs.at("RELEASE")) ? 0 : 2;
});

TEST(OSPRAXProcessLocks, LocksHeldByAnotherProcessTimeOut)
{
    struct TCase {
        const char* Kind;
        std::function<void(TOSPRAXTableLockManager*)> Attempt;
        uint16_t Code;
    };
    // Kind is the lock that the child holds, and Attempt asks for one that conflicts with it:
    // write against read, read against write, transaction against transaction.
    const std::vector<TCase> cases = {
        {"read", [](TOSPRAXTableLockManager* AEntry) { AEntry->WriteLock(true); }, OSPRAX_WRITELOCK},
        {"write", [](TOSPRAXTableLockManager* AEntry) { AEntry->ReadLock(); }, OSPRAX_READLOCK},
        {"trans", [](TOSPRAXTableLockManager* AEntry) { AEntry->TransLock(); }, OSPRAX_TRANSLOCK},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Kind);
        TTempDir dir;
        const pid_t child = StartChild("hold-lock", {{"DIR", dir.Path()},
                                                     {"TABLE", "t3"},
                                                     {"KIND", test.Kind},
                                                     {"READY", dir.File("ready")},
                                                     {"RELEASE", dir.File("release")}});
        ASSERT_NE(child, 0);
        ASSERT_TRUE(WaitForFile(dir.File("ready")));
        {
            TDBEngine engine(1);
            TOSPRAXDatabaseManager* db = engine.Open(dir.Path());
            TOSPRAXTableLockManager* entry = db->LockManager()->AddTable("t3");
            // The child listed t3 first, and this process reads that entry from the file. Both
            // must agree on the ID to compete for the same lock.
            EXPECT_EQ(entry->TableID(), 1);
            EXPECT_EQ(EngineErrorCode([&] { test.Attempt(entry); }), test.Code);
            // Another table of the directory is free.
            TOSPRAXTableLockManager* other = db->LockManager()->AddTable("t4");
            EXPECT_TRUE(other->WriteLock(true));
            other->WriteUnlock(true);
            // Readers share between processes too, so only the child that holds a read lock leaves
            // room for this one.
            if (std::string(test.Kind) == "read") {
                EXPECT_TRUE(entry->ReadLock());
                entry->ReadUnlock();
            }
        }
        // The parent's own engine is gone by now, so the write lock taken below depends only on
        // what the child leaves.
        TouchFile(dir.File("release"));
        EXPECT_EQ(WaitChild(child), 0);
        // The child's locks ended with it.
        TDBEngine engine(1);
        TOSPRAXTableLockManager* entry = engine.Open(dir.Path())->LockManager()->AddTable("t3");
        EXPECT_TRUE(entry->WriteLock(true));
        entry->WriteUnlock(true);
    }
}

// Waits for the start file, opens the database, adds one shared name and one of its own; exit code 1 when the
// database came out read-only.
const TChildScenarioRegistration AddTablesScenario("add-tables", [](const std::map<std::string, std::string>& AArgs) {
    // Holds each child back until the parent gives the sign, so that the opens meet while the lock
    // file does not exist yet.
    if (!WaitForFile(AArgs.at("GO")))
        return 3;
    TDBEngine engine;
    TOSPRAXDatabaseManager* db = engine.Open(AArgs.at("DIR"));
    if (db->ReadOnly())
        return 1;
    const int32_t shared = db->LockManager()->AddTable("shared")->TableID();
    db->LockManager()->AddTable(AArgs.at("NAME"));
    // Other processes may have added names since the first call. The ID of "shared" must not have
    // moved, and the other case must still find it; 4 reports a mismatch.
    return db->LockManager()->AddTable("SHARED")->TableID() == shared ? 0 : 4;
});

TEST(OSPRAXProcessLocks, FreshDirectoryOpenedByManyProcessesAtOnce)
{
    TTempDir dir;
    std::vector<pid_t> children;
    for (int i = 0; i < 6; ++i)
        children.push_back(StartChild("add-tables", {{"DIR", dir.Path()},
                                                     {"GO", dir.File("go")},
                                                     {"NAME", "child" + std::to_string(i)}}));
    // Given after the loop has started all the children, so that they open the directory as close
    // together as possible.
    TouchFile(dir.File("go"));
    for (pid_t child : children) {
        ASSERT_NE(child, 0);
        EXPECT_EQ(WaitChild(child), 0);
    }
    const std::vector<std::string> names = ListedNames(LockFileBytes(dir));
    // Six names of the children's own and one "shared". Fewer would mean that one process had
    // overwritten another's entry, more that "shared" was listed twice.
    ASSERT_EQ(names.size(), 7u);
    std::set<std::string> unique;
    for (const std::string& name : names)
        unique.insert(name);
    EXPECT_EQ(unique.size(), 7u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "shared"), 1);
    // No private file of the creation is left behind.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        files += entry.path().filename() != "go";
    // Only osprax.lck remains beside the start file, as listing a name creates no table files.
    EXPECT_EQ(files, 1);
}

} // namespace
