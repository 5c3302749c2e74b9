// Publishing: PUBLISH logs every row change of a table, SAVE UPDATES writes the logs to an update file and empties
// them, LOAD UPDATES applies the file to another copy of the database in time order inside one transaction, with the
// merge and missing-row options; changes that have passed a publication already are not applied there again.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/session/hlvlocalstore.h"
#include "hlv/sql/hlvstmtmgr.h"
#include "hlv/storage/hlvpublishlog.h"
#include "tests/hlv/hlverrortest.h"
#include "tests/hlv/hlvsessiontest.h"
#include "tests/hlv/hlvsqltest.h"

using namespace hlv;
using hlvtest::TEngine;
using hlvtest::TSalesSession;
using hlvtest::TTempDir;
namespace fs = std::filesystem;

namespace {

std::string Sql(THLVDatabaseManager& ADatabase, const String& AText)
{
    return hlvtest::RunSql(ADatabase, AText);
}

int32_t SqlError(THLVDatabaseManager& ADatabase, const String& AText, String* AMessage = nullptr)
{
    return hlvtest::RunSqlError(ADatabase, AText, AMessage);
}

// Databases A and B with the same table Items (ID key, Name, Qty) and rows, and the store Files.
struct TCopies {
    TTempDir Dir;
    TEngine Engine{Dir.Path()};
    TSalesSession Sales{Engine.Engine};
    THLVDatabaseManager& Config = *Sales.Session.ConfigDatabaseManager();

    TCopies()
    {
        Sql(Config, u"CREATE STORE Files AS LOCAL PATH 'files'");
        for (const char16_t* name : {u"A", u"B"}) {
            Sales.Session.AddDatabase(name);
            Run(name, u"CREATE TABLE Items (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20), Qty INTEGER)");
            Run(name, u"INSERT INTO Items (ID, Name, Qty) VALUES (1, 'one', 1), (2, 'two', 2), (3, 'three', 3)");
        }
    }
    std::string Run(const String& ADatabase, const String& AText)
    {
        auto& database = *Sales.Session.OpenDatabase(ADatabase, ltShared);
        std::string result;
        try {
            result = Sql(database, AText);
        } catch (...) {
            database.Close(false);
            throw;
        }
        database.Close(false);
        return result;
    }
    std::string Rows(const String& ADatabase) { return Run(ADatabase, u"SELECT ID, Name, Qty FROM Items ORDER BY ID"); }
};

} // namespace

