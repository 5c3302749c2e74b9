// TCVNValueHashTable: case-insensitive keys, deletion by an undefined value, sorted keys and bucket growth.
#include <gtest/gtest.h>

#include "tests/vm/vmtesthelpers.h"
#include "vm/cvnvaluetable.h"

using namespace vmtest;

namespace {

TEST(CVNValueHashTable, KeysIgnoreLetterCase)
{
    TCVNValueHashTable table(128);
    table.SetValue(u"Key", TCVNValue(1));
    table.SetValue(u"KEY", TCVNValue(2));
    // U+00E9 is not a plain e, so this adds a second entry, while KEY above only replaced the
    // value 1 with 2.
    table.SetValue(u"k\u00E9y", TCVNValue(3));
    EXPECT_EQ(table.Count(), 2);
    EXPECT_TRUE(table.ValueExists(u"key"));
    EXPECT_EQ(table.GetValue(u"kEy").GetAsInteger(), 2);
    EXPECT_EQ(table.GetValue(u"K\u00C9Y").GetAsInteger(), 3); // folding is not limited to ASCII
    // Starts out defined, so the checks below prove that a failed lookup overwrites its output
    // with undefined.
    TCVNValue value(u"previous");
    EXPECT_FALSE(table.GetValue(u"absent", value));
    EXPECT_TRUE(value.IsUndefined());
    EXPECT_TRUE(table.GetValue(u"absent").IsUndefined());
    // Keys are reported in folded upper case, not as written; KEY comes first because E (0x45)
    // sorts below U+00C9.
    EXPECT_TRUE(SameValue(table.GetKeys(), TCVNValue(TCVNValueArray{TCVNValue(u"KEY"), TCVNValue(u"K\u00C9Y")})));
}

TEST(CVNValueHashTable, AnUndefinedValueDeletesTheKey)
{
    TCVNValueHashTable table(128);
    table.SetValue(u"Name", TCVNValue(u"value"));
    table.SetValue(u"Other", TCVNValue(true));
    table.SetValue(u"NAME", TCVNValue());
    EXPECT_EQ(table.Count(), 1);
    EXPECT_FALSE(table.ValueExists(u"name"));
    EXPECT_TRUE(table.GetValue(u"name").IsUndefined());
    // Deleting an absent key changes nothing.
    table.DeleteValue(u"missing");
    // Storing undefined under an absent key must not create an entry, so the count stays 1.
    table.SetValue(u"missing", TCVNValue());
    EXPECT_EQ(table.Count(), 1);
    table.DeleteValue(u"other");
    EXPECT_EQ(table.Count(), 0);
    EXPECT_TRUE(SameValue(table.GetKeys(), TCVNValue(TCVNValueArray{})));
}

TEST(CVNValueHashTable, KeysComeBackSortedAndValuesStayWithTheirKeys)
{
    // One bucket holds every key, so deletion order within a bucket is visible.
    TCVNValueHashTable table(1);
    table.SetValue(u"b", TCVNValue(2));
    table.SetValue(u"a", TCVNValue(1));
    table.SetValue(u"c", TCVNValue(3));
    // Removes the entry stored first, in a different case; a and c must still find their own
    // values afterwards.
    table.DeleteValue(u"B");
    EXPECT_EQ(table.GetValue(u"a").GetAsInteger(), 1);
    EXPECT_EQ(table.GetValue(u"c").GetAsInteger(), 3);
    EXPECT_EQ(UTF8(table.GetKeys().GetAsString()), "[A, C]");

    TCVNValueHashTable wide(7);
    for (const char16_t* key : {u"zeta", u"Alpha", u"mu", u"beta", u"_x"})
        wide.SetValue(key, TCVNValue(key));
    // The underscore (0x5F) sorts after Z (0x5A) because the keys are upper case; against
    // lower-case letters, from 0x61, it would come first.
    EXPECT_EQ(UTF8(wide.GetKeys().GetAsString()), "[ALPHA, BETA, MU, ZETA, _X]");
    // Only the key is folded; the stored text keeps its case.
    EXPECT_EQ(UTF8(wide.GetValue(u"ALPHA").GetAsString()), "Alpha");
}

TEST(CVNValueHashTable, BucketsGrowInBlocksAndClearKeepsThem)
{
    TCVNValueHashTable table(1);
    // With a single bucket, entries 0 to 31 fill the first block of 32, and the 33rd (i = 32)
    // raises the capacity to 64.
    for (int i = 0; i < 33; ++i) {
        table.SetValue(u"k" + IntToStr(i), TCVNValue(i));
        EXPECT_EQ(table.FindBucket(u"k0")->Capacity(), i < 32 ? 32 : 64);
    }
    EXPECT_EQ(table.Count(), 33);
    EXPECT_EQ(table.GetValue(u"K32").GetAsInteger(), 32);

    // Kept outside the table so that its share count can show, after Clear, that this variable is
    // the only holder left.
    const TCVNValue text(u"held by the table");
    table.SetValue(u"text", text);
    table.Clear();
    EXPECT_EQ(table.Count(), 0);
    EXPECT_EQ(text.GetSharedCount(), 1); // cleared entries release their values
    EXPECT_FALSE(table.ValueExists(u"k1"));
    EXPECT_EQ(table.FindBucket(u"k0")->Capacity(), 64);
    table.SetValue(u"again", TCVNValue(1));
    EXPECT_EQ(table.Count(), 1);
}

} // namespace
