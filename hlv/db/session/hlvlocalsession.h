// One session of the local engine: it owns the configuration of one configuration folder (read and written through
// the configuration file, shared with other sessions and processes through the lock file), the engine log, the
// login of one user and the stack of users on whose behalf it works, the checks every statement makes, and one
// database manager for each database it opened. The status texts of every operation are built here too.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "hlv/common/hlvenginemgr.h"
#include "hlv/common/hlvlogmgr.h"
#include "hlv/config/hlvconfig.h"
#include "hlv/config/hlvdatabase.h"
#include "hlv/db/session/hlvlocalfiles.h"

namespace hlv {

class THLVEvaluatorContext;
class THLVLocalDatabaseManager;
class THLVLocalExprEvaluator;
class THLVLocalStoreManager;

// The kind of object of a configuration-level GRANT and REVOKE.
enum THLVPrivilegedConfigObjectType : uint8_t { otDatabase, otStore };

// Repeated failed logins of one user name from one address wait longer and longer: from the given number of
// consecutive failures on, each further try within the back-off time is refused without looking at the password.
struct THLVLoginBackoff {
    // Consecutive failures before backing off (0: never).
    int32_t Failures = 5;
    // The first wait, doubled by each further failure up to MaxDelay (milliseconds).
    uint32_t Delay = 1000;
    uint32_t MaxDelay = 60000;
};

// The bounds of the process's table of failed logins: names kept at most, seconds a name is kept after its last
// failure.
constexpr int32_t HLVDefaultLoginFailureEntries = 10000;
constexpr int32_t HLVDefaultLoginFailureAge = 900;

class THLVLocalSessionManager : public THLVEngineSessionManager {
public:
    THLVLocalSessionManager(THLVEngineManager* AEngineManagerToUse, bool AAcquireLock,
                            bool ACreateConfigInformation = false);
    // For a derived class, which joins the session loops at the end of its own constructor.
    THLVLocalSessionManager(THLVSessionPart, THLVEngineManager* AEngineManagerToUse, bool AAcquireLock,
                            bool ACreateConfigInformation);
    ~THLVLocalSessionManager() override;

    THLVLocalSessionEngineManagerSettings& Settings() { return *FSettings; }
    THLVEngineManagerSettings& EngineSettings() override { return *FSettings; }
    THLVConfig* Config() const { return FConfig.get(); }
    THLVConfigManager* ConfigManager() const { return FConfigManager.get(); }
    THLVFileManager* ConfigFileManager() const { return FConfigFileManager; }
    THLVConfigLockManager* LockManager() const { return FLockManager.get(); }
    THLVLogManager* LogManager() const { return FLogManager.get(); }
    THLVUser* CurrentUser() const { return FCurrentUser; }
    int32_t CurrentUserID() const { return FCurrentUserID; }
    bool LoggedIn() { return GetLoggedIn(); }
    bool Initialized() const { return FInitialized; }
    // The built-in Administrator's password for a configuration created by this session.
    const String& AdministratorPassword() const { return FAdministratorPassword; }
    void SetAdministratorPassword(const String& AValue) { FAdministratorPassword = AValue; }
    THLVLoginBackoff& LoginBackoff() { return FLoginBackoff; }
    // Forgets the failed logins counted so far (every session of the process).
    static void ResetLoginFailures();
    // The process's table of failed logins (one entry per user name and address) keeps at most AMaxEntries names
    // and forgets a name AAgeSeconds after its last failure (defaults HLVDefaultLoginFailureEntries and
    // HLVDefaultLoginFailureAge; values below 1 are taken as 1).
    static void SetLoginFailureLimits(int32_t AMaxEntries, int32_t AAgeSeconds);
    // The names the table holds now.
    static int32_t LoginFailureCount();

    // ---- Life cycle -----------------------------------------------------------------------------------------------
    void Open(const String& ASessionProcessName, const String& ASessionName,
              const String& ASessionDescription) override;
    void Close() override;
    void Login(const String& AUserName, const String& APassword) override;
    void Logout() override;
    int32_t GetCharacterSet() override;
    String GetCurrentUserName() override;
    String GetCollationName(int32_t AID) override;
    bool IncludeInSessionLoop() override { return IsUserSession(); }
    virtual bool IsUserSession() { return true; }

