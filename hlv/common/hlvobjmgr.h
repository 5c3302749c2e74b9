// The configuration and catalog file manager: the whole configuration (or one database's catalog) is one tree of
// configuration objects saved as one stream into one file, and this manager owns that file's format and the protocol
// by which sessions of one or more processes read and update it.
//
// File layout (little-endian): 0 signature digest (16 bytes, MD5 of the writing engine's signature); 16 character
// set (Integer: 0 ANSI, 1 Unicode); 20 encrypted (Boolean); 21 password digest (16); 37 update counter (Integer,
// raised by every write, 1 after the largest Integer); 41 compression level (Integer, kept, never applied); 45 body
// size (Integer, a multiple of 8); 49 seven zero bytes; 56 the body: the root's stream padded with zeros to a
// multiple of 8. An encrypted file has the 56 header bytes and the body each encrypted on their own (Blowfish-CBC
// keyed by the password digest).
//
// Readers hold the root's read lock and reload only when the update counter moved; an update holds the root's
// transaction lock throughout and its write lock while the file is rewritten. Every rewrite of the file also raises
// the change word of the root's lock file (shared by all processes): a read that finds the word where its last read
// of the header left it takes neither the read lock nor the header, as nothing was written since. The rewrite first makes a durable
// backup copy (file name + ".Old" by default) and drops it only once the new content is on disk: a failure
// restores the old content at once, and a copy left behind by a process that died during a rewrite is put back by
// the next session that opens the file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "hlv/common/hlvdigest.h"
#include "hlv/common/hlvstream.h"
#include "hlv/common/hlvconfigobj.h"
#include "hlv/common/hlvfilemgr.h"
#include "hlv/common/hlvlockmgr.h"

namespace hlv {

using THLVConfigObjectNotifyEvent = std::function<void(THLVLockableConfigObject* AConfigObject)>;

class THLVConfigObjectManager : public THLVBaseObject {
public:
    // 49 bytes of fields rounded up to a multiple of 8.
    static constexpr int32_t HeaderSize = 56;

    THLVConfigObjectManager(THLVLockableConfigObject* AConfigObjectToManage, THLVLockManager* ALockManagerToUse,
                            THLVFileManager* AFileManagerToUse);
    ~THLVConfigObjectManager() override;

    THLVLockableConfigObject* ConfigObject() const { return FConfigObject; }
    THLVLockManager* LockManager() const { return FLockManager; }
    THLVFileManager* FileManager() const { return FFileManager; }
    const String& FileName() const { return FFileName; }
    void SetFileName(const String& AValue) { FFileName = AValue; }
    const String& BackupCopyFileName() const { return FBackupCopyFileName; }
    void SetBackupCopyFileName(const String& AValue) { FBackupCopyFileName = AValue; }
    String FullFileName() { return GetFullFileName(); }
    String FullBackupCopyFileName() { return GetFullBackupCopyFileName(); }
    // The header as last read or written.
    bool Encrypted() const { return FEncrypted; }
    const THLVDigest& SignatureDigest() const { return FSignatureDigest; }
    int32_t CharacterSet() const { return FCharacterSet; }
    const THLVDigest& PasswordDigest() const { return FPasswordDigest; }
    bool Opened() const { return FOpened; }
    int32_t UpdateCounter() const { return FUpdateCounter; }
    bool Updating() const { return FUpdating; }
    int32_t CompressionLevel() const { return FCompressionLevel; }
    void SetCompressionLevel(int32_t AValue) { FCompressionLevel = AValue; }
    int32_t ConfigObjectSize() const { return FConfigObjectSize; }
    // Fired after every load and every save, before a load, and before a save.
    void SetConfigObjectChanged(THLVConfigObjectNotifyEvent AValue) { FConfigObjectChanged = std::move(AValue); }
    void SetOnLoadConfigObject(THLVConfigObjectNotifyEvent AValue) { FOnLoadConfigObject = std::move(AValue); }
    void SetOnSaveConfigObject(THLVConfigObjectNotifyEvent AValue) { FOnSaveConfigObject = std::move(AValue); }

