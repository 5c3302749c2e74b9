// SQL text utilities: collated comparison and case mapping, the SQL scanner and statement classifier, XML escaping,
// names, and the LIKE and "*" matchers.
#include "hlv/common/hlvstring_sql.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <utility>

#include "foundation/cvnlcid.h"
#include "hlv/common/hlvenv.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_charset.h"

namespace hlv {

namespace {

// The locale identifier of a locale value: its language and sort bits.
constexpr int32_t LocaleIdentifierMask = 0x000FFFFF;

// Strips plain spaces from the end; tabs and other blanks stay. A text of spaces alone gives 0. A
// negative length would come back unchanged, which is why PlanCompare and the hash functions clamp
// it to 0 first.
template <typename TChar>
int32_t TrimmedLength(const TChar* ABuffer, int32_t ALength)
{
    while (ALength > 0 && ABuffer[ALength - 1] == TChar(' '))
        --ALength;
    return ALength;
}

// Steps 1 and 2 shared by both buffer comparisons: the flags folded into the locale value, IgnoreCase set when the
// collation says so, and the lengths to compare.
struct TComparePlan {
    int32_t Locale = 0; // identifier and flags, 0 for ordinal
    // Read by the ordinal path; the locale path finds the same choice as a flag inside Locale.
    bool IgnoreCase = false;
    int32_t LengthA = 0;
    int32_t LengthB = 0;
};

// Both buffer comparisons start here, so Unicode and byte texts follow the same rules for case,
// trimming and length limits.
template <typename TChar>
TComparePlan PlanCompare(int32_t ALocale, const TChar* A, int32_t ALengthA, const TChar* B, int32_t ALengthB,
                         bool AIgnoreCase, int32_t AMaxLength)
{
    TComparePlan plan;
    plan.IgnoreCase = AIgnoreCase || BitInSet(ALocale, HLV_COLLATION_CASE_INSENSITIVE);
    // Without language or sort bits Locale stays 0, the sign for an ordinal comparison, even when
    // collation flags are set. The case flag then acts through IgnoreCase alone.
    if ((ALocale & LocaleIdentifierMask) != 0) {
        plan.Locale = ALocale;
        if (plan.IgnoreCase)
            IncludeBit(plan.Locale, HLV_COLLATION_CASE_INSENSITIVE);
    }
    ALengthA = std::max(ALengthA, 0);
    ALengthB = std::max(ALengthB, 0);
    // A limit switches the trimming off. With AMaxLength 3 the text "ab " keeps its 3 units and
    // differs ordinally from "ab"; with 0 both are cut to 2 units and are equal.
    if (AMaxLength > 0) {
        plan.LengthA = std::min(ALengthA, AMaxLength);
        plan.LengthB = std::min(ALengthB, AMaxLength);
    } else {
        plan.LengthA = TrimmedLength(A, ALengthA);
        plan.LengthB = TrimmedLength(B, ALengthB);
    }
    return plan;
}

// The first differing unit decides, then the length, so "ab" comes before "abc". Callers pass
// unsigned code types, which places bytes from 128 up above ASCII. Folding precedes the ordering
// too: "a" sorts after "_" by its own code, but before it once folded to "A".
template <typename TCode, typename TUpper>
int32_t CompareOrdinal(const TCode* A, int32_t ALengthA, const TCode* B, int32_t ALengthB, bool AIgnoreCase,
                       int32_t AMaxLength, TUpper AUpper)
{
    const int32_t n = std::min(ALengthA, ALengthB);
    for (int32_t i = 0; i < n; ++i) {
        TCode a = A[i], b = B[i];
        if (AIgnoreCase) {
            a = AUpper(a);
            b = AUpper(b);
        }
        if (a != b)
            return a < b ? -1 : 1;
    }
    if (AMaxLength > 0 && n == AMaxLength)
        return 0;
    return ALengthA < ALengthB ? -1 : ALengthA > ALengthB ? 1 : 0;
}

} // namespace

// ---- Comparison ---------------------------------------------------------------------------------------------------

int32_t BufferTrimmedLength(const char16_t* ABuffer, int32_t ALength) { return TrimmedLength(ABuffer, ALength); }
int32_t AnsiTrimmedLength(const char* ABuffer, int32_t ALength) { return TrimmedLength(ABuffer, ALength); }

// Collation flags do not count: a value holding nothing but the case-insensitive flag is still
// ordinal.
bool OrdinalLocale(int32_t ALocale) { return (ALocale & LocaleIdentifierMask) == 0; }

namespace {

// The hash of the units that CompareOrdinal compares (ALength already without trailing spaces).
template <typename TCode, typename TUpper>
uint64_t HashOrdinal(const TCode* ABuffer, int32_t ALength, bool AIgnoreCase, TUpper AUpper)
{
    // Texts that CompareOrdinal finds equal without a length limit must hash alike, so trimming
    // and folding here have to follow the comparison exactly. The length goes into the start
    // value.
    uint64_t hash = 0xCBF29CE484222325ULL ^ static_cast<uint64_t>(ALength);
    for (int32_t i = 0; i < ALength; ++i) {
        const TCode code = AIgnoreCase ? AUpper(ABuffer[i]) : ABuffer[i];
        // The multiplication after each unit makes the result depend on the order of the units,
        // not just on which ones occur.
        hash = (hash ^ static_cast<uint64_t>(code)) * 0x100000001B3ULL;
    }
    // Brings high bits down, so a table that uses the low bits of the hash also profits from them.
    return hash ^ (hash >> 29);
}

} // namespace

// Fits ordinal locale values. The language bits are not looked at, so texts equal under a
// language's collation rules may hash differently; OrdinalLocale tells the two cases apart.
uint64_t HashOrdinalBuffer(int32_t ALocale, const char16_t* ABuffer, int32_t ALength)
{
    return HashOrdinal(ABuffer, TrimmedLength(ABuffer, std::max(ALength, 0)),
                       BitInSet(ALocale, HLV_COLLATION_CASE_INSENSITIVE), UpperCaseDefaultChar);
}

uint64_t HashOrdinalAnsiBuffer(int32_t ALocale, const char* ABuffer, int32_t ALength)
{
    // The bytes are read as unsigned, as in CompareAnsiBuffers, so hash and comparison see the
    // same codes.
    return HashOrdinal(reinterpret_cast<const uint8_t*>(ABuffer), TrimmedLength(ABuffer, std::max(ALength, 0)),
                       BitInSet(ALocale, HLV_COLLATION_CASE_INSENSITIVE), UpperCaseDefaultAnsiChar);
}

namespace {

// The units CompareOrdinal compares, AUnitBits bits each, from the high bits of AHigh and then ALow down.
template <typename TCode, typename TUpper>
void PackOrdinalPrefix(const TCode* ABuffer, int32_t ALength, bool AIgnoreCase, TUpper AUpper, uint64_t& AHigh,
                       uint64_t& ALow)
{
    // Two 64-bit words hold 8 UTF-16 units (4 per word) or 16 bytes (8 per word); longer texts are
    // cut there.
    constexpr int32_t unitBits = static_cast<int32_t>(sizeof(TCode)) * 8;
    constexpr int32_t perWord = 64 / unitBits;
    const int32_t length = TrimmedLength(ABuffer, std::max(ALength, 0));
    uint64_t words[2] = {0, 0};
    for (int32_t i = 0; i < std::min(length, 2 * perWord); ++i) {
        const TCode code = AIgnoreCase ? AUpper(ABuffer[i]) : ABuffer[i];
        // The first unit takes the highest bits: for UTF-16 "AB" the shifts are 48 and 32, giving
        // AHigh 0x0041004200000000 and ALow 0. Unused places stay 0, so a shorter text sorts
        // before its extensions.
        words[i / perWord] |= static_cast<uint64_t>(code) << (64 - unitBits * (i % perWord + 1));
    }
    AHigh = words[0];
    ALow = words[1];
}

} // namespace

// Comparing AHigh and then ALow as unsigned numbers gives the order of CompareOrdinal whenever the
// pairs differ. Equal pairs prove nothing, since units behind the eighth are not included and a
// unit of code 0 looks like padding; the full comparison must then decide. The locale value has to
// be ordinal.
void OrdinalPrefix(int32_t ALocale, const char16_t* ABuffer, int32_t ALength, uint64_t& AHigh, uint64_t& ALow)
{
    PackOrdinalPrefix(ABuffer, ALength, BitInSet(ALocale, HLV_COLLATION_CASE_INSENSITIVE), UpperCaseDefaultChar, AHigh,
                      ALow);
}

void OrdinalAnsiPrefix(int32_t ALocale, const char* ABuffer, int32_t ALength, uint64_t& AHigh, uint64_t& ALow)
{
    PackOrdinalPrefix(reinterpret_cast<const uint8_t*>(ABuffer), ALength,
                      BitInSet(ALocale, HLV_COLLATION_CASE_INSENSITIVE), UpperCaseDefaultAnsiChar, AHigh, ALow);
}

int32_t CompareUnicodeBuffers(int32_t ALocale, const char16_t* A, int32_t ALengthA, const char16_t* B, int32_t ALengthB,
                              bool AIgnoreCase, int32_t AMaxLength)
{
    // A nonzero plan.Locale hands the prepared runs to the environment's comparison; otherwise the
    // units are compared directly. AMaxLength is still passed on because the ordinal walk treats a
    // run that reached the limit as equal.
    const TComparePlan plan = PlanCompare(ALocale, A, ALengthA, B, ALengthB, AIgnoreCase, AMaxLength);
    if (plan.Locale != 0)
        return THLVEnvironment::CompareLocaleText(plan.Locale,
                                                  std::u16string_view(A, static_cast<size_t>(plan.LengthA)),
                                                  std::u16string_view(B, static_cast<size_t>(plan.LengthB)));
    return CompareOrdinal(A, plan.LengthA, B, plan.LengthB, plan.IgnoreCase, AMaxLength, UpperCaseDefaultChar);
}

int32_t CompareAnsiBuffers(int32_t ALocale, const char* A, int32_t ALengthA, const char* B, int32_t ALengthB,
                           bool AIgnoreCase, int32_t AMaxLength)
{
    const TComparePlan plan = PlanCompare(ALocale, A, ALengthA, B, ALengthB, AIgnoreCase, AMaxLength);
    if (plan.Locale != 0) {
        // The code page lookup gets the identifier without its collation flags, whereas the
        // comparison further down needs them and so uses plan.Locale.
        int32_t id = plan.Locale;
        ClearCollationFlags(id);
        const int32_t codePage = THLVEnvironment::LocaleToCodePage(id);
        // Both texts are converted after trimming and clipping, which means that AMaxLength counts
        // bytes here and not characters.
        const String a = MapStringToUnicode(std::string_view(A, static_cast<size_t>(plan.LengthA)), codePage);
        const String b = MapStringToUnicode(std::string_view(B, static_cast<size_t>(plan.LengthB)), codePage);
        return THLVEnvironment::CompareLocaleText(plan.Locale, a, b);
    }
    return CompareOrdinal(reinterpret_cast<const uint8_t*>(A), plan.LengthA, reinterpret_cast<const uint8_t*>(B),
                          plan.LengthB, plan.IgnoreCase, AMaxLength, UpperCaseDefaultAnsiChar);
}

int32_t CompareTextLocale(int32_t ALocale, std::u16string_view A, std::u16string_view B, bool AIgnoreCase,
                          int32_t AMaxLength)
{
    return CompareUnicodeBuffers(ALocale, A.data(), static_cast<int32_t>(A.size()), B.data(),
                                 static_cast<int32_t>(B.size()), AIgnoreCase, AMaxLength);
}

// CompareTextLocale(0, A, B, true, 0) == 0, answered without ordering: texts whose lengths without trailing spaces
// differ are never equal, and only characters that differ are folded to upper case.
bool SameTextNoCase(std::u16string_view A, std::u16string_view B)
{
    // The trimmed lengths can be compared first because folding works unit by unit and never
    // changes a length. "abc" and "ABC  " both give 3 and go on to the loop.
    const int32_t length = TrimmedLength(A.data(), static_cast<int32_t>(A.size()));
    if (length != TrimmedLength(B.data(), static_cast<int32_t>(B.size())))
        return false;
    for (int32_t i = 0; i < length; ++i)
        if (A[static_cast<size_t>(i)] != B[static_cast<size_t>(i)] &&
            UpperCaseDefaultChar(A[static_cast<size_t>(i)]) != UpperCaseDefaultChar(B[static_cast<size_t>(i)]))
            return false;
    return true;
}
// Locale 0 makes this and the two functions below ordinal and independent of any language; with no
// length limit, trailing spaces do not count, so "a" equals "a  ".
bool SameTextCase(std::u16string_view A, std::u16string_view B) { return CompareTextLocale(0, A, B, false, 0) == 0; }
int32_t CompareTextNoCase(std::u16string_view A, std::u16string_view B) { return CompareTextLocale(0, A, B, true, 0); }
int32_t CompareTextCase(std::u16string_view A, std::u16string_view B) { return CompareTextLocale(0, A, B, false, 0); }

namespace {

String MapCaseLocale(int32_t ALocale, std::u16string_view AText, bool AUpper)
{
    // The collation flags are dropped, since they do not affect case mapping. An identifier of 0
    // uses the default mapping without any locale lookup.
    const int32_t id = ALocale & LocaleIdentifierMask;
    if (id == 0)
        return AUpper ? UpperCaseDefault(AText) : LowerCaseDefault(AText);
    // Tried first with the sort bits and then with the low 16 bits alone, so an unknown sort
    // variant still gets the rules of its language. If both fail the name stays empty, which ICU
    // takes as its root locale.
    const TCVNLocaleInfo* info = FindLocaleByLCID(static_cast<uint32_t>(id));
    if (info == nullptr)
        info = FindLocaleByLCID(static_cast<uint32_t>(id & 0xFFFF));
    std::string name = info != nullptr ? info->ICUName : "";
    // Cuts off ICU keywords, which follow an "@"; without one, find gives npos and substr keeps
    // the whole name.
    name = name.substr(0, name.find('@'));
    if (AText.empty())
        return String();
    // Case mapping can lengthen a text, as "ß" becomes "SS", so a few spare units often save the
    // second pass.
    String out(AText.size() + 8, u'\0');
    // On overflow ICU returns the length it needs, the buffer is resized to exactly that, and the
    // second pass fits.
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode error = U_ZERO_ERROR;
        const auto src = reinterpret_cast<const UChar*>(AText.data());
        const auto srcLength = static_cast<int32_t>(AText.size());
        auto dest = reinterpret_cast<UChar*>(out.data());
        const auto destLength = static_cast<int32_t>(out.size());
        const int32_t n = AUpper ? u_strToUpper(dest, destLength, src, srcLength, name.c_str(), &error)
                                 : u_strToLower(dest, destLength, src, srcLength, name.c_str(), &error);
        if (error == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<size_t>(n), u'\0');
            continue;
        }
        // An error other than overflow gives the text back unmapped instead of raising.
        if (U_FAILURE(error))
            return String(AText);
        out.resize(static_cast<size_t>(n));
        return out;
    }
    return String(AText);
}

} // namespace

