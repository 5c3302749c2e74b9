// The web server component: settings, start and stop, built-in objects, the deferred server-database write, timers
// and statistics, local paths, the session host and the component's event-log entries.
#include "webserver/cvnwebserver.h"

#include <limits.h>
#include <malloc.h>
#include <stdlib.h>

#include <cerrno>
#include <exception>

#include "foundation/cvncrypto.h"
#include "foundation/cvnexception.h"
#include "foundation/cvnlogqueue.h"
#include "foundation/cvnos.h"
#include "foundation/cvnversion.h"
#include "vm/cvnexeccontext.h"
#include "webserver/cvnwebrequest.h"

namespace {

// Both pointers refer to string literals, so the table below can be constexpr and owns no memory.
struct TPrivilegeDefinition {
    const char16_t* Name;
    const char16_t* Description;
};

// The built-in privileges in the order in which they are added.
constexpr TPrivilegeDefinition DefaultPrivileges[] = {
    {u"AddPrivilege", u"Add a new privilege"},
    {u"UpdatePrivilege", u"Update an existing privilege"},
    {u"RemovePrivilege", u"Remove an existing privilege"},
    {u"GetPrivileges", u"Get privileges"},
    {u"AddRole", u"Add a new role"},
    {u"UpdateRole", u"Update an existing role"},
    {u"RemoveRole", u"Remove an existing role"},
    {u"UpdateRoleActiveStatus", u"Update the active status of an existing role"},
    {u"UpdateRolePrivileges", u"Grant/revoke privileges to/from roles"},
    {u"GetRolePrivileges", u"Get the privileges granted to a role"},
    {u"GetRoles", u"Get roles"},
    {u"AddUser", u"Add a new user"},
    {u"UpdateUser", u"Update an existing user"},
    {u"RemoveUser", u"Remove an existing user"},
    {u"UpdateUserActiveStatus", u"Update the active status of an existing user"},
    {u"UpdateUserLockStatus", u"Update the lock status of a user"},
    {u"UpdateUserPassword", u"Update a user password"},
    {u"UpdateUserRoles", u"Grant/revoke roles to/from users"},
    {u"GetUserRoles", u"Get the roles granted to a user"},
    {u"GetUsers", u"Get users"},
    {u"TestDatabase", u"Test database properties"},
    {u"AddDatabase", u"Add a new database"},
    {u"UpdateDatabase", u"Update an existing database"},
    {u"RenameDatabase", u"Rename an existing database"},
    {u"RemoveDatabase", u"Remove an existing database"},
    {u"GetDatabasePrivileges", u"Get database privileges"},
    {u"SetDatabasePrivileges", u"Set database privileges"},
    {u"GetDatabaseTables", u"Get database tables"},
    {u"GetDatabases", u"Get databases"},
    {u"AddDataSet", u"Add a new dataset"},
    {u"UpdateDataSet", u"Update an existing dataset"},
    {u"RenameDataSet", u"Rename an existing dataset"},
    {u"RemoveDataSet", u"Remove an existing dataset"},
    {u"AddDataSetCommand", u"Add a new dataset command"},
    {u"UpdateDataSetCommand", u"Update an existing dataset command"},
    {u"RenameDataSetCommand", u"Rename an existing dataset command"},
    {u"RemoveDataSetCommand", u"Remove an existing dataset command"},
    {u"GetDataSetCommandPrivileges", u"Get dataset command privileges"},
    {u"SetDataSetCommandPrivileges", u"Set dataset command privileges"},
    {u"GenerateDataSetCommands", u"Generate dataset commands"},
    {u"InstallModule", u"Install a new module"},
    {u"RenameModule", u"Rename an existing module"},
    {u"UninstallModule", u"Uninstall an existing module"},
    {u"GetModulePrivileges", u"Get module privileges"},
    {u"SetModulePrivileges", u"Set module privileges"},
    {u"GetModules", u"Get modules"},
    {u"InstallApplication", u"Install a new application"},
    {u"RenameApplication", u"Rename an existing application"},
    {u"UninstallApplication", u"Uninstall an existing application"},
    {u"GetApplicationPrivileges", u"Get application privileges"},
    {u"SetApplicationPrivileges", u"Set application privileges"},
    {u"GetApplications", u"Get applications"},
    {u"DebugApplication", u"Debug an application"},
    {u"GetServerStatus", u"Get the server status"},
    {u"UploadFiles", u"Upload files to the server"},
    {u"DownloadFiles", u"Download files from the server"},
    {u"RenameFile", u"Rename a file on the server"},
    {u"RemoveFile", u"Remove a file from the server"},
    {u"CreateFolder", u"Create a new folder on the server"},
    {u"RenameFolder", u"Rename a folder on the server"},
    {u"RemoveFolder", u"Remove a folder from the server"},
    {u"GetFiles", u"Get files"},
};

// Privileges that later versions added: a server database from before them gains them at start.
constexpr const char16_t* UpgradedPrivileges[] = {
    u"GenerateDataSetCommands", u"AddDataSetCommand", u"UpdateDataSetCommand", u"RenameDataSetCommand",
    u"RemoveDataSetCommand", u"GetDataSetCommandPrivileges", u"SetDataSetCommandPrivileges", u"UploadFiles",
    u"DownloadFiles",
};

// Searches the built-in table with an exact, case-sensitive comparison and answers an empty text
// for an unknown name. UpgradeDefaultPrivileges takes its descriptions from here, so a name put
// into UpgradedPrivileges needs a row in DefaultPrivileges as well; otherwise the privilege would
// be added without a description.
String PrivilegeDescription(std::u16string_view AName)
{
    for (const TPrivilegeDefinition& definition : DefaultPrivileges)
        if (AName == definition.Name)
            return definition.Description;
    return {};
}

} // namespace

// ---- Construction ---------------------------------------------------------------------------------------------------

TCVNWebServer::TCVNWebServer(TCVNComponent* AOwner)
    : TCVNComponent(AOwner), FEventLog(std::make_unique<TCVNWebServerEventLog>())
{
    // The default is the folder of the running module, the same one SetBaseDirectory falls back to
    // when it is given an empty value.
    FBaseDirectory = ExtractFileDir(GetModuleFileName());
}

TCVNWebServer::~TCVNWebServer()
{
    // Must come before Stop, which asks IsDestroying and then leaves out the FAfterStop handler.
    // The FBeforeStop handler is still called.
    Destroying();
    try {
        Stop();
    } catch (...) {
        // A destructor reports nothing; Stop has freed the parts whatever failed.
    }
}

// ---- Settings -------------------------------------------------------------------------------------------------------

void TCVNWebServer::CheckInactive() const
{
    if (Active())
        throw Exception(String(u"Cannot perform this operation when the web server has been started"));
}

