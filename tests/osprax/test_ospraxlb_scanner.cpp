// ISAM expression scanner: the token table, positions over lines and offsets, the marks, and the three error texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/osprax/ospraxexprtesthelpers.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

// Steps the expression scanner through short texts and checks what it reports for each token,
// where it says the token stands and how it words its errors. ScanAll collects the tokens of a
// text, and ScanFailure runs the same loop for texts that must fail. A parser readied with
// PrepareParser already stands on its first token, whereas after SetExpression the tests call
// NextToken first. The tests on marks rely on that order, since a mark is set at the token the
// parser currently stands on.
struct TScanned {
    // Names give 1, bracketed names 2, single-quoted text 3, double-quoted text 4, words starting
    // with # 5, whole numbers 6 and numbers with a point or exponent 7. Other characters give
    // their own byte value.
    uint8_t Code;
    // Literal is the source text with its quotes or brackets, Value the content: 'O''Brien'
    // against O'Brien.
    std::string Literal;
    std::string Value;
};

std::vector<TScanned> ScanAll(const std::string& AText)
{
    TOSPRAXExprParser parser(nullptr);
    PrepareParser(parser, AText);
    std::vector<TScanned> tokens;
    while (!parser.CheckToken(tcEnd)) {
        // The token is copied before NextToken moves on, as the parser holds one current token.
        // The end token is not recorded.
        tokens.push_back({parser.Token(), parser.TokenLiteralString(), parser.TokenAsString()});
        parser.NextToken();
    }
    return tokens;
}

TParseFailure ScanFailure(const std::string& AText)
{
    // Preparing the parser is inside the guarded call because it reads the first token, which may
    // already fail, as with "'x".
    return CatchEngineError([&] {
        TOSPRAXExprParser parser(nullptr);
        PrepareParser(parser, AText);
        while (!parser.CheckToken(tcEnd))
            parser.NextToken();
    });
}

} // namespace

TEST(OSPRAXExprScanner, TokenTable)
{
    struct TCase {
        const char* Text;
        std::vector<TScanned> Tokens;
    };
    // A sign is an operator of its own except inside an exponent: "3-2" gives three tokens,
    // "1.5e+3" one. A number that starts with a digit takes several points, as in "1.2.3", while
    // ".5.5" splits in two. In "5--3" the two dashes start a comment that runs to the end, so 5 is
    // all that is left.
    const TCase cases[] = {
        {"Name = 'O''Brien'", {{1, "Name", "Name"}, {'=', "=", "="}, {3, "'O''Brien'", "O'Brien"}}},
        {"[Order Date]", {{2, "[Order Date]", "Order Date"}}},
        {"\"a\"\"b\"", {{4, "\"a\"\"b\"", "a\"b"}}},
        {"#13 #", {{5, "#13", "#13"}, {5, "#", "#"}}},
        {"12 12.5 1e5 2E-3 1.2.3 .5 5. 1.5e+3", {{6, "12", "12"}, {7, "12.5", "12.5"}, {7, "1e5", "1e5"},
                                                  {7, "2E-3", "2E-3"}, {7, "1.2.3", "1.2.3"}, {7, ".5", ".5"},
                                                  {7, "5.", "5."}, {7, "1.5e+3", "1.5e+3"}}},
        {"3-2 7+3", {{6, "3", "3"}, {'-', "-", "-"}, {6, "2", "2"}, {6, "7", "7"}, {'+', "+", "+"}, {6, "3", "3"}}},
        {".5.5", {{7, ".5", ".5"}, {7, ".5", ".5"}}},
        {"5--3", {{6, "5", "5"}}},
        {"a/*x*/b", {{1, "a", "a"}, {1, "b", "b"}}},
        {"x --comment\r\ny", {{1, "x", "x"}, {1, "y", "y"}}},
        {"a!$@b _x \xE9t\xE9\xFFz", {{1, "a!$@b", "a!$@b"}, {1, "_x", "_x"}, {1, "\xE9t\xE9", "\xE9t\xE9"},
                                      {0xFF, "\xFF", "\xFF"}, {1, "z", "z"}}},
        {"<>?(", {{'<', "<", "<"}, {'>', ">", ">"}, {'?', "?", "?"}, {'(', "(", "("}}},
        {"[it's]", {{2, "[it's]", "it's"}}},
    };
    for (const TCase& c : cases) {
        const std::vector<TScanned> tokens = ScanAll(c.Text);
        ASSERT_EQ(tokens.size(), c.Tokens.size()) << c.Text;
        for (size_t i = 0; i < tokens.size(); ++i) {
            EXPECT_EQ(tokens[i].Code, c.Tokens[i].Code) << c.Text << " token " << i;
            EXPECT_EQ(tokens[i].Literal, c.Tokens[i].Literal) << c.Text << " token " << i;
            EXPECT_EQ(tokens[i].Value, c.Tokens[i].Value) << c.Text << " token " << i;
        }
    }
}

