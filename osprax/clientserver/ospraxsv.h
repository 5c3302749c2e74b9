// ISAM database server: the server manager (listeners, session table, log funnel, dead-session sweep), its sessions
// (each owns an engine session and outlives broken connections once logged in) and the main listener's connection
// loop with the connect, reconnect, login and logout exchanges and the session, database and transaction requests.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "osprax/protocol/ospraxcs.h"
#include "osprax/protocol/ospraxsk.h"
#include "osprax/clientserver/ospraxsv_config.h"
#include "osprax/storage/ospraxen.h"
#include "osprax/storage/ospraxen_session.h"

namespace osprax {
class TOSPRAXCursor;
}

namespace osprax {

class TOSPRAXServerConnection;

// The database rights, bit numbers of a database's server rights.
struct OSPRAXRight {
    static constexpr uint8_t Read = 0, Insert = 1, Update = 2, Delete = 3, Create = 4, Alter = 5, Drop = 6,
                             Rename = 7, Maintain = 8, Backup = 9, Restore = 10;
};

// The server's settings: the engine's server settings and the ones that this server adds.
struct TOSPRAXServerManagerOptions {
    TOSPRAXServerSettings Settings{};
    // The administrator configured when no configuration file exists (a setting with the built-in default).
    std::string DefaultAdminUser{OSPRAXDefaultAdminUser};
    std::string DefaultAdminPassword{OSPRAXDefaultAdminPassword};
    // The largest frame a connection takes (and the largest inflated area).
    int32_t MaxFrameSize = OSPRAXDefaultMaxFrameSize;
    // The largest frame before login: a connect, reconnect or login request is a few hundred bytes.
    int32_t MaxLoginFrameSize = 16384;
    // Connections a listener serves at once. Connections that have not logged in may hold all but LoginReserve of
    // them; past that, or when the listener is full, the one that has waited longest without logging in is closed
    // for the newcomer. A full listener with nobody to close closes the newcomer.
    int32_t MaxListenerConnections = 4096;
    int32_t LoginReserve = 64;
    // Seconds a new connection has for its first request (connect or reconnect), and for its login.
    uint32_t FirstRequestTimeout = 5;
    uint32_t LoginTimeout = 30;
    // Sessions not logged in yet, per listener; a new connect past it closes the oldest of them. Only logged-in
    // sessions count towards the configuration's MaxConnections.
    int32_t MaxLoginSessions = 32;
    // How long a request waits for a session that another connection holds.
    uint32_t SessionLockWaitMs = 2000;
    // A folder of the server computer where clients may name files by their full name (export, import, backup);
    // empty: only names inside a database's directory.
    std::string TransferDirectory;
};

// One client session of the main listener.
class TOSPRAXServerSession {
public:
    int32_t Handle = 0;
    double Created = 0;
    double LastConnected = 0;
    std::string UserName;     // empty until login
    std::string UserAddress;  // of the current connection
    std::string LastAddress;
    std::string UniqueID;     // random, braced GUID text
    std::string UserProcess;
    int32_t UserThread = 0;
    bool IsEncrypted = false;
    bool IsAdmin = false; // a session of the admin listener: not counted, listed or removed as a client session
    // Set by the login (readable under the manager's session lock, where the user name is not).
    std::atomic<bool> LoggedIn{false};
    // Order of creation, and a session not logged in whose connection was closed to make room (guarded by the
    // manager's session lock).
    uint64_t Sequence = 0;
    bool Evicted = false;
    TOSPRAXSessionManager* Engine = nullptr;
    TOSPRAXServerConnection* Connection = nullptr; // guarded by the manager's session lock
    // The host's object for the session (the engine's connect notification made it; the logout one may free it).
    TOSPRAXBaseObject* UserData = nullptr;
    std::timed_mutex Lock;
    // The session's cursor table: cursor handle -> the handle of the database that holds the cursor (the cursor
    // carries the handle as its remote ID, so a cursor freed with its database is simply not found).
    std::map<int32_t, int32_t> Cursors;
    int32_t LastCursor = 0;
    // The statement table: statement handle -> the database handle and the statement manager (which the database
    // owns; it is looked up in the database's list before use).
    std::map<int32_t, std::pair<int32_t, void*>> Statements;
    int32_t LastStatement = 0;
    // The key of the session's in-memory database.
    std::string MemoryDirectory() const { return "S" + UniqueID + "/"; }
};

class TOSPRAXServerManager : public TOSPRAXEngineServer {
public:
    TOSPRAXServerManager(TOSPRAXEngineManager& AEngine, const TOSPRAXServerManagerOptions& AOptions);
    ~TOSPRAXServerManager() override;