// The comparison comes before the check, so assigning the current value is accepted even on a
// running server: with FPort at 8080, setting 8080 returns quietly while 8081 throws. Fields set
// through here are read without the settings lock, which holds only as long as they stay fixed
// while the server is active; a setting that may change at run time belongs in SetLocked or in an
// atomic.
template <class T> void TCVNWebServer::SetInactive(T& AField, const T& AValue)
{
    if (AField == AValue)
        return;
    CheckInactive();
    AField = AValue;
}

// For text settings that may be changed while other threads read them. FSettingsLock is a plain
// mutex and cannot be taken twice by one thread, so no code that already holds it may call this,
// GetLocked or AddStartWarning.
void TCVNWebServer::SetLocked(String& AField, std::u16string_view AValue)
{
    std::lock_guard<std::mutex> guard(FSettingsLock);
    AField = AValue;
}

// Answers a copy made under the lock; a reference would let the caller read the text while another
// thread assigns it.
String TCVNWebServer::GetLocked(const String& AField) const
{
    std::lock_guard<std::mutex> guard(FSettingsLock);
    return AField;
}

// Setting the present state again does nothing, because Start and Stop both return early in that
// case. Their exceptions pass on to whoever sets the property.
void TCVNWebServer::SetActive(bool AValue)
{
    if (AValue)
        Start();
    else
        Stop();
}

void TCVNWebServer::SetInstanceName(std::u16string_view AValue) { SetInactive(FInstanceName, String(AValue)); }
void TCVNWebServer::SetDescription(std::u16string_view AValue) { SetInactive(FDescription, String(AValue)); }
void TCVNWebServer::SetDomain(std::u16string_view AValue) { SetInactive(FDomain, String(AValue)); }
void TCVNWebServer::SetDefaultDocument(std::u16string_view AValue) { SetInactive(FDefaultDocument, String(AValue)); }

String TCVNWebServer::BaseDirectory() const { return GetLocked(FBaseDirectory); }

void TCVNWebServer::SetBaseDirectory(std::u16string_view AValue)
{
    // Checks run from cheap to strict: a relative path is refused in any state, an empty value
    // stands for the module's folder, and the expanded value is compared with the present one
    // before CheckInactive. Writing back the same folder is therefore no error on a running
    // server.
    if (!AValue.empty() && IsRelativePath(TrimText(AValue)))
        throw Exception(FormatMessageParams(u"The base directory %s is not an absolute path", {String(AValue)}));
    String value = AValue.empty() ? ExtractFileDir(GetModuleFileName()) : ExpandRelativePath(AValue, u"");
    if (value == BaseDirectory())
        return;
    CheckInactive();
    SetLocked(FBaseDirectory, value);
    // The number moves on after the new value is stored. A request object keeps its file paths
    // together with the generation they belong to; with the steps reversed it could read the old
    // folder and keep it under the new number.
    FFilePathsGeneration.fetch_add(1, std::memory_order_acq_rel);
}

String TCVNWebServer::DatabaseDirectory() const { return GetLocked(FDatabaseDirectory); }

void TCVNWebServer::SetDatabaseDirectory(std::u16string_view AValue)
{
    // The setting is stored as given and resolved at each use, so a relative folder keeps
    // following the base directory. While the server is stopped there is no FServerDatabase to
    // inform; CreateServer passes the resolved folder on at the next start.
    SetLocked(FDatabaseDirectory, AValue);
    if (FServerDatabase)
        FServerDatabase->SetDatabaseDirectory(ResolveDirectory(AValue));
    FFilePathsGeneration.fetch_add(1, std::memory_order_acq_rel);
}

// The delay is in seconds and at least 1: a value of 0 or -5 becomes 1. CreateServer reads it when
// it makes the deferred write, so a change made while the server runs counts from the next start.
void TCVNWebServer::SetMaxDatabaseWriteDelay(int32_t AValue) { FMaxDatabaseWriteDelay.store(std::max(AValue, 1)); }

String TCVNWebServer::ContentDirectory() const { return GetLocked(FContentDirectory); }

void TCVNWebServer::SetContentDirectory(std::u16string_view AValue)
{
    // The request objects pick the new folder up at their next request.
    SetLocked(FContentDirectory, AValue);
    FFilePathsGeneration.fetch_add(1, std::memory_order_acq_rel);
}

String TCVNWebServer::ApplicationDirectory() const { return GetLocked(FApplicationDirectory); }
// FFilePathsGeneration stays as it is here and in SetModuleDirectory, because GetFilePaths reads
// neither folder. GetLocalPath reads both settings at each call, whereas the application manager
// is given its folder once, in CreateServer.
void TCVNWebServer::SetApplicationDirectory(std::u16string_view AValue) { SetLocked(FApplicationDirectory, AValue); }
String TCVNWebServer::ModuleDirectory() const { return GetLocked(FModuleDirectory); }
void TCVNWebServer::SetModuleDirectory(std::u16string_view AValue) { SetLocked(FModuleDirectory, AValue); }

String TCVNWebServer::LogDirectory() const { return GetLocked(FLogDirectory); }

void TCVNWebServer::SetLogDirectory(std::u16string_view AValue)
{
    // The log folders are among the private folders that GetFilePaths lists, hence the new
    // generation even while the server is stopped. The rest is needed only when active, since
    // CreateServer sets up both logs from the stored value.
    SetLocked(FLogDirectory, AValue);
    FFilePathsGeneration.fetch_add(1, std::memory_order_acq_rel);
    if (!Active())
        return;
    const String folder = ResolveDirectory(AValue);
    // The event log reads its folder before each batch; the request log takes its folder when it starts.
    FEventLog->SetLogDirectory(EventLogDirectory());
    // Request logging is switched off and on around the change so that it starts again in the new
    // folder. With the base directory "/srv/cvn" and the setting "logs", request logs go to
    // "/srv/cvn/logs/Request". When logging is off, the folder is just noted for a later start.
    if (FServerManager->Logging()) {
        FServerManager->SetLogging(false);
        FServerManager->SetLogDirectory(folder + u"/Request");
        FServerManager->SetLogging(true);
    } else {
        FServerManager->SetLogDirectory(folder + u"/Request");
    }
}

void TCVNWebServer::SetLogging(bool AValue)
{
    // The exchange stores the new value and yields the old one in a single step, so of several
    // callers setting the same value just the one that really changed it starts or stops the log.
    // On a stopped server the stored flag is enough; CreateServer reads it.
    if (FLogging.exchange(AValue) == AValue || !Active())
        return;
    if (AValue) {
        // CreateServer gives the event log its folder only if logging is on at that moment, so the
        // folder has to be set here before a log switched on later is started.
        FEventLog->SetLogDirectory(EventLogDirectory());
        FEventLog->StartEventLog();
    } else {
        FEventLog->StopEventLog();
    }
}

