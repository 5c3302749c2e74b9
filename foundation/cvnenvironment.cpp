// Numeric settings from environment variables and the warnings about values that could not be taken as written.
#include "foundation/cvnenvironment.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace {

// Reads a numeric setting by parsing the variable's text strictly and testing its range, and falls
// back to the default when either step refuses it. A refusal is worded as a message and put into
// one list shared by the whole process. Both functions that touch this list hold the lock below
// while they do so.
std::mutex WarningsLock;

TStringArray& Warnings()
{
    // Built at the first call. The reference outlives the call, so WarningsLock must be held for
    // as long as it is used.
    static TStringArray warnings;
    return warnings;
}

// Decimal digits with an optional leading "-" that fit an Int64.
bool ParseDecimal(std::string_view AText, int64_t& AValue)
{
    // A lone "-" keeps i at 0, and the loop then refuses it as a non-digit.
    size_t i = AText.size() > 1 && AText[0] == '-' ? 1 : 0;
    if (i == AText.size())
        return false;
    const bool negative = i == 1;
    int64_t value = 0;
    for (; i < AText.size(); ++i) {
        const char c = AText[i];
        if (c < '0' || c > '9')
            return false;
        const int digit = c - '0';
        // Tested before multiplying, so the signed arithmetic cannot overflow: after
        // 922337203685477580 a digit 7 is still taken, an 8 is refused.
        if (value > (INT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    AValue = negative ? -value : value;
    return true;
}

} // namespace

int64_t ReadEnvironmentInteger(const char* AName, int64_t ADefault, int64_t AMin, int64_t AMax)
{
    const char* text = std::getenv(AName);
    if (text == nullptr || *text == '\0')
        return ADefault;
    int64_t value = 0;
    if (ParseDecimal(text, value) && value >= AMin && value <= AMax)
        return value;
    AddEnvironmentWarning(EnvironmentValueWarning(AName, text, AMin, AMax, ADefault, true));
    return ADefault;
}

String EnvironmentValueWarning(const char* AName, std::string_view AValue, int64_t AMin, int64_t AMax, int64_t ATaken,
                               bool ADefaultTaken)
{
    return FormatMessageParams(u"The value \"%s\" of the environment variable %s is not a number from %s to %s: %s%s "
                               u"is taken",
                               {UTF8ToString(AValue), UTF8ToString(AName), IntToStr(AMin), IntToStr(AMax),
                                ADefaultTaken ? u"the default " : u"", IntToStr(ATaken)});
}

void AddEnvironmentWarning(std::u16string_view AWarning)
{
    std::lock_guard<std::mutex> guard(WarningsLock);
    TStringArray& warnings = Warnings();
    if (std::find(warnings.begin(), warnings.end(), AWarning) == warnings.end())
        warnings.emplace_back(AWarning);
}

TStringArray EnvironmentWarnings()
{
    std::lock_guard<std::mutex> guard(WarningsLock);
    // The copy is made before the guard releases the lock, so later additions cannot disturb the
    // caller.
    return Warnings();
}
