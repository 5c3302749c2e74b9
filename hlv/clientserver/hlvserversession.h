// The engine server's sessions: one local session per client session, bound to the connection thread that serves
// it, with the objects it handed to its client; the system session through which the server logs; the session
// events the server reports; and the configuration lock manager of a server session.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>

#include "hlv/components/hlvmixed.h"
#include "hlv/db/session/hlvlocalfiles.h"
#include "hlv/sql/hlvcursor.h"

namespace hlv {

class THLVServerEngineManager;
class THLVServerThread;
class THLVCursor;
class THLVCursorRow;
class THLVDatabaseManager;
class THLVStatementManager;
class THLVProcedureManager;
class THLVScriptManager;

// What happens to a server session, as the engine server reports it.
enum class THLVServerSessionManagerEventType { meOpen, meConnect, meLogin, meLogout, meDisconnect, meClose };
// The same events as the owner of the engine (the engine instance) names them; the numbers are the same.
enum class THLVServerSessionEventType { seOpen, seConnect, seLogin, seLogout, seDisconnect, seClose };
THLVServerSessionEventType ToServerSessionEventType(THLVServerSessionManagerEventType AValue);
THLVServerSessionManagerEventType ToServerSessionManagerEventType(THLVServerSessionEventType AValue);

// The configuration lock file of a session inside the engine server.
class THLVServerConfigLockManager : public THLVConfigLockManager {
public:
    using THLVConfigLockManager::THLVConfigLockManager;
};

class THLVServerSessionManager : public THLVMixedSessionManager {
public:
    // Only a part of a user or system session, which joins the session loops at the end of its constructor.
    THLVServerSessionManager(THLVSessionPart, THLVServerEngineManager* AEngineManagerToUse, bool AAcquireLock,
                             bool ACreateConfigInformation);
    ~THLVServerSessionManager() override { LeaveSessionLoops(); }

    THLVServerEngineManager* ServerEngineManager() const { return FServer; }
    int64_t Created() const { return FCreated; }
    // The statements on other server sessions, run by a system session: 1107 when the server does not hold the
    // handle. A reset of a session's statistics only checks that the session is there.
    void ExecuteDisconnectSession(int32_t AHandle) override;
    void ExecuteRemoveSession(int32_t AHandle) override;
    void ResetServerSessionStatistics(int32_t AHandle) override;
    void* UserObject() const { return FUserObject; }
    void SetUserObject(void* AValue) { FUserObject = AValue; }

protected:
    std::unique_ptr<THLVConfigLockManager> CreateConfigLockManager() override;

private:
    THLVServerEngineManager* FServer;
    int64_t FCreated;
    void* FUserObject = nullptr;
};

// A cursor handed to the client with the row the server reads it through, and the database it reads.
struct THLVServerCursor {
    std::unique_ptr<THLVCursor> Cursor;
    std::unique_ptr<THLVCursorRow> SynchronizeRow;
    THLVDatabaseManager* Database = nullptr;
    ~THLVServerCursor();
};

// A statement, procedure or script prepared for the client, with the database that owns it.
struct THLVServerPrepared {
    THLVDatabaseManager* Database = nullptr;
    THLVStatementManager* Statement = nullptr;
    THLVProcedureManager* Procedure = nullptr;
    THLVScriptManager* Script = nullptr;
};

// What an identified apply of cached updates (247) came to: success (ErrorCode 0) or the error it was refused with.
struct THLVApplyOutcome {
    int64_t ID = 0;
    int32_t ErrorCode = 0;
    String Message;
    int32_t Line = 0;
    int32_t Column = 0;
    // The refusal as the error reply carries it (the engine's code and text, else 9999 and the message).
    static THLVApplyOutcome Of(int64_t AID, const std::exception& AError);
};

// How many applies' outcomes a session remembers.
constexpr size_t HLVRememberedApplies = 16;

class THLVServerUserSessionManager : public THLVServerSessionManager {
public:
    THLVServerUserSessionManager(THLVServerEngineManager* AEngineManagerToUse, bool AAcquireLock,
                                 bool ACreateConfigInformation);
    ~THLVServerUserSessionManager() override;

