// The lock manager of one lockable object's lock file (the configuration's or a database's). The file holds no data:
// bytes 0 to 4095 are the session slots (slot n is byte n - 1), which a session holds for as long as it has the
// object open, and every lockable object places its lock spaces further on. A read or shared lock takes one byte
// (the space's offset + the session's slot - 1), a write, exclusive or transaction lock the whole space, so whether
// a lock is granted depends only on overlapping byte ranges, between the sessions of one process and of several.
// When the file manager has exclusive file access the locks are in-process read/write locks by lock index instead.
#pragma once

#include <cstdint>
#include <memory>

#include "hlv/common/hlvconfigobj.h"
#include "hlv/common/hlvfilemgr.h"

namespace hlv {

class THLVLockManager : public THLVBaseObject {
public:
    THLVLockManager(THLVLockableConfigObject* AConfigObjectToManage, THLVFileManager* AFileManagerToUse);
    // Frees the lock file. A subclass closes first (Close needs its slot), in its own destructor.
    ~THLVLockManager() override;

    THLVLockableConfigObject* ConfigObject() const { return FConfigObject; }
    THLVFileManager* FileManager() const { return FFileManager; }
    const String& FileName() const { return FFileName; }
    // Changes the name only while the manager is closed.
    void SetFileName(const String& AValue);
    String FullFileName() { return GetFullFileName(); }
    bool Opened() const { return FOpened; }
    THLVFileStream* FileStream() const { return FFileStream.get(); }
    int32_t SessionLockSlot() { return GetSessionLockSlot(); }
    // The lock file's change word (THLVFile::ChangeWord), shared by every session of every process that has the
    // object open; nullptr without a lock file or when the file cannot hold one.
    uint32_t* ChangeWord() { return FFileStream ? FFileStream->FileObject()->ChangeWord() : nullptr; }
    // The lock file's word of the files the object guards (THLVFile::FilesChangeWord): a database's table files
    // raise it with every header write. nullptr as for ChangeWord.
    uint64_t* FilesChangeWord() { return FFileStream ? FFileStream->FileObject()->FilesChangeWord() : nullptr; }
    bool SessionChecked() { return GetSessionChecked(); }

    // The file name unchanged; subclasses put the configuration or database folder before it.
    virtual String GetFullFileName() { return FFileName; }
    // The session's slot (0: none yet) and its checked flag of exclusive-file-access mode, kept by the subclass so
    // that they outlive a close.
    virtual int32_t GetSessionLockSlot() = 0;
    virtual void SetSessionLockSlot(int32_t AValue) = 0;
    virtual bool GetSessionChecked() = 0;
    virtual void SetSessionChecked(bool AValue) = 0;
    // How many in-process read/write locks the file needs in exclusive-file-access mode.
    virtual int32_t GetReadWriteLockCount() = 0;
    // Code 504 "The maximum number of concurrent sessions (%s) has been reached".
    [[noreturn]] virtual void RaiseMaxSessionsError(int32_t ACount);
    virtual int32_t GetMaxSessionSlots() { return 4096; }
    virtual int32_t GetReservedSessionSlots() { return 0; }
    // The first free slot from 1 becomes the session's; none free raises code 504.
    virtual void AcquireSessionSlot();
    virtual void ReleaseSessionSlot();
    // Exclusive-file-access mode: the sessions on the file are counted against the same limit.
    virtual void CheckSessionCount();
    virtual void ReleaseSessionCount();
    virtual void LockSession();
    virtual void UnlockSession();
    // Opens (or creates) the lock file. A file that can only be opened for reading, or cannot be created, makes the
    // managed object read-only: without a lock file every lock is granted without a file operation.
    virtual void OpenLockFile();
    virtual void CloseLockFile();
    // The locks of one object without the state rules. A wait polls until it succeeds or AWaitTimeout milliseconds
    // have passed (-1: the object's own time-out; 0: no attempt).
    virtual bool ReadLockObject(THLVLockableConfigObject* AObject, THLVLockType ALockType, int32_t AWaitTimeout);
    virtual bool ReadUnlockObject(THLVLockableConfigObject* AObject, THLVLockType ALockType);
    virtual bool WriteLockObject(THLVLockableConfigObject* AObject, THLVLockType ALockType, int32_t AWaitTimeout);
    virtual bool WriteUnlockObject(THLVLockableConfigObject* AObject, THLVLockType ALockType);
    // Opens the file and takes the session's slot (or count); a failure leaves the file closed.
    virtual void Open();
    virtual void Close();
    // Closes and deletes the lock file of an object that is not temporary; never fails.
    virtual void Drop();

    // Places a lock by the object's lock states: true when a lock was taken, false when nothing was to be done;
    // a refused lock raises the object's lock error (code 300). ALockTimeout -1 means the object's own time-out.
    bool LockObject(THLVLockableConfigObject* AObjectToLock, THLVLockType ALockType, int32_t ALockTimeout = -1);
    // Releases a lock the object holds; a failed release raises the object's unlock error (code 301).
    void UnlockObject(THLVLockableConfigObject* AObjectToUnlock, THLVLockType AUnlockType);
    // The end of a commit that ends its transaction, in place of UnlockObject(ltWrite) and then
    // UnlockObject(ltTransaction): when the object holds both ranges in the lock file at its last transaction
    // level, they go back together (in one system call, as they neighbour each other) and the answer is true. False
    // when nothing was released (other lock states, no lock file, a range not held as locked): the caller makes the
    // two unlocks.
    bool UnlockWriteAndTransaction(THLVLockableConfigObject* AObject);

protected:
    bool LockSlot(int32_t ASlot);
    bool UnlockSlot(int32_t ASlot);
    // Whether locks are file-free for this object: the managed object is read-only or temporary, the object to
    // lock is temporary (for the session), or there is no lock file.
    bool LocksAreFree(const THLVLockableConfigObject* AObject) const;

private:
    THLVLockableConfigObject* FConfigObject;
    THLVFileManager* FFileManager;
    String FFileName = u"hlv.lock";
    std::unique_ptr<THLVFileStream> FFileStream;
    bool FOpened = false;

    int32_t ResolveTimeout(const THLVLockableConfigObject* AObject, THLVLockType ALockType, int32_t AWaitTimeout);
};

// Holds a lock placed by LockObject for a scope. The lock is released at the end only when LockObject placed one,
// except a transaction lock, whose release always undoes the level that LockObject counted. Release gives the lock
// back early and passes a failure on; the destructor swallows one (it may run while an exception is in flight).
class THLVObjectLockGuard {
public:
    THLVObjectLockGuard(THLVLockManager& ALockManager, THLVLockableConfigObject* AObject, THLVLockType ALockType,
                        int32_t ALockTimeout = -1)
        : FLockManager(&ALockManager), FObject(AObject), FLockType(ALockType),
          FHeld(ALockManager.LockObject(AObject, ALockType, ALockTimeout) || ALockType == ltTransaction)
    {
    }
    ~THLVObjectLockGuard()
    {
        try {
            Release();
        } catch (...) {
        }
    }
    THLVObjectLockGuard(const THLVObjectLockGuard&) = delete;
    THLVObjectLockGuard& operator=(const THLVObjectLockGuard&) = delete;

    void Release()
    {
        if (FHeld) {
            FHeld = false;
            FLockManager->UnlockObject(FObject, FLockType);
        }
    }

private:
    THLVLockManager* FLockManager;
    THLVLockableConfigObject* FObject;
    THLVLockType FLockType;
    bool FHeld;
};

} // namespace hlv
