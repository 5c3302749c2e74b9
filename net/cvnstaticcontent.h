// Static content: the file that answers a request for a path below the content folder, found by the confinement rule
// of names from outside (foundation/cvnos.h) and checked on the open descriptor, so that the file that is checked is
// the file that is sent.
#pragma once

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

    TCVNFileHandle Handle = -1;
    int64_t Size = 0;
    int64_t Modified = 0;  // milliseconds since 1970
    std::string Canonical; // the file's canonical path (UTF-8)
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
    // AAllow has the last word on a file that lies inside (the server's own files are never content).
    TCVNStaticLookup Open(const String& ALocalPath, const std::function<bool(std::string_view)>& AAllow,
                          TCVNStaticFile& AFile);

private:
    String FSource;                  // the content directory that FCanonical was resolved from
    String FExpandedDirectory;
    std::string FCanonical;          // its canonical form with a trailing "/"
    bool FCanonicalAsGiven = false;  // the expanded path is already canonical (no links)

    void Resolve();
    // A path that is the canonical folder followed by plain names: no link anywhere makes it its own canonical path.
    TCVNFileHandle OpenWithoutLinks(const std::string& APath, bool& AMissing);
};

// Compressed bodies of static files, shared by the connection threads of one server, so that a file is compressed
// once and not for every request. An entry is keyed by the file's canonical path and the coding, and holds the size
// and modification time the file had: a file found changed drops its entry. The least recently used entries leave
// when the cache would exceed its size; a body larger than an eighth of it is never kept. Thread-safe.
class TCVNCompressedBodyCache {
public:
    using TBody = std::shared_ptr<const std::string>;

    explicit TCVNCompressedBodyCache(int64_t AMaxBytes = 32 << 20) : FMaxBytes(AMaxBytes) {}

    // The body kept for the file in this state, or nullptr (an entry for another state is dropped).
    TBody Find(std::string_view ACanonical, int32_t ACoding, int64_t ASize, int64_t AModified);
    void Add(std::string_view ACanonical, int32_t ACoding, int64_t ASize, int64_t AModified, TBody ABody);
    int64_t Bytes() const;
    int32_t Count() const;
    void Clear();

private:
    struct TEntry {
        int64_t FileSize = 0;
        int64_t Modified = 0;
        TBody Body;
        std::list<std::string>::iterator Use;
    };
    mutable std::mutex FLock;
    std::unordered_map<std::string, TEntry> FEntries;
    std::list<std::string> FUse; // keys, most recently used first
    int64_t FBytes = 0;
    int64_t FMaxBytes;

    static std::string Key(std::string_view ACanonical, int32_t ACoding);
    void Remove(std::unordered_map<std::string, TEntry>::iterator AEntry);
};
