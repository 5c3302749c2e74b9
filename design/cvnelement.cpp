// The interface element: construction and destruction, the tree, the published properties, the update bracket and
// the change-code processing.
#include "design/cvnelement.h"

#include <atomic>
#include <cstdlib>

#include "foundation/cvnenvironment.h"

namespace {

// Implements a node of the element tree: it owns its attribute objects and its list of children,
// and points back to its parent. Most setters store a value and call Changed, which records a code
// and lets EndUpdate handle it once no update is open on the element or above it. Ordering
// requests go to the parent instead, which reorders its children at once or records code 7 or 9
// and rebuilds later in HandleChanges. Attributes must exist before the element joins its parent
// and must outlive its leaving.
constexpr int DefaultMaxElementDepth = 256;
constexpr int MaxElementDepthLimit = 4096;
// 0 means that the limit has not been determined yet; valid limits start at 1.
std::atomic<int> GMaxElementDepth{0};

// Codes that are passed on but never recorded.
bool IsRecordedCode(TCVNElementStateChange ACode)
{
    // The code also serves as an index into the change sets, so values outside the range must be
    // stopped here.
    return ACode > 0 && ACode <= MaxElementStateChange && (ACode < 70 || ACode > 72);
}

} // namespace

int GetMaxElementDepth()
{
    int value = GMaxElementDepth.load();
    if (value != 0)
        return value;
    value = static_cast<int>(
        ReadEnvironmentInteger("CVN_DESIGN_MAX_ELEMENT_DEPTH", DefaultMaxElementDepth, 1, MaxElementDepthLimit));
    int expected = 0;
    // The value is stored only if the limit is still 0. If another thread or SetMaxElementDepth
    // was faster, its value stays and the reload returns it, so callers agree on one limit.
    GMaxElementDepth.compare_exchange_strong(expected, value);
    return GMaxElementDepth.load();
}

void SetMaxElementDepth(int AValue)
{
    // Values out of range are ignored, not clamped. This also keeps out 0, which would mean
    // undetermined.
    if (AValue >= 1 && AValue <= MaxElementDepthLimit)
        GMaxElementDepth.store(AValue);
}

TCVNRect UnionRect(const TCVNRect& A, const TCVNRect& B)
{
    // An empty rectangle adds nothing. Without these tests an empty one at 0, 0 would stretch the
    // union with 10, 10, 20, 20 to the origin.
    if (B.IsEmpty())
        return A.IsEmpty() ? TCVNRect{} : A;
    if (A.IsEmpty())
        return B;
    return {std::min(A.Left, B.Left), std::min(A.Top, B.Top), std::max(A.Right, B.Right),
            std::max(A.Bottom, B.Bottom)};
}

// ---- Construction ---------------------------------------------------------------------------------------------------

TCVNInterfaceElement::TCVNInterfaceElement(TCVNInterfaceElement* AParent) : FParent(AParent)
{
    // The attributes come first because joining the parent can set off reactions that read them.
    CreateAttributes();
    AttachToParent();
}

// Sets the parent pointer but does not enter the parent's list. A derived class can then call
// AttachToParent once it is built; during the base constructor, virtual calls would still reach
// the base versions.
TCVNInterfaceElement::TCVNInterfaceElement(TCVNInterfaceElement* AParent, TDeferAttach) : FParent(AParent)
{
    CreateAttributes();
}

void TCVNInterfaceElement::CreateAttributes()
{
    FApplyProperties = std::make_unique<TCVNElementProperties>(this);
    FAnimations = std::make_unique<TCVNAnimations>(this);
    FAutoSize = std::make_unique<TCVNAutoSize>(this);
    FFontSizeAnimation = std::make_unique<TCVNFontSizeAnimation>(this);
    FBorder = std::make_unique<TCVNBorder>(this);
    FConstraints = std::make_unique<TCVNConstraints>(this);
    FCorners = std::make_unique<TCVNCorners>(this);
    FFont = std::make_unique<TCVNFont>(this);
    FFormat = std::make_unique<TCVNFormat>(this);
    FLayout = std::make_unique<TCVNLayout>(this);
    FBackground = std::make_unique<TCVNBackground>(this);
    FPadding = std::make_unique<TCVNPadding>(this);
    FMargins = std::make_unique<TCVNMargins>(this);
    FInsetShadow = std::make_unique<TCVNInsetShadow>(this);
    FOutsetShadow = std::make_unique<TCVNOutsetShadow>(this);
}

