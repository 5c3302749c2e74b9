// ISAM base library: the operating-system file services, the mapping of their errors to engine codes, and system
// queries.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

#include "foundation/cvncrypto.h"
#include "osprax/lib/ospraxlb.h"

namespace osprax {

namespace {

// The operating system's form of an engine file name: "\" read as "/", the code page's text in UTF-8. False (errno
// set) for a name the system cannot hold.
bool NativeName(const std::string& AName, std::string& ANative)
{
    if (AName.empty() || AName.find('\0') != std::string::npos) {
        errno = AName.empty() ? ENOENT : EINVAL;
        return false;
    }
    ANative = StringToUTF8(AnsiToUnicode(ConvertSlashesToBackslashes(AName)));
    return true;
}

String UnicodeName(const std::string& AName)
{
    return AnsiToUnicode(ConvertSlashesToBackslashes(AName));
}

TOSPRAXFileHandle OpenNative(const std::string& AName, int AFlags)
{
    std::string native;
    if (!NativeName(AName, native))
        return OSInvalidHandle;
    int fd;
    do {
        fd = ::open(native.c_str(), AFlags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return OSInvalidHandle;
    // Directories and devices are not files of the engine.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
        ::close(fd);
        errno = error;
        return OSInvalidHandle;
    }
    return fd;
}

// A pattern of the operating system's wildcards ("*" any run, "?" one character) as an SQL-style pattern for
// WildcardMatch, with ESC as the escape of "%", "_" and ESC itself.
std::string WildcardPattern(std::string_view AMask)
{
    if (AMask == "*.*")
        return "%";
    std::string pattern;
    for (char c : AMask) {
        if (c == '*') {
            pattern.push_back('%');
        } else if (c == '?') {
            pattern.push_back('_');
        } else {
            if (c == '%' || c == '_' || c == '\x1B')
                pattern.push_back('\x1B');
            pattern.push_back(c);
        }
    }
    return pattern;
}

} // namespace

TOSPRAXFileHandle OSOpenFile(const std::string& AName, bool AReadOnly, bool /*AExclusive*/, bool /*ATemporary*/,
                             bool /*AHidden*/)
{
    return OpenNative(AName, AReadOnly ? O_RDONLY : O_RDWR);
}

TOSPRAXFileHandle OSCreateFile(const std::string& AName, bool /*ATemporary*/, bool /*AHidden*/)
{
    return OpenNative(AName, O_RDWR | O_CREAT | O_TRUNC);
}

bool OSCloseFile(TOSPRAXFileHandle AFile)
{
    if (AFile < 0) {
        errno = EBADF;
        return false;
    }
    ::CloseFileHandle(AFile);
    return true;
}

bool OSDeleteFile(const std::string& AName)
{
    std::string native;
    return NativeName(AName, native) && ::unlink(native.c_str()) == 0;
}

bool OSRenameFile(const std::string& AOldName, const std::string& ANewName)
{
    std::string oldNative;
    std::string newNative;
    if (!NativeName(AOldName, oldNative) || !NativeName(ANewName, newNative))
        return false;
    try {
        ::RenameFile(UnicodeName(AOldName), UnicodeName(ANewName));
        return true;
    } catch (const EOSError& e) {
        errno = e.Code();
    } catch (const std::exception&) {
        errno = EINVAL;
    }
    return false;
}

bool OSLockFile(TOSPRAXFileHandle AFile, int64_t AOffset, int64_t ALength)
{
    try {
        if (::LockFileRange(AFile, AOffset, ALength))
            return true;
        errno = EAGAIN; // a lock violation, not an access error
    } catch (const EOSError& e) {
        errno = e.Code();
    }
    return false;
}

bool OSUnlockFile(TOSPRAXFileHandle AFile, int64_t AOffset, int64_t ALength)
{
    try {
        if (::UnlockFileRange(AFile, AOffset, ALength))
            return true;
        errno = ENOLCK; // the range was not locked through this handle
    } catch (const EOSError& e) {
        errno = e.Code();
    }
    return false;
}

int64_t OSSeekFile(TOSPRAXFileHandle AFile, int64_t ADistance, int AOrigin)
{
    int whence;
    switch (AOrigin) {
    case 0:
        whence = SEEK_SET;
        break;
    case 1:
        whence = SEEK_CUR;
        break;
    case 2:
        whence = SEEK_END;
        break;
    default:
        errno = EINVAL;
        return -1;
    }
    const off_t position = ::lseek(AFile, static_cast<off_t>(ADistance), whence);
    return position < 0 ? -1 : static_cast<int64_t>(position);
}

int32_t OSReadFile(TOSPRAXFileHandle AFile, void* ABuffer, int32_t ACount)
{
    if (ACount < 0) {
        errno = EINVAL;
        return -1;
    }
    auto* bytes = static_cast<uint8_t*>(ABuffer);
    int32_t done = 0;
    while (done < ACount) {
        const ssize_t n = ::read(AFile, bytes + done, static_cast<size_t>(ACount - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<int32_t>(n);
    }
    return done;
}

int32_t OSWriteFile(TOSPRAXFileHandle AFile, const void* ABuffer, int32_t ACount)
{
    if (ACount < 0) {
        errno = EINVAL;
        return -1;
    }
    const auto* bytes = static_cast<const uint8_t*>(ABuffer);
    int32_t done = 0;
    while (done < ACount) {
        const ssize_t n = ::write(AFile, bytes + done, static_cast<size_t>(ACount - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        done += static_cast<int32_t>(n);
    }
    return done;
}

bool OSTruncateFile(TOSPRAXFileHandle AFile)
{
    const off_t position = ::lseek(AFile, 0, SEEK_CUR);
    return position >= 0 && ::ftruncate(AFile, position) == 0;
}

bool OSFlushFile(TOSPRAXFileHandle AFile)
{
    // The data and the size (what a later read needs); times are not worth a second write of the inode.
    return ::fdatasync(AFile) == 0;
}

bool OSStartFileWriteBack(TOSPRAXFileHandle AFile)
{
    return ::sync_file_range(AFile, 0, 0, SYNC_FILE_RANGE_WRITE) == 0;
}

int OSFileIsReadOnly(const std::string& AName)
{
    std::string native;
    struct stat st {};
    if (!NativeName(AName, native) || ::stat(native.c_str(), &st) != 0) {
        errno = ENOENT;
        return -1;
    }
    return (st.st_mode & S_IWUSR) == 0 ? 1 : 0;
}

int32_t OSFileAge(const std::string& AName)
{
    std::string native;
    struct stat st {};
    if (!NativeName(AName, native) || ::stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    std::tm local {};
    const time_t seconds = st.st_mtim.tv_sec;
    if (::localtime_r(&seconds, &local) == nullptr)
        return -1;
    const int year = local.tm_year + 1900;
    if (year < 1980 || year > 2107)
        return -1;
    const uint32_t date = (static_cast<uint32_t>(year - 1980) << 9) | (static_cast<uint32_t>(local.tm_mon + 1) << 5) |
                          static_cast<uint32_t>(local.tm_mday);
    const uint32_t time = (static_cast<uint32_t>(local.tm_hour) << 11) | (static_cast<uint32_t>(local.tm_min) << 5) |
                          static_cast<uint32_t>(std::min(local.tm_sec, 59) / 2);
    return static_cast<int32_t>((date << 16) | time);
}

bool OSFileExists(const std::string& AName)
{
    return OSFileAge(AName) != -1;
}

void ListFileNames(std::vector<std::string>& AList, std::string_view AMask, bool AWithExtensions)
{
    AList.clear();
    const std::string mask = ConvertSlashesToBackslashes(AMask);
    const size_t separator = mask.rfind('/');
    const std::string directory = separator == std::string::npos ? "." : mask.substr(0, separator + 1);
    const std::string pattern = WildcardPattern(separator == std::string::npos ? mask : mask.substr(separator + 1));
    std::string native;
    if (!NativeName(directory, native))
        return;
    DIR* dir = ::opendir(native.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue; // hidden files, and the directory's own entries
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
            continue;
        // A name the code page cannot hold could not be opened again through the engine: it is left out.
        const String name = UTF8ToString(entry->d_name);
        const std::string ansiName = UnicodeToAnsi(name);
        if (AnsiToUnicode(ansiName) != name)
            continue;
        if (!WildcardMatch(ansiName, pattern, true, false, '\x1B'))
            continue;
        AList.push_back(AWithExtensions ? ansiName : RemoveFileExtension(ansiName));
    }
    ::closedir(dir);
    std::sort(AList.begin(), AList.end());
}

int32_t OSErrorToEngineError(int AErrorCode)
{
    switch (AErrorCode) {
    case ENOENT:
    case ENOTDIR:
        return OSPRAX_OSENOENT;
    case EMFILE:
    case ENFILE:
        return OSPRAX_OSEMFILE;
    case EACCES:
    case EPERM:
    case EEXIST:
    case EBUSY:
    case EISDIR:
        return OSPRAX_OSEACCES;
    case EBADF:
        return OSPRAX_OSEBADF;
    case ENOMEM:
        return OSPRAX_OSENOMEM;
    case ENODEV:
    case ENXIO:
        return OSPRAX_OSENODEV;
    case EXDEV:
        return OSPRAX_OSENOTSAM;
    default:
        return OSPRAX_OSUNKNOWN;
    }
}

int32_t OSErrorToEngineError()
{
    return OSErrorToEngineError(errno);
}

int GetLastOSError()
{
    return errno;
}

std::string OSErrorMessage(int ACode)
{
    std::string message = UnicodeToAnsi(GetOSErrorMessage(ACode));
    if (message.size() > 256)
        message.resize(256);
    return message;
}

// ---- System queries -----------------------------------------------------------------------------------------------

std::string GetCurrentDirectoryName()
{
    try {
        return UnicodeToAnsi(::GetCurrentDirectoryName());
    } catch (const std::exception&) {
        return {};
    }
}

std::string GetTempDirectoryName()
{
    return UnicodeToAnsi(::GetTempDirectoryName());
}

std::string GetComputerNameStr()
{
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0)
        return {};
    std::string result(name);
    const size_t dot = result.find('.');
    if (dot != std::string::npos)
        result.resize(dot);
    if (result.size() > 15)
        result.resize(15);
    return result;
}

std::string CreateGUIDStr()
{
    TBytes bytes = GenerateRandomBytes(16);
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4: random
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    static const char digits[] = "0123456789ABCDEF";
    std::string result = "{";
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            result.push_back('-');
        result.push_back(digits[bytes[i] >> 4]);
        result.push_back(digits[bytes[i] & 15]);
    }
    result.push_back('}');
    return result;
}

} // namespace osprax
