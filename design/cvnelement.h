// The interface element: one node of the design-time model of a browser page (name, place in a tree, defined and
// laid-out rectangles, style attributes, content and behaviour flags), the change codes through which it hears every
// setting change, its geometry and layout, its JSON form and the application of interface states; and the element
// lists that keep an element's children in child, display and tab order.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "design/cvnattributes.h"
#include "design/cvnelementprops.h"
#include "foundation/cvnlists.h"

class TCVNInterfaceElements;
class TCVNInterfaceState;

// The pending change codes of an element (0 to 75).
using TCVNElementStateChanges = std::bitset<76>;
constexpr TCVNElementStateChange MaxElementStateChange = 75;

using TCVNInterfaceElementName = String;

// Int64 arithmetic brought back into Int32, saturating at its limits.
constexpr int32_t SaturateInt32(int64_t AValue)
{
    return AValue > INT32_MAX ? INT32_MAX : AValue < INT32_MIN ? INT32_MIN : static_cast<int32_t>(AValue);
}

// ANumerator / ADenominator (ADenominator above 0) rounded to the nearest integer, halves to the even neighbour.
constexpr int64_t DivideRoundedEven(int64_t ANumerator, int64_t ADenominator)
{
    int64_t quotient = ANumerator / ADenominator;
    int64_t remainder = ANumerator % ADenominator;
    if (remainder < 0) {
        --quotient;
        remainder += ADenominator;
    }
    if (2 * remainder > ADenominator || (2 * remainder == ADenominator && quotient % 2 != 0))
        ++quotient;
    return quotient;
}

// An integer rectangle by its edges; Right and Bottom lie just outside it. Width and height saturate.
struct TCVNRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;

    int32_t Width() const { return SaturateInt32(int64_t(Right) - Left); }
    int32_t Height() const { return SaturateInt32(int64_t(Bottom) - Top); }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    bool IsZero() const { return Left == 0 && Top == 0 && Right == 0 && Bottom == 0; }
    bool operator==(const TCVNRect&) const = default;
};

// The smallest rectangle that holds both; an empty rectangle adds nothing.
TCVNRect UnionRect(const TCVNRect& A, const TCVNRect& B);

// Runs AAction between AObject's BeginUpdate and EndUpdate (an element or a list); EndUpdate also when AAction fails.
template <class T, class F> void InsideUpdate(T& AObject, F&& AAction)
{
    AObject.BeginUpdate();
    try {
        AAction();
    } catch (...) {
        AObject.EndUpdate();
        throw;
    }
    AObject.EndUpdate();
}

// The direction in which automatic sizing follows the content or the overflowing children.
enum TCVNAutoSizeDirection : uint8_t { adNone, adRight, adBottom };

enum TCVNCursor : uint8_t {
    crAuto,
    crCrossHair,
    crDefault,
    crHelp,
    crMove,
    crPointer,
    crProgress,
    crSizeNESW,
    crSizeNS,
    crSizeNWSE,
    crSizeWE,
    crText,
    crWait
};
constexpr int CursorCount = crWait + 1;

// Names (and their elements) as GetElementNames collects them.
using TCVNElementNames = std::vector<std::pair<String, class TCVNInterfaceElement*>>;

// The deepest element tree that loading from JSON accepts (levels, the root counting as one). The environment
// variable CVN_DESIGN_MAX_ELEMENT_DEPTH sets it (1 to 4096, default 256); SetMaxElementDepth overrides it.
int GetMaxElementDepth();
void SetMaxElementDepth(int AValue);

// ---- Element lists --------------------------------------------------------------------------------------------------

// An ordered list of elements (the child order, which is also the layout order) with the layout pass over them, the
// name look-ups and the JSON array form. Owning or not; the designer's selection is a list that does not own.
class TCVNInterfaceElementsList : public TCVNInterfaceObject {
public:
    explicit TCVNInterfaceElementsList(bool AOwnsElements);
    ~TCVNInterfaceElementsList() override;

    int Count() const { return FList.Count(); }
    TCVNInterfaceElement* FirstElement() const { return FList.First(); }
    TCVNInterfaceElement* LastElement() const { return FList.Last(); }
    // "List index out of bounds" outside the list.
    TCVNInterfaceElement* GetElement(int AIndex) const { return FList[AIndex]; }
    bool OwnsElements() const { return FList.OwnsObjects(); }

