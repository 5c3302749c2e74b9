// Commit journal: layout "HLVJRNL1", file count, per file (name length, UTF-16 name, length, range count, per range
// offset, length, bytes), then the CRC-32 of all that and "HLVJEND1". Little-endian throughout.
#include "hlv/storage/hlvjournal.h"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "foundation/cvnos.h"
#include "foundation/cvnosfile.h"

#include "hlv/common/hlvdbmgr.h"
#include "hlv/common/hlvdigest.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvfilemgr.h"
#include "hlv/storage/hlvtablefile.h"

namespace hlv {

namespace {

constexpr char HeadMagic[8] = {'H', 'L', 'V', 'J', 'R', 'N', 'L', '1'};
constexpr char TailMagic[8] = {'H', 'L', 'V', 'J', 'E', 'N', 'D', '1'};
// The byte its writer locks while the journal is in use; a lock that can be taken means the writer is gone.
constexpr int64_t OwnerLockOffset = 0x7FFFFFF0;

// How long a reader or writer of a table waits for another process's rollback of a journal that covers the table.
constexpr auto RecoveryWait = std::chrono::seconds(60);

std::atomic<int32_t> JournalCounter{0};

// The names of the journals of this process's live commits (sealed or being sealed, not yet finished) and of its
// kept journal files: never recovered here, whatever their lock says. A child process made by fork starts without
// them (they are its parent's).
std::mutex LiveJournalsLock;
std::set<String> LiveJournals;  // guarded by LiveJournalsLock
pid_t LiveJournalsProcess = 0; // the process the names belong to; guarded by LiveJournalsLock

std::set<String>& OwnLiveJournals()
{
    const pid_t self = getpid();
    if (LiveJournalsProcess != self) {
        LiveJournals.clear();
        LiveJournalsProcess = self;
    }
    return LiveJournals;
}

void SetLive(const String& AFileName, bool ALive)
{
    std::lock_guard<std::mutex> guard(LiveJournalsLock);
    if (ALive)
        OwnLiveJournals().insert(AFileName);
    else
        OwnLiveJournals().erase(AFileName);
}

bool IsLive(const String& AFileName)
{
    std::lock_guard<std::mutex> guard(LiveJournalsLock);
    return OwnLiveJournals().count(AFileName) != 0;
}

// Drawn once a process: with the process ID it keeps a new journal's name apart from every journal a dead process
// of the same ID may have left.
const String& ProcessTag()
{
    static const String tag = [] {
        std::random_device source;
        return IntToStr(static_cast<int64_t>(source()));
    }();
    return tag;
}

void Notify(THLVCommitJournal::TStep AStep, const String& AFileName)
{
    if (THLVCommitJournal::TestHook != nullptr)
        THLVCommitJournal::TestHook(AStep, AFileName);
}

bool HasSuffix(std::string_view AName, std::string_view ASuffix)
{
    return AName.size() > ASuffix.size() && AName.substr(AName.size() - ASuffix.size()) == ASuffix;
}

// Extension and TemporaryExtension as they are on disk.
constexpr std::string_view NativeExtension = ".HLVJnl";
constexpr std::string_view NativeTemporaryExtension = ".HLVJtmp";

bool IsJournalName(std::string_view AName)
{
    return HasSuffix(AName, NativeExtension) || HasSuffix(AName, NativeTemporaryExtension);
}

// The names of the journal files (complete or not) of a folder, as they are on disk.
std::vector<std::string> JournalNames(const String& AFolder)
{
    std::vector<std::string> names;
    SysListFolder(StringToUTF8(AFolder), [&](const std::string& AName) {
        if (IsJournalName(AName))
            names.push_back(AName);
        return true;
    });
    return names;
}

// A descriptor of the file of its own (its lock conflicts with every other descriptor of this or another process);
// -1 when it cannot be opened.
int OpenOwnHandle(const String& AFileName)
{
    return SysOpenFile(StringToUTF8(AFileName), ofReadWrite);
}

// Whether AFileName still names the file of the descriptor.
bool StillNamed(int AHandle, const String& AFileName)
{
    TCVNFileStatus byHandle, byName;
    return SysGetHandleStatus(AHandle, byHandle) && SysGetFileStatus(StringToUTF8(AFileName), byName) &&
           byHandle.Inode == byName.Inode && byHandle.Device == byName.Device;
}

bool ReadAt(int AHandle, int64_t AOffset, void* ABuffer, size_t ACount)
{
    auto* bytes = static_cast<uint8_t*>(ABuffer);
    while (ACount > 0) {
        const int64_t done = SysReadAt(AHandle, bytes, ACount, AOffset);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        bytes += done;
        ACount -= static_cast<size_t>(done);
        AOffset += done;
    }
    return true;
}

// Whether the complete journal of the descriptor names one of the files (read without its lock: a journal under its
// final name does not change; one that cannot be read through answers false).
bool NamesAnyOf(int AHandle, const std::vector<String>& AFileNames)
{
    TCVNFileStatus status;
    if (!SysGetHandleStatus(AHandle, status))
        return false;
    const int64_t end = status.Size;
    int64_t position = 8;
    int32_t count = 0;
    if (end < 12 || !ReadAt(AHandle, position, &count, 4) || count < 0)
        return false;
    position += 4;
    for (int32_t i = 0; i < count; ++i) {
        int32_t nameLength = 0, rangeCount = 0;
        if (!ReadAt(AHandle, position, &nameLength, 4) || nameLength < 0 || end - position - 4 < int64_t{nameLength} * 2)
            return false;
        position += 4;
        String name(static_cast<size_t>(nameLength), u'\0');
        if (!ReadAt(AHandle, position, name.data(), static_cast<size_t>(nameLength) * 2))
            return false;
        if (std::find(AFileNames.begin(), AFileNames.end(), name) != AFileNames.end())
            return true;
        position += int64_t{nameLength} * 2 + 8;
        if (!ReadAt(AHandle, position, &rangeCount, 4) || rangeCount < 0)
            return false;
        position += 4;
        for (int32_t r = 0; r < rangeCount; ++r) {
            int64_t length = 0;
            if (!ReadAt(AHandle, position + 8, &length, 8) || length < 0 || length > end)
                return false;
            position += 16 + length;
        }
    }
    return false;
}

// The descriptor of a journal that a recoverer opened: the lock (when taken) and the descriptor go at the end.
struct TRecoveredHandle {
    int Handle;
    bool Locked = false;
    ~TRecoveredHandle()
    {
        if (Locked)
            UnlockFileRange(Handle, OwnerLockOffset, 1);
        CloseFileHandle(Handle);
    }
};

template <typename T> void Put(TBytes& AImage, T AValue)
{
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &AValue, sizeof(T));
    AImage.insert(AImage.end(), bytes, bytes + sizeof(T));
}

template <typename T> bool Get(const TBytes& AImage, size_t& APosition, size_t AEnd, T& AValue)
{
    if (AEnd - APosition < sizeof(T))
        return false;
    std::memcpy(&AValue, AImage.data() + APosition, sizeof(T));
    APosition += sizeof(T);
    return true;
}

void WriteAll(THLVFileStream& AStream, int64_t AOffset, const void* AData, int64_t ACount, const String& AName)
{
    AStream.SetPosition(AOffset);
    if (AStream.Write(AData, ACount) != ACount)
        RaiseError(HLV_ERROR_METADATA, HLV_MSG_METADATA,
                   {u"file", AName, u"The commit journal could not be written"});
}

} // namespace

