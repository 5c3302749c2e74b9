// Tests of the ISAM base library's value routines: key encodings, type names, comparison helpers, validity tests,
// rounding and the fixed-point and BCD conversions (against Python's decimal module).
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "osprax/lib/ospraxlb.h"
#include "tests/osprax/ospraxtesthelpers.h"

using namespace osprax;

namespace {

// Two capital digits for each byte with a space between bytes and none at the end, so 0x7F 0xFF
// gives "7F FF". The cast-free shift works because the bytes are unsigned.
std::string Hex(const uint8_t* ABytes, size_t ACount)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string result;
    for (size_t i = 0; i < ACount; ++i) {
        if (i > 0)
            result.push_back(' ');
        result.push_back(digits[ABytes[i] >> 4]);
        result.push_back(digits[ABytes[i] & 15]);
    }
    return result;
}

// Returns the first ASize bytes of the key, zeros included, in a string that serves only as a
// container. ASize must be the width the encoder writes and at most 8, the size of the buffer.
template <typename T, typename F>
std::string KeyOf(T AValue, F AEncoder, size_t ASize)
{
    uint8_t key[8] = {};
    AEncoder(AValue, key);
    return std::string(reinterpret_cast<const char*>(key), ASize);
}

// Sorting the values with < and sorting their keys bytewise must give the same order, ties included.
template <typename T, typename F>
void ExpectKeysSortLikeValues(std::vector<T> AValues, F AEncoder, size_t ASize)
{
    // Needs values with a proper order, so no NaN may be passed in. After sorting it is enough to
    // compare neighbours, because the order of the keys carries over from pair to pair.
    std::sort(AValues.begin(), AValues.end());
    for (size_t i = 0; i + 1 < AValues.size(); ++i) {
        const std::string a = KeyOf(AValues[i], AEncoder, ASize);
        const std::string b = KeyOf(AValues[i + 1], AEncoder, ASize);
        const int byKey = std::memcmp(a.data(), b.data(), ASize);
        // In a sorted list "not less" means equal, and equal values must give identical keys. That
        // applies to 0.0 and -0.0 too, although their bits differ.
        if (AValues[i] < AValues[i + 1])
            ASSERT_LT(byKey, 0) << "at " << i;
        else
            ASSERT_EQ(byKey, 0) << "at " << i;
    }
}

} // namespace

TEST(OSPRAXValues, KeyEncodingsOfEdgeValues)
{
    // Signed integers are written with the high byte first and the sign bit flipped: -1 is FF FF
    // FF FF and becomes 7F FF FF FF, just below the key of 0.
    uint8_t key[8];
    IntegerToKey(-1, key);
    EXPECT_EQ(Hex(key, 4), "7F FF FF FF");
    IntegerToKey(0, key);
    EXPECT_EQ(Hex(key, 4), "80 00 00 00");
    IntegerToKey(1, key);
    EXPECT_EQ(Hex(key, 4), "80 00 00 01");
    // A float that is not negative only gets its sign bit set. Negative zero must give the same
    // key as zero, or equal values would sort apart.
    FloatToKey(0.0, key);
    EXPECT_EQ(Hex(key, 8), "80 00 00 00 00 00 00 00");
    FloatToKey(-0.0, key);
    EXPECT_EQ(Hex(key, 8), "80 00 00 00 00 00 00 00");
    // A negative float has all its bits inverted, so that larger magnitudes sort lower: -1.0 is BF
    // F0 followed by zeros and becomes 40 0F followed by FF bytes.
    FloatToKey(-1.0, key);
    EXPECT_EQ(Hex(key, 8), "40 0F FF FF FF FF FF FF");
    // Unsigned words have no sign bit to flip and are only written with the high byte first.
    WordToKey(65535, key);
    EXPECT_EQ(Hex(key, 2), "FF FF");
    SmallIntToKey(-32768, key);
    EXPECT_EQ(Hex(key, 2), "00 00");
    LargeIntToKey(INT64_MIN, key);
    EXPECT_EQ(Hex(key, 8), "00 00 00 00 00 00 00 00");
    CurrencyToKey(INT64_MAX, key);
    EXPECT_EQ(Hex(key, 8), "FF FF FF FF FF FF FF FF");
}

