// Operating-system wrappers: error texts, ticks, pseudo-random numbers, folders, temporary files, file and directory
// operations with their times and sizes, byte-range locks, path-string helpers, names from outside confined to a
// folder, and byte-array helpers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/cvnexception.h"
#include "foundation/cvnstring.h"

// An open file of the operating system (a descriptor; -1 when not open).
using TCVNFileHandle = int;
// A file time: milliseconds since 1970-01-01 UTC, as the file system keeps it (no local-time step on this system).
using TCVNFileTime = int64_t;

// An operating-system failure: the message is the system's own text for the error code.
class EOSError : public Exception {
public:
    explicit EOSError(int ACode);
    int Code() const { return FCode; }

private:
    int FCode;
};

// Raise EOSError for the code (or for errno).
[[noreturn]] void RaiseOSError(int ACode);
[[noreturn]] void RaiseLastOSError();

// ---- Errors and system ----------------------------------------------------------------------------------------------

// The system's message for an error code (at most 256 characters).
String GetOSErrorMessage(int ACode);
// The kernel's major.minor version as a number (6.1 for 6.1.0).
double GetOSVersion();
// 1 Windows 9x, 2 Windows NT, 3 Windows CE, 0 any other system (this one).
int GetOSPlatform();
// The CSS generic family ("serif", "sans-serif", "monospace", "cursive" or "fantasy") of an installed font family, as
// fontconfig classifies it (monospaced fonts are "monospace"); empty when no font of that family name is installed
// (a name that fontconfig only substitutes with another family counts as not installed). Fonts that the process
// registered for itself count as installed. Any thread.
String GetFontGenericFamily(std::u16string_view AFamilyName);
// Milliseconds since the system started (32-bit, wraps).
uint32_t GetTicks();
// Gives up the time slice.
void YieldThread();
// The machine's physical memory in bytes; 0 when the system does not tell.
int64_t GetPhysicalMemorySize();
// The process's pseudo-random generator (not cryptographic), uniform over 0..ARange-1; 0 when ARange <= 0.
int64_t Random64(int64_t ARange);
// Uniform from the smaller bound (inclusive) to the larger (exclusive), in either order.
int64_t RandomRange64(int64_t AFrom, int64_t ATo);

// Clears the reference, then frees the object it held.
template <typename T>
void FreeAndNilObject(T*& AReference)
{
    T* object = AReference;
    AReference = nullptr;
    delete object;
}

template <typename T>
void FreeAndNilObject(std::unique_ptr<T>& AReference)
{
    std::unique_ptr<T> object = std::move(AReference);
    AReference = nullptr;
    object.reset();
}

// ---- Folders and temporary files ------------------------------------------------------------------------------------

String GetCurrentDirectoryName();
void SetCurrentDir(std::u16string_view AName);
// $TMPDIR, else /tmp, always with a trailing "/".
String GetTempDirectoryName();
// $CVN_COMMON_APPDATA, else /var/lib.
String GetCommonAppDataDir();
// Creates a new, empty file of mode 0600 named "cvn" + 1-4 upper-case hexadecimal digits + ".tmp" in ADir (empty:
// the temporary folder) and returns its name. The number is drawn from the system's random source and the file is
// created exclusively without following links, so the name is never that of an existing file.
String GetTempFileName(std::u16string_view ADir);

// ---- Directories and files ------------------------------------------------------------------------------------------
// Changing operations raise EOSError; look-ups answer false or 0 instead.

// Attribute bits of GetFileAttributes.
constexpr uint32_t faReadOnly = 0x0001;
constexpr uint32_t faHidden = 0x0002;   // the name starts with "."
constexpr uint32_t faDirectory = 0x0010;
constexpr uint32_t faNormal = 0x0080;   // none of the others
constexpr uint32_t faSymLink = 0x0400;
constexpr uint32_t faInvalid = 0xFFFFFFFFu;

