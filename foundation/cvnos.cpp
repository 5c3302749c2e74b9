// Operating-system wrappers: error texts, ticks, random numbers, folders, temporary files, files, handles and
// byte-range locks. The path and byte-array helpers are in cvnos_path.cpp.
#include "foundation/cvnos.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>
#include <mutex>
#include <random>

#include "foundation/cvnosfile.h"

namespace {

// The file-system form of a name. A name holding a NUL character would be cut short by the system, so it is refused.
bool ToNativeName(std::u16string_view AName, std::string& ANative)
{
    if (AName.find(u'\0') != std::u16string_view::npos)
        return false;
    ANative = StringToUTF8(AName);
    return true;
}

std::string NativeNameOrRaise(std::u16string_view AName)
{
    std::string native;
    if (!ToNativeName(AName, native))
        RaiseOSError(EINVAL);
    return native;
}

int64_t FloorDiv(int64_t A, int64_t B)
{
    int64_t q = A / B;
    if ((A % B != 0) && ((A < 0) != (B < 0)))
        --q;
    return q;
}

int64_t TimespecToMilliseconds(const struct timespec& ATime)
{
    return static_cast<int64_t>(ATime.tv_sec) * 1000 + ATime.tv_nsec / 1000000;
}

struct timespec MillisecondsToTimespec(int64_t AMilliseconds)
{
    struct timespec result {};
    const int64_t seconds = FloorDiv(AMilliseconds, 1000);
    result.tv_sec = static_cast<time_t>(seconds);
    result.tv_nsec = static_cast<long>((AMilliseconds - seconds * 1000) * 1000000);
    return result;
}

bool StatName(std::u16string_view AName, struct stat& AStat)
{
    std::string native;
    return ToNativeName(AName, native) && ::stat(native.c_str(), &AStat) == 0;
}

// Random bytes from the system's random source.
void SystemRandom(void* ABuffer, size_t ASize)
{
    auto* p = static_cast<uint8_t*>(ABuffer);
    while (ASize > 0) {
        const ssize_t n = ::getrandom(p, ASize, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            RaiseLastOSError();
        }
        p += n;
        ASize -= static_cast<size_t>(n);
    }
}

std::mutex RandomMutex;

std::mt19937_64& RandomGenerator()
{
    static std::mt19937_64 generator = [] {
        uint64_t seed[4];
        SystemRandom(seed, sizeof(seed));
        std::seed_seq sequence{seed[0], seed[1], seed[2], seed[3]};
        return std::mt19937_64(sequence);
    }();
    return generator;
}

} // namespace

// ---- Errors ---------------------------------------------------------------------------------------------------------

EOSError::EOSError(int ACode) : Exception(GetOSErrorMessage(ACode)), FCode(ACode) {}

void RaiseOSError(int ACode)
{
    throw EOSError(ACode);
}

void RaiseLastOSError()
{
    throw EOSError(errno);
}

String GetOSErrorMessage(int ACode)
{
    char buffer[512];
    const char* text = ::strerror_r(ACode, buffer, sizeof(buffer));
    String result = UTF8ToString(text != nullptr ? text : "");
    if (result.size() > 256)
        result.resize(256);
    return result;
}

// ---- System ---------------------------------------------------------------------------------------------------------

double GetOSVersion()
{
    struct utsname name {};
    if (::uname(&name) != 0)
        return 0;
    // "6.1.0-18-amd64": major and minor read as the decimal number major.minor.
    const char* p = name.release;
    int64_t major = 0;
    while (*p >= '0' && *p <= '9')
        major = major * 10 + (*p++ - '0');
    double minor = 0;
    if (*p == '.') {
        ++p;
        double scale = 0.1;
        while (*p >= '0' && *p <= '9') {
            minor += (*p++ - '0') * scale;
            scale /= 10;
        }
    }
    return static_cast<double>(major) + minor;
}

int GetOSPlatform()
{
    return 0;
}

uint32_t GetTicks()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

void YieldThread()
{
    ::sched_yield();
}

