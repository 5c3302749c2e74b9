// The web server component: settings, the HTTP server manager with the sessions and the six registries (bound to it
// in webserver/cvnwebregistries.h), built-in objects, server database, event log, timers, statistics and local paths.
// Its request object is in webserver/cvnwebrequest.h.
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
#include "foundation/cvnos.h"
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
#include "webserver/cvnwebregistries.h"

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

// The password the built-in "Administrator" gets when no server database exists yet (a setting of the component).
inline constexpr std::u16string_view WebServerBuiltInAdministratorPassword = u"WJPHarbors";
// The limits of one run of a server application unless configured: 256 MB of strings, arrays and objects, 60 seconds.
inline constexpr int64_t CVNDefaultMaxApplicationMemory = 268435456;
inline constexpr int32_t CVNDefaultMaxApplicationRunTime = 60;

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
    // Warnings about the configuration the settings came from (values that could not be taken, unknown keys), which
    // the next start writes to the event log before its own warnings; the one who loaded the configuration shows
    // them. Inactive only.
    void SetConfigurationWarnings(const TStringArray& AWarnings);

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
    // Plain, read at each run of a server application: the memory its strings, arrays and objects may hold (bytes)
    // and how long a run may take (seconds; debugged runs have no time limit); 0 or less: no limit.
    int64_t MaxApplicationMemory() const { return FMaxApplicationMemory.load(); }
    void SetMaxApplicationMemory(int64_t AValue) { FMaxApplicationMemory.store(AValue > 0 ? AValue : 0); }
    int32_t MaxApplicationRunTime() const { return FMaxApplicationRunTime.load(); }
    void SetMaxApplicationRunTime(int32_t AValue) { FMaxApplicationRunTime.store(AValue > 0 ? AValue : 0); }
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
    // Bytes of small static files kept in memory (0: every request reads its file).
    int64_t StaticFileCacheSize() const { return FStaticFileCacheSize; }
    void SetStaticFileCacheSize(int64_t AValue);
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
    // Maps a resource-relative name ("/Modules/demo.so"; "\" counts as "/") to a path in the resource's folder by the
    // confinement rule of ConfineName (foundation/cvnos.h): the result, with "." and ".." resolved and with links
    // resolved as far as the path exists, must lie in the folder, compared case-sensitively, and with plRefuse no link
    // may lie on the way; otherwise "Invalid path %s specified" naming AFileName.
    String GetLocalFileName(std::u16string_view AFileName, TCVNPathLinks ALinks = plFollow) const;
    // The same path by the text part of the rule alone (no link is looked at); empty where that part fails already.
    // A caller that keeps a checked name can tell by it whether the name still maps to the path it checked.
    String ExpandLocalFileName(std::u16string_view AFileName) const;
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
    void ResetApplicationDebuggerContext(TCVNServerApplicationContext* AContext) override;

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
    void WarnConfiguration();
    void WarnNoCertificate();
    void WarnDefaultPassword();
    void UpdateStatistics();
    // Writes a pending server-database change now and frees the write timer.
    void FlushDatabaseWrite();
    // The event-log entry "ServerDatabase" of a failed write.
    void LogDatabaseWriteError(const String& AMessage);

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
    std::atomic<int64_t> FMaxApplicationMemory{CVNDefaultMaxApplicationMemory};
    std::atomic<int32_t> FMaxApplicationRunTime{CVNDefaultMaxApplicationRunTime};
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
    int64_t FStaticFileCacheSize = CVNStaticFileCacheSize;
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
    TStringArray FConfigurationWarnings;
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