    // What the "ServerSessions" information table shows of a session besides its handle, names and user. Only the
    // engine server's user sessions are listed there (they answer for their client's connection); a session of the
    // engine in this process answers nothing.
    struct TConnectionListing {
        int64_t Created = 0;
        int64_t LastConnected = 0;
        bool Connected = true;
        bool Encrypted = false;
        String Address;
    };
    virtual std::optional<TConnectionListing> ConnectionListing() const { return std::nullopt; }

    // ---- Current user ---------------------------------------------------------------------------------------------
    void PushCurrentUser();
    void PopCurrentUser();
    void SetCurrentUser(THLVUser* AUser);
    // The user that was current before the last push; nullptr with an empty stack.
    THLVUser* GetEffectiveUser() const;
    String GetActingUserName() const;
    // nullptr: the current user.
    bool IsSystemUser(THLVUser* AUser = nullptr) const;
    bool IsAdministrator(THLVUser* AUser = nullptr) const;
    virtual bool GetLoggedIn() { return FCurrentUser != nullptr; }

    // ---- Checks ---------------------------------------------------------------------------------------------------
    virtual void CheckLoggedIn(const String& AOperationText);
    void CheckAdministrator(const String& AOperationText);
    void CheckReadOnly(const String& AOperationText);
    void CheckUserPrivilege(THLVPrivilegedConfigObject* AObject, int32_t APrivilegeToCheck,
                            const String& AOperationText);
    [[noreturn]] virtual void RaiseLoginError(const String& AMsg);
    [[noreturn]] virtual void RaiseNotLoggedInError(const String& AOperationText);
    [[noreturn]] virtual void RaiseConfigError(const String& AMsg);
    [[noreturn]] virtual void RaiseAdministratorError(const String& AOperationText);
    [[noreturn]] virtual void RaiseReadOnlyError(const String& AOperationText);
    [[noreturn]] virtual void RaisePrivilegeError(const String& AOperationText);
    // Code 202 "An error occurred with the %s %s (%s)".
    [[noreturn]] void RaiseModuleError(THLVConfigObject* AObject, const String& ADetail);

    // ---- Databases and stores -------------------------------------------------------------------------------------
    THLVDatabaseManager* OpenDatabase(const String& ADatabaseName, THLVLockType ADatabaseLockType) override;
    // Closes once (not forced) and clears the reference, also when closing fails.
    void CloseDatabase(THLVDatabaseManager*& ADatabaseManagerToClose) override;
    // A store the current user can see, opened by a store manager of its own from CreateStoreManager (401 when
    // missing; a remote store is refused with 1306 when ALocalOnly); CloseStore closes and frees it
    // (hlvlocalsession_store.cpp).
    THLVStoreManager* OpenStore(const String& AStoreName, THLVLockType AStoreLockType, bool ALocalOnly) override;
    void CloseStore(THLVStoreManager*& AStoreManagerToClose) override;
    // The manager that serves a store definition (not yet open): a local store manager for a local store, on disk or
    // in memory. A remote store needs a session that reaches engine servers: a session class for local and remote
    // access overrides this and answers its remote store manager (derived from the local one); here it is 1306.
    virtual std::unique_ptr<THLVLocalStoreManager> CreateStoreManager(THLVStore* AStore);
    THLVLocalDatabaseManager* GetDatabaseManager(THLVDatabaseContainer* ADatabase);
    void FreeDatabaseManager(THLVDatabaseContainer* ADatabase);
    void FreeCachedStatementManagers(const String& ADatabaseName) override;
    void FreeCachedProcedureManagers(const String& ADatabaseName) override;
    void FreeCachedManagers(const String& ADatabaseName, bool AProcedures);
    // The configuration's database of that name (without case); nullptr when there is none.
    THLVDatabaseContainer* FindDatabase(const String& ADatabaseName);
    // The manager of the session's own Configuration database while the session is open.
    THLVLocalDatabaseManager* ConfigDatabaseManager() const { return FConfigDatabaseManager; }
    // The folder of the session's own Configuration database: process name, session handle and session name,
    // each made a valid identifier, then the database name.
    String ConfigDatabasePath(const String& ADatabaseName);

