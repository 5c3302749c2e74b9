// The engine object: file managers, the session table, time stamps and slow statements.
#include "hlv/common/hlvenginemgr.h"

#include <utility>
#include <vector>

#include "hlv/common/hlvdate.h"
#include "hlv/common/hlvenv.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvmemfilemgr.h"
#include "hlv/common/hlvosfilemgr.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"

namespace hlv {

// Runs an engine's shared state: a log of slow statements, the file managers and which database
// uses which, the table of sessions, and rising time stamps. One read-write lock, FEngineLock,
// guards the session table: walks and look-ups read under it, while a session enters and leaves
// the table under its write side. Sessions register in their base constructor, become visible to
// walks through JoinSessionLoops and are hidden again before they are torn down. Waits for a busy
// session try its lock without blocking, release the engine lock, yield and try again until a
// timeout. The slow-statement list and the time stamps have locks of their own, and statement
// texts pass through the password masking before they are stored.
String MaskPasswordClauses(const String& AText)
{
    static const String word = u"PASSWORD";
    // Only ASCII letters, digits and the underscore count as part of a word; any other character
    // is a boundary.
    auto isWordChar = [](char16_t AChar) {
        return (AChar >= u'A' && AChar <= u'Z') || (AChar >= u'a' && AChar <= u'z') ||
               (AChar >= u'0' && AChar <= u'9') || AChar == u'_';
    };
    String result;
    size_t i = 0;
    while (i < AText.size()) {
        // The word must stand alone: OLD_PASSWORD fails on the underscore before it and PASSWORDS
        // on the S after it. The length test comes before substr and the look at the following
        // character, so neither goes past the end.
        const bool atWord = (i == 0 || !isWordChar(AText[i - 1])) && i + word.size() <= AText.size() &&
                            SameTextNoCase(std::u16string_view(AText).substr(i, word.size()), word) &&
                            (i + word.size() == AText.size() || !isWordChar(AText[i + word.size()]));
        if (!atWord) {
            result += AText[i++];
            continue;
        }
        size_t j = i + word.size();
        while (j < AText.size() && (AText[j] == u' ' || AText[j] == u'\t' || AText[j] == u'\r' || AText[j] == u'\n' ||
                                    AText[j] == u'='))
            ++j;
        // No quoted literal follows, as in "PASSWORD = :p" or a column of that name, so the word
        // and its separators are copied unchanged. The scan resumes at j, which is at least eight
        // characters further on, so the loop always advances.
        if (j >= AText.size() || (AText[j] != u'\'' && AText[j] != u'"')) {
            result.append(AText, i, j - i);
            i = j;
            continue;
        }
        // The literal ends at its closing quote; a doubled quote stays inside it.
        const char16_t quote = AText[j];
        size_t k = j + 1;
        while (k < AText.size()) {
            // For the literal 'a''b' at positions 0 to 5, k goes 1, 2, then jumps to 4 over the
            // doubled quote and stops at 5. Stopping at position 2 would leave the rest of the
            // password in the output.
            if (AText[k] == quote) {
                if (k + 1 < AText.size() && AText[k + 1] == quote) {
                    k += 2;
                    continue;
                }
                break;
            }
            ++k;
        }
        // The word, its separators and the kind of quote survive, and the five asterisks are
        // fixed, so the password's length does not show: PASSWORD = 'a''b' becomes PASSWORD =
        // '*****'.
        result.append(AText, i, j - i);
        result += quote;
        result += u"*****";
        result += quote;
        // Without a closing quote k has reached the end, so everything after the opening quote is
        // masked and the loop finishes.
        i = k < AText.size() ? k + 1 : k;
    }
    return result;
}

// ---- Slow statements ------------------------------------------------------------------------------------------------

size_t THLVLoggedStatements::FindPosition(uint32_t AExecutionTime) const
{
    // Times run from high to low, so a slower middle entry sends the search to the right. With
    // 900, 400 and 120, looking for 300 gives position 2 and looking for 400 gives position 1; an
    // empty list gives 0.
    size_t low = 0;
    size_t high = FStatements.size();
    while (low < high) {
        const size_t middle = (low + high) / 2;
        const uint32_t time = FStatements[middle]->ExecutionTime;
        if (time == AExecutionTime)
            return middle;
        if (time > AExecutionTime)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

void THLVLoggedStatements::Add(const String& AUserName, const String& AProcessName, int32_t ASessionID,
                               const String& ASessionName, const String& ASessionDescription,
                               const String& ADatabaseName, const String& ASQL, uint32_t AExecutionTime,
                               int32_t ARowsAffected)
{
    if (!FLock.EnterWrite(HLVInfinite))
        return;
    // Releases the write lock on every way out, including the early return below and an exception
    // from copying a string.
    struct TLeave {
        THLVReadWriteLock& Lock;
        ~TLeave() { Lock.LeaveWrite(); }
    } leave{FLock};
    std::unique_ptr<THLVLoggedStatement> entry;
    // A positive limit that has been reached means the list is not empty, so back() is valid, and
    // it is the fastest entry. With a limit of 3 and times 900, 400 and 120, a time of 120 is
    // dropped, while 500 takes over the last entry and goes in at position 1.
    if (FMaxCount > 0 && Count() >= FMaxCount) {
        // A statement faster than every kept one when the list is full is not kept.
        if (FStatements.back()->ExecutionTime >= AExecutionTime)
            return;
        entry = std::move(FStatements.back());
        FStatements.pop_back();
    } else {
        entry = std::make_unique<THLVLoggedStatement>();
    }
    entry->DateTime = FEngineManager != nullptr ? FEngineManager->GetNextTimeStamp() : GetCurrentTimeStamp(false);
    entry->UserName = AUserName;
    entry->ProcessName = AProcessName;
    entry->SessionID = ASessionID;
    entry->SessionName = ASessionName;
    entry->SessionDescription = ASessionDescription;
    entry->DatabaseName = ADatabaseName;
    entry->SQL = MaskPasswordClauses(ASQL);
    entry->ExecutionTime = AExecutionTime;
    entry->RowsAffected = ARowsAffected;
    // The search runs after the fastest entry was taken out, so the position fits the list as it
    // is now.
    const size_t position = FindPosition(AExecutionTime);
    FStatements.insert(FStatements.begin() + static_cast<std::ptrdiff_t>(position), std::move(entry));
}

void THLVLoggedStatements::Clear(uint32_t AMinExecutionTime)
{
    if (!FLock.EnterWrite(HLVInfinite))
        return;
    // With 900, 400 and 120 kept, a minimum of 400 leaves only 900, and a minimum of 300 removes
    // only 120: the slow statements stay and the faster tail goes.
    if (AMinExecutionTime == 0)
        FStatements.clear();
    else
        FStatements.erase(FStatements.begin() + static_cast<std::ptrdiff_t>(FindPosition(AMinExecutionTime)),
                          FStatements.end());
    FLock.LeaveWrite();
}

void THLVLoggedStatements::SetMaxCount(int32_t AValue)
{
    if (!FLock.EnterWrite(HLVInfinite))
        return;
    // The list is sorted slowest first, so cutting its end drops the fastest entries. A negative
    // value cuts nothing.
    if (AValue >= 0 && Count() > AValue)
        FStatements.resize(static_cast<size_t>(AValue));
    FMaxCount = AValue;
    FLock.LeaveWrite();
}

// ---- Engine manager -------------------------------------------------------------------------------------------------

THLVEngineManager::THLVEngineManager()
    : FMemoryDatabaseFileManager(std::make_unique<THLVMemoryFileManager>()),
      FMemoryFileManager(std::make_unique<THLVMemoryFileManager>()), FOSFileManager(CreateOSFileManager()),
      FBufferedOSFileManager(CreateBufferedOSFileManager()),
      FSettings(std::make_unique<THLVEngineManagerSettings>(this)), FLastTimeStamp(GetCurrentTimeStamp(false)),
      FLoggedStatements(std::make_unique<THLVLoggedStatements>(this, 128))
{
}

// Virtual calls made from a destructor stop at this class, so an engine class that overrides Close
// or ResetFileManagers must close itself in its own destructor. Exceptions are swallowed because
// one that left a destructor would end the process.
THLVEngineManager::~THLVEngineManager()
{
    try {
        Close();
    } catch (...) {
    }
    // Close does nothing on an engine that is not open, yet sessions may still be registered. They
    // must go while the table and its lock exist, since their destructors use both.
    FreeSessionManagers();
}

// The table's sessions are deleted here, so nobody else may delete them afterwards or still be
// using one.
void THLVEngineManager::FreeSessionManagers()
{
    // Each session leaves the table in its destructor.
    for (;;) {
        // The handle starts from 0 in each round because the session found in the previous round
        // has gone from the table.
        THLVHandleObject* session = nullptr;
        int32_t handle = 0;
        FEngineLock.EnterRead(HLVInfinite);
        const bool found = FSessionManagers.NextObject(handle, session);
        FEngineLock.LeaveRead();
        if (!found || session == nullptr)
            break;
        // The read lock is given back before this, as the session's destructor takes the write
        // lock of the same engine and would otherwise wait for this thread.
        delete session;
    }
}

std::unique_ptr<THLVFileManager> THLVEngineManager::CreateOSFileManager()
{
    return std::make_unique<THLVEngineOSFileManager>(this);
}

std::unique_ptr<THLVFileManager> THLVEngineManager::CreateBufferedOSFileManager()
{
    return std::make_unique<THLVEngineBufferedOSFileManager>(this);
}

// BufferedFileIO is read here and again in ResetFileManagers, so it must keep its value while the
// engine is open for the same managers to be started and reset.
void THLVEngineManager::InitializeFileManagers()
{
    FMemoryDatabaseFileManager->Initialize();
    FMemoryFileManager->Initialize();
    FOSFileManager->Initialize();
    if (FSettings->BufferedFileIO())
        FBufferedOSFileManager->Initialize();
}

void THLVEngineManager::ResetFileManagers()
{
    // Sessions go first, while the file managers they work with are still running; the managers
    // are then reset in the reverse of their starting order.
    FreeSessionManagers();
    if (FSettings->BufferedFileIO())
        FBufferedOSFileManager->Reset();
    FOSFileManager->Reset();
    FMemoryFileManager->Reset();
    FMemoryDatabaseFileManager->Reset();
}

void THLVEngineManager::Open()
{
    if (Opened())
        return;
    try {
        InitializeFileManagers();
    } catch (...) {
        // A second failure during the clean-up is dropped so that the caller gets the exception
        // that explains why opening failed.
        try {
            ResetFileManagers();
        } catch (...) {
        }
        throw;
    }
    SetOpened(true);
}

void THLVEngineManager::Close()
{
    if (!Opened())
        return;
    // The flag is cleared when this guard is destroyed, after the reset or when it throws. While
    // sessions are being freed, Opened() therefore still answers true.
    struct TClosed {
        THLVEngineManager* Engine;
        ~TClosed() { Engine->SetOpened(false); }
    } closed{this};
    ResetFileManagers();
}

THLVFileManager* THLVEngineManager::DiskFileManager()
{
    return FSettings->BufferedFileIO() ? FBufferedOSFileManager.get() : FOSFileManager.get();
}

THLVFileManager* THLVEngineManager::GetConfigFileManager(bool AInMemory)
{
    return AInMemory ? FMemoryFileManager.get() : DiskFileManager();
}

THLVFileManager* THLVEngineManager::GetFileManagerForDatabase(const String& ADatabaseName, bool AInMemory)
{
    // The in-memory flag is tested before the names, so an in-memory database called Configuration
    // still gets the database manager.
    if (AInMemory)
        return FMemoryDatabaseFileManager.get();
    if (SameTextNoCase(ADatabaseName, u"Configuration") || SameTextNoCase(ADatabaseName, u"__Cursor__Cache"))
        return FMemoryFileManager.get();
    return DiskFileManager();
}

void THLVEngineManager::GetAllBufferedFileIOStatistics(THLVIOStatisticsArray& AStatistics)
{
    // The figures come from whichever disk manager is in use, which is the plain one when
    // BufferedFileIO is off.
    DiskFileManager()->GetAllFileIOStatistics(AStatistics);
}

void THLVEngineManager::GetBufferedFileIOStatistics(const String& AMask, THLVIOStatistics& AStatistics)
{
    DiskFileManager()->GetFileIOStatistics(AMask, AStatistics);
}

// Answers for every registered session, including one that has not joined the session loops or has
// left them, for which FindSessionManager returns false.
bool THLVEngineManager::SessionManagerExists(int32_t AHandle)
{
    FEngineLock.EnterRead(HLVInfinite);
    const bool result = FSessionManagers.ObjectExists(AHandle);
    FEngineLock.LeaveRead();
    return result;
}

void THLVEngineManager::RaiseSessionLockError(int32_t AHandle)
{
    RaiseError(HLV_ERROR_SESSION_MANAGER_LOCK, u"Cannot lock the session manager (ID: %s)", {IntegerToStr(AHandle)});
}

bool THLVEngineManager::MatchesIdentity(THLVEngineSessionManager& ASession, const String& AUniqueID,
                                        const String& AProcessName, const String& ASessionName, int32_t AThreadID)
{
    // A unique ID decides alone and must match exactly. Otherwise a process name brings in the
    // session name, both without regard to case, and the thread ID. With neither given, every
    // session matches.
    if (!AUniqueID.empty())
        return ASession.UniqueID() == AUniqueID;
    if (!AProcessName.empty())
        return SameTextNoCase(ASession.ProcessName(), AProcessName) && SameTextNoCase(ASession.Name(), ASessionName) &&
               ASession.ThreadID() == AThreadID;
    return true;
}

// Each round looks the handle up afresh, so a session freed during the wait ends the search with
// false. Unlike NextSessionManager, this does not give up the read locks of the thread's session
// loops, so a call that may wait for a lock belongs outside such a loop.
bool THLVEngineManager::FindSessionManager(int32_t AHandle, THLVEngineSessionManager*& ASessionManager,
                                           bool AAcquireLock, uint32_t AWaitTimeout, bool ACancelSessionProgress,
                                           const String& ASessionUniqueID, const String& ASessionProcessName,
                                           const String& ASessionName, int32_t ASessionThreadID)
{
    ASessionManager = nullptr;
    const uint32_t start = THLVEnvironment::TickCount();
    for (;;) {
        bool got = false;
        FEngineLock.EnterRead(HLVInfinite);
        try {
            // The table holds only registered sessions: a static cast reads nothing of a session being destroyed.
            auto* session = static_cast<THLVEngineSessionManager*>(FSessionManagers.FindObject(AHandle));
            if (session == nullptr || !session->InSessionLoops()) {
                FEngineLock.LeaveRead();
                return false;
            }
            // This path checks no identity. Once the read lock is released nothing here keeps the
            // session alive, so the caller needs a hold of its own, such as an enclosing session
            // loop.
            if (!AAcquireLock) {
                ASessionManager = session;
                FEngineLock.LeaveRead();
                return true;
            }
            // A wait of 0 only tries the lock. Blocking here would hold the engine lock while
            // waiting for a session whose holder may need the engine's write lock.
            if (FSessionManagers.LockObject(session, 0)) {
                // A session's lock can be free while its progress update runs. It is then given
                // back, and the loop tries again until the update ends or the time is up.
                if (session->InProgressUpdate()) {
                    FSessionManagers.UnlockObject(session);
                } else if (!MatchesIdentity(*session, ASessionUniqueID, ASessionProcessName, ASessionName,
                                            ASessionThreadID)) {
                    FSessionManagers.UnlockObject(session);
                    FEngineLock.LeaveRead();
                    return false;
                } else {
                    ASessionManager = session;
                    got = true;
                }
            } else if (ACancelSessionProgress &&
                       MatchesIdentity(*session, ASessionUniqueID, ASessionProcessName, ASessionName,
                                       ASessionThreadID)) {
                // This only asks; the loop goes on waiting for the holder to notice and release
                // the lock.
                session->CancelProgress();
            }
        } catch (...) {
            FEngineLock.LeaveRead();
            throw;
        }
        FEngineLock.LeaveRead();
        if (got)
            return true;
        THLVEnvironment::YieldThread();
        // The time is tested after an attempt, so a timeout of 0 still gives one try before the
        // error is raised.
        if (THLVEnvironment::CalcElapsedTime(start, THLVEnvironment::TickCount()) >= AWaitTimeout)
            RaiseSessionLockError(AHandle);
    }
}

namespace {

// The session loops each thread is inside, per engine.
thread_local std::vector<std::pair<const THLVEngineManager*, int32_t>> SessionLoopDepths;

int32_t SessionLoopDepthOf(const THLVEngineManager* AEngine)
{
    for (const auto& each : SessionLoopDepths)
        if (each.first == AEngine)
            return each.second;
    return 0;
}

} // namespace

// Each nested call takes the read lock once more and raises the thread's count, so the count
// equals the read locks its loops hold on this engine. NextSessionManager relies on that.
void THLVEngineManager::BeginSessionManagerLoop()
{
    FEngineLock.EnterRead(HLVInfinite);
    for (auto& each : SessionLoopDepths)
        if (each.first == this) {
            ++each.second;
            return;
        }
    SessionLoopDepths.emplace_back(this, 1);
}

void THLVEngineManager::EndSessionManagerLoop()
{
    for (auto each = SessionLoopDepths.begin(); each != SessionLoopDepths.end(); ++each)
        if (each->first == this) {
            // A finished entry is removed so that no engine address outlives its loops in the
            // thread's list. The erase makes the iterator invalid, hence the break straight after
            // it.
            if (--each->second <= 0)
                SessionLoopDepths.erase(each);
            break;
        }
    // One read lock is released per call, so each call must pair with a BeginSessionManagerLoop on
    // the same thread.
    FEngineLock.LeaveRead();
}

// AHandle is both the starting point and the result, so passing it back continues the walk. A
// locking call may let go of the loop's read locks while it waits, so pointers to unlocked
// sessions met earlier in the walk must not be relied on after it.
bool THLVEngineManager::NextSessionManager(int32_t& AHandle, THLVEngineSessionManager*& ASessionManager,
                                           int32_t ACurHandle, bool AAcquireLock, uint32_t AWaitTimeout)
{
    const uint32_t start = THLVEnvironment::TickCount();
    for (;;) {
        FEngineLock.EnterRead(HLVInfinite);
        int32_t handle = AHandle;
        THLVHandleObject* object = nullptr;
        bool found = FSessionManagers.NextObject(handle, object);
        // The leaving flag is read before any virtual call: a session on its way out is never asked anything.
        auto* session = static_cast<THLVEngineSessionManager*>(object);
        // Skipped sessions move AHandle forward, but a busy one does not. From 3, with 5 not
        // taking part and 8 busy, AHandle becomes 5 and the next round finds 8 again.
        while (found && (session == nullptr || !session->InSessionLoops() || !session->IncludeInSessionLoop())) {
            AHandle = handle;
            found = FSessionManagers.NextObject(handle, object);
            session = static_cast<THLVEngineSessionManager*>(object);
        }
        if (!found) {
            FEngineLock.LeaveRead();
            return false;
        }
        // The session with ACurHandle is returned without touching its lock, so the caller must
        // not release a lock on this call's account.
        const bool locked = !AAcquireLock || handle == ACurHandle || FSessionManagers.LockObject(session, 0);
        FEngineLock.LeaveRead();
        if (locked) {
            AHandle = handle;
            ASessionManager = session;
            return true;
        }
        // The session's holder may need the write lock to let it go: the loops of this thread step aside while it
        // waits. The next look starts again from AHandle, so a session freed meanwhile is simply not met.
        const int32_t depth = SessionLoopDepthOf(this);
        // With two nested loops the thread held three read locks; one is already released and
        // these two bring it to none, which lets a waiting writer in.
        for (int32_t i = 0; i < depth; ++i)
            FEngineLock.LeaveRead();
        THLVEnvironment::YieldThread();
        // The locks are taken back before the timeout test, so that if the error is raised, the
        // enclosing loops still hold what their EndSessionManagerLoop calls release.
        for (int32_t i = 0; i < depth; ++i)
            FEngineLock.EnterRead(HLVInfinite);
        if (THLVEnvironment::CalcElapsedTime(start, THLVEnvironment::TickCount()) >= AWaitTimeout)
            RaiseSessionLockError(handle);
    }
}

int64_t THLVEngineManager::GetNextTimeStamp()
{
    std::lock_guard<std::mutex> guard(FTimeStampLock);
    const int64_t now = GetCurrentTimeStamp(false);
    // If the last stamp is 1000 and the clock reads 1000, the answer is 1001; if the clock then
    // falls to 998, it is 1002; at 1500 it is 1500.
    FLastTimeStamp = now > FLastTimeStamp ? now : FLastTimeStamp + 1;
    return FLastTimeStamp;
}

void THLVEngineManager::SetTimeStamp(int64_t AValue)
{
    std::lock_guard<std::mutex> guard(FTimeStampLock);
    // Smaller values are ignored so that stamps never run backwards; after a larger one, the next
    // stamp is above it.
    if (AValue > FLastTimeStamp)
        FLastTimeStamp = AValue;
}

// ---- Registered session ---------------------------------------------------------------------------------------------

THLVEngineSessionManager::THLVEngineSessionManager(THLVEngineManager* AEngineManagerToUse, bool AAcquireLock)
    : THLVSessionManager(AEngineManagerToUse)
{
    THLVEngineManager& engine = *AEngineManagerToUse;
    engine.FEngineLock.EnterWrite(HLVInfinite);
    try {
        engine.FSessionManagers.AddObject(this, AAcquireLock);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so an entry left in
        // the table would point to freed memory.
        engine.FSessionManagers.RemoveObject(this, false);
        engine.FEngineLock.LeaveWrite();
        throw;
    }
    engine.FEngineLock.LeaveWrite();
}

THLVEngineSessionManager::~THLVEngineSessionManager()
{
    // Does nothing when a derived destructor has already made the call, as it should: by now the
    // derived parts are gone.
    LeaveSessionLoops();
    THLVEngineManager& engine = *EngineManager();
    // The write lock waits for the walks of other threads to end, so none of them still holds this
    // pointer from the table when the entry is removed.
    engine.FEngineLock.EnterWrite(HLVInfinite);
    engine.FSessionManagers.RemoveObject(this, FReleaseLockOnFree);
    engine.FEngineLock.LeaveWrite();
}

void THLVEngineSessionManager::JoinSessionLoops()
{
    // The store publishes the whole object to the walks that read the flag before calling into it.
    FInSessionLoops.store(true);
}

void THLVEngineSessionManager::LeaveSessionLoops()
{
    if (!FInSessionLoops.load())
        return;
    THLVEngineManager& engine = *EngineManager();
    // Setting the flag under the write lock makes this call wait for running walks; any later walk
    // sees false and passes by before it makes a virtual call.
    engine.FEngineLock.EnterWrite(HLVInfinite);
    FInSessionLoops.store(false);
    engine.FEngineLock.LeaveWrite();
}

void THLVEngineSessionManager::Lock(uint32_t AWaitTimeout)
{
    if (!TryLock(AWaitTimeout))
        EngineManager()->RaiseSessionLockError(Handle());
}

bool THLVEngineSessionManager::TryLock(uint32_t AWaitTimeout)
{
    THLVEngineManager& engine = *EngineManager();
    const uint32_t start = THLVEnvironment::TickCount();
    // The engine lock is held only for each attempt and never across the wait, so the session's
    // holder can still get the write lock. A timeout of 0 gives one attempt.
    for (;;) {
        engine.FEngineLock.EnterRead(HLVInfinite);
        const bool locked = engine.FSessionManagers.LockObject(this, 0);
        engine.FEngineLock.LeaveRead();
        if (locked)
            return true;
        if (THLVEnvironment::CalcElapsedTime(start, THLVEnvironment::TickCount()) >= AWaitTimeout)
            return false;
        THLVEnvironment::YieldThread();
    }
}

void THLVEngineSessionManager::Unlock()
{
    THLVEngineManager& engine = *EngineManager();
    // The read lock is enough, so a session can be released while other threads are walking the
    // table.
    engine.FEngineLock.EnterRead(HLVInfinite);
    engine.FSessionManagers.UnlockObject(this);
    engine.FEngineLock.LeaveRead();
}

} // namespace hlv
