// Cached updates of a local cursor: edits go to a copy of the rows and reach the table only when applied; cancel
// discards them; a table without a primary key of its own cannot be cached (1307); applying needs the privilege of
// each kind of change and a cursor that may change the table.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvfilemgr.h"
#include "hlv/db/cursor/hlvlocalcache.h"
#include "hlv/db/cursor/hlvlocalcursor.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/sql/hlvstmtmgr.h"
#include "tests/hlv/hlverrortest.h"
#include "tests/hlv/hlvsessiontest.h"
#include "tests/hlv/hlvsqltest.h"

using namespace hlv;
using hlvtest::TEngine;
using hlvtest::TSalesSession;
using hlvtest::TTempDir;

namespace {

std::string Sql(THLVDatabaseManager& ADatabase, const String& AText)
{
    return hlvtest::RunSql(ADatabase, AText);
}

// The rows of a cursor over Items (ID, Name, Qty) as "ID|Name|Qty;" in ID order (the cursor's natural order).
std::string Rows(THLVLocalCursor& ACursor)
{
    std::string text;
    std::unique_ptr<THLVCursorRow> row = ACursor.CreateRow(false);
    std::map<int32_t, std::string> ordered;
    for (ACursor.First(); !ACursor.EoF(); ACursor.Next()) {
        ACursor.GetCurrentRow(*row, false);
        THLVValue& qty = *row->Values().Items(3);
        ordered[row->Values().Items(1)->AsInteger()] = StringToUTF8(row->Values().Items(2)->AsString()) + "|" +
                                                      (qty.Null() ? std::string("NULL") : std::to_string(qty.AsInteger()));
    }
    for (const auto& [id, rest] : ordered)
        text += std::to_string(id) + "|" + rest + ";";
    return text;
}

// Positions the cursor on the row of that ID and reads it (locked) into ARow.
bool Seek(THLVLocalCursor& ACursor, THLVCursorRow& ARow, int32_t AID)
{
    for (ACursor.First(); !ACursor.EoF(); ACursor.Next()) {
        ACursor.GetCurrentRow(ARow, false);
        if (ARow.Values().Items(1)->AsInteger() == AID) {
            ACursor.GetCurrentRow(ARow, true);
            return true;
        }
    }
    return false;
}

struct TItems {
    TTempDir Dir;
    TEngine Engine{Dir.Path()};
    TSalesSession Sales{Engine.Engine};
    THLVLocalDatabaseManager& Db = Sales.Open();
    TItems()
    {
        Sql(Db, u"CREATE TABLE Items (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20), Qty INTEGER)");
        Sql(Db, u"INSERT INTO Items (ID, Name, Qty) VALUES (1, 'one', 1), (2, 'two', 2), (3, 'three', 3)");
    }
    ~TItems() { Db.Close(false); }
    std::string Table() { return Sql(Db, u"SELECT ID, Name, Qty FROM Items ORDER BY ID"); }
};

} // namespace

TEST(HLVCachedUpdates, EditsReachTheTableOnlyWhenAppliedAndCancelDiscardsThem)
{
    TItems t;
    THLVLocalCursor cursor(t.Db.OpenTableManager(t.Db.FindSchemaTable(u"Items")), u"Items", false, false);
    THLVCachedUpdates cache(t.Db, cursor);
    THLVLocalCursor& edit = cache.CacheCursor();
    EXPECT_EQ(Rows(edit), "1|one|1;2|two|2;3|three|3;");
    std::unique_ptr<THLVCursorRow> row = edit.CreateRow(false);
    ASSERT_TRUE(Seek(edit, *row, 2));
    row->Values().Items(3)->SetAsInteger(20);
    ASSERT_TRUE(edit.Update(*row));
    ASSERT_TRUE(Seek(edit, *row, 1));
    ASSERT_TRUE(edit.Delete(*row));
    edit.InitializeRow(*row);
    row->Values().Items(1)->SetAsInteger(4);
    row->Values().Items(2)->SetAsString(u"four");
    ASSERT_TRUE(edit.Insert(*row));
    EXPECT_EQ(t.Table(), "1|one|1;2|two|2;3|three|3;");
    EXPECT_EQ(cache.Apply(), 3);
    EXPECT_EQ(t.Table(), "2|two|20;3|three|3;4|four|NULL;");
    // Nothing is applied twice.
    EXPECT_EQ(cache.Apply(), 0);

    ASSERT_TRUE(Seek(edit, *row, 3));
    ASSERT_TRUE(edit.Delete(*row));
    cache.Cancel();
    EXPECT_EQ(Rows(edit), "2|two|20;3|three|3;4|four|NULL;");
    EXPECT_EQ(cache.Apply(), 0);
    EXPECT_EQ(t.Table(), "2|two|20;3|three|3;4|four|NULL;");
}