// Random values of every key type (with the ends of each range, and for floats both zeros and the infinities):
// std::sort of the values gives the memcmp order of their keys.
TEST(OSPRAXValues, KeysSortLikeValues)
{
    std::mt19937_64 random(20240601);
    // Draws in 64 bits and returns the type of the bounds. The bounds passed below fit the vector
    // that takes the number, so narrowing it loses nothing.
    const auto pick = [&random](auto ALow, auto AHigh) {
        using T = decltype(ALow);
        return static_cast<T>(std::uniform_int_distribution<int64_t>(ALow, AHigh)(random));
    };
    std::vector<int32_t> integers = {INT32_MIN, INT32_MAX, -1, 0, 1};
    std::vector<int16_t> smallInts = {INT16_MIN, INT16_MAX, -1, 0, 1};
    std::vector<uint16_t> words = {0, 1, 65535, 32767, 32768};
    std::vector<int64_t> largeInts = {INT64_MIN, INT64_MAX, -1, 0, 1};
    std::vector<double> floats = {0.0, -0.0, 1.0, -1.0, std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::denorm_min(),
                                  -std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::lowest()};
    for (int i = 0; i < 2000; ++i) {
        integers.push_back(pick(int64_t(INT32_MIN), int64_t(INT32_MAX)));
        // The narrow range gives many ties and many values around zero, which draws over the whole
        // range would hardly ever produce.
        integers.push_back(pick(int64_t(-300), int64_t(300)));
        smallInts.push_back(pick(int64_t(INT16_MIN), int64_t(INT16_MAX)));
        words.push_back(pick(int64_t(0), int64_t(65535)));
        largeInts.push_back(static_cast<int64_t>(random()));
        largeInts.push_back(pick(int64_t(-1000), int64_t(1000)));
        // Random bits read as a double reach extreme exponents that an ordinary distribution would
        // miss. NaN is dropped because it has no place in the order.
        uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof(value));
        if (!std::isnan(value))
            floats.push_back(value);
        floats.push_back(std::ldexp(std::uniform_real_distribution<double>(-1, 1)(random), pick(-30, 30)));
        floats.push_back(static_cast<double>(pick(int64_t(-5), int64_t(5)))); // ties, and both zeros below
        floats.push_back(i % 2 == 0 ? 0.0 : -0.0);
    }
    ExpectKeysSortLikeValues(integers, IntegerToKey, 4);
    ExpectKeysSortLikeValues(smallInts, SmallIntToKey, 2);
    ExpectKeysSortLikeValues(words, WordToKey, 2);
    ExpectKeysSortLikeValues(largeInts, LargeIntToKey, 8);
    ExpectKeysSortLikeValues(largeInts, CurrencyToKey, 8);
    ExpectKeysSortLikeValues(floats, FloatToKey, 8);

    // BCD fields are keyed through their fixed-point value.
    std::vector<int64_t> decimals;
    // With four decimals, the full resolution of the fixed-point value, the way through BCD rounds
    // nothing, so the key still belongs to the number that was sorted.
    for (int i = 0; i < 500; ++i)
        decimals.push_back(pick(int64_t(-999999999999), int64_t(999999999999)));
    ExpectKeysSortLikeValues(
        decimals,
        [](int64_t AValue, uint8_t* AKey) {
            TBcd bcd;
            CurrToBCDValue(4, bcd, AValue);
            CurrencyToKey(BCDValueToCurr(bcd), AKey);
        },
        8);
}

