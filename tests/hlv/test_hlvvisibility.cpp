// What one session sees of another's work: rows another session inserted after this one read the table, and the
// rights on a table of a user who was granted nothing of his own.
#include <gtest/gtest.h>

#include <string>

#include "hlv/common/hlverror.h"
#include "tests/cvntestutil.h"
#include "tests/hlv/hlvsessiontest.h"
#include "tests/hlv/hlvsqltest.h"

namespace hlvtest {

namespace {

// A second session of the same engine, logged in as AUser, with Sales open.
struct TOtherSession {
    TOtherSession(THLVEngineManager& AEngine, const String& AName, const String& AUser, const String& APassword)
        : Session(&AEngine)
    {
        Session.Open(u"App", AName, u"");
        Session.Login(AUser, APassword);
        Sales = Session.OpenDatabase(u"Sales", ltShared);
    }
    ~TOtherSession() { Session.CloseDatabase(Sales); }
    TStatusSession Session;
    THLVDatabaseManager* Sales;
};

} // namespace

// A session keeps Sales open and has read T1; another session inserts rows (by statement, and in a transaction),
// changes and deletes them. The first session's next reads, new statements and a prepared one run again, show them.
TEST(HLVVisibility, ASessionThatKeepsTheDatabaseOpenSeesRowsInsertedLater)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession reader(engine.Engine, u"Reader");
    THLVLocalDatabaseManager& sales = reader.Open();
    THLVStatementManager* prepared = sales.PrepareStatement(u"SELECT COUNT(*) FROM T1");
    const auto count = [&] {
        std::unique_ptr<THLVCursor> cursor = prepared->Execute();
        std::unique_ptr<THLVCursorRow> row = cursor->CreateRow(false);
        cursor->First();
        cursor->ReadCurrentRow(*row);
        return row->Values().Items(cursor->CursorColumns().GetCursorColumn(0)->SourceColumn()->Position())->AsInteger();
    };
    EXPECT_EQ(RunSql(sales, u"SELECT Name, Amount FROM T1 ORDER BY Name"), "");
    EXPECT_EQ(count(), 0);
    {
        TOtherSession writer(engine.Engine, u"Writer", u"Administrator", HLVDefaultAdministratorPassword);
        RunStatement(*writer.Sales, u"INSERT INTO T1 VALUES ('Ann', 1)");
    }
    EXPECT_EQ(RunSql(sales, u"SELECT Name, Amount FROM T1 ORDER BY Name"), "Ann|1;");
    EXPECT_EQ(count(), 1);
    {
        TOtherSession writer(engine.Engine, u"Writer", u"Administrator", HLVDefaultAdministratorPassword);
        writer.Sales->StartTransaction({u"T1"}, -1);
        RunStatement(*writer.Sales, u"INSERT INTO T1 VALUES ('Bob', 2)");
        writer.Sales->Commit(true, false);
        // While the writer keeps the database open too.
        EXPECT_EQ(RunSql(sales, u"SELECT Name, Amount FROM T1 ORDER BY Name"), "Ann|1;Bob|2;");
        RunStatement(*writer.Sales, u"INSERT INTO T1 VALUES ('Cy', 3)");
        EXPECT_EQ(RunSql(sales, u"SELECT Name FROM T1 WHERE Amount = 3"), "Cy;");
        EXPECT_EQ(count(), 3);
        // Changes of rows the reader has read (and holds in its caches).
        RunStatement(*writer.Sales, u"UPDATE T1 SET Amount = 10 WHERE Name = 'Ann'");
        RunStatement(*writer.Sales, u"DELETE FROM T1 WHERE Name = 'Bob'");
        EXPECT_EQ(RunSql(sales, u"SELECT Name, Amount FROM T1 ORDER BY Name"), "Ann|10;Cy|3;");
        EXPECT_EQ(count(), 2);
    }
    sales.FreeStatementManager(prepared);
}

// New tables grant Select, Insert, Update and Delete to the Public role, which every user holds: a user granted
// nothing of his own inserts through it, by statement and in a job run as that user. Once Public's Insert is
// revoked, both are refused, and Select still works.
TEST(HLVVisibility, AUserWithoutGrantsInsertsOnlyThroughPublic)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession admin(engine.Engine);
    THLVLocalDatabaseManager& sales = admin.Open();
    THLVDatabaseManager& config = *admin.Session.ConfigDatabaseManager();
    RunStatement(config, u"CREATE USER Clerk PASSWORD 'pw'");
    RunStatement(config, u"CREATE JOB Book RUN AS Clerk FROM DATE '2020-01-01' TO DATE '2030-12-31' ONCE "
                         u"BETWEEN TIME '00:00' AND TIME '23:59:59'\n"
                         u"BEGIN USE Sales; EXECUTE IMMEDIATE 'INSERT INTO T1 VALUES (''Job'', 2)'; END");
    const auto runJob = [&] {
        TStatusSession job(&engine.Engine);
        job.Open(u"App", u"Book", u"");
        job.LoginJobUser(u"Clerk");
        job.ExecuteJob(u"Book");
    };

    TOtherSession clerk(engine.Engine, u"Clerk", u"Clerk", u"pw");
    EXPECT_EQ(RunSqlError(*clerk.Sales, u"INSERT INTO T1 VALUES ('Clerk', 1)"), 0);
    EXPECT_EQ(ErrorCodeOf(runJob), 0);
    EXPECT_EQ(RunSql(sales, u"SELECT Name FROM T1 ORDER BY Name"), "Clerk;Job;");

    RunStatement(sales, u"REVOKE INSERT ON TABLE T1 FROM Public");
    String message;
    EXPECT_NE(RunSqlError(*clerk.Sales, u"INSERT INTO T1 VALUES ('Clerk', 1)", &message), 0);
    EXPECT_NE(ErrorCodeOf(runJob), 0);
    EXPECT_EQ(RunSql(*clerk.Sales, u"SELECT Name FROM T1 ORDER BY Name"), "Clerk;Job;");
    // An administrator is not held back by Public's rights.
    EXPECT_EQ(RunSqlError(sales, u"INSERT INTO T1 VALUES ('Admin', 1)"), 0);
}

} // namespace hlvtest
