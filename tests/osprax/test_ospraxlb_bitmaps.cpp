// Tests of the ISAM base library's containers: the dense and sparse bitmaps against std::vector<bool> and
// std::set models, stored objects, object lists and stacks, and the heap-buffer helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>
#include <set>

#include "osprax/lib/ospraxlb.h"

using namespace osprax;

namespace {

// An object that counts its destructions.
class TCounted : public TOSPRAXBaseObject {
public:
    // Holds only a pointer to the counter, so the counter must outlive the object. The ownership
    // tests therefore declare it before the scope that destroys the containers.
    explicit TCounted(int* ADestroyed, int AValue = 0) : FDestroyed(ADestroyed), FValue(AValue) {}
    ~TCounted() override { ++*FDestroyed; }
    int Value() const { return FValue; }

private:
    int* FDestroyed;
    int FValue;
};

using TModel = std::set<int64_t>;

// The model's answers to the bitmap's searches, within 1..ABitCount.
bool ModelNext(const TModel& AModel, int32_t ABitCount, int32_t& AValue)
{
    // AValue is an in-out position, and the model functions leave it untouched when they return
    // false. ExpectSameSearch relies on this when it compares positions after a failed search.
    if (AValue >= ABitCount)
        return false;
    // upper_bound is strictly greater, so a search from a set bit does not find that bit again: in
    // {5, 300}, 5 leads to 300. A negative start simply reaches the first member.
    const auto it = AModel.upper_bound(AValue);
    if (it == AModel.end() || *it > ABitCount)
        return false;
    AValue = static_cast<int32_t>(*it);
    return true;
}

bool ModelPrior(const TModel& AModel, int32_t ABitCount, int32_t& AValue)
{
    if (AValue <= 0)
        return false;
    // A start above the range is pulled down to one past the last bit, so that the last bit can
    // still be found. The sum is made in 64 bits because ABitCount may be 2147483647. lower_bound
    // followed by a step back gives the largest member strictly below: in {5, 300}, 300 leads to
    // 5.
    auto it = AModel.lower_bound(std::min<int64_t>(AValue, int64_t(ABitCount) + 1));
    if (it == AModel.begin())
        return false;
    AValue = static_cast<int32_t>(*std::prev(it));
    return true;
}

bool ModelNextClear(const TModel& AModel, int32_t ABitCount, int32_t& AValue)
{
    if (AValue >= ABitCount)
        return false;
    // Bit numbers start at 1, so a negative start is raised to 0 before stepping. The loop passes
    // the run of set bits after the start and ends at the first gap; if the run reaches ABitCount
    // there is no clear bit.
    for (int64_t v = std::max(AValue, 0) + 1; v <= ABitCount; ++v)
        if (!AModel.count(v)) {
            AValue = static_cast<int32_t>(v);
            return true;
        }
    return false;
}

bool ModelPriorClear(const TModel& AModel, int32_t ABitCount, int32_t& AValue)
{
    if (AValue <= 0)
        return false;
    // Mirrors ModelPrior's clamp: with 3000 bits, a start of 3002 becomes 3001 and the first bit
    // looked at is 3000.
    for (int64_t v = std::min<int64_t>(AValue, int64_t(ABitCount) + 1) - 1; v >= 1; --v)
        if (!AModel.count(v)) {
            AValue = static_cast<int32_t>(v);
            return true;
        }
    return false;
}

// Walks the bitmap with NextBitSet in step with the ordered model, so an extra, a lost or a
// misplaced bit shows at the first difference. An ASSERT here returns from this helper alone; the
// caller goes on.
void ExpectSameSet(const TOSPRAXSparseBitmap& ABitmap, const TModel& AModel)
{
    int32_t v = 0;
    for (const int64_t expected : AModel) {
        ASSERT_TRUE(ABitmap.NextBitSet(v));
        ASSERT_EQ(v, expected);
    }
    // From the last member nothing more may be found, which catches surplus bits above the model's
    // highest one.
    ASSERT_FALSE(ABitmap.NextBitSet(v));
    ASSERT_EQ(ABitmap.TotalBitsSet(), static_cast<int32_t>(AModel.size()));
}

// A search of the bitmap and of the model from the same bit: the same answer and the same bit found.
template <typename TBitmapSearch, typename TModelSearch>
void ExpectSameSearch(int32_t AValue, TBitmapSearch ABitmapSearch, TModelSearch AModelSearch)
{
    // The searches overwrite their argument, so the bitmap and the model each get their own copy
    // of the start.
    int32_t a = AValue;
    int32_t b = AValue;
    ASSERT_EQ(ABitmapSearch(a), AModelSearch(b)) << AValue;
    // Compared after a failed search too: both positions must then still hold the start value.
    ASSERT_EQ(a, b) << AValue;
}

// Random operations on a sparse bitmap and a std::set, the answers compared after each step. The values cluster
// around node boundaries so that searches cross leaves and interior nodes.
void RunSparseModel(bool AMinimal, int32_t ABitCount, bool AWholeSetOperations, uint32_t ASeed)
{
    // A fixed seed makes a failing sequence repeatable. Since every random decision draws from
    // this one generator, an added or removed draw changes all the steps after it.
    std::mt19937 random(ASeed);
    // The powers 256, 256 squared and 256 cubed, at whose multiples the values are gathered.
    const int64_t spans[] = {256, 65536, 16777216};
    const auto randomValue = [&]() -> int32_t {
        const int64_t span = spans[random() % 3];
        // Picks a multiple of the span between 0 and ABitCount. With 3000 bits, span 256 gives 0
        // to 2816, while the two larger spans can only give 0.
        const int64_t boundary = span * static_cast<int64_t>(random() % (ABitCount / span + 1));
        // An offset of -300 to 299 is wider than one group of 256, so values land on both sides of
        // the boundary and in neighbouring groups.
        const int64_t value = boundary + static_cast<int64_t>(random() % 600) - 300;
        // With 3000 bits the values run from -2 to 3002, so starts and bits just outside the valid
        // range are exercised as well.
        return static_cast<int32_t>(std::clamp<int64_t>(value, -2, int64_t(ABitCount) + 2));
    };
    TOSPRAXSparseBitmap bitmap(AMinimal, true);
    bitmap.SetBitCount(ABitCount);
    TModel model;
    // After a whole-set operation: the count always, every bit now and then (a full walk is slow under the
    // sanitizers).
    const auto CheckSameSet = [&random](const TOSPRAXSparseBitmap& ABitmap, const TModel& AModel) {
        // The assertion leaves only the lambda, so a mismatch is recorded and the random sequence
        // continues.
        ASSERT_EQ(ABitmap.TotalBitsSet(), static_cast<int32_t>(AModel.size()));
        if (random() % 8 == 0)
            ExpectSameSet(ABitmap, AModel);
    };
    for (int step = 0; step < 1500; ++step) {
        // Three of the twelve outcomes set a bit and one clears a bit, so the set tends to grow
        // between the whole-set operations.
        const int op = static_cast<int>(random() % 12);
        const int32_t value = randomValue();
        switch (op) {
        case 0:
        case 1:
        case 2:
            bitmap.SetBit(value);
            // A bit outside 1..ABitCount must be ignored by the bitmap, so it never enters the
            // model. Erasing such a value below needs no check, because erasing an absent member
            // does nothing.
            if (value >= 1 && value <= ABitCount)
                model.insert(value);
            break;
        case 3:
            bitmap.ClearBit(value);
            model.erase(value);
            break;
        case 4:
            ASSERT_EQ(bitmap.BitSet(value), model.count(value) > 0) << value;
            ExpectSameSearch(value, [&](int32_t& V) { return bitmap.NextBitSet(V); },
                             [&](int32_t& V) { return ModelNext(model, ABitCount, V); });
            ExpectSameSearch(value, [&](int32_t& V) { return bitmap.PriorBitSet(V); },
                             [&](int32_t& V) { return ModelPrior(model, ABitCount, V); });
            break;
        case 5:
            ExpectSameSearch(value, [&](int32_t& V) { return bitmap.NextBitClear(V); },
                             [&](int32_t& V) { return ModelNextClear(model, ABitCount, V); });
            ExpectSameSearch(value, [&](int32_t& V) { return bitmap.PriorBitClear(V); },
                             [&](int32_t& V) { return ModelPriorClear(model, ABitCount, V); });
            break;
        case 6: {
            // Counting walks upwards and downwards.
            const int32_t maxBits = static_cast<int32_t>(random() % 6) + 1;
            int32_t a = value, count = 0, b = value, expectedCount = 0;
            bool expectedReached = false;
            // ModelNext itself advances b, so b ends on the bit that met the limit. With {5, 300,
            // 70000} and a limit of 2 from 0, it stops at 300 with a count of 2.
            while (ModelNext(model, ABitCount, b))
                if (++expectedCount == maxBits) {
                    expectedReached = true;
                    break;
                }
            ASSERT_EQ(bitmap.NextBitsSet(a, count, maxBits), expectedReached && value < ABitCount) << value;
            // From a start at or past the bit count only the false result is checked, not the
            // count.
            if (value < ABitCount) {
                ASSERT_EQ(count, expectedCount);
                // When the bits run out before the limit, the count is compared but the final
                // position is not.
                if (expectedReached) {
                    ASSERT_EQ(a, b);
                }
            }
            // The downward walk starts again from the same value, with the counts and the flag
            // reset.
            a = b = value;
            count = expectedCount = 0;
            expectedReached = false;
            while (ModelPrior(model, ABitCount, b))
                if (++expectedCount == maxBits) {
                    expectedReached = true;
                    break;
                }
            ASSERT_EQ(bitmap.PriorBitsSet(a, count, maxBits), expectedReached) << value;
            // Unlike the upward walk, the count is compared here for starts outside the range too.
            ASSERT_EQ(count, expectedCount);
            if (expectedReached) {
                ASSERT_EQ(a, b);
            }
            break;
        }
        case 7:
        case 8: {
            // And or Or with another random set.
            TOSPRAXSparseBitmap other(true, true);
            other.SetBitCount(ABitCount);
            TModel otherModel;
            // Duplicates among the 40 draws do no harm, since setting a bit twice and inserting a
            // member twice both leave one.
            for (int i = 0; i < 40; ++i) {
                const int32_t v = randomValue();
                other.SetBit(v);
                if (v >= 1 && v <= ABitCount)
                    otherModel.insert(v);
            }
            // Two independent random sets would rarely share a bit in a large range, so about a
            // third of the current members are copied into the other set. Without this the
            // intersections would be nearly always empty.
            if (op == 7 || !model.empty()) {
                // Keep some common bits for the intersection.
                for (auto it = model.begin(); it != model.end(); std::advance(it, 1))
                    if (random() % 3 == 0) {
                        other.SetBit(static_cast<int32_t>(*it));
                        otherModel.insert(*it);
                    }
            }
            if (op == 7) {
                bitmap.AndBits(other);
                // set_intersection needs sorted input, which std::set supplies. The result goes
                // into a separate set because the model is being read at the same time.
                TModel result;
                std::set_intersection(model.begin(), model.end(), otherModel.begin(), otherModel.end(),
                                      std::inserter(result, result.end()));
                model = result;
            } else {
                bitmap.OrBits(other);
                model.insert(otherModel.begin(), otherModel.end());
            }
            CheckSameSet(bitmap, model);
            break;
        }
        case 9:
            // Complementing needs a model with nearly ABitCount members, which is practical for
            // 3000 bits but not for 2147483647. Runs without whole-set operations spend this step
            // doing nothing.
            if (AWholeSetOperations) {
                bitmap.NotBits();
                TModel result;
                for (int64_t v = 1; v <= ABitCount; ++v)
                    if (!model.count(v))
                        result.insert(v);
                model = result;
                CheckSameSet(bitmap, model);
            }
            break;
        case 10: {
            // The copy is built with the opposite AMinimal, so Assign is tried between the two
            // modes in both directions. It gets no bit count of its own and must take it from the
            // source.
            TOSPRAXSparseBitmap copy(!AMinimal, true);
            copy.Assign(bitmap);
            ASSERT_EQ(copy.BitCount(), ABitCount);
            CheckSameSet(copy, model);
            // Clearing is rare, about one copy step in twenty, so that the set has time to grow in
            // between.
            if (random() % 20 == 0) {
                bitmap.ClearBits();
                model.clear();
                CheckSameSet(bitmap, model);
            }
            break;
        }
        case 11:
            // The flag is tested first, so runs without whole-set operations do not make the
            // second draw.
            if (AWholeSetOperations && random() % 10 == 0) {
                bitmap.SetBits();
                model.clear();
                for (int64_t v = 1; v <= ABitCount; ++v)
                    model.insert(v);
                CheckSameSet(bitmap, model);
            }
            break;
        }
    }
    // CheckSameSet walks all the bits only about one time in eight, so the run ends with one
    // certain full comparison.
    ExpectSameSet(bitmap, model);
}

} // namespace

