// Data-access parameters: typed setters and getters, types taken from values and text, look-up by name, BLOB
// streams and the scan of parameter markers in SQL.
#include <gtest/gtest.h>

#include "tests/cvntestutil.h"

#include <functional>

#include "foundation/cvntime.h"
#include "platform/dbparams.h"

namespace {

using cvntest::ErrorOf;

} // namespace

// Exercises single parameters and parameter lists, mostly by running a table of cases and printing
// the case label or SQL text when a check fails. A typed setter fixes type and value together,
// while SetValue and SetText work from the type the parameter already has, so in those tests the
// order of type first, value second matters. Reading goes through converting getters such as
// AsString or AsLargeInt, which may differ in kind from what was stored. The list tests then cover
// look-up by name, copying values between lists, and filling a list from the markers found in SQL.
TEST(DbParams, TypedSettersSetTypeAndValue)
{
    TParams params;
    // The case lambdas capture this reference, so the whole table works on one parameter that
    // starts untyped and each setter must replace the type left by the case before.
    TParam& p = params.CreateParam(ftUnknown, u"P", ptInput);
    // Currency counts ten-thousandths, so Currency(12345) reads as 1.2345 and Currency(10000) as
    // plain 1 with no trailing zeros. The integer cases sit at the edge of their range, for
    // example 65535 for a word, to catch a narrowing or a sign change on the way to text.
    struct Case {
        const char* label;
        std::function<void()> set;
        TFieldType type;
        const char16_t* text;
    } cases[] = {
        {"string", [&] { p.SetAsString(u"abc"); }, ftString, u"abc"},
        {"wide string", [&] { p.SetAsWideString(u"\u0416"); }, ftWideString, u"\u0416"},
        {"memo", [&] { p.SetAsMemo(u"long"); }, ftMemo, u"long"},
        {"integer", [&] { p.SetAsInteger(-5); }, ftInteger, u"-5"},
        {"smallint", [&] { p.SetAsSmallInt(7); }, ftSmallint, u"7"},
        {"word", [&] { p.SetAsWord(65535); }, ftWord, u"65535"},
        {"large int", [&] { p.SetAsLargeInt(INT64_MAX); }, ftLargeint, u"9223372036854775807"},
        {"long word", [&] { p.SetAsLongWord(4294967295u); }, ftLongWord, u"4294967295"},
        {"boolean", [&] { p.SetAsBoolean(true); }, ftBoolean, u"true"},
        {"float", [&] { p.SetAsFloat(0.1); }, ftFloat, u"0.1"},
        {"currency", [&] { p.SetAsCurrency(Currency(12345)); }, ftCurrency, u"1.2345"},
        {"bcd", [&] { p.SetAsBCD(Currency(10000)); }, ftBCD, u"1"},
        {"date", [&] { p.SetAsDate(EncodeDate(2020, 1, 2)); }, ftDate, u"2020-01-02"},
        {"date-time", [&] { p.SetAsDateTime(EncodeDate(2020, 1, 2) + EncodeTime(3, 4, 5, 6)); }, ftDateTime,
         u"2020-01-02 03:04:05.006"},
        {"blob", [&] { p.SetAsBlob(TBytes{'h', 'i'}); }, ftBlob, u"hi"},
    };
    for (const Case& c : cases) {
        c.set();
        EXPECT_EQ(p.DataType(), c.type) << c.label;
        EXPECT_EQ(p.AsString(), c.text) << c.label;
        EXPECT_TRUE(p.Bound()) << c.label;
        EXPECT_FALSE(p.IsNull()) << c.label;
    }
}

TEST(DbParams, ValueOfUnknownTypeGivesTheType)
{
    // Width and sign of the integer pick the type: an int16_t gives ftSmallint, a uint32_t
    // ftLongWord. A Currency value gives ftBCD here, although SetAsCurrency gives ftCurrency. Null
    // carries no type, so the parameter stays ftUnknown.
    struct Case {
        Variant value;
        TFieldType type;
    } cases[] = {
        {Variant(int16_t(1)), ftSmallint}, {Variant(1), ftInteger},          {Variant(uint32_t(1)), ftLongWord},
        {Variant(1LL), ftLargeint},        {Variant(1.5), ftFloat},          {Variant(Currency(1)), ftBCD},
        {Variant(true), ftBoolean},        {Variant(u"x"), ftWideString},    {Variant::FromAnsiString("x"), ftString},
        {Variant::FromDateTime(1), ftDateTime}, {Variant::Null(), ftUnknown},
    };
    for (const Case& c : cases) {
        // A new parameter per case is needed because SetValue derives the type only while it is
        // still unknown; a reused one would keep the type of the first case.
        TParam p;
        p.SetValue(c.value);
        EXPECT_EQ(p.DataType(), c.type) << FieldTypeName(c.type).size();
    }
    // A typed parameter keeps its type; its bound value reads converted.
    TParam typed;
    // The type has to be set before the value. In the other order the text would make this an
    // ftWideString parameter, as in the table above.
    typed.SetDataType(ftInteger);
    typed.SetValue(Variant(u"42"));
    EXPECT_EQ(typed.DataType(), ftInteger);
    EXPECT_EQ(typed.TypedValue().VarType(), varInteger);
    EXPECT_EQ(typed.AsInteger(), 42);
}

