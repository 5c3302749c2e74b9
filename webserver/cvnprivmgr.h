// Privileges: named rights with a description, granted to roles and guarding databases, dataset commands, modules and
// applications, kept in the privilege registry.
#pragma once

#include <memory>
#include <string_view>

#include "foundation/cvnobjmgr.h"

// One privilege. It has no active flag; its reference count (the roles granted it plus the objects it guards) is
// stored.
class TCVNPrivilege : public TCVNObjectInstance {
public:
    using TCVNObjectInstance::TCVNObjectInstance;

    bool SupportsActive() const override { return false; }
    bool SupportsRefCount() const override { return true; }
    void Assign(const TCVNObjectInstance& AInstance) override;
    // After the name and reference count: String description.
    void LoadFromStream(TCVNStream& AStream, TCVNObjectVersion AVersion) override;
    void SaveToStream(TCVNStream& AStream, TCVNObjectVersion AVersion) override;
    // "Name", "Description".
    void SaveToJSON(TCVNJSONWriter& AWriter) override;

    // Under the write lock: stores a description that differs (case-sensitively) and calls Changed; an equal one
    // changes nothing.
    void Update(std::u16string_view ADescription);
    // Under the read lock.
    String Description();

private:
    String FDescription;
};

class TCVNPrivileges : public TCVNObjectInstances {
public:
    using TCVNObjectInstances::TCVNObjectInstances;

    std::unique_ptr<TCVNObjectInstance> CreateInstance(std::u16string_view AName) override;
    String TypeName() const override { return u"privilege"; }
};

// The privilege registry. The web server's subclass asks the role, database, module and application registries (in
// this order) for the objects that refer to a privilege, and schedules the server-database write in Changed.
class TCVNPrivilegeManager : public TCVNObjectInstanceManager {
public:
    TCVNPrivilegeManager();

    String PluralTypeName() const override { return u"Privileges"; }
    std::unique_ptr<TCVNObjectInstances> CreateInstances() override;

    bool PrivilegeExists(std::u16string_view AName);
    // Write lock: add ("already exists" / "must be assigned a name"), then the description; NotifyChanged.
    void AddPrivilege(std::u16string_view AName, std::u16string_view ADescription);
    void UpdatePrivilege(std::u16string_view AName, std::u16string_view ADescription);
    // A referenced privilege fails with the still-referenced error listing the referring objects.
    void RemovePrivilege(std::u16string_view AName);
    // How the role, database, module and application registries pin a privilege ("does not exist" when absent).
    // Called while they hold their own registry lock and the granting object's write lock (see the lock order).
    void ReferencePrivilege(std::u16string_view AName) { ReferenceInstance(AName); }
    void DereferencePrivilege(std::u16string_view AName) { DereferenceInstance(AName); }
    // "Privileges": [ ... ] (the caller has opened the enclosing object).
    void GetPrivileges(TCVNJSONWriter& AWriter) { SaveToJSON(AWriter); }
};
