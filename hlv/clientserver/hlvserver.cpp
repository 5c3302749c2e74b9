// The engine server: start and stop, the address check, the session table of the server's sessions and the
// dead-session check; the connection thread's request loop, handshakes, error replies and callbacks.
#include "hlv/clientserver/hlvserver.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>

#include "hlv/clientserver/hlvserverjob.h"
#include "hlv/clientserver/hlvversion.h"
#include "hlv/common/hlvdate.h"
#include "hlv/common/hlvenv.h"
#include "hlv/common/hlvlogmgr.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/db/session/hlvjobsched.h"
#include "hlv/sql/hlvparam.h"
#include "net/cvnsocketio.h"

namespace hlv {

namespace {
// Wait given to the session lookups made for requests, reconnects and removals. The dead-session
// check uses the shorter wait below, so one busy session holds up its walk for less time.
constexpr uint32_t SessionLockWait = 30000;
constexpr uint32_t DeadSessionLockWait = 1000;
// Requests of this size or more give the allocator's free memory back to the system when they end.
constexpr int64_t LargeRequestSize = 1024 * 1024;

// The cast keeps the low 32 bits, so the count wraps after about 49.7 days. Use it for
// differences, which unsigned arithmetic keeps right across a wrap: a start of 4294967290 and an
// end of 10 give 16 ms.
uint32_t ServerTickCount()
{
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}
// Equal texts (ASCII letters without case), in a time that does not depend on where they differ.
bool SameSecret(const String& AExpected, const String& AGiven)
{
    const size_t length = AExpected.size();
    // A length mismatch is recorded up front and later steps can but add bits, so "AB" against
    // "ABC" fails although the loop finds both compared letters equal.
    unsigned difference = length == AGiven.size() ? 0u : 1u;
    for (size_t i = 0; i < length; ++i) {
        char16_t a = AExpected[i];
        // The loop runs over the expected length, so a shorter given text is read as zeros past
        // its end instead of out of range.
        char16_t b = i < AGiven.size() ? AGiven[i] : u'\0';
        // Folds a to z to upper case by hand, 'a' (97) becoming 65. Other characters, accented
        // letters included, must match exactly.
        if (a >= u'a' && a <= u'z')
            a = static_cast<char16_t>(a - 32);
        if (b >= u'a' && b <= u'z')
            b = static_cast<char16_t>(b - 32);
        // Differences are gathered with OR and there is no early exit. Returning at the first
        // mismatch would let the run time show how many leading characters were right.
        difference |= static_cast<unsigned>(a ^ b);
    }
    return difference == 0;
}

// Engine exceptions carry their own text; what() of other exceptions is taken as UTF-8.
String MessageOf(const std::exception& AException)
{
    if (const auto* engineError = dynamic_cast<const EHLVException*>(&AException))
        return engineError->ErrorMsg();
    return UTF8ToString(AException.what());
}
} // namespace

// ---- Server procedure call object -----------------------------------------------------------------------------------

THLVServerEngineManagerProcedure::THLVServerEngineManagerProcedure() = default;
THLVServerEngineManagerProcedure::~THLVServerEngineManagerProcedure() = default;

// Prepares the object for one procedure call. The parameter list is made at the first call, with
// the character set of that thread's engine, and is then reused; it is emptied here so that values
// of an earlier call do not show up in the next.
void THLVServerEngineManagerProcedure::Initialize(const String& ANameOfProcedure, THLVServerThread* AThread)
{
    FName = ANameOfProcedure;
    FThread = AThread;
    if (!FParamValues)
        FParamValues = std::make_unique<THLVParamValues>(AThread->EngineManager()->Settings().CharacterSet());
    FParamValues->RemoveAll();
}

// Without a thread AContinue keeps the value the caller gave it, so callers must set it
// beforehand.
void THLVServerEngineManagerProcedure::SendProgress(int32_t APercentDone, bool& AContinue)
{
    if (FThread != nullptr)
        FThread->ProgressCallback(APercentDone, AContinue);
}

void THLVServerEngineManagerProcedure::SendStatusMessage(const String& AStatusMsg)
{
    if (FThread != nullptr)
        FThread->StatusCallback(AStatusMsg);
}

void THLVServerEngineManagerProcedure::SendLogMessage(const String& ALogMsg)
{
    if (FThread != nullptr)
        FThread->LogCallback(ALogMsg);
}

// ---- Engine server --------------------------------------------------------------------------------------------------

THLVServerEngineManager::THLVServerEngineManager()
    : FServerSocket(std::make_unique<THLVServerSocketWrapper>()),
      FDeadSessionTimer(std::make_unique<THLVThreadTimer>())
{
}

// A destructor must not let an exception out, so a failing Close is swallowed. The timer is
// destroyed ahead of the socket because its callback uses this object, which should still be whole
// while a tick could run.
THLVServerEngineManager::~THLVServerEngineManager()
{
    try {
        Close();
    } catch (...) {
    }
    FDeadSessionTimer.reset();
    FServerSocket.reset();
}

// Gives 0 while the server is not listening.
int32_t THLVServerEngineManager::ListeningPort()
{
    return FServerSocket->Connected() ? FServerSocket->LocalPort() : 0;
}

void THLVServerEngineManager::DoSessionManagerEvent(THLVServerSessionManagerEventType AEventType,
                                                    THLVServerSessionManager* ASessionManager)
{
    if (OnSessionManagerEvent)
        OnSessionManagerEvent(AEventType, ASessionManager);
}

// With no handler assigned AAllowLogin is left as it came in, so the caller's initial value is the
// default decision.
void THLVServerEngineManager::DoSessionManagerLoginEvent(const String& AUserName, const String& AUserPassword,
                                                         const String& AAddress, const String& AProcessName,
                                                         int32_t AThreadID, Currency AReleaseNumber,
                                                         int32_t ABuildNumber, bool& AAllowLogin)
{
    if (OnSessionManagerLoginEvent)
        OnSessionManagerLoginEvent(AUserName, AUserPassword, AAddress, AProcessName, AThreadID, AReleaseNumber,
                                   ABuildNumber, AAllowLogin);
}

void THLVServerEngineManager::DoServerEngineManagerProcedureEvent(THLVServerEngineManagerProcedure& AServerProcedure)
{
    if (OnServerEngineManagerProcedureEvent)
        OnServerEngineManagerProcedureEvent(AServerProcedure);
}

void THLVServerEngineManager::DoServerEngineManagerTraceEvent(THLVServerThread& AThread, THLVCommsTrace& ATrace)
{
    if (OnServerEngineManagerTraceEvent)
        OnServerEngineManagerTraceEvent(AThread, ATrace);
}

// Starts the server in dependency order: the engine's own managers, the log session, the job
// scheduler, the socket, and last the dead-session timer. ResetFileManagers takes them down again.
// The log session has to come before the socket, because OpenServerSocket records its success or
// failure through it.
void THLVServerEngineManager::InitializeFileManagers()
{
    THLVEngineManager::InitializeFileManagers();
    InitializeEngineUnits();
    // Held in a local until it is open and logged in. LogServerEvent tests FLogSessionManager for
    // null, so it finds either no log session or a usable one.
    auto logSession = std::make_unique<THLVServerSystemSessionManager>(this, false, false);
    if (!AdministratorPassword.empty())
        logSession->SetAdministratorPassword(AdministratorPassword);
    // The session name is the computer name and process ID, such as HOST:4312, which tells apart
    // several servers logging on one machine.
    logSession->Open(THLVEnvironment::ComputerName() + u":" + IntegerToStr(static_cast<int32_t>(THLVEnvironment::ProcessID())),
                     u"LogManager", u"Log Manager Session");
    logSession->LoginSystemUser();
    FLogSessionManager = std::move(logSession);
    // The job monitor runs before the first client connects: jobs due at server start run first.
    FJobScheduler = CreateServerJobScheduler(*this);
    FJobScheduler->Start();
    OpenServerSocket();
    FDeadSessionTimer->SetOnTimer([this](THLVBaseObject*) { CheckDeadSessions(); });
    // Seconds become milliseconds, with a floor of one second: 30 gives 30000, while 0 or a
    // negative setting gives 1000 rather than a timer with no interval.
    FDeadSessionTimer->SetInterval(static_cast<uint32_t>(DeadSessionInterval > 0 ? DeadSessionInterval : 1) * 1000);
    FDeadSessionTimer->SetEnabled(true);
}

// Stops what InitializeFileManagers started. The timer goes first so that no new check begins
// during the shutdown, and the log session goes after the socket and the jobs so that their last
// events can still be written.
void THLVServerEngineManager::ResetFileManagers()
{
    FDeadSessionTimer->SetEnabled(false);
    std::exception_ptr failure;
    try {
        CloseServerSocket();
    } catch (...) {
        // A failed socket close is kept and rethrown at the very end. Throwing it here would leave
        // the scheduler, the log session and the engine's managers running.
        failure = std::current_exception();
    }
    // The connections are gone; the jobs still running are waited for and their results recorded.
    if (FJobScheduler) {
        try {
            FJobScheduler->Stop();
        } catch (...) {
        }
        FJobScheduler.reset();
    }
    if (FLogSessionManager) {
        // Errors of the log session's logout are dropped: it is released next in either case, and
        // the base class still has to be reset.
        try {
            FLogSessionManager->LogoutSystemUser();
            FLogSessionManager->Close();
        } catch (...) {
        }
        FLogSessionManager.reset();
    }
    THLVEngineManager::ResetFileManagers();
    if (failure)
        std::rethrow_exception(failure);
}

// Gives null unless the scheduler exists and is running. The job methods below rely on this:
// before start and after stop they do nothing, and JobEnabled answers false.
THLVJobScheduler* THLVServerEngineManager::JobScheduler()
{
    return FJobScheduler && FJobScheduler->Running() ? FJobScheduler.get() : nullptr;
}

bool THLVServerEngineManager::HostsJobs() { return JobScheduler() != nullptr; }

void THLVServerEngineManager::EnableJob(const String& AJobName)
{
    if (THLVJobScheduler* scheduler = JobScheduler())
        scheduler->EnableJob(AJobName);
}

void THLVServerEngineManager::EnableJobs()
{
    if (THLVJobScheduler* scheduler = JobScheduler())
        scheduler->EnableJobs();
}

void THLVServerEngineManager::DisableJob(const String& AJobName)
{
    if (THLVJobScheduler* scheduler = JobScheduler())
        scheduler->DisableJob(AJobName);
}

void THLVServerEngineManager::DisableJobs()
{
    if (THLVJobScheduler* scheduler = JobScheduler())
        scheduler->DisableJobs();
}

bool THLVServerEngineManager::JobEnabled(const String& AJobName)
{
    THLVJobScheduler* scheduler = JobScheduler();
    return scheduler != nullptr && scheduler->JobEnabled(AJobName);
}

// Does nothing when the socket already listens. The limits and callbacks are set before Listen,
// since connections can arrive as soon as it succeeds.
void THLVServerEngineManager::OpenServerSocket()
{
    if (FServerSocket->Connected())
        return;
    try {
        FServerSocket->SetThreadCacheSize(ThreadCacheSize);
        FServerSocket->SetMaxConnections(MaxNumThreads);
        // Every address reaches the handshake, which checks it and answers a blocked one with 1104.
        FServerSocket->SetAuthorizedAddresses({u"*"});
        FServerSocket->SetBlockedAddresses({});
        // This callback just asks whether some connection could give way. The closing itself is
        // done by AdmitConnection, on the new connection's thread.
        FServerSocket->SetCanMakeRoom([this] { return CanMakeRoomForLogin(); });
        // Supplies the thread object that serves a connection. It keeps a pointer to this manager,
        // which must therefore outlive it.
        FServerSocket->SetOnGetThread([this](TCVNObject*, TCVNSocketManager*,
                                             std::unique_ptr<TCVNServerClientThread>& AThread) {
            AThread = std::make_unique<THLVServerThread>(this, FServerSocket.get());
        });
        FServerSocket->Listen(u"", Address, u"", Port, true);
        FStartTime = GetCurrentTimeStamp();
        LogServerEvent(lcInformation, 305, u"", 0);
    } catch (const std::exception& e) {
        // Start failures of different kinds reach the caller as one engine error, 505, with the
        // cause in the text. If writing the log entry fails too, that second error is ignored so
        // that the first one is still reported.
        const String text = FormatText(u"The %s %s cannot be started (%s)",
                                       {u"Halvex", u"server", MessageOf(e)});
        try {
            LogServerEvent(lcError, 305, text, 505);
        } catch (...) {
        }
        throw EHLVException(505, text);
    }
}

// The counterpart of OpenServerSocket, harmless when the socket is not listening. The start time
// is cleared once the disconnect has succeeded; a failure is logged and raised as 505.
void THLVServerEngineManager::CloseServerSocket()
{
    if (!FServerSocket->Connected())
        return;
    try {
        FServerSocket->Disconnect();
        FStartTime = 0;
        LogServerEvent(lcInformation, 306, u"", 0);
    } catch (const std::exception& e) {
        const String text = FormatText(u"The %s %s cannot be stopped (%s)",
                                       {u"Halvex", u"server", MessageOf(e)});
        try {
            LogServerEvent(lcError, 306, text, 505);
        } catch (...) {
        }
        throw EHLVException(505, text);
    }
}

bool THLVServerEngineManager::CheckAddress(const String& ARemoteAddress)
{
    bool authorized = false;
    for (const String& pattern : AuthorizedAddresses)
        if (MatchesWildcardPattern(ARemoteAddress, pattern, false)) {
            authorized = true;
            break;
        }
    if (!authorized)
        return false;
    for (const String& pattern : BlockedAddresses)
        if (MatchesWildcardPattern(ARemoteAddress, pattern, false))
            return false;
    return true;
}

// Seconds since the socket opened, or -1 while it is closed, which callers can tell from a server
// that started just now (0).
int64_t THLVServerEngineManager::UpTime()
{
    if (!FServerSocket->Connected())
        return -1;
    return TimeStampDiffSeconds(FStartTime, GetCurrentTimeStamp());
}

int32_t THLVServerEngineManager::CountSessions(bool AConnectedOnly)
{
    int32_t count = 0;
    // The walk below does not lock the sessions it visits. This shared guard keeps
    // DeleteServerSession, which takes it exclusively, from deleting one while its pointer is in
    // use.
    std::shared_lock<std::shared_mutex> walking(FSessionsFreeing);
    BeginSessionManagerLoop();
    try {
        int32_t handle = 0;
        THLVEngineSessionManager* session = nullptr;
        // The cast leaves out sessions of other types, such as the server's own log session, so
        // the count covers client sessions.
        while (NextSessionManager(handle, session, 0, false, 0))
            if (auto* user = dynamic_cast<THLVServerUserSessionManager*>(session))
                if (!AConnectedOnly || user->Connected())
                    ++count;
    } catch (...) {
        // The loop opened by BeginSessionManagerLoop has to be ended on the error path as well.
        EndSessionManagerLoop();
        throw;
    }
    EndSessionManagerLoop();
    return count;
}

// Connection threads, the timer and the start and stop code share one log session, so its use is
// serialized. The mutex is recursive, so a thread that logs again while logging does not block
// itself. Without a log session the event is dropped.
void THLVServerEngineManager::LogServerEvent(int32_t AEventCategory, int32_t AEventFunctionCode,
                                             const String& AEventDescription, int32_t AEventErrorCode)
{
    std::lock_guard<std::recursive_mutex> guard(FLogSection);
    if (FLogSessionManager)
        FLogSessionManager->LogEvent(AEventCategory, AEventFunctionCode, AEventErrorCode, AEventDescription);
}

// For places where an error must not travel further. Errors without an engine code are logged as
// 9999, and a failure of the logging itself is swallowed, so callers can use it inside their own
// catch blocks.
void THLVServerEngineManager::HandleServerException(const std::exception& AException, int32_t AEventFunctionCode)
{
    try {
        if (const auto* engineError = dynamic_cast<const EHLVException*>(&AException))
            LogServerEvent(lcError, AEventFunctionCode, engineError->ErrorMsg(), engineError->ErrorCode());
        else
            LogServerEvent(lcError, AEventFunctionCode, UTF8ToString(AException.what()), 9999);
    } catch (...) {
    }
}

// Builds a session from the client's settings, opens it and ties it to the connection's thread.
// The caller gets it still locked and has to unlock it, as ConnectHandshake does after writing the
// reply.
THLVServerUserSessionManager* THLVServerEngineManager::ConnectServerSession(const THLVConnectRequest& ARequest,
                                                                            THLVServerThread* ASessionThread)
{
    auto session = std::make_unique<THLVServerUserSessionManager>(this, true, true);
    session->SetReleaseLockOnFree(true);
    session->SetKeepTablesOpen(ARequest.KeepTablesOpen);
    // The protocol number comes from the client, so a value above 1 is replaced by 0 before the
    // cast to the enumeration.
    session->SetRowLockProtocol(static_cast<THLVRowLockProtocol>(ARequest.RowLockProtocol > 1 ? 0 : ARequest.RowLockProtocol));
    session->SetRowLockRetries(ARequest.RowLockRetries);
    session->SetRowLockWait(ARequest.RowLockWait);
    session->SetDetectRowChanges(ARequest.DetectRowChanges);
    session->SetFlushWrites(ARequest.FlushWrites);
    session->SetProgressInterval(ARequest.ProgressInterval);
    // These fields are applied from the client versions tested here on. For an older client the
    // session keeps its own defaults.
    if (ARequest.ClientVersion.Scaled >= 20100)
        session->SetODBCVersion(ARequest.ODBCVersion);
    if (ARequest.ClientVersion.Scaled >= 22800) {
        session->SetStatementCacheSize(ARequest.StatementCacheSize);
        session->SetProcedureCacheSize(ARequest.ProcedureCacheSize);
    }
    try {
        session->Open(ASessionThread->ClientProcessName(), ASessionThread->ClientName(),
                      ASessionThread->ClientDescription());
        session->Connect(ASessionThread);
    } catch (...) {
        // Ownership leaves the smart pointer first. The session must be deleted under the guard of
        // DeleteServerSession, and keeping ownership here would delete it twice.
        DeleteServerSession(session.release());
        throw;
    }
    return session.release();
}

// Finds the session of a request by its handle. With AAcquireLock the caller must unlock the
// result; without it the calling thread relies on a lock taken further up. An unknown handle and a
// session of another type both give null.
THLVServerUserSessionManager* THLVServerEngineManager::AcquireServerSession(int32_t AHandle, bool AAcquireLock)
{
    THLVEngineSessionManager* found = nullptr;
    if (!FindSessionManager(AHandle, found, AAcquireLock, SessionLockWait, false))
        return nullptr;
    auto* session = dynamic_cast<THLVServerUserSessionManager*>(found);
    // The lookup locked a session that is not a client session, so the lock is given back before
    // null is returned.
    if (session == nullptr && AAcquireLock && found != nullptr)
        found->Unlock();
    return session;
}

// Moves an existing session to a new connection. Unknown handles and mismatched identities all
// give false, while a failure during the move itself is thrown.
bool THLVServerEngineManager::ReconnectServerSession(THLVServerThread* ASessionThread, int32_t AHandle)
{
    if (AHandle == 0)
        return false;
    // The session must have been issued to this client: its random unique ID is required (older clients send
    // none and are refused) and compared in constant time, besides the process, session name and thread ID.
    const String& uniqueID = ASessionThread->ClientUniqueID();
    if (uniqueID.empty())
        return false;
    THLVEngineSessionManager* found = nullptr;
    if (!FindSessionManager(AHandle, found, true, SessionLockWait, true, String(), ASessionThread->ClientProcessName(),
                            ASessionThread->ClientName(), ASessionThread->ClientThreadID()))
        return false;
    auto* session = dynamic_cast<THLVServerUserSessionManager*>(found);
    // The lookup succeeded, so the session is locked at this point. Leaving without the unlock
    // would block its real owner.
    if (session == nullptr || !SameSecret(session->UniqueID(), uniqueID)) {
        found->Unlock();
        return false;
    }
    try {
        // The old connection (a client that lost it may not have noticed yet) is closed for the new one.
        if (session->Connected())
            session->Disconnect();
        session->Connect(ASessionThread);
    } catch (...) {
        // After a failed switch the session stays in the table, unlocked, so the client can try
        // again or the dead-session check can collect it.
        session->Unlock();
        throw;
    }
    session->Unlock();
    return true;
}

// Ends a session that the caller has locked. The steps are guarded one by one, so a failing logout
// or close still leads to the deletion. The pointer is invalid afterwards and must not be
// unlocked.
void THLVServerEngineManager::FreeServerSession(THLVServerUserSessionManager* ASession, bool ALogout)
{
    if (ALogout)
        try {
            ASession->Logout();
        } catch (...) {
        }
    try {
        ASession->Disconnect();
    } catch (...) {
    }
    try {
        ASession->Close();
    } catch (...) {
    }
    DeleteServerSession(ASession);
}

// Deletes a locked session, whose lock goes with it. The order is session lock first, then the
// guard; the exclusive guard waits for walks such as CountSessions to finish. Code that holds the
// guard should therefore not wait for a session's lock.
void THLVServerEngineManager::DeleteServerSession(THLVServerUserSessionManager* ASession)
{
    ASession->SetReleaseLockOnFree(true);
    std::unique_lock<std::shared_mutex> guard(FSessionsFreeing);
    delete ASession;
}

// Gives the session locked, or null for handle 0, an unknown handle or a session of another type.
// Lookup errors are thrown, and the callers below log them.
THLVServerUserSessionManager* THLVServerEngineManager::LockServerSession(int32_t AHandle, bool ACancel)
{
    THLVEngineSessionManager* found = nullptr;
    if (AHandle == 0 || !FindSessionManager(AHandle, found, true, SessionLockWait, ACancel))
        return nullptr;
    auto* session = dynamic_cast<THLVServerUserSessionManager*>(found);
    if (session == nullptr)
        found->Unlock();
    return session;
}

// Serves two cases. With a null AEndedThread somebody asks for the disconnect; with a thread, that
// connection is ending and cleans up after itself. The result tells whether a matching session was
// found, even if disconnecting it then failed.
bool THLVServerEngineManager::DisconnectServerSession(int32_t AHandle, THLVServerThread* AEndedThread)
{
    bool result = false;
    try {
        THLVServerUserSessionManager* session = LockServerSession(AHandle, AEndedThread == nullptr);
        if (session == nullptr)
            return false;
        // The session may have moved on. If a client lost connection A and reconnected on B, the
        // session's thread is now B, and the late cleanup of A must leave it alone.
        if (AEndedThread != nullptr && session->Thread() != AEndedThread) {
            session->Unlock();
            return false;
        }
        result = true;
        session->Disconnect();
        // A logged-in session is kept so that its client can reconnect, until the dead-session
        // check removes it. Without a login there is nothing to come back to, so it is freed at
        // once.
        if (!session->LoggedIn())
            FreeServerSession(session, false);
        else
            session->Unlock();
    } catch (const std::exception& e) {
        HandleServerException(e, 6);
    }
    return result;
}

// Unlike a disconnect this logs the session out and deletes it, whether or not it is logged in.
bool THLVServerEngineManager::RemoveServerSession(int32_t AHandle)
{
    bool result = false;
    try {
        THLVServerUserSessionManager* session = LockServerSession(AHandle);
        if (session == nullptr)
            return false;
        result = true;
        FreeServerSession(session, true);
    } catch (const std::exception& e) {
        HandleServerException(e, 7);
    }
    return result;
}

// Called by the timer. It walks the session table by handle, locking one session at a time, and
// removes disconnected sessions that are too many or too old. The table's loop is closed again
// after each step, so other threads can use the table while a session is examined.
void THLVServerEngineManager::CheckDeadSessions()
{
    int32_t disconnected = 0;
    int32_t handle = 0;
    for (;;) {
        THLVEngineSessionManager* found = nullptr;
        bool more = false;
        // A locking walk needs no guard against freeing: the session comes back locked, and only the thread that
        // holds a session's lock frees it. Holding one while waiting for a busy session would stall the thread
        // that frees it (its lock first, then the guard) until the wait gives up.
        BeginSessionManagerLoop();
        try {
            more = NextSessionManager(handle, found, 0, true, DeadSessionLockWait);
        } catch (const EHLVException&) {
            // Busy beyond the wait: skip this handle and go on after it.
            EndSessionManagerLoop();
            ++handle;
            continue;
        } catch (...) {
            EndSessionManagerLoop();
            return;
        }
        EndSessionManagerLoop();
        if (!more)
            return;
        // From here on the session is locked, and each path has to unlock it or free it before the
        // next step.
        handle = found->Handle();
        auto* session = dynamic_cast<THLVServerUserSessionManager*>(found);
        if (session == nullptr || session->Connected()) {
            found->Unlock();
            continue;
        }
        try {
            ++disconnected;
            // The count includes the session at hand. With MaxDeadSessions at 2, the first two
            // disconnected sessions found may stay and the third goes, however recent it is.
            bool remove = disconnected > MaxDeadSessions;
            // An expiration of 0 or less turns the age limit off. The comparison is strict: with
            // 300, a session disconnected for 300 seconds stays and one at 301 goes.
            if (!remove && DeadSessionExpiration > 0 &&
                TimeStampDiffSeconds(session->LastConnected(), GetCurrentTimeStamp()) > DeadSessionExpiration)
                remove = true;
            if (remove) {
                try {
                    FreeServerSession(session, true);
                } catch (const std::exception& e) {
                    HandleServerException(e, 7);
                }
                // The session no longer exists, so the unlock at the end of the loop must be
                // skipped.
                continue;
            }
        } catch (const std::exception& e) {
            HandleServerException(e, 307);
        }
        session->Unlock();
    }
}

// ---- Connections awaiting their login --------------------------------------------------------------------------------

bool THLVServerEngineManager::AdmitConnection(THLVServerThread* AThread)
{
    // Keeps part of the threads free for logged-in clients; the reserve is held between 0 and half
    // of the threads. With 100 connections and a reserve of 20, the 81st waiting connection needs
    // another to give way; a reserve of 80 is cut to 50.
    const int32_t threads = FServerSocket->MaxConnections();
    const int32_t reserve = std::clamp(LoginReserve, 0, threads / 2);
    std::lock_guard<std::mutex> guard(FLoginWaitLock);
    // Either too many threads are active or too many connections await their login. If none of the
    // waiting ones can be closed, the newcomer is refused.
    if (FServerSocket->ActiveThreads() > threads || static_cast<int32_t>(FLoginWaits.size()) >= threads - reserve)
        if (!CloseOldestAwaitingLogin())
            return false;
    // Appending keeps the list in order of arrival, which CloseOldestAwaitingLogin relies on. The
    // connection that gave way is not erased here: its own thread does that in LoginDone.
    FLoginWaits.push_back(AThread);
    return true;
}

// Called by ConnectHandshake once a connection has a session but no login. It limits how many such
// sessions exist by making an older one go.
void THLVServerEngineManager::SessionAwaitsLogin(THLVServerThread* AThread)
{
    std::lock_guard<std::mutex> guard(FLoginWaitLock);
    AThread->FLoginSessionOrder = ++FLoginSessionsMade;
    std::vector<THLVServerThread*> sessions;
    for (THLVServerThread* thread : FLoginWaits)
        if (thread != AThread && thread->HasLoginSession())
            sessions.push_back(thread);
    // The caller's own session is not in the list. With a limit of 10, nine others are fine, while
    // ten others make one of them go. A limit below 1 counts as 1.
    if (static_cast<int32_t>(sessions.size()) < std::max(MaxLoginSessions, 1))
        return;
    // The one whose session is oldest goes: at once while it waits for its client's bytes, else as soon as its
    // request is answered (a younger one that happens to be waiting is not taken in its place).
    std::sort(sessions.begin(), sessions.end(), [](THLVServerThread* A, THLVServerThread* B) {
        return A->FLoginSessionOrder < B->FLoginSessionOrder;
    });
    // The first call succeeds for a connection waiting for bytes, the second for one busy with a
    // request. A connection already marked closed fails both, and the next oldest is tried.
    for (THLVServerThread* thread : sessions)
        if (thread->CloseWhileAwaitingLogin() || thread->CloseAfterRequest())
            return;
}

// The caller must hold FLoginWaitLock. Connections busy with a request are passed over.
bool THLVServerEngineManager::CloseOldestAwaitingLogin()
{
    for (THLVServerThread* thread : FLoginWaits)
        if (thread->CloseWhileAwaitingLogin())
            return true;
    return false;
}

// Reached from the login, from closing and from Reset, so a connection may already be off the
// list; that is not an error.
void THLVServerEngineManager::LoginDone(THLVServerThread* AThread)
{
    std::lock_guard<std::mutex> guard(FLoginWaitLock);
    auto found = std::find(FLoginWaits.begin(), FLoginWaits.end(), AThread);
    if (found != FLoginWaits.end())
        FLoginWaits.erase(found);
}

// The answer can be outdated as soon as the lock is released, which is why AdmitConnection tries
// the closing again for itself.
bool THLVServerEngineManager::CanMakeRoomForLogin()
{
    std::lock_guard<std::mutex> guard(FLoginWaitLock);
    return std::any_of(FLoginWaits.begin(), FLoginWaits.end(),
                       [](THLVServerThread* AThread) { return AThread->AwaitingLoginBytes(); });
}

int32_t THLVServerEngineManager::ConnectionsAwaitingLogin()
{
    std::lock_guard<std::mutex> guard(FLoginWaitLock);
    return static_cast<int32_t>(FLoginWaits.size());
}

// ---- Comms manager of a connection thread ---------------------------------------------------------------------------

void THLVServerCommsManager::DoTimeout(bool& AStayConnected)
{
    // Waiting is not extended after a timeout: the answer is to give the connection up.
    AStayConnected = false;
}

// Turns a transport error into an engine exception, which unwinds the current receive or send up
// to a handler that closes the connection.
void THLVServerCommsManager::DoError(const String& AMsg)
{
    RaiseError(HLVErrorConnectionLost, u"The client connection has been lost ('%s')", {AMsg});
}

void THLVServerCommsManager::DoTrace(THLVCommsTrace& ATrace)
{
    // The thread is set from Setup to Reset; outside that span there is nobody to report the trace
    // to.
    if (Thread != nullptr)
        Thread->EngineManager()->DoServerEngineManagerTraceEvent(*Thread, ATrace);
}

// ---- Connection thread ----------------------------------------------------------------------------------------------

THLVServerThread::THLVServerThread(THLVServerEngineManager* AOwner, THLVServerSocketWrapper* ASocketWrapper)
    : THLVServerClientThread(ASocketWrapper), FEngineManager(AOwner),
      FCompressionManager(std::make_unique<THLVCompressionManager>()),
      FCommsManager(std::make_unique<THLVServerCommsManager>(AOwner->Settings(), *FCompressionManager)),
      FServerProcedure(std::make_unique<THLVServerEngineManagerProcedure>()),
      FRowsStream(std::make_unique<THLVMemoryStream>(AOwner->Settings().CharacterSet()))
{
    // The frame limit for connections without a login applies from the start. SetLoggedIn
    // exchanges it for the general one.
    FCommsManager->SetTimeout(AOwner->Timeout);
    FCommsManager->SetAdaptiveCompression(true);
    FCommsManager->SetMaxFrameSize(AOwner->MaxLoginFrameSize);
    FRowsStream->SetBlockSize(65536);
}

THLVServerThread::~THLVServerThread() = default;

void THLVServerThread::Terminate()
{
    THLVServerClientThread::Terminate();
}

void THLVServerThread::CloseConnection()
{
    // The connection's own thread leaves the login list first: a connection that is going no longer counts
    // against the newcomers' room. (Another thread may hold the list's lock while it calls this.)
    const bool own = ThreadID() == GetCurrentThreadID();
    // LoginDone takes FLoginWaitLock, which is not recursive. CloseOldestAwaitingLogin and
    // SessionAwaitsLogin get here on another thread with that lock held, so calling it for them
    // would lock the same mutex twice.
    if (own)
        FEngineManager->LoginDone(this);
    if (TCVNSocketManager* socket = ClientSocketManager())
        try {
            socket->Interrupt();
        } catch (...) {
        }
    // Another thread (a DISCONNECT or REMOVE of the session, a reconnect that takes it over, a debug run's callback)
    // only interrupts the socket: the comms manager is in use by the serving thread, whose wait the interrupt ends,
    // and which closes it itself.
    if (own)
        FCommsManager->Close();
}

// Marks a busy connection as closed without disturbing it. Its request is still answered; then
// ReceiveFrame fails to go from lwBusy to lwWaiting and returns false, which makes the serving
// thread close the connection.
bool THLVServerThread::CloseAfterRequest()
{
    int expected = lwBusy;
    return FLoginWait.compare_exchange_strong(expected, lwClosed);
}

// The atomic change from lwWaiting to lwClosed settles the race with the serving thread: if the
// bytes arrived first, the state is lwBusy again and nothing is closed.
bool THLVServerThread::CloseWhileAwaitingLogin()
{
    int expected = lwWaiting;
    if (!FLoginWait.compare_exchange_strong(expected, lwClosed))
        return false;
    CloseConnection();
    return true;
}

// Sets the flag before the deadline is worked out, because UpdateLoginDeadline reads it. A login
// raises the frame limit setting in force, removes the deadline and takes the connection off the
// waiting list, so it can no longer be closed for a newcomer.
void THLVServerThread::SetLoggedIn(bool AValue)
{
    FLoggedIn = AValue;
    FCommsManager->SetMaxFrameSize(AValue ? FEngineManager->MaxFrameSize : FEngineManager->MaxLoginFrameSize);
    UpdateLoginDeadline();
    if (AValue) {
        FHasLoginSession = false;
        FEngineManager->LoginDone(this);
    }
}

// Picks the earliest limit, counted from the arrival and not from the last request, so slow
// traffic does not extend it. With FArrived 5000, a login limit of 60 and a first-request limit of
// 10, the deadline is 15000, and 65000 once the first request is in. A result of 0 means no
// deadline.
void THLVServerThread::UpdateLoginDeadline()
{
    int64_t deadline = 0;
    const auto limit = [&](int32_t ASeconds) {
        // A limit of 0 or less is off. The product is formed in 64 bits so that a large number of
        // seconds does not overflow.
        if (ASeconds > 0 && (deadline == 0 || FArrived + int64_t(ASeconds) * 1000 < deadline))
            deadline = FArrived + int64_t(ASeconds) * 1000;
    };
    if (!FLoggedIn) {
        limit(FEngineManager->LoginTimeout);
        if (!FFirstRequestArrived)
            limit(FEngineManager->FirstRequestTimeout);
    }
    FCommsManager->SetWaitDeadline(deadline);
}

// Clears what an earlier connection may have left and opens the comms manager on the socket.
// FArrived must be set beforehand, because SetLoggedIn(false) derives the deadline from it.
void THLVServerThread::Setup()
{
    FCommsManager->Thread = this;
    FCommsManager->SetInitializingConnection(true);
    // The client says in its handshake whether it encrypts, so the connection starts unencrypted
    // and HandshakeAllowed switches it.
    FCommsManager->SetEncrypted(false);
    FCommsManager->Open(ClientSocketManager());
    FSessionHandle = 0;
    FCloseAfterSend = false;
    SetLoggedIn(false);
    FClientAddress = RemoteAddress();
    FClientVersion = Currency();
    FClientBuild = 0;
    FClientType.clear();
    FClientUniqueID.clear();
    FClientProcessName.clear();
    FClientName.clear();
    FClientDescription.clear();
    FClientThreadID = 0;
    FClientEncrypted = false;
}

// Runs once after the request loop, however that ended. Passing this thread to
// DisconnectServerSession protects a session that a reconnect has already moved elsewhere, and a
// handle of 0 finds no session.
void THLVServerThread::Reset()
{
    // Out of the login list before the connection goes (the list's threads have theirs).
    FEngineManager->LoginDone(this);
    FCommsManager->SetInitializingConnection(false);
    FCloseAfterSend = false;
    try {
        FEngineManager->DisconnectServerSession(FSessionHandle, this);
    } catch (...) {
    }
    FSessionHandle = 0;
    FCommsManager->Close();
    FCommsManager->Thread = nullptr;
}

// Serves one connection from admission to cleanup on its own thread. Errors that reach this level
// close this connection and go no further, so other clients are not affected.
void THLVServerThread::HandleConnection()
{
    TCVNSocketManager* socket = ClientSocketManager();
    if (Terminated() || socket == nullptr || !socket->Connected())
        return;
    // A connection let in beyond the limits takes the place of one that awaits its login, or is closed at once.
    FArrived = MonotonicMilliseconds();
    FFirstRequestArrived = false;
    FHasLoginSession = false;
    FLoginWait = lwBusy;
    if (!FEngineManager->AdmitConnection(this)) {
        // A refused connection was not listed and not set up, so it leaves without Reset.
        FEngineManager->ServerSocket().CountRefused();
        return;
    }
    Setup();
    try {
        while (!Terminated() && FCommsManager->Opened() && socket->Connected()) {
            std::unique_ptr<THLVCommsRequest> request;
            if (Receive(request) && request)
                ProcessReceive(request);
            else {
                // A request object may have been handed out although the receive failed; it goes
                // back to the comms manager.
                if (request)
                    FCommsManager->PutRequest(std::move(request));
                CloseConnection();
            }
        }
    } catch (...) {
        CloseConnection();
    }
    try {
        Reset();
    } catch (...) {
    }
}

// Receives one frame, either into a request it hands over or into one the caller keeps; exactly
// one of the two pointers is set. False means that the connection should be closed.
bool THLVServerThread::ReceiveFrame(std::unique_ptr<THLVCommsRequest>* ARequest, THLVCommsRequest* ABorrowed)
{
    bool stay = true;
    const auto receive = [&] {
        if (ARequest != nullptr)
            FCommsManager->Receive(*ARequest, stay);
        else
            FCommsManager->Receive(*ABorrowed, stay);
    };
    // A logged-in connection cannot be closed to make room, so the state changes below are
    // skipped.
    if (FLoggedIn) {
        receive();
        return stay;
    }
    // Before the login the wait may be cut for a new connection (AdmitConnection, SessionAwaitsLogin), which interrupts the socket and
    // so ends the receive.
    int busy = lwBusy;
    // This fails when CloseAfterRequest marked the connection while it was busy. Its last reply is
    // out, so it ends here instead of waiting again.
    if (!FLoginWait.compare_exchange_strong(busy, lwWaiting))
        return false;
    const auto busyAgain = [this] {
        int waiting = lwWaiting;
        return FLoginWait.compare_exchange_strong(waiting, lwBusy);
    };
    try {
        receive();
    } catch (...) {
        // The state is put back if it was still waiting. The result does not matter, since the
        // exception ends the receive either way.
        busyAgain();
        throw;
    }
    // Another thread closed the connection while it waited. Even if a frame came in at that moment
    // it is dropped, because the socket has already been interrupted.
    if (!busyAgain())
        return false;
    // The first complete frame lifts the first-request limit; the login limit, still counted from
    // the arrival, remains.
    if (stay && !FFirstRequestArrived) {
        FFirstRequestArrived = true;
        UpdateLoginDeadline();
    }
    return stay;
}

bool THLVServerThread::Receive(std::unique_ptr<THLVCommsRequest>& ARequest)
{
    return ReceiveFrame(&ARequest, nullptr);
}

// Handles one request and sends its reply through the same request object. The guard below returns
// that object on each way out, early returns and exceptions included.
void THLVServerThread::ProcessReceive(std::unique_ptr<THLVCommsRequest>& ARequest)
{
    struct TGiveBack {
        THLVServerThread& Thread;
        std::unique_ptr<THLVCommsRequest>& Request;
        // Measured at construction, before the request is handled and given back.
        bool Large;
        ~TGiveBack()
        {
            Thread.FCommsManager->PutRequest(std::move(Request));
            // A large request (a long SQL text, bulk data) leaves much freed memory behind in the allocator,
            // refused or not: it goes back to the system.
            if (Large)
                ::malloc_trim(0);
        }
    } giveBack{*this, ARequest, ARequest->ReadStream().Size() >= LargeRequestSize};
    // ErrorReply appends to this text, so it must start empty for each request.
    FTraceReplyInfo.clear();
    const int32_t code = ARequest->ReadStream().Code();
    try {
        ARequest->StartReading();
    } catch (const std::exception& e) {
        // A body that does not decrypt or inflate: an error reply, the connection stays.
        ARequest->SetCompression(FCommsManager->Compression());
        ExceptionReply(*ARequest, e);
        ARequest->FinishWriting();
        FCommsManager->Send(*ARequest);
        return;
    }
    HandleReceive(*ARequest, false);
    TCVNSocketManager* socket = ClientSocketManager();
    // A ping and a logout get no reply here, and neither does a client whose connection went away
    // while the request was handled.
    if (Terminated() || socket == nullptr || !socket->Connected() || !FCommsManager->Opened() ||
        code == rcPingServer || code == rcLogoutFromSession)
        return;
    ARequest->FinishWriting();
    FCommsManager->Send(*ARequest);
    if (FEngineManager->Tracing)
        FCommsManager->TraceReply(*ARequest, ServerTickCount() - FRequestStart, FTraceReplyInfo);
    // Set by a failed handshake. Closing after the send lets the client read why it was refused.
    if (FCloseAfterSend)
        CloseConnection();
    FCommsManager->SetInitializingConnection(false);
}

void THLVServerThread::InvalidRequest(THLVCommsRequest& ARequest)
{
    ErrorReply(ARequest, HLVErrorInvalidRequest, HLVMsgInvalidRequest, 0, 0);
}

// Starts the reply with the error's code, where a successful one starts with 0, and lays it out
// for the client's version. The trace text is extended, not replaced, so details noted before the
// error stay visible.
void THLVServerThread::ErrorReply(THLVCommsRequest& ARequest, int32_t ACode, const String& AMessage, int32_t ALine,
                                  int32_t AColumn)
{
    ARequest.StartWriting(ACode);
    THLVMessageCodec codec(ARequest.WriteStream(), true, FClientVersion);
    THLVErrorReply reply{AMessage, ALine, AColumn};
    reply.Transfer(codec, ACode);
    if (!FTraceReplyInfo.empty())
        FTraceReplyInfo += u"\r\n\r\n";
    FTraceReplyInfo += u"Message: " + AMessage;
}

// Engine errors keep their code and their line and column; other exceptions are reported as 9999
// at position 0, 0.
void THLVServerThread::ExceptionReply(THLVCommsRequest& ARequest, const std::exception& AException)
{
    if (const auto* engineError = dynamic_cast<const EHLVException*>(&AException))
        ErrorReply(ARequest, engineError->ErrorCode(), engineError->ErrorMsg(), engineError->ErrorLine(),
                   engineError->ErrorColumn());
    else
        ErrorReply(ARequest, 9999, UTF8ToString(AException.what()), 0, 0);
}

// Directs a request to a handshake, the ping or the session's dispatcher, and turns their
// exceptions into error replies. AInCallback marks a request that arrives while the server awaits
// the answer to a callback; it runs nested inside an outer request on the same thread.
void THLVServerThread::HandleReceive(THLVCommsRequest& ARequest, bool AInCallback)
{
    FRequestStart = ServerTickCount();
    const int32_t code = ARequest.ReadStream().Code();
    FClientRequestCode = code;
    if (code == rcConnectSession || code == rcReconnectSession) {
        // A handshake is valid once per connection and not within a callback, so a second session
        // cannot replace the current one.
        if (AInCallback || FSessionHandle != 0) {
            InvalidRequest(ARequest);
            return;
        }
        if (code == rcConnectSession)
            ConnectHandshake(ARequest);
        else
            ReconnectHandshake(ARequest);
        return;
    }
    // Answered before the session is looked up, so a ping neither needs a session nor waits for
    // its lock.
    if (code == rcPingServer) {
        if (FEngineManager->Tracing)
            FCommsManager->TraceRequest(ARequest, u"");
        return;
    }
    THLVServerUserSessionManager* session = nullptr;
    try {
        // A nested request takes no lock of its own: the outer call on this thread took it and
        // will give it back.
        session = FSessionHandle != 0 ? FEngineManager->AcquireServerSession(FSessionHandle, !AInCallback) : nullptr;
    } catch (const std::exception& e) {
        ExceptionReply(ARequest, e);
        return;
    }
    if (session == nullptr) {
        InvalidRequest(ARequest);
        return;
    }
    // Cleared before the handler runs, because a handler that frees the session sets it and the
    // unlock below depends on it.
    FSessionFreed = false;
    try {
        Dispatch(ARequest, *session, AInCallback);
    } catch (const std::exception& e) {
        ExceptionReply(ARequest, e);
    }
    // A logout frees the session (and its lock); otherwise it is unlocked when this call locked it, whatever the
    // handler did.
    if (!AInCallback && !FSessionFreed)
        session->Unlock();
    FSessionFreed = false;
}

// Both handshakes pass through here before they touch a session. On false the refusal is logged
// and the error reply is written, so the caller has nothing to add but closing the connection.
bool THLVServerThread::HandshakeAllowed(THLVCommsRequest& ARequest, int32_t AFunctionCode)
{
    // Switched before the checks, so that a refusal also goes out in the form the client
    // announced.
    FCommsManager->SetEncrypted(FClientEncrypted);
    if (FEngineManager->EncryptedOnly && !FClientEncrypted) {
        FEngineManager->LogServerEvent(lcError, AFunctionCode, HLVMsgEncryptionRequired, HLVErrorEncryptionRequired);
        ErrorReply(ARequest, HLVErrorEncryptionRequired, HLVMsgEncryptionRequired, 0, 0);
        return false;
    }
    if (!FEngineManager->CheckAddress(FClientAddress)) {
        const String text = FormatText(u"The IP address %s is blocked", {FClientAddress});
        FEngineManager->LogServerEvent(lcError, AFunctionCode, text, HLVErrorAddressBlocked);
        ErrorReply(ARequest, HLVErrorAddressBlocked, text, 0, 0);
        return false;
    }
    return true;
}

// Must run before HandshakeAllowed, which reads the encryption flag, and before a reply is
// written, since the client's version decides its layout.
void THLVServerThread::TakeClientIdentity(const THLVClientIdentity& AClient)
{
    FClientVersion = AClient.ClientVersion;
    FClientBuild = AClient.ClientBuild;
    FClientType = AClient.ClientType;
    FClientEncrypted = AClient.Encrypted;
    FClientProcessName = AClient.ProcessName;
    FClientName = AClient.SessionName;
    FClientThreadID = AClient.ThreadID;
}

// Creates a session for a new client and answers with its handle and unique ID, which the client
// has to present to reconnect. A failure at any step becomes an error reply followed by closing
// the connection.
void THLVServerThread::ConnectHandshake(THLVCommsRequest& ARequest)
{
    THLVConnectRequest connect;
    bool succeeded = false;
    try {
        // The client's version is not known until this message has been read, so the codec starts
        // with an empty one.
        THLVMessageCodec codec(ARequest.ReadStream(), false, Currency());
        connect.Transfer(codec);
        TakeClientIdentity(connect);
        FClientDescription = connect.SessionDescription;
        FClientUniqueID.clear();
        if (FEngineManager->Tracing)
            FCommsManager->TraceRequest(ARequest, u"");
        if (HandshakeAllowed(ARequest, rcConnectSession)) {
            THLVServerUserSessionManager* session = FEngineManager->ConnectServerSession(connect, this);
            try {
                if (FEngineManager->Tracing)
                    FTraceReplyInfo = u"Handle: " + IntegerToStr(session->Handle());
                FClientUniqueID = session->UniqueID();
                ARequest.StartWriting(0);
                THLVMessageCodec reply(ARequest.WriteStream(), true, FClientVersion);
                THLVConnectReply answer;
                answer.SessionHandle = session->Handle();
                answer.SessionUniqueID = session->UniqueID();
                answer.Transfer(reply);
            } catch (...) {
                // The session came back locked. It is unlocked here before the outer handler
                // writes the error reply.
                session->Unlock();
                throw;
            }
            // Unlocked before SessionAwaitsLogin, so that the session's lock is not held while
            // waiting for the login list's.
            session->Unlock();
            succeeded = true;
            if (!FLoggedIn) {
                FHasLoginSession = true;
                FEngineManager->SessionAwaitsLogin(this);
            }
        }
    } catch (const std::exception& e) {
        FEngineManager->HandleServerException(e, 2);
        ExceptionReply(ARequest, e);
    }
    if (!succeeded)
        FCloseAfterSend = true;
}

// Attaches the connection to a session that is still on the server. The handle alone is not
// enough: a unique ID, a process name and a thread ID must be present before
// ReconnectServerSession compares them.
void THLVServerThread::ReconnectHandshake(THLVCommsRequest& ARequest)
{
    THLVReconnectRequest reconnect;
    bool succeeded = false;
    try {
        THLVMessageCodec codec(ARequest.ReadStream(), false, Currency());
        reconnect.Transfer(codec);
        TakeClientIdentity(reconnect);
        FClientUniqueID = reconnect.SessionUniqueID;
        if (FEngineManager->Tracing)
            FCommsManager->TraceRequest(ARequest, u"");
        if (!HandshakeAllowed(ARequest, rcReconnectSession)) {
            // Answered with the check's error.
        } else if (!FClientUniqueID.empty() && !FClientProcessName.empty() && FClientThreadID != 0 &&
                   FEngineManager->ReconnectServerSession(this, reconnect.SessionHandle)) {
            // Only with the session's random unique ID: a client without it cannot take a session over.
            SetLoggedIn(true);
            ARequest.StartWriting(0);
            succeeded = true;
        } else {
            // A wrong identity and a missing session give the same answer, so the client does not
            // learn which it was. The log entry adds the session and process names the client
            // gave.
            FEngineManager->LogServerEvent(
                lcError, 5,
                FormatText(u"The session ID %s is no longer present on the server (Session Data: %s/%s)",
                           {IntegerToStr(reconnect.SessionHandle), FClientName, FClientProcessName}),
                HLVErrorSessionGone);
            ErrorReply(ARequest, HLVErrorSessionGone,
                       FormatText(u"The session ID %s is no longer present on the server",
                                  {IntegerToStr(reconnect.SessionHandle)}),
                       0, 0);
        }
    } catch (const std::exception& e) {
        FEngineManager->HandleServerException(e, 5);
        ExceptionReply(ARequest, e);
    }
    if (!succeeded)
        FCloseAfterSend = true;
}

// ---- Callbacks ------------------------------------------------------------------------------------------------------

bool THLVServerThread::LocalContinue()
{
    // Checked before asking the client: work stops when it was aborted, when the thread is ending
    // or when the connection is gone.
    TCVNSocketManager* socket = ClientSocketManager();
    const bool aborted = FProgressSessionManager != nullptr && FProgressSessionManager->ProgressAborted();
    return !aborted && !Terminated() && socket != nullptr && socket->Connected();
}

// Releases the session's lock while the client is asked, so other threads can reach the session
// meanwhile. The update is marked before the unlock, so they do not find the session unlocked but
// unmarked.
void THLVServerThread::BeginProgressCallback()
{
    if (FProgressSessionManager != nullptr) {
        FProgressSessionManager->BeginProgressUpdate();
        FProgressSessionManager->Unlock();
    }
}

// Undoes BeginProgressCallback in reverse order and waits as long as it takes for the lock. The
// outer HandleReceive unlocks the session at its end and so needs it locked again.
void THLVServerThread::EndProgressCallback()
{
    if (FProgressSessionManager != nullptr) {
        FProgressSessionManager->Lock(HLVInfinite);
        FProgressSessionManager->EndProgressUpdate();
    }
}

// Waits for the client's answer to a callback. The client may send other requests first; these are
// served in place until a response code arrives. True leaves the answer in ARequest, ready to be
// read.
bool THLVServerThread::CallbackReceive(THLVCommsRequest& ARequest)
{
    TCVNSocketManager* socket = ClientSocketManager();
    while (!Terminated() && socket != nullptr && socket->Connected() && FCommsManager->Opened()) {
        try {
            if (!ReceiveFrame(nullptr, &ARequest)) {
                CloseConnection();
                break;
            }
            ARequest.StartReading();
            const int32_t code = ARequest.ReadStream().Code();
            if (code == rcLoginCallbackResponse || code == rcGeneralCallbackResponse)
                return true;
            // The nested request and its reply use the caller's request object, whose callback has
            // already been sent.
            HandleReceive(ARequest, true);
            if (Terminated() || !socket->Connected())
                break;
            // As in ProcessReceive, a ping gets no reply.
            if (code != rcPingServer) {
                ARequest.FinishWriting();
                FCommsManager->Send(ARequest);
            }
        } catch (...) {
            CloseConnection();
            break;
        }
    }
    return false;
}

// Sends a callback and waits for its answer. A result belongs to the caller, who has to give it
// back with PutRequest; null means that no answer came, and the request has then already been
// given back.
std::unique_ptr<THLVCommsRequest> THLVServerThread::Callback(int32_t ACode,
                                                             const std::function<void(THLVMessageCodec&)>& AWrite)
{
    std::unique_ptr<THLVCommsRequest> request = FCommsManager->GetNewRequest();
    try {
        request->StartWriting(ACode);
        THLVMessageCodec codec(request->WriteStream(), true, FClientVersion);
        AWrite(codec);
        request->FinishWriting();
        FCommsManager->Send(*request);
        if (FEngineManager->Tracing)
            FCommsManager->TraceRequest(*request, u"");
        if (CallbackReceive(*request))
            return request;
    } catch (...) {
        CloseConnection();
    }
    FCommsManager->PutRequest(std::move(request));
    return nullptr;
}

// Offers the current user name and password to the client and takes over what it returns. With no
// answer the login counts as not handled and is not continued.
void THLVServerThread::LoginCallback(bool& AHandled, String& AUserName, String& APassword, bool& AContinue)
{
    std::unique_ptr<THLVCommsRequest> answer = Callback(rcLoginCallback, [&](THLVMessageCodec& ACodec) {
        THLVLoginCallback prompt{false, AUserName, APassword, AContinue};
        prompt.Transfer(ACodec, false);
    });
    if (!answer) {
        AHandled = false;
        AContinue = false;
        return;
    }
    THLVMessageCodec codec(answer->ReadStream(), false, FClientVersion);
    THLVLoginCallback reply;
    reply.Transfer(codec, true);
    AHandled = reply.Handled;
    AUserName = reply.UserName;
    APassword = reply.Password;
    AContinue = reply.Continue;
    FCommsManager->PutRequest(std::move(answer));
}

// Reports progress and lets the client decide whether to go on. If the connection is gone or the
// work was aborted, it answers false without contacting the client.
void THLVServerThread::ProgressCallback(int32_t APercentDone, bool& AContinue)
{
    AContinue = LocalContinue();
    if (!AContinue)
        return;
    BeginProgressCallback();
    std::unique_ptr<THLVCommsRequest> answer;
    // Nothing may escape between the two progress calls, or the session would stay unlocked while
    // its thread goes on working with it.
    try {
        answer = Callback(rcProgressCallback, [&](THLVMessageCodec& ACodec) { ACodec.Field(APercentDone); });
    } catch (...) {
    }
    EndProgressCallback();
    if (!answer) {
        AContinue = false;
        return;
    }
    THLVMessageCodec codec(answer->ReadStream(), false, FClientVersion);
    codec.Field(AContinue);
    FCommsManager->PutRequest(std::move(answer));
}

// The answer's content is not used, but it is awaited so that it is not taken for the client's
// next request. The text is copied because the codec works on a variable it could also read into.
void THLVServerThread::StatusCallback(const String& AStatusMessage)
{
    String text = AStatusMessage;
    std::unique_ptr<THLVCommsRequest> answer =
        Callback(rcStatusCallback, [&](THLVMessageCodec& ACodec) { ACodec.Field(text); });
    if (answer)
        FCommsManager->PutRequest(std::move(answer));
}

// Follows the same exchange as StatusCallback under its own code; a lost client is not reported to
// the caller.
void THLVServerThread::LogCallback(const String& ALogMessage)
{
    String text = ALogMessage;
    std::unique_ptr<THLVCommsRequest> answer =
        Callback(rcLogCallback, [&](THLVMessageCodec& ACodec) { ACodec.Field(text); });
    if (answer)
        FCommsManager->PutRequest(std::move(answer));
}

} // namespace hlv
