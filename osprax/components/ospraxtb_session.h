// ISAM dataset components, session component: one engine session (local, or remote through the engine's
// client/server layer), its settings, the database components that use it, the passwords of encrypted tables, and
// automatic session names.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/cvncomponent.h"
#include "foundation/cvnstring.h"
#include "osprax/components/ospraxtb_params.h"
#include "osprax/storage/ospraxen_session.h"
#include "osprax/storage/ospraxinstance.h"

namespace osprax {

class TOSPRAXDatabase;

enum TSessionType : uint8_t { stLocal, stRemote };
enum TLockProtocol : uint8_t { lpPessimistic, lpOptimistic };

class TOSPRAXSession;
using TOSPRAXSessionNotifyEvent = std::function<void(TOSPRAXSession* ASender)>;
using TPasswordEvent = std::function<void(TOSPRAXSession* ASender, bool& AContinue)>;
using TLoginEvent =
    std::function<void(TOSPRAXSession* ASender, String& AUserName, String& APassword, bool& AContinue)>;

// Connects an activated remote session to its server and logs it in (the engine's client/server layer installs it).
using TOSPRAXRemoteConnector = std::function<void(TOSPRAXSession* ASession)>;
void SetRemoteConnector(TOSPRAXRemoteConnector AConnector);

class TOSPRAXSession : public TCVNComponent, public TOSPRAXInstanceSession {
public:
    // Registers with the engine (which must exist: InitializeOSPRAXComponents).
    explicit TOSPRAXSession(TCVNComponent* AOwner = nullptr);
    ~TOSPRAXSession() override;

    // ---- State ----
    bool Active() const override { return FHandle != nullptr; }
    void SetActive(bool AValue) override;
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    bool OwnsEngineSession() const override { return !FAcquiredHandle; }
    // Activates the session when needed.
    TOSPRAXSessionManager* GetHandle();
    TOSPRAXSessionManager* Handle() const { return FHandle; }
    // Wraps an engine session that the engine hands over (triggers, server procedures).
    void AcquireHandle(TOSPRAXSessionManager* ASessionManager);
    // "Cannot perform this operation on an inactive session" / "... on an active session".
    void CheckActive() const;
    void CheckInactive() const;
    String EngineVersion() const { return String(u"4.50 Build 5"); }

    // ---- Names ----
    String SessionName() const override { return FSessionName; }
    void SetSessionName(const String& AValue) override;
    bool AutoSessionName() const { return FAutoSessionName; }
    void SetAutoSessionName(bool AValue);
    int32_t SessionNumber() const { return FSessionNumber; }
    // The component's name; an automatic session name follows it.
    void SetComponentName(const String& AValue);

    // ---- Settings ----
    const String& PrivateDir() const { return FPrivateDir; }
    void SetPrivateDir(const String& AValue);
    uint16_t ProgressSteps() const { return FProgressSteps; }
    void SetProgressSteps(uint16_t AValue);
    bool ForceBufferFlush() const { return FForceBufferFlush; }
    void SetForceBufferFlush(bool AValue);
    bool StrictChangeDetection() const { return FStrictChangeDetection; }
    void SetStrictChangeDetection(bool AValue);
    uint8_t LockRetryCount() const { return FLockRetryCount; }
    void SetLockRetryCount(uint8_t AValue);
    uint16_t LockWaitTime() const { return FLockWaitTime; }
    void SetLockWaitTime(uint16_t AValue);
    TLockProtocol LockProtocol() const { return FLockProtocol; }
    void SetLockProtocol(TLockProtocol AValue);
    bool KeepConnections() const { return FKeepConnections; }
    void SetKeepConnections(bool AValue) { FKeepConnections = AValue; }
    bool StoreActive() const { return FStoreActive; }
    void SetStoreActive(bool AValue) { FStoreActive = AValue; }

    TSessionType SessionType() const { return FSessionType; }
    void SetSessionType(TSessionType AValue);
    bool RemoteEncryption() const { return FRemoteEncryption; }
    void SetRemoteEncryption(bool AValue);
    // A setting whose default is the engine's built-in password; a session to another host that keeps it is warned
    // about.
    const String& RemoteEncryptionPassword() const { return FRemoteEncryptionPassword; }
    void SetRemoteEncryptionPassword(const String& AValue);
    uint8_t RemoteCompression() const { return FRemoteCompression; }
    void SetRemoteCompression(uint8_t AValue);
    const String& RemoteHost() const { return FRemoteHost; }
    void SetRemoteHost(const String& AValue);
    const String& RemoteAddress() const { return FRemoteAddress; }
    void SetRemoteAddress(const String& AValue);
    int32_t RemotePort() const { return FRemotePort; }
    void SetRemotePort(int32_t AValue);
    const String& RemoteService() const { return FRemoteService; }
    void SetRemoteService(const String& AValue);
    bool RemoteTrace() const { return FRemoteTrace; }
    void SetRemoteTrace(bool AValue);
    const String& RemoteUser() const { return FRemoteUser; }
    void SetRemoteUser(const String& AValue);
    const String& RemotePassword() const { return FRemotePassword; }
    void SetRemotePassword(const String& AValue);
    // Below 60 becomes 60.
    uint16_t RemoteTimeout() const { return FRemoteTimeout; }
    void SetRemoteTimeout(uint16_t AValue);
    bool RemotePing() const { return FRemotePing; }
    void SetRemotePing(bool AValue);
    // Below 30 becomes 30.
    uint16_t RemotePingInterval() const { return FRemotePingInterval; }
    void SetRemotePingInterval(uint16_t AValue);
    TOSPRAXParams& RemoteParams() { return *FRemoteParams; }

