// Engine base: exception messages, counters, rounding and byte helpers.
#include <gtest/gtest.h>

#include <cmath>

#include "hlv/common/hlvcommon.h"
#include "hlv/common/hlverror.h"

namespace hlv {

// Pins down the edge cases of the engine's base helpers: error text, wrapping counters, decimal
// rounding and raw byte work. The tests share no state, and each feeds literal inputs to free
// functions or a local exception and compares exact results. Out-of-range input is expected to
// throw rather than return a substitute value.
TEST(HLVCommon, ExceptionPrefixByCode)
{
    struct TCase {
        int32_t Code;
        const char16_t* Shown;
    };
    // The prefix appears for codes 1 to 9999 only; 0, -1 and 10000 sit just outside and show the
    // bare text.
    const TCase cases[] = {{1, u"Halvex Error #1 x"},       {401, u"Halvex Error #401 x"}, {9999, u"Halvex Error #9999 x"},
                           {0, u"x"},                       {-1, u"x"},                    {10000, u"x"}};
    for (const auto& c : cases) {
        EHLVException e(c.Code, u"x");
        EXPECT_EQ(e.Message(), c.Shown);
        EXPECT_EQ(e.ErrorMsg(), u"x");
        EXPECT_EQ(e.ErrorCode(), c.Code);
        EXPECT_EQ(e.ErrorLine(), 0);
        EXPECT_EQ(e.ErrorColumn(), 0);
    }
    EHLVException located(900, u"m", 3, 7);
    EXPECT_EQ(located.ErrorLine(), 3);
    EXPECT_EQ(located.ErrorColumn(), 7);
    try {
        // The list fills the message's placeholders in order, here the object kind and then its
        // name.
        RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST, {u"table", u"x"});
        FAIL();
    } catch (const EHLVException& e) {
        EXPECT_EQ(e.Message(), u"Halvex Error #401 The table x does not exist");
    }
    EXPECT_THROW(RaiseAbort(u"stop"), EHLVAbortException);
}

TEST(HLVCommon, Counters)
{
    int32_t counter = INT32_MAX;
    // A step past INT32_MAX restarts from zero plus the step, so 5 comes back instead of a
    // negative number.
    EXPECT_EQ(WrapIncrement(counter, 5), 5);
    EXPECT_EQ(WrapIncrement(counter, 5), 10);
    std::atomic<int32_t> atomicCounter{INT32_MAX};
    EXPECT_EQ(InterlockedWrapIncrement(atomicCounter, 1), 1);
    EXPECT_EQ(InterlockedWrapIncrement(atomicCounter, 1), 2);
    // The new value comes before the expected one, and the return is the value held beforehand.
    // Here 3 does not match 2, so nothing is stored; the later call expects 2 and stores 9.
    EXPECT_EQ(InterlockedCompareExchange(atomicCounter, 9, 3), 2);
    EXPECT_EQ(atomicCounter.load(), 2);
    EXPECT_EQ(InterlockedCompareExchange(atomicCounter, 9, 2), 2);
    EXPECT_EQ(atomicCounter.load(), 9);
}

