// Prepared statements of a local database: INSERT, UPDATE and DELETE run end to end through their execution
// managers (the WHERE condition as a filter of the target cursor), counted, and live single-table queries, on real
// table files.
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

namespace {

// The cursor columns of every row, "a|b;" each.
std::string ResultText(THLVCursor& ACursor)
{
    std::string result;
    std::unique_ptr<THLVCursorRow> row = ACursor.CreateRow(false);
    for (ACursor.First(); !ACursor.EoF(); ACursor.Next()) {
        ACursor.ReadCurrentRow(*row);
        for (int32_t i = 0; i < ACursor.CursorColumns().Count(); ++i)
            result += (i > 0 ? "|" : "") +
                      StringToUTF8(row->Values()
                                       .Items(ACursor.CursorColumns().GetCursorColumn(i)->SourceColumn()->Position())
                                       ->AsString());
        result += ";";
    }
    return result;
}

} // namespace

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

    // Live queries: the result cursor reads the table through the index of the ORDER BY (else the primary key),
    // shows the select list, keeps the WHERE conditions beneath the caller's filters and outlives the statement.
    const auto query = [&](const char16_t* AText) {
        THLVLocalStatementManager statement(&sales, AText);
        return statement.Execute();
    };
    EXPECT_EQ(ResultText(*query(u"SELECT Name FROM T1 WHERE Amount > 15 ORDER BY Amount")), "Bob;Cy;Dee;Eve;");
    std::unique_ptr<THLVCursor> live = query(u"SELECT Amount, Name FROM T1 WHERE Name LIKE 'D%' OR Amount < 25");
    EXPECT_EQ(ResultText(*live), "10|Ann;20|Bob;40|Dee;");
    EXPECT_EQ(live->CursorColumns().GetCursorColumn(0)->GetName(), u"Amount");
    live->ActivateFilter(live->CreateFilter(u"Amount <> 20", false, false, false));
    EXPECT_EQ(ResultText(*live), "10|Ann;40|Dee;");
    std::unique_ptr<THLVCursorRow> row = live->CreateRow(false);
    live->Last();
    live->GetCurrentRow(*row, true);
    row->Values().Items(2)->SetAsInteger(44);
    EXPECT_TRUE(live->Update(*row));
    live.reset();
    EXPECT_EQ(rows(), "Ann=10;Bob=20;Cy=30;Dee=44;Eve=50;");
    EXPECT_EQ(run(u"UPDATE T1 SET Amount = 40 WHERE Name = 'Dee'"), 1);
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

    // Queries that need a result table wait for result building; a statement that does not compile names the
    // compiler's finding.
    for (const char16_t* text : {u"SELECT * FROM T1, T2", u"SELECT COUNT(*) FROM T1", u"SELECT Amount + 1 FROM T1",
                                 u"SELECT * FROM T1 ORDER BY Name"})
        EXPECT_EQ(EngineErrorOf([&] { THLVLocalStatementManager refused(&sales, text); }).substr(0, 3), "900")
            << StringToUTF8(text);
    EXPECT_EQ(EngineErrorOf([&] { THLVLocalStatementManager bad(&sales, u"UPDATE Missing SET A = 1"); }).substr(0, 3),
              "700");
}

// The ? of a statement are its parameters, read at each execution (in filters answered from indexes too).
TEST(HLVLocalStatements, ParametersAreReadAtEachExecution)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    AddIndex(sales, u"T1", u"ByAmount", 2);
    THLVLocalStatementManager insert(&sales, u"INSERT INTO T1 VALUES (?, ?)");
    ASSERT_EQ(insert.ParamValues().Count(), 2);
    EXPECT_EQ(insert.ParamValues().Param(1)->DataType(), HLV_TYPE_INTEGER);
    for (const auto& [name, amount] : {std::pair{u"Ann", 10}, {u"Bob", 20}, {u"Cy", 30}}) {
        insert.ParamValues().Items(0)->SetAsString(name);
        insert.ParamValues().Items(1)->SetAsInteger(amount);
        insert.Execute();
        EXPECT_EQ(insert.AffectedRowCount(), 1);
    }
    THLVLocalStatementManager update(&sales, u"UPDATE T1 SET Amount = Amount + ? WHERE Amount > ?");
    update.ParamValues().Items(0)->SetAsInteger(5);
    update.ParamValues().Items(1)->SetAsInteger(15);
    update.Execute();
    EXPECT_EQ(update.AffectedRowCount(), 2);
    update.ParamValues().Items(1)->SetAsInteger(30);
    update.Execute();
    EXPECT_EQ(update.AffectedRowCount(), 1);
    THLVLocalStatementManager select(&sales, u"SELECT Name, Amount FROM T1 WHERE Amount >= ? ORDER BY Amount");
    select.ParamValues().Items(0)->SetAsInteger(25);
    EXPECT_EQ(ResultText(*select.Execute()), "Bob|25;Cy|40;");
    THLVLocalStatementManager remove(&sales, u"DELETE FROM T1 WHERE Name = ?");
    remove.ParamValues().Items(0)->SetAsString(u"Ann");
    remove.Execute();
    EXPECT_EQ(remove.AffectedRowCount(), 1);
    THLVLocalCursor cursor(sales.OpenTableManager(sales.FindSchemaTable(u"T1")), u"Reader", true, false);
    EXPECT_EQ(CursorRows(cursor), "Bob=25;Cy=40;");
}

// A row change that fails (here a duplicate key of a unique index) aborts the statement's batch: no row of it stays
// changed, the error reaches the caller, and the table takes the next statement.
TEST(HLVLocalStatements, AFailedChangeAbortsTheBatch)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    AddIndex(sales, u"T1", u"UniqueAmount", 2, false, HLV_INDEX_UNIQUE);
    THLVLocalStatementManager(&sales, u"INSERT INTO T1 VALUES ('Ann', 1), ('Bob', 2), ('Cy', 3)").Execute();
    const auto rows = [&] {
        THLVLocalCursor cursor(sales.OpenTableManager(sales.FindSchemaTable(u"T1")), u"Reader", true, false);
        return CursorRows(cursor);
    };
    EXPECT_EQ(EngineErrorOf([&] { THLVLocalStatementManager(&sales, u"UPDATE T1 SET Amount = 7").Execute(); })
                  .substr(0, 4),
              "1004");
    EXPECT_EQ(rows(), "Ann=1;Bob=2;Cy=3;");
    THLVLocalStatementManager update(&sales, u"UPDATE T1 SET Amount = Amount + 10");
    update.Execute();
    EXPECT_EQ(update.AffectedRowCount(), 3);
    EXPECT_EQ(rows(), "Ann=11;Bob=12;Cy=13;");
}
