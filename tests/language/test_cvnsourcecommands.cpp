// The source's editing and navigation commands: undo grouping of typing and deleting, tabs and indentation at two
// tab sizes, comments, word and line deletes, searching with its options, selections, moves and the queries.
#include <gtest/gtest.h>

#include <functional>

#include "tests/language/languagetest.h"

using langtest::TPascalFixture;

namespace {

using P = std::pair<int32_t, int32_t>;

// Lines and columns count from 1, and gtest prints the pair when an expectation fails.
P Cursor(const TCVNSource& ASource) { return {ASource.State()->Cursor()->Line(), ASource.State()->Cursor()->Column()}; }

// The range's end is exclusive: its column is the one behind the last selected character, so
// "Writeln" at columns 3 to 9 is reported as 3 to 10.
P SelectionFrom(const TCVNSource& ASource)
{
    return {ASource.State()->Selection()->StartPosition()->Line(),
            ASource.State()->Selection()->StartPosition()->Column()};
}

P SelectionTo(const TCVNSource& ASource)
{
    return {ASource.State()->Selection()->EndPosition()->Line(), ASource.State()->Selection()->EndPosition()->Column()};
}

// Each character is a command of its own, as a key press would be, so the source itself has to
// decide which of them share an undo step. Passing the text to InsertText would not exercise that.
void Type(TCVNSource& ASource, std::u16string_view AText)
{
    for (char16_t c : AText)
        ASource.InputChar(c, true);
}

} // namespace

TEST(CVNSourceCommands, UndoGrouping)
{
    // Start is both where the commands begin and where the cursor must be again after everything
    // is undone. Steps is the number of completed transactions the commands leave behind.
    struct TCase {
        const char* Name;
        std::u16string_view Text;
        P Start;
        std::function<void(TCVNSource&)> Commands;
        std::u16string_view Expected;
        int32_t Steps;
    };
    // "ab c" makes two steps, not three, so the blank shares a step with a word next to it; the
    // dot in "a.b" does the same. Blanks in a row stay in one step.
    const TCase cases[] = {
        {"word then blank and word", u"", {1, 1}, [](auto& S) { Type(S, u"ab c"); }, u"ab c", 2},
        {"three blanks", u"x", {1, 2}, [](auto& S) { Type(S, u"   "); }, u"x", 1},
        {"punctuation between words", u"", {1, 1}, [](auto& S) { Type(S, u"a.b"); }, u"a.b", 2},
        {"deletes then backspaces", u"abcdefg", {1, 4},
         [](auto& S) {
             // From column 4 the three deletes take "def" and leave "abcg"; the two backspaces
             // then take "c" and "b". Each direction forms one step.
             S.DeleteChar();
             S.DeleteChar();
             S.DeleteChar();
             S.BackspaceChar();
             S.BackspaceChar();
         },
         u"ag", 2},
        {"typing then deleting", u"abc", {1, 4},
         [](auto& S) {
             Type(S, u"de");
             S.BackspaceChar();
         },
         u"abcd", 2},
        {"a cursor move ends the step", u"", {1, 1},
         [](auto& S) {
             // After "ab" the cursor stands at column 3; the move puts it at 2, so "c" lands
             // between the letters. The move splits the typing but is not counted as a third step.
             Type(S, u"ab");
             S.MoveLeftChar(false);
             Type(S, u"c");
         },
         u"acb", 2},
        {"insert and new line", u"ab", {1, 2},
         [](auto& S) {
             S.InsertNewLine();
             S.InsertText(u"x\r\ny");
         },
         u"a\r\nx\r\nyb", 2},
    };
    for (const TCase& c : cases) {
        TPascalFixture fixture(c.Text);
        TCVNSource& source = fixture.Source;
        source.MoveTo(c.Start.first, c.Start.second, false, false);
        // Moving the cursor is itself undoable, so the move to the start has to be dropped here.
        // Otherwise it would add to the count, and the undo loop would go back past Start.
        source.ClearUndo();
        c.Commands(source);
        EXPECT_EQ(StringToUTF8(source.Lines()->Text()), StringToUTF8(c.Expected)) << c.Name;
        // The last group of keys can still be open for more typing. Completing it puts it among
        // the undo transactions before they are counted.
        source.CompleteTransaction();
        EXPECT_EQ(source.UndoTransactions()->Count(), c.Steps) << c.Name;
        // Undoing to the bottom shows that the steps together cover every change: the text and the
        // cursor must both be back where the commands found them.
        while (source.UndoAvailable())
            source.Undo();
        EXPECT_EQ(StringToUTF8(source.Lines()->Text()), StringToUTF8(c.Text)) << c.Name;
        EXPECT_EQ(Cursor(source), c.Start) << c.Name;
    }
}

