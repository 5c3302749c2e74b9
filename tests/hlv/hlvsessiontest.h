// Fixtures of the local engine's tests: an open engine over a temporary configuration folder, a logged-in session
// with the database "Sales" (tables T1 and T2 of Name and Amount), and cursor helpers over those tables.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hlv/db/cursor/hlvlocalcursor.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/storage/hlvtablemgr.h"
#include "tests/hlv/hlvstoragetest.h"
#include "tests/hlv/hlvtabletest.h"

namespace hlvtest {

using namespace hlv;

// A session whose database definitions are given by the test; it records status texts.
class TStatusSession : public THLVLocalSessionManager {
public:
    explicit TStatusSession(THLVEngineManager* AEngine)
        : THLVLocalSessionManager(THLVSessionPart{}, AEngine, false, false)
    {
        SetOnStatusMessage([this](const String& AText) { Statuses.push_back(AText); });
        JoinSessionLoops();
    }
    ~TStatusSession() override
    {
        LeaveSessionLoops();
        try {
            Close();
        } catch (...) {
        }
    }
    // The database of that name, added to the configuration file when it is not there yet (so that other
    // sessions and processes see it); everyone sees it, the Administrators hold every privilege.
    THLVDatabaseContainer& AddDatabase(const String& AName)
    {
        if (THLVDatabaseContainer* found = FindDatabase(AName))
            return *found;
        THLVConfig& config = *Config();
        ConfigManager()->BeginUpdate();
        try {
            auto* database = static_cast<THLVDatabaseContainer*>(config.Databases().GetNewObject(config.SystemUser()));
            database->SetName(AName);
            database->SetPath(AName);
            config.Databases().Add(database);
            database->GrantPrivilege(config.SystemUser(), config.PublicRole(), 0);
            database->GrantAllPrivileges(config.SystemUser(), config.AdminRole());
            ConfigManager()->EndUpdate();
            return *database;
        } catch (...) {
            ConfigManager()->CancelUpdate();
            throw;
        }
    }
    std::vector<String> Statuses;
};

// An open engine whose settings point at a temporary configuration folder, with the files of its work tables in a
// folder of its own (their names are unique within one engine only: tests run side by side in processes of their
// own).
struct TEngine {
    explicit TEngine(const std::string& AFolder)
    {
        THLVLocalSessionManager::ResetLoginFailures();
        Engine.Settings().SetConfigPath(UTF8ToString(AFolder));
        std::filesystem::create_directories(AFolder + "/work");
        Engine.Settings().SetTempTablesPath(UTF8ToString(AFolder + "/work"));
        Engine.Settings().SetLogCategories(7);
        Engine.Open();
    }
    THLVEngineManager Engine;
};

// A logged-in session over a temporary configuration folder with the database "Sales" (tables T1 and T2, T2 first
// in lock-slot order).
struct TSalesSession {
    TSalesSession(THLVEngineManager& AEngine, const String& AName = u"Default") : Session(&AEngine)
    {
        Session.Open(u"App", AName, u"");
        Session.Login(u"Administrator", HLVDefaultAdministratorPassword);
        Sales = &Session.AddDatabase(u"Sales");
        THLVLocalDatabaseManager& sales = Open();
        if (sales.SchemaTables().empty()) {
            CreateTable(sales, u"T1", 2);
            CreateTable(sales, u"T2", 1);
        }
        sales.Close(false);
    }
    // A table (Name Char(20), Amount Integer) through the CREATE TABLE trio; ASlot 0 keeps the slot it is given.
    static THLVBaseTable* CreateTable(THLVLocalDatabaseManager& ADatabase, const String& AName, int32_t ASlot = 0)
    {
        THLVBaseTable* table = ADatabase.BeginCreateTable(AName);
        try {
            table->CreateSystemColumns();
            AddColumn(*table, u"Name", HLV_TYPE_CHAR, 20);
            AddColumn(*table, u"Amount", HLV_TYPE_INTEGER);
            if (ASlot != 0)
                table->SetLockSlot(ASlot);
            table->CheckForPrimaryKeyConstraint();
            ADatabase.EndCreateTable(table);
        } catch (...) {
            ADatabase.CancelCreateTable(table);
            throw;
        }
        return table;
    }
    static THLVColumn* AddColumn(THLVBaseTable& ATable, const String& AName, int32_t AType, int32_t ALength = 0)
    {
        auto* column = static_cast<THLVColumn*>(ATable.Columns().GetNewObject());
        column->SetName(AName);
        column->SetDataType(AType);
        if (ALength > 0)
            column->SetLength(ALength);
        ATable.Columns().Add(column);
        return column;
    }
    THLVBaseTable* Table(const String& AName)
    {
        return static_cast<THLVLocalDatabaseManager*>(Session.GetDatabaseManager(Sales))->FindSchemaTable(AName);
    }
    // The names of the default schema's tables, each followed by ';'.
    String TableNames()
    {
        String names;
        for (THLVBaseTable* table : Session.GetDatabaseManager(Sales)->SchemaTables())
            names += table->GetName() + u";";
        return names;
    }
    // The session's temporary table "Scratch" (Name Char(20), Amount Integer).
    static THLVBaseTable* CreateScratchTable(THLVLocalDatabaseManager& ADatabase)
    {
        THLVBaseTable* scratch = ADatabase.BeginCreateTemporaryTable(u"Scratch", true);
        scratch->CreateSystemColumns();
        AddColumn(*scratch, u"Name", HLV_TYPE_CHAR, 20);
        AddColumn(*scratch, u"Amount", HLV_TYPE_INTEGER);
        scratch->CheckForPrimaryKeyConstraint();
        ADatabase.EndCreateTemporaryTable(scratch);
        return scratch;
    }
    // A new user of the configuration, without privileges.
    THLVUser* AddUser(const String& AName)
    {
        THLVConfig& config = *Session.Config();
        auto* user = static_cast<THLVUser*>(config.Users().GetNewObject());
        user->SetName(AName);
        config.Users().Add(user);
        config.RefreshAuthorizations();
        return user;
    }
    THLVLocalDatabaseManager& Open(THLVLockType ALockType = ltShared)
    {
        return *static_cast<THLVLocalDatabaseManager*>(Session.OpenDatabase(u"Sales", ALockType));
    }
    // Inserts a row into the table through its manager.
    static void Insert(THLVTableManager& AManager, const String& AName, int32_t AAmount)
    {
        std::unique_ptr<THLVRowsetRow> row = AManager.GetRowsetManager()->CreateNewRow();
        THLVRowsetRowValues values(AManager.GetRowsetManager(), false);
        values.SetRow(row.get());
        values.Items(1)->SetAsString(AName);
        values.Items(2)->SetAsInteger(AAmount);
        int32_t number = 0, version = 0, counter = 0;
        AManager.InsertRow(values, number, version, counter, false);
    }
    TStatusSession Session;
    THLVDatabaseContainer* Sales = nullptr;
};

// Name and Amount of every row the cursor shows, in its order, as "Name=Amount;".
inline std::string CursorRows(THLVLocalCursor& ACursor)
{
    std::string text;
    std::unique_ptr<THLVCursorRow> row = ACursor.CreateRow(false);
    for (ACursor.First(); !ACursor.EoF(); ACursor.Next()) {
        ACursor.ReadCurrentRow(*row);
        THLVValue& amount = *row->Values().Items(2);
        text += StringToUTF8(row->Values().Items(1)->AsString()) + "=" +
                (amount.Null() ? std::string("NULL") : std::to_string(amount.AsInteger())) + ";";
    }
    return text;
}

inline void InsertThrough(THLVLocalCursor& ACursor, const char16_t* AName, int32_t AAmount)
{
    std::unique_ptr<THLVCursorRow> row = ACursor.CreateRow(false);
    ACursor.InitializeRow(*row);
    row->Values().Items(1)->SetAsString(AName);
    row->Values().Items(2)->SetAsInteger(AAmount);
    ASSERT_TRUE(ACursor.Insert(*row));
    // The new row becomes current when the cursor shows it.
    if (ACursor.CheckFilterBitmap(row->Number())) {
        EXPECT_EQ(ACursor.RowNumber(), row->Number());
    }
}

// A fresh Sales database with its table T1 open, in one session.
struct TSalesTable {
    TTempDir Dir;
    TEngine Engine{Dir.Path()};
    TSalesSession Session{Engine.Engine};
    THLVLocalDatabaseManager& Sales = Session.Open();
    THLVTableManager* Manager = Sales.OpenTableManager(Sales.FindSchemaTable(u"T1"));
};

// A one-column index of the table through CREATE INDEX (the table's column at APosition).
inline void AddIndex(THLVLocalDatabaseManager& ADatabase, const String& ATableName, const String& AIndexName,
                     int32_t APosition, bool ADescending = false, int32_t AIndexType = HLV_INDEX_PLAIN)
{
    THLVBaseTable* found = nullptr;
    THLVIndex* index = ADatabase.BeginCreateIndex(ATableName, found, AIndexName);
    index->SetIndexType(AIndexType);
    auto* indexColumn = static_cast<THLVIndexColumn*>(index->IndexColumns().GetNewObject());
    index->IndexColumns().Add(indexColumn);
    indexColumn->SetSourceColumn(found->Columns().GetColumn(APosition));
    indexColumn->SetDescending(ADescending);
    ADatabase.EndCreateIndex(found, index, false);
}

// Parts (Code, primary key PartsKey) and Orders (Part, foreign key OrderPart referring to PartsKey), made through
// the database's table creation, with that update action; the foreign key is returned.
inline THLVConstraint* CreatePartsAndOrders(THLVLocalDatabaseManager& ADatabase,
                                            int32_t AUpdateAction = HLV_ACTION_NO_ACTION)
{
    THLVBaseTable* parts = ADatabase.BeginCreateTable(u"Parts");
    parts->CreateSystemColumns();
    TSalesSession::AddColumn(*parts, u"Code", HLV_TYPE_INTEGER)->SetRequired(true);
    THLVConstraint* partsKey = AddConstraint(*parts, u"PartsKey", HLV_CONSTRAINT_PRIMARY_KEY, 1, HLV_INDEX_PRIMARY_KEY);
    ADatabase.EndCreateTable(parts);
    THLVBaseTable* orders = ADatabase.BeginCreateTable(u"Orders");
    orders->CreateSystemColumns();
    TSalesSession::AddColumn(*orders, u"Part", HLV_TYPE_INTEGER);
    THLVConstraint* orderPart =
        AddConstraint(*orders, u"OrderPart", HLV_CONSTRAINT_FOREIGN_KEY, 1, HLV_INDEX_FOREIGN_KEY);
    orderPart->SetTargetTable(parts);
    orderPart->SetTargetTableConstraint(partsKey);
    orderPart->SetUpdateAction(AUpdateAction);
    orders->CheckForPrimaryKeyConstraint();
    ADatabase.EndCreateTable(orders);
    partsKey->AddSourceConstraint(orderPart);
    return orderPart;
}

// The store managers a session holds (every operation closes and frees its own).
inline int32_t OpenStores(THLVSessionManager& ASession)
{
    int32_t count = 0;
    int32_t handle = 0;
    THLVHandleObject* object = nullptr;
    while (ASession.StoreManagers().NextObject(handle, object))
        ++count;
    return count;
}

} // namespace hlvtest
