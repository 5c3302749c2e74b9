// The designer's editing commands: copy, cut and paste through the clipboard (elements or component instances),
// deletion, and undo and redo of insertions, pastes and deletions.
#include "design/cvndesigner.h"
#include "design/cvndesignenvironment.h"
#include "platform/clipboard.h"

namespace {

// The names of elements joined by commas.
String JoinNames(const std::vector<TCVNVisualDesignElement*>& AElements, bool AInstanceNames)
{
    // A comma goes in once names holds something, so an empty vector gives an empty string and two
    // elements give "Edit1,Label1". SplitNames undoes this when a change is reapplied.
    String names;
    for (const TCVNVisualDesignElement* element : AElements) {
        if (!names.empty())
            names += u",";
        names += AInstanceNames ? element->ControllerName() : element->Name();
    }
    return names;
}

// Cuts at each comma and drops empty pieces, so an empty string yields no names. In "Edit1,Label1"
// the comma at 5 ends the first name and moves start to 6; no further comma is found, so the rest
// up to 12 is the second name and the loop ends.
std::vector<String> SplitNames(const String& ANames)
{
    std::vector<String> names;
    size_t start = 0;
    while (start <= ANames.size()) {
        const size_t comma = ANames.find(u',', start);
        const size_t end = comma == String::npos ? ANames.size() : comma;
        if (end > start)
            names.emplace_back(ANames.substr(start, end - start));
        if (comma == String::npos)
            break;
        start = comma + 1;
    }
    return names;
}

// A list that only borrows its elements, for writing some of them as a JSON array.
class TBorrowedElements : public TCVNInterfaceElementsList {
public:
    // The false keeps the base list from owning what it holds, so the temporary made in
    // DeleteSelected goes away without freeing the elements.
    explicit TBorrowedElements(const std::vector<TCVNVisualDesignElement*>& AElements)
        : TCVNInterfaceElementsList(false)
    {
        for (TCVNVisualDesignElement* element : AElements)
            FList.Add(element);
    }
};

} // namespace

// ---- Clipboard ------------------------------------------------------------------------------------------------------

bool TCVNDesigner::CanCopy() const
{
    if (FSelectedElements->Count() == 0)
        return false;
    for (const TCVNVisualDesignElement* element : FSelectedElements->GetElements()) {
        // A root without a controller may be copied even with dlmNoCopy set; for other elements
        // that lock refuses the whole selection.
        const bool rootWithoutController = element == FRootElement && !element->Controller();
        if (element->HasLockMode(dlmNoCopy) && !rootWithoutController)
            return false;
    }
    return true;
}

bool TCVNDesigner::CanCut() const
{
    if (FReadOnly || !CanCopy())
        return false;
    for (const TCVNVisualDesignElement* element : FSelectedElements->GetElements()) {
        if (element->HasLockMode(dlmNoDelete))
            return false;
    }
    return true;
}

bool TCVNDesigner::CanDelete() const
{
    if (FReadOnly || FSelectedElements->Count() == 0)
        return false;
    for (const TCVNVisualDesignElement* element : FSelectedElements->GetElements()) {
        if (element->HasLockMode(dlmNoDelete))
            return false;
    }
    return true;
}

// In components mode the target is the client element of the default selected element. Otherwise
// the walk climbs past elements locked with dlmNoInsertInto and gives null if it runs out of
// parents, which CanPaste and PasteText take as nowhere to paste.
TCVNVisualDesignElement* TCVNDesigner::PasteParent() const
{
    TCVNVisualDesignElement* element = FSelectedElements->DefaultElement();
    if (!element)
        return nullptr;
    if (FDesigningComponents)
        return GetClientElement(element);
    while (element && element->HasLockMode(dlmNoInsertInto))
        element = element->VisualParent();
    return element;
}

bool TCVNDesigner::CanPaste() const
{
    return !FReadOnly && FSelectedElements->Count() > 0 && PasteParent() &&
           ClipboardHasFormat(RegisterClipboardFormat(FClipboardFormat));
}

// Serves both the clipboard and the insertion record of CreateUndoFromSelected, so PasteText can
// read either. The mode decides the format, and the reading side has to be in the same mode.
String TCVNDesigner::GetClipboardText() const
{
    if (FDesigningComponents)
        return SaveComponentsText(FSelectedElements->GetElements());
    TCVNJSONWriter writer(dtfRaw, 3, false);
    FSelectedElements->SaveToJSON(writer, true, true, false, true);
    return writer.Output();
}

void TCVNDesigner::Copy()
{
    if (!CanCopy())
        return;
    try {
        SetClipboardText(RegisterClipboardFormat(FClipboardFormat), GetClipboardText());
    } catch (const std::exception&) {
        // A clipboard that cannot take the text leaves things as they were, silently.
    }
}

void TCVNDesigner::Cut()
{
    if (!CanCut())
        return;
    // Copy has to come first, because it writes its text from the live elements that Delete
    // destroys.
    Copy();
    Delete();
}

