// The SQL text builder: parse, build and parse again gives the same tree over expressions, queries and the DML
// statements; the canonical forms of names, literals and clauses; line breaks and indentation; plan text.
#include <gtest/gtest.h>

#include <vector>

#include "hlv/common/hlvstring.h"
#include "hlv/sql/hlvbuilder.h"
#include "hlv/sql/hlvvalue.h"
#include "hlvparsetest.h"

namespace hlv {

using namespace parsetest;

namespace {

// Options for both the Query and the Statement mode of RoundTrip and for the line break test. Row
// values are added to the statement options for texts such as UPDATE T SET (A, B) = (1, 2).
const THLVParseOptions QueryOptions = StatementOptions() + poAllowRowValues + poAllowContains;

// Picks the build method from the flag first and the root token second: a statement goes to
// BuildStatement, a ttQUERY root to BuildQuery and the rest, a null token included, to BuildExpr.
// A new builder is made for each call, so no text or setting carries over from one case to the
// next.
std::string Built(THLVExprToken* AToken, bool AStatement = false)
{
    THLVExprBuilder builder;
    builder.SetIndentationLevel(-1);
    if (AStatement)
        builder.BuildStatement(AToken);
    else if (AToken != nullptr && AToken->TokenType == ttQUERY)
        builder.BuildQuery(AToken, true);
    else
        builder.BuildExpr(AToken);
    return Narrow(builder.ExpressionLiteral());
}

// Parses, builds, parses the built text and compares the trees; answers the built text.
std::string RoundTrip(std::u16string_view AText, TMode AMode)
{
    const THLVParseOptions options = AMode == TMode::Expression ? ExpressionOptions() : QueryOptions;
    TParsed first = Parse(AText, AMode, options);
    // Failures come back as text instead of being asserted here. No expected text starts with
    // these words, so the caller's EXPECT_EQ fails and prints the parser's message beside the
    // expected form.
    if (first.Failed)
        return "first parse: " + first.Error;
    const std::string text = Built(first.Tree.get(), AMode == TMode::Statement);
    TParsed second = Parse(UTF8ToString(text), AMode, options);
    if (second.Failed)
        return "second parse of <" + text + ">: " + second.Error;
    // Text that parses again can still mean something else, for instance when parentheses are
    // lost, so the trees are compared too. Both trees are written out on a mismatch, because the
    // built text alone would not show where they part.
    if (!SameTokenTrees(first.Tree.get(), second.Tree.get()))
        return "trees differ: <" + text + ">\n" + Narrow(TokenTreeToText(first.Tree.get())) + "\n" +
               Narrow(TokenTreeToText(second.Tree.get()));
    return text;
}

// One row of a table-driven test: the UTF-16 text given to the parser and the narrow text the
// builder must answer. Both point to string literals, so nothing has to be freed.
struct TBuildCase {
    const char16_t* Text;
    const char* Built;
};

} // namespace

TEST(HLVBuilder, ExpressionsRoundTrip)
{
    // The expected side is the canonical form, not the input. Plain names gain double quotes,
    // CAST, EXTRACT and TRIM use commas instead of AS or FROM, and a CASE without ELSE gains ELSE
    // NULL. CASE a WHEN 1 comes back as CASE WHEN "a" = 1, and since RoundTrip also compares
    // trees, both spellings must parse to the same tree. A minus before the literal 1 turns into
    // the literal (-1), while one before a column stays an operator.
    const std::vector<TBuildCase> cases = {
        {u"a + b * (c - 1)", "\"a\" + \"b\" * (\"c\" - 1)"},
        {u"src.col = 'O''Brien'", "\"src\".\"col\" = 'O''Brien'"},
        {u"\"we\"\"ird\" > DATE '2024-01-31'", "\"we\"\"ird\" > DATE '2024-01-31'"},
        // Doubled single quotes in a quoted name stand for one as well, so a name holding two stays two.
        {u"\"''''\" + \"it's\"", "\"''''\" + \"it''s\""},
        {u"-'a' + -(-5) + -X'0A'", "- 'a' + - (-5) + - X'0A'"},
        {u"x BETWEEN 1 AND 2", "\"x\" BETWEEN 1 AND 2"},
        {u"x NOT IN (1, 2, ?)", "\"x\" NOT IN (1, 2, ?)"},
        {u"x LIKE 'a!%' ESCAPE '!'", "\"x\" LIKE 'a!%' ESCAPE '!'"},
        {u"x IS NOT NULL AND NOT y IS NULL", "\"x\" IS NOT NULL AND NOT \"y\" IS NULL"},
        {u"c CONTAINS 'a' OR c DOES NOT CONTAIN ANY 'b'", "\"c\" CONTAINS 'a' OR \"c\" DOES NOT CONTAIN ANY 'b'"},
        {u"CAST(d AS VARCHAR(10) DATE FORMAT 'dd/mm/yyyy')",
         "CAST(\"d\", VARCHAR(10) DATE FORMAT 'dd/mm/yyyy')"},
        {u"CAST(b AS VARCHAR(3) BOOLEAN TRUE LITERAL 'Y' FALSE LITERAL 'N')",
         "CAST(\"b\", VARCHAR(3) BOOLEAN TRUE LITERAL 'Y' FALSE LITERAL 'N')"},
        {u"CAST(t AS VARCHAR(20) TIME FORMAT 'hh:mm n' AM LITERAL 'am' PM LITERAL 'pm' DECIMAL CHAR ',')",
         "CAST(\"t\", VARCHAR(20) TIME FORMAT 'hh:mm n' AM LITERAL 'am' PM LITERAL 'pm' DECIMAL CHAR ',')"},
        {u"CASE WHEN a = 1 THEN 'x' END", "CASE  WHEN \"a\" = 1 THEN 'x' ELSE NULL END"},
        {u"CASE a WHEN 1 THEN 'x' ELSE 'y' END", "CASE  WHEN \"a\" = 1 THEN 'x' ELSE 'y' END"},
        {u"EXTRACT(YEAR FROM d) + EXTRACT(DAYOFWEEK FROM d)", "EXTRACT(YEAR, \"d\") + EXTRACT(DAYOFWEEK, \"d\")"},
        {u"TRIM(LEADING 'x' FROM s)", "TRIM(LEADING 'x', \"s\")"},
        {u"SUBSTRING(s FROM 2 FOR 3) + LEFT(s, 1)", "SUBSTRING(\"s\", 2, 3) + LEFT(\"s\", 1)"},
        {u"IFNULL(a THEN 1 ELSE 2) + IF(a = 1 THEN 2 ELSE 3)", "IFNULL(\"a\", 1, 2) + IF(\"a\" = 1, 2, 3)"},
        {u"COUNT(DISTINCT a) + SUM(b) + COUNT(*)", "COUNT(DISTINCT \"a\") + SUM(\"b\") + COUNT(*)"},
        {u"(d1 - d2) DAY TO SECOND", "(\"d1\" - \"d2\") DAY TO SECOND"},
        {u"INTERVAL '1-2' YEAR TO MONTH + INTERVAL '3' DAY",
         "INTERVAL '1-2' YEAR TO MONTH + INTERVAL '3' DAY"},
        {u"X'0A0B' = b AND TIMESTAMP '2024-01-01 10:00' < ts AND TIME '10:00' > t",
         "X'0A0B' = \"b\" AND TIMESTAMP '2024-01-01 10:00' < \"ts\" AND TIME '10:00' > \"t\""},
        {u"(a, b) = (1, 2)", "(\"a\", \"b\") = (1, 2)"},
        {u"-a + -(1)", "- \"a\" + (-1)"},
        {u"a IN (SELECT b FROM t WHERE c = 1)", "\"a\" IN (SELECT ALL \"b\" FROM \"t\" WHERE \"c\" = 1)"},
        {u"EXISTS (SELECT * FROM t)", "EXISTS ((SELECT ALL * FROM \"t\"))"},
        {u"a COLLATE ENU_CI = 'x'", "\"a\" COLLATE \"ENU_CI\" = 'x'"},
        {u"CURRENT_DATE + 1 > PI() AND twice(a, 2) > 1", "CURRENT_DATE() + 1 > PI() AND twice(\"a\", 2) > 1"},
        {u"1.5E3 + 2.25 + TRUE", "1.5E3 + 2.25 + TRUE"},
    };
    // EXPECT_EQ lets the loop go on after a failure, so one run reports each broken case, and the
    // streamed input tells which row it was.
    for (const TBuildCase& c : cases)
        EXPECT_EQ(RoundTrip(c.Text, TMode::Expression), c.Built) << Narrow(c.Text);
}

TEST(HLVBuilder, QueriesAndStatementsRoundTrip)
{
    // Defaults are spelled out: SELECT becomes SELECT ALL and an alias gets its AS even when the
    // input left it out, as in "b" y. A sort direction is written only where the input had one.
    const std::vector<TBuildCase> queries = {
        {u"SELECT DISTINCT a + 1 AS x, t.*, \"b\" y FROM t u WHERE x = 1 GROUP BY a COLLATE ANSI_CI, 2 HAVING "
         u"COUNT(*) > 1 ORDER BY 1 DESC, a COLLATE DEU ASC",
         "SELECT DISTINCT \"a\" + 1 AS \"x\", \"t\".*, \"b\" AS \"y\" FROM \"t\" AS \"u\" WHERE \"x\" = 1 GROUP BY "
         "\"a\" COLLATE \"ANSI_CI\", 2 HAVING COUNT(*) > 1 ORDER BY 1 DESC, \"a\" COLLATE \"DEU\" ASC"},
        {u"SELECT * FROM a, b, c", "SELECT ALL * FROM \"a\", \"b\", \"c\""},
        {u"SELECT * FROM a INNER JOIN b ON a.x = b.x AND a.y = b.y LEFT OUTER JOIN c ON c.z = b.z",
         "SELECT ALL * FROM \"a\" INNER JOIN \"b\" ON \"a\".\"x\" = \"b\".\"x\" AND \"a\".\"y\" = \"b\".\"y\" LEFT "
         "OUTER JOIN \"c\" ON \"c\".\"z\" = \"b\".\"z\""},
        {u"SELECT a FROM t UNION ALL SELECT b FROM u ORDER BY 1",
         "SELECT ALL \"a\" FROM \"t\" UNION ALL SELECT ALL \"b\" FROM \"u\" ORDER BY 1"},
        {u"SELECT a FROM (SELECT a FROM t) AS d", "SELECT ALL \"a\" FROM (SELECT ALL \"a\" FROM \"t\") AS \"d\""},
        {u"SELECT a FROM t RANGE 1 TO ? NOJOINOPTIMIZE JOINOPTIMIZECOSTS JOININDEXTHRESHHOLD 250",
         "SELECT ALL \"a\" FROM \"t\" RANGE 1 TO ? NOJOINOPTIMIZE JOINOPTIMIZECOSTS JOININDEXTHRESHHOLD 250"},
    };
    for (const TBuildCase& c : queries)
        EXPECT_EQ(RoundTrip(c.Text, TMode::Query), c.Built) << Narrow(c.Text);
    // Texts from BuildStatement start with a blank, so the expected strings do as well. The
    // parentheses around a SELECT after INSERT are kept: (SELECT 1) comes back as (SELECT ALL 1),
    // while a bare SELECT stays bare.
    const std::vector<TBuildCase> statements = {
        {u"INSERT INTO T VALUES (1, 'a'), (2, ?)", " INSERT INTO \"T\" VALUES (1, 'a'), (2, ?)"},
        {u"INSERT INTO T (A, B) SELECT X, Y FROM U",
         " INSERT INTO \"T\" (\"A\", \"B\") SELECT ALL \"X\", \"Y\" FROM \"U\""},
        {u"INSERT INTO T (A) (SELECT 1)", " INSERT INTO \"T\" (\"A\") (SELECT ALL 1)"},
        {u"UPDATE T AS X SET X.A = 1, B = B + 1 WHERE A > 0",
         " UPDATE \"T\" AS \"X\" SET \"X\".\"A\" = 1, \"B\" = \"B\" + 1 WHERE \"A\" > 0"},
        {u"UPDATE T SET (A, B) = (1, 2)", " UPDATE \"T\" SET (\"A\", \"B\") = (1, 2)"},
        {u"DELETE FROM T", " DELETE FROM \"T\""},
        {u"DELETE FROM T X WHERE X.A IN (SELECT B FROM U)",
         " DELETE FROM \"T\" AS \"X\" WHERE \"X\".\"A\" IN (SELECT ALL \"B\" FROM \"U\")"},
    };
    // Statement mode is what makes RoundTrip pass true to Built and so reach BuildStatement.
    for (const TBuildCase& c : statements)
        EXPECT_EQ(RoundTrip(c.Text, TMode::Statement), c.Built) << Narrow(c.Text);
}

TEST(HLVBuilder, LineBreaksIndentationAndParameterValues)
{
    TParsed parsed = Parse(u"SELECT a, b FROM t WHERE a = ? ORDER BY b", TMode::Query, QueryOptions);
    // Stops the test at a parse failure, because the tree is dereferenced below.
    ASSERT_FALSE(parsed.Failed) << parsed.Error;
    // Used directly and not through Built, which sets the indentation level to -1. Here the
    // default level has to stay so that the clauses and columns are indented by three blanks.
    THLVExprBuilder builder;
    builder.SetIncludeLineBreaks(true);
    builder.BuildQuery(parsed.Tree.get(), false);
    EXPECT_EQ(Narrow(builder.ExpressionLiteral()),
              "SELECT ALL\r\n   \"a\",\r\n   \"b\"\r\n   FROM \"t\"\r\n   WHERE \"a\" = ?\r\n   ORDER BY \"b\"");
    // Drops the text gathered so far, so that the expectation at the end sees the WHERE condition
    // alone and not the query in front of it.
    builder.ClearExpr();
    EXPECT_EQ(builder.ExpressionLiteral(), u"");

    // The current value of a dynamic parameter, when asked for.
    THLVExprToken* parameter = parsed.Tree->Argument(HLV_QUERY_SLOT_WHERE)->Argument(0)->RightToken();
    // The right side of a = ? is the parameter token. Its type and its value's type are both set
    // before the string goes in, and the token owns the value through its unique_ptr.
    parameter->SetDataType(1);
    parameter->Value = std::make_unique<THLVContainedValue>(1);
    parameter->Value->SetDataType(1);
    parameter->Value->SetAsString(u"it's");
    // With this on, the builder writes the value in place of the question mark as a literal,
    // doubling the quote inside: it's becomes 'it''s'.
    builder.SetIncludeParameterValues(true);
    builder.SetIndentationLevel(-1);
    builder.BuildExpr(parsed.Tree->Argument(HLV_QUERY_SLOT_WHERE)->Argument(0));
    EXPECT_EQ(Narrow(builder.ExpressionLiteral()), "\"a\" = 'it''s'");
}

TEST(HLVBuilder, PlanText)
{
    TParsed parsed = ParseExpression(u"a = 1 AND b > 2");
    ASSERT_FALSE(parsed.Failed);
    THLVExprToken* root = parsed.Tree.get();
    THLVExprToken* left = root->LeftToken();
    THLVExprToken* right = root->RightToken();
    // The plan fields are filled by hand, so no optimizer has to run. Type 2 with a name is
    // written as an index scan on ix_a, and type 0 as a row scan on t.
    left->OptimizeType = 2;
    left->OptimizeName = u"ix_a";
    left->OptimizeCount = 5;
    left->OptimizeCost = 2048;
    right->OptimizeType = 0;
    right->OptimizeName = u"t";
    // A hint name is what adds the "Create index(es)" sentence. The left side has none and so ends
    // after its scan line.
    right->OptimizeHintName = u"b";
    right->OptimizeCount = 1000;
    right->OptimizeCost = 4096;
    THLVExprBuilder builder;
    builder.SetIncludePlan(true);
    builder.SetIndentationLevel(-1);
    builder.BuildExpr(root);
    // Counts and costs are set on both sides but do not show, since only the plan itself was asked
    // for. Each condition is followed by its own plan lines, with AND on a line between them.
    EXPECT_EQ(Narrow(builder.ExpressionLiteral()),
              "\"a\" = 1\r\n\r\nIndex scan (ix_a)\r\n\r\nAND\r\n\r\n\"b\" > 2\r\n\r\nRow scan (t)\r\n\r\nHint: Create "
              "index(es) (t) on column(s) b for possible better performance");
    builder.ClearExpr();
    // Adds the figures to the scan line: the count of 5 as "5 keys" and the cost of 2048 as a byte
    // size. The expected text calls FormatByteSize itself, so it follows that function's way of
    // writing sizes.
    builder.SetIncludePlanCosts(true);
    builder.BuildExpr(left);
    EXPECT_EQ(Narrow(builder.ExpressionLiteral()),
              "\"a\" = 1\r\n\r\nIndex scan (ix_a): 5 keys, " + Narrow(FormatByteSize(2048)) + " estimated cost");
}

} // namespace hlv
