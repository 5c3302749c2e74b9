// The engine's file layer: file managers keep a sorted table of open file objects and hand out file streams over
// them, with use counts, sharing rules, an in-process table of byte-range locks, the in-process read/write locks and
// row locks of exclusive-file-access mode, and I/O statistics. Concrete kinds: operating-system files with or without
// a block cache (hlvosfilemgr) and memory files (hlvmemfilemgr). Also the engine's path helpers. Paths use "/";
// a "\" given by a caller is taken as "/".
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "hlv/common/hlvbitmap.h"
#include "hlv/common/hlvcommon.h"
#include "hlv/common/hlvlocks.h"
#include "hlv/common/hlvstream.h"
#include "hlv/common/hlvstring_lists.h"

namespace hlv {

class THLVFileManager;
class THLVFileStream;

// ---- Options, locks and statistics ----------------------------------------------------------------------------------

enum THLVFileOption : uint8_t {
    foReadOnly,    // open for reading only
    foExclusive,   // no sharing with other openers
    foHidden,      // a hidden file when created (no such attribute here)
    foTemporary,   // deleted when its last stream is released
    foCreate,      // create (truncate) instead of open
    foNoBuffering, // operating-system buffering off (the system's page cache is used all the same)
    foLockable     // a shared data file: unshared and kept open in exclusive-file-access mode
};

// A set of file options in one byte; option n is bit n.
using THLVFileOptions = uint8_t;

constexpr THLVFileOptions FileOptionBit(THLVFileOption AOption) { return static_cast<THLVFileOptions>(1u << AOption); }
constexpr bool FileOptionIncluded(THLVFileOptions AOptions, THLVFileOption AOption)
{
    return (AOptions & FileOptionBit(AOption)) != 0;
}
constexpr THLVFileOptions FileOptions(std::initializer_list<THLVFileOption> AOptions)
{
    THLVFileOptions result = 0;
    for (THLVFileOption option : AOptions)
        result = static_cast<THLVFileOptions>(result | FileOptionBit(option));
    return result;
}

// One held byte range; EndOffset is inclusive.
struct THLVFileLock {
    int64_t BeginOffset = 0;
    int64_t EndOffset = 0;
    int64_t ByteLength = 0;
};

// I/O counters of one file (or the sums of several). Ratios and averages are rounded half away from zero to two
// decimals, 0 when there is nothing to divide by.
struct THLVIOStatistics {
    String FileName;
    int64_t MaxBuffers = 0; // bytes the cache may hold
    int32_t BufferSize = 0; // bytes per cache block
    int64_t Hits = 0;
    int64_t Misses = 0;
    Currency HitRatio;
    int64_t Reads = 0; // physical reads
    int64_t BytesRead = 0;
    Currency AvgRead;
    int64_t Writes = 0; // physical writes
    int64_t BytesWritten = 0;
    Currency AvgWrite;
    int64_t AllocatedBuffers = 0; // bytes of allocated cache blocks
    int64_t DirtyBuffers = 0;     // bytes of blocks waiting to be written
    int64_t Flushes = 0;

    // Recomputes HitRatio, AvgRead and AvgWrite from the counters.
    void ComputeRatios();
};

using THLVIOStatisticsArray = std::vector<THLVIOStatistics>;

// ---- Time stamps ----------------------------------------------------------------------------------------------------

// A file-system time (milliseconds since 1970 UTC) as a local engine time stamp (milliseconds from 0001-01-01, day
// 1, as GetCurrentTimeStamp gives the present); 0 stays 0.
int64_t FileTimeToEngineTimeStamp(int64_t AFileTime);

// ---- File -----------------------------------------------------------------------------------------------------------

// This thread's raises of files change words (THLVFile::RaiseFilesChangeWord): the word it raised last, how often
// it turned to another word and how many raises it made. Between two of these, a word that moved by exactly this
// thread's raises (all of that word) moved by nobody else (see THLVTableManager::NoteOwnFilesChanges).
struct THLVFilesChangeRaises {
    const uint64_t* Word = nullptr;
    uint64_t Switches = 0;
    uint64_t Count = 0;
};
inline thread_local THLVFilesChangeRaises OwnFilesChangeRaises;

// One file of a manager's table. Three re-entrant sections guard it: the file section (use count, name, options,
// flushed time and, in the concrete kinds, every read, write and size change), the lock section (the byte-range
// lock table, the read/write locks and row locks of exclusive-file-access mode) and the session section.
class THLVFile : public THLVBaseObject {
public:
    THLVFile(THLVFileManager* AOwner, const String& AFileName, THLVFileOptions AOptions);
    ~THLVFile() override;

