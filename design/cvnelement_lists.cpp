// The element lists: the child order with the layout pass, look-ups and JSON array form, and the children of an
// element with their display and tab orders.
#include <algorithm>

#include "design/cvnelement.h"

namespace {

// Sorts the entries of a list that does not own them, keeping the order of equal keys.
template <class F> void StableSortList(TCVNObjectList<TCVNInterfaceElement>& AList, F ALess)
{
    // Sorting runs on a copy of the pointers, which are then written back by index, so the count
    // of the list stays the same and only the order changes.
    std::vector<TCVNInterfaceElement*> entries(AList.begin(), AList.end());
    std::stable_sort(entries.begin(), entries.end(), ALess);
    for (int i = 0; i < AList.Count(); ++i)
        AList.SetObject(i, entries[static_cast<size_t>(i)]);
}

// Snapshot of the three rectangles that LayoutElement updates while it places an element.
// LayoutElements keeps one per step so that a placement can be undone and repeated.
struct TLayoutState {
    TCVNRect LayoutRect;
    TCVNRect LastLayoutRect;
    TCVNRect ConsumptionRect;
};

} // namespace

// ---- Plain list -----------------------------------------------------------------------------------------------------

TCVNInterfaceElementsList::TCVNInterfaceElementsList(bool AOwnsElements) : FList(AOwnsElements) {}

TCVNInterfaceElementsList::~TCVNInterfaceElementsList() = default;

void TCVNInterfaceElementsList::SetToDefault()
{
    for (TCVNInterfaceElement* element : FList)
        element->SetToDefault();
}

// With a parent, the parent creates the element and this list adds nothing itself. Without one,
// the element goes through Add and the list becomes its owner.
TCVNInterfaceElement* TCVNInterfaceElementsList::CreateElement(TCVNInterfaceElement* AParent)
{
    if (AParent)
        return AParent->CreateChildElement(AParent); // owned by its parent from here
    // A list that does not own its elements would leave a parentless element with nobody to free
    // it.
    if (!FList.OwnsObjects())
        throw Exception(u"An element without parent can only be created in a list that owns its elements");
    // The smart pointer holds the element until Add has put it in the list. After that, release
    // gives up ownership without freeing, because the list now has it.
    auto element = std::make_unique<TCVNInterfaceElement>(nullptr);
    Add(element.get());
    return element.release();
}

void TCVNInterfaceElementsList::Add(TCVNInterfaceElement* AElement)
{
    // Null and elements already in the list are ignored without a change report, so adding twice
    // does no harm and the list gets no duplicates here.
    if (!AElement || FList.IndexOf(AElement) >= 0)
        return;
    // An element has one owner. If both this list and the children of its parent owned it, it
    // would be freed twice.
    if (FList.OwnsObjects() && AElement->Parent())
        throw Exception(u"An element with a parent belongs to its parent's children");
    FList.Add(AElement);
    Changed(8);
}

// NewIndex is passed on as it is. MoveToLayoutIndex is the variant that limits the index and keeps
// visual elements before the non-visual ones.
void TCVNInterfaceElementsList::Move(TCVNInterfaceElement* AElement, int NewIndex)
{
    const int index = FList.IndexOf(AElement);
    if (index < 0)
        return;
    FList.Move(index, NewIndex);
    Changed(8);
}

void TCVNInterfaceElementsList::Delete(int AIndex)
{
    FList.Delete(AIndex);
    Changed(8);
}

void TCVNInterfaceElementsList::Extract(TCVNInterfaceElement* AElement)
{
    const int index = FList.IndexOf(AElement);
    if (index < 0)
        return;
    // The false argument takes the entry out without freeing the element, even in an owning list,
    // so the caller has to look after it from here. Remove differs only in leaving this argument
    // out.
    FList.Delete(index, false);
    Changed(8);
}

void TCVNInterfaceElementsList::Remove(TCVNInterfaceElement* AElement)
{
    const int index = FList.IndexOf(AElement);
    if (index < 0)
        return;
    FList.Delete(index);
    Changed(8);
}

