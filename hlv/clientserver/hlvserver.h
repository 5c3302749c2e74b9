// The engine server: the process's engine manager when the engine runs as a network server. It listens on a TCP
// port, serves every connection on a connection thread (THLVServerThread) that reads framed requests, runs them
// on the client's server session and writes the replies, calls the client back while a request runs, and removes
// the sessions whose client has gone.
//
// Lock order: a session's own lock (held by the connection thread for a whole request) before the engine's
// session table; the log section alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "hlv/clientserver/hlvcommsmgr.h"
#include "hlv/clientserver/hlvcsmsg.h"
#include "hlv/clientserver/hlvserversession.h"
#include "hlv/clientserver/hlvsocket.h"
#include "hlv/common/hlvenginemgr.h"
#include "hlv/common/hlvthread.h"

namespace hlv {

class THLVServerThread;
class THLVCommsTrace;
class THLVJobScheduler;
class THLVParamValues;
class THLVScriptManager;
class THLVServerDebugChannel;

// The call object of a server procedure request (10000): the name, the parameters, and the callbacks by which the
// handler reports to the client.
class THLVServerEngineManagerProcedure : public THLVBaseObject {
public:
    THLVServerEngineManagerProcedure();
    ~THLVServerEngineManagerProcedure() override;
    THLVServerThread* Thread() const { return FThread; }
    const String& Name() const { return FName; }
    THLVParamValues& ParamValues() { return *FParamValues; }
    void Initialize(const String& ANameOfProcedure, THLVServerThread* AThread);
    void SendProgress(int32_t APercentDone, bool& AContinue);
    void SendStatusMessage(const String& AStatusMsg);
    void SendLogMessage(const String& ALogMsg);

private:
    THLVServerThread* FThread = nullptr;
    String FName;
    std::unique_ptr<THLVParamValues> FParamValues;
};

using THLVServerSessionManagerEvent =
    std::function<void(THLVServerSessionManagerEventType AEventType, THLVServerSessionManager* ASessionManager)>;
using THLVServerSessionManagerLoginEvent =
    std::function<void(const String& AUserName, const String& AUserPassword, const String& AAddress,
                       const String& AProcessName, int32_t AThreadID, Currency AReleaseNumber, int32_t ABuildNumber,
                       bool& AAllowLogin)>;
using THLVServerEngineManagerProcedureEvent = std::function<void(THLVServerEngineManagerProcedure& AServerProcedure)>;
using THLVServerEngineManagerTraceEvent = std::function<void(THLVServerThread& AThread, THLVCommsTrace& ATrace)>;

class THLVServerEngineManager : public THLVEngineManager {
public:
    THLVServerEngineManager();
    ~THLVServerEngineManager() override;

    // ---- Settings (set before Open) --------------------------------------------------------------------------------
    String Name = u"HLVSrvr";
    String Description = u"Halvex Server";
    // Empty listens on every local address.
    String Address;
    // 0 takes any free port (ListeningPort tells which).
    int32_t Port = 12010;
    int32_t ThreadCacheSize = 10;
    // Connections served at once; one more is closed at once.
    int32_t MaxNumThreads = 4096;
    // Seconds a connection may stay silent.
    int32_t Timeout = 180;
    int32_t DeadSessionInterval = 30;
    int32_t DeadSessionExpiration = 300;
    int32_t MaxDeadSessions = 64;
    // Address patterns ("*" and "?"); an empty authorised list admits nobody.
    TStringArray AuthorizedAddresses;
    TStringArray BlockedAddresses;
    bool EncryptedOnly = false;
    std::atomic<bool> Tracing{false};
    // The largest frame a connection accepts.
    int32_t MaxFrameSize = HLVDefaultMaxFrameSize;
    // Until its login succeeds a connection may send frames of at most MaxLoginFrameSize bytes (at least
    // HLVCommsMinFrameSize; a connect and a login take a few hundred), must send its first request within
    // FirstRequestTimeout seconds of its arrival and log in within LoginTimeout seconds (0: no such limit, Timeout
    // alone): every wait for its bytes ends then, and the connection is closed. At most MaxLoginSessions connections
    // that made their session wait for its login, and connections not logged in take at most MaxNumThreads minus
    // LoginReserve threads (the reserve is at most half the threads), leaving the rest to logged-in clients: a new
    // connection that finds either limit reached, or every thread taken, closes the connection of the kind that has
    // waited longest for its login (one whose request runs is left alone), or is closed itself when there is none.
    int32_t MaxLoginFrameSize = HLVDefaultMaxLoginFrameSize;
    int32_t FirstRequestTimeout = 5;
    int32_t LoginTimeout = 30;
    int32_t MaxLoginSessions = 32;
    int32_t LoginReserve = 64;
    // The built-in Administrator's password of a configuration the server creates (empty: the engine's default).
    String AdministratorPassword;
    // Scheduled jobs: off, no job runs on this server; only jobs of this category (ignoring case; empty: every
    // category); failed runs in a row before a job is disabled.
    bool RunJobs = true;
    String JobRunCategory;
    int32_t JobRunRetries = 10;

