// ISAM dataset components, session component: activation of the engine session, settings, the database registry,
// table passwords, remote login and automatic session names.
#include "osprax/components/ospraxtb_session.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "osprax/components/ospraxtb.h"
#include "osprax/components/ospraxtb_database.h"
#include "osprax/components/ospraxtb_engine.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/storage/ospraxen.h"

namespace osprax {

namespace {

// Guards only the copying and replacing of the connector, not its call, so a slow login in one
// session does not hold up another session's activation.
std::mutex ConnectorLock;
TOSPRAXRemoteConnector RemoteConnector; // guarded by ConnectorLock

TOSPRAXEngineInstance& EngineInstance()
{
    // A missing engine becomes an error here, so callers can use the reference without a test.
    // Code that must also run after the engine is gone, such as the destructor, calls
    // GetEngineInstance itself and tests for null.
    TOSPRAXEngineInstance* instance = GetEngineInstance();
    if (instance == nullptr)
        OSPRAXDatabaseError(u"The ISAM engine has not been created");
    return *instance;
}

// Host names and addresses of this machine.
bool IsLoopback(const String& AHost)
{
    // A comparison of text, with no name lookup: this machine's own network name counts as another
    // host. So does an empty name.
    const String host = LowerCase(TrimText(AHost));
    return host == u"localhost" || host == u"::1" || host == u"[::1]" || host.rfind(u"127.", 0) == 0 ||
           host == u"localhost.localdomain";
}

} // namespace

void SetRemoteConnector(TOSPRAXRemoteConnector AConnector)
{
    // Replaces the connector for later activations; sessions that are already connected are not
    // touched. An empty function takes the connector away, and activating a remote session then
    // fails.
    std::lock_guard<std::mutex> guard(ConnectorLock);
    RemoteConnector = std::move(AConnector);
}

TOSPRAXSession::TOSPRAXSession(TCVNComponent* AOwner)
    : TCVNComponent(AOwner), FRemoteEncryptionPassword(String(AnsiToUnicode(OSPRAXDefaultSessionPassword))),
      FRemoteParams(std::make_unique<TOSPRAXParams>(this))
{
    // Comes before the registration below: a constructor that throws never gets its destructor
    // run, so a session already added would stay in the engine's list as a dangling pointer.
    CheckAutoSessions(false);
    EngineInstance().AddSession(this);
    std::error_code error;
    // This overload reports failure through the error code instead of throwing; the directory then
    // falls back to /tmp.
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    FPrivateDir = error ? String(u"/tmp") : UTF8ToString(temp.string());
}

TOSPRAXSession::~TOSPRAXSession()
{
    Destroying();
    try {
        // Closes the databases and the engine session and runs the shutdown handler, but only if
        // the session is active. No exception may leave a destructor, as that would end the
        // process.
        SetActive(false);
    } catch (...) {
        // Freeing goes on.
    }
    // The databases this session owns go first, while the registry they leave still exists.
    DestroyComponents();
    {
        TCVNCriticalSectionGuard guard(FDatabaseSection);
        // Walks a copy of the list, so a database that takes itself off the registry during the
        // call does not invalidate the iteration.
        for (TOSPRAXDatabase* database : std::vector<TOSPRAXDatabase*>(FDatabases))
            database->SessionDestroying(this);
        FDatabases.clear();
    }
    // The engine may already be gone at this point, so this asks for the pointer and skips the
    // cleanup when it is null; EngineInstance would throw instead.
    if (TOSPRAXEngineInstance* instance = GetEngineInstance()) {
        if (FAutoSessionName)
            instance->ReleaseSessionNumber(FSessionNumber);
        instance->RemoveSession(this);
    }
    // The default session is a plain global pointer and would dangle after this object is freed.
    if (osprax::GetDefaultSession() == this)
        SetDefaultSession(nullptr);
}

// ---- State ----------------------------------------------------------------------------------------------------------

void TOSPRAXSession::SetActive(bool AValue)
{
    // Setting the present state again does nothing, so the startup and shutdown handlers do not
    // run a second time. A session that wraps an acquired handle counts as active too.
    if (AValue != Active())
        DoSetActive(AValue);
}

TOSPRAXSessionManager* TOSPRAXSession::GetHandle()
{
    if (FHandle == nullptr)
        SetActive(true);
    return FHandle;
}

void TOSPRAXSession::CheckActive() const
{
    if (FHandle == nullptr)
        OSPRAXDatabaseError(u"Cannot perform this operation on an inactive session");
}

void TOSPRAXSession::CheckInactive() const
{
    if (FHandle != nullptr)
        OSPRAXDatabaseError(u"Cannot perform this operation on an active session");
}

// Copies the stored settings into a freshly started engine session. The fields are the lasting
// copy: they can be set while the session is closed and are applied here at each activation, while
// setters called later pass their value on directly.
void TOSPRAXSession::ConfigureEngineSession()
{
    // The number tells engine sessions apart from the component's name. It is -1 without an
    // automatic name, so "Main" becomes "Main_-1"; an automatic "Session1_1" with number 0 becomes
    // "Session1_1_0".
    FHandle->SetName(ToEngineText(FSessionName + u"_" + IntToStr(FSessionNumber)));
    FHandle->SetPrivateDirectory(ToEngineText(FPrivateDir));
    FHandle->SetStrictChangeDetection(FStrictChangeDetection);
    FHandle->SetForceBufferFlush(FForceBufferFlush);
    FHandle->SetLockRetries(FLockRetryCount);
    FHandle->SetLockWait(FLockWaitTime);
    FHandle->SetLockProtocol(FLockProtocol);
    FHandle->SetProgress(FProgressSteps);
    // The callback holds a bare pointer to this object, so the engine session must not ask for a
    // password once the component is gone.
    FHandle->SetOnPassword([this]() { return GetPassword(); });
    FHandle->SetInsideEngine(true);
}

// Does the work for both directions without comparing states, which is SetActive's part. A failed
// activation calls it again with false to undo what was done so far.
void TOSPRAXSession::DoSetActive(bool AValue)
{
    TOSPRAXEngineInstance& instance = EngineInstance();
    if (AValue) {
        instance.SetActive(true);
        // Runs while the handle is still null, so the handler can supply the session name or
        // change connection settings; the name is checked only afterwards.
        if (FOnStartup)
            FOnStartup(this);
        if (FSessionName.empty())
            OSPRAXDatabaseError(u"Session name is missing");
        // A session other than the default one brings the default session up first. The comparison
        // with this keeps a session from activating itself recursively.
        if (!Default())
            if (TOSPRAXInstanceSession* defaultSession = osprax::GetDefaultSession(); defaultSession != nullptr &&
                                                                                     defaultSession != this)
                defaultSession->SetActive(true);
        // From this assignment on the session counts as active, though it is not configured yet.
        // Each failure below therefore has to pass through the catch block, which closes the
        // handle again.
        FHandle = instance.Handle()->StartSession();
        FAcquiredHandle = false;
        try {
            ConfigureEngineSession();
            if (FSessionType == stLocal) {
                FHandle->SetIsRemote(false);
                return;
            }
            // Warnings go out before the connection is made and do not stop it. Without a warning
            // handler they are dropped.
            for (const String& warning : RemoteWarnings())
                if (instance.OnWarning())
                    instance.OnWarning()(warning);
            FHandle->SetIsEncrypted(FRemoteEncryption);
            FHandle->SetEncryptPassword(ToEngineText(FRemoteEncryptionPassword));
            FHandle->SetCompression(FRemoteCompression);
            FHandle->SetHost(ToEngineText(FRemoteHost));
            FHandle->SetAddress(ToEngineText(FRemoteAddress));
            FHandle->SetPort(FRemotePort);
            FHandle->SetService(ToEngineText(FRemoteService));
            FHandle->SetTracing(FRemoteTrace);
            FHandle->SetUserName(ToEngineText(FRemoteUser));
            FHandle->SetPassword(ToEngineText(FRemotePassword));
            FHandle->SetTimeOut(FRemoteTimeout);
            FHandle->SetPing(FRemotePing);
            FHandle->SetPingInterval(FRemotePingInterval);
            FHandle->SetIsRemote(true);
            TOSPRAXRemoteConnector connector;
            {
                // Copies the connector and releases the lock before the call. The mutex is not
                // recursive, so a connector that called SetRemoteConnector while it was held would
                // deadlock.
                std::lock_guard<std::mutex> guard(ConnectorLock);
                connector = RemoteConnector;
            }
            if (!connector)
                OSPRAXDatabaseError(u"Remote ISAM sessions are not available: this build has no ISAM client/server "
                                    u"layer yet");
            // The connector gets a session that is already active and fully configured. If it
            // throws, the session is closed again and the caller sees the connector's error.
            connector(this);
        } catch (...) {
            // Closes the databases and the engine session as a normal close does, including the
            // shutdown handler, before the original error goes on to the caller.
            DoSetActive(false);
            throw;
        }
        return;
    }
    {
        TCVNCriticalSectionGuard guard(FDatabaseSection);
        // Deleting or closing a database can shrink the list during the loop, so it runs backwards
        // and checks the index again. With three entries, if handling the third removes two, index
        // 2 exceeds the size of 1 and is skipped, and index 1 is still handled.
        for (size_t i = FDatabases.size(); i > 0; --i) {
            if (i > FDatabases.size())
                continue;
            TOSPRAXDatabase* database = FDatabases[i - 1];
            // A temporary database belongs to the session and is freed. One that is already being
            // destroyed is only closed, since its own destructor may have led here and a second
            // delete would corrupt memory.
            if (database->Temporary() && !database->IsDestroying())
                delete database;
            else
                database->Close();
        }
    }
    // An acquired handle belongs to the engine, which goes on using it, so it is only let go. A
    // handle from StartSession is disconnected if needed and then closed.
    if (FAcquiredHandle) {
        FAcquiredHandle = false;
    } else if (FHandle != nullptr) {
        if (FHandle->IsRemote() && FHandle->Connected())
            FHandle->RemoteRequests().Disconnect();
        FHandle->EngineManager()->CloseSession(FHandle);
    }
    // Cleared before the shutdown handler runs, so the handler sees an inactive session and may
    // change connection settings.
    FHandle = nullptr;
    if (FOnShutdown)
        FOnShutdown(this);
}

// Takes the engine session's settings over into the fields, the reverse of ConfigureEngineSession.
// No session is started and no startup handler runs.
void TOSPRAXSession::AcquireHandle(TOSPRAXSessionManager* ASessionManager)
{
    FHandle = ASessionManager;
    FAcquiredHandle = true;
    // Written straight to the field: the handle is already set, so SetSessionName would refuse the
    // change as one on an active session.
    FSessionName = FromEngineText(ASessionManager->Name());
    FPrivateDir = FromEngineText(ASessionManager->PrivateDirectory());
    FStrictChangeDetection = ASessionManager->StrictChangeDetection();
    FForceBufferFlush = ASessionManager->ForceBufferFlush();
    FLockRetryCount = ASessionManager->LockRetries();
    FLockWaitTime = ASessionManager->LockWait();
    // The cast relies on the engine using the same numbers as TLockProtocol: 0 for pessimistic, 1
    // for optimistic.
    FLockProtocol = static_cast<TLockProtocol>(ASessionManager->LockProtocol());
    FProgressSteps = ASessionManager->Progress();
    ASessionManager->SetOnPassword([this]() { return GetPassword(); });
}

// ---- Names ----------------------------------------------------------------------------------------------------------

void TOSPRAXSession::SetSessionName(const String& AValue)
{
    if (AValue == FSessionName)
        return;
    // An automatic name can be changed only through UpdateAutoSessionName, which raises the
    // updating flag around its call.
    if (FAutoSessionName && !FUpdatingAutoSessionName)
        OSPRAXDatabaseError(u"Cannot perform this operation on the active auto-session");
    CheckInactive();
    // An empty name is accepted here without a search, since an inactive session may be unnamed;
    // DoSetActive refuses to start it.
    if (!AValue.empty()) {
        TOSPRAXInstanceSession* found = EngineInstance().FindSession(AValue);
        if (found != nullptr && found != this)
            OSPRAXDatabaseErrorFmt(u"Session name '%s' already exists", {AValue});
    }
    FSessionName = AValue;
}

// Looks at the other sessions under the same owner; a session without an owner is not checked.
// With true, any other session is an error, as needed to turn automatic naming on. With false,
// only one that already has an automatic name is, as needed when a session is added.
void TOSPRAXSession::CheckAutoSessions(bool AOnlySession) const
{
    const TCVNComponent* owner = Owner();
    if (owner == nullptr)
        return;
    for (int i = 0; i < owner->ComponentCount(); ++i) {
        const auto* session = dynamic_cast<const TOSPRAXSession*>(owner->Components(i));
        if (session == nullptr || session == this)
            continue;
        if (AOnlySession)
            OSPRAXDatabaseError(u"The active auto-session can be the only active session");
        if (session->FAutoSessionName)
            OSPRAXDatabaseError(u"This auto-session already exists");
    }
}

void TOSPRAXSession::SetAutoSessionName(bool AValue)
{
    if (AValue == FAutoSessionName)
        return;
    if (AValue) {
        // Both checks come before the number is reserved, so a refusal leaves no number taken.
        CheckInactive();
        CheckAutoSessions(true);
        FSessionNumber = EngineInstance().GetNextSessionNumber();
        FAutoSessionName = true;
        UpdateAutoSessionName();
    } else {
        // Gives the number back for reuse; the session keeps its last automatic name as an
        // ordinary one.
        EngineInstance().ReleaseSessionNumber(FSessionNumber);
        FAutoSessionName = false;
    }
}

void TOSPRAXSession::UpdateAutoSessionName()
{
    // The flag lets SetSessionName through for this one call. It is cleared on the error path too,
    // or later outside changes to the name would be let through.
    FUpdatingAutoSessionName = true;
    try {
        // Numbers count from 0 but names from 1: component "Session1" with number 0 becomes
        // "Session1_1".
        SetSessionName(Name() + u"_" + IntToStr(FSessionNumber + 1));
    } catch (...) {
        FUpdatingAutoSessionName = false;
        throw;
    }
    FUpdatingAutoSessionName = false;
    PropagateSessionName();
}

void TOSPRAXSession::SetComponentName(const String& AValue)
{
    // The component's name has to change first, because the automatic session name is built from
    // it.
    SetName(AValue);
    if (FAutoSessionName)
        UpdateAutoSessionName();
}

void TOSPRAXSession::PropagateSessionName()
{
    const TCVNComponent* owner = Owner();
    if (owner == nullptr)
        return;
    // Reaches the databases under the same owner, whatever session name they had before, so they
    // keep pointing at this session after a rename. Names that differ only in case are left alone.
    for (int i = 0; i < owner->ComponentCount(); ++i)
        if (auto* database = dynamic_cast<TOSPRAXDatabase*>(owner->Components(i)))
            if (!SameText(database->SessionName(), FSessionName))
                database->SetSessionName(FSessionName);
}

// ---- Settings -------------------------------------------------------------------------------------------------------

void TOSPRAXSession::SetPrivateDir(const String& AValue)
{
    if (AValue == FPrivateDir)
        return;
    FPrivateDir = AValue;
    if (FHandle != nullptr)
        FHandle->SetPrivateDirectory(ToEngineText(AValue));
}

void TOSPRAXSession::SetProgressSteps(uint16_t AValue)
{
    // Values above 100 are ignored without an error and the old setting stays; 0 is accepted.
    if (AValue > 100 || AValue == FProgressSteps)
        return;
    FProgressSteps = AValue;
    if (FHandle != nullptr)
        FHandle->SetProgress(AValue);
}

void TOSPRAXSession::SetForceBufferFlush(bool AValue)
{
    if (AValue == FForceBufferFlush)
        return;
    FForceBufferFlush = AValue;
    if (FHandle != nullptr)
        FHandle->SetForceBufferFlush(AValue);
}

void TOSPRAXSession::SetStrictChangeDetection(bool AValue)
{
    if (AValue == FStrictChangeDetection)
        return;
    FStrictChangeDetection = AValue;
    if (FHandle != nullptr)
        FHandle->SetStrictChangeDetection(AValue);
}

void TOSPRAXSession::SetLockRetryCount(uint8_t AValue)
{
    if (AValue == FLockRetryCount)
        return;
    FLockRetryCount = AValue;
    if (FHandle != nullptr)
        FHandle->SetLockRetries(AValue);
}

void TOSPRAXSession::SetLockWaitTime(uint16_t AValue)
{
    if (AValue == FLockWaitTime)
        return;
    FLockWaitTime = AValue;
    if (FHandle != nullptr)
        FHandle->SetLockWait(AValue);
}

void TOSPRAXSession::SetLockProtocol(TLockProtocol AValue)
{
    if (AValue == FLockProtocol)
        return;
    FLockProtocol = AValue;
    if (FHandle != nullptr)
        FHandle->SetLockProtocol(AValue);
}

template <class T> void TOSPRAXSession::SetConnectionSetting(T& AField, const T& AValue)
{
    // Equality is tested first, so assigning the same value to an active session is harmless. A
    // real change needs a closed session, because DoSetActive hands these values to the engine
    // only once, before connecting.
    if (AField == AValue)
        return;
    CheckInactive();
    AField = AValue;
}

void TOSPRAXSession::SetSessionType(TSessionType AValue) { SetConnectionSetting(FSessionType, AValue); }
void TOSPRAXSession::SetRemoteEncryption(bool AValue) { SetConnectionSetting(FRemoteEncryption, AValue); }
void TOSPRAXSession::SetRemoteEncryptionPassword(const String& AValue)
{
    SetConnectionSetting(FRemoteEncryptionPassword, AValue);
}
void TOSPRAXSession::SetRemoteHost(const String& AValue) { SetConnectionSetting(FRemoteHost, AValue); }
void TOSPRAXSession::SetRemoteAddress(const String& AValue) { SetConnectionSetting(FRemoteAddress, AValue); }
void TOSPRAXSession::SetRemotePort(int32_t AValue) { SetConnectionSetting(FRemotePort, AValue); }
void TOSPRAXSession::SetRemoteService(const String& AValue) { SetConnectionSetting(FRemoteService, AValue); }
void TOSPRAXSession::SetRemoteUser(const String& AValue) { SetConnectionSetting(FRemoteUser, AValue); }
void TOSPRAXSession::SetRemotePassword(const String& AValue) { SetConnectionSetting(FRemotePassword, AValue); }

void TOSPRAXSession::SetRemoteCompression(uint8_t AValue)
{
    if (AValue == FRemoteCompression)
        return;
    FRemoteCompression = AValue;
    if (FHandle != nullptr)
        FHandle->SetCompression(AValue);
}

void TOSPRAXSession::SetRemoteTrace(bool AValue)
{
    if (AValue == FRemoteTrace)
        return;
    FRemoteTrace = AValue;
    if (FHandle != nullptr)
        FHandle->SetTracing(AValue);
}

void TOSPRAXSession::SetRemoteTimeout(uint16_t AValue)
{
    // Raised to the minimum before the comparison, so the field and the engine see the same value:
    // 10 is stored as 60, and a second 10 changes nothing.
    AValue = std::max<uint16_t>(AValue, 60);
    if (AValue == FRemoteTimeout)
        return;
    FRemoteTimeout = AValue;
    if (FHandle != nullptr)
        FHandle->SetTimeOut(AValue);
}

void TOSPRAXSession::SetRemotePing(bool AValue)
{
    if (AValue == FRemotePing)
        return;
    FRemotePing = AValue;
    if (FHandle != nullptr)
        FHandle->SetPing(AValue);
}

void TOSPRAXSession::SetRemotePingInterval(uint16_t AValue)
{
    AValue = std::max<uint16_t>(AValue, 30);
    if (AValue == FRemotePingInterval)
        return;
    FRemotePingInterval = AValue;
    if (FHandle != nullptr)
        FHandle->SetPingInterval(AValue);
}

TStringArray TOSPRAXSession::RemoteWarnings() const
{
    TStringArray warnings;
    const String target = FRemoteHost.empty() ? FRemoteAddress : FRemoteHost;
    if (FSessionType != stRemote || IsLoopback(target))
        return warnings;
    // At most one warning results: without encryption the password plays no part, so it is not
    // looked at.
    if (!FRemoteEncryption)
        warnings.push_back(FormatMessageParams(
            u"The ISAM session '%s' connects to '%s' without encryption", TStringArray{FSessionName, target}));
    else if (FRemoteEncryptionPassword == AnsiToUnicode(OSPRAXDefaultSessionPassword))
        warnings.push_back(FormatMessageParams(
            u"The ISAM session '%s' encrypts its connection to '%s' with the default password",
            TStringArray{FSessionName, target}));
    return warnings;
}

String TOSPRAXSession::CurrentRemoteUser() const
{
    return FHandle != nullptr ? FromEngineText(FHandle->UserName()) : String();
}

int32_t TOSPRAXSession::CurrentRemoteID() const
{
    return FHandle != nullptr ? FHandle->RemoteID() : 0;
}

String TOSPRAXSession::CurrentServerUser() const
{
    return FHandle != nullptr && FHandle->InsideEngine() ? FromEngineText(FHandle->UserName()) : String();
}

// ---- Databases ------------------------------------------------------------------------------------------------------

void TOSPRAXSession::AddDatabase(TOSPRAXDatabase* ADatabase)
{
    TCVNCriticalSectionGuard guard(FDatabaseSection);
    FDatabases.push_back(ADatabase);
}

void TOSPRAXSession::RemoveDatabase(TOSPRAXDatabase* ADatabase)
{
    TCVNCriticalSectionGuard guard(FDatabaseSection);
    // Takes off one entry and ignores a database that is not listed. The list does not own its
    // databases, so nothing is freed here.
    const auto it = std::find(FDatabases.begin(), FDatabases.end(), ADatabase);
    if (it != FDatabases.end())
        FDatabases.erase(it);
}

int32_t TOSPRAXSession::DatabaseCount()
{
    TCVNCriticalSectionGuard guard(FDatabaseSection);
    return static_cast<int32_t>(FDatabases.size());
}

TOSPRAXDatabase* TOSPRAXSession::Databases(int32_t AIndex)
{
    // The lock covers the lookup only; the caller has to make sure that the returned database
    // stays alive.
    TCVNCriticalSectionGuard guard(FDatabaseSection);
    if (AIndex < 0 || AIndex >= static_cast<int32_t>(FDatabases.size()))
        OSPRAXDatabaseErrorFmt(u"List index out of bounds (%s)", {IntToStr(AIndex)});
    return FDatabases[static_cast<size_t>(AIndex)];
}

TOSPRAXDatabase* TOSPRAXSession::FindDatabase(const String& ADatabaseName)
{
    TCVNCriticalSectionGuard guard(FDatabaseSection);
    for (TOSPRAXDatabase* database : FDatabases)
        if ((!database->DatabaseName().empty() || database->Temporary()) &&
            SameText(database->DatabaseName(), ADatabaseName))
            return database;
    return nullptr;
}

TOSPRAXDatabase* TOSPRAXSession::DoFindDatabase(const String& ADatabaseName)
{
    {
        TCVNCriticalSectionGuard guard(FDatabaseSection);
        for (TOSPRAXDatabase* database : FDatabases)
            if (SameText(database->DatabaseName(), ADatabaseName))
                return database;
    }
    return FindDatabase(ADatabaseName);
}

TOSPRAXDatabase* TOSPRAXSession::OpenDatabase(const String& ADatabaseName)
{
    // The session comes up first, since opening a database needs an engine session.
    SetActive(true);
    TOSPRAXDatabase* database = DoFindDatabase(ADatabaseName);
    // Set only for a database made here, so a failed open frees that one and leaves a registered
    // one in place.
    TOSPRAXDatabase* created = nullptr;
    try {
        if (database == nullptr) {
            created = new TOSPRAXDatabase(this);
            database = created;
            database->SetTemporary(true);
            database->SetDatabaseName(ADatabaseName);
            // For a remote session the name is the database's name on the server. Locally a name
            // that is a path also serves as the directory, except for an in-memory directory;
            // other names get no directory here.
            if (FSessionType == stRemote)
                database->SetRemoteDatabase(ADatabaseName);
            else if (IsPathName(ToEngineText(ADatabaseName)) && !IsMemoryDirectory(ToEngineText(ADatabaseName)))
                database->SetDirectory(ADatabaseName);
            database->SetKeepConnection(FKeepConnections);
        }
        database->Open();
    } catch (...) {
        delete created;
        throw;
    }
    // Counted only after the open has succeeded, so a failure leaves the count as it was. Each
    // successful call needs one CloseDatabase.
    database->IncRefCount();
    return database;
}

void TOSPRAXSession::CloseDatabase(TOSPRAXDatabase* ADatabase)
{
    if (ADatabase == nullptr)
        return;
    // The count stops at 0. After two opens it is 2: the first close leaves 1 and the database
    // stays open, the second reaches 0 and closes it unless it keeps its connection.
    if (ADatabase->RefCount() > 0)
        ADatabase->DecRefCount();
    if (ADatabase->RefCount() == 0 && !ADatabase->KeepConnection()) {
        if (!ADatabase->Temporary())
            ADatabase->Close();
        else if (!ADatabase->IsDestroying())
            delete ADatabase;
    }
}

void TOSPRAXSession::DropConnections()
{
    TCVNCriticalSectionGuard guard(FDatabaseSection);
    for (size_t i = FDatabases.size(); i > 0; --i) {
        if (i > FDatabases.size())
            continue;
        TOSPRAXDatabase* database = FDatabases[i - 1];
        // KeepConnection is not asked: this is how temporary databases that CloseDatabase left
        // open at a count of 0 get freed.
        if (database->Temporary() && database->RefCount() == 0 && !database->IsDestroying())
            delete database;
    }
}

void TOSPRAXSession::GetDatabaseNames(std::vector<String>& AList)
{
    std::vector<String> names;
    {
        TCVNCriticalSectionGuard guard(FDatabaseSection);
        for (TOSPRAXDatabase* database : FDatabases)
            if (!database->Temporary())
                names.push_back(database->DatabaseName());
    }
    // Sorted without regard to case, outside the lock and on a local list; the caller's list is
    // replaced only at the end.
    std::sort(names.begin(), names.end(), [](const String& A, const String& B) { return CompareText(A, B) < 0; });
    AList = std::move(names);
}

void TOSPRAXSession::GetTableNames(const String& ADatabaseName, std::vector<String>& AList)
{
    AList.clear();
    TOSPRAXDatabase* database = OpenDatabase(ADatabaseName);
    try {
        if (database->Handle() != nullptr) {
            std::vector<std::string> names;
            database->Handle()->ListTableNames(names, false);
            for (const std::string& name : names)
                AList.push_back(FromEngineText(name));
        }
    } catch (...) {
        // Gives back the use that OpenDatabase counted, on the error path as well, or the database
        // would never fall to 0 and be released.
        CloseDatabase(database);
        throw;
    }
    CloseDatabase(database);
}

// ---- Table passwords ------------------------------------------------------------------------------------------------

void TOSPRAXSession::AddPassword(const String& APassword)
{
    // Passwords go straight to the engine session and the component keeps no copy, so there has to
    // be an open session to take them.
    CheckActive();
    FHandle->AddPassword(ToEngineText(APassword));
}

void TOSPRAXSession::RemovePassword(const String& APassword)
{
    CheckActive();
    FHandle->DeletePassword(ToEngineText(APassword));
}

void TOSPRAXSession::RemoveAllPasswords()
{
    CheckActive();
    FHandle->DeleteAllPasswords();
}

bool TOSPRAXSession::GetPassword()
{
    if (FOnPassword) {
        // Starts as false, so a handler that does nothing counts as a refusal. It has to add a
        // password and set this to true for the engine to try again.
        bool proceed = false;
        FOnPassword(this, proceed);
        return proceed;
    }
    // No dialog exists in the server: without a handler the engine fails with its access error.
    return false;
}

// ---- Server procedures --------------------------------------------------------------------------------------------

void TOSPRAXSession::SendProcedureProgress(const String& AStatus, uint16_t APercentDone, bool& AAbort)
{
    TOSPRAXEngineInstance* instance = GetEngineInstance();
    // A server engine: the instance's type, or a manager that a host made a server itself (ospsrvr).
    if (instance == nullptr || instance->Handle() == nullptr || !instance->Handle()->IsServer() || !FAcquiredHandle ||
        FHandle == nullptr)
        return;
    FHandle->DoProcedureProgress(ToEngineText(AStatus), APercentDone, AAbort);
}

// ---- Remote login ---------------------------------------------------------------------------------------------------

bool TOSPRAXSession::DoRemoteLogin(String& AUserName, String& APassword)
{
    bool proceed = true;
    if (FOnRemoteLogin)
        FOnRemoteLogin(this, AUserName, APassword, proceed);
    else
        proceed = false;
    // User and password reach the engine session even when the login is declined, so
    // CurrentRemoteUser then reports the name from the refused attempt.
    if (FHandle != nullptr) {
        FHandle->SetUserName(ToEngineText(AUserName));
        FHandle->SetPassword(ToEngineText(APassword));
    }
    return proceed;
}

void TOSPRAXSession::RemoteLoginOrRaise(String& AUserName, String& APassword)
{
    if (DoRemoteLogin(AUserName, APassword))
        return;
    // Names the same target as RemoteWarnings: the host, or the address when no host is set. The
    // user in the error is the one the handler left in AUserName.
    const String target = FRemoteHost.empty() ? FRemoteAddress : FRemoteHost;
    TOSPRAXErrorContext context;
    context.RemoteName = ToEngineText(target);
    context.UserName = ToEngineText(AUserName);
    // Raised through the engine manager when there is an instance, otherwise directly, so a
    // declined login ends in the same error code either way.
    if (TOSPRAXEngineInstance* instance = GetEngineInstance())
        instance->Handle()->RaiseError(OSPRAX_REMOTEINVLOGIN, context);
    RaiseEngineError(OSPRAX_REMOTEINVLOGIN, context);
}

} // namespace osprax