TEST(HLVPublish, SavedUpdatesLoadIntoACopyAndLoopsStopAtThePublishIDs)
{
    TCopies copies;
    Sql(copies.Config, u"PUBLISH DATABASE A");
    EXPECT_EQ(StringToUTF8(copies.Sales.Session.Statuses.back()), "The database A was published successfully");
    // Publishing again is no error.
    Sql(copies.Config, u"PUBLISH DATABASE A BY ROW");
    copies.Run(u"A", u"INSERT INTO Items (ID, Name, Qty) VALUES (4, 'four', 4)");
    copies.Run(u"A", u"UPDATE Items SET Qty = 20 WHERE ID = 2");
    copies.Run(u"A", u"DELETE FROM Items WHERE ID = 3");
    copies.Run(u"A", u"UPDATE Items SET Name = 'FOUR' WHERE ID = 4");
    Sql(copies.Config, u"SAVE UPDATES FOR DATABASE A AS \"a1\" TO STORE Files DESCRIPTION 'first'");
    EXPECT_TRUE(fs::exists(fs::path(copies.Dir.Path()) / "files" / "a1.HLVUpd"));
    EXPECT_FALSE(fs::exists(fs::path(copies.Dir.Path()) / "files" / "a1.Tmp"));
    // The listing reads the update file's header; the Updates table lists the session's updates store.
    auto* store = static_cast<THLVLocalStoreManager*>(copies.Sales.Session.OpenStore(u"Files", ltShared, true));
    store->RefreshFiles(u"*");
    ASSERT_EQ(store->FilesList().NumStoreFiles(), 1);
    THLVStoreFile& listed = store->FilesList().StoreFiles(0);
    EXPECT_EQ(listed.FileType, 2);
    EXPECT_EQ(StringToUTF8(listed.Description), "first");
    EXPECT_EQ(StringToUTF8(listed.DatabaseName), "A");
    ASSERT_EQ(listed.NumTables(), 1);
    EXPECT_EQ(listed.Tables()[0].rfind(u"Items\t", 0), 0u) << StringToUTF8(listed.Tables()[0]);
    THLVStoreManager* close = store;
    copies.Sales.Session.CloseStore(close);
    Sql(copies.Config, u"SET UPDATES STORE TO Files");
    EXPECT_EQ(Sql(copies.Config, u"SELECT Name, Description, DatabaseName FROM Updates"), "a1.HLVUpd|first|A;");
    // The logs were emptied: nothing more to save.
    Sql(copies.Config, u"SAVE UPDATES FOR DATABASE A AS \"a2\" TO STORE Files IF NOT EMPTY");
    EXPECT_FALSE(fs::exists(fs::path(copies.Dir.Path()) / "files" / "a2.HLVUpd"));

    Sql(copies.Config, u"LOAD UPDATES FOR DATABASE B FROM \"a1\" IN STORE Files");
    EXPECT_EQ(copies.Rows(u"B"), copies.Rows(u"A"));
    EXPECT_EQ(copies.Rows(u"B"), "1|one|1;2|two|20;4|FOUR|4;");

    // B publishes too: what it applies from A it logs with A's publish ID, so A skips it when it comes back.
    Sql(copies.Config, u"PUBLISH DATABASE B");
    copies.Run(u"A", u"INSERT INTO Items (ID, Name, Qty) VALUES (5, 'five', 5)");
    Sql(copies.Config, u"SAVE UPDATES FOR DATABASE A AS \"a3\" TO STORE Files");
    Sql(copies.Config, u"LOAD UPDATES FOR DATABASE B FROM \"a3\" IN STORE Files");
    copies.Run(u"B", u"UPDATE Items SET Qty = 50 WHERE ID = 5");
    Sql(copies.Config, u"SAVE UPDATES FOR DATABASE B AS \"b1\" TO STORE Files");
    Sql(copies.Config, u"LOAD UPDATES FOR DATABASE A FROM \"b1\" IN STORE Files");
    EXPECT_EQ(copies.Rows(u"A"), copies.Rows(u"B"));
    EXPECT_EQ(copies.Rows(u"A"), "1|one|1;2|two|20;4|FOUR|4;5|five|50;");
    // A logged only B's own change again (with both IDs); loaded into B it is skipped.
    Sql(copies.Config, u"SAVE UPDATES FOR DATABASE A AS \"a4\" TO STORE Files");
    const std::string before = copies.Rows(u"B");
    Sql(copies.Config, u"LOAD UPDATES FOR DATABASE B FROM \"a4\" IN STORE Files");
    EXPECT_EQ(copies.Rows(u"B"), before);
    Sql(copies.Config, u"SAVE UPDATES FOR DATABASE B AS \"b2\" TO STORE Files IF NOT EMPTY");
    EXPECT_FALSE(fs::exists(fs::path(copies.Dir.Path()) / "files" / "b2.HLVUpd"));

    Sql(copies.Config, u"UNPUBLISH DATABASE A");
    EXPECT_EQ(SqlError(copies.Config, u"SAVE UPDATES FOR DATABASE A AS \"a5\" TO STORE Files"), HLV_ERROR_SAVE_UPDATES);
}

