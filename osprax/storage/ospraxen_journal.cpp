// ISAM engine rollback journals: files made whole under a private name, the journal's form, the flush that journals,
// applies and syncs, and the recovery of a journal whose writer died.
#include "osprax/storage/ospraxen_journal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "foundation/cvncrypto.h"
#include "foundation/cvnkeptbuffers.h"
#include "foundation/cvnredolog.h"
#include "foundation/cvnosfile.h"
#include "foundation/cvnstring.h"
#include "osprax/lib/ospraxcr.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/storage/ospraxen_tablefiles.h"

namespace osprax {

namespace {

std::atomic<bool> JournalOn{true};
std::mutex WriteHookLock;
TOSPRAXTableWriteHook WriteHook; // guarded by WriteHookLock
std::atomic<uint32_t> PrivateNameCounter{0};

constexpr char JournalMagic[8] = {'O', 'S', 'P', 'R', 'A', 'X', 'J', '1'};
constexpr size_t CommitIDSize = 16;
constexpr const char* JournalExtension = ".jnl";

std::string JournalNativeName(const std::string& AName)
{
    return StringToUTF8(AnsiToUnicode(ConvertSlashesToBackslashes(AName)));
}

std::string DirectoryOf(const std::string& AName)
{
    const size_t slash = AName.rfind('/');
    return slash == std::string::npos ? std::string(".") : AName.substr(0, slash + 1);
}

bool WriteAll(int AHandle, const void* AData, size_t ASize)
{
    const auto* bytes = static_cast<const uint8_t*>(AData);
    while (ASize > 0) {
        const int64_t n = SysWrite(AHandle, bytes, ASize);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += n;
        ASize -= static_cast<size_t>(n);
    }
    return true;
}

bool JournalNativeExists(const std::string& AName)
{
    TCVNFileStatus status;
    return SysGetFileStatus(JournalNativeName(AName), status) && status.Regular;
}

// ---- The journal's form -------------------------------------------------------------------------------------------

// A before-image: Size bytes at Offset of the file, kept at Start of its entry's Bytes.
struct TImage {
    int64_t Offset = 0;
    size_t Start = 0;
    size_t Size = 0;
};

struct TFileEntry {
    std::string Name; // relative to the database directory
    int64_t OldSize = 0;
    std::vector<TImage> Images;
    // Every image's bytes one after the other.
    std::vector<uint8_t> Bytes;

    TFileEntry() = default;
    TFileEntry(TFileEntry&&) = default;
    TFileEntry& operator=(TFileEntry&&) = default;
    ~TFileEntry() { ReturnKeptBuffer(std::move(Bytes)); }

