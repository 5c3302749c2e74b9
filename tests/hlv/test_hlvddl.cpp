// Definition and administration statements by SQL: configuration objects (databases, users, roles), GRANT and
// REVOKE, CREATE TABLE, CREATE and DROP INDEX, ALTER TABLE with its rebuilds, ENABLE and DISABLE, each statement's
// status texts.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "hlv/catalog/hlvconstraint.h"
#include "hlv/catalog/hlvtrigger.h"
#include "hlv/common/hlverror.h"
#include "hlv/db/query/hlvview.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/statement/hlvlocalstmt.h"
#include "hlv/catalog/hlvview.h"
#include "hlv/sql/hlvstmtmgr.h"
#include "hlv/storage/hlvblob.h"
#include "hlv/storage/hlvindexmgr.h"
#include "hlv/storage/hlvtablemgr.h"
#include "tests/hlv/hlverrortest.h"
#include "tests/hlv/hlvsessiontest.h"

using namespace hlv;
using hlvtest::TEngine;
using hlvtest::TSalesSession;
using hlvtest::TTempDir;

namespace {

// The cursor's rows, "a|b;" each.
std::string CursorText(THLVCursor& ACursor)
{
    std::string result;
    std::unique_ptr<THLVCursorRow> row = ACursor.CreateRow(false);
    for (ACursor.First(); !ACursor.EoF(); ACursor.Next()) {
        ACursor.ReadCurrentRow(*row);
        for (int32_t i = 0; i < ACursor.CursorColumns().Count(); ++i) {
            THLVValue& value =
                *row->Values().Items(ACursor.CursorColumns().GetCursorColumn(i)->SourceColumn()->Position());
            result += (i > 0 ? "|" : "");
            result += value.Null() ? std::string("NULL") : StringToUTF8(value.AsString());
        }
        result += ";";
    }
    return result;
}

// Runs a prepared statement; a query answers its rows "a|b;" each, another statement "".
std::string RunPrepared(THLVStatementManager& AStatement)
{
    std::unique_ptr<THLVCursor> cursor = AStatement.Execute();
    return cursor != nullptr ? CursorText(*cursor) : std::string();
}

// Prepares, runs and frees one statement.
std::string Sql(THLVDatabaseManager& ADatabase, const String& AText)
{
    THLVStatementManager* statement = ADatabase.PrepareStatement(AText);
    std::string result;
    try {
        result = RunPrepared(*statement);
    } catch (...) {
        ADatabase.FreeStatementManager(statement);
        throw;
    }
    ADatabase.FreeStatementManager(statement);
    return result;
}

int32_t SqlError(THLVDatabaseManager& ADatabase, const String& AText)
{
    return hlvtest::ErrorCodeOf([&] { Sql(ADatabase, AText); });
}

std::string Last(const std::vector<String>& AStatuses)
{
    return AStatuses.empty() ? std::string() : StringToUTF8(AStatuses.back());
}

} // namespace

TEST(HLVDefinitionStatements, ConfigurationObjectsAndTheirStatusTexts)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession sales(engine.Engine);
    THLVLocalSessionManager& session = sales.Session;
    THLVDatabaseManager& config = *session.ConfigDatabaseManager();
    auto& statuses = sales.Session.Statuses;

    Sql(config, u"CREATE DATABASE Stock PATH 'data/../stock' DESCRIPTION 'Goods'");
    EXPECT_EQ(Last(statuses), "The database Stock was created successfully");
    THLVDatabaseContainer* stock = session.FindDatabase(u"Stock");
    ASSERT_NE(stock, nullptr);
    // The path is made canonical and absolute, from the configuration folder.
    EXPECT_EQ(StringToUTF8(stock->Path()), (std::filesystem::path(dir.Path()) / "stock").string());
    EXPECT_EQ(stock->Description(), u"Goods");

    Sql(config, u"CREATE USER Ann PASSWORD 'a-secret' DESCRIPTION 'Clerk'");
    Sql(config, u"CREATE ROLE Clerks");
    Sql(config, u"GRANT Clerks TO Ann");
    EXPECT_EQ(Last(statuses), "The role Clerks was granted successfully on the user Ann");
    Sql(config, u"GRANT SELECT, INSERT ON DATABASE Stock TO Clerks");
    EXPECT_EQ(Last(statuses), "The privilege Insert was granted successfully on the database Stock");
    Sql(config, u"RENAME USER Ann TO Anna");
    Sql(config, u"RENAME ROLE Clerks TO Staff");
    Sql(config, u"ALTER ROLE Staff DESCRIPTION 'Shop staff'");
    EXPECT_EQ(Last(statuses), "The role Staff was altered successfully");
    auto* anna = static_cast<THLVUser*>(session.Config()->Users().FindByName(u"Anna", false));
    ASSERT_NE(anna, nullptr);
    auto* staff = static_cast<THLVRole*>(session.Config()->Roles().FindByName(u"Staff", false));
    ASSERT_NE(staff, nullptr);
    EXPECT_TRUE(anna->HasBeenGrantedRole(staff));
    EXPECT_EQ(staff->Description(), u"Shop staff");

    // Errors: a name in use (400), missing objects (401), system objects (200); nothing changes.
    const struct {
        const char16_t* Text;
        int32_t Code;
    } refused[] = {
        {u"CREATE USER anna PASSWORD 'x'", HLV_ERROR_ALREADY_EXISTS},
        {u"RENAME ROLE Staff TO Public", HLV_ERROR_ALREADY_EXISTS},
        {u"DROP USER Nobody", HLV_ERROR_DOES_NOT_EXIST},
        {u"GRANT Staff TO Nobody", HLV_ERROR_DOES_NOT_EXIST},
        {u"ALTER ROLE Administrators DESCRIPTION 'x'", HLV_ERROR_SYSTEM_OBJECT},
        {u"DROP DATABASE Configuration", HLV_ERROR_SYSTEM_OBJECT},
        {u"CREATE USER Zed PASSWORD ''", HLV_ERROR_METADATA},
        {u"DROP USER Administrator", HLV_ERROR_GENERAL},
    };
    for (const auto& each : refused)
        EXPECT_EQ(SqlError(config, each.Text), each.Code) << StringToUTF8(each.Text);
    EXPECT_EQ(Last(statuses), "The drop of the user Administrator did not complete");
    // A user whose filling failed never reached the configuration, nor its file.
    EXPECT_EQ(session.Config()->Users().FindByName(u"Zed", false), nullptr);
    {
        hlvtest::TStatusSession other(&engine.Engine);
        other.Open(u"App", u"Reader", u"");
        EXPECT_EQ(other.Config()->Users().FindByName(u"Zed", false), nullptr);
        EXPECT_NE(other.Config()->Users().FindByName(u"Anna", false), nullptr);
    }

    // A user may alter itself but nothing else; configuration changes need an administrator.
    {
        hlvtest::TStatusSession other(&engine.Engine);
        other.Open(u"App", u"Anna", u"");
        other.Login(u"Anna", u"a-secret");
        THLVDatabaseManager& otherConfig = *other.ConfigDatabaseManager();
        Sql(otherConfig, u"ALTER USER Anna PASSWORD 'new-secret'");
        EXPECT_EQ(SqlError(otherConfig, u"ALTER USER Administrator PASSWORD 'x'"), HLV_ERROR_ADMIN_REQUIRED);
        EXPECT_EQ(SqlError(otherConfig, u"CREATE DATABASE Mine PATH 'mine'"), HLV_ERROR_ADMIN_REQUIRED);
        EXPECT_EQ(SqlError(otherConfig, u"CREATE ROLE Mine"), HLV_ERROR_ADMIN_REQUIRED);
        EXPECT_EQ(SqlError(otherConfig, u"REVOKE Staff FROM Anna"), HLV_ERROR_ADMIN_REQUIRED);
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir.Path()) / "mine"));
    session.Logout();
    EXPECT_THROW(session.Login(u"Anna", u"a-secret"), EHLVException);
    session.Login(u"Anna", u"new-secret");
    session.Logout();
    session.Login(u"Administrator", HLVDefaultAdministratorPassword);

    // ALTER DATABASE PATH moves the database's own files; the tables keep their rows.
    {
        THLVDatabaseManager* opened = session.OpenDatabase(u"Stock", ltShared);
        Sql(*opened, u"CREATE TABLE Goods (Code INTEGER PRIMARY KEY, Name VARCHAR(20))");
        Sql(*opened, u"INSERT INTO Goods (Code, Name) VALUES (1, 'bolt')");
        session.CloseDatabase(opened);
    }
    std::filesystem::create_directories(std::filesystem::path(dir.Path()) / "stock" / "notes");
    Sql(config, u"ALTER DATABASE Stock PATH 'moved'");
    EXPECT_EQ(Last(statuses), "The database Stock was altered successfully");
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir.Path()) / "stock" / "notes"));
    {
        THLVDatabaseManager* opened = session.OpenDatabase(u"Stock", ltShared);
        EXPECT_EQ(Sql(*opened, u"SELECT Code, Name FROM Goods"), "1|bolt;");
        session.CloseDatabase(opened);
    }

    Sql(config, u"REVOKE ALL PRIVILEGES ON DATABASE Stock FROM Staff");
    Sql(config, u"DROP ROLE Staff");
    EXPECT_EQ(anna->UserRoles().Count(), 1) << "role grants go with the role (Public stays)";
    Sql(config, u"DROP USER Anna");
    Sql(config, u"DROP DATABASE Stock");
    EXPECT_EQ(Last(statuses), "The database Stock was dropped successfully");
    EXPECT_EQ(session.FindDatabase(u"Stock"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir.Path()) / "moved"));
}

// Names of the grantees of a table's privileges ("Ann:Select,").
static std::string GranteesOf(THLVBaseTable& ATable)
{
    std::string result;
    THLVPrivileges& privileges = ATable.Privileges();
    for (int32_t i = 0; i < privileges.Count(); ++i)
        result += StringToUTF8(privileges.GetPrivilege(i)->GrantedToName()) + ":" +
                  StringToUTF8(privileges.GetPrivilege(i)->GetName()) + ",";
    return result;
}

TEST(HLVDefinitionStatements, DroppedUsersAndRolesLeaveNoTablePrivilegesBehind)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession sales(engine.Engine);
    THLVLocalSessionManager& session = sales.Session;
    THLVDatabaseManager& config = *session.ConfigDatabaseManager();

    Sql(config, u"CREATE DATABASE Stock PATH 'stock'");
    Sql(config, u"CREATE USER Ann PASSWORD 'a-secret'");
    Sql(config, u"CREATE ROLE Clerks");
    {
        THLVDatabaseManager* opened = session.OpenDatabase(u"Stock", ltShared);
        Sql(*opened, u"CREATE TABLE Goods (Code INTEGER PRIMARY KEY)");
        Sql(*opened, u"INSERT INTO Goods (Code) VALUES (1)");
        Sql(*opened, u"REVOKE ALL PRIVILEGES ON TABLE Goods FROM Public");
        Sql(*opened, u"GRANT SELECT ON TABLE Goods TO Ann");
        Sql(*opened, u"GRANT SELECT, UPDATE ON TABLE Goods TO Clerks");
        const std::string before = GranteesOf(*static_cast<THLVLocalDatabaseManager*>(opened)->FindSchemaTable(u"Goods"));
        EXPECT_NE(before.find("Ann:Select"), std::string::npos) << before;
        EXPECT_NE(before.find("Clerks:Update"), std::string::npos) << before;
        session.CloseDatabase(opened);
    }
    Sql(config, u"DROP USER Ann");
    Sql(config, u"DROP ROLE Clerks");
    // Made again under the same names, they start with nothing on the table.
    Sql(config, u"CREATE USER Ann PASSWORD 'b-secret'");
    Sql(config, u"CREATE ROLE Clerks");
    Sql(config, u"GRANT Clerks TO Ann");
    {
        THLVDatabaseManager* opened = session.OpenDatabase(u"Stock", ltShared);
        THLVBaseTable* goods = static_cast<THLVLocalDatabaseManager*>(opened)->FindSchemaTable(u"Goods");
        ASSERT_NE(goods, nullptr);
        const std::string grantees = GranteesOf(*goods);
        EXPECT_EQ(grantees.find("Ann:"), std::string::npos) << grantees;
        EXPECT_EQ(grantees.find("Clerks:"), std::string::npos) << grantees;
        EXPECT_NE(grantees.find("Administrator:Select"), std::string::npos) << grantees;
        session.CloseDatabase(opened);
    }
    hlvtest::TStatusSession other(&engine.Engine);
    other.Open(u"App", u"Ann", u"");
    other.Login(u"Ann", u"b-secret");
    THLVDatabaseManager* stock = other.OpenDatabase(u"Stock", ltShared);
    EXPECT_EQ(SqlError(*stock, u"SELECT Code FROM Goods"), HLV_ERROR_DOES_NOT_EXIST);
    other.CloseDatabase(stock);
}

// The grants live in the database's catalog, which the dropping engine has not loaded (a fresh engine over the
// folder): the DROP reaches that catalog all the same. While another session holds the database exclusively the
// catalog cannot be read: the DROP fails and keeps the user; once the database is free the DROP takes the grants
// with it, and a user made again under the dropped name cannot read the table.
TEST(HLVDefinitionStatements, DropUserReachesCatalogsNotLoadedAndFailsWhileOneIsHeld)
{
    TTempDir dir;
    {
        TEngine engine(dir.Path());
        TSalesSession sales(engine.Engine);
        THLVDatabaseManager& config = *sales.Session.ConfigDatabaseManager();
        Sql(config, u"CREATE DATABASE Stock PATH 'stock'");
        Sql(config, u"CREATE USER Ann PASSWORD 'a-secret'");
        Sql(config, u"CREATE USER Bob PASSWORD 'b-secret'");
        THLVDatabaseManager* opened = sales.Session.OpenDatabase(u"Stock", ltShared);
        Sql(*opened, u"CREATE TABLE Goods (Code INTEGER PRIMARY KEY)");
        Sql(*opened, u"REVOKE ALL PRIVILEGES ON TABLE Goods FROM Public");
        Sql(*opened, u"GRANT SELECT ON TABLE Goods TO Ann");
        Sql(*opened, u"GRANT SELECT ON TABLE Goods TO Bob");
        sales.Session.CloseDatabase(opened);
    }
    TEngine engine(dir.Path());
    TSalesSession dropping(engine.Engine, u"Dropping");
    THLVDatabaseManager& config = *dropping.Session.ConfigDatabaseManager();
    Sql(config, u"DROP USER Bob");
    TSalesSession holder(engine.Engine, u"Holder");
    THLVDatabaseManager* held = holder.Session.OpenDatabase(u"Stock", ltExclusive);
    EXPECT_EQ(SqlError(config, u"DROP USER Ann"), HLV_ERROR_LOCK);
    EXPECT_NE(dropping.Session.Config()->Users().FindByName(u"Ann", false), nullptr);
    const std::string kept = GranteesOf(*static_cast<THLVLocalDatabaseManager*>(held)->FindSchemaTable(u"Goods"));
    EXPECT_NE(kept.find("Ann:Select"), std::string::npos) << kept;
    EXPECT_EQ(kept.find("Bob:"), std::string::npos) << kept;
    holder.Session.CloseDatabase(held);

    Sql(config, u"DROP USER Ann");
    for (const char16_t* name : {u"Ann", u"Bob"}) {
        Sql(config, String(u"CREATE USER ") + name + u" PASSWORD 'c-secret'");
        hlvtest::TStatusSession again(&engine.Engine);
        again.Open(u"App", name, u"");
        again.Login(name, u"c-secret");
        THLVDatabaseManager* stock = again.OpenDatabase(u"Stock", ltShared);
        EXPECT_EQ(SqlError(*stock, u"SELECT Code FROM Goods"), HLV_ERROR_DOES_NOT_EXIST);
        again.CloseDatabase(stock);
    }
}

