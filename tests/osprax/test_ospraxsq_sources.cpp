// ISAM SQL source tables and joins over real tables: table names as paths and as database-qualified names (and the
// refusals), opening the tables, nested loops with inner and left outer joins, star expansion, ORDER BY on an existing
// index, the source sets, the reduction of join conditions, the join filter with its parameter constant, and the
// plan lines.
// They build and read this process's query manager step by step, so they run on a local database only; statements
// run through a server for their results in test_ospraxsq_sqlite.cpp and test_ospraxsq_prepare.cpp.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/sql/ospraxsq.h"
#include "tests/osprax/ospraxcursorfixture.h"
#include "tests/osprax/ospraxdbtesthelpers.h"
#include "tests/osprax/ospraxexprtesthelpers.h"
#include "tests/osprax/ospraxtablefixture.h"
#include "tests/osprax/ospraxtesthelpers.h"
#include "tests/osprax/ospraxsqlfixture.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

// Drives the SQL source tables one stage at a time: a test parses a statement, opens its tables
// and hangs the joins, then changes or inspects the query manager's public fields before walking
// the rows. Tables come from the fixture's CreateTable with rows given as {ID, Name, Kind}, so a
// test can work out its expected pairs by hand. The query manager, source tables and joins are
// reached through raw pointers and references taken from the parsed statement, so the statement
// has to stay in scope as long as they are used.
class OSPRAXSQLSourcesTest : public OSPRAXSQLFixture {
protected:
    // Parsed only: the tests build what preparation would, step by step.
    std::unique_ptr<TOSPRAXStatementManager> Parse(const std::string& ASQL)
    {
        auto statement = std::unique_ptr<TOSPRAXStatementManager>(new TOSPRAXStatementManager(Database));
        statement->ParseStatement(ASQL);
        return statement;
    }

    // What preparation does for the joins: open every table, verify the join conditions and hang each join on the
    // first table.
    static void OpenAndJoin(TOSPRAXQueryManager& AQuery)
    {
        // All tables are opened before the first condition is verified, because a condition may
        // name a column of any of them.
        for (auto& table : AQuery.FSourceTables)
            table->Open(false);
        TOSPRAXSourceTable* master = AQuery.MasterSourceTable();
        for (auto& join : AQuery.FJoinExpressions) {
            AQuery.VerifyQueryExpression(join->FJoinTokens.get(), false, true);
            // release() hands the condition over and leaves FJoinTokens empty, so this may run
            // only once per query. Every join is hung on the first table whatever tables its
            // condition names, which suits the one- and two-table statements here; larger trees go
            // through BuildJoinTree.
            master->AddJoin(join->FJoinType, join->FJoinTokens.release(), join->FTargetTable);
        }
    }

    // The combined rows as "a.ID/b.ID" pairs (-1 for a missing row).
    static std::vector<std::string> Rows(TOSPRAXQueryManager& AQuery)
    {
        // The second table is taken by position, so the query needs at least two source tables,
        // still in the order in which they were parsed.
        std::vector<std::string> rows;
        TOSPRAXSourceTable* master = AQuery.MasterSourceTable();
        TOSPRAXSourceTable* other = AQuery.FSourceTables[1].get();
        // Moving the first table also moves the joined one: one step of this loop is one combined
        // row, so an outer row with two matches comes round twice.
        for (bool ok = master->FirstRecordRead(jtNone); ok && !master->FEndOfTable; ok = master->NextRecordRead()) {
            // When a left outer join finds no match, the joined table is left at its end while the
            // outer row stays current. Its ID must not be read then, so -1 stands in, as in
            // "1/-1".
            const int32_t right = other->FEndOfTable ? -1 : Column(other, "ID");
            rows.push_back(std::to_string(Column(master, "ID")) + "/" + std::to_string(right));
        }
        return rows;
    }
};

} // namespace

TEST_F(OSPRAXSQLSourcesTest, PathAndDatabaseQualifiedNames)
{
    CreateTable("people", {{1, "Ann", 1}});
    const std::string directory = Dir.Path();
    // Three spellings of one table: a quoted path with its extension, a name qualified with the
    // database, and a bare name. All three must come out as FTableName "people", with the
    // extension gone.
    auto statement = Parse("SELECT * FROM \"" + directory + "/people.dat\" p, db\\people q, people");
    const TOSPRAXQueryManager& q = *statement->QueryManager();
    const std::string expected = RemoveTrailingBackslashes(Database->Directory());
    for (const auto& table : q.FSourceTables) {
        EXPECT_EQ(table->FTableName, "people");
        // The directory may come back with or without a trailing backslash and in another letter
        // case, so both sides are trimmed and compared without regard to case.
        EXPECT_EQ(CompareTextNoCase(RemoveTrailingBackslashes(table->FDatabaseName), expected), 0)
            << table->FDatabaseName;
    }
    // A table written without an alias takes its own name as the alias, which is what column
    // qualifiers are matched against.
    EXPECT_EQ(q.FSourceTables[2]->FAliasName, "people");
    // Another directory, a parent step, or an unknown database name is an engine error.
    for (const std::string& sql : std::vector<std::string>{"SELECT * FROM \"/tmp/people\"", "SELECT * FROM \"" + directory + "/../x/people\"",
                                  "SELECT * FROM other\\people"}) {
        SCOPED_TRACE(sql);
        // The refusal comes from parsing alone; no table has been opened at this point. The middle
        // name starts with the database's own directory, so a comparison of the beginning of the
        // path would not be enough to refuse it.
        EXPECT_EQ(CatchEngineError([&] { Parse(sql); }).Code, OSPRAX_OSEACCES);
    }
    // Opening reads the table from that directory.
    auto opened = Parse("SELECT * FROM \"" + directory + "/people\"");
    TOSPRAXSourceTable* table = opened->QueryManager()->MasterSourceTable();
    // Open also places the table on its first record: the ID is read below without any call to
    // FirstRecordRead.
    table->Open(false);
    EXPECT_FALSE(table->FEndOfTable);
    EXPECT_EQ(Column(table, "ID"), 1);
}