    THLVFileManager* FileManager() const { return FFileManager; }
    THLVFileOptions FileOptions();
    void SetFileOptions(THLVFileOptions AValue);
    String FileName();
    int32_t UseCount();

    int64_t FileSize() { return GetFileSize(); }
    int64_t FileCreated() { return GetFileCreated(); }
    int64_t FileModified() { return GetFileModified(); }
    int64_t FileFlushed() { return GetFileFlushed(); }
    int32_t FileFlushAge() { return GetFileFlushAge(); }
    bool FileFlushDisk() { return GetFileFlushDisk(); }

    // The file's name and zeros.
    virtual void GetIOStatistics(THLVIOStatistics& AStatistics);
    virtual int64_t GetFileSize() = 0;
    virtual void SetFileSize(int64_t AValue) = 0;
    // Engine time stamps.
    virtual int64_t GetFileCreated() = 0;
    virtual int64_t GetFileModified() = 0;
    virtual int64_t GetFileFlushed();
    virtual void SetFileFlushed(int64_t AValue);
    // 120 seconds.
    virtual int32_t GetFileFlushAge() { return 120; }
    virtual bool GetFileFlushDisk() { return false; }

    // One more use and a new stream on the file (the concrete kinds first create or open what they hold).
    virtual std::unique_ptr<THLVFileStream> CreateNew();
    virtual std::unique_ptr<THLVFileStream> Open();
    // One use less (all of them when forced); at 0 the lock structures are cleared.
    virtual void Close(bool AForceClose);
    virtual void Rename(const String& ANewFileName);
    virtual void Delete() {}
    virtual void Flush(bool /*ACheckAge*/) {}
    // Starts writing the file's changed bytes out without waiting for them (a later Flush waits and makes them
    // durable), so that the writes of several files overlap; nothing where the kind cannot.
    virtual void StartWriteBack() {}

    // Bytes transferred; -1 when the operating system fails.
    virtual int32_t Read(int64_t AOffset, int32_t ACount, TBytes& ABuffer, int32_t ABufferOffset) = 0;
    virtual int32_t Read(int64_t AOffset, int32_t ACount, void* ABuffer) = 0;
    virtual int32_t Write(int64_t AOffset, int32_t ACount, const TBytes& ABuffer, int32_t ABufferOffset) = 0;
    virtual int32_t Write(int64_t AOffset, int32_t ACount, const void* ABuffer) = 0;

    // The in-process byte-range lock table. Locks have no owner: a range that overlaps any held range is refused,
    // also one beginning at a held begin offset; ranges that only touch are both granted. Unlock releases the lock
    // that begins at AOffset, whatever its length.
    virtual bool Lock(int64_t AOffset, int64_t ALockLength);
    virtual bool Unlock(int64_t AOffset, int64_t ALockLength);
    // Releases every held byte of the span, whatever the ranges that locked it: ranges inside it go, ranges
    // reaching past it keep their part outside.
    virtual bool UnlockSpan(int64_t AOffset, int64_t ALength);

