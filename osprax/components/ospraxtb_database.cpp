// ISAM dataset components, database component: names and paths, connecting through the session, transactions and
// backup and restore.
#include "osprax/components/ospraxtb_database.h"

#include "osprax/components/ospraxtb.h"
#include "osprax/components/ospraxtb_engine.h"
#include "osprax/components/ospraxtb_session.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/storage/ospraxen_session.h"

namespace osprax {

namespace {

// "\" is read as a separator; "/" is this system's.
String CanonicalSlashes(const String& AValue)
{
    String result = AValue;
    for (char16_t& c : result)
        if (c == u'\\')
            c = u'/';
    return result;
}

// A single "/" is kept, so the root directory survives: "/data//" becomes "/data" and "//" becomes
// "/".
String TrimTrailingSlashes(String AValue)
{
    while (AValue.size() > 1 && AValue.back() == u'/')
        AValue.pop_back();
    return AValue;
}

// Converts the names in order. The first one that does not fit the code page raises, so the engine
// never receives a partial list.
std::vector<std::string> EngineNames(const std::vector<String>& ANames)
{
    std::vector<std::string> names;
    for (const String& name : ANames)
        names.push_back(ToEngineText(name));
    return names;
}

} // namespace

// The owner serves as the session when it is one; otherwise the default session is used, and
// having neither raises. The database registers itself with the session, which the destructor has
// to undo.
TOSPRAXDatabase::TOSPRAXDatabase(TCVNComponent* AOwner) : TCVNComponent(AOwner)
{
    TOSPRAXSession* session = dynamic_cast<TOSPRAXSession*>(AOwner);
    if (session == nullptr)
        session = GetDefaultSessionComponent();
    if (session == nullptr)
        OSPRAXDatabaseError(u"The ISAM engine has not been created");
    FSession = session;
    FSessionName = session->SessionName();
    session->AddDatabase(this);
}

TOSPRAXDatabase::~TOSPRAXDatabase()
{
    Destroying();
    try {
        // Closing comes before leaving the session, because DoDisconnect closes the handle through
        // FSession.
        Close();
    } catch (...) {
        // Freeing goes on.
    }
    DetachClients();
    if (FSession != nullptr)
        FSession->RemoveDatabase(this);
}

// Called for a session that is going away; another session than the current one is ignored. The
// database closes while FSession is still set, and clearing the pointer afterwards keeps the
// destructor from calling into the freed session.
void TOSPRAXDatabase::SessionDestroying(TOSPRAXSession* ASession)
{
    if (ASession != FSession)
        return;
    try {
        Close();
    } catch (...) {
    }
    FSession = nullptr;
    FSessionName.clear();
}

void TOSPRAXDatabase::CheckOpen() const
{
    if (FHandle == nullptr)
        OSPRAXDatabaseError(u"Cannot perform this operation on a closed database");
}

void TOSPRAXDatabase::CheckClosed() const
{
    if (FHandle != nullptr)
        OSPRAXDatabaseError(u"Cannot perform this operation on an open database");
}

// ---- Properties -----------------------------------------------------------------------------------------------------

void TOSPRAXDatabase::SetDatabaseName(const String& AValue)
{
    const String value = CanonicalSlashes(AValue);
    // Compared after the slashes are converted, so setting the same name again is accepted even
    // while the database is open.
    if (value == FDatabaseName)
        return;
    CheckClosed();
    if (!value.empty() && !FTemporary && IsPathName(ToEngineText(value)))
        OSPRAXDatabaseErrorFmt(u"Database name '%s' is not valid", {value});
    // Runs before the assignment, so a refused name leaves the old one in place. It may also
    // delete an idle temporary database that holds the name.
    ValidateName(value);
    FDatabaseName = value;
}

void TOSPRAXDatabase::SetDirectory(const String& AValue)
{
    // Backslashes are converted first so that a trailing one is trimmed too: "data\" becomes
    // "data/" and then "data".
    const String value = TrimTrailingSlashes(CanonicalSlashes(AValue));
    if (value == FDirectory)
        return;
    CheckClosed();
    FDirectory = value;
}

void TOSPRAXDatabase::SetRemoteDatabase(const String& AValue)
{
    String value = CanonicalSlashes(AValue);
    // Separators go from both ends, and unlike in SetDirectory nothing is kept of a lone one:
    // "\sales\" becomes "sales" and "/" becomes empty.
    while (!value.empty() && value.back() == u'/')
        value.pop_back();
    while (!value.empty() && value.front() == u'/')
        value.erase(0, 1);
    if (value == FRemoteDatabase)
        return;
    CheckClosed();
    FRemoteDatabase = value;
}

void TOSPRAXDatabase::SetSessionName(const String& AValue)
{
    if (AValue == FSessionName)
        return;
    CheckClosed();
    FSessionName = AValue;
    // The session need not exist yet: the lookup is optional here, and DoConnect repeats it as a
    // required one.
    ResolveSession(false);
}

void TOSPRAXDatabase::SetKeepConnection(bool AValue)
{
    if (AValue == FKeepConnection)
        return;
    FKeepConnection = AValue;
    // Switching this off closes the database at once if nothing refers to it; with references left
    // it stays open.
    if (!AValue && FRefCount == 0)
        Close();
}

void TOSPRAXDatabase::SetKeepTablesOpen(bool AValue)
{
    CheckClosed();
    FKeepTablesOpen = AValue;
}

// Keeps names unique within the session. A temporary database with no references gives way and is
// deleted, its destructor taking it off the session's list; any other holder of the name raises.
// Pointers to such an idle temporary database are invalid after this call.
void TOSPRAXDatabase::ValidateName(const String& AName)
{
    if (AName.empty() || FSession == nullptr)
        return;
    TOSPRAXDatabase* other = FSession->FindDatabase(AName);
    if (other == nullptr || other == this)
        return;
    if (!other->Temporary() || other->RefCount() != 0)
        OSPRAXDatabaseErrorFmt(u"Database name '%s' already exists", {AName});
    delete other;
}

void TOSPRAXDatabase::ResolveSession(bool ARequired)
{
    if (IsDestroying()) {
        FSession = nullptr;
        return;
    }
    TOSPRAXEngine* engine = GetEngine();
    TOSPRAXSession* session = nullptr;
    // Both calls look up FSessionName; ARequired selects which one is used, and without an engine
    // only a required lookup raises.
    if (engine != nullptr)
        session = ARequired ? engine->GetSessionByName(FSessionName) : engine->FindSession(FSessionName);
    else if (ARequired)
        OSPRAXDatabaseError(u"The ISAM engine has not been created");
    // Moves the database from the old session's list to the new one's, so that it is not
    // registered with both.
    if (session != nullptr && session != FSession) {
        if (FSession != nullptr)
            FSession->RemoveDatabase(this);
        FSession = session;
        session->AddDatabase(this);
    }
    if (!ARequired || FSession == nullptr)
        return;
    // The session may have changed since the name was set, so the name is checked again here. On a
    // clash it is cleared before the exception goes on, and a further DoConnect of a database that
    // is not temporary reports a missing name until one is set.
    try {
        ValidateName(FDatabaseName);
    } catch (...) {
        FDatabaseName.clear();
        throw;
    }
    FSession->SetActive(true);
}

// ---- Connecting -----------------------------------------------------------------------------------------------------

void TOSPRAXDatabase::DoConnect()
{
    // An existing handle, opened or acquired, makes connecting again do nothing.
    if (FHandle != nullptr)
        return;
    if (FDatabaseName.empty() && !FTemporary)
        OSPRAXDatabaseError(u"Database name is missing");
    ResolveSession(true);
    FSession->SetActive(true);
    // Fetched only after the session has been resolved and activated, since the lookup may have
    // switched to another session.
    TOSPRAXSessionManager* manager = FSession->Handle();
    // A remote session opens by FRemoteDatabase, and FDirectory plays no part. Otherwise
    // FDatabaseName is used, trimmed of blanks.
    if (FSession->SessionType() == stRemote) {
        FHandle = manager->OpenDatabase(ToEngineText(FRemoteDatabase), "", FKeepTablesOpen, false, false);
    } else {
        const std::string name(TrimBlanks(ToEngineText(FDatabaseName)));
        // For a memory database the path comes from the session manager's DoGetPath rather than
        // from FDirectory.
        if (IsMemoryDirectory(name)) {
            const std::string memoryName = TrimBackslashes(name);
            std::string path;
            manager->DoGetPath(memoryName, path);
            FHandle = manager->OpenDatabase(memoryName, path, FKeepTablesOpen, false, false);
        } else {
            FHandle = manager->OpenDatabase(name, ToEngineText(FDirectory), FKeepTablesOpen, false, false);
        }
    }
    // This handle was opened here, so DoDisconnect has to close it through the session manager.
    FAcquiredHandle = false;
}

void TOSPRAXDatabase::DoDisconnect()
{
    if (FHandle == nullptr)
        return;
    // The datasets are closed while the handle they work on still exists.
    CloseDataSets();
    // An acquired handle is not closed: the component only removes itself as the callback object
    // and lets go of the pointer.
    if (FAcquiredHandle) {
        FHandle->SetCallbackDatabaseObject(nullptr);
        FAcquiredHandle = false;
    } else if (FSession != nullptr && FSession->Handle() != nullptr) {
        FSession->Handle()->CloseDatabase(FHandle, false);
    }
    FHandle = nullptr;
    FRefCount = 0;
}

// Takes over a manager opened elsewhere and reads name and directory from it, replacing the
// component's own values without the checks of the setters.
void TOSPRAXDatabase::AcquireHandle(TOSPRAXDatabaseManager* AManager)
{
    FHandle = AManager;
    FAcquiredHandle = true;
    FDatabaseName = FromEngineText(AManager->Name());
    FDirectory = FromEngineText(AManager->Directory());
}

void TOSPRAXDatabase::DoGetTableNames(TStringArray& AList, bool /*ASystemTables*/)
{
    CheckOpen();
    std::vector<std::string> names;
    FHandle->ListTableNames(names, false);
    // Cleared only after the engine has answered, so an exception from ListTableNames leaves the
    // caller's list as it was.
    AList.clear();
    for (const std::string& name : names)
        AList.push_back(FromEngineText(name));
}

// ---- Transactions ---------------------------------------------------------------------------------------------------

void TOSPRAXDatabase::StartTransaction(const std::vector<String>* ATables)
{
    CheckOpen();
    if (FHandle->InTransaction())
        OSPRAXDatabaseErrorFmt(u"Database '%s' already has an active transaction", {FDatabaseName});
    // The event comes before the engine starts the transaction, so an exception from its handler
    // prevents the start.
    if (FOnStartTransaction)
        FOnStartTransaction(this);
    std::vector<std::string> tables;
    if (ATables != nullptr)
        tables = EngineNames(*ATables);
    // An empty table list is passed on as nullptr, exactly like a missing one.
    FHandle->StartTransaction(false, tables.empty() ? nullptr : &tables);
}

void TOSPRAXDatabase::Commit(bool AForceFlush)
{
    CheckOpen();
    if (!FHandle->InTransaction())
        OSPRAXDatabaseErrorFmt(u"Database '%s' has no active transaction", {FDatabaseName});
    FHandle->CommitTransaction(AForceFlush, true, false);
    // Fired after the engine has committed; if CommitTransaction raises, the event does not occur.
    if (FOnCommit)
        FOnCommit(this);
}

void TOSPRAXDatabase::Rollback()
{
    CheckOpen();
    if (!FHandle->InTransaction())
        OSPRAXDatabaseErrorFmt(u"Database '%s' has no active transaction", {FDatabaseName});
    FHandle->RollbackTransaction(false);
    // As with Commit, the handler runs only once the engine has finished without raising.
    if (FOnRollback)
        FOnRollback(this);
}

// ---- Backup and restore ---------------------------------------------------------------------------------------------

namespace {

// Relays the database manager's progress and log hooks to the component's events while one operation runs.
class TProgressRelay {
public:
    TProgressRelay(TOSPRAXDatabase* ADatabase, TOSPRAXDatabaseManager* AManager, const TSteppedProgressEvent& AProgress,
                   const TLogEvent& ALog)
        : FManager(AManager)
    {
        // The hooks hold references to the events, not copies, so the events must live as long as
        // the relay. Each hook tests its event when called, and an unset one is skipped.
        AManager->SetOnSteppedProgress([ADatabase, &AProgress](const std::string& AStep, uint16_t APercent) {
            if (AProgress)
                AProgress(ADatabase, FromEngineText(AStep), APercent);
        });
        AManager->SetOnLog([ADatabase, &ALog](const std::string& AMessage) {
            if (ALog)
                ALog(ADatabase, FromEngineText(AMessage));
        });
    }
    // Also runs when the operation raises, so the manager is not left with hooks that refer to
    // this component's events.
    ~TProgressRelay()
    {
        FManager->SetOnSteppedProgress(nullptr);
        FManager->SetOnLog(nullptr);
    }

private:
    TOSPRAXDatabaseManager* FManager;
};

} // namespace

bool TOSPRAXDatabase::Backup(const String& ABackupName, const String& ABackupDescription, uint8_t ACompression,
                             const std::vector<String>& ABackupTables)
{
    CheckOpen();
    // The relay must stay a named local: its lifetime spans the whole Backup call, including the
    // conversion of the arguments.
    TProgressRelay relay(this, FHandle, FOnBackupProgress, FOnBackupLog);
    // The last two arguments tell the engine whether a progress and a log handler are set.
    return FHandle->Backup(ToEngineText(ABackupName), ToEngineText(ABackupDescription), ACompression,
                           EngineNames(ABackupTables), static_cast<bool>(FOnBackupProgress),
                           static_cast<bool>(FOnBackupLog));
}

bool TOSPRAXDatabase::BackupInfo(const String& ABackupName, String& ABackupDescription, double& ABackupDateTime,
                                 std::vector<String>& ABackupTables)
{
    CheckOpen();
    // The description goes in as well as out, so the caller's text must itself fit the code page
    // or the call raises.
    std::string description = ToEngineText(ABackupDescription);
    std::vector<std::string> tables;
    const bool result = FHandle->BackupInfo(ToEngineText(ABackupName), description, ABackupDateTime, tables);
    // Description and table list are overwritten whatever the result, so the caller's previous
    // contents are gone even when it is false.
    ABackupDescription = FromEngineText(description);
    ABackupTables.clear();
    for (const std::string& table : tables)
        ABackupTables.push_back(FromEngineText(table));
    return result;
}

bool TOSPRAXDatabase::Restore(const String& ABackupName, const std::vector<String>& ABackupTables)
{
    CheckOpen();
    // Works as in Backup, but with the restore events, and the hooks are removed on return or
    // exception.
    TProgressRelay relay(this, FHandle, FOnRestoreProgress, FOnRestoreLog);
    return FHandle->Restore(ToEngineText(ABackupName), EngineNames(ABackupTables),
                            static_cast<bool>(FOnRestoreProgress), static_cast<bool>(FOnRestoreLog));
}

} // namespace osprax
