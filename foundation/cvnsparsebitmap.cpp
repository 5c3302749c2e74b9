// The sparse bitmap's tree: 256-bit nodes on four levels, leaves holding the values and their stored objects.
#include "foundation/cvnsparsebitmap.h"

#include <algorithm>
#include <bit>
#include <vector>

// ---- Nodes ---------------------------------------------------------------------------------------

namespace {

using TBits = TCVNSparseBitmap::TNodeBits;

// The slots a node keeps for children or objects: enough for AIndex, in steps of 32.
inline int64_t RoundUp32(int64_t AIndex) { return (AIndex + 31) / 32 * 32; }

// Bits are numbered from 1, so N must be 1..256: N = 33 is bit 0 of word 1. N = 0 would index
// before the array, which is why Locate turns a value of 0 into child 1.
inline bool Test(const TBits& ABits, int64_t N) { return (ABits[(N - 1) >> 5] >> ((N - 1) & 31)) & 1u; }
inline void Set(TBits& ABits, int64_t N) { ABits[(N - 1) >> 5] |= 1u << ((N - 1) & 31); }
inline void Reset(TBits& ABits, int64_t N) { ABits[(N - 1) >> 5] &= ~(1u << ((N - 1) & 31)); }

bool Empty(const TBits& ABits)
{
    for (uint32_t w : ABits)
        if (w != 0)
            return false;
    return true;
}

int32_t Count(const TBits& ABits)
{
    int32_t count = 0;
    for (uint32_t w : ABits)
        count += std::popcount(w);
    return count;
}

// The first bit numbered above N (0..256) that equals AValue; 0 when none.
int64_t NextBit(const TBits& ABits, int64_t N, bool AValue)
{
    // Bit N + 1 has the zero-based position N, so starting at N already leaves bit N itself out; N
    // = 256 skips the loop and answers 0.
    for (int64_t index = N; index < 256;) {
        const int64_t w = index >> 5;
        const uint32_t word = AValue ? ABits[w] : ~ABits[w];
        // Drops the positions below index in the first word; later words start at a multiple of
        // 32, where the mask keeps all bits.
        const uint32_t masked = word & (~0u << (index & 31));
        if (masked != 0)
            return w * 32 + std::countr_zero(masked) + 1;
        index = (w + 1) * 32;
    }
    return 0;
}

// The last bit numbered below N (1..257) that equals AValue; 0 when none.
int64_t PriorBit(const TBits& ABits, int64_t N, bool AValue)
{
    // Bit N - 1 has the zero-based position N - 2: N = 257 starts at 255, the last bit, and N = 1
    // starts at -1, which skips the loop.
    for (int64_t index = std::min<int64_t>(N - 2, 255); index >= 0;) {
        const int64_t w = index >> 5;
        const uint32_t word = AValue ? ABits[w] : ~ABits[w];
        const int64_t top = index & 31;
        // A shift by 32 is undefined for a 32-bit word, so a search from the word's top bit takes
        // the full mask instead.
        const uint32_t masked = word & (top == 31 ? ~0u : ((1u << (top + 1)) - 1));
        if (masked != 0)
            return w * 32 + (31 - std::countl_zero(masked)) + 1;
        index = w * 32 - 1;
    }
    return 0;
}

// Bits 1..ALimit (all 256 for a limit beyond).
TBits Mask(int64_t ALimit)
{
    TBits mask{};
    const int64_t n = std::min<int64_t>(ALimit, 256);
    for (int64_t w = 0; w < 8; ++w) {
        // For ALimit = 40 word 0 is filled and word 1 gets its low 8 bits. The shift below is
        // 1..31, since a full word was taken before; a limit of 0 or less leaves the mask empty.
        const int64_t from = w * 32;
        if (n >= from + 32)
            mask[w] = ~0u;
        else if (n > from)
            mask[w] = (1u << (n - from)) - 1;
    }
    return mask;
}

// The values a child of a node at ALevel covers (for a leaf, 1: its bits are the values): 256 to the power of the
// levels below, as a shift.
inline int32_t ChildShift(int32_t ALevel) { return 8 * (3 - ALevel); }

} // namespace

