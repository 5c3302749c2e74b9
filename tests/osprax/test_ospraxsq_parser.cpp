// ISAM SQL statements: the SELECT grammar (every clause, join form, set operator and option), its error texts with
// line and column, the error contexts, the statement manager's parameters, and what select items become.
// Parsing is this process's alone (a served statement is parsed on the server): these run locally only.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/sql/ospraxsq.h"
#include "tests/osprax/ospraxexprtesthelpers.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

// A syntax error is not caught here and leaves as an exception. The caller has to keep the
// returned statement for as long as it uses the query manager or the parameter tokens, as these
// are reached through it.
std::unique_ptr<TOSPRAXStatementManager> Prepared(const std::string& ASQL)
{
    auto statement = std::make_unique<TOSPRAXStatementManager>(nullptr);
    statement->PrepareStatement(ASQL);
    return statement;
}

// Returns the error as data, with Failed false when the text parses, so the same helper can also
// check that a statement is accepted. The offsets of 1 make positions count from the first line
// and column of the text itself.
TParseFailure Failure(const std::string& ASQL, int32_t ALineOffset = 1, int32_t AColumnOffset = 1)
{
    return CatchEngineError([&] {
        TOSPRAXStatementManager statement(nullptr);
        statement.PrepareStatement(ASQL, ALineOffset, AColumnOffset);
    });
}

// Renders the tables in list order as "table/alias" with commas between, so one comparison covers
// number, order and names. "FROM t1, t2 b" reads "t1/t1,t2/b".
std::string Aliases(const TOSPRAXQueryManager& AQuery)
{
    std::string text;
    for (const auto& table : AQuery.FSourceTables)
        text += (text.empty() ? "" : ",") + table->FTableName + "/" + table->FAliasName;
    return text;
}

} // namespace

