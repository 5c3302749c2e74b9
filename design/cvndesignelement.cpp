// The visual design element: construction, the controller binding, events towards the controller, scrolling, names
// and indexes, geometry, design state, hit testing and the change processing that repaints and invalidates.
#include "design/cvndesignelement.h"

#include <algorithm>

#include "design/cvndesigner.h"
#include "design/cvndpi.h"

namespace {

using TCodes = std::initializer_list<int>;

bool HoldsAny(const TCVNElementStateChanges& AChanges, TCodes ACodes)
{
    for (const int code : ACodes) {
        if (AChanges.test(static_cast<size_t>(code)))
            return true;
    }
    return false;
}

// The shifts are 64-bit, so each sum is formed without wrapping and SaturateInt32 then brings it
// back into the 32-bit range.
TCVNRect OffsetRect(const TCVNRect& ARect, int64_t ADX, int64_t ADY)
{
    return {SaturateInt32(ARect.Left + ADX), SaturateInt32(ARect.Top + ADY), SaturateInt32(ARect.Right + ADX),
            SaturateInt32(ARect.Bottom + ADY)};
}

// Positive amounts move the four edges outward: {10, 10, 20, 20} with 1 and 1 becomes {9, 9, 21,
// 21}.
TCVNRect InflateRect(const TCVNRect& ARect, int64_t ADX, int64_t ADY)
{
    return {SaturateInt32(ARect.Left - ADX), SaturateInt32(ARect.Top - ADY), SaturateInt32(ARect.Right + ADX),
            SaturateInt32(ARect.Bottom + ADY)};
}

// The dispatch identifiers that follow changes of the element, in their order.
struct TChangeEvent {
    int Code;
    int32_t ID;
};
// HandleChanges walks this table from the front, so when codes 41 and 34 are both pending,
// identifier 1 goes out before 3. For code 41 the identifier here holds for a visible element; a
// hidden one sends 2 instead.
constexpr TChangeEvent ChangeEvents[] = {{41, 1}, {34, 3}, {39, 4}, {10, 27}, {38, 28}, {37, 29}};

} // namespace

// ---- Construction ---------------------------------------------------------------------------------------------------

TCVNVisualDesignElement::TCVNVisualDesignElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent)
    : TCVNVisualDesignElement(ADesigner, AParent, TDeferAttach{})
{
    // The delegated constructor has already built the grid, the selection and the selection
    // rectangle, so whatever attaching sets off finds them in place. Code that uses the
    // TDeferAttach constructor directly has to attach the element itself.
    AttachToParent();
}

TCVNVisualDesignElement::TCVNVisualDesignElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent,
                                                 TDeferAttach)
    : TCVNInterfaceElement(AParent, TDeferAttach{}), FDesigner(ADesigner)
{
    FGrid = std::make_unique<TCVNDesignGrid>(this);
    FSelection = std::make_unique<TCVNDesignSelection>(this);
    FSelectionRect = std::make_unique<TCVNDesignSelectionRect>(this);
}

TCVNVisualDesignElement::~TCVNVisualDesignElement()
{
    *FAlive = false;
    // The designer is told first, while the controller, the children and the selection are still
    // there to be looked at.
    if (FDesigner) {
        try {
            FDesigner->ElementDestroying(this);
        } catch (...) {
            // The designer's bookkeeping must not stop the destruction.
        }
    }
    // An exception that left a destructor would end the program, so a failing unbind is swallowed
    // as well.
    try {
        UnbindController();
    } catch (...) {
    }
    // The children go while this element is still whole; the interface element then leaves its parent.
    std::unique_ptr<TCVNInterfaceElements> elements = std::move(FElements);
    // FElements was emptied by the move, so code that runs while the children are destroyed and
    // tests FElements sees an element without children.
    elements.reset();
    FSelectionRect.reset();
    FSelection.reset();
    FGrid.reset();
    FreeSurface();
    FreeOutsetSurface();
}

TCVNVisualDesignElement* TCVNVisualDesignElement::VisualParent() const
{
    // A parent that is not a visual element gives nullptr, which also ends the loops that climb
    // through VisualParent.
    return dynamic_cast<TCVNVisualDesignElement*>(FParent);
}

bool TCVNVisualDesignElement::IsDesignerRoot() const { return FDesigner && FDesigner->RootElement() == this; }

bool TCVNVisualDesignElement::InsideRoot() const
{
    if (!FDesigner || !FDesigner->RootElement())
        return false;
    return FDesigner->RootElement() == this || FDesigner->RootElement()->IsParentOf(this);
}

float TCVNVisualDesignElement::DrawingScale() const
{
    // Without a designer the scale comes from the screen: 144 pixels per inch give 1.5.
    return FDesigner ? static_cast<float>(FDesigner->ScaleFactor())
                     : static_cast<float>(GetScreenPixelsPerInch()) / 96.0f;
}

