// ISAM base library: the dense bitmap's walks, the sparse bitmap tree, the object list's additions and the heap
// buffer helpers.
#include <bit>
#include <cstdlib>
#include <cstring>

#include "foundation/cvnexception.h"
#include "osprax/lib/ospraxlb.h"

namespace osprax {

// ---- Heap buffers -------------------------------------------------------------------------------------------------

void ReallocBuffer(int32_t ANewSize, uint8_t*& ABuffer, int32_t& ASize, bool AShrink)
{
    if (ANewSize <= 0) {
        if (ASize != 0 || ABuffer != nullptr) {
            std::free(ABuffer);
            ABuffer = nullptr;
            ASize = 0;
        }
        return;
    }
    if (ANewSize == ASize || (ANewSize < ASize && !AShrink))
        return;
    if (ASize == 0 || ABuffer == nullptr) {
        auto* block = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(ANewSize), 1));
        if (block == nullptr)
            throw std::bad_alloc();
        std::free(ABuffer);
        ABuffer = block;
    } else {
        auto* block = static_cast<uint8_t*>(std::realloc(ABuffer, static_cast<size_t>(ANewSize)));
        if (block == nullptr)
            throw std::bad_alloc();
        if (ANewSize > ASize)
            std::memset(block + ASize, 0, static_cast<size_t>(ANewSize - ASize));
        ABuffer = block;
    }
    ASize = ANewSize;
}

void FreeAndNilMemory(uint8_t*& ABuffer)
{
    uint8_t* block = ABuffer;
    ABuffer = nullptr;
    std::free(block);
}

// ---- TOSPRAXBitmap ------------------------------------------------------------------------------------------------

void TOSPRAXBitmap::SetBit(int32_t AValue)
{
    if (InRange(AValue))
        FBitmap.SetBit(AValue);
}

void TOSPRAXBitmap::ClearBit(int32_t AValue)
{
    if (InRange(AValue))
        FBitmap.ClearBit(AValue);
}

bool TOSPRAXBitmap::NextBitsSet(int32_t& AValue, int32_t& AResultValue, int32_t AMaxBits) const
{
    bool found = false;
    int32_t bit = AValue;
    while (FBitmap.NextBitSet(bit)) {
        found = true;
        AValue = bit;
        if (++AResultValue == AMaxBits)
            return true;
    }
    return found;
}

bool TOSPRAXBitmap::PriorBitsSet(int32_t& AValue, int32_t& AResultValue, int32_t AMaxBits) const
{
    bool found = false;
    int32_t bit = AValue;
    while (FBitmap.PriorBitSet(bit)) {
        found = true;
        AValue = bit;
        if (++AResultValue == AMaxBits)
            return true;
    }
    return found;
}

// ---- TOSPRAXSparseBitmapNode --------------------------------------------------------------------------------------

namespace {

// 256 bits in four words, bit i (0..255) meaning bit i + 1 of a leaf, or child i + 1 of an interior node.
struct TMask256 {
    uint64_t Words[4] = {0, 0, 0, 0};