    bool IsDefault() const override { return false; }
    bool IsPropertyDefault(std::u16string_view) const override { return false; }
    // Resets every element.
    void SetToDefault() override;
    String GetPropertyDescription(std::u16string_view) const override { return String(); }

    // A new element with parent AParent, which joins its parent's children. An element without parent joins this
    // list instead, which must own its elements then.
    virtual TCVNInterfaceElement* CreateElement(TCVNInterfaceElement* AParent);
    // Appends (an element already listed is not added twice); code 8. A list that owns its elements refuses an
    // element with a parent, which belongs to its parent's children.
    virtual void Add(TCVNInterfaceElement* AElement);
    // Moves a listed element to NewIndex; code 8.
    virtual void Move(TCVNInterfaceElement* AElement, int NewIndex);
    // Takes out the element at AIndex and frees it when the list owns its elements; code 8.
    virtual void Delete(int AIndex);
    // Takes the element out without freeing it (its new owner is the caller); code 8. Nothing for an unlisted one.
    virtual void Extract(TCVNInterfaceElement* AElement);
    // Takes the element out and frees it when the list owns its elements; code 8.
    virtual void Remove(TCVNInterfaceElement* AElement);
    // Takes every element out, freeing them when the list owns its elements; code 8.
    virtual void Clear();
    virtual void BeginUpdate() {}
    virtual void EndUpdate() {}
    // Where the list's change codes go (nowhere in this class).
    virtual void Changed(TCVNElementStateChange) {}
    // Sends ACode to every element.
    virtual void NotifyElements(TCVNElementStateChange ACode);
    // Runs every element's pending-change processing, in child order.
    virtual void UpdateElements();
    // Clear, then an array of element objects, each made by CreateElement(AParent) and read by the element. A
    // failure leaves the elements read before it.
    virtual void LoadFromJSON(TCVNJSONParser& AParser, TCVNInterfaceElement* AParent);
    // An array of the elements' objects, separated by the writer's separator.
    virtual void SaveToJSON(TCVNJSONWriter& AWriter, bool AIncludeApplyProperties, bool ANonDefaultOnly,
                            bool AAppliedOnly, bool AIncludeImageData) const;

    // Index in child order, -1 when absent.
    int IndexOf(const TCVNInterfaceElement* AElement) const { return FList.IndexOf(AElement); }
    // Index of the first non-visual design element; Count when there is none.
    int GetNonVisualStart() const;
    // Union of the bounds of the elements that take part in layout; (0, 0, 0, 0) when none.
    TCVNRect GetBoundsRect() const;
    // The extent of the consuming elements, moved or extended so that it starts at the origin.
    TCVNRect GetConsumedRect() const;
    // The largest right (bottom) bounds edge of the elements that take part in layout; 0 when none is positive.
    int32_t GetMaxRight() const;
    int32_t GetMaxBottom() const;
    // The first element (in child order, searching each element's subtree) whose name (instance name) equals
    // AName without regard to case; nullptr when none.
    TCVNInterfaceElement* FindByName(std::u16string_view AName) const;
    TCVNInterfaceElement* FindByInstanceName(std::u16string_view AInstanceName) const;
    // Adds the names of the elements (and, with ARecurse, of their descendants): with AInstances the instance
    // names of elements that stand for component instances of class AInstanceClassName (an unnamed instance is
    // not descended into when ANamedInstances is set), else the names of elements that stand for no instance.
    void GetElementNames(TCVNElementNames& ANames, bool ARecurse, bool AInstances, bool ANamedInstances,
                         std::u16string_view AInstanceClassName) const;
    // adRight or adBottom after the first element whose layout overflows in some direction; adNone when none does.
    TCVNAutoSizeDirection GetOverflowDirection() const;
    // Moves an element in child order, keeping visual elements before the non-visual ones; code 8 when it moved.
    // NewIndex -1 or an unlisted element: nothing.
    void MoveToLayoutIndex(TCVNInterfaceElement* AElement, int NewIndex);
    // Places the elements that take part in layout one after the other in ARect, wrapping an element that
    // overflows to a new row or column.
    void LayoutElements(const TCVNRect& ARect);
    // AElement is one of the elements or lies below one of them.
    bool Contains(const TCVNInterfaceElement* AElement) const;
    void InitializeControllerInterfaces(bool ANamed);

