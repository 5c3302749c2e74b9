// The file stream: a stream over a descriptor of the operating system, with the file-mode word mapped onto open(2),
// end-of-file setting, flushing, byte-range locks and the last-write time.
#include "foundation/cvnstream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/cvnexception.h"

namespace {

// Largest amount handed to one read(2) or write(2) call.
constexpr int64_t MaxTransfer = int64_t(1) << 30;

// Gives the full path for error messages. If the path cannot be worked out, the name is used as
// given, so that this second failure does not hide the error being reported.
String ExpandedFileName(std::u16string_view AFileName)
{
    try {
        return ExpandRelativePath(AFileName, GetCurrentDirectoryName());
    } catch (const Exception&) {
        return String(AFileName);
    }
}

[[noreturn]] void RaiseFileError(std::u16string_view APrefix, std::u16string_view AFileName, int ACode)
{
    throw Exception(FormatMessageParams(u"%s%s (OS Error: %s)",
                                        {String(APrefix), String(AFileName), GetOSErrorMessage(ACode)}));
}

} // namespace

TCVNFileStream::TCVNFileStream(std::u16string_view AFileName, uint32_t AMode, uint32_t ARights)
    : FFileName(AFileName)
{
    // Sharing modes (bits 0x00F0) cannot be enforced on this system and are ignored.
    const bool create = (AMode & fmCreate) == fmCreate;
    // O_CLOEXEC keeps the descriptor from being inherited by programs started later with exec.
    int flags = O_CLOEXEC;
    if (create) {
        flags |= O_RDWR | O_CREAT | O_TRUNC;
    } else {
        // The two lowest bits select the access; the value 3 matches none of the modes and is
        // refused with EINVAL before anything is opened.
        switch (AMode & 0x0003) {
        case fmOpenRead:
            flags |= O_RDONLY;
            break;
        case fmOpenWrite:
            flags |= O_WRONLY;
            break;
        case fmOpenReadWrite:
            flags |= O_RDWR;
            break;
        default:
            RaiseFileError(u"Error opening file ", ExpandedFileName(AFileName), EINVAL);
        }
    }

    int code = 0;
    // A name with an embedded NUL is refused here, since open(2) would see only the part before it
    // and could open a different file.
    if (AFileName.find(u'\0') != std::u16string_view::npos || AFileName.empty()) {
        code = AFileName.empty() ? ENOENT : EINVAL;
    } else {
        const std::string native = StringToUTF8(AFileName);
        // A signal can interrupt open(2) before it has done anything, so EINTR means try again.
        // ARights matters only when the call creates the file, and the system still applies the
        // umask to it.
        do {
            FHandle = ::open(native.c_str(), flags, static_cast<mode_t>(ARights & 07777));
        } while (FHandle < 0 && errno == EINTR);
        if (FHandle < 0) {
            code = errno;
        } else {
            // The system lets a directory be opened for reading, so the type is checked after
            // opening and a directory is reported as EISDIR.
            struct stat st {};
            if (::fstat(FHandle, &st) != 0)
                code = errno;
            else if (S_ISDIR(st.st_mode))
                code = EISDIR;
            // The destructor does not run when a constructor throws, so the descriptor has to be
            // closed here. The error code was saved before, because close may change errno.
            if (code != 0) {
                ::close(FHandle);
                FHandle = -1;
            }
        }
    }
    if (code != 0) {
        if (create)
            RaiseFileError(u"Error creating file ", AFileName, code);
        RaiseFileError(u"Error opening file ", ExpandedFileName(AFileName), code);
    }
}

TCVNFileStream::~TCVNFileStream()
{
    // Through CloseFileHandle, so that the byte ranges locked through this handle are given up.
    CloseFileHandle(FHandle);
    FHandle = -1;
}

int64_t TCVNFileStream::GetPosition()
{
    const off_t position = ::lseek(FHandle, 0, SEEK_CUR);
    if (position < 0)
        RaiseLastOSError();
    return position;
}