void TCVNInterfaceElementsList::Clear()
{
    FList.Clear();
    Changed(8);
}

void TCVNInterfaceElementsList::NotifyElements(TCVNElementStateChange ACode)
{
    // The loop goes by index and reads the count on each pass, so it stays within the list even if
    // an element's reaction adds or removes entries. Iterators could become invalid in that case.
    for (int i = 0; i < FList.Count(); ++i)
        FList[i]->Changed(ACode);
}

void TCVNInterfaceElementsList::UpdateElements()
{
    for (int i = 0; i < FList.Count(); ++i)
        FList[i]->ProcessChanges();
}

void TCVNInterfaceElementsList::LoadFromJSON(TCVNJSONParser& AParser, TCVNInterfaceElement* AParent)
{
    // Loading replaces the content: what the list held is gone before the first token is read, and
    // an error halfway leaves the elements read up to then.
    Clear();
    AParser.ErrorIfNotSkipToken(u'[');
    // CheckToken only looks at the bracket and leaves it for the closing check below. This lets an
    // empty array pass without creating an element.
    if (!AParser.CheckToken(u']')) {
        do {
            CreateElement(AParent)->LoadFromJSON(AParser);
        } while (AParser.SkipToken(u','));
    }
    AParser.ErrorIfNotSkipToken(u']');
}

void TCVNInterfaceElementsList::SaveToJSON(TCVNJSONWriter& AWriter, bool AIncludeApplyProperties,
                                           bool ANonDefaultOnly, bool AAppliedOnly, bool AIncludeImageData) const
{
    AWriter.BeginArray();
    for (int i = 0; i < FList.Count(); ++i) {
        if (i > 0)
            AWriter.Separator();
        FList[i]->SaveToJSON(AWriter, AIncludeApplyProperties, ANonDefaultOnly, AAppliedOnly, AIncludeImageData);
    }
    AWriter.EndArray();
}

// Finds the border between the visual elements and the non-visual ones behind them. With two
// visual elements followed by a non-visual one the result is 2; without non-visual ones it is the
// count, so inserting there appends.
int TCVNInterfaceElementsList::GetNonVisualStart() const
{
    for (int i = 0; i < FList.Count(); ++i) {
        if (FList[i]->IsNonVisual())
            return i;
    }
    return FList.Count();
}

TCVNRect TCVNInterfaceElementsList::GetBoundsRect() const
{
    TCVNRect result;
    for (const TCVNInterfaceElement* element : FList) {
        if (element->IsDisplayed())
            result = UnionRect(result, element->BoundsRect());
    }
    return result;
}

TCVNRect TCVNInterfaceElementsList::GetConsumedRect() const
{
    TCVNRect result;
    for (const TCVNInterfaceElement* element : FList) {
        if (!element->IsDisplayed() || element->Layout()->Consumption() == lcNone)
            continue;
        const TCVNRect& margin = element->MarginRect();
        // Unstretched elements count with their whole margin rectangle. Those stretched to the top
        // or bottom only widen the result horizontally, those to the left or right only
        // vertically, and other stretch modes add nothing.
        switch (element->Layout()->Stretch()) {
        case lsNone: result = UnionRect(result, margin); break;
        case lsTop:
        case lsBottom:
            result.Left = std::min(result.Left, margin.Left);
            result.Right = std::max(result.Right, margin.Right);
            break;
        case lsLeft:
        case lsRight:
            result.Top = std::min(result.Top, margin.Top);
            result.Bottom = std::max(result.Bottom, margin.Bottom);
            break;
        default: break;
        }
    }
    // Extended to the origin when it starts after it, moved onto it when it starts before.
    if (result.Left > 0) {
        // Left 10 and Right 50 become 0 and 50, so the gap before the first element counts as
        // consumed.
        result.Left = 0;
    } else {
        // Left -10 and Right 50 become 0 and 60, which keeps the width. The subtraction runs in 64
        // bits because a negative Left can push the result beyond the 32-bit range.
        result.Right = SaturateInt32(int64_t(result.Right) - result.Left);
        result.Left = 0;
    }
    if (result.Top > 0) {
        result.Top = 0;
    } else {
        result.Bottom = SaturateInt32(int64_t(result.Bottom) - result.Top);
        result.Top = 0;
    }
    return result;
}

