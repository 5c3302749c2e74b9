// SQL engine components, the session: THLVSession holds the settings of one engine session, connects it (a mixed
// local session manager over the process's engine; remote sessions are not part of this engine yet), logs in
// without ever prompting on a console, and keeps the database components bound to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/cvnstring.h"
#include "hlv/common/hlvsessionmgr.h"
#include "hlv/components/hlvcomps_engine.h"
#include "platform/dbparams.h"

namespace hlv {

class THLVDatabase;
class THLVLocalSessionManager;
class THLVEngineInstance;

enum THLVSessionType { stLocal, stRemote };
// The components' row-lock protocol; the engine's THLVRowLockProtocol (rpPessimistic, rpOptimistic) is a type of
// its own, mapped member by member.
enum THLVRecordLockProtocol { lpPessimistic, lpOptimistic };

using THLVSessionNotifyEvent = std::function<void(THLVSession* ASender)>;
// Asked when a login fails or lacks its name or password: the handler may change both and stop the login.
using THLVSessionLoginEvent =
    std::function<void(THLVSession* ASender, String& AUserName, String& APassword, bool& AContinue)>;
using THLVSessionProgressEvent = std::function<void(THLVSession* ASender, int32_t APercentDone, bool& AContinue)>;
using THLVSessionMessageEvent = std::function<void(THLVSession* ASender, const String& AMessage)>;

class THLVSession {
public:
    // AOwner groups components (sessions of one owner share automatic session naming); AOwnedByEngine: the engine
    // instance frees this session when it goes (sessions it creates itself). Registers with the engine.
    explicit THLVSession(const void* AOwner = nullptr, bool AOwnedByEngine = false);
    // Disconnects, gives back an automatic session number and leaves the engine.
    virtual ~THLVSession();
    THLVSession(const THLVSession&) = delete;
    THLVSession& operator=(const THLVSession&) = delete;

    const void* Owner() const { return FOwner; }
    // The component's own name (the base of automatic session names).
    const String& Name() const { return FName; }
    void SetName(const String& AValue);
    String EngineVersion() const { return String(HLVComponentEngineVersion); }

    // ---- Connection ----
    bool Connected() const { return FHandle != nullptr; }
    void SetConnected(bool AValue);
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }
    // The session manager (connecting first when there is none).
    THLVSessionManager* Handle();
    // Empty while disconnected.
    String CurrentUser();
    // 0 unless connected as a remote session.
    int32_t CurrentRemoteID() const { return 0; }
    bool IsDefault() const { return FDefault; }

    // ---- Databases ----
    int32_t DatabaseCount();
    THLVDatabase* Databases(int32_t AIndex);
    // Connects the session; the database component of that name, or a temporary one made and opened here; one
    // more use of it.
    THLVDatabase* OpenDatabase(const String& ADatabaseName);
    // One use less; an unused component without KeepConnection is freed (temporary) or closed.
    void CloseDatabase(THLVDatabase* ADatabase);
    THLVDatabase* FindDatabase(const String& ADatabaseName);
    // Frees every unused temporary database component.
    void DropConnections();
    // Sorted.
    void GetDatabaseNames(TStringArray& AList);
    void AddDatabase(THLVDatabase* ADatabase);
    void RemoveDatabase(THLVDatabase* ADatabase);

    // ---- Session operations (hlvcomps_session_ops.cpp) ----
    // Sorted lists, the session connected first: the engine's databases; a database's tables and views in one
    // list; its procedures and functions in one list.
    void GetDatabases(TStringArray& AList);
    void GetTableNames(const String& ADatabaseName, TStringArray& AList);
    void GetStoredProcNames(const String& ADatabaseName, TStringArray& AList);
    // A statement against the engine's configuration (the session connected first); AParams, when given, go in
    // and come back with their output values. The rows affected.
    int32_t Execute(const String& ASQL, TParams* AParams = nullptr);
    // "Cannot perform this operation on a closed session" while disconnected.
    void FreeCachedSQLStmts(const String& ADatabaseName);
    void FreeCachedFuncProcs(const String& ADatabaseName);

