// ISAM expression operators: one table of comparisons, NULL rules, integer wrap, BCD and date arithmetic and division
// by zero; the string comparison with a partial length; the boolean normalisation on every way out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/osprax/ospraxevaltesthelpers.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

struct TCase {
    TOSPRAXExprOperator Operator;
    const char* Left;
    const char* Right;
    char ResultType; // type letter of the result token, as the verifier types it
    const char* Expected;
};

std::string Apply(const TCase& ACase, uint32_t ALocaleID = 0)
{
    auto left = Described(ACase.Left);
    auto right = ACase.Right[0] == '-' ? nullptr : Described(ACase.Right);
    TOSPRAXExprToken result;
    result.DataType = TypeOfLetter(ACase.ResultType);
    result.SetDataSize(std::max<int32_t>(GetDefaultDataSize(result.DataType, 0), 1));
    // What an earlier row left in the result.
    std::memset(result.Value(), 0x5A, static_cast<size_t>(result.ValueBufferSize()));
    if (right == nullptr)
        EvaluateUnaryOperation(ACase.Operator, left.get(), &result);
    else
        EvaluateBinaryOperation(ACase.Operator, left.get(), right.get(), &result, ALocaleID);
    return Render(&result);
}

} // namespace

TEST(OSPRAXExprOperators, Table)
{
    const TCase cases[] = {
        // NULL is two-valued: NULL = NULL holds.
        {eoEQ, "n", "n", 'o', "TRUE"},
        {eoNE, "n", "n", 'o', "FALSE"},
        {eoGE, "n", "n", 'o', "TRUE"},
        {eoGT, "n", "n", 'o', "FALSE"},
        {eoEQ, "i:5", "n", 'o', "FALSE"},
        {eoNE, "i:5", "n", 'o', "TRUE"},
        {eoLE, "Ni", "i:5", 'o', "FALSE"},
        {eoEQ, "Ni", "Nf", 'o', "TRUE"},
        {eoADD, "Ni", "i:1", 'i', "NULL"},
        {eoMUL, "f:2", "Nf", 'f', "NULL"},
        // A NULL text reads as "", never as what an earlier row left in its buffer.
        {eoADD, "Nt", "t:abc", 't', "abc"},
        {eoLT, "Nt", "t:a", 'o', "TRUE"},
        {eoGE, "t:a", "Nt", 'o', "TRUE"},
        // Integers: exact, word unsigned, wrapping.
        {eoGT, "w:65535", "s:-1", 'o', "TRUE"},
        {eoEQ, "w:65535", "i:65535", 'o', "TRUE"},
        {eoADD, "s:30000", "s:30000", 'i', "60000"},
        {eoADD, "i:2147483647", "i:1", 'i', "-2147483648"},
        {eoMUL, "i:65536", "i:65536", 'i', "0"},
        {eoADD, "l:9223372036854775807", "i:1", 'l', "-9223372036854775808"},
        {eoSUB, "i:5", "l:7", 'l', "-2"},
        {eoEQ, "o:1", "i:5", 'o', "TRUE"},
        {eoNE, "o:0", "l:0", 'o', "FALSE"},
        {eoGT, "l:5", "f:4.5", 'o', "TRUE"},
        // Division: integer / integer is a float, x / 0 and x MOD 0 are NULL, MOD keeps the dividend's sign.
        {eoDIV, "i:7", "i:2", 'f', "3.5"},
        {eoDIV, "i:7", "i:0", 'f', "NULL"},
        {eoDIV, "f:7", "f:0", 'f', "NULL"},
        {eoMOD, "i:7", "i:0", 'i', "NULL"},
        {eoMOD, "i:-7", "i:2", 'i', "-1"},
        {eoMOD, "i:-2147483648", "i:-1", 'i', "0"},
        {eoMOD, "l:-7", "s:2", 'l', "-1"},
        {eoDIV, "B:1.00", "B:0.00", 'B', "NULL"},
        // BCD: fixed point, written with the decimals the rule names.
        {eoADD, "B:1.50", "i:2", 'B', "3.50"},
        {eoSUB, "i:2", "B:0.25", 'B', "1.75"},
        {eoDIV, "B:10.00", "B:3.00", 'B', "3.33"},
        {eoDIV, "B:10.0000", "B:3.00", 'B', "3.3333"},
        {eoMUL, "B:2.50", "B:2.00", 'B', "5.00"},
        {eoMUL, "i:3", "B:1.25", 'B', "3.75"},
        {eoDIV, "i:10", "B:4.00", 'B', "2.50"},
        {eoDIV, "B:7.50", "i:2", 'B', "3.75"},
        {eoADD, "f:1.5", "B:2.25", 'f', "3.75"},
        {eoDIV, "B:9.00", "f:2", 'f', "4.5"},
        {eoLT, "i:2", "B:2.50", 'o', "TRUE"},
        {eoEQ, "B:2.50", "f:2.5", 'o', "TRUE"},
        // Dates, times and timestamps.
        {eoSUB, "d:2024-03-01", "i:1", 'd', "2024-02-29"},
        {eoADD, "i:1", "d:2024-02-29", 'd', "2024-03-01"},
        {eoSUB, "d:2024-03-01", "d:2024-01-01", 'i', "60"},
        {eoSUB, "d:2024-01-01", "d:2024-03-01", 'i', "-60"},
        {eoADD, "S:2024-03-01 10:00", "i:1000", 'S', "2024-03-01 10:00:01"},
        {eoSUB, "S:2024-03-01 10:00", "d:2024-03-01", 'f', "36000000"},
        {eoSUB, "T:10:00", "T:09:30", 'i', "1800000"},
        {eoLT, "d:2024-03-01", "S:2024-03-01 10:00", 'o', "TRUE"},
        {eoEQ, "d:2024-03-01", "S:2024-03-01 10:00", 'o', "FALSE"},
        {eoGE, "S:2024-03-01 00:00", "d:2024-03-01", 'o', "TRUE"},
        // Strings compare case-sensitively.
        {eoGT, "t:abc", "t:abd", 'o', "FALSE"},
        {eoLT, "t:abc", "t:abd", 'o', "TRUE"},
        {eoEQ, "t:A", "t:a", 'o', "FALSE"},
        {eoADD, "t:ab", "m:cd", 'm', "abcd"},
        {eoEQ, "x:414243", "x:414243", 'o', "TRUE"},
        {eoNE, "x:414243", "x:414244", 'o', "TRUE"},
        // AND and OR read words; pairs without a rule leave the result alone.
        {eoAND, "o:1", "o:0", 'o', "FALSE"},
        {eoOR, "o:0", "i:7", 'o', "TRUE"},
        {eoGT, "o:1", "o:0", 'i', "1515870810"},
        // Unary operators (no right operand).
        {eoNOT, "No", "-", 'o', "TRUE"},
        {eoNOT, "o:1", "-", 'o', "FALSE"},
        {eoMINUS, "s:-32768", "-", 's', "-32768"},
        {eoMINUS, "B:-1.25", "-", 'B', "1.25"},
        {eoMINUS, "Ni", "-", 'i', "NULL"},
        {eoPLUS, "l:-3", "-", 'l', "-3"},
        {eoMINUS, "S:1900-01-01 00:00", "-", 'f', "-59926694400000"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Apply(c), c.Expected) << c.Left << " " << int(c.Operator) << " " << c.Right;
}

TEST(OSPRAXExprOperators, LocaleComparisonsStayCaseSensitive)
{
    constexpr uint32_t English = 1033;
    EXPECT_EQ(Apply({eoEQ, "t:A", "t:a", 'o', ""}, English), "FALSE");
    EXPECT_EQ(Apply({eoLT, "t:a", "t:B", 'o', ""}, English), "TRUE");
    EXPECT_EQ(Apply({eoLT, "t:a", "t:B", 'o', ""}, 0), "FALSE");
}

TEST(OSPRAXExprOperators, PartialStringComparison)
{
    const auto compare = [](TOSPRAXExprOperator AOperator, const char* ALeft, const char* ARight, int32_t APartial,
                            bool ACaseInsensitive) {
        auto left = Described(ALeft);
        auto right = Described(ARight);
        TOSPRAXExprToken result;
        result.DataType = fdtBoolean;
        result.SetDataSize(2);
        CompareStringOperation(AOperator, APartial, ACaseInsensitive, left.get(), right.get(), &result, 0);
        return Render(&result);
    };
    EXPECT_EQ(compare(eoEQ, "t:Smith", "t:SMI", 3, true), "TRUE");
    EXPECT_EQ(compare(eoEQ, "t:Smith", "t:SMI", 3, false), "FALSE");
    EXPECT_EQ(compare(eoNE, "t:Smith", "t:Smi", 3, false), "FALSE");
    EXPECT_EQ(compare(eoEQ, "t:Smith", "t:Smi", 0, false), "FALSE");
    EXPECT_EQ(compare(eoEQ, "Nt", "t:Smi", 3, false), "FALSE");
    EXPECT_EQ(compare(eoEQ, "Nt", "n", 3, false), "TRUE");
    EXPECT_EQ(compare(eoNE, "t:x", "n", 0, false), "TRUE");
    EXPECT_EQ(compare(eoLT, "t:a", "t:b", 0, false), "FALSE"); // no rule: the result stays 0
}

// A boolean result reads 0 or 1 also when the operator fails half-way.
TEST(OSPRAXExprOperators, BooleanResultIsNormalisedOnEveryWayOut)
{
    auto left = Described("B:900000000000000.00");
    auto right = Described("B:900000000000000.00");
    TOSPRAXExprToken result;
    result.DataType = fdtBoolean;
    result.SetDataSize(2);
    const uint16_t word = 0xFFFF;
    std::memcpy(result.Value(), &word, 2);
    EXPECT_ANY_THROW(EvaluateBinaryOperation(eoMUL, left.get(), right.get(), &result, 0));
    uint16_t after = 0;
    std::memcpy(&after, result.Value(), 2);
    EXPECT_EQ(after, 1);
}