    // ---- Configuration objects by SQL (CREATE: Begin checks and begins the configuration update, the caller fills
    // the new object, End adds it and writes the file, Cancel undoes everything after any failure between them) --
    THLVDatabaseContainer* BeginCreateDatabase(const String& ANewDatabaseName);
    // The path is made canonical (a relative one is taken from the configuration folder).
    void EndCreateDatabase(THLVDatabaseContainer* ANewDatabase);
    void CancelCreateDatabase(THLVDatabaseContainer* ANewDatabase);
    // ALTER DATABASE: the caller fills a copy (ANewDatabase, which End and Cancel free); a changed path moves the
    // database's own files to the new folder.
    THLVDatabaseContainer* BeginAlterDatabase(const String& AExistingDatabaseName);
    void EndAlterDatabase(THLVDatabaseContainer* AExistingDatabase, THLVDatabaseContainer*& ANewDatabase);
    void CancelAlterDatabase(THLVDatabaseContainer* AExistingDatabase, THLVDatabaseContainer*& ANewDatabase);
    void DropDatabase(const String& ADatabaseName, bool AKeepContents);
    void RenameDatabase(const String& AExistingDatabaseName, const String& ANewDatabaseName);
    THLVUser* BeginCreateUser(const String& ANewUserName);
    void EndCreateUser(THLVUser* ANewUser);
    void CancelCreateUser(THLVUser* ANewUser);
    THLVUser* BeginAlterUser(const String& AExistingUserName);
    void EndAlterUser(THLVUser* AExistingUser);
    void CancelAlterUser(THLVUser* AExistingUser);
    void DropUser(const String& AUserName);
    void RenameUser(const String& AExistingUserName, const String& ANewUserName);
    THLVRole* BeginCreateRole(const String& ANewRoleName);
    void EndCreateRole(THLVRole* ANewRole);
    void CancelCreateRole(THLVRole* ANewRole);
    THLVRole* BeginAlterRole(const String& AExistingRoleName);
    void EndAlterRole(THLVRole* AExistingRole);
    void CancelAlterRole(THLVRole* AExistingRole);
    void DropRole(const String& ARoleName);
    void RenameRole(const String& AExistingRoleName, const String& ANewRoleName);
    // Local stores (a canonical folder); DROP only with KEEP CONTENTS until the store manager exists.
    THLVStore* BeginCreateStore(const String& ANewStoreName);
    void EndCreateStore(THLVStore* ANewStore);
    void CancelCreateStore(THLVStore* ANewStore);
    THLVStore* BeginAlterStore(const String& AExistingStoreName);
    void EndAlterStore(THLVStore* AExistingStore);
    void CancelAlterStore(THLVStore* AExistingStore);
    void DropStore(const String& AStoreName, bool AKeepContents);
    void RenameStore(const String& AExistingStoreName, const String& ANewStoreName);
    void GrantRole(const String& AUserName, const String& ARoleName) { ChangeRole(true, AUserName, ARoleName); }
    void RevokeRole(const String& AUserName, const String& ARoleName) { ChangeRole(false, AUserName, ARoleName); }
    // Privilege 11 is all of them.
    void GrantPrivilege(const String& AAuthorizationName, const String& AObjectName,
                        THLVPrivilegedConfigObjectType AObjectType, int32_t APrivilegeToGrant)
    {
        ChangePrivilege(true, AAuthorizationName, AObjectName, AObjectType, APrivilegeToGrant);
    }
    void RevokePrivilege(const String& AAuthorizationName, const String& AObjectName,
                         THLVPrivilegedConfigObjectType AObjectType, int32_t APrivilegeToRevoke)
    {
        ChangePrivilege(false, AAuthorizationName, AObjectName, AObjectType, APrivilegeToRevoke);
    }
    // SET BACKUPS / FILES / UPDATES STORE TO: the session's store of that kind (empty clears it); a store the user
    // cannot see is missing (401). The settings live in this session only.
    enum THLVSessionStoreKind : uint8_t { skBackups, skFiles, skUpdates };
    void SetSessionStore(THLVSessionStoreKind AKind, const String& AStoreName);
    // SET INFORMATION COLLATE: the collation whose name information tables and generated SQL write for every
    // collation (its flags kept); empty, "ANSI" or "UNI" name the binary one.
    void SetInformationCollation(const String& ACollationName);
    const String& InformationCollation() const { return FInformationCollation; }
    int32_t InformationCollationID() const { return FInformationCollationID; }
    String GetInformationCollationName(int32_t AID);
    const String& BackupsStore() const { return FSessionStores[skBackups]; }
    const String& FilesStore() const { return FSessionStores[skFiles]; }
    const String& UpdatesStore() const { return FSessionStores[skUpdates]; }
    // SET MIGRATOR: the migrator whose parameters and names the Migrator... information tables show.
    const String& CurrentMigrator() const { return FCurrentMigrator; }
    void SetCurrentMigrator(const String& AName) { FCurrentMigrator = AName; }
    // -1 leaves a setting as it is; the time is in seconds.
    void EnableStatementLogging(int32_t AMinStatementExecutionTime, int32_t AMaxLoggedStatements);
    void DisableStatementLogging();
    // A database path made canonical: absolute, relative ones taken from the configuration folder, "." and ".."
    // and links resolved as far as they exist.
    String CanonicalDatabasePath(const String& APath);

