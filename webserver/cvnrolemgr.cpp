// Roles, their granted privileges and the role registry.
#include "webserver/cvnrolemgr.h"

// Keeps roles as registry entries, each with a nested collection of granted privileges, and holds
// a pin in the privilege registry for each grant. Manager calls that work on one role's privileges
// lock the registry's instance list first, look the role up, and the role then takes its own
// instance lock, so the order is registry before role. Grants and revokes run through
// DoGrantPrivilege and DoRevokePrivilege, which pair the change of the collection with the
// manager's two pin hooks. Loading and assigning replace the role's data without calling those
// hooks here.
std::unique_ptr<TCVNObjectInstance> TCVNRolePrivileges::CreateInstance(std::u16string_view AName)
{
    return std::make_unique<TCVNRolePrivilege>(this, AName);
}

// ---- TCVNRole -------------------------------------------------------------------------------------------------------

TCVNRole::TCVNRole(TCVNObjectInstances* AInstances, std::u16string_view AName)
    : TCVNObjectInstance(AInstances, AName), FRolePrivileges(std::make_unique<TCVNRolePrivileges>(Manager()))
{
}

// Frees the nested collection only. The pins on the granted privileges are given back by
// ReleaseReferences, not by destruction.
TCVNRole::~TCVNRole()
{
    FRolePrivileges.reset();
}

TCVNRoleManager* TCVNRole::RoleManager() const
{
    // The cast is unchecked. It holds because TCVNRoleManager::CreateInstances passes itself to
    // the TCVNRoles container that creates the roles.
    return static_cast<TCVNRoleManager*>(Manager());
}

void TCVNRole::ReleaseReferences()
{
    // The names are copied first, so the role's read lock is already released when the hooks run.
    // The collection itself keeps its entries, so a second call would give the same pins back
    // again.
    TStringArray names;
    GetPrivileges(names, false);
    // Every pin is given back even when one of them cannot be (a privilege that vanished from an inconsistent file).
    for (const String& name : names) {
        try {
            RoleManager()->DereferenceGrantedPrivilege(name);
        } catch (const Exception&) {
        }
    }
}

bool TCVNRole::References(std::u16string_view AName)
{
    return PrivilegeExists(AName);
}

void TCVNRole::Assign(const TCVNObjectInstance& AInstance)
{
    TCVNObjectInstance::Assign(AInstance);
    // A source that is not a role contributes only its base part. For a role the grants are copied
    // without a call to ReferenceGrantedPrivilege, so the pin counts are not adjusted here.
    if (auto* role = dynamic_cast<const TCVNRole*>(&AInstance)) {
        FDescription = role->FDescription;
        FRolePrivileges->Assign(*role->FRolePrivileges);
    }
}

// The reads must mirror SaveToStream step for step: base part, description, privileges. A field
// added to one method needs the same place in the other.
void TCVNRole::LoadFromStream(TCVNStream& AStream, TCVNObjectVersion AVersion)
{
    TCVNObjectInstance::LoadFromStream(AStream, AVersion);
    FDescription = AStream.ReadString();
    FRolePrivileges->LoadFromStream(AStream, AVersion);
}

void TCVNRole::SaveToStream(TCVNStream& AStream, TCVNObjectVersion AVersion)
{
    TCVNObjectInstance::SaveToStream(AStream, AVersion);
    AStream.WriteString(FDescription);
    FRolePrivileges->SaveToStream(AStream, AVersion);
}

void TCVNRole::SaveToJSON(TCVNJSONWriter& AWriter)
{
    TCVNObjectInstance::SaveToJSON(AWriter);
    AWriter.StringProperty(u"Description", FDescription);
    // Only the property name is written here. The collection writes the value that belongs to it,
    // so nothing may come between the two calls.
    AWriter.PropertyName(u"Privileges");
    FRolePrivileges->SaveToJSON(AWriter);
}

void TCVNRole::Update(std::u16string_view ADescription)
{
    TCVNSpinWriteGuard guard(InstanceLock());
    FDescription = ADescription;
    Changed();
}

String TCVNRole::Description()
{
    TCVNSpinReadGuard guard(InstanceLock());
    return FDescription;
}

bool TCVNRole::PrivilegeExists(std::u16string_view AName)
{
    TCVNSpinReadGuard guard(InstanceLock());
    return FRolePrivileges->Get(AName) != nullptr;
}

// The caller must hold the instance write lock. The early return keeps it to one pin per grant:
// for the list A, B, A the third name finds A present and takes no second pin.
void TCVNRole::DoGrantPrivilege(std::u16string_view AName)
{
    if (FRolePrivileges->Get(AName) != nullptr)
        return;
    // Pinning comes first because it fails for an unknown privilege, and at that point the
    // collection is still unchanged.
    RoleManager()->ReferenceGrantedPrivilege(AName);
    try {
        FRolePrivileges->Add(AName);
    } catch (...) {
        // The add failed after the pin was taken, so the pin is returned before the error goes on;
        // otherwise the privilege would stay referenced by a role that does not hold it.
        RoleManager()->DereferenceGrantedPrivilege(AName);
        throw;
    }
}

