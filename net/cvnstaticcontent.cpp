// Static content: the content folder's canonical form, and finding and opening a request's file inside it.
#include "net/cvnstaticcontent.h"

#include <unistd.h>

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

TCVNStaticLookup TCVNStaticContentFolder::Open(const String& ALocalPath,
                                               const std::function<bool(std::string_view)>& AAllow,
                                               TCVNStaticFile& AFile)
{
    // Only regular files whose path has no component beginning with "." are served.
    const std::u16string_view relative =
        std::u16string_view(ALocalPath).substr(std::min(FExpandedDirectory.size(), ALocalPath.size()));
    if (HasDotComponent(relative))
        return slNoFile;
    // Opened without blocking (a FIFO would wait for a writer) and checked through the open descriptor. A path
    // without links is its own canonical path (one system call); otherwise the descriptor tells where the links led.
    const std::string path = StringToUTF8(ALocalPath);
    bool missing = false;
    AFile.Handle = OpenWithoutLinks(path, missing);
    const bool withoutLinks = AFile.Handle >= 0;
    if (!withoutLinks && !missing) {
        int error = 0;
        AFile.Handle = OpenFileForReading(path, error);
    }
    if (AFile.Handle < 0)
        return slNoFile;
    const TCVNEntryInfo info = GetHandleEntryInfo(AFile.Handle);
    if (info.Kind != ekFile)
        return slNoFile;
    AFile.Size = info.Size;
    AFile.Modified = info.Modified;
    if (withoutLinks) {
        AFile.Canonical = path;
    } else {
        AFile.Canonical = GetHandleFileName(AFile.Handle);
        if (AFile.Canonical.empty())
            AFile.Canonical = CanonicalLocalPath(path);
    }
    // The canonical path must lie inside the canonical content folder, compared with letter case: a link that leads
    // out of the folder is refused like "..".
    const auto inside = [&AFile](const std::string& ARoot) {
        return !ARoot.empty() && AFile.Canonical.size() > ARoot.size() && PathInsideFolder(AFile.Canonical, ARoot);
    };
    if (!inside(FCanonical)) {
        Resolve();
        if (!inside(FCanonical))
            return slOutside;
    }
    if (HasDotComponent(std::string_view(AFile.Canonical).substr(FCanonical.size())) || !AAllow(AFile.Canonical))
        return slNoFile;
    return slFile;
}

// ---- Compressed bodies ----------------------------------------------------------------------------------------------

std::string TCVNCompressedBodyCache::Key(std::string_view ACanonical, int32_t ACoding)
{
    std::string key = std::to_string(ACoding);
    key += ':';
    key += ACanonical;
    return key;
}

void TCVNCompressedBodyCache::Remove(std::unordered_map<std::string, TEntry>::iterator AEntry)
{
    FBytes -= static_cast<int64_t>(AEntry->second.Body->size());
    FUse.erase(AEntry->second.Use);
    FEntries.erase(AEntry);
}

TCVNCompressedBodyCache::TBody TCVNCompressedBodyCache::Find(std::string_view ACanonical, int32_t ACoding,
                                                             int64_t ASize, int64_t AModified)
{
    const std::string key = Key(ACanonical, ACoding);
    std::lock_guard<std::mutex> guard(FLock);
    const auto found = FEntries.find(key);
    if (found == FEntries.end())
        return nullptr;
    if (found->second.FileSize != ASize || found->second.Modified != AModified) {
        Remove(found); // the file changed: its old body is never sent again
        return nullptr;
    }
    FUse.splice(FUse.begin(), FUse, found->second.Use);
    return found->second.Body;
}

void TCVNCompressedBodyCache::Add(std::string_view ACanonical, int32_t ACoding, int64_t ASize, int64_t AModified,
                                  TBody ABody)
{
    if (!ABody || static_cast<int64_t>(ABody->size()) > FMaxBytes / 8)
        return;
    std::string key = Key(ACanonical, ACoding);
    std::lock_guard<std::mutex> guard(FLock);
    const auto found = FEntries.find(key);
    if (found != FEntries.end())
        Remove(found);
    FUse.push_front(key);
    TEntry entry;
    entry.FileSize = ASize;
    entry.Modified = AModified;
    entry.Body = std::move(ABody);
    entry.Use = FUse.begin();
    FBytes += static_cast<int64_t>(entry.Body->size());
    FEntries.emplace(std::move(key), std::move(entry));
    while (FBytes > FMaxBytes && !FUse.empty())
        Remove(FEntries.find(FUse.back()));
}

int64_t TCVNCompressedBodyCache::Bytes() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FBytes;
}

int32_t TCVNCompressedBodyCache::Count() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return static_cast<int32_t>(FEntries.size());
}

void TCVNCompressedBodyCache::Clear()
{
    std::lock_guard<std::mutex> guard(FLock);
    FEntries.clear();
    FUse.clear();
    FBytes = 0;
}
