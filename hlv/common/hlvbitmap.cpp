// Flat and sparse bitmaps of the engine.
#include "hlv/common/hlvbitmap.h"

#include <bit>

#include "hlv/common/hlvstream.h"
#include "hlv/common/hlvstring.h"

namespace hlv {

// ---- THLVBitmap ------------------------------------------------------------------------------------------------

void THLVBitmap::Save(THLVStream& AStream) const
{
    const int32_t bits = BitCount();
    const int32_t words = (bits + 31) / 32;
    AStream.WriteInteger(bits);
    AStream.WriteInteger(words);
    for (int32_t w = 0; w < words; ++w) {
        uint32_t word = 0;
        for (int32_t b = 0; b < 32 && w * 32 + b < bits; ++b)
            if (BitSet(w * 32 + b + 1))
                word |= 1u << b;
        AStream.WriteTHLVLongWord(word);
    }
}

void THLVBitmap::Load(THLVStream& AStream)
{
    int32_t bits = 0, words = 0;
    AStream.ReadInteger(bits);
    AStream.ReadInteger(words);
    const int64_t available = AStream.GetSize() - AStream.GetPosition();
    if (bits < 0 || words != (static_cast<int64_t>(bits) + 31) / 32 || static_cast<int64_t>(words) * 4 > available)
        throw Exception(String(u"Invalid bitmap stream"));
    std::vector<uint32_t> data(static_cast<size_t>(words));
    for (auto& word : data)
        AStream.ReadLongWord(word);
    SetBitCount(bits);
    ClearBits();
    for (int32_t n = 1; n <= bits; ++n)
        if ((data[static_cast<size_t>((n - 1) / 32)] >> ((n - 1) % 32)) & 1u)
            SetBit(n);
}

// ---- Sparse bitmap nodes ---------------------------------------------------------------------------------------

namespace {

using TBits = std::array<uint32_t, 8>; // 256 bits, bit n (1-based) in word (n - 1) / 32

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
    for (int64_t index = N; index < 256;) {
        const int64_t w = index >> 5;
        const uint32_t word = AValue ? ABits[w] : ~ABits[w];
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
    for (int64_t index = std::min<int64_t>(N - 2, 255); index >= 0;) {
        const int64_t w = index >> 5;
        const uint32_t word = AValue ? ABits[w] : ~ABits[w];
        const int64_t top = index & 31;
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

class THLVSparseBitmapNode : public THLVBaseObject {
public:
    THLVSparseBitmapNode(int32_t ALevel, THLVSparseBitmapNode* AUpperNode, bool AMinimal, bool AOwnsObjects)
        : FLevel(ALevel), FUpperNode(AUpperNode), FMinimal(AMinimal), FOwnsObjects(AOwnsObjects)
    {
    }
    ~THLVSparseBitmapNode() override { FreeObjects(); }

    int32_t FLevel;
    TBits FBits{};
    THLVSparseBitmapNode* FUpperNode;
    bool FMinimal;
    bool FOwnsObjects;
    std::vector<std::unique_ptr<THLVSparseBitmapNode>> FNodes; // children by index 1..256, grown in steps of 32
    std::vector<THLVBaseObject*> FObjects;                     // a leaf's objects by value 1..256, the same steps

    bool Leaf() const { return FLevel >= 3; }
    int64_t Span() const { return int64_t{1} << ChildShift(FLevel); }
    int64_t TotalSpan() const { return int64_t{1} << (ChildShift(FLevel) + 8); }

    THLVSparseBitmapNode* Child(int64_t AIndex) const
    {
        return AIndex < static_cast<int64_t>(FNodes.size()) ? FNodes[static_cast<size_t>(AIndex)].get() : nullptr;
    }

    THLVSparseBitmapNode* EnsureChild(int64_t AIndex)
    {
        if (AIndex >= static_cast<int64_t>(FNodes.size()))
            FNodes.resize(static_cast<size_t>(std::min<int64_t>(RoundUpToMultiple(static_cast<int32_t>(AIndex), 32) + 1, 257)));
        auto& child = FNodes[static_cast<size_t>(AIndex)];
        if (!child)
            child = std::make_unique<THLVSparseBitmapNode>(FLevel + 1, this, FMinimal, FOwnsObjects);
        Set(FBits, AIndex);
        return child.get();
    }

    THLVBaseObject* Object(int64_t AValue) const
    {
        return AValue < static_cast<int64_t>(FObjects.size()) ? FObjects[static_cast<size_t>(AValue)] : nullptr;
    }

    void StoreObject(int64_t AValue, THLVBaseObject* AObject, bool AFree)
    {
        if (AValue >= static_cast<int64_t>(FObjects.size())) {
            if (AObject == nullptr)
                return;
            FObjects.resize(static_cast<size_t>(std::min<int64_t>(RoundUpToMultiple(static_cast<int32_t>(AValue), 32) + 1, 257)), nullptr);
        }
        THLVBaseObject*& slot = FObjects[static_cast<size_t>(AValue)];
        if (slot != nullptr && slot != AObject && FOwnsObjects && AFree)
            delete slot;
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
        if (FOwnsObjects)
            for (THLVBaseObject* object : FObjects)
                delete object;
        FObjects.clear();
    }

    // Empties the child at AIndex: freed in a minimal bitmap, else cleared and kept for reuse.
    void ReleaseChild(int64_t AIndex)
    {
        Reset(FBits, AIndex);
        if (THLVSparseBitmapNode* child = Child(AIndex)) {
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
        if (AValue <= 0) {
            AIndex = 1;
            ASub = 0;
            return;
        }
        const int32_t shift = ChildShift(FLevel);
        AIndex = ((AValue - 1) >> shift) + 1;
        ASub = AValue - ((AIndex - 1) << shift);
    }

    // The single-value operations walk down the levels in a loop (they serve every cached-buffer lookup and filter
    // test). Values are 1..TotalSpan of this node.
    // Answers the leaf that took the value and, in ALeafBase, the value before the leaf's first.
    THLVSparseBitmapNode* SetValue(int64_t AValue, THLVBaseObject* AObject, bool AWithObject, bool AFree,
                                   int64_t& ALeafBase)
    {
        THLVSparseBitmapNode* node = this;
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
        ALeafBase = AValue - value;
        return node;
    }

    // True when this node is empty afterwards; nodes emptied below it are released.
    bool ClearValue(int64_t AValue, bool AFree)
    {
        THLVSparseBitmapNode* path[4];
        int64_t indexes[4];
        int32_t depth = 0;
        THLVSparseBitmapNode* node = this;
        int64_t value = AValue;
        while (!node->Leaf()) {
            int64_t i, sub;
            node->Locate(value, i, sub);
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
        while (depth > 0 && Empty(node->FBits)) {
            --depth;
            node = path[depth];
            node->ReleaseChild(indexes[depth]);
        }
        return Empty(FBits);
    }

    const THLVSparseBitmapNode* Find(int64_t AValue, int64_t& ALeafValue) const
    {
        const THLVSparseBitmapNode* node = this;
        int64_t value = AValue;
        while (!node->Leaf()) {
            int64_t i, sub;
            node->Locate(value, i, sub);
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
        int32_t total = 0;
        for (int64_t j = NextBit(FBits, 0, true); j != 0; j = NextBit(FBits, j, true))
            total += Child(j)->Total();
        return total;
    }

    // The first set value above AValue (0..TotalSpan) in this node; 0 when none. ALeaf gets the leaf holding it.
    int64_t NextSet(int64_t AValue, const THLVSparseBitmapNode*& ALeaf) const
    {
        if (Leaf()) {
            ALeaf = this;
            return NextBit(FBits, AValue, true);
        }
        const int64_t s = Span();
        int64_t i, sub;
        Locate(AValue, i, sub);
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
        for (int64_t j = i, start = sub; j <= 256; ++j, start = 0) {
            if (!Test(FBits, j)) {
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
    int64_t PriorSet(int64_t AValue, const THLVSparseBitmapNode*& ALeaf) const
    {
        if (Leaf()) {
            ALeaf = this;
            return PriorBit(FBits, AValue, true);
        }
        const int64_t s = Span();
        int64_t i, sub;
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
    bool And(const THLVSparseBitmapNode* ASource, int64_t ALimit)
    {
        if (Leaf()) {
            const TBits mask = Mask(ALimit);
            for (size_t w = 0; w < 8; ++w)
                FBits[w] &= (ASource != nullptr ? ASource->FBits[w] : 0u) | ~mask[w];
            DropClearedObjects();
            return Empty(FBits);
        }
        const int64_t s = Span();
        for (int64_t j = NextBit(FBits, 0, true); j != 0; j = NextBit(FBits, j, true)) {
            const int64_t low = s * (j - 1);
            if (low >= ALimit)
                break;
            const THLVSparseBitmapNode* source =
                ASource != nullptr && Test(ASource->FBits, j) ? ASource->Child(j) : nullptr;
            if ((source == nullptr && ALimit - low >= s) || Child(j)->And(source, ALimit - low))
                ReleaseChild(j);
        }
        return Empty(FBits);
    }

    bool Or(const THLVSparseBitmapNode& ASource, int64_t ALimit)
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

    void CopyFrom(const THLVSparseBitmapNode& ASource)
    {
        FBits = ASource.FBits;
        if (Leaf()) {
            FObjects = ASource.FObjects;
            return;
        }
        for (int64_t j = NextBit(ASource.FBits, 0, true); j != 0; j = NextBit(ASource.FBits, j, true))
            EnsureChild(j)->CopyFrom(*ASource.Child(j));
    }

    void Save(THLVStream& AStream) const
    {
        AStream.WriteInteger(FLevel);
        AStream.WriteInteger(256);
        AStream.WriteInteger(8);
        for (uint32_t w : FBits)
            AStream.WriteTHLVLongWord(w);
        if (!Leaf())
            for (int64_t j = NextBit(FBits, 0, true); j != 0; j = NextBit(FBits, j, true))
                Child(j)->Save(AStream);
    }

    void Load(THLVStream& AStream)
    {
        int32_t level = -1, bits = 0, words = 0;
        AStream.ReadInteger(level);
        AStream.ReadInteger(bits);
        AStream.ReadInteger(words);
        if (level != FLevel || bits != 256 || words != 8)
            throw Exception(String(u"Invalid sparse bitmap stream"));
        for (auto& w : FBits)
            if (AStream.ReadLongWord(w) != 4)
                throw Exception(String(u"Invalid sparse bitmap stream"));
        if (!Leaf())
            for (int64_t j = NextBit(FBits, 0, true); j != 0; j = NextBit(FBits, j, true)) {
                THLVSparseBitmapNode* child = EnsureChild(j);
                child->Load(AStream);
                if (Empty(child->FBits))
                    throw Exception(String(u"Invalid sparse bitmap stream"));
            }
    }

    void Dump(String& AOut, int32_t& ANumber) const
    {
        AOut += u"Node: " + IntegerToStr(ANumber++) + u"\r\nLevel: " + IntegerToStr(FLevel) +
                u"\r\nTotal Bits Set: " + IntegerToStr(Total()) + u"\r\nBit Set:";
        if (Leaf()) {
            for (int64_t v = NextBit(FBits, 0, true); v != 0; v = NextBit(FBits, v, true))
                AOut += u"\r\n\r\n" + IntToStr(v) + u": " +
                        IntToStr(static_cast<int64_t>(reinterpret_cast<uintptr_t>(Object(v))));
            return;
        }
        for (int64_t j = NextBit(FBits, 0, true); j != 0; j = NextBit(FBits, j, true))
            AOut += u" " + IntToStr(j);
        for (int64_t j = NextBit(FBits, 0, true); j != 0; j = NextBit(FBits, j, true)) {
            AOut += u"\r\n\r\n";
            Child(j)->Dump(AOut, ANumber);
        }
    }
};

// ---- THLVSparseBitmap ------------------------------------------------------------------------------------------

namespace {
constexpr int64_t MaxValue = 2147483647;
}

THLVSparseBitmap::THLVSparseBitmap(bool AMinimal, bool AOwnsObjects, int32_t AInitialLevel)
    : FMinimal(AMinimal), FOwnsObjects(AOwnsObjects),
      FRootNode(std::make_unique<THLVSparseBitmapNode>(std::clamp(AInitialLevel, 0, 3), nullptr, AMinimal, AOwnsObjects))
{
}

THLVSparseBitmap::~THLVSparseBitmap() = default;

bool THLVSparseBitmap::BitSet(int32_t AValue) const
{
    THLVBaseObject* object;
    return BitSet(AValue, object);
}

bool THLVSparseBitmap::BitSet(int32_t AValue, THLVBaseObject*& AStoredObject) const
{
    AStoredObject = nullptr;
    if (AValue <= 0 || AValue > FRootNode->TotalSpan())
        return false;
    int64_t leafValue = 0;
    const THLVSparseBitmapNode* leaf = FRootNode->Find(AValue, leafValue);
    if (leaf == nullptr)
        return false;
    AStoredObject = leaf->Object(leafValue);
    return true;
}

void THLVSparseBitmap::SetBit(int32_t AValue)
{
    // A value in the leaf of the last value set goes straight into it (a transaction's inserted rows come in
    // ascending order, 256 to a leaf): the nodes above have their bits for it already.
    if (const int64_t offset = static_cast<int64_t>(AValue) - FLastLeafBase; FLastLeaf != nullptr && offset >= 1 &&
                                                                            offset <= 256) {
        Set(FLastLeaf->FBits, offset);
        return;
    }
    if (AValue > 0 && AValue <= FRootNode->TotalSpan())
        FLastLeaf = FRootNode->SetValue(AValue, nullptr, false, false, FLastLeafBase);
}

void THLVSparseBitmap::SetBit(int32_t AValue, THLVBaseObject* AStoredObject, bool AFreeStoredObject)
{
    int64_t leafBase = 0;
    if (AValue > 0 && AValue <= FRootNode->TotalSpan())
        FRootNode->SetValue(AValue, AStoredObject, true, AFreeStoredObject, leafBase);
}

void THLVSparseBitmap::ClearBit(int32_t AValue, bool AFreeStoredObject)
{
    FLastLeaf = nullptr;
    if (AValue > 0 && AValue <= FRootNode->TotalSpan())
        FRootNode->ClearValue(AValue, AFreeStoredObject);
}

int32_t THLVSparseBitmap::TotalBitsSet() const { return FRootNode->Total(); }

bool THLVSparseBitmap::NextBitSet(int32_t& AValue) const
{
    THLVBaseObject* object;
    return NextBitSet(AValue, object);
}

bool THLVSparseBitmap::NextBitSet(int32_t& AValue, THLVBaseObject*& AStoredObject) const
{
    AStoredObject = nullptr;
    if (AValue >= FBitCount)
        return false;
    const THLVSparseBitmapNode* leaf = nullptr;
    const int64_t found = FRootNode->NextSet(std::max(AValue, 0), leaf);
    if (found == 0 || found > MaxValue)
        return false;
    AValue = static_cast<int32_t>(found);
    AStoredObject = leaf->Object((found - 1) % 256 + 1);
    return true;
}

bool THLVSparseBitmap::NextBitClear(int32_t& AValue) const
{
    if (AValue >= FBitCount)
        return false;
    const int64_t found = FRootNode->NextClear(std::max(AValue, 0));
    if (found == 0 || found > MaxValue)
        return false;
    AValue = static_cast<int32_t>(found);
    return true;
}

bool THLVSparseBitmap::PriorBitSet(int32_t& AValue) const
{
    THLVBaseObject* object;
    return PriorBitSet(AValue, object);
}

bool THLVSparseBitmap::PriorBitSet(int32_t& AValue, THLVBaseObject*& AStoredObject) const
{
    AStoredObject = nullptr;
    if (AValue <= 0)
        return false;
    const THLVSparseBitmapNode* leaf = nullptr;
    const int64_t found = FRootNode->PriorSet(AValue, leaf);
    if (found == 0)
        return false;
    AValue = static_cast<int32_t>(found);
    AStoredObject = leaf->Object((found - 1) % 256 + 1);
    return true;
}

bool THLVSparseBitmap::PriorBitClear(int32_t& AValue) const
{
    if (AValue <= 0)
        return false;
    const int64_t found = FRootNode->PriorClear(AValue);
    if (found == 0)
        return false;
    AValue = static_cast<int32_t>(found);
    return true;
}

int32_t THLVSparseBitmap::NextBitsSet(int32_t AValue, int32_t AMaxBits) const
{
    const int64_t start = AValue;
    if (AValue < 0 || AValue >= FBitCount || start + 1 > MaxValue || start + 1 > FRootNode->TotalSpan())
        return 1;
    int64_t leafValue = 0;
    const THLVSparseBitmapNode* leaf = FRootNode->Find(start + 1, leafValue);
    if (leaf == nullptr)
        return 1;
    // The run is followed leaf by leaf (a read-ahead wants a few dozen values): its count in each leaf is the
    // distance to the first clear bit there; a leaf set to its end goes on in the next one.
    int64_t count = 0;
    int64_t value = start + 1;
    for (;;) {
        const int64_t clear = NextBit(leaf->FBits, leafValue, false);
        if (clear != 0) {
            count += clear - leafValue;
            break;
        }
        count += 256 - leafValue + 1;
        value += 256 - leafValue + 1;
        if (count >= AMaxBits || value > MaxValue || value > FRootNode->TotalSpan())
            break;
        leaf = FRootNode->Find(value, leafValue);
        if (leaf == nullptr)
            break;
    }
    return static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(count, AMaxBits)));
}

int32_t THLVSparseBitmap::PriorBitsSet(int32_t AValue, int32_t AMaxBits) const
{
    if (AValue <= 1 || !BitSet(AValue - 1))
        return 1;
    const int64_t clear = FRootNode->PriorClear(AValue);
    return static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(AValue - 1 - clear, AMaxBits)));
}

void THLVSparseBitmap::AndBits(const THLVSparseBitmap& ASource)
{
    FLastLeaf = nullptr;
    FRootNode->And(ASource.FRootNode.get(), FBitCount);
}

void THLVSparseBitmap::OrBits(const THLVSparseBitmap& ASource)
{
    FLastLeaf = nullptr;
    FRootNode->Or(*ASource.FRootNode, FBitCount);
}

void THLVSparseBitmap::NotBits()
{
    FLastLeaf = nullptr;
    FRootNode->Not(FBitCount);
}

void THLVSparseBitmap::SetBits()
{
    FLastLeaf = nullptr;
    FRootNode->SetAll(FBitCount);
}

void THLVSparseBitmap::ClearBits()
{
    FLastLeaf = nullptr;
    FRootNode->ClearAll();
}

void THLVSparseBitmap::Assign(const THLVSparseBitmap& ASource)
{
    if (&ASource == this)
        return;
    ClearBits();
    FBitCount = ASource.FBitCount;
    // A root of another level spans other values: take the source's shape so that every bit it holds is copied.
    if (ASource.FRootNode->FLevel != FRootNode->FLevel)
        FRootNode = std::make_unique<THLVSparseBitmapNode>(ASource.FRootNode->FLevel, nullptr, FMinimal, FOwnsObjects);
    FRootNode->CopyFrom(*ASource.FRootNode);
}

void THLVSparseBitmap::Save(THLVStream& AStream) const
{
    AStream.WriteInteger(FBitCount);
    FRootNode->Save(AStream);
}

void THLVSparseBitmap::Load(THLVStream& AStream)
{
    ClearBits();
    int32_t bitCount = 0;
    AStream.ReadInteger(bitCount);
    try {
        FRootNode->Load(AStream);
    } catch (...) {
        ClearBits();
        FBitCount = 0;
        throw;
    }
    FBitCount = bitCount;
}

String THLVSparseBitmap::Dump() const
{
    String out;
    int32_t number = 1;
    FRootNode->Dump(out, number);
    return out;
}

} // namespace hlv