// One node of the tree. In an inner node a set bit j means that child j exists and holds at least
// one value. The reverse does not hold: a child kept for reuse stays in FNodes with its bit clear,
// so walks go by the bits and not by the pointers. Operations that may empty a child therefore
// release it before they return.
class TCVNSparseBitmapNode {
public:
    TCVNSparseBitmapNode(int32_t ALevel, TCVNSparseBitmapNode* AUpperNode, bool AMinimal,
                         TCVNSparseBitmap::TFreeObject AFreeObject)
        : FLevel(ALevel), FUpperNode(AUpperNode), FMinimal(AMinimal), FFreeObject(AFreeObject)
    {
    }
    TCVNSparseBitmapNode(const TCVNSparseBitmapNode&) = delete;
    TCVNSparseBitmapNode& operator=(const TCVNSparseBitmapNode&) = delete;
    ~TCVNSparseBitmapNode() { FreeObjects(); }

    int32_t FLevel;
    TBits FBits{};
    TCVNSparseBitmapNode* FUpperNode;
    bool FMinimal;
    TCVNSparseBitmap::TFreeObject FFreeObject; // nullptr: the objects are not owned
    // Slot 0 is unused, so the sizes are 33, 65 and so on up to 257.
    std::vector<std::unique_ptr<TCVNSparseBitmapNode>> FNodes; // children by index 1..256, grown in steps of 32
    std::vector<void*> FObjects;                     // a leaf's objects by value 1..256, the same steps

    bool Leaf() const { return FLevel >= 3; }
    // The values one child covers: 1 in a leaf, 256 at level 2, 65,536 at level 1 and 16,777,216
    // at level 0.
    int64_t Span() const { return int64_t{1} << ChildShift(FLevel); }
    int64_t TotalSpan() const { return int64_t{1} << (ChildShift(FLevel) + 8); }

    TCVNSparseBitmapNode* Child(int64_t AIndex) const
    {
        return AIndex < static_cast<int64_t>(FNodes.size()) ? FNodes[static_cast<size_t>(AIndex)].get() : nullptr;
    }

    TCVNSparseBitmapNode* EnsureChild(int64_t AIndex)
    {
        // AIndex = 40 rounds up to 64 and gives 65 slots. Growing moves only the owning pointers;
        // the nodes stay where they are, so a remembered leaf remains valid.
        if (AIndex >= static_cast<int64_t>(FNodes.size()))
            FNodes.resize(static_cast<size_t>(std::min<int64_t>(RoundUp32(AIndex) + 1, 257)));
        auto& child = FNodes[static_cast<size_t>(AIndex)];
        if (!child)
            child = std::make_unique<TCVNSparseBitmapNode>(FLevel + 1, this, FMinimal, FFreeObject);
        // The bit is set before the child holds a value, so the caller must put one in or call
        // ReleaseChild, as Or does.
        Set(FBits, AIndex);
        return child.get();
    }

    void* Object(int64_t AValue) const
    {
        return AValue < static_cast<int64_t>(FObjects.size()) ? FObjects[static_cast<size_t>(AValue)] : nullptr;
    }

    // Puts AObject in the value's slot and frees the object it replaces only when the bitmap owns
    // its objects, AFree is set and the two differ. With AFree false the old pointer is just
    // dropped, and its object is left to the caller. The value's bit is not touched.
    void StoreObject(int64_t AValue, void* AObject, bool AFree)
    {
        if (AValue >= static_cast<int64_t>(FObjects.size())) {
            // A slot beyond the vector already reads as nullptr, so storing nullptr needs no
            // growth.
            if (AObject == nullptr)
                return;
            FObjects.resize(static_cast<size_t>(std::min<int64_t>(RoundUp32(AValue) + 1, 257)), nullptr);
        }
        void*& slot = FObjects[static_cast<size_t>(AValue)];
        if (slot != nullptr && slot != AObject && FFreeObject != nullptr && AFree)
            FFreeObject(slot);
        slot = AObject;
    }

    // Forgets (and, when owned, frees) the objects of the values whose bits are clear.
    void DropClearedObjects()
    {
        for (size_t v = 1; v < FObjects.size(); ++v)
            if (FObjects[v] != nullptr && !Test(FBits, static_cast<int64_t>(v)))
                StoreObject(static_cast<int64_t>(v), nullptr, true);
    }

