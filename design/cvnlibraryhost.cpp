// The designer's interface over a library environment: instance and property adapters, and the environment's
// operations in the designer's terms.
#include "design/cvnlibraryhost.h"

#include <set>

#include "design/cvndesignhost.h"
#include "design/cvndesignlibrary.h"
#include "design/cvninstanceprop.h"
#include "design/cvnlibraryenv.h"
#include "language/syntax/cvnclassdecl.h"
#include "vm/cvninstance.h"

namespace {

// One design property of the library, read and written on the instances the designer hands in.
class TCVNLibraryDesignProperty : public TCVNDesignProperty {
public:
    // The adapter keeps no instance of its own: each call names the instance, so one object serves
    // all instances that share the property. Both pointers are borrowed, and the host and the
    // property must outlive the adapter.
    TCVNLibraryDesignProperty(TCVNLibraryDesignHost* AHost, TCVNInstanceProperty* AProperty)
        : FHost(AHost), FProperty(AProperty)
    {
    }

    String Name() const override { return FProperty->Name(); }
    TCVNDesignDataType DataType() const override { return FProperty->DataType(); }
    bool IsReference() const override { return FProperty->IsReference(); }
    // An instance that is null, or whose adapter has been forgotten, counts as holding the
    // default, so a caller that skips default values has nothing to read from it.
    bool IsDefault(TCVNDesignInstance* AInstance) override
    {
        TCVNInstanceValue* value = TCVNLibraryDesignHost::ValueOf(AInstance);
        return value == nullptr || FProperty->IsDefault(value);
    }
    // The typed getters and setters share one rule for a missing instance: ValueOf yields null,
    // reads give the neutral value (0, an empty string or 0.0) and writes are dropped. A caller
    // therefore can't tell a stored 0 from a missing instance by the result alone.
    int64_t GetIntegerValue(TCVNDesignInstance* AInstance) override
    {
        TCVNInstanceValue* value = TCVNLibraryDesignHost::ValueOf(AInstance);
        return value ? FProperty->GetIntegerValue(value) : 0;
    }
    void SetIntegerValue(TCVNDesignInstance* AInstance, int64_t AValue) override
    {
        if (TCVNInstanceValue* value = TCVNLibraryDesignHost::ValueOf(AInstance))
            FProperty->SetIntegerValue(value, AValue);
    }
    String GetStrValue(TCVNDesignInstance* AInstance) override
    {
        TCVNInstanceValue* value = TCVNLibraryDesignHost::ValueOf(AInstance);
        return value ? FProperty->GetStrValue(value) : String();
    }
    void SetStrValue(TCVNDesignInstance* AInstance, std::u16string_view AValue) override
    {
        if (TCVNInstanceValue* value = TCVNLibraryDesignHost::ValueOf(AInstance))
            FProperty->SetStrValue(value, AValue);
    }
    double GetFloatValue(TCVNDesignInstance* AInstance) override
    {
        TCVNInstanceValue* value = TCVNLibraryDesignHost::ValueOf(AInstance);
        return value ? FProperty->GetFloatValue(value) : 0.0;
    }
    void SetFloatValue(TCVNDesignInstance* AInstance, double AValue) override
    {
        if (TCVNInstanceValue* value = TCVNLibraryDesignHost::ValueOf(AInstance))
            FProperty->SetFloatValue(value, AValue);
    }
    // A property whose type is a native class holds an attribute object of the library's element (or nothing).
    TCVNPersistentInterfaceObject* GetAttributeValue(TCVNDesignInstance* AInstance) override
    {
        // This and GetInstanceValue split the properties between them by IsExternalClassType: an
        // external class is answered here and gives null there, and any other type does the
        // reverse. For a given property at most one of the two returns something.
        TCVNInstanceValue* value = TCVNLibraryDesignHost::ValueOf(AInstance);
        if (value == nullptr || !FProperty->IsExternalClassType())
            return nullptr;
        return DesignAttributeOf(FProperty->GetExternalInstanceValue(value));
    }
    std::shared_ptr<TCVNDesignInstance> GetInstanceValue(TCVNDesignInstance* AInstance) override
    {
        TCVNInstanceValue* value = TCVNLibraryDesignHost::ValueOf(AInstance);
        if (value == nullptr || FProperty->IsExternalClassType())
            return nullptr;
        // Going through the host's Wrap, rather than building an adapter here, makes repeated
        // reads of the same value return the same adapter and gives the value its before-dispose
        // handler.
        return FHost->Wrap(FProperty->GetInstanceValue(value));
    }

private:
    TCVNLibraryDesignHost* FHost;
    TCVNInstanceProperty* FProperty;
};

// An owner or parent as the library's constructor takes it: the instance, or nil (undefined for no parent).
TCVNValue InstanceArgument(const TCVNDesignInstance* AInstance, bool AUndefinedWhenNone)
{
    // Three results are possible. A live instance gives its own instance value; without one, the
    // flag decides between the nil instance {0, 0} and a value left as constructed.
    // CreateComponentInstance with neither owner nor parent thus passes {0, 0} for the owner and
    // an untouched value for the parent. A forgotten adapter is treated just like a null pointer,
    // since ValueOf returns null for both.
    TCVNValue value;
    TCVNInstanceValue* instance = TCVNLibraryDesignHost::ValueOf(AInstance);
    if (instance != nullptr)
        value.SetInstance(instance->GetAsInstance());
    else if (!AUndefinedWhenNone)
        value.SetInstance(TCVNInstance{0, 0});
    return value;
}

} // namespace

