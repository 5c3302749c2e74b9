// Tests of the ISAM engine's table manager and transactions: tables written and read through shared table managers,
// changes held in the caches until a commit, rollbacks, restricted and unrestricted transactions, the stamp that
// every write advances, record, table and semaphore locks, a missing index file, encrypted tables, the in-memory
// database and tables kept open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/osprax/ospraxdbtesthelpers.h"
#include "tests/osprax/ospraxtablefixture.h"
#include "tests/osprax/ospraxtesthelpers.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

// Gives -1 when the file cannot be examined, which keeps a missing file apart from an empty one of
// size 0.
int64_t FileSize(const std::string& AName)
{
    struct stat st {};
    return ::stat(AName.c_str(), &st) == 0 ? st.st_size : -1;
}

// Reads the stamp from the first four bytes of the file, low byte first, past the managers and
// their caches. A file shorter than that gives -1, which is below any stamp counted up from zero.
int32_t StampOnDisk(const std::string& ADataFile)
{
    const std::string bytes = ReadFileBytes(ADataFile);
    return bytes.size() >= 4 ? GetLEInt32(reinterpret_cast<const uint8_t*>(bytes.data())) : -1;
}

// Rivals are played by further sessions of the same process. Each has its own database and table
// managers on the same directory, so they meet only through the files and their locks.
class OSPRAXTableManagerTest : public ::testing::Test {
protected:
    TTempDir Dir;
    TDBEngine Engine{1};
    TOSPRAXDatabaseManager* Db = nullptr;

    void SetUp() override
    {
        Db = Engine.Open(Dir.Path());
        CreateTestTable(Db, "orders", true);
        CreateTestTable(Db, "items", false);
    }
    // Every call adds a use to the manager it returns, so each needs its own CloseTable.
    TOSPRAXTableManager* Open(TOSPRAXDatabaseManager* ADb, const std::string& AName, bool AExclusive = false)
    {
        return ADb->OpenTable(AName, AName, AExclusive, false, false, false, false, true);
    }
    TOSPRAXDatabaseManager* OtherSession()
    {
        TOSPRAXSessionManager* session = Engine.Manager.StartSession();
        // Many tests expect a lock to fail. With 3 retries at a wait of 10 instead of the default
        // 15 at 100, such a failure comes quickly.
        session->SetLockWait(10);
        session->SetLockRetries(3);
        return session->OpenDatabase("db", Dir.Path(), false, false, false);
    }
    std::string File(const std::string& AName) const { return Dir.File(AName); }
    // Whether another process could lock the record's byte: asked through a descriptor of the data file opened on
    // its own (AProbe).
    bool RecordFreeForOthers(int AProbe, int32_t ARecord)
    {
        // Zeroed in full because a query about open file description locks requires l_pid to be 0.
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // Lock bytes run downwards from a base: record 3 is three bytes below it and record 5 two
        // bytes lower still.
        lock.l_start = Engine.Manager.RecordLockByte() - ARecord;
        lock.l_len = 1;
        // Only asks and takes no lock. The system sets l_type to F_UNLCK if the write lock could
        // be had, and otherwise fills in the lock in the way. The lock belongs to the open file
        // and not to the process, so a probe within this process still meets the engine's locks.
        EXPECT_EQ(::fcntl(AProbe, F_OFD_GETLK, &lock), 0);
        return lock.l_type == F_UNLCK;
    }
};

