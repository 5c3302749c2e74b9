// ALTER INDEX, ALTER TEXT INDEX and ALTER TRIGGER by SQL (what they change, what they rebuild, what they refuse),
// and CREATE TABLE AS with its query in parentheses WITH DATA.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "hlv/catalog/hlvtrigger.h"
#include "hlv/common/hlverror.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/sql/hlvcursor.h"
#include "tests/hlv/hlvsessiontest.h"
#include "tests/hlv/hlvsqltest.h"

using namespace hlv;
using hlvtest::RunSql;
using hlvtest::RunSqlError;
using hlvtest::TEngine;
using hlvtest::TSalesSession;
using hlvtest::TTempDir;

namespace {

// Items (ID primary key, Name, Qty, Notes) with three rows.
THLVLocalDatabaseManager& MakeItems(TSalesSession& ASales)
{
    THLVLocalDatabaseManager& db = ASales.Open();
    RunSql(db, u"CREATE TABLE Items (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20), Qty INTEGER, "
               u"Notes VARCHAR(100))");
    RunSql(db, u"INSERT INTO Items VALUES (1, 'pen', 5, 'blue ink'), (2, 'ink', 9, 'black pot'), "
               u"(3, 'pad', 5, 'lined paper')");
    return db;
}

// The IDs of Items in the order of one of its indexes, "a,b,".
std::string IdsByIndex(THLVLocalDatabaseManager& ADb, const String& AIndex)
{
    std::unique_ptr<THLVCursor> cursor(ADb.OpenTable(u"", u"Items", true, false));
    cursor->SetActiveIndexName(AIndex);
    std::string ids;
    std::unique_ptr<THLVCursorRow> row = cursor->CreateRow(false);
    for (cursor->First(); !cursor->EoF(); cursor->Next()) {
        cursor->ReadCurrentRow(*row);
        ids += std::to_string(row->Values().Items(1)->AsInteger()) + ",";
    }
    return ids;
}

// Backup copies of the table's files left in the database's folder.
int32_t BackupCopies(const std::string& AFolder, const std::string& ATable)
{
    int32_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(AFolder))
        if (entry.path().filename().string().rfind(ATable + ".", 0) == 0 && entry.path().extension() == ".Old")
            ++count;
    return count;
}

// An engine with the database Sales and its table Items.
class HLVAlterStatements : public ::testing::Test {
protected:
    TTempDir Dir;
    TEngine Engine{Dir.Path()};
    TSalesSession Sales{Engine.Engine};
    THLVLocalDatabaseManager& Db = MakeItems(Sales);
};

} // namespace