TEST(OSPRAXSparseBitmap, AgreesWithSetModel)
{
    for (bool minimal : {true, false}) {
        SCOPED_TRACE(minimal ? "minimal" : "keeping nodes");
        RunSparseModel(minimal, 3000, true, 1);
        // The largest int32_t as bit count, where adding one to the count or to the last bit would
        // overflow 32 bits.
        RunSparseModel(minimal, 2147483647, false, 2);
        RunSparseModel(minimal, 100000000, false, 3);
    }
}

TEST(OSPRAXSparseBitmap, EdgeCases)
{
    TOSPRAXSparseBitmap bitmap;
    bitmap.SetBitCount(100000000);
    // 16777217 is 256 cubed plus 1. With bits numbered from 1 it is the first one past the
    // 16777216 boundary, far from where the search from 0 begins.
    bitmap.SetBit(16777217);
    int32_t v = 0;
    ASSERT_TRUE(bitmap.NextBitSet(v));
    EXPECT_EQ(v, 16777217);
    // One past the bit count is a valid start for a downward search and must reach the bit.
    v = 100000001;
    ASSERT_TRUE(bitmap.PriorBitSet(v));
    EXPECT_EQ(v, 16777217);
    v = 0;
    EXPECT_FALSE(bitmap.PriorBitSet(v));
    EXPECT_EQ(bitmap.TotalBitsSet(), 1);
    bitmap.ClearBit(16777217);
    EXPECT_EQ(bitmap.TotalBitsSet(), 0);
    v = 0;
    EXPECT_FALSE(bitmap.NextBitSet(v));

    // Bits on either side of the valid range 1..100000000 are ignored without an error, so the
    // total stays 0.
    bitmap.SetBit(0);
    bitmap.SetBit(100000001);
    EXPECT_EQ(bitmap.TotalBitsSet(), 0);

    // The three bits lie in different groups of 256, and 70000 is also beyond 65536, so one
    // counting walk must cross both kinds of boundary.
    for (int32_t bit : {5, 300, 70000})
        bitmap.SetBit(bit);
    int32_t value = 0, count = 0;
    EXPECT_TRUE(bitmap.NextBitsSet(value, count, 3));
    EXPECT_EQ(value, 70000);
    EXPECT_EQ(count, 3);
    value = 0;
    count = 0;
    // Five bits are asked for and three exist: the result is false, yet the count still reports
    // the three that were passed.
    EXPECT_FALSE(bitmap.NextBitsSet(value, count, 5));
    EXPECT_EQ(count, 3);
    // Going down from 100001, the first bit is 70000 and the second is 300, where the limit of 2
    // stops the walk.
    value = 100001;
    count = 0;
    EXPECT_TRUE(bitmap.PriorBitsSet(value, count, 2));
    EXPECT_EQ(value, 300);

    // 257 opens the second group of 256. Of the bits to be dropped, 1 lies in the neighbouring
    // group and 70000 beyond the 65536 boundary, so the intersection must clear at both distances.
    TOSPRAXSparseBitmap only257;
    only257.SetBitCount(100000);
    only257.SetBit(257);
    TOSPRAXSparseBitmap three;
    three.SetBitCount(100000);
    for (int32_t bit : {1, 257, 70000})
        three.SetBit(bit);
    three.AndBits(only257);
    EXPECT_EQ(three.TotalBitsSet(), 1);
    EXPECT_TRUE(three.BitSet(257));

    TOSPRAXSparseBitmap empty;
    empty.SetBitCount(2147483647);
    TOSPRAXSparseBitmap top;
    top.SetBitCount(2147483647);
    top.SetBit(2147483647);
    // The target holds no bits yet, so the union has to build everything needed for the highest
    // possible bit.
    empty.OrBits(top);
    EXPECT_TRUE(empty.BitSet(2147483647));
    // A lowered bit count bounds later operations without removing bits.
    empty.SetBitCount(1000);
    EXPECT_FALSE(empty.BitSet(2147483647));
    value = 0;
    EXPECT_FALSE(empty.NextBitSet(value));
}

