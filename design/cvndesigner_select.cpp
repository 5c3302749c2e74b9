// The designer's selection commands, locks, read-only mode, zoom and the name lists of elements and instances.
#include <algorithm>
#include <functional>

#include "design/cvndesigner.h"

namespace {

// Every visual design element of a tree, parents first.
void CollectElements(TCVNInterfaceElement* AElement, std::vector<TCVNVisualDesignElement*>& AElements)
{
    // The walk continues through children that are not design elements, so design elements nested
    // beneath them are still found. AElement is dereferenced without a test, so callers must rule
    // out null first, as SetReadOnly and LockElements do.
    if (auto* element = dynamic_cast<TCVNVisualDesignElement*>(AElement))
        AElements.push_back(element);
    if (TCVNInterfaceElements* children = AElement->ChildList()) {
        for (TCVNInterfaceElement* child : *children)
            CollectElements(child, AElements);
    }
}

void SortNames(TCVNElementNames& ANames)
{
    // The sort has to come first because unique drops equal names only when they are neighbours,
    // and both comparisons must treat case the same way. With "Edit1" and "edit1" in the list, the
    // one collected first survives, since the sort is stable. Elements without a name count as
    // equal too and shrink to one entry.
    std::stable_sort(ANames.begin(), ANames.end(),
                     [](const auto& A, const auto& B) { return CompareText(A.first, B.first) < 0; });
    ANames.erase(std::unique(ANames.begin(), ANames.end(),
                             [](const auto& A, const auto& B) { return SameText(A.first, B.first); }),
                 ANames.end());
}

} // namespace

// ---- Settings -------------------------------------------------------------------------------------------------------

void TCVNDesigner::SetZoom(int32_t AValue)
{
    // Values outside 11 to 300 are ignored rather than clamped: 10 or 301 leaves the zoom as it
    // was, 11 and 300 are accepted. An unchanged value returns here too and so causes no resize.
    if (AValue < 11 || AValue > 300 || AValue == FZoom)
        return;
    FZoom = AValue;
    if (FRootElement)
        ResizeSurface(FRootElement->OutsetRect());
}

void TCVNDesigner::SetReadOnly(bool AValue)
{
    // This test also protects the saved locks: a second switch to read-only would otherwise record
    // the modes that are already locked and lose the real ones.
    if (AValue == FReadOnly)
        return;
    FReadOnly = AValue;
    std::vector<TCVNVisualDesignElement*> elements;
    if (FRootElement)
        CollectElements(FRootElement, elements);
    if (AValue) {
        // The modes must be recorded before LockAllElements runs, or the read-only locks
        // themselves would be saved and put back later.
        FReadOnlyLocks.clear();
        for (TCVNVisualDesignElement* element : elements)
            FReadOnlyLocks.emplace_back(element, element->LockModes());
        LockAllElements(dlmNoMove | dlmNoResize | dlmNoDelete | dlmNoInsertInto | dlmNoCopy, true);
        return;
    }
    // Each element that was there before gets its own modes back; the root keeps its root locks.
    for (TCVNVisualDesignElement* element : elements) {
        // The loop runs over the current tree and uses the saved pointers just for comparison,
        // never dereferencing them, so an entry whose element has since gone does no harm. An
        // element added during read-only mode has no entry and keeps the modes it has.
        const auto saved = std::find_if(FReadOnlyLocks.begin(), FReadOnlyLocks.end(),
                                        [element](const auto& AEntry) { return AEntry.first == element; });
        if (saved != FReadOnlyLocks.end())
            element->SetLockModes(saved->second);
    }
    FReadOnlyLocks.clear();
    LockRootElement(dlmNoDelete | dlmNoCopy);
}

void TCVNDesigner::SetDesigningComponents(bool AValue)
{
    // The flag and the clipboard format change together, so component data and element data are
    // put under different format names.
    FDesigningComponents = AValue;
    FClipboardFormat = AValue ? u"Corvane Components" : u"Corvane Elements";
}

// ---- Locks ----------------------------------------------------------------------------------------------------------

void TCVNDesigner::LockRootElement(TCVNDesignLockModes ALockModes)
{
    if (FRootElement)
        FRootElement->AddLockModes(ALockModes);
}

// Locks are added to those an element already has, over the whole subtree. With IncludeParent
// false AParent itself is left alone, while its descendants at every depth are still locked.
void TCVNDesigner::LockElements(TCVNVisualDesignElement* AParent, TCVNDesignLockModes ALockModes, bool IncludeParent)
{
    if (!AParent)
        return;
    std::vector<TCVNVisualDesignElement*> elements;
    CollectElements(AParent, elements);
    for (TCVNVisualDesignElement* element : elements) {
        if (element != AParent || IncludeParent)
            element->AddLockModes(ALockModes);
    }
}

