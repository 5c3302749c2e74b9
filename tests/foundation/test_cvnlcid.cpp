// Locale identifiers: the table against ICU's own LCID mapping, short names, code pages and both look-up directions.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include <unicode/ucnv.h>
#include <unicode/uloc.h>

#include "foundation/cvnlcid.h"

// Checks the locale table against ICU and the look-up functions against known rows. The first test
// walks the whole table for order, identifiers and the form of the short names, the second
// compares chosen rows field by field and finds them again by identifier, tag and ICU name, and
// the last opens an ICU converter for each code page in use. Entries are compared by address, so a
// look-up has to return the table's own entry and not a copy.
TEST(CVNLcid, TableIsSortedAndAgreesWithICU)
{
    const auto table = LocaleTable();
    ASSERT_GT(table.size(), 200u);
    std::map<std::string, int> shortNames;
    for (size_t i = 0; i < table.size(); ++i) {
        const auto& info = table[i];
        if (i > 0) {
            EXPECT_LT(table[i - 1].LCID, info.LCID);
        }
        EXPECT_EQ(FindLocaleByLCID(info.LCID), &info);
        // ICU maps each of our names back to the same identifier.
        EXPECT_EQ(uloc_getLCID(info.ICUName), info.LCID) << info.ICUName;
        const std::string shortName = info.ShortName;
        EXPECT_GE(shortName.size(), 3u);
        for (char c : shortName)
            EXPECT_TRUE(c >= 'A' && c <= 'Z') << shortName;
        // A name seen for the first time starts at 0, so the final value is the number of rows
        // that use it.
        ++shortNames[shortName];
    }
    // Only Azeri and Uzbek share their short names (Latin and Cyrillic forms).
    for (const auto& [name, count] : shortNames)
        EXPECT_TRUE(count == 1 || ((name == "AZE" || name == "UZB") && count == 2)) << name << " " << count;
    EXPECT_EQ(FindLocaleByLCID(0), nullptr);
    EXPECT_EQ(FindLocaleByLCID(0x0009), nullptr); // a neutral language is no locale of the table
}

TEST(CVNLcid, KnownLocales)
{
    struct TCase {
        uint32_t LCID;
        const char* ICUName;
        const char* Tag;
        const char* ShortName;
        // 0 stands for a locale without an ANSI code page, such as hi_IN; the converter test skips
        // it.
        uint16_t CodePage;
    };
    // 66567 is 0x10407: German, 1031 or 0x0407, with sort order 1 above the low 16 bits. Such a
    // row differs from the plain locale only in its collation.
    const TCase cases[] = {
        {1033, "en_US", "en-US", "ENU", 1252},      {2057, "en_GB", "en-GB", "ENG", 1252},
        {1031, "de_DE", "de-DE", "DEU", 1252},      {66567, "de_DE@collation=phonebook", "de-DE-u-co-phonebk", "DEP", 1252},
        {1036, "fr_FR", "fr-FR", "FRA", 1252},      {3082, "es_ES", "es-ES", "ESN", 1252},
        {1034, "es_ES@collation=traditional", "es-ES-u-co-trad", "ESP", 1252},
        {1045, "pl_PL", "pl-PL", "PLK", 1250},      {1049, "ru_RU", "ru-RU", "RUS", 1251},
        {1032, "el_GR", "el-GR", "ELL", 1253},      {1055, "tr_TR", "tr-TR", "TRK", 1254},
        {1037, "he_IL", "he-IL", "HEB", 1255},      {1025, "ar_SA", "ar-SA", "ARA", 1256},
        {1061, "et_EE", "et-EE", "ETI", 1257},      {1066, "vi_VN", "vi-VN", "VIT", 1258},
        {1054, "th_TH", "th-TH", "THA", 874},       {1041, "ja_JP", "ja-JP", "JPN", 932},
        {2052, "zh_CN", "zh-CN", "CHS", 936},       {1042, "ko_KR", "ko-KR", "KOR", 949},
        {1028, "zh_Hant_TW", "zh-Hant-TW", "CHT", 950}, {1081, "hi_IN", "hi-IN", "HIN", 0},
        {1068, "az_Latn_AZ", "az-Latn-AZ", "AZE", 1254}, {2092, "az_Cyrl_AZ", "az-Cyrl-AZ", "AZE", 1251},
    };
    for (const auto& c : cases) {
        const TCVNLocaleInfo* info = FindLocaleByLCID(c.LCID);
        // Stops the test here on a miss, because the lines below dereference the pointer.
        ASSERT_NE(info, nullptr) << c.LCID;
        EXPECT_STREQ(info->ICUName, c.ICUName);
        EXPECT_STREQ(info->ShortName, c.ShortName);
        EXPECT_EQ(info->AnsiCodePage, c.CodePage) << c.ICUName;
        EXPECT_EQ(StringToUTF8(LocaleLanguageTag(*info)), c.Tag);
        // The collation part must count in the search: de-DE-u-co-phonebk has to lead to 66567 and
        // not to the plain German row 1031.
        EXPECT_EQ(FindLocaleByName(c.Tag), info) << c.Tag;
        EXPECT_EQ(FindLocaleByName(c.ICUName), info) << c.ICUName;
    }
    EXPECT_EQ(FindLocaleByName("EN_us"), FindLocaleByLCID(1033));
    EXPECT_EQ(FindLocaleByName("xx-YY"), nullptr);
    EXPECT_EQ(FindLocaleByShortName(u"enu"), FindLocaleByLCID(1033));
    EXPECT_EQ(FindLocaleByShortName(u"AZE"), FindLocaleByLCID(1068)); // the first in LCID order
    // Short names match only as a whole; EN is merely the beginning of ENU and ENG.
    EXPECT_EQ(FindLocaleByShortName(u"EN"), nullptr);
    EXPECT_EQ(LocaleDisplayName(*FindLocaleByLCID(1033)), u"English (United States)");
}

TEST(CVNLcid, EveryCodePageHasAConverter)
{
    // A set, so that a page shared by many locales is opened once.
    std::set<uint16_t> pages;
    for (const auto& info : LocaleTable())
        if (info.AnsiCodePage != 0)
            pages.insert(info.AnsiCodePage);
    for (uint16_t page : pages) {
        // ICU calls do nothing when the status passed in already holds a failure, so each page
        // needs a fresh one.
        UErrorCode status = U_ZERO_ERROR;
        const std::string name = "windows-" + std::to_string(page);
        UConverter* converter = ucnv_open(name.c_str(), &status);
        EXPECT_TRUE(U_SUCCESS(status)) << name;
        if (converter != nullptr)
            ucnv_close(converter);
    }
}
