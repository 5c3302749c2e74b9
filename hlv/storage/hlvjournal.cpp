// Commit journal, little-endian throughout: "HLVJRNL2", the journal's length in bytes (Int64: the file may be longer,
// what follows is left from an earlier, longer journal), flags (Int32; 1: the files' states after the commit), file
// count, per file (name length, UTF-16 name, length, range count, per range offset, length, bytes; with the states:
// the new length (Int64), the update counter before and after (Int32 each; -1 unknown), the count of written ranges
// and per range its offset, length (Int64 each) and the CRC-32 (UInt32) of the bytes written there), then the CRC-32
// of all that and "HLVJEND1". Journals of older versions, still read: "HLVJRNL1", then from the file count on as
// above without states, ending the file.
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

#include "foundation/cvnlists.h"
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
constexpr char HeadMagicSized[8] = {'H', 'L', 'V', 'J', 'R', 'N', 'L', '2'};
constexpr int32_t FlagWithAfter = 1;
// Bytes before the file count: the head, and the length and flags of a sized journal.
constexpr int64_t SizedHeadLength = 8 + 8 + 4;
// Where a table file's header holds its update counter (Integer), and the bytes up to its end.
constexpr int64_t CounterOffset = 41;
constexpr int64_t CounterEnd = CounterOffset + 4;
// Bytes of a written range's description in a journal with the files' states after the commit.
constexpr int64_t AfterRangeLength = 8 + 8 + 4;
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

// Whether AFileName names the file whose status (device and inode) is AOwn.
bool Names(const String& AFileName, const TCVNFileStatus& AOwn)
{
    TCVNFileStatus byName;
    return SysGetFileStatus(StringToUTF8(AFileName), byName) && byName.Inode == AOwn.Inode &&
           byName.Device == AOwn.Device;
}