int64_t GetPhysicalMemorySize()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? static_cast<int64_t>(pages) * pageSize : 0;
}

int64_t Random64(int64_t ARange)
{
    if (ARange <= 0)
        return 0;
    std::uniform_int_distribution<int64_t> distribution(0, ARange - 1);
    std::lock_guard<std::mutex> lock(RandomMutex);
    return distribution(RandomGenerator());
}

int64_t RandomRange64(int64_t AFrom, int64_t ATo)
{
    const int64_t low = AFrom < ATo ? AFrom : ATo;
    const int64_t high = AFrom < ATo ? ATo : AFrom;
    if (low == high)
        return low;
    // The difference may exceed the Int64 range; the draw is made over the unsigned width.
    const uint64_t width = static_cast<uint64_t>(high) - static_cast<uint64_t>(low);
    std::uniform_int_distribution<uint64_t> distribution(0, width - 1);
    uint64_t offset;
    {
        std::lock_guard<std::mutex> lock(RandomMutex);
        offset = distribution(RandomGenerator());
    }
    return static_cast<int64_t>(static_cast<uint64_t>(low) + offset);
}

// ---- Folders and temporary files ------------------------------------------------------------------------------------

String GetCurrentDirectoryName()
{
    char* name = ::getcwd(nullptr, 0);
    if (name == nullptr)
        RaiseLastOSError();
    String result = UTF8ToString(name);
    std::free(name);
    return result;
}

void SetCurrentDir(std::u16string_view AName)
{
    if (::chdir(NativeNameOrRaise(AName).c_str()) != 0)
        RaiseLastOSError();
}

String GetTempDirectoryName()
{
    const char* dir = std::getenv("TMPDIR");
    String result = UTF8ToString(dir != nullptr && dir[0] != '\0' ? dir : "/tmp");
    if (result.back() != u'/')
        result += u'/';
    return result;
}

String GetCommonAppDataDir()
{
    const char* dir = std::getenv("CVN_COMMON_APPDATA");
    return UTF8ToString(dir != nullptr && dir[0] != '\0' ? dir : "/var/lib");
}

