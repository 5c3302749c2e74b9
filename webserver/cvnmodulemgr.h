// Server modules: the registry definitions (name, library file name, guarding privilege) with their stream and JSON
// forms, the versions that load the libraries and pool the per-request contexts, the execution of a request through
// a module's exports, the table of live module requests and the response callback the libraries answer through.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "foundation/cvnlocks.h"
#include "foundation/cvnstream.h"
#include "platform/dynlib.h"
#include "webserver/cvnmodule.h"
#include "webserver/cvnguardedfile.h"

class TCVNHTTPServerRequest;
class TCVNModule;
class TCVNModuleManager;
class TCVNModuleVersion;
class TCVNWebServerSession;

// The interface version the server asks the libraries for (see webserver/cvnmodule.h).
inline constexpr int32_t CVNModuleInterfaceVersion = CVN_MODULE_INTERFACE_VERSION;

// ---- Requests and the response callback -----------------------------------------------------------------------------

// A request that is running a module: its entry in the table of live module requests, whose ID is the request handle
// of the parameter block. The callback finds a request only through this table and only on the thread that
// registered it, while it is registered, so a handle from a library is never taken for an address.
class TCVNModuleRequest : public TCVNHandleObject {
public:
    // ACallbackStream receives the body of a stream response before it is sent.
    TCVNModuleRequest(TCVNHTTPServerRequest& ARequest, TCVNMemoryStream& ACallbackStream)
        : FRequest(ARequest), FCallbackStream(ACallbackStream)
    {
    }

    TCVNHTTPServerRequest& Request() const { return FRequest; }
    TCVNMemoryStream& CallbackStream() const { return FCallbackStream; }
    // Whether the callback sent the response.
    bool Answered() const { return FAnswered; }
    void SetAnswered() { FAnswered = true; }
    // Whether a callback for this request is running (a content stream that calls back is refused).
    bool InCallback() const { return FInCallback; }
    void SetInCallback(bool AValue) { FInCallback = AValue; }

private:
    TCVNHTTPServerRequest& FRequest;
    TCVNMemoryStream& FCallbackStream;
    bool FAnswered = false;
    bool FInCallback = false;
};

// Holds a request in the table of live module requests for its scope, as the calling thread's current module request.
// The ID is never 0.
class TCVNModuleRequestRegistration {
public:
    TCVNModuleRequestRegistration(TCVNHTTPServerRequest& ARequest, TCVNMemoryStream& ACallbackStream);
    ~TCVNModuleRequestRegistration();
    TCVNModuleRequestRegistration(const TCVNModuleRequestRegistration&) = delete;
    TCVNModuleRequestRegistration& operator=(const TCVNModuleRequestRegistration&) = delete;

    uint32_t ID() const { return static_cast<uint32_t>(FRequest.Handle()); }
    TCVNModuleRequest& Request() { return FRequest; }

private:
    TCVNModuleRequest FRequest;
    TCVNModuleRequest* FPrevious;
};

// The response callback handed to every library (SetCVNModuleCallbackFunction). It looks the request up by ID (an ID
// that is not a request registered on the calling thread is refused), reads the response block of the kind in place
// (no copy) with every count checked, checks the status, the headers and the cookies, loads them into the response
// and sends it. False when anything fails, or when the request already has its answer; nothing is sent then.
extern "C" CVNBool ModuleResponseCallback(CVNRequestID ARequest, int32_t AKind,
                                          const CVNContentStream* AContentStream, const void* AData,
                                          const int32_t* ADataSize);

// ---- Contexts and versions ------------------------------------------------------------------------------------------

// One request's use of a loaded module version: the handle the library gave at OpenCVNModule (0 between requests).
// Pooled by its version; serves one request at a time.
class TCVNModuleContext : public TCVNObject {
public:
    explicit TCVNModuleContext(TCVNModuleVersion* AVersion) : FVersion(AVersion) {}

    // OpenCVNModule, CVNExecute with the block (nil when empty), GetCVNModuleErrorMsg when it failed, and always
    // CloseCVNModule for a handle that is not 0. Errors are the inner messages (the caller adds the module's name):
    // "An error occurred with the web server module call %s (OS Error: %s)" and "Web server module execution error:
    // %s". When both the execution and the close fail, the execution's error is the one raised.
    void Execute(const void* AParams, int64_t AParamsSize);

    TCVNModuleVersion* Version() const { return FVersion; }
    uint32_t Handle() const { return FHandle; }
    // Whether LoadModule succeeded for the current use (the library's user count holds one for it).
    bool Loaded() const { return FLoaded; }

private:
    friend class TCVNModuleVersion;

