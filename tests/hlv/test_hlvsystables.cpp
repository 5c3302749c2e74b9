// Information tables over objects that the engine's SQL cannot define yet (foreign keys, stored routines): the
// Constraints columns of a foreign key and the Dependencies rows it makes, the routine tables, read through
// prepared statements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hlv/catalog/hlvconstraint.h"
#include "hlv/catalog/hlvroutine.h"
#include "hlv/catalog/hlvschema.h"
#include "hlv/db/ddl/hlvsystables.h"
#include "hlv/db/session/hlvlocaldb_guard.h"
#include "hlv/db/statement/hlvlocalstmt.h"
#include "tests/hlv/hlvsessiontest.h"

using namespace hlv;
using hlvtest::TEngine;
using hlvtest::TSalesSession;
using hlvtest::TTempDir;

namespace {

// Every row of a query, each value as text ("NULL" for a null), columns joined by '|'.
std::vector<std::string> Rows(THLVLocalDatabaseManager& ADatabase, const String& AText)
{
    THLVStatementManager* statement = ADatabase.PrepareStatement(AText);
    std::vector<std::string> rows;
    {
        std::unique_ptr<THLVCursor> result = statement->Execute();
        std::unique_ptr<THLVCursorRow> row = result->CreateRow(false);
        THLVCursorColumns& columns = result->CursorColumns();
        for (result->First(); !result->EoF(); result->Next()) {
            result->ReadCurrentRow(*row);
            std::string line;
            for (int32_t i = 0; i < columns.Count(); ++i) {
                THLVValue& value = *row->Values().Items(columns.GetCursorColumn(i)->SourceColumn()->Position());
                line += (i > 0 ? "|" : "") + (value.Null() ? std::string("NULL") : StringToUTF8(value.AsString()));
            }
            rows.push_back(line);
        }
    }
    ADatabase.FreeStatementManager(statement);
    return rows;
}

// Runs a statement that returns no rows.
void RunStatement(THLVLocalDatabaseManager& ADatabase, const String& AText)
{
    THLVStatementManager* statement = ADatabase.PrepareStatement(AText);
    statement->Execute();
    ADatabase.FreeStatementManager(statement);
}

} // namespace

// Orders.Part refers to Parts.Code.
TEST(HLVSystemTables, ForeignKeysShowTheirTargetActionsAndDependencies)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    // The engine keeps no cascading actions yet: RESTRICT on update.
    hlvtest::CreatePartsAndOrders(sales, HLV_ACTION_RESTRICT);

    EXPECT_EQ(Rows(sales, u"SELECT Name, Type, EnforcingIndex, TargetTable, TargetTableConstraint, UpdateAction, "
                          u"DeleteAction, CheckExpr FROM Information.Constraints ORDER BY Name"),
              (std::vector<std::string>{"OrderPart|Foreign Key|OrderPart|Parts|PartsKey|Restrict|No Action|NULL",
                                        "PartsKey|Primary Key|PartsKey|NULL|NULL|NULL|NULL|NULL"}));
    // The foreign key depends on the table and the key it refers to.
    const std::vector<std::string> dependencies =
        Rows(sales, u"SELECT ParentName, Name, Type, DependentParentName, DependentName, DependentType "
                    u"FROM Information.Dependencies WHERE DependentName = 'OrderPart' ORDER BY Name");
    EXPECT_FALSE(dependencies.empty());
    for (const std::string& row : dependencies)
        EXPECT_NE(row.find("|Orders|OrderPart|Constraint"), std::string::npos) << row;
    // SchemaObjects lists the tables with their creation texts.
    EXPECT_EQ(Rows(sales, u"SELECT ParentType, Name, Type, CreateSQL LIKE 'CREATE TABLE \"Orders\"%' "
                          u"FROM Information.SchemaObjects WHERE Name IN ('Orders', 'Parts') ORDER BY Name"),
              (std::vector<std::string>{"Schema|Orders|Table|TRUE", "Schema|Parts|Table|FALSE"}));
    sales.Close(true);
}