    TCVNInterfaceElement* const* begin() const { return FList.begin(); }
    TCVNInterfaceElement* const* end() const { return FList.end(); }

protected:
    TCVNObjectList<TCVNInterfaceElement> FList;
    // Layout state, read and advanced by the element's layout operation.
    TCVNRect FLayoutRect;
    TCVNRect FLastLayoutRect;
    TCVNRect FConsumptionRect;
};

// The children of one element: besides the child order, the display order (bottom first; elements that are
// AlwaysOnTop above all others) and the tab order (the tab-enabled elements by TabIndex). Owns its elements.
class TCVNInterfaceElements : public TCVNInterfaceElementsList {
public:
    explicit TCVNInterfaceElements(TCVNInterfaceElement* AElement);
    ~TCVNInterfaceElements() override;

    TCVNInterfaceElement* OwnerElement() const { return FOwnerElement; }
    int DisplayCount() const { return FDisplayList.Count(); }
    int TabCount() const { return FTabList.Count(); }
    TCVNInterfaceElement* GetDisplayElement(int AIndex) const { return FDisplayList[AIndex]; }
    TCVNInterfaceElement* GetTabElement(int AIndex) const { return FTabList[AIndex]; }

    // An element of the owner's family (see TCVNInterfaceElement::CreateChildElement).
    TCVNInterfaceElement* CreateElement(TCVNInterfaceElement* AParent) override;
    // Child order: before the first non-visual element (a non-visual one at the end). Display order: the top when
    // the owner is in an update, the list is empty or the element is AlwaysOnTop, else just above the highest
    // element that is not. Codes 15 and 34 to the element, 8 and 7 to the owner. An element of another parent
    // moves here (through its SetParent).
    void Add(TCVNInterfaceElement* AElement) override;
    void Delete(int AIndex) override;
    void Extract(TCVNInterfaceElement* AElement) override;
    void Remove(TCVNInterfaceElement* AElement) override;
    void Clear() override;
    void BeginUpdate() override;
    void EndUpdate() override;
    void Changed(TCVNElementStateChange ACode) override;

    // The display position for AElement near AStart that keeps AlwaysOnTop elements above the others.
    int FindDisplayPosition(const TCVNInterfaceElement* AElement, int AStart) const;
    void MoveInDisplayOrder(TCVNInterfaceElement* AElement, int NewIndex);
    // The display order from the child order, sorted by AlwaysOnTop and then DisplayIndex (a stable sort).
    void RebuildDisplayOrder();
    void RenumberDisplayOrder();
    void BringToFront(TCVNInterfaceElement* AElement) { MoveInDisplayOrder(AElement, FDisplayList.Count()); }
    void SendToBack(TCVNInterfaceElement* AElement) { MoveInDisplayOrder(AElement, 0); }
    // Clear, then a copy of each element of AList (with its children), in child order.
    void Assign(const TCVNInterfaceElementsList& AList);
    // Puts AElement at AIndex of the tab order; a negative AIndex takes it out.
    void MoveInTabOrder(TCVNInterfaceElement* AElement, int AIndex);
    // The tab order from the tab-enabled children, sorted by TabIndex (a stable sort).
    void RebuildTabOrder();
    void RenumberTabOrder();

private:
    // Takes the element out of the display and tab orders; whether it is one of the children.
    bool TakeOutOfOrders(TCVNInterfaceElement* AElement);

    TCVNInterfaceElement* FOwnerElement; // not owned
    TCVNObjectList<TCVNInterfaceElement> FDisplayList;
    TCVNObjectList<TCVNInterfaceElement> FTabList;
};

// ---- Interface element ----------------------------------------------------------------------------------------------

