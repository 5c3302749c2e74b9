// The web server component (settings, the HTTP server manager with the sessions and the six registries, built-in
// objects, server database, event log, timers, statistics, local paths) and its request object, which dispatches the
// dynamic requests to the keep-alive, authentication, administration, databases, modules, applications and debugger
// resources.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbaccess/cvndbmgr.h"
#include "foundation/cvncomponent.h"
#include "foundation/cvnjson.h"
#include "foundation/cvnlocks.h"
#include "foundation/cvnstring.h"
#include "foundation/cvnthread.h"
#include "net/cvnhttpmgr.h"
#include "net/cvnsrvrequest.h"
#include "webserver/cvnadmin.h"
#include "webserver/cvnappmgr.h"
#include "webserver/cvneventlog.h"
#include "webserver/cvnmodulemgr.h"
#include "webserver/cvnprivmgr.h"
#include "webserver/cvnrolemgr.h"
#include "webserver/cvnserverdb.h"
#include "webserver/cvnsessionmgr.h"
#include "webserver/cvnusermgr.h"

class TCVNWebServer;
class TCVNWebServerRequest;

enum TCVNWebServerPasswordHashType { phtSHA256, phtSHA512 };

// The figures of the administration status operation.
struct TCVNWebServerStatistics {
    int64_t MemoryUsage = 0; // bytes allocated by the process's heap
    int32_t NumSessions = 0;
    TCVNHTTPServerStatistics HTTPStatistics;
};

// What the request objects need to serve files: the content folder, and the server's own files, which are never sent
// as content even when they lie in it.
struct TCVNWebServerFilePaths {
    String ContentDirectory;                 // absolute
    std::vector<std::string> PrivateFiles;   // canonical paths (UTF-8)
    std::vector<std::string> PrivateFolders; // canonical paths (UTF-8) with a trailing "/"
};

// The deepest resource-relative name, in components below its resource folder, that GetLocalFileName maps; a deeper
// name is refused as an invalid path, so that no walk over the components of a client's name grows without bound.
inline constexpr size_t MaxLocalFileNameDepth = 256;

// The path with links resolved as far as it exists; the part that does not exist yet is appended as it is (the path
// is absolute and free of "." and ".." already). A path that cannot be resolved at all comes back unchanged.
std::string CanonicalLocalPath(const std::string& APath);

// The password the built-in "Administrator" gets when no server database exists yet (a setting of the component).
inline constexpr std::u16string_view WebServerBuiltInAdministratorPassword = u"WJPHarbors";

// ---- Registries bound to the component ------------------------------------------------------------------------------
// Each schedules the deferred server-database write in Changed and reaches the other registries through the component.

class TCVNWebServerPrivilegeManager : public TCVNPrivilegeManager {
public:
    explicit TCVNWebServerPrivilegeManager(TCVNWebServer* AWebServer) : FWebServer(AWebServer) {}
    void Changed() override;
    // The roles, databases, modules and applications (in this order) that refer to the privilege.
    void GetReferencingInstances(std::u16string_view AName, TStringArray& AList) override;

private:
    TCVNWebServer* FWebServer;
};

class TCVNWebServerRoleManager : public TCVNRoleManager {
public:
    explicit TCVNWebServerRoleManager(TCVNWebServer* AWebServer) : FWebServer(AWebServer) {}
    void Changed() override;
    void ReferenceGrantedPrivilege(std::u16string_view AName) override;
    void DereferenceGrantedPrivilege(std::u16string_view AName) override;
    // The users that hold the role.
    void GetReferencingInstances(std::u16string_view AName, TStringArray& AList) override;

private:
    TCVNWebServer* FWebServer;
};

class TCVNWebServerUserManager : public TCVNUserManager {
public:
    explicit TCVNWebServerUserManager(TCVNWebServer* AWebServer) : FWebServer(AWebServer) {}
    void Changed() override;
    void ReferenceGrantedRole(std::u16string_view AName) override;
    void DereferenceGrantedRole(std::u16string_view AName) override;
    bool IsRoleActive(std::u16string_view AName) override;
    void AddRolePrivileges(std::u16string_view AName, TStringArray& APrivileges) override;
    int32_t GetMaxAuthenticationAttempts() override;
    int32_t GetAuthenticationLockoutTime() override;
    String GeneratePasswordSalt() override;
    String HashPassword(std::u16string_view APassword, std::u16string_view ASalt) override;

private:
    TCVNWebServer* FWebServer;
};

