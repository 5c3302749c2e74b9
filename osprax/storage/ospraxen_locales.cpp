// ISAM engine locales: the locale list of the engine manager (from the LCID table, with ICU's names), the character
// maps, the collation version that pins a table's index order, and the format settings of a locale from ICU.
#include "osprax/storage/ospraxen_locales.h"

#include <unicode/coll.h>
#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "foundation/cvnlcid.h"
#include "osprax/storage/ospraxen.h"

namespace osprax {

namespace {

// An LCID carries the sort order in the bits above the low 16 and the language below. 0x10407 is
// therefore sort order 1 of language 0x0407, German. PopulateLocales adds it by hand, because its
// loop skips table rows with a sort order.
constexpr int32_t GermanPhoneBookID = 0x10407;

// The map for an ID that is not in the locale list. The function-local static is built once, on
// the first call, and C++ makes that safe for threads that arrive together, so later callers share
// one read-only table.
const TOSPRAXLocaleCharMap& IdentityCharMap()
{
    static const TOSPRAXLocaleCharMap map = [] {
        TOSPRAXLocaleCharMap result{};
        for (int i = 0; i < 256; ++i)
            result[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
        return result;
    }();
    return map;
}

// UnicodeString is not assumed to end in a zero, so the view takes the buffer together with its
// length. The length counts UTF-16 units, not characters.
std::string ToAnsi(const icu::UnicodeString& AText)
{
    return UnicodeToAnsi(std::u16string_view(reinterpret_cast<const char16_t*>(AText.getBuffer()),
                                             static_cast<size_t>(AText.length())));
}

// A separator character: the text when it is one byte of the code page, else the default.
char SeparatorChar(const icu::UnicodeString& AText, char ADefault)
{
    const std::string text = ToAnsi(AText);
    // Text that becomes several bytes or none does not fit the char fields of the settings, so the
    // default is used. A lone '?' is refused as well, since it may stand for a character the code
    // page cannot hold. A "." comes back as '.'.
    return text.size() == 1 && text[0] != '?' ? text[0] : ADefault;
}

const char* const EnglishShortMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const EnglishLongMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                           "July",    "August",   "September", "October", "November", "December"};
const char* const EnglishShortDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const EnglishLongDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// GetDefaultLocaleSettings calls this before it asks ICU for anything, so a name that ICU does not
// supply stays English instead of being empty.
void SetEnglishNames(TOSPRAXLocaleSettings& ASettings)
{
    for (size_t i = 0; i < 12; ++i) {
        ASettings.ShortMonthNames[i] = EnglishShortMonths[i];
        ASettings.LongMonthNames[i] = EnglishLongMonths[i];
    }
    for (size_t i = 0; i < 7; ++i) {
        ASettings.ShortDayNames[i] = EnglishShortDays[i];
        ASettings.LongDayNames[i] = EnglishLongDays[i];
    }
}

// The two time formats from the leading-zero and 24-hour flags.
void SetTimeFormats(TOSPRAXLocaleSettings& ASettings, bool ALeadingZero, bool A24Hour)
{
    // Without a leading zero and with a 12-hour clock the results are "h:mm AMPM" and "h:mm:ss
    // AMPM"; with both flags set they are "hh:mm" and "hh:mm:ss". The colon is part of the picture
    // whatever TimeSeparator holds.
    const std::string hour = ALeadingZero ? "hh" : "h";
    const std::string suffix = A24Hour ? "" : " AMPM";
    ASettings.ShortTimeFormat = hour + ":mm" + suffix;
    ASettings.LongTimeFormat = hour + ":mm:ss" + suffix;
}

// An ICU date pattern in the picture form of the format settings: years "yyyy", weekday names "ddd" or "dddd",
// month and day letters as they are, quoted text kept.
std::string DatePicture(const icu::UnicodeString& APattern)
{
    const std::string pattern = ToAnsi(APattern);
    std::string result;
    // Each pass takes one run of equal characters, or one quoted section, and moves i past it.
    // "EEEE, d. MMMM y" becomes "dddd, d. MMMM yyyy": four E give "dddd", the single y gives
    // "yyyy", and the rest is copied.
    for (size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        size_t run = 1;
        while (i + run < pattern.size() && pattern[i + run] == c)
            ++run;
        // Quoted text is copied with its quotes, so the letters in a literal such as 'de' are not
        // read as day or weekday fields. If the closing quote is absent, the rest of the pattern
        // is taken as the literal.
        if (c == '\'') {
            const size_t close = pattern.find('\'', i + 1);
            const size_t stop = close == std::string::npos ? pattern.size() : close + 1;
            result.append(pattern, i, stop - i);
            i = stop;
            continue;
        }
        switch (c) {
        // The length of the run is ignored, so a two-digit "yy" also comes out as a four-digit
        // year.
        case 'y':
        case 'Y':
        case 'u':
            result += "yyyy";
            break;
        case 'E':
        case 'c':
        case 'e':
            result += run >= 4 ? "dddd" : "ddd";
            break;
        // L is ICU's stand-alone month letter. It is written as M with the same run length, so
        // "LLLL" gives "MMMM".
        case 'L':
            result.append(run, 'M');
            break;
        // The era field has no counterpart in the picture and is dropped; spaces next to it stay.
        case 'G':
            break;
        default:
            result.append(run, c);
            break;
        }
        i += run;
    }
    return result;
}

// The first character of a pattern that is not a letter or a quote: its separator.
char PatternSeparator(const icu::UnicodeString& APattern, char ADefault)
{
    const std::string pattern = ToAnsi(APattern);
    // "dd.MM.yy" gives '.' and "M/d/yy" gives '/'. Spaces are passed over, so a pattern with only
    // letters, quotes and spaces falls back to the default.
    for (char c : pattern)
        if (!std::isalpha(static_cast<unsigned char>(c)) && c != '\'' && c != ' ')
            return c;
    return ADefault;
}

// The positive currency format from a currency pattern: 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"; the negative one follows
// it as the system's codes do ("-$1", "-1$", "-$ 1", "-1 $"), or "($1)" / "(1$)" for a pattern in parentheses.
void CurrencyFormats(const icu::UnicodeString& APattern, int32_t& APositive, int32_t& ANegative)
{
    icu::UnicodeString positive = APattern;
    icu::UnicodeString negative;
    // ICU puts an optional negative pattern after a semicolon. The symbol and digit positions
    // below are looked up in the positive half only, and the negative half serves just for the
    // parenthesis test at the end.
    const int32_t semicolon = APattern.indexOf(u';');
    if (semicolon >= 0) {
        positive = APattern.tempSubString(0, semicolon);
        negative = APattern.tempSubString(semicolon + 1);
    }
    const int32_t symbol = positive.indexOf(static_cast<char16_t>(0x00A4));
    int32_t digit = positive.indexOf(u'#');
    const int32_t zero = positive.indexOf(u'0');
    // digit becomes the first digit place of either kind. In "¤#,##0.00" that is the '#' at 1; in
    // "¤0.00" there is no '#', so the '0' at 1 is used.
    if (digit < 0 || (zero >= 0 && zero < digit))
        digit = zero;
    // With no currency symbol or no digit place there is nothing to compare, so the pair for "$1"
    // and "-$1" is returned.
    if (symbol < 0 || digit < 0) {
        APositive = 0;
        ANegative = 1;
        return;
    }
    // Locale patterns often part symbol and number with a no-break space (U+00A0) or a narrow one
    // (U+202F), so these count as spaces too.
    const auto isSpace = [](char16_t c) { return c == u' ' || c == 0x00A0 || c == 0x202F; };
    const bool before = symbol < digit;
    // The character on the number's side of the symbol is tested, with a bounds check first. In
    // "#,##0.00 ¤" the symbol is at 9 and the digit at 0, so position 8 is examined; a space there
    // gives positive format 3 and negative format 8.
    const bool spaced = before ? symbol + 1 < positive.length() && isSpace(positive.charAt(symbol + 1))
                               : symbol > 0 && isSpace(positive.charAt(symbol - 1));
    APositive = before ? (spaced ? 2 : 0) : (spaced ? 3 : 1);
    // Indexed by the positive format, 0 to 3, so the two arrays of codes must stay in step.
    static const int32_t Negatives[4] = {1, 5, 9, 8};
    ANegative = Negatives[APositive];
    // A pattern such as "¤#,##0.00;(¤#,##0.00)" replaces the code from the table with 0. With the
    // symbol after the number it becomes 4, whether or not a space parts them.
    if (negative.indexOf(u'(') >= 0)
        ANegative = before ? 0 : 4;
}

} // namespace

// ---- TOSPRAXLocale ------------------------------------------------------------------------------------------------

TOSPRAXLocale::TOSPRAXLocale(TOSPRAXEngineManager* AEngineManager, int32_t AID, std::string AName,
                             std::string AShortName)
    : FEngineManager(AEngineManager), FID(AID), FName(std::move(AName)), FShortName(std::move(AShortName))
{
}

const TOSPRAXLocaleCharMap& TOSPRAXLocale::GetCharMap()
{
    // The acquire load pairs with the release store at the end of the build. A thread that sees
    // true here also sees the finished bytes, so later calls need no lock.
    if (FCharMapBuilt.load(std::memory_order_acquire))
        return FCharMap;
    std::lock_guard<std::mutex> guard(FCharMapLock);
    // Another thread may have finished the map while this one waited for the lock. The mutex
    // already orders the memory, so a relaxed load is enough.
    if (FCharMapBuilt.load(std::memory_order_relaxed))
        return FCharMap;
    std::array<uint8_t, 224> characters{};
    for (int i = 0; i < 224; ++i)
        characters[static_cast<size_t>(i)] = static_cast<uint8_t>(32 + i);
    // Locale 0 keeps the ascending bytes. For other locales the bytes are sorted by the locale's
    // comparison; the sort is stable, so characters that compare equal stay in byte order and the
    // map comes out the same on each build.
    if (FID != 0) {
        const auto locale = static_cast<uint32_t>(FID);
        std::stable_sort(characters.begin(), characters.end(), [locale](uint8_t A, uint8_t B) {
            return CompareLocaleChars(locale, static_cast<char>(A), static_cast<char>(B)) < 0;
        });
    }
    // The 32 control codes keep their own positions and take no part in the sort. The sorted byte
    // of rank r lands at position 32 + r.
    for (int i = 0; i < 32; ++i)
        FCharMap[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    std::copy(characters.begin(), characters.end(), FCharMap.begin() + 32);
    // This has to remain the last write: once the flag is set, readers use FCharMap without the
    // lock.
    FCharMapBuilt.store(true, std::memory_order_release);
    return FCharMap;
}

uint32_t GetLocaleSortVersion(int32_t ALocaleID)
{
    if (ALocaleID == 0)
        return 0;
    // An ID without a table row uses ICU's root collation, so it still gets a version that follows
    // the ICU library in use.
    const TCVNLocaleInfo* info = FindLocaleByLCID(static_cast<uint32_t>(ALocaleID));
    UErrorCode error = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(
        info != nullptr ? icu::Locale(info->ICUName) : icu::Locale::getRoot(), error));
    // A collator that cannot be made gives 0, the same value as locale 0, so the result alone does
    // not tell the two cases apart.
    if (U_FAILURE(error) || collator == nullptr)
        return 0;
    UVersionInfo version;
    collator->getVersion(version);
    return uint32_t(version[0]) << 24 | uint32_t(version[1]) << 16 | uint32_t(version[2]) << 8 | uint32_t(version[3]);
}

// ---- Engine manager: the locale list ------------------------------------------------------------------------------

void TOSPRAXEngineManager::PopulateLocales()
{
    FLocaleList.Clear();
    // The locales are gathered in a separate vector, which owns them until they are sorted and
    // released into the list.
    std::vector<std::unique_ptr<TOSPRAXLocale>> locales;
    for (const TCVNLocaleInfo& info : LocaleTable()) {
        // Alternative sort orders are not offered on their own; the German phone book order comes with German.
        if ((info.LCID >> 16) != 0 || info.ShortName == nullptr || info.ShortName[0] == '\0')
            continue;
        const auto id = static_cast<int32_t>(info.LCID & 0xFFFF);
        locales.push_back(
            std::make_unique<TOSPRAXLocale>(this, id, UnicodeToAnsi(LocaleDisplayName(info)), info.ShortName));
        const auto language = static_cast<uint16_t>(id);
        // Primary language 7 with sublanguage 1 is LCID 0x0407, German of Germany. Other German
        // rows, such as 0x0807, add no phone book entry.
        if (PrimaryLanguageID(language) == 7 && SubLanguageID(language) == 1)
            locales.push_back(
                std::make_unique<TOSPRAXLocale>(this, GermanPhoneBookID, "German (German Phone Book)", "DEP"));
    }
    // Names are sorted by the rules of US English (0x0409), so the order of the list does not
    // depend on the machine's own locale.
    std::stable_sort(locales.begin(), locales.end(),
                     [](const std::unique_ptr<TOSPRAXLocale>& A, const std::unique_ptr<TOSPRAXLocale>& B) {
                         return CompareLocaleStrings(0x0409, A->Name().c_str(), B->Name().c_str(), false, 0) < 0;
                     });
    // Added after the sort and before the others, so byte order is the first entry whatever the
    // names are.
    FLocaleList.Add(new TOSPRAXLocale(this, 0, "ANSI Standard", "ANSI"));
    for (std::unique_ptr<TOSPRAXLocale>& locale : locales)
        FLocaleList.Add(locale.release());
}

bool TOSPRAXEngineManager::IsValidLocale(int32_t ALocaleID)
{
    // This asks the LCID functions and not FLocaleList, so it does not depend on PopulateLocales
    // having run.
    return ALocaleID == 0 || IsValidLocaleID(static_cast<uint32_t>(ALocaleID));
}

bool TOSPRAXEngineManager::IsValidLocaleConstant(const std::string& ALocaleConstant) const
{
    for (int i = 0; i < FLocaleList.Count(); ++i)
        if (CompareTextNoCase(FLocaleList.ObjectAs<TOSPRAXLocale>(i)->ShortName(), ALocaleConstant) == 0)
            return true;
    return false;
}

int32_t TOSPRAXEngineManager::ConvertLocaleConstantToID(const std::string& ALocaleConstant) const
{
    for (int i = 0; i < FLocaleList.Count(); ++i) {
        const auto* locale = FLocaleList.ObjectAs<TOSPRAXLocale>(i);
        if (CompareTextNoCase(locale->ShortName(), ALocaleConstant) == 0)
            return locale->ID();
    }
    // 0 is also the ID of "ANSI", so an unknown constant looks like plain byte order. A caller
    // that must tell them apart calls IsValidLocaleConstant first.
    return 0;
}

std::string TOSPRAXEngineManager::ConvertIDToLocaleConstant(int32_t ALocaleID) const
{
    for (int i = 0; i < FLocaleList.Count(); ++i) {
        const auto* locale = FLocaleList.ObjectAs<TOSPRAXLocale>(i);
        if (locale->ID() == ALocaleID)
            return locale->ShortName();
    }
    // An ID that is not in the list gives an empty constant and no error.
    return std::string();
}

// The first call for a locale may sort its map. The result is a reference into the locale object
// or the shared identity map, not a copy, so it must not outlive the locale.
const TOSPRAXLocaleCharMap& TOSPRAXEngineManager::GetLocaleCharMap(int32_t ALocaleID)
{
    for (int i = 0; i < FLocaleList.Count(); ++i) {
        auto* locale = FLocaleList.ObjectAs<TOSPRAXLocale>(i);
        if (locale->ID() == ALocaleID)
            return locale->GetCharMap();
    }
    return IdentityCharMap();
}

void TOSPRAXEngineManager::GetLocaleNames(std::vector<std::pair<std::string, int32_t>>& AList) const
{
    AList.clear();
    for (int i = 0; i < FLocaleList.Count(); ++i) {
        const auto* locale = FLocaleList.ObjectAs<TOSPRAXLocale>(i);
        AList.emplace_back(locale->ShortName(), locale->ID());
    }
}

// ---- Format settings ----------------------------------------------------------------------------------------------

void TOSPRAXEngineManager::GetDefaultLocaleSettings(int32_t ALocaleID, TOSPRAXLocaleSettings& ALocaleSettings)
{
    // The result is built in a local and assigned as a whole at the end, so an exception on the
    // way leaves the caller's settings as they were.
    TOSPRAXLocaleSettings settings;
    SetEnglishNames(settings);
    if (ALocaleID == 0) {
        settings.CurrencyString.clear();
        settings.CurrencyFormat = 0;
        settings.NegCurrFormat = 0;
        settings.ThousandSeparator = ',';
        settings.DecimalSeparator = '.';
        settings.CurrencyDecimals = 2;
        settings.DateSeparator = '-';
        settings.ShortDateFormat = "yyyy-mm-dd";
        settings.LongDateFormat = "dddd, mmmm dd, yyyy";
        settings.TimeSeparator = ':';
        settings.TimeAMString = "AM";
        settings.TimePMString = "PM";
        settings.ShortTimeFormat = "hh:mm";
        settings.LongTimeFormat = "hh:mm:ss";
        ALocaleSettings = settings;
        return;
    }
    // The values a locale does not give.
    settings.CurrencyString = "$";
    settings.CurrencyFormat = 0;
    settings.NegCurrFormat = 0;
    settings.ThousandSeparator = ',';
    settings.DecimalSeparator = '.';
    settings.CurrencyDecimals = 2;
    settings.DateSeparator = '/';
    settings.ShortDateFormat = "M/d/yyyy";
    settings.LongDateFormat = "dddd, MMMM dd, yyyy";
    settings.TimeSeparator = ':';
    settings.TimeAMString = "AM";
    settings.TimePMString = "PM";
    bool leadingZero = false;
    bool hour24 = false;
    // An ID without a table row skips the ICU part and keeps the values above; both time flags
    // stay false, which gives "h:mm AMPM".
    const TCVNLocaleInfo* info = FindLocaleByLCID(static_cast<uint32_t>(ALocaleID));
    if (info != nullptr) {
        const icu::Locale locale(info->ICUName);
        UErrorCode error = U_ZERO_ERROR;
        const icu::DecimalFormatSymbols symbols(locale, error);
        // U_SUCCESS also holds for ICU's warnings, such as a fall back to a parent locale's data,
        // so those symbols are used.
        if (U_SUCCESS(error)) {
            const std::string currency = ToAnsi(symbols.getSymbol(icu::DecimalFormatSymbols::kCurrencySymbol));
            if (!currency.empty())
                settings.CurrencyString = currency;
            settings.DecimalSeparator =
                SeparatorChar(symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol), '.');
            settings.ThousandSeparator =
                SeparatorChar(symbols.getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol), ',');
        }
        // ICU functions do nothing when they are handed a status that already shows a failure.
        // Without this reset one failed step would also disable the next.
        error = U_ZERO_ERROR;
        std::unique_ptr<icu::NumberFormat> currencyFormat(icu::NumberFormat::createCurrencyInstance(locale, error));
        if (U_SUCCESS(error) && currencyFormat != nullptr) {
            // The count comes from the locale's currency, so a yen locale gives 0 instead of the
            // preset 2.
            settings.CurrencyDecimals = currencyFormat->getMaximumFractionDigits();
            if (auto* decimal = dynamic_cast<icu::DecimalFormat*>(currencyFormat.get())) {
                icu::UnicodeString pattern;
                decimal->toPattern(pattern);
                CurrencyFormats(pattern, settings.CurrencyFormat, settings.NegCurrFormat);
            }
        }
        error = U_ZERO_ERROR;
        const icu::DateFormatSymbols dateSymbols(locale, error);
        if (U_SUCCESS(error)) {
            int32_t count = 0;
            const icu::UnicodeString* names = dateSymbols.getShortMonths(count);
            // Some calendars have 13 months, while the settings arrays hold 12, so the count is
            // capped.
            for (int32_t i = 0; i < std::min(count, 12); ++i)
                settings.ShortMonthNames[static_cast<size_t>(i)] = ToAnsi(names[i]);
            names = dateSymbols.getMonths(count);
            for (int32_t i = 0; i < std::min(count, 12); ++i)
                settings.LongMonthNames[static_cast<size_t>(i)] = ToAnsi(names[i]);
            // Weekday arrays start at index 1 (Sunday).
            names = dateSymbols.getShortWeekdays(count);
            // Index 0 is unused in ICU's array, so entries 1 to 7 go to places 0 to 6 and Sunday
            // comes first.
            for (int32_t i = 1; i < std::min(count, 8); ++i)
                settings.ShortDayNames[static_cast<size_t>(i - 1)] = ToAnsi(names[i]);
            names = dateSymbols.getWeekdays(count);
            for (int32_t i = 1; i < std::min(count, 8); ++i)
                settings.LongDayNames[static_cast<size_t>(i - 1)] = ToAnsi(names[i]);
            names = dateSymbols.getAmPmStrings(count);
            if (count >= 2) {
                settings.TimeAMString = ToAnsi(names[0]);
                settings.TimePMString = ToAnsi(names[1]);
            }
        }
        icu::UnicodeString pattern;
        std::unique_ptr<icu::DateFormat> shortDate(icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
        // A null pointer from the factory also gives null here, so a failed creation and an
        // unexpected class both leave the preset date format.
        if (auto* simple = dynamic_cast<icu::SimpleDateFormat*>(shortDate.get())) {
            simple->toPattern(pattern);
            settings.ShortDateFormat = DatePicture(pattern);
            settings.DateSeparator = PatternSeparator(pattern, '/');
        }
        // The full style is used because it names the weekday, as the preset long format does.
        std::unique_ptr<icu::DateFormat> longDate(icu::DateFormat::createDateInstance(icu::DateFormat::kFull, locale));
        if (auto* simple = dynamic_cast<icu::SimpleDateFormat*>(longDate.get())) {
            simple->toPattern(pattern);
            settings.LongDateFormat = DatePicture(pattern);
        }
        std::unique_ptr<icu::DateFormat> shortTime(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
        if (auto* simple = dynamic_cast<icu::SimpleDateFormat*>(shortTime.get())) {
            simple->toPattern(pattern);
            const std::string time = ToAnsi(pattern);
            const size_t hour = time.find_first_of("HhKk");
            if (hour != std::string::npos) {
                // H and k are the 24-hour letters, h and K the 12-hour ones. "HH:mm" sets both
                // flags; "h:mm a" sets neither, because the character after the h is not another
                // h.
                hour24 = time[hour] == 'H' || time[hour] == 'k';
                leadingZero = hour + 1 < time.size() && time[hour + 1] == time[hour];
                size_t after = hour;
                while (after < time.size() && time[after] == time[hour])
                    ++after;
                // The character right after the run of hour letters is the separator, so "HH.mm"
                // gives '.'. A letter there means there is none, and ':' stays.
                if (after < time.size() && !std::isalpha(static_cast<unsigned char>(time[after])))
                    settings.TimeSeparator = time[after];
            }
        }
    }
    SetTimeFormats(settings, leadingZero, hour24);
    ALocaleSettings = settings;
}

void TOSPRAXEngineManager::GetLocaleSettings(TOSPRAXLocaleSettings& ALocaleSettings)
{
    // The settings hold strings, so the copy is made under the same lock that SetLocaleSettings
    // takes; otherwise a reader could see them half changed.
    TCVNCriticalSectionGuard guard(FLocaleSection);
    ALocaleSettings = FFormatSettings;
}

void TOSPRAXEngineManager::SetLocaleSettings(const TOSPRAXLocaleSettings& ANewLocaleSettings)
{
    TCVNCriticalSectionGuard guard(FLocaleSection);
    FFormatSettings = ANewLocaleSettings;
    // The three numbers are cut to one byte, so 256 is stored as 0 and -1 as 255. Reading the
    // settings back can therefore differ from what was passed in.
    FFormatSettings.CurrencyFormat &= 0xFF;
    FFormatSettings.NegCurrFormat &= 0xFF;
    FFormatSettings.CurrencyDecimals &= 0xFF;
}

} // namespace osprax
