// Tests of the ISAM engine's field storage sizes and index keys: sizes by type, key bytes of integers, floats and
// fixed point, bytewise order of keys against the order of values, text keys (wide ones end at a two-byte zero),
// case-insensitive keys under a locale, and the texts valid as defaults and limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "osprax/storage/ospraxen_fields.h"
#include "osprax/lib/ospraxlb.h"

using namespace osprax;

namespace {

// Builds a definition ready for the key functions. The size is calculated last because it depends
// on the type, subtype and length set before it.
TOSPRAXFieldDefinition Field(uint8_t ADataType, uint8_t ASubType = 0, uint16_t ALength = 0)
{
    TOSPRAXFieldDefinition field;
    field.DataType = ADataType;
    field.SubType = ASubType;
    field.Length = ALength;
    CalculateFieldDataSize(field);
    return field;
}

// T sets how many bytes are produced, so it must match the field's stored width, such as int32_t
// for fdtInteger or double for fdtTimestamp.
template <class T> std::vector<uint8_t> StoredBytes(T AValue)
{
    std::vector<uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &AValue, sizeof(T)); // little-endian, as records store them
    return bytes;
}

std::string KeyHex(const TOSPRAXFieldDefinition& AField, const std::vector<uint8_t>& AValue, int32_t ALocale = 0,
                   bool ACaseInsensitive = false)
{
    // One byte for presence, then the key. The 0xEE filling makes bytes that BuildFieldKeyValue
    // leaves alone visible in the result.
    std::vector<uint8_t> key(1 + GetFieldKeySize(AField), 0xEE);
    BuildFieldKeyValue(AField, AValue.data(), key.data(), ALocale, ACaseInsensitive);
    EXPECT_EQ(key[0], 0xEE); // the presence byte is the caller's
    std::string hex;
    char digits[3];
    // Starts at 1 to leave out the presence byte, so the text has two digits for each byte of
    // GetFieldKeySize.
    for (size_t i = 1; i < key.size(); ++i) {
        std::snprintf(digits, sizeof(digits), "%02X", key[i]);
        hex += digits;
    }
    return hex;
}

std::vector<uint8_t> Key(const TOSPRAXFieldDefinition& AField, const std::vector<uint8_t>& AValue)
{
    // Zero filling, unlike in KeyHex, gives two keys the same presence byte and the same unwritten
    // bytes, so a comparison depends on the values alone.
    std::vector<uint8_t> key(1 + GetFieldKeySize(AField), 0);
    BuildFieldKeyValue(AField, AValue.data(), key.data(), 0, false);
    return key;
}

} // namespace

TEST(OSPRAXFieldKeys, StorageSizes)
{
    // A plain string of 20 is stored in 21 bytes, with its terminator, and a wide one in 41, two
    // for each character plus one. Key size equals data size except for BCD, whose 34 stored bytes
    // become an 8-byte key. Type 13 simply takes its length and has a default size of 0.
    const struct {
        uint8_t Type;
        uint8_t SubType;
        uint16_t Length;
        uint16_t DataSize;
        uint16_t KeySize;
        uint16_t DefaultSize;
    } cases[] = {
        {fdtString, 0, 20, 21, 21, 513},   {fdtString, fstWideChar, 20, 41, 41, 256},
        {fdtString, fstGUID, 38, 39, 39, 39}, {fdtDate, 0, 0, 4, 4, 4},
        {fdtBlob, fstMemo, 0, 8, 8, 513},  {fdtBoolean, 0, 0, 2, 2, 2},
        {fdtSmallInt, 0, 0, 2, 2, 2},      {fdtInteger, 0, 0, 4, 4, 4},
        {fdtFloat, 0, 0, 8, 8, 8},         {fdtBCD, 0, 0, 34, 8, 34},
        {fdtBytes, 0, 16, 16, 16, 513},    {fdtTime, 0, 0, 4, 4, 4},
        {fdtTimestamp, 0, 0, 8, 8, 8},     {fdtWord, 0, 0, 2, 2, 2},
        {fdtVarBytes, 0, 100, 100, 100, 513}, {fdtLargeInt, 0, 0, 8, 8, 8},
        {13, 0, 7, 7, 7, 0},
    };
    for (const auto& c : cases) {
        TOSPRAXFieldDefinition field = Field(c.Type, c.SubType, c.Length);
        EXPECT_EQ(field.DataSize, c.DataSize) << int(c.Type);
        EXPECT_EQ(GetFieldKeySize(field), c.KeySize) << int(c.Type);
        // The default size is asked for by type and subtype alone, so the length plays no part in
        // it.
        EXPECT_EQ(GetDefaultDataSize(c.Type, c.SubType), c.DefaultSize) << int(c.Type);
    }
    TOSPRAXFieldDefinition bcd = Field(fdtBCD);
    bcd.Decimals = 2;
    // Decimals must be set before this call, which derives DataDecimals from it.
    CalculateFieldDataDecimals(bcd);
    EXPECT_EQ(bcd.DataDecimals, 2);
}

