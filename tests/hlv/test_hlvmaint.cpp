// Table maintenance: VERIFY TABLE of a sound table finds nothing; REPAIR TABLE after a write cut short by the
// fault-injecting file layer (its journal lost, as in a crash that took the journal with it) or a file left marked
// Writing leaves files that verify clean; OPTIMIZE TABLE rewrites the rows in key order with their row IDs.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hlv/catalog/hlvschema.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvfaultfilemgr.h"
#include "hlv/db/cursor/hlvlocalcursor.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/sql/hlvstmtmgr.h"
#include "hlv/storage/hlvindexmgr.h"
#include "hlv/storage/hlvindexnav.h"
#include "hlv/storage/hlvrowset.h"
#include "tests/hlv/hlverrortest.h"
#include "tests/hlv/hlvsessiontest.h"
#include "tests/hlv/hlvsqltest.h"

using namespace hlv;
using hlvtest::CursorRows;
using hlvtest::InsertThrough;
using hlvtest::TEngine;
using hlvtest::TSalesSession;
using hlvtest::TTempDir;

namespace {

// The Sales database over a file layer that can be made to fail, with the session's log lines kept.
struct TMaintenance {
    TMaintenance()
        : Engine(Dir.Path()), Session(Engine.Engine),
          Sales((Files.Initialize(), Session.Sales), &Files, &Session.Session, true)
    {
        Session.Session.SetOnLogMessage([this](const String& ALine) { Log.push_back(StringToUTF8(ALine)); });
        Sales.Open(ltShared);
    }
    ~TMaintenance()
    {
        try {
            Sales.Close(true);
        } catch (...) {
        }
    }
    THLVBaseTable* T1() { return Sales.FindSchemaTable(u"T1"); }
    std::string Rows()
    {
        std::string text;
        {
            THLVLocalCursor cursor(Sales.OpenTableManager(T1()), u"Reader", false, false);
            text = CursorRows(cursor);
        }
        Sales.CloseTableManagers();
        return text;
    }
    void Insert(const std::vector<std::pair<const char16_t*, int32_t>>& ARows)
    {
        {
            THLVLocalCursor cursor(Sales.OpenTableManager(T1()), u"Writer", false, false);
            for (const auto& [name, amount] : ARows)
                InsertThrough(cursor, name, amount);
        }
        Sales.CloseTableManagers();
    }
    int32_t Count(const std::string& AText) const
    {
        return static_cast<int32_t>(
            std::count_if(Log.begin(), Log.end(), [&](const std::string& ALine) { return ALine.find(AText) != std::string::npos; }));
    }
    std::string Folder() { return Dir.Native("Sales"); }
    void RemoveJournals()
    {
        for (const auto& entry : std::filesystem::directory_iterator(Folder()))
            if (entry.path().extension() == ".HLVJnl")
                std::filesystem::remove(entry.path());
    }
    TTempDir Dir;
    TEngine Engine;
    TSalesSession Session;
    THLVFaultOSFileManager Files;
    THLVLocalDatabaseManager Sales;
    std::vector<std::string> Log;
};

void Sql(THLVDatabaseManager& ADatabase, const String& AText) { hlvtest::RunStatement(ADatabase, AText); }

std::string Last(const std::vector<String>& AStatuses)
{
    return AStatuses.empty() ? std::string() : StringToUTF8(AStatuses.back());
}

} // namespace

TEST(HLVTableMaintenance, SoundTableVerifiesClean)
{
    TMaintenance m;
    hlvtest::AddIndex(m.Sales, u"T1", u"ByName", 1);
    m.Insert({{u"Cleo", 3}, {u"Ann", 1}, {u"Bob", 2}});
    EXPECT_FALSE(m.Sales.VerifyTable(u"T1", false));
    EXPECT_EQ(Last(m.Session.Session.Statuses), "The table T1 was verified successfully");
    EXPECT_EQ(m.Count("Verification error"), 0);
    EXPECT_EQ(m.Count("Verification of the table T1 started at"), 1);
    EXPECT_EQ(m.Count("Verification of the table T1 ended at"), 1);
    // Through SQL as well, and a repair of a sound table changes nothing.
    Sql(m.Sales, u"VERIFY TABLE T1");
    Sql(m.Sales, u"REPAIR TABLE T1");
    EXPECT_EQ(m.Count("Verification error"), 0);
    EXPECT_EQ(m.Rows(), "Cleo=3;Ann=1;Bob=2;");
    // A table that does not exist is the catalog's error before anything runs.
    EXPECT_EQ(hlvtest::ErrorCodeOf([&] { m.Sales.VerifyTable(u"Nothing", false); }), 401);
}

