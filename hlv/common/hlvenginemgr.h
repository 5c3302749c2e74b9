// The engine object of a process: versions, settings, the four file managers and which file goes to which, the
// table of session managers with their locks, strictly rising time stamps and the list of slow statements. The
// session manager that registers itself in the table, and the slow-statement list, are here too.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "hlv/common/hlvcommon.h"
#include "hlv/common/hlvfilemgr.h"
#include "hlv/common/hlvlists.h"
#include "hlv/common/hlvlocks.h"
#include "hlv/common/hlvsessionmgr.h"
#include "hlv/common/hlvsettings.h"

namespace hlv {

class THLVEngineSessionManager;

// The text with the quoted literal after every PASSWORD word (with or without "=") replaced by '*****', so that
// statement texts kept in logs and status texts never carry a password.
String MaskPasswordClauses(const String& AText);

// One slow statement.
class THLVLoggedStatement : public THLVBaseObject {
public:
    int64_t DateTime = 0;
    String UserName;
    String ProcessName;
    int32_t SessionID = 0;
    String SessionName;
    String SessionDescription;
    String DatabaseName;
    String SQL;
    uint32_t ExecutionTime = 0;
    int32_t RowsAffected = 0;
};

// The slowest statements, slowest first, at most MaxCount of them.
class THLVLoggedStatements : public THLVBaseObject {
public:
    explicit THLVLoggedStatements(THLVEngineManager* AEngineManager, int32_t AMaxCount = 128)
        : FEngineManager(AEngineManager), FMaxCount(AMaxCount)
    {
    }

    int32_t MaxCount() const { return FMaxCount; }
    int32_t Count() const { return static_cast<int32_t>(FStatements.size()); }
    // Only between BeginRead and EndRead.
    const THLVLoggedStatement& Statements(int32_t AIndex) const { return *FStatements.at(static_cast<size_t>(AIndex)); }

    // A full list reuses its fastest entry.
    void Add(const String& AUserName, const String& AProcessName, int32_t ASessionID, const String& ASessionName,
             const String& ASessionDescription, const String& ADatabaseName, const String& ASQL,
             uint32_t AExecutionTime, int32_t ARowsAffected);
    // 0 frees all; otherwise the statements from the search position of AMinExecutionTime on.
    void Clear(uint32_t AMinExecutionTime);
    void SetMaxCount(int32_t AValue);
    void BeginRead() { FLock.EnterRead(HLVInfinite); }
    void EndRead() { FLock.LeaveRead(); }

private:
    THLVEngineManager* FEngineManager;
    int32_t FMaxCount;
    std::vector<std::unique_ptr<THLVLoggedStatement>> FStatements;
    THLVReadWriteLock FLock;

    // Binary search on execution time, slowest first: before the first faster statement, or at an equal one hit.
    size_t FindPosition(uint32_t AExecutionTime) const;
};

class THLVEngineManager : public THLVBaseObject {
public:
    static constexpr int32_t MaxSessionManagers = 4098;

    THLVEngineManager();
    ~THLVEngineManager() override;

    bool Opened() const { return FOpened.load(); }
    THLVEngineManagerSettings& Settings() { return *FSettings; }
    // 2.36, build 1, catalogs 2.05.
    Currency Version() const { return Currency(23600); }
    int32_t BuildNumber() const { return 1; }
    Currency CatalogVersion() const { return Currency(20500); }
    THLVLoggedStatements& LoggedStatements() { return *FLoggedStatements; }

    // Initialises the file managers (a failure resets them and leaves the engine closed).
    virtual void Open();
    // Frees every remaining session manager and resets the file managers; closed even when that fails.
    virtual void Close();

    // Configuration files: in memory, else buffered when BufferedFileIO, else plain.
    THLVFileManager* GetConfigFileManager(bool AInMemory);
    // An in-memory database's files in their own manager; "Configuration" and "__Cursor__Cache" in the memory
    // manager; the others as configuration files on disk.
    THLVFileManager* GetFileManagerForDatabase(const String& ADatabaseName, bool AInMemory);
    // Stores never use the block cache.
    THLVFileManager* GetFileManagerForStore() { return FOSFileManager.get(); }
    THLVFileManager* MemoryDatabaseFileManager() { return FMemoryDatabaseFileManager.get(); }
    THLVFileManager* MemoryFileManager() { return FMemoryFileManager.get(); }
    void GetAllBufferedFileIOStatistics(THLVIOStatisticsArray& AStatistics);
    void GetBufferedFileIOStatistics(const String& AMask, THLVIOStatistics& AStatistics);

    // ---- Session table --------------------------------------------------------------------------------------------
    bool SessionManagerExists(int32_t AHandle);
    // False at once for an unknown handle. With AAcquireLock the session is try-locked until AWaitTimeout (code
    // 506); a session in a progress update is never handed out locked, and an identity given must match (the
    // unique ID, else process name, session name and thread ID). With ACancelSessionProgress a busy session whose
    // identity matches is asked to give up its operation.
    bool FindSessionManager(int32_t AHandle, THLVEngineSessionManager*& ASessionManager, bool AAcquireLock,
                            uint32_t AWaitTimeout, bool ACancelSessionProgress, const String& ASessionUniqueID = {},
                            const String& ASessionProcessName = {}, const String& ASessionName = {},
                            int32_t ASessionThreadID = 0);
    // A session loop holds the engine's read lock (it may be nested: the lock favours readers), so no session
    // leaves the table meanwhile and the sessions a walk without locks meets stay whole until its end.
    //
    // Lock order: a session's own lock before the engine's lock. A thread that holds a session's lock may take the
    // engine's write lock (a session freed by the thread that holds it leaves the table under it), so nothing may
    // wait for a session's lock while it holds the engine's lock: a locking NextSessionManager inside a loop gives
    // the loop's read lock up while it waits for a busy session, and takes it again before it looks further.
    void BeginSessionManagerLoop();
    void EndSessionManagerLoop();
    // The next session after AHandle that takes part in session loops; locked unless it is ACurHandle.
    bool NextSessionManager(int32_t& AHandle, THLVEngineSessionManager*& ASessionManager, int32_t ACurHandle,
                            bool AAcquireLock, uint32_t AWaitTimeout);
    [[noreturn]] virtual void RaiseSessionLockError(int32_t AHandle);

