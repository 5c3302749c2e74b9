// Text conversions, case folding and the string routines of the foundation library.
#include "foundation/cvnstring.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <unicode/uchar.h>

#include "foundation/cvnexception.h"

namespace {

constexpr char16_t ReplacementChar = 0xFFFD;
const char HexDigits[] = "0123456789ABCDEF";

inline bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
inline bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

inline int HexValue(char16_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

void AppendHex4(String& ADest, char16_t c)
{
    ADest += u"\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        ADest.push_back(char16_t(HexDigits[(c >> shift) & 0xF]));
}

// Windows-1252 characters of bytes 0x80..0x9F; the five undefined bytes map to the C1 control of the same code.
const char16_t Win1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Text of a number that is ASCII; number routines work on narrow characters.
bool ToASCII(std::u16string_view AText, std::string& AOut)
{
    // When a character of 128 or above is met, the result is false and AOut holds only the part
    // before it.
    AOut.clear();
    AOut.reserve(AText.size());
    for (char16_t c : AText) {
        if (c >= 128)
            return false;
        AOut.push_back(static_cast<char>(c));
    }
    return true;
}

// A decimal number split into its significant digits and the exponent of the first one (d.ddd x 10^exp).
struct DecimalDigits {
    std::string Digits;
    int Exponent = 0;
};

// AValue is finite and not zero; APrecision 0 asks for the shortest digits that read back as the same value.
DecimalDigits ToDecimalDigits(double AValue, int APrecision)
{
    char buf[64];
    // The scientific format counts only the digits behind the point, hence APrecision - 1. The
    // longest output is far shorter than the 64 characters of the buffer.
    const auto res = APrecision > 0
                         ? std::to_chars(buf, buf + sizeof(buf), std::fabs(AValue), std::chars_format::scientific,
                                         APrecision - 1)
                         : std::to_chars(buf, buf + sizeof(buf), std::fabs(AValue), std::chars_format::scientific);
    std::string_view text(buf, res.ptr - buf);
    DecimalDigits d;
    // The text looks like "1.25e+02": the digits before the "e" without the point give "125", and
    // the exponent gives 2.
    const size_t e = text.find('e');
    for (char c : text.substr(0, e))
        if (c != '.')
            d.Digits.push_back(c);
    int exponent = 0;
    // from_chars does not accept a plus sign in front of a number, so it is skipped; a minus sign
    // is read.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
    d.Exponent = exponent;
    // Trailing zeros carry no value and are dropped, but one digit always stays, so callers may
    // read Digits[0].
    while (d.Digits.size() > 1 && d.Digits.back() == '0')
        d.Digits.pop_back();
    return d;
}

String NonFiniteText(double AValue)
{
    // NaN has to be tested first, because each comparison with it is false and it would come out
    // as "INF".
    if (std::isnan(AValue))
        return u"NAN";
    return AValue < 0 ? u"-INF" : u"INF";
}

// Fixed layout of d.ddd x 10^exp with exactly ADecimals decimals, rounding half up on the digits.
std::string LayoutFixed(DecimalDigits d, int ADecimals)
{
    // Digits kept: those left of the decimal point plus ADecimals.
    const int keep = d.Exponent + 1 + ADecimals;
    // Even the first digit lies more than one place behind the last decimal kept, so the value
    // rounds to zero: 0.001 with one decimal has exponent -3 and keep -1.
    if (keep < 0)
        return ADecimals > 0 ? "0." + std::string(ADecimals, '0') : "0";
    if (keep < static_cast<int>(d.Digits.size())) {
        const bool roundUp = d.Digits[keep] >= '5';
        d.Digits.resize(keep);
        if (roundUp) {
            // Carries the rounding to the left through the nines. For 9.96 with one decimal, "99"
            // is kept and turns into "00"; the carry then runs off the front, so a "1" is inserted
            // and the exponent goes from 0 to 1, which gives "10.0". With keep 0 there are no
            // digits left and the same branch turns 0.06 into 0.1.
            int i = keep - 1;
            while (i >= 0 && d.Digits[i] == '9')
                d.Digits[i--] = '0';
            if (i >= 0)
                d.Digits[i]++;
            else {
                d.Digits.insert(d.Digits.begin(), '1');
                d.Exponent++;
            }
        }
    }
    std::string intPart, fracPart;
    for (int pos = d.Exponent; pos >= 0; --pos) {
        // Places to the right of the stored digits are filled with zeros, since trailing zeros
        // were dropped earlier.
        const int idx = d.Exponent - pos;
        intPart.push_back(idx < static_cast<int>(d.Digits.size()) ? d.Digits[idx] : '0');
    }
    if (intPart.empty())
        intPart = "0";
    for (int k = 1; k <= ADecimals; ++k) {
        // The index is negative for the zeros between the decimal point and the first digit: 0.05
        // has exponent -2, so the first decimal has index -1 and the second has index 0.
        const int idx = d.Exponent + k;
        fracPart.push_back(idx >= 0 && idx < static_cast<int>(d.Digits.size()) ? d.Digits[idx] : '0');
    }
    return ADecimals > 0 ? intPart + "." + fracPart : intPart;
}

// Tells whether rounding has left nothing but zeros, in which case a minus sign would be wrong.
bool IsAllZeroDigits(const std::string& AText)
{
    return std::all_of(AText.begin(), AText.end(), [](char c) { return c == '0' || c == '.' || c == '-'; });
}

// Validates invariant number text: blanks, sign, digits, optional "." and digits, optional exponent, blanks.
// Gives the compact text (sign, digits, ".", exponent) without blanks or a leading "+".
bool ScanNumber(std::u16string_view AText, std::string& ANumber)
{
    std::string s;
    if (!ToASCII(AText, s))
        return false;
    size_t i = 0, n = s.size();
    while (i < n && s[i] == ' ')
        ++i;
    while (n > i && s[n - 1] == ' ')
        --n;
    ANumber.clear();
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        // The plus sign is dropped because from_chars would refuse it. For example, " +1.50e+3 "
        // is passed on as "1.50e3".
        if (s[i] == '-')
            ANumber.push_back('-');
        ++i;
    }
    int digits = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') {
        ANumber.push_back(s[i++]);
        ++digits;
    }
    if (i < n && s[i] == '.') {
        ANumber.push_back(s[i++]);
        while (i < n && s[i] >= '0' && s[i] <= '9') {
            ANumber.push_back(s[i++]);
            ++digits;
        }
    }
    // Digits on either side of the point are enough, so "5." and ".5" are valid, but a lone "." or
    // sign is not.
    if (digits == 0)
        return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ANumber.push_back('e');
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) {
            if (s[i] == '-')
                ANumber.push_back('-');
            ++i;
        }
        int expDigits = 0;
        while (i < n && s[i] >= '0' && s[i] <= '9') {
            ANumber.push_back(s[i++]);
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
    }
    // Anything left over, such as a second point or a blank inside the number, makes the text
    // invalid.
    return i == n;
}

} // namespace