TEST(OSPRAXSparseBitmap, StoredObjects)
{
    int destroyed = 0;
    {
        TOSPRAXSparseBitmap bitmap(true, true);
        bitmap.SetBitCount(1000);
        bitmap.SetBit(10, new TCounted(&destroyed, 10), true);
        bitmap.SetBit(20, new TCounted(&destroyed, 20), true);
        auto* thirty = new TCounted(&destroyed, 30);
        bitmap.SetBit(30, thirty, true);
        TOSPRAXBaseObject* object = nullptr;
        // This form of BitSet also hands back the stored object; the searches below do the same
        // for the bit they find.
        ASSERT_TRUE(bitmap.BitSet(20, object));
        EXPECT_EQ(static_cast<TCounted*>(object)->Value(), 20);
        int32_t v = 10;
        ASSERT_TRUE(bitmap.NextBitSet(v, object));
        EXPECT_EQ(static_cast<TCounted*>(object)->Value(), 20);
        ASSERT_TRUE(bitmap.PriorBitSet(v, object));
        EXPECT_EQ(static_cast<TCounted*>(object)->Value(), 10);

        bitmap.SetBit(10, new TCounted(&destroyed, 11), true); // replaces and frees the old one
        EXPECT_EQ(destroyed, 1);
        // A local object, so the bitmap must not free it. It is therefore stored and cleared with
        // false.
        TCounted keep(&destroyed);
        bitmap.SetBit(30, &keep, false); // drops the old one without freeing it...
        EXPECT_EQ(destroyed, 1);
        // Dropped without being freed, so the test deletes it itself, which brings the count to 2.
        delete thirty;
        // This has to come before the end of the scope: keep is destroyed before the bitmap, which
        // would otherwise still refer to a dead local.
        bitmap.ClearBit(30, false); // ...and this one too
        bitmap.ClearBit(20, true);
        // The first object of bit 10, the one deleted by hand and the one of bit 20.
        EXPECT_EQ(destroyed, 3);

        // A bitmap that owns its objects copies bits only; one that does not shares the references.
        TOSPRAXSparseBitmap owning(true, true);
        owning.Assign(bitmap);
        EXPECT_TRUE(owning.BitSet(10, object));
        EXPECT_EQ(object, nullptr);
        TOSPRAXSparseBitmap sharing(true, false);
        // Destroying this bitmap must not free the shared object; a second free would disturb the
        // final count of 6.
        sharing.Assign(bitmap);
        EXPECT_TRUE(sharing.BitSet(10, object));
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(static_cast<TCounted*>(object)->Value(), 11);

        // An intersection that clears a bit frees its object.
        bitmap.SetBit(40, new TCounted(&destroyed, 40), true);
        TOSPRAXSparseBitmap mask;
        mask.SetBitCount(1000);
        mask.SetBit(10);
        // The bitmap holds bits 10 and 40 and the mask only 10, so bit 40 goes together with its
        // object.
        bitmap.AndBits(mask);
        EXPECT_EQ(destroyed, 4);
        EXPECT_EQ(bitmap.TotalBitsSet(), 1);
    }
    EXPECT_EQ(destroyed, 6); // the bitmap's last object, and keep
}

