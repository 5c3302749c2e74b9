// Tests of the ISAM base library's text routines: string and path helpers, SQL quoting, the LIKE and wildcard
// matchers (against sqlite3 and Python's fnmatch), locale comparison and case mapping, code pages and scrambling.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>

#include "osprax/lib/ospraxlb.h"
#include "tests/osprax/ospraxtesthelpers.h"

using namespace osprax;

namespace {

constexpr uint32_t LocaleEnglishUS = 0x0409;
constexpr uint32_t LocaleFrench = 0x040C;
constexpr uint32_t LocaleGerman = 0x0407;
// The sort order sits above the 16-bit language ID: 0x10407 is German (0x0407) with sort order 1.
constexpr uint32_t LocaleGermanPhonebook = 0x10407;
constexpr uint32_t LocaleTurkish = 0x041F;

// Restores Windows-1252 after a test that changes the code page.
class TCodePageGuard {
public:
    // The code page is shared state that outlives a test, so the destructor resets it even when an
    // ASSERT returns early. It sets 1252 rather than the page found before, so an inner guard
    // would not bring back the page of an outer one.
    explicit TCodePageGuard(uint16_t ACodePage) { SetAnsiCodePage(ACodePage); }
    ~TCodePageGuard() { SetAnsiCodePage(1252); }
};

// The final 0 sets no length limit, so whole strings are compared. The result is -1, 0 or 1.
int CompareIn(uint32_t ALocale, const std::string& A, const std::string& B, bool ACaseInsensitive = false)
{
    return CompareLocaleStrings(ALocale, A.c_str(), B.c_str(), ACaseInsensitive, 0);
}

} // namespace

TEST(OSPRAXText, CountedStrings)
{
    // Positions count from 1, which leaves 0 free for "not found": the last dot has index 3 and is
    // reported as 4.
    EXPECT_EQ(LastPosStr(".", "a.b.c"), 4);
    EXPECT_EQ(LastPosStr("x", "a.b.c"), 0);
    EXPECT_EQ(PosStr("b.", "a.b.c"), 3);
    EXPECT_EQ(RightStr("abc", 2), "bc");
    // A count beyond the length returns the whole string here, while RightStrP returns an empty
    // one for the same case.
    EXPECT_EQ(RightStr("abc", 9), "abc");
    EXPECT_EQ(MidStr("abcdef", 2, 3), "bcd");
    EXPECT_EQ(MidStr("abc", 5, 3), "");
    EXPECT_EQ(PadLeft("7", 3, '0'), "007");
    // The width is a minimum: text that is already longer is returned uncut.
    EXPECT_EQ(PadRight("abcd", 3, ' '), "abcd");
    EXPECT_EQ(RepeatStr("ab", 3), "ababab");
    EXPECT_EQ(RepeatStr("ab", -1), "");

    std::vector<std::string> parts;
    // A delimiter at the end adds no empty part, but two in a row do. Each call replaces the
    // vector's contents, which is why the empty text below leaves it empty after it held three
    // parts.
    SplitToStrings("a;b;", ";", parts);
    EXPECT_EQ(parts, (std::vector<std::string>{"a", "b"}));
    SplitToStrings("a;;b", ";", parts);
    EXPECT_EQ(parts, (std::vector<std::string>{"a", "", "b"}));
    SplitToStrings("", ";", parts);
    EXPECT_TRUE(parts.empty());
    std::string rest = "key=value=x";
    std::string part;
    // Only the first delimiter splits. The text before it goes to the last argument and the first
    // argument keeps what follows, including the second "=".
    SplitAtDelimiter(rest, "=", part);
    EXPECT_EQ(part, "key");
    EXPECT_EQ(rest, "value=x");

    EXPECT_EQ(UndoubleQuotes('\'', "it''s"), "it's");
    // Pairs are taken from left to right without looking again at the result: four quotes are two
    // pairs and give two quotes, not one.
    EXPECT_EQ(UndoubleQuotes('\'', "''''"), "''");
    EXPECT_EQ(UndoubleQuotes('\'', "a\"\"b"), "a\"\"b");
    EXPECT_EQ(UndoubleQuotes('"', "a\"\"b''"), "a\"b''");
    // A quote argument that is neither kind of quote collapses doubled pairs of both kinds.
    EXPECT_EQ(UndoubleQuotes('x', "a\"\"b''"), "a\"b'");
    EXPECT_EQ(RemoveLineBreaks("a\r\nb\nc"), "abc");

    TOSPRAXCharSet set;
    // A set keeps no input order, so the characters come back sorted by unsigned byte value, with
    // 0xFF last.
    StrToCharSet("cab\xFF", set);
    EXPECT_EQ(CharSetToStr(set), "abc\xFF");
}

