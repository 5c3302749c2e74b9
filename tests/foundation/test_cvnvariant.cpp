// Variant values: type codes, conversions, type changes and comparison.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "foundation/cvntime.h"
#include "foundation/cvnvariant.h"

namespace {

// Table-driven tests put Variant through its type codes, conversions, refusals, type changes and
// equality, with one loop walking the rows of each table. CastError runs an action and returns the
// message of an EVariantTypeCastError, so a refused conversion is compared as text, while an
// exception of an unrelated type goes on to the test framework. Two number forms run through the
// tables: Currency is built from ten-thousandths, so Currency(15000) is 1.5, and a date is a count
// of days with the time of day as its fraction.
std::string CastError(const std::function<void()>& AAction)
{
    try {
        AAction();
    } catch (const EVariantTypeCastError& e) {
        return e.what();
    }
    return "(no error)";
}

// Day 45351 plus 785 of 1440 minutes, about 45351.545. Being past noon matters: read as an integer
// it rounds up to 45352, which a morning time would not show.
const double LeapDayAfternoon = EncodeDate(2024, 2, 29) + EncodeTime(13, 5, 0, 0);

} // namespace

TEST(Variant, TypeCodes)
{
    // Each row pairs a construction with the code it must store, so an overload that picks a
    // neighbouring type shows up here. Both int64_t(1) and 1LL are listed because where int64_t is
    // long, long long is a distinct type and needs its own match.
    struct Case {
        Variant value;
        TVarType code;
    } cases[] = {
        {Variant(), varEmpty},
        {Variant::Null(), varNull},
        {Variant(int16_t(1)), varSmallint},
        {Variant(1), varInteger},
        {Variant(1.5f), varSingle},
        {Variant(1.5), varDouble},
        {Variant(Currency(15000)), varCurrency},
        {Variant::FromDateTime(LeapDayAfternoon), varDate},
        {Variant::FromMilliseconds(0), varDate},
        {Variant::FromOleStr(u"x"), varOleStr},
        {Variant(true), varBoolean},
        {Variant(int8_t(-1)), varShortInt},
        {Variant(uint8_t(1)), varByte},
        {Variant(uint16_t(1)), varWord},
        {Variant(uint32_t(1)), varLongWord},
        {Variant(int64_t(1)), varInt64},
        {Variant(1LL), varInt64},
        {Variant(uint64_t(1)), varUInt64},
        {Variant::FromAnsiString("x"), varString},
        {Variant(u"x"), varUString},
        {Variant(String(u"x")), varUString},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.VarType(), c.code) << c.code;
    EXPECT_TRUE(Variant().IsEmpty());
    EXPECT_TRUE(Variant::Null().IsNull());
    EXPECT_TRUE(Variant(uint32_t(1)).IsOrdinal());
    // Currency belongs to the floating group although it is built from an integer count.
    EXPECT_TRUE(Variant(Currency(1)).IsFloat());
    EXPECT_TRUE(Variant::FromAnsiString("").IsStr());
}