    void FreeObjects()
    {
        if (FFreeObject != nullptr)
            for (void* object : FObjects)
                if (object != nullptr)
                    FFreeObject(object);
        // Emptying the vector keeps the destructor from freeing the same objects again after a
        // ClearAll.
        FObjects.clear();
    }

    // Empties the child at AIndex: freed in a minimal bitmap, else cleared and kept for reuse.
    void ReleaseChild(int64_t AIndex)
    {
        // Only the bit has to go for the child to count as absent. Owned objects below are freed
        // either way, by the node destructors or by ClearAll. In a minimal bitmap pointers into
        // the subtree dangle afterwards.
        Reset(FBits, AIndex);
        if (TCVNSparseBitmapNode* child = Child(AIndex)) {
            if (FMinimal)
                FNodes[static_cast<size_t>(AIndex)].reset();
            else
                child->ClearAll();
        }
    }

    void ClearAll()
    {
        if (Leaf())
            FreeObjects();
        else
            for (int64_t j = 1; j < static_cast<int64_t>(FNodes.size()); ++j)
                if (FNodes[static_cast<size_t>(j)])
                    ReleaseChild(j);
        FBits.fill(0);
    }

    // Child index and value within the child for a value of this node (0 stays 0 in child 1).
    void Locate(int64_t AValue, int64_t& AIndex, int64_t& ASub) const
    {
        // 0 means "before the first value" to the forward searches. The formula below would give
        // child 0, which has no bit.
        if (AValue <= 0) {
            AIndex = 1;
            ASub = 0;
            return;
        }
        const int32_t shift = ChildShift(FLevel);
        // At level 2, value 600 is (599 >> 8) + 1 = child 3 with 600 - 512 = 88 inside it.
        // Subtracting 1 first keeps 256 in child 1 and puts 257 at the start of child 2.
        AIndex = ((AValue - 1) >> shift) + 1;
        ASub = AValue - ((AIndex - 1) << shift);
    }

    // The single-value operations walk down the levels in a loop (they serve every cached-buffer lookup and filter
    // test). Values are 1..TotalSpan of this node.
    // Answers the leaf that took the value and, in ALeafBase, the value before the leaf's first.
    TCVNSparseBitmapNode* SetValue(int64_t AValue, void* AObject, bool AWithObject, bool AFree,
                                   int64_t& ALeafBase)
    {
        TCVNSparseBitmapNode* node = this;
        int64_t value = AValue;
        while (!node->Leaf()) {
            int64_t i, sub;
            node->Locate(value, i, sub);
            node = node->EnsureChild(i);
            value = sub;
        }
        Set(node->FBits, value);
        if (AWithObject)
            node->StoreObject(value, AObject, AFree);
        // What the levels above took off the value: 600 ends as 88 in its leaf, so the base is 512
        // and the leaf covers 513..768.
        ALeafBase = AValue - value;
        return node;
    }

    // True when this node is empty afterwards; nodes emptied below it are released.
    bool ClearValue(int64_t AValue, bool AFree)
    {
        // Remembers the way down, at most three inner nodes, so that emptied nodes can be released
        // from the bottom up.
        TCVNSparseBitmapNode* path[4];
        int64_t indexes[4];
        int32_t depth = 0;
        TCVNSparseBitmapNode* node = this;
        int64_t value = AValue;
        while (!node->Leaf()) {
            int64_t i, sub;
            node->Locate(value, i, sub);
            // The value was not set, so there is nothing to clear and no node to release.
            if (!Test(node->FBits, i))
                return Empty(FBits);
            path[depth] = node;
            indexes[depth] = i;
            ++depth;
            node = node->Child(i);
            value = sub;
        }
        if (node->Object(value) != nullptr)
            node->StoreObject(value, nullptr, AFree);
        Reset(node->FBits, value);
        // Climbs as long as the node just changed is empty and stops at the first that still holds
        // something. The node the call began at has depth 0 and is never released here.
        while (depth > 0 && Empty(node->FBits)) {
            --depth;
            // Moves to the parent before the release, which may destroy the child.
            node = path[depth];
            node->ReleaseChild(indexes[depth]);
        }
        return Empty(FBits);
    }