bool TCVNVisualDesignElement::IsDisplayed() const
{
    // The root, and an element whose controller is not dynamic, count as displayed even when
    // Visible() is false, so HitTest can still reach them.
    return IsDesignerRoot() || Visible() || (IsController() && !FDynamicController);
}

TCVNInterfaceElement* TCVNVisualDesignElement::CreateChildElement(TCVNInterfaceElement* AParent)
{
    return new TCVNVisualDesignElement(FDesigner, AParent);
}

// ---- Controller -----------------------------------------------------------------------------------------------------

void TCVNVisualDesignElement::SetController(std::shared_ptr<TCVNDesignInstance> AValue)
{
    if (AValue == FController)
        return;
    // The old instance must go first: UnbindController clears the name, the registration and the
    // control flag, which are set for the new instance below.
    if (FController)
        UnbindController();
    if (!AValue)
        return;
    FController = std::move(AValue);
    FController->Bind(this);
    String name = FController->GetComponentName();
    // Outside loading and pasting, a dynamic controller gets a unique name: one built from its
    // class identifier if it has none, otherwise one derived from its own name. The name is read
    // back afterwards so that the element holds what the instance reports.
    if (FDynamicController && FDesigner && !FDesigner->LoadingInstance() && !FDesigner->Pasting()) {
        name = name.empty() ? FDesigner->UniqueInstanceName(FController->ClassIdentifier(), true)
                            : FDesigner->UniqueInstanceName(name, false);
        FController->SetComponentName(name);
        name = FController->GetComponentName();
    }
    FControllerName = name;
    if (!FControllerName.empty()) {
        // A named controller makes the element selectable; UnbindController and
        // UpdateControllerName set the bit again when the name goes.
        FLockModes &= static_cast<TCVNDesignLockModes>(~dlmNoSelect);
        // The exact registered string is kept, because a later rename or removal has to use it
        // even if the root has been renamed in between.
        FRegisteredName = QualifiedControllerName();
        FController->AddComponentInstance(FRegisteredName);
    }
    // The answer is kept for InitializeControllerInterfaces, which applies interfaces to controls
    // alone.
    FIsControl = FController->OfType(u"TControl");
    if (FDesigner && FDesigner->Pasting() && !FControllerName.empty() && !FDynamicController)
        FDesigner->SelectPastedElement(this);
}

TCVNVisualDesignElement* TCVNVisualDesignElement::ControllerElement()
{
    // The search starts at the element itself, so its own controller wins; an element without one
    // is represented by its nearest bound ancestor.
    for (TCVNVisualDesignElement* element = this; element; element = element->VisualParent()) {
        if (element->FController)
            return element;
    }
    return nullptr;
}

TCVNVisualDesignElement* TCVNVisualDesignElement::NamedControllerElement()
{
    // Unlike ControllerElement, this climbs past elements whose controller has no name.
    for (TCVNVisualDesignElement* element = this; element; element = element->VisualParent()) {
        if (element->FController && !element->FControllerName.empty())
            return element;
    }
    return nullptr;
}

String TCVNVisualDesignElement::QualifiedControllerName() const
{
    if (FControllerName.empty())
        return String();
    const TCVNVisualDesignElement* root = FDesigner ? FDesigner->RootElement() : nullptr;
    // Under a root named Form1, an element named Edit1 gives "Form1.Edit1"; the root itself gives
    // just "Form1".
    if (root && root != this)
        return root->FControllerName + u"." + FControllerName;
    return FControllerName;
}

void TCVNVisualDesignElement::UpdateControllerName()
{
    // The registration is renamed from the name it was made under (the root's name may have changed since).
    const String oldName = FRegisteredName;
    // This has to be refreshed before QualifiedControllerName is called, which builds its result
    // from it.
    FControllerName = FController ? FController->GetComponentName() : String();
    const String newName = QualifiedControllerName();
    if (FController && oldName != newName) {
        // Two names mean a rename, for example "Form1.Edit1" to "Form1.Edit2". If the new name is
        // empty the old registration is removed, and if there was no old one the new name is
        // added.
        if (!oldName.empty() && !newName.empty())
            FController->RenameComponentInstance(oldName, newName);
        else if (newName.empty())
            FController->RemoveComponentInstance(oldName);
        else
            FController->AddComponentInstance(newName);
        FRegisteredName = newName;
    }
    // The bit is changed directly and not through SetLockModes, so no change 73 is raised here.
    if (FControllerName.empty())
        FLockModes |= dlmNoSelect;
    else
        FLockModes &= static_cast<TCVNDesignLockModes>(~dlmNoSelect);
}

void TCVNVisualDesignElement::UnbindController()
{
    if (FController) {
        // The instance stays alive until the binding is undone, also when it is being disposed of.
        const std::shared_ptr<TCVNDesignInstance> controller = std::move(FController);
        FController.reset();
        // FController is already empty at this point, so anything that calls back during the
        // removal or Unbind finds the element unbound.
        if (!FRegisteredName.empty())
            controller->RemoveComponentInstance(FRegisteredName);
        controller->Unbind();
    }
    // The name belongs to the instance: an element without one stands for no instance.
    FControllerName.clear();
    // These resets also run when there was no controller, so a second call, such as the
    // destructor's after an earlier unbind, leaves the same state.
    FRegisteredName.clear();
    FIsControl = false;
    FLockModes |= dlmNoSelect;
}

