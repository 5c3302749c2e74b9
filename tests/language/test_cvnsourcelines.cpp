// Source lines: loading and building text with every kind of line end, token reuse and incremental re-tokenizing,
// token helpers, and the token and word iterators.
#include <gtest/gtest.h>

#include "foundation/cvnexception.h"
#include "language/source/cvnsourcelines.h"
#include "language/source/cvnsourcepos.h"
#include "tests/language/languagetest.h"

using langtest::LineTexts;
using langtest::TokenDump;
using langtest::TTestSource;

namespace {

// Gives one flag per line, in line order, so a single comparison checks which lines are followed
// by a break. It sits beside LineTexts, which compares the texts.
std::vector<bool> EndNewLines(const TCVNSource& ASource)
{
    std::vector<bool> flags;
    for (int32_t i = 0; i < ASource.Lines()->Count(); ++i)
        flags.push_back(ASource.Lines()->GetLine(i)->EndNewLine());
    return flags;
}

} // namespace

TEST(CVNSourceLines, LoadingSplitsOnEveryLineEnd)
{
    // Built is what GetText returns after loading. It differs from Text where breaks are rewritten
    // as CR LF or trailing blanks are dropped.
    struct TCase {
        String Text;
        std::vector<String> Lines;
        std::vector<bool> EndNewLine;
        String Built;
    };
    // A break at the very end marks the last line as ended and adds no empty line, so "ab\r\n" is
    // one line, and empty text has no lines. CR LF counts as one break only in that order:
    // "\r\r\n" is a lone CR and then a pair, while "\n\r" is two separate breaks.
    const TCase cases[] = {
        {u"ab\r\ncd", {u"ab", u"cd"}, {true, false}, u"ab\r\ncd"},
        {u"ab\r\n", {u"ab"}, {true}, u"ab\r\n"},
        {u"x", {u"x"}, {false}, u"x"},
        {u"", {}, {}, u""},
        // An LF-only or CR-only file has its lines, not one line with the breaks inside.
        {u"ab\ncd\n", {u"ab", u"cd"}, {true, true}, u"ab\r\ncd\r\n"},
        {u"ab\rcd", {u"ab", u"cd"}, {true, false}, u"ab\r\ncd"},
        {u"a\nb\rc\r\n\r\nd", {u"a", u"b", u"c", u"", u"d"}, {true, true, true, true, false},
         u"a\r\nb\r\nc\r\n\r\nd"},
        {u"\r\r\n", {u"", u""}, {true, true}, u"\r\n\r\n"},
        {u"\n\r", {u"", u""}, {true, true}, u"\r\n\r\n"},
        // Trailing characters below code 33 go on load.
        {u"a  \t\r\nb \x01", {u"a", u"b"}, {true, false}, u"a\r\nb"},
    };
    for (const TCase& c : cases) {
        // A fresh source for each case, so no line reused from the case before can affect the
        // flags.
        TTestSource source;
        source.SetText(c.Text);
        EXPECT_EQ(LineTexts(source), c.Lines) << StringToUTF8(c.Text);
        EXPECT_EQ(EndNewLines(source), c.EndNewLine) << StringToUTF8(c.Text);
        EXPECT_EQ(source.GetText(), c.Built) << StringToUTF8(c.Text);
    }
    // A "//" comment ends at the end of its line, whatever the line end.
    TTestSource source;
    // If LF did not split the text, the comment would swallow b and there would be no second line
    // to ask for.
    source.SetText(u"a // x\nb");
    EXPECT_EQ(source.Lines()->GetLine(1)->Tokens()->First()->TokenType(), ttSymbol);
}