    void AddImage(int64_t AOffset, const uint8_t* AData, size_t ASize)
    {
        if (Bytes.capacity() == 0)
            Bytes = TakeKeptBuffer();
        Images.push_back({AOffset, Bytes.size(), ASize});
        Bytes.insert(Bytes.end(), AData, AData + ASize);
    }
};

struct TJournalContent {
    std::vector<uint8_t> CommitID;
    std::string Master;
    std::string Table;
    std::vector<std::string> Tables;
    std::vector<TFileEntry> Files;
};

class TWriter {
public:
    void Bytes(const void* AData, size_t ASize)
    {
        const auto* bytes = static_cast<const uint8_t*>(AData);
        FData.insert(FData.end(), bytes, bytes + ASize);
    }
    void Int32(int32_t AValue)
    {
        uint8_t bytes[4];
        PutLEInt32(bytes, AValue);
        Bytes(bytes, 4);
    }
    void Int64(int64_t AValue)
    {
        Int32(static_cast<int32_t>(AValue));
        Int32(static_cast<int32_t>(static_cast<uint64_t>(AValue) >> 32));
    }
    void Text(const std::string& AValue)
    {
        const auto length = static_cast<uint16_t>(std::min<size_t>(AValue.size(), 65535));
        uint8_t bytes[2];
        PutLEWord(bytes, length);
        Bytes(bytes, 2);
        Bytes(AValue.data(), length);
    }
    std::vector<uint8_t>& Data() { return FData; }

private:
    std::vector<uint8_t> FData;
};

class TReader {
public:
    TReader(const uint8_t* AData, size_t ASize) : FData(AData), FSize(ASize) {}
    bool Bytes(void* ADest, size_t ACount)
    {
        if (ACount > FSize - FPosition)
            return false;
        std::memcpy(ADest, FData + FPosition, ACount);
        FPosition += ACount;
        return true;
    }
    bool Int32(int32_t& AValue)
    {
        uint8_t bytes[4];
        if (!Bytes(bytes, 4))
            return false;
        AValue = GetLEInt32(bytes);
        return true;
    }
    bool Int64(int64_t& AValue)
    {
        int32_t low = 0;
        int32_t high = 0;
        if (!Int32(low) || !Int32(high))
            return false;
        AValue = static_cast<int64_t>(uint64_t(uint32_t(low)) | uint64_t(uint32_t(high)) << 32);
        return true;
    }
    bool Text(std::string& AValue)
    {
        uint8_t bytes[2];
        if (!Bytes(bytes, 2))
            return false;
        const uint16_t length = GetLEWord(bytes);
        if (length > FSize - FPosition)
            return false;
        AValue.assign(reinterpret_cast<const char*>(FData + FPosition), length);
        FPosition += length;
        return true;
    }
    size_t Remaining() const { return FSize - FPosition; }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FPosition = 0;
};

// The journal of AContent's table with the file entries AFiles (AContent.Files is not looked at: a commit hands its
// entries over without copying their before-images), into AData (its bytes replaced; a journal runs to megabytes, so
// the caller hands in a buffer this thread kept from an earlier commit).
void Serialize(const TJournalContent& AContent, const std::vector<const TFileEntry*>& AFiles,
               std::vector<uint8_t>& AData)
{
    TWriter writer;
    AData.clear();
    writer.Data().swap(AData);
    writer.Bytes(JournalMagic, sizeof(JournalMagic));
    writer.Bytes(AContent.CommitID.data(), CommitIDSize);
    writer.Text(AContent.Master);
    writer.Text(AContent.Table);
    writer.Int32(static_cast<int32_t>(AContent.Tables.size()));
    for (const std::string& table : AContent.Tables)
        writer.Text(table);
    // The whole journal is one allocation: a transaction's before-images run to megabytes.
    size_t size = writer.Data().size() + 4 + sizeof(TMD5Digest::Bytes);
    for (const TFileEntry* file : AFiles) {
        size += 2 + file->Name.size() + 12;
        size += 12 * file->Images.size() + file->Bytes.size();
    }
    writer.Data().reserve(size);
    writer.Int32(static_cast<int32_t>(AFiles.size()));
    for (const TFileEntry* entry : AFiles) {
        const TFileEntry& file = *entry;
        writer.Text(file.Name);
        writer.Int64(file.OldSize);
        writer.Int32(static_cast<int32_t>(file.Images.size()));
        for (const TImage& image : file.Images) {
            writer.Int64(image.Offset);
            writer.Int32(static_cast<int32_t>(image.Size));
            writer.Bytes(file.Bytes.data() + image.Start, image.Size);
        }
    }
    const TMD5Digest digest = MD5DigestOfBuffer(writer.Data().data(), writer.Data().size());
    writer.Bytes(digest.Bytes, sizeof(digest.Bytes));
    AData.swap(writer.Data());
}

bool ReadWholeFile(const std::string& AName, std::vector<uint8_t>& AData)
{
    const int handle = SysOpenFile(JournalNativeName(AName), ofReadOnly);
    if (handle < 0)
        return false;
    TCVNFileStatus status;
    bool ok = SysGetHandleStatus(handle, status) && status.Size >= 0 && status.Size < (int64_t(1) << 40);
    if (ok) {
        AData.resize(static_cast<size_t>(status.Size));
        size_t done = 0;
        while (ok && done < AData.size()) {
            const int64_t n = SysRead(handle, AData.data() + done, AData.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            if (ok)
                done += static_cast<size_t>(n);
        }
    }
    SysCloseFile(handle);
    return ok;
}

// Parses a journal; false for anything that is not a whole journal of this form.
bool Parse(const std::vector<uint8_t>& AData, TJournalContent& AContent)
{
    if (AData.size() < sizeof(JournalMagic) + CommitIDSize + 16 ||
        std::memcmp(AData.data(), JournalMagic, sizeof(JournalMagic)) != 0)
        return false;
    const size_t body = AData.size() - 16;
    const TMD5Digest digest = MD5DigestOfBuffer(AData.data(), body);
    if (std::memcmp(digest.Bytes, AData.data() + body, 16) != 0)
        return false;
    TReader reader(AData.data() + sizeof(JournalMagic), body - sizeof(JournalMagic));
    AContent.CommitID.assign(CommitIDSize, 0);
    int32_t tableCount = 0;
    if (!reader.Bytes(AContent.CommitID.data(), CommitIDSize) || !reader.Text(AContent.Master) ||
        !reader.Text(AContent.Table) || !reader.Int32(tableCount) || tableCount < 0 ||
        static_cast<size_t>(tableCount) > reader.Remaining() / 2)
        return false;
    AContent.Tables.resize(static_cast<size_t>(tableCount));
    for (std::string& table : AContent.Tables)
        if (!reader.Text(table))
            return false;
    int32_t fileCount = 0;
    if (!reader.Int32(fileCount) || fileCount < 0 || static_cast<size_t>(fileCount) > reader.Remaining() / 14)
        return false;
    AContent.Files.resize(static_cast<size_t>(fileCount));
    for (TFileEntry& file : AContent.Files) {
        int32_t imageCount = 0;
        if (!reader.Text(file.Name) || !reader.Int64(file.OldSize) || file.OldSize < 0 || !reader.Int32(imageCount) ||
            imageCount < 0 || static_cast<size_t>(imageCount) > reader.Remaining() / 12)
            return false;
        file.Images.resize(static_cast<size_t>(imageCount));
        for (TImage& image : file.Images) {
            int32_t length = 0;
            if (!reader.Int64(image.Offset) || image.Offset < 0 || !reader.Int32(length) || length < 0 ||
                static_cast<size_t>(length) > reader.Remaining())
                return false;
            image.Start = file.Bytes.size();
            image.Size = static_cast<size_t>(length);
            file.Bytes.resize(image.Start + image.Size);
            if (!reader.Bytes(file.Bytes.data() + image.Start, image.Size))
                return false;
        }
    }
    return reader.Remaining() == 0;
}

[[noreturn]] void RaiseJournalError(TOSPRAXEngineManager* AManager, uint16_t ACode, const std::string& AName)
{
    AManager->RaiseError(ACode, {.TableName = AName});
}

TJournalContent LoadJournal(TOSPRAXEngineManager* AManager, const std::string& AName)
{
    std::vector<uint8_t> data;
    TJournalContent content;
    if (!ReadWholeFile(AName, data) || !Parse(data, content))
        RaiseJournalError(AManager, OSPRAX_READERR, AName);
    return content;
}

bool RemoveFile(const std::string& AName)
{
    return SysDeleteFile(JournalNativeName(AName)) == 0 || errno == ENOENT;
}

// Puts a file's bytes back and cuts it to its old size, then syncs it.
void RestoreFile(TOSPRAXEngineManager* AManager, TOSPRAXEngineFile& AFile, const TFileEntry& AEntry)
{
    for (const TImage& image : AEntry.Images) {
        const auto count = static_cast<int32_t>(image.Size);
        if (AFile.TOSPRAXEngineFile::WriteAt(image.Offset, AEntry.Bytes.data() + image.Start, count) != count)
            AManager->RaiseError(OSPRAX_WRITEERR, {.TableName = AFile.ProperFileName()});
    }
    if (AFile.GetSize() > AEntry.OldSize) {
        AFile.Seek(AEntry.OldSize, 0);
        AFile.Write(nullptr, 0);
    }
    AFile.TOSPRAXEngineFile::Flush();
}

// Rolls a table back from its journal, each file opened for the purpose.
void RestoreTable(TOSPRAXEngineManager* AManager, const std::string& ADirectory, const TJournalContent& AContent,
                  bool AExclusive)
{
    for (const TFileEntry& entry : AContent.Files) {
        TOSPRAXEngineFile file(AManager);
        file.SetFileName(ADirectory + entry.Name);
        file.SetExclusive(AExclusive);
        if (!file.Exists())
            continue; // the table's files are gone: nothing to put back
        file.OpenFile();
        RestoreFile(AManager, file, entry);
        file.CloseFile();
    }
}

// The first byte at or after AFrom where AOld and ANow differ; ASize if none. Long equal stretches (the bytes between
// a span's writes) are passed over a block at a time, the rest eight bytes at a time.
size_t NextDifference(const uint8_t* AOld, const uint8_t* ANow, size_t AFrom, size_t ASize)
{
    size_t i = AFrom;
    while (i + 64 <= ASize && std::memcmp(AOld + i, ANow + i, 64) == 0)
        i += 64;
    for (; i + 8 <= ASize; i += 8) {
        uint64_t old;
        uint64_t now;
        std::memcpy(&old, AOld + i, 8);
        std::memcpy(&now, ANow + i, 8);
        if (const uint64_t diff = old ^ now; diff != 0)
            return i + static_cast<size_t>(__builtin_ctzll(diff)) / 8;
    }
    for (; i < ASize; ++i)
        if (AOld[i] != ANow[i])
            return i;
    return ASize;
}

// Where a changed run that started before AFrom ends: the first byte at or after AFrom that starts AJoin agreeing
// bytes in a row, or agreeing bytes that reach ASize; ASize if none. Shorter agreeing stretches stay inside the run.
// One pass over the bytes, eight at a time: in a word of the two images' difference a zero byte is an agreeing one,
// so its lowest zero bytes continue the agreeing stretch before it and its highest ones start the next.
size_t ChangedRunEnd(const uint8_t* AOld, const uint8_t* ANow, size_t AFrom, size_t ASize, size_t AJoin)
{
    size_t agreeing = 0; // agreeing bytes right before i
    size_t i = AFrom;
    for (; i + 8 <= ASize; i += 8) {
        uint64_t old;
        uint64_t now;
        std::memcpy(&old, AOld + i, 8);
        std::memcpy(&now, ANow + i, 8);
        const uint64_t diff = old ^ now;
        if (diff == 0) {
            agreeing += 8;
            if (agreeing >= AJoin)
                return i + 8 - agreeing;
            continue;
        }
        if (agreeing + static_cast<size_t>(__builtin_ctzll(diff)) / 8 >= AJoin)
            return i - agreeing;
        agreeing = static_cast<size_t>(__builtin_clzll(diff)) / 8;
    }
    for (; i < ASize; ++i) {
        if (AOld[i] != ANow[i]) {
            agreeing = 0;
            continue;
        }
        if (++agreeing >= AJoin)
            return i + 1 - agreeing;
    }
    return ASize - agreeing;
}

// Changed runs of a before-image fewer than this many equal bytes apart are kept as one image.
constexpr size_t JoinGap = 32;

// The before-images of the bytes of one stretch of a file that a flush changes: AOld (the bytes the file holds) is
// compared with ANow (what the flush's writes leave there), and only the runs that differ are kept (runs fewer than
// JoinGap equal bytes apart joined into one). Putting those old bytes back restores the stretch whole, since every
// other byte is the same before and after; a page that takes one more key thus costs its changed tail, not the whole
// page.
void AddChangedImages(int64_t AOffset, const uint8_t* AOld, const uint8_t* ANow, size_t ASize, TFileEntry& AEntry)
{
    size_t start = NextDifference(AOld, ANow, 0, ASize);
    while (start < ASize) {
        const size_t end = ChangedRunEnd(AOld, ANow, start + 1, ASize, JoinGap);
        AEntry.AddImage(AOffset + static_cast<int64_t>(start), AOld + start, end - start);
        start = NextDifference(AOld, ANow, end, ASize);
    }
}

// Writes of a flush with no whole page of SpanPage bytes between them (the next starts in the page where the span
// ends, or in the page after it) are read before and written in place as one span: the bytes between them are read
// and written back as they are (the flush holds the table's write lock, so nobody changes them meanwhile). A
// transaction's scattered record writes thus cost far fewer system calls, and no page is dirtied that the writes do
// not dirty already. A span grows no larger than SpanLimit.
constexpr int64_t SpanPage = 4096;
constexpr int64_t SpanLimit = 1 << 20;

// The order in which a flush writes its spans. A file's header says how many blocks the file holds, so it is written
// after the blocks: whoever opens the file meanwhile never finds a header that counts blocks the file does not hold
// yet. The data files' headers go last of all: until a table's data header changes, its readers see the table as it
// was.
enum TSpanPhase : uint8_t { spBlocks, spFileHeader, spDataHeader };
constexpr TSpanPhase SpanPhases[] = {spBlocks, spFileHeader, spDataHeader};

// A stretch of a file that a flush writes at once: the bytes at Start of the flush's buffer go to [Offset, End).
struct TSpan {
    int64_t Offset = 0;
    int64_t End = 0;
    size_t Start = 0;
    TSpanPhase Phase = spBlocks;
};

// Groups AWrites (the held-back writes of one file, in the order they were made) into spans, reads the bytes each
// span covers below the file's old size into AAfter (each span's bytes at its Start), lays the writes over them in
// their order and adds the before-images of what changes to AEntry. Writes that start below AHeaderEnd belong to the
// file's header and form spans of their own, of phase AHeaderPhase. AReadBefore(offset, buffer, count) reads the
// file. AOld is scratch for the old bytes under the writes.
//
// Only bytes under some write can change, so only those are kept and compared: a span of scattered small records is
// mostly bytes between its writes, which the read leaves in place in AAfter. Stretches under writes fewer than
// JoinGap bytes apart are taken as one, so that the images are the runs AddChangedImages finds over the whole span.
template <class TReadBefore>
void PrepareSpans(const TOSPRAXWriteCapture& ACapture, int64_t AHeaderEnd, TSpanPhase AHeaderPhase, TFileEntry& AEntry,
                  std::vector<TSpan>& ASpans, std::vector<uint8_t>& AAfter, std::vector<uint8_t>& AOld,
                  const TReadBefore& AReadBefore)
{
    const std::vector<TOSPRAXWriteCapture::TWrite>& writes = ACapture.Writes();
    std::vector<uint32_t> order(writes.size());
    for (size_t w = 0; w < writes.size(); ++w)
        order[w] = static_cast<uint32_t>(w);
    const auto isHeader = [&](uint32_t AWrite) { return writes[AWrite].Offset < AHeaderEnd; };
    // Block writes before header writes, each by offset, and writes at one offset in the order they were made.
    std::sort(order.begin(), order.end(), [&](uint32_t A, uint32_t B) {
        if (isHeader(A) != isHeader(B))
            return !isHeader(A);
        if (writes[A].Offset != writes[B].Offset)
            return writes[A].Offset < writes[B].Offset;
        return A < B;
    });
    // The spans first, each with the stretch of the order that holds its writes, so that AAfter grows once.
    struct TGroup {
        size_t First;
        size_t Last;
    };
    std::vector<TGroup> groups;
    const size_t firstSpan = ASpans.size();
    size_t total = 0;
    for (size_t first = 0; first < order.size();) {
        TSpan span;
        const bool header = isHeader(order[first]);
        span.Phase = header ? AHeaderPhase : spBlocks;
        span.Offset = writes[order[first]].Offset;
        span.End = writes[order[first]].End();
        size_t last = first + 1;
        while (last < order.size() && isHeader(order[last]) == header &&
               writes[order[last]].Offset / SpanPage <= (span.End - 1) / SpanPage + 1 &&
               std::max(span.End, writes[order[last]].End()) - span.Offset <= SpanLimit) {
            span.End = std::max(span.End, writes[order[last]].End());
            ++last;
        }
        span.Start = AAfter.size() + total;
        total += static_cast<size_t>(span.End - span.Offset);
        ASpans.push_back(span);
        groups.push_back({first, last});
        first = last;
    }
    AAfter.reserve(AAfter.size() + total);

    // A stretch of a span under its writes: Size bytes at At of the span, their old bytes at Old of AOld.
    struct TCovered {
        size_t At;
        size_t Size;
        size_t Old;
    };
    std::vector<TCovered> covered;
    std::vector<uint32_t> members;
    for (size_t g = 0; g < groups.size(); ++g) {
        const TSpan& span = ASpans[firstSpan + g];
        const auto size = static_cast<size_t>(span.End - span.Offset);
        // Bytes past the file's old size that no write covers are zeros, as a gap in a file reads.
        AAfter.resize(span.Start + size, 0);
        uint8_t* after = AAfter.data() + span.Start;
        const int64_t readEnd = std::min(span.End, AEntry.OldSize);
        const size_t oldSize = span.Offset < readEnd ? static_cast<size_t>(readEnd - span.Offset) : 0;
        if (oldSize > 0)
            AReadBefore(span.Offset, after, oldSize);
        // The old bytes under the writes (in offset order), below the old size.
        covered.clear();
        AOld.clear();
        for (size_t k = groups[g].First; k < groups[g].Last && oldSize > 0; ++k) {
            const TOSPRAXWriteCapture::TWrite& write = writes[order[k]];
            const auto at = static_cast<size_t>(write.Offset - span.Offset);
            if (at >= oldSize)
                break;
            const size_t end = std::min(at + static_cast<size_t>(write.Size), oldSize);
            if (!covered.empty() && at < covered.back().At + covered.back().Size + JoinGap) {
                TCovered& last = covered.back();
                const size_t lastEnd = last.At + last.Size;
                if (end > lastEnd) {
                    AOld.insert(AOld.end(), after + lastEnd, after + end);
                    last.Size = end - last.At;
                }
            } else {
                covered.push_back({at, end - at, AOld.size()});
                AOld.insert(AOld.end(), after + at, after + end);
            }
        }
        // The span's writes in the order they were made: a later write to the same bytes wins.
        members.assign(order.begin() + static_cast<std::ptrdiff_t>(groups[g].First),
                       order.begin() + static_cast<std::ptrdiff_t>(groups[g].Last));
        std::sort(members.begin(), members.end());
        for (const uint32_t w : members)
            std::memcpy(after + (writes[w].Offset - span.Offset), ACapture.Bytes(writes[w]),
                        static_cast<size_t>(writes[w].Size));
        for (const TCovered& stretch : covered)
            AddChangedImages(span.Offset + static_cast<int64_t>(stretch.At), AOld.data() + stretch.Old,
                             after + stretch.At, stretch.Size, AEntry);
    }
}

// A new commit ID, unique among the commits of every process on the tables: random bytes drawn once per process
// (again in a forked child) followed by a count of the process's commits. Drawing all sixteen bytes from the system's
// random source for each commit cost more processor time than the rest of a single change's journal work.
std::vector<uint8_t> NewCommitID()
{
    static std::mutex lock;
    static uint32_t owner = 0;
    static TBytes prefix;
    static uint64_t counter = 0;
    constexpr size_t PrefixSize = CommitIDSize - 8;
    std::lock_guard<std::mutex> guard(lock);
    if (owner != GetProcessIDValue() || prefix.size() != PrefixSize) {
        prefix = GenerateRandomBytes(static_cast<int>(PrefixSize));
        owner = GetProcessIDValue();
        counter = 0;
    }
    std::vector<uint8_t> id(prefix.begin(), prefix.end());
    ++counter;
    for (int i = 0; i < 8; ++i)
        id.push_back(static_cast<uint8_t>(counter >> (8 * i)));
    return id;
}

bool SameCommit(const TJournalContent& A, const TJournalContent& B)
{
    return A.CommitID == B.CommitID;
}

} // namespace

// ---- Switches -----------------------------------------------------------------------------------------------------

void SetJournalEnabled(bool AValue)
{
    JournalOn = AValue;
}

bool JournalEnabled()
{
    return JournalOn;
}

void SetTableWriteHook(TOSPRAXTableWriteHook AHook)
{
    std::lock_guard<std::mutex> guard(WriteHookLock);
    WriteHook = std::move(AHook);
}

// ---- Files made whole ---------------------------------------------------------------------------------------------

namespace {

int OpenDirectory(const std::string& ADirectory)
{
    return SysOpenFile(JournalNativeName(ADirectory.empty() ? std::string(".") : ADirectory), ofDirectory);
}

// A directory synced more than once by one commit (after its journals are named, after they are retired), opened
// at the first sync and closed with the commit.
class TDirectorySyncs {
public:
    explicit TDirectorySyncs(const std::string& ADirectory) : FDirectory(ADirectory) {}
    ~TDirectorySyncs()
    {
        if (FHandle >= 0)
            SysCloseFile(FHandle);
    }
    TDirectorySyncs(const TDirectorySyncs&) = delete;
    TDirectorySyncs& operator=(const TDirectorySyncs&) = delete;

