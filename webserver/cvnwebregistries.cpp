// The six registries bound to the web server component.
#include "webserver/cvnwebregistries.h"

#include "webserver/cvnwebserver.h"

// Carries requests between the registries by way of the web server, so no registry here holds a
// pointer to another. A grant travels from its holder to the registry that keeps the granted name:
// users refer to roles, while roles, databases, modules and applications refer to privileges.
// GetReferencingInstances runs the other way and collects the holders of a name. Settings,
// password hashing and local file names are asked of the server at each call, and no copy is kept
// here.
void TCVNWebServerPrivilegeManager::Changed()
{
    FWebServer->AccessChanged();
    FWebServer->ScheduleDatabaseWrite();
}

void TCVNWebServerPrivilegeManager::GetReferencingInstances(std::u16string_view AName, TStringArray& AList)
{
    // A registry that the server does not have is skipped: with roles and modules alone, AList is
    // passed to those two in that order. Nothing here clears AList first.
    if (auto* roles = FWebServer->RoleManager())
        roles->AddReferencingRoles(AName, AList);
    if (auto* databases = FWebServer->DatabaseManager())
        databases->AddReferencingDatabases(AName, AList);
    if (auto* modules = FWebServer->ModuleManager())
        modules->AddReferencingModules(AName, AList);
    if (auto* applications = FWebServer->ApplicationManager())
        applications->AddReferencingApplications(AName, AList);
}

void TCVNWebServerRoleManager::Changed()
{
    FWebServer->AccessChanged();
    FWebServer->ScheduleDatabaseWrite();
}

void TCVNWebServerRoleManager::ReferenceGrantedPrivilege(std::u16string_view AName)
{
    // The privilege registry has to exist before a role can be granted a privilege.
    FWebServer->PrivilegeManager()->ReferencePrivilege(AName);
}

void TCVNWebServerRoleManager::DereferenceGrantedPrivilege(std::u16string_view AName)
{
    FWebServer->PrivilegeManager()->DereferencePrivilege(AName);
}

void TCVNWebServerRoleManager::GetReferencingInstances(std::u16string_view AName, TStringArray& AList)
{
    if (auto* users = FWebServer->UserManager())
        users->AddReferencingUsers(AName, AList);
}

void TCVNWebServerUserManager::Changed()
{
    FWebServer->AccessChanged();
    FWebServer->ScheduleDatabaseWrite();
}

void TCVNWebServerUserManager::ReferenceGrantedRole(std::u16string_view AName)
{
    FWebServer->RoleManager()->ReferenceRole(AName);
}

// Has to receive the same name as the matching ReferenceGrantedRole call, so that the role
// registry's references agree with the grants that users hold.
void TCVNWebServerUserManager::DereferenceGrantedRole(std::u16string_view AName)
{
    FWebServer->RoleManager()->DereferenceRole(AName);
}

bool TCVNWebServerUserManager::IsRoleActive(std::u16string_view AName)
{
    return FWebServer->RoleManager()->GetRoleActive(AName);
}

void TCVNWebServerUserManager::AddRolePrivileges(std::u16string_view AName, TStringArray& APrivileges)
{
    FWebServer->RoleManager()->GetRolePrivileges(AName, APrivileges, true);
}

int32_t TCVNWebServerUserManager::GetMaxAuthenticationAttempts() { return FWebServer->MaxAuthenticationAttempts(); }

int32_t TCVNWebServerUserManager::GetAuthenticationLockoutTime() { return FWebServer->AuthenticationLockoutTime(); }

String TCVNWebServerUserManager::GeneratePasswordSalt() { return FWebServer->GenerateSalt(); }

String TCVNWebServerUserManager::HashPassword(std::u16string_view APassword, std::u16string_view ASalt)
{
    return FWebServer->HashPassword(APassword, ASalt);
}

// A session's access is made up of roles and privileges, so AccessChanged accompanies changes of
// privileges, roles and users but not a change of a database.
void TCVNWebServerDatabaseManager::Changed() { FWebServer->ScheduleDatabaseWrite(); }