TEST(OSPRAXExprScanner, UnterminatedTextsRaiseTheExpectedTokenError)
{
    struct TCase {
        const char* Text;
        const char* Message;
        int32_t Line;
        int32_t Column;
    };
    // Quoted and bracketed texts end at the line break, so the message shows only the part before
    // it, whereas an open comment runs to the end of the text. The position is where the token or
    // comment starts.
    const TCase cases[] = {
        {"a = 'abc\nd'", "Expected ' but instead found 'abc in filter expression", 1, 5},
        {"\"name", "Expected \" but instead found \"name in filter expression", 1, 1},
        {"x [Order\r\nDate]", "Expected ] but instead found [Order in filter expression", 1, 3},
        {"a\n /* never closed", "Expected / but instead found /* never closed in filter expression", 2, 2},
    };
    for (const TCase& c : cases) {
        const TParseFailure failure = ScanFailure(c.Text);
        ASSERT_TRUE(failure.Failed) << c.Text;
        EXPECT_EQ(failure.Code, OSPRAX_INVALIDFILTER);
        EXPECT_EQ(failure.Message, c.Message);
        EXPECT_EQ(failure.Line, c.Line) << c.Text;
        EXPECT_EQ(failure.Column, c.Column) << c.Text;
    }
    // The engine's text around the inner message.
    EXPECT_EQ(ScanFailure("'x").Text, "OSPRAX Engine Error # 10051 Filter error for the table 'customer' - Expected ' "
                                      "but instead found 'x in filter expression at line 1, column 1");
}

TEST(OSPRAXExprScanner, PositionsCountLinesAndOffsets)
{
    TOSPRAXExprParser parser(nullptr);
    parser.SetExpression("  first\r\n\n  second\rthird /* a\nb */ fourth", 3, 10);
    parser.NextToken();
    EXPECT_EQ(parser.CurLine(), 3);
    EXPECT_EQ(parser.CurColumn(), 12);
    parser.MarkSaveToken();
    parser.NextToken();
    EXPECT_EQ(parser.TokenLiteralString(), "second");
    // CR LF counts as one line end and the bare line feed as another, which makes 5. The column
    // offset applies to the first line, so "second" is at its true column 3.
    EXPECT_EQ(parser.CurLine(), 5);
    EXPECT_EQ(parser.CurColumn(), 3);
    // The mark keeps the first line's column offset after the scanner has moved on.
    EXPECT_EQ(parser.CurSaveTokenLine(), 3);
    EXPECT_EQ(parser.CurSaveTokenColumn(), 12);
    parser.NextToken();
    // A lone carriage return ends a line as well.
    EXPECT_EQ(parser.CurLine(), 6);
    EXPECT_EQ(parser.CurColumn(), 1);
    parser.NextToken();
    EXPECT_EQ(parser.TokenLiteralString(), "fourth");
    EXPECT_EQ(parser.CurLine(), 7);
    EXPECT_EQ(parser.CurColumn(), 6);

    parser.SetExpression("x", 3, 10);
    parser.NextToken();
    EXPECT_EQ(parser.CurLine(), 3);
    EXPECT_EQ(parser.CurColumn(), 10);
}