void TCVNInterfaceElement::AttachToParent()
{
    if (!FParent)
        return;
    try {
        // Elements creates the parent's list when this is its first child.
        FParent->Elements()->Add(this);
    } catch (...) {
        // The constructor fails: the parent must not keep the element.
        try {
            // The list is tested because creating it may be what failed. A second error in the
            // clean-up is swallowed so that the first one reaches the caller.
            if (FParent->FElements)
                FParent->FElements->Extract(this);
        } catch (...) {
        }
        throw;
    }
}

TCVNInterfaceElement::~TCVNInterfaceElement()
{
    // The children go first. The list is taken out of the field while it frees them, so that the children, leaving
    // their parent, find no list to leave.
    std::unique_ptr<TCVNInterfaceElements> elements = std::move(FElements);
    elements.reset();
    try {
        // Leaving the parent comes before the attributes are freed, as the notifications it causes
        // may still use them.
        SetParent(nullptr);
    } catch (...) {
        // The old parent's reactions to losing a child must not stop the destruction.
    }
    // The reverse of the creation, apart from the automatic sizing, which goes just before the mask.
    FOutsetShadow.reset();
    FInsetShadow.reset();
    FMargins.reset();
    FPadding.reset();
    FBackground.reset();
    FLayout.reset();
    FFormat.reset();
    FFont.reset();
    FCorners.reset();
    FConstraints.reset();
    FBorder.reset();
    FFontSizeAnimation.reset();
    FAnimations.reset();
    FAutoSize.reset();
    FApplyProperties.reset();
}

// ---- Tree -----------------------------------------------------------------------------------------------------------

void TCVNInterfaceElement::SetName(std::u16string_view AValue) { FName = String(AValue); }

void TCVNInterfaceElement::SetParent(TCVNInterfaceElement* AValue)
{
    if (AValue == FParent)
        return;
    // Walks up from the new parent. A cycle would make the loops over ancestors, such as Depth and
    // IsVisible, run forever. The check comes before any change, so a refused move leaves the tree
    // intact.
    for (const TCVNInterfaceElement* ancestor = AValue; ancestor; ancestor = ancestor->FParent) {
        if (ancestor == this)
            throw Exception(u"An element cannot become a child of itself or of one of its own children");
    }
    if (FParent && FParent->FElements)
        FParent->FElements->Extract(this);
    // The pointer is switched between leaving the old list and joining the new one, so Add already
    // sees the new parent.
    FParent = AValue;
    if (AValue)
        AValue->Elements()->Add(this);
    Changed(32);
    // An index from the old parent means nothing among the new siblings. With -1 a tab-enabled
    // element is placed after them by UpdateTabOrder; without a parent that call does nothing.
    FTabIndex = -1;
    UpdateTabOrder();
}

TCVNInterfaceElements* TCVNInterfaceElement::Elements()
{
    // The list is made on first use, so leaves carry none. Queries that must not create one test
    // FElements instead.
    if (!FElements)
        FElements = std::make_unique<TCVNInterfaceElements>(this);
    return FElements.get();
}

bool TCVNInterfaceElement::HasElements() const { return FElements && FElements->Count() > 0; }

bool TCVNInterfaceElement::HasTabElements() const { return FElements && FElements->TabCount() > 0; }

int TCVNInterfaceElement::Depth() const
{
    // A root has depth 0 and its direct children have depth 1.
    int depth = 0;
    for (const TCVNInterfaceElement* ancestor = FParent; ancestor; ancestor = ancestor->FParent)
        ++depth;
    return depth;
}

TCVNInterfaceElement* TCVNInterfaceElement::CreateChildElement(TCVNInterfaceElement* AParent)
{
    // The constructor enters the element in AParent's list, which then frees it; with a null
    // AParent it belongs to the caller.
    return new TCVNInterfaceElement(AParent);
}

// ---- Position and size ----------------------------------------------------------------------------------------------

int32_t TCVNInterfaceElement::Left() const { return FParent ? FBoundsRect.Left : FLeft; }

// A child reports where its bounds are now, while a root reports the value last set.
int32_t TCVNInterfaceElement::Top() const { return FParent ? FBoundsRect.Top : FTop; }

void TCVNInterfaceElement::SetLeft(int32_t AValue)
{
    // FLeft keeps the requested position even if the bounds turn out differently. The right edge
    // moves along, so the width stays: bounds from 10 to 60 set to 100 become 100 to 150. The sum
    // is made in 64 bits and held within 32.
    FLeft = AValue;
    SetBounds(AValue, FBoundsRect.Top, SaturateInt32(int64_t(AValue) + FBoundsRect.Width()), FBoundsRect.Bottom);
}

