// Emptying a table through a cursor opened on it: its rows, index keys and BLOBs go at once, other cursors see the
// empty table, a rollback brings the rows back, and the refusals (a read-only cursor, a view's cursor, keys of other
// tables that refer to the rows).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hlv/common/hlverror.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/sql/hlvcursor.h"
#include "hlv/storage/hlvblob.h"
#include "hlv/storage/hlvindexnav.h"
#include "hlv/storage/hlvtablemgr.h"
#include "tests/hlv/hlvsessiontest.h"
#include "tests/hlv/hlvsqltest.h"

using namespace hlv;
using hlvtest::RunSql;
using hlvtest::TEngine;
using hlvtest::TSalesSession;
using hlvtest::TTempDir;

namespace {

// Docs (ID primary key, Name indexed, Body CLOB) with three rows.
THLVLocalDatabaseManager& MakeDocs(TSalesSession& ASales)
{
    THLVLocalDatabaseManager& db = ASales.Open();
    RunSql(db, u"CREATE TABLE Docs (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(10), Body CLOB)");
    RunSql(db, u"CREATE INDEX ByName ON Docs (Name)");
    RunSql(db, u"INSERT INTO Docs VALUES (1, 'a', 'first body'), (2, 'b', 'second body'), (3, 'c', 'third body')");
    return db;
}

std::unique_ptr<THLVCursor> OpenDocs(THLVLocalDatabaseManager& ADb, bool AReadOnly = false)
{
    return std::unique_ptr<THLVCursor>(ADb.OpenTable(u"", u"Docs", AReadOnly, false));
}

// An engine with the database Sales and its table Docs.
class HLVCursorEmpty : public ::testing::Test {
protected:
    TTempDir Dir;
    TEngine Engine{Dir.Path()};
    TSalesSession Sales{Engine.Engine};
    THLVLocalDatabaseManager& Db = MakeDocs(Sales);
};

} // namespace

TEST_F(HLVCursorEmpty, RowsKeysAndBlobsGoAndARollbackBringsThemBack)
{
    std::unique_ptr<THLVCursor> cursor = OpenDocs(Db);
    std::unique_ptr<THLVCursor> reader = OpenDocs(Db, true);
    reader->Last();

    // Inside a transaction: empty for the transaction, back after the rollback (rows, keys and BLOBs).
    Db.StartTransaction({}, -1);
    cursor->Empty(false);
    EXPECT_EQ(cursor->RowCount(), 0);
    EXPECT_TRUE(cursor->BoF() && cursor->EoF());
    EXPECT_EQ(RunSql(Db, u"SELECT COUNT(*) FROM Docs"), "0;");
    Db.Rollback();
    EXPECT_EQ(RunSql(Db, u"SELECT ID, Body FROM Docs WHERE Name = 'b'"), "2|second body;");
    EXPECT_EQ(RunSql(Db, u"SELECT COUNT(*) FROM Docs"), "3;");

    // Outside one: every file of the table starts again, and another cursor on it finds no row.
    cursor->Refresh();
    cursor->Empty(false);
    EXPECT_EQ(RunSql(Db, u"SELECT COUNT(*) FROM Docs"), "0;");
    EXPECT_EQ(RunSql(Db, u"SELECT ID FROM Docs WHERE Name = 'b'"), "");
    reader->Refresh();
    EXPECT_EQ(reader->RowCount(), 0);
    reader->First();
    EXPECT_TRUE(reader->EoF());
    THLVTableManager* manager = Db.OpenTableManager(Db.FindSchemaTable(u"Docs"));
    manager->CreateNavigators();
    EXPECT_EQ(manager->GetRowsetManager()->LastNumber(), 0);
    EXPECT_EQ(manager->GetBlobManager()->LastNumber(), 0);
    EXPECT_EQ(manager->IndexNavigator(1)->GetRowCount(), 0);
    Db.CloseTableManagers();
    // The emptied table takes rows again, with the keys of the rows it had.
    RunSql(Db, u"INSERT INTO Docs VALUES (2, 'b', 'new body')");
    EXPECT_EQ(RunSql(Db, u"SELECT ID, Body FROM Docs WHERE Name = 'b'"), "2|new body;");
}

