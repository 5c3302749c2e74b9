// The raw file seam: descriptors, sizes, syncs, shared maps, whole-file and byte-range locks, folder listings. The
// engines' own file layers reach the file system through these calls only; each answers as the system call under it
// does (a failure gives -1, false or nullptr with errno set), so a caller keeps its own error handling.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/cvnos.h"

// ---- Opening and closing --------------------------------------------------------------------------------------------

// How a file is opened (combine with |). Every descriptor is closed on exec.
constexpr uint32_t ofReadOnly = 0;
constexpr uint32_t ofReadWrite = 1;
constexpr uint32_t ofWriteOnly = 128;
constexpr uint32_t ofCreate = 2;     // create a missing file with the given mode
constexpr uint32_t ofExclusive = 4;  // with ofCreate: fail when the file exists
constexpr uint32_t ofTruncate = 8;
constexpr uint32_t ofDirectory = 16; // a folder, opened to be synced or to reach files relative to it
constexpr uint32_t ofNoFollow = 32;  // fail (ELOOP) when the name itself is a symbolic link
constexpr uint32_t ofNonBlocking = 64; // do not wait for a writer (a FIFO)

TCVNFileHandle SysOpenFile(const std::string& APath, uint32_t AFlags, uint32_t AMode = 0600);
// The same for a name relative to an open folder.
TCVNFileHandle SysOpenFileAt(TCVNFileHandle AFolder, const std::string& AName, uint32_t AFlags, uint32_t AMode = 0600);
// 0, or -1 with errno set (EINTR included: the descriptor is closed all the same).
int SysCloseFile(TCVNFileHandle AHandle);
// Whether the descriptor was opened for writing (false when it cannot be told).
bool SysHandleWritable(TCVNFileHandle AHandle);
// 0, or -1 with errno set.
int SysDeleteFile(const std::string& APath);
// Creates a new file of mode 0600 for reading and writing whose name is APattern with its last six characters
// ("XXXXXX") replaced, and puts the name in APattern: its handle, or -1 with errno set.
TCVNFileHandle SysMakeTempFile(std::string& APattern);
// Sets the permission bits of the open file: 0, or -1 with errno set.
int SysSetHandlePermissions(TCVNFileHandle AHandle, uint32_t APermissions);
// APermissions less the bits the process's file-creation mask takes away from a new file.
uint32_t SysNewFilePermissions(uint32_t APermissions);
// Whether this process may write the named file (false with errno set when not, or when it is missing).
bool SysMayWriteFile(const std::string& APath);

// ---- Size, reads and writes at an offset, syncs -------------------------------------------------------------------

// What a file is: its size, whether it is a regular file, its identity, and its modification and status-change times
// in milliseconds since 1970-01-01 UTC.
struct TCVNFileStatus {
    int64_t Size = 0;
    bool Regular = false;
    bool Folder = false;
    bool OwnerWritable = false; // the owner's write permission bit
    uint32_t Permissions = 0;   // the permission bits (07777)
    uint64_t Device = 0;
    uint64_t Inode = 0;
    int64_t Modified = 0;
    int64_t Changed = 0;
    int64_t ModifiedNanoseconds = 0; // the modification time at the file system's own precision
};
// False (errno set) when the open file, or the named one (links followed), cannot be looked at.
bool SysGetHandleStatus(TCVNFileHandle AHandle, TCVNFileStatus& AStatus);
bool SysGetFileStatus(const std::string& APath, TCVNFileStatus& AStatus);
// A name relative to an open folder, the link itself when it is one (Regular is false then).
bool SysGetLinkStatusAt(TCVNFileHandle AFolder, const std::string& AName, TCVNFileStatus& AStatus);
// Renames replacing a file of the new name, or never (EEXIST then; EINVAL, ENOSYS or ENOTSUP where the file system
// cannot rename that way), and a second name for a file: 0, or -1 with errno set.
int SysRenameFile(const std::string& AOldPath, const std::string& ANewPath);
int SysRenameFileNoReplace(const std::string& AOldPath, const std::string& ANewPath);
int SysLinkFile(const std::string& APath, const std::string& ANewPath);
// Names relative to an open folder: 0, or -1 with errno set. A rename replaces a file of the new name.
int SysDeleteFileAt(TCVNFileHandle AFolder, const std::string& AName);
int SysRenameFileAt(TCVNFileHandle AFolder, const std::string& AName, const std::string& ANewName);
// 0, or -1 with errno set.
int SysSetHandleSize(TCVNFileHandle AHandle, int64_t ASize);
// The file's creation time (its birth time where the file system records it, else its modification time) in
// milliseconds since 1970-01-01 UTC; false when it cannot be read.
bool SysGetHandleCreationTime(TCVNFileHandle AHandle, int64_t& AMilliseconds);
// The bytes moved, or -1 with errno set; one system call, so fewer than asked is possible.
int64_t SysReadAt(TCVNFileHandle AHandle, void* ABuffer, size_t ACount, int64_t AOffset);
int64_t SysWriteAt(TCVNFileHandle AHandle, const void* ABuffer, size_t ACount, int64_t AOffset);
// At the descriptor's own position, which they move: the bytes moved, or -1 with errno set.
int64_t SysRead(TCVNFileHandle AHandle, void* ABuffer, size_t ACount);
int64_t SysWrite(TCVNFileHandle AHandle, const void* ABuffer, size_t ACount);
// Moves the position from the start (AOrigin 0), the current position (1) or the end (2): the new position, or -1 with
// errno set (EINVAL for another origin).
int64_t SysSeek(TCVNFileHandle AHandle, int64_t ADistance, int AOrigin);
// Content and metadata (SysSync) or content and the metadata needed to read it back (SysSyncData) on disk: 0, or -1.
int SysSync(TCVNFileHandle AHandle);
int SysSyncData(TCVNFileHandle AHandle);
// Starts writing the file's changed pages out without waiting for them (a later sync then waits less): 0, or -1.
int SysStartWriteBack(TCVNFileHandle AHandle);