TEST(CVNSourceCommands, TypingAndDeleting)
{
    TPascalFixture fixture(u"abc");
    TCVNSource& source = fixture.Source;
    source.MoveTo(1, 2, false, false);
    // With false the character overwrites: "x" takes the place of "b" instead of pushing it to the
    // right.
    source.InputChar(u'x', false);
    EXPECT_EQ(source.Lines()->Text(), u"axc");
    EXPECT_EQ(Cursor(source), P(1, 3));

    // A selection is replaced by typing and removed by a delete, wherever the cursor stands.
    source.SelectAll();
    source.InputChar(u'z', true);
    EXPECT_EQ(source.Lines()->Text(), u"z");
    source.SetText(u"one\r\ntwo");
    source.SelectAll();
    source.DeleteChar();
    EXPECT_EQ(source.Lines()->Text(), u"");

    // At the end of a line the next one joins; at the very end nothing happens; backspace at column 1 joins back.
    source.SetText(u"ab\r\ncd");
    source.MoveTo(1, 3, false, false);
    source.DeleteChar();
    EXPECT_EQ(source.Lines()->Text(), u"abcd");
    source.MoveBottom(false);
    source.DeleteChar();
    source.SetText(u"ab\r\ncd");
    source.MoveTo(2, 1, false, false);
    source.BackspaceChar();
    EXPECT_EQ(source.Lines()->Text(), u"abcd");
    EXPECT_EQ(Cursor(source), P(1, 3));
    source.MoveTo(1, 1, false, false);
    source.BackspaceChar();
    EXPECT_EQ(source.Lines()->Text(), u"abcd");

    // Column is where the cursor is put before the command, CursorColumn where it must stand
    // afterwards. Backward chooses BackspaceWord over DeleteWord.
    struct TWordCase {
        const char* Name;
        std::u16string_view Text;
        int32_t Column;
        bool Backward;
        std::u16string_view Expected;
        int32_t CursorColumn;
    };
    // Going backward from a word start takes the blanks and the word before them: column 4 of "ab
    // cd" leaves "cd". Going forward stops at the first change between blanks and word, so "hello
    // world" keeps its blank. In "a bc" only "bc" is deleted; the blank left at the line end is
    // trimmed from the text, yet the cursor stays at column 3, beyond the end.
    const TWordCase words[] = {
        {"backspace inside a word", u"hello", 4, true, u"lo", 1},
        {"backspace at the line end", u"a bc", 5, true, u"a", 3},
        {"backspace at a word start", u"ab cd", 4, true, u"cd", 1},
        {"backspace after a blank", u"ab cd", 3, true, u" cd", 1},
        {"delete blanks before a word", u"a  bc", 2, false, u"abc", 2},
        {"delete the rest of a word", u"hello world", 3, false, u"he world", 3},
    };
    for (const TWordCase& c : words) {
        source.SetText(c.Text);
        source.MoveTo(1, c.Column, false, false);
        if (c.Backward)
            source.BackspaceWord();
        else
            source.DeleteWord();
        EXPECT_EQ(StringToUTF8(source.Lines()->Text()), StringToUTF8(c.Expected)) << c.Name;
        EXPECT_EQ(source.State()->Cursor()->Column(), c.CursorColumn) << c.Name;
    }
}