    // A 32-bit word shared by every opener of the file, in this process and, for a file on disk, in every other
    // process that maps it: writers of what the file guards raise it (RaiseChangeWord), so that a reader can tell
    // without any file operation whether anything changed since it last looked. nullptr when the file cannot hold
    // one (opened read-only, or the mapping failed). The base keeps the word in memory.
    virtual uint32_t* ChangeWord() { return &FChangeWord; }
    static uint32_t LoadChangeWord(const uint32_t* AWord) { return __atomic_load_n(AWord, __ATOMIC_ACQUIRE); }
    static void RaiseChangeWord(uint32_t* AWord) { __atomic_add_fetch(AWord, 1, __ATOMIC_SEQ_CST); }
    // A second shared word beside ChangeWord, 64 bits wide so that it never comes round to a value a reader still
    // remembers: a database's lock file carries in it the changes of its tables' files (every header write raises
    // it, see THLVTableFileManager). nullptr where ChangeWord is nullptr. RaiseFilesChangeWord answers the new value.
    virtual uint64_t* FilesChangeWord() { return &FFilesChangeWord; }
    static uint64_t LoadFilesChangeWord(const uint64_t* AWord) { return __atomic_load_n(AWord, __ATOMIC_ACQUIRE); }
    static uint64_t RaiseFilesChangeWord(uint64_t* AWord)
    {
        THLVFilesChangeRaises& raises = OwnFilesChangeRaises;
        if (raises.Word != AWord) {
            raises.Word = AWord;
            ++raises.Switches;
        }
        ++raises.Count;
        return __atomic_add_fetch(AWord, 1, __ATOMIC_SEQ_CST);
    }
    static THLVFilesChangeRaises FilesChangeRaisesOfThisThread() { return OwnFilesChangeRaises; }
    // Whether AWord, AWordBefore when ABefore was taken and AWordNow now, was raised by this thread alone since.
    static bool RaisedOnlyByThisThread(const uint64_t* AWord, uint64_t AWordBefore, uint64_t AWordNow,
                                       const THLVFilesChangeRaises& ABefore)
    {
        const THLVFilesChangeRaises& now = OwnFilesChangeRaises;
        const uint64_t own = now.Count - ABefore.Count;
        return now.Switches == ABefore.Switches && (own == 0 || now.Word == AWord) && AWordNow - AWordBefore == own;
    }

    // Exclusive-file-access structures, used by the lock manager and table storage when the engine has the files to
    // itself.
    int32_t ExclusiveIncSessionCount();
    void ExclusiveDecSessionCount();
    int32_t ExclusiveSessionCount();
    // Sizes the read/write lock array, only while it is still empty.
    void ExclusiveSetReadWriteLockCount(int32_t ACount);
    // False on a time-out (or for an index outside the array).
    bool ExclusiveReadLock(int32_t ALockIndex, uint32_t AWaitTimeout);
    bool ExclusiveReadUnlock(int32_t ALockIndex);
    bool ExclusiveWriteLock(int32_t ALockIndex, uint32_t AWaitTimeout);
    bool ExclusiveWriteUnlock(int32_t ALockIndex);
    // Row 0 or a row already locked (not locked) answers false.
    bool ExclusiveLockRow(int32_t ARowNumber);
    bool ExclusiveUnlockRow(int32_t ARowNumber);

    // Held byte ranges, for diagnostics and tests.
    int32_t NumLocks();

protected:
    THLVCriticalSection& FileSection() { return FFileSection; }
    // Sets the use count under the file section (for the concrete kinds' create and open steps).
    void IncUseCount();
    void ClearLockStructures();

private:
    friend class THLVFileManager;
    THLVFileManager* FFileManager;
    THLVCriticalSection FFileSection;
    THLVFileOptions FFileOptions;
    String FFileName;
    int32_t FUseCount = 0;
    int64_t FFlushed = 0;
    std::vector<THLVFileLock> FLocks; // sorted by BeginOffset, non-overlapping
    THLVCriticalSection FSessionSection;
    int32_t FSessionCount = 0;
    std::vector<std::unique_ptr<THLVReadWriteLock>> FReadWriteLocks;
    THLVSparseBitmap FRowLocks;
    THLVCriticalSection FLockSection;
    uint32_t FChangeWord = 0;
    uint64_t FFilesChangeWord = 0;