bool TCVNVisualDesignElement::IsInstance(std::u16string_view AClassName) const
{
    if (!FController)
        return false;
    // An empty class name accepts whatever controller is bound.
    if (!AClassName.empty() && !FController->OfType(AClassName))
        return false;
    // Asking for TComponent means the components that are not controls: a controller of type
    // TControl answers false here although it passed the test above.
    if (SameText(AClassName, u"TComponent"))
        return !FController->OfType(u"TControl");
    return true;
}

bool TCVNVisualDesignElement::IsControllerClass(std::u16string_view AClassName, bool ANameRequired) const
{
    return FController && FController->OfType(AClassName) && (!ANameRequired || !FControllerName.empty());
}

String TCVNVisualDesignElement::GetControllerInterfaceClassName() const
{
    return FController ? FController->GetInterfaceClassName() : String();
}

String TCVNVisualDesignElement::GetControllerInterfaceState() const
{
    return FController ? FController->GetInterfaceState() : String();
}

void TCVNVisualDesignElement::InitializeControllerInterfaces(bool ANamed)
{
    // The comparison holds when ANamed agrees with the presence of a name: true with "Edit1"
    // compares true with false and applies, and false with an empty name compares false with true
    // and applies too.
    if (FController && FIsControl && FDesigner && ANamed != FControllerName.empty())
        FDesigner->ApplyInterface(this, GetControllerInterfaceClassName(), GetControllerInterfaceState(), true, true);
    // The children are asked with false whatever ANamed was, so the named pass covers this element
    // alone.
    if (FElements)
        FElements->InitializeControllerInterfaces(false);
}

// ---- Events towards the controller ----------------------------------------------------------------------------------

void TCVNVisualDesignElement::ResetEventParams()
{
    // The setters below write only part of this state, so values from an earlier event remain
    // until they are cleared here.
    FKeyCode = 0;
    FKeyChar = 0;
    FComposedValue.clear();
    FAltKey = false;
    FCtrlKey = false;
    FShiftKey = false;
    FButton = 0;
    FWheelDelta = 0;
    FEventX = 0;
    FEventY = 0;
}

void TCVNVisualDesignElement::SetMouseButtonParams(int32_t AButton, bool AShiftKey, bool ACtrlKey, bool AAltKey,
                                                   const TCVNPoint& APoint)
{
    FButton = AButton;
    SetMouseMoveParams(AShiftKey, ACtrlKey, AAltKey, APoint);
}

void TCVNVisualDesignElement::SetMouseMoveParams(bool AShiftKey, bool ACtrlKey, bool AAltKey, const TCVNPoint& APoint)
{
    // FButton, the key fields and the wheel delta are left alone; SetMouseButtonParams stores the
    // button before it comes here.
    FShiftKey = AShiftKey;
    FCtrlKey = ACtrlKey;
    FAltKey = AAltKey;
    SetEventPoint(APoint);
}

void TCVNVisualDesignElement::SetEventPoint(const TCVNPoint& APoint)
{
    FEventX = APoint.X;
    FEventY = APoint.Y;
}

bool TCVNVisualDesignElement::DispatchControllerEvent(int32_t AID, TCVNVisualDesignElement* AElement)
{
    // A non-visual element reports success without calling a controller.
    if (IsNonVisual())
        return true;
    if (FDesigner && FDesigner->DestroyingInstance())
        return false;
    if (!FController)
        return false;
    // The controller may unbind itself or free this element while it handles the event.
    const std::shared_ptr<TCVNDesignInstance> controller = FController;
    // Identifiers that do not fit the bit set are passed on without the guard against re-entry.
    if (AID < 0 || AID >= static_cast<int32_t>(FEventIDs.size()))
        return controller->DispatchEvent(AID, AElement);
    const auto id = static_cast<size_t>(AID);
    if (FEventIDs.test(id))
        return false; // the same event is already being handled here
    // The flag is shared and outlives the element; the destructor sets it to false, so FEventIDs
    // is touched after the call only if the element still exists.
    const std::shared_ptr<bool> alive = FAlive;
    // The guard is kept per identifier: while 3 is being handled a second 3 returns false, but 4
    // still gets through.
    FEventIDs.set(id);
    bool result = false;
    try {
        result = controller->DispatchEvent(AID, AElement);
    } catch (...) {
        // Without this the identifier would stay marked after an exception and later events of
        // that kind would be refused.
        if (*alive)
            FEventIDs.reset(id);
        throw;
    }
    if (*alive)
        FEventIDs.reset(id);
    return result;
}