void TCVNDesigner::LockAllElements(TCVNDesignLockModes ALockModes, bool IncludeRoot)
{
    LockElements(FRootElement, ALockModes, IncludeRoot);
}

// ---- Selection ------------------------------------------------------------------------------------------------------

void TCVNDesigner::NotifySelectionChanged()
{
    // While an instance is created, loaded or destroyed, or the designer itself is going away,
    // selection changes are not passed on to DoSelectionChanged.
    if (FCreatingInstance || FLoadingInstance || FDestroyingInstance || FDestroying)
        return;
    DoSelectionChanged();
}

// Climbs from AElement itself through its visual parents to the first one without dlmNoSelect.
// When none qualifies the root is returned even if it is locked against selection, and the result
// is null when there is no root.
TCVNVisualDesignElement* TCVNDesigner::NearestSelectable(TCVNVisualDesignElement* AElement) const
{
    for (TCVNVisualDesignElement* element = AElement; element; element = element->VisualParent()) {
        if (!element->HasLockMode(dlmNoSelect))
            return element;
    }
    return FRootElement;
}

// Without AClear this is a toggle: calling it for an element that is already selected takes it out
// again. With AClear the selection is emptied before the Contains test, so the element ends up
// added.
void TCVNDesigner::SelectElement(TCVNVisualDesignElement* AElement, bool AClear)
{
    if (FLoadingInstance || !AElement || AElement->HasLockMode(dlmNoSelect))
        return;
    TCVNSelectedVisualDesignElements& selection = *FSelectedElements;
    InsideUpdate(selection, [&] {
        if (AClear)
            selection.Clear();
        if (selection.Contains(AElement))
            selection.Remove(AElement);
        else
            selection.Add(AElement);
        // Keeps the selection to children of one parent, taken from the default element, so
        // elements from different containers do not stay selected together.
        if (TCVNVisualDesignElement* element = selection.DefaultElement())
            selection.ClearNotChildrenOf(element->Parent());
        // Toggling off the last selected element would leave nothing selected, so the root takes
        // its place. No lock test is made on the root here.
        if (selection.Count() == 0 && FRootElement)
            selection.Add(FRootElement);
    });
}

bool TCVNDesigner::ElementSelected(const TCVNVisualDesignElement* AElement) const
{
    return FSelectedElements->Contains(AElement);
}

void TCVNDesigner::MakeSelectedElementVisible()
{
    TCVNVisualDesignElement* element = FSelectedElements->DefaultElement();
    if (!element || element->IsNonVisual())
        return;
    // FDesignSelect is raised just for the duration of the scroll. The earlier value is put back
    // instead of a plain false, and on the exception path as well, so a caller that had already
    // set it finds it unchanged.
    const bool saved = FDesignSelect;
    FDesignSelect = true;
    try {
        TCVNVisualDesignElement::ScrollElementIntoView(element, true, true);
    } catch (...) {
        FDesignSelect = saved;
        throw;
    }
    FDesignSelect = saved;
}

void TCVNDesigner::SelectSibling(TCVNVisualDesignElement* AElement, bool AKeepExisting, bool ANext, bool ATabOrder)
{
    // The root has no siblings to move to, and an element outside the root's tree does not belong
    // to this designer, so both end here without touching the selection.
    if (!AElement || !FRootElement || AElement == FRootElement || !FRootElement->IsParentOf(AElement))
        return;
    TCVNInterfaceElements* siblings = AElement->Parent() ? AElement->Parent()->ChildList() : nullptr;
    if (!siblings)
        return;
    // The siblings in layout order, or by tab index.
    std::vector<TCVNVisualDesignElement*> order;
    for (TCVNInterfaceElement* sibling : *siblings) {
        if (auto* element = dynamic_cast<TCVNVisualDesignElement*>(sibling))
            order.push_back(element);
    }
    const auto key = [ATabOrder](const TCVNVisualDesignElement* AItem) {
        return ATabOrder ? AItem->TabIndex() : AItem->LayoutIndex();
    };
    // Without ATabOrder the child list is used as it stands. The sort is stable, so siblings with
    // equal tab indexes keep their child list order.
    if (ATabOrder)
        std::stable_sort(order.begin(), order.end(), [&](auto* A, auto* B) { return key(A) < key(B); });
    const int32_t own = key(AElement);
    TCVNVisualDesignElement* found = nullptr;
    TCVNVisualDesignElement* examined = nullptr;
    if (ANext) {
        for (TCVNVisualDesignElement* element : order) {
            examined = element;
            // The comparison is strict and the search does not wrap. With tab indexes 2, 0, 1 the
            // sorted order is 0, 1, 2: from 0 the next is 1, and from 2 nothing is found and the
            // selection stays. Siblings sharing AElement's own index are passed over.
            if (element != AElement && !element->HasLockMode(dlmNoSelect) && key(element) > own) {
                found = element;
                break;
            }
        }
    } else {
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            examined = *it;
            // The reverse walk meets the nearest lower key first. A tab index of -1 would sort
            // below 0 and be reached from the first tab position, so it is excluded here. The
            // forward search needs no such test, because -1 is never greater than an own index of
            // -1 or more.
            if (*it != AElement && !(*it)->HasLockMode(dlmNoSelect) && key(*it) < own &&
                !(ATabOrder && key(*it) == -1)) {
                found = *it;
                break;
            }
        }
    }
    if (!found)
        return;
    InsideUpdate(*FSelectedElements, [&] {
        // The new element is added before the old one is removed, so the selection is not empty in
        // between. Without AKeepExisting just AElement leaves; other selected elements stay.
        FSelectedElements->Add(found);
        if (!AKeepExisting)
            FSelectedElements->Remove(AElement);
    });
    const bool saved = FDesignSelect;
    FDesignSelect = true;
    TCVNVisualDesignElement::ScrollElementIntoView(examined, true, true);
    FDesignSelect = saved;
}

