// Engine environment: locales and collation names, ICU comparisons under the collation flags, code pages, folders,
// temporary files and libraries.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unicode/ucol.h>

#include "foundation/cvnos.h"
#include "hlv/common/hlvenv.h"

namespace hlv {

namespace {

// Checks the THLVEnvironment services and helper functions behind text and system access: locale
// names, comparison, code pages, temporary files and libraries. One int32_t carries both a locale
// ID and its collation flags; WithFlags builds such values by setting the listed flags in its own
// copy of AID, and the first two tests feed them to naming and comparison. The comparison results
// are checked against fixed cases and against ICU itself. The code-page test changes the ANSI code
// page, a static setting, and has to put it back.
int32_t WithFlags(int32_t AID, std::initializer_list<int32_t> ABits)
{
    for (int32_t bit : ABits)
        IncludeBit(AID, bit);
    return AID;
}

} // namespace

TEST(HLVEnvironment, LocalesAndCollationNames)
{
    const THLVEnvironment& env = THLVEnvironment::Instance();
    ASSERT_GT(env.NumLocales(), 200);
    const int32_t ci = HLV_COLLATION_CASE_INSENSITIVE, ai = HLV_COLLATION_ACCENT_INSENSITIVE;
    const int32_t ki = HLV_COLLATION_KANA_INSENSITIVE, wi = HLV_COLLATION_WIDTH_INSENSITIVE;
    EXPECT_EQ(env.GetCollationName(WithFlags(1033, {ci, ai}), 1), u"ENU_CI_AI");
    // The flags are given as width, kana, case, but the suffixes come out in a fixed order, so
    // equal collations get equal names.
    EXPECT_EQ(env.GetCollationName(WithFlags(1041, {wi, ki, ci}), 1), u"JPN_CI_KI_WI");
    // Locale 0 has two names, chosen by the second argument: ANSI for 0 and UNI for 1. Each is
    // valid only with its own argument, as the checks of ValidLocaleName show.
    EXPECT_EQ(env.GetCollationName(0, 0), u"ANSI");
    EXPECT_EQ(env.GetCollationName(0, 1), u"UNI");
    EXPECT_EQ(env.GetCollationName(WithFlags(0, {ci}), 1), u"UNI_CI");
    // An unknown locale gives an empty short name, but the flag suffix is still added.
    EXPECT_EQ(env.GetCollationName(WithFlags(0x7777, {ci}), 1), u"_CI");
    EXPECT_EQ(env.ConvertLocaleNameToID(u"uni", 1), 0);
    EXPECT_EQ(env.ConvertLocaleNameToID(u"enu", 1), 1033);
    EXPECT_EQ(env.ConvertLocaleNameToID(u"DEP", 0), 66567);
    EXPECT_FALSE(env.ValidLocaleName(u"UNI", 0));
    EXPECT_TRUE(env.ValidLocaleName(u"ansi", 0));
    EXPECT_TRUE(env.ValidLocaleName(u"deu", 1));
    EXPECT_TRUE(env.ValidLocale(0));
    EXPECT_TRUE(env.ValidLocale(66567));
    // 9 is a bare primary language without a sublanguage, unlike 1033, which is 1024 + 9.
    EXPECT_FALSE(env.ValidLocale(0x0009));
    // Azeri and Uzbek get marks that make their short names unique.
    EXPECT_EQ(env.ConvertIDToLocaleName(1068, 1), u"AZEL");
    EXPECT_EQ(env.ConvertIDToLocaleName(2092, 1), u"AZEC");
    EXPECT_EQ(env.ConvertIDToLocaleName(1091, 1), u"UZBL");
    EXPECT_EQ(env.ConvertIDToLocaleName(2115, 1), u"UZBC");
    TStringArray names;
    env.GetLocaleNames(names, 0);
    // The extra name is that of locale 0, put first, so the name at index i + 1 belongs to
    // Locales(i).
    ASSERT_EQ(static_cast<int32_t>(names.size()), env.NumLocales() + 1);
    EXPECT_EQ(names[0], u"ANSI");
    EXPECT_EQ(names.back(), env.Locales(env.NumLocales() - 1).ShortName());
    // A set drops duplicates, so equal sizes mean that no short name occurs twice.
    std::set<String> unique(names.begin(), names.end());
    EXPECT_EQ(unique.size(), names.size());
    // German (German Phone Book) follows German (Germany).
    for (int32_t i = 0; i < env.NumLocales(); ++i)
        if (env.Locales(i).ID() == 1031) {
            EXPECT_EQ(env.Locales(i + 1).ID(), 66567);
            EXPECT_EQ(env.Locales(i + 1).Name(), u"German (German Phone Book)");
        }
    EXPECT_EQ(env.Locales(0).Name(), u"Arabic (Saudi Arabia)");
    EXPECT_EQ(THLVEnvironment::LocaleToCodePage(1049), 1251);
    EXPECT_EQ(THLVEnvironment::LocaleToCodePage(0), 0);
    // The sublanguage starts at bit 10 and the sort order at bit 16: 7 + 1024 = 1031 for the
    // language, and 65536 + 1031 = 66567.
    EXPECT_EQ(MakeLocaleID(MakeLanguageID(7, 1), 1), 66567);
    EXPECT_EQ(PrimaryLanguageID(1033), 9);
    EXPECT_EQ(SubLanguageID(1033), 1);
    int32_t value = 1033;
    // Only the flags are taken from the first value; its locale 0 does not replace the 1033 in the
    // target.
    CopyCollationFlags(WithFlags(0, {ci, wi}), value);
    EXPECT_EQ(value, WithFlags(1033, {ci, wi}));
    ClearCollationFlags(value);
    EXPECT_EQ(value, 1033);
}

TEST(HLVEnvironment, CollationAgainstICU)
{
    const int32_t ci = HLV_COLLATION_CASE_INSENSITIVE, ai = HLV_COLLATION_ACCENT_INSENSITIVE;
    struct TCase {
        int32_t Locale;
        const char16_t* A;
        const char16_t* B;
        int Expected;
    };
    const TCase cases[] = {
        {1033, u"a", u"A", -1},
        {WithFlags(1033, {ci}), u"a", u"A", 0},
        {WithFlags(1033, {ci}), u"e", u"\u00E9", -1},
        {WithFlags(1033, {ai}), u"e", u"\u00E9", 0},
        {WithFlags(1033, {ai}), u"e", u"E", -1},
        {WithFlags(1033, {ci, ai}), u"R\u00E9sum\u00E9", u"resume", 0},
        {1033, u"apple", u"Banana", -1},
        {1053, u"\u00E4", u"z", 1},  // Swedish: a-umlaut after z
        {1031, u"\u00E4", u"z", -1}, // German: a-umlaut with a
        {WithFlags(66567, {ci, ai}), u"M\u00FCller", u"Mueller", 0},
        {WithFlags(1041, {HLV_COLLATION_KANA_INSENSITIVE}), u"\u30A2", u"\u3042", 0},
        {WithFlags(1033, {HLV_COLLATION_WIDTH_INSENSITIVE}), u"\uFF21", u"A", 0},
        {0, u"a", u"B", 1},
        {WithFlags(0, {ci}), u"a", u"B", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(THLVEnvironment::CompareLocaleText(c.Locale, c.A, c.B), c.Expected)
            << std::hex << c.Locale << " " << StringToUTF8(c.A) << " " << StringToUTF8(c.B);
    // Plain 1033 orders a word list as ICU's own en_US collator does.
    const std::u16string_view words[] = {u"co-op", u"coop", u"Coop", u"cote", u"c\u00F4te", u"cot\u00E9", u"Zebra", u"apple"};
    // Has to be set before the call, as ICU functions do nothing when the status already holds an
    // error.
    UErrorCode status = U_ZERO_ERROR;
    UCollator* icu = ucol_open("en_US", &status);
    ASSERT_TRUE(U_SUCCESS(status));
    for (auto a : words)
        for (auto b : words) {
            // Every word meets every word, itself included, which covers both directions and
            // equality. The lengths are passed because a string view need not end in a null.
            const UCollationResult r = ucol_strcoll(icu, reinterpret_cast<const UChar*>(a.data()), int32_t(a.size()),
                                                    reinterpret_cast<const UChar*>(b.data()), int32_t(b.size()));
            EXPECT_EQ(THLVEnvironment::CompareLocaleText(1033, a, b), r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0);
        }
    ucol_close(icu);
}

TEST(HLVEnvironment, CodePages)
{
    // Every byte of Windows-1252 round-trips.
    std::string all;
    // Starts at 1 because a zero byte ends the conversion, as the checks with an embedded null
    // show.
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const String text = MapStringToUnicode(all, 1252);
    EXPECT_EQ(text.size(), 255u);
    // The bytes start at 1, so byte 0x80 stands at index 0x7F.
    EXPECT_EQ(text[0x80 - 1], u'\u20AC');
    // Code page 0 means the current ANSI code page, so this round trip relies on that being 1252.
    EXPECT_EQ(MapStringToAnsi(text, 0), all);
    EXPECT_EQ(MapStringToAnsi(u"\u0416", 1252), "?");
    EXPECT_EQ(MapStringToUnicode("", 1252), u"");
    // The explicit length brings the null and what follows into the string; otherwise the literal
    // would end at ab by itself.
    EXPECT_EQ(MapStringToUnicode(std::string("ab\0cd", 5), 1252), u"ab");
    EXPECT_EQ(MapStringToAnsi(std::u16string(u"ab\0cd", 5), 1251), "ab");
    EXPECT_EQ(MapStringToUnicode("\xC6", 1251), u"\u0416");
    EXPECT_EQ(MapStringToAnsi(u"\u0416", 1251), "\xC6");
    EXPECT_EQ(MapStringToAnsi(u"\u65E5\u672C", 932), "\x93\xFA\x96\x7B");
    EXPECT_THROW(MapStringToAnsi(u"x", 12345), Exception);
    THLVEnvironment::SetAnsiCodePage(1251);
    EXPECT_EQ(MapStringToUnicode("\xC6", 0), u"\u0416");
    // Restores the setting for whatever runs later in this process, since it is not tied to an
    // object.
    THLVEnvironment::SetAnsiCodePage(1252);
    EXPECT_EQ(MapStringToUnicode("\xC6", 0), u"\u00C6");
}

TEST(HLVEnvironment, SystemServices)
{
    // The counter wraps: from 0xFFFFFFFA it takes 6 steps to reach 0 and 10 more to reach 10,
    // which makes 16.
    EXPECT_EQ(THLVEnvironment::CalcElapsedTime(0xFFFFFFFFu - 5, 10), 16u);
    const String first = THLVEnvironment::TempFileName();
    const String second = THLVEnvironment::TempFileName();
    EXPECT_NE(first, second);
    struct stat st;
    // The file exists as soon as its name is returned, so the caller has to delete it, as is done
    // below.
    ASSERT_EQ(stat(StringToUTF8(first).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ExtractFileDir(first), ExtractFileDir(second));
    ASSERT_EQ(stat(StringToUTF8(ExtractFileDir(first)).c_str(), &st), 0);
    // Only the owner can enter the folder that holds the files, just as only the owner can read or
    // write a file.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(ExtractFileName(first).substr(0, 3), u"hlv");
    EXPECT_EQ(ExtractFileExt(first), u".tmp");
    DeleteFile(first);
    DeleteFile(second);
    EXPECT_FALSE(THLVEnvironment::UserName().empty());
    EXPECT_LE(THLVEnvironment::ComputerName().size(), 15u);
    EXPECT_FALSE(THLVEnvironment::ModuleFileName().empty());
    EXPECT_GT(THLVEnvironment::OSVersion().Scaled, 0);
    EXPECT_FALSE(THLVEnvironment::ErrorMessage(2).empty());
    THLVEnvironment::SetLastError(13);
    EXPECT_EQ(THLVEnvironment::LastError(), 13);

    // Handle 0 stands for no library: freeing it is allowed, a failed load returns it, and
    // FreeLibrary sets the caller's variable back to it.
    int32_t handle = 0;
    THLVEnvironment::FreeLibrary(handle);
    EXPECT_EQ(THLVEnvironment::LoadLibrary(u"/nonexistent/library.so"), 0);
    handle = THLVEnvironment::LoadLibrary(UTF8ToString(CVN_TEST_VERSION_LIBRARY));
    ASSERT_NE(handle, 0);
    EXPECT_TRUE(THLVEnvironment::LibraryLoaded(handle));
    // The address comes back untyped, so the cast has to match the function's real signature. The
    // pointer must not be called once the library is freed.
    auto* function = reinterpret_cast<int (*)()>(THLVEnvironment::GetFunctionPtr(handle, u"cvn_version_test_function"));
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(function(), 42);
    EXPECT_EQ(THLVEnvironment::GetFunctionPtr(handle, u"no_such_function"), nullptr);
    THLVEnvironment::FreeLibrary(handle);
    EXPECT_EQ(handle, 0);
}

} // namespace hlv
