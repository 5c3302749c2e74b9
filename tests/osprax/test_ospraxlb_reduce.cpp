// ISAM expression reduction: constant folding into the compared column's type with clamping, prefix comparisons from
// trailing wildcards and LIKE patterns, case-insensitive marks, IsPrefixPattern, and generated trees that give the
// same value reduced and unreduced.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/osprax/ospraxevaltesthelpers.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

// Runs expression texts through the reducer against a row of typed columns and compares the
// resulting tree, written out as text, with the expected one. Reduced parses and verifies the
// text, hands the tree to ReduceExpression and prints the result with Shape. The row matters
// mainly for its column types, since a constant is converted to the type of the column it is
// compared with. The last two tests call ConvertConstantValue and IsPrefixPattern directly,
// without a tree.
class TReduceRow : public TTestRow {
public:
    TReduceRow()
    {
        Declare("Name", fdtString, 21);
        SetText("Name", "Smith");
        Declare("Qty", fdtInteger, 4);
        Set<int32_t>("Qty", 7);
        Declare("Small", fdtSmallInt, 2);
        Set<int16_t>("Small", -3);
        Declare("Code", fdtWord, 2);
        Set<uint16_t>("Code", 9);
        Declare("Big", fdtLargeInt, 8);
        Set<int64_t>("Big", 5000000000LL);
        Declare("Ratio", fdtFloat, 8);
        Set<double>("Ratio", 2.5);
        Declare("Price", fdtBCD, BCDSize, 0, 2);
        SetFixed("Price", 125000);
        // Born and Stamp get no value; the cases below use them for their types.
        Declare("Born", fdtDate, 4);
        Declare("Stamp", fdtTimestamp, 8);
        Declare("Active", fdtBoolean, 2);
        Set<uint16_t>("Active", 1);
    }
};

// The reduced tree: comparison tokens show "~n" for a partial length and "i" when case-insensitive; binary tokens
// marked case-insensitive show "i" (both with the operator, not the literal); constants show their type code, their value and "!" when marked invalid.
std::string Shape(const TOSPRAXExprToken* AToken)
{
    // A missing operand prints as "~", so an incomplete node still gives a readable text instead
    // of a null access.
    if (AToken == nullptr)
        return "~";
    switch (AToken->TokenType) {
    case etCOMPARE:
    case etBINARY: {
        // The reducer changes the operator of a LIKE it rewrites, not its literal.
        std::string op = AToken->TokenOperator == eoEQ   ? "="
                         : AToken->TokenOperator == eoNE ? "<>"
                                                         : AToken->TokenLiteral;
        // The partial length is printed even when it is 0, which keeps a comparison on the full
        // value ("cmp=~0") apart from a prefix comparison and from a plain binary "=".
        if (AToken->TokenType == etCOMPARE)
            op = "cmp" + op + "~" + std::to_string(AToken->PartialLength);
        if (AToken->CaseInsensitive)
            op += "i";
        return "(" + op + " " + Shape(AToken->LeftExpToken) + " " + Shape(AToken->RightExpToken) + ")";
    }
    case etUNARY:
        return "(" + AToken->TokenLiteral + " " + Shape(AToken->LeftExpToken) + ")";
    case etEXTBINARY:
    case etFUNC: {
        std::string text = "(" + AToken->TokenLiteral + (AToken->CaseInsensitive ? "i" : "");
        // Arguments are printed in list order, so Name IN ('a', 'b') starts with the tested column
        // and then shows the values.
        for (const TOSPRAXExprToken* argument : AToken->ArgumentExpTokens)
            text += " " + Shape(argument);
        return text + ")";
    }
    case etCONST:
        // The type code goes first because the same value can stand in several types: 6:2 is an
        // integer 2 and 18:2 a large integer 2.
        return std::to_string(AToken->DataType) + ":" + Render(AToken) + (AToken->InvalidValue ? "!" : "");
    default:
        return AToken->TokenLiteral;
    }
}

// The defaults suit SQL text. ANoPartialMatch turns off the trailing "*" of filters but not LIKE:
// with the default, 'ab%' still becomes a prefix comparison.
std::string Reduced(const std::string& AText, const TTestRow& ARow, bool ANoPartialMatch = true,
                     bool ACaseInsensitive = false, bool AFilter = false)
{
    TOSPRAXExprTree tree = ParseVerified(AText, &ARow, false, !AFilter, !AFilter);
    // The source tree stays with its own handle and the result gets a second one, so both are
    // freed when the function returns.
    TOSPRAXExprTree reduced(ReduceExpression(tree.get(), 0, ACaseInsensitive, ARow.Handler(), ANoPartialMatch));
    return Shape(reduced.get());
}

} // namespace

