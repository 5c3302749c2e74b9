// The disk-backed kinds of the file layer: operating-system files (descriptors with pread/pwrite/fdatasync, sharing
// by flock, byte-range locks through the foundation's open-file-description locks), buffered files that put the
// block cache in front of each file and flush it from a timer thread, and the two managers the engine creates, whose
// policy follows the engine settings.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "hlv/common/hlvthread.h"
#include "hlv/common/hlvfilebuf.h"
#include "hlv/common/hlvfilemgr.h"

namespace hlv {

class THLVEngineManager;
class THLVBufferedOSFile;

// A file on disk. Files are created with mode 0600. Sharing: a file opened with foExclusive holds an exclusive
// flock, any other a shared one, so an exclusive opener and any other opener of the same file (in this or another
// process) exclude each other. Every operation runs under the file section.
// A temporary file made anew (foTemporary with foExclusive: no other opener, deleted with its last use) keeps its
// bytes in memory while they fit TemporaryMemoryBytes: a query's result table, made, filled, read and dropped at
// every execution, then costs no system call. Its name is not on disk meanwhile: the file is made (created or cut,
// with its sharing lock) only when the bytes pass the bound, before a rename or a mapping, or when a byte-range lock
// needs the descriptor; from then on it is an ordinary file. One that never reached the disk is not deleted from it.
class THLVOSFile : public THLVFile {
public:
    THLVOSFile(THLVFileManager* AOwner, const String& AFileName, THLVFileOptions AOptions);
    ~THLVOSFile() override;

    // The descriptor; -1 when closed, and while a temporary file is held in memory without a file on disk.
    int Handle();
    // Whether the file is open: a descriptor, or a temporary file in memory not made on disk yet.
    bool Opened();
    // The descriptor and, when it is open, its lock target in ATarget.
    int LockHandle(TCVNFileLockTarget& ATarget);

    int64_t GetFileSize() override;
    void SetFileSize(int64_t AValue) override;
    int64_t GetFileCreated() override;
    int64_t GetFileModified() override;
    // Opens the descriptor (created or truncated) when none is open; a failure raises the manager's create error.
    std::unique_ptr<THLVFileStream> CreateNew() override;
    // Opens the descriptor on the first use. A file without write permission opens read-only; an open that fails
    // for reading and writing is tried once more read-only, and foReadOnly stays in the file's options.
    std::unique_ptr<THLVFileStream> Open() override;
    // The descriptor is closed with the last use, except that a lockable file in exclusive-file-access mode keeps it
    // until a forced close.
    void Close(bool AForceClose) override;
    // Renames on disk; never replaces an existing file.
    void Rename(const String& ANewFileName) override;
    void Delete() override;
    // fdatasync of the descriptor.
    void Flush(bool ACheckAge) override;
    // sync_file_range's start of the descriptor's write-back (a hint: a failure is left to the Flush after it).
    void StartWriteBack() override;
    int32_t Read(int64_t AOffset, int32_t ACount, TBytes& ABuffer, int32_t ABufferOffset) override;
    int32_t Read(int64_t AOffset, int32_t ACount, void* ABuffer) override;
    int32_t Write(int64_t AOffset, int32_t ACount, const TBytes& ABuffer, int32_t ABufferOffset) override;
    int32_t Write(int64_t AOffset, int32_t ACount, const void* ABuffer) override;
    // In exclusive-file-access mode the in-process table; otherwise an open-file-description lock of the range, so
    // that closing another descriptor of the file never drops it. A refusal answers false; other failures raise.
    bool Lock(int64_t AOffset, int64_t ALockLength) override;
    bool Unlock(int64_t AOffset, int64_t ALockLength) override;
    bool UnlockSpan(int64_t AOffset, int64_t ALength) override;
    // The file's first ChangeAreaSize bytes, mapped shared on the first call (the file grows to that size when
    // shorter), so that every process that opens the file sees the same words: ChangeWord at offset 0, FilesChangeWord
    // at offset 8. nullptr for a descriptor opened read-only or a failed mapping. The mapping goes with the
    // descriptor.
    static constexpr int32_t ChangeAreaSize = 16;
    uint32_t* ChangeWord() override;
    uint64_t* FilesChangeWord() override;
    // The most bytes a temporary file keeps in memory before they go to disk.
    static constexpr int64_t TemporaryMemoryBytes = 2 * 1048576;
    // Whether the file's bytes are held in memory now.
    bool HeldInMemory();

protected:
    // The size of the file on disk.
    int64_t OSFileSize();
    int32_t OSRead(int64_t AOffset, int32_t ACount, void* ABuffer);
    int32_t OSWrite(int64_t AOffset, int32_t ACount, const void* ABuffer);
    void OSFlush();
    void OSSetFileSize(int64_t AValue);
    // Closes the descriptor (its byte-range locks go with it); a failing close raises after the handle was cleared.
    void CloseHandle();

private:
    friend class THLVOSFileBufferManager;
    int FHandle = -1;
    // The descriptor's file and access for its byte-range locks, read once a descriptor (every lock and unlock
    // asked the system for them, two or three calls); valid while FLockTargetKnown.
    TCVNFileLockTarget FLockTarget;
    bool FLockTargetKnown = false;
    std::atomic<uint8_t*> FChangeMap{nullptr};
    bool FChangeMapFailed = false;
    // A temporary file's bytes while FInMemory (the file on disk, if made, is empty meanwhile).
    bool FInMemory = false;
    std::vector<uint8_t> FMemory;
    // A temporary file in memory whose file on disk is not made yet, and the options to make it with; FNotOnDisk
    // stays after the close, for the delete that follows it.
    bool FPendingCreate = false;
    bool FNotOnDisk = false;
    THLVFileOptions FPendingOptions = 0;

