// ISAM base library: the ANSI code page of the engine's text (converted by the foundation's code pages), locale
// identifiers, locale comparison on ICU collators and locale case mapping.
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <numeric>
#include <unordered_map>

#include "foundation/cvncodepage.h"
#include "foundation/cvnexception.h"
#include "foundation/cvnlcid.h"
#include "osprax/lib/ospraxlb.h"

namespace osprax {

namespace {

// ---- Code pages ---------------------------------------------------------------------------------------------------

// One code page of the engine's text: the foundation's description and, per byte, its case-folded character.
struct TCodePage {
    // Not owned: the address of the foundation's object is kept, so that object has to outlive
    // this table.
    const TCVNCodePage* Page = nullptr;
    std::array<char16_t, 256> Folded{};
};

std::unique_ptr<TCodePage> BuildCodePage(uint16_t ANumber)
{
    auto page = std::make_unique<TCodePage>();
    page->Page = &TCVNCodePage::Find(ANumber);
    // Folding each byte once here lets SameCharNoCase compare two table entries without converting
    // anything. The counter is an int because a uint8_t could never reach 256.
    for (int b = 0; b < 256; ++b)
        page->Folded[b] = ::UpperCaseChar(page->Page->ByteToChar(static_cast<uint8_t>(b)));
    return page;
}

// Guards the map returned by CodePages; FindCodePage holds it for both lookup and building, so a
// page is built once even if several threads ask for it together.
std::mutex CodePageLock;
std::map<uint16_t, std::unique_ptr<TCodePage>>& CodePages()
{
    static std::map<uint16_t, std::unique_ptr<TCodePage>> pages;
    return pages;
}

const TCodePage* FindCodePage(uint16_t ANumber)
{
    std::lock_guard<std::mutex> guard(CodePageLock);
    auto& pages = CodePages();
    auto it = pages.find(ANumber);
    if (it == pages.end())
        it = pages.emplace(ANumber, BuildCodePage(ANumber)).first;
    // The map owns each page through a unique_ptr and nothing here erases entries, so later
    // insertions do not move the page behind this pointer.
    return it->second.get();
}

// Code pages once built stay for the life of the process, so readers keep their pointer without a lock.
std::atomic<const TCodePage*> CurrentCodePageValue{nullptr};

const TCodePage& CurrentCodePage()
{
    const TCodePage* page = CurrentCodePageValue.load(std::memory_order_acquire);
    if (page == nullptr) {
        const TCodePage* fallback = FindCodePage(1252);
        // Code page 1252 is the default until one is set. The exchange succeeds only while the
        // value is still null, so it cannot overwrite a page that another thread stored with
        // SetAnsiCodePage in the meantime; the load after it picks up whichever value won.
        CurrentCodePageValue.compare_exchange_strong(page, fallback);
        page = CurrentCodePageValue.load(std::memory_order_acquire);
    }
    return *page;
}

void AnsiToUnicodeInto(std::string_view AText, String& AResult)
{
    CurrentCodePage().Page->ToString(AText, AResult);
}

// ---- Locales ------------------------------------------------------------------------------------------------------

constexpr uint16_t LANG_TURKISH = 0x1F;
constexpr uint16_t LANG_AZERI = 0x2C;

std::string ICULocaleName(uint32_t ALocale)
{
    const TCVNLocaleInfo* info = FindLocaleByLCID(ALocale);
    // An empty name stands for an unknown locale; CreateCollator turns it into the root locale.
    return info != nullptr ? std::string(info->ICUName) : std::string();
}

// A collator of the locale that ignores accents, and case unless ACaseInsensitive is false. Unknown locales get
// ICU's root collation.
std::unique_ptr<icu::Collator> CreateCollator(uint32_t ALocale, bool ACaseInsensitive)
{
    const std::string name = ICULocaleName(ALocale);
    UErrorCode error = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(
        icu::Collator::createInstance(name.empty() ? icu::Locale::getRoot() : icu::Locale(name.c_str()), error));
    if (U_FAILURE(error) || collator == nullptr) {
        // ICU functions do nothing when they are handed a failure code, so the code has to be
        // reset before the root collator is tried.
        error = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), error));
        if (U_FAILURE(error) || collator == nullptr)
            throw Exception(String(u"No collation is available"));
    }
    // Primary strength compares base letters only, which drops accents and case together. The case
    // level set below brings back case alone: "résumé" still equals "resume", while "Resume" then
    // differs from it.
    collator->setStrength(icu::Collator::PRIMARY);
    error = U_ZERO_ERROR;
    collator->setAttribute(UCOL_CASE_LEVEL, ACaseInsensitive ? UCOL_OFF : UCOL_ON, error);
    return collator;
}

