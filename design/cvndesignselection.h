// The designer's selection: an ordered list of visual design elements that it does not own, which keeps every
// member's handles in step with the list, batches its changes and carries the commands that act on several
// elements at once (alignment, equal spacing, grid alignment, lock modes, z order).
#pragma once

#include <cstdint>

#include "design/cvndesignelement.h"

class TCVNDesigner;

enum TCVNDesignAlignType : uint8_t {
    datNoChanges,
    datLeftTop,
    datRightBottom,
    datSpaceEqually,
    datCenter,
    datCenterInParent
};

// One member shows eight handles, several show the four corners each; an invisible list shows none. A change
// made outside an update (or when the outermost update ends after one) updates the handles at once; a change of
// the members also tells the designer (DoSelectionChanged).
class TCVNSelectedVisualDesignElements : public TCVNInterfaceElementsList {
public:
    explicit TCVNSelectedVisualDesignElements(TCVNDesigner* ADesigner);
    ~TCVNSelectedVisualDesignElements() override;

    TCVNDesigner* Designer() const { return FDesigner; }
    // The last member (the one that commands about "the" selected element use); nullptr when empty.
    TCVNVisualDesignElement* DefaultElement() const;
    TCVNVisualDesignElement* GetElement(int AIndex) const;
    bool Inactive() const { return FInactive; }
    void SetInactive(bool AValue);
    bool Visible() const { return FVisible; }
    void SetVisible(bool AValue);
    bool Contains(const TCVNVisualDesignElement* AElement) const { return IndexOf(AElement) >= 0; }

    // A plain visual design element of the designer under AParent, which joins the selection (so that elements
    // read from pasted text arrive selected).
    TCVNInterfaceElement* CreateElement(TCVNInterfaceElement* AParent) override;
    // Appends an element that is not yet a member.
    void Add(TCVNInterfaceElement* AElement) override;
    // Take the member's handles away, then take it out.
    void Delete(int AIndex) override;
    void Remove(TCVNInterfaceElement* AElement) override;
    void Clear() override { ClearExcept(nullptr); }
    void BeginUpdate() override;
    void EndUpdate() override;
    void Changed(TCVNElementStateChange ACode) override;

    // Leaves exactly AElement selected (nothing for nullptr); a member that stays keeps its handles.
    void ClearExcept(TCVNVisualDesignElement* AElement);
    // Drops the members whose parent is not AElement.
    void ClearNotChildrenOf(const TCVNInterfaceElement* AElement);
    // The members in order.
    std::vector<TCVNVisualDesignElement*> GetElements() const;
    // The selection becomes the given elements, in their order (members that stay keep their handles).
    void SelectElements(const std::vector<TCVNVisualDesignElement*>& AElements);
    // Replaces every member's lock modes.
    void SetLockModes(TCVNDesignLockModes ALockModes);
    void AlignToGrid();
    void BringToFront();
    void SendToBack();
    // Aligns the members that share the default element's visual parent, horizontally then vertically.
    void Align(TCVNDesignAlignType AHorzAlign, TCVNDesignAlignType AVertAlign);
    // The members' names with their elements.
    TCVNElementNames GetElementNames() const;
    // The controller names of the members with a named controller of type "TComponent".
    TCVNElementNames GetComponentInstanceNames() const;

private:
    void AlignOne(TCVNDesignAlignType AAlign, bool AVertical);

    TCVNDesigner* FDesigner; // not owned
    int32_t FUpdateCount = 0;
    bool FChanged = false;
    bool FInactive = false;
    bool FVisible = true;
};