// A node of the design-time page model. An element with a parent belongs to its parent's child list: the
// constructor adds it there, and the parent frees it (deleting such an element takes it out first). An element
// without parent belongs to whoever created it.
//
// Every setting change is announced by a change code. A plain element records none; an element of the designer's
// tree (IsVisualDesignElement) records them and, when its outermost update ends, reacts (rectangles, automatic
// sizing, layout of its children, its parent's layout) and then, when no ancestor is in an update, processes the
// pending codes (display and tab orders).
class TCVNInterfaceElement : public TCVNPersistentInterfaceObject {
public:
    // Creates the apply-properties mask and the attributes, sets the initial values and joins AParent's children.
    explicit TCVNInterfaceElement(TCVNInterfaceElement* AParent);
    ~TCVNInterfaceElement() override;

    // ---- Tree
    const TCVNInterfaceElementName& Name() const { return FName; }
    virtual void SetName(std::u16string_view AValue);
    TCVNInterfaceElement* Parent() const { return FParent; }
    // Leaves the old parent's children and joins the new parent's (code 32); a tab-enabled element comes last in
    // the new parent's tab order. An element cannot become its own ancestor: that raises an error and changes
    // nothing.
    virtual void SetParent(TCVNInterfaceElement* AValue);
    // The child list, created when missing.
    TCVNInterfaceElements* Elements();
    // The child list, or nullptr when it was never created.
    TCVNInterfaceElements* ChildList() const { return FElements.get(); }
    bool HasElements() const;
    bool HasTabElements() const;
    // Number of ancestors (0 for a root).
    int Depth() const;
    const String& ID() const { return FID; }
    void SetID(std::u16string_view AValue) { FID = String(AValue); }
    bool NavigatorExpanded() const { return FNavigatorExpanded; }
    void SetNavigatorExpanded(bool AValue) { FNavigatorExpanded = AValue; }

    // ---- Position and size
    // The bounds' left (top) edge; a root answers its defined value (its bounds always start at 0).
    int32_t Left() const;
    void SetLeft(int32_t AValue);
    int32_t Top() const;
    void SetTop(int32_t AValue);
    int32_t Width() const { return FBoundsRect.Width(); }
    void SetWidth(int32_t AValue);
    int32_t Height() const { return FBoundsRect.Height(); }
    void SetHeight(int32_t AValue);
    int32_t DefinedLeft() const { return FLeft; }
    int32_t DefinedTop() const { return FTop; }
    int32_t DefinedWidth() const { return FWidth; }
    int32_t DefinedHeight() const { return FHeight; }
    int32_t ClientWidth() const { return FClientRect.Width(); }
    int32_t ClientHeight() const { return FClientRect.Height(); }
    int32_t ScrollWidth() const { return FScrollWidth; }
    int32_t ScrollHeight() const { return FScrollHeight; }
    int32_t TotalWidth() const;
    int32_t TotalHeight() const;
    // The element's rectangle in its parent's client coordinates, and the rectangles derived from it.
    const TCVNRect& BoundsRect() const { return FBoundsRect; }
    const TCVNRect& MarginRect() const { return FMarginRect; }
    const TCVNRect& OutsetRect() const { return FOutsetRect; }
    const TCVNRect& ClientRect() const { return FClientRect; }
    TCVNAutoSizeDirection ContentAutoSizeDirection() const { return FContentAutoSizeDirection; }

