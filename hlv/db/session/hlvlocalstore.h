// The local store manager: the files of one local store for one session, in a folder on disk or, for an in-memory
// store, in the engine's memory files under a name space of the store's own (shared by the engine's sessions until
// the engine closes). Names given to it are plain file names inside the store (no path separators, "..", NUL or
// absolute paths, error 1306 otherwise); files on disk are opened relative to the folder without following links,
// so nothing outside the folder is read, written or removed. Listings tell backup and update files apart by their
// extension and header.
#pragma once

#include <cstdint>
#include <memory>

#include "hlv/common/hlvstoremgr.h"
#include "hlv/config/hlvdatabase.h"

namespace hlv {

class THLVEngineManager;
class THLVLocalSessionManager;
class THLVStoreFileHeader;
class THLVStoreFolder;

// A file of a store opened for reading or writing: positioned reads and writes on its descriptor.
class THLVStoreFileStream : public THLVStream {
public:
    THLVStoreFileStream(int AHandle, const String& AFileName) : FHandle(AHandle), FFileName(AFileName) {}
    ~THLVStoreFileStream() override;

    const String& FileName() const { return FFileName; }
    int64_t GetPosition() override { return FPosition; }
    void SetPosition(int64_t APosition) override { FPosition = APosition < 0 ? 0 : APosition; }
    int64_t GetSize() override;
    void SetSize(int64_t ASize) override;
    int64_t Seek(int64_t AOffset, THLVStreamOrigin AOrigin) override;
    int64_t Read(TBytes& ABuffer, int64_t AOffset, int64_t ACount) override;
    int64_t Read(void* ABuffer, int64_t ACount) override;
    int64_t Write(const TBytes& ABuffer, int64_t AOffset, int64_t ACount) override;
    int64_t Write(const void* ABuffer, int64_t ACount) override;
    // Writes the file's data to disk; false when that failed.
    bool Sync();
    int64_t ModifiedOn();
    int64_t CreatedOn();

private:
    int FHandle;
    String FFileName;
    int64_t FPosition = 0;
};

class THLVLocalStoreManager : public THLVStoreManager {
public:
    THLVLocalStoreManager(THLVStore* AStoreToManage, THLVLocalSessionManager* ASessionManagerToUse);
    ~THLVLocalStoreManager() override;

    THLVLocalSessionManager* SessionManager() const { return FSessionManager; }
    THLVStore* Store() const { return FStore; }
    // The file being read or written (nullptr between transfers).
    THLVStream* FileStream() const { return FFileStream.get(); }
    int32_t UseCount() const { return FUseCount; }

    void Open(THLVLockType AStoreLockType) override;
    void Close(bool AForceClose) override;
    // Lists the regular files whose names match the mask (wildcards * and ?, letter case ignored).
    void RefreshFiles(const String& AFilesToList) override;
    int64_t BeginReadFile(const String& AFileToRead) override;
    int32_t ReadFile(THLVMemoryStream& ADestStream, int32_t ABytesToRead) override;
    void CancelReadFile() override;
    void EndReadFile() override;
    // Creates the file; a file of that name that exists already is an error (it is never overwritten).
    void BeginWriteFile(const String& AFileToWrite) override;
    int32_t WriteFile(THLVMemoryStream& ASourceStream, int32_t ABytesToWrite) override;
    void CancelWriteFile() override;
    // Syncs the file before it is closed: a written file is on disk when this returns.
    void EndWriteFile() override;
    void CopyFile(const String& AFileToCopy, const String& ANewFileName) override;
    void RenameFile(const String& AFileToRename, const String& ANewFileName) override;
    // A missing file is no error.
    void DeleteFile(const String& AFileToDelete) override;

    // The store's folder: a relative path is taken from the configuration folder.
    String GetStorePath();
    bool FileExists(const String& AFileName);
    // Puts ATempName in the place of AFinalName (which may exist) in one step, and syncs the folder.
    void ReplaceFile(const String& ATempName, const String& AFinalName);
    // A file root that no file with AFileExt has in the store: the computer, process, thread and tick count, the
    // prefix and a number, made a valid identifier.
    String GetUniqueFileRoot(const String& APrefix, const String& AFileExt);
    // Fills a listing entry from the file's extension and header (a file whose header is not valid is a plain file).
    void ReadStoreFileInfo(THLVStoreFile& AStoreFile, THLVStream& AStream);

    // A name that is not a plain file name of the folder: 1306 naming it.
    void CheckFileName(const String& AFileName);
    // 1306 "Error with the store <name> (<detail>)".
    [[noreturn]] void RaiseStoreError(const String& ADetail);
    [[noreturn]] void RaiseNotOpenError(const String& AOperation);
    [[noreturn]] void RaisePathNotFoundError(const String& APath);
    // Makes sure the store's place exists (a missing folder is created, 401 when that fails) and opens it. A remote
    // store manager derived from this one reaches its server here and overrides the file operations.
    virtual void CheckStorePath();
    virtual void CancelPendingFile();

private:
    THLVLocalSessionManager* FSessionManager;
    THLVStore* FStore;
    int32_t FUseCount = 0;
    bool FClosing = false;
    bool FReading = false;
    bool FWriting = false;
    bool FLocked = false;
    THLVLockType FLockType = ltNone;
    // The open folder (disk or memory): every file is reached through it.
    std::unique_ptr<THLVStoreFolder> FFolder;
    std::unique_ptr<THLVStream> FFileStream;
    String FFileName;

    std::unique_ptr<THLVStream> OpenStoreFile(const String& AFileName, bool AWrite);
    void CloseFileStream();
};

// The files of an in-memory store go with it (DROP STORE without KEEP CONTENTS).
void DropMemoryStoreFiles(THLVEngineManager& AEngine, THLVStore& AStore);

// The file statements of a local session (hlvlocalsession_store.cpp): COPY FILE needs Create on the destination store
// (the source store need only be visible), RENAME FILE Alter and DELETE FILE Drop on the store. A copy between two
// stores goes block by block; an unfinished or failed copy leaves no file behind.
void CopyStoreFile(THLVLocalSessionManager& ASession, const String& ASourceStoreName, const String& ASourceFileName,
                   const String& ADestFileName, const String& ADestStoreName);
void RenameStoreFile(THLVLocalSessionManager& ASession, const String& AStoreName, const String& AFileName,
                     const String& ANewFileName);
void DeleteStoreFile(THLVLocalSessionManager& ASession, const String& AStoreName, const String& AFileName);

} // namespace hlv
