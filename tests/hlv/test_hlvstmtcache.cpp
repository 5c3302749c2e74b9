// The cache of prepared statements of a local database: hits and misses, one manager per caller, entries per text
// and user (a key collision or another user is never served), replacement of idle entries, clears.
#include <gtest/gtest.h>

#include <string>

#include "hlv/common/hlverror.h"
#include "hlv/db/statement/hlvlocalstmt.h"
#include "hlv/db/statement/hlvstmtcache.h"
#include "tests/hlv/hlvsessiontest.h"

using namespace hlv;
using hlvtest::TEngine;
using hlvtest::TSalesSession;
using hlvtest::TTempDir;

namespace {

// The first column of the first row of a statement's result.
std::string FirstValue(THLVStatementManager& AStatement)
{
    std::unique_ptr<THLVCursor> result = AStatement.Execute();
    if (result == nullptr)
        return "(no result)";
    std::unique_ptr<THLVCursorRow> row = result->CreateRow(false);
    result->First();
    if (result->EoF())
        return "(no row)";
    result->ReadCurrentRow(*row);
    THLVValue& value = *row->Values().Items(result->CursorColumns().GetCursorColumn(0)->SourceColumn()->Position());
    return value.Null() ? "NULL" : StringToUTF8(value.AsString());
}

// Every row of a statement's result: columns joined by '|', each row ended by ';' ("NULL" for a null).
std::string AllRows(THLVStatementManager& AStatement)
{
    std::unique_ptr<THLVCursor> result = AStatement.Execute();
    if (result == nullptr)
        return "(no result)";
    std::unique_ptr<THLVCursorRow> row = result->CreateRow(false);
    THLVCursorColumns& columns = result->CursorColumns();
    std::string rows;
    for (result->First(); !result->EoF(); result->Next()) {
        result->ReadCurrentRow(*row);
        for (int32_t i = 0; i < columns.Count(); ++i) {
            THLVValue& value = *row->Values().Items(columns.GetCursorColumn(i)->SourceColumn()->Position());
            rows += (i > 0 ? "|" : "") + (value.Null() ? std::string("NULL") : StringToUTF8(value.AsString()));
        }
        rows += ";";
    }
    return rows;
}

struct TCachedSales {
    explicit TCachedSales(int32_t ACacheSize) : Engine(Dir.Path()), Session(Engine.Engine)
    {
        Session.Session.SetStatementCacheSize(ACacheSize);
    }
    // Lets a manager go (FreeStatementManager clears the variable it is given; the tests keep theirs).
    void Free(THLVStatementManager* AManager) { Sales.FreeStatementManager(AManager); }
    // Whether the database still holds that manager under the handle it had (a freed one is gone).
    bool Holds(THLVStatementManager* AManager, int32_t AHandle)
    {
        return Sales.StatementManagers().FindObject(AHandle) == static_cast<THLVHandleObject*>(AManager);
    }
    TTempDir Dir;
    TEngine Engine;
    TSalesSession Session;
    THLVLocalDatabaseManager& Sales = Session.Open();
};

} // namespace

TEST(HLVStatementCache, HandsBackIdleManagersAndCountsHitsAndMisses)
{
    TCachedSales db(4);
    const String text = u"SELECT COUNT(*) FROM T1";
    THLVStatementManager* first = db.Sales.PrepareStatement(text);
    THLVCachedStatementManagers* cache = db.Sales.StatementCache();
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(FirstValue(*first), "0");
    // While the first is in use, the same text gets a manager of its own, cached under the same key.
    THLVStatementManager* second = db.Sales.PrepareStatement(text);
    EXPECT_NE(second, first);
    const int32_t firstHandle = first->Handle(), secondHandle = second->Handle();
    EXPECT_EQ(cache->Count(), 2);
    db.Free(first);
    db.Free(second);
    EXPECT_EQ(cache->Count(), 2);
    EXPECT_TRUE(db.Holds(first, firstHandle) && db.Holds(second, secondHandle));
    // Both are idle now: the next two prepares are hits, the third is a miss.
    THLVStatementManager* again = db.Sales.PrepareStatement(text);
    THLVStatementManager* again2 = db.Sales.PrepareStatement(text);
    EXPECT_TRUE((again == first || again == second) && (again2 == first || again2 == second) && again != again2);
    EXPECT_EQ(FirstValue(*again), "0");
    THLVStatementManager* third = db.Sales.PrepareStatement(text);
    EXPECT_EQ(cache->Hits(), 2);
    EXPECT_EQ(cache->Misses(), 3);
    for (THLVStatementManager* manager : {again, again2, third})
        db.Free(manager);
    EXPECT_EQ(cache->Count(), 3);
    // FREE CACHED STATEMENTS frees the idle ones.
    const int32_t thirdHandle = third->Handle();
    db.Session.Session.FreeCachedStatementManagers(u"Sales");
    EXPECT_EQ(cache->Count(), 0);
    EXPECT_FALSE(db.Holds(first, firstHandle) || db.Holds(second, secondHandle) || db.Holds(third, thirdHandle));
}

