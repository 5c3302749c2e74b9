// Value record: string and array operations, sharing of array storage, Copy, Delete, Insert, Join and Split.
#include <gtest/gtest.h>

#include "tests/vm/vmtesthelpers.h"
#include "vm/cvnvalue.h"

using namespace vmtest;

namespace {

// Copies of a value share the storage of its string or array, and the tests fix what that means
// for each kind. Writing a character into a shared String copies it first, while writing an array
// element reaches every holder; changing the length, deleting or inserting parts an array from its
// sharers. Positions start at 1 in Strings and at 0 in arrays. Ints and Strs build the arrays for
// the cases, which are then checked by text, length or element. The last tests cover an array that
// contains itself and a chain of a million nested ones.
TCVNValue Ints(std::initializer_list<int> AValues)
{
    TCVNValueArray elements;
    for (int v : AValues)
        elements.emplace_back(v);
    return TCVNValue(std::move(elements));
}

// Each literal becomes a String element, even one of a single character. Char elements have to be
// built by hand, as in the SplitArray case with an empty separator.
TCVNValue Strs(std::initializer_list<const char16_t*> AValues)
{
    TCVNValueArray elements;
    for (const char16_t* v : AValues)
        elements.emplace_back(v);
    return TCVNValue(std::move(elements));
}

// ---- Strings ----------------------------------------------------------------------------------------------------

TEST(CVNValueString, LengthAndCharacters)
{
    EXPECT_EQ(TCVNValue(u"abc").GetStringLength(), 3);
    EXPECT_EQ(TCVNValue(u'x').GetStringLength(), 1);
    // An Integer can be read as a String, but it is not converted just to be measured.
    ExpectError([] { TCVNValue(5).GetStringLength(); }, u"Value conversion error");
    ExpectError([] { TCVNValue().GetStringLength(); }, u"Value is undefined");

    const TCVNValue text(u"abc");
    EXPECT_EQ(text.GetStringChar(1), u'a');
    EXPECT_EQ(text.GetStringChar(3), u'c');
    ExpectError([&] { text.GetStringChar(0); }, u"Index out of bounds (0)");
    ExpectError([&] { text.GetStringChar(4); }, u"Index out of bounds (4)");
    // A Char has length 1 but no position 1: only a String can be indexed.
    ExpectError([] { TCVNValue(u'x').GetStringChar(1); }, u"Index out of bounds (1)");
    // A 64-bit index is reported whole, never wrapped to a valid position.
    ExpectError([&] { text.GetStringChar(int64_t(1) << 32 | 1); }, u"Index out of bounds (4294967297)");
}

// Copying a record only adds a holder, so the write has to part the two first. The count of 1
// shows that copy has let go of the original's storage. A write past the end fails and changes
// nothing.
TEST(CVNValueString, WritesCopyASharedString)
{
    const TCVNValue original(u"shared");
    TCVNValue copy = original;
    copy.SetStringChar(1, u'S');
    EXPECT_EQ(copy.GetStringValue(), u"Shared");
    EXPECT_EQ(original.GetStringValue(), u"shared");
    EXPECT_EQ(original.GetSharedCount(), 1);
    ExpectError([&] { copy.SetStringChar(7, u'!'); }, u"Index out of bounds (7)");
    EXPECT_EQ(copy.GetStringValue(), u"Shared");
}

// The result is a String whatever the value was before. A Char keeps its character, an Integer or
// Undefined starts from empty text, and a negative length counts as 0. Only Prefix is compared, so
// what fills the added positions is left open.
TEST(CVNValueString, SetStringLength)
{
    struct Case {
        const char* Name;
        TCVNValue Start;
        int64_t Length;
        String Prefix;
    };
    const Case cases[] = {
        {"Char 'x' to 3", TCVNValue(u'x'), 3, u"x"},
        {"Integer to 3", TCVNValue(42), 3, u""},
        {"Undefined to 2", TCVNValue(), 2, u""},
        {"cut 'abcdef' to 2", TCVNValue(u"abcdef"), 2, u"ab"},
        {"'abc' to -1", TCVNValue(u"abc"), -1, u""},
    };
    for (const Case& c : cases) {
        TCVNValue value = c.Start;
        value.SetStringLength(c.Length);
        ASSERT_EQ(value.GetType(), evtString) << c.Name;
        EXPECT_EQ(value.GetStringLength(), std::max<int64_t>(c.Length, 0)) << c.Name;
        EXPECT_EQ(value.GetStringValue().substr(0, c.Prefix.size()), c.Prefix) << c.Name;
    }
    // Lengthening a shared string leaves the other holder alone.
    const TCVNValue original(u"ab");
    TCVNValue copy = original;
    copy.SetStringLength(4);
    EXPECT_EQ(original.GetStringValue(), u"ab");
}

// ---- Array sharing ----------------------------------------------------------------------------------------------

TEST(CVNValueArray, ElementWritesAreSharedLengthChangesAreNot)
{
    TCVNValue a = Ints({1, 2, 3});
    TCVNValue b = a;
    // No copy is made here, unlike for a String: b writes into the storage that a holds too, so
    // even the type of the element changes for both.
    b.SetArrayValue(0, TCVNValue(u"changed"));
    TCVNValue element;
    a.GetArrayValue(0, element);
    EXPECT_EQ(element.GetStringValue(), u"changed");

    // Gives b storage of its own, with the old elements and two Undefined ones. The later write of
    // 99 through b therefore leaves the 2 in a.
    b.SetArrayLength(5);
    EXPECT_EQ(a.GetArrayLength(), 3);
    EXPECT_EQ(b.GetArrayLength(), 5);
    b.GetArrayValue(4, element);
    EXPECT_TRUE(element.IsUndefined());
    b.SetArrayValue(1, TCVNValue(99));
    a.GetArrayValue(1, element);
    EXPECT_EQ(element.GetAsInteger(), 2);

    // Deleting from a sharer never changes the other.
    TCVNValue c = a;
    c.DeleteFromArray(0, 1);
    EXPECT_EQ(a.GetArrayLength(), 3);
    EXPECT_EQ(c.GetArrayLength(), 2);

    // SetLength to the same length still unshares.
    TCVNValue d = a;
    d.SetArrayLength(3);
    // If d still shared the storage, this 7 would replace the 3 in a.
    d.SetArrayValue(2, TCVNValue(7));
    a.GetArrayValue(2, element);
    EXPECT_EQ(element.GetAsInteger(), 3);
}

TEST(CVNValueArray, LengthAndIndexChecks)
{
    TCVNValue value(5);
    ExpectError([&] { value.GetArrayLength(); }, u"Value conversion error");
    // The negative length is refused, but the value has become an array by then: the Integer 5 is
    // gone and an empty array remains.
    ExpectError([&] { value.SetArrayLength(-1); }, u"Range check error");
    EXPECT_EQ(value.GetType(), evtArray);
    EXPECT_EQ(value.GetArrayLength(), 0);
    value.SetArrayLength(2);
    EXPECT_EQ(value.GetArrayLength(), 2);
    value.SetArrayLength(0);
    EXPECT_TRUE(value.IsNil());

    const TCVNValue array = Ints({10, 20});
    // Filled beforehand, so that a failed read that still wrote to its output would be noticed.
    TCVNValue out(u"kept");
    ExpectError([&] { array.GetArrayValue(2, out); }, u"Index out of bounds (2)");
    ExpectError([&] { array.GetArrayValue(-1, out); }, u"Index out of bounds (-1)");
    ExpectError([&] { TCVNValue(TCVNValueArray{}).CheckArrayIndex(0); }, u"Index out of bounds (0)");
    // A value that is not an array is treated as one of length 0, so this is an index error and
    // not a conversion error.
    ExpectError([&] { TCVNValue(u"ab").CheckArrayIndex(0); }, u"Index out of bounds (0)");
    EXPECT_EQ(out.GetStringValue(), u"kept");

    TCVNValue writable = array;
    pCVNValue ref = nullptr;
    // Yields a pointer into the shared storage without copying it, so the write below also shows
    // in array, although that record is const. The pointer is good only as long as that storage
    // exists.
    writable.GetArrayValueRef(1, ref);
    ref->SetInteger(21);
    array.GetArrayValue(1, out);
    EXPECT_EQ(out.GetAsInteger(), 21);
}

// Index -1 means the whole array, and a count of 0 does not reduce it. With a valid index, a count
// of -1 runs to the end, a lower one copies nothing and a large one is clipped: index 2 with count
// 100 gives two elements. An index equal to the length is an error.
TEST(CVNValueArray, CopyArray)
{
    const TCVNValue nested = Ints({9});
    const TCVNValue array(TCVNValueArray{TCVNValue(0), TCVNValue(1), TCVNValue(2), nested});
    struct Case {
        const char* Name;
        int64_t Index, Count;
        int Length; // -1: an error is expected
    };
    const Case cases[] = {
        {"all", -1, 0, 4}, {"from 1 to the end", 1, -1, 3}, {"two from 1", 1, 2, 2},
        {"count clipped", 2, 100, 2}, {"count 0", 1, 0, 0}, {"count below -1", 1, -5, 0},
        {"index 4", 4, 1, -1}, {"index -2", -2, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Length < 0) {
            ExpectError([&] { array.CopyArray(c.Index, c.Count); },
                        FormatMessageParams(u"Index out of bounds (%s)", {IntToStr(c.Index)}));
            continue;
        }
        const TCVNValue copy = array.CopyArray(c.Index, c.Count);
        ASSERT_EQ(copy.GetType(), evtArray);
        EXPECT_EQ(copy.GetArrayLength(), c.Length);
        // Equality of arrays asks for the same storage, so even the full copy, with the same
        // elements, must differ from its source.
        EXPECT_FALSE(c.Length > 0 && TCVNValue::Equality(copy, array)); // new storage
    }
    // Element copies are new records, but nested arrays stay shared.
    TCVNValue copy = array.CopyArray(-1, 0);
    copy.SetArrayValue(0, TCVNValue(100));
    TCVNValue element;
    array.GetArrayValue(0, element);
    EXPECT_EQ(element.GetAsInteger(), 0);
    copy.GetArrayValue(3, element);
    // Equal means the same storage here as well: the copy goes one level deep.
    EXPECT_TRUE(TCVNValue::Equality(element, nested));

    EXPECT_EQ(TCVNValue(TCVNValueArray{}).CopyArray(-1, -1).GetArrayLength(), 0);
    ExpectError([] { TCVNValue(TCVNValueArray{}).CopyArray(0, -1); }, u"Index out of bounds (0)");
    // A value that is not an array copies as an empty one with index -1.
    EXPECT_EQ(TCVNValue(u"text").CopyArray(-1, -1).GetArrayLength(), 0);
}

// Count works as in CopyArray, but index -1 is out of bounds here; deleting everything takes index
// 0 with count -1. Index 2 with count 10 is clipped to the two elements left and gives [0, 1]. A
// failed call leaves the length unchanged.
TEST(CVNValueArray, DeleteFromArray)
{
    struct Case {
        const char* Name;
        int64_t Index, Count;
        String Text;
    };
    const Case cases[] = {
        {"to the end", 1, -1, u"[0]"},   {"one", 1, 1, u"[0, 2, 3]"},   {"clipped", 2, 10, u"[0, 1]"},
        {"count 0", 1, 0, u"[0, 1, 2, 3]"}, {"below -1", 1, -2, u"[0, 1, 2, 3]"}, {"everything", 0, -1, u"[]"},
    };
    for (const Case& c : cases) {
        TCVNValue array = Ints({0, 1, 2, 3});
        array.DeleteFromArray(c.Index, c.Count);
        EXPECT_EQ(UTF8(array.GetAsString()), UTF8(c.Text)) << c.Name;
    }
    TCVNValue array = Ints({0, 1});
    ExpectError([&] { array.DeleteFromArray(2, 1); }, u"Index out of bounds (2)");
    ExpectError([&] { array.DeleteFromArray(-1, 1); }, u"Index out of bounds (-1)");
    EXPECT_EQ(array.GetArrayLength(), 2);
    array.DeleteFromArray(0, 2);
    EXPECT_TRUE(array.IsNil());
}

// An index beyond the end is taken as the length, so 50 appends; only a negative one is an error.
// An array is spread out and does not become a single nested element.
TEST(CVNValueArray, InsertIntoArray)
{
    struct Case {
        const char* Name;
        TCVNValue Inserted;
        int64_t Index;
        String Text;
    };
    const Case cases[] = {
        {"at 0", TCVNValue(9), 0, u"[9, 1, 2]"},
        {"at 1", TCVNValue(9), 1, u"[1, 9, 2]"},
        {"at the length appends", TCVNValue(9), 2, u"[1, 2, 9]"},
        {"beyond the length appends", TCVNValue(9), 50, u"[1, 2, 9]"},
        {"an array inserts its elements", Ints({7, 8}), 1, u"[1, 7, 8, 2]"},
        {"an empty array inserts nothing", TCVNValue(TCVNValueArray{}), 0, u"[1, 2]"},
    };
    for (const Case& c : cases) {
        TCVNValue array = Ints({1, 2});
        const TCVNValue other = array;
        array.InsertIntoArray(c.Inserted, c.Index);
        EXPECT_EQ(UTF8(array.GetAsString()), UTF8(c.Text)) << c.Name;
        EXPECT_EQ(other.GetArrayLength(), 2) << c.Name; // the other sharer keeps its length
    }
    TCVNValue array = Ints({1, 2});
    ExpectError([&] { array.InsertIntoArray(TCVNValue(3), -1); }, u"Index out of bounds (-1)");
    // Into itself: the elements as they were before the insertion.
    array.InsertIntoArray(array, 1);
    EXPECT_EQ(UTF8(array.GetAsString()), "[1, 1, 2, 2]");
    TCVNValue empty(TCVNValueArray{});
    empty.InsertIntoArray(TCVNValue(u"x"), 0);
    EXPECT_EQ(UTF8(empty.GetAsString()), "[x]");
    // A value that is not an array cannot receive elements.
    TCVNValue number(1);
    ExpectError([&] { number.InsertIntoArray(TCVNValue(2), 0); }, u"Value conversion error");
}

// JoinArray reads each element as text, so different types can be mixed, but one element without a
// text fails the whole join.
TEST(CVNValueArray, JoinAndSplit)
{
    EXPECT_EQ(UTF8(Strs({u"a", u"b", u"c"}).JoinArray(u", ")), "a, b, c");
    EXPECT_EQ(UTF8(TCVNValue(TCVNValueArray{TCVNValue(1), TCVNValue(true), TCVNValue(u'z')}).JoinArray(u"")), "1Truez");
    EXPECT_EQ(UTF8(TCVNValue(TCVNValueArray{}).JoinArray(u"-")), "");
    ExpectError([] { TCVNValue(TCVNValueArray{TCVNValue(TCVNInstance{1, 1})}).JoinArray(u","); },
                u"Value conversion error");

    struct Case {
        const char16_t* Text;
        const char16_t* Separator;
        int64_t MaxLength;
        TCVNValue Pieces;
    };
    // An empty piece is kept at the front or in the middle but dropped after a final separator. A
    // MaxLength of 2 keeps two pieces and discards the rest, while 0 and -1 set no limit. With an
    // empty separator the text falls into Chars and the limit has no effect: 'abc' with 1 still
    // gives three.
    const Case cases[] = {
        {u"a,,b,", u",", 0, Strs({u"a", u"", u"b"})},
        {u"a,b,c", u",", 2, Strs({u"a", u"b"})},
        {u",a", u",", 0, Strs({u"", u"a"})},
        {u"a--b--c", u"--", -1, Strs({u"a", u"b", u"c"})},
        {u"aXb", u"x", 0, Strs({u"aXb"})},
        {u"", u",", 0, TCVNValue(TCVNValueArray{})},
        {u"abc", u"", 1, TCVNValue(TCVNValueArray{TCVNValue(u'a'), TCVNValue(u'b'), TCVNValue(u'c')})},
    };
    for (const Case& c : cases) {
        const TCVNValue pieces = TCVNValue::SplitArray(c.Text, c.Separator, c.MaxLength);
        EXPECT_TRUE(SameValue(pieces, c.Pieces)) << UTF8(c.Text) << " by '" << UTF8(c.Separator) << "': "
                                                 << Describe(pieces);
    }
}

// ---- Arrays that contain themselves or nest deeply --------------------------------------------------------------

TEST(CVNValueArray, ASelfContainingArrayHasNoTextButDoesNotCrash)
{
    TCVNValue array = Ints({1});
    array.SetArrayValue(0, array); // the element shares the array's own storage
    String text = u"x";
    // Converting the element means converting the array again, so without a stop the conversion
    // would never end.
    ExpectError([&] { array.ConvertToString(text); }, u"Value conversion error");
    EXPECT_TRUE(text.empty());
    ExpectError([&] { array.JoinArray(u","); }, u"Value conversion error");
    // Break the cycle so the storage is freed.
    array.SetArrayValue(0, TCVNValue());
}

TEST(CVNValueArray, DeeplyNestedArraysAreReleasedWithoutRecursion)
{
    TCVNValue chain(TCVNValueArray{});
    for (int i = 0; i < 1000000; ++i) {
        TCVNValueArray holder(1);
        // Moving leaves each nested array with a single holder, so releasing the outermost one has
        // to go down through all the levels.
        holder[0] = std::move(chain);
        // The old chain now sits inside holder, so chain is free to take holder as its new value;
        // each pass adds one level.
        chain.SetArray(std::move(holder));
    }
    chain.Undefine(); // frees a million nested arrays; a recursive release would overflow the stack
    EXPECT_TRUE(chain.IsUndefined());
}

} // namespace