TEST_F(OSPRAXSQLSourcesTest, NestedLoopsWithInnerAndLeftJoins)
{
    // Only IDs 2 and 3 are in both tables, and 3 is in b twice. The inner join therefore gives
    // 2/2, 3/3, 3/3, and the left join adds 1/-1 in front, in a's order.
    CreateTable("a", {{1, "one", 1}, {2, "two", 2}, {3, "three", 1}});
    CreateTable("b", {{2, "x", 1}, {3, "y", 1}, {3, "z", 2}});
    CreateTable("empty", {});
    {
        auto statement = Parse("SELECT * FROM a JOIN b ON a.ID = b.ID");
        TOSPRAXQueryManager& q = *statement->QueryManager();
        OpenAndJoin(q);
        // The filters go in after the joins are hung and before the first read, since they narrow
        // the joined table for each row of the outer one.
        q.MasterSourceTable()->BuildJoinFilters();
        EXPECT_EQ(Rows(q), (std::vector<std::string>{"2/2", "3/3", "3/3"}));
    }
    {
        auto statement = Parse("SELECT * FROM a LEFT JOIN b ON a.ID = b.ID");
        TOSPRAXQueryManager& q = *statement->QueryManager();
        OpenAndJoin(q);
        q.MasterSourceTable()->BuildJoinFilters();
        EXPECT_EQ(Rows(q), (std::vector<std::string>{"1/-1", "2/2", "3/3", "3/3"}));
    }
    {
        // A left outer join to an empty table keeps every outer row.
        auto statement = Parse("SELECT * FROM a LEFT JOIN empty e ON a.ID = e.ID");
        TOSPRAXQueryManager& q = *statement->QueryManager();
        OpenAndJoin(q);
        q.MasterSourceTable()->BuildJoinFilters();
        EXPECT_EQ(Rows(q), (std::vector<std::string>{"1/-1", "2/-1", "3/-1"}));
        // An inner join to it has no rows, and an empty source table answers no row at once.
        EXPECT_FALSE(q.FSourceTables[1]->FirstRecordRead(jtNone));
    }
    {
        // Deleted records and records failing the scan condition are never current.
        auto statement = Parse("SELECT * FROM a");
        TOSPRAXQueryManager& q = *statement->QueryManager();
        OpenAndJoin(q);
        TOSPRAXSourceTable* table = q.MasterSourceTable();
        // The call is qualified because the fixture's own Parse, which takes a whole statement,
        // hides the expression parser of the same name. The token is released from its smart
        // pointer since AddJoinScanTokens is given the bare pointer.
        TOSPRAXExprToken* scan = ospraxtest::Parse("a.Kind = 1", pmAllowExtPredicates | pmAllowTableQualifier).release();
        q.VerifyQueryExpression(scan, false, true);
        table->AddJoinScanTokens(scan);
        std::vector<int32_t> ids;
        for (bool ok = table->FirstRecordRead(jtNone); ok; ok = table->NextRecordRead())
            ids.push_back(Column(table, "ID"));
        EXPECT_EQ(ids, (std::vector<int32_t>{1, 3}));
        // The scan condition holds when walking backwards too: from ID 3 one step back lands on 1,
        // passing over ID 2 with its Kind of 2. The next step finds nothing earlier and sets
        // FBeginOfTable.
        table->LastRecord();
        EXPECT_EQ(Column(table, "ID"), 3);
        table->PriorRecord();
        EXPECT_EQ(Column(table, "ID"), 1);
        table->PriorRecord();
        EXPECT_TRUE(table->FBeginOfTable);
    }
}

TEST_F(OSPRAXSQLSourcesTest, StarExpansionAndOrderByOnAnExistingIndex)
{
    // No rows are needed, as star expansion and the choice of an index depend only on the table's
    // fields and indexes.
    CreateTable("t", {});
    auto statement = Parse("SELECT * FROM t ORDER BY 1");
    TOSPRAXQueryManager& q = *statement->QueryManager();
    OpenAndJoin(q);
    // "*" becomes the visible columns, the hidden one left out.
    q.FResultFields.clear();
    int32_t position = 0;
    // The position is read and written back: it starts at 0 and each added column raises it, so it
    // ends at 3 and the second column gets result number 2. Result numbers count from 1.
    q.ExpandStar(q.MasterSourceTable(), position, 1, 8);
    ASSERT_EQ(q.FResultFields.size(), 3u);
    EXPECT_EQ(position, 3);
    EXPECT_EQ(q.FResultFields[1]->FFieldName, "Name");
    EXPECT_EQ(q.FResultFields[1]->FResultName, "Name");
    EXPECT_EQ(q.FResultFields[1]->FResultNum, 2);
    EXPECT_EQ(q.FResultFields[1]->FExpressionTokens->FieldNumber, 2);
    EXPECT_EQ(q.FResultFields[2]->FFieldName, "Kind");

    struct TCase {
        std::vector<std::pair<uint16_t, bool>> Items; // result position, descending
        bool Uses;
        uint8_t Position;
    };
    const TCase cases[] = {
        {{{1, false}}, true, 0},               // ID: the primary index (ID, Name), partial match
        {{{1, false}, {2, false}}, true, 0},   // the whole primary index
        {{{2, false}}, true, 1},               // Name: ByName
        {{{2, true}}, false, 0},               // Name DESC: no descending index
        {{{3, false}}, false, 0},              // Kind: no index
        {{{2, false}, {1, false}}, false, 0},  // Name, ID: no index in that order
    };
    for (const TCase& c : cases) {
        // Each case starts from an empty list, as CheckOrderByIndex judges the whole of
        // FOrderByFields and leftovers would count as further sort columns.
        q.FOrderByFields.clear();
        for (const auto& [result, descending] : c.Items) {
            auto item = std::make_unique<TOSPRAXOrderByField>();
            item->FFieldNum = result;
            item->FDescending = descending;
            q.FOrderByFields.push_back(std::move(item));
        }
        q.CheckOrderByIndex();
        EXPECT_EQ(q.FOrderByExistingIndex, c.Uses) << c.Items.size() << " items, first " << c.Items[0].first;
        // The index position is 0 both for the primary index and when no index is used, so it
        // means something only together with FOrderByExistingIndex. ByName answers 1.
        EXPECT_EQ(q.FOrderByIndexPos, c.Position);
    }
    // ORDER BY NOCASE on a string needs a case-insensitive index; a query with UNION never uses one.
    q.FOrderByFields.resize(1);
    // This is again plain Name ascending, which was answered by ByName in the third case, so the
    // only difference left is the case-insensitive flag.
    q.FOrderByFields[0]->FFieldNum = 2;
    q.FOrderByFields[0]->FDescending = false;
    q.FOrderByCaseInsensitive = true;
    q.CheckOrderByIndex();
    EXPECT_FALSE(q.FOrderByExistingIndex);
    // The flag is put back first, so that the merged query added next is the only reason left for
    // refusing the index.
    q.FOrderByCaseInsensitive = false;
    q.FMergeQueries.push_back(std::make_unique<TOSPRAXQueryManager>(statement.get()));
    q.CheckOrderByIndex();
    EXPECT_FALSE(q.FOrderByExistingIndex);
}

