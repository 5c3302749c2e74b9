// Positions, ranges with their text operations, the view and the state of a source.
#include "language/source/cvnsourcepos.h"

#include <algorithm>

#include "language/source/cvnsource.h"

// ---- Position -------------------------------------------------------------------------------------------------------

TCVNSourcePosition::TCVNSourcePosition(TCVNSource* ASource, bool AValidated) : FSource(ASource), FValidated(AValidated)
{
}

void TCVNSourcePosition::DoChanging()
{
    if (FOnChanging)
        FOnChanging();
}

void TCVNSourcePosition::DoChanged()
{
    if (FOnChanged)
        FOnChanged();
}

void TCVNSourcePosition::SetValidateLeadingWhitespace(bool AValue)
{
    if (AValue == FValidateLeadingWhitespace)
        return;
    FValidateLeadingWhitespace = AValue;
    Validate();
}

void TCVNSourcePosition::SetValidateTrailingWhitespace(bool AValue)
{
    if (AValue == FValidateTrailingWhitespace)
        return;
    FValidateTrailingWhitespace = AValue;
    Validate();
}

// The lower limit is applied last, so a source without lines gives 1 and not 0: with FLine 5 and
// Count 0, min gives 0 and max gives 1.
int32_t TCVNSourcePosition::ValidLine() const { return std::max(std::min(FLine, FSource->Lines()->Count()), 1); }

// ALine is passed in because CheckValid asks about the clamped line while FLine still holds the
// old one. The trailing limit is applied after the leading one, so it wins if the two conflict.
int32_t TCVNSourcePosition::ValidColumn(int32_t ALine) const
{
    int32_t column = std::max(FColumn, 1);
    TCVNSourceLines* lines = FSource->Lines();
    // ValidLine returns 1 even for an empty source, where there is no line to ask for its limits;
    // then only the minimum of 1 applies.
    if (lines->Count() > 0 && ALine >= 1 && ALine <= lines->Count()) {
        const TCVNSourceLine* line = lines->GetLine(ALine - 1);
        if (FValidateLeadingWhitespace)
            column = std::max(column, line->FirstColumn());
        if (FValidateTrailingWhitespace)
            column = std::min(column, line->LastColumn());
    }
    return column;
}

// Writes the fields directly without events, so callers that must report the move put it between
// DoChanging and DoChanged.
void TCVNSourcePosition::Validate()
{
    if (!FValidated)
        return;
    // The line comes first, because the column limits are those of the line the position ends up
    // on.
    FLine = ValidLine();
    FColumn = ValidColumn(FLine);
}

void TCVNSourcePosition::CheckValid()
{
    const int32_t line = ValidLine();
    MoveTo(line, ValidColumn(line));
}

void TCVNSourcePosition::MoveTo(int32_t ALine, int32_t AColumn)
{
    // The comparison uses the requested place, not the validated one. With 10 lines and a
    // validated position at (10, 1), MoveTo(12, 1) raises both events although the position ends
    // at (10, 1) again.
    if (ALine == FLine && AColumn == FColumn)
        return;
    DoChanging();
    FLine = ALine;
    FColumn = AColumn;
    Validate();
    DoChanged();
}

// On a validated position the free place lasts until the next Validate, which MoveTo and MoveBy
// also run.
void TCVNSourcePosition::MoveToFree(int32_t ALine, int32_t AColumn)
{
    if (ALine == FLine && AColumn == FColumn)
        return;
    DoChanging();
    FLine = ALine;
    FColumn = AColumn;
    DoChanged();
}

void TCVNSourcePosition::MoveBy(int32_t ALines, int32_t AColumns)
{
    DoChanging();
    FLine += ALines;
    FColumn += AColumns;
    Validate();
    DoChanged();
}

// FLine must name an existing line, since its text length is read before the move.
void TCVNSourcePosition::MoveToLastColumn() { MoveTo(FLine, FSource->Lines()->GetLine(FLine - 1)->LastColumn()); }

