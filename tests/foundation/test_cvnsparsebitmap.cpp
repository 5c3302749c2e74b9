// The sparse bitmap's tree: trimming, copying with and without object ownership, rebuilding from its nodes, and a
// root above the top level whose span is smaller than the values asked for. The engines' tests model the searches.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/cvnsparsebitmap.h"

namespace {

int GLive = 0;

struct TCounted {
    TCounted() { ++GLive; }
    ~TCounted() { --GLive; }
};

void FreeCounted(void* AObject) { delete static_cast<TCounted*>(AObject); }

std::vector<int64_t> Values(const TCVNSparseBitmap& ABitmap)
{
    std::vector<int64_t> out;
    for (int64_t v = ABitmap.NextSet(0); v != 0; v = ABitmap.NextSet(v))
        out.push_back(v);
    return out;
}

} // namespace

TEST(CVNSparseBitmap, TrimAboveFreesObjectsAndNodes)
{
    GLive = 0;
    {
        TCVNSparseBitmap bitmap(true, &FreeCounted);
        for (int64_t v : {1, 256, 257, 70000, 2147483647})
            bitmap.Set(v, new TCounted, true);
        bitmap.TrimAbove(257);
        EXPECT_EQ(Values(bitmap), (std::vector<int64_t>{1, 256, 257}));
        EXPECT_EQ(GLive, 3);
        // A limit inside a leaf keeps the values below it there.
        bitmap.TrimAbove(256);
        EXPECT_EQ(Values(bitmap), (std::vector<int64_t>{1, 256}));
        bitmap.TrimAbove(-1);
        EXPECT_EQ(bitmap.Total(), 0);
        EXPECT_EQ(GLive, 0);
        bitmap.Set(9, new TCounted, true);
    }
    EXPECT_EQ(GLive, 0);
}

TEST(CVNSparseBitmap, AssignCopiesObjectsOnlyIntoANonOwner)
{
    GLive = 0;
    {
        TCVNSparseBitmap owner(false, &FreeCounted);
        auto* object = new TCounted;
        owner.Set(300, object, true);
        TCVNSparseBitmap view(false, nullptr);
        view.Assign(owner);
        void* seen = nullptr;
        EXPECT_TRUE(view.Test(300, &seen));
        EXPECT_EQ(seen, object);
        // A second owner gets the bits but not the object, so it is freed once.
        TCVNSparseBitmap copy(false, &FreeCounted);
        copy.Assign(owner);
        EXPECT_TRUE(copy.Test(300, &seen));
        EXPECT_EQ(seen, nullptr);
    }
    EXPECT_EQ(GLive, 0);
}

TEST(CVNSparseBitmap, LoadNodesRebuildsAndRejects)
{
    TCVNSparseBitmap source(true, nullptr);
    for (int64_t v : {int64_t{3}, int64_t{258}, int64_t{16777300}, int64_t{4000000000}})
        source.Set(v);
    struct TNode {
        int32_t Level;
        TCVNSparseBitmap::TNodeBits Bits;
    };
    std::vector<TNode> nodes;
    source.VisitNodes([&](int32_t ALevel, const TCVNSparseBitmap::TNodeBits& ABits, int64_t,
                          const std::function<void*(int64_t)>&) { nodes.push_back({ALevel, ABits}); });
    auto load = [](TCVNSparseBitmap& ATarget, const std::vector<TNode>& ANodes) {
        size_t next = 0;
        return ATarget.LoadNodes([&](int32_t ALevel, TCVNSparseBitmap::TNodeBits& ABits) {
            if (next >= ANodes.size() || ANodes[next].Level != ALevel)
                return false;
            ABits = ANodes[next++].Bits;
            return true;
        });
    };
    TCVNSparseBitmap target(true, nullptr);
    ASSERT_TRUE(load(target, nodes));
    EXPECT_EQ(Values(target), Values(source));

    // A cut-off stream, and an inner node announcing a child that holds nothing, leave the bitmap empty.
    auto cut = nodes;
    cut.pop_back();
    EXPECT_FALSE(load(target, cut));
    EXPECT_EQ(target.Total(), 0);
    auto hollow = nodes;
    hollow[3].Bits.fill(0); // the first leaf
    EXPECT_FALSE(load(target, hollow));
    EXPECT_EQ(target.Total(), 0);
}

TEST(CVNSparseBitmap, LowerRootSpansFewerValues)
{
    TCVNSparseBitmap bitmap(true, nullptr, 2); // 65,536 values
    EXPECT_EQ(bitmap.TotalSpan(), 65536);
    bitmap.Set(65536);
    bitmap.Set(65537);
    EXPECT_EQ(bitmap.Total(), 1);
    // Searches from beyond the span find nothing above and the last value below.
    EXPECT_EQ(bitmap.NextSet(70000), 0);
    EXPECT_EQ(bitmap.NextClear(70000), 0);
    EXPECT_EQ(bitmap.PriorSet(70000), 65536);
    EXPECT_EQ(bitmap.PriorClear(70000), 65535);
    EXPECT_EQ(bitmap.NextRun(65535, 10), 1);
}
