// Roles: named sets of granted privileges that can be deactivated without being removed, kept in the role registry;
// each role holds its granted privileges as a nested collection.
#pragma once

#include <memory>
#include <string_view>

#include "foundation/cvnobjmgr.h"

class TCVNRoleManager;

// One privilege granted to a role, named after the privilege. Stream form: the name; JSON form: "Name".
class TCVNRolePrivilege : public TCVNObjectInstance {
public:
    using TCVNObjectInstance::TCVNObjectInstance;
};

class TCVNRolePrivileges : public TCVNObjectInstances {
public:
    using TCVNObjectInstances::TCVNObjectInstances;

    std::unique_ptr<TCVNObjectInstance> CreateInstance(std::u16string_view AName) override;
    String TypeName() const override { return u"role privilege"; }
};

// One role: active when created, its reference count (the users that hold it) stored.
class TCVNRole : public TCVNObjectInstance {
public:
    TCVNRole(TCVNObjectInstances* AInstances, std::u16string_view AName);
    ~TCVNRole() override;

    bool SupportsActive() const override { return true; }
    bool SupportsRefCount() const override { return true; }
    // Gives back the pin on every granted privilege, in name order.
    void ReleaseReferences() override;
    // Under the read lock: whether the privilege is granted (any letter case).
    bool References(std::u16string_view AName) override;
    void Assign(const TCVNObjectInstance& AInstance) override;
    // After name, active flag and reference count: String description, then the granted privileges as a container.
    void LoadFromStream(TCVNStream& AStream, TCVNObjectVersion AVersion) override;
    void SaveToStream(TCVNStream& AStream, TCVNObjectVersion AVersion) override;
    // "Name", "Active", "Description", "Privileges": [ { "Name": ... } ].
    void SaveToJSON(TCVNJSONWriter& AWriter) override;

    // Under the write lock; marks the registry modified even when the description is the same.
    void Update(std::u16string_view ADescription);
    String Description();
    bool PrivilegeExists(std::u16string_view AName);
    // Under the write lock: a privilege not yet granted is first pinned in the privilege registry (which fails for a
    // privilege that does not exist), then added. Granting a granted privilege does nothing.
    void GrantPrivilege(std::u16string_view AName);
    // Under the write lock: a granted privilege is first given back, then removed. Revoking one that is not granted
    // does nothing.
    void RevokePrivilege(std::u16string_view AName);
    // Under one write lock, name by name in list order; a failure stops there, the names before it stay done.
    void GrantPrivileges(const TStringArray& ANames);
    void RevokePrivileges(const TStringArray& ANames);
    // Under the read lock: the granted names in name order, appended or replacing the list's contents.
    void GetPrivileges(TStringArray& APrivileges, bool AAppend);

    TCVNRolePrivileges& RolePrivileges() { return *FRolePrivileges; }

private:
    TCVNRoleManager* RoleManager() const;
    void DoGrantPrivilege(std::u16string_view AName);
    void DoRevokePrivilege(std::u16string_view AName);

    String FDescription;
    std::unique_ptr<TCVNRolePrivileges> FRolePrivileges;
};

class TCVNRoles : public TCVNObjectInstances {
public:
    using TCVNObjectInstances::TCVNObjectInstances;

    std::unique_ptr<TCVNObjectInstance> CreateInstance(std::u16string_view AName) override;
    String TypeName() const override { return u"role"; }
};

// The role registry. Its two hooks pin privileges of the privilege registry; the web server's subclass implements
// them with ReferencePrivilege and DereferencePrivilege, answers GetReferencingInstances with the user registry's
// AddReferencingUsers and schedules the server-database write in Changed.
class TCVNRoleManager : public TCVNObjectInstanceManager {
public:
    TCVNRoleManager();

    String PluralTypeName() const override { return u"Roles"; }
    std::unique_ptr<TCVNObjectInstances> CreateInstances() override;

    // Must fail with the privilege registry's "does not exist" error for a privilege that does not exist.
    virtual void ReferenceGrantedPrivilege(std::u16string_view AName) = 0;
    virtual void DereferenceGrantedPrivilege(std::u16string_view AName) = 0;

    void AddRole(std::u16string_view AName, std::u16string_view ADescription);
    void UpdateRole(std::u16string_view AName, std::u16string_view ADescription);
    // A role held by users fails with the still-referenced error listing them.
    void RemoveRole(std::u16string_view AName);
    void ActivateRole(std::u16string_view AName) { ActivateInstance(AName); }
    void DeactivateRole(std::u16string_view AName) { DeactivateInstance(AName); }
    bool GetRoleActive(std::u16string_view AName) { return GetInstanceActive(AName); }
    // How the user registry pins a role.
    void ReferenceRole(std::u16string_view AName) { ReferenceInstance(AName); }
    void DereferenceRole(std::u16string_view AName) { DereferenceInstance(AName); }
    bool RolePrivilegeExists(std::u16string_view AName, std::u16string_view APrivilege);
    void GrantRolePrivilege(std::u16string_view AName, std::u16string_view APrivilege);
    void RevokeRolePrivilege(std::u16string_view AName, std::u16string_view APrivilege);
    void GrantRolePrivileges(std::u16string_view AName, const TStringArray& APrivileges);
    void RevokeRolePrivileges(std::u16string_view AName, const TStringArray& APrivileges);
    void GetRolePrivileges(std::u16string_view AName, TStringArray& APrivileges, bool AAppend);
    // "Roles": [ ... ] (the caller has opened the enclosing object).
    void GetRoles(TCVNJSONWriter& AWriter) { SaveToJSON(AWriter); }
    // Appends "role (Role)" for each role, in the order of addition, that holds the privilege.
    void AddReferencingRoles(std::u16string_view APrivilegeName, TStringArray& ANames)
    {
        AddReferencingInstances(APrivilegeName, ANames);
    }

private:
    TCVNRole* NeedRole(std::u16string_view AName) { return static_cast<TCVNRole*>(NeedInstance(AName)); }
    // Read lock, the role, the change, NotifyChanged (also after a failure part way).
    template <class F> void ChangeRole(std::u16string_view AName, F AChange);
};