void TCVNDesigner::Paste()
{
    if (!CanPaste())
        return;
    String text;
    // The leading :: picks the platform function; without it the member of the same name, which
    // writes out the selection, would hide it.
    if (!::GetClipboardText(RegisterClipboardFormat(FClipboardFormat), text))
        return;
    PasteText(text, PasteParent());
    // PasteText leaves what it created selected, and that selection is what gets recorded. If it
    // throws, no change is recorded.
    CreateUndoFromSelected();
}

// Shared by Paste and ReapplyChange, which is why it records no undo of its own. The selection is
// emptied and refilled with the new elements: directly by LoadFromJSON, or in components mode by
// CreateInstance, which compares against FPasteParentElement.
void TCVNDesigner::PasteText(std::u16string_view AText, TCVNVisualDesignElement* AParent)
{
    if (!AParent)
        return;
    TCVNVisualDesignElement* savedParent = FPasteParentElement;
    FPasteParentElement = AParent;
    try {
        InsideUpdate(*FSelectedElements, [&] {
            FSelectedElements->Clear();
            InsideUpdate(*AParent, [&] {
                if (FDesigningComponents) {
                    PasteComponentsText(AText, AParent);
                    return;
                }
                const String savedClass = FInsertClassName;
                // The class name is swapped just for the load and put back on both ways out, so
                // DoElementInserted already runs with the earlier value.
                FInsertClassName = u"Element";
                try {
                    TCVNJSONParser parser;
                    parser.Initialize(String(AText));
                    FSelectedElements->LoadFromJSON(parser, AParent);
                } catch (...) {
                    FInsertClassName = savedClass;
                    throw;
                }
                FInsertClassName = savedClass;
                for (TCVNVisualDesignElement* element : FSelectedElements->GetElements())
                    DoElementInserted(element);
            });
        });
    } catch (...) {
        FPasteParentElement = savedParent;
        throw;
    }
    FPasteParentElement = savedParent;
}

// ---- Deletion -------------------------------------------------------------------------------------------------------

void TCVNDesigner::Delete()
{
    if (!CanDelete())
        return;
    DeleteSelected(true);
}

// With ACheck true, elements locked with dlmNoDelete are passed over and the deletion is recorded.
// ReapplyChange passes false: locks are then ignored and both change lists stay untouched, since
// recording again would upset the history being walked.
void TCVNDesigner::DeleteSelected(bool ACheck)
{
    // The default element fixes the parent, and selected elements under another parent are left
    // alone, because a change holds a single parent name to paste back under. An element without a
    // visual parent, such as a root, ends the method here.
    TCVNVisualDesignElement* element = FSelectedElements->DefaultElement();
    TCVNVisualDesignElement* parent = element ? element->VisualParent() : nullptr;
    if (!parent)
        return;
    std::vector<TCVNVisualDesignElement*> doomed;
    for (TCVNVisualDesignElement* member : FSelectedElements->GetElements()) {
        if (member->Parent() == parent && !(ACheck && member->HasLockMode(dlmNoDelete)))
            doomed.push_back(member);
    }
    if (doomed.empty())
        return;
    // The host's record of the deletion, so that Undo can paste the elements back.
    if (ACheck) {
        // The record must be complete before DestroyElement runs, as names and data both come from
        // the live elements. Redo finds the elements again by the names; Undo rebuilds them from
        // the data.
        auto change = std::make_unique<TCVNDesignChange>(ctDelete);
        change->SetParentName(FDesigningComponents ? parent->NamedControllerElement()
                                                         ? parent->NamedControllerElement()->ControllerName()
                                                         : String()
                                                   : parent->Name());
        change->SetChangedNames(JoinNames(doomed, FDesigningComponents));
        change->SetChangedData(FDesigningComponents ? SaveComponentsText(doomed) : [&] {
            TCVNJSONWriter writer(dtfRaw, 3, false);
            TBorrowedElements(doomed).SaveToJSON(writer, true, true, false, true);
            return writer.Output();
        }());
        FUndoDesignChangesList->Push(std::move(change));
        // Changes waiting for redo were made on a design that this deletion has now altered, so
        // they are dropped.
        FRedoDesignChangesList->Clear();
    }
    InsideUpdate(*parent, [&] {
        // Each element leaves the selection before it is destroyed, so the selection keeps no
        // pointer to a freed one. The loop runs over doomed, a separate vector, and is not
        // disturbed by Remove.
        for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
            FSelectedElements->Remove(*it);
            DestroyElement(*it);
        }
    });
    if (FSelectedElements->Count() == 0)
        FSelectedElements->ClearExcept(NearestSelectable(parent));
    DesignChanged(true);
}

