// ISAM SQL execution plans: the statement header and tail, the tables involved, the live and canned result
// sections, the join ordering with and without NOJOINOPTIMIZE, the scan condition and the join execution.
// They check plan texts and this process's query manager, so they run on a local database only; the same kinds of
// statement run through a server (in this process and ospsrvr) for their results in test_ospraxsq_sqlite.cpp and
// test_ospraxsq_prepare.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "osprax/sql/ospraxsq.h"
#include "tests/osprax/ospraxsqlfixture.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

class OSPRAXSQLPlanTest : public OSPRAXSQLFixture {
protected:
    void SetUp() override
    {
        CreateTable("big", {{1, "a", 1}, {2, "b", 2}, {3, "c", 1}, {4, "d", 2}, {5, "e", 3}});
        CreateTable("small", {{1, "x", 1}, {2, "y", 2}});
    }

    // The plan of one execution split into its entries (an entry may hold line breaks of its own).
    std::vector<std::string> PlanOf(const std::string& ASQL, bool AWantLive = false)
    {
        auto statement = Prepared(ASQL, AWantLive);
        TOSPRAXCursor* result = nullptr;
        std::string plan;
        statement->ExecuteStatement(result, 0, nullptr, nullptr, 0, true, plan);
        std::vector<std::string> entries(statement->Plan().begin(), statement->Plan().end());
        std::string joined;
        for (size_t i = 0; i < entries.size(); ++i)
            joined += (i > 0 ? "\r\n" : "") + entries[i];
        EXPECT_EQ(plan, joined);
        return entries;
    }

    // Whether an entry holds the text once the plan's line wrapping is undone.
    static bool Mentions(const std::vector<std::string>& APlan, const std::string& AText)
    {
        for (std::string entry : APlan) {
            for (size_t at; (at = entry.find("\r\n")) != std::string::npos;)
                entry.erase(at, 2);
            if (entry.find(AText) != std::string::npos)
                return true;
        }
        return false;
    }

    static bool Contains(const std::vector<std::string>& APlan, const std::string& AEntry)
    {
        for (const auto& entry : APlan)
            if (entry == AEntry)
                return true;
        return false;
    }
};

TEST_F(OSPRAXSQLPlanTest, LiveSelectHeaderTablesResultAndTail)
{
    const std::vector<std::string> plan = PlanOf("SELECT * FROM big  ", true);
    const std::string equals(80, '=');
    const std::vector<std::string> expected = {
        equals, "SQL statement (Executed with 4.50 Build 5)", equals, "", "SELECT * FROM big", "",
        "Tables Involved", "---------------", "", "big table (big) table opened shared, has 5 rows", "",
        "Result Set Generation", "---------------------", "", "Result set will be live", "",
        "Result set will consist of one or more rows", "",
        "Result set will be ordered by the primary index for the table big", "", equals};
    ASSERT_EQ(plan.size(), expected.size() + 2);
    EXPECT_EQ(std::vector<std::string>(plan.begin(), plan.begin() + std::ptrdiff_t(expected.size())), expected);
    EXPECT_EQ(plan[expected.size()].rfind(">>>>> 5 rows affected in ", 0), 0U) << plan[expected.size()];
    EXPECT_EQ(plan[expected.size()].substr(plan[expected.size()].size() - 8), " seconds");
    EXPECT_EQ(plan.back(), equals);

    // Without a plan request nothing is written.
    auto statement = Prepared("SELECT * FROM big", true);
    TOSPRAXCursor* result = nullptr;
    std::string text;
    statement->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, text);
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(statement->Plan().empty());
}