void TCVNDesigner::SelectNextElement(TCVNVisualDesignElement* AElement, bool AKeepExisting)
{
    SelectSibling(AElement, AKeepExisting, true, false);
}

void TCVNDesigner::SelectPriorElement(TCVNVisualDesignElement* AElement, bool AKeepExisting)
{
    SelectSibling(AElement, AKeepExisting, false, false);
}

void TCVNDesigner::SelectNextTabElement(TCVNVisualDesignElement* AElement, bool AKeepExisting)
{
    SelectSibling(AElement, AKeepExisting, true, true);
}

void TCVNDesigner::SelectPriorTabElement(TCVNVisualDesignElement* AElement, bool AKeepExisting)
{
    SelectSibling(AElement, AKeepExisting, false, true);
}

void TCVNDesigner::SelectAll()
{
    TCVNVisualDesignElement* element = FSelectedElements->DefaultElement();
    // The container is the parent of the default element, so with a button on a panel selected the
    // panel's children are chosen. When the root is the default element it has no visual parent,
    // and its own children are chosen.
    TCVNVisualDesignElement* container = element ? element->VisualParent() : nullptr;
    if (!container)
        container = FRootElement;
    if (!container || !container->HasElements())
        return;
    TCVNVisualDesignElement* client = GetClientElement(container);
    InsideUpdate(*FSelectedElements, [&] {
        // The container must leave the selection before its children join it, or parent and
        // children would be selected at once.
        FSelectedElements->Remove(container);
        if (!client || !client->ChildList())
            return;
        for (TCVNInterfaceElement* child : *client->ChildList()) {
            auto* item = dynamic_cast<TCVNVisualDesignElement*>(child);
            if (item && !item->HasLockMode(dlmNoSelect))
                FSelectedElements->Add(item);
        }
        if (FSelectedElements->Count() == 0 && FRootElement)
            FSelectedElements->Add(FRootElement);
    });
}

void TCVNDesigner::SelectNone()
{
    TCVNVisualDesignElement* element = FSelectedElements->DefaultElement();
    // The target is the nearest selectable ancestor of the default element, or the root when there
    // is no default element or no visual parent. SelectParent relies on this to go up a level.
    TCVNVisualDesignElement* target = element && element->VisualParent() ? NearestSelectable(element->VisualParent())
                                                                         : FRootElement;
    FSelectedElements->ClearExcept(target);
}

void TCVNDesigner::SelectParent() { SelectNone(); }

void TCVNDesigner::ResetProperties()
{
    for (TCVNVisualDesignElement* element : FSelectedElements->GetElements())
        element->ResetProperties();
}

void TCVNDesigner::SelectInsideRect(TCVNVisualDesignElement* AContainer, const TCVNRect& ARect)
{
    if (!AContainer)
        return;
    InsideUpdate(*FSelectedElements, [&] {
        FSelectedElements->Remove(AContainer);
        FSelectedElements->Clear();
        if (TCVNInterfaceElements* children = AContainer->ChildList()) {
            for (TCVNInterfaceElement* child : *children) {
                auto* item = dynamic_cast<TCVNVisualDesignElement*>(child);
                // Direct children count as hit as soon as they intersect the rectangle; they need
                // not lie wholly inside it. Deeper descendants are not examined.
                if (item && !item->HasLockMode(dlmNoSelect) && item->IntersectsRect(ARect))
                    FSelectedElements->Add(item);
            }
        }
        // When the rectangle hits nothing selectable, the selection falls back to the container,
        // or to its nearest selectable ancestor if the container is locked.
        if (FSelectedElements->Count() == 0)
            FSelectedElements->ClearExcept(NearestSelectable(AContainer));
    });
}

