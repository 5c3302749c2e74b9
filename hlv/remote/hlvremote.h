// The client half of the engine's client/server protocol: a session whose databases, stores, cursors, statements,
// procedures and scripts live on an engine server (hlvsrvr). Every operation is one exchange on the session's single
// connection, made under the session lock: the request is written with the message codec, sent, the server's
// callbacks (login prompt, progress, status and log messages, debugger events) are served with the lock released,
// and the reply is read. A lost connection is re-established with the session's handle and unique ID, so the
// server keeps the session's state; a request is sent again after that only when it cannot have run on the server
// (it was never sent whole), when running it twice changes nothing (it reads or moves a cursor), or when the server
// answers a repeat from the first run's outcome (an identified apply of cached updates).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "hlv/clientserver/hlvcommsmgr.h"
#include "hlv/clientserver/hlvcsmsg.h"
#include "hlv/common/hlvdbmgr.h"
#include "hlv/common/hlvenginemgr.h"
#include "hlv/common/hlvstoremgr.h"
#include "hlv/sql/hlvcursor.h"
#include "hlv/sql/hlvparam.h"
#include "hlv/sql/hlvstmtmgr.h"

namespace hlv {

class THLVRemoteSessionManager;
class THLVRemoteDatabaseManager;
class THLVRemoteCursor;
class THLVRemoteCachedUpdatesManager;
class THLVCachedUpdates;

using THLVRemoteSessionTimeoutEvent = std::function<void(bool& AStayConnected)>;
using THLVRemoteSessionProgressEvent = std::function<void(int32_t ANumBytes, int32_t APercentDone)>;
using THLVCommsTraceEvent = std::function<void(THLVCommsTrace& ATrace)>;
using THLVHandledRemoteSessionReconnectEvent = std::function<void(bool& AHandled, bool& AContinue, bool& AStopAsking)>;
// Told about every exchange (request code, whether it was sent again after a reconnect); for tests and tracing.
using THLVRemoteExchangeEvent = std::function<void(int32_t ACode)>;

// The comms manager of a remote session: time-outs, progress, errors and traces go to the session.
class THLVRemoteCommsManager : public THLVCommsManager {
public:
    THLVRemoteCommsManager(THLVEngineManagerSettings& ASettings, THLVRemoteSessionManager* ASessionManager,
                           THLVCompressionManager& ACompressionManager)
        : THLVCommsManager(ASettings, ACompressionManager), FSessionManager(ASessionManager)
    {
    }

protected:
    void DoTimeout(bool& AStayConnected) override;
    void DoSendProgress(int32_t ANumBytes, int32_t APercentDone) override;
    void DoReceiveProgress(int32_t ANumBytes, int32_t APercentDone) override;
    [[noreturn]] void DoError(const String& AMsg) override;
    void DoTrace(THLVCommsTrace& ATrace) override;

private:
    THLVRemoteSessionManager* FSessionManager;
};

// The remote session's own copy of the engine settings (character set, signature, comms password): it may not
// change while the session is open, whatever the state of the engine.
class THLVRemoteSessionEngineManagerSettings : public THLVEngineManagerSettings {
public:
    THLVRemoteSessionEngineManagerSettings(THLVEngineManager* AEngineManager, THLVRemoteSessionManager* ASession)
        : THLVEngineManagerSettings(AEngineManager), FSessionManager(ASession)
    {
    }
    void CheckEngineClosed(const String& AOperation) override;

private:
    THLVRemoteSessionManager* FSessionManager;
};

class THLVRemoteCall;

class THLVRemoteExprEvaluator;

class THLVRemoteSessionManager : public THLVEngineSessionManager {
public:
    THLVRemoteSessionManager(THLVEngineManager* AEngineManagerToUse, bool AAcquireLock);
    ~THLVRemoteSessionManager() override;

