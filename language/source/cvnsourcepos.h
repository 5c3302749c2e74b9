// The small value objects of the source model: a position that can keep itself inside the text, a range of two
// positions with the primitive text operations every edit ends in, the view of an editor over the source, and the
// state (cursor, selection, modified flag) that undo records copy. Lines and columns count from 1; a position at
// (0, 0) is unassigned.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "foundation/cvnobject.h"
#include "foundation/cvnstring.h"

class TCVNSource;
class TCVNSourceRange;

enum TCVNSourcePositionRelationship : uint8_t { prBefore, prEqual, prAfter };
enum TCVNSourceRangeDirection : uint8_t { rdForward, rdBackward };

using TCVNSourcePositionChangingEvent = std::function<void()>;
using TCVNSourcePositionChangedEvent = std::function<void()>;
using TCVNSourceRangeChangingEvent = std::function<void()>;
using TCVNSourceRangeChangedEvent = std::function<void()>;

// A line and column in a source. A validated position keeps its line within 1 to the line count and its column at
// least 1 (and, when asked, not before the line's first non-blank column or after its end) on every move.
class TCVNSourcePosition : public TCVNObject {
public:
    TCVNSourcePosition(TCVNSource* ASource, bool AValidated);

    TCVNSource* Source() const { return FSource; }
    bool Validated() const { return FValidated; }
    int32_t Line() const { return FLine; }
    int32_t Column() const { return FColumn; }
    bool ValidateLeadingWhitespace() const { return FValidateLeadingWhitespace; }
    bool ValidateTrailingWhitespace() const { return FValidateTrailingWhitespace; }
    void SetValidateLeadingWhitespace(bool AValue);
    void SetValidateTrailingWhitespace(bool AValue);
    const TCVNSourcePositionChangingEvent& OnChanging() const { return FOnChanging; }
    void SetOnChanging(TCVNSourcePositionChangingEvent AValue) { FOnChanging = std::move(AValue); }
    const TCVNSourcePositionChangedEvent& OnChanged() const { return FOnChanged; }
    void SetOnChanged(TCVNSourcePositionChangedEvent AValue) { FOnChanged = std::move(AValue); }

    // The line and column this position would keep if it were validated.
    int32_t ValidLine() const;
    int32_t ValidColumn(int32_t ALine) const;
    // Stores the valid line and column when the position is validated.
    void Validate();
    // Moves to the valid line and column, validated or not.
    void CheckValid();
    // Nothing when the position already stands there; otherwise changing, store, Validate, changed.
    void MoveTo(int32_t ALine, int32_t AColumn);
    // Stores the line and column without validation (a cursor may stand beyond a line's end), with the events.
    void MoveToFree(int32_t ALine, int32_t AColumn);
    void Assign(const TCVNSourcePosition* APosition) { MoveTo(APosition->FLine, APosition->FColumn); }
    // Adds the deltas (events even for zero deltas).
    void MoveBy(int32_t ALines, int32_t AColumns);
    void MoveToFirstColumn() { MoveTo(FLine, 1); }
    void MoveToLastColumn();
    // Steps through the text, a line break counting as one step.
    void MoveForward(int32_t AColumns, bool AWithinLastColumn);
    void MoveBackward(int32_t AColumns, bool AWithinFirstColumn);
    // Unassigns the position without events.
    void Clear();

    TCVNSourcePositionRelationship Compare(int32_t ALine, int32_t AColumn) const;
    TCVNSourcePositionRelationship Compare(const TCVNSourcePosition* APosition) const
    {
        return Compare(APosition->FLine, APosition->FColumn);
    }
    bool EqualTo(int32_t ALine, int32_t AColumn) const { return Compare(ALine, AColumn) == prEqual; }
    bool EqualTo(const TCVNSourcePosition* APosition) const { return Compare(APosition) == prEqual; }
    bool WithinPositions(const TCVNSourcePosition* AStartPosition, const TCVNSourcePosition* AEndPosition) const;
    bool WithinRange(const TCVNSourceRange* ARange) const;
    bool Unassigned() const { return FLine == 0 && FColumn == 0; }
    bool VisibleInView() const;
    void ScrollIntoView(bool ACentered) const;

protected:
    virtual void DoChanging();
    virtual void DoChanged();

private:
    TCVNSource* FSource;
    bool FValidated;
    bool FValidateLeadingWhitespace = false;
    bool FValidateTrailingWhitespace = false;
    int32_t FLine = 0;
    int32_t FColumn = 0;
    TCVNSourcePositionChangingEvent FOnChanging;
    TCVNSourcePositionChangedEvent FOnChanged;
};

// Two positions: from (where a selection began) and to (where it ends now); start and end are the earlier and the
// later of the two. The from-position is validated, the to-position when the range is made validated. Records that
// must give back exactly what they copied (the states kept by undo) pass AValidatedFrom false.
class TCVNSourceRange : public TCVNObject {
public:
    TCVNSourceRange(TCVNSource* ASource, bool AValidated, bool AValidatedFrom = true);

    TCVNSource* Source() const { return FSource; }
    TCVNSourcePosition* FromPosition() const { return FFromPosition.get(); }
    TCVNSourcePosition* ToPosition() const { return FToPosition.get(); }
    TCVNSourcePosition* StartPosition() const { return FStartPosition; }
    TCVNSourcePosition* EndPosition() const { return FEndPosition; }
    TCVNSourceRangeDirection Direction() const { return FEndPosition == FFromPosition.get() ? rdBackward : rdForward; }
    const TCVNSourceRangeChangingEvent& OnChanging() const { return FOnChanging; }
    void SetOnChanging(TCVNSourceRangeChangingEvent AValue) { FOnChanging = std::move(AValue); }
    const TCVNSourceRangeChangedEvent& OnChanged() const { return FOnChanged; }
    void SetOnChanged(TCVNSourceRangeChangedEvent AValue) { FOnChanged = std::move(AValue); }

