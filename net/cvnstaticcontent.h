// Static content: the file that answers a request for a path below the content folder, found by the confinement rule
// of names from outside (foundation/cvnos.h) and checked on the open descriptor, so that the file that is checked is
// the file that is sent.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "foundation/cvnobject.h"
#include "foundation/cvnos.h"
#include "foundation/cvnstring.h"

// Files up to this size travel in the same send as the headers; larger ones go with sendfile().
constexpr int64_t CVNStaticSmallFileSize = 16384;

// Reads ACount bytes from the start of an open file into AData (the read failure when the file ends early).
void ReadStaticFile(TCVNFileHandle AHandle, void* AData, int64_t ACount);

// The state of a file on disk as stat() tells it: the same device and inode with the same size, modification and
// change times and mode is the same file with the same content. A file replaced by another (renamed over it) has a new
// inode; one written, truncated, renamed, linked or given other permissions has a new change time.
struct TCVNFileStamp {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    int64_t Size = 0;
    int64_t ModifiedNs = 0; // nanoseconds since 1970
    int64_t ChangedNs = 0;
    uint32_t Mode = 0;
    friend bool operator==(const TCVNFileStamp&, const TCVNFileStamp&) = default;

    bool Regular() const;
    int64_t ModifiedMilliseconds() const;
    // The stamp of the file a path leads to (links followed) or of an open file; false with errno when stat fails.
    static bool OfPath(const std::string& APath, TCVNFileStamp& AStamp);
    static bool OfHandle(TCVNFileHandle AHandle, TCVNFileStamp& AStamp);
};

// Bytes kept for a static file in one state: its content, or its content compressed with one coding. In the cache
// of file contents, a file too large to keep has an entry without its bytes (Whole false): it records where the
// request path led, so that the file's compressed bodies, a HEAD or a 304 need no open. Such an entry also keeps the
// file open (while the server keeps fewer than CVNStaticKeptHandles such descriptors), so that sending the file
// takes neither an open nor a close: a request whose stat shows the file in the same state (same device, inode,
// size and times) sends from that descriptor, which reads the very file the path leads to now. Without a kept
// descriptor the file is opened by its canonical path only when its bytes are sent. The descriptor closes with the
// last holder of the entry: a changed, replaced or deleted file's entry is dropped when its path is looked up again,
// and entries unused for CVNStaticKeptHandleIdleSeconds leave as the cache is used.
struct TCVNStaticBody {
    TCVNStaticBody() = default;
    TCVNStaticBody(const TCVNStaticBody&) = delete;
    TCVNStaticBody& operator=(const TCVNStaticBody&) = delete;
    ~TCVNStaticBody();

    TCVNFileStamp Stamp;   // the state of the file the bytes were read from
    std::string Canonical; // the file's canonical path (UTF-8)
    std::string Bytes;
    bool Whole = true;     // Bytes hold the content (or the compressed content)
    // Of an entry without its bytes: the file open for reading in the state of Stamp, or -1. Read only with
    // positioned reads (pread, sendfile with an offset), so that threads share it.
    TCVNFileHandle Handle = -1;

    // Takes over an open descriptor when fewer than CVNStaticKeptHandles are kept (false: the caller keeps it).
    bool KeepHandle(TCVNFileHandle AHandle);
};
using TCVNStaticBodyRef = std::shared_ptr<const TCVNStaticBody>;
class TCVNStaticBodyCache;

// What became of a request path: the open file to send, a path that leads out of the content folder (not found), or
// no file to serve (a missing file, a folder, a device, a name with a component beginning with "."), which the
// dynamic handler then answers as if there were no file.
enum TCVNStaticLookup { slFile, slOutside, slNoFile };

// An open content file, closed with the object.
struct TCVNStaticFile {
    TCVNStaticFile() = default;
    TCVNStaticFile(const TCVNStaticFile&) = delete;
    TCVNStaticFile& operator=(const TCVNStaticFile&) = delete;
    ~TCVNStaticFile();