// The dense bitmap against std::vector<bool>.
TEST(OSPRAXBitmap, AgreesWithVectorModel)
{
    std::mt19937 random(3);
    TOSPRAXBitmap bitmap;
    std::vector<bool> model;
    // Keeps both sides at the same size. The model's index 0 is unused, so that indexes equal bit
    // numbers and the size is one more than the bit count. Bits gained by growing must be clear,
    // and bits cut off must not return.
    const auto resize = [&](int32_t ACount) {
        bitmap.SetBitCount(ACount);
        model.resize(static_cast<size_t>(ACount) + 1, false);
    };
    resize(300);
    for (int step = 0; step < 20000; ++step) {
        // Read from the model at every step, because case 7 changes the size.
        const auto count = static_cast<int32_t>(model.size() - 1);
        // Gives -1 to count + 2, so positions just outside both ends occur regularly. The count is
        // never below 1.
        const int32_t value = static_cast<int32_t>(random() % (count + 4)) - 1;
        switch (random() % 9) {
        case 0:
        case 1:
            bitmap.SetBit(value);
            if (value >= 1 && value <= count)
                model[value] = true;
            break;
        case 2:
            bitmap.ClearBit(value);
            if (value >= 1 && value <= count)
                model[value] = false;
            break;
        case 3: {
            ASSERT_EQ(bitmap.BitSet(value), value >= 1 && value <= count && model[value]);
            int32_t a = value;
            // -1 stands for nothing found; the loops stop as soon as b takes a bit number.
            int32_t b = -1;
            for (int32_t v = std::max(value, 0) + 1; v <= count && b < 0; ++v)
                if (model[v])
                    b = v;
            ASSERT_EQ(bitmap.NextBitSet(a), b > 0);
            // A failed search must leave the position at its start.
            ASSERT_EQ(a, b > 0 ? b : value);
            a = value;
            b = -1;
            // A start beyond the range begins at the last bit, so the model is not indexed past
            // its end.
            for (int32_t v = std::min(value - 1, count); v >= 1 && b < 0; --v)
                if (!model[v])
                    b = v;
            ASSERT_EQ(bitmap.PriorBitClear(a), b > 0);
            ASSERT_EQ(a, b > 0 ? b : value);
            break;
        }
        case 4: {
            int32_t a = value, counted = 0;
            int32_t expected = 0, last = value;
            const int32_t maxBits = 3;
            for (int32_t v = std::max(value, 0) + 1; v <= count && expected < maxBits; ++v)
                if (model[v]) {
                    ++expected;
                    last = v;
                }
            // Differs from the sparse bitmap, which returns true only when the limit is reached.
            // Here one bit is enough: with bits 5 and 9 set and a limit of 3, a search from 0
            // returns true, counts 2 and stops at 9.
            ASSERT_EQ(bitmap.NextBitsSet(a, counted, maxBits), expected > 0);
            ASSERT_EQ(counted, expected);
            // The position ends on the last bit counted, or stays at the start if none was found.
            ASSERT_EQ(a, last);
            break;
        }
        case 5:
            bitmap.NotBits();
            // Index 0 is left alone here and in case 6, since it is not a bit.
            for (int32_t v = 1; v <= count; ++v)
                model[v] = !model[v];
            break;
        case 6: {
            TOSPRAXBitmap other;
            other.SetBitCount(count);
            std::vector<bool> otherModel(model.size(), false);
            for (int i = 0; i < 100; ++i) {
                const int32_t v = static_cast<int32_t>(random() % count) + 1;
                other.SetBit(v);
                otherModel[v] = true;
            }
            const int kind = static_cast<int>(random() % 3);
            if (kind == 0)
                bitmap.AndBits(other);
            else if (kind == 1)
                bitmap.OrBits(other);
            else
                bitmap.XorBits(other);
            for (int32_t v = 1; v <= count; ++v)
                model[v] = kind == 0 ? (model[v] && otherModel[v])
                                     : kind == 1 ? (model[v] || otherModel[v]) : (model[v] != otherModel[v]);
            break;
        }
        case 7:
            // Resizing is kept rare, about one in 450 steps, so that each size sees many
            // operations. The new count is 1 to 400.
            if (random() % 50 == 0)
                resize(static_cast<int32_t>(random() % 400) + 1);
            break;
        case 8: {
            int32_t total = 0;
            for (int32_t v = 1; v <= count; ++v)
                total += model[v] ? 1 : 0;
            ASSERT_EQ(bitmap.TotalBitsSet(), total);
            break;
        }
        }
    }
}