// Collators are kept per thread: a collator is only safe for one thread at a time.
icu::Collator& ThreadCollator(uint32_t ALocale, bool ACaseInsensitive)
{
    thread_local std::unordered_map<uint64_t, std::unique_ptr<icu::Collator>> collators;
    // The case flag takes the lowest bit and the locale the bits above it, so the two collators of
    // one locale never share an entry: locale 1033 gives 2067 ignoring case and 2066 otherwise.
    // The shift is done in 64 bits to keep the top bit of the locale.
    const uint64_t key = (static_cast<uint64_t>(ALocale) << 1) | (ACaseInsensitive ? 1u : 0u);
    auto it = collators.find(key);
    if (it == collators.end())
        it = collators.emplace(key, CreateCollator(ALocale, ACaseInsensitive)).first;
    return *it->second;
}

// Per locale and code page: the rank of every byte under the locale's character comparison (case significant,
// accents ignored), and its upper- and lower-case byte.
struct TLocaleCharTables {
    // Ranks have meaning only within one table; equal ranks mean that the locale treats the
    // characters as equal.
    std::array<uint16_t, 256> Rank{};
    std::array<uint8_t, 256> Upper{};
    std::array<uint8_t, 256> Lower{};
};

// A character mapped to the other case by ICU (full mapping under the locale); the byte itself when the result is
// not one character of the code page.
uint8_t MapCase(const TCVNCodePage& APage, uint8_t AByte, const char* ALocaleName, bool AUpper)
{
    const char16_t c = APage.ByteToChar(AByte);
    // A byte without a character of its own (0xFFFD is the Unicode replacement character) or one
    // that starts a two-byte character has no case to map.
    if (c == 0xFFFD || APage.IsLeadByte(AByte))
        return AByte;
    UChar out[8];
    UErrorCode error = U_ZERO_ERROR;
    const UChar in = c;
    const int32_t n = AUpper ? u_strToUpper(out, 8, &in, 1, ALocaleName, &error)
                             : u_strToLower(out, 8, &in, 1, ALocaleName, &error);
    // Full case mapping can lengthen the text: the German sharp s becomes "SS", so n is 2 and the
    // byte stays as it is. MapCaseInPlace depends on this, since it replaces one byte with one
    // byte.
    if (U_FAILURE(error) || n != 1)
        return AByte;
    const int mapped = APage.CharToByte(out[0]);
    return mapped < 0 ? AByte : static_cast<uint8_t>(mapped);
}