String GetTempFileName(std::u16string_view ADir)
{
    String dir = ADir.empty() ? GetTempDirectoryName() : IncludeTrailingDelimiter(ADir, u"/");
    // Numbers 1..65534. A random start, then every other number once: the loop ends when a file was created or
    // every name is taken.
    uint16_t random = 0;
    SystemRandom(&random, sizeof(random));
    const uint32_t names = 65534;
    for (uint32_t i = 0; i < names; ++i) {
        const uint32_t number = (random + i) % names + 1;
        char digits[8];
        std::snprintf(digits, sizeof(digits), "%X", number);
        const String name = dir + u"cvn" + ASCIIToString(digits) + u".tmp";
        const int fd = ::open(NativeNameOrRaise(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            RaiseLastOSError();
        }
        // The mode is exactly 0600 whatever the process's umask.
        const int chmodResult = ::fchmod(fd, 0600);
        const int error = errno;
        ::close(fd);
        if (chmodResult != 0) {
            ::unlink(NativeNameOrRaise(name).c_str());
            RaiseOSError(error);
        }
        return name;
    }
    RaiseOSError(EEXIST);
}

// ---- Directories and files ------------------------------------------------------------------------------------------

void CreateDir(std::u16string_view AName)
{
    if (::mkdir(NativeNameOrRaise(AName).c_str(), 0777) != 0)
        RaiseLastOSError();
}

void RemoveDir(std::u16string_view AName)
{
    if (::rmdir(NativeNameOrRaise(AName).c_str()) != 0)
        RaiseLastOSError();
}

bool DirExists(std::u16string_view AName)
{
    struct stat st {};
    return StatName(AName, st) && S_ISDIR(st.st_mode);
}

bool FileExists(std::u16string_view AName)
{
    std::string native;
    struct stat st {};
    return !AName.empty() && ToNativeName(AName, native) && ::lstat(native.c_str(), &st) == 0;
}

int64_t GetFileCreationTime(std::u16string_view AName)
{
    std::string native;
    if (!ToNativeName(AName, native))
        return 0;
    struct statx stx {};
    if (::statx(AT_FDCWD, native.c_str(), 0, STATX_TYPE | STATX_MTIME | STATX_BTIME, &stx) == 0) {
        if ((stx.stx_mask & STATX_TYPE) != 0 && S_ISDIR(stx.stx_mode))
            return 0;
        const struct statx_timestamp& time = (stx.stx_mask & STATX_BTIME) != 0 ? stx.stx_btime : stx.stx_mtime;
        return static_cast<int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
    }
    if (errno != ENOSYS)
        return 0;
    return GetFileModificationTime(AName);
}

int64_t GetFileModificationTime(std::u16string_view AName)
{
    struct stat st {};
    if (!StatName(AName, st) || S_ISDIR(st.st_mode))
        return 0;
    return TimespecToMilliseconds(st.st_mtim);
}

int64_t GetFileSize(std::u16string_view AName)
{
    struct stat st {};
    if (!StatName(AName, st) || S_ISDIR(st.st_mode))
        return 0;
    return st.st_size;
}

int64_t GetFileSizeOrError(std::u16string_view AName)
{
    struct stat st {};
    if (!StatName(AName, st))
        throw Exception(u"File " + String(AName) + u" does not exist");
    return S_ISDIR(st.st_mode) ? 0 : st.st_size;
}

uint32_t GetFileAttributes(std::u16string_view AName)
{
    std::string native;
    struct stat st {};
    struct stat link {};
    if (!ToNativeName(AName, native) || ::lstat(native.c_str(), &link) != 0)
        return faInvalid;
    uint32_t result = 0;
    if (S_ISLNK(link.st_mode)) {
        result |= faSymLink;
        if (::stat(native.c_str(), &st) != 0)
            return result; // a link whose target is missing
    } else {
        st = link;
    }
    if (S_ISDIR(st.st_mode))
        result |= faDirectory;
    if ((st.st_mode & 0222) == 0)
        result |= faReadOnly;
    const String name = ExtractFileName(ExcludeTrailingDelimiter(AName, u"/"));
    if (name.size() > 1 && name[0] == u'.' && name != u"..")
        result |= faHidden;
    if (result == 0)
        result = faNormal;
    return result;
}

void RenameFile(std::u16string_view AOldName, std::u16string_view ANewName)
{
    const std::string oldName = NativeNameOrRaise(AOldName);
    const std::string newName = NativeNameOrRaise(ANewName);
    if (::renameat2(AT_FDCWD, oldName.c_str(), AT_FDCWD, newName.c_str(), RENAME_NOREPLACE) == 0)
        return;
    if (errno != EINVAL && errno != ENOSYS)
        RaiseLastOSError();
    // A file system without no-replace renames: a new link fails when the target exists, then the old name goes.
    if (::link(oldName.c_str(), newName.c_str()) == 0) {
        if (::unlink(oldName.c_str()) != 0) {
            const int error = errno;
            ::unlink(newName.c_str());
            RaiseOSError(error);
        }
        return;
    }
    const int linkError = errno;
    struct stat st {};
    if (linkError == EPERM && ::lstat(oldName.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // Directories cannot be linked: rename when nothing has the new name.
        if (::lstat(newName.c_str(), &st) == 0)
            RaiseOSError(EEXIST);
        if (::rename(oldName.c_str(), newName.c_str()) != 0)
            RaiseLastOSError();
        return;
    }
    RaiseOSError(linkError);
}

void DeleteFile(std::u16string_view AName)
{
    if (::unlink(NativeNameOrRaise(AName).c_str()) != 0)
        RaiseLastOSError();
}

bool FileChanged(std::u16string_view AName, int64_t ASize, int64_t AModificationTime)
{
    std::string native;
    if (!ToNativeName(AName, native))
        return false;
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    return ok && (st.st_size != ASize || TimespecToMilliseconds(st.st_mtim) != AModificationTime);
}

// ---- Open file handles ----------------------------------------------------------------------------------------------

int64_t GetHandleSize(TCVNFileHandle AHandle)
{
    struct stat st {};
    if (::fstat(AHandle, &st) != 0)
        RaiseLastOSError();
    return st.st_size;
}

TCVNFileTime GetHandleLastWriteTime(TCVNFileHandle AHandle)
{
    struct stat st {};
    if (::fstat(AHandle, &st) != 0)
        return 0;
    return TimespecToMilliseconds(st.st_mtim);
}

void SetHandleLastWriteTime(TCVNFileHandle AHandle, TCVNFileTime AFileTime)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = MillisecondsToTimespec(AFileTime);
    if (::futimens(AHandle, times) != 0)
        RaiseLastOSError();
}

void FlushHandle(TCVNFileHandle AHandle)
{
    if (::fsync(AHandle) != 0)
        RaiseLastOSError();
}

// ---- Byte-range locks -----------------------------------------------------------------------------------------------
// The system's open-file-description locks make two descriptors of one process conflict, as they would between
// processes. On top of them the process keeps a table of the ranges it holds, so that a range overlapping one held
// through the same descriptor fails too, and an unlock must name exactly a range locked through that descriptor.
// The table holds the ranges of each file ordered by offset; they never overlap (an overlapping lock is refused), so a
// lock or unlock looks only at the ranges next to its own and costs the same however many ranges are held (a
// transaction keeps one lock per row it changed).

namespace {

struct TRangeLock {
    TCVNFileHandle Handle;
    int64_t Count;
};

// One file's ranges by offset.
using TFileRangeLocks = std::map<int64_t, TRangeLock>;

struct TFileKey {
    dev_t Device;
    ino_t Inode;
    bool operator<(const TFileKey& AOther) const
    {
        return Device != AOther.Device ? Device < AOther.Device : Inode < AOther.Inode;
    }
};

std::mutex RangeLockMutex;
std::map<TFileKey, TFileRangeLocks> RangeLocks; // guarded by RangeLockMutex
std::atomic<int64_t> RangeLockSteps{0};

TFileKey FileKeyOf(const TCVNFileLockTarget& ATarget)
{
    return TFileKey{static_cast<dev_t>(ATarget.Device), static_cast<ino_t>(ATarget.Inode)};
}

// Raises EINVAL for a range that is empty, starts before the file or ends past the largest offset.
void CheckLockRange(int64_t AOffset, int64_t ACount)
{
    if (AOffset < 0 || ACount <= 0 || AOffset > INT64_MAX - ACount)
        RaiseOSError(EINVAL);
}

// A descriptor opened for reading only can hold a shared lock only; it still conflicts with every lock of this process
// through the table, and with writers of other processes.
TCVNFileLockKind LockKindOf(const TCVNFileLockTarget& ATarget) { return ATarget.Writable ? lkExclusive : lkShared; }

// False for an entry whose descriptor was closed (or reused for another file) without giving its ranges up.
bool EntryIsLive(const TFileKey& AFile, const TRangeLock& AEntry)
{
    struct stat st {};
    return ::fstat(AEntry.Handle, &st) == 0 && st.st_dev == AFile.Device && st.st_ino == AFile.Inode;
}

} // namespace

int64_t FileRangeLockSteps() { return RangeLockSteps.load(std::memory_order_relaxed); }

TCVNFileLockTarget GetFileLockTarget(TCVNFileHandle AHandle)
{
    struct stat st {};
    if (::fstat(AHandle, &st) != 0)
        RaiseLastOSError();
    const int flags = ::fcntl(AHandle, F_GETFL);
    if (flags < 0)
        RaiseLastOSError();
    return TCVNFileLockTarget{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                              (flags & O_ACCMODE) != O_RDONLY};
}

bool LockFileRange(TCVNFileHandle AHandle, int64_t AOffset, int64_t ACount)
{
    CheckLockRange(AOffset, ACount);
    return LockFileRange(AHandle, GetFileLockTarget(AHandle), AOffset, ACount);
}

bool LockFileRange(TCVNFileHandle AHandle, const TCVNFileLockTarget& ATarget, int64_t AOffset, int64_t ACount)
{
    CheckLockRange(AOffset, ACount);
    const TCVNFileLockKind kind = LockKindOf(ATarget);
    const TFileKey file = FileKeyOf(ATarget);
    const int64_t end = AOffset + ACount;

    std::lock_guard<std::mutex> guard(RangeLockMutex);
    TFileRangeLocks& ranges = RangeLocks[file];
    // The ranges that overlap follow one another, from the last one beginning before AOffset (ranges do not
    // overlap, so only that one of the earlier ranges can reach into the new one).
    auto it = ranges.lower_bound(AOffset);
    if (it != ranges.begin())
        --it;
    while (it != ranges.end() && it->first < end) {
        RangeLockSteps.fetch_add(1, std::memory_order_relaxed);
        if (AOffset < it->first + it->second.Count) {
            if (it->second.Handle != AHandle && !EntryIsLive(file, it->second)) {
                it = ranges.erase(it);
                continue;
            }
            if (ranges.empty())
                RangeLocks.erase(file);
            return false;
        }
        ++it;
    }
    if (SysSetFileRangeLock(AHandle, kind, AOffset, ACount) != 0) {
        const int error = errno;
        if (ranges.empty())
            RangeLocks.erase(file);
        if (error == EAGAIN || error == EACCES)
            return false;
        RaiseOSError(error);
    }
    ranges.emplace_hint(it, AOffset, TRangeLock{AHandle, ACount});
    return true;
}

bool UnlockFileRange(TCVNFileHandle AHandle, int64_t AOffset, int64_t ACount)
{
    struct stat st {};
    if (::fstat(AHandle, &st) != 0)
        RaiseLastOSError();
    const TCVNFileLockTarget target{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), false};
    return UnlockFileRange(AHandle, target, AOffset, ACount);
}

