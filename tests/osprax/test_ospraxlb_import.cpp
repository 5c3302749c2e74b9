// ISAM import line scanner (checked against Python's csv module on the forms both read) and the locale string list.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/osprax/ospraxexprtesthelpers.h"
#include "tests/osprax/ospraxtesthelpers.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

// Reads delimited text with the import scanner, checks its tokens, positions and error texts, and
// compares whole rows with what Python reads from the same bytes. PrepareImport sets the
// delimiter, the error fields and the text, so it runs before the first NextToken. ReadRows then
// builds rows from the tokens, and Hex turns the values into plain text that can be compared line
// by line. The list tests stand apart from the scanner: they fill a TOSPRAXLocaleStringList and
// check its order, its treatment of duplicates and the index its searches hand back.
void PrepareImport(TOSPRAXImportParser& AParser, const char* AText, char ADelimiter)
{
    AParser.FieldDelimiter = ADelimiter;
    AParser.ErrorCode = OSPRAX_IMPORTERROR;
    AParser.ErrorContext = "import data";
    AParser.ErrorTableName = "customer";
    AParser.SetExpression(AText);
}

// The rows of a text as the cursor's import reads them: values between delimiters, a row per line.
std::vector<std::vector<std::string>> ReadRows(const std::string& AText, char ADelimiter)
{
    TOSPRAXImportParser parser(nullptr);
    PrepareImport(parser, AText.c_str(), ADelimiter);
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    // A value waits in field until a delimiter or line end pushes it, because an empty value
    // yields no token of its own. For "a,,b" the second delimiter pushes the empty field between
    // the two commas.
    for (;;) {
        const uint8_t token = parser.NextToken();
        if (token == 1 || token == 3 || token == 4) {
            field = parser.TokenAsString();
        } else if (token == static_cast<uint8_t>(ADelimiter)) {
            row.push_back(field);
            // Without this reset an empty value would repeat its left neighbour: "a,,b" would read
            // as a, a, b.
            field.clear();
        } else if (token == 13 || token == 10 || token == 0) {
            // The line feed of a CR LF pair is consumed here; left for the next turn, it would
            // count as a second line end and add a row with one empty value.
            if (token == 13 && parser.NextToken() != 10)
                ADD_FAILURE() << "carriage return without line feed";
            // Text that ends right after a line break adds no further row. "a\n" gives one row,
            // and so does "a", whose pending value is pushed below before the loop ends.
            if (token == 0 && row.empty() && field.empty())
                break;
            row.push_back(field);
            field.clear();
            rows.push_back(row);
            row.clear();
            // The scanner does not advance its line number when it returns a line feed, so the
            // caller does it.
            parser.IncLine();
            if (token == 0)
                break;
        }
    }
    return rows;
}

std::string Hex(const std::string& AText)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // The unsigned type matters: where char is signed, byte 0xE9 would be negative and index
    // before the digits. As it is, 0xE9 splits into 14 and 9 and gives "e9".
    for (unsigned char c : AText) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    // The Python script prints the same "-" for an empty value, so a row a,,b becomes "61 - 62" on
    // both sides.
    return hex.empty() ? "-" : hex;
}

} // namespace

TEST(OSPRAXImportParser, TokensOfALine)
{
    TOSPRAXImportParser parser(nullptr);
    // Blanks around a quoted value are dropped and a doubled quote shrinks to one, while an
    // unquoted value keeps its inner and trailing blanks, as in "z z ". The two commas in a row
    // give two delimiter tokens with nothing between them.
    PrepareImport(parser, "a, 'b,c' ,\"x\"\"y\",,z z \r\nnext", ',');
    struct TExpected {
        uint8_t Code;
        const char* Value;
    };
    const TExpected expected[] = {{1, "a"},      {',', ","}, {3, "b,c"}, {',', ","}, {4, "x\"y"}, {',', ","},
                                  {',', ","},    {1, "z z "}, {13, "\r"}, {10, "\n"}};
    for (const TExpected& e : expected) {
        EXPECT_EQ(parser.NextToken(), e.Code);
        EXPECT_EQ(parser.TokenAsString(), e.Value);
    }
    // The line feed token has been read, yet the line is still 1 until IncLine is called, which
    // also makes columns count from 1 again.
    EXPECT_EQ(parser.CurLine(), 1);
    parser.IncLine();
    EXPECT_EQ(parser.NextToken(), 1);
    EXPECT_EQ(parser.CurLine(), 2);
    EXPECT_EQ(parser.CurColumn(), 1);
    EXPECT_TRUE(parser.CheckTokenSymbol("NEXT"));
    // Reading on at the end of the text is allowed and gives 0 again.
    EXPECT_EQ(parser.NextToken(), 0);
    EXPECT_EQ(parser.NextToken(), 0);

    // The same parser takes a new text and a new delimiter; scanning starts over from the new
    // text.
    PrepareImport(parser, "'On'\t\"OFF\"", '\t');
    parser.NextToken();
    EXPECT_TRUE(parser.CheckTokenString("on"));
    // A quoted value answers to CheckTokenString but not to CheckTokenSymbol, even when the
    // letters match. Both ignore case.
    EXPECT_FALSE(parser.CheckTokenSymbol("on"));
    parser.NextToken();
    parser.NextToken();
    EXPECT_TRUE(parser.CheckTokenString("off"));
}