    THLVReadWriteLock* ReadWriteLock(int32_t ALockIndex, bool ACreate);
};

// ---- File manager ---------------------------------------------------------------------------------------------------

// The table of a manager's files, sorted by name (without case when CaseInsensitive). Any thread may call a manager:
// the table is guarded by a readers/writer lock (read for look-ups, lists, statistics and flushes; write for create,
// open, rename, delete and release); the table lock is always taken before a file's sections.
class THLVFileManager : public THLVBaseObject {
public:
    THLVFileManager();
    ~THLVFileManager() override;

    bool ExclusiveFileAccess() const { return FExclusiveFileAccess; }
    bool VirtualOnly() const { return FVirtualOnly; }
    bool CaseInsensitive() const { return FCaseInsensitive; }
    int64_t MaximumLockedFileSize() const { return FMaximumLockedFileSize; }
    int64_t MaximumFileSize() const { return FMaximumFileSize; }
    int32_t NumFiles();
    // The file at a table position (0-based), nullptr outside the table.
    THLVFile* Files(int32_t AIndex);

    // Policy answers, copied into the fields above by Initialize.
    virtual bool GetExclusiveFileAccess() const { return true; }
    virtual bool GetVirtualOnly() const { return true; }
    virtual bool GetCaseInsensitive() const { return true; }
    virtual int64_t GetMaximumLockedFileSize() const { return 2000000000; }
    virtual int64_t GetMaximumFileSize() const { return 2000000000; }
    // Cache answers for one file: bytes per block, bytes of cache, flush age in seconds, flush to disk.
    virtual int32_t GetBufferSize(const String& /*AFileName*/) { return 4096; }
    virtual int64_t GetMaxBufferSize(const String& /*AFileName*/) { return 8388608; }
    virtual int32_t GetBufferFlushAge(const String& /*AFileName*/) { return 120; }
    virtual bool GetBufferFlushDisk(const String& /*AFileName*/) { return false; }

    virtual std::unique_ptr<THLVFile> CreateFileObject(const String& AFileName, THLVFileOptions AOptions) = 0;
    virtual std::unique_ptr<THLVFileStream> CreateFileStream(THLVFile* AFile);

    // Code 600 "File manager error (%s)" with AMessage; the others fill their texts into it.
    [[noreturn]] virtual void RaiseError(const String& AMessage);
    [[noreturn]] virtual void RaiseCreateError(const String& AFileName, const String& AOSError);
    [[noreturn]] virtual void RaiseOpenError(const String& AFileName, const String& AOSError);
    [[noreturn]] virtual void RaiseAccessDeniedError(const String& AFileName);
    [[noreturn]] virtual void RaiseNotFoundError(const String& AFileName);
    [[noreturn]] virtual void RaiseRenameError(const String& AFileName, const String& ANewFileName,
                                               const String& AOSError);
    [[noreturn]] virtual void RaiseDeleteError(const String& AFileName, const String& AOSError);

    // Copies the policy answers into the fields (a subclass then adds its own start-up).
    virtual void Initialize();
    // Frees every file object of the table, last to first.
    virtual void Reset();

    // Names (after the last "/") of the table entries that match the "*" mask, without extension unless
    // AIncludeExtensions.
    virtual void GetFileNames(const String& AMask, bool AIncludeExtensions, THLVStringsList& AFileNames);
    virtual void GetAllFileIOStatistics(THLVIOStatisticsArray& AStatistics);
    // The sums over the files that match the mask, named by the mask.
    virtual void GetFileIOStatistics(const String& AMask, THLVIOStatistics& AStatistics);

