// The application's side of native code: registrations forwarded to the native class binding, the interface units,
// and the binding of external declarations to a module or to the binding.
#include "language/app/cvnapplication.h"

namespace {

// Connects external declarations to native code, either in a module or in the classes registered
// with FExternalManager. The Bind methods share one path: browser applications succeed at once, a
// module name leads through BindingModule to that module, and an empty name leads to the manager.
// What was found goes into the caller's TCVNExternalBinding, where Module tells the two sources
// apart. The registration methods pass straight through to the manager, which holds what the
// bindings without a module name are searched in.
bool BindsNothing(TCVNApplicationType AType)
{
    // These types are emitted as JavaScript, so there is no native code to bind. The Bind methods
    // then return true and leave ABinding untouched, so a true result alone does not mean that the
    // binding was filled.
    return AType == atBrowserApplication || AType == atBrowserFormsApplication;
}

// The module of a declaration, loaded: a module object that was closed since (after GenerateModuleSource) is opened
// again.
TCVNApplicationModule* BindingModule(TCVNApplication& AApplication, std::u16string_view AName,
                                     TCVNApplicationUnit* AUnit, int32_t ALine, int32_t AColumn)
{
    // AUnit, ALine and AColumn are the position of the declaration and are handed on with each
    // request for the module.
    TCVNApplicationModule* module = AApplication.IncludeModule(AName, AUnit, ALine, AColumn);
    if (!module->Opened())
        module->Open(module->Path(), true, AUnit, ALine, AColumn);
    return module;
}

} // namespace

// Leaves the module's users as they were. A module not known before is opened by OpenModule and
// closed again here; a known one gets an extra Open, which the Close below balances.
String TCVNApplication::GenerateModuleSource(std::u16string_view AUnitName, std::u16string_view AModuleName,
                                             std::u16string_view AModulePath)
{
    // OpenModule opens a new module object but hands back a known one as it is: this call holds a user of its own.
    const bool known = FindModule(AModuleName, AModulePath) != nullptr;
    TCVNApplicationModule* module = OpenModule(AModuleName, AModulePath, true, false);
    if (known)
        module->Open(AModulePath, true, nullptr, 0, 0);
    String source;
    try {
        module->GenerateSource(AUnitName, source, FTabSize);
    } catch (...) {
        // Without this Close, a failed generation would leave the module with a user that nobody
        // releases.
        module->Close();
        throw;
    }
    module->Close();
    return source;
}

// Works in two steps: the manager builds the text within itself, and Source then hands it over.
String TCVNApplication::GenerateSource(std::u16string_view AUnitName)
{
    FExternalManager->GenerateSource(AUnitName, {}, FTabSize);
    return FExternalManager->Source();
}

// From here to the alias lookups the application keeps no state of its own. Classes are identified
// by their std::type_info, while aliases go by name.
void TCVNApplication::RegisterExternalGlobal(const std::type_info& AGlobalClass, std::u16string_view AGlobalAlias)
{
    FExternalManager->RegisterGlobal(AGlobalClass, AGlobalAlias);
}

void TCVNApplication::UnregisterExternalGlobal()
{
    FExternalManager->UnregisterGlobal();
}

// The result comes directly from the manager and is not recorded here; UnregisterExternalClass
// finds the class again by the same std::type_info.
TCVNExternalClass* TCVNApplication::RegisterExternalClass(const std::type_info& AClass, bool ADeclaredMembersOnly)
{
    return FExternalManager->RegisterClass(AClass, ADeclaredMembersOnly);
}

void TCVNApplication::UnregisterExternalClass(const std::type_info& AClass)
{
    FExternalManager->UnregisterClass(AClass);
}

void TCVNApplication::UnregisterExternalClasses()
{
    FExternalManager->UnregisterClasses();
}

