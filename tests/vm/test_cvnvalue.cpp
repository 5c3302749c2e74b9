// Value record: the conversion table, comparisons and operators, reference counts shared across threads.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "vm/cvnvalue.h"
#include "tests/vm/vmtesthelpers.h"

using namespace vmtest;

namespace {

// ---- Conversion table -------------------------------------------------------------------------------------------

enum Target {
    // The tests pin down how a value record converts, compares, computes and counts its
    // references. Tables pair operands with an expected outcome, either a value or an error.
    // ReadAs and Apply turn an enum constant from a row into the call under test, and CheckOutcome
    // compares what comes back. Results are wrapped in value records, so one table can hold
    // outcomes of different types. Tests beside the tables cover state that rows can't show:
    // leftover payload bytes, aliased operands, a result kept after an error. The last two run
    // eight threads on shared strings and arrays.
    tBoolean, tChar, tDouble, tInteger, tString, tArray, tClass, tExtClass, tExtInstance, tExtMethod, tInstance,
    tMethod, tRoutine, TargetCount
};
// Indexed by Target, so the names must stay in the order of the enumerators. The array is sized by
// TargetCount: a target added without a name still compiles and leaves a null pointer, which must
// not reach the string concatenation in the conversion test.
const char* const TargetNames[TargetCount] = {"Boolean", "Char", "Double", "Integer", "String", "Array", "Class",
                                              "ExtClass", "ExtInstance", "ExtMethod", "Instance", "Method",
                                              "Routine"};

// The value read as the target type, wrapped in a value of that type.
TCVNValue ReadAs(const TCVNValue& AValue, Target ATarget)
{
    switch (ATarget) {
    case tBoolean: return TCVNValue(AValue.GetAsBoolean());
    case tChar: return TCVNValue(AValue.GetAsChar());
    case tDouble: return TCVNValue(AValue.GetAsDouble());
    case tInteger: return TCVNValue(AValue.GetAsInteger());
    case tString: return TCVNValue(AValue.GetAsString());
    case tArray: return TCVNValue(TCVNValueArray(AValue.GetAsArray()));
    case tClass: return TCVNValue(AValue.GetAsClass());
    // ExtClass and ExtInstance accept plain integers, as the rows below show, so the type has to
    // be stated by a named factory; a constructor given a number could not tell them from an
    // Integer.
    case tExtClass: return TCVNValue::ExtClass(AValue.GetAsExtClass());
    case tExtInstance: return TCVNValue::ExtInstance(AValue.GetAsExtInstance());
    case tExtMethod: return TCVNValue::ExtMethod(AValue.GetAsExtMethod());
    case tInstance: return TCVNValue(AValue.GetAsInstance());
    case tMethod: return TCVNValue(AValue.GetAsMethod());
    case tRoutine: return TCVNValue(AValue.GetAsRoutine());
    // The table test never gets here, because its loop stops before TargetCount; the branch gives
    // every path a return value.
    default: return TCVNValue();
    }
}

// One row of the matrix: reading Source as target t must give Results[t]. Position is the only
// link between an outcome and its target, so a cell left out shifts the ones after it. The size
// check in the test catches a short row, but not two cells in the wrong order.
struct ConversionRow {
    const char* Name;
    TCVNValue Source;
    std::vector<Expect> Results; // one per target, in Target order
};

// Some cells worked out: Integer 65601 is 65536 + 65, so as a Char it keeps the low 16 bits and
// gives 'A'; -7 gives 0xFFF9 the same way. A nonzero Integer reads as True, but the String '12'
// reads as False; of the strings listed only 'TRUE' gives True. A string that is no number for the
// target gives zero and no error: '2.5' is 2.5 as a Double but 0 as an Integer, and '$FF' is 255
// as an Integer but 0.0 as a Double.
std::vector<ConversionRow> ConversionTable()
{
    // U appears only in the row of the Undefined source and C only in rows of defined ones: an
    // undefined value fails in its own way, whatever the target.
    const Expect C = Conv(), U = Undef();
    // Used twice in its row, as the source and as the expected result of reading it as an Array.
    const TCVNValue array(TCVNValueArray{TCVNValue(1), TCVNValue(u"a")});
    return {
        {"Undefined", TCVNValue(), {U, U, U, U, U, U, U, U, U, U, U, U, U}},
        {"Array [1, 'a']", array, {C, C, C, C, Ok(TCVNValue(u"[1, a]")), Ok(array), C, C, C, C, C, C, C}},
        {"Array []", TCVNValue(TCVNValueArray{}),
         {C, C, C, C, Ok(TCVNValue(u"[]")), Ok(TCVNValue(TCVNValueArray{})), C, C, C, C, C, C, C}},
        {"Boolean True", TCVNValue(true),
         {Ok(TCVNValue(true)), C, C, Ok(TCVNValue(1)), Ok(TCVNValue(u"True")), C, C, C, C, C, C, C, C}},
        {"Boolean False", TCVNValue(false),
         {Ok(TCVNValue(false)), C, C, Ok(TCVNValue(0)), Ok(TCVNValue(u"False")), C, C, C, C, C, C, C, C}},
        {"Char 'A'", TCVNValue(u'A'),
         {C, Ok(TCVNValue(u'A')), C, Ok(TCVNValue(65)), Ok(TCVNValue(u"A")), C, C, C, C, C, C, C, C}},
        {"Class", TCVNValue(FakeClass(1)), {C, C, C, C, C, C, Ok(TCVNValue(FakeClass(1))), C, C, C, C, C, C}},
        {"Double 1.5", TCVNValue(1.5),
         {C, C, Ok(TCVNValue(1.5)), C, Ok(TCVNValue(u"1.5")), C, C, C, C, C, C, C, C}},
        {"ExtClass", TCVNValue::ExtClass(0x7F0000001234),
         {C, C, C, C, C, C, C, Ok(TCVNValue::ExtClass(0x7F0000001234)), C, C, C, C, C}},
        {"ExtInstance", TCVNValue::ExtInstance(0x7F0000005678),
         {C, C, C, C, C, C, C, C, Ok(TCVNValue::ExtInstance(0x7F0000005678)), C, C, C, C}},
        {"ExtMethod", TCVNValue::ExtMethod(FakeExtMethod()),
         {C, C, C, C, C, C, C, C, C, Ok(TCVNValue::ExtMethod(FakeExtMethod())), C, C, C}},
        {"Instance", TCVNValue(TCVNInstance{3, 4}),
         {C, C, C, C, C, C, C, C, C, C, Ok(TCVNValue(TCVNInstance{3, 4})), C, C}},
        {"Integer 65601", TCVNValue(65601),
         {Ok(TCVNValue(true)), Ok(TCVNValue(u'A')), Ok(TCVNValue(65601.0)), Ok(TCVNValue(65601)),
          Ok(TCVNValue(u"65601")), C, C, C, C, C, C, C, C}},
        {"Integer -7", TCVNValue(-7),
         {Ok(TCVNValue(true)), Ok(TCVNValue(char16_t(0xFFF9))), Ok(TCVNValue(-7.0)), Ok(TCVNValue(-7)),
          Ok(TCVNValue(u"-7")), C, C, C, C, C, C, C, C}},
        {"Integer 0", TCVNValue(0),
         {Ok(TCVNValue(false)), Ok(TCVNValue(char16_t(0))), Ok(TCVNValue(0.0)), Ok(TCVNValue(0)),
          Ok(TCVNValue(u"0")), C, C, C, C, C, C, C, C}},
        {"Method", TCVNValue(FakeMethod()), {C, C, C, C, C, C, C, C, C, C, C, Ok(TCVNValue(FakeMethod())), C}},
        {"Routine", TCVNValue(FakeRoutine(5)), {C, C, C, C, C, C, C, C, C, C, C, C, Ok(TCVNValue(FakeRoutine(5)))}},
        {"String '12'", TCVNValue(u"12"),
         {Ok(TCVNValue(false)), C, Ok(TCVNValue(12.0)), Ok(TCVNValue(12)), Ok(TCVNValue(u"12")), C, C, C, C, C, C, C,
          C}},
        {"String 'TRUE'", TCVNValue(u"TRUE"),
         {Ok(TCVNValue(true)), C, Ok(TCVNValue(0.0)), Ok(TCVNValue(0)), Ok(TCVNValue(u"TRUE")), C, C, C, C, C, C, C,
          C}},
        {"String 'yes'", TCVNValue(u"yes"),
         {Ok(TCVNValue(false)), C, Ok(TCVNValue(0.0)), Ok(TCVNValue(0)), Ok(TCVNValue(u"yes")), C, C, C, C, C, C, C,
          C}},
        {"String '$FF'", TCVNValue(u"$FF"),
         {Ok(TCVNValue(false)), C, Ok(TCVNValue(0.0)), Ok(TCVNValue(255)), Ok(TCVNValue(u"$FF")), C, C, C, C, C, C,
          C, C}},
        {"String '12a'", TCVNValue(u"12a"),
         {Ok(TCVNValue(false)), C, Ok(TCVNValue(0.0)), Ok(TCVNValue(0)), Ok(TCVNValue(u"12a")), C, C, C, C, C, C, C,
          C}},
        {"String '2.5'", TCVNValue(u"2.5"),
         {Ok(TCVNValue(false)), C, Ok(TCVNValue(2.5)), Ok(TCVNValue(0)), Ok(TCVNValue(u"2.5")), C, C, C, C, C, C, C,
          C}},
        {"String ''", TCVNValue(u""),
         {Ok(TCVNValue(false)), C, Ok(TCVNValue(0.0)), Ok(TCVNValue(0)), Ok(TCVNValue(u"")), C, C, C, C, C, C, C, C}},
        {"String 'A' (not a Char)", TCVNValue(u"A"),
         {Ok(TCVNValue(false)), C, Ok(TCVNValue(0.0)), Ok(TCVNValue(0)), Ok(TCVNValue(u"A")), C, C, C, C, C, C, C,
          C}},
    };
}

// Reads every source as every target. The array of flags then checks the table itself: a value
// type that has no row fails the last loop, so the table must grow together with the list of
// types.
TEST(CVNValue, ConversionTable)
{
    // Every source type appears at least once.
    bool seen[CVNValueTypeCount] = {};
    // The range expression keeps the returned vector alive until the loop ends, so the reference
    // to the row stays valid.
    for (const ConversionRow& row : ConversionTable()) {
        // An ASSERT and not an EXPECT: with a short row, row.Results[t] below would read past the
        // end of the vector.
        ASSERT_EQ(row.Results.size(), size_t(TargetCount)) << row.Name;
        // The type serves as an index, so the value types must be numbered from 0 to
        // CVNValueTypeCount - 1.
        seen[row.Source.GetType()] = true;
        for (int t = 0; t < TargetCount; ++t) {
            // Names the failing cell, for example "Integer -7 as Char"; the check is made on the
            // same line for all cells, so its position alone would not tell them apart.
            SCOPED_TRACE(std::string(row.Name) + " as " + TargetNames[t]);
            // The read is passed as a lambda because it may throw, and for many cells the
            // exception is the expected outcome.
            CheckOutcome([&] { return ReadAs(row.Source, static_cast<Target>(t)); }, row.Results[t]);
        }
    }
    for (int type = 0; type < CVNValueTypeCount; ++type)
        EXPECT_TRUE(seen[type]) << "no row for type " << type;
}

// The output starts out filled, so a conversion that fails without touching it is caught. The
// array with an Undefined second element is the harder case: the first element does have a text,
// so part of the result could already be written when the second one fails.
TEST(CVNValue, TextConversionEmptiesItsOutputOnFailure)
{
    String text = u"previous";
    EXPECT_THROW(TCVNValue(TCVNInstance{1, 1}).ConvertToString(text), ECVNExecutionException);
    EXPECT_TRUE(text.empty());

    // The text of an array: Strings without quotes, nested arrays in brackets; an Undefined element fails it.
    const TCVNValue nested(TCVNValueArray{TCVNValue(1), TCVNValue(u"a"), TCVNValue(TCVNValueArray{TCVNValue(true)})});
    EXPECT_EQ(nested.GetAsString(), u"[1, a, [True]]");
    // Filled again, because the failed conversion above has emptied it and the last check would
    // otherwise hold by itself.
    text = u"previous";
    // The message is that of the element: the array is defined, yet its conversion reports an
    // undefined value.
    ExpectError([&] { TCVNValue(TCVNValueArray{TCVNValue(1), TCVNValue()}).ConvertToString(text); },
                u"Value is undefined");
    EXPECT_TRUE(text.empty());
}

// Integer text has three outcomes: digits that fit are converted, text that is no number gives 0
// as in the conversion table, and a well-formed number too large for 64 bits throws an
// EConvertError that quotes the text.
TEST(CVNValue, DigitsBeyondInt64AreAConversionError)
{
    // The second text is one below the minimum, -2^63 - 1. The third is 2^64, the first
    // hexadecimal number that needs more than 64 bits.
    for (const char16_t* text : {u"99999999999999999999", u"-9223372036854775809", u"$10000000000000000"}) {
        try {
            TCVNValue(text).GetAsInteger();
            // Reached only if nothing was thrown; without this line a silent conversion would
            // pass.
            ADD_FAILURE() << UTF8(text) << " converted";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), u"'" + String(text) + u"' is not a valid integer value");
        }
    }
    // The extremes themselves convert.
    EXPECT_EQ(TCVNValue(u"-9223372036854775808").GetAsInteger(), std::numeric_limits<int64_t>::min());
    // Hexadecimal digits fill the 64 bits as they stand: with the top bit set the number is still
    // accepted and read as two's complement, so 2^63 becomes the minimum.
    EXPECT_EQ(TCVNValue(u"$8000000000000000").GetAsInteger(), std::numeric_limits<int64_t>::min());
}