TEST(HLVCachedUpdates, WithoutAPrimaryKeyOrPrivilegeNothingIsCachedOrApplied)
{
    TItems t;
    THLVLocalCursor plain(t.Db.OpenTableManager(t.Db.FindSchemaTable(u"T1")), u"T1", false, false);
    String message;
    EXPECT_EQ(hlvtest::ErrorCodeOf([&] { THLVCachedUpdates cache(t.Db, plain); }, &message), HLV_ERROR_CACHE_UPDATES);
    EXPECT_NE(message.find(u"does not have access to a primary key"), String::npos) << StringToUTF8(message);

    // A read-only cursor caches, but its changes are never applied.
    {
        THLVLocalCursor readOnly(t.Db.OpenTableManager(t.Db.FindSchemaTable(u"Items")), u"Items", true, false);
        THLVCachedUpdates cache(t.Db, readOnly);
        std::unique_ptr<THLVCursorRow> row = cache.CacheCursor().CreateRow(false);
        ASSERT_TRUE(Seek(cache.CacheCursor(), *row, 1));
        ASSERT_TRUE(cache.CacheCursor().Delete(*row));
        EXPECT_NE(hlvtest::ErrorCodeOf([&] { cache.Apply(); }), 0);
        EXPECT_EQ(t.Table(), "1|one|1;2|two|2;3|three|3;");
    }

    // A user who may insert but not update.
    THLVDatabaseManager& config = *t.Sales.Session.ConfigDatabaseManager();
    Sql(config, u"CREATE USER Ann PASSWORD 'a-secret'");
    Sql(t.Db, u"REVOKE ALL PRIVILEGES ON TABLE Items FROM Public");
    Sql(t.Db, u"GRANT SELECT, INSERT ON TABLE Items TO Ann");
    hlvtest::TStatusSession ann(&t.Engine.Engine);
    ann.Open(u"App", u"Ann", u"");
    ann.Login(u"Ann", u"a-secret");
    auto& db = *static_cast<THLVLocalDatabaseManager*>(ann.OpenDatabase(u"Sales", ltShared));
    {
        THLVLocalCursor cursor(db.OpenTableManager(db.FindSchemaTable(u"Items")), u"Items", false, false);
        THLVCachedUpdates cache(db, cursor);
        std::unique_ptr<THLVCursorRow> row = cache.CacheCursor().CreateRow(false);
        ASSERT_TRUE(Seek(cache.CacheCursor(), *row, 2));
        row->Values().Items(3)->SetAsInteger(99);
        ASSERT_TRUE(cache.CacheCursor().Update(*row));
        EXPECT_EQ(hlvtest::ErrorCodeOf([&] { cache.Apply(); }), HLV_ERROR_PRIVILEGES);
    }
    db.Close(false);
    EXPECT_EQ(t.Table(), "1|one|1;2|two|2;3|three|3;");
}