bool TCVNVisualDesignElement::DispatchEvent(int32_t AID, bool ANamed, bool AFireEventsOnly)
{
    TCVNVisualDesignElement* target = ControllerElement();
    // FFireEvents is read from the nearest bound element, even when the named search below then
    // settles on an ancestor further up.
    if (!target || (AFireEventsOnly && !target->FFireEvents))
        return false;
    if (ANamed) {
        target = NamedControllerElement();
        if (!target)
            return false;
    }
    // The element where the event arose goes along, since the target may be one of its ancestors.
    return target->DispatchControllerEvent(AID, this);
}

// ---- Scrolling ------------------------------------------------------------------------------------------------------

void TCVNVisualDesignElement::ScrollBy(int32_t AX, int32_t AY)
{
    // The sum is formed in 64 bits, so a large step at a large position is cut to the 32-bit limit
    // and does not turn negative; SetScrollPosition then applies the real limits.
    SetScrollPosition(SaturateInt32(int64_t(FScrollLeft) + AX), SaturateInt32(int64_t(FScrollTop) + AY));
}

void TCVNVisualDesignElement::SetScrollPosition(int32_t ALeft, int32_t ATop)
{
    ALeft = std::max(ALeft, 0);
    ATop = std::max(ATop, 0);
    // During a move only the lower limit of 0 holds; EndMoving applies the upper one afterwards.
    // With a scroll width of 500, a client width of 300 and a right padding of 10 the limit is
    // 190, so a request for 250 ends at 190. Content that fits gives a limit of 0.
    if (!FMoving) {
        const int64_t maxLeft = std::max<int64_t>(0, int64_t(ScrollWidth()) - ClientWidth() - FPadding->Right());
        const int64_t maxTop = std::max<int64_t>(0, int64_t(ScrollHeight()) - ClientHeight() - FPadding->Bottom());
        ALeft = static_cast<int32_t>(std::min<int64_t>(ALeft, maxLeft));
        ATop = static_cast<int32_t>(std::min<int64_t>(ATop, maxTop));
    }
    // The comparison uses the limited values, so scrolling further at the end of the range raises
    // no change.
    if (ALeft == FScrollLeft && ATop == FScrollTop)
        return;
    FScrollLeft = ALeft;
    FScrollTop = ATop;
    // Code 37 makes HandleChanges move the grid and repaint, but by itself it does not count as a
    // change of the design.
    Changed(37);
}

void TCVNVisualDesignElement::ScrollElementIntoView(TCVNVisualDesignElement* AElement, bool AHorizontal,
                                                    bool AVertical)
{
    // The element's direct parent is the one that scrolls, not this element and not ancestors
    // higher up.
    TCVNVisualDesignElement* parent = AElement ? AElement->VisualParent() : nullptr;
    if (!parent)
        return;
    if (AHorizontal) {
        const int64_t left = AElement->Left();
        const int64_t right = left + AElement->Width();
        // With the parent scrolled to 100 and 200 wide, an element from 40 scrolls it back to 40.
        // One from 250 to 350 passes the visible end of 300, so the parent goes to 350 - 200 =
        // 150.
        if (left < parent->ScrollLeft())
            parent->SetScrollLeft(SaturateInt32(left));
        else if (int64_t(parent->ScrollLeft()) + parent->ClientWidth() < right)
            parent->SetScrollLeft(SaturateInt32(right - parent->ClientWidth()));
    }
    if (AVertical) {
        const int64_t top = AElement->Top();
        const int64_t bottom = top + AElement->Height();
        if (top < parent->ScrollTop())
            parent->SetScrollTop(SaturateInt32(top));
        else if (int64_t(parent->ScrollTop()) + parent->ClientHeight() < bottom)
            parent->SetScrollTop(SaturateInt32(bottom - parent->ClientHeight()));
    }
}

// ---- Names and indexes ----------------------------------------------------------------------------------------------

void TCVNVisualDesignElement::SetName(std::u16string_view AValue)
{
    // The comparison is exact, so a change of letter case alone goes on to be stored.
    if (AValue == FName)
        return;
    String name(AValue);
    // A new spelling of the element's own name is no clash.
    if (FDesigner && FDesigner->EnforceUniqueNames() && !SameText(FName, AValue) && !FDesigner->IsUniqueName(AValue)) {
        // While a class is being inserted the clashing name is dropped and a new one is built from
        // the class name; otherwise the wanted name is the base for a unique one.
        const String& insertClassName = FDesigner->InsertClassName();
        name = insertClassName.empty() ? FDesigner->UniqueName(AValue, false)
                                       : FDesigner->UniqueName(insertClassName, true);
    }
    // The old name is copied before the base class overwrites it, as the designer is given both
    // the element and its former name.
    const String oldName = FName;
    TCVNInterfaceElement::SetName(name);
    if (FDesigner && !FDesigner->LoadingInstance() && !FDesigner->Pasting())
        FDesigner->DoElementRenamed(this, oldName);
}

