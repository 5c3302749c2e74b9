// ISAM expression grammar: precedence, predicates, the option-gating errors, functions and CASE, data types,
// constants, columns, parameters and sub-selects, custom functions and the nesting limits. Every tree that parses is
// printed with ExpressionToStr and parsed again to an equal tree.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/osprax/ospraxexprtesthelpers.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

// Feeds expression texts to the parser and checks the tree, or the error message and position,
// that comes out. The modifiers passed with a text decide which constructs are accepted. Trees
// from ParseAndReparse are also printed and parsed again, which ties the grammar to
// ExpressionToStr: a change to one usually needs the other. Sub-selects and parameters need a
// statement object, which TTestStatement plays; ParseStatement connects it to a parser and checks
// that the parser's object context is restored. Custom functions reach the parser through a
// registered engine and not through an argument.
constexpr TOSPRAXParseModifiers Filter = pmAllowExtPredicates;
// Filter alone refuses aggregates, "*", parameters, sub-selects and table qualifiers. This set
// lifts all of those limits and is used for SQL statements.
constexpr TOSPRAXParseModifiers Everything = pmAllowAggregates | pmAllowAllFields | pmAllowExtPredicates |
                                             pmAllowParameters | pmAllowSubSelects | pmAllowTableQualifier;

// Parses, prints, parses the print and compares; the first tree.
TOSPRAXExprTree ParseAndReparse(const std::string& AText, TOSPRAXParseModifiers AOptions = Filter)
{
    // The same options serve both parses, since the printed text contains the same constructs and
    // would be refused under narrower ones.
    TOSPRAXExprTree tree = Parse(AText, AOptions);
    const std::string printed = ExpressionToStr(tree.get());
    TOSPRAXExprTree again = Parse(printed, AOptions);
    // Comparing trees catches a print that changes the meaning, such as a lost parenthesis;
    // comparing the two prints catches one that keeps growing or changing on every round. EXPECT
    // is used because a fatal assertion cannot stand in a function that returns a value.
    EXPECT_TRUE(CompareExpressions(tree.get(), again.get())) << AText << " printed as " << printed;
    EXPECT_EQ(ExpressionToStr(again.get()), printed) << AText;
    return tree;
}

// Wraps the constant 1 in parentheses: a depth of 2 gives "((1))" and 0 gives "1". The depth must
// not be negative, as the conversion to size_t would turn it into a huge length.
std::string Nested(int ADepth)
{
    return std::string(static_cast<size_t>(ADepth), '(') + "1" + std::string(static_cast<size_t>(ADepth), ')');
}

// The SQL engine's statement manager as the grammar sees it: it collects the parameters and parses a sub-select of
// the form SELECT column FROM table [WHERE condition].
class TTestStatement : public TOSPRAXBaseObject, public TOSPRAXExprStatementHooks {
public:
    // Derives from the base object so that it can serve as the parser's object context while the
    // sub-select is parsed. Where stays null when there is no WHERE clause.
    struct TSubQuery : TOSPRAXBaseObject {
        TOSPRAXBaseObject* Parent = nullptr;
        TOSPRAXExprTree Where;
    };

    // Not owned: the tokens belong to the parsed tree or to a sub-query's Where, so these pointers
    // are valid only as long as those trees are.
    std::vector<TOSPRAXExprToken*> Parameters;
    // Held by pointer so that the addresses stay the same when the vector grows; tokens refer to
    // these objects through SourceObject, so the statement must outlive any use of that field.
    std::vector<std::unique_ptr<TSubQuery>> SubQueries;
    // The parser's context as the last sub-select saw it, kept so that a test can prove the
    // context was switched before checking that it was restored.
    TOSPRAXBaseObject* ContextWhileParsing = nullptr;

    // Called for each "?" in the order of the text, including those inside a sub-select.
    void AddConstantParameter(TOSPRAXExprToken* AToken) override { Parameters.push_back(AToken); }
    // Keeps ownership and returns a plain pointer, which comes back as ASubQuery in the call below
    // and ends up as the SourceObject of the placeholder token.
    TOSPRAXBaseObject* CreateSubQuery(TOSPRAXBaseObject* AParentContext) override
    {
        SubQueries.push_back(std::make_unique<TSubQuery>());
        SubQueries.back()->Parent = AParentContext;
        return SubQueries.back().get();
    }
    // Entered with SELECT as the current token and left on the first token after the sub-select,
    // normally the closing parenthesis. The returned text becomes the literal of the placeholder
    // token, from which the expression is later printed.
    std::string ParseSubQuery(TOSPRAXExprParser& AParser, TOSPRAXBaseObject* ASubQuery,
                              TOSPRAXBaseObject* /*AParentContext*/) override
    {
        ContextWhileParsing = AParser.ObjectContext;
        // The mark has to be set before any token is consumed, so that the returned text begins
        // with SELECT.
        AParser.MarkStatement();
        AParser.NextToken();
        AParser.NextToken(); // the column
        // Raises an engine error on any other token. Nothing is cleaned up here: giving the
        // context back is the parser's task.
        AParser.ErrorIfNotSymbol("FROM");
        AParser.NextToken();
        AParser.NextToken(); // the table
        if (AParser.CheckTokenSymbol("WHERE")) {
            AParser.NextToken();
            // The parser returns a raw tree, which Where takes over. The cast is valid because the
            // object was created by CreateSubQuery. Aggregates, "*" and table qualifiers are not
            // allowed in this condition.
            static_cast<TSubQuery*>(ASubQuery)->Where.reset(
                AParser.ParseExpression1(pmAllowExtPredicates | pmAllowParameters | pmAllowSubSelects));
        }
        // Covers the text from the mark up to the current token, for example "SELECT x FROM t
        // WHERE y = ?" without the closing parenthesis.
        return AParser.StatementAsString();
    }
};