// Walks line by line on local copies until the count fits in the current line. With the last
// column at 5, four limited steps from column 3 find room for 2, so the walk goes to column 1 of
// the next line with 3 steps left and ends at column 4.
void TCVNSourcePosition::MoveForward(int32_t AColumns, bool AWithinLastColumn)
{
    if (Unassigned() || AColumns <= 0)
        return;
    // Worked out first, so that a missing line raises before anything is reported.
    TCVNSourceLines* lines = FSource->Lines();
    int32_t line = FLine, column = FColumn, count = AColumns;
    // Without a limit the whole count is added to the column, so the position never leaves its
    // line.
    const bool limited = AWithinLastColumn || FValidateTrailingWhitespace;
    while (count > 0) {
        const TCVNSourceLine* sourceLine = lines->GetLine(line - 1);
        // A column beyond the line's end would give negative room; max turns that into none, so
        // the next step goes to the following line.
        if (!limited || count <= std::max(sourceLine->LastColumn() - column, 0)) {
            column += count;
            break;
        }
        if (line < lines->Count()) {
            // The line break is one step; what was left of the line before it is not counted.
            ++line;
            column = FValidateLeadingWhitespace ? lines->GetLine(line - 1)->FirstColumn() : 1;
            --count;
        } else {
            // There is no line to continue on, so the position stops at the end of the text and
            // the remaining count is dropped.
            column = sourceLine->LastColumn();
            break;
        }
    }
    // The result is stored directly and not through MoveTo, so it is not validated again, and the
    // events come even if the position did not move, as at the end of the text.
    DoChanging();
    FLine = line;
    FColumn = column;
    DoChanged();
}

void TCVNSourcePosition::MoveBackward(int32_t AColumns, bool AWithinFirstColumn)
{
    if (Unassigned() || AColumns <= 0)
        return;
    TCVNSourceLines* lines = FSource->Lines();
    int32_t line = FLine, column = FColumn, count = AColumns;
    const bool limited = AWithinFirstColumn || FValidateLeadingWhitespace;
    while (count > 0) {
        const TCVNSourceLine* sourceLine = lines->GetLine(line - 1);
        // Without a limit the room is the whole column, one step more than the distance to column
        // 1. From column 3, three steps back fit and give column 0, which the check below turns
        // into the end of the line above.
        const int32_t room = limited ? std::max(column - sourceLine->FirstColumn(), 0) : column;
        if (count <= room) {
            column -= count;
            if (column < 1) {
                if (line > 1) {
                    --line;
                    column = lines->GetLine(line - 1)->LastColumn();
                } else {
                    column = 1;
                }
            }
            break;
        }
        // As in MoveForward, crossing to the neighbouring line costs one step and the unused room
        // of the line being left is not subtracted.
        if (line > 1) {
            --line;
            column = lines->GetLine(line - 1)->LastColumn();
            --count;
        } else {
            column = 1;
            break;
        }
    }
    DoChanging();
    FLine = line;
    FColumn = column;
    DoChanged();
}

// Goes past MoveTo, because Validate would turn (0, 0) into (1, 1) on a validated position.
void TCVNSourcePosition::Clear()
{
    FLine = 0;
    FColumn = 0;
}

TCVNSourcePositionRelationship TCVNSourcePosition::Compare(int32_t ALine, int32_t AColumn) const
{
    if (FLine < ALine || (FLine == ALine && FColumn < AColumn))
        return prBefore;
    if (FLine == ALine && FColumn == AColumn)
        return prEqual;
    return prAfter;
}

// Both bounds are included. The start must not be after the end, or nothing lies within.
bool TCVNSourcePosition::WithinPositions(const TCVNSourcePosition* AStartPosition,
                                         const TCVNSourcePosition* AEndPosition) const
{
    return Compare(AStartPosition) != prBefore && Compare(AEndPosition) != prAfter;
}

