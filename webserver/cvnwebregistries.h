// The six registries bound to the web server component: each schedules the deferred server-database write when it
// changes and reaches the other registries, the settings and the local paths through the component.
#pragma once

#include <cstdint>
#include <string_view>

#include "dbaccess/cvndbmgr.h"
#include "foundation/cvnstring.h"
#include "webserver/cvnappmgr.h"
#include "webserver/cvnmodulemgr.h"
#include "webserver/cvnprivmgr.h"
#include "webserver/cvnrolemgr.h"
#include "webserver/cvnusermgr.h"

// Connects the registry base classes to one web server by overriding the hooks through which they
// report changes, pass on references and ask for settings. Each class stores the server pointer
// given to its constructor and does not delete it, so the server must outlive the registry's use
// of it. The forward declaration is enough here because the inline constructors only copy that
// pointer; the bodies that call the server are in the source file, where its full type is known.
class TCVNWebServer;

// Stands at the end of the reference chain: it has no hook for referring to another registry, and
// only searches for those that refer to it.
class TCVNWebServerPrivilegeManager : public TCVNPrivilegeManager {
public:
    explicit TCVNWebServerPrivilegeManager(TCVNWebServer* AWebServer) : FWebServer(AWebServer) {}
    void Changed() override;
    // The roles, databases, modules and applications (in this order) that refer to the privilege.
    void GetReferencingInstances(std::u16string_view AName, TStringArray& AList) override;

private:
    TCVNWebServer* FWebServer;
};

// Sits in the middle of the chain: roles refer to privileges and are themselves referred to by
// users.
class TCVNWebServerRoleManager : public TCVNRoleManager {
public:
    explicit TCVNWebServerRoleManager(TCVNWebServer* AWebServer) : FWebServer(AWebServer) {}
    void Changed() override;
    void ReferenceGrantedPrivilege(std::u16string_view AName) override;
    void DereferenceGrantedPrivilege(std::u16string_view AName) override;
    // The users that hold the role.
    void GetReferencingInstances(std::u16string_view AName, TStringArray& AList) override;

private:
    TCVNWebServer* FWebServer;
};

// Users are granted roles, not privileges, so a user's privileges are gathered role by role
// through IsRoleActive and AddRolePrivileges.
class TCVNWebServerUserManager : public TCVNUserManager {
public:
    explicit TCVNWebServerUserManager(TCVNWebServer* AWebServer) : FWebServer(AWebServer) {}
    void Changed() override;
    void ReferenceGrantedRole(std::u16string_view AName) override;
    void DereferenceGrantedRole(std::u16string_view AName) override;
    bool IsRoleActive(std::u16string_view AName) override;
    void AddRolePrivileges(std::u16string_view AName, TStringArray& APrivileges) override;
    int32_t GetMaxAuthenticationAttempts() override;
    int32_t GetAuthenticationLockoutTime() override;
    String GeneratePasswordSalt() override;
    // A password can be compared with a stored hash only if it is hashed with the same salt that
    // produced that hash.
    String HashPassword(std::u16string_view APassword, std::u16string_view ASalt) override;

private:
    TCVNWebServer* FWebServer;
};

class TCVNWebServerDatabaseManager : public TCVNDatabaseManager {
public:
    explicit TCVNWebServerDatabaseManager(TCVNWebServer* AWebServer) : FWebServer(AWebServer) {}
    void Changed() override;
    // Paired with DereferenceGrantedPrivilege; a new kind of holder needs both, and also a place
    // in the privilege registry's GetReferencingInstances.
    void ReferenceGrantedPrivilege(std::u16string_view AName) override;
    void DereferenceGrantedPrivilege(std::u16string_view AName) override;
    int32_t GetConnectionPoolSize() override;

private:
    TCVNWebServer* FWebServer;
};

class TCVNWebServerModuleManager : public TCVNModuleManager {
public:
    explicit TCVNWebServerModuleManager(TCVNWebServer* AWebServer) : FWebServer(AWebServer) {}
    void Changed() override;
    void ReferenceGrantedPrivilege(std::u16string_view AName) override;
    void DereferenceGrantedPrivilege(std::u16string_view AName) override;
    String GetLocalFileName(std::u16string_view AFileName) override;
    String ExpandLocalFileName(std::u16string_view AFileName) override;

private:
    TCVNWebServer* FWebServer;
};

class TCVNWebServerApplicationManager : public TCVNServerApplicationManager {
public:
    explicit TCVNWebServerApplicationManager(TCVNWebServer* AWebServer) : FWebServer(AWebServer) {}
    void Changed() override;
    // Named without "Granted", unlike the hooks of the other holders; override makes the compiler
    // reject a name that the base class does not declare.
    void ReferencePrivilege(std::u16string_view AName) override;
    void DereferencePrivilege(std::u16string_view AName) override;
    String GetLocalFileName(std::u16string_view AFileName) override;
    // Contexts whose request manager carries the request being answered.
    std::unique_ptr<TCVNServerApplicationContext> CreateContext(TCVNServerApplicationVersion* AVersion,
                                                                TCVNApplication* AApplication) override;
    // The Error event "CompileApplication" ("Name", "Messages").
    void CompileFailed(std::u16string_view AName, std::u16string_view AMessages) override;
    // MaxApplicationMemory and MaxApplicationRunTime of the web server.
    TCVNApplicationRunLimits RunLimits() override;

private:
    TCVNWebServer* FWebServer;
};