    // ---- Settings
    bool Visible() const { return FVisible; }
    void SetVisible(bool AValue);
    // Visible, and so is every ancestor.
    bool IsVisible() const;
    bool AlwaysOnTop() const { return FAlwaysOnTop; }
    void SetAlwaysOnTop(bool AValue);
    const String& Content() const { return FContent; }
    void SetContent(std::u16string_view AValue);
    bool HTMLContentEnabled() const { return FHTMLContentEnabled; }
    void SetHTMLContentEnabled(bool AValue);
    bool MultiLineContent() const { return FMultiLineContent; }
    int32_t DisplayIndex() const { return FDisplayIndex; }
    virtual void SetDisplayIndex(int32_t AValue);
    // Position in the parent's child list; -1 without parent.
    int32_t LayoutIndex() const;
    virtual void SetLayoutIndex(int32_t AValue);
    bool TabEnabled() const { return FTabEnabled; }
    void SetTabEnabled(bool AValue);
    int32_t TabIndex() const { return FTabIndex; }
    virtual void SetTabIndex(int32_t AValue);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue);
    // 0 to 100; other values are ignored.
    int32_t Opacity() const { return FOpacity; }
    void SetOpacity(int32_t AValue);
    // 1 to 1000; other values are ignored.
    int32_t Scale() const { return FScale; }
    void SetScale(int32_t AValue);
    bool Minimized() const { return FMinimized; }
    TCVNCursor Cursor() const { return FCursor; }
    void SetCursor(TCVNCursor AValue) { FCursor = AValue; }
    bool ForceDefaultCursor() const { return FForceDefaultCursor; }
    void SetForceDefaultCursor(bool AValue) { FForceDefaultCursor = AValue; }
    bool FocusEnabled() const { return FFocusEnabled; }
    void SetFocusEnabled(bool AValue) { FFocusEnabled = AValue; }
    bool PreserveFocus() const { return FPreserveFocus; }
    void SetPreserveFocus(bool AValue) { FPreserveFocus = AValue; }
    const String& Hint() const { return FHint; }
    void SetHint(std::u16string_view AValue) { FHint = String(AValue); }
    TCVNInterfaceElement* Delegate() const { return FDelegate; }
    void SetDelegate(TCVNInterfaceElement* AValue) { FDelegate = AValue; }
    // The smallest opacity of the element and its ancestors.
    int32_t GetEffectiveOpacity() const;

    // ---- Attributes
    TCVNElementProperties* ApplyProperties() const { return FApplyProperties.get(); }
    TCVNAnimations* Animations() const { return FAnimations.get(); }
    TCVNAutoSize* AutoSize() const { return FAutoSize.get(); }
    TCVNAnimation* FontSizeAnimation() const { return FFontSizeAnimation.get(); }
    TCVNBorder* Border() const { return FBorder.get(); }
    TCVNConstraints* Constraints() const { return FConstraints.get(); }
    TCVNCorners* Corners() const { return FCorners.get(); }
    TCVNFont* Font() const { return FFont.get(); }
    TCVNFormat* Format() const { return FFormat.get(); }
    TCVNLayout* Layout() const { return FLayout.get(); }
    TCVNBackground* Background() const { return FBackground.get(); }
    TCVNPadding* Padding() const { return FPadding.get(); }
    TCVNMargins* Margins() const { return FMargins.get(); }
    TCVNInsetShadow* InsetShadow() const { return FInsetShadow.get(); }
    TCVNOutsetShadow* OutsetShadow() const { return FOutsetShadow.get(); }

    // ---- Updates and changes
    void BeginUpdate() { ++FUpdateCount; }
    // Closing the outermost update runs the geometry reactions and then the pending-change processing.
    void EndUpdate();
    // Runs the geometry reactions now, as if no update were open.
    void ForceUpdate();
    // An update is open on this element or an ancestor. A root counts as in update unless it is its designer's
    // root, so detached trees (such as those of interface states) never process their changes.
    bool InUpdate() const;
    // Records a change code (on an element of the designer's tree; 0, 70, 71 and 72 are never recorded) inside an
    // update bracket, so that a change made outside any update is handled at once.
    virtual void Changed(TCVNElementStateChange ACode);
    // The children's processing, then this element's, unless an update is open above or the geometry reactions run.
    void ProcessChanges();

    // ---- Operations
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    virtual void BringToFront();
    virtual void SendToBack();
    // Writes Left, Top, Width and Height with their current values, inside one update.
    virtual void DefineLayout();
    // Keeps the current size as the restore size; false when already minimized.
    virtual bool Minimize();
    // Writes the restore size back when minimized; always true.
    virtual bool Restore();
    TCVNInterfaceElement* FindByName(std::u16string_view AName);
    TCVNInterfaceElement* FindByInstanceName(std::u16string_view AInstanceName);
    // The element under a point (none in this class).
    virtual TCVNInterfaceElement* FindByPos(const TCVNPoint& APoint);
    // AElement lies below this element.
    bool IsParentOf(const TCVNInterfaceElement* AElement) const;
    // The element stands for a component instance of that class (any class for an empty name); none here.
    virtual bool IsInstance(std::u16string_view AClassName) const;
    virtual String GetInstanceName() const;
    void GetElementNames(TCVNElementNames& ANames, bool ARecurse, bool AInstances, bool ANamedInstances,
                         std::u16string_view AInstanceClassName) const;
    virtual void InitializeControllerInterfaces(bool ANamed);

    // ---- Defaults, descriptions and JSON
    bool IsDefault() const override { return false; }
    // "Name", "Left", ..., "Opacity" (any letter case); false for other names.
    bool IsPropertyDefault(std::u16string_view AName) const override;
    void SetToDefault() override;
    String GetPropertyDescription(std::u16string_view AName) const override;
    // Reads one element object (inside one update; properties missing from the text keep their values).
    // Failures raise "Error loading interface element (%s)".
    void LoadFromJSON(TCVNJSONParser& AParser) override;
    // Writes one element object with its children.
    void SaveToJSON(TCVNJSONWriter& AWriter, bool AIncludeApplyProperties, bool ANonDefaultOnly, bool AAppliedOnly,
                    bool AIncludeImageData) const override;
    // Copies the settings and the children of AElement (inside one update).
    virtual void Assign(const TCVNInterfaceElement* AElement);
    // Copies the properties that the source's mask selects (every applicable property with AApplyAll).
    virtual void ApplyElement(const TCVNInterfaceElement* ASource, bool AIsRoot, bool APreserveInstance,
                              bool AApplyAll);
    // Applies the element of the state's tree with this element's name, then does the same for the children
    // (leaving out those bound to a controller); whether anything was applied.
    bool ApplyState(const TCVNInterfaceState* AState, bool AApplyAll, bool APreserveInstance);

    // ---- Geometry and layout
    // Stores the rectangle (a root's is moved to start at 0, 0) and sends 70, then 34 when moved and 39 when
    // resized; false (and no code) when nothing changed.
    virtual bool SetBounds(int32_t ALeft, int32_t ATop, int32_t ARight, int32_t ABottom);
    // The outer-box width for a defined width (content-sized and constrained).
    int32_t GetAutoWidth(int32_t AWidth);
    int32_t GetAutoHeight(int32_t AWidth, int32_t AHeight);
    int32_t ConstrainWidth(int32_t AWidth) const;
    int32_t ConstrainHeight(int32_t AHeight) const;
    TCVNAutoSizeDirection GetContentAutoSizeDirection() const;
    virtual bool UseConstraints() const { return true; }
    virtual int32_t GetChildrenWidth() const;
    virtual int32_t GetChildrenHeight() const;
    virtual int32_t MeasureContentWidth(int32_t AAvailableWidth) { return AAvailableWidth; }
    virtual int32_t MeasureContentHeight(int32_t /*AWidth*/, int32_t AAvailableHeight) { return AAvailableHeight; }
    // The margin, client and outset rectangles from the bounds.
    virtual void UpdateRects();
    // The element takes part in layout and display.
    virtual bool IsDisplayed() const { return true; }
    // Places the element in the free area LayoutRect and advances the layout state.
    virtual void LayoutElement(TCVNRect& ALayoutRect, TCVNRect& ALastLayoutRect, TCVNLayoutOverflow AOverflow,
                               TCVNRect& AConsumptionRect);
    // Lays the children out in the client area.
    void LayoutChildren();
    // The element's margin rectangle leaves ALayoutRect across its Overflow direction.
    bool Overflows(const TCVNRect& ALayoutRect) const;
    static void ApplyConsumption(TCVNLayoutConsumption AConsumption, TCVNRect& ALayoutRect,
                                 const TCVNRect& AConsumed);

    // ---- Indexes given by the parent's orders
    virtual void SetDisplayIndexInternal(int32_t AValue);
    virtual void SetTabIndexInternal(int32_t AValue);
    // The JSON reader takes "LayoutIndex" and "DisplayIndex".
    virtual bool LoadsIndexes() const { return true; }

    // ---- The element's family (overridden by the designer's elements)
    // The element belongs to a designer's tree: it records and processes change codes.
    virtual bool IsVisualDesignElement() const { return false; }
    // The element is the root element of its designer (the top of a tree that processes its changes).
    virtual bool IsDesignerRoot() const { return false; }
    // A non-visual design element (kept after the visual ones in child order).
    virtual bool IsNonVisual() const { return false; }
    // Bound to a controller instance (such elements receive their own control's interface state).
    virtual bool IsControllerBound() const { return false; }
    // A new child element of this element's family, with parent AParent.
    virtual TCVNInterfaceElement* CreateChildElement(TCVNInterfaceElement* AParent);

