// The change word of a database's table files: a session that keeps the database open reads no table header while
// nothing was written, and still sees every kind of change another process makes (rows inserted, updated and
// deleted, the table emptied; altered while the reader has let the table go, which an alteration needs).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hlv/common/hlvdefstamp.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvlockmgr.h"
#include "hlv/db/statement/hlvlocalstmt.h"
#include "hlv/storage/hlvtablefile.h"
#include "tests/hlv/hlvsessiontest.h"
#include "tests/hlv/hlvsqltest.h"

namespace hlvtest {

namespace {

// Runs the statements in a process of its own, with an engine of its own over the same configuration; answers its
// exit code (0 when every statement ran).
int RunInOtherProcess(const std::string& AFolder, const std::vector<String>& AStatements)
{
    const pid_t child = ForkChild([&] {
        THLVEngineManager engine;
        engine.Settings().SetConfigPath(UTF8ToString(AFolder));
        std::filesystem::create_directories(AFolder + "/work-other");
        engine.Settings().SetTempTablesPath(UTF8ToString(AFolder + "/work-other"));
        engine.Open();
        TStatusSession session(&engine);
        session.Open(u"App", u"Writer", u"");
        session.Login(u"Administrator", HLVDefaultAdministratorPassword);
        THLVDatabaseManager* sales = session.OpenDatabase(u"Sales", ltShared);
        int code = 0;
        try {
            for (const String& statement : AStatements)
                RunStatement(*sales, statement);
        } catch (const std::exception& error) {
            fprintf(stderr, "%s\n", error.what());
            code = 1;
        }
        session.CloseDatabase(sales);
        return code;
    });
    return WaitChild(child);
}

// Header reads of the files of the table that the database keeps open.
int64_t HeaderReads(THLVLocalDatabaseManager& ADatabase, const String& ATable)
{
    int64_t reads = 0;
    if (THLVTableManager* manager = ADatabase.FindTableManager(ADatabase.FindSchemaTable(ATable)))
        manager->ForEachFile([&](THLVTableFileManager& AFile) { reads += AFile.HeaderReads(); });
    return reads;
}

} // namespace

TEST(HLVChangeWord, AnotherProcessesChangesAreSeenAndNothingIsReadBetween)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession reader(engine.Engine, u"Reader");
    THLVLocalDatabaseManager& sales = reader.Open();
    // A key on Name: the reader's lookups go through the index file's cached pages too.
    RunStatement(sales, u"CREATE INDEX ByName ON T1 (Name)");
    const auto rows = [&] { return RunSql(sales, u"SELECT * FROM T1 ORDER BY Name"); };
    const auto lookup = [&] { return RunSql(sales, u"SELECT Amount FROM T1 WHERE Name = 'Ann'"); };
    EXPECT_EQ(rows(), "");

    struct TStep {
        std::vector<String> Statements;
        std::string Rows;
        std::string Lookup;
    };
    const std::vector<TStep> steps = {
        {{u"INSERT INTO T1 VALUES ('Ann', 1), ('Bob', 2)"}, "Ann|1;Bob|2;", "1;"},
        {{u"UPDATE T1 SET Amount = 10 WHERE Name = 'Ann'"}, "Ann|10;Bob|2;", "10;"},
        {{u"DELETE FROM T1 WHERE Name = 'Ann'"}, "Bob|2;", ""},
        {{u"INSERT INTO T1 VALUES ('Ann', 3)"}, "Ann|3;Bob|2;", "3;"},
        {{u"EMPTY TABLE T1"}, "", ""},
        {{u"INSERT INTO T1 VALUES ('Ann', 4)", u"ALTER TABLE T1 ADD COLUMN Extra INTEGER"}, "Ann|4|NULL;", "4;"},
        {{u"UPDATE T1 SET Extra = 5"}, "Ann|4|5;", "4;"},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(StringToUTF8(step.Statements.back()));
        // The reader's caches are warm and its word remembered: a read that changes nothing reads no header.
        EXPECT_EQ(rows(), rows());
        const int64_t before = HeaderReads(sales, u"T1");
        lookup();
        rows();
        EXPECT_EQ(HeaderReads(sales, u"T1"), before);

        // An alteration locks the table exclusively: the reader lets it go first (its next read opens it anew).
        if (step.Statements.back().find(u"ALTER") == 0)
            sales.CloseTableManagers();
        ASSERT_EQ(RunInOtherProcess(dir.Path(), step.Statements), 0);
        EXPECT_EQ(rows(), step.Rows);
        EXPECT_EQ(lookup(), step.Lookup);
    }
}

