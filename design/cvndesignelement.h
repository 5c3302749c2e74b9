// The visual design element: the interface element that the designer shows, paints and hit-tests, with its design
// attributes (grid, handles, rubber band), an optional controller instance of the component library, lock modes, a
// scroll position, the parameters of the event being dispatched to its controller, and its painted surfaces.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>

#include "design/cvndesignattributes.h"
#include "design/cvndesigninstance.h"
#include "design/cvnelement.h"
#include "platform/graphics.h"

class TCVNDesigner;

// What the user may not do with an element, one bit each.
using TCVNDesignLockModes = uint8_t;
enum TCVNDesignLockMode : TCVNDesignLockModes {
    dlmNoMove = 0x01,
    dlmNoResize = 0x02,
    dlmNoDelete = 0x04,
    dlmNoInsertInto = 0x08,
    dlmNoCopy = 0x10,
    dlmNoSelect = 0x20
};

// The dispatch identifiers below 64 that are being dispatched to one controller element.
using TCVNControllerDispatchIDs = std::bitset<64>;

// Coordinates: an element's bounds are in its parent's client coordinates, whose origin lies after the parent's left
// (top) border and padding and moves with the parent's scroll position. Painting multiplies element coordinates by
// the designer's drawing scale (the screen's pixels per inch / 96).
class TCVNVisualDesignElement : public TCVNInterfaceElement {
public:
    // Creates the design attributes, then joins AParent's children. ADesigner may be nullptr (an element that no
    // designer shows: it measures no text, paints nothing and invalidates nothing).
    TCVNVisualDesignElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent);
    ~TCVNVisualDesignElement() override;

    TCVNDesigner* Designer() const { return FDesigner; }
    const String& TagName() const { return FTagName; }
    void SetTagName(std::u16string_view AValue) { FTagName = String(AValue); }
    TCVNDesignGrid* Grid() const { return FGrid.get(); }
    TCVNDesignSelection* Selection() const { return FSelection.get(); }
    TCVNDesignSelectionRect* SelectionRect() const { return FSelectionRect.get(); }
    // The parent when it is a visual design element, else nullptr.
    TCVNVisualDesignElement* VisualParent() const;
    // The visual parent before the last parent change.
    TCVNVisualDesignElement* CreateParent() const { return FCreateParent; }

    // ---- Controller
    const std::shared_ptr<TCVNDesignInstance>& Controller() const { return FController; }
    // Binds the instance as this element's controller (see the binding rules in the implementation); nullptr
    // unbinds the current one.
    void SetController(std::shared_ptr<TCVNDesignInstance> AValue);
    TCVNDesignInstance* ControllerValue() const { return FController.get(); }
    const String& ControllerName() const { return FControllerName; }
    // The controller was created by library code, not placed by the user.
    bool DynamicController() const { return FDynamicController; }
    void SetDynamicController(bool AValue) { FDynamicController = AValue; }
    // The controller receives design-time events.
    bool FireEvents() const { return FFireEvents; }
    void SetFireEvents(bool AValue) { FFireEvents = AValue; }
    // The controller's class is a TControl.
    bool IsControl() const { return FIsControl; }
    // This element when it has a controller, else the nearest visual ancestor's controller element.
    TCVNVisualDesignElement* ControllerElement();
    // The same, but the controller must be named.
    TCVNVisualDesignElement* NamedControllerElement();
    // A controller is present and named.
    bool IsController() const { return FController && !FControllerName.empty(); }
    // "Root.Name" below the designer's root, "Name" for the root; empty without a controller name.
    String QualifiedControllerName() const;
    // Rereads the controller's name and keeps its registration in step.
    virtual void UpdateControllerName();
    // Drops the registration and the binding; the element can no longer be selected.
    void UnbindController();
    bool IsControllerClass(std::u16string_view AClassName, bool ANameRequired) const;
    String GetControllerInterfaceClassName() const;
    String GetControllerInterfaceState() const;

    // ---- Events towards the controller
    void ResetEventParams();
    void SetMouseButtonParams(int32_t AButton, bool AShiftKey, bool ACtrlKey, bool AAltKey, const TCVNPoint& APoint);
    void SetMouseMoveParams(bool AShiftKey, bool ACtrlKey, bool AAltKey, const TCVNPoint& APoint);
    void SetEventPoint(const TCVNPoint& APoint);
    // On the controller element: passes AID with AElement to the controller's DispatchEvent. A non-visual element
    // answers true without asking; while the designer destroys its root instance the answer is false; an
    // identifier below 64 that is already being dispatched here is refused (false) until that dispatch returns.
    virtual bool DispatchControllerEvent(int32_t AID, TCVNVisualDesignElement* AElement);
    // Dispatches AID with this element to its controller element (the named one with ANamed), optionally only
    // when that element fires events.
    bool DispatchEvent(int32_t AID, bool ANamed, bool AFireEventsOnly);
    int32_t KeyCode() const { return FKeyCode; }
    void SetKeyCode(int32_t AValue) { FKeyCode = AValue; }
    char16_t KeyChar() const { return FKeyChar; }
    void SetKeyChar(char16_t AValue) { FKeyChar = AValue; }
    const String& ComposedValue() const { return FComposedValue; }
    void SetComposedValue(std::u16string_view AValue) { FComposedValue = String(AValue); }
    bool AltKey() const { return FAltKey; }
    bool CtrlKey() const { return FCtrlKey; }
    bool ShiftKey() const { return FShiftKey; }
    int32_t Button() const { return FButton; }
    int32_t WheelDelta() const { return FWheelDelta; }
    void SetWheelDelta(int32_t AValue) { FWheelDelta = AValue; }
    int32_t EventX() const { return FEventX; }
    int32_t EventY() const { return FEventY; }

    // ---- Scrolling and focus
    bool ScrollEnabled() const { return FScrollEnabled; }
    void SetScrollEnabled(bool AValue) { FScrollEnabled = AValue; }
    int32_t ScrollLeft() const { return FScrollLeft; }
    void SetScrollLeft(int32_t AValue) { SetScrollPosition(AValue, FScrollTop); }
    int32_t ScrollTop() const { return FScrollTop; }
    void SetScrollTop(int32_t AValue) { SetScrollPosition(FScrollLeft, AValue); }
    void ScrollBy(int32_t AX, int32_t AY);
    // Clamps to 0 and to the scroll extent (not while a child is dragged); a change sends 37.
    void SetScrollPosition(int32_t ALeft, int32_t ATop);
    // Scrolls AElement's visual parent so that AElement is seen (horizontally, vertically or both).
    static void ScrollElementIntoView(TCVNVisualDesignElement* AElement, bool AHorizontal, bool AVertical);
    void SetFocus() {}
    void RemoveFocus() {}

    // ---- Names and indexes
    void SetName(std::u16string_view AValue) override;
    void SetParent(TCVNInterfaceElement* AValue) override;
    void SetLayoutIndex(int32_t AValue) override;
    void SetTabIndex(int32_t AValue) override;
    void SetDisplayIndex(int32_t AValue) override;
    bool LoadsIndexes() const override;
    void LoadFromJSON(TCVNJSONParser& AParser) override;
    bool IsInstance(std::u16string_view AClassName) const override;
    String GetInstanceName() const override { return FControllerName; }
    void InitializeControllerInterfaces(bool ANamed) override;

    // ---- Geometry
    // A rectangle of this element's client coordinates in its parent's client coordinates, and a point back.
    TCVNRect ClientToParent(const TCVNRect& ARect) const;
    TCVNPoint ParentToClient(const TCVNPoint& APoint) const;
    // A rectangle of the parent's client coordinates in the designer's surface coordinates (before scaling).
    TCVNRect ElementToSurface(const TCVNRect& ARect) const;
    // A point of the root's coordinates into ATarget's client coordinates; false when ATarget is not reached.
    bool PointToElement(TCVNPoint& APoint, const TCVNVisualDesignElement* ATarget) const;
    // The outset rectangle united with the handles (inflated by 1), in the parent's client coordinates.
    TCVNRect GetSelectionBounds() const;
    // The rubber band in the parent's client coordinates, inflated by its pen width + 10.
    TCVNRect GetSelectionRectBounds() const;
    void InvalidateArea(const TCVNRect& ARect);
    void InvalidateSelection() { InvalidateArea(GetSelectionBounds()); }
    void InvalidateSelectionRect() { InvalidateArea(GetSelectionRectBounds()); }

    // ---- Design state
    TCVNDesignLockModes LockModes() const { return FLockModes; }
    // Stores a different value and sends 73.
    void SetLockModes(TCVNDesignLockModes AValue);
    void AddLockModes(TCVNDesignLockModes AValue) { SetLockModes(FLockModes | AValue); }
    bool HasLockMode(TCVNDesignLockMode AMode) const { return (FLockModes & AMode) != 0; }
    // Back to the interface element's defaults of the style and behaviour settings (inside one update).
    void ResetProperties();
    // The designer's grid and handle settings into AElement and its descendants.
    static void UpdateElementDesignAttributes(TCVNVisualDesignElement* AElement);
    // Left and Top to the nearest multiple of the visual parent's grid steps (halves to even), for an element that
    // its layout does not place.
    void AlignToGrid();
    bool Moving() const { return FMoving; }
    bool Sizing() const { return FSizing; }
    void BeginMoving() { FMoving = true; }
    // Ends the drag and clamps the scroll position again.
    void EndMoving();
    void BeginSizing() { FSizing = true; }
    // Ends the resize and sends 29, so that the outer shadow is painted again.
    void EndSizing();
    // The handle that the last hit test found.
    TCVNDesignSelectionPoint MousePoint() const { return FMousePoint; }
    const TCVNRect& OriginalBoundsRect() const { return FOriginalBoundsRect; }
    void SetOriginalBoundsRect(const TCVNRect& AValue) { FOriginalBoundsRect = AValue; }

    // ---- Hit testing
    // The bounds, shifted by the visual parent's negative scroll position, overlap ARect (touching counts).
    virtual bool IntersectsRect(const TCVNRect& ARect) const;
    // The element under a point of the parent's client coordinates: a handle of this element first, then the
    // topmost child, then this element. ADeepest receives the deepest element under the point even when the
    // answer is nullptr (an element locked against selection and insertion lets the point through).
    virtual TCVNVisualDesignElement* HitTest(const TCVNPoint& APoint, TCVNVisualDesignElement*& ADeepest);
    TCVNInterfaceElement* FindByPos(const TCVNPoint& APoint) override;

    // ---- Painting (the element's own surface and its outer shadow; the designer composes them)
    virtual IGPBrush GetBackgroundBrush(const TGPRectF& ARect);
    // Composes this element and its children onto the designer's surface within ADirty (surface pixels).
    virtual void Paint(const TGPRectF& ADirty);
    void RepaintSurface();
    void RepaintOutsetShadow();
    void FreeSurface();
    void FreeOutsetSurface();
    const IGPBitmap& SurfaceBitmap() const { return FBitmap; }
    const IGPBitmap& OutsetBitmap() const { return FOutsetBitmap; }

    // ---- The element's family
    bool IsVisualDesignElement() const override { return true; }
    bool IsDesignerRoot() const override;
    bool IsControllerBound() const override { return FController != nullptr; }
    // The designer's root, a visible element, or one that holds a named controller placed by the user.
    bool IsDisplayed() const override;
    TCVNInterfaceElement* CreateChildElement(TCVNInterfaceElement* AParent) override;
    int32_t MeasureContentWidth(int32_t AAvailableWidth) override;
    int32_t MeasureContentHeight(int32_t AWidth, int32_t AAvailableHeight) override;
    void UpdateRects() override;
    void Changed(TCVNElementStateChange ACode) override;

