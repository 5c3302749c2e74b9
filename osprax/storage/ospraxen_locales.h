// ISAM engine locales: the locales a table can name, their character maps (the sort order of the 256 byte values)
// and the date, time and number format settings of a locale.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "osprax/lib/ospraxlb.h"

namespace osprax {

class TOSPRAXEngineManager;

// Position i holds a byte value; positions 32..255 hold the bytes 32..255 in ascending order under the locale.
using TOSPRAXLocaleCharMap = std::array<uint8_t, 256>;

// One locale of the engine's list. Locale 0 ("ANSI Standard", "ANSI") is plain byte order.
class TOSPRAXLocale : public TOSPRAXBaseObject {
public:
    TOSPRAXLocale(TOSPRAXEngineManager* AEngineManager, int32_t AID, std::string AName, std::string AShortName);

    int32_t ID() const { return FID; }
    const std::string& Name() const { return FName; }
    // The locale constant of table definitions and SQL.
    const std::string& ShortName() const { return FShortName; }
    // The map, built on first use. Two threads that build it at once compute the same bytes; the build is guarded so
    // that no thread reads a map being written.
    const TOSPRAXLocaleCharMap& GetCharMap();

private:
    TOSPRAXEngineManager* FEngineManager;
    int32_t FID;
    std::string FName{};
    std::string FShortName{};
    TOSPRAXLocaleCharMap FCharMap{};
    std::atomic<bool> FCharMapBuilt{false};
    std::mutex FCharMapLock;
};

// The date, time and number formats of a locale. Month names run January first, day names Sunday first.
struct TOSPRAXLocaleSettings {
    std::string CurrencyString{};
    int32_t CurrencyFormat = 0;
    int32_t NegCurrFormat = 0;
    char ThousandSeparator = ',';
    char DecimalSeparator = '.';
    int32_t CurrencyDecimals = 2;
    char DateSeparator = '-';
    std::string ShortDateFormat{};
    std::string LongDateFormat{};
    char TimeSeparator = ':';
    std::string TimeAMString{};
    std::string TimePMString{};
    std::string ShortTimeFormat{};
    std::string LongTimeFormat{};
    std::array<std::string, 12> ShortMonthNames{};
    std::array<std::string, 12> LongMonthNames{};
    std::array<std::string, 7> ShortDayNames{};
    std::array<std::string, 7> LongDayNames{};

    bool operator==(const TOSPRAXLocaleSettings&) const = default;
};

// The version of the collation that orders a locale's strings, as four bytes (major first); 0 for locale 0, whose
// byte order never changes. Index pages sorted under one version may be out of order under another: a table whose
// stored version differs from this one needs its indexes rebuilt.
uint32_t GetLocaleSortVersion(int32_t ALocaleID);

} // namespace osprax
