// ISAM field value conversion: the whole matrix of source and target types in place, its edge cases, the buffer
// bound of text results, and the numeric helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/cvntime.h"
#include "tests/osprax/ospraxevaltesthelpers.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

// One row's source value in its stored form. Size is the field size passed to the conversion,
// which for strings counts the terminator: 3 for "42".
struct TSource {
    const char* Name;
    uint8_t Type;
    std::vector<uint8_t> Bytes;
    uint16_t Size;
    uint8_t Decimals;
};

// Copies the value's memory as it is, so T must be trivially copyable and the bytes follow the
// machine's order. The expected texts assume little-endian: 70000 is 0x00011170 and shows as
// 70110100.
template <class T> std::vector<uint8_t> BytesOf(T AValue)
{
    std::vector<uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &AValue, sizeof(T));
    return bytes;
}

std::vector<uint8_t> TextBytes(const std::string& AText)
{
    // The extra 1 takes in the terminating zero, which c_str guarantees.
    return std::vector<uint8_t>(AText.c_str(), AText.c_str() + AText.size() + 1);
}

int32_t DayOf(const char* AText)
{
    int32_t day = 0;
    int32_t ms = 0;
    DateTimeToDayAndTime(AnsiStrToDateTime(AText), day, ms);
    return day;
}

// AFixed counts ten-thousandths whatever ADecimals says: 123400 with 2 decimals is 12.34.
TBcd BCDOf(int64_t AFixed, int ADecimals)
{
    TBcd bcd;
    CurrToBCDValue(ADecimals, bcd, AFixed);
    return bcd;
}

// The order fixes the columns of the Expected texts, so a type added or moved here needs the same
// change in every row.
const uint8_t Targets[] = {fdtString, fdtDate, fdtBlob, fdtBoolean, fdtSmallInt, fdtInteger, fdtFloat,
                           fdtBCD, fdtBytes, fdtTime, fdtTimestamp, fdtWord, fdtVarBytes, fdtLargeInt};

// Types without a fixed length get small sizes chosen for the test. The 4 bytes for bytes and
// varbytes explain why their results show only the start of longer values.
uint16_t TargetSize(uint8_t AType)
{
    switch (AType) {
    case fdtString:
        return 20;
    case fdtBytes:
    case fdtVarBytes:
        return 4;
    case fdtBlob:
        return 8;
    default:
        return static_cast<uint16_t>(GetDefaultDataSize(AType, 0));
    }
}

// "ok " or "fail " and the target value; a boolean shows its word and what NormalizeBooleanValue makes of it.
std::string Convert(const TSource& ASource, uint8_t ATarget)
{
    // The conversion works in place, so the source is copied to the front of the buffer that will
    // also hold the result. Zeros behind it keep the output repeatable when a target reads more
    // bytes than the source has.
    std::vector<uint8_t> buffer(513, 0);
    std::memcpy(buffer.data(), ASource.Bytes.data(), ASource.Bytes.size());
    const uint16_t size = TargetSize(ATarget);
    const bool ok = ConvertFieldValue(ASource.Type, ASource.Size, ASource.Decimals, ATarget, size, 2, buffer.data(),
                                      buffer.size());
    std::string value;
    if (ATarget == fdtBoolean) {
        uint16_t word;
        // The word is copied out rather than read through a cast pointer, which avoids alignment
        // and aliasing trouble.
        std::memcpy(&word, buffer.data(), 2);
        value = std::to_string(word) + "->" + std::to_string(NormalizeBooleanValue(word));
    } else if (ATarget == fdtBlob) {
        // Rendered as bytes, so that the BLOB's content appears as hexadecimal.
        value = RenderValue(fdtBytes, buffer.data(), size);
    } else {
        value = RenderValue(ATarget, buffer.data(), size);
    }
    // The value is shown after a failure as well, so the rows also pin down what a failed
    // conversion leaves behind, mostly zeros.
    return (ok ? "ok " : "fail ") + value;
}

} // namespace

