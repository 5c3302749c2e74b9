// ISAM SQL preparation of SELECT over real tables: result column names, the checks with their messages, the live or
// canned decision, single-row and simple-function results, and the canned result table with its hidden columns and
// indexes.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/sql/ospraxsq.h"
#include "osprax/storage/ospraxen_tablemgr.h"
#include "tests/osprax/ospraxexprtesthelpers.h"
#include "tests/osprax/ospraxsqlfixture.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

class OSPRAXSQLPrepareTest : public OSPRAXSQLFixture {
protected:
    void SetUp() override
    {
        CreateTable("t", {{1, "one", 1}, {2, "two", 2}});
        CreateTable("u", {{1, "x", 1}});
    }

    static std::vector<std::string> ResultNames(const TOSPRAXQueryManager& AQuery)
    {
        std::vector<std::string> names;
        for (const auto& field : AQuery.FResultFields)
            names.push_back(field->FResultName);
        return names;
    }

    size_t FileCount() const
    {
        size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Dir.Path()))
            ++count;
        return count;
    }
};

} // namespace

TEST_F(OSPRAXSQLPrepareTest, ResultColumnNames)
{
    const std::string sixty(60, 'n');
    struct TCase {
        std::string SQL;
        std::vector<std::string> Names;
    };
    const TCase cases[] = {
        {"SELECT SUM(ID), SUM(ID * 2), COUNT(*), MIN(Kind), LIST(Name) FROM t",
         {"Sum Of ID", "Sum Of Expr", "Count Of *", "Min Of Kind", "List Of Name"}},
        {"SELECT ID, ID, ID, 1 + 1 FROM t", {"ID", "ID_1", "ID_2", "Expression"}},
        {"SELECT ID AS RecordID, Name AS recordhash FROM t", {"RecordID_1", "recordhash_1"}},
        {"SELECT ID AS " + sixty + ", Name AS " + sixty + " FROM t", {sixty, sixty.substr(2) + "_1"}},
        {"SELECT * FROM t, u", {"ID", "Name", "Kind", "ID_1", "Name_1", "Kind_1"}},
        {"SELECT u.*, t.ID FROM t, u", {"ID", "Name", "Kind", "ID_1"}},
        {"SELECT AVG(Kind) + 1 AS k FROM t", {"k", "Average Of Kind"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.SQL);
        auto statement = Prepared(c.SQL);
        EXPECT_EQ(ResultNames(*statement->QueryManager()), c.Names);
    }
}

TEST_F(OSPRAXSQLPrepareTest, ChecksAndTheirMessages)
{
    std::string manyGroups = "SELECT ID FROM t GROUP BY ID";
    for (int i = 0; i < 127; ++i)
        manyGroups += ", ID";
    struct TCase {
        std::string SQL;
        std::string Message;
    };
    const TCase cases[] = {
        {"SELECT * AS x FROM t", "Invalid use of column correlation name x"},
        {"SELECT ID, SUM(Kind) FROM t", "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing"},
        {"SELECT ID FROM t HAVING ID > 1", "A GROUP BY clause must exist in order to use the HAVING clause"},
        {"SELECT ID, Name FROM t ORDER BY 3", "column number"},
        {"SELECT ID FROM t ORDER BY Kind", "column name"},
        {"SELECT ID, Name FROM t UNION SELECT ID FROM u",
         "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation must match"},
        {"SELECT ID FROM t WHERE ID IN (SELECT ID, Name FROM u)",
         "The number of columns in an IN sub-query cannot be more than 1"},
        {"SELECT Kind, COUNT(*) FROM t GROUP BY Kind HAVING SUM(ID) > 1",
         "Expression in HAVING clause not found in source columns"},
        {"SELECT * FROM t JOIN u ON u.Kind = 1", "JOIN clause expression for table u is invalid"},
        {manyGroups, "Maximum number of GROUP BY columns (127) exceeded"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.SQL);
        const TParseFailure failure = CatchEngineError([&] { Prepared(c.SQL); });
        EXPECT_EQ(failure.Code, OSPRAX_SQLPARSE);
        EXPECT_NE(failure.Message.find(c.Message), std::string::npos) << failure.Message;
    }
}

TEST_F(OSPRAXSQLPrepareTest, LiveOrCannedAndSingleRowResults)
{
    {
        // Ordered by the primary index: the table's own cursor is the result.
        auto statement = Prepared("SELECT * FROM t ORDER BY ID", true);
        const TOSPRAXQueryManager& q = *statement->QueryManager();
        EXPECT_TRUE(statement->IsLiveResult());
        EXPECT_TRUE(statement->InPlaceResult());
        EXPECT_EQ(q.FResultCursor, q.MasterSourceTable()->FCursor);
        EXPECT_EQ(q.FResultCursor->IndexPos(), 0);
    }
    for (const char* sql : {"SELECT * FROM t ORDER BY Kind", "SELECT DISTINCT ID FROM t", "SELECT ID FROM t TOP 1",
                            "SELECT * FROM t, u"}) {
        SCOPED_TRACE(sql);
        auto statement = Prepared(sql, true);
        EXPECT_FALSE(statement->IsLiveResult());
        EXPECT_NE(statement->QueryManager()->FResultCursor, nullptr);
    }
    {
        auto statement = Prepared("SELECT DISTINCT ID FROM t GROUP BY ID");
        EXPECT_FALSE(statement->QueryManager()->FDistinctResult);
        EXPECT_TRUE(statement->QueryManager()->FGroupedResult);
    }
    struct TCase {
        const char* SQL;
        bool SingleRow;
        bool Simple;
    };
    const TCase cases[] = {
        {"SELECT COUNT(*) FROM t", true, true},      {"SELECT COUNT(*) FROM t, u", true, false},
        {"SELECT MAX(ID) FROM t", true, true},       {"SELECT MAX(ID + 1) FROM t", true, false},
        {"SELECT MIN(Kind) FROM t", true, false},    {"SELECT COUNT(*), 'x' FROM t", true, false},
        {"SELECT ID FROM t", false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.SQL);
        auto statement = Prepared(c.SQL);
        const TOSPRAXQueryManager& q = *statement->QueryManager();
        EXPECT_EQ(q.FSingleRowResult, c.SingleRow);
        EXPECT_EQ(q.FGroupedResult, c.SingleRow);
        EXPECT_EQ(q.FSimpleFunctionResult, c.Simple);
    }
}

TEST_F(OSPRAXSQLPrepareTest, CannedResultTable)
{
    const size_t before = FileCount();
    {
        auto statement = Prepared("SELECT Name, SUM(Kind), STDDEV(ID), AVG(ID) FROM t GROUP BY Name ORDER BY 2 DESC");
        TOSPRAXCursor* result = statement->QueryManager()->FResultCursor;
        ASSERT_NE(result, nullptr);
        ASSERT_TRUE(result->IsOpen());
        TOSPRAXTableManager* table = result->TableManager();
        const std::vector<std::pair<std::string, bool>> expected = {
            {"Name", false}, {"Sum Of Kind", false}, {"StdDev Of ID", false}, {"Average Of ID", false},
            {"Sys__StdDev__Count5", true}, {"Sys__StdDev__Sum6", true}, {"Sys__Avg__Count7", true}};
        ASSERT_EQ(result->PhysicalFieldCount(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const TOSPRAXFieldDefinition* field = table->GetFieldDefinitionByPos(static_cast<uint16_t>(i + 1));
            EXPECT_EQ(field->FieldName, expected[i].first);
            EXPECT_EQ(field->Hidden, expected[i].second) << field->FieldName;
        }
        EXPECT_EQ(table->GetFieldDefinitionByPos(1)->FieldOrigin, "t.Name");
        EXPECT_EQ(statement->QueryManager()->FResultFields[2]->FCountNum, 5);
        EXPECT_EQ(statement->QueryManager()->FResultFields[2]->FSumNum, 6);
        // ORDER BY 2 DESC, then the record ID; GROUP BY Name as a second index.
        const TOSPRAXIndexDefinition& primary = result->GetIndexDefinition(0);
        ASSERT_EQ(primary.KeyFieldCount, 2);
        EXPECT_EQ(primary.KeyFields[0], 2);
        EXPECT_TRUE(primary.KeyDescendingFields[0]);
        EXPECT_EQ(primary.KeyFields[1], RecordIDFieldNum);
        EXPECT_TRUE(primary.KeyUnique);
        ASSERT_EQ(result->IndexCount(), 1);
        EXPECT_EQ(result->GetIndexDefinition(1).IndexName, "GroupBy");
        EXPECT_EQ(result->GetIndexDefinition(1).KeyFields[0], 1);
    }
    {
        // Unordered: the driver's primary key as far as it is selected; DISTINCT keys on the record hash.
        auto statement = Prepared("SELECT DISTINCT Kind, ID FROM t");
        TOSPRAXCursor* result = statement->QueryManager()->FResultCursor;
        const TOSPRAXIndexDefinition& primary = result->GetIndexDefinition(0);
        ASSERT_EQ(primary.KeyFieldCount, 2);
        EXPECT_EQ(primary.KeyFields[0], 2);
        EXPECT_EQ(primary.KeyFields[1], RecordIDFieldNum);
        ASSERT_EQ(result->IndexCount(), 1);
        EXPECT_EQ(result->GetIndexDefinition(1).IndexName, "Distinct");
        EXPECT_EQ(result->GetIndexDefinition(1).KeyFields[0], RecordHashFieldNum);
    }
    {
        auto statement = Prepared("SELECT @@IDENTITY");
        TOSPRAXCursor* result = statement->QueryManager()->FResultCursor;
        ASSERT_EQ(result->PhysicalFieldCount(), 1);
        EXPECT_EQ(result->TableManager()->GetFieldDefinitionByPos(1)->FieldName, "Identity");
    }
    // The temporary result tables go with their statements.
    EXPECT_EQ(FileCount(), before);
}

TEST_F(OSPRAXSQLPrepareTest, IntoTablesAreConfined)
{
    auto statement = Prepared("SELECT ID INTO kept FROM t");
    EXPECT_EQ(statement->QueryManager()->FResultCursor->TableName(), "kept");
    EXPECT_FALSE(statement->QueryManager()->FResultCursor->Temporary());
    EXPECT_EQ(CatchEngineError([&] { Prepared("SELECT ID INTO \"/tmp/elsewhere\" FROM t"); }).Code, OSPRAX_OSEACCES);
}
