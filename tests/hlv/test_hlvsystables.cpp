// Information tables over objects that the engine's SQL cannot define yet (foreign keys): the
// Constraints columns of a foreign key and the Dependencies rows it makes, read through prepared statements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hlv/catalog/hlvconstraint.h"
#include "hlv/db/hlvlocalstmt.h"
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