bool TCVNSourcePosition::WithinRange(const TCVNSourceRange* ARange) const
{
    return WithinPositions(ARange->StartPosition(), ARange->EndPosition());
}

bool TCVNSourcePosition::VisibleInView() const
{
    const TCVNSourceView* view = FSource->View();
    return WithinPositions(view->TopLeft(), view->BottomRight());
}

// Moves the view and not this position. Centring applies to lines only; columns scroll by the
// smallest distance. MoveBy reports zero deltas too, so the view's change handling also runs when
// the position was already visible.
void TCVNSourcePosition::ScrollIntoView(bool ACentered) const
{
    TCVNSourceView* view = FSource->View();
    view->TopLeft()->MoveBy(view->LinesDelta(FLine, ACentered), view->ColumnsDelta(FColumn, false));
}

// ---- Range ----------------------------------------------------------------------------------------------------------

TCVNSourceRange::TCVNSourceRange(TCVNSource* ASource, bool AValidated, bool AValidatedFrom)
    : FSource(ASource), FFromPosition(std::make_unique<TCVNSourcePosition>(ASource, AValidatedFrom)),
      FToPosition(std::make_unique<TCVNSourcePosition>(ASource, AValidated)), FStartPosition(FFromPosition.get()),
      FEndPosition(FToPosition.get())
{
    // Both positions report to the same pair of handlers, so a caller may move either one directly
    // and the range still keeps start and end in order.
    for (TCVNSourcePosition* position : {FFromPosition.get(), FToPosition.get()}) {
        position->SetOnChanging([this] { PositionChanging(); });
        position->SetOnChanged([this] { PositionChanged(); });
    }
    Normalize();
}

void TCVNSourceRange::DoChanging()
{
    if (FOnChanging)
        FOnChanging();
}

void TCVNSourceRange::DoChanged()
{
    if (FOnChanged)
        FOnChanged();
}

void TCVNSourceRange::PositionChanging()
{
    // Moves made while another one is under way (normalizing, or both positions set at once) report once.
    if (++FUpdating > 1)
        return;
    try {
        DoChanging();
    } catch (...) {
        // The matching PositionChanged will not come after a failed start, so the count is taken
        // back here; otherwise later changes would look nested and stay silent.
        --FUpdating;
        throw;
    }
}

// The outermost call normalizes while the count is still 1. Moves made by Normalize therefore
// raise it to 2 and back without reporting, and so do moves that a changed handler makes on this
// range.
void TCVNSourceRange::PositionChanged()
{
    if (FUpdating > 1) {
        --FUpdating;
        return;
    }
    // The destructor ends the update even when Normalize or the handler throws.
    struct TDone {
        int& FCount;
        ~TDone() { FCount = 0; }
    } done{FUpdating};
    Normalize();
    DoChanged();
}

// First fills an unassigned position from the other one, so moving one end of a cleared range to
// (2, 3) gives a collapsed range there. Then points start and end at the earlier and later
// position; equal positions count as forward.
void TCVNSourceRange::Normalize()
{
    if (FToPosition->Unassigned())
        FToPosition->Assign(FFromPosition.get());
    else if (FFromPosition->Unassigned())
        FFromPosition->Assign(FToPosition.get());
    if (FFromPosition->Compare(FToPosition.get()) == prAfter) {
        FStartPosition = FToPosition.get();
        FEndPosition = FFromPosition.get();
    } else {
        FStartPosition = FFromPosition.get();
        FEndPosition = FToPosition.get();
    }
}