    bool Sync()
    {
        if (FHandle < 0)
            FHandle = OpenDirectory(FDirectory);
        return FHandle >= 0 && SysSync(FHandle) == 0;
    }

private:
    std::string FDirectory;
    int FHandle = -1;
};

} // namespace

bool SyncDirectory(const std::string& ADirectory)
{
    const int handle = OpenDirectory(ADirectory);
    if (handle < 0)
        return false;
    const bool ok = SysSync(handle) == 0;
    SysCloseFile(handle);
    return ok;
}

void ListDirectoryNames(const std::string& ADirectory, std::vector<std::string>& AList)
{
    AList.clear();
    const auto visible = [](const std::string& AName) { return AName[0] != '.'; };
    SysListFolderStatus(JournalNativeName(ADirectory), visible, [&](const std::string& AName, const TCVNFileStatus& AStatus) {
        if (AStatus.Folder)
            AList.push_back(UnicodeToAnsi(UTF8ToString(AName)));
    });
    std::sort(AList.begin(), AList.end());
}

bool CreateWholeFile(const std::string& AName, const void* AData, size_t ASize, bool AReplace, int& AError,
                     bool ASyncDirectory)
{
    AError = 0;
    const std::string directory = DirectoryOf(ConvertSlashesToBackslashes(AName));
    const std::string privateName = (directory == "." ? std::string() : directory) + "." +
                                    ExtractFileNameNoExt(AName, "") + "." + std::to_string(GetProcessIDValue()) +
                                    "." + std::to_string(PrivateNameCounter++) + ".tmp";
    const std::string nativePrivate = JournalNativeName(privateName);
    const int handle = SysOpenFile(nativePrivate, ofWriteOnly | ofCreate | ofExclusive, 0666);
    if (handle < 0) {
        AError = errno;
        return false;
    }
    bool ok = WriteAll(handle, AData, ASize) && SysSyncData(handle) == 0;
    int error = ok ? 0 : errno;
    SysCloseFile(handle);
    if (ok) {
        const std::string nativeName = JournalNativeName(AName);
        if (AReplace) {
            ok = SysRenameFile(nativePrivate, nativeName) == 0;
        } else {
            ok = SysRenameFileNoReplace(nativePrivate, nativeName) == 0;
            if (!ok && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
                // A file system without the no-replace rename: a hard link never replaces either.
                ok = SysLinkFile(nativePrivate, nativeName) == 0;
                error = ok ? 0 : errno;
                SysDeleteFile(nativePrivate);
            }
        }
        if (!ok && error == 0)
            error = errno;
    }
    if (!ok) {
        SysDeleteFile(nativePrivate);
        AError = error;
        return false;
    }
    if (ASyncDirectory)
        SyncDirectory(directory);
    return true;
}

namespace {

// The spare of a journal: a hidden file beside it that holds the inode of the table's last journal. A commit writes
// its journal into the spare and renames it to the journal's name, and at the commit point renames the journal back
// to the spare instead of removing it, so that each commit reuses one file: creating and removing a file per commit
// costs the file system an inode and block allocation and a larger sync each time. The spare's bytes mean nothing
// (it is only ever overwritten); commits of a table take turns under its write lock, and so do its spare's users.
std::string JournalSpareName(const std::string& AJournalName)
{
    const std::string name = ConvertSlashesToBackslashes(AJournalName);
    const size_t slash = name.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    return name.substr(0, start) + "." + name.substr(start) + ".spare";
}

// Writes the journal's bytes into the spare, syncs them and gives the spare the journal's name (never replacing a
// file of that name: EEXIST in AError). False when the spare is missing, unusable or gone before it was named, and
// nothing was named (AError 0), or with the system's error when the name could not be given.
bool NameSpareJournal(const std::string& AName, const void* AData, size_t ASize, int& AError)
{
    AError = 0;
    const std::string nativeSpare = JournalNativeName(JournalSpareName(AName));
    const int handle = SysOpenFile(nativeSpare, ofWriteOnly | ofNoFollow);
    if (handle < 0)
        return false;
    TCVNFileStatus status;
    bool ok = SysGetHandleStatus(handle, status) && status.Regular && WriteAll(handle, AData, ASize) &&
              SysSetHandleSize(handle, static_cast<int64_t>(ASize)) == 0 && SysSyncData(handle) == 0;
    SysCloseFile(handle);
    if (!ok)
        return false;
    const std::string nativeName = JournalNativeName(AName);
    if (SysRenameFileNoReplace(nativeSpare, nativeName) == 0)
        return true;
    if (errno == ENOENT)
        return false; // the spare went away meanwhile: a new file is made instead
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
        // A file system without the no-replace rename: a hard link never replaces either.
        if (SysLinkFile(nativeSpare, nativeName) == 0) {
            SysDeleteFile(nativeSpare);
            return true;
        }
    }
    AError = errno;
    return false;
}

// Takes the journal's name away, keeping its file as the spare (removing it when that cannot be done); false when
// the name is still there.
bool RetireJournal(const std::string& AName)
{
    const std::string nativeName = JournalNativeName(AName);
    if (SysRenameFile(nativeName, JournalNativeName(JournalSpareName(AName))) == 0 || errno == ENOENT)
        return true;
    return RemoveFile(AName);
}

} // namespace

void RemoveJournalSpare(const std::string& ADirectory, const std::string& ATableName,
                        const std::string& ADataExtension)
{
    SysDeleteFile(JournalNativeName(JournalSpareName(JournalFileName(ADirectory, ATableName, ADataExtension))));
}

// ---- Journals -----------------------------------------------------------------------------------------------------

std::string JournalFileName(const std::string& ADirectory, const std::string& ATableName,
                            const std::string& ADataExtension)
{
    return ADirectory + ChangeFileExtension(ATableName, ADataExtension, ADataExtension) + JournalExtension;
}

bool JournalExists(const std::string& ADirectory, const std::string& ATableName, const std::string& ADataExtension)
{
    return JournalNativeExists(JournalFileName(ADirectory, ATableName, ADataExtension));
}

struct TOSPRAXJournal::TTable {
    std::string Name;
    int32_t LockID = 0;
    TOSPRAXBufferedFile* Files[3] = {nullptr, nullptr, nullptr};
    TOSPRAXWriteCapture Captures[3];
    TFileEntry Entries[3];
    // What the flush writes in place: each file's spans, their bytes in After.
    std::vector<TSpan> Spans[3];
    std::vector<uint8_t> After = TakeKeptBuffer();