void TCVNInterfaceElement::SetTop(int32_t AValue)
{
    FTop = AValue;
    SetBounds(FBoundsRect.Left, AValue, FBoundsRect.Right, SaturateInt32(int64_t(AValue) + FBoundsRect.Height()));
}

void TCVNInterfaceElement::SetWidth(int32_t AValue)
{
    // Automatic sizing on either axis resets both content sizes, since the height can depend on
    // the width.
    if (FAutoSize->Width() || FAutoSize->Height()) {
        FContentWidth = -1;
        FContentHeight = -1;
    }
    // FWidth remembers the request, while the bounds receive what GetAutoWidth makes of it. The
    // height is worked out again as well, because GetAutoHeight takes the width into account.
    FWidth = AValue;
    const int32_t width = GetAutoWidth(FWidth);
    SetBoundsSize(width, GetAutoHeight(FWidth, FBoundsRect.Height()));
}

void TCVNInterfaceElement::SetHeight(int32_t AValue)
{
    if (FAutoSize->Width() || FAutoSize->Height()) {
        FContentWidth = -1;
        FContentHeight = -1;
    }
    FHeight = AValue;
    const int32_t width = GetAutoWidth(FBoundsRect.Width());
    SetBoundsSize(width, GetAutoHeight(FBoundsRect.Width(), FHeight));
}

void TCVNInterfaceElement::SetBoundsSize(int32_t AWidth, int32_t AHeight)
{
    // The top left corner stays fixed, and the far edges are limited to the 32-bit range.
    SetBounds(FBoundsRect.Left, FBoundsRect.Top, SaturateInt32(int64_t(FBoundsRect.Left) + AWidth),
              SaturateInt32(int64_t(FBoundsRect.Top) + AHeight));
}

int32_t TCVNInterfaceElement::TotalWidth() const
{
    return SaturateInt32(int64_t(Width()) + FMargins->Left() + FMargins->Right());
}

int32_t TCVNInterfaceElement::TotalHeight() const
{
    return SaturateInt32(int64_t(Height()) + FMargins->Top() + FMargins->Bottom());
}

// ---- Settings -------------------------------------------------------------------------------------------------------

void TCVNInterfaceElement::SetVisible(bool AValue)
{
    if (AValue == FVisible)
        return;
    FVisible = AValue;
    Changed(41);
}

bool TCVNInterfaceElement::IsVisible() const
{
    // One hidden ancestor is enough to hide the element, although its own flag remains set.
    for (const TCVNInterfaceElement* element = this; element; element = element->FParent) {
        if (!element->FVisible)
            return false;
    }
    return true;
}

void TCVNInterfaceElement::SetAlwaysOnTop(bool AValue)
{
    if (AValue == FAlwaysOnTop)
        return;
    FAlwaysOnTop = AValue;
    // No change code is raised for the element itself; the effect is on the order among its
    // siblings.
    UpdateDisplayOrder();
}

void TCVNInterfaceElement::SetContent(std::u16string_view AValue)
{
    if (AValue == FContent)
        return;
    // This must run before FContent is replaced, as the old text counts too: going from two lines
    // to one leaves the flag set until the next change. Only a carriage return followed by a line
    // feed counts as a line break, and HTML content never sets the flag.
    FMultiLineContent = !FHTMLContentEnabled && (FContent.find(u"\r\n") != String::npos ||
                                                 AValue.find(u"\r\n") != std::u16string_view::npos);
    FContent = String(AValue);
    Changed(12);
}

void TCVNInterfaceElement::SetHTMLContentEnabled(bool AValue)
{
    if (AValue == FHTMLContentEnabled)
        return;
    // Text of one kind is not valid as the other, so switching discards the content.
    FContent.clear();
    FHTMLContentEnabled = AValue;
    Changed(12);
}

void TCVNInterfaceElement::SetDisplayIndex(int32_t AValue)
{
    // There is no test for an equal value: setting the same index again still asks for the move.
    FDisplayIndex = AValue;
    MoveInDisplayOrder();
}

int32_t TCVNInterfaceElement::LayoutIndex() const
{
    // The position in the parent's list, or -1 for an element without a parent.
    return FParent && FParent->FElements ? FParent->FElements->IndexOf(this) : -1;
}

void TCVNInterfaceElement::SetLayoutIndex(int32_t AValue)
{
    if (FParent && FParent->FElements)
        FParent->FElements->MoveToLayoutIndex(this, AValue);
}

void TCVNInterfaceElement::SetTabEnabled(bool AValue)
{
    if (AValue == FTabEnabled)
        return;
    FTabEnabled = AValue;
    UpdateTabOrder();
}