int32_t TCVNInterfaceElementsList::GetMaxRight() const
{
    // Starting at 0 means the result is never negative: an empty list, or one whose elements all
    // lie left of the origin, gives 0.
    int32_t result = 0;
    for (const TCVNInterfaceElement* element : FList) {
        if (element->IsDisplayed())
            result = std::max(result, element->BoundsRect().Right);
    }
    return result;
}

int32_t TCVNInterfaceElementsList::GetMaxBottom() const
{
    int32_t result = 0;
    for (const TCVNInterfaceElement* element : FList) {
        if (element->IsDisplayed())
            result = std::max(result, element->BoundsRect().Bottom);
    }
    return result;
}

TCVNInterfaceElement* TCVNInterfaceElementsList::FindByName(std::u16string_view AName) const
{
    // Elements are asked in child order and the first hit ends the search, so with duplicate names
    // the earlier one wins.
    for (TCVNInterfaceElement* element : FList) {
        if (TCVNInterfaceElement* found = element->FindByName(AName))
            return found;
    }
    return nullptr;
}

TCVNInterfaceElement* TCVNInterfaceElementsList::FindByInstanceName(std::u16string_view AInstanceName) const
{
    for (TCVNInterfaceElement* element : FList) {
        if (TCVNInterfaceElement* found = element->FindByInstanceName(AInstanceName))
            return found;
    }
    return nullptr;
}

void TCVNInterfaceElementsList::GetElementNames(TCVNElementNames& ANames, bool ARecurse, bool AInstances,
                                                bool ANamedInstances, std::u16string_view AInstanceClassName) const
{
    for (TCVNInterfaceElement* element : FList) {
        const bool isInstance = element->IsInstance(u"");
        if (AInstances) {
            if (isInstance && element->IsInstance(AInstanceClassName)) {
                const String instanceName = element->GetInstanceName();
                if (!instanceName.empty())
                    ANames.emplace_back(instanceName, element);
                else if (ANamedInstances)
                    continue;
            }
        } else if (!isInstance) {
            ANames.emplace_back(element->Name(), element);
        } else {
            // When instances are not wanted, an instance is skipped together with everything
            // inside it, since continue also passes over the recursion below.
            continue;
        }
        if (ARecurse)
            element->GetElementNames(ANames, ARecurse, AInstances, ANamedInstances, AInstanceClassName);
    }
}

TCVNAutoSizeDirection TCVNInterfaceElementsList::GetOverflowDirection() const
{
    // The first element with an overflow setting decides, and later ones are not looked at.
    // Elements that are not displayed count here too.
    for (const TCVNInterfaceElement* element : FList) {
        switch (element->Layout()->Overflow()) {
        case loTop:
        case loBottom: return adBottom;
        case loLeft:
        case loRight: return adRight;
        case loNone: break;
        }
    }
    return adNone;
}

void TCVNInterfaceElementsList::MoveToLayoutIndex(TCVNInterfaceElement* AElement, int NewIndex)
{
    const int index = FList.IndexOf(AElement);
    // An index of -1 means no move, while other negative values are raised to 0 below.
    if (NewIndex == -1 || index < 0)
        return;
    NewIndex = std::max(NewIndex, 0);
    if (!AElement->IsNonVisual()) {
        // With three visual and two non-visual elements the border is 3, so a visual element sent
        // to index 4 ends up at 2, the last visual place.
        const int nonVisualStart = GetNonVisualStart();
        if (NewIndex >= nonVisualStart)
            NewIndex = nonVisualStart - 1;
    }
    if (NewIndex == index)
        return;
    FList.Move(index, NewIndex);
    Changed(8);
}

