// Server applications as registry definitions (name, application file name, guarding privilege) with their stream and
// JSON forms, kept in the server-application registry; loading and running build on the application version.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include <vector>

#include "webserver/cvnguardedfile.h"
#include "webserver/cvnreqmanager.h"

class TCVNApplication;
class TCVNServerApplicationManager;
class TCVNWebServerRequest;
class TCVNWebServerSession;
class TCVNExecutionContext;

class TCVNServerApplicationVersion;

// A model of a server application as the server makes one for each loaded version (before its application file is
// read): the compiler's nodes, the base type aliases, the server's run-time classes, and the context class as the
// program's globals ("__Globals__").
std::unique_ptr<TCVNApplication> CreateServerApplicationModel(std::u16string_view AName);
// The messages of the model's last compilation, one a line (CR LF), each followed by where it was found: " (unit,
// line L, column C)" when it names a unit and a line.
String CompileMessagesText(const TCVNApplication& AModel);

// One execution context of a loaded application version: the program's global object (its published RequestManager
// is a global of every server application), the request manager and the program's execution context. Contexts are
// pooled per version and used by one request at a time; sessions hold the one being debugged.
class TCVNServerApplicationContext : public TCVNObject {
public:
    // A context of a version: Prepare makes its request manager and execution context.
    TCVNServerApplicationContext(TCVNServerApplicationVersion* AVersion, TCVNApplication* AApplication);
    // A context around a given execution context (no version).
    explicit TCVNServerApplicationContext(std::unique_ptr<TCVNExecutionContext> AExecutionContext);
    ~TCVNServerApplicationContext() override;
    TCVNServerApplicationContext(const TCVNServerApplicationContext&) = delete;
    TCVNServerApplicationContext& operator=(const TCVNServerApplicationContext&) = delete;

    TCVNExecutionContext* ExecutionContext() const { return FExecutionContext.get(); }
    TCVNServerApplicationRequestManager* RequestManager() const { return FRequestManager.get(); }
    TCVNServerApplicationVersion* ApplicationVersion() const { return FApplicationVersion; }
    TCVNApplication* ApplicationInstance() const { return FApplicationInstance; }

    // Makes the request manager (CreateRequestManager) and the execution context (call depth 16384 frames, this
    // context as the program's global object) when missing.
    void Prepare();
    // Runs the program once for ARequest, in normal mode on the calling thread. What the run was lent is withdrawn,
    // the request let go and the values of the run above the globals cleared when it ends, also when it raises.
    void Execute(TCVNWebServerRequest* ARequest) { Run(ARequest, false); }
    // The same as a debugged run: on the execution context's own thread in monitored mode, driven by the debugger
    // commands, while the calling thread waits until it ends; its error is raised again here.
    void DebugExecute(TCVNWebServerRequest* ARequest) { Run(ARequest, true); }
    // Runs ARun with the request manager's per-thread state current (its directory, its lending).
    void RunActivated(const std::function<void()>& ARun);

protected:
    virtual std::unique_ptr<TCVNServerApplicationRequestManager> CreateRequestManager();

private:
    void Run(TCVNWebServerRequest* ARequest, bool ADebug);
    void ClearRunValues();

    TCVNServerApplicationVersion* FApplicationVersion = nullptr; // not owned
    TCVNApplication* FApplicationInstance = nullptr;             // not owned
    std::unique_ptr<TCVNServerApplicationRequestManager> FRequestManager;
    std::unique_ptr<TCVNExecutionContext> FExecutionContext;
};

// One loaded state of an application: the application model read from the application file, compiled and emitted
// once, and the pool of idle contexts. It copies the file names when it is made.
class TCVNServerApplicationVersion : public TCVNObjectInstanceVersion {
public:
    using TCVNObjectInstanceVersion::TCVNObjectInstanceVersion;
    ~TCVNServerApplicationVersion() override;

    // Copies the file name and resolves its local file name (which may raise "Invalid path %s specified"), then
    // loads, compiles and emits the application. Compile errors of the program leave a version without
    // instructions (every run fails with "Cannot start execution environment, compilation failed (%s)") and are
    // reported to the manager's CompileFailed; so are those of a unit, whose abort then propagates like every other
    // failure, and the version is not made.
    void Initialize() override;

    // The two halves of Initialize: the application's fields copied (under its write lock), then the load, compile
    // and emit, which the manager runs outside every lock.
    void Capture();
    void Load();

    const String& FileName() const { return FFileName; }
    const String& LocalFileName() const { return FLocalFileName; }
    TCVNApplication* ApplicationInstance() const { return FApplicationInstance.get(); }

    // The pool (the caller holds the application's write lock): an idle context or nullptr, and a context back.
    std::unique_ptr<TCVNServerApplicationContext> TakeIdleContext();
    void AddIdleContext(std::unique_ptr<TCVNServerApplicationContext> AContext);

private:
    String FFileName;
    String FApplicationName;
    String FLocalFileName;
    std::unique_ptr<TCVNApplication> FApplicationInstance;
    std::vector<std::unique_ptr<TCVNServerApplicationContext>> FIdleContexts; // destroyed before the model
};