    const TCVNSparseBitmapNode* Find(int64_t AValue, int64_t& ALeafValue) const
    {
        const TCVNSparseBitmapNode* node = this;
        int64_t value = AValue;
        while (!node->Leaf()) {
            int64_t i, sub;
            node->Locate(value, i, sub);
            // The bit decides, not the pointer: a cleared child may still be there for reuse.
            if (!Test(node->FBits, i))
                return nullptr;
            node = node->Child(i);
            value = sub;
        }
        ALeafValue = value;
        return Test(node->FBits, value) ? node : nullptr;
    }

    int32_t Total() const
    {
        if (Leaf())
            return Count(FBits);
        // Nothing is cached, so a total visits every node in use below this one.
        int32_t total = 0;
        for (int64_t j = NextBit(FBits, 0, true); j != 0; j = NextBit(FBits, j, true))
            total += Child(j)->Total();
        return total;
    }

    // The first set value above AValue (0..TotalSpan) in this node; 0 when none. ALeaf gets the leaf holding it.
    int64_t NextSet(int64_t AValue, const TCVNSparseBitmapNode*& ALeaf) const
    {
        if (Leaf()) {
            // Set even when this leaf has no match, so ALeaf means something only together with a
            // nonzero answer.
            ALeaf = this;
            return NextBit(FBits, AValue, true);
        }
        const int64_t s = Span();
        int64_t i, sub;
        Locate(AValue, i, sub);
        // The child that AValue falls in is searched from its place there, later children from 0.
        // With 5 and 600 set at level 2, NextSet(5) finds nothing more in child 1, goes on to
        // child 3, gets 88 and answers 256 * 2 + 88 = 600.
        if (Test(FBits, i))
            if (const int64_t r = Child(i)->NextSet(sub, ALeaf))
                return s * (i - 1) + r;
        for (int64_t j = NextBit(FBits, i, true); j != 0; j = NextBit(FBits, j, true))
            if (const int64_t r = Child(j)->NextSet(0, ALeaf))
                return s * (j - 1) + r;
        return 0;
    }

    int64_t NextClear(int64_t AValue) const
    {
        if (Leaf())
            return NextBit(FBits, AValue, false);
        const int64_t s = Span();
        int64_t i, sub;
        Locate(AValue, i, sub);
        // Goes through the children one by one instead of by set bits, because an absent child is
        // where clear values are found at once.
        for (int64_t j = i, start = sub; j <= 256; ++j, start = 0) {
            if (!Test(FBits, j)) {
                // An absent child is clear throughout, so the answer is the value after start;
                // with start = s none is left in it and the next child is tried from 0.
                if (start < s)
                    return s * (j - 1) + start + 1;
                continue;
            }
            if (const int64_t r = Child(j)->NextClear(start))
                return s * (j - 1) + r;
        }
        return 0;
    }

    // The last set value below AValue (1..TotalSpan + 1); 0 when none.
    int64_t PriorSet(int64_t AValue, const TCVNSparseBitmapNode*& ALeaf) const
    {
        if (Leaf()) {
            ALeaf = this;
            return PriorBit(FBits, AValue, true);
        }
        const int64_t s = Span();
        int64_t i, sub;
        // One past the node's last value means "search from the end". Locate would answer child
        // 257, so the last child is taken with one past its own end, and the same case repeats at
        // each level down.
        if (AValue > s * 256) {
            i = 256;
            sub = s + 1;
        } else
            Locate(AValue, i, sub);
        if (Test(FBits, i))
            if (const int64_t r = Child(i)->PriorSet(sub, ALeaf))
                return s * (i - 1) + r;
        for (int64_t j = PriorBit(FBits, i, true); j != 0; j = PriorBit(FBits, j, true))
            if (const int64_t r = Child(j)->PriorSet(s + 1, ALeaf))
                return s * (j - 1) + r;
        return 0;
    }