    // ---- Settings (refused while connected with "Cannot perform this operation on an open session" unless said
    // otherwise) ----
    const String& SessionName() const { return FSessionName; }
    void SetSessionName(const String& AValue);
    bool AutoSessionName() const { return FAutoSessionName; }
    void SetAutoSessionName(bool AValue);
    int32_t SessionNumber() const { return FSessionNumber; }
    const String& SessionDescription() const { return FSessionDescription; }
    void SetSessionDescription(const String& AValue) { SetSetting(FSessionDescription, AValue); }
    // stRemote: the session connects to an engine server (RemoteHost/RemoteAddress, RemotePort, ...).
    THLVSessionType SessionType() const { return FSessionType; }
    void SetSessionType(THLVSessionType AValue) { SetSetting(FSessionType, AValue); }
    THLVCharacterSet CharacterSet() const { return FCharacterSet; }
    void SetCharacterSet(THLVCharacterSet AValue) { SetSetting(FCharacterSet, AValue); }
    const String& LoginUser() const { return FLoginUser; }
    void SetLoginUser(const String& AValue) { SetSetting(FLoginUser, AValue); }
    const String& LoginPassword() const { return FLoginPassword; }
    void SetLoginPassword(const String& AValue) { SetSetting(FLoginPassword, AValue); }
    bool ForceBufferFlush() const { return FForceBufferFlush; }
    void SetForceBufferFlush(bool AValue) { SetSetting(FForceBufferFlush, AValue); }
    bool KeepTablesOpen() const { return FKeepTablesOpen; }
    void SetKeepTablesOpen(bool AValue) { SetSetting(FKeepTablesOpen, AValue); }
    bool KeepConnections() const { return FKeepConnections; }
    void SetKeepConnections(bool AValue) { FKeepConnections = AValue; }
    int32_t SQLStmtCacheSize() const { return FSQLStmtCacheSize; }
    void SetSQLStmtCacheSize(int32_t AValue) { SetSetting(FSQLStmtCacheSize, AValue); }
    int32_t FuncProcCacheSize() const { return FFuncProcCacheSize; }
    void SetFuncProcCacheSize(int32_t AValue) { SetSetting(FFuncProcCacheSize, AValue); }
    // At least 100 milliseconds.
    int32_t ProgressTimeInterval() const { return FProgressTimeInterval; }
    void SetProgressTimeInterval(int32_t AValue) { SetSetting(FProgressTimeInterval, AValue < 100 ? 100 : AValue); }
    // Row locking: allowed while connected, and then handed to the session manager at once.
    THLVRecordLockProtocol RecordLockProtocol() const { return FRecordLockProtocol; }
    void SetRecordLockProtocol(THLVRecordLockProtocol AValue);
    int32_t RecordLockRetryCount() const { return FRecordLockRetryCount; }
    void SetRecordLockRetryCount(int32_t AValue);
    int32_t RecordLockWaitTime() const { return FRecordLockWaitTime; }
    void SetRecordLockWaitTime(int32_t AValue);
    bool RecordChangeDetection() const { return FRecordChangeDetection; }
    void SetRecordChangeDetection(bool AValue);

    // Local settings: defaults from the engine; used only while the engine's UseLocalSessionEngineSettings is on.
    const String& LocalSignature() const { return FLocalSignature; }
    void SetLocalSignature(const String& AValue) { SetSetting(FLocalSignature, AValue); }
    const String& LocalEncryptionPassword() const { return FLocalEncryptionPassword; }
    void SetLocalEncryptionPassword(const String& AValue) { SetSetting(FLocalEncryptionPassword, AValue); }
    bool LocalConfigMemory() const { return FLocalConfigMemory; }
    void SetLocalConfigMemory(bool AValue) { SetSetting(FLocalConfigMemory, AValue); }
    const String& LocalConfigPath() const { return FLocalConfigPath; }
    void SetLocalConfigPath(const String& AValue) { SetSetting(FLocalConfigPath, AValue); }
    const String& LocalConfigName() const { return FLocalConfigName; }
    void SetLocalConfigName(const String& AValue) { SetSetting(FLocalConfigName, AValue); }
    const String& LocalConfigExtension() const { return FLocalConfigExtension; }
    void SetLocalConfigExtension(const String& AValue) { SetExtension(FLocalConfigExtension, AValue); }
    const String& LocalLockExtension() const { return FLocalLockExtension; }
    void SetLocalLockExtension(const String& AValue) { SetExtension(FLocalLockExtension, AValue); }
    const String& LocalLogExtension() const { return FLocalLogExtension; }
    void SetLocalLogExtension(const String& AValue) { SetExtension(FLocalLogExtension, AValue); }
    int32_t LocalMaxLogFileSize() const { return FLocalMaxLogFileSize; }
    void SetLocalMaxLogFileSize(int32_t AValue) { SetSetting(FLocalMaxLogFileSize, AValue); }
    THLVLogCategories LocalLogCategories() const { return FLocalLogCategories; }
    void SetLocalLogCategories(THLVLogCategories AValue) { SetSetting(FLocalLogCategories, AValue); }
    const String& LocalCatalogName() const { return FLocalCatalogName; }
    void SetLocalCatalogName(const String& AValue) { SetSetting(FLocalCatalogName, AValue); }
    const String& LocalCatalogExtension() const { return FLocalCatalogExtension; }
    void SetLocalCatalogExtension(const String& AValue) { SetExtension(FLocalCatalogExtension, AValue); }
    const String& LocalBackupExtension() const { return FLocalBackupExtension; }
    void SetLocalBackupExtension(const String& AValue) { SetExtension(FLocalBackupExtension, AValue); }
    const String& LocalUpdateExtension() const { return FLocalUpdateExtension; }
    void SetLocalUpdateExtension(const String& AValue) { SetExtension(FLocalUpdateExtension, AValue); }
    const String& LocalTableExtension() const { return FLocalTableExtension; }
    void SetLocalTableExtension(const String& AValue) { SetExtension(FLocalTableExtension, AValue); }
    const String& LocalTableIndexExtension() const { return FLocalTableIndexExtension; }
    void SetLocalTableIndexExtension(const String& AValue) { SetExtension(FLocalTableIndexExtension, AValue); }
    const String& LocalTableBlobExtension() const { return FLocalTableBlobExtension; }
    void SetLocalTableBlobExtension(const String& AValue) { SetExtension(FLocalTableBlobExtension, AValue); }
    const String& LocalTablePublishExtension() const { return FLocalTablePublishExtension; }
    void SetLocalTablePublishExtension(const String& AValue) { SetExtension(FLocalTablePublishExtension, AValue); }
    const String& LocalTempTablesPath() const { return FLocalTempTablesPath; }
    void SetLocalTempTablesPath(const String& AValue) { SetSetting(FLocalTempTablesPath, AValue); }
    bool LocalShowUserPasswords() const { return FLocalShowUserPasswords; }
    void SetLocalShowUserPasswords(bool AValue) { SetSetting(FLocalShowUserPasswords, AValue); }
    bool LocalShowDatabaseCatalogInfo() const { return FLocalShowDatabaseCatalogInfo; }
    void SetLocalShowDatabaseCatalogInfo(bool AValue) { SetSetting(FLocalShowDatabaseCatalogInfo, AValue); }
    bool LocalCacheModules() const { return FLocalCacheModules; }
    void SetLocalCacheModules(bool AValue) { SetSetting(FLocalCacheModules, AValue); }