TEST(HLVStatementCache, CollidingKeysAndOtherUsersAreNeverServed)
{
    TCachedSales db(8);
    // Two texts whose CRC-32 keys collide (found by a birthday search over the UTF-16 text).
    const String a = u"SELECT 'gxmxern' AS C", b = u"SELECT 'hnqgpnj' AS C";
    const String admin = db.Session.Session.GetActingUserName();
    ASSERT_EQ(THLVCachedStatementManagers::KeyOf(admin, a), THLVCachedStatementManagers::KeyOf(admin, b));
    THLVStatementManager* first = db.Sales.PrepareStatement(a);
    db.Free(first);
    THLVStatementManager* collided = db.Sales.PrepareStatement(b);
    EXPECT_NE(collided, first);
    EXPECT_EQ(FirstValue(*collided), "hnqgpnj");
    db.Free(collided);
    THLVStatementManager* back = db.Sales.PrepareStatement(a);
    EXPECT_EQ(back, first);
    EXPECT_EQ(FirstValue(*back), "gxmxern");
    db.Free(back);

    // The same text prepared as the System user (an internal load) is an entry of its own, both ways.
    THLVLocalSessionManager& session = db.Session.Session;
    session.PushCurrentUser();
    session.SetCurrentUser(session.Config()->SystemUser());
    THLVStatementManager* system = db.Sales.PrepareStatement(a);
    EXPECT_NE(system, first);
    EXPECT_EQ(FirstValue(*system), "gxmxern");
    db.Free(system);
    session.PopCurrentUser();
    THLVStatementManager* mine = db.Sales.PrepareStatement(a);
    EXPECT_EQ(mine, first);
    db.Free(mine);
    THLVCachedStatementManagers* cache = db.Sales.StatementCache();
    EXPECT_EQ(cache->Count(), 3);
    EXPECT_EQ(cache->Hits(), 2);
    EXPECT_EQ(cache->Misses(), 3);
}

TEST(HLVStatementCache, IdleEntriesAreReplacedAndClearsDetachManagersInUse)
{
    TCachedSales db(1);
    THLVStatementManager* a = db.Sales.PrepareStatement(u"SELECT COUNT(*) FROM T1");
    const int32_t aHandle = a->Handle();
    db.Free(a);
    EXPECT_TRUE(db.Holds(a, aHandle));
    // Size 1: B takes over A's idle entry, and A's manager is freed.
    THLVStatementManager* b = db.Sales.PrepareStatement(u"SELECT COUNT(*) FROM T2");
    const int32_t bHandle = b->Handle();
    THLVCachedStatementManagers* cache = db.Sales.StatementCache();
    EXPECT_EQ(cache->Count(), 1);
    EXPECT_FALSE(db.Holds(a, aHandle));
    // With B in use, C is cached beside it.
    THLVStatementManager* c = db.Sales.PrepareStatement(u"SELECT COUNT(*) FROM T1");
    const int32_t cHandle = c->Handle();
    EXPECT_EQ(cache->Count(), 2);
    db.Free(c);
    // FREE CACHED STATEMENTS while B is in use: the idle C goes, B stays usable and is freed when let go.
    db.Session.Session.FreeCachedStatementManagers(u"Sales");
    EXPECT_EQ(cache->Count(), 0);
    EXPECT_FALSE(db.Holds(c, cHandle));
    EXPECT_FALSE(cache->Contains(b));
    EXPECT_EQ(FirstValue(*b), "0");
    db.Free(b);
    EXPECT_FALSE(db.Holds(b, bHandle));
    // A change of the catalog clears the cache too; the new table is seen by a fresh prepare.
    THLVStatementManager* d = db.Sales.PrepareStatement(u"SELECT COUNT(*) FROM T2");
    db.Free(d);
    EXPECT_EQ(cache->Count(), 1);
    TSalesSession::CreateTable(db.Sales, u"T3");
    EXPECT_EQ(cache->Count(), 0);
    THLVStatementManager* e = db.Sales.PrepareStatement(u"SELECT COUNT(*) FROM T3");
    EXPECT_EQ(FirstValue(*e), "0");
    db.Free(e);
}

TEST(HLVStatementCache, NoCacheWithoutASizeOrForTheConfigurationDatabase)
{
    TCachedSales db(0);
    THLVStatementManager* a = db.Sales.PrepareStatement(u"SELECT COUNT(*) FROM T1");
    EXPECT_EQ(db.Sales.StatementCache(), nullptr);
    const int32_t aHandle = a->Handle();
    db.Free(a);
    EXPECT_FALSE(db.Holds(a, aHandle));
    db.Session.Session.SetStatementCacheSize(4);
    auto* config = static_cast<THLVLocalDatabaseManager*>(db.Session.Session.ConfigDatabaseManager());
    EXPECT_EQ(config->StatementCache(), nullptr);
    EXPECT_NE(db.Sales.StatementCache(), nullptr);
}