class TCVNWebServerDatabaseManager : public TCVNDatabaseManager {
public:
    explicit TCVNWebServerDatabaseManager(TCVNWebServer* AWebServer) : FWebServer(AWebServer) {}
    void Changed() override;
    void ReferenceGrantedPrivilege(std::u16string_view AName) override;
    void DereferenceGrantedPrivilege(std::u16string_view AName) override;
    int32_t GetConnectionPoolSize() override;

private:
    TCVNWebServer* FWebServer;
};

class TCVNWebServerModuleManager : public TCVNModuleManager {
public:
    explicit TCVNWebServerModuleManager(TCVNWebServer* AWebServer) : FWebServer(AWebServer) {}
    void Changed() override;
    void ReferenceGrantedPrivilege(std::u16string_view AName) override;
    void DereferenceGrantedPrivilege(std::u16string_view AName) override;
    String GetLocalFileName(std::u16string_view AFileName) override;

private:
    TCVNWebServer* FWebServer;
};

class TCVNWebServerApplicationManager : public TCVNServerApplicationManager {
public:
    explicit TCVNWebServerApplicationManager(TCVNWebServer* AWebServer) : FWebServer(AWebServer) {}
    void Changed() override;
    void ReferencePrivilege(std::u16string_view AName) override;
    void DereferencePrivilege(std::u16string_view AName) override;
    String GetLocalFileName(std::u16string_view AFileName) override;

private:
    TCVNWebServer* FWebServer;
};

// ---- The component --------------------------------------------------------------------------------------------------

using TCVNWebServerNotifyEvent = std::function<void(TCVNWebServer* ASender)>;
// True when the handler answered the request.
using TCVNWebServerResourceEvent = std::function<bool(TCVNWebServer* ASender, TCVNWebServerRequest& ARequest)>;

// The web server. Settings marked "inactive only" may change only while it is stopped ("Cannot perform this operation
// when the web server has been started"; setting the current value is always allowed); "live" settings also update
// the running parts; the others are read where they are used. Start and Stop are called from one controlling thread.
//
// Directories: every directory setting is resolved against BaseDirectory (the executable's folder unless set):
// an empty setting means BaseDirectory itself, a relative one lies below it, "." and ".." are resolved as text. The
// server works with these absolute paths only and never looks at the process's current folder.
class TCVNWebServer : public TCVNComponent, public TCVNWebServerSessionHost {
public:
    // The version of the server database the component writes (3.01).
    static constexpr int64_t DatabaseVersion = ServerDatabaseVersion;

    explicit TCVNWebServer(TCVNComponent* AOwner = nullptr);
    // Stops first.
    ~TCVNWebServer() override;

    // ---- Start and stop

    // Creates the server (CreateServer), then opens the listeners. A failure of the listeners is logged, sets
    // ErrorPort, stops the server and passes on; a failure while creating the server (a server database that cannot
    // be read, for instance) is logged too and leaves the component stopped.
    void Start();
    // Stops listening, writes a pending server-database change, stops the event log and frees the parts.
    void Stop();
    bool Active() const { return FActive.load(); }
    void SetActive(bool AValue);
    // The port whose listener failed in the last start; 0 otherwise.
    int32_t ErrorPort() const { return FErrorPort; }
    // The ports the listeners are bound to while started (Port / SecurePort may be 0: a port chosen by the system);
    // the configured ones otherwise, and the configured SecurePort while no secure listener runs.
    int32_t ListeningPort() const;
    int32_t ListeningSecurePort() const;
    // The warnings of the last start (no certificate, default password), as written to the event log.
    TStringArray StartWarnings() const;