TEST(HLVDefinitionStatements, TablesIndexesAndSwitchesBySql)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession sales(engine.Engine);
    THLVLocalDatabaseManager& db = sales.Open();
    auto& statuses = sales.Session.Statuses;

    Sql(db, u"CREATE TABLE Items (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20), Qty INTEGER DEFAULT 7, "
            u"Code CHAR(4) UNIQUE)");
    EXPECT_EQ(Last(statuses), "The table Items was created successfully");
    THLVBaseTable* items = db.FindSchemaTable(u"Items");
    ASSERT_NE(items, nullptr);
    EXPECT_NE(items->Constraints().FindByName(u"PrimaryKey", false), nullptr);
    EXPECT_NE(items->Constraints().FindByName(u"UniqueKey_Code", false), nullptr);
    Sql(db, u"INSERT INTO Items (ID, Name, Code) VALUES (1, 'b', 'A1')");
    Sql(db, u"INSERT INTO Items (ID, Name, Qty, Code) VALUES (2, 'A', 3, 'A2')");
    Sql(db, u"INSERT INTO Items (ID, Name, Qty, Code) VALUES (3, 'c', 5, 'A3')");
    EXPECT_EQ(SqlError(db, u"INSERT INTO Items (ID, Name) VALUES (1, 'dup')"), HLV_ERROR_CONSTRAINT);
    EXPECT_EQ(Sql(db, u"SELECT ID, Qty FROM Items ORDER BY ID"), "1|7;2|3;3|5;");
    // Changed keys move their rows along the primary key the UPDATE walks, past rows not reached yet and back.
    Sql(db, u"UPDATE Items SET ID = ID + 100 WHERE ID <= 2");
    EXPECT_EQ(Sql(db, u"SELECT ID, Qty FROM Items ORDER BY ID"), "3|5;101|7;102|3;");
    Sql(db, u"UPDATE Items SET ID = ID - 100 WHERE ID > 100");
    EXPECT_EQ(Sql(db, u"SELECT ID, Qty FROM Items ORDER BY ID"), "1|7;2|3;3|5;");

    // CREATE INDEX with DESC: an ORDER BY on it gives the index order. A COLLATE names a collation of the
    // configuration (a locale's short name) with its comparison suffixes; an unknown name is a compile error.
    EXPECT_EQ(SqlError(db, u"CREATE INDEX ByCode ON Items (Code COLLATE NOPE_CI)"), HLV_ERROR_COMPILE);
    Sql(db, u"CREATE INDEX ByCode ON Items (Code COLLATE ENU_CI_AI)");
    THLVIndex* byCode = static_cast<THLVIndex*>(items->Indexes().FindByName(u"ByCode", false));
    ASSERT_NE(byCode, nullptr);
    EXPECT_EQ(byCode->IndexColumns().GetIndexColumn(0)->Collation(), 1033 | (1 << 20) | (1 << 21));
    EXPECT_EQ(Sql(db, u"SELECT ID FROM Items WHERE Code = 'a2'"), "");
    EXPECT_EQ(Sql(db, u"SELECT ID FROM Items WHERE Code COLLATE ENU_CI = 'a2'"), "2;");
    Sql(db, u"DROP INDEX ByCode FROM Items");
    // The information collation names every collation after one locale, keeping the flags.
    Sql(db, u"SET INFORMATION COLLATE TO ENU");
    EXPECT_EQ(Last(statuses), "The information collation setting was set successfully");
    EXPECT_EQ(sales.Session.InformationCollationID(), 1033);
    EXPECT_EQ(sales.Session.Config()->GetInformationCollationName(1 << 20), u"ENU_CI");
    EXPECT_EQ(SqlError(db, u"SET INFORMATION COLLATE TO NOPE"), HLV_ERROR_DOES_NOT_EXIST);
    Sql(db, u"SET INFORMATION COLLATE TO");
    EXPECT_EQ(sales.Session.InformationCollationID(), 0);
    // A text index answers CONTAINS.
    Sql(db, u"UPDATE Items SET Name = 'red apple' WHERE ID = 3");
    Sql(db, u"CREATE TEXT INDEX Words ON Items (Name) INDEXED WORD LENGTH 10");
    EXPECT_EQ(Last(statuses), "The index Words was created successfully");
    EXPECT_EQ(Sql(db, u"SELECT ID FROM Items WHERE Name CONTAINS 'apple'"), "3;");
    // A word generator the configuration does not have.
    EXPECT_EQ(SqlError(db, u"CREATE TEXT INDEX Other ON Items (Name) WORD GENERATOR Gen"), 401);
    Sql(db, u"DROP INDEX Words FROM Items");
    Sql(db, u"CREATE INDEX ByName ON Items (Name DESC)");
    EXPECT_EQ(Last(statuses), "The index ByName was created successfully");
    THLVIndex* byName = static_cast<THLVIndex*>(items->Indexes().FindByName(u"ByName", false));
    ASSERT_NE(byName, nullptr);
    EXPECT_TRUE(byName->IndexColumns().GetIndexColumn(0)->Descending());
    EXPECT_EQ(Sql(db, u"SELECT ID FROM Items ORDER BY Name DESC"), "3;1;2;");
    Sql(db, u"DROP INDEX ByName FROM Items");
    EXPECT_EQ(items->Indexes().FindByName(u"ByName", false), nullptr);
    EXPECT_EQ(SqlError(db, u"DROP INDEX ByName FROM Items"), HLV_ERROR_DOES_NOT_EXIST);

    // DISABLE DEFAULTS: an insert leaves the column NULL until ENABLE.
    Sql(db, u"DISABLE DEFAULTS ON Items");
    Sql(db, u"INSERT INTO Items (ID, Name, Code) VALUES (4, 'd', 'A4')");
    Sql(db, u"ENABLE DEFAULTS ON Items");
    Sql(db, u"INSERT INTO Items (ID, Name, Code) VALUES (5, 'e', 'A5')");
    EXPECT_EQ(Sql(db, u"SELECT ID, Qty FROM Items WHERE ID > 3 ORDER BY ID"), "4|NULL;5|7;");
    Sql(db, u"DISABLE TRIGGERS ON Items");
    Sql(db, u"ENABLE TRIGGERS ON Items");

    // Statement logging is an engine setting (administrators only).
    Sql(db, u"ENABLE STATEMENT LOGGING MINIMUM EXECUTION 2 MAXIMUM LOGGED 50");
    EXPECT_TRUE(engine.Engine.Settings().StatementLogging());
    EXPECT_EQ(engine.Engine.Settings().MinStatementExecutionTime(), 2000u);
    EXPECT_EQ(engine.Engine.Settings().MaxLoggedStatements(), 50);
    Sql(db, u"DISABLE STATEMENT LOGGING");
    EXPECT_FALSE(engine.Engine.Settings().StatementLogging());

    Sql(db, u"RENAME TABLE Items TO Goods");
    EXPECT_EQ(Sql(db, u"SELECT COUNT(*) FROM Goods"), "5;");
    Sql(db, u"DROP TABLE Goods");
    EXPECT_EQ(db.FindSchemaTable(u"Goods"), nullptr);
    db.Close(false);
}

// Every table option of CREATE TABLE and of ALTER TABLE (given alone, without other alterations) reaches the
// table's property: the stored catalog keeps it (read back through the table information after the database is
// opened again by a new engine), and a table altered that way keeps its rows.
TEST(HLVDefinitionStatements, TableOptionsReachTheTableInBothStatements)
{
    struct TCase {
        const char16_t* Clause;
        const char16_t* Column;
        std::string Expected;
    };
    const std::vector<TCase> cases = {
        {u"DESCRIPTION 'Stock items'", u"Description", "Stock items;"},
        {u"VERSION 2.5", u"Version", "2.5;"},
        {u"READONLY", u"ReadOnly", "TRUE;"},
        {u"ENCRYPTED", u"Encrypted", "TRUE;"},
        {u"INDEX PAGE SIZE 16384", u"IndexPageSize", "16384;"},
        // The table rounds a page or block size up to a multiple of 8.
        {u"BLOB BLOCK SIZE 2044", u"BlobBlockSize", "2048;"},
        {u"PUBLISH BLOCK SIZE 4096", u"PublishBlockSize", "4096;"},
        {u"PUBLISH COMPRESSION 6", u"PublishCompression", "6;"},
        {u"MAX ROW BUFFER SIZE 262144", u"MaxRowBufferSize", "262144;"},
        {u"MAX INDEX BUFFER SIZE 131072", u"MaxIndexBufferSize", "131072;"},
        {u"MAX BLOB BUFFER SIZE 65536", u"MaxBlobBufferSize", "65536;"},
        {u"MAX PUBLISH BUFFER SIZE 98304", u"MaxPublishBufferSize", "98304;"},
        {u"ATTRIBUTES 'kind=stock'", u"Attributes", "kind=stock;"},
    };
    TTempDir dir;
    const auto name = [](const char16_t* APrefix, size_t AIndex) { return APrefix + IntegerToStr(int32_t(AIndex)); };
    const auto info = [&](THLVLocalDatabaseManager& ADb, const TCase& ACase, const String& ATable) {
        return Sql(ADb, u"SELECT " + String(ACase.Column) + u" FROM Information.Tables WHERE Name = '" + ATable + u"'");
    };
    std::vector<std::string> defaults;
    {
        TEngine engine(dir.Path());
        TSalesSession sales(engine.Engine);
        THLVLocalDatabaseManager& db = sales.Open();
        for (size_t i = 0; i < cases.size(); ++i) {
            Sql(db, u"CREATE TABLE " + name(u"C", i) + u" (ID INTEGER PRIMARY KEY, Note VARCHAR(20)) " + cases[i].Clause);
            Sql(db, u"CREATE TABLE " + name(u"A", i) + u" (ID INTEGER PRIMARY KEY, Note VARCHAR(20))");
            Sql(db, u"INSERT INTO " + name(u"A", i) + u" VALUES (1, 'kept')");
            defaults.push_back(info(db, cases[i], name(u"A", i)));
            EXPECT_NE(defaults.back(), cases[i].Expected) << StringToUTF8(cases[i].Clause);
            Sql(db, u"ALTER TABLE " + name(u"A", i) + u" " + cases[i].Clause);
            EXPECT_EQ(Last(sales.Session.Statuses), "The table " + StringToUTF8(name(u"A", i)) + " was altered successfully");
            EXPECT_EQ(info(db, cases[i], name(u"C", i)), cases[i].Expected) << StringToUTF8(cases[i].Clause);
        }
        db.Close(false);
    }
    TEngine engine(dir.Path());
    TSalesSession sales(engine.Engine);
    THLVLocalDatabaseManager& db = sales.Open();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(StringToUTF8(cases[i].Clause));
        EXPECT_EQ(info(db, cases[i], name(u"C", i)), cases[i].Expected);
        EXPECT_EQ(info(db, cases[i], name(u"A", i)), cases[i].Expected);
        EXPECT_EQ(Sql(db, u"SELECT Note FROM " + name(u"A", i) + u" WHERE ID = 1"), "kept;");
    }
    // A read-only table refuses changes; READWRITE lifts that again.
    const String readOnly = name(u"A", 2);
    EXPECT_EQ(SqlError(db, u"INSERT INTO " + readOnly + u" VALUES (2, 'new')"), HLV_ERROR_READ_ONLY);
    Sql(db, u"ALTER TABLE " + readOnly + u" READWRITE");
    Sql(db, u"INSERT INTO " + readOnly + u" VALUES (2, 'new')");
    EXPECT_EQ(Sql(db, u"SELECT COUNT(*) FROM " + readOnly), "2;");
    // The encrypted table's rows are read back through its rebuilt files, and again once it is decrypted.
    const String encrypted = name(u"A", 3);
    Sql(db, u"ALTER TABLE " + encrypted + u" UNENCRYPTED");
    EXPECT_EQ(info(db, cases[3], encrypted), "FALSE;");
    EXPECT_EQ(Sql(db, u"SELECT Note FROM " + encrypted), "kept;");
    db.Close(false);
}

// The sizes that the table files use: the index pages of a new table's index file, the buffer counts of its row,
// index and BLOB files, and a changed index page or BLOB block size rebuilding the files it concerns. Sizes and a
// compression level that the table refuses fail the statement with the table's error and change nothing.
TEST(HLVDefinitionStatements, TableOptionSizesAreUsedByTheTableFiles)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession sales(engine.Engine);
    THLVLocalDatabaseManager& db = sales.Open();
    // Row and index caches below the engine's minimum table buffer size (1 MiB) would not show.
    Sql(db, u"CREATE TABLE Sized (ID INTEGER PRIMARY KEY, Body CLOB) INDEX PAGE SIZE 16384 BLOB BLOCK SIZE 2048 "
            u"MAX ROW BUFFER SIZE 4194304 MAX INDEX BUFFER SIZE 2097152 MAX BLOB BUFFER SIZE 131072");
    for (int32_t i = 1; i <= 200; ++i)
        Sql(db, u"INSERT INTO Sized VALUES (" + IntegerToStr(i) + u", '" + String(3000, u'a' + i % 26) + u"')");
    THLVBaseTable* sized = db.FindSchemaTable(u"Sized");
    ASSERT_NE(sized, nullptr);
    const auto files = [&](int32_t APageSize, int32_t ABlockSize) {
        db.CloseTableManagers();
        THLVTableManager* manager = db.OpenTableManager(sized);
        THLVIndexManager& index = *manager->GetIndexManager();
        // Index page N lies at the 8 KiB header + (N - 1) x the page size; BLOB block N after 4 KiB.
        EXPECT_GT(index.LastNumber(), 0);
        EXPECT_EQ(std::filesystem::file_size(StringToUTF8(index.FullFileName())),
                  8192u + static_cast<uint64_t>(index.LastNumber()) * APageSize);
        THLVBlobManager& blobs = *manager->GetBlobManager();
        EXPECT_EQ(std::filesystem::file_size(StringToUTF8(blobs.FullFileName())),
                  4096u + static_cast<uint64_t>(blobs.LastNumber()) * ABlockSize);
        EXPECT_EQ(index.MaxBufferCount(), 2097152 / APageSize);
        EXPECT_EQ(manager->GetRowsetManager()->MaxBufferCount(), 4194304 / sized->RowsetRowSize());
        EXPECT_EQ(blobs.MaxBufferCount(), 131072 / ABlockSize);
    };
    files(16384, 2048);
    // A new page size rebuilds the index file, a new block size the row and BLOB files.
    Sql(db, u"ALTER TABLE Sized INDEX PAGE SIZE 32768");
    sized = db.FindSchemaTable(u"Sized");
    files(32768, 2048);
    Sql(db, u"ALTER TABLE Sized BLOB BLOCK SIZE 4096");
    sized = db.FindSchemaTable(u"Sized");
    files(32768, 4096);
    EXPECT_EQ(Sql(db, u"SELECT COUNT(*) FROM Sized WHERE ID BETWEEN 50 AND 59"), "10;");
    EXPECT_EQ(Sql(db, u"SELECT SUBSTRING(Body FROM 2999 FOR 2) FROM Sized WHERE ID = 27"), "bb;");
    db.CloseTableManagers();

    struct TRefused {
        const char16_t* Clause;
        const char16_t* Message;
    };
    const TRefused refused[] = {
        {u"INDEX PAGE SIZE 1024", u"The index page size is below the minimum of 2048"},
        {u"INDEX PAGE SIZE 2147483647", u"The index page size must be a multiple of 8"},
        {u"BLOB BLOCK SIZE 16", u"The BLOB block size is below the minimum of"},
        {u"PUBLISH BLOCK SIZE 16", u"The published updates log block size is below the minimum of"},
        {u"PUBLISH COMPRESSION 10", u"compression"},
    };
    for (const TRefused& ACase : refused) {
        SCOPED_TRACE(StringToUTF8(ACase.Clause));
        String message;
        EXPECT_NE(hlvtest::ErrorCodeOf(
                      [&] { Sql(db, u"CREATE TABLE Refused (ID INTEGER) " + String(ACase.Clause)); }, &message),
                  0);
        EXPECT_NE(message.find(ACase.Message), String::npos) << StringToUTF8(message);
        EXPECT_EQ(db.FindSchemaTable(u"Refused"), nullptr);
        message.clear();
        EXPECT_NE(hlvtest::ErrorCodeOf([&] { Sql(db, u"ALTER TABLE Sized " + String(ACase.Clause)); }, &message), 0);
        EXPECT_NE(message.find(ACase.Message), String::npos) << StringToUTF8(message);
    }
    sized = db.FindSchemaTable(u"Sized");
    EXPECT_EQ(sized->IndexPageSize(), 32768);
    EXPECT_EQ(sized->BlobBlockSize(), 4096);
    EXPECT_EQ(sized->PublishCompression(), 0);
    EXPECT_EQ(Sql(db, u"SELECT COUNT(*) FROM Sized"), "200;");
    db.Close(false);
}