void TCVNDesigner::DestroyElement(TCVNVisualDesignElement* AElement)
{
    // Outside a drawing operation the remembered draw element is forgotten, as it may be the one
    // about to go or lie below it.
    if (FDrawState == ddsNone && FDrawElement) {
        FDrawElement = nullptr;
        FDrawPosition = {};
    }
    if (FEnvironment && FRootController) {
        // The named controls below it that the root owns go first, last first.
        TCVNElementNames controls = GetChildInstanceNames(u"TControl", AElement, true, false);
        for (auto it = controls.rbegin(); it != controls.rend(); ++it) {
            auto* control = static_cast<TCVNVisualDesignElement*>(it->second);
            if (FEnvironment->GetComponentOwner(control->ControllerValue()) == FRootController.get() &&
                (!FRootElement || FRootElement->IsParentOf(control)))
                DestroyElement(control);
        }
    }
    // This shared pointer keeps the instance alive up to the last call, even after the element
    // that led to it is deleted.
    std::shared_ptr<TCVNDesignInstance> instance = AElement->Controller();
    if (instance && FEnvironment) {
        // The qualified name is read from the element, so this must stay ahead of the delete.
        const String qualified = AElement->QualifiedControllerName();
        if (!qualified.empty())
            FEnvironment->RemoveComponentInstance(qualified, true);
        if (AElement->IsNonVisual())
            delete AElement;
        FEnvironment->DestroyComponentInstance(instance);
        return;
    }
    delete AElement;
}

// ---- Undo and redo --------------------------------------------------------------------------------------------------

void TCVNDesigner::CreateUndoFromSelected()
{
    const std::vector<TCVNVisualDesignElement*> selected = FSelectedElements->GetElements();
    // A selection of nothing but the root means that no element was inserted, so no record is
    // made.
    if (selected.empty() || (selected.size() == 1 && selected[0] == FRootElement))
        return;
    TCVNVisualDesignElement* parent = selected.back()->VisualParent();
    auto change = std::make_unique<TCVNDesignChange>(ctInsert);
    if (FDesigningComponents) {
        TCVNVisualDesignElement* owner = parent ? parent->NamedControllerElement() : nullptr;
        change->SetParentName(owner ? owner->ControllerName() : String());
    } else {
        change->SetParentName(parent ? parent->Name() : String());
    }
    change->SetChangedNames(JoinNames(selected, FDesigningComponents));
    change->SetChangedData(GetClipboardText());
    FUndoDesignChangesList->Push(std::move(change));
    FRedoDesignChangesList->Clear();
}

void TCVNDesigner::ClearUndo()
{
    FUndoDesignChangesList->Clear();
    FRedoDesignChangesList->Clear();
}

bool TCVNDesigner::UndoAvailable() const { return FUndoDesignChangesList->NumDesignChanges() > 0; }

bool TCVNDesigner::RedoAvailable() const { return FRedoDesignChangesList->NumDesignChanges() > 0; }

namespace {

// The element of a change's parent name: by element name, or by instance name in components mode.
TCVNVisualDesignElement* FindChangeElement(TCVNVisualDesignElement* ARoot, const String& AName, bool AInstance)
{
    if (!ARoot)
        return nullptr;
    if (AInstance) {
        if (SameText(ARoot->ControllerName(), AName))
            return ARoot;
        return dynamic_cast<TCVNVisualDesignElement*>(ARoot->FindByInstanceName(AName));
    }
    if (SameText(ARoot->Name(), AName))
        return ARoot;
    return dynamic_cast<TCVNVisualDesignElement*>(ARoot->FindByName(AName));
}

} // namespace

void TCVNDesigner::ReapplyChange(TCVNDesignChange& AChange, bool ARemove)
{
    if (ARemove) {
        std::vector<TCVNVisualDesignElement*> elements;
        for (const String& name : SplitNames(AChange.ChangedNames())) {
            // Names that no longer lead to an element are skipped, and the root is kept out of the
            // removal.
            if (TCVNVisualDesignElement* element = FindChangeElement(FRootElement, name, FDesigningComponents);
                element && element != FRootElement)
                elements.push_back(element);
        }
        if (elements.empty())
            return;
        FSelectedElements->SelectElements(elements);
        DeleteSelected(false);
        return;
    }
    TCVNVisualDesignElement* parent = FindChangeElement(FRootElement, AChange.ParentName(), FDesigningComponents);
    if (parent && FDesigningComponents)
        parent = GetClientElement(parent);
    if (parent)
        PasteText(AChange.ChangedData(), parent);
}

void TCVNDesigner::Undo()
{
    std::unique_ptr<TCVNDesignChange> change = FUndoDesignChangesList->Pop();
    if (!change)
        return;
    // The reference is taken before the move, which leaves change empty; from then on the redo
    // list owns the object.
    TCVNDesignChange& item = *change;
    FRedoDesignChangesList->Push(std::move(change));
    // Undoing an insertion removes its elements and undoing a deletion pastes them back. Redo
    // turns the same test round.
    if (item.ChangeType() != ctProperty)
        ReapplyChange(item, item.ChangeType() == ctInsert);
    DesignChanged(false);
}

void TCVNDesigner::Redo()
{
    std::unique_ptr<TCVNDesignChange> change = FRedoDesignChangesList->Pop();
    if (!change)
        return;
    TCVNDesignChange& item = *change;
    FUndoDesignChangesList->Push(std::move(change));
    if (item.ChangeType() != ctProperty)
        ReapplyChange(item, item.ChangeType() == ctDelete);
}