TEST(OSPRAXBitmap, EdgeCases)
{
    TOSPRAXBitmap bitmap;
    bitmap.SetBitCount(40);
    // Inverting 40 clear bits must give exactly 40; any storage beyond bit 40 must not show in the
    // total or in the searches below.
    bitmap.NotBits();
    EXPECT_EQ(bitmap.TotalBitsSet(), 40);
    int32_t v = 0;
    EXPECT_FALSE(bitmap.NextBitClear(v));
    v = 0;
    ASSERT_TRUE(bitmap.NextBitSet(v));
    EXPECT_EQ(v, 1);
    v = 40;
    EXPECT_FALSE(bitmap.NextBitSet(v));
    v = 1;
    EXPECT_FALSE(bitmap.PriorBitSet(v));
    bitmap.ClearBits();
    bitmap.SetBits();
    EXPECT_EQ(bitmap.TotalBitsSet(), 40);

    TOSPRAXBitmap shrinking;
    shrinking.SetBitCount(64);
    shrinking.SetBits();
    // Bits 34 to 64 are cut off while set. Growing back to 64 must show them clear, leaving 33;
    // stale bits would give 64.
    shrinking.SetBitCount(33);
    shrinking.SetBitCount(64);
    EXPECT_EQ(shrinking.TotalBitsSet(), 33);
    EXPECT_FALSE(shrinking.BitSet(34));
    EXPECT_FALSE(shrinking.BitSet(65)); // outside the range: clear, never read
}

