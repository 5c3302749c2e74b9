// Character sets, case tables, identifiers, the text builder, word lists with the word generator, and string lists.
#include <gtest/gtest.h>

#include "foundation/cvnexception.h"
#include "hlv/common/hlvenv.h"
#include "hlv/common/hlvstream.h"
#include "hlv/common/hlvstring_charset.h"
#include "hlv/common/hlvstring_lists.h"

namespace hlv {

namespace {

// The engine's plain character set with the case-insensitive flag.
constexpr int32_t CaseInsensitive = 1 << HLV_COLLATION_CASE_INSENSITIVE;

} // namespace

TEST(HLVCharSet, GrowsForLargeCodes)
{
    THLVCharSet set;
    // A new set covers the codes 0 to 255. Asking for a code past its end answers false and does
    // not enlarge it.
    EXPECT_EQ(set.BitCount(), 256);
    EXPECT_FALSE(set.CharInSet(u'\u012C'));
    set.AddChar(300);
    EXPECT_TRUE(set.CharInSet(u'\u012C'));
    // Code 300 (U+012C) makes the set grow to just 300 + 1 bits, so higher codes still lie outside
    // it.
    EXPECT_EQ(set.BitCount(), 301);
    EXPECT_FALSE(set.CharInSet(u'\uFFFF'));
    // A range whose start is above its end adds nothing; AsString below would otherwise show the
    // codes 5 to 10 first.
    set.AddCharRange(10, 5);
    set.AddCharRange(u'a', u'c');
    EXPECT_EQ(set.AsString(), u"abc\u012C");
    set.RemoveChar(u'b');
    // Narrow characters are accepted too and name the same codes.
    EXPECT_TRUE(set.CharInSet('a'));
    EXPECT_FALSE(set.CharInSet('b'));
    // Where char is signed, this byte has the value -23. It must be taken as code 233 and not used
    // as a negative index.
    EXPECT_TRUE(IdentifierChars().CharInSet(static_cast<char>(0xE9)));
}

TEST(HLVCharSet, PredefinedSetsAndCaseTables)
{
    // Word delimiters are exactly the codes below 256 that are neither letters nor digits.
    for (char16_t c = 0; c < 256; ++c)
        EXPECT_NE(WordDelimiterChars().CharInSet(c), LetterChars().CharInSet(c) || DigitChars().CharInSet(c)) << int(c);
    // Both cases are in the set, which is why format strings may mix them.
    EXPECT_EQ(DateFormatLetters().AsString(), u"DMYdmy");
    EXPECT_EQ(TimeFormatLetters().AsString(), u"HMNSZhmnsz");
    EXPECT_EQ(ListQuoteChars().AsString().size(), 34u);
    // The tables pair codes below 256 by their Windows-1252 positions. 255 therefore goes to 159,
    // although Unicode puts the upper case of U+00FF at U+0178.
    EXPECT_EQ(UpperCaseDefaultChar(255), 159);
    EXPECT_EQ(LowerCaseDefaultChar(159), 255);
    // These codes have no partner and must stay. 247 is a sign and not a letter: taking off 32, as
    // for its neighbors, would wrongly give 215.
    EXPECT_EQ(UpperCaseDefaultChar(223), 223);
    EXPECT_EQ(UpperCaseDefaultChar(181), 181);
    EXPECT_EQ(UpperCaseDefaultChar(247), 247);
    // The distance between partners is not constant: 16 here (154 to 138), 32 in the next case
    // (192 to 224).
    EXPECT_EQ(UpperCaseDefaultAnsiChar(154), 138);
    EXPECT_EQ(LowerCaseDefaultAnsiChar(192), 224);
    EXPECT_EQ(UpperCaseDefault(u"abc\u00E9\u0434"), u"ABC\u00C9\u0434"); // codes from 256 up are left alone
    EXPECT_EQ(LowerCaseDefault(u"ABC\u00C9\u0414"), u"abc\u00E9\u0414");
    // Every letter pair of the tables maps back.
    for (char16_t c = 0; c < 256; ++c)
        if (LowerCaseLetters().CharInSet(c)) {
            // Goes up first and then down, so a letter without an upper-case form has to map to
            // itself.
            EXPECT_EQ(LowerCaseDefaultChar(UpperCaseDefaultChar(c)), c) << int(c);
        }
}

TEST(HLVCharSet, Identifiers)
{
    struct TCase {
        const char16_t* Text;
        bool Identifier;
        bool FileIdentifier;
        // What MakeValidIdentifier gives; a text that is already an identifier comes back
        // unchanged.
        const char16_t* Made;
    };
    // Names may hold spaces, "#" and parentheses but no dot; file names may hold a dot but none of
    // these. A leading digit is replaced and not prefixed, so "1abc" becomes "_abc". Each unwanted
    // character gives one "_", codes from 256 up included. The empty text stays empty and so is
    // still no valid identifier.
    const TCase cases[] = {
        {u"Customers", true, true, u"Customers"},
        {u"Order #1 (old)", true, false, u"Order #1 (old)"},
        {u"file.dat", false, true, u"file_dat"},
        {u"1abc", false, false, u"_abc"},
        {u"_x-y", true, true, u"_x-y"},
        {u"caf\u00E9", true, true, u"caf\u00E9"},
        {u"a/b\u0434", false, false, u"a_b_"},
        {u"", false, false, u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidIdentifier(c.Text), c.Identifier) << StringToUTF8(c.Text);
        EXPECT_EQ(IsValidFileIdentifier(c.Text), c.FileIdentifier) << StringToUTF8(c.Text);
        EXPECT_EQ(MakeValidIdentifier(c.Text), c.Made) << StringToUTF8(c.Text);
    }
}

TEST(HLVStringBuilder, EditsAndCapacity)
{
    THLVStringBuilder builder(u"hello");
    // Five units are held in a buffer of 32, since capacity moves in steps.
    EXPECT_EQ(builder.Capacity(), 32);
    builder.Append(u' ');
    builder.Append(u"world");
    builder.Insert(0, u">> ");
    // Positions count from 0, and inserting at the length is allowed: it appends.
    builder.Insert(builder.Length(), u'!');
    EXPECT_EQ(builder.ToString(), u">> hello world!");
    builder.Remove(0, 3);
    // Removing nothing is harmless. In the next call the count of 100 is cut to what is left, the
    // single "!" at position 11.
    builder.Remove(5, 0);
    builder.Remove(11, 100);
    EXPECT_EQ(builder.ToString(), u"hello world");
    builder.SetChar(0, u'H');
    EXPECT_EQ(builder.GetChar(0), u'H');
    // The length is 11, so 11 is no longer a readable position. It would still do for Insert,
    // which throws only from 12 on.
    EXPECT_THROW(builder.GetChar(11), Exception);
    EXPECT_THROW(builder.Insert(12, u"x"), Exception);

    // Growth steps of about a thirty-second of the length, at least 32 units; no shrinking unless allowed.
    const String long1(2000, u'x');
    builder.Append(long1);
    // 11 + 2000 = 2011 units, which 63 * 32 = 2016 can hold.
    EXPECT_EQ(builder.Capacity(), 2016);
    builder.SetLength(10);
    EXPECT_EQ(builder.Capacity(), 2016);
    builder.SetShrinkAllowed(true);
    // 40 is rounded up to 64, the next multiple of 32, and the ten units in use are kept.
    builder.SetCapacity(40);
    EXPECT_EQ(builder.Capacity(), 64);
    EXPECT_EQ(builder.ToString(), u"Hello worl");
    builder.SetLength(12);
    // Position 10 held the "d" of "world" before the cut to 10; it must not show up again. The
    // expected text needs its length given, because a literal would end at the first zero.
    EXPECT_EQ(builder.ToString(), String(u"Hello worl\0\0", 12)); // units coming back into use are zero
    // The length can't exceed the capacity, so a capacity of 0 drops the text as well.
    builder.SetCapacity(0);
    EXPECT_EQ(builder.Length(), 0);
    EXPECT_EQ(builder.Capacity(), 0);
}

TEST(HLVWordList, SortedUniqueAndCollated)
{
    // The collation given here governs sorting, duplicates, searching and removal.
    THLVWordList list(CaseInsensitive);
    list.ConvertFromString(u"pear,Apple,fig,apple,PEAR,kiwi*", u",");
    // The first spelling added wins: "apple" and "PEAR" are dropped as duplicates of "Apple" and
    // "pear".
    EXPECT_EQ(list.ConvertToString(u" "), u"Apple fig kiwi* pear");
    EXPECT_TRUE(list.Search(u"APPLE"));
    // With a length, just that many characters are compared, so "kiwi" meets the start of "kiwi*".
    // The full word in the next line is not found: a stored "*" is an ordinary character to
    // Search.
    EXPECT_TRUE(list.Search(u"kiwifruit", 4));
    EXPECT_FALSE(list.Search(u"kiwifruit"));
    // A "*" at the end of a word and one inside it are tracked apart; "kiwi*" counts for the first
    // alone, "b*d" for the second.
    EXPECT_TRUE(list.ContainsEndingWildcardWords());
    EXPECT_FALSE(list.ContainsWildcardWords());
    list.Add(u"b*d");
    EXPECT_TRUE(list.ContainsWildcardWords());
    list.Remove(u"FIG");
    EXPECT_EQ(list.ConvertToString(u","), u"Apple,b*d,kiwi*,pear");
    EXPECT_EQ(list.Difference(list)->NumWords(), 0);
    THLVWordList other(CaseInsensitive);
    other.ConvertFromString(u"pear", u",");
    // The result is a list of its own with the words that the argument lacks.
    EXPECT_EQ(list.Difference(other)->ConvertToString(u","), u"Apple,b*d,kiwi*");

    // Case-sensitive ordinal collation keeps both spellings apart.
    THLVWordList exact(0);
    exact.ConvertFromString(u"b,B,a,A", u",");
    // Ordinal order goes by code, so "B" (66) comes before "a" (97).
    EXPECT_EQ(exact.ConvertToString(u","), u"A,B,a,b");
    EXPECT_FALSE(exact.Search(u"c"));
}

TEST(HLVWordList, WordGenerator)
{
    // Collects words until the generator returns an empty one. Words that are too short or are
    // stop words must therefore be passed over inside ExtractNextWord; returning them as empty
    // would end the list early.
    const auto words = [](std::u16string_view AText, bool AWildcards) {
        TStringArray out;
        // Positions in the text count from 1, and each call moves the position past what it has
        // read.
        int32_t position = 1;
        String word;
        for (;;) {
            ExtractNextWord(CaseInsensitive, AText, position, word, AWildcards);
            if (word.empty())
                return out;
            out.push_back(word);
        }
    };
    // Digits are left out without ending the word.
    EXPECT_EQ(words(u"abc123def", false), TStringArray({u"abcdef"}));
    EXPECT_EQ(words(u"the cat sat", false), TStringArray({u"cat", u"sat"}));
    // "ox" is no stop word and is dropped for having fewer than three letters; "and" and "THE" are
    // long enough and fall to the stop list.
    EXPECT_EQ(words(u"an ox, a dog and THE hen", false), TStringArray({u"dog", u"hen"}));
    // With wildcards on, "*" belongs to the word and counts toward its length, so "ox*" is long
    // enough.
    EXPECT_EQ(words(u"ox* b*t the", true), TStringArray({u"ox*", u"b*t"}));
    // With wildcards off, "*" separates words, which leaves "ox", "b" and "t", all too short.
    EXPECT_EQ(words(u"ox* b*t", false), TStringArray());
    EXPECT_EQ(words(u"", false), TStringArray());
    EXPECT_TRUE(IsStopWord(CaseInsensitive, u"yours"));
    EXPECT_TRUE(IsStopWord(CaseInsensitive, u"ABOUT"));
    EXPECT_FALSE(IsStopWord(CaseInsensitive, u"cat"));
    EXPECT_FALSE(IsStopWord(0, u"the")); // case counts in a case-sensitive collation
}

TEST(HLVStringsList, NamesValuesCommaTextAndStream)
{
    THLVStringsList list;
    list.Add(u"Name=Alpha");
    list.Add(u"size=10=ten");
    list.Add(u"plain");
    // Names are looked up without regard to case.
    EXPECT_EQ(list.GetValue(u"NAME"), u"Alpha");
    // An entry is split at its first "="; later ones belong to the value.
    EXPECT_EQ(list.GetValue(u"Size"), u"10=ten");
    // An entry without "=" has no name, so its name is empty instead of the whole entry.
    EXPECT_EQ(list.GetName(2), u"");
    EXPECT_EQ(list.GetValueFromIndex(1), u"10=ten");
    list.SetValue(u"name", u"Beta");
    // Setting a value keeps the stored spelling of the name.
    EXPECT_EQ(list.Strings(0), u"Name=Beta");
    // An unknown name is ignored and not added, so the count stays at 3.
    list.SetValue(u"missing", u"x");
    EXPECT_EQ(list.Count(), 3);
    // Trailing spaces don't count in the search, nor does case.
    EXPECT_EQ(list.IndexOf(u"PLAIN  "), 2);
    // Line ends stand between the entries, with none after the last.
    EXPECT_EQ(list.Text(), u"Name=Beta\r\nsize=10=ten\r\nplain");
    // Quotes are added when the item needs them, here for its space.
    EXPECT_EQ(list.QuoteItem(u"a b"), u"\"a b\"");
    EXPECT_EQ(list.QuoteItem(u"ab"), u"ab");

    THLVStringsList two;
    two.SetCommaText(u"\"a\",\"b\"");
    EXPECT_EQ(two.CommaText(), u"\"a\",\"b\"");
    // Inside quotes a doubled quote stands for one. Unquoted entries may hold spaces, and two
    // commas in a row give an empty entry.
    two.SetCommaText(u"\"x \"\"y\"\"\",z w,,\"last\"");
    ASSERT_EQ(two.Count(), 4);
    EXPECT_EQ(two.Strings(0), u"x \"y\"");
    EXPECT_EQ(two.Strings(1), u"z w");
    EXPECT_EQ(two.Strings(2), u"");
    EXPECT_EQ(two.Strings(3), u"last");
    THLVStringsList back;
    back.SetCommaText(two.CommaText());
    // The text must survive a round trip, including the quote characters and the empty entry.
    EXPECT_EQ(back.CommaText(), two.CommaText());
    EXPECT_TRUE(back.Remove(u"LAST"));
    // The return value tells whether an entry was found and removed.
    EXPECT_FALSE(back.Remove(u"LAST"));

    // Saving and loading must agree for either character set of the stream.
    for (int32_t characterSet : {0, 1}) {
        THLVMemoryStream stream(characterSet);
        list.Save(stream);
        // Loading begins at the current position, which is at the end after saving.
        stream.SetPosition(0);
        THLVStringsList loaded;
        // This entry must be gone afterwards: Load replaces the contents and does not append.
        loaded.Add(u"old");
        loaded.Load(stream);
        TStringArray entries;
        loaded.AssignTo(entries);
        EXPECT_EQ(entries, TStringArray({u"Name=Beta", u"size=10=ten", u"plain"}));
    }
    THLVMemoryStream damaged(1);
    // The stream holds this one large number and no entries, so Load must throw instead of
    // returning a partial list.
    damaged.WriteInteger(1000000);
    damaged.SetPosition(0);
    EXPECT_THROW(list.Load(damaged), Exception);
}

} // namespace hlv