// With statement logging on, statements that ran at least the minimum time are listed in LoggedStatements (the
// configuration table, administrators only), with their text, database and rows; a failed one never, and nothing
// once logging is off.
// CHECK and FOREIGN KEY constraints by SQL, at column and table level, in CREATE TABLE and ALTER TABLE: their names,
// ERROR CODE and MESSAGE, referential actions, and that the rows obey them.
TEST(HLVDefinitionStatements, CheckAndForeignKeyConstraintsBySql)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession sales(engine.Engine);
    THLVLocalDatabaseManager& db = sales.Open();
    const auto message = [&](const String& AText) {
        String text;
        const int32_t code = hlvtest::ErrorCodeOf([&] { Sql(db, AText); }, &text);
        return std::to_string(code) + " " + StringToUTF8(text);
    };

    Sql(db, u"CREATE TABLE Parts (Code INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20) UNIQUE, "
            u"Qty INTEGER CHECK (Qty >= 0))");
    // Foreign keys keep the referenced rows (NO ACTION, RESTRICT): the engine has no cascading actions.
    EXPECT_NE(message(u"CREATE TABLE Orders (Part INTEGER REFERENCES Parts (Code) ON DELETE CASCADE)")
                  .find("The constraint update or delete action is invalid or not supported"),
              std::string::npos);
    Sql(db, u"CREATE TABLE Orders (ID INTEGER NOT NULL PRIMARY KEY, Part INTEGER REFERENCES Parts (Code) "
            u"ON DELETE RESTRICT, Amount INTEGER, Alt VARCHAR(20), "
            u"CONSTRAINT Positive CHECK (Amount > 0) ERROR CODE 10001 MESSAGE 'Amounts are positive', "
            u"FOREIGN KEY (Alt) REFERENCES Parts (Name) ON UPDATE NO ACTION, CHECK (ID < 1000))");
    THLVBaseTable* orders = db.FindSchemaTable(u"Orders");
    ASSERT_NE(orders, nullptr);
    std::string names;
    for (int32_t i = 0; i < orders->Constraints().Count(); ++i)
        names += StringToUTF8(orders->Constraints().GetConstraint(i)->GetName()) + ",";
    EXPECT_EQ(names, "PrimaryKey,ForeignKey_Part,Positive,ForeignKey_1,Check_1,");
    auto* positive = static_cast<THLVConstraint*>(orders->Constraints().FindByName(u"Positive", true));
    EXPECT_EQ(positive->ErrorCode(), 10001);
    EXPECT_EQ(StringToUTF8(positive->ErrorMessage()), "Amounts are positive");
    auto* partKey = static_cast<THLVConstraint*>(orders->Constraints().FindByName(u"ForeignKey_Part", true));
    EXPECT_EQ(partKey->DeleteAction(), HLV_ACTION_RESTRICT);
    EXPECT_NE(orders->Indexes().FindByName(u"ForeignKey_Part", false), nullptr);

    Sql(db, u"INSERT INTO Parts VALUES (1, 'bolt', 3), (2, 'nut', 0)");
    EXPECT_EQ(message(u"INSERT INTO Parts VALUES (3, 'pin', -1)").substr(0, 39),
              "1004 The check constraint Check_Qty for");
    Sql(db, u"INSERT INTO Orders VALUES (1, 1, 10, 'nut'), (2, 2, 5, NULL), (3, 1, 7, NULL)");
    EXPECT_EQ(message(u"INSERT INTO Orders VALUES (4, 9, 1, NULL)").substr(0, 66),
              "1004 The foreign key constraint ForeignKey_Part for the table Orde");
    EXPECT_EQ(message(u"INSERT INTO Orders VALUES (4, 1, 1, 'washer')").substr(0, 17), "1004 The foreign ");
    EXPECT_EQ(message(u"INSERT INTO Orders VALUES (4, 1, 0, NULL)").substr(0, 26), "10001 Amounts are positive");
    EXPECT_EQ(message(u"INSERT INTO Orders VALUES (1000, 1, 1, NULL)").substr(0, 4), "1004");
    // A referenced key cannot change or go; an unreferenced one can.
    EXPECT_EQ(message(u"UPDATE Parts SET Name = 'hex nut' WHERE Code = 2").substr(0, 4), "1004");
    EXPECT_EQ(message(u"DELETE FROM Parts WHERE Code = 1").substr(0, 4), "1004");
    Sql(db, u"DELETE FROM Orders WHERE Part = 1");
    Sql(db, u"DELETE FROM Parts WHERE Code = 1");
    EXPECT_EQ(Sql(db, u"SELECT ID FROM Orders ORDER BY ID"), "2;");
    // A key of another table that is not a candidate key, or a column that is not there, is refused.
    EXPECT_NE(message(u"CREATE TABLE Bad (P INTEGER REFERENCES Parts (Qty))")
                  .find("No candidate keys exist in the Parts table for the foreign key columns [Qty]"),
              std::string::npos);
    EXPECT_EQ(message(u"CREATE TABLE Bad (P INTEGER REFERENCES Nowhere (Code))").substr(0, 4), "401 ");
    EXPECT_EQ(db.FindSchemaTable(u"Bad"), nullptr);
    // A referenced table cannot go while the foreign key is there.
    EXPECT_EQ(message(u"DROP TABLE Parts").substr(0, 4), "201 ");
    // A foreign key to the table being defined.
    Sql(db, u"CREATE TABLE Staff (ID INTEGER NOT NULL PRIMARY KEY, Boss INTEGER REFERENCES Staff (ID))");
    Sql(db, u"INSERT INTO Staff VALUES (1, NULL), (2, 1)");
    EXPECT_EQ(message(u"INSERT INTO Staff VALUES (3, 7)").substr(0, 4), "1004");

    // ALTER TABLE adds and drops them; rows that break a new constraint make the alteration fail.
    Sql(db, u"ALTER TABLE Orders ADD CONSTRAINT Small CHECK (Amount < 100)");
    EXPECT_EQ(message(u"INSERT INTO Orders VALUES (5, 2, 500, NULL)").substr(0, 4), "1004");
    Sql(db, u"ALTER TABLE Orders DROP CONSTRAINT Small");
    Sql(db, u"INSERT INTO Orders VALUES (5, 2, 500, NULL)");
    EXPECT_NE(message(u"ALTER TABLE Orders ADD CONSTRAINT Small CHECK (Amount < 100)").substr(0, 4), "0 ");
    EXPECT_EQ(orders = db.FindSchemaTable(u"Orders"), orders);
    EXPECT_EQ(db.FindSchemaTable(u"Orders")->Constraints().FindByName(u"Small", false), nullptr);
    Sql(db, u"CREATE TABLE Notes (ID INTEGER NOT NULL PRIMARY KEY, OrderID INTEGER, "
            u"CONSTRAINT NoteOrder FOREIGN KEY (OrderID) REFERENCES Orders (ID))");
    Sql(db, u"INSERT INTO Notes VALUES (1, 2)");
    EXPECT_EQ(message(u"INSERT INTO Notes VALUES (2, 99)").substr(0, 4), "1004");
    EXPECT_EQ(message(u"DELETE FROM Orders WHERE ID = 2").substr(0, 4), "1004");
    Sql(db, u"ALTER TABLE Notes DROP CONSTRAINT NoteOrder");
    Sql(db, u"INSERT INTO Notes VALUES (2, 99)");
    Sql(db, u"DELETE FROM Orders WHERE ID = 2");
    EXPECT_EQ(Sql(db, u"SELECT COUNT(*) FROM Notes"), "2;");
}

// Another session of the engine with a table cursor open on one table of the sales database.
struct TOtherSessionCursor {
    TSalesSession Session;
    THLVLocalDatabaseManager& Db;
    std::unique_ptr<THLVCursor> Cursor;
    TOtherSessionCursor(THLVEngineManager& AEngine, const String& ATable)
        : Session(AEngine, u"Other"), Db(Session.Open()), Cursor(Db.OpenTable(String(), ATable, true, false))
    {
    }
};

// ALTER TABLE ADD FOREIGN KEY (table constraint and column constraint): the rebuild checks the stored rows, the
// referenced table's key learns of the foreign key once the table has taken over the new definition, and both
// tables are read, written and reopened afterwards (the referenced table's manager once kept the freed copy).
TEST(HLVDefinitionStatements, AlterTableAddsForeignKeys)
{
    TTempDir dir;
    {
        TEngine engine(dir.Path());
        TSalesSession sales(engine.Engine);
        THLVLocalDatabaseManager& db = sales.Open();
        const auto code = [&](const String& AText) { return SqlError(db, AText); };
        Sql(db, u"CREATE TABLE Parts (Code INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20) UNIQUE)");
        Sql(db, u"CREATE TABLE Orders (ID INTEGER NOT NULL PRIMARY KEY, Part INTEGER, Alt VARCHAR(20))");
        Sql(db, u"INSERT INTO Parts VALUES (1, 'bolt'), (2, 'nut')");
        Sql(db, u"INSERT INTO Orders VALUES (1, 1, 'nut'), (2, 7, NULL)");
        // The stored row 2 names no part: the alteration fails and leaves both tables as they were.
        EXPECT_EQ(code(u"ALTER TABLE Orders ADD CONSTRAINT OrderPart FOREIGN KEY (Part) REFERENCES Parts (Code)"),
                  HLV_ERROR_CONSTRAINT);
        EXPECT_EQ(db.FindSchemaTable(u"Orders")->Constraints().FindByName(u"OrderPart", false), nullptr);
        auto* partKey = static_cast<THLVConstraint*>(
            db.FindSchemaTable(u"Parts")->Constraints().FindByName(u"PrimaryKey", true));
        EXPECT_EQ(partKey->SourceConstraints()->Count(), 0);
        Sql(db, u"UPDATE Orders SET Part = 2 WHERE ID = 2");
        // A table cursor of this session open on the referenced table: refused as if another session held it.
        {
            std::unique_ptr<THLVCursor> open(db.OpenTable(String(), u"Parts", true, false));
            EXPECT_EQ(code(u"ALTER TABLE Orders ADD CONSTRAINT OrderPart FOREIGN KEY (Part) REFERENCES Parts (Code)"),
                      HLV_ERROR_LOCK);
            EXPECT_EQ(db.FindSchemaTable(u"Orders")->Constraints().FindByName(u"OrderPart", false), nullptr);
            EXPECT_EQ(partKey->SourceConstraints()->Count(), 0);
        }
        Sql(db, u"ALTER TABLE Orders ADD CONSTRAINT OrderPart FOREIGN KEY (Part) REFERENCES Parts (Code) "
                u"ON DELETE RESTRICT, ADD Extra INTEGER REFERENCES Parts (Code)");
        Sql(db, u"ALTER TABLE Orders ADD FOREIGN KEY (Alt) REFERENCES Parts (Name)");
        EXPECT_EQ(Sql(db, u"SELECT ID, Part, Alt, Extra FROM Orders ORDER BY ID"), "1|1|nut|NULL;2|2|NULL|NULL;");
        EXPECT_EQ(code(u"INSERT INTO Orders VALUES (3, 9, NULL, NULL)"), HLV_ERROR_CONSTRAINT);
        EXPECT_EQ(code(u"INSERT INTO Orders VALUES (3, 1, 'washer', NULL)"), HLV_ERROR_CONSTRAINT);
        EXPECT_EQ(code(u"INSERT INTO Orders VALUES (3, 1, NULL, 5)"), HLV_ERROR_CONSTRAINT);
        Sql(db, u"INSERT INTO Orders VALUES (3, 1, 'bolt', 2)");
        // The referenced table checks its dependants when its keys go or change.
        EXPECT_EQ(code(u"DELETE FROM Parts WHERE Code = 2"), HLV_ERROR_CONSTRAINT);
        EXPECT_EQ(code(u"UPDATE Parts SET Name = 'hex nut' WHERE Code = 2"), HLV_ERROR_CONSTRAINT);
        Sql(db, u"INSERT INTO Parts VALUES (3, 'pin')");
        Sql(db, u"DELETE FROM Parts WHERE Code = 3");
        EXPECT_EQ(code(u"DROP TABLE Parts"), HLV_ERROR_REFERENCED);
        // The referenced table is altered in turn and keeps its dependants.
        Sql(db, u"ALTER TABLE Parts ADD Weight INTEGER");
        EXPECT_EQ(code(u"DELETE FROM Parts WHERE Code = 1"), HLV_ERROR_CONSTRAINT);
        // Once the definitions are made, writing Orders needs Parts shared only: another session may hold it open.
        {
            TOtherSessionCursor other(engine.Engine, u"Parts");
            Sql(db, u"INSERT INTO Orders VALUES (6, 1, NULL, NULL)");
            Sql(db, u"CREATE TABLE Notes (ID INTEGER NOT NULL PRIMARY KEY, Part INTEGER REFERENCES Parts (Code))");
        }
        Sql(db, u"INSERT INTO Notes VALUES (1, 1)");
        {
            TOtherSessionCursor other(engine.Engine, u"Parts");
            Sql(db, u"INSERT INTO Notes VALUES (2, 2)");
        }
        Sql(db, u"DELETE FROM Notes");
        Sql(db, u"DROP TABLE Notes");
        Sql(db, u"DELETE FROM Orders WHERE ID = 6");
        Sql(db, u"ALTER TABLE Orders DROP CONSTRAINT OrderPart");
        Sql(db, u"INSERT INTO Orders VALUES (4, 9, NULL, NULL)");
    }
    // A fresh engine reads both definitions back from the catalog.
    TEngine engine(dir.Path());
    TSalesSession sales(engine.Engine);
    THLVLocalDatabaseManager& db = sales.Open();
    EXPECT_EQ(SqlError(db, u"INSERT INTO Orders VALUES (5, 1, NULL, 9)"), HLV_ERROR_CONSTRAINT);
    EXPECT_EQ(SqlError(db, u"DELETE FROM Parts WHERE Code = 1"), HLV_ERROR_CONSTRAINT);
    Sql(db, u"DELETE FROM Orders WHERE ID <> 4");
    Sql(db, u"DELETE FROM Parts");
    EXPECT_EQ(Sql(db, u"SELECT COUNT(*) FROM Parts"), "0;");
}

