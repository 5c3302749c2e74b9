// The engine's free text routines: the message formatter, numbers, Booleans and GUIDs as text (display forms with
// the platform's decimal separator, invariant forms with "." for SQL text, streams and catalogs, and caller-chosen
// separators for import and export), hexadecimal, byte sizes, and the editing helpers. Positions are 1-based
// character positions, 0 meaning not found. Conversions that fail raise EConvertError unless they are Try, Is or
// WithSeparator routines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/cvnstring.h"

namespace hlv {

// ---- Message formatter ------------------------------------------------------------------------------------------

// Every "%s" or "%S" is replaced, left to right, by the next argument; inserted text is never scanned again; any
// other "%" stays; surplus arguments are ignored and surplus placeholders stay as they are.
String FormatText(std::u16string_view ATemplate, const TStringArray& AArgs);

// ---- Decimal separators -----------------------------------------------------------------------------------------

// The platform's decimal separator of display conversions ("." unless set otherwise).
char16_t PlatformDecimalSeparator();
void SetPlatformDecimalSeparator(char16_t AValue);
// Copies the platform's separator into the engine's two cached separators (currency and float); every conversion
// with a fixed "." or a caller's separator calls it first.
void RefreshDecimalSeparators();
char16_t CurrencyDecimalSeparator();
char16_t FloatDecimalSeparator();

// ---- Display forms ----------------------------------------------------------------------------------------------

using ::IntegerToStr;
String LargeIntToText(int64_t AValue);
// No thousands separator, at most 4 decimals, trailing zeros and a bare separator dropped.
String CurrencyToText(Currency AValue);
// General format, 15 significant digits; "NAN", "INF", "-INF" for the special values.
String FloatToText(double AValue);
// Optional sign and decimal digits, or hexadecimal after "$" or "0x".
int32_t TextToInteger(std::u16string_view AText);
int64_t TextToLargeInt(std::u16string_view AText);
Currency TextToCurrency(std::u16string_view AText);
double TextToFloat(std::u16string_view AText);
// "True" or "False" in any case, or a number (non-zero is true).
bool TextToBool(std::u16string_view AText);

// ---- Invariant forms --------------------------------------------------------------------------------------------

String BooleanToText(bool AValue); // "TRUE" or "FALSE"
using ::TryParseBoolean;            // "TRUE" or "FALSE", case ignored
using ::FloatToInvariantStr;
// Trimmed; "NAN" (the negative quiet NaN), "INF", "+INF", "-INF"; otherwise an optional "-", digits, one ".", one
// exponent letter with one optional sign. A text that passes the scan but is no number ("-", ".", "1e") raises.
bool TryParseFloat(std::u16string_view AText, double& AValue);
using ::CurrencyToStr; // "." and, for ADecimals > 0, padded to that many decimals
// The foundation's currency text: optional sign, digits, one "." and an exponent; more than 4 decimals round half
// away from zero; false (never an exception) for anything else, a lone "-" or "." included.
using ::TryParseCurrency;
// An optional "-" and one or more digits; AValue 0 when false; a value beyond 64 bits raises.
bool TryTextToLargeInt(std::u16string_view AText, int64_t& AValue);
bool IsIntegerText(std::u16string_view AText, bool AAllowNegative);
bool IsLargeIntText(std::u16string_view AText);
bool IsFloat(std::u16string_view AText);
// An optional "#" and a number 0..65535.
bool IsCharCode(std::u16string_view AText);
// "#" and a number; its low 16 bits.
bool TryParseCharCode(std::u16string_view AText, char16_t& ACode);

// ---- Caller-chosen separators and Boolean words ------------------------------------------------------------------

String FloatToTextWithSeparator(double AValue, char16_t ASeparator);
String CurrencyToTextWithSeparator(Currency AValue, char16_t ASeparator);
String BooleanToTextWithValues(bool AValue, std::u16string_view ATrueText, std::u16string_view AFalseText);
bool TextToFloatWithSeparator(std::u16string_view AText, char16_t ASeparator, double& AValue);
bool TextToCurrencyWithSeparator(std::u16string_view AText, char16_t ASeparator, Currency& AValue);
bool TextToBooleanWithValues(std::u16string_view AText, std::u16string_view ATrueText, std::u16string_view AFalseText,
                             bool& AValue);

// ---- Hexadecimal, sizes, GUIDs, character sets --------------------------------------------------------------------

using ::ByteToHex;
String IntegerToHex(int32_t AValue); // eight upper-case digits
String BytesToHexText(const TBytes& ABytes);
// False for an odd length or a character that is no letter or digit; a letter beyond "F" raises.
bool HexTextToBytes(std::u16string_view AText, TBytes& ABytes);
// "1023B", "1KB", "1.5KB", "117.19MB", ... (2 decimals, no space before the unit).
String FormatByteSize(int64_t ACount);
// A new random GUID in its 38-character registry form ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}").
String CreateGUIDText();
String CharacterSetName(int32_t ACharacterSet); // "ANSI", "Unicode", "Unknown"
int32_t CharacterSetCharSize(int32_t ACharacterSet);
bool HasUnicodeBOM(const TBytes& ABytes);
bool HasZeroInFirstTwoBytes(const TBytes& ABytes);

// ---- Editing ----------------------------------------------------------------------------------------------------

int32_t PosText(std::u16string_view ASub, std::u16string_view AText);
int32_t LastPosText(std::u16string_view ASub, std::u16string_view AText);
int32_t CountText(std::u16string_view ASub, std::u16string_view AText);
inline int32_t TextLength(std::u16string_view AText) { return static_cast<int32_t>(AText.size()); }
inline int32_t TextByteLength(std::u16string_view AText) { return static_cast<int32_t>(AText.size() * 2); }
int32_t TrimmedTextLength(std::u16string_view AText);
String RightText(std::u16string_view AText, int32_t ACount);
String ReplaceText(std::u16string_view AText, std::u16string_view AOld, std::u16string_view ANew, bool AIgnoreCase);
// Removes as many characters as AOld has at APosition (1-based) and inserts ANew there.
String ReplaceTextAt(std::u16string_view AText, std::u16string_view AOld, int32_t APosition, std::u16string_view ANew);
String DoubleChar(char16_t AChar, std::u16string_view AText);
using ::UndoubleQuotes;
using ::QuoteString;
// An SQL string literal; control characters other than CR and LF as '+#n+' between quoted parts.
String TextToSQLLiteral(std::u16string_view AText);
String PadOrTruncateText(std::u16string_view AText, int32_t AWidth, char16_t APadChar);
using ::PadLeftZeros;
String PadDecimals(std::u16string_view AText, int32_t ADecimals, char16_t ASeparator);
String StripLeadingZeros(std::u16string_view AText);
String TrimLeadingChar(std::u16string_view AText, char16_t AChar);
String TrimTrailingChar(std::u16string_view AText, char16_t AChar);
String TrimChar(std::u16string_view AText, char16_t AChar);
String TrimLeadingText(std::u16string_view AText, std::u16string_view ASub);
String TrimTrailingText(std::u16string_view AText, std::u16string_view ASub);
String TrimSubText(std::u16string_view AText, std::u16string_view ASub);
String TrimSpacesAndLineBreaks(std::u16string_view AText);
using ::RepeatStr;
String JoinLines(const TStringArray& ATexts, int32_t ACount);
// The text before the first ADelimiter; ASource keeps what follows it (without one: all of ASource, emptied).
String ExtractDelimited(String& ASource, std::u16string_view ADelimiter);
using ::AppendDelimited;
// The engine's own case table: letters of codes below 256 only, no locale.
char16_t UpperCaseTextChar(char16_t AChar);
String UpperCaseText(std::u16string_view AText);
// Upper-cases the first character and every character after a word delimiter (codes below 256 that are neither
// letters nor digits).
String CapitalizeWords(std::u16string_view AText);
// Wraps lines longer than AWidth at the last character of ABreakChars seen, which ALineBreak replaces.
String FormatTextLines(std::u16string_view AText, std::u16string_view ALineBreak, std::u16string_view ABreakChars,
                       int32_t AWidth);

} // namespace hlv