    THLVServerSessionManagerEvent OnSessionManagerEvent;
    THLVServerSessionManagerLoginEvent OnSessionManagerLoginEvent;
    THLVServerEngineManagerProcedureEvent OnServerEngineManagerProcedureEvent;
    THLVServerEngineManagerTraceEvent OnServerEngineManagerTraceEvent;

    THLVServerSocketWrapper& ServerSocket() { return *FServerSocket; }
    // The port the socket listens on; 0 when it does not.
    int32_t ListeningPort();
    int64_t StartTime() const { return FStartTime; }

    virtual void DoSessionManagerEvent(THLVServerSessionManagerEventType AEventType,
                                       THLVServerSessionManager* ASessionManager);
    virtual void DoSessionManagerLoginEvent(const String& AUserName, const String& AUserPassword,
                                            const String& AAddress, const String& AProcessName, int32_t AThreadID,
                                            Currency AReleaseNumber, int32_t ABuildNumber, bool& AAllowLogin);
    virtual void DoServerEngineManagerProcedureEvent(THLVServerEngineManagerProcedure& AServerProcedure);
    void DoServerEngineManagerTraceEvent(THLVServerThread& AThread, THLVCommsTrace& ATrace);

    bool CheckAddress(const String& ARemoteAddress);
    // Seconds since the socket started listening; -1 when it does not listen.
    int64_t UpTime();
    int32_t SessionCount() { return CountSessions(false); }
    int32_t ConnectedSessionCount() { return CountSessions(true); }
    void LogServerEvent(int32_t AEventCategory, int32_t AEventFunctionCode, const String& AEventDescription,
                        int32_t AEventErrorCode);
    void HandleServerException(const std::exception& AException, int32_t AEventFunctionCode);

    // A new session, locked by the calling thread, set up from the connect request, opened and bound to the thread.
    THLVServerUserSessionManager* ConnectServerSession(const THLVConnectRequest& ARequest,
                                                       THLVServerThread* ASessionThread);
    THLVServerUserSessionManager* AcquireServerSession(int32_t AHandle, bool AAcquireLock);
    bool ReconnectServerSession(THLVServerThread* ASessionThread, int32_t AHandle);
    // AEndedThread: the connection thread whose connection ended. Its session is disconnected only while still bound
    // to it (a reconnect on another connection may have taken it over meanwhile), and whatever then runs on the
    // session is not cancelled.
    bool DisconnectServerSession(int32_t AHandle, THLVServerThread* AEndedThread = nullptr);
    bool RemoveServerSession(int32_t AHandle);
    // Frees a user session this thread holds locked (its lock goes with it), never while a session count or the
    // dead-session walk looks at the table.
    void DeleteServerSession(THLVServerUserSessionManager* ASession);
    // One run of the dead-session check (the timer runs it every DeadSessionInterval seconds).
    void CheckDeadSessions();
    // The connections that have not logged in yet, in the order they arrived: a connection thread enters its
    // connection when it takes it up (AdmitConnection, which makes room as MaxLoginFrameSize's note says, or
    // answers false when it finds none) and leaves when the login succeeds or the connection ends (LoginDone).
    bool AdmitConnection(THLVServerThread* AThread);
    void LoginDone(THLVServerThread* AThread);
    // A connection of the list made its session: beyond MaxLoginSessions such connections, the oldest of them that
    // waits for the client's bytes is closed (or else the oldest whose request runs, once it is answered).
    void SessionAwaitsLogin(THLVServerThread* AThread);
    // Whether a connection of the list waits for the client's bytes (and so can be closed for a new one).
    bool CanMakeRoomForLogin();
    int32_t ConnectionsAwaitingLogin();