void TCVNWebServerDatabaseManager::ReferenceGrantedPrivilege(std::u16string_view AName)
{
    FWebServer->PrivilegeManager()->ReferencePrivilege(AName);
}

void TCVNWebServerDatabaseManager::DereferenceGrantedPrivilege(std::u16string_view AName)
{
    FWebServer->PrivilegeManager()->DereferencePrivilege(AName);
}

int32_t TCVNWebServerDatabaseManager::GetConnectionPoolSize() { return FWebServer->DatabaseConnectionPoolSize(); }

void TCVNWebServerModuleManager::Changed() { FWebServer->ScheduleDatabaseWrite(); }

void TCVNWebServerModuleManager::ReferenceGrantedPrivilege(std::u16string_view AName)
{
    FWebServer->PrivilegeManager()->ReferencePrivilege(AName);
}

void TCVNWebServerModuleManager::DereferenceGrantedPrivilege(std::u16string_view AName)
{
    FWebServer->PrivilegeManager()->DereferencePrivilege(AName);
}

String TCVNWebServerModuleManager::GetLocalFileName(std::u16string_view AFileName)
{
    return FWebServer->GetLocalFileName(AFileName);
}

String TCVNWebServerModuleManager::ExpandLocalFileName(std::u16string_view AFileName)
{
    return FWebServer->ExpandLocalFileName(AFileName);
}

void TCVNWebServerApplicationManager::Changed() { FWebServer->ScheduleDatabaseWrite(); }

void TCVNWebServerApplicationManager::ReferencePrivilege(std::u16string_view AName)
{
    FWebServer->PrivilegeManager()->ReferencePrivilege(AName);
}

void TCVNWebServerApplicationManager::DereferencePrivilege(std::u16string_view AName)
{
    FWebServer->PrivilegeManager()->DereferencePrivilege(AName);
}

String TCVNWebServerApplicationManager::GetLocalFileName(std::u16string_view AFileName)
{
    return FWebServer->GetLocalFileName(AFileName);
}

namespace {

// Differs from its base only in the request manager it creates; the inherited constructors pass
// the version and the application on unchanged.
class TCVNWebServerApplicationContext : public TCVNServerApplicationContext {
public:
    using TCVNServerApplicationContext::TCVNServerApplicationContext;

protected:
    // Must not be needed by the base constructor: virtual calls made there do not reach this
    // override, because the derived part does not exist yet.
    std::unique_ptr<TCVNServerApplicationRequestManager> CreateRequestManager() override
    {
        return std::make_unique<TCVNWebServerRequestManager>(this);
    }
};

} // namespace

std::unique_ptr<TCVNServerApplicationContext>
TCVNWebServerApplicationManager::CreateContext(TCVNServerApplicationVersion* AVersion, TCVNApplication* AApplication)
{
    return std::make_unique<TCVNWebServerApplicationContext>(AVersion, AApplication);
}

TCVNApplicationRunLimits TCVNWebServerApplicationManager::RunLimits()
{
    // The run time is widened before it is multiplied, so the product is formed in 64 bits:
    // 3000000 becomes 3000000000, which is beyond a signed 32-bit integer. The memory limit is
    // passed on unscaled, and the order of the two values must match the fields of the returned
    // struct.
    return {FWebServer->MaxApplicationMemory(), static_cast<int64_t>(FWebServer->MaxApplicationRunTime()) * 1000};
}

void TCVNWebServerApplicationManager::CompileFailed(std::u16string_view AName, std::u16string_view AMessages)
{
    TCVNWebServerLogEntryBuilder builder;
    builder.Begin(u"CompileApplication");
    builder.AddDetail(u"Name", Variant(String(AName)));
    builder.AddDetail(u"Messages", Variant(String(AMessages)));
    // Rendered last, so that both details are in the entry. It goes straight to the server's log
    // because no session is passed in here, unlike a failed run, which is logged through its
    // session.
    FWebServer->AddLogEntry(lcError, builder.ID(), builder.RenderDetails());
}
