// Growable set of numbered bits: character sets and free lists of handle numbers.
#pragma once

#include <cstdint>
#include <vector>

// Bits are numbered from 1 to BitCount. Bit n is bit (n - 1) mod 32 (least significant first) of word
// (n - 1) div 32. The bits of the last word above BitCount are always 0.
class TCVNBitmap {
public:
    TCVNBitmap() = default;

    int BitCount() const { return FBitCount; }
    void SetBitCount(int AValue);

    // No range check beyond a debug assertion: callers keep ABit within 1..BitCount.
    bool BitSet(int ABit) const;
    void SetBit(int ABit);
    void ClearBit(int ABit);

    int TotalBitsSet() const;

    // The lowest bit numbered above ABit (start with 0) that is set or clear; false (ABit unchanged) when none.
    bool NextBitSet(int& ABit) const;
    bool NextBitClear(int& ABit) const;
    // The highest bit numbered below ABit that is set or clear; false when none.
    bool PriorBitSet(int& ABit) const;
    bool PriorBitClear(int& ABit) const;
    // Extend a run of consecutive set bits upwards (downwards) from ABit, counting into ACount up to AMaxBits.
    bool NextBitsSet(int& ABit, int& ACount, int AMaxBits) const;
    bool PriorBitsSet(int& ABit, int& ACount, int AMaxBits) const;

    // Word-by-word combinations with a bitmap of the same bit count.
    void AndBits(const TCVNBitmap& ASource);
    void OrBits(const TCVNBitmap& ASource);
    void XorBits(const TCVNBitmap& ASource);
    void NotBits();
    void ClearBits();
    void SetBits();

    void Assign(const TCVNBitmap& ASource);

private:
    std::vector<uint32_t> FBitmap; // FCapacity words, zero-filled
    int FWordCount = 0;            // words in use
    int FCapacity = 0;             // words allocated (multiple of 8, never shrunk)
    int FBitCount = 0;
    int FEdgeBitCount = 0;         // bits in use of the last word when it is partial (BitCount mod 32)

    static int ComputeCapacity(int AWords);
    uint32_t EdgeMask() const;
    void ClearEdge();
    // Search for a bit equal to AValue above (below) ABit.
    bool SearchUp(int& ABit, bool AValue) const;
    bool SearchDown(int& ABit, bool AValue) const;
};