// ---- Name lists -----------------------------------------------------------------------------------------------------

namespace {

// AElement itself is never listed, just what lies beneath it. An element that is no controller or
// that AAccept rejects is still descended into when ARecurse is set, but a child that is not a
// design element is skipped with its whole subtree, unlike in CollectElements.
void CollectInstances(TCVNVisualDesignElement* AElement, bool ARecurse, TCVNElementNames& ANames,
                      const std::function<bool(TCVNVisualDesignElement*)>& AAccept)
{
    TCVNInterfaceElements* children = AElement->ChildList();
    if (!children)
        return;
    for (TCVNInterfaceElement* child : *children) {
        auto* element = dynamic_cast<TCVNVisualDesignElement*>(child);
        if (!element)
            continue;
        if (element->IsController() && AAccept(element))
            ANames.emplace_back(element->ControllerName(), element);
        if (ARecurse)
            CollectInstances(element, true, ANames, AAccept);
    }
}

} // namespace

TCVNElementNames TCVNDesigner::GetInstanceNames(TCVNVisualDesignElement* AElement, bool ARecurse,
                                                bool ASortList) const
{
    TCVNElementNames names;
    TCVNVisualDesignElement* element = AElement ? AElement : FRootElement;
    if (!element)
        return names;
    // The starting element is listed as well, which GetChildInstanceNames does not do. A null
    // AElement means the root in both.
    if (element->IsController())
        names.emplace_back(element->ControllerName(), element);
    CollectInstances(element, ARecurse, names, [](TCVNVisualDesignElement*) { return true; });
    // Sorting also removes duplicate names, so the sorted list can be shorter than the unsorted
    // one.
    if (ASortList)
        SortNames(names);
    return names;
}

TCVNElementNames TCVNDesigner::GetChildInstanceNames(std::u16string_view AClassName, TCVNVisualDesignElement* AElement,
                                                     bool ARecurse, bool ASortList) const
{
    TCVNElementNames names;
    TCVNVisualDesignElement* element = AElement ? AElement : FRootElement;
    if (!element)
        return names;
    CollectInstances(element, ARecurse, names,
                     [AClassName](TCVNVisualDesignElement* AItem) { return AItem->IsControllerClass(AClassName, true); });
    if (ASortList)
        SortNames(names);
    return names;
}

TCVNElementNames TCVNDesigner::GetChildControlInstanceNames(TCVNVisualDesignElement* AElement, bool ARecurse,
                                                            bool ASortList, bool ASortByTabIndex) const
{
    if (!ASortList || !ASortByTabIndex)
        return GetChildInstanceNames(u"TControl", AElement, ARecurse, ASortList);
    // The names are requested unsorted so that SortNames does not drop duplicates before the tab
    // order is applied. With ARecurse, controls of different parents are mixed by index: all those
    // with 0 come first, in the order they were collected.
    TCVNElementNames names = GetChildInstanceNames(u"TControl", AElement, ARecurse, false);
    std::stable_sort(names.begin(), names.end(),
                     [](const auto& A, const auto& B) { return A.second->TabIndex() < B.second->TabIndex(); });
    return names;
}

TCVNElementNames TCVNDesigner::GetChildComponentInstanceNames(TCVNVisualDesignElement* AElement, bool ARecurse,
                                                              bool ASortList) const
{
    TCVNElementNames names;
    TCVNVisualDesignElement* element = AElement ? AElement : FRootElement;
    if (!element)
        return names;
    CollectInstances(element, ARecurse, names, [](TCVNVisualDesignElement* AItem) {
        // TControl descends from TComponent, so the first test alone would let controls in; the
        // second leaves the components that are not controls.
        return AItem->IsControllerClass(u"TComponent", true) && !AItem->IsControllerClass(u"TControl", true);
    });
    if (ASortList)
        SortNames(names);
    return names;
}

TCVNElementNames TCVNDesigner::GetElementNames(TCVNVisualDesignElement* AElement, bool ARecurse, bool ASortList) const
{
    TCVNElementNames names;
    TCVNVisualDesignElement* element = AElement ? AElement : FRootElement;
    if (!element)
        return names;
    // Entered first so that, among equal names, the stable sort in SortNames keeps the starting
    // element's entry.
    names.emplace_back(element->Name(), element);
    element->GetElementNames(names, ARecurse, false, false, u"");
    if (ASortList)
        SortNames(names);
    return names;
}
