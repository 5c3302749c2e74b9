// Value lists and key values: capacity and ownership, search and sort, element-wise and key comparison, and the
// stream form.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "foundation/cvnexception.h"
#include "hlv/common/hlvenv.h"
#include "hlv/common/hlvstream.h"
#include "hlv/sql/hlvvalue.h"

namespace hlv {

namespace {

int FreedValues = 0;

// An Integer or VarChar value that counts its destruction.
class TCountedValue : public THLVContainedValue {
public:
    explicit TCountedValue(int32_t ADataType = HLV_TYPE_INTEGER) : THLVContainedValue(HLV_CHARSET_UNICODE)
    {
        SetDataType(ADataType);
    }
    ~TCountedValue() override { ++FreedValues; }
};

THLVValue* Integer(int32_t AValue)
{
    auto* value = new TCountedValue();
    value->SetAsInteger(AValue);
    return value;
}

THLVValue* NullInteger() { return new TCountedValue(); }

THLVValue* Text(std::u16string_view AValue)
{
    auto* value = new TCountedValue(HLV_TYPE_CHAR);
    value->SetAsString(AValue);
    return value;
}

// An owning list that creates Integer values where a stream needs them.
class TIntegerList : public THLVValues {
public:
    TIntegerList() : THLVValues(HLV_CHARSET_UNICODE) {}

protected:
    THLVValue* CreateValue(int32_t) override { return new TCountedValue(); }
};

class TReferenceList : public THLVValues {
public:
    TReferenceList() : THLVValues(HLV_CHARSET_UNICODE) {}

protected:
    bool GetOwnsValues() override { return false; }
};

// A key over columns with given collations and directions.
class TKey : public THLVKeyValues {
public:
    TKey(std::vector<bool> ADescending, int32_t ACollation = 0)
        : THLVKeyValues(HLV_CHARSET_UNICODE), FDescending(std::move(ADescending)), FCollation(ACollation)
    {
    }
    int32_t GetColumnCollation(int32_t) override { return FCollation; }
    bool GetColumnDescending(int32_t AIndex) override { return FDescending.at(static_cast<size_t>(AIndex)); }
    int32_t GetRowID() override { return FRowID; }
    void SetRowID(int32_t AValue) override { FRowID = AValue; }

private:
    std::vector<bool> FDescending;
    int32_t FCollation;
    int32_t FRowID = 0;
};

String Texts(THLVValues& AList)
{
    String out;
    for (int32_t i = 0; i < AList.Count(); ++i)
        out += (i > 0 ? u"," : u"") + (AList[i].Null() ? String(u"NULL") : AList[i].AsString());
    return out;
}

} // namespace

TEST(HLVValues, CapacityAndOwnership)
{
    FreedValues = 0;
    {
        TIntegerList list;
        list.SetCapacity(1);
        EXPECT_EQ(list.Capacity(), 8);
        list.SetCapacity(9);
        EXPECT_EQ(list.Capacity(), 16);
        for (int32_t i = 0; i < 10; ++i)
            list.Add(Integer(i));
        list.SetCapacity(3);
        EXPECT_EQ(list.Capacity(), 8);
        EXPECT_EQ(list.Count(), 8);
        EXPECT_EQ(FreedValues, 2);
        // Delete never frees, even in an owning list: the caller takes the value.
        std::unique_ptr<THLVValue> last(list.Items(7));
        list.Delete(7);
        EXPECT_EQ(list.Count(), 7);
        EXPECT_EQ(last->AsInteger(), 7);
        list.Insert(0, Integer(-1));
        EXPECT_EQ(Texts(list), u"-1,0,1,2,3,4,5,6");
        EXPECT_THROW(list.Items(8), Exception);
        EXPECT_THROW(list.Insert(9, nullptr), Exception);
        list.Clear();
        EXPECT_EQ(Texts(list), u"NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL");
    }
    EXPECT_EQ(FreedValues, 2 + 1 + 8); // the deleted value freed by its owner here, the rest by the list

    // A list that only refers takes references on Assign and frees nothing.
    FreedValues = 0;
    TIntegerList owner;
    owner.Add(Integer(1));
    owner.Add(Integer(2));
    {
        TReferenceList references;
        references.Assign(owner);
        EXPECT_EQ(references.Count(), 2);
        EXPECT_EQ(&references[1], &owner[1]);
        references.DeleteAll();
        EXPECT_EQ(references.Count(), 0);
    }
    EXPECT_EQ(FreedValues, 0);
    // An owning list assigns value by value over the shorter count.
    TIntegerList copy;
    copy.Add(Integer(9));
    copy.Assign(owner);
    EXPECT_EQ(Texts(copy), u"1");
}

TEST(HLVValues, FindSortAndCompare)
{
    TIntegerList list;
    for (int32_t v : {10, 20, 30})
        list.Add(Integer(v));
    struct TCase {
        int32_t Value, Result, Index;
    };
    for (const TCase& c : {TCase{25, 1, 2}, TCase{35, -1, 3}, TCase{20, 0, 1}, TCase{5, 1, 0}, TCase{10, 0, 0}}) {
        std::unique_ptr<THLVValue> probe(Integer(c.Value));
        int32_t index = -1;
        EXPECT_EQ(list.FindValue(*probe, 0, index), c.Result) << c.Value;
        EXPECT_EQ(index, c.Index) << c.Value;
    }
    TIntegerList empty;
    std::unique_ptr<THLVValue> probe(Integer(1));
    int32_t index = -1;
    EXPECT_EQ(empty.FindValue(*probe, 0, index), 1);
    EXPECT_EQ(index, 0);

    // Sorting puts NULL first; the sorted list is searchable; many equal and random values sort too.
    TIntegerList unsorted;
    for (int32_t v : {5, 3, 9, 1})
        unsorted.Add(Integer(v));
    unsorted.Add(NullInteger());
    unsorted.Add(Integer(3));
    unsorted.Sort(0);
    EXPECT_EQ(Texts(unsorted), u"NULL,1,3,3,5,9");
    std::mt19937 random(7);
    TIntegerList many;
    for (int i = 0; i < 2000; ++i)
        many.Add(Integer(static_cast<int32_t>(random() % 50)));
    many.Sort(0);
    for (int32_t i = 1; i < many.Count(); ++i)
        ASSERT_LE(many[i - 1].AsInteger(), many[i].AsInteger());
    std::unique_ptr<THLVValue> missing(Integer(50));
    EXPECT_EQ(many.FindValue(*missing, 0, index), -1);
    EXPECT_EQ(index, 2000);

    // Text under a collation: the case-insensitive collation finds any spelling.
    TIntegerList words;
    for (const char16_t* w : {u"pear", u"Apple", u"fig"})
        words.Add(Text(w));
    const int32_t caseInsensitive = 1 << HLV_COLLATION_CASE_INSENSITIVE;
    words.Sort(caseInsensitive);
    EXPECT_EQ(Texts(words), u"Apple,fig,pear");
    std::unique_ptr<THLVValue> word(Text(u"APPLE"));
    EXPECT_EQ(words.FindValue(*word, caseInsensitive, index), 0);
    EXPECT_EQ(words.FindValue(*word, 0, index), 1); // "APPLE" sorts before "Apple" ordinally
    EXPECT_EQ(index, 0);

    // Element-wise comparison over the shorter list.
    TIntegerList a, b;
    a.Add(Integer(1));
    a.Add(Integer(2));
    b.Add(Integer(1));
    b.Add(Integer(2));
    b.Add(Integer(3));
    EXPECT_EQ(a.Compare(b, 0, false), 0);
    b[1].SetAsInteger(5);
    EXPECT_EQ(a.Compare(b, 0, false), -1);
    a[0].SetNull(true);
    EXPECT_EQ(a.Compare(b, 0, false), -1);
}

TEST(HLVValues, KeyValues)
{
    TKey emptyKey({false});
    TKey other({false});
    std::unique_ptr<THLVValue> five(Integer(5)), three(Integer(3));
    other.Add(three.get());
    EXPECT_EQ(emptyKey.Compare(other, 0, false), -1);

    // A descending first column orders 5 before 3.
    TKey high({true}), low({true});
    high.Add(five.get());
    low.Add(three.get());
    EXPECT_EQ(high.Compare(low, 0, false), -1);
    EXPECT_EQ(low.Compare(high, 0, false), 1);

    // A partial length applies to the last column only.
    std::unique_ptr<THLVValue> abcd(Text(u"abcd")), abcx(Text(u"abcX")), xy1(Text(u"xy1")), xy2(Text(u"xy2"));
    TKey left({false, false}), right({false, false});
    left.Add(abcd.get());
    left.Add(xy1.get());
    right.Add(abcx.get());
    right.Add(xy2.get());
    EXPECT_EQ(left.Compare(right, 3, false), 1); // the first column is compared whole
    TKey left2({false, false}), right2({false, false});
    left2.Add(xy1.get());
    left2.Add(abcd.get());
    right2.Add(xy1.get());
    right2.Add(abcx.get());
    EXPECT_EQ(left2.Compare(right2, 3, false), 0);
    EXPECT_EQ(left2.Compare(right2, 0, false), 1);
    // The column's collation and case: "ABCD" equals "abcd" under a case-insensitive column.
    std::unique_ptr<THLVValue> upper(Text(u"ABCD"));
    TKey ci({false}, 1 << HLV_COLLATION_CASE_INSENSITIVE), ci2({false}, 1 << HLV_COLLATION_CASE_INSENSITIVE);
    ci.Add(abcd.get());
    ci2.Add(upper.get());
    EXPECT_EQ(ci.Compare(ci2, 0, false), 0);
    EXPECT_EQ(left.Compare(right, 0, true), -1); // "ABCD" before "ABCX" once case does not count

    // Assign takes the references and the row ID; the stream form ends with the row ID.
    high.SetRowID(42);
    TKey copy({true});
    copy.Assign(high);
    EXPECT_EQ(copy.RowID(), 42);
    EXPECT_EQ(&copy[0], five.get());
    THLVMemoryStream stream(HLV_CHARSET_UNICODE);
    high.Save(stream);
    EXPECT_EQ(stream.Size(), 4 + 5 + 4);
    stream.SetPosition(0);
    std::unique_ptr<THLVValue> target(Integer(0));
    TKey loaded({true});
    loaded.Add(target.get());
    loaded.Load(stream);
    EXPECT_EQ(loaded.RowID(), 42);
    EXPECT_EQ(target->AsInteger(), 5);
}

TEST(HLVValues, StreamForm)
{
    TIntegerList list;
    list.Add(NullInteger());
    list.Add(Integer(7));
    THLVMemoryStream stream(HLV_CHARSET_UNICODE);
    list.Save(stream);
    const uint8_t expected[] = {0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x07, 0x00, 0x00, 0x00};
    ASSERT_EQ(stream.Size(), static_cast<int64_t>(sizeof(expected)));
    EXPECT_EQ(std::memcmp(stream.Memory(), expected, sizeof(expected)), 0);

    // Loading creates the values an owning list lacks and drops the ones it has too many of.
    TIntegerList loaded;
    stream.SetPosition(0);
    loaded.Load(stream);
    EXPECT_EQ(Texts(loaded), u"NULL,7");
    TIntegerList longer;
    for (int32_t v : {1, 2, 3})
        longer.Add(Integer(v));
    stream.SetPosition(0);
    longer.Load(stream);
    EXPECT_EQ(Texts(longer), u"NULL,7");

    // A list that does not own its values needs one at every position; damaged counts are refused.
    TReferenceList references;
    stream.SetPosition(0);
    EXPECT_THROW(references.Load(stream), Exception);
    THLVMemoryStream damaged(HLV_CHARSET_UNICODE);
    damaged.WriteInteger(1000000);
    damaged.SetPosition(0);
    EXPECT_THROW(loaded.Load(damaged), Exception);
    THLVValues plain(HLV_CHARSET_UNICODE);
    stream.SetPosition(0);
    EXPECT_THROW(plain.Load(stream), Exception); // the base list creates no values
}

} // namespace hlv