    int64_t PriorClear(int64_t AValue) const
    {
        if (Leaf())
            return PriorBit(FBits, AValue, false);
        const int64_t s = Span();
        int64_t i, sub;
        if (AValue > s * 256) {
            i = 256;
            sub = s + 1;
        } else
            Locate(AValue, i, sub);
        for (int64_t j = i, start = sub; j >= 1; --j, start = s + 1) {
            // In an absent child the answer is the value before start. Coming from a later child,
            // start is s + 1 and the answer is the child's last value: for child 3 at level 2, 512
            // + 257 - 1 = 768. With start = 1 nothing lies before it here.
            if (!Test(FBits, j)) {
                if (start > 1)
                    return s * (j - 1) + start - 1;
                continue;
            }
            if (const int64_t r = Child(j)->PriorClear(start))
                return s * (j - 1) + r;
        }
        return 0;
    }

    // Whole-set operations on the values 1..ALimit of this node; each returns whether the node is empty after.
    bool And(const TCVNSparseBitmapNode* ASource, int64_t ALimit)
    {
        if (Leaf()) {
            const TBits mask = Mask(ALimit);
            // ~mask keeps the bits above ALimit as they are. A null source counts as an empty one
            // and clears every bit within the limit.
            for (size_t w = 0; w < 8; ++w)
                FBits[w] &= (ASource != nullptr ? ASource->FBits[w] : 0u) | ~mask[w];
            DropClearedObjects();
            return Empty(FBits);
        }
        const int64_t s = Span();
        // Releasing child j inside the loop is harmless, since the next search starts above j.
        // With ALimit = 300 at level 2, child 1 is handled whole, child 2 gets a limit of 44 and
        // child 3 is left alone.
        for (int64_t j = NextBit(FBits, 0, true); j != 0; j = NextBit(FBits, j, true)) {
            const int64_t low = s * (j - 1);
            if (low >= ALimit)
                break;
            const TCVNSparseBitmapNode* source =
                ASource != nullptr && Test(ASource->FBits, j) ? ASource->Child(j) : nullptr;
            // A child lying wholly within the limit and absent from the source is released without
            // going into it. One that the limit cuts must be entered, as its values above the
            // limit stay.
            if ((source == nullptr && ALimit - low >= s) || Child(j)->And(source, ALimit - low))
                ReleaseChild(j);
        }
        return Empty(FBits);
    }

    // Takes over the bits only: the source's objects are not copied, and objects already stored
    // here stay.
    bool Or(const TCVNSparseBitmapNode& ASource, int64_t ALimit)
    {
        if (Leaf()) {
            const TBits mask = Mask(ALimit);
            for (size_t w = 0; w < 8; ++w)
                FBits[w] |= ASource.FBits[w] & mask[w];
            return Empty(FBits);
        }
        const int64_t s = Span();
        for (int64_t j = NextBit(ASource.FBits, 0, true); j != 0; j = NextBit(ASource.FBits, j, true)) {
            const int64_t low = s * (j - 1);
            if (low >= ALimit)
                break;
            // The source's values in this child may all lie above the limit. The child just made
            // is then empty and has to go again, or its bit would lead to a child without values.
            if (EnsureChild(j)->Or(*ASource.Child(j), ALimit - low))
                ReleaseChild(j);
        }
        return Empty(FBits);
    }

    bool Not(int64_t ALimit)
    {
        if (Leaf()) {
            const TBits mask = Mask(ALimit);
            for (size_t w = 0; w < 8; ++w)
                FBits[w] ^= mask[w];
            DropClearedObjects();
            return Empty(FBits);
        }
        const int64_t s = Span();
        // Absent children count too, since they turn from clear to full, so each one up to the
        // limit is visited.
        for (int64_t j = 1; j <= 256; ++j) {
            const int64_t low = s * (j - 1);
            if (low >= ALimit)
                break;
            if (Test(FBits, j)) {
                if (Child(j)->Not(ALimit - low))
                    ReleaseChild(j);
            } else
                EnsureChild(j)->SetAll(ALimit - low);
        }
        return Empty(FBits);
    }