    // ---- Settings
    // Inactive only.
    const String& InstanceName() const { return FInstanceName; }
    void SetInstanceName(std::u16string_view AValue);
    const String& Description() const { return FDescription; }
    void SetDescription(std::u16string_view AValue);
    const String& Domain() const { return FDomain; }
    void SetDomain(std::u16string_view AValue);
    const String& DefaultDocument() const { return FDefaultDocument; }
    void SetDefaultDocument(std::u16string_view AValue);
    // The folder the directory settings are resolved against (an absolute path; inactive only). Empty: the
    // executable's folder.
    String BaseDirectory() const;
    void SetBaseDirectory(std::u16string_view AValue);
    // Plain: read at every load and write of the server database.
    String DatabaseDirectory() const;
    void SetDatabaseDirectory(std::u16string_view AValue);
    // Seconds; values below 1 become 1. Used when the write timer is created at start.
    int32_t MaxDatabaseWriteDelay() const { return FMaxDatabaseWriteDelay.load(); }
    void SetMaxDatabaseWriteDelay(int32_t AValue);
    // Live.
    String ContentDirectory() const;
    void SetContentDirectory(std::u16string_view AValue);
    // Plain: read at each use.
    String ApplicationDirectory() const;
    void SetApplicationDirectory(std::u16string_view AValue);
    String ModuleDirectory() const;
    void SetModuleDirectory(std::u16string_view AValue);
    // Plain: the largest file an upload may announce (bytes; the "Size" of uploadfile and uploadresource).
    int64_t MaxUploadFileSize() const { return FMaxUploadFileSize.load(); }
    void SetMaxUploadFileSize(int64_t AValue) { FMaxUploadFileSize.store(AValue); }
    // Plain: the most bytes a resource archive may unpack to, and the most entries it may hold.
    int64_t MaxResourceSize() const { return FMaxResourceSize.load(); }
    void SetMaxResourceSize(int64_t AValue) { FMaxResourceSize.store(AValue); }
    int32_t MaxResourceEntries() const { return FMaxResourceEntries.load(); }
    void SetMaxResourceEntries(int32_t AValue) { FMaxResourceEntries.store(AValue); }
    // Live: the event log writes into <LogDirectory>/System (nothing while LogDirectory is empty), the request log
    // into <LogDirectory>/Request.
    String LogDirectory() const;
    void SetLogDirectory(std::u16string_view AValue);
    // Live: the event log.
    bool Logging() const { return FLogging.load(); }
    void SetLogging(bool AValue);
    // Live: the request log.
    bool RequestLogging() const { return FRequestLogging.load(); }
    void SetRequestLogging(bool AValue);
    bool CrossOriginResources() const { return FCrossOriginResources.load(); }
    void SetCrossOriginResources(bool AValue);
    // Plain: read when a request object is created.
    String KeepAliveResourceName() const;
    void SetKeepAliveResourceName(std::u16string_view AValue);
    String AuthenticationResourceName() const;
    void SetAuthenticationResourceName(std::u16string_view AValue);
    String AdministrationResourceName() const;
    void SetAdministrationResourceName(std::u16string_view AValue);
    String DatabasesResourceName() const;
    void SetDatabasesResourceName(std::u16string_view AValue);
    String ModulesResourceName() const;
    void SetModulesResourceName(std::u16string_view AValue);
    String ApplicationsResourceName() const;
    void SetApplicationsResourceName(std::u16string_view AValue);
    String DebuggerResourceName() const;
    void SetDebuggerResourceName(std::u16string_view AValue);
    // Inactive only.
    const String& Address() const { return FAddress; }
    void SetAddress(std::u16string_view AValue);
    int32_t Port() const { return FPort; }
    void SetPort(int32_t AValue);
    int32_t SecurePort() const { return FSecurePort; }
    void SetSecurePort(int32_t AValue);
    // Live.
    bool RedirectToSecure() const { return FRedirectToSecure.load(); }
    void SetRedirectToSecure(bool AValue);
    // Inactive only.
    int32_t ThreadCacheSize() const { return FThreadCacheSize; }
    void SetThreadCacheSize(int32_t AValue);
    int32_t MaxNumThreads() const { return FMaxNumThreads; }
    void SetMaxNumThreads(int32_t AValue);
    int32_t Timeout() const { return FTimeout; }
    void SetTimeout(int32_t AValue);
    int32_t MaxRequestSize() const { return FMaxRequestSize; }
    void SetMaxRequestSize(int32_t AValue);
    const TStringArray& AuthorizedAddresses() const { return FAuthorizedAddresses; }
    void SetAuthorizedAddresses(const TStringArray& AValue);
    const TStringArray& BlockedAddresses() const { return FBlockedAddresses; }
    void SetBlockedAddresses(const TStringArray& AValue);
    // Plain: the INI file the settings came from (never sent as content).
    String ConfigFileName() const;
    void SetConfigFileName(std::u16string_view AValue);
    // Plain: whether the start warns while the "Administrator" user still has the default password.
    bool WarnDefaultAuthentication() const { return FWarnDefaultAuthentication.load(); }
    void SetWarnDefaultAuthentication(bool AValue) { FWarnDefaultAuthentication.store(AValue); }
    // Inactive only: the password of the built-in "Administrator" user (used when no server database exists yet, and
    // for the default-password warning). An empty text means the built-in default.
    const String& DefaultAdministratorPassword() const { return FDefaultAdministratorPassword; }
    void SetDefaultAdministratorPassword(std::u16string_view AValue);
    int32_t MaxAuthenticationAttempts() const { return FMaxAuthenticationAttempts; }
    void SetMaxAuthenticationAttempts(int32_t AValue);
    // Seconds.
    int32_t AuthenticationLockoutTime() const { return FAuthenticationLockoutTime; }
    void SetAuthenticationLockoutTime(int32_t AValue);
    // Bytes.
    int32_t SessionIDLength() const { return FSessionIDLength; }
    void SetSessionIDLength(int32_t AValue);
    // Seconds.
    int32_t SessionExpiration() const { return FSessionExpiration; }
    void SetSessionExpiration(int32_t AValue);
    int32_t PasswordSaltLength() const { return FPasswordSaltLength; }
    void SetPasswordSaltLength(int32_t AValue);
    TCVNWebServerPasswordHashType PasswordHashType() const { return FPasswordHashType; }
    void SetPasswordHashType(TCVNWebServerPasswordHashType AValue);
    const String& CertificateName() const { return FCertificateName; }
    void SetCertificateName(std::u16string_view AValue);
    const String& CertificateStoreName() const { return FCertificateStoreName; }
    void SetCertificateStoreName(std::u16string_view AValue);
    TCVNCertificateStoreType CertificateStoreType() const { return FCertificateStoreType; }
    void SetCertificateStoreType(TCVNCertificateStoreType AValue);
    int32_t DatabaseConnectionPoolSize() const { return FDatabaseConnectionPoolSize; }
    void SetDatabaseConnectionPoolSize(int32_t AValue);