TEST_F(OSPRAXTableManagerTest, RowsWrittenThroughSharedManagersSurviveReopening)
{
    TOSPRAXTableManager* orders = Open(Db, "orders");
    // Table names are matched without regard to case, and the second open shares the manager,
    // which is why two closes are needed below.
    EXPECT_EQ(Open(Db, "ORDERS"), orders);
    EXPECT_EQ(orders->UseCount(), 2);
    Edit(orders, [&] {
        AppendRow(orders, 1, "first", std::string(300, 'a'));
        AppendRow(orders, 2, "second");
        AppendRow(orders, 3, "third", "short note");
    });
    Db->CloseTable(orders, false, false, false, false);
    Db->CloseTable(orders, false, false, false, false);
    EXPECT_EQ(Db->TableManagerCount(), 0);

    // The first manager is gone, so another session can only get these rows from the files.
    TOSPRAXTableManager* again = Open(OtherSession(), "orders");
    const std::vector<TRow> rows = LockedRows(again);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].Notes, std::string(300, 'a'));
    EXPECT_EQ(rows[1].Name, "second");
    EXPECT_EQ(rows[2].Notes, "short note");
    for (const TRow& row : rows)
        EXPECT_TRUE(row.HashValid);
    EXPECT_EQ(again->GetRecordCount(), 3);
    again->CheckHeaders();
    // No journal stays behind a finished flush.
    EXPECT_FALSE(JournalExists(Dir.Path() + "/", "orders", ".dat"));
}

TEST_F(OSPRAXTableManagerTest, TransactionChangesStayCachedUntilCommit)
{
    TOSPRAXTableManager* orders = Open(Db, "orders");
    TOSPRAXTableManager* items = Open(Db, "items");
    // The reader has caches of its own, so it shows what has really reached the files and not what
    // the writer holds.
    TOSPRAXTableManager* reader = Open(OtherSession(), "items");
    const int64_t sizeBefore = FileSize(File("items.dat"));
    Db->StartTransaction(false);
    EXPECT_TRUE(Db->InTransaction());
    EXPECT_FALSE(Db->RestrictedTransaction());
    AppendRow(items, 1, "one");
    AppendRow(orders, 1, "order", "notes of the order");
    items->FlushBuffers(true, false, false, false, false); // inside a transaction: stamps only
    EXPECT_EQ(FileSize(File("items.dat")), sizeBefore);
    // The reader can lock and read during the transaction but sees none of it; the same reader
    // finds the row once the commit has written it.
    EXPECT_TRUE(LockedRows(reader).empty());
    Db->CommitTransaction(false, true, false);
    EXPECT_FALSE(Db->InTransaction());
    EXPECT_GT(FileSize(File("items.dat")), sizeBefore);
    const std::vector<TRow> rows = LockedRows(reader);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Name, "one");
    EXPECT_EQ(LockedRows(orders)[0].Notes, "notes of the order");
}

TEST_F(OSPRAXTableManagerTest, RollbackDropsAppendedRecordsAndPages)
{
    TOSPRAXTableManager* orders = Open(Db, "orders");
    Edit(orders, [&] { AppendRow(orders, 1, "kept"); });
    // Whole files are kept for comparison, so a rollback that restored the counts but left a
    // changed stamp or header on disk would be noticed.
    const std::string dataBefore = ReadFileBytes(File("orders.dat"));
    const std::string indexBefore = ReadFileBytes(File("orders.idx"));
    Db->StartTransaction(false);
    AppendRow(orders, 2, "dropped", std::string(1000, 'x'));
    AppendIndexPage(orders, 0x5A);
    // The page counter moves from 0 to 1 at once, within the transaction, so the rollback has to
    // set it back along with the record counters.
    EXPECT_EQ(orders->GetPhysicalPagesUsed(), 1);
    Db->RollbackTransaction(false);
    EXPECT_EQ(orders->GetRecordCount(), 1);
    EXPECT_EQ(orders->GetPhysicalRecordsUsed(), 1);
    EXPECT_EQ(orders->GetPhysicalPagesUsed(), 0);
    EXPECT_EQ(ReadFileBytes(File("orders.dat")), dataBefore);
    EXPECT_EQ(ReadFileBytes(File("orders.idx")), indexBefore);
    // The table goes on from where it was.
    Edit(orders, [&] { AppendRow(orders, 3, "after"); });
    const std::vector<TRow> rows = LockedRows(orders);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].Name, "after");
    // The row gets number 2, the place of the dropped record. A counter left unrestored would give
    // 3 and leave a hole.
    EXPECT_EQ(rows[1].Number, 2);
}

