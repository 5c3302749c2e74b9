// The event manager: target selection, the event parameters of the target, and the press, release, move, enter,
// leave and double-click sequences with mouse capture.
#include "design/cvneventmanager.h"

#include "design/cvndesignelement.h"

namespace {

// Button ordinals as the library numbers them: left 1, right 2, middle 3.
int32_t ButtonNumber(TMouseButton AButton) { return static_cast<int32_t>(AButton) + 1; }

} // namespace

// First step of each sequence. A capture element takes precedence over the element under the
// mouse. True means that there is a controller and that it fires events; after false the target
// may still be set, for example when it has no controller, so callers go by the answer and not by
// the field.
bool TCVNEventManager::SelectTarget(TCVNVisualDesignElement* AElement, TCVNVisualDesignElement* ACaptureElement)
{
    // Cleared first so that nothing of the previous event shows through: a press after an enter
    // must not report that enter's from and to elements. PrepareMouseOver fills them in again
    // after this call.
    FControllerElement = nullptr;
    FFromElement = nullptr;
    FToElement = nullptr;
    FTargetElement = ACaptureElement ? ACaptureElement : AElement;
    if (!FTargetElement)
        return false;
    // Has to come before the Prepare methods write their parameters, or it would wipe them.
    FTargetElement->ResetEventParams();
    FControllerElement = FTargetElement->ControllerElement();
    return FControllerElement && FControllerElement->FireEvents();
}

bool TCVNEventManager::PrepareMouseButton(TCVNVisualDesignElement* AElement, TCVNVisualDesignElement* ACaptureElement,
                                          TMouseButton AButton, TShiftState AShift, int32_t X, int32_t Y)
{
    if (!SelectTarget(AElement, ACaptureElement))
        return false;
    FMousePoint = {X, Y};
    // The modifiers are bits of AShift, each tested by itself, so Shift and Ctrl held together
    // arrive as two true values.
    FTargetElement->SetMouseButtonParams(ButtonNumber(AButton), (AShift & ssShift) != 0, (AShift & ssCtrl) != 0,
                                         (AShift & ssAlt) != 0, FMousePoint);
    return true;
}

bool TCVNEventManager::PrepareMouseMove(TCVNVisualDesignElement* AElement, TCVNVisualDesignElement* ACaptureElement,
                                        TShiftState AShift, int32_t X, int32_t Y)
{
    if (!SelectTarget(AElement, ACaptureElement))
        return false;
    FMousePoint = {X, Y};
    FTargetElement->SetMouseMoveParams((AShift & ssShift) != 0, (AShift & ssCtrl) != 0, (AShift & ssAlt) != 0,
                                       FMousePoint);
    return true;
}

bool TCVNEventManager::PrepareMouseOver(TCVNVisualDesignElement* AElement, TCVNVisualDesignElement* AFromElement,
                                        TCVNVisualDesignElement* AToElement, int32_t X, int32_t Y)
{
    if (!SelectTarget(AElement, nullptr))
        return false;
    FMousePoint = {X, Y};
    FTargetElement->SetEventPoint(FMousePoint);
    FFromElement = AFromElement;
    FToElement = AToElement;
    return true;
}

// Reads the controller afresh on each call. Once ForgetElement has cleared it in the middle of a
// sequence, the remaining dispatches answer false and do nothing.
bool TCVNEventManager::Dispatch(int32_t AID, TCVNVisualDesignElement* AElement)
{
    return FControllerElement && FControllerElement->DispatchControllerEvent(AID, AElement);
}

// A controller may free elements while it handles an event: ForgetElement then clears the fields that name them, so
// the sequences below read the fields again after every dispatch instead of keeping copies.

bool TCVNEventManager::MouseDown(TCVNVisualDesignElement* AElement, TMouseButton AButton, TShiftState AShift, int32_t X,
                                 int32_t Y)
{
    // The capture test comes first, so a second button pressed during a capture leaves the current
    // target and its parameters untouched.
    if (FCaptureElement || !PrepareMouseButton(AElement, nullptr, AButton, AShift, X, Y))
        return false;
    Dispatch(DispatchIDMouseDown, FTargetElement);
    // The press was delivered, hence true, but its target went while it was handled: there is
    // nothing to remember for a click or to capture.
    if (!FTargetElement)
        return true;
    FMouseDownElement = FTargetElement;
    // Taken after the press event and before the capture request. A cursor that the controller
    // sets while handling 5 is thus the one restored on release, while changes made during 34 or
    // the captured moves are undone.
    FOldCursor = FTargetElement->Cursor();
    // The target is tested again after the answer, since the controller can accept the capture and
    // free the element in the same call.
    if (Dispatch(DispatchIDCaptureRequest, FTargetElement) && FTargetElement)
        FCaptureElement = FTargetElement;
    return true;
}

bool TCVNEventManager::MouseMove(TCVNVisualDesignElement* AElement, TShiftState AShift, int32_t X, int32_t Y)
{
    // When the capture element's controller is missing or no longer fires events, the move falls
    // through to the element under the mouse.
    if (FCaptureElement && PrepareMouseMove(nullptr, FCaptureElement, AShift, X, Y))
        return Dispatch(DispatchIDCapturedMouseMove, FCaptureElement);
    if (!PrepareMouseMove(AElement, nullptr, AShift, X, Y))
        return false;
    Dispatch(DispatchIDMouseMove, FTargetElement);
    return true;
}