    // ---- Events (set while stopped)
    void SetBeforeStart(TCVNWebServerNotifyEvent AValue) { FBeforeStart = std::move(AValue); }
    void SetAfterStart(TCVNWebServerNotifyEvent AValue) { FAfterStart = std::move(AValue); }
    void SetBeforeStop(TCVNWebServerNotifyEvent AValue) { FBeforeStop = std::move(AValue); }
    void SetAfterStop(TCVNWebServerNotifyEvent AValue) { FAfterStop = std::move(AValue); }
    void SetOnResource(TCVNWebServerResourceEvent AValue) { FOnResource = std::move(AValue); }

    // ---- Operations

    // A copy of the statistics (updated every 3 seconds while started).
    void GetStatistics(TCVNWebServerStatistics& AStatistics);
    // The absolute folder of a resource: "Content", "Modules", "Applications" or "Logs" (any letter case); otherwise
    // "Invalid resource %s specified".
    String GetLocalPath(std::u16string_view AResourceName) const;
    // Maps a resource-relative name ("/Modules/demo.so"; "\" counts as "/") to a path in the resource's folder. The
    // result, with "." and ".." resolved and with links resolved as far as the path exists, must lie in the folder,
    // compared case-sensitively; otherwise "Invalid path %s specified" naming AFileName.
    String GetLocalFileName(std::u16string_view AFileName) const;
    // A directory setting as the absolute path it stands for (see the class comment).
    String ResolveDirectory(std::u16string_view ASetting) const;
    // The folder of the event log: the resolved LogDirectory, or empty (no event-log file) when it is not set.
    String EventLogDirectory() const;
    // The file paths of the request objects, and a number that changes whenever they change.
    uint64_t FilePathsGeneration() const { return FFilePathsGeneration.load(std::memory_order_acquire); }
    void GetFilePaths(TCVNWebServerFilePaths& APaths) const;
    // The canonical paths (UTF-8) of the log files the server has open: the event log's and the request log's.
    std::vector<std::string> OpenLogFiles() const;

    // Session host: SessionIDLength random bytes as hexadecimal text while started, empty otherwise.
    String GenerateSessionID() override;
    // The current UTC time + SessionExpiration seconds.
    TCVNDateTime GetSessionExpirationTime() override;
    void AuthenticateUser(std::u16string_view AName, std::u16string_view APassword, TStringArray& ARoles,
                          TStringArray& APrivileges, String& AFullName) override;
    void GetEffectiveAccess(std::u16string_view AName, TStringArray& ARoles, TStringArray& APrivileges) override;
    uint64_t AccessGeneration() override { return FAccessGeneration.load(std::memory_order_acquire); }
    bool GetCurrentAccess(std::u16string_view AName, TStringArray& ARoles, TStringArray& APrivileges) override;
    // Called by the privilege, role and user registries after every change: sessions fill their access again.
    void AccessChanged() { FAccessGeneration.fetch_add(1, std::memory_order_acq_rel); }
    // The event log's entry point: queued when event logging is on, dropped otherwise.
    void AddLogEntry(TCVNWebServerLogEntryCategory ACategory, std::u16string_view AID,
                     std::u16string_view ADetails) override;
    void PutApplicationDebuggerContext(TCVNServerApplicationContext*& AContext) override;