TEST(OSPRAXImportParser, Errors)
{
    // Reads up to ATokens tokens and then lets AReport raise an error. A scan error in NextToken
    // ends the run earlier, so AReport is not reached in that case.
    const auto failure = [](const char* AText, int ATokens, auto AReport) {
        return CatchEngineError([&] {
            TOSPRAXImportParser parser(nullptr);
            PrepareImport(parser, AText, ',');
            for (int i = 0; i < ATokens; ++i) {
                parser.NextToken();
                if (parser.CheckToken(10))
                    parser.IncLine();
            }
            AReport(parser);
        });
    };
    const auto none = [](TOSPRAXImportParser&) {};
    // Nine is more than needed: the open quote is the eighth token, after a, comma, b, CR, LF, c
    // and comma. The value stops at the line end, so the message shows 'de without the CR, and
    // column 3 is where the quote stands.
    TParseFailure f = failure("a,b\r\nc,'de\r\n", 9, none);
    ASSERT_TRUE(f.Failed);
    EXPECT_EQ(f.Code, OSPRAX_IMPORTERROR);
    EXPECT_EQ(f.Message, "Expected ' but instead found 'de in import data");
    EXPECT_EQ(f.Line, 2);
    EXPECT_EQ(f.Column, 3);
    EXPECT_EQ(f.Text, "OSPRAX Engine Error # 11309 An error occurred during the import into the table 'customer' - "
                      "Expected ' but instead found 'de in import data");
    EXPECT_EQ(failure("\"x", 1, none).Message, "Expected \" but instead found \"x in import data");
    // The second token is the end of the text, so there is nothing to quote and the message says
    // Missing. After one token, as in the next check, it quotes the current value instead.
    EXPECT_EQ(failure("a", 2, [](TOSPRAXImportParser& p) { p.ExpectedTokenError(','); }).Message,
              "Missing , in import data");
    EXPECT_EQ(failure("a b", 1, [](TOSPRAXImportParser& p) { p.ExpectedTokenError(','); }).Message,
              "Expected , but instead found a b in import data");
    EXPECT_EQ(failure("a", 2, [](TOSPRAXImportParser& p) { p.ExpectedExpressionError("value"); }).Message,
              "Missing value in import data");
    EXPECT_EQ(failure("a", 1, [](TOSPRAXImportParser& p) { p.InvalidExpressionError(); }).Message,
              "Invalid expression a found in import data");
    EXPECT_EQ(failure("a", 1, [](TOSPRAXImportParser& p) { p.InvalidError("Too many columns"); }).Message,
              "Too many columns in import data");
}

TEST(OSPRAXImportParser, RowsAgreeWithPythonCsv)
{
    // A fixed seed with a plain remainder gives the same numbers on every standard library, so a
    // failing row can be reproduced.
    std::mt19937 random(1309);
    const auto pick = [&](int ACount) { return static_cast<int>(random() % static_cast<unsigned>(ACount)); };
    for (char delimiter : {',', ';', '\t'}) {
        // Plain values (no quote at the start, no doubled quotes, no leading blank), double-quoted values with
        // delimiters, quotes and blanks inside, and empty values.
        std::string text;
        for (int row = 0; row < 60; ++row) {
            const int fields = 1 + pick(6);
            for (int f = 0; f < fields; ++f) {
                if (f > 0)
                    text += delimiter;
                // A line of one empty value is an empty line, which csv reads as no row.
                switch (fields == 1 ? 1 + pick(3) : pick(4)) {
                case 0:
                    break;
                case 1: {
                    std::string value(1, static_cast<char>('a' + pick(26)));
                    for (int i = pick(8); i > 0; --i) {
                        // The literal holds eight characters before its terminator, so pick(8)
                        // stays inside it. None of them is a delimiter under test, which would
                        // split the value.
                        const char c = "xyz 0'.\xE9"[pick(8)];
                        if (c != '\'' || value.back() != '\'')
                            value += c;
                    }
                    text += value;
                    break;
                }
                default: {
                    // The script's skipinitialspace=True makes csv skip these blanks too;
                    // otherwise it would not see the quote as opening the value.
                    text += pick(2) == 0 ? "" : "  ";
                    text += '"';
                    for (int i = pick(10); i > 0; --i) {
                        const int kind = pick(6);
                        text += kind == 0 ? std::string("\"\"") : kind == 1 ? std::string(1, delimiter)
                                : kind == 2 ? std::string(" ") : std::string(1, static_cast<char>('A' + pick(26)));
                    }
                    text += '"';
                    break;
                }
                }
            }
            // About a third of the lines end in a bare line feed, so both line ends occur in one
            // text. The script opens the file with newline='' so that csv sees them unchanged.
            text += pick(3) == 0 ? "\n" : "\r\n";
        }
        // Latin-1 maps each byte to one character and back, so 0xE9 comes out as "e9" as in Hex.
        // The tab is written into the script as an escape.
        const std::vector<std::string> expected = RunPython(std::string(R"(
import csv, sys
with open(sys.argv[1], newline='', encoding='latin-1') as f:
    for row in csv.reader(f, delimiter=)") + (delimiter == '\t' ? "'\\t'" : std::string("'") + delimiter + "'") +
                                                                 R"(, skipinitialspace=True):
        print(' '.join(v.encode('latin-1').hex() or '-' for v in row))
)",
                                                             text);
        const std::vector<std::vector<std::string>> rows = ReadRows(text, delimiter);
        // This must stop the test on a mismatch, because the loop below indexes expected by the
        // row number of rows.
        ASSERT_EQ(rows.size(), expected.size());
        for (size_t r = 0; r < rows.size(); ++r) {
            std::string line;
            for (size_t f = 0; f < rows[r].size(); ++f)
                line += (f > 0 ? " " : "") + Hex(rows[r][f]);
            EXPECT_EQ(line, expected[r]) << "row " << r;
        }
    }
}