namespace {

void AddParam(THLVRoutineParams& AParams, const String& AName, int32_t AMode, int32_t AType, int32_t ALength = 0)
{
    auto* param = static_cast<THLVRoutineParam*>(AParams.GetNewObject());
    param->SetName(AName);
    AParams.Add(param);
    param->SetParamType(AMode);
    param->SetDataType(AType);
    if (ALength > 0)
        param->SetLength(ALength);
}

} // namespace

// Procedures and functions of the catalog with their parameters and privileges; a function's result type.
TEST(HLVSystemTables, RoutinesShowTheirParametersAndResult)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    {
        THLVSchema& schema = *sales.Catalog()->DefaultSchema();
        THLVUser* system = session.Session.Config()->SystemUser();
        TUpdateGuard update(*sales.CatalogManager());
        auto* procedure = static_cast<THLVRoutine*>(schema.Procedures().GetNewObject(system));
        procedure->SetName(u"Touch");
        procedure->Definition().SetExpression(u"CREATE PROCEDURE Touch(IN A INTEGER, INOUT B VARCHAR(20)) BEGIN END");
        AddParam(procedure->Params(), u"A", HLV_PARAM_IN, HLV_TYPE_INTEGER);
        AddParam(procedure->Params(), u"B", HLV_PARAM_INOUT, HLV_TYPE_CHAR, 20);
        procedure->SetDescription(u"Adds an x");
        procedure->GrantDefaultPrivileges();
        schema.Procedures().Add(procedure);
        auto* function = static_cast<THLVRoutine*>(schema.Functions().GetNewObject(system));
        function->SetName(u"Half");
        function->Definition().SetExpression(u"CREATE FUNCTION Half(IN V INTEGER) RETURNS DECIMAL(19,2) BEGIN END");
        AddParam(function->Params(), u"V", HLV_PARAM_IN, HLV_TYPE_INTEGER);
        function->ResultParam().SetParamType(HLV_PARAM_RESULT);
        function->ResultParam().SetDataType(HLV_TYPE_DECIMAL);
        function->ResultParam().SetScale(2);
        function->GrantDefaultPrivileges();
        schema.Functions().Add(function);
        sales.CatalogManager()->EndUpdate();
        update.Done();
    }
    EXPECT_EQ(Rows(sales, u"SELECT Name, Description, Implementation, \"Definition\", ModuleName, NumParams, "
                          u"CreateSQL LIKE 'CREATE PROCEDURE \"Touch\"%', DropSQL FROM Information.Procedures"),
              (std::vector<std::string>{"Touch|Adds an x|SQL|CREATE PROCEDURE Touch(IN A INTEGER, INOUT B "
                                        "VARCHAR(20)) BEGIN END|NULL|2|TRUE|DROP PROCEDURE \"Touch\""}));
    EXPECT_EQ(Rows(sales, u"SELECT ProcedureName, Name, Mode, Type, \"Collation\", \"Length\", Scale, OrdinalPos "
                          u"FROM Information.ProcedureParams ORDER BY OrdinalPos"),
              (std::vector<std::string>{"Touch|A|In|Integer|NULL|NULL|0|0", "Touch|B|InOut|VarChar|UNI|20|NULL|1"}));
    // A function's result shows its type; integer results carry no scale.
    EXPECT_EQ(Rows(sales, u"SELECT Name, NumParams, Type, \"Precision\", Scale FROM Information.Functions"),
              (std::vector<std::string>{"Half|1|Decimal|19|2"}));
    EXPECT_EQ(Rows(sales, u"SELECT FunctionName, Name, Mode FROM Information.FunctionParams"),
              (std::vector<std::string>{"Half|V|In"}));
    EXPECT_EQ(Rows(sales, u"SELECT Name, Privilege, GrantedTo FROM Information.ProcedurePrivileges "
                          u"WHERE Privilege = 'Execute' AND GrantedTo = 'System'"),
              (std::vector<std::string>{"Touch|Execute|System"}));
    // Routines carry Execute alone: Public (restricted) and administrators (full) both get Execute only.
    EXPECT_EQ(Rows(sales, u"SELECT Name, Privilege FROM Information.ProcedurePrivileges WHERE GrantedTo = 'Public'"),
              (std::vector<std::string>{"Touch|Execute"}));
    EXPECT_EQ(Rows(sales, u"SELECT Name, Privilege FROM Information.FunctionPrivileges "
                          u"WHERE GrantedTo = 'Administrators'"),
              (std::vector<std::string>{"Half|Execute"}));
    EXPECT_EQ(Rows(sales, u"SELECT Name, Type FROM Information.SchemaObjects WHERE Type <> 'Table' ORDER BY Name"),
              (std::vector<std::string>{"Half|Function", "Touch|Procedure"}));
    sales.Close(true);
}