// Parses a whole text as part of an SQL statement. The parser is local, but the tree keeps
// pointers to AStatement and its sub-queries, so the statement must live longer than the tree's
// use.
TOSPRAXExprTree ParseStatement(TTestStatement& AStatement, const std::string& AText)
{
    TOSPRAXExprParser parser(&AStatement);
    // The last argument selects SQL mode, in which errors speak of an "SQL statement" instead of a
    // "filter expression".
    PrepareParser(parser, AText, true);
    // The statement has two roles: as constructor argument it supplies the hooks, and as object
    // context it is stamped on the tokens and becomes the parent of each sub-query.
    parser.ObjectContext = &AStatement;
    TOSPRAXExprTree tree(parser.ParseExpression1(Everything));
    // The parser stops at the first token it cannot use without raising an error, so the end must
    // be checked to know that the whole text was read.
    EXPECT_EQ(parser.Token(), tcEnd);
    EXPECT_EQ(parser.ObjectContext, &AStatement);
    return tree;
}

} // namespace

TEST(OSPRAXExprGrammar, Precedence)
{
    const std::pair<const char*, const char*> cases[] = {
        {"a = 1 OR b = 2 AND c = 3", "(OR (= a 1) (AND (= b 2) (= c 3)))"},
        {"1 + 2 * 3", "(+ 1 (* 2 3))"},
        {"- 2 * 3", "(* (- 2) 3)"},
        {"a - b - c", "(- (- a b) c)"},
        {"a / b MOD c * d", "(* (MOD (/ a b) c) d)"},
        {"NOT a = 1 AND b", "(AND (NOT (= a 1)) b)"},
        {"NOT (NOT a)", "(NOT (NOT a))"},
        {"a || ' ' || b + c", "(+ (|| (|| a ' ') b) c)"},
        {"a |/**/| b", "(|/**/| a b)"},
        {"x < > 1 OR x >< 1 OR x <> 1", "(OR (OR (< > x 1) (>< x 1)) (<> x 1))"},
        {"a <= 1 AND a >= 0 AND a < 5 AND a > -5", "(AND (AND (AND (<= a 1) (>= a 0)) (< a 5)) (> a (- 5)))"},
        {"(a + b) * c", "(* (+ a b) c)"},
        {"a BETWEEN 1 AND 2 AND b", "(AND (BETWEEN a 1 2) b)"},
        {"a NOT BETWEEN b + 1 AND c", "(NOT BETWEEN a (+ b 1) c)"},
        {"a NOT IN (1, 2 + 3)", "(NOT IN a 1 (+ 2 3))"},
        {"a LIKE 'x' ESCAPE '!'", "(LIKE a 'x' '!')"},
        {"a not Like b", "(not Like a b)"},
        {"a IS NULL OR b IS NOT NULL", "(OR (IS NULL a <>) (IS NOT NULL b <>))"},
    };
    for (const auto& [text, structure] : cases)
        EXPECT_EQ(Structure(ParseAndReparse(text).get()), structure) << text;

    // Kinds, operators and types of the level-4 tokens.
    struct TOperator {
        const char* Text;
        TOSPRAXExprTokenType Kind;
        TOSPRAXExprOperator Operator;
    };
    // Different spellings meet in one operator: "< >" and "><" both give eoNE. IS NULL and IS NOT
    // NULL are stored as eoEQ and eoNE, so the operator alone does not tell them from "=" and
    // "<>". BETWEEN, LIKE and IN have their own kind, etEXTBINARY.
    const TOperator operators[] = {
        {"a = 1", etBINARY, eoEQ},           {"a < > 1", etBINARY, eoNE},       {"a >< 1", etBINARY, eoNE},
        {"a <= 1", etBINARY, eoLE},          {"a >= 1", etBINARY, eoGE},        {"a < 1", etBINARY, eoLT},
        {"a > 1", etBINARY, eoGT},           {"a IS NULL", etBINARY, eoEQ},     {"a IS NOT NULL", etBINARY, eoNE},
        {"a BETWEEN 1 AND 2", etEXTBINARY, eoBETWEEN}, {"a NOT BETWEEN 1 AND 2", etEXTBINARY, eoNOTBETWEEN},
        {"a LIKE 'x'", etEXTBINARY, eoLIKE}, {"a NOT LIKE 'x'", etEXTBINARY, eoNOTLIKE},
        {"a IN (1)", etEXTBINARY, eoIN},     {"a NOT IN (1)", etEXTBINARY, eoNOTIN},
        {"NOT a", etUNARY, eoNOT},           {"a AND b", etBINARY, eoAND},      {"a OR b", etBINARY, eoOR},
    };
    for (const TOperator& o : operators) {
        TOSPRAXExprTree tree = Parse(o.Text);
        EXPECT_EQ(tree->TokenType, o.Kind) << o.Text;
        EXPECT_EQ(tree->TokenOperator, o.Operator) << o.Text;
        // Holds even though the operands are columns, whose type is not given in the text.
        EXPECT_EQ(tree->DataType, fdtBoolean) << o.Text;
    }
    // Arithmetic takes its left operand's type; a sign its operand's.
    EXPECT_EQ(Parse("1.5 + 2")->DataType, fdtFloat);
    EXPECT_EQ(Parse("-2")->DataType, fdtInteger);
    // The literal of the sign token includes its operand, although the tree keeps the operand as a
    // separate node.
    EXPECT_EQ(Parse("-2")->TokenLiteral, "-2");
    // Concatenation has no operator of its own in the tree: "||" is stored as eoADD.
    EXPECT_EQ(Parse("'a' || 'b'")->TokenOperator, eoADD);
    EXPECT_EQ(Parse("a MOD 2")->TokenOperator, eoMOD);

    // A second comparison is not consumed: the caller meets it.
    TOSPRAXExprParser parser(nullptr);
    // The parser is used directly, since its current token after the parse is what matters. It
    // reads "a = b" and stops on the second "=", and the caller has to decide whether that is an
    // error.
    PrepareParser(parser, "a = b = c");
    TOSPRAXExprTree tree(parser.ParseExpression1(Filter));
    EXPECT_EQ(Structure(tree.get()), "(= a b)");
    EXPECT_TRUE(parser.CheckToken('='));
}