void TCVNApplication::RegisterExternalTypeAlias(std::u16string_view ATypeName, std::u16string_view ATypeAlias)
{
    FExternalManager->RegisterTypeAlias(ATypeName, ATypeAlias);
}

void TCVNApplication::UnregisterExternalTypeAlias(std::u16string_view ATypeName)
{
    FExternalManager->UnregisterTypeAlias(ATypeName);
}

void TCVNApplication::UnregisterExternalTypeAliases()
{
    FExternalManager->UnregisterTypeAliases();
}

// Looks up the alias for a type name; GetExternalTypeNameForAlias is the opposite direction over
// the same registrations.
String TCVNApplication::GetExternalTypeAlias(std::u16string_view ATypeName) const
{
    return FExternalManager->GetTypeAlias(ATypeName);
}

String TCVNApplication::GetExternalTypeNameForAlias(std::u16string_view ATypeAlias) const
{
    return FExternalManager->GetTypeNameForAlias(ATypeAlias);
}

String TCVNApplication::GetLiveObjectClassName(intptr_t AObject) const
{
    // A stale handle names no object, and so no class.
    return GetExternalClassName(NativeObjectOf(static_cast<TNativeHandle>(AObject)));
}

// AInstance is passed on unchecked, and GetLiveObjectClassName hands over whatever its handle
// resolves to, so the manager has to cope with a null object.
String TCVNApplication::GetExternalClassName(const TNativeObject* AInstance) const
{
    return FExternalManager->GetClassName(AInstance);
}

// For objects that belong to a module, which alone can interpret AInstanceData. Without a module
// the name is empty.
String TCVNApplication::GetExternalClassName(TCVNApplicationModule* AModule, intptr_t AInstanceData) const
{
    return AModule != nullptr ? AModule->GetClassName(AInstanceData) : String();
}

// Which fields of ABinding are filled depends on the source: Data and TypeData for a module, Class
// and ClassType for the manager.
bool TCVNApplication::BindExternalClass(std::u16string_view AModuleName, std::u16string_view AClassName,
                                        TCVNApplicationUnit* AUnit, int32_t ALine, int32_t AColumn,
                                        TCVNExternalBinding& ABinding)
{
    if (BindsNothing(FApplicationType))
        return true;
    if (!AModuleName.empty()) {
        // Module is set before the lookup, so it names the module even when the method returns
        // false.
        ABinding.Module = BindingModule(*this, AModuleName, AUnit, ALine, AColumn);
        return ABinding.Module->BindClass(AClassName, ABinding.Data, ABinding.TypeData);
    }
    // A null Module marks a binding of the manager. It is set explicitly because ABinding comes
    // from the caller and may still hold an earlier module.
    ABinding.Module = nullptr;
    return FExternalManager->BindClass(AClassName, ABinding.Class, ABinding.ClassType);
}

bool TCVNApplication::BindExternalClassProperty(std::u16string_view AModuleName, std::u16string_view AClassName,
                                                std::u16string_view APropertyName, TCVNApplicationUnit* AUnit,
                                                int32_t ALine, int32_t AColumn, TCVNExternalBinding& ABinding)
{
    if (BindsNothing(FApplicationType))
        return true;
    if (!AModuleName.empty()) {
        ABinding.Module = BindingModule(*this, AModuleName, AUnit, ALine, AColumn);
        return ABinding.Module->BindClassProperty(AClassName, APropertyName, ABinding.Data);
    }
    ABinding.Module = nullptr;
    // The manager fills a pointer of the exact member type, while ABinding.Member also takes array
    // properties and routines. Going through a local also leaves Member unchanged when the lookup
    // fails.
    std::shared_ptr<TCVNExternalProperty> member;
    if (!FExternalManager->BindClassProperty(AClassName, APropertyName, member))
        return false;
    ABinding.Member = std::move(member);
    return true;
}

