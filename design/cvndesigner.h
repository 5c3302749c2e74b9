// The visual form designer: its root element and element-class table, the surface onto which the elements are
// composed with invalidation and painting, text measuring for the elements' automatic sizes, unique names, the
// library's timers, and the notification hooks through which a host window hears of changes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "design/cvndesignchanges.h"
#include "design/cvndesignelement.h"
#include "design/cvndesignselection.h"
#include "design/cvneventmanager.h"
#include "foundation/cvnlocks.h"
#include "platform/graphics.h"
#include "platform/reflection.h"

class TCVNDesigner;
class TCVNDesignEnvironment;
class TCVNDesignProperty;
class TCVNNonVisualDesignElement;

// ---- Element classes ------------------------------------------------------------------------------------------------

using TCVNVisualDesignElementFactory = TCVNVisualDesignElement* (*)(TCVNDesigner* ADesigner,
                                                                     TCVNInterfaceElement* AParent);

// One entry of the element-class table: how to create an element of a library class name, and its HTML tag.
class TCVNVisualDesignElementClassInfo : public TCVNObject {
public:
    TCVNVisualDesignElementClassInfo(TCVNVisualDesignElementFactory AElementClass, std::u16string_view AClassName,
                                     std::u16string_view ATagName)
        : FElementClass(AElementClass), FClassName(AClassName), FTagName(ATagName)
    {
    }
    TCVNVisualDesignElementFactory ElementClass() const { return FElementClass; }
    const String& ElementClassName() const { return FClassName; }
    const String& TagName() const { return FTagName; }

private:
    TCVNVisualDesignElementFactory FElementClass;
    String FClassName;
    String FTagName;
};

// Compares the class names without regard to case.
int CompareElementClassInfoNames(const TCVNVisualDesignElementClassInfo& A, const TCVNVisualDesignElementClassInfo& B);

// The element classes of the HTML element family in their table order (cvnhtmlelements.cpp).
void AddHTMLElementClasses(std::vector<std::unique_ptr<TCVNVisualDesignElementClassInfo>>& AClasses);

// ---- Designer -------------------------------------------------------------------------------------------------------

enum TCVNDesignDrawState : uint8_t { ddsNone, ddsInserting, ddsSelecting, ddsMoving, ddsSizing };

// The designer draws in screen pixels: element coordinates times ScaleFactor (the screen's pixels per inch / 96 at
// construction). The root element sits at (Margin, Margin) of the unscaled surface. Everything runs on one thread.
class TCVNDesigner : public TCVNObject {
public:
    TCVNDesigner();
    TCVNDesigner(const TCVNDesigner&) = delete;
    TCVNDesigner& operator=(const TCVNDesigner&) = delete;
    ~TCVNDesigner() override;