    bool Test(int AIndex) const { return (Words[AIndex >> 6] >> (AIndex & 63)) & 1u; }
    void Set(int AIndex) { Words[AIndex >> 6] |= uint64_t(1) << (AIndex & 63); }
    void Clear(int AIndex) { Words[AIndex >> 6] &= ~(uint64_t(1) << (AIndex & 63)); }
    bool Any() const { return (Words[0] | Words[1] | Words[2] | Words[3]) != 0; }
    int Count() const
    {
        return std::popcount(Words[0]) + std::popcount(Words[1]) + std::popcount(Words[2]) + std::popcount(Words[3]);
    }
    void ClearAll() { Words[0] = Words[1] = Words[2] = Words[3] = 0; }
    // The first index at or above AFrom whose bit equals AValue; -1 when none.
    int Next(int AFrom, bool AValue) const
    {
        for (int w = AFrom < 0 ? 0 : AFrom >> 6; w < 4 && AFrom < 256; ++w) {
            uint64_t word = AValue ? Words[w] : ~Words[w];
            if (w == AFrom >> 6)
                word &= ~uint64_t(0) << (AFrom & 63);
            if (word != 0)
                return (w << 6) + std::countr_zero(word);
        }
        return -1;
    }
    // The last index at or below AFrom whose bit equals AValue; -1 when none.
    int Prior(int AFrom, bool AValue) const
    {
        if (AFrom > 255)
            AFrom = 255;
        for (int w = AFrom >> 6; w >= 0 && AFrom >= 0; --w) {
            uint64_t word = AValue ? Words[w] : ~Words[w];
            if (w == AFrom >> 6 && (AFrom & 63) != 63)
                word &= (uint64_t(1) << ((AFrom & 63) + 1)) - 1;
            if (word != 0)
                return (w << 6) + 63 - std::countl_zero(word);
        }
        return -1;
    }
    // Keeps the indexes 0..ALast (none when ALast < 0).
    void KeepUpTo(int ALast)
    {
        for (int w = 0; w < 4; ++w) {
            const int first = w << 6;
            if (ALast < first)
                Words[w] = 0;
            else if (ALast < first + 63)
                Words[w] &= (uint64_t(2) << (ALast - first)) - 1;
        }
    }
};

// Bits under one child, by level.
constexpr int64_t ChildSpan(int ALevel)
{
    return ALevel == 0 ? (int64_t(1) << 24) : ALevel == 1 ? (int64_t(1) << 16) : ALevel == 2 ? 256 : 1;
}

constexpr int LeafLevel = 3;

} // namespace

// One node of the tree; it covers the bits Base + 1 .. Base + 256 x span of its level, its parent telling the base.
// A bit of an interior node is set exactly when that child holds at least one set bit.
class TOSPRAXSparseBitmapNode : public TOSPRAXBaseObject {
public:
    TOSPRAXSparseBitmapNode(int ALevel, bool AMinimal, bool AOwnsObjects)
        : FLevel(ALevel), FMinimal(AMinimal), FOwnsObjects(AOwnsObjects)
    {
    }
    ~TOSPRAXSparseBitmapNode() override
    {
        if (FOwnsObjects)
            for (TOSPRAXBaseObject* object : FObjects)
                delete object;
    }

    bool Test(int64_t ABase, int64_t AValue, TOSPRAXBaseObject** AObject) const
    {
        const int i = Index(ABase, AValue);
        if (!FBits.Test(i))
            return false;
        if (FLevel == LeafLevel) {
            if (AObject != nullptr)
                *AObject = ObjectAt(i);
            return true;
        }
        return FNodes[i]->Test(ChildBase(ABase, i), AValue, AObject);
    }

    void Set(int64_t ABase, int64_t AValue, bool AStore, TOSPRAXBaseObject* AObject, bool AFreeStored)
    {
        const int i = Index(ABase, AValue);
        FBits.Set(i);
        if (FLevel != LeafLevel) {
            Child(i).Set(ChildBase(ABase, i), AValue, AStore, AObject, AFreeStored);
            return;
        }
        if (!AStore)
            return;
        if (FObjects.empty())
            FObjects.resize(256, nullptr);
        TOSPRAXBaseObject* old = FObjects[i];
        FObjects[i] = AObject;
        if (old != nullptr && old != AObject && FOwnsObjects && AFreeStored)
            delete old;
    }

    // Answers whether the node is empty now.
    bool Clear(int64_t ABase, int64_t AValue, bool AFreeStored)
    {
        const int i = Index(ABase, AValue);
        if (FLevel == LeafLevel) {
            DropObject(i, AFreeStored);
            FBits.Clear(i);
            return !FBits.Any();
        }
        if (!FBits.Test(i))
            return false;
        if (FNodes[i]->Clear(ChildBase(ABase, i), AValue, AFreeStored))
            ReleaseChild(i);
        return !FBits.Any();
    }

    int64_t Total() const
    {
        if (FLevel == LeafLevel)
            return FBits.Count();
        int64_t total = 0;
        for (int c = FBits.Next(0, true); c >= 0; c = FBits.Next(c + 1, true))
            total += FNodes[c]->Total();
        return total;
    }