// ---- Instances ------------------------------------------------------------------------------------------------------

TCVNLibraryDesignInstance::TCVNLibraryDesignInstance(TCVNLibraryDesignHost* AHost, TCVNInstanceValue* AInstance)
    : FHost(AHost), FInstance(AInstance)
{
}

String TCVNLibraryDesignInstance::ClassIdentifier() const
{
    // The name is empty both when the instance is gone and when it has no class declaration.
    const TCVNClassInfo* classType = FInstance ? FInstance->ClassTypeDeclaration() : nullptr;
    return classType ? classType->GetClassName() : String();
}

// The question is put to the required class, which is asked whether it includes the instance's
// class; names are not compared. A class name the application can't find gives false, as does a
// forgotten instance.
bool TCVNLibraryDesignInstance::OfType(std::u16string_view AClassName) const
{
    if (FInstance == nullptr)
        return false;
    TCVNClassTypeDeclarationNode* required = FHost->Environment().Application()->FindClassType(AClassName);
    return required != nullptr && required->IncludesClass(FInstance->ClassTypeDeclaration());
}

String TCVNLibraryDesignInstance::GetComponentName() { return FHost->Environment().GetComponentName(FInstance); }

void TCVNLibraryDesignInstance::SetComponentName(std::u16string_view AName)
{
    FHost->Environment().SetComponentName(FInstance, AName);
}

String TCVNLibraryDesignInstance::GetInterfaceClassName()
{
    return FHost->Environment().GetControllerInterfaceClassName(FInstance);
}

String TCVNLibraryDesignInstance::GetInterfaceState()
{
    return FHost->Environment().GetControllerInterfaceState(FInstance);
}

void TCVNLibraryDesignInstance::ElementChanged(int32_t AID, TCVNVisualDesignElement* AElement)
{
    // Library code gets the element as the object DesignElementObject makes of it, not as the raw
    // designer pointer; DispatchEvent does the same.
    FHost->Environment().CallControllerElementChanged(FInstance, AID, DesignElementObject(AElement));
}

bool TCVNLibraryDesignInstance::DispatchEvent(int32_t AID, TCVNVisualDesignElement* AElement)
{
    return FHost->Environment().CallControllerDispatchEvent(FInstance, AID, DesignElementObject(AElement));
}

// The instance's data slot holds the bare element pointer without owning it. The before-dispose
// handler set in Wrap casts the slot back to TCVNVisualDesignElement, so nothing of another type
// may be stored there.
void TCVNLibraryDesignInstance::Bind(TCVNVisualDesignElement* AElement)
{
    if (FInstance != nullptr)
        FInstance->SetData(AElement);
}

// Emptying the slot means that a later disposal of the instance no longer reaches the element
// through it.
void TCVNLibraryDesignInstance::Unbind()
{
    if (FInstance != nullptr)
        FInstance->SetData(nullptr);
}

void TCVNLibraryDesignInstance::AddComponentInstance(std::u16string_view AQualifiedName)
{
    if (FInstance != nullptr)
        FHost->Environment().AddComponentInstance(AQualifiedName, FInstance);
}

