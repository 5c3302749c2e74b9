// The engine server's sessions.
#include "hlv/clientserver/hlvserversession.h"

#include "hlv/clientserver/hlvserver.h"
#include "hlv/common/hlvdate.h"
#include "hlv/common/hlvdbmgr.h"
#include "hlv/common/hlverror.h"
#include "hlv/sql/hlvcursor.h"
#include "hlv/sql/hlvstmtmgr.h"

namespace hlv {

// Keeps what the server knows about a client in a session that can outlast the connection serving
// it. Connect binds a session to a connection thread and Disconnect unbinds it, while its cursors,
// prepared objects and apply outcomes stay in the session for the next connection. Close and
// Logout free the cursors and prepared objects before the base class does its part. Each change of
// state is reported to the engine manager, after the work it stands for.
THLVServerSessionEventType ToServerSessionEventType(THLVServerSessionManagerEventType AValue)
{
    return static_cast<THLVServerSessionEventType>(static_cast<int>(AValue));
}

// The number carries over unchanged, login being 2 in both enumerations, so an event added to or
// moved in one must be added or moved in the other.
THLVServerSessionManagerEventType ToServerSessionManagerEventType(THLVServerSessionEventType AValue)
{
    return static_cast<THLVServerSessionManagerEventType>(static_cast<int>(AValue));
}

// ---- Base -----------------------------------------------------------------------------------------------------------

THLVServerSessionManager::THLVServerSessionManager(THLVSessionPart, THLVServerEngineManager* AEngineManagerToUse,
                                                   bool AAcquireLock, bool ACreateConfigInformation)
    : THLVMixedSessionManager(THLVSessionPart{}, AEngineManagerToUse, AAcquireLock, ACreateConfigInformation),
      FServer(AEngineManagerToUse), FCreated(GetCurrentTimeStamp())
{
}

std::unique_ptr<THLVConfigLockManager> THLVServerSessionManager::CreateConfigLockManager()
{
    return std::make_unique<THLVServerConfigLockManager>(Config(), ConfigFileManager(), this);
}

void THLVServerSessionManager::ExecuteDisconnectSession(int32_t AHandle)
{
    if (!FServer->DisconnectServerSession(AHandle))
        RaiseError(HLVErrorSessionGone, HLV_MSG_SESSION_NOT_PRESENT, {IntegerToStr(AHandle)});
}

void THLVServerSessionManager::ExecuteRemoveSession(int32_t AHandle)
{
    if (!FServer->RemoveServerSession(AHandle))
        RaiseError(HLVErrorSessionGone, HLV_MSG_SESSION_NOT_PRESENT, {IntegerToStr(AHandle)});
}

void THLVServerSessionManager::ResetServerSessionStatistics(int32_t AHandle)
{
    // Looked up without its lock: only whether the server holds it matters.
    if (FServer->AcquireServerSession(AHandle, false) == nullptr)
        RaiseError(HLVErrorSessionGone, HLV_MSG_SESSION_NOT_PRESENT, {IntegerToStr(AHandle)});
}

// The explicit resets keep this order even if the fields are later declared in another one.
THLVServerCursor::~THLVServerCursor()
{
    // The row refers to its cursor: it goes first.
    SynchronizeRow.reset();
    Cursor.reset();
}

// ---- User session ---------------------------------------------------------------------------------------------------

THLVServerUserSessionManager::THLVServerUserSessionManager(THLVServerEngineManager* AEngineManagerToUse,
                                                           bool AAcquireLock, bool ACreateConfigInformation)
    : THLVServerSessionManager(THLVSessionPart{}, AEngineManagerToUse, AAcquireLock, ACreateConfigInformation),
      FLastConnected(GetCurrentTimeStamp())
{
    // Comes last, so that the session loops do not meet a session whose fields are still being set
    // up.
    JoinSessionLoops();
}

THLVServerUserSessionManager::~THLVServerUserSessionManager()
{
    // Leaves the loops before anything is torn down. The base destructor makes the same call
    // again, so it must bear being repeated.
    LeaveSessionLoops();
    // An exception leaving a destructor would end the process, so a failed release is dropped
    // here.
    try {
        FreeClientObjects();
    } catch (...) {
    }
}

void THLVServerUserSessionManager::Report(THLVServerSessionManagerEventType AEventType)
{
    ServerEngineManager()->DoSessionManagerEvent(AEventType, this);
}

void THLVServerUserSessionManager::Open(const String& ASessionProcessName, const String& ASessionName,
                                        const String& ASessionDescription)
{
    // Opening an open session does nothing and reports no second event.
    if (Opened())
        return;
    THLVMixedSessionManager::Open(ASessionProcessName, ASessionName, ASessionDescription);
    Report(THLVServerSessionManagerEventType::meOpen);
}

void THLVServerUserSessionManager::Close()
{
    if (!Opened())
        return;
    try {
        // Must run while the databases are still open, because freeing a prepared object calls
        // into the database that owns it.
        FreeClientObjects();
        THLVMixedSessionManager::Close();
    } catch (...) {
        Report(THLVServerSessionManagerEventType::meClose);
        throw;
    }
    Report(THLVServerSessionManagerEventType::meClose);
}

void THLVServerUserSessionManager::Login(const String& AUserName, const String& APassword)
{
    THLVMixedSessionManager::Login(AUserName, APassword);
    Report(THLVServerSessionManagerEventType::meLogin);
}

void THLVServerUserSessionManager::Logout()
{
    // Without a login there is nothing to undo: the client's objects stay and no event is
    // reported.
    if (!LoggedIn())
        return;
    FreeClientObjects();
    THLVMixedSessionManager::Logout();
    Report(THLVServerSessionManagerEventType::meLogout);
}

// A call from the thread already bound changes nothing, not even the time of the last connection.
// Otherwise the thread must not be null, as it is used at once.
void THLVServerUserSessionManager::Connect(THLVServerThread* AConnectThread)
{
    if (FThread == AConnectThread)
        return;
    AConnectThread->SetSessionHandle(Handle());
    FThread = AConnectThread;
    // These are the session's own copies. Disconnect leaves the address, version, build and thread
    // ID in place, so a session without a thread still lists its last client's address.
    FAddress = AConnectThread->ClientAddress();
    FVersion = AConnectThread->ClientVersion();
    FBuild = AConnectThread->ClientBuild();
    FClientThreadID = AConnectThread->ClientThreadID();
    FEncrypted = AConnectThread->ClientEncrypted();
    FLastConnected = GetCurrentTimeStamp();
    ResumeEvents();
    // While this is not 0, InitializeLogEvent adds the client's version and build, which is why
    // both are set above. A failed log write is swallowed: it must neither stop the connect nor
    // skip the reset to 0 below.
    FLoggingConnectCode = 2;
    try {
        LogEvent(lcInformation, 2, 0, u"");
    } catch (...) {
    }
    FLoggingConnectCode = 0;
    Report(THLVServerSessionManagerEventType::meConnect);
}

void THLVServerUserSessionManager::Disconnect()
{
    if (FThread == nullptr)
        return;
    // The entry is written before the fields are cleared, so it still shows whether the ending
    // connection was encrypted.
    FLoggingConnectCode = 6;
    try {
        LogEvent(lcInformation, 6, 0, u"");
    } catch (...) {
    }
    FLoggingConnectCode = 0;
    SuspendEvents();
    THLVServerThread* thread = FThread.load();
    thread->CloseConnection();
    FLastConnected = GetCurrentTimeStamp();
    thread->SetSessionHandle(0);
    FEncrypted = false;
    // Cleared only after the connection is closed and the thread has let go of the handle.
    // Connected() reads this pointer without the session's lock, so until here the session counts
    // as connected.
    FThread = nullptr;
    Report(THLVServerSessionManagerEventType::meDisconnect);
}

void THLVServerUserSessionManager::RaiseSessionNotPresent(int32_t AHandle)
{
    RaiseError(HLVErrorSessionGone, u"The session ID %s is no longer present on the server", {IntegerToStr(AHandle)});
}

void THLVServerUserSessionManager::RaiseCannotDisconnectCurrent(int32_t AHandle)
{
    RaiseError(HLVErrorCannotDisconnectCurrent, u"The current session ID %s cannot be disconnected or removed",
               {IntegerToStr(AHandle)});
}

void THLVServerUserSessionManager::ExecuteDisconnectSession(int32_t AHandle)
{
    // Rights come before the handle, so a user who is no administrator is refused whatever handle
    // was given.
    CheckAdministrator(u"DISCONNECT SESSION " + IntegerToStr(AHandle));
    if (AHandle == Handle())
        RaiseCannotDisconnectCurrent(AHandle);
    if (!ServerEngineManager()->DisconnectServerSession(AHandle))
        RaiseSessionNotPresent(AHandle);
}

void THLVServerUserSessionManager::ExecuteRemoveSession(int32_t AHandle)
{
    CheckAdministrator(u"REMOVE SESSION " + IntegerToStr(AHandle));
    if (AHandle == Handle())
        RaiseCannotDisconnectCurrent(AHandle);
    if (!ServerEngineManager()->RemoveServerSession(AHandle))
        RaiseSessionNotPresent(AHandle);
}

void THLVServerUserSessionManager::InitializeLogEvent()
{
    // The base fills the entry first, and the client's details are then set over it.
    THLVMixedSessionManager::InitializeLogEvent();
    if (FLoggingConnectCode != 0) {
        Event().SetVersion(FVersion);
        Event().SetBuild(FBuild);
    }
    Event().SetThreadID(FClientThreadID);
    Event().SetAddress(FAddress);
    Event().SetEncrypted(FEncrypted);
}

int32_t THLVServerUserSessionManager::AddCursor(std::unique_ptr<THLVCursor> ACursor, THLVDatabaseManager* ADatabase)
{
    auto entry = std::make_unique<THLVServerCursor>();
    // The row has to be created before the move below, which leaves ACursor empty.
    entry->SynchronizeRow = ACursor->CreateRow(false);
    entry->Cursor = std::move(ACursor);
    entry->Database = ADatabase;
    // Handles count up and freed ones are not handed out again: with 1 and 2 given out and 2
    // freed, the next is 3. A client's stale handle thus finds nothing instead of another cursor.
    const int32_t handle = FNextCursor++;
    FCursors[handle] = std::move(entry);
    return handle;
}

// The session keeps ownership. The pointer is good until the cursor is freed, and an unknown
// handle gives null.
THLVServerCursor* THLVServerUserSessionManager::FindCursor(int32_t AHandle)
{
    auto found = FCursors.find(AHandle);
    return found == FCursors.end() ? nullptr : found->second.get();
}

void THLVServerUserSessionManager::FreeCursor(int32_t AHandle)
{
    FCursors.erase(AHandle);
}

int32_t THLVServerUserSessionManager::AddPrepared(const THLVServerPrepared& APrepared)
{
    const int32_t handle = FNextPrepared++;
    // Only pointers are stored. The objects belong to the database, so dropping an entry does not
    // free them; FreePrepared does.
    FPrepared[handle] = APrepared;
    return handle;
}

THLVServerPrepared* THLVServerUserSessionManager::FindPrepared(int32_t AHandle)
{
    auto found = FPrepared.find(AHandle);
    return found == FPrepared.end() ? nullptr : &found->second;
}

void THLVServerUserSessionManager::FreePrepared(int32_t AHandle)
{
    auto found = FPrepared.find(AHandle);
    if (found == FPrepared.end())
        return;
    // Copied and erased before the release, so if a release throws, the handle is already gone and
    // a second call cannot free the object twice.
    THLVServerPrepared prepared = found->second;
    FPrepared.erase(found);
    if (prepared.Statement != nullptr)
        prepared.Database->FreeStatementManager(prepared.Statement);
    if (prepared.Procedure != nullptr)
        prepared.Database->FreeProcedureManager(prepared.Procedure);
    if (prepared.Script != nullptr)
        prepared.Database->FreeScriptManager(prepared.Script);
}

void THLVServerUserSessionManager::FreeClientObjects(THLVDatabaseManager* ADatabase)
{
    for (auto it = FCursors.begin(); it != FCursors.end();)
        if (ADatabase == nullptr || it->second->Database == ADatabase)
            it = FCursors.erase(it);
        else
            ++it;
    for (auto it = FPrepared.begin(); it != FPrepared.end();) {
        // The handle and the test are taken and the iterator moved on first, because FreePrepared
        // erases this entry. Erasing from a map leaves iterators to other entries valid.
        const int32_t handle = it->first;
        const bool free = ADatabase == nullptr || it->second.Database == ADatabase;
        ++it;
        if (free)
            try {
                // One object that fails to free does not keep the rest from being freed.
                FreePrepared(handle);
            } catch (...) {
            }
    }
}

// ---- Identified applies ---------------------------------------------------------------------------------------------

THLVApplyOutcome THLVApplyOutcome::Of(int64_t AID, const std::exception& AError)
{
    if (const auto* engineError = dynamic_cast<const EHLVException*>(&AError))
        return {AID, engineError->ErrorCode(), engineError->ErrorMsg(), engineError->ErrorLine(),
                engineError->ErrorColumn()};
    // The code must not be 0 here, because a repeated apply reads 0 as success and would hide the
    // refusal.
    return {AID, 9999, UTF8ToString(AError.what()), 0, 0};
}

// The pointer refers into the session's list and is good only until RememberApplyOutcome drops
// that entry. Null means the ID is not remembered, and the caller then runs the apply.
const THLVApplyOutcome* THLVServerUserSessionManager::FindApplyOutcome(int64_t AID) const
{
    for (const THLVApplyOutcome& outcome : FApplyOutcomes)
        if (outcome.ID == AID)
            return &outcome;
    return nullptr;
}

void THLVServerUserSessionManager::RememberApplyOutcome(THLVApplyOutcome AOutcome)
{
    FApplyOutcomes.push_back(std::move(AOutcome));
    // A 17th outcome brings the size to 17 and one is dropped, leaving 16. A repeat of the dropped
    // apply is no longer recognized and would run again.
    while (FApplyOutcomes.size() > HLVRememberedApplies)
        FApplyOutcomes.pop_front();
}

// ---- System session -------------------------------------------------------------------------------------------------

void THLVServerSystemSessionManager::LoginSystemUser()
{
    // Set directly and not through Login, so no password is involved and no login event is
    // reported here.
    SetCurrentUser(Config()->SystemUser());
}

void THLVServerSystemSessionManager::LogoutSystemUser()
{
    // Only the current user is cleared; the session itself stays open.
    SetCurrentUser(nullptr);
}

} // namespace hlv