    // Makes a pending temporary file on disk (a failure raises the manager's create error and leaves it pending).
    void MakeOnDisk();
    // Writes the bytes held in memory to the file (made on disk first when pending) and leaves memory for good; a
    // failed write raises and keeps them in memory.
    void Spill();

    // The mapped change area, mapped on the first call; nullptr when it cannot be.
    uint8_t* ChangeArea();

    // The system's error text, or empty when the descriptor was opened.
    String OpenHandle(THLVFileOptions AOptions);
    THLVFileOptions ExclusiveOptions(THLVFileOptions AOptions);
};

// Answers from the disk; file names are case-sensitive.
class THLVOSFileManager : public THLVFileManager {
public:
    bool GetVirtualOnly() const override { return false; }
    bool GetCaseInsensitive() const override { return false; }
    std::unique_ptr<THLVFile> CreateFileObject(const String& AFileName, THLVFileOptions AOptions) override;

    // True for a file or a directory.
    bool FileExists(const String& AFileName, THLVFileOptions AOptions = 0) override;
    // Local engine time stamps; 0 when not found or a directory.
    int64_t FileCreation(const String& AFileName, THLVFileOptions AOptions = 0) override;
    int64_t FileModification(const String& AFileName, THLVFileOptions AOptions = 0) override;
    int64_t FileSize(const String& AFileName, THLVFileOptions AOptions = 0) override;
    // The files (not directories) of the mask's folder whose names match its last component.
    void GetFileNames(const String& AMask, bool AIncludeExtensions, THLVStringsList& AFileNames) override;
    bool PathExists(const String& APath) override;
    // Creates every missing level; a bare name without a delimiter answers true without creating anything.
    bool CreatePath(const String& APath) override;
    // Removes an empty directory.
    bool DeletePath(const String& APath) override;
    // fsync of the folder.
    void FlushPath(const String& APath) override;
};

// The cache of a buffered file: the owner's operations go to the file's plain descriptor I/O.
class THLVOSFileBufferManager : public THLVFileBufferManager {
public:
    explicit THLVOSFileBufferManager(THLVBufferedOSFile* AOSFile) : FOSFile(AOSFile) {}

    String GetFileName() override;
    int64_t GetOSFileSize() override;
    int32_t ReadBytes(int64_t AOffset, int32_t ACount, TBytes& ABuffer, int32_t ABufferOffset) override;
    int32_t ReadDirect(int64_t AOffset, int32_t ACount, void* ABuffer) override;
    int32_t WriteBytes(int64_t AOffset, int32_t ACount, const TBytes& ABuffer, int32_t ABufferOffset) override;
    int32_t WriteDirect(int64_t AOffset, int32_t ACount, const void* ABuffer) override;
    int32_t GetBufferSize() override;
    int64_t GetMaxBufferSize() override;
    int32_t GetBufferFlushAge() override;
    bool GetBufferFlushDisk() override;

private:
    THLVBufferedOSFile* FOSFile;
};

// A file on disk behind a block cache. Its size is the cache's logical size (bytes written to the cache count).
class THLVBufferedOSFile : public THLVOSFile {
public:
    THLVBufferedOSFile(THLVFileManager* AOwner, const String& AFileName, THLVFileOptions AOptions);
    ~THLVBufferedOSFile() override;

