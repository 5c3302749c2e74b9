// SQL text utilities: collated comparison and case mapping, the scanner, statement types, XML text, names, and the
// LIKE and "*" matchers against SQLite and fnmatch.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <utility>

#include "../cvntestutil.h"
#include "hlv/common/hlvenv.h"
#include "hlv/common/hlvstring_sql.h"

namespace hlv {

namespace {

// The collation constants are bit positions, not masks. The flags are combined with a locale
// number by "|", and a flag without a locale leaves the engine's own tables in charge.
constexpr int32_t CI = 1 << HLV_COLLATION_CASE_INSENSITIVE;
constexpr int32_t AI = 1 << HLV_COLLATION_ACCENT_INSENSITIVE;
// The locale numbers are the Windows language identifiers.
constexpr int32_t English = 1033;
constexpr int32_t Russian = 1049;
constexpr int32_t Turkish = 1055;

// Failure messages are written to narrow streams, so UTF-16 texts are converted for them.
std::string SQLNarrow(std::u16string_view AText) { return StringToUTF8(AText); }

} // namespace

TEST(HLVSQLText, CompareTextLocale)
{
    struct TCase {
        int32_t Locale;
        const char16_t* A;
        const char16_t* B;
        bool IgnoreCase;
        // 0 means no limit.
        int32_t MaxLength;
        int32_t Expected;
    };
    // Without a locale the order goes by code, so "a" (97) is above "A" (65). With one, letters
    // are ordered first and an accent merely breaks a tie, which puts the accented word after
    // "resume" unless the accent flag is set.
    const TCase cases[] = {
        {0, u"abc", u"abc   ", false, 0, 0},    // trailing spaces never count
        {0, u"abc", u"ABC", false, 0, 1},       // ordinal: lower case sorts after upper case
        {0, u"abc", u"ABC  ", true, 0, 0},
        {CI, u"abc", u"ABC", false, 0, 0},      // the collation's flag makes it case-insensitive
        {0, u"ab", u"abc", false, 0, -1},
        {0, u"abcX", u"abcY", false, 3, 0},     // a maximum length cuts both sides
        {0, u"ab", u"abc", false, 2, 0},
        {0, u"ab ", u"ab", false, 3, 1},        // with a maximum length spaces count
        {0, u"\u00E9", u"\u00C9", true, 0, 0},  // the engine's table folds codes below 256
        {0, u"\u0434", u"\u0414", true, 0, 1},  // and nothing above
        {English, u"a", u"B", false, 0, -1},    // linguistic order
        {English, u"abc", u"ABC", true, 0, 0},
        {English | CI, u"abc", u"ABC", false, 0, 0},
        {English | AI | CI, u"r\u00E9sum\u00E9", u"RESUME", false, 0, 0},
        {English, u"r\u00E9sum\u00E9", u"resume", false, 0, 1},
        {English, u"x  ", u"x", false, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompareTextLocale(c.Locale, c.A, c.B, c.IgnoreCase, c.MaxLength), c.Expected)
            << c.Locale << " " << SQLNarrow(c.A) << " " << SQLNarrow(c.B);
    EXPECT_TRUE(SameTextNoCase(u"abc", u"ABC  "));
    // The equality test answers as the ordering comparison does (spaces, folding below 256 only, lengths).
    const std::pair<const char16_t*, const char16_t*> pairs[] = {
        {u"", u""},         {u"", u"  "},          {u" ", u"a"},         {u"Tables", u"TABLES"},
        {u"Tables", u"Table"}, {u"ab c", u"AB C "}, {u" ab", u"ab"},     {u"\u00E9t\u00E9", u"\u00C9T\u00C9"},
        {u"\u0434", u"\u0414"}, {u"a", u"\u00C1"},  {u"ab\u0434", u"AB\u0434 "}, {u"x\ty", u"X\tY"}};
    // SameTextNoCase must never drift from the ordering comparison, so its answer is checked
    // against that and not against a table of its own.
    for (const auto& [a, b] : pairs)
        EXPECT_EQ(SameTextNoCase(a, b), CompareTextLocale(0, a, b, true, 0) == 0) << SQLNarrow(a) << " " << SQLNarrow(b);
    EXPECT_FALSE(SameTextCase(u"abc", u"ABC"));
    // Folding puts "a" before "B"; by code, in the next case, 97 is above 66 and the sign turns
    // round.
    EXPECT_EQ(CompareTextNoCase(u"a", u"B"), -1);
    EXPECT_EQ(CompareTextCase(u"a", u"B"), 1);
    EXPECT_EQ(BufferTrimmedLength(u"ab  ", 4), 2);
    // A buffer of spaces alone trims to nothing; the scan must stop at the start.
    EXPECT_EQ(AnsiTrimmedLength("    ", 4), 0);
    // 8-bit buffers in the locale's code page: 0xC0 and 0xE0 are Cyrillic A and a in Windows-1251.
    EXPECT_EQ(CompareAnsiBuffers(Russian | CI, "\xC0\xE1", 2, "\xE0\xC1 ", 3, false, 0), 0);
    EXPECT_EQ(CompareAnsiBuffers(0, "\xC0", 1, "\xE0", 1, true, 0), 0); // the engine's table: 192 and 224
    // Lengths are passed explicitly because the buffers need no terminating zero.
    EXPECT_EQ(CompareAnsiBuffers(0, "a", 1, "b", 1, false, 0), -1);
}

// Where two texts' ordinal prefixes differ they order as the comparison orders the texts; texts equal under the
// comparison have equal prefixes. Pairs around the edges (trailing spaces, code 0 against the end, case, codes above
// 255, texts that differ past the prefix) and random texts of a small alphabet.
TEST(HLVSQLText, OrdinalPrefixesOrderAsTheComparison)
{
    // Checks one pair in both widths. A prefix is a key of two 64-bit halves, the high one first,
    // that can settle a comparison without reading the texts.
    const auto check = [](int32_t ALocale, std::u16string_view A, std::u16string_view B) {
        uint64_t highA = 0, lowA = 0, highB = 0, lowB = 0;
        OrdinalPrefix(ALocale, A.data(), static_cast<int32_t>(A.size()), highA, lowA);
        OrdinalPrefix(ALocale, B.data(), static_cast<int32_t>(B.size()), highB, lowB);
        const int32_t order = CompareTextLocale(ALocale, A, B, false, 0);
        const auto prefixA = std::make_pair(highA, lowA), prefixB = std::make_pair(highB, lowB);
        // Only differing prefixes decide something. Equal ones prove nothing, because the texts
        // may differ further on, so that case is not checked here.
        if (prefixA != prefixB) {
            EXPECT_EQ(prefixA < prefixB ? -1 : 1, order) << ALocale << " " << SQLNarrow(A) << " " << SQLNarrow(B);
        }
        // The other direction: equal texts, say "ab" and "ab  ", need equal prefixes, or a sort
        // that trusts the prefixes would separate them.
        if (order == 0) {
            EXPECT_EQ(prefixA, prefixB) << ALocale << " " << SQLNarrow(A) << " " << SQLNarrow(B);
        }
        // The narrowing keeps just the low byte, so U+0434 becomes 0x34 and U+0100 becomes 0. The
        // 8-bit texts can thus order differently from the wide ones, which is why they are
        // compared with CompareAnsiBuffers below and not with order.
        std::string a, b;
        for (char16_t c : A)
            a += static_cast<char>(c);
        for (char16_t c : B)
            b += static_cast<char>(c);
        // Overwrites the wide results, which have been saved in prefixA and prefixB and are no
        // longer needed.
        OrdinalAnsiPrefix(ALocale, a.data(), static_cast<int32_t>(a.size()), highA, lowA);
        OrdinalAnsiPrefix(ALocale, b.data(), static_cast<int32_t>(b.size()), highB, lowB);
        const int32_t ansiOrder = CompareAnsiBuffers(ALocale, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                                     static_cast<int32_t>(b.size()), false, 0);
        if (std::make_pair(highA, lowA) != std::make_pair(highB, lowB)) {
            EXPECT_EQ(std::make_pair(highA, lowA) < std::make_pair(highB, lowB) ? -1 : 1, ansiOrder)
                << ALocale << " " << a << " " << b;
        }
        if (ansiOrder == 0) {
            EXPECT_EQ(std::make_pair(highA, lowA), std::make_pair(highB, lowB)) << ALocale << " " << a << " " << b;
        }
    };
    // The text with a code 0 at its end needs an explicit length; a plain literal would stop
    // before it and become the same as "ab".
    const std::pair<std::u16string_view, std::u16string_view> pairs[] = {
        {u"ab", u"ab  "},          {u"ab", u"ab\x01"},          {u"ab ", u"ab\x01"},   {std::u16string_view(u"ab\0", 3), u"ab"},
        {u"abc", u"ABC"},          {u"abcdefgh", u"abcdefgi"}, {u"abcdefghijklmnopq", u"abcdefghijklmnopr"},
        {u"", u" "},               {u"", u"a"},               {u"\u00E9", u"\u00C9"}, {u"\u0434", u"\u0414"},
        {u"z", u"\u0100"},         {u"one hundred", u"one hundred two"}, {u"eight", u"eighteen"}};
    for (int32_t locale : {0, CI})
        for (const auto& [a, b] : pairs) {
            // Each pair is checked in both orders, so a comparison that is right in one direction
            // only is caught.
            check(locale, a, b);
            check(locale, b, a);
        }
    // A fixed seed and plain "%" instead of a library distribution give the same texts on every
    // run and platform.
    std::mt19937 random(11);
    // Few characters make shared beginnings and equal texts likely. The space and the two accented
    // letters bring in trimming and folding.
    const char16_t alphabet[] = {u' ', u'a', u'A', u'b', u'\u00E9', u'\u00C9'};
    std::vector<std::u16string> texts;
    for (int32_t i = 0; i < 300; ++i) {
        std::u16string text(random() % 20, u' ');
        for (char16_t& c : text)
            c = alphabet[random() % std::size(alphabet)];
        texts.push_back(text);
    }
    // Neighbors are compared, which gives 299 pairs for each collation.
    for (int32_t locale : {0, CI})
        for (size_t i = 0; i + 1 < texts.size(); ++i)
            check(locale, texts[i], texts[i + 1]);
}

TEST(HLVSQLText, CaseMapping)
{
    // Turkish pairs the dotted letters with each other and the dotless ones with each other, so
    // "i" must not become a plain "I".
    EXPECT_EQ(UpperCaseLocale(Turkish, u"i\u0131"), u"\u0130I");
    EXPECT_EQ(LowerCaseLocale(Turkish, u"I\u0130"), u"\u0131i");
    // With a locale the result can be longer than the input, since one letter becomes "SS".
    // Callers can't assume equal lengths.
    EXPECT_EQ(UpperCaseLocale(English, u"stra\u00DFe \u0434"), u"STRASSE \u0414");
    // Without a locale the table maps unit by unit: the sharp s stays, U+00FF goes to U+009F, and
    // codes from 256 up are untouched.
    EXPECT_EQ(UpperCaseLocale(0, u"stra\u00DFe \u00FF\u0434"), u"STRA\u00DFE \u009F\u0434");
    // The case flag alone is no locale, so the table is still used.
    EXPECT_EQ(LowerCaseLocale(0 | CI, u"ABC\u009F"), u"abc\u00FF");
}

TEST(HLVSQLText, WordsTokensAndStatements)
{
    const String text = u"  -- note ; here\r\n/* block ; */ SELECT 'it''s' , \"Col\" FROM t; next";
    // Scanner positions count from 1 and are moved on by each call; they must be reset before
    // another scan.
    int32_t position = 1;
    TStringArray words;
    for (String w = NextSQLWord(text, position); !w.empty(); w = NextSQLWord(text, position))
        words.push_back(w);
    // Comments, quoted texts, quoted names and punctuation are all passed over, so just bare words
    // remain.
    EXPECT_EQ(words, TStringArray({u"SELECT", u"FROM", u"t", u"next"}));
    position = 1;
    TStringArray tokens;
    for (String t = NextSQLToken(text, position); !t.empty(); t = NextSQLToken(text, position))
        tokens.push_back(t);
    // Tokens also include quoted parts, still in their quotes and with the doubled quote intact,
    // and the comma. The ";" ends nothing here and is not returned.
    EXPECT_EQ(tokens, TStringArray({u"SELECT", u"'it''s'", u",", u"\"Col\"", u"FROM", u"t", u"next"}));
    position = 1;
    // Braces are passed over like blanks.
    EXPECT_EQ(NextSQLToken(u"{a}", position), u"a");

    // Script splitting keeps terminators inside quotes and comments and drops the terminating ones.
    const String script = u"INSERT INTO t VALUES (';', :p);\r\n-- a;b\r\nUPDATE t SET x = 1 /* ; */;  ;last";
    position = 1;
    TStringArray statements;
    // The position ends this loop and not an empty result, since an empty statement between two
    // terminators need not be the end. The scanner must move past the last character even when no
    // terminator follows.
    while (position <= static_cast<int32_t>(script.size()))
        statements.push_back(NextSQLWordUntil(script, position, u';'));
    // Comments stay in the statement they stand in, and the blanks between two terminators count
    // as a statement of their own.
    EXPECT_EQ(statements, TStringArray({u"INSERT INTO t VALUES (';', :p)", u"\r\n-- a;b\r\nUPDATE t SET x = 1 /* ; */",
                                        u"  ", u"last"}));

    // Parameter conversion: every named marker outside quotes and comments becomes "?", its name goes to the callback.
    TStringArray names;
    // Receives the names in the order of their "?" marks, so the index in the list is the number
    // of the parameter.
    const THLVSQLParamCallback callback = [&](const String& AName, THLVBaseObject*) { names.push_back(AName); };
    const String sql = u"SELECT * FROM t WHERE a = :first AND b = :\"Second Name\" AND c = ': not' /* :x */ AND "
                       u"d = : e; SELECT :third";
    position = 1;
    // A colon followed by a space is no marker and stays. The scan goes on past the ";", so the
    // marker of the second statement is converted too.
    EXPECT_EQ(ScanSQLText(sql, position, nullptr, callback, false, u';', false, false),
              u"SELECT * FROM t WHERE a = ? AND b = ? AND c = ': not' /* :x */ AND d = : e; SELECT ?");
    // A quoted name arrives without its quotes and may hold spaces.
    EXPECT_EQ(names, TStringArray({u"first", u"Second Name", u"third"}));
}

TEST(HLVSQLText, StatementTypes)
{
    struct TCase {
        const char16_t* Text;
        int32_t Type;
    };
    // Leading comments and opening parentheses are skipped, and keywords match in either case but
    // only as whole words: "EXPORT TABLES" is not "EXPORT TABLE". Some types need a second or
    // third word, so "CREATE TEXT x" and "REMOVE SERVER x" stay unknown. TEMPORARY is passed over
    // on the way to TABLE. Empty text and a quoted keyword give stUnknown; none of these throws.
    const TCase cases[] = {
        {u"-- comment\r\n\r\n  ( select 1)", stSelect},
        {u"/* x */ Insert into t values (1)", stInsert},
        {u"update t set a=1", stUpdate},
        {u"DELETE FROM t", stDelete},
        {u"DELETE FILE 'x'", stDeleteFile},
        {u"CREATE TEMPORARY TABLE t (a INT)", stCreateTable},
        {u"create table t", stCreateTable},
        {u"CREATE TEXT INDEX i", stCreateTextIndex},
        {u"CREATE TEXT FILTER f", stCreateTextFilter},
        {u"CREATE TEXT x", stUnknown},
        {u"CREATE WORD GENERATOR w", stCreateWordGenerator},
        {u"CREATE PROCEDURE p", stCreateProcedure},
        {u"DROP DATABASE d", stDropDatabase},
        {u"DROP TEXT FILTER f", stDropTextFilter},
        {u"DROP PROCEDURE p", stDropProcedure},
        {u"ALTER TABLE t", stAlterTable},
        {u"ALTER MIGRATOR m", stAlterMigrator},
        {u"RENAME JOB j", stRenameJob},
        {u"RENAME STORE s", stRenameStore},
        {u"RENAME FILE a TO b", stRenameFile},
        {u"GRANT ALL", stGrant},
        {u"REVOKE ALL", stRevoke},
        {u"REPAIR TABLE t", stRepairTable},
        {u"IMPORT TABLE t", stImportTable},
        {u"EXPORT TABLES", stUnknown},
        {u"SET BACKUPS STORE", stSetBackupsStore},
        {u"SET PROCEDURE CACHE", stSetProcedureCache},
        {u"SET NOTHING", stUnknown},
        {u"BACKUP DATABASE d", stBackupDatabase},
        {u"RESTORE DATABASE d", stRestoreDatabase},
        {u"SAVE UPDATES", stSaveDatabaseUpdates},
        {u"LOAD UPDATES", stLoadDatabaseUpdates},
        {u"PUBLISH DATABASE d", stPublishDatabase},
        {u"UNPUBLISH DATABASE d", stUnpublishDatabase},
        {u"MIGRATE DATABASE d", stMigrateDatabase},
        {u"COMPARE DATABASE d", stCompareDatabase},
        {u"DISCONNECT SERVER SESSION 3", stDisconnectServerSession},
        {u"REMOVE SERVER SESSION 3", stRemoveServerSession},
        {u"REMOVE SERVER x", stUnknown},
        {u"COPY FILE a TO b", stCopyFile},
        {u"ENABLE TRIGGERS", stEnableTiggers},
        {u"DISABLE GENERATED", stDisableGenerated},
        {u"SCRIPT BEGIN END", stScript},
        {u"call p()", stCall},
        {u"", stUnknown},
        {u"'select'", stUnknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetStatementType(c.Text), c.Type) << SQLNarrow(c.Text);
}

TEST(HLVSQLText, XMLAndNames)
{
    // All five characters that XML reserves are escaped, both kinds of quote included, so the
    // result also fits into attribute values.
    EXPECT_EQ(EscapeXMLText(u"a<b> & \"c\" 'd'"), u"a&lt;b&gt; &amp; &quot;c&quot; &apos;d&apos;");
    EXPECT_EQ(UnescapeXMLText(u"a&lt;b&gt; &amp; &quot;c&quot; &apos;d&apos;"), u"a<b> & \"c\" 'd'");
    EXPECT_EQ(UnescapeXMLText(u"&ltX&gt"), u"<>"); // the character in the place of ";" goes with the entity
    // Entities other than the five, and an "&" on its own, are left as they are.
    EXPECT_EQ(UnescapeXMLText(u"&nbsp; & x"), u"&nbsp; & x");

    String base;
    bool ci, ai, ki, wi;
    // The flags start out unset, so the function has to write all four of them, the false ones
    // too.
    ParseCollationName(u"ENU_CI_AI", base, ci, ai, ki, wi);
    EXPECT_EQ(base, u"ENU");
    EXPECT_TRUE(ci && ai && !ki && !wi);
    // Suffixes may come in any order and case, while the base keeps its spelling. The true values
    // for ci and ai from the first call must be cleared here.
    ParseCollationName(u"deu_wi_ki", base, ci, ai, ki, wi);
    EXPECT_EQ(base, u"deu");
    EXPECT_TRUE(!ci && !ai && ki && wi);

    EXPECT_EQ(BuildQualifiedName(u"", u"Default", u"T", u"C", u"Default"), u"T.C");
    // The default schema is left out, and its name is compared without regard to case.
    EXPECT_EQ(BuildQualifiedName(u"", u"default", u"T", u"C", u"Default"), u"T.C");
    EXPECT_EQ(BuildQualifiedName(u"", u"Sales", u"T", u"C", u"Default"), u"Sales.T.C");
    // Once a database is given, the schema can't be left out: "Db.T.C" would read as schema, table
    // and column. An empty schema is therefore filled with the default.
    EXPECT_EQ(BuildQualifiedName(u"Db", u"", u"T", u"C", u"Default"), u"Db.Default.T.C");
    String d, s, t, c;
    // Parts are assigned from the right, so a single name is the column.
    SplitQualifiedName(u"Col", d, s, t, c);
    EXPECT_EQ(d + u"|" + s + u"|" + t + u"|" + c, u"|||Col");
    SplitQualifiedName(u"S.T.C", d, s, t, c);
    EXPECT_EQ(d + u"|" + s + u"|" + t + u"|" + c, u"|S|T|C");
    // The fifth part is ignored, and the first four keep their places.
    SplitQualifiedName(u"D.S.T.C.X", d, s, t, c);
    EXPECT_EQ(d + u"|" + s + u"|" + t + u"|" + c, u"D|S|T|C");
}

TEST(HLVSQLText, LikeAndWildcardCases)
{
    // An escape of 0 means that there is none.
    const auto like = [](const char16_t* AText, const char16_t* APattern, char16_t AEscape = 0) {
        return MatchesLikePattern(0, AText, APattern, u'%', u'_', AEscape);
    };
    // "%" also matches nothing, so "a%c%" fits "abc", while each "_" takes exactly one character.
    for (const char16_t* pattern : {u"a%", u"%c", u"a_c", u"%b%", u"a%c%", u"abc", u"%", u"%%", u"___"})
        EXPECT_TRUE(like(u"abc", pattern)) << SQLNarrow(pattern);
    for (const char16_t* pattern : {u"a_", u"b%", u"%a", u"____", u"", u"ab"})
        EXPECT_FALSE(like(u"abc", pattern)) << SQLNarrow(pattern);
    // Trailing spaces count here, although CompareTextLocale ignores them.
    EXPECT_FALSE(like(u"abc ", u"abc"));
    EXPECT_TRUE(like(u"", u""));
    EXPECT_TRUE(like(u"", u"%"));
    // "_" needs a character, so the empty text fails, whereas "%" accepts it.
    EXPECT_FALSE(like(u"", u"_"));
    EXPECT_TRUE(like(u"50%", u"50\\%", u'\\'));
    // The escaped "%" is a literal, so "0" can't stand in its place.
    EXPECT_FALSE(like(u"500", u"50\\%", u'\\'));
    EXPECT_TRUE(like(u"a\\", u"a\\", u'\\')); // an escape at the end is itself
    EXPECT_TRUE(like(u"50\\x", u"50\\%")); // no escape: "\" is a literal and "%" a wildcard again
    EXPECT_FALSE(like(u"50x", u"50\\%"));
    // The text index's "*" under a case-insensitive collation.
    EXPECT_TRUE(MatchesLikePattern(CI, u"Database", u"data*", u'*', 0, 0));
    // Same call without the flag: "D" and "d" now differ.
    EXPECT_FALSE(MatchesLikePattern(0, u"Database", u"data*", u'*', 0, 0));
    EXPECT_TRUE(MatchesLikePattern(English | CI, u"R\u00C9SUM\u00C9", u"r\u00E9s%", u'%', u'_', 0));

    EXPECT_TRUE(MatchesWildcardPattern(u"", u"*", false));
    // An empty pattern matches nothing here, not even the empty text, unlike the LIKE matcher
    // above.
    EXPECT_FALSE(MatchesWildcardPattern(u"", u"", false));
    EXPECT_TRUE(MatchesWildcardPattern(u"192.168.1.20", u"192.168.*", false));
    // The part before "*" must match literally, and so must the dots.
    EXPECT_FALSE(MatchesWildcardPattern(u"192.169.1.20", u"192.168.*", false));
    EXPECT_FALSE(MatchesWildcardPattern(u"abc", u"ab", false));
    EXPECT_TRUE(MatchesWildcardPattern(u"File.TXT", u"*.txt", false));
    // The last argument turns case sensitivity on.
    EXPECT_FALSE(MatchesWildcardPattern(u"File.TXT", u"*.txt", true));
    EXPECT_TRUE(MatchesWildcardPattern(u"a b", u"a*b", true));
}

// A case-insensitive collation without a locale matches as the case-sensitive match of both sides in upper case,
// whatever the wildcards, escapes and spaces.
TEST(HLVSQLText, CaseInsensitiveLikeMatchesTheUpperCaseForms)
{
    std::mt19937 random(77);
    // Gives a text of 0 to AMaxLength characters, so empty texts and empty patterns are drawn as
    // well.
    const auto draw = [&](const char16_t* AAlphabet, int AMaxLength) {
        String out;
        const int length = static_cast<int>(random() % static_cast<unsigned>(AMaxLength + 1));
        const size_t size = std::char_traits<char16_t>::length(AAlphabet);
        for (int i = 0; i < length; ++i)
            out += AAlphabet[random() % size];
        return out;
    };
    // Folds by hand instead of calling the engine, so the expected side does not depend on the
    // tables under test. The alphabet holds plain letters only, which makes this enough.
    const auto upper = [](String AText) {
        for (char16_t& c : AText)
            if (c >= u'a' && c <= u'z')
                c = static_cast<char16_t>(c - u'a' + u'A');
        return AText;
    };
    for (int i = 0; i < 4000; ++i) {
        const String text = draw(u"abAB %_!", 8), pattern = draw(u"abAB %_!", 6);
        // In every other round "!" is an ordinary character.
        const char16_t escape = i % 2 == 0 ? u'!' : 0;
        // Upper-casing leaves "%", "_" and "!" alone, so both patterns keep the same structure.
        EXPECT_EQ(MatchesLikePattern(CI, text, pattern, u'%', u'_', escape),
                  MatchesLikePattern(0, upper(text), upper(pattern), u'%', u'_', escape))
            << SQLNarrow(text) << " / " << SQLNarrow(pattern);
    }
    // "%...%" under either collation, and with the escape or the one-character wildcard as "%" itself.
    EXPECT_TRUE(MatchesLikePattern(0, u"one two", u"%e t%", u'%', u'_', 0));
    EXPECT_FALSE(MatchesLikePattern(0, u"one two", u"%E T%", u'%', u'_', 0));
    EXPECT_TRUE(MatchesLikePattern(CI, u"one two", u"%E T%", u'%', u'_', 0));
    EXPECT_FALSE(MatchesLikePattern(0, u"one two", u"%x%", u'%', u'_', 0));
    // The escape is recognized before the wildcard. The last "%" has nothing after it to escape
    // and still works as a wildcard, so "xyz" fits and "axb", which does not begin with x, fails.
    EXPECT_TRUE(MatchesLikePattern(0, u"xyz", u"%x%", u'%', u'_', u'%')); // "%x": the literal x
    EXPECT_FALSE(MatchesLikePattern(0, u"axb", u"%x%", u'%', u'_', u'%'));
}

TEST(HLVSQLText, PatternsNeverTakeExponentialTime)
{
    // The text has no "b", so the patterns can fail only at their very last character. A matcher
    // that retried every earlier "%" would go through all ways of spreading ten letters over 20000
    // places.
    const String text(20000, u'a');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(MatchesLikePattern(0, text, u"%a%a%a%a%a%a%a%a%a%a%b", u'%', u'_', 0));
    // "_" fits every character, so comparing literals can't cut the search short here.
    EXPECT_FALSE(MatchesLikePattern(0, text, u"%_%_%_%_%_%_%_%_%_%_%b", u'%', u'_', 0));
    EXPECT_FALSE(MatchesWildcardPattern(text, u"*a*a*a*a*a*a*a*a*a*a*b", true));
    // Quadratic at worst: a few hundred million steps would take minutes, a linear pass milliseconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(HLVSQLText, PrefixPatterns)
{
    struct TCase {
        const char16_t* Pattern;
        bool Prefix;
        // The pattern after ExtractPatternPrefix, which edits it in place.
        const char16_t* Extracted;
    };
    // A prefix pattern is literal text followed by nothing but "%" signs. "ab\%" ends in an
    // escaped one and is none; "ab\%%" has a real one after it and gives "ab%". For "a%b%" and
    // "a_c%" the extraction still strips the end although they are no prefix patterns, so
    // IsPrefixPattern has to be asked first.
    const TCase cases[] = {
        {u"abc%", true, u"abc"},      {u"abc%%%", true, u"abc"},    {u"%", true, u""},
        {u"a%b%", false, u"a%b"},     {u"a%%b%", false, u"a%%b"},   {u"abc", false, u"abc"},
        {u"ab\\%", false, u"ab\\%"},  {u"ab\\%%", true, u"ab%"},   {u"a\\\\%", true, u"a\\"},
        {u"a_c%", false, u"a_c"},     {u"", false, u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsPrefixPattern(c.Pattern, u'%', u'\\', u'_'), c.Prefix) << SQLNarrow(c.Pattern);
        // A copy, because the extraction changes its argument.
        String pattern = c.Pattern;
        const int32_t length = ExtractPatternPrefix(pattern, u'%', u'\\');
        EXPECT_EQ(pattern, c.Extracted) << SQLNarrow(c.Pattern);
        // 0 means that nothing was stripped, otherwise the new length is returned. For "%" the
        // prefix is empty and the length is 0 too, so 0 alone does not tell the two apart.
        EXPECT_EQ(length, String(c.Extracted) == String(c.Pattern) ? 0 : static_cast<int32_t>(pattern.size()))
            << SQLNarrow(c.Pattern);
    }
    EXPECT_TRUE(IsPrefixPattern(u"a_c%", u'%', u'\\')); // without a one-character wildcard "_" is a literal
}

// Generated ASCII cases against SQLite's LIKE (case-sensitive, with and without ESCAPE) and Python's fnmatch.
TEST(HLVSQLText, MatchersAgreeWithSQLiteAndFnmatch)
{
    std::mt19937 random(52);
    // Same drawing as in the test above, but with narrow characters, since these cases go to a
    // file.
    const auto draw = [&](const char* AAlphabet, int AMaxLength) {
        std::string out;
        const int length = static_cast<int>(random() % static_cast<unsigned>(AMaxLength + 1));
        const size_t size = std::strlen(AAlphabet);
        for (int i = 0; i < length; ++i)
            out += AAlphabet[random() % size];
        return out;
    };
    struct TCase {
        std::string Kind, Text, Pattern, Escape;
    };
    std::vector<TCase> cases;
    for (int i = 0; i < 3000; ++i) {
        // Members in a braced list are evaluated from left to right, so the text is always drawn
        // before the pattern and the cases stay the same for the fixed seed.
        TCase c{"like", draw("abA %_", 7), draw("abA %_", 6), ""};
        if (c.Pattern.empty())
            continue; // SQLite's empty pattern matches the empty text too, and ours is tested above
        cases.push_back(c);
    }
    for (int i = 0; i < 1500; ++i) {
        TCase c{"like", draw("ab%_!", 7), draw("ab%_!", 6), "!"};
        if (c.Pattern.empty() || c.Pattern.back() == '!')
            continue; // SQLite refuses an escape without a character after it
        cases.push_back(c);
    }
    for (int i = 0; i < 2000; ++i) {
        TCase c{"star", draw("abB ", 7), draw("abB*", 6), ""};
        // Empty patterns are dropped, because MatchesWildcardPattern refuses even the empty text
        // for them.
        if (!c.Pattern.empty())
            cases.push_back(c);
    }
    char path[] = "/tmp/hlvpatternsXXXXXX";
    // mkstemp replaces the X's in path and creates the file, so parallel runs don't share one. The
    // descriptor is closed at once, as the stream opens the file again by its name.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        // The inner block closes and flushes the file before the script reads it.
        std::ofstream file(path);
        // One case per line with tabs between the fields. None of the alphabets holds a tab or a
        // line end, so nothing needs quoting.
        for (const auto& c : cases)
            file << c.Kind << '\t' << c.Text << '\t' << c.Pattern << '\t' << c.Escape << '\n';
    }
    // Starts as a failure, so a command that never sets the code can't pass for a success.
    int exitCode = -1;
    const std::string output =
        cvntest::RunCommand(std::string("python3 ") + CVN_TEST_DATA_DIR + "/pattern_oracle.py " + path, &exitCode);
    // Removed before the assertion, which would leave the test and the file behind if the script
    // failed.
    std::remove(path);
    ASSERT_EQ(exitCode, 0);
    std::istringstream answers(output);
    size_t checked = 0;
    for (const auto& c : cases) {
        std::string answer;
        // Answers come one per line in the order of the cases. Too few lines stop the test here
        // instead of shifting later answers.
        ASSERT_TRUE(std::getline(answers, answer));
        const String text = ASCIIToString(c.Text), pattern = ASCIIToString(c.Pattern);
        // The kind picks the matcher, both of them case-sensitive, with "!" as the escape where
        // the case has one.
        const bool ours = c.Kind == "like"
                              ? MatchesLikePattern(0, text, pattern, u'%', u'_', c.Escape.empty() ? 0 : u'!')
                              : MatchesWildcardPattern(text, pattern, true);
        EXPECT_EQ(ours, answer == "1") << c.Kind << " [" << c.Text << "] [" << c.Pattern << "]";
        ++checked;
    }
    // Guards against a test that checks next to nothing. At most 3000 + 1500 + 2000 = 6500 cases
    // are drawn, and the filters above drop some; changes to the alphabets or lengths can push the
    // count below this limit.
    EXPECT_GT(checked, 5000u);
}

} // namespace hlv