void TCVNWebServer::SetRequestLogging(bool AValue)
{
    // Stored first for the next start, then handed to the running server manager.
    // SetCrossOriginResources and SetRedirectToSecure work the same way, which is why none of the
    // three calls CheckInactive.
    FRequestLogging.store(AValue);
    if (Active())
        FServerManager->SetLogging(AValue);
}

void TCVNWebServer::SetCrossOriginResources(bool AValue)
{
    FCrossOriginResources.store(AValue);
    if (Active())
        FServerManager->SetCrossOriginResources(AValue);
}

// The resource names from here to SetDebuggerResourceName are guarded by the settings lock instead
// of CheckInactive, so they can be assigned on a running server.
String TCVNWebServer::KeepAliveResourceName() const { return GetLocked(FKeepAliveResourceName); }
void TCVNWebServer::SetKeepAliveResourceName(std::u16string_view AValue) { SetLocked(FKeepAliveResourceName, AValue); }
String TCVNWebServer::AuthenticationResourceName() const { return GetLocked(FAuthenticationResourceName); }
void TCVNWebServer::SetAuthenticationResourceName(std::u16string_view AValue)
{
    SetLocked(FAuthenticationResourceName, AValue);
}
String TCVNWebServer::AdministrationResourceName() const { return GetLocked(FAdministrationResourceName); }
void TCVNWebServer::SetAdministrationResourceName(std::u16string_view AValue)
{
    SetLocked(FAdministrationResourceName, AValue);
}
String TCVNWebServer::DatabasesResourceName() const { return GetLocked(FDatabasesResourceName); }
void TCVNWebServer::SetDatabasesResourceName(std::u16string_view AValue) { SetLocked(FDatabasesResourceName, AValue); }
String TCVNWebServer::ModulesResourceName() const { return GetLocked(FModulesResourceName); }
void TCVNWebServer::SetModulesResourceName(std::u16string_view AValue) { SetLocked(FModulesResourceName, AValue); }
String TCVNWebServer::ApplicationsResourceName() const { return GetLocked(FApplicationsResourceName); }
void TCVNWebServer::SetApplicationsResourceName(std::u16string_view AValue)
{
    SetLocked(FApplicationsResourceName, AValue);
}
String TCVNWebServer::DebuggerResourceName() const { return GetLocked(FDebuggerResourceName); }
void TCVNWebServer::SetDebuggerResourceName(std::u16string_view AValue) { SetLocked(FDebuggerResourceName, AValue); }

// CreateServer copies the listener settings, the limits and the address lists into the server
// manager once. They are fixed while the server is active, because a later change of the field
// would not reach that copy.
void TCVNWebServer::SetAddress(std::u16string_view AValue) { SetInactive(FAddress, String(AValue)); }
void TCVNWebServer::SetPort(int32_t AValue) { SetInactive(FPort, AValue); }
void TCVNWebServer::SetSecurePort(int32_t AValue) { SetInactive(FSecurePort, AValue); }

void TCVNWebServer::SetRedirectToSecure(bool AValue)
{
    FRedirectToSecure.store(AValue);
    if (Active())
        FServerManager->SetRedirectToSecure(AValue);
}

void TCVNWebServer::SetThreadCacheSize(int32_t AValue) { SetInactive(FThreadCacheSize, AValue); }
void TCVNWebServer::SetMaxNumThreads(int32_t AValue) { SetInactive(FMaxNumThreads, AValue); }
void TCVNWebServer::SetTimeout(int32_t AValue) { SetInactive(FTimeout, AValue); }
void TCVNWebServer::SetMaxRequestSize(int32_t AValue) { SetInactive(FMaxRequestSize, AValue); }
void TCVNWebServer::SetStaticFileCacheSize(int64_t AValue) { SetInactive(FStaticFileCacheSize, AValue); }
void TCVNWebServer::SetAuthorizedAddresses(const TStringArray& AValue) { SetInactive(FAuthorizedAddresses, AValue); }
void TCVNWebServer::SetBlockedAddresses(const TStringArray& AValue) { SetInactive(FBlockedAddresses, AValue); }

String TCVNWebServer::ConfigFileName() const { return GetLocked(FConfigFileName); }

void TCVNWebServer::SetConfigFileName(std::u16string_view AValue)
{
    SetLocked(FConfigFileName, AValue);
    FFilePathsGeneration.fetch_add(1, std::memory_order_acq_rel);
}

void TCVNWebServer::SetDefaultAdministratorPassword(std::u16string_view AValue)
{
    SetInactive(FDefaultAdministratorPassword, String(AValue));
}

void TCVNWebServer::SetMaxAuthenticationAttempts(int32_t AValue) { SetInactive(FMaxAuthenticationAttempts, AValue); }
void TCVNWebServer::SetAuthenticationLockoutTime(int32_t AValue) { SetInactive(FAuthenticationLockoutTime, AValue); }
void TCVNWebServer::SetSessionIDLength(int32_t AValue) { SetInactive(FSessionIDLength, AValue); }
void TCVNWebServer::SetSessionExpiration(int32_t AValue) { SetInactive(FSessionExpiration, AValue); }
void TCVNWebServer::SetPasswordSaltLength(int32_t AValue) { SetInactive(FPasswordSaltLength, AValue); }
void TCVNWebServer::SetPasswordHashType(TCVNWebServerPasswordHashType AValue) { SetInactive(FPasswordHashType, AValue); }
void TCVNWebServer::SetCertificateName(std::u16string_view AValue) { SetInactive(FCertificateName, String(AValue)); }
void TCVNWebServer::SetCertificateStoreName(std::u16string_view AValue)
{
    SetInactive(FCertificateStoreName, String(AValue));
}
void TCVNWebServer::SetCertificateStoreType(TCVNCertificateStoreType AValue)
{
    SetInactive(FCertificateStoreType, AValue);
}
void TCVNWebServer::SetDatabaseConnectionPoolSize(int32_t AValue)
{
    SetInactive(FDatabaseConnectionPoolSize, AValue);
}

String TCVNWebServer::EffectiveAdministratorPassword() const
{
    // CreateDefaultUsers and WarnDefaultPassword both ask here, so the password given to a new
    // "Administrator" and the one the warning looks for agree.
    return FDefaultAdministratorPassword.empty() ? String(WebServerBuiltInAdministratorPassword)
                                                 : FDefaultAdministratorPassword;
}

// ---- Start and stop -------------------------------------------------------------------------------------------------

