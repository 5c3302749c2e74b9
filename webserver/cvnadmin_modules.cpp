// The administration operations on server modules and server applications: install, rename, uninstall, their guarding
// privilege and the list, one row each, calling the module or the application registry.
#include "foundation/cvnjson.h"
#include "webserver/cvnadmin.h"
#include "webserver/cvnwebregistries.h"
#include "webserver/cvnwebserver.h"

namespace {

// The six operations of one registry of installed files. The operation names are "install" + the noun and so on; the
// privileges "Install" + the type name; the event IDs equal the privileges except where the registry logs another.
template <class TManager>
struct TGuardedFileOperations {
    const char16_t* Noun;                // "module": "installmodule", "getmodules"
    const char16_t* TypeName;            // "Module": "InstallModule", "GetModules"
    const char16_t* SetPrivilegesEvent;  // the event ID of the "set...privileges" operation
    TManager& (*Registry)(TCVNAdministrationCall& ACall);
    void (TManager::*Install)(std::u16string_view, std::u16string_view);
    void (TManager::*Rename)(std::u16string_view, std::u16string_view);
    void (TManager::*Uninstall)(std::u16string_view);
    void (TManager::*GetPrivileges)(std::u16string_view, TCVNJSONWriter&);
    void (TManager::*SetPrivileges)(std::u16string_view, std::u16string_view);
    void (TManager::*List)(TCVNJSONWriter&);
};

template <class TManager>
void RegisterGuardedFileOperations(TCVNAdministrationTable& ATable, const TGuardedFileOperations<TManager>& AOps)
{
    const TCVNAdministrationArgument name{u"Name"};
    const String noun = AOps.Noun;
    const String type = AOps.TypeName;
    const auto registry = AOps.Registry;

    // Installing reads the body only up to "FileName": whatever follows it is not examined.
    AddAdministrationOperation(ATable, u"install" + noun, hmPost, u"Install" + type, u"Install" + type,
                               {name, {u"FileName"}},
                               [registry, op = AOps.Install](TCVNAdministrationCall& ACall) {
                                   (registry(ACall).*op)(ACall.GetString(u"Name"), ACall.GetString(u"FileName"));
                               })
        .Body = abOpenObject;
    AddAdministrationOperation(ATable, u"rename" + noun, hmPost, u"Rename" + type, u"Rename" + type,
                               {name, {u"NewName"}}, [registry, op = AOps.Rename](TCVNAdministrationCall& ACall) {
                                   (registry(ACall).*op)(ACall.GetString(u"Name"), ACall.GetString(u"NewName"));
                               });
    AddAdministrationOperation(ATable, u"uninstall" + noun, hmPost, u"Uninstall" + type, u"Uninstall" + type, {name},
                               [registry, op = AOps.Uninstall](TCVNAdministrationCall& ACall) {
                                   (registry(ACall).*op)(ACall.GetString(u"Name"));
                               });
    AddAdministrationOperation(ATable, u"get" + noun + u"privileges", hmGet, u"Get" + type + u"Privileges",
                               u"Get" + type + u"Privileges", {name},
                               [registry, op = AOps.GetPrivileges](TCVNAdministrationCall& ACall) {
                                   (registry(ACall).*op)(ACall.GetString(u"Name"), ACall.Answer());
                               });
    AddAdministrationOperation(ATable, u"set" + noun + u"privileges", hmPost, u"Set" + type + u"Privileges",
                               AOps.SetPrivilegesEvent, {name, {u"Privilege"}},
                               [registry, op = AOps.SetPrivileges](TCVNAdministrationCall& ACall) {
                                   (registry(ACall).*op)(ACall.GetString(u"Name"), ACall.GetString(u"Privilege"));
                               });
    AddAdministrationOperation(ATable, u"get" + noun + u"s", hmGet, u"Get" + type + u"s", u"Get" + type + u"s", {},
                               [registry, op = AOps.List](TCVNAdministrationCall& ACall) {
                                   (registry(ACall).*op)(ACall.Answer());
                               });
}

} // namespace

void RegisterAdministrationModuleOperations(TCVNAdministrationTable& ATable)
{
    using TModules = TCVNModuleManager;
    RegisterGuardedFileOperations<TModules>(
        ATable, {u"module", u"Module", u"SetModulePrivileges",
                 [](TCVNAdministrationCall& ACall) -> TModules& { return *ACall.WebServer().ModuleManager(); },
                 &TModules::InstallModule, &TModules::RenameModule, &TModules::UninstallModule,
                 &TModules::GetModulePrivileges, &TModules::SetModulePrivileges, &TModules::GetModules});
}

void RegisterAdministrationApplicationOperations(TCVNAdministrationTable& ATable)
{
    // The event of "setapplicationprivileges" is recorded as "SetApplicatinPrivileges" (event-log readers match that
    // spelling); the privilege that guards it is "SetApplicationPrivileges".
    using TApplications = TCVNServerApplicationManager;
    RegisterGuardedFileOperations<TApplications>(
        ATable, {u"application", u"Application", u"SetApplicatinPrivileges",
                 [](TCVNAdministrationCall& ACall) -> TApplications& {
                     return *ACall.WebServer().ApplicationManager();
                 },
                 &TApplications::InstallApplication, &TApplications::RenameApplication,
                 &TApplications::UninstallApplication, &TApplications::GetApplicationPrivileges,
                 &TApplications::SetApplicationPrivileges, &TApplications::GetApplications});
}
