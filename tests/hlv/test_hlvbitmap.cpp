// Bitmaps: the flat bitmap's edge cases and stream form, and a seeded model test of the sparse bitmap against
// std::set (set, clear, searches in both directions, runs, AND, OR, NOT, save and load, assign), its stored objects
// and its node release.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "hlv/common/hlvbitmap.h"
#include "hlv/common/hlvstream.h"

namespace hlv {

namespace {

// Puts two bitmap classes, whose values count from 1, through their operations and compares the
// results with hand-worked numbers or with a std::set that is changed in step. ExpectSame is the
// shared judge: a test applies the same changes to bitmap and model, then hands over both with a
// list of probe values. RandomValue feeds it from a generator with a fixed seed, so a failing
// round can be repeated. TCounted raises the caller's counter when built and lowers it when
// destroyed, which shows who freed an object; the counter must outlive the objects.
struct TCounted : THLVBaseObject {
    explicit TCounted(int& ALive) : Live(ALive) { ++Live; }
    ~TCounted() override { --Live; }
    int& Live;
};

using TModel = std::set<int64_t>;

// A failed ASSERT leaves only this helper, so the calling test goes on with its next step. Probes
// may be negative, zero or above the bit count.
void ExpectSame(const THLVSparseBitmap& ABitmap, const TModel& AModel, const std::vector<int32_t>& AProbes)
{
    ASSERT_EQ(ABitmap.TotalBitsSet(), static_cast<int32_t>(AModel.size()));
    // Forward walk yields exactly the model (up to BitCount, where searches start).
    int32_t v = 0;
    auto it = AModel.begin();
    while (ABitmap.NextBitSet(v)) {
        ASSERT_NE(it, AModel.end());
        ASSERT_EQ(v, *it);
        ++it;
    }
    // Values above BitCount may stay unvisited. With a count of 70000 and 70010 and 70020 set, the
    // walk still reaches 70010 from below the count, but a search starting at 70010 finds nothing,
    // so 70020 is not a miss.
    while (it != AModel.end() && *it <= ABitmap.BitCount())
        FAIL() << "missed " << *it++;
    for (int32_t p : AProbes) {
        ASSERT_EQ(ABitmap.BitSet(p), AModel.count(p) == 1) << p;
        // Next set and clear after p.
        int32_t n = p;
        const bool found = ABitmap.NextBitSet(n);
        // A negative start counts as 0, so -1 finds the first value of the set. The limit applies
        // to the start, not to the value found, which may lie above BitCount.
        auto up = AModel.upper_bound(std::max(p, 0));
        if (p >= ABitmap.BitCount() || up == AModel.end())
            EXPECT_FALSE(found) << p;
        else {
            EXPECT_TRUE(found) << p;
            EXPECT_EQ(n, *up) << p;
        }
        n = p;
        // Held in 64 bits because the step past 2147483647 would overflow int32_t. If 2147483647
        // is set, a search from 2147483646 ends at 2147483648 here and must report no clear value.
        int64_t next = static_cast<int64_t>(std::max(p, 0)) + 1;
        while (AModel.count(next) != 0)
            ++next;
        if (p < ABitmap.BitCount() && next <= 2147483647) {
            const int64_t c = next;
            EXPECT_TRUE(ABitmap.NextBitClear(n)) << p;
            EXPECT_EQ(n, c) << p;
        } else
            EXPECT_FALSE(ABitmap.NextBitClear(n));
        // Prior set and clear before p.
        n = p;
        const bool prior = ABitmap.PriorBitSet(n);
        // lower_bound gives the first value not below p, so the one before it is the largest value
        // under p. Unlike the forward search, this one is not bounded by BitCount.
        auto down = AModel.lower_bound(p);
        if (p <= 0 || down == AModel.begin())
            EXPECT_FALSE(prior) << p;
        else {
            EXPECT_TRUE(prior) << p;
            EXPECT_EQ(n, *std::prev(down)) << p;
        }
        n = p;
        int64_t c = p - 1;
        // Stops at 0, which is not a value: when 1 to p - 1 are all set, there is no clear value
        // before p.
        while (c >= 1 && AModel.count(c) != 0)
            --c;
        if (p > 0 && c >= 1) {
            EXPECT_TRUE(ABitmap.PriorBitClear(n)) << p;
            EXPECT_EQ(n, c) << p;
        } else
            EXPECT_FALSE(ABitmap.PriorBitClear(n)) << p;
        // Runs.
        int32_t run = 0;
        while (run < 300 && AModel.count(static_cast<int64_t>(p) + 1 + run) != 0)
            ++run;
        // The least result is 1, even if the neighbour is not set or the start is out of range. A
        // result of 1 therefore does not prove that a value follows.
        EXPECT_EQ(ABitmap.NextBitsSet(p, 300), p >= ABitmap.BitCount() || p < 0 ? 1 : std::max(run, 1)) << p;
        run = 0;
        while (run < 300 && p - 1 - run >= 1 && AModel.count(static_cast<int64_t>(p) - 1 - run) != 0)
            ++run;
        EXPECT_EQ(ABitmap.PriorBitsSet(p, 300), std::max(run, 1)) << p;
    }
}

// Values clustered where node and leaf borders lie.
int32_t RandomValue(std::mt19937& ARandom)
{
    static const int32_t bases[] = {1, 250, 65530, 16777200, 2147483000};
    const int32_t base = bases[ARandom() % 5];
    // The top cluster takes offsets 0 to 647, so its largest value is exactly 2147483647 and the
    // sum cannot overflow. The narrow ranges make sets and clears hit the same values often.
    return base + static_cast<int32_t>(ARandom() % (base == 2147483000 ? 648 : 600));
}

} // namespace

TEST(HLVBitmap, FlatEdgesAndStream)
{
    THLVBitmap bitmap;
    // 40 is no multiple of 32, so the last word has 24 spare bits. With all values set, the search
    // for a clear one must not return a spare position such as 41.
    bitmap.SetBitCount(40);
    bitmap.SetBits();
    int32_t n = 0;
    EXPECT_FALSE(bitmap.NextBitClear(n));
    bitmap.ClearBits();
    n = 0;
    EXPECT_FALSE(bitmap.NextBitSet(n));
    bitmap.SetBit(1);
    n = 0;
    EXPECT_TRUE(bitmap.NextBitSet(n));
    EXPECT_EQ(n, 1);
    n = 1;
    EXPECT_FALSE(bitmap.PriorBitSet(n));

    THLVBitmap hundred;
    hundred.SetBitCount(100);
    for (int32_t b : {1, 32, 33, 64, 99, 100})
        hundred.SetBit(b);
    THLVMemoryStream stream(-1);
    hundred.Save(stream);
    // Two 4-byte counts come first, then 100 bits rounded up to four 32-bit words, 24 bytes in
    // all. Value 1 is the lowest bit of the first word and value 32 its highest, hence the bytes
    // 01 00 00 80.
    EXPECT_EQ(stream.Size(), 8 + 4 * 4);
    EXPECT_EQ(TBytes(stream.Memory(), stream.Memory() + 12), (TBytes{100, 0, 0, 0, 4, 0, 0, 0, 0x01, 0, 0, 0x80}));
    stream.SetPosition(0);
    THLVBitmap loaded;
    loaded.Load(stream);
    EXPECT_EQ(loaded.BitCount(), 100);
    for (int32_t b = 1; b <= 100; ++b)
        EXPECT_EQ(loaded.BitSet(b), hundred.BitSet(b)) << b;
    // A stream whose counts disagree or whose words are missing is refused.
    THLVMemoryStream bad(-1);
    bad.WriteInteger(1000000);
    // 31250 words of 32 bits match 1000000 bits, so the counts agree and it is the missing words
    // that make the load fail. The earlier content must survive that failure.
    bad.WriteInteger(31250);
    bad.SetPosition(0);
    EXPECT_THROW(loaded.Load(bad), Exception);
    EXPECT_EQ(loaded.BitCount(), 100);
}

TEST(HLVBitmap, SparseEdges)
{
    THLVSparseBitmap bitmap(true, false, 0);
    bitmap.SetBitCount(2147483647);
    // Values arrive out of order, and 0 and -5 are ignored, so four of the six remain.
    for (int32_t v : {2147483647, 257, 1, 256, 0, -5})
        bitmap.SetBit(v);
    EXPECT_EQ(bitmap.TotalBitsSet(), 4);
    std::vector<int32_t> found;
    int32_t v = 0;
    while (bitmap.NextBitSet(v))
        found.push_back(v);
    EXPECT_EQ(found, (std::vector<int32_t>{1, 256, 257, 2147483647}));
    bitmap.SetBitCount(0);
    v = 0;
    EXPECT_FALSE(bitmap.NextBitSet(v));

    THLVSparseBitmap runs(true, false, 0);
    runs.SetBitCount(1000);
    for (int32_t r = 1; r <= 3; ++r)
        runs.SetBit(r);
    EXPECT_EQ(runs.NextBitsSet(0, 10), 3);
    EXPECT_EQ(runs.PriorBitsSet(4, 10), 3);
    EXPECT_EQ(runs.NextBitsSet(0, 2), 2);
    runs.ClearBit(1);
    runs.ClearBit(3);
    // Only 2 is left, and it does not touch the start at 0. The 1 is the minimum result, not a run
    // of one.
    EXPECT_EQ(runs.NextBitsSet(0, 10), 1);
    // Runs that reach or cross the borders of 256-value leaves.
    for (int32_t r = 200; r <= 600; ++r)
        runs.SetBit(r);
    // Counts 200 to 263 and so passes the leaf border after 256. The limit of 57 stops right on
    // 256, and 58 takes one value from the next leaf.
    EXPECT_EQ(runs.NextBitsSet(199, 64), 64);
    EXPECT_EQ(runs.NextBitsSet(199, 57), 57);
    EXPECT_EQ(runs.NextBitsSet(199, 58), 58);
    EXPECT_EQ(runs.NextBitsSet(250, 300), 300);
    EXPECT_EQ(runs.NextBitsSet(500, 300), 100);
    // The run is 256 to 600, thus 345 values, beginning with the last value of a leaf.
    EXPECT_EQ(runs.NextBitsSet(255, 1000), 345);
    EXPECT_EQ(runs.NextBitsSet(256, 0), 1);
    EXPECT_EQ(runs.NextBitsSet(600, 10), 1);
    EXPECT_EQ(runs.PriorBitsSet(601, 1000), 401);

    THLVSparseBitmap clear(true, false, 0);
    clear.SetBitCount(1000);
    clear.SetBit(257);
    clear.SetBit(258);
    v = 256;
    EXPECT_TRUE(clear.NextBitClear(v));
    EXPECT_EQ(v, 259);
    // Clearing the last value of a minimal bitmap frees every node below the root.
    clear.ClearBit(257);
    clear.ClearBit(258);
    EXPECT_EQ(clear.Dump(), u"Node: 1\r\nLevel: 0\r\nTotal Bits Set: 0\r\nBit Set:");
    clear.SetBit(3);
    // A single value needs one node on each of the levels 0 to 3, so the path that the last clear
    // freed has to be built again.
    EXPECT_EQ(clear.Dump(), u"Node: 1\r\nLevel: 0\r\nTotal Bits Set: 1\r\nBit Set: 1\r\n\r\nNode: 2\r\nLevel: 1\r\n"
                            u"Total Bits Set: 1\r\nBit Set: 1\r\n\r\nNode: 3\r\nLevel: 2\r\nTotal Bits Set: 1\r\nBit "
                            u"Set: 1\r\n\r\nNode: 4\r\nLevel: 3\r\nTotal Bits Set: 1\r\nBit Set:\r\n\r\n3: 0");
}

TEST(HLVBitmap, SparseStoredObjects)
{
    int live = 0;
    {
        THLVSparseBitmap locks(false, true, 0);
        locks.SetBitCount(2147483647);
        auto* first = new TCounted(live);
        locks.SetBit(70000, first, true);
        THLVBaseObject* stored = nullptr;
        EXPECT_TRUE(locks.BitSet(70000, stored));
        EXPECT_EQ(stored, first);
        // Replacing without freeing leaves the old object to the caller.
        TCounted kept(live);
        auto* second = new TCounted(live);
        // The last argument must be false here and in the next call. With true in the next one,
        // the bitmap would delete kept, which lives on the stack.
        locks.SetBit(70000, &kept, false);
        locks.SetBit(70000, second, false);
        EXPECT_EQ(live, 3); // first is still the caller's to free
        delete first;
        int32_t v = 0;
        EXPECT_TRUE(locks.NextBitSet(v, stored));
        EXPECT_EQ(stored, second);
        locks.SetBit(5, new TCounted(live), true);
        locks.ClearBit(5, true);
        // The two left are second, held by the bitmap, and kept. The object at 5 was freed by the
        // clear. At the end of the block kept is destroyed before locks, which no longer points to
        // it.
        EXPECT_EQ(live, 2);
        locks.SetBit(6, new TCounted(live), true);
        v = 100;
        EXPECT_TRUE(locks.PriorBitSet(v, stored));
        EXPECT_EQ(v, 6);
        EXPECT_NE(stored, nullptr);
    }
    EXPECT_EQ(live, 0); // the bitmap freed what it still held; kept was the test's own
}

TEST(HLVBitmap, SparseModel)
{
    std::mt19937 random(4711);
    for (int round = 0; round < 6; ++round) {
        const bool minimal = round % 2 == 0;
        THLVSparseBitmap bitmap(minimal, false, 0);
        TModel model;
        bitmap.SetBitCount(round < 4 ? 2147483647 : 70000);
        for (int step = 0; step < 3000; ++step) {
            // The last two rounds draw up to 70500 with a bit count of 70000, because values above
            // the count can be set and must still be kept and counted.
            const int32_t v = round < 4 ? RandomValue(random) : static_cast<int32_t>(1 + random() % 70500);
            if (random() % 3 == 0) {
                bitmap.ClearBit(v);
                model.erase(v);
            } else {
                bitmap.SetBit(v);
                model.insert(v);
            }
        }
        std::vector<int32_t> probes = {-1, 0, 1, 2, 255, 256, 257, 65536, 65537, 16777216, 16777217, 69999, 70000,
                                       70001, 2147483646, 2147483647};
        for (int i = 0; i < 300; ++i)
            probes.push_back(round < 4 ? RandomValue(random) : static_cast<int32_t>(random() % 70600));
        ExpectSame(bitmap, model, probes);

        // Save and load reproduce the set; Assign copies it.
        THLVMemoryStream stream(-1);
        bitmap.Save(stream);
        stream.SetPosition(0);
        THLVSparseBitmap loaded(minimal, false, 0);
        loaded.Load(stream);
        EXPECT_EQ(loaded.BitCount(), bitmap.BitCount());
        ExpectSame(loaded, model, probes);
        THLVSparseBitmap copy(minimal, false, 0);
        copy.Assign(bitmap);
        ExpectSame(copy, model, probes);
        THLVSparseBitmap shallow(minimal, false, 3);
        shallow.Assign(bitmap);
        ExpectSame(shallow, model, probes);

        // Whole-set operations on 1..BitCount (values above it stay as they are).
        const int32_t limit = 70000;
        // Has the opposite node policy, so AND and OR also combine a minimal bitmap with one that
        // keeps its nodes.
        THLVSparseBitmap other(!minimal, false, 0);
        TModel otherModel;
        for (int i = 0; i < 2000; ++i) {
            const int32_t v = static_cast<int32_t>(1 + random() % 70500);
            other.SetBit(v);
            otherModel.insert(v);
        }
        // Lowering the count drops no values. It only narrows what the following operations touch,
        // so 70200 survives the AND even if other lacks it.
        bitmap.SetBitCount(limit);
        TModel andModel;
        for (int64_t v : model)
            if (v > limit || otherModel.count(v) != 0)
                andModel.insert(v);
        bitmap.AndBits(other);
        ExpectSame(bitmap, andModel, probes);
        // The OR builds on the AND result. A value of other above the limit, such as 70200, is not
        // added.
        for (int64_t v : otherModel)
            if (v <= limit)
                andModel.insert(v);
        bitmap.OrBits(other);
        ExpectSame(bitmap, andModel, probes);
        TModel notModel;
        for (int64_t v = 1; v <= limit; ++v)
            if (andModel.count(v) == 0)
                notModel.insert(v);
        for (int64_t v : andModel)
            if (v > limit)
                notModel.insert(v);
        bitmap.NotBits();
        ExpectSame(bitmap, notModel, probes);
        bitmap.ClearBits();
        EXPECT_EQ(bitmap.TotalBitsSet(), 0);
        bitmap.SetBits();
        // Exactly 70000 shows that ClearBits also removed the values above the limit, which AND,
        // OR and NOT had left alone.
        EXPECT_EQ(bitmap.TotalBitsSet(), limit);

        // A damaged stream is refused and leaves the bitmap empty.
        TBytes image(stream.Memory(), stream.Memory() + stream.Size());
        if (image.size() > 60) {
            image[4] = 9; // the root's level
            THLVMemoryStream damaged(-1);
            damaged.Write(image.data(), static_cast<int64_t>(image.size()));
            damaged.SetPosition(0);
            EXPECT_THROW(loaded.Load(damaged), Exception);
            // The bitmap held the whole model before this load. Unlike the flat bitmap, it does
            // not keep its old content after a failure.
            EXPECT_EQ(loaded.TotalBitsSet(), 0);
        }
    }
}

// Ascending runs (as a transaction's inserted rows come) mixed with the operations that empty or free nodes: a value
// set right after any of them is found by every search, in minimal and in kept-node bitmaps.
TEST(HLVBitmap, SparseAscendingRunsAfterChanges)
{
    const std::vector<int32_t> probes = {1, 255, 256, 257, 300, 511, 512, 513, 700, 65536, 65537, 70000};
    for (const bool minimal : {true, false}) {
        // Bitmap and model carry over from one change to the next, so the order of the list
        // matters: AND relies on other still being empty, and the OR step then puts 400 into it.
        THLVSparseBitmap bitmap(minimal, false, 0);
        THLVSparseBitmap other(minimal, false, 0);
        bitmap.SetBitCount(2147483647);
        TModel model;
        const auto run = [&](int32_t AFrom, int32_t ATo) {
            for (int32_t v = AFrom; v <= ATo; ++v) {
                bitmap.SetBit(v);
                model.insert(v);
            }
        };
        const std::vector<std::function<void()>> changes = {
            [&] {
                // Empties the leaf of 257 to 512. The run that follows starts at 258, so a search
                // from 256 must skip 257 and land on 258.
                for (int32_t v = 257; v <= 600; ++v) {
                    bitmap.ClearBit(v);
                    model.erase(v);
                }
            },
            [&] {
                bitmap.ClearBits();
                model.clear();
            },
            [&] {
                bitmap.AndBits(other);
                model.clear();
            },
            [&] {
                other.SetBit(400);
                bitmap.OrBits(other);
                model.insert(400);
            },
            [&] {
                THLVSparseBitmap source(minimal, false, 0);
                source.SetBit(5);
                bitmap.Assign(source);
                // The count of source was never set, and forward searches depend on the count, so
                // the full range is set again before the comparison.
                bitmap.SetBitCount(2147483647);
                model = {5};
            },
        };
        for (const std::function<void()>& change : changes) {
            run(1, 300);
            run(65530, 65540);
            change();
            run(258, 520);
            run(65536, 65537);
            ExpectSame(bitmap, model, probes);
        }
    }
}

} // namespace hlv