TEST(CVNSourceLines, ReloadReusesLinesAndBuildTrims)
{
    TTestSource source;
    source.SetText(u"one\r\ntwo\r\nthree\r\nfour");
    // The address is kept to show that a reload refills the existing line objects. A pointer to a
    // line therefore survives SetText here but then shows different text.
    TCVNSourceLine* first = source.Lines()->GetLine(0);
    source.SetText(u"uno\r\ndos\r\n");
    EXPECT_EQ(source.Lines()->GetLine(0), first);
    EXPECT_EQ(LineTexts(source), (std::vector<String>{u"uno", u"dos"}));
    // The second line was "dos" with a break after it, so its flag has to be cleared on reuse as
    // well as its text replaced.
    source.SetText(u"a\r\nb");
    EXPECT_FALSE(source.Lines()->GetLine(1)->EndNewLine()); // the reused last line has no break after it now

    // Building trims what an edit left at the end of a line, and the line keeps the trimmed text. (Without a
    // lexer nothing re-tokenizes, so the blanks stay until then.)
    TTestSource plain(false);
    plain.SetText(u"a");
    TCVNSourceLine* line = plain.Lines()->GetLine(0);
    // Columns count from 1, so column 2 is just after the single character and the blanks are
    // appended.
    line->InsertText(2, u"  ");
    EXPECT_EQ(line->Text(), u"a  ");
    // GetText is not a plain read: it trims the stored line and clears its modified flag. The
    // check for the untrimmed text has to come before this call.
    EXPECT_EQ(plain.GetText(), u"a");
    EXPECT_EQ(line->Text(), u"a");
    EXPECT_FALSE(line->Modified());
}

TEST(CVNSourceLines, LineTextOperations)
{
    TTestSource source(false);
    source.SetText(u"  abc");
    TCVNSourceLine* line = source.Lines()->GetLine(0);
    // Two leading blanks put a in column 3. LastColumn is the column after the last character:
    // five characters give 6.
    EXPECT_EQ(line->FirstColumn(), 3);
    EXPECT_EQ(line->LastColumn(), 6);
    // The end column is left out: up to 4 means columns 1 to 3, and within 3 to 5 means columns 3
    // and 4. An end beyond the text, such as 99, is cut to the line, and a start beyond it gives
    // an empty string.
    EXPECT_EQ(line->GetTextTo(4), u"  a");
    EXPECT_EQ(line->GetTextWithin(3, 5), u"ab");
    EXPECT_EQ(line->GetTextWithin(1, 99), u"  abc");
    EXPECT_EQ(line->GetTextFrom(5), u"c");
    EXPECT_EQ(line->GetTextFrom(9), u"");
    EXPECT_EQ(line->GetCountFrom(4), 2);
    // The text fills columns 1 to 5, so columns 6 to 8 become blanks and x lands in column 9.
    line->InsertText(9, u"x"); // beyond the end: padded with blanks
    EXPECT_EQ(line->Text(), u"  abc   x");
    // Removes columns 6, 7 and 8, the same three blanks, and x moves back to column 6.
    line->DeleteWithin(6, 9);
    EXPECT_EQ(line->Text(), u"  abcx");
    // DeleteTo and Truncate also leave the given column out: the first drops columns 1 and 2, the
    // second keeps columns 1 and 2.
    line->DeleteTo(3);
    EXPECT_EQ(line->Text(), u"abcx");
    line->Truncate(3);
    EXPECT_EQ(line->Text(), u"ab");
    // The first flag makes the search case-sensitive. The result is a column counted from 1, which
    // leaves 0 free to mean not found.
    EXPECT_EQ(line->FindText(u"B", false, false, 1, -1), 2);
    EXPECT_EQ(line->FindText(u"B", true, false, 1, -1), 0);
    TCVNSourceLine empty(&source);
    EXPECT_EQ(empty.FirstColumn(), 1);
}