// Works like BindExternalClassProperty, but AParameters takes part in the lookup as well, both in
// the module and in the manager.
bool TCVNApplication::BindExternalClassArrayProperty(std::u16string_view AModuleName, std::u16string_view AClassName,
                                                     std::u16string_view APropertyName,
                                                     std::u16string_view AParameters, TCVNApplicationUnit* AUnit,
                                                     int32_t ALine, int32_t AColumn, TCVNExternalBinding& ABinding)
{
    if (BindsNothing(FApplicationType))
        return true;
    if (!AModuleName.empty()) {
        ABinding.Module = BindingModule(*this, AModuleName, AUnit, ALine, AColumn);
        return ABinding.Module->BindClassArrayProperty(AClassName, APropertyName, AParameters, ABinding.Data);
    }
    ABinding.Module = nullptr;
    std::shared_ptr<TCVNExternalArrayProperty> member;
    if (!FExternalManager->BindClassArrayProperty(AClassName, APropertyName, member, AParameters))
        return false;
    ABinding.Member = std::move(member);
    return true;
}

// The parameters go along with the routine's name to either source, so a declaration is matched by
// both and not by name alone.
bool TCVNApplication::BindExternalClassRoutine(std::u16string_view AModuleName, std::u16string_view AClassName,
                                               std::u16string_view ARoutineName, std::u16string_view AParameters,
                                               TCVNApplicationUnit* AUnit, int32_t ALine, int32_t AColumn,
                                               TCVNExternalBinding& ABinding)
{
    if (BindsNothing(FApplicationType))
        return true;
    if (!AModuleName.empty()) {
        ABinding.Module = BindingModule(*this, AModuleName, AUnit, ALine, AColumn);
        return ABinding.Module->BindClassRoutine(AClassName, ARoutineName, AParameters, ABinding.Data);
    }
    ABinding.Module = nullptr;
    std::shared_ptr<TCVNExternalRoutine> member;
    if (!FExternalManager->BindClassRoutine(AClassName, ARoutineName, member, AParameters))
        return false;
    ABinding.Member = std::move(member);
    return true;
}

// A variable uses the same member type as a class property, TCVNExternalProperty, so the type of
// Member does not tell whether a class was involved.
bool TCVNApplication::BindExternalVariable(std::u16string_view AModuleName, std::u16string_view AVariableName,
                                           TCVNApplicationUnit* AUnit, int32_t ALine, int32_t AColumn,
                                           TCVNExternalBinding& ABinding)
{
    if (BindsNothing(FApplicationType))
        return true;
    if (!AModuleName.empty()) {
        ABinding.Module = BindingModule(*this, AModuleName, AUnit, ALine, AColumn);
        return ABinding.Module->BindVariable(AVariableName, ABinding.Data);
    }
    ABinding.Module = nullptr;
    std::shared_ptr<TCVNExternalProperty> member;
    if (!FExternalManager->BindVariable(AVariableName, member))
        return false;
    ABinding.Member = std::move(member);
    return true;
}

// The counterpart of BindExternalClassRoutine for routines outside a class. The manager takes the
// parameters before the member here, but after it in BindClassRoutine.
bool TCVNApplication::BindExternalRoutine(std::u16string_view AModuleName, std::u16string_view ARoutineName,
                                          std::u16string_view AParameters, TCVNApplicationUnit* AUnit, int32_t ALine,
                                          int32_t AColumn, TCVNExternalBinding& ABinding)
{
    if (BindsNothing(FApplicationType))
        return true;
    if (!AModuleName.empty()) {
        ABinding.Module = BindingModule(*this, AModuleName, AUnit, ALine, AColumn);
        return ABinding.Module->BindRoutine(ARoutineName, AParameters, ABinding.Data);
    }
    ABinding.Module = nullptr;
    std::shared_ptr<TCVNExternalRoutine> member;
    if (!FExternalManager->BindRoutine(ARoutineName, AParameters, member))
        return false;
    ABinding.Member = std::move(member);
    return true;
}