bool TCVNEventManager::MouseUp(TCVNVisualDesignElement* AElement, TMouseButton AButton, TShiftState AShift, int32_t X,
                               int32_t Y)
{
    if (FCaptureElement && PrepareMouseButton(nullptr, FCaptureElement, AButton, AShift, X, Y)) {
        // The capture ends and the cursor of the press comes back whatever the controller does.
        const auto release = [this] {
            // Null when the controller freed the element during 7 or 36; there is then no cursor
            // to restore.
            if (FCaptureElement)
                FCaptureElement->SetCursor(FOldCursor);
            FCaptureElement = nullptr;
        };
        try {
            Dispatch(DispatchIDMouseUp, FCaptureElement);
            if (FCaptureElement)
                Dispatch(DispatchIDCaptureRelease, FCaptureElement);
            FMouseDownElement = nullptr;
        } catch (...) {
            // Release runs once on either path, here before the exception travels on or below
            // after a normal end.
            release();
            throw;
        }
        release();
        return false;
    }
    if (!PrepareMouseButton(AElement, nullptr, AButton, AShift, X, Y))
        return false;
    // A copy is needed because the field is cleared before the dispatch. A press on A released
    // over B sends 7 with A and no 11; without a remembered press, 7 goes out with null.
    TCVNVisualDesignElement* pressed = FMouseDownElement;
    const bool click = pressed && FTargetElement == pressed;
    FMouseDownElement = nullptr;
    Dispatch(DispatchIDMouseUp, pressed);
    // Compares pointers only. If the element went while 7 was handled, FTargetElement is null and
    // no longer equals pressed, so the stale copy is not dispatched.
    if (click && FTargetElement == pressed)
        Dispatch(DispatchIDClick, pressed);
    return true;
}

void TCVNEventManager::CollectChildElements(const TCVNVisualDesignElement* ARelated)
{
    FChildElements.clear();
    // Starts at the parent, so the target itself is not listed and the callers dispatch to it
    // separately. For a target in P, P in G and G in R, with ARelated elsewhere in R, the list
    // becomes P, G.
    for (TCVNVisualDesignElement* element = FTargetElement->VisualParent(); element;
         element = element->VisualParent()) {
        if (element == ARelated || element->IsParentOf(ARelated))
            break;
        FChildElements.push_back(element);
    }
}

bool TCVNEventManager::MouseEnter(TCVNVisualDesignElement* AElement, TCVNVisualDesignElement* AFromElement,
                                  TCVNVisualDesignElement* AToElement, int32_t X, int32_t Y)
{
    if (FCaptureElement || !PrepareMouseOver(AElement, AFromElement, AToElement, X, Y))
        return false;
    // Coming back from a child is no entry, because the mouse was inside the target all along.
    if (AFromElement && (AFromElement == FTargetElement || FTargetElement->IsParentOf(AFromElement)))
        return false;
    CollectChildElements(AFromElement);
    // Outermost first; an element that went meanwhile is left out.
    bool entered = true;
    // The decrement sits in the condition, so two entries are visited as 1, then 0. An answer of
    // false ends the chain, and the target then gets no 9 either.
    for (size_t i = FChildElements.size(); i-- > 0 && entered;) {
        // The size is tested again because a handler that causes another enter or leave refills
        // this same list.
        if (i < FChildElements.size() && FChildElements[i])
            entered = Dispatch(DispatchIDMouseEnter, FChildElements[i]);
    }
    if (entered && FTargetElement)
        Dispatch(DispatchIDMouseEnter, FTargetElement);
    return true;
}

bool TCVNEventManager::MouseLeave(TCVNVisualDesignElement* AElement, TCVNVisualDesignElement* AFromElement,
                                  TCVNVisualDesignElement* AToElement, int32_t X, int32_t Y)
{
    if (FCaptureElement || !PrepareMouseOver(AElement, AFromElement, AToElement, X, Y))
        return false;
    if (AToElement && (AToElement == FTargetElement || FTargetElement->IsParentOf(AToElement)))
        return false;
    // The target hears first, and an answer of false keeps the event from its ancestors. The null
    // test protects the collecting below, which starts from the target.
    if (!Dispatch(DispatchIDMouseLeave, FTargetElement) || !FTargetElement)
        return true;
    CollectChildElements(AToElement);
    // Innermost first.
    for (size_t i = 0; i < FChildElements.size(); ++i) {
        // A forgotten element is skipped and the walk goes on; only an answer of false ends it.
        if (FChildElements[i] && !Dispatch(DispatchIDMouseLeave, FChildElements[i]))
            break;
    }
    return true;
}

bool TCVNEventManager::DoubleClick(TCVNVisualDesignElement* AElement)
{
    // No Prepare method runs here: the parameters stay as the reset left them, FMousePoint keeps
    // its earlier value, and a held capture does not block the event.
    if (!SelectTarget(AElement, nullptr))
        return false;
    Dispatch(DispatchIDDoubleClick, FTargetElement);
    return true;
}

bool TCVNEventManager::IsTargetElement(const TCVNVisualDesignElement* AElement) const
{
    return FTargetElement && AElement && (AElement == FTargetElement || FTargetElement->IsParentOf(AElement));
}

// Must run before an element's memory goes, as the fields are plain pointers. List entries are set
// to null and not erased, so that the enter and leave loops, which may be running at this moment,
// keep their positions.
void TCVNEventManager::ForgetElement(const TCVNVisualDesignElement* AElement)
{
    if (!AElement)
        return;
    const auto forget = [AElement](TCVNVisualDesignElement*& AField) {
        if (AField == AElement)
            AField = nullptr;
    };
    forget(FControllerElement);
    forget(FTargetElement);
    forget(FFromElement);
    forget(FToElement);
    forget(FCaptureElement);
    forget(FMouseDownElement);
    for (TCVNVisualDesignElement*& element : FChildElements)
        forget(element);
}
