// Static content: the content folder's canonical form, and finding and opening a request's file inside it.
#include "net/cvnstaticcontent.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>

#include <cerrno>

#include "foundation/cvnstream.h"

namespace {

// Some component of the slash-separated path begins with ".".
bool HasDotComponent(std::string_view APath)
{
    size_t start = 0;
    while (start <= APath.size()) {
        size_t end = APath.find('/', start);
        if (end == std::string_view::npos)
            end = APath.size();
        if (end > start && APath[start] == '.')
            return true;
        start = end + 1;
    }
    return false;
}

bool HasDotComponent(std::u16string_view APath)
{
    size_t start = 0;
    while (start <= APath.size()) {
        size_t end = APath.find(u'/', start);
        if (end == std::u16string_view::npos)
            end = APath.size();
        if (end > start && APath[start] == u'.')
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

void ReadStaticFile(TCVNFileHandle AHandle, void* AData, int64_t ACount)
{
    int64_t done = 0;
    while (done < ACount) {
        const ssize_t count =
            ::pread(AHandle, static_cast<char*>(AData) + done, static_cast<size_t>(ACount - done), done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            TCVNStream::RaiseReadFailure(ACount, done);
        done += count;
    }
}

namespace {

// Descriptors kept open by entries of the caches of file contents, in the whole server.
std::atomic<int32_t> KeptHandles{0};

int64_t MonotonicNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

TCVNStaticBody::~TCVNStaticBody()
{
    if (Handle >= 0) {
        ::close(Handle);
        KeptHandles.fetch_sub(1, std::memory_order_relaxed);
    }
}

bool TCVNStaticBody::KeepHandle(TCVNFileHandle AHandle)
{
    if (Handle >= 0 || AHandle < 0)
        return false;
    if (KeptHandles.fetch_add(1, std::memory_order_relaxed) >= CVNStaticKeptHandles) {
        KeptHandles.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    Handle = AHandle;
    return true;
}

TCVNStaticFile::~TCVNStaticFile()
{
    if (Handle >= 0)
        ::close(Handle);
}

void TCVNStaticContentFolder::SetDirectory(const String& ADirectory)
{
    if (ADirectory != FSource || FExpandedDirectory.empty()) {
        FSource = ADirectory;
        Resolve();
    }
}

void TCVNStaticContentFolder::Resolve()
{
    FCanonical.clear();
    if (DirExists(FSource)) {
        FCanonical = CanonicalLocalPath(StringToUTF8(FSource));
        if (FCanonical.empty() || FCanonical.back() != '/')
            FCanonical += '/';
    }
    FExpandedDirectory =
        IncludeTrailingDelimiter(ExpandRelativePath(ExcludeTrailingDelimiter(FSource, u"/"), u""), u"/");
    FCanonicalAsGiven = !FCanonical.empty() && StringToUTF8(FExpandedDirectory) == FCanonical;
}

TCVNFileHandle TCVNStaticContentFolder::OpenWithoutLinks(const std::string& APath, bool& AMissing)
{
    AMissing = false;
    if (!FCanonicalAsGiven || APath.size() <= FCanonical.size() ||
        APath.compare(0, FCanonical.size(), FCanonical) != 0 ||
        APath.find("//", FCanonical.size() - 1) != std::string::npos)
        return -1;
    int error = 0;
    const TCVNFileHandle handle = OpenFileWithoutLinks(APath, error);
    if (handle < 0 && (error == ENOENT || error == ENOTDIR))
        AMissing = true;
    return handle; // a link on the way (ELOOP) and the rest: the general road decides
}

bool TCVNStaticContentFolder::Inside(const std::string& ACanonical) const
{
    return !FCanonical.empty() && ACanonical.size() > FCanonical.size() && PathInsideFolder(ACanonical, FCanonical);
}

TCVNStaticLookup TCVNStaticContentFolder::Open(const String& ALocalPath,
                                               const std::function<bool(std::string_view)>& AAllow,
                                               TCVNStaticFile& AFile, TCVNStaticBodyCache* AFiles)
{
    // Only regular files whose path has no component beginning with "." are served.
    const std::u16string_view relative =
        std::u16string_view(ALocalPath).substr(std::min(FExpandedDirectory.size(), ALocalPath.size()));
    if (HasDotComponent(relative))
        return slNoFile;
    const std::string path = StringToUTF8(ALocalPath);
    // A kept copy answers when the path leads to the very file it was read from (same inode, size and times), and
    // that file still counts as content here. Where the path leads now does not matter beyond that: the bytes sent
    // are those of a file that was found inside the folder, and any change to that file changes its stamp.
    if (AFiles != nullptr && AFiles->MaxBytes() > 0) {
        TCVNFileStamp stamp;
        if (!TCVNFileStamp::OfPath(path, stamp)) {
            if (errno == ENOENT || errno == ENOTDIR) {
                AFiles->Remove(path); // what was kept of a deleted file (and its descriptor) goes now
                return slNoFile;      // nothing there (opening would fail alike)
            }
        } else if (!stamp.Regular()) {
            AFiles->Remove(path);
            return slNoFile; // a folder, FIFO or device is never content; stat does not open it
        } else if (TCVNStaticBodyRef kept = AFiles->Find(path, stamp)) {
            if (Inside(kept->Canonical) &&
                !HasDotComponent(std::string_view(kept->Canonical).substr(FCanonical.size())) &&
                AAllow(kept->Canonical)) {
                AFile.Size = stamp.Size;
                AFile.Modified = stamp.ModifiedMilliseconds();
                AFile.Canonical = kept->Canonical;
                AFile.Stamp = stamp;
                if (kept->Whole)
                    AFile.Content = std::move(kept);
                else if (kept->Handle >= 0)
                    AFile.Kept = std::move(kept); // sent from the descriptor it keeps: no open, no close
                return slFile;
            }
        }
    }
    // Opened without blocking (a FIFO would wait for a writer) and checked through the open descriptor. A path
    // without links is its own canonical path (one system call); otherwise the descriptor tells where the links led.
    bool missing = false;
    AFile.Handle = OpenWithoutLinks(path, missing);
    const bool withoutLinks = AFile.Handle >= 0;
    if (!withoutLinks && !missing) {
        int error = 0;
        AFile.Handle = OpenFileForReading(path, error);
    }
    if (AFile.Handle < 0)
        return slNoFile;
    if (!TCVNFileStamp::OfHandle(AFile.Handle, AFile.Stamp) || !AFile.Stamp.Regular())
        return slNoFile;
    AFile.Size = AFile.Stamp.Size;
    AFile.Modified = AFile.Stamp.ModifiedMilliseconds();
    if (withoutLinks) {
        AFile.Canonical = path;
    } else {
        AFile.Canonical = GetHandleFileName(AFile.Handle);
        if (AFile.Canonical.empty())
            AFile.Canonical = CanonicalLocalPath(path);
    }
    // The canonical path must lie inside the canonical content folder, compared with letter case: a link that leads
    // out of the folder is refused like "..".
    if (!Inside(AFile.Canonical)) {
        Resolve();
        if (!Inside(AFile.Canonical))
            return slOutside;
    }
    if (HasDotComponent(std::string_view(AFile.Canonical).substr(FCanonical.size())) || !AAllow(AFile.Canonical))
        return slNoFile;
    // A small file is kept when it did not change while it was read; of a larger one, where the path led.
    if (AFiles != nullptr && AFiles->Keeps(AFile.Stamp, AFile.Size)) {
        auto body = std::make_shared<TCVNStaticBody>();
        body->Stamp = AFile.Stamp;
        body->Canonical = AFile.Canonical;
        body->Bytes.resize(static_cast<size_t>(AFile.Size));
        ReadStaticFile(AFile.Handle, body->Bytes.data(), AFile.Size);
        TCVNFileStamp after;
        if (TCVNFileStamp::OfHandle(AFile.Handle, after) && after == AFile.Stamp) {
            AFile.Content = std::move(body);
            AFiles->Add(path, AFile.Content);
        }
    } else if (AFiles != nullptr && AFiles->Keeps(AFile.Stamp, 0)) {
        auto entry = std::make_shared<TCVNStaticBody>();
        entry->Stamp = AFile.Stamp;
        entry->Canonical = AFile.Canonical;
        entry->Whole = false;
        if (entry->KeepHandle(AFile.Handle)) {
            AFile.Handle = -1;
            AFile.Kept = entry;
        }
        AFiles->Add(path, std::move(entry));
    }
    return slFile;
}

bool TCVNStaticContentFolder::Reopen(TCVNStaticFile& AFile)
{
    if (!AFile.Unopened())
        return true;
    // The canonical path has no links: a link put in its way since is refused (or, where the system cannot refuse
    // links as it opens, makes the file another one, which its stamp tells).
    int error = 0;
    TCVNFileHandle handle = OpenFileWithoutLinks(AFile.Canonical, error);
    if (handle < 0 && error == ENOSYS)
        handle = OpenFileForReading(AFile.Canonical, error);
    if (handle < 0)
        return false;
    TCVNFileStamp stamp;
    if (!TCVNFileStamp::OfHandle(handle, stamp) || !(stamp == AFile.Stamp)) {
        ::close(handle);
        return false;
    }
    AFile.Handle = handle;
    return true;
}

// ---- File stamps ----------------------------------------------------------------------------------------------------

namespace {

bool StampOf(const struct stat& AInfo, TCVNFileStamp& AStamp)
{
    AStamp.Device = static_cast<uint64_t>(AInfo.st_dev);
    AStamp.Inode = static_cast<uint64_t>(AInfo.st_ino);
    AStamp.Size = static_cast<int64_t>(AInfo.st_size);
    AStamp.ModifiedNs = static_cast<int64_t>(AInfo.st_mtim.tv_sec) * 1000000000 + AInfo.st_mtim.tv_nsec;
    AStamp.ChangedNs = static_cast<int64_t>(AInfo.st_ctim.tv_sec) * 1000000000 + AInfo.st_ctim.tv_nsec;
    AStamp.Mode = static_cast<uint32_t>(AInfo.st_mode);
    return true;
}

int64_t WallClockNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

bool TCVNFileStamp::Regular() const
{
    return S_ISREG(Mode);
}

int64_t TCVNFileStamp::ModifiedMilliseconds() const
{
    // As the file times of the folder listings: seconds * 1000 plus the whole milliseconds of the fraction.
    const int64_t seconds = ModifiedNs / 1000000000;
    const int64_t fraction = ModifiedNs % 1000000000;
    return fraction >= 0 ? seconds * 1000 + fraction / 1000000 : (seconds - 1) * 1000 + (fraction + 1000000000) / 1000000;
}

bool TCVNFileStamp::OfPath(const std::string& APath, TCVNFileStamp& AStamp)
{
    struct stat info {};
    return ::stat(APath.c_str(), &info) == 0 && StampOf(info, AStamp);
}

bool TCVNFileStamp::OfHandle(TCVNFileHandle AHandle, TCVNFileStamp& AStamp)
{
    struct stat info {};
    return AHandle >= 0 && ::fstat(AHandle, &info) == 0 && StampOf(info, AStamp);
}

// ---- Kept bodies ----------------------------------------------------------------------------------------------------

std::string CompressedBodyKey(std::string_view ACanonical, int32_t ACoding)
{
    std::string key = std::to_string(ACoding);
    key += ':';
    key += ACanonical;
    return key;
}

namespace {

std::atomic<uint64_t> NextBodyCacheId{0};

// A body a thread found in a cache, with the cache's generation read before the lookup and when it was found. Not
// held: the cache's entry keeps it, and a body the cache dropped goes (with its descriptor) when its last request
// is done, whatever threads found it before.
struct TThreadBody {
    uint64_t Cache = 0;
    uint64_t Generation = 0;
    int64_t FoundNs = 0;
    std::string Key;
    std::weak_ptr<const TCVNStaticBody> Body;
};
constexpr size_t ThreadBodyCount = 4;
thread_local TThreadBody ThreadBodies[ThreadBodyCount];
thread_local size_t NextThreadBody = 0;

} // namespace

TCVNStaticBodyCache::TCVNStaticBodyCache(int64_t AMaxBytes, int64_t AMaxBodySize)
    : FId(NextBodyCacheId.fetch_add(1) + 1), FMaxBytes(std::max<int64_t>(AMaxBytes, 0)), FMaxBodySize(AMaxBodySize)
{
}

void TCVNStaticBodyCache::SetMaxBytes(int64_t AValue)
{
    FMaxBytes.store(std::max<int64_t>(AValue, 0));
    // Shards above their new share shrink as they take their next body; nothing kept stays when caching is off.
    if (AValue <= 0)
        Clear();
}

int64_t TCVNStaticBodyCache::MaxBodySize() const
{
    return std::min(FMaxBodySize, MaxBytes() / static_cast<int64_t>(2 * ShardCount));
}

bool TCVNStaticBodyCache::Keeps(const TCVNFileStamp& AStamp, int64_t ASize) const
{
    if (ASize > MaxBodySize())
        return false;
    // Both times must lie in the past by the settle time: a write in the tick of the read would keep them.
    const int64_t settled = WallClockNanoseconds() - FSettleNs.load(std::memory_order_relaxed);
    return AStamp.ModifiedNs < settled && AStamp.ChangedNs < settled;
}

TCVNStaticBodyCache::TShard& TCVNStaticBodyCache::ShardOf(std::string_view AKey)
{
    return FShards[std::hash<std::string_view>()(AKey) % ShardCount];
}

void TCVNStaticBodyCache::Remove(TShard& AShard, TEntries::iterator AEntry)
{
    FGeneration.fetch_add(1, std::memory_order_release);
    AShard.Bytes -= AEntry->second.Bytes;
    AShard.Use.erase(AEntry->second.Use);
    AShard.Entries.erase(AEntry);
}

TCVNStaticBodyRef TCVNStaticBodyCache::Find(std::string_view AKey, const TCVNFileStamp& AStamp)
{
    if (MaxBytes() <= 0)
        return nullptr;
    const int64_t now = MonotonicNanoseconds();
    const uint64_t generation = FGeneration.load(std::memory_order_acquire);
    TThreadBody* mine = nullptr;
    for (TThreadBody& kept : ThreadBodies) {
        if (kept.Cache != FId || kept.Key != AKey)
            continue;
        if (kept.Generation == generation && now - kept.FoundNs < 1000000000) {
            TCVNStaticBodyRef body = kept.Body.lock();
            if (body && body->Stamp == AStamp) {
                SweepIdleHandles(now);
                return body;
            }
        }
        mine = &kept; // looked up again below
        kept.Body.reset();
        kept.Cache = 0;
        break;
    }
    TCVNStaticBodyRef body;
    {
        TShard& shard = ShardOf(AKey);
        std::lock_guard<std::mutex> guard(shard.Lock);
        const auto found = shard.Entries.find(AKey);
        if (found != shard.Entries.end()) {
            if (!(found->second.Body->Stamp == AStamp)) {
                Remove(shard, found); // the file changed: its old body is never sent again
            } else {
                shard.Use.splice(shard.Use.begin(), shard.Use, found->second.Use);
                found->second.UsedNs = now;
                body = found->second.Body;
            }
        }
    }
    if (body) {
        if (mine == nullptr)
            mine = &ThreadBodies[NextThreadBody++ % ThreadBodyCount];
        mine->Cache = FId;
        mine->Generation = generation;
        mine->FoundNs = now;
        mine->Key.assign(AKey);
        mine->Body = body;
    }
    SweepIdleHandles(now);
    return body;
}

void TCVNStaticBodyCache::Remove(std::string_view AKey)
{
    TShard& shard = ShardOf(AKey);
    std::lock_guard<std::mutex> guard(shard.Lock);
    const auto found = shard.Entries.find(AKey);
    if (found != shard.Entries.end())
        Remove(shard, found);
}

void TCVNStaticBodyCache::SweepIdleHandles(int64_t ANowNs)
{
    int64_t swept = FSweptNs.load(std::memory_order_relaxed);
    if (ANowNs - swept < 1000000000 || !FSweptNs.compare_exchange_strong(swept, ANowNs))
        return;
    TShard& shard = FShards[FSweepShard.fetch_add(1, std::memory_order_relaxed) % ShardCount];
    const int64_t idleSince = ANowNs - int64_t(CVNStaticKeptHandleIdleSeconds) * 1000000000;
    std::lock_guard<std::mutex> guard(shard.Lock);
    // From the least recently used end, up to the first entry used since; a bounded walk under the shard's lock.
    auto use = shard.Use.end();
    for (int32_t steps = 0; use != shard.Use.begin() && steps < 256; ++steps) {
        const auto at = std::prev(use);
        const auto entry = shard.Entries.find(*at);
        if (entry->second.UsedNs >= idleSince)
            break;
        if (entry->second.Body->Handle >= 0)
            Remove(shard, entry); // erases *at; use stays valid
        else
            use = at;
    }
}

void TCVNStaticBodyCache::Add(std::string_view AKey, TCVNStaticBodyRef ABody)
{
    if (!ABody || !Keeps(ABody->Stamp, static_cast<int64_t>(ABody->Bytes.size())))
        return;
    // What an entry costs beyond its bytes: the key twice, the canonical path and the bookkeeping.
    const int64_t bytes = static_cast<int64_t>(ABody->Bytes.size() + 2 * AKey.size() + ABody->Canonical.size()) + 160;
    const int64_t shardMax = MaxBytes() / static_cast<int64_t>(ShardCount);
    std::string key(AKey);
    TShard& shard = ShardOf(key);
    std::lock_guard<std::mutex> guard(shard.Lock);
    const auto found = shard.Entries.find(key);
    if (found != shard.Entries.end())
        Remove(shard, found);
    shard.Use.push_front(key);
    TEntry entry;
    entry.Body = std::move(ABody);
    entry.Bytes = bytes;
    entry.Use = shard.Use.begin();
    entry.UsedNs = MonotonicNanoseconds();
    shard.Bytes += bytes;
    shard.Entries.emplace(std::move(key), std::move(entry));
    while (shard.Bytes > shardMax && !shard.Use.empty())
        Remove(shard, shard.Entries.find(shard.Use.back()));
}

int64_t TCVNStaticBodyCache::Bytes() const
{
    int64_t total = 0;
    for (const TShard& shard : FShards) {
        std::lock_guard<std::mutex> guard(shard.Lock);
        total += shard.Bytes;
    }
    return total;
}

int32_t TCVNStaticBodyCache::Count() const
{
    size_t total = 0;
    for (const TShard& shard : FShards) {
        std::lock_guard<std::mutex> guard(shard.Lock);
        total += shard.Entries.size();
    }
    return static_cast<int32_t>(total);
}

void TCVNStaticBodyCache::Clear()
{
    for (TShard& shard : FShards) {
        std::lock_guard<std::mutex> guard(shard.Lock);
        FGeneration.fetch_add(1, std::memory_order_release);
        shard.Entries.clear();
        shard.Use.clear();
        shard.Bytes = 0;
    }
}