// A journal's file: its name, the descriptor that holds its owner byte and a stream open on it.
class THLVJournalFile : public THLVBaseObject {
public:
    THLVJournalFile(THLVFileManager* AFiles, const String& AFolder) : Files(AFiles), Folder(AFolder) {}
    // A file that holds no complete journal goes first (deleted before its lock goes); then the lock goes.
    ~THLVJournalFile() override
    {
        Stream.reset();
        if (Idle)
            try {
                Files->DeleteFile(FileName);
            } catch (...) {
                // Left for the next recoverer: an incomplete journal whose lock is free is deleted.
            }
        ReleaseOwner();
    }

    // Gives the owner lock up and closes its descriptor; the name is no longer this process's.
    void ReleaseOwner()
    {
        if (OwnerHandle >= 0) {
            try {
                UnlockFileRange(OwnerHandle, OwnerLockOffset, 1);
            } catch (...) {
                // Closing the descriptor gives it up as well.
            }
            CloseFileHandle(OwnerHandle);
            OwnerHandle = -1;
        }
        if (!FileName.empty())
            SetLive(FileName, false);
    }

    THLVFileManager* const Files;
    const String Folder;
    String FileName;
    int OwnerHandle = -1;
    std::unique_ptr<THLVFileStream> Stream;
    // Bytes of the file.
    int64_t Length = 0;
    // The file holds no complete journal (its head invalidated, or cut to nothing).
    bool Idle = false;
};

