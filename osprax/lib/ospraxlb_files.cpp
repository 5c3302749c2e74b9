// ISAM base library: the operating-system file services, the mapping of their errors to engine codes, and system
// queries.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

#include "foundation/cvncrypto.h"
#include "foundation/cvnosfile.h"
#include "osprax/lib/ospraxlb.h"

namespace osprax {

namespace {

// The operating system's form of an engine file name: "\" read as "/", the code page's text in UTF-8. False (errno
// set) for a name the system cannot hold.
bool NativeName(const std::string& AName, std::string& ANative)
{
    // The two refusals leave different codes. An empty name gives ENOENT, which
    // OSErrorToEngineError turns into OSPRAX_OSENOENT, while a zero byte inside the name gives
    // EINVAL, which falls to OSPRAX_OSUNKNOWN.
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

TOSPRAXFileHandle OpenNative(const std::string& AName, uint32_t AFlags)
{
    std::string native;
    if (!NativeName(AName, native))
        return OSInvalidHandle;
    int fd;
    // An open interrupted by a signal has not failed, so it is tried again. Any other error leaves
    // the loop with errno still holding the system's code for the caller.
    do {
        fd = SysOpenFile(native, AFlags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return OSInvalidHandle;
    // Directories and devices are not files of the engine.
    TCVNFileStatus status;
    if (!SysGetHandleStatus(fd, status) || !status.Regular) {
        // The code is kept in a local because closing the handle may itself change errno. It is
        // put back after the close, so the caller sees why the file was refused and not how the
        // close went.
        const int error = status.Folder ? EISDIR : EACCES;
        SysCloseFile(fd);
        errno = error;
        return OSInvalidHandle;
    }
    return fd;
}

// A pattern of the operating system's wildcards ("*" any run, "?" one character) as an SQL-style pattern for
// WildcardMatch, with ESC as the escape of "%", "_" and ESC itself.
std::string WildcardPattern(std::string_view AMask)
{
    // "*.*" would otherwise become "%.%", which demands a dot. Treating it apart lets it match
    // names without an extension too.
    if (AMask == "*.*")
        return "%";
    std::string pattern;
    for (char c : AMask) {
        if (c == '*') {
            pattern.push_back('%');
        } else if (c == '?') {
            pattern.push_back('_');
        } else {
            // These three characters mean something to WildcardMatch, so a literal one gets ESC in
            // front. The mask "a_b*.d?t" becomes "a", ESC, "_b%.d_t": the first underscore is
            // literal and the last stands for one character.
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
    return OpenNative(AName, AReadOnly ? ofReadOnly : ofReadWrite);
}

TOSPRAXFileHandle OSCreateFile(const std::string& AName, bool /*ATemporary*/, bool /*AHidden*/)
{
    // An existing file of this name is opened and emptied, not refused. A caller that must keep
    // old contents has to test for the file first.
    return OpenNative(AName, ofReadWrite | ofCreate | ofTruncate);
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
    return NativeName(AName, native) && SysDeleteFile(native) == 0;
}

bool OSRenameFile(const std::string& AOldName, const std::string& ANewName)
{
    std::string oldNative;
    std::string newNative;
    // The converted names are not used further. The calls serve as a check, so that an empty name
    // or one with a zero byte fails here with errno set, before RenameFile is tried.
    if (!NativeName(AOldName, oldNative) || !NativeName(ANewName, newNative))
        return false;
    try {
        ::RenameFile(UnicodeName(AOldName), UnicodeName(ANewName));
        return true;
    } catch (const EOSError& e) {
        // RenameFile reports by exception, while callers of this layer read errno. The system's
        // code is carried over when there is one, and EINVAL stands in for other exceptions.
        errno = e.Code();
    } catch (const std::exception&) {
        errno = EINVAL;
    }
    return false;
}

namespace {

// A lock or unlock that never raises: a refusal sets errno to AFailure, another error to the system's code.
template <typename TCall>
bool TryLockCall(int AFailure, const TCall& ACall)
{
    try {
        // There are two kinds of failure here. A false result means the range was refused and
        // takes the caller's AFailure, while an EOSError carries its own code, so a caller can
        // tell a lock conflict from, say, a bad handle.
        if (ACall())
            return true;
        errno = AFailure;
    } catch (const EOSError& e) {
        errno = e.Code();
    }
    return false;
}

} // namespace

// A refused lock is a lock violation (EAGAIN), not an access error; a refused unlock names a range that was not
// locked through this handle (ENOLCK).
bool OSLockFile(TOSPRAXFileHandle AFile, int64_t AOffset, int64_t ALength)
{
    return TryLockCall(EAGAIN, [&] { return ::LockFileRange(AFile, AOffset, ALength); });
}

bool OSUnlockFile(TOSPRAXFileHandle AFile, int64_t AOffset, int64_t ALength)
{
    return TryLockCall(ENOLCK, [&] { return ::UnlockFileRange(AFile, AOffset, ALength); });
}

bool OSLockFile(TOSPRAXFileHandle AFile, const TCVNFileLockTarget& ATarget, int64_t AOffset, int64_t ALength)
{
    return TryLockCall(EAGAIN, [&] { return ::LockFileRange(AFile, ATarget, AOffset, ALength); });
}

bool OSUnlockFile(TOSPRAXFileHandle AFile, const TCVNFileLockTarget& ATarget, int64_t AOffset, int64_t ALength)
{
    return TryLockCall(ENOLCK, [&] { return ::UnlockFileRange(AFile, ATarget, AOffset, ALength); });
}

bool OSUnlockFileRanges(TOSPRAXFileHandle AFile, const TCVNFileLockTarget& ATarget,
                        const std::vector<TCVNFileRange>& ARanges)
{
    return TryLockCall(ENOLCK, [&] { return ::UnlockFileRanges(AFile, ATarget, ARanges); });
}

bool OSWidenFileLock(TOSPRAXFileHandle AFile, const TCVNFileLockTarget& ATarget, int64_t AOffset, int64_t ALength,
                     size_t AHeldWithin)
{
    // Widening can collide with another holder, so its refusal is reported as EAGAIN like a new
    // lock. Narrowing gives up part of a held range and reports ENOLCK like an unlock.
    return TryLockCall(EAGAIN, [&] { return ::WidenFileRangeLock(AFile, ATarget, AOffset, ALength, AHeldWithin); });
}

bool OSNarrowFileLock(TOSPRAXFileHandle AFile, const TCVNFileLockTarget& ATarget, int64_t AOffset, int64_t ALength,
                      const std::vector<TCVNFileRange>& AKeep)
{
    return TryLockCall(ENOLCK, [&] { return ::NarrowFileRangeLock(AFile, ATarget, AOffset, ALength, AKeep); });
}

bool OSGetFileLockTarget(TOSPRAXFileHandle AFile, TCVNFileLockTarget& ATarget)
{
    try {
        ATarget = ::GetFileLockTarget(AFile);
        return true;
    } catch (const EOSError& e) {
        errno = e.Code();
    }
    return false;
}

int64_t OSSeekFile(TOSPRAXFileHandle AFile, int64_t ADistance, int AOrigin)
{
    return SysSeek(AFile, ADistance, AOrigin);
}

int32_t OSReadFile(TOSPRAXFileHandle AFile, void* ABuffer, int32_t ACount)
{
    if (ACount < 0) {
        errno = EINVAL;
        return -1;
    }
    auto* bytes = static_cast<uint8_t*>(ABuffer);
    int32_t done = 0;
    // One system read may return fewer bytes than asked, so the loop goes on until the count is
    // met or the file ends. Asked for 100 bytes with 60 left, it reads 60, then gets 0, and
    // returns 60. A short result therefore means end of file, and an error returns -1 even when
    // some bytes were already read.
    while (done < ACount) {
        const int64_t n = SysRead(AFile, bytes + done, static_cast<size_t>(ACount - done));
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
    // A partial write is continued from where it stopped: 60 of 100 bytes written leaves a second
    // call for 40. On an error the result is -1, although earlier parts may already be in the
    // file.
    while (done < ACount) {
        const int64_t n = SysWrite(AFile, bytes + done, static_cast<size_t>(ACount - done));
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
    // Moving by 0 from the current position changes nothing and returns that position, which
    // becomes the new file size. Callers must therefore seek to the wanted end first.
    const int64_t position = SysSeek(AFile, 0, 1);
    return position >= 0 && SysSetHandleSize(AFile, position) == 0;
}

bool OSFlushFile(TOSPRAXFileHandle AFile)
{
    // The data and the size (what a later read needs); times are not worth a second write of the inode.
    return SysSyncData(AFile) == 0;
}

bool OSStartFileWriteBack(TOSPRAXFileHandle AFile)
{
    return SysStartWriteBack(AFile) == 0;
}

int OSFileIsReadOnly(const std::string& AName)
{
    std::string native;
    TCVNFileStatus status;
    if (!NativeName(AName, native) || !SysGetFileStatus(native, status)) {
        // Whatever went wrong, the caller sees ENOENT, since this assignment replaces the code
        // left by NativeName or the status call. The result has three values: 1 read-only, 0
        // writable by the owner, -1 not found.
        errno = ENOENT;
        return -1;
    }
    return status.OwnerWritable ? 0 : 1;
}

// Packs the local modification time into the DOS form, with the date in the upper 16 bits and the
// time in the lower 16. No valid date gives -1, because that would need month 15, so -1 can serve
// as the failure value. From the year 2044 on the top bit is set and valid results are negative,
// so test for -1 and not for less than zero.
int32_t OSFileAge(const std::string& AName)
{
    std::string native;
    TCVNFileStatus status;
    if (!NativeName(AName, native) || !SysGetFileStatus(native, status) || !status.Regular)
        return -1;
    std::tm local {};
    // Whole seconds, rounded down also before 1970.
    const time_t seconds = static_cast<time_t>(status.Modified / 1000 - (status.Modified % 1000 < 0 ? 1 : 0));
    if (::localtime_r(&seconds, &local) == nullptr)
        return -1;
    const int year = local.tm_year + 1900;
    // The year has seven bits counted from 1980, so 2107 is the last one that fits. A file outside
    // that range gets -1.
    if (year < 1980 || year > 2107)
        return -1;
    const uint32_t date = (static_cast<uint32_t>(year - 1980) << 9) | (static_cast<uint32_t>(local.tm_mon + 1) << 5) |
                          static_cast<uint32_t>(local.tm_mday);
    // Seconds are stored in steps of two, so 14:30:10 gives 28672 + 960 + 5 = 29637. A leap second
    // is read as 59, which keeps the field at 29 or less.
    const uint32_t time = (static_cast<uint32_t>(local.tm_hour) << 11) | (static_cast<uint32_t>(local.tm_min) << 5) |
                          static_cast<uint32_t>(std::min(local.tm_sec, 59) / 2);
    return static_cast<int32_t>((date << 16) | time);
}

bool OSFileExists(const std::string& AName)
{
    // Existence follows the rules of OSFileAge: a folder, or a file whose year cannot be packed,
    // counts as not existing.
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
    // Hidden files are left out.
    const auto visible = [](const std::string& AName) { return AName[0] != '.'; };
    SysListFolderStatus(native, visible, [&](const std::string& AName, const TCVNFileStatus& AStatus) {
        if (!AStatus.Regular)
            return;
        // A name the code page cannot hold could not be opened again through the engine: it is left out.
        const String name = UTF8ToString(AName);
        const std::string ansiName = UnicodeToAnsi(name);
        if (AnsiToUnicode(ansiName) != name || !WildcardMatch(ansiName, pattern, true, false, '\x1B'))
            return;
        // Without extensions, "a.dat" and "a.idx" both become "a". Such duplicates stay in the
        // list.
        AList.push_back(AWithExtensions ? ansiName : RemoveFileExtension(ansiName));
    });
    // A folder is listed in no fixed order, so sorting gives callers a stable result.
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
    // errno is overwritten by later system calls, so this form has to be called directly after the
    // failure. Otherwise save the code and pass it to the other overload.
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
        // The leading "::" is needed: without it the name would mean this function itself, not the
        // one of the foundation library.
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
    // The last byte is withheld from the call and stays zero from the initialiser, so the text is
    // terminated even if the system cuts a long name without ending it.
    if (::gethostname(name, sizeof(name) - 1) != 0)
        return {};
    std::string result(name);
    const size_t dot = result.find('.');
    // The domain goes first and the length limit comes after, so "alpha.beta" gives "alpha" and
    // the 15 characters are spent on the host part alone.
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
        // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits. With the
        // braces the result is 38 characters long.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            result.push_back('-');
        result.push_back(digits[bytes[i] >> 4]);
        result.push_back(digits[bytes[i] & 15]);
    }
    result.push_back('}');
    return result;
}

} // namespace osprax
