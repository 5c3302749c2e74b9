// SQL engine components, the mixed session manager: local stores as in a plain local session, remote stores through
// a remote session to the store's server.
#include "hlv/components/hlvmixed.h"

#include "hlv/common/hlvenv.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvlogmgr.h"
#include "hlv/remote/hlvremote.h"

namespace hlv {

// Stores of type 2 get a manager that works through a remote session; the others take the
// inherited route. The new manager keeps using this session manager for settings and logging, so
// it must not outlive it.
std::unique_ptr<THLVLocalStoreManager> THLVMixedSessionManager::CreateStoreManager(THLVStore* AStore)
{
    if (AStore->StoreType() == 2)
        return std::make_unique<THLVMixedStoreManager>(AStore, this);
    return THLVLocalSessionManager::CreateStoreManager(AStore);
}

// ---- Mixed store manager --------------------------------------------------------------------------------------------

THLVMixedStoreManager::THLVMixedStoreManager(THLVStore* AStoreToManage, THLVLocalSessionManager* ASessionManagerToUse)
    : THLVLocalStoreManager(AStoreToManage, ASessionManagerToUse),
      FRemoteSessionManager(std::make_unique<THLVRemoteSessionManager>(ASessionManagerToUse->EngineManager(), false))
{
    // A connection to another host without encryption is worth a line in the local session's log.
    FRemoteSessionManager->SetOnWarning([this](const String& AText) {
        // A failure to write the log line is dropped, so it cannot break off the remote operation
        // that gave the warning.
        try {
            SessionManager()->LogEvent(lcWarning, 38, 0, AText);
        } catch (...) {
        }
    });
}

THLVMixedStoreManager::~THLVMixedStoreManager()
{
    // Closed here, while this manager's own hooks still run: the remote store and connection go with it.
    try {
        Close(true);
    } catch (...) {
    }
    // Runs even if Close threw. After a normal Close it finds no remote store and no open session,
    // and does nothing more.
    try {
        CloseStorage();
    } catch (...) {
    }
}

// Copies the local session's and the store's settings to the remote session, then opens it and
// logs in. The copy is made at each connection, so a later change to the local settings does not
// reach a remote session that is already connected.
void THLVMixedStoreManager::ConnectRemoteSession()
{
    THLVLocalSessionManager& local = *SessionManager();
    THLVStore& store = *Store();
    THLVRemoteSessionManager& remote = *FRemoteSessionManager;
    try {
        remote.SetKeepTablesOpen(local.KeepTablesOpen());
        remote.SetRowLockProtocol(local.RowLockProtocol());
        remote.SetRowLockRetries(local.RowLockRetries());
        remote.SetRowLockWait(local.RowLockWait());
        remote.SetDetectRowChanges(local.DetectRowChanges());
        remote.SetFlushWrites(local.FlushWrites());
        remote.SetProgressInterval(local.ProgressInterval());
        remote.Settings().SetCharacterSet(local.Settings().CharacterSet());
        remote.SetCompression(store.Compression());
        // The store's own signature wins and an empty one falls back to the local session's; the
        // encryption password below follows the same rule.
        remote.Settings().SetSignature(!store.Signature().empty() ? store.Signature() : local.Settings().Signature());
        remote.SetEncrypted(store.Encrypted());
        remote.Settings().SetCommsEncryptionPassword(!store.EncryptionPassword().empty()
                                                         ? store.EncryptionPassword()
                                                         : local.Settings().CommsEncryptionPassword());
        remote.SetHost(store.HostName());
        remote.SetAddress(store.Address());
        remote.SetPort(store.Port());
        remote.SetService(store.Service());
        remote.SetTimeout(store.Timeout());
        remote.SetPing(store.Ping());
        remote.SetPingInterval(store.PingInterval());
        // The remote session identifies itself by computer and process: computer "PC1" with
        // process 1234 gives "PC1:1234".
        remote.Open(THLVEnvironment::ComputerName() + u":" + IntToStr(THLVEnvironment::ProcessID()), local.Name(),
                    local.Description());
        remote.Login(store.UserName(), store.Password());
    } catch (...) {
        // Login can fail after Open has succeeded, so the session is closed here. An error from
        // Close is dropped so that the caller sees the original one.
        try {
            remote.Close();
        } catch (...) {
        }
        throw;
    }
}

void THLVMixedStoreManager::DisconnectRemoteSession()
{
    // Two separate try blocks, so that a failed logout does not prevent the close.
    try {
        FRemoteSessionManager->Logout();
    } catch (...) {
    }
    try {
        FRemoteSessionManager->Close();
    } catch (...) {
    }
}

// Does more than check: it connects and opens the remote store that later file operations use. If
// the store cannot be opened, the session is disconnected again, so a failure leaves no connection
// behind.
void THLVMixedStoreManager::CheckStorePath()
{
    ConnectRemoteSession();
    try {
        FRemoteStoreManager = FRemoteSessionManager->OpenStore(Store()->RemoteStore(), ltShared, false);
    } catch (...) {
        DisconnectRemoteSession();
        throw;
    }
}

void THLVMixedStoreManager::CloseStorage()
{
    // The store is closed while its session is still connected. The pointer is not deleted here,
    // because the remote session manager takes the store back through CloseStore.
    if (FRemoteStoreManager != nullptr)
        FRemoteSessionManager->CloseStore(FRemoteStoreManager);
    FRemoteStoreManager = nullptr;
    FReading = false;
    FWriting = false;
    if (FRemoteSessionManager->Opened() || FRemoteSessionManager->Connected())
        DisconnectRemoteSession();
}

void THLVMixedStoreManager::Close(bool AForceClose)
{
    try {
        THLVLocalStoreManager::Close(AForceClose);
    } catch (...) {
        // The inherited Close may leave the store open, and then the remote side must stay as
        // well. The same test is made when it throws, before the error goes on to the caller.
        if (!Opened())
            CloseStorage();
        throw;
    }
    if (!Opened())
        CloseStorage();
}

// At most one transfer is pending: beginning a read or a write first cancels the one still under
// way.
void THLVMixedStoreManager::CancelPendingFile()
{
    if (FReading)
        CancelReadFile();
    else if (FWriting)
        CancelWriteFile();
}

// File operations get the remote store through this check, and AOperation names the attempted
// action in the error. The reference is good until CloseStorage runs.
THLVStoreManager& THLVMixedStoreManager::Remote(const String& AOperation)
{
    if (!Opened() || FRemoteStoreManager == nullptr)
        RaiseNotOpenError(AOperation);
    return *FRemoteStoreManager;
}

void THLVMixedStoreManager::RefreshFiles(const String& AFilesToList)
{
    // Cleared before the remote call, so a failure leaves an empty list instead of outdated names.
    FilesList().Clear();
    THLVStoreManager& remote = Remote(u"Refresh Files");
    remote.RefreshFiles(AFilesToList);
    FilesList().Assign(remote.FilesList());
}

int64_t THLVMixedStoreManager::BeginReadFile(const String& AFileToRead)
{
    THLVStoreManager& remote = Remote(u"Read File");
    CancelPendingFile();
    const int64_t size = remote.BeginReadFile(AFileToRead);
    // Set after the remote side has accepted the read, so a failed start leaves nothing to cancel.
    // BeginWriteFile does the same with its own flag.
    FReading = true;
    return size;
}

int32_t THLVMixedStoreManager::ReadFile(THLVMemoryStream& ADestStream, int32_t ABytesToRead)
{
    return Remote(u"Read File").ReadFile(ADestStream, ABytesToRead);
}

void THLVMixedStoreManager::CancelReadFile()
{
    // The flag drops before the remote call, so if that call fails, the next transfer does not try
    // to cancel this one again. The other cancel and end methods keep this order.
    FReading = false;
    Remote(u"Read File").CancelReadFile();
}

void THLVMixedStoreManager::EndReadFile()
{
    FReading = false;
    Remote(u"Read File").EndReadFile();
}

void THLVMixedStoreManager::BeginWriteFile(const String& AFileToWrite)
{
    THLVStoreManager& remote = Remote(u"Write File");
    CancelPendingFile();
    remote.BeginWriteFile(AFileToWrite);
    FWriting = true;
}

int32_t THLVMixedStoreManager::WriteFile(THLVMemoryStream& ASourceStream, int32_t ABytesToWrite)
{
    return Remote(u"Write File").WriteFile(ASourceStream, ABytesToWrite);
}

void THLVMixedStoreManager::CancelWriteFile()
{
    FWriting = false;
    Remote(u"Write File").CancelWriteFile();
}

void THLVMixedStoreManager::EndWriteFile()
{
    FWriting = false;
    Remote(u"Write File").EndWriteFile();
}

// Copying, like renaming and deleting below, is passed to the remote store by name and leaves a
// pending transfer alone.
void THLVMixedStoreManager::CopyFile(const String& AFileToCopy, const String& ANewFileName)
{
    Remote(u"Copy File").CopyFile(AFileToCopy, ANewFileName);
}

void THLVMixedStoreManager::RenameFile(const String& AFileToRename, const String& ANewFileName)
{
    Remote(u"Rename File").RenameFile(AFileToRename, ANewFileName);
}

void THLVMixedStoreManager::DeleteFile(const String& AFileToDelete)
{
    Remote(u"Delete File").DeleteFile(AFileToDelete);
}

} // namespace hlv