TEST(CVNSourceCommands, DeleteLine)
{
    struct TCase {
        std::u16string_view Text;
        int32_t Line;
        std::u16string_view Expected;
        int32_t CursorLine;
    };
    // Deleting the last line moves the cursor up to the line before it, while deleting a middle
    // line leaves it on the same number, now held by the following line. A line break at the end
    // of the text survives: "a, b, break" becomes "a, break".
    const TCase cases[] = {
        {u"a\r\nb\r\nc", 2, u"a\r\nc", 2},
        {u"a\r\nb\r\nc", 3, u"a\r\nb", 2},
        {u"a\r\nb\r\n", 2, u"a\r\n", 1},
        {u"only", 1, u"", 1},
    };
    for (const TCase& c : cases) {
        TPascalFixture fixture(c.Text);
        TCVNSource& source = fixture.Source;
        source.MoveTo(c.Line, 1, false, false);
        source.DeleteLine();
        EXPECT_EQ(StringToUTF8(source.GetText()), StringToUTF8(c.Expected)) << StringToUTF8(c.Text);
        EXPECT_EQ(Cursor(source), P(c.CursorLine, 1));
        // A single undo must bring back the line together with its line break.
        source.Undo();
        EXPECT_EQ(StringToUTF8(source.GetText()), StringToUTF8(c.Text));
    }
    TPascalFixture fixture(u"abc def");
    fixture.Source.MoveTo(1, 4, false, false);
    fixture.Source.DeleteEndLine();
    EXPECT_EQ(fixture.Source.Lines()->Text(), u"abc");
}

TEST(CVNSourceCommands, TabsIndentsAndComments)
{
    // Expected is the first line only; Cursor is checked separately because some commands move to
    // another line.
    struct TCase {
        const char* Name;
        int32_t TabSize;
        std::u16string_view Text;
        int32_t Column;
        std::function<void(TCVNSource&)> Command;
        std::u16string_view Expected;
        P Cursor;
    };
    // True inserts blanks up to the next tab stop; false, used in one case below, only moves the
    // cursor there.
    auto tab = [](auto& S) { S.Tab(true); };
    auto backTab = [](auto& S) { S.BackTab(); };
    auto unIndent = [](auto& S) { S.UnIndent(); };
    auto indent = [](auto& S) { S.Indent(); };
    auto toggle = [](auto& S) { S.ToggleComment(); };
    // Tab stops lie at column 1 and every TabSize columns after it: 1, 5, 9 for size 4. A tab at
    // column 2 therefore adds three blanks, and a back tab goes from 6 to 5 but from 5 to 1.
    // Unindent removes at most TabSize blanks and stops at the text. Uncommenting removes just the
    // two slashes, so "  // x" keeps 2 + 1 blanks.
    const TCase cases[] = {
        {"tab 2 at 2", 2, u"abcd", 2, tab, u"a bcd", {1, 3}},
        {"tab 2 at 1", 2, u"abcd", 1, tab, u"  abcd", {1, 3}},
        {"tab 2 at 3", 2, u"abcd", 3, tab, u"ab  cd", {1, 5}},
        {"tab 4 at 2", 4, u"abcd", 2, tab, u"a   bcd", {1, 5}},
        {"tab 4 at 5", 4, u"abcd", 5, [](auto& S) { S.Tab(false); }, u"abcd", {1, 9}},
        {"back tab 4 at 1", 4, u"abcdefgh", 1, backTab, u"abcdefgh", {1, 1}},
        {"back tab 4 at 6", 4, u"abcdefgh", 6, backTab, u"abcdefgh", {1, 5}},
        {"back tab 4 at 5", 4, u"abcdefgh", 5, backTab, u"abcdefgh", {1, 1}},
        {"back tab 2 at 4", 2, u"abcdefgh", 4, backTab, u"abcdefgh", {1, 3}},
        {"unindent 2", 2, u"     x", 1, unIndent, u"   x", {1, 1}},
        {"unindent 4", 4, u"     x", 1, unIndent, u" x", {1, 1}},
        {"unindent 4 short", 4, u"  x", 1, unIndent, u"x", {1, 1}},
        {"unindent nothing", 2, u"x", 1, unIndent, u"x", {1, 1}},
        {"indent 2", 2, u"x", 1, indent, u"  x", {1, 1}},
        {"indent 4", 4, u"x", 1, indent, u"    x", {1, 1}},
        {"comment", 2, u"  x", 1, toggle, u"//  x", {2, 1}},
        {"uncomment", 4, u"  // x", 1, toggle, u"   x", {2, 1}},
    };
    for (const TCase& c : cases) {
        // The second line gives ToggleComment somewhere to go: without a selection it moves the
        // cursor down a line.
        TPascalFixture fixture(String(c.Text) + u"\r\nnext", c.TabSize);
        TCVNSource& source = fixture.Source;
        source.MoveTo(1, c.Column, false, false);
        c.Command(source);
        EXPECT_EQ(StringToUTF8(source.Lines()->GetLine(0)->Text()), StringToUTF8(c.Expected)) << c.Name;
        EXPECT_EQ(Cursor(source), c.Cursor) << c.Name;
    }

    // With a selection over lines, Tab and BackTab indent and unindent every line with tokens; ToggleComment
    // comments every line and leaves the cursor.
    TPascalFixture fixture(u"a\r\n\r\n  b\r\nc", 2);
    TCVNSource& source = fixture.Source;
    source.MoveTo(1, 1, false, false);
    source.MoveTo(4, 1, true, false); // ends at column 1: line 4 is not selected
    source.Tab(true);
    EXPECT_EQ(source.Lines()->Text(), u"  a\r\n\r\n    b\r\nc");
    // The first back tab takes off the indentation just added, the second the two blanks "b" had
    // from the start. "a" has none left by then and stays as it is.
    source.BackTab();
    source.BackTab();
    EXPECT_EQ(source.Lines()->Text(), u"a\r\n\r\nb\r\nc");
    source.ToggleComment();
    EXPECT_EQ(source.Lines()->Text(), u"//a\r\n//\r\n//b\r\nc");
    EXPECT_EQ(Cursor(source), P(4, 1));
    source.ToggleComment();
    EXPECT_EQ(source.Lines()->Text(), u"a\r\n\r\nb\r\nc");
}