// A number somewhat too large for a Double must raise an error and not turn into infinity. The
// error is for text that is a number to its last character: 1e400 overflows, while 1e400x is no
// number and gives 0.0 like other such text.
TEST(CVNValue, TextBeyondTheDoubleRangeOverflows)
{
    ExpectError([] { TCVNValue(u"1e400").GetAsDouble(); }, u"Floating point overflow");
    // The blanks around the number do not make it invalid: the overflow shows that it was read as
    // a number. Its size is just above the largest Double, about 1.798e308.
    ExpectError([] { TCVNValue(u" -1.8e308 ").GetAsDouble(); }, u"Floating point overflow");
    // The largest Double and what rounds down to it convert; too small a number becomes a denormal or zero.
    EXPECT_EQ(TCVNValue(u"1.7976931348623157e308").GetAsDouble(), std::numeric_limits<double>::max());
    EXPECT_EQ(TCVNValue(u"1e-400").GetAsDouble(), 0.0);
    // Comparing with denorm_min shows that the result is the smallest denormal and was not flushed
    // to zero.
    EXPECT_EQ(TCVNValue(u"4.9e-324").GetAsDouble(), std::numeric_limits<double>::denorm_min());
    // Beyond even the extended range, and text that is no number: no error.
    EXPECT_EQ(TCVNValue(u"1e99999").GetAsDouble(), 0.0);
    EXPECT_EQ(TCVNValue(u"1e400x").GetAsDouble(), 0.0);
    // Here the stray character comes first and lies outside ASCII. A reader that skipped or lost
    // it would be left with 1e400 and raise the overflow.
    EXPECT_EQ(TCVNValue(u"\u00E91e400").GetAsDouble(), 0.0);
}