TEST(HLVCommon, Rounding)
{
    EXPECT_DOUBLE_EQ(RoundFloat(2, 2.345), 2.35);
    EXPECT_DOUBLE_EQ(RoundFloat(2, -2.345), -2.35);
    // Halves go away from zero on both sides, not to the even neighbour.
    EXPECT_DOUBLE_EQ(RoundFloat(0, 2.5), 3);
    EXPECT_DOUBLE_EQ(RoundFloat(0, -2.5), -3);
    EXPECT_DOUBLE_EQ(RoundFloat(1, 9.96), 10);
    EXPECT_DOUBLE_EQ(RoundFloat(-1, 0.4), 0);
    // In binary, 0.29 * 100 is slightly below 29, so a plain cut would give 0.28.
    EXPECT_DOUBLE_EQ(TruncFloat(2, 0.29), 0.29);
    EXPECT_DOUBLE_EQ(TruncFloat(2, -1.239), -1.23);
    EXPECT_DOUBLE_EQ(TruncFloat(0, -1.9), -1);
    // Scaled holds ten-thousandths: 25000 is 2.5 and rounds to 3, stored as 30000.
    EXPECT_EQ(RoundCurrency(0, Currency(25000)).Scaled, 30000);
    EXPECT_EQ(RoundCurrency(0, Currency(-25000)).Scaled, -30000);
    EXPECT_EQ(RoundCurrency(2, Currency(12350)).Scaled, 12400);
    EXPECT_EQ(RoundCurrency(2, Currency(-12350)).Scaled, -12400);
    EXPECT_EQ(RoundCurrency(2, Currency(12345)).Scaled, 12300);
    EXPECT_EQ(RoundCurrency(4, Currency(12345)).Scaled, 12345);
    // Asking for more than the four stored decimals leaves the value unchanged.
    EXPECT_EQ(TruncCurrency(7, Currency(12345)).Scaled, 12345);
    EXPECT_EQ(TruncCurrency(2, Currency(-12399)).Scaled, -12300);
    EXPECT_EQ(TruncCurrency(0, Currency(-19999)).Scaled, -10000);
    // Large values do not overflow the intermediate product.
    EXPECT_EQ(RoundCurrency(1, Currency(INT64_MAX / 10)).Scaled, (INT64_MAX / 10 + 500) / 1000 * 1000);
    EXPECT_EQ(RoundUpToMultiple(17, 8), 24);
    EXPECT_EQ(RoundUpToMultiple(16, 8), 16);
    EXPECT_EQ(RoundUpToMultiple(0, 8), 0);
    EXPECT_EQ(CeilValue(2.1L), 3);
    EXPECT_EQ(FloorValue(-2.1L), -3);
    EXPECT_THROW(CeilValue(1e30L), EHLVMathError);
    EXPECT_THROW(CotValue(0), EHLVMathError);
    EXPECT_THROW(ArcCosValue(2), EHLVMathError);
    EXPECT_THROW(Log10Value(0), EHLVMathError);
    EXPECT_NEAR(static_cast<double>(RadiansToDegrees(DegreesToRadians(45))), 45.0, 1e-12);
}

TEST(HLVCommon, Bytes)
{
    const TBytes ab = {'a', 'b'}, abc = {'a', 'b', 'c'}, b = {'b'};
    EXPECT_EQ(CompareByteArrays(ab, abc), -1);
    EXPECT_EQ(CompareByteArrays(abc, ab), 1);
    // The first differing byte decides before length does, so the shorter array is greater here.
    EXPECT_EQ(CompareByteArrays(b, abc), 1);
    EXPECT_EQ(CompareByteBuffers(nullptr, 0, nullptr, 0), 0);
    const TBytes high = {0xFF}, low = {0x01};
    EXPECT_EQ(CompareByteArrays(high, low), 1); // unsigned comparison
    int32_t items[5] = {1, 2, 3, 4, 5};
    // Source and target overlap: elements 1 to 3 move to 2 to 4. A plain ascending copy would
    // overwrite unread elements and give 1, 2, 2, 2, 2.
    MoveArrayElements(items, 1, items, sizeof(int32_t), 3, 2);
    EXPECT_EQ(std::vector<int32_t>(items, items + 5), (std::vector<int32_t>{1, 2, 2, 3, 4}));
    ZeroArrayElements(items, 3, 2, sizeof(int32_t));
    EXPECT_EQ(std::vector<int32_t>(items, items + 5), (std::vector<int32_t>{1, 2, 2, 0, 0}));
    TBytes dest(4, 9);
    CopyBytes(abc, 1, dest, 2, 2);
    EXPECT_EQ(dest, (TBytes{9, 9, 'b', 'c'}));
    // The count precedes the target offset: two bytes from offset 2 would need four, and the
    // source has three.
    EXPECT_THROW(CopyBytes(abc, 2, dest, 2, 0), Exception); // beyond the source
}

} // namespace hlv