TEST_F(OSPRAXSQLPlanTest, CannedGroupedOrderedResultAndWrapping)
{
    const std::vector<std::string> plan =
        PlanOf("SELECT Kind, COUNT(*) AS n FROM big GROUP BY Kind HAVING COUNT(*) > 1 ORDER BY n DESC");
    for (const char* entry : {"Result set will be canned", "Result set will consist of one or more grouped rows",
                              "Result set will be grouped by the following column(s) using a temporary index:",
                              "Kind", "The expression:", "COUNT(*) > 1", "n DESC"})
        EXPECT_TRUE(Contains(plan, entry)) << entry;
    EXPECT_TRUE(Contains(plan, "Result set will be ordered by the following column(s) using a case-sensitive \r\n"
                               "temporary index:"));
    EXPECT_TRUE(Contains(plan, "will be applied to each grouped row in the result set after the result set is \r\n"
                               "generated"));
    // Every physical line stays within 80 characters; the statement breaks after a blank.
    EXPECT_TRUE(Contains(plan, "SELECT Kind, COUNT(*) AS n FROM big GROUP BY Kind HAVING COUNT(*) > 1 ORDER BY \r\n"
                               "n DESC"));
    for (const auto& entry : plan) {
        size_t start = 0;
        while (start <= entry.size()) {
            const size_t end = std::min(entry.find("\r\n", start), entry.size());
            EXPECT_LE(end - start, 80U) << entry;
            start = end + 2;
        }
    }

    const std::vector<std::string> single = PlanOf("SELECT COUNT(*) FROM big");
    EXPECT_TRUE(Contains(single, "Result set will consist of one grouped row"));
    EXPECT_FALSE(Contains(single, "Result set will be ordered by the temporary index created for the grouping"));
    const std::vector<std::string> grouped = PlanOf("SELECT Kind FROM big GROUP BY Kind");
    EXPECT_TRUE(Contains(grouped, "Result set will be ordered by the temporary index created for the grouping"));
    const std::vector<std::string> distinct = PlanOf("SELECT DISTINCT Kind FROM big");
    EXPECT_TRUE(Contains(distinct, "Result set will consist of one or more distinct rows"));
    const std::vector<std::string> byIndex = PlanOf("SELECT * FROM big ORDER BY Name", true);
    EXPECT_TRUE(Contains(byIndex, "Result set will be ordered by the secondary index ByName for the table big"));
}

TEST_F(OSPRAXSQLPlanTest, JoinOrderingAndExecution)
{
    const std::string declared = "The driver table is the big table (big)\r\n\r\nThe big table (big) is joined to the "
                                 "small table (small) with the INNER JOIN \r\nexpression:\r\n\r\nbig.Kind = small.ID";
    // Neither side answers big.Kind = small.Kind from an index: the smaller table drives.
    const std::vector<std::string> plan =
        PlanOf("SELECT big.ID, small.Name FROM big INNER JOIN small ON big.Kind = small.Kind");
    EXPECT_TRUE(Contains(plan, "Optimizer will attempt to re-order the joins to a more optimal order"));
    EXPECT_TRUE(Contains(plan, "Optimized Join Ordering"));
    EXPECT_TRUE(Contains(plan, "The driver table is the small table (small)\r\n\r\nThe small table (small) is "
                               "joined to the big table (big) with the INNER JOIN \r\nexpression:\r\n\r\n"
                               "small.Kind = big.Kind"));
    // small.ID is answered from small's primary index: big keeps driving.
    const std::vector<std::string> indexed =
        PlanOf("SELECT big.ID, small.Name FROM big INNER JOIN small ON big.Kind = small.ID");
    EXPECT_TRUE(Contains(indexed, declared));
    EXPECT_FALSE(Contains(indexed, "The driver table is the small table (small)"));
    EXPECT_TRUE(Contains(plan, "Costs ARE NOT being taken into account when executing this join"));

    const std::vector<std::string> kept =
        PlanOf("SELECT big.ID, small.Name FROM big INNER JOIN small ON big.Kind = small.ID NOJOINOPTIMIZE "
               "JOINOPTIMIZECOSTS");
    EXPECT_TRUE(Contains(kept, declared));
    EXPECT_FALSE(Contains(kept, "Optimizer will attempt to re-order the joins to a more optimal order"));
    EXPECT_FALSE(Contains(kept, "Optimized Join Ordering"));
    EXPECT_TRUE(Contains(kept, "The joins have not been attempted to be optimized due to the inclusion of the "
                               "\r\nNOJOINOPTIMIZE clause"));
    EXPECT_TRUE(Contains(kept, "Costs ARE being taken into account when executing this join"));

    // A comparison between the tables that cannot be a join goes to the scan condition.
    const std::vector<std::string> scan =
        PlanOf("SELECT big.ID FROM big, small WHERE big.Kind = small.ID OR big.ID = small.Kind");
    EXPECT_TRUE(Contains(scan, "Scan Expression Execution"));
    EXPECT_TRUE(Contains(scan, "The driver table is the big table (big)\r\n\r\nThe big table (big) is joined to "
                               "the small table (small) with a CARTESIAN JOIN"));
}

} // namespace

