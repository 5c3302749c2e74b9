// ISAM SQL preparation of SELECT over real tables: result column names, the checks with their messages, the live or
// canned decision, single-row and simple-function results, and the canned result table with its hidden columns and
// indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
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

// Run on each server kind; the cases that read this process's query manager (result fields, the result cursor and
// its table) skip on the served kinds, where the prepared statement lives on the server.
class OSPRAXSQLPrepareTest : public OSPRAXSQLFixture, public ::testing::WithParamInterface<TServerKind> {
protected:
    // Serve can skip the test for a server kind, but a skip raised inside a called function only
    // ends that function. IsSkipped is therefore asked here, so that no tables are created for a
    // case that will not run.
    void SetUp() override
    {
        Serve(GetParam());
        if (IsSkipped())
            return;
        // The columns are ID, Name and Kind. The expectations below count on ID being the primary
        // key and on Kind having no index.
        CreateTable("t", {{1, "one", 1}, {2, "two", 2}});
        CreateTable("u", {{1, "x", 1}});
    }

    // Reads the names from the prepared query itself, so it needs a query manager in this process.
    // Helper columns that the preparation adds are listed too, in result field order.
    static std::vector<std::string> ResultNames(const TOSPRAXQueryManager& AQuery)
    {
        std::vector<std::string> names;
        for (const auto& field : AQuery.FResultFields)
            names.push_back(field->FResultName);
        return names;
    }

    // Counts the direct entries of the test directory, without descending into subdirectories.
    // CannedResultTable compares the count before and after its statements to show that the
    // temporary tables are gone.
    size_t FileCount() const
    {
        size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Dir.Path()))
            ++count;
        return count;
    }
};

// The reason the cases that read this process's query manager give on the served kinds.
constexpr const char* LocalQueryManagerOnly = "reads the query manager of this process (a served statement's is the server's)";

} // namespace

INSTANTIATE_TEST_SUITE_P(LocalAndRemote, OSPRAXSQLPrepareTest, AllServerKinds, ServerKindName);