void TCVNLibraryDesignInstance::RenameComponentInstance(std::u16string_view AOldName, std::u16string_view ANewName)
{
    // Renaming and removing go by qualified name alone, so unlike AddComponentInstance they don't
    // need the adapter to have a live instance.
    FHost->Environment().RenameComponentInstance(AOldName, ANewName);
}

void TCVNLibraryDesignInstance::RemoveComponentInstance(std::u16string_view AQualifiedName)
{
    // The false is the user-deletion flag; the host's own RemoveComponentInstance leaves that
    // choice to its caller.
    FHost->Environment().RemoveComponentInstance(AQualifiedName, false);
}

// ---- Host -----------------------------------------------------------------------------------------------------------

TCVNLibraryDesignHost::TCVNLibraryDesignHost(TCVNLibraryDesignEnvironment& AEnvironment)
    : FEnvironment(AEnvironment), FSelf(std::make_shared<TCVNLibraryDesignHost*>(this))
{
}

// Designer code may hold adapters longer than the host lives. Clearing their instance pointers
// first makes the methods that test FInstance return early instead of going through FHost, which
// is about to dangle.
TCVNLibraryDesignHost::~TCVNLibraryDesignHost() { ForgetInstances(); }

// The static cast is unchecked, so passing any other implementation of TCVNDesignInstance is
// undefined behaviour. The result is null for a null argument and also for an adapter whose
// instance has been forgotten, so callers handle both with one test.
TCVNInstanceValue* TCVNLibraryDesignHost::ValueOf(const TCVNDesignInstance* AInstance)
{
    // Every instance handed to this host was made by it (the designer gets no other).
    return AInstance ? static_cast<const TCVNLibraryDesignInstance*>(AInstance)->FInstance : nullptr;
}

std::shared_ptr<TCVNDesignInstance> TCVNLibraryDesignHost::Wrap(TCVNInstanceValue* AInstance)
{
    if (AInstance == nullptr)
        return nullptr;
    // There is one adapter per live instance, so adapters can be compared by pointer, and the
    // dispose handler is set only when the adapter is first made.
    auto found = FInstances.find(AInstance);
    if (found != FInstances.end())
        return found->second;
    auto adapter = std::make_shared<TCVNLibraryDesignInstance>(this, AInstance);
    FInstances.emplace(AInstance, adapter);
    // Disposing of the instance unbinds the element it controls and ends the adapter's hold on it.
    std::weak_ptr<TCVNLibraryDesignHost*> host = FSelf;
    // The handler belongs to the instance and may run after the host is destroyed. It therefore
    // captures a weak reference to FSelf, the shared cell holding the host's address: once the
    // host and its FSelf are gone, lock fails and Forget is skipped, while the element is still
    // unbound.
    AInstance->SetBeforeDispose([host](TCVNInstanceValue* AValue) {
        // The element has to be read before the slot is cleared, because the slot is the only
        // place the handler can get it from.
        auto* element = static_cast<TCVNVisualDesignElement*>(AValue->Data());
        AValue->SetData(nullptr);
        UnbindElementController(element);
        if (auto self = host.lock())
            (*self)->Forget(AValue);
    });
    return adapter;
}

void TCVNLibraryDesignHost::Forget(TCVNInstanceValue* AInstance)
{
    // Finding no entry is normal: ForgetInstances empties the table but leaves the handlers on the
    // instances, so a later disposal still arrives here.
    auto found = FInstances.find(AInstance);
    if (found == FInstances.end())
        return;
    // The pointer is cleared before the entry is erased because the designer may share the
    // adapter. It then lives on as an empty one, for which ValueOf returns null.
    found->second->FInstance = nullptr;
    FInstances.erase(found);
}

void TCVNLibraryDesignHost::InitializeExecution() { FEnvironment.InitializeExecution(); }

void TCVNLibraryDesignHost::FinalizeExecution() { FEnvironment.FinalizeExecution(); }

void TCVNLibraryDesignHost::ForgetInstances()
{
    // Adapters are emptied before the table lets go of them, for the same reason as in Forget. The
    // library instances themselves are not freed here.
    for (auto& entry : FInstances)
        entry.second->FInstance = nullptr;
    FInstances.clear();
}

