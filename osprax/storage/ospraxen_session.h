// ISAM engine session manager: one engine session, created and owned by the engine manager: its settings, the table
// passwords it holds, the databases it opens and closes, and the events through which it asks its owner for paths,
// rights, passwords and progress. A remote session reaches its engine server through the requests of
// TOSPRAXRemoteRequests, which the engine's client/server layer supplies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "osprax/lib/ospraxcr.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/storage/ospraxen_dbobjects.h"

namespace osprax {

class TOSPRAXEngineManager;
class TOSPRAXDatabaseManager;
class TOSPRAXPassword;
class TOSPRAXSessionManager;
class TOSPRAXFrameCodec;
class TOSPRAXSessionOperations;

// The built-in password of a remote session's encrypted frames. It is the default of the session's EncryptPassword
// setting; EncryptPasswordIsDefault tells the owner to warn while it is in use.
inline constexpr std::string_view OSPRAXDefaultSessionPassword = "vidoverevev";

// The requests of a remote session, one call a request (codes in comments). Each raises the server's error. The
// engine's client/server layer implements them over its frames and registers the factory.
class TOSPRAXRemoteRequests {
public:
    virtual ~TOSPRAXRemoteRequests() = default;
    virtual bool Connected() const = 0;
    virtual void Disconnect() = 0;
    // The session's settings changed while logged in.
    virtual void SetSessionParams() = 0;
    virtual void AddPassword(const std::string& AValue) = 0;    // 80
    virtual void DeletePassword(const std::string& AValue) = 0; // 90
    virtual void DeleteAllPasswords() = 0;                      // 100
    // 60: the name and (servers of 4.17 and later) AKeepSharedTablesOpen; the database's ID and read-only flag.
    virtual void OpenDatabase(const std::string& ADatabaseName, bool AKeepSharedTablesOpen, int32_t& ARemoteID,
                              bool& AReadOnly) = 0;
    virtual void CloseDatabase(int32_t ARemoteID) = 0;          // 70
    // The database requests; while one waits, the server's progress and log notifications are handed to the
    // database's DoSteppedProgress and DoLog.
    virtual void GetTableNames(TOSPRAXDatabaseManager* ADatabase, std::vector<std::string>& AList) = 0;     // 50
    virtual bool TableExists(TOSPRAXDatabaseManager* ADatabase, const std::string& ATableName) = 0;        // 450
    virtual void StartTransaction(TOSPRAXDatabaseManager* ADatabase, const std::vector<std::string>* ATables) = 0; // 110
    virtual void CommitTransaction(TOSPRAXDatabaseManager* ADatabase, bool AReleaseLocks, bool AForceFlush) = 0; // 120
    virtual void RollbackTransaction(TOSPRAXDatabaseManager* ADatabase) = 0;                               // 130
    virtual bool Backup(TOSPRAXDatabaseManager* ADatabase, const std::string& ABackupName,
                        const std::string& ABackupDescription, uint8_t ACompression,
                        const std::vector<std::string>& ATables, bool ASendProgress, bool ASendLog) = 0;     // 131
    virtual bool BackupInfo(TOSPRAXDatabaseManager* ADatabase, const std::string& ABackupName,
                            std::string& ABackupDescription, double& ABackupDateTime,
                            std::vector<std::string>& ATables) = 0;                                        // 132
    virtual bool Restore(TOSPRAXDatabaseManager* ADatabase, const std::string& ABackupName,
                         const std::vector<std::string>& ATables, bool ASendProgress, bool ASendLog) = 0;   // 133
    // The cursor and statement calls: one request whose items APack packs into Codec(); the server's error is
    // raised, and the reply's items are read from Codec() afterwards. Exchanges counts the requests sent.
    virtual TOSPRAXFrameCodec& Codec() = 0;
    virtual void Request(uint16_t ACode, const std::function<void()>& APack, bool AReconnect = true) = 0;
    virtual int64_t Exchanges() const = 0;
};

using TOSPRAXRemoteRequestsFactory =
    std::function<std::unique_ptr<TOSPRAXRemoteRequests>(TOSPRAXSessionManager* ASession)>;
// Registers the client/server layer; without one, a remote request fails with 11280.
void SetRemoteRequestsFactory(TOSPRAXRemoteRequestsFactory AFactory);

class TOSPRAXSessionManager : public TOSPRAXBaseObject {
public:
    static constexpr int32_t MaxDatabases = 512;