void TCVNVisualDesignElement::SetParent(TCVNInterfaceElement* AValue)
{
    // The parent is recorded before it changes. Changed(32) reads it: null there means that the
    // element had no visual parent before, which marks an insertion and not a move between
    // parents.
    FCreateParent = VisualParent();
    TCVNInterfaceElement::SetParent(AValue);
}

void TCVNVisualDesignElement::SetLayoutIndex(int32_t AValue)
{
    const bool pasting = FDesigner && FDesigner->Pasting();
    // An element that has a controller keeps its index during a paste.
    if (pasting && IsController())
        return;
    // The designer is told before the index changes, so it can still read the old one. Loading and
    // pasting are not announced.
    if (FDesigner && !pasting && !FDesigner->LoadingInstance())
        FDesigner->DoLayoutIndexChanging(this);
    TCVNInterfaceElement::SetLayoutIndex(AValue);
}

void TCVNVisualDesignElement::SetTabIndex(int32_t AValue)
{
    const bool pasting = FDesigner && FDesigner->Pasting();
    if (pasting && IsController())
        return;
    // The same order as for the layout index: the notice comes while the old tab index is still in
    // place.
    if (FDesigner && !pasting && !FDesigner->LoadingInstance())
        FDesigner->DoTabIndexChanging(this);
    TCVNInterfaceElement::SetTabIndex(AValue);
}

void TCVNVisualDesignElement::SetDisplayIndex(int32_t AValue)
{
    // Only the paste rule applies here; a new display index is not announced to the designer.
    if (FDesigner && FDesigner->Pasting() && IsController())
        return;
    TCVNInterfaceElement::SetDisplayIndex(AValue);
}

bool TCVNVisualDesignElement::LoadsIndexes() const { return !FDesigner || FDesigner->InsertClassName().empty(); }

void TCVNVisualDesignElement::LoadFromJSON(TCVNJSONParser& AParser)
{
    // Forgetting the last surface size before loading lets UpdateRects on the root resize the
    // surface even if the loaded outset rectangle equals the old one, unless it equals a default
    // rectangle.
    FOriginalOutsetRect = TCVNRect{};
    TCVNInterfaceElement::LoadFromJSON(AParser);
}

// ---- Geometry -------------------------------------------------------------------------------------------------------

TCVNRect TCVNVisualDesignElement::ClientToParent(const TCVNRect& ARect) const
{
    // The client origin lies at the bounds plus border offset and padding, moved back by the
    // scroll position. With left 50, border 1, padding 4 and scroll 20 the shift is 35, so client
    // x 10 becomes 45.
    const int64_t dx = int64_t(FBorder->Left()->Offset()) + FBoundsRect.Left + FPadding->Left() - FScrollLeft;
    const int64_t dy = int64_t(FBorder->Top()->Offset()) + FBoundsRect.Top + FPadding->Top() - FScrollTop;
    return OffsetRect(ARect, dx, dy);
}

TCVNPoint TCVNVisualDesignElement::ParentToClient(const TCVNPoint& APoint) const
{
    // These sums must stay the same as in ClientToParent, since this is its inverse: 45 - 35 gives
    // 10 again.
    const int64_t dx = int64_t(FBorder->Left()->Offset()) + FBoundsRect.Left + FPadding->Left() - FScrollLeft;
    const int64_t dy = int64_t(FBorder->Top()->Offset()) + FBoundsRect.Top + FPadding->Top() - FScrollTop;
    return {SaturateInt32(APoint.X - dx), SaturateInt32(APoint.Y - dy)};
}

TCVNRect TCVNVisualDesignElement::ElementToSurface(const TCVNRect& ARect) const
{
    // ARect is in the coordinates of this element's parent, so the climb starts with the parent
    // and not with the element. The designer's margin is added once, at the top.
    TCVNRect rect = ARect;
    for (const TCVNVisualDesignElement* parent = VisualParent(); parent; parent = parent->VisualParent())
        rect = parent->ClientToParent(rect);
    const int32_t margin = FDesigner ? FDesigner->Margin() : 0;
    return OffsetRect(rect, margin, margin);
}

bool TCVNVisualDesignElement::PointToElement(TCVNPoint& APoint, const TCVNVisualDesignElement* ATarget) const
{
    // APoint arrives in the coordinates of this element's parent and leaves in the client
    // coordinates of ATarget. It is written only on success, so a caller that gets false keeps its
    // point.
    const TCVNPoint local = ParentToClient(APoint);
    if (ATarget == this) {
        APoint = local;
        return true;
    }
    if (!ATarget || !FElements || !IsParentOf(ATarget))
        return false;
    for (int i = FElements->DisplayCount() - 1; i >= 0; --i) {
        const auto* child = dynamic_cast<const TCVNVisualDesignElement*>(FElements->GetDisplayElement(i));
        // Only a child that is the target or contains it is entered, so the recursion follows a
        // single branch of the tree.
        if (!child || (child != ATarget && !child->IsParentOf(ATarget)))
            continue;
        TCVNPoint point = local;
        if (child->PointToElement(point, ATarget)) {
            APoint = point;
            return true;
        }
    }
    return false;
}