// Source sets are alias lists separated by semicolons, compared without regard to case and order.
// If one set holds the other, the larger one is the result and the answer is false. Otherwise the
// answer is true, and the result is the pair for two single tables but empty for anything wider:
// "a" with "b" gives "a;b", while "a;b" with "c" gives "". MergeSources is static, so this test
// needs no database.
TEST(OSPRAXSQLJoins, MergingSourceSets)
{
    struct TCase {
        const char* A;
        const char* B;
        const char* Result;
        bool Mix;
    };
    const TCase cases[] = {
        {"", "", "", false},          {"a", "", "a", false},        {"", "b", "b", false},
        {"a", "A", "a", false},       {"a", "b", "a;b", true},      {"a;b", "B;A", "a;b", false},
        {"a;b", "a;c", "", true},     {"a", "b;a", "b;a", false},   {"a;b;c", "c", "a;b;c", false},
        {"a;b", "c", "", true},
    };
    for (const TCase& c : cases) {
        std::string result;
        // An empty result is ambiguous on its own, as both "" with "" and "a;b" with "c" give it;
        // only the return value tells them apart, so both are checked.
        EXPECT_EQ(TOSPRAXQueryManager::MergeSources(c.A, c.B, result), c.Mix) << c.A << " + " << c.B;
        EXPECT_EQ(result, c.Result) << c.A << " + " << c.B;
    }
}

TEST_F(OSPRAXSQLSourcesTest, ReductionFilterAndPlanLines)
{
    CreateTable("a", {{1, "one", 1}, {2, "two", 2}});
    CreateTable("b", {{2, "x", 1}, {2, "y", 2}});
    struct TCase {
        const char* SQL;
        const char* Stays;  // the join condition left, "" none
        const char* Where;  // moved to WHERE
        const char* Scan;   // the target's scan condition
    };
    // An inner join keeps its column equality and gives up conditions on a single table to WHERE,
    // with "1 = b.Kind" turned round on the way. A left join may not do that, since WHERE would
    // drop the outer rows without a match: its condition stays whole beside an equality, or
    // becomes the target's scan condition when there is none. Conditions that mix both tables
    // without being a plain column equality, such as a sum or an OR, are also scanned.
    const TCase cases[] = {
        {"SELECT * FROM a JOIN b ON a.ID = b.ID AND b.Kind = 1", "a.ID = b.ID", "b.Kind = 1", ""},
        {"SELECT * FROM a LEFT JOIN b ON a.ID = b.ID AND b.Kind = 1", "a.ID = b.ID AND b.Kind = 1", "", ""},
        {"SELECT * FROM a LEFT JOIN b ON b.Kind = 1", "", "", "b.Kind = 1"},
        {"SELECT * FROM a JOIN b ON a.Kind + b.Kind = 3", "", "", "a.Kind + b.Kind = 3"},
        {"SELECT * FROM a JOIN b ON 1 = b.Kind AND a.ID = b.ID", "a.ID = b.ID", "b.Kind = 1", ""},
        {"SELECT * FROM a JOIN b ON a.ID = b.ID AND (b.Kind = 1 OR a.Kind = 2)", "a.ID = b.ID", "",
         "b.Kind = 1 OR a.Kind = 2"},
        {"SELECT * FROM a JOIN b ON b.Kind = 1 AND a.Kind = 2", "", "b.Kind = 1 AND a.Kind = 2", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.SQL);
        auto statement = Parse(c.SQL);
        TOSPRAXQueryManager& q = *statement->QueryManager();
        OpenAndJoin(q);
        TOSPRAXSourceTable* master = q.MasterSourceTable();
        master->ReduceJoins();
        // The join must survive even when its whole condition has moved away, because it still
        // links the two tables. The check has to stop the test, as FJoins[0] is read next.
        ASSERT_EQ(master->FJoins.size(), 1u);
        EXPECT_EQ(ExpressionToStr(master->FJoins[0]->JoinTokens()), c.Stays);
        EXPECT_EQ(ExpressionToStr(q.FWhereExpressionTokens.get()), c.Where);
        EXPECT_EQ(ExpressionToStr(q.FSourceTables[1]->FJoinScanTokens.get()), c.Scan);
    }

    // The join filter on b for a.ID = b.ID reads b.ID = (a.ID), recomputed from a's current row.
    auto statement = Parse("SELECT * FROM a JOIN b ON a.ID = b.ID JOINOPTIMIZECOSTS");
    TOSPRAXQueryManager& q = *statement->QueryManager();
    OpenAndJoin(q);
    TOSPRAXJoin* join = q.MasterSourceTable()->FJoins[0].get();
    // The filter always has the target's column on the left and a constant on the right. That
    // constant points back to a.ID inside the join condition through ParamExpToken, so the
    // condition has to outlive the filter.
    TOSPRAXExprTree filter(join->BuildJoinFilterExpression(join->JoinTokens()));
    ASSERT_NE(filter->RightExpToken, nullptr);
    EXPECT_EQ(filter->LeftExpToken->FieldName, "ID");
    EXPECT_EQ(filter->LeftExpToken->SourceAlias, "b");
    EXPECT_TRUE(filter->RightExpToken->IsParameter);
    EXPECT_EQ(filter->RightExpToken->TokenType, etCONST);
    EXPECT_EQ(filter->RightExpToken->ParamExpToken, join->JoinTokens()->LeftExpToken);
    // The constant already has a value because opening left a on its first row, whose ID is 1.
    EXPECT_EQ(NumericValueToInteger(fdtInteger, filter->RightExpToken->Value()), 1); // a's first row

    // UPPER on both sides makes the filter case-insensitive.
    auto upper = Parse("SELECT * FROM a JOIN b ON UPPER(a.Name) = UPPER(b.Name)");
    OpenAndJoin(*upper->QueryManager());
    TOSPRAXJoin* upperJoin = upper->QueryManager()->MasterSourceTable()->FJoins[0].get();
    TOSPRAXExprTree upperFilter(upperJoin->BuildJoinFilterExpression(upperJoin->JoinTokens()));
    EXPECT_TRUE(upperFilter->CaseInsensitive);

    // Plan lines are collected only from here on, so this has to come before BuildJoinFilter,
    // which writes them.
    statement->SetGeneratePlan(true);
    join->BuildJoinFilter();
    const std::vector<std::string> expected = {
        "The expression:", "", "a.ID = b.ID", "",
        "is OPTIMIZED and is estimated to cost 0 bytes per candidate row", ""};
    EXPECT_EQ(statement->Plan(), expected);
    // The filter was built while a stood on ID 1, which has no match in b. Getting both rows for
    // ID 2 shows that the constant is recomputed when a moves on.
    EXPECT_EQ(Rows(q), (std::vector<std::string>{"2/2", "2/2"}));
}