bool UnlockFileRange(TCVNFileHandle AHandle, const TCVNFileLockTarget& ATarget, int64_t AOffset, int64_t ACount)
{
    std::lock_guard<std::mutex> guard(RangeLockMutex);
    const auto file = RangeLocks.find(FileKeyOf(ATarget));
    if (file == RangeLocks.end())
        return false;
    const auto it = file->second.find(AOffset);
    RangeLockSteps.fetch_add(1, std::memory_order_relaxed);
    if (it == file->second.end() || it->second.Handle != AHandle || it->second.Count != ACount)
        return false;
    if (SysSetFileRangeLock(AHandle, lkUnlock, AOffset, ACount) != 0)
        RaiseLastOSError();
    file->second.erase(it);
    if (file->second.empty())
        RangeLocks.erase(file);
    return true;
}

bool UnlockFileRanges(TCVNFileHandle AHandle, const TCVNFileLockTarget& ATarget, const std::vector<TCVNFileRange>& ARanges)
{
    if (ARanges.empty())
        return true;
    std::lock_guard<std::mutex> guard(RangeLockMutex);
    const auto file = RangeLocks.find(FileKeyOf(ATarget));
    if (file == RangeLocks.end())
        return false;
    TFileRangeLocks& ranges = file->second;
    // Every range is checked before any goes, so that a refusal leaves all of them held.
    std::vector<TFileRangeLocks::iterator> held;
    held.reserve(ARanges.size());
    for (const TCVNFileRange& range : ARanges) {
        RangeLockSteps.fetch_add(1, std::memory_order_relaxed);
        // Ranges that follow one another in the table (a commit's appended records) are found without a search.
        auto it = held.empty() ? ranges.end() : std::next(held.back());
        if (it == ranges.end() || it->first != range.Offset)
            it = ranges.find(range.Offset);
        if (it == ranges.end() || it->second.Handle != AHandle || it->second.Count != range.Count ||
            (!held.empty() && held.back()->first >= range.Offset))
            return false;
        held.push_back(it);
    }
    // A run ends where the process holds a range (of any handle) between two of the given ones.
    size_t first = 0;
    while (first < held.size()) {
        size_t last = first;
        while (last + 1 < held.size() && std::next(held[last]) == held[last + 1])
            ++last;
        const int64_t start = held[first]->first;
        const int64_t end = held[last]->first + held[last]->second.Count;
        if (SysSetFileRangeLock(AHandle, lkUnlock, start, end - start) != 0) {
            const int error = errno;
            for (size_t i = 0; i < first; ++i)
                ranges.erase(held[i]);
            if (ranges.empty())
                RangeLocks.erase(file);
            RaiseOSError(error);
        }
        first = last + 1;
    }
    for (const auto& it : held)
        ranges.erase(it);
    if (ranges.empty())
        RangeLocks.erase(file);
    return true;
}