    TCVNModuleVersion* FVersion; // borrowed: the version owns its pooled contexts and outlives every use
    uint32_t FHandle = 0;
    bool FLoaded = false;
};

// One loaded state of a module. It copies the file names when it is made; its library is loaded at the first context
// and stays loaded while the version exists (unloaded when the version is freed, through the registry's unload
// queue, outside the registry's locks). Its own mutex guards the library, its user count and the context pool: it is
// never held while a registry lock is waited for.
class TCVNModuleVersion : public TCVNObjectInstanceVersion {
public:
    explicit TCVNModuleVersion(TCVNObjectInstance* AInstance);
    // Hands a loaded library to the registry's unload queue.
    ~TCVNModuleVersion() override;

    // Copies the file name and resolves its local file name (which may raise "Invalid path %s specified").
    void Initialize() override;

    // A pooled context or a new one, then LoadModule; on a failure the context goes back to the pool and the error
    // (an inner message) passes on.
    TCVNModuleContext* GetContext();
    // The context back to the pool; the library's user count - 1 for a context whose load succeeded (never unloads).
    void PutContext(TCVNModuleContext* AContext);

    // Loads the library when it is not loaded (from a private copy of FLocalFileName), looks up the exports, checks
    // ValidateCVNModule(AVersion) and hands over the response callback; when it is loaded already, only
    // ValidateCVNModule again. The user count + 1 on success; on a failure the library is unloaded again when no
    // other user holds it. Errors: "The web server module could not be loaded (OS Error: %s)", "The module is not a
    // valid web server module", and the call error of SetCVNModuleCallbackFunction.
    void LoadModule(int32_t AVersion);

    const String& FileName() const { return FFileName; }
    const String& LocalFileName() const { return FLocalFileName; }
    // Under the version's mutex.
    bool Loaded();
    int32_t ModuleInstanceCount();
    int ContextCount();
    // An export of the loaded library, or nil (for tests and diagnostics).
    void* LibrarySymbol(const char* AName);

private:
    friend class TCVNModuleContext;

    // LoadModule with the mutex held.
    void DoLoadModule(int32_t AVersion);
    void UnloadLibrary();

    TCVNModuleManager* FManager; // borrowed: the registry outlives its versions
    String FFileName;
    String FLocalFileName;
    std::mutex FLock;
    std::unique_ptr<TPlatformLibrary> FModuleInstance;
    int32_t FModuleInstanceCount = 0;
    CVNValidateModuleFunction FValidate = nullptr;
    CVNSetModuleCallbackFunction FSetCallback = nullptr;
    CVNOpenModuleFunction FOpen = nullptr;
    CVNExecuteFunction FExecute = nullptr;
    CVNGetModuleErrorMsgFunction FGetErrorMsg = nullptr;
    CVNCloseModuleFunction FClose = nullptr;
    // The system's text for each export that was not found, by the order above.
    std::string FMissing[6];
    std::vector<std::unique_ptr<TCVNModuleContext>> FContexts; // every context of the version
    std::vector<TCVNModuleContext*> FContextStack;              // the free ones
};

// One installed module.
class TCVNModule : public TCVNGuardedFileInstance {
public:
    using TCVNGuardedFileInstance::TCVNGuardedFileInstance;

    std::unique_ptr<TCVNObjectInstanceVersion> CreateVersion() override;

    // The version a request uses (the caller holds the registry's read lock): the library file's local path and
    // identity (which file, its size and last-write time) are read, then, under the module's write lock, a new
    // version is required when they differ from the ones seen last (both then stored), and the current version (a new
    // one when required) is marked as used. The full confinement check of the path runs only when the name or the
    // file it leads to differs from the last one checked; otherwise one stat of the path tells they are the same.
    TCVNModuleVersion* BeginRequest();

protected:
    void ReferencePrivilege(std::u16string_view AName) override;
    void DereferencePrivilege(std::u16string_view AName) override;
    // Exactly: file names differ by letter case on this system, so a name in another case is another file.
    bool SameFileName(std::u16string_view AFileName) const override { return FFileName == AFileName; }

private:
    friend class TCVNModuleVersion; // reads the fields while the module's write lock is held

    TCVNModuleManager* ModuleManager() const;

    // Which file a path led to and its state, by one stat with links followed (nothing found: all zero).
    struct TFileSeen {
        uint64_t Device = 0;
        uint64_t Inode = 0;
        int64_t Size = 0;
        int64_t Modified = 0; // nanoseconds since 1970
        bool Exists = false;
        bool operator==(const TFileSeen&) const = default;
    };
    static TFileSeen LookAtFile(std::u16string_view AFileName);

