// The source buffer: text in and out, change reports, bracket matching, the execution line, and transactions with
// undo and redo; random edit scripts check that incremental re-tokenizing equals a fresh load and that undo and
// redo restore text, cursor and selection exactly.
#include <gtest/gtest.h>

#include <random>

#include "foundation/cvnexception.h"
#include "language/source/cvnsource.h"
#include "tests/language/languagetest.h"

using langtest::DeleteRange;
using langtest::InsertAt;
using langtest::LineTexts;
using langtest::TextTokenDump;
using langtest::TokenDump;
using langtest::TTestSource;

namespace {

using P = std::pair<int32_t, int32_t>;

P PositionAt(const TCVNSourcePosition* APosition) { return {APosition->Line(), APosition->Column()}; }

class TTestFile : public ICVNSourceFile {
public:
    int32_t GetSourceTabSize() const override { return 2; }
    void SourceChanged(TCVNSourceRange* ARange) override { Changes.push_back(ARange); }
    std::vector<TCVNSourceRange*> Changes;
};

// Cursor, selecting mode and selection, as undo must restore them.
struct TSnapshot {
    String Text;
    P Cursor, From, To;
    bool Selecting;
    bool operator==(const TSnapshot&) const = default;
};

TSnapshot Snap(TCVNSource& ASource)
{
    const TCVNSourceState* state = ASource.State();
    return {ASource.Lines()->Text(), PositionAt(state->Cursor()), PositionAt(state->Selection()->FromPosition()),
            PositionAt(state->Selection()->ToPosition()), state->Selecting()};
}

std::ostream& operator<<(std::ostream& AStream, const TSnapshot& ASnapshot)
{
    return AStream << "\n" << StringToUTF8(ASnapshot.Text) << "\ncursor " << ASnapshot.Cursor.first << ","
                   << ASnapshot.Cursor.second << " selection " << ASnapshot.From.first << "," << ASnapshot.From.second
                   << "-" << ASnapshot.To.first << "," << ASnapshot.To.second << (ASnapshot.Selecting ? " selecting" : "");
}

// Random edits over a random Object Pascal-like text, biased towards what changes tokens across lines.
class TRandomEditor {
public:
    // AWithTabs: fragments hold tabs as well. A tab that an edit leaves at the end of a line is trimmed when the
    // line is re-tokenized, and text inserted beyond the end of a line is padded with blanks, so after such an
    // edit undo gives blanks back where the tab was.
    explicit TRandomEditor(uint32_t ASeed, bool AWithTabs = true) : FRandom(ASeed), FWithTabs(AWithTabs) {}

    int32_t Next(int32_t AFrom, int32_t ATo) { return std::uniform_int_distribution<int32_t>(AFrom, ATo)(FRandom); }

    String Fragment()
    {
        // Braces, quotes and line breaks come more often: they change the tokens of the lines after them.
        static const char16_t* const fragments[] = {
            u"{",  u"{",    u"}",    u"}",     u"'",  u"'",    u"''",  u"\r\n", u"\r\n", u"\n", u"begin",
            u"x1", u" ",    u"  ",   u"\t",    u"{$I}", u"//",  u"(*",  u";",    u"end.", u"1.5e3",
            u"#13", u"\u00E9"};
        String text;
        const int32_t count = Next(1, 3);
        for (int32_t i = 0; i < count; ++i) {
            const std::u16string_view fragment = fragments[Next(0, static_cast<int32_t>(std::size(fragments)) - 1)];
            text += FWithTabs || fragment != u"\t" ? fragment : u" ";
        }
        return text;
    }

    String RandomText()
    {
        String text;
        const int32_t lines = Next(10, 30);
        for (int32_t i = 0; i < lines; ++i) {
            const int32_t pieces = Next(0, 4);
            for (int32_t p = 0; p < pieces; ++p)
                text += Fragment();
            text += u"\r\n";
        }
        return text;
    }

    // A position on an existing line, sometimes a little beyond its end.
    P Position(TCVNSource& ASource)
    {
        const int32_t line = Next(1, ASource.Lines()->Count());
        return {line, Next(1, ASource.Lines()->GetLine(line - 1)->LastColumn() + (Next(0, 5) == 0 ? 3 : 0))};
    }

