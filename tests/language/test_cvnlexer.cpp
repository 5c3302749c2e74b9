// The Object Pascal lexer: one table of lines with their start state and the tokens and end state they give, and
// the classification of every keyword-table entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/cvnkeywords.h"
#include "foundation/cvnstring.h"
#include "language/source/cvnlexer.h"

namespace {

// A copy of what the parser reports for one token. Columns start at 1 and lengths count UTF-16
// units. The defaulted comparison lets whole vectors of tokens be compared at once.
struct TToken {
    TCVNSourceTokenType Type;
    TCVNSourceSymbolType Symbol;
    int32_t Column;
    int32_t Length;
    bool Terminated;
    bool operator==(const TToken&) const = default;
};

// Googletest finds this operator through the type's namespace and uses it to print tokens when a
// comparison fails.
std::ostream& operator<<(std::ostream& AStream, const TToken& AToken)
{
    return AStream << "{type " << int(AToken.Type) << ", symbol " << int(AToken.Symbol) << ", column "
                   << AToken.Column << ", length " << AToken.Length << ", terminated " << AToken.Terminated << "}";
}

// Runs the parser over one line: BeginLine with the carried state, then NextToken and EndToken in
// pairs until no token is left. The token's values are read before EndToken, and the state for the
// next line is taken after the loop.
std::vector<TToken> Scan(TCVNSourceParser& AParser, std::u16string_view AText, TCVNSourceTokenType AStart,
                         TCVNSourceTokenType& AEnd)
{
    std::vector<TToken> tokens;
    AParser.BeginLine(AText, AStart);
    while (AParser.NextToken()) {
        tokens.push_back({AParser.TokenType(), AParser.TokenSymbolType(), AParser.TokenColumn(), AParser.TokenLength(),
                          AParser.TokenTerminated()});
        AParser.EndToken();
    }
    AEnd = AParser.EndTokenType();
    return tokens;
}

// Start is the state left by the line before, and End the state passed to the next. Text is a
// String and not a pointer, so that a row can hold code 0 with an explicit length.
struct TCase {
    const char* Name;
    String Text;
    TCVNSourceTokenType Start;
    std::vector<TToken> Tokens;
    TCVNSourceTokenType End;
};

// Shorthands for the two commonest tokens. A control character token is one unit long, so ":="
// needs two of them.
TToken Ctl(int32_t AColumn) { return {ttControlChar, stNone, AColumn, 1, true}; }
TToken Ident(int32_t AColumn, int32_t ALength) { return {ttSymbol, stIdentifier, AColumn, ALength, true}; }

} // namespace

