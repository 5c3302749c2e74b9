// SQL engine components, the session: settings, connect and disconnect, login through OnLogin only, automatic
// session names and the database components bound to the session.
#include "hlv/components/hlvcomps_session.h"

#include <algorithm>
#include <unistd.h>

#include "hlv/components/hlvcomps_database.h"
#include "hlv/components/hlvmixed.h"
#include "hlv/remote/hlvremote.h"

namespace hlv {

namespace {

// Builds the process name that DoConnect hands to the session manager, as host name, colon and
// process id: host "alpha" with pid 4711 gives "alpha:4711".
String ProcessNameOfThisProcess()
{
    // The buffer is zeroed and one byte shorter is offered to gethostname, so a name cut off at
    // 255 bytes still ends in a zero. On failure the host part is empty and only ":4711" remains.
    char host[256] = {};
    if (gethostname(host, sizeof(host) - 1) != 0)
        host[0] = 0;
    return UTF8ToString(host) + u":" + IntToStr(getpid());
}

// The mapping is by name, not by numeric value, so the two enums may order their members
// differently. A value other than lpOptimistic becomes pessimistic.
THLVRowLockProtocol EngineRowLockProtocol(THLVRecordLockProtocol AValue)
{
    return AValue == lpOptimistic ? rpOptimistic : rpPessimistic;
}

} // namespace

// Copies the engine's current settings into the session and registers it last. A throw before that
// leaves nothing in the engine's list to take back.
THLVSession::THLVSession(const void* AOwner, bool AOwnedByEngine) : FOwner(AOwner), FOwnedByEngine(AOwnedByEngine)
{
    THLVEngineInstance& engine = THLVEngine::Instance();
    // A session that names itself automatically must be the only one of its owner, so a second
    // session for that owner is refused here. SetAutoSessionName checks the same rule from the
    // other side. Sessions without an owner are exempt.
    if (AOwner != nullptr)
        for (int32_t i = 0; i < engine.GetSessionCount(); ++i) {
            THLVSession* other = engine.GetSession(i);
            if (other->FOwner == AOwner && other->FAutoSessionName)
                HLVDatabaseError(u"This auto-session already exists");
        }
    // These are copies taken once: changing an engine setting later does not reach sessions that
    // already exist.
    FCharacterSet = engine.CharacterSet();
    FLocalSignature = engine.Signature();
    FLocalEncryptionPassword = engine.EncryptionPassword();
    FLocalConfigMemory = engine.ConfigMemory();
    FLocalConfigPath = engine.ConfigPath();
    FLocalConfigName = engine.ConfigName();
    FLocalConfigExtension = engine.ConfigExtension();
    FLocalLockExtension = engine.LockExtension();
    FLocalLogExtension = engine.LogExtension();
    FLocalMaxLogFileSize = engine.MaxLogFileSize();
    FLocalLogCategories = engine.LogCategories();
    FLocalCatalogName = engine.CatalogName();
    FLocalCatalogExtension = engine.CatalogExtension();
    FLocalBackupExtension = engine.BackupExtension();
    FLocalUpdateExtension = engine.UpdateExtension();
    FLocalTableExtension = engine.TableExtension();
    FLocalTableIndexExtension = engine.TableIndexExtension();
    FLocalTableBlobExtension = engine.TableBlobExtension();
    FLocalTablePublishExtension = engine.TablePublishExtension();
    FLocalTempTablesPath = engine.TempTablesPath();
    FLocalShowUserPasswords = engine.ShowUserPasswords();
    FLocalShowDatabaseCatalogInfo = engine.ShowDatabaseCatalogInfo();
    FLocalCacheModules = engine.CacheModules();
    FRemoteSignature = engine.Signature();
    FRemoteEncryptionPassword = engine.EncryptionPassword();
    engine.AddSession(this, AOwnedByEngine);
    // Set only after AddSession has succeeded; the destructor and the duplicate check in
    // SetSessionName rely on it before they turn to the engine.
    FRegistered = true;
}

// Disconnects, detaches the databases, frees the manager and only then leaves the engine. The
// Do... event methods called from here are this class's own, since overrides in a derived class no
// longer run during base destruction.
THLVSession::~THLVSession()
{
    try {
        SetConnected(false);
    } catch (...) {
        // A destructor never fails: a session manager that could not close is freed below anyway.
    }
    // The list is copied under the lock and walked without it, so a database that takes itself out
    // of FDatabases meanwhile does not disturb the loop.
    std::vector<THLVDatabase*> databases;
    {
        std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
        databases = FDatabases;
    }
    // Temporary databases belong to the session; the others only lose it.
    for (size_t i = databases.size(); i-- > 0;) {
        if (databases[i]->Temporary())
            delete databases[i];
        else
            databases[i]->SessionDestroying();
    }
    FHandle.reset();
    // FRegistered is false after EngineDestroying, so a session that outlives the engine instance
    // does not go back to it.
    if (FRegistered && THLVEngine::InstanceExists()) {
        if (FAutoSessionName)
            THLVEngine::Instance().ReleaseSessionNumber(FSessionNumber);
        THLVEngine::Instance().RemoveSession(this);
    }
}

// Disconnects without letting an error out, then frees the manager even if disconnecting failed.
// Clearing FRegistered cuts the tie to the engine, so the destructor skips the release of the
// number and the removal from the list.
void THLVSession::EngineDestroying()
{
    try {
        SetConnected(false);
    } catch (...) {
    }
    FHandle.reset();
    FRegistered = false;
}

void THLVSession::SetName(const String& AValue)
{
    FName = AValue;
    if (FAutoSessionName)
        UpdateAutoSessionName();
}

// Connected() only asks whether FHandle exists. DoConnect creates the handle before it logs in, so
// settings guarded by this check are already locked while OnLogin runs.
void THLVSession::CheckNotConnected()
{
    if (Connected())
        HLVDatabaseError(u"Cannot perform this operation on an open session");
}

// Stores an extension with its leading dot: "dat" becomes ".dat", while ".dat" stays as it is. An
// empty value is ignored and the old extension kept. SetSetting then refuses a real change while
// connected.
void THLVSession::SetExtension(String& AField, const String& AValue)
{
    if (AValue.empty())
        return;
    SetSetting(AField, AValue[0] == u'.' ? AValue : u"." + AValue);
}

void THLVSession::SetSessionName(const String& AValue)
{
    // Setting the present name again is a no-op, even on a connected or automatically named
    // session, because this test comes before the refusals.
    if (AValue == FSessionName)
        return;
    // An automatic name can be changed only by UpdateAutoSessionName, which raises the flag for
    // the time of its call.
    if (FAutoSessionName && !FUpdatingAutoSessionName)
        HLVDatabaseError(u"Cannot perform this operation on the open auto-session");
    CheckNotConnected();
    // An empty name is accepted here and refused only by DoConnect. The search for duplicates
    // needs the engine, so it is skipped once the session is no longer registered.
    if (!AValue.empty() && FRegistered) {
        THLVSession* other = THLVEngine::Instance().FindSession(AValue);
        if (other != nullptr && other != this)
            HLVDatabaseErrorFmt(u"Session name '%s' already exists", {AValue});
    }
    FSessionName = AValue;
}

// Turning it on reserves a number from the engine and derives the name from it; turning it off
// gives the number back and leaves the last generated name in place as an ordinary one.
void THLVSession::SetAutoSessionName(bool AValue)
{
    if (AValue == FAutoSessionName)
        return;
    CheckNotConnected();
    THLVEngineInstance& engine = THLVEngine::Instance();
    if (AValue) {
        if (FOwner != nullptr)
            for (int32_t i = 0; i < engine.GetSessionCount(); ++i) {
                THLVSession* other = engine.GetSession(i);
                if (other != this && other->FOwner == FOwner)
                    HLVDatabaseError(u"The open auto-session can be the only open session");
            }
        // The number must be there before UpdateAutoSessionName runs, as the name is built from
        // it. A value of -1 means no number is held.
        FSessionNumber = engine.AllocateSessionNumber();
        FAutoSessionName = true;
        UpdateAutoSessionName();
    } else {
        engine.ReleaseSessionNumber(FSessionNumber);
        FSessionNumber = -1;
        FAutoSessionName = false;
    }
}

// Derives the session name from the component name and the number, then passes it on to the bound
// databases so that they keep pointing at this session.
void THLVSession::UpdateAutoSessionName()
{
    FUpdatingAutoSessionName = true;
    try {
        // The number is shown one higher than stored: FName "Main" with FSessionNumber 0 gives
        // "Main_1".
        SetSessionName(FName + u"_" + IntToStr(FSessionNumber + 1));
    } catch (...) {
        // The flag has to fall on failure too, otherwise outside callers could go on renaming an
        // automatically named session.
        FUpdatingAutoSessionName = false;
        throw;
    }
    FUpdatingAutoSessionName = false;
    std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
    for (THLVDatabase* database : FDatabases)
        if (!SameText(database->SessionName(), FSessionName))
            database->SetSessionName(FSessionName);
}

// Pushes the four row-lock fields to the manager together. Without a manager it does nothing: the
// fields keep their values and DoConnect calls this again once the handle exists.
void THLVSession::ApplyRowLocking()
{
    if (!FHandle)
        return;
    FHandle->SetRowLockProtocol(EngineRowLockProtocol(FRecordLockProtocol));
    FHandle->SetRowLockRetries(FRecordLockRetryCount);
    FHandle->SetRowLockWait(FRecordLockWaitTime);
    FHandle->SetDetectRowChanges(FRecordChangeDetection);
}

void THLVSession::SetRecordLockProtocol(THLVRecordLockProtocol AValue)
{
    FRecordLockProtocol = AValue;
    ApplyRowLocking();
}

void THLVSession::SetRecordLockRetryCount(int32_t AValue)
{
    // Negative counts are stored as 0; the wait time below is treated alike.
    FRecordLockRetryCount = AValue < 0 ? 0 : AValue;
    ApplyRowLocking();
}

void THLVSession::SetRecordLockWaitTime(int32_t AValue)
{
    FRecordLockWaitTime = AValue < 0 ? 0 : AValue;
    ApplyRowLocking();
}

void THLVSession::SetRecordChangeDetection(bool AValue)
{
    FRecordChangeDetection = AValue;
    ApplyRowLocking();
}

// Connects on first use, so a call may run the connect events and a login, and may throw what they
// throw.
THLVSessionManager* THLVSession::Handle()
{
    if (!FHandle)
        SetConnected(true);
    return FHandle.get();
}

String THLVSession::CurrentUser()
{
    if (!FHandle)
        return String();
    return FHandle->CurrentUserName();
}

// Does nothing when the state already matches, so repeated Open or Close calls raise no events.
void THLVSession::SetConnected(bool AValue)
{
    if (AValue == Connected())
        return;
    if (AValue)
        DoConnect();
    else
        DoDisconnect();
}

// Order matters: activate the engine, run the before event, create and configure the manager, open
// it, log in, run the after event. A failure once the manager is being created undoes the whole
// connection and reaches the caller.
void THLVSession::DoConnect()
{
    THLVEngineInstance& engine = THLVEngine::Instance();
    // The engine must be active first, because both kinds of manager are built on engine.Handle().
    engine.SetActive(true);
    DoBeforeConnect();
    // Checked after the before event, so a BeforeConnect handler can still supply the name.
    if (FSessionName.empty())
        HLVDatabaseError(u"Session name is missing");
    try {
        HLVGuard(amRaise, [&] {
            if (FSessionType == stRemote)
                FHandle = NewRemoteSession(engine);
            else
                FHandle = std::make_unique<THLVMixedSessionManager>(engine.Handle(), false, true);
            THLVSessionManager& session = *FHandle;
            session.SetKeepTablesOpen(FKeepTablesOpen);
            // Works at this point because FHandle is already assigned.
            ApplyRowLocking();
            session.SetFlushWrites(FForceBufferFlush);
            // The cast cannot meet a negative number: the field starts at 1000 and its setter
            // raises lower values to 100.
            session.SetProgressInterval(static_cast<uint32_t>(FProgressTimeInterval));
            session.SetStatementCacheSize(FSQLStmtCacheSize);
            session.SetProcedureCacheSize(FFuncProcCacheSize);
            // Only a local session with the engine's switch on overrides the engine settings with
            // its own copies; otherwise the FLocal... fields have no effect on the connection.
            if (FSessionType != stRemote && engine.UseLocalSessionEngineSettings()) {
                THLVEngineManagerSettings& s = session.EngineSettings();
                s.SetCharacterSet(FCharacterSet == csAnsi ? HLV_CHARSET_ANSI : HLV_CHARSET_UNICODE);
                s.SetSignature(FLocalSignature);
                s.SetEncryptionPassword(FLocalEncryptionPassword);
                // The one local password serves both as the encryption password and for
                // communication.
                s.SetCommsEncryptionPassword(FLocalEncryptionPassword);
                s.SetConfigMemory(FLocalConfigMemory);
                s.SetConfigPath(FLocalConfigPath);
                s.SetConfigName(FLocalConfigName);
                s.SetConfigExtension(FLocalConfigExtension);
                s.SetLockExtension(FLocalLockExtension);
                s.SetLogExtension(FLocalLogExtension);
                s.SetMaximumLogFileSize(FLocalMaxLogFileSize);
                s.SetLogCategories(FLocalLogCategories);
                s.SetCatalogName(FLocalCatalogName);
                s.SetCatalogExtension(FLocalCatalogExtension);
                s.SetBackupExtension(FLocalBackupExtension);
                s.SetUpdateExtension(FLocalUpdateExtension);
                s.SetRowExtension(FLocalTableExtension);
                s.SetIndexExtension(FLocalTableIndexExtension);
                s.SetBlobExtension(FLocalTableBlobExtension);
                s.SetPublishExtension(FLocalTablePublishExtension);
                s.SetTempTablesPath(FLocalTempTablesPath);
                s.SetShowPasswords(FLocalShowUserPasswords);
                s.SetShowCatalogInfo(FLocalShowDatabaseCatalogInfo);
                s.SetCacheModuleLibraries(FLocalCacheModules);
            }
            // The callbacks hold a bare pointer to this session. The manager belongs to FHandle,
            // and the destructor resets that before the session is gone.
            session.SetOnProgress([this](int32_t APercentDone, bool& AContinue) { DoProgress(APercentDone, AContinue); });
            session.SetOnStatusMessage([this](const String& AMessage) { DoStatusMessage(AMessage); });
            session.SetOnLogMessage([this](const String& AMessage) { DoLogMessage(AMessage); });
            session.Open(ProcessNameOfThisProcess(), FSessionName, FSessionDescription);
            // Must be in place before Login, which is where the manager can ask for a user name
            // and password.
            session.SetOnLogin([this](bool& AHandled, String& AUserName, String& APassword, bool& AContinue) {
                HandleLogin(AHandled, AUserName, APassword, AContinue);
            });
            session.Login(FLoginUser, FLoginPassword);
        });
        // Still inside the try block: an AfterConnect handler that throws takes the new connection
        // down again.
        DoAfterConnect();
    } catch (...) {
        try {
            // Cleans up through the normal path, so the disconnect events run for a failed connect
            // as well. Errors from it are dropped, and the rethrow below passes on the original
            // one.
            DoDisconnect();
        } catch (...) {
        }
        // Needed when DoDisconnect threw before it got to free the handle, for example from a
        // BeforeDisconnect handler; without it Connected() would stay true.
        FHandle.reset();
        throw;
    }
}

// Hands the manager's own references to the handler, so changes to name, password or AContinue go
// straight back to it. Without a handler those three stay untouched.
void THLVSession::HandleLogin(bool& AHandled, String& AUserName, String& APassword, bool& AContinue)
{
    // There is no console prompt: without an OnLogin handler the login is not handled and fails with its error.
    AHandled = static_cast<bool>(FOnLogin);
    if (AHandled)
        FOnLogin(this, AUserName, APassword, AContinue);
}

// Takes things down from the outside in: event, databases, logout, close, event. It also runs
// without a handle when DoConnect failed before creating one.
void THLVSession::DoDisconnect()
{
    DoBeforeDisconnect();
    {
        // Databases go before the logout, while the session can still serve them. The mutex is
        // recursive, so AddDatabase, RemoveDatabase and the like can be entered again from this
        // thread during the loop.
        std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
        const std::vector<THLVDatabase*> databases = FDatabases;
        for (size_t i = databases.size(); i-- > 0;) {
            // Reference counts are not consulted here: a temporary database is deleted even if it
            // is in use, so pointers from OpenDatabase are invalid after a disconnect.
            if (databases[i]->Temporary())
                delete databases[i];
            else
                databases[i]->Close();
        }
    }
    if (FHandle) {
        HLVGuard(amSwallow, [&] {
            // A local manager may be here without a login, such as after a refused password in
            // DoConnect, and is then closed without a logout. For other managers the cast gives
            // null and the logout is always tried.
            auto* local = dynamic_cast<THLVLocalSessionManager*>(FHandle.get());
            if (local == nullptr || local->LoggedIn())
                FHandle->Logout();
            FHandle->Close();
            FHandle.reset();
        });
    }
    DoAfterDisconnect();
}

// Returns a configured manager that is not yet open; DoConnect opens it and logs in, as it does
// for a local one.
std::unique_ptr<THLVSessionManager> THLVSession::NewRemoteSession(THLVEngineInstance& AEngine)
{
    auto remote = std::make_unique<THLVRemoteSessionManager>(AEngine.Handle(), false);
    THLVEngineManagerSettings& s = remote->Settings();
    s.SetCharacterSet(FCharacterSet == csAnsi ? HLV_CHARSET_ANSI : HLV_CHARSET_UNICODE);
    // An empty signature or password is not passed on, so the manager keeps the value it already
    // has.
    if (!FRemoteSignature.empty())
        s.SetSignature(FRemoteSignature);
    if (!FRemoteEncryptionPassword.empty())
        s.SetCommsEncryptionPassword(FRemoteEncryptionPassword);
    remote->SetHost(FRemoteHost);
    remote->SetAddress(FRemoteAddress);
    remote->SetPort(FRemotePort);
    remote->SetService(FRemoteService);
    remote->SetEncrypted(FRemoteEncryption);
    remote->SetCompression(FRemoteCompression);
    remote->SetConnectionTimeout(FRemoteConnectionTimeout);
    remote->SetPing(FRemotePing);
    remote->SetPingInterval(FRemotePingInterval);
    remote->SetTimeout(FRemoteTimeout);
    remote->SetTracing(FRemoteTrace);
    return remote;
}

void THLVSession::DoBeforeConnect()
{
    if (FBeforeConnect)
        FBeforeConnect(this);
}

void THLVSession::DoAfterConnect()
{
    if (FAfterConnect)
        FAfterConnect(this);
}

// Runs while the handle still exists. A handler that throws stops an ordinary disconnect before a
// database or the manager is touched.
void THLVSession::DoBeforeDisconnect()
{
    if (FBeforeDisconnect)
        FBeforeDisconnect(this);
}

void THLVSession::DoAfterDisconnect()
{
    if (FAfterDisconnect)
        FAfterDisconnect(this);
}

// AContinue is passed through by reference; without a handler it keeps the value the manager gave
// it.
void THLVSession::DoProgress(int32_t APercentDone, bool& AContinue)
{
    if (FOnProgress)
        FOnProgress(this, APercentDone, AContinue);
}

void THLVSession::DoStatusMessage(const String& AMessage)
{
    if (FOnStatusMessage)
        FOnStatusMessage(this, AMessage);
}

void THLVSession::DoLogMessage(const String& AMessage)
{
    if (FOnLogMessage)
        FOnLogMessage(this, AMessage);
}

// ---- Databases ------------------------------------------------------------------------------------------------------

int32_t THLVSession::DatabaseCount()
{
    std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
    return static_cast<int32_t>(FDatabases.size());
}

// The lock covers only the lookup. The pointer returned is not owned by the caller and lasts no
// longer than the component itself.
THLVDatabase* THLVSession::Databases(int32_t AIndex)
{
    std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
    // The negative test comes first, because a negative index cast to size_t would turn into a
    // huge number.
    if (AIndex < 0 || static_cast<size_t>(AIndex) >= FDatabases.size())
        HLVDatabaseErrorFmt(u"List index out of bounds (%s)", {IntToStr(AIndex)});
    return FDatabases[static_cast<size_t>(AIndex)];
}

void THLVSession::AddDatabase(THLVDatabase* ADatabase)
{
    std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
    // Grows the list in steps of eight: size 0 reserves 8, size 8 reserves 16.
    if (FDatabases.size() == FDatabases.capacity())
        FDatabases.reserve((FDatabases.size() + 8) / 8 * 8);
    FDatabases.push_back(ADatabase);
}

// Only forgets the pointer and deletes nothing; a database that is not in the list is ignored.
void THLVSession::RemoveDatabase(THLVDatabase* ADatabase)
{
    std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
    auto found = std::find(FDatabases.begin(), FDatabases.end(), ADatabase);
    if (found != FDatabases.end())
        FDatabases.erase(found);
}

// Returns the first match in the order the databases were added, or null when there is none.
THLVDatabase* THLVSession::FindDatabase(const String& ADatabaseName)
{
    std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
    for (THLVDatabase* database : FDatabases)
        if (SameText(database->DatabaseName(), ADatabaseName))
            return database;
    return nullptr;
}

// Each successful call adds one use, to be given back through CloseDatabase. A component already
// bound under that name is reused, temporary or not.
THLVDatabase* THLVSession::OpenDatabase(const String& ADatabaseName)
{
    SetConnected(true);
    THLVDatabase* database = FindDatabase(ADatabaseName);
    std::unique_ptr<THLVDatabase> created;
    if (database == nullptr) {
        created = std::make_unique<THLVDatabase>(this);
        created->SetTemporary(true);
        created->SetDatabaseName(ADatabaseName);
        created->SetDatabase(ADatabaseName);
        // The session's setting is copied only into databases made here; a component that was
        // found keeps its own.
        created->SetKeepConnection(FKeepConnections);
        database = created.get();
    }
    database->Open(); // a database made here is freed again when it cannot open
    // Counted only after Open has succeeded, so a failed call leaves no use behind.
    database->IncRefCount();
    created.release(); // owned by this session from here on (freed when unused or with the session)
    return database;
}

// With two uses the first call only lowers the count to 1; the second reaches 0 and frees or
// closes the database, unless KeepConnection holds it open. The caller must not use a temporary
// database after its last use is given back.
void THLVSession::CloseDatabase(THLVDatabase* ADatabase)
{
    if (ADatabase == nullptr)
        return;
    ADatabase->DecRefCount();
    if (ADatabase->RefCount() == 0 && !ADatabase->KeepConnection()) {
        if (ADatabase->Temporary())
            delete ADatabase;
        else
            ADatabase->Close();
    }
}

// Clears away temporary databases that CloseDatabase left open because of KeepConnection. Those
// still in use and the ones that are not temporary stay.
void THLVSession::DropConnections()
{
    std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
    // The loop walks a copy, since deleting a database may change FDatabases.
    const std::vector<THLVDatabase*> databases = FDatabases;
    for (size_t i = databases.size(); i-- > 0;)
        if (databases[i]->Temporary() && databases[i]->RefCount() == 0)
            delete databases[i];
}

// Replaces the content of AList with the names of the bound components, open or not.
void THLVSession::GetDatabaseNames(TStringArray& AList)
{
    std::lock_guard<std::recursive_mutex> lock(FDatabaseSection);
    AList.clear();
    for (THLVDatabase* database : FDatabases)
        AList.push_back(database->DatabaseName());
    SortStrings(AList);
}

} // namespace hlv
