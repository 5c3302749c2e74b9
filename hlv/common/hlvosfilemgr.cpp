// Operating-system files, buffered files and their managers.
#include "hlv/common/hlvosfilemgr.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <thread>

#include "foundation/cvnos.h"
#include "foundation/cvnosfile.h"
#include "hlv/common/hlvdate.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/common/hlvenginemgr.h"

namespace hlv {

namespace {

// The file-system form of a name; false for a name holding a NUL character.
bool NativeName(const String& AName, std::string& ANative)
{
    // The system calls behind a name take NUL-terminated text, so a name with a NUL inside would
    // be cut there and mean another file. OpenHandle turns false into EINVAL; GetFileNames and
    // FlushPath just leave.
    if (AName.find(u'\0') != String::npos)
        return false;
    ANative = StringToUTF8(AName);
    return true;
}

String ErrorText(int AError) { return GetOSErrorMessage(AError); }

} // namespace

// ---- Operating-system file ------------------------------------------------------------------------------------------

THLVOSFile::THLVOSFile(THLVFileManager* AOwner, const String& AFileName, THLVFileOptions AOptions)
    : THLVFile(AOwner, AFileName, AOptions)
{
}

THLVOSFile::~THLVOSFile()
{
    // Nothing may be thrown out of a destructor, so failures end here. CloseHandle runs even when
    // the base class counted no use, as a lockable file under exclusive access keeps its
    // descriptor between uses.
    try {
        THLVFile::Close(true);
        CloseHandle();
    } catch (...) {
    }
}

int THLVOSFile::Handle()
{
    // Methods that hold this section call others that take it again, as Close does with
    // CloseHandle, so it has to admit the thread that already owns it.
    THLVCriticalSectionGuard guard(FileSection());
    return FHandle;
}

bool THLVOSFile::Opened()
{
    THLVCriticalSectionGuard guard(FileSection());
    // A temporary file whose making is put off counts as open although it has no descriptor; the
    // buffered class relies on this to flush and keep its cache for such a file.
    return FHandle >= 0 || FPendingCreate;
}

int THLVOSFile::LockHandle(TCVNFileLockTarget& ATarget)
{
    THLVCriticalSectionGuard guard(FileSection());
    // The lock target is worked out once per descriptor. OpenHandle and CloseHandle clear the
    // flag, as a later descriptor may carry the same number for another file. Callers must test
    // the returned handle before they use ATarget, which is not refreshed for a closed file.
    if (FHandle >= 0 && !FLockTargetKnown) {
        FLockTarget = GetFileLockTarget(FHandle);
        FLockTargetKnown = true;
    }
    ATarget = FLockTarget;
    return FHandle;
}

THLVFileOptions THLVOSFile::ExclusiveOptions(THLVFileOptions AOptions)
{
    // Exclusive access adds foExclusive to lockable files alone; others keep the options they came
    // with. Close tests the same pair of conditions, so the two must change together.
    if (FileOptionIncluded(AOptions, foLockable) && FileManager()->ExclusiveFileAccess())
        AOptions = static_cast<THLVFileOptions>(AOptions | FileOptionBit(foExclusive));
    return AOptions;
}

String THLVOSFile::OpenHandle(THLVFileOptions AOptions)
{
    // The result is the error text, empty on success, rather than an exception: CreateNew and
    // MakeOnDisk raise a create error from it, while Open may try again read-only first.
    std::string native;
    if (!NativeName(FileName(), native))
        return ErrorText(EINVAL);
    const bool readOnly = FileOptionIncluded(AOptions, foReadOnly);
    const bool create = FileOptionIncluded(AOptions, foCreate);
    const int fd = SysOpenFile(native, (readOnly ? ofReadOnly : ofReadWrite) | (create ? ofCreate : 0), 0600);
    if (fd < 0)
        return ErrorText(errno);
    // Sharing is settled before anything changes: a file that another opener holds exclusively is not truncated.
    // A file made anew starts empty, unless another opener holds it already: two processes that find a file
    // missing and both make it (the lock file, a new table's files, the log) must not cut the first one's file from
    // under it (its appended records, or the first bytes it mapped: reading a mapped page past the end is a SIGBUS).
    // The file is cut only while this opener holds it alone. The exclusive lock is asked before any shared one:
    // turning a held shared lock into an exclusive one gives the shared one up first, and a failed try would leave
    // this opener holding nothing, so that a third opener would then find the file free and cut it.
    const bool exclusive = FileOptionIncluded(AOptions, foExclusive);
    // True only while this descriptor holds the whole-file exclusive lock. It decides below
    // whether the file may be cut and whether the lock then has to be lowered.
    bool alone = exclusive;
    // Each failure after the open must go through here, or the descriptor leaks. The error comes
    // in by value, so a close that changes errno does not alter the text. EWOULDBLOCK, the answer
    // of a lock held elsewhere, is reported as EBUSY.
    const auto busy = [&](int AError) {
        SysCloseFile(fd);
        return ErrorText(AError == EWOULDBLOCK ? EBUSY : AError);
    };
    if (exclusive) {
        if (SysLockWholeFile(fd, lkExclusive) != 0)
            return busy(errno);
    } else if (!create) {
        // A file that another process is making is held exclusively while it is cut: an opener that comes in that
        // moment waits it out (a second at most) rather than taking the file for one held for good (its caller would
        // then open it read-only: a lock file opened so leaves its database without locks).
        for (int attempt = 0;; ++attempt) {
            if (SysLockWholeFile(fd, lkShared) == 0)
                break;
            // Attempts 0 to 199 each sleep 5 ms, 200 x 5 = 1000 ms together; attempt 200 gives up
            // without sleeping. An error other than a held lock ends the loop at once, as waiting
            // would not cure it.
            if (errno != EWOULDBLOCK || attempt == 200)
                return busy(errno);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    } else {
        // Another maker holds the file exclusively only while it cuts it: wait that out (a second at most).
        for (int attempt = 0;; ++attempt) {
            if (SysLockWholeFile(fd, lkExclusive) == 0) {
                alone = true;
                break;
            }
            // The exclusive try failed, so someone else holds the file. If a shared lock is
            // granted, that holder is an ordinary opener and not a maker: the loop ends with alone
            // still false and the file keeps its content.
            if (SysLockWholeFile(fd, lkShared) == 0)
                break;
            if (errno != EWOULDBLOCK || attempt == 200)
                return busy(errno);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (create && alone && SysSetHandleSize(fd, 0) != 0)
        return busy(errno);
    // A maker that did not ask for exclusive use goes down to a shared lock once the file is cut,
    // which lets the openers waiting in the loops above go on. With foExclusive the lock stays
    // until the descriptor closes.
    if (create && alone && !exclusive && SysLockWholeFile(fd, lkShared, true) != 0)
        return busy(errno);
    // The members change only after every step succeeded, so a failed open leaves the object as it
    // was. Clearing FNotOnDisk makes Delete remove the real file from now on.
    FHandle = fd;
    FLockTargetKnown = false;
    FNotOnDisk = false;
    return String();
}

void THLVOSFile::CloseHandle()
{
    THLVCriticalSectionGuard guard(FileSection());
    // A temporary file's bytes end with its descriptor (it is deleted with its last use).
    FInMemory = false;
    // The memory state is cleared before the descriptor is tested, because a pending file has none
    // and would leave by the return below with its bytes still held. Swapping with an empty vector
    // gives the memory back, which clear() need not do.
    FPendingCreate = false;
    std::vector<uint8_t>().swap(FMemory);
    if (FHandle < 0)
        return;
    const int fd = FHandle;
    // The member is reset before the close, so a close that raises still leaves the object closed,
    // and the number, which the system may give to another file, is not used again.
    FHandle = -1;
    FLockTargetKnown = false;
    FChangeMapFailed = false;
    // The pointer is taken out before the unmapping, so a ChangeArea call that comes later finds
    // null and not the old address.
    if (uint8_t* area = FChangeMap.exchange(nullptr))
        SysUnmap(area, ChangeAreaSize);
    // Range locks are registered under the descriptor number, so they are released while that
    // number still belongs to this file. An interrupted close is not repeated: on Linux the
    // descriptor is already gone by then.
    ReleaseFileRangeLocks(fd);
    if (SysCloseFile(fd) != 0 && errno != EINTR)
        RaiseLastOSError();
}

bool THLVOSFile::HeldInMemory()
{
    THLVCriticalSectionGuard guard(FileSection());
    return FInMemory;
}

void THLVOSFile::MakeOnDisk()
{
    // The caller holds the file section. FPendingCreate is cleared only after success, so a failed
    // making can be tried again. The bytes stay in memory: after a Lock the file can have a
    // descriptor and still be read and written in FMemory.
    if (!FPendingCreate)
        return;
    const String error = OpenHandle(FPendingOptions);
    if (!error.empty())
        FileManager()->RaiseCreateError(FileName(), error);
    FPendingCreate = false;
}

void THLVOSFile::Spill()
{
    if (!FInMemory)
        return;
    // Moves the bytes from memory to disk for good. FInMemory is cleared only after the last byte
    // is written, so after a failure memory still holds the valid content and the next Spill
    // starts again at offset 0.
    MakeOnDisk();
    const int64_t size = static_cast<int64_t>(FMemory.size());
    for (int64_t done = 0; done < size;) {
        const ssize_t written = ::pwrite(FHandle, FMemory.data() + done, static_cast<size_t>(size - done), done);
        if (written < 0 && errno == EINTR)
            continue;
        // A short write goes on from where it stopped: 3000 of 8192 bytes written leaves 5192 to
        // write at offset 3000. A result of 0 sets no errno, so EIO stands in for it; otherwise
        // the loop would not end.
        if (written <= 0)
            RaiseOSError(written < 0 ? errno : EIO);
        done += written;
    }
    FInMemory = false;
    std::vector<uint8_t>().swap(FMemory);
}

int64_t THLVOSFile::OSFileSize()
{
    THLVCriticalSectionGuard guard(FileSection());
    // Memory is asked first, as a file made on disk for a range lock is still empty there while
    // FMemory has the real size.
    if (FInMemory)
        return static_cast<int64_t>(FMemory.size());
    TCVNFileStatus info;
    if (FHandle < 0 || !SysGetHandleStatus(FHandle, info))
        RaiseOSError(FHandle < 0 ? EBADF : errno);
    return info.Size;
}

int64_t THLVOSFile::GetFileSize() { return OSFileSize(); }

void THLVOSFile::OSSetFileSize(int64_t AValue)
{
    THLVCriticalSectionGuard guard(FileSection());
    // Growing within the limit fills with zeros, as growing a file on disk does. A size of exactly
    // TemporaryMemoryBytes still stays in memory; one byte more spills the file and sets the size
    // on disk. A negative size falls through to EINVAL.
    if (FInMemory && AValue >= 0) {
        if (AValue <= TemporaryMemoryBytes) {
            FMemory.resize(static_cast<size_t>(AValue));
            return;
        }
        Spill();
    }
    if (FHandle < 0 || AValue < 0 || SysSetHandleSize(FHandle, AValue) != 0)
        RaiseOSError(FHandle < 0 ? EBADF : (AValue < 0 ? EINVAL : errno));
}

void THLVOSFile::SetFileSize(int64_t AValue) { OSSetFileSize(AValue); }

int64_t THLVOSFile::GetFileCreated()
{
    THLVCriticalSectionGuard guard(FileSection());
    // A pending temporary file has no descriptor either, so it answers 0 like a closed one.
    if (FHandle < 0)
        return 0;
    int64_t created = 0;
    if (!SysGetHandleCreationTime(FHandle, created))
        return 0;
    return FileTimeToEngineTimeStamp(created);
}

int64_t THLVOSFile::GetFileModified()
{
    THLVCriticalSectionGuard guard(FileSection());
    if (FHandle < 0)
        return 0;
    return FileTimeToEngineTimeStamp(GetHandleLastWriteTime(FHandle));
}

std::unique_ptr<THLVFileStream> THLVOSFile::CreateNew()
{
    THLVCriticalSectionGuard guard(FileSection());
    // A file that is already open or pending is not made a second time, so its content stays; the
    // base class then hands out one more stream on it.
    if (FHandle < 0 && !FPendingCreate) {
        const THLVFileOptions options =
            ExclusiveOptions(static_cast<THLVFileOptions>(FileOptions() | FileOptionBit(foCreate)));
        // Both options are needed: only a file that no other opener shares can do without an entry
        // in the folder. FNotOnDisk remembers that state for Delete, as CloseHandle clears
        // FPendingCreate.
        if (FileOptionIncluded(options, foTemporary) && FileOptionIncluded(options, foExclusive)) {
            // Made on disk only when its bytes leave memory (see the class): a small result never touches the folder.
            FPendingCreate = true;
            FNotOnDisk = true;
            FPendingOptions = options;
            FInMemory = true;
        } else {
            const String error = OpenHandle(options);
            if (!error.empty())
                FileManager()->RaiseCreateError(FileName(), error);
        }
    }
    return THLVFile::CreateNew();
}

std::unique_ptr<THLVFileStream> THLVOSFile::Open()
{
    THLVCriticalSectionGuard guard(FileSection());
    // Only the first use opens a descriptor. One kept by Close under exclusive access is found
    // here and used again, with its whole-file lock still held.
    if (UseCount() == 0 && FHandle < 0 && !FPendingCreate) {
        // The comparison asks for faReadOnly without faDirectory, so a folder marked read-only
        // does not match. A match spares the read-write try, which such a file would normally
        // refuse.
        if ((GetFileAttributes(FileName()) & (faReadOnly | faDirectory)) == faReadOnly)
            SetFileOptions(static_cast<THLVFileOptions>(FileOptions() | FileOptionBit(foReadOnly)));
        String error = OpenHandle(ExclusiveOptions(FileOptions()));
        if (!error.empty()) {
            // A failed read-write open gets one more try read-only, for example when the user may
            // read the file but not write it. If read-only was already asked, there is nothing
            // left to try. The option stays set afterwards, and ChangeArea then answers null.
            if (FileOptionIncluded(FileOptions(), foReadOnly))
                FileManager()->RaiseOpenError(FileName(), error);
            SetFileOptions(static_cast<THLVFileOptions>(FileOptions() | FileOptionBit(foReadOnly)));
            error = OpenHandle(ExclusiveOptions(FileOptions()));
            if (!error.empty())
                FileManager()->RaiseOpenError(FileName(), error);
        }
    }
    return THLVFile::Open();
}

uint8_t* THLVOSFile::ChangeArea()
{
    // Once mapped, the area is found without the section: this acquire load pairs with the release
    // store below. The second look under the section catches a mapping made by another thread
    // between the two.
    if (uint8_t* area = FChangeMap.load(std::memory_order_acquire))
        return area;
    THLVCriticalSectionGuard guard(FileSection());
    if (uint8_t* area = FChangeMap.load(std::memory_order_relaxed))
        return area;
    // A failed mapping is remembered and not tried again until CloseHandle clears the flag. A
    // read-only file gets no area, as the words in it are there to be raised. Callers must expect
    // null.
    if ((FHandle < 0 && !FPendingCreate) || FChangeMapFailed || FileOptionIncluded(FileOptions(), foReadOnly))
        return nullptr;
    // The mapping shows the file on disk: what memory holds goes there first.
    Spill();
    // Growing the file never moves a word another process already raised: only a shorter file is extended.
    TCVNFileStatus info;
    void* map = nullptr;
    // A file shorter than the area is extended with zeros before it is mapped, so a new change
    // word starts at 0 and touching the area does not run past the end of the file.
    if (SysGetHandleStatus(FHandle, info) &&
        (info.Size >= static_cast<int64_t>(ChangeAreaSize) || SysSetHandleSize(FHandle, ChangeAreaSize) == 0))
        map = SysMapShared(FHandle, ChangeAreaSize);
    if (map == nullptr) {
        FChangeMapFailed = true;
        return nullptr;
    }
    FChangeMap.store(static_cast<uint8_t*>(map), std::memory_order_release);
    return static_cast<uint8_t*>(map);
}

uint32_t* THLVOSFile::ChangeWord()
{
    // The area holds two counters: this 32-bit word at byte 0 and the 64-bit word of
    // FilesChangeWord at byte 8. A mapping starts on a page boundary, so both are aligned for
    // their size. Processes share these places, so they must not move.
    uint8_t* area = ChangeArea();
    return area != nullptr ? reinterpret_cast<uint32_t*>(area) : nullptr;
}

uint64_t* THLVOSFile::FilesChangeWord()
{
    uint8_t* area = ChangeArea();
    return area != nullptr ? reinterpret_cast<uint64_t*>(area + 8) : nullptr;
}

void THLVOSFile::Close(bool AForceClose)
{
    THLVCriticalSectionGuard guard(FileSection());
    THLVFile::Close(AForceClose);
    // The base class lowers the use count first. At zero the descriptor closes, except for a
    // lockable file under exclusive access: closing it would give up the whole-file lock and let
    // another process in, so it stays until a forced close.
    if (UseCount() == 0 &&
        (AForceClose || !FileOptionIncluded(FileOptions(), foLockable) || !FileManager()->ExclusiveFileAccess()))
        CloseHandle();
}

void THLVOSFile::Rename(const String& ANewFileName)
{
    THLVCriticalSectionGuard guard(FileSection());
    // The renamed file holds its bytes on disk.
    if (FInMemory)
        Spill();
    // Closing comes before the renaming, so the file has to be opened again under its new name.
    // The object takes that name only after the rename on disk succeeded; a failure leaves it
    // closed under the old one.
    CloseHandle();
    try {
        ::RenameFile(FileName(), ANewFileName);
    } catch (const EOSError& error) {
        FileManager()->RaiseRenameError(FileName(), ANewFileName, error.Message());
    }
    THLVFile::Rename(ANewFileName);
}

void THLVOSFile::Delete()
{
    THLVCriticalSectionGuard guard(FileSection());
    CloseHandle();
    // This file never reached the folder and CloseHandle has already dropped its bytes. Deleting
    // by name would fail, or hit another file of that name.
    if (FNotOnDisk) {
        FNotOnDisk = false;
        return;
    }
    try {
        ::DeleteFile(FileName());
    } catch (const EOSError& error) {
        FileManager()->RaiseDeleteError(FileName(), error.Message());
    }
}

void THLVOSFile::OSFlush()
{
    THLVCriticalSectionGuard guard(FileSection());
    // (A temporary file's bytes in memory have nothing on disk to sync.)
    if (FHandle >= 0 && !FInMemory && SysSyncData(FHandle) != 0)
        RaiseLastOSError();
}

// No blocks wait in this class, so there is no age to check and each call syncs.
// THLVBufferedOSFile overrides this with the age test.
void THLVOSFile::Flush(bool /*ACheckAge*/) { OSFlush(); }

void THLVOSFile::StartWriteBack()
{
    THLVCriticalSectionGuard guard(FileSection());
    if (FHandle >= 0)
        SysStartWriteBack(FHandle);
}

namespace {

// Repeats a positioned read or write until ACount bytes are done, the end of the file is reached or the call fails
// (-1); an interrupted call is repeated.
template <typename TByte, typename TCall>
int32_t TransferAll(int AHandle, int64_t AOffset, int32_t ACount, TByte* ABuffer, TCall ACall)
{
    if (AHandle < 0 || AOffset < 0)
        return -1;
    int64_t done = 0;
    while (done < ACount) {
        const ssize_t result = ACall(AHandle, ABuffer + done, static_cast<size_t>(ACount - done), AOffset + done);
        if (result < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // A result of 0 is the end of the file, so a short count is no error: 8192 bytes asked at
        // offset 4096 of a 10000-byte file give 5904, then 0, and 5904 is returned. A failure
        // answers -1 even when some bytes were already moved.
        if (result == 0)
            break;
        done += result;
    }
    return static_cast<int32_t>(done);
}

} // namespace

int32_t THLVOSFile::OSRead(int64_t AOffset, int32_t ACount, void* ABuffer)
{
    THLVCriticalSectionGuard guard(FileSection());
    if (FInMemory) {
        // As pread: the bytes up to the end of the file, none past it.
        const auto size = static_cast<int64_t>(FMemory.size());
        if (AOffset < 0 || ACount < 0)
            return -1;
        // With 100 bytes held, 20 asked at offset 90 give 10, and an offset of 100 or more gives
        // 0.
        const int64_t count = AOffset >= size ? 0 : std::min<int64_t>(ACount, size - AOffset);
        if (count > 0)
            std::memcpy(ABuffer, FMemory.data() + AOffset, static_cast<size_t>(count));
        return static_cast<int32_t>(count);
    }
    return TransferAll(FHandle, AOffset, ACount, static_cast<uint8_t*>(ABuffer), ::pread);
}

int32_t THLVOSFile::OSWrite(int64_t AOffset, int32_t ACount, const void* ABuffer)
{
    THLVCriticalSectionGuard guard(FileSection());
    if (FInMemory && AOffset >= 0 && ACount >= 0) {
        // The sum is made in 64 bits. A write that ends at or below the limit stays in memory; one
        // that would cross it spills what is held and then goes to disk like any other, and later
        // writes follow it there.
        const int64_t end = AOffset + ACount;
        if (end <= TemporaryMemoryBytes) {
            // As pwrite: a gap before the bytes reads as zeros.
            if (end > static_cast<int64_t>(FMemory.size()))
                FMemory.resize(static_cast<size_t>(end));
            if (ACount > 0)
                std::memcpy(FMemory.data() + AOffset, ABuffer, static_cast<size_t>(ACount));
            return ACount;
        }
        // A system error while spilling becomes -1, the answer a failed write gives on disk too,
        // so callers have one way to see it.
        try {
            Spill();
        } catch (const EOSError&) {
            return -1;
        }
    }
    return TransferAll(FHandle, AOffset, ACount, static_cast<const uint8_t*>(ABuffer), ::pwrite);
}

int32_t THLVOSFile::Read(int64_t AOffset, int32_t ACount, TBytes& ABuffer, int32_t ABufferOffset)
{
    if (ACount <= 0)
        return 0;
    // The sum is made in 64 bits, as two large 32-bit values would overflow and pass the test. A
    // count of zero or less was answered before, so the buffer offset is not checked for it.
    if (ABufferOffset < 0 || static_cast<uint64_t>(ABufferOffset) + static_cast<uint64_t>(ACount) > ABuffer.size())
        return -1;
    return OSRead(AOffset, ACount, ABuffer.data() + ABufferOffset);
}

int32_t THLVOSFile::Read(int64_t AOffset, int32_t ACount, void* ABuffer)
{
    return ACount <= 0 ? 0 : OSRead(AOffset, ACount, ABuffer);
}

int32_t THLVOSFile::Write(int64_t AOffset, int32_t ACount, const TBytes& ABuffer, int32_t ABufferOffset)
{
    if (ACount <= 0)
        return 0;
    if (ABufferOffset < 0 || static_cast<uint64_t>(ABufferOffset) + static_cast<uint64_t>(ACount) > ABuffer.size())
        return -1;
    return OSWrite(AOffset, ACount, ABuffer.data() + ABufferOffset);
}

int32_t THLVOSFile::Write(int64_t AOffset, int32_t ACount, const void* ABuffer)
{
    return ACount <= 0 ? 0 : OSWrite(AOffset, ACount, ABuffer);
}

bool THLVOSFile::Lock(int64_t AOffset, int64_t ALockLength)
{
    // Under exclusive access the base class handles the lock and the system is not asked. Unlock
    // and UnlockSpan make the same choice, so each lock is released where it was taken.
    if (FileManager()->ExclusiveFileAccess())
        return THLVFile::Lock(AOffset, ALockLength);
    {
        // A byte-range lock is the descriptor's: a pending temporary file is made on disk for it.
        THLVCriticalSectionGuard guard(FileSection());
        MakeOnDisk();
    }
    TCVNFileLockTarget target;
    // The section is free again before LockFileRange is called, so other threads can go on reading
    // and writing this file meanwhile.
    const int handle = LockHandle(target);
    if (handle < 0)
        RaiseOSError(EBADF);
    return LockFileRange(handle, target, AOffset, ALockLength);
}

bool THLVOSFile::Unlock(int64_t AOffset, int64_t ALockLength)
{
    if (FileManager()->ExclusiveFileAccess())
        return THLVFile::Unlock(AOffset, ALockLength);
    TCVNFileLockTarget target;
    const int handle = LockHandle(target);
    // No error here, unlike in Lock: closing the file has already released its ranges, so there is
    // nothing left to unlock.
    if (handle < 0)
        return false;
    return UnlockFileRange(handle, target, AOffset, ALockLength);
}

bool THLVOSFile::UnlockSpan(int64_t AOffset, int64_t ALength)
{
    if (FileManager()->ExclusiveFileAccess())
        return THLVFile::UnlockSpan(AOffset, ALength);
    const int handle = Handle();
    if (handle < 0)
        return false;
    UnlockFileRangeSpan(handle, AOffset, ALength);
    // True says only that the file was open, not that a lock lay in the span.
    return true;
}

// ---- Operating-system file manager ----------------------------------------------------------------------------------

std::unique_ptr<THLVFile> THLVOSFileManager::CreateFileObject(const String& AFileName, THLVFileOptions AOptions)
{
    return std::make_unique<THLVOSFile>(this, AFileName, AOptions);
}

bool THLVOSFileManager::FileExists(const String& AFileName, THLVFileOptions /*AOptions*/)
{
    // Looks on disk only, so a temporary file still held in memory is not found.
    return ::FileExists(NormalizeFileName(AFileName));
}

int64_t THLVOSFileManager::FileCreation(const String& AFileName, THLVFileOptions /*AOptions*/)
{
    return FileTimeToEngineTimeStamp(GetFileCreationTime(NormalizeFileName(AFileName)));
}

int64_t THLVOSFileManager::FileModification(const String& AFileName, THLVFileOptions /*AOptions*/)
{
    return FileTimeToEngineTimeStamp(GetFileModificationTime(NormalizeFileName(AFileName)));
}

int64_t THLVOSFileManager::FileSize(const String& AFileName, THLVFileOptions /*AOptions*/)
{
    return ::GetFileSize(NormalizeFileName(AFileName));
}

void THLVOSFileManager::GetFileNames(const String& AMask, bool AIncludeExtensions, THLVStringsList& AFileNames)
{
    const String mask = NormalizeFileName(AMask);
    const size_t slash = mask.rfind(u'/');
    const String folder = slash == String::npos ? String(u".") : (slash == 0 ? String(u"/") : mask.substr(0, slash));
    const String pattern = slash == String::npos ? mask : mask.substr(slash + 1);
    std::string native;
    if (!NativeName(folder, native))
        return;
    std::vector<String> names;
    // The pattern sees the whole name, extension included, and the status is then used to drop
    // folders and other entries that are no regular files. Without extensions, "a.dat" and "a.idx"
    // both enter the names as "a". A folder that cannot be listed adds nothing.
    const bool listed = SysListFolderStatus(
        native, [&pattern](const std::string& AName) { return MatchesWildcardPattern(UTF8ToString(AName), pattern, true); },
        [&](const std::string& AName, const TCVNFileStatus& AStatus) {
            if (!AStatus.Regular)
                return;
            const String name = UTF8ToString(AName);
            names.push_back(AIncludeExtensions ? name : RemoveFileExtension(name));
        });
    if (!listed)
        return;
    // Folders are listed in whatever order the file system keeps, so sorting gives callers the
    // same order each time.
    std::sort(names.begin(), names.end());
    for (const String& name : names)
        AFileNames.Add(name);
}

bool THLVOSFileManager::PathExists(const String& APath) { return DirExists(NormalizeFileName(APath)); }

bool THLVOSFileManager::CreatePath(const String& APath)
{
    if (APath.empty())
        return true;
    const String path = ExcludeTrailingDelimiter(APath);
    if (path.empty() || DirExists(path))
        return true;
    const String parent = ExtractFileDir(path);
    // A path that is its own parent is the top, where the recursion ends. For "/a/b" with neither
    // folder present, the call for "/a" makes that one first and "/a/b" follows.
    if (parent == path)
        return true;
    if (!parent.empty() && !CreatePath(parent))
        return false;
    try {
        CreateDir(path);
    } catch (const EOSError&) {
        return DirExists(path); // made meanwhile by someone else
    }
    return true;
}

bool THLVOSFileManager::DeletePath(const String& APath)
{
    if (APath.empty())
        return true;
    try {
        RemoveDir(ExcludeTrailingDelimiter(APath));
    } catch (const EOSError&) {
        return false;
    }
    return true;
}

void THLVOSFileManager::FlushPath(const String& APath)
{
    String path = ExcludeTrailingDelimiter(APath);
    // Trimming the delimiter can leave nothing of "/", so an empty path is taken as the root.
    if (path.empty())
        path = String(1, u'/');
    std::string native;
    if (!NativeName(path, native))
        return;
    // A new, renamed or deleted entry lives in the folder, so syncing the file alone need not make
    // it durable. A folder that cannot be opened is passed over without an error.
    const int fd = SysOpenFile(native, ofDirectory);
    if (fd < 0)
        return;
    const int result = SysSync(fd);
    // Kept before the close, which may change errno.
    const int error = errno;
    SysCloseFile(fd);
    // Some file systems cannot sync a folder; their entries are as durable as they get.
    if (result != 0 && error != EINVAL && error != EROFS)
        RaiseOSError(error);
}

// ---- Cache of a buffered file ---------------------------------------------------------------------------------------

String THLVOSFileBufferManager::GetFileName() { return FOSFile->FileName(); }

// Asks for the size on the operating system's side. GetFileSize is overridden in the buffered file
// to ask this manager, so calling it here would go round in a circle.
int64_t THLVOSFileBufferManager::GetOSFileSize() { return FOSFile->OSFileSize(); }

int32_t THLVOSFileBufferManager::ReadBytes(int64_t AOffset, int32_t ACount, TBytes& ABuffer, int32_t ABufferOffset)
{
    // The qualified call skips the virtual one: the buffered file's Read goes to this manager, so
    // an unqualified call would come back here without end. WriteBytes does the same.
    return FOSFile->THLVOSFile::Read(AOffset, ACount, ABuffer, ABufferOffset);
}

int32_t THLVOSFileBufferManager::ReadDirect(int64_t AOffset, int32_t ACount, void* ABuffer)
{
    return FOSFile->OSRead(AOffset, ACount, ABuffer);
}

int32_t THLVOSFileBufferManager::WriteBytes(int64_t AOffset, int32_t ACount, const TBytes& ABuffer,
                                            int32_t ABufferOffset)
{
    return FOSFile->THLVOSFile::Write(AOffset, ACount, ABuffer, ABufferOffset);
}

int32_t THLVOSFileBufferManager::WriteDirect(int64_t AOffset, int32_t ACount, const void* ABuffer)
{
    return FOSFile->OSWrite(AOffset, ACount, ABuffer);
}

int32_t THLVOSFileBufferManager::GetBufferSize() { return FOSFile->FileManager()->GetBufferSize(GetFileName()); }

int64_t THLVOSFileBufferManager::GetMaxBufferSize()
{
    return FOSFile->FileManager()->GetMaxBufferSize(GetFileName());
}

int32_t THLVOSFileBufferManager::GetBufferFlushAge()
{
    return FOSFile->FileManager()->GetBufferFlushAge(GetFileName());
}

bool THLVOSFileBufferManager::GetBufferFlushDisk()
{
    return FOSFile->FileManager()->GetBufferFlushDisk(GetFileName());
}

// ---- Buffered file --------------------------------------------------------------------------------------------------

THLVBufferedOSFile::THLVBufferedOSFile(THLVFileManager* AOwner, const String& AFileName, THLVFileOptions AOptions)
    : THLVOSFile(AOwner, AFileName, AOptions), FBufferManager(std::make_unique<THLVOSFileBufferManager>(this))
{
}

THLVBufferedOSFile::~THLVBufferedOSFile()
{
    try {
        // Must happen in this destructor: the buffer manager is a member and is gone before the
        // base destructor runs, and the blocks still waiting would go with it.
        Close(true);
    } catch (...) {
    }
}

void THLVBufferedOSFile::GetIOStatistics(THLVIOStatistics& AStatistics)
{
    THLVCriticalSectionGuard guard(FileSection());
    FBufferManager->GetStatistics(AStatistics);
    AStatistics.FileName = FileName();
}

int64_t THLVBufferedOSFile::GetFileSize()
{
    THLVCriticalSectionGuard guard(FileSection());
    return FBufferManager->FileSize();
}

void THLVBufferedOSFile::SetFileSize(int64_t AValue)
{
    THLVCriticalSectionGuard guard(FileSection());
    // Waiting blocks are written before the size changes. A block waiting at offset 8192 and
    // written after a cut to 4096 would make the file grow again. The cache then takes over the
    // new size.
    FBufferManager->Flush();
    OSSetFileSize(AValue);
    FBufferManager->UpdateFileSize();
}

int32_t THLVBufferedOSFile::GetFileFlushAge()
{
    THLVCriticalSectionGuard guard(FileSection());
    return FBufferManager->BufferFlushAge();
}

bool THLVBufferedOSFile::GetFileFlushDisk()
{
    THLVCriticalSectionGuard guard(FileSection());
    return FBufferManager->BufferFlushDisk();
}

std::unique_ptr<THLVFileStream> THLVBufferedOSFile::CreateNew()
{
    THLVCriticalSectionGuard guard(FileSection());
    // A file made anew must not be read through blocks left from an earlier one, so the cache is
    // emptied first; a file that is already open keeps its blocks.
    if (!Opened())
        FBufferManager->Reset();
    std::unique_ptr<THLVFileStream> stream = THLVOSFile::CreateNew();
    FBufferManager->Initialize();
    return stream;
}

std::unique_ptr<THLVFileStream> THLVBufferedOSFile::Open()
{
    THLVCriticalSectionGuard guard(FileSection());
    std::unique_ptr<THLVFileStream> stream = THLVOSFile::Open();
    FBufferManager->Initialize();
    return stream;
}

void THLVBufferedOSFile::Close(bool AForceClose)
{
    THLVCriticalSectionGuard guard(FileSection());
    // Others still use the file, so only the use count goes down and the blocks go on waiting for
    // a later flush or the last close.
    if (UseCount() > 1 && !AForceClose) {
        THLVFile::Close(false);
        return;
    }
    // The last use: the waiting blocks go to disk before the descriptor closes; the close happens also when writing
    // them fails, and the first failure is passed on.
    std::exception_ptr failure;
    if (Opened()) {
        try {
            FBufferManager->Flush();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    try {
        THLVOSFile::Close(AForceClose);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    // The descriptor may outlive the last use under exclusive access. The cache then stays, as
    // nobody else can change the file beneath it.
    if (!Opened())
        FBufferManager->Reset();
    if (failure)
        std::rethrow_exception(failure);
}

void THLVBufferedOSFile::Flush(bool ACheckAge)
{
    THLVCriticalSectionGuard guard(FileSection());
    const int64_t now = GetCurrentTimeStamp();
    if (ACheckAge) {
        // Time stamps are in milliseconds and the age in seconds, rounded to the nearest: with an
        // age of 120, 119400 ms gives 119 and waits, while 119600 ms gives 120 and flushes.
        const int64_t seconds = static_cast<int64_t>(std::llround(static_cast<double>(now - FileFlushed()) / 1000.0));
        if (seconds < GetFileFlushAge())
            return;
    }
    // Flush hands the blocks to the operating system; the sync to disk follows only when it
    // answers true and the file's setting asks for it.
    if (Opened() && FBufferManager->Flush() && GetFileFlushDisk())
        OSFlush();
    // Reached also when there was nothing to write, which starts the age anew. A flush that raises
    // skips it, so the next checked call does not wait out another full age.
    SetFileFlushed(now);
}

int32_t THLVBufferedOSFile::Read(int64_t AOffset, int32_t ACount, TBytes& ABuffer, int32_t ABufferOffset)
{
    THLVCriticalSectionGuard guard(FileSection());
    return FBufferManager->Read(AOffset, ACount, ABuffer, ABufferOffset);
}

int32_t THLVBufferedOSFile::Read(int64_t AOffset, int32_t ACount, void* ABuffer)
{
    THLVCriticalSectionGuard guard(FileSection());
    return FBufferManager->Read(AOffset, ACount, ABuffer);
}

int32_t THLVBufferedOSFile::Write(int64_t AOffset, int32_t ACount, const TBytes& ABuffer, int32_t ABufferOffset)
{
    THLVCriticalSectionGuard guard(FileSection());
    return FBufferManager->Write(AOffset, ACount, ABuffer, ABufferOffset);
}

int32_t THLVBufferedOSFile::Write(int64_t AOffset, int32_t ACount, const void* ABuffer)
{
    THLVCriticalSectionGuard guard(FileSection());
    return FBufferManager->Write(AOffset, ACount, ABuffer);
}

// ---- Buffered file manager ------------------------------------------------------------------------------------------

THLVBufferedOSFileManager::THLVBufferedOSFileManager() : FFlushTimer(std::make_unique<THLVThreadTimer>()) {}

THLVBufferedOSFileManager::~THLVBufferedOSFileManager()
{
    // The timer stops before the files go, and every file is written before it is freed.
    try {
        Reset();
    } catch (...) {
    }
}

std::unique_ptr<THLVFile> THLVBufferedOSFileManager::CreateFileObject(const String& AFileName,
                                                                      THLVFileOptions AOptions)
{
    return std::make_unique<THLVBufferedOSFile>(this, AFileName, AOptions);
}

void THLVBufferedOSFileManager::Initialize()
{
    THLVOSFileManager::Initialize();
    FFlushInterval = GetFlushInterval();
    // The timer stands still while its handler and interval change. Each tick flushes with the age
    // check, so a block can wait for about the flush age plus one interval. An interval of 30
    // seconds becomes 30000 ms.
    FFlushTimer->SetEnabled(false);
    FFlushTimer->SetOnTimer([this](THLVBaseObject*) { FlushFiles(true); });
    FFlushTimer->SetInterval(FFlushInterval > 0 ? static_cast<uint32_t>(FFlushInterval) * 1000u : 0u);
    FFlushTimer->SetEnabled(true);
}

void THLVBufferedOSFileManager::Reset()
{
    FFlushTimer->SetEnabled(false);
    // False leaves out the age check, so blocks are written however short their wait, before the
    // base class resets.
    FlushFiles(false);
    THLVOSFileManager::Reset();
}

// ---- Engine managers ------------------------------------------------------------------------------------------------

int32_t THLVEngineBufferedOSFileManager::GetBufferSize(const String& AFileName)
{
    const THLVBufferedFileIOSetting* setting = FEngineManager->Settings().BufferedFileIOSettings().Find(AFileName);
    if (setting == nullptr || setting->FileBufferBlockSize() <= 0)
        return 4096;
    // The setting is in kilobytes: 8 gives 8192. The product is made in 64 bits and capped at 1 <<
    // 30, as the result has 32: 2000000 KB would be 2048000000 bytes and becomes 1073741824. No
    // setting, or one not above zero, gives 4096.
    return static_cast<int32_t>(std::min<int64_t>(int64_t(setting->FileBufferBlockSize()) * 1024, 1 << 30));
}

int64_t THLVEngineBufferedOSFileManager::GetMaxBufferSize(const String& AFileName)
{
    const THLVBufferedFileIOSetting* setting = FEngineManager->Settings().BufferedFileIOSettings().Find(AFileName);
    if (setting == nullptr || setting->MaximumFileBufferSize() <= 0)
        return 8388608;
    // The setting is in megabytes and widened before the product: 4096 gives 4294967296, more than
    // 32 bits hold. The default above is 8 MB.
    return int64_t(setting->MaximumFileBufferSize()) * 1048576;
}

int32_t THLVEngineBufferedOSFileManager::GetBufferFlushAge(const String& AFileName)
{
    const THLVBufferedFileIOSetting* setting = FEngineManager->Settings().BufferedFileIOSettings().Find(AFileName);
    // Unlike the sizes, a zero here is taken as it stands and does not fall back to 120 seconds:
    // checked flushes then have no age to wait for.
    return setting != nullptr ? setting->FileBufferFlushAge() : 120;
}

bool THLVEngineBufferedOSFileManager::GetBufferFlushDisk(const String& AFileName)
{
    const THLVBufferedFileIOSetting* setting = FEngineManager->Settings().BufferedFileIOSettings().Find(AFileName);
    // Without a setting for the file, flushed blocks are left to the operating system to put on
    // disk.
    return setting != nullptr && setting->FileBufferFlushDisk();
}

int32_t THLVEngineBufferedOSFileManager::GetFlushInterval()
{
    // In seconds. Initialize reads it when it sets up the timer, so a changed setting needs
    // another Initialize to change the pace.
    return FEngineManager->Settings().BufferedFileIOFlushInterval();
}

} // namespace hlv
