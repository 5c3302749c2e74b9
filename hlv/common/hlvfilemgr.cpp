// The file layer: file objects with their lock structures, the file manager's table and the file stream.
#include "hlv/common/hlvfilemgr.h"

#include <algorithm>
#include <mutex>

#include "foundation/cvntime.h"
#include "hlv/common/hlvdate.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"

namespace hlv {

// ---- Statistics -----------------------------------------------------------------------------------------------------

namespace {

// ANumerator / ADenominator rounded half away from zero to two decimals, as a currency value; 0 for a denominator
// of 0.
Currency RatioToCurrency(int64_t ANumerator, int64_t ADenominator)
{
    // A negative numerator also gives 0, so the rounding below sees only non-negative operands. A
    // file without reads has a denominator of 0 and gets an average of 0 instead of a division by
    // zero.
    if (ADenominator <= 0 || ANumerator < 0)
        return Currency(0);
    // Hundredths, rounded half up (both operands are non-negative), then scaled to the currency's 4 decimals.
    const __int128 hundredths =
        (static_cast<__int128>(ANumerator) * 200 + ADenominator) / (2 * static_cast<__int128>(ADenominator));
    // 2 hits in 3 lookups: (2 * 200 + 3) / 6 = 67 hundredths, passed on as 6700 ten-thousandths,
    // which is 0.67. The 128-bit product matters for byte counts, as a 64-bit one would overflow
    // above about 4.6e16 bytes.
    return Currency(static_cast<int64_t>(hundredths * 100));
}

} // namespace

// Derives the ratios from the counters as they stand now, so it has to run after the last counter
// is set. The hit ratio is a fraction, not a percentage: 3 hits and 1 miss give 0.75.
void THLVIOStatistics::ComputeRatios()
{
    HitRatio = RatioToCurrency(Hits, Hits + Misses);
    AvgRead = RatioToCurrency(BytesRead, Reads);
    AvgWrite = RatioToCurrency(BytesWritten, Writes);
}

int64_t FileTimeToEngineTimeStamp(int64_t AFileTime)
{
    // Zero is handed through as zero; with the epoch added it would turn into a date in 1970.
    if (AFileTime == 0)
        return 0;
    // The engine's time stamp of 1 January 1970 is worked out on the first call only; the language
    // makes the initialisation of a local static thread-safe. The local-time milliseconds are then
    // added to it.
    static const int64_t unixEpoch = [] {
        int32_t day = 0;
        EncodeDate({1970, 1, 1}, false, day);
        return DateToTimeStamp(day);
    }();
    return unixEpoch + UTCToLocalMilliseconds(AFileTime);
}

// ---- File -----------------------------------------------------------------------------------------------------------

THLVFile::THLVFile(THLVFileManager* AOwner, const String& AFileName, THLVFileOptions AOptions)
    : FFileManager(AOwner), FFileOptions(AOptions), FFileName(AFileName), FRowLocks(true, false)
{
    FLocks.reserve(2048);
}

THLVFile::~THLVFile() = default;

THLVFileOptions THLVFile::FileOptions()
{
    THLVCriticalSectionGuard guard(FFileSection);
    return FFileOptions;
}

void THLVFile::SetFileOptions(THLVFileOptions AValue)
{
    THLVCriticalSectionGuard guard(FFileSection);
    FFileOptions = AValue;
}

String THLVFile::FileName()
{
    // The name is copied out under the section, so the caller's string stays good when another
    // thread renames the file afterwards.
    THLVCriticalSectionGuard guard(FFileSection);
    return FFileName;
}

int32_t THLVFile::UseCount()
{
    THLVCriticalSectionGuard guard(FFileSection);
    return FUseCount;
}

void THLVFile::GetIOStatistics(THLVIOStatistics& AStatistics)
{
    // Whatever the record held before is dropped, and only the name is filled in here.
    AStatistics = THLVIOStatistics();
    AStatistics.FileName = FileName();
}

int64_t THLVFile::GetFileFlushed()
{
    THLVCriticalSectionGuard guard(FFileSection);
    return FFlushed;
}

void THLVFile::SetFileFlushed(int64_t AValue)
{
    THLVCriticalSectionGuard guard(FFileSection);
    FFlushed = AValue;
}

void THLVFile::IncUseCount()
{
    THLVCriticalSectionGuard guard(FFileSection);
    ++FUseCount;
}

// Counts one use and wraps the file in a stream. The stream's destructor gives that use back
// through the manager's ReleaseFile, so a stream must not outlive the file object. The manager's
// CreateFileStream runs inside the file's section here.
std::unique_ptr<THLVFileStream> THLVFile::CreateNew()
{
    THLVCriticalSectionGuard guard(FFileSection);
    ++FUseCount;
    return FFileManager->CreateFileStream(this);
}

std::unique_ptr<THLVFileStream> THLVFile::Open()
{
    THLVCriticalSectionGuard guard(FFileSection);
    ++FUseCount;
    return FFileManager->CreateFileStream(this);
}

// Gives back one use, or all of them at once when forced. The count stops at 0, and a call that
// finds it at 0 clears the lock structures once more.
void THLVFile::Close(bool AForceClose)
{
    bool last;
    {
        THLVCriticalSectionGuard guard(FFileSection);
        if (AForceClose)
            FUseCount = 0;
        else if (FUseCount > 0)
            --FUseCount;
        // The decision is made inside the file's section but acted on outside it, so this method
        // does not hold the file section and the lock section together.
        last = FUseCount == 0;
    }
    if (last)
        ClearLockStructures();
}

void THLVFile::ClearLockStructures()
{
    THLVCriticalSectionGuard guard(FLockSection);
    // The read/write locks and row bits belong to exclusive access and are left alone without it;
    // the byte-range locks go in either mode. Emptying the array also lets
    // ExclusiveSetReadWriteLockCount choose a new size for the next use.
    if (FFileManager->ExclusiveFileAccess()) {
        FReadWriteLocks.clear();
        FRowLocks.ClearBits();
    }
    FLocks.clear();
}

// Changes only the name held here. The manager's table is sorted by name, so a file that sits in
// the table has to be moved to its new place afterwards, as RenameFile does.
void THLVFile::Rename(const String& ANewFileName)
{
    THLVCriticalSectionGuard guard(FFileSection);
    FFileName = ANewFileName;
}

namespace {

// The first lock whose begin offset is AOffset or more.
std::vector<THLVFileLock>::iterator FirstLockFrom(std::vector<THLVFileLock>& ALocks, int64_t AOffset)
{
    // The binary search needs the locks sorted by begin offset, and the caller must hold the lock
    // section for as long as it uses the iterator.
    return std::lower_bound(ALocks.begin(), ALocks.end(), AOffset,
                            [](const THLVFileLock& ALock, int64_t AValue) { return ALock.BeginOffset < AValue; });
}

} // namespace

// Takes a byte-range lock without waiting: false means either a bad range or an overlap with a
// lock already held, whoever holds it. Because held locks are sorted and do not overlap each
// other, only the two neighbours of the new range can collide with it.
bool THLVFile::Lock(int64_t AOffset, int64_t ALockLength)
{
    // The last test keeps AOffset + ALockLength from overflowing.
    if (ALockLength <= 0 || AOffset < 0 || AOffset > INT64_MAX - ALockLength)
        return false;
    // The end offset is inclusive: offset 100 with length 10 covers 100 to 109.
    const int64_t endOffset = AOffset + ALockLength - 1;
    THLVCriticalSectionGuard guard(FLockSection);
    const auto it = FirstLockFrom(FLocks, AOffset);
    if (it != FLocks.end() && it->BeginOffset == AOffset)
        return false;
    // The lock before starts below AOffset, so it collides only when its inclusive end reaches it:
    // 90 to 99 leaves offset 100 free, 90 to 100 does not.
    if (it != FLocks.begin() && std::prev(it)->EndOffset >= AOffset)
        return false;
    if (it != FLocks.end() && it->BeginOffset <= endOffset)
        return false;
    if (FLocks.size() == FLocks.capacity())
        FLocks.reserve(FLocks.size() + 1024);
    FLocks.insert(it, THLVFileLock{AOffset, endOffset, ALockLength});
    return true;
}

// A lock is found by its exact begin offset, and the length is ignored. An offset in the middle of
// a lock gives false and releases nothing; UnlockSpan handles such partial releases.
bool THLVFile::Unlock(int64_t AOffset, int64_t /*ALockLength*/)
{
    THLVCriticalSectionGuard guard(FLockSection);
    const auto it = FirstLockFrom(FLocks, AOffset);
    if (it == FLocks.end() || it->BeginOffset != AOffset)
        return false;
    FLocks.erase(it);
    return true;
}

// Frees every locked byte inside the span and keeps the parts of locks that stick out of it. It
// returns true for a valid span even when nothing in it was locked.
bool THLVFile::UnlockSpan(int64_t AOffset, int64_t ALength)
{
    if (ALength <= 0 || AOffset < 0 || AOffset > INT64_MAX - ALength)
        return false;
    const int64_t endOffset = AOffset + ALength - 1;
    THLVCriticalSectionGuard guard(FLockSection);
    auto it = FirstLockFrom(FLocks, AOffset);
    // A lock that begins before the span can still reach into it. The search skips such a lock, so
    // step back to it.
    if (it != FLocks.begin() && std::prev(it)->EndOffset >= AOffset)
        --it;
    // The remainders are collected aside because the loop is still walking the vector. One lock
    // can leave two: with 10 to 29 locked, freeing offset 15 for 5 bytes keeps 10 to 14 (length 5)
    // and 20 to 29 (length 10).
    std::vector<THLVFileLock> kept;
    const auto first = it;
    for (; it != FLocks.end() && it->BeginOffset <= endOffset; ++it) {
        if (it->BeginOffset < AOffset)
            kept.push_back(THLVFileLock{it->BeginOffset, AOffset - 1, AOffset - it->BeginOffset});
        if (it->EndOffset > endOffset)
            kept.push_back(THLVFileLock{endOffset + 1, it->EndOffset, it->EndOffset - endOffset});
    }
    // The erase returns the place where the removed locks stood. The remainders were collected in
    // ascending order, so putting them there keeps the vector sorted.
    FLocks.insert(FLocks.erase(first, it), kept.begin(), kept.end());
    return true;
}

int32_t THLVFile::NumLocks()
{
    THLVCriticalSectionGuard guard(FLockSection);
    return static_cast<int32_t>(FLocks.size());
}

// Returns the count including the new session, so the caller that gets 1 knows it is the first.
int32_t THLVFile::ExclusiveIncSessionCount()
{
    THLVCriticalSectionGuard guard(FSessionSection);
    return ++FSessionCount;
}

void THLVFile::ExclusiveDecSessionCount()
{
    THLVCriticalSectionGuard guard(FSessionSection);
    if (FSessionCount > 0)
        --FSessionCount;
}

int32_t THLVFile::ExclusiveSessionCount()
{
    THLVCriticalSectionGuard guard(FSessionSection);
    return FSessionCount;
}

void THLVFile::ExclusiveSetReadWriteLockCount(int32_t ACount)
{
    THLVCriticalSectionGuard guard(FLockSection);
    // The first positive count fixes the size, and later calls change nothing until the array has
    // been cleared. The entries start as null pointers; ReadWriteLock creates each lock object on
    // first use.
    if (FReadWriteLocks.empty() && ACount > 0)
        FReadWriteLocks.resize(static_cast<size_t>(ACount));
}

THLVReadWriteLock* THLVFile::ReadWriteLock(int32_t ALockIndex, bool ACreate)
{
    THLVCriticalSectionGuard guard(FLockSection);
    // An index outside the array gives nullptr, also when no count was ever set. The four lock and
    // unlock methods turn that into false.
    if (ALockIndex < 0 || static_cast<size_t>(ALockIndex) >= FReadWriteLocks.size())
        return nullptr;
    std::unique_ptr<THLVReadWriteLock>& lock = FReadWriteLocks[static_cast<size_t>(ALockIndex)];
    // The unlock methods pass false for ACreate, so unlocking an index that was never locked
    // creates no object and fails.
    if (!lock && ACreate)
        lock = std::make_unique<THLVReadWriteLock>();
    return lock.get();
}

// The lock objects live until the last close clears the array, which happens only when no session uses the file, so
// a pointer taken under the lock section stays valid while its holder waits outside it.
bool THLVFile::ExclusiveReadLock(int32_t ALockIndex, uint32_t AWaitTimeout)
{
    THLVReadWriteLock* lock = ReadWriteLock(ALockIndex, true);
    // The wait happens after the lock section has been left. Were it held here, the current holder
    // could not get through ReadWriteLock to release, and both would be stuck until the timeout.
    return lock != nullptr && lock->EnterRead(AWaitTimeout);
}

bool THLVFile::ExclusiveReadUnlock(int32_t ALockIndex)
{
    THLVReadWriteLock* lock = ReadWriteLock(ALockIndex, false);
    return lock != nullptr && lock->LeaveRead();
}

bool THLVFile::ExclusiveWriteLock(int32_t ALockIndex, uint32_t AWaitTimeout)
{
    THLVReadWriteLock* lock = ReadWriteLock(ALockIndex, true);
    return lock != nullptr && lock->EnterWrite(AWaitTimeout);
}

bool THLVFile::ExclusiveWriteUnlock(int32_t ALockIndex)
{
    THLVReadWriteLock* lock = ReadWriteLock(ALockIndex, false);
    return lock != nullptr && lock->LeaveWrite();
}

bool THLVFile::ExclusiveLockRow(int32_t ARowNumber)
{
    THLVCriticalSectionGuard guard(FLockSection);
    // Row numbers start at 1. The bit records no owner, so a second attempt fails at once even for
    // the session that holds the row, and callers must unlock only rows they locked themselves.
    if (ARowNumber <= 0 || FRowLocks.BitSet(ARowNumber))
        return false;
    FRowLocks.SetBit(ARowNumber);
    return true;
}

bool THLVFile::ExclusiveUnlockRow(int32_t ARowNumber)
{
    THLVCriticalSectionGuard guard(FLockSection);
    if (ARowNumber <= 0 || !FRowLocks.BitSet(ARowNumber))
        return false;
    FRowLocks.ClearBit(ARowNumber);
    return true;
}

// ---- File manager ---------------------------------------------------------------------------------------------------

THLVFileManager::THLVFileManager() { FFiles.reserve(512); }

THLVFileManager::~THLVFileManager()
{
    // The concrete kinds reset before their own parts go; whatever is left is freed last to first.
    while (!FFiles.empty())
        FFiles.pop_back();
}

int32_t THLVFileManager::NumFiles()
{
    std::shared_lock<std::shared_mutex> guard(FFilesLock);
    return static_cast<int32_t>(FFiles.size());
}

// The table lock is released on return, so the pointer is good only while the file stays in the
// table; the index can shift with the next insert or removal.
THLVFile* THLVFileManager::Files(int32_t AIndex)
{
    std::shared_lock<std::shared_mutex> guard(FFilesLock);
    if (AIndex < 0 || static_cast<size_t>(AIndex) >= FFiles.size())
        return nullptr;
    return FFiles[static_cast<size_t>(AIndex)].get();
}

// Names are stored in the table in this form, so every name must pass through here before it is
// compared with them.
String THLVFileManager::NormalizeFileName(const String& AFileName)
{
    String result = AFileName;
    std::replace(result.begin(), result.end(), u'\\', u'/');
    return result;
}

// This order is also the sort order of the file table. The case setting must therefore not change
// while files are in it, or the binary search in FindFile would miss entries.
int THLVFileManager::CompareFileNames(const String& A, const String& B) const
{
    if (FCaseInsensitive)
        return CompareText(A, B);
    const int result = A.compare(B);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

bool THLVFileManager::MatchesMask(const String& AFileName, const String& AMask) const
{
    return MatchesWildcardPattern(AFileName, NormalizeFileName(AMask), !FCaseInsensitive);
}

std::unique_ptr<THLVFileStream> THLVFileManager::CreateFileStream(THLVFile* AFile)
{
    return std::make_unique<THLVFileStream>(AFile);
}

void THLVFileManager::RaiseError(const String& AMessage)
{
    hlv::RaiseError(HLV_ERROR_FILE_MANAGER, HLV_MSG_FILE_MANAGER, {AMessage});
}

void THLVFileManager::RaiseCreateError(const String& AFileName, const String& AOSError)
{
    const String message = FormatText(u"Cannot create file %s (OS Error: %s)", {AFileName, AOSError});
    RaiseError(message);
    hlv::RaiseError(HLV_ERROR_FILE_MANAGER, HLV_MSG_FILE_MANAGER, {message}); // an override that returned
}

void THLVFileManager::RaiseOpenError(const String& AFileName, const String& AOSError)
{
    const String message = FormatText(u"Cannot open file %s (OS Error: %s)", {AFileName, AOSError});
    RaiseError(message);
    hlv::RaiseError(HLV_ERROR_FILE_MANAGER, HLV_MSG_FILE_MANAGER, {message}); // an override that returned
}

// The callers carry on without a return after this call and depend on it not coming back:
// CreateFile would otherwise change the options of a file that is in use.
void THLVFileManager::RaiseAccessDeniedError(const String& AFileName)
{
    const String message = FormatText(u"Access denied to the file %s", {AFileName});
    RaiseError(message);
    hlv::RaiseError(HLV_ERROR_FILE_MANAGER, HLV_MSG_FILE_MANAGER, {message}); // an override that returned
}

void THLVFileManager::RaiseNotFoundError(const String& AFileName)
{
    const String message = FormatText(u"File %s not found", {AFileName});
    RaiseError(message);
    hlv::RaiseError(HLV_ERROR_FILE_MANAGER, HLV_MSG_FILE_MANAGER, {message}); // an override that returned
}

void THLVFileManager::RaiseRenameError(const String& AFileName, const String& ANewFileName, const String& AOSError)
{
    const String message =
        FormatText(u"Cannot rename the file %s to %s (OS Error: %s)", {AFileName, ANewFileName, AOSError});
    RaiseError(message);
    hlv::RaiseError(HLV_ERROR_FILE_MANAGER, HLV_MSG_FILE_MANAGER, {message}); // an override that returned
}

void THLVFileManager::RaiseDeleteError(const String& AFileName, const String& AOSError)
{
    const String message = FormatText(u"Cannot delete the file %s (OS Error: %s)", {AFileName, AOSError});
    RaiseError(message);
    hlv::RaiseError(HLV_ERROR_FILE_MANAGER, HLV_MSG_FILE_MANAGER, {message}); // an override that returned
}

// Copies the answers of the manager's kind into fields, which the methods here read from then on.
// The constructor does not do this, so it must run before the first file is created or opened.
void THLVFileManager::Initialize()
{
    FExclusiveFileAccess = GetExclusiveFileAccess();
    FVirtualOnly = GetVirtualOnly();
    FCaseInsensitive = GetCaseInsensitive();
    FMaximumLockedFileSize = GetMaximumLockedFileSize();
    FMaximumFileSize = GetMaximumFileSize();
}

// Open streams keep plain pointers to these files, so they must be gone first. The file
// destructors run with the table lock held exclusively and must not call a method that takes it
// again, since a shared mutex is not recursive.
void THLVFileManager::Reset()
{
    std::unique_lock<std::shared_mutex> guard(FFilesLock);
    while (!FFiles.empty())
        FFiles.pop_back();
}

// Binary search in the table; the caller holds the table lock and passes a normalised name. On a
// miss AIndexPos is where the name would be inserted: looking for d in a, c, e tries c, then e,
// and ends with 2. Each comparison takes the file's own section, so the lock order is table first,
// then file.
bool THLVFileManager::FindFile(const String& AFileName, int32_t& AIndexPos)
{
    int32_t low = 0;
    int32_t high = static_cast<int32_t>(FFiles.size()) - 1;
    while (low <= high) {
        const int32_t middle = (low + high) / 2;
        const int compare = CompareFileNames(FFiles[static_cast<size_t>(middle)]->FileName(), AFileName);
        if (compare == 0) {
            AIndexPos = middle;
            return true;
        }
        if (compare < 0)
            low = middle + 1;
        else
            high = middle - 1;
    }
    AIndexPos = low;
    return false;
}

// AIndex must be what FindFile returned under the same exclusive table lock, otherwise the insert
// would break the sort order.
std::unique_ptr<THLVFileStream> THLVFileManager::InsertNewFile(const String& AFileName, THLVFileOptions AOptions,
                                                               int32_t AIndex, bool ACreate)
{
    std::unique_ptr<THLVFile> file = CreateFileObject(AFileName, AOptions);
    // A failure leaves no entry: the new object is freed with the unique pointer.
    std::unique_ptr<THLVFileStream> stream = ACreate ? file->CreateNew() : file->Open();
    // Moving the unique pointer does not move the file object, so the stream's pointer to it stays
    // valid.
    FFiles.insert(FFiles.begin() + AIndex, std::move(file));
    return stream;
}

std::unique_ptr<THLVFileStream> THLVFileManager::CreateFile(const String& AFileName, THLVFileOptions AOptions)
{
    const String name = NormalizeFileName(AFileName);
    std::unique_lock<std::shared_mutex> guard(FFilesLock);
    int32_t index = 0;
    // An entry can be in the table without users, because ReleaseFile keeps it for virtual or
    // exclusive access. Such an object is used again with the new options; one in use cannot be
    // created over.
    if (FindFile(name, index)) {
        THLVFile* file = FFiles[static_cast<size_t>(index)].get();
        if (file->UseCount() > 0)
            RaiseAccessDeniedError(name);
        file->SetFileOptions(AOptions);
        return file->CreateNew();
    }
    return InsertNewFile(name, AOptions, index, true);
}

std::unique_ptr<THLVFileStream> THLVFileManager::OpenFile(const String& AFileName, THLVFileOptions AOptions)
{
    const String name = NormalizeFileName(AFileName);
    std::unique_lock<std::shared_mutex> guard(FFilesLock);
    int32_t index = 0;
    if (FindFile(name, index)) {
        THLVFile* file = FFiles[static_cast<size_t>(index)].get();
        // The first opener after a time without users sets the file's options. Later openers share
        // them, and of their own options only foExclusive is looked at.
        if (file->UseCount() <= 0) {
            file->SetFileOptions(AOptions);
            return file->Open();
        }
        // Exclusive use is refused both ways: when the file is already held exclusively, and when
        // the newcomer wants it so while others have it open.
        if (FileOptionIncluded(file->FileOptions(), foExclusive) || FileOptionIncluded(AOptions, foExclusive))
            RaiseAccessDeniedError(name);
        return file->Open();
    }
    if (FVirtualOnly)
        RaiseNotFoundError(name);
    return InsertNewFile(name, AOptions, index, false);
}

void THLVFileManager::RenameFile(const String& AFileName, const String& ANewFileName)
{
    const String name = NormalizeFileName(AFileName);
    const String newName = NormalizeFileName(ANewFileName);
    std::unique_lock<std::shared_mutex> guard(FFilesLock);
    int32_t newIndex = 0;
    // The new name must not be in the table, even for an entry without users. Renaming a listed
    // file to its own name is refused for the same reason.
    if (FindFile(newName, newIndex))
        RaiseAccessDeniedError(newName);
    int32_t index = 0;
    if (FindFile(name, index)) {
        THLVFile* file = FFiles[static_cast<size_t>(index)].get();
        if (file->UseCount() != 0)
            RaiseAccessDeniedError(name);
        file->Rename(newName);
        // The entry now carries a name that does not fit its place, so it leaves the table before
        // the next search. The place is searched again because the removal may shift it: with a,
        // c, e, renaming a to d first gave 2, but in the remaining c, e the right place is 1.
        std::unique_ptr<THLVFile> moved = std::move(FFiles[static_cast<size_t>(index)]);
        FFiles.erase(FFiles.begin() + index);
        FindFile(newName, newIndex);
        FFiles.insert(FFiles.begin() + newIndex, std::move(moved));
        return;
    }
    if (FVirtualOnly)
        RaiseNotFoundError(name);
    // A file that is not in the table is renamed through a short-lived object, which is never
    // entered there and is freed on return.
    std::unique_ptr<THLVFile> temporary = CreateFileObject(name, 0);
    temporary->Rename(newName);
}

void THLVFileManager::DeleteFile(const String& AFileName)
{
    const String name = NormalizeFileName(AFileName);
    std::unique_lock<std::shared_mutex> guard(FFilesLock);
    int32_t index = 0;
    if (FindFile(name, index)) {
        THLVFile* file = FFiles[static_cast<size_t>(index)].get();
        if (file->UseCount() != 0)
            RaiseAccessDeniedError(name);
        // Deleting comes before the removal from the table, so an exception from it leaves the
        // entry in place.
        file->Delete();
        FFiles.erase(FFiles.begin() + index);
        return;
    }
    if (FVirtualOnly)
        RaiseNotFoundError(name);
    std::unique_ptr<THLVFile> temporary = CreateFileObject(name, 0);
    temporary->Delete();
}

void THLVFileManager::FlushFiles(bool ACheckAge)
{
    // The shared lock lets lookups go on, but creating, opening, renaming, deleting and releasing
    // files wait until the whole pass is over.
    std::shared_lock<std::shared_mutex> guard(FFilesLock);
    for (const std::unique_ptr<THLVFile>& file : FFiles)
        file->Flush(ACheckAge);
}

int32_t THLVFileManager::IndexOfFile(const THLVFile* AFile)
{
    int32_t index = 0;
    // The search by name is the quick way, and the pointer comparison confirms that it found this
    // very object. Otherwise the scan below looks at each entry. The caller holds the table lock,
    // and AFile must still be alive because its name is read.
    if (FindFile(const_cast<THLVFile*>(AFile)->FileName(), index) && FFiles[static_cast<size_t>(index)].get() == AFile)
        return index;
    for (size_t i = 0; i < FFiles.size(); ++i)
        if (FFiles[i].get() == AFile)
            return static_cast<int32_t>(i);
    return -1;
}

void THLVFileManager::ReleaseFile(THLVFile* AFile)
{
    std::unique_lock<std::shared_mutex> guard(FFilesLock);
    const int32_t index = IndexOfFile(AFile);
    // A file that is not in the table, or has no uses left, is ignored.
    if (index < 0 || AFile->UseCount() <= 0)
        return;
    AFile->Close(false);
    if (AFile->UseCount() != 0)
        return;
    if (FileOptionIncluded(AFile->FileOptions(), foTemporary)) {
        // Here the entry leaves the table before the delete, so it is gone even when deleting
        // raises an exception. The local pointer keeps the object alive for the call and frees it
        // afterwards.
        std::unique_ptr<THLVFile> file = std::move(FFiles[static_cast<size_t>(index)]);
        FFiles.erase(FFiles.begin() + index);
        file->Delete();
    } else if (!FVirtualOnly && !FExclusiveFileAccess) {
        // This frees the object, so AFile must not be touched after it. For a virtual-only manager
        // or exclusive access the entry stays with a use count of 0, ready for the next open.
        FFiles.erase(FFiles.begin() + index);
    }
}

void THLVFileManager::GetFileNames(const String& AMask, bool AIncludeExtensions, THLVStringsList& AFileNames)
{
    std::shared_lock<std::shared_mutex> guard(FFilesLock);
    for (const std::unique_ptr<THLVFile>& file : FFiles) {
        const String name = file->FileName();
        // The mask is matched against the full stored name, including its directory, although only
        // the last part goes into the list.
        if (!MatchesMask(name, AMask))
            continue;
        const String shortName = ExtractFileName(name);
        AFileNames.Add(AIncludeExtensions ? shortName : RemoveFileExtension(shortName));
    }
}

void THLVFileManager::GetAllFileIOStatistics(THLVIOStatisticsArray& AStatistics)
{
    std::shared_lock<std::shared_mutex> guard(FFilesLock);
    AStatistics.assign(FFiles.size(), THLVIOStatistics());
    for (size_t i = 0; i < FFiles.size(); ++i)
        FFiles[i]->GetIOStatistics(AStatistics[i]);
}

void THLVFileManager::GetFileIOStatistics(const String& AMask, THLVIOStatistics& AStatistics)
{
    std::shared_lock<std::shared_mutex> guard(FFilesLock);
    AStatistics = THLVIOStatistics();
    AStatistics.FileName = AMask;
    for (const std::unique_ptr<THLVFile>& file : FFiles) {
        if (!MatchesMask(file->FileName(), AMask))
            continue;
        THLVIOStatistics one;
        file->GetIOStatistics(one);
        AStatistics.MaxBuffers += one.MaxBuffers;
        AStatistics.Hits += one.Hits;
        AStatistics.Misses += one.Misses;
        AStatistics.Reads += one.Reads;
        AStatistics.BytesRead += one.BytesRead;
        AStatistics.Writes += one.Writes;
        AStatistics.BytesWritten += one.BytesWritten;
        AStatistics.AllocatedBuffers += one.AllocatedBuffers;
        AStatistics.DirtyBuffers += one.DirtyBuffers;
        AStatistics.Flushes += one.Flushes;
    }
    // The ratios come from the sums, not from the files' own ratios: 9 hits in 10 lookups and 10
    // in 90 make 19 in 100, so 0.19 and not the mean of the two.
    AStatistics.ComputeRatios();
}

bool THLVFileManager::FileExists(const String& AFileName, THLVFileOptions /*AOptions*/)
{
    std::shared_lock<std::shared_mutex> guard(FFilesLock);
    int32_t index = 0;
    // Only the table is consulted here, and the options play no part.
    return FindFile(NormalizeFileName(AFileName), index);
}

int64_t THLVFileManager::FileCreation(const String& AFileName, THLVFileOptions /*AOptions*/)
{
    std::shared_lock<std::shared_mutex> guard(FFilesLock);
    int32_t index = 0;
    return FindFile(NormalizeFileName(AFileName), index) ? FFiles[static_cast<size_t>(index)]->FileCreated() : 0;
}

int64_t THLVFileManager::FileModification(const String& AFileName, THLVFileOptions /*AOptions*/)
{
    std::shared_lock<std::shared_mutex> guard(FFilesLock);
    int32_t index = 0;
    return FindFile(NormalizeFileName(AFileName), index) ? FFiles[static_cast<size_t>(index)]->FileModified() : 0;
}

int64_t THLVFileManager::FileSize(const String& AFileName, THLVFileOptions /*AOptions*/)
{
    std::shared_lock<std::shared_mutex> guard(FFilesLock);
    int32_t index = 0;
    return FindFile(NormalizeFileName(AFileName), index) ? FFiles[static_cast<size_t>(index)]->FileSize() : 0;
}

// ---- File stream ----------------------------------------------------------------------------------------------------

THLVFileStream::THLVFileStream(THLVFile* AFileToUse) : FFileObject(AFileToUse) {}

THLVFileStream::~THLVFileStream()
{
    // A destructor cannot report: callers that must know that their data reached the file flush first.
    try {
        // The last release may free the file object, so nothing may use it after this call. An
        // exception leaving a destructor would end the program, which is why everything is caught.
        FFileObject->FileManager()->ReleaseFile(FFileObject);
    } catch (...) {
    }
}

void THLVFileStream::SetSize(int64_t ANewSize)
{
    // The size changes first, so an exception leaves the position alone. Only this stream's
    // position is pulled back when the file shrinks; other streams on the same file keep theirs.
    FFileObject->SetFileSize(ANewSize);
    if (FPosition > ANewSize)
        FPosition = ANewSize;
}

// The new position is not checked against the file: it may lie past the end or below 0. For orEnd
// the size is asked for at this moment, so -4 in a file of 100 bytes gives 96.
int64_t THLVFileStream::Seek(int64_t AOffset, THLVStreamOrigin AOrigin)
{
    switch (AOrigin) {
    case orBeginning:
        FPosition = AOffset;
        break;
    case orCurrent:
        FPosition += AOffset;
        break;
    case orEnd:
        FPosition = FFileObject->FileSize() + AOffset;
        break;
    }
    return FPosition;
}

namespace {

// File reads and writes take 32-bit counts: a larger transfer goes in pieces, ending at the first short one.
template <typename TTransfer>
int64_t TransferInPieces(int64_t ACount, TTransfer ATransfer)
{
    // 1 GiB fits a 32-bit count. A transfer of 2.5 GiB goes as two full pieces and one of half a
    // GiB.
    constexpr int64_t piece = 1 << 30;
    int64_t done = 0;
    while (done < ACount) {
        const int32_t count = static_cast<int32_t>(std::min(piece, ACount - done));
        const int32_t result = ATransfer(done, count);
        // A failure after some pieces have gone through reports the bytes already done; -1 means
        // that nothing was transferred.
        if (result < 0)
            return done > 0 ? done : -1;
        done += result;
        // This also ends the loop on a result of 0, as count is at least 1 here.
        if (result < count)
            break;
    }
    return done;
}

} // namespace

int64_t THLVFileStream::Read(TBytes& ABuffer, int64_t AOffset, int64_t ACount)
{
    if (ACount <= 0)
        return 0;
    // Two non-negative 64-bit values cannot overflow an unsigned sum, so a huge count is caught
    // too. A count of 0 has already returned and does not have its offset checked.
    if (AOffset < 0 || static_cast<uint64_t>(AOffset) + static_cast<uint64_t>(ACount) > ABuffer.size())
        throw Exception(u"Range check error");
    return Read(ABuffer.data() + AOffset, ACount);
}

int64_t THLVFileStream::Read(void* ABuffer, int64_t ACount)
{
    if (ACount <= 0)
        return 0;
    const int64_t result = TransferInPieces(ACount, [&](int64_t ADone, int32_t ACountToRead) {
        // FPosition moves once, after all pieces, so each piece adds the progress so far to both
        // the file offset and the buffer address.
        return FFileObject->Read(FPosition + ADone, ACountToRead, static_cast<uint8_t*>(ABuffer) + ADone);
    });
    if (result > 0)
        FPosition += result;
    return result;
}

int64_t THLVFileStream::Write(const TBytes& ABuffer, int64_t AOffset, int64_t ACount)
{
    if (ACount <= 0)
        return 0;
    if (AOffset < 0 || static_cast<uint64_t>(AOffset) + static_cast<uint64_t>(ACount) > ABuffer.size())
        throw Exception(u"Range check error");
    return Write(ABuffer.data() + AOffset, ACount);
}

int64_t THLVFileStream::Write(const void* ABuffer, int64_t ACount)
{
    if (ACount <= 0)
        return 0;
    const int64_t result = TransferInPieces(ACount, [&](int64_t ADone, int32_t ACountToWrite) {
        return FFileObject->Write(FPosition + ADone, ACountToWrite, static_cast<const uint8_t*>(ABuffer) + ADone);
    });
    // After a short write the position stands behind the bytes that went in, and a failure leaves
    // it unchanged. Callers have to compare the result with ACount.
    if (result > 0)
        FPosition += result;
    return result;
}

// ---- Path helpers ---------------------------------------------------------------------------------------------------

namespace {

// The path helpers below accept either kind of slash and give their results with forward slashes.
String WithSlashes(std::u16string_view APath) { return THLVFileManager::NormalizeFileName(String(APath)); }

} // namespace

// The leading :: selects the global function; without it the name would resolve to this one and
// the call would recurse without end.
bool IsRelativePath(std::u16string_view APath) { return ::IsRelativePath(WithSlashes(APath)); }

String ExtractFileDir(std::u16string_view APath)
{
    const String path = WithSlashes(APath);
    const size_t slash = path.rfind(u'/');
    // A path without a slash comes back whole, not empty: "a/b/c" gives "a/b", "c" gives "c", and
    // "/c" gives an empty string.
    return slash == String::npos ? path : path.substr(0, slash);
}

String ExtractFileName(std::u16string_view APath) { return ::ExtractFileName(WithSlashes(APath)); }

String RemoveFileExtension(std::u16string_view AFileName, std::u16string_view AExtension)
{
    return ::RemoveFileExtension(WithSlashes(AFileName), AExtension);
}

String ExtractFileExt(std::u16string_view AFileName) { return ::ExtractFileExt(WithSlashes(AFileName)); }

String ReplaceFileExtension(std::u16string_view AFileName, std::u16string_view ANewExtension)
{
    const String name = WithSlashes(AFileName);
    const size_t slash = name.rfind(u'/');
    const size_t dot = name.rfind(u'.');
    // A dot before the last slash belongs to a directory, so "v1.2/data" with ".bak" becomes
    // "v1.2/data.bak". Otherwise only the last extension is replaced: "a.tar.gz" becomes
    // "a.tar.bak". The new extension brings its own dot.
    if (dot == String::npos || (slash != String::npos && dot < slash))
        return name + String(ANewExtension);
    return name.substr(0, dot) + String(ANewExtension);
}

String ChangeFileExtension(std::u16string_view AFileName, std::u16string_view AOldExtension,
                           std::u16string_view ANewExtension)
{
    return ::ChangeFileExtension(WithSlashes(AFileName), AOldExtension, ANewExtension);
}

String IncludeTrailingDelimiter(std::u16string_view APath)
{
    const String path = TrimSpacesAndLineBreaks(WithSlashes(APath));
    // An empty path stays empty; a slash added to it would make it the root directory. Trimming
    // comes first, so that blanks behind a final slash do not lead to a second one.
    if (!path.empty() && path.back() != u'/')
        return path + u'/';
    return path;
}

String ExcludeTrailingDelimiter(std::u16string_view APath)
{
    String path = TrimSpacesAndLineBreaks(WithSlashes(APath));
    // One slash at most is removed: "a//" becomes "a/", and "/" becomes empty.
    if (!path.empty() && path.back() == u'/')
        path.pop_back();
    return path;
}

} // namespace hlv
