// Value record: the flat value block handed to native modules, byte for byte, and the checked reader.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/vm/vmtesthelpers.h"
#include "vm/cvnvalue.h"

using namespace vmtest;

namespace {

std::string Hex(const TBytes& ABytes) { return UTF8(BytesToHex(ABytes)); }

TBytes FromHex(const char* AHex)
{
    TBytes bytes;
    EXPECT_TRUE(HexToBytes(ASCIIToString(AHex), bytes));
    return bytes;
}

TEST(CVNValueFlat, GoldenBytesPerType)
{
    struct Case {
        const char* Name;
        TCVNValue Value;
        const char* Bytes;
        bool ReadsBack;
    };
    const Case cases[] = {
        {"Undefined", TCVNValue(), "00", false},
        {"Array", TCVNValue(TCVNValueArray{TCVNValue(1)}), "01", false},
        {"Boolean True", TCVNValue(true), "0201", true},
        {"Boolean False", TCVNValue(false), "0200", true},
        {"Char", TCVNValue(char16_t(0x20AC)), "03AC20", true},
        {"Class", TCVNValue(FakeClass(1)), "04", false},
        {"Double 1.5", TCVNValue(1.5), "05000000000000F83F", true},
        {"ExtClass", TCVNValue::ExtClass(0x7F1122334455), "0655443322117F0000", true},
        {"ExtInstance", TCVNValue::ExtInstance(0x7F66778899AA), "07AA998877667F0000", true},
        {"ExtMethod", TCVNValue::ExtMethod(FakeExtMethod()), "08", false},
        {"Instance", TCVNValue(TCVNInstance{3, -2}), "0903000000FEFFFFFF", true},
        {"Integer -2", TCVNValue(-2), "0AFEFFFFFFFFFFFFFF", true},
        {"Integer 258", TCVNValue(258), "0A0201000000000000", true},
        {"Method", TCVNValue(FakeMethod()), "0B", false},
        {"Routine", TCVNValue(FakeRoutine(1)), "0C", false},
        {"String 'ab'", TCVNValue(u"ab"), "0D0200000061006200", true},
        {"String ''", TCVNValue(u""), "0D00000000", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const TBytes block = ValueToFlatValue(c.Value);
        EXPECT_EQ(block.size(), c.Value.GetRawSize());
        EXPECT_EQ(Hex(block), c.Bytes);
        TCVNValue back(u"previous");
        EXPECT_EQ(FlatValueToValue(block.data(), block.size(), back, 0), block.size());
        if (c.ReadsBack)
            EXPECT_TRUE(SameValue(back, c.Value)) << Describe(back);
        else
            EXPECT_EQ(back.GetStringValue(), u"previous"); // types without a payload leave the target alone
    }
}

TEST(CVNValueFlat, ReaderMasksTheHighBitAndReportsItsLength)
{
    // Two blocks back to back; the first type byte carries bit 7.
    const TBytes blocks = FromHex("8A07000000000000000D010000004100");
    TCVNValue value;
    const size_t first = FlatValueToValue(blocks.data(), blocks.size(), value);
    EXPECT_EQ(first, 9u);
    EXPECT_EQ(value.GetAsInteger(), 7);
    EXPECT_EQ(FlatValueToValue(blocks.data() + first, blocks.size() - first, value), 7u);
    EXPECT_EQ(value.GetStringValue(), u"A");
    // A negative count is the empty String and takes the count alone.
    const TBytes negative = FromHex("0DFFFFFFFF6100");
    EXPECT_EQ(FlatValueToValue(negative.data(), negative.size(), value), 5u);
    EXPECT_EQ(value.GetStringValue(), u"");
    // Handles read without a module's origin name nothing: the foreign origin 1.
    const TBytes handle = FromHex("070700000000000000");
    FlatValueToValue(handle.data(), handle.size(), value);
    EXPECT_EQ(value.GetAsExtInstance(), 7);
    EXPECT_EQ(value.GetExtOrigin(), 1u);
    // Any non-zero Boolean byte is True.
    const TBytes boolean = FromHex("0205");
    FlatValueToValue(boolean.data(), boolean.size(), value);
    EXPECT_TRUE(value.GetAsBoolean());
}

TEST(CVNValueFlat, BlocksShorterThanTheyClaimAreRefused)
{
    const char* const blocks[] = {
        "",                       // no type byte
        "0D05000000610062",       // string count 5, two units present
        "0D030000006100620063",   // one byte short of the third unit
        "0DFFFFFF7F",             // count near the Int32 maximum, nothing follows
        "0D0100",                 // count itself truncated
        "0A01020304050607",       // Integer one byte short
        "0500",                   // Double one byte short
        "09010000000200",         // Instance two bytes short
        "0703000000",             // ExtInstance handle cut to 4 bytes
        "02",                     // Boolean without its byte
        "0341",                   // Char one byte short
    };
    for (const char* hex : blocks) {
        const TBytes block = FromHex(hex);
        TCVNValue value(u"unchanged");
        ExpectError([&] { FlatValueToValue(block.data(), block.size(), value); }, u"Invalid flat value block");
        EXPECT_EQ(value.GetStringValue(), u"unchanged") << hex;
    }
}

TEST(CVNValueFlat, SaveRawWritesExactlyTheRawSize)
{
    const TCVNValue text(u"xyz");
    unsigned char buffer[16];
    std::memset(buffer, 0xEE, sizeof(buffer));
    text.SaveRaw(buffer);
    EXPECT_EQ(text.GetRawSize(), 11u);
    EXPECT_EQ(buffer[10], 0x00);
    EXPECT_EQ(buffer[11], 0xEE);
}

} // namespace