// A session's own commits leave its headers current (it reads none at its next transaction), and a commit of
// another process in between is still seen: the next transaction reads the headers again, and its own rows go after
// the other's instead of over them.
TEST(HLVChangeWord, OwnCommitsReadNoHeaderAndAnotherProcessesCommitIsSeen)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession writer(engine.Engine, u"Writer");
    THLVLocalDatabaseManager& sales = writer.Open();
    const auto commit = [&](const String& AStatement) {
        sales.StartTransaction({}, -1);
        RunStatement(sales, AStatement);
        sales.Commit(true, false);
    };
    commit(u"INSERT INTO T1 VALUES ('Ann', 1)");
    const int64_t before = HeaderReads(sales, u"T1");
    commit(u"INSERT INTO T1 VALUES ('Bob', 2)");
    commit(u"UPDATE T1 SET Amount = 3 WHERE Name = 'Bob'");
    EXPECT_EQ(HeaderReads(sales, u"T1"), before);

    ASSERT_EQ(RunInOtherProcess(dir.Path(), {u"INSERT INTO T1 VALUES ('Cid', 4)"}), 0);
    commit(u"INSERT INTO T1 VALUES ('Dan', 5)");
    EXPECT_GT(HeaderReads(sales, u"T1"), before);
    EXPECT_EQ(RunSql(sales, u"SELECT * FROM T1 ORDER BY Name"), "Ann|1;Bob|3;Cid|4;Dan|5;");
    TSalesSession other(engine.Engine, u"Other");
    EXPECT_EQ(RunSql(other.Open(), u"SELECT * FROM T1 ORDER BY Name"), "Ann|1;Bob|3;Cid|4;Dan|5;");
}

// Starting and ending transactions changes no definition: what was worked out from the definitions (a prepared
// statement's check of its tables, its plans) holds from one transaction to the next; a definition's change still
// moves the stamp.
TEST(HLVChangeWord, TransactionsLeaveTheDefinitionStampAlone)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession writer(engine.Engine, u"Writer");
    THLVLocalDatabaseManager& sales = writer.Open();
    THLVLocalStatementManager insert(&sales, u"INSERT INTO T1 VALUES (?, ?)");
    const auto commit = [&](const String& AName, int32_t AAmount) {
        sales.StartTransaction({}, -1);
        insert.ParamValues().Items(0)->SetAsString(AName);
        insert.ParamValues().Items(1)->SetAsInteger(AAmount);
        insert.Execute();
        sales.Commit(true, false);
    };
    commit(u"Ann", 1);
    const uint64_t stamp = hlv::HLVDefinitionStamp();
    commit(u"Bob", 2);
    commit(u"Cid", 3);
    EXPECT_EQ(hlv::HLVDefinitionStamp(), stamp);
    RunStatement(sales, u"CREATE TABLE T9 (A INTEGER)");
    EXPECT_NE(hlv::HLVDefinitionStamp(), stamp);
    commit(u"Dan", 4);
    EXPECT_EQ(RunSql(sales, u"SELECT * FROM T1 ORDER BY Name"), "Ann|1;Bob|2;Cid|3;Dan|4;");
}

} // namespace hlvtest
