// Control interfaces: states with their element trees, the state list, the interface with its JSON form, and the
// interfaces of a design application.
#include "design/cvninterface.h"

namespace {

// Each root element built in this file is given this name.
constexpr std::u16string_view BaseElementName = u"Base";
constexpr std::u16string_view StateExistsMessage = u"The interface state %s already exists";

// Orders by the same CompareText that FindSorted searches with. The two must stay the same
// comparison on the same key, or a name that is in the list would not be found.
int CompareStateNames(const TCVNInterfaceState* A, const TCVNInterfaceState* B)
{
    return CompareText(A->Name(), B->Name());
}

int CompareClassNames(const TCVNInterface* A, const TCVNInterface* B)
{
    return CompareText(A->ControlClassName(), B->ControlClassName());
}

// Binary search of a list sorted with CompareText on AKey; nullptr when absent.
template <class T, class F> T* FindSorted(const TCVNObjectList<T>& AList, std::u16string_view AName, F AKey)
{
    // Halves the range until CompareText gives 0. In a list of Disabled, Hot, Normal a search for
    // "normal" starts with low 0 and high 2, finds Hot at 1 too small, and hits Normal at 2. An
    // empty list starts with high -1, so the loop does not run.
    int low = 0;
    int high = AList.Count() - 1;
    while (low <= high) {
        const int middle = low + (high - low) / 2;
        const int order = CompareText(AKey(AList[middle]), AName);
        if (order == 0)
            return AList[middle];
        if (order < 0)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return nullptr;
}

} // namespace

// ---- State ----------------------------------------------------------------------------------------------------------

TCVNInterfaceState::TCVNInterfaceState()
{
    FRootElement = std::make_unique<TCVNInterfaceElement>(nullptr);
    // The changes to the new root are bracketed as one update. The size is given in this
    // constructor alone; a root from ResetRootElement keeps the element's own initial size.
    FRootElement->BeginUpdate();
    FRootElement->SetName(BaseElementName);
    FRootElement->SetWidth(100);
    FRootElement->SetHeight(50);
    FRootElement->EndUpdate();
}

TCVNInterfaceState::~TCVNInterfaceState()
{
    FVisualRootElement.reset();
    FRootElement.reset();
}

void TCVNInterfaceState::ResetRootElement()
{
    auto root = std::make_unique<TCVNInterfaceElement>(nullptr);
    root->SetName(BaseElementName);
    FRootElement = std::move(root);
}

void TCVNInterfaceState::SetRootElement(const TCVNInterfaceElement* AElement)
{
    auto root = std::make_unique<TCVNInterfaceElement>(nullptr);
    root->SetName(BaseElementName);
    root->Assign(AElement); // before the old root goes, which AElement may lie in
    // The old tree is freed here, so a pointer taken from RootElement() before the call must not
    // be used after it.
    FRootElement = std::move(root);
}

void TCVNInterfaceState::SetVisualRootElement(std::unique_ptr<TCVNVisualDesignElement> AElement)
{
    // The first visual root stays: with one set, AElement is destroyed with the parameter on
    // return. FreeVisualRootElement has to come before a replacement.
    if (FVisualRootElement || !AElement)
        return;
    FVisualRootElement = std::move(AElement);
    FVisualRootElement->Assign(FRootElement.get());
}

// Copies the element tree alone, not the name or the visual root, which lets NewState name the new
// state first and copy a source into it afterwards.
void TCVNInterfaceState::Assign(const TCVNInterfaceState* AState)
{
    if (AState && AState != this)
        SetRootElement(AState->RootElement());
}

// Starts from a fresh root, then takes the properties in whatever order they come. A missing
// "Name" leaves FName as it was, a missing "RootElement" leaves the fresh root. An Exception on
// the way is raised again with its message wrapped, so the caller sees that a state failed.
void TCVNInterfaceState::LoadFromJSON(TCVNJSONParser& AParser)
{
    ResetRootElement();
    try {
        AParser.ErrorIfNotSkipToken(u'{');
        do {
            if (AParser.SkipString(u"Name", false)) {
                AParser.ErrorIfNotSkipToken(u':');
                FName = AParser.GetString();
            } else if (AParser.SkipString(u"RootElement", false)) {
                AParser.ErrorIfNotSkipToken(u':');
                FRootElement->LoadFromJSON(AParser);
            } else {
                // Unknown properties are passed over here, whereas TCVNInterface::LoadFromString
                // stops at them.
                AParser.SkipProperty();
            }
        } while (AParser.SkipToken(u','));
        AParser.ErrorIfNotSkipToken(u'}');
    } catch (const Exception& e) {
        throw Exception(u"Error loading interface state (%s)", {e.Message()});
    }
}

void TCVNInterfaceState::SaveToJSON(TCVNJSONWriter& AWriter, bool AAppliedOnly, bool ANonDefaultOnly)
{
    if (FVisualRootElement)
        FRootElement->Assign(FVisualRootElement.get());
    AWriter.NewLine();
    AWriter.BeginObject();
    AWriter.IncIndent();
    AWriter.StringProperty(u"Name", FName, u"");
    AWriter.ObjectProperty(u"RootElement");
    // The flags change places: ANonDefaultOnly is the third argument here and AAppliedOnly the
    // fourth.
    FRootElement->SaveToJSON(AWriter, true, ANonDefaultOnly, AAppliedOnly, true);
    AWriter.DecIndent();
    AWriter.EndObject();
}

// ---- States ---------------------------------------------------------------------------------------------------------

TCVNInterfaceStates::TCVNInterfaceStates(TCVNInterface* AInterface)
    : FInterface(AInterface), FList(true), FSortedList(false)
{
}

TCVNInterfaceStates::~TCVNInterfaceStates()
{
    // FSortedList holds bare pointers to the states that FList owns, so it is emptied first.
    FSortedList.Clear();
    FList.Clear();
}

// Needed after each added or renamed state, since FindState halves this list.
void TCVNInterfaceStates::Sort() { FSortedList.Sort(CompareStateNames); }

void TCVNInterfaceStates::Modified()
{
    if (FInterface)
        FInterface->SetModified(true);
}

// Walks the list in defined order and gives a position in it; FindState searches the sorted list,
// whose positions can differ.
int TCVNInterfaceStates::IndexOfState(std::u16string_view AName) const
{
    for (int i = 0; i < FList.Count(); ++i) {
        if (SameText(FList[i]->Name(), AName))
            return i;
    }
    return -1;
}

TCVNInterfaceState* TCVNInterfaceStates::FindState(std::u16string_view AName) const
{
    return FindSorted(FSortedList, AName, [](const TCVNInterfaceState* AState) -> const String& {
        return AState->Name();
    });
}

TCVNInterfaceState* TCVNInterfaceStates::NewState(std::u16string_view AName, std::u16string_view FromName)
{
    if (FindState(AName))
        throw Exception(StateExistsMessage, {String(AName)});
    TCVNInterfaceState* state = FList.Add(std::make_unique<TCVNInterfaceState>());
    // The name has to be set before Sort, which orders by it.
    state->FName = String(AName);
    FSortedList.Add(state);
    Sort();
    if (!FromName.empty()) {
        // A FromName that does not exist leaves the default root without an error. The test
        // against state covers a FromName equal to AName: the new state is in the sorted list by
        // now and would find itself.
        if (const TCVNInterfaceState* source = FindState(FromName); source && source != state)
            state->Assign(source);
    }
    Modified();
    return state;
}

bool TCVNInterfaceStates::UpdateState(std::u16string_view AName, const TCVNInterfaceElement* AElement)
{
    TCVNInterfaceState* state = FindState(AName);
    if (!state)
        return false;
    state->SetRootElement(AElement);
    Modified();
    return true;
}

bool TCVNInterfaceStates::RenameState(std::u16string_view AName, std::u16string_view NewName)
{
    // The test of NewName comes first, so a taken name raises even when AName does not exist.
    if (FindState(NewName))
        throw Exception(StateExistsMessage, {String(NewName)});
    TCVNInterfaceState* state = FindState(AName);
    if (!state)
        return false;
    state->FName = String(NewName);
    Sort();
    Modified();
    return true;
}

bool TCVNInterfaceStates::RemoveState(std::u16string_view AName)
{
    TCVNInterfaceState* state = FindState(AName);
    if (!state)
        return false;
    // Out of the sorted list first: FList.Remove frees the state.
    FSortedList.Remove(state, false);
    FList.Remove(state);
    Modified();
    return true;
}

void TCVNInterfaceStates::MoveState(TCVNInterfaceState* ASourceState, TCVNInterfaceState* ATargetState)
{
    const int source = FList.IndexOf(ASourceState);
    // Without a target the last position is taken, Count() - 1, which is 3 in a list of four. The
    // sorted list stays as it is, since no name changes.
    const int target = ATargetState ? FList.IndexOf(ATargetState) : FList.Count() - 1;
    if (source < 0 || target < 0)
        return;
    FList.Move(source, target);
    Modified();
}

void TCVNInterfaceStates::LoadFromJSON()
{
    TCVNJSONParser& parser = FInterface->Parser();
    // The old states are gone before the first token is read, so a text that fails leaves just the
    // states read up to there. Loading does not call Modified.
    FSortedList.Clear();
    FList.Clear();
    parser.ErrorIfNotSkipToken(u'[');
    if (!parser.CheckToken(u']')) {
        do {
            TCVNInterfaceState* state = FList.Add(std::make_unique<TCVNInterfaceState>());
            try {
                state->LoadFromJSON(parser);
            } catch (...) {
                // The failed state is not in the sorted list yet, so removing it from FList is
                // enough.
                FList.Remove(state);
                throw;
            }
            FSortedList.Add(state);
            Sort();
        } while (parser.SkipToken(u','));
    }
    parser.ErrorIfNotSkipToken(u']');
}

void TCVNInterfaceStates::SaveToJSON(bool AAppliedPropertiesOnly)
{
    TCVNJSONWriter& writer = FInterface->Writer();
    writer.BeginArray();
    for (int i = 0; i < FList.Count(); ++i) {
        if (i > 0)
            writer.Separator();
        TCVNInterfaceState* state = FList[i];
        state->SaveToJSON(writer, SameText(state->Name(), u"Normal") ? false : AAppliedPropertiesOnly, true);
    }
    writer.EndArray();
}

// ---- Interface ------------------------------------------------------------------------------------------------------

TCVNInterface::TCVNInterface(std::u16string_view AName, std::u16string_view AControlClassName)
    : FName(AName), FControlClassName(AControlClassName)
{
    FStates = std::make_unique<TCVNInterfaceStates>(this);
    FWriter = std::make_unique<TCVNJSONWriter>(dtfRaw, 3, false);
    FParser = std::make_unique<TCVNJSONParser>();
}

TCVNInterface::~TCVNInterface()
{
    FParser.reset();
    FWriter.reset();
    FStates.reset();
}

void TCVNInterface::SetName(std::u16string_view AValue)
{
    // The comparison is exact, so a change of case alone counts as a modification.
    if (AValue == FName)
        return;
    FName = String(AValue);
    FModified = true;
}

void TCVNInterface::SetControlClassName(std::u16string_view AValue)
{
    if (AValue == FControlClassName)
        return;
    FControlClassName = String(AValue);
    FModified = true;
    if (FOwner)
        FOwner->Sort(); // the list searches by class name
}

// Raises when a state Normal is there already, as NewState does, and marks the interface modified
// through the state list.
void TCVNInterface::Initialize() { FStates->NewState(u"Normal", u""); }

// Reads the two properties in either order and keeps what the text leaves out. FModified is not
// touched here, not even for a new class name, unlike in SetControlClassName.
void TCVNInterface::LoadFromString(String AValue)
{
    FParser->Initialize(std::move(AValue));
    FParser->ErrorIfNotSkipToken(u'{');
    do {
        if (FParser->SkipString(u"ControlClassName", false)) {
            FParser->ErrorIfNotSkipToken(u':');
            String name = FParser->GetString();
            if (name != FControlClassName) {
                FControlClassName = std::move(name);
                if (FOwner)
                    FOwner->Sort(); // the list searches by class name
            }
        } else if (FParser->SkipString(u"States", false)) {
            FParser->ErrorIfNotSkipToken(u':');
            FStates->LoadFromJSON();
        } else {
            break; // the expectation of "}" below reports it
        }
    } while (FParser->SkipToken(u','));
    FParser->ErrorIfNotSkipToken(u'}');
}

void TCVNInterface::InitializeSave(bool ACompressed, const TCVNJSONPropertyIdentifiers* AIdentifiers)
{
    FWriter->Initialize();
    FWriter->SetCompressed(ACompressed);
    FWriter->SetPropertyIdentifiers(AIdentifiers);
}

// Call InitializeSave first: nothing is reset here, so the text follows whatever the writer holds.
// SaveElements uses the same writer and starts it anew, so it must not come between the two.
String TCVNInterface::SaveToString(bool AAppliedPropertiesOnly)
{
    FWriter->BeginObject();
    FWriter->IncIndent();
    FWriter->StringProperty(u"ControlClassName", FControlClassName);
    FWriter->BeginNewLine();
    FWriter->ArrayProperty(u"States");
    FStates->SaveToJSON(AAppliedPropertiesOnly);
    FWriter->DecIndent();
    FWriter->EndObject();
    return FWriter->Output();
}

void TCVNInterface::LoadElements(String AText, TCVNInterfaceElementsList& ASelectedElements,
                                 TCVNInterfaceElement* AParent)
{
    BeforeLoadElements();
    // Elements are read with the same parser as LoadFromString, which loses its former text here.
    FParser->Initialize(std::move(AText));
    ASelectedElements.LoadFromJSON(*FParser, AParent);
}

String TCVNInterface::SaveElements(const TCVNInterfaceElementsList& ASelectedElements, bool AIncludeApplyProperties)
{
    InitializeSave(false, nullptr);
    ASelectedElements.SaveToJSON(*FWriter, AIncludeApplyProperties, true, false, true);
    return FWriter->Output();
}

// ---- Interfaces -----------------------------------------------------------------------------------------------------

TCVNInterfaces::TCVNInterfaces() : FList(true), FSortedList(false) {}

TCVNInterfaces::~TCVNInterfaces() { RemoveAll(); }

void TCVNInterfaces::Sort() { FSortedList.Sort(CompareClassNames); }

int TCVNInterfaces::IndexOfInterface(std::u16string_view AName) const
{
    for (int i = 0; i < FList.Count(); ++i) {
        if (SameText(FList[i]->Name(), AName))
            return i;
    }
    return -1;
}

TCVNInterface* TCVNInterfaces::FindInterface(std::u16string_view AName) const
{
    const int index = IndexOfInterface(AName);
    return index < 0 ? nullptr : FList[index];
}

// Needs FSortedList in class name order, which Sort restores after a class name changes. When two
// interfaces share a class name, which of them is found depends on where the halving lands.
TCVNInterface* TCVNInterfaces::FindInterfaceByClassName(std::u16string_view AClassName) const
{
    return FindSorted(FSortedList, AClassName, [](const TCVNInterface* AInterface) -> const String& {
        return AInterface->ControlClassName();
    });
}

TCVNInterface* TCVNInterfaces::NewInterface(std::u16string_view AName, String ASource)
{
    if (TCVNInterface* existing = FindInterface(AName))
        return existing;
    TCVNInterface* result = FList.Add(std::make_unique<TCVNInterface>(u"", u""));
    // The interface is built without a name and named through SetName, so it starts out modified
    // when AName is not empty.
    result->SetName(AName);
    try {
        result->LoadFromString(std::move(ASource));
    } catch (...) {
        FList.Remove(result);
        throw;
    }
    // Set only after loading: until the interface is in FSortedList, its class name has no bearing
    // on that list's order.
    result->FOwner = this;
    FSortedList.Add(result);
    Sort();
    return result;
}

void TCVNInterfaces::UpdateInterface(TCVNInterface* AInterface, String ASource)
{
    if (!AInterface)
        return;
    AInterface->LoadFromString(std::move(ASource));
    Sort();
}

void TCVNInterfaces::RemoveAll()
{
    // FSortedList shares its pointers with FList, and each interface's link to this list is cut
    // before FList frees it.
    FSortedList.Clear();
    for (TCVNInterface* interface : FList)
        interface->FOwner = nullptr;
    FList.Clear();
}