TEST(CVNSourceCommands, Find)
{
    TPascalFixture fixture(u"abab");
    TCVNSource& source = fixture.Source;
    // Packs the hit's columns into one number, start times ten plus end, which works because the
    // columns here have one digit; 0 means not found. The options replace the whole set on each
    // call, but cursor and selection carry over, so the order of the calls below matters.
    auto find = [&](std::initializer_list<TCVNSourceOption> AOptions) {
        source.SetOptions(TCVNSourceOptions(AOptions));
        const bool found = source.Find(u"B");
        return found ? SelectionFrom(source).second * 10 + SelectionTo(source).second : 0;
    };
    source.MoveTo(1, 1, false, false);
    EXPECT_EQ(find({}), 23); // columns 2 to 3
    EXPECT_TRUE(source.State()->Selecting());
    EXPECT_EQ(Cursor(source), P(1, 3));
    EXPECT_EQ(find({}), 45);
    EXPECT_EQ(find({}), 0);
    // The hits are at columns 2 and 4. With the cursor behind the last one, only wrapping finds
    // the first again; soFindEntireScope instead ignores the cursor and starts from the end that
    // the direction calls for.
    EXPECT_EQ(find({soFindWrap}), 23);
    EXPECT_EQ(find({soFindBackward, soFindEntireScope}), 45);
    EXPECT_EQ(find({soFindBackward}), 23);
    EXPECT_EQ(find({soFindBackward, soFindWrap}), 45);
    EXPECT_EQ(find({soFindBackward}), 23);
    EXPECT_EQ(find({soFindBackward}), 0);
    EXPECT_EQ(find({soFindEntireScope}), 23);
    // The text has only a small "b", so the capital searched for matches nothing once case counts.
    EXPECT_EQ(find({soFindCaseSensitive}), 0);

    // Over lines: the search goes on at the next line and wraps around to the start line.
    source.SetText(u"xb\r\nyy\r\nb");
    source.SetOptions(TCVNSourceOptions{soFindWrap});
    source.MoveTo(1, 3, false, false);
    ASSERT_TRUE(source.Find(u"b"));
    EXPECT_EQ(SelectionFrom(source), P(3, 1));
    ASSERT_TRUE(source.Find(u"b"));
    EXPECT_EQ(SelectionFrom(source), P(1, 2));
}