// ---- Shared maps --------------------------------------------------------------------------------------------------

// The first ASize bytes of the file mapped for reading and writing, shared with every process that maps it; nullptr
// (errno set) when it cannot be mapped.
void* SysMapShared(TCVNFileHandle AHandle, size_t ASize);
void SysUnmap(void* AArea, size_t ASize);

// ---- Locks --------------------------------------------------------------------------------------------------------

enum TCVNFileLockKind { lkShared, lkExclusive, lkUnlock };

// An advisory lock on the whole file, held by the open file description (every descriptor of one open shares it),
// taken without waiting unless AWait: 0, or -1 with errno set (EWOULDBLOCK while another open holds a conflicting
// lock). A lock already held is converted (not atomically: it is dropped first).
int SysLockWholeFile(TCVNFileHandle AHandle, TCVNFileLockKind AKind, bool AWait = false);
// An open-file-description lock on the bytes AOffset..AOffset + ACount - 1, taken without waiting: 0, or -1 with errno
// set (EAGAIN or EACCES while another open file description holds a conflicting lock). Two descriptors of one process
// from two opens conflict like two processes; ranges locked again through the same open merge. The foundation's own
// range locks (LockFileRange) add an in-process table on top of this.
int SysSetFileRangeLock(TCVNFileHandle AHandle, TCVNFileLockKind AKind, int64_t AOffset, int64_t ACount);
// True when no other open file description holds a lock on the range that an exclusive one would conflict with.
bool SysFileRangeLockFree(TCVNFileHandle AHandle, int64_t AOffset, int64_t ACount);

// ---- Folders ------------------------------------------------------------------------------------------------------

// 0, or -1 with errno set (EEXIST when the folder is there already).
int SysCreateFolder(const std::string& APath, uint32_t AMode);
// Creates a new folder of mode 0700 whose name is APattern with its last six characters ("XXXXXX") replaced, and
// puts the name in APattern; false (errno set) when none could be made.
bool SysMakeTempFolder(std::string& APattern);

// Calls AEntry with the name of each entry of the folder but "." and "..", in the order the folder lists them, until it
// answers false; false when the folder cannot be opened.
bool SysListFolder(const std::string& AFolder, const std::function<bool(const std::string& AName)>& AEntry);
// The same for an open folder, listed from its start (the folder's handle stays open and unmoved).
bool SysListFolderAt(TCVNFileHandle AFolder, const std::function<bool(const std::string& AName)>& AEntry);
// Calls AEntry with the name and the status (links followed) of each entry of the folder but "." and ".." that AWanted
// accepts (asked before the entry is looked at; an entry that cannot be looked at is skipped), in the order the
// folder lists them; false when the folder cannot be opened.
bool SysListFolderStatus(const std::string& AFolder, const std::function<bool(const std::string& AName)>& AWanted,
                         const std::function<void(const std::string& AName, const TCVNFileStatus& AStatus)>& AEntry);
