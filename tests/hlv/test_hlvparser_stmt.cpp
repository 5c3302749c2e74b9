// The query and statement parsers: the slot layouts of queries (joins, set operations, ORDER BY with COLLATE,
// RANGE, hints, TABLE t), of every CREATE, ALTER, DROP and RENAME, of CREATE and ALTER TABLE, and of the DML and
// transfer statements, with their error texts.
#include <gtest/gtest.h>

#include "hlv/common/hlverror.h"
#include "hlvparsetest.h"

namespace hlv {

using namespace parsetest;

namespace {

// Base options of the query tests. Row values are added because a join condition below compares
// (d.k, d.l) with (e.k, e.l). Single cases derive their own set with + or -, such as QueryOptions
// + poNoRange or QueryOptions - poAllowQueries, so a change here also reaches those derived sets.
const THLVParseOptions QueryOptions = StatementOptions() + poAllowRowValues;

// Parses the text as a bare query, not through the statement dispatch: UPDATE t is refused here
// with a message that offers only SELECT and TABLE. A parse error comes back in the result as
// Failed, Error and Message, so a caller has to look at Failed before it relies on Tree.
TParsed ParseQuery(std::u16string_view AText, THLVParseOptions AOptions = QueryOptions)
{
    return Parse(AText, TMode::Query, AOptions);
}

// Renders one slot of a parsed query. A failed parse yields its error text in place of a shape, so
// the comparison in the test shows why the query was refused. ASlot must exist in the tree: slots
// 12 to 15 are there only when a query has a RANGE clause or hints.
std::string SlotShape(const TParsed& AParsed, int32_t ASlot)
{
    if (AParsed.Failed)
        return "error: " + AParsed.Error;
    return Shape(AParsed.Tree->Argument(ASlot));
}

// Returns a table of the FROM clause by its position in the text. The list is flat: joined tables
// stand in it beside the comma-separated ones, so in "a JOIN b ..., f" the table b has index 1.
// The pointer belongs to the tree in AParsed and must not outlive it. Failure is not checked here.
THLVExprToken* FromTable(const TParsed& AParsed, int32_t AIndex)
{
    return AParsed.Tree->Argument(HLV_QUERY_SLOT_FROM)->Argument(AIndex);
}

// Renders the joins that hang from one table as OPERATOR>target(condition), separated by blanks,
// for example "INNERJOIN>b(EQ(a.x, b.x)) CROSSJOIN>f()". It is needed because Shape prints a join
// without the table it leads to. It relies on the joins slot holding a token even for a table
// without joins, where the clause is just empty.
std::string Joins(const THLVExprToken* ATable)
{
    std::string text;
    const THLVExprToken* joins = ATable->Argument(HLV_TABLE_SLOT_JOINS);
    for (int32_t i = 0; i < joins->NumArguments(); ++i) {
        const THLVExprToken* join = joins->Argument(i);
        // The target is reached through TargetToken, since the joined table is an entry of the
        // FROM list and not a child of the join. A cross join has no arguments, so the condition
        // is read only after the count is checked, and the parentheses stay empty.
        text += (i > 0 ? " " : "") + OperatorWord(*join) + ">" + Narrow(join->TargetToken->Name) + "(" +
                (join->NumArguments() > 0 ? Shape(join->Argument(0)) : std::string()) + ")";
    }
    return text;
}

// One row of a statement table: the source and what it must turn into, either a shape or "error: "
// followed by the message. Shape is an owning string because many rows are put together at run
// time from literals and a shared tail.
struct TStatementCase {
    const char16_t* Text;
    std::string Shape;
};

// Runs a table of statements with one option set. Accepted and refused texts can share a table
// because a failure is rendered as text too. In the shapes "_" is an empty slot, while CLAUSE is a
// token that is present, with or without children. A message starts with "Missing" when the text
// ends too early, and with "Expected ... but instead found" when another token is in the way.
void CheckStatements(const std::vector<TStatementCase>& ACases, THLVParseOptions AOptions = StatementOptions())
{
    // EXPECT is used so that one wrong row does not hide the rows after it; the streamed source
    // text tells which row failed, as the rows have no names.
    for (const TStatementCase& c : ACases)
        EXPECT_EQ(Shape(ParseStatement(c.Text, AOptions)), c.Shape) << Narrow(c.Text);
}

} // namespace

// ---- Queries ------------------------------------------------------------------------------------------------------

TEST(HLVQueryParser, SelectListAndSlots)
{
    TParsed one = ParseQuery(u"SELECT 1");
    // Slot 2 is the select list, and its operator is ALL when neither ALL nor DISTINCT is written.
    // The first two slots are tokens even here, so their fields can be read without a null check,
    // while the clauses that were not written stay empty.
    EXPECT_EQ(Shape(one), "QUERY(CLAUSE, CLAUSE, ALL(SELECTCOLUMN(1)), _, _, _, _, _, _, _, _, _)");
    // Twelve is the fixed size of a query without RANGE or hints. The optional four are appended
    // behind it and do not shift the slots before them.
    EXPECT_EQ(one.Tree->NumArguments(), 12);

    // One text that fills most clauses at once: aliases with and without AS, a qualified star, a
    // quoted name, and both columns and ordinals in GROUP BY and ORDER BY. The checks below read
    // its slots one by one.
    TParsed full = ParseQuery(u"SELECT DISTINCT a + 1 AS x, t.*, \"b\" y, c z FROM t u WHERE x = 1 GROUP BY a "
                              u"COLLATE ANSI_CI, 2 HAVING COUNT(*) > 1 ORDER BY 1 DESC, a COLLATE DEU ASCENDING");
    // ASSERT stops the test here, because the lines below walk the tree and would have nothing to
    // walk after a failed parse.
    ASSERT_FALSE(full.Failed) << full.Message;
    const THLVExprToken* list = full.Tree->Argument(HLV_QUERY_SLOT_SELECT);
    // DISTINCT is kept as the operator of the select list token and takes no slot of its own.
    EXPECT_EQ(list->TokenOperator, toDISTINCT);
    // Expected source text, alias and shape of a select column. Text and shape are kept apart
    // because they differ: the text has the characters as written, the shape has the parsed
    // meaning.
    struct TColumn {
        const char* Text;
        const char* Alias;
        const char* Shape;
    };
    // The source text of a column runs up to the next token, so "a + 1 AS x" keeps the blank
    // before AS and gives "a + 1 ". Quotes stay in the text of "b" but not in its shape. For t.*
    // the text is just the star; the qualifier is found only in the shape.
    const TColumn columns[] = {{"a + 1 ", "x", "SELECTCOLUMN(ADD(a, 1))"},
                               {"*", "", "SELECTCOLUMN(t.*)"},
                               {"\"b\" ", "y", "SELECTCOLUMN(b)"},
                               {"c ", "z", "SELECTCOLUMN(c)"}};
    // The count is asserted first, since the loop reads exactly four columns by index.
    ASSERT_EQ(list->NumArguments(), 4);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Narrow(list->Argument(i)->TokenConstant), columns[i].Text);
        EXPECT_EQ(Narrow(list->Argument(i)->CorrelationName), columns[i].Alias);
        EXPECT_EQ(Shape(list->Argument(i)), columns[i].Shape);
    }
    EXPECT_EQ(Narrow(FromTable(full, 0)->CorrelationName), "u");
    EXPECT_EQ(SlotShape(full, HLV_QUERY_SLOT_WHERE), "CLAUSE(EQ(x, 1))");
    // A grouping entry has two slots, the column or ordinal and its collation. "a COLLATE ANSI_CI"
    // fills both, and the ordinal 2 leaves the second empty.
    EXPECT_EQ(SlotShape(full, HLV_QUERY_SLOT_GROUP_BY),
              "CLAUSE(SELECTCOLUMNREF(a, COLLATE(COLLATIONREF:ANSI_CI)), SELECTCOLUMNREF(2, _))");
    // HAVING holds its condition directly in the slot, unlike WHERE, which wraps the condition in
    // a CLAUSE. Code that reads both has to go one level deeper for WHERE.
    EXPECT_EQ(SlotShape(full, HLV_QUERY_SLOT_HAVING), "GT(COUNT(*), 1)");
    // An ordering entry has a third slot for the direction. DESC and ASCENDING are reduced to DESC
    // and ASC, and an unwritten direction leaves the slot empty instead of being filled with ASC.
    EXPECT_EQ(SlotShape(full, HLV_QUERY_SLOT_ORDER_BY),
              "CLAUSE(SELECTCOLUMNREF(1, _, DESC), SELECTCOLUMNREF(a, COLLATE(COLLATIONREF:DEU), ASC))");
    // Filling the clauses does not change the slot count: an absent clause keeps its place as an
    // empty slot.
    EXPECT_EQ(full.Tree->NumArguments(), 12);

    // The query token and its first clauses take the position of the token after SELECT.
    EXPECT_EQ(full.Tree->Col, 8);
    // Columns count from 1: SELECT fills 1 to 6 and the blank is 7, so DISTINCT starts at 8.
    EXPECT_EQ(full.Tree->Argument(0)->Col, 8);

    // Each row has its own options because some refusals depend on them: RANGE, for instance, is
    // refused only when poNoRange is added.
    struct TCase {
        const char16_t* Text;
        THLVParseOptions Options;
        const char* Error;
    };
    // Several rows show that clause words are not reserved in the select list. In "SELECT a AS
    // FROM t" the word FROM becomes the alias and the parser then stumbles over t. In "SELECT a x
    // y" the first word is the alias and y is left over. The refusals of parameters, aggregates,
    // INTO and RANGE name the offending token itself, so the message also fixes the point where
    // the parser stops.
    const TCase errors[] = {
        {u"SELECT * AS x FROM t", QueryOptions, "Invalid expression AS found, columns wildcard (*) not allowed"},
        {u"SELECT a AS 1 FROM t", QueryOptions, "Expected column correlation name but instead found 1"},
        {u"SELECT a AS FROM t", QueryOptions, "Expected end of expression but instead found t"}, // FROM is a name
        {u"SELECT ? FROM t", QueryOptions, "Invalid expression ? found, dynamic parameter references not allowed"},
        {u"SELECT a INTO x FROM t", QueryOptions, "Invalid expression INTO found, INTO clause not allowed"},
        {u"SELECT a FROM t WHERE SUM(a) > 1", QueryOptions,
         "Invalid expression SUM found, aggregate functions not allowed"},
        {u"SELECT a FROM t GROUP a", QueryOptions, "Expected BY but instead found a"},
        {u"SELECT a FROM t ORDER BY a COLLATE", QueryOptions, "Missing collation name"},
        {u"SELECT a FROM t ORDER BY ?", QueryOptions,
         "Invalid expression ? found, dynamic parameter references not allowed"},
        {u"UPDATE t", QueryOptions, "Expected SELECT, TABLE but instead found UPDATE"},
        {u"SELECT a FROM t RANGE 1 TO 2", QueryOptions + poNoRange,
         "Invalid expression RANGE found, RANGE clause not allowed"},
        {u"SELECT a FROM t WHERE x CONTAINS 'a' ORDER BY 1", QueryOptions, ""},
        {u"SELECT a x y FROM t", QueryOptions, "Expected end of expression but instead found y"},
    };
    for (const TCase& c : errors) {
        TParsed parsed = ParseQuery(c.Text, c.Options);
        EXPECT_EQ(parsed.Error, c.Error) << Narrow(c.Text);
    }

    // An INTO clause where allowed: its targets are primaries that may be parameters.
    TParsed into = ParseQuery(u"SELECT a, b INTO ?, x FROM t", QueryOptions + poAllowInto);
    // The targets are plain entries of one clause, in the order written. The ? is accepted here
    // although the same sign is refused in the select list and in ORDER BY.
    EXPECT_EQ(SlotShape(into, HLV_QUERY_SLOT_INTO), "CLAUSE(?, x)");
    // SELECT 1 WHERE ... has no FROM: WHERE is taken as an alias, and nothing of the rest is read.
    EXPECT_EQ(ParseQuery(u"SELECT 1 WHERE").Tree->Argument(2)->Argument(0)->CorrelationName, u"WHERE");
}