// A flush of one file cut short with the disk gone after it, and the journal that would have put the file back
// lost: the file is left marked Writing with a half-written buffer. The table refuses to open until a repair.
TEST(HLVTableMaintenance, RepairAfterACutWriteVerifiesClean)
{
    for (const char16_t* file : {u".HLVIdx", u".HLVTbl"}) {
        SCOPED_TRACE(StringToUTF8(file));
        TMaintenance m;
        hlvtest::AddIndex(m.Sales, u"T1", u"ByName", 1);
        m.Insert({{u"Cleo", 3}, {u"Ann", 1}, {u"Bob", 2}, {u"Dan", 4}});
        THLVFaultInjector& faults = m.Files.Injector();
        faults.SetFileFilter(file);
        // The second write of the file is the first buffer after the header marked Writing.
        faults.Arm(fkCutWrite, 2, true);
        EXPECT_NE(hlvtest::ErrorCodeOf([&] { m.Insert({{u"Eve", 5}}); }), 0);
        EXPECT_TRUE(faults.Triggered());
        faults.Disarm();
        try {
            m.Sales.CloseTableManagers();
        } catch (...) {
        }
        m.RemoveJournals();
        EXPECT_NE(hlvtest::ErrorCodeOf([&] { m.Rows(); }), 0);

        EXPECT_TRUE(m.Sales.RepairTable(u"T1", false));
        EXPECT_GT(m.Count("- Fixed"), 0);
        m.Log.clear();
        EXPECT_FALSE(m.Sales.VerifyTable(u"T1", false));
        EXPECT_EQ(m.Count("Verification error"), 0);
        // The rows written before stay; every index holds every row again.
        const std::string rows = m.Rows();
        EXPECT_EQ(rows.rfind("Cleo=3;Ann=1;Bob=2;Dan=4;", 0), 0u) << rows;
        THLVTableManager* manager = m.Sales.OpenTableManager(m.T1());
        const int32_t count = manager->GetRowsetManager()->RowCount();
        for (int32_t n = 0; n < m.T1()->Indexes().Count(); ++n)
            EXPECT_EQ(manager->IndexNavigator(n)->GetRowCount(), count);
        m.Sales.CloseTableManagers();
        m.Insert({{u"Fay", 6}});
        EXPECT_FALSE(m.Sales.VerifyTable(u"T1", false));
    }
}

// A file whose header still says Writing, with no journal beside it: the open asks for a repair, the repair clears
// the flag and the table reads as before.
TEST(HLVTableMaintenance, RepairOfAFileLeftWriting)
{
    TMaintenance m;
    m.Insert({{u"Ann", 1}, {u"Bob", 2}});
    {
        const std::string name = m.Folder() + "/T1.HLVTbl";
        std::FILE* file = std::fopen(name.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        std::fseek(file, 53, SEEK_SET);
        std::fputc(1, file);
        std::fclose(file);
    }
    EXPECT_NE(hlvtest::ErrorCodeOf([&] { m.Rows(); }), 0);
    EXPECT_NE(hlvtest::ErrorCodeOf([&] { m.Sales.VerifyTable(u"T1", false); }), 0);
    EXPECT_TRUE(m.Sales.RepairTable(u"T1", true));
    EXPECT_FALSE(m.Sales.VerifyTable(u"T1", false));
    EXPECT_EQ(m.Rows(), "Ann=1;Bob=2;");
}

// OPTIMIZE TABLE copies the stored rows in the order of the index into new files: no free rows are left, each row
// keeps its row ID, and the next row takes the next row ID as before.
TEST(HLVTableMaintenance, OptimizeKeepsRowIDsInKeyOrder)
{
    TMaintenance m;
    hlvtest::AddIndex(m.Sales, u"T1", u"ByName", 1);
    m.Insert({{u"Dan", 4}, {u"Ann", 1}, {u"Eve", 5}, {u"Cleo", 3}, {u"Bob", 2}, {u"Gus", 7}});
    Sql(m.Sales, u"DELETE FROM T1 WHERE Amount IN (5, 7)");
    // The row IDs by name before.
    const auto idsByName = [&] {
        std::map<std::string, int32_t> ids;
        std::vector<std::string> order;
        THLVTableManager* manager = m.Sales.OpenTableManager(m.T1());
        THLVRowsetRow row(manager->GetRowsetManager());
        for (int32_t number = 1; manager->GetRowByNumber(number, row); ++number) {
            if (row.Status() != HLV_ROW_IN_USE)
                continue;
            THLVRowsetRowValues values(manager->GetRowsetManager(), false);
            values.SetRow(&row);
            const std::string name = StringToUTF8(values.Items(1)->AsString());
            ids[name] = values.Items(0)->AsInteger();
            order.push_back(name);
            values.SetRow(nullptr);
        }
        m.Sales.CloseTableManagers();
        return std::make_pair(ids, order);
    };
    const auto before = idsByName();
    Sql(m.Sales, u"OPTIMIZE TABLE T1 USING ByName");
    EXPECT_EQ(Last(m.Session.Session.Statuses), "The table T1 was optimized successfully");
    const auto after = idsByName();
    EXPECT_EQ(after.first, before.first);
    EXPECT_EQ(after.second, (std::vector<std::string>{"Ann", "Bob", "Cleo", "Dan"}));
    EXPECT_FALSE(m.Sales.VerifyTable(u"T1", false));
    // The old files stay as backup copies unless NO BACKUP FILES.
    const auto backups = [&] {
        int32_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(m.Folder()))
            if (entry.path().filename().string().rfind("T1.", 0) == 0 &&
                entry.path().extension() == ".Old")
                ++count;
        return count;
    };
    EXPECT_GT(backups(), 0);
    m.Insert({{u"Hal", 8}});
    EXPECT_EQ(idsByName().first.at("Hal"), 7);
    Sql(m.Sales, u"OPTIMIZE TABLE T1 NO BACKUP FILES");
    EXPECT_EQ(backups(), 0);
    // Without an index name, the primary key's order: the row IDs'.
    EXPECT_EQ(idsByName().second, (std::vector<std::string>{"Dan", "Ann", "Cleo", "Bob", "Hal"}));
    EXPECT_EQ(hlvtest::ErrorCodeOf([&] { Sql(m.Sales, u"OPTIMIZE TABLE T1 USING Missing"); }), 401);
}