    // The first set bit above AValue and not above ALimit; 0 when none.
    int64_t NextSet(int64_t ABase, int64_t AValue, int64_t ALimit, TOSPRAXBaseObject** AObject) const
    {
        if (FLevel == LeafLevel) {
            const int i = FBits.Next(StartIndex(ABase, AValue), true);
            if (i < 0 || ABase + 1 + i > ALimit)
                return 0;
            if (AObject != nullptr)
                *AObject = ObjectAt(i);
            return ABase + 1 + i;
        }
        for (int c = FBits.Next(StartIndex(ABase, AValue), true); c >= 0; c = FBits.Next(c + 1, true)) {
            const int64_t base = ChildBase(ABase, c);
            if (base + 1 > ALimit)
                return 0;
            if (const int64_t found = FNodes[c]->NextSet(base, AValue, ALimit, AObject))
                return found;
        }
        return 0;
    }

    // The last set bit below AValue; 0 when none.
    int64_t PriorSet(int64_t ABase, int64_t AValue, TOSPRAXBaseObject** AObject) const
    {
        if (AValue <= ABase + 1)
            return 0;
        const int top = Index(ABase, std::min(AValue - 1, ABase + Width()));
        if (FLevel == LeafLevel) {
            const int i = FBits.Prior(top, true);
            if (i < 0)
                return 0;
            if (AObject != nullptr)
                *AObject = ObjectAt(i);
            return ABase + 1 + i;
        }
        for (int c = FBits.Prior(top, true); c >= 0; c = c > 0 ? FBits.Prior(c - 1, true) : -1)
            if (const int64_t found = FNodes[c]->PriorSet(ChildBase(ABase, c), AValue, AObject))
                return found;
        return 0;
    }

    // The first clear bit above AValue and not above ALimit; 0 when none.
    int64_t NextClear(int64_t ABase, int64_t AValue, int64_t ALimit) const
    {
        const int64_t first = std::max(AValue + 1, ABase + 1);
        if (first > ALimit || first > ABase + Width())
            return 0;
        if (FLevel == LeafLevel) {
            const int i = FBits.Next(Index(ABase, first), false);
            return i < 0 || ABase + 1 + i > ALimit ? 0 : ABase + 1 + i;
        }
        for (int c = Index(ABase, first); c < 256; ++c) {
            const int64_t base = ChildBase(ABase, c);
            if (base + 1 > ALimit)
                return 0;
            if (!FBits.Test(c))
                return std::max(first, base + 1);
            if (const int64_t found = FNodes[c]->NextClear(base, AValue, ALimit))
                return found;
        }
        return 0;
    }

    // The last clear bit below AValue; 0 when none.
    int64_t PriorClear(int64_t ABase, int64_t AValue) const
    {
        const int64_t last = std::min(AValue - 1, ABase + Width());
        if (last < ABase + 1)
            return 0;
        if (FLevel == LeafLevel) {
            const int i = FBits.Prior(Index(ABase, last), false);
            return i < 0 ? 0 : ABase + 1 + i;
        }
        for (int c = Index(ABase, last); c >= 0; --c) {
            const int64_t base = ChildBase(ABase, c);
            if (!FBits.Test(c))
                return std::min(last, base + ChildSpan(FLevel));
            if (const int64_t found = FNodes[c]->PriorClear(base, AValue))
                return found;
        }
        return 0;
    }