TEST(OSPRAXExprGrammar, ErrorTexts)
{
    // Message is the complete text, so wording and the quoted token are both fixed. The token is
    // quoted as written, including the two blanks in "NOT  LIKE".
    struct TCase {
        const char* Text;
        TOSPRAXParseModifiers Options;
        const char* Message;
    };
    // Three forms of message: "Invalid expression" for a construct that the options or its place
    // forbid, "Expected ... but instead found" when another token stands there, and "Missing" when
    // the text ends too early. So "a IN 1" expects "(", while "a IN (1, 2" is missing ")". Where a
    // keyword and a comma are interchangeable, both are named, as in "FOR or ,". A character code
    // above 255 and a number too large for a double, such as 1e400, are refused as malformed
    // constants.
    const TCase cases[] = {
        // Options.
        {"SUM(x) > 1", Filter, "Invalid expression SUM found in filter expression"},
        {"a = ?", Filter, "Invalid expression ? found in filter expression"},
        {"T.Name = 1", Filter, "Invalid expression . found in filter expression"},
        {"a LIKE 'x'", pmNone, "Invalid expression LIKE found in filter expression"},
        {"a BETWEEN 1 AND 2", pmNone, "Invalid expression BETWEEN found in filter expression"},
        {"a in (1)", pmNone, "Invalid expression in found in filter expression"},
        {"a NOT  LIKE 'x'", pmNone, "Invalid expression NOT  LIKE found in filter expression"},
        {"a IS NULL", pmNone, "Invalid expression IS NULL found in filter expression"},
        {"a IS NOT NULL", pmNone, "Invalid expression IS NOT NULL found in filter expression"},
        {"a IN (SELECT x FROM t)", Filter, "Invalid expression SELECT found in filter expression"},
        {"*", Filter, "Invalid expression * found in filter expression"},
        {"SUM(*)", pmAllowAggregates, "Invalid expression * found in filter expression"},
        {"* = 1", pmAllowAllFields, "Invalid expression * = found in filter expression"},
        {"* < > 1", pmAllowAllFields, "Invalid expression * < > found in filter expression"},
        {"* || 'a'", pmAllowAllFields, "Invalid expression * || found in filter expression"},
        {"* NOT LIKE 'a'", pmAllowAllFields | Filter, "Invalid expression * NOT LIKE found in filter expression"},
        {"COUNT(* + 1)", pmAllowAggregates, "Invalid expression * + found in filter expression"},
        {"T.* = 1", pmAllowTableQualifier, "Invalid expression * found in filter expression"},
        {"1 + *", pmAllowAllFields, "Invalid expression * found in filter expression"},
        // Expected parts.
        {"a NOT 5", Filter, "Expected expression but instead found 5 in filter expression"},
        {"a IS 5", Filter, "Expected NULL or NOT but instead found 5 in filter expression"},
        {"a IS NOT 5", Filter, "Expected NULL but instead found 5 in filter expression"},
        {"a | b", Filter, "Expected | but instead found b in filter expression"},
        {"a = #256", Filter, "Expected character constant but instead found #256 in filter expression"},
        {"a = #", Filter, "Expected character constant but instead found # in filter expression"},
        {"a = 1.2.3", Filter, "Expected numeric expression but instead found 1.2.3 in filter expression"},
        {"a = 1e400", Filter, "Expected numeric expression but instead found 1e400 in filter expression"},
        {"a BETWEEN 1 OR 2", Filter, "Expected AND but instead found OR in filter expression"},
        {"a IN 1", Filter, "Expected ( but instead found 1 in filter expression"},
        {"a IN (1, 2", Filter, "Missing ) in filter expression"},
        {"LEFT(a 2)", Filter, "Expected FOR or , but instead found 2 in filter expression"},
        {"CONCAT(a b)", Filter, "Expected WITH or , but instead found b in filter expression"},
        {"SUBSTRING(a 2)", Filter, "Expected FROM or , but instead found 2 in filter expression"},
        {"REPLACE(a, b c)", Filter, "Expected IN or , but instead found c in filter expression"},
        {"POWER(a b)", Filter, "Expected TO or , but instead found b in filter expression"},
        {"IF(a 1, 2)", Filter, "Expected THEN or , but instead found 1 in filter expression"},
        {"IFNULL(a, 1 2)", Filter, "Expected ELSE or , but instead found 2 in filter expression"},
        {"NULLIF(a b)", Filter, "Expected , but instead found b in filter expression"},
        {"MOD(a b)", Filter, "Expected , but instead found b in filter expression"},
        {"CASE a 1", Filter, "Expected WHEN but instead found 1 in filter expression"},
        {"CASE WHEN a 1 END", Filter, "Expected THEN but instead found 1 in filter expression"},
        {"CASE WHEN a THEN 1", Filter, "Missing END in filter expression"},
        {"TRIM(a FROM b)", Filter, "Expected LEADING, TRAILING, or BOTH but instead found a in filter expression"},
        {"EXTRACT(CENTURY FROM d)", Filter,
         "Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND but instead found "
         "CENTURY in filter expression"},
        {"CAST(a INTEGER)", Filter, "Expected AS or , but instead found INTEGER in filter expression"},
        {"CAST(a AS DECIMAL(10))", Filter, "Expected , but instead found ) in filter expression"},
        {"CAST(a AS CHAR)", Filter, "Expected ( but instead found ) in filter expression"},
        {"CAST(a AS STRING)", Filter, "Expected SQL data type but instead found STRING in filter expression"},
        {"T.'x' = 1", pmAllowTableQualifier, "Expected identifier but instead found 'x' in filter expression"},
        {"Left = 1", Filter, "Expected ( but instead found = in filter expression"},
        {"UPPER(a", Filter, "Missing ) in filter expression"},
        {"a +", Filter, "Missing expression in filter expression"},
        {"", Filter, "Missing expression in filter expression"},
        {"a = )", Filter, "Expected expression but instead found ) in filter expression"},
    };
    for (const TCase& c : cases) {
        const TParseFailure failure = ParseFailure(c.Text, c.Options);
        // Fatal, because the code and message mean nothing for a text that parsed.
        ASSERT_TRUE(failure.Failed) << c.Text;
        EXPECT_EQ(failure.Code, OSPRAX_INVALIDFILTER);
        EXPECT_EQ(failure.Message, c.Message) << c.Text;
    }
    // Positions: the error is reported where its token starts.
    TParseFailure failure = ParseFailure("a = 1 AND\n   (b = 2", Filter);
    // The text ends without the closing parenthesis, so the error is placed just behind the last
    // character: three blanks and "(b = 2" fill columns 1 to 9 of the second line, which gives
    // column 10.
    EXPECT_EQ(failure.Line, 2);
    EXPECT_EQ(failure.Column, 10);
    failure = ParseFailure("a = 1 AND\n  SUM(b) = 1", Filter);
    EXPECT_EQ(failure.Line, 2);
    // Two blanks come before SUM, and columns count from 1.
    EXPECT_EQ(failure.Column, 3);
    // In SQL mode the same kind of mistake carries another engine code. WHERE starts at column 4,
    // after "(a" and a blank.
    failure = ParseFailure("(a WHERE", Everything, true);
    EXPECT_EQ(failure.Code, OSPRAX_SQLPARSE);
    EXPECT_EQ(failure.Text, "OSPRAX Engine Error # 11949 SQL parsing error - Expected ) but instead found WHERE in SQL "
                            "statement at line 1, column 4");
}