// COMPARE DATABASE: the difference script of one database to another, run on the first, makes the two catalogs
// compare equal (an empty difference).
TEST(HLVDatabaseCompare, DifferenceScriptMakesTheCatalogsEqual)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession sales(engine.Engine);
    THLVLocalDatabaseManager& db = sales.Open();
    sales.Session.AddDatabase(u"Other");
    auto& other = *static_cast<THLVLocalDatabaseManager*>(sales.Session.OpenDatabase(u"Other", ltShared));
    Sql(other, u"CREATE TABLE T1 (Name VARCHAR(20), Amount INTEGER, Note VARCHAR(40))");
    Sql(other, u"CREATE INDEX ByNote ON T1 (Note)");
    Sql(other, u"CREATE TABLE T3 (Code INTEGER NOT NULL, Label VARCHAR(10))");
    Sql(other, u"CREATE VIEW Codes AS SELECT Code FROM T3");
    THLVSchemaDifference& difference = db.Catalog()->DefaultSchema()->SchemaDifference();
    Sql(db, u"COMPARE DATABASE Sales TO Other");
    EXPECT_EQ(Last(sales.Session.Statuses), "The database Sales was compared successfully to the database Other");
    const String script = difference.GetDifferenceSQL(u';');
    ASSERT_FALSE(script.empty());
    // One statement at a time: each ends with the terminator at the end of a line.
    size_t start = 0;
    int32_t statements = 0;
    while (start < script.size()) {
        size_t end = script.find(u";\r\n", start);
        if (end == String::npos)
            end = script.size();
        String statement = script.substr(start, end - start);
        while (!statement.empty() && (statement.front() == u'\r' || statement.front() == u'\n' || statement.front() == u' '))
            statement.erase(0, 1);
        if (!statement.empty() && statement.back() == u';')
            statement.pop_back();
        if (!statement.empty()) {
            SCOPED_TRACE(StringToUTF8(statement));
            EXPECT_NO_THROW(Sql(db, statement));
            ++statements;
        }
        start = end + 3;
    }
    EXPECT_GE(statements, 3) << StringToUTF8(script);
    Sql(db, u"COMPARE DATABASE Sales TO Other STATEMENT TERM CHAR '!'");
    EXPECT_EQ(StringToUTF8(difference.GetDifferenceSQL(u'!')), "");
    EXPECT_NE(db.FindSchemaTable(u"T3"), nullptr);
    EXPECT_EQ(db.FindSchemaTable(u"T2"), nullptr);
    other.Close(false);
}