// ALTER TABLE of a table whose key other tables reference, after ALTER TABLE ADD FOREIGN KEY of one of them (whose
// rebuild locked the referenced table exclusively and once kept that lock, so the next alteration of the referenced
// table, or any open of it by another session, was refused with 300). A referencing table that another session holds
// open keeps the referenced table shared: that alteration is refused.
TEST(HLVDefinitionStatements, AlterTableOfAReferencedTable)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession sales(engine.Engine);
    THLVLocalDatabaseManager& db = sales.Open();
    Sql(db, u"CREATE TABLE Kinds (Kind VARCHAR(10) NOT NULL PRIMARY KEY)");
    Sql(db, u"CREATE TABLE Tools (Code INTEGER NOT NULL PRIMARY KEY, Kind VARCHAR(10) REFERENCES Kinds (Kind))");
    Sql(db, u"CREATE TABLE Uses (Kind VARCHAR(10))");
    Sql(db, u"ALTER TABLE Uses ADD CONSTRAINT UseKind FOREIGN KEY (Kind) REFERENCES Kinds (Kind)");
    // The rebuild locked Kinds exclusively (its key learnt of the foreign key): that lock is given up with the end.
    {
        TOtherSessionCursor other(engine.Engine, u"Kinds");
        EXPECT_EQ(Sql(other.Db, u"SELECT COUNT(*) FROM Kinds"), "0;");
    }
    Sql(db, u"INSERT INTO Kinds VALUES ('tool'), ('part')");
    Sql(db, u"INSERT INTO Tools VALUES (1, 'tool')");
    Sql(db, u"INSERT INTO Uses VALUES ('part')");
    EXPECT_EQ(Sql(db, u"SELECT COUNT(*) FROM Tools, Uses"), "1;");
    Sql(db, u"ALTER TABLE Kinds ADD Note VARCHAR(20)");
    Sql(db, u"UPDATE Kinds SET Note = 'n' WHERE Kind = 'tool'");
    EXPECT_EQ(Sql(db, u"SELECT Kind, Note FROM Kinds ORDER BY Kind"), "part|NULL;tool|n;");
    // The foreign keys stay checked both ways.
    EXPECT_EQ(SqlError(db, u"INSERT INTO Tools VALUES (2, 'nope')"), HLV_ERROR_CONSTRAINT);
    EXPECT_EQ(SqlError(db, u"INSERT INTO Uses VALUES ('nope')"), HLV_ERROR_CONSTRAINT);
    EXPECT_EQ(SqlError(db, u"DELETE FROM Kinds WHERE Kind = 'tool'"), HLV_ERROR_CONSTRAINT);
    EXPECT_EQ(SqlError(db, u"DELETE FROM Kinds WHERE Kind = 'part'"), HLV_ERROR_CONSTRAINT);
    Sql(db, u"INSERT INTO Tools VALUES (2, 'part')");
    // Another session holding a referencing table open keeps it: the alteration is refused and changes nothing.
    {
        TOtherSessionCursor other(engine.Engine, u"Tools");
        EXPECT_EQ(SqlError(db, u"ALTER TABLE Kinds ADD Extra INTEGER"), HLV_ERROR_LOCK);
        EXPECT_EQ(db.FindSchemaTable(u"Kinds")->Columns().FindByName(u"Extra", false), nullptr);
    }
    Sql(db, u"ALTER TABLE Kinds ADD Extra INTEGER");
    EXPECT_EQ(SqlError(db, u"DELETE FROM Kinds WHERE Kind = 'part'"), HLV_ERROR_CONSTRAINT);
    // Dropping a referencing table and a foreign key leaves Kinds to other sessions too.
    Sql(db, u"DELETE FROM Uses");
    Sql(db, u"DROP TABLE Uses");
    Sql(db, u"ALTER TABLE Tools DROP CONSTRAINT ForeignKey_Kind");
    {
        TOtherSessionCursor other(engine.Engine, u"Kinds");
        EXPECT_EQ(Sql(other.Db, u"SELECT COUNT(*) FROM Kinds"), "2;");
    }
    Sql(db, u"DELETE FROM Kinds WHERE Kind = 'part'");
    EXPECT_EQ(Sql(db, u"SELECT COUNT(*) FROM Tools"), "2;");
}

// ALTER CONSTRAINT (a new body under the same name, or only its description) and RENAME COLUMN / CONSTRAINT inside
// ALTER TABLE: the rows are checked as for a new constraint, a renamed column's name reaches the expressions of its
// table, and a column that a view names keeps its name.
TEST(HLVDefinitionStatements, AlterConstraintAndRenameInsideAlterTable)
{
    TTempDir dir;
    {
        TEngine engine(dir.Path());
        TSalesSession sales(engine.Engine);
        THLVLocalDatabaseManager& db = sales.Open();
        const auto code = [&](const String& AText) { return SqlError(db, AText); };
        Sql(db, u"CREATE TABLE Parts (Code INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20), Qty INTEGER DEFAULT 1, "
                u"Twice INTEGER COMPUTED ALWAYS AS Qty * 2, CONSTRAINT Stocked CHECK (Qty >= 0), "
                u"CONSTRAINT OneName UNIQUE (Name))");
        Sql(db, u"INSERT INTO Parts (Code, Name, Qty) VALUES (1, 'bolt', 3), (2, 'nut', 0)");
        // A new body that a stored row breaks: refused, the old constraint stays.
        EXPECT_EQ(code(u"ALTER TABLE Parts ALTER CONSTRAINT Stocked AS CHECK (Qty > 0)"), HLV_ERROR_CONSTRAINT);
        EXPECT_EQ(code(u"INSERT INTO Parts (Code, Name, Qty) VALUES (3, 'pin', -1)"), HLV_ERROR_CONSTRAINT);
        // A check dropped and another added in one statement: the stored rows are checked against the added one.
        EXPECT_EQ(code(u"ALTER TABLE Parts DROP CONSTRAINT Stocked, ADD CONSTRAINT Positive CHECK (Qty > 0)"),
                  HLV_ERROR_CONSTRAINT);
        EXPECT_EQ(code(u"INSERT INTO Parts (Code, Name, Qty) VALUES (3, 'pin', -1)"), HLV_ERROR_CONSTRAINT);
        Sql(db, u"ALTER TABLE Parts ALTER CONSTRAINT Stocked AS CHECK (Qty < 100) ERROR CODE 10002 MESSAGE 'Too many'");
        Sql(db, u"INSERT INTO Parts (Code, Name, Qty) VALUES (3, 'pin', -1)");
        String text;
        EXPECT_EQ(hlvtest::ErrorCodeOf([&] { Sql(db, u"INSERT INTO Parts (Code, Name, Qty) VALUES (4, 'cap', 500)"); },
                                       &text),
                  10002);
        Sql(db, u"ALTER TABLE Parts ALTER CONSTRAINT Stocked DESCRIPTION 'At most 99'");
        auto* stocked = static_cast<THLVConstraint*>(
            db.FindSchemaTable(u"Parts")->Constraints().FindByName(u"Stocked", true));
        EXPECT_EQ(StringToUTF8(stocked->Description()), "At most 99");
        EXPECT_EQ(stocked->ErrorCode(), 10002);
        // A key constraint made over other columns: the index is built again.
        Sql(db, u"ALTER TABLE Parts ALTER CONSTRAINT OneName AS UNIQUE (Name, Qty)");
        Sql(db, u"INSERT INTO Parts (Code, Name, Qty) VALUES (5, 'bolt', 4)");
        EXPECT_EQ(code(u"INSERT INTO Parts (Code, Name, Qty) VALUES (6, 'bolt', 4)"), HLV_ERROR_CONSTRAINT);
        EXPECT_EQ(code(u"ALTER TABLE Parts ALTER CONSTRAINT Nowhere AS CHECK (Qty > 0)"), HLV_ERROR_DOES_NOT_EXIST);

        // RENAME COLUMN: the check, the default and the computed value follow the new name.
        Sql(db, u"ALTER TABLE Parts RENAME COLUMN Qty TO Amount");
        EXPECT_EQ(code(u"INSERT INTO Parts (Code, Name, Amount) VALUES (9, 'bolt', 4)"), HLV_ERROR_CONSTRAINT);
        Sql(db, u"ALTER TABLE Parts RENAME CONSTRAINT OneName TO NameAndAmount");
        EXPECT_EQ(Sql(db, u"SELECT Code, Amount, Twice FROM Parts ORDER BY Code"), "1|3|6;2|0|0;3|-1|-2;5|4|8;");
        EXPECT_EQ(code(u"SELECT Qty FROM Parts"), HLV_ERROR_COMPILE);
        EXPECT_EQ(code(u"INSERT INTO Parts (Code, Name, Amount) VALUES (7, 'cap', 500)"), 10002);
        Sql(db, u"INSERT INTO Parts (Code, Name) VALUES (8, 'cap')");
        EXPECT_EQ(Sql(db, u"SELECT Amount, Twice FROM Parts WHERE Code = 8"), "1|2;");
        EXPECT_EQ(code(u"INSERT INTO Parts (Code, Name, Amount) VALUES (9, 'bolt', 4)"), HLV_ERROR_CONSTRAINT);
        THLVBaseTable* parts = db.FindSchemaTable(u"Parts");
        EXPECT_NE(parts->Constraints().FindByName(u"NameAndAmount", false), nullptr);
        EXPECT_EQ(parts->Constraints().FindByName(u"OneName", false), nullptr);
        // Names taken, system columns and missing parts are refused; the table stays as it was.
        EXPECT_EQ(code(u"ALTER TABLE Parts RENAME COLUMN Amount TO Name"), 400);
        EXPECT_EQ(code(u"ALTER TABLE Parts RENAME CONSTRAINT Stocked TO NameAndAmount"), 400);
        EXPECT_EQ(code(u"ALTER TABLE Parts RENAME COLUMN Nowhere TO Other"), HLV_ERROR_DOES_NOT_EXIST);
        // A column that a view names keeps its name; another column of the table can be renamed.
        Sql(db, u"CREATE VIEW Names AS SELECT Code, Name FROM Parts");
        EXPECT_EQ(code(u"ALTER TABLE Parts RENAME COLUMN Name TO Label"), HLV_ERROR_REFERENCED);
        Sql(db, u"ALTER TABLE Parts RENAME COLUMN Amount TO Qty");
        EXPECT_EQ(Sql(db, u"SELECT Name FROM Names WHERE Code = 1"), "bolt;");
        // The primary key over other columns (as a schema difference writes it).
        Sql(db, u"ALTER TABLE Parts ALTER CONSTRAINT PrimaryKey AS PRIMARY KEY (Code, Qty)");
        Sql(db, u"INSERT INTO Parts (Code, Name, Qty) VALUES (1, 'washer', 7)");
        EXPECT_EQ(code(u"INSERT INTO Parts (Code, Name, Qty) VALUES (1, 'spring', 7)"), HLV_ERROR_CONSTRAINT);
    }
    // The renamed definitions are read back from the catalog.
    TEngine engine(dir.Path());
    TSalesSession sales(engine.Engine);
    THLVLocalDatabaseManager& db = sales.Open();
    EXPECT_EQ(Sql(db, u"SELECT Qty, Twice FROM Parts WHERE Code = 5"), "4|8;");
    EXPECT_EQ(SqlError(db, u"INSERT INTO Parts (Code, Name, Qty) VALUES (10, 'x', 500)"), 10002);
    EXPECT_EQ(SqlError(db, u"INSERT INTO Parts (Code, Name, Qty) VALUES (10, 'bolt', 4)"), HLV_ERROR_CONSTRAINT);
}