TEST(OSPRAXSQLGrammar, SelectClausesJoinsSetOperatorsAndOptions)
{
    struct TCase {
        const char* SQL;
        // A std::function, so that differently written lambdas fit in one array. They return void,
        // which an ASSERT inside them needs; such a failure leaves the lambda alone, and the loop
        // carries on with the next statement.
        std::function<void(const TOSPRAXQueryManager&)> Check;
    };
    // Two cases near the end mark limits of the grammar. Text behind the semicolon is not read at
    // all, even if it makes no sense, and FULL directly after a table becomes its correlation name
    // when no JOIN follows.
    const TCase cases[] = {
        {"select * from customer", [](const TOSPRAXQueryManager& q) {
             EXPECT_EQ(q.FQueryType, sqSelect);
             EXPECT_TRUE(q.FSelectAllColumns);
             // Without a correlation name the table's own name serves as one, so later look-ups
             // can go by alias in either case.
             EXPECT_EQ(Aliases(q), "customer/customer");
             EXPECT_EQ(q.FStatementText, "select * from customer");
         }},
        {"SELECT c.* FROM customer c;", [](const TOSPRAXQueryManager& q) {
             EXPECT_TRUE(q.FSelectAllColumns);
             EXPECT_EQ(q.FResultFields[0]->FAliasName, "c");
         }},
        {"SELECT ALL DISTINCT a, b AS bee, c cee FROM t AS x EXCLUSIVE", [](const TOSPRAXQueryManager& q) {
             // ALL and DISTINCT may stand together, and DISTINCT then decides.
             EXPECT_TRUE(q.FDistinctResult);
             ASSERT_EQ(q.FResultFields.size(), 3u);
             EXPECT_EQ(q.FResultFields[0]->FResultName, "a");
             // This flag tells a name taken over from the column from one given in the text. For
             // "b AS bee" it is false, and "c cee" shows that AS may be left out.
             EXPECT_TRUE(q.FResultFields[0]->FAutoResultName);
             EXPECT_EQ(q.FResultFields[1]->FResultName, "bee");
             EXPECT_FALSE(q.FResultFields[1]->FAutoResultName);
             EXPECT_EQ(q.FResultFields[2]->FResultName, "cee");
             EXPECT_EQ(Aliases(q), "t/x");
             EXPECT_TRUE(q.FSourceTables[0]->FExclusive);
             EXPECT_FALSE(q.FSelectAllColumns);
         }},
        {"SELECT a INTO db\\result FROM t", [](const TOSPRAXQueryManager& q) {
             EXPECT_EQ(q.FResultTableName, "db\\result");
             // A result written to a table of its own by INTO is no longer asked for as a live
             // one.
             EXPECT_FALSE(q.FWantLiveResult);
         }},
        {"SELECT a FROM t1, t2 b, \"my table\"", [](const TOSPRAXQueryManager& q) {
             // Tables separated by commas count as a join although no JOIN is written. The output
             // order starts at 1, so the third table has 3 while its index in the list is 2.
             EXPECT_TRUE(q.FJoinedResult);
             EXPECT_EQ(Aliases(q), "t1/t1,t2/b,my table/my table");
             EXPECT_EQ(q.FSourceTables[2]->FOutputOrder, 3);
         }},
        {"SELECT a FROM t1 JOIN t2 ON t1.id = t2.id INNER JOIN t3 ON t3.id = t2.id "
         "LEFT OUTER JOIN t4 ON t4.id = t1.id LEFT JOIN t5 ON t5.id = 1 RIGHT JOIN t6 AS s ON s.id = t1.id "
         "RIGHT OUTER JOIN t7 x EXCLUSIVE ON x.id = ?",
         [](const TOSPRAXQueryManager& q) {
             ASSERT_EQ(q.FJoinExpressions.size(), 6u);
             const TOSPRAXJoinType expected[] = {jtInner, jtInner, jtLeftOuter, jtLeftOuter, jtRightOuter,
                                                 jtRightOuter};
             for (size_t i = 0; i < 6; ++i) {
                 EXPECT_EQ(q.FJoinExpressions[i]->FJoinType, expected[i]);
                 // The first table opens the list and is not the target of a join, so join i
                 // belongs to table i + 1. Six joins therefore go with seven tables.
                 EXPECT_EQ(q.FJoinExpressions[i]->FTargetTable, q.FSourceTables[i + 1].get());
             }
             EXPECT_EQ(Aliases(q), "t1/t1,t2/t2,t3/t3,t4/t4,t5/t5,t6/s,t7/x");
             EXPECT_TRUE(q.FSourceTables[6]->FExclusive);
             EXPECT_EQ(q.FSourceTables[6]->FOutputOrder, 7);
         }},
        {"SELECT a FROM ((t1 JOIN t2 ON t1.a = t2.a) JOIN t3 ON t2.a = t3.a)", [](const TOSPRAXQueryManager& q) {
             EXPECT_EQ(q.FJoinExpressions.size(), 2u);
         }},
        {"SELECT a, COUNT(*) FROM t WHERE a > ? AND b IN (SELECT b FROM u) GROUP BY a, 2 HAVING COUNT(*) > 1 "
         "ORDER BY a DESC, 2 ASCENDING NOCASE TOP 10 LOCALE CODE 1033 ENCRYPTED WITH 'secret' NOJOINOPTIMIZE "
         "JOINOPTIMIZECOSTS NOWHEREJOINS",
         [](const TOSPRAXQueryManager& q) {
             EXPECT_TRUE(q.FHasWhereExpression);
             ASSERT_EQ(q.FGroupByFields.size(), 2u);
             EXPECT_EQ(q.FGroupByFields[0]->FFieldName, "a");
             // A number in GROUP BY is kept as a column position and not as a name. ORDER BY
             // treats its 2 the same way further down.
             EXPECT_EQ(q.FGroupByFields[1]->FFieldNum, 2);
             EXPECT_TRUE(q.FGroupedResult);
             EXPECT_TRUE(q.FHasHavingExpression);
             ASSERT_EQ(q.FOrderByFields.size(), 2u);
             EXPECT_TRUE(q.FOrderByFields[0]->FDescending);
             EXPECT_FALSE(q.FOrderByFields[1]->FDescending);
             EXPECT_EQ(q.FOrderByFields[1]->FFieldNum, 2);
             EXPECT_TRUE(q.FOrderByCaseInsensitive);
             EXPECT_EQ(q.FTopRows, 10);
             EXPECT_EQ(q.FLocaleID, 1033);
             EXPECT_TRUE(q.FLocaleIDSet);
             EXPECT_TRUE(q.FEncrypted);
             EXPECT_EQ(q.FEncryptionPassword, "secret");
             EXPECT_TRUE(q.FNoJoinOptimizations && q.FJoinOptimizeCosts && q.FNoWhereJoins);
             // The sub-select of IN is ordered by its first column, once.
             ASSERT_EQ(q.FSubQueries.size(), 1u);
             // A sub-select is a query of its own with a link back to the one around it. Here its
             // parent is the outer query itself, and its statement text leaves out the surrounding
             // parentheses.
             const TOSPRAXQueryManager& sub = *q.FSubQueries[0];
             EXPECT_EQ(sub.FSubSelectType, stSubSelect);
             EXPECT_EQ(sub.FParentQuery, &q);
             ASSERT_EQ(sub.FOrderByFields.size(), 1u);
             EXPECT_EQ(sub.FOrderByFields[0]->FFieldNum, 1);
             EXPECT_TRUE(sub.FAutoOrderedResult && sub.FOrderedResult);
             EXPECT_EQ(sub.FStatementText, "SELECT b FROM u");
         }},
        {"SELECT a FROM t ENCRYPTED WITH ''", [](const TOSPRAXQueryManager& q) {
             EXPECT_FALSE(q.FEncrypted);
             // An empty password switches encryption off, yet the clause was written. The second
             // flag records that, which FEncrypted alone could not tell from a statement without
             // the clause.
             EXPECT_TRUE(q.FEncryptedSet);
         }},
        {"SELECT a FROM t UNION SELECT a FROM u UNION ALL SELECT a FROM v INTERSECT DISTINCT SELECT a FROM w "
         "EXCEPT ALL SELECT a FROM x TOP 3 ORDER BY 1",
         [](const TOSPRAXQueryManager& q) {
             // Four set operators give four entries in the list of the first query, in written
             // order and not nested in one another. A bare UNION and UNION ALL get different
             // types, while INTERSECT DISTINCT is stored as plain mtIntersect.
             ASSERT_EQ(q.FMergeQueries.size(), 4u);
             EXPECT_EQ(q.FMergeQueries[0]->FMergeType, mtUnion);
             EXPECT_EQ(q.FMergeQueries[1]->FMergeType, mtUnionAll);
             EXPECT_EQ(q.FMergeQueries[2]->FMergeType, mtIntersect);
             EXPECT_EQ(q.FMergeQueries[3]->FMergeType, mtExceptAll);
             // The merged query parses its own options; ORDER BY after the last operand is the first query's.
             EXPECT_EQ(q.FMergeQueries[3]->FTopRows, 3);
             EXPECT_TRUE(q.FMergeQueries[3]->FWantLiveResult);
             EXPECT_TRUE(q.FOrderedResult);
             EXPECT_EQ(q.FOrderByFields.size(), 1u);
         }},
        {"(SELECT a FROM t) UNION (SELECT a FROM u)", [](const TOSPRAXQueryManager& q) {
             EXPECT_TRUE(q.FUsingParentheses);
             ASSERT_EQ(q.FMergeQueries.size(), 1u);
             EXPECT_TRUE(q.FMergeQueries[0]->FUsingParentheses);
         }},
        {"SELECT @@IDENTITY", [](const TOSPRAXQueryManager& q) { EXPECT_TRUE(q.FIdentityOnly); }},
        {"SELECT a FROM db\\t", [](const TOSPRAXQueryManager& q) { EXPECT_EQ(q.FSourceTables[0]->FAliasName, "t"); }},
        {"SELECT a FROM t; this is not parsed", [](const TOSPRAXQueryManager& q) { EXPECT_EQ(Aliases(q), "t/t"); }},
        {"SELECT a FROM t FULL", [](const TOSPRAXQueryManager& q) { EXPECT_EQ(Aliases(q), "t/FULL"); }},
    };
    // Needed for the names with a database part, such as db\t and db\result, which are refused
    // while paths are confined. The setting is not tied to a statement, so it has to be put back
    // after the loop for the tests that rely on it.
    SetConfineSQLTablePaths(false);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.SQL);
        std::unique_ptr<TOSPRAXStatementManager> statement;
        try {
            statement = Prepared(c.SQL);
        } catch (const EOSPRAXEngineError& e) {
            ADD_FAILURE() << e.what();
            // There is no statement to check after a parse error. Going on instead of leaving the
            // test also makes sure that the path setting is restored below.
            continue;
        }
        EXPECT_EQ(statement->StatementType(), sqSelect);
        c.Check(*statement->QueryManager());
    }
    SetConfineSQLTablePaths(true);
}

