// Comparison instructions: the edge cases of each comparison type, identity of arrays, instances, methods and the
// reference types, how the Boolean result reaches the target, the negation pairs over a grid of operand values, and
// the ordinal string order against Python's order of UTF-16-BE bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <sstream>

#include "tests/cvntestutil.h"
#include "tests/vm/vmoperators.h"
#include "tests/vm/vmtesthelpers.h"

using namespace vmtest;

namespace {

using vmtest::Int64Min;
using vmtest::Int64Max;
using vmtest::DoubleMax;
using vmtest::Infinity;
// A double has a 53-bit significand, so above 2^53 odd integers have no exact double. 2^53 + 1
// lies halfway between 2^53 and 2^53 + 2 and rounds to the even neighbour, 2^53; the rounding
// cases of the Double comparison rest on that.
constexpr int64_t TwoPow53 = int64_t(1) << 53;

using vmtest::I;
using vmtest::D;
// Takes a view, so that a text holding U+0000 can be passed with an explicit length; a plain
// literal would end at its first zero unit.
TCVNValue S(std::u16string_view AText) { return TCVNValue(AText); }
using vmtest::C;
using vmtest::B;
const Expect True = Ok(B(true)), False = Ok(B(false));
// Wanted wherever an operand is NaN, for equality too. IEEE arithmetic would call NaN = NaN false
// and NaN <> NaN true, but here neither has an answer: the comparison raises.
const Expect Invalid = Error(u"Invalid floating point operation");

// Both operands become 64-bit signed Integers, the left one first, and only then are compared.
// Text counts as a number only when it is decimal digits or $ with hexadecimal digits; a leading
// space, a plus sign, 0x or a fraction makes the whole text 0, while a number beyond 64 bits
// raises instead of counting 0.
TEST(CVNCompareInstruction, Integer)
{
    const TCVNValue undefined;
    // Each row gives a name, the operation, the type compared as, the left and right operand and
    // the outcome. The rows around 2^31 and 2^32 catch a comparison done in halves: the low word
    // of 2^31, taken as signed, is -2^31 and would wrongly be less than 2^31 - 1, and 2^32 has a
    // low word of 0 against FFFFFFFF.
    RunBinaryCases({
        {"-1 < 0", eoLT, itInteger, I(-1), I(0), True},
        {"-1 > 0", eoGT, itInteger, I(-1), I(0), False},
        {"signed, not the high word unsigned", eoLT, itInteger, I(-1), I(0xFFFFFFFF), True},
        {"signed, not the low word signed", eoGT, itInteger, I(int64_t(1) << 31), I((int64_t(1) << 31) - 1), True},
        {"the high word counts", eoGT, itInteger, I(int64_t(1) << 32), I((int64_t(1) << 32) - 1), True},
        {"all 64 bits are equal or not", eoEQ, itInteger, I(int64_t(1) << 32), I((int64_t(1) << 32) - 1), False},
        {"smallest < largest", eoLT, itInteger, I(Int64Min), I(Int64Max), True},
        {"smallest >= smallest", eoGE, itInteger, I(Int64Min), I(Int64Min), True},
        {"1 = True", eoEQ, itInteger, I(1), B(true), True},
        {"2 = True", eoEQ, itInteger, I(2), B(true), False},
        {"65 = 'A'", eoEQ, itInteger, I(65), C(u'A'), True},
        {"-1 = #65535: the Char is unsigned", eoEQ, itInteger, I(-1), C(0xFFFF), False},
        {"'12' = 12", eoEQ, itInteger, S(u"12"), I(12), True},
        {"'10' > '9' as numbers", eoGT, itInteger, S(u"10"), S(u"9"), True},
        {"'$FF' = 255", eoEQ, itInteger, S(u"$FF"), I(255), True},
        {"'$ff' = 255", eoEQ, itInteger, S(u"$ff"), I(255), True},
        {"sixteen F digits = -1", eoEQ, itInteger, S(u"$FFFFFFFFFFFFFFFF"), I(-1), True},
        {"'' counts 0", eoEQ, itInteger, S(u""), I(0), True},
        {"' 1' counts 0", eoEQ, itInteger, S(u" 1"), I(0), True},
        {"'+1' counts 0", eoEQ, itInteger, S(u"+1"), I(0), True},
        {"'0x1' counts 0", eoEQ, itInteger, S(u"0x1"), I(0), True},
        {"'1.5' counts 0", eoEQ, itInteger, S(u"1.5"), I(0), True},
        {"'FF' counts 0", eoEQ, itInteger, S(u"FF"), I(0), True},
        {"2^63 as text", eoEQ, itInteger, S(u"9223372036854775808"), I(0),
         Error(u"'9223372036854775808' is not a valid integer value")},
        {"a Double is never an Integer", eoEQ, itInteger, D(1.0), I(1), Conv()},
        {"undefined left first", eoEQ, itInteger, undefined, D(1.0), Undef()},
        {"undefined right", eoLT, itInteger, I(1), undefined, Undef()},
    });
}

// Integers and texts are turned into doubles before the comparison, so two different Integers can
// be equal here: 2^53 and 2^53 + 1 both become 2^53. The same pair compared as itInteger would
// differ.
TEST(CVNCompareInstruction, Double)
{
    const TCVNValue undefined;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Text follows other rules than for Integer: spaces around the number are accepted, where ' 1'
    // as an Integer counts 0. Too large an exponent raises an overflow, too small a one gives 0. A
    // Boolean or a Char does not convert at all, although both convert to Integer. Undefined is
    // reported before NaN, whichever side it stands on, so both operands are fetched before the
    // NaN check.
    RunBinaryCases({
        {"0 = -0", eoEQ, itDouble, D(0.0), D(-0.0), True},
        {"-0 < 0", eoLT, itDouble, D(-0.0), D(0.0), False},
        {"-0 <= 0", eoLE, itDouble, D(-0.0), D(0.0), True},
        {"inf = inf", eoEQ, itDouble, D(Infinity), D(Infinity), True},
        {"inf > max", eoGT, itDouble, D(Infinity), D(DoubleMax), True},
        {"-inf < -max", eoLT, itDouble, D(-Infinity), D(-DoubleMax), True},
        {"-inf <> inf", eoNE, itDouble, D(-Infinity), D(Infinity), True},
        {"smallest denormal > 0", eoGT, itDouble, D(std::numeric_limits<double>::denorm_min()), D(0.0), True},
        {"2^53 + 1 rounds to 2^53", eoEQ, itDouble, I(TwoPow53 + 1), D(double(TwoPow53)), True},
        {"2^53 + 1 is not greater", eoGT, itDouble, I(TwoPow53 + 1), D(double(TwoPow53)), False},
        {"2^63 - 1 rounds to 2^63", eoEQ, itDouble, I(Int64Max), D(9223372036854775808.0), True},
        {"both Integers rounded", eoEQ, itDouble, I(TwoPow53), I(TwoPow53 + 1), True},
        {"'2.5'", eoEQ, itDouble, S(u"2.5"), D(2.5), True},
        {"' 2.5 '", eoEQ, itDouble, S(u" 2.5 "), D(2.5), True},
        {"'1e3'", eoEQ, itDouble, S(u"1e3"), D(1000.0), True},
        {"'1e400' overflows", eoLT, itDouble, S(u"1e400"), D(1.0), Error(u"Floating point overflow")},
        {"'-1E400' overflows", eoGT, itDouble, D(1.0), S(u"-1E400"), Error(u"Floating point overflow")},
        {"'1e-400' is 0", eoEQ, itDouble, S(u"1e-400"), D(0.0), True},
        {"True is no Double", eoEQ, itDouble, B(true), D(1.0), Conv()},
        {"'1' (Char) is no Double", eoEQ, itDouble, C(u'1'), D(1.0), Conv()},
        {"NaN = NaN", eoEQ, itDouble, D(nan), D(nan), Invalid},
        {"undefined before NaN", eoEQ, itDouble, undefined, D(nan), Undef()},
        {"NaN, then undefined", eoEQ, itDouble, D(nan), undefined, Undef()},
    });
    // Every operation has no answer for a NaN on either side.
    for (uint8_t op = eoEQ; op <= eoLT; ++op) {
        // The loop walks the operation constants by number from eoEQ to eoLT, so the trace gives
        // the number of the operation that failed.
        SCOPED_TRACE(int(op));
        CheckOutcome([&] { return RunBinary(op, itDouble, D(nan), D(1.0), B(true)); }, Invalid);
        // The NaN stands on the right with its sign flipped, and the left operand is an Integer
        // that first becomes 1.0. Neither the sign bit nor the conversion may hide the NaN.
        CheckOutcome([&] { return RunBinary(op, itDouble, I(1), D(-nan), B(true)); }, Invalid);
        // A Double on the left makes the Variant comparison one of doubles, which is why the
        // Integer 1 is accepted on the right. With the operands swapped the error would be a
        // failed conversion, not the NaN.
        CheckOutcome([&] { return RunBinary(op, itVariant, D(nan), I(1), B(true)); }, Invalid);
    }
}

// Both operands are turned into text and ordered by UTF-16 code unit, without locale or case
// folding: 'A' is 0041 and 'a' is 0061, so capitals come first. U+FF01 is greater than U+1F600
// because the latter begins with the surrogate D83D, though its code point is the larger.
TEST(CVNCompareInstruction, String)
{
    const TCVNValue undefined, instance(TCVNInstance{1, 1});
    // The rows with numbers show that the type of the comparison decides, not the operands: 10 <
    // '9' holds because '1' (0031) comes before '9' (0039), while as Integers 10 would be greater.
    // Text made from a value has one fixed spelling, so True equals 'True' but not 'true'.
    RunBinaryCases({
        {"'' = ''", eoEQ, itString, S(u""), S(u""), True},
        {"'' >= ''", eoGE, itString, S(u""), S(u""), True},
        {"'' > ''", eoGT, itString, S(u""), S(u""), False},
        {"'' < 'a'", eoLT, itString, S(u""), S(u"a"), True},
        {"'' = 'a'", eoEQ, itString, S(u""), S(u"a"), False},
        {"'abc' < 'abd'", eoLT, itString, S(u"abc"), S(u"abd"), True},
        {"a proper prefix is less", eoLT, itString, S(u"ab"), S(u"abc"), True},
        {"'abc' > 'ab'", eoGT, itString, S(u"abc"), S(u"ab"), True},
        {"capitals first", eoLT, itString, S(u"ABC"), S(u"abc"), True},
        {"no case folding", eoEQ, itString, S(u"ABC"), S(u"abc"), False},
        {"U+0000 is a code unit", eoLT, itString, S(u"a"), S(std::u16string_view(u"a\0", 2)), True},
        {"code units, not code points", eoGT, itString, S(u"\uFF01"), S(u"\U0001F600"), True},
        {"10 < '9' as texts", eoLT, itString, I(10), S(u"9"), True},
        {"-5 = '-5'", eoEQ, itString, I(-5), S(u"-5"), True},
        {"True = 'True'", eoEQ, itString, B(true), S(u"True"), True},
        {"True = 'true'", eoEQ, itString, B(true), S(u"true"), False},
        {"Char = its text", eoEQ, itString, C(u'x'), S(u"x"), True},
        {"2.5 = '2.5'", eoEQ, itString, D(2.5), S(u"2.5"), True},
        {"[] = '[]'", eoEQ, itString, TCVNValue(TCVNValueArray{}), S(u"[]"), True},
        {"[a, b]", eoEQ, itString, TCVNValue(TCVNValueArray{S(u"a"), S(u"b")}), S(u"[a, b]"), True},
        {"undefined", eoEQ, itString, undefined, S(u"a"), Undef()},
        {"an instance has no text", eoLT, itString, S(u"a"), instance, Conv()},
        {"undefined left first", eoEQ, itString, undefined, instance, Undef()},
    });
}

// An Integer compared as a Char keeps only its low 16 bits: 65601 is 0x10041 and becomes 0x0041,
// 'A', and -1 becomes 0xFFFF. This is the reverse of the Integer comparison, where the Char is
// widened and -1 differs from #65535.
TEST(CVNCompareInstruction, CharAndBoolean)
{
    const TCVNValue undefined;
    // For Boolean an Integer is True when any of its 64 bits is set; 2^32 is the case that a test
    // of the low word alone would call False. Words match without regard to case, as 'TRUE' does.
    // Chars and Doubles are refused, and an undefined left operand is reported before a right one
    // that could not convert.
    RunBinaryCases({
        {"'A' = 'a'", eoEQ, itChar, C(u'A'), C(u'a'), False},
        {"'A' < 'a'", eoLT, itChar, C(u'A'), C(u'a'), True},
        {"unsigned: #65535 > #0", eoGT, itChar, C(0xFFFF), C(0), True},
        {"unsigned: #32768 > #32767", eoGT, itChar, C(0x8000), C(0x7FFF), True},
        {"65601 = 'A'", eoEQ, itChar, I(65601), C(u'A'), True},
        {"-1 = #65535", eoEQ, itChar, I(-1), C(0xFFFF), True},
        {"two Integers", eoEQ, itChar, I(65), I(65601), True},
        {"a one-character String is no Char", eoEQ, itChar, S(u"A"), C(u'A'), Conv()},
        {"a Boolean is no Char", eoEQ, itChar, B(true), C(u'A'), Conv()},
        {"undefined left first", eoEQ, itChar, undefined, S(u"A"), Undef()},
        {"undefined right", eoGE, itChar, C(u'A'), undefined, Undef()},

        {"True = True", eoEQ, itBoolean, B(true), B(true), True},
        {"True <> False", eoNE, itBoolean, B(true), B(false), True},
        {"False = False", eoEQ, itBoolean, B(false), B(false), True},
        {"5 = True", eoEQ, itBoolean, I(5), B(true), True},
        {"0 = False", eoEQ, itBoolean, I(0), B(false), True},
        {"only the high word set", eoEQ, itBoolean, I(int64_t(1) << 32), B(true), True},
        {"'TRUE' = True", eoEQ, itBoolean, S(u"TRUE"), B(true), True},
        {"'False' = False", eoEQ, itBoolean, S(u"False"), B(false), True},
        {"a Char is no Boolean", eoEQ, itBoolean, C(u'1'), B(true), Conv()},
        {"a Double is no Boolean", eoEQ, itBoolean, D(1.0), B(true), Conv()},
        {"undefined left first", eoNE, itBoolean, undefined, D(1.0), Undef()},
    });
}

// The left operand's type chooses the comparison; swapping the operands can turn an answer into an error.
TEST(CVNCompareInstruction, VariantLeftTypeDecides)
{
    const TCVNValue undefined, array(TCVNValueArray{I(1)});
    // A copy shares the array's storage and so is equal to it, unlike a second array built from
    // the same elements.
    const TCVNValue sameArray = array;
    // With an Integer on the left the right operand is converted to Integer, so 0 = 'abc' is True
    // because 'abc' counts 0. A Char on the left equals a matching text but refuses an Integer.
    // Texts can only be equal or not: for an order a String on the left raises before the right
    // operand is looked at, which is why 'a' < undefined gives the conversion error, while 'a' =
    // undefined reports the undefined value.
    RunBinaryCases({
        {"65 = 'A'", eoEQ, itVariant, I(65), C(u'A'), True},
        {"'A' = 65", eoEQ, itVariant, C(u'A'), I(65), Conv()},
        {"1.5 > 1", eoGT, itVariant, D(1.5), I(1), True},
        {"1 < 1.5", eoLT, itVariant, I(1), D(1.5), Conv()},
        {"0 = 'abc'", eoEQ, itVariant, I(0), S(u"abc"), True},
        {"5 = 'abc'", eoEQ, itVariant, I(5), S(u"abc"), False},
        {"'A' (Char) = 'A'", eoEQ, itVariant, C(u'A'), S(u"A"), True},
        {"'A' = 'A' (Char)", eoEQ, itVariant, S(u"A"), C(u'A'), True},
        {"'A' (Char) = 'AB'", eoEQ, itVariant, C(u'A'), S(u"AB"), False},
        {"'A' (Char) < 'B'", eoLT, itVariant, C(u'A'), S(u"B"), Conv()},
        {"'abc' <> 'abd'", eoNE, itVariant, S(u"abc"), S(u"abd"), True},
        {"Strings have no order", eoLT, itVariant, S(u"abc"), S(u"abd"), Conv()},
        {"'abc' = 'ABC'", eoEQ, itVariant, S(u"abc"), S(u"ABC"), False},
        {"True > False", eoGT, itVariant, B(true), B(false), True},
        {"False < 2", eoLT, itVariant, B(false), I(2), True},
        {"1 = undefined", eoEQ, itVariant, I(1), undefined, Undef()},
        {"a String left fails first for <", eoLT, itVariant, S(u"a"), undefined, Conv()},
        {"a String left takes the right for =", eoEQ, itVariant, S(u"a"), undefined, Undef()},
        {"one array", eoEQ, itVariant, array, sameArray, True},
        {"arrays built apart", eoEQ, itVariant, array, TCVNValue(TCVNValueArray{I(1)}), False},
        {"empty arrays", eoEQ, itVariant, TCVNValue(TCVNValueArray{}), TCVNValue(TCVNValueArray{}), True},
        {"1.0 = '1'", eoEQ, itVariant, D(1.0), S(u"1"), True},
        {"1 < NaN: a Double is no Integer", eoLT, itVariant, I(1), D(std::numeric_limits<double>::quiet_NaN()), Conv()},
    });
    // An undefined left operand has no type by which a comparison could be chosen, so each of the
    // six operations reports it, even with a good Integer on the right.
    for (uint8_t op = eoEQ; op <= eoLT; ++op)
        CheckOutcome([&] { return RunBinary(op, itVariant, undefined, I(1), S(u"old")); }, Undef());
}

// Arrays, instances and methods compare by identity; nothing behind them is looked at.
TEST(CVNCompareInstruction, IdentityOfArraysInstancesAndMethods)
{
    TCVNValue array(TCVNValueArray{I(1), I(2)});
    const TCVNValue shared = array;
    array.SetArrayValue(0, I(9)); // written through one holder, seen by both
    // Holds the same elements as the first array after its write, [9, 2], so only identity can
    // tell the two apart.
    const TCVNValue apart(TCVNValueArray{I(9), I(2)});
    // Three ways to arrive at length 0: deleting the elements, cutting an existing array down, and
    // setting a length on a value that was never an array. The cases below want the results equal,
    // whichever way was taken.
    TCVNValue emptied(TCVNValueArray{I(1)}), shortened(TCVNValueArray{I(1), I(2)}), resized;
    emptied.DeleteFromArray(0, -1);
    shortened.SetArrayLength(0);
    // Starting from an undefined value, setting the length must also make it an Array; otherwise
    // the comparison below would report an undefined operand.
    resized.SetArrayLength(0);
    const Expect T = True, F = False;
    // Equality is that of the storage, with one exception: empty arrays are equal however they
    // came about. So 'built apart' gives False for [9, 2] against [9, 2], but True for [] against
    // [].
    RunBinaryCases({
        {"shared after an element write", eoEQ, itArray, array, shared, T},
        {"itself", eoEQ, itArray, array, array, T},
        {"equal elements built apart", eoEQ, itArray, array, apart, F},
        {"equal elements built apart <>", eoNE, itArray, array, apart, T},
        {"empty arrays however made", eoEQ, itArray, emptied, shortened, T},
        {"empty arrays however made 2", eoEQ, itArray, resized, TCVNValue(TCVNValueArray{}), T},
        {"empty against filled", eoNE, itArray, emptied, array, T},
        {"an Instance is no Array", eoEQ, itArray, TCVNValue(TCVNInstance{1, 1}), array, Conv()},
        {"undefined right", eoEQ, itArray, array, TCVNValue(), Undef()},
    });

    // A handle freed and taken again by a new object has another version.
    TTestContext context;
    // The reuse case needs the second object to get the handle the first one gave back. The
    // context is held to one heap stack for it, and the assertion below checks that the handle did
    // return.
    context.SetHeapStackCount(1);
    auto declaration = MakeClass(1);
    TCVNValue first, second;
    context.CreateClassInstance(declaration.get(), &first);
    // Copied before the object is freed, so that a reference with the old handle and version is
    // still at hand, whatever the free does to the variable passed to it.
    const TCVNValue kept = first;
    context.FreeClassInstance(first);
    context.CreateClassInstance(declaration.get(), &second);
    // Without the same handle the two references would differ anyway and the reuse case would
    // prove nothing, so the test stops here instead of passing by accident.
    ASSERT_EQ(second.GetAsInstance().Handle, kept.GetAsInstance().Handle);
    const TCVNValue nil(TCVNInstance{});
    // The comparison looks at handle and version only and does not ask whether the object is
    // alive. That is why a reference to a freed object can be compared with nil without an error,
    // and why it differs from the new object in the same place by its version alone.
    RunBinaryCases({
        {"a freed handle reused", eoEQ, itInstance, kept, second, F},
        {"the same live object", eoEQ, itInstance, second, TCVNValue(second), T},
        {"a freed reference compares without error", eoNE, itInstance, kept, nil, T},
        {"nil = nil", eoEQ, itInstance, nil, TCVNValue(TCVNInstance{}), T},
        {"an ExtInstance is no Instance", eoEQ, itInstance, TCVNValue::ExtInstance(1), nil, Conv()},
        {"undefined left first", eoEQ, itInstance, TCVNValue(), TCVNValue::ExtInstance(1), Undef()},
    });

    // No context ever created this object; comparing methods does not need a live one.
    const TCVNInstance object{2, 7};
    const TCVNValue method(TCVNMethod::ForInstance(FakeRoutine(1), object));
    // A method is equal to another only when the routine and what it is bound to both agree: {2,
    // 7} against {2, 8} is enough to make them differ, and so is another routine on one instance.
    // A bare Routine does not convert to a Method.
    RunBinaryCases({
        {"one routine, one instance", eoEQ, itMethod, method,
         TCVNValue(TCVNMethod::ForInstance(FakeRoutine(1), object)), T},
        {"one routine, two instances", eoEQ, itMethod, method,
         TCVNValue(TCVNMethod::ForInstance(FakeRoutine(1), TCVNInstance{2, 8})), F},
        {"two routines, one instance", eoNE, itMethod, method,
         TCVNValue(TCVNMethod::ForInstance(FakeRoutine(2), object)), T},
        {"one routine, one class", eoEQ, itMethod, TCVNValue(TCVNMethod::ForClass(FakeRoutine(1), FakeClass(1))),
         TCVNValue(TCVNMethod::ForClass(FakeRoutine(1), FakeClass(1))), T},
        {"a Routine is no Method", eoEQ, itMethod, method, TCVNValue(FakeRoutine(1)), Conv()},
    });
}

TEST(CVNCompareInstruction, IdentityOfReferences)
{
    // References are compared by their value and nothing behind them is followed, so a class does
    // not equal its descendant, and the made-up numbers of the native objects need not point
    // anywhere. The script and the native kinds do not convert into each other, not even when nil.
    // In the last row the Integer 0 fails to convert before the undefined right operand is
    // noticed.
    RunBinaryCases({
        {"nil classes", eoEQ, itClass, TCVNValue(FakeClass(0)), TCVNValue(FakeClass(0)), True},
        {"nil against a class", eoNE, itClass, TCVNValue(FakeClass(0)), TCVNValue(FakeClass(1)), True},
        {"one class", eoEQ, itClass, TCVNValue(FakeClass(1)), TCVNValue(FakeClass(1)), True},
        {"a class and its descendant", eoEQ, itClass, TCVNValue(FakeClass(1)), TCVNValue(FakeClass(2)), False},
        {"an ExtClass is no Class", eoEQ, itClass, TCVNValue(FakeClass(1)), TCVNValue::ExtClass(0x1000), Conv()},
        {"two routines", eoEQ, itRoutine, TCVNValue(FakeRoutine(1)), TCVNValue(FakeRoutine(2)), False},
        {"one routine", eoEQ, itRoutine, TCVNValue(FakeRoutine(1)), TCVNValue(FakeRoutine(1)), True},
        {"a Method is no Routine", eoNE, itRoutine, TCVNValue(FakeMethod()), TCVNValue(FakeRoutine(1)), Conv()},
        {"native objects", eoEQ, itExtInstance, TCVNValue::ExtInstance(0x7F0000001000),
         TCVNValue::ExtInstance(0x7F0000002000), False},
        {"nil native objects", eoEQ, itExtInstance, TCVNValue::ExtInstance(0), TCVNValue::ExtInstance(0), True},
        {"an Instance is no ExtInstance", eoEQ, itExtInstance, TCVNValue(TCVNInstance{}), TCVNValue::ExtInstance(0),
         Conv()},
        {"native classes", eoNE, itExtClass, TCVNValue::ExtClass(1), TCVNValue::ExtClass(1), False},
        {"undefined left", eoEQ, itExtClass, TCVNValue(), TCVNValue::ExtClass(1), Undef()},
        {"undefined right", eoEQ, itExtClass, TCVNValue::ExtClass(1), TCVNValue(), Undef()},
        {"an Integer 0 is no nil", eoEQ, itExtClass, I(0), TCVNValue(), Conv()},
    });
}

// Each block gives the target slot another kind of former content, or makes it an operand slot as
// well, and checks that a proper Boolean is left there. The fixture's last three arguments are the
// slots of target, left and right operand.
TEST(CVNCompareInstruction, TheTargetReceivesABoolean)
{
    {
        // A String and an Array target release what they held.
        for (const TCVNValue& held : {S(u"shared text"), TCVNValue(TCVNValueArray{I(1)})}) {
            TBinaryFixture f(eoLT, itInteger, 1, 2, 3);
            // Assigning shares the storage, so two holders are counted now: the loop's value and
            // the slot.
            f.Context.Local(1) = held;
            f.Context.Local(2) = I(1);
            f.Context.Local(3) = I(2);
            EXPECT_EQ(held.GetSharedCount(), 2);
            f.Instruction->Execute(f.Context);
            // Back to one holder: the slot has given up its reference. A count still at 2 would
            // mean that the Boolean was written over the reference and the storage leaked.
            EXPECT_EQ(held.GetSharedCount(), 1);
            EXPECT_TRUE(SameValue(f.Context.Local(1), B(true)));
        }
    }
    {
        // An Integer target is cleared: nothing of its payload remains beside the Boolean.
        TBinaryFixture f(eoEQ, itString, 1, 2, 3);
        // Every byte of this payload but the sign bit and the lowest byte is filled with ones. If
        // only the lowest byte were written, the low word would read FFFFFF01 and the high word
        // 7FFFFFFF.
        f.Context.Local(1) = I(0x7FFF'FFFF'FFFF'FF00);
        f.Context.Local(2) = S(u"a");
        f.Context.Local(3) = C(u'a');
        f.Instruction->Execute(f.Context);
        EXPECT_EQ(f.Context.Local(1).GetType(), evtBoolean);
        // The raw words are checked since a Boolean accessor might still answer True with old bits
        // left beside the value.
        EXPECT_EQ(f.Context.Local(1).GetOrdinalValue().AWords[0], 1u);
        EXPECT_EQ(f.Context.Local(1).GetOrdinalValue().AWords[1], 0u);
    }
    {
        // A Boolean target takes the new answer in place, also when it runs again and again.
        TBinaryFixture f(eoGT, itChar, 1, 2, 3);
        // The old content is True and the right answer False, so a target that was not written at
        // all would be noticed.
        f.Context.Local(1) = B(true);
        f.Context.Local(2) = C(u'a');
        f.Context.Local(3) = C(u'b');
        f.Instruction->Execute(f.Context);
        EXPECT_TRUE(SameValue(f.Context.Local(1), B(false)));
        // Only the left operand changes; the same instruction must now turn the False it wrote
        // into True, as 'c' > 'b'.
        f.Context.Local(2) = C(u'c');
        f.Instruction->Execute(f.Context);
        EXPECT_TRUE(SameValue(f.Context.Local(1), B(true)));
    }
    {
        // The target is the left operand's slot: both operands are read before it becomes a Boolean.
        TBinaryFixture f(eoEQ, itInteger, 2, 2, 3);
        // Slot 2 is the left operand and the target. Were it cleared for the Boolean first, the
        // left operand would no longer be 5 when compared.
        f.Context.Local(2) = I(5);
        f.Context.Local(3) = I(5);
        f.Instruction->Execute(f.Context);
        EXPECT_TRUE(SameValue(f.Context.Local(2), B(true)));
    }
    {
        // x = x with the target the one operand slot: a String compared with itself.
        TBinaryFixture f(eoGE, itString, 2, 2, 2);
        // One slot is target, left and right operand, and it holds the text's reference. The
        // comparison must be finished before the slot is written, because the write releases that
        // text.
        f.Context.Local(2) = S(u"abc");
        f.Instruction->Execute(f.Context);
        EXPECT_TRUE(SameValue(f.Context.Local(2), B(true)));
    }
}

// For every type over a grid of operand pairs: NotEqual is Equal negated, GreaterEqual LessThan negated, GreaterThan
// LessEqual negated, wherever they answer; where one raises, the other raises the same.
TEST(CVNCompareInstruction, NegationPairsOverAGrid)
{
    // Stands in the grid beside an array built apart with the same element, so the pairs include
    // both equal and different identities.
    const TCVNValue array(TCVNValueArray{I(1)});
    // clang-format off
    const std::vector<TCVNValue> grid = {
        TCVNValue(), I(0), I(1), I(-1), I(65), I(Int64Min), I(Int64Max), I(int64_t(1) << 32),
        D(0.0), D(-0.0), D(1.5), D(-Infinity), D(Infinity), D(std::numeric_limits<double>::denorm_min()), D(65.0),
        S(u""), S(u"A"), S(u"a"), S(u"1"), S(u"65"), S(u"1.5"), S(u"true"), S(u"\U0001F600"),
        C(u'A'), C(u'a'), C(0xFFFF), B(false), B(true),
        array, TCVNValue(TCVNValueArray{I(1)}), TCVNValue(TCVNValueArray{}),
        TCVNValue(TCVNInstance{1, 1}), TCVNValue(TCVNInstance{1, 2}), TCVNValue(FakeMethod()),
        TCVNValue(FakeClass(1)), TCVNValue(FakeClass(2)), TCVNValue::ExtClass(5), TCVNValue::ExtInstance(5),
        TCVNValue(FakeRoutine(1)), TCVNValue::ExtMethod(FakeExtMethod())};
    // clang-format on
    const std::pair<uint8_t, uint8_t> pairs[] = {{eoEQ, eoNE}, {eoLT, eoGE}, {eoLE, eoGT}};
    const uint8_t types[] = {itInteger,  itDouble,      itString, itChar,     itBoolean, itVariant, itArray,
                             itInstance, itExtInstance, itClass,  itExtClass, itMethod,  itRoutine};
    // Counts the operand pairs that gave an answer. Pairs that raise are only checked for matching
    // errors, so a grid in which everything raised would otherwise pass unnoticed.
    int answered = 0;
    for (uint8_t type : types) {
        for (const auto& [operation, negation] : pairs) {
            // The tables are asked first because a type need not have every operation; a null
            // entry stands for a missing one.
            const TCVNInstructionClass* first =
                InstructionTables->GetBinaryInstruction(operation, type, ioLocal, ioLocal, ioLocal);
            const TCVNInstructionClass* second =
                InstructionTables->GetBinaryInstruction(negation, type, ioLocal, ioLocal, ioLocal);
            // An operation and its negation must both exist or both be missing. When both are
            // missing, the pair is skipped before a fixture is built for them.
            ASSERT_EQ(first == nullptr, second == nullptr);
            if (!first)
                continue;
            // Built once for each operation pair and used for all operand pairs: 40 values in the
            // grid make 1600 runs of each instruction.
            TBinaryFixture a(operation, type, 1, 2, 3), b(negation, type, 1, 2, 3);
            for (const TCVNValue& left : grid)
                for (const TCVNValue& right : grid) {
                    // Reduces a run to a text, 'T', 'F' or 'E ' with the message, so that answers
                    // and errors of the two instructions can be compared in the same way.
                    const auto run = [&left, &right](TBinaryFixture& AFixture) -> std::string {
                        AFixture.Context.Local(2) = left;
                        AFixture.Context.Local(3) = right;
                        try {
                            AFixture.Instruction->Execute(AFixture.Context);
                        } catch (const Exception& e) {
                            // Returns without reading the target, which after an error may still
                            // hold the answer of an earlier operand pair.
                            return std::string("E ") + e.what();
                        }
                        return AFixture.Context.Local(1).GetAsBoolean() ? "T" : "F";
                    };
                    const std::string x = run(a), y = run(b);
                    if (x[0] == 'E') {
                        EXPECT_EQ(x, y) << Describe(left) << " and " << Describe(right) << ", type " << int(type);
                        continue;
                    }
                    ++answered;
                    EXPECT_NE(x, y) << Describe(left) << " and " << Describe(right) << ", type " << int(type)
                                    << ", operation " << int(operation);
                }
        }
    }
    EXPECT_GT(answered, 3000);
}

// The order of every pair of texts from the String classes against Python comparing the texts' UTF-16-BE bytes
// (which orders by code unit, as the classes must): empty texts, prefixes, accented letters, U+0000, a surrogate
// pair against U+FFFF.
TEST(CVNCompareInstruction, StringOrderAgreesWithPython)
{
    // The shell prints a path when the interpreter exists and nothing when it does not. Its
    // absence fails the test rather than skipping it, so a machine without Python cannot seem to
    // have checked the order.
    if (cvntest::RunCommand("command -v python3").empty())
        FAIL() << "python3 is not installed";
    // clang-format off
    const std::vector<std::u16string> texts = {
        u"", u"a", u"ab", u"abc", u"abd", u"ABC", u"Abc", u"\u00E9", u"e\u0301", u"\u00C9t\u00E9", u"\u00E9t\u00E9",
        u"z", u"\uFFFF", u"\U0001F600", u"\U0001F600a", u"\uFF01", std::u16string(u"a\0", 2), u"\u00FF", u"\u0100",
        u"1", u"10", u"9"};
    // clang-format on
    // Each text as hexadecimal code units, the texts separated by commas; Python answers the sign of the
    // comparison of every pair.
    std::string input;
    for (const std::u16string& text : texts) {
        // The first text is empty, so at the second one the input is still empty although a comma
        // is due; the address comparison covers that. Without it the empty text would be lost, and
        // Python would answer for 21 texts instead of 22.
        if (!input.empty() || &text != &texts.front())
            input += ',';
        for (char16_t unit : text) {
            char hex[8];
            // Four digits for each unit, high byte first, are just the UTF-16-BE bytes: 'a' gives
            // 0061 and U+1F600 gives D83DDE00. Without the padding U+00E9 would become a single
            // byte and shift what follows.
            std::snprintf(hex, sizeof(hex), "%04X", unsigned(unit));
            input += hex;
        }
    }
    // Python compares bytes as unsigned numbers and puts a prefix first. (a>b)-(a<b) makes -1, 0
    // or 1 of it. The script uses single quotes only, as the shell receives it within double
    // quotes.
    const std::string script = "import sys\n"
                               "t=[bytes.fromhex(h) for h in sys.argv[1].split(',')]\n"
                               "print(' '.join(str((a>b)-(a<b)) for a in t for b in t))\n";
    const std::string output = cvntest::RunCommand("python3 -c \"" + script + "\" '" + input + "'");
    std::istringstream answers(output);
    // The order of this list must stay that of the expected answers below; both are read with the
    // same index.
    const uint8_t operations[] = {eoEQ, eoNE, eoGE, eoGT, eoLE, eoLT};
    std::vector<std::unique_ptr<TBinaryFixture>> owned;
    for (uint8_t op : operations)
        owned.push_back(std::make_unique<TBinaryFixture>(op, itString, 1, 2, 3));
    size_t pairs = 0;
    for (const std::u16string& left : texts)
        for (const std::u16string& right : texts) {
            int sign = 2;
            // The answers come row by row, with the left text in the outer loop as in the script,
            // so each read belongs to the current pair. If the command printed too little or
            // something else, the test stops and shows the output.
            ASSERT_TRUE(answers >> sign) << output;
            ++pairs;
            // One sign settles all six operations: for 'ab' against 'abc' it is -1, which makes
            // NotEqual, LessEqual and LessThan True and the other three False.
            const bool expected[] = {sign == 0, sign != 0, sign >= 0, sign > 0, sign <= 0, sign < 0};
            for (size_t i = 0; i < owned.size(); ++i) {
                TBinaryFixture& f = *owned[i];
                f.Context.Local(2) = S(left);
                f.Context.Local(3) = S(right);
                f.Instruction->Execute(f.Context);
                EXPECT_EQ(f.Context.Local(1).GetAsBoolean(), expected[i])
                    << UTF8(left) << " against " << UTF8(right) << ", operation " << int(operations[i]);
            }
        }
    EXPECT_EQ(pairs, texts.size() * texts.size());
}

} // namespace
