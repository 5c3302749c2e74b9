// Plain inner joins on a unique whole-number key built straight from their tables' rows give exactly the general
// build's result: the same rows in the same order, the same count and progress reports, in a transaction, after a
// rollback and after another session's change; shapes the direct build does not serve keep the general build.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hlv/db/query/hlvdirectjoin.h"
#include "hlv/db/query/hlvlocalquery.h"
#include "hlv/db/statement/hlvlocalstmt.h"
#include "hlv/storage/hlvindexmgr.h"
#include "hlv/storage/hlvtablemgr.h"
#include "tests/hlv/hlvsessiontest.h"

using namespace hlv;
using hlvtest::TEngine;
using hlvtest::TSalesSession;
using hlvtest::TTempDir;

namespace {

// Every row's stored values in the cursor's order, the row ID first: "id:a|b;" each.
std::string ResultText(THLVCursor& ACursor)
{
    std::string text;
    std::unique_ptr<THLVCursorRow> row = ACursor.CreateRow(false);
    for (ACursor.First(); !ACursor.EoF(); ACursor.Next()) {
        ACursor.ReadCurrentRow(*row);
        THLVValues& values = row->Values();
        for (int32_t i = 0; i < values.Count(); ++i) {
            THLVValue& value = *values.Items(i);
            text += value.Null() ? std::string("NULL") : StringToUTF8(value.AsString());
            text += i == 0 ? ":" : i + 1 < values.Count() ? "|" : ";";
        }
    }
    return text;
}

// A statement's result built one way: its rows, its count and whether the direct build made it.
struct TBuilt {
    std::string Rows;
    int32_t Count = 0;
    bool Direct = false;
};

TBuilt Build(THLVLocalStatementManager& AStatement, bool ADirect)
{
    SetDirectJoins(ADirect);
    const int64_t before = DirectJoinBuilds();
    TBuilt built;
    {
        // (A build that the progress handler stopped gives no result.)
        std::unique_ptr<THLVCursor> result = AStatement.Execute();
        built.Rows = result != nullptr ? ResultText(*result) : "stopped";
        built.Count = result != nullptr ? result->RowCount() : -1;
    }
    built.Direct = DirectJoinBuilds() > before;
    SetDirectJoins(true);
    return built;
}

// Each query built the general way and with direct joins allowed (statements of their own: an execution while the
// tables are unchanged answers the result before): the same rows in the same order; the direct build made it exactly
// for the queries that expect it.
struct TJoinQuery {
    const char16_t* Text;
    bool Direct;
};

void ExpectSameBuilds(THLVLocalDatabaseManager& ADatabase, const std::vector<TJoinQuery>& AQueries, const char* AWhen)
{
    for (const TJoinQuery& query : AQueries) {
        THLVLocalStatementManager generalStatement(&ADatabase, query.Text);
        const TBuilt general = Build(generalStatement, false);
        EXPECT_GT(general.Count, 0) << StringToUTF8(query.Text) << " " << AWhen;
        THLVLocalStatementManager directStatement(&ADatabase, query.Text);
        const TBuilt direct = Build(directStatement, true);
        EXPECT_EQ(direct.Rows, general.Rows) << StringToUTF8(query.Text) << " " << AWhen;
        EXPECT_EQ(direct.Count, general.Count) << StringToUTF8(query.Text) << " " << AWhen;
        EXPECT_EQ(direct.Direct, query.Direct) << StringToUTF8(query.Text) << " " << AWhen;
    }
}

const std::vector<TJoinQuery> JoinQueries = {
    {u"SELECT O.Id, J.V FROM O INNER JOIN J ON J.K = O.K", true},
    {u"SELECT J.V, O.T, O.Id, J.K FROM O INNER JOIN J ON O.K = J.K", true},
    {u"SELECT O.Id, O.T FROM O INNER JOIN J ON J.K = O.K", true},
    {u"SELECT O.Id, J.V FROM O INNER JOIN J ON J.K = O.S", true},
    {u"SELECT O.Id, JS.V FROM O INNER JOIN JS ON JS.K = O.K", true},
    {u"SELECT O.Id, JB.V, O.G FROM O INNER JOIN JB ON JB.K = O.G", true},
    {u"SELECT O.Id, J.V FROM O LEFT OUTER JOIN J ON J.K = O.K", false},
    {u"SELECT O.Id, J.V FROM O INNER JOIN J ON J.K = O.K WHERE J.V <> 'v5'", false},
    {u"SELECT O.Id, J.V FROM O INNER JOIN J ON J.K = O.K AND J.V <> 'v5'", false},
    {u"SELECT O.Id + 1, J.V FROM O INNER JOIN J ON J.K = O.K", false},
    {u"SELECT O.Id, O2.T FROM O INNER JOIN O O2 ON O2.Id = O.K", false},
};

// A database on an engine whose table caches are small (most rows come from read windows and the file): the
// tables' own sizes, or AMinimumSize bytes each.
struct TSmallCaches {
    hlvtest::TCacheBudgetLimit Budget;
    TTempDir Dir;
    TEngine Engine{Dir.Path()};
    std::unique_ptr<TSalesSession> Session;
    THLVLocalDatabaseManager* Db = nullptr;

