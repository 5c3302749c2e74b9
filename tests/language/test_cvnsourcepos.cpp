// Positions, ranges, the view and the state: validation, stepping through the text, the range text operations
// and the scrolling arithmetic.
#include <gtest/gtest.h>

#include "language/source/cvnsourcepos.h"
#include "tests/language/languagetest.h"

using langtest::LineTexts;
using langtest::TTestSource;

namespace {

// Puts line and column in one value, so a single check covers both.
std::pair<int32_t, int32_t> At(const TCVNSourcePosition* APosition)
{
    return {APosition->Line(), APosition->Column()};
}

using P = std::pair<int32_t, int32_t>;

} // namespace

TEST(CVNSourcePosition, ValidationKeepsPositionsInTheText)
{
    TTestSource source;
    source.SetText(u"abc\r\n  def\r\nx");
    // The second argument turns validation on, which pulls each move back into the text.
    TCVNSourcePosition position(&source, true);
    EXPECT_TRUE(position.Unassigned());
    position.MoveTo(2, 2);
    position.MoveTo(0, 0);
    EXPECT_EQ(At(&position), P(1, 1));
    position.MoveTo(9, 0);
    EXPECT_EQ(At(&position), P(3, 1));
    position.MoveTo(1, 40);
    EXPECT_EQ(At(&position), P(1, 40));
    // Switching the option on corrects the current position at once: column 40 becomes 4, just
    // after abc.
    position.SetValidateTrailingWhitespace(true);
    EXPECT_EQ(At(&position), P(1, 4));
    position.MoveTo(2, 1);
    position.SetValidateLeadingWhitespace(true);
    EXPECT_EQ(At(&position), P(2, 3));

    // Without validation the position keeps whatever it is given, until CheckValid corrects it on
    // request.
    TCVNSourcePosition free(&source, false);
    free.MoveTo(9, 0);
    EXPECT_EQ(At(&free), P(9, 0));
    free.CheckValid(); // valid whether validated or not
    EXPECT_EQ(At(&free), P(3, 1));

    int changing = 0, changed = 0;
    // The handlers are set after CheckValid, so the counts cover only the calls below. Clear
    // leaves the changed count as it was, so code that follows this event does not hear of a
    // cleared position.
    free.SetOnChanging([&] { ++changing; });
    free.SetOnChanged([&] { ++changed; });
    free.MoveTo(3, 1); // unchanged: no events
    free.MoveBy(0, 0); // always events
    EXPECT_EQ(changing, 1);
    EXPECT_EQ(changed, 1);
    free.Clear();
    EXPECT_TRUE(free.Unassigned());
    EXPECT_EQ(changed, 1);
}

TEST(CVNSourcePosition, SteppingForwardAndBackward)
{
    TTestSource source;
    source.SetText(u"abcd\r\nefgh\r\n  ij");
    // Not validated, so that a move with unlimited room can end in column 12 of a four-character
    // line.
    TCVNSourcePosition p(&source, false);
    // Within keeps a move inside the text of a line: forwards up to the column after the last
    // character, backwards down to the first non-blank.
    struct TCase {
        P From;
        int32_t Count;
        bool Forward, Within;
        P To;
    };
    const TCase cases[] = {
        // The room on line 1 is 2: the line break takes one step and what was left is not counted.
        {{1, 3}, 3, true, true, {2, 3}},
        {{1, 3}, 2, true, true, {1, 5}},
        {{1, 5}, 1, true, true, {2, 1}},
        {{1, 3}, 9, true, false, {1, 12}}, // unlimited room
        {{3, 4}, 9, true, true, {3, 5}},   // the last line ends the move
        {{1, 1}, 1, false, false, {1, 1}},
        {{2, 1}, 1, false, false, {1, 5}},
        {{2, 3}, 2, false, false, {2, 1}},
        {{2, 3}, 3, false, false, {1, 5}},
        {{2, 3}, 4, false, false, {1, 2}}, // the line break is one step, as forwards
        {{3, 5}, 2, false, true, {3, 3}},
        {{3, 3}, 1, false, true, {2, 5}}, // no room before the first non-blank
        {{1, 2}, 0, true, true, {1, 2}},
    };
    for (const TCase& c : cases) {
        p.MoveTo(c.From.first, c.From.second);
        if (c.Forward)
            p.MoveForward(c.Count, c.Within);
        else
            p.MoveBackward(c.Count, c.Within);
        EXPECT_EQ(At(&p), c.To) << c.From.first << "," << c.From.second << " by " << c.Count;
    }
    // An unassigned position has no place to step from, so the move leaves it unassigned.
    p.Clear();
    p.MoveForward(3, true);
    EXPECT_TRUE(p.Unassigned());
}

