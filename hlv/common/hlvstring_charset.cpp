// Character sets, the predefined sets, the engine's case tables and the identifier checks.
#include "hlv/common/hlvstring_charset.h"

#include <array>
#include <initializer_list>
#include <utility>

#include "hlv/common/hlvstring.h"

namespace hlv {

// ---- THLVCharSet ------------------------------------------------------------------------------------------------

THLVCharSet::THLVCharSet() { FBitmap.SetBitCount(256); }

// The bitmap numbers its bits from 1, so character code c lives at bit c + 1. The other methods of
// the class rely on the same shift. ACh is widened to int before the addition, so code 65535 does
// not wrap.
void THLVCharSet::AddChar(char16_t ACh)
{
    if (FBitmap.BitCount() < ACh + 1)
        FBitmap.SetBitCount(ACh + 1);
    FBitmap.SetBit(ACh + 1);
}

void THLVCharSet::AddCharRange(char16_t AFromCh, char16_t AToCh)
{
    if (AToCh < AFromCh)
        return;
    // Grows the bitmap once for the highest code, before the loop sets the single bits.
    if (FBitmap.BitCount() < AToCh + 1)
        FBitmap.SetBitCount(AToCh + 1);
    // The counter is wider than char16_t on purpose. A 16-bit counter could never exceed an AToCh
    // of 65535, and the loop would not end.
    for (int32_t c = AFromCh; c <= AToCh; ++c)
        FBitmap.SetBit(c + 1);
}

void THLVCharSet::RemoveChar(char16_t ACh)
{
    // A code beyond the bitmap is not in the set, so there is nothing to clear. The bitmap does
    // not shrink.
    if (ACh < FBitmap.BitCount())
        FBitmap.ClearBit(ACh + 1);
}

// The size test comes first, so asking for a code above the bitmap answers false without touching
// a bit outside it.
bool THLVCharSet::CharInSet(char16_t ACh) const { return ACh < FBitmap.BitCount() && FBitmap.BitSet(ACh + 1); }

String THLVCharSet::AsString() const
{
    String out;
    // Starts at 0, before the first 1-based bit. The loop relies on NextBitSet moving the variable
    // to the bit it found, and subtracting 1 gives the character code back.
    int32_t bit = 0;
    while (FBitmap.NextBitSet(bit))
        out.push_back(static_cast<char16_t>(bit - 1));
    return out;
}

// ---- Predefined sets ----------------------------------------------------------------------------------------------

namespace {

using TRanges = std::initializer_list<std::pair<char16_t, char16_t>>;

// The letters above 127 that every identifier and word set shares.
constexpr TRanges HighLetters = {{131, 131}, {138, 138}, {140, 140}, {142, 142}, {154, 154},
                                 {156, 156}, {158, 159}, {192, 214}, {216, 246}, {248, 255}};
constexpr TRanges AsciiLetters = {{u'A', u'Z'}, {u'a', u'z'}};

void AddRanges(THLVCharSet& ASet, TRanges ARanges)
{
    for (const auto& [from, to] : ARanges)
        ASet.AddCharRange(from, to);
}

void AddChars(THLVCharSet& ASet, std::u16string_view AChars)
{
    for (char16_t c : AChars)
        ASet.AddChar(c);
}

// The values index the array in TPredefinedSets, so psCount must stay last: it gives the array its
// size.
enum TPredefinedSet {
    psDateFormat, psTimeFormat, psMeridiem, psWhitespace, psIdentifier, psFileIdentifier, psIdentifierStart,
    psLowerCase, psUpperCase, psAlphanumeric, psDigit, psLetter, psWordDelimiter, psLineBreak, psQuote, psExponent,
    psSign, psPlaceholder, psListQuote, psMarkupDelimiter, psCount
};

// The twenty sets, in the order of their creation; built once on first use, read-only afterwards.
struct TPredefinedSets {
    std::array<THLVCharSet, psCount> s;
    TPredefinedSets()
    {
        AddChars(s[psDateFormat], u"dDmMyY");
        AddChars(s[psTimeFormat], u"hHmMsSzZnN");
        AddChars(s[psMeridiem], u"aAmMpP");
        // Includes every control character below the space, and thus CR and LF.
        s[psWhitespace].AddCharRange(0, 32);
        AddChars(s[psIdentifier], u" _-()#");
        AddRanges(s[psIdentifier], AsciiLetters);
        s[psIdentifier].AddCharRange(u'0', u'9');
        AddRanges(s[psIdentifier], HighLetters);
        // Differs from the identifier set in two characters: "." is allowed and "#" is not.
        AddChars(s[psFileIdentifier], u" ._-()");
        AddRanges(s[psFileIdentifier], AsciiLetters);
        s[psFileIdentifier].AddCharRange(u'0', u'9');
        AddRanges(s[psFileIdentifier], HighLetters);
        // Digits, spaces and hyphens are missing here, so they can follow in a name but not begin
        // it.
        s[psIdentifierStart].AddChar(u'_');
        AddRanges(s[psIdentifierStart], AsciiLetters);
        AddRanges(s[psIdentifierStart], HighLetters);
        // Holds only the letters whose upper-case partner lies exactly 32 below, because
        // CaseTables subtracts 32 for each member. 255 is left out for that reason and gets its
        // pair there, and 247 is no letter.
        AddRanges(s[psLowerCase], {{u'a', u'z'}, {224, 246}, {248, 254}});
        AddRanges(s[psUpperCase], {{u'A', u'Z'}, {192, 214}, {216, 222}});
        AddRanges(s[psAlphanumeric], AsciiLetters);
        s[psAlphanumeric].AddCharRange(u'0', u'9');
        s[psDigit].AddCharRange(u'0', u'9');
        AddRanges(s[psLetter], AsciiLetters);
        AddRanges(s[psLetter], HighLetters);
        // Computed as the complement of letters and digits within 0..255, so both of those sets
        // must be filled before this loop. Codes from 256 up are never word delimiters.
        for (char16_t c = 0; c < 256; ++c)
            if (!s[psLetter].CharInSet(c) && !s[psDigit].CharInSet(c))
                s[psWordDelimiter].AddChar(c);
        AddChars(s[psLineBreak], u"\n\r");
        AddChars(s[psQuote], u"\"'");
        AddChars(s[psExponent], u"Ee");
        AddChars(s[psSign], u"+-");
        AddChars(s[psPlaceholder], u"sS");
        s[psListQuote].AddCharRange(0, 32);
        s[psListQuote].AddChar(u',');
        AddChars(s[psMarkupDelimiter], u"<>/");
    }
};

const std::array<THLVCharSet, psCount>& PredefinedSets()
{
    // A function-local static is built on the first call, and the language makes that safe when
    // several threads arrive together. It also lets other static initializers use the sets
    // whatever their order.
    static const TPredefinedSets sets;
    return sets.s;
}

} // namespace

// This accessor and the ones below return references into the one static array, so the results
// stay valid until the program's statics are destroyed.
const THLVCharSet& DateFormatLetters() { return PredefinedSets()[psDateFormat]; }
const THLVCharSet& TimeFormatLetters() { return PredefinedSets()[psTimeFormat]; }
const THLVCharSet& MeridiemLetters() { return PredefinedSets()[psMeridiem]; }
const THLVCharSet& WhitespaceChars() { return PredefinedSets()[psWhitespace]; }
const THLVCharSet& IdentifierChars() { return PredefinedSets()[psIdentifier]; }
const THLVCharSet& FileIdentifierChars() { return PredefinedSets()[psFileIdentifier]; }
const THLVCharSet& IdentifierStartChars() { return PredefinedSets()[psIdentifierStart]; }
const THLVCharSet& LowerCaseLetters() { return PredefinedSets()[psLowerCase]; }
const THLVCharSet& UpperCaseLetters() { return PredefinedSets()[psUpperCase]; }
const THLVCharSet& AlphanumericChars() { return PredefinedSets()[psAlphanumeric]; }
const THLVCharSet& DigitChars() { return PredefinedSets()[psDigit]; }
const THLVCharSet& LetterChars() { return PredefinedSets()[psLetter]; }
const THLVCharSet& WordDelimiterChars() { return PredefinedSets()[psWordDelimiter]; }
const THLVCharSet& LineBreakChars() { return PredefinedSets()[psLineBreak]; }
const THLVCharSet& QuoteChars() { return PredefinedSets()[psQuote]; }
const THLVCharSet& ExponentChars() { return PredefinedSets()[psExponent]; }
const THLVCharSet& SignChars() { return PredefinedSets()[psSign]; }
const THLVCharSet& PlaceholderLetters() { return PredefinedSets()[psPlaceholder]; }
const THLVCharSet& ListQuoteChars() { return PredefinedSets()[psListQuote]; }
const THLVCharSet& MarkupDelimiterChars() { return PredefinedSets()[psMarkupDelimiter]; }

bool IsIdentifierStartChar(char16_t ACh) { return IdentifierStartChars().CharInSet(ACh); }
bool IsDigitChar(char16_t ACh) { return DigitChars().CharInSet(ACh); }
bool IsIdentifierStartOrDigitChar(char16_t ACh) { return IsIdentifierStartChar(ACh) || IsDigitChar(ACh); }
bool IsWhitespaceChar(char16_t ACh) { return WhitespaceChars().CharInSet(ACh); }
bool IsLineBreakChar(char16_t ACh) { return LineBreakChars().CharInSet(ACh); }
bool IsSignChar(char16_t ACh) { return SignChars().CharInSet(ACh); }
bool IsExponentChar(char16_t ACh) { return ExponentChars().CharInSet(ACh); }

// ---- Identifiers --------------------------------------------------------------------------------------------------

namespace {

// The first character is held to the stricter start set and the rest to AFurther, which is all
// that separates the two kinds of identifier. Empty text is not valid.
bool IsValidName(std::u16string_view AText, const THLVCharSet& AFurther)
{
    if (AText.empty() || !IsIdentifierStartChar(AText[0]))
        return false;
    for (size_t i = 1; i < AText.size(); ++i)
        if (!AFurther.CharInSet(AText[i]))
            return false;
    return true;
}

} // namespace

bool IsValidIdentifier(std::u16string_view AText) { return IsValidName(AText, IdentifierChars()); }

bool IsValidFileIdentifier(std::u16string_view AText) { return IsValidName(AText, FileIdentifierChars()); }

// Replaces characters one for one, so the length stays the same: "1st*name" becomes "_st_name".
// Different inputs can give the same result, and empty text stays empty, which IsValidIdentifier
// refuses.
String MakeValidIdentifier(std::u16string_view AText)
{
    String out(AText);
    for (size_t i = 0; i < out.size(); ++i)
        if (!(i == 0 ? IsIdentifierStartChar(out[i]) : IdentifierChars().CharInSet(out[i])))
            out[i] = u'_';
    return out;
}

// ---- Case tables ------------------------------------------------------------------------------------------------

namespace {

struct TCaseTables {
    std::array<uint8_t, 256> Upper{};
    std::array<uint8_t, 256> Lower{};
};

// Built once in three steps: every code maps to itself, then the letters with a partner 32 away,
// then the irregular pairs. Calling it first also builds the predefined sets, which it reads.
const TCaseTables& CaseTables()
{
    static const TCaseTables tables = [] {
        TCaseTables t;
        for (int c = 0; c < 256; ++c) {
            t.Upper[c] = static_cast<uint8_t>(c);
            t.Lower[c] = static_cast<uint8_t>(c);
        }
        for (int c = 0; c < 256; ++c) {
            // For example 97 maps to 65 and 228 to 196. A code in neither set, such as 223, keeps
            // mapping to itself.
            if (LowerCaseLetters().CharInSet(static_cast<char16_t>(c)))
                t.Upper[c] = static_cast<uint8_t>(c - 32);
            if (UpperCaseLetters().CharInSet(static_cast<char16_t>(c)))
                t.Lower[c] = static_cast<uint8_t>(c + 32);
        }
        // These four pairs are not 32 apart, so they are absent from the lower-case and upper-case
        // sets and are entered by hand in both directions.
        for (const auto& [lower, upper] : {std::pair<int, int>{154, 138}, {156, 140}, {158, 142}, {255, 159}}) {
            t.Upper[lower] = static_cast<uint8_t>(upper);
            t.Lower[upper] = static_cast<uint8_t>(lower);
        }
        return t;
    }();
    return tables;
}

} // namespace

// The tables end at 255, so higher codes are returned unchanged and must not be used as an index.
char16_t UpperCaseDefaultChar(char16_t ACh) { return ACh < 256 ? CaseTables().Upper[ACh] : ACh; }
char16_t LowerCaseDefaultChar(char16_t ACh) { return ACh < 256 ? CaseTables().Lower[ACh] : ACh; }
// Needs no range test, because a uint8_t cannot exceed the table.
uint8_t UpperCaseDefaultAnsiChar(uint8_t ACh) { return CaseTables().Upper[ACh]; }
uint8_t LowerCaseDefaultAnsiChar(uint8_t ACh) { return CaseTables().Lower[ACh]; }

String UpperCaseDefault(std::u16string_view AText)
{
    // Fetched once before the loop, which spares the check of the static for each character. Each
    // character maps to exactly one, so the length never changes.
    const TCaseTables& tables = CaseTables();
    String out(AText);
    for (auto& c : out)
        if (c < 256)
            c = tables.Upper[c];
    return out;
}

String LowerCaseDefault(std::u16string_view AText)
{
    const TCaseTables& tables = CaseTables();
    String out(AText);
    for (auto& c : out)
        if (c < 256)
            c = tables.Lower[c];
    return out;
}

} // namespace hlv
