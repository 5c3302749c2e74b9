// Bit sets numbered from 1: the flat bitmap (handle tables, character sets, the 256-bit node of the sparse
// bitmap) and the sparse bitmap, a four-level tree of 256-bit nodes holding any set of positive 32-bit numbers
// (row sets of filters and cursors, cached file buffers, row locks with an object for each set bit).
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/cvnbitmap.h"
#include "foundation/cvnsparsebitmap.h"
#include "hlv/common/hlvcommon.h"

namespace hlv {

class THLVStream;

// A fixed-size bitmap of BitCount bits; bit n is bit (n - 1) mod 32 of word (n - 1) div 32. No range checks:
// callers keep within 1..BitCount.
class THLVBitmap : public THLVBaseObject {
public:
    int32_t BitCount() const { return FBitmap.BitCount(); }
    void SetBitCount(int32_t AValue) { FBitmap.SetBitCount(AValue); }
    bool BitSet(int32_t ABit) const { return FBitmap.BitSet(ABit); }
    void SetBit(int32_t ABit) { FBitmap.SetBit(ABit); }
    void ClearBit(int32_t ABit) { FBitmap.ClearBit(ABit); }
    int32_t TotalBitsSet() const { return FBitmap.TotalBitsSet(); }
    // The first set (clear) bit after ABit (0 starts at bit 1), never above BitCount.
    bool NextBitSet(int32_t& ABit) const { return FBitmap.NextBitSet(ABit); }
    bool NextBitClear(int32_t& ABit) const { return FBitmap.NextBitClear(ABit); }
    // The last set (clear) bit before ABit; false for ABit <= 1.
    bool PriorBitSet(int32_t& ABit) const { return FBitmap.PriorBitSet(ABit); }
    bool PriorBitClear(int32_t& ABit) const { return FBitmap.PriorBitClear(ABit); }
    // Follows a run of set bits from ABit + 1 upward (downward from ABit - 1), ABit ending on the last bit taken and
    // ACount (started by the caller) counting them up to AMaxBits; true when at least one bit was taken.
    bool NextBitsSet(int32_t& ABit, int32_t& ACount, int32_t AMaxBits) const { return FBitmap.NextBitsSet(ABit, ACount, AMaxBits); }
    bool PriorBitsSet(int32_t& ABit, int32_t& ACount, int32_t AMaxBits) const { return FBitmap.PriorBitsSet(ABit, ACount, AMaxBits); }
    // Word by word with a bitmap of the same size.
    void AndBits(const THLVBitmap& ASource) { FBitmap.AndBits(ASource.FBitmap); }
    void OrBits(const THLVBitmap& ASource) { FBitmap.OrBits(ASource.FBitmap); }
    void XorBits(const THLVBitmap& ASource) { FBitmap.XorBits(ASource.FBitmap); }
    void NotBits() { FBitmap.NotBits(); }
    void ClearBits() { FBitmap.ClearBits(); }
    void SetBits() { FBitmap.SetBits(); }
    void Assign(const THLVBitmap& ASource) { FBitmap.Assign(ASource.FBitmap); }
    // Integer BitCount, Integer word count, the words (4 bytes each). Load raises "Invalid bitmap stream" when
    // the counts disagree or the words are not there, leaving the bitmap unchanged.
    void Save(THLVStream& AStream) const;
    void Load(THLVStream& AStream);

private:
    TCVNBitmap FBitmap;
};

// The foundation's sparse bitmap with the engine's rules: values from 1 up; 0 and negative values are ignored by the
// single-value operations and found by no search. Searches start only below BitCount but are not bounded by it;
// whole-set operations cover 1..BitCount and leave the values above it alone. Not thread-safe. A Minimal bitmap frees
// a node that becomes empty, otherwise the node is kept for reuse. With OwnsObjects, stored objects are freed by the
// bitmap (when the caller asks so on replacing and clearing, and always by ClearBits and destruction).
class THLVSparseBitmap : public THLVBaseObject {
public:
    THLVSparseBitmap(bool AMinimal, bool AOwnsObjects, int32_t AInitialLevel = 0)
        : FBits(AMinimal, AOwnsObjects ? &FreeObject : nullptr, AInitialLevel)
    {
    }

    int32_t BitCount() const { return FBitCount; }
    void SetBitCount(int32_t AValue) { FBitCount = AValue; }
    bool Minimal() const { return FBits.Minimal(); }
    bool OwnsObjects() const { return FBits.OwnsObjects(); }

    bool BitSet(int32_t AValue) const { return FBits.Test(AValue); }
    bool BitSet(int32_t AValue, THLVBaseObject*& AStoredObject) const;
    void SetBit(int32_t AValue) { FBits.Set(AValue); }
    void SetBit(int32_t AValue, THLVBaseObject* AStoredObject, bool AFreeStoredObject)
    {
        FBits.Set(AValue, AStoredObject, AFreeStoredObject);
    }
    void ClearBit(int32_t AValue, bool AFreeStoredObject = true) { FBits.Clear(AValue, AFreeStoredObject); }
    int32_t TotalBitsSet() const { return static_cast<int32_t>(FBits.Total()); }

    bool NextBitSet(int32_t& AValue) const;
    bool NextBitSet(int32_t& AValue, THLVBaseObject*& AStoredObject) const;
    bool NextBitClear(int32_t& AValue) const;
    bool PriorBitSet(int32_t& AValue) const;
    bool PriorBitSet(int32_t& AValue, THLVBaseObject*& AStoredObject) const;
    bool PriorBitClear(int32_t& AValue) const;
    // The number of consecutive set values from AValue + 1 upward (from AValue - 1 downward), at most AMaxBits;
    // never below 1 (callers use it as a read-ahead count).
    int32_t NextBitsSet(int32_t AValue, int32_t AMaxBits) const;
    int32_t PriorBitsSet(int32_t AValue, int32_t AMaxBits) const;

    void AndBits(const THLVSparseBitmap& ASource) { FBits.And(ASource.FBits, FBitCount); }
    void OrBits(const THLVSparseBitmap& ASource) { FBits.Or(ASource.FBits, FBitCount); }
    void NotBits() { FBits.Not(FBitCount); }
    void SetBits() { FBits.SetAll(FBitCount); }
    void ClearBits() { FBits.ClearAll(); }
    // Bit count and tree; stored object references only into a bitmap that does not own its objects.
    void Assign(const THLVSparseBitmap& ASource);
    // Integer BitCount, then the root: Integer level, its 256 bits in the flat bitmap's form and, for an inner node,
    // each child whose bit is set in ascending order, depth first. Objects are not written. Load raises "Invalid
    // sparse bitmap stream" for a stream it cannot read, leaving the bitmap empty.
    void Save(THLVStream& AStream) const;
    void Load(THLVStream& AStream);
    // Diagnostic text of the tree.
    String Dump() const;

private:
    static void FreeObject(void* AObject) { delete static_cast<THLVBaseObject*>(AObject); }

    int32_t FBitCount = 0;
    TCVNSparseBitmap FBits;
};

} // namespace hlv