TEST_F(OSPRAXSQLSourcesTest, StatementsRegisterAndRefuseExecutionWithoutAnExecutor)
{
    CreateTable("a", {{1, "one", 1}});
    // The fixture may already hold statements, so the count is compared with this starting value
    // and not with a fixed number.
    const int32_t before = Database->StatementManagerCount();
    {
        // A statement registers with the database when it is constructed and leaves when it is
        // destroyed. The inner block ends its life before the last count is taken.
        auto statement = Parse("SELECT * FROM a WHERE ID = ?");
        EXPECT_EQ(Database->StatementManagerCount(), before + 1);
        TOSPRAXCursor* result = nullptr;
        // The old text shows that the plan is cleared even when execution is refused; the result
        // pointer likewise stays null.
        std::string plan = "old";
        const TParseFailure failure = CatchEngineError([&] {
            statement->ExecuteStatement(result, 0, nullptr, nullptr, 0, true, plan);
        });
        EXPECT_EQ(failure.Code, OSPRAX_SQLEXEC);
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(plan, "");
    }
    EXPECT_EQ(Database->StatementManagerCount(), before);
}

TEST_F(OSPRAXSQLSourcesTest, LiveResultMapsTheFirstTablesFields)
{
    CreateTable("t", {{1, "one", 1}});
    auto statement = Parse("SELECT Name AS Label, ID FROM t");
    TOSPRAXQueryManager& q = *statement->QueryManager();
    OpenAndJoin(q);
    // What preparation binds: the columns' table, field and result numbers.
    for (size_t i = 0; i < q.FResultFields.size(); ++i) {
        TOSPRAXResultField& field = *q.FResultFields[i];
        field.FSourceTable = q.MasterSourceTable();
        // The field is looked up by its table name, "Name", and not by the label it is given in
        // the result. FFieldNum is its number in the table and FResultNum its place in the SELECT
        // list, both counted from 1: Label is result column 1 but table field 2.
        field.FFieldNum = q.MasterSourceTable()->FindField(field.FFieldName);
        field.FResultNum = static_cast<uint16_t>(i + 1);
    }
    // The mapping changes the cursor of the first table itself. Afterwards its field list is the
    // SELECT list, two fields in that order, each keeping its origin in the table.
    q.MapLiveResultFields();
    TOSPRAXCursor* cursor = q.MasterSourceTable()->FCursor;
    ASSERT_EQ(cursor->FieldCount(), 2);
    EXPECT_EQ(cursor->GetFieldDefinition(1)->FieldName, "Label");
    EXPECT_EQ(cursor->GetFieldDefinition(1)->FieldOrigin, "t.Name");
    EXPECT_EQ(cursor->GetFieldDefinition(1)->OriginFieldNum, 2);
    // The expected origin is cut to 100 characters, so the comparison also holds when the test
    // directory has a longer path.
    EXPECT_EQ(cursor->GetFieldDefinition(1)->FieldDatabaseOrigin, Database->Directory().substr(0, 100));
    EXPECT_EQ(cursor->GetFieldDefinition(2)->FieldName, "ID");
}