TEST(OSPRAXExprGrammar, FunctionsAndArguments)
{
    struct TCase {
        const char* Text;
        const char* Structure;
        uint8_t DataType;
        int32_t DataSize;
    };
    // Keywords between arguments leave no trace in the tree, so "LEFT(a FOR 2)" and a comma give
    // the same structure. The part named in EXTRACT and the side named in TRIM are not arguments
    // either but go into the operator. LTRIM gets an implied blank as its first argument, which
    // explains the three spaces in its structure. Results that depend on the arguments, as in ABS
    // or IF, stay fdtUnknown with size 0. CURRENT_GUID has 39 bytes: 38 characters and the
    // terminator.
    const TCase cases[] = {
        {"LOWER(a)", "(LOWER a)", fdtString, 0},
        {"UCASE(a)", "(UCASE a)", fdtString, 0},
        {"LEFT(a FOR 2)", "(LEFT a 2)", fdtString, 0},
        {"RIGHT(a, 2)", "(RIGHT a 2)", fdtString, 0},
        {"REPEAT('x' FOR 3)", "(REPEAT 'x' 3)", fdtString, 0},
        {"CONCAT(a WITH b)", "(CONCAT a b)", fdtString, 0},
        {"LENGTH(a)", "(LENGTH a)", fdtInteger, 4},
        {"SUBSTRING(a FROM 2 FOR 3)", "(SUBSTRING a 2 3)", fdtString, 0},
        {"SUBSTRING(a, 2)", "(SUBSTRING a 2)", fdtString, 0},
        {"REPLACE('a' WITH 'b' IN c)", "(REPLACE 'a' 'b' c)", fdtString, 0},
        {"POSITION('a' IN b)", "(POSITION 'a' b)", fdtInteger, 4},
        {"OCCURS('a', b)", "(OCCURS 'a' b)", fdtInteger, 4},
        {"TRIM(TRAILING '.' FROM a)", "(TRIM '.' a)", fdtString, 0},
        {"LTRIM(a)", "(LTRIM   a)", fdtString, 0},
        {"EXTRACT(DAYOFYEAR FROM d)", "(EXTRACT d)", fdtInteger, 4},
        {"MSECSFROMMSECS(a)", "(MSECSFROMMSECS a)", fdtInteger, 4},
        {"ABS(-a)", "(ABS (- a))", fdtUnknown, 0},
        {"ROUND(a TO 2)", "(ROUND a 2)", fdtUnknown, 0},
        {"TRUNC(a)", "(TRUNC a)", fdtUnknown, 0},
        {"MOD(a, 3)", "(MOD a 3)", fdtUnknown, 0},
        {"LOG10(a)", "(LOG10 a)", fdtFloat, 8},
        {"ATAN2(a, b)", "(ATAN2 a b)", fdtFloat, 8},
        {"CEIL(a)", "(CEIL a)", fdtLargeInt, 8},
        {"FLOOR(a)", "(FLOOR a)", fdtLargeInt, 8},
        {"PI", "(PI)", fdtFloat, 8},
        {"PI()", "(PI)", fdtFloat, 8},
        {"POWER(a TO 2)", "(POWER a 2)", fdtFloat, 8},
        {"RAND", "(RAND)", fdtFloat, 8},
        {"RAND()", "(RAND)", fdtFloat, 8},
        {"RAND(RANGE 10)", "(RAND 10)", fdtFloat, 8},
        {"SIGN(a)", "(SIGN a)", fdtInteger, 4},
        {"IF(a LIKE 'x%' THEN 1 ELSE 0)", "(IF (LIKE a 'x%') 1 0)", fdtUnknown, 0},
        {"IFNULL(a, 1, 0)", "(IFNULL a 1 0)", fdtUnknown, 0},
        {"NULLIF(a, 0)", "(NULLIF a 0)", fdtUnknown, 0},
        {"COALESCE(a, b, 1)", "(COALESCE a b 1)", fdtUnknown, 0},
        {"TEXTSEARCH('w' IN a)", "(TEXTSEARCH 'w' a)", fdtBoolean, 0},
        {"TEXTOCCURS('w', a)", "(TEXTOCCURS 'w' a)", fdtWord, 0},
        {"LASTAUTOINC('orders')", "(LASTAUTOINC 'orders')", fdtInteger, 4},
        {"IDENT_CURRENT('orders')", "(IDENT_CURRENT 'orders')", fdtInteger, 4},
        {"CURRENT_DATE", "(CURRENT_DATE)", fdtDate, 4},
        {"CURRENT_TIME()", "(CURRENT_TIME)", fdtTime, 4},
        {"CURRENT_TIMESTAMP", "(CURRENT_TIMESTAMP)", fdtTimestamp, 8},
        {"CURRENT_GUID", "(CURRENT_GUID)", fdtString, 39},
        {"LIST(a, ';')", "(LIST a ';')", fdtUnknown, 0},
        {"COUNT(*)", "(COUNT *)", fdtUnknown, 0},
    };
    for (const TCase& c : cases) {
        // Aggregates are allowed here for the sake of COUNT, which Filter alone would refuse.
        const TOSPRAXExprTree tree = ParseAndReparse(c.Text, Filter | pmAllowAggregates);
        EXPECT_EQ(tree->TokenType, etFUNC) << c.Text;
        EXPECT_EQ(Structure(tree.get()), c.Structure) << c.Text;
        EXPECT_EQ(tree->DataType, c.DataType) << c.Text;
        EXPECT_EQ(tree->DataSize(), c.DataSize) << c.Text;
    }
    // The side is held in the operator: both TRIM(TRAILING ...) and RTRIM lead to a trailing trim,
    // only the implied blank differs.
    EXPECT_EQ(Parse("TRIM(LEADING 'x' FROM a)")->TokenOperator, eoTRIMLEADING);
    EXPECT_EQ(Parse("TRIM(BOTH 'x', a)")->TokenOperator, eoTRIMBOTH);
    EXPECT_EQ(Parse("RTRIM(a)")->TokenOperator, eoTRIMTRAILING);
    const TOSPRAXExprTree blank = Parse("ALLTRIM(a)");
    EXPECT_EQ(blank->TokenOperator, eoTRIMBOTH);
    // One blank and its terminator make two bytes.
    EXPECT_EQ(blank->ArgumentExpTokens[0]->DataSize(), 2);
    EXPECT_EQ(blank->ArgumentExpTokens[0]->Value()[0], ' ');
    EXPECT_EQ(Parse("EXTRACT(MSECOND, d)")->TokenOperator, eoEXTRACTMSECOND);
    EXPECT_EQ(Parse("EXTRACT(YEAR FROM d)")->TokenOperator, eoEXTRACTYEAR);
    EXPECT_EQ(Parse("POS('a', b)")->TokenOperator, eoPOS);

    // COUNT takes "*"; SUM does not.
    EXPECT_EQ(Parse("COUNT(*)", pmAllowAggregates)->ArgumentExpTokens[0]->FieldName, "*");
    // Even the general permission for "*" does not help SUM, whereas COUNT accepts it without that
    // permission.
    EXPECT_TRUE(ParseFailure("SUM(*)", pmAllowAggregates | pmAllowAllFields).Failed);
    // IF takes predicates even where they are not allowed.
    EXPECT_FALSE(ParseFailure("IF(Name LIKE 'A%' THEN 1 ELSE 0) = 1", pmNone).Failed);
    // The contrast to IF: under pmNone, IFNULL leaves LIKE forbidden in its arguments.
    EXPECT_TRUE(ParseFailure("IFNULL(Name LIKE 'A%', 1, 0) = 1", pmNone).Failed);
}