TEST_F(OSPRAXTableManagerTest, FlushWithoutReleasingLocksKeepsTheTransaction)
{
    TOSPRAXTableManager* items = Open(Db, "items");
    Db->StartTransaction(false);
    AppendRow(items, 1, "flushed");
    // The first argument writes the changes but keeps the locks and the transaction. The later
    // rollback then goes back only to this point, so the first row stays and the second is
    // dropped.
    Db->CommitTransaction(true, false, false);
    EXPECT_TRUE(Db->InTransaction());
    AppendRow(items, 2, "dropped");
    Db->RollbackTransaction(false);
    const std::vector<TRow> rows = LockedRows(items);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Name, "flushed");
}

TEST_F(OSPRAXTableManagerTest, IndexOnlyWriteAdvancesTheDataStamp)
{
    TOSPRAXTableManager* orders = Open(Db, "orders");
    TOSPRAXTableManager* watcher = Open(OtherSession(), "orders");
    const int32_t stamp = StampOnDisk(File("orders.dat"));
    Edit(orders, [&] { AppendIndexPage(orders, 1); });
    // The stamp lies in the data file although only an index page was written; other sessions
    // learn of an index change through it.
    EXPECT_GT(StampOnDisk(File("orders.dat")), stamp);
    EXPECT_TRUE(watcher->PerformChangeDetection());
    EXPECT_EQ(watcher->GetPhysicalPagesUsed(), 1);
    // The first check has taken over the new stamp and counters, so a second one finds nothing
    // new. Without that the watcher would reload each time.
    EXPECT_FALSE(watcher->PerformChangeDetection());
}

TEST_F(OSPRAXTableManagerTest, RestrictedTransactionLocksOnlyItsTables)
{
    TOSPRAXDatabaseManager* other = OtherSession();
    const std::vector<std::string> tables = {"items.dat"};
    // The listed name may carry its extension; the same table is found as items below.
    Db->StartTransaction(false, &tables);
    EXPECT_TRUE(Db->RestrictedTransaction());
    // The listed table was opened by the engine for the transaction.
    ASSERT_EQ(Db->TableManagerCount(), 1);
    TOSPRAXTableManager* items = Db->FindTableManager("items");
    ASSERT_NE(items, nullptr);
    EXPECT_TRUE(items->InTransaction());
    // The lists overlap, so the second transaction is refused. One on orders alone may run beside
    // the first.
    EXPECT_EQ(EngineErrorCode([&] { other->StartTransaction(false, &tables); }), OSPRAX_TRANSLOCK);
    const std::vector<std::string> others = {"orders"};
    other->StartTransaction(false, &others);
    other->RollbackTransaction(false);
    AppendRow(items, 1, "in restricted");
    Db->CommitTransaction(false, true, false);
    // The engine opened the table for the transaction and closes it at its end, so the pointer in
    // items must not be used after this.
    EXPECT_EQ(Db->TableManagerCount(), 0);
    TOSPRAXTableManager* reader = Open(other, "items");
    EXPECT_EQ(LockedRows(reader).size(), 1u);
    // An empty list is a transaction over the whole database.
    const std::vector<std::string> none;
    Db->StartTransaction(false, &none);
    EXPECT_FALSE(Db->RestrictedTransaction());
    // With the whole database locked, another session's transaction is refused; the same start
    // works after the commit, which shows that the lock was given back.
    EXPECT_EQ(EngineErrorCode([&] { other->StartTransaction(false); }), OSPRAX_TRANSLOCK);
    Db->CommitTransaction(false, true, false);
    other->StartTransaction(false);
    other->CommitTransaction(false, true, false);
}

TEST_F(OSPRAXTableManagerTest, TableOpenedDuringTransactionJoinsIt)
{
    Db->StartTransaction(false);
    TOSPRAXTableManager* items = Open(Db, "items");
    // A table opened late must take on the transaction already running, or its row would escape
    // the rollback.
    EXPECT_TRUE(items->InTransaction());
    AppendRow(items, 1, "late");
    Db->RollbackTransaction(false);
    EXPECT_TRUE(LockedRows(items).empty());
}

