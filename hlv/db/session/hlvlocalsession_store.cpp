// The local session's stores: opening and closing them through store managers of their own, and the file
// statements COPY FILE, RENAME FILE and DELETE FILE.
#include <algorithm>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/config/hlvauth.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/session/hlvlocalstore.h"

namespace hlv {

namespace {

// Bytes moved in each round of CopyStoreFile's loop between two stores; its buffer gets this size
// once and is reused.
constexpr int32_t CopyBlockSize = 65536;

// Closes a store opened by the operation whatever happens.
struct TStoreScope {
    THLVLocalSessionManager& Session;
    THLVStoreManager* Store = nullptr;
    ~TStoreScope()
    {
        // Destructors are noexcept by default, so an exception leaving this one would end the
        // program. CloseStore has logged a std::exception before it gets here.
        try {
            Session.CloseStore(Store);
        } catch (...) {
        }
    }
};

} // namespace

// Finds the store, wraps it in a new manager, puts that in the session's list and opens it with
// the given lock. Each call makes a manager of its own, so each successful OpenStore needs its own
// CloseStore.
THLVStoreManager* THLVLocalSessionManager::OpenStore(const String& AStoreName, THLVLockType AStoreLockType,
                                                     bool ALocalOnly)
{
    try {
        CheckLoggedIn(FormatText(u"OPEN STORE %s", {AStoreName}));
        THLVConfigReadGuard read(*FConfigManager);
        // The system user is looked up as null, which leads to the base class's FindByName and a
        // search without a user.
        THLVUser* user = IsSystemUser() ? nullptr : FCurrentUser;
        auto* store = static_cast<THLVStore*>(
            user != nullptr ? FConfig->Stores().FindByName(AStoreName, user, true)
                            : FConfig->Stores().THLVConfigObjects::FindByName(AStoreName, true));
        // With ALocalOnly false a remote store still fails, in CreateStoreManager; the flag only
        // decides which message the caller gets.
        if (store->StoreType() == 2 && ALocalOnly)
            RaiseError(HLV_ERROR_STORE, HLV_MSG_STORE,
                       {u"store", store->GetName(), u"A remote store cannot be the target of a local operation"});
        // The session's list of store managers holds it until CloseStore frees it.
        THLVLocalStoreManager* manager = CreateStoreManager(store).release();
        StoreManagers().AddObject(manager, false);
        try {
            manager->Open(AStoreLockType);
        } catch (...) {
            // CloseStore sets the pointer it is given to null, so it gets a copy. For a manager
            // that did not open it only has to take it off the list and delete it.
            THLVStoreManager* failed = manager;
            CloseStore(failed);
            throw;
        }
        return manager;
    } catch (const std::exception& error) {
        LogErrorEvent(error, 38);
        throw;
    }
}

std::unique_ptr<THLVLocalStoreManager> THLVLocalSessionManager::CreateStoreManager(THLVStore* AStore)
{
    if (AStore->StoreType() == 2)
        RaiseError(HLV_ERROR_STORE, HLV_MSG_STORE,
                   {u"store", AStore->GetName(),
                    u"Remote stores need a remote session to the store's server, which this engine does not have yet"});
    return std::make_unique<THLVLocalStoreManager>(AStore, this);
}

// The caller's pointer becomes null before anything can throw, so a second call with the same
// variable does nothing.
void THLVLocalSessionManager::CloseStore(THLVStoreManager*& AStoreManagerToClose)
{
    THLVStoreManager* manager = AStoreManagerToClose;
    AStoreManagerToClose = nullptr;
    if (manager == nullptr)
        return;
    struct TFree {
        THLVLocalSessionManager* Session;
        THLVStoreManager* Manager;
        ~TFree()
        {
            // Runs whether Close returned or threw. Close only lowers a count while other uses
            // remain, and a manager still open then stays in the list. One that is not in the list
            // is not deleted.
            if (!Manager->Opened() && Session->StoreManagers().RemoveObject(Manager, false))
                delete Manager;
        }
    } free{this, manager};
    try {
        manager->Close(false);
    } catch (const std::exception& error) {
        LogErrorEvent(error, 39);
        throw;
    }
}

void CopyStoreFile(THLVLocalSessionManager& ASession, const String& ASourceStoreName, const String& ASourceFileName,
                                            const String& ADestFileName, const String& ADestStoreName)
{
    const String text = FormatText(u"COPY FILE %s TO %s", {ASourceFileName, ADestFileName});
    TStoreScope source{ASession, ASession.OpenStore(ASourceStoreName, ltShared, false)};
    auto& sourceStore = static_cast<THLVLocalStoreManager&>(*source.Store);
    // A manager holds one pending transfer at a time, so a copy inside one store goes to CopyFile,
    // which reads and writes through two streams of its own.
    if (ADestStoreName.empty() || SameTextNoCase(ADestStoreName, ASourceStoreName)) {
        ASession.CheckUserPrivilege(sourceStore.Store(), HLV_PRIVILEGE_CREATE, text);
        sourceStore.CopyFile(ASourceFileName, ADestFileName);
        return;
    }
    // Declared after source, so it is closed first; if this OpenStore throws, source is still
    // closed.
    TStoreScope dest{ASession, ASession.OpenStore(ADestStoreName, ltShared, false)};
    auto& destStore = static_cast<THLVLocalStoreManager&>(*dest.Store);
    ASession.CheckUserPrivilege(destStore.Store(), HLV_PRIVILEGE_CREATE, text);
    // Both names are checked before anything is opened.
    sourceStore.CheckFileName(ASourceFileName);
    destStore.CheckFileName(ADestFileName);
    ASession.CopyFileStatusMessage(0, sourceStore.Store(), ASourceFileName);
    bool continueCopy = true;
    // These flags tell the catch block which transfers to cancel. Each is set only after its Begin
    // call succeeded.
    bool writing = false;
    bool reading = false;
    try {
        THLVProgressScope progress(&ASession);
        THLVMemoryStream buffer(ASession.Settings().CharacterSet());
        buffer.SetSize(CopyBlockSize);
        const int64_t size = sourceStore.BeginReadFile(ASourceFileName);
        reading = true;
        destStore.BeginWriteFile(ADestFileName);
        writing = true;
        int64_t copied = 0;
        // An empty source skips the loop and ends as an empty destination file.
        while (continueCopy && copied < size) {
            buffer.SetPosition(0);
            const int32_t count = sourceStore.ReadFile(buffer, CopyBlockSize);
            if (count <= 0)
                sourceStore.RaiseStoreError(FormatText(u"Error reading from the file %s", {ASourceFileName}));
            copied += count;
            // A file of 200000 bytes reports 32, 65, 98 and 100 percent. After a cancel this block
            // is still written, then the loop ends and the partial file is removed.
            continueCopy = ASession.CheckProgressInterval(static_cast<int32_t>(copied * 100 / size));
            // ReadFile left the position behind the bytes it stored, and WriteFile starts at the
            // position.
            buffer.SetPosition(0);
            if (destStore.WriteFile(buffer, count) < count)
                destStore.RaiseStoreError(FormatText(u"Error writing to the file %s", {ADestFileName}));
        }
        // Cleared before the call because EndWriteFile removes the file itself when its sync
        // fails.
        writing = false;
        if (continueCopy)
            destStore.EndWriteFile();
        else
            destStore.CancelWriteFile();
        reading = false;
        sourceStore.EndReadFile();
    } catch (...) {
        if (writing)
            destStore.CancelWriteFile();
        if (reading)
            sourceStore.CancelReadFile();
        ASession.CopyFileStatusMessage(1, sourceStore.Store(), ASourceFileName);
        throw;
    }
    ASession.CopyFileStatusMessage(continueCopy ? 2 : 1, sourceStore.Store(), ASourceFileName);
}

void RenameStoreFile(THLVLocalSessionManager& ASession, const String& AStoreName, const String& AFileName,
                                              const String& ANewFileName)
{
    TStoreScope scope{ASession, ASession.OpenStore(AStoreName, ltShared, false)};
    auto& store = static_cast<THLVLocalStoreManager&>(*scope.Store);
    // Checked before the first status message, so a refused rename reports only the error.
    ASession.CheckUserPrivilege(store.Store(), HLV_PRIVILEGE_ALTER,
                       FormatText(u"RENAME FILE %s IN STORE %s TO %s", {AFileName, AStoreName, ANewFileName}));
    ASession.RenameFileStatusMessage(0, store.Store(), AFileName);
    try {
        store.RenameFile(AFileName, ANewFileName);
    } catch (...) {
        ASession.RenameFileStatusMessage(1, store.Store(), AFileName);
        throw;
    }
    ASession.RenameFileStatusMessage(2, store.Store(), AFileName);
}

// A name that is not in the store is no error for DeleteFile, so the statement then still ends
// with status 2.
void DeleteStoreFile(THLVLocalSessionManager& ASession, const String& AStoreName, const String& AFileName)
{
    TStoreScope scope{ASession, ASession.OpenStore(AStoreName, ltShared, false)};
    auto& store = static_cast<THLVLocalStoreManager&>(*scope.Store);
    ASession.CheckUserPrivilege(store.Store(), HLV_PRIVILEGE_DROP, FormatText(u"DELETE FILE %s", {AFileName}));
    ASession.DeleteFileStatusMessage(0, store.Store(), AFileName);
    try {
        store.DeleteFile(AFileName);
    } catch (...) {
        ASession.DeleteFileStatusMessage(1, store.Store(), AFileName);
        throw;
    }
    ASession.DeleteFileStatusMessage(2, store.Store(), AFileName);
}

} // namespace hlv