TEST(OSPRAXFieldKeys, KeyBytes)
{
    // Signed integers are written high byte first with the sign bit flipped, so negatives come
    // before positives bytewise: -1 is FFFFFFFF and becomes 7FFFFFFF, while 0 becomes 80000000.
    EXPECT_EQ(KeyHex(Field(fdtInteger), StoredBytes<int32_t>(-1)), "7FFFFFFF");
    EXPECT_EQ(KeyHex(Field(fdtInteger), StoredBytes<int32_t>(0)), "80000000");
    EXPECT_EQ(KeyHex(Field(fdtInteger), StoredBytes<int32_t>(1)), "80000001");
    EXPECT_EQ(KeyHex(Field(fdtDate), StoredBytes<int32_t>(738000)), "800B42D0");
    // Words are unsigned, so only the byte order changes and no bit is flipped.
    EXPECT_EQ(KeyHex(Field(fdtWord), StoredBytes<uint16_t>(65535)), "FFFF");
    EXPECT_EQ(KeyHex(Field(fdtBoolean), StoredBytes<uint16_t>(1)), "0001");
    EXPECT_EQ(KeyHex(Field(fdtSmallInt), StoredBytes<int16_t>(-32768)), "0000");
    EXPECT_EQ(KeyHex(Field(fdtLargeInt), StoredBytes<int64_t>(-2)), "7FFFFFFFFFFFFFFE");
    // A positive float has only its sign bit flipped: 1.0 is 3FF0000000000000 and becomes
    // BFF0000000000000.
    EXPECT_EQ(KeyHex(Field(fdtFloat), StoredBytes<double>(1.0)), "BFF0000000000000");
    // A negative float has all its bits inverted, so a larger magnitude gives a smaller key:
    // BFF0000000000000 becomes 400FFFFFFFFFFFFF.
    EXPECT_EQ(KeyHex(Field(fdtFloat), StoredBytes<double>(-1.0)), "400FFFFFFFFFFFFF");
    // Both zeros give one key.
    EXPECT_EQ(KeyHex(Field(fdtFloat), StoredBytes<double>(-0.0)), KeyHex(Field(fdtFloat), StoredBytes<double>(0.0)));
    EXPECT_EQ(KeyHex(Field(fdtTimestamp), StoredBytes<double>(0.0)), "8000000000000000");
    // Fixed point: 1.5 is 15,000 in the signed 64-bit form; an empty BCD is 0.
    TBcd bcd = CurrencyToBcd(Currency{15000}, 32, 2);
    std::vector<uint8_t> bcdBytes(sizeof(bcd));
    std::memcpy(bcdBytes.data(), &bcd, sizeof(bcd));
    // 15,000 is 3A98 in hex, and the sign bit is flipped as for integers.
    EXPECT_EQ(KeyHex(Field(fdtBCD), bcdBytes), "8000000000003A98");
    EXPECT_EQ(KeyHex(Field(fdtBCD), std::vector<uint8_t>(34, 0)), "8000000000000000");
    // BLOB references and bytes as they are.
    const std::vector<uint8_t> blob = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(KeyHex(Field(fdtBlob), blob), "0102030405060708");
    // A zero inside binary data doesn't end the key, as it would in text.
    EXPECT_EQ(KeyHex(Field(fdtBytes, 0, 3), {0xFF, 0, 1}), "FF0001");
}