// The context at the end of a message grows with what has been read. "SELEC" fails before a kind
// of statement is known and ends in "SQL statement", whereas later errors name the kind, as in
// "SELECT SQL statement".
TEST(OSPRAXSQLGrammar, ErrorsCarryTheirTextsPositionsAndContexts)
{
    struct TCase {
        const char* SQL;
        // A word after a table may be taken as its correlation name, which moves the error. In
        // "JOIN u WHERE" the WHERE names the table and ON is then missing at the end; in "JOIN u x
        // WHERE" the name is already given, so WHERE itself is the unexpected word.
        const char* Message;
        int32_t Line;
        // Text that ends too early is reported one column past its end: "SELECT a t" has 10
        // characters and fails at 11. A duplicate name is reported at the first of the tables, so
        // "FROM t, u, t" gives column 15 and not 21.
        int32_t Column;
    };
    const TCase cases[] = {
        {"SELEC * FROM t",
         "Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, IMPORT, "
         "VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT but instead found SELEC in SQL statement",
         1, 1},
        {"(UPDATE t", "Expected SELECT but instead found UPDATE in SQL statement", 1, 2},
        {"CREATE VIEW v", "Expected TABLE, INDEX, UNIQUE, or NOCASE but instead found VIEW in SQL statement", 1, 8},
        {"DROP x", "Expected TABLE or INDEX but instead found x in SQL statement", 1, 6},
        {"EMPTY t", "Expected TABLE but instead found t in SQL statement", 1, 7},
        {"START WORK", "Expected TRANSACTION but instead found WORK in SQL statement", 1, 7},
        {"select * from t where", "Missing expression in SELECT SQL statement", 1, 22},
        {"select a\nfrom t RANGE 1", "Expected end of statement but instead found RANGE in SELECT SQL statement", 2,
         8},
        {"SELECT a t", "Missing FROM in SELECT SQL statement", 1, 11},
        {"SELECT a FROM 1", "Expected table name but instead found 1 in SELECT SQL statement", 1, 15},
        {"SELECT a FROM t AS 'x'", "Expected table correlation name but instead found 'x' in SELECT SQL statement", 1,
         20},
        {"SELECT a FROM t, u, t", "Duplicate table or table correlation name t in SELECT SQL statement", 1, 15},
        {"SELECT a FROM t x, u x", "Duplicate table or table correlation name x in SELECT SQL statement", 1, 15},
        {"SELECT a FROM t INNER t2", "Expected JOIN but instead found t2 in SELECT SQL statement", 1, 23},
        {"SELECT a FROM t LEFT OUTER u", "Expected JOIN but instead found u in SELECT SQL statement", 1, 28},
        {"SELECT a FROM t JOIN u x WHERE", "Expected ON but instead found WHERE in SELECT SQL statement", 1, 26},
        {"SELECT a FROM t JOIN u WHERE", "Missing ON in SELECT SQL statement", 1, 29},
        {"SELECT a FROM t JOIN u ON t.a = u.a FULL JOIN v ON 1 = 1",
         "Invalid expression FULL found in SELECT SQL statement", 1, 37},
        {"SELECT a FROM t FULL JOIN u ON t.a = u.a", "Invalid expression FULL found in SELECT SQL statement", 1, 17},
        {"SELECT a FROM (t JOIN u ON t.a = u.a", "Missing ) in SELECT SQL statement", 1, 37},
        {"SELECT a FROM t GROUP a", "Expected BY but instead found a in SELECT SQL statement", 1, 23},
        {"SELECT a FROM t ORDER a", "Expected BY but instead found a in SELECT SQL statement", 1, 23},
        {"SELECT a FROM t TOP x", "Expected Integer but instead found x in SELECT SQL statement", 1, 21},
        {"SELECT a FROM t LOCALE CODE 77777", "Expected locale code but instead found 77777 in SELECT SQL statement",
         1, 29},
        {"SELECT a FROM t ENCRYPTED 'x'", "Expected WITH but instead found 'x' in SELECT SQL statement", 1, 27},
        {"SELECT a FROM t ENCRYPTED WITH x", "Expected String but instead found x in SELECT SQL statement", 1, 32},
        {"SELECT @IDENTITY", "Expected @ but instead found IDENTITY in SELECT SQL statement", 1, 9},
        {"SELECT @@ROWCOUNT", "Expected IDENTITY but instead found ROWCOUNT in SELECT SQL statement", 1, 10},
        {"SELECT a FROM t ORDER BY a UNION SELECT a FROM u",
         "Expected end of statement but instead found UNION in SELECT SQL statement", 1, 28},
        {"SELECT a FROM t WHERE a IN (SELECT b INTO x FROM u)",
         "Invalid expression INTO found in SELECT SQL statement", 1, 38},
        {"(SELECT a FROM t", "Missing ) in SELECT SQL statement", 1, 17},
        {"SELECT ? FROM t", "Invalid expression ? found in SELECT SQL statement", 1, 8},
        {"SELECT a FROM t HAVING a > ?", "Invalid expression ? found in SELECT SQL statement", 1, 28},
        {"SELECT a FROM t JOIN u ON t.a IN (SELECT b FROM v)",
         "Invalid expression SELECT found in SELECT SQL statement", 1, 35},
        {"SELECT SUM(MAX(a)) FROM t", "Invalid nesting of aggregate functions in SELECT SQL statement", 1, 8},
        {"SELECT a + SUM(b) FROM t", "Invalid use of non-aggregated column in expression in SELECT SQL statement", 1,
         8},
        {"SELECT a AS 1 FROM t", "Expected column name but instead found 1 in SELECT SQL statement", 1, 13},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.SQL);
        const TParseFailure failure = Failure(c.SQL);
        // This assertion ends the whole test at the first statement that parses, as the fields
        // compared after it carry meaning just for a failure.
        ASSERT_TRUE(failure.Failed);
        EXPECT_EQ(failure.Code, OSPRAX_SQLPARSE);
        EXPECT_EQ(failure.Message, c.Message);
        EXPECT_EQ(failure.Line, c.Line);
        EXPECT_EQ(failure.Column, c.Column);
    }
    // The offsets place the text in a larger script.
    const TParseFailure shifted = Failure("SELECT a\nFROM", 10, 5);
    EXPECT_EQ(shifted.Line, 11);
    EXPECT_EQ(shifted.Message, "Missing table name in SELECT SQL statement");
}

// The first loop sets nothing and counts on paths being confined already. That is why tests that
// lift the restriction put it back at their end.
TEST(OSPRAXSQLGrammar, PathsAreConfinedToKnownDatabases)
{
    // The names cover an absolute path, a parent step, a plain database name and a bracketed path
    // with a drive. They are refused with an access error rather than a syntax error, so callers
    // can tell the two apart.
    for (const char* sql : {"SELECT a FROM \"/etc/passwd\"", "SELECT a FROM \"..\\x\\t\"", "SELECT a FROM db\\t",
                            "SELECT a FROM [c:\\data\\t.dat]"}) {
        SCOPED_TRACE(sql);
        const TParseFailure failure = Failure(sql);
        ASSERT_TRUE(failure.Failed);
        EXPECT_EQ(failure.Code, OSPRAX_OSEACCES);
    }
    // A parent step is refused even where paths are otherwise allowed.
    SetConfineSQLTablePaths(false);
    EXPECT_EQ(Failure("SELECT a FROM \"/data/../etc/t\"").Code, OSPRAX_OSEACCES);
    // Shows how a path is taken apart: forward slashes become backslashes, the last part loses its
    // extension and names the table, and the rest is the database. "/data/sub/t.dat" gives
    // \data\sub and t. The columns are then addressed as t.a and m.a, without the path.
    auto statement = Prepared("SELECT a FROM \"/data/sub/t.dat\" JOIN Memory\\m ON t.a = m.a");
    const TOSPRAXQueryManager& q = *statement->QueryManager();
    EXPECT_EQ(q.FSourceTables[0]->FDatabaseName, "\\data\\sub");
    EXPECT_EQ(q.FSourceTables[0]->FTableName, "t");
    EXPECT_EQ(q.FSourceTables[1]->FDatabaseName, "Memory");
    SetConfineSQLTablePaths(true);
}