    // The defaults of every setting; the private directory starts as the system's temporary directory.
    explicit TOSPRAXSessionManager(TOSPRAXEngineManager* AEngineManager);
    // Resets every database (first without, then with its cursors), frees the callback object, disconnects a remote
    // session and frees every password.
    ~TOSPRAXSessionManager() override;

    TOSPRAXEngineManager* EngineManager() const { return FEngineManager; }

    // ---- Settings ----

    const std::string& Name() const { return FName; }
    void SetName(const std::string& AValue) { FName = AValue; }
    // The stored directory, or the current directory with a trailing separator when none is stored.
    std::string PrivateDirectory() const;
    // Empty clears it; anything else is trimmed and given a trailing separator.
    void SetPrivateDirectory(const std::string& AValue);
    uint16_t Progress() const { return FProgress; }
    void SetProgress(uint16_t AValue);
    // 100 div Progress, 100 for a Progress of 0.
    uint16_t ProgressPercent() const { return FProgress == 0 ? 100 : static_cast<uint16_t>(100 / FProgress); }
    bool ForceBufferFlush() const { return FForceBufferFlush; }
    void SetForceBufferFlush(bool AValue);
    bool StrictChangeDetection() const { return FStrictChangeDetection; }
    void SetStrictChangeDetection(bool AValue);
    uint8_t LockRetries() const { return FLockRetries; }
    void SetLockRetries(uint8_t AValue);
    uint16_t LockWait() const { return FLockWait; }
    void SetLockWait(uint16_t AValue);
    uint8_t LockProtocol() const { return FLockProtocol; }
    void SetLockProtocol(uint8_t AValue);
    // These three change only while the session is not connected.
    bool IsRemote() const { return FIsRemote; }
    void SetIsRemote(bool AValue);
    bool IsEncrypted() const { return FIsEncrypted; }
    void SetIsEncrypted(bool AValue);
    const std::string& EncryptPassword() const { return FEncryptPassword; }
    void SetEncryptPassword(const std::string& AValue);
    bool EncryptPasswordIsDefault() const { return FEncryptPassword == OSPRAXDefaultSessionPassword; }
    const TMD5Digest& EncryptDigest() const { return FEncryptDigest; }
    uint8_t Compression() const { return FCompression; }
    void SetCompression(uint8_t AValue) { FCompression = AValue; }
    uint16_t TimeOut() const { return FTimeOut; }
    void SetTimeOut(uint16_t AValue) { FTimeOut = AValue; }
    const std::string& Host() const { return FHost; }
    void SetHost(const std::string& AValue) { FHost = AValue; }
    const std::string& Address() const { return FAddress; }
    void SetAddress(const std::string& AValue) { FAddress = AValue; }
    int32_t Port() const { return FPort; }
    void SetPort(int32_t AValue) { FPort = AValue; }
    const std::string& Service() const { return FService; }
    void SetService(const std::string& AValue) { FService = AValue; }
    const std::string& UserName() const { return FUserName; }
    void SetUserName(const std::string& AValue) { FUserName = AValue; }
    const std::string& Password() const { return FPassword; }
    void SetPassword(const std::string& AValue) { FPassword = AValue; }
    bool Tracing() const { return FTracing; }
    void SetTracing(bool AValue) { FTracing = AValue; }
    bool Ping() const { return FPing; }
    void SetPing(bool AValue) { FPing = AValue; }
    uint16_t PingInterval() const { return FPingInterval; }
    void SetPingInterval(uint16_t AValue) { FPingInterval = AValue; }
    bool Pinging() const { return FPinging; }
    void SetPinging(bool AValue) { FPinging = AValue; }
    int32_t RemoteID() const { return FRemoteID; }
    void SetRemoteID(int32_t AValue) { FRemoteID = AValue; }
    int64_t RemoteEngineVersion() const { return FRemoteEngineVersion; }
    void SetRemoteEngineVersion(int64_t AValue) { FRemoteEngineVersion = AValue; }
    int32_t RemoteEngineBuildNumber() const { return FRemoteEngineBuildNumber; }
    void SetRemoteEngineBuildNumber(int32_t AValue) { FRemoteEngineBuildNumber = AValue; }
    const std::string& RemoteUniqueID() const { return FRemoteUniqueID; }
    void SetRemoteUniqueID(const std::string& AValue) { FRemoteUniqueID = AValue; }
    bool Connected() const { return FRemoteRequests != nullptr && FRemoteRequests->Connected(); }
    bool LoggedIn() const { return FLoggedIn; }
    void SetLoggedIn(bool AValue) { FLoggedIn = AValue; }
    TOSPRAXBaseObject* CallbackSessionObject() const { return FCallbackSessionObject.get(); }
    void SetCallbackSessionObject(std::unique_ptr<TOSPRAXBaseObject> AValue)
    {
        FCallbackSessionObject = std::move(AValue);
    }
    int32_t SessionLastAutoInc() const { return FSessionLastAutoInc; }
    void SetSessionLastAutoInc(int32_t AValue) { FSessionLastAutoInc = AValue; }