    // ---- Settings
    TCVNColor BackgroundColor() const { return FBackgroundColor; }
    // Repaints everything.
    void SetBackgroundColor(TCVNColor AValue);
    int32_t Margin() const { return FMargin; }
    // Resizes the surface.
    void SetMargin(int32_t AValue);
    TCVNColor GridColor() const { return FGridColor; }
    void SetGridColor(TCVNColor AValue) { FGridColor = AValue; }
    int32_t GridXStep() const { return FGridXStep; }
    void SetGridXStep(int32_t AValue) { FGridXStep = AValue; }
    int32_t GridYStep() const { return FGridYStep; }
    void SetGridYStep(int32_t AValue) { FGridYStep = AValue; }
    bool GridVisible() const { return FGridVisible; }
    void SetGridVisible(bool AValue) { FGridVisible = AValue; }
    bool SnapToGrid() const { return FSnapToGrid; }
    void SetSnapToGrid(bool AValue) { FSnapToGrid = AValue; }
    TCVNColor SelectionPointColor() const { return FSelectionPointColor; }
    void SetSelectionPointColor(TCVNColor AValue) { FSelectionPointColor = AValue; }
    TCVNColor SelectionInactivePointColor() const { return FSelectionInactivePointColor; }
    void SetSelectionInactivePointColor(TCVNColor AValue) { FSelectionInactivePointColor = AValue; }
    int32_t SelectionPointSize() const { return FSelectionPointSize; }
    void SetSelectionPointSize(int32_t AValue) { FSelectionPointSize = AValue; }
    int32_t SelectionPointMouseSize() const { return FSelectionPointMouseSize; }
    void SetSelectionPointMouseSize(int32_t AValue) { FSelectionPointMouseSize = AValue; }
    // Every element unmovable, unresizable, undeletable, closed to insertion and not copyable; switching it off gives
    // each element back the lock modes it had before.
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool AValue);
    // 11 to 300 (other values are refused); resizes the surface, the drawing scale stays.
    int32_t Zoom() const { return FZoom; }
    void SetZoom(int32_t AValue);
    double ScaleFactor() const { return FScaleFactor; }
    double MouseScaleFactor() const { return FMouseScaleFactor; }
    bool EnforceUniqueNames() const { return FEnforceUniqueNames; }
    void SetEnforceUniqueNames(bool AValue) { FEnforceUniqueNames = AValue; }
    // Components mode (instances) instead of elements mode.
    bool DesigningComponents() const { return FDesigningComponents; }
    // Switches the clipboard format too ("Corvane Components" or "Corvane Elements").
    void SetDesigningComponents(bool AValue);
    const String& ClipboardFormat() const { return FClipboardFormat; }
    // The design environment that runs the component library (not owned); needed by every instance operation.
    TCVNDesignEnvironment* Environment() const { return FEnvironment; }
    void SetEnvironment(TCVNDesignEnvironment* AValue) { FEnvironment = AValue; }
    // The library class chosen for the next insertion or paste ("" when none).
    const String& InsertClassName() const { return FInsertClassName; }
    void SetInsertClassName(std::u16string_view AValue) { FInsertClassName = String(AValue); }

    // ---- Settings kept for the library (the designer does not use them)
    bool AllowControls() const { return FAllowControls; }
    void SetAllowControls(bool AValue) { FAllowControls = AValue; }
    const String& ApplicationTitle() const { return FApplicationTitle; }
    void SetApplicationTitle(std::u16string_view AValue) { FApplicationTitle = String(AValue); }
    int32_t IdleTimeout() const { return FIdleTimeout; }
    void SetIdleTimeout(int32_t AValue) { FIdleTimeout = AValue; }
    int32_t ViewportScrollLeft() const { return FViewportScrollLeft; }
    void SetViewportScrollLeft(int32_t AValue) { FViewportScrollLeft = AValue; }
    int32_t ViewportScrollTop() const { return FViewportScrollTop; }
    void SetViewportScrollTop(int32_t AValue) { FViewportScrollTop = AValue; }
    bool IsIOS() const { return false; }
    bool IsAndroid() const { return false; }
    bool IsWindowsPhone() const { return false; }
    TCVNVisualDesignElement* ActiveElement() const { return nullptr; }

    // ---- Phases that silence notifications
    bool CreatingInstance() const { return FCreatingInstance; }
    void SetCreatingInstance(bool AValue) { FCreatingInstance = AValue; }
    bool LoadingInstance() const { return FLoadingInstance; }
    void SetLoadingInstance(bool AValue) { FLoadingInstance = AValue; }
    bool DestroyingInstance() const { return FDestroyingInstance; }
    void SetDestroyingInstance(bool AValue) { FDestroyingInstance = AValue; }
    bool Pasting() const { return FPasting; }
    void SetPasting(bool AValue) { FPasting = AValue; }
    bool Destroying() const { return FDestroying; }
    TCVNDesignDrawState DrawState() const { return FDrawState; }
    void SetDrawState(TCVNDesignDrawState AValue) { FDrawState = AValue; }
    // A mouse event, a timer or a keyboard selection is being handled.
    bool DesignMouse() const { return FDesignMouse; }
    void SetDesignMouse(bool AValue) { FDesignMouse = AValue; }
    bool DesignTimer() const { return FDesignTimer; }
    void SetDesignTimer(bool AValue) { FDesignTimer = AValue; }
    bool DesignSelect() const { return FDesignSelect; }
    void SetDesignSelect(bool AValue) { FDesignSelect = AValue; }

    // ---- Surface
    const IGPBitmap& Bitmap() const { return FBitmap; }
    const IGPGraphics& Graphics() const { return FGraphics; }
    // Sizes the surface around a rectangle of the root's coordinates, with the margin on every side.
    virtual void ResizeSurface(const TCVNRect& ARect);
    // Marks an area of the surface (pixels) for the next Paint.
    void InvalidateRect(const TGPRectF& ARect);
    void Invalidate();
    bool NeedsPainting() const { return FNeedsPainting; }
    const TGPRectF& PaintRect() const { return FPaintRect; }
    // Paints the pending area: the background colour, then the root and its elements.
    void Paint();
    // A value, a rectangle of the unscaled surface, scaled to pixels.
    float Scaled(float AValue) const { return AValue * static_cast<float>(FScaleFactor); }
    TGPRectF ScaledRect(const TCVNRect& ARect) const;

    // ---- Root and elements
    TCVNVisualDesignElement* RootElement() const { return FRootElement; }
    // A new root that the designer owns, named AName.
    TCVNVisualDesignElement* CreateRootElement(std::u16string_view AName);
    // A new owned root that copies AElement.
    TCVNVisualDesignElement* AssignRootElement(const TCVNInterfaceElement* AElement);
    // A plain element named Element1, 2, ... under AParent, on AParent's rubber band (a side of 0 becomes 10).
    TCVNVisualDesignElement* CreateVisualElement(TCVNVisualDesignElement* AParent);
    // Shows AElement (not owned) as the root; nullptr shows nothing.
    void SetRootElement(TCVNVisualDesignElement* AElement);
    void FreeRootElement();
    // An element of a library class (from the element-class table) under AParent. "Cannot find registered element
    // class information for the %s class in the component library" for a class that is not in the table.
    TCVNVisualDesignElement* CreateElement(std::u16string_view AName, TCVNInterfaceElement* AParent,
                                           std::u16string_view AClassName, bool AContainer, bool AEvents,
                                           bool ADynamic);
    // The box of a component without element of its own, under the root's client element.
    TCVNNonVisualDesignElement* CreateNonVisualElement(std::u16string_view AName, std::u16string_view ATagName);
    // AElement unless it refuses insertion; else the first element below it that accepts it (or nullptr).
    TCVNVisualDesignElement* GetClientElement(TCVNVisualDesignElement* AElement) const;
    // The class-table entry of a class name (any letter case); nullptr when there is none.
    const TCVNVisualDesignElementClassInfo* FindElementClass(std::u16string_view AClassName) const;
    int ElementClassCount() const { return static_cast<int>(FElementClasses.size()); }
    const TCVNVisualDesignElementClassInfo* GetElementClass(int AIndex) const;
    TCVNVisualDesignElement* MouseElement() const { return FMouseElement; }
    void SetMouseElement(TCVNVisualDesignElement* AValue) { FMouseElement = AValue; }
    // The event manager that must forget elements that go (the environment's); not owned.
    TCVNEventManager* EventManager() const { return FEventManager; }
    void SetEventManager(TCVNEventManager* AValue) { FEventManager = AValue; }
    // An element is being destroyed: it is forgotten as root and mouse element (and by the event manager).
    virtual void ElementDestroying(TCVNVisualDesignElement* AElement);

    // ---- Locks (these only add modes)
    void LockRootElement(TCVNDesignLockModes ALockModes);
    void LockElements(TCVNVisualDesignElement* AParent, TCVNDesignLockModes ALockModes, bool IncludeParent);
    void LockAllElements(TCVNDesignLockModes ALockModes, bool IncludeRoot);

    // ---- Selection (each command runs inside one update of the selection)
    TCVNSelectedVisualDesignElements* SelectedElements() const { return FSelectedElements.get(); }
    // Toggles AElement (after clearing with AClear); members outside the default element's parent are dropped and
    // an empty selection gets the root. Ignored while loading and for elements locked against selection.
    void SelectElement(TCVNVisualDesignElement* AElement, bool AClear);
    bool ElementSelected(const TCVNVisualDesignElement* AElement) const;
    void MakeSelectedElementVisible();
    void SelectNextElement(TCVNVisualDesignElement* AElement, bool AKeepExisting);
    void SelectPriorElement(TCVNVisualDesignElement* AElement, bool AKeepExisting);
    void SelectNextTabElement(TCVNVisualDesignElement* AElement, bool AKeepExisting);
    void SelectPriorTabElement(TCVNVisualDesignElement* AElement, bool AKeepExisting);
    void SelectAll();
    void SelectNone();
    void SelectParent();
    void ResetProperties();
    // The children of AContainer that intersect ARect (AContainer's client coordinates) become the selection.
    void SelectInsideRect(TCVNVisualDesignElement* AContainer, const TCVNRect& ARect);
    // The nearest element from AElement upwards that may be selected; the root when there is none.
    TCVNVisualDesignElement* NearestSelectable(TCVNVisualDesignElement* AElement) const;

    // ---- Names
    bool IsUniqueName(std::u16string_view AName) const;
    // BaseName (without a leading "T" when IsClass), "_" in front unless it starts with a letter or "_", then the
    // first of 1, 2, 3 ... that gives a unique name.
    String UniqueName(std::u16string_view BaseName, bool IsClass) const;
    bool IsUniqueInstanceName(std::u16string_view AName) const;
    String UniqueInstanceName(std::u16string_view BaseName, bool IsClass) const;
    // The controller names of AElement (default the root) when named and of the named instances below it (only
    // its children without ARecurse), each with its element; sorted without duplicates with ASortList.
    TCVNElementNames GetInstanceNames(TCVNVisualDesignElement* AElement, bool ARecurse, bool ASortList) const;
    // The named instances below AElement of a class (or descending from it).
    TCVNElementNames GetChildInstanceNames(std::u16string_view AClassName, TCVNVisualDesignElement* AElement,
                                           bool ARecurse, bool ASortList) const;
    TCVNElementNames GetChildControlInstanceNames(TCVNVisualDesignElement* AElement, bool ARecurse, bool ASortList,
                                                  bool ASortByTabIndex) const;
    // Components that are not controls.
    TCVNElementNames GetChildComponentInstanceNames(TCVNVisualDesignElement* AElement, bool ARecurse,
                                                    bool ASortList) const;
    // AElement's name and the names of the elements below it that stand for no instance.
    TCVNElementNames GetElementNames(TCVNVisualDesignElement* AElement, bool ARecurse, bool ASortList) const;

    // ---- Text measuring, in element units (0 for empty text or a font below 1 pixel)
    int32_t ContentWidth(const TCVNFont& AFont, std::u16string_view AContent, bool AHTMLContent,
                         TCVNContentAlignment AAlignment, TCVNContentDirection ADirection, bool AWrap,
                         int32_t AWrapWidth);
    int32_t ContentHeight(const TCVNFont& AFont, std::u16string_view AContent, bool AHTMLContent,
                          TCVNContentAlignment AAlignment, TCVNContentDirection ADirection, bool AWrap,
                          int32_t AWrapWidth);

    // ---- Timers of the library
    // How the designer calls a method value of the library (a timer's handler, as native code holds it); the
    // environment that runs the library sets it. Without one a library timer calls nothing.
    using TLibraryMethodCaller = std::function<void(const TNativeValue& AMethod)>;
    const TLibraryMethodCaller& LibraryMethodCaller() const { return FLibraryMethodCaller; }
    void SetLibraryMethodCaller(TLibraryMethodCaller AValue) { FLibraryMethodCaller = std::move(AValue); }
    int32_t CreateTimer(TCVNTimerHandler AHandler, int32_t AInterval);
    // An unknown handle is ignored.
    void FreeTimer(int32_t AID);
    TCVNTimer* FindTimer(int32_t AID) const;

    // ---- Undo and redo
    TCVNDesignChangesList* UndoDesignChangesList() const { return FUndoDesignChangesList.get(); }
    TCVNDesignChangesList* RedoDesignChangesList() const { return FRedoDesignChangesList.get(); }

    // ---- Interfaces of controls and instances kept by elements (each needs the environment)
    // The names of the states of the design application's interface of a control class, in their order; none when
    // the class has no interface. "Environment not set for the designer" without environment.
    std::vector<String> GetInterfaceStateNames(std::u16string_view AClassName);
    // Applies the state of the control class's interface onto AElement's tree, element by element name, inside one
    // update of AElement; whether anything was applied. False for an empty class name, a missing state or a state
    // without root; a class without interface gives a debug message. Initializing or Resetting applies every
    // property (else only what the state's masks select); Initializing also applies an instance's position, size
    // and content. "Environment not set for the designer" without environment.
    bool ApplyInterface(TCVNVisualDesignElement* AElement, std::u16string_view AClassName, std::u16string_view AState,
                        bool Initializing, bool Resetting);
    // A new instance of a library class that an element keeps (a string list), through the environment; nullptr
    // without environment or when the library cannot make one.
    std::shared_ptr<TCVNDesignInstance> CreateClassInstance(std::u16string_view AClassName);
    // Frees an instance made by CreateClassInstance (nothing without environment).
    void FreeClassInstance(const std::shared_ptr<TCVNDesignInstance>& AInstance);
    // A named controller of a pasted element was bound: the element joins the selection (nothing here).
    virtual void SelectPastedElement(TCVNVisualDesignElement*) {}

    // ---- Clipboard, deletion and undo (cvndesigner_edit.cpp)
    bool CanCopy() const;
    bool CanCut() const;
    bool CanDelete() const;
    bool CanPaste() const;
    void Copy();
    void Cut();
    void Paste();
    void Delete();
    // The text that Copy places on the clipboard for the current selection.
    String GetClipboardText() const;
    // Reads AText (of the current clipboard format) under AParent; the pasted elements become the selection.
    void PasteText(std::u16string_view AText, TCVNVisualDesignElement* AParent);
    // Records the selection as inserted (for Undo); clears the redo list.
    void CreateUndoFromSelected();
    void ClearUndo();
    bool UndoAvailable() const;
    bool RedoAvailable() const;
    void Undo();
    void Redo();
    // Takes an element out of the design: the named controls below it first, then its registration, then it.
    void DestroyElement(TCVNVisualDesignElement* AElement);

    // ---- Design file of the root instance (cvndesigner_file.cpp); failures go to the error report
    void CreateRootInstance(std::u16string_view AName, bool ALoading);
    void LoadRootInstance(std::u16string_view AName, std::u16string_view AValue);
    String SaveRootInstance(std::u16string_view AName);
    void DestroyRootInstance();
    const String& RootClassName() const { return FRootClassName; }
    void SetRootClassName(std::u16string_view AValue) { FRootClassName = String(AValue); }
    const std::shared_ptr<TCVNDesignInstance>& RootController() const { return FRootController; }
    // A component of a library class under AParentElement's controller, named AName (made unique) or after its
    // class; "Environment not set for the designer" without environment.
    std::shared_ptr<TCVNDesignInstance> CreateInstance(TCVNVisualDesignElement* AParentElement,
                                                       std::u16string_view AClassName, std::u16string_view AName);
    std::shared_ptr<TCVNDesignInstance> CreateInstanceAt(TCVNVisualDesignElement* AParentElement,
                                                         std::u16string_view AClassName, std::u16string_view AName,
                                                         int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight,
                                                         bool AParentPosition, bool ACenter);
    std::shared_ptr<TCVNDesignInstance> CreateInstanceFromSelection(TCVNVisualDesignElement* AParentElement,
                                                                    std::u16string_view AClassName,
                                                                    std::u16string_view AName);
    bool RenameElement(TCVNVisualDesignElement* AElement, std::u16string_view AName);
    bool RenameInstance(TCVNDesignInstance* AInstance, std::u16string_view AName);
    // The event handler names of every named instance under the root; renaming and clearing a handler name.
    void GetInstanceEvents(std::vector<String>& ANames);
    void RenameInstanceEvents(std::u16string_view AOldEventName, std::u16string_view ANewEventName);
    void ClearInstanceEvents(std::u16string_view AEventName);
    // Records nothing (property changes are not undone).
    void InstancePropertyChanged(TCVNVisualDesignElement*, std::u16string_view, std::u16string_view,
                                 std::u16string_view)
    {
    }
    bool InstanceNameChanging(TCVNVisualDesignElement* AElement, std::u16string_view AName)
    {
        return DoInstanceNameChanging(AElement, AName);
    }
    void InstanceNameChanged(TCVNVisualDesignElement* AElement, std::u16string_view AOldName)
    {
        DoInstanceNameChanged(AElement, AOldName);
    }

    // ---- Mouse and keyboard (cvndesigner_input.cpp); X and Y are surface pixels
    // A surface point in the root's coordinates.
    TCVNPoint GetMousePoint(int32_t X, int32_t Y) const;
    // A surface point in AElement's client coordinates (default the root), snapped while an operation snaps.
    TCVNPoint GetDragDropPoint(int32_t X, int32_t Y, TCVNVisualDesignElement* AElement);
    TCVNVisualDesignElement* GetDragDropTargetElement(int32_t X, int32_t Y);
    void DragOver(int32_t X, int32_t Y, bool& Accept) { Accept = GetDragDropTargetElement(X, Y) != nullptr; }
    void MouseDown(TMouseButton AButton, TShiftState AShift, int32_t X, int32_t Y);
    void MouseMove(TShiftState AShift, int32_t X, int32_t Y);
    void MouseUp(TMouseButton AButton, TShiftState AShift, int32_t X, int32_t Y);
    void MouseLeave();
    // Whether the library handled it.
    bool DblClick();
    // AKey becomes 0 when the key was used.
    void KeyDown(uint16_t& AKey, TShiftState AShift);
    TCVNVisualDesignElement* DrawElement() const { return FDrawElement; }
    const TCVNPoint& DrawPosition() const { return FDrawPosition; }
    // The last cursor that the designer asked its host to show.
    TScreenCursor CurrentCursor() const { return FCursor; }
    // Runs every timer of the library whose interval has passed since it was made or last fired (AElapsed
    // milliseconds go by); the host's event loop calls it.
    void ProcessTimers(int64_t AElapsed);

    // ---- Notifications
    // DoModified, unless an instance is being created, loaded or destroyed, the designer goes, or (without AForce)
    // a mouse event, a timer or a keyboard selection is being handled.
    virtual void DesignChanged(bool AForce);
    // Passes the text to DoDebugMessage.
    void DebugMessage(std::u16string_view AMsg) { DoDebugMessage(AMsg); }

    // Hooks for the host window (empty here).
    virtual void DoSurfaceResized(int32_t /*AWidth*/, int32_t /*AHeight*/) {}
    virtual void DoInvalidate(const TCVNRect& /*ARect*/) {}
    virtual void DoModified() {}
    virtual void DoElementInserted(TCVNVisualDesignElement* /*AElement*/) {}
    virtual void DoElementRenamed(TCVNVisualDesignElement* /*AElement*/, std::u16string_view /*AOldName*/) {}
    virtual void DoLayoutIndexChanging(TCVNVisualDesignElement* /*AElement*/) {}
    virtual void DoTabIndexChanging(TCVNVisualDesignElement* /*AElement*/) {}
    virtual void DoElementRemoved(TCVNVisualDesignElement* /*AElement*/) {}
    virtual void DoDebugMessage(std::u16string_view /*AMsg*/) {}
    virtual void DoSelectionChanged() {}
    // Keeps the cursor as state (a host shows it).
    virtual void DoSetCursor(TScreenCursor ACursor) { FCursor = ACursor; }
    // A rubber band for inserting ended: the host may create an element under AParent (usually through
    // CreateInstanceFromSelection) and hand it back in AElement.
    virtual void DoInsertElement(TCVNVisualDesignElement* /*AParent*/, TCVNVisualDesignElement*& /*AElement*/) {}
    virtual void DoDrawPositionChanged(TCVNVisualDesignElement* /*AElement*/, const TCVNPoint& /*APosition*/) {}
    virtual void DoElementsMoved() {}
    virtual void DoElementsSized() {}
    // Creating an instance from a design file failed: true leaves it out and goes on.
    virtual bool DoCreateInstanceError(std::u16string_view /*AClassName*/, std::u16string_view /*AName*/,
                                       std::u16string_view /*AMessage*/)
    {
        return false;
    }
    virtual bool DoInstanceNameChanging(TCVNVisualDesignElement* /*AElement*/, std::u16string_view /*AName*/)
    {
        return true;
    }
    virtual void DoInstanceNameChanged(TCVNVisualDesignElement* /*AElement*/, std::u16string_view /*AOldName*/) {}
    // The visible part of the surface (element units); empty here.
    virtual void GetViewportRect(TCVNRect& ARect) { ARect = {}; }
    // DoSelectionChanged, unless an instance is being created, loaded or destroyed or the designer goes.
    virtual void NotifySelectionChanged();