    // ---- Scheduled jobs (hlvlocalsession_job.cpp). The engine server keeps one job session whose configuration
    // knows which jobs are enabled, running and failing; ANow 0 means the present (local time). -------------------
    void EnableJob(const String& AJobName) { SetJobEnabled(AJobName, true); }
    void DisableJob(const String& AJobName) { SetJobEnabled(AJobName, false); }
    void EnableJobs() { SetJobsEnabled(true); }
    void DisableJobs() { SetJobsEnabled(false); }
    bool JobEnabled(const String& AJobName);
    // RESET JOB: the job counts as never run (written to the configuration file).
    void ResetJob(const String& AJobName);
    // The names of the enabled jobs not in progress, of the category when one is given (ignoring case), that are
    // due at ANow, in configuration order.
    void GetJobsToExecute(std::vector<String>& AJobNames, const String& AJobCategory, bool AIsStartup,
                          int64_t ANow = 0);
    // The job's description and the name of its run user; AUserExists (when given) tells whether that user exists.
    void GetJobDetails(const String& AJobName, String& AJobDescription, String& AJobUserName,
                       bool* AUserExists = nullptr);
    // Marks the job in progress and holds it exclusively (300 when another session holds it).
    void StartJob(const String& AJobName);
    // Runs the job's body as the session's current user, with the Configuration database current.
    void ExecuteJob(const String& AJobName);
    // Ends a started job: success stamps its last run (written to the file); failure counts a retry and disables
    // the job past AJobRetries. The job's lock is released in both cases.
    void StopJob(const String& AJobName, bool AJobSuccess, int32_t AJobRetries, int64_t ANow = 0);
    // Clears every in-progress mark of this session's configuration (and the locks that went with them).
    void ClearJobsInProgress();
    // Makes the user current without a password (the job's run user); 401 when no such user exists, never the
    // System user in its place.
    // The engine server's job session reports these as the login and logout of its session.
    virtual void LoginJobUser(const String& AUserName);
    virtual void LogoutJobUser() { Logout(); }
    // Marks the Configuration database's "Jobs" table stale: it is filled again at its next read.
    void ResetJobsTable();

    // ---- Server sessions: DISCONNECT / REMOVE SERVER SESSION and RESET SERVER SESSION STATISTICS (hlvlocaleval_server
    // .cpp runs them after the login and administrator checks). A local engine holds no server sessions: disconnect
    // and remove answer 1107 and the reset changes nothing; the engine server's sessions override them. ------------
    virtual void ExecuteDisconnectSession(int32_t AHandle);
    virtual void ExecuteRemoveSession(int32_t AHandle);
    virtual void ResetServerSessionStatistics(int32_t AHandle);