    // PasswordSaltLength random bytes as hexadecimal text while started, empty otherwise.
    String GenerateSalt();
    // The hash (PasswordHashType) of ASalt followed by APassword in the system's code page, as hexadecimal text,
    // while started; empty otherwise.
    String HashPassword(std::u16string_view APassword, std::u16string_view ASalt);
    // Arms the deferred server-database write (nothing before the end of the start or after the stop).
    void ScheduleDatabaseWrite();
    // The OnResource handler's answer; false without a handler.
    bool DoResource(TCVNWebServerRequest& ARequest);
    // The request object of a new connection thread.
    std::unique_ptr<TCVNHTTPServerRequest> CreateRequest(TCVNHTTPServerThread* AThread);

    // Entries of the component's own (start, stop, warnings), built on the thread that starts or stops.
    void BeginServerLogEntry(std::u16string_view AID);
    void AddServerLogDetail(std::u16string_view AName, const Variant& AValue);
    void EndServerLogEntry(TCVNWebServerLogEntryCategory ACategory);

    // ---- Parts while started (nullptr while stopped)
    TCVNHTTPServerManager* ServerManager() const { return FServerManager.get(); }
    TCVNWebServerSessionManager* SessionManager() const { return FSessionManager.get(); }
    TCVNWebServerPrivilegeManager* PrivilegeManager() const { return FPrivilegeManager.get(); }
    TCVNWebServerRoleManager* RoleManager() const { return FRoleManager.get(); }
    TCVNWebServerUserManager* UserManager() const { return FUserManager.get(); }
    TCVNWebServerDatabaseManager* DatabaseManager() const { return FDatabaseManager.get(); }
    TCVNWebServerModuleManager* ModuleManager() const { return FModuleManager.get(); }
    TCVNWebServerApplicationManager* ApplicationManager() const { return FApplicationManager.get(); }
    TCVNServerDatabase* ServerDatabase() const { return FServerDatabase.get(); }
    TCVNDeferredWrite* DatabaseWrite() const { return FDatabaseWrite.load(); }
    TCVNWebServerEventLog& EventLog() { return *FEventLog; }

protected:
    virtual void CreateDefaultPrivileges();
    virtual void CreateDefaultRoles();
    virtual void CreateDefaultUsers();
    virtual void CreateServer();
    virtual void DestroyServer();

    // "Cannot perform this operation when the web server has been started" while started.
    void CheckInactive() const;
    void UpgradeDefaultPrivileges();
    void WarnNoCertificate();
    void WarnDefaultPassword();
    void UpdateStatistics();
    // Writes a pending server-database change now and frees the write timer.
    void FlushDatabaseWrite();

private:
    template <class T> void SetInactive(T& AField, const T& AValue);
    void SetLocked(String& AField, std::u16string_view AValue);
    String GetLocked(const String& AField) const;
    void AddStartWarning(std::u16string_view AMessage);
    String EffectiveAdministratorPassword() const;