// Whether AFileName still names the file of the descriptor; AOwn, when given, takes the descriptor's status.
bool StillNamed(int AHandle, const String& AFileName, TCVNFileStatus* AOwn = nullptr)
{
    TCVNFileStatus byHandle;
    if (!SysGetHandleStatus(AHandle, byHandle) || !Names(AFileName, byHandle))
        return false;
    if (AOwn != nullptr)
        *AOwn = byHandle;
    return true;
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
    int64_t end = status.Size;
    int64_t position = 8;
    int32_t count = 0, flags = 0;
    char magic[8] = {};
    if (end < 12 || !ReadAt(AHandle, 0, magic, 8))
        return false;
    if (std::memcmp(magic, HeadMagicSized, 8) == 0) {
        int64_t length = 0;
        if (end < SizedHeadLength + 4 || !ReadAt(AHandle, 8, &length, 8) || !ReadAt(AHandle, 16, &flags, 4) ||
            length > end)
            return false;
        end = length;
        position = SizedHeadLength;
    }
    if (!ReadAt(AHandle, position, &count, 4) || count < 0)
        return false;
    const bool withAfter = (flags & FlagWithAfter) != 0;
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
        if (withAfter) {
            int32_t afterCount = 0;
            if (!ReadAt(AHandle, position + 16, &afterCount, 4) || afterCount < 0 ||
                afterCount > end / AfterRangeLength)
                return false;
            position += 20 + afterCount * AfterRangeLength;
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
    // The device and inode of OwnerHandle's file, which cannot change while it is open (a rename keeps them).
    TCVNFileStatus OwnerStatus;
    std::unique_ptr<THLVFileStream> Stream;
    // Bytes of the file.
    int64_t Length = 0;
    // The file holds no complete journal (its head invalidated, or cut to nothing).
    bool Idle = false;
};

namespace {

// A kept file that a large commit made longer than this is cut to nothing by the next commit whose journal is
// shorter, before it writes (its own commit may still need the journal to roll back until it ends).
constexpr int64_t KeptJournalLimit = 1 << 20;

// What invalidates a journal's head: the magic and the low half of the length.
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
    std::vector<uint32_t> sums;
    // Once one file cannot tell its state after the commit, the journal holds none (and the others need no sums).
    const bool withAfter = AFile.GetPendingWriteRanges(ranges, FWithAfter ? &sums : nullptr);
    if (ranges.empty())
        return;
    if (FWithAfter && !withAfter)
        for (TEntry& entry : FEntries) {
            entry.After.clear();
            entry.NewCounter = -1;
        }
    FWithAfter = FWithAfter && withAfter;
    TEntry entry;
    entry.Stream = AFile.FileStream();
    entry.FileName = AFile.FullFileName();
    entry.Length = entry.Stream->Size();
    if (FWithAfter) {
        entry.NewLength = entry.Length;
        for (size_t i = 0; i < ranges.size(); ++i) {
            entry.After.push_back({ranges[i].first, ranges[i].second, sums[i]});
            entry.NewLength = std::max(entry.NewLength, ranges[i].first + ranges[i].second);
        }
        entry.NewCounter = AFile.PreparedUpdateCounter();
    }
    // The before-images are read when the journal is written, in the order of the file (restoring them in any order
    // puts the same bytes back). What lies past the end now needs no image: cutting the file to its length undoes it.
    for (const auto& [offset, length] : ranges) {
        const int64_t count = std::min(length, entry.Length - offset);
        if (count > 0)
            entry.Ranges.push_back({offset, count, 0});
    }
    const auto byOffset = [](const TRange& A, const TRange& B) { return A.Offset < B.Offset; };
    if (!std::is_sorted(entry.Ranges.begin(), entry.Ranges.end(), byOffset))
        std::sort(entry.Ranges.begin(), entry.Ranges.end(), byOffset);
    FEntries.push_back(std::move(entry));
}

namespace {

// The bytes of a journal as they are written: gathered in a buffer this thread reuses and written to the journal's
// file each time it fills (a large commit's journal is never whole in memory), its check sum summed as it goes.
class TJournalWriter {
public:
    static constexpr size_t ChunkSize = 1 << 20;

    TJournalWriter(THLVFileStream& ATarget, const String& AName) : FTarget(ATarget), FName(AName)
    {
        FChunk.Bytes.reserve(ChunkSize + TrailerLength);
    }

    template <typename T> void Add(T AValue) { Add(&AValue, sizeof(T)); }
    void Add(const void* AData, size_t ACount)
    {
        const auto* bytes = static_cast<const uint8_t*>(AData);
        while (ACount > 0) {
            if (FChunk.Bytes.size() == ChunkSize)
                WriteChunk();
            const size_t count = std::min(ACount, ChunkSize - FChunk.Bytes.size());
            FChunk.Bytes.insert(FChunk.Bytes.end(), bytes, bytes + count);
            bytes += count;
            ACount -= count;
        }
    }
    // The check sum of everything added so far, then the trailer, written with the last piece; answers the
    // journal's length.
    int64_t Close()
    {
        const uint32_t sum = UpdateCRC32(FSum, FChunk.Bytes.data(), FChunk.Bytes.size());
        const auto* bytes = reinterpret_cast<const uint8_t*>(&sum);
        FChunk.Bytes.insert(FChunk.Bytes.end(), bytes, bytes + 4);
        FChunk.Bytes.insert(FChunk.Bytes.end(), TailMagic, TailMagic + 8);
        WriteChunk(false);
        return FWritten;
    }

private:
    static constexpr size_t TrailerLength = 12;

    void WriteChunk(bool ASum = true)
    {
        if (FChunk.Bytes.empty())
            return;
        if (ASum)
            FSum = UpdateCRC32(FSum, FChunk.Bytes.data(), FChunk.Bytes.size());
        WriteAll(FTarget, FWritten, FChunk.Bytes.data(), static_cast<int64_t>(FChunk.Bytes.size()), FName);
        FWritten += static_cast<int64_t>(FChunk.Bytes.size());
        FChunk.Bytes.clear();
    }

    THLVFileStream& FTarget;
    const String& FName;
    TCVNKeptBuffer FChunk;
    int64_t FWritten = 0;
    uint32_t FSum = 0xFFFFFFFFu;
};

} // namespace

int64_t THLVCommitJournal::ImageLength() const
{
    int64_t length = SizedHeadLength + 4 + 12;
    for (const TEntry& entry : FEntries) {
        length += 4 + static_cast<int64_t>(entry.FileName.size()) * 2 + 8 + 4;
        for (const TRange& range : entry.Ranges)
            length += 16 + range.Length;
        if (FWithAfter)
            length += 8 + 4 + 4 + 4 + static_cast<int64_t>(entry.After.size()) * AfterRangeLength;
    }
    return length;
}

int64_t THLVCommitJournal::WriteImage(THLVFileStream& ATarget, const String& AName)
{
    // Ranges closer than this to each other are read as one span, the bytes between them read and passed over (a
    // read costs a system call, the bytes between only their copy), in spans of at most MaxReadSpan bytes.
    constexpr int64_t MaxReadGap = 16384;
    constexpr int64_t MaxReadSpan = 1 << 20;
    TJournalWriter writer(ATarget, AName);
    writer.Add(HeadMagicSized, 8);
    writer.Add<int64_t>(ImageLength());
    writer.Add<int32_t>(FWithAfter ? FlagWithAfter : 0);
    writer.Add<int32_t>(static_cast<int32_t>(FEntries.size()));
    std::unique_ptr<TCVNKeptBuffer> span;
    for (TEntry& entry : FEntries) {
        writer.Add<int32_t>(static_cast<int32_t>(entry.FileName.size()));
        writer.Add(entry.FileName.data(), entry.FileName.size() * 2);
        writer.Add<int64_t>(entry.Length);
        writer.Add<int32_t>(static_cast<int32_t>(entry.Ranges.size()));
        for (size_t i = 0; i < entry.Ranges.size();) {
            // A run of neighbouring ranges read at once (a single long range in pieces).
            const int64_t start = entry.Ranges[i].Offset;
            int64_t end = start + entry.Ranges[i].Length;
            size_t next = i + 1;
            for (; next < entry.Ranges.size(); ++next) {
                const TRange& range = entry.Ranges[next];
                const int64_t rangeEnd = std::max(end, range.Offset + range.Length);
                if (range.Offset - end > MaxReadGap || rangeEnd - start > MaxReadSpan)
                    break;
                end = rangeEnd;
            }
            if (span == nullptr)
                span = std::make_unique<TCVNKeptBuffer>();
            std::vector<uint8_t>& bytes = span->Bytes;
            const auto read = [&](int64_t AOffset, int64_t ACount) {
                bytes.resize(static_cast<size_t>(ACount));
                entry.Stream->SetPosition(AOffset);
                if (entry.Stream->Read(bytes.data(), ACount) != ACount)
                    RaiseError(HLV_ERROR_METADATA, HLV_MSG_METADATA,
                               {u"file", entry.FileName, u"The before-image for the commit journal could not be read"});
            };
            if (end - start > MaxReadSpan) {
                // One range longer than a span (an emptied file's rows).
                const TRange& range = entry.Ranges[i];
                writer.Add<int64_t>(range.Offset);
                writer.Add<int64_t>(range.Length);
                for (int64_t done = 0; done < range.Length; done += MaxReadSpan) {
                    const int64_t count = std::min(MaxReadSpan, range.Length - done);
                    read(range.Offset + done, count);
                    if (range.Offset + done == 0 && count >= CounterEnd)
                        std::memcpy(&entry.OldCounter, bytes.data() + CounterOffset, 4);
                    writer.Add(bytes.data(), static_cast<size_t>(count));
                }
                i = next;
                continue;
            }
            read(start, end - start);
            for (; i < next; ++i) {
                const TRange& range = entry.Ranges[i];
                const uint8_t* data = bytes.data() + (range.Offset - start);
                if (range.Offset == 0 && range.Length >= CounterEnd)
                    std::memcpy(&entry.OldCounter, data + CounterOffset, 4);
                writer.Add<int64_t>(range.Offset);
                writer.Add<int64_t>(range.Length);
                writer.Add(data, static_cast<size_t>(range.Length));
            }
        }
        if (!FWithAfter)
            continue;
        writer.Add<int64_t>(entry.NewLength);
        writer.Add<int32_t>(entry.OldCounter);
        writer.Add<int32_t>(entry.NewCounter);
        writer.Add<int32_t>(static_cast<int32_t>(entry.After.size()));
        for (const TAfterRange& range : entry.After) {
            writer.Add<int64_t>(range.Offset);
            writer.Add<int64_t>(range.Length);
            writer.Add<uint32_t>(range.Sum);
        }
    }
    return writer.Close();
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
    if (!Names(file->FileName, file->OwnerStatus)) {
        file->Idle = false;
        return false;
    }
    FFile.reset(file);
    kept.release();
    FFile->Idle = false;
    try {
        if (ABeforeVisible)
            ABeforeVisible();
        // A file that a large commit left long is cut first (what follows a journal is never read, but it holds
        // the disk).
        if (FFile->Length > KeptJournalLimit && ImageLength() <= KeptJournalLimit) {
            FFile->Stream->SetSize(0);
            FFile->Length = 0;
        }
        FImageLength = WriteImage(*FFile->Stream, FFile->FileName);
        FFile->Length = std::max(FFile->Length, FImageLength);
        FFile->Stream->Flush();
    } catch (...) {
        DropFile();
        throw;
    }
    return true;
}

void THLVCommitJournal::SealNew(const std::function<void()>& ABeforeVisible)
{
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
            TCVNFileStatus own;
            if (handle < 0 || !LockFileRange(handle, OwnerLockOffset, 1) ||
                !StillNamed(handle, FFile->FileName, &own)) {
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
            FFile->OwnerStatus = own;
            FImageLength = WriteImage(*stream, FFile->FileName);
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
    // A journal that tells the files' states after the commit needs no synced invalidation: brought back by a power
    // loss it is found finished (see Finished).
    Invalidate(!FWithAfter);
}

void THLVCommitJournal::Invalidate(bool ASync)
{
    if (FFile == nullptr)
        return;
    // Kept for the next commit: the head is invalidated (the file cut to nothing when it grew large), and synced
    // when asked before the commit counts as done, and before the lock could go. From the first write on the
    // journal may no longer be complete.
    FInvalidating = true;
    WriteAll(*FFile->Stream, 0, InvalidHead, sizeof(InvalidHead), FFile->FileName);
    if (ASync)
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
        uint8_t head[sizeof(InvalidHead)];
        std::memcpy(head, HeadMagicSized, 8);
        std::memcpy(head + 8, &FImageLength, sizeof(InvalidHead) - 8);
        WriteAll(*FFile->Stream, 0, head, sizeof(head), FFile->FileName);
        FFile->Stream->Flush();
        FInvalidating = false;
    }
    // The before-images are where the seal wrote them (they were never whole in memory): the journal is read back as
    // a recoverer reads it.
    TCVNKeptBuffer image;
    image.Bytes.resize(static_cast<size_t>(FImageLength));
    std::vector<TEntry> entries;
    bool withAfter = false;
    FFile->Stream->SetPosition(0);
    if (FFile->Stream->Read(image.Bytes.data(), FImageLength) != FImageLength ||
        !Parse(image.Bytes, entries, withAfter))
        RaiseError(HLV_ERROR_METADATA, HLV_MSG_METADATA,
                   {u"file", FFile->FileName, u"The commit journal could not be read back for its rollback"});
    Restore(FFiles, image.Bytes.data(), entries);
    // Rolled back, the files no longer hold the commit's states: the invalidation must reach the disk.
    Invalidate(true);
}

void THLVCommitJournal::Restore(THLVFileManager* AFiles, const uint8_t* AImage, const std::vector<TEntry>& AEntries)
{
    for (const TEntry& entry : AEntries) {
        // An entry without a name padded an older version's kept journal to its file's length.
        if (entry.FileName.empty() || !AFiles->FileExists(entry.FileName))
            continue;
        std::unique_ptr<THLVFileStream> stream = AFiles->OpenFile(entry.FileName, FileOptionBit(foLockable));
        for (const TRange& range : entry.Ranges)
            WriteAll(*stream, range.Offset, AImage + range.Position, range.Length, entry.FileName);
        if (stream->Size() != entry.Length)
            stream->SetSize(entry.Length);
        stream->Flush();
    }
}

bool THLVCommitJournal::Parse(const TBytes& AImage, std::vector<TEntry>& AEntries, bool& AWithAfter)
{
    size_t size = AImage.size(), position = 8;
    AWithAfter = false;
    if (size >= 8 && std::memcmp(AImage.data(), HeadMagicSized, 8) == 0) {
        int64_t length = 0;
        int32_t flags = 0;
        if (!Get(AImage, position, size, length) || !Get(AImage, position, size, flags) ||
            length < SizedHeadLength + 4 + 12 || static_cast<uint64_t>(length) > size)
            return false;
        size = static_cast<size_t>(length);
        AWithAfter = (flags & FlagWithAfter) != 0;
    } else if (size < 8 || std::memcmp(AImage.data(), HeadMagic, 8) != 0)
        return false;
    if (size < position + 4 + 12 || std::memcmp(AImage.data() + size - 8, TailMagic, 8) != 0)
        return false;
    const size_t end = size - 12;
    uint32_t crc = 0;
    std::memcpy(&crc, AImage.data() + end, 4);
    if (crc != BufferCRC32(AImage.data(), end))
        return false;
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
            range.Length = length;
            range.Position = position;
            position += static_cast<size_t>(length);
            entry.Ranges.push_back(std::move(range));
        }
        if (!AWithAfter) {
            // The counter before the commit from the header's before-image, so that a journal without the files'
            // states still tells which earlier commit it followed (see Recover).
            for (const TRange& range : entry.Ranges)
                if (range.Offset == 0 && range.Length >= CounterEnd)
                    std::memcpy(&entry.OldCounter, AImage.data() + range.Position + CounterOffset, 4);
        } else {
            int32_t afterCount = 0;
            if (!Get(AImage, position, end, entry.NewLength) || !Get(AImage, position, end, entry.OldCounter) ||
                !Get(AImage, position, end, entry.NewCounter) || !Get(AImage, position, end, afterCount) ||
                afterCount < 0 || static_cast<uint64_t>(afterCount) > (end - position) / AfterRangeLength)
                return false;
            for (int32_t r = 0; r < afterCount; ++r) {
                TAfterRange range;
                if (!Get(AImage, position, end, range.Offset) || !Get(AImage, position, end, range.Length) ||
                    !Get(AImage, position, end, range.Sum) || range.Offset < 0 || range.Length < 0)
                    return false;
                entry.After.push_back(range);
            }
        }
        AEntries.push_back(std::move(entry));
    }
    return position == end;
}