TEST_F(OSPRAXTableManagerTest, RecordTableAndSemaphoreLocks)
{
    TOSPRAXTableManager* items = Open(Db, "items");
    Edit(items, [&] {
        AppendRow(items, 1, "a");
        AppendRow(items, 2, "b");
    });
    TOSPRAXTableManager* rival = Open(OtherSession(), "items");
    // Record numbers begin at 1, so 0 is refused.
    EXPECT_EQ(EngineErrorCode([&] { items->LockRecord(0); }), OSPRAX_RECLOCKFAILED);
    items->LockRecord(1);
    // Gives back the table's read lock that goes with locking a record. The record lock itself
    // stays, as the next line shows.
    items->ReadUnlockTable();
    EXPECT_TRUE(items->RecordIsLocked(1));
    // Locks do not nest: the session that holds the record is refused a second lock just as the
    // rival is.
    EXPECT_EQ(EngineErrorCode([&] { items->LockRecord(1); }), OSPRAX_RECLOCKFAILED);
    EXPECT_EQ(EngineErrorCode([&] { rival->LockRecord(1); }), OSPRAX_RECLOCKFAILED);
    rival->ReadUnlockTable();
    // Even the session's own record lock stands in the way of a lock on the whole table.
    EXPECT_EQ(EngineErrorCode([&] { items->LockTable(); }), OSPRAX_LOCKED);
    EXPECT_EQ(EngineErrorCode([&] { items->UnlockRecord(2); }), OSPRAX_UNLOCKFAILED);
    // Unlocked inside a transaction, the record's byte stays locked until the transaction ends.
    Db->StartTransaction(false);
    items->UnlockRecord(1);
    // Two records are kept of the lock: the session no longer counts it as its own, while the
    // transaction still does until it ends.
    EXPECT_FALSE(items->RecordIsLocked(1));
    EXPECT_TRUE(items->CheckForTransactionRecordLock(1));
    EXPECT_EQ(EngineErrorCode([&] { rival->LockRecord(1); }), OSPRAX_RECLOCKFAILED);
    rival->ReadUnlockTable();
    Db->CommitTransaction(false, true, false);
    EXPECT_FALSE(items->CheckForTransactionRecordLock(1));
    rival->LockRecord(1);
    rival->ReadUnlockTable();
    // Given back so that items can lock the whole table next.
    rival->UnlockRecord(1);
    // The table lock covers every record.
    items->LockTable();
    // Under the session's own table lock the call answers false without raising, and no separate
    // record lock is noted that would need unlocking later.
    EXPECT_FALSE(items->LockRecord(2));
    EXPECT_FALSE(items->RecordIsLocked(2));
    EXPECT_EQ(EngineErrorCode([&] { rival->LockTable(); }), OSPRAX_LOCKED);
    items->UnlockTable();
    EXPECT_EQ(EngineErrorCode([&] { items->UnlockTable(); }), OSPRAX_UNLOCKFAILED);
    // Semaphores answer instead of raising.
    EXPECT_FALSE(items->LockSemaphore(0));
    EXPECT_FALSE(items->LockSemaphore(1025));
    EXPECT_TRUE(items->LockSemaphore(1024));
    EXPECT_FALSE(rival->LockSemaphore(1024));
    EXPECT_TRUE(items->UnlockSemaphore(1024));
    EXPECT_TRUE(rival->LockSemaphore(1024));
    rival->UnlockAllSemaphores();
    // Releasing the locks must clear the bookkeeping too, or the session would still count
    // semaphore 1024 as its own.
    EXPECT_EQ(rival->SemaphoreLocks().TotalBitsSet(), 0);
}

