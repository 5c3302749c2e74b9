// ISAM engine file layer: file objects with handles, positions and the in-process lock table; the in-memory file;
// the operating-system file with its share lock and letter-case resolution; the engine manager's file services and
// copy streams; the engine file.
#include "osprax/storage/ospraxen_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "foundation/cvnosfile.h"
#include "foundation/cvnstring.h"

namespace osprax {

namespace {

// Gives the engine files on disk and in memory through one interface of numbered handles, each
// with its own position. The engine manager keeps one object per file name in two sorted lists,
// one per kind, and opens, creates, renames, closes and deletes under that list's write lock,
// reporting failures as negative codes. TOSPRAXEngineFile holds one such handle and turns most of
// these codes into raised errors. Copies run over the same Read, Write and Seek calls, either raw
// or as compressed chunks behind a header. The list lock is taken before a file's section, and
// that section is entered again by nested calls, so it has to be re-entrant.
constexpr int32_t CopyOutBufferSize = 65536;
// Has to hold the largest compressed chunk the reader accepts: 65,536 + 65 + 64 = 65,665 bytes.
constexpr int32_t CopyInBufferSize = 131072;
// The reader lets a chunk inflate to this many bytes at most, and the writer packs
// CopyOutBufferSize bytes per chunk. The two must stay equal, or the reader would refuse chunks
// that the writer makes.
constexpr int32_t CopyChunkSize = 65536;
// A compressed chunk of at most 65,536 bytes never takes more than this (zlib's bound plus its header).
constexpr int32_t MaxCompressedChunk = CopyChunkSize + CopyChunkSize / 1000 + 64;

// These 16 bytes mark a compressed stream and are computed once, on first use. Changing the text
// would make ReadCopyStream take streams already written for raw data.
const TMD5Digest& CompressedStreamDigest()
{
    static const TMD5Digest digest = MD5DigestOfString("OSPRAX_COMP");
    return digest;
}

std::string TrimName(const std::string& AName)
{
    // Bytes up to the space go, control characters and zero bytes included. The cast to unsigned
    // matters: where char is signed, letters from 0x80 up would be negative and be trimmed too. A
    // name of blanks alone becomes empty.
    size_t first = 0;
    size_t last = AName.size();
    while (first < last && static_cast<uint8_t>(AName[first]) <= ' ')
        ++first;
    while (last > first && static_cast<uint8_t>(AName[last - 1]) <= ' ')
        --last;
    return AName.substr(first, last - first);
}

// The form in which names are kept and compared: trimmed, "/" as the separator.
std::string NormalName(const std::string& AName)
{
    return ConvertSlashesToBackslashes(TrimName(AName));
}

// Directory part (up to the last separator, included) and last component.
void SplitName(const std::string& AName, std::string& ADirectory, std::string& AFile)
{
    // "a/b/c.dat" splits into "a/b/" and "c.dat", and "a/b/" into "a/b/" and an empty last
    // component. Only "/" is looked for, so names have to pass through NormalName first.
    const size_t slash = AName.rfind('/');
    if (slash == std::string::npos) {
        ADirectory.clear();
        AFile = AName;
    } else {
        ADirectory = AName.substr(0, slash + 1);
        AFile = AName.substr(slash + 1);
    }
}

// Order of the file lists. In-memory names compare without regard to case. Disk names compare their directories as
// the file system does (exactly) and their last components without regard to case, as they resolve.
int CompareFileNames(const std::string& A, const std::string& B, bool AIsMemory)
{
    if (AIsMemory)
        return CompareTextNoCase(A, B);
    std::string directoryA;
    std::string fileA;
    std::string directoryB;
    std::string fileB;
    SplitName(A, directoryA, fileA);
    SplitName(B, directoryB, fileB);
    // The directory decides first: "Data/x" and "data/x" are two files, while "data/Orders" and
    // "data/ORDERS" compare equal. FindFile searches by this order and new files are inserted by
    // it, so any change must keep it a consistent total order.
    const int result = directoryA.compare(directoryB);
    if (result != 0)
        return result < 0 ? -1 : 1;
    return CompareTextNoCase(fileA, fileB);
}

// The engine keeps names in its ANSI form, and the Sys calls that take a name need UTF-8. The OS
// calls in this file are given the engine's form unconverted, so the two must not be mixed up.
std::string NativeName(const std::string& AName)
{
    return StringToUTF8(AnsiToUnicode(AName));
}

// An empty name counts as missing. The status itself is not looked at, so a true result does not
// say that the entry is a regular file.
bool NativeExists(const std::string& AName)
{
    TCVNFileStatus status;
    return !AName.empty() && SysGetFileStatus(NativeName(AName), status);
}

// The open-file-description lock on the reserved share byte: shared for a shared open, exclusive alone.
bool SetShareLock(int AHandle, TCVNFileLockKind AKind)
{
    // The lock belongs to the open file description, so it lasts until the handle is closed and
    // needs no separate unlock.
    return SysSetFileRangeLock(AHandle, AKind, TOSPRAXPhysicalFile::ShareLockByte, 1) == 0;
}

// No other open file description holds the share byte (a test for descriptors that cannot hold a write lock).
bool ShareLockFree(int AHandle)
{
    return SysFileRangeLockFree(AHandle, TOSPRAXPhysicalFile::ShareLockByte, 1);
}

bool IsWritableHandle(int AHandle) { return SysHandleWritable(AHandle); }

// Creates the file, or opens it when it exists, for reading and writing, without truncating it.
int OpenOrCreate(const std::string& AName)
{
    int fd;
    // An open that a signal interrupts is tried again. Nothing is cut at this point because the
    // share lock is not held yet; CreateNew cuts the file once it has the lock.
    do {
        fd = SysOpenFile(NativeName(AName), ofReadWrite | ofCreate, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    TCVNFileStatus status;
    if (!SysGetHandleStatus(fd, status) || !status.Regular) {
        // The error is chosen before the close and set after it, since closing the file may
        // overwrite errno, from which callers build their error code.
        const int error = status.Folder ? EISDIR : EACCES;
        SysCloseFile(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Repeats partial reads until ACount bytes are in, so a smaller result means the end of the file.
// With 50 bytes left, a request for 100 returns 50. On an error the result is -1, even if some
// bytes had already arrived.
int32_t ReadFully(int AHandle, int64_t AOffset, void* ABuffer, int32_t ACount)
{
    auto* bytes = static_cast<uint8_t*>(ABuffer);
    int32_t done = 0;
    while (done < ACount) {
        const int64_t n = SysReadAt(AHandle, bytes + done, static_cast<size_t>(ACount - done), AOffset + done);
        if (n < 0) {
            // An interrupted read is repeated at the same place, because done has not moved.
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

// Repeats partial writes until everything is out. The result is ACount or -1, so a caller that
// gets -1 cannot tell how much of the range was written.
int32_t WriteFully(int AHandle, int64_t AOffset, const void* ABuffer, int32_t ACount)
{
    const auto* bytes = static_cast<const uint8_t*>(ABuffer);
    int32_t done = 0;
    while (done < ACount) {
        const int64_t n = SysWriteAt(AHandle, bytes + done, static_cast<size_t>(ACount - done), AOffset + done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        done += static_cast<int32_t>(n);
    }
    return done;
}

// A move across file systems: the bytes copied into a new file (never over an existing one), then the old file
// removed. A failure removes the partial copy and leaves the old file.
bool CopyAcrossFileSystems(const std::string& AOldName, const std::string& ANewName)
{
    const int source = SysOpenFile(NativeName(AOldName), ofReadOnly);
    if (source < 0)
        return false;
    // The exclusive flag makes the open fail if the target has appeared since Rename looked for
    // it, so no other file is overwritten.
    const int target = SysOpenFile(NativeName(ANewName), ofWriteOnly | ofCreate | ofExclusive, 0666);
    if (target < 0) {
        const int error = errno;
        SysCloseFile(source);
        errno = error;
        return false;
    }
    std::vector<uint8_t> buffer(CopyOutBufferSize);
    bool ok = true;
    for (int64_t offset = 0;;) {
        const int32_t n = ReadFully(source, offset, buffer.data(), CopyOutBufferSize);
        if (n < 0 || (n > 0 && WriteFully(target, offset, buffer.data(), n) != n)) {
            ok = false;
            break;
        }
        // ReadFully returns a short count at the end of the file alone. A file whose size is an
        // exact multiple of the buffer takes one more read, which returns 0.
        if (n < CopyOutBufferSize)
            break;
        offset += n;
    }
    // The copy is synced before the old file is removed; otherwise a crash could take both the old
    // file and a copy not yet on disk.
    ok = ok && SysSync(target) == 0;
    // The two closes and the delete below may change errno, so the cause of the failure is kept
    // here and put back.
    const int error = errno;
    SysCloseFile(target);
    SysCloseFile(source);
    if (!ok) {
        SysDeleteFile(NativeName(ANewName));
        errno = error;
        return false;
    }
    return OSDeleteFile(AOldName);
}

// Progress of a copy: 0 at the start, then each time the percentage reaches the last reported one plus the step,
// and 100 at the end.
class TCopyProgress {
public:
    // The event is held by reference and must outlive this object. A caller that does not know the
    // total yet passes 0 and sets it later.
    TCopyProgress(const TOSPRAXCopyFileEvent& AOnCopyFile, std::string AFileName, uint16_t AStep, int64_t ATotal)
        : FOnCopyFile(AOnCopyFile), FFileName(std::move(AFileName)), FStep(AStep), FTotal(ATotal)
    {
        if (FOnCopyFile)
            FOnCopyFile(FFileName, 0);
    }
    void SetTotal(int64_t ATotal) { FTotal = ATotal; }
    void Report(int64_t ADone)
    {
        // With a total of 0, as for an empty source, there is no percentage to compute, and just
        // the 0 and 100 of the start and the end are reported.
        if (!FOnCopyFile || FTotal <= 0)
            return;
        const auto percent = static_cast<int64_t>(static_cast<double>(ADone) / static_cast<double>(FTotal) * 100.0);
        // With a total of 1,000,000 and a step of 10, 65,536 bytes are 6 percent and stay silent,
        // 131,072 are 13 and are reported, and the next report comes at 23 or more. A step of 0
        // reports on every call.
        if (percent >= FLast + FStep) {
            FLast = percent;
            // The cap covers more bytes being copied than the total taken at the start.
            FOnCopyFile(FFileName, static_cast<uint16_t>(std::min<int64_t>(percent, 100)));
        }
    }
    // Runs on success alone, after the data is through. It may repeat a 100 that Report has
    // already given, so an event handler must accept that.
    void Finish()
    {
        if (FOnCopyFile)
            FOnCopyFile(FFileName, 100);
    }

private:
    const TOSPRAXCopyFileEvent& FOnCopyFile;
    std::string FFileName;
    int64_t FStep;
    int64_t FTotal;
    int64_t FLast = 0;
};

// Holds a file's section for a scope.
class TFileSectionGuard {
public:
    // A null file is accepted and locks nothing. Copies use this for a missing second file or when
    // both ends are the same file.
    explicit TFileSectionGuard(TOSPRAXFile* AFile) : FFile(AFile)
    {
        if (FFile != nullptr)
            FFile->LockFileSection();
    }
    ~TFileSectionGuard()
    {
        if (FFile != nullptr)
            FFile->UnlockFileSection();
    }
    TFileSectionGuard(const TFileSectionGuard&) = delete;
    TFileSectionGuard& operator=(const TFileSectionGuard&) = delete;

private:
    TOSPRAXFile* FFile;
};

void PutInt32(uint8_t* ADest, int32_t AValue)
{
    // Shifting the unsigned form is well defined for negative values, and the byte order written
    // is the same on every machine. GetInt32 reads this layout back.
    const auto value = static_cast<uint32_t>(AValue);
    ADest[0] = static_cast<uint8_t>(value);
    ADest[1] = static_cast<uint8_t>(value >> 8);
    ADest[2] = static_cast<uint8_t>(value >> 16);
    ADest[3] = static_cast<uint8_t>(value >> 24);
}

int32_t GetInt32(const uint8_t* ASource)
{
    return static_cast<int32_t>(uint32_t(ASource[0]) | uint32_t(ASource[1]) << 8 | uint32_t(ASource[2]) << 16 |
                                uint32_t(ASource[3]) << 24);
}

} // namespace

// ---- TOSPRAXFile --------------------------------------------------------------------------------------------------

TOSPRAXFile::TOSPRAXFile(TOSPRAXEngineManager* AOwner) : FEngineManager(AOwner)
{
    FLocksList.reserve(16);
    FHandlesList.reserve(4);
}

TOSPRAXFile::~TOSPRAXFile() = default;

// The size the base class tracks itself; the physical file replaces this with the size the
// operating system reports.
int64_t TOSPRAXFile::GetFileSize()
{
    TCVNCriticalSectionGuard guard(FFileSection);
    return FFileSize;
}

// The caller must hold FFileSection. The pointer goes into the vector, so it is good until a
// handle is added or closed; an unknown handle gives null.
TOSPRAXFile::THandleRecord* TOSPRAXFile::FindHandle(int32_t AFileHandle)
{
    // Handles are given out in ascending order and never reused, so the list stays sorted.
    const auto it = std::lower_bound(FHandlesList.begin(), FHandlesList.end(), AFileHandle,
                                     [](const THandleRecord& ARecord, int32_t AValue) { return ARecord.Handle < AValue; });
    return it != FHandlesList.end() && it->Handle == AFileHandle ? &*it : nullptr;
}

int32_t TOSPRAXFile::AddHandle()
{
    TCVNCriticalSectionGuard guard(FFileSection);
    ++FUseCount;
    // Counting up before use keeps the list in ascending order, which FindHandle's binary search
    // depends on. A new handle starts at position 0.
    FHandlesList.push_back({++FLastHandle, 0});
    return FLastHandle;
}

// An unknown handle reads as position 0, which a caller cannot tell from a handle at the start of
// the file.
int64_t TOSPRAXFile::HandlePosition(int32_t AFileHandle)
{
    TCVNCriticalSectionGuard guard(FFileSection);
    const THandleRecord* record = FindHandle(AFileHandle);
    return record != nullptr ? record->Position : 0;
}

int32_t TOSPRAXFile::CreateNew()
{
    TCVNCriticalSectionGuard guard(FFileSection);
    // AddHandle enters the section again while it is held here, which is why the section must be
    // re-entrant.
    const int32_t handle = AddHandle();
    FFileSize = 0;
    return handle;
}

int32_t TOSPRAXFile::Open()
{
    return AddHandle();
}

// An unknown handle changes nothing and is not an error. The use count drops together with the
// list entry, so the manager can take a count of 0 to mean that nobody has the file open.
int32_t TOSPRAXFile::Close(int32_t AFileHandle)
{
    TCVNCriticalSectionGuard guard(FFileSection);
    THandleRecord* record = FindHandle(AFileHandle);
    if (record != nullptr) {
        // The pointer is turned back into an index, because erase takes an iterator and FindHandle
        // returns an address.
        FHandlesList.erase(FHandlesList.begin() + (record - FHandlesList.data()));
        if (FUseCount > 0)
            --FUseCount;
    }
    return 0;
}

int32_t TOSPRAXFile::Rename(const std::string& ANewName)
{
    // Changes the name alone. The name is also the sort key of the manager's list, so a listed
    // object must be taken out and inserted again afterwards, as the manager's RenameFile does.
    FFileName = ANewName;
    return 0;
}

// There is nothing to remove here; an in-memory file loses its content when the manager's list
// drops the object.
int32_t TOSPRAXFile::Delete()
{
    return 0;
}

// Works out how many bytes can be read and moves the position, but transfers no data. The
// in-memory file calls this and does the copying itself.
int32_t TOSPRAXFile::Read(int32_t AFileHandle, void* /*ABuffer*/, int32_t ANumBytes)
{
    TCVNCriticalSectionGuard guard(FFileSection);
    THandleRecord* record = FindHandle(AFileHandle);
    if (record == nullptr || ANumBytes <= 0 || record->Position < 0 || record->Position > FFileSize)
        return 0;
    // At position 90 of a 100-byte file, a request for 20 returns 10 and leaves the position at
    // 100.
    if (record->Position + ANumBytes > FFileSize) {
        const auto count = static_cast<int32_t>(FFileSize - record->Position);
        record->Position = FFileSize;
        return count;
    }
    record->Position += ANumBytes;
    return ANumBytes;
}

int32_t TOSPRAXFile::Write(int32_t AFileHandle, const void* /*ABuffer*/, int32_t ANumBytes)
{
    TCVNCriticalSectionGuard guard(FFileSection);
    THandleRecord* record = FindHandle(AFileHandle);
    if (record == nullptr || ANumBytes < 0 || record->Position < 0)
        return 0;
    // A write of no bytes sets the file size to the handle's position, which may cut the file or
    // extend it. The copy streams use this to drop an old tail.
    if (ANumBytes == 0) {
        FFileSize = record->Position;
        return 0;
    }
    // Writing inside the file leaves its size alone. From position 90 of a 100-byte file, 5 bytes
    // keep it at 100 and 20 bytes make it 110.
    FFileSize = std::max(FFileSize, record->Position + ANumBytes);
    record->Position += ANumBytes;
    return ANumBytes;
}

bool TOSPRAXFile::Flush(int32_t /*AFileHandle*/)
{
    return true;
}

int64_t TOSPRAXFile::Seek(int32_t AFileHandle, int64_t APosition, uint16_t AFrom)
{
    TCVNCriticalSectionGuard guard(FFileSection);
    THandleRecord* record = FindHandle(AFileHandle);
    if (record == nullptr)
        return 0;
    // 0 counts from the start, 1 from the current position and 2 from the end; any other value
    // leaves the position as it is. The result may be negative or past the end, which the read and
    // write methods deal with, not this one.
    switch (AFrom) {
    case 0:
        record->Position = APosition;
        break;
    case 1:
        record->Position += APosition;
        break;
    case 2:
        // Calls GetFileSize instead of using FFileSize, because a physical file does not keep its
        // size in that field.
        record->Position = GetFileSize() + APosition;
        break;
    default:
        break;
    }
    return record->Position;
}

bool TOSPRAXFile::Lock(int64_t AOffset, int64_t ALockLength)
{
    // The last test refuses a range whose final byte would lie beyond INT64_MAX, so the sum below
    // cannot overflow.
    if (AOffset < 0 || ALockLength <= 0 || AOffset > INT64_MAX - (ALockLength - 1))
        return false;
    // The end is inclusive: offset 100 with length 10 covers 100 to 109, and a lock that starts at
    // 110 does not touch it.
    const int64_t end = AOffset + (ALockLength - 1);
    TCVNCriticalSectionGuard guard(FLockSection);
    // Held ranges are sorted and do not overlap, so it is enough to look at the neighbours. With
    // 100-109 and 200-209 held, offset 105 fails on the range before it, 150 with length 60 fails
    // on the range after it, and 110 with length 90 fits. No owner is recorded, so even the holder
    // of a range cannot lock it again.
    const auto position = std::lower_bound(FLocksList.begin(), FLocksList.end(), AOffset,
                                           [](const TLockRecord& ARecord, int64_t AValue) { return ARecord.Start < AValue; });
    if (position != FLocksList.end() && position->Start == AOffset)
        return false;
    if (position != FLocksList.begin() && std::prev(position)->End >= AOffset)
        return false;
    if (position != FLocksList.end() && position->Start <= end)
        return false;
    if (FLocksList.size() == FLocksList.capacity())
        FLocksList.reserve(FLocksList.capacity() + 1024);
    // The place is searched again because reserve may have moved the vector and made the earlier
    // iterator invalid.
    FLocksList.insert(std::lower_bound(FLocksList.begin(), FLocksList.end(), AOffset,
                                       [](const TLockRecord& ARecord, int64_t AValue) { return ARecord.Start < AValue; }),
                      TLockRecord{AOffset, end, ALockLength});
    return true;
}

// The start alone identifies a lock, and the whole range taken with it is freed whatever length is
// given. A start inside a held range does not match and gives false.
bool TOSPRAXFile::Unlock(int64_t AOffset, int64_t /*ALockLength*/)
{
    TCVNCriticalSectionGuard guard(FLockSection);
    const auto position = std::lower_bound(FLocksList.begin(), FLocksList.end(), AOffset,
                                           [](const TLockRecord& ARecord, int64_t AValue) { return ARecord.Start < AValue; });
    if (position == FLocksList.end() || position->Start != AOffset)
        return false;
    FLocksList.erase(position);
    return true;
}

bool TOSPRAXFile::UnlockMany(const std::vector<TCVNFileRange>& ARanges)
{
    bool result = true;
    // Unlock stands before the && so that every range is tried, even after one has failed.
    for (const TCVNFileRange& range : ARanges)
        result = Unlock(range.Offset, range.Count) && result;
    return result;
}

// ---- TOSPRAXMemoryFile --------------------------------------------------------------------------------------------

void TOSPRAXMemoryFile::ResizeFileBuffer(int64_t ANewSize)
{
    // A size of 0 releases all blocks. Any other smaller size keeps them, since the loop below can
    // only add.
    if (ANewSize <= 0) {
        FFileBuffers.clear();
        FFileBufferSize = 0;
        return;
    }
    // Rounds up to whole blocks: one byte more than BlockSize needs two blocks.
    const int64_t rounded = (ANewSize + BlockSize - 1) / BlockSize * BlockSize;
    while (FFileBufferSize < rounded) {
        FFileBuffers.push_back(std::make_unique<uint8_t[]>(BlockSize)); // zero-filled
        // The buffer size is raised block by block, after the block is in the list, so an
        // allocation that fails midway leaves both in agreement.
        FFileBufferSize += BlockSize;
    }
}

void TOSPRAXMemoryFile::CopyOut(int64_t AOffset, void* ABuffer, int64_t ACount) const
{
    auto* bytes = static_cast<uint8_t*>(ABuffer);
    // Splits the range at block borders. Starting 10 bytes before a border, 30 bytes are copied as
    // 10 and then 20. There is no range check here, so callers must stay within the allocated
    // blocks.
    while (ACount > 0) {
        const int64_t inBlock = AOffset % BlockSize;
        const int64_t n = std::min(ACount, BlockSize - inBlock);
        std::memcpy(bytes, FFileBuffers[static_cast<size_t>(AOffset / BlockSize)].get() + inBlock,
                    static_cast<size_t>(n));
        bytes += n;
        AOffset += n;
        ACount -= n;
    }
}

// The blocks must already reach the end of the range; Write and WriteAt call ResizeFileBuffer
// first for that reason.
void TOSPRAXMemoryFile::CopyIn(int64_t AOffset, const void* ABuffer, int64_t ACount)
{
    const auto* bytes = static_cast<const uint8_t*>(ABuffer);
    while (ACount > 0) {
        const int64_t inBlock = AOffset % BlockSize;
        const int64_t n = std::min(ACount, BlockSize - inBlock);
        std::memcpy(FFileBuffers[static_cast<size_t>(AOffset / BlockSize)].get() + inBlock, bytes,
                    static_cast<size_t>(n));
        bytes += n;
        AOffset += n;
        ACount -= n;
    }
}

void TOSPRAXMemoryFile::ZeroRange(int64_t AFrom, int64_t ATo)
{
    // The upper end is held to the allocated blocks, so no block that does not exist is touched.
    ATo = std::min(ATo, FFileBufferSize);
    while (AFrom < ATo) {
        const int64_t inBlock = AFrom % BlockSize;
        const int64_t n = std::min(ATo - AFrom, BlockSize - inBlock);
        std::memset(FFileBuffers[static_cast<size_t>(AFrom / BlockSize)].get() + inBlock, 0, static_cast<size_t>(n));
        AFrom += n;
    }
}

void TOSPRAXMemoryFile::SetSize(int64_t ANewSize)
{
    // The bytes past the end are always zero, so a file that grows again (by a write past its end or a zero-byte
    // write) reads zeros there, as a disk file does.
    if (ANewSize < FFileSize)
        ZeroRange(ANewSize, FFileSize);
    // The blocks are provided before FFileSize changes. If the allocation throws, the old size
    // still stands and Write can report the error.
    ResizeFileBuffer(ANewSize);
    FFileSize = ANewSize;
}

int32_t TOSPRAXMemoryFile::CreateNew()
{
    TCVNCriticalSectionGuard guard(FFileSection);
    // The old blocks are released, so a file created again over an idle one starts without its
    // former content.
    ResizeFileBuffer(0);
    return TOSPRAXFile::CreateNew();
}

int32_t TOSPRAXMemoryFile::Read(int32_t AFileHandle, void* ABuffer, int32_t ANumBytes)
{
    TCVNCriticalSectionGuard guard(FFileSection);
    // The position is taken before the base class moves it. The section is held across both steps,
    // so no other thread can shift the handle or cut the file in between.
    const int64_t position = HandlePosition(AFileHandle);
    const int32_t count = TOSPRAXFile::Read(AFileHandle, ABuffer, ANumBytes);
    if (count > 0)
        CopyOut(position, ABuffer, count);
    return count;
}

int32_t TOSPRAXMemoryFile::Write(int32_t AFileHandle, const void* ABuffer, int32_t ANumBytes)
{
    TCVNCriticalSectionGuard guard(FFileSection);
    THandleRecord* record = FindHandle(AFileHandle);
    if (record == nullptr || ANumBytes < 0 || record->Position < 0)
        return 0;
    try {
        if (ANumBytes == 0) {
            SetSize(record->Position);
            return 0;
        }
        const int64_t position = record->Position;
        // Room is made before any byte or counter changes. If memory runs out, size and position
        // are as before, and the caller gets the negative out-of-memory code.
        if (position + ANumBytes > FFileSize)
            ResizeFileBuffer(position + ANumBytes);
        CopyIn(position, ABuffer, ANumBytes);
        // The base class now raises the size and moves the position; the bytes are already in
        // place.
        return TOSPRAXFile::Write(AFileHandle, ABuffer, ANumBytes);
    } catch (const std::bad_alloc&) {
        return -OSPRAX_OSENOMEM;
    }
}

// Works from the given offset and leaves the handles' positions alone. An offset at or past the
// end returns 0, and a range that crosses the end is shortened to what is there.
int32_t TOSPRAXMemoryFile::ReadAt(int64_t AOffset, void* ABuffer, int32_t ANumBytes)
{
    TCVNCriticalSectionGuard guard(FFileSection);
    if (AOffset < 0 || ANumBytes <= 0 || AOffset >= FFileSize)
        return 0;
    const auto count = static_cast<int32_t>(std::min<int64_t>(ANumBytes, FFileSize - AOffset));
    CopyOut(AOffset, ABuffer, count);
    return count;
}

int32_t TOSPRAXMemoryFile::WriteAt(int64_t AOffset, const void* ABuffer, int32_t ANumBytes)
{
    TCVNCriticalSectionGuard guard(FFileSection);
    if (AOffset < 0 || ANumBytes < 0)
        return 0;
    try {
        if (AOffset + ANumBytes > FFileSize) {
            // The resize comes first because it can throw; FFileSize must not claim bytes that
            // have no block. Blocks arrive zero-filled, so a gap before AOffset reads as zeros.
            ResizeFileBuffer(AOffset + ANumBytes);
            FFileSize = AOffset + ANumBytes;
        }
        CopyIn(AOffset, ABuffer, ANumBytes);
        return ANumBytes;
    } catch (const std::bad_alloc&) {
        return -OSPRAX_OSENOMEM;
    }
}

// ---- TOSPRAXPhysicalFile ------------------------------------------------------------------------------------------

TOSPRAXPhysicalFile::~TOSPRAXPhysicalFile()
{
    CloseHandle();
}

// May be called repeatedly. Closing the handle also gives up the share lock, and the lock target
// goes with it because it describes the closed handle.
void TOSPRAXPhysicalFile::CloseHandle()
{
    if (FPhysicalHandle != OSInvalidHandle) {
        OSCloseFile(FPhysicalHandle);
        FPhysicalHandle = OSInvalidHandle;
        FHasLockTarget = false;
    }
}

// The lock target is fetched once for each opened handle and used by every later lock call.
// Without one, Lock and Unlock fall back to the calls that take the handle alone.
void TOSPRAXPhysicalFile::TakeHandle(TOSPRAXFileHandle AHandle)
{
    FPhysicalHandle = AHandle;
    FHasLockTarget = OSGetFileLockTarget(AHandle, FLockTarget);
}

std::string TOSPRAXPhysicalFile::ResolveFileName(const std::string& AName)
{
    // The exact spelling wins if it exists. Otherwise the folder is listed for a last component
    // that differs in letter case alone: "data/orders.dat" finds "data/Orders.DAT". The directory
    // part has to match exactly.
    const std::string name = NormalName(AName);
    if (name.empty() || NativeExists(name))
        return name;
    std::string directory;
    std::string file;
    SplitName(name, directory, file);
    if (file.empty())
        return name;
    std::vector<std::string> matches;
    // Names from the folder arrive as UTF-8 and are brought into the engine's form before the
    // comparison. The whole folder is gone through, so that several spellings can be sorted and
    // one picked.
    const bool listed = SysListFolder(directory.empty() ? "." : NativeName(directory), [&](const std::string& AName) {
        const std::string candidate = UnicodeToAnsi(UTF8ToString(AName));
        if (CompareTextNoCase(candidate, file) == 0)
            matches.push_back(candidate);
        return true;
    });
    if (!listed)
        return name;
    // With no match the name comes back as given, which is what CreateNew needs to make a new
    // file.
    if (matches.empty())
        return name;
    // Several spellings of one name: the same one every time.
    std::sort(matches.begin(), matches.end());
    return directory + matches.front();
}

TOSPRAXFileHandle TOSPRAXPhysicalFile::OpenShared(const std::string& AName, bool AReadOnly, bool AExclusive,
                                                  bool& AWritable)
{
    TOSPRAXFileHandle handle = OSInvalidHandle;
    // An exclusive open holds the share byte alone, which takes a descriptor open for writing; a read-only exclusive
    // open uses one when the file allows it and refuses writes itself.
    if (AReadOnly && AExclusive)
        handle = OSOpenFile(AName, false, true, false, false);
    if (handle == OSInvalidHandle)
        handle = OSOpenFile(AName, AReadOnly, AExclusive, false, false);
    if (handle == OSInvalidHandle)
        return OSInvalidHandle;
    // The descriptor is asked what it can do, because either of the two opens above may have
    // produced it.
    const bool writableHandle = IsWritableHandle(handle);
    bool shared;
    // Shared locks go together, while an exclusive one conflicts with all others. Ordinary opens
    // therefore keep exclusive ones out and the other way round, between processes too.
    if (!AExclusive)
        shared = SetShareLock(handle, lkShared);
    else if (writableHandle)
        shared = SetShareLock(handle, lkExclusive);
    else
        // A file that cannot be opened for writing: the open keeps the byte shared, after making sure that no other
        // process has the file open.
        shared = ShareLockFree(handle) && SetShareLock(handle, lkShared);
    if (!shared) {
        OSCloseFile(handle);
        // Set after the close, so that a sharing conflict reaches the caller as access denied and
        // not as whatever the close left behind.
        errno = EACCES;
        return OSInvalidHandle;
    }
    // A read-only open may sit on a writable descriptor. It still reports itself as not writable
    // here, and that is what makes WriteAt refuse it.
    AWritable = writableHandle && !AReadOnly;
    return handle;
}

int32_t TOSPRAXPhysicalFile::Open()
{
    TCVNCriticalSectionGuard guard(FFileSection);
    // The first open gets the descriptor; later ones share it and receive just a handle number
    // with its own position.
    if (FPhysicalHandle == OSInvalidHandle) {
        FMarkedReadOnly = false;
        const std::string name = ResolveFileName(FFileName);
        // Negative means that the file could not be examined, 1 that it is marked read-only. The
        // mark is kept apart from FReadOnly, so the caller can tell a marked file from one that
        // was opened for reading by request or by the retry below.
        const int readOnly = OSFileIsReadOnly(name);
        if (readOnly < 0)
            return -FEngineManager->OSError();
        if (readOnly == 1) {
            FReadOnly = true;
            FMarkedReadOnly = true;
        }
        bool writable = false;
        TOSPRAXFileHandle handle = OpenShared(name, FReadOnly, FExclusive, writable);
        if (handle == OSInvalidHandle && !FReadOnly) {
            // The first failure is put back if the read-only attempt fails too, so the error
            // reported belongs to the open that was asked for.
            const int error = errno;
            handle = OpenShared(name, true, FExclusive, writable);
            if (handle != OSInvalidHandle)
                FReadOnly = true;
            else
                errno = error;
        }
        if (handle == OSInvalidHandle)
            return -FEngineManager->OSError();
        TakeHandle(handle);
        FWritable = writable;
        // The spelling found on disk is kept, so that a later rename or delete of the open file
        // works on the same entry.
        FOSName = name;
    }
    return AddHandle();
}

int32_t TOSPRAXPhysicalFile::CreateNew()
{
    TCVNCriticalSectionGuard guard(FFileSection);
    CloseHandle();
    // An existing file in another letter case is taken over and emptied, so no second spelling
    // appears beside it.
    const std::string name = ResolveFileName(FFileName);
    const int handle = OpenOrCreate(name);
    if (handle < 0)
        return -FEngineManager->OSError();
    // Nothing is cut while another process has the file open.
    if (!SetShareLock(handle, lkExclusive)) {
        OSCloseFile(handle);
        errno = EACCES;
        return -FEngineManager->OSError();
    }
    // The cut comes after the exclusive lock, which then stays with the handle and keeps other
    // processes out while the new file is open.
    if (SysSetHandleSize(handle, 0) != 0) {
        // Closing may change errno, and OSError builds its code from it, so the value is saved and
        // put back.
        const int error = errno;
        OSCloseFile(handle);
        errno = error;
        return -FEngineManager->OSError();
    }
    TakeHandle(handle);
    FWritable = true;
    FReadOnly = false;
    FMarkedReadOnly = false;
    FOSName = name;
    return TOSPRAXFile::CreateNew();
}

int32_t TOSPRAXPhysicalFile::Close(int32_t AFileHandle)
{
    TCVNCriticalSectionGuard guard(FFileSection);
    // The base class drops the handle first; the descriptor and its share lock go with the last
    // handle.
    TOSPRAXFile::Close(AFileHandle);
    if (FUseCount == 0)
        CloseHandle();
    return 0;
}

int32_t TOSPRAXPhysicalFile::WithFileAlone(const std::string& AName, const std::function<bool()>& AOperation)
{
    // Renaming and deleting take no write permission on the file itself: a read-only file only has to be alone.
    bool writable = false;
    // With the file already open here, its own share lock stands and a second open could clash
    // with it, so none is made. Otherwise a temporary exclusive open shows that nobody else has
    // the file, and it is held while the operation runs.
    const TOSPRAXFileHandle handle = FPhysicalHandle != OSInvalidHandle
                                         ? OSInvalidHandle
                                         : OpenShared(AName, true, true, writable);
    if (FPhysicalHandle == OSInvalidHandle && handle == OSInvalidHandle)
        return -FEngineManager->OSError();
    const bool done = AOperation();
    // The close below may overwrite the operation's error, so it is kept across it.
    const int error = errno;
    if (handle != OSInvalidHandle)
        OSCloseFile(handle);
    if (!done) {
        errno = error;
        return -FEngineManager->OSError();
    }
    return 0;
}

int32_t TOSPRAXPhysicalFile::Rename(const std::string& ANewName)
{
    TCVNCriticalSectionGuard guard(FFileSection);
    // An open file goes by the spelling it was opened with; a closed one is looked up on disk now.
    const std::string oldName = FPhysicalHandle != OSInvalidHandle ? FOSName : ResolveFileName(FFileName);
    // The new name is looked up without regard to case as well, so a rename to "ORDERS" is refused
    // while another file "orders" stands in that folder.
    const std::string newName = NormalName(ANewName);
    // A name that differs only in letter case names the same file.
    if (CompareFileNames(oldName, newName, false) != 0 && NativeExists(ResolveFileName(newName))) {
        errno = EEXIST;
        return -FEngineManager->OSError();
    }
    const int32_t result = WithFileAlone(oldName, [&] {
        if (OSRenameFile(oldName, newName))
            return true;
        // EXDEV means that the two names lie on different file systems, where a rename cannot
        // work. Any other error is passed on without a copy being tried.
        return errno == EXDEV && CopyAcrossFileSystems(oldName, newName);
    });
    if (result == 0) {
        // Both names change after success alone, so a failed rename leaves the object pointing at
        // the file that is still there.
        TOSPRAXFile::Rename(newName);
        FOSName = newName;
    }
    return result;
}

int32_t TOSPRAXPhysicalFile::Delete()
{
    TCVNCriticalSectionGuard guard(FFileSection);
    const std::string name = FPhysicalHandle != OSInvalidHandle ? FOSName : ResolveFileName(FFileName);
    return WithFileAlone(name, [&] { return OSDeleteFile(name); });
}

// Asked of the system each time, because other processes can change the file. The result 0 stands
// both for an empty file and for a status that could not be read.
int64_t TOSPRAXPhysicalFile::GetFileSize()
{
    TCVNCriticalSectionGuard guard(FFileSection);
    TCVNFileStatus status;
    if (FPhysicalHandle != OSInvalidHandle)
        return SysGetHandleStatus(FPhysicalHandle, status) ? status.Size : 0;
    return SysGetFileStatus(NativeName(ResolveFileName(FFileName)), status) ? status.Size : 0;
}

int32_t TOSPRAXPhysicalFile::Read(int32_t AFileHandle, void* ABuffer, int32_t ANumBytes)
{
    TCVNCriticalSectionGuard guard(FFileSection);
    THandleRecord* record = FindHandle(AFileHandle);
    if (record == nullptr || ANumBytes <= 0 || record->Position < 0)
        return 0;
    const int32_t count = ReadAt(record->Position, ABuffer, ANumBytes);
    // The position moves by what was really read, so after an error it stays put and the read can
    // be repeated.
    if (count > 0)
        record->Position += count;
    return count;
}

int32_t TOSPRAXPhysicalFile::Write(int32_t AFileHandle, const void* ABuffer, int32_t ANumBytes)
{
    TCVNCriticalSectionGuard guard(FFileSection);
    THandleRecord* record = FindHandle(AFileHandle);
    if (record == nullptr || ANumBytes < 0 || record->Position < 0)
        return 0;
    if (ANumBytes == 0) {
        // Cutting or extending needs write permission just as data does, but this path does not go
        // through WriteAt, so the check is made here.
        if (!FWritable) {
            errno = EACCES;
            return -FEngineManager->OSError();
        }
        if (SysSetHandleSize(FPhysicalHandle, record->Position) != 0)
            return -FEngineManager->OSError();
        return 0;
    }
    const int32_t count = WriteAt(record->Position, ABuffer, ANumBytes);
    if (count > 0)
        record->Position += count;
    return count;
}

// Takes its own offset and does not enter the file section; handle positions are left alone. A
// short count means the end of the file, and a negative result is an error code.
int32_t TOSPRAXPhysicalFile::ReadAt(int64_t AOffset, void* ABuffer, int32_t ANumBytes)
{
    if (FPhysicalHandle == OSInvalidHandle) {
        errno = EBADF;
        return -FEngineManager->OSError();
    }
    if (AOffset < 0 || ANumBytes <= 0)
        return 0;
    const int32_t count = ReadFully(FPhysicalHandle, AOffset, ABuffer, ANumBytes);
    return count < 0 ? -FEngineManager->OSError() : count;
}

int32_t TOSPRAXPhysicalFile::WriteAt(int64_t AOffset, const void* ABuffer, int32_t ANumBytes)
{
    if (FPhysicalHandle == OSInvalidHandle || !FWritable) {
        // errno is set by hand since no system call has failed: a bad descriptor for a closed
        // file, access denied for one opened for reading.
        errno = FPhysicalHandle == OSInvalidHandle ? EBADF : EACCES;
        return -FEngineManager->OSError();
    }
    if (AOffset < 0 || ANumBytes < 0)
        return 0;
    const int32_t count = WriteFully(FPhysicalHandle, AOffset, ABuffer, ANumBytes);
    return count < 0 ? -FEngineManager->OSError() : count;
}

bool TOSPRAXPhysicalFile::Flush(int32_t /*AFileHandle*/)
{
    TCVNCriticalSectionGuard guard(FFileSection);
    if (FPhysicalHandle == OSInvalidHandle || OSFlushFile(FPhysicalHandle))
        return FPhysicalHandle != OSInvalidHandle;
    // Called for its effect of recording the error; the caller gets just false and raises its own
    // error.
    FEngineManager->OSError();
    return false;
}

// Gives no result, so a caller that must know whether its data reached the disk has to use Flush.
void TOSPRAXPhysicalFile::StartWriteBack()
{
    TCVNCriticalSectionGuard guard(FFileSection);
    if (FPhysicalHandle != OSInvalidHandle)
        OSStartFileWriteBack(FPhysicalHandle);
}

int64_t TOSPRAXPhysicalFile::Seek(int32_t AFileHandle, int64_t APosition, uint16_t AFrom)
{
    return TOSPRAXFile::Seek(AFileHandle, APosition, AFrom);
}

// Disk locks go to the operating system, where other processes see them; the base class's
// in-process table is not used for them.
bool TOSPRAXPhysicalFile::Lock(int64_t AOffset, int64_t ALockLength)
{
    if (FPhysicalHandle == OSInvalidHandle)
        return false;
    return FHasLockTarget ? OSLockFile(FPhysicalHandle, FLockTarget, AOffset, ALockLength)
                          : OSLockFile(FPhysicalHandle, AOffset, ALockLength);
}

bool TOSPRAXPhysicalFile::Unlock(int64_t AOffset, int64_t ALockLength)
{
    if (FPhysicalHandle == OSInvalidHandle)
        return false;
    return FHasLockTarget ? OSUnlockFile(FPhysicalHandle, FLockTarget, AOffset, ALockLength)
                          : OSUnlockFile(FPhysicalHandle, AOffset, ALockLength);
}

bool TOSPRAXPhysicalFile::UnlockMany(const std::vector<TCVNFileRange>& ARanges)
{
    if (FPhysicalHandle == OSInvalidHandle)
        return false;
    // Without a lock target the base class goes through the list and releases the ranges one by
    // one through Unlock.
    return FHasLockTarget ? OSUnlockFileRanges(FPhysicalHandle, FLockTarget, ARanges) : TOSPRAXFile::UnlockMany(ARanges);
}

bool TOSPRAXPhysicalFile::WidenLock(int64_t AOffset, int64_t ALockLength, size_t AHeldWithin)
{
    // There is no fallback: without a lock target the answer is false, and the caller has to
    // manage with the locks it already holds. NarrowLock answers the same way.
    return FPhysicalHandle != OSInvalidHandle && FHasLockTarget &&
           OSWidenFileLock(FPhysicalHandle, FLockTarget, AOffset, ALockLength, AHeldWithin);
}

bool TOSPRAXPhysicalFile::NarrowLock(int64_t AOffset, int64_t ALockLength, const std::vector<TCVNFileRange>& AKeep)
{
    return FPhysicalHandle != OSInvalidHandle && FHasLockTarget &&
           OSNarrowFileLock(FPhysicalHandle, FLockTarget, AOffset, ALockLength, AKeep);
}

// ---- Engine manager: file lists -----------------------------------------------------------------------------------

void TOSPRAXEngineManager::ClearFileLists()
{
    {
        // The inner block frees this lock before the next is taken, so the two list locks are not
        // held together.
        TCVNReadWriteLockWriteGuard guard(FPhysicalFileListSection, OSPRAXInfinite);
        FPhysicalFileList.Clear();
    }
    TCVNReadWriteLockWriteGuard guard(FMemoryFileListSection, OSPRAXInfinite);
    FMemoryFileList.Clear();
}

// Takes no lock, so the caller must hold the one of the list and keep it for as long as it uses
// the index. A miss gives the place for insertion: in a list of B and D, C compares above B and
// below D and gets index 1. An empty list gives 0.
bool TOSPRAXEngineManager::FindFile(const std::string& AValue, bool AIsMemory, int& AIndexPos)
{
    const std::string name = NormalName(AValue);
    const TOSPRAXObjectList& list = AIsMemory ? FMemoryFileList : FPhysicalFileList;
    int low = 0;
    int high = list.Count() - 1;
    while (low <= high) {
        const int middle = (low + high) / 2;
        const int result = CompareFileNames(list.ObjectAs<TOSPRAXFile>(middle)->FileName(), name, AIsMemory);
        if (result == 0) {
            AIndexPos = middle;
            return true;
        }
        if (result < 0)
            low = middle + 1;
        else
            high = middle - 1;
    }
    AIndexPos = low;
    return false;
}

int32_t TOSPRAXEngineManager::ListedFileCount(bool AIsMemory)
{
    TCVNReadWriteLockReadGuard guard(AIsMemory ? FMemoryFileListSection : FPhysicalFileListSection, OSPRAXInfinite);
    return (AIsMemory ? FMemoryFileList : FPhysicalFileList).Count();
}

bool TOSPRAXEngineManager::FileExists(const std::string& AValue, bool AIsMemory, bool /*AIsHidden*/)
{
    if (AIsMemory) {
        TCVNReadWriteLockReadGuard guard(FMemoryFileListSection, OSPRAXInfinite);
        int position = 0;
        return FindFile(AValue, true, position);
    }
    // Disk files are looked for on disk and not in the list, which holds just the files this
    // manager has open.
    return OSFileExists(TOSPRAXPhysicalFile::ResolveFileName(AValue));
}

void TOSPRAXEngineManager::GetFileNames(bool AIsMemory, const std::string& ADirMask, bool AIncludePath,
                                        bool AIncludeExtensions, std::vector<std::string>& AList)
{
    AList.clear();
    const std::string mask = NormalName(ADirMask);
    if (!AIsMemory) {
        ListFileNames(AList, mask, AIncludeExtensions);
        return;
    }
    TCVNReadWriteLockReadGuard guard(FMemoryFileListSection, OSPRAXInfinite);
    for (int i = 0; i < FMemoryFileList.Count(); ++i) {
        const std::string& fileName = FMemoryFileList.ObjectAs<TOSPRAXFile>(i)->FileName();
        // The mask is matched against the whole stored name, directory included.
        if (!WildcardMatch(fileName, mask, false, false, '\0'))
            continue;
        std::string directory;
        std::string file;
        SplitName(fileName, directory, file);
        if (!AIncludeExtensions)
            file = RemoveFileExtension(file);
        AList.push_back(AIncludePath ? AddTrailingBackslash(TrimBackslashes(directory)) + file : file);
    }
}

// Joins the directory, the first five characters of the thread's number and a counter, and tries
// counters from 0 until a name is free. Thread 1234567 with ".tmp" starts at "123450.tmp". The
// name is not reserved; it can be taken by others until the caller creates the file.
std::string TOSPRAXEngineManager::GetTempFileName(const std::string& ATempDirectory, const std::string& AExtension,
                                                  bool AIsMemory, bool AIsHidden)
{
    const std::string prefix = AddTrailingBackslash(ATempDirectory) + LeftStr(std::to_string(GetThreadIDValue()), 5);
    for (uint32_t counter = 0;; ++counter) {
        std::string name = prefix + std::to_string(counter) + AExtension;
        if (!FileExists(name, AIsMemory, AIsHidden))
            return name;
    }
}

int32_t TOSPRAXEngineManager::CreateFile(const std::string& AValue, bool AIsMemory, TOSPRAXFile*& ANewFile,
                                         bool AIsTemporary, bool AIsHidden)
{
    const std::string name = NormalName(AValue);
    TCVNReadWriteLockWriteGuard guard(AIsMemory ? FMemoryFileListSection : FPhysicalFileListSection, OSPRAXInfinite);
    TOSPRAXObjectList& list = AIsMemory ? FMemoryFileList : FPhysicalFileList;
    int position = 0;
    // An object with this name may be in use, which refuses the call, or idle, as in-memory files
    // are between opens. An idle one is emptied and used again with the new flags.
    if (FindFile(name, AIsMemory, position)) {
        auto* file = list.ObjectAs<TOSPRAXFile>(position);
        if (file->UseCount() > 0)
            return -OSPRAX_OSEACCES;
        // A created file belongs to its creator alone until it is closed; OpenFile turns down
        // other handles because of this flag.
        file->SetExclusive(true);
        file->SetTemporary(AIsTemporary);
        file->SetHidden(AIsHidden);
        ANewFile = file;
        return file->CreateNew();
    }
    std::unique_ptr<TOSPRAXFile> file;
    if (AIsMemory)
        file = std::make_unique<TOSPRAXMemoryFile>(this);
    else
        file = std::make_unique<TOSPRAXPhysicalFile>(this);
    file->SetFileName(name);
    file->SetExclusive(true);
    file->SetTemporary(AIsTemporary);
    file->SetHidden(AIsHidden);
    // The file is created before it goes into the list. On failure the unique pointer destroys the
    // object and the list never sees it.
    const int32_t result = file->CreateNew();
    if (result < 0)
        return result;
    ANewFile = file.get();
    // The index from FindFile still holds because the write lock was kept throughout. The list
    // takes over ownership here.
    list.Insert(position, file.release());
    return result;
}

int32_t TOSPRAXEngineManager::OpenFile(const std::string& AValue, bool AIsMemory, TOSPRAXFile*& ANewFile,
                                       bool& AIsMarkedReadOnly, bool& AIsReadOnly, bool AIsExclusive,
                                       bool AIsTemporary, bool AIsHidden)
{
    const std::string name = NormalName(AValue);
    TCVNReadWriteLockWriteGuard guard(AIsMemory ? FMemoryFileListSection : FPhysicalFileListSection, OSPRAXInfinite);
    TOSPRAXObjectList& list = AIsMemory ? FMemoryFileList : FPhysicalFileList;
    int position = 0;
    TOSPRAXFile* file = nullptr;
    int32_t result;
    if (FindFile(name, AIsMemory, position)) {
        file = list.ObjectAs<TOSPRAXFile>(position);
        // A file in use can be shared if neither the earlier open nor this one is exclusive;
        // otherwise access is denied.
        if (file->UseCount() > 0) {
            if (file->Exclusive() || AIsExclusive)
                return -OSPRAX_OSEACCES;
            // Another handle on an open file: its descriptor and flags are those of the first open, so a read-write
            // request on a file open for reading comes back read-only.
            result = file->Open();
            if (result < 0)
                return result;
            ANewFile = file;
            AIsMarkedReadOnly = file->MarkedReadOnly();
            // A read-only request stays read-only even if the file was first opened for writing.
            AIsReadOnly = AIsReadOnly || file->ReadOnly();
            return result;
        }
        // An idle object carries the flags of its last use, so all of them are set anew before it
        // is opened.
        file->SetExclusive(AIsExclusive);
        file->SetTemporary(AIsTemporary);
        file->SetHidden(AIsHidden);
        file->SetReadOnly(AIsReadOnly);
        result = file->Open();
        if (result < 0)
            return result;
    } else {
        // An in-memory file that is not listed exists nowhere else, while a missing disk entry
        // just means that it is not open yet.
        if (AIsMemory)
            return -OSPRAX_OSENOENT;
        auto newFile = std::make_unique<TOSPRAXPhysicalFile>(this);
        newFile->SetFileName(name);
        newFile->SetExclusive(AIsExclusive);
        newFile->SetTemporary(AIsTemporary);
        newFile->SetHidden(AIsHidden);
        newFile->SetReadOnly(AIsReadOnly);
        // Opened before it is listed, so a file that fails to open leaves no entry behind.
        result = newFile->Open();
        if (result < 0)
            return result;
        file = newFile.get();
        list.Insert(position, newFile.release());
    }
    ANewFile = file;
    AIsMarkedReadOnly = file->MarkedReadOnly();
    AIsReadOnly = file->ReadOnly();
    return result;
}

int32_t TOSPRAXEngineManager::CloseFile(TOSPRAXFile* AExistingFile, bool AIsMemory, int32_t AFileHandle)
{
    if (AExistingFile == nullptr)
        return -OSPRAX_OSENOENT;
    TCVNReadWriteLockWriteGuard guard(AIsMemory ? FMemoryFileListSection : FPhysicalFileListSection, OSPRAXInfinite);
    TOSPRAXObjectList& list = AIsMemory ? FMemoryFileList : FPhysicalFileList;
    // Found by identity, so that a file object already gone is never touched.
    const int position = list.Find(AExistingFile);
    if (position < 0 || AExistingFile->UseCount() == 0)
        return -OSPRAX_OSENOENT;
    AExistingFile->Close(AFileHandle);
    // Other handles still use the object, so it stays, along with its descriptor.
    if (AExistingFile->UseCount() > 0)
        return 0;
    if (AIsMemory) {
        // An idle in-memory file stays in the store: that is how in-memory tables live between opens.
        if (AExistingFile->Temporary()) {
            AExistingFile->Delete();
            list.Delete(position);
        }
        return 0;
    }
    // The handle is already closed here, so Delete opens the file alone for a moment first. Its
    // result is not looked at: if another process still has the file open, the file remains.
    if (AExistingFile->Temporary())
        AExistingFile->Delete();
    // The object is destroyed with its entry, so the caller's pointer must not be used after the
    // last close.
    list.Delete(position);
    return 0;
}

int32_t TOSPRAXEngineManager::RenameFile(const std::string& AValue, bool AIsMemory, const std::string& ANewName)
{
    const std::string name = NormalName(AValue);
    const std::string newName = NormalName(ANewName);
    TCVNReadWriteLockWriteGuard guard(AIsMemory ? FMemoryFileListSection : FPhysicalFileListSection, OSPRAXInfinite);
    TOSPRAXObjectList& list = AIsMemory ? FMemoryFileList : FPhysicalFileList;
    int position = 0;
    // A listed file with the new name blocks the rename, unless it is the file itself changing
    // letter case, as from "orders" to "Orders".
    if (FindFile(newName, AIsMemory, position) && CompareFileNames(name, newName, AIsMemory) != 0)
        return -OSPRAX_OSEACCES;
    if (FindFile(name, AIsMemory, position)) {
        auto* file = list.ObjectAs<TOSPRAXFile>(position);
        if (file->UseCount() > 0)
            return -OSPRAX_OSEACCES;
        const int32_t result = file->Rename(newName);
        if (result < 0)
            return result;
        // The entry is taken out without being destroyed and inserted again at the place of its
        // new name. Left where it was, it would break the sort order and binary searches could
        // miss it.
        list.Extract(position);
        int newPosition = 0;
        FindFile(newName, AIsMemory, newPosition);
        list.Insert(newPosition, file);
        return 0;
    }
    if (AIsMemory)
        return -OSPRAX_OSENOENT;
    // A disk file that is not listed is handled through a temporary object, which never enters the
    // list.
    TOSPRAXPhysicalFile file(this);
    file.SetFileName(name);
    return file.Rename(newName);
}

int32_t TOSPRAXEngineManager::DeleteFile(const std::string& AValue, bool AIsMemory)
{
    const std::string name = NormalName(AValue);
    TCVNReadWriteLockWriteGuard guard(AIsMemory ? FMemoryFileListSection : FPhysicalFileListSection, OSPRAXInfinite);
    TOSPRAXObjectList& list = AIsMemory ? FMemoryFileList : FPhysicalFileList;
    int position = 0;
    if (FindFile(name, AIsMemory, position)) {
        auto* file = list.ObjectAs<TOSPRAXFile>(position);
        // A file with open handles is not deleted. For an idle one the entry goes after the
        // deletion has worked, so a failure keeps the object listed.
        if (file->UseCount() > 0)
            return -OSPRAX_OSEACCES;
        const int32_t result = file->Delete();
        if (result < 0)
            return result;
        list.Delete(position);
        return 0;
    }
    if (AIsMemory)
        return -OSPRAX_OSENOENT;
    TOSPRAXPhysicalFile file(this);
    file.SetFileName(name);
    return file.Delete();
}

// ---- Engine manager: copy streams ---------------------------------------------------------------------------------

namespace {

// Writes the copy stream of AFrom (from offset 0) to ATo at its position.
int32_t WriteCopyStream(TOSPRAXEngineManager& AManager, TOSPRAXFile* AFrom, int32_t AFromHandle, TOSPRAXFile* ATo,
                        int32_t AToHandle, uint8_t ACompression, const TOSPRAXCopyFileEvent& AOnCopyFile,
                        uint16_t AProgressPercent)
{
    if (ACompression > 9)
        ACompression = 9;
    // Both sections are held for the whole copy, so no other thread can move the positions or
    // change the content through these objects. A target that is the source itself is locked once.
    TFileSectionGuard fromGuard(AFrom);
    TFileSectionGuard toGuard(ATo == AFrom ? nullptr : ATo);
    TCopyProgress progress(AOnCopyFile, AFrom->FileName(), AProgressPercent, AFrom->GetFileSize());
    std::vector<uint8_t> buffer(CopyOutBufferSize);
    std::vector<uint8_t> packed;
    if (ACompression > 0) {
        // A compressed stream begins with 17 bytes, the 16-byte mark and the level. A raw stream
        // has no header, and that is how the reader tells them apart.
        uint8_t header[17];
        std::memcpy(header, CompressedStreamDigest().Bytes, 16);
        header[16] = ACompression;
        if (ATo->Write(AToHandle, header, 17) != 17)
            return -OSPRAX_WRITEERR;
    }
    AFrom->Seek(AFromHandle, 0, 0);
    int64_t done = 0;
    for (;;) {
        const int32_t n = AFrom->Read(AFromHandle, buffer.data(), CopyOutBufferSize);
        if (n < 0)
            return n;
        if (n > 0) {
            if (ACompression == 0) {
                const int32_t written = ATo->Write(AToHandle, buffer.data(), n);
                if (written != n)
                    return written < 0 ? written : -OSPRAX_WRITEERR;
            } else {
                // Each buffer is packed by itself behind a 4-byte length. 100,000 bytes become two
                // chunks, of 65,536 and 34,464 bytes before packing. No end mark follows, so the
                // reader stops at the end of the file or at a known total.
                AManager.Compress(buffer.data(), n, ACompression, packed);
                uint8_t size[4];
                PutInt32(size, static_cast<int32_t>(packed.size()));
                int32_t written = ATo->Write(AToHandle, size, 4);
                if (written == 4)
                    written = ATo->Write(AToHandle, packed.data(), static_cast<int32_t>(packed.size()));
                if (written != static_cast<int32_t>(packed.size()))
                    return written < 0 ? written : -OSPRAX_WRITEERR;
            }
            done += n;
            progress.Report(done);
        }
        // A short read is the end of the source. If its size is an exact multiple of the buffer,
        // one more read returns 0 and ends the loop without writing a chunk.
        if (n < CopyOutBufferSize)
            break;
    }
    progress.Finish();
    return 0;
}

// Reads a copy stream from AFrom at its position, writing what it holds to ATo (nullptr: discarded) from offset 0.
// AWholeFile: the stream runs to the end of the file; otherwise it ends after ATotalBytes uncompressed bytes.
// Chunk sizes and inflated sizes are checked: a stream that breaks them is corrupt (15002).
int32_t ReadCopyStream(TOSPRAXEngineManager& AManager, TOSPRAXFile* AFrom, int32_t AFromHandle, TOSPRAXFile* ATo,
                       int32_t AToHandle, bool AWholeFile, int64_t ATotalBytes, TCopyProgress* AProgress)
{
    // A move by 0 from the current position returns that position, to go back to if no header is
    // found.
    const int64_t start = AFrom->Seek(AFromHandle, 0, 1);
    uint8_t header[16];
    bool compressed = false;
    if (AFrom->Read(AFromHandle, header, 16) == 16 && std::memcmp(header, CompressedStreamDigest().Bytes, 16) == 0) {
        uint8_t level = 0;
        // The level is read to get past it; unpacking does not use its value.
        compressed = AFrom->Read(AFromHandle, &level, 1) == 1;
        if (!compressed)
            return -OSPRAX_UNCOMPRESS;
    } else {
        // The 16 bytes were data, or the stream is shorter than a header, so reading starts over
        // from the same place.
        AFrom->Seek(AFromHandle, start, 0);
    }
    int64_t total = ATotalBytes;
    // For a whole file the total serves progress alone and counts bytes in the source: what lies
    // after start, less the 17-byte header if there is one.
    if (AWholeFile)
        total = AFrom->GetFileSize() - (compressed ? start + 17 : start);
    if (AProgress != nullptr)
        AProgress->SetTotal(total);
    if (ATo != nullptr)
        ATo->Seek(AToHandle, 0, 0);
    std::vector<uint8_t> buffer(CopyInBufferSize);
    std::vector<uint8_t> unpacked;
    int64_t done = 0;     // bytes counted for progress
    int64_t produced = 0; // uncompressed bytes of the stream
    const auto put = [&](const uint8_t* AData, int32_t ACount) -> int32_t {
        // Reporting success without writing lets SkipFromHandle run the same checks and end up
        // just past the stream.
        if (ATo == nullptr)
            return 0;
        const int32_t written = ATo->Write(AToHandle, AData, ACount);
        return written == ACount ? 0 : (written < 0 ? written : -OSPRAX_WRITEERR);
    };
    if (compressed) {
        // With a known total the loop stops once that many bytes are unpacked, which leaves the
        // source at whatever follows the stream.
        while (AWholeFile || produced < ATotalBytes) {
            uint8_t sizeBytes[4];
            const int32_t got = AFrom->Read(AFromHandle, sizeBytes, 4);
            if (got < 0)
                return got;
            if (got == 0)
                break; // the end of the file reads as a size of 0
            if (got != 4)
                return -OSPRAX_UNCOMPRESS;
            const int32_t size = GetInt32(sizeBytes);
            if (size < 1)
                break;
            // Checked before the read, so a false length cannot overrun the buffer: at most 65,665
            // bytes are let through, and it holds 131,072.
            if (size > MaxCompressedChunk)
                return -OSPRAX_UNCOMPRESS;
            const int32_t n = AFrom->Read(AFromHandle, buffer.data(), size);
            if (n < 0)
                return n;
            if (n != size)
                return -OSPRAX_UNCOMPRESS;
            // The chunk may inflate to one full chunk or to what is still missing, whichever is
            // less. Of 100,000 bytes with 65,536 done, 34,464 are left as room.
            const int64_t room = AWholeFile ? CopyChunkSize : std::min<int64_t>(CopyChunkSize, ATotalBytes - produced);
            AManager.Decompress(buffer.data(), n, unpacked, room);
            const int32_t result = put(unpacked.data(), static_cast<int32_t>(unpacked.size()));
            if (result < 0)
                return result;
            produced += static_cast<int64_t>(unpacked.size());
            // The unit must match the total. A whole file is measured in packed bytes plus 4 for
            // each length, a stream of known size in unpacked bytes.
            done += AWholeFile ? int64_t(n) + 4 : static_cast<int64_t>(unpacked.size());
            if (AProgress != nullptr)
                AProgress->Report(done);
        }
    } else {
        for (;;) {
            int32_t want = CopyChunkSize;
            if (!AWholeFile) {
                if (produced >= ATotalBytes)
                    break;
                // No more than the stream's own bytes are asked for, since what follows in the
                // source may belong to something else.
                want = static_cast<int32_t>(std::min<int64_t>(CopyChunkSize, ATotalBytes - produced));
            }
            const int32_t n = AFrom->Read(AFromHandle, buffer.data(), want);
            if (n < 0)
                return n;
            if (n > 0) {
                const int32_t result = put(buffer.data(), n);
                if (result < 0)
                    return result;
                produced += n;
                done += n;
                if (AProgress != nullptr)
                    AProgress->Report(done);
            }
            // A whole file ends at a short read. A stream of known size goes on after one and
            // stops when nothing more comes or the total is reached.
            if (n == 0 || (AWholeFile && n < want))
                break;
        }
    }
    // A stream of a known size that ends early is cut short: what was read is not the file.
    if (!AWholeFile && produced != ATotalBytes)
        return compressed ? -OSPRAX_UNCOMPRESS : -OSPRAX_READERR;
    // The copy replaces the target's content: an old tail beyond what was written is cut off.
    if (ATo != nullptr) {
        // A write of no bytes sets the target's size to its current position, which is the end of
        // the copied data.
        const int32_t result = ATo->Write(AToHandle, nullptr, 0);
        if (result < 0)
            return result;
    }
    if (AProgress != nullptr)
        AProgress->Finish();
    return 0;
}

} // namespace

int32_t TOSPRAXEngineManager::CopyToFile(TOSPRAXFile* AFromFile, int32_t AFromHandle, bool AToIsMemory,
                                         const std::string& AToName, uint8_t ACompression,
                                         const TOSPRAXCopyFileEvent& AOnCopyFile, uint16_t AProgressPercent)
{
    TOSPRAXFile* toFile = nullptr;
    // The target is created exclusively and must not be in use. It is a normal file, so after a
    // failure it stays with what had been written; nothing here deletes it.
    const int32_t toHandle = CreateFile(AToName, AToIsMemory, toFile, false, false);
    if (toHandle < 0)
        return toHandle;
    int32_t result;
    // Packing or the progress event may throw. The target is closed first, or its handle would
    // stay open and block the name.
    try {
        result = WriteCopyStream(*this, AFromFile, AFromHandle, toFile, toHandle, ACompression, AOnCopyFile,
                                 AProgressPercent);
    } catch (...) {
        CloseFile(toFile, AToIsMemory, toHandle);
        throw;
    }
    CloseFile(toFile, AToIsMemory, toHandle);
    return result;
}

int32_t TOSPRAXEngineManager::CopyToHandle(TOSPRAXFile* AFromFile, int32_t AFromHandle, TOSPRAXFile* AToFile,
                                           int32_t AToHandle, uint8_t ACompression,
                                           const TOSPRAXCopyFileEvent& AOnCopyFile, uint16_t AProgressPercent)
{
    // The stream goes to wherever the target handle stands, while the source is read from its
    // start, so several files can be written one after another into one target.
    return WriteCopyStream(*this, AFromFile, AFromHandle, AToFile, AToHandle, ACompression, AOnCopyFile,
                           AProgressPercent);
}

int32_t TOSPRAXEngineManager::CopyFromFile(TOSPRAXFile* AToFile, int32_t AToHandle, bool AFromIsMemory,
                                           const std::string& AFromName, const TOSPRAXCopyFileEvent& AOnCopyFile,
                                           uint16_t AProgressPercent)
{
    TOSPRAXFile* fromFile = nullptr;
    bool markedReadOnly = false;
    // Asks for a read-only open, and an exclusive one below, so the source cannot change under the
    // copy; it fails if anyone else has the file open.
    bool readOnly = true;
    const int32_t fromHandle =
        OpenFile(AFromName, AFromIsMemory, fromFile, markedReadOnly, readOnly, true, false, false);
    if (fromHandle < 0)
        return fromHandle;
    int32_t result;
    try {
        // The guards live inside the try block, so both sections are released before CloseFile
        // runs. CloseFile takes the list lock, which comes before file sections everywhere else,
        // and may destroy fromFile.
        TFileSectionGuard fromGuard(fromFile);
        TFileSectionGuard toGuard(AToFile == fromFile ? nullptr : AToFile);
        // The total is not known until the header has been looked at, so it starts at 0 and
        // ReadCopyStream sets it.
        TCopyProgress progress(AOnCopyFile, AToFile->FileName(), AProgressPercent, 0);
        fromFile->Seek(fromHandle, 0, 0);
        result = ReadCopyStream(*this, fromFile, fromHandle, AToFile, AToHandle, true, 0, &progress);
    } catch (...) {
        CloseFile(fromFile, AFromIsMemory, fromHandle);
        throw;
    }
    CloseFile(fromFile, AFromIsMemory, fromHandle);
    return result;
}

int32_t TOSPRAXEngineManager::CopyFromHandle(TOSPRAXFile* AToFile, int32_t AToHandle, TOSPRAXFile* AFromFile,
                                             int32_t AFromHandle, int64_t ATotalBytes,
                                             const TOSPRAXCopyFileEvent& AOnCopyFile, uint16_t AProgressPercent)
{
    TFileSectionGuard fromGuard(AFromFile);
    TFileSectionGuard toGuard(AToFile == AFromFile ? nullptr : AToFile);
    TCopyProgress progress(AOnCopyFile, AToFile->FileName(), AProgressPercent, ATotalBytes);
    // Reads from the source's current position and stops after ATotalBytes unpacked bytes, ready
    // for the next stream. The target is filled from its start.
    return ReadCopyStream(*this, AFromFile, AFromHandle, AToFile, AToHandle, false, ATotalBytes, &progress);
}

int32_t TOSPRAXEngineManager::SkipFromHandle(TOSPRAXFile* AFromFile, int32_t AFromHandle, int64_t ATotalBytes)
{
    TFileSectionGuard guard(AFromFile);
    // With no target, the data is still read, unpacked and counted, so a damaged stream is noticed
    // when it is skipped.
    return ReadCopyStream(*this, AFromFile, AFromHandle, nullptr, 0, false, ATotalBytes, nullptr);
}

// ---- TOSPRAXEngineFile --------------------------------------------------------------------------------------------

TOSPRAXEngineFile::TOSPRAXEngineFile(TOSPRAXEngineManager* AEngineManager) : FEngineManager(AEngineManager) {}

TOSPRAXEngineFile::~TOSPRAXEngineFile()
{
    // An exception that left a destructor would end the program, so errors of this last close are
    // dropped.
    try {
        TOSPRAXEngineFile::CloseFile();
    } catch (...) {
    }
}

void TOSPRAXEngineFile::CheckResult(int32_t AResult, const std::string& AName) const
{
    // Codes travel as negative numbers, so -9218 is raised as 9218, OSPRAX_WRITEERR. Zero and the
    // positive handle numbers pass.
    if (AResult < 0)
        FEngineManager->RaiseError(static_cast<uint16_t>(-AResult), {.TableName = AName});
}

void TOSPRAXEngineFile::OpenFile()
{
    if (!Exists()) {
        // The missing file is the pending operating-system error of the engine error.
        errno = ENOENT;
        FEngineManager->OSError();
        FEngineManager->RaiseError(OSPRAX_OSENOENT, {.TableName = ProperFileName()});
    }
    FMarkedReadOnly = false;
    TOSPRAXFile* file = nullptr;
    bool markedReadOnly = false;
    bool readOnly = FReadOnly;
    const int32_t handle =
        FEngineManager->OpenFile(FFileName, FInMemory, file, markedReadOnly, readOnly, FExclusive, FTemporary, FHidden);
    CheckResult(handle, ProperFileName());
    // The members change after CheckResult has let the handle through, so a failed open leaves the
    // object closed.
    FHandle = handle;
    FBaseFile = file;
    FMarkedReadOnly = markedReadOnly;
    // Takes the manager's answer, which may be read-only where writing was asked for. The flag is
    // kept and becomes the request of the next open.
    FReadOnly = readOnly;
    FIsOpen = true;
}

void TOSPRAXEngineFile::CreateFile()
{
    TOSPRAXFile* file = nullptr;
    const int32_t handle = FEngineManager->CreateFile(FFileName, FInMemory, file, FTemporary, FHidden);
    CheckResult(handle, ProperFileName());
    FHandle = handle;
    FBaseFile = file;
    FReadOnly = false;
    FMarkedReadOnly = false;
    FIsOpen = true;
}

void TOSPRAXEngineFile::CloseFile()
{
    // A handle of 0 means that nothing is open, so closing twice does no harm.
    if (FHandle != 0)
        FEngineManager->CloseFile(FBaseFile, FInMemory, FHandle);
    FBaseFile = nullptr;
    FHandle = 0;
    FIsOpen = false;
}

void TOSPRAXEngineFile::DeleteFile()
{
    CheckResult(FEngineManager->DeleteFile(FFileName, FInMemory), ProperFileName());
}

void TOSPRAXEngineFile::RenameFile(const std::string& ANewName)
{
    CheckResult(FEngineManager->RenameFile(FFileName, FInMemory, ANewName), ProperFileName());
    // Reached after success alone, since CheckResult raises otherwise. The manager refuses a file
    // with open handles, so it must be closed before it is renamed.
    FFileName = ANewName;
}

void TOSPRAXEngineFile::CopyToFile(const std::string& ANewName, uint8_t ACompression,
                                   const TOSPRAXCopyFileEvent& AOnCopyFile, uint16_t AProgressPercent)
{
    if (!FIsOpen)
        FEngineManager->RaiseError(OSPRAX_READERR, {.TableName = ProperFileName()});
    CheckResult(FEngineManager->CopyToFile(FBaseFile, FHandle, FInMemory, ANewName, ACompression, AOnCopyFile,
                                           AProgressPercent),
                ProperFileName());
}

void TOSPRAXEngineFile::CopyFromFile(const std::string& AFromName, const TOSPRAXCopyFileEvent& AOnCopyFile,
                                     uint16_t AProgressPercent)
{
    if (!FIsOpen)
        FEngineManager->RaiseError(OSPRAX_WRITEERR, {.TableName = FFileName});
    CheckResult(FEngineManager->CopyFromFile(FBaseFile, FHandle, FInMemory, AFromName, AOnCopyFile, AProgressPercent),
                FFileName);
}

void TOSPRAXEngineFile::CopyTo(TOSPRAXEngineFile* AEngineFile, uint8_t ACompression,
                               const TOSPRAXCopyFileEvent& AOnCopyFile, uint16_t AProgressPercent)
{
    // The error names the side that failed: a read error if this file, the source, is closed, a
    // write error if the target is. CopyFrom has the roles reversed.
    if (!FIsOpen || !AEngineFile->FIsOpen)
        FEngineManager->RaiseError(FIsOpen ? OSPRAX_WRITEERR : OSPRAX_READERR, {.TableName = ProperFileName()});
    CheckResult(FEngineManager->CopyToHandle(FBaseFile, FHandle, AEngineFile->FBaseFile, AEngineFile->FHandle,
                                             ACompression, AOnCopyFile, AProgressPercent),
                ProperFileName());
}

void TOSPRAXEngineFile::CopyFrom(TOSPRAXEngineFile* AEngineFile, int64_t ATotalBytes,
                                 const TOSPRAXCopyFileEvent& AOnCopyFile, uint16_t AProgressPercent)
{
    if (!FIsOpen || !AEngineFile->FIsOpen)
        FEngineManager->RaiseError(FIsOpen ? OSPRAX_READERR : OSPRAX_WRITEERR, {.TableName = ProperFileName()});
    CheckResult(FEngineManager->CopyFromHandle(FBaseFile, FHandle, AEngineFile->FBaseFile, AEngineFile->FHandle,
                                               ATotalBytes, AOnCopyFile, AProgressPercent),
                ProperFileName());
}

void TOSPRAXEngineFile::SkipFrom(TOSPRAXEngineFile* AEngineFile, int64_t ATotalBytes)
{
    // This object's own file is not touched and may be closed; it lends just its manager and its
    // name for errors.
    if (!AEngineFile->FIsOpen)
        FEngineManager->RaiseError(OSPRAX_READERR, {.TableName = ProperFileName()});
    CheckResult(FEngineManager->SkipFromHandle(AEngineFile->FBaseFile, AEngineFile->FHandle, ATotalBytes),
                ProperFileName());
}

int32_t TOSPRAXEngineFile::Read(void* ABuffer, int32_t ANumBytes, bool AIgnoreLessBytes)
{
    if (!FIsOpen)
        FEngineManager->RaiseError(OSPRAX_READERR, {.TableName = ProperFileName()});
    // With AIgnoreLessBytes the caller gets a shorter count at the end of the file and has to
    // check it.
    const int32_t count = FBaseFile->Read(FHandle, ABuffer, ANumBytes);
    // A failed transfer is an error even where fewer bytes would do.
    if (count < 0 || (count != ANumBytes && !AIgnoreLessBytes))
        FEngineManager->RaiseError(OSPRAX_READERR, {.TableName = ProperFileName()});
    return count;
}

int32_t TOSPRAXEngineFile::ReadString(std::string& ABuffer, bool AIgnoreLessBytes)
{
    // A string is stored as one length byte and then its characters: "ABC" is 3, 65, 66, 67. The
    // length byte has to be there even if AIgnoreLessBytes allows the characters to be fewer.
    uint8_t length = 0;
    Read(&length, 1, false);
    ABuffer.assign(length, '\0');
    const int32_t count = Read(ABuffer.data(), length, AIgnoreLessBytes);
    // Cuts the buffer to the bytes that arrived, so no zero filling is left at its end.
    ABuffer.resize(static_cast<size_t>(count));
    return count;
}

void TOSPRAXEngineFile::Write(const void* ABuffer, int32_t ANumBytes)
{
    // A partial write counts as a failure. A count of 0 is passed on as well, and sets the file
    // size to the current position.
    if (!FIsOpen || FBaseFile->Write(FHandle, ABuffer, ANumBytes) != ANumBytes)
        FEngineManager->RaiseError(OSPRAX_WRITEERR, {.TableName = ProperFileName()});
}

void TOSPRAXEngineFile::WriteString(const std::string& ABuffer)
{
    // One byte holds the length, so a text of 300 characters is stored as its first 255. Length
    // and text go out in a single write.
    const auto length = static_cast<uint8_t>(std::min<size_t>(ABuffer.size(), 255));
    std::string data(1, static_cast<char>(length));
    data.append(ABuffer, 0, length);
    Write(data.data(), static_cast<int32_t>(data.size()));
}

void TOSPRAXEngineFile::Flush()
{
    // A flush that did not reach the disk is reported: the caller relies on it for what it has accepted.
    if (FIsOpen && !FBaseFile->Flush(FHandle))
        FEngineManager->RaiseError(OSPRAX_WRITEERR, {.TableName = ProperFileName()});
}

void TOSPRAXEngineFile::StartWriteBack()
{
    if (FIsOpen)
        FBaseFile->StartWriteBack();
}

int64_t TOSPRAXEngineFile::Seek(int64_t APosition, uint16_t AFrom)
{
    return FIsOpen ? FBaseFile->Seek(FHandle, APosition, AFrom) : 0;
}

int64_t TOSPRAXEngineFile::GetPos()
{
    return Seek(0, 1);
}

int64_t TOSPRAXEngineFile::GetSize()
{
    return FIsOpen ? FBaseFile->GetFileSize() : 0;
}

bool TOSPRAXEngineFile::LockRegion(int64_t AOffset, int64_t ALockLength, bool ALockIt)
{
    if (!FIsOpen)
        return false;
    // A closed file gives the same false as a refused lock, so the caller cannot tell them apart
    // by the result.
    return ALockIt ? FBaseFile->Lock(AOffset, ALockLength) : FBaseFile->Unlock(AOffset, ALockLength);
}

bool TOSPRAXEngineFile::UnlockRegions(const std::vector<TCVNFileRange>& ARanges)
{
    return FIsOpen && FBaseFile->UnlockMany(ARanges);
}

bool TOSPRAXEngineFile::WidenRegion(int64_t AOffset, int64_t ALockLength, size_t AHeldWithin)
{
    return FIsOpen && FBaseFile->WidenLock(AOffset, ALockLength, AHeldWithin);
}

bool TOSPRAXEngineFile::NarrowRegion(int64_t AOffset, int64_t ALockLength, const std::vector<TCVNFileRange>& AKeep)
{
    return FIsOpen && FBaseFile->NarrowLock(AOffset, ALockLength, AKeep);
}

bool TOSPRAXEngineFile::Exists()
{
    // Asks by name, so it works whether or not this object has the file open.
    return FEngineManager->FileExists(FFileName, FInMemory, FHidden);
}

// Each call needs a matching UnlockFile while the file is still open. After CloseFile the base
// file is forgotten, and UnlockFile would do nothing.
void TOSPRAXEngineFile::LockFile()
{
    if (FIsOpen)
        FBaseFile->LockFileSection();
}

void TOSPRAXEngineFile::UnlockFile()
{
    if (FIsOpen)
        FBaseFile->UnlockFileSection();
}

int32_t TOSPRAXEngineFile::ReadAt(int64_t AOffset, void* ABuffer, int32_t ANumBytes)
{
    if (!FIsOpen)
        FEngineManager->RaiseError(OSPRAX_READERR, {.TableName = ProperFileName()});
    // Unlike Read, this raises for a closed file alone. Short counts and negative error codes go
    // back to the caller, which must check them.
    return FBaseFile->ReadAt(AOffset, ABuffer, ANumBytes);
}

int32_t TOSPRAXEngineFile::WriteAt(int64_t AOffset, const void* ABuffer, int32_t ANumBytes)
{
    if (!FIsOpen)
        FEngineManager->RaiseError(OSPRAX_WRITEERR, {.TableName = ProperFileName()});
    // The count or the negative code is returned unchecked, so the caller must compare it with
    // ANumBytes. The handle's position does not move.
    return FBaseFile->WriteAt(AOffset, ABuffer, ANumBytes);
}

} // namespace osprax