    // 0 when the source has no lines or a position is unassigned.
    int32_t LineCount() const;
    // The text between start and end, lines joined by the source's line-break text.
    String Text() const;
    // Deletes the text between start and end (joining lines), then runs the source's change handling.
    void DeleteText();
    // Inserts AText at the start; the range then covers exactly the inserted text. A line ends at CR LF, at a lone
    // LF or at a lone CR, as when a text is loaded.
    void InsertText(std::u16string_view AText);

    // Unassigns both positions without events.
    void Clear();
    void Assign(const TCVNSourceRange* ARange);
    bool EqualTo(const TCVNSourceRange* ARange) const;
    // The start or the end lies within the other range.
    bool Intersects(const TCVNSourceRange* ARange) const;
    void CollapseFrom() { FToPosition->Assign(FFromPosition.get()); }
    void CollapseTo() { FFromPosition->Assign(FToPosition.get()); }
    bool Collapsed() const { return FToPosition->EqualTo(FFromPosition.get()); }
    bool Contains(int32_t ALine, int32_t AColumn) const;
    // This range becomes the overlap with ARange (collapsed onto the later start when they do not overlap).
    void IntersectWith(const TCVNSourceRange* ARange);
    // This range becomes the smallest one that covers both.
    void UnionWith(const TCVNSourceRange* ARange);

protected:
    virtual void DoChanging();
    virtual void DoChanged();

private:
    void PositionChanging();
    void PositionChanged();
    void Normalize();
    // Replaces both positions at once (from, to) with one pair of events.
    void SetPositions(int32_t AFromLine, int32_t AFromColumn, int32_t AToLine, int32_t AToColumn);

    TCVNSource* FSource;
    std::unique_ptr<TCVNSourcePosition> FFromPosition;
    std::unique_ptr<TCVNSourcePosition> FToPosition;
    TCVNSourcePosition* FStartPosition;
    TCVNSourcePosition* FEndPosition;
    TCVNSourceRangeChangingEvent FOnChanging;
    TCVNSourceRangeChangedEvent FOnChanged;
    int FUpdating = 0; // nested position changes report once
};

// The window of an editor over the source.
class TCVNSourceView : public TCVNObject {
public:
    explicit TCVNSourceView(TCVNSource* ASource);

    TCVNSourcePosition* TopLeft() const { return FTopLeft.get(); }
    TCVNSourcePosition* BottomRight() const { return FBottomRight.get(); }
    int32_t VisibleLines() const { return FVisibleLines; }
    int32_t TotalLines() const { return FTotalLines; }
    int32_t VisibleColumns() const { return FVisibleColumns; }
    int32_t TotalColumns() const { return FTotalColumns; }

    // A negative argument keeps the current value; nothing happens when nothing changes.
    void UpdateDimensions(int32_t AVisibleLines, int32_t ATotalLines, int32_t AVisibleColumns, int32_t ATotalColumns);
    int32_t TranslateLineFrom(int32_t ALine) const { return ALine + FTopLeft->Line() - 1; }
    int32_t TranslateLineTo(int32_t ALine) const { return ALine - FTopLeft->Line() + 1; }
    int32_t TranslateColumnFrom(int32_t AColumn) const { return AColumn + FTopLeft->Column() - 1; }
    int32_t TranslateColumnTo(int32_t AColumn) const { return AColumn - FTopLeft->Column() + 1; }
    // How far the top-left must move so that the line (column) is visible, centred when asked.
    int32_t LinesDelta(int32_t ALine, bool ACentered) const;
    int32_t ColumnsDelta(int32_t AColumn, bool ACentered) const;
    // The top-left moved by (VisibleLines - 1, VisibleColumns - 1).
    void UpdateBottomRight();

private:
    void TopLeftChanged();

    TCVNSource* FSource;
    std::unique_ptr<TCVNSourcePosition> FTopLeft;
    std::unique_ptr<TCVNSourcePosition> FLastTopLeft;
    std::unique_ptr<TCVNSourcePosition> FBottomRight;
    int32_t FVisibleLines = 0;
    int32_t FTotalLines = 0;
    int32_t FVisibleColumns = 0;
    int32_t FTotalColumns = 0;
};

// Cursor, selecting mode, selection and modified flag. The source's own state reports its changes to the source;
// the copies kept by undo records report nothing and validate nothing, so that they give back what they copied.
class TCVNSourceState : public TCVNObject {
public:
    TCVNSourceState(TCVNSource* ASource, bool ANotifyChanges);

    TCVNSourcePosition* Cursor() const { return FCursor.get(); }
    bool Selecting() const { return FSelecting; }
    void SetSelecting(bool AValue);
    TCVNSourceRange* Selection() const { return FSelection.get(); }
    TCVNSourceRange* LastSelection() const { return FLastSelection.get(); }
    bool Modified() const { return FModified; }
    void SetModified(bool AValue);

    // The cursor validates leading (trailing) whitespace unless the source's options allow a position before the
    // first (after the last) column.
    void ApplyOptions();
    void Assign(const TCVNSourceState* AState, bool AUpdateModified);
    // Selecting mode, cursor, selection and Modified all equal.
    bool EqualTo(const TCVNSourceState* AState) const;

private:
    TCVNSource* FSource;
    bool FNotifyChanges;
    std::unique_ptr<TCVNSourcePosition> FCursor;
    bool FSelecting = false;
    std::unique_ptr<TCVNSourceRange> FSelection;
    std::unique_ptr<TCVNSourceRange> FLastSelection;
    bool FModified = false;
};