TEST(OSPRAXSQLGrammar, SubSelectsShareTheNestingLimit)
{
    // Builds one statement with ADepth sub-selects inside each other. For 1 the text is "SELECT a
    // FROM t WHERE a IN (SELECT a FROM t0 WHERE a IN (1))": the innermost list closes itself, and
    // the last loop closes one parenthesis per level.
    auto nested = [](int ADepth) {
        std::string sql = "SELECT a FROM t WHERE a IN ";
        for (int i = 0; i < ADepth; ++i)
            sql += "(SELECT a FROM t" + std::to_string(i) + " WHERE a IN ";
        sql += "(1)";
        for (int i = 0; i < ADepth; ++i)
            sql += ")";
        return sql;
    };
    // The exact limit is not pinned down: 100 levels have to pass and 400 must fail. A limit moved
    // within that range leaves these checks as they are.
    EXPECT_NO_THROW(Prepared(nested(100)));
    const TParseFailure deep = Failure(nested(400));
    ASSERT_TRUE(deep.Failed);
    // A search that may match just at position 0 is a test for a prefix, so anything that follows
    // the message is left open. The full message is printed if it fails.
    EXPECT_EQ(deep.Message.rfind("Expression nested too deeply in SELECT SQL statement", 0), 0u) << deep.Message;
    // The parentheses are never closed, but the nesting error has to come first: the parser gives
    // up on the way down, before it reaches the table name or the missing closing signs.
    const TParseFailure parentheses = Failure("SELECT a FROM " + std::string(300, '(') + "t");
    ASSERT_TRUE(parentheses.Failed);
    EXPECT_EQ(parentheses.Message, "Expression nested too deeply in SELECT SQL statement");
}

TEST(OSPRAXSQLStatement, ParameterDefinitionsAndSlots)
{
    auto statement = Prepared("SELECT a FROM t WHERE a = ? AND b = ? AND c = ?");
    ASSERT_EQ(statement->ParametersCount(), 3);
    // A reference to the statement's own list, in the order of the question marks. Values written
    // into these tokens are what GetStatementParameters packs below, and SetStatementParameters
    // writes back to the same tokens.
    const auto& tokens = statement->ConstantParameters();
    tokens[0]->DataType = fdtInteger;
    tokens[0]->SetDataSize(4);
    // Storing a value does not clear the NULL mark in these steps, so it is cleared by hand for
    // each token. Even the blank string is marked as not NULL, which shows that the packing
    // decides by its content.
    tokens[0]->IsNull = false;
    const int32_t value = 42;
    std::memcpy(tokens[0]->Value(), &value, 4);
    tokens[1]->SetStringValue("   ");
    tokens[1]->IsNull = false;
    tokens[2]->SetStringValue("ab  ");
    tokens[2]->IsNull = false;

    std::vector<TOSPRAXFieldDefinition> definitions;
    std::vector<uint8_t> buffer;
    std::vector<uint8_t*> blobs;
    ASSERT_EQ(statement->GetStatementParameters(definitions, buffer, blobs), 3);
    ASSERT_EQ(definitions.size(), 3u);
    EXPECT_EQ(definitions[0].FieldName, "Param_0");
    EXPECT_EQ(definitions[2].FieldName, "Param_2");
    // The field number counts from 1 although the name Param_1 counts from 0, so the two differ by
    // one throughout.
    EXPECT_EQ(definitions[1].FieldNum, 2);
    EXPECT_EQ(definitions[0].Offset, 0);
    // A slot is one flag byte followed by the data. With 4 bytes for the integer the second slot
    // starts at 4 + 1 = 5, and the third lies behind two sets of data and two flags, hence the 2
    // in the next check.
    EXPECT_EQ(definitions[1].Offset, definitions[0].DataSize + 1);
    EXPECT_EQ(definitions[2].Offset, definitions[0].DataSize + definitions[1].DataSize + 2);
    // The flag at the start of a slot is 1 when a value follows and 0 when there is none.
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[definitions[1].Offset], 0); // only blanks: no value
    EXPECT_EQ(buffer[definitions[2].Offset], 1);
    // The text starts one byte after the flag. Its trailing blanks are gone, "ab  " has become
    // "ab", and it ends in a zero byte, without which this comparison would read on.
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data() + definitions[2].Offset + 1), "ab");
    EXPECT_TRUE(blobs.empty());

    // Values come back into the tokens; a count of 0 leaves them.
    int32_t changed = 7;
    // Overwrites the integer behind its flag byte directly in the packed buffer, so that a later
    // change in the token can have come from the buffer alone.
    std::memcpy(buffer.data() + 1, &changed, 4);
    statement->SetStatementParameters(0, definitions.data(), buffer.data(), buffer.size());
    // The buffer already holds 7, so 42 shows that a count of 0 reads nothing from it. The call
    // with 3 then takes the new value over.
    EXPECT_EQ(NumericValueToInteger(fdtInteger, tokens[0]->Value()), 42);
    statement->SetStatementParameters(3, definitions.data(), buffer.data(), buffer.size());
    EXPECT_EQ(NumericValueToInteger(fdtInteger, tokens[0]->Value()), 7);
    // The blank string went out with flag 0 and comes back as NULL, so a round trip does not
    // preserve a value made of blanks.
    EXPECT_TRUE(tokens[1]->IsNull);
    // A definition pointing past the buffer is refused.
    definitions[2].Offset = static_cast<uint16_t>(buffer.size());
    // The offset equals the buffer size and so names the first byte behind it. Reading the flag
    // there would already be out of bounds, which is why the call has to fail before it touches
    // the slot.
    EXPECT_EQ(CatchEngineError([&] {
                  statement->SetStatementParameters(3, definitions.data(), buffer.data(), buffer.size());
              }).Code,
              OSPRAX_SQLEXEC);
}

TEST(OSPRAXSQLStatement, ParameterSlotsAreLimitedAndPasswordsMasked)
{
    // Builds "IN (?,?,...)" with 200 question marks. The comma is put in front of each one but the
    // first, so none is left over before the closing parenthesis.
    std::string sql = "SELECT a FROM t WHERE a IN (";
    for (int i = 0; i < 200; ++i)
        sql += std::string(i ? "," : "") + "?";
    sql += ")";
    auto statement = Prepared(sql);
    for (TOSPRAXExprToken* token : statement->ConstantParameters()) {
        // 500 characters take 501 bytes with the closing zero and 502 with the flag. Offsets are
        // 16-bit: the slot at index 130 would start at 65,260 and the next at 65,762, which no
        // longer fits in 65,535.
        token->SetStringValue(std::string(500, 'x'));
        token->IsNull = false;
    }
    std::vector<TOSPRAXFieldDefinition> definitions;
    std::vector<uint8_t> buffer;
    std::vector<uint8_t*> blobs;
    // 200 slots of 502 bytes pass 65,535: refused instead of wrapping the offsets.
    EXPECT_EQ(CatchEngineError([&] { statement->GetStatementParameters(definitions, buffer, blobs); }).Code,
              OSPRAX_SQLEXEC);

    // The doubled quote, the two blanks and the trailing remark make a careless search for the
    // password fail. The 11 characters between the outer quotes become 11 stars, with the doubled
    // quote counted as two, and the rest of the text stays untouched.
    auto encrypted = Prepared("SELECT a FROM t ENCRYPTED  with 'top''secret' -- note");
    EXPECT_EQ(encrypted->MaskedStatementText(), "SELECT a FROM t ENCRYPTED  with '***********' -- note");
    // The stored password has the doubled quote reduced to one, so it is 10 characters long
    // against the 11 that are masked.
    EXPECT_EQ(encrypted->QueryManager()->FEncryptionPassword, "top'secret");
}