std::unique_ptr<TLocaleCharTables> BuildCharTables(uint32_t ALocale, const TCVNCodePage& APage)
{
    auto tables = std::make_unique<TLocaleCharTables>();
    // Locale 0 uses ICU's root casing, which is the plain per-character mapping.
    std::string localeName;
    if (ALocale != 0) {
        localeName = ICULocaleName(ALocale);
        const uint16_t primary = PrimaryLanguageID(static_cast<uint16_t>(ALocale & 0xFFFF));
        // Turkish and Azeri pair the dotted and the dotless i separately, which ICU does only for
        // these languages. A locale missing from the locale table therefore still gets this casing
        // from its primary language: 0x041F & 0x3FF is 0x1F, Turkish.
        if (localeName.empty() && (primary == LANG_TURKISH || primary == LANG_AZERI))
            localeName = primary == LANG_TURKISH ? "tr" : "az";
    }
    // Filled for locale 0 too, because CompareLocaleStrings takes its upper-case bytes from that
    // table.
    for (int b = 0; b < 256; ++b) {
        tables->Upper[b] = MapCase(APage, static_cast<uint8_t>(b), localeName.c_str(), true);
        tables->Lower[b] = MapCase(APage, static_cast<uint8_t>(b), localeName.c_str(), false);
    }
    if (ALocale == 0) {
        // Without a locale the rank of a byte is its own value.
        std::iota(tables->Rank.begin(), tables->Rank.end(), 0);
        return tables;
    }
    std::unique_ptr<icu::Collator> collator = CreateCollator(ALocale, false);
    // Byte 0 is left out of the sort and keeps the rank 0 it was initialised with.
    std::array<uint8_t, 255> order{};
    std::iota(order.begin(), order.end(), 1);
    const auto compare = [&](uint8_t A, uint8_t B) {
        const UChar a = APage.ByteToChar(A);
        const UChar b = APage.ByteToChar(B);
        UErrorCode error = U_ZERO_ERROR;
        return collator->compare(&a, 1, &b, 1, error);
    };
    // The 255 bytes are sorted once with the collator, so that CompareLocaleChars later needs only
    // two table reads.
    std::stable_sort(order.begin(), order.end(),
                     [&](uint8_t A, uint8_t B) { return compare(A, B) == UCOL_LESS; });
    uint16_t rank = 1; // the terminator ranks below every character
    for (size_t i = 0; i < order.size(); ++i) {
        // In sorted order it is enough to compare neighbours. The rank rises only where they
        // differ, so equal characters share one: if the first three bytes compare as equal, then
        // greater, they get ranks 1, 1 and 2.
        if (i > 0 && compare(order[i - 1], order[i]) != UCOL_EQUAL)
            ++rank;
        tables->Rank[order[i]] = rank;
    }
    return tables;
}

std::mutex CharTablesLock;

const TLocaleCharTables& CharTables(uint32_t ALocale)
{
    const TCodePage& page = CurrentCodePage();
    // The code page is part of the key because the same byte can be another character in another
    // page; after SetAnsiCodePage the next call finds or builds a different table. The page number
    // sits above the 32 bits of the locale.
    const uint64_t key = (static_cast<uint64_t>(page.Page->Number()) << 32) | ALocale;
    // The first lookup is in the thread's own cache and takes no lock. Only a miss goes to the
    // shared map below, where the table is built under CharTablesLock if no thread has asked for
    // it yet.
    thread_local std::unordered_map<uint64_t, const TLocaleCharTables*> cache;
    const auto cached = cache.find(key);
    if (cached != cache.end())
        return *cached->second;
    static std::map<uint64_t, std::unique_ptr<TLocaleCharTables>> tables;
    const TLocaleCharTables* result = nullptr;
    {
        std::lock_guard<std::mutex> guard(CharTablesLock);
        auto it = tables.find(key);
        if (it == tables.end())
            it = tables.emplace(key, BuildCharTables(ALocale, *page.Page)).first;
        // The shared map owns the table and never drops it, so the plain pointer can be kept in
        // the thread's cache after the lock is released.
        result = it->second.get();
    }
    cache.emplace(key, result);
    return *result;
}

int Sign(int AValue)
{
    return AValue > 0 ? 1 : (AValue < 0 ? -1 : 0);
}

} // namespace

// ---- Code page ----------------------------------------------------------------------------------------------------

uint16_t GetAnsiCodePage()
{
    return static_cast<uint16_t>(CurrentCodePage().Page->Number());
}

void SetAnsiCodePage(uint16_t ACodePage)
{
    // The setting applies to all threads. The page is complete before it is stored, so a reader
    // gets either the old page or the finished new one.
    CurrentCodePageValue.store(FindCodePage(ACodePage), std::memory_order_release);
}

String AnsiToUnicode(std::string_view AText)
{
    String result;
    AnsiToUnicodeInto(AText, result);
    return result;
}

std::string UnicodeToAnsi(std::u16string_view AText)
{
    return CurrentCodePage().Page->FromString(AText);
}