TEST_F(HLVCursorEmpty, RefusalsLeaveTheRows)
{
    RunSql(Db, u"CREATE TABLE Notes (ID INTEGER NOT NULL PRIMARY KEY, DocID INTEGER, "
               u"CONSTRAINT OfDoc FOREIGN KEY (DocID) REFERENCES Docs (ID))");
    RunSql(Db, u"INSERT INTO Notes VALUES (1, 2)");
    RunSql(Db, u"CREATE VIEW Later AS SELECT ID, Name FROM Docs WHERE ID > 1");

    String message;
    EXPECT_EQ(hlvtest::ErrorCodeOf([&] { OpenDocs(Db, true)->Empty(false); }), HLV_ERROR_CURSOR);
    std::unique_ptr<THLVCursor> view(Db.OpenTable(u"", u"Later", false, false));
    EXPECT_EQ(hlvtest::ErrorCodeOf([&] { view->Empty(false); }, &message), HLV_ERROR_CURSOR);
    EXPECT_NE(message.find(u"Only a cursor on the whole table Docs can empty it"), String::npos)
        << StringToUTF8(message);
    // A key of another table refers to a row: nothing goes; unless the keys are left unchecked.
    std::unique_ptr<THLVCursor> cursor = OpenDocs(Db);
    EXPECT_EQ(hlvtest::ErrorCodeOf([&] { cursor->Empty(false); }), HLV_ERROR_CONSTRAINT);
    EXPECT_EQ(RunSql(Db, u"SELECT COUNT(*) FROM Docs"), "3;");
    cursor->Empty(true);
    EXPECT_EQ(RunSql(Db, u"SELECT COUNT(*) FROM Docs"), "0;");
    EXPECT_EQ(RunSql(Db, u"SELECT DocID FROM Notes"), "2;");
}

// The table's navigators outlive an empty (its manager stays open): appends after it start a new tree, the rows of
// before are not found through what the navigators knew of the old one, and a second round does the same.
TEST_F(HLVCursorEmpty, EmptiedTableFilledAgainInTheSameManager)
{
    std::unique_ptr<THLVCursor> cursor = OpenDocs(Db);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        cursor->Empty(false);
        // Enough keys for leaf splits in both indexes, appended in order (the navigators' append and search leaves).
        const int first = 1000 * (round + 1);
        for (int id = first; id < first + 400; ++id)
            RunSql(Db, u"INSERT INTO Docs VALUES (" + IntegerToStr(id) + u", 'n" + IntegerToStr(id) + u"', NULL)");
        EXPECT_EQ(RunSql(Db, u"SELECT COUNT(*) FROM Docs"), "400;");
        EXPECT_EQ(RunSql(Db, u"SELECT COUNT(*) FROM Docs WHERE ID < " + IntegerToStr(first)), "0;");
        EXPECT_EQ(RunSql(Db, u"SELECT ID FROM Docs WHERE ID = " + IntegerToStr(first + 399)),
                  std::to_string(first + 399) + ";");
        EXPECT_EQ(RunSql(Db, u"SELECT ID FROM Docs WHERE Name = 'n" + IntegerToStr(first + 200) + u"'"),
                  std::to_string(first + 200) + ";");
        EXPECT_EQ(RunSql(Db, u"SELECT MIN(ID), MAX(ID) FROM Docs"),
                  std::to_string(first) + "|" + std::to_string(first + 399) + ";");
        // A key of the emptied rows is free again.
        EXPECT_NO_THROW(RunSql(Db, u"INSERT INTO Docs VALUES (2, 'b', NULL)"));
        RunSql(Db, u"DELETE FROM Docs WHERE ID = 2");
    }
}