    // ---- Evaluation -------------------------------------------------------------------------------------------------
    // The session's evaluator (created on first use) with the session's own context installed.
    THLVLocalExprEvaluator& Evaluator();
    THLVEvaluatorContext& EvaluatorContext();

    // ---- Engine log -----------------------------------------------------------------------------------------------
    // One event when its category is enabled (1008 and 1010 are always warnings). A password in the description
    // is masked.
    void LogEvent(int32_t AEventCategory, int32_t AEventFunctionCode, int32_t AEventErrorCode,
                  const String& AEventDescription) override;
    // Engine errors with their code (never 1005), other exceptions with 9999.
    void LogErrorEvent(const std::exception& AException, int32_t AEventFunctionCode);
    virtual void InitializeLogEvent();
    THLVLogEvent& Event() { return *FEvent; }

    // ---- Status texts (phase 0 starts, 1 did not complete, 2 succeeded; other phases send nothing) ---------------
    void StatusMessage(const String& AMsg, bool AUserStatus) override;
    void CreateStatusMessage(int32_t APhase, THLVConfigObject* AObject);
    void AlterStatusMessage(int32_t APhase, THLVConfigObject* AObject, const String& ADetail = {});
    void DropStatusMessage(int32_t APhase, THLVConfigObject* AObject);
    void RenameStatusMessage(int32_t APhase, THLVConfigObject* AObject);
    void EmptyStatusMessage(int32_t APhase, THLVConfigObject* AObject);
    void VerifyStatusMessage(int32_t APhase, THLVConfigObject* AObject, const String& ADetail) override;
    void OptimizeStatusMessage(int32_t APhase, THLVConfigObject* AObject);
    void ImportStatusMessage(int32_t APhase, THLVConfigObject* AObject);
    void ExportStatusMessage(int32_t APhase, THLVConfigObject* AObject);
    void BackupStatusMessage(int32_t APhase, THLVConfigObject* AObject);
    void RestoreStatusMessage(int32_t APhase, THLVConfigObject* AObject);
    void CompareStatusMessage(int32_t APhase, THLVConfigObject* AObject, THLVConfigObject* ATargetObject);
    void MigrateStatusMessage(int32_t APhase, THLVConfigObject* AObject);
    void PublishStatusMessage(int32_t APhase, THLVConfigObject* AObject);
    void UnpublishStatusMessage(int32_t APhase, THLVConfigObject* AObject);
    void SaveUpdatesStatusMessage(int32_t APhase, THLVConfigObject* AObject);
    void LoadUpdatesStatusMessage(int32_t APhase, THLVConfigObject* AObject);
    void CopyFileStatusMessage(int32_t APhase, THLVConfigObject* AStore, const String& AFileName);
    void RenameFileStatusMessage(int32_t APhase, THLVConfigObject* AStore, const String& AFileName);
    void DeleteFileStatusMessage(int32_t APhase, THLVConfigObject* AStore, const String& AFileName);
    void GrantPrivilegeStatusMessage(int32_t APhase, THLVConfigObject* AObject, const String& APrivilegeName);
    void RevokePrivilegeStatusMessage(int32_t APhase, THLVConfigObject* AObject, const String& APrivilegeName);
    void GrantRoleStatusMessage(int32_t APhase, THLVConfigObject* AUser, THLVConfigObject* ARole);
    void RevokeRoleStatusMessage(int32_t APhase, THLVConfigObject* AUser, THLVConfigObject* ARole);
    void SetStatusMessage(const String& ASettingName);
    void ResetStatusMessage(THLVConfigObject* AObject);
    void EnableStatusMessage(THLVConfigObject* AObject);
    void DisableStatusMessage(THLVConfigObject* AObject);
    void EnableAllStatusMessage(THLVConfigObject* AObject, const String& AWhat);
    void DisableAllStatusMessage(THLVConfigObject* AObject, const String& AWhat);
    // AStatementTypeName: "statement", "script" or "<procedure name> procedure".
    void ExecuteStatusMessage(int32_t APhase, const String& AStatementTypeName, bool AWithTiming,
                              uint32_t AExecutionTime, bool AWithRowsAffected, int32_t ARowsAffected);

protected:
    virtual std::unique_ptr<THLVConfigLockManager> CreateConfigLockManager();
    virtual void InternalOpen();
    virtual void InternalClose();
    void CheckConfigPath();

private:
    void Initialize();
    void Uninitialize();
    // DROP STORE without KEEP CONTENTS: the files of the local store's own folder, then the folder when empty.
    void DropStoreFiles(THLVStore& AStore);
    void ConfigSaving();
    // The configuration's catalog events: a database's manager opened (shared) around a read or an update of its
    // catalog file.
    void BeginReadCatalog(THLVDatabaseContainer* ADatabase);
    void EndReadCatalog(THLVDatabaseContainer* ADatabase);
    void BeginUpdateCatalog(THLVDatabaseContainer* ADatabase);
    void EndUpdateCatalog(THLVDatabaseContainer* ADatabase, int32_t AHow);
    // DROP USER / DROP ROLE: the objects of every database's catalog drop what refers to the user or role.
    void DropCatalogReferences(THLVAuthorization* AAuthorization);
    // The session's own Configuration database: opened shared with the session, dropped (as the System user) when
    // it closes, with the session's folders above it when they are left empty.
    void OpenConfigDatabase();
    void CloseConfigDatabase();
    void DropConfigDatabase();
    void ResetDatabaseManagers();
    void CloseDatabaseManagers();
    void FreeDatabaseManagers();
    void RefreshCurrentUserName();
    void SetJobEnabled(const String& AJobName, bool AEnabled);
    void SetJobsEnabled(bool AEnabled);
    // ENABLE / DISABLE of one job (AJobName) or of every job (nullptr).
    void SwitchJobs(const String& AText, const String* AJobName, bool AEnabled);
    THLVUser* FindUser(const String& AUserName);
    void ChangeRole(bool AGrant, const String& AUserName, const String& ARoleName);
    void ChangePrivilege(bool AGrant, const String& AAuthorizationName, const String& AObjectName,
                         THLVPrivilegedConfigObjectType AObjectType, int32_t APrivilege);
    void MoveDatabaseFiles(const String& AFromPath, const String& AToPath, const std::vector<String>& AFileNames);
    void ThreePhase(int32_t APhase, THLVConfigObject* AObject, const char16_t* AVerb, const char16_t* ANoun,
                    const char16_t* AParticiple, const String& ADetail = {});

