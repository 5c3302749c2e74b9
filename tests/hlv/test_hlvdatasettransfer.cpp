// A dataset over the engine reaches the cursor's import, export, streams and cached updates: what it exports is the
// file EXPORT TABLE writes, what it imports gives the rows IMPORT TABLE gives, and cached updates made through its
// cursor reach the table only when applied, are discarded by cancel, and leave the dataset's filters in force.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstream.h"
#include "hlv/components/hlvcomps.h"
#include "hlv/components/hlvcomps_database.h"
#include "hlv/components/hlvcomps_engine.h"
#include "hlv/components/hlvcomps_query.h"
#include "hlv/components/hlvcomps_session.h"
#include "hlv/config/hlvconfig.h"
#include "hlv/db/cursor/hlvlocalcursor.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "tests/hlv/hlverrortest.h"
#include "tests/hlv/hlvstoragetest.h"

using namespace hlv;
namespace fs = std::filesystem;

namespace {

// An engine with a database Shop holding Items (with NULL apart from '') and an empty Copy of it, a store Files,
// and a session logged in as the administrator.
struct TShop {
    hlvtest::TTempDir Dir;
    std::unique_ptr<THLVEngine> Engine = std::make_unique<THLVEngine>();
    std::unique_ptr<THLVSession> Session;
    std::unique_ptr<THLVDatabase> Config;
    std::unique_ptr<THLVDatabase> Shop;
    fs::path Files = fs::path(Dir.Path()) / "files";

    TShop()
    {
        THLVLocalSessionManager::ResetLoginFailures();
        Engine->Instance().SetConfigPath(UTF8ToString(Dir.Path()));
        Engine->Instance().SetTempTablesPath(UTF8ToString(Dir.Path()));
        Session = std::make_unique<THLVSession>();
        Session->SetSessionName(u"Test");
        Session->SetLoginUser(u"Administrator");
        Session->SetLoginPassword(HLVDefaultAdministratorPassword);
        Config = std::make_unique<THLVDatabase>(Session.get());
        Config->SetDatabaseName(u"Config");
        Config->SetDatabase(u"Configuration");
        const String root = UTF8ToString(Dir.Path());
        Config->Execute(u"CREATE DATABASE Shop PATH '" + root + u"/Shop'");
        fs::create_directories(Files);
        Config->Execute(u"CREATE STORE Files AS LOCAL PATH '" + UTF8ToString(Files.string()) + u"'");
        Shop = std::make_unique<THLVDatabase>(Session.get());
        Shop->SetDatabaseName(u"Shop");
        Shop->SetDatabase(u"Shop");
        for (const char16_t* name : {u"Items", u"Copy"})
            Shop->Execute(String(u"CREATE TABLE ") + name +
                          u" (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(40), Qty INTEGER, Born DATE)");
        Shop->Execute(u"CREATE TABLE Loose (Name VARCHAR(10))");
        Shop->Execute(u"INSERT INTO Items (ID, Name, Qty, Born) VALUES (1, 'plain', 1, DATE '2024-02-29'), "
                      u"(2, 'with, comma', 2, NULL), (3, '', 3, NULL), (4, NULL, NULL, DATE '1999-12-31')");
        Shop->Open();
    }
    ~TShop()
    {
        Shop.reset();
        Config.reset();
        Session.reset();
        HLVComponentsFinalize();
        Engine.reset();
    }

