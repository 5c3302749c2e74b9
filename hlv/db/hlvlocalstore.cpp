// The local store manager: plain names confined to the store's folder, transfers, copies, listings with headers.
#include "hlv/db/hlvlocalstore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fnmatch.h>
#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hlv/common/hlvenv.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvfilemgr.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_charset.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/db/hlvlocalsession.h"
#include "hlv/storage/hlvbackupfile.h"

namespace hlv {

namespace {

String ErrnoText(int AError) { return UTF8ToString(std::strerror(AError)); }

// Combines seconds and nanoseconds into whole milliseconds before the conversion: 5 s and
// 250,000,000 ns give 5250. Anything finer than a millisecond is cut off, not rounded.
int64_t StatTime(const struct timespec& ATime)
{
    return FileTimeToEngineTimeStamp(static_cast<int64_t>(ATime.tv_sec) * 1000 + ATime.tv_nsec / 1000000);
}

// Also sets how often a copy reports progress and can be stopped, since CopyFile asks once per
// block.
constexpr int32_t CopyBlockSize = 65536;

} // namespace

// ---- File stream ----------------------------------------------------------------------------------------------------

THLVStoreFileStream::~THLVStoreFileStream()
{
    if (FHandle >= 0)
        ::close(FHandle);
}

int64_t THLVStoreFileStream::GetSize()
{
    // Asked of the descriptor on each call, so the result follows writes made since opening. A
    // failed fstat gives 0.
    struct stat info {};
    return ::fstat(FHandle, &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
}

void THLVStoreFileStream::SetSize(int64_t ASize)
{
    // A negative size is taken as 0. FPosition is left where it was, even when the file now ends
    // before it.
    if (::ftruncate(FHandle, ASize < 0 ? 0 : ASize) != 0)
        RaiseError(HLV_ERROR_STORE, HLV_MSG_STORE, {u"file", FFileName, ErrnoText(errno)});
}

int64_t THLVStoreFileStream::Seek(int64_t AOffset, THLVStreamOrigin AOrigin)
{
    // Moves only FPosition; the kernel's own file offset plays no part, because Read and Write
    // pass FPosition to pread and pwrite. With orEnd, an offset of -10 in a 100-byte file asks for
    // position 90.
    switch (AOrigin) {
    case orBeginning: SetPosition(AOffset); break;
    case orCurrent: SetPosition(FPosition + AOffset); break;
    case orEnd: SetPosition(GetSize() + AOffset); break;
    }
    return FPosition;
}

int64_t THLVStoreFileStream::Read(TBytes& ABuffer, int64_t AOffset, int64_t ACount)
{
    // An offset equal to the buffer size passes this test but leaves a count of 0 below. For a
    // 10-byte buffer, offset 8 and count 5 read just 2 bytes.
    if (AOffset < 0 || ACount <= 0 || AOffset > static_cast<int64_t>(ABuffer.size()))
        return 0;
    return Read(ABuffer.data() + AOffset, std::min<int64_t>(ACount, static_cast<int64_t>(ABuffer.size()) - AOffset));
}

int64_t THLVStoreFileStream::Read(void* ABuffer, int64_t ACount)
{
    int64_t done = 0;
    // pread may deliver less than asked, so the loop goes on until the count is met, the file ends
    // or an error comes. FPosition moves once, afterwards, by the bytes really read.
    while (done < ACount) {
        const ssize_t n = ::pread(FHandle, static_cast<char*>(ABuffer) + done, static_cast<size_t>(ACount - done),
                                  FPosition + done);
        // A signal came before any byte was transferred; nothing is lost by asking again.
        if (n < 0 && errno == EINTR)
            continue;
        // End of file and a real error both stop here, and the caller sees them alike as a count
        // lower than requested.
        if (n <= 0)
            break;
        done += n;
    }
    FPosition += done;
    return done;
}

int64_t THLVStoreFileStream::Write(const TBytes& ABuffer, int64_t AOffset, int64_t ACount)
{
    // Same clamping as in Read: the source range is cut to what the buffer holds, and an unusable
    // range writes nothing.
    if (AOffset < 0 || ACount <= 0 || AOffset > static_cast<int64_t>(ABuffer.size()))
        return 0;
    return Write(ABuffer.data() + AOffset, std::min<int64_t>(ACount, static_cast<int64_t>(ABuffer.size()) - AOffset));
}

int64_t THLVStoreFileStream::Write(const void* ABuffer, int64_t ACount)
{
    int64_t done = 0;
    while (done < ACount) {
        const ssize_t n = ::pwrite(FHandle, static_cast<const char*>(ABuffer) + done,
                                   static_cast<size_t>(ACount - done), FPosition + done);
        if (n < 0 && errno == EINTR)
            continue;
        // No exception is raised for a failed write, such as on a full disk. The caller has to
        // compare the returned count with the one it asked for, as CopyFile does.
        if (n <= 0)
            break;
        done += n;
    }
    FPosition += done;
    return done;
}

bool THLVStoreFileStream::Sync() { return ::fsync(FHandle) == 0; }

int64_t THLVStoreFileStream::ModifiedOn()
{
    struct stat info {};
    return ::fstat(FHandle, &info) == 0 ? StatTime(info.st_mtim) : 0;
}

int64_t THLVStoreFileStream::CreatedOn()
{
    struct stat info {};
    // st_ctim is the time of the inode's last status change, which the system also moves when the
    // file is written or its permissions change.
    return ::fstat(FHandle, &info) == 0 ? StatTime(info.st_ctim) : 0;
}

// ---- Store manager --------------------------------------------------------------------------------------------------

THLVLocalStoreManager::THLVLocalStoreManager(THLVStore* AStoreToManage, THLVLocalSessionManager* ASessionManagerToUse)
    : FSessionManager(ASessionManagerToUse), FStore(AStoreToManage)
{
}

// A manager still open when its session goes (freed with the session's list) touches nothing of the session: its
// store lock goes with the session's lock file. A file being written is dropped.
THLVLocalStoreManager::~THLVLocalStoreManager()
{
    // Has to run before the folder is closed, because CancelWriteFile deletes the unfinished file
    // through FFolder. Exceptions are swallowed since one leaving a destructor would end the
    // process.
    try {
        CancelPendingFile();
    } catch (...) {
    }
    if (FFolder >= 0)
        ::close(FFolder);
}

void THLVLocalStoreManager::RaiseStoreError(const String& ADetail)
{
    RaiseError(HLV_ERROR_STORE, HLV_MSG_STORE, {u"store", FStore->GetName(), ADetail});
}

void THLVLocalStoreManager::RaiseNotOpenError(const String& AOperation)
{
    RaiseError(HLV_ERROR_NOT_OPEN, HLV_MSG_NOT_OPEN, {u"store", FStore->GetName(), AOperation});
}

void THLVLocalStoreManager::RaisePathNotFoundError(const String& APath)
{
    RaiseError(HLV_ERROR_DOES_NOT_EXIST, u"The path specified for the %s %s does not exist (%s)",
               {u"store", FStore->GetName(), APath});
}

void THLVLocalStoreManager::CheckFileName(const String& AFileName)
{
    // The length 3 is given explicitly so that the NUL counts as one of the searched characters; a
    // NUL inside a name would cut it short at c_str(). Two dots are refused anywhere, so "a..b"
    // fails as well as "..", and a colon in second place rules out drive forms such as "C:x".
    const bool plain = !AFileName.empty() && AFileName.find_first_of(std::u16string_view(u"/\\\0", 3)) == String::npos &&
                       AFileName.find(u"..") == String::npos && !(AFileName.size() >= 2 && AFileName[1] == u':') &&
                       AFileName != u".";
    if (!plain)
        RaiseStoreError(FormatText(u"The file name %s is not a plain name of a file in the store", {AFileName}));
}

String THLVLocalStoreManager::GetStorePath()
{
    String path = FStore->Path();
    // A leading slash or backslash, or a drive form such as "C:\", marks the path as absolute and
    // leaves it alone. Others go below the configuration path: "/srv/cfg" and "stores" give
    // "/srv/cfg/stores". An empty path stays empty.
    if (!path.empty() && path[0] != u'/' && path[0] != u'\\' && !(path.size() >= 3 && path.substr(1, 2) == u":\\")) {
        String root = FSessionManager->Settings().ConfigPath();
        if (!root.empty() && root.back() != u'/')
            root += u'/';
        path = root + path;
    }
    return path;
}

void THLVLocalStoreManager::CheckStorePath()
{
    if (FStore->InMemory())
        RaiseStoreError(u"An in-memory store keeps no files in this engine");
    const String path = GetStorePath();
    std::error_code error;
    const std::filesystem::path folder(StringToUTF8(path));
    if (!std::filesystem::is_directory(folder, error)) {
        // The outcome of the creation is not looked at; the second is_directory test decides. A
        // folder that another process made in the meantime is therefore accepted.
        std::filesystem::create_directories(folder, error);
        if (!std::filesystem::is_directory(folder, error))
            RaisePathNotFoundError(path);
    }
}

int THLVLocalStoreManager::OpenFolder()
{
    const String path = GetStorePath();
    // The caller owns the descriptor. Later file calls are made relative to it, so they stay with
    // this directory even if its path is renamed. O_DIRECTORY makes the call fail on anything that
    // is not a directory.
    const int folder = ::open(StringToUTF8(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        RaisePathNotFoundError(path);
    return folder;
}

void THLVLocalStoreManager::Open(THLVLockType AStoreLockType)
{
    // The lock is taken before the folder is touched, and just by the open that finds the store
    // closed. Further opens add to FUseCount and their lock type has no effect.
    if (AStoreLockType != ltNone && !Opened()) {
        FSessionManager->LockManager()->LockObject(FStore, AStoreLockType, -1);
        FLocked = true;
        FLockType = AStoreLockType;
    }
    if (!Opened()) {
        try {
            CheckStorePath();
            FFolder = OpenFolder();
            THLVStoreManager::Open(AStoreLockType);
        } catch (...) {
            // A failed open must not leave the store locked. An error from the unlock is swallowed
            // so that the caller gets the one that made the open fail.
            if (FLocked) {
                FLocked = false;
                try {
                    FSessionManager->LockManager()->UnlockObject(FStore, FLockType);
                } catch (...) {
                }
            }
            throw;
        }
    }
    // Reached only after success, so a failed open needs no matching Close.
    ++FUseCount;
}

void THLVLocalStoreManager::Close(bool AForceClose)
{
    // FClosing turns a nested call, made while a close is running, into a no-op.
    if (FClosing || !Opened())
        return;
    FClosing = true;
    // Resets FClosing on each way out, including the early return below and an exception from the
    // base class or the unlock.
    struct TClear {
        bool& Flag;
        ~TClear() { Flag = false; }
    } clear{FClosing};
    if (FUseCount > 0)
        --FUseCount;
    // After two opens the first Close lowers the count from 2 to 1 and returns here; the second
    // does the real work. A forced close goes on whatever the count is.
    if (!AForceClose && FUseCount > 0)
        return;
    FUseCount = 0;
    // Comes before FFolder is closed, as deleting an unfinished file needs the descriptor. Its
    // errors do not stop the close.
    try {
        CancelPendingFile();
    } catch (...) {
    }
    THLVStoreManager::Close(AForceClose);
    if (FFolder >= 0) {
        ::close(FFolder);
        FFolder = -1;
    }
    if (FLocked) {
        // Cleared before the call so that an unlock that throws is not tried again. The unlock is
        // last, when this manager has already let go of the folder.
        FLocked = false;
        FSessionManager->LockManager()->UnlockObject(FStore, FLockType);
    }
}

// Returns an open descriptor that the caller must own; here it always goes straight into a
// THLVStoreFileStream.
int THLVLocalStoreManager::OpenFileHandle(const String& AFileName, bool AWrite)
{
    if (!Opened())
        RaiseNotOpenError(AWrite ? u"Write File" : u"Read File");
    CheckFileName(AFileName);
    const std::string name = StringToUTF8(AFileName);
    // O_EXCL makes writing create a new file and fail on a name already taken, so putting new
    // contents under an old name goes through ReplaceFile. O_NOFOLLOW refuses a symbolic link as
    // the file. O_NONBLOCK keeps the open of a named pipe from waiting for a writer before the
    // type test below rejects it.
    const int handle = AWrite ? ::openat(FFolder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                              : ::openat(FFolder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (handle < 0)
        RaiseStoreError(FormatText(AWrite ? u"Error creating the file %s (%s)" : u"Error opening the file %s (%s)",
                                   {AFileName, ErrnoText(errno)}));
    struct stat info {};
    // Tests the opened descriptor, not the name, so the answer is about the very file that will be
    // used. No stream owns the handle yet, hence the explicit close before raising.
    if (::fstat(handle, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(handle);
        RaiseStoreError(FormatText(u"The file %s is not a regular file", {AFileName}));
    }
    return handle;
}

bool THLVLocalStoreManager::FileExists(const String& AFileName)
{
    CheckFileName(AFileName);
    struct stat info {};
    // Any directory entry counts, including a folder or a dangling symbolic link. With the store
    // closed the answer is false, while a name that is not plain raises an error.
    return FFolder >= 0 && ::fstatat(FFolder, StringToUTF8(AFileName).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

void THLVLocalStoreManager::CloseFileStream()
{
    FFileStream.reset();
    FReading = false;
    FWriting = false;
}

// Reading and writing share FFileStream, so at most one transfer is under way. Cancelling a read
// just closes the file; cancelling a write also deletes it.
void THLVLocalStoreManager::CancelPendingFile()
{
    if (FReading)
        CancelReadFile();
    else if (FWriting)
        CancelWriteFile();
}

int64_t THLVLocalStoreManager::BeginReadFile(const String& AFileToRead)
{
    CancelPendingFile();
    // FReading is set after this line, so a failed open leaves no transfer pending.
    FFileStream = std::make_unique<THLVStoreFileStream>(OpenFileHandle(AFileToRead, false), AFileToRead);
    FReading = true;
    return FFileStream->Size();
}

int32_t THLVLocalStoreManager::ReadFile(THLVMemoryStream& ADestStream, int32_t ABytesToRead)
{
    if (!FReading || FFileStream == nullptr || ABytesToRead <= 0)
        return 0;
    const int64_t position = ADestStream.Position();
    // The destination is grown first because the file is read straight into its memory. It is not
    // trimmed after a short read: at position 100, asking for 50 with 20 left moves the position
    // to 120 while the size is at least 150. The returned count tells how much is valid.
    if (ADestStream.Size() < position + ABytesToRead)
        ADestStream.SetSize(position + ABytesToRead);
    const auto count = static_cast<int32_t>(FFileStream->Read(ADestStream.Memory() + position, ABytesToRead));
    ADestStream.SetPosition(position + count);
    return count;
}

void THLVLocalStoreManager::CancelReadFile() { CloseFileStream(); }

void THLVLocalStoreManager::EndReadFile() { CloseFileStream(); }

void THLVLocalStoreManager::BeginWriteFile(const String& AFileToWrite)
{
    CancelPendingFile();
    FFileStream = std::make_unique<THLVStoreFileStream>(OpenFileHandle(AFileToWrite, true), AFileToWrite);
    FWriting = true;
}

int32_t THLVLocalStoreManager::WriteFile(THLVMemoryStream& ASourceStream, int32_t ABytesToWrite)
{
    if (!FWriting || FFileStream == nullptr || ABytesToWrite <= 0)
        return 0;
    const int64_t position = ASourceStream.Position();
    // Limited to what the source still holds: size 100, position 90 and 50 requested give 10. A
    // position past the end gives 0.
    const auto count = static_cast<int32_t>(
        std::min<int64_t>(ABytesToWrite, std::max<int64_t>(0, ASourceStream.Size() - position)));
    const auto written = static_cast<int32_t>(FFileStream->Write(ASourceStream.Memory() + position, count));
    ASourceStream.SetPosition(position + written);
    return written;
}

void THLVLocalStoreManager::CancelWriteFile()
{
    if (FFileStream != nullptr && FWriting) {
        // Copied because the name goes away with the stream, which is closed before the file is
        // deleted.
        const std::string name = StringToUTF8(FFileStream->FileName());
        FFileStream.reset();
        if (FFolder >= 0)
            ::unlinkat(FFolder, name.c_str(), 0);
    }
    CloseFileStream();
}

void THLVLocalStoreManager::EndWriteFile()
{
    // The write counts as finished once fsync has succeeded. Otherwise the file is deleted and the
    // error raised, with the name copied beforehand because CancelWriteFile frees the stream.
    if (FFileStream != nullptr && FWriting && !FFileStream->Sync()) {
        const String name = FFileStream->FileName();
        CancelWriteFile();
        RaiseStoreError(FormatText(u"Error writing to the file %s", {name}));
    }
    CloseFileStream();
}

void THLVLocalStoreManager::ReplaceFile(const String& ATempName, const String& AFinalName)
{
    CheckFileName(ATempName);
    CheckFileName(AFinalName);
    // renameat replaces an existing final file in one step, so others see either the old contents
    // or the new. The fsync of the folder afterwards asks for the changed directory entry to reach
    // the disk.
    if (::renameat(FFolder, StringToUTF8(ATempName).c_str(), FFolder, StringToUTF8(AFinalName).c_str()) != 0)
        RaiseStoreError(FormatText(u"Error renaming the file %s to %s (%s)", {ATempName, AFinalName, ErrnoText(errno)}));
    ::fsync(FFolder);
}

void THLVLocalStoreManager::CopyFile(const String& AFileToCopy, const String& ANewFileName)
{
    CheckFileName(AFileToCopy);
    CheckFileName(ANewFileName);
    THLVStoreFileStream source(OpenFileHandle(AFileToCopy, false), AFileToCopy);
    // Creation fails if the new name exists, which also covers copying a file onto itself. That
    // error is raised outside the try block, so dropTarget cannot delete a file this call did not
    // create.
    auto target = std::make_unique<THLVStoreFileStream>(OpenFileHandle(ANewFileName, true), ANewFileName);
    const auto dropTarget = [&] {
        target.reset();
        ::unlinkat(FFolder, StringToUTF8(ANewFileName).c_str(), 0);
    };
    // Status 0 announces the start with the new name. The closing messages carry the source name:
    // 2 for a finished copy, 1 for one that failed or was stopped.
    FSessionManager->CopyFileStatusMessage(0, FStore, ANewFileName);
    bool continueCopy = true;
    try {
        THLVProgressScope progress(FSessionManager);
        std::vector<uint8_t> buffer(CopyBlockSize);
        const int64_t size = source.Size();
        int64_t copied = 0;
        // An empty source skips the loop, which also keeps the percentage from dividing by 0, and
        // still yields an empty target.
        while (continueCopy && copied < size) {
            const int64_t count = source.Read(buffer.data(), CopyBlockSize);
            // Nothing read before the starting size is reached means an error or a source that has
            // become shorter; both fail the copy.
            if (count <= 0)
                RaiseStoreError(FormatText(u"Error reading from the file %s", {AFileToCopy}));
            copied += count;
            // Counts the block just read, before it is written. For 200,000 bytes the four blocks
            // report 32, 65, 98 and 100 percent.
            continueCopy = FSessionManager->CheckProgressInterval(static_cast<int32_t>(copied * 100 / size));
            if (target->Write(buffer.data(), count) != count)
                RaiseStoreError(FormatText(u"Error writing to the file %s", {ANewFileName}));
        }
        if (continueCopy && !target->Sync())
            RaiseStoreError(FormatText(u"Error writing to the file %s", {ANewFileName}));
    } catch (...) {
        // A partial copy never stays looking complete.
        dropTarget();
        FSessionManager->CopyFileStatusMessage(1, FStore, AFileToCopy);
        throw;
    }
    // Stopping is not an error: the partial file goes, status 1 is reported and the call returns
    // normally.
    if (!continueCopy)
        dropTarget();
    FSessionManager->CopyFileStatusMessage(continueCopy ? 2 : 1, FStore, AFileToCopy);
}

// The existence test is needed because renameat would silently replace the target. It also means
// that renaming a file to its own name raises an error.
void THLVLocalStoreManager::RenameFile(const String& AFileToRename, const String& ANewFileName)
{
    if (!Opened())
        RaiseNotOpenError(u"Rename File");
    CheckFileName(AFileToRename);
    CheckFileName(ANewFileName);
    // Never onto an existing file.
    if (FileExists(ANewFileName))
        RaiseStoreError(FormatText(u"The file %s exists already", {ANewFileName}));
    if (::renameat(FFolder, StringToUTF8(AFileToRename).c_str(), FFolder, StringToUTF8(ANewFileName).c_str()) != 0)
        RaiseStoreError(FormatText(u"Error renaming the file %s to %s (%s)",
                                   {AFileToRename, ANewFileName, ErrnoText(errno)}));
    ::fsync(FFolder);
}

void THLVLocalStoreManager::DeleteFile(const String& AFileToDelete)
{
    if (!Opened())
        RaiseNotOpenError(u"Delete File");
    CheckFileName(AFileToDelete);
    // A file that is already gone counts as deleted.
    if (::unlinkat(FFolder, StringToUTF8(AFileToDelete).c_str(), 0) != 0 && errno != ENOENT)
        RaiseStoreError(FormatText(u"Error deleting the file %s (%s)", {AFileToDelete, ErrnoText(errno)}));
}

void THLVLocalStoreManager::RefreshFiles(const String& AFilesToList)
{
    if (!Opened())
        RaiseNotOpenError(u"Refresh Files");
    FilesList().Clear();
    std::string mask = StringToUTF8(AFilesToList);
    // As a pattern "*.*" would demand a dot; here it means all files, including those without an
    // extension.
    if (mask.empty() || mask == "*.*")
        mask = "*";
    // closedir closes the descriptor it was given, so the listing works on a duplicate and FFolder
    // stays open. The duplicate shares its read position with FFolder, hence the rewind below:
    // without it a second listing would start where the first ended.
    const int handle = ::dup(FFolder);
    if (handle < 0)
        return;
    DIR* folder = ::fdopendir(handle);
    if (folder == nullptr) {
        ::close(handle);
        return;
    }
    std::vector<std::string> names;
    ::rewinddir(folder);
    while (const dirent* entry = ::readdir(folder)) {
        struct stat info {};
        if (entry->d_name[0] == '.' && (entry->d_name[1] == 0 || (entry->d_name[1] == '.' && entry->d_name[2] == 0)))
            continue;
        // Keeps regular files only. Links are not followed, in line with OpenFileHandle, which
        // would refuse them.
        if (::fstatat(FFolder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (::fnmatch(mask.c_str(), entry->d_name, FNM_CASEFOLD) == 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(folder);
    // readdir returns entries in no set order. The sort compares bytes, so "B" comes before "a".
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        auto file = std::make_unique<THLVStoreFile>();
        file->Name = UTF8ToString(name);
        // A file that cannot be opened or read is left out and the listing goes on. This covers
        // files deleted since the scan and names that CheckFileName refuses, such as "a..b".
        try {
            THLVStoreFileStream stream(OpenFileHandle(file->Name, false), file->Name);
            ReadStoreFileInfo(*file, stream);
        } catch (...) {
            continue;
        }
        FilesList().AddStoreFile(std::move(file));
    }
}

void THLVLocalStoreManager::ReadStoreFileInfo(THLVStoreFile& AStoreFile, THLVStoreFileStream& AStream)
{
    const String& name = AStoreFile.Name;
    // The extension runs from the last dot and includes it: "data.old.bak" gives ".bak". A name
    // without a dot gives an empty one.
    const size_t dot = name.rfind(u'.');
    const String extension = dot == String::npos ? String() : name.substr(dot);
    THLVLocalSessionEngineManagerSettings& settings = FSessionManager->Settings();
    const bool backup = SameTextNoCase(extension, settings.BackupExtension());
    // Backup wins if both settings name the same extension.
    const bool update = !backup && SameTextNoCase(extension, settings.UpdateExtension());
    const int64_t size = AStream.Size();
    AStoreFile.FileType = 0;
    AStoreFile.Size = size;
    AStoreFile.ModifiedOn = AStream.ModifiedOn();
    if (backup || update) {
        THLVMemoryStream bytes(settings.CharacterSet());
        THLVStoreFileHeader header(update);
        // The extension alone is not enough: the header must be readable, load and carry the
        // signature of this engine's settings. If one of these fails, the file is listed as an
        // ordinary one with type 0 and no header details.
        if (ReadStoreFileHeaderBytes(AStream, size, bytes) && header.Load(bytes) &&
            header.Signature.Compare(settings.SignatureDigest())) {
            // Type 2 is an update file and 1 a backup. CreatedOn below comes from the header,
            // while ModifiedOn keeps the file system's time.
            AStoreFile.FileType = update ? 2 : 1;
            AStoreFile.Description = header.Description;
            AStoreFile.DatabaseName = header.DatabaseName;
            AStoreFile.DatabasePath = header.DatabasePath;
            AStoreFile.CreatedOn = header.CreatedOn;
            AStoreFile.CreatedBy = header.CreatedBy;
            AStoreFile.CompressionLevel = header.CompressionLevel;
            AStoreFile.IncludesCatalog = header.IncludesCatalog;
            AStoreFile.CatalogVersion = Currency(header.CatalogVersionValue());
            // Sizes the list that the loop then fills by index. Each entry holds name and size
            // parted by a tab, as in "Orders", tab, "120".
            AStoreFile.SetNumTables(static_cast<int32_t>(header.Tables.size()));
            for (size_t i = 0; i < header.Tables.size(); ++i)
                AStoreFile.Tables()[i] = header.Tables[i].Name + u"\t" + IntToStr(header.Tables[i].Size);
            return;
        }
    }
    // Without an accepted header the file system's time stands in for the creation time.
    AStoreFile.CreatedOn = AStream.CreatedOn();
}

String THLVLocalStoreManager::GetUniqueFileRoot(const String& APrefix, const String& AFileExt)
{
    // Machine, process, thread and tick count keep callers running at the same time apart; the
    // number added below settles what is left.
    const String base = THLVEnvironment::ComputerName() + IntToStr(THLVEnvironment::ProcessID()) +
                        IntToStr(THLVEnvironment::ThreadID()) + IntToStr(THLVEnvironment::TickCount());
    for (int64_t n = 1;; ++n) {
        // The name is tested in its final form, after MakeValidIdentifier, together with the
        // extension, but returned without it. Nothing is reserved: the file comes into being when
        // the caller creates it, and BeginWriteFile fails if the name has been taken by then.
        const String root = MakeValidIdentifier(base + APrefix + IntToStr(n));
        if (!FileExists(root + AFileExt))
            return root;
    }
}

} // namespace hlv