TEST(OSPRAXValues, CompressionCountersAndByteComparison)
{
    // All 300 bytes are equal, but the count stops at 254. A smaller length given by the caller
    // limits it further, and a difference at index 3 leaves three equal bytes.
    std::vector<uint8_t> a(300, 7);
    std::vector<uint8_t> b(300, 7);
    EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 300), 254);
    EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 10), 10);
    b[3] = 8;
    EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 300), 3);
    std::vector<uint8_t> zeros(1000, 0);
    // The pointer is to the last byte and the count runs backwards from there. With a 1 at index
    // 995, the zeros at 996 to 999 give 4.
    EXPECT_EQ(TrailingZeroCount(&zeros.back(), 1000), 254);
    zeros[995] = 1;
    EXPECT_EQ(TrailingZeroCount(&zeros.back(), 1000), 4);
    EXPECT_EQ(TrailingZeroCount(&zeros.back(), 2), 2);

    const uint8_t low[] = {1, 2, 3};
    const uint8_t high[] = {1, 2, 200};
    // A null first operand gives 1, and a length of 0 or a difference beyond the length gives 0.
    // The last parameter reverses the sign of the result.
    EXPECT_EQ(CompareBytes(nullptr, high, 3, false), 1);
    EXPECT_EQ(CompareBytes(low, high, 0, false), 0);
    EXPECT_EQ(CompareBytes(low, high, 2, false), 0);
    EXPECT_EQ(CompareBytes(low, high, 3, false), -1); // unsigned: 200 is above 3
    EXPECT_EQ(CompareBytes(low, high, 3, true), 1);
    EXPECT_EQ(CompareBytes(high, low, 3, false), 1);

    // The largest integer is followed by 1, not by 0 or a negative number.
    EXPECT_EQ(IncWrap(2147483647), 1);
    EXPECT_EQ(IncWrap(5), 6);
    int32_t flags = 0;
    SetBitState(flags, 31, true);
    // 33 in its low five bits is 1, so this sets bit 1. Clearing that bit below leaves bit 31
    // alone, which is INT32_MIN.
    SetBitState(flags, 33, true); // only the low five bits of the bit number count
    EXPECT_TRUE(IsBitSet(flags, 31));
    EXPECT_TRUE(IsBitSet(flags, 1));
    SetBitState(flags, 1, false);
    EXPECT_EQ(flags, INT32_MIN);
    EXPECT_EQ(MaxInteger(3, 3), 3);
    EXPECT_EQ(MinCurr(-5, 4), -5);
    EXPECT_EQ(MaxWord(1, 65535), 65535);
}