    TTable() = default;
    TTable(const TTable&) = delete;
    TTable& operator=(const TTable&) = delete;
    ~TTable() { ReturnKeptBuffer(std::move(After)); }

    bool Written() const
    {
        for (const TOSPRAXWriteCapture& capture : Captures)
            if (!capture.Empty())
                return true;
        return false;
    }
};

TOSPRAXJournal::TOSPRAXJournal(TOSPRAXEngineManager* AEngineManager, const std::string& ADirectory, bool AInMemory)
    : FEngineManager(AEngineManager), FDirectory(ADirectory), FInMemory(AInMemory)
{
}

TOSPRAXJournal::~TOSPRAXJournal()
{
    StopCapture();
}

void TOSPRAXJournal::StopCapture()
{
    for (const std::unique_ptr<TTable>& table : FTables)
        for (TOSPRAXBufferedFile* file : table->Files)
            if (file != nullptr)
                file->SetWriteCapture(nullptr);
    FCapturing = false;
}

bool TOSPRAXJournal::HasTable(const std::string& ATableName) const
{
    for (const std::unique_ptr<TTable>& table : FTables)
        if (CompareTextNoCase(table->Name, ATableName) == 0)
            return true;
    return false;
}

void TOSPRAXJournal::AddTable(const std::string& ATableName, int32_t ALockID, TOSPRAXBufferedFile* ADataFile,
                              TOSPRAXBufferedFile* AIndexFile, TOSPRAXBufferedFile* ABlobFile)
{
    if (!FCapturing || HasTable(ATableName))
        return;
    auto table = std::make_unique<TTable>();
    table->Name = ATableName;
    table->LockID = ALockID;
    table->Files[0] = ADataFile;
    table->Files[1] = AIndexFile;
    table->Files[2] = ABlobFile;
    for (int i = 0; i < 3; ++i)
        if (table->Files[i] != nullptr && table->Files[i]->IsOpen())
            table->Files[i]->SetWriteCapture(&table->Captures[i]);
        else
            table->Files[i] = nullptr;
    FTables.push_back(std::move(table));
}

void TOSPRAXJournal::Cancel()
{
    StopCapture();
    FTables.clear();
}

namespace {

// Writes a span of a flush in place (through the test hook, which may cut it short).
void WriteThrough(TOSPRAXEngineManager* AManager, TOSPRAXBufferedFile* AFile, int64_t AOffset, int32_t ACount,
                  const uint8_t* ABytes, const TOSPRAXTableWriteHook& AHook)
{
    int32_t allowed = ACount;
    if (AHook)
        allowed = std::clamp(AHook(AFile->FileName(), AOffset, ACount), 0, ACount);
    AFile->LockFile();
    int32_t written;
    try {
        written = allowed > 0 ? AFile->TOSPRAXEngineFile::WriteAt(AOffset, ABytes, allowed) : 0;
    } catch (...) {
        AFile->UnlockFile();
        throw;
    }
    AFile->UnlockFile();
    if (written != allowed || allowed < ACount) {
        if (allowed < ACount)
            errno = EIO;
        AManager->OSError();
        AManager->RaiseError(OSPRAX_WRITEERR, {.TableName = AFile->ProperFileName()});
    }
}

// ---- Redo logs (the flushes' side; recovery below) ----------------------------------------------------------------

// The logs this process has open, one object each, shared by its table managers; each is used under its lock (and
// under the table's write lock, which orders the processes).
struct TRedoLogEntry {
    std::mutex Lock;
    std::unique_ptr<TCVNRedoLog> Log;
};
std::mutex RedoLogsLock;
std::map<std::string, std::shared_ptr<TRedoLogEntry>> RedoLogs;

// The space a new log is made with; a log grows past it as its records need, and keeps what it grew to.
constexpr int64_t RedoLogReserve = 256 * 1024;

// Logs kept open beyond this many are closed again while nobody uses them (each holds a descriptor).
constexpr size_t RedoLogsKeptOpen = 64;

std::shared_ptr<TRedoLogEntry> RedoLogEntry(const std::string& AName)
{
    std::lock_guard<std::mutex> guard(RedoLogsLock);
    std::shared_ptr<TRedoLogEntry>& entry = RedoLogs[AName];
    if (entry == nullptr) {
        entry = std::make_shared<TRedoLogEntry>();
        if (RedoLogs.size() > RedoLogsKeptOpen)
            for (auto it = RedoLogs.begin(); it != RedoLogs.end();)
                it = it->second.use_count() == 1 && it->first != AName ? RedoLogs.erase(it) : std::next(it);
    }
    return RedoLogs[AName];
}

// The entry's log, opened (made when missing and AMake); nullptr when there is none.
TCVNRedoLog* OpenedRedoLog(TOSPRAXEngineManager* AManager, TRedoLogEntry& AEntry, const std::string& AName,
                           bool AMake)
{
    if (AEntry.Log != nullptr)
        return AEntry.Log.get();
    if (!AMake && !JournalNativeExists(AName))
        return nullptr;
    try {
        AEntry.Log = std::make_unique<TCVNRedoLog>(JournalNativeName(AName), RedoLogReserve);
    } catch (const Exception&) {
        RaiseJournalError(AManager, OSPRAX_READERR, AName);
    }
    return AEntry.Log.get();
}

// A file's identity (device and inode of its descriptor); zeros when it cannot be told.
std::array<uint8_t, 16> FileStamp(TOSPRAXEngineFile& AFile)
{
    std::array<uint8_t, 16> stamp{};
    auto* physical = dynamic_cast<TOSPRAXPhysicalFile*>(AFile.BaseFile());
    TCVNFileLockTarget identity;
    if (physical != nullptr && physical->Identity(identity)) {
        std::memcpy(stamp.data(), &identity.Device, 8);
        std::memcpy(stamp.data() + 8, &identity.Inode, 8);
    }
    return stamp;
}

// Writes every record that waits in ALog into the table's files (AFiles by target; nullptr: not there), each file
// only while it is the one the record was written for. The caller syncs the files and resets the log.
void RedoInto(TOSPRAXEngineManager* AManager, TCVNRedoLog& ALog, TOSPRAXEngineFile* const (&AFiles)[3])
{
    std::array<uint8_t, 16> stamps[3];
    for (int i = 0; i < 3; ++i)
        if (AFiles[i] != nullptr)
            stamps[i] = FileStamp(*AFiles[i]);
    constexpr std::array<uint8_t, 16> unknown{};
    ALog.Redo([&](const TCVNRedoRecord& ARecord) {
        bool same[3] = {false, false, false};
        for (const TCVNRedoTarget& target : ARecord.Targets)
            if (target.Target < 3 && AFiles[target.Target] != nullptr)
                same[target.Target] =
                    target.Stamp == unknown || stamps[target.Target] == unknown || target.Stamp == stamps[target.Target];
        for (const TCVNRedoWrite& write : ARecord.Writes) {
            if (write.Target >= 3 || !same[write.Target])
                continue;
            TOSPRAXEngineFile& file = *AFiles[write.Target];
            const auto count = static_cast<int32_t>(write.Count);
            if (count > 0 && file.TOSPRAXEngineFile::WriteAt(write.Offset, write.Bytes, count) != count)
                AManager->RaiseError(OSPRAX_WRITEERR, {.TableName = file.ProperFileName()});
        }
    });
}

// Syncs the open files of a table (their write-back started together first).
void SyncTableFiles(TOSPRAXEngineFile* const (&AFiles)[3])
{
    for (TOSPRAXEngineFile* file : AFiles)
        if (file != nullptr)
            file->StartWriteBack();
    for (TOSPRAXEngineFile* file : AFiles)
        if (file != nullptr)
            file->TOSPRAXEngineFile::Flush();
}

// Redoes what waits (after a writer that died), then syncs the files and resets the log when AAlways or anything
// was redone.
bool SettleRedoLog(TOSPRAXEngineManager* AManager, TCVNRedoLog& ALog, TOSPRAXEngineFile* const (&AFiles)[3],
                   bool AAlways)
{
    ALog.Refresh();
    const bool pending = ALog.RedoPending();
    if (pending)
        RedoInto(AManager, ALog, AFiles);
    if (pending || (AAlways && ALog.End() > TCVNRedoLog::RecordsStart)) {
        SyncTableFiles(AFiles);
        try {
            ALog.Reset();
        } catch (const Exception&) {
            AManager->RaiseError(OSPRAX_WRITEERR, {.TableName = ALog.Path()});
        }
    } else if (ALog.AppendedSequence() != ALog.LastSequence())
        ALog.MarkApplied(ALog.LastSequence()); // (a record cut short as it was appended)
    return pending;
}

} // namespace

void TOSPRAXJournal::Commit()
{
    StopCapture();
    std::vector<TTable*> tables;
    for (const std::unique_ptr<TTable>& table : FTables)
        if (table->Written())
            tables.push_back(table.get());
    if (tables.empty())
        return;
    std::stable_sort(tables.begin(), tables.end(), [](const TTable* A, const TTable* B) {
        if (A->LockID != B->LockID)
            return A->LockID < B->LockID;
        return CompareTextNoCase(A->Name, B->Name) < 0;
    });
    TOSPRAXTableWriteHook hook;
    {
        std::lock_guard<std::mutex> guard(WriteHookLock);
        hook = WriteHook;
    }

    // The spans to write in place and the before-images: every byte below a file's old size that a held-back write
    // will change.
    std::vector<uint8_t> before = TakeKeptBuffer();
    struct TGiveBack {
        std::vector<uint8_t>& Buffer;
        ~TGiveBack() { ReturnKeptBuffer(std::move(Buffer)); }
    } giveBack{before};
    for (TTable* table : tables) {
        for (int i = 0; i < 3; ++i) {
            TOSPRAXBufferedFile* file = table->Files[i];
            if (file == nullptr || table->Captures[i].Empty())
                continue;
            TFileEntry& entry = table->Entries[i];
            entry.Name = file->FileName().compare(0, FDirectory.size(), FDirectory) == 0
                             ? file->FileName().substr(FDirectory.size())
                             : file->FileName();
            entry.OldSize = file->GetSize();
            // The data file's field definitions follow its header and are written with its records, as before.
            const int64_t headerEnd = i == 0 ? DataHeaderSize : file->HeaderSize();
            // The file's section is held once around all of its spans' reads.
            file->LockFile();
            try {
                PrepareSpans(table->Captures[i], headerEnd, i == 0 ? spDataHeader : spFileHeader, entry,
                             table->Spans[i], table->After, before,
                             [&](int64_t AOffset, uint8_t* ABuffer, size_t ACount) {
                                 const int32_t got = file->TOSPRAXEngineFile::ReadAt(AOffset, ABuffer,
                                                                                    static_cast<int32_t>(ACount));
                                 if (got != static_cast<int32_t>(ACount))
                                     FEngineManager->RaiseError(OSPRAX_READERR, {.TableName = file->ProperFileName()});
                             });
            } catch (...) {
                file->UnlockFile();
                throw;
            }
            file->UnlockFile();
        }
    }

    const bool journalled = !FInMemory && JournalEnabled();
    const std::string dataExtension = FEngineManager->DataExtension();
    if (journalled && tables.size() == 1 && tables.front()->Files[0] != nullptr) {
        CommitThroughRedoLog(*tables.front(), hook);
        return;
    }
    // Over several tables the journals hold the before-images: what each table's log holds goes to disk first, so
    // that no record is redone over this flush's writes.
    if (journalled)
        for (TTable* table : tables) {
            TOSPRAXEngineFile* const files[3] = {table->Files[0], table->Files[1], table->Files[2]};
            CheckpointRedoLog(FEngineManager, FDirectory, table->Name, files);
        }
    std::vector<std::string> journalNames;
    TDirectorySyncs directory(FDirectory);
    const auto removeJournals = [&]() {
        bool removed = true;
        for (const std::string& name : journalNames)
            removed = RetireJournal(name) && removed;
        directory.Sync();
        return removed;
    };
    if (journalled) {
        TJournalContent content;
        content.CommitID = NewCommitID();
        content.Master = tables.front()->Name;
        for (const TTable* table : tables)
            content.Tables.push_back(table->Name);
        for (TTable* table : tables) {
            content.Table = table->Name;
            std::vector<const TFileEntry*> files;
            for (const TFileEntry& entry : table->Entries)
                if (!entry.Name.empty())
                    files.push_back(&entry);
            TCVNKeptBuffer bytes;
            Serialize(content, files, bytes.Bytes);
            const std::string name = JournalFileName(FDirectory, table->Name, dataExtension);
            int error = 0;
            if (!NameSpareJournal(name, bytes.Bytes.data(), bytes.Bytes.size(), error) &&
                (error != 0 || !CreateWholeFile(name, bytes.Bytes.data(), bytes.Bytes.size(), false, error, false))) {
                removeJournals();
                errno = error;
                FEngineManager->OSError();
                FEngineManager->RaiseError(OSPRAX_WRITEERR, {.TableName = name});
            }
            journalNames.push_back(name);
        }
        if (!directory.Sync()) {
            removeJournals();
            FEngineManager->OSError();
            FEngineManager->RaiseError(OSPRAX_WRITEERR, {.TableName = journalNames.front()});
        }
    }

    try {
        // The blocks of every file, then the index and BLOB files' headers, then the data headers (see TSpanPhase).
        for (const TSpanPhase phase : SpanPhases)
            for (TTable* table : tables)
                for (int i = 0; i < 3; ++i)
                    if (table->Files[i] != nullptr)
                        for (const TSpan& span : table->Spans[i])
                            if (span.Phase == phase)
                                WriteThrough(FEngineManager, table->Files[i], span.Offset,
                                             static_cast<int32_t>(span.End - span.Offset),
                                             table->After.data() + span.Start, hook);
        // Each changed file is synced once. The writes of all of them are started first, so that the syncs wait on
        // writes already under way together instead of starting each file's writes in turn.
        for (TTable* table : tables)
            for (int i = 0; i < 3; ++i)
                if (table->Files[i] != nullptr && !table->Captures[i].Empty())
                    table->Files[i]->StartWriteBack();
        for (TTable* table : tables)
            for (int i = 0; i < 3; ++i)
                if (table->Files[i] != nullptr && !table->Captures[i].Empty())
                    table->Files[i]->TOSPRAXEngineFile::Flush();
        // The commit point: the master's journal goes first.
        if (journalled && !RetireJournal(journalNames.front())) {
            FEngineManager->OSError();
            FEngineManager->RaiseError(OSPRAX_WRITEERR, {.TableName = journalNames.front()});
        }
    } catch (...) {
        try {
            for (TTable* table : tables)
                for (int i = 0; i < 3; ++i)
                    if (table->Files[i] != nullptr && !table->Entries[i].Name.empty())
                        RestoreFile(FEngineManager, *table->Files[i], table->Entries[i]);
            if (journalled)
                removeJournals();
        } catch (...) {
            // What could not be put back stays journalled: the next opener of the table rolls it back.
        }
        throw;
    }
    if (journalled) {
        // Journals of the other tables are stale now; one left behind is discarded by whoever finds it.
        journalNames.erase(journalNames.begin());
        removeJournals();
    }
}

void TOSPRAXJournal::CommitThroughRedoLog(TTable& ATable, const TOSPRAXTableWriteHook& AHook)
{
    const std::string name = RedoLogFileName(FDirectory, ATable.Name, FEngineManager->DataExtension());
    const std::shared_ptr<TRedoLogEntry> entry = RedoLogEntry(name);
    std::lock_guard<std::mutex> guard(entry->Lock);
    TCVNRedoLog& log = *OpenedRedoLog(FEngineManager, *entry, name, true);
    TOSPRAXEngineFile* const files[3] = {ATable.Files[0], ATable.Files[1], ATable.Files[2]};
    // A writer that died before the end of its in-place writes left its record: it goes first.
    SettleRedoLog(FEngineManager, log, files, false);
    // The record: every span, in the order they are written in place, and each written file's size after them.
    std::vector<TCVNRedoTarget> targets;
    std::vector<TCVNRedoWrite> writes;
    for (int i = 0; i < 3; ++i) {
        if (ATable.Files[i] == nullptr || ATable.Captures[i].Empty())
            continue;
        TCVNRedoTarget target;
        target.Target = static_cast<uint32_t>(i);
        target.Size = ATable.Entries[i].OldSize;
        for (const TSpan& span : ATable.Spans[i])
            target.Size = std::max(target.Size, span.End);
        target.Stamp = FileStamp(*ATable.Files[i]);
        targets.push_back(target);
    }
    // Of each span, the runs that change bytes the file holds (its before-images' places) and whatever lies past the
    // file's old size: a redo follows the records before it, which leave the other bytes as this flush found them.
    // (The images were taken span by span, in the order the spans are walked here, each inside its span.)
    size_t nextImage[3] = {0, 0, 0};
    for (const TSpanPhase phase : SpanPhases)
        for (int i = 0; i < 3; ++i) {
            if (ATable.Files[i] == nullptr)
                continue;
            const TFileEntry& entry = ATable.Entries[i];
            for (const TSpan& span : ATable.Spans[i]) {
                if (span.Phase != phase)
                    continue;
                const uint8_t* after = ATable.After.data() + span.Start;
                while (nextImage[i] < entry.Images.size() && entry.Images[nextImage[i]].Offset >= span.Offset &&
                       entry.Images[nextImage[i]].Offset < span.End) {
                    const TImage& image = entry.Images[nextImage[i]++];
                    writes.push_back({static_cast<uint32_t>(i), image.Offset, after + (image.Offset - span.Offset),
                                      static_cast<uint32_t>(image.Size)});
                }
                const int64_t past = std::max(span.Offset, entry.OldSize);
                if (past < span.End)
                    writes.push_back({static_cast<uint32_t>(i), past, after + (past - span.Offset),
                                      static_cast<uint32_t>(span.End - past)});
            }
        }
    // Should an image have been passed over, the record takes the whole spans instead.
    for (int i = 0; i < 3; ++i)
        if (ATable.Files[i] != nullptr && nextImage[i] != ATable.Entries[i].Images.size()) {
            writes.clear();
            for (const TSpanPhase phase : SpanPhases)
                for (int k = 0; k < 3; ++k)
                    if (ATable.Files[k] != nullptr)
                        for (const TSpan& span : ATable.Spans[k])
                            if (span.Phase == phase)
                                writes.push_back({static_cast<uint32_t>(k), span.Offset,
                                                  ATable.After.data() + span.Start,
                                                  static_cast<uint32_t>(span.End - span.Offset)});
            break;
        }
    uint64_t sequence = 0;
    try {
        sequence = log.Append(targets, writes);
    } catch (const Exception&) {
        FEngineManager->OSError();
        FEngineManager->RaiseError(OSPRAX_WRITEERR, {.TableName = log.Path()});
    }
    try {
        // The whole spans in place, the blocks first and the data file's header last (see TSpanPhase).
        for (const TSpanPhase phase : SpanPhases)
            for (int i = 0; i < 3; ++i)
                if (ATable.Files[i] != nullptr)
                    for (const TSpan& span : ATable.Spans[i])
                        if (span.Phase == phase)
                            WriteThrough(FEngineManager, ATable.Files[i], span.Offset,
                                         static_cast<int32_t>(span.End - span.Offset), ATable.After.data() + span.Start,
                                         AHook);
    } catch (...) {
        // The files go back as they were and to disk, and the log starts over without the record, so that the
        // flush that reports its failure is not redone later. Should that fail too, the record stays and is redone
        // by the next writer or opener of the table: the flush then takes effect after all.
        try {
            for (int i = 0; i < 3; ++i)
                if (ATable.Files[i] != nullptr && !ATable.Entries[i].Name.empty())
                    RestoreFile(FEngineManager, *ATable.Files[i], ATable.Entries[i]);
            SyncTableFiles(files);
            log.Reset();
        } catch (...) {
        }
        throw;
    }
    log.MarkApplied(sequence);
    // A checkpoint: the files to disk, and the log starts over. The flush is durable already, so a failure here
    // only leaves the records for the next time.
    if (log.End() > RedoLogCheckpointBytes)
        try {
            SyncTableFiles(files);
            log.Reset();
        } catch (...) {
        }
}

// ---- Recovery -----------------------------------------------------------------------------------------------------

bool RecoverJournal(TOSPRAXEngineManager* AEngineManager, const std::string& ADirectory,
                    const std::string& ATableName, bool AExclusive, const TOSPRAXJournalLockEvent& ALockTable)
{
    const std::string dataExtension = AEngineManager->DataExtension();
    const std::string name = JournalFileName(ADirectory, ATableName, dataExtension);
    if (!JournalNativeExists(name))
        return false;
    const TJournalContent content = LoadJournal(AEngineManager, name);
    if (CompareTextNoCase(content.Master, content.Table) == 0) {
        // The master: the flush never reached its commit point. The other tables go back first, each under its own
        // write lock, and the master's journal goes last, so that a recovery cut short starts over from it.
        for (const std::string& other : content.Tables) {
            if (CompareTextNoCase(other, content.Table) == 0)
                continue;
            const std::string otherName = JournalFileName(ADirectory, other, dataExtension);
            if (!JournalNativeExists(otherName))
                continue;
            ALockTable(other, true);
            try {
                if (JournalNativeExists(otherName)) {
                    const TJournalContent otherContent = LoadJournal(AEngineManager, otherName);
                    if (SameCommit(otherContent, content)) {
                        RestoreTable(AEngineManager, ADirectory, otherContent, false);
                        if (!RemoveFile(otherName))
                            RaiseJournalError(AEngineManager, OSPRAX_WRITEERR, otherName);
                    }
                }
            } catch (...) {
                ALockTable(other, false);
                throw;
            }
            ALockTable(other, false);
        }
        RestoreTable(AEngineManager, ADirectory, content, AExclusive);
    } else {
        const std::string masterName = JournalFileName(ADirectory, content.Master, dataExtension);
        bool masterStands = false;
        if (JournalNativeExists(masterName))
            masterStands = SameCommit(LoadJournal(AEngineManager, masterName), content);
        if (masterStands)
            RestoreTable(AEngineManager, ADirectory, content, AExclusive);
    }
    if (!RemoveFile(name))
        RaiseJournalError(AEngineManager, OSPRAX_WRITEERR, name);
    SyncDirectory(ADirectory);
    return true;
}

// ---- Redo logs ----------------------------------------------------------------------------------------------------

namespace {

// A table's files opened by name for a recovery (a file that is gone stays nullptr), closed when it goes.
struct TTableFilesByName {
    TTableFilesByName(TOSPRAXEngineManager* AManager, const std::string (&ANames)[3], bool AExclusive)
    {
        for (int i = 0; i < 3; ++i) {
            if (ANames[i].empty())
                continue;
            Opened[i] = std::make_unique<TOSPRAXEngineFile>(AManager);
            Opened[i]->SetFileName(ANames[i]);
            Opened[i]->SetExclusive(AExclusive);
            if (!Opened[i]->Exists())
                continue;
            Opened[i]->OpenFile();
            Files[i] = Opened[i].get();
        }
    }
    ~TTableFilesByName()
    {
        for (TOSPRAXEngineFile* file : Files)
            if (file != nullptr)
                try {
                    file->CloseFile();
                } catch (...) {
                }
    }
    TTableFilesByName(const TTableFilesByName&) = delete;
    TTableFilesByName& operator=(const TTableFilesByName&) = delete;