    // Reads the header; reloads the tree and answers true when the update counter moved (false for a temporary
    // root).
    virtual bool CheckForChanges();
    // The names unchanged; subclasses put the configuration or database folder before them.
    virtual String GetFullFileName() { return FFileName; }
    virtual String GetFullBackupCopyFileName() { return FBackupCopyFileName; }
    // Code 100 "There is an error in the metadata for the %s %s (%s)" with the root's type name and name.
    [[noreturn]] virtual void RaiseMetadataError(const String& AMessage);
    // Code 101 "There was an error updating the %s %s (The file is read-only)".
    [[noreturn]] virtual void RaiseReadOnlyError();
    // After a missing file was created; when an update has begun.
    virtual void AfterCreateFile() {}
    virtual void AfterBeginUpdate() {}
    // Opens the file and loads the tree, or creates the file from the tree when it is missing.
    virtual void OpenFile();
    virtual void CloseFile();
    // The engine's side: the signature written and accepted, whether the file is encrypted and with which key.
    virtual const THLVDigest& GetSignatureDigest() = 0;
    virtual bool ValidateSignature(const THLVDigest& ADigest) = 0;
    virtual bool GetEncrypted() = 0;
    virtual const THLVDigest& GetPasswordDigest() = 0;

    // Takes the header values from the engine's side and keys the buffers; called once, right after creation.
    void Initialize();
    void Open();
    void Close();
    // Every read of the tree lies between BeginRead and EndRead; reads inside an update are free.
    void BeginRead();
    void EndRead();
    // Whether a BeginRead now would find nothing to read (outside any read or update, the file's shared change word
    // as at the last look): a read that changes nothing can then be left out, as a prepared statement's checks do at
    // every execution.
    bool ReadFindsNoChange();
    // Every change lies between BeginUpdate and EndUpdate or CancelUpdate; updates do not nest.
    void BeginUpdate();
    // Writes a modified tree (backup copy, body, header, then the copy is dropped); a failed write restores the old
    // content and passes the failure on with the update still open.
    void EndUpdate();
    // Reads a modified tree back from the file.
    void CancelUpdate();
    void CreateBackupCopy();
    void RestoreBackupCopy();
    void DropBackupCopy();
    // Closes and deletes the file, keeping a backup copy; never fails.
    void Drop();

private:
    THLVLockableConfigObject* FConfigObject;
    THLVLockManager* FLockManager;
    THLVFileManager* FFileManager;
    String FFileName;
    std::unique_ptr<THLVFileStream> FFileStream;
    String FBackupCopyFileName;
    THLVMemoryStream FHeaderStream;
    int32_t FConfigObjectSize = 0;
    THLVMemoryStream FConfigObjectStream;
    THLVDigest FSignatureDigest;
    int32_t FCharacterSet;
    bool FEncrypted = false;
    THLVDigest FPasswordDigest;
    bool FOpened = false;
    int32_t FReadLockCounter = 0;
    bool FReadLocked = false;
    int32_t FUpdateCounter = 0;
    // The lock file's change word as it was before the last read of the header (valid when FChangeSeenValid).
    uint32_t FChangeSeen = 0;
    bool FChangeSeenValid = false;
    int32_t FCompressionLevel = 0;
    bool FUpdating = false;
    THLVConfigObjectNotifyEvent FConfigObjectChanged;
    THLVConfigObjectNotifyEvent FOnLoadConfigObject;
    THLVConfigObjectNotifyEvent FOnSaveConfigObject;

    THLVFileStream& Stream();
    // Reads and checks the header; answers the file's update counter and sets the body size to read.
    int32_t ReadHeader(int32_t& ABodySize);
    void ReadBody(int32_t ABodySize);
    void WriteBody();
    void WriteHeader();
    void OpenExistingFile(const String& AFileName);
    void RecoverInterruptedUpdate();
    void CopyStream(THLVFileStream& ASource, THLVFileStream& ATarget);
    void FlushFolderOf(const String& AFileName);
    // Tells every reader that the file was written.
    void RaiseChangeWord();
    [[noreturn]] void RaiseFileError(const String& AMessage);
};

// Reads the managed tree for a scope: BeginRead now, EndRead at the end (a failing EndRead is swallowed, as it may
// run while an exception is in flight).
class THLVConfigReadGuard {
public:
    explicit THLVConfigReadGuard(THLVConfigObjectManager& AManager) : FManager(AManager) { AManager.BeginRead(); }
    ~THLVConfigReadGuard()
    {
        try {
            FManager.EndRead();
        } catch (...) {
        }
    }
    THLVConfigReadGuard(const THLVConfigReadGuard&) = delete;
    THLVConfigReadGuard& operator=(const THLVConfigReadGuard&) = delete;

private:
    THLVConfigObjectManager& FManager;
};

} // namespace hlv