TEST(DbParams, NullReadsAsDefaultsAndKeepsType)
{
    TParam p;
    p.SetAsInteger(3);
    // Clear drops the value but not the type, and the parameter still counts as bound: an explicit
    // null differs from a parameter that was never given a value.
    p.Clear();
    EXPECT_TRUE(p.IsNull());
    EXPECT_TRUE(p.Bound());
    EXPECT_EQ(p.DataType(), ftInteger);
    // The getters turn null into zero, empty text, false or no bytes instead of raising an error,
    // so a caller that must tell null from 0 has to ask IsNull.
    EXPECT_EQ(p.AsInteger(), 0);
    EXPECT_EQ(p.AsFloat(), 0);
    EXPECT_EQ(p.AsString(), u"");
    EXPECT_FALSE(p.AsBoolean());
    EXPECT_TRUE(p.AsBlob().empty());
    // A new parameter is null as well, and Bound is what tells it apart from the cleared one.
    TParam fresh;
    EXPECT_TRUE(fresh.IsNull());
    EXPECT_FALSE(fresh.Bound());
}

TEST(DbParams, TextByParameterType)
{
    // A case has either a check or an error: where error is set, check is an empty function and
    // must not be called.
    struct Case {
        const char* label;
        TFieldType type;
        const char16_t* text;
        std::function<void(TParam&)> check;
        const char* error;
    } cases[] = {
        {"large int is 64-bit", ftLargeint, u"9223372036854775807",
         [](TParam& p) { EXPECT_EQ(p.AsLargeInt(), INT64_MAX); }, nullptr},
        {"large int beyond 32 bits", ftLargeint, u"-4294967296",
         [](TParam& p) { EXPECT_EQ(p.AsLargeInt(), -4294967296LL); }, nullptr},
        {"long word stays positive", ftLongWord, u"4294967295",
         [](TParam& p) {
             // 4294967295 is above the 32-bit signed limit of 2147483647, so AsInteger has to
             // throw rather than wrap to -1, while the 64-bit and unsigned getters return it
             // whole.
             EXPECT_EQ(p.AsLargeInt(), 4294967295LL);
             EXPECT_EQ(p.AsLongWord(), 4294967295u);
             EXPECT_THROW(p.AsInteger(), EVariantTypeCastError);
         },
         nullptr},
        {"null in any case", ftInteger, u"NuLL", [](TParam& p) { EXPECT_TRUE(p.IsNull()); }, nullptr},
        {"boolean", ftBoolean, u"true", [](TParam& p) { EXPECT_TRUE(p.AsBoolean()); }, nullptr},
        {"date-time text", ftDateTime, u"2021-03-04 05:06:07",
         [](TParam& p) { EXPECT_EQ(p.AsDateTime(), EncodeDate(2021, 3, 4) + EncodeTime(5, 6, 7, 0)); }, nullptr},
        {"untyped becomes wide string", ftUnknown, u"abc",
         [](TParam& p) { EXPECT_EQ(p.DataType(), ftWideString); }, nullptr},
        {"integer out of range", ftInteger, u"2147483648", nullptr,
         "2147483648 is not a valid value for a field of type ftInteger"},
        {"long word negative", ftLongWord, u"-1", nullptr, "-1 is not a valid value for a field of type ftLongWord"},
    };
    for (const Case& c : cases) {
        TParam p;
        // SetText parses according to the current type, so the type comes first. With ftUnknown
        // the text is kept and the type becomes ftWideString.
        p.SetDataType(c.type);
        if (c.error) {
            EXPECT_EQ(ErrorOf([&] { p.SetText(c.text); }), c.error) << c.label;
            continue;
        }
        p.SetText(c.text);
        // The expectations inside the check lambdas do not print the label themselves; the trace
        // adds it to their failures.
        SCOPED_TRACE(c.label);
        c.check(p);
    }
}