void TCVNSourceRange::SetPositions(int32_t AFromLine, int32_t AFromColumn, int32_t AToLine, int32_t AToColumn)
{
    if (FFromPosition->EqualTo(AFromLine, AFromColumn) && FToPosition->EqualTo(AToLine, AToColumn))
        return;
    // Opens an outer update, so the two moves below are nested and listeners never see a new
    // from-position paired with the old to-position. It stands outside the try because it takes
    // back its own count on failure.
    PositionChanging();
    try {
        FFromPosition->MoveTo(AFromLine, AFromColumn);
        FToPosition->MoveTo(AToLine, AToColumn);
    } catch (...) {
        // Closes the outer update also after a failed move, so that start and end fit whatever was
        // stored and the count returns to 0.
        PositionChanged();
        throw;
    }
    PositionChanged();
}

int32_t TCVNSourceRange::LineCount() const
{
    if (FSource->Lines()->Count() == 0 || FStartPosition->Unassigned() || FEndPosition->Unassigned())
        return 0;
    return FEndPosition->Line() - FStartPosition->Line() + 1;
}

String TCVNSourceRange::Text() const
{
    const int32_t count = LineCount();
    if (count < 1)
        return String();
    TCVNSourceLines* lines = FSource->Lines();
    const int32_t startLine = FStartPosition->Line(), endLine = FEndPosition->Line();
    // A single line needs both column limits at once; the general path below would take its head
    // and tail as two separate pieces.
    if (count == 1)
        return lines->GetLine(startLine - 1)->GetTextWithin(FStartPosition->Column(), FEndPosition->Column());
    const String& lineBreak = FSource->NewLine();
    String text = lines->GetLine(startLine - 1)->GetTextFrom(FStartPosition->Column());
    for (int32_t line = startLine + 1; line < endLine; ++line) {
        text += lineBreak;
        text += lines->GetLine(line - 1)->Text();
    }
    text += lineBreak;
    text += lines->GetLine(endLine - 1)->GetTextTo(FEndPosition->Column());
    return text;
}

// Across lines, the first line is cut at the start column, the lines after it up to the end line
// are removed, and the tail of the last one is appended. The range's own positions are not moved
// here, so Changed receives the range with its extent from before the deletion.
void TCVNSourceRange::DeleteText()
{
    if (LineCount() <= 0)
        return;
    FSource->ResetChangedLines();
    TCVNSourceLines* lines = FSource->Lines();
    const int32_t startLine = FStartPosition->Line(), startColumn = FStartPosition->Column();
    const int32_t endLine = FEndPosition->Line(), endColumn = FEndPosition->Column();
    TCVNSourceLine* first = lines->GetLine(startLine - 1);
    if (startLine == endLine) {
        first->DeleteWithin(startColumn, endColumn);
    } else {
        const TCVNSourceLine* last = lines->GetLine(endLine - 1);
        // The tail and the line-ending flag are copied now, because the last line is itself
        // removed by the loop below.
        const String rest = last->GetTextFrom(endColumn);
        const bool endNewLine = last->EndNewLine();
        first->Truncate(startColumn);
        for (int32_t index = endLine - 1; index >= startLine; --index)
            lines->Delete(index);
        first->InsertText(startColumn, rest);
        // The joined line ends as the last line did, so a text without a final line break stays
        // without one.
        first->SetEndNewLine(endNewLine);
    }
    FSource->Changed(this);
}

namespace {

// The next line break at or after APosition: its position and length (CR LF, LF or CR); false when there is none.
bool FindLineBreak(std::u16string_view AText, size_t APosition, size_t& ABreak, size_t& ALength)
{
    ABreak = AText.find_first_of(u"\r\n", APosition);
    if (ABreak == std::u16string_view::npos)
        return false;
    // CR LF is taken as one break, or it would produce an additional empty line. The size check
    // makes a CR at the very end of the text a break of length 1.
    ALength = AText[ABreak] == u'\r' && ABreak + 1 < AText.size() && AText[ABreak + 1] == u'\n' ? 2 : 1;
    return true;
}

} // namespace