    bool FInitialized = false;
    // Before the configuration, so that it outlives every catalog object whose expressions it evaluates.
    std::unique_ptr<THLVEvaluatorContext> FEvaluatorContext;
    std::unique_ptr<THLVLocalExprEvaluator> FEvaluator;
    // The handle of the session's manager of each database (the configuration's objects carry none).
    std::map<const THLVDatabaseContainer*, int32_t> FDatabaseHandles;
    THLVLocalDatabaseManager* FConfigDatabaseManager = nullptr;
    bool FDroppingConfigDatabase = false;
    std::unique_ptr<THLVLocalSessionEngineManagerSettings> FSettings;
    bool FCreateConfigInformation;
    String FAdministratorPassword = HLVDefaultAdministratorPassword;
    THLVLoginBackoff FLoginBackoff;
    String FSessionStores[3];
    String FCurrentMigrator;
    String FInformationCollation;
    int32_t FInformationCollationID = 0;
    std::unique_ptr<THLVConfig> FConfig;
    THLVFileManager* FConfigFileManager = nullptr;
    std::unique_ptr<THLVConfigLockManager> FLockManager;
    std::unique_ptr<THLVConfigManager> FConfigManager;
    std::unique_ptr<THLVLog> FLog;
    std::unique_ptr<THLVLocalLogManager> FLogManager;
    std::unique_ptr<THLVLogEvent> FEvent;
    int32_t FCurrentUserID = 0;
    String FCurrentUserName;
    THLVUser* FCurrentUser = nullptr;
    std::vector<THLVUser*> FCurrentUsers;
    bool FUserLocked = false;
};

} // namespace hlv