std::shared_ptr<TCVNDesignInstance> TCVNLibraryDesignHost::CreateComponentInstance(std::u16string_view AClassName,
                                                                                   std::u16string_view AName,
                                                                                   TCVNDesignInstance* AOwner,
                                                                                   TCVNDesignInstance* AParent)
{
    return Wrap(FEnvironment.CreateComponentInstance(InstanceArgument(AOwner, false), InstanceArgument(AParent, true),
                                                     AClassName, AName));
}

void TCVNLibraryDesignHost::DestroyComponentInstance(const std::shared_ptr<TCVNDesignInstance>& AInstance)
{
    FEnvironment.DestroyComponentInstance(ValueOf(AInstance.get()));
}

// The result is borrowed, and null when there is no owner. It must not be kept past the owner's
// disposal, when Forget drops the table's reference to the adapter.
TCVNDesignInstance* TCVNLibraryDesignHost::GetComponentOwner(TCVNDesignInstance* AInstance)
{
    // The adapter stays in the table while its instance lives, so the pointer outlives this call.
    return Wrap(FEnvironment.GetComponentOwner(ValueOf(AInstance))).get();
}

void TCVNLibraryDesignHost::SetComponentInitializing(TCVNDesignInstance* AInstance, bool AValue)
{
    FEnvironment.SetComponentInitializing(ValueOf(AInstance), AValue);
}

bool TCVNLibraryDesignHost::IsDesignComponent(std::u16string_view AClassName)
{
    // This asks the design library for a component, not the application for a class as OfType
    // does, so finding a class by name there doesn't imply true here.
    return FEnvironment.DesignLibrary()->FindComponent(AClassName) != nullptr;
}

void TCVNLibraryDesignHost::SetIconName(TCVNDesignInstance* AInstance, std::u16string_view AName)
{
    FEnvironment.SetIconName(ValueOf(AInstance), AName);
}

void TCVNLibraryDesignHost::RemoveComponentInstance(std::u16string_view AQualifiedName, bool AUserDeletion)
{
    FEnvironment.RemoveComponentInstance(AQualifiedName, AUserDeletion);
}

void TCVNLibraryDesignHost::AddPropertyFixup(TCVNDesignInstance* AInstance, std::u16string_view APropertyName,
                                             std::u16string_view AValue)
{
    TCVNInstanceValue* instance = ValueOf(AInstance);
    TCVNInstanceProperties* properties = FEnvironment.GetProperties(instance, false);
    // The fixup is recorded against the property's declaration, not its name. If the instance has
    // no property list or the name isn't found, the value is dropped without an error.
    if (TCVNInstanceProperty* property = properties ? properties->Find(APropertyName) : nullptr)
        FEnvironment.SetPropertyFixup(instance, property->PropertyDeclaration(), AValue);
}

void TCVNLibraryDesignHost::ApplyPropertyFixups() { FEnvironment.ApplyPropertyFixups(); }

std::vector<TCVNDesignProperty*> TCVNLibraryDesignHost::GetProperties(TCVNDesignInstance* AInstance)
{
    std::vector<TCVNDesignProperty*> list;
    TCVNInstanceProperties* properties = FEnvironment.GetProperties(ValueOf(AInstance), false);
    if (properties == nullptr)
        return list;
    // The unsorted list holds a republished property once per publishing class, the descendant's first: the
    // designer reads and writes each name once.
    std::set<String> seen;
    for (int32_t i = 0; i < properties->Count(); ++i) {
        TCVNInstanceProperty* property = properties->GetProperty(i);
        // Names are compared in upper case: if the list holds "Caption" and then "CAPTION", both
        // become "CAPTION", the second insert fails and only the first property is returned.
        if (!seen.insert(UpperCase(property->Name())).second)
            continue;
        // Adapters are cached by property and made on first use; the lookup adds an empty slot
        // that the next lines fill. FProperties keeps ownership, so callers must not delete the
        // returned pointers.
        std::unique_ptr<TCVNDesignProperty>& adapter = FProperties[property];
        if (!adapter)
            adapter = std::make_unique<TCVNLibraryDesignProperty>(this, property);
        list.push_back(adapter.get());
    }
    return list;
}