    // Counts set bits above AValue (not above ALimit) into ACount; true once it reaches AMax, ALast then the bit that
    // reached it. ALast follows the last bit counted.
    bool NextBitsSet(int64_t ABase, int64_t AValue, int64_t ALimit, int32_t& ACount, int32_t AMax,
                     int64_t& ALast) const
    {
        if (FLevel == LeafLevel) {
            TMask256 bits = KeepFrom(FBits, StartIndex(ABase, AValue));
            if (ALimit < ABase + 256)
                bits.KeepUpTo(static_cast<int>(ALimit - ABase - 1));
            const int available = bits.Count();
            if (available == 0)
                return false;
            if (ACount + available < AMax) {
                ACount += available;
                ALast = ABase + 1 + bits.Prior(255, true);
                return false;
            }
            int i = -1;
            while (ACount < AMax) {
                i = bits.Next(i + 1, true);
                ++ACount;
            }
            ALast = ABase + 1 + i;
            return true;
        }
        for (int c = FBits.Next(StartIndex(ABase, AValue), true); c >= 0; c = FBits.Next(c + 1, true)) {
            const int64_t base = ChildBase(ABase, c);
            if (base + 1 > ALimit)
                return false;
            if (FNodes[c]->NextBitsSet(base, AValue, ALimit, ACount, AMax, ALast))
                return true;
        }
        return false;
    }

    // The same downwards from below AValue.
    bool PriorBitsSet(int64_t ABase, int64_t AValue, int32_t& ACount, int32_t AMax, int64_t& ALast) const
    {
        if (AValue <= ABase + 1)
            return false;
        const int top = Index(ABase, std::min(AValue - 1, ABase + Width()));
        if (FLevel == LeafLevel) {
            TMask256 bits = FBits;
            bits.KeepUpTo(top);
            const int available = bits.Count();
            if (available == 0)
                return false;
            if (ACount + available < AMax) {
                ACount += available;
                ALast = ABase + 1 + bits.Next(0, true);
                return false;
            }
            int i = 256;
            while (ACount < AMax) {
                i = bits.Prior(i - 1, true);
                ++ACount;
            }
            ALast = ABase + 1 + i;
            return true;
        }
        for (int c = FBits.Prior(top, true); c >= 0; c = c > 0 ? FBits.Prior(c - 1, true) : -1)
            if (FNodes[c]->PriorBitsSet(ChildBase(ABase, c), AValue, ACount, AMax, ALast))
                return true;
        return false;
    }

    // Keeps only the bits also set in ASource (none when it is absent); answers whether any is left.
    bool And(const TOSPRAXSparseBitmapNode* ASource)
    {
        if (FLevel == LeafLevel) {
            for (int i = FBits.Next(0, true); i >= 0; i = FBits.Next(i + 1, true))
                if (ASource == nullptr || !ASource->FBits.Test(i)) {
                    DropObject(i, true);
                    FBits.Clear(i);
                }
            return FBits.Any();
        }
        for (int c = FBits.Next(0, true); c >= 0; c = FBits.Next(c + 1, true)) {
            const bool keep = ASource != nullptr && ASource->FBits.Test(c);
            if (!keep || !FNodes[c]->And(ASource->FNodes[c].get()))
                ReleaseChild(c);
        }
        return FBits.Any();
    }

    // Adds the bits of ASource that are not above ALimit; answers whether any bit is set.
    bool Or(int64_t ABase, const TOSPRAXSparseBitmapNode& ASource, int64_t ALimit)
    {
        if (FLevel == LeafLevel) {
            TMask256 bits = ASource.FBits;
            if (ALimit < ABase + 256)
                bits.KeepUpTo(static_cast<int>(ALimit - ABase - 1));
            for (int w = 0; w < 4; ++w)
                FBits.Words[w] |= bits.Words[w];
            return FBits.Any();
        }
        for (int c = ASource.FBits.Next(0, true); c >= 0; c = ASource.FBits.Next(c + 1, true)) {
            const int64_t base = ChildBase(ABase, c);
            if (base + 1 > ALimit)
                break;
            if (Child(c).Or(base, *ASource.FNodes[c], ALimit))
                FBits.Set(c);
            else
                ReleaseChild(c);
        }
        return FBits.Any();
    }

    // Inverts (or, with ASetAll, sets) every bit not above ALimit; answers whether any bit is set.
    bool Invert(int64_t ABase, int64_t ALimit, bool ASetAll)
    {
        if (FLevel == LeafLevel) {
            const int last = static_cast<int>(std::min<int64_t>(ALimit - ABase, 256)) - 1;
            for (int i = 0; i <= last; ++i) {
                if (ASetAll || !FBits.Test(i)) {
                    FBits.Set(i);
                } else {
                    DropObject(i, true);
                    FBits.Clear(i);
                }
            }
            return FBits.Any();
        }
        for (int c = 0; c < 256; ++c) {
            const int64_t base = ChildBase(ABase, c);
            if (base + 1 > ALimit)
                break;
            if (Child(c).Invert(base, ALimit, ASetAll))
                FBits.Set(c);
            else
                ReleaseChild(c);
        }
        return FBits.Any();
    }