bool WidenFileRangeLock(TCVNFileHandle AHandle, const TCVNFileLockTarget& ATarget, int64_t AOffset, int64_t ACount,
                        size_t AHeldWithin)
{
    CheckLockRange(AOffset, ACount);
    const TCVNFileLockKind kind = LockKindOf(ATarget);
    const TFileKey file = FileKeyOf(ATarget);
    const int64_t end = AOffset + ACount;

    std::lock_guard<std::mutex> guard(RangeLockMutex);
    const auto found = RangeLocks.find(file);
    if (found == RangeLocks.end())
        return false;
    TFileRangeLocks& ranges = found->second;
    // Every range that touches the span (the one before it may reach into it): entries of descriptors closed without
    // giving their ranges up go; any other range of another descriptor, or one of this descriptor that reaches past
    // an end of the span, refuses.
    auto it = ranges.lower_bound(AOffset);
    if (it != ranges.begin())
        --it;
    auto first = ranges.end();
    size_t inside = 0;
    while (it != ranges.end() && it->first < end) {
        RangeLockSteps.fetch_add(1, std::memory_order_relaxed);
        const int64_t entryEnd = it->first + it->second.Count;
        if (entryEnd <= AOffset) {
            ++it;
            continue;
        }
        if (it->second.Handle != AHandle) {
            if (EntryIsLive(file, it->second))
                return false;
            it = ranges.erase(it);
            continue;
        }
        if (it->first < AOffset || entryEnd > end)
            return false;
        if (inside++ == 0)
            first = it;
        ++it;
    }
    if (inside != AHeldWithin) {
        if (ranges.empty())
            RangeLocks.erase(found);
        return false;
    }
    if (SysSetFileRangeLock(AHandle, kind, AOffset, ACount) != 0) {
        const int error = errno;
        if (ranges.empty())
            RangeLocks.erase(found);
        if (error == EAGAIN || error == EACCES)
            return false;
        RaiseOSError(error);
    }
    if (inside > 0)
        ranges.erase(first, it);
    ranges.emplace_hint(it, AOffset, TRangeLock{AHandle, ACount});
    return true;
}

