// Engine text routines: the formatter, number and Boolean forms, hexadecimal, sizes, GUIDs and the editing helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

#include "foundation/cvnexception.h"
#include "hlv/common/hlvstring.h"

namespace hlv {

TEST(HLVString, FormatText)
{
    // Arguments fill the placeholders from left to right, one argument for each.
    EXPECT_EQ(FormatText(u"Error in the format string %s (%s)", {u"x", u"y"}), u"Error in the format string x (y)");
    EXPECT_EQ(FormatText(u"50%% of %s", {u"a"}), u"50%% of a");
    // A doubled percent sign is not an escape: the first % is copied as it stands and the
    // following %s takes the argument, which gives "%a".
    EXPECT_EQ(FormatText(u"%%s", {u"a"}), u"%a");
    // Inserted text is not scanned again: the "%s" that came from the first argument survives, and
    // "b" goes to the second placeholder of the format.
    EXPECT_EQ(FormatText(u"%s%s", {u"%s", u"b"}), u"%sb");
    // %d is copied through without using up an argument, so %S, matched in either case, still gets
    // "a". The spare "b" is ignored, and a lone % at the end stays.
    EXPECT_EQ(FormatText(u"%d %S %", {u"a", u"b"}), u"%d a %");
    EXPECT_EQ(FormatText(u"%s and %s", {u"a"}), u"a and %s");
}

TEST(HLVString, IntegerTexts)
{
    struct TCase {
        const char16_t* Text;
        bool Large;
        int64_t Value;
    };
    const TCase accepted[] = {{u"0", true, 0}, {u"-0", true, 0}, {u"-123", true, -123}, {u"9223372036854775807", true, INT64_MAX}};
    for (const auto& c : accepted) {
        // The start value 42 differs from every expected result, so a parser that returned without
        // storing anything would be noticed.
        int64_t v = 42;
        EXPECT_TRUE(TryTextToLargeInt(c.Text, v)) << StringToUTF8(c.Text);
        EXPECT_EQ(v, c.Value);
    }
    for (const char16_t* text : {u"", u"-", u"+1", u"1.0", u" 1", u"$10"}) {
        int64_t v = 42;
        EXPECT_FALSE(TryTextToLargeInt(text, v)) << StringToUTF8(text);
        // A refused text also overwrites the output with 0, so a caller cannot keep a default in
        // the variable across a failed call.
        EXPECT_EQ(v, 0);
    }
    int64_t v;
    // One above INT64_MAX is well formed but out of range, and that raises instead of returning
    // false. IsLargeIntText below answers false for such a number.
    EXPECT_THROW(TryTextToLargeInt(u"9223372036854775808", v), EConvertError);
    EXPECT_FALSE(IsIntegerText(u"2147483648", true));
    EXPECT_TRUE(IsIntegerText(u"-2147483648", true));
    // The second argument decides whether a minus sign is accepted.
    EXPECT_FALSE(IsIntegerText(u"-1", false));
    EXPECT_FALSE(IsLargeIntText(u"99999999999999999999"));
    EXPECT_FALSE(IsCharCode(u"#65536"));
    EXPECT_TRUE(IsCharCode(u"65"));
    char16_t code = 0;
    // The parser insists on the leading #, while IsCharCode also takes the bare number.
    EXPECT_FALSE(TryParseCharCode(u"65", code));
    EXPECT_TRUE(TryParseCharCode(u"#65", code));
    EXPECT_EQ(code, u'A');
    EXPECT_EQ(TextToInteger(u"$FF"), 255);
    EXPECT_EQ(TextToInteger(u"0x10"), 16);
    // Hexadecimal text may fill all 32 bits and is read as two's complement, hence -1; decimal
    // text above INT32_MAX raises.
    EXPECT_EQ(TextToInteger(u"$FFFFFFFF"), -1);
    EXPECT_EQ(TextToInteger(u"-42"), -42);
    EXPECT_THROW(TextToInteger(u"2147483648"), EConvertError);
    EXPECT_THROW(TextToInteger(u"12a"), EConvertError);
    EXPECT_EQ(TextToLargeInt(u"-9223372036854775808"), INT64_MIN);
}

TEST(HLVString, FloatAndCurrencyTexts)
{
    double d = 0;
    EXPECT_TRUE(TryParseFloat(u" 1.5E+3\r\n", d));
    EXPECT_EQ(d, 1500);
    EXPECT_TRUE(TryParseFloat(u"nan", d));
    uint64_t bits;
    // A NaN never compares equal, even to itself, so the bit pattern is compared: a quiet NaN with
    // the sign bit set.
    std::memcpy(&bits, &d, sizeof(bits));
    EXPECT_EQ(bits, 0xFFF8000000000000ULL);
    EXPECT_TRUE(TryParseFloat(u"-INF", d));
    EXPECT_TRUE(std::isinf(d) && d < 0);
    for (const char16_t* text : {u"", u"1.2.3", u"+1", u"1e5e3", u"1-2", u"abc", u"1e+-3"})
        EXPECT_FALSE(TryParseFloat(text, d)) << StringToUTF8(text);
    // A text of permitted characters but without a digit raises here, whereas the texts in the
    // loop return false. IsFloat reports false for it without raising.
    EXPECT_THROW(TryParseFloat(u"-", d), EConvertError);
    EXPECT_THROW(TryParseFloat(u".", d), EConvertError);
    EXPECT_FALSE(IsFloat(u"-"));
    EXPECT_TRUE(IsFloat(u"-.5"));

    Currency c;
    EXPECT_TRUE(TryParseCurrency(u"-12.34", c));
    // Scaled counts ten-thousandths: -12.34 * 10000 = -123400.
    EXPECT_EQ(c.Scaled, -123400);
    EXPECT_FALSE(TryParseCurrency(u"", c));
    EXPECT_FALSE(TryParseCurrency(u"-", c));
    EXPECT_EQ(CurrencyToStr(Currency(15000), 2), u"1.50");
    EXPECT_EQ(CurrencyToText(Currency(-15000)), u"-1.5");
    EXPECT_EQ(FloatToText(0.1), u"0.1");
    EXPECT_EQ(FloatToInvariantStr(1e20), u"1E20");
    EXPECT_EQ(FloatToTextWithSeparator(1.5, u','), u"1,5");
    EXPECT_EQ(CurrencyToTextWithSeparator(Currency(25000), u','), u"2,5");
    EXPECT_TRUE(TextToFloatWithSeparator(u" 2,25 ", u',', d));
    EXPECT_EQ(d, 2.25);
    EXPECT_FALSE(TextToFloatWithSeparator(u"x", u',', d));
    EXPECT_TRUE(TextToCurrencyWithSeparator(u"3,5", u',', c));
    EXPECT_EQ(c.Scaled, 35000);
    EXPECT_FALSE(TextToCurrencyWithSeparator(u"3,5x", u',', c));
    // The failed parse clears the 35000 left by the previous call.
    EXPECT_EQ(c.Scaled, 0);
    bool b = false;
    EXPECT_TRUE(TextToBooleanWithValues(u"yes", u"YES", u"NO", b));
    EXPECT_TRUE(b);
    EXPECT_FALSE(TextToBooleanWithValues(u"maybe", u"YES", u"NO", b));
    EXPECT_TRUE(TextToBool(u"tRuE"));
    EXPECT_TRUE(TextToBool(u"2"));
    EXPECT_FALSE(TextToBool(u"0"));
    EXPECT_THROW(TextToBool(u"x"), EConvertError);
    EXPECT_EQ(BooleanToText(false), u"FALSE");

    // Display forms follow the platform's separator; the invariant forms keep ".".
    SetPlatformDecimalSeparator(u',');
    EXPECT_EQ(FloatToText(1.5), u"1,5");
    EXPECT_EQ(TextToFloat(u"1,5"), 1.5);
    EXPECT_THROW(TextToFloat(u"1.5"), EConvertError);
    EXPECT_EQ(FloatToInvariantStr(1.5), u"1.5");
    EXPECT_EQ(CurrencyToStr(Currency(15000), 0), u"1.5");
    EXPECT_EQ(FloatToTextWithSeparator(1.5, u';'), u"1;5");
    // The separator is state shared beyond this test, so it has to be put back or later number
    // texts would still use the comma.
    SetPlatformDecimalSeparator(u'.');
    RefreshDecimalSeparators();
}

TEST(HLVString, HexSizesAndGUIDs)
{
    TBytes bytes;
    EXPECT_TRUE(HexTextToBytes(u"00aBFf", bytes));
    EXPECT_EQ(bytes, (TBytes{0x00, 0xAB, 0xFF}));
    EXPECT_EQ(BytesToHexText(bytes), u"00ABFF");
    // An odd number of digits returns false, but "0G" raises, so callers have to handle both
    // outcomes.
    EXPECT_FALSE(HexTextToBytes(u"abc", bytes));
    EXPECT_FALSE(HexTextToBytes(u"a-", bytes));
    EXPECT_THROW(HexTextToBytes(u"0G", bytes), EConvertError);
    EXPECT_EQ(IntegerToHex(-2), u"FFFFFFFE");
    // Each step is 1024 and at most two decimals are shown, without trailing zeros: 122880000 /
    // 1048576 = 117.1875, shown as 117.19MB. Negative counts stay in bytes.
    const std::pair<int64_t, const char16_t*> sizes[] = {{1023, u"1023B"},     {-5, u"-5B"},
                                                         {1024, u"1KB"},       {1536, u"1.5KB"},
                                                         {122880000, u"117.19MB"}, {1099511627776LL, u"1TB"}};
    for (const auto& [count, text] : sizes)
        EXPECT_EQ(FormatByteSize(count), text) << count;
    std::set<String> guids;
    for (int i = 0; i < 50; ++i) {
        const String guid = CreateGUIDText();
        // 32 digits, four hyphens and two braces make 38. This must be an ASSERT, because the
        // lines below index up to 37.
        ASSERT_EQ(guid.size(), 38u);
        EXPECT_EQ(guid[0], u'{');
        EXPECT_EQ(guid[37], u'}');
        EXPECT_EQ(guid[9], u'-');
        // The first digit of the third group is the GUID version, 4 for random ones.
        EXPECT_EQ(guid[15], u'4');
        guids.insert(guid);
    }
    EXPECT_EQ(guids.size(), 50u);
    EXPECT_EQ(CharacterSetName(1), u"Unicode");
    EXPECT_EQ(CharacterSetCharSize(7), 0);
    EXPECT_TRUE(HasUnicodeBOM(TBytes{0xFF, 0xFE}));
    EXPECT_TRUE(HasZeroInFirstTwoBytes(TBytes{'a', 0}));
    // With fewer than two bytes the answer is false, even if the only byte is zero.
    EXPECT_FALSE(HasZeroInFirstTwoBytes(TBytes{0}));
}

TEST(HLVString, Editing)
{
    // Positions count from 1, not from 0 as string indexes do.
    EXPECT_EQ(PosText(u"b", u"abcb"), 2);
    EXPECT_EQ(LastPosText(u"b", u"abcb"), 4);
    // Matches do not overlap: five letters hold two pairs, and the last one is left over.
    EXPECT_EQ(CountText(u"aa", u"aaaaa"), 2);
    EXPECT_EQ(TrimmedTextLength(u"ab  "), 2);
    EXPECT_EQ(RightText(u"abc", 2), u"bc");
    EXPECT_EQ(RightText(u"abc", 5), u"abc");
    // The last argument turns on matching without regard to case. Replacements are not searched
    // again, or "xx" would keep growing.
    EXPECT_EQ(ReplaceText(u"aXbxc", u"x", u"xx", true), u"axxbxxc");
    EXPECT_EQ(ReplaceText(u"aXbxc", u"x", u"", false), u"aXbc");
    // Only the length of "XY" matters here: two characters from position 3, "cd", give way to
    // "123" although they differ from it.
    EXPECT_EQ(ReplaceTextAt(u"abcdef", u"XY", 3, u"123"), u"ab123ef");
    EXPECT_EQ(DoubleChar(u'\'', u"a'b"), u"a''b");
    EXPECT_EQ(TextToSQLLiteral(u"i's"), u"'i''s'");
    // The tab leaves the quotes as #9, while the line break stays inside them.
    EXPECT_EQ(TextToSQLLiteral(u"a\tb\r\n"), u"'a'+#9+'b\r\n'");
    // Padding goes on the left, but truncation drops characters from the right.
    EXPECT_EQ(PadOrTruncateText(u"ab", 4, u'*'), u"**ab");
    EXPECT_EQ(PadOrTruncateText(u"abcdef", 4, u'*'), u"abcd");
    EXPECT_EQ(PadDecimals(u"12", 2, u'.'), u"12.00");
    EXPECT_EQ(PadDecimals(u"1.234", 2, u'.'), u"1.234");
    EXPECT_EQ(StripLeadingZeros(u"000"), u"0");
    EXPECT_EQ(StripLeadingZeros(u"007"), u"7");
    EXPECT_EQ(StripLeadingZeros(u"0"), u"0");
    EXPECT_EQ(TrimChar(u"xxxx", u'x'), u"");
    EXPECT_EQ(TrimChar(u"xxaxx", u'x'), u"a");
    EXPECT_EQ(TrimSubText(u"abab1ab", u"ab"), u"1");
    EXPECT_EQ(TrimSpacesAndLineBreaks(u"  a b\r\n\r\n "), u"a b");
    EXPECT_EQ(JoinLines({u"a", u"b", u"c"}, 2), u"a\r\nb");
    String source = u"a,b,c";
    // The source is consumed: the item and its delimiter are removed, so repeated calls walk the
    // list. Without a delimiter the whole rest is returned and the source ends up empty.
    EXPECT_EQ(ExtractDelimited(source, u","), u"a");
    EXPECT_EQ(source, u"b,c");
    source = u"abc";
    EXPECT_EQ(ExtractDelimited(source, u","), u"abc");
    EXPECT_EQ(source, u"");
    String builder;
    AppendDelimited(u"a", builder, u", ");
    AppendDelimited(u"b", builder, u", ");
    EXPECT_EQ(builder, u"a, b");
    // Letters up to U+00FF are lowered by 0x20, so U+00FF becomes U+009F; U+0101 lies outside that
    // range and stays.
    EXPECT_EQ(UpperCaseText(u"abc\u00E9\u00FF\u0101"), u"ABC\u00C9\u009F\u0101");
    // Only the letter that starts a word is changed, after a space, hyphen or underscore; "wORLD"
    // keeps its other capitals.
    EXPECT_EQ(CapitalizeWords(u"hello wORLD-foo_bar \u00E9t\u00E9"), u"Hello WORLD-Foo_Bar \u00C9t\u00E9");
    // Two words need 7 characters, over the limit of 5, so each gets its own line and the space at
    // the break is dropped.
    EXPECT_EQ(FormatTextLines(u"aaa bbb ccc", u"\r\n", u" ", 5), u"aaa\r\nbbb\r\nccc");
    // Without a break character the text is left longer than the limit rather than cut.
    EXPECT_EQ(FormatTextLines(u"aaaaaaaa", u"\r\n", u" ", 3), u"aaaaaaaa");
    // A comma at the break stays on its line, unlike the space after it.
    EXPECT_EQ(FormatTextLines(u"ab, cd, ef", u"\r\n", u" ,", 4), u"ab,\r\ncd,\r\nef");
}

} // namespace hlv