// ---- Currency -------------------------------------------------------------------------------------------------------

Currency Currency::FromDouble(double AValue)
{
    const double scaled = std::round(AValue * Scale);
    // The condition is written as a negation so that NaN, for which both comparisons are false, is
    // refused as well. The upper bound is 2^63 and excluded, because the largest 64-bit integer
    // has no exact double.
    if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0))
        throw EConvertError(FormatMessageParams(u"'%s' is not a valid currency value", {FloatToInvariantStr(AValue)}));
    return Currency(static_cast<int64_t>(scaled));
}

// ---- Conversions ----------------------------------------------------------------------------------------------------

void AppendCodePoint(String& ADest, char32_t ACodePoint)
{
    if (ACodePoint < 0x10000) {
        ADest.push_back(static_cast<char16_t>(ACodePoint));
    } else {
        // Above U+FFFF the value less 0x10000 has 20 bits, which are split into two halves of ten.
        // U+1F600 gives 0xF600, and from it the pair D83D DE00. The caller must pass at most
        // U+10FFFF.
        ACodePoint -= 0x10000;
        ADest.push_back(static_cast<char16_t>(0xD800 + (ACodePoint >> 10)));
        ADest.push_back(static_cast<char16_t>(0xDC00 + (ACodePoint & 0x3FF)));
    }
}

// Never fails: each malformed sequence becomes U+FFFD. The string is first created with one
// character per byte, which is enough for pure ASCII; at the first other byte it is cut to the
// part done and then grows by appending.
String UTF8ToString(std::string_view AText)
{
    const auto* s = reinterpret_cast<const unsigned char*>(AText.data());
    const size_t n = AText.size();
    // The ASCII run at the start (often the whole text) is widened in one tight loop.
    String out(n, u'\0');
    size_t i = 0;
    for (char16_t* d = out.data(); i < n && s[i] < 0x80; ++i)
        d[i] = s[i];
    if (i == n)
        return out;
    out.resize(i);
    while (i < n) {
        const unsigned char b0 = s[i];
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        int need;
        unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
        char32_t cp;
        // The lead byte fixes the number of following bytes and gives the top bits. C0 and C1 are
        // left out because they could only start overlong forms. For the same reason the second
        // byte after E0 starts at A0 and after F0 at 90; after F4 it ends at 8F, which keeps the
        // result within U+10FFFF.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1;
            cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2;
            cp = b0 & 0x0F;
            if (b0 == 0xE0)
                lo = 0xA0;
            else if (b0 == 0xED)
                hi = 0x9F; // no surrogates
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3;
            cp = b0 & 0x07;
            if (b0 == 0xF0)
                lo = 0x90;
            else if (b0 == 0xF4)
                hi = 0x8F;
        } else {
            // A stray continuation byte or a byte that cannot start a sequence is replaced on its
            // own.
            out.push_back(ReplacementChar);
            ++i;
            continue;
        }
        size_t k = 1;
        bool ok = true;
        for (; k <= static_cast<size_t>(need); ++k) {
            if (i + k >= n) {
                ok = false;
                break;
            }
            const unsigned char b = s[i + k];
            const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
            if (b < min || b > max) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (b & 0x3F);
        }
        if (!ok) {
            // The maximal valid prefix is replaced by one U+FFFD; decoding resumes at the offending byte.
            out.push_back(ReplacementChar);
            // k is the number of bytes that were valid. In E2 82 41 the third byte does not fit,
            // so E2 82 gives one U+FFFD and decoding goes on with 41, which is "A".
            i += k;
            continue;
        }
        AppendCodePoint(out, cp);
        i += need + 1;
    }
    return out;
}

std::string StringToUTF8(std::u16string_view AText)
{
    const size_t n = AText.size();
    // The ASCII run at the start (often the whole text) is narrowed in one tight loop.
    std::string out(n, '\0');
    size_t i = 0;
    for (char* d = out.data(); i < n && AText[i] < 0x80; ++i)
        d[i] = static_cast<char>(AText[i]);
    if (i == n)
        return out;
    out.resize(i);
    // Allows two bytes for each remaining character; text that needs three makes the string grow
    // further.
    out.reserve(n + (n - i));
    for (; i < n; ++i) {
        char32_t cp = AText[i];
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
            continue;
        }
        // A high surrogate directly followed by a low one forms one code point, and the extra
        // increment skips the second half. D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is
        // U+1F600.
        if (IsHighSurrogate(static_cast<char16_t>(cp)) && i + 1 < n && IsLowSurrogate(AText[i + 1])) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (AText[i + 1] - 0xDC00);
            ++i;
        } else if (IsSurrogate(static_cast<char16_t>(cp))) {
            // A surrogate without its partner has no valid UTF-8 form, so U+FFFD is written and
            // the result stays well-formed.
            cp = ReplacementChar;
        }
        if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // The code point is cut into groups of six bits from the right, with the rest in the
            // lead byte: U+20AC becomes E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// Each byte gives exactly one character. Outside 0x80..0x9F the Windows-1252 code equals the
// Unicode value, so only that block needs the table.
String AnsiToString(std::string_view AText)
{
    String out;
    out.reserve(AText.size());
    for (char ch : AText) {
        const auto b = static_cast<unsigned char>(ch);
        out.push_back(b >= 0x80 && b <= 0x9F ? Win1252High[b - 0x80] : char16_t(b));
    }
    return out;
}

std::string StringToAnsi(std::u16string_view AText)
{
    std::string out;
    out.reserve(AText.size());
    for (char16_t c : AText) {
        // These ranges have the same code in both character sets. The rest is looked up in the
        // table, so U+20AC becomes byte 0x80.
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        // Characters without a counterpart become a question mark, so the conversion loses
        // information. Characters above U+FFFF give two of them, one for each surrogate.
        char mapped = '?';
        for (int k = 0; k < 32; ++k)
            if (Win1252High[k] == c) {
                mapped = static_cast<char>(0x80 + k);
                break;
            }
        out.push_back(mapped);
    }
    return out;
}