// Tables and joins are stored separately: the FROM clause lists the tables in text order, and each
// join hangs from its left table and points at its right one. The checks therefore look at the
// names in the list and at the joins of single tables.
TEST(HLVQueryParser, FromTablesAndJoins)
{
    // A comma is turned into a cross join from the table before it. For the position check below:
    // a stands at column 15, b at 18 and the comma after b at 19, so the join from a to b gets
    // column 19.
    TParsed cross = ParseQuery(u"SELECT * FROM a, b, c");
    ASSERT_FALSE(cross.Failed) << cross.Message;
    // The joins are in the last slot of each table. The last table has an empty clause there,
    // which is what lets a reader loop over joins without a null check. The targets do not appear
    // in this shape and are checked separately below.
    EXPECT_EQ(SlotShape(cross, HLV_QUERY_SLOT_FROM),
              "CLAUSE(TABLEREF:a(_, CLAUSE, CLAUSE(CROSSJOIN)), TABLEREF:b(_, CLAUSE, CLAUSE(CROSSJOIN)), "
              "TABLEREF:c(_, CLAUSE, CLAUSE))");
    EXPECT_EQ(Joins(FromTable(cross, 0)), "CROSSJOIN>b()");
    EXPECT_EQ(Joins(FromTable(cross, 1)), "CROSSJOIN>c()");
    // A cross join takes the position of the token after the table it targets.
    EXPECT_EQ(FromTable(cross, 0)->Argument(HLV_TABLE_SLOT_JOINS)->Argument(0)->Col, 19);

    // Four kinds of condition joins in a chain, then a comma and a second group. In the chain each
    // condition names the table just before, and the join hangs from that table. For the position
    // check below: a is at column 15, JOIN at 17 to 20 and b at 22, so the first join gets column
    // 22.
    TParsed joins =
        ParseQuery(u"SELECT * FROM a JOIN b ON a.x = b.x LEFT OUTER JOIN c ON b.y = c.y RIGHT JOIN d ON c.z = d.z "
                   u"INNER JOIN e ON (d.k, d.l) = (e.k, e.l), f x JOIN g y ON x.m = y.m");
    ASSERT_FALSE(joins.Failed) << joins.Message;
    const char* names[] = {"a", "b", "c", "d", "e", "f", "g"};
    // Seven tables are expected in one list although only one comma is written, because the joined
    // tables are listed as well. The loop below depends on this count.
    ASSERT_EQ(joins.Tree->Argument(HLV_QUERY_SLOT_FROM)->NumArguments(), 7);
    for (int32_t i = 0; i < 7; ++i)
        EXPECT_EQ(Narrow(FromTable(joins, i)->Name), names[i]);
    // Table a carries two joins: its own inner join to b, and the cross join made from the comma.
    // The comma links the first tables of the two groups, a and f, and not the last table e with
    // f.
    EXPECT_EQ(Joins(FromTable(joins, 0)), "INNERJOIN>b(EQ(a.x, b.x)) CROSSJOIN>f()");
    EXPECT_EQ(Joins(FromTable(joins, 1)), "LEFTOUTERJOIN>c(EQ(b.y, c.y))");
    EXPECT_EQ(Joins(FromTable(joins, 2)), "RIGHTOUTERJOIN>d(EQ(c.z, d.z))");
    // Both sides of the condition are row values, which is why the option set at the top adds
    // poAllowRowValues.
    EXPECT_EQ(Joins(FromTable(joins, 3)), "INNERJOIN>e(EQ(ROWVALUE(d.k, d.l), ROWVALUE(e.k, e.l)))");
    EXPECT_EQ(Joins(FromTable(joins, 5)), "INNERJOIN>g(EQ(x.m, y.m))");
    EXPECT_EQ(Narrow(FromTable(joins, 6)->CorrelationName), "y");
    // A join takes the position of its joined table.
    EXPECT_EQ(FromTable(joins, 0)->Argument(HLV_TABLE_SLOT_JOINS)->Argument(0)->Col, 22);

    // A derived table is a table token whose query sits in a slot of its own. The order of its
    // ORDER BY is accepted inside the parentheses, and the alias after them is required.
    TParsed derived = ParseQuery(u"SELECT * FROM (SELECT n FROM t ORDER BY 1) AS x");
    ASSERT_FALSE(derived.Failed) << derived.Message;
    const THLVExprToken* table = FromTable(derived, 0);
    EXPECT_EQ(table->TokenOperator, toDERIVED);
    EXPECT_TRUE(table->Parentheses);
    // The kept source text is what stands between the parentheses, without the parentheses
    // themselves; that they were there is recorded in the Parentheses flag.
    EXPECT_EQ(Narrow(table->TokenConstant), "SELECT n FROM t ORDER BY 1");
    // A derived table has no name of its own, so the alias is stored both as its name and as its
    // correlation name. Code that looks a table up by either field finds it.
    EXPECT_EQ(Narrow(table->Name), "x");
    EXPECT_EQ(Narrow(table->CorrelationName), "x");
    EXPECT_EQ(table->Argument(HLV_TABLE_SLOT_DERIVED_QUERY)->TokenType, ttQUERY);

    // Row type for both tables below. The second one, which holds only refused texts, uses just
    // Text, Options and Error and leaves the name parts blank.
    struct TName {
        const char16_t* Text;
        THLVParseOptions Options;
        const char* Database;
        const char* Schema;
        const char* Name;
        const char* Error;
    };
    // Takes away only the right to name a database, so that the refusal of a three-part name can
    // be told from the refusal of a schema.
    const THLVParseOptions schemaOnly = QueryOptions - poAllowDatabaseQualifier;
    // A single qualifier is ambiguous and is settled by its value: Default and INFORMATION are
    // taken as schemas, also when quoted, while Sales is taken as a database. Three parts are read
    // in order as database, schema and table. The first dot needs poAllowSchemaQualifier even
    // where the word before it would name a database, as the Sales.Orders row without that option
    // shows. Double quotes make a name; single quotes make a string and are refused.
    const TName tableNames[] = {
        {u"Default.t", QueryOptions, "", "Default", "t", ""},
        {u"INFORMATION.Tables", QueryOptions, "", "INFORMATION", "Tables", ""},
        {u"\"Default\".Orders", QueryOptions, "", "Default", "Orders", ""},
        {u"Sales.Orders", QueryOptions, "Sales", "", "Orders", ""},
        {u"Sales.Default.Orders", QueryOptions, "Sales", "Default", "Orders", ""},
        {u"\"My Table\"", QueryOptions, "", "", "My Table", ""},
        {u"Sales.Default.Orders", schemaOnly, "", "", "", "Invalid expression . found, database qualifier not allowed"},
        {u"Sales.Orders", QueryOptions - poAllowSchemaQualifier, "", "", "",
         "Invalid expression . found, schema qualifier not allowed"},
        {u"'Orders'", QueryOptions, "", "", "", "Expected table name but instead found 'Orders'"},
        {u"Sales.", QueryOptions, "", "", "", "Missing table name"},
    };
    for (const TName& n : tableNames) {
        // The joined text is a temporary that ends with this statement, so the names checked below
        // must not depend on it.
        TParsed parsed = ParseQuery(u"SELECT * FROM " + String(n.Text), n.Options);
        EXPECT_EQ(parsed.Error, n.Error) << Narrow(n.Text);
        // Rows that expect a refusal are finished once the message is compared; the name checks
        // need a tree.
        if (parsed.Failed)
            continue;
        const THLVExprToken* named = FromTable(parsed, 0);
        EXPECT_EQ(named->TokenType, ttTABLEREF);
        EXPECT_EQ(Narrow(named->DatabaseName), n.Database) << Narrow(n.Text);
        // The schema of a table is kept in SourceName, next to DatabaseName and Name.
        EXPECT_EQ(Narrow(named->SourceName), n.Schema) << Narrow(n.Text);
        EXPECT_EQ(Narrow(named->Name), n.Name) << Narrow(n.Text);
    }

    // FULL is refused with or without OUTER, and the message names FULL, so the word is not
    // mistaken for an alias of a. TABLE t is a query on its own but is not accepted inside a
    // derived table. Without poAllowQueries the outer SELECT still parses here and only the nested
    // one is refused. LEFT and INNER commit the parser to JOIN, and JOIN commits it to ON.
    const TName errors[] = {
        {u"SELECT * FROM a FULL OUTER JOIN b ON a.x = b.x", QueryOptions, "", "", "",
         "Invalid expression FULL found, FULL OUTER JOINs not supported"},
        {u"SELECT * FROM a FULL JOIN b ON a.x = b.x", QueryOptions, "", "", "",
         "Invalid expression FULL found, FULL OUTER JOINs not supported"},
        {u"SELECT * FROM (SELECT 1)", QueryOptions, "", "", "", "Missing table or query correlation name"},
        {u"SELECT * FROM (TABLE t) x", QueryOptions, "", "", "", "Expected SELECT but instead found TABLE"},
        {u"SELECT * FROM (SELECT 1) x", QueryOptions - poAllowQueries, "", "", "",
         "Invalid expression SELECT found, query expression not allowed"},
        {u"SELECT * FROM a AS", QueryOptions, "", "", "", "Missing table or query correlation name"},
        {u"SELECT * FROM a JOIN b", QueryOptions, "", "", "", "Missing ON"},
        {u"SELECT * FROM a LEFT b ON 1 = 1", QueryOptions, "", "", "", "Expected JOIN but instead found b"},
        {u"SELECT * FROM a INNER b", QueryOptions, "", "", "", "Expected JOIN but instead found b"},
    };
    for (const TName& e : errors)
        EXPECT_EQ(ParseQuery(e.Text, e.Options).Error, e.Error) << Narrow(e.Text);
    // Clause words are never taken as table aliases.
    for (const char16_t* word : {u"WHERE", u"ORDER", u"GROUP", u"HAVING", u"UNION", u"INTERSECT", u"EXCEPT"}) {
        // Each text ends right after the clause word. Taken as an alias, the word would complete a
        // valid query, so the failure proves that it was read as the start of a clause. This
        // differs from the select list, where WHERE can become an alias.
        TParsed parsed = ParseQuery(u"SELECT * FROM t " + String(word));
        EXPECT_TRUE(parsed.Failed) << Narrow(word);
        // Only the absence of a correlation name message is checked, since each word leads to a
        // different complaint about what is missing after it.
        EXPECT_EQ(parsed.Error.find("correlation"), std::string::npos) << parsed.Error;
    }
}