    // Makes every node up to ALimit, so the memory grows with the limit: 1,000,000 values take
    // 3,907 leaves.
    void SetAll(int64_t ALimit)
    {
        if (Leaf()) {
            const TBits mask = Mask(ALimit);
            for (size_t w = 0; w < 8; ++w)
                FBits[w] |= mask[w];
            return;
        }
        const int64_t s = Span();
        for (int64_t j = 1; j <= 256; ++j) {
            const int64_t low = s * (j - 1);
            if (low >= ALimit)
                break;
            EnsureChild(j)->SetAll(ALimit - low);
        }
    }

    // Makes this (empty) node a copy of ASource; leaf objects are copied only with ACopyObjects.
    void CopyFrom(const TCVNSparseBitmapNode& ASource, bool ACopyObjects)
    {
        // ASource must be of the same level, as the bits are taken over unchanged and the children
        // are paired by index.
        FBits = ASource.FBits;
        if (Leaf()) {
            if (ACopyObjects)
                FObjects = ASource.FObjects;
            return;
        }
        for (int64_t j = NextBit(ASource.FBits, 0, true); j != 0; j = NextBit(ASource.FBits, j, true))
            EnsureChild(j)->CopyFrom(*ASource.Child(j), ACopyObjects);
    }

    // Clears every value above ALimit; true when the node is empty afterwards.
    bool TrimAbove(int64_t ALimit)
    {
        // A limit at or past the node's end removes nothing, so the whole subtree is skipped.
        if (ALimit >= TotalSpan())
            return Empty(FBits);
        if (Leaf()) {
            const TBits mask = Mask(ALimit);
            for (size_t w = 0; w < 8; ++w)
                FBits[w] &= mask[w];
            DropClearedObjects();
            return Empty(FBits);
        }
        const int64_t s = Span();
        for (int64_t j = NextBit(FBits, 0, true); j != 0; j = NextBit(FBits, j, true)) {
            const int64_t low = s * (j - 1);
            if (low >= ALimit || Child(j)->TrimAbove(ALimit - low))
                ReleaseChild(j);
        }
        return Empty(FBits);
    }

    // Calls the visitor for a node before its children and takes these in ascending order, the
    // order in which Load asks for them. The object lookup answers nullptr in an inner node, and
    // it refers to the node, so it must not be used after the node is gone.
    void Visit(const TCVNSparseBitmap::TNodeVisitor& AVisitor) const
    {
        AVisitor(FLevel, FBits, Total(), [this](int64_t AValue) { return Object(AValue); });
        if (!Leaf())
            for (int64_t j = NextBit(FBits, 0, true); j != 0; j = NextBit(FBits, j, true))
                Child(j)->Visit(AVisitor);
    }

    // Reads a node's bits, then one child for each set bit, so the bits just read decide how many
    // nodes follow. Objects are not part of it. After a false the tree is half built and the
    // caller has to clear it.
    bool Load(const std::function<bool(int32_t ALevel, TBits& ABits)>& AReadNode)
    {
        if (!AReadNode(FLevel, FBits))
            return false;
        if (!Leaf())
            for (int64_t j = NextBit(FBits, 0, true); j != 0; j = NextBit(FBits, j, true)) {
                TCVNSparseBitmapNode* child = EnsureChild(j);
                // Only the root may be empty; a set bit that leads to an empty child is refused as
                // bad input.
                if (!child->Load(AReadNode) || Empty(child->FBits))
                    return false;
            }
        return true;
    }
};

// ---- TCVNSparseBitmap ---------------------------------------------------------------------------------------------

TCVNSparseBitmap::TCVNSparseBitmap(bool AMinimal, TFreeObject AFreeObject, int32_t AInitialLevel)
    : FMinimal(AMinimal), FFreeObject(AFreeObject),
      FRootNode(std::make_unique<TCVNSparseBitmapNode>(std::clamp(AInitialLevel, 0, 3), nullptr, AMinimal, AFreeObject))
{
}

// Defined here because unique_ptr needs the complete node class to destroy the root.
TCVNSparseBitmap::~TCVNSparseBitmap() = default;

int32_t TCVNSparseBitmap::RootLevel() const { return FRootNode->FLevel; }

// Fixed by the root's level, as the tree does not grow upwards: 256 values for a root at level 3,
// 65,536 at level 2, 2^24 at level 1 and 2^32 at level 0.
int64_t TCVNSparseBitmap::TotalSpan() const { return FRootNode->TotalSpan(); }

