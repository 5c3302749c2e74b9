// Text conversions and the string routines.
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/cvnexception.h"
#include "foundation/cvnstring.h"

// Checks text conversion and string helpers by comparing results with literal expectations, mostly
// as tables of input and expected output walked by one loop. Conversions are run both ways where
// they can be inverted, so an encoder and its decoder check each other as well as the literals.
// Malformed and out-of-range inputs pin down how each routine fails: a false result, a replacement
// character or EConvertError. The tests share no state, but within a test some variables are
// carried from one call to the next, so the order of those statements matters.
TEST(CVNString, FormatMessageParams)
{
    // Placeholders are filled left to right in a single pass, so inserted text is not scanned
    // again: "%s %s" with "%s" and "b" gives "%s b". Surplus parameters are ignored and surplus
    // placeholders stay as they are. A "%" without s or S after it is copied and scanning resumes
    // at the next character, which is why "%%s" gives "%x".
    struct Case {
        const char16_t* text;
        TStringArray params;
        const char16_t* expected;
    } cases[] = {
        {u"a %s b %s", {u"1"}, u"a 1 b %s"},
        {u"%s-%s", {u"x", u"y", u"z"}, u"x-y"},
        {u"%S and %s", {u"A", u"B"}, u"A and B"},
        {u"100%", {u"x"}, u"100%"},
        {u"%%", {u"x"}, u"%%"},
        {u"%%s", {u"x"}, u"%x"},
        {u"%d %s", {u"x"}, u"%d x"},
        {u"%s %s", {u"%s", u"b"}, u"%s b"},
        {u"[%s]", {u""}, u"[]"},
        {u"", {u"x"}, u""},
        {u"%s", {}, u"%s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatMessageParams(c.text, c.params), c.expected) << StringToUTF8(c.text);
}

TEST(CVNString, MatchesWildcard)
{
    // The mask must cover the whole text, and "*" may stand for nothing, so "axc" fits "a*x*c". An
    // empty mask matches nothing, not even empty text. "*ab" against "abcab" needs a retry: taking
    // the first "ab" leaves "cab" over, and only the second one reaches the end.
    struct Case {
        const char16_t* text;
        const char16_t* mask;
        bool expected;
    } cases[] = {
        {u"", u"*", true},
        {u"anything", u"*", true},
        {u"", u"", false},
        {u"abc", u"", false},
        {u"192.168.1.7", u"192.168.*", true},
        {u"10.0.0.1", u"192.168.*", false},
        {u"abxc", u"a*x*c", true},
        {u"axc", u"a*x*c", true},
        {u"abc", u"a*x*c", false},
        {u"ABC", u"abc", true},
        {u"aXbXc", u"a*c", true},
        {u"abcab", u"*ab", true},
        {u"abcabd", u"*ab", false},
        {u"abc", u"abc", true},
        {u"abcd", u"abc", false},
        {u"ab", u"abc", false},
        {u"a", u"a*", true},
        // A mask ending in two "*" needs at least one more character once the fixed part is used up.
        {u"a", u"a**", false},
        {u"ab", u"a**", true},
    };
    // The 0 means no escape character, and the final false makes the comparison ignore case.
    for (const auto& c : cases)
        EXPECT_EQ(MatchesWildcard(c.text, c.mask, 0, false), c.expected)
            << StringToUTF8(c.text) << " ~ " << StringToUTF8(c.mask);
    EXPECT_FALSE(MatchesWildcard(u"ABC", u"abc", 0, true));
    // An escaped "*" is literal.
    EXPECT_TRUE(MatchesWildcard(u"a*c", u"a\\*c", u'\\', false));
    EXPECT_FALSE(MatchesWildcard(u"abc", u"a\\*c", u'\\', false));
}

TEST(CVNString, UTF8Codec)
{
    // Valid text in both directions, including a character outside the basic plane.
    const String text = u"a\u00E9\u20AC\U0001F600";
    // One character of each UTF-8 length, from one to four bytes. U+00E9 is 11101001 in binary,
    // split into 110-00011 and 10-101001, hence C3 A9. U+1F600 takes two UTF-16 units but must
    // come out as one four-byte sequence, not two three-byte ones.
    EXPECT_EQ(StringToUTF8(text), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(UTF8ToString(StringToUTF8(text)), text);
    // The leading ASCII run is converted apart from the rest: empty, all ASCII, and a run ending at each kind of
    // character.
    const std::pair<String, std::string> pairs[] = {
        {u"", ""},
        {u"plain ascii text", "plain ascii text"},
        {u"\u00E9abc", "\xC3\xA9" "abc"},
        {u"abc\u00E9def", "abc\xC3\xA9" "def"},
        {u"abcdefgh\u20ACx", "abcdefgh\xE2\x82\xAC" "x"},
        {u"ab\U0001F600cd", "ab\xF0\x9F\x98\x80" "cd"},
    };
    // Some byte literals in the table are split after a hex escape because such an escape takes in
    // every hex digit that follows: "\xA9abc" would be read as one escape.
    for (const auto& [wide, bytes] : pairs) {
        EXPECT_EQ(StringToUTF8(wide), bytes);
        EXPECT_EQ(UTF8ToString(bytes), wide);
    }

    // The number of U+FFFD matters. A sequence that is valid so far but cut short gives one, as F0
    // 9F 98 does. Where the second byte is not allowed after the first, each byte gives its own:
    // E0 80 AF gives three. The row with a NUL passes its length, since the literal would
    // otherwise end at the NUL.
    struct Case {
        std::string bytes;
        String expected;
    } cases[] = {
        {"\x80", u"\uFFFD"},                     // lone continuation byte
        {"\xC3", u"\uFFFD"},                     // truncated sequence
        {"\xC3x", u"\uFFFDx"},                   // bad continuation: the next byte is decoded again
        {"\xC0\xAF", u"\uFFFD\uFFFD"},           // overlong
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"}, // overlong three-byte form
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
        {"\xE2\x82", u"\uFFFD"},                 // truncated at the end
        {"\xF0\x9F\x98", u"\uFFFD"},
        {"\xFF\xFEz", u"\uFFFD\uFFFDz"},
        {std::string("a\0b", 3), String(u"a\0b", 3)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UTF8ToString(c.bytes), c.expected);

    // Lone surrogates never reach the wire as invalid UTF-8.
    EXPECT_EQ(StringToUTF8(u"\xD800"), "\xEF\xBF\xBD");
    EXPECT_EQ(StringToUTF8(String(u"x\xDC00y")), "x\xEF\xBF\xBDy");
    EXPECT_EQ(StringToUTF8(String(u"\xD83D")), "\xEF\xBF\xBD");
}

TEST(CVNString, Windows1252Codec)
{
    // Bytes 80 to 9F are where Windows-1252 departs from Latin-1, so 80 and 9F need a table
    // lookup, while E9 equals its code point.
    EXPECT_EQ(AnsiToString("\x80\x9F\xE9"), u"\u20AC\u0178\u00E9");
    EXPECT_EQ(StringToAnsi(u"\u20AC\u0178\u00E9"), "\x80\x9F\xE9");
    // A character with no Windows-1252 byte is replaced, so this direction can lose text.
    EXPECT_EQ(StringToAnsi(u"\u4E2D"), "?");
    // Every byte survives the round trip.
    std::string all;
    // The counter is an int because an 8-bit one could not reach 256 and the loop would not end.
    // The range includes NUL and the five bytes Windows-1252 leaves unassigned, which therefore
    // need distinct characters of their own.
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    EXPECT_EQ(StringToAnsi(AnsiToString(all)), all);
}

TEST(CVNString, EscapeUnescapeRoundTrip)
{
    // The result is the six-character escape with upper-case hex digits, not the short form \n.
    EXPECT_EQ(EscapeJSString(u"\n"), u"\\u000A");
    EXPECT_EQ(EscapeJSString(u"\u00E9"), u"\u00E9");
    EXPECT_EQ(EscapeJSString(u"a\"b/c\\"), u"a\\\"b\\/c\\\\");
    // Both are legal unescaped in JSON but count as line terminators in JavaScript.
    EXPECT_EQ(EscapeJSString(u"\u2028\u2029"), u"\\u2028\\u2029");
    EXPECT_EQ(EscapeJSString(String(u"\0", 1)), u"\\u0000");
    // Escaping works on UTF-16 units. 1F600 less 10000 is F600; its upper ten bits, 3D, give D83D
    // and its lower ten, 200, give DE00.
    EXPECT_EQ(EscapeJSString(u"\U0001F600"), u"\\uD83D\\uDE00");
    EXPECT_EQ(EscapeJSString(u"\u200B"), u"\\u200B"); // a format character
    EXPECT_EQ(EscapeJSString(u"\u007F"), u"\\u007F");

    const String samples[] = {
        String(u"plain text"),
        String(u"nul \0 inside", 12),
        String(u"line\nfeed\ttab\rreturn\bback\fform"),
        String(u"\u2028 and \u2029"),
        String(u"pair \U0001F600 and lone \xD800 and \xDC00"),
        String(u"quotes \" / \\ and \u00E9\u4E2D\u20AC"),
        String(u"\\u0041 literal backslash-u"),
    };
    // The same string is handed to both directions and to every sample, so text left from an
    // earlier call must not show up in a later result.
    String builder;
    for (const auto& s : samples) {
        EXPECT_EQ(UnescapeJSString(EscapeJSString(s)), s);
        EXPECT_EQ(UnescapeJSString(EscapeJSString(s, &builder), &builder), s);
    }

    // JSON escapes decode as JSON does.
    EXPECT_EQ(UnescapeJSString(u"a\\nb\\tc\\rd\\be\\ff"), u"a\nb\tc\rd\be\ff");
    EXPECT_EQ(UnescapeJSString(u"\\\"\\/\\\\"), u"\"/\\");
    EXPECT_EQ(UnescapeJSString(u"\\u00e9\\u00E9"), u"\u00E9\u00E9");
    EXPECT_EQ(UnescapeJSString(u"\\uD83D\\uDE00"), u"\U0001F600");
    // An unknown escape loses its backslash and keeps the character, while a backslash that ends
    // the text is kept.
    EXPECT_EQ(UnescapeJSString(u"\\x"), u"x");
    EXPECT_EQ(UnescapeJSString(u"end\\"), u"end\\");
    EXPECT_EQ(UnescapeJSString(u"\\u41"), u"A"); // fewer digits at the end of the text
    // Short digit runs are tolerated only when the text ends; a wrong character among the four
    // digits raises.
    EXPECT_THROW(UnescapeJSString(u"\\u00G1"), EConvertError);
}

TEST(CVNString, TryParseInt32TakesOnlyAWholeDecimalInt32)
{
    // Overflow is an ordinary failure here: 2147483648 is one above INT32_MAX and returns false,
    // whereas TryParseInteger raises when its range is exceeded.
    const struct {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"8080", true, 8080},
        {"-1", true, -1},
        {"2147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"", false, 0},
        {"12x", false, 0},
        {" 1", false, 0},
        {"+1", false, 0},
        {"0x10", false, 0},
    };
    for (const auto& c : cases) {
        int32_t v = 0;
        EXPECT_EQ(TryParseInt32(c.text, v), c.ok) << c.text;
        // The output is compared only on success; what it holds after a failure is left open.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(CVNString, TryParseInteger)
{
    // "$" introduces hexadecimal, read as a 64-bit pattern, so sixteen F digits give -1. That form
    // takes no minus sign, and blanks, "+" and non-ASCII digits are refused.
    struct Case {
        const char16_t* text;
        bool ok;
        int64_t value;
    } cases[] = {
        {u"0", true, 0},
        {u"123", true, 123},
        {u"-45", true, -45},
        {u"$ff", true, 255},
        {u"$FF", true, 255},
        {u"-9223372036854775808", true, INT64_MIN},
        {u"9223372036854775807", true, INT64_MAX},
        {u"$FFFFFFFFFFFFFFFF", true, -1},
        {u"", false, 0},
        {u"-", false, 0},
        {u"$", false, 0},
        {u"+1", false, 0},
        {u" 1", false, 0},
        {u"1 ", false, 0},
        {u"1.0", false, 0},
        {u"$g", false, 0},
        {u"-$1", false, 0},
        {u"\uFF11", false, 0}, // a full-width digit
    };
    for (const auto& c : cases) {
        // Starting from 77 shows that a failed parse sets the output to 0 instead of leaving it
        // alone.
        int64_t v = 77;
        EXPECT_EQ(TryParseInteger(c.text, v), c.ok) << StringToUTF8(c.text);
        EXPECT_EQ(v, c.value) << StringToUTF8(c.text);
    }
    int64_t v;
    // Well-formed numbers that do not fit raise, unlike malformed ones, which return false. The
    // hexadecimal case is 2 to the power 64, one bit too wide.
    EXPECT_THROW(TryParseInteger(u"9223372036854775808", v), EConvertError);
    EXPECT_THROW(TryParseInteger(u"-9223372036854775809", v), EConvertError);
    EXPECT_THROW(TryParseInteger(u"$10000000000000000", v), EConvertError);

    char16_t code = 0;
    EXPECT_TRUE(TryParseCharCode(u"#65", code));
    EXPECT_EQ(code, u'A');
    // 65601 is 65536 + 65, so the low 16 bits are 65.
    EXPECT_TRUE(TryParseCharCode(u"#65601", code)); // low 16 bits
    EXPECT_EQ(code, u'A');
    EXPECT_FALSE(TryParseCharCode(u"65", code));
    // IsCharCode takes the number without "#" and refuses values above 65535, whereas
    // TryParseCharCode requires the "#" and wraps.
    EXPECT_TRUE(IsCharCode(u"65535"));
    EXPECT_TRUE(IsCharCode(u"#$41"));
    EXPECT_FALSE(IsCharCode(u"#65536"));
    EXPECT_FALSE(IsCharCode(u"#-1"));
}

TEST(CVNString, HexAndBooleans)
{
    // The initial contents must be replaced, not appended to.
    TBytes bytes{1, 2};
    EXPECT_TRUE(HexToBytes(u"00ffA0", bytes));
    EXPECT_EQ(bytes, (TBytes{0x00, 0xFF, 0xA0}));
    EXPECT_EQ(BytesToHex(bytes), u"00FFA0");
    EXPECT_TRUE(HexToBytes(u"", bytes));
    EXPECT_TRUE(bytes.empty());
    // An odd number of digits cannot form whole bytes.
    EXPECT_FALSE(HexToBytes(u"abc", bytes));
    EXPECT_FALSE(HexToBytes(u"0g", bytes));
    EXPECT_EQ(ByteToHex(0xAB), u"AB");
    // Negative values appear in two's complement, and small ones are padded to eight digits.
    EXPECT_EQ(Int32ToHex(-1), u"FFFFFFFF");
    EXPECT_EQ(Int32ToHex(0x1A2B), u"00001A2B");

    bool b = false;
    EXPECT_TRUE(TryParseBoolean(u"TRUE", b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(TryParseBoolean(u"False", b));
    EXPECT_FALSE(b);
    // Set to true first, because a parser that cleared its output on failure would otherwise go
    // unnoticed.
    b = true;
    EXPECT_FALSE(TryParseBoolean(u"yes", b));
    EXPECT_TRUE(b); // untouched
    EXPECT_EQ(BooleanToStr(true), u"true");
}

TEST(CVNString, FloatAndCurrencyText)
{
    // Plain notation holds up to 15 integer digits, so 123456789012345 stays plain and 1e15
    // switches to an exponent. On the small side 0.00001 is still plain and 1.5e-7 is not.
    // Exponents carry no plus sign or leading zeros.
    struct FloatCase {
        double value;
        const char16_t* text;
    } floats[] = {
        {0.0, u"0"},         {1.5, u"1.5"},       {-2.25, u"-2.25"},      {0.1, u"0.1"},
        {100.0, u"100"},     {1e20, u"1E20"},     {1.5e-7, u"1.5E-7"},    {0.00001, u"0.00001"},
        {123456789012345.0, u"123456789012345"},  {1e15, u"1E15"},
    };
    for (const auto& c : floats) {
        EXPECT_EQ(FloatToInvariantStr(c.value), c.text);
        double back = 0;
        ASSERT_TRUE(TryParseFloat(c.text, back)) << StringToUTF8(c.text);
        // Exact comparison is sound because the text names the same decimal as the literal, and
        // both should round to the same double.
        EXPECT_EQ(back, c.value);
    }
    // The sum is really 0.30000000000000004, so this text does not parse back to the same double.
    EXPECT_EQ(FloatToInvariantStr(0.1 + 0.2), u"0.3"); // 15 significant digits
    EXPECT_EQ(FloatToInvariantStr(1.0 / 3), u"0.333333333333333");
    EXPECT_EQ(FloatToInvariantStr(NAN), u"NAN");
    EXPECT_EQ(FloatToInvariantStr(-INFINITY), u"-INF");

    EXPECT_EQ(FloatToFixedStr(1.005, 2), u"1.00"); // the double is 1.00499999...
    // Exact ties round away from zero; rounding to even would give 2 here and 0.12 on the next
    // line.
    EXPECT_EQ(FloatToFixedStr(2.5, 0), u"3");
    EXPECT_EQ(FloatToFixedStr(0.125, 2), u"0.13");
    EXPECT_EQ(FloatToFixedStr(1e-30, 3), u"0.000");
    // A negative value that rounds to zero loses its sign.
    EXPECT_EQ(FloatToFixedStr(-0.001, 2), u"0.00");
    EXPECT_EQ(FloatToFixedStr(-1.25, 3), u"-1.250");
    EXPECT_EQ(FloatToFixedStr(999.999, 2), u"1000.00");

    double d;
    EXPECT_TRUE(TryParseFloat(u" -1.5e3 ", d));
    EXPECT_EQ(d, -1500.0);
    EXPECT_TRUE(TryParseFloat(u".5", d));
    // "1e999" exceeds the range of a double and is refused, not turned into infinity.
    for (auto bad : {u"", u"1,5", u"abc", u"1e", u"--1", u"inf", u"nan", u"1e999", u"."})
        EXPECT_FALSE(TryParseFloat(bad, d)) << StringToUTF8(bad);

    // A Currency counts ten-thousandths, so 12345 is 1.2345. With 0 decimals requested, only the
    // digits needed are written; with 2, zeros are added.
    EXPECT_EQ(CurrencyToStr(Currency(12345), 0), u"1.2345");
    EXPECT_EQ(CurrencyToStr(Currency(20000), 0), u"2");
    EXPECT_EQ(CurrencyToStr(Currency(20000), 2), u"2.00");
    EXPECT_EQ(CurrencyToStr(Currency(-5), 0), u"-0.0005");
    // The magnitude of INT64_MIN does not fit in an int64_t, so negating the value before
    // formatting it would overflow.
    EXPECT_EQ(CurrencyToStr(Currency(INT64_MIN), 0), u"-922337203685477.5808");
    EXPECT_EQ(StrToCurrency(u"1.2345"), Currency(12345));
    EXPECT_EQ(StrToCurrency(u"-0.00005"), Currency(-1)); // half away from zero
    EXPECT_EQ(StrToCurrency(u"12e2"), Currency(12000000));
    // These limits have 19 significant digits, more than a double can hold, so a conversion by way
    // of double would miss them.
    EXPECT_EQ(StrToCurrency(u"922337203685477.5807"), Currency(INT64_MAX));
    EXPECT_EQ(StrToCurrency(u"-922337203685477.5808"), Currency(INT64_MIN));
    EXPECT_THROW(StrToCurrency(u"922337203685477.5808"), EConvertError);
    EXPECT_THROW(StrToCurrency(u"1x"), EConvertError);
    Currency cur;
    EXPECT_FALSE(TryParseCurrency(u"", cur));
}

TEST(CVNString, ShapingAndTokens)
{
    // PadRight also cuts text that is too long, whereas PadLeftZeros and PadDecimalPlaces leave
    // longer text whole.
    EXPECT_EQ(PadRight(u"abcdef", 3, u' '), u"abc");
    EXPECT_EQ(PadRight(u"ab", 4, u'.'), u"ab..");
    EXPECT_EQ(PadLeftZeros(u"7", 3), u"007");
    EXPECT_EQ(PadLeftZeros(u"1234", 3), u"1234");
    EXPECT_EQ(PadDecimalPlaces(u"1.5", 3, u'.'), u"1.500");
    EXPECT_EQ(PadDecimalPlaces(u"1.5678", 2, u'.'), u"1.5678");
    EXPECT_EQ(PadDecimalPlaces(u"2", 2, u'.'), u"2.00");
    // A leading empty item leaves no separator behind, but one between other items does.
    EXPECT_EQ(JoinStrings({u"", u"a"}, u","), u"a");
    EXPECT_EQ(JoinStrings({u"a", u"", u"b"}, u","), u"a,,b");
    EXPECT_EQ(TrimText(u"\t x y \r\n"), u"x y");
    EXPECT_EQ(TrimText(u" \t "), u"");
    EXPECT_EQ(RemoveWhitespace(u" a\tb\r\nc "), u"abc");
    EXPECT_EQ(CapitalizeWords(u"hello  big world"), u"Hello  Big World");
    EXPECT_EQ(RepeatStr(u"ab", 3), u"ababab");

    EXPECT_EQ(QuoteString(u"it's", u'\''), u"'it''s'");
    for (auto s : {u"it's", u"'", u"", u"''x''"})
        EXPECT_EQ(UnquoteString(QuoteString(s, u'\''), u'\''), s) << StringToUTF8(s);
    // Without a closing quote the text comes back unchanged.
    EXPECT_EQ(UnquoteString(u"'abc", u'\''), u"'abc");
    EXPECT_EQ(UndoubleQuotes(u'\'', u"''''"), u"''");

    // Each call removes the token and its separator from the text, so the following steps depend
    // on each other. Once no separator is left, the whole remainder becomes the token and the text
    // ends up empty.
    String text = u"a=b=c", token;
    ExtractToken(text, u"=", token);
    EXPECT_EQ(token, u"a");
    EXPECT_EQ(text, u"b=c");
    ExtractLastToken(text, u"=", token);
    EXPECT_EQ(token, u"c");
    EXPECT_EQ(text, u"b");
    ExtractToken(text, u"=", token);
    EXPECT_EQ(token, u"b");
    EXPECT_EQ(text, u"");
    std::string bytes = "k: v", btoken;
    ExtractAnsiToken(bytes, ": ", btoken);
    EXPECT_EQ(btoken, "k");
    EXPECT_EQ(bytes, "v");

    // Positions count from 1, and 0 means not found.
    EXPECT_EQ(LastPos(u"ab", u"abcab"), 4);
    // The limit of 3 excludes the match at 4, leaving the one at 1.
    EXPECT_EQ(LastPos(u"ab", u"abcab", 3), 1);
    EXPECT_EQ(LastPos(u"x", u"abc"), 0);

    EXPECT_EQ(SearchText(u"Hello hello", u"HELLO", false, true), 1);
    // The fourth argument is the direction: false searches backwards and finds the last match.
    EXPECT_EQ(SearchText(u"Hello hello", u"HELLO", false, false), 7);
    EXPECT_EQ(SearchText(u"Hello hello", u"hello", true, true), 7);
    // The second match covers positions 7 to 11 and the first begins at 1, so neither fits into 2
    // to 10.
    EXPECT_EQ(SearchText(u"Hello hello", u"hello", false, true, 2, 10), 0); // must lie within the range
    EXPECT_EQ(SearchText(u"Hello hello", u"hello", false, false, 1, 5), 1);
}

TEST(CVNString, CharSetsAndCase)
{
    TCVNCharSet set;
    set.AddCharRange('a', 'c');
    set.AddChar(255);
    set.RemoveChar('b');
    EXPECT_EQ(set.AsString(), u"ac\u00FF");
    EXPECT_FALSE(set.CharInSet(256));
    // Cutting this value to eight bits would turn it into 'a', which is in the set.
    EXPECT_FALSE(set.CharInSet(0x100 + 'a'));
    EXPECT_TRUE(IsIdentifierStartChar(u'_'));
    EXPECT_FALSE(IsIdentifierStartChar(u'1'));
    EXPECT_TRUE(IsDigitChar(u'9'));

    EXPECT_TRUE(SameText(u"Stra\u00DFe", u"STRA\u00DFE"));
    EXPECT_TRUE(SameText(u"\u00E9t\u00E9", u"\u00C9T\u00C9"));
    EXPECT_EQ(CompareText(u"abc", u"ABD"), -1);
    EXPECT_EQ(CompareText(u"b", u"A"), 1);
    EXPECT_EQ(UpperCase(u"\U0001F600x"), u"\U0001F600X");
    // This comparison goes by character code, where "B" (66) precedes "a" (97); CompareText
    // ignores case. SortStrings below yields the same code order, capitals first.
    EXPECT_EQ(CompareStrings(u"B", u"a"), -1);
    TStringArray list{u"b", u"C", u"a", u"B"};
    SortStrings(list);
    EXPECT_EQ(list, (TStringArray{u"B", u"C", u"a", u"b"}));
}

TEST(CVNString, IncrementIdentifier)
{
    // Letters run a to z, then A to Z. With digits allowed, 0 to 9 come before them in every
    // position but the first, so "a9" is followed by "aa". The last symbol wraps and carries to
    // the left: "aZ" becomes "b0". When the first position wraps too, the name grows by one,
    // starting with "a".
    struct Case {
        const char16_t* from;
        bool digits;
        const char16_t* to;
    } cases[] = {
        {u"", false, u"a"}, {u"a", false, u"b"},   {u"z", false, u"A"},   {u"Z", false, u"aa"},
        {u"Z", true, u"a0"}, {u"aZ", true, u"b0"}, {u"zz", false, u"zA"}, {u"a9", true, u"aa"},
        {u"ZZ", true, u"a00"}, {u"ZZ", false, u"aaa"},
    };
    for (const auto& c : cases) {
        String id = c.from;
        // The length travels by reference beside the string and must still agree with it after the
        // call, including when the name grows.
        int length = static_cast<int>(id.size());
        IncrementIdentifier(id, length, c.digits);
        EXPECT_EQ(id, c.to) << StringToUTF8(c.from);
        EXPECT_EQ(length, static_cast<int>(id.size()));
    }
    // The sequence without digits visits 52 one-letter names before the first two-letter one.
    String id;
    int length = 0;
    // Call 1 turns the empty name into "a", call 52 reaches "Z", and call 53 wraps to "aa".
    for (int i = 0; i < 53; ++i)
        IncrementIdentifier(id, length, false);
    EXPECT_EQ(id, u"aa");
}

TEST(CVNString, WrapText)
{
    // The blank at which a line is broken is replaced by the line break, not kept beside it. A
    // forced break can also fall after the last character, which leaves a trailing line break.
    TCVNCharSet blanks;
    blanks.AddChar(' ');
    // Breaks at the last blank once the line is long enough.
    EXPECT_EQ(WrapText(u"aaa bbb ccc", u"\n", blanks, false, 5), u"aaa\nbbb\nccc");
    // Forced breaks in text without break characters; the line break counts towards the next line's column.
    EXPECT_EQ(WrapText(u"abcdefgh", u"\n", blanks, true, 3), u"abcd\nef\ngh\n");
    // Existing line breaks reset the column.
    EXPECT_EQ(WrapText(u"ab\ncd", u"\n", blanks, false, 3), u"ab\ncd");
    EXPECT_EQ(WrapText(u"short", u"\n", blanks, false, 80), u"short");
}