// CREATE TABLE ... LIKE, CREATE TABLE ... AS query WITH [NO] DATA and CREATE TEMPORARY TABLE.
TEST(HLVDefinitionStatements, LikeQueryAndTemporaryTablesBySql)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession sales(engine.Engine);
    THLVLocalDatabaseManager& db = sales.Open();
    Sql(db, u"CREATE TABLE Items (ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 10, INCREMENT BY 5), "
            u"Name VARCHAR(20) DEFAULT 'none', Qty INTEGER)");
    Sql(db, u"INSERT INTO Items (Name, Qty) VALUES ('a', 1), ('b', 2), ('c', 3)");

    // LIKE copies the visible columns; identity and defaults only when asked.
    Sql(db, u"CREATE TABLE Copy1 (LIKE Items, Note VARCHAR(10))");
    Sql(db, u"CREATE TABLE Copy2 (LIKE Items INCLUDING IDENTITY INCLUDING DEFAULTS)");
    THLVBaseTable* copy1 = db.FindSchemaTable(u"Copy1");
    THLVBaseTable* copy2 = db.FindSchemaTable(u"Copy2");
    ASSERT_NE(copy1, nullptr);
    ASSERT_NE(copy2, nullptr);
    std::string columns;
    for (int32_t i = 0; i < copy1->Columns().Count(); ++i)
        if (!copy1->Columns().GetColumn(i)->Hidden())
            columns += StringToUTF8(copy1->Columns().GetColumn(i)->GetName()) + ",";
    EXPECT_EQ(columns, "ID,Name,Qty,Note,");
    THLVColumn* plainID = static_cast<THLVColumn*>(copy1->Columns().FindByName(u"ID", true));
    EXPECT_FALSE(plainID->Identity());
    EXPECT_EQ(plainID->SeedValue(), 0);
    EXPECT_FALSE(static_cast<THLVColumn*>(copy1->Columns().FindByName(u"Name", true))->Defaulted());
    EXPECT_TRUE(static_cast<THLVColumn*>(copy2->Columns().FindByName(u"ID", true))->Identity());
    EXPECT_TRUE(static_cast<THLVColumn*>(copy2->Columns().FindByName(u"Name", true))->Defaulted());
    Sql(db, u"INSERT INTO Copy2 (Qty) VALUES (9)");
    EXPECT_EQ(Sql(db, u"SELECT ID, Name, Qty FROM Copy2"), "15|none|9;");
    // INCLUDING CONSTRAINTS / INDEXES / TRIGGERS: the other table's keys, foreign keys, checks, plain indexes and
    // triggers, under their own names, on the new table; without them none. A copy that fails leaves no table.
    Sql(db, u"CREATE TABLE Kinds (Kind VARCHAR(10) NOT NULL PRIMARY KEY)");
    Sql(db, u"INSERT INTO Kinds VALUES ('tool')");
    Sql(db, u"CREATE TABLE Tools (Code INTEGER NOT NULL, Kind VARCHAR(10), Qty INTEGER, "
            u"CONSTRAINT ByCode PRIMARY KEY (Code), CONSTRAINT OfKind FOREIGN KEY (Kind) REFERENCES Kinds (Kind), "
            u"CONSTRAINT Positive CHECK (Qty > 0))");
    Sql(db, u"CREATE INDEX ByQty ON Tools (Qty DESC)");
    Sql(db, u"CREATE TRIGGER Stamp BEFORE INSERT ON Tools BEGIN END");
    Sql(db, u"CREATE TABLE Tools2 (LIKE Tools INCLUDING CONSTRAINTS INCLUDING INDEXES INCLUDING TRIGGERS)");
    THLVBaseTable* tools2 = db.FindSchemaTable(u"Tools2");
    ASSERT_NE(tools2, nullptr);
    for (const char16_t* name : {u"ByCode", u"OfKind", u"Positive"})
        EXPECT_NE(tools2->Constraints().FindByName(name, false), nullptr) << StringToUTF8(name);
    EXPECT_NE(tools2->Indexes().FindByName(u"ByQty", false), nullptr);
    ASSERT_NE(tools2->Triggers().FindByName(u"Stamp", false), nullptr);
    EXPECT_EQ(static_cast<THLVTrigger*>(tools2->Triggers().FindByName(u"Stamp", false))->TableName(), u"Tools2");
    Sql(db, u"INSERT INTO Tools2 VALUES (1, 'tool', 3)");
    for (const char16_t* refused : {u"INSERT INTO Tools2 VALUES (1, 'tool', 4)",
                                    u"INSERT INTO Tools2 VALUES (2, 'nope', 4)",
                                    u"INSERT INTO Tools2 VALUES (3, 'tool', -1)"})
        EXPECT_EQ(SqlError(db, refused), HLV_ERROR_CONSTRAINT) << StringToUTF8(refused);
    EXPECT_EQ(SqlError(db, u"DELETE FROM Kinds"), HLV_ERROR_CONSTRAINT);
    EXPECT_EQ(Sql(db, u"SELECT Code, Qty FROM Tools2 ORDER BY Qty DESC"), "1|3;");
    // Altering a table with foreign keys (the rebuild replaces its constraints) keeps them checked.
    Sql(db, u"CREATE TABLE Uses (Kind VARCHAR(10))");
    Sql(db, u"ALTER TABLE Uses ADD CONSTRAINT UseKind FOREIGN KEY (Kind) REFERENCES Kinds (Kind)");
    Sql(db, u"ALTER TABLE Tools2 ADD Extra INTEGER");
    EXPECT_EQ(SqlError(db, u"DELETE FROM Kinds"), HLV_ERROR_CONSTRAINT);
    EXPECT_EQ(SqlError(db, u"INSERT INTO Tools2 (Code, Kind, Qty) VALUES (5, 'nope', 1)"), HLV_ERROR_CONSTRAINT);
    EXPECT_EQ(SqlError(db, u"INSERT INTO Uses VALUES ('nope')"), HLV_ERROR_CONSTRAINT);
    Sql(db, u"DELETE FROM Tools2");
    Sql(db, u"DELETE FROM Kinds");
    Sql(db, u"CREATE TABLE Tools3 (LIKE Tools)");
    Sql(db, u"INSERT INTO Tools3 VALUES (1, 'nope', -1), (1, 'nope', -1)");
    THLVBaseTable* tools3 = db.FindSchemaTable(u"Tools3");
    EXPECT_EQ(tools3->Constraints().FindByName(u"ByCode", false), nullptr);
    EXPECT_EQ(tools3->Indexes().FindByName(u"ByQty", false), nullptr);
    EXPECT_EQ(tools3->Triggers().Count(), 0);
    EXPECT_EQ(SqlError(db, u"CREATE TABLE Copy3 (LIKE Tools INCLUDING CONSTRAINTS, CONSTRAINT Positive UNIQUE (Qty))"),
              HLV_ERROR_ALREADY_EXISTS);
    EXPECT_EQ(SqlError(db, u"CREATE TABLE Copy3 (LIKE Nowhere)"), HLV_ERROR_DOES_NOT_EXIST);
    EXPECT_EQ(db.FindSchemaTable(u"Copy3"), nullptr);

    // AS query: the query's columns, with its rows WITH DATA, empty WITH NO DATA.
    Sql(db, u"CREATE TABLE Big AS SELECT Name, Qty * 10 AS Tens FROM Items WHERE Qty > 1 WITH DATA");
    EXPECT_EQ(Sql(db, u"SELECT Name, Tens FROM Big ORDER BY Name"), "b|20;c|30;");
    Sql(db, u"CREATE TABLE Shape AS (SELECT ID, Name FROM Items) WITH NO DATA");
    EXPECT_EQ(Sql(db, u"SELECT COUNT(*) FROM Shape"), "0;");
    Sql(db, u"INSERT INTO Shape VALUES (1, 'x')");
    EXPECT_EQ(Sql(db, u"SELECT ID, Name FROM Shape"), "1|x;");

    // Generated columns are worked out when the row is written: a value given for one is replaced.
    Sql(db, u"CREATE TABLE Calc (A INTEGER, C INTEGER GENERATED ALWAYS AS A + 1)");
    Sql(db, u"INSERT INTO Calc (A) VALUES (3)");
    EXPECT_EQ(Sql(db, u"SELECT A, C FROM Calc"), "3|4;");
    Sql(db, u"UPDATE Calc SET A = 10");
    EXPECT_EQ(Sql(db, u"SELECT A, C FROM Calc"), "10|11;");
    Sql(db, u"UPDATE Calc SET C = 1");
    EXPECT_EQ(Sql(db, u"SELECT A, C FROM Calc"), "10|11;");

    // TEMPORARY: the session's own, never in the catalog file; gone for a new session.
    Sql(db, u"CREATE TEMPORARY TABLE Scratch (A INTEGER NOT NULL PRIMARY KEY, B VARCHAR(5))");
    EXPECT_EQ(Last(sales.Session.Statuses), "The temporary table Scratch was created successfully");
    Sql(db, u"INSERT INTO Scratch VALUES (1, 'x'), (2, 'y')");
    EXPECT_EQ(SqlError(db, u"INSERT INTO Scratch VALUES (1, 'z')"), HLV_ERROR_CONSTRAINT);
    EXPECT_EQ(Sql(db, u"SELECT B FROM Scratch ORDER BY A"), "x;y;");
    EXPECT_EQ(db.FindSchemaTable(u"Scratch"), nullptr);
    TSalesSession other(engine.Engine, u"Other");
    THLVLocalDatabaseManager& otherDb = other.Open();
    EXPECT_EQ(SqlError(otherDb, u"SELECT B FROM Scratch"), HLV_ERROR_COMPILE);
    Sql(db, u"DROP TABLE Scratch");
    EXPECT_EQ(SqlError(db, u"SELECT B FROM Scratch"), HLV_ERROR_COMPILE);
}

// COMPUTED ALWAYS AS columns by SQL: nothing is stored, each read works the value out from the row as it is then
// (queries, filters, ordering, an opened table's cursor), also after ALTER TABLE and in a fresh engine.
TEST(HLVDefinitionStatements, ComputedColumnsAreWorkedOutAtEachRead)
{
    TTempDir dir;
    {
        TEngine engine(dir.Path());
        TSalesSession sales(engine.Engine);
        THLVLocalDatabaseManager& db = sales.Open();
        Sql(db, u"CREATE TABLE Calc (A INTEGER, B INTEGER COMPUTED ALWAYS AS A * 2, "
                u"N VARCHAR(12) COMPUTED ALWAYS AS 'n' + CAST(A AS VARCHAR(5)))");
        Sql(db, u"INSERT INTO Calc (A) VALUES (3), (1), (NULL)");
        EXPECT_EQ(Sql(db, u"SELECT A, B, N FROM Calc ORDER BY B"), "NULL|NULL|NULL;1|2|n1;3|6|n3;");
        Sql(db, u"UPDATE Calc SET A = 5 WHERE A = 3");
        EXPECT_EQ(Sql(db, u"SELECT A, B FROM Calc WHERE B > 4"), "5|10;");
        EXPECT_EQ(Sql(db, u"SELECT SUM(B) FROM Calc"), "12;");
        // A computed column takes no value: naming it is the read-only column error; without a column list only
        // NULL may stand in its place. Nothing is written by a refused statement.
        struct {
            const char16_t* Text;
            int32_t Code;
        } const writes[] = {
            {u"INSERT INTO Calc (A, B) VALUES (7, 70)", HLV_ERROR_VALUE},
            {u"INSERT INTO Calc (A, B) VALUES (7, NULL)", HLV_ERROR_VALUE},
            {u"INSERT INTO Calc (A, N) SELECT A, 'x' FROM Calc", HLV_ERROR_VALUE},
            {u"INSERT INTO Calc VALUES (7, 70, NULL)", HLV_ERROR_VALUE},
            {u"INSERT INTO Calc SELECT A, B, N FROM Calc", HLV_ERROR_VALUE},
            {u"UPDATE Calc SET B = 1", HLV_ERROR_VALUE},
            {u"UPDATE Calc SET A = 1, N = NULL WHERE A = 5", HLV_ERROR_VALUE},
            {u"UPDATE Calc SET (A, B) = (1, 2)", HLV_ERROR_VALUE},
        };
        for (const auto& each : writes) {
            String message;
            EXPECT_EQ(hlvtest::ErrorCodeOf([&] { Sql(db, each.Text); }, &message), each.Code)
                << StringToUTF8(each.Text);
            EXPECT_NE(message.find(u"is read-only"), String::npos) << StringToUTF8(message);
        }
        EXPECT_EQ(Sql(db, u"SELECT COUNT(*), SUM(A), SUM(B) FROM Calc"), "3|6|12;");
        // Without a column list, NULL in the computed columns' places is taken and nothing is stored for them.
        Sql(db, u"INSERT INTO Calc VALUES (4, NULL, NULL), (-4, NULL, NULL)");
        EXPECT_EQ(Sql(db, u"SELECT A, B, N FROM Calc WHERE A = 4 OR A < 0 ORDER BY A"), "-4|-8|n-4;4|8|n4;");
        Sql(db, u"DELETE FROM Calc WHERE A = 4 OR A < 0");
        Sql(db, u"ALTER TABLE Calc ADD C INTEGER COMPUTED ALWAYS AS B + 100");
        EXPECT_EQ(Sql(db, u"SELECT A, B, C FROM Calc WHERE A IS NOT NULL ORDER BY A"), "1|2|102;5|10|110;");
        std::unique_ptr<THLVCursor> cursor(db.OpenTable(String(), u"Calc", true, false));
        std::unique_ptr<THLVCursorRow> row = cursor->CreateRow(true);
        std::string read;
        for (cursor->First(); !cursor->EoF(); cursor->Next()) {
            cursor->ReadCurrentRow(*row);
            THLVValue& value = *row->Values().Items(
                static_cast<THLVColumn*>(cursor->Columns().FindByName(u"C", true))->Position());
            read += value.Null() ? std::string("NULL;") : StringToUTF8(value.AsString()) + ";";
        }
        EXPECT_EQ(read, "110;102;NULL;");
    }
    TEngine engine(dir.Path());
    TSalesSession sales(engine.Engine);
    THLVLocalDatabaseManager& db = sales.Open();
    EXPECT_EQ(Sql(db, u"SELECT N, C FROM Calc WHERE A = 1"), "n1|102;");
}

TEST(HLVDefinitionStatements, SlowStatementsAreListedWhileLoggingIsOn)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession sales(engine.Engine);
    THLVLocalDatabaseManager& db = sales.Open();
    THLVDatabaseManager& config = *sales.Session.ConfigDatabaseManager();
    Sql(db, u"ENABLE STATEMENT LOGGING MAXIMUM LOGGED 50");
    // The SQL minimum counts in whole seconds; a millisecond lets every statement of this test through.
    engine.Engine.Settings().SetMinStatementExecutionTime(1);
    Sql(db, u"CREATE TABLE Logged (ID INTEGER, Name VARCHAR(20))");
    Sql(db, u"INSERT INTO Logged (ID, Name) VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    EXPECT_NE(SqlError(db, u"INSERT INTO Nowhere (ID) VALUES (1)"), 0);
    const std::string logged =
        Sql(config, u"SELECT DatabaseName, SQL, \"RowsAffected\", ExecutionTime > 0 FROM LoggedStatements");
    EXPECT_NE(logged.find("Sales|CREATE TABLE Logged (ID INTEGER, Name VARCHAR(20))|0|TRUE;"), std::string::npos)
        << logged;
    EXPECT_EQ(logged.find("Nowhere"), std::string::npos) << logged;
    Sql(db, u"DISABLE STATEMENT LOGGING");
    Sql(db, u"DELETE FROM Logged");
    EXPECT_EQ(Sql(config, u"SELECT COUNT(*) FROM LoggedStatements WHERE SQL LIKE 'DELETE%'"), "0;");
    db.Close(false);
}

// ServerSessions lists the client sessions of an engine server (tests of the remote session show them); an engine
// in this process has none, even for an administrator with two sessions open.
TEST(HLVDefinitionStatements, ServerSessionsAreEmptyForAnEngineInTheProcess)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession first(engine.Engine, u"First");
    TSalesSession second(engine.Engine, u"Second");
    EXPECT_EQ(Sql(*first.Session.ConfigDatabaseManager(), u"SELECT COUNT(*) FROM ServerSessions"), "0;");
}

TEST(HLVDefinitionStatements, AlterTableKeepsAndConvertsTheRows)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession sales(engine.Engine);
    THLVLocalDatabaseManager& db = sales.Open();
    auto& statuses = sales.Session.Statuses;
    Sql(db, u"CREATE TABLE Parts (ID INTEGER GENERATED BY DEFAULT AS IDENTITY (START WITH 1, INCREMENT BY 1), "
            u"Name VARCHAR(20), Qty VARCHAR(10))");
    Sql(db, u"INSERT INTO Parts (Name, Qty) VALUES ('bolt', '12')");
    Sql(db, u"INSERT INTO Parts (Name, Qty) VALUES ('nut', 'many')");
    Sql(db, u"INSERT INTO Parts (Name, Qty) VALUES ('nut', '3')");

    // The first identity value follows the seed (the row file starts its last value at the seed).
    EXPECT_EQ(Sql(db, u"SELECT ID FROM Parts ORDER BY ID"), "2;3;4;");
    Sql(db, u"ALTER TABLE Parts ADD COLUMN Price DECIMAL(10,2) AT 2, ALTER COLUMN Name SET 'none'");
    EXPECT_EQ(Last(statuses), "The table Parts was altered successfully");
    EXPECT_EQ(Sql(db, u"SELECT ID, Price, Name FROM Parts ORDER BY ID"), "2|NULL|bolt;3|NULL|nut;4|NULL|nut;");
    Sql(db, u"INSERT INTO Parts (Qty) VALUES ('4')");
    EXPECT_EQ(Sql(db, u"SELECT Name FROM Parts WHERE ID = 5"), "none;");
    Sql(db, u"ALTER TABLE Parts ALTER COLUMN Name DROP DEFAULT, ALTER COLUMN Qty MOVE TO 1");
    Sql(db, u"INSERT INTO Parts (Qty) VALUES ('5')");
    EXPECT_EQ(Sql(db, u"SELECT Name FROM Parts WHERE ID = 6"), "NULL;");
    EXPECT_EQ(db.FindSchemaTable(u"Parts")->Columns().GetColumn(1)->GetName(), u"Qty");

    // A text column becomes an integer one: values that do not convert become NULL.
    Sql(db, u"ALTER TABLE Parts ALTER COLUMN Qty AS INTEGER");
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(StringToUTF8(statuses[statuses.size() - 2]), "The table Parts was altered successfully");
    EXPECT_EQ(Last(statuses), "1 values of the table Parts could not be converted and were set to NULL");
    EXPECT_EQ(Sql(db, u"SELECT ID, Qty FROM Parts ORDER BY ID"), "2|12;3|NULL;4|3;5|4;6|5;");

    // A primary key over duplicate names fails and leaves the table as it was.
    EXPECT_NE(SqlError(db, u"ALTER TABLE Parts ADD CONSTRAINT ByName PRIMARY KEY (Name)"), 0);
    EXPECT_EQ(Last(statuses), "The alteration of the table Parts did not complete");
    EXPECT_EQ(Sql(db, u"SELECT COUNT(*) FROM Parts"), "5;");
    EXPECT_EQ(db.FindSchemaTable(u"Parts")->Constraints().FindByName(u"ByName", false), nullptr);
    Sql(db, u"ALTER TABLE Parts ADD CONSTRAINT ByID PRIMARY KEY (ID)");
    EXPECT_EQ(SqlError(db, u"INSERT INTO Parts (ID, Name) VALUES (2, 'dup')"), HLV_ERROR_CONSTRAINT);
    Sql(db, u"ALTER TABLE Parts DROP CONSTRAINT ByID");
    Sql(db, u"INSERT INTO Parts (ID, Name) VALUES (2, 'dup')");
    Sql(db, u"DELETE FROM Parts WHERE Name = 'dup'");

    // RESTART WITH: the identity goes on from the new seed.
    Sql(db, u"ALTER TABLE Parts ALTER COLUMN ID RESTART WITH 100");
    Sql(db, u"INSERT INTO Parts (Name) VALUES ('washer')");
    EXPECT_EQ(Sql(db, u"SELECT ID FROM Parts WHERE Name = 'washer'"), "101;");

    Sql(db, u"ALTER TABLE Parts DROP COLUMN Price");
    EXPECT_EQ(Sql(db, u"SELECT ID, Qty, Name FROM Parts ORDER BY ID"),
              "2|12|bolt;3|NULL|nut;4|3|nut;5|4|none;6|5|NULL;101|NULL|washer;");
    EXPECT_EQ(SqlError(db, u"ALTER TABLE Parts DROP COLUMN Nothing"), HLV_ERROR_DOES_NOT_EXIST);
    db.Close(false);
}