void CreateDir(std::u16string_view AName);
void RemoveDir(std::u16string_view AName);
bool DirExists(std::u16string_view AName);
// Whether an entry of exactly this name exists (file, directory or link). "*" and "?" are ordinary characters.
bool FileExists(std::u16string_view AName);
// Time stamps of a file; 0 when it does not exist or is a directory. The creation time is the birth time where the
// file system records it, else the modification time.
int64_t GetFileCreationTime(std::u16string_view AName);
int64_t GetFileModificationTime(std::u16string_view AName);
// 0 when the file does not exist or is a directory.
int64_t GetFileSize(std::u16string_view AName);
// The size of the file (0 for a directory); raises "File " + AName + " does not exist" when there is none.
int64_t GetFileSizeOrError(std::u16string_view AName);
// The fa* bits; faInvalid when the file does not exist.
uint32_t GetFileAttributes(std::u16string_view AName);
// Renames or moves a file within its file system; never replaces an existing target.
void RenameFile(std::u16string_view AOldName, std::u16string_view ANewName);
void DeleteFile(std::u16string_view AName);
// True when the file's size or modification time stamp differs from the given ones; false when they match or the
// file cannot be opened.
bool FileChanged(std::u16string_view AName, int64_t ASize, int64_t AModificationTime);

// ---- Open file handles ----------------------------------------------------------------------------------------------

int64_t GetHandleSize(TCVNFileHandle AHandle);
// 0 when it cannot be read.
TCVNFileTime GetHandleLastWriteTime(TCVNFileHandle AHandle);
void SetHandleLastWriteTime(TCVNFileHandle AHandle, TCVNFileTime AFileTime);
inline int64_t FileTimeToMilliseconds(TCVNFileTime AFileTime) { return AFileTime; }
inline TCVNFileTime MillisecondsToFileTime(int64_t AMilliseconds) { return AMilliseconds; }
void FlushHandle(TCVNFileHandle AHandle);

// Byte-range locks (exclusive). A lock fails (false) when the range overlaps one held by any handle, this one
// included, of this or another process; unlocking fails (false) unless exactly that range is locked through this
// handle. Any other failure raises EOSError. Locks conflict between two handles of one process.
bool LockFileRange(TCVNFileHandle AHandle, int64_t AOffset, int64_t ACount);
bool UnlockFileRange(TCVNFileHandle AHandle, int64_t AOffset, int64_t ACount);
// What a lock or unlock asks the system about its handle each time: the file's identity and whether the handle may
// write (a handle opened for reading only takes shared locks). An owner that locks often (a record lock per changed
// row) reads it once when it opens the handle and passes it to the overloads below, which then make one system call.
struct TCVNFileLockTarget {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    bool Writable = false;
};
// Raises EOSError for a handle that is not open.
TCVNFileLockTarget GetFileLockTarget(TCVNFileHandle AHandle);
// As above, for the handle ATarget was read from (while it stays open).
bool LockFileRange(TCVNFileHandle AHandle, const TCVNFileLockTarget& ATarget, int64_t AOffset, int64_t ACount);
bool UnlockFileRange(TCVNFileHandle AHandle, const TCVNFileLockTarget& ATarget, int64_t AOffset, int64_t ACount);
// One locked range, for the overload below.
struct TCVNFileRange {
    int64_t Offset = 0;
    int64_t Count = 0;
};
// Gives back ARanges (ordered by offset), each exactly as it was locked through the handle, as UnlockFileRange would
// one by one. Ranges with no range of this process held between them (through any handle) go in one system call:
// unlocking bytes that this process does not hold changes nothing, and another process's locks are never touched by
// an unlock (a lock taken on the handle without these functions is not known here and must not lie between them).
// False, with nothing given back, when one of them is not held so or they are not in order.
bool UnlockFileRanges(TCVNFileHandle AHandle, const TCVNFileLockTarget& ATarget, const std::vector<TCVNFileRange>& ARanges);
// Widens the handle's ranges inside [AOffset, AOffset + ACount) into one lock of the whole span, as LockFileRange
// would lock it: only when the process holds exactly AHeldWithin ranges there, every one through this handle and none
// reaching past the span's ends, and no other handle or process holds a byte of it; false, with nothing changed,
// otherwise. The system keeps one owner's overlapping locks as one, so an owner that holds many small ranges (a
// transaction's record locks, which every further lock would be compared with) holds one afterwards.
bool WidenFileRangeLock(TCVNFileHandle AHandle, const TCVNFileLockTarget& ATarget, int64_t AOffset, int64_t ACount,
                        size_t AHeldWithin);
// Narrows a lock of exactly [AOffset, AOffset + ACount) held through the handle to AKeep (ranges inside it, ordered
// by offset, not overlapping): the bytes between them are given back, the kept ones stay locked throughout (they are
// never free between the two states). False, with nothing changed, when the span is not held so or AKeep is not
// inside it in order.
bool NarrowFileRangeLock(TCVNFileHandle AHandle, const TCVNFileLockTarget& ATarget, int64_t AOffset, int64_t ACount,
                         const std::vector<TCVNFileRange>& AKeep);