// ---- Lists, stacks and buffers ------------------------------------------------------------------------------------

TEST(OSPRAXObjectList, ExchangeMovesAndSortAndOwnership)
{
    int destroyed = 0;
    auto* a = new TCounted(&destroyed, 1);
    auto* b = new TCounted(&destroyed, 2);
    auto* c = new TCounted(&destroyed, 3);
    auto* d = new TCounted(&destroyed, 4);
    // Dereferences each entry, so it must not be used on a list holding null.
    const auto values = [](const TOSPRAXObjectList& AList) {
        std::vector<int> result;
        for (int i = 0; i < AList.Count(); ++i)
            result.push_back(AList.ObjectAs<TCounted>(i)->Value());
        return result;
    };
    {
        TOSPRAXObjectList list(true);
        for (TCounted* item : {a, b, c, d})
            list.Add(item);
        // Despite its name this moves rather than swaps: the item at 0 is taken out and put in at
        // 2, giving 2, 3, 1, 4. A swap would give 3, 2, 1, 4.
        list.Exchange(0, 2);
        EXPECT_EQ(values(list), (std::vector<int>{2, 3, 1, 4}));
        list.Exchange(2, 0);
        EXPECT_EQ(values(list), (std::vector<int>{1, 2, 3, 4}));
        list.Exchange(2, 0);
        EXPECT_EQ(values(list), (std::vector<int>{3, 1, 2, 4}));

        list.Sort([](TOSPRAXBaseObject* A, TOSPRAXBaseObject* B) {
            const int x = static_cast<TCounted*>(A)->Value();
            const int y = static_cast<TCounted*>(B)->Value();
            return x < y ? -1 : (x > y ? 1 : 0);
        });
        EXPECT_EQ(values(list), (std::vector<int>{1, 2, 3, 4}));
        EXPECT_EQ(list.Find(c), 2);
        // With four items the valid indexes are 0 to 3, so 4 is already out of range.
        EXPECT_THROW(list.GetObject(4), Exception);
        EXPECT_THROW(list.Delete(-1), Exception);
        EXPECT_THROW(list.Insert(6, nullptr), Exception);

        // Extract gives the object up without freeing it, even from an owning list, so the caller
        // has to delete it.
        TOSPRAXBaseObject* extracted = list.Extract(0);
        EXPECT_EQ(extracted, a);
        EXPECT_EQ(destroyed, 0);
        delete extracted;
        EXPECT_TRUE(list.Remove(b)); // freed by the owning list
        EXPECT_EQ(destroyed, 2);
        EXPECT_FALSE(list.Remove(b));

        TOSPRAXObjectList view(false);
        view.Assign(list);
        EXPECT_EQ(values(view), (std::vector<int>{3, 4}));
        // Clearing a list that does not own its items leaves the objects alive for the owning
        // list.
        view.Clear();
        EXPECT_EQ(destroyed, 2);
        TOSPRAXObjectList owner(true);
        EXPECT_THROW(owner.Assign(list), Exception); // two owners of one object

        list.SetCount(1); // lowering frees the dropped objects
        EXPECT_EQ(destroyed, 3);
        // Raising the count fills the new places with null, and destroying the list must cope with
        // them.
        list.SetCount(3);
        EXPECT_EQ(list.GetObject(2), nullptr);
    }
    EXPECT_EQ(destroyed, 4);

    int calls = 0;
    // A static can be used by a lambda without a capture, so counting stays convertible to a plain
    // function pointer.
    static int* callCounter = nullptr;
    callCounter = &calls;
    TOSPRAXObjectList single(false);
    const auto counting = [](TOSPRAXBaseObject*, TOSPRAXBaseObject*) {
        ++*callCounter;
        return 0;
    };
    // Neither an empty list nor a single item may reach the comparator; here the single item is
    // even null.
    single.Sort(counting);
    single.Add(nullptr);
    single.Sort(counting);
    EXPECT_EQ(calls, 0);
}