    // Remote settings (kept for remote sessions; the ones marked "at once" may change while connected).
    int32_t RemoteCompression() const { return FRemoteCompression; }
    void SetRemoteCompression(int32_t AValue) { FRemoteCompression = AValue < 0 ? 0 : AValue > 9 ? 9 : AValue; }
    const String& RemoteSignature() const { return FRemoteSignature; }
    void SetRemoteSignature(const String& AValue) { SetSetting(FRemoteSignature, AValue); }
    bool RemoteEncryption() const { return FRemoteEncryption; }
    void SetRemoteEncryption(bool AValue) { SetSetting(FRemoteEncryption, AValue); }
    const String& RemoteEncryptionPassword() const { return FRemoteEncryptionPassword; }
    void SetRemoteEncryptionPassword(const String& AValue) { SetSetting(FRemoteEncryptionPassword, AValue); }
    const String& RemoteHost() const { return FRemoteHost; }
    void SetRemoteHost(const String& AValue) { SetSetting(FRemoteHost, AValue); }
    const String& RemoteAddress() const { return FRemoteAddress; }
    void SetRemoteAddress(const String& AValue) { SetSetting(FRemoteAddress, AValue); }
    int32_t RemotePort() const { return FRemotePort; }
    void SetRemotePort(int32_t AValue) { SetSetting(FRemotePort, AValue); }
    const String& RemoteService() const { return FRemoteService; }
    void SetRemoteService(const String& AValue) { SetSetting(FRemoteService, AValue); }
    bool RemoteTrace() const { return FRemoteTrace; }
    void SetRemoteTrace(bool AValue) { FRemoteTrace = AValue; }
    bool RemotePing() const { return FRemotePing; }
    void SetRemotePing(bool AValue) { FRemotePing = AValue; }
    int32_t RemoteConnectionTimeout() const { return FRemoteConnectionTimeout; }
    void SetRemoteConnectionTimeout(int32_t AValue) { FRemoteConnectionTimeout = AValue <= 0 ? 1 : AValue; }
    int32_t RemotePingInterval() const { return FRemotePingInterval; }
    void SetRemotePingInterval(int32_t AValue) { FRemotePingInterval = AValue < 10 ? 10 : AValue; }
    int32_t RemoteTimeout() const { return FRemoteTimeout; }
    void SetRemoteTimeout(int32_t AValue) { FRemoteTimeout = AValue < 60 ? 60 : AValue; }