    explicit TSmallCaches(int32_t AMinimumSize = 0)
    {
        Engine.Engine.Close();
        Engine.Engine.Settings().SetMinimumTableBufferSize(AMinimumSize);
        Engine.Engine.Open();
        Session = std::make_unique<TSalesSession>(Engine.Engine);
        Db = &Session->Open();
    }
    void Run(const String& AText) { THLVLocalStatementManager(Db, AText).Execute(); }
};

// Tables O (the driving one, its rows stored in another order than its keys') and J, JS, JB keyed by INTEGER,
// SMALLINT and BIGINT.
struct TJoinTables : TSmallCaches {
    static constexpr int32_t Rows = 3000;

    TJoinTables()
    {
        Run(u"CREATE TABLE O (Id INTEGER NOT NULL PRIMARY KEY, K INTEGER, S SMALLINT, G BIGINT, T VARCHAR(12))");
        Run(u"CREATE TABLE J (K INTEGER NOT NULL PRIMARY KEY, V VARCHAR(10))");
        Run(u"CREATE TABLE JS (K SMALLINT NOT NULL PRIMARY KEY, V VARCHAR(10))");
        Run(u"CREATE TABLE JB (K BIGINT NOT NULL PRIMARY KEY, V VARCHAR(20))");
        Db->StartTransaction({}, -1);
        // Row i's key: small keys that repeat, NULL, keys past the small ones (searched every time), negative
        // keys and keys past SMALLINT; the joined tables have no row for the multiples of 7.
        THLVLocalStatementManager insert(Db, u"INSERT INTO O VALUES (?, ?, ?, ?, ?)");
        for (int32_t n = 0; n < Rows; ++n) {
            const int32_t i = (n * 1237) % Rows + 1;
            const int64_t key = i % 13 == 0 ? 5000 + i : i % 17 == 0 ? -(i % 5) : i % 29 == 0 ? 40000 + i : i % 97;
            insert.ParamValues().Items(0)->SetAsInteger(i);
            if (i % 50 == 0) {
                for (int32_t column = 1; column <= 3; ++column)
                    insert.ParamValues().Items(column)->SetNull(true);
            } else {
                insert.ParamValues().Items(1)->SetAsInteger(static_cast<int32_t>(key));
                if (key >= -32768 && key <= 32767)
                    insert.ParamValues().Items(2)->SetAsInteger(static_cast<int32_t>(key));
                else
                    insert.ParamValues().Items(2)->SetNull(true);
                insert.ParamValues().Items(3)->SetAsLargeInt(i % 31 == 0 ? 4294967296LL + key : key);
            }
            insert.ParamValues().Items(4)->SetAsString(u"t" + IntegerToStr(i * 7 % 1000));
            insert.Execute();
        }
        for (const char16_t* table : {u"J", u"JS", u"JB"}) {
            THLVLocalStatementManager joined(Db, u"INSERT INTO " + String(table) + u" VALUES (?, ?)");
            for (int32_t k = -5; k <= 8000; ++k) {
                if (k % 7 == 0 || (k > 100 && k < 5000) || (k > 32767 && String(table) == u"JS"))
                    continue;
                joined.ParamValues().Items(0)->SetAsInteger(k);
                joined.ParamValues().Items(1)->SetAsString(u"v" + IntegerToStr(k));
                joined.Execute();
            }
        }
        THLVLocalStatementManager big(Db, u"INSERT INTO JB VALUES (?, 'big')");
        big.ParamValues().Items(0)->SetAsLargeInt(4294967296LL + 3);
        big.Execute();
        Db->Commit(true, false);
    }
};

// The builds compared committed, with AChanges made in an open transaction, and after its rollback.
void ExpectSameBuildsAroundChanges(TSmallCaches& ADb, const std::vector<TJoinQuery>& AQueries,
                                   const std::vector<const char16_t*>& AChanges)
{
    ExpectSameBuilds(*ADb.Db, AQueries, "committed");
    ADb.Db->StartTransaction({}, -1);
    for (const char16_t* change : AChanges)
        ADb.Run(change);
    ExpectSameBuilds(*ADb.Db, AQueries, "in the transaction");
    ADb.Db->Rollback();
    ExpectSameBuilds(*ADb.Db, AQueries, "rolled back");
}

} // namespace