// FREE CACHED STATEMENTS by SQL: the idle managers of the named database (or of every open one) go; the running
// FREE statement itself is let go by its caller; a database the user cannot see is 401.
TEST(HLVStatementCache, FreeCachedStatementsBySQL)
{
    TCachedSales db(8);
    for (const char16_t* text : {u"SELECT COUNT(*) FROM T1", u"SELECT 1 AS One", u"SELECT 2 AS Two"})
        db.Free(db.Sales.PrepareStatement(text));
    THLVCachedStatementManagers* cache = db.Sales.StatementCache();
    ASSERT_EQ(cache->Count(), 3);
    for (const char16_t* text : {u"FREE CACHED STATEMENTS FOR DATABASE Sales", u"FREE CACHED STATEMENTS",
                                 u"FREE CACHED PROCEDURES"}) {
        db.Free(db.Sales.PrepareStatement(u"SELECT 1 AS One"));
        THLVStatementManager* free = db.Sales.PrepareStatement(text);
        EXPECT_EQ(FirstValue(*free), "(no result)") << StringToUTF8(text);
        db.Free(free);
        // FREE CACHED PROCEDURES leaves the statements alone.
        EXPECT_EQ(cache->Count(), String(text) == u"FREE CACHED PROCEDURES" ? 2 : 0) << StringToUTF8(text);
    }
    THLVStatementManager* missing = db.Sales.PrepareStatement(u"FREE CACHED STATEMENTS FOR DATABASE Nowhere");
    try {
        missing->Execute();
        ADD_FAILURE() << "no error for a missing database";
    } catch (const EHLVException& error) {
        EXPECT_EQ(error.ErrorCode(), HLV_ERROR_DOES_NOT_EXIST);
    }
    db.Free(missing);
}

// A statement prepared anew every time (no cache) or handed back by the cache gives the rows of the first
// preparation: single tables and joins, NULLs, empty results, descending and case-insensitive orders, subqueries
// and a system table. What one preparation leaves for the next (the registered system tables, the validator's
// handler tables, the classes known to be privileged) never changes a result.
TEST(HLVStatementCache, StatementsPreparedAgainGiveTheSameRows)
{
    TCachedSales sales(0);
    for (const char16_t* text :
         {u"CREATE TABLE P (Id INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(10) COLLATE ENU_CI, Amount INTEGER)",
          u"CREATE TABLE Q (Id INTEGER NOT NULL PRIMARY KEY, PId INTEGER)", u"CREATE INDEX ByAmount ON P (Amount DESC)",
          u"INSERT INTO P VALUES (1, 'b', 10), (2, 'A', NULL), (3, 'a', 30)",
          u"INSERT INTO Q VALUES (10, 1), (11, 1), (12, 3), (13, NULL)"})
        THLVLocalStatementManager(&sales.Sales, text).Execute();
    const struct {
        const char16_t* Query;
        const char* Rows;
    } cases[] = {
        {u"SELECT Name FROM P WHERE Id = 3", "a;"},
        {u"SELECT Name FROM P WHERE Id = 9", ""},
        {u"SELECT Id, Amount FROM P WHERE Amount IS NULL", "2|NULL;"},
        {u"SELECT Id FROM P WHERE Amount IS NOT NULL ORDER BY Amount DESC", "3;1;"},
        {u"SELECT Name FROM P ORDER BY Name, Id", "A;a;b;"},
        {u"SELECT Id FROM P WHERE Name = 'A' ORDER BY Id", "2;3;"},
        {u"SELECT P.Name, Q.Id FROM P INNER JOIN Q ON Q.PId = P.Id ORDER BY Q.Id", "b|10;b|11;a|12;"},
        {u"SELECT P.Id, Q.Id FROM P LEFT OUTER JOIN Q ON Q.PId = P.Id ORDER BY P.Id, Q.Id", "1|10;1|11;2|NULL;3|12;"},
        {u"SELECT Id FROM P WHERE Id IN (SELECT PId FROM Q) ORDER BY Id", "1;3;"},
        {u"SELECT Name FROM Information.Tables WHERE Name = 'Q'", "Q;"},
    };
    for (const int32_t cacheSize : {0, 16}) {
        sales.Session.Session.SetStatementCacheSize(cacheSize);
        for (int round = 0; round < 3; ++round)
            for (const auto& test : cases) {
                THLVStatementManager* statement = sales.Sales.PrepareStatement(test.Query);
                EXPECT_EQ(AllRows(*statement), test.Rows)
                    << StringToUTF8(test.Query) << " (cache " << cacheSize << ", round " << round << ")";
                sales.Free(statement);
            }
    }
}