// Widens each char without decoding it, so the text must be plain ASCII; UTF-8 needs UTF8ToString.
String ASCIIToString(std::string_view AText) { return String(AText.begin(), AText.end()); }

// ---- Case -----------------------------------------------------------------------------------------------------------

char16_t UpperCaseChar(char16_t AChar)
{
    if (AChar < 0x80)
        return (AChar >= 'a' && AChar <= 'z') ? char16_t(AChar - 32) : AChar;
    if (IsSurrogate(AChar))
        return AChar;
    const UChar32 up = u_toupper(AChar);
    // A result that does not fit into one 16-bit unit is dropped in favour of the original
    // character.
    return up <= 0xFFFF ? static_cast<char16_t>(up) : AChar;
}

char16_t LowerCaseChar(char16_t AChar)
{
    if (AChar < 0x80)
        return (AChar >= 'A' && AChar <= 'Z') ? char16_t(AChar + 32) : AChar;
    if (IsSurrogate(AChar))
        return AChar;
    const UChar32 low = u_tolower(AChar);
    return low <= 0xFFFF ? static_cast<char16_t>(low) : AChar;
}

String UpperCase(std::u16string_view AText)
{
    String out(AText);
    for (auto& c : out)
        c = UpperCaseChar(c);
    return out;
}

String LowerCase(std::u16string_view AText)
{
    String out(AText);
    for (auto& c : out)
        c = LowerCaseChar(c);
    return out;
}