    // The library file as last seen by a request: its local path and identity (none at first).
    String FLastLocalFileName;
    TFileSeen FLastIdentity;
    // The path whose confinement was last checked in full, with the file it led to then (empty: none).
    String FCheckedFileName;
    TFileSeen FCheckedIdentity;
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
class TCVNModuleManager : public TCVNGuardedFileManager {
public:
    TCVNModuleManager();
    // Frees every version and unloads their libraries before the registry goes.
    ~TCVNModuleManager() override;

    String PluralTypeName() const override { return u"Modules"; }
    std::unique_ptr<TCVNObjectInstances> CreateInstances() override;

    // The privilege registry's reference of the named privilege ("does not exist" when it is missing).
    virtual void ReferenceGrantedPrivilege(std::u16string_view AName) = 0;
    virtual void DereferenceGrantedPrivilege(std::u16string_view AName) = 0;
    // The local path of a module's file name by the text part of the confinement rule alone, or empty when that is
    // not known (then every request checks the name in full by GetLocalFileName).
    virtual String ExpandLocalFileName(std::u16string_view) { return String(); }
    // True without a session, else the session's HasPrivilege.
    virtual bool SessionHasPrivilege(std::u16string_view AName, TCVNWebServerSession* ASession);
    // The session's CheckPrivilege when there is a session.
    virtual void CheckSessionPrivilege(std::u16string_view AName, TCVNWebServerSession* ASession);

    // "The %s file does not exist" (with AFileName as given) when the local file is missing; otherwise, under the
    // write lock, the module of that name (added when missing) takes the file name; NotifyChanged.
    void InstallModule(std::u16string_view AName, std::u16string_view AFileName)
    {
        InstallFileInstance(AName, AFileName);
    }
    void RenameModule(std::u16string_view AName, std::u16string_view ANewName) { RenameNamedInstance(AName, ANewName); }
    // A module whose requests still run stays until the last one ends; its library is unloaded then.
    void UninstallModule(std::u16string_view AName);
    // Read lock; the module ("does not exist"); SetPrivileges; NotifyChanged.
    void SetModulePrivileges(std::u16string_view AName, std::u16string_view APrivilege)
    {
        SetInstancePrivileges(AName, APrivilege);
    }
    void GetModulePrivileges(std::u16string_view AName, TCVNJSONWriter& AWriter)
    {
        GetInstancePrivileges(AName, AWriter);
    }
    // "Modules": [ ... ] (the caller has opened the enclosing object).
    void GetModules(TCVNJSONWriter& AWriter) { SaveToJSON(AWriter); }
    // Appends "module (Server Module)" for each module guarded by the privilege.
    void AddReferencingModules(std::u16string_view APrivilegeName, TStringArray& ANames)
    {
        AddReferencingInstances(APrivilegeName, ANames);
    }

    // Runs one request through the named module: with ASession's write lock (taken here when the calling thread does
    // not hold it already) and the registry's read lock, the module, which must exist and be guarded by a privilege
    // the session holds (else the registry's "does not exist" error, so a module the session may not run looks
    // absent); its version for the request (BeginRequest); outside the registry's locks a context of the version
    // (LoadModule), Execute with the block; always the context back, the version's use ended (freeing a version that
    // is no longer current) and the libraries of freed versions unloaded. Errors of the version read "An error
    // occurred with the web server module %s (%s)" with the module's name and the inner message.
    void ExecuteModule(std::u16string_view AName, TCVNMemoryStream& AParamsStream, TCVNWebServerSession* ASession);
    // "An error occurred with the web server module %s (%s)".
    [[noreturn]] static void RaiseModuleError(std::u16string_view AModuleName, std::u16string_view AMessage);

    // A freed version's library, unloaded by the next UnloadQueuedLibraries (versions are freed under the registry's
    // spin locks, where a library's own finalisation should not run).
    void QueueUnload(std::unique_ptr<TPlatformLibrary> ALibrary);
    // Unloads the queued libraries; called with no registry lock held.
    void UnloadQueuedLibraries();

private:
    // The end of a request's use of a version: EndVersionUse, without the registry's exclusive lock for the current
    // version of a module that is not being removed.
    void EndRequest(TCVNModuleVersion* AVersion);

    std::mutex FUnloadLock;
    std::vector<std::unique_ptr<TPlatformLibrary>> FUnloadQueue; // FUnloadLock
};
