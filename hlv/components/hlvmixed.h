// SQL engine components, the mixed session manager: the local session manager that the session component creates
// for every local session (and that the engine server's sessions derive from). Its only change to a local session is
// that a store on another engine server (store type 2) gets a mixed store manager, which opens a remote session to
// that server while the store is open and forwards every file operation to the store opened there.
#pragma once

#include <memory>

#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/session/hlvlocalstore.h"

namespace hlv {

class THLVRemoteSessionManager;

class THLVMixedSessionManager : public THLVLocalSessionManager {
public:
    THLVMixedSessionManager(THLVEngineManager* AEngineManagerToUse, bool AAcquireLock,
                            bool ACreateConfigInformation = false)
        : THLVLocalSessionManager(THLVSessionPart{}, AEngineManagerToUse, AAcquireLock, ACreateConfigInformation)
    {
        JoinSessionLoops();
    }
    // For a derived class, which joins the session loops at the end of its own constructor.
    THLVMixedSessionManager(THLVSessionPart, THLVEngineManager* AEngineManagerToUse, bool AAcquireLock,
                            bool ACreateConfigInformation)
        : THLVLocalSessionManager(THLVSessionPart{}, AEngineManagerToUse, AAcquireLock, ACreateConfigInformation)
    {
    }
    ~THLVMixedSessionManager() override { LeaveSessionLoops(); }

    // A remote store: a THLVMixedStoreManager; any other: the local session's.
    std::unique_ptr<THLVLocalStoreManager> CreateStoreManager(THLVStore* AStore) override;
};

// A remote store of a local session. The first Open connects a remote session to the store's server (settings from
// the store, falling back to the local session's signature and comms password), logs in with the store's user and
// opens the store's RemoteStore there; the closing Close closes it, logs out and disconnects. A failed open leaves
// the remote session disconnected and the store closed, so a later Open tries again.
class THLVMixedStoreManager : public THLVLocalStoreManager {
public:
    THLVMixedStoreManager(THLVStore* AStoreToManage, THLVLocalSessionManager* ASessionManagerToUse);
    ~THLVMixedStoreManager() override;

    THLVRemoteSessionManager& RemoteSession() const { return *FRemoteSessionManager; }
    // The store opened on the server (nullptr while closed).
    THLVStoreManager* RemoteStore() const { return FRemoteStoreManager; }

    void Close(bool AForceClose) override;
    // The remote store's listing, copied into this manager's list.
    void RefreshFiles(const String& AFilesToList) override;
    int64_t BeginReadFile(const String& AFileToRead) override;
    int32_t ReadFile(THLVMemoryStream& ADestStream, int32_t ABytesToRead) override;
    void CancelReadFile() override;
    void EndReadFile() override;
    void BeginWriteFile(const String& AFileToWrite) override;
    int32_t WriteFile(THLVMemoryStream& ASourceStream, int32_t ABytesToWrite) override;
    void CancelWriteFile() override;
    void EndWriteFile() override;
    void CopyFile(const String& AFileToCopy, const String& ANewFileName) override;
    void RenameFile(const String& AFileToRename, const String& ANewFileName) override;
    void DeleteFile(const String& AFileToDelete) override;
    // Opening the store's place: connect, log in and open the remote store.
    void CheckStorePath() override;
    // A read or write left open on the remote store is cancelled there.
    void CancelPendingFile() override;

private:
    std::unique_ptr<THLVRemoteSessionManager> FRemoteSessionManager;
    THLVStoreManager* FRemoteStoreManager = nullptr;
    bool FReading = false;
    bool FWriting = false;

    void ConnectRemoteSession();
    // Logout and close; never raises.
    void DisconnectRemoteSession();
    // Closes the remote store (if open) and disconnects.
    void CloseStorage();
    THLVStoreManager& Remote(const String& AOperation);
};

} // namespace hlv