TEST(CVNSourceLines, TokensAreReusedAndLookedUpByColumn)
{
    TTestSource source;
    source.SetText(u"begin  x := 1;");
    TCVNSourceLine* line = source.Lines()->GetLine(0);
    TCVNSourceTokens* tokens = line->Tokens();
    // The colon and the equals sign are separate tokens, which makes six: begin, x, :, =, 1 and ;.
    // Blanks produce no token.
    ASSERT_EQ(tokens->Count(), 6);
    // IndexOf takes a column counted from 1 and returns an index counted from 0. Columns 1 to 5
    // all belong to begin, and column 15 is just past the semicolon.
    EXPECT_EQ(tokens->IndexOf(1), 0);
    EXPECT_EQ(tokens->IndexOf(5), 0);
    EXPECT_EQ(tokens->IndexOf(6), -1); // in the blanks between two tokens
    EXPECT_EQ(tokens->IndexOf(8), 1);
    EXPECT_EQ(tokens->IndexOf(14), 5);
    EXPECT_EQ(tokens->IndexOf(15), -1);
    // Tokenizing unchanged text must keep the same token objects and report no modification, so
    // the pointer is compared and not just the text.
    const TCVNSourceToken* token = tokens->GetToken(1);
    line->Tokenize(ttNone);
    EXPECT_FALSE(line->TokensModified());
    EXPECT_EQ(tokens->GetToken(1), token);
    // EXPECT_THROW checks only the type, so the inner handler checks the message and throws again.
    // Without the second throw the outer check would see no exception.
    EXPECT_THROW(
        {
            try {
                tokens->GetToken(6);
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), u"Internal error: reference to out of bounds token index");
                throw;
            }
        },
        Exception);
    // A list without tokens throws from First and Last instead of returning null, so callers need
    // to check Count first.
    TCVNSourceTokens none(line);
    EXPECT_THROW(none.First(), Exception);
    EXPECT_THROW(none.Last(), Exception);
    EXPECT_THROW(
        {
            try {
                source.Lines()->GetLine(1);
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), u"Internal error: reference to out of bounds source line index");
                throw;
            }
        },
        Exception);
    // The forward search starts after the given index, so -1 includes token 0 and a repeated call
    // goes on behind the last hit. Text is compared without regard to case.
    int32_t index = -1;
    EXPECT_TRUE(line->FindTokenForward(index, ttSymbol, u"X"));
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(line->FindTokenForward(index, ttSymbol, u"X"));
    // A start beyond the last token is accepted, and the backward search then begins at the end of
    // the line.
    index = 99;
    EXPECT_TRUE(line->FindTokenBackward(index, ttSymbol, u"BEGIN"));
    EXPECT_EQ(index, 0);
}

TEST(CVNSourceLines, BraceCommentSpreadsAndRetreats)
{
    TTestSource source;
    String text;
    for (int i = 1; i <= 10; ++i)
        text += u"x" + IntToStr(i) + u" := 1;\r\n";
    source.SetText(text);
    // The dump of the freshly loaded text is the reference: after the brace is inserted and
    // removed again, incremental tokenizing must arrive at exactly the same tokens.
    const std::vector<std::string> before = TokenDump(source);
    TCVNSourceLines* lines = source.Lines();
    lines->GetLine(0)->InsertText(1, u"{");
    // The result is the index of the last line looked at. The open brace changes the state in
    // which each following line starts, so the work runs through to index 9.
    EXPECT_EQ(lines->Tokenize(0, 0), 9); // every following line changed
    EXPECT_EQ(lines->GetLine(5)->Tokens()->Count(), 1);
    EXPECT_EQ(lines->GetLine(5)->Tokens()->First()->TokenType(), ttComment);
    EXPECT_EQ(lines->GetLine(9)->EndTokenType(), ttComment);
    // Taking the brace out changes those starting states back, so the same nine lines have to be
    // done again.
    lines->GetLine(0)->DeleteWithin(1, 2);
    EXPECT_EQ(lines->Tokenize(0, 0), 9);
    EXPECT_EQ(TokenDump(source), before);
    // A change that keeps the end state stops at once.
    lines->GetLine(2)->InsertText(1, u"y");
    EXPECT_EQ(lines->Tokenize(2, 2), 3); // line 2 changed, line 3 did not
}