// Set operations form a chain: each further SELECT is a query in the set operation slot of the one
// before it, and it carries the operator that connects it backwards. An ORDER BY after the last
// SELECT belongs to the whole and is stored on the first query.
TEST(HLVQueryParser, SetOperationsAndOrderBy)
{
    // The trailing ORDER BY is written directly after the second SELECT, which makes this the case
    // that shows which of the two queries receives it.
    TParsed set = ParseQuery(u"SELECT a FROM t UNION SELECT b FROM u ORDER BY 1");
    ASSERT_FALSE(set.Failed) << set.Message;
    const THLVExprToken* second = set.Tree->Argument(HLV_QUERY_SLOT_SET_OPERATION);
    ASSERT_NE(second, nullptr);
    // The operator is read from the second query, not from the first: UNION is what joins this
    // operand to the one before.
    EXPECT_EQ(second->Argument(HLV_QUERY_SLOT_SET_OPERATOR)->TokenOperator, toUNION);
    // The text of the second query ends where ORDER starts, including the blank before it, so the
    // sort clause is not part of the operand's source.
    EXPECT_EQ(Narrow(second->TokenConstant), "SELECT b FROM u ");
    EXPECT_EQ(second->Argument(HLV_QUERY_SLOT_ORDER_BY), nullptr);
    EXPECT_EQ(SlotShape(set, HLV_QUERY_SLOT_ORDER_BY), "CLAUSE(SELECTCOLUMNREF(1, _, _))");
    // The first query has an operator token as well, with toNONE. A reader can thus test the
    // operator of any of these queries without asking first whether the slot is filled.
    EXPECT_EQ(set.Tree->Argument(HLV_QUERY_SLOT_SET_OPERATOR)->TokenOperator, toNONE);

    // The two arrays run in parallel, one entry for each operand after the first. toNONE marks the
    // end, so shorter chains need no separate length.
    struct TCase {
        const char16_t* Text;
        THLVTokenOperator Operators[3];
        bool Parenthesized[3];
    };
    // The chain follows the text and gives no operator precedence: "1 EXCEPT ALL 2 INTERSECT 3
    // UNION (4)" yields EXCEPT ALL, INTERSECT and UNION in this order, although INTERSECT stands
    // in the middle. ALL is folded into the operator, as in toUNIONALL, and parentheses are noted
    // on the single operand they enclose.
    const TCase cases[] = {
        {u"SELECT 1 UNION ALL SELECT 2 EXCEPT SELECT 3", {toUNIONALL, toEXCEPT, toNONE}, {false, false, false}},
        {u"SELECT 1 INTERSECT ALL (SELECT 2) ", {toINTERSECTALL, toNONE, toNONE}, {true, false, false}},
        {u"SELECT 1 EXCEPT ALL SELECT 2 INTERSECT SELECT 3 UNION (SELECT 4)",
         {toEXCEPTALL, toINTERSECT, toUNION},
         {false, false, true}},
    };
    for (const TCase& c : cases) {
        TParsed parsed = ParseQuery(c.Text);
        ASSERT_FALSE(parsed.Failed) << parsed.Message;
        const THLVExprToken* query = parsed.Tree.get();
        // The walk starts at the first query and steps down once per listed operator. The bound
        // comes first in the condition, so a full row of three does not read past the array.
        for (int i = 0; i < 3 && c.Operators[i] != toNONE; ++i) {
            query = query->Argument(HLV_QUERY_SLOT_SET_OPERATION); // the chain: each under the one before
            ASSERT_NE(query, nullptr) << Narrow(c.Text);
            EXPECT_EQ(query->Argument(HLV_QUERY_SLOT_SET_OPERATOR)->TokenOperator, c.Operators[i]);
            EXPECT_EQ(query->Parentheses, c.Parenthesized[i]);
        }
    }
    TParsed parenthesized = ParseQuery(u"SELECT 1 UNION ( SELECT 2 )");
    // The text starts at SELECT and not at the blank after the opening parenthesis, but it keeps
    // the blank before the closing one.
    EXPECT_EQ(Narrow(parenthesized.Tree->Argument(HLV_QUERY_SLOT_SET_OPERATION)->TokenConstant), "SELECT 2 ");

    // With poNoOrderBy the words are left for the caller.
    THLVCompiledExpr expr;
    // The parser is driven by hand here because the test needs its position after the call, which
    // the parse helper does not give back. The expression is declared before the parser, so it is
    // still alive when the parser that was initialized with its address goes away.
    expr.SetExpression(u"SELECT a FROM t ORDER BY a");
    THLVExprParser parser;
    parser.Initialize(&expr);
    THLVTokenTree query = parser.ParseQuery(QueryOptions + poNoOrderBy);
    EXPECT_EQ(query->Argument(HLV_QUERY_SLOT_ORDER_BY), nullptr);
    // The parser still stands on ORDER. The word was neither consumed nor reported as an error, so
    // a caller with its own rule for what follows a query can go on from here. CREATE TABLE ... AS
    // uses this kind of stop: it complains that it found ORDER where WITH was expected.
    EXPECT_TRUE(parser.IsKeyword(u"ORDER"));
    EXPECT_EQ(ParseQuery(u"SELECT a FROM t ORDER a").Error, "Expected BY but instead found a");
}

// RANGE and the three hints have fixed places behind the regular slots, and TABLE t is turned into
// the same tree as SELECT * FROM t. Code that works on the tree therefore needs no separate path
// for TABLE.
TEST(HLVQueryParser, OptionsAndTableQueries)
{
    TParsed options =
        ParseQuery(u"SELECT a FROM t RANGE 1 TO ? NOJOINOPTIMIZE JOINOPTIMIZECOSTS JOININDEXTHRESHHOLD 250");
    ASSERT_FALSE(options.Failed) << options.Message;
    // Sixteen is the twelve regular slots plus four: RANGE at 12, NOJOINOPTIMIZE at 13,
    // JOINOPTIMIZECOSTS at 14 and JOININDEXTHRESHHOLD at 15. The slot numbers below are written as
    // plain numbers and depend on this layout.
    ASSERT_EQ(options.Tree->NumArguments(), 16);
    // A bound of RANGE may be a parameter, although the same options refuse parameters in the
    // select list and in ORDER BY.
    EXPECT_EQ(SlotShape(options, 12), "RANGE(1, ?)");
    EXPECT_EQ(SlotShape(options, 13), "NOJOINOPTIMIZE");
    EXPECT_EQ(SlotShape(options, 14), "JOINOPTIMIZECOSTS");
    EXPECT_EQ(SlotShape(options, 15), "JOININDEXTHRESHHOLD(250)");
    TParsed rangeOnly = ParseQuery(u"SELECT a FROM t RANGE 5");
    // The second bound is optional. "RANGE 5" still makes a token with two slots and leaves the
    // second empty, so a missing end can be told from a given one.
    EXPECT_EQ(SlotShape(rangeOnly, 12), "RANGE(5, _)");
    EXPECT_EQ(ParseQuery(u"SELECT a FROM t JOINOPTIMIZECOSTS NOJOINOPTIMIZE").Error,
              "Expected end of expression but instead found NOJOINOPTIMIZE"); // the order is fixed
    EXPECT_EQ(ParseQuery(u"SELECT 1 RANGE 1").Tree->NumArguments(), 12); // no FROM, no options: RANGE is an alias

    // One expected shape for both spellings. If the two were to drift apart, one of the
    // comparisons below would fail.
    const char* starFromT = "QUERY(CLAUSE, CLAUSE, ALL(SELECTCOLUMN(*)), _, _, _, CLAUSE(TABLEREF:t(_, CLAUSE, "
                            "CLAUSE)), _, _, _, _, _)";
    EXPECT_EQ(Shape(ParseQuery(u"TABLE t")), starFromT);
    EXPECT_EQ(Shape(ParseQuery(u"SELECT * FROM t")), starFromT);
    // The short form takes the same qualifiers and the same alias without AS as a table in a FROM
    // clause.
    TParsed aliased = ParseQuery(u"TABLE Sales.Orders o");
    EXPECT_EQ(Narrow(FromTable(aliased, 0)->DatabaseName), "Sales");
    EXPECT_EQ(Narrow(FromTable(aliased, 0)->CorrelationName), "o");
    // The source contains no star, so the parser has to supply the column text itself. Code that
    // reads the text of a select column gets the same result as for a written star.
    EXPECT_EQ(Narrow(aliased.Tree->Argument(2)->Argument(0)->TokenConstant), "*");
    // TABLE takes no further clauses. WHERE is not accepted as an alias either, so it is reported
    // as left-over text.
    EXPECT_EQ(ParseQuery(u"TABLE t WHERE a = 1").Error, "Expected end of expression but instead found WHERE");
}

// ---- Statements ---------------------------------------------------------------------------------------------------