namespace {

TEST_F(OSPRAXSQLPlanTest, WhereConditionsBecomeFiltersOrScanConditions)
{
    // Indexed conditions are placed in the first pass, the rest in the second; big.Name has an index, big.Kind none.
    const std::vector<std::string> plan =
        PlanOf("SELECT big.ID, small.Name FROM big INNER JOIN small ON big.Kind = small.Kind "
               "WHERE big.Name = 'b' AND small.Kind + 1 > 1 NOWHEREJOINS");
    const auto position = [&](const std::string& AEntry) {
        return std::find(plan.begin(), plan.end(), AEntry) - plan.begin();
    };
    ASSERT_TRUE(Contains(plan, "WHERE Clause Execution (Optimized Only)"));
    ASSERT_TRUE(Contains(plan, "WHERE Clause Execution (Optimized and Un-Optimized)"));
    EXPECT_FALSE(Contains(plan, "Optimizer will attempt to move any joins in the WHERE clause into the JOIN clause"));
    EXPECT_LT(position("big.Name = 'b'"), position("WHERE Clause Execution (Optimized and Un-Optimized)"));
    EXPECT_GT(position("small.Kind + 1 > 1"), position("WHERE Clause Execution (Optimized and Un-Optimized)"));
    EXPECT_TRUE(Mentions(plan, "is OPTIMIZED, covers 1 rows or index keys, costs 36 bytes, and will be applied to the "
                               "big table (big) before any joins"));

    // A condition on the outer side of a LEFT join waits for the join.
    const std::vector<std::string> outer =
        PlanOf("SELECT big.ID FROM big LEFT OUTER JOIN small ON big.Kind = small.Kind WHERE small.ID = 1");
    EXPECT_TRUE(Mentions(outer, "will be applied to each candidate row in the result set as the result set is "
                                "generated due to the small table (small) being the target of an OUTER join"));

    // Without joins an un-indexed condition is checked on the candidate rows.
    const std::vector<std::string> scanned = PlanOf("SELECT ID FROM big WHERE Kind = 2");
    EXPECT_TRUE(Mentions(scanned, "is UN-OPTIMIZED and will be applied to each candidate row in the big table (big) "
                                  "as the result set is generated"));

    // An IN sub-select builds one filter on the sub-select's result at the first outer row and resets it after.
    const std::vector<std::string> sub = PlanOf("SELECT ID FROM big WHERE Kind IN (SELECT Kind FROM small)");
    EXPECT_EQ(std::count(sub.begin(), sub.end(), "Sub-Query Execution"), 1);
    // The sub-select's canned result is keyed on its column, so the filter is answered from that index.
    EXPECT_TRUE(Mentions(sub, "is OPTIMIZED and is estimated to cost "));

    // A live result carries the condition as a filter of its cursor (one filter: the whole AND is on one table).
    auto statement = Prepared("SELECT * FROM big WHERE Kind = 1 AND Name <> 'c'", true);
    TOSPRAXCursor* result = nullptr;
    std::string ignored;
    statement->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, ignored);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->FilterCount(), 1);
    EXPECT_EQ(result->GetRecordCount(), 1);
}

} // namespace

