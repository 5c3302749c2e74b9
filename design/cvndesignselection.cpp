// The designer's selection list: membership with handles kept in step, batched change notification, and the
// commands over several elements (alignment, spacing, grid, locks, z order).
#include "design/cvndesignselection.h"

#include <algorithm>

#include "design/cvndesigner.h"

// Keeps the list of selected elements and translates its state into a handle mode on the members
// and a notice to the designer. Membership edits and the two flags lead to Changed, which acts at
// once or, between BeginUpdate and EndUpdate, only notes that something happened, so a batch ends
// in one refresh. The multi-element commands work on a copy of the list taken by GetElements.
// Align first drops members with another parent, then lets AlignOne place the rest, once per axis.
TCVNSelectedVisualDesignElements::TCVNSelectedVisualDesignElements(TCVNDesigner* ADesigner)
    : TCVNInterfaceElementsList(false), FDesigner(ADesigner)
{
}

TCVNSelectedVisualDesignElements::~TCVNSelectedVisualDesignElements() = default;

TCVNVisualDesignElement* TCVNSelectedVisualDesignElements::DefaultElement() const
{
    // The downcast holds because Add admits only elements that report themselves as visual design
    // elements.
    return static_cast<TCVNVisualDesignElement*>(LastElement());
}

TCVNVisualDesignElement* TCVNSelectedVisualDesignElements::GetElement(int AIndex) const
{
    return static_cast<TCVNVisualDesignElement*>(TCVNInterfaceElementsList::GetElement(AIndex));
}

void TCVNSelectedVisualDesignElements::SetInactive(bool AValue)
{
    if (AValue == FInactive)
        return;
    FInactive = AValue;
    // Code 73 refreshes the members' handles without calling DoSelectionChanged, which Changed
    // reserves for code 8.
    Changed(73);
}

void TCVNSelectedVisualDesignElements::SetVisible(bool AValue)
{
    if (AValue == FVisible)
        return;
    FVisible = AValue;
    Changed(73);
}

TCVNInterfaceElement* TCVNSelectedVisualDesignElements::CreateElement(TCVNInterfaceElement* AParent)
{
    // Only a parent can own the new element.
    if (!AParent)
        throw Exception(u"A pasted element needs a parent");
    // The element is made with its parent first and selected afterwards, so Add sees a complete
    // object.
    auto* element = new TCVNVisualDesignElement(FDesigner, AParent);
    Add(element);
    return element;
}

void TCVNSelectedVisualDesignElements::Add(TCVNInterfaceElement* AElement)
{
    // Null, duplicates and elements that are not visual design elements are ignored without an
    // error. The duplicate test keeps each element in the list once, and the kind test is what the
    // casts in GetElement and DefaultElement rely on.
    if (!AElement || IndexOf(AElement) >= 0 || !AElement->IsVisualDesignElement())
        return;
    TCVNInterfaceElementsList::Add(AElement);
}

void TCVNSelectedVisualDesignElements::Delete(int AIndex)
{
    // The handles must go while the element is still a member: Changed visits only the members
    // that are left, so a removed element would keep showing its handles. AIndex has to be a valid
    // position, as the result of GetElement is used unchecked.
    GetElement(AIndex)->Selection()->SetMode(dsmNone);
    TCVNInterfaceElementsList::Delete(AIndex);
}

void TCVNSelectedVisualDesignElements::Remove(TCVNInterfaceElement* AElement)
{
    const int index = IndexOf(AElement);
    if (index >= 0)
        Delete(index);
}

void TCVNSelectedVisualDesignElements::BeginUpdate() { ++FUpdateCount; }

void TCVNSelectedVisualDesignElements::EndUpdate()
{
    // An EndUpdate without a matching BeginUpdate is ignored, so the counter cannot become
    // negative.
    if (FUpdateCount == 0)
        return;
    // The count is already 0 when Changed runs, so the call goes through. The batch reports code 8
    // whatever codes arrived during it, because only the flag was kept.
    if (--FUpdateCount == 0 && FChanged)
        Changed(8);
}