TCVNRect TCVNVisualDesignElement::GetSelectionBounds() const
{
    // The result covers the element with its outset and the selection's own bounds, plus one unit
    // on each side.
    return InflateRect(UnionRect(FOutsetRect, FSelection->GetBounds()), 1, 1);
}

TCVNRect TCVNVisualDesignElement::GetSelectionRectBounds() const
{
    // A line width of 1 gives a border of 11 on each side. The rectangle is kept in client
    // coordinates and is converted first, so the result is in the parent's coordinates.
    const int64_t extent = int64_t(FSelectionRect->Width()) + 10;
    return InflateRect(ClientToParent(FSelectionRect->Rect()), extent, extent);
}

void TCVNVisualDesignElement::InvalidateArea(const TCVNRect& ARect)
{
    // The margin is added in ElementToSurface before scaling, so it is scaled along with the
    // rectangle.
    if (FDesigner)
        FDesigner->InvalidateRect(FDesigner->ScaledRect(ElementToSurface(ARect)));
}

// ---- Design state ---------------------------------------------------------------------------------------------------

void TCVNVisualDesignElement::SetLockModes(TCVNDesignLockModes AValue)
{
    if (AValue == FLockModes)
        return;
    FLockModes = AValue;
    // HandleChanges answers code 73 by invalidating the selection, and does not report it as a
    // design change.
    Changed(73);
}

void TCVNVisualDesignElement::ResetProperties()
{
    // The reset covers the style parts and four plain values; the name, the indexes, the lock
    // modes and the controller are not among them.
    InsideUpdate(*this, [this] {
        FApplyProperties->SetToDefault();
        FAutoSize->SetToDefault();
        FLayout->SetToDefault();
        FBackground->SetToDefault();
        FBorder->SetToDefault();
        FConstraints->SetToDefault();
        FCorners->SetToDefault();
        FFont->SetToDefault();
        FFormat->SetToDefault();
        FPadding->SetToDefault();
        FMargins->SetToDefault();
        FInsetShadow->SetToDefault();
        FOutsetShadow->SetToDefault();
        SetAlwaysOnTop(false);
        SetContent(u"");
        SetCursor(crAuto);
        SetOpacity(100);
    });
}

void TCVNVisualDesignElement::UpdateElementDesignAttributes(TCVNVisualDesignElement* AElement)
{
    // The designer comes from AElement and not from this element. A null AElement ends here too,
    // which is how the recursion passes over children that are not visual elements.
    TCVNDesigner* designer = AElement ? AElement->FDesigner : nullptr;
    if (!designer)
        return;
    TCVNDesignGrid* grid = AElement->FGrid.get();
    grid->SetColor(designer->GridColor());
    grid->SetXStep(designer->GridXStep());
    grid->SetYStep(designer->GridYStep());
    const TCVNVisualDesignElement* clientElement =
        designer->RootElement() ? designer->GetClientElement(designer->RootElement()) : nullptr;
    // At most the root's client element shows a grid, and only if it accepts insertions and the
    // designer's grid is on; on other elements it is switched off.
    grid->SetVisible(AElement == clientElement && !AElement->HasLockMode(dlmNoInsertInto) && designer->GridVisible());
    TCVNDesignSelection* selection = AElement->FSelection.get();
    selection->SetPointColor(designer->SelectionPointColor());
    selection->SetInactivePointColor(designer->SelectionInactivePointColor());
    selection->SetPointSize(designer->SelectionPointSize());
    selection->SetPointMouseSize(designer->SelectionPointMouseSize());
    if (AElement->FElements) {
        for (TCVNInterfaceElement* child : *AElement->FElements)
            UpdateElementDesignAttributes(dynamic_cast<TCVNVisualDesignElement*>(child));
    }
}

void TCVNVisualDesignElement::AlignToGrid()
{
    const TCVNVisualDesignElement* parent = VisualParent();
    // An element that is positioned or stretched by its layout is left alone, as is one without a
    // visual parent, whose grid would supply the steps.
    if (!parent || FLayout->Position() != lpNone || FLayout->Stretch() != lsNone)
        return;
    const int64_t xStep = parent->FGrid->XStep();
    const int64_t yStep = parent->FGrid->YStep();
    InsideUpdate(*this, [&] {
        // With a step of 8, a left of 13 is 1.625 steps, rounds to 2 and becomes 16. A step of 0
        // or less leaves the coordinate alone and keeps the division from failing.
        if (xStep > 0)
            SetLeft(SaturateInt32(DivideRoundedEven(Left(), xStep) * xStep));
        if (yStep > 0)
            SetTop(SaturateInt32(DivideRoundedEven(Top(), yStep) * yStep));
    });
}