TEST_F(OSPRAXTableManagerTest, ACommitGivesBackItsRecordLocksOnly)
{
    TOSPRAXTableManager* items = Open(Db, "items");
    Edit(items, [&] {
        for (int32_t id = 1; id <= 6; ++id)
            AppendRow(items, id, "row");
    });
    // What another process meets at a record's lock byte: a descriptor of its own asks the system.
    const int probe = ::open(File("items.dat").c_str(), O_RDWR);
    ASSERT_GE(probe, 0);
    const auto rivalLocks = [&](int32_t ARecord) { return RecordFreeForOthers(probe, ARecord); };
    // Records 3 and 5 stay locked past the commit, between and beside the ones the transaction gives back (1, 2, 4,
    // 6).
    for (const int32_t record : {3, 5}) {
        items->LockRecord(record);
        items->ReadUnlockTable();
    }
    Db->StartTransaction(false);
    for (const int32_t record : {1, 2, 4, 6}) {
        items->LockRecord(record);
        items->ReadUnlockTable();
        // Unlocked at once, so the session itself keeps no claim on these records; what still
        // holds their bytes is the transaction.
        items->UnlockRecord(record);
    }
    // All six are busy, for two reasons: 3 and 5 by locks older than the transaction, the others
    // by the transaction itself.
    for (const int32_t record : {1, 2, 3, 4, 5, 6})
        EXPECT_FALSE(rivalLocks(record)) << record;
    Db->CommitTransaction(false, true, false);
    // Giving back one range from 1 to 6 would also free 3 and 5. The commit has to release around
    // them: 1 and 2, then 4, then 6.
    for (const auto& [record, free] : std::vector<std::pair<int32_t, bool>>{
             {1, true}, {2, true}, {3, false}, {4, true}, {5, false}, {6, true}})
        EXPECT_EQ(rivalLocks(record), free) << record;
    EXPECT_TRUE(items->RecordIsLocked(3));
    EXPECT_FALSE(items->CheckForTransactionRecordLock(4));
    // Drops the two remaining locks, which shows that they were held by the session and not by
    // anything the commit left over.
    items->UnlockAll(false);
    EXPECT_TRUE(rivalLocks(3));
    EXPECT_TRUE(rivalLocks(5));
    ::close(probe);
}

TEST_F(OSPRAXTableManagerTest, ATransactionWithManyRecordLocksHoldsEveryRecordUntilItEnds)
{
    TOSPRAXTableManager* items = Open(Db, "items");
    Edit(items, [&] {
        // There are 400 rows so that 350, 398 and 399 exist but lie outside the changed records,
        // 10 to 309.
        for (int32_t id = 1; id <= 400; ++id)
            AppendRow(items, id, "row");
    });
    TOSPRAXTableManager* rival = Open(OtherSession(), "items");
    const int probe = ::open(File("items.dat").c_str(), O_RDWR);
    ASSERT_GE(probe, 0);
    const auto rivalLocks = [&](int32_t ARecord) { return RecordFreeForOthers(probe, ARecord); };
    // When LockRecord throws, the helper does not reach ReadUnlockTable, so a caller that expects
    // the failure has to make that call itself.
    const auto lock = [](TOSPRAXTableManager* ATable, int32_t ARecord) {
        ATable->LockRecord(ARecord);
        ATable->ReadUnlockTable();
    };
    // Records 3 and 5 are locked before the transaction and stay locked after it.
    lock(items, 3);
    lock(items, 5);
    // 300 records changed in one transaction: past the first few hundred their locks become one lock of every record.
    // The rival meets it at records the transaction never touched; the transaction's own bookkeeping is as before.
    const auto changeMany = [&] {
        Db->StartTransaction(false);
        for (int32_t record = 10; record < 310; ++record) {
            lock(items, record);
            items->UnlockRecord(record);
        }
    };
    changeMany();
    // Record 399 was never locked by the transaction, so a busy byte here can only come from the
    // lock over all records.
    EXPECT_FALSE(rivalLocks(399));
    EXPECT_EQ(EngineErrorCode([&] { rival->LockRecord(399); }), OSPRAX_RECLOCKFAILED);
    rival->ReadUnlockTable();
    // A further record is still noted by itself under the common lock, and a second attempt on it
    // is refused as usual.
    lock(items, 350);
    EXPECT_TRUE(items->RecordIsLocked(350));
    EXPECT_EQ(EngineErrorCode([&] { lock(items, 350); }), OSPRAX_RECLOCKFAILED);
    items->ReadUnlockTable();
    items->UnlockRecord(350);
    EXPECT_TRUE(items->CheckForTransactionRecordLock(20));
    Db->CommitTransaction(false, true, false);
    // Ending the common lock must leave 3 and 5 locked, since they were taken before the
    // transaction. Records 1 and 4 beside them, and the untouched 399, become free.
    for (const auto& [record, free] : std::vector<std::pair<int32_t, bool>>{
             {1, true}, {3, false}, {4, true}, {5, false}, {10, true}, {309, true}, {350, true}, {399, true}})
        EXPECT_EQ(rivalLocks(record), free) << record;
    EXPECT_FALSE(items->CheckForTransactionRecordLock(20));
    EXPECT_TRUE(items->RecordIsLocked(3));
    // The probe only asks; here another session really takes the lock and gives it back.
    lock(rival, 399);
    rival->UnlockRecord(399);

    // A rollback gives them back alike.
    changeMany();
    EXPECT_FALSE(rivalLocks(398));
    Db->RollbackTransaction(false);
    EXPECT_TRUE(rivalLocks(398));
    EXPECT_TRUE(rivalLocks(10));
    EXPECT_FALSE(rivalLocks(5));
    // The rival keeps this lock through the whole next transaction, so a lock over all records
    // cannot be had.
    lock(rival, 399);

    // While the rival holds a record (399), the transaction's locks stay one by one: records it did not touch stay
    // free for others, and the rival's lock outlives the commit.
    changeMany();
    // The untouched 398 is free while 309, the last record changed, is busy: the transaction has
    // gone on with single locks and did not fail.
    EXPECT_TRUE(rivalLocks(398));
    EXPECT_FALSE(rivalLocks(309));
    EXPECT_FALSE(rivalLocks(399));
    Db->CommitTransaction(false, true, false);
    EXPECT_TRUE(rivalLocks(309));
    EXPECT_FALSE(rivalLocks(399));
    // The rival's lock and the two older ones are given back separately, after which no record
    // checked is busy.
    rival->UnlockRecord(399);
    items->UnlockAll(false);
    for (const int32_t record : {3, 5, 399})
        EXPECT_TRUE(rivalLocks(record)) << record;
    ::close(probe);
}

