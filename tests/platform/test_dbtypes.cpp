// Data-access common types: field-type ordinals, BCD text, the record form of field values and the conversion of
// values to a field type's kind.
#include <gtest/gtest.h>

#include "tests/cvntestutil.h"

#include <cstring>
#include <functional>
#include <vector>

#include "foundation/cvntime.h"
#include "platform/dbtypes.h"

namespace {

using cvntest::ErrorOf;

// Checks the rules that carry a field value between Variant, its field type and the raw bytes of a
// record. RoundTrip writes a value with VariantToFieldData and reads it back with
// FieldDataToVariant, giving both the same type and size, because the bytes themselves do not say
// how to read them. Separate tests look at the raw bytes, where a round trip would hide an error
// made the same way in both directions. The remaining tests cover type ordinals, decimal text and
// rounding, range checks during conversion, and a byte stream that reports its changes.
Variant RoundTrip(TFieldType AType, int32_t ASize, const Variant& AValue)
{
    // The size is raised to at least 1 because types without a record form report 0. The 0xCC fill
    // makes bytes that a writer forgets to set show up instead of passing as zeros.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::max(FieldDataSize(AType, ASize), 1)), 0xCC);
    VariantToFieldData(AType, ASize, AValue, buffer.data());
    return FieldDataToVariant(AType, ASize, buffer.data());
}

} // namespace

TEST(DbTypes, FieldTypeOrdinalsFollowThePlatformOrder)
{
    // Stored forms record these ordinals and code tests the BLOB range by them.
    struct Case {
        // Type, number and name are listed together so that inserting or moving an enumerator
        // shows up as a changed ordinal.
        TFieldType type;
        int ordinal;
        const char16_t* name;
    } cases[] = {
        {ftUnknown, 0, u"ftUnknown"},         {ftString, 1, u"ftString"},       {ftBCD, 8, u"ftBCD"},
        {ftAutoInc, 14, u"ftAutoInc"},        {ftBlob, 15, u"ftBlob"},          {ftTypedBinary, 21, u"ftTypedBinary"},
        {ftFixedChar, 23, u"ftFixedChar"},    {ftWideString, 24, u"ftWideString"}, {ftLargeint, 25, u"ftLargeint"},
        {ftGuid, 35, u"ftGuid"},              {ftTimeStamp, 36, u"ftTimeStamp"}, {ftFMTBcd, 37, u"ftFMTBcd"},
        {ftWideMemo, 39, u"ftWideMemo"},      {ftLongWord, 42, u"ftLongWord"},  {ftShortint, 43, u"ftShortint"},
        {ftTimeStampOffset, 49, u"ftTimeStampOffset"}, {ftSingle, 51, u"ftSingle"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<int>(c.type), c.ordinal) << StringToUTF8(c.name);
        EXPECT_EQ(FieldTypeName(c.type), c.name);
    }
    // The count is one more than the highest ordinal, 51 for ftSingle, so a type added at the end
    // has to raise it.
    EXPECT_EQ(FieldTypeCount, 52);
    EXPECT_EQ(sizeof(TFieldType), 1u);
    // 200 fits the one-byte enum but lies beyond the 52 known types; the name look-up must answer
    // ftUnknown rather than index past its names.
    EXPECT_EQ(FieldTypeName(static_cast<TFieldType>(200)), u"ftUnknown");
}

TEST(DbTypes, BcdText)
{
    // Reading back gives one normal form: 007.5 loses its leading zeros, 12.50 its trailing one,
    // +42 its sign, -0.00 becomes 0, and .25 gains a zero before the point.
    struct Case {
        const char16_t* text;
        const char16_t* back;
    } cases[] = {
        {u"0", u"0"},          {u"-0.00", u"0"},     {u"12.50", u"12.5"},    {u"-3.0001", u"-3.0001"},
        {u"007.5", u"7.5"},    {u".25", u"0.25"},    {u"+42", u"42"},
        {u"123456789012345678901234567890.123456789", u"123456789012345678901234567890.123456789"},
    };
    for (const Case& c : cases) {
        TBcd bcd;
        ASSERT_TRUE(TryStrToBcd(c.text, bcd)) << StringToUTF8(c.text);
        EXPECT_EQ(BcdToStr(bcd), c.back) << StringToUTF8(c.text);
    }
    TBcd bcd;
    // A sign or a point without digits is refused, as are exponents, a second point and trailing
    // letters.
    for (const char16_t* bad : {u"", u"-", u"1e5", u"1.2.3", u"12a", u"."})
        EXPECT_FALSE(TryStrToBcd(bad, bcd)) << StringToUTF8(bad);
    // Text with too many digits is refused as a whole, not cut short.
    EXPECT_FALSE(TryStrToBcd(String(65, u'9'), bcd));
}