    TOSPRAXEngineManager& Engine() const { return FEngine; }
    TOSPRAXServerConfiguration& Config() { return FConfiguration; }
    const TOSPRAXServerManagerOptions& Options() const { return FOptions; }
    // The ports actually bound (a setting of 0 takes any free port).
    int32_t MainPort() const { return FMainServer.Port(); }
    int32_t AdminPort() const { return FAdminServer.Port(); }
    int32_t RefusedConnections() const { return FMainServer.RefusedConnections(); }
    // The warnings of the settings in use (built-in passwords, the built-in administrator), also logged at start.
    std::vector<std::string> SettingWarnings();

    // ---- TOSPRAXEngineServer ----
    std::string Name() const override { return FOptions.Settings.ServerName; }
    TOSPRAXEngineServerConfiguration& Configuration() override { return FConfiguration; }
    void SetDeadSessionInterval(uint32_t AMilliseconds) override;
    void StartAdminServer() override;
    void StopAdminServer() override;
    void StartMainServer() override;
    void StopMainServer() override;
    double GetUTCDateTime() override;
    int64_t GetUpTime() override;
    double GetMemoryUsage() override { return 0; }
    int32_t GetServerSessionCount() override;
    int32_t GetConnectedServerSessionCount() override;
    bool GetServerSessionInfo(int32_t ASessionNum, TOSPRAXServerSessionInfo& AInfo) override;
    bool DisconnectServerSession(int32_t ASessionID) override;
    bool RemoveServerSession(int32_t ASessionID) override;

    // ---- Used by the connections ----
    void LogEvent(TLogCategory ACategory, TLogEventType AEventType, const std::string& AText,
                  const TOSPRAXServerConnection* AConnection = nullptr, uint16_t ARequest = 0);
    // The application's log (the engine's log-count and log-record hooks), one at a time with LogEvent.
    int32_t GetLogCount();
    TOSPRAXLogRecord GetLogRecord(int32_t ANumber);
    // A new session bound to the connection, returned locked.
    std::shared_ptr<TOSPRAXServerSession> ConnectServerSession(TOSPRAXServerConnection& AConnection);
    // The session of the handle, locked (waiting up to SessionLockWaitMs, then 10243) when ALock; nullptr when none.
    std::shared_ptr<TOSPRAXServerSession> AcquireServerSession(int32_t AHandle, bool ALock);
    // The session of the handle whose unique ID equals AUniqueID (constant-time); a busy one has its connection
    // closed and is waited for. Bound to the connection on success.
    std::shared_ptr<TOSPRAXServerSession> ReconnectServerSession(TOSPRAXServerConnection& AConnection,
                                                                 int32_t AHandle, const std::string& AUniqueID);
    void LoginServerSession(TOSPRAXServerSession& ASession, const std::string& AUser);
    // Logged-in client sessions with a connection are below the configuration's MaxConnections.
    bool CheckMaxConnections();
    // At MaxLoginSessions sessions of the connection's listener that have not logged in, closes the connection of
    // the oldest of them.
    void MakeRoomForLogin(const TOSPRAXServerConnection& AConnection);
    // The session is bound to that connection.
    bool BoundTo(const TOSPRAXServerSession& ASession, const TOSPRAXServerConnection& AConnection);
    // Runs one sweep of disconnected sessions now.
    void CheckDeadSessions();
    // The scheduled-event sweep at ANow (local day number; the timer passes the clock): every due event that is not
    // in progress is marked in progress here and run on a thread of its own. The names of the events started.
    std::vector<std::string> CheckScheduledEvents(double ANow);
    // Waits until no scheduled event runs.
    void WaitForScheduledEvents();

private:
    TOSPRAXEngineManager& FEngine;
    TOSPRAXServerManagerOptions FOptions;
    TOSPRAXServerConfiguration FConfiguration;
    TOSPRAXServerSocket FMainServer;
    TOSPRAXServerSocket FAdminServer;
    TMD5Digest FEncryptionDigest;
    std::mutex FSessionsLock;
    std::map<int32_t, std::shared_ptr<TOSPRAXServerSession>> FSessions; // guarded by FSessionsLock
    int32_t FLastHandle = 0;
    uint64_t FLastSequence = 0;
    std::mutex FLogLock;
    std::atomic<bool> FStopped{true};
    std::atomic<bool> FStopping{false};
    double FStartTime = 0;
    // The dead-session sweep.
    std::thread FSweepThread;
    std::mutex FSweepLock;
    std::condition_variable FSweepWake;
    bool FSweepStop = false;
    uint32_t FSweepIntervalMs = 30000;
    // Scheduled events: the minute timer and the runs (joined before the manager goes).
    std::thread FEventThread;
    std::mutex FEventLock;
    std::condition_variable FEventWake;
    bool FEventStop = false;
    // The runs with their done flags (guarded by FEventLock); finished ones are joined when the next one starts.
    std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> FEventRuns;
    uint32_t FEventIntervalMs = 60000;
    void EventLoop();
    void RunScheduledEvent(const std::string& AEventName);

