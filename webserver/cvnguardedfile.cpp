// Registry objects that name a file and are guarded by a privilege, and the registry operations on them.
#include "webserver/cvnguardedfile.h"

#include "foundation/cvnjson.h"
#include "foundation/cvnos.h"

// ---- TCVNGuardedFileInstance ----------------------------------------------------------------------------------------

void TCVNGuardedFileInstance::ReleaseReferences()
{
    // Privilege() returns a copy and lets go of the read lock, so DereferencePrivilege runs
    // without this object's lock held.
    const String privilege = Privilege();
    if (!privilege.empty())
        DereferencePrivilege(privilege);
}

bool TCVNGuardedFileInstance::References(std::u16string_view AName)
{
    TCVNSpinReadGuard guard(InstanceLock());
    // An empty privilege holds no reference, so an empty AName matches nothing.
    return !FPrivilege.empty() && SameText(FPrivilege, AName);
}

void TCVNGuardedFileInstance::Assign(const TCVNObjectInstance& AInstance)
{
    TCVNObjectInstance::Assign(AInstance);
    // An instance of another kind supplies only the base part and leaves both fields as they were.
    // Copying the name takes no reference on the privilege.
    if (auto* instance = dynamic_cast<const TCVNGuardedFileInstance*>(&AInstance)) {
        FFileName = instance->FFileName;
        FPrivilege = instance->FPrivilege;
    }
}

void TCVNGuardedFileInstance::LoadFromStream(TCVNStream& AStream, TCVNObjectVersion AVersion)
{
    TCVNObjectInstance::LoadFromStream(AStream, AVersion);
    // Both strings are read for every AVersion and in the order SaveToStream writes them. Change
    // one side only and stored objects are misread.
    FFileName = AStream.ReadString();
    FPrivilege = AStream.ReadString();
}

void TCVNGuardedFileInstance::SaveToStream(TCVNStream& AStream, TCVNObjectVersion AVersion)
{
    TCVNObjectInstance::SaveToStream(AStream, AVersion);
    AStream.WriteString(FFileName);
    AStream.WriteString(FPrivilege);
}

void TCVNGuardedFileInstance::SaveToJSON(TCVNJSONWriter& AWriter)
{
    TCVNObjectInstance::SaveToJSON(AWriter);
    AWriter.StringProperty(u"FileName", FFileName);
    AWriter.StringProperty(u"Privilege", FPrivilege);
}

void TCVNGuardedFileInstance::Update(std::u16string_view AFileName)
{
    TCVNSpinWriteGuard guard(InstanceLock());
    // An unchanged name ends here, with no new version and no change reported.
    if (SameFileName(AFileName))
        return;
    try {
        FFileName = AFileName;
        // The next request loads the new file.
        SetNewVersionRequired();
        Changed();
    } catch (const Exception& e) {
        RaiseUpdateError(e.Message());
    }
}

void TCVNGuardedFileInstance::SetPrivileges(std::u16string_view APrivilege)
{
    TCVNSpinWriteGuard guard(InstanceLock());
    // A change of case alone is ignored: with "Admin" stored, "ADMIN" leaves "Admin" in place.
    if (SameText(FPrivilege, APrivilege))
        return;
    try {
        // Taking the new reference first means that a missing privilege throws while the old
        // reference and FPrivilege are still intact. Going from "A" to empty skips this step and
        // only gives "A" back.
        if (!APrivilege.empty())
            ReferencePrivilege(APrivilege);
        if (!FPrivilege.empty())
            DereferencePrivilege(FPrivilege);
        FPrivilege = APrivilege;
        Changed();
    } catch (const Exception& e) {
        RaiseUpdateError(e.Message());
    }
}

void TCVNGuardedFileInstance::GetPrivileges(TCVNJSONWriter& AWriter)
{
    TCVNSpinReadGuard guard(InstanceLock());
    AWriter.StringProperty(u"Privilege", FPrivilege);
}

String TCVNGuardedFileInstance::FileName()
{
    TCVNSpinReadGuard guard(InstanceLock());
    // The copy is made while the lock is held. Methods here that already hold it read the fields
    // directly instead of calling the getters.
    return FFileName;
}

String TCVNGuardedFileInstance::Privilege()
{
    TCVNSpinReadGuard guard(InstanceLock());
    return FPrivilege;
}

// ---- TCVNGuardedFileManager -----------------------------------------------------------------------------------------

void TCVNGuardedFileManager::InstallFileInstance(std::u16string_view AName, std::u16string_view AFileName)
{
    // Checked before the lock is taken, so the registry is not blocked during file access.
    if (!FileExists(GetLocalFileName(AFileName)))
        throw Exception(u"The %s file does not exist", {String(AFileName)});
    TCVNSpinWriteGuard guard(InstancesLock());
    // The cast is unchecked, so the registry must hold nothing but TCVNGuardedFileInstance
    // objects.
    NotifyAfter([&] { static_cast<TCVNGuardedFileInstance*>(AddInstance(AName))->Update(AFileName); });
}

void TCVNGuardedFileManager::SetInstancePrivileges(std::u16string_view AName, std::u16string_view APrivilege)
{
    // A read lock is enough because the set of objects stays the same; SetPrivileges takes the
    // object's own write lock. The order is registry first, then object.
    TCVNSpinReadGuard guard(InstancesLock());
    NotifyAfter([&] { NeedFileInstance(AName)->SetPrivileges(APrivilege); });
}

void TCVNGuardedFileManager::GetInstancePrivileges(std::u16string_view AName, TCVNJSONWriter& AWriter)
{
    TCVNSpinReadGuard guard(InstancesLock());
    NeedFileInstance(AName)->GetPrivileges(AWriter);
}