TEST(OSPRAXObjectStack, PushPopAndOwnership)
{
    int destroyed = 0;
    {
        TOSPRAXObjectStack stack;
        EXPECT_EQ(stack.Pop(), nullptr);
        auto* first = new TCounted(&destroyed, 1);
        // The objects are pushed in vector order, so the last element ends on top.
        stack.Push(std::vector<TOSPRAXBaseObject*>{first, new TCounted(&destroyed, 2), new TCounted(&destroyed, 3)});
        EXPECT_EQ(static_cast<TCounted*>(stack.Peek())->Value(), 3);
        // Pop passes ownership to the caller, who deletes the object; the two left are freed by
        // the stack's destructor.
        TOSPRAXBaseObject* top = stack.Pop();
        EXPECT_EQ(static_cast<TCounted*>(top)->Value(), 3);
        delete top;
        EXPECT_EQ(stack.Count(), 2);
    }
    EXPECT_EQ(destroyed, 3);
}

TEST(OSPRAXBuffers, RoundUpAndRealloc)
{
    EXPECT_EQ(RoundUpToMultiple(256, 256), 256);
    EXPECT_EQ(RoundUpToMultiple(257, 256), 512);
    EXPECT_EQ(RoundUpToMultiple(0, 32), 0);

    uint8_t* buffer = nullptr;
    int32_t size = 0;
    // A request for 0 bytes allocates nothing.
    ReallocBuffer(0, buffer, size, false);
    EXPECT_EQ(buffer, nullptr);
    ReallocBuffer(10, buffer, size, false);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(size, 10);
    // A nonzero fill shows that growing keeps the old bytes, checked at byte 9, while bytes 10 to
    // 19 arrive zeroed.
    std::memset(buffer, 0xAB, 10);
    ReallocBuffer(20, buffer, size, false);
    EXPECT_EQ(size, 20);
    for (int i = 10; i < 20; ++i)
        EXPECT_EQ(buffer[i], 0) << i;
    EXPECT_EQ(buffer[9], 0xAB);
    // With false as the last argument a smaller request changes nothing; with true, as below, the
    // buffer really shrinks.
    ReallocBuffer(5, buffer, size, false);
    EXPECT_EQ(size, 20);
    ReallocBuffer(5, buffer, size, true);
    EXPECT_EQ(size, 5);
    // A negative size frees the buffer and resets both pointer and size.
    ReallocBuffer(-1, buffer, size, false);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(size, 0);
    ReallocBuffer(8, buffer, size, false);
    FreeAndNilMemory(buffer);
    EXPECT_EQ(buffer, nullptr);
    // A second call on the now null pointer must be harmless.
    FreeAndNilMemory(buffer);
}
