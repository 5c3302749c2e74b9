// Publishing: PUBLISH logs every row change of a table, SAVE UPDATES writes the logs to an update file and empties
// them, LOAD UPDATES applies the file to another copy of the database in time order inside one transaction, with the
// merge and missing-row options; changes that have passed a publication already are not applied there again.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "hlv/common/hlverror.h"
#include "hlv/db/hlvlocaldb.h"
#include "hlv/db/hlvlocalsession.h"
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
