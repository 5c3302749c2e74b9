// The text type of the code base (UTF-16 String), its conversions to UTF-8 and Windows-1252, case folding, and the
// number, quoting, token, search, wildcard, escaping and message-formatting routines every unit relies on.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/cvnbitmap.h"

// Text of the web server, the language side and the SQL engine. Positions and lengths count UTF-16 code units.
using String = std::u16string;
// Byte strings: raw HTTP buffers, the ISAM engine, single-byte texts.
using AnsiString = std::string;
using TBytes = std::vector<uint8_t>;
using TStringArray = std::vector<String>;

// Fixed-point currency: an Int64 holding the value times 10,000.
struct Currency {
    int64_t Scaled = 0;

    constexpr Currency() = default;
    constexpr explicit Currency(int64_t AScaled) : Scaled(AScaled) {}
    static constexpr int64_t Scale = 10000;
    static constexpr Currency FromInt(int64_t AValue) { return Currency(AValue * Scale); }
    static Currency FromDouble(double AValue); // rounds half away from zero; raises EConvertError when out of range
    double ToDouble() const { return static_cast<double>(Scaled) / Scale; }
    friend constexpr auto operator<=>(const Currency&, const Currency&) = default;
};

// ---- Conversions --------------------------------------------------------------------------------------------------

// Invalid UTF-8 (bad, truncated, overlong or surrogate sequences) becomes U+FFFD, one per maximal bad subpart.
String UTF8ToString(std::string_view AText);
// Lone surrogates become U+FFFD.
std::string StringToUTF8(std::u16string_view AText);
// Windows-1252 (the system's single-byte code page). Bytes it leaves undefined map to the same code point.
String AnsiToString(std::string_view AText);
// Characters Windows-1252 cannot hold become "?".
std::string StringToAnsi(std::u16string_view AText);
// Text that is known to be ASCII (literals, numbers).
String ASCIIToString(std::string_view AText);
// UTF-16 code units from a code point (one or two units).
void AppendCodePoint(String& ADest, char32_t ACodePoint);

// ---- Case -----------------------------------------------------------------------------------------------------------
// One fixed, locale-independent folding (simple upper-case mapping per code unit) for every case-insensitive name.

char16_t UpperCaseChar(char16_t AChar);
char16_t LowerCaseChar(char16_t AChar);
String UpperCase(std::u16string_view AText);
String LowerCase(std::u16string_view AText);
// Ordinal comparison of the folded texts: -1, 0 or 1.
int CompareText(std::u16string_view A, std::u16string_view B);
bool SameText(std::u16string_view A, std::u16string_view B);
// Letters a-z and A-Z only: keyword lists and protocol tokens.
int CompareTextASCII(std::u16string_view A, std::u16string_view B);
bool SameTextASCII(std::string_view A, std::string_view B);
// True when both characters are equal after folding.
bool SameChar(char16_t A, char16_t B, bool ACaseSensitive);

// ---- Character sets -------------------------------------------------------------------------------------------------

// A set of character codes 0..255.
class TCVNCharSet {
public:
    TCVNCharSet();
    void AddChar(char16_t AValue);
    void RemoveChar(char16_t AValue);
    void AddCharRange(char16_t AFromValue, char16_t AToValue);
    // Always false for codes of 256 and above.
    bool CharInSet(char16_t AValue) const;
    // The members in ascending code order, one character each.
    String AsString() const;

private:
    TCVNBitmap FBitmap; // code c is bit c + 1
};

const TCVNCharSet& IdentifierStartChars(); // "_", A-Z, a-z
const TCVNCharSet& DigitChars();           // 0-9
const TCVNCharSet& HexDigitChars();        // 0-9, A-F, a-f
const TCVNCharSet& LineBreakChars();       // line feed, carriage return
const TCVNCharSet& PlaceholderChars();     // "s", "S"

bool IsIdentifierStartChar(char16_t AChar);
bool IsDigitChar(char16_t AChar);

// ---- Numbers, Booleans, hexadecimal ---------------------------------------------------------------------------------