    // One random edit inside the active transaction.
    void Edit(TCVNSource& ASource)
    {
        const P from = Position(ASource);
        if (Next(0, 1) == 0) {
            InsertAt(ASource, from.first, from.second, Fragment());
        } else {
            const int32_t toLine = std::min(from.first + Next(0, 2), ASource.Lines()->Count());
            const int32_t toColumn = Next(1, ASource.Lines()->GetLine(toLine - 1)->LastColumn());
            if (toLine == from.first && toColumn < from.second)
                DeleteRange(ASource, from.first, toColumn, toLine, from.second);
            else
                DeleteRange(ASource, from.first, from.second, toLine, toColumn);
        }
    }

    void MoveCursor(TCVNSource& ASource)
    {
        const P to = Position(ASource);
        ASource.MoveCursorTo(to.first, to.second, Next(0, 1) == 0, false, Next(0, 1) == 0);
    }

private:
    std::mt19937 FRandom;
    bool FWithTabs;
};

} // namespace

TEST(CVNSource, NewSourceAndText)
{
    TTestSource source;
    EXPECT_EQ(source.Lines()->Count(), 0);
    EXPECT_TRUE(source.Options().Contains(soAllowPositionBeforeFirstColumn));
    EXPECT_TRUE(source.Options().Contains(soAllowPositionAfterLastColumn));
    EXPECT_FALSE(source.Options().Contains(soFindWrap));
    EXPECT_EQ(source.NewLine(), u"\r\n");
    EXPECT_FALSE(source.UndoAvailable());
    EXPECT_FALSE(source.RedoAvailable());
    EXPECT_FALSE(source.Modified());
    EXPECT_EQ(PositionAt(source.State()->Cursor()), P(1, 1));

    source.SetText(u"a{b\r\nc}d");
    EXPECT_TRUE(source.Modified());
    const TCVNSourceLine* line2 = source.Lines()->GetLine(1);
    ASSERT_EQ(line2->Tokens()->Count(), 2);
    EXPECT_EQ(line2->Tokens()->First()->TokenType(), ttComment);
    EXPECT_EQ(line2->Tokens()->First()->Text(), u"c}");
    EXPECT_EQ(line2->Tokens()->Last()->Text(), u"d");
    EXPECT_EQ(source.GetText(), u"a{b\r\nc}d");
    source.ClearModified();
    EXPECT_FALSE(source.Modified());

    // Reading the text clears the lines' Modified flags and repaints those lines.
    source.View()->UpdateDimensions(10, 10, 40, 40);
    std::vector<P> repaints;
    source.SetOnDisplayChanged([&](int32_t AFrom, int32_t ATo) { repaints.emplace_back(AFrom, ATo); });
    source.BeginTransaction();
    InsertAt(source, 2, 1, u"x");
    source.CompleteTransaction();
    EXPECT_TRUE(source.Lines()->GetLine(1)->Modified());
    repaints.clear();
    EXPECT_EQ(source.GetText(), u"a{b\r\nxc}d");
    EXPECT_FALSE(source.Lines()->GetLine(1)->Modified());
    EXPECT_EQ(repaints, (std::vector<P>{{2, 2}}));

    source.SetNewLine(u"\n");
    EXPECT_EQ(source.GetText(), u"a{b\nxc}d");
    EXPECT_EQ(source.GetIndent(2), u"      "); // no file: the server's tab size of 3
}

TEST(CVNSource, ChangeReportsReachTheFile)
{
    TTestFile file;
    TCVNSource source(&file);
    source.Reset();
    EXPECT_EQ(source.GetIndent(1), u"  ");
    std::vector<TCVNSourceRange*> changes;
    source.SetOnChanged([&](TCVNSourceRange* ARange) { changes.push_back(ARange); });
    source.SetText(u"abc");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], nullptr);
    source.BeginTransaction();
    TCVNSourceEdit* edit = InsertAt(source, 1, 2, u"x");
    source.CompleteTransaction();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1], edit->Range());
    EXPECT_EQ(file.Changes, changes);
    // A source without a lexer holds lines but no tokens.
    EXPECT_EQ(source.Lines()->GetLine(0)->Tokens()->Count(), 0);
}