    // ENABLE and DISABLE JOB(S) of any session reach the job scheduler's catalogue session (nothing when no
    // scheduler runs).
    void EnableJob(const String& AJobName) override;
    void EnableJobs() override;
    void DisableJob(const String& AJobName) override;
    void DisableJobs() override;
    bool JobEnabled(const String& AJobName) override;
    bool HostsJobs() override;
    // The running scheduler (tests and the server's own look-ups); none when jobs do not run.
    THLVJobScheduler* JobScheduler();

protected:
    void InitializeFileManagers() override;
    void ResetFileManagers() override;

private:
    std::unique_ptr<THLVServerSocketWrapper> FServerSocket;
    std::unique_ptr<THLVThreadTimer> FDeadSessionTimer;
    std::recursive_mutex FLogSection;
    // Shared by the server's walks over the session table that do not lock the sessions they meet (the counts),
    // exclusive while a user session is freed: such a walk never meets a session halfway through its destructor.
    // Taken after a session's own lock; nothing waits for a session's lock while holding it.
    std::shared_mutex FSessionsFreeing;
    std::unique_ptr<THLVServerSystemSessionManager> FLogSessionManager;
    // Exists while started; runs jobs when RunJobs is on.
    std::unique_ptr<THLVJobScheduler> FJobScheduler;
    int64_t FStartTime = 0;
    // AwaitLogin's list, oldest first. A thread leaves it (under the lock) before its connection goes, so a thread
    // in it always has its connection.
    std::mutex FLoginWaitLock;
    std::vector<THLVServerThread*> FLoginWaits;
    // Counts the sessions made before a login, to order them (FLoginSessionOrder of a thread); under FLoginWaitLock.
    uint64_t FLoginSessionsMade = 0;

    // Closes the oldest connection of the list that waits for the client's bytes; false when there is none. The
    // caller holds FLoginWaitLock.
    bool CloseOldestAwaitingLogin();

    int32_t CountSessions(bool AConnectedOnly);
    void OpenServerSocket();
    void CloseServerSocket();
    // The user session of that handle, locked (cancelling its running operation with ACancel); none when there is
    // none.
    THLVServerUserSessionManager* LockServerSession(int32_t AHandle, bool ACancel = true);
    // Logout, close and free a session this thread holds locked, whatever fails.
    void FreeServerSession(THLVServerUserSessionManager* ASession, bool ALogout);
};

// The comms manager of one connection thread.
class THLVServerCommsManager : public THLVCommsManager {
public:
    THLVServerCommsManager(THLVEngineManagerSettings& ASettings, THLVCompressionManager& ACompressionManager)
        : THLVCommsManager(ASettings, ACompressionManager)
    {
    }
    THLVServerThread* Thread = nullptr;

protected:
    void DoTimeout(bool& AStayConnected) override;
    void DoSendProgress(int32_t, int32_t) override {}
    void DoReceiveProgress(int32_t, int32_t) override {}
    [[noreturn]] void DoError(const String& AMsg) override;
    void DoTrace(THLVCommsTrace& ATrace) override;
};

// The script debugger's way to a connection thread (hlvserver_debug.cpp): the debug run's callbacks reach the
// client through it only while the thread waits for that run; it is cut when the thread goes.
struct THLVServerDebugLink {
    std::shared_ptr<THLVServerDebugChannel> Channel;
    THLVServerDebugLink() = default;
    THLVServerDebugLink(const THLVServerDebugLink&) = delete;
    THLVServerDebugLink& operator=(const THLVServerDebugLink&) = delete;
    ~THLVServerDebugLink();
};

class THLVServerThread : public THLVServerClientThread {
public:
    THLVServerThread(THLVServerEngineManager* AOwner, THLVServerSocketWrapper* ASocketWrapper);
    ~THLVServerThread() override;