namespace {

// A kept file that grew past this is cut to nothing when its commit ends, so that a large commit does not make every
// later one write as much.
constexpr int64_t KeptJournalLimit = 1 << 20;
// Bytes of an entry with an empty name and one range, before the range's bytes.
constexpr int64_t PaddingEntryLength = 4 + 8 + 4 + 8 + 8;
// What invalidates a journal's head: the magic and the file count.
constexpr uint8_t InvalidHead[12] = {};

} // namespace

THLVCommitJournal::THLVCommitJournal(THLVFileManager* AFiles, const String& AFolder, THLVKeptObject& AKept)
    : FFiles(AFiles), FFolder(IncludeTrailingDelimiter(AFolder)), FKept(AKept)
{
}

// A journal left on disk is hot from now on: its lock goes with its file object.
THLVCommitJournal::~THLVCommitJournal() = default;

String THLVCommitJournal::NewFileName(const char16_t* AExtension)
{
    return FFolder + u"HLVCommit_" + IntToStr(static_cast<int64_t>(getpid())) + u"_" + ProcessTag() + u"_" +
           IntToStr(InterlockedWrapIncrement(JournalCounter, 1)) + AExtension;
}

void THLVCommitJournal::AddFile(THLVTableFileManager& AFile)
{
    std::vector<std::pair<int64_t, int64_t>> ranges;
    AFile.GetPendingWriteRanges(ranges);
    if (ranges.empty())
        return;
    THLVFileStream* stream = AFile.FileStream();
    TEntry entry;
    entry.FileName = AFile.FullFileName();
    entry.Length = stream->Size();
    for (const auto& [offset, length] : ranges) {
        // What lies past the end now needs no image: cutting the file to its length undoes it.
        const int64_t count = std::min(length, entry.Length - offset);
        if (count <= 0)
            continue;
        TRange range;
        range.Offset = offset;
        range.Data.resize(static_cast<size_t>(count));
        stream->SetPosition(offset);
        if (stream->Read(range.Data.data(), count) != count)
            RaiseError(HLV_ERROR_METADATA, HLV_MSG_METADATA,
                       {u"file", entry.FileName, u"The before-image for the commit journal could not be read"});
        entry.Ranges.push_back(std::move(range));
    }
    FEntries.push_back(std::move(entry));
}

TBytes THLVCommitJournal::Image(int64_t ALength) const
{
    const auto putEntry = [](TBytes& AImage, const String& AFileName, int64_t ALength, const std::vector<TRange>& ARanges) {
        Put<int32_t>(AImage, static_cast<int32_t>(AFileName.size()));
        const auto* name = reinterpret_cast<const uint8_t*>(AFileName.data());
        AImage.insert(AImage.end(), name, name + AFileName.size() * 2);
        Put<int64_t>(AImage, ALength);
        Put<int32_t>(AImage, static_cast<int32_t>(ARanges.size()));
        for (const TRange& range : ARanges) {
            Put<int64_t>(AImage, range.Offset);
            Put<int64_t>(AImage, static_cast<int64_t>(range.Data.size()));
            AImage.insert(AImage.end(), range.Data.begin(), range.Data.end());
        }
    };
    int64_t length = 8 + 4 + 4 + 8;
    for (const TEntry& entry : FEntries) {
        length += 4 + static_cast<int64_t>(entry.FileName.size()) * 2 + 8 + 4;
        for (const TRange& range : entry.Ranges)
            length += 16 + static_cast<int64_t>(range.Data.size());
    }
    const bool padded = length < ALength;
    TBytes image(HeadMagic, HeadMagic + 8);
    image.reserve(static_cast<size_t>(std::max(length + PaddingEntryLength, ALength)));
    Put<int32_t>(image, static_cast<int32_t>(FEntries.size() + (padded ? 1 : 0)));
    for (const TEntry& entry : FEntries)
        putEntry(image, entry.FileName, entry.Length, entry.Ranges);
    if (padded) {
        // Restore passes over a file that does not exist; a padding shorter than an entry makes the file longer.
        std::vector<TRange> padding(1);
        padding[0].Data.resize(static_cast<size_t>(std::max<int64_t>(ALength - length - PaddingEntryLength, 0)));
        putEntry(image, String(), 0, padding);
    }
    Put<uint32_t>(image, BufferCRC32(image.data(), image.size()));
    image.insert(image.end(), TailMagic, TailMagic + 8);
    return image;
}