TEST_F(OSPRAXSQLPlanTest, ChangeStatementsAndTheirSections)
{
    const std::string equals(80, '=');
    const std::string dashes(80, '-');
    // INSERT ... VALUES: nothing between header and tail.
    const std::vector<std::string> insert = PlanOf("INSERT INTO small VALUES (3, 'z', 1)");
    const std::vector<std::string> insertHead = {equals, "SQL statement (Executed with 4.50 Build 5)", equals, "",
                                                 "INSERT INTO small VALUES (3, 'z', 1)", "", equals};
    ASSERT_EQ(insert.size(), insertHead.size() + 2);
    EXPECT_EQ(std::vector<std::string>(insert.begin(), insert.begin() + 7), insertHead);
    EXPECT_EQ(insert[7].rfind(">>>>> 1 rows affected in ", 0), 0U) << insert[7];

    // INSERT ... SELECT: the sub-query's own sections, then the tables involved.
    const std::vector<std::string> select = PlanOf("INSERT INTO small SELECT ID + 10, Name, Kind FROM big WHERE Kind = 2");
    const std::vector<std::string> selectHead = {
        equals, "SQL statement (Executed with 4.50 Build 5)", equals, "",
        "INSERT INTO small SELECT ID + 10, Name, Kind FROM big WHERE Kind = 2", "", dashes, "Sub-query", dashes, "",
        "SELECT ID + 10, Name, Kind FROM big WHERE Kind = 2", "", "Tables Involved", "---------------", "",
        "big table (big) table opened shared, has 5 rows", ""};
    ASSERT_GE(select.size(), selectHead.size());
    EXPECT_EQ(std::vector<std::string>(select.begin(), select.begin() + std::ptrdiff_t(selectHead.size())),
              selectHead);
    EXPECT_TRUE(Contains(select, "small table (small) table opened shared, has 3 rows"));
    EXPECT_EQ(select[select.size() - 2].rfind(">>>>> 2 rows affected in ", 0), 0U);

    // UPDATE with a join: tables, WHERE (optimized only), join ordering, WHERE (all), the join filters. A target
    // row is changed once for every joined row: big 1 and 2 meet five rows of small.
    const std::vector<std::string> update =
        PlanOf("UPDATE big SET Kind = 9 FROM big, small WHERE big.ID = small.Kind AND big.Name <> 'q' NOJOINOPTIMIZE");
    const auto at = [&](const std::string& AEntry) {
        return std::find(update.begin(), update.end(), AEntry) - update.begin();
    };
    EXPECT_LT(at("Tables Involved"), at("WHERE Clause Execution (Optimized Only)"));
    EXPECT_LT(at("WHERE Clause Execution (Optimized Only)"), at("Join Ordering"));
    EXPECT_LT(at("Join Ordering"), at("WHERE Clause Execution (Optimized and Un-Optimized)"));
    EXPECT_LT(at("WHERE Clause Execution (Optimized and Un-Optimized)"), std::ptrdiff_t(update.size()));
    EXPECT_TRUE(Mentions(update, "The joins have not been attempted to be optimized due to the inclusion of the "
                                 "NOJOINOPTIMIZE clause"));
    EXPECT_FALSE(Contains(update, "Join Execution"));
    EXPECT_TRUE(Mentions(update, "big.Name <> 'q'"));
    EXPECT_EQ(update[update.size() - 2].rfind(">>>>> 5 rows affected in ", 0), 0U) << update[update.size() - 2];

    // DELETE without conditions: the tables alone.
    const std::vector<std::string> remove = PlanOf("DELETE FROM small");
    EXPECT_TRUE(Contains(remove, "small table (small) table opened shared, has 5 rows"));
    EXPECT_FALSE(Mentions(remove, "WHERE Clause"));
    EXPECT_EQ(remove[remove.size() - 2].rfind(">>>>> 5 rows affected in ", 0), 0U);
}

TEST_F(OSPRAXSQLPlanTest, AnEncryptedTablesPasswordIsMaskedInThePlan)
{
    const std::vector<std::string> plan = PlanOf("CREATE TABLE secret (a INTEGER, ENCRYPTED WITH 'hush')");
    EXPECT_FALSE(Mentions(plan, "hush"));
    EXPECT_TRUE(Contains(plan, "CREATE TABLE secret (a INTEGER, ENCRYPTED WITH '****')"));
    EXPECT_EQ(plan[plan.size() - 2].rfind(">>>>> 0 rows affected in ", 0), 0U);
    // The table is encrypted: with the password known to the session it takes rows.
    Engine->Session->AddPassword("hush");
    auto insert = Prepared("INSERT INTO secret VALUES (1)");
    TOSPRAXCursor* result = nullptr;
    std::string none;
    insert->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, none);
    EXPECT_EQ(insert->RowsAffected(), 1);
}
