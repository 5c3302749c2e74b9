// Path-string helpers ("/" separator) and byte-array helpers of the operating-system wrappers.
#include "foundation/cvnos.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Works on path strings and arrays by plain computation, without touching the file system.
// Relative paths are expanded by walking the components of the base and then of the path into one
// result string. The extension functions share one way of finding the extension and one comparison
// that accepts it with or without its dot. The array functions check their ranges before they
// write and throw on a bad one, but a count of zero or less, or an empty array, makes them return
// quietly.
bool SameExtension(std::u16string_view AExt, std::u16string_view AWanted)
{
    // An extension may be given with or without its dot.
    if (!AWanted.empty() && AWanted[0] != u'.')
        return AExt.size() == AWanted.size() + 1 && CompareTextASCII(AExt.substr(1), AWanted) == 0;
    return CompareTextASCII(AExt, AWanted) == 0;
}

// Applies the components of APath to AParts: "." and empty ones are skipped, ".." drops the last part (nothing when
// none is left), any other name is appended.
// Appends the path's names to AResult, each after a "/", resolving "." and ".." as it goes: ".." takes back the
// last name appended and does nothing when there is none. Built in place, without a list of the names.
void WalkComponents(std::u16string_view APath, String& AResult)
{
    // The loop also runs for start equal to the size, which handles an empty path or a trailing
    // "/" as an empty part; the next start lies past the end and stops it.
    size_t start = 0;
    while (start <= APath.size()) {
        size_t end = APath.find(u'/', start);
        if (end == std::u16string_view::npos)
            end = APath.size();
        const std::u16string_view part = APath.substr(start, end - start);
        if (part == u"..") {
            // Each name was added with its "/" in front, so cutting at the last "/" removes
            // exactly one name: "/a/b" becomes "/a", and "/a" becomes empty.
            const size_t slash = AResult.rfind(u'/');
            AResult.resize(slash == String::npos ? 0 : slash);
        } else if (!part.empty() && part != u".") {
            AResult += u'/';
            AResult += part;
        }
        start = end + 1;
    }
}

// The text without the blanks and control characters around it, as TrimText, without a copy.
std::u16string_view TrimmedView(std::u16string_view AText)
{
    size_t b = 0, e = AText.size();
    while (b < e && AText[b] < 33)
        ++b;
    while (e > b && AText[e - 1] < 33)
        --e;
    return AText.substr(b, e - b);
}

// The order of the tests matters: once the offset is known to be within the size, the subtraction
// can't wrap. A size of 10 with offset 8 leaves 2, so a count of 3 throws. A negative count turns
// into a huge unsigned number and throws too.
void CheckRange(size_t ASize, int64_t AOffset, int64_t ACount)
{
    if (AOffset < 0 || static_cast<uint64_t>(AOffset) > ASize || static_cast<uint64_t>(ACount) > ASize - AOffset)
        throw Exception(u"Range check error");
}

// The early return comes before the range check, so a bad offset goes unreported when there is
// nothing to clear or the array is empty.
template <typename T>
void ZeroElements(std::vector<T>& AArray, int64_t AOffset, int64_t ACount)
{
    if (ACount <= 0 || AArray.empty())
        return;
    CheckRange(AArray.size(), AOffset, ACount);
    std::fill_n(AArray.begin() + AOffset, ACount, T(0));
}

} // namespace

// ---- Paths ----------------------------------------------------------------------------------------------------------

bool IsRelativePath(std::u16string_view APath)
{
    return APath.empty() || APath[0] != u'/';
}

// The base is used just for a relative path, and the result is absolute when either one is. "../c"
// on "/a/b" gives "/a/c"; "../../b" on the relative base "a" gives "b", as a ".." with no name
// left to drop is lost.
String ExpandRelativePath(std::u16string_view ARelPath, std::u16string_view ABaseDir)
{
    const std::u16string_view relPath = TrimmedView(ARelPath);
    const std::u16string_view baseDir = TrimmedView(ABaseDir);
    String result;
    result.reserve(relPath.size() + baseDir.size() + 1);
    bool absolute;
    if (!IsRelativePath(relPath)) {
        absolute = true;
    } else {
        absolute = !baseDir.empty() && !IsRelativePath(baseDir);
        WalkComponents(baseDir, result);
    }
    WalkComponents(relPath, result);
    // Every name went in after a "/": an absolute path keeps the first one (and is "/" without names), a relative
    // one drops it.
    if (absolute)
        return result.empty() ? String(u"/") : result;
    if (!result.empty())
        result.erase(0, 1);
    return result;
}

// The root keeps its slash: "/a" gives "/", while "/a/b" gives "/a" and a bare "a" gives an empty
// String.
String ExtractFileDir(std::u16string_view APath)
{
    const size_t pos = APath.rfind(u'/');
    if (pos == std::u16string_view::npos)
        return String();
    return String(APath.substr(0, pos == 0 ? 1 : pos));
}

// A path ending in "/" has an empty file name.
String ExtractFileName(std::u16string_view APath)
{
    const size_t pos = APath.rfind(u'/');
    return String(pos == std::u16string_view::npos ? APath : APath.substr(pos + 1));
}

String ExtractFileExt(std::u16string_view APath)
{
    const size_t dot = APath.rfind(u'.');
    const size_t slash = APath.rfind(u'/');
    // A dot before the last slash belongs to a folder name, so "/a.b/c" has no extension. The last
    // dot counts: "a.tar.gz" gives ".gz", and ".profile" is all extension.
    if (dot == std::u16string_view::npos || (slash != std::u16string_view::npos && dot < slash))
        return String();
    return String(APath.substr(dot));
}