// Finds the size by moving to the end and back, so the file position shared through this
// descriptor changes for a moment. No other thread may use the descriptor meanwhile.
int64_t TCVNFileStream::GetSize()
{
    const off_t position = ::lseek(FHandle, 0, SEEK_CUR);
    if (position < 0)
        RaiseLastOSError();
    const off_t size = ::lseek(FHandle, 0, SEEK_END);
    // Saved at once, because the seek back to the old position may overwrite errno.
    const int code = errno;
    if (::lseek(FHandle, position, SEEK_SET) < 0 || size < 0)
        RaiseOSError(size < 0 ? code : errno);
    return size;
}

// ftruncate leaves the position alone, so it is pulled back when it would lie behind the new end:
// position 100 with a new size of 40 becomes 40. When the file grows, the position stays and the
// added part reads as zeros.
void TCVNFileStream::SetSize(int64_t ASize)
{
    CheckSize(ASize);
    const int64_t position = GetPosition();
    int rc;
    do {
        rc = ::ftruncate(FHandle, static_cast<off_t>(ASize));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        RaiseFileError(u"Error setting end of file ", FFileName, errno);
    if (::lseek(FHandle, static_cast<off_t>(std::min(position, ASize)), SEEK_SET) < 0)
        RaiseLastOSError();
}

// Does not throw on a system error but returns -1; 0 means the end of the file or a count that is
// not positive. One call transfers at most MaxTransfer bytes and may give fewer than asked for, so
// callers that need all of them have to repeat it.
int64_t TCVNFileStream::Read(void* ABuffer, int64_t ACount)
{
    if (ACount <= 0)
        return 0;
    ssize_t n;
    do {
        n = ::read(FHandle, ABuffer, static_cast<size_t>(std::min(ACount, MaxTransfer)));
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : n;
}

// Repeats until all bytes are written. If an error comes after a part was written, the count of
// that part is returned; -1 means that nothing was written.
int64_t TCVNFileStream::Write(const void* ABuffer, int64_t ACount)
{
    if (ACount <= 0)
        return 0;
    const auto* p = static_cast<const uint8_t*>(ABuffer);
    int64_t done = 0;
    while (done < ACount) {
        const ssize_t n = ::write(FHandle, p + done, static_cast<size_t>(std::min(ACount - done, MaxTransfer)));
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as a failure too, otherwise the loop could run forever without
        // progress.
        if (n <= 0)
            return done > 0 ? done : -1;
        done += n;
    }
    return done;
}

int64_t TCVNFileStream::Seek(int64_t AOffset, TCVNStreamOrigin AOrigin)
{
    int64_t base;
    switch (AOrigin) {
    case orBeginning:
        base = 0;
        break;
    case orCurrent:
        base = GetPosition();
        break;
    case orEnd:
        base = GetSize();
        break;
    // An unknown origin rewinds to the start and ignores the offset.
    default:
        base = 0;
        AOffset = 0;
        break;
    }
    int64_t position;
    if (__builtin_add_overflow(base, AOffset, &position))
        RaisePositionError(AOffset);
    // Stricter than lseek, which allows positions behind the end: only 0 up to and including the
    // size is accepted.
    if (position < 0 || position > GetSize())
        RaisePositionError(position);
    if (::lseek(FHandle, static_cast<off_t>(position), SEEK_SET) < 0)
        RaiseLastOSError();
    return position;
}

// Gives the bytes from the position to the end, or -1 when they cannot be known, as with pipes and
// devices. A position behind the end gives 0.
int64_t TCVNFileStream::KnownAvailableSize()
{
    struct stat st {};
    if (::fstat(FHandle, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    const off_t position = ::lseek(FHandle, 0, SEEK_CUR);
    if (position < 0)
        return -1;
    return std::max<int64_t>(0, st.st_size - position);
}

void TCVNFileStream::Flush() { FlushHandle(FHandle); }

bool TCVNFileStream::Lock(int64_t AOffset, int64_t ACount) { return LockFileRange(FHandle, AOffset, ACount); }

bool TCVNFileStream::Unlock(int64_t AOffset, int64_t ACount) { return UnlockFileRange(FHandle, AOffset, ACount); }

int64_t TCVNFileStream::GetLastWriteTime() { return FileTimeToMilliseconds(GetHandleLastWriteTime(FHandle)); }

void TCVNFileStream::SetLastWriteTime(int64_t AValue)
{
    SetHandleLastWriteTime(FHandle, MillisecondsToFileTime(AValue));
}