    friend class TOSPRAXServerConnection;
    void SweepLoop();
    // Unbinds the connection from its session; a session that never logged in is removed.
    void ConnectionEnded(TOSPRAXServerConnection& AConnection);
    void FreeSession(const std::shared_ptr<TOSPRAXServerSession>& ASession);
    void ServeConnection(TOSPRAXSocket& ASocket);
};

// The state of one connection of the main listener.
class TOSPRAXServerConnection {
public:
    // AAdmin: a connection of the admin listener (encrypted only, administrators only, the administration requests).
    TOSPRAXServerConnection(TOSPRAXServerManager& AManager, TOSPRAXSocket& ASocket, bool AAdmin = false);
    bool IsAdmin() const { return FAdmin; }

    void Serve();
    // Ends the connection (a reconnect of its session, a stop).
    void Close() { FSocket.Shutdown(); }
    // A callback inside the request being served: a frame of type AType (APack adds its items) to the client, then
    // its response frame, whose items AUnpack reads. Requests the client sends meanwhile (a BLOB read inside a filter
    // callback) are served first. The request's frames are kept around it; 11276 when the client does not answer.
    void Callback(TOSPRAXServerSession& ASession, uint16_t AType, const std::function<void()>& APack,
                  const std::function<void()>& AUnpack);
    TOSPRAXFrameCodec& Codec() { return FCodec; }
    // A notification inside the request being served (progress, log): a callback frame of type AType that the
    // client does not answer. The reply being built is kept.
    void Notify(uint16_t AType, const std::function<void()>& APack);

    int32_t SessionHandle = 0;
    int64_t ClientVersion = 0;
    bool ClientEncrypted = false;
    std::string ClientAddress;
    std::string ClientProcess;
    int32_t ClientThread = 0;
    std::string ClientUniqueID;
    std::string UserName;

private:
    TOSPRAXServerManager& FManager;
    TOSPRAXSocket& FSocket;
    TOSPRAXFrameCodec FCodec;
    bool FAdmin = false;
    bool FCloseAfterSend = false;
    bool FNoReply = false;
    uint16_t FRequest = 0;
    // Callbacks in progress (a request inside a callback may call back again, up to a bound).
    int32_t FCallbackDepth = 0;

    // The connection's user is known (login, or reconnect of a logged-in session): it takes full-sized frames and
    // is no longer closed to make room for others.
    void Authenticated();

    void HandleReceive(uint16_t ACode);
    // Answers the code (no error block), logs the warning and closes after the reply.
    void Reject(uint16_t ACode, const std::string& AText, TLogEventType AType);
    // The encrypted-only rule, the connection limit and the address lists, in that order.
    bool Admitted(const std::string& AWhat);
    // Takes the client's identity from a connect or reconnect; false (answered 11308) when one was made already.
    bool TakeClient(int64_t AVersion, bool AEncrypted, const std::string& AProcess, int32_t AThread);
    void Connect();
    void Reconnect();
    void Login(TOSPRAXServerSession& ASession);
    void Logout();
    void Dispatch(TOSPRAXServerSession& ASession, uint16_t ACode);
    void DispatchAdmin(TOSPRAXServerSession& ASession, uint16_t ACode);
    // The cursor and record requests; false for a code that is not one of them.
    bool DispatchCursor(TOSPRAXServerSession& ASession, uint16_t ACode);
    void ReplyEmpty(uint16_t AResultCode);
    void ReplyError(uint16_t ACode, const TOSPRAXErrorContext& AContext);
    void LogEvent(TLogCategory ACategory, const std::string& AText, TLogEventType AType = leNone);
    void ReplyInvalidRequest();
    void ReplyException(const std::exception& AE, const std::string& AUserName);
    TOSPRAXDatabaseManager* GetDatabase(TOSPRAXServerSession& ASession, int32_t AHandle);
    void CheckRight(TOSPRAXServerSession& ASession, TOSPRAXDatabaseManager* ADatabase, uint8_t ARight);
    std::string ConfineBackupName(TOSPRAXServerSession& ASession, TOSPRAXDatabaseManager* ADatabase,
                                  const std::string& AName);
    bool Loopback() const;
};

// The full name of a server file that a client named: a relative name inside the database's directory, a full name
// only inside ATransferDirectory (when set); ".." never. Anything else raises 11950 (OSPRAX_SQLEXEC) with the name.
std::string ConfineServerPath(TOSPRAXEngineManager& AEngine, const std::string& AUser, TOSPRAXDatabaseManager* ADatabase,
                              const std::string& AName, const std::string& ATransferDirectory);

// Whether a scheduled event's rule makes it due at ANow (local day number with the time as fraction).
bool ScheduledEventDue(const TOSPRAXServerEvent& AEvent, double ANow);

// Registers the server with the engine (an engine initialised as a server creates a TOSPRAXServerManager).
void RegisterOSPRAXServer();

} // namespace osprax
