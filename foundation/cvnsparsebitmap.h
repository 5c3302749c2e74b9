// The sparse bitmap: a four-level tree of 256-bit nodes holding any set of positive 32-bit numbers, with an optional
// object stored beside each set number. Both database engines build their row sets, buffer caches and lock tables on it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class TCVNSparseBitmapNode;

// Values run from 1 to TotalSpan (2^32 for a root at level 0; a root at level L spans 256^(4-L) values). Values
// outside that range are ignored by the single-value operations and found by no search. The tree knows no bit count:
// the whole-set operations take the limit they cover, and a caller that keeps a bit count bounds its own searches.
// Not thread-safe. A Minimal bitmap frees a node that becomes empty, otherwise the node is kept for reuse. A bitmap
// made with AFreeObject owns its stored objects and frees them through it (on replacing or clearing when asked to,
// and always when a whole-set operation clears their bits and on destruction).
class TCVNSparseBitmap {
public:
    using TFreeObject = void (*)(void* AObject);
    // The bits of one node: bit n (1..256) is bit (n - 1) mod 32 of word (n - 1) div 32.
    using TNodeBits = std::array<uint32_t, 8>;

    TCVNSparseBitmap(bool AMinimal, TFreeObject AFreeObject, int32_t AInitialLevel = 0);
    TCVNSparseBitmap(const TCVNSparseBitmap&) = delete;
    TCVNSparseBitmap& operator=(const TCVNSparseBitmap&) = delete;
    ~TCVNSparseBitmap();

    bool Minimal() const { return FMinimal; }
    bool OwnsObjects() const { return FFreeObject != nullptr; }
    int32_t RootLevel() const;
    int64_t TotalSpan() const;

    // AObject (when given) receives the stored object of a set value, else nullptr.
    bool Test(int64_t AValue, void** AObject = nullptr) const;
    void Set(int64_t AValue);
    // Stores AObject with the value; an object already stored there is freed first when the bitmap owns its objects
    // and AFree is set (else it is dropped).
    void Set(int64_t AValue, void* AObject, bool AFree);
    void Clear(int64_t AValue, bool AFree);
    int64_t Total() const;

    // The first set (clear) value above AValue and the last one below it; 0 when none.
    int64_t NextSet(int64_t AValue, void** AObject = nullptr) const;
    int64_t NextClear(int64_t AValue) const;
    int64_t PriorSet(int64_t AValue, void** AObject = nullptr) const;
    int64_t PriorClear(int64_t AValue) const;
    // The length of the run of consecutive set values from AValue + 1 upward, followed no further than AMax values
    // (it may pass AMax by up to one node); 0 when AValue + 1 is clear.
    int64_t NextRun(int64_t AValue, int64_t AMax) const;

    // Whole-set operations on the values 1..ALimit; values above ALimit keep their bits. Objects stored with values
    // whose bits become clear are dropped (freed when owned).
    void And(const TCVNSparseBitmap& ASource, int64_t ALimit);
    void Or(const TCVNSparseBitmap& ASource, int64_t ALimit);
    void Not(int64_t ALimit);
    void SetAll(int64_t ALimit);
    // Clears every value above ALimit.
    void TrimAbove(int64_t ALimit);
    void ClearAll();
    // The tree of the source (its root level too). Stored object references are copied only into a bitmap that does
    // not own its objects: two owners would free them twice.
    void Assign(const TCVNSparseBitmap& ASource);

    // The nodes depth first, each before its children, children in ascending order: level, bits, the values set
    // below it and, for a leaf, the object stored with each value (1..256).
    using TNodeVisitor =
        std::function<void(int32_t ALevel, const TNodeBits& ABits, int64_t ATotal, const std::function<void*(int64_t)>& AObject)>;
    void VisitNodes(const TNodeVisitor& AVisitor) const;
    // Rebuilds the tree from nodes in VisitNodes' order: AReadNode fills the bits of a node of the level it is given
    // and answers false when the input does not hold one. False (the bitmap left empty) for input that is not such a
    // tree: a missing node or an inner node whose child holds no bit.
    bool LoadNodes(const std::function<bool(int32_t ALevel, TNodeBits& ABits)>& AReadNode);

private:
    bool FMinimal;
    TFreeObject FFreeObject;
    std::unique_ptr<TCVNSparseBitmapNode> FRootNode;
    // The leaf that took the last value of Set and the value before its first (nullptr once anything but Set may have
    // changed the tree's shape or the bits of its inner nodes).
    TCVNSparseBitmapNode* FLastLeaf = nullptr;
    int64_t FLastLeafBase = 0;
};