    // Settings. The ones that may change while started and are read by other threads are atomics or guarded by
    // FSettingsLock; the inactive-only ones change only while no other thread runs.
    mutable std::mutex FSettingsLock;
    String FInstanceName = u"CVNSRVR";
    String FDescription = u"Corvane 3 Web Server";
    String FDomain;
    String FDefaultDocument;
    String FBaseDirectory;           // lock
    String FDatabaseDirectory;       // lock
    std::atomic<int32_t> FMaxDatabaseWriteDelay{2};
    String FContentDirectory;        // lock
    String FApplicationDirectory;    // lock
    String FModuleDirectory;         // lock
    std::atomic<int64_t> FMaxUploadFileSize{1073741824};
    std::atomic<int64_t> FMaxResourceSize{1073741824};
    std::atomic<int32_t> FMaxResourceEntries{10000};
    String FLogDirectory;            // lock
    String FConfigFileName;          // lock
    std::atomic<uint64_t> FFilePathsGeneration{1};
    std::atomic<uint64_t> FAccessGeneration{1};
    std::atomic<bool> FLogging{true};
    std::atomic<bool> FRequestLogging{true};
    std::atomic<bool> FCrossOriginResources{false};
    String FKeepAliveResourceName = u"keepalive";           // lock
    String FAuthenticationResourceName = u"authentication"; // lock
    String FAdministrationResourceName = u"administration"; // lock
    String FDatabasesResourceName = u"databases";           // lock
    String FModulesResourceName = u"modules";               // lock
    String FApplicationsResourceName = u"applications";     // lock
    String FDebuggerResourceName = u"debugger";             // lock
    String FAddress;
    int32_t FPort = 80;
    int32_t FSecurePort = 443;
    std::atomic<bool> FRedirectToSecure{false};
    int32_t FThreadCacheSize = 128;
    int32_t FMaxNumThreads = 2048;
    int32_t FTimeout = 30;
    int32_t FMaxRequestSize = 67108864;
    TStringArray FAuthorizedAddresses{u"*"};
    TStringArray FBlockedAddresses;
    std::atomic<bool> FWarnDefaultAuthentication{false};
    String FDefaultAdministratorPassword{WebServerBuiltInAdministratorPassword};
    int32_t FMaxAuthenticationAttempts = 10;
    int32_t FAuthenticationLockoutTime = 300;
    int32_t FSessionIDLength = 32;
    int32_t FSessionExpiration = 1800;
    int32_t FPasswordSaltLength = 16;
    TCVNWebServerPasswordHashType FPasswordHashType = phtSHA256;
    String FCertificateName;
    String FCertificateStoreName;
    TCVNCertificateStoreType FCertificateStoreType = stCurrentUser;
    int32_t FDatabaseConnectionPoolSize = 64;

    TCVNWebServerNotifyEvent FBeforeStart;
    TCVNWebServerNotifyEvent FAfterStart;
    TCVNWebServerNotifyEvent FBeforeStop;
    TCVNWebServerNotifyEvent FAfterStop;
    TCVNWebServerResourceEvent FOnResource;

    // State.
    std::atomic<bool> FActive{false};
    int32_t FErrorPort = 0;
    TStringArray FStartWarnings; // lock
    TCVNReadWriteSpinLock FStatisticsLock;
    TCVNWebServerStatistics FStatistics;
    TCVNWebServerLogEntryBuilder FServerLogBuilder;
    std::unique_ptr<TCVNWebServerEventLog> FEventLog;

    // Parts while started.
    std::unique_ptr<TCVNHTTPServerManager> FServerManager;
    std::unique_ptr<TCVNWebServerSessionManager> FSessionManager;
    std::unique_ptr<TCVNWebServerPrivilegeManager> FPrivilegeManager;
    std::unique_ptr<TCVNWebServerRoleManager> FRoleManager;
    std::unique_ptr<TCVNWebServerUserManager> FUserManager;
    std::unique_ptr<TCVNWebServerDatabaseManager> FDatabaseManager;
    std::unique_ptr<TCVNWebServerModuleManager> FModuleManager;
    std::unique_ptr<TCVNWebServerApplicationManager> FApplicationManager;
    std::unique_ptr<TCVNServerDatabase> FServerDatabase;
    std::unique_ptr<TCVNDeferredWrite> FDatabaseWriteOwner;
    std::atomic<TCVNDeferredWrite*> FDatabaseWrite{nullptr}; // set once the start is complete
    std::unique_ptr<TCVNThreadTimer> FStatisticsTimer;
    std::unique_ptr<TCVNThreadTimer> FSessionCheckTimer;
};

// ---- Request object -------------------------------------------------------------------------------------------------

// A table from names (compared without regard to case) to handlers, sorted; a name added twice keeps its first
// handler.
template <class THandler> class TCVNWebServerDispatchTable {
public:
    void Add(std::u16string_view AName, THandler AHandler)
    {
        String key = UpperCase(AName);
        auto position = std::lower_bound(FEntries.begin(), FEntries.end(), key,
                                         [](const auto& AEntry, const String& AKey) { return AEntry.first < AKey; });
        if (position != FEntries.end() && position->first == key)
            return;
        FEntries.insert(position, {std::move(key), std::move(AHandler)});
    }
    // The handler, or nullptr.
    const THandler* Find(std::u16string_view AName) const
    {
        const String key = UpperCase(AName);
        auto position = std::lower_bound(FEntries.begin(), FEntries.end(), key,
                                         [](const auto& AEntry, const String& AKey) { return AEntry.first < AKey; });
        return position != FEntries.end() && position->first == key ? &position->second : nullptr;
    }
    int Count() const { return static_cast<int>(FEntries.size()); }

private:
    std::vector<std::pair<String, THandler>> FEntries;
};