TEST(OSPRAXExprGrammar, CaseLayout)
{
    // CASE becomes a function with two arguments, a list of conditions and a list of results.
    // Condition i belongs to result i, and the result list has one entry more for ELSE. Here the
    // conditions are [x = 1] and the results ['a', NULL].
    TOSPRAXExprTree tree = ParseAndReparse("CASE x WHEN 1 THEN 'a' END");
    // Fatal, as the lines below index the argument list.
    ASSERT_EQ(tree->ArgumentCount(), 2);
    const TOSPRAXExprToken* options = tree->ArgumentExpTokens[0];
    const TOSPRAXExprToken* results = tree->ArgumentExpTokens[1];
    EXPECT_EQ(options->TokenOperator, eoCASEOPTION);
    EXPECT_EQ(results->TokenOperator, eoCASERESULT);
    ASSERT_EQ(options->ArgumentCount(), 1);
    // The form with a selector is rewritten: each WHEN value turns into an ordinary equality with
    // the selector on the left.
    EXPECT_EQ(Structure(options->ArgumentExpTokens[0]), "(= x 1)");
    EXPECT_EQ(options->ArgumentExpTokens[0]->TokenOperator, eoEQ);
    ASSERT_EQ(results->ArgumentCount(), 2);
    EXPECT_EQ(results->ArgumentExpTokens[0]->TokenLiteral, "'a'");
    // A missing ELSE is filled in as a NULL constant, so code that walks the results can rely on
    // the last entry being the default.
    EXPECT_TRUE(results->ArgumentExpTokens[1]->IsNull);
    EXPECT_EQ(results->ArgumentExpTokens[1]->TokenLiteral, "NULL");

    // The selector is copied into every condition.
    tree = ParseAndReparse("CASE a + 1 WHEN 1 THEN 'x' WHEN 2 THEN 'y' ELSE 'z' END");
    // Equal structure but different pointers: each condition has its own copy of "a + 1", which
    // keeps every node under a single parent.
    EXPECT_EQ(Structure(tree->ArgumentExpTokens[0]), "(CASE (= (+ a 1) 1) (= (+ a 1) 2))");
    EXPECT_NE(tree->ArgumentExpTokens[0]->ArgumentExpTokens[0]->LeftExpToken,
              tree->ArgumentExpTokens[0]->ArgumentExpTokens[1]->LeftExpToken);
    EXPECT_EQ(Structure(tree->ArgumentExpTokens[1]), "(CASE 'x' 'y' 'z')");
    // Without a selector the conditions are taken as they stand. The "+ 1" shows that CASE can be
    // an operand, so here it is the left child of the root.
    tree = ParseAndReparse("CASE WHEN a > 1 THEN 1 WHEN a LIKE 'x' THEN 2 END + 1");
    EXPECT_EQ(Structure(tree->LeftExpToken->ArgumentExpTokens[0]), "(CASE (> a 1) (LIKE a 'x'))");
}