protected:
    // For classes that derive from the element: the element does not join its parent's children until the most
    // derived constructor calls AttachToParent, so that the list sees the whole object.
    struct TDeferAttach {};
    TCVNInterfaceElement(TCVNInterfaceElement* AParent, TDeferAttach);
    void AttachToParent();

    // The geometry reactions to the local change codes.
    virtual void HandleLocalChanges();
    // Takes the pending codes and rebuilds the display (7) and tab (9) orders of the children.
    virtual void HandleChanges();
    void UpdateContentSize(const TCVNElementStateChanges& AChanges);
    void UpdateDisplayOrder();
    void MoveInDisplayOrder();
    void UpdateTabOrder();

    TCVNInterfaceElement* FParent; // not owned
    std::unique_ptr<TCVNInterfaceElements> FElements;
    TCVNElementStateChanges FChanges;
    TCVNElementStateChanges FLocalChanges;
    int32_t FUpdateCount = 0;
    int32_t FLocalHandleCount = 0;
    String FID;
    TCVNInterfaceElementName FName;
    bool FNavigatorExpanded = false;
    std::unique_ptr<TCVNElementProperties> FApplyProperties;
    int32_t FLeft = 0;
    int32_t FTop = 0;
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    TCVNAutoSizeDirection FContentAutoSizeDirection = adNone;
    int32_t FContentWidth = -1;
    int32_t FLastContentWidth = -1;
    int32_t FContentHeight = -1;
    TCVNRect FBoundsRect;
    TCVNRect FMarginRect;
    TCVNRect FOutsetRect;
    TCVNRect FClientRect;
    int32_t FClientWidth = 0;
    int32_t FClientHeight = 0;
    int32_t FScrollWidth = 0;
    int32_t FScrollHeight = 0;
    bool FInLayout = false;
    bool FInChildLayout = false;
    bool FChildLayoutRequired = false;
    bool FVisible = true;
    bool FMinimized = false;
    int32_t FRestoreWidth = 0;
    int32_t FRestoreHeight = 0;
    bool FAlwaysOnTop = false;
    std::unique_ptr<TCVNAnimations> FAnimations;
    std::unique_ptr<TCVNAnimation> FFontSizeAnimation;
    std::unique_ptr<TCVNAutoSize> FAutoSize;
    std::unique_ptr<TCVNBackground> FBackground;
    std::unique_ptr<TCVNBorder> FBorder;
    std::unique_ptr<TCVNConstraints> FConstraints;
    String FContent;
    bool FHTMLContentEnabled = false;
    bool FMultiLineContent = false;
    std::unique_ptr<TCVNCorners> FCorners;
    TCVNCursor FCursor = crAuto;
    bool FForceDefaultCursor = false;
    TCVNInterfaceElement* FDelegate = nullptr; // not owned
    int32_t FDisplayIndex = -1;
    bool FEnabled = true;
    bool FFocusEnabled = false;
    bool FPreserveFocus = false;
    std::unique_ptr<TCVNFont> FFont;
    std::unique_ptr<TCVNFormat> FFormat;
    String FHint;
    std::unique_ptr<TCVNLayout> FLayout;
    int32_t FLayoutIndex = -1;
    std::unique_ptr<TCVNPadding> FPadding;
    std::unique_ptr<TCVNMargins> FMargins;
    std::unique_ptr<TCVNInsetShadow> FInsetShadow;
    std::unique_ptr<TCVNOutsetShadow> FOutsetShadow;
    int32_t FOpacity = 100;
    bool FTabEnabled = false;
    int32_t FTabIndex = -1;
    int32_t FScale = 100;

private:
    void CreateAttributes();
    void LoadProperties(TCVNJSONParser& AParser);
    // Moves the bounds to a new size at the same corner.
    void SetBoundsSize(int32_t AWidth, int32_t AHeight);
    int32_t InnerWidth(int32_t AWidth) const;
    int32_t InnerHeight(int32_t AHeight) const;
    int32_t HorzFrame() const;
    int32_t VertFrame() const;
};
