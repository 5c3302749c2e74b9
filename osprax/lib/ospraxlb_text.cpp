// ISAM base library: character classes, counted and null-terminated string helpers, SQL quoting, paths and file
// names, the LIKE and wildcard matchers, and the byte scrambler.
#include <algorithm>
#include <cstring>

#include "osprax/lib/ospraxlb.h"

namespace osprax {

// ---- Character classes and separators ---------------------------------------------------------------------------

bool IsIdentStartChar(char AChar)
{
    // Where char is signed, bytes from 128 up are negative and the last range would not match
    // without the cast. Byte 255 is not an identifier character.
    const auto c = static_cast<uint8_t>(AChar);
    return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 128 && c <= 254);
}

bool IsDigitChar(char AChar)
{
    return AChar >= '0' && AChar <= '9';
}

bool IsIdentChar(char AChar)
{
    return IsIdentStartChar(AChar) || IsDigitChar(AChar);
}

// Kept apart from IsIdentChar, so a caller that accepts these in names has to ask for them, as the
// scanner does for characters after the first.
bool IsIdentExtraChar(char AChar)
{
    return AChar == '!' || AChar == '$' || AChar == '@';
}

bool IsOperatorChar(char AChar)
{
    switch (AChar) {
    case '*':
    case '+':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '\\':
    case '`':
        return true;
    default:
        return false;
    }
}

std::string PathSeparator() { return "/"; }
std::string AltPathSeparator() { return "\\"; }
std::string DriveSeparator() { return ":"; }
std::string ExtensionSeparator() { return "."; }

// Both slashes count as separators, although PathSeparator gives the forward one.
bool IsPathSeparatorChar(char AChar)
{
    return AChar == '/' || AChar == '\\';
}

// ---- Counted strings ----------------------------------------------------------------------------------------------

std::string_view TrimBlanks(std::string_view AText)
{
    size_t first = 0;
    size_t last = AText.size();
    // Everything up to code 32 is trimmed, NUL included. Without the cast, bytes from 128 up could
    // be negative and would be trimmed too.
    while (first < last && static_cast<uint8_t>(AText[first]) <= ' ')
        ++first;
    while (last > first && static_cast<uint8_t>(AText[last - 1]) <= ' ')
        --last;
    // The result is a view into AText and is valid just as long as that text is.
    return AText.substr(first, last - first);
}

// Positions count from 1 so that 0 can mean "not found": b in abc gives 2. An empty ASub also
// gives 0.
int PosStr(std::string_view ASub, std::string_view AText)
{
    if (ASub.empty())
        return 0;
    const size_t pos = AText.find(ASub);
    return pos == std::string_view::npos ? 0 : static_cast<int>(pos) + 1;
}

int LastPosStr(std::string_view ASub, std::string_view AText)
{
    if (ASub.empty())
        return 0;
    const size_t pos = AText.rfind(ASub);
    return pos == std::string_view::npos ? 0 : static_cast<int>(pos) + 1;
}

std::string LeftStr(std::string_view AText, int ACount)
{
    if (ACount <= 0)
        return {};
    return std::string(AText.substr(0, static_cast<size_t>(ACount)));
}

std::string RightStr(std::string_view AText, int ACount)
{
    if (ACount <= 0)
        return {};
    // Without the limit, a count above the text's length would make the subtraction below wrap
    // around.
    const size_t count = std::min(AText.size(), static_cast<size_t>(ACount));
    return std::string(AText.substr(AText.size() - count));
}

// AFrom counts from 1: MidStr of abcdef from 3 for 2 gives cd. A start below 1 is moved to 1 and
// the count is not shortened for it.
std::string MidStr(std::string_view AText, int AFrom, int ACount)
{
    if (AFrom < 1)
        AFrom = 1;
    // A start behind the end has to be caught here, because substr throws when its position is
    // beyond the size.
    if (ACount <= 0 || static_cast<size_t>(AFrom) > AText.size())
        return {};
    return std::string(AText.substr(static_cast<size_t>(AFrom) - 1, static_cast<size_t>(ACount)));
}

// Fills up to ALength and leaves longer texts uncut: 7 padded to 3 with 0 gives 007.
std::string PadLeft(std::string_view AText, int ALength, char AChar)
{
    std::string result(AText);
    if (ALength > 0 && result.size() < static_cast<size_t>(ALength))
        result.insert(0, static_cast<size_t>(ALength) - result.size(), AChar);
    return result;
}