TEST(HLVStatementParser, DispatchTerminatorAndEnd)
{
    // Statement words are matched without regard to case, and a quoted "DROP" also counts. One
    // terminator is optional and a second one is an error. Clauses depend on each other: BACKUP
    // refuses ONLY once TABLES is given, and RESTORE reads RESET PUBLISHED TABLES only after
    // INCLUDE CATALOG. RESET takes SESSION STATISTICS with or without SERVER, and both give the
    // same tree. Most maintenance statements keep unwritten clauses as empty slots, so later slots
    // do not move.
    CheckStatements({
        {u"create table T (A integer)", "CREATE#10(TABLE:T, _, _, CLAUSE(ADD(COLUMN:A(DATATYPE, _, _, _, _, _))), _, _, "
                                        "_, _, _, _, _, _, _, _, _, _, _, _)"},
        {u"DROP TABLE T;", "DROP#10(TABLE:T)"},
        {u"DROP TABLE T;;", "error: Expected end of expression but instead found ;"},
        {u"DROP TABLE T x", "error: Expected end of expression but instead found x"},
        {u"\"DROP\" TABLE T", "DROP#10(TABLE:T)"},
        {u"FROBNICATE TABLE T",
         "error: Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, GRANT, REVOKE, BACKUP, RESTORE, "
         "COMPARE, SET BACKUPS, MIGRATE, REPAIR, VERIFY, OPTIMIZE, IMPORT, EXPORT, DISCONNECT, REMOVE, PUBLISH, "
         "UNPUBLISH, SAVE, LOAD, SET UPDATES, COPY FILE, RENAME FILE, DELETE FILE but instead found FROBNICATE"},
        {u"", "error: Missing SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, GRANT, REVOKE, BACKUP, RESTORE, "
              "COMPARE, SET BACKUPS, MIGRATE, REPAIR, VERIFY, OPTIMIZE, IMPORT, EXPORT, DISCONNECT, REMOVE, PUBLISH, "
              "UNPUBLISH, SAVE, LOAD, SET UPDATES, COPY FILE, RENAME FILE, DELETE FILE"},
        {u"TABLE T", "QUERY(CLAUSE, CLAUSE, ALL(SELECTCOLUMN(*)), _, _, _, CLAUSE(TABLEREF:T(_, CLAUSE, CLAUSE)), _, "
                     "_, _, _, _)"},
        {u"grant select on t to u", "error: Expected DATABASE, STORE, TABLE, VIEW, PROCEDURE, FUNCTION but instead found t"},
        {u"SET BACKUPS STORE TO S", "SETDYN#21(STORE:S)"},
        // FREE CACHED is a RESET of the prepared managers kept for reuse.
        {u"FREE CACHED STATEMENTS", "RESET#26(_)"},
        {u"free cached procedures for database Sales", "RESET#27(DATABASE:Sales)"},
        {u"FREE CACHED CURSORS", "error: Expected STATEMENTS, PROCEDURES but instead found CURSORS"},
        {u"RESET JOB Nightly", "RESET#5(JOB:Nightly)"},
        {u"RESET SESSION STATISTICS 3", "RESET#18(3)"},
        {u"RESET SERVER SESSION STATISTICS 3", "RESET#18(3)"},
        {u"RESET TABLE T", "error: Expected SERVER SESSION STATISTICS, JOB but instead found TABLE"},
        // Backups, updates, publishing, migration, maintenance and server sessions.
        {u"BACKUP DATABASE D AS B TO STORE S", "BACKUPDB(DATABASE:D, BACKUP:B, STORE:S, _, _, _, _, _, _)"},
        {u"BACKUP DATABASE D AS B TO STORE S TABLES T1, T2 DESCRIPTION 'x' COMPRESSION 6 INCLUDE CATALOG "
         u"EXCLUDE PUBLISHED UPDATES",
         "BACKUPDB(DATABASE:D, BACKUP:B, STORE:S, CLAUSE(TABLE:T1, TABLE:T2), 'x', 6, TRUE, _, TRUE)"},
        {u"BACKUP DATABASE D AS B TO STORE S TABLES T1 INCLUDE CATALOG ONLY",
         "error: Invalid expression ONLY found, the ONLY clause can only be specified when the TABLES clause is not "
         "specified"},
        {u"RESTORE DATABASE D FROM B IN STORE S INCLUDE CATALOG ONLY RESET PUBLISHED TABLES", "RESTOREDB(DATABASE:D, BACKUP:B, STORE:S, _, TRUE, TRUE, TRUE)"},
        {u"RESTORE DATABASE D FROM B IN STORE S RESET PUBLISHED TABLES", "error: Expected end of expression but instead found RESET"},
        {u"COMPARE DATABASE D TO E STATEMENT TERM CHAR '!'", "COMPAREDB(DATABASE:D, DATABASE:E, '!')"},
        {u"MIGRATE DATABASE FROM M USING Path = 'x', Port = 2 WITH NO DATA START AT TABLE T", "MIGRATEDB(MIGRATOR:M, CLAUSE(CLAUSE(PARAM:Path, 'x'), CLAUSE(PARAM:Port, 2)), _, TABLE:T)"},
        {u"PUBLISH DATABASE D TABLES T BY ROW", "PUBLISH(DATABASE:D, CLAUSE(TABLE:T), CLAUSE#1)"},
        {u"PUBLISH DATABASE D BY CELL", "error: Expected COLUMN, ROW but instead found CELL"},
        {u"UNPUBLISH DATABASE D", "UNPUBLISH(DATABASE:D, _)"},
        {u"SAVE UPDATES FOR DATABASE D AS U TO STORE S IF NOT EMPTY", "SAVEDBUPDATES(DATABASE:D, UPDATES:U, STORE:S, _, _, _, CLAUSE)"},
        {u"LOAD UPDATES FOR DATABASE D FROM U IN STORE S MERGE DUPLICATE INSERTS INSERT MISSING UPDATES "
         u"DISABLE TRIGGERS", "LOADDBUPDATES(DATABASE:D, UPDATES:U, STORE:S, _, CLAUSE, _, CLAUSE, CLAUSE)"},
        {u"REPAIR TABLE T STRUCTURE ONLY STATISTICS", "REPAIRTABLE(TABLE:T, CLAUSE, CLAUSE)"},
        {u"VERIFY TABLE T", "VERIFYTABLE(TABLE:T, _)"},
        {u"OPTIMIZE TABLE T USING I NO BACKUP FILES", "OPTIMIZETABLE(TABLE:T, INDEX:I, TRUE)"},
        {u"EMPTY TABLE T IGNORE CONSTRAINTS", "EMPTYTABLE(TABLE:T, CLAUSE)"},
        {u"DISCONNECT SERVER SESSION 4", "DISCONNECTSESSION(4)"},
        {u"REMOVE SERVER SESSION 4", "REMOVESESSION(4)"},
        {u"CREATE JOB J RUN AS U", "error: Missing FROM"},
        {u"ALTER TRIGGER X", "error: Missing BEFORE, AFTER, ERROR, INSTEAD OF"},
    });
    // The dispatch knows SELECT, but the option decides whether a query may stand as a statement.
    // The message therefore says "not allowed" and not that another word was expected.
    EXPECT_EQ(ParseStatement(u"SELECT 1", StatementOptions() - poAllowQueries).Error,
              "Invalid expression SELECT found, query expression not allowed");

    // With poRequireLineTerm the terminator must follow; the holder may choose another one.
    const THLVParseOptions terminated = StatementOptions() + poRequireLineTerm;
    // Without the option the same text parses, as the first table of this test shows; with it, the
    // end of the text is too early and the terminator is named as missing.
    EXPECT_EQ(ParseStatement(u"DROP TABLE T", terminated).Error, "Missing ;");
    // Blanks before the terminator do not matter.
    EXPECT_FALSE(ParseStatement(u"DROP TABLE T ;", terminated).Failed);
    THLVCompiledExpr expr;
    // The terminator is a property of the expression holder and not an option. This is why the
    // parser is again set up by hand, in the order terminator, text, Initialize.
    expr.SetLineTerm(u'!');
    expr.SetExpression(u"DROP TABLE T!");
    THLVExprParser parser;
    parser.Initialize(&expr);
    // The returned tree is a temporary and is destroyed at the end of this statement. That is late
    // enough, because Shape has already made a string of it.
    EXPECT_EQ(Shape(parser.ParseStatement(terminated).get()), "DROP#10(TABLE:T)");

    // The statement token takes the position after the words that choose the form.
    EXPECT_EQ(ParseStatement(u"CREATE TABLE Tab (A INTEGER)").Tree->Col, 14);
    // TEMPORARY is passed over as one of the choosing words: CREATE ends at column 6, TEMPORARY at
    // 16 and TABLE at 22, so the name starts at 24.
    EXPECT_EQ(ParseStatement(u"CREATE TEMPORARY TABLE Tab (A INTEGER)").Tree->Col, 24);
    // Here WORD alone chooses the form. The position is that of GENERATOR at column 13 and not of
    // the name G, unlike in CREATE TABLE, where it is the name.
    EXPECT_EQ(ParseStatement(u"CREATE WORD GENERATOR G MODULE M").Tree->Col, 13);
    // INSERT takes the position of its own first word: two leading blanks put it at column 3.
    EXPECT_EQ(ParseStatement(u"  INSERT INTO T VALUES (1)").Tree->Col, 3);
}