std::vector<String> TCVNLibraryDesignHost::GetStrings(TCVNDesignInstance* AInstance)
{
    TCVNInstanceValue* instance = ValueOf(AInstance);
    std::vector<String> lines;
    const int32_t count = FEnvironment.GetStringsCount(instance);
    for (int32_t i = 0; i < count; ++i)
        lines.push_back(FEnvironment.GetStringsString(instance, i));
    return lines;
}

void TCVNLibraryDesignHost::AddString(TCVNDesignInstance* AInstance, std::u16string_view AValue)
{
    FEnvironment.CallStringsAdd(ValueOf(AInstance), AValue);
}

std::vector<std::shared_ptr<TCVNDesignInstance>> TCVNLibraryDesignHost::GetCollectionItems(
    TCVNDesignInstance* AInstance)
{
    TCVNInstanceValue* instance = ValueOf(AInstance);
    std::vector<std::shared_ptr<TCVNDesignInstance>> items;
    const int32_t count = FEnvironment.GetCollectionCount(instance);
    for (int32_t i = 0; i < count; ++i) {
        // Null items are left out, so positions in the result can differ from those in the
        // collection: with three items of which the second is null, the third ends up at index 1.
        if (auto item = Wrap(FEnvironment.GetCollectionItem(instance, i)))
            items.push_back(std::move(item));
    }
    return items;
}

std::shared_ptr<TCVNDesignInstance> TCVNLibraryDesignHost::AddCollectionItem(TCVNDesignInstance* AInstance)
{
    return Wrap(FEnvironment.CallCollectionAdd(ValueOf(AInstance)));
}

std::shared_ptr<TCVNDesignInstance> TCVNLibraryDesignHost::CreateClassInstance(std::u16string_view AClassName)
{
    // A library without the class (or not compiled) has nothing to give; the environment reports a failure.
    TCVNClassTypeDeclarationNode* classType = FEnvironment.Application()->FindClassType(AClassName);
    // The name is resolved before anything is created, so an unknown class returns null without
    // calling the environment's CreateClassInstance.
    if (classType == nullptr)
        return nullptr;
    TCVNValue value;
    return Wrap(FEnvironment.CreateClassInstance(classType, &value));
}

void TCVNLibraryDesignHost::FreeClassInstance(const std::shared_ptr<TCVNDesignInstance>& AInstance)
{
    // Nil (an adapter whose instance is gone) frees nothing; disposing of the instance makes the adapter forget it
    // (the before-dispose event of Wrap).
    TCVNValue value = InstanceArgument(AInstance.get(), false);
    FEnvironment.FreeClassInstance(value);
}

TNativeValue TCVNLibraryDesignHost::InstanceToNative(const TCVNDesignInstance* AInstance)
{
    return TCVNLibraryDesignEnvironment::NativeOfInstance(ValueOf(AInstance));
}

std::shared_ptr<TCVNDesignInstance> TCVNLibraryDesignHost::NativeToInstance(const TNativeValue& AValue)
{
    // Wrap makes a native value that refers to an already known instance come back as the adapter
    // the designer has, not as a second one.
    return Wrap(FEnvironment.InstanceOfNative(AValue));
}

TCVNInterfaces* TCVNLibraryDesignHost::DesignInterfaces() { return FEnvironment.Application()->DesignInterfaces(); }

void TCVNLibraryDesignHost::GetInstanceEvents(TCVNDesignInstance* AInstance, std::vector<String>& ANames)
{
    FEnvironment.GetInstanceEvents(ValueOf(AInstance), ANames);
}

void TCVNLibraryDesignHost::RenameInstanceEvents(TCVNDesignInstance* AInstance, std::u16string_view AOldEventName,
                                                 std::u16string_view ANewEventName)
{
    FEnvironment.RenameInstanceEvents(ValueOf(AInstance), AOldEventName, ANewEventName);
}

void TCVNLibraryDesignHost::ClearInstanceEvents(TCVNDesignInstance* AInstance, std::u16string_view AEventName)
{
    FEnvironment.ClearInstanceEvents(ValueOf(AInstance), AEventName);
}

String TCVNLibraryDesignHost::GetExceptionMessage() { return FEnvironment.GetExceptionMessage(); }

String TCVNLibraryDesignHost::GetStackTrace() { return FEnvironment.GetExceptionStackTrace(); }