bool IsLeadByte(uint8_t AByte)
{
    return CurrentCodePage().Page->IsLeadByte(AByte);
}

// ---- Locale identifiers ---------------------------------------------------------------------------------------------

uint32_t MakeLocaleID(uint16_t ALanguageID, uint16_t ASortID)
{
    // The language fills the low 16 bits and the sort order the bits above: language 0x0409 with
    // sort 1 gives 0x00010409.
    return (static_cast<uint32_t>(ASortID) << 16) | ALanguageID;
}

uint16_t MakeLanguageID(uint16_t APrimary, uint16_t ASub)
{
    // The primary language has the low 10 bits and the sublanguage the upper 6: primary 0x1F with
    // sub 1 gives 0x0400 | 0x1F = 0x041F. APrimary must not exceed 0x3FF, or it runs into the
    // sublanguage bits.
    return static_cast<uint16_t>((ASub << 10) | APrimary);
}

uint16_t PrimaryLanguageID(uint16_t ALanguageID)
{
    return ALanguageID & 0x3FF;
}

uint16_t SubLanguageID(uint16_t ALanguageID)
{
    return ALanguageID >> 10;
}

bool IsValidLocaleID(uint32_t ALocale)
{
    // Locale 0 is refused here although the comparison functions accept it as their plain byte
    // order.
    return ALocale != 0 && FindLocaleByLCID(ALocale) != nullptr;
}

// ---- Comparison ---------------------------------------------------------------------------------------------------

int CompareLocaleStrings(uint32_t ALocale, const char* AText1, const char* AText2, bool ACaseInsensitive,
                         uint16_t AMaxChars)
{
    if (ALocale == 0) {
        // Bytewise up to the first terminator (which takes part), at most AMaxChars bytes.
        const TLocaleCharTables* tables = ACaseInsensitive ? &CharTables(0) : nullptr;
        for (size_t i = 0; AMaxChars == 0 || i < AMaxChars; ++i) {
            // The bytes are compared unsigned; as signed chars, those from 0x80 up would sort
            // below the ASCII characters.
            auto a = static_cast<uint8_t>(AText1[i]);
            auto b = static_cast<uint8_t>(AText2[i]);
            if (tables != nullptr) {
                a = tables->Upper[a];
                b = tables->Upper[b];
            }
            if (a != b)
                return a < b ? -1 : 1;
            // Both texts end here at the same place. If just one had ended, its zero would already
            // have made it the smaller: "ab" against "abc" returns -1 at index 2.
            if (a == 0)
                return 0;
        }
        return 0;
    }
    size_t length1 = std::strlen(AText1);
    size_t length2 = std::strlen(AText2);
    // The limit counts bytes of the code page text and is applied before the conversion, so in a
    // two-byte code page it is not a number of characters.
    if (AMaxChars > 0) {
        length1 = std::min<size_t>(length1, AMaxChars);
        length2 = std::min<size_t>(length2, AMaxChars);
    }
    // Kept per thread so that their storage can be reused from call to call; two are needed
    // because both texts must exist during the comparison.
    thread_local String text1;
    thread_local String text2;
    AnsiToUnicodeInto(std::string_view(AText1, length1), text1);
    AnsiToUnicodeInto(std::string_view(AText2, length2), text2);
    UErrorCode error = U_ZERO_ERROR;
    const UCollationResult result = ThreadCollator(ALocale, ACaseInsensitive)
                                        .compare(reinterpret_cast<const UChar*>(text1.data()),
                                                 static_cast<int32_t>(text1.size()),
                                                 reinterpret_cast<const UChar*>(text2.data()),
                                                 static_cast<int32_t>(text2.size()), error);
    return Sign(static_cast<int>(result));
}

int CompareLocaleChars(uint32_t ALocale, char AChar1, char AChar2)
{
    const auto a = static_cast<uint8_t>(AChar1);
    const auto b = static_cast<uint8_t>(AChar2);
    // Plain byte order, with case significant. The other branch uses the rank table, where case
    // also counts but accents do not.
    if (ALocale == 0)
        return a == b ? 0 : (a < b ? -1 : 1);
    const TLocaleCharTables& tables = CharTables(ALocale);
    return Sign(static_cast<int>(tables.Rank[a]) - static_cast<int>(tables.Rank[b]));
}