TEST(DbTypes, BcdFromCurrencyRoundsAndChecksPrecision)
{
    // The last two arguments are the precision in digits and the number of decimals.
    // Currency(123456) is 12.3456, which two decimals round to 12.35.
    EXPECT_EQ(BcdToStr(CurrencyToBcd(Currency(123456), 32, 2)), u"12.35");  // 12.3456 -> 12.35
    EXPECT_EQ(BcdToStr(CurrencyToBcd(Currency(-123450), 32, 2)), u"-12.35"); // half away from zero
    // Currency(5) is 0.0005, the fourth decimal place; asking for six decimals adds no zeros to
    // the text.
    EXPECT_EQ(BcdToStr(CurrencyToBcd(Currency(5), 32, 6)), u"0.0005");
    EXPECT_EQ(BcdToCurrency(CurrencyToBcd(Currency::FromInt(-7), 32, 0)).Scaled, -70000);
    // Four digits with two decimals leave two before the point, so 1000 overflows while 99 below
    // still fits.
    EXPECT_EQ(ErrorOf([] { CurrencyToBcd(Currency::FromInt(1000), 4, 2); }), "BCD overflow");
    EXPECT_EQ(BcdToStr(CurrencyToBcd(Currency::FromInt(99), 4, 2)), u"99");
    TBcd big;
    // Twenty nines are far beyond Currency, a 64-bit integer of ten-thousandths that ends near 922
    // trillion, so the conversion must raise an error instead of wrapping.
    ASSERT_TRUE(TryStrToBcd(u"99999999999999999999", big));
    EXPECT_EQ(ErrorOf([&] { BcdToCurrency(big); }), "BCD overflow");
}

TEST(DbTypes, RecordFormRoundTrips)
{
    // The time has a quarter second, so a record form that kept whole seconds would fail the round
    // trip.
    const double noon = EncodeDate(2024, 2, 29) + EncodeTime(12, 30, 15, 250);
    const double early = EncodeDate(1850, 7, 1) + EncodeTime(6, 0, 0, 0); // negative date-time
    // Input and expected output are separate because the record form converts and trims: the text
    // -17 returns as an integer, and 12.3456 stored as ftBCD with two places returns as 12.35.
    // Size limits text and bytes, so abcdef becomes abc at size 3. Short ftBytes values are filled
    // with zero bytes, which is why that expected string is built with an explicit length of 4.
    struct Case {
        const char* label;
        TFieldType type;
        int32_t size;
        Variant in;
        Variant out;
    } cases[] = {
        {"string cut to size", ftString, 3, Variant(u"abcdef"), Variant(u"abc")},
        {"string Windows-1252", ftString, 10, Variant(u"caf\u00E9 \u20AC"), Variant(u"caf\u00E9 \u20AC")},
        {"wide string keeps any text", ftWideString, 10, Variant(u"\u0416\u4E2D\U0001F600"),
         Variant(u"\u0416\u4E2D\U0001F600")},
        {"fixed char", ftFixedChar, 4, Variant(u"ab"), Variant(u"ab")},
        {"smallint", ftSmallint, 0, Variant(-32768), Variant(int16_t(-32768))},
        {"word", ftWord, 0, Variant(65535), Variant(uint16_t(65535))},
        {"integer from text", ftInteger, 0, Variant(u"-17"), Variant(-17)},
        {"long word stays positive", ftLongWord, 0, Variant(4294967295LL), Variant(uint32_t(4294967295u))},
        {"large int", ftLargeint, 0, Variant(9223372036854775807LL), Variant(9223372036854775807LL)},
        {"shortint", ftShortint, 0, Variant(-128), Variant(int8_t(-128))},
        {"byte", ftByte, 0, Variant(255), Variant(uint8_t(255))},
        {"boolean", ftBoolean, 0, Variant(u"true"), Variant(true)},
        {"float", ftFloat, 0, Variant(1.25), Variant(1.25)},
        {"single", ftSingle, 0, Variant(0.5), Variant(0.5f)},
        {"currency", ftCurrency, 0, Variant(Currency(123456)), Variant(Currency(123456))},
        {"bcd with two places", ftBCD, 2, Variant(Currency(123456)), Variant(Currency(123500))},
        {"fmtbcd", ftFMTBcd, 4, Variant(2.5), Variant(2.5)},
        {"date drops the time", ftDate, 0, Variant::FromDateTime(noon), Variant::FromDateTime(EncodeDate(2024, 2, 29))},
        {"time drops the date", ftTime, 0, Variant::FromDateTime(noon),
         Variant::FromDateTime(EncodeTime(12, 30, 15, 250))},
        {"date-time", ftDateTime, 0, Variant::FromDateTime(noon), Variant::FromDateTime(noon)},
        {"date-time before 1899", ftDateTime, 0, Variant::FromDateTime(early), Variant::FromDateTime(early)},
        {"time stamp", ftTimeStamp, 0, Variant::FromDateTime(noon), Variant::FromDateTime(noon)},
        {"bytes padded", ftBytes, 4, Variant::FromAnsiString("ab"), Variant::FromAnsiString(std::string("ab\0\0", 4))},
        {"var bytes", ftVarBytes, 4, Variant::FromAnsiString("abcdef"), Variant::FromAnsiString("abcd")},
    };
    for (const Case& c : cases) {
        const Variant got = RoundTrip(c.type, c.size, c.in);
        // The variant type is checked apart from the value, so that an equal number of the wrong
        // width, such as a 32-bit result for ftSmallint, is reported too.
        EXPECT_EQ(got.VarType(), c.out.VarType()) << c.label;
        EXPECT_TRUE(got == c.out) << c.label << ": " << StringToUTF8(got.AsString());
    }
}