TEST(OSPRAXSQLSelectItems, ClassificationAndHiddenAggregates)
{
    // The items run from a plain column over aggregates to expressions, and the checks below go by
    // position, so a new item belongs at the end or the indexes shift.
    auto statement = Prepared("SELECT price, SUM(price), SUM(price * 2) AS twice, SUM(a) + 1, COUNT(*), "
                              "LIST(name), LIST(name, '; '), AVG(x), STDDEV(y), RUNSUM(z), a * 2 FROM t");
    const TOSPRAXQueryManager& q = *statement->QueryManager();
    ASSERT_EQ(q.FResultFields.size(), 11u);
    const auto& f = q.FResultFields;
    EXPECT_FALSE(f[0]->FIsExpression);
    EXPECT_EQ(f[0]->FFieldName, "price");
    EXPECT_EQ(f[0]->FResultName, "price");
    // An aggregate over a bare column is not an expression: the field keeps the column's name and
    // carries the kind of calculation beside it. SUM(price * 2) at the next position is one,
    // because its argument has to be evaluated first.
    EXPECT_FALSE(f[1]->FIsExpression);
    EXPECT_EQ(f[1]->FCalculationType, rcSum);
    EXPECT_EQ(f[1]->FFieldName, "price");
    // Without AS the aggregate has no result name at this stage, unlike the plain column before
    // it. Its source text is still available as the literal.
    EXPECT_EQ(f[1]->FResultName, "");
    EXPECT_EQ(f[1]->FExpressionLiteral, "SUM(price)");
    EXPECT_TRUE(f[2]->FIsExpression);
    EXPECT_EQ(f[2]->FResultName, "twice");
    EXPECT_TRUE(f[3]->FIsExpression && f[3]->FIsAggregateExpression);
    // SUM(a) + 1 can be evaluated only once the sum exists. The sum therefore becomes a result
    // field of its own that is kept apart from the eleven visible ones, and it is the single one
    // needed here.
    ASSERT_EQ(q.FHiddenResultFields.size(), 1u);
    const TOSPRAXResultField& hidden = *q.FHiddenResultFields[0];
    EXPECT_TRUE(hidden.FIsHidden);
    EXPECT_EQ(hidden.FCalculationType, rcSum);
    EXPECT_EQ(hidden.FFieldName, "a");
    // The left side of the addition points to the hidden field as its source. This link is how the
    // expression gets at the finished sum, so the hidden field has to live as long as the
    // expression does.
    EXPECT_EQ(f[3]->FExpressionTokens->LeftExpToken->DataSource, &hidden);
    EXPECT_EQ(f[4]->FCalculationType, rcCount);
    EXPECT_TRUE(f[4]->FCountAll);
    // A comma is the separator when LIST has no second argument. The next check shows a given one
    // being kept with its trailing blank.
    EXPECT_EQ(f[5]->FListSeparator, ",");
    EXPECT_EQ(f[6]->FListSeparator, "; ");
    EXPECT_EQ(f[7]->FCalculationType, rcAvg);
    EXPECT_EQ(f[8]->FCalculationType, rcStdDev);
    EXPECT_EQ(f[9]->FCalculationType, rcRunSum);
    // These flags summarise the select list for the whole query: one item of a kind is enough to
    // set the flag.
    EXPECT_TRUE(q.FHasAvgs && q.FHasStdDevs && q.FHasRunSums && q.FHasAggregateCalcs && q.FHasExpressions);
    EXPECT_TRUE(f[10]->FIsExpression);
    EXPECT_EQ(f[10]->FExpressionLiteral, "a * 2");
}

TEST(OSPRAXSQLQuery, RightsOfStatementKinds)
{
    // drRead 0, drInsert 1, drDelete 3, drMaintain 8, drDrop 6; transactions need none.
    EXPECT_EQ(StatementRight(sqSelect), 0);
    EXPECT_EQ(StatementRight(sqExportTable), 0);
    // Rights follow what is done to the table and not the wording of the statement: an import adds
    // rows and needs the same right as INSERT, an export reads like SELECT, and emptying a table
    // counts as deleting.
    EXPECT_EQ(StatementRight(sqInsert), 1);
    EXPECT_EQ(StatementRight(sqImportTable), 1);
    EXPECT_EQ(StatementRight(sqEmptyTable), 3);
    EXPECT_EQ(StatementRight(sqRepairTable), 8);
    EXPECT_EQ(StatementRight(sqDropIndex), 6);
    EXPECT_EQ(StatementRight(sqCommit), -1);
    EXPECT_EQ(StatementRight(sqRestore), 10);
}

TEST(OSPRAXSQLQuery, LookUpsAndPlanLines)
{
    auto statement = Prepared("SELECT name AS label, id FROM customer c, orders o");
    TOSPRAXQueryManager& q = *statement->QueryManager();
    // These checks see a query right after parsing, so they pin down the values a clause leaves in
    // place when it is absent. Here -1 stands for no row limit having been given, which 0 could
    // not express.
    EXPECT_EQ(q.FMaxNumOfRows, -1);
    EXPECT_EQ(q.FIndexPageSize, 4096);
    EXPECT_EQ(q.FBlobBlockSize, 512);
    EXPECT_EQ(q.FDateFormat, "yyyy-mm-dd");
    EXPECT_EQ(q.FTimeFormat, "hh:mm:ss.zzz ampm");
    // Parsing alone is not relied on for the result numbers, so they are set by hand.
    // FindResultField returns them through its last reference argument, and the check for 1 would
    // mean little without a known value.
    q.FResultFields[0]->FResultNum = 1;
    q.FResultFields[1]->FResultNum = 2;
    uint16_t number = 0;
    // The look-up ignores case and goes by the result name, so LABEL finds the column that is
    // called name in its table.
    EXPECT_EQ(q.FindResultField(false, "LABEL", number), q.FResultFields[0].get());
    EXPECT_EQ(number, 1);
    EXPECT_EQ(q.FindResultField(false, "id", number), q.FResultFields[1].get());
    // The column id exists, but x is no correlation name of this query. A given alias therefore
    // narrows the search, and nothing is returned instead of a match by column alone.
    EXPECT_EQ(q.FindResultField(false, "id", number, "x"), nullptr);
    uint16_t field = 0;
    // With "*" there is no column to search for, so the alias decides alone. An empty one gives
    // the first table, and "O" finds orders o regardless of case.
    EXPECT_EQ(q.FindSourceTable("", "*", field, false), q.FSourceTables[0].get());
    EXPECT_EQ(q.FindSourceTable("O", "*", field, false), q.FSourceTables[1].get());
    EXPECT_EQ(q.FindSourceTableByAlias(""), q.FSourceTables[0].get());
    EXPECT_EQ(q.FindSourceTableByAlias("zz"), nullptr);

    // The line has 50 + 1 + 50 = 101 characters and is wrapped at its blank. The break is placed
    // behind the blank, which stays at the end of the first part, and the wrapped line remains one
    // entry in the plan.
    q.AddPlanLine(std::string(50, 'a') + " " + std::string(50, 'b'));
    // A null pointer adds an empty line, which is why two entries are expected below.
    q.AddPlanLine(nullptr);
    ASSERT_EQ(statement->Plan().size(), 2u);
    EXPECT_EQ(statement->Plan()[0], std::string(50, 'a') + " \r\n" + std::string(50, 'b'));
    EXPECT_EQ(statement->Plan()[1], "");
}