    // ---- Properties -----------------------------------------------------------------------------------------------
    const String& Host() const { return FHost; }
    void SetHost(const String& AValue) { FHost = AValue; }
    const String& Address() const { return FAddress; }
    void SetAddress(const String& AValue) { FAddress = AValue; }
    int32_t Port() const { return FPort; }
    void SetPort(int32_t AValue) { FPort = AValue; }
    const String& Service() const { return FService; }
    void SetService(const String& AValue) { FService = AValue; }
    bool Encrypted() const { return FEncrypted; }
    // Only while not connected.
    void SetEncrypted(bool AValue);
    int32_t Compression() const { return FCompression; }
    void SetCompression(int32_t AValue);
    int32_t ConnectionTimeout() const { return FConnectionTimeout; }
    void SetConnectionTimeout(int32_t AValue) { FConnectionTimeout = AValue; }
    bool Ping() const { return FPing; }
    void SetPing(bool AValue);
    int32_t PingInterval() const { return FPingInterval; }
    void SetPingInterval(int32_t AValue);
    // Seconds to wait for a reply before asking OnTimeout.
    int32_t Timeout() const { return FTimeout; }
    void SetTimeout(int32_t AValue);
    bool Tracing() const { return FTracing; }
    void SetTracing(bool AValue) { FTracing = AValue; }
    // Host when set, else Address.
    String ServerName() const { return !FHost.empty() ? FHost : FAddress; }
    bool Connected() const { return FConnected; }
    bool LoggedIn() const { return FLoggedIn; }
    bool Pinging() const { return FPinging; }
    // Milliseconds a call waits for the session lock: Timeout seconds x 1000 + 500, fixed at Open.
    uint32_t LockWaitTimeout() const { return FLockWaitTimeout; }
    THLVEngineManagerSettings& Settings() { return *FSettings; }
    THLVEngineManagerSettings& EngineSettings() override { return *FSettings; }
    Currency ServerEngineVersion() const { return FServerEngineVersion; }
    int32_t ServerEngineBuild() const { return FServerEngineBuild; }
    const String& ServerEngineType() const { return FServerEngineType; }
    int32_t ServerHandle() const { return FServerHandle; }
    const String& ServerUniqueID() const { return FServerUniqueID; }
    THLVParamValues& ParamValues() { return *FParamValues; }
    // Evaluates the computed columns of the session's cursors on the client (hlvremoteeval.cpp); made at first use
    // in the settings' character set.
    THLVRemoteExprEvaluator& Evaluator();

    void SetOnTimeout(THLVRemoteSessionTimeoutEvent AValue) { FOnTimeout = std::move(AValue); }
    void SetOnSendProgress(THLVRemoteSessionProgressEvent AValue) { FOnSendProgress = std::move(AValue); }
    void SetOnReceiveProgress(THLVRemoteSessionProgressEvent AValue) { FOnReceiveProgress = std::move(AValue); }
    void SetOnTrace(THLVCommsTraceEvent AValue) { FOnTrace = std::move(AValue); }
    void SetOnReconnect(THLVHandledRemoteSessionReconnectEvent AValue) { FOnReconnect = std::move(AValue); }
    void SetOnExchange(THLVRemoteExchangeEvent AValue) { FOnExchange = std::move(AValue); }
    // Where a warning goes (a connection to another host without encryption); standard error without one.
    void SetOnWarning(std::function<void(const String&)> AValue) { FOnWarning = std::move(AValue); }

    // ---- The abstract session -------------------------------------------------------------------------------------
    int32_t GetCharacterSet() override;
    String GetCurrentUserName() override { return FLoggedIn ? FCurrentUserName : String(); }
    void RowLockingChanged() override;
    String GetCollationName(int32_t AID) override;
    void Open(const String& ASessionProcessName, const String& ASessionName,
              const String& ASessionDescription) override;
    void Close() override;
    void Login(const String& AUserName, const String& APassword) override;
    void Logout() override;
    THLVDatabaseManager* OpenDatabase(const String& ADatabaseName, THLVLockType ADatabaseLockType) override;
    void CloseDatabase(THLVDatabaseManager*& ADatabaseManagerToClose) override;
    THLVStoreManager* OpenStore(const String& AStoreName, THLVLockType AStoreLockType, bool ALocalOnly) override;
    void CloseStore(THLVStoreManager*& AStoreManagerToClose) override;
    void FreeCachedStatementManagers(const String& ADatabaseName) override;
    void FreeCachedProcedureManagers(const String& ADatabaseName) override;

