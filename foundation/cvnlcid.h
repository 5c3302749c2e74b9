// Windows locale identifiers (LCIDs): one table of the known locales with their ICU locale names, three-letter
// short names and ANSI code pages, and look-ups in both directions. Both database engines store LCIDs in their files
// and map them to ICU collators through this table; collation itself stays with each engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "foundation/cvnstring.h"

// One locale. An LCID holds the language identifier in bits 0-15 (primary language in bits 0-9, sublanguage in
// bits 10-15) and the sort identifier in bits 16-19.
struct TCVNLocaleInfo {
    uint32_t LCID;
    // ICU's name of the locale ("en_US", "sr_Latn_RS"); an alternative sort order carries ICU's collation keyword
    // ("de_DE@collation=phonebook").
    const char* ICUName;
    // The abbreviated language name, normally three upper-case letters ("ENU"). Azeri and Uzbek share one name
    // for their Latin and Cyrillic forms, as the system reports them; engines that need unique names add their own
    // mark.
    const char* ShortName;
    // The locale's default ANSI code page; 0 for locales whose texts have none (Unicode only).
    uint16_t AnsiCodePage;
};

// Every locale of the table, in ascending LCID order: the specific locales (a language in a country) and the
// alternative sort orders (sort identifier not 0).
std::span<const TCVNLocaleInfo> LocaleTable();

// The locale with exactly this LCID (sort identifier included); nullptr when the table has none.
const TCVNLocaleInfo* FindLocaleByLCID(uint32_t ALCID);
// The first locale, in LCID order, with this short name (ASCII case ignored); nullptr when none.
const TCVNLocaleInfo* FindLocaleByShortName(std::u16string_view AShortName);
// The locale of an ICU locale name or a BCP 47 language tag ("en_US", "en-US", "EN_us"; case ignored, "-" and "_"
// alike); nullptr when none.
const TCVNLocaleInfo* FindLocaleByName(std::string_view AName);

// The BCP 47 language tag of a locale ("en-US", "de-DE-u-co-phonebk").
String LocaleLanguageTag(const TCVNLocaleInfo& ALocale);
// The locale's name for people, in the language of ADisplayLocale (ICU's display name: "English (United States)").
String LocaleDisplayName(const TCVNLocaleInfo& ALocale, const char* ADisplayLocale = "en");