TEST(OSPRAXExprGrammar, DataTypes)
{
    struct TCase {
        const char* Type;
        uint8_t DataType;
        uint8_t SubType;
        const char* Length;
        const char* Scale;
    };
    // Several SQL names lead to one data type, and the subtype keeps the difference: MONEY is a
    // float with fstCurrency, and AUTOINC equals INT IDENTITY. An empty length or scale means that
    // the text gave none; DECIMAL(10, 2) gives "10" and "2", and plain NUMERIC gives neither.
    const TCase cases[] = {
        {"SMALLINT", fdtSmallInt, 0, "", ""},          {"WORD", fdtWord, 0, "", ""},
        {"INTEGER", fdtInteger, 0, "", ""},            {"INT IDENTITY", fdtInteger, fstAutoInc, "", ""},
        {"LARGEINT", fdtLargeInt, 0, "", ""},          {"AUTOINC", fdtInteger, fstAutoInc, "", ""},
        {"DECIMAL(10, 2)", fdtBCD, 0, "10", "2"},      {"NUMERIC", fdtBCD, 0, "", ""},
        {"FLOAT(10,4)", fdtFloat, 0, "10", "4"},       {"MONEY", fdtFloat, fstCurrency, "", ""},
        {"CHARACTER(5)", fdtString, fstFixedChar, "5", ""}, {"CHAR(5)", fdtString, fstFixedChar, "5", ""},
        {"VARCHAR(30)", fdtString, 0, "30", ""},       {"WIDECHAR(8)", fdtString, fstWideChar, "8", ""},
        {"GUID", fdtString, fstGUID, "", ""},          {"BYTES(16)", fdtBytes, 0, "16", ""},
        {"BINARY(4)", fdtBytes, 0, "4", ""},           {"VARBYTES(100)", fdtVarBytes, 0, "100", ""},
        {"VARBINARY(7)", fdtVarBytes, 0, "7", ""},     {"DATE", fdtDate, 0, "", ""},
        {"TIME", fdtTime, 0, "", ""},                  {"TIMESTAMP", fdtTimestamp, 0, "", ""},
        {"BOOLEAN", fdtBoolean, 0, "", ""},            {"BIT", fdtBoolean, 0, "", ""},
        {"BLOB", fdtBlob, 0, "", ""},                  {"LONGVARBINARY", fdtBlob, 0, "", ""},
        {"MEMO", fdtBlob, fstMemo, "", ""},            {"LONGVARCHAR", fdtBlob, fstMemo, "", ""},
        {"GRAPHIC", fdtBlob, fstGraphic, "", ""},
    };
    for (const TCase& c : cases) {
        const std::string text = std::string("CAST(a AS ") + c.Type + ")";
        const TOSPRAXExprTree tree = ParseAndReparse(text);
        EXPECT_EQ(tree->TokenOperator, eoCAST);
        EXPECT_EQ(tree->DataType, c.DataType) << text;
        EXPECT_EQ(tree->SubType, c.SubType) << text;
        // Argument 0 is the value being cast, 1 the length or precision and 2 the scale. An
        // argument that was not written may come back as null, which the comparisons below treat
        // as an empty text.
        const TOSPRAXExprToken* length = tree->GetArgumentExpToken(1);
        const TOSPRAXExprToken* scale = tree->GetArgumentExpToken(2);
        EXPECT_EQ(length != nullptr ? length->TokenLiteral : "", c.Length) << text;
        EXPECT_EQ(scale != nullptr ? scale->TokenLiteral : "", c.Scale) << text;
    }
    // The data type of a column definition, without CAST; nothing is consumed when no type stands there.
    TOSPRAXExprParser parser(nullptr);
    PrepareParser(parser, "Price DECIMAL(12,4) NOT NULL", true);
    TOSPRAXExprToken column;
    // Steps over the column name, so that the parser stands on DECIMAL.
    parser.NextToken();
    // Fills the type and arguments of the given token and stops behind the type, here on NOT.
    EXPECT_TRUE(parser.ParseDataTypeExpression(&column, pmNone, false));
    EXPECT_TRUE(parser.CheckTokenSymbol("NOT"));
    // No type stands at NOT, so the answer is false and the token remains current. The column also
    // keeps the type from the first call, as the checks below show.
    EXPECT_FALSE(parser.ParseDataTypeExpression(&column, pmNone, true));
    EXPECT_TRUE(parser.CheckTokenSymbol("NOT"));
    EXPECT_EQ(column.DataType, fdtBCD);
    ASSERT_EQ(column.ArgumentCount(), 3);
    // A column definition has no value to cast. Its place is kept as null so that precision and
    // scale have the same indexes as in CAST.
    EXPECT_EQ(column.ArgumentExpTokens[0], nullptr);
    TOSPRAXExprToken* precision = column.ArgumentExpTokens[1];
    TOSPRAXExprToken* scale = column.ArgumentExpTokens[2];
    EXPECT_EQ(Structure(precision), "12");
    EXPECT_EQ(Structure(scale), "4");
    // The two tokens are freed by hand, and the list is then emptied so that the column does not
    // go out of scope holding pointers to freed tokens.
    FreeExpression(precision);
    FreeExpression(scale);
    column.ArgumentExpTokens.clear();
}