void TCVNSelectedVisualDesignElements::Changed(TCVNElementStateChange ACode)
{
    if (FUpdateCount > 0) {
        FChanged = true;
        return;
    }
    FChanged = false;
    // The mode depends on the whole list, so going from one member to two also alters the first
    // one: it turns from dsmSizeable to dsmMultiSelect. A hidden list gives dsmNone for any count.
    const TCVNDesignSelectionMode mode = !FVisible ? dsmNone : Count() == 1 ? dsmSizeable : dsmMultiSelect;
    for (int i = 0; i < Count(); ++i) {
        TCVNDesignSelection* selection = GetElement(i)->Selection();
        selection->SetInactive(FInactive);
        selection->SetMode(mode);
    }
    // A designer that is being destroyed is not called back, although the members' handles are
    // still brought up to date.
    if (ACode == 8 && FDesigner && !FDesigner->Destroying())
        FDesigner->DoSelectionChanged();
}

void TCVNSelectedVisualDesignElements::ClearExcept(TCVNVisualDesignElement* AElement)
{
    InsideUpdate(*this, [&] {
        // Members are removed from the front until AElement comes first, then from the back until
        // it is alone. With A, B, C, D and B to keep, A goes, then D and C; B is never deleted. If
        // AElement is null or not a member, this loop empties the list.
        while (Count() > 0 && GetElement(0) != AElement)
            Delete(0);
        while (Count() > 1)
            Delete(Count() - 1);
        if (Count() == 0 && AElement)
            Add(AElement);
    });
}

void TCVNSelectedVisualDesignElements::ClearNotChildrenOf(const TCVNInterfaceElement* AElement)
{
    InsideUpdate(*this, [&] {
        // Walking backwards keeps the indexes still to be visited valid after a Delete.
        for (int i = Count() - 1; i >= 0; --i) {
            if (GetElement(i)->Parent() != AElement)
                Delete(i);
        }
    });
}

std::vector<TCVNVisualDesignElement*> TCVNSelectedVisualDesignElements::GetElements() const
{
    // The copy lets callers go on looping, or sort the elements, without touching the selection
    // itself.
    std::vector<TCVNVisualDesignElement*> elements;
    for (int i = 0; i < Count(); ++i)
        elements.push_back(GetElement(i));
    return elements;
}

void TCVNSelectedVisualDesignElements::SelectElements(const std::vector<TCVNVisualDesignElement*>& AElements)
{
    InsideUpdate(*this, [&] {
        // Unwanted members go first and the missing ones are added after them. Elements present in
        // both stay where they are: from A, B the request C, A leaves A, C. Add skips those
        // already present, so repeated entries in AElements do no harm.
        for (int i = Count() - 1; i >= 0; --i) {
            if (std::find(AElements.begin(), AElements.end(), GetElement(i)) == AElements.end())
                Delete(i);
        }
        for (TCVNVisualDesignElement* element : AElements)
            Add(element);
    });
}

void TCVNSelectedVisualDesignElements::SetLockModes(TCVNDesignLockModes ALockModes)
{
    for (TCVNVisualDesignElement* element : GetElements())
        element->SetLockModes(ALockModes);
}

void TCVNSelectedVisualDesignElements::AlignToGrid()
{
    for (TCVNVisualDesignElement* element : GetElements())
        element->AlignToGrid();
}

void TCVNSelectedVisualDesignElements::BringToFront()
{
    // The calls follow the selection order, so a later member is moved after an earlier one.
    for (TCVNVisualDesignElement* element : GetElements())
        element->BringToFront();
}

void TCVNSelectedVisualDesignElements::SendToBack()
{
    for (TCVNVisualDesignElement* element : GetElements())
        element->SendToBack();
}

namespace {

// Halves go to the even neighbour: 5 gives 2 and 7 gives 4.
int32_t Half(int32_t AValue) { return static_cast<int32_t>(DivideRoundedEven(AValue, 2)); }

int32_t Start(const TCVNVisualDesignElement* AElement, bool AVertical)
{
    return AVertical ? AElement->Top() : AElement->Left();
}

int32_t Extent(const TCVNVisualDesignElement* AElement, bool AVertical)
{
    return AVertical ? AElement->Height() : AElement->Width();
}

// Takes 64 bits because the sums made by AlignOne can leave the 32-bit range; such a position is
// held at the nearest limit.
void SetStart(TCVNVisualDesignElement* AElement, bool AVertical, int64_t AValue)
{
    if (AVertical)
        AElement->SetTop(SaturateInt32(AValue));
    else
        AElement->SetLeft(SaturateInt32(AValue));
}

} // namespace