TEST(HLVPublish, MissingRowsAndDuplicateInsertsFollowTheOptionsAndFailuresRollBack)
{
    TCopies copies;
    Sql(copies.Config, u"PUBLISH DATABASE A");
    copies.Run(u"A", u"UPDATE Items SET Qty = 30 WHERE ID = 3");
    copies.Run(u"A", u"INSERT INTO Items (ID, Name, Qty) VALUES (7, 'seven', 7)");
    copies.Run(u"A", u"UPDATE Items SET Qty = 10 WHERE ID = 1");
    Sql(copies.Config, u"SAVE UPDATES FOR DATABASE A AS \"u\" TO STORE Files COMPRESSION 0");
    // B lacks row 3 and has a row 7 already.
    copies.Run(u"B", u"DELETE FROM Items WHERE ID = 3");
    copies.Run(u"B", u"INSERT INTO Items (ID, Name, Qty) VALUES (7, 'old', 0)");
    const std::string before = copies.Rows(u"B");
    String message;
    EXPECT_EQ(SqlError(copies.Config, u"LOAD UPDATES FOR DATABASE B FROM \"u\" IN STORE Files", &message),
              HLV_ERROR_LOAD_UPDATES);
    EXPECT_NE(message.find(u"No row found in the table Items with the primary key values of 3"), String::npos)
        << StringToUTF8(message);
    EXPECT_EQ(copies.Rows(u"B"), before);
    EXPECT_NE(SqlError(copies.Config, u"LOAD UPDATES FOR DATABASE B FROM \"u\" IN STORE Files IGNORE MISSING UPDATES"),
              0);
    EXPECT_EQ(copies.Rows(u"B"), before);
    Sql(copies.Config,
        u"LOAD UPDATES FOR DATABASE B FROM \"u\" IN STORE Files MERGE DUPLICATE INSERTS INSERT MISSING UPDATES");
    EXPECT_EQ(copies.Rows(u"B"), "1|one|10;2|two|2;3|NULL|30;7|seven|7;");

    // A cut or foreign update file changes nothing.
    const fs::path file = fs::path(copies.Dir.Path()) / "files" / "u.HLVUpd";
    const auto size = fs::file_size(file);
    fs::resize_file(file, size - 3);
    const std::string after = copies.Rows(u"B");
    EXPECT_EQ(SqlError(copies.Config, u"LOAD UPDATES FOR DATABASE B FROM \"u\" IN STORE Files MERGE DUPLICATE INSERTS"),
              HLV_ERROR_LOAD_UPDATES);
    EXPECT_EQ(copies.Rows(u"B"), after);
}

TEST(HLVPublish, RecordsAreParsedWithEveryCountChecked)
{
    THLVMemoryStream record(1);
    record.WriteInteger(1);
    record.WriteString(u"id");
    record.WriteInteger(2);
    record.WriteLargeInt(42);
    record.WriteInteger(1);
    record.WriteString(u"ID");
    record.WriteInteger(6);
    record.WriteInteger(0);
    record.WriteBoolean(false);
    record.WriteInteger(5);
    record.WriteInteger(0);
    THLVPublishedUpdate update;
    ASSERT_TRUE(update.Parse(record.Memory(), record.Size(), 1));
    EXPECT_EQ(update.TimeStamp, 42);
    EXPECT_EQ(update.Key.size(), 1u);
    for (int64_t size = 0; size < record.Size(); ++size)
        EXPECT_FALSE(update.Parse(record.Memory(), size, 1)) << size;
    std::string longer(reinterpret_cast<const char*>(record.Memory()), static_cast<size_t>(record.Size()));
    longer += "x";
    EXPECT_FALSE(update.Parse(reinterpret_cast<const uint8_t*>(longer.data()), static_cast<int64_t>(longer.size()), 1));
}

