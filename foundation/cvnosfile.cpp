// The raw file seam on POSIX: open, fstat/statx, ftruncate, pread/pwrite, fsync/fdatasync, mmap, flock, open-file-
// description locks and folder listings.
#include "foundation/cvnosfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Puts thin wrappers over the system calls, so that callers work with portable flags, lock kinds
// and a status structure while errors still arrive through errno. Opening translates its flags in
// one place, the status calls fill their result through one helper, and the folder listings share
// one walk that closes its stream. The wrappers don't retry an interrupted call or complete a
// short transfer; that stays with the caller. ofReadWrite wins over ofWriteOnly when both are
// given, and neither means read-only.
int OpenFlags(uint32_t AFlags)
{
    int flags = O_CLOEXEC | ((AFlags & ofReadWrite) != 0 ? O_RDWR : (AFlags & ofWriteOnly) != 0 ? O_WRONLY : O_RDONLY);
    if ((AFlags & ofCreate) != 0)
        flags |= O_CREAT;
    if ((AFlags & ofExclusive) != 0)
        flags |= O_EXCL;
    if ((AFlags & ofTruncate) != 0)
        flags |= O_TRUNC;
    if ((AFlags & ofDirectory) != 0)
        flags |= O_DIRECTORY;
    if ((AFlags & ofNoFollow) != 0)
        flags |= O_NOFOLLOW;
    if ((AFlags & ofNonBlocking) != 0)
        flags |= O_NONBLOCK;
    return flags;
}

} // namespace

// AMode matters just when the call creates the file, and the process's mask is taken off it.
TCVNFileHandle SysOpenFile(const std::string& APath, uint32_t AFlags, uint32_t AMode)
{
    return ::open(APath.c_str(), OpenFlags(AFlags), static_cast<mode_t>(AMode));
}

// An absolute AName makes openat ignore AFolder.
TCVNFileHandle SysOpenFileAt(TCVNFileHandle AFolder, const std::string& AName, uint32_t AFlags, uint32_t AMode)
{
    return ::openat(AFolder, AName.c_str(), OpenFlags(AFlags), static_cast<mode_t>(AMode));
}

int SysCloseFile(TCVNFileHandle AHandle) { return ::close(AHandle); }