// CREATE and ALTER of one object share a slot layout, and ALTER leaves empty what it cannot
// change. The number after # follows the object: DATABASE is #1 and TABLE #10 under CREATE, ALTER,
// DROP and RENAME alike. DROP INDEX keeps all eight index slots so that NO BACKUP FILES stays in
// the last one, and DROP TRIGGER keeps an empty slot before its table.
TEST(HLVStatementParser, CreateAlterDropRename)
{
    // Switches have three states: ENCRYPTED gives TRUE, UNENCRYPTED gives FALSE, and silence
    // leaves the slot empty; the check option of a view works alike. Local and remote stores share
    // seventeen slots, with ADDRESS and HOST, or PORT and SERVICE, in neighbouring slots of which
    // one is filled. Both ways to write an encryption password fill the same slot, so the second
    // is refused. A view's query takes neither parameters nor a database qualifier, and a text
    // index takes one column without a direction.
    CheckStatements({
        // CREATE
        {u"CREATE DATABASE Sales PATH 'c:\\data' ENCRYPTED CATALOG DESCRIPTION 'Sales data' ATTRIBUTES 'x=1'",
         "CREATE#1(DATABASE:Sales, 'c:\\data', TRUE, 'Sales data', 'x=1')"},
        {u"CREATE DATABASE Temp IN MEMORY UNENCRYPTED CATALOG", "CREATE#1(DATABASE:Temp, _, FALSE, _, _)"},
        {u"CREATE DATABASE Temp", "error: Missing PATH, IN MEMORY"},
        {u"CREATE DATABASE Temp IN DISK", "error: Expected MEMORY but instead found DISK"},
        {u"CREATE DATABASE Temp PATH 'p' ENCRYPTED", "error: Missing CATALOG"},
        {u"CREATE USER Joe PASSWORD 'secret' DESCRIPTION 'Joe'", "CREATE#14(USER:Joe, 'secret', 'Joe', _)"},
        {u"CREATE USER Joe", "error: Missing PASSWORD"},
        {u"CREATE ROLE Clerks ATTRIBUTES 'a'", "CREATE#9(ROLE:Clerks, _, 'a')"},
        {u"CREATE MODULE Words PATH 'words.so' DESCRIPTION 'w'", "CREATE#17(MODULE:Words, 'words.so', 'w')"},
        {u"CREATE WORD GENERATOR Gen MODULE Words", "CREATE#16(WORDGEN:Gen, MODULE:Words, _)"},
        {u"CREATE WORD Gen", "error: Expected GENERATOR but instead found Gen"},
        {u"CREATE MIGRATOR M MODULE X", "CREATE#7(MIGRATOR:M, MODULE:X, _)"},
        {u"CREATE TEXT FILTER F TYPE 'html' MODULE Filters DESCRIPTION 'd'",
         "CREATE#11(TEXTFILTER:F, 'html', MODULE:Filters, 'd')"},
        {u"CREATE TEXT STUFF", "error: Expected INDEX, FILTER but instead found STUFF"},
        {u"CREATE VIEW V AS SELECT a FROM t WITH CHECK OPTION DESCRIPTION 'v' VERSION 2 ATTRIBUTES 'x'",
         "CREATE#15(VIEW:V, QUERY(CLAUSE, CLAUSE, ALL(SELECTCOLUMN(a)), _, _, _, CLAUSE(TABLEREF:t(_, CLAUSE, "
         "CLAUSE)), _, _, _, _, _), TRUE, 'v', 2, 'x')"},
        {u"CREATE VIEW V AS SELECT a FROM t WHERE a = ?",
         "error: Invalid expression ? found, dynamic parameter references not allowed"},
        {u"CREATE VIEW V AS SELECT a FROM db.s.t", "error: Invalid expression . found, database qualifier not allowed"},
        {u"CREATE INDEX I ON T (A DESC, B COLLATE ANSI)",
         "CREATE#4(INDEX:I, TABLE:T, CLAUSE(COLUMN:A(_, _, DESC), COLUMN:B(_, COLLATE(COLLATIONREF:ANSI), _)), _, _, "
         "_, _, _)"},
        {u"CREATE INDEX I ON T (A) DESCRIPTION 'i' NO BACKUP FILES",
         "CREATE#4(INDEX:I, TABLE:T, CLAUSE(COLUMN:A(_, _, _)), 'i', _, _, _, TRUE)"},
        {u"CREATE TEXT INDEX X ON T (Body COLLATE ENU) INDEXED WORD LENGTH 30 FILTER TYPE COLUMN Kind WORD GENERATOR "
         u"Gen NO BACKUP FILES",
         "CREATE#12(INDEX:X, TABLE:T, CLAUSE(COLUMN:Body(_, COLLATE(COLLATIONREF:ENU))), _, 30, COLUMN:Kind, "
         "WORDGEN:Gen, TRUE)"},
        {u"CREATE TEXT INDEX I ON T (A, B)", "error: Expected ) but instead found ,"},
        {u"CREATE TEXT INDEX I ON T (A DESC)", "error: Expected ) but instead found DESC"},
        {u"CREATE INDEX I ON S.T (A)", "error: Invalid expression . found, schema qualifier not allowed"},
        {u"CREATE STORE S AS LOCAL PATH 'c:\\s' DESCRIPTION 'd'",
         "CREATE#6(STORE:S, 'c:\\s', _, _, _, _, _, _, _, _, _, _, _, _, _, 'd', _)"},
        {u"CREATE STORE S AS REMOTE HOST H SERVICE X USER U PASSWORD P STORE R ENCRYPTED WITH PASSWORD Q",
         "CREATE#6(STORE:S, _, _, H, _, X, USER:U, P, STORE:R, _, CLAUSE, Q, _, _, _, _, _)"},
        {u"CREATE STORE S AS REMOTE HOST H SERVICE X USER U PASSWORD P STORE R ENCRYPTED WITH PASSWORD Q "
         u"ENCRYPTION PASSWORD Z",
         "error: Expected end of expression but instead found ENCRYPTION"},
        {u"CREATE STORE S AS REMOTE ADDRESS '10.0.0.1' PORT 12010 USER U PASSWORD 'p' STORE R SIGNATURE 'sig' "
         u"ENCRYPTED ENCRYPTION PASSWORD 'e' COMPRESSION 6 TIMEOUT 30 PING 10 ATTRIBUTES 'a'",
         "CREATE#6(STORE:S, _, '10.0.0.1', _, 12010, _, USER:U, 'p', STORE:R, 'sig', CLAUSE, 'e', 6, 30, 10, _, 'a')"},
        {u"CREATE STORE S AS REMOTE PORT 1", "error: Expected ADDRESS, HOST but instead found PORT"},
        {u"CREATE STORE S AS REMOTE HOST H USER U", "error: Expected PORT, SERVICE but instead found USER"},
        {u"CREATE STORE S AS CLOUD", "error: Expected LOCAL, REMOTE but instead found CLOUD"},
        {u"CREATE TEMPORARY VIEW V AS SELECT 1", "error: Expected TABLE but instead found VIEW"},
        {u"CREATE SEQUENCE S",
         "error: Expected DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, TEMPORARY, VIEW, "
         "INDEX, TEXT INDEX, TRIGGER, FUNCTION, PROCEDURE, STORE but instead found SEQUENCE"},
        // ALTER
        {u"ALTER DATABASE Sales PATH 'd:\\x'", "ALTER#1(DATABASE:Sales, 'd:\\x', _, _, _)"},
        {u"ALTER USER Joe PASSWORD 'new' ATTRIBUTES 'a'", "ALTER#14(USER:Joe, 'new', _, 'a')"},
        {u"ALTER USER Joe DESCRIPTION 'x'", "error: Expected PASSWORD but instead found DESCRIPTION"},
        {u"ALTER ROLE R DESCRIPTION 'x'", "ALTER#9(ROLE:R, 'x', _)"},
        {u"ALTER MODULE M PATH 'p'", "ALTER#17(MODULE:M, 'p', _)"},
        {u"ALTER TEXT FILTER F DESCRIPTION 'd'", "ALTER#11(TEXTFILTER:F, _, _, 'd')"},
        {u"ALTER TEXT FILTER F TYPE 'x'", "error: Expected end of expression but instead found TYPE"},
        {u"ALTER WORD GENERATOR G DESCRIPTION 'd'", "ALTER#16(WORDGEN:G, _, 'd')"},
        {u"ALTER MIGRATOR M", "ALTER#7(MIGRATOR:M, _, _)"},
        {u"ALTER VIEW V AS SELECT a FROM t WITHOUT CHECK OPTION",
         "ALTER#15(VIEW:V, QUERY(CLAUSE, CLAUSE, ALL(SELECTCOLUMN(a)), _, _, _, CLAUSE(TABLEREF:t(_, CLAUSE, CLAUSE)), _, "
         "_, _, _, _), FALSE, _, _, _)"},
        {u"ALTER INDEX I ON T (A ASC)", "ALTER#4(INDEX:I, TABLE:T, CLAUSE(COLUMN:A(_, _, ASC)), _, _, _, _, _)"},
        {u"ALTER TEXT INDEX X ON T (Body)", "ALTER#12(INDEX:X, TABLE:T, CLAUSE(COLUMN:Body(_, _)), _, _, _, _, _)"},
        {u"ALTER STORE S AS LOCAL PATH 'p'", "ALTER#6(STORE:S, 'p', _, _, _, _, _, _, _, _, _, _, _, _, _, _, _)"},
        {u"ALTER TEMPORARY TABLE T",
         "error: Expected DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, INDEX, "
         "TRIGGER, FUNCTION, PROCEDURE, STORE but instead found TEMPORARY"},
        // DROP
        {u"DROP DATABASE D KEEP CONTENTS", "DROP#1(DATABASE:D, CLAUSE)"},
        {u"DROP DATABASE D", "DROP#1(DATABASE:D, _)"},
        {u"DROP DATABASE D KEEP", "error: Missing CONTENTS"},
        {u"DROP USER U", "DROP#14(USER:U)"},
        {u"DROP ROLE R", "DROP#9(ROLE:R)"},
        {u"DROP JOB J", "DROP#5(JOB:J)"},
        {u"DROP MODULE M", "DROP#17(MODULE:M)"},
        {u"DROP TEXT FILTER F", "DROP#11(TEXTFILTER:F)"},
        {u"DROP TEXT INDEX I", "error: Expected FILTER but instead found INDEX"},
        {u"DROP WORD GENERATOR G", "DROP#16(WORDGEN:G)"},
        {u"DROP MIGRATOR M", "DROP#7(MIGRATOR:M)"},
        {u"DROP TABLE T", "DROP#10(TABLE:T)"},
        {u"DROP TABLE a.b", "error: Invalid expression . found, schema qualifier not allowed"},
        {u"DROP VIEW V", "DROP#15(VIEW:V)"},
        {u"DROP INDEX I FROM T NO BACKUP FILES", "DROP#4(INDEX:I, TABLE:T, _, _, _, _, _, TRUE)"},
        {u"DROP INDEX I FROM T", "DROP#4(INDEX:I, TABLE:T, _, _, _, _, _, _)"},
        {u"DROP INDEX I FROM T NO BACKUP", "error: Missing FILES"},
        {u"DROP TRIGGER X FROM T", "DROP#13(TRIGGER:X, _, TABLE:T)"},
        {u"DROP FUNCTION F", "DROP#3(FUNCTION:F)"},
        {u"DROP PROCEDURE P", "DROP#8(PROCEDURE:P)"},
        {u"DROP STORE S KEEP CONTENTS", "DROP#6(STORE:S, CLAUSE)"},
        {u"DROP USER 'U'", "error: Expected user name but instead found 'U'"},
        {u"DROP COLUMN C",
         "error: Expected DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, INDEX, "
         "TRIGGER, FUNCTION, PROCEDURE, STORE but instead found COLUMN"},
        // RENAME
        {u"RENAME DATABASE A TO B", "RENAME#1(DATABASE:A, DATABASE:B)"},
        {u"RENAME USER A TO B", "RENAME#14(USER:A, USER:B)"},
        {u"RENAME ROLE A TO B", "RENAME#9(ROLE:A, ROLE:B)"},
        {u"RENAME JOB A TO B", "RENAME#5(JOB:A, JOB:B)"},
        {u"RENAME MODULE A TO B", "RENAME#17(MODULE:A, MODULE:B)"},
        {u"RENAME TEXT FILTER A TO B", "RENAME#11(TEXTFILTER:A, TEXTFILTER:B)"},
        {u"RENAME WORD GENERATOR A TO B", "RENAME#16(WORDGEN:A, WORDGEN:B)"},
        {u"RENAME MIGRATOR A TO B", "RENAME#7(MIGRATOR:A, MIGRATOR:B)"},
        {u"RENAME TABLE A TO \"B C\"", "RENAME#10(TABLE:A, TABLE:B C)"},
        {u"RENAME VIEW A TO B", "RENAME#15(VIEW:A, VIEW:B)"},
        {u"RENAME FUNCTION A TO B", "RENAME#3(FUNCTION:A, FUNCTION:B)"},
        {u"RENAME PROCEDURE A TO B", "RENAME#8(PROCEDURE:A, PROCEDURE:B)"},
        {u"RENAME STORE A TO B", "RENAME#6(STORE:A, STORE:B)"},
        {u"RENAME INDEX I ON T TO J", "RENAME#4(INDEX:I, TABLE:T, INDEX:J)"},
        {u"RENAME TRIGGER X ON T TO Y", "RENAME#13(TRIGGER:X, _, TABLE:T, TRIGGER:Y)"},
        {u"RENAME FILE F IN STORE S TO G", "RENAMEFILE(FILE:F, STORE:S, FILE:G)"},
        {u"RENAME TABLE A B", "error: Expected TO but instead found B"},
        {u"RENAME COLUMN A TO B",
         "error: Expected DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, INDEX, "
         "TRIGGER, FUNCTION, PROCEDURE, STORE, FILE but instead found COLUMN"},
    });
    // The view keeps its query's source text.
    EXPECT_EQ(Narrow(ParseStatement(u"CREATE VIEW V AS SELECT a FROM t  DESCRIPTION 'v'").Tree->TokenConstant),
              "SELECT a FROM t  ");
    // TEMPORARY is recorded in the TokenID of the table name token in slot 0 and not as a slot, so
    // both kinds of table have the same slot layout.
    EXPECT_EQ(ParseStatement(u"CREATE TEMPORARY TABLE T (A INTEGER)").Tree->Argument(0)->TokenID, 1);
}