bool TCVNSparseBitmap::Test(int64_t AValue, void** AObject) const
{
    // Cleared first, so that the caller reads nullptr on every way out that finds no value.
    if (AObject != nullptr)
        *AObject = nullptr;
    if (AValue <= 0 || AValue > FRootNode->TotalSpan())
        return false;
    int64_t leafValue = 0;
    const TCVNSparseBitmapNode* leaf = FRootNode->Find(AValue, leafValue);
    if (leaf == nullptr)
        return false;
    if (AObject != nullptr)
        *AObject = leaf->Object(leafValue);
    return true;
}

void TCVNSparseBitmap::Set(int64_t AValue)
{
    // A value in the leaf of the last value set goes straight into it (rows inserted by a transaction come in
    // ascending order, 256 to a leaf): the nodes above have their bits for it already.
    if (const int64_t offset = AValue - FLastLeafBase; FLastLeaf != nullptr && offset >= 1 && offset <= 256) {
        ::Set(FLastLeaf->FBits, offset);
        return;
    }
    // Values outside the span are ignored. After 600 the base is 512, so 601 takes the short way
    // above as offset 89, while 769 has offset 257 and walks down from the root.
    if (AValue > 0 && AValue <= FRootNode->TotalSpan())
        FLastLeaf = FRootNode->SetValue(AValue, nullptr, false, false, FLastLeafBase);
}

// Leaves FLastLeaf alone, which is allowed because setting a value releases no node. An object
// given with a value outside the span is not stored.
void TCVNSparseBitmap::Set(int64_t AValue, void* AObject, bool AFree)
{
    int64_t leafBase = 0;
    if (AValue > 0 && AValue <= FRootNode->TotalSpan())
        FRootNode->SetValue(AValue, AObject, true, AFree, leafBase);
}

void TCVNSparseBitmap::Clear(int64_t AValue, bool AFree)
{
    // Clearing may free the remembered leaf, or leave it in place with the bits above it cleared;
    // a later Set through it would then be lost to searches. Hence every operation that can
    // release nodes forgets it first.
    FLastLeaf = nullptr;
    if (AValue > 0 && AValue <= FRootNode->TotalSpan())
        FRootNode->ClearValue(AValue, AFree);
}

int64_t TCVNSparseBitmap::Total() const { return FRootNode->Total(); }

int64_t TCVNSparseBitmap::NextSet(int64_t AValue, void** AObject) const
{
    if (AObject != nullptr)
        *AObject = nullptr;
    if (AValue >= FRootNode->TotalSpan())
        return 0;
    const TCVNSparseBitmapNode* leaf = nullptr;
    // The search starts above AValue, so a walk over all values begins with 0 and passes each
    // answer back in until it gets 0.
    const int64_t found = FRootNode->NextSet(std::max<int64_t>(AValue, 0), leaf);
    // Leaves begin at multiples of 256, so the remainder gives the place in the leaf: 600 is 599 %
    // 256 + 1 = 88.
    if (found != 0 && AObject != nullptr)
        *AObject = leaf->Object((found - 1) % 256 + 1);
    return found;
}

int64_t TCVNSparseBitmap::NextClear(int64_t AValue) const
{
    if (AValue >= FRootNode->TotalSpan())
        return 0;
    return FRootNode->NextClear(std::max<int64_t>(AValue, 0));
}

int64_t TCVNSparseBitmap::PriorSet(int64_t AValue, void** AObject) const
{
    if (AObject != nullptr)
        *AObject = nullptr;
    if (AValue <= 0)
        return 0;
    const TCVNSparseBitmapNode* leaf = nullptr;
    // Anything larger is cut to one past the span, the highest start the nodes accept, and so
    // means "from the end".
    const int64_t found = FRootNode->PriorSet(std::min(AValue, FRootNode->TotalSpan() + 1), leaf);
    if (found != 0 && AObject != nullptr)
        *AObject = leaf->Object((found - 1) % 256 + 1);
    return found;
}