// A resource operation; APath holds the rest of the URL path after the resource name.
using TCVNWebServerResourceHandler = void (TCVNWebServerRequest::*)(String& APath);
// An operation chosen by the "method" parameter.
using TCVNWebServerMethodHandler = std::function<void(TCVNWebServerRequest& ARequest)>;

// The request object of one connection thread, reused for each of its requests. Requests that are no static file
// reach HandleDynamicRequest: the first path component names a resource, whose operation answers.
//
// Every request gets exactly one answer: a helper that answers an error (CheckRequestMethod, GetParameter,
// GetResourceComponent, CheckAuthenticated, CallMethod) returns false and the operation stops there; an exception
// escaping an operation is answered 500 with its message as the body.
//
// Sessions: LookupSession (or the creation of a new session by "authenticate") takes one use of the session, which
// the request gives back once when the operation ends, so that a session whose client stops can expire.
class TCVNWebServerRequest : public TCVNHTTPServerRequest {
public:
    TCVNWebServerRequest(TCVNWebServer* AWebServer, TCVNHTTPServerThread* AThread);
    ~TCVNWebServerRequest() override;

    void Reset() override;
    bool HandleDynamicRequest() override;
    // The component's content folder (it may change while the server runs).
    String GetContentDirectory() override;
    // The server's own files are never sent as content, even where the content folder holds them: the INI file,
    // the server database and its transaction log, and the event and request logs.
    bool AllowStaticFile(std::string_view ACanonicalFileName) override;

    // ---- Helpers of every operation
    // False, with 405 "Method not allowed for this resource" and "Allow" naming the allowed methods, when the
    // request's method is not among them.
    bool CheckRequestMethod(TCVNHTTPMethods AAllowed);
    // A query parameter; false, with 400 "Required parameter %s not specified", when it is required and empty.
    bool GetParameter(std::u16string_view AName, bool ARequired, String& AValue);
    // Cuts the next component off APath (one leading "/" removed); false, with 400 "Required resource %s not
    // specified" naming AWhat, when it is required and empty.
    bool GetResourceComponent(String& APath, bool ARequired, String& AComponent, std::u16string_view AWhat);
    // The session of the "CVNSessionID" cookie (one use taken), its expiration refreshed, the session parameters set.
    // Looks up at most once per request.
    void LookupSession();
    void TouchSession();
    // The request parameters "CVNSessionID" and "CVNUserName" from the session, or both empty without one (values
    // the client put in the query are replaced).
    void SetSessionParameters();
    // LookupSession; false, with 403 "Access denied, connection not authenticated", unless the session is
    // authenticated.
    bool CheckAuthenticated();
    // The "CVNSessionID" cookie of the session (HttpOnly, SameSite=Lax, Secure over TLS, path "/", the component's
    // domain, no expiry), when there is a session.
    void AddSessionCookie();
    void SetResponseNoCacheHeader();
    // 200, "application/json; charset=utf-8", "Cache-Control: no-cache" and the session cookie.
    void SendJSONContent(std::u16string_view AContent);
    // Gives back the request's use of its session.
    void ReleaseSession();
    String GetSessionUserName();
    // The "method" parameter (required) looked up in the table; 400 "Invalid method" when it is not there.
    void CallMethod(const TCVNWebServerDispatchTable<TCVNWebServerMethodHandler>& ATable);