// A table gets its columns in one of three ways, each with its own slot after the name: a query,
// published or saved updates, or a list of elements. With a query or updates the element slot
// holds an empty CLAUSE. Each listed element is wrapped in ADD, so that CREATE and ALTER TABLE can
// describe elements in the same form. A column has six slots: type, compression, default or
// generation, NOT NULL, constraints and description.
TEST(HLVStatementParser, CreateTable)
{
    // The fourteen attribute slots of a table without attributes, with the parenthesis that closes
    // the statement, so it must be the last piece of an expected shape. Rows that do set
    // attributes write all fourteen out. A new attribute slot would change both.
    const std::string attributes = ", _, _, _, _, _, _, _, _, _, _, _, _, _, _)";
    // Column constraints have no column list and no description slot; a table constraint requires
    // the list and has one slot more. NO ACTION is stored like an absent rule, as an empty slot.
    // An INCLUDING option that was used leaves the list of expected words, so a repeat is refused,
    // and a later EXCLUDING of it does not clear it. MAX clauses may come in any order but land in
    // fixed slots: INDEX 8192 before ROW 4096 is stored as 4096, 8192. COMPUTED refuses
    // user-defined functions that GENERATED accepts.
    CheckStatements({
        {u"CREATE TABLE T AS SELECT * FROM U WITH NO DATA",
         "CREATE#10(TABLE:T, CLAUSE(QUERY(CLAUSE, CLAUSE, ALL(SELECTCOLUMN(*)), _, _, _, CLAUSE(TABLEREF:U(_, CLAUSE, "
         "CLAUSE)), _, _, _, _, _), _), _, CLAUSE" + attributes},
        {u"CREATE TABLE T AS (SELECT 1) WITH DATA",
         "CREATE#10(TABLE:T, CLAUSE(QUERY(CLAUSE, CLAUSE, ALL(SELECTCOLUMN(1)), _, _, _, _, _, _, _, _, _), CLAUSE), _, "
         "CLAUSE" + attributes},
        {u"CREATE TABLE T AS SELECT * FROM U ORDER BY a WITH DATA",
         "error: Expected WITH but instead found ORDER"},
        {u"CREATE TABLE T AS SELECT * FROM U RANGE 1 TO 2 WITH DATA",
         "error: Invalid expression RANGE found, RANGE clause not allowed"},
        {u"CREATE TABLE T AS SELECT a FROM U WITH NO", "error: Missing DATA"},
        {u"CREATE TABLE T FROM PUBLISHED UPDATES TABLES A, B",
         "CREATE#10(TABLE:T, _, CLAUSE(CLAUSE(TABLE:A, TABLE:B), _, _), CLAUSE" + attributes},
        {u"CREATE TABLE T FROM PUBLISHED UPDATES", "CREATE#10(TABLE:T, _, CLAUSE(_, _, _), CLAUSE" + attributes},
        {u"CREATE TABLE T FROM UPDATES Upd IN STORE S",
         "CREATE#10(TABLE:T, _, CLAUSE(_, UPDATES:Upd, STORE:S), CLAUSE" + attributes},
        {u"CREATE TABLE T FROM X", "error: Expected PUBLISHED, UPDATES but instead found X"},
        {u"CREATE TABLE T (LIKE U INCLUDING INDEXES EXCLUDING TRIGGERS, X INTEGER)",
         "CREATE#10(TABLE:T, _, _, CLAUSE(ADD(TABLE:U(_, _, _, _, CLAUSE, _)), ADD(COLUMN:X(DATATYPE, _, _, _, _, _)))" +
             attributes},
        {u"CREATE TABLE T (LIKE U INCLUDING IDENTITY INCLUDING DEFAULTS INCLUDING GENERATED INCLUDING CONSTRAINTS "
         u"INCLUDING INDEXES INCLUDING TRIGGERS)",
         "CREATE#10(TABLE:T, _, _, CLAUSE(ADD(TABLE:U(CLAUSE, CLAUSE, CLAUSE, CLAUSE, CLAUSE, CLAUSE)))" + attributes},
        {u"CREATE TABLE T (LIKE U INCLUDING FOO)",
         "error: Expected IDENTITY, DEFAULTS, GENERATED, CONSTRAINTS, INDEXES, TRIGGERS but instead found FOO"},
        {u"CREATE TABLE T (LIKE U INCLUDING IDENTITY INCLUDING FOO)",
         "error: Expected DEFAULTS, GENERATED, CONSTRAINTS, INDEXES, TRIGGERS but instead found FOO"},
        {u"CREATE TABLE T (LIKE U INCLUDING INDEXES INCLUDING INDEXES)",
         "error: Expected IDENTITY, DEFAULTS, GENERATED, CONSTRAINTS, TRIGGERS but instead found INDEXES"},
        {u"CREATE TABLE T (LIKE U INCLUDING INDEXES EXCLUDING INDEXES)",
         "CREATE#10(TABLE:T, _, _, CLAUSE(ADD(TABLE:U(_, _, _, _, CLAUSE, _)))" + attributes},
        // Column constraints: no column lists, REFERENCES allowed; each with its error clause.
        {u"CREATE TABLE T (A INTEGER PRIMARY KEY, B INTEGER REFERENCES U (X) ON DELETE CASCADE)",
         "CREATE#10(TABLE:T, _, _, CLAUSE(ADD(COLUMN:A(DATATYPE, _, _, _, CLAUSE(PRIMARYKEY(_, _, _)), _)), "
         "ADD(COLUMN:B(DATATYPE, _, _, _, CLAUSE(FOREIGNKEY(_, TABLE:U, CLAUSE(COLUMN:X), _, CASCADE, _)), _)))" +
             attributes},
        {u"CREATE TABLE T (J INTEGER UNIQUE ERROR CODE 10001 MESSAGE 'dup' CHECK (J > 0) DESCRIPTION 'j')",
         "CREATE#10(TABLE:T, _, _, CLAUSE(ADD(COLUMN:J(DATATYPE, _, _, _, CLAUSE(UNIQUE(_, _, CLAUSE(10001, 'dup')), "
         "CHECK(GT(J, 0), _, _)), 'j')))" + attributes},
        {u"CREATE TABLE T (A INTEGER PRIMARY KEY (A))",
         "error: Expected PRIMARY, UNIQUE, FOREIGN, REFERENCES, CHECK but instead found ("},
        {u"CREATE TABLE T (A INTEGER FOO)", "error: Expected PRIMARY, UNIQUE, FOREIGN, REFERENCES, CHECK but instead "
                                            "found FOO"},
        // Table constraints: column lists required, REFERENCES alone refused.
        {u"CREATE TABLE T (A INTEGER, CONSTRAINT PK PRIMARY KEY (A, B) ERROR CODE 10001 MESSAGE 'dup' DESCRIPTION "
         u"'key')",
         "CREATE#10(TABLE:T, _, _, CLAUSE(ADD(COLUMN:A(DATATYPE, _, _, _, _, _)), ADD(PRIMARYKEY:PK(CLAUSE(COLUMN:A, "
         "COLUMN:B), _, CLAUSE(10001, 'dup'), 'key')))" +
             attributes},
        {u"CREATE TABLE T (FOREIGN KEY (A) REFERENCES U (B) ON UPDATE SET NULL, UNIQUE (C), CHECK (A > 0))",
         "CREATE#10(TABLE:T, _, _, CLAUSE(ADD(FOREIGNKEY(CLAUSE(COLUMN:A), TABLE:U, CLAUSE(COLUMN:B), SETNULL, _, _, "
         "_)), ADD(UNIQUE(CLAUSE(COLUMN:C), _, _, _)), ADD(CHECK(GT(A, 0), _, _, _)))" +
             attributes},
        {u"CREATE TABLE T (FOREIGN KEY (A) REFERENCES U (B) ON UPDATE CASCADE ON DELETE SET DEFAULT)",
         "CREATE#10(TABLE:T, _, _, CLAUSE(ADD(FOREIGNKEY(CLAUSE(COLUMN:A), TABLE:U, CLAUSE(COLUMN:B), CASCADE, "
         "SETDEFAULT, _, _)))" + attributes},
        {u"CREATE TABLE T (FOREIGN KEY (A) REFERENCES U (B) ON UPDATE NO ACTION ON DELETE RESTRICT)",
         "CREATE#10(TABLE:T, _, _, CLAUSE(ADD(FOREIGNKEY(CLAUSE(COLUMN:A), TABLE:U, CLAUSE(COLUMN:B), _, RESTRICT, _, "
         "_)))" + attributes},
        {u"CREATE TABLE T (PRIMARY KEY A)", "error: Expected ( but instead found A"},
        {u"CREATE TABLE T (A INTEGER, REFERENCES U (B))", "error: Expected data type but instead found U"},
        {u"CREATE TABLE T (FOREIGN KEY (A) REFERENCES U)", "error: Expected ( but instead found )"},
        {u"CREATE TABLE T (FOREIGN KEY (A) REFERENCES S.U (B))",
         "error: Invalid expression . found, schema qualifier not allowed"},
        {u"CREATE TABLE T (FOREIGN KEY (A) REFERENCES U (B) ON CASCADE)",
         "error: Expected UPDATE, DELETE but instead found CASCADE"},
        {u"CREATE TABLE T (FOREIGN KEY (A) REFERENCES U (B) ON UPDATE SET FOO)",
         "error: Expected NULL, DEFAULT but instead found FOO"},
        {u"CREATE TABLE T (FOREIGN KEY (A) REFERENCES U (B) ON DELETE DROP)",
         "error: Expected CASCADE, SET, RESTRICT, NO but instead found DROP"},
        {u"CREATE TABLE T (FOREIGN KEY (A) REFERENCES U (B) ON UPDATE CASCADE ON INSERT)",
         "error: Expected DELETE but instead found INSERT"},
        {u"CREATE TABLE T (FOREIGN KEY (A) REFERENCES U (B) ON UPDATE NO CASCADE)",
         "error: Expected ACTION but instead found CASCADE"},
        {u"CREATE TABLE T (CONSTRAINT 'x' CHECK (1 = 1))", "error: Expected constraint name but instead found 'x'"},
        // Column clauses.
        {u"CREATE TABLE T (A INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 10, INCREMENT BY 2) NOT NULL, "
         u"B VARCHAR(20) COMPRESSION 6 DEFAULT 'x' NOT NULL ERROR CODE 1 MESSAGE 'm' DESCRIPTION 'b', "
         u"C INTEGER GENERATED ALWAYS AS (A * 2) NOT NULL, D INTEGER GENERATED BY DEFAULT AS IDENTITY (START WITH 5), "
         u"E INTEGER COMPUTED ALWAYS AS A + 1)",
         "CREATE#10(TABLE:T, _, _, CLAUSE(ADD(COLUMN:A(DATATYPE, _, IDENTITY(10, 2), CLAUSE(_, _), _, _)), "
         "ADD(COLUMN:B(DATATYPE(20, _), CLAUSE(6), DEFAULT('x'), CLAUSE(1, 'm'), _, 'b')), ADD(COLUMN:C(DATATYPE, _, "
         "GENERATED(MUL(A, 2)), CLAUSE(_, _), _, _)), ADD(COLUMN:D(DATATYPE, _, DEFAULTIDENTITY(5, _), _, _, _)), "
         "ADD(COLUMN:E(DATATYPE, _, COMPUTED(ADD(A, 1)), _, _, _)))" +
             attributes},
        {u"CREATE TABLE T (A INTEGER GENERATED BY DEFAULT AS IDENTITY)",
         "CREATE#10(TABLE:T, _, _, CLAUSE(ADD(COLUMN:A(DATATYPE, _, DEFAULTIDENTITY(_, _), _, _, _)))" + attributes},
        {u"CREATE TABLE T (A INTEGER COMPUTED ALWAYS AS MyFunc(B))",
         "error: Invalid expression MyFunc found, user-defined function references not allowed"},
        {u"CREATE TABLE T (A INTEGER GENERATED ALWAYS AS MyFunc(B))",
         "CREATE#10(TABLE:T, _, _, CLAUSE(ADD(COLUMN:A(DATATYPE, _, GENERATED(UDF:MyFunc(B)), _, _, _)))" + attributes},
        {u"CREATE TABLE T (A INTEGER GENERATED SOMETIMES)", "error: Expected ALWAYS, BY but instead found SOMETIMES"},
        {u"CREATE TABLE T (A INTEGER COMPUTED AS B)", "error: Expected ALWAYS but instead found AS"},
        {u"CREATE TABLE T (A INTEGER GENERATED ALWAYS AS IDENTITY (START 1))",
         "error: Expected WITH but instead found 1"},
        {u"CREATE TABLE T (A INTEGER NOT 5)", "error: Expected NULL but instead found 5"},
        {u"CREATE TABLE T (A INTEGER NOT NULL ERROR 5)", "error: Expected CODE but instead found 5"},
        {u"CREATE TABLE T (A INTEGER DEFAULT)", "error: Expected expression but instead found )"},
        {u"CREATE TABLE T (A INTEGER", "error: Missing )"},
        // Table attributes, in their order.
        {u"CREATE TABLE T (A INTEGER) DESCRIPTION 'd' VERSION 1.5 READONLY ENCRYPTED INDEX PAGE SIZE 8192 BLOB BLOCK "
         u"SIZE 1024 PUBLISH BLOCK SIZE 512 PUBLISH COMPRESSION 6 MAX INDEX BUFFER SIZE 8192 MAX ROW BUFFER SIZE "
         u"4096 ATTRIBUTES 'x' NO BACKUP FILES",
         "CREATE#10(TABLE:T, _, _, CLAUSE(ADD(COLUMN:A(DATATYPE, _, _, _, _, _))), 'd', 1.5, TRUE, TRUE, 8192, 1024, "
         "512, 6, 4096, 8192, _, _, 'x', TRUE)"},
        {u"CREATE TABLE T (A INTEGER) READWRITE UNENCRYPTED PUBLISH COMPRESSION 6 MAX PUBLISH BUFFER SIZE 1 MAX BLOB "
         u"BUFFER SIZE 2",
         "CREATE#10(TABLE:T, _, _, CLAUSE(ADD(COLUMN:A(DATATYPE, _, _, _, _, _))), _, _, FALSE, FALSE, _, _, _, 6, _, "
         "_, 2, 1, _, _)"},
        {u"CREATE TABLE T (A INTEGER) MAX FOO", "error: Expected ROW but instead found FOO"},
        {u"CREATE TABLE T (A INTEGER) MAX ROW BUFFER SIZE 1 MAX FOO", "error: Expected INDEX but instead found FOO"},
        {u"CREATE TABLE T (A INTEGER) MAX ROW BUFFER SIZE 1 MAX ROW BUFFER SIZE 2",
         "error: Expected INDEX but instead found ROW"},
        {u"CREATE TABLE T (A INTEGER) MAX ROW SIZE 1", "error: Expected BUFFER but instead found SIZE"},
        {u"CREATE TABLE T (A INTEGER) READONLY VERSION 1", "error: Expected end of expression but instead found VERSION"},
        {u"CREATE TABLE T (A INTEGER) PUBLISH SIZE 1", "error: Expected BLOCK, COMPRESSION but instead found SIZE"},
        {u"CREATE TABLE T (A INTEGER) PUBLISH BLOCK SIZE 1 PUBLISH BLOCK SIZE 2",
         "error: Expected COMPRESSION but instead found BLOCK"},
        {u"CREATE TABLE T (A INTEGER) INDEX SIZE 1", "error: Expected PAGE but instead found SIZE"},
    });
    // A computed column's source text is kept; a hexadecimal default keeps its X.
    TParsed texts = ParseStatement(
        u"CREATE TABLE T (A INTEGER COMPUTED ALWAYS AS X'0F' + B NOT NULL, B BYTE(2) DEFAULT X'0AFF'  , C INTEGER "
        u"GENERATED ALWAYS AS (A * 2) /* twice */ NOT NULL, CHECK (A > 0))");
    // ASSERT is needed here, as the checks below go four levels down into the tree.
    ASSERT_FALSE(texts.Failed) << texts.Message;
    const THLVExprToken* elements = texts.Tree->Argument(3);
    // The path is element, column inside its ADD, then slot 2, which holds the generation or
    // default. The text runs from the first token of the expression up to NOT, so the last blank
    // belongs to it.
    EXPECT_EQ(Narrow(elements->Argument(0)->Argument(0)->Argument(2)->TokenConstant), "X'0F' + B ");
    // Both blanks before the comma are kept. Code that stores this text and wants it tidy has to
    // trim it itself.
    EXPECT_EQ(Narrow(elements->Argument(1)->Argument(0)->Argument(2)->TokenConstant), "X'0AFF'  ");
    // The text is cut from the source and not rebuilt from the tree, so the parentheses and even
    // the comment behind the expression are in it.
    EXPECT_EQ(Narrow(elements->Argument(2)->Argument(0)->Argument(2)->TokenConstant), "(A * 2) /* twice */ ");
    // A check constraint keeps the text on its own token, so the path is one step shorter here.
    // The parentheses of the condition are included, and the text stops before the one that ends
    // the element list.
    EXPECT_EQ(Narrow(elements->Argument(3)->Argument(0)->TokenConstant), "(A > 0)");
}