int64_t TCVNSparseBitmap::PriorClear(int64_t AValue) const
{
    if (AValue <= 0)
        return 0;
    return FRootNode->PriorClear(std::min(AValue, FRootNode->TotalSpan() + 1));
}

// Answers how many values from AValue + 1 on are set without a gap. AMax is looked at only between
// leaves, so the answer can exceed it: with 250..600 set, NextRun(249, 32) counts 7 in the first
// leaf and 256 in the next and answers 263. A caller that needs a hard limit has to cut it.
int64_t TCVNSparseBitmap::NextRun(int64_t AValue, int64_t AMax) const
{
    const int64_t span = FRootNode->TotalSpan();
    if (AValue < 0 || AValue + 1 > span)
        return 0;
    int64_t leafValue = 0;
    const TCVNSparseBitmapNode* leaf = FRootNode->Find(AValue + 1, leafValue);
    // The run is followed leaf by leaf (a read-ahead wants a few dozen values): its length in each leaf is the distance
    // to the first clear bit there; a leaf set to its end goes on in the next one.
    int64_t count = 0;
    int64_t value = AValue + 1;
    while (leaf != nullptr) {
        // leafValue itself is set here, so the distance to the first clear bit counts it and the
        // set values after it.
        const int64_t clear = NextBit(leaf->FBits, leafValue, false);
        if (clear != 0)
            return count + clear - leafValue;
        count += 256 - leafValue + 1;
        value += 256 - leafValue + 1;
        // Has to stop before the next Find, which takes only values within the root's span.
        if (count >= AMax || value > span)
            break;
        leaf = FRootNode->Find(value, leafValue);
    }
    return count;
}

// Nodes are paired from the roots down by index, so both bitmaps need the same root level; the
// same goes for Or.
void TCVNSparseBitmap::And(const TCVNSparseBitmap& ASource, int64_t ALimit)
{
    FLastLeaf = nullptr;
    if (&ASource != this)
        FRootNode->And(ASource.FRootNode.get(), ALimit);
}

void TCVNSparseBitmap::Or(const TCVNSparseBitmap& ASource, int64_t ALimit)
{
    FLastLeaf = nullptr;
    if (&ASource != this)
        FRootNode->Or(*ASource.FRootNode, ALimit);
}

void TCVNSparseBitmap::Not(int64_t ALimit)
{
    FLastLeaf = nullptr;
    FRootNode->Not(ALimit);
}

void TCVNSparseBitmap::SetAll(int64_t ALimit)
{
    FLastLeaf = nullptr;
    FRootNode->SetAll(ALimit);
}

void TCVNSparseBitmap::TrimAbove(int64_t ALimit)
{
    FLastLeaf = nullptr;
    FRootNode->TrimAbove(std::max<int64_t>(ALimit, 0));
}

void TCVNSparseBitmap::ClearAll()
{
    FLastLeaf = nullptr;
    FRootNode->ClearAll();
}

void TCVNSparseBitmap::Assign(const TCVNSparseBitmap& ASource)
{
    if (&ASource == this)
        return;
    // Frees this bitmap's own objects, gives CopyFrom the empty root it expects and forgets the
    // last leaf, which would not outlive a replaced root.
    ClearAll();
    // A root of another level spans other values: take the source's shape so that every bit it holds is copied.
    if (ASource.FRootNode->FLevel != FRootNode->FLevel)
        FRootNode = std::make_unique<TCVNSparseBitmapNode>(ASource.FRootNode->FLevel, nullptr, FMinimal, FFreeObject);
    // Pointers are copied only when this bitmap does not own its objects; otherwise it would free
    // objects that the source still holds.
    FRootNode->CopyFrom(*ASource.FRootNode, FFreeObject == nullptr);
}

void TCVNSparseBitmap::VisitNodes(const TNodeVisitor& AVisitor) const { FRootNode->Visit(AVisitor); }

bool TCVNSparseBitmap::LoadNodes(const std::function<bool(int32_t ALevel, TNodeBits& ABits)>& AReadNode)
{
    ClearAll();
    if (FRootNode->Load(AReadNode))
        return true;
    // A failed load leaves an empty bitmap, not the part read so far; what it held before is gone
    // either way.
    ClearAll();
    return false;
}