void TCVNWebServer::Start()
{
    // Starting has two phases. CreateServer builds all parts without listening, and its failure is
    // undone by DestroyServer alone, with no stop events. StartServer then opens the server to
    // clients, and from that phase on a failure goes through the whole of Stop.
    if (Active())
        return;
    {
        // The block ends the lock before CreateServer runs: its warning steps call
        // AddStartWarning, which takes the same mutex and would otherwise wait for itself.
        std::lock_guard<std::mutex> guard(FSettingsLock);
        FStartWarnings.clear();
    }
    // Cleared so that a successful start does not keep showing the port of an earlier failure.
    FErrorPort = 0;
    try {
        CreateServer();
    } catch (const std::exception& e) {
        // Nothing listens yet: the failure is logged (when the event log got as far as starting) and everything made
        // so far is freed, so the component is stopped again.
        try {
            // Logging and cleaning up each have a try block of their own, so a failure to write
            // the entry does not keep DestroyServer from running.
            BeginServerLogEntry(EventIDServerStart);
            AddServerLogDetail(u"Name", Variant(FInstanceName));
            AddServerLogDetail(u"Description", Variant(FDescription));
            AddServerLogDetail(u"Error", Variant(ExceptionMessage(e)));
            EndServerLogEntry(lcError);
        } catch (...) {
        }
        try {
            DestroyServer();
        } catch (...) {
        }
        // The inner handlers have ended by now, so this passes on the failure of CreateServer and
        // not one met while logging or freeing.
        throw;
    }
    bool logged = false;
    try {
        // The handler finds the managers built and the server database loaded, with no port
        // listening yet. An exception from it makes the start fail and leads to Stop.
        if (FBeforeStart)
            FBeforeStart(this);
        BeginServerLogEntry(EventIDServerStart);
        AddServerLogDetail(u"Name", Variant(FInstanceName));
        AddServerLogDetail(u"Description", Variant(FDescription));
        FServerManager->StartServer();
        // Set before the entry is written: if writing it throws, the handler below must not add an
        // entry blaming the start, which had already succeeded.
        logged = true;
        EndServerLogEntry(lcInformation);
    } catch (const std::exception& e) {
        if (!logged) {
            try {
                BeginServerLogEntry(EventIDServerStart);
                AddServerLogDetail(u"Name", Variant(FInstanceName));
                AddServerLogDetail(u"Description", Variant(FDescription));
                AddServerLogDetail(u"Error", Variant(ExceptionMessage(e)));
                EndServerLogEntry(lcError);
            } catch (...) {
            }
        }
        // Has to be read before Stop, which frees FServerManager.
        FErrorPort = FServerManager->ErrorPort();
        try {
            Stop();
        } catch (...) {
        }
        throw;
    }
    // Stands outside the try block, so an exception from this handler reaches the caller but
    // leaves the server running.
    if (FAfterStart)
        FAfterStart(this);
}