    String GetRemoteServerName();
    String GetRemoteServerDescription();
    double GetRemoteDateTime();
    double GetRemoteUTCDateTime();
    // ParamValues go to the server's procedure event and come back with its output parameters.
    void CallServerProcedure(const String& ANameOfProcedure);
    // One ping (the timer's work): skipped while the session is busy; every failure swallowed.
    void PingServer();

    // ---- Services of the proxies ----------------------------------------------------------------------------------
    void CheckConnected();
    // Closes a connection that the peer has closed while the session was idle.
    void DropDeadConnection();
    // Whether the server is this machine (loopback): elsewhere an unencrypted session logs a warning at connect.
    static bool LoopbackServer(const String& AHost, const String& AAddress);
    // Sends the request and waits for its reply, serving callbacks meanwhile (ALocked tells whether the caller holds
    // the session lock, which callbacks release and take again).
    void SendAndReceive(THLVCommsRequest& ARequest, const String& ATraceInfo, bool& ALocked);
    void CheckReply(THLVCommsRequest& ARequest);
    // Raises a connect error (1100) that names a mismatched communications encryption password when AErrorCode is
    // the failure that such a mismatch causes on a compressed encrypted frame of code AFrameCode (1201).
    void CheckCommsPassword(int32_t AFrameCode, int32_t AErrorCode);
    THLVCommsManager& CommsManager() { return *FCommsManager; }
    // Whether a request may be sent again after a reconnect although it may have reached the server.
    static bool RepeatableRequest(int32_t ACode);
    // The local engine of the session's cached updates (hlvremotecache.cpp), made at first use.
    THLVRemoteCachedUpdatesManager& CachedUpdatesManager();
    // A new identifier for an apply of cached updates (the server remembers outcomes per session).
    int64_t NewApplyID() { return ++FLastApplyID; }

    // ---- Hooks ----------------------------------------------------------------------------------------------------
    virtual void DoTimeout(bool& AStayConnected);
    virtual void DoSendProgress(int32_t ANumBytes, int32_t APercentDone);
    virtual void DoReceiveProgress(int32_t ANumBytes, int32_t APercentDone);
    virtual void DoTrace(THLVCommsTrace& ATrace);
    virtual bool DoReconnect(bool& AContinue, bool& AStopAsking);
    [[noreturn]] void RaiseConnectError(const String& AMsg);
    [[noreturn]] void RaiseConnectionLost(const String& AMsg, bool AAbort);
    virtual void ConnectSession();
    virtual void DisconnectSession();

private:
    friend class THLVRemoteCall;

