// Names from outside confined to a folder: the text rule, canonical paths, entry kinds and opening without links.
#include "foundation/cvnos.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace {

template <typename TView>
bool InsideFolder(TView APath, TView AFolder)
{
    if (AFolder.size() > 1 && AFolder.back() == '/')
        AFolder.remove_suffix(1);
    if (AFolder.size() == 1 && AFolder[0] == '/')
        return !APath.empty() && APath[0] == '/';
    return APath.substr(0, AFolder.size()) == AFolder &&
           (APath.size() == AFolder.size() || APath[AFolder.size()] == '/');
}

// Whether the system lacks openat2 (or a filter refuses it).
std::atomic<bool> OpenWithoutLinksUnavailable{false};

} // namespace

String ExpandNameBelowFolder(std::u16string_view AName, std::u16string_view ARoot)
{
    String name(AName);
    for (char16_t& c : name)
        if (c == u'\\')
            c = u'/';
    // Joined with "/", so that a name that starts with "/" is still taken below the root.
    String joined(ARoot);
    joined += u'/';
    joined += name;
    return ExpandRelativePath(joined, u"");
}

bool PathInsideFolder(std::u16string_view APath, std::u16string_view AFolder)
{
    return InsideFolder(APath, AFolder);
}

bool PathInsideFolder(std::string_view APath, std::string_view AFolder)
{
    return InsideFolder(APath, AFolder);
}

bool ExpandConfinedName(std::u16string_view AName, std::u16string_view ARoot, String& APath)
{
    if (AName.find(u'\0') != std::u16string_view::npos || ARoot.find(u'\0') != std::u16string_view::npos)
        return false;
    size_t depth = 0;
    for (size_t start = 0; start < AName.size();) {
        size_t end = AName.find_first_of(u"/\\", start);
        if (end == std::u16string_view::npos)
            end = AName.size();
        if (end > start && ++depth > MaxLocalFileNameDepth)
            return false;
        start = end + 1;
    }
    const String root = ExpandRelativePath(ARoot, u"");
    String result = ExpandNameBelowFolder(AName, root);
    if (!PathInsideFolder(result, root))
        return false;
    APath = std::move(result);
    return true;
}

bool ConfineName(std::u16string_view AName, std::u16string_view ARoot, TCVNPathLinks ALinks, String& APath)
{
    String result;
    if (!ExpandConfinedName(AName, ARoot, result))
        return false;
    const String root = ExpandRelativePath(ARoot, u"");
    if (result.size() > root.size()) {
        // Every existing level below the root, from the top down; the first missing one ends the walk. A link is
        // refused where the caller says so, and always when it leads nowhere (or in a loop): what its name would
        // create appears wherever its text points, which the resolved path below cannot tell.
        size_t end = root.size() == 1 ? 1 : root.size() + 1;
        while (end <= result.size()) {
            end = std::min(result.find(u'/', end), result.size());
            const std::u16string_view level = std::u16string_view(result).substr(0, end);
            const TCVNEntryKind kind = GetEntryKind(level);
            if (kind == ekLink) {
                char resolved[PATH_MAX];
                if (ALinks == plRefuse || ::realpath(StringToUTF8(level).c_str(), resolved) == nullptr)
                    return false;
            }
            if (kind == ekNone)
                break;
            ++end;
        }
    }
    if (!PathInsideFolder(CanonicalLocalPath(StringToUTF8(result)), CanonicalLocalPath(StringToUTF8(root))))
        return false;
    APath = result;
    return true;
}

std::string CanonicalLocalPath(const std::string& APath)
{
    // Where each leading part of the path ends: at every "/" after the first character, and at the end.
    std::vector<size_t> ends;
    for (size_t i = 1; i < APath.size(); ++i)
        if (APath[i] == '/')
            ends.push_back(i);
    if (!APath.empty())
        ends.push_back(APath.size());
    // When a part resolves, so does every shorter one: the longest that resolves is found by bisection, so a name of
    // many levels costs a few look-ups and no recursion.
    char resolved[PATH_MAX];
    const auto resolves = [&](size_t ACount) {
        return ::realpath(APath.substr(0, ends[ACount - 1]).c_str(), resolved) != nullptr;
    };
    size_t low = 0;
    size_t high = ends.size();
    while (low < high) {
        const size_t middle = (low + high + 1) / 2;
        if (resolves(middle))
            low = middle;
        else
            high = middle - 1;
    }
    std::string result;
    size_t rest = 0;
    if (low > 0 && resolves(low)) {
        result = resolved;
        rest = ends[low - 1] + 1;
    } else if (!APath.empty() && APath.front() == '/') {
        result = "/";
        rest = 1;
    } else {
        return APath;
    }
    if (rest >= APath.size())
        return result;
    if (result.empty() || result.back() != '/')
        result += '/';
    return result + APath.substr(rest);
}

namespace {

TCVNEntryInfo EntryInfoOf(const struct stat& info)
{
    TCVNEntryInfo result;
    result.Kind = S_ISREG(info.st_mode)   ? ekFile
                  : S_ISDIR(info.st_mode) ? ekFolder
                  : S_ISLNK(info.st_mode) ? ekLink
                                          : ekOther;
    result.Size = static_cast<int64_t>(info.st_size);
    result.Modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    return result;
}

} // namespace

TCVNEntryInfo GetEntryInfo(std::u16string_view AName)
{
    struct stat info {};
    if (AName.find(u'\0') != std::u16string_view::npos || ::lstat(StringToUTF8(AName).c_str(), &info) != 0)
        return TCVNEntryInfo();
    return EntryInfoOf(info);
}

TCVNEntryInfo GetHandleEntryInfo(TCVNFileHandle AHandle)
{
    struct stat info {};
    if (AHandle < 0 || ::fstat(AHandle, &info) != 0)
        return TCVNEntryInfo();
    return EntryInfoOf(info);
}

TCVNFileHandle OpenFileWithoutLinks(const std::string& APath, int& AError)
{
    if (OpenWithoutLinksUnavailable.load(std::memory_order_relaxed)) {
        AError = ENOSYS;
        return -1;
    }
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long handle = ::syscall(SYS_openat2, AT_FDCWD, APath.c_str(), &how, sizeof(how));
    if (handle >= 0)
        return static_cast<TCVNFileHandle>(handle);
    AError = errno;
    if (AError == ENOSYS || AError == EPERM) {
        OpenWithoutLinksUnavailable.store(true, std::memory_order_relaxed);
        AError = ENOSYS;
    }
    return -1;
}

TCVNFileHandle OpenFileForReading(const std::string& APath, int& AError)
{
    const int handle = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    AError = handle < 0 ? errno : 0;
    return handle;
}

std::string GetHandleFileName(TCVNFileHandle AHandle)
{
    char link[40];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", AHandle);
    char resolved[PATH_MAX];
    const ssize_t count = ::readlink(link, resolved, sizeof(resolved));
    if (count > 0 && count < static_cast<ssize_t>(sizeof(resolved)))
        return std::string(resolved, static_cast<size_t>(count));
    return std::string();
}