void TCVNVisualDesignElement::EndMoving()
{
    // The flag must be cleared first, otherwise SetScrollPosition would skip the upper limits that
    // this call is meant to apply.
    FMoving = false;
    SetScrollPosition(FScrollLeft, FScrollTop);
}

void TCVNVisualDesignElement::EndSizing()
{
    // The flag is cleared before the change is raised, because HandleChanges does not repaint the
    // outset shadow while it is set.
    FSizing = false;
    Changed(29);
}

// ---- Hit testing ----------------------------------------------------------------------------------------------------

bool TCVNVisualDesignElement::IntersectsRect(const TCVNRect& ARect) const
{
    // The bounds are moved back by the parent's scroll position, so ARect has to be given as seen
    // after scrolling; the parent's border and padding are not added here.
    const TCVNVisualDesignElement* parent = VisualParent();
    const TCVNRect bounds =
        parent ? OffsetRect(FBoundsRect, -int64_t(parent->FScrollLeft), -int64_t(parent->FScrollTop)) : FBoundsRect;
    // Touching edges count as an intersection: bounds that end at 50 meet a rectangle that starts
    // at 50. HitTest, by contrast, excludes the right and bottom edges.
    return bounds.Left <= ARect.Right && ARect.Left <= bounds.Right && bounds.Top <= ARect.Bottom &&
           ARect.Top <= bounds.Bottom;
}

TCVNVisualDesignElement* TCVNVisualDesignElement::HitTest(const TCVNPoint& APoint, TCVNVisualDesignElement*& ADeepest)
{
    // An element that is not displayed hides its whole subtree from the search.
    if (!IsDisplayed())
        return nullptr;
    // The selection points come before the bounds test, so one that lies outside the element can
    // still be hit, and it wins over the children. FMousePoint is updated for each displayed
    // element the search reaches, hit or not.
    FMousePoint = FSelection->PointAt(APoint);
    if (FMousePoint != dspNone) {
        ADeepest = this;
        return this;
    }
    // The range is half open: with left 10 and right 20, x from 10 to 19 is inside.
    if (APoint.X < FBoundsRect.Left || APoint.X >= FBoundsRect.Right || APoint.Y < FBoundsRect.Top ||
        APoint.Y >= FBoundsRect.Bottom)
        return nullptr;
    if (FElements) {
        const TCVNPoint local = ParentToClient(APoint);
        // The children are tried from the end of the display order, so where siblings overlap the
        // later one gets the hit.
        for (int i = FElements->DisplayCount() - 1; i >= 0; --i) {
            auto* child = dynamic_cast<TCVNVisualDesignElement*>(FElements->GetDisplayElement(i));
            if (!child)
                continue;
            if (TCVNVisualDesignElement* hit = child->HitTest(local, ADeepest))
                return hit;
        }
    }
    // The children have had their turn, so the innermost element under the point is recorded first
    // and its ancestors leave it alone. The outermost caller has to pass a null pointer, as
    // FindByPos does.
    if (!ADeepest)
        ADeepest = this;
    // An element that can be neither selected nor inserted into lets the point through: its parent
    // goes on with the remaining siblings and may return itself. ADeepest still names the locked
    // element.
    if (HasLockMode(dlmNoSelect) && HasLockMode(dlmNoInsertInto))
        return nullptr;
    return this;
}

TCVNInterfaceElement* TCVNVisualDesignElement::FindByPos(const TCVNPoint& APoint)
{
    TCVNVisualDesignElement* deepest = nullptr;
    return HitTest(APoint, deepest);
}

// ---- Content measures -----------------------------------------------------------------------------------------------

int32_t TCVNVisualDesignElement::MeasureContentWidth(int32_t AAvailableWidth)
{
    int32_t width = 0;
    if (!FContent.empty() && FDesigner) {
        // HTML content is measured through a fixed marker text and not through the content itself.
        const std::u16string_view text = FHTMLContentEnabled ? std::u16string_view(u"<HTML>") : FContent;
        // With automatic width the text is measured unwrapped, since there is no fixed width to
        // wrap it to.
        width = FDesigner->ContentWidth(*FFont, text, FHTMLContentEnabled, FFormat->Alignment(), FFormat->Direction(),
                                        FFormat->Wrap() && !FAutoSize->Width(), AAvailableWidth);
    }
    // The children set a minimum: text 80 wide over children that take 120 gives 120.
    if (HasElements())
        width = std::max(width, FElements->GetConsumedRect().Width());
    return width;
}

int32_t TCVNVisualDesignElement::MeasureContentHeight(int32_t AWidth, int32_t)
{
    int32_t height = 0;
    // Unlike the width, the height is measured for empty content too. Without a designer only the
    // children count.
    if (FDesigner) {
        // An empty element is one line high.
        const std::u16string_view text = FContent.empty()       ? std::u16string_view(u"Wg")
                                         : FHTMLContentEnabled ? std::u16string_view(u"<HTML>")
                                                               : std::u16string_view(FContent);
        height = FDesigner->ContentHeight(*FFont, text, FHTMLContentEnabled, FFormat->Alignment(),
                                          FFormat->Direction(), FFormat->Wrap() && !FAutoSize->Width(), AWidth);
    }
    if (HasElements())
        height = std::max(height, FElements->GetConsumedRect().Height());
    return height;
}

