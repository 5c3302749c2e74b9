// The designer's mouse and keyboard interaction: input offered to the library's controllers first, then selecting,
// inserting with a rubber band, rubber-band selection, moving and sizing with snapping to the grid, keyboard
// navigation and nudging, and the library's timers.
#include <cmath>

#include "design/cvndesigner.h"

namespace {

// Rounds to the nearest integer and clamps to the int32_t range, because casting an out-of-range
// double is undefined. The first test is written as a negation so that NaN, which fails every
// comparison, also takes the INT32_MIN branch. 2.5 gives 2 and 3.5 gives 4.
int32_t RoundEven(double AValue)
{
    const double value = std::nearbyint(AValue); // the default rounding mode: halves to even
    if (!(value > double(INT32_MIN)))
        return INT32_MIN;
    return value >= double(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(value);
}

// Orders the edges of a band dragged up or to the left: {50, 40, 10, 60} becomes {10, 40, 50, 60}.
TCVNRect Normalised(const TCVNRect& ARect)
{
    return {std::min(ARect.Left, ARect.Right), std::min(ARect.Top, ARect.Bottom), std::max(ARect.Left, ARect.Right),
            std::max(ARect.Top, ARect.Bottom)};
}

// Sets a Boolean for the duration of a scope.
class TFlagScope {
public:
    // The old value is read before the flag is raised, so scopes nest: an inner one puts back true
    // and only the outermost lowers the flag. Being a destructor's work, the restoring also
    // happens when a handler throws.
    explicit TFlagScope(bool& AFlag) : FFlag(AFlag), FSaved(AFlag) { AFlag = true; }
    ~TFlagScope() { FFlag = FSaved; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& FFlag;
    bool FSaved;
};

// Steps of zero or less become 1, which keeps the divisions in SnapX and SnapY away from zero.
int32_t GridStep(int32_t AStep) { return AStep > 0 ? AStep : 1; }

// These are the Windows virtual key codes; the letter keys in KeyDown share their values with the
// upper-case ASCII letters.
constexpr uint16_t VKEscape = 27;
constexpr uint16_t VKLeft = 37;
constexpr uint16_t VKUp = 38;
constexpr uint16_t VKRight = 39;
constexpr uint16_t VKDown = 40;
constexpr uint16_t VKDelete = 46;

} // namespace

// ---- Coordinates and snapping ---------------------------------------------------------------------------------------

TCVNPoint TCVNDesigner::GetMousePoint(int32_t X, int32_t Y) const
{
    // Scaling comes before the margin, so FMargin counts in scaled units: with a factor of 2 and a
    // margin of 10, X 15 becomes 20. The subtraction is done in 64 bits and then saturated, so it
    // cannot overflow.
    return {SaturateInt32(int64_t(RoundEven(X * FMouseScaleFactor)) - FMargin),
            SaturateInt32(int64_t(RoundEven(Y * FMouseScaleFactor)) - FMargin)};
}

// Returns the value unchanged unless the grid option is on, the running operation asked for
// snapping, and FDrawState is set. An operation must therefore set its state, FDrawSnapped and the
// grid steps before its first call. With a step of 8, 13 is 1.625 steps and becomes 16.
int32_t TCVNDesigner::SnapX(int32_t AValue) const
{
    if (!FSnapToGrid || !FDrawSnapped || FDrawState == ddsNone)
        return AValue;
    return SaturateInt32(FDrawGridX * DivideRoundedEven(AValue, FDrawGridX));
}

int32_t TCVNDesigner::SnapY(int32_t AValue) const
{
    if (!FSnapToGrid || !FDrawSnapped || FDrawState == ddsNone)
        return AValue;
    return SaturateInt32(FDrawGridY * DivideRoundedEven(AValue, FDrawGridY));
}

// A null AElement stands for the root. The point is converted into the coordinates of the
// element's client element, or of the element itself when it has none, and is snapped only under
// the conditions SnapX and SnapY check.
TCVNPoint TCVNDesigner::GetDragDropPoint(int32_t X, int32_t Y, TCVNVisualDesignElement* AElement)
{
    TCVNVisualDesignElement* element = AElement ? AElement : FRootElement;
    if (!FRootElement || !element)
        return {};
    TCVNPoint point = GetMousePoint(X, Y);
    TCVNVisualDesignElement* client = GetClientElement(element);
    FRootElement->PointToElement(point, client ? client : element);
    return {SnapX(point.X), SnapY(point.Y)};
}

TCVNVisualDesignElement* TCVNDesigner::HitTestAt(const TCVNPoint& APoint, TCVNVisualDesignElement*& ADeepest)
{
    // Cleared first, so that the caller gets null here as well when there is no root.
    ADeepest = nullptr;
    return FRootElement ? FRootElement->HitTest(APoint, ADeepest) : nullptr;
}

TCVNVisualDesignElement* TCVNDesigner::GetDragDropTargetElement(int32_t X, int32_t Y)
{
    TCVNVisualDesignElement* deepest = nullptr;
    return HitTestAt(GetMousePoint(X, Y), deepest);
}

// ---- Events offered to the library ----------------------------------------------------------------------------------

bool TCVNDesigner::OfferMouseDown(TCVNVisualDesignElement* AElement, TMouseButton AButton, TShiftState AShift,
                                  const TCVNPoint& APoint)
{
    // FDesignMouse stays true exactly as long as the library's handlers run.
    TFlagScope scope(FDesignMouse);
    // Recorded even when nobody takes the event, since DblClick sends its event to this element
    // without a new hit test.
    FMouseElement = AElement;
    return FEventManager && FEventManager->MouseDown(AElement, AButton, AShift, APoint.X, APoint.Y);
}

// Turns a change of element into a leave for the old one and an enter for the new one before the
// move itself. A null AElement means the pointer is over nothing: only the leave goes out and the
// result is false.
bool TCVNDesigner::OfferMouseMove(TCVNVisualDesignElement* AElement, TShiftState AShift, const TCVNPoint& APoint)
{
    TFlagScope scope(FDesignMouse);
    if (AElement != FMouseElement) {
        TCVNVisualDesignElement* old = FMouseElement;
        if (FEventManager && old)
            FEventManager->MouseLeave(old, old, AElement, APoint.X, APoint.Y);
        if (FEventManager && AElement)
            FEventManager->MouseEnter(AElement, old, AElement, APoint.X, APoint.Y);
        // Changed only after both calls, so the leave and enter handlers run while FMouseElement
        // still names the old element.
        FMouseElement = AElement;
    }
    return AElement && FEventManager && FEventManager->MouseMove(AElement, AShift, APoint.X, APoint.Y);
}

bool TCVNDesigner::OfferMouseUp(TCVNVisualDesignElement* AElement, TMouseButton AButton, TShiftState AShift,
                                const TCVNPoint& APoint)
{
    TFlagScope scope(FDesignMouse);
    // With a null AElement, as passed under capture, this also forgets the element under the
    // mouse.
    FMouseElement = AElement;
    return FEventManager && FEventManager->MouseUp(AElement, AButton, AShift, APoint.X, APoint.Y);
}

// ---- Operations -----------------------------------------------------------------------------------------------------

void TCVNDesigner::ResetDraw()
{
    // Clears what the last operation left and hides the selection marks until EndDraw shows them
    // again. It must come before the caller fills in its own fields, as it would wipe them. Steps
    // of 1 are the neutral grid for an operation that sets none.
    FSelectedElements->SetVisible(false);
    FDrawElement = nullptr;
    FDrawStartPos = FDrawPos = {};
    FDrawRect = FDrawStartRect = {};
    FDrawPoint = dspNone;
    FDrawSnapped = false;
    FDrawGridX = FDrawGridY = 1;
}

// Makes the designer idle but leaves FDrawElement and FDrawRect as they are. The marks are shown
// again only if an operation was running, because only then did ResetDraw hide them.
void TCVNDesigner::EndDraw()
{
    const bool running = FDrawState != ddsNone;
    FDrawState = ddsNone;
    if (running && FSelectedElements)
        FSelectedElements->SetVisible(true);
    DoSetCursor(0);
}

// Narrows the selection to resizable children of AElement's parent and stores their present
// bounds. The result is false when nothing is left. The selection stays narrowed in either case,
// so callers must not rely on what was selected before.
bool TCVNDesigner::PrepareSizing(TCVNVisualDesignElement* AElement)
{
    bool result = false;
    InsideUpdate(*FSelectedElements, [&] {
        if (!ElementSelected(AElement))
            FSelectedElements->ClearExcept(AElement);
        FSelectedElements->ClearNotChildrenOf(AElement->Parent());
        // Runs backwards because deleting an entry shifts the ones after it.
        for (int i = FSelectedElements->Count() - 1; i >= 0; --i) {
            if (FSelectedElements->GetElement(i)->HasLockMode(dlmNoResize))
                FSelectedElements->Delete(i);
        }
        for (TCVNVisualDesignElement* element : FSelectedElements->GetElements())
            element->SetOriginalBoundsRect(element->BoundsRect());
        result = FSelectedElements->Count() > 0;
    });
    return result;
}

// Does for moving what PrepareSizing does for sizing, with dlmNoMove as the excluding lock.
bool TCVNDesigner::PrepareMoving(TCVNVisualDesignElement* AElement)
{
    // An element without a visual parent cannot be moved. MouseDown relies on this when it uses
    // the parent without a check.
    if (!AElement->VisualParent())
        return false;
    bool result = false;
    InsideUpdate(*FSelectedElements, [&] {
        if (!ElementSelected(AElement))
            FSelectedElements->ClearExcept(AElement);
        FSelectedElements->ClearNotChildrenOf(AElement->Parent());
        for (int i = FSelectedElements->Count() - 1; i >= 0; --i) {
            if (FSelectedElements->GetElement(i)->HasLockMode(dlmNoMove))
                FSelectedElements->Delete(i);
        }
        // MoveStep measures from these stored bounds, so they must be taken before the first step.
        for (TCVNVisualDesignElement* element : FSelectedElements->GetElements())
            element->SetOriginalBoundsRect(element->BoundsRect());
        result = FSelectedElements->Count() > 0;
    });
    return result;
}

// Tries the possible meanings of a press in a fixed order, the first match winning: a sizing
// handle, the library, Shift selection, insertion, a selection band, a move, and last a plain
// selection. Moving a branch changes which gesture wins where two would apply.
void TCVNDesigner::MouseDown(TMouseButton AButton, TShiftState AShift, int32_t X, int32_t Y)
{
    // A further button pressed during an operation is ignored, so it cannot restart or replace
    // that operation.
    if (!FRootElement || FDrawState != ddsNone)
        return;
    const TCVNPoint point = GetMousePoint(X, Y);
    TCVNVisualDesignElement* deepest = nullptr;
    TCVNVisualDesignElement* element = HitTestAt(point, deepest);
    if (!element || !deepest)
        return;
    const bool left = (AShift & ssLeft) != 0;

    // A handle of the element: sizing (with the left button), and nothing else.
    const TCVNDesignSelectionPoint handle = element->MousePoint();
    // If nothing in the selection can be resized, the press goes on as an ordinary one. With
    // another button than the left, the press ends here without starting an operation.
    if (handle != dspNone && PrepareSizing(element)) {
        if (left) {
            ResetDraw();
            FDrawState = ddsSizing;
            FDrawElement = element;
            // PrepareSizing may keep several elements, but dragging a handle sizes just this one.
            FSelectedElements->ClearExcept(element);
            // Without a visual parent the steps stay at the 1 set by ResetDraw.
            if (TCVNVisualDesignElement* parent = element->VisualParent()) {
                FDrawGridX = GridStep(parent->Grid()->XStep());
                FDrawGridY = GridStep(parent->Grid()->YStep());
            }
            FDrawSnapped = true;
            // FDrawStartPos stays fixed for the whole drag and distances are measured from it;
            // FDrawPos follows the mouse to detect repeated points.
            FDrawStartPos = FDrawPos = point;
            FDrawStartRect = FDrawRect = element->BoundsRect();
            FDrawPoint = handle;
            element->BeginSizing();
        }
        return;
    }

    // A press the library takes must not also select or move anything.
    if (OfferMouseDown(deepest, AButton, AShift, point))
        return;

    // An element that refuses selection is replaced by its controller. If there is none, or it
    // refuses too, the press changes nothing.
    if (AShift & ssShift) {
        if (element->HasLockMode(dlmNoSelect))
            element = element->ControllerElement();
        if (element && !element->HasLockMode(dlmNoSelect))
            SelectElement(element, false);
        return;
    }

    // Climbs to the nearest visual ancestor that accepts new elements. It may run out of
    // ancestors, and then no insertion starts.
    TCVNVisualDesignElement* insertInto = element;
    while (insertInto && insertInto->HasLockMode(dlmNoInsertInto))
        insertInto = insertInto->VisualParent();
    if (left && !FInsertClassName.empty() && insertInto) {
        ResetDraw();
        FDrawState = ddsInserting;
        FDrawElement = insertInto;
        FSelectedElements->ClearExcept(insertInto);
        // Snapping and the grid steps have to be in place before the SnapX and SnapY calls below,
        // which read them.
        FDrawSnapped = true;
        FDrawGridX = GridStep(insertInto->Grid()->XStep());
        FDrawGridY = GridStep(insertInto->Grid()->YStep());
        FDrawStartPos = FDrawPos = point;
        TCVNPoint local = point;
        FRootElement->PointToElement(local, insertInto);
        local = {SnapX(local.X), SnapY(local.Y)};
        // Starts as an empty rectangle at the snapped press point. Left and Top stay as the anchor
        // while MouseMove shifts Right and Bottom.
        FDrawStartRect = FDrawRect = {local.X, local.Y, local.X, local.Y};
        insertInto->SelectionRect()->SetRect(FDrawRect);
        return;
    }

    // A band starts on the root's client element, or with Ctrl held on another element that
    // accepts insertion.
    if (left && !element->HasLockMode(dlmNoInsertInto) &&
        (element == GetClientElement(FRootElement) || (AShift & ssCtrl))) {
        TCVNPoint local = point;
        FRootElement->PointToElement(local, element);
        // Local coordinates include the scroll offset, which is taken off to test against the
        // visible client area: X 120 with ScrollLeft 100 lies at 20. A press outside that area
        // falls through to selecting or moving.
        const int64_t x = int64_t(local.X) - element->ScrollLeft();
        const int64_t y = int64_t(local.Y) - element->ScrollTop();
        if (x >= 0 && y >= 0 && x < element->ClientWidth() && y < element->ClientHeight()) {
            ResetDraw();
            FDrawState = ddsSelecting;
            FDrawElement = element;
            FSelectedElements->ClearExcept(element);
            FDrawStartPos = FDrawPos = point;
            FDrawStartRect = FDrawRect = {local.X, local.Y, local.X, local.Y};
            element->SelectionRect()->SetRect(FDrawRect);
            return;
        }
    }

    if (element->HasLockMode(dlmNoSelect))
        element = element->ControllerElement();
    if (!element)
        return;
    // The second press of a double click starts no move and goes on to the selection below.
    if (left && !(AShift & ssDouble) && PrepareMoving(element)) {
        ResetDraw();
        FDrawState = ddsMoving;
        FDrawElement = element;
        TCVNVisualDesignElement* parent = element->VisualParent();
        FDrawGridX = GridStep(parent->Grid()->XStep());
        FDrawGridY = GridStep(parent->Grid()->YStep());
        FDrawSnapped = true;
        FDrawStartPos = FDrawPos = point;
        FDrawStartRect = FDrawRect = element->BoundsRect();
        // Needs a matching EndMoving, which comes from MouseUp, from Escape in KeyDown, or from
        // the handler in MoveStep.
        parent->BeginMoving();
        return;
    }
    // A press on an element that is already selected keeps the whole selection.
    if (!ElementSelected(element))
        FSelectedElements->ClearExcept(element);
}

// Moves the selection as one block: only the first element is snapped, and the others shift by the
// same amount, keeping their distances. With a step of 8, an original Left of 10 and a drag of 9,
// the target 19 snaps to 16. If the first element is still at 10, every member moves by 6, so one
// at 50 goes to 56.
void TCVNDesigner::MoveStep(const TCVNPoint& APoint)
{
    TCVNVisualDesignElement* parent = FDrawElement ? FDrawElement->VisualParent() : nullptr;
    if (!parent || FSelectedElements->Count() == 0)
        return;
    const int64_t dx = int64_t(APoint.X) - FDrawStartPos.X;
    const int64_t dy = int64_t(APoint.Y) - FDrawStartPos.Y;
    try {
        InsideUpdate(*parent, [&] {
            TCVNVisualDesignElement* first = FSelectedElements->GetElement(0);
            const TCVNRect& start = first->OriginalBoundsRect();
            const int32_t left = SnapX(SaturateInt32(start.Left + dx));
            const int32_t top = SnapY(SaturateInt32(start.Top + dy));
            // Measured from the present position, since earlier steps may already have moved the
            // element, while the target comes from the original bounds. Rounding therefore does
            // not add up over a drag.
            const int64_t moveX = int64_t(left) - first->Left();
            const int64_t moveY = int64_t(top) - first->Top();
            // Leaves only the lambda; DoElementsMoved is still called.
            if (moveX == 0 && moveY == 0)
                return;
            for (TCVNVisualDesignElement* member : FSelectedElements->GetElements()) {
                member->SetLeft(SaturateInt32(member->Left() + moveX));
                member->SetTop(SaturateInt32(member->Top() + moveY));
            }
            // Collected over the drag, so that MouseUp reports one modification however many steps
            // there were.
            FMoved = true;
        });
        DoElementsMoved();
    } catch (...) {
        // Closes the operation before passing the exception on. The state is then ddsNone, so the
        // coming MouseUp does not end the move a second time.
        parent->EndMoving();
        EndDraw();
        throw;
    }
}

// Each handle shifts the edges it touches, two for a corner and one for a side, starting from the
// rectangle at the press. With a step of 8, edges at 8 and 48 and the right handle dragged by 13,
// the right edge goes to 61, snaps to 64, and the width becomes 56.
void TCVNDesigner::SizeStep(const TCVNPoint& APoint)
{
    TCVNVisualDesignElement* element = FDrawElement;
    if (!element)
        return;
    const int64_t dx = int64_t(APoint.X) - FDrawStartPos.X;
    const int64_t dy = int64_t(APoint.Y) - FDrawStartPos.Y;
    TCVNRect rect = FDrawStartRect;
    const TCVNDesignSelectionPoint handle = FDrawPoint;
    if (handle == dspTopLeft || handle == dspLeft || handle == dspBottomLeft)
        rect.Left = SnapX(SaturateInt32(FDrawStartRect.Left + dx));
    if (handle == dspTopLeft || handle == dspTop || handle == dspTopRight)
        rect.Top = SnapY(SaturateInt32(FDrawStartRect.Top + dy));
    if (handle == dspTopRight || handle == dspRight || handle == dspBottomRight)
        rect.Right = SnapX(SaturateInt32(FDrawStartRect.Right + dx));
    if (handle == dspBottomLeft || handle == dspBottom || handle == dspBottomRight)
        rect.Bottom = SnapY(SaturateInt32(FDrawStartRect.Bottom + dy));
    // Dragging an edge onto or past the opposite one would give an empty or inverted rectangle.
    // Such a step is skipped and the last valid size stays.
    if (rect == element->BoundsRect() || rect.Width() <= 0 || rect.Height() <= 0)
        return;
    try {
        // Called before and after the change, so that both the old and the new bounds are covered.
        element->InvalidateSelection();
        InsideUpdate(*element, [&] {
            // An element without a parent changes its size only; its position is left alone.
            if (element->Parent()) {
                element->SetLeft(rect.Left);
                element->SetTop(rect.Top);
            }
            element->SetWidth(rect.Width());
            element->SetHeight(rect.Height());
        });
        FSized = true;
        element->InvalidateSelection();
        DoElementsSized();
    } catch (...) {
        element->EndSizing();
        EndDraw();
        throw;
    }
}

// Reports the element under the idle mouse. The margin that GetMousePoint took off is added back
// before the comparison with the viewport, whose right and bottom edges count as outside.
void TCVNDesigner::HoverStep(TCVNVisualDesignElement* AElement, const TCVNPoint& APoint)
{
    if (FDestroying || FDrawState != ddsNone)
        return;
    const TCVNPoint point{SaturateInt32(int64_t(APoint.X) + FMargin), SaturateInt32(int64_t(APoint.Y) + FMargin)};
    TCVNRect viewport;
    GetViewportRect(viewport);
    if (point.X >= viewport.Left && point.X < viewport.Right && point.Y >= viewport.Top && point.Y < viewport.Bottom) {
        // While no operation runs, FDrawElement serves as the hovered element, so it may be
        // non-null in the idle state; FDrawState alone tells whether an operation is running.
        FDrawElement = AElement;
        FDrawPosition = point;
    } else {
        FDrawElement = nullptr;
        FDrawPosition = {};
    }
    DoDrawPositionChanged(FDrawElement, FDrawPosition);
}

void TCVNDesigner::MouseMove(TShiftState AShift, int32_t X, int32_t Y)
{
    // Filters repeated raw positions, so handlers see a move only when the mouse has changed
    // place.
    if (FMousePos == TCVNPoint{X, Y})
        return;
    FMousePos = {X, Y};
    const TCVNPoint point = GetMousePoint(X, Y);
    switch (FDrawState) {
    case ddsNone: {
        if (!FRootElement) {
            DoSetCursor(0);
            return;
        }
        TCVNVisualDesignElement* deepest = nullptr;
        TCVNVisualDesignElement* element = HitTestAt(point, deepest);
        if (element && deepest) {
            // When the library takes the move, the cursor is reset and the hover is reported
            // without an element.
            if (OfferMouseMove(deepest, AShift, point)) {
                DoSetCursor(0);
                element = nullptr;
            } else {
                DoSetCursor(GetSelectionPointCursor(element->Selection(), element->MousePoint()));
            }
            HoverStep(element, point);
            return;
        }
        // The pointer is over nothing, but an element holding the capture must keep getting moves,
        // so they go out with a null element.
        if (FEventManager && FEventManager->CaptureElement()) {
            TFlagScope scope(FDesignMouse);
            FEventManager->MouseMove(nullptr, AShift, point.X, point.Y);
            return;
        }
        // Sends the leave to the last element under the mouse.
        if (FMouseElement) {
            OfferMouseMove(nullptr, AShift, point);
            FMouseElement = nullptr;
        }
        DoSetCursor(0);
        return;
    }
    case ddsInserting:
        // Different raw positions can scale to the same point: with a factor of 0.5, X 11 and 12
        // both round to 6. Such moves are skipped.
        if (point == FDrawPos || !FDrawElement)
            return;
        {
            FDrawPos = point;
            TCVNPoint local = point;
            FRootElement->PointToElement(local, FDrawElement);
            FDrawRect.Right = SnapX(local.X);
            FDrawRect.Bottom = SnapY(local.Y);
            InsideUpdate(*FDrawElement, [&] {
                // Only the displayed copy is put in order. FDrawRect keeps its anchor in Left and
                // Top, so the pointer can cross the anchor and come back.
                FDrawElement->SelectionRect()->SetRect(Normalised(FDrawRect));
                FDrawElement->SelectionRect()->SetVisible(true);
            });
        }
        return;
    case ddsSelecting:
        if (point == FDrawPos || !FDrawElement)
            return;
        // The band is not snapped, so its corner simply follows the change since the last point:
        // Right 120 with a move from 200 to 215 gives 135. FDrawPos must be updated after these
        // two lines, or the difference would be zero.
        FDrawRect.Right = SaturateInt32(int64_t(FDrawRect.Right) + point.X - FDrawPos.X);
        FDrawRect.Bottom = SaturateInt32(int64_t(FDrawRect.Bottom) + point.Y - FDrawPos.Y);
        FDrawPos = point;
        InsideUpdate(*FDrawElement, [&] {
            FDrawElement->SelectionRect()->SetRect(Normalised(FDrawRect));
            FDrawElement->SelectionRect()->SetVisible(true);
        });
        return;
    case ddsMoving:
        if (point == FDrawPos)
            return;
        FDrawPos = point;
        MoveStep(point);
        return;
    case ddsSizing:
        if (point == FDrawPos)
            return;
        FDrawPos = point;
        SizeStep(point);
        return;
    }
}

void TCVNDesigner::MouseUp(TMouseButton AButton, TShiftState AShift, int32_t X, int32_t Y)
{
    const TCVNPoint point = GetMousePoint(X, Y);
    // Held in a local so that the cleanup below works on the element the operation started with.
    TCVNVisualDesignElement* element = FDrawElement;
    switch (FDrawState) {
    case ddsNone: {
        if (!FRootElement)
            return;
        TCVNVisualDesignElement* deepest = nullptr;
        TCVNVisualDesignElement* hit = HitTestAt(point, deepest);
        if (hit && deepest) {
            OfferMouseUp(deepest, AButton, AShift, point);
            DoSetCursor(GetSelectionPointCursor(hit->Selection(), hit->MousePoint()));
        } else if (FEventManager && FEventManager->CaptureElement()) {
            OfferMouseUp(nullptr, AButton, AShift, point);
        }
        return;
    }
    case ddsInserting: {
        TCVNVisualDesignElement* created = nullptr;
        try {
            // Runs while the state is still ddsInserting and the drawn rectangle is in place. If
            // nothing was created, the reporting is skipped but the cleanup still happens.
            DoInsertElement(element, created);
            if (created) {
                if (!FLoadingInstance)
                    DoElementInserted(created);
                DesignChanged(true);
                // Comes before CreateUndoFromSelected, so that the selection is the new element
                // when that runs.
                FSelectedElements->ClearExcept(created);
                CreateUndoFromSelected();
            }
        } catch (...) {
            // After a failure the selection goes back to an element that can hold it, and the
            // band, the state and the class name are cleared before the exception goes on.
            FSelectedElements->ClearExcept(NearestSelectable(element));
            element->SelectionRect()->SetVisible(false);
            EndDraw();
            FInsertClassName.clear();
            throw;
        }
        element->SelectionRect()->SetVisible(false);
        EndDraw();
        // One class name serves one insertion; the next press selects or moves again.
        FInsertClassName.clear();
        return;
    }
    case ddsSelecting: {
        element->SelectionRect()->SetVisible(false);
        // The band is copied and the operation ended before the selection changes, so
        // SelectInsideRect works on an idle designer.
        const TCVNRect band = Normalised(FDrawRect);
        EndDraw();
        SelectInsideRect(element, band);
        return;
    }
    case ddsMoving:
        EndDraw();
        if (TCVNVisualDesignElement* parent = element ? element->VisualParent() : nullptr)
            parent->EndMoving();
        // A press and release without an effective step leaves FMoved false and reports no
        // modification.
        if (FMoved) {
            FMoved = false;
            DoModified();
        }
        return;
    case ddsSizing:
        EndDraw();
        if (element)
            element->EndSizing();
        if (FSized) {
            FSized = false;
            DoModified();
        }
        return;
    }
}

void TCVNDesigner::MouseLeave()
{
    // Under capture a left-button release with no element is offered; otherwise the last element
    // just gets its leave.
    if (FEventManager && FEventManager->CaptureElement()) {
        OfferMouseUp(nullptr, mbLeft, 0, {0, 0});
    } else if (FMouseElement) {
        OfferMouseMove(nullptr, 0, {0, 0});
        FMouseElement = nullptr;
    }
    // A running operation still needs FDrawElement, which the lines below would overwrite.
    if (FDrawState != ddsNone)
        return;
    FDrawElement = FSelectedElements->DefaultElement();
    FDrawPosition = {FMargin, FMargin};
    DoDrawPositionChanged(FDrawElement, FDrawPosition);
}

bool TCVNDesigner::DblClick()
{
    if (FDrawState != ddsNone)
        return false;
    TFlagScope scope(FDesignMouse);
    return FEventManager && FMouseElement && FEventManager->DoubleClick(FMouseElement);
}

// ---- Keyboard -------------------------------------------------------------------------------------------------------

bool TCVNDesigner::NudgeSelection(int32_t ADX, int32_t ADY, bool ASize)
{
    TCVNVisualDesignElement* element = FSelectedElements->DefaultElement();
    if (!element)
        return false;
    // Preparing may drop locked elements from the selection, the default one included, so the
    // default element is fetched again afterwards.
    if (!(ASize ? PrepareSizing(element) : PrepareMoving(element)))
        return false;
    element = FSelectedElements->DefaultElement();
    auto nudge = [&] {
        for (TCVNVisualDesignElement* member : FSelectedElements->GetElements()) {
            if (ASize) {
                const int64_t width = int64_t(member->Width()) + ADX;
                const int64_t height = int64_t(member->Height()) + ADY;
                // A member whose size would reach zero or exceed the int32_t range is passed over,
                // while the others still change: a width of 1 with ADX -1 stays 1.
                if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX)
                    continue;
                InsideUpdate(*member, [&] {
                    member->SetWidth(static_cast<int32_t>(width));
                    member->SetHeight(static_cast<int32_t>(height));
                });
            } else {
                InsideUpdate(*member, [&] {
                    member->SetLeft(SaturateInt32(int64_t(member->Left()) + ADX));
                    member->SetTop(SaturateInt32(int64_t(member->Top()) + ADY));
                });
            }
        }
    };
    // Wraps the changes to all members in one update of their common parent.
    if (TCVNVisualDesignElement* parent = element->VisualParent())
        InsideUpdate(*parent, nudge);
    else
        nudge();
    DesignChanged(false);
    return true;
}

// Setting AKey to 0 tells the caller that the key was used; a key left as it was remains free for
// other handling.
void TCVNDesigner::KeyDown(uint16_t& AKey, TShiftState AShift)
{
    // Drops the mouse button bits, so that the exact comparisons below see modifier keys only.
    const TShiftState shift = AShift & (ssShift | ssAlt | ssCtrl);
    switch (AKey) {
    case VKEscape:
        if (shift != 0)
            return;
        if (FDrawState != ddsNone) {
            // The operation is abandoned: its marks go with it, so that nothing stays half drawn.
            TCVNVisualDesignElement* element = FDrawElement;
            // Both are saved because EndDraw sets the state to ddsNone, and the cleanup depends on
            // which operation was running.
            const TCVNDesignDrawState state = FDrawState;
            EndDraw();
            if (element) {
                if (state == ddsInserting || state == ddsSelecting)
                    element->SelectionRect()->SetVisible(false);
                else if (state == ddsMoving && element->VisualParent())
                    element->VisualParent()->EndMoving();
                else if (state == ddsSizing)
                    element->EndSizing();
            }
            if (state == ddsInserting)
                FInsertClassName.clear();
        } else {
            SelectParent();
        }
        AKey = 0;
        return;
    case VKLeft:
    case VKUp:
    case VKRight:
    case VKDown: {
        if (FDrawState != ddsNone || FSelectedElements->Count() == 0)
            return;
        const int32_t dx = AKey == VKLeft ? -1 : AKey == VKRight ? 1 : 0;
        const int32_t dy = AKey == VKUp ? -1 : AKey == VKDown ? 1 : 0;
        // Shift sizes and Ctrl moves by one unit, without the grid: Shift with Right makes the
        // selected elements 1 wider.
        if (shift == ssShift || shift == ssCtrl) {
            if (NudgeSelection(dx, dy, shift == ssShift))
                AKey = 0;
            return;
        }
        // Walking through the elements uses only Up and Down and needs a single selected element
        // to start from.
        if (dy == 0 || FSelectedElements->Count() != 1)
            return;
        TCVNVisualDesignElement* element = FSelectedElements->DefaultElement();
        if (shift == ssAlt)
            dy < 0 ? SelectPriorTabElement(element, false) : SelectNextTabElement(element, false);
        else
            dy < 0 ? SelectPriorElement(element, false) : SelectNextElement(element, false);
        AKey = 0;
        return;
    }
    case VKDelete:
        Delete();
        AKey = 0;
        return;
    case 'A':
        if (shift == ssCtrl)
            SelectAll();
        else if (shift == (ssShift | ssCtrl))
            SelectNone();
        else
            return;
        AKey = 0;
        return;
    case 'C':
    case 'V':
    case 'X':
        if (shift != ssCtrl)
            return;
        if (AKey == 'C')
            Copy();
        else if (AKey == 'V')
            Paste();
        else
            Cut();
        AKey = 0;
        return;
    case 'Z':
        if (shift == ssCtrl)
            Undo();
        else if (shift == (ssShift | ssCtrl))
            Redo();
        else
            return;
        AKey = 0;
        return;
    default:
        return;
    }
}

// ---- Timers ---------------------------------------------------------------------------------------------------------

void TCVNDesigner::ProcessTimers(int64_t AElapsed)
{
    // Due timers are collected first and fired afterwards, so handlers that add or free timers do
    // not disturb the loop over FTimerElapsed.
    std::vector<int32_t> due;
    for (auto& [handle, elapsed] : FTimerElapsed) {
        const TCVNTimer* timer = FindTimer(handle);
        if (!timer || timer->Interval() <= 0)
            continue;
        elapsed += AElapsed;
        if (elapsed >= timer->Interval()) {
            // Starts again from zero and drops the excess, so a timer fires at most once per call:
            // with an interval of 100, 90 already elapsed and 250 added, it fires once, not three
            // times.
            elapsed = 0;
            due.push_back(handle);
        }
    }
    // A handler may free timers (its own too): each is looked up again before it runs.
    TFlagScope scope(FDesignTimer);
    for (int32_t handle : due) {
        if (TCVNTimer* timer = FindTimer(handle))
            timer->Fire();
    }
}