    // From the table entry (false or 0 when the name is not in the table); the OS manager answers from the disk.
    virtual bool FileExists(const String& AFileName, THLVFileOptions AOptions = 0);
    virtual int64_t FileCreation(const String& AFileName, THLVFileOptions AOptions = 0);
    virtual int64_t FileModification(const String& AFileName, THLVFileOptions AOptions = 0);
    virtual int64_t FileSize(const String& AFileName, THLVFileOptions AOptions = 0);
    // True in the base.
    virtual bool PathExists(const String& /*APath*/) { return true; }
    virtual bool CreatePath(const String& /*APath*/) { return true; }
    virtual bool DeletePath(const String& /*APath*/) { return true; }
    // Makes the entries of a folder (files created, renamed or deleted in it) durable; nothing in the base.
    virtual void FlushPath(const String& /*APath*/) {}

    // Binary search of the table; on a miss AIndexPos is the insertion position.
    bool FindFile(const String& AFileName, int32_t& AIndexPos);
    // A stream on a new (truncated) file; a name in the table that is in use is refused.
    std::unique_ptr<THLVFileStream> CreateFile(const String& AFileName, THLVFileOptions AOptions);
    // A stream on an existing file; a name in use opens another stream on the same object unless either side asks
    // for foExclusive.
    std::unique_ptr<THLVFileStream> OpenFile(const String& AFileName, THLVFileOptions AOptions);
    void RenameFile(const String& AFileName, const String& ANewFileName);
    void DeleteFile(const String& AFileName);
    // Flush (ACheckAge) of every file, in table order.
    void FlushFiles(bool ACheckAge);

    // The engine's form of a file name: every "\" becomes "/".
    static String NormalizeFileName(const String& AFileName);

protected:
    // Compares two names by the manager's rule.
    int CompareFileNames(const String& A, const String& B) const;
    bool MatchesMask(const String& AFileName, const String& AMask) const;

private:
    friend class THLVFileStream;
    bool FExclusiveFileAccess = true;
    bool FVirtualOnly = true;
    bool FCaseInsensitive = true;
    int64_t FMaximumLockedFileSize = 2000000000;
    int64_t FMaximumFileSize = 2000000000;
    std::vector<std::unique_ptr<THLVFile>> FFiles;
    std::shared_mutex FFilesLock;

    // The stream's release: one use less; at 0 a temporary file is deleted and freed, and any other is freed
    // unless the manager keeps its objects (virtual-only or exclusive-file-access).
    void ReleaseFile(THLVFile* AFile);
    int32_t IndexOfFile(const THLVFile* AFile);
    std::unique_ptr<THLVFileStream> InsertNewFile(const String& AFileName, THLVFileOptions AOptions, int32_t AIndex,
                                                  bool ACreate);
};

// ---- File stream ----------------------------------------------------------------------------------------------------

// A stream over one file object; the position is its own. Destroying the stream releases the file.
class THLVFileStream : public THLVStream {
public:
    explicit THLVFileStream(THLVFile* AFileToUse);
    ~THLVFileStream() override;

    THLVFile* FileObject() const { return FFileObject; }
    String FileName() { return FFileObject->FileName(); }
    THLVFileOptions Options() { return FFileObject->FileOptions(); }
    int64_t Created() { return FFileObject->FileCreated(); }
    int64_t Modified() { return FFileObject->FileModified(); }

    int64_t GetPosition() override { return FPosition; }
    // A seek from the beginning.
    void SetPosition(int64_t APosition) override { FPosition = APosition; }
    int64_t GetSize() override { return FFileObject->FileSize(); }
    // Sets the file size; a position beyond it is pulled back to it.
    void SetSize(int64_t ANewSize) override;
    // No bound is checked; the new position.
    int64_t Seek(int64_t AOffset, THLVStreamOrigin AOrigin) override;
    // At the position, which advances by a result of 0 or more; a negative result (the operating system failed)
    // leaves it.
    int64_t Read(TBytes& ABuffer, int64_t AOffset, int64_t ACount) override;
    int64_t Read(void* ABuffer, int64_t ACount) override;
    int64_t Write(const TBytes& ABuffer, int64_t AOffset, int64_t ACount) override;
    int64_t Write(const void* ABuffer, int64_t ACount) override;