// Works on one axis: left and width, or top and height when AVertical is set. The reference is the
// first selected member, whereas Align picks the parent from the last one.
void TCVNSelectedVisualDesignElements::AlignOne(TCVNDesignAlignType AAlign, bool AVertical)
{
    std::vector<TCVNVisualDesignElement*> members = GetElements();
    const size_t n = members.size();
    switch (AAlign) {
    case datNoChanges:
        break;
    case datLeftTop:
        if (n >= 2) {
            const int32_t start = Start(members[0], AVertical);
            for (size_t i = 1; i < n; ++i)
                SetStart(members[i], AVertical, start);
        }
        break;
    case datRightBottom:
        if (n >= 2) {
            // With the first member at 10 and 50 wide the common end is 60, so a member 20 wide
            // starts at 40.
            const int64_t end = int64_t(Start(members[0], AVertical)) + Extent(members[0], AVertical);
            for (size_t i = 1; i < n; ++i)
                SetStart(members[i], AVertical, end - Extent(members[i], AVertical));
        }
        break;
    case datSpaceEqually:
        if (n >= 3) {
            // Spacing follows the position on the axis, not the order of selection; members with
            // equal starts keep their selection order.
            std::stable_sort(members.begin(), members.end(), [AVertical](auto* A, auto* B) {
                return Start(A, AVertical) < Start(B, AVertical);
            });
            const int64_t a = int64_t(Start(members[0], AVertical)) + Extent(members[0], AVertical);
            const int64_t b = Start(members[n - 1], AVertical);
            int64_t inner = 0;
            for (size_t i = 1; i + 1 < n; ++i)
                inner += Extent(members[i], AVertical);
            // The outer two members stay and the free room is shared among the n - 1 gaps. With
            // starts 0, 15, 90 and extents 10, 20, 10 the gap is (90 - 10 - 20) / 2 = 30, which
            // puts the middle one at 40. Overlapping members can make the gap negative.
            const int64_t gap = DivideRoundedEven(b - a - inner, static_cast<int64_t>(n - 1));
            int64_t x = a + gap;
            for (size_t i = 1; i + 1 < n; ++i) {
                SetStart(members[i], AVertical, x);
                x += gap + Extent(members[i], AVertical);
            }
        }
        break;
    case datCenter:
        if (n >= 2) {
            const int64_t centre = int64_t(Start(members[0], AVertical)) + Half(Extent(members[0], AVertical));
            // The first member is included but stays in place, since the same half is added and
            // taken off again.
            for (TCVNVisualDesignElement* member : members)
                SetStart(member, AVertical, centre - Half(Extent(member, AVertical)));
        }
        break;
    case datCenterInParent:
        if (n >= 1 && members[0]->Parent()) {
            const TCVNRect bounds = GetBoundsRect();
            const TCVNInterfaceElement* parent = members[0]->Parent();
            const int32_t client = AVertical ? parent->ClientHeight() : parent->ClientWidth();
            // One shift for all members keeps their distances. With a client size of 200 and
            // bounds at 30 that are 40 wide, the shift is 100 - 20 - 30 = 50, so the group starts
            // at 80.
            const int64_t shift = int64_t(Half(client)) - Half(AVertical ? bounds.Height() : bounds.Width()) -
                                  (AVertical ? bounds.Top : bounds.Left);
            for (TCVNVisualDesignElement* member : members)
                SetStart(member, AVertical, int64_t(Start(member, AVertical)) + shift);
        }
        break;
    }
}

void TCVNSelectedVisualDesignElements::Align(TCVNDesignAlignType AHorzAlign, TCVNDesignAlignType AVertAlign)
{
    TCVNVisualDesignElement* element = DefaultElement();
    TCVNVisualDesignElement* parent = element ? element->VisualParent() : nullptr;
    if (!parent)
        return;
    // Positions are relative to a parent, so members under another one cannot be aligned together.
    // They leave the selection for good, even when both alignments are datNoChanges.
    ClearNotChildrenOf(parent);
    InsideUpdate(*this, [&] {
        AlignOne(AHorzAlign, false);
        AlignOne(AVertAlign, true);
    });
}

TCVNElementNames TCVNSelectedVisualDesignElements::GetElementNames() const
{
    TCVNElementNames names;
    for (TCVNVisualDesignElement* element : GetElements())
        names.emplace_back(element->Name(), element);
    return names;
}

TCVNElementNames TCVNSelectedVisualDesignElements::GetComponentInstanceNames() const
{
    TCVNElementNames names;
    for (TCVNVisualDesignElement* element : GetElements()) {
        if (element->IsControllerClass(u"TComponent", true))
            names.emplace_back(element->ControllerName(), element);
    }
    return names;
}