    std::unique_ptr<TOSPRAXEngineFile> Opened[3];
    TOSPRAXEngineFile* Files[3] = {nullptr, nullptr, nullptr};
};

} // namespace

std::string RedoLogFileName(const std::string& ADirectory, const std::string& ATableName,
                            const std::string& ADataExtension)
{
    return ADirectory + "." + ChangeFileExtension(ATableName, ADataExtension, ADataExtension) + ".redo";
}

bool RedoLogLooksPending(const std::string& ADirectory, const std::string& ATableName,
                         const std::string& ADataExtension)
{
    const std::string name = RedoLogFileName(ADirectory, ATableName, ADataExtension);
    const std::shared_ptr<TRedoLogEntry> entry = RedoLogEntry(name);
    std::lock_guard<std::mutex> guard(entry->Lock);
    if (entry->Log == nullptr && !JournalNativeExists(name))
        return false;
    try {
        if (entry->Log == nullptr)
            entry->Log = std::make_unique<TCVNRedoLog>(JournalNativeName(name), RedoLogReserve);
        return entry->Log->LooksPending();
    } catch (const Exception&) {
        return true; // the recovery reports what is wrong with it
    }
}

bool RecoverRedoLog(TOSPRAXEngineManager* AEngineManager, const std::string& ADirectory,
                    const std::string& ATableName, const std::string (&AFileNames)[3], bool AExclusive)
{
    const std::string name = RedoLogFileName(ADirectory, ATableName, AEngineManager->DataExtension());
    const std::shared_ptr<TRedoLogEntry> entry = RedoLogEntry(name);
    std::lock_guard<std::mutex> guard(entry->Lock);
    TCVNRedoLog* log = OpenedRedoLog(AEngineManager, *entry, name, false);
    if (log == nullptr)
        return false;
    TTableFilesByName files(AEngineManager, AFileNames, AExclusive);
    return SettleRedoLog(AEngineManager, *log, files.Files, false);
}

void CheckpointRedoLog(TOSPRAXEngineManager* AEngineManager, const std::string& ADirectory,
                       const std::string& ATableName, TOSPRAXEngineFile* const (&AFiles)[3])
{
    const std::string name = RedoLogFileName(ADirectory, ATableName, AEngineManager->DataExtension());
    const std::shared_ptr<TRedoLogEntry> entry = RedoLogEntry(name);
    std::lock_guard<std::mutex> guard(entry->Lock);
    if (TCVNRedoLog* log = OpenedRedoLog(AEngineManager, *entry, name, false))
        SettleRedoLog(AEngineManager, *log, AFiles, true);
}

void ForgetRedoLogRecords(TOSPRAXEngineManager* AEngineManager, const std::string& ADirectory,
                          const std::string& ATableName)
{
    const std::string name = RedoLogFileName(ADirectory, ATableName, AEngineManager->DataExtension());
    const std::shared_ptr<TRedoLogEntry> entry = RedoLogEntry(name);
    std::lock_guard<std::mutex> guard(entry->Lock);
    if (TCVNRedoLog* log = OpenedRedoLog(AEngineManager, *entry, name, false))
        try {
            log->Refresh();
            log->Reset();
        } catch (const Exception&) {
            AEngineManager->RaiseError(OSPRAX_WRITEERR, {.TableName = log->Path()});
        }
}

void RemoveRedoLog(TOSPRAXEngineManager* AEngineManager, const std::string& ADirectory, const std::string& ATableName,
                   const std::string (*AFileNames)[3])
{
    const std::string name = RedoLogFileName(ADirectory, ATableName, AEngineManager->DataExtension());
    if (AFileNames != nullptr && JournalNativeExists(name)) {
        const std::string (&names)[3] = *AFileNames;
        RecoverRedoLog(AEngineManager, ADirectory, ATableName, names, true);
        // What was applied in this boot is synced too before the log goes.
        TTableFilesByName files(AEngineManager, names, true);
        SyncTableFiles(files.Files);
    }
    const std::shared_ptr<TRedoLogEntry> entry = RedoLogEntry(name);
    {
        std::lock_guard<std::mutex> guard(entry->Lock);
        entry->Log.reset();
        SysDeleteFile(JournalNativeName(name));
    }
    std::lock_guard<std::mutex> guard(RedoLogsLock);
    RedoLogs.erase(name);
}

} // namespace osprax