// One installed application.
class TCVNServerApplication : public TCVNGuardedFileInstance {
public:
    using TCVNGuardedFileInstance::TCVNGuardedFileInstance;

    std::unique_ptr<TCVNObjectInstanceVersion> CreateVersion() override;

    // What the file looked like when last checked (path-based: time, size and inode; no stream kept open).
    struct TFileStamp {
        bool Exists = false;
        int64_t ModifiedNanoseconds = 0;
        int64_t Size = 0;
        uint64_t Inode = 0;
        friend bool operator==(const TFileStamp&, const TFileStamp&) = default;
    };

protected:
    void ReferencePrivilege(std::u16string_view AName) override;
    void DereferencePrivilege(std::u16string_view AName) override;
    // Without regard to case.
    bool SameFileName(std::u16string_view AFileName) const override;

private:
    friend class TCVNServerApplicationVersion; // reads the fields while the application's write lock is held
    friend class TCVNServerApplicationManager;  // the file's stamp, under the application's write lock

    TCVNServerApplicationManager* ApplicationManager() const;

    TFileStamp FLastStamp;
    String FLastLocalFileName;
    // The load of a new version in progress (under the application's write lock); waiters share it.
    struct TLoad;
    std::shared_ptr<TLoad> FLoad;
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

    // Runs one request: a context of the application's current version (loaded first when the file changed or no
    // version exists), its Execute, and the context back to its version, also when the run raises. An application
    // that is not installed, or whose privilege the session lacks, raises "The %s %s does not exist".
    void ExecuteApplication(std::u16string_view AName, TCVNWebServerRequest* ARequest, TCVNWebServerSession* ASession);
    // A prepared context of the application's current version, and its return (nothing for nil; the variable is set
    // to nil; a version that is neither current nor in use any more is freed). A context made without a version is
    // not the registry's: its return only clears the variable.
    TCVNServerApplicationContext* GetApplicationContext(std::u16string_view AName, TCVNWebServerSession* ASession);
    void PutApplicationContext(TCVNServerApplicationContext*& AContext);

    // ---- Debugger: a context held by a session between requests. Every operation but the first raises "There is no
    // active debug context for this session" without a context.
    // CheckPrivilege "DebugApplication", then a context as GetApplicationContext.
    TCVNServerApplicationContext* GetApplicationDebuggerContext(std::u16string_view AName,
                                                                TCVNWebServerSession* ASession);
    // A debugged run of the context is reset (its waiters wake); the context goes back to its version.
    void PutApplicationDebuggerContext(TCVNServerApplicationContext*& AContext);
    // The server stops: every debugged run is reset, monitors return, and no debugged run starts any more.
    void StopDebugging();
    // Runs ARequest monitored on the context's execution thread; returns when the run ends.
    void DebugApplication(TCVNServerApplicationContext* AContext, TCVNWebServerRequest* ARequest);
    // Waits until the debugged run stops (or starts, or ends), then writes its state.
    void DebuggerMonitor(TCVNServerApplicationContext* AContext, TCVNJSONWriter& AWriter);
    void DebuggerPause(TCVNServerApplicationContext* AContext);
    void DebuggerStepOver(TCVNServerApplicationContext* AContext);
    void DebuggerStepInto(TCVNServerApplicationContext* AContext);
    void DebuggerStepOut(TCVNServerApplicationContext* AContext);
    void DebuggerContinue(TCVNServerApplicationContext* AContext);
    void DebuggerReset(TCVNServerApplicationContext* AContext);
    // The model's breakpoints replaced by the reader's, placed again in every unit, and written back.
    void DebuggerSetBreakpoints(TCVNServerApplicationContext* AContext, TCVNJSONReader& AReader,
                                TCVNJSONWriter& AWriter);
    // Units are named as the model knows them (the program or a unit of the application file): no name opens a file.
    void DebuggerSetBreakpoint(TCVNServerApplicationContext* AContext, std::u16string_view AUnitName, int32_t ALine);
    void DebuggerClearBreakpoint(TCVNServerApplicationContext* AContext, std::u16string_view AUnitName, int32_t ALine);
    void DebuggerEnableBreakpoint(TCVNServerApplicationContext* AContext, std::u16string_view AUnitName,
                                  int32_t ALine);
    void DebuggerDisableBreakpoint(TCVNServerApplicationContext* AContext, std::u16string_view AUnitName,
                                   int32_t ALine);

    // A new context of a version (the web server makes its own kind).
    virtual std::unique_ptr<TCVNServerApplicationContext> CreateContext(TCVNServerApplicationVersion* AVersion,
                                                                        TCVNApplication* AApplication);
    // The compile messages of a version whose program or units did not compile (CompileMessagesText; the web server
    // logs them).
    virtual void CompileFailed(std::u16string_view AName, std::u16string_view AMessages);

private:
    bool DebuggingStopped();

    mutable std::mutex FPathLock;
    String FApplicationsPath;
    std::mutex FDebugLock;
    std::vector<TCVNServerApplicationContext*> FDebugContexts; // FDebugLock: held by sessions
    bool FDebugStopped = false;                                // FDebugLock
    int32_t FActiveDebugRuns = 0;                              // FDebugLock
    std::condition_variable FDebugRunEnded;                    // FActiveDebugRuns fell
};