    // The warnings a remote session's settings earn: the built-in encryption password, or no encryption, towards a
    // host that is not this machine.
    TStringArray RemoteWarnings() const;
    String CurrentRemoteUser() const;
    int32_t CurrentRemoteID() const;
    String CurrentServerUser() const;

    // ---- Databases ----
    void AddDatabase(TOSPRAXDatabase* ADatabase);
    void RemoveDatabase(TOSPRAXDatabase* ADatabase);
    int32_t DatabaseCount();
    TOSPRAXDatabase* Databases(int32_t AIndex);
    // Named databases and temporary ones, name compared without regard to case.
    TOSPRAXDatabase* FindDatabase(const String& ADatabaseName);
    // Unnamed ones included, then FindDatabase.
    TOSPRAXDatabase* DoFindDatabase(const String& ADatabaseName);
    // The database of that name, made as a temporary one when there is none, opened, and counted once more.
    TOSPRAXDatabase* OpenDatabase(const String& ADatabaseName);
    // One use less; at 0 a database without KeepConnection closes (a temporary one is freed).
    void CloseDatabase(TOSPRAXDatabase* ADatabase);
    // Frees the temporary databases nobody uses.
    void DropConnections();
    // The names of the databases that are not temporary, sorted.
    void GetDatabaseNames(std::vector<String>& AList);
    void GetTableNames(const String& ADatabaseName, std::vector<String>& AList);

    // ---- Table passwords ----
    void AddPassword(const String& APassword);
    void RemovePassword(const String& APassword);
    void RemoveAllPasswords();
    // Asked by the engine for a table password it does not hold: true when one was added (the engine tries again).
    bool GetPassword();

    // ---- Remote login ----
    // The login hook: asks OnRemoteLogin for user and password (false without a handler) and writes them back.
    bool DoRemoteLogin(String& AUserName, String& APassword);
    // A login the hook declines raises the engine's invalid-login error, never a silent abort.
    void RemoteLoginOrRaise(String& AUserName, String& APassword);

    // ---- Server procedures ----
    // Inside a server procedure (a server engine, this session wrapping the engine's session) reports progress to
    // the calling client; elsewhere it does nothing.
    void SendProcedureProgress(const String& AStatus, uint16_t APercentDone, bool& AAbort);

    // ---- Events (the sender is the session) ----
    void SetOnStartup(TOSPRAXSessionNotifyEvent AValue) { FOnStartup = std::move(AValue); }
    void SetOnShutdown(TOSPRAXSessionNotifyEvent AValue) { FOnShutdown = std::move(AValue); }
    void SetOnPassword(TPasswordEvent AValue) { FOnPassword = std::move(AValue); }
    void SetOnRemoteLogin(TLoginEvent AValue) { FOnRemoteLogin = std::move(AValue); }

private:
    TOSPRAXSessionManager* FHandle = nullptr;
    bool FAcquiredHandle = false;
    std::vector<TOSPRAXDatabase*> FDatabases;
    TOSPRAXCriticalSection FDatabaseSection;
    bool FStoreActive = true;
    bool FKeepConnections = true;
    bool FAutoSessionName = false;
    bool FUpdatingAutoSessionName = false;
    String FSessionName;
    int32_t FSessionNumber = -1;
    String FPrivateDir;
    uint16_t FProgressSteps = 20;
    TOSPRAXSessionNotifyEvent FOnStartup;
    TOSPRAXSessionNotifyEvent FOnShutdown;
    TPasswordEvent FOnPassword;
    bool FForceBufferFlush = false;
    bool FStrictChangeDetection = false;
    uint8_t FLockRetryCount = 15;
    uint16_t FLockWaitTime = 100;
    TLockProtocol FLockProtocol = lpPessimistic;
    TSessionType FSessionType = stLocal;
    bool FRemoteEncryption = false;
    String FRemoteEncryptionPassword;
    uint8_t FRemoteCompression = 0;
    String FRemoteHost;
    String FRemoteAddress = u"127.0.0.1";
    int32_t FRemotePort = 12005;
    String FRemoteService;
    bool FRemoteTrace = false;
    String FRemoteUser;
    String FRemotePassword;
    uint16_t FRemoteTimeout = 300;
    bool FRemotePing = true;
    uint16_t FRemotePingInterval = 60;
    std::unique_ptr<TOSPRAXParams> FRemoteParams;
    TLoginEvent FOnRemoteLogin;

    void DoSetActive(bool AValue);
    void ConfigureEngineSession();
    // A connection setting: equal values pass, others only while inactive.
    template <class T> void SetConnectionSetting(T& AField, const T& AValue);
    void CheckAutoSessions(bool AOnlySession) const;
    void UpdateAutoSessionName();
    void PropagateSessionName();
};

} // namespace osprax