void TCVNInterfaceElement::SetTabIndex(int32_t AValue)
{
    // A negative index on a tab-enabled element asks for the place after its siblings.
    FTabIndex = AValue;
    UpdateTabOrder();
}

void TCVNInterfaceElement::SetEnabled(bool AValue)
{
    if (AValue == FEnabled)
        return;
    FEnabled = AValue;
    Changed(16);
}

void TCVNInterfaceElement::SetOpacity(int32_t AValue)
{
    // Values outside 0 to 100 are ignored, not clamped: setting 150 leaves the old opacity.
    if (AValue == FOpacity || AValue < 0 || AValue > 100)
        return;
    FOpacity = AValue;
    Changed(28);
}

void TCVNInterfaceElement::SetScale(int32_t AValue)
{
    // The lower limit of 1 keeps a scale of zero out; values outside 1 to 1000 change nothing.
    if (AValue == FScale || AValue < 1 || AValue > 1000)
        return;
    FScale = AValue;
    Changed(36);
}

int32_t TCVNInterfaceElement::GetEffectiveOpacity() const
{
    int32_t opacity = 100;
    // The lowest opacity on the way to the root wins, and values are not multiplied: 80 inside a
    // parent of 50 gives 50, and so does 50 inside 80.
    for (const TCVNInterfaceElement* element = this; element; element = element->FParent)
        opacity = std::min(opacity, element->FOpacity);
    return opacity;
}

void TCVNInterfaceElement::SetDisplayIndexInternal(int32_t AValue)
{
    // Stores and reports the index without asking for a move, which SetDisplayIndex would do.
    FDisplayIndex = AValue;
    Changed(15);
}

void TCVNInterfaceElement::SetTabIndexInternal(int32_t AValue)
{
    FTabIndex = AValue;
    Changed(40);
}

// ---- Display and tab order ------------------------------------------------------------------------------------------

void TCVNInterfaceElement::UpdateDisplayOrder()
{
    if (!FParent)
        return;
    // During an update the parent just records code 7, so many children changing their order cost
    // one rebuild when it ends.
    if (FParent->InUpdate())
        FParent->Changed(7);
    else
        FParent->Elements()->RebuildDisplayOrder();
}

void TCVNInterfaceElement::MoveInDisplayOrder()
{
    if (!FParent)
        return;
    if (FParent->InUpdate())
        FParent->Changed(7);
    else
        FParent->Elements()->MoveInDisplayOrder(this, FDisplayIndex);
}

void TCVNInterfaceElement::UpdateTabOrder()
{
    if (!FParent)
        return;
    if (FParent->InUpdate()) {
        // Returns before the index is resolved, so a negative FTabIndex stays as it is until the
        // parent rebuilds the tab order under code 9.
        FParent->Changed(9);
        return;
    }
    TCVNInterfaceElements* siblings = FParent->Elements();
    if (FTabEnabled) {
        // The number of siblings serves as an index behind the existing ones.
        if (FTabIndex < 0)
            FTabIndex = siblings->Count();
        siblings->MoveInTabOrder(this, FTabIndex);
    } else {
        // A disabled element is passed with -1 instead of its stored index.
        siblings->MoveInTabOrder(this, -1);
    }
}

void TCVNInterfaceElement::BringToFront()
{
    if (FParent && FParent->FElements)
        FParent->FElements->BringToFront(this);
}

void TCVNInterfaceElement::SendToBack()
{
    if (FParent && FParent->FElements)
        FParent->FElements->SendToBack(this);
}

// ---- Updates and changes --------------------------------------------------------------------------------------------

void TCVNInterfaceElement::EndUpdate()
{
    // A surplus call is ignored, so the count cannot fall below zero.
    if (FUpdateCount == 0)
        return;
    if (--FUpdateCount == 0) {
        // The element's own changes are handled first. ProcessChanges may still do nothing if an
        // ancestor is in an update; the codes in FChanges then wait.
        HandleLocalChanges();
        ProcessChanges();
    }
}

void TCVNInterfaceElement::ForceUpdate()
{
    const int32_t count = FUpdateCount;
    // The count is set to 0 for the call so that the open update does not hold back the local
    // changes. It is restored on both ways out, otherwise the pending EndUpdate calls would no
    // longer match. The codes in FChanges are left for the normal end of the update.
    FUpdateCount = 0;
    try {
        HandleLocalChanges();
    } catch (...) {
        FUpdateCount = count;
        throw;
    }
    FUpdateCount = count;
}