    int64_t LastConnected() const { return FLastConnected; }
    THLVServerThread* Thread() const { return FThread.load(); }
    // Read by the session counts without the session's lock.
    bool Connected() const { return FThread.load() != nullptr; }
    const String& Address() const { return FAddress; }
    int32_t ClientThreadID() const { return FClientThreadID; }
    Currency Version() const { return FVersion; }
    int32_t Build() const { return FBuild; }
    bool Encrypted() const { return FEncrypted; }
    int32_t GetThreadID() override { return FClientThreadID; }
    std::optional<TConnectionListing> ConnectionListing() const override
    {
        return TConnectionListing{Created(), FLastConnected, Connected(), FEncrypted, FAddress};
    }

    void Open(const String& ASessionProcessName, const String& ASessionName,
              const String& ASessionDescription) override;
    void Close() override;
    void Login(const String& AUserName, const String& APassword) override;
    void Logout() override;
    // Binds the session to the thread (taking it over from another thread); nothing when already bound to it.
    void Connect(THLVServerThread* AConnectThread);
    // Unbinds it and closes the thread's connection; nothing when not connected.
    void Disconnect();
    [[noreturn]] void RaiseSessionNotPresent(int32_t AHandle);
    [[noreturn]] void RaiseCannotDisconnectCurrent(int32_t AHandle);
    // DISCONNECT / REMOVE of a server session: never this session's own (1108); 1107 when the server does not hold
    // the handle. Both need an administrator.
    void ExecuteDisconnectSession(int32_t AHandle) override;
    void ExecuteRemoveSession(int32_t AHandle) override;
    void InitializeLogEvent() override;

    // ---- Objects handed to the client ------------------------------------------------------------------------------
    int32_t AddCursor(std::unique_ptr<THLVCursor> ACursor, THLVDatabaseManager* ADatabase);
    THLVServerCursor* FindCursor(int32_t AHandle);
    void FreeCursor(int32_t AHandle);
    int32_t AddPrepared(const THLVServerPrepared& APrepared);
    THLVServerPrepared* FindPrepared(int32_t AHandle);
    void FreePrepared(int32_t AHandle);
    // Every cursor and prepared object (before the databases close); with ADatabase, those of that database only
    // (before it closes: its close frees its prepared objects and the table managers its cursors read through).
    void FreeClientObjects(THLVDatabaseManager* ADatabase = nullptr);

    // ---- Outcomes of the last identified applies (kept across reconnects): a repeat is answered from them ----------
    const THLVApplyOutcome* FindApplyOutcome(int64_t AID) const;
    // The oldest is forgotten beyond HLVRememberedApplies.
    void RememberApplyOutcome(THLVApplyOutcome AOutcome);

private:
    int64_t FLastConnected;
    std::atomic<THLVServerThread*> FThread{nullptr};
    String FAddress;
    int32_t FClientThreadID = 0;
    Currency FVersion;
    int32_t FBuild = 0;
    bool FEncrypted = false;
    // The function code of the connect, reconnect or disconnect entry being written (its version and build are
    // the client's), else 0.
    int32_t FLoggingConnectCode = 0;
    std::map<int32_t, std::unique_ptr<THLVServerCursor>> FCursors;
    std::map<int32_t, THLVServerPrepared> FPrepared;
    int32_t FNextCursor = 1;
    int32_t FNextPrepared = 1;
    std::deque<THLVApplyOutcome> FApplyOutcomes;

    void Report(THLVServerSessionManagerEventType AEventType);
};

// The log session of the engine server: logged in as the configuration's system user; not listed among sessions.
class THLVServerSystemSessionManager : public THLVServerSessionManager {
public:
    THLVServerSystemSessionManager(THLVServerEngineManager* AEngineManagerToUse, bool AAcquireLock,
                                   bool ACreateConfigInformation)
        : THLVServerSessionManager(THLVSessionPart{}, AEngineManagerToUse, AAcquireLock, ACreateConfigInformation)
    {
        JoinSessionLoops();
    }
    ~THLVServerSystemSessionManager() override { LeaveSessionLoops(); }
    bool IsUserSession() override { return false; }
    void LoginSystemUser();
    void LogoutSystemUser();
};

} // namespace hlv