bool NarrowFileRangeLock(TCVNFileHandle AHandle, const TCVNFileLockTarget& ATarget, int64_t AOffset, int64_t ACount,
                         const std::vector<TCVNFileRange>& AKeep)
{
    std::lock_guard<std::mutex> guard(RangeLockMutex);
    const auto file = RangeLocks.find(FileKeyOf(ATarget));
    if (file == RangeLocks.end())
        return false;
    TFileRangeLocks& ranges = file->second;
    const auto it = ranges.find(AOffset);
    RangeLockSteps.fetch_add(1, std::memory_order_relaxed);
    if (it == ranges.end() || it->second.Handle != AHandle || it->second.Count != ACount)
        return false;
    const int64_t end = AOffset + ACount;
    int64_t at = AOffset;
    for (const TCVNFileRange& keep : AKeep) {
        if (keep.Count <= 0 || keep.Offset < at || keep.Offset > end - keep.Count)
            return false;
        at = keep.Offset + keep.Count;
    }
    // The gaps go lowest first; each call splits the one lock the system holds, so the kept bytes never come free.
    // Should one fail (the system out of lock entries to split into), the span stays listed whole: unlocking bytes
    // already given back changes nothing.
    at = AOffset;
    const auto release = [&](int64_t AUntil) {
        if (AUntil > at && SysSetFileRangeLock(AHandle, lkUnlock, at, AUntil - at) != 0)
            RaiseLastOSError();
    };
    for (const TCVNFileRange& keep : AKeep) {
        release(keep.Offset);
        at = keep.Offset + keep.Count;
    }
    release(end);
    auto hint = ranges.erase(it);
    for (auto keep = AKeep.rbegin(); keep != AKeep.rend(); ++keep)
        hint = ranges.emplace_hint(hint, keep->Offset, TRangeLock{AHandle, keep->Count});
    if (ranges.empty())
        RangeLocks.erase(file);
    return true;
}

