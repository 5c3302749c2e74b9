// What the designer needs of the design environment that runs the component library: its execution, the creation,
// naming and destruction of component instances, their design properties, property fixups and the error state of
// the virtual machine. The environment of the virtual machine implements it; tests use a stand-in.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "design/cvndesigndatatype.h"
#include "design/cvndesigninstance.h"
#include "foundation/cvnstring.h"

// Declared only, so that the virtual machine's side of the host (whose language headers clash with the element
// model's) can implement this interface.
class TCVNPersistentInterfaceObject;
class TCVNInterfaces;
class TNativeValue;

// One design property of a class, read and written for a given instance.
class TCVNDesignProperty {
public:
    TCVNDesignProperty() = default;
    TCVNDesignProperty(const TCVNDesignProperty&) = delete;
    TCVNDesignProperty& operator=(const TCVNDesignProperty&) = delete;
    virtual ~TCVNDesignProperty() = default;

    virtual String Name() const = 0;
    virtual TCVNDesignDataType DataType() const = 0;
    // An instance property that refers to another component (written as its name).
    virtual bool IsReference() const { return false; }
    virtual bool IsDefault(TCVNDesignInstance* AInstance) = 0;
    virtual int64_t GetIntegerValue(TCVNDesignInstance*) { return 0; }
    virtual void SetIntegerValue(TCVNDesignInstance*, int64_t) {}
    virtual String GetStrValue(TCVNDesignInstance*) { return String(); }
    virtual void SetStrValue(TCVNDesignInstance*, std::u16string_view) {}
    virtual double GetFloatValue(TCVNDesignInstance*) { return 0; }
    virtual void SetFloatValue(TCVNDesignInstance*, double) {}
    // For ddtInstance: a native attribute object (a font, a border), else nullptr.
    virtual TCVNPersistentInterfaceObject* GetAttributeValue(TCVNDesignInstance*) { return nullptr; }
    // For ddtInstance: the library object held (a string list, a collection, another object), else nullptr.
    virtual std::shared_ptr<TCVNDesignInstance> GetInstanceValue(TCVNDesignInstance*) { return nullptr; }
};

class TCVNDesignEnvironment {
public:
    TCVNDesignEnvironment() = default;
    TCVNDesignEnvironment(const TCVNDesignEnvironment&) = delete;
    TCVNDesignEnvironment& operator=(const TCVNDesignEnvironment&) = delete;
    virtual ~TCVNDesignEnvironment() = default;

    virtual void InitializeExecution() = 0;
    virtual void FinalizeExecution() = 0;
    // A component of the class named AName with an owner and a parent (either may be nullptr); raises when the
    // library cannot create it. The library's constructor may bind the instance to a new element.
    virtual std::shared_ptr<TCVNDesignInstance> CreateComponentInstance(std::u16string_view AClassName,
                                                                        std::u16string_view AName,
                                                                        TCVNDesignInstance* AOwner,
                                                                        TCVNDesignInstance* AParent) = 0;
    // Disposes of the component (the library frees the elements it made for it).
    virtual void DestroyComponentInstance(const std::shared_ptr<TCVNDesignInstance>& AInstance) = 0;
    virtual TCVNDesignInstance* GetComponentOwner(TCVNDesignInstance* AInstance) = 0;
    virtual void SetComponentInitializing(TCVNDesignInstance* AInstance, bool AValue) = 0;
    // The design library knows a component class (palette entry) whose instances show as a non-visual box.
    virtual bool IsDesignComponent(std::u16string_view AClassName) = 0;
    virtual void SetIconName(TCVNDesignInstance* AInstance, std::u16string_view AName) = 0;
    // Drops a qualified name from the registry (AUserDeletion: fixups that name it go too).
    virtual void RemoveComponentInstance(std::u16string_view AQualifiedName, bool AUserDeletion) = 0;
    // A method property or reference that is bound when the fixups are applied.
    virtual void AddPropertyFixup(TCVNDesignInstance* AInstance, std::u16string_view APropertyName,
                                  std::u16string_view AValue) = 0;
    virtual void ApplyPropertyFixups() = 0;
    // The design properties of the instance's class, in declaration order (owned by the environment).
    virtual std::vector<TCVNDesignProperty*> GetProperties(TCVNDesignInstance* AInstance) = 0;
    // String lists and collections of the library.
    virtual std::vector<String> GetStrings(TCVNDesignInstance* AInstance) = 0;
    virtual void AddString(TCVNDesignInstance* AInstance, std::u16string_view AValue) = 0;
    virtual std::vector<std::shared_ptr<TCVNDesignInstance>> GetCollectionItems(TCVNDesignInstance* AInstance) = 0;
    // A new item of the collection; nullptr when it cannot add one.
    virtual std::shared_ptr<TCVNDesignInstance> AddCollectionItem(TCVNDesignInstance* AInstance) = 0;
    // A new instance of a library class that an element keeps (a string list): the instance is allocated and its
    // member initialisers run, no constructor. nullptr for a class the library does not declare, or when creating
    // fails (reported).
    virtual std::shared_ptr<TCVNDesignInstance> CreateClassInstance(std::u16string_view AClassName) = 0;
    // Disposes of an instance made by CreateClassInstance (nothing for nullptr or an instance already gone).
    virtual void FreeClassInstance(const std::shared_ptr<TCVNDesignInstance>& AInstance) = 0;
    // An instance as library code holds it (a handle and a version; the empty value for nullptr), and the instance
    // that such a value names (nullptr for nil, a stale value or a value of another kind).
    virtual TNativeValue InstanceToNative(const TCVNDesignInstance* AInstance) = 0;
    virtual std::shared_ptr<TCVNDesignInstance> NativeToInstance(const TNativeValue& AValue) = 0;
    // The control interfaces that the library's compiled units reference (nullptr when there is no list).
    virtual TCVNInterfaces* DesignInterfaces() = 0;
    // The event handlers of an instance: their names added to ANames; renamed; cleared where they name AEventName.
    virtual void GetInstanceEvents(TCVNDesignInstance*, std::vector<String>&) {}
    virtual void RenameInstanceEvents(TCVNDesignInstance*, std::u16string_view, std::u16string_view) {}
    virtual void ClearInstanceEvents(TCVNDesignInstance*, std::u16string_view) {}
    // The machine's pending exception message and stack trace ("" when none).
    virtual String GetExceptionMessage() { return String(); }
    virtual String GetStackTrace() { return String(); }
};