TEST(HLVDefinitionStatements, AlterTableStoppedMidwayLeavesTheTableAsItWas)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession sales(engine.Engine);
    THLVLocalDatabaseManager& db = sales.Open();
    Sql(db, u"CREATE TABLE Parts (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20), Qty VARCHAR(10))");
    std::string insert = "INSERT INTO Parts (ID, Name, Qty) VALUES ";
    for (int i = 1; i <= 100; ++i)
        insert += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 'p" + std::to_string(i) + "', '" +
                  std::to_string(i % 7) + "')";
    Sql(db, UTF8ToString(insert));
    const std::string before = Sql(db, u"SELECT ID, Name, Qty FROM Parts ORDER BY ID");
    const auto files = [&] {
        std::string names;
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(dir.Path()) / "Sales"))
            names += entry.path().filename().string() + ";";
        return names;
    };
    const std::string filesBefore = files();

    // The rebuild is stopped once it has copied part of the rows.
    int calls = 0;
    sales.Session.SetProgressInterval(0);
    sales.Session.SetOnProgress([&](int32_t APercent, bool& AContinue) {
        ++calls;
        AContinue = APercent < 20;
    });
    const int32_t code =
        SqlError(db, u"ALTER TABLE Parts ADD COLUMN Price INTEGER AT 2, ALTER COLUMN Qty AS INTEGER, DROP COLUMN Name");
    sales.Session.SetOnProgress(nullptr);
    // A stop is no error: the statement ends and says it did not complete.
    EXPECT_GT(calls, 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Last(sales.Session.Statuses), "The alteration of the table Parts did not complete");
    THLVBaseTable* parts = db.FindSchemaTable(u"Parts");
    ASSERT_NE(parts, nullptr);
    EXPECT_EQ(parts->Columns().Count(), 4);
    EXPECT_EQ(Sql(db, u"SELECT ID, Name, Qty FROM Parts ORDER BY ID"), before);
    EXPECT_EQ(files(), filesBefore);
    db.Close(false);
}

TEST(HLVDefinitionStatements, LocalStoresAreAdministeredAndKeepTheirFiles)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession sales(engine.Engine);
    THLVLocalSessionManager& session = sales.Session;
    THLVDatabaseManager& config = *session.ConfigDatabaseManager();
    Sql(config, u"CREATE STORE Backups AS LOCAL PATH 'stores/./backups' DESCRIPTION 'Nightly'");
    auto* store = static_cast<THLVStore*>(session.Config()->Stores().FindByName(u"Backups", false));
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(StringToUTF8(store->Path()), (std::filesystem::path(dir.Path()) / "stores" / "backups").string());
    EXPECT_GT(store->LockSlot(), 0);
    Sql(config, u"ALTER STORE Backups AS LOCAL PATH 'elsewhere'");
    EXPECT_EQ(StringToUTF8(store->Path()), (std::filesystem::path(dir.Path()) / "elsewhere").string());
    Sql(config, u"CREATE USER Ann PASSWORD 'a-secret'");
    Sql(config, u"GRANT SELECT ON STORE Backups TO Ann");
    EXPECT_EQ(sales.Session.Statuses.back(), u"The privilege Select was granted successfully on the store Backups");
    {
        hlvtest::TStatusSession other(&engine.Engine);
        other.Open(u"App", u"Ann", u"");
        other.Login(u"Ann", u"a-secret");
        EXPECT_EQ(SqlError(*other.ConfigDatabaseManager(), u"CREATE STORE Mine AS LOCAL PATH '/tmp'"),
                  HLV_ERROR_ADMIN_REQUIRED);
    }
    Sql(config, u"SET BACKUPS STORE TO backups");
    EXPECT_EQ(session.BackupsStore(), u"Backups");
    EXPECT_EQ(sales.Session.Statuses.back(), u"The backups store setting was set successfully");
    EXPECT_EQ(SqlError(config, u"SET UPDATES STORE TO Nowhere"), HLV_ERROR_DOES_NOT_EXIST);
    EXPECT_EQ(session.UpdatesStore(), u"");
    Sql(config, u"RENAME STORE Backups TO Archive");
    Sql(config, u"DROP STORE Archive KEEP CONTENTS");
    EXPECT_EQ(session.Config()->Stores().FindByName(u"Archive", false), nullptr);

    // Without KEEP CONTENTS the store's own files and folder go; a folder inside it stays, with the files in it.
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(dir.Path()) / "scratch";
    fs::create_directories(folder / "inner");
    for (const fs::path& file : {folder / "a.bak", folder / "b.upd", folder / "inner" / "c.bak"})
        std::ofstream(file) << "x";
    Sql(config, u"CREATE STORE Scratch AS LOCAL PATH 'scratch'");
    Sql(config, u"DROP STORE Scratch");
    EXPECT_EQ(sales.Session.Statuses.back(), u"The store Scratch was dropped successfully");
    EXPECT_FALSE(fs::exists(folder / "a.bak"));
    EXPECT_FALSE(fs::exists(folder / "b.upd"));
    EXPECT_TRUE(fs::exists(folder / "inner" / "c.bak"));
    // A store over the configuration's folder or a database's keeps every file: refused.
    Sql(config, u"CREATE STORE Home AS LOCAL PATH '.'");
    EXPECT_EQ(SqlError(config, u"DROP STORE Home"), HLV_ERROR_STATEMENT);
    EXPECT_NE(session.Config()->Stores().FindByName(u"Home", false), nullptr);
    Sql(config, u"CREATE STORE InSales AS LOCAL PATH 'Sales'");
    EXPECT_EQ(SqlError(config, u"DROP STORE InSales"), HLV_ERROR_STATEMENT);
    EXPECT_FALSE(fs::is_empty(fs::path(dir.Path()) / "Sales"));
}

// ---- Views ----------------------------------------------------------------------------------------------------------

namespace {

// A remote store's connection settings as one line: type, address, host, port, service, user, password, remote
// store, signature, encrypted, encryption password, compression, timeout, ping, ping interval.
std::string RemoteSettingsOf(const THLVStore& AStore)
{
    std::string text = std::to_string(AStore.StoreType());
    for (const String* field : {&AStore.Address(), &AStore.HostName()})
        text += "|" + StringToUTF8(*field);
    text += "|" + std::to_string(AStore.Port());
    for (const String* field : {&AStore.Service(), &AStore.UserName(), &AStore.Password(), &AStore.RemoteStore(),
                                &AStore.Signature()})
        text += "|" + StringToUTF8(*field);
    text += AStore.Encrypted() ? "|encrypted|" : "|plain|";
    text += StringToUTF8(AStore.EncryptionPassword()) + "|" + std::to_string(AStore.Compression()) + "|" +
            std::to_string(AStore.Timeout()) + (AStore.Ping() ? "|ping " : "|no ping ") +
            std::to_string(AStore.PingInterval());
    return text;
}

} // namespace

// CREATE and ALTER STORE ... AS REMOTE: every option the statement leaves out takes its default (the engine's
// default signature and encryption password, compression 6, time-out 180, no ping every 30 s), a ping interval is
// at least 10 seconds, and an ALTER restates the whole connection, so options it leaves out return to their defaults.
TEST(HLVDefinitionStatements, RemoteStoresTakeTheirOptionsOrTheDefaults)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession sales(engine.Engine);
    THLVDatabaseManager& config = *sales.Session.ConfigDatabaseManager();
    const std::string defaults = "Halvex Engine|plain|vidoverevev|6|180|no ping 30";
    const struct {
        const char16_t* Statements[2];
        std::string Expected;
    } cases[] = {
        {{u"CREATE STORE Far AS REMOTE ADDRESS '127.0.0.1' PORT 12010 USER U PASSWORD 'p' STORE S"},
         "2|127.0.0.1||12010||U|p|S|" + defaults},
        {{u"CREATE STORE Far AS REMOTE HOST 'files.example' SERVICE 'hlvsrvr' USER Ann PASSWORD 'Secret' STORE "
          u"Backups SIGNATURE 'Our Engine' ENCRYPTED WITH PASSWORD 'Comms' COMPRESSION 9 TIMEOUT 30 PING 60 "
          u"DESCRIPTION 'far away'"},
         "2||files.example|0|hlvsrvr|Ann|Secret|Backups|Our Engine|encrypted|Comms|9|30|ping 60"},
        {{u"CREATE STORE Far AS REMOTE ADDRESS '::1' PORT 1 USER U PASSWORD 'p' STORE S ENCRYPTION PASSWORD 'e' "
          u"PING 5"},
         "2|::1||1||U|p|S|Halvex Engine|plain|e|6|180|ping 10"},
        {{u"CREATE STORE Far AS REMOTE ADDRESS '::1' PORT 1 USER U PASSWORD 'p' STORE S PING 10"},
         "2|::1||1||U|p|S|Halvex Engine|plain|vidoverevev|6|180|ping 10"},
        // Only new credentials: compression, time-out, ping, signature and encryption go back to their defaults.
        {{u"CREATE STORE Far AS REMOTE HOST 'h' PORT 2 USER U PASSWORD 'p' STORE S SIGNATURE 'x' ENCRYPTED "
          u"COMPRESSION 1 TIMEOUT 5 PING 60",
          u"ALTER STORE Far AS REMOTE HOST 'h' PORT 2 USER V PASSWORD 'q' STORE S"},
         "2||h|2||V|q|S|" + defaults},
        // From a host to an address and from a service to a port: the other of each pair is emptied.
        {{u"CREATE STORE Far AS REMOTE HOST 'h' SERVICE 's' USER U PASSWORD 'p' STORE S",
          u"ALTER STORE Far AS REMOTE ADDRESS '127.0.0.2' PORT 3 USER U PASSWORD 'p' STORE S"},
         "2|127.0.0.2||3||U|p|S|" + defaults},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(StringToUTF8(c.Statements[0]));
        for (const char16_t* statement : c.Statements)
            if (statement != nullptr)
                Sql(config, statement);
        auto* store = static_cast<THLVStore*>(sales.Session.Config()->Stores().FindByName(u"Far", false));
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(RemoteSettingsOf(*store), c.Expected);
        EXPECT_GT(store->LockSlot(), 0);
        // Another session reads the same settings from the configuration file.
        {
            hlvtest::TStatusSession other(&engine.Engine);
            other.Open(u"App", u"Other", u"");
            other.Login(u"Administrator", HLVDefaultAdministratorPassword);
            auto* read = static_cast<THLVStore*>(other.Config()->Stores().FindByName(u"Far", false));
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(RemoteSettingsOf(*read), c.Expected);
        }
        Sql(config, u"DROP STORE Far KEEP CONTENTS");
    }
    // Bad numbers are refused and leave no store behind.
    EXPECT_EQ(SqlError(config, u"CREATE STORE Far AS REMOTE ADDRESS 'a' PORT 99999999999 USER U PASSWORD 'p' STORE S"),
              HLV_ERROR_STATEMENT);
    EXPECT_EQ(sales.Session.Config()->Stores().FindByName(u"Far", false), nullptr);
}

namespace {

// Items (ID key, Name, Qty, Price): 1 a 1 5; 2 b 2 15; 3 c 3 8; 4 d 4 NULL.
void CreateItems(THLVDatabaseManager& ADatabase)
{
    Sql(ADatabase, u"CREATE TABLE Items (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20), Qty INTEGER, "
                   u"Price INTEGER)");
    Sql(ADatabase, u"INSERT INTO Items (ID, Name, Qty, Price) VALUES (1, 'a', 1, 5), (2, 'b', 2, 15), (3, 'c', 3, 8), "
                   u"(4, 'd', 4, NULL)");
}

// A sales database with the Items table.
class HLVViews : public ::testing::Test {
protected:
    void SetUp() override { CreateItems(db); }
    TTempDir dir;
    TEngine engine{dir.Path()};
    TSalesSession sales{engine.Engine};
    THLVLocalDatabaseManager& db = sales.Open();
    decltype(sales.Session.Statuses)& statuses = sales.Session.Statuses;
};

} // namespace

