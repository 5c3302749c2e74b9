// Control interfaces: for one control class of the component library, the named states, each with a tree of
// interface elements (root "Base") that says how the control's elements look in that state; the interfaces of a
// design application in one list; their JSON form.
#pragma once

#include <memory>

#include "design/cvndesignelement.h"
#include "design/cvnelement.h"
#include "foundation/cvnjson.h"

class TCVNInterface;

// One named state of a control interface with its element tree.
class TCVNInterfaceState : public TCVNObject {
public:
    // The default root: an element named "Base", 100 x 50.
    TCVNInterfaceState();
    ~TCVNInterfaceState() override;

    const String& Name() const { return FName; }
    bool NavigatorExpanded() const { return FNavigatorExpanded; }
    void SetNavigatorExpanded(bool AValue) { FNavigatorExpanded = AValue; }
    TCVNInterfaceElement* RootElement() const { return FRootElement.get(); }
    // Replaces the root by a fresh root "Base" without size that copies AElement with its children.
    void SetRootElement(const TCVNInterfaceElement* AElement);
    // The designer's copy of the tree while the state is edited; nullptr otherwise.
    TCVNVisualDesignElement* VisualRootElement() const { return FVisualRootElement.get(); }
    // Only when no visual root is set yet: keeps AElement (a root that the state owns from here) and makes it a
    // copy of the root element.
    void SetVisualRootElement(std::unique_ptr<TCVNVisualDesignElement> AElement);
    void FreeVisualRootElement() { FVisualRootElement.reset(); }

    virtual void LoadFromJSON(TCVNJSONParser& AParser);
    // Copies the visual root back into the root first, so that edits made in the designer are saved.
    virtual void SaveToJSON(TCVNJSONWriter& AWriter, bool AAppliedOnly, bool ANonDefaultOnly);
    virtual void Assign(const TCVNInterfaceState* AState);

private:
    friend class TCVNInterfaceStates;
    void ResetRootElement();

    String FName;
    bool FNavigatorExpanded = false;
    std::unique_ptr<TCVNInterfaceElement> FRootElement;
    std::unique_ptr<TCVNVisualDesignElement> FVisualRootElement;
};

// The states of an interface in their defined order (the first is the default state), searchable by name.
class TCVNInterfaceStates : public TCVNObject {
public:
    explicit TCVNInterfaceStates(TCVNInterface* AInterface);
    ~TCVNInterfaceStates() override;

    TCVNInterface* Interface() const { return FInterface; }
    int Count() const { return FList.Count(); }
    TCVNInterfaceState* DefaultState() const { return FList.First(); }
    // "List index out of bounds" outside the list.
    TCVNInterfaceState* GetState(int AIndex) const { return FList[AIndex]; }
    int IndexOfState(std::u16string_view AName) const;
    TCVNInterfaceState* FindState(std::u16string_view AName) const;
    // A new state at the end, with the default root or a copy of FromName's tree. "The interface state %s
    // already exists" when the name is taken (without regard to case).
    TCVNInterfaceState* NewState(std::u16string_view AName, std::u16string_view FromName);
    // The state's root becomes a copy of AElement; false when the state does not exist.
    bool UpdateState(std::u16string_view AName, const TCVNInterfaceElement* AElement);
    // "The interface state %s already exists" when NewName is taken; false when AName does not exist.
    bool RenameState(std::u16string_view AName, std::u16string_view NewName);
    bool RemoveState(std::u16string_view AName);
    // Moves ASourceState to ATargetState's position, or to the end when ATargetState is nullptr.
    void MoveState(TCVNInterfaceState* ASourceState, TCVNInterfaceState* ATargetState);

    // An array of states, read with the owner's parser; replaces every state.
    virtual void LoadFromJSON();
    // An array of states, written with the owner's writer: "Normal" in full (defaults omitted), the others with
    // only the properties that their masks select when AAppliedPropertiesOnly is set.
    virtual void SaveToJSON(bool AAppliedPropertiesOnly);

private:
    void Sort();
    void Modified();