TEST(CVNSourceRange, StartEndAndRelations)
{
    TTestSource source;
    source.SetText(u"1\r\n2\r\n3\r\n4\r\n5\r\n6");
    TCVNSourceRange range(&source, true);
    int changing = 0, changed = 0;
    range.SetOnChanging([&] { ++changing; });
    range.SetOnChanged([&] { ++changed; });
    range.FromPosition()->MoveTo(5, 3);
    // The to-position was unassigned: it took the from-position's place.
    EXPECT_EQ(At(range.ToPosition()), P(5, 3));
    EXPECT_TRUE(range.Collapsed());
    // Both positions moved, yet the range raises one pair of events.
    EXPECT_EQ(changing, 1);
    EXPECT_EQ(changed, 1);
    // The to-position now lies before the from-position. Start and end give the two in text order,
    // while from and to keep the direction in which the range was made.
    range.ToPosition()->MoveTo(2, 1);
    EXPECT_EQ(At(range.StartPosition()), P(2, 1));
    EXPECT_EQ(At(range.EndPosition()), P(5, 3));
    EXPECT_EQ(range.Direction(), rdBackward);
    EXPECT_EQ(range.LineCount(), 4);
    EXPECT_TRUE(range.Contains(3, 9));
    EXPECT_FALSE(range.Contains(5, 4));

    TCVNSourceRange other(&source, true);
    other.FromPosition()->MoveTo(1, 1);
    other.ToPosition()->MoveTo(3, 1);
    EXPECT_TRUE(range.Intersects(&other));
    other.ToPosition()->MoveTo(6, 1); // strictly contains: the test looks at this range's ends only
    EXPECT_TRUE(range.Intersects(&other));
    EXPECT_FALSE(other.Intersects(&range));

    // Reset so that Assign is counted alone: it replaces both ends and reports one change.
    changed = 0;
    range.Assign(&other);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(range.Direction(), rdForward);
    EXPECT_TRUE(range.EqualTo(&other));
    range.CollapseFrom();
    EXPECT_EQ(At(range.EndPosition()), P(1, 1));

    range.FromPosition()->MoveTo(2, 1);
    range.ToPosition()->MoveTo(4, 1);
    other.FromPosition()->MoveTo(3, 1);
    other.ToPosition()->MoveTo(6, 1);
    TCVNSourceRange work(&source, true);
    work.Assign(&range);
    work.IntersectWith(&other);
    EXPECT_EQ(At(work.StartPosition()), P(3, 1));
    EXPECT_EQ(At(work.EndPosition()), P(4, 1));
    work.Assign(&range);
    work.UnionWith(&other);
    EXPECT_EQ(At(work.StartPosition()), P(2, 1));
    EXPECT_EQ(At(work.EndPosition()), P(6, 1));
}

TEST(CVNSourceRange, TextInsertAndDelete)
{
    TTestSource source;
    source.SetText(u"abc\r\ndefg");
    TCVNSourceRange range(&source, false);
    // The end column is left out: the range takes bc, the break and de, and stops before f.
    // Deleting it joins what is left of both lines into afg.
    range.FromPosition()->MoveTo(1, 2);
    range.ToPosition()->MoveTo(2, 3);
    EXPECT_EQ(range.Text(), u"bc\r\nde");
    range.DeleteText();
    EXPECT_EQ(LineTexts(source), (std::vector<String>{u"afg"}));

    // Every kind of line break in the inserted text makes a line; the range then covers the inserted text.
    for (const String& text : {String(u"x\r\ny"), String(u"x\ny"), String(u"x\ry")}) {
        source.SetText(u"abc");
        range.FromPosition()->MoveTo(1, 2);
        // The range may still span the text inserted in the round before, so it is collapsed to a
        // plain insertion point.
        range.CollapseFrom();
        range.InsertText(text);
        EXPECT_EQ(LineTexts(source), (std::vector<String>{u"ax", u"ybc"}));
        EXPECT_EQ(At(range.StartPosition()), P(1, 2));
        EXPECT_EQ(At(range.EndPosition()), P(2, 2));
        // The text of a range is built with CR LF between lines, whichever break was inserted.
        EXPECT_EQ(range.Text(), u"x\r\ny");
    }
    source.SetText(u"abc\r\nlast");
    range.FromPosition()->MoveTo(1, 4);
    range.CollapseFrom();
    range.InsertText(u"1\r\n2\r\n\r\n3");
    EXPECT_EQ(LineTexts(source), (std::vector<String>{u"abc1", u"2", u"", u"3", u"last"}));
    EXPECT_EQ(At(range.EndPosition()), P(4, 2));
    range.DeleteText();
    EXPECT_EQ(source.GetText(), u"abc\r\nlast");
    // Beyond the end of a line the text is padded with blanks.
    range.FromPosition()->MoveTo(1, 6);
    range.CollapseFrom();
    range.InsertText(u"x");
    EXPECT_EQ(source.Lines()->GetLine(0)->Text(), u"abc  x");
    EXPECT_EQ(At(range.EndPosition()), P(1, 7));
    // The last line keeps having no line break after it.
    source.SetText(u"ab");
    range.FromPosition()->MoveTo(1, 2);
    range.CollapseFrom();
    // Splitting ab gives the first half the new break, while b takes over the state of the old
    // last line, which had none.
    range.InsertText(u"\r\n");
    EXPECT_EQ(source.GetText(), u"a\r\nb");
}

