// Privileges and the privilege registry.
#include "webserver/cvnprivmgr.h"

// Adds a description to the name and reference count that the base instance keeps, and carries it
// through copying, the stream and the JSON form by letting the base go first and then handling its
// own field. Adding and updating take the registry's write lock first and, inside Update, the
// privilege's own write lock, so code that needs both must keep that order.
void TCVNPrivilege::Assign(const TCVNObjectInstance& AInstance)
{
    TCVNObjectInstance::Assign(AInstance);
    if (auto* privilege = dynamic_cast<const TCVNPrivilege*>(&AInstance))
        FDescription = privilege->FDescription;
}

void TCVNPrivilege::LoadFromStream(TCVNStream& AStream, TCVNObjectVersion AVersion)
{
    TCVNObjectInstance::LoadFromStream(AStream, AVersion);
    // Must mirror SaveToStream: base part, then one string. AVersion is only passed on, so the
    // description is expected in every version.
    FDescription = AStream.ReadString();
}

void TCVNPrivilege::SaveToStream(TCVNStream& AStream, TCVNObjectVersion AVersion)
{
    TCVNObjectInstance::SaveToStream(AStream, AVersion);
    AStream.WriteString(FDescription);
}

void TCVNPrivilege::SaveToJSON(TCVNJSONWriter& AWriter)
{
    TCVNObjectInstance::SaveToJSON(AWriter);
    AWriter.StringProperty(u"Description", FDescription);
}

void TCVNPrivilege::Update(std::u16string_view ADescription)
{
    TCVNSpinWriteGuard guard(InstanceLock());
    if (FDescription != ADescription) {
        FDescription = ADescription;
        Changed();
    }
}

String TCVNPrivilege::Description()
{
    TCVNSpinReadGuard guard(InstanceLock());
    // The copy is made before the guard releases the lock, so a concurrent Update cannot change
    // the text halfway.
    return FDescription;
}

std::unique_ptr<TCVNObjectInstance> TCVNPrivileges::CreateInstance(std::u16string_view AName)
{
    return std::make_unique<TCVNPrivilege>(this, AName);
}

TCVNPrivilegeManager::TCVNPrivilegeManager()
{
    SetInstances(TCVNPrivilegeManager::CreateInstances());
}

std::unique_ptr<TCVNObjectInstances> TCVNPrivilegeManager::CreateInstances()
{
    return std::make_unique<TCVNPrivileges>(this);
}

bool TCVNPrivilegeManager::PrivilegeExists(std::u16string_view AName)
{
    return InstanceExists(AName);
}

void TCVNPrivilegeManager::AddPrivilege(std::u16string_view AName, std::u16string_view ADescription)
{
    TCVNSpinWriteGuard guard(InstancesLock());
    // When AddInstance raises, for instance on a duplicate name, Update is not reached and the
    // existing description stays. The cast relies on CreateInstance making nothing but
    // TCVNPrivilege.
    NotifyAfter([&] { static_cast<TCVNPrivilege*>(AddInstance(AName))->Update(ADescription); });
}

void TCVNPrivilegeManager::UpdatePrivilege(std::u16string_view AName, std::u16string_view ADescription)
{
    TCVNSpinWriteGuard guard(InstancesLock());
    NotifyAfter([&] { static_cast<TCVNPrivilege*>(NeedInstance(AName))->Update(ADescription); });
}

void TCVNPrivilegeManager::RemovePrivilege(std::u16string_view AName)
{
    RemoveNamedInstance(AName);
}
