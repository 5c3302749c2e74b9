// The engine's free text routines.
#include "hlv/common/hlvstring.h"

#include <sys/random.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/cvnexception.h"
#include "hlv/common/hlvstring_charset.h"

namespace hlv {

namespace {

// Converts numbers, Booleans, byte arrays and GUIDs to and from UTF-16 text and edits such text.
// One process-wide decimal separator drives the display forms: they let the foundation convert
// with "." and then exchange that character. The WithSeparator routines first copy the same
// separator into two cached values and then translate between it and the caller's character.
// Strict parsers report bad text through RaiseConvert, and the checking routines built on them
// catch that exception and answer false. The editing helpers do not touch the separators.
std::atomic<char16_t> PlatformSeparator{u'.'};
// The cached copies change only in RefreshDecimalSeparators, so after SetPlatformDecimalSeparator
// they hold the previous value until the next refresh.
std::atomic<char16_t> CachedCurrencySeparator{u'.'};
std::atomic<char16_t> CachedFloatSeparator{u'.'};

// Being noreturn, it may end a branch that would otherwise have to supply a value, as in the digit
// loop of ParseIntegerText. The offending text goes in as an argument, so a "%s" inside it is not
// expanded.
[[noreturn]] void RaiseConvert(const char16_t* ATemplate, std::u16string_view AText)
{
    throw EConvertError(FormatText(ATemplate, {String(AText)}));
}

String ReplaceChar(std::u16string_view AText, char16_t AFrom, char16_t ATo)
{
    String out(AText);
    // With equal characters the copy is already the result. This is the usual case while the
    // platform separator is ".".
    if (AFrom != ATo)
        for (auto& c : out)
            if (c == AFrom)
                c = ATo;
    return out;
}

bool IsDigit(char16_t C) { return C >= u'0' && C <= u'9'; }

// ASCII text of a string known to hold only ASCII characters (checked by the callers' scans).
std::string Narrow(std::u16string_view AText)
{
    std::string out;
    out.reserve(AText.size());
    // SpecialFloat calls this before any scan of its text. Turning a character outside ASCII into
    // "?" keeps such a text from matching one of the special words.
    for (char16_t c : AText)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// "NAN", "INF", "+INF", "-INF" in any case.
bool SpecialFloat(std::u16string_view AText, double& AValue)
{
    if (SameTextASCII(Narrow(AText), "NAN")) {
        // The bit pattern is written out because it has the sign bit set, which quiet_NaN() does
        // not promise. Copying the bytes stores it without any arithmetic on the value.
        uint64_t bits = 0xFFF8000000000000ULL;
        std::memcpy(&AValue, &bits, sizeof(AValue));
        return true;
    }
    if (SameTextASCII(Narrow(AText), "INF") || SameTextASCII(Narrow(AText), "+INF")) {
        AValue = std::numeric_limits<double>::infinity();
        return true;
    }
    if (SameTextASCII(Narrow(AText), "-INF")) {
        AValue = -std::numeric_limits<double>::infinity();
        return true;
    }
    return false;
}

// Sign and decimal digits or "$"/"0x" and hexadecimal digits, within [AMin, AMax]; hexadecimal values take the
// two's-complement bit pattern of the width.
int64_t ParseIntegerText(std::u16string_view AText, int64_t AMin, int64_t AMax, int ABits)
{
    std::u16string_view t = AText;
    bool negative = false;
    // The sign comes before the hexadecimal prefix, so "-$10" gives -16 while "$-10" is refused at
    // the "-".
    if (!t.empty() && (t[0] == u'-' || t[0] == u'+')) {
        negative = t[0] == u'-';
        t.remove_prefix(1);
    }
    bool hex = false;
    if (!t.empty() && t[0] == u'$') {
        hex = true;
        t.remove_prefix(1);
    } else if (t.size() >= 2 && t[0] == u'0' && (t[1] == u'x' || t[1] == u'X')) {
        hex = true;
        t.remove_prefix(2);
    }
    // Catches the empty text as well as a lone sign or prefix such as "-", "$" or "0x".
    if (t.empty())
        RaiseConvert(u"'%s' is not a valid integer value", AText);
    unsigned __int128 v = 0;
    for (char16_t c : t) {
        int d;
        if (IsDigit(c))
            d = c - u'0';
        else if (hex && c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else if (hex && c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else
            RaiseConvert(u"'%s' is not a valid integer value", AText);
        v = v * (hex ? 16 : 10) + static_cast<unsigned>(d);
        // Stopping just above 2^64 keeps the accumulator from wrapping on very long digit strings.
        // The exact limits are tested below.
        if (v > (static_cast<unsigned __int128>(1) << 64))
            RaiseConvert(u"'%s' is not a valid integer value", AText);
    }
    __int128 value;
    if (hex) {
        // More significant bits than the width holds are an error, not cut off: "$1FFFFFFFF" fails
        // for 32 bits, while "$00000000FF" passes because leading zeros add nothing.
        if (v >> ABits)
            RaiseConvert(u"'%s' is not a valid integer value", AText);
        const uint64_t bits = static_cast<uint64_t>(v);
        // The cast through the signed type of the width makes "$FFFFFFFF" -1 for 32 bits. With 64
        // bits the same text stays 4294967295.
        value = ABits == 32 ? static_cast<__int128>(static_cast<int32_t>(static_cast<uint32_t>(bits)))
                            : static_cast<__int128>(static_cast<int64_t>(bits));
    } else
        value = static_cast<__int128>(v);
    // Negating in 128 bits cannot overflow. "-$80000000" becomes +2147483648 here and then fails
    // the 32-bit range check.
    if (negative)
        value = -value;
    if (value < AMin || value > AMax)
        RaiseConvert(u"'%s' is not a valid integer value", AText);
    return static_cast<int64_t>(value);
}

} // namespace

String FormatText(std::u16string_view ATemplate, const TStringArray& AArgs)
{
    return FormatMessageParams(ATemplate, AArgs);
}

// ---- Separators -------------------------------------------------------------------------------------------------

char16_t PlatformDecimalSeparator() { return PlatformSeparator.load(); }
void SetPlatformDecimalSeparator(char16_t AValue) { PlatformSeparator.store(AValue); }

// The separator is read once, so both caches receive the same value even if another thread sets a
// new one meanwhile.
void RefreshDecimalSeparators()
{
    const char16_t separator = PlatformSeparator.load();
    CachedCurrencySeparator.store(separator);
    CachedFloatSeparator.store(separator);
}

char16_t CurrencyDecimalSeparator() { return CachedCurrencySeparator.load(); }
char16_t FloatDecimalSeparator() { return CachedFloatSeparator.load(); }

// ---- Display forms ----------------------------------------------------------------------------------------------

String LargeIntToText(int64_t AValue) { return IntToStr(AValue); }

// Reads the platform separator directly and not the cached one, so a change shows at once. The
// foundation's text has "." as its only point, which makes the plain character exchange
// sufficient.
String CurrencyToText(Currency AValue)
{
    return ReplaceChar(::CurrencyToStr(AValue, 0), u'.', PlatformDecimalSeparator());
}

String FloatToText(double AValue)
{
    return ReplaceChar(::FloatToInvariantStr(AValue), u'.', PlatformDecimalSeparator());
}

int32_t TextToInteger(std::u16string_view AText)
{
    return static_cast<int32_t>(ParseIntegerText(AText, INT32_MIN, INT32_MAX, 32));
}

int64_t TextToLargeInt(std::u16string_view AText) { return ParseIntegerText(AText, INT64_MIN, INT64_MAX, 64); }

Currency TextToCurrency(std::u16string_view AText)
{
    const char16_t separator = PlatformDecimalSeparator();
    // When the separator is not ".", a "." in the input must be refused before the exchange.
    // Otherwise, with "," set, "1.5" would pass as one and a half just like "1,5".
    if (separator != u'.' && AText.find(u'.') != std::u16string_view::npos)
        RaiseConvert(u"'%s' is not a valid floating point value", AText);
    Currency value;
    if (!::TryParseCurrency(ReplaceChar(AText, separator, u'.'), value))
        RaiseConvert(u"'%s' is not a valid floating point value", AText);
    return value;
}

double TextToFloat(std::u16string_view AText)
{
    // Follows the same steps as TextToCurrency: refuse a foreign ".", exchange the separator, then
    // let the foundation parse the invariant text.
    const char16_t separator = PlatformDecimalSeparator();
    if (separator != u'.' && AText.find(u'.') != std::u16string_view::npos)
        RaiseConvert(u"'%s' is not a valid floating point value", AText);
    double value;
    if (!::TryParseFloat(ReplaceChar(AText, separator, u'.'), value))
        RaiseConvert(u"'%s' is not a valid floating point value", AText);
    return value;
}

bool TextToBool(std::u16string_view AText)
{
    bool value;
    // The words are tried first and a number second, so "0" gives false and "2" gives true. The
    // numeric form expects "." whatever the platform separator is, because the text is passed on
    // unchanged.
    if (::TryParseBoolean(AText, value))
        return value;
    double number;
    if (::TryParseFloat(AText, number))
        return number != 0;
    RaiseConvert(u"'%s' is not a valid boolean value", AText);
}

// ---- Invariant forms --------------------------------------------------------------------------------------------

String BooleanToText(bool AValue) { return AValue ? u"TRUE" : u"FALSE"; }

// Works in two stages. A character scan decides between false and going on, then from_chars must
// consume the whole text. Text of the wrong shape therefore returns false, while text of the right
// shape without a usable value raises. AValue is written only on success.
bool TryParseFloat(std::u16string_view AText, double& AValue)
{
    RefreshDecimalSeparators();
    const String text = TrimSpacesAndLineBreaks(AText);
    // The special words must be tested before the scan, which would reject their letters.
    if (SpecialFloat(text, AValue))
        return true;
    if (text.empty())
        return false;
    bool point = false, exponent = false, exponentSign = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (IsDigit(c))
            continue;
        // Only "-" may lead a number. "+INF" was accepted above, but "+5" ends in false.
        if (c == u'-' && i == 0)
            continue;
        // A point after the exponent letter is refused, so "1.5e3" passes and "1e3.5" does not.
        if (c == u'.' && !point && !exponent) {
            point = true;
            continue;
        }
        if ((c == u'E' || c == u'e') && !exponent) {
            exponent = true;
            continue;
        }
        // The exponent sign must directly follow the letter. The look back at i - 1 stays in
        // bounds because the exponent flag can only be set after an earlier character.
        if ((c == u'+' || c == u'-') && exponent && !exponentSign && (text[i - 1] == u'E' || text[i - 1] == u'e')) {
            exponentSign = true;
            continue;
        }
        return false;
    }
    const std::string number = Narrow(text);
    double value = 0;
    const auto res = std::from_chars(number.data(), number.data() + number.size(), value);
    // A value outside the range of double, such as "1e999", also lands here through res.ec. The
    // pointer test catches "1e", where from_chars stops after the "1".
    if (res.ec != std::errc() || res.ptr != number.data() + number.size())
        RaiseConvert(u"'%s' is not a valid floating point value", text);
    AValue = value;
    return true;
}

// Pre-scans the digits so that a "+", a space or a hexadecimal prefix yields false before the
// foundation's parser sees the text. AValue is cleared first and set only after the parse, so it
// is 0 on an exception too.
bool TryTextToLargeInt(std::u16string_view AText, int64_t& AValue)
{
    AValue = 0;
    size_t start = !AText.empty() && AText[0] == u'-' ? 1 : 0;
    // Covers the empty text and a lone "-" with one comparison.
    if (start == AText.size())
        return false;
    for (size_t i = start; i < AText.size(); ++i)
        if (!IsDigit(AText[i]))
            return false;
    int64_t value;
    if (!TryParseInteger(AText, value)) // raises beyond the 64-bit range
        return false;
    AValue = value;
    return true;
}

// Overflow is met in two ways: "3000000000" fits 64 bits and fails the range test, while a
// twenty-digit number raises and is turned into false by the handler.
bool IsIntegerText(std::u16string_view AText, bool AAllowNegative)
{
    try {
        int64_t v;
        return TryTextToLargeInt(AText, v) && v >= INT32_MIN && v <= INT32_MAX && (AAllowNegative || v >= 0);
    } catch (const EConvertError&) {
        return false;
    }
}

bool IsLargeIntText(std::u16string_view AText)
{
    try {
        int64_t v;
        return TryTextToLargeInt(AText, v);
    } catch (const EConvertError&) {
        return false;
    }
}

// The handler turns texts that pass the scan but are no number, such as "-" or "1e", into false.
// "NAN" and "INF" count as floats.
bool IsFloat(std::u16string_view AText)
{
    try {
        double v;
        return TryParseFloat(AText, v);
    } catch (const EConvertError&) {
        return false;
    }
}

bool IsCharCode(std::u16string_view AText)
{
    // Only one "#" is removed. "#" alone leaves an empty text, which is no number, so the answer
    // is false.
    if (!AText.empty() && AText[0] == u'#')
        AText.remove_prefix(1);
    try {
        int64_t v;
        return TryTextToLargeInt(AText, v) && v >= 0 && v <= 65535;
    } catch (const EConvertError&) {
        return false;
    }
}

bool TryParseCharCode(std::u16string_view AText, char16_t& ACode)
{
    if (AText.empty() || AText[0] != u'#')
        return false;
    try {
        int64_t v;
        if (!TryTextToLargeInt(AText.substr(1), v))
            return false;
        // Unlike IsCharCode this applies no range test, it keeps the low bits: "#65601" gives 65
        // and "#-1" gives 65535.
        ACode = static_cast<char16_t>(v & 0xFFFF);
        return true;
    } catch (const EConvertError&) {
        return false;
    }
}

// ---- Caller-chosen separators -----------------------------------------------------------------------------------

String FloatToTextWithSeparator(double AValue, char16_t ASeparator)
{
    // The refresh must come first. FloatToText writes the platform separator, and the exchange
    // finds it only if the cached copy is the same character.
    RefreshDecimalSeparators();
    return ReplaceChar(FloatToText(AValue), FloatDecimalSeparator(), ASeparator);
}

String CurrencyToTextWithSeparator(Currency AValue, char16_t ASeparator)
{
    RefreshDecimalSeparators();
    return ReplaceChar(CurrencyToText(AValue), CurrencyDecimalSeparator(), ASeparator);
}

String BooleanToTextWithValues(bool AValue, std::u16string_view ATrueText, std::u16string_view AFalseText)
{
    return String(AValue ? ATrueText : AFalseText);
}

// Translates the caller's separator into the platform's and then reuses the display parser. On
// failure AValue keeps its former value, unlike the currency variant, which sets 0.
bool TextToFloatWithSeparator(std::u16string_view AText, char16_t ASeparator, double& AValue)
{
    RefreshDecimalSeparators();
    // With ASeparator "," and the platform at ".", "1,5" becomes "1.5". A "." already in the text
    // is not touched by this step.
    const String text = ReplaceChar(TrimSpacesAndLineBreaks(AText), ASeparator, FloatDecimalSeparator());
    if (SpecialFloat(text, AValue))
        return true;
    try {
        AValue = TextToFloat(text);
        return true;
    } catch (const EConvertError&) {
        return false;
    }
}

bool TextToCurrencyWithSeparator(std::u16string_view AText, char16_t ASeparator, Currency& AValue)
{
    // The text is not trimmed here, in contrast to the float variant.
    RefreshDecimalSeparators();
    try {
        AValue = TextToCurrency(ReplaceChar(AText, ASeparator, CurrencyDecimalSeparator()));
        return true;
    } catch (const EConvertError&) {
        AValue = Currency(0);
        return false;
    }
}

bool TextToBooleanWithValues(std::u16string_view AText, std::u16string_view ATrueText, std::u16string_view AFalseText,
                             bool& AValue)
{
    // The true word is compared first and wins if both words are equal. When neither matches,
    // AValue stays as it was.
    if (SameText(AText, ATrueText)) {
        AValue = true;
        return true;
    }
    if (SameText(AText, AFalseText)) {
        AValue = false;
        return true;
    }
    return false;
}

// ---- Hexadecimal, sizes, GUIDs ----------------------------------------------------------------------------------

String IntegerToHex(int32_t AValue) { return Int32ToHex(AValue); }

String BytesToHexText(const TBytes& ABytes) { return BytesToHex(ABytes); }

bool HexTextToBytes(std::u16string_view AText, TBytes& ABytes)
{
    // Cleared at the start and filled only at the end, so the caller sees an empty array after
    // false or an exception, never a partly decoded one.
    ABytes.clear();
    if (AText.size() % 2 != 0)
        return false;
    TBytes bytes;
    bytes.reserve(AText.size() / 2);
    for (size_t i = 0; i < AText.size(); i += 2) {
        int pair = 0;
        for (size_t k = 0; k < 2; ++k) {
            const char16_t c = AText[i + k];
            // Folding to upper case leaves a single letter range to test, and "ff" and "FF" give
            // the same byte.
            const char16_t u = c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
            if (!IsDigit(u) && !(u >= u'A' && u <= u'Z'))
                return false;
            // Letters G to Z pass the test above and raise here, naming the pair they stand in.
            // Other characters, such as a space, have already returned false.
            if (u > u'F')
                RaiseConvert(u"'%s' is not a valid hexadecimal value", AText.substr(i, 2));
            pair = pair * 16 + (IsDigit(u) ? u - u'0' : u - u'A' + 10);
        }
        bytes.push_back(static_cast<uint8_t>(pair));
    }
    ABytes = std::move(bytes);
    return true;
}

String FormatByteSize(int64_t ACount)
{
    // Negative counts also take this path and are shown in plain bytes, as in "-5B".
    if (ACount < 1024)
        return IntToStr(ACount) + u"B";
    static const struct {
        int64_t Limit;
        int64_t Unit;
        const char16_t* Name;
    } units[] = {{1048576LL, 1024LL, u"KB"},
                 {1073741824LL, 1048576LL, u"MB"},
                 {1099511627776LL, 1073741824LL, u"GB"},
                 {INT64_MAX, 1099511627776LL, u"TB"}};
    // The unit is chosen from the exact count before rounding, so 1048575 bytes show as "1024KB"
    // and not "1MB". The INT64_MAX limit marks the last row, which takes everything left.
    for (const auto& u : units)
        if (ACount < u.Limit || u.Limit == INT64_MAX) {
            // Hundredths, rounded half away from zero.
            const __int128 hundredths = (static_cast<__int128>(ACount) * 100 + u.Unit / 2) / u.Unit;
            return CurrencyToText(Currency(static_cast<int64_t>(hundredths * 100))) + u.Name;
        }
    return String();
}

String CreateGUIDText()
{
    uint8_t b[16];
    size_t done = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal. The loop
    // continues after the bytes already received, retries on EINTR and raises on any other error.
    while (done < sizeof(b)) {
        const ssize_t n = getrandom(b + done, sizeof(b) - done, 0);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (errno != EINTR)
            throw Exception(FormatText(u"Cannot create a GUID (%s)", {IntegerToStr(errno)}));
    }
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40); // version 4: random
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80); // the standard variant
    String out = u"{";
    for (int i = 0; i < 16; ++i) {
        // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits. With 32 digits, 4
        // hyphens and 2 braces the text has 38 characters.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += u'-';
        out += ByteToHex(b[i]);
    }
    return out + u"}";
}

String CharacterSetName(int32_t ACharacterSet)
{
    return ACharacterSet == 0 ? u"ANSI" : ACharacterSet == 1 ? u"Unicode" : u"Unknown";
}

// Gives bytes per character, with 0 for an unknown set, so a caller must test the result before
// dividing by it.
int32_t CharacterSetCharSize(int32_t ACharacterSet) { return ACharacterSet == 0 ? 1 : ACharacterSet == 1 ? 2 : 0; }

// Tests for the little-endian UTF-16 mark. Fewer than two bytes give false.
bool HasUnicodeBOM(const TBytes& ABytes) { return ABytes.size() >= 2 && ABytes[0] == 0xFF && ABytes[1] == 0xFE; }

bool HasZeroInFirstTwoBytes(const TBytes& ABytes) { return ABytes.size() >= 2 && (ABytes[0] == 0 || ABytes[1] == 0); }

// ---- Editing ----------------------------------------------------------------------------------------------------

int32_t PosText(std::u16string_view ASub, std::u16string_view AText)
{
    // find would report an empty ASub at index 0, which would become position 1. The test makes it
    // "not found" instead.
    if (ASub.empty())
        return 0;
    const size_t p = AText.find(ASub);
    return p == std::u16string_view::npos ? 0 : static_cast<int32_t>(p + 1);
}

int32_t LastPosText(std::u16string_view ASub, std::u16string_view AText)
{
    if (ASub.empty())
        return 0;
    const size_t p = AText.rfind(ASub);
    return p == std::u16string_view::npos ? 0 : static_cast<int32_t>(p + 1);
}

int32_t CountText(std::u16string_view ASub, std::u16string_view AText)
{
    if (ASub.empty())
        return 0;
    int32_t count = 0;
    // The search resumes after the whole match, so matches do not overlap: "aa" is counted once in
    // "aaa". An empty ASub has to be excluded above, because the position would never advance.
    for (size_t p = AText.find(ASub); p != std::u16string_view::npos; p = AText.find(ASub, p + ASub.size()))
        ++count;
    return count;
}

int32_t TrimmedTextLength(std::u16string_view AText)
{
    size_t n = AText.size();
    // Only trailing spaces are left out. Leading spaces count, and so do tabs or line breaks at
    // the end.
    while (n > 0 && AText[n - 1] == u' ')
        --n;
    return static_cast<int32_t>(n);
}

String RightText(std::u16string_view AText, int32_t ACount)
{
    if (ACount <= 0)
        return String();
    const size_t n = std::min(AText.size(), static_cast<size_t>(ACount));
    return String(AText.substr(AText.size() - n));
}

// Scans the source from left to right and writes to a separate string, so inserted text is never
// matched again: replacing "a" by "aa" in "aba" gives "aabaa" and ends.
String ReplaceText(std::u16string_view AText, std::u16string_view AOld, std::u16string_view ANew, bool AIgnoreCase)
{
    if (AOld.empty())
        return String(AText);
    String out;
    out.reserve(AText.size());
    size_t i = 0;
    while (i < AText.size()) {
        bool match = i + AOld.size() <= AText.size();
        for (size_t k = 0; match && k < AOld.size(); ++k)
            match = SameChar(AText[i + k], AOld[k], !AIgnoreCase);
        if (match) {
            out += ANew;
            i += AOld.size();
        } else
            out += AText[i++];
    }
    return out;
}

String ReplaceTextAt(std::u16string_view AText, std::u16string_view AOld, int32_t APosition, std::u16string_view ANew)
{
    String out(AText);
    // Position size + 1 is allowed and appends ANew. Any other position outside the text returns
    // it unchanged.
    if (APosition < 1 || static_cast<size_t>(APosition) > out.size() + 1)
        return out;
    const size_t at = static_cast<size_t>(APosition - 1);
    // Only the length of AOld matters, its characters are not compared with the text. The length
    // is cut to what remains, so near the end fewer characters are removed.
    out.replace(at, std::min(AOld.size(), out.size() - at), ANew);
    return out;
}

String DoubleChar(char16_t AChar, std::u16string_view AText)
{
    String out;
    out.reserve(AText.size());
    for (char16_t c : AText) {
        out += c;
        if (c == AChar)
            out += c;
    }
    return out;
}

String TextToSQLLiteral(std::u16string_view AText)
{
    String out = u"'";
    for (char16_t c : AText) {
        if (c == u'\'')
            out += u"''";
        else if (c < 32 && c != 10 && c != 13)
            out += u"'+#" + IntegerToStr(c) + u"+'";
        else
            out += c;
    }
    return out + u"'";
}

// Pads on the left but truncates on the right: width 3 with "0" turns "7" into "007" and "12345"
// into "123".
String PadOrTruncateText(std::u16string_view AText, int32_t AWidth, char16_t APadChar)
{
    if (AWidth <= 0)
        return String();
    const size_t width = static_cast<size_t>(AWidth);
    if (AText.size() >= width)
        return String(AText.substr(0, width));
    return String(width - AText.size(), APadChar) + String(AText);
}

String PadDecimals(std::u16string_view AText, int32_t ADecimals, char16_t ASeparator)
{
    String out(AText);
    if (ADecimals <= 0)
        return out;
    // Counts the digits after the last separator and adds a separator if there is none. For two
    // decimals "5" becomes "5.00" and "1.5" becomes "1.50", while "1.234" stays because nothing is
    // cut.
    size_t p = out.rfind(ASeparator);
    if (p == String::npos) {
        out += ASeparator;
        p = out.size() - 1;
    }
    const size_t have = out.size() - p - 1;
    if (have < static_cast<size_t>(ADecimals))
        out.append(static_cast<size_t>(ADecimals) - have, u'0');
    return out;
}

String StripLeadingZeros(std::u16string_view AText)
{
    size_t i = 0;
    // The bound i + 1 keeps the last character, so "000" gives "0" and not an empty text.
    while (i + 1 < AText.size() && AText[i] == u'0')
        ++i;
    return String(AText.substr(i));
}

String TrimLeadingChar(std::u16string_view AText, char16_t AChar)
{
    size_t i = 0;
    while (i < AText.size() && AText[i] == AChar)
        ++i;
    return String(AText.substr(i));
}

String TrimTrailingChar(std::u16string_view AText, char16_t AChar)
{
    size_t n = AText.size();
    while (n > 0 && AText[n - 1] == AChar)
        --n;
    return String(AText.substr(0, n));
}

String TrimChar(std::u16string_view AText, char16_t AChar) { return TrimTrailingChar(TrimLeadingChar(AText, AChar), AChar); }

String TrimLeadingText(std::u16string_view AText, std::u16string_view ASub)
{
    // An empty ASub matches everywhere and removes nothing, so the loop below would never end.
    if (ASub.empty())
        return String(AText);
    while (AText.size() >= ASub.size() && AText.substr(0, ASub.size()) == ASub)
        AText.remove_prefix(ASub.size());
    return String(AText);
}

String TrimTrailingText(std::u16string_view AText, std::u16string_view ASub)
{
    if (ASub.empty())
        return String(AText);
    while (AText.size() >= ASub.size() && AText.substr(AText.size() - ASub.size()) == ASub)
        AText.remove_suffix(ASub.size());
    return String(AText);
}

String TrimSubText(std::u16string_view AText, std::u16string_view ASub)
{
    return TrimTrailingText(TrimLeadingText(AText, ASub), ASub);
}

// Spaces go first and CR LF pairs second, each in one pass. Spaces that only come to the edge once
// a line break is gone therefore remain.
String TrimSpacesAndLineBreaks(std::u16string_view AText) { return TrimSubText(TrimChar(AText, u' '), u"\r\n"); }

String JoinLines(const TStringArray& ATexts, int32_t ACount)
{
    String out;
    // ACount is limited to the array's size, and zero or a negative count gives an empty text.
    const size_t n = ACount <= 0 ? 0 : std::min(ATexts.size(), static_cast<size_t>(ACount));
    for (size_t i = 0; i < n; ++i) {
        if (i > 0)
            out += u"\r\n";
        out += ATexts[i];
    }
    return out;
}

// Meant for repeated calls that eat a list from the front: "a,b" yields "a", then "b", and leaves
// ASource empty. A trailing delimiter also leaves it empty, so a last empty item cannot be told
// from the end.
String ExtractDelimited(String& ASource, std::u16string_view ADelimiter)
{
    const size_t p = ADelimiter.empty() ? String::npos : ASource.find(ADelimiter);
    String result;
    if (p == String::npos) {
        result = std::move(ASource);
        // A moved-from string has an unspecified value, so it is cleared explicitly.
        ASource.clear();
    } else {
        result = ASource.substr(0, p);
        ASource.erase(0, p + ADelimiter.size());
    }
    return result;
}

char16_t UpperCaseTextChar(char16_t AChar) { return UpperCaseDefaultChar(AChar); }

String UpperCaseText(std::u16string_view AText) { return UpperCaseDefault(AText); }

String CapitalizeWords(std::u16string_view AText)
{
    String out(AText);
    bool start = true;
    for (auto& c : out) {
        if (start)
            c = UpperCaseTextChar(c);
        // The first character counts as a word start. Underscores and apostrophes are delimiters
        // too: "foo_bar" becomes "Foo_Bar" and "don't" becomes "Don'T".
        start = WordDelimiterChars().CharInSet(c);
    }
    return out;
}

// Builds the output character by character and remembers where the latest break character stands
// in it. With width 5, "aaa bbb ccc" is broken at each space, because the count reaches 5 on the
// first letter of the next word.
String FormatTextLines(std::u16string_view AText, std::u16string_view ALineBreak, std::u16string_view ABreakChars,
                       int32_t AWidth)
{
    String out;
    out.reserve(AText.size() + AText.size() / 16);
    int32_t count = 0;
    size_t breakPoint = String::npos;
    for (char16_t c : AText) {
        out += c;
        // A line break already in the text starts a new line, so the count and the remembered
        // break position no longer apply.
        if (c == u'\r' || c == u'\n') {
            count = 0;
            breakPoint = String::npos;
            continue;
        }
        ++count;
        if (ABreakChars.find(c) != std::u16string_view::npos)
            breakPoint = out.size() - 1;
        // Without a break character the line simply grows past AWidth and is broken at the first
        // one that follows.
        if (AWidth > 0 && count >= AWidth && breakPoint != String::npos) {
            out.replace(breakPoint, 1, ALineBreak);
            // The characters after the replaced one already belong to the new line. In "aaa b"
            // with a one-character break the index is 3 and the size 5, so counting goes on from
            // 1.
            count = static_cast<int32_t>(out.size() - (breakPoint + ALineBreak.size()));
            breakPoint = String::npos;
        }
    }
    return out;
}

} // namespace hlv