TEST(HLVDirectJoins, MatchTheGeneralBuild)
{
    TJoinTables tables;
    // Rows changed in the open transaction on both sides: updated, deleted and new rows, a key changed.
    ExpectSameBuildsAroundChanges(tables, JoinQueries,
                                  {u"UPDATE J SET V = 'changed' WHERE K = 8", u"DELETE FROM J WHERE K = 9",
                                   u"INSERT INTO J VALUES (14, 'new')", u"INSERT INTO J VALUES (5026, 'newfar')",
                                   u"UPDATE O SET K = 14, T = 'moved' WHERE Id = 10",
                                   u"UPDATE O SET K = NULL WHERE Id = 12", u"DELETE FROM O WHERE Id = 11 OR Id = 2999",
                                   u"INSERT INTO O VALUES (3500, 1, 1, 1, 'late')",
                                   u"INSERT INTO O VALUES (0, 8, 8, 8, 'first')"});
    // Another session's committed changes between two executions of the same statement.
    THLVLocalStatementManager join(tables.Db, JoinQueries[0].Text);
    const TBuilt before = Build(join, true);
    TSalesSession other(tables.Engine.Engine, u"Other");
    THLVLocalDatabaseManager& otherDb = other.Open();
    THLVLocalStatementManager(&otherDb, u"UPDATE J SET V = 'other' WHERE K = 1").Execute();
    THLVLocalStatementManager(&otherDb, u"DELETE FROM O WHERE Id = 3").Execute();
    const TBuilt after = Build(join, true);
    EXPECT_TRUE(before.Direct);
    EXPECT_TRUE(after.Direct);
    EXPECT_NE(after.Rows, before.Rows);
    EXPECT_NE(after.Rows.find("|other;"), std::string::npos) << after.Rows.substr(0, 200);
    THLVLocalStatementManager again(tables.Db, JoinQueries[0].Text);
    EXPECT_EQ(after.Rows, Build(again, false).Rows);
    ExpectSameBuilds(*tables.Db, JoinQueries, "after another session's change");
}

// The progress handler hears of the rows as from the general build (with interval 0, every row kept and every
// outer row passed over), and a stop keeps the same rows.
TEST(HLVDirectJoins, ReportProgressAndStopAsTheGeneralBuild)
{
    TJoinTables tables;
    TSalesSession& session = *tables.Session;
    session.Session.SetProgressInterval(0);
    for (int32_t stopAt : {0, 1, 700, 2500}) {
        const auto build = [&](bool ADirect, int32_t& AReports) {
            AReports = 0;
            session.Session.SetOnProgress([&](int32_t, bool& AContinue) {
                ++AReports;
                AContinue = stopAt == 0 || AReports < stopAt;
            });
            THLVLocalStatementManager statement(tables.Db, JoinQueries[1].Text);
            statement.WantProgress = true;
            TBuilt built = Build(statement, ADirect);
            session.Session.SetOnProgress(nullptr);
            return built;
        };
        int32_t generalReports = 0, directReports = 0;
        const TBuilt general = build(false, generalReports);
        const TBuilt direct = build(true, directReports);
        EXPECT_EQ(direct.Rows, general.Rows) << stopAt;
        EXPECT_EQ(direct.Count, general.Count) << stopAt;
        EXPECT_EQ(directReports, generalReports) << stopAt;
        EXPECT_TRUE(direct.Direct) << stopAt;
        if (stopAt == 0) {
            EXPECT_GT(generalReports, general.Count);
        }
    }
}