TEST(DbTypes, RecordFormLayout)
{
    // The bytes engines exchange: day numbers from 0001-01-01 = 1 and milliseconds since midnight.
    uint8_t buffer[8];
    // The buffer's eight bytes suffice for both forms used here: a date is a 4-byte day number, a
    // date-time an 8-byte double.
    VariantToFieldData(ftDate, 0, Variant::FromDateTime(EncodeDate(1, 1, 1)), buffer);
    int32_t day;
    // The bytes are copied out because a byte array need not be aligned for an int32_t and may not
    // be read through a pointer to one.
    std::memcpy(&day, buffer, 4);
    EXPECT_EQ(day, 1);
    VariantToFieldData(ftDate, 0, Variant::FromDateTime(0), buffer);
    std::memcpy(&day, buffer, 4);
    // Date-time 0 is 1899-12-30, so DateDelta is the offset between the two ways of counting days.
    EXPECT_EQ(day, DateDelta);
    VariantToFieldData(ftDateTime, 0, Variant::FromDateTime(1.5), buffer);
    double ms;
    std::memcpy(&ms, buffer, 8);
    // 1.5 is one day and a half after date-time 0: DateDelta + 1 whole days at 86400000 ms each,
    // plus 43200000 ms for noon.
    EXPECT_EQ(ms, (DateDelta + 1.0) * 86400000.0 + 43200000.0);
    // Text needs room for one more character than its size: (10 + 1) * 2 = 22 bytes for wide text
    // and 10 + 1 = 11 for narrow text. Variable bytes take two more than their size.
    EXPECT_EQ(FieldDataSize(ftWideString, 10), 22);
    EXPECT_EQ(FieldDataSize(ftString, 10), 11);
    EXPECT_EQ(FieldDataSize(ftBCD, 2), 34);
    EXPECT_EQ(FieldDataSize(ftVarBytes, 10), 12);
    // A size of 0 marks types that keep no value in the record; writing an ftADT value raises an
    // error instead of leaving the buffer silently unset.
    EXPECT_EQ(FieldDataSize(ftBlob, 0), 0);
    EXPECT_EQ(FieldDataSize(ftADT, 0), 0);
    EXPECT_EQ(ErrorOf([&] { VariantToFieldData(ftADT, 0, Variant(1), buffer); }),
              "A field of type ftADT has no record form");
}

