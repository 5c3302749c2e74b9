// The event manager: target selection, the event parameters of the target, and the press, release, move, enter,
// leave and double-click sequences with mouse capture.
#include "design/cvneventmanager.h"

#include "design/cvndesignelement.h"

namespace {

// Button ordinals as the library numbers them: left 1, right 2, middle 3.
int32_t ButtonNumber(TMouseButton AButton) { return static_cast<int32_t>(AButton) + 1; }

} // namespace

bool TCVNEventManager::SelectTarget(TCVNVisualDesignElement* AElement, TCVNVisualDesignElement* ACaptureElement)
{
    FControllerElement = nullptr;
    FFromElement = nullptr;
    FToElement = nullptr;
    FTargetElement = ACaptureElement ? ACaptureElement : AElement;
    if (!FTargetElement)
        return false;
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

bool TCVNEventManager::Dispatch(int32_t AID, TCVNVisualDesignElement* AElement)
{
    // A controller may destroy elements while it handles an event; the manager then forgets them.
    return FControllerElement && FControllerElement->DispatchControllerEvent(AID, AElement);
}

bool TCVNEventManager::MouseDown(TCVNVisualDesignElement* AElement, TMouseButton AButton, TShiftState AShift, int32_t X,
                                 int32_t Y)
{
    if (FCaptureElement || !PrepareMouseButton(AElement, nullptr, AButton, AShift, X, Y))
        return false;
    TCVNVisualDesignElement* target = FTargetElement;
    Dispatch(DispatchIDMouseDown, target);
    FMouseDownElement = target;
    FOldCursor = target->Cursor();
    if (Dispatch(DispatchIDCaptureRequest, target))
        FCaptureElement = target;
    return true;
}

bool TCVNEventManager::MouseMove(TCVNVisualDesignElement* AElement, TShiftState AShift, int32_t X, int32_t Y)
{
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
        TCVNVisualDesignElement* capture = FCaptureElement;
        // The capture ends and the cursor of the press comes back whatever the controller does.
        const auto release = [this, capture] {
            capture->SetCursor(FOldCursor);
            FCaptureElement = nullptr;
        };
        try {
            Dispatch(DispatchIDMouseUp, capture);
            Dispatch(DispatchIDCaptureRelease, capture);
            FMouseDownElement = nullptr;
        } catch (...) {
            release();
            throw;
        }
        release();
        return false;
    }
    if (!PrepareMouseButton(AElement, nullptr, AButton, AShift, X, Y))
        return false;
    TCVNVisualDesignElement* pressed = FMouseDownElement;
    FMouseDownElement = nullptr;
    Dispatch(DispatchIDMouseUp, pressed);
    if (pressed && FTargetElement == pressed)
        Dispatch(DispatchIDClick, pressed);
    return true;
}

void TCVNEventManager::CollectChildElements(const TCVNVisualDesignElement* ARelated)
{
    FChildElements.clear();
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
    if (AFromElement && (AFromElement == FTargetElement || FTargetElement->IsParentOf(AFromElement)))
        return false;
    TCVNVisualDesignElement* target = FTargetElement;
    CollectChildElements(AFromElement);
    const std::vector<TCVNVisualDesignElement*> ancestors = FChildElements;
    bool entered = true;
    for (auto element = ancestors.rbegin(); element != ancestors.rend() && entered; ++element)
        entered = Dispatch(DispatchIDMouseEnter, *element);
    if (entered)
        Dispatch(DispatchIDMouseEnter, target);
    return true;
}

bool TCVNEventManager::MouseLeave(TCVNVisualDesignElement* AElement, TCVNVisualDesignElement* AFromElement,
                                  TCVNVisualDesignElement* AToElement, int32_t X, int32_t Y)
{
    if (FCaptureElement || !PrepareMouseOver(AElement, AFromElement, AToElement, X, Y))
        return false;
    if (AToElement && (AToElement == FTargetElement || FTargetElement->IsParentOf(AToElement)))
        return false;
    if (!Dispatch(DispatchIDMouseLeave, FTargetElement) || !FTargetElement)
        return true;
    CollectChildElements(AToElement);
    const std::vector<TCVNVisualDesignElement*> ancestors = FChildElements;
    for (TCVNVisualDesignElement* element : ancestors) {
        if (!Dispatch(DispatchIDMouseLeave, element))
            break;
    }
    return true;
}

bool TCVNEventManager::DoubleClick(TCVNVisualDesignElement* AElement)
{
    if (!SelectTarget(AElement, nullptr))
        return false;
    Dispatch(DispatchIDDoubleClick, FTargetElement);
    return true;
}

bool TCVNEventManager::IsTargetElement(const TCVNVisualDesignElement* AElement) const
{
    return FTargetElement && AElement && (AElement == FTargetElement || FTargetElement->IsParentOf(AElement));
}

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
    std::erase(FChildElements, AElement);
}