// Compares the upper-case forms unit by unit, with a shorter text before a longer one that starts
// with it. Folding to upper case affects the order: "_" (0x5F) sorts behind the letters A to Z,
// whereas with lower case it would come before them.
int CompareText(std::u16string_view A, std::u16string_view B)
{
    const size_t n = std::min(A.size(), B.size());
    for (size_t i = 0; i < n; ++i) {
        const char16_t a = UpperCaseChar(A[i]), b = UpperCaseChar(B[i]);
        if (a != b)
            return a < b ? -1 : 1;
    }
    return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

// Folding keeps the length, so texts of different length cannot be equal and are told apart
// without a comparison.
bool SameText(std::u16string_view A, std::u16string_view B) { return A.size() == B.size() && CompareText(A, B) == 0; }

// Folds only a to z, so "é" and "É" stay different. The order is otherwise built as in
// CompareText.
int CompareTextASCII(std::u16string_view A, std::u16string_view B)
{
    const size_t n = std::min(A.size(), B.size());
    for (size_t i = 0; i < n; ++i) {
        char16_t a = A[i], b = B[i];
        if (a >= 'a' && a <= 'z')
            a -= 32;
        if (b >= 'a' && b <= 'z')
            b -= 32;
        if (a != b)
            return a < b ? -1 : 1;
    }
    return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

// Works on bytes. Those of 0x80 and above are compared exactly, so UTF-8 text can be passed, with
// case ignored for ASCII letters only.
bool SameTextASCII(std::string_view A, std::string_view B)
{
    if (A.size() != B.size())
        return false;
    for (size_t i = 0; i < A.size(); ++i) {
        char a = A[i], b = B[i];
        if (a >= 'a' && a <= 'z')
            a -= 32;
        if (b >= 'a' && b <= 'z')
            b -= 32;
        if (a != b)
            return false;
    }
    return true;
}

bool SameChar(char16_t A, char16_t B, bool ACaseSensitive)
{
    return A == B || (!ACaseSensitive && UpperCaseChar(A) == UpperCaseChar(B));
}

// ---- Character sets -------------------------------------------------------------------------------------------------

TCVNCharSet::TCVNCharSet() { FBitmap.SetBitCount(256); }

// Bits are numbered from 1, so character c has bit c + 1: U+0000 uses bit 1 and U+00FF uses bit
// 256, the last one. The other methods must use the same shift. Characters from U+0100 on are
// ignored without an error.
void TCVNCharSet::AddChar(char16_t AValue)
{
    if (AValue < 256)
        FBitmap.SetBit(AValue + 1);
}

void TCVNCharSet::RemoveChar(char16_t AValue)
{
    if (AValue < 256)
        FBitmap.ClearBit(AValue + 1);
}

// Both ends belong to the range. The part from U+0100 on is cut off, and a range whose start lies
// behind its end adds nothing.
void TCVNCharSet::AddCharRange(char16_t AFromValue, char16_t AToValue)
{
    for (int c = AFromValue; c <= AToValue && c < 256; ++c)
        FBitmap.SetBit(c + 1);
}

// The limit is tested first, so characters from U+0100 on are never members and never reach the
// bitmap.
bool TCVNCharSet::CharInSet(char16_t AValue) const { return AValue < 256 && FBitmap.BitSet(AValue + 1); }

String TCVNCharSet::AsString() const
{
    String out;
    // Carries the search position from one NextBitSet call to the next. Subtracting 1 turns the
    // bit number back into the character.
    int bit = 0;
    while (FBitmap.NextBitSet(bit))
        out.push_back(static_cast<char16_t>(bit - 1));
    return out;
}

namespace {
TCVNCharSet MakeCharSet(std::initializer_list<std::pair<char16_t, char16_t>> ARanges)
{
    TCVNCharSet set;
    for (const auto& [from, to] : ARanges)
        set.AddCharRange(from, to);
    return set;
}
} // namespace

// Like the other sets below, this one is built at the first call and then shared by all callers;
// the language makes the initialisation of a local static thread-safe.
const TCVNCharSet& IdentifierStartChars()
{
    static const TCVNCharSet set = MakeCharSet({{'_', '_'}, {'A', 'Z'}, {'a', 'z'}});
    return set;
}

const TCVNCharSet& DigitChars()
{
    static const TCVNCharSet set = MakeCharSet({{'0', '9'}});
    return set;
}

const TCVNCharSet& HexDigitChars()
{
    static const TCVNCharSet set = MakeCharSet({{'0', '9'}, {'A', 'F'}, {'a', 'f'}});
    return set;
}

const TCVNCharSet& LineBreakChars()
{
    static const TCVNCharSet set = MakeCharSet({{10, 10}, {13, 13}});
    return set;
}

// The letters that FormatMessageParams accepts after a percent sign.
const TCVNCharSet& PlaceholderChars()
{
    static const TCVNCharSet set = MakeCharSet({{'s', 's'}, {'S', 'S'}});
    return set;
}

bool IsIdentifierStartChar(char16_t AChar) { return IdentifierStartChars().CharInSet(AChar); }
bool IsDigitChar(char16_t AChar) { return DigitChars().CharInSet(AChar); }

// ---- Numbers, Booleans, hexadecimal ---------------------------------------------------------------------------------

String IntegerToStr(int32_t AValue) { return IntToStr(AValue); }

String IntToStr(int64_t AValue)
{
    // The longest value, -9223372036854775808, has 20 characters. to_chars writes no terminating
    // zero, so the string is built from the end pointer.
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof(buf), AValue);
    return String(buf, res.ptr);
}

String ByteToHex(uint8_t AValue) { return {char16_t(HexDigits[AValue >> 4]), char16_t(HexDigits[AValue & 0xF])}; }

String Int32ToHex(int32_t AValue)
{
    // The shift works on the unsigned value so that the sign bit is not copied in; -1 gives
    // "FFFFFFFF". The result always has eight digits.
    const auto v = static_cast<uint32_t>(AValue);
    String out(8, u'0');
    for (int i = 0; i < 8; ++i)
        out[i] = char16_t(HexDigits[(v >> (28 - 4 * i)) & 0xF]);
    return out;
}

String BytesToHex(const void* AData, size_t ASize)
{
    const auto* p = static_cast<const uint8_t*>(AData);
    String out;
    out.resize(ASize * 2);
    for (size_t i = 0; i < ASize; ++i) {
        out[2 * i] = char16_t(HexDigits[p[i] >> 4]);
        out[2 * i + 1] = char16_t(HexDigits[p[i] & 0xF]);
    }
    return out;
}

String BytesToHex(const TBytes& ABytes) { return BytesToHex(ABytes.data(), ABytes.size()); }

// Accepts digits of either case but no blanks or prefix. The bytes are collected in a local array,
// so ABytes is empty whenever the result is false. Empty text is valid and gives no bytes.
bool HexToBytes(std::u16string_view AText, TBytes& ABytes)
{
    ABytes.clear();
    if (AText.size() % 2 != 0)
        return false;
    TBytes bytes;
    bytes.reserve(AText.size() / 2);
    for (size_t i = 0; i < AText.size(); i += 2) {
        const int hi = HexValue(AText[i]), lo = HexValue(AText[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    ABytes = std::move(bytes);
    return true;
}

// Reads a decimal number with an optional minus sign, or a hexadecimal one after "$". Malformed
// text gives false and AValue 0, but a well-formed number that is too large throws EConvertError.
// This also holds for the callers IsInteger, TryParseCharCode and IsCharCode. Blanks and a plus
// sign are not accepted.
bool TryParseInteger(std::u16string_view AText, int64_t& AValue)
{
    AValue = 0;
    if (AText.empty())
        return false;
    if (AText[0] == '$') {
        if (AText.size() == 1)
            return false;
        uint64_t v = 0;
        int significant = 0;
        for (size_t i = 1; i < AText.size(); ++i) {
            const int h = HexValue(AText[i]);
            if (h < 0)
                return false;
            // Counts digits from the first one that is not zero, so leading zeros do not use up
            // the 16 digits that fit into 64 bits.
            if (v != 0 || h != 0)
                ++significant;
            v = (v << 4) | static_cast<uint64_t>(h);
            if (significant > 16)
                throw EConvertError(
                    FormatMessageParams(u"'%s' is out of the range of a 64-bit integer", {String(AText)}));
        }
        // Sixteen hexadecimal digits are the two's-complement bit pattern of the value.
        AValue = static_cast<int64_t>(v);
        return true;
    }
    size_t i = 0;
    const bool negative = AText[0] == '-';
    if (negative)
        i = 1;
    if (i == AText.size())
        return false;
    // All characters are checked before any value is computed, so an overlong number followed by a
    // letter gives false and does not throw.
    for (size_t k = i; k < AText.size(); ++k)
        if (AText[k] < '0' || AText[k] > '9')
            return false;
    uint64_t v = 0;
    // The negative side reaches one further, to 2^63.
    const uint64_t limit = negative ? uint64_t(9223372036854775807ULL) + 1 : uint64_t(9223372036854775807ULL);
    for (; i < AText.size(); ++i) {
        const unsigned d = AText[i] - '0';
        // Tests before multiplying, so v cannot overflow. For a positive number with v =
        // 922337203685477580, the next digit 7 gives the bound 922337203685477580 and passes,
        // while 8 gives 922337203685477579 and is refused.
        if (v > (limit - d) / 10)
            throw EConvertError(FormatMessageParams(u"'%s' is out of the range of a 64-bit integer", {String(AText)}));
        v = v * 10 + d;
    }
    // The negation is done on the unsigned value, because 2^63 has no positive counterpart in
    // int64_t.
    AValue = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    return true;
}

// Unlike TryParseInteger, this knows no "$" form and returns false for a value out of range.
// AValue is meaningful only when the result is true: for "12x" it is set to 12 although the text
// is refused.
bool TryParseInt32(std::string_view AText, int32_t& AValue)
{
    const char* end = AText.data() + AText.size();
    const auto [at, error] = std::from_chars(AText.data(), end, AValue);
    return !AText.empty() && error == std::errc() && at == end;
}

bool IsInteger(std::u16string_view AText)
{
    int64_t v;
    return TryParseInteger(AText, v);
}

// The number behind the "#" may be decimal or hexadecimal, so "#65" and "#$41" both give "A". Only
// the low 16 bits are kept.
bool TryParseCharCode(std::u16string_view AText, char16_t& ACode)
{
    if (AText.empty() || AText[0] != '#')
        return false;
    int64_t v;
    if (!TryParseInteger(AText.substr(1), v))
        return false;
    ACode = static_cast<char16_t>(v & 0xFFFF);
    return true;
}

// The "#" is optional here, whereas TryParseCharCode demands it, and the value has to lie within
// 0..65535.
bool IsCharCode(std::u16string_view AText)
{
    if (!AText.empty() && AText[0] == '#')
        AText.remove_prefix(1);
    int64_t v;
    return TryParseInteger(AText, v) && v >= 0 && v <= 65535;
}

String BooleanToStr(bool AValue) { return AValue ? u"true" : u"false"; }

// Ignores the case of ASCII letters but not blanks around the word. AValue is left alone when the
// result is false.
bool TryParseBoolean(std::u16string_view AText, bool& AValue)
{
    if (CompareTextASCII(AText, u"true") == 0) {
        AValue = true;
        return true;
    }
    if (CompareTextASCII(AText, u"false") == 0) {
        AValue = false;
        return true;
    }
    return false;
}

bool IsBoolean(std::u16string_view AText)
{
    bool b;
    return TryParseBoolean(AText, b);
}

// Rounds to 15 significant digits, which hides binary noise: 0.1 + 0.2 gives "0.3". The text may
// therefore not read back as exactly the same double. Negative zero is written as "0".
String FloatToInvariantStr(double AValue)
{
    if (!std::isfinite(AValue))
        return NonFiniteText(AValue);
    if (AValue == 0)
        return u"0";
    const DecimalDigits d = ToDecimalDigits(AValue, 15);
    std::string out = AValue < 0 ? "-" : "";
    // Fixed notation while the integer part has at most 15 digits and the value is at least 0.00001.
    if (d.Exponent < 15 && d.Exponent >= -5) {
        // Exactly as many decimals as there are digits behind the point, so LayoutFixed has
        // nothing to round here. 1234.5 has five digits and exponent 3, which gives one decimal.
        const int decimals = std::max(0, static_cast<int>(d.Digits.size()) - 1 - d.Exponent);
        out += LayoutFixed(d, decimals);
    } else {
        // One digit goes before the point, and the point is left out when no digit follows: 1e15
        // becomes "1E15" and 0.0000015 becomes "1.5E-6".
        out.push_back(d.Digits[0]);
        if (d.Digits.size() > 1) {
            out.push_back('.');
            out.append(d.Digits, 1);
        }
        out += "E" + std::to_string(d.Exponent);
    }
    return ASCIIToString(out);
}

String FloatToFixedStr(double AValue, int ADigits)
{
    if (!std::isfinite(AValue))
        return NonFiniteText(AValue);
    if (ADigits < 0)
        ADigits = 0;
    // Precision 18: beyond 18 integer digits the general form is used.
    if (std::fabs(AValue) >= 1e18)
        return FloatToInvariantStr(AValue);
    if (AValue == 0)
        return ASCIIToString(LayoutFixed({"0", 0}, ADigits));
    // Rounding works on 18 digits of the stored binary value, not on its shortest text. The double
    // nearest to 1.005 starts with 1.00499999999999989, so two decimals give "1.00".
    const std::string text = LayoutFixed(ToDecimalDigits(AValue, 18), ADigits);
    // A value that rounds to zero loses its sign: -0.004 with two decimals is "0.00", not "-0.00".
    return ASCIIToString(AValue < 0 && !IsAllZeroDigits(text) ? "-" + text : text);
}

bool TryParseFloat(std::u16string_view AText, double& AValue)
{
    std::string number;
    // The scan also keeps out words such as "inf" and "nan", which from_chars would accept.
    if (!ScanNumber(AText, number))
        return false;
    double v = 0;
    const auto res = std::from_chars(number.data(), number.data() + number.size(), v);
    // A value outside the range of a double gives false. AValue is written only on success.
    if (res.ec != std::errc() || res.ptr != number.data() + number.size())
        return false;
    AValue = v;
    return true;
}

bool IsFloat(std::u16string_view AText)
{
    double v;
    return TryParseFloat(AText, v);
}

String CurrencyToStr(Currency AValue, int ADecimals)
{
    const bool negative = AValue.Scaled < 0;
    // The magnitude is taken in unsigned arithmetic, because the lowest 64-bit value cannot be
    // negated as a signed number.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(AValue.Scaled) : static_cast<uint64_t>(AValue.Scaled);
    std::string text = (negative ? "-" : "") + std::to_string(magnitude / 10000);
    // Adding 10000 keeps the leading zeros of the fraction. For 10050 units the remainder is 50,
    // "10050" without its first character is "0050", and dropping trailing zeros gives "1.005".
    std::string frac = std::to_string(10000 + magnitude % 10000).substr(1);
    while (!frac.empty() && frac.back() == '0')
        frac.pop_back();
    if (!frac.empty())
        text += "." + frac;
    String out = ASCIIToString(text);
    // ADecimals is a minimum: further decimals are kept. Zero is left out, because
    // PadDecimalPlaces would put a bare point behind a whole number.
    if (ADecimals != 0)
        out = PadDecimalPlaces(out, ADecimals, u'.');
    return out;
}

// Works on the decimal digits and never goes through a double, so no binary rounding gets in. For
// "12.34565" the digits are 1234565 and exp10 is -5; scaling makes it -1, the last digit 5 is
// dropped and rounds up, and the result is 123457 units, which is 12.3457. AValue is set only on
// success.
bool TryParseCurrency(std::u16string_view AText, Currency& AValue)
{
    std::string number;
    if (!ScanNumber(AText, number))
        return false;
    size_t i = 0;
    // ScanNumber has made sure of at least one digit, so number is not empty.
    const bool negative = number[0] == '-';
    if (negative)
        i = 1;
    std::string digits;
    int exp10 = 0; // value = digits x 10^exp10
    bool fraction = false;
    for (; i < number.size() && number[i] != 'e'; ++i) {
        if (number[i] == '.') {
            fraction = true;
            continue;
        }
        // Leading zeros are not stored, so that the number of digits shows the size of the value.
        // Behind the point they still count for the exponent: "0.005" gives digit 5 with exp10 -3.
        if (digits.empty() && number[i] == '0') {
            if (fraction)
                --exp10;
            continue;
        }
        digits.push_back(number[i]);
        if (fraction)
            --exp10;
    }
    if (i < number.size()) {
        int e = 0;
        const auto res = std::from_chars(number.data() + i + 1, number.data() + number.size(), e);
        if (res.ec != std::errc())
            return false;
        exp10 += e;
    }
    exp10 += 4; // scale to units of 1/10000
    if (digits.empty()) {
        AValue = Currency(0);
        return true;
    }
    // Digits beyond the scale are rounded half away from zero.
    bool roundUp = false;
    if (exp10 < 0) {
        const long drop = -static_cast<long>(exp10);
        // If more digits are dropped than exist, the value is below a tenth of a unit and becomes
        // zero. If exactly all are dropped, the first digit still decides: "0.00005" rounds up to
        // one unit.
        if (drop > static_cast<long>(digits.size())) {
            digits.clear();
        } else {
            roundUp = digits[digits.size() - drop] >= '5';
            digits.resize(digits.size() - drop);
        }
        exp10 = 0;
    }
    // A 64-bit integer has at most 19 digits. Refusing longer values here also bounds the loop
    // that appends zeros and keeps v far inside 128 bits.
    if (static_cast<long>(digits.size()) + exp10 > 19)
        return false;
    unsigned __int128 v = 0;
    for (char c : digits)
        v = v * 10 + static_cast<unsigned>(c - '0');
    for (int k = 0; k < exp10; ++k)
        v *= 10;
    if (roundUp)
        v += 1;
    const unsigned __int128 limit = negative ? (unsigned __int128)(9223372036854775807ULL) + 1
                                             : (unsigned __int128)(9223372036854775807ULL);
    // Compared only after rounding, since the added unit may be what exceeds the limit.
    if (v > limit)
        return false;
    AValue = Currency(negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(v)) : static_cast<int64_t>(v));
    return true;
}

Currency StrToCurrency(std::u16string_view AText)
{
    Currency value;
    if (!TryParseCurrency(AText, value))
        throw EConvertError(FormatMessageParams(u"'%s' is not a valid currency value", {String(AText)}));
    return value;
}

// ---- Quoting and shaping --------------------------------------------------------------------------------------------

String QuoteString(std::u16string_view AText, char16_t AQuote)
{
    String out;
    out.reserve(AText.size() + 2);
    out.push_back(AQuote);
    for (char16_t c : AText) {
        if (c == AQuote)
            out.push_back(AQuote);
        out.push_back(c);
    }
    out.push_back(AQuote);
    return out;
}

String UnquoteString(std::u16string_view AText, char16_t AQuote)
{
    // Text that is not enclosed on both sides comes back unchanged, with doubled quotes inside
    // left as they are. The length test keeps a single quote character from serving as both ends.
    if (AText.size() < 2 || AText.front() != AQuote || AText.back() != AQuote)
        return String(AText);
    // The enclosing quotes come off first, so that a quoted quote character ("''''") gives that character.
    return UndoubleQuotes(AQuote, AText.substr(1, AText.size() - 2));
}

String UndoubleQuotes(char16_t AQuote, std::u16string_view AText)
{
    String out;
    out.reserve(AText.size());
    size_t i = AText.size();
    // Runs from the end to the start and turns each pair of quotes into one, so the result is
    // built backwards and reversed at the end. A quote without a partner is kept: three in a row
    // give two.
    while (i > 0) {
        if (AText[i - 1] == AQuote && i >= 2 && AText[i - 2] == AQuote) {
            out.push_back(AQuote);
            i -= 2;
        } else {
            out.push_back(AText[i - 1]);
            --i;
        }
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// Only a blank starts a new word, not a tab or a hyphen. The other letters keep their case, so
// "hello wORLD" becomes "Hello WORLD".
String CapitalizeWords(std::u16string_view AText)
{
    String out(AText);
    bool atStart = true;
    for (auto& c : out) {
        if (c == ' ') {
            atStart = true;
            continue;
        }
        if (atStart)
            c = UpperCaseChar(c);
        atStart = false;
    }
    return out;
}

void AppendDelimited(std::u16string_view AValue, String& AList, std::u16string_view ADelimiter)
{
    // The delimiter depends on whether the list already has text, not on the number of values
    // added. Empty values at the start therefore leave no trace: "" and "a" give "a", while "a",
    // "" and "b" with a comma give "a,,b".
    if (!AList.empty())
        AList += ADelimiter;
    AList += AValue;
}

String JoinStrings(const TStringArray& AStrings, std::u16string_view ADelimiter)
{
    String out;
    for (const auto& s : AStrings)
        AppendDelimited(s, out, ADelimiter);
    return out;
}

String RemoveWhitespace(std::u16string_view AText)
{
    String out;
    out.reserve(AText.size());
    // Removes tab, line feed, carriage return and blank anywhere in the text; other Unicode
    // spaces, such as the no-break space, stay.
    for (char16_t c : AText)
        if (c != 9 && c != 10 && c != 13 && c != 32)
            out.push_back(c);
    return out;
}

// The result has exactly ALength characters, so longer text is cut: "abcdef" with length 4 gives
// "abcd". A negative length counts as 0.
String PadRight(std::u16string_view AText, int ALength, char16_t AChar)
{
    if (ALength < 0)
        ALength = 0;
    String out(AText.substr(0, static_cast<size_t>(ALength)));
    out.resize(static_cast<size_t>(ALength), AChar);
    return out;
}

// Never cuts, unlike PadRight. A sign gets no special treatment: "-5" with length 4 becomes
// "00-5".
String PadLeftZeros(std::u16string_view AText, int ALength)
{
    if (static_cast<int>(AText.size()) >= ALength)
        return String(AText);
    return String(ALength - AText.size(), u'0') + String(AText);
}

// Only adds zeros; surplus decimals are neither cut nor rounded. The last separator in the text
// counts, and one is added when there is none, so "3" with two decimals becomes "3.00".
String PadDecimalPlaces(std::u16string_view AText, int ADecimals, char16_t ASeparator)
{
    String out(AText);
    const size_t sep = out.rfind(ASeparator);
    if (sep == String::npos) {
        out.push_back(ASeparator);
        out.append(static_cast<size_t>(std::max(ADecimals, 0)), u'0');
        return out;
    }
    const int following = static_cast<int>(out.size() - sep - 1);
    if (following < ADecimals)
        out.append(static_cast<size_t>(ADecimals - following), u'0');
    return out;
}

// Strips blanks and all control characters below 33 from both ends. The result points into the
// caller's text and is valid only as long as that text is; TrimText returns a copy.
std::u16string_view TrimTextView(std::u16string_view AText)
{
    size_t b = 0, e = AText.size();
    while (b < e && AText[b] < 33)
        ++b;
    while (e > b && AText[e - 1] < 33)
        --e;
    return AText.substr(b, e - b);
}

String TrimText(std::u16string_view AText)
{
    return String(TrimTextView(AText));
}

String RepeatStr(std::u16string_view AText, int ACount)
{
    String out;
    if (ACount > 0) {
        out.reserve(AText.size() * static_cast<size_t>(ACount));
        for (int i = 0; i < ACount; ++i)
            out += AText;
    }
    return out;
}

// ---- Tokens and search ----------------------------------------------------------------------------------------------

void ExtractToken(String& AText, std::u16string_view ADelimiter, String& AToken)
{
    // An empty delimiter would be found at position 0 and never use up any text, so it counts as
    // not found.
    const size_t p = ADelimiter.empty() ? String::npos : AText.find(ADelimiter);
    if (p == String::npos) {
        AToken = std::move(AText);
        AText.clear();
        return;
    }
    AToken = AText.substr(0, p);
    AText.erase(0, p + ADelimiter.size());
}

void ExtractAnsiToken(std::string& AText, std::string_view ADelimiter, std::string& AToken)
{
    const size_t p = ADelimiter.empty() ? std::string::npos : AText.find(ADelimiter);
    if (p == std::string::npos) {
        AToken = std::move(AText);
        AText.clear();
        return;
    }
    AToken = AText.substr(0, p);
    AText.erase(0, p + ADelimiter.size());
}

// Splits at the last delimiter: "a;b;c" gives the token "c" and leaves "a;b". The token is copied
// before AText is cut.
void ExtractLastToken(String& AText, std::u16string_view ADelimiter, String& AToken)
{
    const size_t p = ADelimiter.empty() ? String::npos : AText.rfind(ADelimiter);
    if (p == String::npos) {
        AToken = std::move(AText);
        AText.clear();
        return;
    }
    AToken = AText.substr(p + ADelimiter.size());
    AText.resize(p);
}

// Positions count from 1, and 0 means not found. AFrom is the highest position at which a match
// may start, and 0 or less searches the whole text: "a" in "banana" with AFrom 3 is found at 2.
int LastPos(std::u16string_view ASubstring, std::u16string_view AText, int AFrom)
{
    if (ASubstring.empty() || AText.empty())
        return 0;
    const size_t from = AFrom <= 0 ? String::npos : static_cast<size_t>(AFrom - 1);
    const size_t p = AText.rfind(ASubstring, from);
    return p == String::npos ? 0 : static_cast<int>(p) + 1;
}

// Positions count from 1, AEndPos is the last character a match may cover, and 0 means not found.
// A negative or too large AEndPos means the end of the text. Searching backwards gives the match
// with the highest start.
int SearchText(std::u16string_view AText, std::u16string_view ASubstring, bool ACaseSensitive, bool AForward,
               int AStartPos, int AEndPos)
{
    const int len = static_cast<int>(AText.size());
    const int sub = static_cast<int>(ASubstring.size());
    if (AEndPos < 0 || AEndPos > len)
        AEndPos = len;
    if (AStartPos < 1)
        AStartPos = 1;
    // With an end of 10 and three characters to find, the last start is 8. A search text longer
    // than the range puts this below AStartPos, so neither loop runs and matchesAt never reads
    // outside the text.
    const int lastStart = AEndPos - sub + 1; // highest start that keeps the match within the range
    if (sub == 0)
        return AStartPos <= AEndPos ? (AForward ? AStartPos : AEndPos) : 0;
    auto matchesAt = [&](int pos) {
        for (int k = 0; k < sub; ++k)
            if (!SameChar(AText[pos - 1 + k], ASubstring[k], ACaseSensitive))
                return false;
        return true;
    };
    if (AForward) {
        for (int pos = AStartPos; pos <= lastStart; ++pos)
            if (matchesAt(pos))
                return pos;
    } else {
        for (int pos = lastStart; pos >= AStartPos; --pos)
            if (matchesAt(pos))
                return pos;
    }
    return 0;
}

// Only "*" is special; it stands for any number of characters, including none. An empty mask
// matches nothing, not even empty text.
bool MatchesWildcard(std::u16string_view AText, std::u16string_view AMask, char16_t AEscapeChar, bool ACaseSensitive)
{
    const size_t tlen = AText.size(), mlen = AMask.size();
    if (mlen == 0)
        return false;
    size_t ti = 0, mi = 0;
    size_t starMi = String::npos, starTi = 0;
    for (;;) {
        // mi always points at an unescaped mask position here.
        if (ti == tlen) {
            // Once the text is used up, only a "*" that is the mask's last character can still match.
            return mi == mlen || (mi == mlen - 1 && AMask[mi] == '*');
        }
        if (mi < mlen && AMask[mi] == '*') {
            if (mi == mlen - 1)
                return true;
            // Only the latest "*" is remembered, since an earlier one never has to take more once
            // a later one is reached. Matching "abcbd" with "a*bd", the "b" fits at the second
            // character, "d" then fails on "c", and after two retries "bd" matches at the end.
            starMi = mi;
            starTi = ti;
            ++mi;
            continue;
        }
        if (mi < mlen) {
            size_t next = mi;
            // The character after the escape character is compared literally, so an escaped "*"
            // matches only a star. An escape character at the very end of the mask stands for
            // itself, and 0 switches escaping off.
            if (AEscapeChar != 0 && AMask[mi] == AEscapeChar && mi + 1 < mlen)
                ++next;
            if (SameChar(AText[ti], AMask[next], ACaseSensitive)) {
                ++ti;
                mi = next + 1;
                continue;
            }
        }
        // Mismatch (or mask used up with text left): the last "*" absorbs one more character.
        if (starMi == String::npos)
            return false;
        ++starTi;
        ti = starTi;
        mi = starMi + 1;
    }
}

// ---- Escaping -------------------------------------------------------------------------------------------------------

namespace {

bool KeepsUnescaped(char16_t c)
{
    if (c == 0x2028 || c == 0x2029)
        return false; // they end string literals in older JavaScript engines
    switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_CONNECTOR_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
        return true;
    default:
        // Control, format, private-use and unassigned characters end up here, as do combining
        // marks. They are escaped unless Unicode counts them as white space.
        return u_isUWhiteSpace(c);
    }
}

} // namespace

// Appends only the content; the caller adds the enclosing double quotes. A single quote is not
// escaped, so the result does not belong inside single quotes.
void AppendEscapedJSString(String& ADest, std::u16string_view AText)
{
    for (char16_t c : AText) {
        if (c < 32) {
            AppendHex4(ADest, c);
        } else if (c == '"' || c == '/' || c == '\\') {
            ADest.push_back('\\');
            ADest.push_back(c);
        } else if (c < 127) {
            ADest.push_back(c);
        } else if (!IsSurrogate(c) && KeepsUnescaped(c)) {
            ADest.push_back(c);
        } else {
            AppendHex4(ADest, c);
        }
    }
}

String EscapeJSString(std::u16string_view AText, String* ABuilder)
{
    String local;
    // A builder passed in serves as the working buffer and can be reused between calls. Its old
    // content is lost, so AText must not refer to it; the result is returned as a copy.
    String& out = ABuilder ? *ABuilder : local;
    out.clear();
    out.reserve(AText.size() + 8);
    AppendEscapedJSString(out, AText);
    return out;
}

String UnescapeJSString(std::u16string_view AText, String* ABuilder)
{
    String local;
    String& out = ABuilder ? *ABuilder : local;
    out.clear();
    out.reserve(AText.size());
    const size_t n = AText.size();
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = AText[i];
        // A backslash as the very last character has nothing to escape and is kept.
        if (c != '\\' || i + 1 == n) {
            out.push_back(c);
            continue;
        }
        const char16_t e = AText[++i];
        switch (e) {
        case 'n': out.push_back(10); break;
        case 't': out.push_back(9); break;
        case 'r': out.push_back(13); break;
        case 'b': out.push_back(8); break;
        case 'f': out.push_back(12); break;
        case 'u': {
            unsigned code = 0;
            size_t k = 0;
            for (; k < 4 && i + 1 < n; ++k) {
                const int h = HexValue(AText[i + 1]);
                if (h < 0)
                    throw EConvertError(FormatMessageParams(u"Invalid escape sequence '\\u%s' in '%s'",
                                                            {String(AText.substr(i + 1 - k, k + 1)), String(AText)}));
                code = code * 16 + static_cast<unsigned>(h);
                ++i;
            }
            out.push_back(static_cast<char16_t>(code));
            break;
        }
        default: out.push_back(e); break; // quotation mark, "/", backslash and anything else: the character
        }
    }
    return out;
}

// ---- Formatting -----------------------------------------------------------------------------------------------------

String FormatMessageParams(std::u16string_view AText, const TStringArray& AParams)
{
    String out;
    out.reserve(AText.size() + 32);
    size_t used = 0;
    const size_t n = AText.size();
    for (size_t i = 0; i < n; ++i) {
        if (AText[i] == '%' && i + 1 < n && PlaceholderChars().CharInSet(AText[i + 1]) && used < AParams.size()) {
            out += AParams[used++];
            ++i;
            continue;
        }
        out.push_back(AText[i]);
    }
    return out;
}

// ---- Sorting, identifiers, wrapping ---------------------------------------------------------------------------------

int CompareStrings(std::u16string_view A, std::u16string_view B)
{
    const int c = A.compare(B);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void SortStrings(TStringArray& AArray)
{
    if (AArray.size() < 2)
        return;
    // The sort is not stable, which does not show, because strings that compare equal here are
    // identical.
    std::sort(AArray.begin(), AArray.end(), [](const String& a, const String& b) { return CompareStrings(a, b) < 0; });
}

namespace {

// Advances the character at APos, carrying into the left; false when the carry runs off the first character.
bool AdvanceAt(String& AIdentifier, int APos, bool AWithDigits)
{
    char16_t& c = AIdentifier[APos];
    if ((c >= 'a' && c <= 'y') || (c >= 'A' && c <= 'Y') || (c >= '0' && c <= '8')) {
        ++c;
        return true;
    }
    if (c == 'z') {
        c = 'A';
        return true;
    }
    // "Z" is the last character of the cycle. The left neighbour is advanced first, and this
    // position is reset only if that worked, so a failed carry leaves the whole identifier
    // unchanged.
    if (c == 'Z') {
        if (APos == 0 || !AdvanceAt(AIdentifier, APos - 1, AWithDigits))
            return false;
        AIdentifier[APos] = AWithDigits ? '0' : 'a';
        return true;
    }
    // Digits come before the letters in the cycle, so with digits a position runs 0 to 9, a to z,
    // A to Z.
    c = 'a'; // "9" and any other character
    return true;
}

} // namespace

// Steps to the next name in a fixed order: "aZ" becomes "b0" with digits and "ba" without. ALength
// receives the new length.
void IncrementIdentifier(String& AIdentifier, int& ALength, bool AWithDigits)
{
    if (AIdentifier.empty()) {
        AIdentifier = u"a";
        ALength = 1;
        return;
    }
    if (!AdvanceAt(AIdentifier, static_cast<int>(AIdentifier.size()) - 1, AWithDigits)) {
        // All characters were "Z", so the name grows by one: "ZZ" becomes "a00" with digits and
        // "aaa" without. The first character is always a letter, because an identifier must not
        // start with a digit.
        const size_t len = AIdentifier.size() + 1;
        AIdentifier.assign(len, AWithDigits ? u'0' : u'a');
        AIdentifier[0] = 'a';
    }
    ALength = static_cast<int>(AIdentifier.size());
}

// Copies the text and puts in line breaks once a line has reached AMaxLength. With "aaa bbb ccc",
// a blank as break character, a line feed as break and length 5, each blank is replaced and the
// result has three lines. Without AForce, a stretch that has no break character stays whole,
// however long it is.
String WrapText(std::u16string_view AText, std::u16string_view ALineBreak, const TCVNCharSet& ABreakChars, bool AForce,
                int AMaxLength)
{
    String out;
    out.reserve(AText.size() + AText.size() / 8);
    int column = 0;
    bool remembered = false;
    size_t breakPos = 0;
    const int breakLen = static_cast<int>(ALineBreak.size());
    for (char16_t c : AText) {
        bool currentIsBreak = false;
        if (c == 13 || c == 10) {
            column = 0;
        } else if (ABreakChars.CharInSet(c)) {
            remembered = true;
            currentIsBreak = true;
            // An index into the output, not the input, because breaks already inserted have
            // shifted the text. The break character itself is appended further down.
            breakPos = out.size();
        }
        if (column >= AMaxLength && (remembered || AForce)) {
            if (remembered && !currentIsBreak) {
                out.push_back(c);
                // The line break takes the place of the remembered character, and the text behind
                // it moves to the new line. The column therefore restarts with the length of that
                // text plus the length of the break.
                out.replace(breakPos, 1, ALineBreak);
                column = breakLen + static_cast<int>(out.size() - breakPos - ALineBreak.size());
            } else if (AForce) {
                out.push_back(c);
                out += ALineBreak;
                column = breakLen;
            } else {
                // The current character is itself a break character and is replaced by the line
                // break.
                out += ALineBreak;
                column = breakLen;
            }
            remembered = false;
        } else {
            out.push_back(c);
        }
        ++column;
    }
    return out;
}