std::string PadRight(std::string_view AText, int ALength, char AChar)
{
    std::string result(AText);
    if (ALength > 0 && result.size() < static_cast<size_t>(ALength))
        result.append(static_cast<size_t>(ALength) - result.size(), AChar);
    return result;
}

std::string RepeatStr(std::string_view AText, int ACount)
{
    std::string result;
    if (ACount <= 0)
        return result;
    result.reserve(AText.size() * static_cast<size_t>(ACount));
    for (int i = 0; i < ACount; ++i)
        result.append(AText);
    return result;
}

// Takes the first part off AText in place: a,b,c split at a comma leaves a in APart and b,c in
// AText. With no delimiter found, or an empty one, the whole text is the part. The two strings
// must be different objects, since AText is cleared after the copy.
void SplitAtDelimiter(std::string& AText, std::string_view ADelimiter, std::string& APart)
{
    const size_t pos = ADelimiter.empty() ? std::string::npos : AText.find(ADelimiter);
    if (pos == std::string::npos) {
        APart = AText;
        AText.clear();
        return;
    }
    APart = AText.substr(0, pos);
    AText.erase(0, pos + ADelimiter.size());
}

// Empty parts between delimiters are kept, but none is added after a trailing one: "a,,b" gives
// three parts, "a," gives one and an empty text gives none. AText must not view a string held in
// AList, which is cleared before the copy is made.
void SplitToStrings(std::string_view AText, std::string_view ADelimiter, std::vector<std::string>& AList)
{
    AList.clear();
    std::string rest(AText);
    std::string part;
    while (!rest.empty()) {
        SplitAtDelimiter(rest, ADelimiter, part);
        AList.push_back(part);
    }
}

// Nothing takes the place of a removed break, so the texts on both sides of it are joined
// directly.
std::string RemoveLineBreaks(std::string_view AText)
{
    std::string result;
    result.reserve(AText.size());
    for (char c : AText)
        if (c != '\r' && c != '\n')
            result.push_back(c);
    return result;
}

// Turns each pair of equal quotes into one. AQuoteChar selects the single or the double quote; any
// other value, such as '\0', means both kinds.
std::string UndoubleQuotes(char AQuoteChar, std::string_view AText)
{
    const auto isQuote = [AQuoteChar](char AChar) {
        if (AQuoteChar == '"' || AQuoteChar == '\'')
            return AChar == AQuoteChar;
        return AChar == '"' || AChar == '\'';
    };
    // From the end, so that a run of an odd number of quotes keeps its first one single.
    std::string result;
    result.reserve(AText.size());
    size_t i = AText.size();
    while (i > 0) {
        const char c = AText[i - 1];
        result.push_back(c);
        // Both characters must be the same quote, so a single quote beside a double one is left
        // alone. For three quotes in a row, the last two become one and the first stays, which
        // leaves two.
        if (i >= 2 && isQuote(c) && AText[i - 2] == c)
            i -= 2;
        else
            --i;
    }
    std::reverse(result.begin(), result.end());
    return result;
}

// Builds a SQL literal in which control characters stand outside the quotes as character codes: a,
// line feed, b becomes 'a'+#10+'b'. The scanner's ScanQuoted does not accept line breaks inside
// quotes but reads #10 as a token.
std::string QuotedSQLStr(std::string_view AText)
{
    std::string result = "'";
    bool open = true;
    for (char c : AText) {
        // The cast keeps bytes from 128 up out of the control range, where a signed char would put
        // them.
        const auto code = static_cast<uint8_t>(c);
        if (code < 32) {
            // The quote is closed just once for a run of control characters, so CR LF gives
            // +#13+#10. A text that starts with one begins with an empty literal, ''.
            if (open) {
                result.push_back('\'');
                open = false;
            }
            result += "+#" + std::to_string(code);
            continue;
        }
        if (!open) {
            result += "+'";
            open = true;
        }
        result.push_back(c);
        if (c == '\'')
            result.push_back('\'');
    }
    // After a trailing control character the quote is already closed.
    if (open)
        result.push_back('\'');
    return result;
}

bool SameStringLists(uint32_t ALocale, const std::vector<std::string>* A, const std::vector<std::string>* B)
{
    // Two null lists are equal, but a null list differs from an empty one.
    if (A == nullptr || B == nullptr)
        return A == B;
    if (A->size() != B->size())
        return false;
    // Items are compared by position, so the same strings in another order do not match.
    for (size_t i = 0; i < A->size(); ++i)
        if (CompareLocaleStrings(ALocale, (*A)[i].c_str(), (*B)[i].c_str(), true, 0) != 0)
            return false;
    return true;
}