// ---- Change processing ----------------------------------------------------------------------------------------------

void TCVNVisualDesignElement::UpdateRects()
{
    TCVNInterfaceElement::UpdateRects();
    // The selection does not exist until the constructor's body has run, nor after the destructor
    // has released it.
    if (FSelection)
        FSelection->UpdateVisiblePoints();
    // The last size is remembered before the surface is resized, so a repeated call with the same
    // rectangle does not resize it again.
    if (IsDesignerRoot() && FOutsetRect != FOriginalOutsetRect) {
        FOriginalOutsetRect = FOutsetRect;
        FDesigner->ResizeSurface(FOutsetRect);
    }
}

void TCVNVisualDesignElement::Changed(TCVNElementStateChange ACode)
{
    // Cached paint objects are dropped and the old areas invalidated before the base class sees
    // the change, so nothing it sets off can use a stale font or format.
    switch (ACode) {
    case 2:
    case 19:
    case 20:
    case 21: FPaintFormat.reset(); break;
    case 17:
    case 18: FPaintFont.reset(); break;
    case 29:
    case 34:
    case 39:
    case 70:
    case 71: InvalidateSelection(); break;
    case 32:
        // FCreateParent is the parent before the latest SetParent, so a dynamic controller's
        // element counts as inserted only if it had none. While loading, the insertion is not
        // reported but the design change still is.
        if (FDynamicController && !FCreateParent && FDesigner) {
            if (!FDesigner->LoadingInstance())
                FDesigner->DoElementInserted(this);
            FDesigner->DesignChanged(true);
        }
        break;
    case 72:
    case 74: InvalidateSelectionRect(); break;
    default: break;
    }
    TCVNInterfaceElement::Changed(ACode);
}

void TCVNVisualDesignElement::HandleChanges()
{
    // The set is copied before the base class handles it, so the steps below work with what was
    // pending on entry.
    TCVNElementStateChanges changes = FChanges;
    TCVNInterfaceElement::HandleChanges();
    if (changes.none())
        return;
    // The calls to the controller below can destroy this element, so the shared flag is held here
    // and tested before members are used again.
    const std::shared_ptr<bool> alive = FAlive;

    // The controller hears of every change, then of the ones that are events of the element.
    if (!IsNonVisual()) {
        if (TCVNVisualDesignElement* controllerElement = ControllerElement()) {
            // The copy keeps the instance alive through the loop even if it is unbound by one of
            // its own reactions.
            const std::shared_ptr<TCVNDesignInstance> controller = controllerElement->FController;
            // The upper limit is itself a valid code, hence the inclusive comparison.
            for (int code = 0; code <= MaxElementStateChange; ++code) {
                if (!*alive)
                    return;
                if (changes.test(static_cast<size_t>(code)))
                    controller->ElementChanged(code, this);
            }
            for (const TChangeEvent& event : ChangeEvents) {
                if (!*alive)
                    return;
                // Code 41 sends 1 for an element that is now visible and 2 for one that is now
                // hidden.
                if (changes.test(static_cast<size_t>(event.Code)))
                    DispatchEvent(event.Code == 41 && !Visible() ? 2 : event.ID, false, false);
            }
            if (!*alive)
                return;
        }
    }

    // The grid's dots follow the scroll position (a scroll change repaints below).
    FGrid->SetOffsets(FScrollLeft, FScrollTop);

    // These codes redraw the element's own surface. Code 39 is also in the next group, so it
    // redraws the outset shadow as well.
    if (HoldsAny(changes, {3, 4, 5, 6, 12, 13, 17, 18, 19, 20, 21, 24, 28, 31, 37, 39, 75})) {
        RepaintSurface();
        InvalidateSelection();
    }
    // During sizing the shadow is left as it is; EndSizing clears the flag and raises 29 to catch
    // up.
    if (HoldsAny(changes, {29, 39}) && !FSizing) {
        RepaintOutsetShadow();
        InvalidateSelection();
    }
    if (HoldsAny(changes, {15, 34, 41, 73}))
        InvalidateSelection();

    // Scrolling (37), lock modes (73) and codes 74 and 75 do not alter the design by themselves.
    // If 34 is pending together with 37, the change is still reported because of 34.
    for (const int code : {37, 73, 74, 75})
        changes.reset(static_cast<size_t>(code));
    // InsideRoot is true only with a designer, so FDesigner can be used below without another
    // test.
    if (changes.any() && InsideRoot()) {
        const TCVNDesignDrawState state = FDesigner->DrawState();
        // The steps of a move or a sizing in progress are not reported one by one.
        if (state != ddsMoving && state != ddsSizing)
            FDesigner->DesignChanged(false);
    }
}
