// ISAM base library: the dense bitmap's walks, the sparse bitmap's bounds over the foundation's tree, the object
// list's additions and the heap buffer helpers.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/cvnexception.h"
#include "osprax/lib/ospraxlb.h"

namespace osprax {

// ---- Heap buffers -------------------------------------------------------------------------------------------------

void ReallocBuffer(int32_t ANewSize, uint8_t*& ABuffer, int32_t& ASize, bool AShrink)
{
    // A size of zero or less releases the block whatever AShrink says. Pointer and size are reset
    // together, so a second call with 0 finds nothing to free.
    if (ANewSize <= 0) {
        if (ASize != 0 || ABuffer != nullptr) {
            std::free(ABuffer);
            ABuffer = nullptr;
            ASize = 0;
        }
        return;
    }
    // Without AShrink a smaller request changes nothing: asking for 50 bytes of a 100-byte buffer
    // leaves ASize at 100. ASize is therefore the capacity held, not the size last requested.
    if (ANewSize == ASize || (ANewSize < ASize && !AShrink))
        return;
    // With no size or no block there is no content to keep, so calloc supplies zeroed memory. The
    // old pointer is freed only once the allocation has succeeded.
    if (ASize == 0 || ABuffer == nullptr) {
        auto* block = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(ANewSize), 1));
        if (block == nullptr)
            throw std::bad_alloc();
        std::free(ABuffer);
        ABuffer = block;
    } else {
        // A failed realloc leaves the old block valid. ABuffer and ASize are assigned only after
        // the null test, so on bad_alloc the caller still owns the old buffer with a matching
        // size.
        auto* block = static_cast<uint8_t*>(std::realloc(ABuffer, static_cast<size_t>(ANewSize)));
        if (block == nullptr)
            throw std::bad_alloc();
        // realloc does not initialise the added tail. Growing from 100 to 160 clears bytes 100 to
        // 159, so new bytes read as zero on this path as they do after calloc.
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
    // A value outside the range is ignored without an error.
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
    // AResultValue is a running count that is added to and not reset, so a caller can spread one
    // walk over several calls. The result is true as soon as one bit was found, even when the bits
    // end before AMaxBits; the sparse bitmap answers false in that case.
    bool found = false;
    int32_t bit = AValue;
    while (FBitmap.NextBitSet(bit)) {
        found = true;
        // AValue moves only on a hit, so it ends on the last bit found and keeps the caller's
        // start when there is none.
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

// ---- TOSPRAXSparseBitmap ------------------------------------------------------------------------------------------

bool TOSPRAXSparseBitmap::BitSet(int32_t AValue, TOSPRAXBaseObject*& AStoredObject) const
{
    // Cleared before any test, so a false result cannot leave the caller with an object from an
    // earlier call.
    AStoredObject = nullptr;
    void* object = nullptr;
    if (!InRange(AValue) || !FBits.Test(AValue, &object))
        return false;
    AStoredObject = static_cast<TOSPRAXBaseObject*>(object);
    return true;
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
    void* object = nullptr;
    const int64_t found = FBits.NextSet(AValue, &object);
    // The tree answers 0 for no bit, and a bit beyond FBitCount counts as none too. The 64-bit
    // result is compared before it is narrowed, so the cast below cannot lose digits.
    if (found == 0 || found > FBitCount)
        return false;
    AValue = static_cast<int32_t>(found);
    AStoredObject = static_cast<TOSPRAXBaseObject*>(object);
    return true;
}

bool TOSPRAXSparseBitmap::NextBitClear(int32_t& AValue) const
{
    if (AValue >= FBitCount)
        return false;
    const int64_t found = FBits.NextClear(AValue);
    if (found == 0 || found > FBitCount)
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
    void* object = nullptr;
    // The start is cut to one past the last bit, so bit FBitCount itself can still be found: with
    // 100 bits and AValue 5000 the search starts at 101. The sum is made in 64 bits because
    // FBitCount + 1 could overflow 32.
    const int64_t found = FBits.PriorSet(std::min<int64_t>(AValue, int64_t(FBitCount) + 1), &object);
    if (found == 0)
        return false;
    AValue = static_cast<int32_t>(found);
    AStoredObject = static_cast<TOSPRAXBaseObject*>(object);
    return true;
}

bool TOSPRAXSparseBitmap::PriorBitClear(int32_t& AValue) const
{
    if (AValue <= 0 || FBitCount <= 0)
        return false;
    const int64_t found = FBits.PriorClear(std::min<int64_t>(AValue, int64_t(FBitCount) + 1));
    if (found == 0)
        return false;
    AValue = static_cast<int32_t>(found);
    return true;
}

bool TOSPRAXSparseBitmap::NextBitsSet(int32_t& AValue, int32_t& AResultValue, int32_t AMaxBits) const
{
    if (AValue >= FBitCount)
        return false;
    // A count already at its limit succeeds without moving AValue. The end-of-bitmap test comes
    // first, so there the answer is false even with a full count.
    if (AResultValue >= AMaxBits)
        return true;
    for (int32_t bit = AValue; NextBitSet(bit);) {
        AValue = bit;
        if (++AResultValue >= AMaxBits)
            return true;
    }
    // The bits ran out before the limit. AValue and AResultValue still hold the progress made, so
    // a caller can use a partial result.
    return false;
}

bool TOSPRAXSparseBitmap::PriorBitsSet(int32_t& AValue, int32_t& AResultValue, int32_t AMaxBits) const
{
    if (AValue <= 0 || FBitCount <= 0)
        return false;
    if (AResultValue >= AMaxBits)
        return true;
    for (int32_t bit = AValue; PriorBitSet(bit);) {
        AValue = bit;
        if (++AResultValue >= AMaxBits)
            return true;
    }
    return false;
}

void TOSPRAXSparseBitmap::AndBits(const TOSPRAXSparseBitmap& ASource)
{
    // The limit is this bitmap's own FBitCount, not the source's, so the two may differ in length.
    FBits.And(ASource.FBits, FBitCount);
    FBits.TrimAbove(FBitCount);
}

void TOSPRAXSparseBitmap::OrBits(const TOSPRAXSparseBitmap& ASource)
{
    if (FBitCount > 0)
        FBits.Or(ASource.FBits, FBitCount);
    FBits.TrimAbove(FBitCount);
}

void TOSPRAXSparseBitmap::NotBits()
{
    FBits.TrimAbove(FBitCount);
    if (FBitCount > 0)
        FBits.Not(FBitCount);
}

void TOSPRAXSparseBitmap::SetBits()
{
    FBits.TrimAbove(FBitCount);
    if (FBitCount > 0)
        FBits.SetAll(FBitCount);
}

void TOSPRAXSparseBitmap::Assign(const TOSPRAXSparseBitmap& ASource)
{
    if (&ASource == this)
        return;
    FBitCount = ASource.FBitCount;
    FBits.Assign(ASource.FBits);
}

// ---- TOSPRAXObjectList --------------------------------------------------------------------------------------------

TOSPRAXBaseObject* TOSPRAXObjectList::Extract(int AIndex)
{
    // The object is fetched before Delete, while AIndex still names its entry. The pointer is
    // handed to the caller afterwards, so the Delete call with false has to leave the object
    // alive.
    TOSPRAXBaseObject* object = GetObject(AIndex);
    Delete(AIndex, false);
    return object;
}

} // namespace osprax