TEST(OSPRAXLocaleStringList, StopWordSearches)
{
    for (uint32_t locale : {0u, 1033u}) {
        TOSPRAXLocaleStringList list;
        list.SetLocaleID(locale);
        list.Add("THE");
        list.Add("PRE*");
        list.Add("the");
        // "the" equals "THE" when case is ignored, so the third Add leaves the list as it was.
        // Sorting puts "PRE*" first.
        ASSERT_EQ(list.Count(), 2);
        EXPECT_EQ(list.Strings(0), "PRE*");
        int index = -1;
        for (const char* word : {"the", "The", "PRE", "preview", "prefix"})
            EXPECT_TRUE(list.FindUsingPartials(word, index)) << word << " locale " << locale;
        // A partial entry needs its whole stem: "pr" is shorter than "PRE". An entry without a
        // star matches whole words, so "theme" does not match "THE".
        EXPECT_FALSE(list.FindUsingPartials("pr", index));
        EXPECT_FALSE(list.FindUsingPartials("theme", index));
        // Find treats the star as an ordinary character, so "pre*" is found and "preview" is not.
        EXPECT_FALSE(list.Find("preview", index));
        EXPECT_TRUE(list.Find("pre*", index));
        EXPECT_EQ(index, 0);
    }
}

TEST(OSPRAXLocaleStringList, DuplicatesSortAndPartialSearch)
{
    TOSPRAXLocaleStringList list;
    // Set before the first Add, so that the repeated b entries stay: a at 0, the three b entries
    // at 1 to 3, c at 4.
    list.SetDuplicates(dupAccept);
    for (const char* item : {"b", "a", "B", "c", "b"})
        list.Add(item);
    ASSERT_EQ(list.Count(), 5);
    int index = -1;
    EXPECT_TRUE(list.Find("B", index));
    EXPECT_EQ(index, 1);
    // A failed Find still sets the index, to the place where the item would go: "bb" belongs after
    // the b entries and before c, at 4.
    EXPECT_FALSE(list.Find("bb", index));
    EXPECT_EQ(index, 4);
    EXPECT_EQ(CompareLocaleListItems(list, 1, 3), 0);
    EXPECT_EQ(CompareLocaleListItems(list, 0, 4), -1);

    TOSPRAXLocaleStringList strict;
    strict.SetDuplicates(dupError);
    strict.Add("x");
    EXPECT_THROW(strict.Add("X"), Exception);

    TOSPRAXLocaleStringList loose;
    loose.SetSorted(false);
    for (const char* item : {"pear", "Apple", "apricot", "banana"})
        loose.Add(item);
    EXPECT_EQ(loose.Strings(0), "pear");
    // Switching sorting on reorders the items already held: Apple, apricot, banana, pear.
    loose.SetSorted(true);
    EXPECT_EQ(loose.Strings(0), "Apple");
    EXPECT_EQ(loose.Strings(3), "pear");
    index = 0;
    // Two characters are compared, ignoring case, so "APZ" matches on "AP". The entry found is
    // apricot, since Apple would give "Ap".
    EXPECT_TRUE(loose.FindPartial("APZ", index, 2));
    EXPECT_EQ(loose.Strings(index).substr(0, 2), "ap");
    // The index is also an input: from banana onwards nothing starts with "ap", and a failed
    // search leaves the index at 2.
    index = 2;
    EXPECT_FALSE(loose.FindPartial("APZ", index, 2));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(loose.IndexOf("BANANA"), 2);
    loose.Delete(2);
    EXPECT_EQ(loose.IndexOf("banana"), -1);
    // Three items remain after the Delete, so index 7 is out of range and raises an exception.
    EXPECT_THROW(loose.Strings(7), Exception);
}