    // The present as an engine time stamp (local milliseconds from day 1), or the previous stamp + 1 when the clock
    // has not moved past it: every call answers more than the one before.
    virtual int64_t GetNextTimeStamp();
    // Raises the last time stamp to AValue when that is larger (a logged change read from a file).
    void SetTimeStamp(int64_t AValue);

    // The slow-statement list follows the two limits that may change while the engine is open.
    virtual void ClearLoggedStatements(uint32_t AMinExecutionTime) { FLoggedStatements->Clear(AMinExecutionTime); }
    virtual void SetMaxLoggedStatements(int32_t AMaxCount) { FLoggedStatements->SetMaxCount(AMaxCount); }

    // Jobs run only inside the engine server.
    virtual void EnableJob(const String& /*AJobName*/) {}
    virtual void EnableJobs() {}
    virtual void DisableJob(const String& /*AJobName*/) {}
    virtual void DisableJobs() {}
    virtual bool JobEnabled(const String& /*AJobName*/) { return false; }

protected:
    void SetOpened(bool AValue) { FOpened.store(AValue); }
    virtual std::unique_ptr<THLVFileManager> CreateOSFileManager();
    virtual std::unique_ptr<THLVFileManager> CreateBufferedOSFileManager();
    virtual void InitializeFileManagers();
    virtual void ResetFileManagers();

private:
    friend class THLVEngineSessionManager;

    std::atomic<bool> FOpened{false};
    std::unique_ptr<THLVFileManager> FMemoryDatabaseFileManager;
    std::unique_ptr<THLVFileManager> FMemoryFileManager;
    std::unique_ptr<THLVFileManager> FOSFileManager;
    std::unique_ptr<THLVFileManager> FBufferedOSFileManager;
    std::unique_ptr<THLVEngineManagerSettings> FSettings;
    THLVHandleObjects FSessionManagers{MaxSessionManagers, true};
    THLVReadWriteLock FEngineLock;
    std::mutex FTimeStampLock;
    int64_t FLastTimeStamp = 0;
    std::unique_ptr<THLVLoggedStatements> FLoggedStatements;

    THLVFileManager* DiskFileManager();
    void FreeSessionManagers();
    bool MatchesIdentity(THLVEngineSessionManager& ASession, const String& AUniqueID, const String& AProcessName,
                         const String& ASessionName, int32_t AThreadID);
};

// Passed by a session class to its base class's constructor: the base leaves joining the session loops to the
// derived class, which calls JoinSessionLoops() at the end of its own constructor.
struct THLVSessionPart {};

// A session registered in its engine's session table: the table gives it its handle and its lock.
// Walks over the table and look-ups call virtual methods of the sessions they meet, so a session is met only while
// it is whole. It enters the table in this constructor (which gives it its handle) but outside the walks: the
// most-derived class calls JoinSessionLoops() as the last step of its constructor (a class that is also a base has
// a protected constructor taking THLVSessionPart that does not). Every class below this one calls
// LeaveSessionLoops() first in its destructor, so a session stops being met before its most-derived part is
// destroyed (it keeps its handle and lock until the base destructor, as closing it still needs them).
class THLVEngineSessionManager : public THLVSessionManager {
public:
    // With AAcquireLock the new session is locked for its creator.
    THLVEngineSessionManager(THLVEngineManager* AEngineManagerToUse, bool AAcquireLock);
    // Leaves the table (releasing its lock when ReleaseLockOnFree).
    ~THLVEngineSessionManager() override;
    // From now on session loops and FindSessionManager meet this session. Called once it is fully built.
    void JoinSessionLoops();
    // From now on session loops and FindSessionManager pass this session by. Taken under the engine's write lock,
    // so a walk that met the session before has finished with it. Idempotent.
    void LeaveSessionLoops();
    bool InSessionLoops() const { return FInSessionLoops.load(); }

    bool ReleaseLockOnFree() const { return FReleaseLockOnFree; }
    void SetReleaseLockOnFree(bool AValue) { FReleaseLockOnFree = AValue; }
    bool InProgressUpdate() const { return FInProgressUpdate.load(); }
    bool ProgressAborted() const { return FProgressAborted.load(); }

    // Code 506 when the lock cannot be had within AWaitTimeout milliseconds.
    void Lock(uint32_t AWaitTimeout) override;
    bool TryLock(uint32_t AWaitTimeout) override;
    void Unlock() override;
    void CancelProgress() override { FProgressAborted.store(true); }
    void BeginProgressUpdate() { FInProgressUpdate.store(true); }
    void EndProgressUpdate()
    {
        FInProgressUpdate.store(false);
        FProgressAborted.store(false);
    }
    virtual int32_t GetThreadID() { return 0; }
    int32_t ThreadID() { return GetThreadID(); }
    // Whether the engine's session loops visit this session.
    virtual bool IncludeInSessionLoop() { return false; }

private:
    bool FReleaseLockOnFree = false;
    std::atomic<bool> FInProgressUpdate{false};
    std::atomic<bool> FProgressAborted{false};
    std::atomic<bool> FInSessionLoops{false};
};

} // namespace hlv