bool SysHandleWritable(TCVNFileHandle AHandle)
{
    const int flags = ::fcntl(AHandle, F_GETFL);
    // The access mode is a value under O_ACCMODE, not separate bits, so it is masked out and
    // compared. It tells how the descriptor was opened, not what the file's permissions allow now.
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// Removes the name; the content lives on while another link or an open descriptor refers to it.
int SysDeleteFile(const std::string& APath) { return ::unlink(APath.c_str()); }

// The name is written into the string's own buffer, which keeps its length.
TCVNFileHandle SysMakeTempFile(std::string& APattern) { return ::mkostemp(APattern.data(), O_CLOEXEC); }

// The mask drops file-type bits from a full mode value. Unlike at creation, the process's mask is
// not applied here; SysNewFilePermissions works out that reduction.
int SysSetHandlePermissions(TCVNFileHandle AHandle, uint32_t APermissions)
{
    return ::fchmod(AHandle, static_cast<mode_t>(APermissions & 07777));
}

// With a mask of 022, 0666 becomes 0644.
uint32_t SysNewFilePermissions(uint32_t APermissions)
{
    // The mask can only be read by setting it; it is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return APermissions & ~static_cast<uint32_t>(mask);
}

// access judges by the real user and group IDs, not the effective ones that an open would use.
bool SysMayWriteFile(const std::string& APath) { return ::access(APath.c_str(), W_OK) == 0; }

namespace {

// Fractions of a millisecond are cut off: 5 s and 250999999 ns give 5250.
int64_t Milliseconds(const struct timespec& ATime) { return static_cast<int64_t>(ATime.tv_sec) * 1000 + ATime.tv_nsec / 1000000; }

// Two writes within one millisecond can share Modified and still differ in ModifiedNanoseconds.
// Changed also moves when permissions or links change without new content.
void TakeStatus(const struct stat& AStat, TCVNFileStatus& AStatus)
{
    AStatus.Size = AStat.st_size;
    AStatus.Regular = S_ISREG(AStat.st_mode);
    AStatus.Folder = S_ISDIR(AStat.st_mode);
    AStatus.OwnerWritable = (AStat.st_mode & S_IWUSR) != 0;
    AStatus.Permissions = AStat.st_mode & 07777;
    AStatus.Device = AStat.st_dev;
    AStatus.Inode = AStat.st_ino;
    AStatus.Modified = Milliseconds(AStat.st_mtim);
    AStatus.Changed = Milliseconds(AStat.st_ctim);
    AStatus.ModifiedNanoseconds = static_cast<int64_t>(AStat.st_mtim.tv_sec) * 1000000000 + AStat.st_mtim.tv_nsec;
}

} // namespace

// AStatus is written on success alone, so a failed call leaves the caller's values in place; the
// two lookups by name do the same.
bool SysGetHandleStatus(TCVNFileHandle AHandle, TCVNFileStatus& AStatus)
{
    struct stat st {};
    if (::fstat(AHandle, &st) != 0)
        return false;
    TakeStatus(st, AStatus);
    return true;
}

bool SysGetFileStatus(const std::string& APath, TCVNFileStatus& AStatus)
{
    struct stat st {};
    if (::stat(APath.c_str(), &st) != 0)
        return false;
    TakeStatus(st, AStatus);
    return true;
}

bool SysGetLinkStatusAt(TCVNFileHandle AFolder, const std::string& AName, TCVNFileStatus& AStatus)
{
    struct stat st {};
    // Without AT_SYMLINK_NOFOLLOW the answer would describe the link's target.
    if (::fstatat(AFolder, AName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    TakeStatus(st, AStatus);
    return true;
}

int SysRenameFile(const std::string& AOldPath, const std::string& ANewPath)
{
    return ::rename(AOldPath.c_str(), ANewPath.c_str());
}

// The kernel tests for the new name and renames in one step, so no other process can create the
// file in between. AT_FDCWD resolves relative paths against the current folder, as plain rename
// does.
int SysRenameFileNoReplace(const std::string& AOldPath, const std::string& ANewPath)
{
    return ::renameat2(AT_FDCWD, AOldPath.c_str(), AT_FDCWD, ANewPath.c_str(), RENAME_NOREPLACE);
}

int SysLinkFile(const std::string& APath, const std::string& ANewPath) { return ::link(APath.c_str(), ANewPath.c_str()); }

// Flag 0 removes files; a folder would need AT_REMOVEDIR.
int SysDeleteFileAt(TCVNFileHandle AFolder, const std::string& AName) { return ::unlinkat(AFolder, AName.c_str(), 0); }

int SysRenameFileAt(TCVNFileHandle AFolder, const std::string& AName, const std::string& ANewName)
{
    return ::renameat(AFolder, AName.c_str(), AFolder, ANewName.c_str());
}

// A file made longer reads as zeros in the added part.
int SysSetHandleSize(TCVNFileHandle AHandle, int64_t ASize) { return ::ftruncate(AHandle, static_cast<off_t>(ASize)); }

bool SysGetHandleCreationTime(TCVNFileHandle AHandle, int64_t& AMilliseconds)
{
    struct statx stx {};
    if (::statx(AHandle, "", AT_EMPTY_PATH, STATX_MTIME | STATX_BTIME, &stx) != 0)
        return false;
    // The kernel reports in stx_mask which fields it filled in, so the birth time is used just
    // when its bit is set.
    const struct statx_timestamp& time = (stx.stx_mask & STATX_BTIME) != 0 ? stx.stx_btime : stx.stx_mtime;
    AMilliseconds = static_cast<int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
    return true;
}

// Leaves the descriptor's position alone, so it can be mixed with SysRead. A result of 0 for a
// nonzero count means the end of the file.
int64_t SysReadAt(TCVNFileHandle AHandle, void* ABuffer, size_t ACount, int64_t AOffset)
{
    return ::pread(AHandle, ABuffer, ACount, static_cast<off_t>(AOffset));
}

int64_t SysWriteAt(TCVNFileHandle AHandle, const void* ABuffer, size_t ACount, int64_t AOffset)
{
    return ::pwrite(AHandle, ABuffer, ACount, static_cast<off_t>(AOffset));
}

int64_t SysRead(TCVNFileHandle AHandle, void* ABuffer, size_t ACount) { return ::read(AHandle, ABuffer, ACount); }

int64_t SysWrite(TCVNFileHandle AHandle, const void* ABuffer, size_t ACount)
{
    return ::write(AHandle, ABuffer, ACount);
}

int64_t SysSeek(TCVNFileHandle AHandle, int64_t ADistance, int AOrigin)
{
    int whence;
    switch (AOrigin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    // Sets errno itself because no system call is made, so the caller sees the same kind of
    // failure as from lseek.
    default: errno = EINVAL; return -1;
    }
    const off_t position = ::lseek(AHandle, static_cast<off_t>(ADistance), whence);
    return position < 0 ? -1 : static_cast<int64_t>(position);
}

int SysSync(TCVNFileHandle AHandle) { return ::fsync(AHandle); }

int SysSyncData(TCVNFileHandle AHandle) { return ::fdatasync(AHandle); }

// Offset 0 with length 0 covers the file from its start to its end. This gives no durability:
// metadata is not written and nothing is waited for, so SysSync or SysSyncData is still needed.
int SysStartWriteBack(TCVNFileHandle AHandle) { return ::sync_file_range(AHandle, 0, 0, SYNC_FILE_RANGE_WRITE); }

// The descriptor must be open for reading and writing, and ASize must not be 0. The map stays
// valid after the handle is closed, until SysUnmap is called with the same size.
void* SysMapShared(TCVNFileHandle AHandle, size_t ASize)
{
    void* area = ::mmap(nullptr, ASize, PROT_READ | PROT_WRITE, MAP_SHARED, AHandle, 0);
    // mmap reports failure as MAP_FAILED, which is not null, so it is translated for callers that
    // test for nullptr.
    return area == MAP_FAILED ? nullptr : area;
}

void SysUnmap(void* AArea, size_t ASize) { ::munmap(AArea, ASize); }

int SysLockWholeFile(TCVNFileHandle AHandle, TCVNFileLockKind AKind, bool AWait)
{
    const int operation = AKind == lkShared ? LOCK_SH : AKind == lkExclusive ? LOCK_EX : LOCK_UN;
    // Without LOCK_NB the call sleeps until the conflicting lock goes, and a signal can end it
    // with EINTR.
    return ::flock(AHandle, AWait ? operation : operation | LOCK_NB);
}

namespace {

// Offsets count from the start of the file. An ACount of 0 locks from AOffset to the end of the
// file, however far it grows.
struct flock RangeLock(short AType, int64_t AOffset, int64_t ACount)
{
    struct flock lock {};
    lock.l_type = AType;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(AOffset);
    lock.l_len = static_cast<off_t>(ACount);
    lock.l_pid = 0; // open-file-description locks require it
    return lock;
}

} // namespace

// A shared lock needs a descriptor open for reading, an exclusive one a descriptor open for
// writing. The lock belongs to the open file description, so closing a descriptor from another
// open of the same file doesn't drop it.
int SysSetFileRangeLock(TCVNFileHandle AHandle, TCVNFileLockKind AKind, int64_t AOffset, int64_t ACount)
{
    struct flock lock = RangeLock(AKind == lkShared ? F_RDLCK : AKind == lkExclusive ? F_WRLCK : F_UNLCK, AOffset, ACount);
    return ::fcntl(AHandle, F_OFD_SETLK, &lock);
}

bool SysFileRangeLockFree(TCVNFileHandle AHandle, int64_t AOffset, int64_t ACount)
{
    // Asks about a write lock because that conflicts with shared and exclusive locks alike.
    struct flock lock = RangeLock(F_WRLCK, AOffset, ACount);
    // F_OFD_GETLK takes no lock: it sets l_type to F_UNLCK when the lock could be placed and
    // otherwise describes a conflicting one. A failed call counts as not free, and the answer can
    // be outdated as soon as it returns.
    return ::fcntl(AHandle, F_OFD_GETLK, &lock) == 0 && lock.l_type == F_UNLCK;
}

// Makes the last folder of the path alone; its parent must exist.
int SysCreateFolder(const std::string& APath, uint32_t AMode) { return ::mkdir(APath.c_str(), static_cast<mode_t>(AMode)); }

bool SysMakeTempFolder(std::string& APattern) { return ::mkdtemp(APattern.data()) != nullptr; }

namespace {

// Hands the stream's entries but "." and ".." to AEntry until it answers false, then closes the stream; false for no
// stream.
bool WalkFolder(DIR* ADir, const std::function<bool(DIR* ADir, const std::string& AName)>& AEntry)
{
    // Accepting null here lets callers pass the result of opendir straight in.
    if (ADir == nullptr)
        return false;
    while (const struct dirent* entry = ::readdir(ADir)) {
        // Copied because the entry's storage may be reused by the next readdir.
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && !AEntry(ADir, name))
            break;
    }
    ::closedir(ADir);
    // Stopping early on the callback's wish is a success as well, so true doesn't mean that the
    // whole folder was seen.
    return true;
}

} // namespace

bool SysListFolder(const std::string& AFolder, const std::function<bool(const std::string& AName)>& AEntry)
{
    return WalkFolder(::opendir(AFolder.c_str()), [&AEntry](DIR*, const std::string& AName) { return AEntry(AName); });
}

bool SysListFolderAt(TCVNFileHandle AFolder, const std::function<bool(const std::string& AName)>& AEntry)
{
    // A directory stream takes its descriptor over: it reads through a duplicate, from the start.
    const int handle = ::dup(AFolder);
    if (handle < 0)
        return false;
    // The duplicate shares its read position with AFolder, so without the rewind a second listing
    // would begin where the last one ended. Closing the stream closes the duplicate and leaves
    // AFolder open.
    DIR* dir = ::fdopendir(handle);
    // A failed fdopendir hasn't taken the duplicate over, so it must be closed here.
    if (dir == nullptr) {
        ::close(handle);
        return false;
    }
    ::rewinddir(dir);
    return WalkFolder(dir, [&AEntry](DIR*, const std::string& AName) { return AEntry(AName); });
}

bool SysListFolderStatus(const std::string& AFolder, const std::function<bool(const std::string& AName)>& AWanted,
                         const std::function<void(const std::string& AName, const TCVNFileStatus& AStatus)>& AEntry)
{
    return WalkFolder(::opendir(AFolder.c_str()), [&](DIR* ADir, const std::string& AName) {
        struct stat st {};
        // AWanted comes first to spare unwanted names a status call. The lookup is relative to the
        // stream's own folder and follows links, so a link whose target is gone is skipped.
        if (AWanted(AName) && ::fstatat(::dirfd(ADir), AName.c_str(), &st, 0) == 0) {
            TCVNFileStatus status;
            TakeStatus(st, status);
            AEntry(AName, status);
        }
        // AEntry returns nothing here, so the walk goes through the whole folder.
        return true;
    });
}