// ---- Typed assignment -------------------------------------------------------------------------------------------

TEST(CVNValue, TypedAssignmentZeroesWhatTheNewTypeDoesNotUse)
{
    // A Method fills both payload words; a later Instance must not compare equal because of leftover bytes.
    TCVNValue value(FakeMethod());
    // An Instance uses the first word only, so the setter has to clear the second one that the
    // Method had filled.
    value.SetInstance(TCVNInstance{3, 4});
    EXPECT_EQ(value.GetOrdinalValue().AWords[1], 0u);
    value.SetBoolean(true);
    // The whole word is compared: the Instance {3, 4} left other bits set in it, and a setter that
    // wrote a single byte would leave them there.
    EXPECT_EQ(value.GetOrdinalValue().AWords[0], 1u);
    EXPECT_EQ(value.GetOrdinalValue().AWords[1], 0u);

    // A String that changes type releases its text; Clear keeps the type and empties it.
    const TCVNValue shared(u"shared text");
    // From here on the count of shared serves as the probe: 2 while copy holds the same text, 1 as
    // soon as it lets go. The release is seen without touching storage that may be gone.
    TCVNValue copy = shared;
    EXPECT_EQ(shared.GetSharedCount(), 2);
    copy.SetInteger(5);
    EXPECT_EQ(shared.GetSharedCount(), 1);
    // Shares the text again, because SetInteger has dropped the reference; otherwise the count
    // after Clear would be 1 whether or not Clear released anything.
    copy = shared;
    copy.Clear();
    EXPECT_EQ(copy.GetType(), evtString);
    EXPECT_EQ(copy.GetStringValue(), u"");
    EXPECT_EQ(shared.GetSharedCount(), 1);
    // Undefine goes further than Clear: the type is lost as well, and the payload is zeroed so
    // that no old bits stay behind.
    copy.Undefine();
    EXPECT_TRUE(copy.IsUndefined());
    EXPECT_EQ(copy.GetOrdinalValue().AWords[0], 0u);
}