// ALTER TABLE has the slots of CREATE TABLE, with the list of changes in the element slot. Each
// change is wrapped in ADD, ALTER, RENAME or DROP. A column token has two slots more than in
// CREATE TABLE: slot 6 for the position given by AT or MOVE TO, and slot 7 for the value of
// RESTART WITH. A partial change such as MOVECOLUMN or SETDESC uses the same layout and fills only
// the slot it concerns.
TEST(HLVStatementParser, AlterTable)
{
    // The same empty tail as for CREATE TABLE: the attribute slots are shared by the two
    // statements, and this string has to change together with them.
    const std::string attributes = ", _, _, _, _, _, _, _, _, _, _, _, _, _, _)";
    // COLUMN is optional, so a bare word after ADD, ALTER, RENAME or DROP is taken as a column
    // name, while a constraint to be altered, renamed or dropped needs the word CONSTRAINT. SET
    // takes an expression directly; in "SET DEFAULT 0" DEFAULT is consumed as that expression and
    // 0 is left over. AT is read after ADD but not after ALTER ... AS, where MOVE TO does that
    // work. Attributes may stand alone, but a comma after the table name demands a change.
    CheckStatements({
        {u"ALTER TABLE T ALTER COLUMN A SET 0",
         "ALTER#10(TABLE:T, _, _, CLAUSE(ALTER(SETDEFAULT:A(_, _, DEFAULT(0), _, _, _, _, _)))" + attributes},
        {u"ALTER TABLE T ALTER COLUMN A SET DEFAULT 0", "error: Expected end of expression but instead found 0"},
        {u"ALTER TABLE T DESCRIPTION 'x'", "ALTER#10(TABLE:T, _, _, CLAUSE, 'x', _, _, _, _, _, _, _, _, _, _, _, _, _)"},
        {u"ALTER TABLE T, DESCRIPTION 'x'", "error: Expected ADD, ALTER, RENAME, DROP but instead found DESCRIPTION"},
        {u"ALTER TABLE T ADD COLUMN C INTEGER AT 2",
         "ALTER#10(TABLE:T, _, _, CLAUSE(ADD(COLUMN:C(DATATYPE, _, _, _, _, _, 2, _)))" + attributes},
        {u"ALTER TABLE T ADD C VARCHAR(10) PRIMARY KEY DESCRIPTION 'c' AT 1 NO BACKUP FILES",
         "ALTER#10(TABLE:T, _, _, CLAUSE(ADD(COLUMN:C(DATATYPE(10, _), _, _, _, CLAUSE(PRIMARYKEY(_, _, _)), 'c', 1, "
         "_))), _, _, _, _, _, _, _, _, _, _, _, _, _, TRUE)"},
        {u"ALTER TABLE T ALTER COLUMN C MOVE TO 1",
         "ALTER#10(TABLE:T, _, _, CLAUSE(ALTER(MOVECOLUMN:C(_, _, _, _, _, _, 1, _)))" + attributes},
        {u"ALTER TABLE T ALTER C DROP DEFAULT",
         "ALTER#10(TABLE:T, _, _, CLAUSE(ALTER(DROPDEFAULT:C(_, _, _, _, _, _, _, _)))" + attributes},
        {u"ALTER TABLE T ALTER C DESCRIPTION 'd'",
         "ALTER#10(TABLE:T, _, _, CLAUSE(ALTER(SETDESC:C(_, _, _, _, _, 'd', _, _)))" + attributes},
        {u"ALTER TABLE T ALTER C RESTART WITH 100",
         "ALTER#10(TABLE:T, _, _, CLAUSE(ALTER(RESTARTIDENTITY:C(_, _, _, _, _, _, _, 100)))" + attributes},
        {u"ALTER TABLE T ALTER C AS VARCHAR(10) NOT NULL",
         "ALTER#10(TABLE:T, _, _, CLAUSE(ALTER(COLUMN:C(DATATYPE(10, _), _, _, CLAUSE(_, _), _, _, _, _)))" +
             attributes},
        {u"ALTER TABLE T ALTER C AS INTEGER AT 2", "error: Expected end of expression but instead found AT"},
        {u"ALTER TABLE T ALTER C FOO", "error: Expected SET, DROP, MOVE, DESCRIPTION, RESTART but instead found FOO"},
        {u"ALTER TABLE T ALTER C MOVE 1", "error: Expected TO but instead found 1"},
        {u"ALTER TABLE T RENAME COLUMN A TO B",
         "ALTER#10(TABLE:T, _, _, CLAUSE(RENAME(COLUMN:A(COLUMN:B)))" + attributes},
        {u"ALTER TABLE T RENAME A B", "error: Expected TO but instead found B"},
        {u"ALTER TABLE T DROP A, DROP CONSTRAINT PK, ADD CONSTRAINT PK2 PRIMARY KEY (A), ADD UNIQUE (B) DESCRIPTION "
         u"'u'",
         "ALTER#10(TABLE:T, _, _, CLAUSE(DROP(COLUMN:A), DROP(CONSTRAINT:PK), ADD(PRIMARYKEY:PK2(CLAUSE(COLUMN:A), _, "
         "_, _)), ADD(UNIQUE(CLAUSE(COLUMN:B), _, _, 'u')))" +
             attributes},
        {u"ALTER TABLE T ALTER CONSTRAINT PK AS PRIMARY KEY (A, B)",
         "ALTER#10(TABLE:T, _, _, CLAUSE(ALTER(PRIMARYKEY:PK(CLAUSE(COLUMN:A, COLUMN:B), _, _, _)))" + attributes},
        {u"ALTER TABLE T ALTER CONSTRAINT PK DESCRIPTION 'k'",
         "ALTER#10(TABLE:T, _, _, CLAUSE(ALTER(SETDESC:PK(_, _, _, _, _, 'k')))" + attributes},
        {u"ALTER TABLE T RENAME CONSTRAINT PK TO PK2",
         "ALTER#10(TABLE:T, _, _, CLAUSE(RENAME(CONSTRAINT:PK(CONSTRAINT:PK2)))" + attributes},
        {u"ALTER TABLE T ALTER PRIMARY KEY (A)", "error: Expected CONSTRAINT but instead found PRIMARY"},
        {u"ALTER TABLE T ALTER CONSTRAINT PK FOO", "error: Expected DESCRIPTION but instead found FOO"},
        {u"ALTER TABLE T ADD CONSTRAINT PK REFERENCES U (A)",
         "error: Expected PRIMARY, UNIQUE, FOREIGN, REFERENCES, CHECK but instead found REFERENCES"},
        {u"ALTER TABLE T ADD", "error: Missing column name"},
        {u"ALTER TABLE T DROP", "error: Missing column name"},
    });
}