// The copy lives in a private cache session: the cursor's database gains no table, the cache session is no user
// session and its cache database goes when the cache does. The table's triggers act when the changes are applied
// (once), never while the copy is edited; its foreign keys are checked then too.
TEST(HLVCachedUpdates, TheCopyLivesInACacheSessionAndTheTablesTriggersRunOnApply)
{
    TItems t;
    Sql(t.Db, u"CREATE TABLE Audit (ID INTEGER, Qty INTEGER)");
    Sql(t.Db, u"CREATE TABLE Kinds (K INTEGER NOT NULL PRIMARY KEY)");
    Sql(t.Db, u"INSERT INTO Kinds (K) VALUES (1)");
    Sql(t.Db, u"CREATE TABLE Tagged (ID INTEGER NOT NULL PRIMARY KEY, K INTEGER, "
              u"FOREIGN KEY (K) REFERENCES Kinds (K))");
    Sql(t.Db, u"INSERT INTO Tagged (ID, K) VALUES (1, 1)");
    Sql(t.Db, u"CREATE TRIGGER Audited AFTER UPDATE ON Items\nBEGIN\n"
              u"  EXECUTE IMMEDIATE 'INSERT INTO Audit (ID, Qty) VALUES (?, ?)' USING NEWROW.ID, NEWROW.Qty;\nEND");
    const std::string tables = Sql(t.Db, u"SELECT COUNT(*) FROM Information.Tables");
    THLVFileManager& memory = *t.Engine.Engine.MemoryFileManager();
    const int32_t memoryFiles = memory.NumFiles();
    {
        THLVLocalCursor cursor(t.Db.OpenTableManager(t.Db.FindSchemaTable(u"Items")), u"Items", false, false);
        THLVCachedUpdates cache(t.Db, cursor);
        EXPECT_FALSE(cache.CacheSession().IsUserSession());
        EXPECT_NE(cache.CacheSession().Handle(), t.Sales.Session.Handle());
        EXPECT_EQ(Sql(t.Db, u"SELECT COUNT(*) FROM Information.Tables"), tables);
        THLVLocalCursor& edit = cache.CacheCursor();
        // The copy is not cached again.
        EXPECT_EQ(hlvtest::ErrorCodeOf([&] { THLVCachedUpdates again(cache.CacheSession().CacheDatabase(), edit); }),
                  HLV_ERROR_CACHE_UPDATES);
        std::unique_ptr<THLVCursorRow> row = edit.CreateRow(false);
        ASSERT_TRUE(Seek(edit, *row, 2));
        row->Values().Items(3)->SetAsInteger(22);
        ASSERT_TRUE(edit.Update(*row));
        EXPECT_EQ(Sql(t.Db, u"SELECT COUNT(*) FROM Audit"), "0;");
        EXPECT_EQ(cache.Apply(), 1);
        EXPECT_EQ(Sql(t.Db, u"SELECT ID, Qty FROM Audit"), "2|22;");
        EXPECT_GT(memory.NumFiles(), memoryFiles);
    }
    // The cache session's configuration, log, lock and cache database files went with it.
    EXPECT_EQ(memory.NumFiles(), memoryFiles);
    // A change that breaks a foreign key is refused when applied, and nothing of it stays.
    THLVLocalCursor tagged(t.Db.OpenTableManager(t.Db.FindSchemaTable(u"Tagged")), u"Tagged", false, false);
    THLVCachedUpdates cache(t.Db, tagged);
    THLVLocalCursor& edit = cache.CacheCursor();
    std::unique_ptr<THLVCursorRow> row = edit.CreateRow(false);
    edit.First();
    edit.GetCurrentRow(*row, true);
    row->Values().Items(2)->SetAsInteger(9);
    ASSERT_TRUE(edit.Update(*row));
    EXPECT_NE(hlvtest::ErrorCodeOf([&] { cache.Apply(); }), 0);
    EXPECT_EQ(Sql(t.Db, u"SELECT ID, K FROM Tagged"), "1|1;");
}