TEST(OSPRAXText, QuotedSQLStr)
{
    // Control characters leave the literal and are joined as #code. The result begins with a
    // quoted part even if that is empty, but no empty part is added at the end. So tab, quote, x
    // gives '' then #9 then '''x', where the inner two quotes stand for one.
    const struct {
        const char* Text;
        const char* Quoted;
    } cases[] = {
        {"", "''"},
        {"O'Neil", "'O''Neil'"},
        {"a\rb", "'a'+#13+'b'"},
        {"\r", "''+#13"},
        {"a\r\n", "'a'+#13+#10"},
        {"\t'x", "''+#9+'''x'"},
        {"caf\xE9", "'caf\xE9'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuotedSQLStr(c.Text), c.Quoted) << c.Text;
}

TEST(OSPRAXText, NullTerminatedBuffers)
{
    char buffer[16];
    RightStrP("ab", 5, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "");
    RightStrP("abc", 2, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "bc");
    LeftStrP("abc", 9, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "abc");
    // A count of 0 still writes one copy, unlike RepeatStr, which gives an empty string for a
    // count of -1.
    RepeatStrP("abc", 0, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "abc");
    // Ten copies need 40 characters, but the 16-byte buffer holds 15 and the terminator, so the
    // text ends within the fourth copy.
    RepeatStrP("abcd", 10, buffer, sizeof(buffer)); // cut to the destination
    EXPECT_STREQ(buffer, "abcdabcdabcdabc");

    EXPECT_EQ(PosP("lo", "hello lo"), 4);
    EXPECT_EQ(PosP("", "abc"), 0);
    // Matches do not overlap: "aaaaa" holds two pairs and a spare "a". The replaced length is
    // therefore 5 - 2*2 + 2*1 = 3, without the terminator, which agrees with "bba" below.
    EXPECT_EQ(CountOccurrencesP("aa", "aaaaa"), 2);
    EXPECT_EQ(ReplacedLengthP("aa", "b", "aaaaa"), 3);
    StrReplaceAll("aa", "b", "aaaaa", buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "bba");
    // The replacement contains the search text, so the search has to go on after the inserted
    // text; starting again at it would never end.
    StrReplaceAll("a", "a", "banana", buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "banana");
    StrReplaceAll("a", "A", "banana", buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "bAnAnA");

    // The trim functions edit the text in place, so these must be writable arrays and not pointers
    // to literals.
    char text[] = "xxabcxx";
    TrimChars(text, 'x');
    EXPECT_STREQ(text, "abc");
    char leading[] = "  a ";
    TrimLeadingChars(leading, ' ');
    EXPECT_STREQ(leading, "a ");
    char only[] = "zzz";
    TrimTrailingChars(only, 'z');
    EXPECT_STREQ(only, "");
}

TEST(OSPRAXText, PathsAndFileNames)
{
    // Both kinds of separator come out as "/".
    EXPECT_EQ(ConvertSlashesToBackslashes("C:\\data\\db/x"), "C:/data/db/x");
    // Surrounding blanks are trimmed first, and an ending "\" counts as a separator too. A blank
    // name stays empty, since adding a separator would turn it into the root directory.
    EXPECT_EQ(AddTrailingBackslash(" /data "), "/data/");
    EXPECT_EQ(AddTrailingBackslash("/data\\"), "/data\\");
    EXPECT_EQ(AddTrailingBackslash("   "), "");
    // This removes a single separator, the plural form below the whole run, whichever kinds it
    // mixes.
    EXPECT_EQ(RemoveTrailingBackslash("/data//"), "/data/");
    EXPECT_EQ(RemoveTrailingBackslashes("/data/\\/"), "/data");
    EXPECT_EQ(RemoveLeadingBackslash("\\\\x"), "\\x");
    EXPECT_EQ(TrimBackslashes(" \\Memory\\ "), "Memory");
    EXPECT_TRUE(IsMemoryDirectory("\\MEMORY\\"));
    EXPECT_TRUE(IsMemoryDirectory("/memory"));
    EXPECT_FALSE(IsMemoryDirectory("/memory/x"));

    // The extension is removed only if it equals the given one, ignoring letter case. With none
    // given, whatever follows the last dot of the file name goes.
    EXPECT_EQ(RemoveFileExtension("table.DAT", ".dat"), "table");
    EXPECT_EQ(RemoveFileExtension("table.idx", ".dat"), "table.idx");
    EXPECT_EQ(RemoveFileExtension("/my.db/table"), "/my.db/table"); // the dot belongs to a directory
    EXPECT_EQ(RemoveFileExtension("c:\\my.db\\table"), "c:\\my.db\\table");
    EXPECT_EQ(RemoveFileExtension("a.b.c"), "a.b");
    // The old extension is dropped only when it matches, then the new one is appended. ".tmp" is
    // not ".dat", so it stays and the name gets both.
    EXPECT_EQ(ChangeFileExtension("table.tmp", ".dat", ".idx"), "table.tmp.idx");
    EXPECT_EQ(ChangeFileExtension(" table.Dat ", ".dat", ".idx"), "table.idx");
    EXPECT_EQ(ChangeFileExtension("server", ".scf", ".scf"), "server.scf");
    EXPECT_EQ(ExtractFileNameNoExt("/data/db/customer.dat", ".dat"), "customer");
    // The drive colon ends the directory part just as a slash does, and an empty extension
    // argument strips whichever one is there.
    EXPECT_EQ(ExtractFileNameNoExt("c:customer.dat", ""), "customer");
    EXPECT_TRUE(IsPathName("/data/db"));
    EXPECT_TRUE(IsPathName("c:db"));
    EXPECT_TRUE(IsPathName("data\\db"));
    EXPECT_FALSE(IsPathName("Sales"));
}

TEST(OSPRAXText, CharacterClassesAndScrambling)
{
    EXPECT_FALSE(IsIdentStartChar('\xFF'));
    EXPECT_TRUE(IsIdentStartChar('\xFE'));
    EXPECT_TRUE(IsIdentStartChar('_'));
    EXPECT_FALSE(IsIdentStartChar('1'));
    EXPECT_TRUE(IsIdentChar('1'));
    EXPECT_TRUE(IsIdentExtraChar('@'));
    EXPECT_FALSE(IsOperatorChar('?'));
    EXPECT_TRUE(IsOperatorChar('`'));
    EXPECT_TRUE(IsOperatorChar('\\'));

    // Multiplying by 7, an odd number, runs through all 256 byte values, zero included, before
    // repeating. The length of 300 also takes the data past one full cycle.
    std::string original(300, '\0');
    for (size_t i = 0; i < original.size(); ++i)
        original[i] = static_cast<char>(i * 7);
    std::string data = original;
    ScrambleBuffer(data.data(), static_cast<int32_t>(data.size()), 0x5A, 0xC3);
    EXPECT_NE(data, original);
    EXPECT_EQ(static_cast<uint8_t>(data[0]), static_cast<uint8_t>(original[0] ^ 0xC3 ^ 0x5A));
    // The same call with the same two keys undoes the first one, so one routine serves both
    // directions.
    ScrambleBuffer(data.data(), static_cast<int32_t>(data.size()), 0x5A, 0xC3);
    EXPECT_EQ(data, original);
    ScrambleBuffer(data.data(), 0, 1, 2);
    EXPECT_EQ(data, original);
}

// ---- LIKE and wildcards -------------------------------------------------------------------------------------------

TEST(OSPRAXMatching, LikeCases)
{
    // An escape of 0 means that no escape character is set. Each row runs through both matchers,
    // so a new row has to hold for both.
    const struct {
        const char* Value;
        const char* Pattern;
        char Escape;
        bool Match;
    } cases[] = {
        {"", "%", 0, true},
        {"abc", "a_c", 0, true},
        {"ac", "a_c", 0, false},
        {"aab", "%b", 0, true},
        {"abcb", "%b%c", 0, false},
        {"100%", "100!%", '!', true},
        {"1000", "100!%", '!', false},
        {"100", "100!%", '!', false},
        {"a_b", "a!_b", '!', true},
        {"axb", "a!_b", '!', false},
        {"a", "a%%", 0, true}, // any number of "%" matches nothing
        {"", "%%", 0, true},
        {"abc", "ABC", 0, false}, // case-sensitive
        {"", "", 0, true},
        {"a", "", 0, false},
        {"", "_", 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchSQLLike(0, c.Value, c.Pattern, c.Escape), c.Match) << c.Value << " LIKE " << c.Pattern;
        EXPECT_EQ(WildcardMatch(c.Value, c.Pattern, true, true, c.Escape), c.Match) << c.Value << " ~ " << c.Pattern;
    }
    // Under a Western European locale an accented and a plain letter match, other letter case does not.
    EXPECT_TRUE(MatchSQLLike(LocaleFrench, "caf\xE9", "cafe", 0));
    // "%" takes "caf", and the accented letter then has to equal the plain "e" at the end.
    EXPECT_TRUE(MatchSQLLike(LocaleFrench, "cafe", "%\xE9", 0));
    EXPECT_FALSE(MatchSQLLike(LocaleFrench, "CAFE", "cafe", 0));
    EXPECT_FALSE(MatchSQLLike(0, "caf\xE9", "cafe", 0));

    // Filter style: "*" only, "_" ordinary, letter case ignored when asked.
    EXPECT_TRUE(WildcardMatch("Administrator", "adm*", false, false, 0));
    EXPECT_FALSE(WildcardMatch("Administrator", "adm*", false, true, 0));
    EXPECT_TRUE(WildcardMatch("a_c", "a_c", false, true, 0));
    EXPECT_FALSE(WildcardMatch("abc", "a_c", false, true, 0));
    EXPECT_TRUE(WildcardMatch("\xC4rger", "\xE4*", false, false, 0)); // Windows-1252 A and a umlaut
    EXPECT_TRUE(WildcardMatch("", "*", false, true, 0));
    EXPECT_TRUE(WildcardMatch("x*y", "x\\*y", false, true, '\\'));
    EXPECT_FALSE(WildcardMatch("xzy", "x\\*y", false, true, '\\'));
}

// Random values and patterns over a small alphabet, checked against sqlite3's LIKE with case-sensitive matching.
TEST(OSPRAXMatching, LikeAgreesWithSqlite)
{
    // The fixed seed makes every run produce the same cases, so a failure can be repeated.
    std::mt19937 random(11);
    const auto randomText = [&random](const char* AAlphabet, size_t AMaxLength) {
        std::string text;
        const size_t length = random() % (AMaxLength + 1);
        const size_t size = std::strlen(AAlphabet);
        for (size_t i = 0; i < length; ++i)
            text.push_back(AAlphabet[random() % size]);
        return text;
    };
    std::vector<std::pair<std::string, std::string>> cases;
    // By default sqlite3's LIKE ignores the case of ASCII letters, which would give other answers
    // for "a" and "A".
    std::string sql = "PRAGMA case_sensitive_like=ON;\n";
    for (int i = 0; i < 1500; ++i) {
        const std::string value = randomText("abA%_!", 8);
        // "%" is listed twice, so it is drawn in 2 of 7 cases.
        std::string pattern = randomText("abA%_!%", 6);
        // The inner ++k steps over the escaped character, so the second "!" of a pair does not
        // start another escape: "a!!" stays whole, while "a!!!" loses its last character.
        for (size_t k = 0; k < pattern.size(); ++k)
            if (pattern[k] == '!' && ++k == pattern.size())
                pattern.pop_back(); // an escape needs a character after it
        cases.emplace_back(value, pattern);
        // The alphabet has no quote character, so the texts can go into the SQL literals as they
        // are.
        sql += "SELECT '" + value + "' LIKE '" + pattern + "' ESCAPE '!';\n";
    }
    const std::vector<std::string> results = ospraxtest::RunSqlite(sql);
    // Results are matched to cases by index, so a differing count must stop the test before the
    // loop.
    ASSERT_EQ(results.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const bool expected = results[i] == "1";
        const auto& [value, pattern] = cases[i];
        ASSERT_EQ(MatchSQLLike(0, value.c_str(), pattern.c_str(), '!'), expected) << value << " LIKE " << pattern;
        ASSERT_EQ(WildcardMatch(value, pattern, true, true, '!'), expected) << value << " ~ " << pattern;
    }
}

// The filter-style matcher against Python's fnmatchcase on patterns of "*" and letters.
TEST(OSPRAXMatching, WildcardAgreesWithFnmatch)
{
    std::mt19937 random(5);
    std::string input;
    std::vector<std::pair<std::string, std::string>> cases;
    for (int i = 0; i < 1500; ++i) {
        std::string value;
        std::string pattern;
        for (size_t n = random() % 9; n > 0; --n)
            value.push_back("abc"[random() % 3]);
        // Only "*" is special here: fnmatch also gives "?" and "[" a meaning, so adding them would
        // test something else.
        for (size_t n = random() % 7; n > 0; --n)
            pattern.push_back("ab*c*"[random() % 5]);
        cases.emplace_back(value, pattern);
        input += value + "\t" + pattern + "\n";
    }
    // Only the newline is stripped. Stripping all white space would also remove the tab next to an
    // empty pattern, and the split would no longer give two fields.
    const std::string script = "import sys, fnmatch\n"
                               "for line in open(sys.argv[1]):\n"
                               "    v, p = line.rstrip('\\n').split('\\t')\n"
                               "    print(1 if fnmatch.fnmatchcase(v, p) else 0)\n";
    const std::vector<std::string> results = ospraxtest::RunPython(script, input);
    ASSERT_EQ(results.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        ASSERT_EQ(WildcardMatch(cases[i].first, cases[i].second, false, true, 0), results[i] == "1")
            << cases[i].first << " ~ " << cases[i].second;
}

// Patterns that make a back-tracking matcher take exponential time finish at once.
TEST(OSPRAXMatching, PathologicalPatternsFinishQuickly)
{
    const std::string value(5000, 'a');
    std::string wildcard;
    std::string like;
    for (int i = 0; i < 30; ++i) {
        wildcard += "*a";
        like += "%a";
    }
    // The value has no "b", so the match must fail, and a matcher that retries every "*" would go
    // through a huge number of ways to place 30 letters among 5000.
    wildcard += "*b";
    like += "%b";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WildcardMatch(value, wildcard, false, true, 0));
    EXPECT_FALSE(WildcardMatch(value, like, true, true, 0));
    EXPECT_FALSE(MatchSQLLike(0, value.c_str(), like.c_str(), 0));
    EXPECT_TRUE(WildcardMatch(value + "b", wildcard, false, true, 0));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 2000);
}

// ---- Locale comparison and case -----------------------------------------------------------------------------------

TEST(OSPRAXLocale, ByteComparisonWithoutLocale)
{
    // The last argument limits the characters compared: with 2 only "ab" is seen on both sides,
    // and 0 means no limit.
    EXPECT_EQ(CompareLocaleStrings(0, "abc", "abd", false, 2), 0);
    EXPECT_EQ(CompareLocaleStrings(0, "abc", "abd", false, 0), -1);
    EXPECT_EQ(CompareLocaleStrings(0, "ab", "abc", false, 0), -1);
    EXPECT_EQ(CompareLocaleStrings(0, "ab", "abc", false, 100), -1); // never reads past a terminator
    EXPECT_EQ(CompareLocaleStrings(0, "\xE9", "e", false, 0), 1);   // unsigned bytes
    EXPECT_EQ(CompareLocaleStrings(0, "ABC", "abc", true, 0), 0);
    EXPECT_EQ(CompareLocaleStrings(0, "\xC9T\xC9", "\xE9t\xE9", true, 0), 0);
    // Without a locale the codes decide: "a" is 0x61 and "B" is 0x42, so "a" is greater, the
    // reverse of a linguistic order.
    EXPECT_EQ(CompareLocaleChars(0, 'a', 'B'), 1);
    EXPECT_EQ(CompareLocaleCharMB(0, "a", "a"), 0);
}

TEST(OSPRAXLocale, AccentAndCaseBlindComparison)
{
    // Accents are ignored, case counts unless ignored.
    EXPECT_EQ(CompareIn(LocaleEnglishUS, "resume", "r\xE9sum\xE9"), 0);
    EXPECT_NE(CompareIn(LocaleEnglishUS, "Resume", "resume"), 0);
    EXPECT_EQ(CompareIn(LocaleEnglishUS, "R\xC9SUM\xC9", "resume", true), 0);
    EXPECT_EQ(CompareIn(LocaleEnglishUS, "apple", "Banana"), -1); // linguistic, not by code
    // The accented letter sorts as "e" and so before "z", though its byte 0xC9 is above 0x7A. The
    // literal is split because "c" is a hex digit and would be read as part of the escape.
    EXPECT_EQ(CompareIn(LocaleEnglishUS, "zebra", "\xC9" "clair"), 1);
    EXPECT_EQ(CompareLocaleStrings(LocaleEnglishUS, "abcx", "abcy", false, 3), 0);
    EXPECT_EQ(CompareLocaleChars(LocaleFrench, 'e', '\xE9'), 0);
    EXPECT_NE(CompareLocaleChars(LocaleFrench, 'e', 'E'), 0);
    EXPECT_EQ(CompareLocaleChars(LocaleFrench, 'a', 'b'), -1);
    // An unknown locale falls back to the root collation instead of failing.
    EXPECT_EQ(CompareIn(0x7777, "a", "b"), -1);

    // German phonebook order reads an umlaut as the vowel followed by "e".
    EXPECT_EQ(CompareIn(LocaleGermanPhonebook, "M\xFCller", "Mueller"), 0);
    // Read as "Mueller", the name differs at the third letter, "e" before "f". Plain German order
    // reads it as "Muller", where "l" comes after "f".
    EXPECT_EQ(CompareIn(LocaleGermanPhonebook, "M\xFCller", "Muffler"), -1);
    EXPECT_EQ(CompareIn(LocaleGerman, "M\xFCller", "Muffler"), 1);

    EXPECT_TRUE(IsValidLocaleID(LocaleGermanPhonebook));
    // Comparisons accept both 0x7777 and 0, yet neither counts as a valid locale.
    EXPECT_FALSE(IsValidLocaleID(0x7777));
    EXPECT_FALSE(IsValidLocaleID(0));
    EXPECT_EQ(MakeLocaleID(MakeLanguageID(0x07, 0x01), 1), LocaleGermanPhonebook);
    // The low 10 bits hold the primary language and the bits above them the sublanguage: 0x0C0A
    // splits into 0x0A and 3.
    EXPECT_EQ(PrimaryLanguageID(0x0C0A), 0x0A);
    EXPECT_EQ(SubLanguageID(0x0C0A), 3);

    // Sharp s equals "SS" here, and the second pair shows that letter case is ignored as well.
    const std::vector<std::string> a = {"Stra\xDF" "e", "ONE"};
    const std::vector<std::string> b = {"STRASSE", "one"};
    EXPECT_TRUE(SameStringLists(LocaleGerman, &a, &b));
    EXPECT_FALSE(SameStringLists(LocaleGerman, &a, nullptr));
    EXPECT_EQ(CompareTextNoCase("\xC4" "b", "\xE4" "B"), 0);
}

TEST(OSPRAXLocale, CaseMapping)
{
    // The letter 0xFF has its capital at 0x9F in Windows-1252, not 0x20 lower like its neighbours,
    // so a fixed offset between the cases would get it wrong.
    std::string text = "stra\xDF" "e \xE4\xF6\xFC \xFF \xB5 i";
    LocaleUpperCase(0, text);
    // Sharp s and micro sign have no upper case of one character in the code page and stay as they are.
    EXPECT_EQ(text, "STRA\xDF" "E \xC4\xD6\xDC \x9F \xB5 I");
    LocaleLowerCase(LocaleGerman, text);
    EXPECT_EQ(text, "stra\xDF" "e \xE4\xF6\xFC \xFF \xB5 i");
    char buffer[] = "abc\xE9";
    LocaleUpperCase(LocaleFrench, buffer);
    EXPECT_STREQ(buffer, "ABC\xC9");

    // Turkish casing: dotted and dotless i, in the Turkish code page.
    TCodePageGuard guard(1254);
    // In this code page 0xFD is the dotless i, whose capital is the plain "I", while the dotted
    // "i" becomes 0xDD. With locale 0 below, the same page still gives "I".
    std::string turkish = "i\xFD";
    LocaleUpperCase(LocaleTurkish, turkish);
    EXPECT_EQ(turkish, "\xDDI");
    std::string plain = "i";
    LocaleUpperCase(0, plain);
    EXPECT_EQ(plain, "I");
}

TEST(OSPRAXLocale, CodePages)
{
    EXPECT_EQ(GetAnsiCodePage(), 1252);
    EXPECT_EQ(AnsiToUnicode("\x80"), u"\u20AC");
    {
        // The block ends the guard's life, so 1252 is back before the next guard is made.
        TCodePageGuard guard(1251);
        EXPECT_EQ(GetAnsiCodePage(), 1251);
        EXPECT_EQ(AnsiToUnicode("\xC0\xE1"), u"\u0410\u0431");
        // The last character does not exist in code page 1251 and becomes "?".
        EXPECT_EQ(UnicodeToAnsi(u"\u0410\u0431\u00E9"), "\xC0\xE1?");
        EXPECT_EQ(CompareTextNoCase("\xC0", "\xE0"), 0);
    }
    {
        // A double-byte code page: lead bytes take their trail byte along.
        TCodePageGuard guard(932);
        EXPECT_TRUE(IsLeadByte(0x82));
        EXPECT_FALSE(IsLeadByte('a'));
        EXPECT_EQ(AnsiToUnicode("\x82\xA0" "a"), u"\u3042a");
        EXPECT_EQ(UnicodeToAnsi(u"\u3042a"), "\x82\xA0" "a");
        // A plain byte search would find 0xA0 at position 2, but there it is only the second half
        // of a character.
        EXPECT_EQ(PosP("\xA0", "\x82\xA0"), 0); // never inside a character
        // With the Japanese locale the two bytes count as one character for "_"; without a locale
        // each byte counts by itself.
        EXPECT_TRUE(MatchSQLLike(0x0411, "\x82\xA0", "_", 0));
        EXPECT_FALSE(MatchSQLLike(0, "\x82\xA0", "_", 0));
        const char* p = "\x82\xA0";
        AdvanceLocaleChar(0x0411, p);
        EXPECT_EQ(*p, '\0');
        // The second text is a lead byte with only the terminator after it.
        EXPECT_EQ(CompareLocaleCharMB(0x0411, "\x82\xA0", "\x82"), 1);
    }
    // An unsupported code page is refused with the current setting left as it was.
    EXPECT_THROW(SetAnsiCodePage(12345), Exception);
    EXPECT_EQ(GetAnsiCodePage(), 1252);
}