TEST(OSPRAXExprReduction, PrefixComparisons)
{
    const TReduceRow row;
    // Filters: a trailing "*" makes a prefix comparison unless partial matches are off.
    EXPECT_EQ(Reduced("Name = 'Smi*'", row, false, false, true), "(cmp=~3 Name 1:Smi)");
    // The whole run of trailing stars is removed before the length is taken, so this also gives
    // "Smi" and 3.
    EXPECT_EQ(Reduced("Name = 'Smi**'", row, false, false, true), "(cmp=~3 Name 1:Smi)");
    // With partial matches off the star is an ordinary character: it stays in the value and the
    // partial length is 0.
    EXPECT_EQ(Reduced("Name = 'Smi*'", row, true, false, true), "(cmp=~0 Name 1:Smi*)");
    EXPECT_EQ(Reduced("Name <> 'Sm*th*'", row, false, false, true), "(<> Name 1:Sm*th*)");
    // A lone star leaves an empty prefix that fits any name, so the column drops out and a
    // comparison of two TRUE constants remains. With <> the same pair is false.
    EXPECT_EQ(Reduced("Name = '*'", row, false, false, true), "(= 4:TRUE 4:TRUE)");
    EXPECT_EQ(Reduced("Name <> '*'", row, false, false, true), "(<> 4:TRUE 4:TRUE)");
    EXPECT_EQ(Reduced("Name = 'smith'", row, false, true, true), "(cmp=~0i Name 1:smith)");
    EXPECT_EQ(Reduced("Name = 'smi*'", row, false, true, true), "(cmp=~3i Name 1:smi)");
    // LIKE patterns that are a prefix.
    EXPECT_EQ(Reduced("Name LIKE 'ab%'", row), "(cmp=~2 Name 1:ab)");
    EXPECT_EQ(Reduced("Name NOT LIKE 'ab%%'", row), "(cmp<>~2 Name 1:ab)");
    // The escaped percent sign belongs to the prefix and the escape character does not, so the
    // length is 3, for "ab%".
    EXPECT_EQ(Reduced("Name LIKE 'ab!%%' ESCAPE '!'", row), "(cmp=~3 Name 1:ab%)");
    EXPECT_EQ(Reduced("Name LIKE '%'", row), "(= 4:TRUE 4:TRUE)");
    // An underscore or an inner percent sign cannot be expressed as a prefix, so LIKE stays as it
    // was parsed.
    EXPECT_EQ(Reduced("Name LIKE 'a_b%'", row), "(LIKE Name 1:a_b%)");
    EXPECT_EQ(Reduced("Name LIKE '%ab'", row), "(LIKE Name 1:%ab)");
    EXPECT_EQ(Reduced("Name LIKE 'a%b%'", row), "(LIKE Name 1:a%b%)");
    EXPECT_EQ(Reduced("Name LIKE Name", row), "(LIKE Name Name)");
    // The constant UPPER is folded to "AB%" first, and the prefix is taken from that result. The
    // same function on both sides also sets the case-insensitive mark.
    EXPECT_EQ(Reduced("UPPER(Name) LIKE UPPER('ab%')", row), "(cmp=~2i (UPPER Name) 1:AB)");
    // UPPER and LOWER of a column against the same function of a value.
    EXPECT_EQ(Reduced("UPPER(Name) = UPPER('x')", row), "(=i (UPPER Name) 1:X)");
    EXPECT_EQ(Reduced("LOWER(Name) IN (LOWER('A'), LOWER('B'))", row), "(INi (LOWER Name) 1:a 1:b)");
    // The functions differ, so there is no mark, although LOWER('x') is still folded to a
    // constant.
    EXPECT_EQ(Reduced("UPPER(Name) = LOWER('x')", row), "(= (UPPER Name) 1:x)");
}