TEST(DbTypes, FmtBcdKeepsExactText)
{
    uint8_t buffer[34];
    // The number has 29 digits, more than a double or a Currency can hold, so it survives only if
    // the text goes straight into BCD. The test reads the buffer itself, so the check does not
    // depend on how FieldDataToVariant returns such a value.
    VariantToFieldData(ftFMTBcd, 9, Variant(u"12345678901234567890.123456789"), buffer);
    TBcd bcd;
    std::memcpy(&bcd, buffer, sizeof(bcd));
    EXPECT_EQ(BcdToStr(bcd), u"12345678901234567890.123456789");
}

TEST(DbTypes, FieldTypeVariantRanges)
{
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the text must be converted as
    // an integer. 2.5 becomes 2, unlike the BCD rounding above, which moves halves away from zero.
    // Out-of-range numbers name the value and field type, whereas abc fails earlier, in the
    // variant conversion, with that conversion's own message.
    struct Case {
        const char* label;
        TFieldType type;
        Variant in;
        Variant out;       // when the conversion succeeds
        const char* error; // else its message
    } cases[] = {
        {"largeint text is 64-bit", ftLargeint, Variant(u"9007199254740993"), Variant(9007199254740993LL), nullptr},
        {"largeint lowest", ftLargeint, Variant(u"-9223372036854775808"), Variant(INT64_MIN), nullptr},
        {"long word top", ftLongWord, Variant(u"4294967295"), Variant(uint32_t(4294967295u)), nullptr},
        {"long word from Int64", ftLongWord, Variant(3000000000LL), Variant(uint32_t(3000000000u)), nullptr},
        {"long word refuses negatives", ftLongWord, Variant(-1), Variant(),
         "-1 is not a valid value for a field of type ftLongWord"},
        {"long word refuses 2^32", ftLongWord, Variant(4294967296LL), Variant(),
         "4294967296 is not a valid value for a field of type ftLongWord"},
        {"integer refuses 2^31", ftInteger, Variant(u"2147483648"), Variant(),
         "2147483648 is not a valid value for a field of type ftInteger"},
        {"smallint refuses 40000", ftSmallint, Variant(40000), Variant(),
         "40000 is not a valid value for a field of type ftSmallint"},
        {"largeint refuses UInt64 above Int64", ftLargeint, Variant(18446744073709551615ULL), Variant(),
         "18446744073709551615 is not a valid value for a field of type ftLargeint"},
        {"integer from float rounds", ftInteger, Variant(2.5), Variant(2), nullptr},
        {"text not a number", ftInteger, Variant(u"abc"), Variant(),
         "Could not convert variant of type (UnicodeString) into type (Int64)"},
        {"null stays null", ftInteger, Variant::Null(), Variant::Null(), nullptr},
        {"memo is text", ftWideMemo, Variant(12), Variant(u"12"), nullptr},
        {"blob is bytes", ftBlob, Variant(u"ab"), Variant::FromAnsiString("ab"), nullptr},
    };
    for (const Case& c : cases) {
        // Cases with an error leave out as an empty Variant, so they must stop here, before the
        // comparison.
        if (c.error) {
            EXPECT_EQ(ErrorOf([&] { FieldTypeVariant(c.type, c.in); }), c.error) << c.label;
            continue;
        }
        const Variant got = FieldTypeVariant(c.type, c.in);
        EXPECT_EQ(got.VarType(), c.out.VarType()) << c.label;
        EXPECT_TRUE(got == c.out) << c.label;
    }
}

TEST(DbTypes, BytesStream)
{
    // The change handler holds a reference to this variable, so it is declared before the stream
    // and outlives it.
    TBytes seen;
    TBytesStream stream(TBytes{1, 2, 3});
    stream.SetOnChange([&](const TBytes& ABytes) { seen = ABytes; });
    // Write puts bytes at the current position; moving to the end makes it append. The handler
    // then receives the whole content, not just the two new bytes.
    stream.Seek(0, soEnd);
    const uint8_t more[] = {4, 5};
    stream.Write(more, 2);
    EXPECT_EQ(seen, (TBytes{1, 2, 3, 4, 5}));
    stream.SetPosition(1);
    EXPECT_EQ(ReadAllBytes(stream), (TBytes{1, 2, 3, 4, 5})); // always from position 0
    // Shrinking the stream calls the handler too, with what is left.
    stream.SetSize(2);
    EXPECT_EQ(seen, (TBytes{1, 2}));
    uint8_t out[4];
    // Reading past the end returns a count of 0 and is not an error.
    EXPECT_EQ(stream.Read(out, 4), 0); // position was beyond the new end
}