TEST(OSPRAXSQLGrammar, InsertUpdateAndDeleteStatements)
{
    auto insert = Prepared("INSERT INTO t AS x EXCLUSIVE (a, x.b) VALUES (1, 'two' + 'x')");
    const TOSPRAXQueryManager& i = *insert->QueryManager();
    EXPECT_EQ(i.FQueryType, sqInsert);
    EXPECT_EQ(Aliases(i), "t/x");
    EXPECT_TRUE(i.FSourceTables[0]->FExclusive);
    // The targets and the values are two lists matched by position. The prefix in "x.b" is split
    // off as the alias, while the value 'two' + 'x' is kept as an expression with its source text
    // and is not reduced to one string.
    ASSERT_EQ(i.FUpdateFields.size(), 2u);
    EXPECT_EQ(i.FUpdateFields[1]->FFieldName, "b");
    EXPECT_EQ(i.FUpdateFields[1]->FAliasName, "x");
    ASSERT_EQ(i.FUpdateValues.size(), 2u);
    EXPECT_EQ(i.FUpdateValues[1]->FExpressionLiteral, "'two' + 'x'");

    // Without a column list one "*" target; the SELECT may be in parentheses and be followed by COMMIT INTERVAL.
    auto select = Prepared("INSERT INTO t (SELECT a FROM u WHERE a > 1) COMMIT INTERVAL 10 FLUSH");
    const TOSPRAXQueryManager& s = *select->QueryManager();
    ASSERT_EQ(s.FUpdateFields.size(), 1u);
    EXPECT_EQ(s.FUpdateFields[0]->FFieldName, "*");
    ASSERT_EQ(s.FSubQueries.size(), 1u);
    // The source SELECT is stored as a sub-query with a kind of its own, apart from the
    // stSubSelect that an IN gets.
    EXPECT_EQ(s.FSubQueries[0]->FSubSelectType, stInsertSelect);
    EXPECT_EQ(s.FCommitInterval, 10);
    EXPECT_TRUE(s.FCommitIntervalSet && s.FCommitFlush);
    // COMMIT directly after a table is read as the start of the clause and not as a correlation
    // name, hence "u/u". The temporary statement lives until the end of this full expression, so
    // the sub-query is still valid while it is read.
    EXPECT_EQ(Aliases(*Prepared("INSERT INTO t SELECT a FROM u COMMIT FLUSH")->QueryManager()->FSubQueries[0]), "u/u");

    auto update = Prepared("UPDATE t a SET b = 1, a.c = ? FROM t a JOIN u ON a.x = u.x, v WHERE u.y > 2 COMMIT "
                           "INTERVAL 5 NOJOINOPTIMIZE NOWHEREJOINS");
    const TOSPRAXQueryManager& u = *update->QueryManager();
    EXPECT_EQ(u.FQueryType, sqUpdate);
    // The table to be updated may be named again in FROM, but it has to agree in name and alias.
    // It is then counted once, so four mentions give three tables.
    EXPECT_EQ(Aliases(u), "t/a,u/u,v/v");
    EXPECT_EQ(u.FUpdateFields.size(), 2u);
    EXPECT_TRUE(u.FJoinedResult && u.FHasWhereExpression && u.FNoJoinOptimizations && u.FNoWhereJoins);
    EXPECT_EQ(update->ParametersCount(), 1);

    auto remove = Prepared("DELETE FROM t, (u LEFT JOIN w ON u.a = w.a) WHERE t.a = u.a COMMIT FLUSH");
    const TOSPRAXQueryManager& d = *remove->QueryManager();
    EXPECT_EQ(d.FQueryType, sqDelete);
    EXPECT_EQ(Aliases(d), "t/t,u/u,w/w");
    // FLUSH is valid without an interval, and then the interval is not marked as set.
    EXPECT_TRUE(d.FCommitFlush && !d.FCommitIntervalSet);

    struct TCase {
        const char* SQL;
        const char* Message;
        // There is no line number, as these texts have a single line. A word may again pass for an
        // alias: in "UPDATE t a = 1" the a names the table, so the equals sign at column 12 is
        // where SET is missed.
        int32_t Column;
    };
    const TCase cases[] = {
        {"INSERT t VALUES (1)", "Expected INTO but instead found t in INSERT SQL statement", 8},
        {"INSERT INTO t (a, b VALUES (1)", "Expected ) but instead found VALUES in INSERT SQL statement", 21},
        {"INSERT INTO t (1) VALUES (1)", "Expected column name but instead found 1 in INSERT SQL statement", 16},
        {"INSERT INTO t (a) (1)", "Expected VALUES or SELECT but instead found ( in INSERT SQL statement", 19},
        {"INSERT INTO t VALUES 1", "Expected ( but instead found 1 in INSERT SQL statement", 22},
        {"INSERT INTO t VALUES (1", "Missing ) in INSERT SQL statement", 24},
        {"INSERT INTO t (SELECT a FROM u", "Missing ) in SELECT SQL statement", 31},
        {"INSERT INTO t VALUES (1) COMMIT EVERY", "Expected INTERVAL and/or FLUSH but instead found EVERY in INSERT "
                                                  "SQL statement", 33},
        {"INSERT INTO t VALUES (1) COMMIT INTERVAL 0", "Expected Integer but instead found 0 in INSERT SQL statement",
         42},
        {"UPDATE t a = 1", "Expected SET but instead found = in UPDATE SQL statement", 12},
        {"UPDATE t SET a 1", "Expected = but instead found 1 in UPDATE SQL statement", 16},
        {"UPDATE t SET x = 1 FROM u", "Expected UPDATE table name but instead found u in UPDATE SQL statement", 25},
        {"UPDATE t a SET x = 1 FROM t b",
         "Expected UPDATE table correlation name but instead found b in UPDATE SQL statement", 29},
        {"DELETE t", "Expected FROM but instead found t in DELETE SQL statement", 8},
        {"DELETE FROM t WHERE a = 1 ORDER BY a", "Expected end of statement but instead found ORDER in DELETE SQL "
                                                 "statement", 27},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.SQL);
        const TParseFailure failure = Failure(c.SQL);
        ASSERT_TRUE(failure.Failed);
        EXPECT_EQ(failure.Code, OSPRAX_SQLPARSE);
        EXPECT_EQ(failure.Message, c.Message);
        EXPECT_EQ(failure.Column, c.Column);
    }
}