    bool FInitialized = false;
    int32_t FServerHandle = 0;
    String FServerUniqueID;
    int32_t FThreadID = 0;
    uint32_t FLockWaitTimeout = 180500;
    // Set when a callback handler (or taking the lock back after it) failed: that error is the caller's, not a
    // connection fault, so the request is not sent again.
    bool FCallbackFailed = false;
    std::unique_ptr<THLVRemoteSessionEngineManagerSettings> FSettings;
    std::unique_ptr<THLVCompressionManager> FCompressionManager;
    std::unique_ptr<THLVRemoteExprEvaluator> FEvaluator;
    Currency FServerEngineVersion;
    int32_t FServerEngineBuild = 0;
    String FServerEngineType;
    std::atomic<bool> FConnected{false};
    std::atomic<bool> FLoggedIn{false};
    bool FReconnectStopAsking = false;
    String FHost;
    String FAddress = u"127.0.0.1";
    int32_t FPort = 12010;
    String FService;
    bool FTracing = false;
    String FCurrentUserName;
    std::unique_ptr<THLVSocketWrapper> FSocket;
    std::unique_ptr<THLVRemoteCommsManager> FCommsManager;
    bool FEncrypted = false;
    int32_t FCompression = 0;
    int32_t FConnectionTimeout = 15;
    bool FPing = true;
    int32_t FPingInterval = 30;
    std::atomic<bool> FPinging{false};
    std::unique_ptr<THLVThreadTimer> FPingTimer;
    int32_t FTimeout = 180;
    THLVRemoteSessionTimeoutEvent FOnTimeout;
    THLVRemoteSessionProgressEvent FOnSendProgress;
    THLVRemoteSessionProgressEvent FOnReceiveProgress;
    THLVCommsTraceEvent FOnTrace;
    THLVHandledRemoteSessionReconnectEvent FOnReconnect;
    THLVRemoteExchangeEvent FOnExchange;
    std::function<void(const String&)> FOnWarning;
    std::unique_ptr<THLVParamValues> FParamValues;
    std::mutex FCachedUpdatesLock;
    std::unique_ptr<THLVRemoteCachedUpdatesManager> FCachedUpdatesManager;
    std::atomic<int64_t> FLastApplyID{0};

    void Initialize();
    void Uninitialize();
    void ConnectToServer();
    void ReconnectToServer();
    void Reconnect();
    void CloseConnection();
    void SendRequest(THLVCommsRequest& ARequest, const String& ATraceInfo);
    // False when the wait ended without a reply (the session is not to stay connected).
    bool ReceiveReply(THLVCommsRequest& ARequest, bool& ALocked);
    void ServeCallback(THLVCommsRequest& ARequest, int32_t ACode, bool& ALocked);
    // The handshake request of a connect (2) or reconnect (5) and its reply.
    void Handshake(bool AReconnect);
    void StartPingTimer();
    void StopPingTimer();
    void WarnUnencrypted();
};

// One exchange of a proxy: the session lock for its length (error 506 when it cannot be had within the session's
// LockWaitTimeout), a reconnect when the connection is down, a request from the comms manager's pool. Write the
// fields with Out(), then Execute reads the reply into In(); everything is given back however the call ends.
class THLVRemoteCall {
public:
    THLVRemoteCall(THLVRemoteSessionManager& ASession, int32_t ACode, bool ACheckConnected = true);
    ~THLVRemoteCall();
    THLVRemoteCall(const THLVRemoteCall&) = delete;
    THLVRemoteCall& operator=(const THLVRemoteCall&) = delete;

    THLVMessageCodec& Out() { return *FOut; }
    THLVMessageCodec& Execute(const String& ATraceInfo);
    THLVMessageCodec& In() { return *FIn; }
    THLVCommsRequest& Request() { return *FRequest; }
    THLVRemoteSessionManager& Session() { return FSession; }
    // A reply came (whatever its code): the server's answer to the request is known.
    bool Replied() const { return FReplied; }

private:
    THLVRemoteSessionManager& FSession;
    bool FLocked = false;
    bool FReplied = false;
    std::unique_ptr<THLVCommsRequest> FRequest;
    std::unique_ptr<THLVMessageCodec> FOut;
    std::unique_ptr<THLVMessageCodec> FIn;
};

// ---- Databases and stores -------------------------------------------------------------------------------------------

class THLVRemoteDatabaseManager : public THLVDatabaseManager {
public:
    THLVRemoteDatabaseManager(THLVRemoteSessionManager* ASessionManagerToUse, const String& AName,
                              int32_t AServerHandleToUse);
    ~THLVRemoteDatabaseManager() override;

    THLVRemoteSessionManager* RemoteSession() const { return FSessionManager; }
    int32_t ServerHandle() const { return FServerHandle; }

