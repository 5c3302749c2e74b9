// Typed values: the getter and setter conversion matrix with the exact 1011 texts, truncation and ranges, Assign,
// variants, byte-exact stream and raw forms, mixed-type comparison, and reference values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "hlv/common/hlvdate.h"
#include "hlv/common/hlvenv.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstream.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_date.h"
#include "hlv/sql/hlvvalue.h"
#include "platform/dbtypes.h"

namespace hlv {

namespace {

using TValuePtr = std::unique_ptr<THLVContainedValue>;

// A value held to its declared length, as parameter values are.
class TDefinedValue : public THLVContainedValue {
public:
    using THLVContainedValue::THLVContainedValue;

protected:
    // With this returning true, the length given to SetLength becomes a limit that the setters
    // enforce. The base class leaves it unenforced, as the plain value in LengthsAndTruncation
    // shows.
    bool GetUseDefinedLength() override { return true; }
};

// Builds a value that has a type but no content yet, so it starts out NULL. The tests use that
// state both as a NULL operand and as an empty target for setters, Load and LoadRaw.
TValuePtr Make(int32_t ADataType, int32_t ASubType = 0, int32_t ALength = 0, int32_t AScale = 0,
               int32_t ACharacterSet = HLV_CHARSET_UNICODE)
{
    // The character set is fixed at construction and decides whether text is held as single bytes
    // or as UTF-16. The other attributes are set afterwards.
    auto value = std::make_unique<THLVContainedValue>(ACharacterSet);
    value->SetDataType(ADataType);
    value->SetSubType(ASubType);
    // A length of 0 means "not given", so SetLength is skipped and the type keeps the length it
    // implies. The GUID checks depend on this: Make(1, 140) has to report 38 without being told.
    if (ALength != 0)
        value->SetLength(ALength);
    value->SetScale(AScale);
    return value;
}

// A value of the type holding the text (through AsString).
TValuePtr From(int32_t ADataType, std::u16string_view AText, int32_t ASubType = 0, int32_t ALength = 0,
               int32_t AScale = 0)
{
    // The text goes through the type's own string conversion, so it must be valid for that type. A
    // bad text would throw here, while the test value is still being built.
    TValuePtr value = Make(ADataType, ASubType, ALength, AScale);
    value->SetAsString(AText);
    return value;
}

// What an action gives: its text, or "!" and the error message.
String Outcome(const std::function<String()>& AAction)
{
    // Folds success and failure into one string, so a table row needs a single expected column.
    // The leading "!" keeps an error message from being mistaken for a value. An exception of
    // another type is not caught and fails the test.
    try {
        return AAction();
    } catch (const EHLVException& e) {
        // This check is not fatal, so the message is still returned and compared even when the
        // error code differs.
        EXPECT_EQ(e.ErrorCode(), HLV_ERROR_VALUE);
        return u"!" + e.Message();
    }
}

// The error text that getters give when the content cannot be read as the requested type. It names
// the value once, at the front; the setter errors repeat it in the parentheses, which is why
// SetterMatrix spells its messages out.
String Conversion(std::u16string_view AText)
{
    return u"!Halvex Error #1011 An error occurred with the value " + String(AText) +
           u" (A conversion error occurred with the value)";
}

// For a getter, AType is the type the value is stored in, not the type asked for: reading the
// VarChar 40000 as a SmallInt reports the VarChar type.
String Range(std::u16string_view AText, std::u16string_view AType)
{
    return u"!Halvex Error #1011 An error occurred with the value " + String(AText) +
           u" (The value is out of the range of permissible values for the " + String(AType) + u" type)";
}

// Dumps the whole stream from its first byte through Memory(), so the current position neither
// matters nor changes. The bytes FE FF come out as "FE FF".
std::string Hex(THLVMemoryStream& AStream)
{
    std::string out;
    for (int64_t i = 0; i < AStream.Size(); ++i) {
        // Four characters hold two hex digits, the separating space and the terminating zero.
        char buffer[4];
        snprintf(buffer, sizeof(buffer), "%02X ", AStream.Memory()[i]);
        out += buffer;
    }
    // Drops the space after the last byte. An empty stream has none, and pop_back on an empty
    // string would be undefined.
    if (!out.empty())
        out.pop_back();
    return out;
}

// The character set given here is the stream's, not the value's, and it decides how wide the
// characters are when written.
std::string StreamForm(THLVValue& AValue, int32_t ACharacterSet = HLV_CHARSET_UNICODE)
{
    THLVMemoryStream stream(ACharacterSet);
    AValue.Save(stream);
    return Hex(stream);
}

// Gives the day number that Date values store, counted so that 0001-01-01 is day 1. The result of
// EncodeDate is not checked, so pass real dates.
int32_t Day(int32_t AYear, int32_t AMonth, int32_t ADay)
{
    int32_t day = 0;
    EncodeDate({AYear, AMonth, ADay}, false, day);
    return day;
}

// Failure messages are streamed as narrow text, so UTF-16 has to be turned into UTF-8 before it
// can be shown.
std::string Narrow(std::u16string_view AText) { return StringToUTF8(AText); }

} // namespace

// Each row builds a value from text, reads it through one getter and compares the rendered result
// or the error. The rows are grouped by source type, so a new conversion belongs beside the others
// of its type.
TEST(HLVValue, GetterMatrix)
{
    // Timestamps count milliseconds, so 13:00 is the start of the day plus 13 × 3,600,000 =
    // 46,800,000.
    const int64_t stamp = DateToTimeStamp(Day(2024, 5, 1)) + 13 * HLV_MSECS_PER_HOUR;
    // Source is a factory instead of a finished value because a unique_ptr cannot be copied out of
    // an initializer list. It also gives each row a fresh value.
    struct TCase {
        std::function<TValuePtr()> Source;
        std::function<String(THLVValue&)> Getter;
        String Expected;
    };
    // These wrappers turn each getter's result into text, which lets getters of different return
    // types share one table and one comparison.
    const auto asInteger = [](THLVValue& V) { return IntegerToStr(V.AsInteger()); };
    const auto asSmallInt = [](THLVValue& V) { return IntegerToStr(V.AsSmallInt()); };
    const auto asLargeInt = [](THLVValue& V) { return LargeIntToText(V.AsLargeInt()); };
    const auto asCurrency = [](THLVValue& V) { return CurrencyToStr(V.AsCurrency(), 0); };
    const auto asDouble = [](THLVValue& V) { return FloatToInvariantStr(V.AsDouble()); };
    const auto asBoolean = [](THLVValue& V) { return BooleanToText(V.AsBoolean()); };
    const auto asString = [](THLVValue& V) { return V.AsString(); };
    const auto asBytes = [](THLVValue& V) { return BytesToHexText(V.AsBytes()); };
    const auto asDate = [](THLVValue& V) { return DateToText(V.AsDate()); };
    const auto asTime = [](THLVValue& V) { return TimeToText(V.AsTime(), true); };
    const auto asStamp = [](THLVValue& V) { return LargeIntToText(V.AsTimeStamp()); };
    const auto asMonths = [](THLVValue& V) { return IntegerToStr(V.AsYearMonthInterval()); };
    const auto asMilliseconds = [](THLVValue& V) { return LargeIntToText(V.AsDayTimeInterval()); };
    // Integer text is strict: a leading space, a plus sign or an exponent is a conversion error,
    // while well-formed digits that do not fit are a range error. Fractions are cut toward zero,
    // so -7.9999 reads as -7. A Date can be read as an Integer but not as a LargeInt, and a
    // Timestamp the other way round. Currency keeps four decimals in 64 bits, so 922337203685478 ×
    // 10,000 no longer fits. "1-02" is 12 + 2 = 14 months, and "1 02:00:00.000" is 86,400,000 +
    // 7,200,000 milliseconds.
    const TCase cases[] = {
        {[] { return From(1, u"12"); }, asInteger, u"12"},
        {[] { return From(1, u"-0"); }, asInteger, u"0"},
        {[] { return From(1, u" 12"); }, asInteger, Conversion(u" 12")},
        {[] { return From(1, u"+5"); }, asInteger, Conversion(u"+5")},
        {[] { return From(1, u"1e3"); }, asInteger, Conversion(u"1e3")},
        {[] { return From(1, u"2147483648"); }, asInteger, Range(u"2147483648", u"VarChar")},
        {[] { return From(1, u"99999999999999999999"); }, asLargeInt, Range(u"99999999999999999999", u"VarChar")},
        {[] { return From(1, u"40000"); }, asSmallInt, Range(u"40000", u"VarChar")},
        {[] { return From(1, u"true"); }, asBoolean, u"TRUE"},
        {[] { return From(1, u"yes"); }, asBoolean, Conversion(u"yes")},
        {[] { return From(1, u"2.50"); }, asCurrency, u"2.5"},
        {[] { return From(1, u"-"); }, asDouble, Conversion(u"-")},
        {[] { return From(1, u"2024-02-29"); }, asDate, u"2024-02-29"},
        {[] { return From(1, u"2024-02-30"); }, asDate, Conversion(u"2024-02-30")},
        {[] { return From(1, u"1-02"); }, asMonths, u"14"},
        {[] { return From(1, u"1 02:00:00.000"); }, asMilliseconds, u"93600000"},
        {[] { return From(10, u"2024-05-01"); }, asSmallInt, Conversion(u"2024-05-01")},
        {[] { return From(10, u"2024-05-01"); }, asInteger, IntegerToStr(Day(2024, 5, 1))},
        {[] { return From(10, u"2024-05-01"); }, asLargeInt, Conversion(u"2024-05-01")},
        {[] { return From(10, u"2024-05-01"); }, asStamp, LargeIntToText(DateToTimeStamp(Day(2024, 5, 1)))},
        {[] { return From(12, u"2024-05-01 13:00"); }, asDate, u"2024-05-01"},
        {[] { return From(12, u"2024-05-01 13:00"); }, asTime, u"13:00"},
        {[] { return From(12, u"2024-05-01 13:00"); }, asLargeInt, LargeIntToText(stamp)},
        {[] { return From(12, u"2024-05-01 13:00"); }, asInteger, Conversion(u"2024-05-01 13:00")},
        {[] { return From(11, u"10:00"); }, asStamp, u"36000000"},
        {[] { return From(8, u"2.9"); }, asInteger, u"2"},
        {[] { return From(8, u"-2.9"); }, asInteger, u"-2"},
        {[] { return From(8, u"0.25"); }, asCurrency, u"0.25"},
        {[] { return From(8, u"1e20"); }, asInteger, Range(u"1E20", u"Float")},
        {[] { return From(8, u"1e20"); }, asLargeInt, Range(u"1E20", u"Float")},
        {[] { return From(8, u"NAN"); }, asLargeInt, Range(u"NAN", u"Float")},
        {[] { return From(9, u"-7.9999", 0, 0, 4); }, asInteger, u"-7"},
        {[] { return From(9, u"2.5", 0, 0, 4); }, asDouble, u"2.5"},
        {[] { return From(7, u"922337203685478"); }, asCurrency, Range(u"922337203685478", u"BigInt")},
        {[] { return From(6, u"70000"); }, asSmallInt, Range(u"70000", u"Integer")},
        {[] { return From(6, u"7"); }, asString, u"7"},
        {[] { return From(4, u"true"); }, asBytes, u"01"},
        {[] { return From(4, u"true"); }, asCurrency, u"1"},
        {[] { return From(5, u"-2"); }, asBytes, u"FEFF"},
        {[] { return From(2, u"0AFF"); }, asString, u"0AFF"},
        {[] { return From(2, u"0AFF"); }, asInteger, Conversion(u"0AFF")},
        {[] { return From(2, u"01000000", 130, 4); }, asInteger, u"1"},
        {[] { return From(2, u"FFFF", 130, 2); }, asSmallInt, u"-1"},
        {[] { return From(13, u"2-06", 6); }, asInteger, Conversion(u"2-06")},
        {[] { return From(13, u"2", 4); }, asInteger, u"2"},
        {[] { return From(13, u"30", 2); }, asString, u"30"},
        {[] { return From(14, u"90", 32); }, asLargeInt, u"90"},
        {[] { return From(14, u"1 5", 192); }, asString, u"1 5"},
        {[] { return From(14, u"1 5", 192); }, asInteger, Conversion(u"1 5")},
        {[] { return From(6, u"3"); }, asMonths, u"3"},
        {[] { return From(6, u"3"); }, asMilliseconds, LargeIntToText(3 * HLV_MSECS_PER_DAY)},
        {[] { return Make(0); }, asString, Conversion(u"")},
        {[] { return Make(3); }, asInteger, Conversion(u"")},
    };
    for (const auto& c : cases) {
        // The source is built outside Outcome, so an error while making it fails the test and
        // cannot pass for the getter's expected error.
        TValuePtr value = c.Source();
        EXPECT_EQ(Outcome([&] { return c.Getter(*value); }), c.Expected)
            << "type " << value->DataType() << ": " << Narrow(c.Expected);
    }
}

// The counterpart of GetterMatrix: each row calls one setter on a typed target and reads the
// result back as text, which shows both the conversion and the form in which the value was stored.
TEST(HLVValue, SetterMatrix)
{
    struct TCase {
        std::function<TValuePtr()> Target;
        std::function<void(THLVValue&)> Setter;
        String Expected; // AsString afterwards, or "!" and the error
    };
    // Builds the factory for a row's target. Without AText the target stays NULL until the setter
    // runs; with it, the old content is there to show up in a range error.
    const auto with = [](int32_t ADataType, const char16_t* AText = nullptr, int32_t ASubType = 0, int32_t ALength = 0,
                         int32_t AScale = 0) {
        // Captured by copy because the inner lambda outlives this call. The text pointer stays
        // valid since the rows pass string literals.
        return [=] {
            TValuePtr value = Make(ADataType, ASubType, ALength, AScale);
            if (AText != nullptr)
                value->SetAsString(AText);
            return value;
        };
    };
    const int64_t maxInt64 = INT64_MAX;
    // A range error opens with what the target held before (5, or the type's zero value) and then
    // names the refused input; most conversion errors name the input in both places. Decimals
    // round halves away from zero to the target's scale: -1.2350 at scale 2 gives -1.24. A Float
    // stored into an Integer is cut instead, so -2.9 gives -2. Bytes for an Integer are
    // little-endian and need at least four: 1, 2, 0, 0, 9 gives 1 + 2 × 256 = 513 and the fifth is
    // ignored. A Time must stay below 86,400,000.
    const TCase cases[] = {
        {with(5, u"5"), [](THLVValue& V) { V.SetAsInteger(70000); },
         u"!Halvex Error #1011 An error occurred with the value 5 (The value 70000 is out of the range of "
         u"permissible values for the SmallInt type)"},
        {with(5), [](THLVValue& V) { V.SetAsString(u"40000"); },
         u"!Halvex Error #1011 An error occurred with the value 0 (The value 40000 is out of the range of "
         u"permissible values for the SmallInt type)"},
        {with(6), [](THLVValue& V) { V.SetAsString(u"12x"); },
         u"!Halvex Error #1011 An error occurred with the value 12x (A conversion error occurred with the value 12x)"},
        {with(9, nullptr, 0, 0, 2), [](THLVValue& V) { V.SetAsCurrency(Currency(12345)); }, u"1.23"},
        {with(9, nullptr, 0, 0, 2), [](THLVValue& V) { V.SetAsCurrency(Currency(-12350)); }, u"-1.24"},
        {with(9, nullptr, 0, 0, 4), [](THLVValue& V) { V.SetAsCurrency(Currency(12345)); }, u"1.2345"},
        {with(9, nullptr, 0, 0, 1), [](THLVValue& V) { V.SetAsString(u"2.25"); }, u"2.3"},
        {with(9, nullptr, 0, 0, 2), [](THLVValue& V) { V.SetAsDouble(2.345); }, u"2.35"},
        {with(9), [](THLVValue& V) { V.SetAsDouble(1e30); },
         u"!Halvex Error #1011 An error occurred with the value 0 (The value 1E30 is out of the range of "
         u"permissible values for the Decimal type)"},
        {with(9), [=](THLVValue& V) { V.SetAsLargeInt(maxInt64); },
         u"!Halvex Error #1011 An error occurred with the value 0 (The value 9223372036854775807 is out of the "
         u"range of permissible values for the Decimal type)"},
        {with(6), [](THLVValue& V) { V.SetAsDouble(3e9); },
         u"!Halvex Error #1011 An error occurred with the value 0 (The value 3000000000 is out of the range of "
         u"permissible values for the Integer type)"},
        {with(7), [](THLVValue& V) { V.SetAsDouble(1e300); },
         u"!Halvex Error #1011 An error occurred with the value 0 (The value 1E300 is out of the range of "
         u"permissible values for the BigInt type)"},
        {with(7), [](THLVValue& V) { V.SetAsDouble(std::nan("")); },
         u"!Halvex Error #1011 An error occurred with the value 0 (The value NAN is out of the range of "
         u"permissible values for the BigInt type)"},
        {with(6), [](THLVValue& V) { V.SetAsDouble(-2.9); }, u"-2"},
        {with(6), [](THLVValue& V) { V.SetAsBytes({1, 2}); },
         u"!Halvex Error #1011 An error occurred with the value 0102 (A conversion error occurred with the value "
         u"0102)"},
        {with(6), [](THLVValue& V) { V.SetAsBytes({1, 2, 0, 0, 9}); }, u"513"},
        {with(10), [](THLVValue& V) { V.SetAsInteger(40000000); },
         u"!Halvex Error #1011 An error occurred with the value 0000-00-00 (The value 40000000 is out of the range "
         u"of permissible values for the Date type)"},
        {with(10), [](THLVValue& V) { V.SetAsInteger(-1); },
         u"!Halvex Error #1011 An error occurred with the value -1 (A conversion error occurred with the value -1)"},
        {with(10), [](THLVValue& V) { V.SetAsInteger(1); }, u"0001-01-01"},
        {with(11), [](THLVValue& V) { V.SetAsInteger(86400000); },
         u"!Halvex Error #1011 An error occurred with the value 00:00 (The value 86400000 is out of the range of "
         u"permissible values for the Time type)"},
        {with(12), [](THLVValue& V) { V.SetAsLargeInt(-5); },
         u"!Halvex Error #1011 An error occurred with the value -5 (A conversion error occurred with the value -5)"},
        {with(12), [](THLVValue& V) { V.SetAsDate(Day(2024, 2, 29)); }, u"2024-02-29 00:00"},
        {with(10), [](THLVValue& V) { V.SetAsTimeStamp(DateToTimeStamp(Day(2024, 2, 29)) + 5); }, u"2024-02-29"},
        {with(11), [](THLVValue& V) { V.SetAsString(u"1:30 pm"); }, u"13:30"},
        {with(1), [](THLVValue& V) { V.SetAsBoolean(true); }, u"TRUE"},
        {with(1), [](THLVValue& V) { V.SetAsDouble(0.1); }, u"0.1"},
        {with(1), [](THLVValue& V) { V.SetAsTime(13 * 3600000 + 1500); }, u"13:00:01.500"},
        {with(1), [](THLVValue& V) { V.SetAsDayTimeInterval(-90000); }, u"-0 0:01:30.000"},
        {with(2), [](THLVValue& V) { V.SetAsString(u"0aff"); }, u"0AFF"},
        {with(2), [](THLVValue& V) { V.SetAsString(u"xyz"); },
         u"!Halvex Error #1011 An error occurred with the value xyz (A conversion error occurred with the value xyz)"},
        {with(4), [](THLVValue& V) { V.SetAsLargeInt(-3); }, u"FALSE"},
        {with(4), [](THLVValue& V) { V.SetAsString(u"maybe"); },
         u"!Halvex Error #1011 An error occurred with the value maybe (A conversion error occurred with the value "
         u"maybe)"},
        {with(8), [](THLVValue& V) { V.SetAsBoolean(true); }, u"1"},
        {with(8), [](THLVValue& V) { V.SetAsDate(5); },
         u"!Halvex Error #1011 An error occurred with the value 0001-01-05 (A conversion error occurred with the "
         u"value 0001-01-05)"},
        {with(13, nullptr, 4), [](THLVValue& V) { V.SetAsInteger(3); }, u"3"},
        {with(13, nullptr, 6), [](THLVValue& V) { V.SetAsInteger(3); },
         u"!Halvex Error #1011 An error occurred with the value 0-00 (A conversion error occurred with the value)"},
        {with(13, nullptr, 2), [](THLVValue& V) { V.SetAsLargeInt(3000000000LL); },
         u"!Halvex Error #1011 An error occurred with the value 0 (The value 3000000000 is out of the range of "
         u"permissible values for the Interval Month type)"},
        {with(14, nullptr, 64), [](THLVValue& V) { V.SetAsSmallInt(5); }, u"5"},
        {with(14, nullptr, 128), [](THLVValue& V) { V.SetAsString(u"-3"); }, u"-3"},
        {with(2, nullptr, 130, 2), [](THLVValue& V) { V.SetAsSmallInt(-1); }, u"FFFF"},
        {with(2, nullptr, 130, 2), [](THLVValue& V) { V.SetAsInteger(1); },
         u"!Halvex Error #1011 An error occurred with the value 1 (A conversion error occurred with the value 1)"},
    };
    for (const auto& c : cases) {
        TValuePtr value = c.Target();
        // Setting and reading back happen inside one Outcome call, so an exception from the setter
        // skips the read and its message becomes the result.
        EXPECT_EQ(Outcome([&] {
                      c.Setter(*value);
                      return value->AsString();
                  }),
                  c.Expected)
            << "type " << value->DataType() << ": " << Narrow(c.Expected);
        // This is also checked for the rows whose setter threw, so a refused assignment to a NULL
        // value still leaves it not NULL.
        EXPECT_FALSE(value->Null()); // every setter clears the NULL marker first
    }

    // A Time stored into a Timestamp takes today's local date.
    TValuePtr stamp = Make(12);
    // A Time is a count of milliseconds since midnight, here 10:00.
    stamp->SetAsTime(10 * 3600000);
    EXPECT_EQ(stamp->AsTimeStamp(), DateToTimeStamp(GetCurrentDate(false)) + 10 * 3600000);
}

// Covers three length rules side by side: a limit that is enforced, a plain length that is not,
// and fixed-length types that are padded. Which one applies depends on the class and the subtype,
// so the cases differ in just those.
TEST(HLVValue, LengthsAndTruncation)
{
    // A parameter-like value holds text to its declared length; trailing spaces beyond it go silently.
    TDefinedValue parameter(HLV_CHARSET_UNICODE);
    parameter.SetDataType(1);
    parameter.SetLength(2);
    // DefinedLength reports the limit only when GetUseDefinedLength allows it; the plain value
    // further down was also given a length of 2 but answers 0.
    EXPECT_EQ(parameter.DefinedLength(), 2);
    // The value was never set, so the message shows an empty text and therefore two spaces in a
    // row.
    EXPECT_EQ(Outcome([&] {
                  parameter.SetAsString(u"abc");
                  return parameter.AsString();
              }),
              u"!Halvex Error #1011 An error occurred with the value  (The value abc would result in truncation)");
    // Three of the five characters lie beyond the limit, but they are spaces, so the text is cut
    // to "ab" without an error.
    parameter.SetAsString(u"ab   ");
    EXPECT_EQ(parameter.AsString(), u"ab");
    EXPECT_EQ(parameter.Length(), 2);
    // With truncation errors off, text that is too long is cut to the limit instead of being
    // refused.
    parameter.SetRaiseTruncationErrors(false);
    parameter.SetAsString(u"xyz");
    EXPECT_EQ(parameter.AsString(), u"xy");
    parameter.SetRaiseTruncationErrors(true);
    // Six bytes are three UTF-16 characters, one more than the limit of 2. The errors have to be
    // switched on again first, or the bytes would be judged under the lenient setting.
    EXPECT_THROW(parameter.SetAsBytes({'a', 0, 'b', 0, 'c', 0}), EHLVException) << "bytes beyond the length";

    // A plain contained value stores the whole text.
    TValuePtr plain = Make(1, 0, 2);
    EXPECT_EQ(plain->DefinedLength(), 0);
    plain->SetAsString(u"abcdef");
    EXPECT_EQ(plain->AsString(), u"abcdef");

    // CHAR(n) pads with spaces and refuses to lose other characters (unless truncation errors are off: CAST).
    TValuePtr fixed = Make(1, 130, 4);
    // Two characters are padded to the declared four, and the padding counts towards Length.
    fixed->SetAsString(u"ab");
    EXPECT_EQ(fixed->AsString(), u"ab  ");
    EXPECT_EQ(fixed->Length(), 4);
    fixed->SetAsString(u"abcd   ");
    EXPECT_EQ(fixed->AsString(), u"abcd");
    // The refused text leaves the old content alone, which is why the message still shows "abcd"
    // as the current value.
    EXPECT_EQ(Outcome([&] {
                  fixed->SetAsString(u"abcde");
                  return fixed->AsString();
              }),
              u"!Halvex Error #1011 An error occurred with the value abcd (The value abcde would result in "
              u"truncation)");
    fixed->SetRaiseTruncationErrors(false);
    fixed->SetAsString(u"vwxyz");
    EXPECT_EQ(fixed->AsString(), u"vwxy");
    TValuePtr ansiFixed = Make(1, 130, 3, 0, HLV_CHARSET_ANSI);
    // This letter is a single byte in the ANSI value, so with two padding spaces the size is 3
    // bytes.
    ansiFixed->SetAsString(u"\u00E9");
    EXPECT_EQ(ansiFixed->AsString(), u"\u00E9  ");
    EXPECT_EQ(ansiFixed->Size(), 3);

    // GUIDs are fixed: 38 characters or 16 bytes.
    TValuePtr guid = Make(1, 140);
    // The length comes from the subtype, since Make was given none.
    EXPECT_EQ(guid->Length(), 38);
    // The text is a complete 38-character GUID plus one more character that is not a space, so it
    // cannot be cut silently.
    EXPECT_THROW(guid->SetAsString(u"{00000000-0000-0000-0000-000000000000}x"), EHLVException);
    TValuePtr guidBytes = Make(2, 140);
    EXPECT_EQ(guidBytes->Length(), 16);
    // Short input is filled up with zero bytes to the fixed 16.
    guidBytes->SetAsBytes({1, 2});
    EXPECT_EQ(guidBytes->AsString(), u"01020000000000000000000000000000");
    // Seventeen bytes, one more than fit.
    EXPECT_THROW(guidBytes->SetAsBytes(THLVBytes(17, 1)), EHLVException);

    // Bytes into a VarByte held to its length.
    TDefinedValue bytes(HLV_CHARSET_UNICODE);
    bytes.SetDataType(2);
    bytes.SetLength(2);
    EXPECT_EQ(Outcome([&] {
                  bytes.SetAsBytes({1, 2, 3});
                  return bytes.AsString();
              }),
              u"!Halvex Error #1011 An error occurred with the value  (The value 010203 would result in truncation)");

    // Null and Empty.
    TValuePtr number = From(6, u"7");
    EXPECT_FALSE(number->Empty());
    // Setting NULL also drops the content, so Empty turns true along with Null. The next setter
    // has to bring the value back from both states.
    number->SetNull(true);
    EXPECT_TRUE(number->Null());
    EXPECT_TRUE(number->Empty());
    number->SetAsInteger(3);
    EXPECT_FALSE(number->Null());
    EXPECT_EQ(number->AsInteger(), 3);
    // One value for each way of holding content: padded text, fixed bytes, a large object and a
    // number. Padding must not keep a cleared fixed-length value from counting as empty.
    TValuePtr clearedValues[] = {From(1, u"ab", 130, 3), From(2, u"0A0B", 130, 2), From(3, u"hi", 150), From(9, u"5")};
    for (TValuePtr& cleared : clearedValues) {
        EXPECT_FALSE(cleared->Empty());
        cleared->SetNull(true);
        EXPECT_TRUE(cleared->Empty()) << cleared->DataType();
    }
}

// Follows the same letters through storage, reading and the stream form to show that the collation
// picks the code page in both directions.
TEST(HLVValue, AnsiValuesUseTheirCollationsCodePage)
{
    THLVContainedValue value(HLV_CHARSET_ANSI);
    value.SetDataType(1);
    value.SetCollation(1049); // Russian: Windows-1251
    EXPECT_EQ(value.CodePage(), 1251);
    // The five letters become one byte each in Windows-1251, so Length is 5 and the stored bytes
    // can be compared directly.
    value.SetAsString(u"\u0416\u0438\u0437\u043D\u044C");
    EXPECT_EQ(value.AsAnsiString(), "\xC6\xE8\xE7\xED\xFC");
    EXPECT_EQ(value.AsString(), u"\u0416\u0438\u0437\u043D\u044C");
    EXPECT_EQ(value.Length(), 5);
    // The raw byte C0 is taken as it is and gets its meaning on reading, when the collation's code
    // page turns it into U+0410.
    value.SetAsAnsiString("\xC0");
    EXPECT_EQ(value.AsUnicodeString(), u"\u0410");
    // The form is the NULL flag 00, the count 1 in four little-endian bytes, and then the stored
    // byte itself.
    EXPECT_EQ(StreamForm(value, HLV_CHARSET_ANSI), "00 01 00 00 00 C0");
    value.SetCollation(0);
    EXPECT_EQ(value.CodePage(), 0);
    TValuePtr integer = Make(6);
    integer->SetCollation(1049);
    EXPECT_EQ(integer->Collation(), 0); // only text carries a collation
}

// Assign converts from the source's type into the target's own, and the target keeps its type,
// scale and subtype. The cases below follow that rule through NULL, numbers, text, intervals and
// large objects.
TEST(HLVValue, AssignAcrossTypes)
{
    TValuePtr target = From(6, u"5");
    // The source is NULL because it was never set. NULL carries over whatever the two types are,
    // and it clears the 5 the target held.
    TValuePtr null = Make(1);
    target->Assign(*null);
    EXPECT_TRUE(target->Null());
    EXPECT_TRUE(target->Empty());

    TValuePtr text = From(1, u"42");
    target->Assign(*text);
    EXPECT_EQ(target->AsInteger(), 42);
    TValuePtr decimal = Make(9, 0, 0, 1);
    // The source's four decimals are rounded to the target's single one, so 2.35 becomes 2.4.
    decimal->Assign(*From(9, u"2.35", 0, 0, 4));
    EXPECT_EQ(decimal->AsString(), u"2.4");
    TValuePtr varchar = Make(1);
    // The digits after the point are read as a number of milliseconds, not as a decimal fraction,
    // so ".5" comes back as ".005".
    varchar->Assign(*From(12, u"2024-05-01 13:00:00.5"));
    EXPECT_EQ(varchar->AsString(), u"2024-05-01 13:00:00.005");
    TValuePtr bytes = Make(2);
    bytes->Assign(*From(1, u"0AFF"));
    EXPECT_EQ(bytes->AsString(), u"0AFF");
    EXPECT_THROW(bytes->Assign(*From(1, u"not hex")), EHLVException);
    // Intervals keep their raw count; conversions then read it in the target's type.
    TValuePtr months = Make(13, 4);
    // "1-06" is 12 + 6 = 18 months and the count is copied unchanged. Read as whole years, 18 / 12
    // gives the text "1", although the two fields no longer seem to agree.
    months->Assign(*From(13, u"1-06", 6));
    EXPECT_EQ(months->AsYearMonthInterval(), 18);
    EXPECT_EQ(months->AsString(), u"1");
    TValuePtr milliseconds = Make(14, 32);
    // Two hours and thirty minutes are the same number of milliseconds as 150 minutes, so no
    // information is lost here.
    milliseconds->Assign(*From(14, u"2:30", 96));
    EXPECT_EQ(milliseconds->AsString(), u"150");

    // Large objects: a BLOB copies its stream, a CLOB its text.
    TValuePtr blob = Make(3);
    blob->SetAsBytes({1, 2, 3});
    TValuePtr blobCopy = Make(3);
    blobCopy->Assign(*blob);
    EXPECT_EQ(blobCopy->AsString(), u"010203");
    EXPECT_EQ(blob->AsBlob().Size(), 3);
    // A BLOB has no reading as an Integer, so Assign throws.
    EXPECT_THROW(Make(6)->Assign(*blob), EHLVException);
    TValuePtr clob = Make(3, 150);
    clob->SetAsString(u"long text");
    EXPECT_EQ(clob->Length(), 9);
    TValuePtr fromClob = Make(1);
    fromClob->Assign(*clob);
    EXPECT_EQ(fromClob->AsString(), u"long text");
    // The text is converted to the target's character set, so nine characters take 9 bytes here
    // instead of the 18 of the Unicode source.
    TValuePtr ansiClob = std::make_unique<THLVContainedValue>(HLV_CHARSET_ANSI);
    ansiClob->SetDataType(3);
    ansiClob->SetSubType(150);
    ansiClob->Assign(*clob);
    EXPECT_EQ(ansiClob->AsString(), u"long text");
    EXPECT_EQ(ansiClob->Size(), 9);
    THLVMemoryStream source(1);
    source.Write("abcd", 4);
    // The position is moved off the start on purpose: SetAsBlob must copy the whole stream, not
    // just what follows the position. It also replaces the three bytes stored before.
    source.SetPosition(2);
    blob->SetAsBlob(source);
    EXPECT_EQ(blob->AsString(), u"61626364");
}

// Checks that each type maps to its own variant type on the way out, and that variants of other
// types are converted to the target's type on the way in.
TEST(HLVValue, Variants)
{
    EXPECT_TRUE(Make(6)->AsVariant().IsNull());
    EXPECT_EQ(From(6, u"7")->AsVariant(), Variant(int32_t(7)));
    EXPECT_EQ(From(5, u"-7")->AsVariant().VarType(), varSmallint);
    EXPECT_EQ(From(7, u"7")->AsVariant().VarType(), varInt64);
    // Currency is built from its raw count of ten-thousandths, so 15000 stands for 1.5.
    EXPECT_EQ(From(9, u"1.5", 0, 0, 4)->AsVariant(), Variant(Currency(15000)));
    EXPECT_EQ(From(1, u"x")->AsVariant(), Variant(u"x"));
    EXPECT_EQ(From(10, u"2000-01-01")->AsVariant(), Variant::FromDateTime(36526.0));
    // Bytes leave as an ANSI string that carries them unchanged: 61 62 is "ab".
    EXPECT_EQ(From(2, u"6162")->AsVariant().AsAnsiString(), "ab");
    EXPECT_EQ(From(13, u"5", 2)->AsVariant(), Variant(int32_t(5)));

    struct TCase {
        int32_t DataType;
        Variant Input;
        const char16_t* Expected;
    };
    // Date variants count days, with the time as the fraction: 36526.5 is noon on 2000-01-01, and
    // a Date target drops the .75. Unicode text put into a VarByte stores its UTF-16 bytes, hence
    // 61006200, while an ANSI string stores one byte per character. 4000000000 is beyond a signed
    // 32-bit integer but fits the BigInt target.
    const TCase cases[] = {
        {6, Variant(int8_t(-5)), u"-5"},
        {6, Variant(uint16_t(60000)), u"60000"},
        {8, Variant(2.5), u"2.5"},
        {12, Variant(36526.5), u"2000-01-01 12:00"},
        {10, Variant::FromDateTime(36526.75), u"2000-01-01"},
        {9, Variant(Currency(12345)), u"1"}, // rounded to the value's scale of 0
        {4, Variant(true), u"TRUE"},
        {7, Variant(uint32_t(4000000000u)), u"4000000000"},
        {1, Variant(u"text"), u"text"},
        {2, Variant(u"ab"), u"61006200"},
        {2, Variant::FromAnsiString("ab"), u"6162"},
        {1, Variant::FromAnsiString("\xE9"), u"\u00E9"},
    };
    for (const auto& c : cases) {
        TValuePtr value = Make(c.DataType);
        value->SetAsVariant(c.Input);
        EXPECT_EQ(value->AsString(), c.Expected) << c.DataType;
    }
    TValuePtr value = From(6, u"3");
    // An empty variant makes the value NULL instead of storing a zero.
    value->SetAsVariant(Variant());
    EXPECT_TRUE(value->Null());
    // The largest unsigned 64-bit number does not fit the signed BigInt, so it has to be refused,
    // not wrapped to -1.
    EXPECT_THROW(Make(7)->SetAsVariant(Variant(static_cast<unsigned long long>(UINT64_MAX))), EHLVException);
}

// Pins the byte layout that Save writes and Load reads. Stored or sent data depends on it, so a
// change that breaks a row here changes the format and not just an implementation detail.
TEST(HLVValue, StreamForms)
{
    struct TCase {
        std::function<TValuePtr()> Value;
        int32_t CharacterSet;
        const char* Bytes;
    };
    // A NULL is the single byte 01; other values start with 00. Numbers follow in little-endian
    // order at their fixed size. Text and bytes have a four-byte count first, and that count
    // differs by type: VarChar counts characters, so "ab" has 2 in both character sets, while a
    // CLOB counts bytes, so "hi" has 4. Decimals are stored as ten-thousandths whatever their
    // scale: 1.5 is 15000, hex 3A98, written 98 3A. The interval "1-01" is 13 months, hex 0D.
    const TCase cases[] = {
        {[] { return Make(6); }, 1, "01"},
        {[] { return From(5, u"-2"); }, 1, "00 FE FF"},
        {[] { return From(1, u""); }, 1, "00 00 00 00 00"},
        {[] { return From(1, u""); }, 0, "00 00 00 00 00"},
        {[] { return From(1, u"ab"); }, 1, "00 02 00 00 00 61 00 62 00"},
        {[] { return From(1, u"ab"); }, 0, "00 02 00 00 00 61 62"},
        {[] { return From(1, u"ab", 130, 3); }, 1, "00 03 00 00 00 61 00 62 00 20 00"},
        {[] { return From(2, u"0AFF"); }, 1, "00 02 00 00 00 0A FF"},
        {[] { return From(3, u"0AFF"); }, 1, "00 02 00 00 00 0A FF"},
        {[] { return From(3, u"hi", 150); }, 1, "00 04 00 00 00 68 00 69 00"},
        {[] { return From(4, u"TRUE"); }, 1, "00 01"},
        {[] { return From(6, u"7"); }, 1, "00 07 00 00 00"},
        {[] { return From(7, u"-1"); }, 1, "00 FF FF FF FF FF FF FF FF"},
        {[] { return From(8, u"1"); }, 1, "00 00 00 00 00 00 00 F0 3F"},
        {[] { return From(9, u"1.5", 0, 0, 4); }, 1, "00 98 3A 00 00 00 00 00 00"},
        {[] { return From(10, u"0001-01-02"); }, 1, "00 02 00 00 00"},
        {[] { return From(11, u"00:00:01"); }, 1, "00 E8 03 00 00"},
        {[] { return From(13, u"1-01", 6); }, 1, "00 0D 00 00 00"},
        {[] { return From(14, u"1", 16); }, 1, "00 E8 03 00 00 00 00 00 00"},
    };
    for (const auto& c : cases) {
        TValuePtr value = c.Value();
        THLVMemoryStream stream(c.CharacterSet);
        value->Save(stream);
        EXPECT_EQ(Hex(stream), c.Bytes) << "type " << value->DataType();
        // Loading gives the value back, and the stream is read to its end.
        TValuePtr loaded = Make(value->DataType(), value->SubType(), value->DataType() <= 2 ? value->Length() : 0,
                                value->Scale());
        // Saving leaves the position at the end, so it must go back to the start before loading.
        stream.SetPosition(0);
        loaded->Load(stream);
        // Nothing left over means Load consumed exactly what Save wrote. Otherwise the next value
        // in the same stream would be read from the wrong place.
        EXPECT_EQ(stream.Available(), 0);
        EXPECT_EQ(loaded->Null(), value->Null());
        // A NULL has no content in the stream, so there is no text to compare.
        if (!value->Null()) {
            EXPECT_EQ(loaded->AsString(), value->AsString());
        }
    }

    // A Decimal is rounded to the reader's scale; a stream that ends early gives zero values.
    TValuePtr decimal = From(9, u"1.2345", 0, 0, 4);
    THLVMemoryStream stream(1);
    decimal->Save(stream);
    stream.SetPosition(0);
    TValuePtr rounded = Make(9, 0, 0, 2);
    rounded->Load(stream);
    EXPECT_EQ(rounded->AsString(), u"1.23");
    THLVMemoryStream shortStream(1);
    // The flag says "not NULL", but only one of the Integer's four bytes follows. The result must
    // be 0, neither the partial 7 nor the 99 held before.
    shortStream.WriteBoolean(false);
    shortStream.WriteByte(7);
    shortStream.SetPosition(0);
    TValuePtr integer = From(6, u"99");
    integer->Load(shortStream);
    EXPECT_EQ(integer->AsInteger(), 0);
    // A BLOB size beyond the stream takes what is there.
    THLVMemoryStream damaged(1);
    damaged.WriteBoolean(false);
    // The count claims a million bytes while two follow. Load takes the two, 78 79, and does not
    // fail.
    damaged.WriteInteger(1000000);
    damaged.Write("xy", 2);
    damaged.SetPosition(0);
    TValuePtr blob = Make(3);
    blob->Load(damaged);
    EXPECT_EQ(blob->AsString(), u"7879");
}

// Raw forms are the in-memory layouts written into a caller's buffer. Unlike the stream form they
// carry no NULL flag: SaveRaw reports that through its result instead.
TEST(HLVValue, RawForms)
{
    uint8_t buffer[64] = {};
    // Formats the start of the shared buffer the same way Hex formats a stream. It captures by
    // reference, so it shows whatever the last SaveRaw left there.
    const auto bytesOf = [&](size_t ACount) {
        std::string out;
        for (size_t i = 0; i < ACount; ++i) {
            char text[4];
            snprintf(text, sizeof(text), "%02X ", buffer[i]);
            out += text;
        }
        if (!out.empty())
            out.pop_back();
        return out;
    };
    // The filler makes bytes that were not written stand out. The third byte still being AA proves
    // that just the two-byte count was stored.
    std::memset(buffer, 0xAA, sizeof(buffer));
    TValuePtr empty = From(2, u"");
    EXPECT_TRUE(empty->SaveRaw(buffer, false));
    EXPECT_EQ(bytesOf(3), "00 00 AA"); // an empty VarByte writes its count of 0
    // The result is false for a NULL and true for a value.
    EXPECT_FALSE(Make(6)->SaveRaw(buffer, false));
    // Without a buffer nothing is written, but the result still tells whether the value is NULL.
    EXPECT_TRUE(From(6, u"1")->SaveRaw(nullptr, false));

    // VCL selects between two layouts of the same value, and Size says how many bytes of the
    // buffer to compare.
    struct TCase {
        std::function<TValuePtr()> Value;
        bool VCL;
        size_t Size;
        const char* Bytes;
    };
    // Text ends with a zero character, so "ab" takes six bytes. A VarByte has a two-byte count,
    // but a fixed Byte has none and is filled with zeros. VCL widens a Boolean to two bytes and
    // turns a Timestamp into a double holding the same milliseconds. That count is 86,401,000
    // here, because 0001-01-01 is day 1 and already stands for 86,400,000. The Decimal 12.5 is
    // 125,000 ten-thousandths, hex 1E848.
    const TCase cases[] = {
        {[] { return From(1, u"ab"); }, false, 6, "61 00 62 00 00 00"},
        {[] { return From(2, u"0AFF"); }, true, 4, "02 00 0A FF"},
        {[] { return From(2, u"0AFF", 130, 3); }, false, 3, "0A FF 00"},
        {[] { return From(4, u"TRUE"); }, false, 1, "01"},
        {[] { return From(4, u"TRUE"); }, true, 2, "01 00"},
        {[] { return From(9, u"12.5", 0, 0, 2); }, false, 8, "48 E8 01 00 00 00 00 00"},
        {[] { return From(12, u"0001-01-01 00:00:01"); }, false, 8, "E8 5F 26 05 00 00 00 00"},
        {[] { return From(12, u"0001-01-01 00:00:01"); }, true, 8, "00 00 00 A0 7F 99 94 41"},
    };
    for (const auto& c : cases) {
        // Refilled for each row so that bytes of the previous, perhaps longer, value cannot make a
        // short write look right.
        std::memset(buffer, 0xAA, sizeof(buffer));
        TValuePtr value = c.Value();
        EXPECT_TRUE(value->SaveRaw(buffer, c.VCL));
        EXPECT_EQ(bytesOf(c.Size), c.Bytes) << "type " << value->DataType();
        // Raw bytes of a fixed Byte carry no count, so the reader needs the length beforehand. The
        // text row can do without, as it ends at its zero character.
        TValuePtr loaded = Make(value->DataType(), value->SubType(), value->DataType() == 2 ? value->Length() : 0,
                                value->Scale());
        loaded->LoadRaw(buffer, c.VCL, sizeof(buffer));
        EXPECT_EQ(loaded->AsString(), value->AsString()) << "type " << value->DataType();
    }

    // The platform's BCD of precision 32 with the value's decimals.
    TValuePtr decimal = From(9, u"12.5", 0, 0, 2);
    std::memset(buffer, 0, sizeof(buffer));
    EXPECT_TRUE(decimal->SaveRaw(buffer, true));
    TBcd bcd;
    // Copied out instead of cast, because a byte buffer guarantees neither the alignment nor the
    // type that reading through a TBcd pointer would need.
    std::memcpy(&bcd, buffer, sizeof(bcd));
    EXPECT_LE(bcd.Precision, 32); // the digits it holds, 32 at most
    // The low six bits hold the number of decimals, here the value's scale of 2. The mask removes
    // the bits above them.
    EXPECT_EQ(bcd.SignSpecialPlaces & 63, 2);
    EXPECT_EQ(BcdToStr(bcd), u"12.5");
    TValuePtr fromBcd = Make(9, 0, 0, 2);
    fromBcd->LoadRaw(buffer, true);
    EXPECT_EQ(fromBcd->AsString(), u"12.5");
    TBcd broken;
    // A precision above the 32 digits a TBcd can hold must be rejected before the digits are used.
    broken.Precision = 64;
    std::memset(broken.Fraction, 0x99, sizeof(broken.Fraction));
    EXPECT_THROW(fromBcd->LoadRaw(&broken, true), EHLVException);

    TValuePtr boolean = Make(4);
    // The VCL Boolean is two bytes wide, so the source has to be a 16-bit word; a single byte
    // would be too short to read from.
    const uint16_t word = 0x0001;
    boolean->LoadRaw(&word, true);
    EXPECT_TRUE(boolean->AsBoolean());
    // A null pointer is how a raw source says NULL, and it must replace the TRUE loaded just
    // before.
    boolean->LoadRaw(nullptr, true);
    EXPECT_TRUE(boolean->Null());
    // Zero-terminated text is bounded by the buffer size when it is given.
    const char16_t unterminated[3] = {u'x', u'y', u'z'};
    TValuePtr text = Make(1);
    // The size is in bytes, so 4 covers two UTF-16 characters and the third is left out. The array
    // has no terminator, so without this limit reading would run past its end.
    text->LoadRaw(unterminated, false, 4);
    EXPECT_EQ(text->AsString(), u"xy");
}

// Compares values of different types in both roles. The left value's type decides how the right
// one is read, so swapping the operands of a row can change the result.
TEST(HLVValue, MixedTypeComparison)
{
    struct TCase {
        std::function<TValuePtr()> Left;
        std::function<TValuePtr()> Right;
        int32_t Expected; // 2: the conversion error
    };
    const auto make = [](int32_t ADataType, const char16_t* AText, int32_t ASubType = 0) {
        // A null text gives a NULL operand, which is different from the empty string.
        return [=] { return AText == nullptr ? Make(ADataType, ASubType) : From(ADataType, AText, ASubType); };
    };
    // Decimals get their own helper because they need a scale of 4; with the default scale of 0,
    // "1.5" would be rounded to a whole number.
    const auto make9 = [](const char16_t* AText) { return [=] { return From(9, AText, 0, 0, 4); }; };
    // Two NULLs are equal, and a NULL sorts below other values, even below -5. A Timestamp
    // compared with a Date on its right looks at the day alone, so 13:00 does not count. Trailing
    // spaces are ignored in text, but a trailing zero byte makes a VarByte larger. "10" against
    // the number 9 is text order, where "1" comes before "9". Intervals compare by their count, so
    // 12 months equal 1 year and 90 minutes equal 1:30.
    const TCase cases[] = {
        {make(6, nullptr), make(6, nullptr), 0},
        {make(6, nullptr), make(6, u"-5"), -1},
        {make(1, u"a"), make(8, nullptr), 1},
        {make(6, u"5"), make(8, u"5.0"), 0},
        {make(6, u"5"), make9(u"5.0000"), 0},
        {make(7, u"9223372036854775807"), make(9, u"1"), 1},
        {make(6, u"5"), make(1, u"5"), 0},
        {make(6, u"5"), make(1, u"4.5"), 1},
        {make(6, u"5"), make(1, u"abc"), 2},
        {make(6, u"5"), make(10, u"2024-01-01"), 2},
        {make(6, u"1"), make(4, u"TRUE"), 0},
        {make(8, u"NAN"), make(8, u"NAN"), 0},
        {make(8, u"1.5"), make(6, u"2"), -1},
        {make9(u"1.5"), make(1, u"1.50"), 0},
        {make(12, u"2024-05-01 13:00"), make(10, u"2024-05-01"), 0},
        {make(12, u"2024-05-01 13:00"), make(1, u"2024-05-01 13:00:01"), -1},
        {make(10, u"2024-05-01"), make(1, u"no date"), 2},
        {make(10, u"2024-05-01"), make(12, u"2024-05-01 00:00"), 0},
        {make(1, u"abc"), make(1, u"abc   "), 0},
        {make(1, u"abc"), make(1, u"abd"), -1},
        {make(1, u"abc"), make(1, u"ABC"), 1},
        {make(1, u"10"), make(6, u"9"), -1}, // text order: the integer's text
        {make(2, u"0A"), make(2, u"0A00"), -1},
        {make(4, u"FALSE"), make(4, u"TRUE"), -1},
        {make(13, u"12", 2), make(13, u"1", 4), 0},
        {make(13, u"13", 2), make(1, u"13"), 0},
        {make(14, u"90", 32), make(14, u"1:30", 96), 0},
        {make(14, u"90", 32), make(6, u"91"), -1},
    };
    for (const auto& c : cases) {
        TValuePtr left = c.Left(), right = c.Right();
        // 2 lies outside the -1, 0 and 1 that a comparison gives, so it survives only when Compare
        // throws and then marks the conversion error.
        int32_t result = 2;
        try {
            result = left->Compare(*right, 0, false, 0);
        } catch (const EHLVException& e) {
            EXPECT_EQ(e.ErrorCode(), HLV_ERROR_VALUE);
        }
        // Both operands are printed because the rows differ in nothing else. NULL is written out,
        // since its text could not be told from an empty or zero value.
        EXPECT_EQ(result, c.Expected) << left->DataType() << " " << Narrow(left->Null() ? u"NULL" : left->AsString())
                                      << " / " << right->DataType() << " "
                                      << Narrow(right->Null() ? u"NULL" : right->AsString());
    }
    // Collations, case and partial lengths apply to text.
    TValuePtr a = From(1, u"Straße"), b = From(1, u"STRASSE");
    // Ignoring case does not expand "ß" to "SS", so these two stay different.
    EXPECT_NE(a->Compare(*b, 0, true, 0), 0);
    EXPECT_EQ(From(1, u"abc")->Compare(*From(1, u"ABC"), 0, true, 0), 0);
    // The length of 3 limits the comparison to "abc" on both sides, leaving out the differing
    // fourth character.
    EXPECT_EQ(From(1, u"abcX")->Compare(*From(1, u"abcY"), 3, false, 0), 0);
    // Under a collation "a" sorts before "B". By character codes, 61 against 42 in hex, the order
    // would be reversed.
    EXPECT_EQ(From(1, u"a")->Compare(*From(1, u"B"), 0, false, 1033), -1);
    // The case argument is false here; the collation number itself carries the case and accent
    // options as extra bits, and they are enough to make the texts equal.
    EXPECT_EQ(From(1, u"r\u00E9sum\u00E9")->Compare(*From(1, u"RESUME"), 0, false,
                                                     1033 | (1 << HLV_COLLATION_CASE_INSENSITIVE) |
                                                         (1 << HLV_COLLATION_ACCENT_INSENSITIVE)),
              0);
    // ANSI values compare their stored bytes under the collation's code page.
    THLVContainedValue x(HLV_CHARSET_ANSI), y(HLV_CHARSET_ANSI);
    // Both sides need the same collation, since their stored bytes are only comparable under one
    // code page.
    for (THLVContainedValue* v : {&x, &y}) {
        v->SetDataType(1);
        v->SetCollation(1049);
    }
    x.SetAsString(u"\u0430");
    y.SetAsString(u"\u0410  ");
    // Ignoring case makes the small and the capital letter equal, and the two trailing spaces do
    // not count. With case respected, the next check puts the small letter first.
    EXPECT_EQ(x.Compare(y, 0, true, 1049), 0);
    EXPECT_EQ(x.Compare(y, 0, false, 1049), -1);
}

// Shows that a reference value keeps no content of its own: what is set through it is seen in the
// target, and its NULL state is the target's.
TEST(HLVValue, ReferenceValues)
{
    class TReference : public THLVReferenceValue {
    public:
        TReference(THLVValue& ATarget) : THLVReferenceValue(HLV_CHARSET_UNICODE), FTarget(ATarget) {}
        // The base class reaches the content through this call. The target is neither copied nor
        // owned, so it must outlive the reference.
        THLVValue& GetReferencedValue() override { return FTarget; }

    private:
        THLVValue& FTarget;
    };
    TValuePtr target = Make(6);
    TReference reference(*target);
    reference.SetDataType(6);
    // The reference was never set, so this answer comes from the target, which is still NULL.
    EXPECT_TRUE(reference.Null());
    // The text is converted on the way, and the target ends up holding the Integer 41.
    reference.SetAsString(u"41");
    EXPECT_FALSE(target->Null());
    EXPECT_EQ(target->AsInteger(), 41);
    EXPECT_EQ(reference.Size(), 4);
    // NULL passes through as well, and it resets the target's content, so reading it afterwards
    // gives 0 and not the old 41.
    reference.SetNull(true);
    EXPECT_TRUE(target->Null());
    EXPECT_EQ(target->AsInteger(), 0);
}

} // namespace hlv