TEST_F(HLVAlterStatements, AlterIndexRebuildsTheKeysOnlyWhenTheColumnsChange)
{
    const std::string folder = Dir.Path() + "/Sales";
    RunSql(Db, u"CREATE INDEX ByName ON Items (Name) NO BACKUP FILES");
    EXPECT_EQ(IdsByIndex(Db, u"ByName"), "2,3,1,");

    // The description alone: the catalog changes, the index file does not.
    RunSql(Db, u"ALTER INDEX ByName ON Items (Name) DESCRIPTION 'by name'");
    EXPECT_EQ(RunSql(Db, u"SELECT Description FROM Information.Indexes WHERE Name = 'ByName'"), "by name;");
    EXPECT_EQ(BackupCopies(folder, "Items"), 0);
    // New columns: the keys are built again over the stored rows, the old index file kept as a backup copy.
    RunSql(Db, u"ALTER INDEX ByName ON Items (Qty DESC, Name)");
    EXPECT_EQ(IdsByIndex(Db, u"ByName"), "2,3,1,");
    RunSql(Db, u"ALTER INDEX ByName ON Items (Qty, Name DESC)");
    EXPECT_EQ(IdsByIndex(Db, u"ByName"), "1,3,2,");
    EXPECT_EQ(BackupCopies(folder, "Items"), 1);
    EXPECT_EQ(RunSql(Db, u"SELECT \"ColumnName\", \"Descending\" FROM Information.IndexColumns "
                         u"WHERE IndexName = 'ByName' ORDER BY OrdinalPos"),
              "Qty|FALSE;Name|TRUE;");
    EXPECT_EQ(RunSql(Db, u"SELECT Name FROM Items WHERE Qty = 5 ORDER BY Qty, Name DESC"), "pen;pad;");
    EXPECT_FALSE(Db.VerifyTable(u"Items", false));
    RunSql(Db, u"ALTER INDEX ByName ON Items (Qty, Name DESC) DESCRIPTION 'by quantity' NO BACKUP FILES");
    RunSql(Db, u"ALTER INDEX ByName ON Items (Qty, Name) NO BACKUP FILES");
    EXPECT_EQ(BackupCopies(folder, "Items"), 0);
    EXPECT_EQ(IdsByIndex(Db, u"ByName"), "3,1,2,");

    // Refusals leave the index as it was.
    RunSql(Db, u"CREATE TEXT INDEX Words ON Items (Notes)");
    const struct {
        const char16_t* Text;
        int32_t Code;
        const char16_t* Message;
    } refused[] = {
        {u"ALTER INDEX Nope ON Items (Name)", HLV_ERROR_DOES_NOT_EXIST, u"Nope"},
        {u"ALTER INDEX ByName ON Nope (Name)", HLV_ERROR_DOES_NOT_EXIST, u"Nope"},
        {u"ALTER INDEX ByName ON Items (Nope)", HLV_ERROR_DOES_NOT_EXIST, u"Nope"},
        {u"ALTER INDEX PrimaryKey ON Items (Name)", HLV_ERROR_SYSTEM_OBJECT, u"PrimaryKey"},
        {u"ALTER TEXT INDEX ByName ON Items (Notes)", HLV_ERROR_METADATA, u"The index ByName is not a text index"},
        {u"ALTER INDEX Words ON Items (Notes)", HLV_ERROR_METADATA, u"The index Words is a text index"},
    };
    for (const auto& each : refused) {
        String message;
        EXPECT_EQ(RunSqlError(Db, each.Text, &message), each.Code) << StringToUTF8(each.Text);
        EXPECT_NE(message.find(each.Message), String::npos) << StringToUTF8(message);
    }
    Db.StartTransaction({}, -1);
    EXPECT_EQ(RunSqlError(Db, u"ALTER INDEX ByName ON Items (Name)"), HLV_ERROR_TRANSACTION);
    Db.Rollback();
    EXPECT_EQ(IdsByIndex(Db, u"ByName"), "3,1,2,");
    EXPECT_EQ(RunSql(Db, u"SELECT Description FROM Information.Indexes WHERE Name = 'ByName'"), "by quantity;");

    // A text index takes new columns and word rules; its searches follow.
    EXPECT_EQ(RunSql(Db, u"SELECT ID FROM Items WHERE Notes CONTAINS 'ink'"), "1;");
    RunSql(Db, u"ALTER TEXT INDEX Words ON Items (Name) DESCRIPTION 'names' INDEXED WORD LENGTH 10");
    EXPECT_EQ(RunSql(Db, u"SELECT ID FROM Items WHERE Name CONTAINS 'pad'"), "3;");
    EXPECT_EQ(RunSql(Db, u"SELECT \"ColumnName\" FROM Information.IndexColumns WHERE IndexName = 'Words'"), "Name;");
    EXPECT_FALSE(Db.VerifyTable(u"Items", false));
}