    THLVOSFileBufferManager& BufferManager() { return *FBufferManager; }

    void GetIOStatistics(THLVIOStatistics& AStatistics) override;
    int64_t GetFileSize() override;
    // Flushes the cache, sets the size on disk and sets the cache up from it again.
    void SetFileSize(int64_t AValue) override;
    int32_t GetFileFlushAge() override;
    bool GetFileFlushDisk() override;
    std::unique_ptr<THLVFileStream> CreateNew() override;
    std::unique_ptr<THLVFileStream> Open() override;
    // The last use writes the waiting blocks before the descriptor closes.
    void Close(bool AForceClose) override;
    // With ACheckAge nothing happens before the flush age has passed since the last flush. Writes the waiting
    // blocks (then fdatasync when the file flushes to disk and anything was written) and notes the time.
    void Flush(bool ACheckAge) override;
    int32_t Read(int64_t AOffset, int32_t ACount, TBytes& ABuffer, int32_t ABufferOffset) override;
    int32_t Read(int64_t AOffset, int32_t ACount, void* ABuffer) override;
    int32_t Write(int64_t AOffset, int32_t ACount, const TBytes& ABuffer, int32_t ABufferOffset) override;
    int32_t Write(int64_t AOffset, int32_t ACount, const void* ABuffer) override;

private:
    std::unique_ptr<THLVOSFileBufferManager> FBufferManager;
};

// Buffered files, written by age from a timer thread every flush interval.
class THLVBufferedOSFileManager : public THLVOSFileManager {
public:
    THLVBufferedOSFileManager();
    ~THLVBufferedOSFileManager() override;

    std::unique_ptr<THLVFile> CreateFileObject(const String& AFileName, THLVFileOptions AOptions) override;
    // Seconds between timer runs; 60.
    virtual int32_t GetFlushInterval() { return 60; }
    int32_t FlushInterval() const { return FFlushInterval; }
    THLVThreadTimer& FlushTimer() { return *FFlushTimer; }

    // Starts the flush timer.
    void Initialize() override;
    // Stops the timer, writes every file regardless of age and frees the file objects.
    void Reset() override;

private:
    std::unique_ptr<THLVThreadTimer> FFlushTimer;
    int32_t FFlushInterval = 60;
};

// The engine's plain manager: shared files between processes, byte-range locks on disk.
class THLVEngineOSFileManager : public THLVOSFileManager {
public:
    explicit THLVEngineOSFileManager(THLVEngineManager* AEngineManagerToUse) : FEngineManager(AEngineManagerToUse) {}

    THLVEngineManager* EngineManager() const { return FEngineManager; }
    bool GetExclusiveFileAccess() const override { return false; }
    int64_t GetMaximumLockedFileSize() const override { return 128000000000; }
    int64_t GetMaximumFileSize() const override { return INT64_MAX; }

private:
    THLVEngineManager* FEngineManager;
};

// The engine's buffered manager: the engine has its files to itself (exclusive file access) and each file's cache
// follows the matching buffered-file setting.
class THLVEngineBufferedOSFileManager : public THLVBufferedOSFileManager {
public:
    explicit THLVEngineBufferedOSFileManager(THLVEngineManager* AEngineManagerToUse)
        : FEngineManager(AEngineManagerToUse)
    {
    }

    THLVEngineManager* EngineManager() const { return FEngineManager; }
    bool GetExclusiveFileAccess() const override { return true; }
    int64_t GetMaximumLockedFileSize() const override { return INT64_MAX; }
    int64_t GetMaximumFileSize() const override { return INT64_MAX; }
    int32_t GetBufferSize(const String& AFileName) override;
    int64_t GetMaxBufferSize(const String& AFileName) override;
    int32_t GetBufferFlushAge(const String& AFileName) override;
    bool GetBufferFlushDisk(const String& AFileName) override;
    int32_t GetFlushInterval() override;

private:
    THLVEngineManager* FEngineManager;
};

} // namespace hlv