// Targets in the order string, date, BLOB, boolean, smallint, integer, float, BCD (2 decimals, shown with them), bytes, time,
// timestamp, word, varbytes, largeint; BLOB and bytes targets shown as hexadecimal. TODAY is the current date.
TEST(OSPRAXFieldConversion, EverySourceToEveryTarget)
{
    // Expected holds fourteen cells, one for each entry of Targets, and every cell ends with " |
    // ", just as the loop below builds them.
    struct TRow {
        TSource Source;
        const char* Expected;
    };
    // Narrowing to a smaller integer keeps the low bits and still counts as success: 70000 becomes
    // 4464, which is 70000 - 65536, -5 as a word becomes 65531, and 4294967297 as an integer
    // becomes 1. A float loses its fraction, so 2.75 gives 2.
    const TRow rows[] = {
        {{"string 42", fdtString, TextBytes("42"), 3, 0},
         "ok 42 | fail 1899-12-30 | fail 0000000000000000 | fail 0->0 | ok 42 | ok 42 | ok 42 | ok 42.00 | ok 34320000 | "
         "fail 00:00 | fail 1899-12-30 00:00 | ok 42 | ok 34320000 | ok 42 | "},
        {{"string stamp", fdtString, TextBytes("2024-03-01 10:30"), 17, 0},
         "ok 2024-03-01 10:30 | fail 1899-12-30 | fail 0000000000000000 | fail 0->0 | fail 0 | fail 0 | fail 0 | "
         "fail 0 | ok 32303234 | fail 00:00 | ok 2024-03-01 10:30 | fail 0 | ok 32303234 | fail 0 | "},
        {{"date", fdtDate, BytesOf<int32_t>(DayOf("2024-03-01")), 4, 0},
         "ok 2024-03-01 | ok 2024-03-01 | fail 0000000000000000 | fail 0->0 | fail 0 | fail 0 | fail 0 | fail 0 | "
         "ok 82460B00 | fail 00:00 | ok 2024-03-01 00:00 | fail 0 | ok 82460B00 | fail 0 | "},
        // A BLOB has no rules: the buffer stays as it is.
        {{"blob", fdtBlob, {1, 2, 3, 4, 5, 6, 7, 8}, 8, 0},
         "ok \x01\x02\x03\x04\x05\x06\x07\x08 | ok 184278-07-12 | ok 0102030405060708 | ok 513->1 | ok 513 | ok 67305985 | ok 5.44760372201161E-270 | "
         "ok 0.00 | ok 01020304 | ok 18:41:45.985 | ok 0000-12-31 00:00 | ok 513 | ok 01020304 | "
         "ok 578437695752307201 | "},
        {{"boolean", fdtBoolean, BytesOf<uint16_t>(1), 2, 0},
         "ok True | fail day 0 | fail 0000000000000000 | ok 1->1 | ok 1 | ok 1 | ok 1 | ok 1.00 | ok 01000000 | "
         "fail 00:00 | fail 0000-12-31 00:00 | ok 1 | ok 01000000 | ok 1 | "},
        {{"smallint", fdtSmallInt, BytesOf<int16_t>(-5), 2, 0},
         "ok -5 | fail day 0 | fail 0000000000000000 | ok 65535->1 | ok -5 | ok -5 | ok -5 | ok -5.00 | ok FBFF0000 | "
         "fail 00:00 | fail 0000-12-31 00:00 | ok 65531 | ok FBFF0000 | ok -5 | "},
        {{"integer", fdtInteger, BytesOf<int32_t>(70000), 4, 0},
         "ok 70000 | fail day 0 | fail 0000000000000000 | ok 65535->1 | ok 4464 | ok 70000 | ok 70000 | ok 70000.00 | "
         "ok 70110100 | fail 00:00 | fail 0000-12-31 00:00 | ok 4464 | ok 70110100 | ok 70000 | "},
        {{"float", fdtFloat, BytesOf<double>(2.75), 8, 0},
         "ok 2.75 | fail day 0 | fail 0000000000000000 | ok 65535->1 | ok 2 | ok 2 | ok 2.75 | ok 2.75 | ok 00000000 | "
         "fail 00:00 | fail 0000-12-31 00:00 | ok 2 | ok 00000000 | ok 2 | "},
        {{"bcd", fdtBCD, BytesOf(BCDOf(123400, 2)), 34, 2},
         "ok 12.34 | fail day 0 | fail 0000000000000000 | ok 65535->1 | ok 12 | ok 12 | ok 12.34 | ok 12.34 | "
         "ok 20020000 | fail 00:00 | fail 0000-12-31 00:00 | ok 12 | ok 20020000 | ok 12 | "},
        // Bytes are read as the target's stored form; a target shorter than them has its last byte zeroed.
        {{"bytes", fdtBytes, TextBytes("ABCDEFG"), 8, 0},
         "ok ABCDEFG | ok 12069-05-06 | fail 0000000000000000 | ok 65->1 | ok 65 | ok 4407873 | "
         "ok 2.58937345577655E-307 | ok <not a BCD> | ok 41424344 | ok 01:13:27.873 | ok 0000-12-31 00:00 | ok 65 | "
         "ok 41424300 | ok 20061986658402881 | "},
        {{"time", fdtTime, BytesOf<int32_t>(37800250), 4, 0},
         "ok 10:30:00.250 | fail day 0 | fail 0000000000000000 | fail 0->0 | fail 0 | fail 0 | fail 0 | fail 0 | "
         "ok 3AC94002 | ok 10:30:00.250 | ok TODAY 10:30:00.250 | fail 0 | ok 3AC94002 | fail 0 | "},
        {{"timestamp", fdtTimestamp, BytesOf<double>(DayOf("2024-03-01") * 86400000.0 + 37800000), 8, 0},
         "ok 2024-03-01 10:30 | ok 2024-03-01 | fail 0000000000000000 | fail 0->0 | fail 0 | fail 0 | fail 0 | "
         "fail 0 | ok 0020C071 | ok 10:30 | ok 2024-03-01 10:30 | fail 0 | ok 0020C071 | fail 0 | "},
        {{"word", fdtWord, BytesOf<uint16_t>(65535), 2, 0},
         "ok 65535 | fail day 0 | fail 0000000000000000 | ok 65535->1 | ok -1 | ok 65535 | ok 65535 | ok 65535.00 | "
         "ok FFFF0000 | fail 00:00 | fail 0000-12-31 00:00 | ok 65535 | ok FFFF0000 | ok 65535 | "},
        {{"varbytes", fdtVarBytes, TextBytes("ABCDEFG"), 8, 0},
         "ok ABCDEFG | ok 12069-05-06 | fail 0000000000000000 | ok 65->1 | ok 65 | ok 4407873 | "
         "ok 2.58937345577655E-307 | ok <not a BCD> | ok 41424300 | ok 01:13:27.873 | ok 0000-12-31 00:00 | ok 65 | "
         "ok 41424344 | ok 20061986658402881 | "},
        {{"largeint", fdtLargeInt, BytesOf<int64_t>(4294967297LL), 8, 0},
         "ok 4294967297 | fail day 0 | fail 0000000000000000 | ok 65535->1 | ok 1 | ok 1 | ok 4294967297 | "
         "ok 4294967297.00 | ok 01000000 | fail 00:00 | fail 0000-12-31 00:00 | ok 1 | ok 01000000 | ok 4294967297 | "},
    };
    // A time converted to a timestamp takes the current date, so that cell cannot be written as a
    // constant and is filled in at run time.
    int32_t today = 0;
    int32_t ms = 0;
    DateTimeToDayAndTime(MillisecondsToDateTime(NowMilliseconds(true)), today, ms);
    const std::string todayText = DateToAnsiStr(DayAndTimeToDateTime(today, 0));
    for (const TRow& row : rows) {
        // The whole row is compared as one string, so a mismatch prints all the targets of that
        // source together.
        std::string actual;
        for (uint8_t target : Targets)
            actual += Convert(row.Source, target) + " | ";
        std::string expected = row.Expected;
        // Replaces the first occurrence, which is enough because no row uses the marker twice; 5
        // is its length.
        if (const size_t at = expected.find("TODAY"); at != std::string::npos)
            expected.replace(at, 5, todayText);
        EXPECT_EQ(actual, expected) << row.Source.Name;
    }
}

