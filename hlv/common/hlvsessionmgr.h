// The session as every layer of the engine sees it: its names and unique ID, the handle tables of what it opened,
// its row-locking and flushing settings, the seven events through which progress, status and log messages and
// debugger events reach its client, the store-file copies, and the services that table storage asks of the local
// session (the compression manager, events of the engine log, verification status texts). The local and remote
// sessions build on this class.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "hlv/common/hlvcompress.h"
#include "hlv/common/hlvconfigobj.h"
#include "hlv/common/hlvlists.h"
#include "hlv/common/hlvprogress.h"
#include "hlv/common/hlvthread.h"

namespace hlv {

class THLVConfigObject;
class THLVDatabaseManager;
class THLVEngineManager;
class THLVEngineManagerSettings;
class THLVSessionManager;
class THLVStoreManager;
class THLVStream;

enum THLVRowLockProtocol : uint8_t { rpPessimistic, rpOptimistic };

using THLVHandledLoginEvent = std::function<void(bool& AHandled, String& AUserName, String& APassword, bool& AContinue)>;
using THLVProgressEvent = std::function<void(int32_t APercentDone, bool& AContinue)>;
using THLVAbortCheckEvent = std::function<void(bool& AContinue)>;
using THLVStatusMessageEvent = std::function<void(const String& AStatusMessage)>;
using THLVLogMessageEvent = std::function<void(const String& ALogMessage)>;
using THLVDebugNotificationEvent = std::function<void(int32_t ASourceLine, void* AException, bool APauseOnException)>;
using THLVDebugCompletionEvent = std::function<void(bool AStopped)>;

// The session's progress reporter: its reports become the session's events.
class THLVSessionProgress : public THLVProgress {
public:
    explicit THLVSessionProgress(THLVSessionManager* ASessionManagerToUse) : FSessionManager(ASessionManagerToUse) {}
    THLVSessionManager* SessionManager() const { return FSessionManager; }
    bool DoProgress() override;
    bool DoAbortCheck() override;
    void DoStatus(const String& AStatusMsg) override;
    void DoLog(const String& ALogMsg) override;

private:
    THLVSessionManager* FSessionManager;
};

class THLVSessionManager : public THLVHandleObject {
public:
    explicit THLVSessionManager(THLVEngineManager* AEngineManager);
    ~THLVSessionManager() override;

    THLVEngineManager* EngineManager() const { return FEngineManager; }
    // The settings the session works with: the engine's (a local session keeps a copy of its own).
    virtual THLVEngineManagerSettings& EngineSettings();
    const String& UniqueID() const { return FUniqueID; }
    bool Opened() const { return FOpened; }
    const String& Name() const { return FName; }
    const String& Description() const { return FDescription; }
    const String& ProcessName() const { return FProcessName; }

    THLVHandleObjects& DatabaseManagers() { return FDatabaseManagers; }
    THLVHandleObjects& StoreManagers() { return FStoreManagers; }
    THLVHandleObjects& Cursors() { return FCursors; }
    THLVHandleObjects& StatementManagers() { return FStatementManagers; }
    THLVHandleObjects& ProcedureManagers() { return FProcedureManagers; }
    THLVHandleObjects& ScriptManagers() { return FScriptManagers; }

    bool KeepTablesOpen() const { return FKeepTablesOpen; }
    void SetKeepTablesOpen(bool AValue) { FKeepTablesOpen = AValue; }
    THLVRowLockProtocol RowLockProtocol() const { return FRowLockProtocol; }
    void SetRowLockProtocol(THLVRowLockProtocol AValue);
    int32_t RowLockRetries() const { return FRowLockRetries; }
    void SetRowLockRetries(int32_t AValue);
    // Milliseconds between row-lock retries.
    int32_t RowLockWait() const { return FRowLockWait; }
    void SetRowLockWait(int32_t AValue);
    bool DetectRowChanges() const { return FDetectRowChanges; }
    void SetDetectRowChanges(bool AValue);
    // Commits and row changes sync the files to disk.
    bool FlushWrites() const { return FFlushWrites; }
    void SetFlushWrites(bool AValue) { FFlushWrites = AValue; }
    int32_t ODBCVersion() const { return FODBCVersion; }
    void SetODBCVersion(int32_t AValue) { FODBCVersion = AValue; }
    int32_t StatementCacheSize() const { return FStatementCacheSize; }
    void SetStatementCacheSize(int32_t AValue) { FStatementCacheSize = AValue; }
    int32_t ProcedureCacheSize() const { return FProcedureCacheSize; }
    void SetProcedureCacheSize(int32_t AValue) { FProcedureCacheSize = AValue; }
    bool WantProgress = false;
    bool WantStatusMessages = false;
    bool WantLogMessages = false;
    THLVProgress& Progress() { return *FProgress; }
    uint32_t ProgressInterval() const { return FProgress->Interval(); }
    void SetProgressInterval(uint32_t AValue) { FProgress->SetInterval(AValue); }
    uint32_t TotalProgressTime() const { return FProgress->TotalTime(); }