TEST(CVNSource, MatchingBrackets)
{
    TTestSource source;
    source.SetText(u"f(a[1], (b))\r\ng( ')' {)} // )\r\n)");
    TCVNSourcePosition* cursor = source.State()->Cursor();
    struct TCase {
        P Cursor, Match;
    };
    const TCase cases[] = {
        {{1, 2}, {1, 12}}, {{1, 12}, {1, 2}}, {{1, 4}, {1, 6}}, {{1, 9}, {1, 11}},
        {{1, 3}, {0, 0}},  {{2, 2}, {3, 1}},  {{3, 1}, {2, 2}}, {{2, 1}, {0, 0}},
    };
    for (const TCase& c : cases) {
        cursor->MoveTo(c.Cursor.first, c.Cursor.second);
        EXPECT_EQ(PositionAt(source.Parentheses()), c.Match) << c.Cursor.first << "," << c.Cursor.second;
    }
    cursor->MoveTo(1, 2);
    EXPECT_TRUE(source.MatchesCursorParentheses(1, 2));
    EXPECT_TRUE(source.MatchesCursorParentheses(1, 12));
    EXPECT_FALSE(source.MatchesCursorParentheses(1, 11));
    // An edit finds the match anew: the bracket under the cursor loses its partner.
    source.BeginTransaction();
    DeleteRange(source, 1, 12, 1, 13);
    source.CompleteTransaction();
    EXPECT_TRUE(source.Parentheses()->Unassigned());
}

TEST(CVNSource, ExecutionLine)
{
    TTestSource source;
    String text;
    for (int i = 0; i < 30; ++i)
        text += u"  x;\r\n";
    source.SetText(text);
    source.View()->UpdateDimensions(20, 30, 40, 40);
    int repaints12 = 0;
    source.SetOnDisplayChanged([&](int32_t AFrom, int32_t ATo) { repaints12 += AFrom == 12 && ATo == 12; });
    source.SetExecutionLine(12);
    EXPECT_GE(repaints12, 1); // the line, and the selection that collapsed onto the cursor there
    EXPECT_EQ(PositionAt(source.State()->Cursor()), P(12, 1));
    source.State()->Cursor()->MoveTo(3, 2);
    repaints12 = 0;
    source.SetExecutionLine(0);
    EXPECT_EQ(repaints12, 1);
    EXPECT_EQ(PositionAt(source.State()->Cursor()), P(3, 2));
    source.SetExecutionLine(0); // unchanged: nothing
    EXPECT_EQ(repaints12, 1);
}

TEST(CVNSource, TransactionsUndoAndRedo)
{
    TTestSource source;
    source.SetText(u"x");
    // Typing "abc" as one transaction: one undo step.
    source.BeginTransaction();
    for (int32_t i = 0; i < 3; ++i) {
        InsertAt(source, 1, 2 + i, String(1, static_cast<char16_t>(u'a' + i)));
        source.MoveCursorTo(1, 3 + i, false, false, true);
    }
    EXPECT_TRUE(source.UndoAvailable());
    source.Undo();
    EXPECT_EQ(source.GetText(), u"x");
    EXPECT_EQ(PositionAt(source.State()->Cursor()), P(1, 1));
    EXPECT_FALSE(source.UndoAvailable());
    EXPECT_TRUE(source.Modified()); // reverting changes the text
    source.Redo();
    EXPECT_EQ(source.GetText(), u"xabc");
    EXPECT_EQ(PositionAt(source.State()->Cursor()), P(1, 5));

    // A redo while a transaction is still open completes it, which empties the redo stack.
    source.Undo();
    source.BeginTransaction();
    InsertAt(source, 1, 1, u"b");
    source.Redo();
    EXPECT_EQ(source.GetText(), u"bx");
    EXPECT_FALSE(source.RedoAvailable());

    // An aborted transaction keeps its text and leaves nothing to undo.
    source.ClearUndo();
    source.BeginTransaction();
    InsertAt(source, 1, 1, u"q");
    source.AbortTransaction();
    EXPECT_EQ(source.GetText(), u"qbx");
    EXPECT_FALSE(source.UndoAvailable());

    // A transaction without edits moves the cursor back on undo.
    source.BeginTransaction();
    source.MoveCursorTo(1, 3, true, false, false);
    source.CompleteTransaction();
    source.Undo();
    EXPECT_EQ(PositionAt(source.State()->Cursor()), P(1, 1));
    EXPECT_FALSE(source.State()->Selecting());

    source.BeginTransaction();
    EXPECT_THROW(
        {
            try {
                source.ActiveTransaction()->GetEdit(0);
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), u"Internal error: reference to out of bounds source edit index");
                throw;
            }
        },
        Exception);
    source.AbortTransaction();

    // Redo restores the modified flag recorded after the transaction.
    source.SetText(u"abc");
    source.ClearModified();
    source.ClearUndo();
    source.BeginTransaction();
    DeleteRange(source, 1, 1, 1, 2);
    source.CompleteTransaction();
    source.Undo();
    source.ClearModified();
    source.Redo();
    EXPECT_TRUE(source.Modified());
    EXPECT_EQ(source.GetText(), u"bc");
}