// Text the range covered before is not deleted; the end is moved to close the inserted text.
// Inserting "X", a line break and "Y" at column 3 of "abcd" gives "abX" and "Ycd", with the end on
// the second line after "Y".
void TCVNSourceRange::InsertText(std::u16string_view AText)
{
    if (AText.empty())
        return;
    FSource->ResetChangedLines();
    TCVNSourceLines* lines = FSource->Lines();
    const int32_t startLine = FStartPosition->Line(), startColumn = FStartPosition->Column();
    size_t lineBreak = 0, breakLength = 0;
    if (!FindLineBreak(AText, 0, lineBreak, breakLength)) {
        lines->GetLine(startLine - 1)->InsertText(startColumn, AText);
        FEndPosition->MoveTo(startLine, startColumn + static_cast<int32_t>(AText.size()));
    } else {
        TCVNSourceLine* line = lines->GetLine(startLine - 1);
        // What follows the insertion point is set aside with the line's ending flag; both belong
        // to the last inserted line, which is not known until the loop is done.
        const String rest = line->GetTextFrom(startColumn);
        const bool endNewLine = line->EndNewLine();
        line->Truncate(startColumn);
        int32_t current = startLine, column = startColumn;
        size_t position = 0;
        do {
            line->InsertText(column, AText.substr(position, lineBreak - position));
            line->SetEndNewLine(true);
            // current is the number, from 1, of the line just finished, which is also the index,
            // from 0, of the place right after it.
            line = lines->Insert(current, true);
            ++current;
            column = 1;
            position = lineBreak + breakLength;
        } while (FindLineBreak(AText, position, lineBreak, breakLength));
        line->InsertText(column, AText.substr(position));
        column = line->LastColumn();
        // The end is set after the new line exists, so validation does not pull it back to an
        // earlier line, and before the set-aside text returns, so that text stays outside the
        // range.
        FEndPosition->MoveTo(current, column);
        line->InsertText(column, rest);
        line->SetEndNewLine(endNewLine);
    }
    FSource->Changed(this);
}

// Clearing the positions raises no event, so Normalize does not run and start and end must be
// reset by hand.
void TCVNSourceRange::Clear()
{
    FFromPosition->Clear();
    FToPosition->Clear();
    FStartPosition = FFromPosition.get();
    FEndPosition = FToPosition.get();
}

void TCVNSourceRange::Assign(const TCVNSourceRange* ARange)
{
    SetPositions(ARange->FFromPosition->Line(), ARange->FFromPosition->Column(), ARange->FToPosition->Line(),
                 ARange->FToPosition->Column());
}

// Compares start and end, so two ranges over the same text are equal even when their directions
// differ.
bool TCVNSourceRange::EqualTo(const TCVNSourceRange* ARange) const
{
    return FStartPosition->EqualTo(ARange->FStartPosition) && FEndPosition->EqualTo(ARange->FEndPosition);
}

bool TCVNSourceRange::Intersects(const TCVNSourceRange* ARange) const
{
    return FStartPosition->WithinRange(ARange) || FEndPosition->WithinRange(ARange);
}

// Both ends are included, so the place directly after the last covered character counts as
// contained.
bool TCVNSourceRange::Contains(int32_t ALine, int32_t AColumn) const
{
    return FStartPosition->Compare(ALine, AColumn) != prAfter && FEndPosition->Compare(ALine, AColumn) != prBefore;
}

void TCVNSourceRange::IntersectWith(const TCVNSourceRange* ARange)
{
    const TCVNSourcePosition* start =
        FStartPosition->Compare(ARange->FStartPosition) == prAfter ? FStartPosition : ARange->FStartPosition;
    const TCVNSourcePosition* end =
        FEndPosition->Compare(ARange->FEndPosition) == prBefore ? FEndPosition : ARange->FEndPosition;
    if (start->Compare(end) == prAfter)
        end = start;
    // start and end may point at this range's own positions; passing plain numbers reads all four
    // values before either position moves.
    SetPositions(start->Line(), start->Column(), end->Line(), end->Column());
}