void TCVNInterfaceElementsList::LayoutElements(const TCVNRect& ARect)
{
    FLayoutRect = ARect;
    FLastLayoutRect = ARect;
    FConsumptionRect = TCVNRect{};
    TCVNInterfaceElement* previous = nullptr;
    // Going back one element needs the state from before that element, not the state before the
    // current one, hence the second snapshot.
    TLayoutState previousState; // the state before the previous element was laid out
    for (int i = 0; i < FList.Count(); ++i) {
        TCVNInterfaceElement* element = FList[i];
        if (!element->IsDisplayed())
            continue;
        TLayoutState state{FLayoutRect, FLastLayoutRect, FConsumptionRect};
        element->LayoutElement(FLayoutRect, FLastLayoutRect, loNone, FConsumptionRect);
        // The test uses the rectangle from before this placement, since FLayoutRect has already
        // been updated by it. The first displayed element has no previous one and so cannot start
        // a new row.
        if (previous && element->Layout()->Consumption() != lcNone && element->Overflows(state.LayoutRect)) {
            // The element does not fit: the previous one closes its row (or column) and the element starts the
            // next.
            FLayoutRect = previousState.LayoutRect;
            // Take A, B and C, where C does not fit: the state returns to that before B, B is laid
            // out again with C's overflow mode, and C is then placed in the space that leaves. A
            // is not touched.
            FLastLayoutRect = previousState.LastLayoutRect;
            FConsumptionRect = previousState.ConsumptionRect;
            previous->LayoutElement(FLayoutRect, FLastLayoutRect, element->Layout()->Overflow(), FConsumptionRect);
            // The snapshot is taken again after the previous element was redone. If the next
            // element overflows in turn, it must return to this state and not to the discarded
            // one.
            state = {FLayoutRect, FLastLayoutRect, FConsumptionRect};
            element->LayoutElement(FLayoutRect, FLastLayoutRect, loNone, FConsumptionRect);
        }
        previous = element;
        previousState = state;
    }
}

// Walks up the parent chain, so an element nested at any depth below a listed one counts as
// contained. Null gives false.
bool TCVNInterfaceElementsList::Contains(const TCVNInterfaceElement* AElement) const
{
    for (const TCVNInterfaceElement* element = AElement; element; element = element->Parent()) {
        if (FList.IndexOf(element) >= 0)
            return true;
    }
    return false;
}

void TCVNInterfaceElementsList::InitializeControllerInterfaces(bool ANamed)
{
    for (int i = 0; i < FList.Count(); ++i)
        FList[i]->InitializeControllerInterfaces(ANamed);
}

// ---- Children of an element -----------------------------------------------------------------------------------------

TCVNInterfaceElements::TCVNInterfaceElements(TCVNInterfaceElement* AElement)
    : TCVNInterfaceElementsList(true), FOwnerElement(AElement), FDisplayList(false), FTabList(false)
{
}

TCVNInterfaceElements::~TCVNInterfaceElements()
{
    // The tab and display lists hold plain pointers to the children, so they are emptied before
    // the children are freed.
    FTabList.Clear();
    FDisplayList.Clear();
    FList.Clear(); // frees the children, each of which finds no list of its parent's to leave
}

TCVNInterfaceElement* TCVNInterfaceElements::CreateElement(TCVNInterfaceElement* AParent)
{
    if (FOwnerElement)
        return FOwnerElement->CreateChildElement(AParent);
    return TCVNInterfaceElementsList::CreateElement(AParent);
}