// Being nil depends on type and payload together. An empty reference is nil, but Undefined, the
// Integer 0 and the empty String are not. The rest of a payload does not matter: an Instance with
// handle 0 is nil although its second field is 7, and a Method without a routine is nil although
// it carries a class. An array with one Undefined element is not nil, since it has a length.
TEST(CVNValue, IsNil)
{
    struct Case {
        const char* Name;
        TCVNValue Value;
        bool Nil;
    };
    const Case cases[] = {
        {"empty array", TCVNValue(TCVNValueArray{}), true},
        {"array", TCVNValue(TCVNValueArray{TCVNValue()}), false},
        {"nil class", TCVNValue(static_cast<TCVNClassInfo*>(nullptr)), true},
        {"class", TCVNValue(FakeClass(1)), false},
        {"ExtClass 0", TCVNValue::ExtClass(0), true},
        {"ExtInstance 0", TCVNValue::ExtInstance(0), true},
        {"ExtInstance", TCVNValue::ExtInstance(8), false},
        {"ExtMethod nil", TCVNValue::ExtMethod({}), true},
        {"Instance handle 0", TCVNValue(TCVNInstance{0, 7}), true},
        {"Instance", TCVNValue(TCVNInstance{1, 7}), false},
        {"Method nil routine", TCVNValue(TCVNMethod::ForClass(nullptr, FakeClass(1))), true},
        {"Routine nil", TCVNValue(static_cast<TCVNRoutineInstruction*>(nullptr)), true},
        {"Undefined", TCVNValue(), false},
        {"Integer 0", TCVNValue(0), false},
        {"empty String", TCVNValue(u""), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.Value.IsNil(), c.Nil) << c.Name;
}

// ---- Operators --------------------------------------------------------------------------------------------------

enum Op { oAdd, oSub, oMul, oDiv, oIntDiv, oMod, oShl, oShr, oAnd, oOr, oXor, oLAnd, oLOr, oEq, oNe, oGt, oGe, oLt, oLe };

// Arithmetic operators write into a result parameter and comparisons return a bool. Both are
// brought to one form here, a value, so that a single table covers all nineteen operators. If an
// operator throws, the exception passes through and r is not returned.
TCVNValue Apply(Op AOp, const TCVNValue& L, const TCVNValue& R)
{
    TCVNValue r;
    // There is no default branch, so an operator added to Op without a case of its own would
    // return the Undefined r.
    switch (AOp) {
    case oAdd: TCVNValue::Addition(L, R, r); break;
    case oSub: TCVNValue::Subtraction(L, R, r); break;
    case oMul: TCVNValue::Multiply(L, R, r); break;
    case oDiv: TCVNValue::Division(L, R, r); break;
    case oIntDiv: TCVNValue::IntDivide(L, R, r); break;
    case oMod: TCVNValue::Modulus(L, R, r); break;
    case oShl: TCVNValue::LeftShift(L, R, r); break;
    case oShr: TCVNValue::RightShift(L, R, r); break;
    case oAnd: TCVNValue::BitwiseAnd(L, R, r); break;
    case oOr: TCVNValue::BitwiseOr(L, R, r); break;
    case oXor: TCVNValue::BitwiseXOR(L, R, r); break;
    case oLAnd: TCVNValue::LogicalAnd(L, R, r); break;
    case oLOr: TCVNValue::LogicalOr(L, R, r); break;
    case oEq: r.SetBoolean(TCVNValue::Equality(L, R)); break;
    case oNe: r.SetBoolean(TCVNValue::Inequality(L, R)); break;
    case oGt: r.SetBoolean(TCVNValue::GreaterThan(L, R)); break;
    case oGe: r.SetBoolean(TCVNValue::GreaterThanOrEqual(L, R)); break;
    case oLt: r.SetBoolean(TCVNValue::LessThan(L, R)); break;
    case oLe: r.SetBoolean(TCVNValue::LessThanOrEqual(L, R)); break;
    }
    return r;
}

TEST(CVNValue, BinaryOperatorTable)
{
    const int64_t maxInt = std::numeric_limits<int64_t>::max(), minInt = std::numeric_limits<int64_t>::min();
    // With the plain operators of C++, NaN = NaN is simply false and NaN <> 1 is true. The rows
    // with a NaN expect an error instead, so the comparison cannot just pass the operator's answer
    // on.
    const double nan = std::nan("");
    const TCVNValue array(TCVNValueArray{TCVNValue(1)});
    // A copy that shares the storage of array. Equality of arrays asks for the same storage: this
    // copy is equal, an array built separately from the same element is not, and two empty arrays
    // are equal.
    const TCVNValue sameArray = array;
    const Expect C = Conv(), U = Undef(), Z = Error(u"Attempt to divide by zero");
    const Expect T = Ok(TCVNValue(true)), F = Ok(TCVNValue(false));
    struct Case {
        const char* Name;
        Op Operation;
        // The sides are not interchangeable. 1.5 = 1 widens the Integer and is False, while 1 =
        // 1.0 fails, because an Integer on the left does not accept a Double. Several pairs are
        // therefore listed in both orders.
        TCVNValue Left, Right;
        Expect Result;
    };
    // Numbers behind some rows: max * 2 is 2^64 - 2, which wraps to -2. The count of 1 shl -1 is
    // -1 mod 64 = 63, so only the sign bit is set and the result is the minimum. -8 shr 1 shifts
    // 2^64 - 8 as an unsigned number and gives 2^63 - 4, where an arithmetic shift would give -4.
    // -7 div 2 is cut toward zero to -3, which leaves -1 for mod.
    const Case cases[] = {
        // Addition: strings concatenate from the left only; numbers widen to Double.
        {"'1' + 2", oAdd, TCVNValue(u"1"), TCVNValue(2), Ok(TCVNValue(u"12"))},
        {"2 + '1'", oAdd, TCVNValue(2), TCVNValue(u"1"), C},
        {"'a' + 'b' (Chars)", oAdd, TCVNValue(u'a'), TCVNValue(u'b'), Ok(TCVNValue(u"ab"))},
        {"'x' + [1]", oAdd, TCVNValue(u"x"), array, Ok(TCVNValue(u"x[1]"))},
        {"'x' + 1.5", oAdd, TCVNValue(u"x"), TCVNValue(1.5), Ok(TCVNValue(u"x1.5"))},
        {"'x' + undefined", oAdd, TCVNValue(u"x"), TCVNValue(), U},
        {"undefined + 1", oAdd, TCVNValue(), TCVNValue(1), U},
        {"1 + 2.5", oAdd, TCVNValue(1), TCVNValue(2.5), Ok(TCVNValue(3.5))},
        {"2.5 + 1", oAdd, TCVNValue(2.5), TCVNValue(1), Ok(TCVNValue(3.5))},
        {"1 + True", oAdd, TCVNValue(1), TCVNValue(true), C},
        {"True + 1", oAdd, TCVNValue(true), TCVNValue(1), C},
        {"max + 1 wraps", oAdd, TCVNValue(maxInt), TCVNValue(1), Ok(TCVNValue(minInt))},
        {"min - 1 wraps", oSub, TCVNValue(minInt), TCVNValue(1), Ok(TCVNValue(maxInt))},
        {"'a' - 'b'", oSub, TCVNValue(u"a"), TCVNValue(u"b"), C},
        {"5.5 - 2", oSub, TCVNValue(5.5), TCVNValue(2), Ok(TCVNValue(3.5))},
        {"max * 2 wraps", oMul, TCVNValue(maxInt), TCVNValue(2), Ok(TCVNValue(int64_t(-2)))},
        {"3 * 1.5", oMul, TCVNValue(3), TCVNValue(1.5), Ok(TCVNValue(4.5))},
        // Division and its zero test, which comes before the type test of the right operand.
        {"7 / 2", oDiv, TCVNValue(7), TCVNValue(2), Ok(TCVNValue(3.5))},
        {"7 / 0.0", oDiv, TCVNValue(7), TCVNValue(0.0), Z},
        {"7 / 0", oDiv, TCVNValue(7), TCVNValue(0), Z},
        {"7 / -0.0", oDiv, TCVNValue(7), TCVNValue(-0.0), Z},
        {"7 / '2'", oDiv, TCVNValue(7), TCVNValue(u"2"), C},
        {"'7' / 0", oDiv, TCVNValue(u"7"), TCVNValue(0), C},
        {"7 div 0", oIntDiv, TCVNValue(7), TCVNValue(0), Z},
        {"7 mod 0", oMod, TCVNValue(7), TCVNValue(0), Z},
        {"7 div 0.0", oIntDiv, TCVNValue(7), TCVNValue(0.0), Z},
        {"7 div 2.0", oIntDiv, TCVNValue(7), TCVNValue(2.0), C},
        {"7.0 div 2", oIntDiv, TCVNValue(7.0), TCVNValue(2), C},
        {"-7 div 2", oIntDiv, TCVNValue(-7), TCVNValue(2), Ok(TCVNValue(-3))},
        {"-7 mod 2", oMod, TCVNValue(-7), TCVNValue(2), Ok(TCVNValue(-1))},
        {"min div -1 wraps", oIntDiv, TCVNValue(minInt), TCVNValue(-1), Ok(TCVNValue(minInt))},
        {"min mod -1", oMod, TCVNValue(minInt), TCVNValue(-1), Ok(TCVNValue(0))},
        // Shifts take the count mod 64 and shift right logically; nothing is converted.
        {"1 shl 64", oShl, TCVNValue(1), TCVNValue(64), Ok(TCVNValue(1))},
        {"1 shl 65", oShl, TCVNValue(1), TCVNValue(65), Ok(TCVNValue(2))},
        {"1 shl -1", oShl, TCVNValue(1), TCVNValue(-1), Ok(TCVNValue(minInt))},
        {"-8 shr 1", oShr, TCVNValue(-8), TCVNValue(1), Ok(TCVNValue(int64_t((uint64_t(1) << 63) - 4)))},
        {"1 shl True", oShl, TCVNValue(1), TCVNValue(true), C},
        {"'1' shl 1", oShl, TCVNValue(u"1"), TCVNValue(1), C},
        {"12 and 10", oAnd, TCVNValue(12), TCVNValue(10), Ok(TCVNValue(8))},
        {"12 or 10", oOr, TCVNValue(12), TCVNValue(10), Ok(TCVNValue(14))},
        {"12 xor 10", oXor, TCVNValue(12), TCVNValue(10), Ok(TCVNValue(6))},
        {"12 xor undefined", oXor, TCVNValue(12), TCVNValue(), U},
        {"True and False", oLAnd, TCVNValue(true), TCVNValue(false), F},
        {"True or False", oLOr, TCVNValue(true), TCVNValue(false), T},
        {"True and 1", oLAnd, TCVNValue(true), TCVNValue(1), C},
        // Comparisons: the left type decides how the right is read.
        {"1.5 = 1", oEq, TCVNValue(1.5), TCVNValue(1), F},
        {"1 = 1.0", oEq, TCVNValue(1), TCVNValue(1.0), C},
        {"5 = '5'", oEq, TCVNValue(5), TCVNValue(u"5"), T},
        {"65 = 'A' (Char)", oEq, TCVNValue(65), TCVNValue(u'A'), T},
        {"'a' = 'a' (String, Char)", oEq, TCVNValue(u"a"), TCVNValue(u'a'), T},
        {"'a' = 'a' (Char, String)", oEq, TCVNValue(u'a'), TCVNValue(u"a"), T},
        {"'a' (Char) = 'ab'", oEq, TCVNValue(u'a'), TCVNValue(u"ab"), F},
        {"'a' (Char) = 97", oEq, TCVNValue(u'a'), TCVNValue(97), C},
        {"'abc' = 'ABC'", oEq, TCVNValue(u"abc"), TCVNValue(u"ABC"), F},
        {"'abc' <> 'abd'", oNe, TCVNValue(u"abc"), TCVNValue(u"abd"), T},
        {"'a' = 1", oEq, TCVNValue(u"a"), TCVNValue(1), C},
        {"'a' < 'b' (Strings)", oLt, TCVNValue(u"a"), TCVNValue(u"b"), C},
        {"'a' < 'b' (Chars)", oLt, TCVNValue(u'a'), TCVNValue(u'b'), T},
        {"#$FFFF > #1 unsigned", oGt, TCVNValue(char16_t(0xFFFF)), TCVNValue(char16_t(1)), T},
        {"'a' (Char) < 'b' (String)", oLt, TCVNValue(u'a'), TCVNValue(u"b"), C},
        {"False < True", oLt, TCVNValue(false), TCVNValue(true), T},
        {"True >= 'false'", oGe, TCVNValue(true), TCVNValue(u"false"), T},
        {"-1 < 1", oLt, TCVNValue(-1), TCVNValue(1), T},
        {"2 <= '2'", oLe, TCVNValue(2), TCVNValue(u"2"), T},
        {"2.5 > 2", oGt, TCVNValue(2.5), TCVNValue(2), T},
        // A NaN has no order and no equality: the comparison is the invalid operation.
        {"NaN = NaN", oEq, TCVNValue(nan), TCVNValue(nan), Error(u"Invalid floating point operation")},
        {"NaN <> 1", oNe, TCVNValue(nan), TCVNValue(1), Error(u"Invalid floating point operation")},
        {"1.0 >= NaN", oGe, TCVNValue(1.0), TCVNValue(nan), Error(u"Invalid floating point operation")},
        {"NaN <= 1", oLe, TCVNValue(nan), TCVNValue(1), Error(u"Invalid floating point operation")},
        {"1 < NaN: a Double is no Integer", oLt, TCVNValue(1), TCVNValue(nan), C},
        {"shared arrays", oEq, array, sameArray, T},
        {"equal contents, other storage", oEq, array, TCVNValue(TCVNValueArray{TCVNValue(1)}), F},
        {"empty arrays", oEq, TCVNValue(TCVNValueArray{}), TCVNValue(TCVNValueArray{}), T},
        {"array = 1", oEq, array, TCVNValue(1), C},
        {"array < array", oLt, array, sameArray, C},
        {"instances", oEq, TCVNValue(TCVNInstance{1, 2}), TCVNValue(TCVNInstance{1, 2}), T},
        {"instance versions", oEq, TCVNValue(TCVNInstance{1, 2}), TCVNValue(TCVNInstance{1, 3}), F},
        {"instance < instance", oLt, TCVNValue(TCVNInstance{1, 2}), TCVNValue(TCVNInstance{1, 2}), C},
        {"methods", oEq, TCVNValue(FakeMethod()), TCVNValue(FakeMethod()), T},
        {"methods on other instances", oEq, TCVNValue(FakeMethod()),
         TCVNValue(TCVNMethod::ForInstance(FakeRoutine(9), TCVNInstance{2, 1})), F},
        {"classes", oEq, TCVNValue(FakeClass(1)), TCVNValue(FakeClass(2)), F},
        {"class = ExtClass", oEq, TCVNValue(FakeClass(1)), TCVNValue::ExtClass(1), C},
        {"ext methods", oEq, TCVNValue::ExtMethod(FakeExtMethod()), TCVNValue::ExtMethod(FakeExtMethod()), T},
        {"routines", oEq, TCVNValue(FakeRoutine(5)), TCVNValue(FakeRoutine(5)), T},
        {"undefined = undefined", oEq, TCVNValue(), TCVNValue(), U},
        {"1 = undefined", oEq, TCVNValue(1), TCVNValue(), U},
        {"undefined < 1", oLt, TCVNValue(), TCVNValue(1), U},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        CheckOutcome([&] { return Apply(c.Operation, c.Left, c.Right); }, c.Result);
    }
}

// LogicalNot does two jobs: it inverts a Boolean and complements the bits of an Integer, so not 0
// has all bits set and is -1. Negating the minimum gives the minimum again, because 2^63 does not
// fit and wraps. Unary plus leaves the number alone but still checks the type, so True and
// Undefined fail.
TEST(CVNValue, UnaryOperators)
{
    const int64_t minInt = std::numeric_limits<int64_t>::min();
    using UnaryFn = void (*)(const TCVNValue&, TCVNValue&);
    struct Case {
        const char* Name;
        UnaryFn Operation;
        TCVNValue Operand;
        Expect Result;
    };
    const Case cases[] = {
        {"not True", TCVNValue::LogicalNot, TCVNValue(true), Ok(TCVNValue(false))},
        {"not 0", TCVNValue::LogicalNot, TCVNValue(0), Ok(TCVNValue(-1))},
        {"not 1.0", TCVNValue::LogicalNot, TCVNValue(1.0), Conv()},
        {"-min wraps", TCVNValue::UnaryNegation, TCVNValue(minInt), Ok(TCVNValue(minInt))},
        {"-2.5", TCVNValue::UnaryNegation, TCVNValue(2.5), Ok(TCVNValue(-2.5))},
        {"-'1'", TCVNValue::UnaryNegation, TCVNValue(u"1"), Conv()},
        {"+3", TCVNValue::UnaryPlus, TCVNValue(3), Ok(TCVNValue(3))},
        {"+undefined", TCVNValue::UnaryPlus, TCVNValue(), Undef()},
        {"+True", TCVNValue::UnaryPlus, TCVNValue(true), Conv()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        CheckOutcome(
            [&] {
                // The operators write through their second parameter, so the lambda supplies a
                // fresh Undefined value and returns it for the check.
                TCVNValue r;
                c.Operation(c.Operand, r);
                return r;
            },
            c.Result);
    }
}

// Two guarantees of the result parameter: an operator that fails leaves it as it was, and it may
// be the same record as an operand. Both hold only if the operator completes its checks and reads
// its operands before it stores anything.
TEST(CVNValue, FailedOperationLeavesTheResultAndOperandsMayBeTheResult)
{
    TCVNValue result(u"kept");
    EXPECT_THROW(TCVNValue::Addition(TCVNValue(1), TCVNValue(u"x"), result), ECVNExecutionException);
    EXPECT_EQ(result.GetStringValue(), u"kept");
    // A second way to fail, after the type check has passed. If the result were turned into an
    // Integer before the zero test, the text would be lost.
    EXPECT_THROW(TCVNValue::IntDivide(TCVNValue(1), TCVNValue(0), result), ECVNExecutionException);
    EXPECT_EQ(result.GetStringValue(), u"kept");

    // x := x + x for strings and numbers.
    TCVNValue text(u"ab");
    // Left, right and result are one record. If the result were emptied or extended before the
    // right operand had been read, the text would not come out as exactly two copies of 'ab'.
    TCVNValue::Addition(text, text, text);
    EXPECT_EQ(text.GetStringValue(), u"abab");
    TCVNValue number(21);
    TCVNValue::Addition(number, number, number);
    EXPECT_EQ(number.GetAsInteger(), 42);
    TCVNValue::UnaryNegation(number, number);
    EXPECT_EQ(number.GetAsInteger(), -42);
}

// Both take a signed step that defaults to 1, so Increment(-3) takes 10 to 7 and Decrement(-3)
// brings it back. At the limits the step wraps, like the addition operator, and raises no error.
TEST(CVNValue, IncrementAndDecrement)
{
    const int64_t maxInt = std::numeric_limits<int64_t>::max(), minInt = std::numeric_limits<int64_t>::min();
    TCVNValue value(maxInt);
    value.Increment();
    EXPECT_EQ(value.GetAsInteger(), minInt);
    value.Decrement();
    EXPECT_EQ(value.GetAsInteger(), maxInt);
    value.SetInteger(10);
    value.Increment(-3);
    EXPECT_EQ(value.GetAsInteger(), 7);
    value.Decrement(-3);
    EXPECT_EQ(value.GetAsInteger(), 10);
    // Only an Integer payload is changed: a String's payload is its storage.
    TCVNValue text(u"abc");
    ExpectError([&] { text.Increment(); }, u"Value conversion error");
    EXPECT_EQ(text.GetStringValue(), u"abc");
    TCVNValue undefined;
    ExpectError([&] { undefined.Decrement(2); }, u"Value is undefined");
    // Looks at the payload itself: if the failed call had subtracted 2 first, the value would
    // still be Undefined and nothing else would show the change.
    EXPECT_EQ(undefined.GetOrdinalValue().AWords[0], 0u);
}

// ---- Sharing across threads -------------------------------------------------------------------------------------

// A compiled constant is read by many execution contexts at once: copies, assignments, moves and releases on eight
// threads must leave its count exactly where it was, and a write through one copy must not reach the others.
TEST(CVNValueThreads, SharedConstantsKeepTheirReferenceCounts)
{
    const TCVNValue text(u"compiled constant text, long enough to live on the heap");
    const TCVNValue array(TCVNValueArray{TCVNValue(1), TCVNValue(u"element"), text});
    ASSERT_EQ(text.GetSharedCount(), 2); // the constant and the array element
    constexpr int Threads = 8, Rounds = 20000;
    std::vector<std::thread> workers;
    // The workers only count failures; the single check after the joins reports them, so a broken
    // run does not produce a message for every round.
    std::atomic<int> failures{0};
    for (int t = 0; t < Threads; ++t) {
        // t is captured by value because the loop goes on changing it while the workers run. The
        // other names are captured by reference and outlive the workers, which are joined below.
        workers.emplace_back([&, t] {
            // The slots live through all rounds, so an assignment usually has to release what the
            // slot still holds from the round before.
            TCVNValueArray slots(4);
            for (int i = 0; i < Rounds; ++i) {
                slots[0] = text;                // copy assignment
                TCVNValue copy(array);          // copy construction
                // After the move copy is still destroyed at the end of the round. If it released
                // the reference it had handed over, the count would end up too low.
                slots[1] = std::move(copy);     // move assignment
                slots[2] = slots[1];            // array shared once more
                TCVNValue own = text;
                // Positions start at 1, so each thread puts its own digit, '0' to '7', in place of
                // the first 'c' while own still shares the constant's storage. Without a copy
                // before the write, the constant would change and the threads would overwrite each
                // other's digit.
                own.SetStringChar(1, u'0' + char16_t(t)); // copy on write
                if (own.GetStringChar(1) != u'0' + char16_t(t) || text.GetStringChar(1) != u'c')
                    failures.fetch_add(1);
                slots[3] = own;
                // Every third round empties the slots, so references are released by Undefine as
                // well as by overwriting, and the next assignments meet empty slots too.
                if (i % 3 == 0)
                    for (TCVNValue& slot : slots)
                        slot.Undefine();
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(failures.load(), 0);
    // The workers' slots went away with their threads, so the counts must be back at their
    // starting values. A single increment or decrement lost in the 160000 rounds would show here.
    EXPECT_EQ(text.GetSharedCount(), 2);
    EXPECT_EQ(array.GetSharedCount(), 1);
    EXPECT_EQ(text.GetStringValue(), u"compiled constant text, long enough to live on the heap");
}

// The last holder of a shared string or array may be any thread: its reads of the contents must happen before
// the thread that drops the final reference frees them. Strings and arrays run apart, so that the counts of one
// kind cannot order the threads for the other.
void ReleaseOnWorkers(TCVNValueArray ASource)
{
    constexpr int Threads = 8;
    std::atomic<int> copied{0};
    std::atomic<bool> released{false};
    // Per-thread results: the workers must not synchronise with each other except through the counts.
    int lengths[Threads] = {};
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t) {
        workers.emplace_back([&, t] {
            // Eight threads may read ASource at the same time because nobody changes it until all
            // of them have been counted in copied.
            TCVNValueArray mine = ASource; // one more holder of every string or array
            copied.fetch_add(1);
            // Keeps the workers from reading and releasing until the main thread has let go, so
            // that they do both at nearly the same time, with only each other as holders.
            while (!released.load())
                std::this_thread::yield();
            int length = 0;
            // Taking the text reads the stored contents, for arrays down to the elements, and the
            // sum gives each worker a result that can be compared.
            for (const TCVNValue& value : mine)
                length += static_cast<int>(value.GetAsString().size());
            lengths[t] = length;
            // mine goes out of scope here; for each value, one of the workers frees it
        });
    }
    while (copied.load() < Threads)
        std::this_thread::yield();
    // The main thread drops its references before it gives the signal. If it kept them until the
    // end of the function, it would be the last holder, and no worker would free anything.
    ASource.clear();
    released.store(true);
    for (std::thread& worker : workers)
        worker.join();
    // The joins put these reads after the workers' writes, so plain integers are enough. All
    // workers read the same values and must get the same sum; the check after the loop rules out
    // that every sum is 0.
    for (int length : lengths)
        EXPECT_EQ(length, lengths[0]);
    EXPECT_GT(lengths[0], 0);
}

TEST(CVNValueThreads, WhicheverThreadReleasesLastFreesSafely)
{
    TCVNValueArray strings, arrays;
    for (int i = 0; i < 500; ++i) {
        strings.emplace_back(u"text on the heap, number " + IntToStr(i));
        // The elements are numbers and a Boolean, with no String among them, so in the second run
        // only the counts of arrays are at work.
        arrays.emplace_back(TCVNValueArray{TCVNValue(i), TCVNValue(1.5), TCVNValue(true)});
    }
    // Moved and not copied: references kept here would outlast the workers, and the final release
    // would never fall to one of them.
    ReleaseOnWorkers(std::move(strings));
    ReleaseOnWorkers(std::move(arrays));
}

} // namespace