void TCVNSourceRange::UnionWith(const TCVNSourceRange* ARange)
{
    const TCVNSourcePosition* start =
        FStartPosition->Compare(ARange->FStartPosition) == prBefore ? FStartPosition : ARange->FStartPosition;
    const TCVNSourcePosition* end =
        FEndPosition->Compare(ARange->FEndPosition) == prAfter ? FEndPosition : ARange->FEndPosition;
    SetPositions(start->Line(), start->Column(), end->Line(), end->Column());
}

// ---- View -----------------------------------------------------------------------------------------------------------

TCVNSourceView::TCVNSourceView(TCVNSource* ASource)
    : FSource(ASource), FTopLeft(std::make_unique<TCVNSourcePosition>(ASource, true)),
      FLastTopLeft(std::make_unique<TCVNSourcePosition>(ASource, false)),
      FBottomRight(std::make_unique<TCVNSourcePosition>(ASource, false))
{
    FTopLeft->SetOnChanged([this] { TopLeftChanged(); });
}

// The corner is inclusive: a top line of 10 with 20 visible lines gives 29. It is not validated,
// so it may lie beyond the last line of the text.
void TCVNSourceView::UpdateBottomRight()
{
    FBottomRight->MoveTo(FTopLeft->Line() + FVisibleLines - 1, FTopLeft->Column() + FVisibleColumns - 1);
}

// The bottom-right is updated before the source is told, so that it finds a consistent view. The
// last top-left is replaced at the end, since the deltas are measured from it.
void TCVNSourceView::TopLeftChanged()
{
    UpdateBottomRight();
    // The first change after creation has no earlier top-left to scroll from.
    if (!FLastTopLeft->Unassigned())
        FSource->ViewScrolled(FTopLeft->Line() - FLastTopLeft->Line(), FTopLeft->Column() - FLastTopLeft->Column());
    FLastTopLeft->Assign(FTopLeft.get());
}

void TCVNSourceView::UpdateDimensions(int32_t AVisibleLines, int32_t ATotalLines, int32_t AVisibleColumns,
                                      int32_t ATotalColumns)
{
    auto changes = [](int32_t AValue, int32_t ACurrent) { return AValue >= 0 && AValue != ACurrent; };
    if (!changes(AVisibleLines, FVisibleLines) && !changes(ATotalLines, FTotalLines) &&
        !changes(AVisibleColumns, FVisibleColumns) && !changes(ATotalColumns, FTotalColumns))
        return;
    if (AVisibleLines >= 0)
        FVisibleLines = AVisibleLines;
    if (ATotalLines >= 0)
        FTotalLines = ATotalLines;
    if (AVisibleColumns >= 0)
        FVisibleColumns = AVisibleColumns;
    if (ATotalColumns >= 0)
        FTotalColumns = ATotalColumns;
    // A change of dimensions scrolls back to column 1. When the top-left already stands there no
    // event comes, hence the explicit update of the bottom-right below.
    FTopLeft->MoveToFirstColumn();
    UpdateBottomRight();
    FSource->ViewChanged();
}

namespace {

// How far the top must move so that APosition is within AVisible lines (columns) from it.
int32_t ScrollDelta(int32_t ATop, int32_t APosition, bool ACentered, int32_t AVisible)
{
    // For a window of 5 lines from 10 to 14, position 17 gives 3, so it becomes the last visible
    // line; centred it gives 5, so the window 15 to 19 has it in the middle. Position 7 gives -3,
    // or -5 when centred.
    const int32_t half = AVisible / 2;
    if (APosition < ATop)
        return ACentered ? std::max(0, APosition - half) - ATop : APosition - ATop;
    if (APosition > ATop + AVisible - 1)
        return ACentered ? std::max(0, APosition - ATop - half) : APosition - (ATop + AVisible - 1);
    return 0;
}

} // namespace