    THLVCursor* OpenTable(const String& ASchemaName, const String& ATableName, bool AOpenReadOnly,
                          bool AOpenExclusive) override;
    THLVStatementManager* PrepareStatement(const String& AStatementToPrepare) override;
    THLVProcedureManager* PrepareProcedure(const String& AProcedureToPrepare) override;
    THLVScriptManager* PrepareScript(const String& AScriptToPrepare) override;
    void FreeStatementManager(THLVStatementManager*& AStatementManager) override;
    void FreeProcedureManager(THLVProcedureManager*& AProcedureManager) override;
    void FreeScriptManager(THLVScriptManager*& AScriptManager) override;
    void StartTransaction(const TStringArray& ATableNames, int32_t ALockTimeout) override;
    void Commit(bool AFlush, bool AKeepLocks) override;
    void Rollback() override;

    // Reads a cursor description (handle 0: none) and builds the cursor, which the caller owns.
    std::unique_ptr<THLVRemoteCursor> ReadCursorDescription(THLVMessageCodec& AIn);

private:
    THLVRemoteSessionManager* FSessionManager;
    int32_t FServerHandle;

    String HandleText() const { return IntegerToStr(FServerHandle); }
};

class THLVRemoteStoreManager : public THLVStoreManager {
public:
    THLVRemoteStoreManager(THLVRemoteSessionManager* ASessionManagerToUse, int32_t AServerHandleToUse)
        : FSessionManager(ASessionManagerToUse), FServerHandle(AServerHandleToUse)
    {
    }
    ~THLVRemoteStoreManager() override;

    THLVRemoteSessionManager* RemoteSession() const { return FSessionManager; }
    int32_t ServerHandle() const { return FServerHandle; }

    void RefreshFiles(const String& AFilesToList) override;
    int64_t BeginReadFile(const String& AFileToRead) override;
    int32_t ReadFile(THLVMemoryStream& ADestStream, int32_t ABytesToRead) override;
    void CancelReadFile() override;
    void EndReadFile() override;
    void BeginWriteFile(const String& AFileToWrite) override;
    int32_t WriteFile(THLVMemoryStream& ASourceStream, int32_t ABytesToWrite) override;
    void CancelWriteFile() override;
    void EndWriteFile() override;
    void CopyFile(const String& AFileToCopy, const String& ANewFileName) override;
    void RenameFile(const String& AFileToRename, const String& ANewFileName) override;
    void DeleteFile(const String& AFileToDelete) override;

private:
    THLVRemoteSessionManager* FSessionManager;
    int32_t FServerHandle;

    // A call with the store's handle and names, without a reply body.
    void Simple(int32_t ACode, std::initializer_list<String> ANames);
};

// ---- Statements, procedures, scripts --------------------------------------------------------------------------------

class THLVRemoteStatementManager : public THLVStatementManager {
public:
    THLVRemoteStatementManager(THLVRemoteDatabaseManager* ADatabaseManagerToUse, int32_t AServerHandleToUse);
    ~THLVRemoteStatementManager() override;

    int32_t ServerHandle() const { return FServerHandle; }
    std::unique_ptr<THLVParamValues> CreateParamValues() override;
    bool GetLiveResult() override { return FLiveResult; }
    String GetExecutionPlan() override { return FExecutionPlan; }
    int32_t GetAffectedRowCount() override { return FAffectedRowCount; }
    uint32_t GetElapsedTime() override { return FElapsedTime; }
    bool GetStmtResult() override { return FStmtResult; }
    std::unique_ptr<THLVCursor> Execute() override;

private:
    THLVRemoteDatabaseManager* FDatabaseManager;
    int32_t FServerHandle;
    bool FLiveResult = false;
    String FExecutionPlan;
    int32_t FAffectedRowCount = 0;
    uint32_t FElapsedTime = 0;
    bool FStmtResult = false;
};

class THLVRemoteProcedureManager : public THLVProcedureManager {
public:
    THLVRemoteProcedureManager(THLVRemoteDatabaseManager* ADatabaseManagerToUse, int32_t AServerHandleToUse);
    ~THLVRemoteProcedureManager() override;

