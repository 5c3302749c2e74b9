// Rows inserted inside a transaction whose session holds the table's transaction lock: nobody else can write the
// table or see the new rows before the commit, so they take no lock in the row file; they count as locked for the
// transaction in their own session, an owner that takes one over holds the row file's lock, and the commit, a
// rollback or the death of the inserting process leaves no lock behind.
#include <gtest/gtest.h>

#include <memory>

#include "foundation/cvnos.h"
#include "hlv/storage/hlvrowset.h"
#include "tests/hlv/hlvsessiontest.h"

using namespace hlv;
using namespace hlvtest;

namespace {

// The rows of T1 another session or process sees now.
int32_t RowsSeen(THLVTableManager& AManager)
{
    AManager.CheckForChanges(false);
    return AManager.GetRowsetManager()->RowCount();
}

} // namespace

TEST(HLVInsertedRowLocks, TwoSessionsRollbackAndCommit)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession a(engine.Engine, u"A");
    TSalesSession b(engine.Engine, u"B");
    // A busy row fails at once.
    for (TSalesSession* session : {&a, &b}) {
        session->Session.SetRowLockRetries(0);
        session->Session.SetRowLockWait(0);
    }
    THLVLocalDatabaseManager& salesA = a.Open();
    THLVLocalDatabaseManager& salesB = b.Open();
    THLVTableManager& t1a = *salesA.OpenTableManager(a.Table(u"T1"));
    THLVTableManager& t1b = *salesB.OpenTableManager(b.Table(u"T1"));
    TSalesSession::Insert(t1a, u"old", 1);
    THLVBaseObject cursorA, cursorB;

    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        salesA.StartTransaction({u"T1"}, -1);
        const int64_t steps = FileRangeLockSteps();
        for (int32_t i = 0; i < 200; ++i)
            TSalesSession::Insert(t1a, u"new" + IntegerToStr(i), 100 + i);
        // No row file lock was taken for the 200 rows.
        EXPECT_LT(FileRangeLockSteps() - steps, 20);
        for (int32_t number = 2; number <= 201; ++number)
            ASSERT_TRUE(t1a.IsRowLocked(number, true)) << number;
        EXPECT_FALSE(t1a.IsRowLocked(2, false));
        // Session B can neither write the table nor see the rows; the row numbers are free in the row file.
        EXPECT_NE(EngineErrorOf([&] { salesB.StartTransaction({u"T1"}, 0); }), "no error");
        EXPECT_EQ(RowsSeen(t1b), 1);
        ASSERT_TRUE(t1b.LockRowInternal(&cursorB, 3, false));
        EXPECT_EQ(t1b.CheckRow(3, 0, 0, 0, true, false), 1);
        // While B holds number 3, A cannot take it over; it can once B lets it go.
        EXPECT_FALSE(t1a.LockRowInternal(&cursorA, 3, false));
        EXPECT_TRUE(t1a.IsRowLocked(3, true));
        EXPECT_TRUE(t1b.UnlockRowInternal(3));
        // An owner that takes a new row over holds the row file's lock, kept for the transaction when it lets go.
        ASSERT_TRUE(t1a.LockRowInternal(&cursorA, 5, false));
        EXPECT_TRUE(t1a.IsRowLocked(5, false));
        EXPECT_FALSE(t1b.LockRowInternal(&cursorB, 5, false));
        EXPECT_TRUE(t1a.UnlockRowInternal(5));
        EXPECT_TRUE(t1a.IsRowLocked(5, true));
        EXPECT_FALSE(t1b.LockRowInternal(&cursorB, 5, false));
        if (commit)
            salesA.Commit(true, false);
        else
            salesA.Rollback();
        // Nothing stays locked: B locks and (after a commit) sees every new row.
        for (int32_t number = 2; number <= 201; ++number)
            ASSERT_FALSE(t1a.IsRowLocked(number, true)) << number;
        EXPECT_EQ(RowsSeen(t1b), commit ? 201 : 1);
        for (const int32_t number : {2, 5, 201}) {
            EXPECT_TRUE(t1b.LockRowInternal(&cursorB, number, false)) << number;
            EXPECT_TRUE(t1b.UnlockRowInternal(number)) << number;
        }
    }
    // Outside a transaction an insert keeps nothing.
    TSalesSession::Insert(t1a, u"late", 2);
    EXPECT_FALSE(t1a.IsRowLocked(202, true));
    EXPECT_EQ(RowsSeen(t1b), 202);
}

// Another process: while a writer's transaction holds inserted rows, the reader cannot write the table, sees none of
// them and finds their row numbers free; a row the writer took over is locked for it. A writer that dies before its
// commit leaves nothing: the reader then writes and the same row numbers are used again.
TEST(HLVInsertedRowLocks, AnotherProcessAndAWriterThatDies)
{
    TTempDir dir;
    {
        TEngine engine(dir.Path());
        TSalesSession session(engine.Engine);
    }
    TPipe ready, go;
    const pid_t pid = ForkChild([&] {
        THLVEngineManager engine;
        engine.Settings().SetConfigPath(UTF8ToString(dir.Path()));
        engine.Open();
        TSalesSession writer(engine, u"Writer");
        THLVLocalDatabaseManager& sales = writer.Open();
        THLVTableManager& t1 = *sales.OpenTableManager(writer.Table(u"T1"));
        sales.StartTransaction({u"T1"}, -1);
        for (int32_t i = 0; i < 50; ++i)
            TSalesSession::Insert(t1, u"lost" + IntegerToStr(i), i);
        THLVBaseObject cursor;
        if (!t1.LockRowInternal(&cursor, 7, false))
            return 3;
        ready.Send();
        go.Receive();
        _exit(0); // dies inside the transaction
    });
    ASSERT_EQ(ready.Receive(), 'x');
    TEngine engine(dir.Path());
    TSalesSession reader(engine.Engine, u"Reader");
    reader.Session.SetRowLockRetries(0);
    reader.Session.SetRowLockWait(0);
    THLVLocalDatabaseManager& sales = reader.Open();
    THLVTableManager& t1 = *sales.OpenTableManager(reader.Table(u"T1"));
    THLVBaseObject cursor;
    EXPECT_NE(EngineErrorOf([&] { sales.StartTransaction({u"T1"}, 0); }), "no error");
    EXPECT_EQ(RowsSeen(t1), 0);
    EXPECT_FALSE(t1.LockRowInternal(&cursor, 7, false));
    for (const int32_t number : {1, 8, 50}) {
        EXPECT_TRUE(t1.LockRowInternal(&cursor, number, false)) << number;
        EXPECT_TRUE(t1.UnlockRowInternal(number)) << number;
    }
    go.Send();
    EXPECT_EQ(WaitChild(pid), 0);

    sales.StartTransaction({u"T1"}, -1);
    for (int32_t i = 0; i < 50; ++i)
        TSalesSession::Insert(t1, u"kept" + IntegerToStr(i), i);
    EXPECT_TRUE(t1.IsRowLocked(50, true));
    sales.Commit(true, false);
    EXPECT_EQ(t1.GetRowsetManager()->LastNumber(), 50);
    EXPECT_TRUE(t1.LockRowInternal(&cursor, 7, false));
    EXPECT_TRUE(t1.UnlockRowInternal(7));
    THLVLocalCursor rows(&t1, u"Rows", true, false);
    EXPECT_EQ(rows.RowCount(), 50);
}