TEST(HLVPublish, DisableTriggersLoadsWithoutThemAndSwitchesThemBackOn)
{
    TCopies copies;
    copies.Run(u"B", u"CREATE TRIGGER Doubles BEFORE INSERT ON Items\nBEGIN\n  SET NEWROW.Qty = NEWROW.Qty * 2;\nEND");
    Sql(copies.Config, u"PUBLISH DATABASE A");
    copies.Run(u"A", u"INSERT INTO Items (ID, Name, Qty) VALUES (8, 'eight', 8)");
    Sql(copies.Config, u"SAVE UPDATES FOR DATABASE A AS \"t\" TO STORE Files");
    Sql(copies.Config, u"LOAD UPDATES FOR DATABASE B FROM \"t\" IN STORE Files DISABLE TRIGGERS");
    EXPECT_EQ(copies.Run(u"B", u"SELECT Qty FROM Items WHERE ID = 8"), "8;");
    // The trigger runs again afterwards.
    copies.Run(u"B", u"INSERT INTO Items (ID, Name, Qty) VALUES (9, 'nine', 9)");
    EXPECT_EQ(copies.Run(u"B", u"SELECT Qty FROM Items WHERE ID = 9"), "18;");
}

TEST(HLVPublish, CreateTableFromUpdatesListsEveryChangeAsARow)
{
    TCopies copies;
    Sql(copies.Config, u"PUBLISH DATABASE A BY ROW");
    copies.Run(u"A", u"INSERT INTO Items (ID, Name, Qty) VALUES (4, 'four', 4)");
    copies.Run(u"A", u"UPDATE Items SET Qty = 20 WHERE ID = 2");
    copies.Run(u"A", u"DELETE FROM Items WHERE ID = 3");
    const char* listing = "Items|Insert|ID: 4\r\nName: four\r\nQty: 4\r\n|NULL;"
                          "Items|Update|ID: 2\r\nName: two\r\nQty: 20\r\n|ID: 2\r\n;"
                          "Items|Delete|NULL|ID: 3\r\n;";
    const auto select = [](const String& ATable) {
        return u"SELECT TableName, UpdateType, RowData, KeyData FROM " + ATable + u" ORDER BY UpdateTimeStamp";
    };

    // From the logs of the published tables: the logs stay as they were.
    copies.Run(u"A", u"CREATE TABLE Logged FROM PUBLISHED UPDATES TABLES Items");
    EXPECT_EQ(copies.Run(u"A", select(u"Logged")), listing);
    EXPECT_EQ(copies.Run(u"A", u"SELECT COUNT(*) FROM Logged WHERE Manifest IS NULL OR UpdateTimeStamp IS NULL"),
              "0;");
    // From an update file in a store, into another database.
    Sql(copies.Config, u"SAVE UPDATES FOR DATABASE A AS \"a1\" TO STORE Files TABLES Items");
    copies.Run(u"B", u"CREATE TABLE Saved FROM UPDATES \"a1\" IN STORE Files");
    EXPECT_EQ(copies.Run(u"B", select(u"Saved")), listing);
    EXPECT_EQ(copies.Rows(u"B"), "1|one|1;2|two|2;3|three|3;");
    // A file that is not there: no table is left behind.
    THLVDatabaseManager& b = *copies.Sales.Session.OpenDatabase(u"B", ltShared);
    EXPECT_NE(SqlError(b, u"CREATE TABLE Missing FROM UPDATES \"none\" IN STORE Files"), 0);
    EXPECT_NE(SqlError(b, u"SELECT COUNT(*) FROM Missing"), 0);
    b.Close(false);

    // A user who may create tables but not read Items sees none of its changes (SAVE UPDATES emptied the log: one
    // change more is logged).
    copies.Run(u"A", u"UPDATE Items SET Qty = 7 WHERE ID = 1");
    Sql(copies.Config, u"CREATE USER Ann PASSWORD 'a-secret'");
    copies.Run(u"A", u"REVOKE ALL PRIVILEGES ON TABLE Items FROM Public");
    Sql(copies.Config, u"GRANT CREATE ON DATABASE A TO Ann");
    hlvtest::TStatusSession ann(&copies.Engine.Engine);
    ann.Open(u"App", u"Ann", u"");
    ann.Login(u"Ann", u"a-secret");
    THLVDatabaseManager& a = *ann.OpenDatabase(u"A", ltShared);
    // Creating a table of her own is allowed.
    Sql(a, u"CREATE TABLE Own (X INTEGER)");
    EXPECT_EQ(SqlError(a, u"CREATE TABLE Peek FROM PUBLISHED UPDATES"), HLV_ERROR_PRIVILEGES);
    EXPECT_EQ(SqlError(a, u"CREATE TABLE Peek FROM PUBLISHED UPDATES TABLES Items"), HLV_ERROR_PRIVILEGES);
    EXPECT_EQ(copies.Run(u"A", u"SELECT COUNT(*) FROM Information.Tables WHERE Name = 'Peek'"), "0;");
    // Allowed to read it, the same user gets the listing.
    a.Close(false);
    copies.Run(u"A", u"GRANT SELECT ON TABLE Items TO Ann");
    THLVDatabaseManager& again = *ann.OpenDatabase(u"A", ltShared);
    Sql(again, u"CREATE TABLE Peek FROM PUBLISHED UPDATES TABLES Items");
    EXPECT_EQ(Sql(again, u"SELECT UpdateType, KeyData FROM Peek"), "Update|ID: 1\r\n;");
    again.Close(false);
}