    // The file's Flush without the age check.
    void Flush() { FFileObject->Flush(false); }
    void StartWriteBack() { FFileObject->StartWriteBack(); }
    bool LockRegion(int64_t AOffset, int64_t ALockLength) { return FFileObject->Lock(AOffset, ALockLength); }
    bool UnlockRegion(int64_t AOffset, int64_t ALockLength) { return FFileObject->Unlock(AOffset, ALockLength); }
    bool UnlockRegionSpan(int64_t AOffset, int64_t ALength) { return FFileObject->UnlockSpan(AOffset, ALength); }

    int32_t ExclusiveIncSessionCount() { return FFileObject->ExclusiveIncSessionCount(); }
    void ExclusiveDecSessionCount() { FFileObject->ExclusiveDecSessionCount(); }
    void ExclusiveSetReadWriteLockCount(int32_t ACount) { FFileObject->ExclusiveSetReadWriteLockCount(ACount); }
    bool ExclusiveReadLock(int32_t ALockIndex, uint32_t AWaitTimeout)
    {
        return FFileObject->ExclusiveReadLock(ALockIndex, AWaitTimeout);
    }
    bool ExclusiveReadUnlock(int32_t ALockIndex) { return FFileObject->ExclusiveReadUnlock(ALockIndex); }
    bool ExclusiveWriteLock(int32_t ALockIndex, uint32_t AWaitTimeout)
    {
        return FFileObject->ExclusiveWriteLock(ALockIndex, AWaitTimeout);
    }
    bool ExclusiveWriteUnlock(int32_t ALockIndex) { return FFileObject->ExclusiveWriteUnlock(ALockIndex); }
    bool ExclusiveLockRow(int32_t ARowNumber) { return FFileObject->ExclusiveLockRow(ARowNumber); }
    bool ExclusiveUnlockRow(int32_t ARowNumber) { return FFileObject->ExclusiveUnlockRow(ARowNumber); }

private:
    THLVFile* FFileObject;
    int64_t FPosition = 0;
};

// ---- Path helpers ---------------------------------------------------------------------------------------------------
// "/" is the delimiter; a "\" in the input counts as one.

// True unless the path begins with a delimiter.
bool IsRelativePath(std::u16string_view APath);
// The text before the last delimiter; the whole text when there is none.
String ExtractFileDir(std::u16string_view APath);
// The text after the last delimiter; the whole text when there is none.
String ExtractFileName(std::u16string_view APath);
// Cuts from the last dot of the last component; with AExtension given only when the cut-off part equals it
// (without case).
String RemoveFileExtension(std::u16string_view AFileName, std::u16string_view AExtension = {});
// The last component's extension, dot included; empty when it has none.
String ExtractFileExt(std::u16string_view AFileName);
// The text before the last component's dot followed by ANewExtension; without a dot ANewExtension is appended.
String ReplaceFileExtension(std::u16string_view AFileName, std::u16string_view ANewExtension);
// Trims spaces and line breaks; an extension equal to AOldExtension (without case) is replaced by ANewExtension,
// otherwise ANewExtension is appended.
String ChangeFileExtension(std::u16string_view AFileName, std::u16string_view AOldExtension,
                           std::u16string_view ANewExtension);
// Trims spaces and line breaks; a non-empty result gets a trailing "/" when it has none.
String IncludeTrailingDelimiter(std::u16string_view APath);
// Trims spaces and line breaks; one trailing delimiter is removed.
String ExcludeTrailingDelimiter(std::u16string_view APath);

} // namespace hlv