TEST(OSPRAXExprScanner, MarksAndQueries)
{
    TOSPRAXExprParser parser(nullptr);
    parser.SetExpression("SELECT a,\r\n b FROM t WHERE 'X' = [y]", 1, 1);
    parser.NextToken();
    parser.MarkStatement();
    parser.NextToken();
    parser.MarkExpression();
    parser.MarkSaveToken();
    while (!parser.CheckTokenSymbol("from"))
        parser.NextToken();
    // The statement text ends before the current token, FROM, and leaves out the blank in front of
    // it.
    EXPECT_EQ(parser.StatementAsString(), "SELECT a,\r\n b");
    // Here the line break is dropped, so the expression reads as one line; the statement text
    // above keeps it.
    EXPECT_EQ(parser.ExpressionAsString(), "a, b");
    // Unlike the two texts above, this one includes the current token.
    EXPECT_EQ(parser.SaveTokenLiteralString(), "a,\r\n b FROM");
    EXPECT_TRUE(parser.TokenIsSymbol());
    parser.NextToken();
    parser.NextToken();
    EXPECT_TRUE(parser.CheckTokenSymbol("WHERE"));
    EXPECT_FALSE(parser.CheckTokenString("WHERE"));
    parser.NextToken();
    EXPECT_TRUE(parser.TokenIsString());
    EXPECT_TRUE(parser.CheckTokenString("x"));
    EXPECT_FALSE(parser.CheckTokenSymbol("x"));
    // A matching SkipToken moves on to "=". The failed one after it leaves the parser there, or
    // the next call would raise an error.
    EXPECT_TRUE(parser.SkipToken(3));
    EXPECT_FALSE(parser.SkipToken('('));
    parser.ErrorIfNotSkipToken('=');
    // Bracketed names are symbols but never keywords.
    EXPECT_TRUE(parser.TokenIsSymbol());
    EXPECT_FALSE(parser.CheckTokenSymbol("y"));
    parser.MarkSaveToken();
    // The caller owns the new token, hence the unique_ptr. Its literal keeps the brackets, and its
    // position is that of [y] on the second line.
    std::unique_ptr<TOSPRAXExprToken> token(parser.GetNewExpToken());
    EXPECT_EQ(token->TokenLiteral, "[y]");
    EXPECT_EQ(token->Line, 2);
    EXPECT_EQ(token->Column, 23);
    EXPECT_EQ(token->OptimizeNumber, -1);
    EXPECT_EQ(parser.Expression(), "SELECT a,\r\n b FROM t WHERE 'X' = [y]");
}

TEST(OSPRAXExprScanner, ErrorReports)
{
    const auto failure = [](const std::string& AText, int ASkip, auto AReport) {
        return CatchEngineError([&] {
            TOSPRAXExprParser parser(nullptr);
            PrepareParser(parser, AText, true);
            for (int i = 0; i < ASkip; ++i) {
                // The mark goes on the first token before the parser moves, so reports on the
                // saved token start at the beginning of the text.
                if (i == 0)
                    parser.MarkSaveToken();
                parser.NextToken();
            }
            AReport(parser);
        });
    };
    const auto expectedParen = [](TOSPRAXExprParser& AParser) { AParser.ErrorIfNotToken(')'); };
    // The flag picks what is quoted: false takes the current token, true the stretch from the
    // saved token up to the current one.
    const auto expectedExpr = [](TOSPRAXExprParser& AParser) { AParser.ExpectedExpressionError("NULL", false); };
    const auto expectedSaved = [](TOSPRAXExprParser& AParser) { AParser.ExpectedExpressionError("NULL", true); };
    const auto invalidSaved = [](TOSPRAXExprParser& AParser) { AParser.InvalidExpressionError(true); };
    const auto andSymbol = [](TOSPRAXExprParser& AParser) { AParser.ErrorIfNotSymbol("AND"); };

    TParseFailure f = failure("(a WHERE", 2, expectedParen);
    EXPECT_EQ(f.Message, "Expected ) but instead found WHERE in SQL statement");
    EXPECT_EQ(f.Text, "OSPRAX Engine Error # 11949 SQL parsing error - Expected ) but instead found WHERE in SQL "
                      "statement at line 1, column 4");
    // At the end of the text there is no token to quote, so the message changes to Missing. The
    // column is one past the four characters, trailing blanks included.
    f = failure("(a  ", 2, expectedParen);
    EXPECT_EQ(f.Message, "Missing ) in SQL statement");
    EXPECT_EQ(f.Column, 5);
    f = failure("a IS 5", 2, expectedExpr);
    EXPECT_EQ(f.Message, "Expected NULL but instead found 5 in SQL statement");
    f = failure("a IS", 2, expectedExpr);
    EXPECT_EQ(f.Message, "Missing NULL in SQL statement");
    // The quoted stretch keeps its line break and blanks and stops at the current token y, so z is
    // left out. Line and column are those of the saved token x.
    f = failure("x\n  y z", 1, expectedSaved);
    EXPECT_EQ(f.Message, "Expected NULL but instead found x\n  y in SQL statement");
    EXPECT_EQ(f.Line, 1);
    EXPECT_EQ(f.Column, 1);
    f = failure("* + 1", 1, invalidSaved);
    EXPECT_EQ(f.Message, "Invalid expression * + found in SQL statement");
    f = failure("a b", 1, andSymbol);
    EXPECT_EQ(f.Message, "Expected AND but instead found b in SQL statement");
    EXPECT_EQ(f.Column, 3);
}