// The stored row of an update or delete is found by a seek of the primary key: a few thousand changes load at once,
// and a key whose columns are in another order than the table's finds its rows too.
TEST(HLVPublish, ThousandsOfChangesLoadBySeekingThePrimaryKey)
{
    TCopies copies;
    constexpr int rows = 2000;
    String values;
    for (int i = 10; i < 10 + rows; ++i)
        values += (values.empty() ? u"" : u", ") +
                  FormatText(u"(%s, 'n%s', %s)", {IntToStr(i), IntToStr(i), IntToStr(i)});
    for (const char16_t* name : {u"A", u"B"}) {
        copies.Run(name, u"INSERT INTO Items (ID, Name, Qty) VALUES " + values);
        copies.Run(name, u"CREATE TABLE Pairs (K1 INTEGER NOT NULL, K2 VARCHAR(5) NOT NULL, V INTEGER, "
                         u"PRIMARY KEY (K2, K1))");
        copies.Run(name, u"INSERT INTO Pairs (K1, K2, V) VALUES (1, 'a', 1), (1, 'b', 2), (2, 'a', 3), (2, 'b', 4)");
    }
    Sql(copies.Config, u"PUBLISH DATABASE A");
    copies.Run(u"A", u"UPDATE Items SET Qty = Qty + 1");
    copies.Run(u"A", u"DELETE FROM Items WHERE ID >= 1000 AND ID < 1300");
    copies.Run(u"A", u"UPDATE Pairs SET V = V * 10 WHERE K1 = 2");
    copies.Run(u"A", u"DELETE FROM Pairs WHERE K1 = 1 AND K2 = 'b'");
    Sql(copies.Config, u"SAVE UPDATES FOR DATABASE A AS \"many\" TO STORE Files");
    const auto start = std::chrono::steady_clock::now();
    Sql(copies.Config, u"LOAD UPDATES FOR DATABASE B FROM \"many\" IN STORE Files");
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("LoadMilliseconds", static_cast<int>(elapsed));
    std::cout << "LOAD UPDATES of " << rows + 3 + 300 << " changes: " << elapsed << " ms\n";
    EXPECT_EQ(copies.Rows(u"B"), copies.Rows(u"A"));
    EXPECT_EQ(copies.Run(u"B", u"SELECT COUNT(*), SUM(Qty) FROM Items"),
              copies.Run(u"A", u"SELECT COUNT(*), SUM(Qty) FROM Items"));
    EXPECT_EQ(copies.Run(u"B", u"SELECT K1, K2, V FROM Pairs ORDER BY K1, K2"), "1|a|1;2|a|30;2|b|40;");
}