TEST(CVNSource, IncrementalTokenizingEqualsFreshLoad)
{
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        TRandomEditor editor(seed);
        TTestSource source;
        source.SetText(editor.RandomText());
        for (int step = 0; step < 150; ++step) {
            source.BeginTransaction();
            editor.Edit(source);
            source.CompleteTransaction();
            TTestSource fresh;
            fresh.SetText(source.Lines()->Text());
            ASSERT_EQ(TextTokenDump(source), TokenDump(fresh)) << "seed " << seed << " step " << step;
            if (source.Lines()->Count() == 0)
                source.SetText(editor.RandomText());
        }
    }
}

TEST(CVNSource, NewEmptyLineHandsOnTheChangedState)
{
    // "}" and a line break after "{": the new empty line ends as it would have before (no tokens, no open
    // comment), yet the line after it was tokenized inside the comment and must change.
    TTestSource source;
    source.SetText(u"{\r\nx");
    EXPECT_EQ(source.Lines()->GetLine(1)->Tokens()->First()->TokenType(), ttComment);
    source.BeginTransaction();
    InsertAt(source, 1, 2, u"}\r\n");
    source.CompleteTransaction();
    EXPECT_EQ(LineTexts(source), (std::vector<String>{u"{}", u"", u"x"}));
    EXPECT_EQ(source.Lines()->GetLine(2)->Tokens()->First()->TokenType(), ttSymbol);
}

TEST(CVNSource, UndoAndRedoRestoreEverything)
{
    for (uint32_t seed = 100; seed < 112; ++seed) {
        TRandomEditor editor(seed, false);
        TTestSource source;
        source.SetText(editor.RandomText());
        const TSnapshot initial = Snap(source);
        std::vector<TSnapshot> after;
        const int transactions = editor.Next(5, 25);
        for (int t = 0; t < transactions; ++t) {
            source.BeginTransaction();
            const int steps = editor.Next(0, 4);
            for (int s = 0; s < steps; ++s) {
                if (editor.Next(0, 2) == 0)
                    editor.MoveCursor(source);
                else
                    editor.Edit(source);
            }
            source.CompleteTransaction();
            after.push_back(Snap(source));
        }
        // Undo step by step: each one gives the state after the transaction before it.
        for (int t = transactions - 1; t >= 0; --t) {
            ASSERT_TRUE(source.UndoAvailable());
            source.Undo();
            ASSERT_EQ(Snap(source), t > 0 ? after[static_cast<size_t>(t - 1)] : initial) << "seed " << seed;
        }
        EXPECT_FALSE(source.UndoAvailable());
        for (int t = 0; t < transactions; ++t)
            source.Redo();
        EXPECT_FALSE(source.RedoAvailable());
        EXPECT_EQ(Snap(source), after.back()) << "seed " << seed;
        // The tokens agree with the text after all that.
        TTestSource fresh;
        fresh.SetText(source.Lines()->Text());
        EXPECT_EQ(TextTokenDump(source), TokenDump(fresh)) << "seed " << seed;
    }
}

TEST(CVNSource, InsertThenDeleteOfItsRangeRestoresTheText)
{
    for (uint32_t seed = 200; seed < 210; ++seed) {
        TRandomEditor editor(seed, false);
        TTestSource source;
        source.SetText(editor.RandomText());
        for (int i = 0; i < 40; ++i) {
            const String before = source.Lines()->Text();
            const P at = editor.Position(source);
            TCVNSourceRange range(&source, false);
            range.FromPosition()->MoveTo(at.first, at.second);
            range.CollapseFrom();
            const String fragment = editor.Fragment() + editor.Fragment();
            range.InsertText(fragment);
            const P end = PositionAt(range.EndPosition());
            range.DeleteText();
            ASSERT_EQ(source.Lines()->Text(), before) << "seed " << seed << " at " << at.first << "," << at.second << " " << StringToUTF8(fragment) << "| end " << end.first << "," << end.second;
        }
    }
}