TEST_F(HLVViews, UpdateableViewsReadAndWriteTheirTable)
{

    Sql(db, u"CREATE VIEW Cheap AS SELECT ID, Name AS Label, Qty FROM Items WHERE Price < 10");
    EXPECT_EQ(Last(statuses), "The view Cheap was created successfully");
    EXPECT_EQ(Sql(db, u"SELECT * FROM Cheap"), "1|a|1;3|c|3;");
    EXPECT_EQ(Sql(db, u"SELECT Label FROM Cheap WHERE Qty > 1 ORDER BY Label DESC"), "c;");
    EXPECT_EQ(Sql(db, u"SELECT c.Label, i.Price FROM Cheap c INNER JOIN Items i ON i.ID = c.ID ORDER BY c.ID"),
              "a|5;c|8;");
    // A column the view leaves out cannot be read through it, nor its old name.
    EXPECT_EQ(SqlError(db, u"SELECT Price FROM Cheap"), HLV_ERROR_DOES_NOT_EXIST);
    EXPECT_EQ(SqlError(db, u"SELECT Name FROM Cheap"), HLV_ERROR_COMPILE);

    // Rows written through the view are rows of the table; rows outside the view are not touched.
    Sql(db, u"INSERT INTO Cheap (ID, Label, Qty) VALUES (5, 'e', 5)");
    Sql(db, u"UPDATE Cheap SET Qty = Qty + 10");
    Sql(db, u"DELETE FROM Cheap WHERE Label = 'a'");
    EXPECT_EQ(Sql(db, u"SELECT ID, Name, Qty, Price FROM Items ORDER BY ID"),
              "2|b|2|15;3|c|13|8;4|d|4|NULL;5|e|5|NULL;");

    // WITH CHECK OPTION: a row written through the view must stay in it (an UPDATE's own condition is not part of
    // the check).
    Sql(db, u"CREATE VIEW Checked AS SELECT ID, Name, Price FROM Items WHERE Price < 10 WITH CHECK OPTION");
    EXPECT_EQ(SqlError(db, u"INSERT INTO Checked (ID, Name, Price) VALUES (6, 'f', 50)"), HLV_ERROR_CURSOR_CONSTRAINED);
    EXPECT_EQ(SqlError(db, u"UPDATE Checked SET Price = 20 WHERE ID = 3"), HLV_ERROR_CURSOR_CONSTRAINED);
    Sql(db, u"INSERT INTO Checked (ID, Name, Price) VALUES (6, 'f', 7)");
    Sql(db, u"UPDATE Checked SET Price = Price + 1 WHERE Price = 8");
    EXPECT_EQ(Sql(db, u"SELECT ID, Price FROM Checked"), "3|9;6|7;");
    EXPECT_EQ(FindSchemaView(*db.Catalog(), u"Checked")->GetCreateSQL(),
              u"CREATE VIEW \"Checked\" AS\r\nSELECT ID, Name, Price FROM Items WHERE Price < 10\r\nWITH CHECK OPTION");
    // A view over a checked view is checked against both.
    Sql(db, u"CREATE VIEW Small AS SELECT ID, Name, Price FROM Checked WHERE ID < 6");
    EXPECT_EQ(SqlError(db, u"INSERT INTO Small (ID, Name, Price) VALUES (7, 'g', 70)"), HLV_ERROR_CURSOR_CONSTRAINED);
    Sql(db, u"INSERT INTO Small (ID, Name, Price) VALUES (8, 'h', 1)");
    EXPECT_EQ(Sql(db, u"SELECT ID FROM Small"), "3;");
    EXPECT_EQ(Sql(db, u"SELECT COUNT(*) FROM Items"), "6;");

    // An updateable view's condition compares as SQL does: an asterisk in a text is an asterisk, not a prefix match.
    Sql(db, u"INSERT INTO Items (ID, Name, Qty, Price) VALUES (9, 'b*', 0, 0)");
    Sql(db, u"CREATE VIEW Starred AS SELECT ID, Name FROM Items WHERE Name = 'b*'");
    EXPECT_EQ(Sql(db, u"SELECT ID FROM Starred"), "9;");
    Sql(db, u"DROP VIEW Starred");
    Sql(db, u"DELETE FROM Items WHERE ID = 9");

    // A view that is not updateable is read from its query's result; rows cannot change through it.
    Sql(db, u"CREATE VIEW Totals AS SELECT Price > 8 AS Dear, SUM(Qty) AS Total FROM Items GROUP BY Price > 8");
    EXPECT_EQ(Sql(db, u"SELECT Dear, Total FROM Totals ORDER BY Total"), "FALSE|NULL;NULL|9;TRUE|15;");
    EXPECT_EQ(SqlError(db, u"INSERT INTO Totals (Dear, Total) VALUES (True, 1)"), HLV_ERROR_VIEW);
    EXPECT_EQ(SqlError(db, u"DELETE FROM Totals"), HLV_ERROR_VIEW);
    EXPECT_EQ(SqlError(db, u"CREATE VIEW Bad AS SELECT Name, COUNT(*) AS N FROM Items GROUP BY Name WITH CHECK OPTION"),
              HLV_ERROR_VIEW);
    EXPECT_EQ(Last(statuses), "The creation of the view Bad did not complete");

    // Indexes: an updateable view is read through its table's; ALTER VIEW changes the query and the check option.
    EXPECT_EQ(SqlError(db, u"CREATE INDEX ByLabel ON Cheap (Label)"), HLV_ERROR_VIEW);
    Sql(db, u"ALTER VIEW Cheap AS SELECT ID, Name, Qty FROM Items WHERE Qty > 4 WITH CHECK OPTION");
    EXPECT_EQ(Last(statuses), "The view Cheap was altered successfully");
    EXPECT_EQ(Sql(db, u"SELECT Name FROM Cheap"), "c;e;");
    EXPECT_EQ(SqlError(db, u"UPDATE Cheap SET Qty = 1"), HLV_ERROR_CURSOR_CONSTRAINED);
    EXPECT_EQ(SqlError(db, u"SELECT Label FROM Cheap"), HLV_ERROR_COMPILE);

    // Names: views and tables share them; missing objects.
    EXPECT_EQ(SqlError(db, u"CREATE VIEW Items AS SELECT ID FROM Items"), HLV_ERROR_ALREADY_EXISTS);
    EXPECT_EQ(SqlError(db, u"CREATE TABLE Cheap (X INTEGER)"), HLV_ERROR_ALREADY_EXISTS);
    EXPECT_EQ(SqlError(db, u"RENAME TABLE Items TO Cheap"), HLV_ERROR_ALREADY_EXISTS);
    EXPECT_EQ(SqlError(db, u"RENAME VIEW Cheap TO Items"), HLV_ERROR_ALREADY_EXISTS);
    EXPECT_EQ(SqlError(db, u"CREATE VIEW Nowhere AS SELECT ID FROM Missing"), HLV_ERROR_COMPILE);
    EXPECT_EQ(SqlError(db, u"DROP VIEW Nowhere"), HLV_ERROR_DOES_NOT_EXIST);
    db.Close(false);
}

// A query of an updateable view is live: its cursor reads the view's table through the conditions of every view of
// the chain, and rows changed through it reach the table as through the view (WITH CHECK OPTION holding). A query of
// a view that is not updateable stays a read-only result.
TEST_F(HLVViews, QueriesOfUpdateableViewsAreLiveAndEditable)
{
    Sql(db, u"CREATE VIEW Cheap AS SELECT ID, Name AS Label, Qty FROM Items WHERE Price < 10");
    Sql(db, u"CREATE VIEW Checked AS SELECT ID, Name, Price FROM Items WHERE Price < 10 WITH CHECK OPTION");
    Sql(db, u"CREATE VIEW Small AS SELECT ID, Name, Price FROM Checked WHERE ID < 4");
    Sql(db, u"CREATE VIEW Totals AS SELECT Price > 8 AS Dear, SUM(Qty) AS Total FROM Items GROUP BY Price > 8");
    // The value of the first visible column of the current row, set through the cursor.
    const auto edit = [](THLVCursor& ACursor, int32_t AColumn, int32_t AValue) {
        std::unique_ptr<THLVCursorRow> row = ACursor.CreateRow(false);
        ACursor.GetCurrentRow(*row, true);
        row->Values().Items(ACursor.CursorColumns().GetCursorColumn(AColumn)->SourceColumn()->Position())
            ->SetAsInteger(AValue);
        return ACursor.Update(*row);
    };
    {
        THLVLocalStatementManager query(&db, u"SELECT Qty, Label FROM Cheap WHERE Qty > 0");
        std::unique_ptr<THLVCursor> cursor = query.Execute();
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(CursorText(*cursor), "1|a;3|c;");
        EXPECT_EQ(cursor->CursorColumns().GetCursorColumn(1)->GetName(), u"Label");
        cursor->Last();
        EXPECT_TRUE(edit(*cursor, 0, 30));
        // The cursor's own filters sit above the view's and the query's conditions.
        cursor->ActivateFilter(cursor->CreateFilter(u"Qty < 10", false, false, false));
        EXPECT_EQ(CursorText(*cursor), "1|a;");
    }
    EXPECT_EQ(Sql(db, u"SELECT ID, Qty FROM Items ORDER BY ID"), "1|1;2|2;3|30;4|4;");
    {
        // Through a view over a checked view: a change that leaves the checked view is refused, one that leaves
        // only the outer view is made (and the row leaves the result).
        THLVLocalStatementManager query(&db, u"SELECT ID, Price FROM Small ORDER BY ID");
        std::unique_ptr<THLVCursor> cursor = query.Execute();
        EXPECT_EQ(CursorText(*cursor), "1|5;3|8;");
        cursor->First();
        EXPECT_EQ(hlvtest::ErrorCodeOf([&] { edit(*cursor, 1, 50); }), HLV_ERROR_CURSOR_CONSTRAINED);
        EXPECT_TRUE(edit(*cursor, 1, 7));
        cursor->Last();
        EXPECT_TRUE(edit(*cursor, 0, 9));
        EXPECT_EQ(CursorText(*cursor), "1|7;");
    }
    EXPECT_EQ(Sql(db, u"SELECT ID, Price FROM Items ORDER BY ID"), "1|7;2|15;4|NULL;9|8;");
    // RANGE counts the view's rows (the view's conditions filter its table's rows).
    EXPECT_EQ(Sql(db, u"SELECT ID FROM Checked RANGE 1 TO 1"), "1;");
    EXPECT_EQ(Sql(db, u"SELECT ID FROM Checked ORDER BY ID RANGE 2 TO 2"), "9;");
    {
        // A view that is not updateable: its query's result, read-only.
        THLVLocalStatementManager query(&db, u"SELECT Dear, Total FROM Totals WHERE Total = 2");
        std::unique_ptr<THLVCursor> cursor = query.Execute();
        EXPECT_EQ(CursorText(*cursor), "TRUE|2;");
        cursor->First();
        EXPECT_EQ(hlvtest::ErrorCodeOf([&] { edit(*cursor, 1, 5); }), HLV_ERROR_CURSOR);
    }
    db.Close(false);
}

// Statements prepared before their own session changes the catalog are prepared again at their next run (against
// the tables and views as they are then): never a read of a closed table's manager.
TEST_F(HLVViews, PreparedStatementsOutliveCatalogChanges)
{
    Sql(db, u"CREATE VIEW Cheap AS SELECT ID, Name FROM Items WHERE Price < 10");
    THLVStatementManager* query = db.PrepareStatement(u"SELECT * FROM Items WHERE ID < 3 ORDER BY ID");
    THLVStatementManager* update = db.PrepareStatement(u"UPDATE Items SET Qty = Qty + 1 WHERE ID = 1");
    THLVStatementManager* view = db.PrepareStatement(u"SELECT Name FROM Cheap ORDER BY ID");
    struct TFree {
        THLVDatabaseManager& Database;
        std::vector<THLVStatementManager**> Statements;
        ~TFree()
        {
            for (THLVStatementManager** statement : Statements)
                Database.FreeStatementManager(*statement);
        }
    } free{db, {&query, &update, &view}};
    EXPECT_EQ(RunPrepared(*query), "1|a|1|5;2|b|2|15;");
    EXPECT_EQ(RunPrepared(*update), "");
    EXPECT_EQ(RunPrepared(*view), "a;c;");

    Sql(db, u"ALTER TABLE Items ADD COLUMN Extra INTEGER");
    EXPECT_EQ(RunPrepared(*query), "1|a|2|5|NULL;2|b|2|15|NULL;");
    EXPECT_EQ(RunPrepared(*update), "");
    EXPECT_EQ(RunPrepared(*view), "a;c;");
    Sql(db, u"UPDATE Items SET Price = 1 WHERE ID = 2");
    EXPECT_EQ(RunPrepared(*view), "a;b;c;");

    // What the statement reads is gone: a clear error at each run, and freeing it is safe.
    Sql(db, u"DROP VIEW Cheap");
    EXPECT_EQ(hlvtest::ErrorCodeOf([&] { RunPrepared(*view); }), HLV_ERROR_COMPILE);
    EXPECT_EQ(hlvtest::ErrorCodeOf([&] { RunPrepared(*view); }), HLV_ERROR_COMPILE);
    Sql(db, u"RENAME TABLE Items TO Goods");
    EXPECT_EQ(hlvtest::ErrorCodeOf([&] { RunPrepared(*query); }), HLV_ERROR_COMPILE);
    Sql(db, u"RENAME TABLE Goods TO Items");
    EXPECT_EQ(RunPrepared(*query), "1|a|3|5|NULL;2|b|2|1|NULL;");
    Sql(db, u"DROP TABLE Items");
    EXPECT_EQ(hlvtest::ErrorCodeOf([&] { RunPrepared(*query); }), HLV_ERROR_COMPILE);
    EXPECT_EQ(hlvtest::ErrorCodeOf([&] { RunPrepared(*update); }), HLV_ERROR_COMPILE);
    // A table of the same name made again is the one a later run reads.
    CreateItems(db);
    EXPECT_EQ(RunPrepared(*update), "");
    EXPECT_EQ(RunPrepared(*query), "1|a|2|5;2|b|2|15;");
}

// ALTER TABLE: the views over the table (and views over those) take the table's new columns; a view whose query
// names a dropped column fails clearly when read until it is defined again.
TEST_F(HLVViews, AlteredTablesDeriveTheirViewsAgain)
{
    Sql(db, u"CREATE VIEW AllItems AS SELECT * FROM Items WHERE ID < 3");
    Sql(db, u"CREATE VIEW Over AS SELECT * FROM AllItems");
    Sql(db, u"CREATE VIEW Totals AS SELECT COUNT(*) AS N, SUM(Price) AS Total FROM Items");
    Sql(db, u"CREATE VIEW Prices AS SELECT ID, Price FROM Items");
    Sql(db, u"ALTER TABLE Items ADD COLUMN Extra VARCHAR(5) AT 2, ALTER COLUMN Qty AS VARCHAR(10)");
    Sql(db, u"UPDATE Items SET Extra = 'x' WHERE ID = 1");
    EXPECT_EQ(Sql(db, u"SELECT * FROM Over"), "1|x|a|1|5;2|NULL|b|2|15;");
    EXPECT_EQ(Sql(db, u"SELECT Extra, Qty FROM AllItems WHERE ID = 1"), "x|1;");
    EXPECT_EQ(Sql(db, u"SELECT N, Total FROM Totals"), "4|28;");
    Sql(db, u"INSERT INTO Over (ID, Extra, Name, Qty, Price) VALUES (0, 'y', 'z', '7', 1)");
    EXPECT_EQ(Sql(db, u"SELECT Name, Qty FROM Items WHERE ID = 0"), "z|7;");

    Sql(db, u"ALTER TABLE Items DROP COLUMN Price");
    EXPECT_NE(SqlError(db, u"SELECT * FROM Prices"), 0);
    EXPECT_NE(SqlError(db, u"SELECT * FROM Totals"), 0);
    EXPECT_EQ(Sql(db, u"SELECT * FROM Over"), "0|y|z|7;1|x|a|1;2|NULL|b|2;");
    Sql(db, u"ALTER VIEW Prices AS SELECT ID, Qty AS Price FROM Items WHERE ID = 2");
    EXPECT_EQ(Sql(db, u"SELECT * FROM Prices"), "2|2;");
}