TEST(Variant, Conversions)
{
    // One row gives all four readings of the same value. Integers round to nearest with halves to
    // even, so 1.5 and 2.5 both give 2 and 3.5 gives 4. The boolean tests the unrounded number:
    // -0.0001 is true though its integer is 0. An empty variant reads as blank, zero and false,
    // unlike Null, which refuses.
    struct Case {
        Variant value;
        const char16_t* text;
        int64_t integer;
        double number;
        bool boolean;
    } cases[] = {
        {Variant(), u"", 0, 0, false},
        {Variant(-5), u"-5", -5, -5, true},
        {Variant(uint8_t(200)), u"200", 200, 200, true},
        {Variant(std::numeric_limits<int64_t>::min()), u"-9223372036854775808", std::numeric_limits<int64_t>::min(),
         -9223372036854775808.0, true},
        {Variant(1.5), u"1.5", 2, 1.5, true}, // halves round to even
        {Variant(2.5), u"2.5", 2, 2.5, true},
        {Variant(-0.0001), u"-0.0001", 0, -0.0001, true},
        {Variant(1e20 / 1e40), u"1E-20", 0, 1e-20, true},
        {Variant(0.1f), u"0.1", 0, static_cast<double>(0.1f), true},
        {Variant(Currency(25000)), u"2.5", 2, 2.5, true},
        {Variant(Currency(-12345)), u"-1.2345", -1, -1.2345, true},
        {Variant(true), u"true", 1, 1, true},
        {Variant(false), u"false", 0, 0, false},
        {Variant(u" 42 "), u" 42 ", 42, 42, true},
        {Variant(u"3.5"), u"3.5", 4, 3.5, true},
        {Variant(u"1e3"), u"1e3", 1000, 1000, true},
        {Variant(u"0"), u"0", 0, 0, false},
        {Variant::FromDateTime(LeapDayAfternoon), u"2024-02-29 13:05:00", 45352, LeapDayAfternoon, true},
        {Variant::FromDateTime(EncodeDate(2024, 2, 29)), u"2024-02-29", 45351, 45351, true},
        {Variant::FromMilliseconds(1700000000123), u"2023-11-14 22:13:20.123", 45245,
         MillisecondsToDateTime(1700000000123), true},
    };
    for (const auto& c : cases) {
        const std::string label = StringToUTF8(c.text);
        EXPECT_EQ(c.value.AsString(), c.text) << label;
        EXPECT_EQ(c.value.AsInt64(), c.integer) << label;
        // Allows a few units in the last place, since values such as -1.2345 have no exact binary
        // form.
        EXPECT_DOUBLE_EQ(c.value.AsDouble(), c.number) << label;
        EXPECT_EQ(c.value.AsBoolean(), c.boolean) << label;
    }
    // Boolean words match in any letter case and with leading spaces.
    EXPECT_TRUE(Variant(u"TRUE").AsBoolean());
    EXPECT_FALSE(Variant(u" false").AsBoolean());
    EXPECT_EQ(Variant::FromAnsiString("\xE9t\xE9").AsString(), u"\u00E9t\u00E9");
    // The largest unsigned value does not fit int64_t, so its text and its parsing must not pass
    // through a signed integer.
    EXPECT_EQ(Variant(std::numeric_limits<uint64_t>::max()).AsString(), u"18446744073709551615");
    EXPECT_EQ(Variant(std::numeric_limits<uint64_t>::max()).AsUInt64(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(Variant(u"18446744073709551615").AsUInt64(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(Variant(u"\u00E9").AsAnsiString(), "\xE9");
    // Currency keeps four decimals, so 1.23456 rounds to 1.2346, a count of 12346.
    EXPECT_EQ(Variant(u"1.23456").AsCurrency(), Currency(12346));
    EXPECT_EQ(Variant(1.5).AsCurrency(), Currency(15000));
    EXPECT_EQ(Variant(int64_t(7)).AsCurrency(), Currency(70000));
    EXPECT_EQ(Variant(u"2023-11-14T22:13:20.123").AsMilliseconds(), 1700000000123);
    // Seconds may be left out and count as zero, which gives 20123 ms less than the line above.
    EXPECT_EQ(Variant(u"2023-11-14 22:13").AsMilliseconds(), 1699999980000);
    // Minus 25569 days of 86400000 ms reaches day 0 of the date scale; the next line checks the
    // other end, where day 25569 is millisecond 0.
    EXPECT_EQ(Variant::FromMilliseconds(-2209161600000).AsDateTime(), 0);
    EXPECT_EQ(Variant(25569).AsMilliseconds(), 0);
}

TEST(Variant, FailedConversions)
{
    // The lambdas capture this and big by reference, so both must outlive the loop that runs them.
    const Variant null = Variant::Null();
    const uint64_t big = std::numeric_limits<uint64_t>::max();
    // The message names the stored type and the requested one, and AsMilliseconds reports its
    // target as Date. Rows cover text that does not parse, a date that does not exist (2023 is no
    // leap year) and values out of range: 3000000000 exceeds the Integer maximum of 2147483647,
    // and the largest int64_t overflows once scaled by 10000. An unknown type code has a message
    // of its own.
    struct Case {
        std::function<void()> action;
        const char* message;
    } cases[] = {
        {[&] { null.AsString(); }, "Could not convert variant of type (Null) into type (UnicodeString)"},
        {[&] { null.AsInt64(); }, "Could not convert variant of type (Null) into type (Int64)"},
        {[&] { null.AsDouble(); }, "Could not convert variant of type (Null) into type (Double)"},
        {[&] { null.AsBoolean(); }, "Could not convert variant of type (Null) into type (Boolean)"},
        {[&] { null.AsDateTime(); }, "Could not convert variant of type (Null) into type (Date)"},
        {[] { Variant(u"abc").AsInt64(); }, "Could not convert variant of type (UnicodeString) into type (Int64)"},
        {[] { Variant(u"99999999999999999999").AsInt64(); },
         "Could not convert variant of type (UnicodeString) into type (Int64)"},
        {[] { Variant(u"maybe").AsBoolean(); }, "Could not convert variant of type (UnicodeString) into type (Boolean)"},
        {[] { Variant(u"1,5").AsDouble(); }, "Could not convert variant of type (UnicodeString) into type (Double)"},
        {[] { Variant(u"abc").AsCurrency(); }, "Could not convert variant of type (UnicodeString) into type (Currency)"},
        {[] { Variant(u"2023-02-29").AsDateTime(); },
         "Could not convert variant of type (UnicodeString) into type (Date)"},
        {[] { Variant(1e300).AsInt64(); }, "Could not convert variant of type (Double) into type (Int64)"},
        {[] { Variant(std::nan("")).AsInt64(); }, "Could not convert variant of type (Double) into type (Int64)"},
        {[] { Variant(1e300).AsCurrency(); }, "Could not convert variant of type (Double) into type (Currency)"},
        {[] { Variant(1e300).AsMilliseconds(); }, "Could not convert variant of type (Double) into type (Date)"},
        {[] { Variant::FromDateTime(1e300).AsString(); },
         "Could not convert variant of type (Date) into type (UnicodeString)"},
        {[] { Variant(int64_t(3000000000)).AsInteger(); },
         "Could not convert variant of type (Int64) into type (Integer)"},
        {[&] { Variant(big).AsInt64(); }, "Could not convert variant of type (UInt64) into type (Int64)"},
        {[] { Variant(-1).AsUInt64(); }, "Could not convert variant of type (Integer) into type (UInt64)"},
        {[] { Variant(std::numeric_limits<int64_t>::max()).AsCurrency(); },
         "Could not convert variant of type (Int64) into type (Currency)"},
        {[] { Variant(true).AsDateTime(); }, "Could not convert variant of type (Boolean) into type (Date)"},
        {[] { Variant(256).AsType(varByte); }, "Could not convert variant of type (Integer) into type (Byte)"},
        {[] { Variant(u"x").AsType(varSmallint); },
         "Could not convert variant of type (UnicodeString) into type (Smallint)"},
        {[] { Variant(1e39).AsType(varSingle); }, "Could not convert variant of type (Double) into type (Single)"},
        {[] { Variant(1).AsType(999); }, "Invalid variant type code (999)"},
    };
    // A conversion that wrongly succeeds yields "(no error)" and so fails the comparison too.
    for (const auto& c : cases)
        EXPECT_EQ(CastError(c.action), c.message);
    // A failed conversion is a conversion error to callers that catch those.
    EXPECT_THROW(Variant(u"abc").AsInteger(), EConvertError);
}

TEST(Variant, AsTypeKeepsStoredTypes)
{
    // How a stored record reads back: the payload as its stream type, then the recorded type code.
    struct Case {
        Variant payload;
        // varNull and varEmpty drop the payload whatever it holds, so even Null converts to empty
        // here, while the other rows must keep the value.
        TVarType code;
        Variant expected;
    } cases[] = {
        {Variant(1.5), varCurrency, Variant(Currency(15000))},
        {Variant(LeapDayAfternoon), varDate, Variant::FromDateTime(LeapDayAfternoon)},
        {Variant(7), varSmallint, Variant(int16_t(7))},
        {Variant(-7), varShortInt, Variant(int8_t(-7))},
        {Variant(255), varByte, Variant(uint8_t(255))},
        {Variant(int64_t(4000000000)), varLongWord, Variant(uint32_t(4000000000u))},
        {Variant(0.25), varSingle, Variant(0.25f)},
        {Variant(u"x"), varOleStr, Variant::FromOleStr(u"x")},
        {Variant(u"\u00E9"), varString, Variant::FromAnsiString("\xE9")},
        {Variant(u"12"), varInteger, Variant(12)},
        {Variant(1), varBoolean, Variant(true)},
        {Variant(u"x"), varNull, Variant::Null()},
        {Variant::Null(), varEmpty, Variant()},
    };
    for (const auto& c : cases) {
        const Variant converted = c.payload.AsType(c.code);
        // The code is checked apart from the value because equality ignores numeric and string
        // types: an unconverted Variant(7) would still equal Variant(int16_t(7)).
        EXPECT_EQ(converted.VarType(), c.code);
        EXPECT_TRUE(converted == c.expected) << c.code;
    }
}

TEST(Variant, Equality)
{
    const uint64_t big = std::numeric_limits<uint64_t>::max();
    // Numbers compare by value across types, without rounding: Currency(50001) is 5.0001 and
    // differs from 5. The largest uint64_t has the same bits as int64_t -1 yet must differ. Text
    // never equals a number in these rows, nor does true equal 1, but a date equals its day count.
    struct Case {
        Variant a, b;
        bool equal;
    } cases[] = {
        {Variant::Null(), Variant::Null(), true},
        {Variant(), Variant(), true},
        {Variant::Null(), Variant(), false},
        {Variant::Null(), Variant(0), false},
        {Variant(), Variant(0), false},
        {Variant(5), Variant(int64_t(5)), true},
        {Variant(5), Variant(5.0), true},
        {Variant(5), Variant(Currency(50000)), true},
        {Variant(Currency(50001)), Variant(5), false},
        {Variant(0.5f), Variant(0.5), true},
        {Variant(big), Variant(int64_t(-1)), false},
        {Variant(big), Variant(big), true},
        {Variant(u"5"), Variant(5), false},
        {Variant(u"a"), Variant::FromAnsiString("a"), true},
        {Variant(u"a"), Variant::FromOleStr(u"a"), true},
        {Variant(u"a"), Variant(u"A"), false},
        {Variant(true), Variant(1), false},
        {Variant(true), Variant(true), true},
        {Variant::FromDateTime(2.5), Variant(2.5), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << StringToUTF8(Variant::TypeName(c.a.VarType())) << " "
                                       << StringToUTF8(Variant::TypeName(c.b.VarType()));
        // The swapped operands must agree, as each mixed pair can take a different path by its
        // left type.
        EXPECT_EQ(c.b == c.a, c.equal);
    }
}