bool TCVNInterfaceElement::InUpdate() const
{
    const TCVNInterfaceElement* element = this;
    for (;;) {
        if (element->FUpdateCount > 0)
            return true;
        // A tree whose root is not a designer root counts as being in an update, so elements not
        // connected to a designer collect codes without processing them.
        if (!element->FParent)
            return !element->IsDesignerRoot();
        element = element->FParent;
    }
}

void TCVNInterfaceElement::Changed(TCVNElementStateChange ACode)
{
    if (!IsVisualDesignElement() || !IsRecordedCode(ACode))
        return;
    // The bracket makes one path for both cases: without an outer update EndUpdate handles the
    // code right away, otherwise it stays recorded. A code raised several times occupies one bit
    // and is handled once.
    BeginUpdate();
    FLocalChanges.set(static_cast<size_t>(ACode));
    FChanges.set(static_cast<size_t>(ACode));
    EndUpdate();
}

void TCVNInterfaceElement::ProcessChanges()
{
    // Nothing is processed while local changes are being handled or while this element or an
    // ancestor is in an update.
    if (FLocalHandleCount > 0 || InUpdate())
        return;
    if (FElements)
        FElements->UpdateElements();
    HandleChanges();
}

void TCVNInterfaceElement::HandleChanges()
{
    // The set is emptied before the work starts, so codes raised by the rebuilds are kept for the
    // next round instead of being wiped afterwards.
    const TCVNElementStateChanges changes = std::exchange(FChanges, {});
    if (!IsVisualDesignElement() || changes.none() || !FElements)
        return;
    if (changes.test(7))
        FElements->RebuildDisplayOrder();
    if (changes.test(9))
        FElements->RebuildTabOrder();
}

// ---- Operations -----------------------------------------------------------------------------------------------------

void TCVNInterfaceElement::DefineLayout()
{
    InsideUpdate(*this, [this] {
        // Writes the current bounds back through the setters, so that FLeft, FTop, FWidth and
        // FHeight hold the position and size now shown. The update bracket turns the four steps
        // into one change.
        SetLeft(Left());
        SetTop(Top());
        SetWidth(Width());
        SetHeight(Height());
    });
}

bool TCVNInterfaceElement::Minimize()
{
    // The early return protects the saved size: a second call would overwrite it with the size of
    // the minimized element. The method itself does not shrink anything.
    if (FMinimized)
        return false;
    FRestoreWidth = Width();
    FRestoreHeight = Height();
    FMinimized = true;
    return true;
}

bool TCVNInterfaceElement::Restore()
{
    if (FMinimized) {
        // The flag is cleared only after both sizes are back, so code run by these setters still
        // sees the element as minimized.
        SetWidth(FRestoreWidth);
        SetHeight(FRestoreHeight);
        FMinimized = false;
    }
    // Also true when there was nothing to restore, unlike a repeated Minimize.
    return true;
}

TCVNInterfaceElement* TCVNInterfaceElement::FindByName(std::u16string_view AName)
{
    // The element itself is tested before its children, ignoring case, so it wins over a
    // descendant of the same name.
    if (SameText(FName, AName))
        return this;
    return FElements ? FElements->FindByName(AName) : nullptr;
}

TCVNInterfaceElement* TCVNInterfaceElement::FindByInstanceName(std::u16string_view AInstanceName)
{
    if (SameText(GetInstanceName(), AInstanceName))
        return this;
    return FElements ? FElements->FindByInstanceName(AInstanceName) : nullptr;
}

TCVNInterfaceElement* TCVNInterfaceElement::FindByPos(const TCVNPoint&) { return nullptr; }

bool TCVNInterfaceElement::IsParentOf(const TCVNInterfaceElement* AElement) const
{
    // An element is not its own parent here; ancestors at any distance count, not just the direct
    // one.
    if (!AElement || AElement == this)
        return false;
    for (const TCVNInterfaceElement* ancestor = AElement->FParent; ancestor; ancestor = ancestor->FParent) {
        if (ancestor == this)
            return true;
    }
    return false;
}

bool TCVNInterfaceElement::IsInstance(std::u16string_view) const { return false; }

String TCVNInterfaceElement::GetInstanceName() const { return String(); }

void TCVNInterfaceElement::GetElementNames(TCVNElementNames& ANames, bool ARecurse, bool AInstances,
                                           bool ANamedInstances, std::u16string_view AInstanceClassName) const
{
    // The element does not add its own name, and without a child list ANames stays as it was
    // passed.
    if (FElements)
        FElements->GetElementNames(ANames, ARecurse, AInstances, ANamedInstances, AInstanceClassName);
}

void TCVNInterfaceElement::InitializeControllerInterfaces(bool) {}