    THLVServerEngineManager* EngineManager() const { return FEngineManager; }
    int32_t SessionHandle() const { return FSessionHandle; }
    void SetSessionHandle(int32_t AValue) { FSessionHandle = AValue; }
    Currency ClientVersion() const { return FClientVersion; }
    int32_t ClientBuild() const { return FClientBuild; }
    const String& ClientType() const { return FClientType; }
    const String& ClientAddress() const { return FClientAddress; }
    const String& ClientUniqueID() const { return FClientUniqueID; }
    const String& ClientProcessName() const { return FClientProcessName; }
    const String& ClientName() const { return FClientName; }
    const String& ClientDescription() const { return FClientDescription; }
    int32_t ClientThreadID() const { return FClientThreadID; }
    bool ClientEncrypted() const { return FClientEncrypted; }
    THLVServerCommsManager& CommsManager() { return *FCommsManager; }

    void Terminate() override;
    bool LoggedIn() const { return FLoggedIn; }
    // Called by the engine server with its login list locked: when the connection waits for the client's bytes
    // before its login, it is marked as closed for a new one and interrupted (true); otherwise nothing (false).
    bool CloseWhileAwaitingLogin();
    // The same for a connection whose request runs before its login: marked as closed, it ends when it would wait
    // for the client's next bytes (true); otherwise nothing (false).
    bool CloseAfterRequest();
    bool AwaitingLoginBytes() const { return FLoginWait.load() == lwWaiting; }
    // Whether the connection made its session (its connect handshake succeeded), while not logged in.
    bool HasLoginSession() const { return FHasLoginSession.load(); }
    // Closes the client's connection (never raises) and the comms manager. Called from another thread (a reconnect
    // that takes the session over, a disconnect), it only wakes the connection: the comms manager belongs to the
    // connection's own thread, which closes it when its wait or transfer ends.
    void CloseConnection();

    // ---- Callbacks to the client (on the thread that runs the request) --------------------------------------------
    void LoginCallback(bool& AHandled, String& AUserName, String& APassword, bool& AContinue);
    void ProgressCallback(int32_t APercentDone, bool& AContinue);
    void StatusCallback(const String& AStatusMessage);
    void LogCallback(const String& ALogMessage);

protected:
    void HandleConnection() override;

private:
    THLVServerEngineManager* FEngineManager;
    std::atomic<int32_t> FSessionHandle{0};
    THLVServerUserSessionManager* FProgressSessionManager = nullptr;
    std::unique_ptr<THLVCompressionManager> FCompressionManager;
    std::unique_ptr<THLVServerCommsManager> FCommsManager;
    std::unique_ptr<THLVServerEngineManagerProcedure> FServerProcedure;
    std::unique_ptr<THLVMemoryStream> FRowsStream;
    String FTraceReplyInfo;
    bool FCloseAfterSend = false;
    bool FLoggedIn = false;
    // When the connection arrived (monotonic milliseconds), for the first-request and login time-outs, and whether
    // its first request arrived.
    int64_t FArrived = 0;
    bool FFirstRequestArrived = false;
    std::atomic<bool> FHasLoginSession{false};
    // When its session was made, among the sessions awaiting their login (the engine manager's count, under its
    // FLoginWaitLock): the list's order is that of the connections' arrival, which need not be that of their
    // sessions.
    uint64_t FLoginSessionOrder = 0;
    friend class THLVServerEngineManager;
    // Before the login: lwBusy while a request runs, lwWaiting while the thread waits for the client's bytes,
    // lwClosed once the engine server closed the connection for a new one (or marked it, CloseAfterRequest).
    enum TLoginWait { lwBusy, lwWaiting, lwClosed };
    std::atomic<int> FLoginWait{lwBusy};
    // The request being handled freed its session (logout).
    bool FSessionFreed = false;
    Currency FClientVersion;
    int32_t FClientBuild = 0;
    String FClientType;
    String FClientAddress;
    String FClientUniqueID;
    String FClientProcessName;
    String FClientName;
    String FClientDescription;
    int32_t FClientThreadID = 0;
    bool FClientEncrypted = false;
    int32_t FClientRequestCode = 0;
    int32_t FRowsToRead = 1;
    uint32_t FRequestStart = 0;