    // ---- Events ----
    void SetBeforeConnect(THLVSessionNotifyEvent AValue) { FBeforeConnect = std::move(AValue); }
    void SetAfterConnect(THLVSessionNotifyEvent AValue) { FAfterConnect = std::move(AValue); }
    void SetBeforeDisconnect(THLVSessionNotifyEvent AValue) { FBeforeDisconnect = std::move(AValue); }
    void SetAfterDisconnect(THLVSessionNotifyEvent AValue) { FAfterDisconnect = std::move(AValue); }
    void SetOnLogin(THLVSessionLoginEvent AValue) { FOnLogin = std::move(AValue); }
    void SetOnProgress(THLVSessionProgressEvent AValue) { FOnProgress = std::move(AValue); }
    void SetOnStatusMessage(THLVSessionMessageEvent AValue) { FOnStatusMessage = std::move(AValue); }
    void SetOnLogMessage(THLVSessionMessageEvent AValue) { FOnLogMessage = std::move(AValue); }

    // ---- Used by the engine instance ----
    void SetDefaultFlag(bool AValue) { FDefault = AValue; }
    // The engine instance goes away: disconnect and forget it.
    void EngineDestroying();

protected:
    virtual void DoBeforeConnect();
    // The remote session of stRemote, set up from the Remote... settings.
    std::unique_ptr<THLVSessionManager> NewRemoteSession(THLVEngineInstance& AEngine);
    virtual void DoAfterConnect();
    virtual void DoBeforeDisconnect();
    virtual void DoAfterDisconnect();
    virtual void DoProgress(int32_t APercentDone, bool& AContinue);
    virtual void DoStatusMessage(const String& AMessage);
    virtual void DoLogMessage(const String& AMessage);

private:
    const void* FOwner;
    bool FOwnedByEngine;
    bool FRegistered = false;
    String FName;
    // A mixed (local) session, or a remote one for stRemote.
    std::unique_ptr<THLVSessionManager> FHandle;
    std::vector<THLVDatabase*> FDatabases;
    std::recursive_mutex FDatabaseSection;
    bool FKeepConnections = true;
    bool FKeepTablesOpen = false;
    bool FDefault = false;
    bool FAutoSessionName = false;
    bool FUpdatingAutoSessionName = false;
    String FSessionName;
    String FSessionDescription;
    int32_t FSessionNumber = -1;
    int32_t FProgressTimeInterval = 1000;
    bool FForceBufferFlush = false;
    THLVRecordLockProtocol FRecordLockProtocol = lpPessimistic;
    int32_t FRecordLockRetryCount = 15;
    int32_t FRecordLockWaitTime = 100;
    bool FRecordChangeDetection = false;
    String FLoginUser;
    String FLoginPassword;
    THLVSessionType FSessionType = stLocal;
    THLVCharacterSet FCharacterSet;
    String FLocalSignature, FLocalEncryptionPassword;
    bool FLocalConfigMemory;
    String FLocalConfigPath, FLocalConfigName, FLocalConfigExtension, FLocalLockExtension, FLocalLogExtension;
    int32_t FLocalMaxLogFileSize;
    THLVLogCategories FLocalLogCategories;
    String FLocalCatalogName, FLocalCatalogExtension, FLocalBackupExtension, FLocalUpdateExtension;
    String FLocalTableExtension, FLocalTableIndexExtension, FLocalTableBlobExtension, FLocalTablePublishExtension;
    String FLocalTempTablesPath;
    bool FLocalShowUserPasswords, FLocalShowDatabaseCatalogInfo, FLocalCacheModules;
    int32_t FRemoteCompression = 0;
    String FRemoteSignature;
    bool FRemoteEncryption = false;
    String FRemoteEncryptionPassword;
    String FRemoteHost;
    String FRemoteAddress = u"127.0.0.1";
    int32_t FRemotePort = 12010;
    String FRemoteService;
    bool FRemoteTrace = false;
    int32_t FRemoteConnectionTimeout = 15;
    bool FRemotePing = true;
    int32_t FRemotePingInterval = 30;
    int32_t FRemoteTimeout = 180;
    int32_t FSQLStmtCacheSize = 0;
    int32_t FFuncProcCacheSize = 0;
    THLVSessionNotifyEvent FBeforeConnect, FAfterConnect, FBeforeDisconnect, FAfterDisconnect;
    THLVSessionLoginEvent FOnLogin;
    THLVSessionProgressEvent FOnProgress;
    THLVSessionMessageEvent FOnStatusMessage, FOnLogMessage;

    void CheckNotConnected();
    template <typename T>
    void SetSetting(T& AField, const T& AValue)
    {
        if (AField == AValue)
            return;
        CheckNotConnected();
        AField = AValue;
    }
    void SetExtension(String& AField, const String& AValue);
    void DoConnect();
    void DoDisconnect();
    void HandleLogin(bool& AHandled, String& AUserName, String& APassword, bool& AContinue);
    void UpdateAutoSessionName();
    void ApplyRowLocking();
};

} // namespace hlv