    // Engine-internal code (a trigger, a server procedure or event) runs on this session. Setting it saves the
    // password handler, clearing it puts the saved one back, so that what such code installs is undone.
    bool InsideEngine() const { return FInsideEngine; }
    void SetInsideEngine(bool AValue);
    // The engine runs as a database server and no engine-internal code runs on this session.
    bool IsServer() const;
    bool HasOpenDirectories() const;
    TOSPRAXHandleObjects& DatabaseManagers() { return FDatabaseManagers; }

    // ---- Table passwords ----

    void AddPassword(const std::string& AValue);
    void DeletePassword(const std::string& AValue);
    void DeleteAllPasswords();
    bool CheckForPassword(const std::string& AValue) const;
    TOSPRAXPassword* GetDataPassword(const std::string& AValue) const;
    TOSPRAXPassword* FindPasswordByDigest(const TMD5Digest& ADigest) const;
    bool AskForPassword();
    int32_t PasswordCount() const { return static_cast<int32_t>(FPasswordList.size()); }
    const TOSPRAXPasswordEvent& OnPassword() const { return FOnPassword; }
    void SetOnPassword(TOSPRAXPasswordEvent AValue) { FOnPassword = std::move(AValue); }

    // ---- Databases ----

    // The database of that name and directory, opened or counted once more. "Memory" (any case) is the in-memory
    // database; another name without a path is the current directory.
    TOSPRAXDatabaseManager* OpenDatabase(const std::string& ADatabaseName, const std::string& ADatabasePath,
                                         bool AKeepSharedTablesOpen, bool ANoRemoteCall, bool ACompareNames);
    // One use less; the last one frees the database.
    void CloseDatabase(TOSPRAXDatabaseManager* AExistingDatabaseManager, bool ANoRemoteCall);
    void SetDatabaseEventHandlers(const TOSPRAXSteppedProgressEvent& ASteppedProgressHandler,
                                  const TOSPRAXLogEvent& ALogHandler, const TOSPRAXProgressEvent& AProgressHandler,
                                  const TOSPRAXDataLostEvent& ADataLostHandler,
                                  const TOSPRAXAbortProgressEvent& AAbortProgressHandler,
                                  const TOSPRAXFilterEvent& AFilterHandler);

    // ---- Hooks (each calls its event when one is assigned) ----

    void DoGetPath(const std::string& ADatabaseName, std::string& APath);
    void DoGetRights(const std::string& ADatabaseName, int32_t& ARights);
    void DoCheckRights(TOSPRAXDatabaseManager* ADatabaseManager, uint8_t ARightToCheck);
    void DoProcedureProgress(const std::string& AStatus, uint16_t APercentDone, bool& AAbort);
    void DoRemoveStatementManager(TOSPRAXHandleObject* AObject);
    void DoRemoveCursor(TOSPRAXHandleObject* AObject);
    void SetOnGetPath(TOSPRAXGetPathEvent AValue) { FOnGetPath = std::move(AValue); }
    void SetOnGetRights(TOSPRAXGetRightsEvent AValue) { FOnGetRights = std::move(AValue); }
    void SetOnCheckRights(TOSPRAXCheckRightsEvent AValue) { FOnCheckRights = std::move(AValue); }
    void SetOnProcedureProgress(TOSPRAXProcedureProgressEvent AValue) { FOnProcedureProgress = std::move(AValue); }
    void SetOnRemoveStatementManager(TOSPRAXRemoveHandleObjectEvent AValue)
    {
        FOnRemoveStatementManager = std::move(AValue);
    }
    void SetOnRemoveCursor(TOSPRAXRemoveHandleObjectEvent AValue) { FOnRemoveCursor = std::move(AValue); }