    // Clears every bit above ALimit; answers whether any bit is left.
    bool TrimAbove(int64_t ABase, int64_t ALimit)
    {
        if (ALimit >= ABase + Width())
            return FBits.Any();
        if (FLevel == LeafLevel) {
            const int keep = static_cast<int>(ALimit - ABase); // bits 0..keep-1 stay
            for (int i = FBits.Next(std::max(keep, 0), true); i >= 0; i = FBits.Next(i + 1, true)) {
                DropObject(i, true);
                FBits.Clear(i);
            }
            return FBits.Any();
        }
        for (int c = FBits.Next(0, true); c >= 0; c = FBits.Next(c + 1, true)) {
            const int64_t base = ChildBase(ABase, c);
            if (base + 1 > ALimit || !FNodes[c]->TrimAbove(base, ALimit))
                ReleaseChild(c);
        }
        return FBits.Any();
    }

    // Clears every bit; stored objects are dropped (freed when owned).
    void ClearAll()
    {
        if (FLevel == LeafLevel) {
            for (size_t i = 0; i < FObjects.size(); ++i)
                DropObject(static_cast<int>(i), true);
            FBits.ClearAll();
            return;
        }
        for (int c = FBits.Next(0, true); c >= 0; c = FBits.Next(c + 1, true))
            ReleaseChild(c);
    }

    // Makes this node a copy of ASource; object references are copied only with ACopyObjects.
    void CopyFrom(const TOSPRAXSparseBitmapNode& ASource, bool ACopyObjects)
    {
        ClearAll();
        FBits = ASource.FBits;
        if (FLevel == LeafLevel) {
            if (ACopyObjects && !ASource.FObjects.empty())
                FObjects = ASource.FObjects;
            return;
        }
        for (int c = FBits.Next(0, true); c >= 0; c = FBits.Next(c + 1, true))
            Child(c).CopyFrom(*ASource.FNodes[c], ACopyObjects);
    }

private:
    int FLevel;
    bool FMinimal;
    bool FOwnsObjects;
    TMask256 FBits;
    std::vector<std::unique_ptr<TOSPRAXSparseBitmapNode>> FNodes; // interior nodes: slot c = child c + 1
    std::vector<TOSPRAXBaseObject*> FObjects;                     // leaves: slot i = object of bit i + 1

    int64_t Width() const { return ChildSpan(FLevel) * 256; }
    int64_t ChildBase(int64_t ABase, int AIndex) const { return ABase + AIndex * ChildSpan(FLevel); }
    // The slot of bit AValue (which lies inside this node).
    int Index(int64_t ABase, int64_t AValue) const { return static_cast<int>((AValue - ABase - 1) / ChildSpan(FLevel)); }
    // The slot holding AValue + 1, the first candidate of an upward search; 0 when it lies below the node.
    int StartIndex(int64_t ABase, int64_t AValue) const
    {
        if (AValue <= ABase)
            return 0;
        const int64_t slot = (AValue - ABase) / ChildSpan(FLevel);
        return slot > 255 ? 256 : static_cast<int>(slot);
    }
    static TMask256 KeepFrom(const TMask256& ABits, int AFirst)
    {
        TMask256 result = ABits;
        result.KeepUpTo(AFirst - 1);
        for (int w = 0; w < 4; ++w)
            result.Words[w] = ABits.Words[w] & ~result.Words[w];
        return result;
    }
    TOSPRAXBaseObject* ObjectAt(int AIndex) const
    {
        return static_cast<size_t>(AIndex) < FObjects.size() ? FObjects[AIndex] : nullptr;
    }
    void DropObject(int AIndex, bool AFree)
    {
        if (static_cast<size_t>(AIndex) >= FObjects.size())
            return;
        TOSPRAXBaseObject* object = FObjects[AIndex];
        FObjects[AIndex] = nullptr;
        if (object != nullptr && FOwnsObjects && AFree)
            delete object;
    }
    TOSPRAXSparseBitmapNode& Child(int AIndex)
    {
        if (FNodes.size() <= static_cast<size_t>(AIndex))
            FNodes.resize(static_cast<size_t>(RoundUpToMultiple(AIndex + 1, 32)));
        if (!FNodes[AIndex])
            FNodes[AIndex] = std::make_unique<TOSPRAXSparseBitmapNode>(FLevel + 1, FMinimal, FOwnsObjects);
        return *FNodes[AIndex];
    }
    // Gives up an empty (or to be emptied) child: freed in Minimal mode, else cleared and kept for reuse.
    void ReleaseChild(int AIndex)
    {
        FBits.Clear(AIndex);
        if (static_cast<size_t>(AIndex) >= FNodes.size() || !FNodes[AIndex])
            return;
        if (FMinimal)
            FNodes[AIndex].reset();
        else
            FNodes[AIndex]->ClearAll();
    }
};