TEST(CVNSourceCommands, MovesSelectionsAndQueries)
{
    TPascalFixture fixture(u"var X: Integer; {$IFDEF DEBUG}\r\n  Writeln('a'); // done");
    TCVNSource& source = fixture.Source;
    EXPECT_EQ(source.GetKeywordAt(1, 9), u"Integer");
    // Integer counts as a keyword with the symbol type of a data type, so the identifier query
    // gives an empty string for it.
    EXPECT_EQ(source.GetIdentifierAt(1, 9), u"");
    EXPECT_EQ(source.GetSymbolTypeAt(1, 9), stDataType);
    EXPECT_EQ(source.GetIdentifierAt(1, 5), u"X");
    EXPECT_EQ(source.GetKeywordAt(1, 2), u"var");
    EXPECT_EQ(source.GetControlCharAt(1, 6), u':');
    EXPECT_EQ(source.GetDirectiveAt(1, 20), u"IFDEF");
    EXPECT_EQ(source.GetDirectiveParameterAt(1, 20), u"DEBUG");
    EXPECT_EQ(source.GetTokenTypeAt(2, 18), ttCommentLine);
    // A position on a line that does not exist answers ttNone instead of raising.
    EXPECT_EQ(source.GetTokenTypeAt(9, 1), ttNone);
    EXPECT_EQ(source.GetWordAt(2, 5), u"Writeln");

    source.MoveTo(2, 5, false, false);
    EXPECT_EQ(source.GetSymbol(), u"Writeln");
    source.SelectWord();
    EXPECT_EQ(SelectionFrom(source), P(2, 3));
    EXPECT_EQ(SelectionTo(source), P(2, 10));
    source.SelectSymbolAt(1, 9);
    EXPECT_EQ(SelectionFrom(source), P(1, 8));
    EXPECT_EQ(SelectionTo(source), P(1, 15));
    source.SelectNone();
    EXPECT_FALSE(source.State()->Selecting());

    source.MoveTo(1, 1, false, false);
    source.MoveRightWord(false);
    EXPECT_EQ(Cursor(source), P(1, 5));
    source.MoveEndLine(true);
    EXPECT_EQ(SelectionFrom(source), P(1, 5));
    EXPECT_EQ(Cursor(source), P(1, 31));
    source.MoveDownLine(false);
    source.MoveStartLine(false);
    EXPECT_EQ(Cursor(source), P(2, 1));
    source.MoveRightChar(false);
    source.MoveLeftWord(false);
    EXPECT_EQ(Cursor(source), P(1, 31));
    source.MoveTop(false);
    source.MoveBottom(true);
    EXPECT_EQ(Cursor(source), P(2, 24));
    EXPECT_EQ(SelectionFrom(source), P(1, 1));

    // Moves of their own are undo steps that give the cursor back.
    source.MoveTo(2, 3, false, false);
    source.Undo();
    EXPECT_EQ(Cursor(source), P(2, 24));

    // A source without lines gets one by the first command that types.
    TPascalFixture empty;
    // Moving and searching must cope with a source of no lines, and must not create one as a side
    // effect.
    empty.Source.MoveRightChar(false);
    EXPECT_FALSE(empty.Source.Find(u"x"));
    EXPECT_EQ(empty.Source.Lines()->Count(), 0);
    empty.Source.InputChar(u'q', true);
    EXPECT_EQ(empty.Source.Lines()->Text(), u"q");
}