TEST_F(OSPRAXSQLSourcesTest, ReadsThroughTheCursorNavigation)
{
    CreateTable("a", {{1, "one", 1}, {2, "two", 2}, {3, "three", 1}});
    // A second cursor on the same table, separate from the one the query opens. It is created with
    // new, so the test closes and deletes it at the end.
    auto* writer = new TOSPRAXCursor(Database);
    writer->SetTableName("a");
    writer->OpenCursor();
    DeleteRecord(writer, 2);
    auto statement = Parse("SELECT * FROM a");
    TOSPRAXQueryManager& q = *statement->QueryManager();
    OpenAndJoin(q);
    TOSPRAXSourceTable* table = q.MasterSourceTable();
    // Each call starts again with FirstRecordRead, so a second call shows what the open table sees
    // by then and not a remembered list.
    auto ids = [&] {
        std::vector<int32_t> result;
        for (bool ok = table->FirstRecordRead(jtNone); ok; ok = table->NextRecordRead())
            result.push_back(Column(table, "ID"));
        return result;
    };
    // The deleted record is never current; a record another cursor appends while the table is open is seen by the
    // next walk, in physical order (it takes the deleted record's free slot).
    EXPECT_EQ(ids(), (std::vector<int32_t>{1, 3}));
    std::vector<uint8_t> record = NewRecord(writer);
    SetInteger(writer, record, "ID", 4);
    SetString(writer, record, "Name", "four");
    AppendRecord(writer, record);
    EXPECT_EQ(ids(), (std::vector<int32_t>{1, 4, 3}));
    table->LastRecord();
    EXPECT_EQ(Column(table, "ID"), 3);
    table->PriorRecord();
    // RefreshRecord reads the current record again without moving: the table stays on ID 4,
    // reached by one step back from 3.
    table->RefreshRecord();
    EXPECT_EQ(Column(table, "ID"), 4);
    writer->CloseCursor();
    delete writer;
}

TEST_F(OSPRAXSQLSourcesTest, CursorEventsReachTheStatement)
{
    CreateTable("a", {{1, "one", 1}});
    auto statement = Parse("SELECT * FROM a");
    TOSPRAXQueryManager& q = *statement->QueryManager();
    OpenAndJoin(q);
    TOSPRAXCursor* cursor = q.MasterSourceTable()->FCursor;
    q.InstallCursorEvents(cursor);
    // Unassigned events are nothing; events set after the installation still arrive.
    cursor->OnProgress()(10);
    std::vector<std::string> seen;
    statement->FOnProgress = [&](uint16_t APercent) { seen.push_back("progress " + std::to_string(APercent)); };
    statement->FOnSteppedProgress = [&](const std::string& AStep, uint16_t APercent) {
        seen.push_back(AStep + " " + std::to_string(APercent));
    };
    statement->FOnLog = [&](const std::string& AMessage) { seen.push_back("log " + AMessage); };
    statement->FOnDataLost = [&](uint8_t ACause, const std::string& AInfo, bool& AContinue, bool& AStopAsking) {
        seen.push_back("lost " + std::to_string(ACause) + " " + AInfo);
        AContinue = false;
        AStopAsking = true;
    };
    statement->FOnAbortProgress = [&](uint16_t APercent, bool& AAbort) { AAbort = APercent >= 50; };
    cursor->OnProgress()(40);
    cursor->OnSteppedProgress()("a (data)", 100);
    cursor->OnLog()("checked");
    // Both flags start opposite to what the handler sets, so their change shows that they are
    // passed by reference all the way and not as copies.
    bool proceed = true;
    bool stop = false;
    cursor->OnDataLost()(3, "field X", proceed, stop);
    EXPECT_FALSE(proceed);
    EXPECT_TRUE(stop);
    bool abort = false;
    // The abort question is asked through the query manager and not the cursor. At 60 percent the
    // handler's limit of 50 is passed, so it answers true; it adds nothing to the list.
    q.DoAbortProgress(60, abort);
    EXPECT_TRUE(abort);
    EXPECT_EQ(seen, (std::vector<std::string>{"progress 40", "a (data) 100", "log checked", "lost 3 field X"}));
}