// ---- TOSPRAXSparseBitmap ------------------------------------------------------------------------------------------

TOSPRAXSparseBitmap::TOSPRAXSparseBitmap(bool AMinimal, bool AOwnsObjects)
    : FMinimal(AMinimal), FOwnsObjects(AOwnsObjects),
      FRootNode(std::make_unique<TOSPRAXSparseBitmapNode>(0, AMinimal, AOwnsObjects))
{
}

TOSPRAXSparseBitmap::~TOSPRAXSparseBitmap() = default;

bool TOSPRAXSparseBitmap::BitSet(int32_t AValue) const
{
    return AValue >= 1 && AValue <= FBitCount && FRootNode->Test(0, AValue, nullptr);
}

bool TOSPRAXSparseBitmap::BitSet(int32_t AValue, TOSPRAXBaseObject*& AStoredObject) const
{
    AStoredObject = nullptr;
    return AValue >= 1 && AValue <= FBitCount && FRootNode->Test(0, AValue, &AStoredObject);
}

void TOSPRAXSparseBitmap::SetBit(int32_t AValue)
{
    if (AValue >= 1 && AValue <= FBitCount)
        FRootNode->Set(0, AValue, false, nullptr, false);
}

void TOSPRAXSparseBitmap::SetBit(int32_t AValue, TOSPRAXBaseObject* AStoredObject, bool AFreeStoredObject)
{
    if (AValue >= 1 && AValue <= FBitCount)
        FRootNode->Set(0, AValue, true, AStoredObject, AFreeStoredObject);
}

void TOSPRAXSparseBitmap::ClearBit(int32_t AValue, bool AFreeStoredObject)
{
    if (AValue >= 1 && AValue <= FBitCount)
        FRootNode->Clear(0, AValue, AFreeStoredObject);
}

int32_t TOSPRAXSparseBitmap::TotalBitsSet() const
{
    return static_cast<int32_t>(FRootNode->Total());
}

bool TOSPRAXSparseBitmap::NextBitSet(int32_t& AValue) const
{
    TOSPRAXBaseObject* object = nullptr;
    return NextBitSet(AValue, object);
}

bool TOSPRAXSparseBitmap::NextBitSet(int32_t& AValue, TOSPRAXBaseObject*& AStoredObject) const
{
    AStoredObject = nullptr;
    if (AValue >= FBitCount)
        return false;
    const int64_t found = FRootNode->NextSet(0, std::max<int32_t>(AValue, 0), FBitCount, &AStoredObject);
    if (found == 0)
        return false;
    AValue = static_cast<int32_t>(found);
    return true;
}

bool TOSPRAXSparseBitmap::NextBitClear(int32_t& AValue) const
{
    if (AValue >= FBitCount)
        return false;
    const int64_t found = FRootNode->NextClear(0, std::max<int32_t>(AValue, 0), FBitCount);
    if (found == 0)
        return false;
    AValue = static_cast<int32_t>(found);
    return true;
}