    TCVNFileHandle Handle = -1; // -1 when the content came from the cache
    int64_t Size = 0;
    int64_t Modified = 0;  // milliseconds since 1970
    std::string Canonical; // the file's canonical path (UTF-8)
    TCVNFileStamp Stamp;
    TCVNStaticBodyRef Content; // the whole content when the file is small enough to be kept
    TCVNStaticBodyRef Kept;    // the kept entry whose open descriptor this file is read from
    // Found through a kept entry of a file too large to keep, which holds no descriptor: neither open nor read yet
    // (Reopen opens it).
    bool Unopened() const { return Descriptor() < 0 && !Content; }
    // The descriptor to read the file from (its own or the kept entry's), or -1.
    TCVNFileHandle Descriptor() const { return Handle >= 0 ? Handle : Kept ? Kept->Handle : -1; }
};

// The content folder of one request object, with its canonical form kept between requests. A file that seems to lie
// outside it makes it resolve the folder again before refusing, so a folder that is moved or re-linked while the
// server runs is followed. Used by one thread at a time.
class TCVNStaticContentFolder : public TCVNObject {
public:
    // The content folder of the coming request (resolved again only when it changed).
    void SetDirectory(const String& ADirectory);
    // Its absolute form (relative parts expanded, links kept) with a trailing "/".
    const String& ExpandedDirectory() const { return FExpandedDirectory; }
    // Finds and opens the file of ALocalPath (the request's path mapped below the folder, with a document name).
    // AAllow has the last word on a file that lies inside (the server's own files are never content). With a cache
    // of file contents, a file kept there in its present state is answered from it after one stat (no open), and a
    // small file that is opened is kept.
    // A file too large to keep comes back from a kept entry unopened (TCVNStaticFile::Unopened); an opened one is
    // recorded for the next time.
    TCVNStaticLookup Open(const String& ALocalPath, const std::function<bool(std::string_view)>& AAllow,
                          TCVNStaticFile& AFile, TCVNStaticBodyCache* AFiles = nullptr);
    // Opens an unopened file by its canonical path; false when what is there now is not the file in the state that
    // was found (it is then to be looked up again, without the cache).
    static bool Reopen(TCVNStaticFile& AFile);

private:
    String FSource;                  // the content directory that FCanonical was resolved from
    String FExpandedDirectory;
    std::string FCanonical;          // its canonical form with a trailing "/"
    bool FCanonicalAsGiven = false;  // the expanded path is already canonical (no links)

    void Resolve();
    bool Inside(const std::string& ACanonical) const;
    // A path that is the canonical folder followed by plain names: no link anywhere makes it its own canonical path.
    TCVNFileHandle OpenWithoutLinks(const std::string& APath, bool& AMissing);
};

// Bodies of static files shared by the connection threads of one server, so that a file is read or compressed once
// and not for every request. An entry holds the stamp of the file it came from: looked up with another stamp, it is
// dropped, so a changed or replaced file is never answered from an older copy. Only files whose times lie at least
// the settle time in the past are kept: a write within the same clock tick as the read could otherwise leave the
// stamp unchanged. The entries are spread by key over shards with a lock and an equal part of the size each, so that
// threads serving different files seldom wait for one another; the least recently used entries of a shard leave when
// it would exceed its part, and a body larger than half a part is never kept.
//
// Each thread also remembers the last few bodies it found (without holding them), so that a file asked for again
// and again is found without the shard's lock, which every thread serving that file would otherwise take for each
// request. Such a body is answered only while the cache has dropped nothing since it was found (each drop counts a
// generation), for at most a second (then the shared entry is looked up again, which keeps it in use there), and,
// as from the shard, only for the stamp it holds. Thread-safe.
class TCVNStaticBodyCache {
public:
    static constexpr size_t ShardCount = 16;