bool THLVCommitJournal::Finished(THLVFileManager* AFiles, const std::vector<TEntry>& AEntries)
{
    for (const TEntry& entry : AEntries) {
        // Files that are gone (Restore passes over them too).
        if (entry.FileName.empty() || !AFiles->FileExists(entry.FileName))
            continue;
        std::unique_ptr<THLVFileStream> stream = AFiles->OpenFile(entry.FileName, FileOptionBit(foLockable));
        int32_t counter = -1;
        stream->SetPosition(CounterOffset);
        if (stream->Read(&counter, 4) == 4 && entry.OldCounter >= 0 && counter != entry.OldCounter &&
            counter != entry.NewCounter)
            continue; // a later commit wrote the file, after this one had finished
        if (stream->Size() != entry.NewLength)
            return false;
        TBytes bytes;
        for (const TAfterRange& range : entry.After) {
            bytes.resize(static_cast<size_t>(range.Length));
            stream->SetPosition(range.Offset);
            if (stream->Read(bytes.data(), range.Length) != range.Length ||
                BufferCRC32(bytes.data(), bytes.size()) != range.Sum)
                return false;
        }
    }
    return true;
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
        // The complete journals whose writers are gone, held locked until they are dealt with and deleted.
        struct TFound {
            String Name;
            std::unique_ptr<TRecoveredHandle> Handle;
            std::vector<TEntry> Entries;
            TBytes Image; // the bytes the entries' ranges point into
            bool WithAfter = false;
        };
        std::vector<TFound> found;
        for (const String& name : names) {
            if (IsLive(name))
                continue; // a commit of this process at work
            const bool temporary = name.ends_with(TemporaryExtension);
            auto handle = std::make_unique<TRecoveredHandle>(OpenOwnHandle(name));
            if (handle->Handle < 0)
                continue; // gone meanwhile (its writer finished)
            Notify(jsRecoverOpened, name);
            handle->Locked = LockFileRange(handle->Handle, OwnerLockOffset, 1);
            if (!handle->Locked) {
                // Its writer is at work, or another recoverer: one that is rolling back files of the caller's tables
                // is waited for.
                wait = wait || (!temporary && !ATableFiles.empty() && NamesAnyOf(handle->Handle, ATableFiles));
                continue;
            }
            // The writer may have finished (deleted it) between the open and the lock.
            if (!StillNamed(handle->Handle, name))
                continue;
            TFound journal;
            if (!temporary) {
                TCVNFileStatus status;
                const int64_t size = SysGetHandleStatus(handle->Handle, status) ? status.Size : -1;
                TBytes image(static_cast<size_t>(std::max<int64_t>(size, 0)));
                if (!(size > 0 && ReadAt(handle->Handle, 0, image.data(), image.size()) &&
                      Parse(image, journal.Entries, journal.WithAfter)))
                    journal.Entries.clear();
                journal.Image = std::move(image);
            }
            if (journal.Entries.empty()) {
                // Incomplete (or temporary): no table file was touched under it. Deleted before the lock goes.
                AFiles->DeleteFile(name);
                AFiles->FlushPath(folder);
                continue;
            }
            journal.Name = name;
            journal.Handle = std::move(handle);
            found.push_back(std::move(journal));
        }
        // Latest first: B came after A when B's old counter of a file is A's new counter of it (B started from what A
        // left). An unfinished later commit is rolled back before an earlier one is checked against the files.
        const auto follows = [](const TFound& A, const TFound& B) {
            for (const TEntry& a : A.Entries)
                for (const TEntry& b : B.Entries)
                    if (!a.FileName.empty() && a.FileName == b.FileName && a.NewCounter >= 0 &&
                        b.OldCounter == a.NewCounter)
                        return true;
            return false;
        };
        std::vector<bool> done(found.size(), false);
        for (size_t step = 0; step < found.size(); ++step) {
            size_t next = found.size();
            for (size_t i = 0; i < found.size() && next == found.size(); ++i) {
                if (done[i])
                    continue;
                bool latest = true;
                for (size_t j = 0; j < found.size() && latest; ++j)
                    latest = j == i || done[j] || !follows(found[i], found[j]);
                if (latest)
                    next = i;
            }
            if (next == found.size()) // a cycle, which counters that only grow do not make: any order
                next = static_cast<size_t>(std::find(done.begin(), done.end(), false) - done.begin());
            done[next] = true;
            TFound& journal = found[next];
            if (!(journal.WithAfter && Finished(AFiles, journal.Entries))) {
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
                Restore(AFiles, journal.Image.data(), journal.Entries);
                for (const TEntry& entry : journal.Entries)
                    if (std::find(ATableFiles.begin(), ATableFiles.end(), entry.FileName) != ATableFiles.end()) {
                        ++result;
                        break;
                    }
            }
            // Deleted before the lock goes (with the handle, at the end of this round).
            AFiles->DeleteFile(journal.Name);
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
