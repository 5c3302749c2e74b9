// Query validation against the test catalog: select column names and types, "*" expansion, grouping rules, hidden
// select columns, split aggregates, WHERE and ON placement, joins, set operations, subqueries and name binding.
#include <gtest/gtest.h>

#include <vector>

#include "hlv/sql/hlvparser.h"
#include "hlv/sql/hlvtypes.h"
#include "hlvvalidatetest.h"

namespace hlv {

using namespace validatetest;
using parsetest::Shape;

namespace {

const THLVExprToken* FromTable(const TCompiled& ACompiled, int32_t AIndex)
{
    return ACompiled.Root()->Argument(HLV_QUERY_SLOT_FROM)->Argument(AIndex);
}

// The condition list of a FROM table and the WHERE list, as shapes ("_" when absent).
std::string TableConditions(const TCompiled& ACompiled, int32_t AIndex)
{
    return Shape(FromTable(ACompiled, AIndex)->Argument(HLV_TABLE_SLOT_CONDITIONS));
}

std::string Where(const TCompiled& ACompiled) { return Shape(ACompiled.Root()->Argument(HLV_QUERY_SLOT_WHERE)); }

std::string Columns(const TCompiled& ACompiled)
{
    return ACompiled.Result.Failed ? "error: " + ACompiled.Result.Error : SelectColumns(ACompiled.Root());
}

} // namespace

TEST(HLVValidaterQuery, SelectColumnNamesTypesAndExpansion)
{
    struct TCase {
        const char16_t* Text;
        const char* Expected;
    };
    const std::vector<TCase> cases = {
        {u"SELECT SUM(c_int), SUM(c_int), COUNT(*), AVG(c_int + 1) FROM t",
         "SUM of c_int:7/0, SUM of c_int1:7/0, COUNT of ALL:6/0, AVG of Expression:6/0, ~SUM of Expression:7/0, "
         "~COUNT of Expression:6/0"},
        {u"SELECT c_char, c_int + 1, c_small AS __RowID, c_big AS \"__rowid\" FROM t",
         "c_char:1/0, Expression:6/0, __RowID1:5/0, __rowid2:7/0"},
        {u"SELECT MAX(c_int + 1), c_int AS x, c_small AS x FROM t GROUP BY c_int, c_small",
         "MAX of Expression:6/0, x:6/0, x1:5/0"},
        {u"SELECT * FROM u", "id:6/0, name:1/0, t_id:6/0, amount:9/0"},
        {u"SELECT v.*, u.id FROM u, v", "id:6/0, u_id:6/0, qty:5/0, big:7/0, id1:6/0"},
        {u"SELECT d.* FROM (SELECT id, name AS n FROM u) d", "id:6/0, n:1/0"},
        // Unknown text lengths read as 60; longer than 1024 become a CLOB.
        {u"SELECT c_char + c_long, CAST(c_int AS VARCHAR) FROM t", "Expression:3/150, Expression1:1/0"},
        {u"SELECT *", "error: Invalid expression * found, FROM clause required for any column references"},
        {u"SELECT NULL FROM t",
         "error: Invalid expression NULL found, a constant NULL value is not allowed as a SELECT expression"},
        {u"SELECT DISTINCT c_blob FROM t", "error: Invalid expression c_blob found, BLOB expressions not allowed"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Columns(CompileQuery(c.Text)), c.Expected) << parsetest::Narrow(c.Text);
    const TCompiled lengths = CompileQuery(u"SELECT c_char + c_long, CAST(c_int AS VARCHAR) FROM t");
    ASSERT_FALSE(lengths.Result.Failed);
    EXPECT_EQ(lengths.Root()->Argument(HLV_QUERY_SLOT_SELECT)->Argument(1)->Length(), 60);
}

TEST(HLVValidaterQuery, GroupingRulesAndHiddenColumns)
{
    struct TCase {
        const char16_t* Text;
        const char* Expected;
    };
    const std::vector<TCase> cases = {
        {u"SELECT c_int, SUM(c_big) FROM t", "error: Invalid expression c_int found, GROUP BY clause required for any "
                                             "column references"},
        {u"SELECT COUNT(*) FROM t ORDER BY c_int", "error: Invalid expression c_int found, ORDER BY clause not "
                                                   "allowed"},
        {u"SELECT COUNT(*) FROM t GROUP BY c_int ORDER BY c_int", "COUNT of ALL:6/0, ~c_int:6/0"},
        {u"SELECT c_char FROM t ORDER BY c_int DESC, c_char", "c_char:1/0, ~c_int:6/0"},
        {u"SELECT c_int FROM t GROUP BY c_int HAVING SUM(c_big) > 1", "c_int:6/0, ~SUM of c_big:7/0"},
        {u"SELECT c_int FROM t HAVING c_int > 1", "error: Invalid expression c_int > 1 found, GROUP BY clause "
                                                  "required for any column references"},
        // AVG is computed from a SUM and a COUNT, STDDEV from SUM, SUMSQUARE and COUNT, all hidden columns.
        {u"SELECT AVG(c_int) FROM t", "AVG of c_int:6/0, ~SUM of c_int:7/0, ~COUNT of c_int:6/0"},
        {u"SELECT STDDEV(c_dec) FROM t",
         "STDDEV of c_dec:8/0, ~SUM of c_dec:9/0, ~SUM SQUARES of c_dec:8/0, ~COUNT of c_dec:6/0"},
        // An AVG inside an expression is a hidden column of its own, itself computed from a SUM and a COUNT.
        {u"SELECT c_int, AVG(c_big) + 1 FROM t GROUP BY c_int",
         "c_int:6/0, Expression:7/0, ~AVG of c_big:7/0, ~SUM of c_big:7/0, ~COUNT of c_big:6/0"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Columns(CompileQuery(c.Text)), c.Expected) << parsetest::Narrow(c.Text);

    // GROUP BY and ORDER BY items become references to select columns.
    const TCompiled grouped = CompileQuery(u"SELECT c_int, COUNT(*) FROM t GROUP BY c_int ORDER BY 2");
    ASSERT_FALSE(grouped.Result.Failed) << grouped.Result.Error;
    const THLVExprToken* item = grouped.Root()->Argument(HLV_QUERY_SLOT_GROUP_BY)->Argument(0)->Argument(0);
    EXPECT_EQ(item->TokenType, ttSELECTCOLUMNREF);
    EXPECT_EQ(item->SourceToken, grouped.Root()->Argument(HLV_QUERY_SLOT_SELECT)->Argument(0));
    const THLVExprToken* order = grouped.Root()->Argument(HLV_QUERY_SLOT_ORDER_BY)->Argument(0)->Argument(0);
    EXPECT_EQ(order->SourceToken, grouped.Root()->Argument(HLV_QUERY_SLOT_SELECT)->Argument(1));

    // 256 GROUP BY items are accepted, 257 refused.
    for (int count : {256, 257}) {
        String text = u"SELECT c_int FROM t GROUP BY c_int";
        for (int i = 1; i < count; ++i)
            text += u", c_small";
        const TCompiled compiled = CompileQuery(text);
        if (count == 256)
            EXPECT_FALSE(compiled.Result.Failed) << compiled.Result.Error;
        else
            EXPECT_EQ(compiled.Error(), "Invalid expression c_int found, the maximum number of GROUP BY columns (256) "
                                        "exceeded");
    }
}

TEST(HLVValidaterQuery, WhereConditionsPlacedOnTheirTables)
{
    // An AND holding a join predicate is split: the conditions of one table move to that table (a constant on
    // the left is mirrored), the join predicate stays in WHERE; NOT was pushed down first. An AND without join
    // predicate moves whole, to the table of its first column.
    const TCompiled query = CompileQuery(u"SELECT u.id FROM u, v WHERE 5 < u.t_id AND NOT (v.qty = 2 OR v.big > 1) "
                                         u"AND u.id = v.u_id AND (v.big = 3 AND u.id > 2)");
    ASSERT_FALSE(query.Result.Failed) << query.Result.Error;
    EXPECT_EQ(TableConditions(query, 0), "CLAUSE(AND(LT(5, u.t_id), AND(NE(v.qty, 2), LE(v.big, 1))))");
    EXPECT_EQ(TableConditions(query, 1), "CLAUSE(AND(EQ(v.big, 3), GT(u.id, 2)))");
    EXPECT_EQ(Where(query), "CLAUSE(EQ(u.id, v.u_id))");
    const TCompiled split = CompileQuery(u"SELECT u.id FROM u, v WHERE 5 < u.t_id AND u.id = v.u_id AND v.qty = 1");
    ASSERT_FALSE(split.Result.Failed) << split.Result.Error;
    EXPECT_EQ(TableConditions(split, 0), "CLAUSE(GT(u.t_id, 5))");
    EXPECT_EQ(TableConditions(split, 1), "CLAUSE(EQ(v.qty, 1))");
    EXPECT_EQ(Where(split), "CLAUSE(EQ(u.id, v.u_id))");

    // The inner side of a LEFT OUTER JOIN keeps its WHERE conditions; the outer side takes its own.
    const TCompiled inner = CompileQuery(u"SELECT u.id FROM u LEFT OUTER JOIN v ON v.u_id = u.id WHERE v.qty > 1");
    ASSERT_FALSE(inner.Result.Failed) << inner.Result.Error;
    EXPECT_EQ(TableConditions(inner, 1), "CLAUSE");
    EXPECT_EQ(Where(inner), "CLAUSE(GT(v.qty, 1))");
    const TCompiled outer = CompileQuery(u"SELECT u.id FROM u LEFT OUTER JOIN v ON v.u_id = u.id WHERE u.id > 5");
    ASSERT_FALSE(outer.Result.Failed) << outer.Result.Error;
    EXPECT_EQ(TableConditions(outer, 0), "CLAUSE(GT(u.id, 5))");
    EXPECT_EQ(Where(outer), "_");

    // Boolean operands become comparisons with TRUE in conditions only.
    const TCompiled booleans = CompileQuery(u"SELECT c_bool FROM t WHERE c_bool OR NOT c_int");
    ASSERT_FALSE(booleans.Result.Failed) << booleans.Result.Error;
    EXPECT_EQ(TableConditions(booleans, 0), "CLAUSE(OR(EQ(c_bool, TRUE), NE(c_int, TRUE)))");
    EXPECT_EQ(Shape(booleans.Root()->Argument(HLV_QUERY_SLOT_SELECT)->Argument(0)->Argument(0)), "c_bool");
}

TEST(HLVValidaterQuery, JoinsPlacedAndTurnedOver)
{
    // A RIGHT OUTER JOIN becomes a LEFT OUTER JOIN under its target.
    const TCompiled right = CompileQuery(u"SELECT u.id FROM u RIGHT OUTER JOIN v ON v.u_id = u.id");
    ASSERT_FALSE(right.Result.Failed) << right.Result.Error;
    EXPECT_EQ(FromTable(right, 0)->Name, u"v");
    EXPECT_EQ(Shape(FromTable(right, 0)->Argument(HLV_TABLE_SLOT_JOINS)), "CLAUSE(LEFTOUTERJOIN(EQ(u.id, v.u_id)))");
    EXPECT_EQ(FromTable(right, 0)->Argument(HLV_TABLE_SLOT_JOINS)->Argument(0)->TargetToken, FromTable(right, 1));
    EXPECT_EQ(Shape(FromTable(right, 1)->Argument(HLV_TABLE_SLOT_JOINS)), "CLAUSE");

    // ON conditions of inner joins that concern one table move to it; the join predicate stays.
    const TCompiled inner = CompileQuery(u"SELECT u.id FROM u JOIN v ON v.u_id = u.id AND v.qty = 1 AND u.id > 2");
    ASSERT_FALSE(inner.Result.Failed) << inner.Result.Error;
    EXPECT_EQ(Shape(FromTable(inner, 0)->Argument(HLV_TABLE_SLOT_JOINS)), "CLAUSE(INNERJOIN(EQ(v.u_id, u.id)))");
    EXPECT_EQ(TableConditions(inner, 0), "CLAUSE(GT(u.id, 2))");
    EXPECT_EQ(TableConditions(inner, 1), "CLAUSE(EQ(v.qty, 1))");

    // Nothing moves out of an OR.
    const TCompiled either = CompileQuery(u"SELECT u.id FROM u JOIN v ON v.u_id = u.id OR (v.qty = 1 AND u.id = 2)");
    ASSERT_FALSE(either.Result.Failed) << either.Result.Error;
    EXPECT_EQ(Shape(FromTable(either, 0)->Argument(HLV_TABLE_SLOT_JOINS)),
              "CLAUSE(INNERJOIN(OR(EQ(v.u_id, u.id), AND(EQ(v.qty, 1), EQ(u.id, 2)))))");
    EXPECT_EQ(TableConditions(either, 1), "CLAUSE");

    // A join whose condition names a table not joined yet is refused.
    EXPECT_EQ(CompileQuery(u"SELECT u.id FROM u JOIN v ON v.u_id = w.v_id JOIN w ON w.v_id = v.id").Error(),
              "Invalid expression w.v_id = v.id found, this expression refers to a table or column that is not in "
              "scope yet");
    EXPECT_EQ(CompileQuery(u"SELECT id FROM u, v u").Error(),
              "Invalid expression v u found, duplicate table or table correlation name found");
}

TEST(HLVValidaterQuery, NameBindingAndCorrelation)
{
    // A correlation name binds in the first pass; a table name hidden behind one binds only in the second.
    EXPECT_EQ(Columns(CompileQuery(u"SELECT x.id, u.name FROM u x")), "id:6/0, name:1/0");
    EXPECT_EQ(CompileQuery(u"SELECT z.id FROM u").Error(), "Expected column name expression but instead found z.id");
    EXPECT_EQ(CompileQuery(u"SELECT nosuch FROM u").Error(), "Invalid expression nosuch found, the column does not "
                                                             "exist");

    // An unqualified column that only the outer query's table has binds there and correlates the subquery.
    const TCompiled correlated =
        CompileQuery(u"SELECT id FROM u WHERE EXISTS (SELECT c_int FROM t WHERE c_int = t_id)");
    ASSERT_FALSE(correlated.Result.Failed) << correlated.Result.Error;
    const TCompiled uncorrelated = CompileQuery(u"SELECT id FROM u WHERE id IN (SELECT c_int FROM t)");
    ASSERT_FALSE(uncorrelated.Result.Failed) << uncorrelated.Result.Error;
    const auto subquery = [](const TCompiled& ACompiled) {
        const THLVExprToken* token = ACompiled.Root()->Argument(HLV_QUERY_SLOT_WHERE);
        while (token != nullptr && token->TokenType != ttQUERY)
            token = token->TokenType == ttBINARY ? token->LeftToken() : token->Argument(token->NumArguments() - 1);
        return token;
    };
    // A correlated EXISTS stays in WHERE; the uncorrelated IN moves to u's conditions.
    ASSERT_NE(subquery(correlated), nullptr);
    EXPECT_EQ(subquery(correlated)->TokenOperator, toCORRELATED);
    const THLVExprToken* in = FromTable(uncorrelated, 0)->Argument(HLV_TABLE_SLOT_CONDITIONS)->Argument(0);
    ASSERT_EQ(in->TokenOperator, toIN);
    const THLVExprToken* inQuery = in->Argument(1);
    EXPECT_EQ(inQuery->TokenOperator, toUNCORRELATED);
    // An IN subquery is ordered by its columns.
    EXPECT_EQ(Shape(inQuery->Argument(HLV_QUERY_SLOT_ORDER_BY)),
              "CLAUSE(SELECTCOLUMNREF(SELECTCOLUMNREF:c_int, _, _))");

    // A scalar subquery takes its one column's type.
    const TCompiled scalar = CompileQuery(u"SELECT (SELECT MAX(c_dec) FROM t) AS m FROM u");
    EXPECT_EQ(Columns(scalar), "m:9/0");
    EXPECT_EQ(CompileQuery(u"SELECT id FROM u WHERE (id, name) = (SELECT c_int, c_char FROM t)").Error(), "no error");
    EXPECT_EQ(CompileQuery(u"SELECT id FROM u WHERE id = (SELECT c_int, c_char FROM t)").Error(),
              "Expected row value but instead found id");
}

TEST(HLVValidaterQuery, SetOperations)
{
    EXPECT_EQ(Columns(CompileQuery(u"SELECT c_small FROM t UNION SELECT c_big FROM t")), "c_small:7/0");
    EXPECT_EQ(Columns(CompileQuery(u"SELECT c_fixchar FROM t UNION ALL SELECT name FROM u")), "c_fixchar:1/0");
    EXPECT_EQ(CompileQuery(u"SELECT c_blob FROM t UNION SELECT c_blob FROM t").Error(),
              "Invalid expression c_blob found, BLOB expressions not allowed");
    EXPECT_EQ(Columns(CompileQuery(u"SELECT c_blob FROM t UNION ALL SELECT c_blob FROM t")), "c_blob:3/0");
    EXPECT_EQ(CompileQuery(u"SELECT c_int, c_char FROM t UNION SELECT id FROM u").Error(),
              "Invalid expression id found, column counts do not match");
    // The lead query's ORDER BY names its own columns.
    EXPECT_EQ(Columns(CompileQuery(u"SELECT c_int FROM t UNION SELECT id FROM u ORDER BY c_int")), "c_int:6/0");
    EXPECT_EQ(CompileQuery(u"SELECT c_int FROM t ORDER BY 2").Error(),
              "Invalid expression 2 found, the ORDER BY column position is not a select column");
    EXPECT_EQ(CompileQuery(u"SELECT c_date FROM t UNION SELECT id FROM u").Error(),
              "Expected NULL or Date expression but instead found id");
}

} // namespace hlv