void THLVCommitJournal::Seal(const std::function<void()>& ABeforeVisible)
{
    if (!SealKept(ABeforeVisible))
        SealNew(ABeforeVisible);
    Notify(jsSealed, FFile->FileName);
}

bool THLVCommitJournal::SealKept(const std::function<void()>& ABeforeVisible)
{
    std::unique_ptr<THLVBaseObject> kept = FKept.Take();
    auto* file = dynamic_cast<THLVJournalFile*>(kept.get());
    // A file kept for another folder or file manager goes with the object; one whose name no longer names it (someone
    // deleted or replaced it) is left alone, the name with it.
    if (file == nullptr || file->Files != FFiles || file->Folder != FFolder || file->Stream == nullptr)
        return false;
    if (!StillNamed(file->OwnerHandle, file->FileName)) {
        file->Idle = false;
        return false;
    }
    FFile.reset(file);
    kept.release();
    FFile->Idle = false;
    try {
        const TBytes image = Image(FFile->Length);
        if (ABeforeVisible)
            ABeforeVisible();
        WriteAll(*FFile->Stream, 0, image.data(), static_cast<int64_t>(image.size()), FFile->FileName);
        FFile->Length = std::max(FFile->Length, static_cast<int64_t>(image.size()));
        FImageLength = static_cast<int64_t>(image.size());
        FFile->Stream->Flush();
    } catch (...) {
        DropFile();
        throw;
    }
    return true;
}

void THLVCommitJournal::SealNew(const std::function<void()>& ABeforeVisible)
{
    const TBytes image = Image(0);
    FImageLength = static_cast<int64_t>(image.size());
    // The temporary file is created before it can be locked: a recoverer may take it for a dead writer's in between
    // and delete it. The writer sees that once it holds the lock (the name no longer names its file) and starts anew.
    constexpr int32_t Attempts = 5;
    for (int32_t attempt = 1;; ++attempt) {
        FFile = std::make_unique<THLVJournalFile>(FFiles, FFolder);
        FFile->FileName = NewFileName(TemporaryExtension);
        const String finalName = RemoveFileExtension(FFile->FileName, TemporaryExtension) + Extension;
        SetLive(FFile->FileName, true);
        std::unique_ptr<THLVFileStream> stream;
        try {
            stream = FFiles->CreateFile(FFile->FileName, FileOptionBit(foLockable));
            Notify(jsTemporaryCreated, FFile->FileName);
            const int handle = OpenOwnHandle(FFile->FileName);
            if (handle < 0 && errno != ENOENT)
                RaiseError(HLV_ERROR_METADATA, HLV_MSG_METADATA,
                           {u"file", FFile->FileName, u"The commit journal could not be opened for its lock"});
            if (handle < 0 || !LockFileRange(handle, OwnerLockOffset, 1) || !StillNamed(handle, FFile->FileName)) {
                // Deleted (or being deleted) by a recoverer: the name is left to it.
                CloseFileHandle(handle);
                stream.reset();
                SetLive(FFile->FileName, false);
                FFile.reset();
                if (attempt < Attempts)
                    continue;
                RaiseError(HLV_ERROR_METADATA, HLV_MSG_METADATA,
                           {u"folder", FFolder, u"The commit journal could not be locked"});
            }
            FFile->OwnerHandle = handle;
            WriteAll(*stream, 0, image.data(), static_cast<int64_t>(image.size()), FFile->FileName);
            stream->Flush();
            stream.reset();
            if (ABeforeVisible)
                ABeforeVisible();
            SetLive(finalName, true);
            FFiles->RenameFile(FFile->FileName, finalName);
            SetLive(FFile->FileName, false);
            FFile->FileName = finalName;
            FFiles->FlushPath(FFolder);
            FFile->Stream = FFiles->OpenFile(finalName, FileOptionBit(foLockable));
            FFile->Length = FImageLength;
        } catch (...) {
            stream.reset();
            if (FFile != nullptr) {
                SetLive(RemoveFileExtension(FFile->FileName, TemporaryExtension) + Extension, false);
                DropFile();
            }
            throw;
        }
        return;
    }
}

