// The engine's character sets over UTF-16 code units, its twenty predefined sets, its own upper- and lower-case
// tables (codes below 256 only, no locale), the character predicates and the identifier checks.
#pragma once

#include <cstdint>
#include <string_view>

#include "hlv/common/hlvbitmap.h"
#include "hlv/common/hlvcommon.h"

namespace hlv {

// A set of UTF-16 code units: bit c + 1 of the bitmap stands for code c. A new set covers codes 0-255; adding a
// larger code grows it, and codes beyond the bitmap are never members.
class THLVCharSet : public THLVBaseObject {
public:
    THLVCharSet();

    void AddChar(char16_t ACh);
    // Nothing when AToCh < AFromCh.
    void AddCharRange(char16_t AFromCh, char16_t AToCh);
    void RemoveChar(char16_t ACh);
    bool CharInSet(char ACh) const { return CharInSet(static_cast<char16_t>(static_cast<uint8_t>(ACh))); }
    bool CharInSet(char16_t ACh) const;
    // The members in ascending code order.
    String AsString() const;
    int32_t BitCount() const { return FBitmap.BitCount(); }

private:
    THLVBitmap FBitmap;
};

// ---- Predefined sets (built once, read-only afterwards) ----------------------------------------------------------

const THLVCharSet& DateFormatLetters();      // d D m M y Y
const THLVCharSet& TimeFormatLetters();      // h H m M s S z Z n N
const THLVCharSet& MeridiemLetters();        // a A m M p P
const THLVCharSet& WhitespaceChars();        // 0-32
const THLVCharSet& IdentifierChars();        // space _ - ( ) # letters digits and the letters from 131 up
const THLVCharSet& FileIdentifierChars();    // space . _ - ( ) letters digits and the letters from 131 up
const THLVCharSet& IdentifierStartChars();   // _ letters and the letters from 131 up
const THLVCharSet& LowerCaseLetters();       // a-z, 224-246, 248-254
const THLVCharSet& UpperCaseLetters();       // A-Z, 192-214, 216-222
const THLVCharSet& AlphanumericChars();      // A-Z, a-z, 0-9
const THLVCharSet& DigitChars();             // 0-9
const THLVCharSet& LetterChars();            // A-Z, a-z and the letters from 131 up
const THLVCharSet& WordDelimiterChars();     // every code below 256 that is neither a letter nor a digit
const THLVCharSet& LineBreakChars();         // 10, 13
const THLVCharSet& QuoteChars();             // " '
const THLVCharSet& ExponentChars();          // E e
const THLVCharSet& SignChars();              // + -
const THLVCharSet& PlaceholderLetters();     // s S
const THLVCharSet& ListQuoteChars();         // 0-32 ,
const THLVCharSet& MarkupDelimiterChars();   // < > /

bool IsIdentifierStartChar(char16_t ACh);
bool IsDigitChar(char16_t ACh);
bool IsIdentifierStartOrDigitChar(char16_t ACh);
bool IsWhitespaceChar(char16_t ACh);
bool IsLineBreakChar(char16_t ACh);
bool IsSignChar(char16_t ACh);
bool IsExponentChar(char16_t ACh);

// ---- Identifiers (names of catalog and configuration objects) ----------------------------------------------------

// The first character in IdentifierStartChars, every further one in IdentifierChars; false for the empty text.
bool IsValidIdentifier(std::u16string_view AText);
// The same with FileIdentifierChars for the further characters.
bool IsValidFileIdentifier(std::u16string_view AText);
// A copy with a bad first character and every character outside IdentifierChars replaced by "_".
String MakeValidIdentifier(std::u16string_view AText);

// ---- The engine's case tables -------------------------------------------------------------------------------------
// Upper case: a-z, 224-246 and 248-254 lose 32; 154, 156, 158, 255 become 138, 140, 142, 159. Lower case the
// reverse. Every other code, and every code from 256 up, maps to itself.

char16_t UpperCaseDefaultChar(char16_t ACh);
char16_t LowerCaseDefaultChar(char16_t ACh);
uint8_t UpperCaseDefaultAnsiChar(uint8_t ACh);
uint8_t LowerCaseDefaultAnsiChar(uint8_t ACh);
String UpperCaseDefault(std::u16string_view AText);
String LowerCaseDefault(std::u16string_view AText);

} // namespace hlv