    int32_t ServerHandle() const { return FServerHandle; }
    std::unique_ptr<THLVParamValues> CreateParamValues() override;
    uint32_t GetElapsedTime() override { return FElapsedTime; }
    std::unique_ptr<THLVCursor> Execute() override;

private:
    THLVRemoteDatabaseManager* FDatabaseManager;
    int32_t FServerHandle;
    uint32_t FElapsedTime = 0;
};

class THLVRemoteScriptManager : public THLVScriptManager {
public:
    THLVRemoteScriptManager(THLVRemoteDatabaseManager* ADatabaseManagerToUse, int32_t AServerHandleToUse);
    ~THLVRemoteScriptManager() override;

    int32_t ServerHandle() const { return FServerHandle; }
    std::unique_ptr<THLVParamValues> CreateParamValues() override;
    uint32_t GetElapsedTime() override { return FElapsedTime; }
    std::unique_ptr<THLVCursor> Execute() override;
    bool SetBreakpoint(int32_t ALineNumber) override;
    bool BreakpointSet(int32_t ALineNumber) override;
    bool RemoveBreakpoint(int32_t ALineNumber) override;
    void Debug() override;
    THLVCursor* GetDebugCursor() override;
    void Pause() override;
    void StepOver() override;
    void StepInto() override;
    void Resume() override;
    void Stop() override;
    void GetVariableNames(THLVStringsList& AVariableNames) override;
    THLVVariableData GetVariableData(const String& AVariableName) override;

private:
    THLVRemoteDatabaseManager* FDatabaseManager;
    int32_t FServerHandle;
    uint32_t FElapsedTime = 0;
    std::unique_ptr<THLVCursor> FDebugCursor;

    bool BreakpointCall(int32_t ACode, int32_t ALineNumber);
    void DebugCall(int32_t ACode);
};

// ---- Cursor ---------------------------------------------------------------------------------------------------------

// A filter created on the server cursor, kept under a local handle.
class THLVRemoteFilter : public THLVFilter {
public:
    THLVRemoteFilter(int32_t AServerHandleToUse, const String& AFilterToUse)
        : FServerHandle(AServerHandleToUse), FFilter(AFilterToUse)
    {
    }
    int32_t ServerHandle() const { return FServerHandle; }
    const String& Filter() const { return FFilter; }

private:
    int32_t FServerHandle;
    String FFilter;
};

// The proxy of a server cursor. Each navigation reply brings up to RowsToRead consecutive rows into a local buffer
// (entries of Int32 row number + the row record); moves inside the buffer cost no exchange, and every later request
// tells the server, with the synchronize block (bookmark of the row last read, cached BOF and EOF), where the
// client stands.
class THLVRemoteCursor : public THLVCursor {
public:
    THLVRemoteCursor(THLVRemoteDatabaseManager* ADatabaseManagerToUse, int32_t AServerHandleToUse,
                     const String& ACursorName, bool AOpenReadOnly, bool AOpenExclusive);
    ~THLVRemoteCursor() override;

    int32_t ServerHandle() const { return FServerHandle; }
    THLVRemoteDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
    // Columns (and, with ACursorColumns, cursor columns), indexes and the first state block of a description.
    void LoadDescription(THLVMessageCodec& AIn, bool ACursorColumns);