TEST(CVNSourceView, DimensionsAndScrolling)
{
    TTestSource source;
    String text;
    for (int i = 0; i < 100; ++i)
        text += u"line\r\n";
    source.SetText(text);
    TCVNSourceView* view = source.View();
    int viewChanged = 0;
    std::vector<P> scrolls;
    source.SetOnViewChanged([&] { ++viewChanged; });
    source.SetOnViewScrolled([&](int32_t ALines, int32_t AColumns) { scrolls.emplace_back(ALines, AColumns); });

    view->UpdateDimensions(20, 100, 60, 200);
    EXPECT_EQ(viewChanged, 1);
    EXPECT_EQ(At(view->BottomRight()), P(20, 60));
    // A value of -1 keeps the current dimension.
    view->UpdateDimensions(-1, -1, 80, -1);
    EXPECT_EQ(view->VisibleLines(), 20);
    EXPECT_EQ(view->TotalLines(), 100);
    EXPECT_EQ(view->VisibleColumns(), 80);
    EXPECT_EQ(view->TotalColumns(), 200);
    view->UpdateDimensions(-1, 100, 80, -1); // nothing changes
    EXPECT_EQ(viewChanged, 2);

    view->TopLeft()->MoveTo(30, 1);
    EXPECT_EQ(scrolls.back(), P(29, 0));
    EXPECT_EQ(At(view->BottomRight()), P(49, 80));
    // The result is the distance from the current top line, 30. Without centring, a line above
    // becomes the top and a line below becomes the bottom: 70 - 20 + 1 = 51. With centring, the
    // top is the line less half the view: 70 - 10 = 60.
    EXPECT_EQ(view->LinesDelta(10, false), -20); // top 10
    EXPECT_EQ(view->LinesDelta(10, true), -30);  // top 0, that is line 1
    EXPECT_EQ(view->LinesDelta(70, false), 21);  // top 51
    EXPECT_EQ(view->LinesDelta(70, true), 30);   // top 60
    EXPECT_EQ(view->LinesDelta(40, true), 0);
    TCVNSourcePosition position(&source, false);
    position.MoveTo(10, 1);
    EXPECT_FALSE(position.VisibleInView());
    position.ScrollIntoView(true);
    EXPECT_EQ(view->TopLeft()->Line(), 1);
    EXPECT_TRUE(position.VisibleInView());
    EXPECT_EQ(view->TranslateLineFrom(3), 3);
    view->TopLeft()->MoveTo(51, 1);
    // The first call turns a row of the view into a line of the text, the second goes the other
    // way: 60 - 51 + 1 = 10.
    EXPECT_EQ(view->TranslateLineFrom(1), 51);
    EXPECT_EQ(view->TranslateLineTo(60), 10);
}

TEST(CVNSourceState, SelectingAssignAndOptions)
{
    TTestSource source;
    source.SetText(u"abc\r\n   def");
    TCVNSourceState* state = source.State();
    int selectionChanged = 0, stateChanged = 0;
    source.SetOnSelectionChanged([&] { ++selectionChanged; });
    source.SetOnStateChanged([&] { ++stateChanged; });
    state->Selection()->FromPosition()->MoveTo(1, 2);
    state->Selection()->ToPosition()->MoveTo(2, 3);
    EXPECT_EQ(At(state->LastSelection()->ToPosition()), P(1, 1)); // copied before the change
    state->SetSelecting(true);
    state->SetSelecting(false); // ending selecting mode collapses onto the to-position
    EXPECT_TRUE(state->Selection()->Collapsed());
    EXPECT_EQ(At(state->Selection()->FromPosition()), P(2, 3));
    // A lower bound: the two moves and the collapse report a change, and further events are
    // allowed.
    EXPECT_GE(selectionChanged, 3);

    TCVNSourceState copy(&source, false);
    copy.Cursor()->MoveTo(9, 40); // a copy's cursor is not validated
    EXPECT_EQ(At(copy.Cursor()), P(9, 40));
    // The flag says whether Modified is copied too. The copy is taken while it is still true, so
    // after SetModified(false) the first Assign back leaves it false and the second makes it true
    // again.
    copy.Assign(state, true);
    EXPECT_TRUE(copy.EqualTo(state));
    state->SetModified(false);
    EXPECT_EQ(stateChanged, 1);
    state->Assign(&copy, false);
    EXPECT_FALSE(state->Modified());
    state->Assign(&copy, true);
    EXPECT_TRUE(state->Modified());

    // Options decide whether the cursor may stand before the first or after the last column.
    source.SetOptions({});
    state->Cursor()->MoveTo(2, 1);
    EXPECT_EQ(At(state->Cursor()), P(2, 4));
    state->Cursor()->MoveTo(1, 9);
    EXPECT_EQ(At(state->Cursor()), P(1, 4));
    source.SetOptions({soAllowPositionBeforeFirstColumn, soAllowPositionAfterLastColumn});
    state->Cursor()->MoveTo(1, 9);
    EXPECT_EQ(At(state->Cursor()), P(1, 9));
}