TEST_F(OSPRAXTableManagerTest, MissingIndexFileIsRecreated)
{
    // Removed while the table is closed, so the next open has to do without it.
    ASSERT_EQ(::unlink(File("items.idx").c_str()), 0);
    TOSPRAXTableManager* items = Open(Db, "items");
    EXPECT_TRUE(items->MissingIndex());
    EXPECT_TRUE(items->GetAutoPrimaryIndex());
    // The definition is still known although the index file is gone, so it cannot depend on that
    // file. The count of 0 does not include it.
    EXPECT_EQ(items->GetIndexDefinition(TextIndexPos).IndexName, "Sys Text");
    EXPECT_EQ(items->GetIndexCount(), 0);
    Db->CloseTable(items, false, false, false, false);
    TOSPRAXTableManager* again = Open(Db, "items");
    // The first open has put an index file in place, so the table is no longer reported as lacking
    // one.
    EXPECT_FALSE(again->MissingIndex());
}

TEST_F(OSPRAXTableManagerTest, EncryptedTableNeedsItsPassword)
{
    CreateTestTable(Db, "secret", true, true, "open sesame");
    // Clears whatever passwords the session holds after the creation, so that the open below has
    // nothing to try and no handler to ask.
    Engine.Session->DeleteAllPasswords();
    EXPECT_EQ(EngineErrorCode([&] { Open(Db, "secret"); }), OSPRAX_NOTSUFFTABLERIGHTS);
    int asked = 0;
    Engine.Session->SetOnPassword([&] {
        ++asked;
        // A wrong password must lead to another question and not to a failed open: the first call
        // adds one that does not fit, the second the right one, so the handler runs twice.
        Engine.Session->AddPassword(asked == 1 ? "wrong" : "open sesame");
        return true;
    });
    TOSPRAXTableManager* secret = Open(Db, "secret");
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(secret->GetPassword(), "open sesame");
    Edit(secret, [&] { AppendRow(secret, 7, "hidden", "hidden notes"); });
    Db->CloseTable(secret, false, false, false, false);
    // Looks for the row's name as plain text in the data file, after the close has let go of the
    // table.
    EXPECT_EQ(ReadFileBytes(File("secret.dat")).find("hidden"), std::string::npos);
    secret = Open(Db, "secret");
    EXPECT_EQ(LockedRows(secret)[0].Notes, "hidden notes");
}