bool TOSPRAXSparseBitmap::PriorBitSet(int32_t& AValue) const
{
    TOSPRAXBaseObject* object = nullptr;
    return PriorBitSet(AValue, object);
}

bool TOSPRAXSparseBitmap::PriorBitSet(int32_t& AValue, TOSPRAXBaseObject*& AStoredObject) const
{
    AStoredObject = nullptr;
    if (AValue <= 0 || FBitCount <= 0)
        return false;
    const int64_t from = std::min<int64_t>(AValue, int64_t(FBitCount) + 1);
    const int64_t found = FRootNode->PriorSet(0, from, &AStoredObject);
    if (found == 0)
        return false;
    AValue = static_cast<int32_t>(found);
    return true;
}

bool TOSPRAXSparseBitmap::PriorBitClear(int32_t& AValue) const
{
    if (AValue <= 0 || FBitCount <= 0)
        return false;
    const int64_t found = FRootNode->PriorClear(0, std::min<int64_t>(AValue, int64_t(FBitCount) + 1));
    if (found == 0)
        return false;
    AValue = static_cast<int32_t>(found);
    return true;
}

bool TOSPRAXSparseBitmap::NextBitsSet(int32_t& AValue, int32_t& AResultValue, int32_t AMaxBits) const
{
    if (AValue >= FBitCount)
        return false;
    if (AResultValue >= AMaxBits)
        return true;
    int64_t last = AValue;
    const bool reached =
        FRootNode->NextBitsSet(0, std::max<int32_t>(AValue, 0), FBitCount, AResultValue, AMaxBits, last);
    AValue = static_cast<int32_t>(last);
    return reached;
}

bool TOSPRAXSparseBitmap::PriorBitsSet(int32_t& AValue, int32_t& AResultValue, int32_t AMaxBits) const
{
    if (AValue <= 0 || FBitCount <= 0)
        return false;
    if (AResultValue >= AMaxBits)
        return true;
    int64_t last = AValue;
    const bool reached = FRootNode->PriorBitsSet(0, std::min<int64_t>(AValue, int64_t(FBitCount) + 1), AResultValue,
                                                 AMaxBits, last);
    AValue = static_cast<int32_t>(last);
    return reached;
}

void TOSPRAXSparseBitmap::AndBits(const TOSPRAXSparseBitmap& ASource)
{
    if (&ASource != this)
        FRootNode->And(ASource.FRootNode.get());
    FRootNode->TrimAbove(0, std::max<int32_t>(FBitCount, 0));
}

void TOSPRAXSparseBitmap::OrBits(const TOSPRAXSparseBitmap& ASource)
{
    if (&ASource != this && FBitCount > 0)
        FRootNode->Or(0, *ASource.FRootNode, FBitCount);
    FRootNode->TrimAbove(0, std::max<int32_t>(FBitCount, 0));
}

void TOSPRAXSparseBitmap::NotBits()
{
    FRootNode->TrimAbove(0, std::max<int32_t>(FBitCount, 0));
    if (FBitCount > 0)
        FRootNode->Invert(0, FBitCount, false);
}

void TOSPRAXSparseBitmap::SetBits()
{
    FRootNode->TrimAbove(0, std::max<int32_t>(FBitCount, 0));
    if (FBitCount > 0)
        FRootNode->Invert(0, FBitCount, true);
}

void TOSPRAXSparseBitmap::ClearBits()
{
    FRootNode->ClearAll();
}

void TOSPRAXSparseBitmap::Assign(const TOSPRAXSparseBitmap& ASource)
{
    if (&ASource == this)
        return;
    FBitCount = ASource.FBitCount;
    FRootNode->CopyFrom(*ASource.FRootNode, !FOwnsObjects);
}

// ---- TOSPRAXObjectList --------------------------------------------------------------------------------------------

TOSPRAXBaseObject* TOSPRAXObjectList::Extract(int AIndex)
{
    TOSPRAXBaseObject* object = GetObject(AIndex);
    Delete(AIndex, false);
    return object;
}

} // namespace osprax