TEST(OSPRAXFieldKeys, KeysSortLikeTheirValues)
{
    // The fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937_64 random(77);
    std::vector<double> floats = {-2.0, -1.0, -0.5, 0.0, 1e-300, 0.5, 1.0, 2.0, -1e300, 1e300,
                                  -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    std::vector<int64_t> integers = {INT64_MIN, -1, 0, 1, INT64_MAX, -65536, 65536};
    for (int i = 0; i < 500; ++i) {
        // Scaling a random signed integer by 2 to the power of 0 down to -79 gives both signs and
        // many exponents, and never a NaN, which would break the sort.
        floats.push_back(std::ldexp(static_cast<double>(static_cast<int64_t>(random())), -int(random() % 80)));
        // A right shift of 0 to 62 bits keeps the sign and spreads the values from tiny to huge.
        integers.push_back(static_cast<int64_t>(random()) >> (random() % 63));
    }
    // The values are taken by copy, so sorting them leaves the caller's list as it was.
    const auto checkOrder = [](const TOSPRAXFieldDefinition& AField, auto AValues) {
        std::sort(AValues.begin(), AValues.end());
        // Comparing neighbours is enough: if each key is no greater than the next, the whole list
        // is in order.
        for (size_t i = 1; i < AValues.size(); ++i) {
            const auto a = Key(AField, StoredBytes(AValues[i - 1]));
            const auto b = Key(AField, StoredBytes(AValues[i]));
            const int order = CompareBytes(a.data(), b.data(), static_cast<uint16_t>(a.size()), false);
            // Equal values must give equal keys, and different ones a strictly smaller key first.
            EXPECT_EQ(order, AValues[i - 1] == AValues[i] ? 0 : -1) << i;
        }
    };
    checkOrder(Field(fdtFloat), floats);
    checkOrder(Field(fdtLargeInt), integers);
    std::vector<int32_t> ints;
    std::vector<int16_t> smalls;
    for (int64_t v : integers) {
        // Narrowing keeps the low bits only, which also makes duplicates: 65536, -65536 and 0 all
        // become 0 as 16-bit values, so the equal case is tested too.
        ints.push_back(static_cast<int32_t>(v));
        smalls.push_back(static_cast<int16_t>(v));
    }
    checkOrder(Field(fdtInteger), ints);
    checkOrder(Field(fdtSmallInt), smalls);
}

TEST(OSPRAXFieldKeys, TextKeys)
{
    const TOSPRAXFieldDefinition name = Field(fdtString, 0, 10);
    std::vector<uint8_t> value(11, 0);
    // Copied with a length because the text holds a zero. The "zz" after it is leftover data that
    // must not reach the key.
    std::memcpy(value.data(), "abc\0zz", 6);
    // Up to and with the terminator, upper-cased when case is ignored; the rest stays as the caller's buffer was.
    EXPECT_EQ(KeyHex(name, value), "61626300EEEEEEEEEEEEEE");
    EXPECT_EQ(KeyHex(name, value, 0, true), "41424300EEEEEEEEEEEEEE");
    // A text that fills the field has no terminator: the field's bytes only.
    std::vector<uint8_t> full(11, 'q');
    // All 11 bytes are used, giving 22 hex digits. Nothing may be read or written beyond them in
    // search of a terminator.
    EXPECT_EQ(KeyHex(name, full).size(), 22u);

    // Under a locale with its own casing: the Turkish dotted i.
    std::vector<uint8_t> turkish(11, 0);
    std::memcpy(turkish.data(), "ii", 2);
    const int32_t turkishLocale = 0x041F;
    // The locale may not be installed on the machine, and then this part is skipped.
    if (IsValidLocaleID(turkishLocale)) {
        SetAnsiCodePage(1254);
        EXPECT_EQ(KeyHex(name, turkish, turkishLocale, true).substr(0, 6), "DDDD00");
        SetAnsiCodePage(1252);
    }

    // Wide characters: UTF-16LE, ending at a two-byte zero on a character boundary, not at the first zero byte.
    const TOSPRAXFieldDefinition wide = Field(fdtString, fstWideChar, 5);
    // The second character, U+0101, has no zero byte, while 'a' and 'b' each have one as their
    // high byte. The 'X' after the two-byte zero must not appear, so 8 bytes are written and 3
    // stay EE.
    const std::vector<uint8_t> text = {'a', 0, 0x01, 0x01, 'b', 0, 0, 0, 'X', 0, 0};
    EXPECT_EQ(KeyHex(wide, text), "610001016200" "0000" "EEEEEE");
    // U+0101 becomes U+0100 in upper case, giving the bytes 41 00 00 01. The two zeros in the
    // middle belong to different characters, so a search that ignored character boundaries would
    // end the text there.
    EXPECT_EQ(KeyHex(wide, text, 0, true), "410000014200" "0000" "EEEEEE");
}

TEST(OSPRAXFieldKeys, ValidConstraintTexts)
{
    // An empty text is valid even for a BLOB, which accepts no other. Numbers must fit the type's
    // range and use a decimal point. Dates must exist in the calendar, so 2023-02-29 fails, and a
    // time needs at least hours and minutes. A timestamp may be a date with a time, a time alone
    // or either keyword. Type 14 shows a type whose text isn't checked.
    const struct {
        const char* Text;
        uint8_t Type;
        bool Valid;
    } cases[] = {
        {"", fdtBlob, true},
        {"x", fdtBlob, false},
        {"anything", fdtString, true},
        {"TrUe", fdtBoolean, true},
        {"yes", fdtBoolean, false},
        {"-32768", fdtSmallInt, true},
        {"32768", fdtSmallInt, false},
        {"65535", fdtWord, true},
        {"-1", fdtWord, false},
        {"2147483648", fdtInteger, false},
        {"9223372036854775807", fdtLargeInt, true},
        {"1.5", fdtFloat, true},
        {"1,5", fdtFloat, false},
        {"12.3456", fdtBCD, true},
        {"2024-03-05", fdtDate, true},
        {"2024-3-5", fdtDate, true},
        {"2023-02-29", fdtDate, false},
        {"12:00", fdtDate, false},
        {"current_date", fdtDate, true},
        {"CURRENT_TIME", fdtTime, true},
        {"12:15 am", fdtTime, true},
        {"1:02:03.5 PM", fdtTime, true},
        {"25:00", fdtTime, false},
        {"10", fdtTime, false},
        {"current_date", fdtTimestamp, true},
        {"current_time", fdtTimestamp, true},
        {"2024-03-05 10:30", fdtTimestamp, true},
        {"10:30", fdtTimestamp, true},
        {"2024-03-05 25:30", fdtTimestamp, false},
        {"whatever", 14, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidFieldValueStr(c.Text, c.Type), c.Valid) << c.Text << " " << int(c.Type);
}