// INSERT, UPDATE and DELETE each wrap one query token that is shorter than that of a SELECT but
// keeps the target table in the FROM slot. Slot 2 lists the columns and slot 3 the values; INSERT
// puts a source query in slot 4, and UPDATE and DELETE end with the WHERE clause. Code that looks
// for the table can thus treat the three like a SELECT.
TEST(HLVStatementParser, DataManipulationAndTransfer)
{
    // The FROM clause of a statement on table T. The shape does not show a correlation name, so it
    // is the same for T and for T AS X, and the alias needs the separate check after the table.
    const std::string target = "CLAUSE(TABLEREF:T(_, CLAUSE, CLAUSE))";
    // UPDATE keeps columns and values as parallel lists: "A = ?, B = B + 1" gives (A, B) and (?,
    // ADD(B, 1)), and a row assignment counts as one entry in each. After INSERT INTO T a
    // parenthesis opens the column list, so "(SELECT X ..." reads SELECT as a column and fails at
    // X; with a list before it, the parenthesized query is accepted. IMPORT and EXPORT share
    // thirteen slots, where UNICODE gives CLAUSE#1, ANSI a plain CLAUSE and no ENCODING CLAUSE#-1.
    // XML refuses the delimiter clauses.
    CheckStatements({
        {u"INSERT INTO T VALUES (1, 'a'), (2, ?)",
         "INSERT(QUERY(CLAUSE, CLAUSE, CLAUSE, CLAUSE(ROWVALUE(1, 'a'), ROWVALUE(2, ?)), _, _, " + target + "))"},
        {u"INSERT INTO T VALUES (1)", "INSERT(QUERY(CLAUSE, CLAUSE, CLAUSE, CLAUSE(ROWVALUE(1)), _, _, " + target + "))"},
        {u"INSERT INTO T (A, B) SELECT X, Y FROM U",
         "INSERT(QUERY(CLAUSE, CLAUSE, CLAUSE(A, B), CLAUSE, QUERY(CLAUSE, CLAUSE, ALL(SELECTCOLUMN(X), "
         "SELECTCOLUMN(Y)), _, _, _, CLAUSE(TABLEREF:U(_, CLAUSE, CLAUSE)), _, _, _, _, _), _, " +
             target + "))"},
        {u"INSERT INTO T (A) (SELECT 1)",
         "INSERT(QUERY(CLAUSE, CLAUSE, CLAUSE(A), CLAUSE, QUERY(CLAUSE, CLAUSE, ALL(SELECTCOLUMN(1)), _, _, _, _, _, _, "
         "_, _, _), _, " + target + "))"},
        {u"INSERT INTO T (SELECT X FROM U)", "error: Expected ) but instead found X"},
        {u"INSERT INTO T DEFAULT VALUES", "error: Expected VALUES, SELECT but instead found DEFAULT"},
        {u"INSERT INTO T AS X VALUES (1)", "error: Expected VALUES, SELECT but instead found AS"},
        {u"INSERT T VALUES (1)", "error: Expected INTO but instead found T"},
        {u"INSERT INTO T SELECT a INTO x FROM U", "error: Invalid expression INTO found, INTO clause not allowed"},
        {u"UPDATE T AS X SET X.A = 1 WHERE A > 0",
         "UPDATE(QUERY(CLAUSE, CLAUSE, CLAUSE(X.A), CLAUSE(1), _, _, CLAUSE(TABLEREF:T(_, CLAUSE, CLAUSE)), "
         "CLAUSE(GT(A, 0))))"},
        {u"UPDATE T SET (A, B) = (1, 2)",
         "UPDATE(QUERY(CLAUSE, CLAUSE, CLAUSE(ROWVALUE(A, B)), CLAUSE(ROWVALUE(1, 2)), _, _, " + target + ", _))"},
        {u"UPDATE T SET A = ?, B = B + 1 WHERE C CONTAINS 'x'",
         "UPDATE(QUERY(CLAUSE, CLAUSE, CLAUSE(A, B), CLAUSE(?, ADD(B, 1)), _, _, " + target +
             ", CLAUSE(CONTAINS(C, 'x'))))"},
        {u"UPDATE T SET A 1", "error: Expected = but instead found 1"},
        {u"UPDATE T WHERE A = 1", "error: Expected SET but instead found WHERE"},
        {u"DELETE FROM T", "DELETE(QUERY(CLAUSE, CLAUSE, _, _, _, _, " + target + ", _))"},
        {u"DELETE FROM T X WHERE X.A IN (SELECT B FROM U)",
         "DELETE(QUERY(CLAUSE, CLAUSE, _, _, _, _, CLAUSE(TABLEREF:T(_, CLAUSE, CLAUSE)), CLAUSE(IN(X.A, QUERY(CLAUSE, "
         "CLAUSE, ALL(SELECTCOLUMN(B)), _, _, _, CLAUSE(TABLEREF:U(_, CLAUSE, CLAUSE)), _, _, _, _, _)))))"},
        {u"DELETE T", "error: Expected FROM, FILE but instead found T"},
        {u"DELETE FILE F FROM STORE S", "DELETEFILE(FILE:F, STORE:S)"},
        {u"DELETE FILE F FROM S", "error: Expected STORE but instead found S"},
        {u"IMPORT TABLE T FROM F IN STORE S (A, B) FORMAT DELIMITED ENCODING UNICODE DELIMITER CHAR ',' QUOTE CHAR "
         u"'\"' DATE FORMAT 'yyyy-mm-dd' TIME FORMAT 'hh:mm' AM LITERAL 'a' PM LITERAL 'p' DECIMAL CHAR '.' BOOLEAN "
         u"TRUE LITERAL 'Y' FALSE LITERAL 'N' USE HEADERS MAX ROWS 100",
         "IMPORTTABLE(TABLE:T, FILE:F, STORE:S, CLAUSE(COLUMN:A, COLUMN:B), CLAUSE#1, ',', '\"', 'yyyy-mm-dd', "
         "'hh:mm'('a', 'p'), '.', CLAUSE('Y', 'N'), CLAUSE, 100)"},
        {u"IMPORT TABLE T FROM F IN STORE S FORMAT XML DELIMITER CHAR ','",
         "error: Expected end of expression but instead found DELIMITER"},
        {u"IMPORT TABLE T FROM F IN STORE S INCLUDE HEADERS",
         "error: Expected end of expression but instead found INCLUDE"},
        {u"EXPORT TABLE T TO F IN STORE S",
         "EXPORTTABLE(TABLE:T, FILE:F, STORE:S, _, CLAUSE#-1, _, _, _, _, _, _, _, _)"},
        {u"EXPORT TABLE T TO F IN STORE S FORMAT XML ENCODING ANSI INCLUDE HEADERS MAX ROWS -1",
         "EXPORTTABLE#1(TABLE:T, FILE:F, STORE:S, _, CLAUSE, _, _, _, _, _, _, CLAUSE, -1)"},
        {u"EXPORT TABLE T TO F IN STORE S FORMAT CSV", "error: Expected DELIMITED, XML but instead found CSV"},
        {u"EXPORT TABLE T TO F IN STORE S ENCODING UTF8", "error: Expected AUTO, ANSI, UNICODE but instead found UTF8"},
        {u"EXPORT TABLE T INTO F IN STORE S", "error: Expected TO but instead found INTO"},
        {u"EXPORT T TO F IN STORE S", "error: Expected TABLE but instead found T"},
        {u"COPY FILE F IN STORE S TO G IN STORE T", "COPYFILE(FILE:F, STORE:S, FILE:G, STORE:T)"},
        {u"COPY FILE F IN STORE S TO G", "COPYFILE(FILE:F, STORE:S, FILE:G, _)"},
        {u"COPY F", "error: Expected FILE but instead found F"},
    });
    TParsed update = ParseStatement(u"UPDATE T AS X SET X.A = 1");
    // The alias sits on the table token in the FROM slot of the wrapped query, reached through the
    // same slot constants as for a SELECT.
    EXPECT_EQ(Narrow(update.Tree->Argument(0)->Argument(HLV_QUERY_SLOT_FROM)->Argument(0)->CorrelationName), "X");
    TParsed exported = ParseStatement(u"EXPORT TABLE Sales.Orders TO F IN STORE S");
    // The table of a transfer may name its database, while DROP TABLE refuses a qualifier. The
    // shape shows only the table name, so the qualifier is checked on the token.
    EXPECT_EQ(Narrow(exported.Tree->Argument(0)->DatabaseName), "Sales");
}

} // namespace hlv