    // ---- Resources (the operations of the resource table)
    //
    // Notes for the units that complete the resources:
    // - Administration: each group of operations adds its rows to the operation table (webserver/cvnadmin.h) with a
    //   registration function of its own, which BuildAdministrationTable calls; every row runs through the one frame
    //   there (HTTP method, authentication, strict body, session write lock, privileges, event-log entry, answer).
    //   CallMethod answers a missing "method" (400) and an unknown one (400 "Invalid method").
    // - Databases, modules, applications: HandleDatabases, HandleModules and HandleApplications check the method,
    //   the path and the session as their Parts say, then answer the registry's "does not exist" error for an object
    //   that is missing or that the session may not use, and 404 for one that exists. Replace the last step (the
    //   AnswerUnavailable call) with the operations.
    // - Debugger: every method checks its HTTP method and the session and then fails with "There is no active debug
    //   context for this session" (no session can hold a context yet); "getcontext" checks "application" and the
    //   "DebugApplication" privilege first. Replace the entries of BuildDebuggerTable, and give contexts back in
    //   TCVNWebServer::PutApplicationDebuggerContext.
    virtual void HandleKeepAlive(String& APath);
    virtual void HandleAuthentication(String& APath);
    virtual void HandleAdministration(String& APath);
    virtual void HandleDatabases(String& APath);
    virtual void HandleModules(String& APath);
    virtual void HandleApplications(String& APath);
    virtual void HandleDebugger(String& APath);

    // ---- Modules (webserver/cvnwebserver_modules.cpp)
    // CheckAuthenticated (403), the parameter block of this request (with its ID in the table of live module
    // requests) in ModuleParamsStream, then the session's module operation: with the session's write lock, the
    // registry's ExecuteModule; a module that answered nothing fails with "An error occurred with the web server
    // module %s (The module sent no response)"; a failure writes the Error event "ExecuteModule" ("Name", "Error")
    // and passes on (answered 500).
    void ExecuteModuleRequest(std::u16string_view AName);
    // The parameter block of the request (webserver/cvnmodule.h), ModuleParamsStream emptied first.
    void WriteModuleParams(uint32_t ARequestID);

    // ---- Authentication methods
    void Authenticate();
    void Deauthenticate();
    void GetEffectiveAccess();

    TCVNWebServer* WebServer() const { return FWebServer; }
    TCVNWebServerSession* RequestSession() const { return FRequestSession; }
    TCVNJSONReader& Reader() { return FReader; }
    TCVNJSONWriter& Writer() { return FWriter; }
    TCVNMemoryStream& ModuleParamsStream() { return *FModuleParamsStream; }
    TCVNMemoryStream& ModuleCallbackStream() { return *FModuleCallbackStream; }
    TCVNWebServerDispatchTable<TCVNWebServerResourceHandler>& ResourceDispatchTable() { return FResourceDispatchTable; }
    TCVNWebServerDispatchTable<TCVNWebServerMethodHandler>& AuthenticationDispatchTable()
    {
        return FAuthenticationDispatchTable;
    }
    TCVNWebServerDispatchTable<TCVNWebServerMethodHandler>& AdministrationDispatchTable()
    {
        return FAdministrationDispatchTable;
    }
    TCVNWebServerDispatchTable<TCVNWebServerMethodHandler>& DebuggerDispatchTable() { return FDebuggerDispatchTable; }
    // The rows behind the administration dispatch table, in the order of registration.
    const TCVNAdministrationTable& AdministrationOperations() const { return FAdministrationOperations; }

protected:
    // The tables, filled by the constructor in this order.
    void BuildResourceTable();
    void BuildAuthenticationTable();
    void BuildAdministrationTable();
    void BuildDebuggerTable();

private:
    // The strict body of "authenticate": {"User": string, "Password": string}.
    void ReadCredentials(String& AUser, String& APassword);
    void WriteAccess(TCVNJSONWriter& AWriter, const TStringArray& ARoles, const TStringArray& APrivileges);

    TCVNWebServer* FWebServer;
    TCVNWebServerSession* FRequestSession = nullptr; // one use held while set
    bool FSessionLookedUp = false;
    // The component's file paths as of FFilePathsGeneration.
    uint64_t FFilePathsGeneration = 0;
    TCVNWebServerFilePaths FFilePaths;
    TCVNJSONReader FReader{dtfRaw};
    TCVNJSONWriter FWriter{dtfRaw, 3, false};
    std::unique_ptr<TCVNMemoryStream> FModuleParamsStream;
    std::unique_ptr<TCVNMemoryStream> FModuleCallbackStream;
    TCVNWebServerDispatchTable<TCVNWebServerResourceHandler> FResourceDispatchTable;
    TCVNWebServerDispatchTable<TCVNWebServerMethodHandler> FAuthenticationDispatchTable;
    TCVNWebServerDispatchTable<TCVNWebServerMethodHandler> FAdministrationDispatchTable;
    TCVNAdministrationTable FAdministrationOperations;
    TCVNWebServerDispatchTable<TCVNWebServerMethodHandler> FDebuggerDispatchTable;
};
