// Server applications as registry definitions (name, application file name, guarding privilege) with their stream and
// JSON forms, kept in the server-application registry; loading and running build on the application version.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "webserver/cvnguardedfile.h"

class TCVNServerApplicationManager;
class TCVNWebServerSession;
class TCVNExecutionContext;

// The per-request execution context of a loaded application (created by the application loader, which adds its
// version, instance and request manager); sessions hold the one being debugged. It owns the program's execution
// context.
class TCVNServerApplicationContext {
public:
    explicit TCVNServerApplicationContext(std::unique_ptr<TCVNExecutionContext> AExecutionContext);
    virtual ~TCVNServerApplicationContext();
    TCVNServerApplicationContext(const TCVNServerApplicationContext&) = delete;
    TCVNServerApplicationContext& operator=(const TCVNServerApplicationContext&) = delete;

    TCVNExecutionContext* ExecutionContext() const { return FExecutionContext.get(); }

private:
    std::unique_ptr<TCVNExecutionContext> FExecutionContext;
};

// One loaded state of an application. It copies the file names when it is made; the application model, its program
// instructions and the pool of execution contexts are added by the application loader.
class TCVNServerApplicationVersion : public TCVNObjectInstanceVersion {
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

// One installed application.
class TCVNServerApplication : public TCVNGuardedFileInstance {
public:
    using TCVNGuardedFileInstance::TCVNGuardedFileInstance;

    std::unique_ptr<TCVNObjectInstanceVersion> CreateVersion() override;

protected:
    void ReferencePrivilege(std::u16string_view AName) override;
    void DereferencePrivilege(std::u16string_view AName) override;
    // Without regard to case.
    bool SameFileName(std::u16string_view AFileName) const override;

private:
    friend class TCVNServerApplicationVersion; // reads the fields while the application's write lock is held

    TCVNServerApplicationManager* ApplicationManager() const;
};

class TCVNServerApplications : public TCVNObjectInstances {
public:
    using TCVNObjectInstances::TCVNObjectInstances;

    std::unique_ptr<TCVNObjectInstance> CreateInstance(std::u16string_view AName) override;
    String TypeName() const override { return u"server application"; }
    bool AllowAddExisting() const override { return true; }
};

// The server-application registry. The web server's subclass binds the privilege references to the privilege
// registry, maps resource-relative file names to local paths and schedules the server-database write in Changed.
class TCVNServerApplicationManager : public TCVNGuardedFileManager {
public:
    TCVNServerApplicationManager();

    String PluralTypeName() const override { return u"Applications"; }
    std::unique_ptr<TCVNObjectInstances> CreateInstances() override;

    // The privilege registry's reference count of the named privilege ("does not exist" when it is missing).
    virtual void ReferencePrivilege(std::u16string_view AName) = 0;
    virtual void DereferencePrivilege(std::u16string_view AName) = 0;
    // True without a session, else the session's HasPrivilege.
    virtual bool HasPrivilege(std::u16string_view AName, TCVNWebServerSession* ASession);
    // The session's CheckPrivilege when there is a session.
    virtual void CheckPrivilege(std::u16string_view AName, TCVNWebServerSession* ASession);

    String ApplicationsPath() const;
    void SetApplicationsPath(std::u16string_view AValue);

    // "The %s file does not exist" (with AFileName as given) when the local file is missing; otherwise, under the
    // write lock, the application of that name (added when missing) takes the file name; NotifyChanged.
    void InstallApplication(std::u16string_view AName, std::u16string_view AFileName)
    {
        InstallFileInstance(AName, AFileName);
    }
    void RenameApplication(std::u16string_view AName, std::u16string_view ANewName)
    {
        RenameNamedInstance(AName, ANewName);
    }
    void UninstallApplication(std::u16string_view AName) { RemoveNamedInstance(AName); }
    // Read lock; the application ("does not exist"); SetPrivileges; NotifyChanged.
    void SetApplicationPrivileges(std::u16string_view AName, std::u16string_view APrivilege)
    {
        SetInstancePrivileges(AName, APrivilege);
    }
    void GetApplicationPrivileges(std::u16string_view AName, TCVNJSONWriter& AWriter)
    {
        GetInstancePrivileges(AName, AWriter);
    }
    // "Applications": [ ... ] (the caller has opened the enclosing object).
    void GetApplications(TCVNJSONWriter& AWriter) { SaveToJSON(AWriter); }
    // Appends "application (Server Application)" for each application guarded by the privilege.
    void AddReferencingApplications(std::u16string_view APrivilegeName, TStringArray& ANames)
    {
        AddReferencingInstances(APrivilegeName, ANames);
    }

private:
    mutable std::mutex FPathLock;
    String FApplicationsPath;
};