TEST(OSPRAXFieldConversion, EdgeCases)
{
    // Like Convert, but with free choice of target size, decimals and format settings. The source
    // decimals are fixed at 2, which matters for the BCD sources below.
    const auto convert = [](uint8_t ASourceType, const std::vector<uint8_t>& ABytes, uint16_t ASourceSize,
                            uint8_t ATargetType, uint16_t ATargetSize, uint8_t ATargetDecimals, bool& AOk,
                            const TOSPRAXFormatSettings& ASettings = DefaultFormatSettings()) {
        std::vector<uint8_t> buffer(513, 0);
        std::memcpy(buffer.data(), ABytes.data(), ABytes.size());
        AOk = ConvertFieldValue(ASourceType, ASourceSize, 2, ATargetType, ATargetSize, ATargetDecimals,
                                buffer.data(), buffer.size(), ASettings);
        // The format settings are not passed on to the rendering, so a BCD parsed with a decimal
        // comma is still shown with a point.
        return RenderValue(ATargetType, buffer.data(), ATargetSize);
    };
    bool ok = false;
    // A string target of 4 bytes holds three characters and the terminator. Cutting the text is
    // not a failure.
    EXPECT_EQ(convert(fdtString, TextBytes("Hello"), 6, fdtString, 4, 0, ok), "Hel");
    EXPECT_TRUE(ok);
    EXPECT_EQ(convert(fdtString, TextBytes("Hello"), 6, fdtString, 10, 0, ok), "Hello");
    // Text goes through the same wrap as integers: 70000 - 65536 is 4464, and the conversion still
    // succeeds.
    EXPECT_EQ(convert(fdtString, TextBytes("70000"), 6, fdtSmallInt, 2, 0, ok), "4464");
    EXPECT_TRUE(ok);
    EXPECT_EQ(convert(fdtString, TextBytes("abc"), 4, fdtInteger, 4, 0, ok), "0");
    EXPECT_FALSE(ok);
    EXPECT_EQ(convert(fdtString, TextBytes("true"), 5, fdtBoolean, 2, 0, ok), "TRUE");
    // Fractions are cut towards zero, so -2.9 gives -2 and not -3.
    EXPECT_EQ(convert(fdtFloat, BytesOf(2.9), 8, fdtInteger, 4, 0, ok), "2");
    EXPECT_EQ(convert(fdtFloat, BytesOf(-2.9), 8, fdtInteger, 4, 0, ok), "-2");
    // A float beyond the integer range fails and leaves 0, unlike the integer cases, which wrap.
    EXPECT_EQ(convert(fdtFloat, BytesOf(1.0e30), 8, fdtInteger, 4, 0, ok), "0");
    EXPECT_FALSE(ok);
    EXPECT_EQ(convert(fdtFloat, BytesOf(1.23456), 8, fdtBCD, BCDSize, 4, ok), "1.2346");
    // In ten-thousandths this value is 9223372036854780000, just above the int64_t maximum of
    // 9223372036854775807, so the conversion fails and leaves zero.
    EXPECT_EQ(convert(fdtLargeInt, BytesOf<int64_t>(922337203685478LL), 8, fdtBCD, BCDSize, 0, ok), "0");
    EXPECT_FALSE(ok);
    // Fixed point follows the number format's decimal separator; floats always use ".".
    TOSPRAXFormatSettings comma;
    comma.DecimalSeparator = ',';
    EXPECT_EQ(convert(fdtBCD, BytesOf(BCDOf(123400, 2)), BCDSize, fdtString, 20, 0, ok, comma), "12,34");
    EXPECT_EQ(convert(fdtString, TextBytes("12,5"), 5, fdtBCD, BCDSize, 2, ok, comma), "12.50");
    EXPECT_TRUE(ok);
    // Only the failure matters here: with a comma as separator, a point makes the text invalid.
    convert(fdtString, TextBytes("12.5"), 5, fdtBCD, BCDSize, 2, ok, comma);
    EXPECT_FALSE(ok);
    EXPECT_EQ(convert(fdtFloat, BytesOf(1.5), 8, fdtString, 20, 0, ok, comma), "1.5");
    // A BCD with more decimals than it holds is padded; with fewer, rounded.
    EXPECT_EQ(convert(fdtBCD, BytesOf(BCDOf(123456, 4)), BCDSize, fdtString, 20, 0, ok), "12.35");

    // Keeps the low 32 bits: 4294967297 is 2 to the power 32 plus 1.
    EXPECT_EQ(NumericValueToInteger(fdtLargeInt, BytesOf<int64_t>(4294967297LL).data()), 1);
    // A float is not converted by this helper and yields 0, whereas ConvertFieldValue would give
    // 3.
    EXPECT_EQ(NumericValueToInteger(fdtFloat, BytesOf(3.0).data()), 0);
    EXPECT_EQ(NumericValueToInteger(fdtWord, BytesOf<uint16_t>(65535).data()), 65535);
    EXPECT_EQ(NumericValueToInteger(fdtSmallInt, BytesOf<int16_t>(-2).data()), -2);
    // -12345 ten-thousandths. The exact comparison with a long double literal would expose a
    // result rounded to double where long double is wider.
    EXPECT_EQ(NumericValueToFloat(fdtBCD, BytesOf(BCDOf(-12345, 4)).data()), -1.2345L);
    // A stored true may be 1 or 0xFFFF, and both are normalized to 1.
    EXPECT_EQ(NormalizeBooleanValue(0xFFFF), 1);
    EXPECT_EQ(NormalizeBooleanValue(0), 0);
    EXPECT_EQ(NormalizeBooleanValue(1), 1);
}