    void Setup();
    void Reset();
    // The login state: frame limit, wait deadline and the engine server's login list follow it.
    void SetLoggedIn(bool AValue);
    // The deadline of the waits for the client's bytes before the login (first request, then login).
    void UpdateLoginDeadline();
    // Receives one frame into ARequest (taken from the stack when empty) or into ABorrowed; before the login the
    // wait counts as one that may be closed for a new connection. False when the connection is to end (a time-out,
    // or it was closed for a new one).
    bool ReceiveFrame(std::unique_ptr<THLVCommsRequest>* ARequest, THLVCommsRequest* ABorrowed);
    bool Receive(std::unique_ptr<THLVCommsRequest>& ARequest);
    void ProcessReceive(std::unique_ptr<THLVCommsRequest>& ARequest);
    // An answer (9998 or 9999) arrived in ARequest; requests the client sends meanwhile are served.
    bool CallbackReceive(THLVCommsRequest& ARequest);
    void HandleReceive(THLVCommsRequest& ARequest, bool AInCallback);
    // The encrypted-only and address checks of a handshake; false after the error reply (logged under the code).
    bool HandshakeAllowed(THLVCommsRequest& ARequest, int32_t AFunctionCode);
    // The client's fields of a connect or reconnect request.
    void TakeClientIdentity(const THLVClientIdentity& AClient);
    void ConnectHandshake(THLVCommsRequest& ARequest);
    void ReconnectHandshake(THLVCommsRequest& ARequest);
    void InvalidRequest(THLVCommsRequest& ARequest);
    void ErrorReply(THLVCommsRequest& ARequest, int32_t ACode, const String& AMessage, int32_t ALine,
                    int32_t AColumn);
    void ExceptionReply(THLVCommsRequest& ARequest, const std::exception& AException);
    // Writes and sends one callback frame and waits for the answer; the answer's request, or none.
    std::unique_ptr<THLVCommsRequest> Callback(int32_t ACode, const std::function<void(THLVMessageCodec&)>& AWrite);
    bool LocalContinue();
    // Unlocks the running session around a callback and locks it again afterwards.
    void BeginProgressCallback();
    void EndProgressCallback();