TEST(CVNLexer, TableOfLines)
{
    // Only an open brace comment is carried to the next line; an open directive or string ends in
    // ttNone. For "b } c" started in a comment, the comment covers columns 1 to 3 and the
    // identifier is at 5. Numbers are read greedily: "1..10" is one float, and after an exponent a
    // later sign is still taken, so "1e+5-3" is one token of six units while "1-2" is three
    // tokens. Code 0 ends the line wherever it occurs.
    const TCase cases[] = {
        {"brace comment opens", u"{ a", ttNone, {{ttComment, stNone, 1, 3, false}}, ttComment},
        {"brace comment closes", u"b } c", ttComment, {{ttComment, stNone, 1, 3, true}, Ident(5, 1)}, ttNone},
        {"empty line in comment", u"", ttComment, {}, ttComment},
        {"empty line", u"", ttNone, {}, ttNone},
        {"blank line in comment", u"   ", ttComment, {{ttComment, stNone, 1, 3, false}}, ttComment},
        {"braces do not nest", u"{ {$X} }", ttNone, {{ttComment, stNone, 1, 6, true}, Ctl(8)}, ttNone},
        {"unterminated directive is not carried", u"{$DEFINE A", ttNone, {{ttDirective, stNone, 1, 10, false}},
         ttNone},
        {"directive", u"{$IFDEF X} y", ttNone, {{ttDirective, stNone, 1, 10, true}, Ident(12, 1)}, ttNone},
        {"doubled quote", u"'it''s'", ttNone, {{ttString, stNone, 1, 7, true}}, ttNone},
        {"unterminated string", u"'abc", ttNone, {{ttString, stNone, 1, 4, false}}, ttNone},
        {"assignment", u"x:=1.5e-3;", ttNone,
         {Ident(1, 1), Ctl(2), Ctl(3), {ttFloat, stNone, 4, 6, true}, Ctl(10)}, ttNone},
        {"range is one float", u"1..10", ttNone, {{ttFloat, stNone, 1, 5, true}}, ttNone},
        {"dotted number", u"1.2.3", ttNone, {{ttFloat, stNone, 1, 5, true}}, ttNone},
        {"exponent flag stays", u"1e+5-3", ttNone, {{ttFloat, stNone, 1, 6, true}}, ttNone},
        {"minus between integers", u"1-2", ttNone,
         {{ttInteger, stNone, 1, 1, true}, Ctl(2), {ttInteger, stNone, 3, 1, true}}, ttNone},
        {"leading dot", u".5", ttNone, {{ttFloat, stNone, 1, 2, true}}, ttNone},
        {"dot before a letter", u".a", ttNone, {Ctl(1), Ident(2, 1)}, ttNone},
        {"hexadecimal takes every letter", u"$FFzz", ttNone, {{ttInteger, stNone, 1, 5, true}}, ttNone},
        {"character codes", u"#13#10", ttNone, {{ttChar, stNone, 1, 3, true}, {ttChar, stNone, 4, 3, true}}, ttNone},
        {"hash before hexadecimal", u"#$0D", ttNone,
         {{ttChar, stNone, 1, 1, true}, {ttInteger, stNone, 2, 3, true}}, ttNone},
        {"tab separates", u"a\tb", ttNone, {Ident(1, 1), Ident(3, 1)}, ttNone},
        {"control characters separate", u"a\x01\x1F" u"b", ttNone, {Ident(1, 1), Ident(4, 1)}, ttNone},
        {"character above 255", u"a\u4E2Db", ttNone, {Ident(1, 1), Ctl(2), Ident(3, 1)}, ttNone},
        {"surrogate pair is two units", u"a\U0001F600", ttNone, {Ident(1, 1), Ctl(2), Ctl(3)}, ttNone},
        {"character above 127", u"\u00E9t\u00E9", ttNone, {Ctl(1), Ident(2, 1), Ctl(3)}, ttNone},
        {"code 0 ends the line", String(u"ab\0cd", 5), ttNone, {Ident(1, 2)}, ttNone},
        {"code 0 ends a string", String(u"'ab\0c'", 6), ttNone, {{ttString, stNone, 1, 3, false}}, ttNone},
        {"code 0 leaves a comment open", String(u"{ a\0}", 5), ttNone, {{ttComment, stNone, 1, 3, false}}, ttComment},
        {"line comment", u"a // b", ttNone, {Ident(1, 1), {ttCommentLine, stNone, 3, 4, true}}, ttNone},
        {"line comment inside open comment", u"// }x", ttComment,
         {{ttComment, stNone, 1, 4, true}, Ident(5, 1)}, ttNone},
        {"paren star is no comment", u"(*", ttNone, {Ctl(1), Ctl(2)}, ttNone},
        {"single slash", u"a/b", ttNone, {Ident(1, 1), Ctl(2), Ident(3, 1)}, ttNone},
        {"identifier with digits", u"_a1 2b", ttNone,
         {Ident(1, 3), {ttInteger, stNone, 5, 1, true}, Ident(6, 1)}, ttNone},
        {"keyword classes", u"BEGIN NIL string Writeln", ttNone,
         {{ttSymbol, stKeyword, 1, 5, true},
          {ttSymbol, stConstant, 7, 3, true},
          {ttSymbol, stDataType, 11, 6, true},
          Ident(18, 7)},
         ttNone},
    };
    // One parser serves all rows, so BeginLine must replace whatever state the row before left,
    // such as an open comment.
    TCVNObjectPascalParser parser;
    for (const TCase& c : cases) {
        TCVNSourceTokenType end = ttNone;
        EXPECT_EQ(Scan(parser, c.Text, c.Start, end), c.Tokens) << c.Name;
        EXPECT_EQ(end, c.End) << c.Name;
    }
}