    TCVNInterface* FInterface; // not owned
    TCVNObjectList<TCVNInterfaceState> FList;
    TCVNObjectList<TCVNInterfaceState> FSortedList;
};

class TCVNInterfaces;

// The control interface of one control class (the content of one interface file).
class TCVNInterface : public TCVNObject {
public:
    TCVNInterface(std::u16string_view AName, std::u16string_view AControlClassName);
    ~TCVNInterface() override;

    const String& Name() const { return FName; }
    void SetName(std::u16string_view AValue);
    const String& ControlClassName() const { return FControlClassName; }
    void SetControlClassName(std::u16string_view AValue);
    const String& FileName() const { return FFileName; }
    void SetFileName(std::u16string_view AValue) { FFileName = String(AValue); }
    bool NavigatorExpanded() const { return FNavigatorExpanded; }
    void SetNavigatorExpanded(bool AValue) { FNavigatorExpanded = AValue; }
    bool Modified() const { return FModified; }
    void SetModified(bool AValue) { FModified = AValue; }
    bool IncludeDesignProperties() const { return FIncludeDesignProperties; }
    void SetIncludeDesignProperties(bool AValue) { FIncludeDesignProperties = AValue; }
    TCVNInterfaceStates* States() const { return FStates.get(); }
    TCVNJSONWriter& Writer() const { return *FWriter; }
    TCVNJSONParser& Parser() const { return *FParser; }

    // Creates the state "Normal".
    void Initialize();
    // Reads an interface object: "ControlClassName" and "States" (another property is the parser's error).
    void LoadFromString(String AValue);
    // Starts a new output on the writer, compressed or not, with a table of short property names (or none).
    virtual void InitializeSave(bool ACompressed, const TCVNJSONPropertyIdentifiers* AIdentifiers);
    // The interface object, written on the writer as InitializeSave left it.
    String SaveToString(bool AAppliedPropertiesOnly);
    // Reads a JSON array of elements into ASelectedElements, with parent AParent (pasting).
    void LoadElements(String AText, TCVNInterfaceElementsList& ASelectedElements, TCVNInterfaceElement* AParent);
    // The elements as a JSON array (copying).
    String SaveElements(const TCVNInterfaceElementsList& ASelectedElements, bool AIncludeApplyProperties);

protected:
    // Runs before elements are parsed (nothing here).
    virtual void BeforeLoadElements() {}

private:
    friend class TCVNInterfaces;

    String FName;
    bool FNavigatorExpanded = false;
    String FControlClassName;
    String FFileName;
    bool FModified = false;
    std::unique_ptr<TCVNInterfaceStates> FStates;
    std::unique_ptr<TCVNJSONWriter> FWriter;
    std::unique_ptr<TCVNJSONParser> FParser;
    bool FIncludeDesignProperties = false;
    TCVNInterfaces* FOwner = nullptr; // the list that holds the interface, kept sorted by class name
};

// The interfaces of a design application, in the order added, searchable by control class name.
class TCVNInterfaces : public TCVNObject {
public:
    TCVNInterfaces();
    ~TCVNInterfaces() override;

    int Count() const { return FList.Count(); }
    TCVNInterface* GetInterface(int AIndex) const { return FList[AIndex]; }
    int IndexOfInterface(std::u16string_view AName) const;
    TCVNInterface* FindInterface(std::u16string_view AName) const;
    TCVNInterface* FindInterfaceByClassName(std::u16string_view AClassName) const;
    // The interface of that name when there is one (ASource unread), else a new one read from ASource (dropped
    // again when ASource does not load).
    TCVNInterface* NewInterface(std::u16string_view AName, String ASource);
    // Reloads the interface from ASource.
    void UpdateInterface(TCVNInterface* AInterface, String ASource);
    void RemoveAll();

private:
    friend class TCVNInterface;
    void Sort();

    TCVNObjectList<TCVNInterface> FList;
    TCVNObjectList<TCVNInterface> FSortedList;
};