    // ---- Request handlers (hlvserver_handlers.cpp) -----------------------------------------------------------------
    void Dispatch(THLVCommsRequest& ARequest, THLVServerUserSessionManager& ASession, bool AInCallback);
    void HandleLogin(THLVCommsRequest& ARequest, THLVServerUserSessionManager& ASession);
    void HandleLogout(THLVCommsRequest& ARequest, THLVServerUserSessionManager& ASession);
    void HandleOpenDatabase(THLVCommsRequest& ARequest, THLVServerUserSessionManager& ASession);
    void HandleCloseDatabase(THLVCommsRequest& ARequest, THLVServerUserSessionManager& ASession);
    void HandleTransaction(THLVCommsRequest& ARequest, THLVServerUserSessionManager& ASession, int32_t ACode);
    void HandleOpenTable(THLVCommsRequest& ARequest, THLVServerUserSessionManager& ASession);
    void HandlePrepare(THLVCommsRequest& ARequest, THLVServerUserSessionManager& ASession, int32_t ACode);
    void HandleExecuteStatement(THLVCommsRequest& ARequest, THLVServerUserSessionManager& ASession);
    void HandleExecuteRoutine(THLVCommsRequest& ARequest, THLVServerUserSessionManager& ASession, int32_t ACode);
    void HandleFreePrepared(THLVCommsRequest& ARequest, THLVServerUserSessionManager& ASession);
    void HandleCursor(THLVCommsRequest& ARequest, THLVServerUserSessionManager& ASession, int32_t ACode);
    // How a cursor request's reply goes on after code 0: Prefix first (when set), then, unless NoState, the cursor
    // state and the rows block (the first row locked, or read backward, when asked) and the found flag when asked.
    struct TCursorReply {
        bool Backward = false;
        bool FirstRowLock = false;
        bool WithFound = false;
        bool Found = false;
        bool NoState = false;
        std::function<void(THLVMessageCodec&)> Prefix;
    };
    // The row, value and transfer requests of a cursor (hlvserver_rows.cpp); false for a code it does not serve.
    bool HandleCursorRows(THLVMessageCodec& AIn, THLVServerUserSessionManager& ASession, THLVServerCursor& AEntry,
                          int32_t ACode, TCursorReply& AReply);
    // Runs AOperation with the execution hooks of a row change installed (progress, status and log to the client).
    void WithRowHooks(THLVServerUserSessionManager& ASession, const std::function<void()>& AOperation);
    void HandleStore(THLVCommsRequest& ARequest, THLVServerUserSessionManager& ASession, int32_t ACode);
    void HandleUserFunction(THLVCommsRequest& ARequest, THLVServerUserSessionManager& ASession);
    // Installs the execution callbacks as the session's event handlers for the scope.
    struct TExecutionHooks;
    void InstallHooks(THLVServerUserSessionManager& ASession, bool AWantProgress, bool AWantStatus, bool AWantLog,
                      bool ASetProgressSession);
    void RemoveHooks(THLVServerUserSessionManager& ASession);
    // The cursor (none: an Integer 0) joins the session's cursors as one of ADatabase.
    void WriteCursorDescription(THLVMessageCodec& ACodec, THLVServerUserSessionManager& ASession,
                                std::unique_ptr<THLVCursor> ACursor, THLVDatabaseManager* ADatabase);
    // The cursor's columns, cursor columns (unless ACursorColumns is false) and indexes in the form of the client's
    // version.
    void WriteCursorLists(THLVMessageCodec& ACodec, THLVCursor& ACursor, bool ACursorColumns);
    void WriteCursorState(THLVMessageCodec& ACodec, THLVCursor& ACursor);
    void WriteRowsBlock(THLVMessageCodec& ACodec, THLVServerCursor& ACursor, bool AFirstRowLock, bool ABackward);
    void Synchronize(THLVMessageCodec& ACodec, THLVServerCursor& ACursor);

    // ---- Script debugger (hlvserver_debug.cpp) ---------------------------------------------------------------------
    friend class THLVServerDebugChannel;
    // 363 to 374.
    void HandleDebug(THLVCommsRequest& ARequest, THLVServerUserSessionManager& ASession, int32_t ACode,
                     bool AInCallback);
    void DebugStart(THLVCommsRequest& ARequest, THLVServerUserSessionManager& ASession, THLVScriptManager& AScript,
                    THLVMessageCodec& AIn);
    // Runs a debugger command and waits until the run stops again, ends, or the connection goes.
    void DebugCommand(THLVScriptManager& AScript, int32_t ACode);
    void WaitForDebugger(THLVScriptManager& AScript);
    void DebugNotificationCallback(int32_t ASourceLine, const EHLVException* AError);
    void DebugCompletionCallback(bool AStopped);
    // Last: cut before anything else of the thread goes.
    THLVServerDebugLink FDebug;
};

} // namespace hlv
