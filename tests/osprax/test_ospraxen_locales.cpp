// Tests of the ISAM engine's locales: the locale list with "ANSI" first and the German phone book entry, look-ups by
// short name, character maps that follow each locale's order, the sort version, and format settings.
#include <gtest/gtest.h>

#include <set>

#include "foundation/cvnlcid.h"
#include "osprax/storage/ospraxen.h"

using namespace osprax;

TEST(OSPRAXLocales, ListAndLookups)
{
    TOSPRAXEngineManager manager;
    manager.Initialize("osprax.lck");
    std::vector<std::pair<std::string, int32_t>> names;
    manager.GetLocaleNames(names);
    ASSERT_GT(names.size(), 50u);
    EXPECT_EQ(names[0], (std::pair<std::string, int32_t>{"ANSI", 0}));
    EXPECT_EQ(manager.GetLocale(0)->Name(), "ANSI Standard");
    // Sorted by name after the first entry.
    for (int i = 2; i < manager.LocaleCount(); ++i)
        EXPECT_LE(CompareLocaleStrings(0x0409, manager.GetLocale(i - 1)->Name().c_str(),
                                       manager.GetLocale(i)->Name().c_str(), false, 0),
                  0);

    // Short names match whatever their case, while the way back from an ID gives the upper-case
    // form.
    EXPECT_EQ(manager.ConvertLocaleConstantToID("enu"), 0x0409);
    EXPECT_TRUE(manager.IsValidLocaleConstant("Enu"));
    EXPECT_EQ(manager.ConvertIDToLocaleConstant(0x0409), "ENU");
    // An unknown short name gives 0, which is also the ID of "ANSI", so the number alone does not
    // tell a miss from a hit.
    EXPECT_EQ(manager.ConvertLocaleConstantToID("NOPE"), 0);
    EXPECT_FALSE(manager.IsValidLocaleConstant("NOPE"));
    EXPECT_EQ(manager.ConvertIDToLocaleConstant(0x7777), "");
    EXPECT_TRUE(TOSPRAXEngineManager::IsValidLocale(0));
    EXPECT_TRUE(TOSPRAXEngineManager::IsValidLocale(0x0409));
    EXPECT_FALSE(TOSPRAXEngineManager::IsValidLocale(0x7777));

    ASSERT_NE(FindLocaleByLCID(0x0407), nullptr);
    // 0x10407 is 0x0407 + 0x10000: the same language, with another sort order in the bits above
    // the low 16. Cutting an ID to 16 bits would turn the phone book entry into plain German.
    EXPECT_EQ(manager.ConvertLocaleConstantToID("dep"), 0x10407);
    EXPECT_EQ(manager.ConvertLocaleConstantToID("DEU"), 0x0407);
    int german = 0;
    for (const auto& [shortName, id] : names)
        german += id == 0x10407 || id == 0x0407;
    EXPECT_EQ(german, 2);
}

TEST(OSPRAXLocales, CharacterMaps)
{
    TOSPRAXEngineManager manager;
    manager.Initialize("osprax.lck");
    const TOSPRAXLocaleCharMap& ansi = manager.GetLocaleCharMap(0);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(ansi[static_cast<size_t>(i)], i);
    // An unknown ID falls back to a map equal to the ANSI one instead of failing.
    EXPECT_EQ(manager.GetLocaleCharMap(0x7777), ansi);

    for (int32_t locale : {0x0409, 0x0407, 0x10407, 0x041D, 0x040A}) {
        // The map goes from sort position to byte, not from byte to weight, so a byte's rank is
        // found by searching for its value.
        const TOSPRAXLocaleCharMap& map = manager.GetLocaleCharMap(locale);
        std::set<int> seen(map.begin(), map.end());
        // 256 distinct values mean that no byte is lost; a byte listed twice in place of another
        // would make the set smaller.
        EXPECT_EQ(seen.size(), 256u) << locale;
        // Bytes 0 to 31 keep their own places, so the locale's order starts at position 32. The
        // loop after this one stops at 254 because it also reads position i + 1.
        for (int i = 0; i < 32; ++i)
            EXPECT_EQ(map[static_cast<size_t>(i)], i);
        // Monotonic: each byte sorts no lower than the one before it under the locale.
        for (size_t i = 32; i < 255; ++i)
            EXPECT_LE(CompareLocaleChars(static_cast<uint32_t>(locale), static_cast<char>(map[i]),
                                         static_cast<char>(map[i + 1])),
                      0)
                << locale << " " << i;
        // Letters of one case keep their alphabet's order.
        const auto position = [&](char c) { return std::find(map.begin(), map.end(), static_cast<uint8_t>(c)); };
        EXPECT_LT(position('a'), position('b'));
        EXPECT_LT(position('B'), position('z'));
        EXPECT_LT(position('9'), position('a'));
    }
    // Swedish puts the a-ring after z; English next to a.
    const auto positionIn = [&](int32_t ALocale, uint8_t AByte) {
        const TOSPRAXLocaleCharMap& map = manager.GetLocaleCharMap(ALocale);
        // The distance from the start is the rank. A byte that is not found would give the map's
        // size.
        return std::find(map.begin(), map.end(), AByte) - map.begin();
    };
    EXPECT_GT(positionIn(0x041D, 0xE5), positionIn(0x041D, 'z'));
    EXPECT_LT(positionIn(0x0409, 0xE5), positionIn(0x0409, 'b'));

    EXPECT_EQ(GetLocaleSortVersion(0), 0u);
    EXPECT_NE(GetLocaleSortVersion(0x0409), 0u);
    EXPECT_EQ(GetLocaleSortVersion(0x0409), GetLocaleSortVersion(0x0409));
}