void THLVCommitJournal::DropFile()
{
    // Nothing of the tables was written: the unfinished journal goes, then its lock.
    FFile->Stream.reset();
    try {
        FFiles->DeleteFile(FFile->FileName);
    } catch (...) {
    }
    FFile->Idle = false;
    FFile.reset();
}

void THLVCommitJournal::Finish()
{
    if (FFile == nullptr)
        return;
    // Kept for the next commit: the head is invalidated (the file cut to nothing when it grew large) and synced
    // before the commit counts as done, and before the lock could go. From the first write on the journal may no
    // longer be complete.
    FInvalidating = true;
    if (FFile->Length > KeptJournalLimit) {
        FFile->Stream->SetSize(0);
        FFile->Length = 0;
    } else
        WriteAll(*FFile->Stream, 0, InvalidHead, sizeof(InvalidHead), FFile->FileName);
    FFile->Stream->Flush();
    FFile->Idle = true;
    Notify(jsFinishing, FFile->FileName);
    FKept.GiveBack(std::move(FFile));
}

void THLVCommitJournal::RollBack()
{
    if (FFile == nullptr)
        return;
    // When the restore fails as well, the journal stays hot (and locked until this process ends or the journal object
    // goes): the next opener rolls it back. A head that Finish may have invalidated is written again first: the files
    // are not touched unless the journal is complete on disk.
    if (FInvalidating) {
        const TBytes image = Image(FImageLength);
        WriteAll(*FFile->Stream, 0, image.data(), static_cast<int64_t>(image.size()), FFile->FileName);
        FFile->Length = std::max(FFile->Length, static_cast<int64_t>(image.size()));
        FFile->Stream->Flush();
        FInvalidating = false;
    }
    Restore(FFiles, FEntries);
    Finish();
}

void THLVCommitJournal::Restore(THLVFileManager* AFiles, const std::vector<TEntry>& AEntries)
{
    for (const TEntry& entry : AEntries) {
        // An entry without a name pads a kept file's journal to the file's length.
        if (entry.FileName.empty() || !AFiles->FileExists(entry.FileName))
            continue;
        std::unique_ptr<THLVFileStream> stream = AFiles->OpenFile(entry.FileName, FileOptionBit(foLockable));
        for (const TRange& range : entry.Ranges)
            WriteAll(*stream, range.Offset, range.Data.data(), static_cast<int64_t>(range.Data.size()), entry.FileName);
        if (stream->Size() != entry.Length)
            stream->SetSize(entry.Length);
        stream->Flush();
    }
}