    void SetOnLogin(THLVHandledLoginEvent AValue) { FEvents.OnLogin = std::move(AValue); }
    void SetOnProgress(THLVProgressEvent AValue) { FEvents.OnProgress = std::move(AValue); }
    void SetOnAbortCheck(THLVAbortCheckEvent AValue) { FEvents.OnAbortCheck = std::move(AValue); }
    void SetOnStatusMessage(THLVStatusMessageEvent AValue) { FEvents.OnStatusMessage = std::move(AValue); }
    void SetOnLogMessage(THLVLogMessageEvent AValue) { FEvents.OnLogMessage = std::move(AValue); }
    void SetOnDebugNotification(THLVDebugNotificationEvent AValue) { FEvents.OnDebugNotification = std::move(AValue); }
    void SetOnDebugCompletion(THLVDebugCompletionEvent AValue) { FEvents.OnDebugCompletion = std::move(AValue); }
    // Whether an owner listens for debugger stops (a debug run without one never stops).
    bool HasDebugNotification() const { return static_cast<bool>(FEvents.OnDebugNotification); }
    // Keeps the seven handlers aside (cleared) / puts them back.
    void SuspendEvents();
    void ResumeEvents();

    // ---- Slots ----------------------------------------------------------------------------------------------------
    // The login handler's answer (false without one); it may change the name and password and stop the login.
    virtual bool DoLogin(String& AUserName, String& APassword, bool& AContinue);
    virtual bool DoProgress(int32_t APercentDone);
    virtual bool DoAbortCheck();
    // Whether progress reports and abort checks reach anybody: a handler of either. (A class that overrides
    // DoProgress or DoAbortCheck answers true.) Without one an operation only counts its nesting.
    virtual bool ProgressReported() const { return FEvents.OnProgress || FEvents.OnAbortCheck; }
    virtual void DoStatusMessage(const String& AMsg);
    virtual void DoLogMessage(const String& AMsg);
    // The engine's character set.
    virtual int32_t GetCharacterSet();
    int32_t CharacterSet() { return GetCharacterSet(); }
    virtual String GetCurrentUserName() { RaiseAbstractError(u"GetCurrentUserName"); }
    String CurrentUserName() { return GetCurrentUserName(); }
    virtual uint32_t GetTickCount();
    virtual uint32_t CalcElapsedTime(uint32_t ABeginTicks, uint32_t AEndTicks);
    // Code 1306 "Error with the %s %s (%s)" with "store", the store's name and AMsg; the four below fill AMsg.
    [[noreturn]] virtual void RaiseStoreError(const String& AStoreName, const String& AMsg);
    [[noreturn]] virtual void RaiseFileReadError(const String& AStoreName, const String& AFileName);
    [[noreturn]] virtual void RaiseFileWriteError(const String& AStoreName, const String& AFileName);
    [[noreturn]] virtual void RaiseStreamReadError(const String& AStoreName, const String& AFileName);
    [[noreturn]] virtual void RaiseStreamWriteError(const String& AStoreName, const String& AFileName);
    // Called after a row-locking setting changed; nothing in the base.
    virtual void RowLockingChanged() {}
    virtual String GetCollationName(int32_t /*AID*/) { RaiseAbstractError(u"GetCollationName"); }
    virtual void Lock(uint32_t /*AWaitTimeout*/) { RaiseAbstractError(u"Lock"); }
    virtual bool TryLock(uint32_t /*AWaitTimeout*/) { RaiseAbstractError(u"TryLock"); }
    virtual void Unlock() { RaiseAbstractError(u"Unlock"); }
    virtual void Open(const String& ASessionProcessName, const String& ASessionName, const String& ASessionDescription);
    virtual void Close() { FOpened = false; }
    virtual void Login(const String& /*AUserName*/, const String& /*APassword*/) { RaiseAbstractError(u"Login"); }
    virtual void Logout() { RaiseAbstractError(u"Logout"); }
    virtual THLVDatabaseManager* OpenDatabase(const String& /*ADatabaseName*/, THLVLockType /*ADatabaseLockType*/)
    {
        RaiseAbstractError(u"OpenDatabase");
    }
    // Closes once (not forced); the base leaves the caller's reference alone.
    virtual void CloseDatabase(THLVDatabaseManager*& ADatabaseManagerToClose);
    virtual THLVStoreManager* OpenStore(const String& /*AStoreName*/, THLVLockType /*AStoreLockType*/,
                                        bool /*ALocalOnly*/)
    {
        RaiseAbstractError(u"OpenStore");
    }
    virtual void CloseStore(THLVStoreManager*& AStoreManagerToClose);
    // A progress-reporting operation: StartProgress, CheckProgressInterval for each step (false: the client asked
    // to stop), EndProgress.
    virtual void StartProgress();
    virtual bool CheckProgressInterval(int32_t APercentDone);
    virtual bool CheckProgressInterval();
    virtual bool SetProgress(int32_t APercentDone);
    virtual void CancelProgress() {}
    virtual void EndProgress();
    int32_t PercentDone() { return FProgress->ProgressInfo().PercentDone(); }
    virtual void StatusMessage(const String& AMsg, bool AUserStatus);
    virtual void LogMessage(const String& AMsg);
    // The debugger's handler runs with the session's events suspended, so engine calls it makes report nothing.
    virtual void DebugNotification(int32_t ALineNumber, void* AException, bool APauseOnException);
    virtual void DebugCompletion(bool AStopped);
    // Copy a store file to a stream and back in 64 KiB chunks with progress; a copy the client stops is no error
    // (the not-complete status text); a failed or stopped write cancels the file.
    virtual void SaveStoreFileToStream(const String& AStoreName, const String& AFileName, THLVStream& ADestStream);
    virtual void SaveStreamToStoreFile(const String& AStoreName, const String& AFileName, THLVStream& ASourceStream);
    virtual void FreeCachedStatementManagers(const String& /*ADatabaseName*/)
    {
        RaiseAbstractError(u"FreeCachedStatementManagers");
    }
    virtual void FreeCachedProcedureManagers(const String& /*ADatabaseName*/)
    {
        RaiseAbstractError(u"FreeCachedProcedureManagers");
    }

