// The local store manager: plain names confined to the store's folder, transfers, copies, listings with headers.
#include "hlv/db/session/hlvlocalstore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fnmatch.h>
#include <mutex>
#include <stdio.h>

#include "foundation/cvnosfile.h"
#include "hlv/common/hlvenginemgr.h"
#include "hlv/common/hlvenv.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvfilemgr.h"
#include "hlv/common/hlvmemfilemgr.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_charset.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/storage/hlvbackupfile.h"

namespace hlv {

namespace {

String ErrnoText(int AError) { return UTF8ToString(std::strerror(AError)); }

int64_t StatTime(int64_t AMilliseconds)
{
    return FileTimeToEngineTimeStamp(AMilliseconds);
}

constexpr int32_t StoreCopyBlockSize = 65536;

} // namespace

// ---- File stream ----------------------------------------------------------------------------------------------------

THLVStoreFileStream::~THLVStoreFileStream()
{
    if (FHandle >= 0)
        SysCloseFile(FHandle);
}

// Asks the system each time instead of keeping a size, so growth through another handle shows. The
// result is 0 when the status cannot be read.
int64_t THLVStoreFileStream::GetSize()
{
    TCVNFileStatus info;
    return SysGetHandleStatus(FHandle, info) ? info.Size : 0;
}

// A negative size counts as 0. The position is left alone, even when the file becomes shorter than
// it.
void THLVStoreFileStream::SetSize(int64_t ASize)
{
    if (SysSetHandleSize(FHandle, ASize < 0 ? 0 : ASize) != 0)
        RaiseError(HLV_ERROR_STORE, HLV_MSG_STORE, {u"file", FFileName, ErrnoText(errno)});
}

// Moves only the position kept in this object; Read and Write hand it to the system with each
// call. In a file of 100 bytes, orEnd with -10 gives 90.
int64_t THLVStoreFileStream::Seek(int64_t AOffset, THLVStreamOrigin AOrigin)
{
    switch (AOrigin) {
    case orBeginning: SetPosition(AOffset); break;
    case orCurrent: SetPosition(FPosition + AOffset); break;
    case orEnd: SetPosition(GetSize() + AOffset); break;
    }
    return FPosition;
}

// Keeps the request inside the buffer: with 100 bytes, offset 90 and count 20, only 10 bytes are
// read. A negative offset, or one past the end, reads nothing.
int64_t THLVStoreFileStream::Read(TBytes& ABuffer, int64_t AOffset, int64_t ACount)
{
    if (AOffset < 0 || ACount <= 0 || AOffset > static_cast<int64_t>(ABuffer.size()))
        return 0;
    return Read(ABuffer.data() + AOffset, std::min<int64_t>(ACount, static_cast<int64_t>(ABuffer.size()) - AOffset));
}

// Repeats the system call until ACount bytes are in or no more come, since one call may deliver
// fewer. End of file and an error both end the loop and show only as a count below ACount, so
// callers must compare the two.
int64_t THLVStoreFileStream::Read(void* ABuffer, int64_t ACount)
{
    int64_t done = 0;
    while (done < ACount) {
        const int64_t n = SysReadAt(FHandle, static_cast<char*>(ABuffer) + done, static_cast<size_t>(ACount - done),
                                   FPosition + done);
        // A signal can interrupt the call before any byte is moved; that is no failure, and the
        // same range is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    // Moves on by what was really read, so after a short read the next call continues at the first
    // byte not yet delivered.
    FPosition += done;
    return done;
}

// Limits the range to the buffer in the same way as the Read on TBytes, so bytes beyond its end
// are not written.
int64_t THLVStoreFileStream::Write(const TBytes& ABuffer, int64_t AOffset, int64_t ACount)
{
    if (AOffset < 0 || ACount <= 0 || AOffset > static_cast<int64_t>(ABuffer.size()))
        return 0;
    return Write(ABuffer.data() + AOffset, std::min<int64_t>(ACount, static_cast<int64_t>(ABuffer.size()) - AOffset));
}

// The counterpart of Read: partial writes are continued, interrupted ones repeated. A full disk
// shows as a short count and not as an exception, and the callers here turn it into a store error.
int64_t THLVStoreFileStream::Write(const void* ABuffer, int64_t ACount)
{
    int64_t done = 0;
    while (done < ACount) {
        const int64_t n = SysWriteAt(FHandle, static_cast<const char*>(ABuffer) + done,
                                    static_cast<size_t>(ACount - done), FPosition + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    FPosition += done;
    return done;
}

bool THLVStoreFileStream::Sync() { return SysSync(FHandle) == 0; }

int64_t THLVStoreFileStream::ModifiedOn()
{
    TCVNFileStatus info;
    return SysGetHandleStatus(FHandle, info) ? StatTime(info.Modified) : 0;
}

// Taken from the Changed field of the file's status, or 0 when the status cannot be read.
int64_t THLVStoreFileStream::CreatedOn()
{
    TCVNFileStatus info;
    return SysGetHandleStatus(FHandle, info) ? StatTime(info.Changed) : 0;
}

// ---- Store folders ----------------------------------------------------------------------------------------------------

// Where a store's files are. The names given are plain names, checked by the manager first.
class THLVStoreFolder {
public:
    explicit THLVStoreFolder(THLVLocalStoreManager& AManager) : FManager(AManager) {}
    virtual ~THLVStoreFolder() = default;
    // Copying is ruled out because a disk folder owns its handle, and two copies would both close
    // it.
    THLVStoreFolder(const THLVStoreFolder&) = delete;
    THLVStoreFolder& operator=(const THLVStoreFolder&) = delete;

    // A stream on the file for reading, or on a new file for writing (a file of that name is an error).
    virtual std::unique_ptr<THLVStream> Open(const String& AName, bool AWrite) = 0;
    // The written file is durable; false when that failed.
    virtual bool Sync(THLVStream& AStream) = 0;
    // Tells whether the name is taken; on disk that includes names of things that are not regular
    // files.
    virtual bool Exists(const String& AName) = 0;
    // A missing file is no error.
    virtual void Remove(const String& AName) = 0;
    // With AReplace a file of the new name is replaced in one step; without, it is an error.
    virtual void Move(const String& AName, const String& ANewName, bool AReplace) = 0;
    // The names of the store's files, sorted.
    virtual std::vector<String> Names() = 0;
    virtual void Times(THLVStream& AStream, int64_t& ACreated, int64_t& AModified) = 0;

protected:
    // Used to raise errors that carry the store's name. The manager owns the folder through
    // FFolder, so the reference stays valid as long as the folder lives.
    THLVLocalStoreManager& FManager;
};

namespace {

// A folder on disk, opened once: every file is reached relative to it, never through a link, regular files only.
class TDiskFolder : public THLVStoreFolder {
public:
    // Takes over the handle and closes it in the destructor.
    TDiskFolder(THLVLocalStoreManager& AManager, int AHandle) : THLVStoreFolder(AManager), FHandle(AHandle) {}
    ~TDiskFolder() override { SysCloseFile(FHandle); }

    std::unique_ptr<THLVStream> Open(const String& AName, bool AWrite) override
    {
        const std::string name = StringToUTF8(AName);
        // ofExclusive makes the system itself refuse a name that exists, so no separate check is
        // needed. Mode 0600 leaves the new file to the owner of the process alone. For reading,
        // ofNonBlocking keeps the open from waiting on a pipe, which the status check below then
        // turns away.
        const int handle = AWrite ? SysOpenFileAt(FHandle, name, ofReadWrite | ofCreate | ofExclusive | ofNoFollow, 0600)
                                  : SysOpenFileAt(FHandle, name, ofReadOnly | ofNoFollow | ofNonBlocking);
        if (handle < 0)
            FManager.RaiseStoreError(FormatText(AWrite ? u"Error creating the file %s (%s)"
                                                       : u"Error opening the file %s (%s)",
                                                {AName, ErrnoText(errno)}));
        TCVNFileStatus info;
        if (!SysGetHandleStatus(handle, info) || !info.Regular) {
            // RaiseStoreError throws and no stream owns the handle yet, so it has to be closed
            // first.
            SysCloseFile(handle);
            FManager.RaiseStoreError(FormatText(u"The file %s is not a regular file", {AName}));
        }
        return std::make_unique<THLVStoreFileStream>(handle, AName);
    }
    // The cast relies on the stream coming from this folder's own Open, which creates no other
    // kind.
    bool Sync(THLVStream& AStream) override { return static_cast<THLVStoreFileStream&>(AStream).Sync(); }
    bool Exists(const String& AName) override
    {
        TCVNFileStatus info;
        // Looks at the name itself and not at a link's target, so a link that leads nowhere still
        // counts as existing.
        return SysGetLinkStatusAt(FHandle, StringToUTF8(AName), info);
    }
    void Remove(const String& AName) override
    {
        if (SysDeleteFileAt(FHandle, StringToUTF8(AName)) != 0 && errno != ENOENT)
            FManager.RaiseStoreError(FormatText(u"Error deleting the file %s (%s)", {AName, ErrnoText(errno)}));
    }
    void Move(const String& AName, const String& ANewName, bool AReplace) override
    {
        if (!AReplace && Exists(ANewName))
            FManager.RaiseStoreError(FormatText(u"The file %s exists already", {ANewName}));
        if (SysRenameFileAt(FHandle, StringToUTF8(AName), StringToUTF8(ANewName)) != 0)
            FManager.RaiseStoreError(
                FormatText(u"Error renaming the file %s to %s (%s)", {AName, ANewName, ErrnoText(errno)}));
        // A rename changes the folder and not the file's contents, so it is the folder that is
        // synced.
        SysSync(FHandle);
    }
    std::vector<String> Names() override
    {
        std::vector<String> names;
        std::vector<std::string> found;
        SysListFolderAt(FHandle, [&](const std::string& AName) {
            TCVNFileStatus info;
            // The status is that of the name itself, so links are left out along with subfolders
            // and other special files, which Open would refuse as well.
            if (SysGetLinkStatusAt(FHandle, AName, info) && info.Regular)
                found.push_back(AName);
            return true;
        });
        // Compares UTF-8 bytes, so the order does not depend on a locale and capitals come first:
        // B.bak stands before a.bak.
        std::sort(found.begin(), found.end());
        for (const std::string& name : found)
            names.push_back(UTF8ToString(name));
        return names;
    }
    void Times(THLVStream& AStream, int64_t& ACreated, int64_t& AModified) override
    {
        auto& file = static_cast<THLVStoreFileStream&>(AStream);
        ACreated = file.CreatedOn();
        AModified = file.ModifiedOn();
    }

private:
    int FHandle;
};

// The memory files of an in-memory store: the engine's memory file manager under "Stores/<store>/". Memory files
// have no times: listings show 0.
class TMemoryFolder : public THLVStoreFolder {
public:
    TMemoryFolder(THLVLocalStoreManager& AManager, THLVFileManager& AFiles, const String& APrefix)
        : THLVStoreFolder(AManager), FFiles(AFiles), FPrefix(APrefix)
    {
    }

    std::unique_ptr<THLVStream> Open(const String& AName, bool AWrite) override
    {
        // Creating checks and creates under one lock: two sessions never both create one name.
        std::lock_guard<std::mutex> guard(Lock());
        try {
            // FPrefix keeps the stores apart in the one memory file manager; the part after it is
            // the plain name the user sees.
            if (!AWrite)
                return FFiles.OpenFile(FPrefix + AName, FileOptions({foReadOnly}));
            if (FFiles.FileExists(FPrefix + AName))
                FManager.RaiseStoreError(FormatText(u"Error creating the file %s (%s)", {AName, u"File exists"}));
            return FFiles.CreateFile(FPrefix + AName, FileOptions({foExclusive}));
        } catch (const EHLVException& error) {
            // The error raised above for an existing name already has its final text. Without this
            // test it would be caught here and wrapped a second time.
            if (error.ErrorCode() == HLV_ERROR_STORE)
                throw;
            FManager.RaiseStoreError(FormatText(AWrite ? u"Error creating the file %s (%s)"
                                                       : u"Error opening the file %s (%s)",
                                                {AName, error.ErrorMsg()}));
        }
    }
    // Memory has nothing to flush, so EndWriteFile and CopyFile cannot fail at this step.
    bool Sync(THLVStream& /*AStream*/) override { return true; }
    bool Exists(const String& AName) override { return FFiles.FileExists(FPrefix + AName); }
    void Remove(const String& AName) override
    {
        // Held over the check and the delete, so no other session can remove the file between the
        // two.
        std::lock_guard<std::mutex> guard(Lock());
        if (!FFiles.FileExists(FPrefix + AName))
            return;
        try {
            FFiles.DeleteFile(FPrefix + AName);
        } catch (const EHLVException& error) {
            FManager.RaiseStoreError(FormatText(u"Error deleting the file %s (%s)", {AName, error.ErrorMsg()}));
        }
    }
    void Move(const String& AName, const String& ANewName, bool AReplace) override
    {
        // The mutex is not recursive. The code below therefore uses FFiles directly; calling this
        // class's Open or Remove from here would block for good.
        std::lock_guard<std::mutex> guard(Lock());
        if (FFiles.FileExists(FPrefix + ANewName)) {
            if (!AReplace)
                FManager.RaiseStoreError(FormatText(u"The file %s exists already", {ANewName}));
            // Looks for the source before the target is deleted, so a missing source does not cost
            // the store the file that was to be replaced.
            if (!FFiles.FileExists(FPrefix + AName))
                FManager.RaiseStoreError(FormatText(u"Error renaming the file %s to %s (%s)",
                                                    {AName, ANewName, u"No such file"}));
            try {
                FFiles.DeleteFile(FPrefix + ANewName);
            } catch (const EHLVException& error) {
                FManager.RaiseStoreError(
                    FormatText(u"Error renaming the file %s to %s (%s)", {AName, ANewName, error.ErrorMsg()}));
            }
        }
        try {
            FFiles.RenameFile(FPrefix + AName, FPrefix + ANewName);
        } catch (const EHLVException& error) {
            FManager.RaiseStoreError(
                FormatText(u"Error renaming the file %s to %s (%s)", {AName, ANewName, error.ErrorMsg()}));
        }
    }
    std::vector<String> Names() override
    {
        THLVStringsList found;
        FFiles.GetFileNames(FPrefix + u"*", true, found);
        std::vector<String> names;
        // The mask also reaches names below the prefix's folder: only the store's own files count.
        for (int32_t i = 0; i < found.Count(); ++i)
            if (FFiles.FileExists(FPrefix + found.Strings(i)))
                names.push_back(found.Strings(i));
        std::sort(names.begin(), names.end());
        return names;
    }
    void Times(THLVStream& /*AStream*/, int64_t& ACreated, int64_t& AModified) override
    {
        ACreated = 0;
        AModified = 0;
    }

    // One mutex for the memory files of all stores and sessions in the process. It is static and
    // public so that DropMemoryStoreFiles can take it without a folder object.
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }

private:
    THLVFileManager& FFiles;
    String FPrefix;
};

// The name space of an in-memory store's files: its path when it has one, else its name.
String MemoryStorePrefix(THLVStore& AStore)
{
    // A store named Main without a path gets Stores/Main/. Two in-memory stores whose paths
    // normalize to the same text share their files.
    const String place = AStore.Path().empty() ? AStore.GetName() : THLVFileManager::NormalizeFileName(AStore.Path());
    return u"Stores/" + place + u"/";
}

} // namespace

// Deletes the files of an in-memory store without needing a manager for it. The prefix must come
// from the same function the folders use, or other files would be hit.
void DropMemoryStoreFiles(THLVEngineManager& AEngine, THLVStore& AStore)
{
    THLVFileManager& files = *AEngine.MemoryFileManager();
    const String prefix = MemoryStorePrefix(AStore);
    THLVStringsList names;
    files.GetFileNames(prefix + u"*", true, names);
    std::lock_guard<std::mutex> guard(TMemoryFolder::Lock());
    // The names were collected before the lock was taken, so each is looked up again; one that has
    // gone in the meantime is passed over.
    for (int32_t i = 0; i < names.Count(); ++i)
        if (files.FileExists(prefix + names.Strings(i)))
            files.DeleteFile(prefix + names.Strings(i));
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
    // Nothing may be thrown out of a destructor, so a failure to drop the pending file is ignored.
    try {
        CancelPendingFile();
    } catch (...) {
    }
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

// Every name goes through here before it reaches a folder, which is what keeps access inside the
// store. Main.bak passes; an empty name, a/b.bak, C:x and a lone dot raise a store error. Two dots
// in a row are refused anywhere, so a..b fails too.
void THLVLocalStoreManager::CheckFileName(const String& AFileName)
{
    // The length 3 is given explicitly because the last of the three characters is a null, which
    // would otherwise end the text.
    const bool plain = !AFileName.empty() && AFileName.find_first_of(std::u16string_view(u"/\\\0", 3)) == String::npos &&
                       AFileName.find(u"..") == String::npos && !(AFileName.size() >= 2 && AFileName[1] == u':') &&
                       AFileName != u".";
    if (!plain)
        RaiseStoreError(FormatText(u"The file name %s is not a plain name of a file in the store", {AFileName}));
}

String THLVLocalStoreManager::GetStorePath()
{
    String path = FStore->Path();
    if (!path.empty() && path[0] != u'/' && path[0] != u'\\' && !(path.size() >= 3 && path.substr(1, 2) == u":\\")) {
        String root = FSessionManager->Settings().ConfigPath();
        if (!root.empty() && root.back() != u'/')
            root += u'/';
        path = root + path;
    }
    return path;
}

// Sets FFolder, through which the file methods reach the store. On disk a missing folder is
// created with its parents; in memory nothing has to exist beforehand.
void THLVLocalStoreManager::CheckStorePath()
{
    if (FStore->InMemory()) {
        FFolder = std::make_unique<TMemoryFolder>(*this, *FSessionManager->EngineManager()->MemoryFileManager(),
                                                  MemoryStorePrefix(*FStore));
        return;
    }
    const String path = GetStorePath();
    std::error_code error;
    const std::filesystem::path folder(StringToUTF8(path));
    if (!std::filesystem::is_directory(folder, error)) {
        // The result is judged by looking again and not by the error code, so a folder that
        // another process created at the same moment is accepted.
        std::filesystem::create_directories(folder, error);
        if (!std::filesystem::is_directory(folder, error))
            RaisePathNotFoundError(path);
    }
    const int handle = SysOpenFile(StringToUTF8(path), ofDirectory);
    if (handle < 0)
        RaisePathNotFoundError(path);
    FFolder = std::make_unique<TDiskFolder>(*this, handle);
}

// The first call locks the store and sets up the folder; later calls only raise the use count and
// keep the first call's lock, whatever type they ask for. Two calls need two Close(false) before
// the store really closes.
void THLVLocalStoreManager::Open(THLVLockType AStoreLockType)
{
    if (AStoreLockType != ltNone && !Opened()) {
        // Locked before the path is touched, so the folder is created and opened under the lock.
        // If this throws, FLocked is still false and nothing has to be undone.
        FSessionManager->LockManager()->LockObject(FStore, AStoreLockType, -1);
        FLocked = true;
        FLockType = AStoreLockType;
    }
    if (!Opened()) {
        try {
            CheckStorePath();
            THLVStoreManager::Open(AStoreLockType);
        } catch (...) {
            // Puts the manager back as it was before the call. An error from unlocking is
            // swallowed so that the caller sees the one that made the opening fail.
            FFolder.reset();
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
    ++FUseCount;
}

// Lowers the use count and closes once it reaches 0, or at once when forced. On a closed manager
// it does nothing.
void THLVLocalStoreManager::Close(bool AForceClose)
{
    if (FClosing || !Opened())
        return;
    // Turns away a Close that arrives while this one is running; TClear resets the flag on every
    // way out, exceptions included.
    FClosing = true;
    struct TClear {
        bool& Flag;
        ~TClear() { Flag = false; }
    } clear{FClosing};
    if (FUseCount > 0)
        --FUseCount;
    if (!AForceClose && FUseCount > 0)
        return;
    FUseCount = 0;
    try {
        // Has to come before FFolder is reset, because removing a half-written file needs the
        // folder.
        CancelPendingFile();
    } catch (...) {
    }
    THLVStoreManager::Close(AForceClose);
    FFolder.reset();
    if (FLocked) {
        // Cleared before the call, so a failing unlock is not tried again by a later Close.
        FLocked = false;
        FSessionManager->LockManager()->UnlockObject(FStore, FLockType);
    }
}

// The common way to a stream for transfers, copies and listings: the manager must be open and the
// name plain. The caller owns the stream, and FFileStream is not touched.
std::unique_ptr<THLVStream> THLVLocalStoreManager::OpenStoreFile(const String& AFileName, bool AWrite)
{
    if (!Opened() || FFolder == nullptr)
        RaiseNotOpenError(AWrite ? u"Write File" : u"Read File");
    CheckFileName(AFileName);
    return FFolder->Open(AFileName, AWrite);
}

// Without a folder, as before Open, the answer is false and not an error; a name that is not plain
// still raises.
bool THLVLocalStoreManager::FileExists(const String& AFileName)
{
    CheckFileName(AFileName);
    return FFolder != nullptr && FFolder->Exists(AFileName);
}

void THLVLocalStoreManager::CloseFileStream()
{
    FFileStream.reset();
    FFileName.clear();
    FReading = false;
    FWriting = false;
}

// Ends whatever transfer is under way. A file being read is just closed, while one being written
// is also deleted.
void THLVLocalStoreManager::CancelPendingFile()
{
    if (FReading)
        CancelReadFile();
    else if (FWriting)
        CancelWriteFile();
}

// Starts the manager's single transfer and returns the size in bytes. A transfer still pending is
// cancelled first, so beginning a read during a write deletes the unfinished file.
int64_t THLVLocalStoreManager::BeginReadFile(const String& AFileToRead)
{
    CancelPendingFile();
    // If this throws, the state was already cleared by the cancel above and no transfer is
    // pending.
    FFileStream = OpenStoreFile(AFileToRead, false);
    FFileName = AFileToRead;
    FReading = true;
    return FFileStream->Size();
}

// Stores the bytes at the stream's position and moves it on. The stream grows to hold the whole
// request and is not cut back: at position 10, asking for 100 with 40 left gives size 110,
// position 50 and result 40. Go by the result and not by the size.
int32_t THLVLocalStoreManager::ReadFile(THLVMemoryStream& ADestStream, int32_t ABytesToRead)
{
    if (!FReading || FFileStream == nullptr || ABytesToRead <= 0)
        return 0;
    const int64_t position = ADestStream.Position();
    if (ADestStream.Size() < position + ABytesToRead)
        ADestStream.SetSize(position + ABytesToRead);
    const auto count =
        static_cast<int32_t>(std::max<int64_t>(0, FFileStream->Read(ADestStream.Memory() + position, ABytesToRead)));
    ADestStream.SetPosition(position + count);
    return count;
}

void THLVLocalStoreManager::CancelReadFile() { CloseFileStream(); }

void THLVLocalStoreManager::EndReadFile() { CloseFileStream(); }

// Creates the file, which must not exist yet. It lasts only if EndWriteFile follows; a cancel,
// another Begin call or closing the store removes it.
void THLVLocalStoreManager::BeginWriteFile(const String& AFileToWrite)
{
    CancelPendingFile();
    FFileStream = OpenStoreFile(AFileToWrite, true);
    FFileName = AFileToWrite;
    FWriting = true;
}

// Writes from the stream's position, at most up to its end. The result can be below ABytesToWrite
// because the stream held less or the write stopped early, so the caller has to compare.
int32_t THLVLocalStoreManager::WriteFile(THLVMemoryStream& ASourceStream, int32_t ABytesToWrite)
{
    if (!FWriting || FFileStream == nullptr || ABytesToWrite <= 0)
        return 0;
    const int64_t position = ASourceStream.Position();
    const auto count = static_cast<int32_t>(
        std::min<int64_t>(ABytesToWrite, std::max<int64_t>(0, ASourceStream.Size() - position)));
    const auto written =
        static_cast<int32_t>(std::max<int64_t>(0, FFileStream->Write(ASourceStream.Memory() + position, count)));
    ASourceStream.SetPosition(position + written);
    return written;
}

// Closes the stream first and then removes the file. It also runs while other errors are being
// handled, so a failed removal is ignored.
void THLVLocalStoreManager::CancelWriteFile()
{
    if (FFileStream != nullptr && FWriting) {
        // Copied because CloseFileStream clears FFileName.
        const String name = FFileName;
        FFileStream.reset();
        if (FFolder != nullptr)
            try {
                FFolder->Remove(name);
            } catch (...) {
            }
    }
    CloseFileStream();
}

// Syncs the data before the file counts as written. If that fails, the file is removed and an
// error raised, so the caller does not take it for complete.
void THLVLocalStoreManager::EndWriteFile()
{
    if (FFileStream != nullptr && FWriting && !FFolder->Sync(*FFileStream)) {
        // Saved for the message, as CancelWriteFile clears the name.
        const String name = FFileName;
        CancelWriteFile();
        RaiseStoreError(FormatText(u"Error writing to the file %s", {name}));
    }
    CloseFileStream();
}

// Puts a finished file in the place of another, so that a new version can be written under
// ATempName while the old one stays available. Call EndWriteFile for the temporary file first.
void THLVLocalStoreManager::ReplaceFile(const String& ATempName, const String& AFinalName)
{
    if (!Opened() || FFolder == nullptr)
        RaiseNotOpenError(u"Rename File");
    CheckFileName(ATempName);
    CheckFileName(AFinalName);
    FFolder->Move(ATempName, AFinalName, true);
}

// Copies within the store through two local streams, so a transfer begun with BeginReadFile or
// BeginWriteFile is not disturbed.
void THLVLocalStoreManager::CopyFile(const String& AFileToCopy, const String& ANewFileName)
{
    CheckFileName(AFileToCopy);
    CheckFileName(ANewFileName);
    // The source is opened first, so a missing one leaves no empty target behind.
    std::unique_ptr<THLVStream> source = OpenStoreFile(AFileToCopy, false);
    // Creation fails for an existing name. That also stops a copy of a file onto itself, and it
    // means dropTarget can only remove a file made by this call.
    std::unique_ptr<THLVStream> target = OpenStoreFile(ANewFileName, true);
    const auto dropTarget = [&] {
        target.reset();
        try {
            FFolder->Remove(ANewFileName);
        } catch (...) {
        }
    };
    FSessionManager->CopyFileStatusMessage(0, FStore, ANewFileName);
    bool continueCopy = true;
    try {
        THLVProgressScope progress(FSessionManager);
        std::vector<uint8_t> buffer(StoreCopyBlockSize);
        const int64_t size = source->Size();
        int64_t copied = 0;
        while (continueCopy && copied < size) {
            const int64_t count = source->Read(buffer.data(), StoreCopyBlockSize);
            // The size was taken before the loop, so a source that has been shortened since ends
            // here with an error and not with a short copy.
            if (count <= 0)
                RaiseStoreError(FormatText(u"Error reading from the file %s", {AFileToCopy}));
            copied += count;
            // With 100000 bytes the two rounds report 65 and 100 percent. On a cancel the current
            // block is still written, and the loop condition then ends the copy.
            continueCopy = FSessionManager->CheckProgressInterval(static_cast<int32_t>(copied * 100 / size));
            if (target->Write(buffer.data(), count) != count)
                RaiseStoreError(FormatText(u"Error writing to the file %s", {ANewFileName}));
        }
        if (continueCopy && !FFolder->Sync(*target))
            RaiseStoreError(FormatText(u"Error writing to the file %s", {ANewFileName}));
    } catch (...) {
        // A partial copy never stays looking complete.
        dropTarget();
        FSessionManager->CopyFileStatusMessage(1, FStore, AFileToCopy);
        throw;
    }
    // A cancel is no error: the target is removed, status 1 is reported and the method returns
    // normally.
    if (!continueCopy)
        dropTarget();
    FSessionManager->CopyFileStatusMessage(continueCopy ? 2 : 1, FStore, AFileToCopy);
}

void THLVLocalStoreManager::RenameFile(const String& AFileToRename, const String& ANewFileName)
{
    if (!Opened() || FFolder == nullptr)
        RaiseNotOpenError(u"Rename File");
    CheckFileName(AFileToRename);
    CheckFileName(ANewFileName);
    // Never onto an existing file.
    FFolder->Move(AFileToRename, ANewFileName, false);
}

// Succeeds for a name that does not exist, as the folder's Remove does.
void THLVLocalStoreManager::DeleteFile(const String& AFileToDelete)
{
    if (!Opened() || FFolder == nullptr)
        RaiseNotOpenError(u"Delete File");
    CheckFileName(AFileToDelete);
    FFolder->Remove(AFileToDelete);
}

// Rebuilds FilesList from the folder, in the sorted order of Names, and opens each matching file
// to read its details.
void THLVLocalStoreManager::RefreshFiles(const String& AFilesToList)
{
    if (!Opened() || FFolder == nullptr)
        RaiseNotOpenError(u"Refresh Files");
    FilesList().Clear();
    std::string mask = StringToUTF8(AFilesToList);
    // For fnmatch the mask *.* demands a dot and would miss a file such as README, so it is taken
    // to mean all files, like an empty mask.
    if (mask.empty() || mask == "*.*")
        mask = std::string(1, '*');
    for (const String& name : FFolder->Names()) {
        // Case is ignored, so *.BAK also finds main.bak.
        if (::fnmatch(mask.c_str(), StringToUTF8(name).c_str(), FNM_CASEFOLD) != 0)
            continue;
        auto file = std::make_unique<THLVStoreFile>();
        file->Name = name;
        try {
            std::unique_ptr<THLVStream> stream = OpenStoreFile(name, false);
            ReadStoreFileInfo(*file, *stream);
        } catch (...) {
            // A file that cannot be opened or read, perhaps because it was deleted after Names
            // ran, is left out and the listing goes on.
            continue;
        }
        FilesList().AddStoreFile(std::move(file));
    }
}

// Fills the entry from the file's status and, for backups and updates, from the header in the
// file. FileType becomes 1 for a backup, 2 for an update and 0 for anything else.
void THLVLocalStoreManager::ReadStoreFileInfo(THLVStoreFile& AStoreFile, THLVStream& AStream)
{
    int64_t created = 0;
    int64_t modified = 0;
    if (FFolder != nullptr)
        FFolder->Times(AStream, created, modified);
    const String& name = AStoreFile.Name;
    const size_t dot = name.rfind(u'.');
    // The extension keeps its dot and starts at the last one: main.old.bak gives .bak. It is
    // compared with the settings' extensions in that form.
    const String extension = dot == String::npos ? String() : name.substr(dot);
    THLVLocalSessionEngineManagerSettings& settings = FSessionManager->Settings();
    const bool backup = SameTextNoCase(extension, settings.BackupExtension());
    // Backup goes first, so if both settings hold the same extension the file is read as a backup.
    const bool update = !backup && SameTextNoCase(extension, settings.UpdateExtension());
    const int64_t size = AStream.Size();
    AStoreFile.FileType = 0;
    AStoreFile.Size = size;
    AStoreFile.ModifiedOn = modified;
    if (backup || update) {
        THLVMemoryStream bytes(settings.CharacterSet());
        THLVStoreFileHeader header(update);
        // The extension alone is not enough: the header must be readable and carry this engine's
        // signature digest. Otherwise the file is still listed, as type 0, and no header field is
        // copied.
        if (ReadStoreFileHeaderBytes(AStream, size, bytes) && header.Load(bytes) &&
            header.Signature.Compare(settings.SignatureDigest())) {
            AStoreFile.FileType = update ? 2 : 1;
            AStoreFile.Description = header.Description;
            AStoreFile.DatabaseName = header.DatabaseName;
            AStoreFile.DatabasePath = header.DatabasePath;
            AStoreFile.CreatedOn = header.CreatedOn;
            AStoreFile.CreatedBy = header.CreatedBy;
            AStoreFile.CompressionLevel = header.CompressionLevel;
            AStoreFile.IncludesCatalog = header.IncludesCatalog;
            AStoreFile.CatalogVersion = Currency(header.CatalogVersionValue());
            // Makes room for the entries before the loop fills them by index. Each holds the
            // table's name, a tab and its size, such as orders, tab, 120.
            AStoreFile.SetNumTables(static_cast<int32_t>(header.Tables.size()));
            for (size_t i = 0; i < header.Tables.size(); ++i)
                AStoreFile.Tables()[i] = header.Tables[i].Name + u"\t" + IntToStr(header.Tables[i].Size);
            return;
        }
    }
    // Reached by files without an accepted header, which show the file's own time; the others left
    // above with the time from their header.
    AStoreFile.CreatedOn = created;
}

// Builds a name from the computer, process, thread and tick count, and raises a number from 1
// until no file has that root with AFileExt. The manager must be open, since FileExists finds
// nothing without a folder. No file is created, so the name is taken only once the caller begins
// writing it.
String THLVLocalStoreManager::GetUniqueFileRoot(const String& APrefix, const String& AFileExt)
{
    const String base = THLVEnvironment::ComputerName() + IntToStr(THLVEnvironment::ProcessID()) +
                        IntToStr(THLVEnvironment::ThreadID()) + IntToStr(THLVEnvironment::TickCount());
    for (int64_t n = 1;; ++n) {
        const String root = MakeValidIdentifier(base + APrefix + IntToStr(n));
        if (!FileExists(root + AFileExt))
            return root;
    }
}

} // namespace hlv