int32_t TCVNSourceView::LinesDelta(int32_t ALine, bool ACentered) const
{
    // With no visible lines there is no window to fit the line into, so nothing scrolls.
    return FVisibleLines == 0 ? 0 : ScrollDelta(FTopLeft->Line(), ALine, ACentered, FVisibleLines);
}

int32_t TCVNSourceView::ColumnsDelta(int32_t AColumn, bool ACentered) const
{
    return FVisibleColumns == 0 ? 0 : ScrollDelta(FTopLeft->Column(), AColumn, ACentered, FVisibleColumns);
}

// ---- State ----------------------------------------------------------------------------------------------------------

TCVNSourceState::TCVNSourceState(TCVNSource* ASource, bool ANotifyChanges)
    : FSource(ASource), FNotifyChanges(ANotifyChanges),
      FCursor(std::make_unique<TCVNSourcePosition>(ASource, ANotifyChanges)),
      // A copy holds the selection exactly as it was, also one that edits left beyond the end of the text.
      FSelection(std::make_unique<TCVNSourceRange>(ASource, ANotifyChanges, ANotifyChanges)),
      FLastSelection(std::make_unique<TCVNSourceRange>(ASource, false))
{
    if (FNotifyChanges) {
        FCursor->SetOnChanging([this] { FSource->CursorChanging(); });
        FCursor->SetOnChanged([this] { FSource->CursorChanged(); });
    }
    // Runs before the selection moves, so FLastSelection holds the previous one. This is wired for
    // silent copies too.
    FSelection->SetOnChanging([this] { FLastSelection->Assign(FSelection.get()); });
    FSelection->SetOnChanged([this] {
        if (FNotifyChanges)
            FSource->SelectionChanged();
    });
    // Reads the source's options and, for a validated cursor, may read its lines, so the source
    // must have both before it creates this state.
    ApplyOptions();
}

void TCVNSourceState::SetSelecting(bool AValue)
{
    if (AValue == FSelecting)
        return;
    // Changing the mode alone raises no selection event, so the previous selection is recorded
    // here.
    FLastSelection->Assign(FSelection.get());
    FSelecting = AValue;
    if (!AValue)
        FSelection->CollapseTo();
    // Tells the source about the mode itself, which may change without the selection moving.
    if (FNotifyChanges)
        FSource->SelectionChanged();
}

void TCVNSourceState::SetModified(bool AValue)
{
    if (AValue == FModified)
        return;
    FModified = AValue;
    if (FNotifyChanges)
        FSource->StateChanged();
}

void TCVNSourceState::ApplyOptions()
{
    const TCVNSourceOptions options = FSource->Options();
    FCursor->SetValidateLeadingWhitespace(!options.Contains(soAllowPositionBeforeFirstColumn));
    FCursor->SetValidateTrailingWhitespace(!options.Contains(soAllowPositionAfterLastColumn));
}

// Compares the from- and to-positions and not start and end, so a selection made in the other
// direction counts as different.
bool TCVNSourceState::EqualTo(const TCVNSourceState* AState) const
{
    return FSelecting == AState->FSelecting && FModified == AState->FModified &&
           FCursor->EqualTo(AState->FCursor.get()) &&
           FSelection->FromPosition()->EqualTo(AState->FSelection->FromPosition()) &&
           FSelection->ToPosition()->EqualTo(AState->FSelection->ToPosition());
}

void TCVNSourceState::Assign(const TCVNSourceState* AState, bool AUpdateModified)
{
    if (EqualTo(AState))
        return;
    FCursor->Assign(AState->FCursor.get());
    // Must come before the selection is assigned: leaving selecting mode collapses the selection
    // and would destroy the one just copied.
    SetSelecting(AState->FSelecting);
    FSelection->Assign(AState->FSelection.get());
    if (AUpdateModified)
        SetModified(AState->FModified);
}