// Gives back every byte of [AOffset, AOffset + ACount) that this process holds through the handle, whatever the
// ranges it was locked by: ranges inside the span go, ranges reaching past it keep their part outside. One system
// call a run of adjacent held ranges. Answers the number of bytes given back.
int64_t UnlockFileRangeSpan(TCVNFileHandle AHandle, int64_t AOffset, int64_t ACount);
// How many held ranges the locks and unlocks of this process have looked at so far (a lock looks only at the ranges
// next to its own, whatever the number held): a work count for tests.
int64_t FileRangeLockSteps();
// Gives up every range locked through the handle; call before the handle is closed.
void ReleaseFileRangeLocks(TCVNFileHandle AHandle);
// ReleaseFileRangeLocks, then closes the handle.
void CloseFileHandle(TCVNFileHandle AHandle);

// Holds a byte-range lock for the scope when it could be taken.
class TCVNFileRangeLockGuard {
public:
    TCVNFileRangeLockGuard(TCVNFileHandle AHandle, int64_t AOffset, int64_t ACount)
        : FHandle(AHandle), FOffset(AOffset), FCount(ACount), FLocked(LockFileRange(AHandle, AOffset, ACount))
    {
    }
    ~TCVNFileRangeLockGuard()
    {
        try {
            Release();
        } catch (...) {
        }
    }
    TCVNFileRangeLockGuard(const TCVNFileRangeLockGuard&) = delete;
    TCVNFileRangeLockGuard& operator=(const TCVNFileRangeLockGuard&) = delete;
    bool Locked() const { return FLocked; }
    void Release()
    {
        if (FLocked) {
            FLocked = false;
            UnlockFileRange(FHandle, FOffset, FCount);
        }
    }

private:
    TCVNFileHandle FHandle;
    int64_t FOffset;
    int64_t FCount;
    bool FLocked;
};

// ---- Paths ----------------------------------------------------------------------------------------------------------
// Pure string functions; "/" separates components and "." starts an extension.

// True unless the path starts with "/".
bool IsRelativePath(std::u16string_view APath);
// Resolves ARelPath against ABaseDir: "." is skipped, ".." removes the last name, other names are appended. A ".."
// never climbs above the root of an absolute base (nor past the start of a relative one), and an absolute ARelPath
// is resolved on its own.
String ExpandRelativePath(std::u16string_view ARelPath, std::u16string_view ABaseDir);
// The text before the last "/" ("/" itself for a name directly under the root); empty when there is none.
String ExtractFileDir(std::u16string_view APath);
// The text after the last "/"; the whole path when there is none.
String ExtractFileName(std::u16string_view APath);
// The extension of the last component, dot included; empty when it has no ".".
String ExtractFileExt(std::u16string_view APath);
// Removes the extension of the last component; when AExt is given only when it equals AExt (ASCII case ignored).
String RemoveFileExtension(std::u16string_view APath, std::u16string_view AExt = {});
// Replaces the extension of the last component by ANewExt; unchanged when it has none.
String ReplaceFileExtension(std::u16string_view APath, std::u16string_view ANewExt);
// Trims; replaces an extension equal to AOldExt (ASCII case ignored) by ANewExt, otherwise appends ANewExt.
String ChangeFileExtension(std::u16string_view APath, std::u16string_view AOldExt, std::u16string_view ANewExt);
String ExtractFileNameNoExt(std::u16string_view APath, std::u16string_view AExt = {});
// Every occurrence replaced, case-sensitive.
String ReplaceAll(std::u16string_view AText, std::u16string_view AOld, std::u16string_view ANew);
// Trim, then append ADelimiter when the text is not empty and does not end with it.
String IncludeTrailingDelimiter(std::u16string_view AText, std::u16string_view ADelimiter);
// Trim, then remove one ADelimiter at the end (start).
String ExcludeTrailingDelimiter(std::u16string_view AText, std::u16string_view ADelimiter);
String ExcludeLeadingDelimiter(std::u16string_view AText, std::u16string_view ADelimiter);

// ---- Names from outside, confined to a folder -----------------------------------------------------------------------
// The one rule for a name that a client gives below a root folder (static content, the web server's resource names,
// the file administration operations): "/" and "\" both separate components; the name is taken below the root, its
// empty components and "." are skipped and ".." removes the last name; the result must lie in the root, compared with
// letter case as the file system compares, both as text and with links resolved, so that a link inside the root
// cannot lead out of it; a link below the root that leads nowhere is refused, and where the caller says so, no
// existing component below the root may be a link at all.

