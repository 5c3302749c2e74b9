// Registry objects that name a file and are guarded by a privilege (server modules and server applications): the
// file name and privilege with their stream and JSON forms, their changes and the privilege reference; and the registry
// operations that install such an object and read or set its privilege.
#pragma once

#include <string_view>

#include "foundation/cvnobjmgr.h"

// One installed object: no active flag and no reference count in its stored form; it references its privilege.
class TCVNGuardedFileInstance : public TCVNObjectInstance {
public:
    using TCVNObjectInstance::TCVNObjectInstance;

    // Gives back the reference on its privilege.
    void ReleaseReferences() override;
    // Whether its privilege is the name (without regard to case).
    bool References(std::u16string_view AName) override;
    void Assign(const TCVNObjectInstance& AInstance) override;
    // After the name: String FileName, String Privilege.
    void LoadFromStream(TCVNStream& AStream, TCVNObjectVersion AVersion) override;
    void SaveToStream(TCVNStream& AStream, TCVNObjectVersion AVersion) override;
    // "Name", "FileName", "Privilege".
    void SaveToJSON(TCVNJSONWriter& AWriter) override;

    // Under the write lock: nothing when SameFileName; otherwise the name is stored, a new version is required (the
    // next request loads the new file) and the change reported. Failures: "Error updating the %s %s (%s)".
    void Update(std::u16string_view AFileName);
    // Under the write lock: nothing when equal without regard to case; otherwise the new privilege (when not empty)
    // is referenced first, then the old one (when not empty) given back; stored; Changed. Failures as for Update.
    void SetPrivileges(std::u16string_view APrivilege);
    // Under the read lock: the property "Privilege".
    void GetPrivileges(TCVNJSONWriter& AWriter);
    // Under the read lock.
    String FileName();
    String Privilege();

protected:
    // The privilege registry's reference of the named privilege, through the owning registry ("does not exist" when
    // it is missing).
    virtual void ReferencePrivilege(std::u16string_view AName) = 0;
    virtual void DereferencePrivilege(std::u16string_view AName) = 0;
    // Whether AFileName names the stored file already (called under the write lock).
    virtual bool SameFileName(std::u16string_view AFileName) const = 0;

    String FFileName;
    String FPrivilege;
};

// A registry of such objects. The web server's subclasses map resource-relative file names to local paths.
class TCVNGuardedFileManager : public TCVNObjectInstanceManager {
public:
    // The local path of a resource-relative file name.
    virtual String GetLocalFileName(std::u16string_view AFileName) = 0;

protected:
    // "The %s file does not exist" (with AFileName as given) when the local file is missing; otherwise, under the
    // write lock, the object of that name (added when missing) takes the file name (Update); NotifyChanged.
    void InstallFileInstance(std::u16string_view AName, std::u16string_view AFileName);
    // Read lock; the object ("does not exist"); SetPrivileges; NotifyChanged.
    void SetInstancePrivileges(std::u16string_view AName, std::u16string_view APrivilege);
    // Read lock; the object ("does not exist"); GetPrivileges.
    void GetInstancePrivileges(std::u16string_view AName, TCVNJSONWriter& AWriter);

private:
    TCVNGuardedFileInstance* NeedFileInstance(std::u16string_view AName)
    {
        return static_cast<TCVNGuardedFileInstance*>(NeedInstance(AName));
    }
};