int64_t UnlockFileRangeSpan(TCVNFileHandle AHandle, int64_t AOffset, int64_t ACount)
{
    CheckLockRange(AOffset, ACount);
    struct stat st {};
    if (::fstat(AHandle, &st) != 0)
        RaiseLastOSError();
    const TFileKey key{st.st_dev, st.st_ino};
    const int64_t end = AOffset + ACount;
    std::lock_guard<std::mutex> guard(RangeLockMutex);
    const auto file = RangeLocks.find(key);
    if (file == RangeLocks.end())
        return 0;
    TFileRangeLocks& ranges = file->second;
    // Adjacent held ranges are given back by one system call: the kernel keeps one owner's adjacent ranges as one.
    int64_t released = 0;
    int64_t runStart = 0;
    int64_t runEnd = -1;
    int error = 0;
    const auto flushRun = [&] {
        if (runEnd > runStart && error == 0 && SysSetFileRangeLock(AHandle, lkUnlock, runStart, runEnd - runStart) != 0)
            error = errno;
        runEnd = -1;
    };
    auto it = ranges.lower_bound(AOffset);
    if (it != ranges.begin() && std::prev(it)->first + std::prev(it)->second.Count > AOffset)
        --it;
    while (it != ranges.end() && it->first < end) {
        RangeLockSteps.fetch_add(1, std::memory_order_relaxed);
        if (it->second.Handle != AHandle) {
            flushRun();
            ++it;
            continue;
        }
        const int64_t entryStart = it->first;
        const int64_t entryEnd = entryStart + it->second.Count;
        const int64_t cutStart = std::max(entryStart, AOffset);
        const int64_t cutEnd = std::min(entryEnd, end);
        if (runEnd != cutStart)
            flushRun();
        if (runEnd < 0)
            runStart = cutStart;
        runEnd = cutEnd;
        released += cutEnd - cutStart;
        // The parts of the range outside the span stay held.
        it = ranges.erase(it);
        if (entryStart < cutStart)
            ranges.emplace(entryStart, TRangeLock{AHandle, cutStart - entryStart});
        if (cutEnd < entryEnd)
            it = std::next(ranges.emplace_hint(it, cutEnd, TRangeLock{AHandle, entryEnd - cutEnd}));
    }
    flushRun();
    if (ranges.empty())
        RangeLocks.erase(file);
    if (error != 0)
        RaiseOSError(error);
    return released;
}

void ReleaseFileRangeLocks(TCVNFileHandle AHandle)
{
    std::lock_guard<std::mutex> guard(RangeLockMutex);
    for (auto file = RangeLocks.begin(); file != RangeLocks.end();) {
        TFileRangeLocks& ranges = file->second;
        for (auto it = ranges.begin(); it != ranges.end();) {
            if (it->second.Handle == AHandle) {
                if (EntryIsLive(file->first, it->second))
                    SysSetFileRangeLock(AHandle, lkUnlock, it->first, it->second.Count);
                it = ranges.erase(it);
            } else {
                ++it;
            }
        }
        file = ranges.empty() ? RangeLocks.erase(file) : std::next(file);
    }
}

void CloseFileHandle(TCVNFileHandle AHandle)
{
    if (AHandle < 0)
        return;
    ReleaseFileRangeLocks(AHandle);
    ::close(AHandle);
}
