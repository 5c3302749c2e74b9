// The SQL tokenizer and the expression parser: scan codes, literals, comments and parameter markers, error texts
// with line and column, precedence, predicates, row values, CASE, CAST, every built-in function name, data types
// and the nesting and size limits.
#include <gtest/gtest.h>

#include <vector>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/sql/hlvtypes.h"
#include "hlvparsetest.h"

namespace hlv {

using namespace parsetest;

namespace {

// The tests turn SQL text into tokens or expression trees and compare these, flattened to strings,
// with tables of expected results. Scan collects the tokens as TScanned records and ScanText joins
// them into one line for the tokenizer table; the parser tests go through the ParseExpression,
// ParseStatement and Parse helpers and compare Shape strings, or the error text with its position.
// A THLVCompiledExpr holds the text and a THLVExprParser reads it, so a text must be set before
// Initialize, and Initialize must run again for a new text. The nesting and size limits are set by
// free functions and outlive a test, so the tests that lower them put the defaults back.
struct TScanned {
    // The scan code. A symbol has its own character code, for example 43 for + and 8364 for the
    // euro sign; words, strings and numbers have small codes: 1 for a plain word, 3 for a string,
    // 4 for a quoted name, 6 for whole digits, 7 for a number with a point or exponent.
    int Code;
    std::string Value;
    // Line and column count from 1 and give the place where the token starts, which for a
    // hexadecimal string is its quote and not the X before it.
    int Line;
    int Column;
};

// Initialize already makes the first token current, so the loop reads before it advances. A text
// of blanks is at its end at once and gives an empty list.
std::vector<TScanned> Scan(std::u16string_view AText)
{
    // The parser is handed a pointer to this holder, so the holder is declared first and lives as
    // long as the scan.
    THLVCompiledExpr expr;
    expr.SetExpression(String(AText));
    THLVExprParser parser;
    std::vector<TScanned> tokens;
    parser.Initialize(&expr);
    while (!parser.IsEndOfText()) {
        // The values must be taken before NextToken, which replaces the current token that these
        // getters describe.
        tokens.push_back({parser.Token(), Narrow(parser.TokenValue()), parser.TokenLine(), parser.TokenColumn()});
        parser.NextToken();
    }
    return tokens;
}

// Cuts a type's text at its first blank or opening parenthesis: "DECIMAL(19, 4)" gives "DECIMAL"
// and "INTERVAL YEAR" gives "INTERVAL". With neither in the text, find_first_of returns npos and
// substr keeps the whole word.
String TokenValueOfFirstWord(std::u16string_view AType) { return String(AType.substr(0, AType.find_first_of(u" ("))); }

// Writes the tokens as code:value@line:column with one blank between them, so that a whole scan
// can be compared as one string: "1-2" gives "6:1@1:1 45:-@1:2 6:2@1:3".
std::string ScanText(std::u16string_view AText)
{
    std::string text;
    for (const TScanned& token : Scan(AText)) {
        // The separator goes before every token but the first, so a text without tokens gives "",
        // which the row of blanks expects.
        if (!text.empty())
            text += " ";
        text += std::to_string(token.Code) + ":" + token.Value + "@" + std::to_string(token.Line) + ":" +
                std::to_string(token.Column);
    }
    return text;
}

} // namespace

// ---- Tokenizer ----------------------------------------------------------------------------------------------------

TEST(HLVTokenizer, ScanCodesValuesAndPositions)
{
    // A row pairs a text with its expected ScanText result; a difference in code, value, position
    // or number of tokens fails the row.
    struct TCase {
        const char16_t* Text;
        const char* Tokens; // code:value@line:column ...
    };
    const TCase cases[] = {
        {u"a -- x\n+ 1", "1:a@1:1 43:+@2:1 6:1@2:3"},
        {u"a /* x\n y */ b", "1:a@1:1 1:b@2:7"},
        {u"a/**/b", "1:a@1:1 1:b@1:6"},
        {u"/* a /* b */ c", "1:c@1:14"}, // block comments do not nest
        {u"'It''s'", "3:It's@1:1"},
        {u"'a\nb' c", "3:a\nb@1:1 1:c@2:4"},
        {u"\"a\"\"b\" \"x y\"", "4:a\"b@1:1 4:x y@1:8"},
        {u"X'0AFF' x'ab'", "8:0AFF@1:2 8:ab@1:10"}, // the token starts at the quote
        {u"X 'AB' Xray", "1:X@1:1 3:AB@1:3 1:Xray@1:8"},
        {u"12 12.5 1e5 1E+5 1.2.3 .5", "6:12@1:1 7:12.5@1:4 7:1e5@1:9 7:1E+5@1:13 7:1.2.3@1:18 7:.5@1:24"},
        {u"1-2 1e-2", "6:1@1:1 45:-@1:2 6:2@1:3 7:1e-2@1:5"},
        {u". .e", "46:.@1:1 46:.@1:3 1:e@1:4"},
        {u"#13 # #x", "5:#13@1:1 5:#@1:5 5:#@1:7 1:x@1:8"},
        {u"a\r\nb\rc\nd", "1:a@1:1 1:b@2:1 1:c@3:1 1:d@4:1"},
        {u":name :\"x\" ?", "58::@1:1 1:name@1:2 58::@1:7 4:x@1:8 63:?@1:12"},
        {u"a<>b>=c||d", "1:a@1:1 60:<@1:2 62:>@1:3 1:b@1:4 62:>@1:5 61:=@1:6 1:c@1:7 124:|@1:8 124:|@1:9 1:d@1:10"},
        {u"\u00e9t\u00e9 \u20ac _x1", "1:\xc3\xa9t\xc3\xa9@1:1 8364:\xe2\x82\xac@1:5 1:_x1@1:7"},
        {u"   ", ""},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ScanText(c.Text), c.Tokens) << Narrow(c.Text);
}

// Covers what the parser relies on around the current token: a look at the next token that leaves
// the current one in place, the source text between two tokens, and the three name tables that
// give a word its operator.
TEST(HLVTokenizer, LookAheadCaptureAndLookups)
{
    THLVCompiledExpr expr;
    expr.SetExpression(u"SELECT a  /* c */ + b FROM t");
    THLVExprParser parser;
    parser.Initialize(&expr);
    EXPECT_TRUE(parser.IsKeyword(u"SELECT"));
    // Peeking examines the token after the current one, here the column a, and ignores case. The +
    // comes one token later, so the next check for it is false.
    EXPECT_TRUE(parser.PeekKeyword(u"A"));
    EXPECT_FALSE(parser.PeekSymbol(u'+'));
    EXPECT_TRUE(parser.IsKeyword(u"SELECT")); // peeking does not move
    EXPECT_EQ(parser.LookupStatement(), toSELECT);
    parser.NextToken();
    // A capture starts at the current token, here the a. The second one starts at the +, two
    // captures then being open at once.
    parser.BeginCapture();
    parser.NextToken();
    parser.BeginCapture(); // captures nest
    parser.NextToken();
    parser.NextToken();
    // EndCapture closes the innermost capture first and returns the source up to the start of the
    // current token, FROM. That is why the blank after b is part of the text, and why the outer
    // capture still contains the comment that the tokenizer skipped.
    EXPECT_EQ(Narrow(parser.EndCapture()), "+ b ");
    EXPECT_EQ(Narrow(parser.EndCapture()), "a  /* c */ + b ");
    EXPECT_TRUE(parser.IsKeyword(u"FROM"));
    // A keyword must match the whole token; a mere prefix of FROM does not count.
    EXPECT_FALSE(parser.IsKeyword(u"FRO"));

    // The name tables: built-in functions, statement verbs and procedural words, case ignored.
    struct TLookup {
        // One word looked up in all three tables. The tables are independent: "if" is a function
        // and a procedural word with different operators, and "delete" means toDELETE as a
        // statement but toDELETECURSOR as a procedural word.
        const char16_t* Text;
        THLVTokenOperator Function;
        THLVTokenOperator Statement;
        THLVTokenOperator Control;
    };
    // A quoted "Create" is still found as a statement verb, and TABLE leads to toSELECT. AAA and
    // ZZZ sort before and after the other words here and must come back as toNONE. BITSET is in
    // none of the tables, so an expression with it parses as a user-defined function.
    const TLookup lookups[] = {
        {u"ltrim", toTRIMLEADING, toNONE, toNONE},    {u"Char_Length", toLENGTH, toNONE, toNONE},
        {u"CHARACTER_LENGTH", toLENGTH, toNONE, toNONE}, {u"BITSET", toNONE, toNONE, toNONE},
        {u"log10", toLOG10, toNONE, toNONE},          {u"ln", toLOG, toNONE, toNONE},
        {u"if", toIIF, toNONE, toIF},                 {u"delete", toNONE, toDELETE, toDELETECURSOR},
        {u"table", toNONE, toSELECT, toNONE},         {u"\"Create\"", toNONE, toCREATE, toNONE},
        {u"start", toNONE, toNONE, toSTARTTRANS},     {u"ZZZ", toNONE, toNONE, toNONE},
        {u"AAA", toNONE, toNONE, toNONE},             {u"upper", toUPPER, toNONE, toNONE},
    };
    for (const TLookup& l : lookups) {
        // The same holder and parser serve all rows. The new text takes effect through the
        // Initialize call that follows, which makes its single word the current token that the
        // three lookups read.
        expr.SetExpression(l.Text);
        parser.Initialize(&expr);
        EXPECT_EQ(parser.LookupFunction(), l.Function) << Narrow(l.Text);
        EXPECT_EQ(parser.LookupStatement(), l.Statement) << Narrow(l.Text);
        EXPECT_EQ(parser.LookupControl(), l.Control) << Narrow(l.Text);
    }
    // The list starts empty, so the first call adds no separator; the second puts ", " before its
    // item.
    String list;
    THLVExprParser::AppendListText(list, u"A");
    THLVExprParser::AppendListText(list, u"B");
    EXPECT_EQ(list, u"A, B");
}

// Runs the two steps in their order: ScanSQLText swaps the markers for "?" and reports the names,
// then the parser sees only "?". The last check passes the unreplaced text to show why the first
// step is needed.
TEST(HLVTokenizer, NamedParametersBecomeMarkersBeforeParsing)
{
    // ":name" is not SQL of the parser; the SQL text scanner replaces each marker by "?" first.
    const String text = u"a = :first AND b = :\"sec ond\"";
    // The callback appends each name as its marker is met, so the order of the names matches the
    // order of the "?" in the new text.
    std::vector<String> names;
    int32_t position = 1;
    const String replaced = ScanSQLText(
        text, position, nullptr, [&](const String& AName, THLVBaseObject*) { names.push_back(AName); }, false, u';',
        false, false);
    ASSERT_EQ(names.size(), 2u);
    // The name is reported without its quotes and with the blank inside it kept.
    EXPECT_EQ(names[1], u"sec ond");
    EXPECT_EQ(Shape(ParseExpression(replaced)), "AND(EQ(a, ?), EQ(b, ?))");
    // The tokenizer does deliver the colon, as a symbol with code 58, but the expression parser
    // has no rule that begins with it.
    EXPECT_EQ(Shape(ParseExpression(text)), "error: Expected expression but instead found :");
}

// ---- Literals -----------------------------------------------------------------------------------------------------

TEST(HLVExprParser, Literals)
{
    // Value is compared with the token's constant text, or with "error: " and the error text when
    // the parse fails. One table can so hold good and bad literals, and a row that goes the wrong
    // way fails on the text.
    struct TCase {
        const char16_t* Text;
        const char* Value; // TokenConstant, or the error
        int32_t DataType;
        int32_t SubType;
        int32_t Length;
    };
    // Whole numbers take the smallest type that holds them: 2147483647 is Integer, 2147483648 is
    // BigInt, and 9223372036854775808, one past the 64-bit range, becomes Float. The length of a
    // hexadecimal literal is in bytes, two digits each, so "0AFF" has 2 and the odd digit of "ABC"
    // adds none. A minus before a constant is folded into its text, also for an interval:
    // -INTERVAL '1' DAY holds "-1". Words such as True keep the case in which they were written.
    const TCase cases[] = {
        {u"X'0AFF'", "0AFF", HLV_TYPE_BYTE, 0, 2},
        {u"x'ABC'", "ABC", HLV_TYPE_BYTE, 0, 1},
        {u"X''", "", HLV_TYPE_BYTE, 0, 0},
        {u"#65", "A", HLV_TYPE_CHAR, 0, 1},
        {u"#65535", "\xef\xbf\xbf", HLV_TYPE_CHAR, 0, 1},
        {u"'It''s'", "It's", HLV_TYPE_CHAR, 0, 4},
        {u"''", "", HLV_TYPE_CHAR, 0, 0},
        {u"DATE '2024-01-31'", "2024-01-31", HLV_TYPE_DATE, 0, 0},
        {u"time '12:30'", "12:30", HLV_TYPE_TIME, 0, 0},
        {u"TIMESTAMP '2024-01-31 12:30:00'", "2024-01-31 12:30:00", HLV_TYPE_TIMESTAMP, 0, 0},
        {u"INTERVAL '5' MSECOND", "5", HLV_TYPE_DAY_TIME, HLV_INTERVAL_MSECOND, 0},
        {u"INTERVAL '1.5' SECOND TO MSECOND", "1.5", HLV_TYPE_DAY_TIME, HLV_INTERVAL_SECOND_TO_MSECOND, 0},
        {u"INTERVAL '1:2.3' MINUTE TO MSECOND", "1:2.3", HLV_TYPE_DAY_TIME, HLV_INTERVAL_MINUTE_TO_MSECOND, 0},
        {u"INTERVAL '1:2:3.4' HOUR TO MSECOND", "1:2:3.4", HLV_TYPE_DAY_TIME, HLV_INTERVAL_HOUR_TO_MSECOND, 0},
        {u"INTERVAL '1 2:3:4.5' DAY TO MSECOND", "1 2:3:4.5", HLV_TYPE_DAY_TIME, HLV_INTERVAL_DAY_TO_MSECOND, 0},
        {u"INTERVAL '1 2' DAY TO HOUR", "1 2", HLV_TYPE_DAY_TIME, HLV_INTERVAL_DAY_TO_HOUR, 0},
        {u"INTERVAL '3' MINUTE", "3", HLV_TYPE_DAY_TIME, HLV_INTERVAL_MINUTE, 0},
        {u"INTERVAL '1-2' YEAR TO MONTH", "1-2", HLV_TYPE_YEAR_MONTH, HLV_INTERVAL_YEAR_TO_MONTH, 0},
        {u"INTERVAL '7' MONTH", "7", HLV_TYPE_YEAR_MONTH, HLV_INTERVAL_MONTH, 0},
        {u"True", "True", HLV_TYPE_BOOLEAN, 0, 0},
        {u"FALSE", "FALSE", HLV_TYPE_BOOLEAN, 0, 0},
        {u"Null", "Null", 0, 0, 0},
        {u"NAN", "NAN", HLV_TYPE_FLOAT, 0, 0},
        {u"2147483647", "2147483647", HLV_TYPE_INTEGER, 0, 0},
        {u"2147483648", "2147483648", HLV_TYPE_BIGINT, 0, 0},
        {u"9223372036854775807", "9223372036854775807", HLV_TYPE_BIGINT, 0, 0},
        {u"9223372036854775808", "9223372036854775808", HLV_TYPE_FLOAT, 0, 0},
        {u"1.0", "1.0", HLV_TYPE_FLOAT, 0, 0},
        {u"2.5E-3", "2.5E-3", HLV_TYPE_FLOAT, 0, 0},
        {u"-5", "-5", HLV_TYPE_INTEGER, 0, 0},
        {u"-INTERVAL '1' DAY", "-1", HLV_TYPE_DAY_TIME, HLV_INTERVAL_DAY, 0},
        {u"1.2.3", "error: Expected numeric constant but instead found 1.2.3", 0, 0, 0},
        {u"1e", "error: Expected numeric constant but instead found 1e", 0, 0, 0},
        {u"#65536", "error: Expected character constant but instead found #65536", 0, 0, 0},
        {u"#", "error: Expected character constant but instead found #", 0, 0, 0},
        {u"DATE 5", "error: Expected date constant but instead found 5", 0, 0, 0},
        {u"TIME", "error: Missing time constant", 0, 0, 0},
        {u"TIMESTAMP x", "error: Expected timestamp constant but instead found x", 0, 0, 0},
        {u"INTERVAL 5 DAY", "error: Expected interval constant but instead found 5", 0, 0, 0},
        {u"INTERVAL '1' WEEK",
         "error: Expected YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND but instead found WEEK", 0, 0, 0},
        {u"INTERVAL '1' YEAR TO DAY", "error: Expected MONTH but instead found DAY", 0, 0, 0},
        {u"INTERVAL '1' DAY TO", "error: Missing HOUR, MINUTE, SECOND, MSECOND", 0, 0, 0},
        {u"INTERVAL '1' HOUR TO DAY", "error: Expected MINUTE, SECOND, MSECOND but instead found DAY", 0, 0, 0},
        {u"INTERVAL '1' MINUTE TO HOUR", "error: Expected SECOND, MSECOND but instead found HOUR", 0, 0, 0},
        {u"INTERVAL '1' SECOND TO MINUTE", "error: Expected MSECOND but instead found MINUTE", 0, 0, 0},
    };
    // Kept out of the table because its expected values are C strings, which end at a NUL.
    // String(1, u'\0') has a real length of 1, so this check can tell a NUL character from an
    // empty constant.
    EXPECT_EQ(ParseExpression(u"#0").Tree->TokenConstant, String(1, u'\0'));
    for (const TCase& c : cases) {
        TParsed parsed = ParseExpression(c.Text);
        // A failed parse has no tree to examine, so the row ends after the error text has been
        // compared.
        if (parsed.Failed) {
            EXPECT_EQ("error: " + parsed.Error, c.Value) << Narrow(c.Text);
            continue;
        }
        // A borrowed pointer: the tree belongs to parsed and is gone when the iteration ends.
        const THLVExprToken* token = parsed.Tree.get();
        EXPECT_EQ(token->TokenType, ttCONST) << Narrow(c.Text);
        EXPECT_EQ(Narrow(token->TokenConstant), c.Value) << Narrow(c.Text);
        EXPECT_EQ(token->DataType(), c.DataType) << Narrow(c.Text);
        EXPECT_EQ(token->SubType(), c.SubType) << Narrow(c.Text);
        EXPECT_EQ(token->Length(), c.Length) << Narrow(c.Text);
    }
}

// ---- Errors -------------------------------------------------------------------------------------------------------

TEST(HLVExprParser, ErrorTextsWithLineAndColumn)
{
    // The default set, with no option on. Rows that need a construct past its first check switch
    // on just the options for it, such as poAllowTableQualifier to get as far as the wildcard in
    // "t.*".
    const THLVParseOptions plain;
    struct TCase {
        const char16_t* Text;
        // Options decide which error comes first: "t.*" under the plain options would stop at the
        // point instead of the star.
        THLVParseOptions Options;
        const char* Error;
        int32_t Line;
        int32_t Column;
    };
    const TCase cases[] = {
        {u"a = b = c", plain, "Expected end of expression but instead found =", 1, 7},
        {u"a ", plain, "Expected end of expression but instead found ", 0, 0}, // never: trailing blanks end
        {u"a b", plain, "Expected end of expression but instead found b", 1, 3},
        {u"1 +", plain, "Missing expression", 1, 3},
        {u"1 +\n", plain, "Missing expression", 2, 1},
        {u"(1\n  + 2", plain, "Missing )", 2, 5},
        {u"x\n  + )", plain, "Expected expression but instead found )", 2, 5},
        {u"'abc", plain, "Missing '", 1, 1},
        {u"X'AB", plain, "Missing '", 1, 2},
        {u"X'0G'", plain, "Expected hexadecimal constant but instead found '0G'", 1, 2},
        {u"x = X'\"\"\"'", plain, "Expected hexadecimal constant but instead found '\"\"\"'", 1, 6},
        {u"a /* open", plain, "Missing /", 1, 9},
        {u"\"ab\ncd\"", plain, "Missing \"", 1, 4},
        {u"\"ab", plain, "Missing \"", 1, 3},
        {u"a + \"\"", plain, "Expected identifier but instead found \"\"", 1, 5},
        {u"\"*\"", plain, "Expected identifier but instead found \"*\"", 1, 1},
        {u"'line\nbreak' x", plain, "Expected end of expression but instead found x", 2, 8},
        {u"a | b", plain, "Expected | but instead found b", 1, 5},
        {u"a == b", plain, "Expected expression but instead found =", 1, 4},
        {u"a != b", plain, "Expected end of expression but instead found !", 1, 3},
        {u"- -5", plain, "Expected expression but instead found -", 1, 3},
        {u"x NOT NULL", plain, "Expected BETWEEN, LIKE, IN but instead found NULL", 1, 7},
        {u"x IS 5", plain, "Expected NULL, NOT but instead found 5", 1, 6},
        {u"x IS NOT 5", plain, "Expected NULL but instead found 5", 1, 10},
        {u"x BETWEEN 1 OR 2", plain, "Expected AND but instead found OR", 1, 13},
        {u"x IN 1", plain, "Expected ( but instead found 1", 1, 6},
        {u"x IN (1", plain, "Missing )", 1, 7},
        {u"SUM(x)", plain, "Invalid expression SUM found, aggregate functions not allowed", 1, 1},
        {u"ERRORMSG", plain,
         "Invalid expression ERRORMSG found, exception handling statements and functions not allowed", 1, 1},
        {u"(a, b)", plain, "Invalid expression , found, row values not allowed", 1, 3},
        {u"*", plain, "Invalid expression * found, columns wildcard (*) not allowed", 1, 1},
        {u"t.*", {poAllowTableQualifier}, "Invalid expression * found, columns wildcard (*) not allowed", 1, 3},
        {u"?", plain, "Invalid expression ? found, dynamic parameter references not allowed", 1, 1},
        {u"t.a", plain, "Invalid expression . found, table qualifier not allowed", 1, 2},
        {u"t.", {poAllowTableQualifier}, "Missing column name", 1, 2},
        {u"x CONTAINS 'a'", plain,
         "Invalid expression CONTAINS found, CONTAINS and DOES NOT CONTAIN operators not allowed", 1, 3},
        {u"x DOES CONTAIN 'a'", {poAllowContains}, "Expected NOT but instead found CONTAIN", 1, 8},
        {u"SELECT 1", plain, "Invalid expression SELECT found, query expression not allowed", 1, 1},
        {u"MyFunc(1)", {poNoUDFs}, "Invalid expression MyFunc found, user-defined function references not allowed",
         1, 1},
        {u"a COLLATE", plain, "Missing collation name", 1, 9},
        {u"a[1", plain, "Missing ]", 1, 3},
        {u"*[1]", {poAllowAllColumns}, "Expected end of expression but instead found [", 1, 2},
        {u"t.*[1]", {poAllowAllColumns, poAllowTableQualifier},
         "Invalid expression [ found, columns wildcard (*) not allowed", 1, 4},
        {u"a AND *", {poAllowAllColumns}, "Invalid expression * found, columns wildcard (*) not allowed", 1, 7},
        {u"* = 1", {poAllowAllColumns}, "Invalid expression = found, columns wildcard (*) not allowed", 1, 3},
    };
    for (const TCase& c : cases) {
        TParsed parsed = ParseExpression(c.Text, c.Options);
        if (c.Line == 0) {
            EXPECT_FALSE(parsed.Failed) << Narrow(c.Text) << ": " << parsed.Error;
            continue;
        }
        // This has to stop the test and not just note a failure, because the error fields checked
        // below describe a failed parse.
        ASSERT_TRUE(parsed.Failed) << Narrow(c.Text);
        EXPECT_EQ(parsed.Code, HLV_ERROR_COMPILE);
        EXPECT_EQ(parsed.Error, c.Error) << Narrow(c.Text);
        EXPECT_EQ(parsed.Line, c.Line) << Narrow(c.Text);
        EXPECT_EQ(parsed.Column, c.Column) << Narrow(c.Text);
        EXPECT_EQ(parsed.Message, "An error was found in the expression at line " + std::to_string(c.Line) +
                                      " and column " + std::to_string(c.Column) + " (" + c.Error + ")");
    }
}

// The holder takes part in error reporting and in the qualifier rule through virtual methods.
// Three small holders each override one of them, and one parser is pointed at them in turn.
TEST(HLVExprParser, ReportedPositionAndHolderOverrides)
{
    // A holder with a start position reports it in place of the one found; a base holder that reports nothing
    // still ends the parse with error 700.
    struct TNamedExpr : THLVCompiledExpr {
        // The type name becomes the noun of the message: "found in the view" where the plain
        // holder says "found in the expression".
        String TypeName() const override { return u"view"; }
    } expr;
    expr.SetExpression(u"a +\n  ) ");
    expr.SetStartLine(5);
    THLVExprParser parser;
    parser.Initialize(&expr);
    try {
        parser.ParseExpr({});
        ADD_FAILURE();
    } catch (const EHLVException& e) {
        EXPECT_EQ(Narrow(e.ErrorMsg()),
                  "An error was found in the view at line 5 and column 3 (Expected expression but instead found ))");
        EXPECT_EQ(e.ErrorLine(), 5);
        EXPECT_EQ(e.ErrorColumn(), 3);
    }
    struct TQuietExpr : THLVCompiledExpr {
        // Returns without raising anything, which leaves it to the parser to end the parse with an
        // exception. Without that, parsing would run on after an error.
        void RaiseCompileError(const String&, int32_t, int32_t) override {}
    } quiet;
    quiet.SetExpression(u"a +");
    // The parser was last left in the middle of a failed parse; Initialize points it at the new
    // holder and starts it afresh.
    parser.Initialize(&quiet);
    EXPECT_THROW(parser.ParseExpr({}), EHLVException);

    // A holder may accept and drop a table qualifier.
    struct TQualifiedExpr : THLVCompiledExpr {
        // Stands in for poAllowTableQualifier, which is not passed below. The qualifier is
        // accepted but does not reach the tree: "t.a" gives the plain column a, where the option
        // would keep "t.a".
        bool AllowTableQualifier() override { return true; }
    } qualified;
    qualified.SetExpression(u"t.a > 1");
    parser.Initialize(&qualified);
    EXPECT_EQ(Shape(parser.ParseExpr({}).get()), "GT(a, 1)");
}

// ---- Expression shapes --------------------------------------------------------------------------------------------

TEST(HLVExprParser, PrecedenceAndOperators)
{
    // Shape writes a tree as OPERATOR(arguments) and an absent argument as "_", so nesting in the
    // string is nesting in the tree.
    struct TCase {
        const char16_t* Text;
        const char* Shape;
    };
    // Operators of one level group from the left, as in "a MOD 2 / 3 * 4", which becomes
    // MUL(DIV(MOD(a, 2), 3), 4). Parentheses steer the grouping but add no node, so "(1 - 2) - 3"
    // has the shape of "1 - 2 - 3". The || operator yields the same ADD as +. Since < and > arrive
    // as separate tokens, "a < > b" with a blank between them is still NE.
    const TCase cases[] = {
        {u"1 + 2 * 3", "ADD(1, MUL(2, 3))"},
        {u"1 - 2 - 3", "SUB(SUB(1, 2), 3)"},
        {u"(1 - 2) - 3", "SUB(SUB(1, 2), 3)"},
        {u"1 - (2 - 3)", "SUB(1, SUB(2, 3))"},
        {u"a = 1 OR b = 2 AND c = 3", "OR(EQ(a, 1), AND(EQ(b, 2), EQ(c, 3)))"},
        {u"a OR b OR c", "OR(OR(a, b), c)"},
        {u"NOT a = 1 AND b", "AND(NOT(EQ(a, 1)), b)"},
        {u"NOT NOT", "NOT(NOT)"}, // a second NOT is a name
        {u"a MOD 2 / 3 * 4", "MUL(DIV(MOD(a, 2), 3), 4)"},
        {u"-5", "-5"},
        {u"-a", "NEGATE(a)"},
        {u"+a", "a"},
        {u"-(1 + 2)", "NEGATE(ADD(1, 2))"},
        {u"'x' || 'y' + z", "ADD(ADD('x', 'y'), z)"},
        {u"a <> b", "NE(a, b)"},
        {u"a >< b", "NE(a, b)"},
        {u"a < > b", "NE(a, b)"},
        {u"a <= b", "LE(a, b)"},
        {u"a >= b", "GE(a, b)"},
        {u"a < b", "LT(a, b)"},
        {u"a > b", "GT(a, b)"},
        {u"a + 1 = b * 2", "EQ(ADD(a, 1), MUL(b, 2))"},
        {u"t.a = \"T\".\"b c\"", "EQ(t.a, T.b c)"},
        {u"a[i + 1] COLLATE ANSI_CI", "a[CLAUSE(ADD(i, 1)), COLLATE(COLLATIONREF:ANSI_CI)]"},
        {u"f()", "UDF:f"},
        {u"BITSET(a, 1)", "UDF:BITSET(a, 1)"},
        {u"f(g(1), ?)", "UDF:f(UDF:g(1), ?)"},
        {u"x IN (SELECT a FROM t)", "IN(x, QUERY(CLAUSE, CLAUSE, ALL(SELECTCOLUMN(a)), _, _, _, "
                                    "CLAUSE(TABLEREF:t(_, CLAUSE, CLAUSE)), _, _, _, _, _))"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Shape(ParseExpression(c.Text)), c.Shape) << Narrow(c.Text);

    // Binary operators take their left operand's type, comparisons and logic are Boolean, positions follow the
    // operator.
    TParsed sum = ParseExpression(u"'a' + b");
    EXPECT_EQ(sum.Tree->DataType(), HLV_TYPE_CHAR);
    // The + is at column 5 and b at column 7. The node carries 7, the position of the token after
    // the operator.
    EXPECT_EQ(sum.Tree->Col, 7);
    EXPECT_EQ(ParseExpression(u"a = 1 AND b").Tree->DataType(), HLV_TYPE_BOOLEAN);
    TParsed parenthesized = ParseExpression(u"(a + 1)");
    // With no node of their own, parentheses survive as a flag on the root of the expression they
    // enclose.
    EXPECT_TRUE(parenthesized.Tree->Parentheses);
}

// Covers the operators that follow an operand: ranges, patterns, lists, NULL tests and text
// searches. A negated form has its own operator, such as NOTIN, and is not wrapped in a NOT node.
TEST(HLVExprParser, Predicates)
{
    struct TCase {
        const char16_t* Text;
        THLVParseOptions Options;
        const char* Shape;
    };
    const THLVParseOptions plain;
    const THLVParseOptions contains{poAllowContains};
    // In "x NOT BETWEEN 1 + 1 AND 2 AND y" the first AND separates the bounds and the second is
    // the logical operator, so the bounds are parsed at a level below AND. An empty IN list is
    // accepted and leaves x as the single argument. ESCAPE adds a third argument to LIKE.
    const TCase cases[] = {
        {u"x BETWEEN 1 AND 2", plain, "BETWEEN(x, 1, 2)"},
        {u"x NOT BETWEEN 1 + 1 AND 2 AND y", plain, "AND(NOTBETWEEN(x, ADD(1, 1), 2), y)"},
        {u"x LIKE 'a%'", plain, "LIKE(x, 'a%')"},
        {u"x NOT LIKE 'a!%' ESCAPE '!'", plain, "NOTLIKE(x, 'a!%', '!')"},
        {u"x IN (1, 2 + 3)", plain, "IN(x, 1, ADD(2, 3))"},
        {u"x NOT IN ('a')", plain, "NOTIN(x, 'a')"},
        {u"x IN ()", plain, "IN(x)"},
        {u"x IS NULL", plain, "ISNULL(x, NULL)"},
        {u"x IS NOT NULL OR y", plain, "OR(ISNOTNULL(x, NULL), y)"},
        {u"x CONTAINS 'a b'", contains, "CONTAINS(x, 'a b')"},
        {u"x CONTAINS ANY 'a b'", contains, "CONTAINSANY(x, 'a b')"},
        {u"x DOES NOT CONTAIN 'a'", contains, "NOTCONTAINS(x, 'a')"},
        {u"x DOES NOT CONTAIN ANY y", contains, "NOTCONTAINSANY(x, y)"},
        {u"x NOT NULL", {poCheckForNotNull}, "error: Expected end of expression but instead found NOT"},
        {u"x NOT IN (1)", {poCheckForNotNull}, "NOTIN(x, 1)"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Shape(ParseExpression(c.Text, c.Options)), c.Shape) << Narrow(c.Text);
    TParsed isNull = ParseExpression(u"x IS NULL");
    EXPECT_EQ(isNull.Tree->DataType(), HLV_TYPE_BOOLEAN);
    // The test keeps a NULL constant as its second argument. That constant has data type 0, so it
    // has no type although the test itself is Boolean.
    EXPECT_EQ(isNull.Tree->Argument(1)->DataType(), 0);
    EXPECT_TRUE(isNull.Tree->Argument(1)->NullConstant());

    // With poCheckForNotNull the predicate level stops before NOT NULL and leaves it to the caller.
    THLVCompiledExpr expr;
    expr.SetExpression(u"x NOT NULL");
    THLVExprParser parser;
    parser.Initialize(&expr);
    // This entry point does not ask for the end of the text. It returns x and leaves NOT as the
    // current token, so that a caller can read NOT NULL as a clause of its own; the same text in
    // the table above fails because there the whole text must be used up.
    THLVTokenTree x = parser.ParseExpression({poCheckForNotNull});
    EXPECT_EQ(Shape(x.get()), "x");
    EXPECT_TRUE(parser.IsKeyword(u"NOT"));
}

// Two meanings of a parenthesis are tested together: a list that becomes a row value, and a
// subtraction that the interval words after it turn into an interval.
TEST(HLVExprParser, RowValuesAndIntervalSubtraction)
{
    const THLVParseOptions rows{poAllowRowValues};
    struct TCase {
        const char16_t* Text;
        THLVParseOptions Options;
        const char* Shape;
    };
    // A row may itself contain a row as its first element, but "(a, (b, c))" is refused.
    // poForceRowValues makes even "(1)" a row of one, and needs poAllowRowValues beside it or the
    // closing parenthesis is refused. Interval words are taken after a parenthesized subtraction;
    // after "(d1 + d2)" the DAY is left over and is an error.
    const TCase cases[] = {
        {u"(a, b) = (1, 2)", rows, "EQ(ROWVALUE(a, b), ROWVALUE(1, 2))"},
        {u"(a, b) IN ((1, 2), (3, 4))", rows, "IN(ROWVALUE(a, b), ROWVALUE(1, 2), ROWVALUE(3, 4))"},
        {u"((a, b))", rows, "ROWVALUE(a, b)"},
        {u"((a, b), c)", rows, "ROWVALUE(ROWVALUE(a, b), c)"},
        {u"(a, (b, c))", rows, "error: Invalid expression , found, row values not allowed"},
        {u"(1)", {poAllowRowValues, poForceRowValues}, "ROWVALUE(1)"},
        {u"(1)", {poForceRowValues}, "error: Invalid expression ) found, row values not allowed"},
        {u"(d1 - d2) DAY TO HOUR", {}, "SUBINTERVAL(d1, d2)"},
        {u"(d1 - d2)", {}, "SUB(d1, d2)"},
        {u"(d1 + d2) DAY", {}, "error: Expected end of expression but instead found DAY"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Shape(ParseExpression(c.Text, c.Options)), c.Shape) << Narrow(c.Text);
    TParsed row = ParseExpression(u"(a, b)", rows);
    // A row as a whole has no data type, hence 0.
    EXPECT_EQ(row.Tree->DataType(), 0);
    EXPECT_EQ(row.Tree->Col, 2); // the first element's position
    // The parentheses that form the row do not set the flag on its elements, unlike those around a
    // single expression.
    EXPECT_FALSE(row.Tree->Argument(0)->Parentheses);
    TParsed interval = ParseExpression(u"(d1 - d2) DAY TO HOUR");
    // The words after the parenthesis choose the result type: DAY TO HOUR makes it a day-time
    // interval, YEAR TO MONTH a year-month one. The exact range is kept in the subtype.
    EXPECT_EQ(interval.Tree->DataType(), HLV_TYPE_DAY_TIME);
    EXPECT_EQ(interval.Tree->SubType(), HLV_INTERVAL_DAY_TO_HOUR);
    TParsed yearMonth = ParseExpression(u"(d1 - d2) YEAR TO MONTH");
    EXPECT_EQ(yearMonth.Tree->DataType(), HLV_TYPE_YEAR_MONTH);
}

// CASE becomes two parallel lists, conditions and results, matched by index. CAST keeps a fixed
// number of argument places so that a format is found by its place.
TEST(HLVExprParser, CaseAndCast)
{
    struct TCase {
        const char16_t* Text;
        const char* Shape;
    };
    // "CASE WHEN a THEN 1 WHEN b THEN 2 ELSE 3 END" gives the conditions a, b, TRUE and the
    // results 1, 2, 3; the added TRUE stands for ELSE, and without an ELSE its result is NULL. The
    // places of CAST are the operand, the data type, the date format, the time format with its AM
    // and PM literals below it, the decimal character and the pair of Boolean literals, with "_"
    // for what is not given. CHAR without a length gets 1, while VARCHAR leaves it open.
    const TCase cases[] = {
        {u"CASE x WHEN 1 THEN 'a' END", "ICASE(CASEOPTION(EQ(x, 1), TRUE), CASERESULT('a', NULL))"},
        {u"CASE WHEN a THEN 1 WHEN b THEN 2 ELSE 3 END", "ICASE(CASEOPTION(a, b, TRUE), CASERESULT(1, 2, 3))"},
        {u"CASE x + 1 WHEN 1 THEN 2 WHEN 3 THEN 4 ELSE 5 END",
         "ICASE(CASEOPTION(EQ(ADD(x, 1), 1), EQ(ADD(x, 1), 3), TRUE), CASERESULT(2, 4, 5))"},
        {u"CASE x END", "error: Expected WHEN but instead found END"},
        {u"CASE WHEN a THEN 1", "error: Missing END"},
        {u"CAST(x AS VARCHAR)", "CAST(x, DATATYPE(_, _), _, _, _, _)"},
        {u"CAST(x, CHAR)", "CAST(x, DATATYPE(1, _), _, _, _, _)"},
        {u"CAST(x AS DECIMAL)", "CAST(x, DATATYPE(_, _), _, _, _, _)"},
        {u"CAST(x AS VARCHAR(10) COLLATE ENU_CI)", "CAST(x, DATATYPE(10, COLLATIONREF:ENU_CI), _, _, _, _)"},
        {u"CAST(d AS VARCHAR(20) DATE FORMAT 'dd/mm/yyyy' TIME FORMAT 'hh:mm ampm' AM LITERAL 'a' PM LITERAL 'p' "
         u"DECIMAL CHAR ',' BOOLEAN TRUE LITERAL 'Y' FALSE LITERAL 'N')",
         "CAST(d, DATATYPE(20, _), 'dd/mm/yyyy', 'hh:mm ampm'('a', 'p'), ',', CLAUSE('Y', 'N'))"},
        {u"CAST(t AS TIME TIME FORMAT 'hh')", "CAST(t, DATATYPE, _, 'hh'(_, _), _, _)"},
        {u"CAST(x AS BOOLEAN BOOLEAN FALSE LITERAL 'N')", "error: Expected TRUE but instead found FALSE"},
        {u"CAST(x AS FOO)", "error: Expected data type but instead found FOO"},
        {u"CAST(x TO INTEGER)", "error: Expected AS or , but instead found TO"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Shape(ParseExpression(c.Text)), c.Shape) << Narrow(c.Text);

    // The operand of a simple CASE is copied into each comparison; the conditions keep their source text.
    TParsed simple = ParseExpression(u"CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' END");
    const THLVExprToken* options = simple.Tree->Argument(0);
    // Compares addresses, not contents: the two comparisons must not share one node for x, or the
    // tree would hold the same node twice.
    EXPECT_NE(options->Argument(0)->LeftToken(), options->Argument(1)->LeftToken());
    // The kept text is what was written between WHEN and THEN, with the blank before THEN. It is
    // "2 " and not the comparison with x that the parser built from it.
    EXPECT_EQ(Narrow(options->Argument(1)->TokenConstant), "2 ");
    // The operator tells the condition added for ELSE from a TRUE that the text itself contains.
    EXPECT_EQ(options->Argument(2)->TokenOperator, toDEFAULT);
    EXPECT_EQ(options->Argument(2)->DataType(), HLV_TYPE_BOOLEAN);
    TParsed searched = ParseExpression(u"CASE WHEN a > 1 THEN 'a' WHEN TRUE THEN 'b' END");
    EXPECT_EQ(Narrow(searched.Tree->Argument(0)->Argument(0)->TokenConstant), "a > 1 ");
    // A condition that is a constant keeps its own value in this field and not the captured text,
    // so there is no trailing blank as in the line above.
    EXPECT_EQ(Narrow(searched.Tree->Argument(0)->Argument(1)->TokenConstant), "TRUE");
}

// Every one of the 92 built-in function names, with its argument syntax and preset type.
TEST(HLVExprParser, BuiltInFunctions)
{
    // DataType is the type that the parser presets on the function's token. It is 0 where none is
    // preset, as for COALESCE or IF, whose result depends on the arguments.
    struct TCase {
        const char16_t* Text;
        const char* Shape;
        int32_t DataType;
    };
    // Several spellings share one operator: CHAR_LENGTH and CHARACTER_LENGTH give LENGTH, and
    // LTRIM becomes TRIMLEADING with a blank added as its first argument. The number after #
    // combines the modifiers of an aggregate: 1 for DISTINCT, 2 for ORDERED and 3 for both. The
    // three BIT functions come out as user-defined references without a preset type.
    const TCase cases[] = {
        {u"ABORTED", "ABORTED", 4},
        {u"ABS(-x)", "ABS(NEGATE(x))", 0},
        {u"ACOS(x)", "ACOS(x)", 8},
        {u"ALLTRIM(s)", "TRIMBOTH(' ', s)", 1},
        {u"ASIN(x)", "ASIN(x)", 8},
        {u"ATAN(x)", "ATAN(x)", 8},
        {u"ATAN2(y, x)", "ATAN2(y, x)", 8},
        {u"AVG(DISTINCT x)", "AVG#1(x)", 0},
        {u"BITCLEAR(a, 1)", "UDF:BITCLEAR(a, 1)", 0},
        {u"BITSET(a, 1)", "UDF:BITSET(a, 1)", 0},
        {u"BITTEST(a, 1)", "UDF:BITTEST(a, 1)", 0},
        {u"BOF(c)", "BOF(CURSORREF:c)", 4},
        {u"CARDINALITY(a > 1)", "CARDINALITY(GT(a, 1))", 0},
        {u"CASE WHEN a THEN 1 END", "ICASE(CASEOPTION(a, TRUE), CASERESULT(1, NULL))", 0},
        {u"CAST(x AS INTEGER)", "CAST(x, DATATYPE, _, _, _, _)", 0},
        {u"CEIL(x)", "CEILING(x)", 7},
        {u"CEILING(x)", "CEILING(x)", 7},
        {u"CHARACTER_LENGTH(s)", "LENGTH(s)", 6},
        {u"CHAR_LENGTH(s)", "LENGTH(s)", 6},
        {u"COALESCE(a, b, 1)", "COALESCE(a, b, 1)", 0},
        {u"COLUMNCOUNT(c)", "COLCOUNT(CURSORREF:c)", 6},
        {u"COLUMNNAME(c, 1)", "COLNAME(CURSORREF:c, 1)", 1},
        {u"CONCAT(a WITH b)", "CONCAT(a, b)", 1},
        {u"COS(x)", "COS(x)", 8},
        {u"COT(x)", "COT(x)", 8},
        {u"COUNT(*)", "COUNT(*)", 0},
        {u"CURRENT_COMPUTER", "CURCOMPUTER", 1},
        {u"CURRENT_DATABASE()", "CURDATABASE", 1},
        {u"CURRENT_DATE(UTC)", "CURDATE(UTC)", 10},
        {u"CURRENT_GUID", "CURGUID", 1},
        {u"CURRENT_SESSIONID", "CURSESSIONID", 6},
        {u"CURRENT_TIME()", "CURTIME", 11},
        {u"CURRENT_TIMESTAMP", "CURTIMESTAMP", 12},
        {u"CURRENT_USER", "CURUSER", 1},
        {u"CURRENT_VERSION", "CURVERSION", 9},
        {u"DEGREES(x)", "DEGREES(x)", 8},
        {u"EOF(c)", "EOF(CURSORREF:c)", 4},
        {u"ERRORCODE()", "ERRORCODE", 6},
        {u"ERRORMSG", "ERRORMSG", 1},
        {u"EXISTS (SELECT 1)", "EXISTS(QUERY(CLAUSE, CLAUSE, ALL(SELECTCOLUMN(1)), _, _, _, _, _, _, _, _, _))", 4},
        {u"EXP(x)", "EXP(x)", 8},
        {u"EXTRACT(DAYOFWEEK FROM d)", "EXTRACTDAYOFWEEK(d)", 6},
        {u"FLOOR(x)", "FLOOR(x)", 7},
        {u"IF(a > 1 THEN 'x' ELSE 'y')", "IIF(GT(a, 1), 'x', 'y')", 0},
        {u"IFNULL(a, 0, 1)", "IFNULL(a, 0, 1)", 0},
        {u"INTRANSACTION(t)", "INTRANS(t)", 4},
        {u"LASTIDENTITY(t, c)", "LASTIDENTITY(t, c)", 6},
        {u"LCASE(s)", "LOWER(s)", 1},
        {u"LEFT(s FOR 3)", "LEFT(s, 3)", 1},
        {u"LENGTH(s)", "LENGTH(s)", 6},
        {u"LIST(DISTINCT ORDERED x USING ';')", "LIST#3(x, ';')", 0},
        {u"LN(x)", "LOG(x)", 8},
        {u"LOADINGUPDATES", "LOADINGUPDATES", 4},
        {u"LOG(x)", "LOG(x)", 8},
        {u"LOG10(x)", "LOG10(x)", 8},
        {u"LOWER(s)", "LOWER(s)", 1},
        {u"LTRIM(s)", "TRIMLEADING(' ', s)", 1},
        {u"MAX(x)", "MAX(x)", 0},
        {u"MIN(x + 1)", "MIN(ADD(x, 1))", 0},
        {u"NULLIF(a, b)", "NULLIF(a, b)", 0},
        {u"OCCURS('a' IN s)", "OCCURS('a', s)", 6},
        {u"OPERATION", "OPERATION", 1},
        {u"PI", "PI", 8},
        {u"POS('a', s)", "POS('a', s)", 6},
        {u"POSITION('a' IN s)", "POS('a', s)", 6},
        {u"POWER(x TO 2)", "POWER(x, 2)", 8},
        {u"QUOTEDSTR(s USING '\"')", "QUOTEDSTR(s, '\"')", 1},
        {u"RADIANS(x)", "RADIANS(x)", 8},
        {u"RAND(RANGE 10)", "RAND(10)", 8},
        {u"REPEAT('ab', 3)", "REPEATSTR('ab', 3)", 1},
        {u"REPLACE('a' WITH 'b' IN s)", "REPLACE('a', 'b', s)", 1},
        {u"RIGHT(s, 3)", "RIGHT(s, 3)", 1},
        {u"ROUND(x TO 2)", "ROUND(x, 2)", 0},
        {u"ROWCOUNT(c)", "ROWCOUNT(CURSORREF:c)", 6},
        {u"ROWSAFFECTED(s)", "ROWSAFFECTED(STATEMENTREF:s)", 6},
        {u"RTRIM(s)", "TRIMTRAILING(' ', s)", 1},
        {u"RUNSUM(x)", "RUNSUM(x)", 0},
        {u"SENSITIVE(c)", "SENSITIVE(CURSORREF:c)", 4},
        {u"SIGN(x)", "SIGN(x)", 6},
        {u"SIN(x)", "SIN(x)", 8},
        {u"SQRT(x)", "SQRT(x)", 8},
        {u"STDDEV(x)", "STDDEV(x)", 0},
        {u"STMTRESULT(s)", "STMTRESULT(STATEMENTREF:s)", 4},
        {u"SUBSTR(s, 2, 3)", "SUBSTRING(s, 2, 3)", 1},
        {u"SUBSTRING(s FROM 2)", "SUBSTRING(s, 2)", 1},
        {u"SUM(DISTINCT x)", "SUM#1(x)", 0},
        {u"TAN(x)", "TAN(x)", 8},
        {u"TRIM(LEADING 'x' FROM s)", "TRIMLEADING('x', s)", 1},
        {u"TRUNC(x)", "TRUNCATE(x)", 0},
        {u"TRUNCATE(x, 1)", "TRUNCATE(x, 1)", 0},
        {u"UCASE(s)", "UPPER(s)", 1},
        {u"UPPER(s)", "UPPER(s)", 1},
    };
    // Stops the build when a row is added or lost without the count being changed, so the table
    // and the number stated above stay in step.
    static_assert(std::size(cases) == 92);
    // ERRORCODE, ERRORMSG and similar names are refused without this extra option, and their rows
    // would then give an error instead of a shape.
    const THLVParseOptions options = ExpressionOptions() + poAllowExceptionHandling;
    for (const TCase& c : cases) {
        TParsed parsed = ParseExpression(c.Text, options);
        EXPECT_EQ(Shape(parsed), c.Shape) << Narrow(c.Text);
        // A failed parse has already been reported by the shape comparison; the guard keeps the
        // checks below from reading a tree that is not there.
        if (!parsed.Failed) {
            EXPECT_EQ(parsed.Tree->TokenType, ttFUNCREF) << Narrow(c.Text);
            EXPECT_EQ(parsed.Tree->DataType(), c.DataType) << Narrow(c.Text);
        }
    }
    // Subtype and scale have no column in the table, so the two functions that preset them are
    // checked on their own.
    EXPECT_EQ(ParseExpression(u"CURRENT_GUID").Tree->SubType(), HLV_SUBTYPE_GUID);
    EXPECT_EQ(ParseExpression(u"CURRENT_VERSION").Tree->Scale(), 2);
}

// Covers the choices within the argument syntax: a keyword or a comma as separator, optional
// parentheses and arguments, and the errors when a form is not offered.
TEST(HLVExprParser, FunctionForms)
{
    struct TCase {
        const char16_t* Text;
        THLVParseOptions Options;
        const char* Shape;
    };
    const THLVParseOptions aggregates{poAllowAggregates};
    // LEFT takes FOR or a comma, but NULLIF, LASTIDENTITY and COLUMNNAME take a comma alone. RAND
    // and PI may stand with or without empty parentheses. MAX has no DISTINCT form, so in
    // "MAX(DISTINCT x)" the word is read as a column name and the x after it is the error. The
    // star of COUNT(*) is not open to SUM, even with poAllowAllColumns.
    const TCase cases[] = {
        {u"LIST(x)", aggregates, "LIST(x)"},
        {u"LIST(ORDERED x, ',')", aggregates, "LIST#2(x, ',')"},
        {u"LIST(DISTINCT x)", aggregates, "LIST#1(x)"},
        {u"COUNT(DISTINCT x)", aggregates, "COUNT#1(x)"},
        {u"COUNT(x)", aggregates, "COUNT(x)"},
        {u"SUM(*)", aggregates + poAllowAllColumns,
         "error: Invalid expression * found, columns wildcard (*) not allowed"},
        {u"MAX(DISTINCT x)", aggregates, "error: Expected ) but instead found x"},
        {u"COUNT(*)", {}, "error: Invalid expression COUNT found, aggregate functions not allowed"},
        {u"SUBSTRING(s, 2 FOR 3)", {}, "SUBSTRING(s, 2, 3)"},
        {u"LEFT(s 3)", {}, "error: Expected FOR or , but instead found 3"},
        {u"TRIM(s)", {}, "error: Expected LEADING, TRAILING, BOTH but instead found s"},
        {u"TRIM(BOTH ' ', s)", {}, "TRIMBOTH(' ', s)"},
        {u"TRIM(TRAILING '.' FROM s || t)", {}, "TRIMTRAILING('.', ADD(s, t))"},
        {u"EXTRACT(QUARTER FROM d)", {},
         "error: Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, MSECOND but instead found "
         "QUARTER"},
        {u"EXTRACT(MSECOND, t)", {}, "EXTRACTMSECOND(t)"},
        {u"EXTRACT(YEAR FROM d) + EXTRACT(WEEK FROM d)", {}, "ADD(EXTRACTYEAR(d), EXTRACTWEEK(d))"},
        {u"RAND", {}, "RAND"},
        {u"RAND()", {}, "RAND"},
        {u"RAND(5)", {}, "RAND(5)"},
        {u"PI()", {}, "PI"},
        {u"PI(1)", {}, "error: Expected ) but instead found 1"},
        {u"CURRENT_DATE", {}, "CURDATE"},
        {u"CURRENT_TIMESTAMP(LOCAL)", {}, "error: Expected ) but instead found LOCAL"},
        {u"INTRANSACTION", {}, "INTRANS"},
        {u"ROUND(x)", {}, "ROUND(x)"},
        {u"IF(a, *, 1)", {poAllowAllColumns}, "IIF(a, *, 1)"}, // IF passes its options on unchanged
        {u"IFNULL(a, *, 1)", {poAllowAllColumns}, "error: Invalid expression * found, columns wildcard (*) not allowed"},
        {u"IFNULL(a THEN 1 ELSE 2)", {}, "IFNULL(a, 1, 2)"},
        {u"IF(a THEN 1, 2)", {}, "IIF(a, 1, 2)"},
        {u"NULLIF(a THEN b)", {}, "error: Expected , but instead found THEN"},
        {u"LASTIDENTITY(t FOR c)", {}, "error: Expected , but instead found FOR"},
        {u"COLUMNNAME(c)", {}, "error: Expected , but instead found )"},
        {u"BOF('c')", {}, "error: Expected cursor name but instead found 'c'"},
        {u"ROWSAFFECTED(1)", {}, "error: Expected statement name but instead found 1"},
        {u"EXISTS x", {}, "EXISTS(x)"},
        {u"UPPER s", {}, "error: Expected ( but instead found s"},
        {u"LEFT", {}, "error: Missing ("},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Shape(ParseExpression(c.Text, c.Options)), c.Shape) << Narrow(c.Text);
}

TEST(HLVExprParser, DataTypes)
{
    // A type is tested inside a CAST, so an expected error names the closing parenthesis of the
    // CAST when the type ends too early.
    struct TCase {
        const char16_t* Type;
        int32_t DataType;
        int32_t SubType;
        const char* Arguments; // the shape of the data type token
    };
    // Synonyms lead to one data type, and the subtype separates those that share it: CHAR(2) and
    // VARCHAR(5) are both type 1, but CHAR has subtype 130 and VARCHAR 0. CHAR and BYTE without a
    // length get 1, whereas the varying types leave the place empty. Text types have a further
    // place for the collation, which BYTE types lack.
    const TCase cases[] = {
        {u"BOOLEAN", 4, 0, "DATATYPE"},
        {u"bool", 4, 0, "DATATYPE"},
        {u"SMALLINT", 5, 0, "DATATYPE"},
        {u"INTEGER", 6, 0, "DATATYPE"},
        {u"INT", 6, 0, "DATATYPE"},
        {u"BIGINT", 7, 0, "DATATYPE"},
        {u"DECIMAL", 9, 0, "DATATYPE(_, _)"},
        {u"NUMERIC(10)", 9, 0, "DATATYPE(10, _)"},
        {u"DECIMAL(19, 4)", 9, 0, "DATATYPE(19, 4)"},
        {u"FLOAT", 8, 0, "DATATYPE"},
        {u"FLOAT(15)", 8, 0, "DATATYPE(15, _)"},
        {u"DOUBLE PRECISION", 8, 0, "DATATYPE"},
        {u"CHARACTER VARYING(30)", 1, 0, "DATATYPE(30, _)"},
        {u"CHAR VARYING", 1, 0, "DATATYPE(_, _)"},
        {u"VARCHAR(5) COLLATE ANSI", 1, 0, "DATATYPE(5, COLLATIONREF:ANSI)"},
        {u"CHARACTER", 1, 130, "DATATYPE(1, _)"},
        {u"CHAR(2)", 1, 130, "DATATYPE(2, _)"},
        {u"CHARACTER LARGE OBJECT", 3, 150, "DATATYPE(_, _)"},
        {u"CLOB COLLATE DEU", 3, 150, "DATATYPE(_, COLLATIONREF:DEU)"},
        {u"GUID", 1, 140, "DATATYPE(_, _)"},
        {u"BYTE VARYING(16)", 2, 0, "DATATYPE(16)"},
        {u"VARBYTE", 2, 0, "DATATYPE(_)"},
        {u"BYTE", 2, 130, "DATATYPE(1)"},
        {u"BINARY LARGE OBJECT", 3, 0, "DATATYPE"},
        {u"BLOB", 3, 0, "DATATYPE"},
        {u"DATE", 10, 0, "DATATYPE"},
        {u"TIME", 11, 0, "DATATYPE"},
        {u"TIMESTAMP", 12, 0, "DATATYPE"},
        {u"INTERVAL DAY TO MSECOND", 14, 248, "DATATYPE"},
        {u"INTERVAL YEAR", 13, 4, "DATATYPE"},
        {u"DOUBLE", 0, 0, "error: Expected PRECISION but instead found )"},
        {u"BINARY", 0, 0, "error: Expected LARGE but instead found )"},
        {u"INTERVAL", 0, 0, "error: Expected YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND but instead found )"},
        {u"'VARCHAR'", 0, 0, "error: Expected data type but instead found 'VARCHAR'"},
    };
    for (const TCase& c : cases) {
        TParsed parsed = ParseExpression(u"CAST(x AS " + String(c.Type) + u")");
        // A type that is refused has its error in the Arguments column, and the numbers of its row
        // are not used.
        if (parsed.Failed) {
            EXPECT_EQ("error: " + parsed.Error, c.Arguments) << Narrow(c.Type);
            continue;
        }
        const THLVExprToken* type = parsed.Tree->Argument(1);
        EXPECT_EQ(Shape(type), c.Arguments) << Narrow(c.Type);
        EXPECT_EQ(type->DataType(), c.DataType) << Narrow(c.Type);
        EXPECT_EQ(type->SubType(), c.SubType) << Narrow(c.Type);
        // The token keeps the first word as it was written, so "bool" stays in lower case and
        // "CHARACTER VARYING(30)" keeps just "CHARACTER".
        EXPECT_EQ(type->TokenConstant, TokenValueOfFirstWord(c.Type)) << Narrow(c.Type);
    }
    // A column definition requires the length of a varying type; a data type may be optional.
    EXPECT_EQ(Shape(ParseStatement(u"CREATE TABLE t (a VARCHAR)")), "error: Expected ( but instead found )");
    THLVCompiledExpr expr;
    expr.SetExpression(u"NOTATYPE");
    THLVExprParser parser;
    parser.Initialize(&expr);
    // The caller supplies the data type token, and ParseDataType reports by its result whether it
    // found a type.
    THLVExprToken type(ttDATATYPE, toNONE);
    // The same kind of unknown word raises an error within CAST. Called with these arguments the
    // method returns false and leaves the word as the current token for the caller to try
    // otherwise.
    EXPECT_FALSE(parser.ParseDataType(&type, {}, false, true));
    EXPECT_TRUE(parser.IsKeyword(u"NOTATYPE"));
}

// ---- Nesting limit ------------------------------------------------------------------------------------------------

TEST(HLVExprParser, NestingBeyondTheLimitIsACompileError)
{
    // Builds the opening text ADepth times, the inner text once and the closing text ADepth times:
    // a depth of 2 with "(", "1" and ")" gives "((1))". With an empty closing text it builds a
    // chain, such as "a + a + a".
    const auto nested = [](int ADepth, std::u16string_view AOpen, std::u16string_view AInner,
                           std::u16string_view AClose) {
        String text;
        for (int i = 0; i < ADepth; ++i)
            text += AOpen;
        text += AInner;
        for (int i = 0; i < ADepth; ++i)
            text += AClose;
        return text;
    };
    struct TCase {
        String Text;
        TMode Mode;
    };
    // The last three rows have no deep brackets. A chain of left-grouping operators still makes a
    // tree that is one level deeper for each operator, so it must count against the limit as well.
    const TCase deep[] = {
        {nested(10000, u"(", u"1", u")"), TMode::Expression},
        {nested(10000, u"ABS(", u"1", u")"), TMode::Expression},
        {nested(10000, u"CASE WHEN ", u"1", u" THEN 1 END"), TMode::Expression},
        {nested(10000, u"x IN (SELECT a FROM t WHERE ", u"1", u")"), TMode::Expression},
        {nested(10000, u"SELECT * FROM (", u"SELECT 1", u") d"), TMode::Statement},
        {u"SELECT 1" + nested(10000, u" UNION (SELECT 1", u"", u")"), TMode::Statement},
        {u"a" + nested(10000, u" + a", u"", u""), TMode::Expression},
        {u"a" + nested(10000, u" OR a = 1", u"", u""), TMode::Expression},
        {u"CASE WHEN a THEN 1 END" + nested(10000, u" * 2", u"", u""), TMode::Expression},
    };
    for (const TCase& c : deep) {
        TParsed parsed = Parse(c.Text, c.Mode, StatementOptions() + poAllowRowValues);
        // Only the start of the text is printed, since these texts repeat their pattern 10,000
        // times.
        ASSERT_TRUE(parsed.Failed) << Narrow(c.Text.substr(0, 40));
        EXPECT_EQ(parsed.Code, HLV_ERROR_COMPILE);
        // The forms fail at different tokens, so just the word they have in common is looked for.
        EXPECT_NE(parsed.Error.find("nesting"), std::string::npos) << parsed.Error;
    }
    // Within the limit the same forms parse, and the limit is a setting.
    EXPECT_FALSE(ParseExpression(nested(200, u"(", u"1", u")")).Failed);
    // A chain of 900 operators stays within the default limit, so long conditions written without
    // brackets still parse.
    EXPECT_FALSE(ParseExpression(u"a" + nested(900, u" OR a = 1", u"", u"")).Failed);
    // The setting is not tied to one parser: it holds for the parses that follow until it is set
    // again.
    SetMaxTokenNesting(50);
    EXPECT_EQ(ParseExpression(nested(60, u"(", u"1", u")")).Error,
              "Invalid expression ( found, more than 50 nesting levels");
    // The limit of 50 also stops a chain of 60 additions that has no parentheses at all.
    EXPECT_TRUE(ParseExpression(u"a" + nested(60, u" + 1", u"", u"")).Failed);
    // Put back here so that later tests run with the default. The last check then parses the same
    // 60 parentheses that were refused above.
    SetMaxTokenNesting(HLV_DEFAULT_MAX_TOKEN_NESTING);
    EXPECT_FALSE(ParseExpression(nested(60, u"(", u"1", u")")).Failed);
}

// ---- Size limits --------------------------------------------------------------------------------------------------

// A text of more tokens or nodes than the limits, or a list of more items, is a compile error at the token that
// passed the limit; long literals, blanks and comments count as one token or none. (The default limits are far
// above these texts.)
TEST(HLVExprParser, TextsBeyondTheSizeLimitsAreCompileErrors)
{
    // Restores the three limits in its destructor. This also happens when an ASSERT below leaves
    // the test early, where plain calls at the end would be skipped.
    struct TRestore {
        ~TRestore()
        {
            SetMaxParseTokens(HLV_DEFAULT_MAX_PARSE_TOKENS);
            SetMaxParseNodes(HLV_DEFAULT_MAX_PARSE_NODES);
            SetMaxParseListItems(HLV_DEFAULT_MAX_PARSE_LIST_ITEMS);
        }
    } restore;
    // The small limits keep the texts short. They are chosen so that each row passes one limit
    // while it stays below the other two.
    SetMaxParseTokens(6000);
    SetMaxParseNodes(3000);
    SetMaxParseListItems(1000);
    // Puts ACount copies of an item between a start and an end. The start often holds the first
    // item already, so "COALESCE(0" with 999 copies of ", 1" is a list of 1,000.
    const auto repeated = [](std::u16string_view AStart, std::u16string_view AItem, int ACount,
                             std::u16string_view AEnd) {
        String text(AStart);
        for (int i = 0; i < ACount; ++i)
            text += AItem;
        return text + String(AEnd);
    };
    struct TCase {
        String Text;
        TMode Mode;
        const char* Error; // "" when the text parses
    };
    // The token named is the first one of the item that passed the limit, a 1 in these lists; for
    // rows of VALUES it is the opening parenthesis.
    const char* const items = "Invalid expression 1 found, more than 1000 items in one list";
    // A sum of three terms is 5 nodes, so 599 of them with the 0 and the function make 2,997, and
    // 600 make 3,002. In the rows with parentheses the start is 9 tokens and each copy adds 10:
    // 550 copies give 5,509 tokens and pass, 650 give 6,509 and fail, with about 1,300 nodes. The
    // literal of a million characters is one token, and the 5,000 pairs of comments add none.
    const TCase cases[] = {
        // 599 sums of three terms in a list are 2,997 nodes; one more sum passes the limit.
        {repeated(u"COALESCE(0", u", 1 + 1 + 1", 599, u")"), TMode::Expression, ""},
        {repeated(u"COALESCE(0", u", 1 + 1 + 1", 600, u")"), TMode::Expression, "more than 3000 nodes in one text"},
        // 1,000 items in a list pass, the 1,001st is refused: IN lists, row values, arguments, VALUES rows.
        {repeated(u"SELECT * FROM t WHERE a IN (0", u", 1", 999, u")"), TMode::Statement, ""},
        {repeated(u"SELECT * FROM t WHERE a IN (0", u", 1", 1000, u")"), TMode::Statement, items},
        {repeated(u"INSERT INTO t VALUES (0", u", 1", 1000, u")"), TMode::Statement, items},
        {repeated(u"COALESCE(0", u", 1", 1000, u")"), TMode::Expression, items},
        {repeated(u"INSERT INTO t VALUES (0)", u", (1)", 1000, u""), TMode::Statement,
         "Invalid expression ( found, more than 1000 items in one list"},
        // Parentheses make no node: ten tokens for two nodes reach the token limit first.
        {repeated(u"((((a))))", u" + ((((a))))", 550, u""), TMode::Expression, ""},
        {repeated(u"((((a))))", u" + ((((a))))", 650, u""), TMode::Expression, "more than 6000 tokens in one text"},
        {u"a = '" + String(1000000, u'x') + u"'", TMode::Expression, ""},
        {u"a" + String(1000000, u' ') + u"= 1" + repeated(u"", u" /* comment */ -- line\n", 5000, u""),
         TMode::Expression, ""},
    };
    for (const TCase& c : cases) {
        TParsed parsed = Parse(c.Text, c.Mode, StatementOptions());
        // An empty Error starts with its NUL, which marks a text that has to parse.
        if (*c.Error == 0) {
            EXPECT_FALSE(parsed.Failed) << parsed.Error;
            continue;
        }
        ASSERT_TRUE(parsed.Failed) << Narrow(c.Text.substr(0, 40));
        EXPECT_EQ(parsed.Code, HLV_ERROR_COMPILE);
        // Searches within the error because some rows leave out its beginning, which names the
        // token where the limit was passed.
        EXPECT_NE(parsed.Error.find(c.Error), std::string::npos) << parsed.Error;
    }
}

} // namespace hlv
