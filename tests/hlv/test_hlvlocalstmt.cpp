// Prepared statements of a local database: INSERT, UPDATE and DELETE run end to end through their execution
// managers (the WHERE condition as a filter of the target cursor), counted, on real table files.
#include <gtest/gtest.h>

#include "hlv/db/hlvlocalstmt.h"
#include "tests/hlv/hlvsessiontest.h"

using namespace hlv;
using hlvtest::AddIndex;
using hlvtest::CursorRows;
using hlvtest::EngineErrorOf;
using hlvtest::TEngine;
using hlvtest::TSalesSession;
using hlvtest::TTempDir;

TEST(HLVLocalStatements, InsertUpdateAndDeleteCountTheirRows)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    AddIndex(sales, u"T1", u"ByAmount", 2);
    const auto run = [&](const char16_t* AText) {
        THLVLocalStatementManager statement(&sales, AText);
        statement.Execute();
        EXPECT_TRUE(statement.StmtResult()) << StringToUTF8(AText);
        return statement.AffectedRowCount();
    };
    const auto rows = [&] {
        THLVLocalCursor cursor(sales.OpenTableManager(sales.FindSchemaTable(u"T1")), u"Reader", true, false);
        return CursorRows(cursor);
    };
    EXPECT_EQ(run(u"INSERT INTO T1 (Name, Amount) VALUES ('Ann', 10), ('Bob', 20), ('Cy', 30), ('Dee', 40)"), 4);
    EXPECT_EQ(run(u"INSERT INTO T1 VALUES ('Eve', 50)"), 1);
    EXPECT_EQ(rows(), "Ann=10;Bob=20;Cy=30;Dee=40;Eve=50;");
    EXPECT_EQ(run(u"UPDATE T1 SET Amount = Amount + 1 WHERE Amount >= 30"), 3);
    EXPECT_EQ(rows(), "Ann=10;Bob=20;Cy=31;Dee=41;Eve=51;");
    EXPECT_EQ(run(u"UPDATE T1 SET Amount = Amount * 2"), 5);
    EXPECT_EQ(run(u"UPDATE T1 SET Amount = 0 WHERE Name = 'Nobody'"), 0);
    // Every new value is computed from the row as it was.
    EXPECT_EQ(run(u"UPDATE T1 SET Name = 'X' || Name, Amount = Amount + 1 WHERE Name = 'Ann' OR Amount = 40"), 2);
    EXPECT_EQ(rows(), "XAnn=21;XBob=41;Cy=62;Dee=82;Eve=102;");
    EXPECT_EQ(run(u"DELETE FROM T1 WHERE Amount > 50 AND Name <> 'Eve'"), 2);
    EXPECT_EQ(rows(), "XAnn=21;XBob=41;Eve=102;");

    // A prepared statement runs again with a fresh filter.
    {
        THLVLocalStatementManager statement(&sales, u"UPDATE T1 SET Amount = Amount - 1 WHERE Amount > 40");
        statement.Execute();
        EXPECT_EQ(statement.AffectedRowCount(), 2);
        statement.Execute();
        EXPECT_EQ(statement.AffectedRowCount(), 1);
    }
    EXPECT_EQ(rows(), "XAnn=21;XBob=40;Eve=100;");
    EXPECT_EQ(run(u"DELETE FROM T1"), 3);
    EXPECT_EQ(rows(), "");

    // The database hands out the same managers as prepared statements.
    THLVStatementManager* prepared = sales.PrepareStatement(u"INSERT INTO T1 VALUES ('Fay', 7), ('Gus', 8)");
    prepared->Execute();
    EXPECT_EQ(prepared->AffectedRowCount(), 2);
    sales.FreeStatementManager(prepared);
    // Physical order: the new rows take the freed slots.
    const std::string stored = rows();
    EXPECT_TRUE(stored == "Fay=7;Gus=8;" || stored == "Gus=8;Fay=7;") << stored;

    // Queries wait for the query manager; a statement that does not compile names the compiler's finding.
    EXPECT_EQ(EngineErrorOf([&] { THLVLocalStatementManager query(&sales, u"SELECT * FROM T1"); }).substr(0, 3),
              "900");
    EXPECT_EQ(EngineErrorOf([&] { THLVLocalStatementManager bad(&sales, u"UPDATE Missing SET A = 1"); }).substr(0, 3),
              "700");
}
