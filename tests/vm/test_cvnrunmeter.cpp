// The run meter of the value record: what strings and arrays charge as they are made and grown and credit as they go,
// and allocations past the budget, refused before they are made with the value left as it was.
#include <gtest/gtest.h>

#include <functional>

#include "vm/cvnrunlimits.h"
#include "vm/cvnvalue.h"

namespace {

TCVNValue IntegerArray(int ACount)
{
    TCVNValueArray elements;
    for (int i = 0; i < ACount; ++i)
        elements.emplace_back(i);
    return TCVNValue(std::move(elements));
}

} // namespace

TEST(CVNRunMeter, ValuesCreditWhatTheyCharged)
{
    std::atomic<uint8_t> interrupt{riNone};
    TCVNRunMeter meter(interrupt);
    meter.SetBudget(1 << 20);
    const TCVNRunMeterScope scope(&meter);
    {
        TCVNValue text(u"abc");
        int64_t used = CVNStringCost(3);
        EXPECT_EQ(meter.Used(), used);
        text.AppendString(u"def"); // in place
        EXPECT_EQ(meter.Used(), used = CVNStringCost(6));
        TCVNValue shared = text;
        EXPECT_EQ(meter.Used(), used);
        shared.SetStringChar(1, u'x'); // a copy of its own
        EXPECT_EQ(meter.Used(), used += CVNStringCost(6));
        shared.SetStringLength(100);
        EXPECT_EQ(meter.Used(), used += CVNStringCost(100) - CVNStringCost(6));
        shared.SetString(std::u16string_view(u"short")); // the storage is reused
        EXPECT_EQ(meter.Used(), used += CVNStringCost(5) - CVNStringCost(100));

        TCVNValue list;
        list.SetArrayLength(10);
        EXPECT_EQ(meter.Used(), used += CVNArrayCost(10));
        TCVNValue alias = list;
        alias.SetArrayLength(20); // storage of its own; the other keeps its 10
        EXPECT_EQ(meter.Used(), used += CVNArrayCost(20));
        list.InsertIntoArray(text, 0);
        EXPECT_EQ(meter.Used(), used += CVNArrayCost(11) - CVNArrayCost(10));
        list.DeleteFromArray(0, 3);
        EXPECT_EQ(meter.Used(), used += CVNArrayCost(8) - CVNArrayCost(11));
        alias.SetArrayValue(0, list); // shared, not copied
        EXPECT_EQ(meter.Used(), used);
        const TCVNValue copy = alias.CopyArray(-1, -1);
        EXPECT_EQ(meter.Used(), used += CVNArrayCost(20));
        const TCVNValue pieces = TCVNValue::SplitArray(u"ab,cd,ef", u",", 0);
        EXPECT_EQ(meter.Used(), used += CVNArrayCost(3) + 3 * CVNStringCost(2));
    }
    EXPECT_EQ(meter.Used(), 0);
}

TEST(CVNRunMeter, AllocationsPastTheBudgetAreRefusedBeforeTheyAreMade)
{
    std::atomic<uint8_t> interrupt{riNone};
    TCVNRunMeter meter(interrupt);
    meter.SetBudget(1000);
    // Made before the meter counts.
    TCVNValue text(u"keep");
    TCVNValue list = IntegerArray(2);
    TCVNValue nested = IntegerArray(100);
    for (int level = 0; level < 2; ++level) {
        TCVNValue outer;
        outer.SetArrayLength(100);
        for (int i = 0; i < 100; ++i)
            outer.SetArrayValue(i, nested);
        nested = outer;
    }
    const String big(4000, u'x');

    const TCVNRunMeterScope scope(&meter);
    const struct {
        const char* Name;
        std::function<void()> Operation;
    } refused[] = {
        {"string length", [&] { text.SetStringLength(2000000000); }},
        {"append", [&] { text.AppendString(big); }},
        {"string", [&] { text.SetString(big); }},
        {"array length", [&] { list.SetArrayLength(2000000000); }},
        {"insert", [&] { list.InsertIntoArray(nested, 0); }},
        {"copy", [&] { list = nested.CopyArray(-1, -1); }},
        {"split", [&] { list = TCVNValue::SplitArray(big, u"", 0); }},
        {"join", [&] { text.SetString(nested.JoinArray(big)); }},
        // Arrays that hold the same arrays again spell out a million elements.
        {"text of nested arrays", [&] { text.SetString(nested.GetAsString()); }},
    };
    for (const auto& operation : refused) {
        SCOPED_TRACE(operation.Name);
        interrupt.store(riNone);
        try {
            operation.Operation();
            ADD_FAILURE() << "not refused";
        } catch (const ECVNRunLimitException& e) {
            EXPECT_EQ(StringToUTF8(e.Message()), "Memory budget of 1000 bytes exceeded");
        }
        EXPECT_EQ(interrupt.load(), riMemory);
        EXPECT_EQ(text.GetAsString(), u"keep");
        EXPECT_EQ(list.GetArrayLength(), 2);
    }
    EXPECT_EQ(meter.Used(), 0);
}