namespace {

// Builds the join tree as preparation does for a canned result: cartesian links, the JOIN clauses, RIGHT OUTER joins
// turned round, WHERE comparisons between tables made joins, sorted and numbered, the targets checked.
void BuildJoinTree(TOSPRAXQueryManager& AQuery)
{
    for (auto& table : AQuery.FSourceTables)
        table->Open(false);
    // Join orders are numbered here for the order as written, and once more after sorting, because
    // sorting changes the places of the tables.
    AQuery.NumberJoinOrders();
    AQuery.AddCartesianJoins();
    AQuery.AddJoinClauses(true);
    AQuery.ConvertRightOuterJoins();
    if (AQuery.FHasWhereExpression) {
        // WHERE is treated after the right outer joins have been turned round, so its comparisons
        // meet the final direction of each join. With NOWHEREJOINS, passed on as FNoWhereJoins,
        // the comparison stays a scan condition.
        AQuery.VerifyJoinExpression(AQuery.FWhereExpressionTokens.get(), true, true);
        AQuery.MoveWhereJoins(AQuery.FNoWhereJoins);
    }
    AQuery.SortSourceTables();
    AQuery.NumberJoinOrders();
    AQuery.CheckJoinTargets();
}

const char* JoinTypeName(TOSPRAXJoinType AType)
{
    // The join type is used directly as the index, so this list has to follow the order of
    // TOSPRAXJoinType. A new type needs its name added at the same place.
    static const char* const Names[] = {"none", "inner", "left", "right", "full"};
    return Names[AType];
}

// The tables in join order, each with its joins: "a>b inner(a.ID = b.ID)".
std::string JoinTree(const TOSPRAXQueryManager& AQuery)
{
    // Each table is listed once in join order, whether or not it has joins of its own, so a target
    // shows up twice: "a>b none, b" is a linked to b, then b alone.
    std::string text;
    for (const auto& table : AQuery.FSourceTables) {
        if (!text.empty())
            text += ", ";
        text += table->FAliasName;
        for (const auto& join : table->FJoins) {
            text += ">" + join->FTargetTable->FAliasName + " " + JoinTypeName(join->FJoinType);
            // A cartesian link has no condition and is printed without parentheses.
            if (join->JoinTokens() != nullptr)
                text += "(" + ExpressionToStr(join->JoinTokens()) + ")";
        }
    }
    return text;
}

// A record source that answers another level for join filters (what an index on the join column gives).
class TLevelRecords : public TOSPRAXSourceRecords {
public:
    // The inner source is only borrowed: it is not deleted here, and it must outlive this object
    // because nearly every call is passed on to it.
    TLevelRecords(TOSPRAXSourceRecords* AInner, TOSPRAXOptimizeLevel ALevel) : FInner(AInner), FLevel(ALevel) {}
    uint16_t RecordSize() const override { return FInner->RecordSize(); }
    void SetToBegin() override { FInner->SetToBegin(); }
    void SetToEnd() override { FInner->SetToEnd(); }
    bool GetNextRecord(uint8_t* ABuffer) override { return FInner->GetNextRecord(ABuffer); }
    bool GetPriorRecord(uint8_t* ABuffer) override { return FInner->GetPriorRecord(ABuffer); }
    bool GetCurrentRecord(uint8_t* ABuffer) override { return FInner->GetCurrentRecord(ABuffer); }
    uint16_t FindField(const std::string& AName) const override { return FInner->FindField(AName); }
    uint16_t FieldCount() const override { return FInner->FieldCount(); }
    const TOSPRAXFieldDefinition* FieldDefinition(uint16_t ANum) const override { return FInner->FieldDefinition(ANum); }
    void GetColumnValue(const uint8_t* ARecord, TOSPRAXExprToken* AToken) override
    {
        FInner->GetColumnValue(ARecord, AToken);
    }
    int32_t AddExpressionFilter(TOSPRAXExprToken* AExpression, bool ACosts) override
    {
        return FInner->AddExpressionFilter(AExpression, ACosts);
    }
    void ResetFilter(int32_t AHandle, bool AForce) override { FInner->ResetFilter(AHandle, AForce); }
    void DropFilter(int32_t AHandle) override { FInner->DropFilter(AHandle); }
    // The expression is ignored and the fixed level answered, so a test can make one table look
    // indexed and the other not while the rows still come from the real table.
    TOSPRAXOptimizeLevel GetExpressionOptimizeLevel(TOSPRAXExprToken*) override { return FLevel; }
    int32_t RecordCount() override { return FInner->RecordCount(); }

private:
    TOSPRAXSourceRecords* FInner;
    TOSPRAXOptimizeLevel FLevel;
};

} // namespace