// Preparation alone settles the names, so nothing is executed here. A repeated name gets a
// numbered suffix, and a column without a name of its own gets one made from its aggregate, or
// "Expression".
TEST_P(OSPRAXSQLPrepareTest, ResultColumnNames)
{
    if (Remote())
        GTEST_SKIP() << LocalQueryManagerOnly;
    // Sixty characters fill a column name completely. The second column of that name loses two
    // characters to make room for its suffix: substr(2) leaves 58, and "_1" brings it back to 60.
    const std::string sixty(60, 'n');
    struct TCase {
        std::string SQL;
        std::vector<std::string> Names;
    };
    // RecordID and recordhash get a suffix although the statement uses each of them once, so these
    // names count as taken, whatever their case. In the last case AVG(Kind) stands inside an
    // expression and gets a result column of its own behind k, which is why one selected item
    // yields two names.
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

// Each statement must fail while it is being prepared, with the parse error code. The failures are
// raised on the served kinds as well, so this test does not skip there.
TEST_P(OSPRAXSQLPrepareTest, ChecksAndTheirMessages)
{
    // One column plus the 127 added by the loop makes 128, the first count beyond the limit of
    // 127. The columns may repeat: the limit is on the entries of the clause, not on distinct
    // columns.
    std::string manyGroups = "SELECT ID FROM t GROUP BY ID";
    for (int i = 0; i < 127; ++i)
        manyGroups += ", ID";
    struct TCase {
        std::string SQL;
        std::string Message;
    };
    // Message is a fragment looked up anywhere in the error text, so a case such as "column
    // number" stays valid when the text around it names the clause or the column.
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
        // Aggregates of expressions match by their computation: another constant or another table is another one.
        {"SELECT Kind, SUM(ID * 2) FROM t GROUP BY Kind HAVING SUM(ID * 3) > 1",
         "Expression in HAVING clause not found in source columns"},
        {"SELECT t.Kind, SUM(t.ID + 1) FROM t JOIN u ON t.ID = u.ID GROUP BY t.Kind HAVING SUM(u.ID + 1) > 1",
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

// A live result is a request that preparation may turn down. The test compares the request with
// the outcome, then the flags that select the shorter ways to a result.
TEST_P(OSPRAXSQLPrepareTest, LiveOrCannedAndSingleRowResults)
{
    if (Remote())
        GTEST_SKIP() << LocalQueryManagerOnly;
    {
        // Ordered by the primary index: the table's own cursor is the result.
        auto statement = Prepared("SELECT * FROM t ORDER BY ID", true);
        const TOSPRAXQueryManager& q = *statement->QueryManager();
        EXPECT_TRUE(statement->IsLiveResult());
        EXPECT_TRUE(statement->InPlaceResult());
        // The result cursor is the very cursor of the source table, not a copy. Code that closes
        // or frees one of them has to allow for the other pointer.
        EXPECT_EQ(q.FResultCursor, q.MasterSourceTable()->FCursor);
        // Position 0 is the primary index, which is what ORDER BY ID asks for.
        EXPECT_EQ(q.FResultCursor->IndexPos(), 0);
    }
    // Each of these asks for a live result and is refused for a different reason: an order that no
    // index provides, DISTINCT, a row limit by TOP, and more than one table.
    for (const char* sql : {"SELECT * FROM t ORDER BY Kind", "SELECT DISTINCT ID FROM t", "SELECT ID FROM t TOP 1",
                            "SELECT * FROM t, u"}) {
        SCOPED_TRACE(sql);
        auto statement = Prepared(sql, true);
        EXPECT_FALSE(statement->IsLiveResult());
        // The canned result table exists after preparation already, before anything has been
        // executed.
        EXPECT_NE(statement->QueryManager()->FResultCursor, nullptr);
    }
    {
        // Grouping by ID leaves one row for each ID, so DISTINCT on that same column has nothing
        // left to remove. Preparation drops the distinct flag and keeps the grouping.
        auto statement = Prepared("SELECT DISTINCT ID FROM t GROUP BY ID");
        EXPECT_FALSE(statement->QueryManager()->FDistinctResult);
        EXPECT_TRUE(statement->QueryManager()->FGroupedResult);
    }
    struct TCase {
        const char* SQL;
        bool SingleRow;
        bool Simple;
    };
    // A simple function result needs one plain aggregate over one table that can be answered
    // without visiting the rows: COUNT(*), or MAX of the primary key column. A second table, an
    // expression inside the aggregate, a column without an index or a second result column each
    // turn it off, though the result still has a single row.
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
        // In these cases the grouped flag follows the single-row flag: an aggregate without GROUP
        // BY is handled as one group over the whole input.
        EXPECT_EQ(q.FGroupedResult, c.SingleRow);
        EXPECT_EQ(q.FSimpleFunctionResult, c.Simple);
    }
}

// Looks into the table that preparation builds for a canned result. Each statement lives in a
// block of its own, so it is destroyed, and its result table with it, before the files are counted
// again at the end.
TEST_P(OSPRAXSQLPrepareTest, CannedResultTable)
{
    if (Remote())
        GTEST_SKIP() << LocalQueryManagerOnly;
    // Taken before the first statement is prepared; a later count would already include a
    // temporary result table.
    const size_t before = FileCount();
    {
        auto statement = Prepared("SELECT Name, SUM(Kind), STDDEV(ID), AVG(ID) FROM t GROUP BY Name ORDER BY 2 DESC");
        TOSPRAXCursor* result = statement->QueryManager()->FResultCursor;
        ASSERT_NE(result, nullptr);
        ASSERT_TRUE(result->IsOpen());
        TOSPRAXTableManager* table = result->TableManager();
        // The bool tells whether the column is hidden. STDDEV needs a running count and sum, and
        // AVG a count, so three helper columns follow the four selected ones. The number at the
        // end of a helper's name is its position in the table: 5, 6 and 7.
        const std::vector<std::pair<std::string, bool>> expected = {
            {"Name", false}, {"Sum Of Kind", false}, {"StdDev Of ID", false}, {"Average Of ID", false},
            {"Sys__StdDev__Count5", true}, {"Sys__StdDev__Sum6", true}, {"Sys__Avg__Count7", true}};
        ASSERT_EQ(result->PhysicalFieldCount(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            // Field positions start at 1 while the expected list starts at 0, hence the i + 1.
            const TOSPRAXFieldDefinition* field = table->GetFieldDefinitionByPos(static_cast<uint16_t>(i + 1));
            EXPECT_EQ(field->FieldName, expected[i].first);
            EXPECT_EQ(field->Hidden, expected[i].second) << field->FieldName;
        }
        EXPECT_EQ(table->GetFieldDefinitionByPos(1)->FieldOrigin, "t.Name");
        // FResultFields is indexed from 0, so entry 2 is the STDDEV column, but the numbers it
        // holds are positions from 1. They lead to the helpers Sys__StdDev__Count5 and
        // Sys__StdDev__Sum6 checked above.
        EXPECT_EQ(statement->QueryManager()->FResultFields[2]->FCountNum, 5);
        EXPECT_EQ(statement->QueryManager()->FResultFields[2]->FSumNum, 6);
        // ORDER BY 2 DESC, then the record ID; GROUP BY Name as a second index.
        const TOSPRAXIndexDefinition& primary = result->GetIndexDefinition(0);
        // Rows with equal sums would collide in a unique index on the sum alone. The record ID as
        // the last key field tells them apart, which lets the primary index be unique.
        ASSERT_EQ(primary.KeyFieldCount, 2);
        EXPECT_EQ(primary.KeyFields[0], 2);
        EXPECT_TRUE(primary.KeyDescendingFields[0]);
        EXPECT_EQ(primary.KeyFields[1], RecordIDFieldNum);
        EXPECT_TRUE(primary.KeyUnique);
        // IndexCount leaves the primary index out. One secondary index means that definitions 0
        // and 1 exist, and 1 is the one made for the grouping.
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
        // The driver table's key is ID, which is the second selected column here, so the key
        // refers to field 2 of the result and not to field 1 of t.
        EXPECT_EQ(primary.KeyFields[0], 2);
        EXPECT_EQ(primary.KeyFields[1], RecordIDFieldNum);
        ASSERT_EQ(result->IndexCount(), 1);
        EXPECT_EQ(result->GetIndexDefinition(1).IndexName, "Distinct");
        // One hash over the record stands for the whole row, so the index needs one key field
        // however many columns are selected.
        EXPECT_EQ(result->GetIndexDefinition(1).KeyFields[0], RecordHashFieldNum);
    }
    {
        // A SELECT without FROM still gets a result table, with one column named after the
        // variable without its "@@".
        auto statement = Prepared("SELECT @@IDENTITY");
        TOSPRAXCursor* result = statement->QueryManager()->FResultCursor;
        ASSERT_EQ(result->PhysicalFieldCount(), 1);
        EXPECT_EQ(result->TableManager()->GetFieldDefinitionByPos(1)->FieldName, "Identity");
    }
    // The temporary result tables go with their statements.
    EXPECT_EQ(FileCount(), before);
}

// An INTO target takes the place of the temporary result table, so its name and its lasting nature
// can be seen on the result cursor right after preparation. A target in another directory is
// refused in both settings, but with different codes.
TEST_P(OSPRAXSQLPrepareTest, IntoTablesAreConfined)
{
    auto statement = Prepared("SELECT ID INTO kept FROM t");
    if (!Remote()) {
        EXPECT_EQ(statement->QueryManager()->FResultCursor->TableName(), "kept");
        EXPECT_FALSE(statement->QueryManager()->FResultCursor->Temporary());
    }
    // A server reaches only the databases it publishes: another directory is no database there.
    EXPECT_EQ(CatchEngineError([&] { Prepared("SELECT ID INTO \"/tmp/elsewhere\" FROM t"); }).Code,
              Remote() ? OSPRAX_REMOTENODB : OSPRAX_OSEACCES);
}

namespace {

// Run on each server kind: the statements run on the server's database, and the checks of this process's query
// manager are made locally only.
class OSPRAXSQLSelectTest : public OSPRAXSQLFixture, public ::testing::WithParamInterface<TServerKind> {
protected:
    // The skip has to be checked here as well, since Serve may have ended the case.
    void SetUp() override
    {
        Serve(GetParam());
        if (IsSkipped())
            return;
        // Name and Kind hold repeated values on purpose: a and b occur twice, and so does Kind 1.
        // Grouping, DISTINCT and the ALL forms of the set operations would otherwise show no
        // difference. Changing a row changes many expected texts below.
        CreateTable("n", {{1, "a", 5}, {2, "b", 1}, {3, "c", 3}, {4, "a", 1}, {5, "b", 0}});
        CreateTable("t", {{1, "one", 1}, {2, "two", 2}});
        // Has the same columns but no rows, for the aggregates over nothing.
        CreateTable("empty", {});
    }

    // The visible columns of the result rows, in result order: "1 a|2 b" (from the result cursor's own definitions:
    // a remote statement has no query manager here).
    static std::string ResultRows(TOSPRAXCursor* AResult)
    {
        std::string text;
        std::vector<uint8_t> row(size_t(AResult->RecordBufferSize()), 0);
        // Starts from the beginning each time, so the same cursor can be read again after another
        // execution. A result without rows gives an empty string.
        AResult->SetToBegin();
        // A return value of 0 means that a record was read; any other value ends the loop.
        while (AResult->GetNextRecord(row.data()) == 0) {
            if (!text.empty())
                text += "|";
            std::string line;
            for (uint16_t i = 1; i <= AResult->FieldCount(); ++i) {
                const TOSPRAXFieldDefinition* field = AResult->GetFieldDefinitionByPos(i);
                // Helper columns such as the counts behind AVG are part of the record, but they
                // are left out of the text so that the expectations list what the statement
                // selected.
                if (field->Hidden)
                    continue;
                // Cleared for each column, so a short value cannot be followed by bytes of the
                // previous one.
                std::array<uint8_t, 1024> value{};
                bool blank = true;
                AResult->GetField(i, row.data(), blank, value.data());
                std::string shown = "NULL";
                if (!blank) {
                    switch (field->DataType) {
                    case fdtString:
                        shown = reinterpret_cast<const char*>(value.data());
                        break;
                    case fdtFloat: {
                        double number;
                        std::memcpy(&number, value.data(), 8);
                        char buffer[32];
                        // Five significant digits hide the rounding noise of the last binary
                        // digits: the square root of 2 is shown as 1.4142, and a zero as plain 0.
                        std::snprintf(buffer, sizeof buffer, "%.5g", number);
                        shown = buffer;
                        break;
                    }
                    case fdtLargeInt: {
                        int64_t number;
                        std::memcpy(&number, value.data(), 8);
                        shown = std::to_string(number);
                        break;
                    }
                    case fdtBCD: {
                        TBcd bcd{};
                        std::memcpy(&bcd, value.data(), sizeof(bcd));
                        char buffer[32];
                        // The currency value is an integer in ten-thousandths, so 17526 is shown
                        // as 1.7526. The four decimals are always written, which makes a BCD
                        // result distinguishable from a float in the expected texts.
                        std::snprintf(buffer, sizeof buffer, "%.4f", double(BCDValueToCurr(bcd)) / 10000.0);
                        shown = buffer;
                        break;
                    }
                    case fdtBlob: {
                        // GetField alone does not yield the text of a BLOB column. It is read
                        // through an expression token that carries the field number, and the token
                        // has a NULL flag of its own, checked again here.
                        TOSPRAXExprToken token;
                        token.FieldNumber = i;
                        AResult->ReadExpressionColumn(row.data(), &token);
                        shown = token.IsNull ? "NULL" : std::string(reinterpret_cast<const char*>(token.Value()));
                        break;
                    }
                    default:
                        // The remaining types are shown as whole numbers, so a type with a
                        // fraction or a text needs a case of its own above.
                        shown = std::to_string(NumericValueToInteger(field->DataType, value.data()));
                    }
                }
                line += (line.empty() ? "" : " ") + shown;
            }
            text += line;
        }
        return text;
    }

    // Executes a statement twice and returns the rows of the first run. The rows are turned into
    // text before the second run, because that run receives the same result pointer and the old
    // cursor content cannot be relied on afterwards. A result that kept its old rows, or sums that
    // were not reset, would show up as a difference.
    std::string Run(const std::string& ASQL)
    {
        auto statement = Prepared(ASQL);
        TOSPRAXCursor* result = nullptr;
        std::string plan;
        statement->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
        EXPECT_EQ(statement->RowsAffected(), result->GetRecordCount());
        // A second execution gives the same rows.
        const std::string first = ResultRows(result);
        statement->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
        EXPECT_EQ(ResultRows(result), first);
        return first;
    }
};

} // namespace

INSTANTIATE_TEST_SUITE_P(LocalAndRemote, OSPRAXSQLSelectTest, AllServerKinds, ServerKindName);

// Runs on each server kind and compares rows in result order, so the order is part of each
// expectation. Without ORDER BY the rows come in primary key order, or in group order for a
// grouped statement.
TEST_P(OSPRAXSQLSelectTest, CannedResults)
{
    struct TCase {
        const char* SQL;
        const char* Rows;
    };
    // For SUM(Kind * 2 + ID), group a gives 11 + 6 = 17, while b (4 + 5) and c both give 9, so ">
    // 9" leaves a alone. RUNSUM carries on from group to group: 6, then 6 + 1 = 7, then 7 + 3 =
    // 10. AVG of an integer column drops the fraction, so 3 and 4 average to 3. STDDEV divides by
    // the count less one: 2 and 4 give the root of 2, and a single row gives 0. Over no rows COUNT
    // is 0 and the others are NULL.
    const TCase cases[] = {
        {"SELECT ID, Name FROM n WHERE Kind > 1 AND NOT Name = 'x'", "1 a|3 c"},
        {"SELECT ID FROM n WHERE Kind IN (0, 5) OR Name LIKE 'c%'", "1|3|5"},
        {"SELECT ID, Kind FROM n ORDER BY Kind DESC, ID", "1 5|3 3|2 1|4 1|5 0"},
        {"SELECT ID FROM n ORDER BY ID DESC TOP 2", "5|4"},
        {"SELECT ID FROM n TOP 2", "1|2"},
        {"SELECT DISTINCT Name FROM n ORDER BY 1", "a|b|c"},
        {"SELECT Name, COUNT(*), SUM(Kind), MIN(ID), MAX(ID) FROM n GROUP BY Name", "a 2 6 1 4|b 2 1 2 5|c 1 3 3 3"},
        {"SELECT Name, SUM(Kind) AS s FROM n GROUP BY Name HAVING SUM(Kind) > 2", "a 6|c 3"},
        {"SELECT Name, SUM(Kind * 2 + ID) FROM n GROUP BY Name HAVING SUM(n.Kind * 2 + n.ID) > 9", "a 17"},
        {"SELECT Name, RUNSUM(Kind), SUM(Kind) FROM n GROUP BY Name", "a 6 6|b 7 1|c 10 3"},
        {"SELECT Name, SUM(Kind) + 1 AS s FROM n GROUP BY Name ORDER BY 2 DESC", "a 7|c 4|b 2"},
        {"SELECT COUNT(*), SUM(ID), AVG(ID), MIN(Name), MAX(Name) FROM n", "5 15 3 a c"},
        {"SELECT AVG(ID) FROM n WHERE ID IN (3, 4)", "3"},
        {"SELECT STDDEV(ID) FROM n WHERE ID IN (2, 4)", "1.4142"},
        {"SELECT STDDEV(ID) FROM n WHERE ID = 2", "0"},
        {"SELECT COUNT(*), MIN(ID), SUM(ID) FROM empty", "0 NULL NULL"},
        {"SELECT n.ID, t.Name FROM n JOIN t ON n.ID = t.ID ORDER BY 1", "1 one|2 two"},
        {"SELECT n.ID, t.Name FROM n LEFT JOIN t ON n.ID = t.ID ORDER BY 1", "1 one|2 two|3 NULL|4 NULL|5 NULL"},
        {"SELECT n.ID, t.ID FROM n, t WHERE n.Kind = t.ID ORDER BY 1", "2 1|4 1"},
        {"SELECT COUNT(*) FROM n, t", "10"},
        {"SELECT ID FROM n WHERE 1 = 0", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.SQL);
        EXPECT_EQ(Run(c.SQL), c.Rows);
    }
}

// Covers the two ways in which fewer rows than usual are produced or copied: a live result, which
// copies none, and the limit set on the statement manager.
TEST_P(OSPRAXSQLSelectTest, LiveResultAndRowLimit)
{
    auto statement = Prepared("SELECT * FROM n ORDER BY ID", true);
    ASSERT_TRUE(statement->IsLiveResult());
    TOSPRAXCursor* result = nullptr;
    std::string plan;
    statement->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
    // Locally the live result is the table's own cursor of the query (a remote one is the server's).
    if (!Remote()) {
        EXPECT_EQ(result, statement->QueryManager()->MasterSourceTable()->FCursor);
    }
    // For a live result the number of rows affected is the number of rows in the table.
    EXPECT_EQ(statement->RowsAffected(), 5);
    EXPECT_EQ(ResultRows(result), "1 a 5|2 b 1|3 c 3|4 a 1|5 b 0");

    // A row limit of 3 over a DISTINCT counts the duplicates it drops.
    auto limited = std::make_unique<TOSPRAXStatementManager>(Database);
    // The limit is set before PrepareStatement, and the same manager is then prepared again with
    // another limit and another statement.
    limited->SetMaxNumOfRows(3);
    limited->PrepareStatement("SELECT DISTINCT Name FROM n");
    limited->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
    EXPECT_EQ(limited->RowsAffected(), 3);
    // Zero is a limit like any other and lets no row through; it does not mean unlimited.
    limited->SetMaxNumOfRows(0);
    limited->PrepareStatement("SELECT ID FROM n");
    limited->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
    EXPECT_EQ(limited->RowsAffected(), 0);
}

TEST_P(OSPRAXSQLSelectTest, ParametersAbortAndOverflow)
{
    {
        auto statement = Prepared("SELECT ID FROM n WHERE Kind = ?");
        std::vector<TOSPRAXFieldDefinition> definitions;
        std::vector<uint8_t> buffer;
        std::vector<uint8_t*> blobs;
        // Returns the number of parameters and fills in their definitions and a buffer laid out to
        // match. The parameter has no type of its own in the text; it takes the type of Kind, the
        // column it is compared with.
        ASSERT_EQ(statement->GetStatementParameters(definitions, buffer, blobs), 1);
        EXPECT_EQ(definitions[0].DataType, fdtInteger);
        ASSERT_EQ(definitions[0].DataSize, 4);
        // One byte for the NULL flag and four for the integer.
        ASSERT_EQ(buffer.size(), 5u);
        // A flag of 1 says that a value is present. The value itself starts one byte after the
        // field's offset, the same layout as in a table record.
        buffer[definitions[0].Offset] = 1;
        const int32_t kind = 1;
        std::memcpy(buffer.data() + definitions[0].Offset + 1, &kind, 4);
        TOSPRAXCursor* result = nullptr;
        std::string plan;
        statement->ExecuteStatement(result, 1, definitions.data(), buffer.data(), buffer.size(), false, plan);
        EXPECT_EQ(ResultRows(result), "2|4");
    }
    if (!Remote()) {
        // Stopped through the progress event: the rows built so far stay and the execution answers false (this
        // process's query manager; a remote statement's abort is OSPRAXRemoteSessionTest's).
        auto statement = Prepared("SELECT ID FROM n");
        int calls = 0;
        // Lets the first progress event pass and stops at the second, so that the query is
        // certainly under way when it ends.
        statement->FOnAbortProgress = [&](uint16_t, bool& AAbort) { AAbort = ++calls == 2; };
        Engine->Session->SetProgress(100); // a progress event every percent
        TOSPRAXCursor* result = nullptr;
        // Calls the query manager directly because its bool result is what tells an aborted run
        // from a complete one.
        EXPECT_FALSE(statement->QueryManager()->ExecuteQuery(result));
        ASSERT_NE(result, nullptr);
        // The partial result is still open and readable; it just has fewer than the five rows of
        // n.
        EXPECT_LT(result->GetRecordCount(), 5);
    }
    {
        // Sums add with an overflow check: a sum beyond its column is an error, not a wrapped number.
        auto* cursor = new TOSPRAXCursor(Database);
        cursor->SetTableName("big");
        cursor->SetExclusive(true);
        TOSPRAXFieldDefinitions fields = {MakeField("L", fdtLargeInt)};
        // The definitions are built by hand, so the field number, which starts at 1, has to be
        // filled in before the table is created.
        fields[0].FieldNum = 1;
        TOSPRAXIndexDefinitions indexes{};
        cursor->CreateTable({}, false, fields, 0, indexes, true);
        std::vector<std::vector<uint8_t>> records;
        for (int i = 0; i < 2; ++i) {
            std::vector<uint8_t>& record = records.emplace_back(NewRecord(cursor));
            const TOSPRAXFieldDefinition& field = PhysicalField(cursor, "L");
            // Each value fits a signed 64-bit integer, whose largest value is about 9.22e18, but
            // the sum of the two rows is 1e19 and does not.
            const int64_t value = 5'000'000'000'000'000'000;
            record[field.Offset] = 1;
            std::memcpy(record.data() + field.Offset + 1, &value, 8);
        }
        AppendRows(cursor, records);
        // The table was opened exclusively, so it has to be closed before the statement below can
        // open it.
        cursor->CloseCursor();
        delete cursor;
        auto statement = Prepared("SELECT SUM(L) FROM big");
        TOSPRAXCursor* result = nullptr;
        std::string plan;
        // The statement is prepared outside the check: the types are in order, and the overflow
        // appears only when the rows are added up, with the execution code instead of the parse
        // code.
        EXPECT_EQ(CatchEngineError([&] {
                      statement->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
                  }).Code,
                  OSPRAX_SQLEXEC);
    }
}

// LIST joins a group's values with its separator (no separator before the first value); BCD columns sum, average,
// compare and spread in currency arithmetic with the column's decimals.
TEST_P(OSPRAXSQLSelectTest, ListAndBCDAggregates)
{
    {
        auto* cursor = new TOSPRAXCursor(Database);
        cursor->SetTableName("money");
        cursor->SetExclusive(true);
        TOSPRAXFieldDefinitions fields = {MakeField("ID", fdtInteger), MakeField("Amount", fdtBCD),
                                          MakeField("Who", fdtString, 10)};
        for (size_t i = 0; i < fields.size(); ++i)
            fields[i].FieldNum = static_cast<uint16_t>(i + 1);
        // Four decimals match the scale of the currency values, so no digit is lost when they are
        // stored.
        fields[1].Decimals = 4;
        fields[1].DataDecimals = 4;
        TOSPRAXIndexDefinitions indexes{};
        // Makes ID the primary key, which fixes the order in which LIST meets the rows.
        indexes[0].KeyFields[0] = 1;
        cursor->CreateTable({}, false, fields, 0, indexes, true);
        // The amounts are in ten-thousandths: 12500 is 1.2500 and 1 is 0.0001. Row 2 has an empty
        // name here, which is stored as NULL by the loop below.
        const std::vector<std::tuple<int32_t, int64_t, std::string>> rows = {
            {1, 12500, "x"}, {2, -2500, ""}, {3, 7525, "y"}, {4, 1, "x"}};
        std::vector<std::vector<uint8_t>> records;
        for (const auto& [id, fixed, who] : rows) {
            std::vector<uint8_t>& record = records.emplace_back(NewRecord(cursor));
            SetInteger(cursor, record, "ID", id);
            const TOSPRAXFieldDefinition& amount = PhysicalField(cursor, "Amount");
            TBcd bcd{};
            CurrToBCDValue(4, bcd, fixed);
            record[amount.Offset] = 1;
            std::memcpy(record.data() + amount.Offset + 1, &bcd, sizeof(bcd));
            // Leaving the column unset keeps it NULL. An empty string would be a value, and this
            // row is meant to have none.
            if (!who.empty())
                SetString(cursor, record, "Who", who);
        }
        AppendRows(cursor, records);
        cursor->CloseCursor();
        delete cursor;
    }
    struct TCase {
        const char* SQL;
        const char* Rows;
    };
    // The four amounts add up to 12500 - 2500 + 7525 + 1 = 17526. Rows 1 and 4 average 6250.5,
    // which is rounded up to 0.6251. STDDEV is a float, so it shows more than four decimals:
    // 0.4975 divided by the root of 2 is 0.35179. In the case with two lists the separators
    // differ: for Kind 1, LENGTH sees "b,a" and gives 3, although Names shows "B; A".
    const TCase cases[] = {
        {"SELECT LIST(Name) FROM n", "a,b,c,a,b"},
        {"SELECT Kind, LIST(Name, '; ') FROM n GROUP BY Kind", "0 b|1 b; a|3 c|5 a"},
        {"SELECT LIST(Name) FROM empty", "NULL"},
        // Expressions over a LIST are BLOB columns of their own, computed from the list's text.
        {"SELECT Kind, UPPER(LIST(Name, '; ')) AS Names, LENGTH(LIST(Name)) FROM n GROUP BY Kind",
         "0 B 1|1 B; A 3|3 C 1|5 A 1"},
        {"SELECT UPPER(LIST(Name)) FROM n WHERE Kind > 0", "A,B,C,A"},
        // The row without a name adds nothing, not even a separator.
        {"SELECT LIST(Who, '+') FROM money", "x+y+x"},
        {"SELECT LIST(Who) FROM money WHERE ID IN (2, 3)", "y"},
        {"SELECT SUM(Amount), MIN(Amount), MAX(Amount), COUNT(Amount) FROM money", "1.7526 -0.2500 1.2500 4"},
        {"SELECT AVG(Amount) FROM money WHERE ID IN (1, 4)", "0.6251"},
        {"SELECT STDDEV(Amount) FROM money WHERE ID IN (1, 3)", "0.35179"},
        {"SELECT Who, SUM(Amount) FROM money WHERE ID <> 2 GROUP BY Who", "x 1.2501|y 0.7525"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.SQL);
        EXPECT_EQ(Run(c.SQL), c.Rows);
    }
}

// UNION, INTERSECT and EXCEPT with and without ALL, and a chain combined from left to right (rows compared as
// sorted multisets).
TEST_P(OSPRAXSQLSelectTest, SetOperations)
{
    // Splits the row text at its bars, sorts the rows as strings and joins them again, keeping
    // duplicates, since their number is what the ALL forms are about. The expected texts have to
    // be written in that order. An empty text stays empty and does not become one empty row.
    const auto sorted = [](const std::string& ARows) {
        std::vector<std::string> rows;
        size_t start = 0;
        while (!ARows.empty() && start <= ARows.size()) {
            const size_t end = ARows.find('|', start);
            rows.push_back(ARows.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        std::sort(rows.begin(), rows.end());
        std::string text;
        for (const std::string& row : rows)
            text += (text.empty() ? "" : "|") + row;
        return text;
    };
    struct TCase {
        const char* SQL;
        const char* Rows;
    };
    // With ALL, copies are counted. Kind 1 occurs twice in n and ID 1 once in t, so INTERSECT ALL
    // keeps one copy and EXCEPT ALL takes one away and leaves the other. The chain shows the order
    // of work: the union gives 1 to 5, and the intersection with the Kinds 5, 1, 3 and 0 leaves 1,
    // 3 and 5. If INTERSECT went first, the result would be 1 to 5.
    const TCase cases[] = {
        {"SELECT Name FROM n UNION SELECT Name FROM t", "a|b|c|one|two"},
        {"SELECT Name FROM n UNION ALL SELECT Name FROM t", "a|a|b|b|c|one|two"},
        {"SELECT Kind FROM n INTERSECT SELECT Kind FROM t", "1"},
        {"SELECT Kind FROM n INTERSECT ALL SELECT Kind FROM n WHERE ID < 5", "1|1|3|5"},
        {"SELECT Kind FROM n INTERSECT ALL SELECT ID FROM t", "1"},
        {"SELECT Kind FROM n EXCEPT SELECT Kind FROM t", "0|3|5"},
        {"SELECT Kind FROM n EXCEPT ALL SELECT ID FROM t", "0|1|3|5"},
        {"SELECT ID FROM n UNION SELECT ID FROM t INTERSECT SELECT Kind FROM n", "1|3|5"},
        {"SELECT ID, Name FROM t UNION SELECT ID, Name FROM n WHERE ID = 2", "1 one|2 b|2 two"},
        {"SELECT Kind FROM empty UNION SELECT Kind FROM t", "1|2"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.SQL);
        // An engine error is recorded as a failure of its own case, and the remaining statements
        // still run.
        try {
            EXPECT_EQ(sorted(Run(c.SQL)), c.Rows);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

namespace {

// Local statements on the fixture's engine, whose settings they read.
class OSPRAXSQLLocalTest : public OSPRAXSQLFixture {
protected:
    void SetUp() override { CreateTable("t", {{1, "one", 1}, {2, "two", 2}}); }
};

} // namespace

// A session ended while a statement's canned result is open: resetting the statement's database closes the result's
// database, a database of the same session, which the session's end must not reach again (a fault of freed memory).
TEST_F(OSPRAXSQLLocalTest, EndingASessionWithAResultOpenFreesEachDatabaseOnce)
{
    TOSPRAXSessionManager* session = Engine->Manager.StartSession();
    // Results in a folder of their own, as on a server: a database of their own.
    std::filesystem::create_directory(Dir.File("private"));
    // Set before any statement is prepared. With results in another folder than the tables, the
    // result cursor belongs to a second database of this session, which is the situation under
    // test.
    session->SetPrivateDirectory(Dir.File("private"));
    TOSPRAXDatabaseManager* database = session->OpenDatabase("other", Dir.Path(), false, false, false);
    // One sorted result and one self-join, both canned. They stay open until the session ends, so
    // two statements hold results in the private database at that moment.
    for (const char* sql : {"SELECT Name FROM t ORDER BY Name", "SELECT a.ID, b.Name FROM t a, t b"}) {
        // The database owns its statements.
        auto* statement = new TOSPRAXStatementManager(database);
        statement->PrepareStatement(sql);
        TOSPRAXCursor* result = nullptr;
        std::string plan;
        statement->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
        // Guards the setup: if the result were in the statement's own database, closing the
        // session would pass without testing anything.
        ASSERT_NE(result->DatabaseManager(), database);
    }
    // The check is that this call returns without a fault. The session takes its databases with
    // it, and they take the statements, so nothing is deleted here by hand.
    Engine->Manager.CloseSession(session);
}

// What one parse may take comes from the engine's settings; each limit stops the parse with its own message, at the
// token where it was passed, and the statement prepares again afterwards. A literal is one token however long, and
// blanks are none.
TEST_F(OSPRAXSQLLocalTest, AStatementsParseIsBoundedByTheEnginesLimits)
{
    // The limits are small so that short statements can reach them, and each failing case passes
    // one limit first, since its message names that limit.
    TOSPRAXParseLimits limits;
    limits.MaxTokens = 40;
    limits.MaxNodes = 12;
    limits.MaxListItems = 3;
    // Set on the engine that the fixture's database already runs on, so the limits apply to later
    // parses without opening anything again.
    Engine->Manager.SetParseLimits(limits);
    struct TCase {
        std::string SQL;
        const char* Message; // nullptr: prepares
    };
    // A megabyte of text. It would break any limit counted in characters, yet it is one token and
    // one node.
    const std::string literal(1 << 20, 'x');
    // Three list items are allowed and the fourth fails, so the limit itself is still valid. Seven
    // operands and six additions make 13 nodes, one more than 12. Twenty opening and twenty
    // closing brackets around ID are 41 tokens before the other words are counted. In the COALESCE
    // case the lists of columns and values are short enough; the four arguments of the function
    // are what is too long.
    const TCase cases[] = {
        {"SELECT ID FROM t WHERE ID IN (1, 2, 3)", nullptr},
        {"SELECT ID FROM t WHERE ID IN (1, 2, 3, 4)", "Too many items in a list (more than 3) in "},
        {"SELECT ID, Name, Kind, ID FROM t", "Too many items in a list (more than 3) in "},
        {"SELECT ID FROM t ORDER BY ID, Name, Kind, ID", "Too many items in a list (more than 3) in "},
        {"INSERT INTO t (ID, Name) VALUES (1, COALESCE(NULL, NULL, NULL, 'x'))",
         "Too many items in a list (more than 3) in "},
        {"SELECT ID + 1 + 1 + 1 + 1 + 1 + 1 FROM t", "Too many expression nodes (more than 12) in "},
        {"SELECT " + std::string(20, '(') + "ID" + std::string(20, ')') + " FROM t",
         "Too many tokens (more than 40) in "},
        {"SELECT ID FROM t WHERE Name = '" + literal + "'", nullptr},
        {"SELECT ID" + std::string(1 << 20, ' ') + "FROM t", nullptr},
    };
    // One manager serves the whole list, so a statement that prepares after a failed one also
    // shows that the failure left nothing behind that blocks it.
    auto statement = std::make_unique<TOSPRAXStatementManager>(Database);
    for (const TCase& c : cases) {
        // Cut to 80 characters, as two of the statements are over a megabyte long and would flood
        // a failure report.
        SCOPED_TRACE(c.SQL.substr(0, 80));
        const TParseFailure failure = CatchEngineError([&] { statement->PrepareStatement(c.SQL); });
        if (c.Message == nullptr) {
            EXPECT_FALSE(failure.Failed) << failure.Message;
            continue;
        }
        EXPECT_EQ(failure.Code, OSPRAX_SQLPARSE);
        // The part after "in " depends on where the parse stopped, so the text is compared from
        // its start only.
        EXPECT_TRUE(failure.Message.starts_with(c.Message)) << failure.Message;
        // The position is that of the token that went over the limit, which in these statements is
        // never the first one.
        EXPECT_GT(failure.Column, 1);
        // Nothing of the failed parse is kept.
        EXPECT_TRUE(statement->QueryManager()->FResultFields.empty());
    }
    // A filter is parsed under the same limits.
    auto* cursor = new TOSPRAXCursor(Database);
    cursor->SetTableName("t");
    cursor->OpenCursor(false);
    // Here the message is compared as a whole: a filter is no statement, and the text ends by
    // naming the filter expression as the place.
    EXPECT_EQ(CatchEngineError([&] {
                  cursor->AddFilter("ID IN (1, 2, 3, 4)", nullptr, false, nullptr, false, false, false, false);
              }).Message,
              "Too many items in a list (more than 3) in filter expression");
    cursor->CloseCursor();
    delete cursor;
}
