// The designer's interface over a library environment: the designer, its design file and its property lists reach
// the component library of a TCVNLibraryDesignEnvironment through these adapters. Each instance of the virtual
// machine that the designer sees is wrapped once (the same adapter for as long as the instance lives, so that the
// designer can compare owners and controllers), and each design property of the library once.
#pragma once

#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "design/cvndesignenvironment.h"

class TCVNLibraryDesignEnvironment;
class TCVNInstanceValue;
class TCVNInstanceProperty;
class TCVNLibraryDesignHost;

// One instance of the virtual machine. The instance value is not owned: it belongs to the execution context, and the
// adapter forgets it when the instance is disposed (then every call answers its neutral result).
class TCVNLibraryDesignInstance : public TCVNDesignInstance {
public:
    TCVNLibraryDesignInstance(TCVNLibraryDesignHost* AHost, TCVNInstanceValue* AInstance);

    TCVNInstanceValue* InstanceValue() const { return FInstance; }

    String ClassIdentifier() const override;
    bool OfType(std::u16string_view AClassName) const override;
    String GetComponentName() override;
    void SetComponentName(std::u16string_view AName) override;
    String GetInterfaceClassName() override;
    String GetInterfaceState() override;
    void ElementChanged(int32_t AID, TCVNVisualDesignElement* AElement) override;
    bool DispatchEvent(int32_t AID, TCVNVisualDesignElement* AElement) override;
    void Bind(TCVNVisualDesignElement* AElement) override;
    void Unbind() override;
    void AddComponentInstance(std::u16string_view AQualifiedName) override;
    void RenameComponentInstance(std::u16string_view AOldName, std::u16string_view ANewName) override;
    void RemoveComponentInstance(std::u16string_view AQualifiedName) override;

private:
    friend class TCVNLibraryDesignHost;
    TCVNLibraryDesignHost* FHost;
    TCVNInstanceValue* FInstance;
};

class TCVNLibraryDesignHost : public TCVNDesignEnvironment {
public:
    explicit TCVNLibraryDesignHost(TCVNLibraryDesignEnvironment& AEnvironment);
    ~TCVNLibraryDesignHost() override;

    TCVNLibraryDesignEnvironment& Environment() const { return FEnvironment; }
    // The adapter of an instance (nullptr for nil): the one made before while it lives, else a new one.
    std::shared_ptr<TCVNDesignInstance> Wrap(TCVNInstanceValue* AInstance);
    // The instance value behind an adapter of this host (nullptr for nil or a disposed instance).
    static TCVNInstanceValue* ValueOf(const TCVNDesignInstance* AInstance);
    // The execution's instances are gone (it ended, or the application is rebuilt): the adapters still held answer
    // their neutral results.
    void ForgetInstances();

    void InitializeExecution() override;
    void FinalizeExecution() override;
    std::shared_ptr<TCVNDesignInstance> CreateComponentInstance(std::u16string_view AClassName,
                                                                std::u16string_view AName, TCVNDesignInstance* AOwner,
                                                                TCVNDesignInstance* AParent) override;
    void DestroyComponentInstance(const std::shared_ptr<TCVNDesignInstance>& AInstance) override;
    TCVNDesignInstance* GetComponentOwner(TCVNDesignInstance* AInstance) override;
    void SetComponentInitializing(TCVNDesignInstance* AInstance, bool AValue) override;
    bool IsDesignComponent(std::u16string_view AClassName) override;
    void SetIconName(TCVNDesignInstance* AInstance, std::u16string_view AName) override;
    void RemoveComponentInstance(std::u16string_view AQualifiedName, bool AUserDeletion) override;
    void AddPropertyFixup(TCVNDesignInstance* AInstance, std::u16string_view APropertyName,
                          std::u16string_view AValue) override;
    void ApplyPropertyFixups() override;
    std::vector<TCVNDesignProperty*> GetProperties(TCVNDesignInstance* AInstance) override;
    std::vector<String> GetStrings(TCVNDesignInstance* AInstance) override;
    void AddString(TCVNDesignInstance* AInstance, std::u16string_view AValue) override;
    std::vector<std::shared_ptr<TCVNDesignInstance>> GetCollectionItems(TCVNDesignInstance* AInstance) override;
    std::shared_ptr<TCVNDesignInstance> AddCollectionItem(TCVNDesignInstance* AInstance) override;
    std::shared_ptr<TCVNDesignInstance> CreateClassInstance(std::u16string_view AClassName) override;
    void FreeClassInstance(const std::shared_ptr<TCVNDesignInstance>& AInstance) override;
    TNativeValue InstanceToNative(const TCVNDesignInstance* AInstance) override;
    std::shared_ptr<TCVNDesignInstance> NativeToInstance(const TNativeValue& AValue) override;
    TCVNInterfaces* DesignInterfaces() override;
    void GetInstanceEvents(TCVNDesignInstance* AInstance, std::vector<String>& ANames) override;
    void RenameInstanceEvents(TCVNDesignInstance* AInstance, std::u16string_view AOldEventName,
                              std::u16string_view ANewEventName) override;
    void ClearInstanceEvents(TCVNDesignInstance* AInstance, std::u16string_view AEventName) override;
    String GetExceptionMessage() override;
    String GetStackTrace() override;

private:
    friend class TCVNLibraryDesignInstance;
    void Forget(TCVNInstanceValue* AInstance);

    TCVNLibraryDesignEnvironment& FEnvironment;
    // Adapters by instance, held while the instance lives (the designer compares the raw pointers it is given); an
    // entry goes when its instance is disposed or the execution ends.
    std::map<TCVNInstanceValue*, std::shared_ptr<TCVNLibraryDesignInstance>> FInstances;
    // Seen by the instances' before-dispose events: they tell this host only while it exists.
    std::shared_ptr<TCVNLibraryDesignHost*> FSelf;
    // Adapters of the library's design properties, made on first use.
    std::map<TCVNInstanceProperty*, std::unique_ptr<TCVNDesignProperty>> FProperties;
};