String UpperCaseLocale(int32_t ALocale, std::u16string_view AText) { return MapCaseLocale(ALocale, AText, true); }
String LowerCaseLocale(int32_t ALocale, std::u16string_view AText) { return MapCaseLocale(ALocale, AText, false); }

// ---- SQL scanning -------------------------------------------------------------------------------------------------

namespace {

// Letters, digits and "_": the characters of words and parameter names.
bool IsSQLWordChar(char16_t C)
{
    // Codes below 256 go by the engine's character sets, the others by ICU. The test sees one
    // UTF-16 unit at a time, and a surrogate is not alphanumeric to ICU, so characters beyond
    // U+FFFF end a word.
    if (C < 256)
        return C == u'_' || IsDigitChar(C) || LetterChars().CharInSet(C);
    return u_isalnum(C) != 0;
}

} // namespace

// One scanner with three uses. Copy mode returns the text with named parameters replaced by "?",
// or up to a terminator; word mode returns the next word; token mode returns the next word,
// literal or single character. Comments and quoted parts are recognised first in all of them, so a
// colon or terminator inside these has no effect.
String ScanSQLText(std::u16string_view AText, int32_t& APosition, THLVBaseObject* AParams,
                   const THLVSQLParamCallback& AParamCallback, bool AStopAtTerminator, char16_t ATerminator,
                   bool AWordMode, bool ATokenMode)
{
    const bool copyMode = !AWordMode && !ATokenMode;
    const size_t n = AText.size();
    size_t i = APosition < 1 ? 0 : static_cast<size_t>(APosition - 1);
    String result;
    // Reads 0 behind the end, so the two-character tests below need no bounds checks of their own.
    const auto at = [&](size_t k) -> char16_t { return k < n ? AText[k] : char16_t(0); };
    // Whitespace and comments reach the result in copy mode and are dropped in the other two.
    const auto copy = [&](size_t from, size_t to) {
        if (copyMode)
            result.append(AText.substr(from, to - from));
    };
    // Every exit passes here: APosition becomes the 1-based place behind what was consumed, so the
    // next call goes on from there. At the end of the text it is the length plus 1.
    const auto finish = [&]() {
        APosition = static_cast<int32_t>(std::min(i, n) + 1);
        return result;
    };
    while (i < n) {
        const char16_t c = AText[i];
        // Whitespace and comments.
        if (c <= 32) {
            const size_t start = i;
            i += c == u'\r' && at(i + 1) == u'\n' ? 2 : 1;
            copy(start, i);
            continue;
        }
        if (c == u'-' && at(i + 1) == u'-') {
            const size_t start = i;
            // Stops before the line break, which the whitespace branch handles in the next round.
            while (i < n && AText[i] != u'\r' && AText[i] != u'\n')
                ++i;
            copy(start, i);
            continue;
        }
        if (c == u'/' && at(i + 1) == u'*') {
            const size_t start = i;
            const size_t end = AText.find(u"*/", i + 2);
            i = end == std::u16string_view::npos ? n : end + 2;
            copy(start, i);
            continue;
        }
        // Quoted literals, a doubled quote standing for one quote.
        if (c == u'"' || c == u'\'') {
            // A literal is kept with its quotes and doubled quotes: 'it''s' is taken as one piece
            // because the pair in the middle does not close it. Token mode returns it as one
            // token, word mode skips it, and an unclosed literal runs to the end of the text.
            const size_t start = i++;
            while (i < n) {
                if (AText[i] == c) {
                    if (at(i + 1) == c) {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
            if (!AWordMode)
                result.append(AText.substr(start, i - start));
            if (ATokenMode)
                return finish();
            continue;
        }
        // Parameter markers.
        if (c == u':') {
            ++i;
            String name;
            // A parameter name may be quoted, as in :"my name", and can then hold characters that
            // would end a plain one. The quotes do not belong to the name.
            if (at(i) == u'"') {
                const size_t end = AText.find(u'"', i + 1);
                const size_t stop = end == std::u16string_view::npos ? n : end;
                name = String(AText.substr(i + 1, stop - i - 1));
                i = end == std::u16string_view::npos ? n : end + 1;
            } else {
                const size_t start = i;
                while (i < n && IsSQLWordChar(AText[i]))
                    ++i;
                name = String(AText.substr(start, i - start));
            }
            // When scanning for a terminator the marker remains as colon and name and no callback
            // runs. A colon without a name is kept as a colon too.
            if (AStopAtTerminator || name.empty()) {
                result += u':';
                result += name;
            } else {
                // Called in text order for every occurrence, so a name used twice is reported
                // twice and can be matched with the "?" marks by position. "WHERE id = :ID"
                // reports ID and gives "WHERE id = ?". The marker is replaced even when no
                // callback is given.
                if (AParamCallback)
                    AParamCallback(name, AParams);
                result += u'?';
            }
            continue;
        }
        // When stopping here the terminator is consumed but left out of the result. In word and
        // token mode it is skipped like blank space, so NextSQLToken does not return a ";".
        // Whitespace, quotes and colons are handled further up and cannot act as terminators.
        if (c == ATerminator) {
            ++i;
            if (AStopAtTerminator)
                return finish();
            if (copyMode)
                result += c;
            continue;
        }
        // Digits belong to words, while a period does not: token mode splits 1.5 into "1", "." and
        // "5".
        if (IsSQLWordChar(c)) {
            const size_t start = i;
            while (i < n && IsSQLWordChar(AText[i]))
                ++i;
            result.append(AText.substr(start, i - start));
            if (!copyMode)
                return finish();
            continue;
        }
        // Every other character is a token of its own, so "<=" arrives as "<" and then "=". Token
        // mode passes over braces, and word mode passes over all of these characters.
        ++i;
        if (copyMode)
            result += c;
        else if (ATokenMode && c != u'{' && c != u'}') {
            result += c;
            return finish();
        }
    }
    return finish();
}

String NextSQLWord(std::u16string_view AText, int32_t& APosition)
{
    // An empty result means that no word is left. The quoted parts in between are skipped, not
    // returned.
    return ScanSQLText(AText, APosition, nullptr, nullptr, false, u';', true, false);
}

String NextSQLToken(std::u16string_view AText, int32_t& APosition)
{
    return ScanSQLText(AText, APosition, nullptr, nullptr, false, u';', false, true);
}

String NextSQLWordUntil(std::u16string_view AText, int32_t& APosition, char16_t ATerminator)
{
    // Copy mode with a stop: the result keeps comments, literals and parameter markers in the
    // text, and APosition ends behind the terminator, ready for the next piece.
    return ScanSQLText(AText, APosition, nullptr, nullptr, true, ATerminator, false, false);
}

// ---- Statement types ------------------------------------------------------------------------------------------------

namespace {

using TWordCodes = std::initializer_list<std::pair<const char16_t*, int32_t>>;

int32_t LookUp(std::u16string_view AWord, TWordCodes ATable)
{
    // The first entry equal without regard to case wins. The tables are short, so a linear walk is
    // enough.
    for (const auto& [word, code] : ATable)
        if (SameTextNoCase(AWord, word))
            return code;
    return stUnknown;
}

// The object words after CREATE, DROP, ALTER and RENAME, each followed by its offset from the verb's first code.
constexpr TWordCodes ObjectWords = {{u"DATABASE", 0}, {u"USER", 1},   {u"ROLE", 2},     {u"JOB", 3},
                                    {u"STORE", 4},    {u"MODULE", 5}, {u"TEXT", 6},     {u"WORD", 7},
                                    {u"MIGRATOR", 8}, {u"TABLE", 9},  {u"VIEW", 10},    {u"INDEX", 11},
                                    {u"TRIGGER", 12}, {u"FUNCTION", 13}, {u"PROCEDURE", 14}};

} // namespace

// Classifies by the leading words alone, which NextSQLWord finds past comments and blanks. The
// rest of the statement is not examined, so a known type does not mean that the SQL is valid.
int32_t GetStatementType(std::u16string_view ASQLText)
{
    int32_t position = 1;
    const String first = NextSQLWord(ASQLText, position);
    // Each call consumes a word by moving the shared position, so a branch that needs the same
    // word twice has to store it.
    const auto next = [&]() { return NextSQLWord(ASQLText, position); };
    const auto is = [&](const char16_t* AWord) { return SameTextNoCase(first, AWord); };
    if (first.empty())
        return stUnknown;
    if (is(u"SELECT"))
        return stSelect;
    if (is(u"INSERT"))
        return stInsert;
    if (is(u"UPDATE"))
        return stUpdate;
    // One more word separates the two forms: "DELETE FILE" is the file statement, while "DELETE
    // FROM" and anything else count as the row statement.
    if (is(u"DELETE"))
        return SameTextNoCase(next(), u"FILE") ? stDeleteFile : stDelete;
    if (is(u"CREATE")) {
        const String word = next();
        // TEXT needs a third word to tell an index from a filter, so it is settled before the
        // table lookup, which has no entry for it.
        if (SameTextNoCase(word, u"TEXT")) {
            const String what = next();
            return SameTextNoCase(what, u"INDEX") ? stCreateTextIndex
                   : SameTextNoCase(what, u"FILTER") ? stCreateTextFilter
                                                     : stUnknown;
        }
        // Decided by this word alone; the TABLE that would follow is not checked.
        if (SameTextNoCase(word, u"TEMPORARY"))
            return stCreateTable;
        return LookUp(word, {{u"DATABASE", stCreateDatabase}, {u"USER", stCreateUser}, {u"ROLE", stCreateRole},
                             {u"JOB", stCreateJob}, {u"STORE", stCreateStore}, {u"MODULE", stCreateModule},
                             {u"WORD", stCreateWordGenerator}, {u"MIGRATOR", stCreateMigrator},
                             {u"TABLE", stCreateTable}, {u"VIEW", stCreateView}, {u"INDEX", stCreateIndex},
                             {u"TRIGGER", stCreateTrigger}, {u"FUNCTION", stCreateFunction},
                             {u"PROCEDURE", stCreateProcedure}});
    }
    // The result is computed, not looked up: DROP TABLE is stDropDatabase + 9. This holds as long
    // as the codes of each verb follow one another in the order of ObjectWords, so a new object
    // has to be placed at the same offset in the table and in the codes.
    for (const auto& [verb, base] : {std::pair<const char16_t*, int32_t>{u"DROP", stDropDatabase},
                                     {u"ALTER", stAlterDatabase},
                                     {u"RENAME", stRenameDatabase}}) {
        if (!is(verb))
            continue;
        const String word = next();
        // FILE has no offset in ObjectWords and exists here for RENAME alone, so it is answered
        // before the walk through the table.
        if (base == stRenameDatabase && SameTextNoCase(word, u"FILE"))
            return stRenameFile;
        for (const auto& [object, offset] : ObjectWords)
            if (SameTextNoCase(word, object))
                return base + offset;
        // The verb has matched, so an unknown object ends the search instead of falling through to
        // the verbs below.
        return stUnknown;
    }
    if (is(u"GRANT"))
        return stGrant;
    if (is(u"REVOKE"))
        return stRevoke;
    {
        // These verbs share one form: the verb selects the code, and the word TABLE must follow
        // for it to count.
        const int32_t tableVerb = LookUp(first, {{u"REPAIR", stRepairTable}, {u"VERIFY", stVerifyTable},
                                                 {u"OPTIMIZE", stOptimizeTable}, {u"EMPTY", stEmptyTable},
                                                 {u"EXPORT", stExportTable}, {u"IMPORT", stImportTable}});
        if (tableVerb != stUnknown)
            return SameTextNoCase(next(), u"TABLE") ? tableVerb : stUnknown;
    }
    if (is(u"SET"))
        return LookUp(next(), {{u"BACKUPS", stSetBackupsStore}, {u"UPDATES", stSetUpdatesStore},
                               {u"FILES", stSetFilesStore}, {u"INFORMATION", stSetInformationCollate},
                               {u"MIGRATOR", stSetMigrator}, {u"STATEMENT", stSetStatementCache},
                               {u"PROCEDURE", stSetProcedureCache}});
    if (is(u"BACKUP") || is(u"RESTORE"))
        return SameTextNoCase(next(), u"DATABASE") ? (is(u"BACKUP") ? stBackupDatabase : stRestoreDatabase)
                                                   : stUnknown;
    if (is(u"SAVE") || is(u"LOAD"))
        return SameTextNoCase(next(), u"UPDATES") ? (is(u"SAVE") ? stSaveDatabaseUpdates : stLoadDatabaseUpdates)
                                                  : stUnknown;
    if (is(u"PUBLISH"))
        return stPublishDatabase;
    if (is(u"UNPUBLISH"))
        return stUnpublishDatabase;
    if (is(u"MIGRATE"))
        return SameTextNoCase(next(), u"DATABASE") ? stMigrateDatabase : stUnknown;
    if (is(u"COMPARE"))
        return SameTextNoCase(next(), u"DATABASE") ? stCompareDatabase : stUnknown;
    if (is(u"DISCONNECT") || is(u"REMOVE")) {
        const bool server = SameTextNoCase(next(), u"SERVER");
        // The third word is read after SERVER has matched; both words are required, so "REMOVE
        // SERVER" alone stays unknown.
        if (!server || !SameTextNoCase(next(), u"SESSION"))
            return stUnknown;
        return is(u"DISCONNECT") ? stDisconnectServerSession : stRemoveServerSession;
    }
    if (is(u"COPY"))
        return SameTextNoCase(next(), u"FILE") ? stCopyFile : stUnknown;
    if (is(u"ENABLE"))
        return LookUp(next(), {{u"JOB", stEnableJob}, {u"JOBS", stEnableJobs}, {u"TRIGGER", stEnableTrigger},
                               {u"TRIGGERS", stEnableTiggers}, {u"DEFAULTS", stEnableDefaults},
                               {u"GENERATED", stEnableGenerated}});
    if (is(u"DISABLE"))
        return LookUp(next(), {{u"JOB", stDisableJob}, {u"JOBS", stDisableJobs}, {u"TRIGGER", stDisableTrigger},
                               {u"TRIGGERS", stDisableTriggers}, {u"DEFAULTS", stDisableDefaults},
                               {u"GENERATED", stDisableGenerated}});
    if (is(u"SCRIPT"))
        return stScript;
    if (is(u"CALL"))
        return stCall;
    return stUnknown;
}

// ---- XML text -----------------------------------------------------------------------------------------------------

String EscapeXMLText(std::u16string_view AText)
{
    String out;
    out.reserve(AText.size());
    for (char16_t c : AText) {
        switch (c) {
        case u'"': out += u"&quot;"; break;
        case u'&': out += u"&amp;"; break;
        case u'\'': out += u"&apos;"; break;
        case u'<': out += u"&lt;"; break;
        case u'>': out += u"&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

String UnescapeXMLText(std::u16string_view AText)
{
    // The five names that EscapeXMLText writes. Other references, numeric ones included, are
    // copied as they stand.
    static const std::pair<std::u16string_view, char16_t> entities[] = {
        {u"amp", u'&'}, {u"apos", u'\''}, {u"lt", u'<'}, {u"gt", u'>'}, {u"quot", u'"'}};
    String out;
    out.reserve(AText.size());
    size_t i = 0;
    // The output is not scanned again, so "&amp;lt;" turns into "&lt;" and not into "<": after the
    // first entity the index is 5 and "lt;" is copied as plain text.
    while (i < AText.size()) {
        const char16_t c = AText[i];
        bool replaced = false;
        if (c == u'&') {
            for (const auto& [name, value] : entities) {
                // An "&" at the very end is allowed for: substr may start at the length of the
                // text and is then empty, which matches no name.
                if (AText.substr(i + 1, name.size()) == name) {
                    out += value;
                    // The entity and the character in the place of its ";" (none at the end of the text).
                    i = std::min(AText.size(), i + 1 + name.size() + 1);
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) {
            out += c;
            ++i;
        }
    }
    return out;
}

// ---- Names --------------------------------------------------------------------------------------------------------

void ParseCollationName(std::u16string_view AName, String& ABaseName, bool& ACaseInsensitive, bool& AAccentInsensitive,
                        bool& AKanaInsensitive, bool& AWidthInsensitive)
{
    String name(AName);
    // All four outputs are assigned, to false when their suffix is missing, so callers need not
    // set them first.
    const std::pair<const char16_t*, bool*> suffixes[] = {{u"_CI", &ACaseInsensitive},
                                                          {u"_AI", &AAccentInsensitive},
                                                          {u"_KI", &AKanaInsensitive},
                                                          {u"_WI", &AWidthInsensitive}};
    // The name is upper-cased for the test, so "_ci" counts as well. Each suffix is looked for
    // anywhere in what is left of the name, so their order does not matter: both X_CI_AI and
    // X_AI_CI set the first two flags.
    for (const auto& [suffix, flag] : suffixes) {
        *flag = PosText(suffix, UpperCaseText(name)) > 0;
        if (*flag)
            name = ReplaceText(name, suffix, u"", true);
    }
    ABaseName = name;
}

String BuildQualifiedName(std::u16string_view ADatabase, std::u16string_view ASchema, std::u16string_view ATable,
                          std::u16string_view AColumn, std::u16string_view ADefaultSchema)
{
    String out;
    // Empty parts add neither text nor a period.
    const auto append = [&](std::u16string_view APart) {
        if (!APart.empty())
            AppendDelimited(APart, out, u".");
    };
    // With a database the schema is written even when it is empty or the default, because a
    // missing one would shift the parts for a reader that counts them. Without a database the
    // default schema is left out: table T and column C in it give "T.C".
    if (!ADatabase.empty()) {
        append(ADatabase);
        append(ASchema.empty() ? ADefaultSchema : ASchema);
    } else if (!ASchema.empty() && !SameTextNoCase(ASchema, ADefaultSchema))
        append(ASchema);
    append(ATable);
    append(AColumn);
    return out;
}

void SplitQualifiedName(std::u16string_view AText, String& ADatabase, String& ASchema, String& ATable, String& AColumn)
{
    TStringArray parts;
    String rest(AText);
    // Takes at most four pieces; text behind the fourth period is ignored.
    while (parts.size() < 4) {
        parts.push_back(ExtractDelimited(rest, u"."));
        if (rest.empty())
            break;
    }
    ADatabase.clear();
    ASchema.clear();
    ATable.clear();
    AColumn.clear();
    // Parts are assigned from the right, as the last one is the column: "T.C" fills the table and
    // the column and leaves schema and database empty. A caller with a bare table name therefore
    // finds it in AColumn.
    String* targets[] = {&AColumn, &ATable, &ASchema, &ADatabase};
    for (size_t k = 0; k < parts.size(); ++k)
        *targets[k] = parts[parts.size() - 1 - k];
}

// ---- Pattern matching -------------------------------------------------------------------------------------------

namespace {

// The LIKE walk over text and pattern; ASame(P, T, N) tells whether N pattern characters at P equal N text characters
// at T.
template <typename TSame>
bool MatchLike(std::u16string_view AText, std::u16string_view APattern, char16_t AManyChar, char16_t AOneChar,
               char16_t AEscapeChar, const TSame& ASame)
{
    // A special character given as 0 is switched off, so a unit of code 0 in the pattern stays an
    // ordinary character.
    const auto isMany = [&](char16_t C) { return AManyChar != 0 && C == AManyChar; };
    const auto isOne = [&](char16_t C) { return AOneChar != 0 && C == AOneChar; };
    const auto isEscape = [&](char16_t C) { return AEscapeChar != 0 && C == AEscapeChar; };
    const size_t tl = AText.size(), pl = APattern.size();
    // Where the next attempt begins. A many-character wildcard first takes no text; each retry
    // starts again at it with one more character given to it. For "xab" and "%ab", the first pass
    // compares "ab" with "xa" and fails, and the second starts at text index 1 and matches.
    size_t restartT = 0, restartP = 0;
    bool restart = true;
    while (restart) {
        size_t t = restartT, p = restartP;
        restart = false;
        while (p < pl) {
            const char16_t c = APattern[p];
            // A trailing many-character wildcard accepts whatever is left, including nothing, so
            // it is tested before the check for the end of the text.
            if (isMany(c) && p + 1 == pl)
                return true;
            // Adjacent wildcards act as one. Reading p + 1 is within bounds because the test above
            // has returned for the last position.
            if (isMany(c) && isMany(APattern[p + 1])) {
                ++p;
                continue;
            }
            // A one-character wildcard at the end needs exactly one character left. With more,
            // this attempt fails, and an earlier many-character wildcard may take up the surplus
            // on a retry.
            if (isOne(c) && p + 1 == pl && t < tl) {
                if (tl - t == 1)
                    return true;
                break;
            }
            // Pattern is left but the text is used up. Retries would have even less text, so
            // failing here without a new restart point ends the search sooner or later.
            if (t == tl)
                break;
            // The character behind the escape is compared as a literal even if it is a wildcard.
            // An escape in the last position has nothing to protect and falls through to the
            // literal run.
            if (isEscape(c) && p + 1 < pl) {
                if (!ASame(&APattern[p + 1], &AText[t], 1))
                    break;
                ++t;
                p += 2;
                if (t == tl && p == pl)
                    return true;
                continue;
            }
            if (isMany(c)) {
                // A later wildcard overwrites the restart point of an earlier one. That loses no
                // match, since the earlier part has already been matched as far left as possible.
                // The position in the text grows with each restart, so the loop ends.
                restartT = t + 1;
                restartP = p;
                restart = true;
                ++p;
                continue;
            }
            if (isOne(c)) {
                ++t;
                ++p;
                continue;
            }
            // A literal run up to the next wildcard or escape (an escape at the very end is a literal).
            size_t q = p + 1;
            while (q < pl && !isMany(APattern[q]) && !isOne(APattern[q]) && !isEscape(APattern[q]))
                ++q;
            // When less text is left than the run is long, that remainder is compared; the pattern
            // then is not finished, and the end-of-text check above fails the attempt.
            const size_t count = std::min(q - p, tl - t);
            if (!ASame(&APattern[p], &AText[t], count))
                break;
            t += count;
            p += count;
            if (t == tl && p == pl)
                return true;
        }
    }
    return false;
}

// The literal between a pattern's leading and trailing many-character wildcards ("%abc%", "%%abc%"), when the
// pattern is of that form: no other wildcard or escape character.
bool InnerLiteral(std::u16string_view APattern, char16_t AManyChar, char16_t AOneChar, char16_t AEscapeChar,
                  std::u16string_view& ALiteral)
{
    // Requires the many-character wildcard to be switched on and distinct from the other two, and
    // one at both ends of at least two characters, so that the stripping below has a clear
    // meaning.
    if (AManyChar == 0 || AOneChar == AManyChar || AEscapeChar == AManyChar || APattern.size() < 2 ||
        APattern.front() != AManyChar || APattern.back() != AManyChar)
        return false;
    // The second loop stops at first, so a pattern made of wildcards alone leaves an empty
    // literal. The search for that succeeds at index 0 of any text, as such a pattern should match
    // everything.
    size_t first = 0, last = APattern.size();
    while (first < last && APattern[first] == AManyChar)
        ++first;
    while (last > first && APattern[last - 1] == AManyChar)
        --last;
    for (size_t i = first; i < last; ++i) {
        const char16_t c = APattern[i];
        if (c == AManyChar || (AOneChar != 0 && c == AOneChar) || (AEscapeChar != 0 && c == AEscapeChar))
            return false;
    }
    ALiteral = APattern.substr(first, last - first);
    return true;
}

} // namespace

bool MatchesLikePattern(int32_t ALocale, std::u16string_view AText, std::u16string_view APattern, char16_t AManyChar,
                        char16_t AOneChar, char16_t AEscapeChar)
{
    // An empty pattern matches an empty text and nothing else; a text of spaces does not count as
    // empty here.
    if (APattern.empty())
        return AText.empty();
    if ((ALocale & LocaleIdentifierMask) != 0)
        return MatchLike(AText, APattern, AManyChar, AOneChar, AEscapeChar,
                         [&](const char16_t* P, const char16_t* T, size_t N) {
                             const auto n = static_cast<int32_t>(N);
                             // Both runs have N units and are compared by the rules of the locale
                             // with no length limit, so the trailing spaces of a run do not count
                             // in this path.
                             return CompareUnicodeBuffers(ALocale, P, n, T, n, false, 0) == 0;
                         });
    // Without a locale two runs of equal length compare equal (trailing spaces aside, which both would have at the
    // same places) exactly when each pair of characters does, folded to upper case under a case-insensitive
    // collation: the runs are compared in place.
    if (BitInSet(ALocale, HLV_COLLATION_CASE_INSENSITIVE))
        return MatchLike(AText, APattern, AManyChar, AOneChar, AEscapeChar,
                         [](const char16_t* P, const char16_t* T, size_t N) {
                             for (size_t i = 0; i < N; ++i)
                                 if (P[i] != T[i] && UpperCaseDefaultChar(P[i]) != UpperCaseDefaultChar(T[i]))
                                     return false;
                             return true;
                         });
    // "%text%" asks whether the text holds the literal anywhere.
    std::u16string_view literal;
    // Worth the test because a plain search replaces the restarts of the general walk. It comes
    // after the locale and case branches, since find compares exact units.
    if (InnerLiteral(APattern, AManyChar, AOneChar, AEscapeChar, literal))
        return AText.find(literal) != std::u16string_view::npos;
    return MatchLike(AText, APattern, AManyChar, AOneChar, AEscapeChar,
                     [](const char16_t* P, const char16_t* T, size_t N) {
                         return std::char_traits<char16_t>::compare(P, T, N) == 0;
                     });
}

// The restart scheme of MatchLike with "*" as the single wildcard and neither one-character
// wildcard nor escape. For "a.txt" and "*.txt" the first pass fails on "a" against ".", and the
// second starts at text index 1 and matches to the end. An empty mask matches nothing, not even an
// empty text.
bool MatchesWildcardPattern(std::u16string_view AText, std::u16string_view AMask, bool ACaseSensitive)
{
    if (AMask.empty())
        return false;
    const size_t tl = AText.size(), ml = AMask.size();
    size_t restartT = 0, restartP = 0;
    bool restart = true;
    while (restart) {
        size_t t = restartT, p = restartP;
        restart = false;
        while (p < ml) {
            const char16_t c = AMask[p];
            if (c == u'*' && p + 1 == ml)
                return true;
            if (c == u'*' && AMask[p + 1] == u'*') {
                ++p;
                continue;
            }
            if (t == tl)
                break;
            if (c == u'*') {
                restartT = t + 1;
                restartP = p;
                restart = true;
                ++p;
                continue;
            }
            // Compares one character at a time through the ordinal text functions. A space is
            // trimmed to an empty text there and so equals nothing but another space.
            const std::u16string_view a(&c, 1), b(&AText[t], 1);
            if ((ACaseSensitive ? CompareTextCase(a, b) : CompareTextNoCase(a, b)) != 0)
                break;
            ++t;
            ++p;
            if (t == tl && p == ml)
                return true;
        }
    }
    return false;
}

// True when the sole wildcards are many-character ones at the end: "abc%" and "abc%%" qualify,
// while "abc", "a%b" and "a_%" (with "_" as AOneChar) do not. Escaped wildcards count as literals,
// and a lone "%" qualifies with an empty prefix.
bool IsPrefixPattern(std::u16string_view APattern, char16_t AManyChar, char16_t AEscapeChar, char16_t AOneChar)
{
    if (AManyChar == 0)
        return false;
    for (size_t i = 0; i < APattern.size(); ++i) {
        const char16_t c = APattern[i];
        if (AEscapeChar != 0 && c == AEscapeChar && i + 1 < APattern.size()) {
            ++i; // an escaped character is literal
            continue;
        }
        if (c == AManyChar) {
            for (size_t k = i + 1; k < APattern.size(); ++k)
                if (APattern[k] != AManyChar)
                    return false;
            return true;
        }
        if (AOneChar != 0 && c == AOneChar)
            return false;
    }
    return false;
}

// Meant for patterns that IsPrefixPattern accepts. Here a wildcard followed by other text would
// enter the prefix as an ordinary character, and a one-character wildcard is not recognised at
// all.
int32_t ExtractPatternPrefix(String& APattern, char16_t AManyChar, char16_t AEscapeChar)
{
    // Find where the trailing run of unescaped wildcards starts.
    size_t end = String::npos;
    for (size_t i = 0; i < APattern.size(); ++i) {
        const char16_t c = APattern[i];
        // An escaped character is literal even if it is the wildcard, so it also ends a run of
        // wildcards begun before it.
        if (AEscapeChar != 0 && c == AEscapeChar && i + 1 < APattern.size()) {
            ++i;
            end = String::npos;
            continue;
        }
        if (c == AManyChar) {
            if (end == String::npos)
                end = i;
        } else
            end = String::npos;
    }
    // Without a trailing wildcard the result is 0 and APattern is untouched. A pattern of
    // wildcards alone also returns 0, but leaves APattern empty.
    if (AManyChar == 0 || end == String::npos)
        return 0;
    String prefix;
    // Drops the escapes on the way. For "a\%%" with "\" as escape, end is 3 and the loop yields
    // "a%", so the result is 2.
    for (size_t i = 0; i < end; ++i) {
        if (AEscapeChar != 0 && APattern[i] == AEscapeChar && i + 1 < end)
            ++i;
        prefix += APattern[i];
    }
    APattern = prefix;
    return static_cast<int32_t>(prefix.size());
}

} // namespace hlv