void TCVNRole::DoRevokePrivilege(std::u16string_view AName)
{
    if (FRolePrivileges->Get(AName) == nullptr)
        return;
    // If the hook throws, the entry is still in the collection and the privilege stays granted.
    RoleManager()->DereferenceGrantedPrivilege(AName);
    FRolePrivileges->Remove(AName);
}

void TCVNRole::GrantPrivilege(std::u16string_view AName)
{
    TCVNSpinWriteGuard guard(InstanceLock());
    DoGrantPrivilege(AName);
}

void TCVNRole::RevokePrivilege(std::u16string_view AName)
{
    TCVNSpinWriteGuard guard(InstanceLock());
    DoRevokePrivilege(AName);
}

void TCVNRole::GrantPrivileges(const TStringArray& ANames)
{
    TCVNSpinWriteGuard guard(InstanceLock());
    // The Do form is used because the write lock is already held here; GrantPrivilege would ask
    // for the same lock again.
    for (const String& name : ANames)
        DoGrantPrivilege(name);
}

void TCVNRole::RevokePrivileges(const TStringArray& ANames)
{
    TCVNSpinWriteGuard guard(InstanceLock());
    for (const String& name : ANames)
        DoRevokePrivilege(name);
}

void TCVNRole::GetPrivileges(TStringArray& APrivileges, bool AAppend)
{
    TCVNSpinReadGuard guard(InstanceLock());
    FRolePrivileges->GetNames(APrivileges, AAppend);
}

std::unique_ptr<TCVNObjectInstance> TCVNRoles::CreateInstance(std::u16string_view AName)
{
    return std::make_unique<TCVNRole>(this, AName);
}

// ---- TCVNRoleManager ------------------------------------------------------------------------------------------------

TCVNRoleManager::TCVNRoleManager()
{
    // A virtual call from a constructor cannot reach a subclass, and the base constructor could
    // not reach this class, so the container is created here with an explicitly qualified call.
    SetInstances(TCVNRoleManager::CreateInstances());
}

std::unique_ptr<TCVNObjectInstances> TCVNRoleManager::CreateInstances()
{
    return std::make_unique<TCVNRoles>(this);
}

// The read lock is enough because the list of roles does not change; the role's own write lock
// protects its privileges. Changes to different roles can therefore run side by side.
template <class F> void TCVNRoleManager::ChangeRole(std::u16string_view AName, F AChange)
{
    TCVNSpinReadGuard guard(InstancesLock());
    NotifyAfter([&] { AChange(NeedRole(AName)); });
}

void TCVNRoleManager::AddRole(std::u16string_view AName, std::u16string_view ADescription)
{
    TCVNSpinWriteGuard guard(InstancesLock());
    // The cast relies on TCVNRoles::CreateInstance, which makes a TCVNRole for each new name. The
    // description is set while the registry is still write-locked, so readers that take that lock
    // do not see the role without it.
    NotifyAfter([&] { static_cast<TCVNRole*>(AddInstance(AName))->Update(ADescription); });
}

void TCVNRoleManager::UpdateRole(std::u16string_view AName, std::u16string_view ADescription)
{
    TCVNSpinWriteGuard guard(InstancesLock());
    NotifyAfter([&] { NeedRole(AName)->Update(ADescription); });
}

void TCVNRoleManager::RemoveRole(std::u16string_view AName)
{
    RemoveNamedInstance(AName);
}

bool TCVNRoleManager::RolePrivilegeExists(std::u16string_view AName, std::u16string_view APrivilege)
{
    TCVNSpinReadGuard guard(InstancesLock());
    return NeedRole(AName)->PrivilegeExists(APrivilege);
}

void TCVNRoleManager::GrantRolePrivilege(std::u16string_view AName, std::u16string_view APrivilege)
{
    ChangeRole(AName, [&](TCVNRole* ARole) { ARole->GrantPrivilege(APrivilege); });
}

void TCVNRoleManager::RevokeRolePrivilege(std::u16string_view AName, std::u16string_view APrivilege)
{
    ChangeRole(AName, [&](TCVNRole* ARole) { ARole->RevokePrivilege(APrivilege); });
}

void TCVNRoleManager::GrantRolePrivileges(std::u16string_view AName, const TStringArray& APrivileges)
{
    ChangeRole(AName, [&](TCVNRole* ARole) { ARole->GrantPrivileges(APrivileges); });
}

void TCVNRoleManager::RevokeRolePrivileges(std::u16string_view AName, const TStringArray& APrivileges)
{
    ChangeRole(AName, [&](TCVNRole* ARole) { ARole->RevokePrivileges(APrivileges); });
}

void TCVNRoleManager::GetRolePrivileges(std::u16string_view AName, TStringArray& APrivileges, bool AAppend)
{
    TCVNSpinReadGuard guard(InstancesLock());
    NeedRole(AName)->GetPrivileges(APrivileges, AAppend);
}