// Every preparation registers the system tables that are missing: however many statements are prepared, each table
// is there once and reads its rows, found in the place it was added in (the Information tables of the sales database)
// or elsewhere in its list (the Configuration tables, after a result table of the configuration's database).
TEST(HLVSystemTables, PreparationsRegisterEachTableOnce)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    THLVLocalDatabaseManager& config = *session.Session.ConfigDatabaseManager();
    const auto occurrences = [](THLVSchema* ASchema, const char16_t* AName) {
        THLVTemporaryTables& list = ASchema->TemporaryTables();
        int32_t found = 0;
        for (int32_t i = 0; i < list.Count(); ++i)
            found += list.Objects(i)->GetName() == AName ? 1 : 0;
        return found;
    };
    // A result held open keeps its table in the configuration's default schema, where it stands before the
    // Configuration tables that the first preparation adds: they are not in the places they were added in.
    THLVLocalStatementManager held(&config, u"SELECT 1 AS A");
    std::unique_ptr<THLVCursor> result = held.Execute();
    ASSERT_EQ(config.Catalog()->DefaultSchema()->TemporaryTables().Count(), 1);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(Rows(sales, u"SELECT Name FROM Information.Tables WHERE Name = 'Missing'"),
                  std::vector<std::string>{});
        EXPECT_FALSE(Rows(config, u"SELECT Name FROM Users").empty());
    }
    for (int32_t i = 0; i < HLVInformationTableCount; ++i)
        EXPECT_EQ(occurrences(sales.Catalog()->InformationSchema(), HLVInformationTableNames[i]), 1)
            << StringToUTF8(HLVInformationTableNames[i]);
    for (int32_t i = 0; i < HLVConfigurationTableCount; ++i)
        EXPECT_EQ(occurrences(config.Catalog()->DefaultSchema(), HLVConfigurationTableNames[i]), 1)
            << StringToUTF8(HLVConfigurationTableNames[i]);
    result.reset();
    sales.Close(true);
}

// A preparation registers nothing again while the lists of system tables are unchanged, yet every new statement
// reads the tables afresh; a table dropped from its list is registered again by the next preparation.
TEST(HLVSystemTables, PreparationsRefillTablesAndRegisterDroppedOnesAgain)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    THLVLocalDatabaseManager& config = *session.Session.ConfigDatabaseManager();
    const String users = u"SELECT Name FROM Users WHERE Name = 'Ann'";
    const String tables = u"SELECT Name FROM Information.Tables WHERE Name = 'Grown'";
    EXPECT_EQ(Rows(config, users), std::vector<std::string>{});
    EXPECT_EQ(Rows(sales, tables), std::vector<std::string>{});
    RunStatement(config, u"CREATE USER Ann PASSWORD 'a-secret'");
    RunStatement(sales, u"CREATE TABLE Grown (A INTEGER)");
    EXPECT_EQ(Rows(config, users), std::vector<std::string>{"Ann"});
    EXPECT_EQ(Rows(sales, tables), std::vector<std::string>{"Grown"});
    const auto drop = [](THLVLocalDatabaseManager& ADatabase, THLVSchema* ASchema, const char16_t* AName) {
        auto* table = static_cast<THLVBaseTable*>(ASchema->TemporaryTables().FindByName(AName, false));
        ASSERT_NE(table, nullptr);
        ADatabase.DropTemporaryTable(table);
        EXPECT_EQ(ASchema->TemporaryTables().FindByName(AName, false), nullptr);
    };
    drop(config, config.Catalog()->DefaultSchema(), u"Users");
    drop(sales, sales.Catalog()->InformationSchema(), u"Tables");
    EXPECT_EQ(Rows(config, users), std::vector<std::string>{"Ann"});
    EXPECT_EQ(Rows(sales, tables), std::vector<std::string>{"Grown"});
    sales.Close(true);
}
