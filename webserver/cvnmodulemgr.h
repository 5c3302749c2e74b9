// Server modules as registry definitions (name, library file name, guarding privilege) with their stream and JSON
// forms, kept in the module registry; loading and calling the libraries build on the module version.
#pragma once

#include <memory>
#include <string_view>

#include "webserver/cvnobjmgr.h"

class TCVNModuleManager;
class TCVNWebServerSession;

// One loaded state of a module. It copies the file names when it is made; the loaded library, its entry points and
// the pool of module contexts are added by the module loader.
class TCVNModuleVersion : public TCVNObjectInstanceVersion {
public:
    using TCVNObjectInstanceVersion::TCVNObjectInstanceVersion;

    // Copies the file name and resolves its local file name (which may raise "Invalid path %s specified").
    void Initialize() override;

    const String& FileName() const { return FFileName; }
    const String& LocalFileName() const { return FLocalFileName; }

private:
    String FFileName;
    String FLocalFileName;
};

// One installed module: no active flag and no reference count in its stored form; it references its privilege.
class TCVNModule : public TCVNObjectInstance {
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
    std::unique_ptr<TCVNObjectInstanceVersion> CreateVersion() override;

    // Under the write lock: nothing when the name equals the current one without regard to case; otherwise the name
    // is stored, a new version is required and the change reported. Failures: "Error updating the %s %s (%s)".
    void Update(std::u16string_view AFileName);
    // Under the write lock: nothing when equal without regard to case; otherwise the new privilege (when not empty)
    // is referenced first, then the old one (when not empty) given back; stored; Changed. Failures as for Update.
    void SetPrivileges(std::u16string_view APrivilege);
    // Under the read lock: the property "Privilege".
    void GetPrivileges(TCVNJSONWriter& AWriter);
    // Under the read lock.
    String FileName();
    String Privilege();

private:
    friend class TCVNModuleVersion; // reads the fields while the module's write lock is held

    TCVNModuleManager* ModuleManager() const;

    String FFileName;
    String FPrivilege;
};

class TCVNModules : public TCVNObjectInstances {
public:
    using TCVNObjectInstances::TCVNObjectInstances;

    std::unique_ptr<TCVNObjectInstance> CreateInstance(std::u16string_view AName) override;
    String TypeName() const override { return u"server module"; }
    bool AllowAddExisting() const override { return true; }
};

// The module registry. The web server's subclass binds the privilege references to the privilege registry, maps
// resource-relative file names to local paths and schedules the server-database write in Changed.
class TCVNModuleManager : public TCVNObjectInstanceManager {
public:
    TCVNModuleManager();

    String PluralTypeName() const override { return u"Modules"; }
    std::unique_ptr<TCVNObjectInstances> CreateInstances() override;

    // The privilege registry's reference of the named privilege ("does not exist" when it is missing).
    virtual void ReferenceGrantedPrivilege(std::u16string_view AName) = 0;
    virtual void DereferenceGrantedPrivilege(std::u16string_view AName) = 0;
    // True without a session, else the session's HasPrivilege.
    virtual bool SessionHasPrivilege(std::u16string_view AName, TCVNWebServerSession* ASession);
    // The session's CheckPrivilege when there is a session.
    virtual void CheckSessionPrivilege(std::u16string_view AName, TCVNWebServerSession* ASession);
    // The local path of a resource-relative file name.
    virtual String GetLocalFileName(std::u16string_view AFileName) = 0;

    // "The %s file does not exist" (with AFileName as given) when the local file is missing; otherwise, under the
    // write lock, the module of that name (added when missing) takes the file name; NotifyChanged.
    void InstallModule(std::u16string_view AName, std::u16string_view AFileName);
    void RenameModule(std::u16string_view AName, std::u16string_view ANewName) { RenameNamedInstance(AName, ANewName); }
    void UninstallModule(std::u16string_view AName) { RemoveNamedInstance(AName); }
    // Read lock; the module ("does not exist"); SetPrivileges; NotifyChanged.
    void SetModulePrivileges(std::u16string_view AName, std::u16string_view APrivilege);
    void GetModulePrivileges(std::u16string_view AName, TCVNJSONWriter& AWriter);
    // "Modules": [ ... ] (the caller has opened the enclosing object).
    void GetModules(TCVNJSONWriter& AWriter) { SaveToJSON(AWriter); }
    // Appends "module (Server Module)" for each module guarded by the privilege.
    void AddReferencingModules(std::u16string_view APrivilegeName, TStringArray& ANames)
    {
        AddReferencingInstances(APrivilegeName, ANames);
    }

private:
    TCVNModule* NeedModule(std::u16string_view AName) { return static_cast<TCVNModule*>(NeedInstance(AName)); }
};