protected:
    // ---- Mouse operations (cvndesigner_input.cpp)
    void ResetDraw();
    void EndDraw();
    int32_t SnapX(int32_t AValue) const;
    int32_t SnapY(int32_t AValue) const;
    bool PrepareSizing(TCVNVisualDesignElement* AElement);
    bool PrepareMoving(TCVNVisualDesignElement* AElement);
    bool OfferMouseDown(TCVNVisualDesignElement* AElement, TMouseButton AButton, TShiftState AShift,
                        const TCVNPoint& APoint);
    bool OfferMouseMove(TCVNVisualDesignElement* AElement, TShiftState AShift, const TCVNPoint& APoint);
    bool OfferMouseUp(TCVNVisualDesignElement* AElement, TMouseButton AButton, TShiftState AShift,
                      const TCVNPoint& APoint);
    void HoverStep(TCVNVisualDesignElement* AElement, const TCVNPoint& APoint);
    void MoveStep(const TCVNPoint& APoint);
    void SizeStep(const TCVNPoint& APoint);
    bool NudgeSelection(int32_t ADX, int32_t ADY, bool ASize);
    // The element under a surface point from the root: A (to act on) and D (deepest).
    TCVNVisualDesignElement* HitTestAt(const TCVNPoint& APoint, TCVNVisualDesignElement*& ADeepest);
    // A member of the selection and its parent, for deletion and undo.
    void DeleteSelected(bool ACheck);
    TCVNVisualDesignElement* PasteParent() const;
    void SelectSibling(TCVNVisualDesignElement* AElement, bool AKeepExisting, bool ANext, bool ATabOrder);
    void RequireEnvironment() const;
    // The text and the virtual machine's exception message and stack trace, to DoDebugMessage.
    void ReportError(std::u16string_view AText);
    TCVNVisualDesignElement* FindInstanceElement(const TCVNDesignInstance* AInstance) const;
    void WriteInstance(TCVNJSONWriter& AWriter, TCVNDesignInstance* AInstance, TCVNVisualDesignElement* AElement,
                       bool AIsRoot);
    void WriteProperties(TCVNJSONWriter& AWriter, TCVNDesignInstance* AInstance, TCVNVisualDesignElement* AElement,
                         int ADepth);
    String SaveComponentsText(const std::vector<TCVNVisualDesignElement*>& AElements) const;
    void ReadInstance(TCVNJSONParser& AParser, TCVNVisualDesignElement* AParentElement, bool AIsRoot, int ADepth);
    void ReadProperties(TCVNJSONParser& AParser, TCVNDesignInstance* AInstance, TCVNVisualDesignElement* AElement,
                        int ADepth);
    void ReadInstanceProperty(TCVNJSONParser& AParser, TCVNDesignInstance* AInstance, TCVNDesignProperty* AProperty,
                              int ADepth);
    void PasteComponentsText(std::u16string_view AText, TCVNVisualDesignElement* AParent);
    // Undoes or redoes a recorded change: removes its elements (ARemove) or pastes them back.
    void ReapplyChange(TCVNDesignChange& AChange, bool ARemove);

    // Takes AElement as root (owned or not), with the locks and the surface of a root.
    void InstallRootElement(TCVNVisualDesignElement* AElement, bool AOwned);
    void MakeSurface(int32_t AWidth, int32_t AHeight);
    bool EnsureMeasurement();
    int32_t MeasureText(const TCVNFont& AFont, std::u16string_view AContent, TCVNContentAlignment AAlignment,
                        TCVNContentDirection ADirection, bool AWrap, int32_t AWrapWidth, bool AHeight);

    IGPGraphics FGraphics;
    IGPBitmap FBitmap;
    bool FNeedsPainting = false;
    TGPRectF FPaintRect;
    IGPGraphics FMeasurementGraphics;
    IGPBitmap FMeasurementBitmap;
    IGPFont FMeasurementFont;
    IGPStringFormat FMeasurementFormat;
    // What the measuring font and format were made from.
    String FMeasurementFontName;
    TCVNGenericFontFamily FMeasurementFontFamily = gfSansSerif;
    int32_t FMeasurementFontSize = 0;
    int32_t FMeasurementFontStyle = 0;
    TCVNContentAlignment FMeasurementAlignment = caLeft;
    TCVNContentDirection FMeasurementDirection = cdLeftToRight;
    bool FMeasurementWrap = false;
    std::vector<std::unique_ptr<TCVNVisualDesignElementClassInfo>> FElementClasses; // sorted by class name
    TCVNVisualDesignElement* FRootElement = nullptr;
    bool FFreeRootElement = false;
    TCVNDesignDrawState FDrawState = ddsNone;
    TCVNColor FBackgroundColor = 0xFFFFFFFF;
    int32_t FMargin = 12;
    TCVNColor FGridColor = 0xFFA9A9A9;
    int32_t FGridYStep = 10;
    int32_t FGridXStep = 10;
    bool FGridVisible = true;
    bool FSnapToGrid = true;
    TCVNColor FSelectionPointColor = 0xFF1E90FF;
    TCVNColor FSelectionInactivePointColor = 0xFF808080;
    int32_t FSelectionPointSize = 6;
    int32_t FSelectionPointMouseSize = 10;
    double FScaleFactor = 1.0;
    double FMouseScaleFactor = 1.0;
    bool FEnforceUniqueNames = false;
    bool FDesigningComponents = false;
    String FInsertClassName;
    bool FCreatingInstance = false;
    bool FLoadingInstance = false;
    bool FDestroyingInstance = false;
    bool FDestroying = false;
    bool FPasting = false;
    bool FDesignMouse = false;
    bool FDesignTimer = false;
    bool FDesignSelect = false;
    TCVNVisualDesignElement* FMouseElement = nullptr; // not owned
    TCVNEventManager* FEventManager = nullptr;        // not owned
    std::unique_ptr<TCVNHandleObjects> FTimers;
    std::unique_ptr<TCVNDesignChangesList> FUndoDesignChangesList;
    std::unique_ptr<TCVNDesignChangesList> FRedoDesignChangesList;
    std::unique_ptr<TCVNSelectedVisualDesignElements> FSelectedElements;
    TCVNDesignEnvironment* FEnvironment = nullptr; // not owned
    bool FReadOnly = false;
    // The lock modes of every element before ReadOnly was switched on.
    std::vector<std::pair<TCVNVisualDesignElement*, TCVNDesignLockModes>> FReadOnlyLocks;
    int32_t FZoom = 100;
    String FClipboardFormat = u"Corvane Elements";
    String FRootClassName;
    std::shared_ptr<TCVNDesignInstance> FRootController;
    bool FRootUpdateBegun = false;
    bool FAllowControls = false;
    String FApplicationTitle;
    int32_t FIdleTimeout = 0;
    int32_t FViewportScrollLeft = 0;
    int32_t FViewportScrollTop = 0;
    TCVNVisualDesignElement* FPasteParentElement = nullptr; // not owned
    bool FMoved = false;
    bool FSized = false;
    TCVNVisualDesignElement* FDrawElement = nullptr; // not owned
    TCVNDesignSelectionPoint FDrawPoint = dspNone;
    TCVNPoint FDrawStartPos;
    TCVNPoint FDrawPos;
    TCVNRect FDrawRect;
    TCVNRect FDrawStartRect;
    bool FDrawSnapped = false;
    int32_t FDrawGridX = 1;
    int32_t FDrawGridY = 1;
    TCVNPoint FMousePos{INT32_MIN, INT32_MIN};
    TCVNPoint FDrawPosition;
    TScreenCursor FCursor = 0;
    std::vector<std::pair<int32_t, int64_t>> FTimerElapsed; // handle, milliseconds since it last fired
    TLibraryMethodCaller FLibraryMethodCaller;
};