    // ---- What table storage asks of the local session ---------------------------------------------------------
    // The session's compressor (backup chunks, BLOB and published-update data).
    virtual THLVCompressionManager& CompressionManager() { return *FCompressionManager; }
    // An event of the engine log (category 1 = warning); nothing in the base.
    virtual void LogEvent(int32_t /*ACategory*/, int32_t /*AFunctionCode*/, int32_t /*AErrorCode*/,
                          const String& /*ADescription*/)
    {
    }
    // Kind 0 reports the status "Verifying the <type> <name>... - <text>".
    virtual void VerifyStatusMessage(int32_t AKind, THLVConfigObject* AObject, const String& AText);
    static String GetFixedText(bool AFixed) { return AFixed ? u"Fixed" : u"Not Fixed"; }

private:
    enum TCopyPhase { cpStart, cpIncomplete, cpDone };
    void ReportFileCopy(TCopyPhase APhase, const String& AStoreName, const String& AFileName);

    THLVEngineManager* FEngineManager;
    String FUniqueID;
    bool FOpened = false;
    String FName;
    String FDescription;
    String FProcessName;
    bool FKeepTablesOpen = false;
    THLVRowLockProtocol FRowLockProtocol = rpPessimistic;
    int32_t FRowLockRetries = 15;
    int32_t FRowLockWait = 100;
    bool FDetectRowChanges = false;
    bool FFlushWrites = false;
    int32_t FODBCVersion = 3;
    int32_t FStatementCacheSize = 0;
    int32_t FProcedureCacheSize = 0;
    std::unique_ptr<THLVSessionProgress> FProgress;
    THLVHandleObjects FDatabaseManagers{4096, false};
    THLVHandleObjects FStoreManagers{4096, false};
    THLVHandleObjects FCursors{4096, false};
    THLVHandleObjects FStatementManagers{4096, false};
    THLVHandleObjects FProcedureManagers{4096, false};
    THLVHandleObjects FScriptManagers{4096, false};
    struct TEvents {
        THLVHandledLoginEvent OnLogin;
        THLVProgressEvent OnProgress;
        THLVAbortCheckEvent OnAbortCheck;
        THLVStatusMessageEvent OnStatusMessage;
        THLVLogMessageEvent OnLogMessage;
        THLVDebugNotificationEvent OnDebugNotification;
        THLVDebugCompletionEvent OnDebugCompletion;
    };
    TEvents FEvents;
    TEvents FSavedEvents;
    std::unique_ptr<THLVCompressionManager> FCompressionManager;
};

// A progress-reporting operation of a session for the length of a scope: EndProgress runs however the scope ends.
class THLVProgressScope {
public:
    explicit THLVProgressScope(THLVSessionManager* ASession) : FSession(ASession) { FSession->StartProgress(); }
    ~THLVProgressScope() { FSession->EndProgress(); }
    THLVProgressScope(const THLVProgressScope&) = delete;
    THLVProgressScope& operator=(const THLVProgressScope&) = delete;

private:
    THLVSessionManager* FSession;
};

} // namespace hlv
