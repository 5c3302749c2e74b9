// Growable set of numbered bits.
#include "foundation/cvnbitmap.h"

#include <bit>
#include <cassert>

// Keeps numbered bits in 32-bit words and searches, counts and combines them by word. Callers
// number bits from 1 while the word arithmetic starts at 0, hence the steps of one between the
// two. Operations that could leave ones past the bit count end with ClearEdge, because
// TotalBitsSet counts whole words. Capacity is rounded up to blocks of eight words, so 9 words ask
// for 16.
int TCVNBitmap::ComputeCapacity(int AWords)
{
    const int block = 8;
    return ((AWords + block - 1) / block) * block;
}

uint32_t TCVNBitmap::EdgeMask() const
{
    // An edge count of 0 means the last word is full and keeps all its bits. With 40 bits the
    // second word uses 8, giving the mask 0xFF.
    return FEdgeBitCount == 0 ? 0xFFFFFFFFu : ((1u << FEdgeBitCount) - 1u);
}

void TCVNBitmap::ClearEdge()
{
    if (FWordCount > 0)
        FBitmap[FWordCount - 1] &= EdgeMask();
}

void TCVNBitmap::SetBitCount(int AValue)
{
    if (AValue < 0)
        AValue = 0;
    const int words = (AValue + 31) / 32;
    if (words > FCapacity) {
        FCapacity = ComputeCapacity(words);
        FBitmap.resize(FCapacity, 0);
    }
    // Words given up when shrinking are zeroed so that growing again starts from clear bits.
    for (int i = words; i < FWordCount; ++i)
        FBitmap[i] = 0;
    FWordCount = words;
    FBitCount = AValue;
    FEdgeBitCount = AValue % 32;
    // Needs the new word and edge counts. Shrinking from 40 to 35 bits gives up no word, so bits
    // 36 to 40 are cleared here and cannot reappear when the bitmap grows.
    ClearEdge();
}

bool TCVNBitmap::BitSet(int ABit) const
{
    assert(ABit >= 1 && ABit <= FBitCount);
    const int n = ABit - 1;
    return (FBitmap[n >> 5] >> (n & 31)) & 1u;
}

void TCVNBitmap::SetBit(int ABit)
{
    assert(ABit >= 1 && ABit <= FBitCount);
    const int n = ABit - 1;
    FBitmap[n >> 5] |= 1u << (n & 31);
}

void TCVNBitmap::ClearBit(int ABit)
{
    assert(ABit >= 1 && ABit <= FBitCount);
    const int n = ABit - 1;
    FBitmap[n >> 5] &= ~(1u << (n & 31));
}

int TCVNBitmap::TotalBitsSet() const
{
    int total = 0;
    for (int i = 0; i < FWordCount; ++i)
        total += std::popcount(FBitmap[i]);
    return total;
}

bool TCVNBitmap::SearchUp(int& ABit, bool AValue) const
{
    // Bit ABit has index ABit - 1, so index ABit is already the bit after it.
    int n = ABit < 0 ? 0 : ABit; // zero-based index of the first candidate
    while (n < FBitCount) {
        const int word = n >> 5;
        uint32_t w = AValue ? FBitmap[word] : ~FBitmap[word];
        // Drops the bits below the start. In later words n is a multiple of 32 and the mask keeps
        // everything.
        w &= 0xFFFFFFFFu << (n & 31);
        if (w != 0) {
            const int found = (word << 5) + std::countr_zero(w);
            // Inverting a word makes its unused bits look like clear ones. With 40 bits all set,
            // the search for a clear bit finds index 40, which is refused here.
            if (found >= FBitCount)
                return false;
            ABit = found + 1;
            return true;
        }
        n = (word + 1) << 5;
    }
    return false;
}