TEST(OSPRAXSQLGrammar, TableIndexAndTransactionStatements)
{
    auto create = Prepared("CREATE TABLE IF NOT EXISTS t (a INTEGER NOT NULL, b VARCHAR(20) DESCRIPTION 'Bee' "
                           "DEFAULT 'abc' CHARCASE UPPER, c DECIMAL(10, 2) DEFAULT -1 MIN -1 MAX 99.5, "
                           "d BLOB COMPRESS 6, e TIMESTAMP NULLABLE DEFAULT CURRENT_TIMESTAMP, "
                           "PRIMARY KEY (a, b DESC) COMPRESS FULL NOKEYSTATS, TEXT INDEX (b, d) STOP WORDS 'the ' "
                           "+ 'a' SPACE CHARS ' -' INCLUDE CHARS '#' DESCRIPTION 'Table' INDEX PAGE SIZE 8192 "
                           "BLOB BLOCK SIZE 1024 USER MINOR VERSION 3 USER MAJOR VERSION 2 LAST AUTOINC 7)");
    const TOSPRAXQueryManager& q = *create->QueryManager();
    EXPECT_EQ(q.FQueryType, sqCreateTable);
    EXPECT_TRUE(q.FOnlyIfNotExists);
    EXPECT_EQ(q.FResultTableName, "t");
    ASSERT_EQ(q.FCreateFields.size(), 5u);
    // Two flags tell three states apart: NOT NULL sets both, NULLABLE sets FRequiredSet alone as
    // column e shows, and a column that says nothing can be told from one that was made nullable.
    EXPECT_TRUE(q.FCreateFields[0]->FRequired && q.FCreateFields[0]->FRequiredSet);
    EXPECT_EQ(q.FCreateFields[1]->FLength, 20);
    EXPECT_EQ(q.FCreateFields[1]->FDescription, "Bee");
    EXPECT_EQ(q.FCreateFields[1]->FDefaultValue, "abc");
    EXPECT_EQ(q.FCreateFields[1]->FCharCase, 2);
    EXPECT_EQ(q.FCreateFields[2]->FDecimals, 2);
    // Limits and defaults are stored as text, sign included. The same goes for CURRENT_TIMESTAMP
    // in column e, which is kept by name and is not replaced by the time of parsing.
    EXPECT_EQ(q.FCreateFields[2]->FMinimumValue, "-1");
    EXPECT_EQ(q.FCreateFields[2]->FMaximumValue, "99.5");
    EXPECT_EQ(q.FCreateFields[3]->FCompression, 6);
    EXPECT_EQ(q.FCreateFields[4]->FDefaultValue, "CURRENT_TIMESTAMP");
    EXPECT_TRUE(q.FCreateFields[4]->FRequiredSet && !q.FCreateFields[4]->FRequired);
    // The primary key is an index without a name. The text index is not in this list but has a
    // member of its own, so one entry is expected although the statement defines two.
    ASSERT_EQ(q.FCreateIndexes.size(), 1u);
    EXPECT_EQ(q.FCreateIndexes[0]->FIndexName, "");
    ASSERT_EQ(q.FCreateIndexes[0]->FFieldsList.size(), 2u);
    EXPECT_TRUE(q.FCreateIndexes[0]->FFieldsList[1]->FDescending);
    // FULL is stored as 3. The CREATE INDEX case further down has 1 for DUPBYTE.
    EXPECT_EQ(q.FCreateIndexes[0]->FCompressionLevel, 3);
    EXPECT_TRUE(q.FCreateIndexes[0]->FNoKeyStats);
    ASSERT_TRUE(q.FCreateTextIndex);
    EXPECT_EQ(q.FCreateTextIndex->FFieldsList.size(), 2u);
    // The two literals are first joined to "the a" and then split at the blank. The blank inside
    // 'the ' is what keeps the words apart; without it there would be one word, "thea".
    EXPECT_EQ(q.FStopWords, (std::vector<std::string>{"the", "a"}));
    EXPECT_TRUE(q.FSpaceChars.Contains('-') && q.FIncludeChars.Contains('#'));
    EXPECT_EQ(q.FDescription, "Table");
    EXPECT_EQ(q.FIndexPageSize, 8192);
    EXPECT_EQ(q.FBlobBlockSize, 1024);
    EXPECT_EQ(q.FUserMajorVersion, 2);
    EXPECT_EQ(q.FUserMinorVersion, 3);
    EXPECT_EQ(q.FLastAutoInc, 7);
    EXPECT_TRUE(q.FStructureAltered);

    // A UNIQUE column gets a unique index named after it; PRIMARY KEY on a column an unnamed one (the primary).
    auto columns = Prepared("CREATE TABLE t (a INTEGER UNIQUE, b INTEGER PRIMARY KEY)");
    ASSERT_EQ(columns->QueryManager()->FCreateIndexes.size(), 2u);
    // The primary index comes first although column a with its UNIQUE is written before b. Code
    // that reads the list by position must not assume the order of the text.
    EXPECT_EQ(columns->QueryManager()->FCreateIndexes[0]->FIndexName, "");
    EXPECT_EQ(columns->QueryManager()->FCreateIndexes[1]->FIndexName, "a");
    EXPECT_TRUE(columns->QueryManager()->FCreateIndexes[1]->FUnique);

    auto index = Prepared("CREATE UNIQUE NOCASE INDEX IF NOT EXISTS i ON t (a, b DESC) COMPRESS DUPBYTE");
    ASSERT_EQ(index->QueryManager()->FCreateIndexes.size(), 1u);
    const TOSPRAXCreateIndex& x = *index->QueryManager()->FCreateIndexes[0];
    EXPECT_TRUE(x.FUnique && x.FCaseInsensitive);
    EXPECT_EQ(x.FIndexName, "i");
    EXPECT_EQ(x.FCompressionLevel, 1);
    EXPECT_EQ(index->QueryManager()->FResultTableName, "t");

    auto alter = Prepared("ALTER TABLE IF EXISTS t ADD COLUMN IF NOT EXISTS c INTEGER AT 1 NOT NULL, REDEFINE a b "
                          "INTEGER, REDEFINE d AT 99, DROP COLUMN IF EXISTS e, DROP PRIMARY KEY, ADD PRIMARY KEY (b) "
                          "NOBACKUP");
    const TOSPRAXQueryManager& a = *alter->QueryManager();
    EXPECT_TRUE(a.FOnlyIfExists);
    // Added, redefined and dropped columns share one list in written order, and flags on each
    // entry tell what is to be done with it. A second name after REDEFINE, as in "a b INTEGER", is
    // the new name.
    ASSERT_EQ(a.FCreateFields.size(), 4u);
    EXPECT_TRUE(a.FCreateFields[0]->FAddField && a.FCreateFields[0]->FOnlyIfNotExists);
    EXPECT_EQ(a.FCreateFields[0]->FAtPos, 1);
    EXPECT_TRUE(a.FCreateFields[0]->FRequired);
    EXPECT_EQ(a.FCreateFields[1]->FNewFieldName, "b");
    EXPECT_EQ(a.FCreateFields[1]->FDataType, fdtInteger);
    // A position is kept as given, even 99 and even without a data type after it. Whether the
    // table has that many columns is not decided by the parser.
    EXPECT_EQ(a.FCreateFields[2]->FAtPos, 99);
    EXPECT_TRUE(a.FCreateFields[3]->FDropField && a.FCreateFields[3]->FOnlyIfExists);
    // Dropping and adding the primary key stay two separate entries in written order, so the old
    // key can go before the new one comes.
    ASSERT_EQ(a.FCreateIndexes.size(), 2u);
    EXPECT_TRUE(a.FCreateIndexes[0]->FDropIndex);
    EXPECT_TRUE(a.FCreateIndexes[1]->FAddIndex);
    EXPECT_TRUE(a.FNoBackups);
    EXPECT_EQ(Prepared("ALTER TABLE t DESCRIPTION 'x'")->QueryManager()->FDescription, "x");

    auto optimize = Prepared("OPTIMIZE TABLE IF EXISTS t ON ByName NOBACKUP");
    EXPECT_EQ(optimize->QueryManager()->FResultIndexName, "ByName");
    EXPECT_TRUE(optimize->QueryManager()->FNoBackups && optimize->QueryManager()->FOnlyIfExists);
    EXPECT_TRUE(Prepared("REPAIR TABLE t FORCEINDEXREBUILD")->QueryManager()->FForceIndexRebuild);
    EXPECT_EQ(Prepared("RENAME TABLE t TO u")->QueryManager()->FNewResultTableName, "u");
    EXPECT_EQ(Prepared("DROP INDEX t.i")->QueryManager()->FResultIndexName, "i");
    // Without a name after the table the index name stays empty, the same form that an unnamed
    // primary key has in CREATE TABLE.
    EXPECT_EQ(Prepared("DROP INDEX t")->QueryManager()->FResultIndexName, "");
    EXPECT_EQ(Prepared("START TRANSACTION WITH a, b")->QueryManager()->FTransactionTables,
              (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(Prepared("COMMIT WORK FLUSH")->QueryManager()->FCommitFlush);
    EXPECT_EQ(Prepared("ROLLBACK WORK")->StatementType(), sqRollback);
    auto exporting = Prepared("EXPORT TABLE IF EXISTS t EXCLUSIVE TO [out\\t.txt] DELIMITER #9 WITH HEADERS "
                              "COLUMNS (a, \"b c\") DATE 'dd/mm/yyyy' TIME 'hh:mm' DECIMAL ','");
    const TOSPRAXQueryManager& e = *exporting->QueryManager();
    EXPECT_EQ(e.FQueryType, sqExportTable);
    EXPECT_TRUE(e.FOnlyIfExists && e.FResultExclusive && e.FHeaders);
    EXPECT_EQ(e.FResultFile, "out\\t.txt");
    // "#9" gives a character by its code, here the tab. The square brackets around the file name
    // are left out of the stored name, as are the quotes around the column b c.
    EXPECT_EQ(e.FDelimiter, '\t');
    EXPECT_EQ(e.FFields, (std::vector<std::string>{"a", "b c"}));
    EXPECT_EQ(e.FDateFormat, "dd/mm/yyyy");
    EXPECT_EQ(e.FTimeFormat, "hh:mm");
    EXPECT_EQ(e.FDecSeparator, ',');
    auto importing = Prepared("IMPORT TABLE t FROM \"in.csv\"");
    // An import without options falls back to a comma and to the date format that other statements
    // start with.
    EXPECT_EQ(importing->QueryManager()->FDelimiter, ',');
    EXPECT_EQ(importing->QueryManager()->FDateFormat, "yyyy-mm-dd");
    for (const char* sql : {"EMPTY TABLE IF EXISTS t", "VERIFY TABLE t", "UPGRADE TABLE t", "DROP TABLE t;"})
        EXPECT_FALSE(Failure(sql).Failed) << sql;

    struct TCase {
        const char* SQL;
        const char* Message;
    };
    // Several messages depend on what a word was taken for. In "INDEX PAGE SIZE" behind a comma,
    // INDEX is read as a column name and PAGE as its type; the accepted statement above writes
    // such options without a comma. In "CREATE INDEX ON t" the first ON becomes the index name, so
    // a second ON is missed at t.
    const TCase cases[] = {
        {"CREATE TABLE IF EXISTS t (a INTEGER)", "Expected NOT but instead found EXISTS in CREATE TABLE SQL statement"},
        {"CREATE TABLE t (a INTEGER, INDEX PAGE SIZE 8192)",
         "Expected SQL data type but instead found PAGE in CREATE TABLE SQL statement"},
        {"CREATE TABLE t (a INTEGER DEFAULT x)",
         "Expected default expression but instead found x in CREATE TABLE SQL statement"},
        {"CREATE TABLE t (a INTEGER MIN (1))",
         "Expected minimum expression but instead found ( in CREATE TABLE SQL statement"},
        {"CREATE TABLE t (a CHAR(10) CHARCASE MIXED)",
         "Expected UPPER, LOWER, or NOCHANGE but instead found MIXED in CREATE TABLE SQL statement"},
        {"CREATE TABLE t (a INTEGER NOT 1)", "Expected NULL but instead found 1 in CREATE TABLE SQL statement"},
        {"CREATE TABLE t (a INTEGER PRIMARY a)", "Expected KEY but instead found a in CREATE TABLE SQL statement"},
        {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a) COMPRESS ALL)",
         "Expected FULL, DUPBYTE, TRAILBYTE, or NONE but instead found ALL in CREATE TABLE SQL statement"},
        {"CREATE TABLE t (a INTEGER, TEXT (a))", "Expected INDEX but instead found ( in CREATE TABLE SQL statement"},
        {"CREATE TABLE t (a INTEGER USER VERSION 1)",
         "Expected MAJOR or MINOR but instead found VERSION in CREATE TABLE SQL statement"},
        {"CREATE TABLE t (a INTEGER", "Missing ) in CREATE TABLE SQL statement"},
        {"CREATE INDEX ON t (a)", "Expected ON but instead found t in CREATE INDEX SQL statement"},
        {"CREATE INDEX i t (a)", "Expected ON but instead found t in CREATE INDEX SQL statement"},
        {"CREATE UNIQUE i ON t (a)", "Expected INDEX but instead found i in CREATE UNIQUE SQL statement"},
        {"ALTER TABLE t ADD a", "Missing SQL data type in ALTER TABLE SQL statement"},
        {"ALTER TABLE t ADD a INTEGER AT x", "Expected Integer but instead found x in ALTER TABLE SQL statement"},
        {"RENAME TABLE t u", "Expected TO but instead found u in RENAME TABLE SQL statement"},
        {"OPTIMIZE TABLE t ON 1", "Expected index name but instead found 1 in OPTIMIZE TABLE SQL statement"},
        {"DROP TABLE IF t", "Expected EXISTS but instead found t in DROP TABLE SQL statement"},
        {"COMMIT FLUSH WORK", "Expected end of statement but instead found WORK in COMMIT SQL statement"},
        {"EXPORT TABLE t FROM f", "Expected TO but instead found FROM in EXPORT TABLE SQL statement"},
        {"IMPORT TABLE t FROM 'f'", "Expected file name but instead found 'f' in IMPORT TABLE SQL statement"},
        {"EXPORT TABLE t TO f WITH COLUMNS", "Expected HEADERS but instead found COLUMNS in EXPORT TABLE SQL "
                                              "statement"},
        {"EXPORT TABLE t TO f COLUMNS (a, 1)", "Expected column name but instead found 1 in EXPORT TABLE SQL "
                                                "statement"},
        {"EXPORT TABLE t TO f DATE x", "Expected date format string but instead found x in EXPORT TABLE SQL "
                                        "statement"},
    };
    // Code and text are compared here but not the position, so a message that moves to another
    // token goes unnoticed by this table.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.SQL);
        const TParseFailure failure = Failure(c.SQL);
        ASSERT_TRUE(failure.Failed);
        EXPECT_EQ(failure.Code, OSPRAX_SQLPARSE);
        EXPECT_EQ(failure.Message, c.Message);
    }
}