TEST(OSPRAXLocales, FormatSettings)
{
    TOSPRAXLocaleSettings ansi;
    TOSPRAXEngineManager::GetDefaultLocaleSettings(0, ansi);
    EXPECT_EQ(ansi.ShortTimeFormat, "hh:mm");
    EXPECT_EQ(ansi.LongTimeFormat, "hh:mm:ss");
    EXPECT_EQ(ansi.CurrencyString, "");
    EXPECT_EQ(ansi.ShortDateFormat, "yyyy-mm-dd");
    EXPECT_EQ(ansi.DateSeparator, '-');
    // Month and day arrays count from 0 and the week starts on Sunday: index 11 is December and,
    // for English below, day 1 is Monday.
    EXPECT_EQ(ansi.LongMonthNames[11], "December");
    EXPECT_EQ(ansi.ShortDayNames[0], "Sun");

    TOSPRAXLocaleSettings english;
    TOSPRAXEngineManager::GetDefaultLocaleSettings(0x0409, english);
    EXPECT_EQ(english.DecimalSeparator, '.');
    EXPECT_EQ(english.ThousandSeparator, ',');
    EXPECT_EQ(english.CurrencyString, "$");
    EXPECT_EQ(english.CurrencyFormat, 0);
    EXPECT_EQ(english.CurrencyDecimals, 2);
    EXPECT_EQ(english.ShortTimeFormat, "h:mm AMPM");
    EXPECT_EQ(english.ShortDateFormat, "M/d/yyyy");
    EXPECT_EQ(english.DateSeparator, '/');
    EXPECT_EQ(english.LongDayNames[1], "Monday");

    TOSPRAXLocaleSettings german;
    TOSPRAXEngineManager::GetDefaultLocaleSettings(0x0407, german);
    EXPECT_EQ(german.DecimalSeparator, ',');
    EXPECT_EQ(german.ThousandSeparator, '.');
    EXPECT_EQ(german.DateSeparator, '.');
    EXPECT_EQ(german.ShortTimeFormat, "hh:mm");
    EXPECT_EQ(german.LongTimeFormat, "hh:mm:ss");
    // The name is in a single-byte code page, with the a-umlaut as the one byte E4, so UTF-8 text
    // would not match. The escape ends before the r, which is no hex digit.
    EXPECT_EQ(german.LongMonthNames[2], "M\xE4rz");
    EXPECT_EQ(german.CurrencyFormat, 3);

    // The pattern of a caller that applies a table's settings for a while.
    TOSPRAXEngineManager manager;
    TOSPRAXLocaleSettings saved;
    manager.LockLocaleSettings();
    manager.GetLocaleSettings(saved);
    EXPECT_EQ(saved, ansi);
    // Beyond the range of a byte: 300 - 256 = 44 is what comes back below.
    german.NegCurrFormat = 300;
    manager.SetLocaleSettings(german);
    TOSPRAXLocaleSettings current;
    manager.GetLocaleSettings(current);
    EXPECT_EQ(current.DecimalSeparator, ',');
    EXPECT_EQ(current.NegCurrFormat, 44); // kept as a byte
    // Put back before the unlock, so that the next caller to take the lock does not find the
    // German settings.
    manager.SetLocaleSettings(saved);
    manager.UnlockLocaleSettings();
    manager.GetLocaleSettings(current);
    EXPECT_EQ(current, ansi);
}