protected:
    TCVNVisualDesignElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent, TDeferAttach);
    void HandleChanges() override;
    // The element lies inside the designer's root (or is it).
    bool InsideRoot() const;
    // The drawing scale of the designer (the screen's without designer).
    float DrawingScale() const;

    std::unique_ptr<TCVNDesignGrid> FGrid;
    std::unique_ptr<TCVNDesignSelection> FSelection;
    std::unique_ptr<TCVNDesignSelectionRect> FSelectionRect;

private:
    // Painting helpers (cvndesignelement_paint.cpp).
    struct TBoxes;
    TBoxes GetBoxes(float AScale) const;
    bool EnsureSurface(IGPBitmap& ABitmap, IGPGraphics& AGraphics, float AWidth, float AHeight);
    void PaintBackground(const TBoxes& ABoxes);
    void PaintBackgroundImage(const TBoxes& ABoxes);
    void PaintInsetShadow(const TBoxes& ABoxes, float AScale);
    void PaintGrid(const TBoxes& ABoxes);
    void PaintBorder(const TBoxes& ABoxes);
    void PaintContent(TGPGraphics& AGraphics, const TGPRectF& AClientBox);
    void PaintHandles(TGPGraphics& AGraphics, const TGPRectF& ABounds, float AScale);
    void PaintSelectionRect(TGPGraphics& AGraphics, float AScale);
    TGPRectF ScaledSurfaceRect(const TCVNRect& ARect, float AScale) const;

    TCVNDesigner* FDesigner; // not owned
    // Cleared when the element is destroyed, so that a call into the library that frees it can be noticed.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
    IGPGraphics FGraphics;
    IGPBitmap FBitmap;
    IGPFont FPaintFont;
    IGPStringFormat FPaintFormat;
    IGPGraphics FOutsetGraphics;
    IGPBitmap FOutsetBitmap;
    TCVNRect FOriginalBoundsRect;
    TCVNRect FOriginalOutsetRect;
    String FTagName;
    TCVNVisualDesignElement* FCreateParent = nullptr; // not owned
    std::shared_ptr<TCVNDesignInstance> FController;
    String FControllerName;
    String FRegisteredName; // the qualified name under which the controller is registered ("" when it is not)
    bool FDynamicController = false;
    TCVNDesignLockModes FLockModes = 0;
    bool FFireEvents = false;
    bool FIsControl = false;
    TCVNDesignSelectionPoint FMousePoint = dspNone;
    bool FMoving = false;
    bool FSizing = false;
    bool FScrollEnabled = false;
    int32_t FScrollLeft = 0;
    int32_t FScrollTop = 0;
    TCVNControllerDispatchIDs FEventIDs;
    int32_t FKeyCode = 0;
    char16_t FKeyChar = 0;
    String FComposedValue;
    bool FAltKey = false;
    bool FCtrlKey = false;
    bool FShiftKey = false;
    int32_t FButton = 0;
    int32_t FWheelDelta = 0;
    int32_t FEventX = 0;
    int32_t FEventY = 0;
};