// An empty AExt removes whatever extension there is; otherwise a different extension leaves the
// path as it was.
String RemoveFileExtension(std::u16string_view APath, std::u16string_view AExt)
{
    const String ext = ExtractFileExt(APath);
    if (ext.empty() || (!AExt.empty() && !SameExtension(ext, AExt)))
        return String(APath);
    return String(APath.substr(0, APath.size() - ext.size()));
}

// A path without an extension comes back unchanged. ANewExt is joined as given, so it must bring
// its own dot: "a.txt" with "bak" gives "abak".
String ReplaceFileExtension(std::u16string_view APath, std::u16string_view ANewExt)
{
    const String ext = ExtractFileExt(APath);
    if (ext.empty())
        return String(APath);
    return String(APath.substr(0, APath.size() - ext.size())) + String(ANewExt);
}

// Unlike ReplaceFileExtension, this appends when the old extension isn't there: "a.txt" with
// ".doc" and ".bak" gives "a.txt.bak". An empty AOldExt matches no extension, so the new one is
// appended then as well.
String ChangeFileExtension(std::u16string_view APath, std::u16string_view AOldExt, std::u16string_view ANewExt)
{
    const String path = TrimText(APath);
    const String ext = ExtractFileExt(path);
    if (!ext.empty() && SameExtension(ext, AOldExt))
        return path.substr(0, path.size() - ext.size()) + String(ANewExt);
    return path + String(ANewExt);
}

String ExtractFileNameNoExt(std::u16string_view APath, std::u16string_view AExt)
{
    return RemoveFileExtension(ExtractFileName(APath), AExt);
}

String ReplaceAll(std::u16string_view AText, std::u16string_view AOld, std::u16string_view ANew)
{
    // An empty search text would be found at every start without moving it on, and the loop would
    // not end.
    if (AOld.empty())
        return String(AText);
    String result;
    size_t start = 0;
    for (;;) {
        const size_t pos = AText.find(AOld, start);
        if (pos == std::u16string_view::npos)
            break;
        result.append(AText.substr(start, pos - start));
        result.append(ANew);
        // The search goes on after the match in the source, so inserted text is not searched
        // again: "aaa" with "aa" replaced by "b" gives "ba".
        start = pos + AOld.size();
    }
    result.append(AText.substr(start));
    return result;
}

// Blank text stays empty rather than becoming a lone delimiter, which for "/" would mean the root.
String IncludeTrailingDelimiter(std::u16string_view AText, std::u16string_view ADelimiter)
{
    String result = TrimText(AText);
    if (!result.empty() && !ADelimiter.empty() && !std::u16string_view(result).ends_with(ADelimiter))
        result += ADelimiter;
    return result;
}

// Takes off one delimiter at most: "a//" becomes "a/", and "/" becomes empty.
String ExcludeTrailingDelimiter(std::u16string_view AText, std::u16string_view ADelimiter)
{
    String result = TrimText(AText);
    if (!ADelimiter.empty() && std::u16string_view(result).ends_with(ADelimiter))
        result.resize(result.size() - ADelimiter.size());
    return result;
}

// Like its trailing counterpart, removes a single occurrence: "//a" becomes "/a".
String ExcludeLeadingDelimiter(std::u16string_view AText, std::u16string_view ADelimiter)
{
    String result = TrimText(AText);
    if (!ADelimiter.empty() && std::u16string_view(result).starts_with(ADelimiter))
        result.erase(0, ADelimiter.size());
    return result;
}

// ---- Byte arrays ----------------------------------------------------------------------------------------------------

int CompareByteArrays(const TBytes& A, const TBytes& B)
{
    const size_t common = A.size() < B.size() ? A.size() : B.size();
    // memcmp compares the bytes as unsigned and is skipped when either array is empty, since
    // data() may then be null.
    const int result = common == 0 ? 0 : std::memcmp(A.data(), B.data(), common);
    if (result != 0)
        return result < 0 ? -1 : 1;
    if (A.size() == B.size())
        return 0;
    // With an equal common part the shorter array sorts first: {1, 2} comes before {1, 2, 0}.
    return A.size() < B.size() ? -1 : 1;
}

void MoveBytes(const TBytes& ASource, int64_t ASourceOffset, TBytes& ADest, int64_t ADestOffset, int64_t ACount)
{
    if (ACount <= 0 || ASource.empty() || ADest.empty())
        return;
    // Both ranges are checked before the first byte moves, so a throw leaves ADest unchanged.
    CheckRange(ASource.size(), ASourceOffset, ACount);
    CheckRange(ADest.size(), ADestOffset, ACount);
    // The two ranges may lie in the same array.
    std::memmove(ADest.data() + ADestOffset, ASource.data() + ASourceOffset, static_cast<size_t>(ACount));
}

// The three Zero functions differ in element type alone; offset and count are in elements, not
// bytes.
void ZeroBytes(TBytes& AArray, int64_t AOffset, int64_t ACount)
{
    ZeroElements(AArray, AOffset, ACount);
}

void ZeroWords(std::vector<uint16_t>& AArray, int64_t AOffset, int64_t ACount)
{
    ZeroElements(AArray, AOffset, ACount);
}

void ZeroLongs(std::vector<uint32_t>& AArray, int64_t AOffset, int64_t ACount)
{
    ZeroElements(AArray, AOffset, ACount);
}