// Text results are cut to the buffer: nothing is written past it, whatever the target size says.
TEST(OSPRAXFieldConversion, TextNeverLeavesTheBuffer)
{
    // The conversion is told of 8 bytes; the ninth is a guard whose value shows any write past the
    // end.
    std::vector<uint8_t> memory(9, 0xEE);
    const int64_t value = 4294967297LL;
    std::memcpy(memory.data(), &value, 8);
    // The target claims 500 bytes, but the buffer allows seven digits and the terminator, so
    // 4294967297 is cut to 4294967 and still succeeds.
    EXPECT_TRUE(ConvertFieldValue(fdtLargeInt, 8, 0, fdtString, 500, 0, memory.data(), 8));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory.data())), "4294967");
    EXPECT_EQ(memory[8], 0xEE);
    // The same for a fixed target larger than the buffer and a string source without a terminator.
    std::fill(memory.begin(), memory.end(), 'x');
    // All 8 source bytes are x, so reading must stop at the buffer's end instead of looking for a
    // terminator. The text is no number, and clearing the failed target must not follow its
    // claimed 400 bytes.
    EXPECT_FALSE(ConvertFieldValue(fdtString, 8, 0, fdtInteger, 400, 0, memory.data(), 8));
    EXPECT_EQ(memory[8], 'x');
}