void TOSPRAXCharSet::Clear()
{
    std::memset(Bits, 0, sizeof(Bits));
}

std::string CharSetToStr(const TOSPRAXCharSet& ASet)
{
    std::string result;
    // The counter is an int because a uint8_t would wrap after 255 and the loop would not end.
    // Code 0 is left out of the string even if the set contains it.
    for (int c = 1; c <= 255; ++c)
        if (ASet.Contains(static_cast<uint8_t>(c)))
            result.push_back(static_cast<char>(c));
    return result;
}

// Replaces the set's former content. Order and duplicates are lost: the text cab comes back from
// CharSetToStr as abc.
void StrToCharSet(std::string_view AText, TOSPRAXCharSet& ASet)
{
    ASet.Clear();
    for (char c : AText)
        ASet.Include(static_cast<uint8_t>(c));
}

// ---- Null-terminated buffers --------------------------------------------------------------------------------------

namespace {

// Copies at most ACount bytes of ASource and terminates, within ADestSize.
void CopyBounded(const char* ASource, size_t ACount, char* ADest, size_t ADestSize)
{
    // There is no room even for the terminator, and ADestSize - 1 would wrap around.
    if (ADestSize == 0)
        return;
    const size_t count = std::min(ACount, ADestSize - 1);
    // memmove allows source and destination to overlap, so a buffer can be cut down in place.
    std::memmove(ADest, ASource, count);
    ADest[count] = '\0';
}

} // namespace

void TrimLeadingChars(char* AText, char AChar)
{
    size_t skip = 0;
    // The terminator is tested separately, so the loop also stops when AChar itself is '\0'.
    while (AText[skip] != '\0' && AText[skip] == AChar)
        ++skip;
    // The extra byte moves the terminator along with the text.
    if (skip > 0)
        std::memmove(AText, AText + skip, std::strlen(AText + skip) + 1);
}

void TrimTrailingChars(char* AText, char AChar)
{
    size_t length = std::strlen(AText);
    while (length > 0 && AText[length - 1] == AChar)
        AText[--length] = '\0';
}

void TrimChars(char* AText, char AChar)
{
    TrimTrailingChars(AText, AChar);
    TrimLeadingChars(AText, AChar);
}

void LeftStrP(const char* ASource, int ACount, char* ADest, size_t ADestSize)
{
    const size_t length = std::strlen(ASource);
    CopyBounded(ASource, ACount <= 0 ? 0 : std::min(length, static_cast<size_t>(ACount)), ADest, ADestSize);
}

// A source shorter than ACount gives an empty result, unlike RightStr, which returns the whole
// text: for ab and 3 this gives nothing and RightStr gives ab.
void RightStrP(const char* ASource, int ACount, char* ADest, size_t ADestSize)
{
    const size_t length = std::strlen(ASource);
    if (ACount <= 0 || length < static_cast<size_t>(ACount)) {
        CopyBounded(ASource, 0, ADest, ADestSize);
        return;
    }
    CopyBounded(ASource + length - static_cast<size_t>(ACount), static_cast<size_t>(ACount), ADest, ADestSize);
}

void RepeatStrP(const char* ASource, int ACount, char* ADest, size_t ADestSize)
{
    if (ADestSize == 0)
        return;
    const std::string source(ASource);
    // Counts below 1 still give the text once, whereas RepeatStr gives an empty string for them.
    std::string result = RepeatStr(source, ACount <= 1 ? 1 : ACount);
    CopyBounded(result.data(), result.size(), ADest, ADestSize);
}

int PosP(const char* ASub, const char* AText)
{
    const size_t subLength = std::strlen(ASub);
    if (subLength == 0)
        return 0;
    // Candidates start only on character boundaries, so a match never begins inside a two-byte character.
    for (const char* p = AText; *p != '\0';) {
        if (std::strncmp(p, ASub, subLength) == 0)
            return static_cast<int>(p - AText) + 1;
        // A lead byte directly before the terminator is stepped over alone, because a step of two
        // would jump past the end of the text.
        if (IsLeadByte(static_cast<uint8_t>(*p)) && p[1] != '\0')
            p += 2;
        else
            ++p;
    }
    return 0;
}