// The deepest name, in components below its root, that ConfineName maps; a deeper name is refused, so that no walk
// over the components of a client's name grows without bound.
inline constexpr size_t MaxLocalFileNameDepth = 256;

// Whether symbolic links below the root may be followed (when they stay inside it) or are refused.
enum TCVNPathLinks { plFollow, plRefuse };

// The absolute path that AName denotes below the absolute folder ARoot, as text (the first part of the rule). ".."
// never climbs above "/", but may climb above the root: PathInsideFolder tells.
String ExpandNameBelowFolder(std::u16string_view AName, std::u16string_view ARoot);
// Whether APath is AFolder or lies in it: both absolute, AFolder with or without a trailing "/" ("/" holds every
// path); compared with letter case. The UTF-8 form is for canonical paths.
bool PathInsideFolder(std::u16string_view APath, std::u16string_view AFolder);
bool PathInsideFolder(std::string_view APath, std::string_view AFolder);
// The text part of the rule alone: the path of AName below ARoot when it has at most MaxLocalFileNameDepth components
// and lies inside the root as text (links are not looked at); false otherwise. What ConfineName returns on success.
bool ExpandConfinedName(std::u16string_view AName, std::u16string_view ARoot, String& APath);
// The whole rule: the path of AName below ARoot when it has at most MaxLocalFileNameDepth components and lies inside
// the root as text and with links resolved, has no link below the root that leads nowhere (and, with plRefuse, no
// link below the root at all); false otherwise.
bool ConfineName(std::u16string_view AName, std::u16string_view ARoot, TCVNPathLinks ALinks, String& APath);
// The path (UTF-8) with links resolved as far as it exists; the part that does not exist yet is appended as it is (the
// path is absolute and free of "." and ".." already). A path that cannot be resolved at all comes back unchanged.
std::string CanonicalLocalPath(const std::string& APath);

// What an entry is, without following a link: none (nothing of that name, or it cannot be looked at), a regular
// file, a folder, a symbolic link or anything else (devices, pipes, sockets); with its size and modification time.
enum TCVNEntryKind { ekNone, ekFile, ekFolder, ekLink, ekOther };
struct TCVNEntryInfo {
    TCVNEntryKind Kind = ekNone;
    int64_t Size = 0;
    int64_t Modified = 0; // milliseconds since 1970-01-01 UTC
};
TCVNEntryInfo GetEntryInfo(std::u16string_view AName);
// The same for the entry an open handle refers to (ekNone when it cannot be looked at).
TCVNEntryInfo GetHandleEntryInfo(TCVNFileHandle AHandle);
inline TCVNEntryKind GetEntryKind(std::u16string_view AName) { return GetEntryInfo(AName).Kind; }

// Opens a file (UTF-8 path) for reading without blocking (a FIFO would wait for a writer), with no link followed in
// any component of its path. -1 with AError set otherwise: ELOOP for a link on the way, ENOENT or ENOTDIR for a
// missing file, ENOSYS where the system cannot open without links (then every later call answers ENOSYS at once).
TCVNFileHandle OpenFileWithoutLinks(const std::string& APath, int& AError);
// The same with links followed.
TCVNFileHandle OpenFileForReading(const std::string& APath, int& AError);
// The canonical path (UTF-8, links resolved) of the file an open handle refers to; empty when it cannot be told.
std::string GetHandleFileName(TCVNFileHandle AHandle);

// ---- Byte arrays ----------------------------------------------------------------------------------------------------

// Bytewise unsigned over the common length, then the shorter array is the smaller: -1, 0 or 1.
int CompareByteArrays(const TBytes& A, const TBytes& B);
// Copy or clear ACount elements from an offset; nothing when ACount <= 0 or the array is empty. A range outside an
// array raises "Range check error".
void MoveBytes(const TBytes& ASource, int64_t ASourceOffset, TBytes& ADest, int64_t ADestOffset, int64_t ACount);
void ZeroBytes(TBytes& AArray, int64_t AOffset, int64_t ACount);
void ZeroWords(std::vector<uint16_t>& AArray, int64_t AOffset, int64_t ACount);
void ZeroLongs(std::vector<uint32_t>& AArray, int64_t AOffset, int64_t ACount);