    // A live query over every row of the table, open.
    std::unique_ptr<THLVQuery> Query(const String& ATable)
    {
        auto query = std::make_unique<THLVQuery>();
        query->SetSessionName(u"Test");
        query->SetDatabaseName(u"Shop");
        query->SetRequestSensitive(true);
        query->SetSQL(u"SELECT * FROM " + ATable);
        query->Open();
        return query;
    }
    // The table's rows as "ID|Name|Qty|Born;" in ID order, NULL written as such.
    std::string Rows(const String& ATable)
    {
        auto query = std::make_unique<THLVQuery>();
        query->SetSessionName(u"Test");
        query->SetDatabaseName(u"Shop");
        query->SetSQL(u"SELECT ID, Name, Qty, Born FROM " + ATable + u" ORDER BY ID");
        query->Open();
        std::string text;
        for (; !query->Eof(); query->Next()) {
            for (int i = 0; i < 4; ++i) {
                TField& field = query->Fields()[i];
                text += (i > 0 ? "|" : "") + (field.IsNull() ? std::string("NULL") : StringToUTF8(field.AsString()));
            }
            text += ";";
        }
        return text;
    }
    std::string File(const std::string& AName)
    {
        std::ifstream in(Files / AName, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

THLVLocalCursor& LocalCursorOf(THLVQuery& AQuery)
{
    auto* cursor = dynamic_cast<THLVLocalCursor*>(AQuery.Handle());
    if (cursor == nullptr)
        throw std::runtime_error("the live query is not over a table cursor");
    return *cursor;
}

void Export(THLVCursor& ACursor, const String& AFile, int32_t AFormat)
{
    ACursor.Export(AFile, u"Files", {}, AFormat, 0, u',', u'"', u"yyyy-mm-dd", u"hh:mm:ss.zzz", u"AM", u"PM", u'.',
                   u"TRUE", u"FALSE", true, -1);
}

void Import(THLVCursor& ACursor, const String& AFile, int32_t AFormat)
{
    ACursor.Import(AFile, u"Files", {}, AFormat, -1, u',', u'"', u"yyyy-mm-dd", u"hh:mm:ss.zzz", u"AM", u"PM", u'.',
                   u"TRUE", u"FALSE", true, -1);
}

} // namespace

TEST(HLVDataSetTransfer, ADataSetExportsAndImportsWhatTheStatementsDo)
{
    TShop s;
    const std::string items = "1|plain|1|2024-02-29;2|with, comma|2|NULL;3||3|NULL;4|NULL|NULL|1999-12-31;";
    ASSERT_EQ(s.Rows(u"Items"), items);
    s.Shop->Execute(u"EXPORT TABLE Items TO \"statement.csv\" IN STORE Files ENCODING ANSI INCLUDE HEADERS");
    s.Shop->Execute(u"EXPORT TABLE Items TO \"statement.xml\" IN STORE Files FORMAT XML ENCODING ANSI INCLUDE HEADERS");
    std::unique_ptr<THLVQuery> query = s.Query(u"Items");
    for (int32_t format : {0, 1}) {
        const std::string ext = format == 0 ? "csv" : "xml";
        SCOPED_TRACE(ext);
        Export(*query->Handle(), UTF8ToString("dataset." + ext), format);
        ASSERT_FALSE(s.File("dataset." + ext).empty());
        EXPECT_EQ(s.File("dataset." + ext), s.File("statement." + ext));

        // Imported through a dataset over the empty copy: the same rows, NULL apart from ''.
        s.Shop->Execute(u"DELETE FROM Copy");
        std::unique_ptr<THLVQuery> copy = s.Query(u"Copy");
        Import(*copy->Handle(), UTF8ToString("dataset." + ext), format);
        copy->Refresh();
        EXPECT_EQ(copy->RecordCount(), 4);
        EXPECT_EQ(s.Rows(u"Copy"), items);
    }

    // The dataset's filter decides what is exported; a read-only dataset imports nothing.
    THLVLocalCursor& cursor = LocalCursorOf(*query);
    const int32_t filter = cursor.CreateFilter(u"Qty >= 2", false, false, false);
    cursor.ActivateFilter(filter);
    Export(cursor, u"filtered.csv", 0);
    EXPECT_EQ(s.File("filtered.csv"), "\"ID\",\"Name\",\"Qty\",\"Born\"\r\n2,\"with, comma\",2,\r\n3,\"\",3,\r\n")
        << s.File("filtered.csv");
    s.Shop->Execute(u"DELETE FROM Copy");
    auto result = std::make_unique<THLVQuery>();
    result->SetSessionName(u"Test");
    result->SetDatabaseName(u"Shop");
    result->SetSQL(u"SELECT * FROM Copy ORDER BY Name");
    result->Open();
    ASSERT_TRUE(result->Handle()->ReadOnly());
    String message;
    EXPECT_EQ(hlvtest::ErrorCodeOf([&] { Import(*result->Handle(), u"dataset.csv", 0); }, &message), HLV_ERROR_CURSOR);
    EXPECT_NE(message.find(u"read-only cursor"), String::npos) << StringToUTF8(message);
    EXPECT_EQ(s.Rows(u"Copy"), "");
    // A store file name that leads out of the store is refused.
    EXPECT_EQ(hlvtest::ErrorCodeOf([&] { Export(*query->Handle(), u"../out.csv", 0); }), 1306);
    EXPECT_FALSE(fs::exists(fs::path(s.Dir.Path()) / "out.csv"));
}

TEST(HLVDataSetTransfer, ADataSetStreamLoadsIntoAnotherTable)
{
    TShop s;
    std::unique_ptr<THLVQuery> items = s.Query(u"Items");
    THLVMemoryStream stream(csUnicode);
    items->Handle()->SaveToStream(stream, false);
    stream.SetPosition(0);
    std::unique_ptr<THLVQuery> copy = s.Query(u"Copy");
    copy->Handle()->LoadFromStream(stream, 0);
    EXPECT_EQ(s.Rows(u"Copy"), s.Rows(u"Items"));
}

TEST(HLVDataSetTransfer, CachedUpdatesApplyCancelAndKeepTheFilters)
{
    TShop s;
    std::unique_ptr<THLVQuery> query = s.Query(u"Items");
    THLVLocalCursor& cursor = LocalCursorOf(*query);
    const int32_t filter = cursor.CreateFilter(u"Qty >= 2", false, false, false);
    cursor.ActivateFilter(filter);
    query->Refresh();
    ASSERT_EQ(query->RecordCount(), 2);

    // The cache holds the rows the dataset shows.
    auto* cache = dynamic_cast<THLVLocalCursor*>(cursor.StartCachedUpdates());
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->GetRowCount(), 2);
    std::unique_ptr<THLVCursorRow> row = cache->CreateRow(false);
    cache->First();
    cache->GetCurrentRow(*row, true);
    const int32_t edited = row->Values().Items(1)->AsInteger();
    row->Values().Items(3)->SetAsInteger(20);
    ASSERT_TRUE(cache->Update(*row));
    cache->InitializeRow(*row);
    row->Values().Items(1)->SetAsInteger(9);
    row->Values().Items(3)->SetAsInteger(9);
    ASSERT_TRUE(cache->Insert(*row));
    const std::string before = s.Rows(u"Items");
    EXPECT_EQ(before, "1|plain|1|2024-02-29;2|with, comma|2|NULL;3||3|NULL;4|NULL|NULL|1999-12-31;");

    cursor.ApplyCachedUpdates(0);
    EXPECT_NE(s.Rows(u"Items"), before);
    EXPECT_NE(s.Rows(u"Items").find(std::to_string(edited) + "|"), std::string::npos);
    EXPECT_NE(s.Rows(u"Items").find("9|NULL|9|NULL;"), std::string::npos) << s.Rows(u"Items");
    // The dataset's filter is still the one in force: the new row shows, row 1 does not.
    query->Refresh();
    EXPECT_TRUE(cursor.GetFiltersInEffect());
    EXPECT_EQ(query->RecordCount(), 3);

    // A second start reloads the same cache; cancel discards its changes.
    EXPECT_EQ(cursor.StartCachedUpdates(), cache);
    EXPECT_EQ(cache->GetRowCount(), 3);
    const std::string applied = s.Rows(u"Items");
    cache->First();
    cache->GetCurrentRow(*row, true);
    ASSERT_TRUE(cache->Delete(*row));
    cursor.CancelCachedUpdates();
    EXPECT_EQ(cache->GetRowCount(), 3);
    cursor.ApplyCachedUpdates(0);
    EXPECT_EQ(s.Rows(u"Items"), applied);
    query->Refresh();
    EXPECT_EQ(query->RecordCount(), 3);

    // A table without a primary key of its own cannot be cached.
    std::unique_ptr<THLVQuery> loose = s.Query(u"Loose");
    EXPECT_EQ(hlvtest::ErrorCodeOf([&] { loose->Handle()->StartCachedUpdates(); }), HLV_ERROR_CACHE_UPDATES);
}