// A result that would pass the memory bound is built the general way (which stores its rows in the table).
TEST(HLVDirectJoins, LeaveResultsPastTheMemoryBoundToTheGeneralBuild)
{
    TJoinTables tables;
    SetResultMemorySize(20000);
    const TBuilt bounded = [&] {
        THLVLocalStatementManager statement(tables.Db, JoinQueries[0].Text);
        return Build(statement, true);
    }();
    SetResultMemorySize(16 * 1048576);
    THLVLocalStatementManager statement(tables.Db, JoinQueries[0].Text);
    const TBuilt unbounded = Build(statement, true);
    EXPECT_FALSE(bounded.Direct);
    EXPECT_TRUE(unbounded.Direct);
    EXPECT_EQ(bounded.Rows, unbounded.Rows);
    EXPECT_EQ(bounded.Count, unbounded.Count);
}

// Key indexes with more leaves than their caches hold (leaves stored in key order, as appended keys leave them):
// the direct build reads the leaves after its walks' leaves in runs, fewer reads than the general build's page at a
// time, and builds the general build's rows: committed, with index pages changed in the transaction (leaves cached
// and changed where a run is read over them), after the rollback and after another session's commit.
TEST(HLVDirectJoins, ReadIndexLeavesAheadAsTheGeneralBuild)
{
    // (Caches of 128 KiB: 16 index pages of 8 KiB, some 3,000 rows.)
    TSmallCaches db(131072);
    for (const char16_t* table : {u"P", u"Q"})
        db.Run(u"CREATE TABLE " + String(table) + u" (Id INTEGER NOT NULL PRIMARY KEY, V VARCHAR(10))");
    db.Db->StartTransaction({}, -1);
    THLVLocalStatementManager insert(db.Db, u"INSERT INTO P VALUES (?, ?)");
    for (int32_t i = 1; i <= 12000; ++i) {
        insert.ParamValues().Items(0)->SetAsInteger(i);
        insert.ParamValues().Items(1)->SetAsString(u"v" + IntegerToStr(i % 1000));
        insert.Execute();
    }
    db.Run(u"INSERT INTO Q SELECT Id, V FROM P WHERE Id MOD 11 <> 0");
    db.Db->Commit(true, false);
    const std::vector<TJoinQuery> queries = {{u"SELECT P.Id, Q.V FROM P INNER JOIN Q ON Q.Id = P.Id", true},
                                             {u"SELECT Q.Id, P.V FROM Q INNER JOIN P ON P.Id = Q.Id", true}};
    const auto indexReads = [&] {
        int64_t reads = 0;
        for (const char16_t* table : {u"P", u"Q"})
            reads += db.Db->FindTableManager(db.Db->FindSchemaTable(table))->GetIndexManager()->Reads();
        return reads;
    };
    int64_t reads = indexReads();
    {
        THLVLocalStatementManager statement(db.Db, queries[0].Text);
        Build(statement, false);
    }
    const int64_t generalReads = indexReads() - reads;
    reads = indexReads();
    {
        THLVLocalStatementManager statement(db.Db, queries[0].Text);
        EXPECT_TRUE(Build(statement, true).Direct);
    }
    const int64_t directReads = indexReads() - reads;
    EXPECT_GT(generalReads, 40);
    EXPECT_LT(directReads * 3, generalReads * 2);
    ExpectSameBuildsAroundChanges(
        db, queries,
        {u"DELETE FROM Q WHERE Id BETWEEN 3000 AND 3400 OR Id MOD 97 = 0",
         u"UPDATE Q SET V = 'changed' WHERE Id MOD 89 = 0", u"UPDATE P SET V = 'moved' WHERE Id BETWEEN 7000 AND 7100",
         u"DELETE FROM P WHERE Id MOD 101 = 0",
         u"INSERT INTO P VALUES (20000, 'late')", u"INSERT INTO Q VALUES (20000, 'late')",
         u"INSERT INTO Q VALUES (11, 'eleven')"});
    TSalesSession other(db.Engine.Engine, u"Other");
    THLVLocalDatabaseManager& otherDb = other.Open();
    THLVLocalStatementManager(&otherDb, u"DELETE FROM Q WHERE Id BETWEEN 5000 AND 5600").Execute();
    THLVLocalStatementManager(&otherDb, u"UPDATE P SET V = 'other' WHERE Id MOD 13 = 0").Execute();
    ExpectSameBuilds(*db.Db, queries, "after another session's change");
}