int CompareLocaleChar(uint32_t ALocale, char AChar1, char AChar2)
{
    return CompareLocaleChars(ALocale, AChar1, AChar2);
}

int CompareLocaleCharMB(uint32_t ALocale, const char* A, const char* B)
{
    const int result = CompareLocaleChars(ALocale, A[0], B[0]);
    // The second byte matters only if the first bytes rank equal and A starts a two-byte
    // character. Locale 0 is left at single bytes, as in AdvanceLocaleChar.
    if (result != 0 || ALocale == 0 || A[0] == '\0' || !IsLeadByte(static_cast<uint8_t>(A[0])))
        return result;
    if (A[1] == '\0' && B[1] == '\0')
        return 0;
    // A lead byte cut off by the end of the text sorts before one that is followed by a second
    // byte.
    if (A[1] == '\0')
        return -1;
    if (B[1] == '\0')
        return 1;
    return CompareLocaleChars(ALocale, A[1], B[1]);
}

void AdvanceLocaleChar(uint32_t ALocale, const char*& AText)
{
    if (*AText == '\0')
        return;
    // The test of the second byte keeps a lead byte at the very end from carrying the pointer over
    // the terminator; it advances by one instead.
    if (ALocale != 0 && IsLeadByte(static_cast<uint8_t>(*AText)) && AText[1] != '\0')
        AText += 2;
    else
        ++AText;
}

int CompareTextNoCase(std::string_view A, std::string_view B)
{
    thread_local String textA;
    thread_local String textB;
    // There is no locale in this comparison; of the settings here, only the current code page
    // affects it, through the conversion.
    AnsiToUnicodeInto(A, textA);
    AnsiToUnicodeInto(B, textB);
    return ::CompareText(textA, textB);
}

bool SameCharNoCase(char A, char B)
{
    const TCodePage& page = CurrentCodePage();
    // Bytes without a character all convert to 0xFFFD and would fold alike. The second test makes
    // such a byte match nothing, not even itself, and checking A is enough once the folded values
    // agree.
    return page.Folded[static_cast<uint8_t>(A)] == page.Folded[static_cast<uint8_t>(B)] &&
           page.Page->ByteToChar(static_cast<uint8_t>(A)) != 0xFFFD;
}

// ---- Case mapping -------------------------------------------------------------------------------------------------

namespace {

void MapCaseInPlace(uint32_t ALocale, char* AText, size_t ALength, bool AUpper)
{
    // Fetched once for the whole text; the mapping is byte for byte, so the length never changes
    // and no memory is allocated for the result.
    const TLocaleCharTables& tables = CharTables(ALocale);
    const auto& map = AUpper ? tables.Upper : tables.Lower;
    for (size_t i = 0; i < ALength; ++i) {
        const auto b = static_cast<uint8_t>(AText[i]);
        // A lead byte in the last position has no partner to skip and goes through the map, which
        // returns it unchanged.
        if (IsLeadByte(b) && i + 1 < ALength) {
            ++i; // a two-byte character keeps its case
            continue;
        }
        AText[i] = static_cast<char>(map[b]);
    }
}

} // namespace

void LocaleUpperCase(uint32_t ALocale, char* AText)
{
    // The length is that up to the first zero byte, so AText must be terminated; the std::string
    // overload maps its full size, bytes after an embedded zero included.
    MapCaseInPlace(ALocale, AText, std::strlen(AText), true);
}

void LocaleLowerCase(uint32_t ALocale, char* AText)
{
    MapCaseInPlace(ALocale, AText, std::strlen(AText), false);
}

void LocaleUpperCase(uint32_t ALocale, std::string& AText)
{
    MapCaseInPlace(ALocale, AText.data(), AText.size(), true);
}

void LocaleLowerCase(uint32_t ALocale, std::string& AText)
{
    MapCaseInPlace(ALocale, AText.data(), AText.size(), false);
}

} // namespace osprax