    // AMaxBodySize bounds the bodies kept further.
    explicit TCVNStaticBodyCache(int64_t AMaxBytes, int64_t AMaxBodySize = INT64_MAX);

    // 0 keeps nothing (and drops what is kept).
    void SetMaxBytes(int64_t AValue);
    int64_t MaxBytes() const { return FMaxBytes.load(std::memory_order_relaxed); }
    // The largest body kept.
    int64_t MaxBodySize() const;
    // Milliseconds that a file's times must lie in the past before its bodies are kept (1000 unless set).
    void SetSettleTime(int32_t AMilliseconds) { FSettleNs.store(int64_t(AMilliseconds) * 1000000); }
    // Whether a body of a file in this state and of this size may be kept.
    bool Keeps(const TCVNFileStamp& AStamp, int64_t ASize) const;

    // The body kept under the key for the file in this state, or nullptr (an entry for another state is dropped).
    TCVNStaticBodyRef Find(std::string_view AKey, const TCVNFileStamp& AStamp);
    // Drops what the key holds (its path leads to no file now).
    void Remove(std::string_view AKey);
    // Keeps the body under the key when Keeps allows it (replacing what the key held).
    void Add(std::string_view AKey, TCVNStaticBodyRef ABody);
    int64_t Bytes() const;
    int32_t Count() const;
    void Clear();

private:
    struct TEntry {
        TCVNStaticBodyRef Body;
        int64_t Bytes = 0;
        std::list<std::string>::iterator Use;
        int64_t UsedNs = 0; // when it was last found or added (monotonic clock)
    };
    struct TKeyHash {
        using is_transparent = void;
        size_t operator()(std::string_view AKey) const { return std::hash<std::string_view>()(AKey); }
    };
    using TEntries = std::unordered_map<std::string, TEntry, TKeyHash, std::equal_to<>>;
    struct TShard {
        mutable std::mutex Lock;
        TEntries Entries;
        std::list<std::string> Use; // keys, most recently used first
        int64_t Bytes = 0;
    };
    const uint64_t FId; // unique within the process (never 0): which cache a thread's body came from
    std::atomic<uint64_t> FGeneration{0}; // counts the drops of entries
    std::atomic<int64_t> FMaxBytes;
    std::atomic<int64_t> FSettleNs{1000000000};
    int64_t FMaxBodySize;
    TShard FShards[ShardCount];

    std::atomic<int64_t> FSweptNs{0};    // when the last shard was swept of idle descriptors
    std::atomic<uint32_t> FSweepShard{0}; // the shard swept next

    TShard& ShardOf(std::string_view AKey);
    void Remove(TShard& AShard, TEntries::iterator AEntry);
    // At most once a second, one shard drops its least recently used entries that keep a descriptor and were not
    // used for CVNStaticKeptHandleIdleSeconds (a file deleted and never asked for again is closed that way).
    void SweepIdleHandles(int64_t ANowNs);
};

// The key of a compressed body: the coding and the file's canonical path.
std::string CompressedBodyKey(std::string_view ACanonical, int32_t ACoding);

// The contents of small static files, keyed by the path of the request (a hit costs one stat, no open or read).
constexpr int64_t CVNStaticFileCacheSize = 32 << 20;
// The largest file kept. Larger ones leave with sendfile(), which copies nothing: a kept 64 KiB body sent from memory
// cost more than opening the file and sending it that way.
constexpr int64_t CVNStaticCachedFileSize = CVNStaticSmallFileSize;
// Open descriptors kept by entries of files too large to keep, at most, in the whole server; and how long such an
// entry may stay unused before it leaves (as the cache is used).
constexpr int32_t CVNStaticKeptHandles = 256;
constexpr int32_t CVNStaticKeptHandleIdleSeconds = 30;
// Compressed bodies of textual static files, keyed by CompressedBodyKey.
constexpr int64_t CVNCompressedBodyCacheSize = 32 << 20;