TEST_F(HLVAlterStatements, AlterTriggerChangesItsBodyConditionAndPlace)
{
    RunSql(Db, u"CREATE TABLE Audit (Txt VARCHAR(40))");
    const auto logging = [](const char16_t* ATag) {
        return String(u" BEGIN EXECUTE IMMEDIATE 'INSERT INTO Audit VALUES (?)' USING '") + ATag +
               u"' || CAST(NEWROW.ID AS VARCHAR(5)); END";
    };
    RunSql(Db, u"CREATE TRIGGER A AFTER INSERT ON Items" + logging(u"A"));
    RunSql(Db, u"CREATE TRIGGER B AFTER INSERT ON Items" + logging(u"B"));
    RunSql(Db, u"INSERT INTO Items (ID) VALUES (10)");
    // B gets a new body and a condition, and fires first.
    RunSql(Db, u"ALTER TRIGGER B AFTER INSERT ON Items AT 1 WHEN NEWROW.Qty > 1" + logging(u"C") +
                   u" DESCRIPTION 'big ones'");
    RunSql(Db, u"INSERT INTO Items (ID, Qty) VALUES (11, 5), (12, 1)");
    EXPECT_EQ(RunSql(Db, u"SELECT Txt FROM Audit"), "A10;B10;C11;A11;A12;");
    EXPECT_EQ(RunSql(Db, u"SELECT Name, OrdinalPos, Condition, Description FROM Information.Triggers "
                         u"ORDER BY OrdinalPos"),
              "B|0|NEWROW.Qty > 1|big ones;A|1|NULL|NULL;");
    // Without AT the trigger keeps its place; a new one AT 1 goes first (AT counts from 1).
    RunSql(Db, u"ALTER TRIGGER B BEFORE UPDATE OF Qty ON Items BEGIN END");
    RunSql(Db, u"CREATE TRIGGER First AFTER DELETE ON Items AT 1 BEGIN END");
    EXPECT_EQ(RunSql(Db, u"SELECT Name, ActionTime, ActionType FROM Information.Triggers ORDER BY OrdinalPos"),
              "First|After|Delete;B|Before|Update;A|After|Insert;");
    EXPECT_EQ(RunSql(Db, u"SELECT \"ColumnName\" FROM Information.TriggerColumns WHERE TriggerName = 'B'"), "Qty;");

    // A body that does not compile, or a trigger or table that does not exist: the trigger stays as it was.
    EXPECT_EQ(RunSqlError(Db, u"ALTER TRIGGER A AFTER INSERT ON Items BEGIN SET NEWROW.Nope = 1; END"),
              HLV_ERROR_COMPILE);
    EXPECT_EQ(RunSqlError(Db, u"ALTER TRIGGER A AFTER UPDATE OF Nope ON Items BEGIN END"), HLV_ERROR_DOES_NOT_EXIST);
    EXPECT_EQ(RunSqlError(Db, u"ALTER TRIGGER Nope AFTER INSERT ON Items BEGIN END"), HLV_ERROR_DOES_NOT_EXIST);
    EXPECT_EQ(RunSqlError(Db, u"ALTER TRIGGER A AFTER INSERT ON Nope BEGIN END"), HLV_ERROR_DOES_NOT_EXIST);
    RunSql(Db, u"INSERT INTO Items (ID) VALUES (13)");
    EXPECT_EQ(RunSql(Db, u"SELECT COUNT(*) FROM Audit WHERE Txt = 'A13'"), "1;");
}

TEST_F(HLVAlterStatements, CreateTableAsAQueryInParenthesesTakesItsRows)
{
    RunSql(Db, u"CREATE TABLE Five AS (SELECT ID, Name FROM Items WHERE Qty = 5) WITH DATA");
    EXPECT_EQ(RunSql(Db, u"SELECT ID, Name FROM Five ORDER BY ID"), "1|pen;3|pad;");
    RunSql(Db, u"CREATE TABLE Kinds AS (SELECT Name AS Label, SUM(Qty) AS Total FROM Items GROUP BY Name "
               u"UNION SELECT 'all', SUM(Qty) FROM Items) WITH DATA");
    EXPECT_EQ(RunSql(Db, u"SELECT Label, Total FROM Kinds ORDER BY Label"), "all|19;ink|9;pad|5;pen|5;");
    RunSql(Db, u"CREATE TEMPORARY TABLE Mine AS (SELECT Name FROM Items WHERE ID > 1) WITH DATA");
    EXPECT_EQ(RunSql(Db, u"SELECT Name FROM Mine ORDER BY Name"), "ink;pad;");
    // A row the query cannot make: the table stays, empty, and the error is the query's.
    EXPECT_EQ(RunSqlError(Db, u"CREATE TABLE Bad AS (SELECT CAST(Name AS INTEGER) AS N FROM Items) WITH DATA"),
              HLV_ERROR_VALUE);
    EXPECT_EQ(RunSql(Db, u"SELECT COUNT(*) FROM Bad"), "0;");
}