    int32_t GetActiveIndex() override { return FActiveIndex; }
    void SetActiveIndex(int32_t AValue) override;
    bool GetRangeInEffect() override { return FRangeInEffect; }
    THLVKeyValues* GetRangeStartValues() override { return FRangeStartValues.get(); }
    THLVKeyValues* GetRangeEndValues() override { return FRangeEndValues.get(); }
    bool CalcBoF() override { return FCachedBOF; }
    bool CalcEoF() override { return FCachedEOF; }
    bool GetFiltersInEffect() override { return FFiltersInEffect; }
    double GetFilterExecutionTime() override { return FFilterExecutionTime; }
    int32_t GetRowNumber() override { return FRowNumber; }
    void SetRowNumber(int32_t AValue) override;
    int32_t GetRowCount() override { return FRowCount; }
    int32_t GetTotalRowCount() override { return FTotalRowCount; }
    void ReadCurrentRow(THLVCursorRow& ARow) override { LoadCachedRow(ARow); }
    void StepNext() override;
    void StepPrior() override;
    void LoadBlob(int32_t ARowVersion, int32_t ABlockNumber, bool ACompressed, THLVMemoryStream& AStream) override;
    // Changed BLOBs travel inside the row record of an insert or update.
    void SaveBlob(int32_t, int32_t&, THLVMemoryStream&, int32_t, int32_t&) override {}
    // Computed columns are evaluated on the client by the session's evaluator.
    void EvaluateComputedColumn(THLVExprToken* AToken, THLVRowValues& ARowValues, THLVValue& AValue) override;
    String GetCollationName(int32_t AID) override;
    void First() override;
    void Next() override;
    void Prior() override;
    void Last() override;
    bool Refresh() override;
    void LockRow(THLVCursorRow& ARowToLock, int32_t ARetryCount, int32_t AWaitTime) override;
    void UnlockRow(THLVCursorRow& ARowToUnlock) override;
    void UnlockAllRows() override;
    void InitializeRow(THLVCursorRow& ANewRow) override;
    void GetCurrentRow(THLVCursorRow& ACurrentRow, bool ALockIt) override;
    bool Insert(THLVCursorRow& ANewRow) override;
    bool Update(THLVCursorRow& AExistingRow) override;
    bool Delete(THLVCursorRow& AExistingRow) override;
    void Cancel(THLVCursorRow& AExistingRow) override;
    void Flush() override;
    bool SetToBookmark(THLVKeyValues& ABookmarkValues) override;
    void SetToSequenceNumber(int32_t AValue) override;
    void SetToRowValues(THLVRowValues& AValues) override;
    bool Locate(THLVMappedCursorColumns& AColumnsToSearch, THLVValues& AColumnValues, int32_t APartialLength,
                bool ACaseInsensitive) override;
    bool Find(THLVKeyValues& AValues, bool ANearestMatch, bool ACaseInsensitive) override;
    void SetRange(THLVKeyValues& AStartValues, THLVKeyValues& AEndValues) override;
    void CancelRange() override;
    void SetSequenceRange(int32_t AStartSeqNumber, int32_t AEndSeqNumber) override;
    void CancelSequenceRange() override;
    int32_t CreateFilter(const String& AFilterExpression, bool ACaseInsensitiveMatch, bool ANoPartialMatch,
                         bool AOptimizationCosts) override;
    void DropFilter(int32_t AFilterHandle) override;
    void ActivateFilter(int32_t AFilterHandle) override;
    void DeactivateFilter(int32_t AFilterHandle) override;
    void LoadFromStream(THLVStream& ASourceStream, int64_t ABytesToLoad) override;
    void SaveToStream(THLVStream& ADestinationStream, bool AWriteSize) override;
    // A file of a store on the server into the cursor's table, or the cursor's rows into one (hlvremotetransfer.cpp).
    void Import(const String& AImportFile, const String& AStoreName, const THLVStringsArray& AColumnsToImport,
                int32_t AFormat, int32_t AEncoding, char16_t ADelimiterChar, char16_t AQuoteChar,
                const String& ADateFormatStr, const String& ATimeFormatStr, const String& AAMStr, const String& APMStr,
                char16_t ADecimalChar, const String& ATrueStr, const String& AFalseStr, bool AUseHeaders,
                int32_t AMaxRows) override;
    void Export(const String& AExportFile, const String& AStoreName, const THLVStringsArray& AColumnsToExport,
                int32_t AFormat, int32_t AEncoding, char16_t ADelimiterChar, char16_t AQuoteChar,
                const String& ADateFormatStr, const String& ATimeFormatStr, const String& AAMStr, const String& APMStr,
                char16_t ADecimalChar, const String& ATrueStr, const String& AFalseStr, bool AIncludeHeaders,
                int32_t AMaxRows) override;
    void Copy(THLVCursor& ADestinationCursor) override;
    void Empty(bool AIgnoreConstraints) override;
    // A copy of the rows in the session's cache engine; applied with 243, the changes dropped only after the
    // server's success reply (hlvremotecache.cpp).
    THLVCursor* StartCachedUpdates() override;
    void ApplyCachedUpdates(THLVApplyUpdatesOptions AApplyOptions) override;
    void CancelCachedUpdates() override;

private:
    THLVRemoteDatabaseManager* FDatabaseManager;
    int32_t FServerHandle;
    std::unique_ptr<THLVCursorRow> FSynchronizeRow;
    int32_t FActiveIndex = -1;
    bool FCachedBOF = false;
    bool FCachedEOF = false;
    THLVHandleObjects FFilters{256, false};
    bool FFiltersInEffect = false;
    double FFilterExecutionTime = 0;
    bool FRangeInEffect = false;
    std::unique_ptr<THLVContainedCursorKeyValues> FRangeStartValues;
    std::unique_ptr<THLVContainedCursorKeyValues> FRangeEndValues;
    int32_t FRowNumber = 0;
    int32_t FRowCount = 0;
    int32_t FTotalRowCount = 0;
    // The rows of the last rows block; FCachedPosition stands at the start of the current row's record.
    TBytes FCachedRows;
    int64_t FCachedPosition = 0;
    std::unique_ptr<THLVCachedUpdates> FCachedUpdates;
    // An apply whose outcome never came back (the connection went, and no reconnect brought the reply): its
    // identifier and changes. Applying the same changes again sends the same identifier, so the server answers
    // from that first run if it had applied them.
    int64_t FPendingApplyID = 0;
    TBytes FPendingApplyUpdates;