// Counts matches that do not overlap: aa occurs once in aaa and twice in aaaa.
int CountOccurrencesP(const char* ASub, const char* AText)
{
    const size_t subLength = std::strlen(ASub);
    if (subLength == 0)
        return 0;
    int count = 0;
    const char* p = AText;
    for (;;) {
        const int pos = PosP(ASub, p);
        if (pos == 0)
            return count;
        ++count;
        p += static_cast<size_t>(pos) - 1 + subLength;
    }
}

// Gives the length StrReplaceAll produces when the buffer is large enough, without the terminator,
// so the buffer needs one byte more. Replacing the comma in a,b,c by two dashes gives 5 + 2 * (2 -
// 1) = 7.
int64_t ReplacedLengthP(const char* AOld, const char* ANew, const char* AText)
{
    const auto textLength = static_cast<int64_t>(std::strlen(AText));
    const auto oldLength = static_cast<int64_t>(std::strlen(AOld));
    const auto newLength = static_cast<int64_t>(std::strlen(ANew));
    if (oldLength == 0 || std::strcmp(AOld, ANew) == 0)
        return textLength;
    return textLength + CountOccurrencesP(AOld, AText) * (newLength - oldLength);
}

// Must find its matches exactly as CountOccurrencesP does, or ReplacedLengthP no longer fits the
// result. A result too long for ADest is cut.
void StrReplaceAll(const char* AOld, const char* ANew, const char* AText, char* ADest, size_t ADestSize)
{
    const size_t oldLength = std::strlen(AOld);
    if (oldLength == 0 || std::strcmp(AOld, ANew) == 0) {
        CopyBounded(AText, std::strlen(AText), ADest, ADestSize);
        return;
    }
    std::string result;
    const char* p = AText;
    for (;;) {
        const int pos = PosP(AOld, p);
        if (pos == 0)
            break;
        result.append(p, static_cast<size_t>(pos) - 1);
        result.append(ANew);
        // Goes on behind the match in the source and does not search the inserted text, so
        // replacing a by aa comes to an end.
        p += static_cast<size_t>(pos) - 1 + oldLength;
    }
    result.append(p);
    CopyBounded(result.data(), result.size(), ADest, ADestSize);
}

// ---- Paths --------------------------------------------------------------------------------------------------------