TEST_F(OSPRAXSQLSourcesTest, WhereComparisonsBecomeJoinsOrScanConditions)
{
    CreateTable("a", {{1, "one", 1}});
    CreateTable("b", {{1, "x", 1}});
    CreateTable("c", {{1, "y", 1}});
    struct TCase {
        const char* SQL;
        const char* Tree;
        const char* Where;
        const char* Scan;
    };
    // An equality between columns of two tables becomes a join, written with the driving table on
    // the left, so "b.ID = a.ID" comes out as "a.ID = b.ID". Conditions on one table stay in
    // WHERE. What needs several tables but is no such equality goes to the scan condition, and so
    // does a comparison beside a LEFT JOIN of the same tables: inside the join it would keep
    // unmatched outer rows that WHERE has to drop.
    const TCase cases[] = {
        {"SELECT * FROM a, b WHERE a.ID = b.ID", "a>b inner(a.ID = b.ID), b", "", ""},
        {"SELECT * FROM a, b WHERE a.ID = b.ID NOWHEREJOINS", "a>b none, b", "", "a.ID = b.ID"},
        {"SELECT * FROM a, b WHERE b.ID = a.ID AND a.Kind = 1", "a>b inner(a.ID = b.ID), b", "a.Kind = 1", ""},
        {"SELECT * FROM a, b WHERE a.ID = b.ID OR a.Kind = 1", "a>b none, b", "", "a.ID = b.ID OR a.Kind = 1"},
        {"SELECT * FROM a, b WHERE a.ID = b.ID + 1", "a>b none, b", "", "a.ID = b.ID + 1"},
        {"SELECT * FROM a, b WHERE 1 = a.Kind AND NOT (b.Kind = 2)", "a>b none, b", "a.Kind = 1 AND NOT b.Kind = 2",
         ""},
        {"SELECT * FROM a, b WHERE a.Kind + b.Kind = 2", "a>b none, b", "", "a.Kind + b.Kind = 2"},
        // A join between the second and third table; the first stays linked to the second.
        {"SELECT * FROM a, b, c WHERE c.ID = b.ID", "a>b none, b>c inner(b.ID = c.ID), c", "", ""},
        {"SELECT * FROM a JOIN b ON a.ID = b.ID, c WHERE c.Kind = a.Kind",
         "a>b inner(a.ID = b.ID)>c inner(a.Kind = c.Kind), b, c", "", ""},
        // The JOIN clause's source side is the table on the left once turned round.
        {"SELECT * FROM a JOIN b ON b.ID = a.ID AND b.Kind = 1", "a>b inner(a.ID = b.ID AND b.Kind = 1), b", "", ""},
        {"SELECT * FROM a LEFT JOIN b ON a.ID = b.ID WHERE a.Kind = b.Kind", "a>b left(a.ID = b.ID), b", "",
         "a.Kind = b.Kind"},
        // RIGHT OUTER joins are turned into LEFT OUTER joins from the other table, which then drives.
        {"SELECT * FROM a RIGHT OUTER JOIN b ON a.ID = b.ID", "b>a left(b.ID = a.ID), a", "", ""},
        {"SELECT * FROM a JOIN b ON a.ID = b.ID RIGHT JOIN c ON b.ID = c.ID",
         "c>b left(c.ID = b.ID), b>a inner(b.ID = a.ID), a", "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.SQL);
        auto statement = Parse(c.SQL);
        TOSPRAXQueryManager& q = *statement->QueryManager();
        BuildJoinTree(q);
        EXPECT_EQ(JoinTree(q), c.Tree);
        EXPECT_EQ(ExpressionToStr(q.FWhereExpressionTokens.get()), c.Where);
        // The flag has to follow what is left of WHERE. In the first case the whole condition
        // became a join, so it must be false although the statement had a WHERE.
        EXPECT_EQ(q.FHasWhereExpression, *c.Where != 0);
        EXPECT_EQ(ExpressionToStr(q.FScanExpressionTokens.get()), c.Scan);
    }
}

TEST_F(OSPRAXSQLSourcesTest, JoinTreeErrors)
{
    CreateTable("a", {});
    CreateTable("b", {});
    CreateTable("c", {});
    struct TCase {
        const char* SQL;
        uint8_t Kind;
        const char* Message;
    };
    // In order: a condition that links b to no other table; a condition for b that names c in its
    // place; c reached both from b by its JOIN and from a by WHERE; and a right outer join in a
    // statement that deletes.
    const TCase cases[] = {
        {"SELECT * FROM a JOIN b ON b.Kind = 1", sqSelect, "JOIN clause expression for table b is invalid"},
        {"SELECT * FROM a JOIN b ON a.ID = c.ID JOIN c ON c.ID = b.ID", sqSelect,
         "Table correlation name a in JOIN clause expression is invalid"},
        {"SELECT * FROM a, b LEFT JOIN c ON b.ID = c.ID WHERE a.ID = c.ID", sqSelect,
         "Table correlation name c is the target of multiple join conditions in the WHERE or JOIN clause"},
        {"SELECT * FROM a RIGHT OUTER JOIN b ON a.ID = b.ID", sqDelete,
         "b table cannot be the target of a RIGHT OUTER JOIN"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.SQL);
        auto statement = Parse(c.SQL);
        TOSPRAXQueryManager& q = *statement->QueryManager();
        // The statement is parsed as a SELECT and then given another type, so the check for DELETE
        // can be reached with the same text. It has to be set before the tree is built, where the
        // type is looked at.
        q.FQueryType = c.Kind;
        const TParseFailure failure = CatchEngineError([&] { BuildJoinTree(q); });
        EXPECT_EQ(failure.Code, OSPRAX_SQLPARSE);
        // Only a part of the message is compared, as the engine may put other text around it.
        EXPECT_NE(failure.Message.find(c.Message), std::string::npos) << failure.Message;
    }
}

TEST_F(OSPRAXSQLSourcesTest, JoinOrderPrefersTheSmallerDriver)
{
    // Five rows against two, with IDs 2 and 4 in common. Driving from b means two outer rows
    // instead of five, and the result must be the same either way.
    CreateTable("a", {{1, "one", 1}, {2, "two", 2}, {3, "three", 1}, {4, "four", 2}, {5, "five", 1}});
    CreateTable("b", {{2, "x", 1}, {4, "y", 1}});
    auto combined = [](TOSPRAXQueryManager& AQuery) {
        // Tables are found by alias because OptimizeJoinOrder may have exchanged their places. The
        // pairs are sorted below for the same reason: the row order depends on the driving table.
        TOSPRAXSourceTable* a = AQuery.FindSourceTableByAlias("a");
        TOSPRAXSourceTable* b = AQuery.FindSourceTableByAlias("b");
        std::vector<std::string> rows;
        TOSPRAXSourceTable* master = AQuery.MasterSourceTable();
        for (const auto& table : AQuery.FSourceTables)
            table->BuildJoinFilters();
        for (bool ok = master->FirstRecordRead(jtNone); ok; ok = master->NextRecordRead())
            rows.push_back(std::to_string(Column(a, "ID")) + "/" + std::to_string(Column(b, "ID")));
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    const std::vector<std::string> expected = {"2/2", "4/4"};
    {
        auto statement = Parse("SELECT * FROM a JOIN b ON a.ID = b.ID");
        TOSPRAXQueryManager& q = *statement->QueryManager();
        BuildJoinTree(q);
        q.OptimizeJoinOrder();
        // Changing the driver also turns the condition round, so that the driving table's column
        // is on the left again.
        EXPECT_EQ(JoinTree(q), "b>a inner(b.ID = a.ID), a");
        EXPECT_EQ(combined(q), expected);
    }
    {
        auto statement = Parse("SELECT * FROM a JOIN b ON a.ID = b.ID NOJOINOPTIMIZE");
        TOSPRAXQueryManager& q = *statement->QueryManager();
        BuildJoinTree(q);
        q.OptimizeJoinOrder();
        EXPECT_EQ(JoinTree(q), "a>b inner(a.ID = b.ID), b");
        EXPECT_EQ(combined(q), expected);
        // The join filters go before the records they were placed through.
        for (const auto& table : q.FSourceTables)
            table->ResetJoinFilters();
    }
    {
        // The smaller driver would make the join less optimisable (b answers it from an index, a does not).
        auto statement = Parse("SELECT * FROM a JOIN b ON a.ID = b.ID");
        TOSPRAXQueryManager& q = *statement->QueryManager();
        BuildJoinTree(q);
        // The wrappers are made from the records of tables that BuildJoinTree has already opened.
        // They are declared after the statement and so are destroyed before it, which is why the
        // filters placed through them must be reset before this block ends.
        TLevelRecords aRecords(q.FindSourceTableByAlias("a")->Records(), olNone);
        TLevelRecords bRecords(q.FindSourceTableByAlias("b")->Records(), olFull);
        q.FindSourceTableByAlias("a")->OpenOn(&aRecords);
        q.FindSourceTableByAlias("b")->OpenOn(&bRecords);
        q.OptimizeJoinOrder();
        // With b driving, a would have to answer the join at olNone; with a driving, b answers it
        // at olFull. The better level outweighs b's smaller number of rows.
        EXPECT_EQ(JoinTree(q), "a>b inner(a.ID = b.ID), b");
        EXPECT_EQ(combined(q), expected);
        // The join filters go before the records they were placed through.
        for (const auto& table : q.FSourceTables)
            table->ResetJoinFilters();
    }
    {
        // A LEFT OUTER join keeps its outer table driving.
        auto statement = Parse("SELECT * FROM a LEFT JOIN b ON a.ID = b.ID");
        TOSPRAXQueryManager& q = *statement->QueryManager();
        BuildJoinTree(q);
        q.OptimizeJoinOrder();
        // Although b has fewer rows, exchanging the tables would lose rows 1, 3 and 5 of a, which
        // have no match in b.
        EXPECT_EQ(JoinTree(q), "a>b left(a.ID = b.ID), b");
    }
}

namespace {

// Memo columns: selected into a canned result, filtered in WHERE (through the cursor's filter and the scan),
// counted, and as the value of an expression.
TEST_F(OSPRAXSQLSourcesTest, MemoColumnsAreReadFilteredAndStored)
{
    {
        // The table is built by hand because it needs a memo field, which the {ID, Name, Kind}
        // tables of the other tests lack.
        auto* cursor = new TOSPRAXCursor(Database);
        cursor->SetTableName("notes");
        cursor->SetExclusive(true);
        TOSPRAXFieldDefinitions fields = {MakeField("ID", fdtInteger), MakeField("Body", fdtBlob, 0, fstMemo)};
        for (size_t i = 0; i < fields.size(); ++i)
            fields[i].FieldNum = static_cast<uint16_t>(i + 1);
        TOSPRAXIndexDefinitions indexes{};
        indexes[0].KeyFields[0] = 1;
        cursor->CreateTable({}, false, fields, 0, indexes, true);
        // The second body is 3004 characters long, with a tail that shows whether the end is read
        // back too. The empty third body stands for a memo that is never written.
        const std::vector<std::pair<int32_t, std::string>> rows = {
            {1, "apples and pears"}, {2, std::string(3000, 'x') + "tail"}, {3, ""}, {4, "apricots"}};
        for (const auto& [id, body] : rows) {
            std::vector<uint8_t> record = NewRecord(cursor);
            SetInteger(cursor, record, "ID", id);
            // For an empty body the blob is not opened at all, so the memo stays NULL; the queries
            // below rely on that for ID 3.
            if (!body.empty()) {
                int32_t size = 0;
                // The blob is opened and filled on the record buffer before the record is
                // appended, and the buffer's blobs are freed after each append, so the next row
                // starts without any.
                cursor->OpenBlob(2, record.data(), TOSPRAXBlobBuffer::omReadWrite, false, false, size);
                cursor->PutBlob(2, record.data(), 0, reinterpret_cast<const uint8_t*>(body.data()),
                                int32_t(body.size()), false);
            }
            cursor->AppendRecord(record.data());
            cursor->FreeAllBlobs(true);
        }
        // The cursor holds the table exclusively, so it has to be closed before the queries below
        // can open it.
        cursor->CloseCursor();
        delete cursor;
    }
    const auto bodies = [&](const std::string& ASQL) {
        auto statement = Prepared(ASQL);
        TOSPRAXCursor* result = nullptr;
        std::string plan;
        statement->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
        std::vector<std::string> values;
        std::vector<uint8_t> row(size_t(result->RecordBufferSize()), 0);
        result->SetToBegin();
        // The cursor answers an error code, where 0 means a record was read, unlike the source
        // tables above, whose reads answer true.
        while (result->GetNextRecord(row.data()) == 0) {
            TOSPRAXExprToken value;
            // The second result column is the one collected, so each query passed in must put the
            // memo or its expression second.
            value.FieldNumber = 2;
            result->ReadExpressionColumn(row.data(), &value);
            // NULL is tested first and given as the text "NULL", so that it can be told from an
            // empty string.
            values.push_back(value.IsNull ? "NULL" : std::string(reinterpret_cast<const char*>(value.Value())));
        }
        return values;
    };
    // The NULL memo of ID 3 does not match LIKE, and the long body starts with x, which leaves IDs
    // 1 and 4.
    EXPECT_EQ(bodies("SELECT ID, Body FROM notes WHERE Body LIKE 'ap%' ORDER BY ID"),
              (std::vector<std::string>{"apples and pears", "apricots"}));
    EXPECT_EQ(bodies("SELECT ID, Body FROM notes WHERE ID > 1 ORDER BY ID"),
              (std::vector<std::string>{std::string(3000, 'x') + "tail", "NULL", "apricots"}));
    EXPECT_EQ(bodies("SELECT ID, Body || '!' FROM notes WHERE ID = 1"),
              (std::vector<std::string>{"apples and pears!"}));
    auto count = Prepared("SELECT COUNT(Body) FROM notes");
    TOSPRAXCursor* result = nullptr;
    std::string plan;
    count->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
    std::vector<uint8_t> row(size_t(result->RecordBufferSize()), 0);
    result->SetToBegin();
    ASSERT_EQ(result->GetNextRecord(row.data()), 0);
    // COUNT of a column leaves out NULL, so the four rows give 3. The number is read straight from
    // the record buffer, starting one byte after the field's offset.
    EXPECT_EQ(GetLEInt32(row.data() + result->GetPhysicalFieldDefinition(1)->Offset + 1), 3);
}

} // namespace
