// ISAM engine session manager: settings, table passwords, opening and closing databases, the owner's hooks and the
// remote requests.
#include "osprax/storage/ospraxen_session.h"

#include <mutex>

#include "osprax/storage/ospraxen.h"
#include "osprax/storage/ospraxen_dbmgr.h"
#include "osprax/storage/ospraxen_password.h"
#include "osprax/storage/ospraxen_sessionops.h"

namespace osprax {

namespace {

// Taken both when the factory is replaced and when a session copies it in RemoteRequests. The copy
// is called after the lock is released, so a slow factory, or one that registers another factory,
// does not run with the lock held.
std::mutex RemoteFactoryLock;
TOSPRAXRemoteRequestsFactory RemoteFactory; // guarded by RemoteFactoryLock

// Strips every byte up to and including the space at both ends, so tabs and line ends go too. The
// cast to uint8_t matters where char is signed: bytes from 0x80 up would be negative there and
// pass for blanks. For two blanks, "ab" and one blank, first stops at 2 and last at 4, which
// leaves "ab".
std::string TrimmedText(const std::string& AText)
{
    size_t first = 0;
    size_t last = AText.size();
    while (first < last && static_cast<uint8_t>(AText[first]) <= ' ')
        ++first;
    // For an all-blank text first has already reached the end, so this loop does not run and the
    // result is empty.
    while (last > first && static_cast<uint8_t>(AText[last - 1]) <= ' ')
        --last;
    return AText.substr(first, last - first);
}

} // namespace

// Affects only sessions that have not built their remote requests yet; one that has keeps the
// object it got.
void SetRemoteRequestsFactory(TOSPRAXRemoteRequestsFactory AFactory)
{
    std::lock_guard<std::mutex> guard(RemoteFactoryLock);
    RemoteFactory = std::move(AFactory);
}

// ---- Life cycle ---------------------------------------------------------------------------------------------------

TOSPRAXSessionManager::TOSPRAXSessionManager(TOSPRAXEngineManager* AEngineManager)
    : FEngineManager(AEngineManager), FPrivateDirectory(GetTempDirectoryName()),
      FOperations(std::make_unique<TOSPRAXLocalSession>(*this))
{
    // FEncryptDigest is kept as the MD5 digest of FEncryptPassword; SetEncryptPassword renews both
    // together for the same reason.
    FEncryptDigest = MD5DigestOfString(FEncryptPassword);
}

TOSPRAXSessionManager::~TOSPRAXSessionManager()
{
    // Each pass walks the live table: resetting one database frees the statements' result databases, which are
    // databases of this session too, so a list taken beforehand could name freed ones.
    for (const bool resetCursors : {false, true}) {
        // Handle 0 with a null object starts the walk from the beginning again for each of the two
        // passes.
        int32_t handle = 0;
        TCVNHandleObject* object = nullptr;
        while (FDatabaseManagers.NextObject(handle, object)) {
            // An exception leaving a destructor would end the process, and one database that fails
            // to reset must not keep the others from their turn.
            try {
                static_cast<TOSPRAXDatabaseManager*>(object)->Reset(resetCursors);
            } catch (...) {
            }
        }
    }
    FCallbackSessionObject.reset();
    // Tests the field rather than calling RemoteRequests(), which would build a connection object
    // just to disconnect it.
    if (FRemoteRequests != nullptr) {
        try {
            FRemoteRequests->Disconnect();
        } catch (...) {
        }
    }
    // The databases go before the passwords that their tables may still use.
    FDatabaseManagers.FreeObjects();
    FRemoteRequests.reset();
    FPasswordList.clear();
    FPasswordStack.clear();
}

// A snapshot of plain pointers that adds no use to the databases, so a pointer is good only until
// its database is closed. Callers may change the table while they loop over the result.
std::vector<TOSPRAXDatabaseManager*> TOSPRAXSessionManager::Databases() const
{
    std::vector<TOSPRAXDatabaseManager*> result;
    int32_t handle = 0;
    TCVNHandleObject* object = nullptr;
    while (FDatabaseManagers.NextObject(handle, object))
        result.push_back(static_cast<TOSPRAXDatabaseManager*>(object));
    return result;
}

// ---- Settings -----------------------------------------------------------------------------------------------------

std::string TOSPRAXSessionManager::PrivateDirectory() const
{
    // An empty setting stands for the current directory, which is looked up at each call and so
    // follows a later change of it.
    if (!FPrivateDirectory.empty())
        return FPrivateDirectory;
    return AddTrailingBackslash(GetCurrentDirectoryName());
}

void TOSPRAXSessionManager::SetPrivateDirectory(const std::string& AValue)
{
    // Trimming only decides whether the value is blank; a value that is not blank is stored with
    // its own spaces, plus the trailing backslash.
    if (TrimmedText(AValue).empty()) {
        FPrivateDirectory.clear();
        return;
    }
    const std::string value = AddTrailingBackslash(AValue);
    if (value != FPrivateDirectory)
        FPrivateDirectory = value;
}

// The setters below call this only on a real change and after storing the new value, so the
// operations object reads the new state when it looks at the session.
void TOSPRAXSessionManager::SettingChanged()
{
    FOperations->SettingChanged();
}

void TOSPRAXSessionManager::SetProgress(uint16_t AValue)
{
    if (AValue != FProgress) {
        FProgress = AValue;
        SettingChanged();
    }
}

void TOSPRAXSessionManager::SetForceBufferFlush(bool AValue)
{
    if (AValue != FForceBufferFlush) {
        FForceBufferFlush = AValue;
        SettingChanged();
    }
}

void TOSPRAXSessionManager::SetStrictChangeDetection(bool AValue)
{
    if (AValue != FStrictChangeDetection) {
        FStrictChangeDetection = AValue;
        SettingChanged();
    }
}

void TOSPRAXSessionManager::SetLockRetries(uint8_t AValue)
{
    if (AValue != FLockRetries) {
        FLockRetries = AValue;
        SettingChanged();
    }
}

void TOSPRAXSessionManager::SetLockWait(uint16_t AValue)
{
    if (AValue != FLockWait) {
        FLockWait = AValue;
        SettingChanged();
    }
}

void TOSPRAXSessionManager::SetLockProtocol(uint8_t AValue)
{
    if (AValue != FLockProtocol) {
        FLockProtocol = AValue;
        SettingChanged();
    }
}

void TOSPRAXSessionManager::SetIsRemote(bool AValue)
{
    // A change while connected is ignored without an error; a caller that needs to know must read
    // the setting back. The assignments below destroy the previous operations object, so this must
    // not be reached from inside one of its methods.
    if (Connected() || AValue == FIsRemote)
        return;
    FIsRemote = AValue;
    if (AValue)
        FOperations = std::make_unique<TOSPRAXRemoteSession>(*this);
    else
        FOperations = std::make_unique<TOSPRAXLocalSession>(*this);
}

void TOSPRAXSessionManager::SetIsEncrypted(bool AValue)
{
    if (!Connected())
        FIsEncrypted = AValue;
}

void TOSPRAXSessionManager::SetEncryptPassword(const std::string& AValue)
{
    if (Connected())
        return;
    FEncryptPassword = AValue;
    FEncryptDigest = MD5DigestOfString(AValue);
}

// Entering saves the password handler and leaving puts it back, so a handler installed in between
// lasts only for the stay. Calls do not nest: after true, true, false the session is outside
// again, because the second true returns at once and saves nothing.
void TOSPRAXSessionManager::SetInsideEngine(bool AValue)
{
    if (AValue == FInsideEngine)
        return;
    FInsideEngine = AValue;
    if (AValue) {
        FSaveOnPassword = FOnPassword;
    } else {
        FOnPassword = std::move(FSaveOnPassword);
        // A moved-from std::function has an unspecified content, so it is emptied explicitly.
        FSaveOnPassword = nullptr;
    }
}

bool TOSPRAXSessionManager::IsServer() const
{
    // On a server engine the answer turns to false while the session is inside the engine.
    return FEngineManager->IsServer() && !FInsideEngine;
}

bool TOSPRAXSessionManager::HasOpenDirectories() const
{
    // The first step of a walk is enough: it finds an object exactly when the table is not empty.
    int32_t handle = 0;
    TCVNHandleObject* object = nullptr;
    return FDatabaseManagers.NextObject(handle, object);
}

// ---- Table passwords ----------------------------------------------------------------------------------------------

void TOSPRAXSessionManager::AddPassword(const std::string& AValue)
{
    FOperations->AddPassword(AValue);
}

// A password text is in at most one of two places: FPasswordList, which the lookups search, or
// FPasswordStack, which holds the deleted ones. Empty and already listed texts are ignored. A
// deleted password that is added again comes back as the same object, with its digest and cipher
// state ready, so nothing is keyed anew.
void TOSPRAXSessionManager::LocalAddPassword(const std::string& AValue)
{
    if (AValue.empty() || CheckForPassword(AValue))
        return;
    for (auto it = FPasswordStack.begin(); it != FPasswordStack.end(); ++it) {
        if ((*it)->ComparePassword(AValue)) {
            FPasswordList.push_back(std::move(*it));
            // The slot is already null after the move; erasing it invalidates the iterator, hence
            // the immediate return.
            FPasswordStack.erase(it);
            return;
        }
    }
    auto password = std::make_unique<TOSPRAXPassword>(this);
    // Initialized before it joins the list, so a failure here leaves the list as it was.
    password->Initialize(AValue);
    FPasswordList.push_back(std::move(password));
}

void TOSPRAXSessionManager::DeletePassword(const std::string& AValue)
{
    FOperations->DeletePassword(AValue);
}

// The object is set aside rather than freed, so pointers handed out by GetDataPassword or
// FindPasswordByDigest stay valid until the session ends, although the lookups no longer find it.
void TOSPRAXSessionManager::LocalDeletePassword(const std::string& AValue)
{
    for (auto it = FPasswordList.begin(); it != FPasswordList.end(); ++it) {
        if ((*it)->ComparePassword(AValue)) {
            FPasswordStack.push_back(std::move(*it));
            FPasswordList.erase(it);
            return;
        }
    }
}

void TOSPRAXSessionManager::DeleteAllPasswords()
{
    FOperations->DeleteAllPasswords();
}

void TOSPRAXSessionManager::LocalDeleteAllPasswords()
{
    // Taking from the back reverses the order: A, B, C is set aside as C, B, A. This does no harm,
    // since texts are unique and are looked up by comparison.
    while (!FPasswordList.empty()) {
        FPasswordStack.push_back(std::move(FPasswordList.back()));
        FPasswordList.pop_back();
    }
}

bool TOSPRAXSessionManager::CheckForPassword(const std::string& AValue) const
{
    return GetDataPassword(AValue) != nullptr;
}

TOSPRAXPassword* TOSPRAXSessionManager::GetDataPassword(const std::string& AValue) const
{
    for (const std::unique_ptr<TOSPRAXPassword>& password : FPasswordList)
        if (password->ComparePassword(AValue))
            return password.get();
    return nullptr;
}

// Takes the encrypted digest of a table header and tries each listed password in turn, decrypting
// a copy under that password's cipher state. The list keeps ownership of the result.
TOSPRAXPassword* TOSPRAXSessionManager::FindPasswordByDigest(const TMD5Digest& ADigest) const
{
    for (const std::unique_ptr<TOSPRAXPassword>& password : FPasswordList)
        if (password->CompareDigest(ADigest))
            return password.get();
    return nullptr;
}

bool TOSPRAXSessionManager::AskForPassword()
{
    // Without a handler the answer is false, the same as a refusal.
    return FOnPassword ? FOnPassword() : false;
}

// ---- Databases ----------------------------------------------------------------------------------------------------

TOSPRAXDatabaseManager* TOSPRAXSessionManager::OpenDatabase(const std::string& ADatabaseName,
                                                            const std::string& ADatabasePath,
                                                            bool AKeepSharedTablesOpen, bool ANoRemoteCall,
                                                            bool ACompareNames)
{
    return FOperations->OpenDatabase(ADatabaseName, ADatabasePath, AKeepSharedTablesOpen, ANoRemoteCall,
                                     ACompareNames);
}

// Case and surrounding blanks do not count. Databases in different directories may share a name;
// the first one in table order is returned.
TOSPRAXDatabaseManager* TOSPRAXSessionManager::FindDatabaseByName(const std::string& ADatabaseName) const
{
    for (TOSPRAXDatabaseManager* database : Databases())
        if (CompareTextNoCase(TrimmedText(database->Name()), TrimmedText(ADatabaseName)) == 0)
            return database;
    return nullptr;
}

TOSPRAXDatabaseManager* TOSPRAXSessionManager::AddDatabase(const std::string& ADatabaseName,
                                                           const std::string& ADirectory, bool AKeepSharedTablesOpen)
{
    auto database = std::make_unique<TOSPRAXDatabaseManager>(this, ADatabaseName, ADirectory);
    // The unique_ptr still owns the database here, so it is freed if the table cannot take it;
    // only afterwards does ownership pass to the table.
    FDatabaseManagers.AddObject(database.get(), false);
    TOSPRAXDatabaseManager* result = database.release();
    // Counts the opener's own use, which CloseDatabase takes back.
    result->IncUseCount();
    result->SetKeepTablesOpen(AKeepSharedTablesOpen);
    return result;
}

TOSPRAXDatabaseManager* TOSPRAXSessionManager::LocalOpenDatabase(const std::string& ADatabaseName,
                                                                 const std::string& ADatabasePath,
                                                                 bool AKeepSharedTablesOpen, bool ACompareNames)
{
    // Stays empty only for an in-memory name given without a path. A path that is not blank wins
    // whatever the name is, and any other name falls back to the current directory.
    std::string directory;
    if (!TrimmedText(ADatabasePath).empty())
        directory = AddTrailingBackslash(ADatabasePath);
    else if (!IsMemoryDirectory(ADatabaseName))
        directory = AddTrailingBackslash(GetCurrentDirectoryName());
    for (TOSPRAXDatabaseManager* database : Databases()) {
        if (CompareTextNoCase(TrimmedText(database->Directory()), TrimmedText(directory)) != 0)
            continue;
        // Without ACompareNames the directory alone decides: if A is open in a directory, opening
        // B there returns A with one more use. With it, B becomes a second database.
        // AKeepSharedTablesOpen takes effect only on a newly added database.
        if (ACompareNames && CompareTextNoCase(TrimmedText(database->Name()), TrimmedText(ADatabaseName)) != 0)
            continue;
        database->IncUseCount();
        return database;
    }
    return AddDatabase(ADatabaseName, directory, AKeepSharedTablesOpen);
}

void TOSPRAXSessionManager::CloseDatabase(TOSPRAXDatabaseManager* AExistingDatabaseManager, bool ANoRemoteCall)
{
    // A database without a handle or without a counted use has nothing to give back, so the call
    // does nothing.
    if (AExistingDatabaseManager == nullptr || AExistingDatabaseManager->Handle() == 0 ||
        AExistingDatabaseManager->UseCount() == 0)
        return;
    AExistingDatabaseManager->DecUseCount();
    // Opened twice, the count goes from 2 to 1 and the database stays open. A close that arrives
    // during the database's own Reset must not free the object that Reset is still running on.
    if (AExistingDatabaseManager->UseCount() > 0 || AExistingDatabaseManager->Resetting())
        return;
    // Leaves the table first, so no lookup or walk meets a database that is being torn down. From
    // here the unique_ptr owns it and frees it even when a later step raises.
    FDatabaseManagers.RemoveObject(AExistingDatabaseManager, false);
    std::unique_ptr<TOSPRAXDatabaseManager> database(AExistingDatabaseManager);
    // The server is told while the local object is still intact, before Reset.
    if (!ANoRemoteCall)
        FOperations->CloseServerDatabase(*database);
    database->Reset(false);
}

void TOSPRAXSessionManager::SetDatabaseEventHandlers(const TOSPRAXSteppedProgressEvent& ASteppedProgressHandler,
                                                     const TOSPRAXLogEvent& ALogHandler,
                                                     const TOSPRAXProgressEvent& AProgressHandler,
                                                     const TOSPRAXDataLostEvent& ADataLostHandler,
                                                     const TOSPRAXAbortProgressEvent& AAbortProgressHandler,
                                                     const TOSPRAXFilterEvent& AFilterHandler)
{
    // Reaches only the databases open now; one opened later needs another call. The abort handler
    // goes to the statements but not to the cursors.
    for (TOSPRAXDatabaseManager* database : Databases()) {
        database->SetOnSteppedProgress(ASteppedProgressHandler);
        database->SetCursorEventHandlers(ASteppedProgressHandler, ALogHandler, AProgressHandler, ADataLostHandler,
                                         AFilterHandler);
        database->SetStatementEventHandlers(ASteppedProgressHandler, ALogHandler, AProgressHandler, ADataLostHandler,
                                            AAbortProgressHandler);
    }
}

// ---- Hooks --------------------------------------------------------------------------------------------------------

void TOSPRAXSessionManager::DoGetPath(const std::string& ADatabaseName, std::string& APath)
{
    // Without a handler APath keeps the caller's value, so the caller must set it beforehand; the
    // same holds for ARights and AAbort in the hooks below.
    if (FOnGetPath)
        FOnGetPath(ADatabaseName, APath);
}

void TOSPRAXSessionManager::DoGetRights(const std::string& ADatabaseName, int32_t& ARights)
{
    if (FOnGetRights)
        FOnGetRights(ADatabaseName, ARights);
}

void TOSPRAXSessionManager::DoCheckRights(TOSPRAXDatabaseManager* ADatabaseManager, uint8_t ARightToCheck)
{
    if (FOnCheckRights)
        FOnCheckRights(ADatabaseManager, ARightToCheck);
}

void TOSPRAXSessionManager::DoProcedureProgress(const std::string& AStatus, uint16_t APercentDone, bool& AAbort)
{
    if (FOnProcedureProgress)
        FOnProcedureProgress(AStatus, APercentDone, AAbort);
}

void TOSPRAXSessionManager::DoRemoveStatementManager(TOSPRAXHandleObject* AObject)
{
    if (FOnRemoveStatementManager)
        FOnRemoveStatementManager(AObject);
}

void TOSPRAXSessionManager::DoRemoveCursor(TOSPRAXHandleObject* AObject)
{
    if (FOnRemoveCursor)
        FOnRemoveCursor(AObject);
}

// ---- Remote -------------------------------------------------------------------------------------------------------

TOSPRAXRemoteRequests& TOSPRAXSessionManager::RemoteRequests()
{
    // Built on first use and kept for the life of the session.
    if (FRemoteRequests == nullptr) {
        TOSPRAXRemoteRequestsFactory factory;
        {
            std::lock_guard<std::mutex> guard(RemoteFactoryLock);
            factory = RemoteFactory;
        }
        if (factory)
            FRemoteRequests = factory(this);
        // Reached both when no factory is registered and when the factory returns nothing. The
        // error names the host, or the address when the host is empty. RaiseError must not return,
        // since the pointer is dereferenced next.
        if (FRemoteRequests == nullptr)
            FEngineManager->RaiseError(OSPRAX_REMOTECONNECT, {.RemoteName = FHost.empty() ? FAddress : FHost});
    }
    return *FRemoteRequests;
}

} // namespace osprax