TEST(CVNSourceLines, TokenTextHelpers)
{
    // Reduced is the text without string quotes. Directive and Parameter split a compiler
    // directive and, for other tokens, return the text unchanged.
    struct TCase {
        String Line;
        String Reduced, Directive, Parameter;
    };
    // Unclosed strings and directives give the same parts as closed ones. In "''''" the outer
    // quotes go and the doubled inner quote becomes one, while a single quote on its own leaves
    // nothing.
    const TCase cases[] = {
        {u"'it''s'", u"it's", u"'it''s'", u"'it''s'"},
        {u"'abc", u"abc", u"'abc", u"'abc"},
        {u"''''", u"'", u"''''", u"''''"},
        {u"'", u"", u"'", u"'"},
        {u"{$IFDEF DEBUG}", u"{$IFDEF DEBUG}", u"IFDEF", u"DEBUG"},
        {u"{$IFDEF DEBUG", u"{$IFDEF DEBUG", u"IFDEF", u"DEBUG"},
        {u"{$ENDIF}", u"{$ENDIF}", u"ENDIF", u""},
        {u"{$", u"{$", u"", u""},
        {u"name", u"name", u"name", u"name"},
    };
    for (const TCase& c : cases) {
        TTestSource source;
        source.SetText(c.Line);
        const TCVNSourceToken* token = source.Lines()->GetLine(0)->Tokens()->First();
        EXPECT_EQ(token->ReducedText(), c.Reduced) << StringToUTF8(c.Line);
        EXPECT_EQ(token->Directive(), c.Directive) << StringToUTF8(c.Line);
        EXPECT_EQ(token->DirectiveParameter(), c.Parameter) << StringToUTF8(c.Line);
    }
    TCVNSourceToken token;
    // Update reports whether anything differs from what the token already holds. A change of case
    // alone counts, although token searches ignore case.
    EXPECT_TRUE(token.Update(ttSymbol, stIdentifier, 3, 2, true, u"ab"));
    EXPECT_FALSE(token.Update(ttSymbol, stIdentifier, 3, 2, true, u"ab"));
    EXPECT_TRUE(token.Update(ttSymbol, stIdentifier, 3, 2, true, u"aB"));
    // Column 3 with length 2 ends at 4. ToColumn is the last column of the token itself, unlike
    // LastColumn of a line, which is one further.
    EXPECT_EQ(token.ToColumn(), 4);
}

TEST(CVNSourceLines, TokenIteratorWalksAcrossLines)
{
    TTestSource source;
    source.SetText(u"a\r\n\r\n   \r\nb c\r\nend");
    TCVNSourceTokenIterator it(&source);
    std::vector<String> forward;
    for (it.First(); it.Token() != nullptr; it.Next())
        forward.push_back(it.Token()->Text());
    EXPECT_EQ(forward, (std::vector<String>{u"a", u"b", u"c", u"end"}));
    EXPECT_EQ(it.SourceLine(), nullptr);
    // Running off the end leaves the line number at the last line, so SourceLine or Token has to
    // be checked to see that the walk is over.
    EXPECT_EQ(it.Line(), 5);
    it.Prior(); // nothing until repositioned
    EXPECT_EQ(it.Token(), nullptr);
    std::vector<String> backward;
    for (it.Last(); it.Token() != nullptr; it.Prior())
        backward.push_back(it.Token()->Text());
    EXPECT_EQ(backward, (std::vector<String>{u"end", u"c", u"b", u"a"}));
    EXPECT_EQ(it.Line(), 1);
    it.Next();
    EXPECT_EQ(it.Token(), nullptr);

    it.MoveTo(4, 3);
    ASSERT_NE(it.Token(), nullptr);
    EXPECT_EQ(it.Token()->Text(), u"c");
    EXPECT_TRUE(it.IsToken(ttSymbol, u"C"));
    // Column 2 is the blank in "b c". The iterator then reports column 1 and length 0, not the
    // column asked for.
    it.MoveTo(4, 2); // between tokens
    EXPECT_EQ(it.Token(), nullptr);
    EXPECT_EQ(it.Column(), 1);
    EXPECT_EQ(it.Length(), 0);

    it.MoveTo(1, 1);
    EXPECT_TRUE(it.FindNext(ttSymbol, u"END"));
    EXPECT_EQ(it.Line(), 5);
    EXPECT_EQ(it.Token()->Text(), u"end");
    // A failed search leaves the iterator on its token, so another search can start from the same
    // place.
    EXPECT_FALSE(it.FindNext(ttSymbol, u"zzz"));
    EXPECT_EQ(it.Line(), 5);
    EXPECT_EQ(it.Token()->Text(), u"end");
    EXPECT_TRUE(it.FindPrior(ttSymbol, u"a"));
    EXPECT_EQ(it.Line(), 1);
    EXPECT_FALSE(it.FindPrior(ttSymbol, u"end"));
    EXPECT_EQ(it.Line(), 1);

    it.FirstLine();
    EXPECT_EQ(it.Token()->Text(), u"a");
    // Moving by lines stops at empty lines too, where there is a line but no token. Next would
    // have gone on to b.
    it.NextLine();
    EXPECT_EQ(it.Line(), 2);
    EXPECT_EQ(it.Token(), nullptr);
    it.LastLine();
    EXPECT_EQ(it.Token()->Text(), u"end");
    it.NextLine();
    EXPECT_EQ(it.Line(), 5);
    EXPECT_EQ(it.SourceLine(), nullptr);

    it.MoveTo(4, 3);
    std::unique_ptr<TCVNSourcePosition> bookmark = it.GetBookmark();
    EXPECT_EQ(bookmark->Line(), 4);
    EXPECT_EQ(bookmark->Column(), 3);
    it.First();
    // Restoring takes the bookmark over and leaves the caller's pointer null, so a bookmark serves
    // for one restore.
    it.RestoreBookmark(bookmark);
    EXPECT_EQ(bookmark, nullptr);
    EXPECT_EQ(it.Token()->Text(), u"c");

    // Refresh after the lines changed under the iterator.
    source.SetText(u"a\r\nb");
    it.Refresh();
    EXPECT_EQ(it.Line(), 2);
    EXPECT_EQ(it.Token()->Text(), u"b");
    source.SetText(u"x y z\r\nq\r\nr\r\ns");
    // Column 5 is z. After the reload the line ends at x, and Refresh settles on that token.
    it.MoveTo(1, 5);
    source.SetText(u"x");
    it.Refresh();
    EXPECT_EQ(it.Token()->Text(), u"x");

    TTestSource empty;
    TCVNSourceTokenIterator none(&empty);
    // Without lines the line number may be 0 or 1, so it does not tell whether there is a line to
    // work on.
    none.FirstLine();
    EXPECT_EQ(none.Line(), 0);
    none.LastLine();
    EXPECT_EQ(none.Line(), 1);
    none.First();
    EXPECT_EQ(none.Token(), nullptr);
    none.Last();
    EXPECT_EQ(none.Token(), nullptr);
}