TEST(CVNLexer, TokenTextAndStateAcrossLines)
{
    TCVNObjectPascalParser parser;
    // Starts as ttNone for the first line and is then handed from each line to the next, as a
    // caller scanning a whole source would do.
    TCVNSourceTokenType end = ttNone;
    // Lines scanned in sequence, each starting in the state the one before ended in.
    const String lines[] = {u"a := { open", u"", u"still } b; { x } c", u"{$I file.inc"};
    std::vector<String> texts;
    for (const String& line : lines) {
        parser.BeginLine(line, end);
        while (parser.NextToken()) {
            texts.emplace_back(parser.TokenText());
            parser.EndToken();
        }
        end = parser.EndTokenType();
        // The bar marks the end of a line. The empty second line gives no token, so it shows up as
        // two bars in a row.
        texts.push_back(u"|");
    }
    const std::vector<String> expected = {u"a", u":", u"=", u"{ open", u"|", u"|", u"still }", u"b", u";",
                                          u"{ x }", u"c", u"|", u"{$I file.inc", u"|"};
    EXPECT_EQ(texts, expected);
    // The last line leaves a directive unterminated, and the state is still ttNone.
    EXPECT_EQ(end, ttNone);
}

TEST(CVNLexer, EveryKeywordTableEntryInMixedCase)
{
    TCVNObjectPascalParser parser;
    // Each table is paired with the symbol type that its words must get.
    const std::pair<TCVNKeywordList, TCVNSourceSymbolType> tables[] = {
        {ConstantNames, stConstant}, {TypeNames, stDataType}, {ReservedWords, stKeyword}};
    int checked = 0;
    for (const auto& [table, symbol] : tables) {
        for (std::u16string_view entry : table) {
            // Three spellings: as listed, upper case, and alternating case.
            String alternating(entry);
            // Even positions become upper case and odd ones lower case, so "begin" turns into
            // "BeGiN".
            for (size_t i = 0; i < alternating.size(); ++i)
                alternating[i] = i % 2 == 0 ? UpperCaseChar(alternating[i]) : LowerCaseChar(alternating[i]);
            for (const String& word : {String(entry), UpperCase(entry), alternating}) {
                TCVNSourceTokenType end;
                const std::vector<TToken> tokens = Scan(parser, word, ttNone, end);
                // A fatal check, because the next line reads the first token and an empty vector
                // would have none.
                ASSERT_EQ(tokens.size(), 1u) << StringToUTF8(word);
                EXPECT_EQ(tokens[0].Symbol, symbol) << StringToUTF8(word);
                ++checked;
            }
        }
    }
    // The sizes are 3 constants, 7 types and 74 reserved words, so 3 * 84 = 252 checks. Adding or
    // removing an entry changes this count, and an empty table cannot pass unnoticed.
    EXPECT_EQ(checked, 3 * (3 + 7 + 74));
    // Words that only resemble entries.
    for (const String& word : {String(u"beginx"), String(u"nill"), String(u"Str"), String(u"b\u00E9gin")}) {
        TCVNSourceTokenType end;
        const std::vector<TToken> tokens = Scan(parser, word, ttNone, end);
        ASSERT_FALSE(tokens.empty());
        EXPECT_EQ(tokens[0].Symbol, stIdentifier) << StringToUTF8(word);
    }
}
