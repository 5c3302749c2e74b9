#include "foundation/cvnredolog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>

#include "foundation/cvndigest.h"
#include "foundation/cvnexception.h"
#include "foundation/cvnlists.h"
#include "foundation/cvnosfile.h"

namespace {

constexpr char HeaderMagic[8] = {'C', 'V', 'N', 'R', 'E', 'D', 'O', '1'};
// Magic, count, generation, boot, applied, appended; then the CRC.
constexpr size_t HeaderBytes = 8 + 8 + 8 + 16 + 8 + 8;
// Mark, length, generation, sequence, target count, write count.
constexpr size_t RecordHeadBytes = 4 + 4 + 8 + 8 + 4 + 4;
constexpr size_t TargetBytes = 4 + 8 + 16;
constexpr size_t WriteHeadBytes = 4 + 8 + 4;
// Longer records are refused, and a length above it read from a record's head marks no record (its bytes are not
// read into memory before their check sum can be tested).
constexpr uint32_t RecordLengthLimit = uint32_t{1} << 30;

std::mutex BootLock;
std::string BootForTests;

void Put32(uint8_t*& AAt, uint32_t AValue)
{
    std::memcpy(AAt, &AValue, 4);
    AAt += 4;
}

void Put64(uint8_t*& AAt, uint64_t AValue)
{
    std::memcpy(AAt, &AValue, 8);
    AAt += 8;
}

uint32_t Get32(const uint8_t*& AAt)
{
    uint32_t value = 0;
    std::memcpy(&value, AAt, 4);
    AAt += 4;
    return value;
}

uint64_t Get64(const uint8_t*& AAt)
{
    uint64_t value = 0;
    std::memcpy(&value, AAt, 8);
    AAt += 8;
    return value;
}

// The 16 bytes that stand for a boot: the digest of its identity's text (the system's, or a test's).
std::array<uint8_t, 16> BootBytes(const std::string& AText)
{
    return TCVNDigest::Compute(AText.data(), AText.size());
}

// The machine's current boot. Unknown (no such file), each process takes one of its own: every log then counts as
// written in another boot and its records since the last reset are all redone, which is slow but sound.
std::array<uint8_t, 16> CurrentBoot()
{
    {
        std::lock_guard<std::mutex> guard(BootLock);
        if (!BootForTests.empty())
            return BootBytes(BootForTests);
    }
    static const std::array<uint8_t, 16> boot = [] {
        std::ifstream file("/proc/sys/kernel/random/boot_id");
        std::string text;
        std::getline(file, text);
        if (text.empty()) {
            std::random_device random;
            for (int i = 0; i < 4; ++i)
                text += std::to_string(random());
        }
        return BootBytes(text);
    }();
    return boot;
}

bool WriteAll(TCVNFileHandle AHandle, const void* AData, size_t ACount, int64_t AOffset)
{
    const auto* bytes = static_cast<const uint8_t*>(AData);
    while (ACount > 0) {
        const int64_t written = SysWriteAt(AHandle, bytes, ACount, AOffset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        ACount -= static_cast<size_t>(written);
        AOffset += written;
    }
    return true;
}

// The bytes read (fewer at the file's end), or -1.
int64_t ReadAll(TCVNFileHandle AHandle, void* AData, size_t ACount, int64_t AOffset)
{
    auto* bytes = static_cast<uint8_t*>(AData);
    size_t done = 0;
    while (done < ACount) {
        const int64_t got = SysReadAt(AHandle, bytes + done, ACount - done, AOffset + static_cast<int64_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

std::string FolderOf(const std::string& APath)
{
    const size_t slash = APath.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : APath.substr(0, slash);
}

} // namespace

void TCVNRedoLog::SetBootForTests(const std::string& ABoot)
{
    std::lock_guard<std::mutex> guard(BootLock);
    BootForTests = ABoot;
}

TCVNRedoLog::TCVNRedoLog(const std::string& APath, int64_t AReserve) : FPath(APath)
{
    FHandle = SysOpenFile(FPath, ofReadWrite);
    if (FHandle < 0 && errno == ENOENT) {
        // Made whole under a private name, then named: a log is never seen without its header.
        std::string name = FPath + ".XXXXXX";
        const TCVNFileHandle made = SysMakeTempFile(name);
        if (made < 0)
            RaiseFileError("made", errno);
        FHandle = made;
        const std::vector<uint8_t> zeros(static_cast<size_t>(1) << 20, 0);
        const int64_t size = std::max(AReserve, RecordsStart);
        bool written = true;
        for (int64_t at = 0; at < size && written; at += static_cast<int64_t>(zeros.size()))
            written = WriteAll(FHandle, zeros.data(), static_cast<size_t>(std::min<int64_t>(size - at, zeros.size())),
                               at);
        FHeader = THeader{};
        FHeader.Generation = 1;
        FHeader.Boot = CurrentBoot();
        FHeaderSlot = 1;
        int error = 0;
        if (written) {
            WriteHeader(false);
            if (SysSync(FHandle) != 0)
                error = errno;
            else if (SysRenameFileNoReplace(name, FPath) != 0)
                error = errno;
        } else
            error = errno;
        if (error != 0 || !written) {
            SysCloseFile(FHandle);
            FHandle = -1;
            SysDeleteFile(name);
            if (error != EEXIST)
                RaiseFileError("made", error);
            // Another process made it in between: its log is the log.
            FHandle = SysOpenFile(FPath, ofReadWrite);
        } else {
            const TCVNFileHandle folder = SysOpenFile(FolderOf(FPath), ofReadOnly | ofDirectory);
            if (folder >= 0) {
                SysSync(folder);
                SysCloseFile(folder);
            }
        }
    }
    if (FHandle < 0)
        RaiseFileError("opened", errno);
    try {
        TCVNFileStatus status;
        if (!SysGetHandleStatus(FHandle, status))
            RaiseFileError("read", errno);
        FSpace = status.Size;
        if (!ReadHeader(FHeader, FHeaderSlot))
            RaiseFileError("read (neither of its headers is whole)", 0);
        ScanRecords(true);
    } catch (...) {
        SysCloseFile(FHandle);
        throw;
    }
}

TCVNRedoLog::~TCVNRedoLog()
{
    if (FHandle >= 0)
        SysCloseFile(FHandle);
}

void TCVNRedoLog::RaiseFileError(const char* AWhat, int AError) const
{
    std::string text = "The redo log " + FPath + " could not be " + AWhat;
    if (AError != 0)
        text += std::string(": ") + std::strerror(AError);
    throw Exception(UTF8ToString(text));
}

bool TCVNRedoLog::ReadHeader(THeader& AHeader, int& ASlot) const
{
    // Both slots in one read.
    uint8_t bytes[HeaderSlotSize + HeaderBytes + 4] = {};
    if (ReadAll(FHandle, bytes, sizeof(bytes), 0) < 0)
        RaiseFileError("read", errno);
    bool found = false;
    for (int slot = 0; slot < 2; ++slot) {
        const uint8_t* at = bytes + slot * HeaderSlotSize;
        uint32_t sum = 0;
        std::memcpy(&sum, at + HeaderBytes, 4);
        if (std::memcmp(at, HeaderMagic, 8) != 0 || UpdateCRC32(0xFFFFFFFF, at, HeaderBytes) != sum)
            continue;
        at += 8;
        THeader header;
        header.Count = Get64(at);
        header.Generation = Get64(at);
        std::memcpy(header.Boot.data(), at, 16);
        at += 16;
        header.Applied = Get64(at);
        header.Appended = Get64(at);
        if (!found || header.Count > AHeader.Count) {
            AHeader = header;
            ASlot = slot;
            found = true;
        }
    }
    return found;
}

void TCVNRedoLog::WriteHeader(bool ASync)
{
    // Into the slot that does not hold the header, so that a write cut short leaves the other one.
    ++FHeader.Count;
    uint8_t bytes[HeaderBytes + 4];
    uint8_t* at = bytes;
    std::memcpy(at, HeaderMagic, 8);
    at += 8;
    Put64(at, FHeader.Count);
    Put64(at, FHeader.Generation);
    std::memcpy(at, FHeader.Boot.data(), 16);
    at += 16;
    Put64(at, FHeader.Applied);
    Put64(at, FHeader.Appended);
    Put32(at, UpdateCRC32(0xFFFFFFFF, bytes, HeaderBytes));
    const int slot = 1 - FHeaderSlot;
    if (!WriteAll(FHandle, bytes, sizeof(bytes), slot * HeaderSlotSize))
        RaiseFileError("written", errno);
    FHeaderSlot = slot;
    if (ASync && SysSyncData(FHandle) != 0)
        RaiseFileError("synced", errno);
}

void TCVNRedoLog::ScanRecords(bool AFromStart)
{
    if (AFromStart) {
        FRecords.clear();
        FEnd = RecordsStart;
        FLastSequence = 0;
    }
    uint32_t length = 0;
    while (ReadRecord(FEnd, FLastSequence + 1, length)) {
        FRecords.emplace_back(FEnd, length);
        FEnd += length;
        ++FLastSequence;
    }
    FApplied = std::min(FHeader.Applied, FLastSequence);
}

bool TCVNRedoLog::ReadRecord(int64_t AOffset, uint64_t ASequence, uint32_t& ALength)
{
    uint8_t head[RecordHeadBytes];
    const int64_t got = ReadAll(FHandle, head, sizeof(head), AOffset);
    if (got < 0)
        RaiseFileError("read", errno);
    if (got < static_cast<int64_t>(sizeof(head)))
        return false;
    const uint8_t* at = head;
    const uint32_t mark = Get32(at);
    const uint32_t length = Get32(at);
    const uint64_t generation = Get64(at);
    const uint64_t sequence = Get64(at);
    if (mark != RecordMark || generation != FHeader.Generation || sequence != ASequence ||
        length < RecordHeadBytes + 4 || length > RecordLengthLimit)
        return false;
    FBuffer.resize(length);
    const int64_t whole = ReadAll(FHandle, FBuffer.data(), length, AOffset);
    if (whole < 0)
        RaiseFileError("read", errno);
    if (whole < static_cast<int64_t>(length))
        return false;
    uint32_t sum = 0;
    std::memcpy(&sum, FBuffer.data() + length - 4, 4);
    if (UpdateCRC32(0xFFFFFFFF, FBuffer.data(), length - 4) != sum)
        return false;
    ALength = length;
    return true;
}

void TCVNRedoLog::ParseRecord(const uint8_t* AData, uint32_t ALength, TCVNRedoRecord& ARecord) const
{
    // (Its check sum held: the counts and lengths are those written, each within the record.)
    const uint8_t* at = AData + 16;
    ARecord.Sequence = Get64(at);
    const uint32_t targets = Get32(at);
    const uint32_t writes = Get32(at);
    const uint8_t* end = AData + ALength - 4;
    ARecord.Targets.clear();
    ARecord.Writes.clear();
    for (uint32_t i = 0; i < targets && end - at >= static_cast<ptrdiff_t>(TargetBytes); ++i) {
        TCVNRedoTarget target;
        target.Target = Get32(at);
        target.Size = static_cast<int64_t>(Get64(at));
        std::memcpy(target.Stamp.data(), at, 16);
        at += 16;
        ARecord.Targets.push_back(target);
    }
    for (uint32_t i = 0; i < writes && end - at >= static_cast<ptrdiff_t>(WriteHeadBytes); ++i) {
        TCVNRedoWrite write;
        write.Target = Get32(at);
        write.Offset = static_cast<int64_t>(Get64(at));
        write.Count = Get32(at);
        if (end - at < static_cast<ptrdiff_t>(write.Count))
            break;
        write.Bytes = at;
        at += write.Count;
        ARecord.Writes.push_back(write);
    }
}

void TCVNRedoLog::Refresh()
{
    const uint64_t generation = FHeader.Generation;
    if (!ReadHeader(FHeader, FHeaderSlot))
        RaiseFileError("read (neither of its headers is whole)", 0);
    // Every append counts its record in the header first: the same generation counting no more records than this
    // object knows has none this object has not read.
    if (FHeader.Generation == generation && FHeader.Appended <= FLastSequence) {
        FApplied = std::min(FHeader.Applied, FLastSequence);
        return;
    }
    ScanRecords(FHeader.Generation != generation);
}

bool TCVNRedoLog::RedoPending() const
{
    return FLastSequence > 0 && (FHeader.Boot != CurrentBoot() || FApplied < FLastSequence);
}

void TCVNRedoLog::Redo(const std::function<void(const TCVNRedoRecord& ARecord)>& AApply)
{
    if (!RedoPending())
        return;
    // Another boot: every record since the reset; this one: those past the mark.
    const uint64_t from = FHeader.Boot != CurrentBoot() ? 1 : FApplied + 1;
    TCVNRedoRecord record;
    for (uint64_t sequence = from; sequence <= FLastSequence; ++sequence) {
        const auto [offset, length] = FRecords[static_cast<size_t>(sequence - 1)];
        uint32_t read = 0;
        if (!ReadRecord(offset, sequence, read) || read != length)
            RaiseFileError("read (a record changed under it)", 0);
        ParseRecord(FBuffer.data(), length, record);
        AApply(record);
    }
}

uint64_t TCVNRedoLog::Append(const std::vector<TCVNRedoTarget>& ATargets, const std::vector<TCVNRedoWrite>& AWrites)
{
    if (RedoPending())
        RaiseFileError("appended to (records wait to be redone)", 0);
    size_t length = RecordHeadBytes + ATargets.size() * TargetBytes + 4;
    for (const TCVNRedoWrite& write : AWrites)
        length += WriteHeadBytes + write.Count;
    if (length > RecordLengthLimit)
        RaiseFileError("appended to (a record of 1 GB or more)", 0);
    FBuffer.resize(length);
    uint8_t* at = FBuffer.data();
    Put32(at, RecordMark);
    Put32(at, static_cast<uint32_t>(length));
    Put64(at, FHeader.Generation);
    Put64(at, FLastSequence + 1);
    Put32(at, static_cast<uint32_t>(ATargets.size()));
    Put32(at, static_cast<uint32_t>(AWrites.size()));
    for (const TCVNRedoTarget& target : ATargets) {
        Put32(at, target.Target);
        Put64(at, static_cast<uint64_t>(target.Size));
        std::memcpy(at, target.Stamp.data(), 16);
        at += 16;
    }
    for (const TCVNRedoWrite& write : AWrites) {
        Put32(at, write.Target);
        Put64(at, static_cast<uint64_t>(write.Offset));
        Put32(at, write.Count);
        if (write.Count > 0)
            std::memcpy(at, write.Bytes, write.Count);
        at += write.Count;
    }
    Put32(at, UpdateCRC32(0xFFFFFFFF, FBuffer.data(), length - 4));
    // The header counts the record first (and a log left by an earlier boot with no records takes this boot),
    // synced with it in the same file: a reader that finds more appended than applied looks at the records.
    FHeader.Boot = CurrentBoot();
    FHeader.Appended = FLastSequence + 1;
    WriteHeader(false);
    // A record past the space written so far first writes zeros well past it (a quarter of the log, 64 KB at least),
    // so that most appends do not lengthen the file and their syncs write no metadata. Another process may have
    // lengthened the log since: its length is asked first, and the zeros go only past this record, never over the
    // records before it.
    bool written = true;
    const int64_t recordEnd = FEnd + static_cast<int64_t>(length);
    if (recordEnd > FSpace) {
        TCVNFileStatus status;
        if (SysGetHandleStatus(FHandle, status))
            FSpace = status.Size;
    }
    if (recordEnd > FSpace) {
        const int64_t space = recordEnd + std::max<int64_t>(FSpace / 4, 64 * 1024);
        static const std::vector<uint8_t> zeros(static_cast<size_t>(1) << 20, 0);
        for (int64_t at = recordEnd; at < space && written; at += static_cast<int64_t>(zeros.size()))
            written = WriteAll(FHandle, zeros.data(), static_cast<size_t>(std::min<int64_t>(space - at, zeros.size())),
                               at);
        if (written)
            FSpace = space;
    }
    if (!written || !WriteAll(FHandle, FBuffer.data(), length, FEnd) || SysSyncData(FHandle) != 0) {
        const int error = errno;
        // The record does not count: its mark goes, so that nobody reads it whole from the system's cache.
        const uint32_t none = 0;
        WriteAll(FHandle, &none, 4, FEnd);
        FHeader.Appended = FLastSequence;
        try {
            WriteHeader(false);
        } catch (...) {
        }
        RaiseFileError("written", error);
    }
    FRecords.emplace_back(FEnd, static_cast<uint32_t>(length));
    FEnd += static_cast<int64_t>(length);
    return ++FLastSequence;
}

void TCVNRedoLog::MarkApplied(uint64_t ASequence)
{
    ASequence = std::min(ASequence, FLastSequence);
    // (A count of appended records above the last whole one, left by an append cut short, is put right too.)
    if (ASequence <= FApplied && FHeader.Appended == FLastSequence)
        return;
    FHeader.Applied = std::max(ASequence, FApplied);
    FHeader.Appended = FLastSequence;
    WriteHeader(false);
    FApplied = FHeader.Applied;
}

bool TCVNRedoLog::LooksPending() const
{
    THeader header;
    int slot = 0;
    if (!ReadHeader(header, slot))
        RaiseFileError("read (neither of its headers is whole)", 0);
    return header.Appended > 0 && (header.Boot != CurrentBoot() || header.Applied < header.Appended);
}

void TCVNRedoLog::Reset()
{
    ++FHeader.Generation;
    FHeader.Boot = CurrentBoot();
    FHeader.Applied = 0;
    FHeader.Appended = 0;
    WriteHeader(true);
    FRecords.clear();
    FEnd = RecordsStart;
    FLastSequence = 0;
    FApplied = 0;
}