TEST(CVNSourceLines, WordIterator)
{
    TTestSource source;
    // The accented letter is not a word character here, so x in column 3 and y in column 5 are
    // separate words.
    source.SetText(u"ab, c_1\r\n\r\n  x\u00E9y");
    TCVNSourceWordIterator it(&source);
    std::vector<std::pair<int32_t, int32_t>> stops;
    std::vector<String> words;
    // The loop tests the line and not the word, because an empty word is a regular stop at a line
    // end.
    for (it.First(); it.SourceLine() != nullptr; it.Next()) {
        stops.emplace_back(it.Line(), it.Column());
        words.push_back(it.Word());
    }
    // Words, and the end of each line with an empty word (an empty line stops at its only column).
    EXPECT_EQ(stops, (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {1, 5}, {1, 8}, {2, 1}, {3, 3}, {3, 5}, {3, 6}}));
    EXPECT_EQ(words, (std::vector<String>{u"ab", u"c_1", u"", u"", u"x", u"y", u""}));

    stops.clear();
    for (it.Last(); it.SourceLine() != nullptr; it.Prior())
        stops.emplace_back(it.Line(), it.Column());
    EXPECT_EQ(stops, (std::vector<std::pair<int32_t, int32_t>>{{3, 6}, {3, 5}, {3, 3}, {2, 1}, {1, 8}, {1, 5}, {1, 1}}));

    // Column 6 is inside c_1, and WordAt moves back to its start in column 5. On the comma in
    // column 3 it stays put with an empty word.
    it.MoveTo(1, 6);
    it.WordAt();
    EXPECT_EQ(it.Word(), u"c_1");
    EXPECT_EQ(it.Column(), 5);
    it.MoveTo(1, 3);
    it.WordAt();
    EXPECT_EQ(it.Word(), u"");
    EXPECT_EQ(it.Column(), 3);
    it.MoveTo(1, 40); // beyond the end: the last character
    it.WordAt();
    EXPECT_EQ(it.Word(), u"c_1");
    // An empty line has no character to stand on, which gives column 0.
    it.MoveTo(2, 1);
    it.WordAt();
    EXPECT_EQ(it.Column(), 0);
    // The word around the column does not count as a prior one, so from inside ab there is none
    // and the column becomes 0.
    it.MoveTo(1, 2);
    it.PriorWordInLine();
    EXPECT_EQ(it.Column(), 0);
    // A column past the end is accepted, but a line past the last of the three throws.
    EXPECT_THROW(it.MoveTo(4, 1), Exception);
}