TEST(DbParams, FindByNameInAnyCaseAndDirections)
{
    TParams params;
    params.CreateParam(ftInteger, u"CustomerID", ptInput);
    params.CreateParam(ftWideString, u"Result", ptOutput);
    params.CreateParam(ftFloat, u"Total", ptInputOutput);
    params.CreateParam(ftInteger, u"Return_Value", ptResult);
    EXPECT_EQ(params.Count(), 4);
    // Comparing addresses shows that look-up returns the list's own element, so changes made
    // through the result reach the list.
    EXPECT_EQ(params.FindParam(u"customerid"), &params[0]);
    EXPECT_EQ(params.FindParam(u"RESULT"), &params[1]);
    EXPECT_EQ(params.ParamByName(u"total").ParamType(), ptInputOutput);
    EXPECT_EQ(params.ParamByName(u"return_value").ParamType(), ptResult);
    // The whole name must match, so the prefix Customer does not find CustomerID. FindParam
    // reports a miss with a null pointer, ParamByName with an error that names the parameter.
    EXPECT_EQ(params.FindParam(u"Customer"), nullptr);
    EXPECT_EQ(ErrorOf([&] { params.ParamByName(u"Nope"); }), "Parameter 'Nope' not found");

    TParams other;
    other.CreateParam(ftUnknown, u"TOTAL", ptInput).SetAsFloat(2.5);
    other.CreateParam(ftUnknown, u"Unknown", ptInput).SetAsInteger(1);
    // Values are matched by name without regard to case, so TOTAL fills Total. The target keeps
    // its own direction, ptInputOutput, and the source's Unknown has no partner and is not added,
    // which leaves the count at 4.
    params.AssignValues(other);
    EXPECT_EQ(params.ParamByName(u"Total").AsFloat(), 2.5);
    EXPECT_EQ(params.ParamByName(u"Total").ParamType(), ptInputOutput);
    EXPECT_EQ(params.Count(), 4);
}

TEST(DbParams, BlobStreams)
{
    TBytesStream source(TBytes{'a', 'b', 'c'});
    source.Seek(0, soEnd); // loading reads from position 0 whatever the position
    TParam p;
    p.LoadFromStream(source, ftGraphic);
    EXPECT_EQ(p.DataType(), ftGraphic);
    EXPECT_EQ(p.AsBlob(), (TBytes{'a', 'b', 'c'}));
    TBytesStream target(TBytes{'x'});
    // Saving writes at the stream's current position, so moving to the end first keeps the
    // existing x in front of the saved bytes.
    target.Seek(0, soEnd);
    p.SaveToStream(target);
    EXPECT_EQ(target.Bytes(), (TBytes{'x', 'a', 'b', 'c'}));
    // A memo parameter's text and its bytes.
    TParam memo;
    memo.SetAsMemo(u"caf\u00E9");
    // The accented letter becomes the single byte 0xE9, not the two bytes UTF-8 would use.
    EXPECT_EQ(memo.AsBlob(), (TBytes{'c', 'a', 'f', 0xE9}));
}

TEST(DbParams, ParseSQLMarkers)
{
    // Colons in quoted text, in comments and in a double colon are copied unchanged, and a doubled
    // quote does not end a literal. A quoted marker may hold a space. A colon followed by a space
    // is no marker, but 12:30 yields a marker named 30, since digits may start a name.
    struct Case {
        const char16_t* sql;
        const char16_t* out;
        std::vector<String> names;
    } cases[] = {
        {u"SELECT * FROM T WHERE A = :A AND B = :b_2", u"SELECT * FROM T WHERE A = ? AND B = ?", {u"A", u"b_2"}},
        {u"INSERT INTO T VALUES\r\n(\r\n:ID,\r\n:Unit_Price\r\n)", u"INSERT INTO T VALUES\r\n(\r\n?,\r\n?\r\n)",
         {u"ID", u"Unit_Price"}},
        {u"SELECT ':x', \"a:b\" FROM T WHERE c = :c", u"SELECT ':x', \"a:b\" FROM T WHERE c = ?", {u"c"}},
        {u"SELECT 'it''s :no' FROM T", u"SELECT 'it''s :no' FROM T", {}},
        {u"SELECT x::int FROM T -- :comment\nWHERE y = :y /* :z */", u"SELECT x::int FROM T -- :comment\nWHERE y = ?"
                                                                     u" /* :z */",
         {u"y"}},
        {u"UPDATE T SET a = :\"Unit Price\", b = :A WHERE k = :a", u"UPDATE T SET a = ?, b = ? WHERE k = ?",
         {u"Unit Price", u"A", u"a"}},
        {u"SELECT 12:30 FROM T WHERE a = : b", u"SELECT 12? FROM T WHERE a = : b", {u"30"}},
    };
    for (const Case& c : cases) {
        TParams params;
        std::vector<String> names;
        EXPECT_EQ(params.ParseSQL(c.sql, true, &names), c.out) << StringToUTF8(c.sql);
        EXPECT_EQ(names, c.names) << StringToUTF8(c.sql);
    }
    // One parameter per distinct name, in order of first appearance, input parameters of unknown type.
    TParams params;
    // Names are compared without regard to case, so :x shares the parameter X and three markers
    // give two parameters. The names list above differs: it records each occurrence as written,
    // for example both A and a.
    params.ParseSQL(u"UPDATE T SET a = :X, b = :Y WHERE c = :x", true);
    ASSERT_EQ(params.Count(), 2);
    EXPECT_EQ(params[0].Name(), u"X");
    EXPECT_EQ(params[1].Name(), u"Y");
    EXPECT_EQ(params[0].ParamType(), ptInput);
    EXPECT_EQ(params[0].DataType(), ftUnknown);
}