    THLVRemoteSessionManager& Session() const { return *FDatabaseManager->RemoteSession(); }
    int32_t EntrySize() { return Columns().RowsetRowSize() + 4; }
    void WriteSynchronizeBlock(THLVMessageCodec& AOut);
    void WriteRowsToRead(THLVMessageCodec& AOut);
    void ReadCursorState(THLVMessageCodec& AIn);
    void ResetSynchronizeObjects();
    void ReadRowsBlock(THLVMessageCodec& AIn);
    void LoadCachedRow(THLVCursorRow& ARow);
    bool NextCachedRow();
    bool PriorCachedRow();
    THLVRemoteFilter& FindFilter(int32_t AFilterHandle);
    // A navigation call: the cursor handle, AWrite's fields, the synchronize block (with ASynchronize) and the rows
    // to read; then state and rows block are read (AReadBefore reads what comes before the state, AReadAfter what
    // follows the rows block).
    void Move(int32_t ACode, const String& ATraceInfo, bool ASynchronize,
              const std::function<void(THLVMessageCodec&)>& AWrite,
              const std::function<void(THLVMessageCodec&)>& AReadBefore = nullptr,
              const std::function<void(THLVMessageCodec&)>& AReadAfter = nullptr);
    // Drop, activate or deactivate a filter (223, 224, 225).
    void FilterCall(int32_t ACode, int32_t AFilterHandle);
    // A move by an index, row or sequence number (200, 215, 214).
    void MoveToNumber(int32_t ACode, int32_t AValue, bool ASynchronize);
    // A row change: the row record, then state and rows block; the row is reloaded from the new current row.
    void RowCall(int32_t ACode, THLVCursorRow& ARow, bool AFlags, bool ASynchronize);
    // Import (245) or export (246) of a file of a store on the server.
    void TransferCall(int32_t ACode, const String& AFileName, const String& AStoreName,
                      const THLVTextTransferOptions& AOptions);
};

} // namespace hlv