String IntegerToStr(int32_t AValue);
String IntToStr(int64_t AValue);
String ByteToHex(uint8_t AValue);
String Int32ToHex(int32_t AValue);
String BytesToHex(const void* AData, size_t ASize);
String BytesToHex(const TBytes& ABytes);
bool HexToBytes(std::u16string_view AText, TBytes& ABytes);
// Decimal digits with an optional leading "-", or "$" and hexadecimal digits. A valid text whose value does not
// fit an Int64 raises EConvertError.
bool TryParseInteger(std::u16string_view AText, int64_t& AValue);
bool IsInteger(std::u16string_view AText);
// Decimal digits with an optional leading "-" that make a whole number in the range of an Int32 (a switch or a
// setting of a program); anything else, an empty text included, gives false.
bool TryParseInt32(std::string_view AText, int32_t& AValue);
bool TryParseCharCode(std::u16string_view AText, char16_t& ACode);
bool IsCharCode(std::u16string_view AText);
String BooleanToStr(bool AValue);
bool TryParseBoolean(std::u16string_view AText, bool& AValue);
bool IsBoolean(std::u16string_view AText);
// General float text: at most 15 significant digits, trailing zeros dropped, "." as decimal separator; exponent
// form ("1E20", "1.5E-7") beyond 15 integer digits or below 0.00001.
String FloatToInvariantStr(double AValue);
String FloatToFixedStr(double AValue, int ADigits);
bool TryParseFloat(std::u16string_view AText, double& AValue);
bool IsFloat(std::u16string_view AText);
String CurrencyToStr(Currency AValue, int ADecimals);
Currency StrToCurrency(std::u16string_view AText);
bool TryParseCurrency(std::u16string_view AText, Currency& AValue);

// ---- Quoting and shaping --------------------------------------------------------------------------------------------

String QuoteString(std::u16string_view AText, char16_t AQuote);
String UnquoteString(std::u16string_view AText, char16_t AQuote);
String UndoubleQuotes(char16_t AQuote, std::u16string_view AText);
String CapitalizeWords(std::u16string_view AText);
void AppendDelimited(std::u16string_view AValue, String& AList, std::u16string_view ADelimiter);
String JoinStrings(const TStringArray& AStrings, std::u16string_view ADelimiter);
String RemoveWhitespace(std::u16string_view AText);
String PadRight(std::u16string_view AText, int ALength, char16_t AChar);
String PadLeftZeros(std::u16string_view AText, int ALength);
String PadDecimalPlaces(std::u16string_view AText, int ADecimals, char16_t ASeparator);
String TrimText(std::u16string_view AText);
// The same text as a view into AText: no copy.
std::u16string_view TrimTextView(std::u16string_view AText);
String RepeatStr(std::u16string_view AText, int ACount);

// ---- Tokens and search ----------------------------------------------------------------------------------------------

void ExtractToken(String& AText, std::u16string_view ADelimiter, String& AToken);
void ExtractAnsiToken(std::string& AText, std::string_view ADelimiter, std::string& AToken);
void ExtractLastToken(String& AText, std::u16string_view ADelimiter, String& AToken);
// 1-based position of the last occurrence starting at or before AFrom (0: the end of the text); 0 when none.
int LastPos(std::u16string_view ASubstring, std::u16string_view AText, int AFrom = 0);
// 1-based position of an occurrence lying entirely within AStartPos..AEndPos (-1: the end); 0 when absent.
int SearchText(std::u16string_view AText, std::u16string_view ASubstring, bool ACaseSensitive, bool AForward,
               int AStartPos = 1, int AEndPos = -1);
// "*" matches any run of characters; AEscapeChar (0 for none) makes the next mask character literal.
bool MatchesWildcard(std::u16string_view AText, std::u16string_view AMask, char16_t AEscapeChar = 0,
                     bool ACaseSensitive = false);

// ---- Escaping -------------------------------------------------------------------------------------------------------

// The text escaped for a JavaScript or JSON string literal, without the enclosing quotes. ABuilder, when given, is
// cleared and used as the working buffer.
String EscapeJSString(std::u16string_view AText, String* ABuilder = nullptr);
// Appends the escaped text to ADest (the JSON writer's path).
void AppendEscapedJSString(String& ADest, std::u16string_view AText);
// The reverse; "\u" with characters that are not hexadecimal digits raises EConvertError.
String UnescapeJSString(std::u16string_view AText, String* ABuilder = nullptr);

// ---- Formatting -----------------------------------------------------------------------------------------------------

// Each "%s" or "%S" is replaced, left to right, by the next argument; surplus arguments are ignored and surplus
// placeholders stay. Inserted text is never scanned again.
String FormatMessageParams(std::u16string_view AText, const TStringArray& AParams);

// ---- Sorting, identifiers, wrapping ---------------------------------------------------------------------------------

int CompareStrings(std::u16string_view A, std::u16string_view B);
void SortStrings(TStringArray& AArray);
// Advances a short identifier: without digits "a".."z", "A".."Z", "aa", ...; with digits every position but the
// first runs "0".."9", "a".."z", "A".."Z".
void IncrementIdentifier(String& AIdentifier, int& ALength, bool AWithDigits);
String WrapText(std::u16string_view AText, std::u16string_view ALineBreak, const TCVNCharSet& ABreakChars, bool AForce,
                int AMaxLength);