    // ---- Remote ----

    // The requests to the server, made on first use through the registered factory (11280 without one).
    TOSPRAXRemoteRequests& RemoteRequests();
    // The serialisation of the session's remote requests (the ping thread sends under it too).
    TOSPRAXCriticalSection& SessionLock() { return FSessionLock; }

private:
    TOSPRAXEngineManager* FEngineManager;
    std::string FName;
    TOSPRAXHandleObjects FDatabaseManagers{MaxDatabases, false};
    std::string FPrivateDirectory;
    uint16_t FProgress = 20;
    // Passwords given and passwords taken back; none is freed while the session lives, because table managers keep
    // references to them.
    std::vector<std::unique_ptr<TOSPRAXPassword>> FPasswordList;
    std::vector<std::unique_ptr<TOSPRAXPassword>> FPasswordStack;
    bool FForceBufferFlush = false;
    bool FStrictChangeDetection = false;
    uint8_t FLockRetries = 15;
    uint16_t FLockWait = 100;
    uint8_t FLockProtocol = 0;
    bool FIsRemote = false;
    bool FInsideEngine = false;
    TOSPRAXCriticalSection FSessionLock;
    bool FPing = false;
    uint16_t FPingInterval = 60;
    bool FPinging = false;
    int32_t FRemoteID = 0;
    int64_t FRemoteEngineVersion = 0;
    int32_t FRemoteEngineBuildNumber = 0;
    std::string FRemoteUniqueID;
    bool FIsEncrypted = false;
    std::string FEncryptPassword{OSPRAXDefaultSessionPassword};
    TMD5Digest FEncryptDigest;
    uint8_t FCompression = 0;
    bool FLoggedIn = false;
    std::string FHost;
    std::string FAddress = "127.0.0.1";
    int32_t FPort = 12005;
    std::string FService;
    std::string FUserName;
    std::string FPassword;
    bool FTracing = false;
    uint16_t FTimeOut = 300;
    TOSPRAXGetPathEvent FOnGetPath;
    TOSPRAXGetRightsEvent FOnGetRights;
    TOSPRAXCheckRightsEvent FOnCheckRights;
    TOSPRAXPasswordEvent FOnPassword;
    TOSPRAXPasswordEvent FSaveOnPassword;
    TOSPRAXProcedureProgressEvent FOnProcedureProgress;
    TOSPRAXRemoveHandleObjectEvent FOnRemoveStatementManager;
    TOSPRAXRemoveHandleObjectEvent FOnRemoveCursor;
    std::unique_ptr<TOSPRAXBaseObject> FCallbackSessionObject;
    int32_t FSessionLastAutoInc = 0;
    std::unique_ptr<TOSPRAXRemoteRequests> FRemoteRequests;

    // A changed setting of a logged-in remote session goes to the server.
    void SettingChanged();

    // ---- The work that differs between a local and a remote session (ospraxen_sessionops.h) ----
    // Chosen with the session's kind (made local; SetIsRemote changes it while not connected). The local
    // implementation hands its work to the Local... members below.
    friend class TOSPRAXLocalSession;
    friend class TOSPRAXRemoteSession;
    std::unique_ptr<TOSPRAXSessionOperations> FOperations;
    void LocalAddPassword(const std::string& AValue);
    void LocalDeletePassword(const std::string& AValue);
    void LocalDeleteAllPasswords();
    TOSPRAXDatabaseManager* LocalOpenDatabase(const std::string& ADatabaseName, const std::string& ADatabasePath,
                                              bool AKeepSharedTablesOpen, bool ACompareNames);
    // The open database of that name (blanks around it and case ignored), nullptr when none.
    TOSPRAXDatabaseManager* FindDatabaseByName(const std::string& ADatabaseName) const;
    // A new database listed by the session, used once.
    TOSPRAXDatabaseManager* AddDatabase(const std::string& ADatabaseName, const std::string& ADirectory,
                                        bool AKeepSharedTablesOpen);
    // Every open database, in handle order.
    std::vector<TOSPRAXDatabaseManager*> Databases() const;
};

} // namespace osprax