TEST(OSPRAXExprGrammar, ConstantsAndColumns)
{
    struct TCase {
        const char* Text;
        uint8_t DataType;
        int32_t DataSize;
        bool IsNull;
    };
    // The size of a number picks its type: 2147483647 is the largest 32-bit integer, one more
    // becomes a large integer, and twenty digits exceed 64 bits and become a float. A decimal
    // point alone, as in "5.", is enough for a float. String sizes count the terminator, so 'abc'
    // has 4 bytes. An empty string counts as null, but unlike NULL it keeps its string type.
    const TCase cases[] = {
        {"2147483647", fdtInteger, 4, false},     {"2147483648", fdtLargeInt, 8, false},
        {"12345678901234567890", fdtFloat, 8, false}, {"1.5", fdtFloat, 8, false},
        {"5.", fdtFloat, 8, false},               {"'abc'", fdtString, 4, false},
        {"''", fdtString, 1, true},               {"#65", fdtString, 2, false},
        {"TRUE", fdtBoolean, 2, false},           {"false", fdtBoolean, 2, false},
        {"NULL", fdtUnknown, 0, true},
    };
    for (const TCase& c : cases) {
        const TOSPRAXExprTree tree = ParseAndReparse(c.Text);
        EXPECT_EQ(tree->TokenType, etCONST) << c.Text;
        EXPECT_EQ(tree->DataType, c.DataType) << c.Text;
        EXPECT_EQ(tree->DataSize(), c.DataSize) << c.Text;
        EXPECT_EQ(tree->IsNull, c.IsNull) << c.Text;
    }
    int64_t large = 0;
    // Value gives raw bytes, so the number is copied out and not read through a cast pointer. The
    // temporary tree lives until the end of the statement, long enough for the copy.
    std::memcpy(&large, Parse("2147483648")->Value(), 8);
    EXPECT_EQ(large, 2147483648LL);
    double real = 0;
    std::memcpy(&real, Parse("2.5e-3")->Value(), 8);
    EXPECT_DOUBLE_EQ(real, 0.0025);
    // The number after "#" is a character code, and 65 is "A". The value can be read as a C string
    // because it is stored with its terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Parse("#65")->Value())), "A");
    // A doubled quote inside a string stands for one quote in the value.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Parse("'O''Brien'")->Value())), "O'Brien");
    EXPECT_EQ(Parse("TRUE")->Value()[0], 1);

    // Columns: names trimmed, qualifiers reduced to the table's file name.
    TOSPRAXExprTree column = ParseAndReparse("[ Order Date ] = 1");
    // The name is trimmed for lookup, while the literal keeps brackets and blanks so that the
    // print gives the source text back.
    EXPECT_EQ(column->LeftExpToken->FieldName, "Order Date");
    EXPECT_EQ(column->LeftExpToken->TokenLiteral, "[ Order Date ]");
    column = ParseAndReparse("[c:\\data\\Cust.DAT].\"Name\" = 1", Filter | pmAllowTableQualifier);
    // The qualifier loses its directory and the ".DAT" extension, leaving "Cust". Another
    // extension is part of the name, as "orders.txt" shows below.
    EXPECT_EQ(column->LeftExpToken->SourceAlias, "Cust");
    EXPECT_EQ(column->LeftExpToken->FieldName, "Name");
    EXPECT_EQ(column->LeftExpToken->TokenLiteral, "[c:\\data\\Cust.DAT].\"Name\"");
    column = ParseAndReparse("[orders.txt].Total", pmAllowTableQualifier);
    EXPECT_EQ(column->SourceAlias, "orders.txt");
    EXPECT_EQ(ParseAndReparse("T.*", pmAllowTableQualifier | pmAllowAllFields)->FieldName, "*");
    // Date is also the name of a data type, yet stands here as a plain column name.
    EXPECT_EQ(ParseAndReparse("Date = 1")->LeftExpToken->FieldName, "Date");
    // Brackets are needed in this case: a bare Left begins a function call and fails for want of
    // "(".
    EXPECT_EQ(ParseAndReparse("[Left] = 1")->LeftExpToken->FieldName, "Left");
    EXPECT_EQ(ParseAndReparse("*", pmAllowAllFields)->FieldName, "*");
    // Positions and the object context.
    TOSPRAXExprParser parser(nullptr);
    PrepareParser(parser, "a =\n  b");
    TOSPRAXBaseObject context;
    // The context set at the time of parsing is stamped on the tokens, operands included.
    parser.ObjectContext = &context;
    TOSPRAXExprTree tree(parser.ParseExpression1(Filter));
    EXPECT_EQ(tree->RightExpToken->Line, 2);
    // Two blanks precede b, and both line and column count from 1.
    EXPECT_EQ(tree->RightExpToken->Column, 3);
    EXPECT_EQ(tree->SourceObject, &context);
    EXPECT_EQ(tree->RightExpToken->SourceObject, &context);
}

