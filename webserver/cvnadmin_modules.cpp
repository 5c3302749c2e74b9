// The administration operations on server modules: install, rename, uninstall, their guarding privilege and the list,
// one row each, calling the module registry.
#include "foundation/cvnjson.h"
#include "webserver/cvnadmin.h"
#include "webserver/cvnwebserver.h"

namespace {

TCVNWebServerModuleManager& Modules(TCVNAdministrationCall& ACall)
{
    return *ACall.WebServer().ModuleManager();
}

} // namespace

void RegisterAdministrationModuleOperations(TCVNAdministrationTable& ATable)
{
    const TCVNAdministrationArgument name{u"Name"};

    // Installing reads the body only up to "FileName": whatever follows it is not examined.
    AddAdministrationOperation(ATable, u"installmodule", hmPost, u"InstallModule", u"InstallModule",
                               {name, {u"FileName"}}, [](TCVNAdministrationCall& ACall) {
                                   Modules(ACall).InstallModule(ACall.GetString(u"Name"),
                                                                ACall.GetString(u"FileName"));
                               })
        .Body = abOpenObject;
    AddAdministrationOperation(ATable, u"renamemodule", hmPost, u"RenameModule", u"RenameModule",
                               {name, {u"NewName"}}, [](TCVNAdministrationCall& ACall) {
                                   Modules(ACall).RenameModule(ACall.GetString(u"Name"), ACall.GetString(u"NewName"));
                               });
    AddAdministrationOperation(
        ATable, u"uninstallmodule", hmPost, u"UninstallModule", u"UninstallModule", {name},
        [](TCVNAdministrationCall& ACall) { Modules(ACall).UninstallModule(ACall.GetString(u"Name")); });
    AddAdministrationOperation(ATable, u"getmoduleprivileges", hmGet, u"GetModulePrivileges", u"GetModulePrivileges",
                               {name}, [](TCVNAdministrationCall& ACall) {
                                   Modules(ACall).GetModulePrivileges(ACall.GetString(u"Name"), ACall.Answer());
                               });
    AddAdministrationOperation(ATable, u"setmoduleprivileges", hmPost, u"SetModulePrivileges", u"SetModulePrivileges",
                               {name, {u"Privilege"}}, [](TCVNAdministrationCall& ACall) {
                                   Modules(ACall).SetModulePrivileges(ACall.GetString(u"Name"),
                                                                      ACall.GetString(u"Privilege"));
                               });
    AddAdministrationOperation(ATable, u"getmodules", hmGet, u"GetModules", u"GetModules", {},
                               [](TCVNAdministrationCall& ACall) { Modules(ACall).GetModules(ACall.Answer()); });
}