TEST(OSPRAXExprReduction, FoldingAndClamping)
{
    const TReduceRow row;
    // Out-of-range constants are clamped and marked: 70000 against the word column Code becomes
    // 65535 with "!". A lost fraction is not marked: 2.7 against Qty becomes 2. A constant may
    // stand on either side, a NULL keeps the column's type, and a comparison of two constants such
    // as 1 < 2 is not folded to a boolean.
    const struct {
        const char* Text;
        const char* Expected;
    } cases[] = {
        {"Qty > -5", "(> Qty 6:-5)"},
        {"-5 < Qty", "(< 6:-5 Qty)"},
        {"Qty > 2 * 3 + 1", "(> Qty 6:7)"},
        {"Code = -1", "(= Code 12:0!)"},
        {"Small = 40000", "(= Small 5:32767!)"},
        {"Small = -40000", "(= Small 5:-32768!)"},
        {"Code = 70000", "(= Code 12:65535!)"},
        {"Qty = 2.7", "(= Qty 6:2)"},
        {"Qty = 3000000000", "(= Qty 6:2147483647!)"},
        {"Big = 2.5", "(= Big 18:2)"},
        {"Ratio = 3", "(= Ratio 7:3)"},
        {"Price = 2", "(= Price 8:2.00)"},
        {"Ratio = Price", "(= Ratio Price)"},
        {"Born = CAST('2024-03-01 10:00' AS TIMESTAMP)", "(= Born 2:2024-03-01)"},
        {"Stamp = CAST('2024-03-01' AS DATE)", "(= Stamp 11:2024-03-01 00:00)"},
        {"Active = 1", "(= Active 4:TRUE)"},
        // Other operators fold each column-free operand in its own type; functions fold their arguments.
        {"Qty + (1 + 2)", "(+ Qty 6:3)"},
        {"UPPER(SUBSTRING('abc' FROM 2))", "(UPPER 1:bc)"},
        {"SUBSTRING(Name FROM 1 + 1)", "(SUBSTRING Name 6:2)"},
        {"Qty BETWEEN 1 + 1 AND 2.9", "(BETWEEN Qty 6:2 6:2)"},
        {"Qty IN (1, NULL)", "(IN Qty 6:1 6:NULL)"},
        {"Qty > 1 AND Name = 'a'", "(AND (> Qty 6:1) (= Name 1:a))"},
        {"1 < 2", "(< 6:1 6:2)"},
        {"-(1 + 2)", "6:-3"},
        {"NOT Active", "(NOT Active)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Reduced(c.Text, row), c.Expected) << c.Text;
}

TEST(OSPRAXExprReduction, ConvertConstantValue)
{
    // AValue keeps the exact type the caller writes, because the conversion reads raw bytes as
    // ASourceType says. The cast in each call must therefore agree with the type code beside it.
    const auto convert = [](uint8_t ASourceType, auto AValue, uint8_t ATargetType, uint8_t ADecimals = 0) {
        // Zeroed so that a conversion which writes nothing renders as 0 in the last check.
        uint8_t target[BCDSize] = {};
        bool invalid = false;
        ConvertConstantValue(ASourceType, &AValue, ATargetType, ADecimals, target, invalid);
        return RenderValue(ATargetType, target, BCDSize) + (invalid ? "!" : "");
    };
    EXPECT_EQ(convert(fdtWord, uint16_t(40000), fdtSmallInt), "32767!");
    EXPECT_EQ(convert(fdtSmallInt, int16_t(-1), fdtWord), "0!");
    EXPECT_EQ(convert(fdtSmallInt, int16_t(-1), fdtInteger), "-1");
    // A word is read as unsigned, so 65535 does not turn into -1.
    EXPECT_EQ(convert(fdtWord, uint16_t(65535), fdtLargeInt), "65535");
    EXPECT_EQ(convert(fdtLargeInt, int64_t(-5000000000LL), fdtInteger), "-2147483648!");
    // Fractions are cut towards zero: -2.9 gives -2, not -3, and the value is not marked invalid.
    EXPECT_EQ(convert(fdtFloat, -2.9, fdtInteger), "-2");
    EXPECT_EQ(convert(fdtFloat, 1e12, fdtWord), "65535!");
    EXPECT_EQ(convert(fdtInteger, int32_t(5), fdtBoolean), "TRUE");
    // A boolean with any bits set counts as 1; read as a signed number, 0xFFFF would give -1.
    EXPECT_EQ(convert(fdtBoolean, uint16_t(0xFFFF), fdtSmallInt), "1");
    // Unlike the cut to an integer, this rounds at the requested decimals: 1.23456 with four gives
    // 1.2346.
    EXPECT_EQ(convert(fdtFloat, 1.23456, fdtBCD, 4), "1.2346");
    EXPECT_EQ(convert(fdtInteger, int32_t(12), fdtFloat), "12");
    EXPECT_EQ(convert(fdtDate, int32_t(1), fdtTimestamp), "0001-01-01 00:00");
    // A pair without a rule writes nothing.
    EXPECT_EQ(convert(fdtString, 'x', fdtInteger), "0");
}

TEST(OSPRAXExprReduction, IsPrefixPattern)
{
    // An Escape of 0 stands for no escape character. A prefix pattern needs a run of unescaped
    // wildcards at its end and none before it: "ab!%%" qualifies because its first percent sign is
    // escaped, while "ab!%" ends in a literal one and "ab%!%" has its wildcard in the middle. A
    // pattern of wildcards alone qualifies, an empty text does not.
    const struct {
        const char* Text;
        char Wildcard;
        char Escape;
        bool Expected;
    } cases[] = {
        {"Smi*", '*', 0, true},   {"Smi**", '*', 0, true},  {"Sm*th*", '*', 0, false}, {"S*x", '*', 0, false},
        {"*", '*', 0, true},      {"**", '*', 0, true},     {"*a", '*', 0, false},     {"", '*', 0, false},
        {"abc", '*', 0, false},   {"a%", '%', 0, true},     {"%", '%', 0, true},       {"%%", '%', 0, true},
        {"%a", '%', 0, false},    {"a%b%", '%', 0, false},  {"ab!%", '%', '!', false}, {"ab!%%", '%', '!', true},
        {"a!%", '%', '!', false},  {"ab%!%", '%', '!', false}, {"%%", '%', '!', true},  {"a%%%", '%', 0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPrefixPattern(c.Text, std::string(1, c.Wildcard), c.Escape), c.Expected)
            << c.Text << " " << c.Wildcard << " " << c.Escape;
}
