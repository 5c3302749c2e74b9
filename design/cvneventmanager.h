// The event manager that turns the designer's raw mouse input into numbered events for the component library's
// controllers (press, release, click, double click, move, enter, leave, with mouse capture), and the timers that
// library code asks the designer for.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "design/cvnelement.h"
#include "foundation/cvnlocks.h"
#include "platform/input.h"

class TCVNDesigner;
class TCVNVisualDesignElement;

// The identifiers that the event manager dispatches.
constexpr int32_t DispatchIDMouseDown = 5;
constexpr int32_t DispatchIDMouseMove = 6;
constexpr int32_t DispatchIDMouseUp = 7;
constexpr int32_t DispatchIDMouseEnter = 9;
constexpr int32_t DispatchIDMouseLeave = 10;
constexpr int32_t DispatchIDClick = 11;
constexpr int32_t DispatchIDDoubleClick = 12;
constexpr int32_t DispatchIDCaptureRequest = 34;
constexpr int32_t DispatchIDCapturedMouseMove = 35;
constexpr int32_t DispatchIDCaptureRelease = 36;

// Dispatching an identifier to an element E means asking the current controller element's
// DispatchControllerEvent(ID, E). Points are in the element coordinates that the designer gives. Runs on the
// designer's thread.
class TCVNEventManager : public TCVNObject {
public:
    TCVNEventManager() = default;
    TCVNEventManager(const TCVNEventManager&) = delete;
    TCVNEventManager& operator=(const TCVNEventManager&) = delete;

    TCVNVisualDesignElement* ControllerElement() const { return FControllerElement; }
    TCVNVisualDesignElement* TargetElement() const { return FTargetElement; }
    TCVNVisualDesignElement* CaptureElement() const { return FCaptureElement; }
    TCVNVisualDesignElement* MouseDownElement() const { return FMouseDownElement; }
    TCVNVisualDesignElement* FromElement() const { return FFromElement; }
    TCVNVisualDesignElement* ToElement() const { return FToElement; }
    const TCVNPoint& MousePoint() const { return FMousePoint; }

    // Press: 5, then 34 (true makes the target the capture element). False while a capture is held or when no
    // controller element of the target fires events.
    bool MouseDown(TCVNVisualDesignElement* AElement, TMouseButton AButton, TShiftState AShift, int32_t X, int32_t Y);
    // Move: 35 to the capture element (its answer), else 6 to the target.
    bool MouseMove(TCVNVisualDesignElement* AElement, TShiftState AShift, int32_t X, int32_t Y);
    // Release: with a capture 7 and 36 to the capture element, which gets its cursor of the press back and loses
    // the capture (also when the controller fails), answering false; else 7 with the pressed element and 11 when
    // released over it.
    bool MouseUp(TCVNVisualDesignElement* AElement, TMouseButton AButton, TShiftState AShift, int32_t X, int32_t Y);
    // The mouse came from AFromElement into AElement: 9 to the ancestors below the common one, outermost first,
    // then to AElement.
    bool MouseEnter(TCVNVisualDesignElement* AElement, TCVNVisualDesignElement* AFromElement,
                    TCVNVisualDesignElement* AToElement, int32_t X, int32_t Y);
    // The mouse left AElement for AToElement: 10 to AElement, then to its ancestors below the common one,
    // innermost first.
    bool MouseLeave(TCVNVisualDesignElement* AElement, TCVNVisualDesignElement* AFromElement,
                    TCVNVisualDesignElement* AToElement, int32_t X, int32_t Y);
    bool DoubleClick(TCVNVisualDesignElement* AElement);
    // AElement is the target or lies inside it.
    bool IsTargetElement(const TCVNVisualDesignElement* AElement) const;
    // An element that goes is forgotten wherever the manager holds it (its capture ends).
    void ForgetElement(const TCVNVisualDesignElement* AElement);

private:
    bool SelectTarget(TCVNVisualDesignElement* AElement, TCVNVisualDesignElement* ACaptureElement);
    bool PrepareMouseButton(TCVNVisualDesignElement* AElement, TCVNVisualDesignElement* ACaptureElement,
                            TMouseButton AButton, TShiftState AShift, int32_t X, int32_t Y);
    bool PrepareMouseMove(TCVNVisualDesignElement* AElement, TCVNVisualDesignElement* ACaptureElement,
                          TShiftState AShift, int32_t X, int32_t Y);
    bool PrepareMouseOver(TCVNVisualDesignElement* AElement, TCVNVisualDesignElement* AFromElement,
                          TCVNVisualDesignElement* AToElement, int32_t X, int32_t Y);
    bool Dispatch(int32_t AID, TCVNVisualDesignElement* AElement);
    // The target's visual ancestors, innermost first, up to (not including) the first that is ARelated or
    // contains it.
    void CollectChildElements(const TCVNVisualDesignElement* ARelated);

    TCVNVisualDesignElement* FControllerElement = nullptr;
    TCVNVisualDesignElement* FTargetElement = nullptr;
    std::vector<TCVNVisualDesignElement*> FChildElements; // not owned
    TCVNVisualDesignElement* FFromElement = nullptr;
    TCVNVisualDesignElement* FToElement = nullptr;
    TCVNPoint FMousePoint;
    TCVNVisualDesignElement* FCaptureElement = nullptr;
    TCVNVisualDesignElement* FMouseDownElement = nullptr;
    TCVNCursor FOldCursor = crAuto;
};

// What a timer runs when it fires (the library's handler method).
using TCVNTimerHandler = std::function<void()>;

// A timer that library code asked the designer for; the designer keeps it in its handle table, whose handle the
// library gets. The interval is the designer's business.
class TCVNTimer : public TCVNHandleObject {
public:
    TCVNTimer(TCVNDesigner* ADesigner, TCVNTimerHandler AHandler, int32_t AInterval)
        : FDesigner(ADesigner), FHandler(std::move(AHandler)), FInterval(AInterval)
    {
    }
    TCVNDesigner* Designer() const { return FDesigner; }
    int32_t Interval() const { return FInterval; }
    // Runs the handler (nothing without one).
    void Fire()
    {
        if (FHandler)
            FHandler();
    }

private:
    TCVNDesigner* FDesigner; // not owned
    TCVNTimerHandler FHandler;
    int32_t FInterval;
};