TEST_F(OSPRAXTableManagerTest, KeptOpenTablesAndExclusiveOpens)
{
    // The third argument keeps tables open, and the session is a new one so that Db can play the
    // rival below.
    TOSPRAXDatabaseManager* kept = Engine.Manager.StartSession()->OpenDatabase("kept", Dir.Path(), true, false, false);
    TOSPRAXTableManager* items = Open(kept, "items");
    kept->CloseTable(items, false, false, false, false);
    ASSERT_EQ(kept->TableManagerCount(), 1);
    // The last use is closed, yet the manager and its file stay open, so the pointer may still be
    // read here.
    EXPECT_TRUE(items->IsOpen());
    EXPECT_TRUE(items->DataFile()->IsOpen());
    // A table kept open without users still blocks an exclusive open, even through the database
    // that keeps it.
    EXPECT_EQ(EngineErrorCode([&] { Open(kept, "items", true); }), OSPRAX_OSEACCES);
    // Another session's exclusive open fails while the files are open here.
    EXPECT_NE(EngineErrorCode([&] { Open(Db, "items", true); }), 0);
    // An exclusive manager is freed by its last close.
    TOSPRAXTableManager* orders = Open(kept, "orders", true);
    kept->CloseTable(orders, false, false, false, false);
    // Keeping open does not extend to exclusive managers: orders is gone and the one left is
    // items.
    EXPECT_EQ(kept->TableManagerCount(), 1);
}

TEST(OSPRAXMemoryDatabase, UseCountsAndSharedStore)
{
    TDBEngine engine;
    // The name itself, in either case, chooses the in-memory store, so there is no directory to
    // report.
    TOSPRAXDatabaseManager* memory = engine.Session->OpenDatabase("memory", "", false, false, false);
    EXPECT_TRUE(memory->InMemory());
    EXPECT_TRUE(memory->Directory().empty());
    EXPECT_EQ(engine.Session->OpenDatabase("MEMORY", "", false, false, false), memory);
    EXPECT_EQ(memory->UseCount(), 2);
    CreateTestTable(memory, "scratch", true);
    TOSPRAXTableManager* table = memory->OpenTable("scratch", "scratch", false, false, false, false, false, true);
    Edit(table, [&] { AppendRow(table, 1, "in memory", "memory notes"); });
    // This closes the only use of the table. The contents must outlive the manager for the other
    // session to read them.
    memory->CloseTable(table, false, false, false, false);
    // The in-memory store belongs to the process: another session finds the table.
    TOSPRAXDatabaseManager* other = engine.Manager.StartSession()->OpenDatabase("Memory", "", false, false, false);
    TOSPRAXTableManager* seen = other->OpenTable("scratch", "scratch", false, false, false, false, false, true);
    EXPECT_EQ(LockedRows(seen)[0].Notes, "memory notes");
    // Another path is another in-memory database.
    TOSPRAXDatabaseManager* elsewhere = engine.Session->OpenDatabase("Memory", "sub", false, false, false);
    EXPECT_NE(elsewhere, memory);
    EXPECT_TRUE(elsewhere->InMemory());
    // The store is divided by path, so a table created under the empty path is not visible under
    // sub.
    EXPECT_FALSE(elsewhere->TableExists("scratch", false, false));
    engine.Session->CloseDatabase(memory, false);
    EXPECT_EQ(memory->UseCount(), 1);
    engine.Session->CloseDatabase(memory, false);
    // The second of two uses was closed, so the manager has left its place in the handle table,
    // while the database under sub is still open in another.
    EXPECT_EQ(engine.Session->DatabaseManagers().FindObject(1), nullptr);
}

} // namespace