void TCVNWebServer::Stop()
{
    // Each step is guarded on its own so that DestroyServer is reached whatever goes wrong before
    // it. The first failure is kept and thrown at the very end, when everything has been freed;
    // later ones give way to it. A failed FBeforeStop handler therefore does not prevent the stop.
    if (!Active())
        return;
    std::exception_ptr failure;
    bool stopFailed = false;
    try {
        if (FBeforeStop)
            FBeforeStop(this);
    } catch (...) {
        failure = std::current_exception();
    }
    // This entry stays open in the shared builder until StopServer has returned.
    // LogDatabaseWriteError may write an entry in between, which works because it uses a builder
    // of its own.
    BeginServerLogEntry(EventIDServerStop);
    AddServerLogDetail(u"Name", Variant(FInstanceName));
    AddServerLogDetail(u"Description", Variant(FDescription));
    // A change of the server database not yet written is written first, whatever the rest of the stop does.
    try {
        // The pointer is null if the deferred write was never published. A failure here is logged
        // but not kept for the caller; DestroyServer flushes the writer once more and does pass a
        // failure on.
        if (TCVNDeferredWrite* write = FDatabaseWrite.load())
            write->WriteNow();
    } catch (const std::exception& e) {
        LogDatabaseWriteError(ExceptionMessage(e));
    }
    try {
        // Answers close their connections from now on; debugged runs, their monitors and every running application
        // end (their requests answer at once): the requests in progress would otherwise hold the stop.
        FServerManager->BeginStop();
        if (FApplicationManager) {
            FApplicationManager->StopDebugging();
            FApplicationManager->StopRuns();
        }
        FServerManager->StopServer();
        EndServerLogEntry(lcInformation);
    } catch (const std::exception& e) {
        // Keeps FAfterStop from being raised for a stop that did not succeed. The parts are freed
        // all the same.
        stopFailed = true;
        AddServerLogDetail(u"Error", Variant(ExceptionMessage(e)));
        EndServerLogEntry(lcError);
        if (!failure)
            failure = std::current_exception();
    }
    try {
        // Runs ahead of DestroyServer, so the handler can still reach the managers, and FActive is
        // still set. A component being destroyed does not raise it.
        if (!stopFailed && !IsDestroying() && FAfterStop)
            FAfterStop(this);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    try {
        DestroyServer();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
}

void TCVNWebServer::CreateServer()
{
    // The server manager must exist before FActive is set, since setters such as SetRequestLogging
    // use it without a null test once the component is active. FActive in turn must be set before
    // the built-in users are made: GenerateSalt and HashPassword answer an empty text while it is
    // false. DestroyServer takes the two down in the opposite order.
    FServerManager = std::make_unique<TCVNHTTPServerManager>();
    FActive.store(true);
    FSessionManager = std::make_unique<TCVNWebServerSessionManager>(*this);
    FPrivilegeManager = std::make_unique<TCVNWebServerPrivilegeManager>(this);
    FRoleManager = std::make_unique<TCVNWebServerRoleManager>(this);
    FUserManager = std::make_unique<TCVNWebServerUserManager>(this);
    FDatabaseManager = std::make_unique<TCVNWebServerDatabaseManager>(this);
    FModuleManager = std::make_unique<TCVNWebServerModuleManager>(this);
    FApplicationManager = std::make_unique<TCVNWebServerApplicationManager>(this);
    FApplicationManager->SetApplicationsPath(GetLocalPath(u"Applications"));
    // The server database takes the six managers by reference, so it is created after them and
    // DestroyServer frees it before them.
    FServerDatabase = std::make_unique<TCVNServerDatabase>(*FPrivilegeManager, *FRoleManager, *FUserManager,
                                                           *FDatabaseManager, *FModuleManager, *FApplicationManager);
    const String databaseFolder = ResolveDirectory(DatabaseDirectory());
    FServerDatabase->SetDatabaseDirectory(databaseFolder);
    // A missing folder is made now, so that the first write finds it (a failure shows when that write fails).
    if (!DirExists(databaseFolder))
        TCVNDailyLogFile::ForceFolder(databaseFolder);
    FFilePathsGeneration.fetch_add(1, std::memory_order_acq_rel);

    const String logFolder = ResolveDirectory(LogDirectory());
    TCVNHTTPServerManager& manager = *FServerManager;
    manager.SetDescription(FDescription);
    manager.SetDomain(FDomain);
    manager.SetDefaultDocument(FDefaultDocument);
    manager.SetContentDirectory(ResolveDirectory(ContentDirectory()));
    manager.SetLogDirectory(logFolder + u"/Request");
    manager.SetLogging(RequestLogging());
    manager.SetCrossOriginResources(CrossOriginResources());
    manager.SetAddress(FAddress);
    manager.SetPort(FPort);
    manager.SetSecurePort(FSecurePort);
    manager.SetRedirectToSecure(RedirectToSecure());
    manager.SetCertificateName(FCertificateName);
    manager.SetCertificateStoreName(FCertificateStoreName);
    manager.SetCertificateStoreType(FCertificateStoreType);
    manager.SetThreadCacheSize(FThreadCacheSize);
    manager.SetMaxNumThreads(FMaxNumThreads);
    manager.SetTimeout(FTimeout);
    manager.SetMaxRequestSize(FMaxRequestSize);
    manager.SetStaticFileCacheSize(FStaticFileCacheSize);
    manager.AuthorizedAddresses() = FAuthorizedAddresses;
    manager.BlockedAddresses() = FBlockedAddresses;
    // The callback captures this, which is fine because the component owns the manager and frees
    // it in DestroyServer, before it goes away itself.
    manager.SetOnCreateRequest([this](TCVNHTTPServerThread* AThread, std::unique_ptr<TCVNHTTPServerRequest>& ARequest) {
        ARequest = CreateRequest(AThread);
    });

    // Started before the built-in objects and the load, so that a failure in any of the following
    // steps can be written to the event log.
    if (Logging()) {
        FEventLog->SetLogDirectory(EventLogDirectory());
        FEventLog->StartEventLog();
    }

    // The order matters. Roles are granted privileges and users are granted roles, so each group
    // needs the one before it. The load follows, then the upgrade, which must look at the
    // privileges and roles as the load left them. WarnDefaultPassword comes last because it has to
    // test the password now in force, not the one CreateDefaultUsers set.
    CreateDefaultPrivileges();
    CreateDefaultRoles();
    CreateDefaultUsers();
    FServerDatabase->LoadServerDatabase();
    UpgradeDefaultPrivileges();
    WarnConfiguration();
    WarnNoCertificate();
    WarnDefaultPassword();

    // From here on changes are written: the built-in objects and the upgrade above never cause a write.
    const uint32_t delay = static_cast<uint32_t>(MaxDatabaseWriteDelay()) * 1000;
    // The unique_ptr owns the writer; the atomic FDatabaseWrite is what other threads read. The
    // delay has been turned into milliseconds: a setting of 1 gives 1000.
    FDatabaseWriteOwner = std::make_unique<TCVNDeferredWrite>([this] { FServerDatabase->SaveServerDatabase(); }, delay);
    // A failed write is retried at the next tick; each failure is logged.
    FDatabaseWriteOwner->SetOnError([this](const String& AMessage) { LogDatabaseWriteError(AMessage); });
    // Publishing the pointer is what switches writing on. Until this line ScheduleDatabaseWrite
    // finds null and does nothing, so the load and the built-in objects schedule no write; by now
    // the error handler is in place too.
    FDatabaseWrite.store(FDatabaseWriteOwner.get());

    // Both timers are made last because their handlers use the server manager and the session
    // manager without a test. Each is enabled after its interval and handler are set. Statistics
    // are renewed every 3000 ms.
    FStatisticsTimer = std::make_unique<TCVNThreadTimer>();
    FStatisticsTimer->SetInterval(3000);
    FStatisticsTimer->SetOnTimer([this](TCVNObject*) { UpdateStatistics(); });
    FStatisticsTimer->SetEnabled(true);
    FSessionCheckTimer = std::make_unique<TCVNThreadTimer>();
    // Runs once a minute (60000 ms), so an expired session may remain for up to about that long
    // before this check finds it.
    FSessionCheckTimer->SetInterval(60000);
    FSessionCheckTimer->SetOnTimer([this](TCVNObject*) { FSessionManager->CheckForExpiredSessions(); });
    FSessionCheckTimer->SetEnabled(true);
}

void TCVNWebServer::LogDatabaseWriteError(const String& AMessage)
{
    // Uses a local builder instead of FServerLogBuilder, as the deferred write may report an error
    // while the component is in the middle of an entry, such as the one Stop keeps open.
    TCVNWebServerLogEntryBuilder builder;
    builder.Begin(u"ServerDatabase");
    builder.AddDetail(u"Name", Variant(FInstanceName));
    builder.AddDetail(u"Error", Variant(AMessage));
    AddLogEntry(lcError, builder.ID(), builder.RenderDetails());
}

void TCVNWebServer::FlushDatabaseWrite()
{
    // Taking the pointer out first means that a later ScheduleDatabaseWrite finds null and leaves
    // the writer alone. Null here means that the start failed before publishing, or that the flush
    // has already been done; then there is nothing to write.
    TCVNDeferredWrite* write = FDatabaseWrite.exchange(nullptr);
    if (write == nullptr) {
        FDatabaseWriteOwner.reset();
        return;
    }
    // Moved into a local so that the writer is freed on leaving, even when Flush throws.
    std::unique_ptr<TCVNDeferredWrite> owner = std::move(FDatabaseWriteOwner);
    owner->Flush();
}

void TCVNWebServer::DestroyServer()
{
    // Also cleans up after a CreateServer that stopped halfway: resetting an empty unique_ptr does
    // nothing, so parts that were never made need no test. A failed final write is remembered and
    // thrown after all parts are gone.
    std::exception_ptr failure;
    // Timers go first, since their handlers use managers freed below.
    FSessionCheckTimer.reset();
    FStatisticsTimer.reset();
    try {
        // The write calls SaveServerDatabase, so it has to happen while the server database and
        // its managers still exist. The event log is stopped afterwards, which leaves it running
        // for an error reported here.
        FlushDatabaseWrite();
    } catch (const std::exception& e) {
        failure = std::current_exception();
        LogDatabaseWriteError(ExceptionMessage(e));
    }
    FEventLog->StopEventLog();
    // Sessions go before the application manager because a session being freed gives its debugger
    // context back through PutApplicationDebuggerContext, which hands it to that manager.
    FSessionManager.reset();
    FServerDatabase.reset();
    FApplicationManager.reset();
    FModuleManager.reset();
    FDatabaseManager.reset();
    FUserManager.reset();
    FRoleManager.reset();
    FPrivilegeManager.reset();
    // Cleared before the server manager is freed, so that code testing Active does not go on to
    // use a manager that is gone.
    FActive.store(false);
    FServerManager.reset();
    if (failure)
        std::rethrow_exception(failure);
}

int32_t TCVNWebServer::ListeningPort() const
{
    // Asks the open socket, because the real port can differ from the setting: with FPort at 0 the
    // operating system picks a free one. Without an open socket the configured number is the
    // answer.
    if (Active() && FServerManager->ServerSocket().Opened())
        return FServerManager->ServerSocket().LocalPort();
    return FPort;
}

int32_t TCVNWebServer::ListeningSecurePort() const
{
    // Falls back to the configured port as well when the server runs without an open secure
    // socket.
    if (Active() && FServerManager->SecureServerSocket().Opened())
        return FServerManager->SecureServerSocket().LocalPort();
    return FSecurePort;
}

TStringArray TCVNWebServer::StartWarnings() const
{
    std::lock_guard<std::mutex> guard(FSettingsLock);
    return FStartWarnings;
}

void TCVNWebServer::AddStartWarning(std::u16string_view AMessage)
{
    // Collects the messages that StartWarnings returns. The certificate and password warnings come
    // here; those of WarnConfiguration go to the event log alone.
    std::lock_guard<std::mutex> guard(FSettingsLock);
    FStartWarnings.emplace_back(AMessage);
}

// ---- Built-in objects -----------------------------------------------------------------------------------------------

void TCVNWebServer::CreateDefaultPrivileges()
{
    for (const TPrivilegeDefinition& definition : DefaultPrivileges)
        FPrivilegeManager->AddPrivilege(definition.Name, definition.Description);
}

void TCVNWebServer::CreateDefaultRoles()
{
    FRoleManager->AddRole(u"Administrators", u"Administrators Role");
    FRoleManager->ActivateRole(u"Administrators");
    // The grant list follows the table except that "GenerateDataSetCommands" moves to just before
    // "AddDataSetCommand". The loop skips it at its own row and inserts it at the other, so each
    // privilege is still granted once: ..., RemoveDataSet, GenerateDataSetCommands,
    // AddDataSetCommand, and so on. If "AddDataSetCommand" left the table, the moved one would be
    // lost from the grant.
    TStringArray granted;
    for (const TPrivilegeDefinition& definition : DefaultPrivileges) {
        const std::u16string_view name = definition.Name;
        if (name == u"GenerateDataSetCommands")
            continue;
        if (name == u"AddDataSetCommand")
            granted.emplace_back(u"GenerateDataSetCommands");
        granted.emplace_back(name);
    }
    FRoleManager->GrantRolePrivileges(u"Administrators", granted);
    // Created without any privilege; both built-in users receive this role.
    FRoleManager->AddRole(u"Public", u"Public Role");
    FRoleManager->ActivateRole(u"Public");
}

void TCVNWebServer::CreateDefaultUsers()
{
    FUserManager->AddUser(u"Administrator", u"Administrator User", u"", UserDefaultLoginStartTime,
                          UserDefaultLoginEndTime);
    FUserManager->ActivateUser(u"Administrator");
    FUserManager->SetUserPassword(u"Administrator", EffectiveAdministratorPassword());
    FUserManager->GrantUserRoles(u"Administrator", {u"Public", u"Administrators"});
    // The user that stands for a session without a user name: GetCurrentAccess looks an empty name
    // up as "Anonymous". It holds the "Public" role only.
    FUserManager->AddUser(u"Anonymous", u"Anonymous User", u"", UserDefaultLoginStartTime, UserDefaultLoginEndTime);
    FUserManager->ActivateUser(u"Anonymous");
    FUserManager->SetUserPassword(u"Anonymous", u"");
    FUserManager->GrantUserRole(u"Anonymous", u"Public");
}

void TCVNWebServer::UpgradeDefaultPrivileges()
{
    // Privileges and grants are tested separately, because a database can hold the privilege while
    // the role lacks it. Names already present are left alone, so running this at each start
    // changes nothing once the database is complete.
    for (const char16_t* name : UpgradedPrivileges)
        if (!FPrivilegeManager->PrivilegeExists(name))
            FPrivilegeManager->AddPrivilege(name, PrivilegeDescription(name));
    // A server database without the "Administrators" role gets the privileges only.
    if (!FRoleManager->InstanceExists(u"Administrators"))
        return;
    // The test is for the grant alone, so one of these privileges taken away from "Administrators"
    // is granted again at the next start.
    for (const char16_t* name : UpgradedPrivileges)
        if (!FRoleManager->RolePrivilegeExists(u"Administrators", name))
            FRoleManager->GrantRolePrivilege(u"Administrators", name);
}

void TCVNWebServer::SetConfigurationWarnings(const TStringArray& AWarnings)
{
    CheckInactive();
    // The list is kept from start to start, and WarnConfiguration writes one warning entry for
    // each message every time.
    FConfigurationWarnings = AWarnings;
}

void TCVNWebServer::WarnConfiguration()
{
    for (const String& message : FConfigurationWarnings) {
        BeginServerLogEntry(EventIDServerStart);
        AddServerLogDetail(u"Name", Variant(FInstanceName));
        AddServerLogDetail(u"Message", Variant(message));
        EndServerLogEntry(lcWarning);
    }
}

void TCVNWebServer::WarnNoCertificate()
{
    // Goes by the configured name alone; whether a certificate of that name can be found is not
    // tested here.
    if (!FCertificateName.empty())
        return;
    const String message =
        FormatMessageParams(u"A certificate name has not been configured so the %s secure server port has been "
                            u"disabled and will not accept new requests",
                            {IntToStr(FSecurePort)}) +
        u"; logins, passwords and session cookies travel unencrypted over the plain port";
    BeginServerLogEntry(EventIDServerStart);
    AddServerLogDetail(u"Name", Variant(FInstanceName));
    AddServerLogDetail(u"Message", Variant(message));
    EndServerLogEntry(lcWarning);
    AddStartWarning(message);
}

void TCVNWebServer::WarnDefaultPassword()
{
    if (!WarnDefaultAuthentication())
        return;
    bool isDefault = false;
    try {
        // Two passwords count as default: the one configured now and the built-in one. The second
        // test matters when the database was first written with the built-in password and another
        // default was configured afterwards; the first test alone would then miss it.
        isDefault = FUserManager->CheckUserPassword(u"Administrator", EffectiveAdministratorPassword()) ||
                    FUserManager->CheckUserPassword(u"Administrator", WebServerBuiltInAdministratorPassword);
    } catch (const Exception&) {
        isDefault = false; // no "Administrator" user in the server database
    }
    if (!isDefault)
        return;
    const String message =
        FormatMessageParams(u"The password for the %s user is still set to the default password", {u"Administrator"});
    BeginServerLogEntry(EventIDAuthentication);
    AddServerLogDetail(u"Name", Variant(String(u"Administrator")));
    AddServerLogDetail(u"Message", Variant(message));
    EndServerLogEntry(lcWarning);
    AddStartWarning(message);
}

// ---- Statistics -----------------------------------------------------------------------------------------------------

void TCVNWebServer::UpdateStatistics()
{
    // All figures are gathered before the lock is taken. It is a spin lock, so waiting threads
    // keep the processor busy, and it should cover no more than the three assignments.
    TCVNHTTPServerStatistics http;
    FServerManager->GetStatistics(http);
    const int32_t sessions = FSessionManager->GetSessionCount();
    const struct mallinfo2 info = ::mallinfo2();
    // The allocator counts blocks in its arenas (uordblks) and blocks mapped directly from the
    // system (hblkhd) separately, so both are added: 5,000,000 and 2,000,000 bytes give 7,000,000.
    // Stacks and program code are not part of the figure.
    const int64_t memory = static_cast<int64_t>(info.uordblks) + static_cast<int64_t>(info.hblkhd);
    TCVNSpinWriteGuard guard(FStatisticsLock);
    FStatistics.NumSessions = sessions;
    FStatistics.MemoryUsage = memory;
    FStatistics.HTTPStatistics = http;
}

void TCVNWebServer::GetStatistics(TCVNWebServerStatistics& AStatistics)
{
    // Copies the last snapshot, which is normally up to three seconds old while the server runs.
    // No manager is asked, so the call also works on a stopped server and then gives the last
    // figures taken.
    TCVNSpinReadGuard guard(FStatisticsLock);
    AStatistics = FStatistics;
}

// ---- Paths ----------------------------------------------------------------------------------------------------------

String TCVNWebServer::ResolveDirectory(std::u16string_view ASetting) const
{
    // With the base "/srv/cvn", an empty or blank setting gives "/srv/cvn", "logs" gives
    // "/srv/cvn/logs" and "/var/log" stays "/var/log". An empty base falls back to the module's
    // folder, so a relative setting does not depend on the current directory of the process.
    String base = BaseDirectory();
    if (base.empty())
        base = ExtractFileDir(GetModuleFileName());
    const String setting = TrimText(ASetting);
    if (setting.empty())
        return ExpandRelativePath(base, u"");
    return IsRelativePath(setting) ? ExpandRelativePath(setting, base) : ExpandRelativePath(setting, u"");
}

String TCVNWebServer::EventLogDirectory() const
{
    // The event log writes nothing without a log directory; the request log then writes into <base>/Request.
    const String setting = LogDirectory();
    return TrimText(setting).empty() ? String() : ResolveDirectory(setting);
}

String TCVNWebServer::GetLocalPath(std::u16string_view AResourceName) const
{
    // Names are compared without regard to case, and these four are the complete set. An unknown
    // one throws, which GetLocalFileName passes on and ExpandLocalFileName turns into an empty
    // answer. A folder added here must also join the settings text in ExpandLocalFileName, or that
    // function would keep serving stale results.
    if (SameText(AResourceName, u"Content"))
        return ResolveDirectory(ContentDirectory());
    if (SameText(AResourceName, u"Modules"))
        return ResolveDirectory(ModuleDirectory());
    if (SameText(AResourceName, u"Applications"))
        return ResolveDirectory(ApplicationDirectory());
    if (SameText(AResourceName, u"Logs"))
        return ResolveDirectory(LogDirectory());
    throw Exception(FormatMessageParams(u"Invalid resource %s specified", {String(AResourceName)}));
}

namespace {

// A resource-relative name split into its resource and the rest ("\" separates components as "/" does, so that a name
// written with either stays in its folder).
void SplitResourceName(std::u16string_view AFileName, String& AResource, String& ARest)
{
    // "\Content\img\a.png" becomes the resource "Content" and the rest "img/a.png"; "Content"
    // alone has an empty rest. One leading slash is dropped, no more: "//Content/a" leaves an
    // empty resource name, which GetLocalPath then refuses.
    String name = ReplaceAll(TrimText(AFileName), u"\\", u"/");
    if (!name.empty() && name.front() == u'/')
        name.erase(0, 1);
    const size_t slash = name.find(u'/');
    AResource = name.substr(0, slash);
    ARest = slash == String::npos ? String() : TrimText(std::u16string_view(name).substr(slash + 1));
}

} // namespace

// Joins the rest of the name to the folder of its resource. ConfineName decides, with ALinks,
// whether the result is acceptable; a refusal throws, quoting the name as the caller gave it.
String TCVNWebServer::GetLocalFileName(std::u16string_view AFileName, TCVNPathLinks ALinks) const
{
    String resource;
    String rest;
    SplitResourceName(AFileName, resource, rest);
    String result;
    if (!ConfineName(rest, GetLocalPath(resource), ALinks, result))
        throw Exception(FormatMessageParams(u"Invalid path %s specified", {String(AFileName)}));
    return result;
}

// The counterpart of GetLocalFileName that does not throw for a bad name: an unknown resource or a
// name refused by ExpandConfinedName gives an empty text, which callers have to test for.
String TCVNWebServer::ExpandLocalFileName(std::u16string_view AFileName) const
{
    // Asked on every module request: the last answer of each thread is kept with everything it was made from (the
    // name, the base directory and the settings of the folders), which is compared as text instead of expanded again.
    struct TExpanded {
        // Tells a filled entry from the initial one, whose empty texts could otherwise match a
        // real question.
        bool Kept = false;
        String FileName, Base, Settings, Result;
    };
    // One entry per thread needs no lock. It is shared by all server components used on that
    // thread; comparing the base directory and the settings keeps their answers apart.
    thread_local TExpanded last;
    const String base = BaseDirectory();
    // The zero characters mark where one folder ends and the next begins. Joined directly, "a"
    // with "bc" and "ab" with "c" would both read "abc", and a changed setting could pass for the
    // old one.
    const String settings = ContentDirectory() + u'\0' + ModuleDirectory() + u'\0' + ApplicationDirectory() + u'\0' +
                            LogDirectory();
    if (last.Kept && last.FileName == AFileName && last.Base == base && last.Settings == settings)
        return last.Result;
    String resource;
    String rest;
    SplitResourceName(AFileName, resource, rest);
    String result;
    try {
        if (!ExpandConfinedName(rest, GetLocalPath(resource), result))
            result.clear();
    } catch (const Exception&) {
        result.clear(); // an unknown resource
    }
    // Empty results are kept too, so a repeated bad name is not expanded again.
    last = {true, String(AFileName), base, settings, result};
    return result;
}

void TCVNWebServer::GetFilePaths(TCVNWebServerFilePaths& APaths) const
{
    // Collects what a request object needs to choose and refuse static files. All private entries
    // are in canonical form, to be compared with the canonical name of a requested file.
    APaths.ContentDirectory = ResolveDirectory(ContentDirectory());
    APaths.PrivateFiles.clear();
    APaths.PrivateFolders.clear();
    const String database = ResolveDirectory(DatabaseDirectory());
    APaths.PrivateFiles.push_back(CanonicalLocalPath(StringToUTF8(ServerDatabaseFileName(database))));
    APaths.PrivateFiles.push_back(CanonicalLocalPath(StringToUTF8(ServerDatabaseLogFileName(database))));
    const String config = ConfigFileName();
    // Without this test an empty setting would be expanded like any other name and add an entry
    // for no real file.
    if (!config.empty())
        APaths.PrivateFiles.push_back(CanonicalLocalPath(StringToUTF8(ExpandRelativePath(config, BaseDirectory()))));
    const String logs = ResolveDirectory(LogDirectory());
    // "/Request" must match the suffix that CreateServer and SetLogDirectory give the request log.
    // The closing slash limits a prefix comparison to the folder itself: "/logs/Request/" matches
    // "/logs/Request/a.log" but not "/logs/RequestOld/a.log".
    for (const char16_t* folder : {u"/System", u"/Request"})
        APaths.PrivateFolders.push_back(CanonicalLocalPath(StringToUTF8(logs + folder)) + "/");
}

// Answers the canonical names of the event and request log files open now, at most two. An empty
// name means no open file and is left out; the server manager is tested because it exists only
// while the server is active.
std::vector<std::string> TCVNWebServer::OpenLogFiles() const
{
    std::vector<std::string> files;
    String names[2];
    if (FEventLog)
        names[0] = FEventLog->OpenLogFileName();
    if (FServerManager)
        names[1] = FServerManager->OpenLogFileName();
    for (const String& name : names)
        if (!name.empty())
            files.push_back(CanonicalLocalPath(StringToUTF8(name)));
    return files;
}

// ---- Session host and cryptography ----------------------------------------------------------------------------------

String TCVNWebServer::GenerateSessionID()
{
    return Active() ? GeneratePasswordSaltText(FSessionIDLength) : String();
}

TCVNDateTime TCVNWebServer::GetSessionExpirationTime()
{
    // The setting is in seconds and the time in milliseconds. Widening comes before the
    // multiplication: 3,000,000 seconds make 3,000,000,000 ms, more than the 2,147,483,647 an
    // int32_t can hold.
    return NowMilliseconds() + static_cast<int64_t>(FSessionExpiration) * 1000;
}

void TCVNWebServer::AuthenticateUser(std::u16string_view AName, std::u16string_view APassword, TStringArray& ARoles,
                                     TStringArray& APrivileges, String& AFullName)
{
    // The user manager exists only between CreateServer and DestroyServer; outside that time the
    // caller gets a clear error instead of a null access. GetEffectiveAccess does the same.
    if (!FUserManager)
        throw Exception(String(u"The web server has not been started"));
    FUserManager->AuthenticateUser(AName, APassword, ARoles, APrivileges, AFullName);
}

void TCVNWebServer::GetEffectiveAccess(std::u16string_view AName, TStringArray& ARoles, TStringArray& APrivileges)
{
    if (!FUserManager)
        throw Exception(String(u"The web server has not been started"));
    FUserManager->GetEffectiveAccess(AName, ARoles, APrivileges);
}

bool TCVNWebServer::GetCurrentAccess(std::u16string_view AName, TStringArray& ARoles, TStringArray& APrivileges)
{
    // Unlike GetEffectiveAccess, this reports trouble as false: a stopped server, an inactive user
    // or one that has been removed. An empty name asks for "Anonymous".
    if (!FUserManager)
        return false;
    const String user = AName.empty() ? String(u"Anonymous") : String(AName);
    try {
        if (!FUserManager->GetUserActive(user))
            return false;
        FUserManager->GetEffectiveAccess(user, ARoles, APrivileges);
    } catch (const Exception&) {
        return false; // the user no longer exists
    }
    return true;
}

void TCVNWebServer::AddLogEntry(TCVNWebServerLogEntryCategory ACategory, std::u16string_view AID,
                                std::u16string_view ADetails)
{
    // Needs no null test, since the event log is made in the constructor and lives as long as the
    // component; DestroyServer stops it but does not free it.
    FEventLog->AddLogEntry(ACategory, AID, ADetails);
}

void TCVNWebServer::PutApplicationDebuggerContext(TCVNServerApplicationContext*& AContext)
{
    // The session lets go of its debugger context (another getcontext, or it is recycled or freed, also when the
    // server stops): a debugged run still waiting for its debugger ends, whoever waits in Monitor wakes, and the
    // context goes back to its version's pool.
    if (FApplicationManager)
        FApplicationManager->PutApplicationDebuggerContext(AContext);
    else if (AContext != nullptr && AContext->ExecutionContext() != nullptr)
        AContext->ExecutionContext()->Reset();
    // The parameter is a reference, so this clears the caller's own pointer and the same context
    // cannot be given back twice.
    AContext = nullptr;
}

void TCVNWebServer::ResetApplicationDebuggerContext(TCVNServerApplicationContext* AContext)
{
    // Resets the execution context but leaves the application context with its holder, whereas
    // PutApplicationDebuggerContext gives it up. A null at either level is ignored.
    if (AContext != nullptr && AContext->ExecutionContext() != nullptr)
        AContext->ExecutionContext()->Reset();
}

String TCVNWebServer::GenerateSalt()
{
    return Active() ? GeneratePasswordSaltText(FPasswordSaltLength) : String();
}

String TCVNWebServer::HashPassword(std::u16string_view APassword, std::u16string_view ASalt)
{
    // While the server is stopped the hash is empty, like the salt from GenerateSalt. When active,
    // any hash type other than phtSHA512 gives SHA-256.
    if (!Active())
        return {};
    return HashPasswordText(APassword, ASalt, FPasswordHashType == phtSHA512 ? htSHA512 : htSHA256);
}

void TCVNWebServer::ScheduleDatabaseWrite()
{
    // The pointer is null during start until CreateServer publishes it, and again once
    // FlushDatabaseWrite has withdrawn it. A change made in those times schedules no write.
    if (TCVNDeferredWrite* write = FDatabaseWrite.load())
        write->ScheduleWrite();
}

bool TCVNWebServer::DoResource(TCVNWebServerRequest& ARequest)
{
    // With no handler assigned the answer is false, the same as from a handler that declines the
    // request.
    return FOnResource ? FOnResource(this, ARequest) : false;
}

std::unique_ptr<TCVNHTTPServerRequest> TCVNWebServer::CreateRequest(TCVNHTTPServerThread* AThread)
{
    return std::make_unique<TCVNWebServerRequest>(this, AThread);
}

// ---- The component's own event-log entries --------------------------------------------------------------------------

void TCVNWebServer::BeginServerLogEntry(std::u16string_view AID) { FServerLogBuilder.Begin(AID); }

void TCVNWebServer::AddServerLogDetail(std::u16string_view AName, const Variant& AValue)
{
    FServerLogBuilder.AddDetail(AName, AValue);
}

void TCVNWebServer::EndServerLogEntry(TCVNWebServerLogEntryCategory ACategory)
{
    // Completes the sequence of BeginServerLogEntry and any number of AddServerLogDetail calls.
    // All entries share one builder, so they cannot be nested, and code that may run during an
    // open entry needs a builder of its own, as in LogDatabaseWriteError.
    AddLogEntry(ACategory, FServerLogBuilder.ID(), FServerLogBuilder.RenderDetails());
}