bool THLVCommitJournal::Parse(const TBytes& AImage, std::vector<TEntry>& AEntries)
{
    if (AImage.size() < 8 + 4 + 4 + 8 || std::memcmp(AImage.data(), HeadMagic, 8) != 0 ||
        std::memcmp(AImage.data() + AImage.size() - 8, TailMagic, 8) != 0)
        return false;
    const size_t end = AImage.size() - 12;
    uint32_t crc = 0;
    std::memcpy(&crc, AImage.data() + end, 4);
    if (crc != BufferCRC32(AImage.data(), end))
        return false;
    size_t position = 8;
    int32_t count = 0;
    if (!Get(AImage, position, end, count) || count < 0)
        return false;
    for (int32_t i = 0; i < count; ++i) {
        TEntry entry;
        int32_t nameLength = 0, rangeCount = 0;
        if (!Get(AImage, position, end, nameLength) || nameLength < 0 ||
            end - position < static_cast<size_t>(nameLength) * 2)
            return false;
        entry.FileName.resize(static_cast<size_t>(nameLength));
        std::memcpy(entry.FileName.data(), AImage.data() + position, static_cast<size_t>(nameLength) * 2);
        position += static_cast<size_t>(nameLength) * 2;
        if (!Get(AImage, position, end, entry.Length) || entry.Length < 0 || !Get(AImage, position, end, rangeCount) ||
            rangeCount < 0)
            return false;
        for (int32_t r = 0; r < rangeCount; ++r) {
            TRange range;
            int64_t length = 0;
            if (!Get(AImage, position, end, range.Offset) || !Get(AImage, position, end, length) || range.Offset < 0 ||
                length < 0 || static_cast<uint64_t>(length) > end - position)
                return false;
            range.Data.assign(AImage.begin() + static_cast<std::ptrdiff_t>(position),
                              AImage.begin() + static_cast<std::ptrdiff_t>(position + static_cast<size_t>(length)));
            position += static_cast<size_t>(length);
            entry.Ranges.push_back(std::move(range));
        }
        AEntries.push_back(std::move(entry));
    }
    return position == end;
}

bool THLVCommitJournal::Present(const String& AFolder)
{
    const String folder = IncludeTrailingDelimiter(AFolder);
    bool found = false;
    SysListFolder(StringToUTF8(folder), [&](const std::string& AName) {
        found = IsJournalName(AName) && !IsLive(folder + UTF8ToString(AName));
        return !found;
    });
    return found;
}

int32_t THLVCommitJournal::Recover(THLVFileManager* AFiles, const String& AFolder,
                                   const std::vector<String>& ATableFiles, const std::function<void()>& AAroundRestore)
{
    if (AFiles->VirtualOnly())
        return 0;
    const String folder = IncludeTrailingDelimiter(AFolder);
    const auto deadline = std::chrono::steady_clock::now() + RecoveryWait;
    int32_t result = 0;
    for (;;) {
        std::vector<String> names;
        for (const std::string& name : JournalNames(folder))
            names.push_back(folder + UTF8ToString(name));
        bool wait = false;
        for (const String& name : names) {
            if (IsLive(name))
                continue; // a commit of this process at work
            const bool temporary = name.ends_with(TemporaryExtension);
            TRecoveredHandle handle{OpenOwnHandle(name)};
            if (handle.Handle < 0)
                continue; // gone meanwhile (its writer finished)
            Notify(jsRecoverOpened, name);
            handle.Locked = LockFileRange(handle.Handle, OwnerLockOffset, 1);
            if (!handle.Locked) {
                // Its writer is at work, or another recoverer: one that is rolling back files of the caller's tables
                // is waited for.
                wait = wait || (!temporary && !ATableFiles.empty() && NamesAnyOf(handle.Handle, ATableFiles));
                continue;
            }
            // The writer may have finished (deleted it) between the open and the lock.
            if (!StillNamed(handle.Handle, name))
                continue;
            if (!temporary) {
                TCVNFileStatus status;
                const int64_t size = SysGetHandleStatus(handle.Handle, status) ? status.Size : -1;
                TBytes image(static_cast<size_t>(std::max<int64_t>(size, 0)));
                std::vector<TEntry> entries;
                if (size > 0 && ReadAt(handle.Handle, 0, image.data(), image.size()) && Parse(image, entries)) {
                    if (AAroundRestore)
                        AAroundRestore();
                    struct TAfter {
                        const std::function<void()>& Action;
                        ~TAfter()
                        {
                            if (Action)
                                Action();
                        }
                    } after{AAroundRestore};
                    Restore(AFiles, entries);
                    for (const TEntry& entry : entries)
                        if (std::find(ATableFiles.begin(), ATableFiles.end(), entry.FileName) != ATableFiles.end()) {
                            ++result;
                            break;
                        }
                }
            }
            // Deleted before the lock goes (at the end of the handle's scope).
            AFiles->DeleteFile(name);
            AFiles->FlushPath(folder);
        }
        if (!wait)
            return result;
        if (std::chrono::steady_clock::now() >= deadline)
            RaiseError(HLV_ERROR_METADATA, HLV_MSG_METADATA,
                       {u"folder", folder, u"A commit journal of the tables is still being rolled back elsewhere"});
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace hlv