TEST(OSPRAXValues, TypeNamesAndPlanTexts)
{
    // String sizes include the closing zero, so 31 gives VARCHAR(30), while byte sizes are shown
    // as they are. A subtype such as fstAutoInc or fstCurrency decides the name over its base
    // type. Type 13 has no name and gives an empty text.
    const struct {
        uint8_t Type, SubType;
        int32_t Size, Scale;
        const char* Name;
    } cases[] = {
        {fdtString, 0, 31, 0, "VARCHAR(30)"},      {fdtString, fstFixedChar, 11, 0, "CHAR(10)"},
        {fdtString, fstWideChar, 6, 0, "WIDECHAR(5)"}, {fdtString, fstGUID, 39, 0, "GUID"},
        {fdtBCD, 0, 34, 2, "DECIMAL(0,2)"},         {fdtBytes, 0, 16, 0, "BYTES(16)"},
        {fdtVarBytes, 0, 100, 0, "VARBYTES(100)"}, {fdtBlob, fstMemo, 8, 0, "MEMO"},
        {fdtBlob, fstGraphic, 8, 0, "GRAPHIC"},    {fdtBlob, 0, 8, 0, "BLOB"},
        {fdtInteger, fstAutoInc, 4, 0, "AUTOINC"}, {fdtFloat, fstCurrency, 8, 0, "MONEY"},
        {fdtTimestamp, 0, 8, 0, "TIMESTAMP"},      {fdtLargeInt, 0, 8, 0, "LARGEINT"},
        {13, 0, 4, 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DataTypeToSQLStr(c.Type, c.SubType, c.Size, c.Scale), c.Name);
    EXPECT_EQ(OptimizeLevelToStr(olPartial), "PARTIALLY-OPTIMIZED");
    EXPECT_EQ(JoinTypeToStr(jtNone), "CARTESIAN JOIN");
    // A right outer join and the merge type mtNone have no text of their own and give an empty
    // one.
    EXPECT_EQ(JoinTypeToStr(jtRightOuter), "");
    EXPECT_EQ(MergeTypeToStr(mtExceptAll), "EXCEPT ALL");
    EXPECT_EQ(MergeTypeToStr(mtNone), "");
}

TEST(OSPRAXValues, ValidityOfLiteralTexts)
{
    // The range belongs to the test as well as the form: 65535 passes and 65536 does not. A
    // leading $ marks a hexadecimal number.
    EXPECT_FALSE(IsValidWordStr("65536"));
    EXPECT_TRUE(IsValidWordStr("65535"));
    EXPECT_FALSE(IsValidWordStr("-1"));
    EXPECT_FALSE(IsValidSmallIntStr("40000"));
    EXPECT_TRUE(IsValidSmallIntStr("-32768"));
    EXPECT_FALSE(IsValidIntegerStr("abc"));
    EXPECT_FALSE(IsValidIntegerStr("2147483648"));
    EXPECT_TRUE(IsValidIntegerStr("$7FFFFFFF"));
    EXPECT_TRUE(IsValidLargeIntStr("-9223372036854775808"));
    EXPECT_FALSE(IsValidLargeIntStr("9223372036854775808"));
    EXPECT_TRUE(IsValidBooleanStr("tRuE"));
    EXPECT_FALSE(IsValidBooleanStr("yes"));
    EXPECT_TRUE(IsValidFloatStr("-1.5E3"));
    EXPECT_FALSE(IsValidFloatStr("1,5"));
    EXPECT_TRUE(IsValidCurrStr("12.3456"));
    // The form is right, but 1e400 is beyond the range of a double and must be refused, not turned
    // into infinity.
    EXPECT_FALSE(IsValidCurrStr("1e400"));
    EXPECT_EQ(AnsiStrToInt("-42"), -42);
    // The validity tests answer with false; the conversion itself throws on the same kind of text.
    EXPECT_THROW(AnsiStrToInt("4x"), EConvertError);
    EXPECT_EQ(FloatToLocalStr(1.5), "1.5");
    EXPECT_EQ(Int64ToAnsiStr(INT64_MIN), "-9223372036854775808");
}

TEST(OSPRAXValues, RoundingEdgeCases)
{
    // 2.125 is exact in binary, so this is a true tie. Ties go away from zero on both sides,
    // giving 2.13 and -2.13.
    EXPECT_DOUBLE_EQ(RoundFloat(2, 2.125), 2.13);
    EXPECT_DOUBLE_EQ(RoundFloat(2, -2.125), -2.13);
    EXPECT_DOUBLE_EQ(RoundFloat(0, 2.5), 3.0);
    EXPECT_DOUBLE_EQ(RoundFloat(0, -2.5), -3.0);
    EXPECT_DOUBLE_EQ(TruncateFloat(2, 2.349), 2.34);
    EXPECT_DOUBLE_EQ(TruncateFloat(2, -2.349), -2.34);
    // More than 20 decimals are treated as 20.
    EXPECT_EQ(RoundFloat(25, 1.0 / 3), RoundFloat(20, 1.0 / 3));
    // Fixed-point values count ten-thousandths: 25000 is 2.5 and rounds to 3, which is 30000. More
    // than 4 decimals are treated as 4, so 12345 stays as it is.
    EXPECT_EQ(RoundCurr(0, 25000), 30000);
    EXPECT_EQ(RoundCurr(0, -25000), -30000);
    EXPECT_EQ(TruncateCurr(1, 19900), 19000);
    EXPECT_EQ(RoundCurr(7, 12345), RoundCurr(4, 12345));
    EXPECT_EQ(RoundCurr(2, INT64_MAX - 10000), 9223372036854765800); // exact at the edge of the range
    // The last four digits of INT64_MAX are 5807, so rounding to a whole number goes up and past
    // the range. It has to throw and not wrap around.
    EXPECT_THROW(RoundCurr(0, INT64_MAX), EConvertError);

    // The last decimal digit is the scale and the digits before it are the number: 123452 is 12345
    // with two decimals, 123.45, or 1234500 ten-thousandths. In the same way 53 is 0.005, which
    // gives 50.
    EXPECT_EQ(OldBCDToCurr(123452), 1234500);
    EXPECT_EQ(OldBCDToCurr(51), 5000);
    EXPECT_EQ(OldBCDToCurr(53), 50);
    EXPECT_EQ(OldBCDToCurr(-1232), -12300);
    EXPECT_EQ(OldBCDToCurr(1230), 1230000);
    EXPECT_EQ(OldBCDToCurr(0), 0);

    TBcd bcd;
    EXPECT_EQ(BCDValueToCurr(bcd), 0); // 34 zero bytes
    // Fields store precision 32 and their scale: 123.46 is 30 leading zero digits, then 1 2 3 4 6.
    CurrToBCDValue(2, bcd, -1234567);
    EXPECT_EQ(bcd.Precision, 32);
    // The high bit stands for the minus sign and the low bits for the scale of 2. The digits are
    // packed two to a byte, so the 32 digits fill 16 bytes and the last byte holds 4 and 6.
    EXPECT_EQ(bcd.SignSpecialPlaces, 0x82);
    EXPECT_EQ(bcd.Fraction[13], 0x01);
    EXPECT_EQ(bcd.Fraction[14], 0x23);
    EXPECT_EQ(bcd.Fraction[15], 0x46);
    EXPECT_EQ(BCDValueToCurr(bcd), -1234600);
}

// Rounding and truncation of random floats and fixed-point values, and fixed point through BCD, against Python's
// decimal module (ROUND_HALF_UP and ROUND_DOWN on the exact binary value). Floats are compared as their text with the
// wanted number of decimals.
TEST(OSPRAXValues, RoundingMatchesPythonDecimal)
{
    std::mt19937_64 random(7);
    std::string input;
    std::vector<std::string> expected;
    char line[200];
    for (int i = 0; i < 3000; ++i) {
        const int decimals = static_cast<int>(random() % 7);
        // Decimal-looking values: a random integer with 0 to 6 decimals, and at times an exact binary fraction.
        const int64_t mantissa = static_cast<int64_t>(random() % 2000000001) - 1000000000;
        // Dividing by a power of two up to 2048 gives exact fractions, among them true ties such
        // as 0.125 at two decimals. Quotients by powers of ten mostly lie just beside a tie.
        const double value = i % 5 == 0 ? std::ldexp(static_cast<double>(mantissa), -static_cast<int>(random() % 12))
                                        : static_cast<double>(mantissa) / std::pow(10.0, static_cast<int>(random() % 7));
        // 17 significant digits are enough to restore a double exactly, so Python starts from the
        // same binary value.
        std::snprintf(line, sizeof(line), "F %d %.17g\n", decimals, value);
        input += line;
        // Printed with the wanted number of decimals, as the script does. Both sides write a
        // negative zero with its sign, so a small negative value must keep it when it becomes 0.
        std::snprintf(line, sizeof(line), "%.*f %.*f", decimals, RoundFloat(decimals, value), decimals,
                      TruncateFloat(decimals, value));
        expected.push_back(line);

        // Raw values up to 9 x 10^18, the edge of the range included, and small ones.
        const int64_t raw = i % 3 == 0 ? static_cast<int64_t>(random() % 18000000000000000001ull - 9000000000000000000ull)
                                       : static_cast<int64_t>(random() % 20000001) - 10000000;
        // Rounding up adds at most 5000 to a raw value of 9 x 10^18, which stays below the limit
        // of about 9.22 x 10^18, so RoundCurr does not throw here.
        const int currDecimals = static_cast<int>(random() % 6); // 5 behaves as 4
        std::snprintf(line, sizeof(line), "C %d %" PRId64 "\n", currDecimals, raw);
        input += line;
        TBcd bcd;
        CurrToBCDValue(currDecimals, bcd, raw);
        // CurrToBCDValue rounds to its scale just as RoundCurr does, so the third number must
        // equal the first. That is why the script prints r twice.
        std::snprintf(line, sizeof(line), "%" PRId64 " %" PRId64 " %" PRId64, RoundCurr(currDecimals, raw),
                      TruncateCurr(currDecimals, raw), BCDValueToCurr(bcd));
        expected.push_back(line);
    }
    // Prints one line for each input line, in the same order. A precision of 80 digits holds these
    // values without a rounding of its own, and min(d, 4) mirrors the limit of four decimals for
    // fixed-point values.
    const std::string script = R"PY(
import sys
from decimal import Decimal, ROUND_HALF_UP, ROUND_DOWN, getcontext
getcontext().prec = 80
for line in open(sys.argv[1]):
    kind, d, v = line.split()
    d = int(d)
    if kind == 'F':
        x = Decimal(float(v))
        q = Decimal(1).scaleb(-d)
        r = x.quantize(q, rounding=ROUND_HALF_UP)
        t = x.quantize(q, rounding=ROUND_DOWN)
        print(format(r, 'f'), format(t, 'f'))
    else:
        x = Decimal(int(v)) / 10000
        q = Decimal(1).scaleb(-min(d, 4))
        r = int(x.quantize(q, rounding=ROUND_HALF_UP) * 10000)
        t = int(x.quantize(q, rounding=ROUND_DOWN) * 10000)
        print(r, t, r)
)PY";
    const std::vector<std::string> actual = ospraxtest::RunPython(script, input);
    // The loop below indexes both lists by the size of one, so a script that stopped early must
    // end the test here.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        // Each round adds a float line and then a fixed-point line, so an even case number is a
        // float and half the number, rounded down, is the round.
        ASSERT_EQ(expected[i], actual[i]) << "case " << i;
    }
}