void TCVNInterfaceElements::Add(TCVNInterfaceElement* AElement)
{
    if (!AElement || FList.IndexOf(AElement) >= 0)
        return;
    // The call runs in two passes: SetParent leads back into this method, and the second time the
    // parent matches and the insertion below takes place.
    if (AElement->Parent() != FOwnerElement) {
        AElement->SetParent(FOwnerElement); // leaves its old parent first, then comes back here
        return;
    }
    // Non-visual elements go to the end and visual ones before the first of them, which keeps the
    // border that GetNonVisualStart looks for.
    if (AElement->IsNonVisual())
        FList.Add(AElement);
    else
        FList.Insert(GetNonVisualStart(), AElement);

    int position = FDisplayList.Count();
    // A normal element goes behind the last normal one and before those always on top: with a, b
    // and T on top it gets position 2. If all are on top it gets 0. While the owner is in an
    // update it is simply appended, and sorting is left to RebuildDisplayOrder.
    if (!FOwnerElement->InUpdate() && FDisplayList.Count() > 0 && !AElement->AlwaysOnTop()) {
        position = 0;
        for (int i = FDisplayList.Count() - 1; i >= 0; --i) {
            if (!FDisplayList[i]->AlwaysOnTop()) {
                position = i + 1;
                break;
            }
        }
    }
    FDisplayList.Insert(position, AElement);

    InsideUpdate(*AElement, [&] {
        AElement->SetDisplayIndexInternal(position);
        AElement->Changed(34);
    });
    InsideUpdate(*this, [&] {
        Changed(8);
        Changed(7);
    });
}

// Takes the element out of both orders without freeing it and leaves the child list alone. The
// result tells whether it is a child here. This has to come before the child list frees the
// element, or the orders would keep a dangling pointer.
bool TCVNInterfaceElements::TakeOutOfOrders(TCVNInterfaceElement* AElement)
{
    FDisplayList.Remove(AElement, false);
    FTabList.Remove(AElement, false);
    return FList.IndexOf(AElement) >= 0;
}

void TCVNInterfaceElements::Delete(int AIndex)
{
    // The pointer is fetched first because the index applies to the child list only; the element
    // may stand elsewhere in the other two orders.
    TCVNInterfaceElement* element = FList[AIndex];
    TakeOutOfOrders(element);
    // The base method reports code 8 itself, so the owner receives 8, 7 and 9 grouped in one
    // update.
    InsideUpdate(*this, [&] {
        TCVNInterfaceElementsList::Delete(AIndex);
        Changed(7);
        Changed(9);
    });
}

void TCVNInterfaceElements::Extract(TCVNInterfaceElement* AElement)
{
    if (!TakeOutOfOrders(AElement))
        return;
    InsideUpdate(*this, [&] {
        TCVNInterfaceElementsList::Extract(AElement);
        Changed(7);
        Changed(9);
    });
}

void TCVNInterfaceElements::Remove(TCVNInterfaceElement* AElement)
{
    if (!TakeOutOfOrders(AElement))
        return;
    InsideUpdate(*this, [&] {
        TCVNInterfaceElementsList::Remove(AElement);
        Changed(7);
        Changed(9);
    });
}

void TCVNInterfaceElements::Clear()
{
    // The orders are emptied first because the base method frees the children they point to.
    FDisplayList.Clear();
    FTabList.Clear();
    TCVNInterfaceElementsList::Clear();
}

void TCVNInterfaceElements::BeginUpdate() { FOwnerElement->BeginUpdate(); }

void TCVNInterfaceElements::EndUpdate() { FOwnerElement->EndUpdate(); }

// Changes and update brackets are passed to the owner element, which must therefore be set. The
// children keep no update state of their own here.
void TCVNInterfaceElements::Changed(TCVNElementStateChange ACode) { FOwnerElement->Changed(ACode); }