TEST_F(HLVViews, NestingDependenciesRenamesAndRights)
{

    // Six views over each other work; the seventh is refused.
    Sql(db, u"CREATE VIEW V1 AS SELECT ID, Qty FROM Items WHERE ID > 0");
    for (int level = 2; level <= 6; ++level)
        Sql(db, UTF8ToString("CREATE VIEW V" + std::to_string(level) + " AS SELECT ID, Qty FROM V" +
                             std::to_string(level - 1) + " WHERE ID > " + std::to_string(level - 5)));
    EXPECT_EQ(Sql(db, u"SELECT ID FROM V6"), "2;3;4;");
    Sql(db, u"UPDATE V6 SET Qty = 0 WHERE ID = 4");
    EXPECT_EQ(Sql(db, u"SELECT Qty FROM Items WHERE ID = 4"), "0;");
    EXPECT_EQ(SqlError(db, u"CREATE VIEW V7 AS SELECT ID FROM V6"), HLV_ERROR_VIEW);
    EXPECT_EQ(SqlError(db, u"CREATE VIEW G7 AS SELECT COUNT(*) AS N FROM V6"), HLV_ERROR_VIEW);

    // Objects a view reads are not dropped under it; a rename reaches the views that read the object.
    EXPECT_EQ(SqlError(db, u"DROP TABLE Items"), HLV_ERROR_REFERENCED);
    EXPECT_EQ(SqlError(db, u"DROP VIEW V5"), HLV_ERROR_REFERENCED);
    Sql(db, u"RENAME VIEW V5 TO Five");
    EXPECT_EQ(Last(statuses), "The view Five was renamed successfully");
    EXPECT_EQ(Sql(db, u"SELECT COUNT(*) FROM V6"), "3;");
    Sql(db, u"RENAME TABLE Items TO Goods");
    EXPECT_EQ(Sql(db, u"SELECT ID FROM V1 WHERE Qty = 0"), "4;");
    Sql(db, u"DROP VIEW V6");
    EXPECT_EQ(Last(statuses), "The view V6 was dropped successfully");
    Sql(db, u"DROP VIEW Five");

    // A user reads a view granted to it without any right on the table; a view over a table it may not read is
    // refused to it.
    THLVDatabaseManager& config = *sales.Session.ConfigDatabaseManager();
    Sql(config, u"CREATE USER Ann PASSWORD 'a-secret'");
    Sql(db, u"CREATE VIEW Names AS SELECT ID, Name FROM Goods");
    Sql(db, u"REVOKE ALL PRIVILEGES ON TABLE Goods FROM Public");
    Sql(db, u"REVOKE ALL PRIVILEGES ON VIEW Names FROM Public");
    Sql(db, u"GRANT SELECT ON VIEW Names TO Ann");
    Sql(config, u"GRANT CREATE ON DATABASE Sales TO Ann");
    db.Close(false);
    {
        hlvtest::TStatusSession other(&engine.Engine);
        other.Open(u"App", u"Ann", u"");
        other.Login(u"Ann", u"a-secret");
        auto& annDb = *static_cast<THLVLocalDatabaseManager*>(other.OpenDatabase(u"Sales", ltShared));
        EXPECT_EQ(Sql(annDb, u"SELECT Name FROM Names ORDER BY ID"), "a;b;c;d;");
        EXPECT_EQ(SqlError(annDb, u"SELECT Name FROM Goods"), HLV_ERROR_DOES_NOT_EXIST);
        EXPECT_EQ(SqlError(annDb, u"SELECT ID FROM Names WHERE Qty > 0"), HLV_ERROR_DOES_NOT_EXIST);
        // Her views may read only what she may read herself.
        EXPECT_EQ(SqlError(annDb, u"CREATE VIEW Mine AS SELECT Name FROM Goods"), HLV_ERROR_DOES_NOT_EXIST);
        Sql(annDb, u"CREATE VIEW Mine AS SELECT Name FROM Names WHERE ID < 3");
        EXPECT_EQ(Sql(annDb, u"SELECT * FROM Mine"), "a;b;");
        annDb.Close(false);
    }
}

// CREATE INDEX on a view that is not updateable: kept with the view (through a catalog re-read and a change of the
// table it reads), shown in the view information tables, built on the view's rows at each read; RENAME and DROP
// INDEX.
// The text of a schema difference for a view: CREATE for a new one, DROP for a dropped one, and for one on both
// sides nothing when equal, else the ALTER VIEW (and, for a new query, its indexes again), which runs as written.
TEST_F(HLVViews, DifferencesWriteTheirAlterText)
{
    Sql(db, u"CREATE VIEW Totals AS SELECT Name, SUM(Qty) AS Total FROM Items GROUP BY Name DESCRIPTION 'sums'");
    Sql(db, u"CREATE INDEX ByTotal ON Totals (Total DESC)");
    THLVView* view = FindSchemaView(*db.Catalog(), u"Totals");
    ASSERT_NE(view, nullptr);
    THLVView changed(view->Config(), view->Catalog());
    changed.Assign(*view, true);
    view->BuildAlterSQL(1, &changed, u';');
    EXPECT_EQ(StringToUTF8(view->GetAlterSQL()), "");
    view->BuildAlterSQL(0, nullptr, u';');
    EXPECT_EQ(StringToUTF8(view->GetAlterSQL()), "CREATE VIEW \"Totals\" AS\r\nSELECT Name, SUM(Qty) AS Total FROM Items "
                                                 "GROUP BY Name\r\nDESCRIPTION 'sums'");
    view->BuildAlterSQL(2, nullptr, u';');
    EXPECT_EQ(StringToUTF8(view->GetAlterSQL()), "DROP VIEW \"Totals\"");

    changed.SetDescription(u"o'clock");
    view->BuildAlterSQL(1, &changed, u';');
    EXPECT_EQ(StringToUTF8(view->GetAlterSQL()), "ALTER VIEW \"Totals\" AS\r\nSELECT Name, SUM(Qty) AS Total FROM Items "
                                                 "GROUP BY Name\r\nDESCRIPTION 'o''clock'");
    changed.SetDefinition(u"SELECT Name, SUM(Qty) AS Total FROM Items WHERE Qty > 1 GROUP BY Name");
    view->BuildAlterSQL(1, &changed, u';');
    const std::string text = StringToUTF8(view->GetAlterSQL());
    const size_t split = text.find(";\r\n\r\n");
    ASSERT_NE(split, std::string::npos) << text;
    EXPECT_EQ(text.substr(split + 5), "CREATE INDEX \"ByTotal\" ON \"Totals\" (\"Total\" DESC)") << text;
    Sql(db, UTF8ToString(text.substr(0, split)));
    EXPECT_EQ(Sql(db, u"SELECT Name, Total FROM Totals ORDER BY Name"), "b|2;c|3;d|4;");
    EXPECT_EQ(StringToUTF8(FindSchemaView(*db.Catalog(), u"Totals")->Description()), "o'clock");
}

TEST_F(HLVViews, IndexesOfResultViewsAreKeptAndBuiltOnTheirRows)
{
    Sql(db, u"INSERT INTO Items (ID, Name, Qty, Price) VALUES (5, 'a', 7, 3), (6, 'c', 2, 1)");
    Sql(db, u"CREATE VIEW Totals AS SELECT Name, SUM(Qty) AS Total, COUNT(*) AS N FROM Items GROUP BY Name");
    Sql(db, u"CREATE INDEX ByTotal ON Totals (Total DESC, Name) DESCRIPTION 'largest first'");
    EXPECT_EQ(Last(statuses), "The index ByTotal was created successfully");
    // Lookups, MIN/MAX and orders over the indexed columns answer as over the plain result.
    EXPECT_EQ(Sql(db, u"SELECT Name, Total FROM Totals WHERE Total > 2 ORDER BY Total DESC"), "a|8;c|5;d|4;");
    EXPECT_EQ(Sql(db, u"SELECT MAX(Total) AS M FROM Totals"), "8;");
    EXPECT_EQ(Sql(db, u"SELECT MIN(Total) AS M FROM Totals"), "2;");
    EXPECT_EQ(Sql(db, u"SELECT COUNT(*) AS C FROM Totals WHERE Name = 'c'"), "1;");
    // The index is built again on the rows of each read.
    Sql(db, u"UPDATE Items SET Qty = 100 WHERE ID = 2");
    EXPECT_EQ(Sql(db, u"SELECT MAX(Total) AS M FROM Totals"), "100;");
    // A column added to the table keeps the view's index (its columns are still there).
    Sql(db, u"ALTER TABLE Items ADD COLUMN Note VARCHAR(10)");
    EXPECT_EQ(Sql(db, u"SELECT ViewName, Name, Type, Description FROM Information.ViewIndexes"),
              "Totals|ByTotal|Index|largest first;");
    EXPECT_EQ(Sql(db, u"SELECT IndexName, \"ColumnName\", \"Descending\", OrdinalPos FROM Information.ViewIndexColumns "
                      u"ORDER BY OrdinalPos"),
              "ByTotal|Total|TRUE|0;ByTotal|Name|FALSE|1;");
    {
        // Another session reads the index from the catalog file.
        TSalesSession other{engine.Engine};
        THLVLocalDatabaseManager& again = other.Open();
        EXPECT_EQ(Sql(again, u"SELECT Name FROM Information.ViewIndexes"), "ByTotal;");
        EXPECT_EQ(Sql(again, u"SELECT Name, Total FROM Totals WHERE Total < 5 ORDER BY Name"), "d|4;");
        again.Close(false);
    }
    // Updateable views take no index; text indexes, missing columns and taken names are refused.
    Sql(db, u"CREATE VIEW Cheap AS SELECT ID, Name FROM Items WHERE Price < 10");
    EXPECT_EQ(SqlError(db, u"CREATE INDEX ByName ON Cheap (Name)"), HLV_ERROR_VIEW);
    EXPECT_EQ(SqlError(db, u"CREATE TEXT INDEX Words ON Totals (Name)"), HLV_ERROR_VIEW);
    EXPECT_EQ(SqlError(db, u"CREATE INDEX Bad ON Totals (Nothing)"), HLV_ERROR_DOES_NOT_EXIST);
    EXPECT_EQ(SqlError(db, u"CREATE INDEX ByTotal ON Totals (N)"), HLV_ERROR_ALREADY_EXISTS);
    Sql(db, u"CREATE INDEX ByCount ON Totals (N)");
    EXPECT_EQ(SqlError(db, u"RENAME INDEX ByTotal ON Totals TO ByCount"), HLV_ERROR_ALREADY_EXISTS);
    Sql(db, u"RENAME INDEX ByTotal ON Totals TO Largest");
    EXPECT_EQ(Last(statuses), "The index Largest was renamed successfully");
    EXPECT_EQ(Sql(db, u"SELECT MAX(Total) AS M FROM Totals"), "100;");
    Sql(db, u"DROP INDEX Largest FROM Totals");
    EXPECT_EQ(Last(statuses), "The index Largest was dropped successfully");
    Sql(db, u"DROP INDEX ByCount FROM Totals");
    EXPECT_EQ(Sql(db, u"SELECT COUNT(*) AS C FROM Information.ViewIndexes"), "0;");
    EXPECT_EQ(SqlError(db, u"DROP INDEX ByTotal FROM Totals"), HLV_ERROR_DOES_NOT_EXIST);
    EXPECT_EQ(Sql(db, u"SELECT MAX(Total) AS M FROM Totals"), "100;");
}

// Views of another database in a query (db.view): result and updateable views are read as in their own database,
// joined with this database's tables; a user reads another database's view only when it is visible to her there.
TEST_F(HLVViews, ViewsOfAnotherDatabaseInAQuery)
{
    THLVDatabaseManager& config = *sales.Session.ConfigDatabaseManager();
    Sql(config, u"CREATE DATABASE Stock PATH 'stock'");
    Sql(config, u"CREATE USER Ann PASSWORD 'a-secret'");
    THLVDatabaseManager* stock = sales.Session.OpenDatabase(u"Stock", ltShared);
    Sql(*stock, u"CREATE TABLE Levels (ItemID INTEGER NOT NULL PRIMARY KEY, Level INTEGER, Site VARCHAR(5))");
    Sql(*stock, u"INSERT INTO Levels VALUES (1, 10, 'n'), (2, 0, 's'), (3, 7, 'n')");
    Sql(*stock, u"CREATE VIEW InStock AS SELECT ItemID, Level FROM Levels WHERE Level > 0");
    Sql(*stock, u"CREATE VIEW BySite AS SELECT Site, SUM(Level) AS Total FROM Levels GROUP BY Site");
    Sql(*stock, u"REVOKE ALL PRIVILEGES ON VIEW BySite FROM Public");
    Sql(*stock, u"REVOKE ALL PRIVILEGES ON TABLE Levels FROM Public");
    sales.Session.CloseDatabase(stock);

    EXPECT_EQ(Sql(db, u"SELECT ItemID, Level FROM Stock.InStock ORDER BY ItemID"), "1|10;3|7;");
    EXPECT_EQ(Sql(db, u"SELECT Site, Total FROM Stock.BySite ORDER BY Site"), "n|17;s|0;");
    EXPECT_EQ(Sql(db, u"SELECT i.Name, s.Level FROM Items i INNER JOIN Stock.InStock s ON s.ItemID = i.ID "
                      u"ORDER BY i.Name"),
              "a|10;c|7;");
    EXPECT_EQ(Sql(db, u"SELECT Name FROM Items WHERE ID IN (SELECT ItemID FROM Stock.InStock WHERE Level < 9)"),
              "c;");
    EXPECT_EQ(SqlError(db, u"SELECT * FROM Stock.Nowhere"), HLV_ERROR_COMPILE);
    // A column the view leaves out is not read through it.
    EXPECT_EQ(SqlError(db, u"SELECT Site FROM Stock.InStock"), HLV_ERROR_DOES_NOT_EXIST);
    // LIKE copies the columns of another database's table.
    Sql(db, u"CREATE TABLE LevelsCopy (LIKE Stock.Levels, Note VARCHAR(5))");
    Sql(db, u"INSERT INTO LevelsCopy VALUES (1, 2, 'x', 'y')");
    EXPECT_EQ(Sql(db, u"SELECT ItemID, Level, Site, Note FROM LevelsCopy"), "1|2|x|y;");
    Sql(db, u"CREATE TABLE LevelsKeyed (LIKE Stock.Levels INCLUDING CONSTRAINTS)");
    Sql(db, u"INSERT INTO LevelsKeyed VALUES (1, 2, 'x')");
    EXPECT_EQ(SqlError(db, u"INSERT INTO LevelsKeyed VALUES (1, 3, 'y')"), HLV_ERROR_CONSTRAINT);
    EXPECT_EQ(SqlError(db, u"CREATE TABLE Copy2 (LIKE Nowhere.Levels)"), HLV_ERROR_DOES_NOT_EXIST);
    EXPECT_EQ(SqlError(db, u"CREATE TABLE Copy2 (LIKE Stock.Nowhere)"), HLV_ERROR_DOES_NOT_EXIST);

    db.Close(false);
    hlvtest::TStatusSession other(&engine.Engine);
    other.Open(u"App", u"Ann", u"");
    other.Login(u"Ann", u"a-secret");
    auto& annDb = *static_cast<THLVLocalDatabaseManager*>(other.OpenDatabase(u"Sales", ltShared));
    EXPECT_EQ(Sql(annDb, u"SELECT ItemID FROM Stock.InStock ORDER BY ItemID"), "1;3;");
    EXPECT_EQ(SqlError(annDb, u"SELECT Site FROM Stock.BySite"), HLV_ERROR_DOES_NOT_EXIST);
    EXPECT_EQ(SqlError(annDb, u"SELECT Level FROM Stock.Levels"), HLV_ERROR_DOES_NOT_EXIST);
    Sql(config, u"GRANT CREATE ON DATABASE Sales TO Ann");
    EXPECT_EQ(SqlError(annDb, u"CREATE VIEW Mine AS SELECT Site FROM Stock.BySite"), HLV_ERROR_DOES_NOT_EXIST);
    // LIKE of a table she has no right on finds none.
    EXPECT_EQ(SqlError(annDb, u"CREATE TABLE Mine (LIKE Stock.Levels)"), HLV_ERROR_DOES_NOT_EXIST);
    annDb.Close(false);
}