std::string ConvertSlashesToBackslashes(std::string_view APath)
{
    std::string result(APath);
    // The conversion runs from backslash to forward slash, the opposite of what the name says.
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

std::string AddTrailingBackslash(std::string_view APath)
{
    std::string result(TrimBlanks(APath));
    // An empty path stays empty, since a lone separator would turn it into the root directory. An
    // existing separator of either kind is kept as it is.
    if (!result.empty() && !IsPathSeparatorChar(result.back()))
        result.push_back('/');
    return result;
}

std::string RemoveTrailingBackslash(std::string_view APath)
{
    std::string_view path = TrimBlanks(APath);
    // Takes off one separator at most: a// becomes a/ and a lone / becomes empty.
    if (!path.empty() && IsPathSeparatorChar(path.back()))
        path.remove_suffix(1);
    return std::string(path);
}

std::string RemoveLeadingBackslash(std::string_view APath)
{
    std::string_view path = TrimBlanks(APath);
    if (!path.empty() && IsPathSeparatorChar(path.front()))
        path.remove_prefix(1);
    return std::string(path);
}

std::string RemoveTrailingBackslashes(std::string_view APath)
{
    std::string_view path = TrimBlanks(APath);
    while (!path.empty() && IsPathSeparatorChar(path.back()))
        path.remove_suffix(1);
    return std::string(path);
}

std::string RemoveLeadingBackslashes(std::string_view APath)
{
    std::string_view path = TrimBlanks(APath);
    while (!path.empty() && IsPathSeparatorChar(path.front()))
        path.remove_prefix(1);
    return std::string(path);
}

std::string TrimBackslashes(std::string_view APath)
{
    return RemoveLeadingBackslashes(RemoveTrailingBackslashes(APath));
}

namespace {

// The position of the extension's dot: the last "." after the last separator; npos when there is none.
size_t ExtensionPos(std::string_view AName)
{
    const size_t dot = AName.rfind('.');
    if (dot == std::string_view::npos)
        return dot;
    const size_t separator = AName.find_last_of("/\\");
    // A dot in a directory name is no extension: in dir.d/file the dot is at 3 and the separator
    // at 5.
    if (separator != std::string_view::npos && separator > dot)
        return std::string_view::npos;
    return dot;
}

} // namespace

// AExtension includes its dot and is compared without regard to case; when it is empty, whatever
// extension there is goes. Just the last one is removed, so a.b.dat becomes a.b.
std::string RemoveFileExtension(std::string_view AName, std::string_view AExtension)
{
    const size_t dot = ExtensionPos(AName);
    if (dot == std::string_view::npos)
        return std::string(AName);
    if (!AExtension.empty() && CompareTextNoCase(AName.substr(dot), AExtension) != 0)
        return std::string(AName);
    return std::string(AName.substr(0, dot));
}

std::string ChangeFileExtension(std::string_view AName, std::string_view AOldExtension, std::string_view ANewExtension)
{
    const std::string_view name = TrimBlanks(AName);
    const size_t dot = ExtensionPos(name);
    const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    // The new extension replaces the old one on a match and is otherwise appended. Changing .dat
    // to .idx turns t.dat into t.idx, but t.txt into t.txt.idx. An empty AOldExtension matches
    // just a name without extension, unlike in RemoveFileExtension.
    if (CompareTextNoCase(extension, AOldExtension) == 0)
        return std::string(name.substr(0, name.size() - extension.size())) + std::string(ANewExtension);
    return std::string(name) + std::string(ANewExtension);
}

std::string ExtractFileNameNoExt(std::string_view APath, std::string_view AExtension)
{
    // The colon counts here too, so a drive without a slash is cut off: C:t.dat gives t.
    const size_t separator = APath.find_last_of("/\\:");
    const std::string_view name = separator == std::string_view::npos ? APath : APath.substr(separator + 1);
    return RemoveFileExtension(name, AExtension);
}

bool IsPathName(std::string_view AName)
{
    return AName.find_first_of(":/\\") != std::string_view::npos;
}

bool IsMemoryDirectory(std::string_view AName)
{
    return CompareTextNoCase(TrimBackslashes(AName), "Memory") == 0;
}

// ---- Matching -----------------------------------------------------------------------------------------------------

namespace {

// The rest of a LIKE pattern is one or more unescaped "%": it matches whatever is left of the value, nothing
// included.
bool RestIsAnyRun(const char* APattern, char AEscapeChar)
{
    // An exhausted pattern is left to the caller's end test, which matches it just when the value
    // has ended too. When % is the escape character it introduces a literal and cannot be a run.
    if (*APattern == '\0' || AEscapeChar == '%')
        return false;
    for (; *APattern != '\0'; ++APattern)
        if (*APattern != '%')
            return false;
    return true;
}

} // namespace

// One back-track point (the last "%" and the value position it stands for): on a mismatch the "%" takes one more
// character. Each "%" only ever moves forward, so the work is bounded by value x pattern.
bool MatchSQLLike(uint32_t ALocale, const char* AValue, const char* APattern, char AEscapeChar)
{
    const uint32_t language = ALocale & 0xFFFF;
    const char* v = AValue;
    const char* p = APattern;
    const char* savedPattern = nullptr;
    const char* savedValue = nullptr;
    const auto backTrack = [&]() {
        if (savedPattern == nullptr)
            return false;
        p = savedPattern;
        v = savedValue;
        // The pattern goes back to the "%" itself, which saves the new position when it is read
        // again. Clearing the point is what ends the search: for value a and pattern %b, the retry
        // stands at the end of the value with nothing saved and fails, where a kept point would
        // repeat the same step forever.
        savedPattern = nullptr;
        AdvanceLocaleChar(language, v);
        return true;
    };
    for (;;) {
        // Tested before the end of the value, so that ab matches ab%.
        if (RestIsAnyRun(p, AEscapeChar))
            return true;
        if (*v == '\0' && *p != '\0') {
            if (backTrack())
                continue;
            return false;
        }
        if (*v == '\0')
            return true;
        bool literal = false;
        // The character after the escape loses its special meaning. An escape at the very end of
        // the pattern has nothing to stand for, so such a pattern does not match.
        if (AEscapeChar != '\0' && *p == AEscapeChar) {
            AdvanceLocaleChar(language, p);
            literal = true;
        }
        if (!literal && *p == '%') {
            savedPattern = p;
            savedValue = v;
            ++p;
            continue;
        }
        if (!literal && *p == '_') {
            AdvanceLocaleChar(language, v);
            AdvanceLocaleChar(language, p);
            continue;
        }
        // A pattern that has ended while characters of the value remain counts as a mismatch and
        // goes to the back-track.
        if (*p != '\0' && CompareLocaleCharMB(language, v, p) == 0) {
            AdvanceLocaleChar(language, v);
            AdvanceLocaleChar(language, p);
            continue;
        }
        if (backTrack())
            continue;
        return false;
    }
}

namespace {

enum class TPatternItemKind : uint8_t { Literal, One, AnyRun };

// Char is compared for Literal items; for the other two kinds it just repeats the wildcard.
struct TPatternItem {
    TPatternItemKind Kind;
    char Char;
};

} // namespace

// Compares byte by byte without a locale, so "_" stands for one byte, whereas in MatchSQLLike it
// stands for one locale character. Outside SQL style "*" is the one wildcard and "_" is literal.
// An empty pattern matches just an empty value.
bool WildcardMatch(std::string_view AValue, std::string_view APattern, bool ASQLStyle, bool ACaseSensitive,
                   char AEscape)
{
    const char wildcard = ASQLStyle ? '%' : '*';
    // The pattern as items: an escape character before another character makes that one literal.
    std::vector<TPatternItem> items;
    items.reserve(APattern.size());
    for (size_t i = 0; i < APattern.size(); ++i) {
        const char c = APattern[i];
        // An escape character that comes last has nothing to escape and is treated like any other
        // character.
        if (AEscape != '\0' && c == AEscape && i + 1 < APattern.size()) {
            items.push_back({TPatternItemKind::Literal, APattern[++i]});
        } else if (c == wildcard) {
            items.push_back({TPatternItemKind::AnyRun, c});
        } else if (ASQLStyle && c == '_') {
            items.push_back({TPatternItemKind::One, c});
        } else {
            items.push_back({TPatternItemKind::Literal, c});
        }
    }
    // Greedy scan with one back-track point at the last run wildcard: a later wildcard makes every earlier choice
    // final, so the scan is linear in the pattern for each start the wildcard tries.
    size_t vi = 0;
    size_t pi = 0;
    size_t starItem = SIZE_MAX;
    size_t starValue = 0;
    while (vi < AValue.size()) {
        // Runs are excluded first because their Char is the wildcard itself, which would otherwise
        // match the same character in the value as a literal.
        if (pi < items.size() && items[pi].Kind != TPatternItemKind::AnyRun &&
            (items[pi].Kind == TPatternItemKind::One || items[pi].Char == AValue[vi] ||
             (!ACaseSensitive && SameCharNoCase(items[pi].Char, AValue[vi])))) {
            ++vi;
            ++pi;
        } else if (pi < items.size() && items[pi].Kind == TPatternItemKind::AnyRun) {
            starItem = pi++;
            starValue = vi;
        } else if (starItem != SIZE_MAX) {
            // The run takes one more character and the items after it start over. For abcbd and
            // a*bd, bd fails at the first b, the run grows to bc, and bd then matches at the end.
            pi = starItem + 1;
            vi = ++starValue;
        } else {
            return false;
        }
    }
    // Runs left over when the value has ended match nothing, so ab matches ab**.
    while (pi < items.size() && items[pi].Kind == TPatternItemKind::AnyRun)
        ++pi;
    return pi == items.size();
}

// ---- Scrambling ---------------------------------------------------------------------------------------------------

void ScrambleBuffer(void* ABuffer, int32_t ALength, uint8_t ASeedUp, uint8_t ASeedDown)
{
    auto* bytes = static_cast<uint8_t*>(ABuffer);
    // The key byte depends on the seeds and the position alone, and XOR undoes itself, so a second
    // call with the same seeds restores the buffer. A length of 0 or less changes nothing.
    for (int32_t i = 0; i < ALength; ++i) {
        // The casts make both counters wrap at 256, so the key repeats every 256 bytes. With
        // ASeedUp 10 and ASeedDown 20, byte 1 is combined with 19 and 11, which together is an XOR
        // with 24.
        const auto down = static_cast<uint8_t>(ASeedDown - static_cast<uint8_t>(i));
        const auto up = static_cast<uint8_t>(ASeedUp + static_cast<uint8_t>(i));
        bytes[i] = static_cast<uint8_t>(bytes[i] ^ down ^ up);
    }
}

} // namespace osprax