// Finds the nearest allowed place so that elements always on top stay behind the others in the
// list. With a, b, T and U, where T and U are on top, moving a to 3 searches downwards and gives
// 1; moving U to 0 searches upwards and gives 2.
int TCVNInterfaceElements::FindDisplayPosition(const TCVNInterfaceElement* AElement, int AStart) const
{
    if (!AElement->AlwaysOnTop()) {
        for (int i = std::min(AStart, FDisplayList.Count() - 1); i >= 0; --i) {
            if (!FDisplayList[i]->AlwaysOnTop())
                return i;
        }
        return 0;
    }
    for (int i = std::max(AStart, 0); i < FDisplayList.Count(); ++i) {
        if (FDisplayList[i]->AlwaysOnTop())
            return i;
    }
    return FDisplayList.Count() - 1;
}

void TCVNInterfaceElements::MoveInDisplayOrder(TCVNInterfaceElement* AElement, int NewIndex)
{
    const int index = FDisplayList.IndexOf(AElement);
    if (NewIndex == -1 || index < 0)
        return;
    // The element was found above, so the list has at least one entry and the upper limit cannot
    // fall below 0.
    NewIndex = std::clamp(NewIndex, 0, FDisplayList.Count() - 1);
    NewIndex = FindDisplayPosition(AElement, NewIndex);
    if (NewIndex != index)
        FDisplayList.Move(index, NewIndex);
    // Renumbering also happens when the element stays in place, which brings the stored indexes
    // back in line with the positions.
    RenumberDisplayOrder();
}

void TCVNInterfaceElements::RebuildDisplayOrder()
{
    // Starting from the child list gives the stable sort its tie-break: elements with equal
    // display indexes keep their child order. For example a with 1, T on top with 0 and b with 0
    // become b, a, T, numbered 0, 1, 2.
    FDisplayList.CopyObjects(FList);
    StableSortList(FDisplayList, [](const TCVNInterfaceElement* A, const TCVNInterfaceElement* B) {
        if (A->AlwaysOnTop() != B->AlwaysOnTop())
            return !A->AlwaysOnTop();
        return A->DisplayIndex() < B->DisplayIndex();
    });
    RenumberDisplayOrder();
}

void TCVNInterfaceElements::RenumberDisplayOrder()
{
    for (int i = 0; i < FDisplayList.Count(); ++i)
        FDisplayList[i]->SetDisplayIndexInternal(i);
}

void TCVNInterfaceElements::MoveInTabOrder(TCVNInterfaceElement* AElement, int AIndex)
{
    const int index = FTabList.IndexOf(AElement);
    if (index < 0) {
        if (AIndex < 0) {
            AElement->SetTabIndexInternal(-1);
            return;
        }
        // Inserting allows the count itself as position, which appends. The move below stops at
        // count minus one, because the element already takes up one of the places.
        FTabList.Insert(std::min(AIndex, FTabList.Count()), AElement);
    } else if (AIndex < 0) {
        FTabList.Delete(index, false);
    } else {
        const int target = std::min(AIndex, FTabList.Count() - 1);
        if (target != index)
            FTabList.Move(index, target);
    }
    RenumberTabOrder();
}

void TCVNInterfaceElements::RebuildTabOrder()
{
    FTabList.Clear();
    for (TCVNInterfaceElement* element : FList) {
        // Elements without TabEnabled stay out of the order, and their stored index is not changed
        // here.
        if (!element->TabEnabled())
            continue;
        // An element without an index gets the number of entries collected so far. With a at 5, b
        // at -1 and c at 0, b gets 1, and the sorted order c, b, a is then numbered 0, 1, 2.
        if (element->TabIndex() < 0)
            element->SetTabIndexInternal(FTabList.Count());
        FTabList.Add(element);
    }
    StableSortList(FTabList, [](const TCVNInterfaceElement* A, const TCVNInterfaceElement* B) {
        return A->TabIndex() < B->TabIndex();
    });
    RenumberTabOrder();
}

void TCVNInterfaceElements::RenumberTabOrder()
{
    // Closes gaps and resolves equal values, so that each stored index matches the position in the
    // tab list. MoveInTabOrder and RebuildTabOrder both end with this.
    for (int i = 0; i < FTabList.Count(); ++i)
        FTabList[i]->SetTabIndexInternal(i);
}