bool TCVNBitmap::SearchDown(int& ABit, bool AValue) const
{
    // A start beyond the end is pulled back: with 40 bits, 100 becomes 41 and the first candidate
    // is index 39, bit 40. A start of 1 or less gives a negative index and finds nothing.
    int n = (ABit > FBitCount + 1 ? FBitCount + 1 : ABit) - 2; // zero-based index of the first candidate
    while (n >= 0) {
        const int word = n >> 5;
        uint32_t w = AValue ? FBitmap[word] : ~FBitmap[word];
        const int shift = 31 - (n & 31);
        w = (w << shift) >> shift; // keep bits 0..n of this word
        if (w != 0) {
            // For w = 0x10 in word 0 there are 27 leading zeros, so the result is 31 - 27 + 1 = 5.
            ABit = (word << 5) + 31 - std::countl_zero(w) + 1;
            return true;
        }
        n = (word << 5) - 1;
    }
    return false;
}

bool TCVNBitmap::NextBitSet(int& ABit) const { return SearchUp(ABit, true); }
bool TCVNBitmap::NextBitClear(int& ABit) const { return SearchUp(ABit, false); }
bool TCVNBitmap::PriorBitSet(int& ABit) const { return SearchDown(ABit, true); }
bool TCVNBitmap::PriorBitClear(int& ABit) const { return SearchDown(ABit, false); }

// The bit at ABit itself is neither tested nor counted. ACount is not reset, so one run can be
// extended both ways under a single limit.
bool TCVNBitmap::NextBitsSet(int& ABit, int& ACount, int AMaxBits) const
{
    bool taken = false;
    while (ACount < AMaxBits && ABit + 1 >= 1 && ABit + 1 <= FBitCount && BitSet(ABit + 1)) {
        ++ABit;
        ++ACount;
        taken = true;
    }
    return taken;
}

bool TCVNBitmap::PriorBitsSet(int& ABit, int& ACount, int AMaxBits) const
{
    bool taken = false;
    while (ACount < AMaxBits && ABit - 1 >= 1 && ABit - 1 <= FBitCount && BitSet(ABit - 1)) {
        --ABit;
        ++ACount;
        taken = true;
    }
    return taken;
}

void TCVNBitmap::AndBits(const TCVNBitmap& ASource)
{
    const int words = FWordCount < ASource.FWordCount ? FWordCount : ASource.FWordCount;
    for (int i = 0; i < words; ++i)
        FBitmap[i] &= ASource.FBitmap[i];
    // Words the source does not have count as zero.
    for (int i = words; i < FWordCount; ++i)
        FBitmap[i] = 0;
}

void TCVNBitmap::OrBits(const TCVNBitmap& ASource)
{
    const int words = FWordCount < ASource.FWordCount ? FWordCount : ASource.FWordCount;
    for (int i = 0; i < words; ++i)
        FBitmap[i] |= ASource.FBitmap[i];
    // A longer source may have ones in the last shared word past this bitmap's count, which does
    // not grow.
    ClearEdge();
}

void TCVNBitmap::XorBits(const TCVNBitmap& ASource)
{
    const int words = FWordCount < ASource.FWordCount ? FWordCount : ASource.FWordCount;
    for (int i = 0; i < words; ++i)
        FBitmap[i] ^= ASource.FBitmap[i];
    ClearEdge();
}

void TCVNBitmap::NotBits()
{
    for (int i = 0; i < FWordCount; ++i)
        FBitmap[i] = ~FBitmap[i];
    ClearEdge();
}

void TCVNBitmap::ClearBits()
{
    for (int i = 0; i < FWordCount; ++i)
        FBitmap[i] = 0;
}

void TCVNBitmap::SetBits()
{
    for (int i = 0; i < FWordCount; ++i)
        FBitmap[i] = 0xFFFFFFFFu;
    ClearEdge();
}

void TCVNBitmap::Assign(const TCVNBitmap& ASource)
{
    // Sizing first makes the word counts equal, and the copied last word already has its unused
    // bits at zero.
    SetBitCount(ASource.FBitCount);
    for (int i = 0; i < FWordCount; ++i)
        FBitmap[i] = ASource.FBitmap[i];
}