TEST(OSPRAXExprGrammar, ParametersAndSubSelects)
{
    TTestStatement statement;
    // OR binds loosest, so the root's left side is the AND of the two sub-select tests and its
    // right side is "c = ?".
    TOSPRAXExprTree tree = ParseStatement(statement, "a IN (SELECT x FROM t WHERE y = ?) AND b NOT IN (SELECT z FROM "
                                                     "u) OR c = ?");
    // One parameter comes from inside the first sub-select and one from the outer expression; both
    // land in the same list in text order.
    ASSERT_EQ(statement.Parameters.size(), 2u);
    EXPECT_TRUE(statement.Parameters[0]->IsParameter);
    EXPECT_EQ(statement.Parameters[1], tree->RightExpToken->RightExpToken);
    ASSERT_EQ(statement.SubQueries.size(), 2u);
    // Left of the OR is the AND, and left of that the first IN.
    const TOSPRAXExprToken* in = tree->LeftExpToken->LeftExpToken;
    // Membership in a sub-select has its own operator, so it can be told from a list of values
    // without looking at the arguments.
    EXPECT_EQ(in->TokenOperator, eoSUBIN);
    // Argument 0 is the tested column. Argument 1 stands in for the sub-select: a field token
    // whose literal is the sub-select's text and whose SourceObject is the sub-query.
    const TOSPRAXExprToken* placeholder = in->ArgumentExpTokens[1];
    EXPECT_EQ(placeholder->TokenType, etFIELD);
    EXPECT_EQ(placeholder->TokenLiteral, "SELECT x FROM t WHERE y = ?");
    EXPECT_EQ(placeholder->SourceObject, statement.SubQueries[0].get());
    EXPECT_EQ(statement.SubQueries[0]->Parent, &statement);
    // Tokens inside the sub-select carry the sub-query as context and not the outer statement,
    // because the parser switches context for the duration of the hook.
    EXPECT_EQ(statement.SubQueries[0]->Where->SourceObject, statement.SubQueries[0].get());
    EXPECT_EQ(tree->LeftExpToken->RightExpToken->TokenOperator, eoNOTSUBIN);

    const std::string printed = ExpressionToStr(tree.get());
    // The print equals the input, without added parentheses, because the precedence of AND over OR
    // already gives this tree.
    EXPECT_EQ(printed, "a IN (SELECT x FROM t WHERE y = ?) AND b NOT IN (SELECT z FROM u) OR c = ?");
    TTestStatement again;
    // A fresh statement collects the second parse. The trees must compare equal although their
    // tokens refer to different sub-query objects.
    EXPECT_TRUE(CompareExpressions(tree.get(), ParseStatement(again, printed).get()));

    // A failed sub-select gives the context back.
    TTestStatement failing;
    TOSPRAXExprParser parser(&failing);
    // Set up by hand and not through ParseStatement, since the parser has to be inspected after
    // the failure.
    PrepareParser(parser, "a IN (SELECT x t)", true);
    parser.ObjectContext = &failing;
    const TParseFailure failure = CatchEngineError([&] { TOSPRAXExprTree t(parser.ParseExpression1(Everything)); });
    EXPECT_EQ(failure.Message, "Expected FROM but instead found t in SQL statement");
    EXPECT_EQ(parser.ObjectContext, &failing);
    // The hook had seen the sub-query as context before it failed, so the check above proves a
    // real restoration and not a context that never changed.
    EXPECT_EQ(failing.ContextWhileParsing, failing.SubQueries[0].get());
    // Without a statement there are no sub-selects.
    EXPECT_EQ(ParseFailure("a IN (SELECT x FROM t)", Everything).Message,
              "Invalid expression SELECT found in filter expression");
}

TEST(OSPRAXExprGrammar, CustomFunctions)
{
    // The engine is not passed to the parse helpers; registering a function is enough for the
    // parser to find it by name.
    TTestEngine engine;
    // The arguments are the name, the result's type and subtype, and the types of the parameters,
    // whose count the parser enforces.
    engine.RegisterFunction("Distance", fdtFloat, 0, {fdtFloat, fdtFloat});
    engine.RegisterFunction("Tag", fdtString, fstGUID, {});
    TOSPRAXExprTree tree = ParseAndReparse("distance(a, b + 1) > 2 AND Tag() = 'x'");
    const TOSPRAXExprToken* call = tree->LeftExpToken->LeftExpToken;
    EXPECT_EQ(call->TokenOperator, eoCUSTOMFUNC);
    // The lookup ignores case, while the literal keeps the spelling of the call.
    EXPECT_EQ(call->TokenLiteral, "distance");
    EXPECT_EQ(call->DataType, fdtFloat);
    EXPECT_EQ(call->DataSize(), 8);
    EXPECT_EQ(call->ArgumentCount(), 2);
    const TOSPRAXExprToken* tag = tree->RightExpToken->LeftExpToken;
    EXPECT_EQ(tag->SubType, fstGUID);
    // The size follows from the registered subtype: 38 characters of a GUID and the terminator.
    EXPECT_EQ(tag->DataSize(), 39);
    // The registered count shapes the message: with one argument of two the parser still wants a
    // comma, with two read it wants the closing parenthesis.
    EXPECT_EQ(ParseFailure("Distance(1)").Message, "Expected , but instead found ) in filter expression");
    EXPECT_EQ(ParseFailure("Distance(1, 2, 3)").Message, "Expected ) but instead found , in filter expression");
    // A custom function without parameters still needs its parentheses, unlike the built-in PI or
    // RAND.
    EXPECT_EQ(ParseFailure("Tag").Message, "Missing ( in filter expression");
    // Must come before the last check, because a registered Tag would be parsed as a function
    // call.
    engine.ClearFunctions();
    // Unregistered, the name is a column again.
    EXPECT_EQ(Parse("Tag")->TokenType, etFIELD);
}

TEST(OSPRAXExprGrammar, NestingLimits)
{
    // Parentheses leave no node behind, so 200 levels reduce to the constant itself.
    EXPECT_EQ(Parse(Nested(200))->TokenLiteral, "1");
    // Depth like this must end in an engine error and not exhaust the stack of the recursive
    // parser.
    TParseFailure failure = ParseFailure(Nested(10000));
    ASSERT_TRUE(failure.Failed);
    EXPECT_EQ(failure.Message, "Expression nested too deeply in filter expression");
    // The function call adds its own level on top of the nested parentheses, so the limit also
    // holds inside arguments.
    failure = ParseFailure("UPPER(" + Nested(MaxExpressionNesting) + ")");
    EXPECT_TRUE(failure.Failed);
    // A long chain is as deep as it is long: refused beyond the tree depth limit, accepted below it.
    std::string chain = "a = 1";
    for (int i = 0; i < 1500; ++i)
        chain += " OR a = 1";
    // The 1500 ORs group from the left and form 1500 levels; the innermost comparison and its
    // operands add two more, which gives 1502.
    EXPECT_EQ(ExpressionDepth(Parse(chain).get()), 1502);
    // Doubles the chain to 3000 ORs, or 3002 levels by the same count, which is beyond the limit
    // although the text has no parentheses at all.
    for (int i = 0; i < 1500; ++i)
        chain += " OR a = 1";
    failure = ParseFailure(chain);
    EXPECT_EQ(failure.Message, "Expression nested too deeply in filter expression");
    // A selector is copied into every condition: one too deep fails before it is copied.
    EXPECT_EQ(ParseFailure("CASE " + chain + " WHEN 1 THEN 2 END").Message,
              "Expression nested too deeply in filter expression");
}
