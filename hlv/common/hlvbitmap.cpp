// Flat and sparse bitmaps of the engine.
#include "hlv/common/hlvbitmap.h"

#include <algorithm>
#include <functional>

#include "hlv/common/hlvstream.h"
#include "hlv/common/hlvstring.h"

namespace hlv {

// ---- THLVBitmap ------------------------------------------------------------------------------------------------

void THLVBitmap::Save(THLVStream& AStream) const
{
    const int32_t bits = BitCount();
    // Rounds up to whole words: 40 bits give (40 + 31) / 32 = 2 words.
    const int32_t words = (bits + 31) / 32;
    AStream.WriteInteger(bits);
    AStream.WriteInteger(words);
    for (int32_t w = 0; w < words; ++w) {
        uint32_t word = 0;
        // Stops at the last bit, so the unused high bits of the final word are written as zeros;
        // with 40 bits, the second word carries bits 33 to 40 in its low eight.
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
    // Must precede the allocation below, so that a damaged count cannot ask for more memory than
    // the stream has data for. The sums are 64-bit because a bit count near the int32_t limit
    // would overflow when 31 is added.
    if (bits < 0 || words != (static_cast<int64_t>(bits) + 31) / 32 || static_cast<int64_t>(words) * 4 > available)
        throw Exception(String(u"Invalid bitmap stream"));
    // The words go into a buffer first: if a read throws, the bitmap still has its old size and
    // bits.
    std::vector<uint32_t> data(static_cast<size_t>(words));
    for (auto& word : data)
        AStream.ReadLongWord(word);
    SetBitCount(bits);
    ClearBits();
    for (int32_t n = 1; n <= bits; ++n)
        if ((data[static_cast<size_t>((n - 1) / 32)] >> ((n - 1) % 32)) & 1u)
            SetBit(n);
}

// ---- THLVSparseBitmap ------------------------------------------------------------------------------------------

namespace {
// The tree searches return 64-bit positions, and a clear value can lie past the int32_t range;
// results above this limit count as not found.
constexpr int64_t MaxValue = 2147483647;
}

bool THLVSparseBitmap::BitSet(int32_t AValue, THLVBaseObject*& AStoredObject) const
{
    void* object = nullptr;
    const bool set = FBits.Test(AValue, &object);
    AStoredObject = static_cast<THLVBaseObject*>(object);
    return set;
}

bool THLVSparseBitmap::NextBitSet(int32_t& AValue) const
{
    THLVBaseObject* object;
    return NextBitSet(AValue, object);
}

bool THLVSparseBitmap::NextBitSet(int32_t& AValue, THLVBaseObject*& AStoredObject) const
{
    // Cleared up front so that each failing return hands back a null object; AValue keeps its old
    // value then.
    AStoredObject = nullptr;
    // The bit count limits only where a search starts. With a count of 100, a search from 99 may
    // still return 500.
    if (AValue >= FBitCount)
        return false;
    void* object = nullptr;
    const int64_t found = FBits.NextSet(AValue, &object);
    if (found == 0 || found > MaxValue)
        return false;
    AValue = static_cast<int32_t>(found);
    AStoredObject = static_cast<THLVBaseObject*>(object);
    return true;
}

bool THLVSparseBitmap::NextBitClear(int32_t& AValue) const
{
    if (AValue >= FBitCount)
        return false;
    // Zero is the tree's answer for "none", which works because values start at 1.
    const int64_t found = FBits.NextClear(AValue);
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
    void* object = nullptr;
    // There is no test against the bit count here, unlike in the upward search, so a search may
    // start from values stored above it.
    const int64_t found = FBits.PriorSet(AValue, &object);
    AStoredObject = static_cast<THLVBaseObject*>(object);
    if (found == 0)
        return false;
    AValue = static_cast<int32_t>(found);
    return true;
}

bool THLVSparseBitmap::PriorBitClear(int32_t& AValue) const
{
    const int64_t found = FBits.PriorClear(AValue);
    if (found == 0)
        return false;
    AValue = static_cast<int32_t>(found);
    return true;
}

int32_t THLVSparseBitmap::NextBitsSet(int32_t AValue, int32_t AMaxBits) const
{
    // Where no search may start, the answer is still 1, the smallest count this method returns.
    if (AValue < 0 || AValue >= FBitCount || AValue >= MaxValue)
        return 1;
    // The outer max is applied last, so the result is 1 even when the run is empty or AMaxBits is
    // 0.
    return static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(FBits.NextRun(AValue, AMaxBits), AMaxBits)));
}

int32_t THLVSparseBitmap::PriorBitsSet(int32_t AValue, int32_t AMaxBits) const
{
    // Past this test AValue - 1 is known to be set, so the run measured below has at least one
    // value.
    if (AValue <= 1 || !BitSet(AValue - 1))
        return 1;
    // The run lies between the nearest clear value and AValue. With 7, 8 and 9 set and 6 clear, a
    // call for 10 gives 10 - 1 - 6 = 3; if 1 to 9 are all set, the search returns 0 and the result
    // is 9.
    const int64_t clear = FBits.PriorClear(AValue);
    return static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(AValue - 1 - clear, AMaxBits)));
}

void THLVSparseBitmap::Assign(const THLVSparseBitmap& ASource)
{
    if (&ASource == this)
        return;
    FBitCount = ASource.FBitCount;
    FBits.Assign(ASource.FBits);
}

void THLVSparseBitmap::Save(THLVStream& AStream) const
{
    AStream.WriteInteger(FBitCount);
    FBits.VisitNodes([&AStream](int32_t ALevel, const TCVNSparseBitmap::TNodeBits& ABits, int64_t,
                                const std::function<void*(int64_t)>&) {
        // Each node is written as its level followed by a flat bitmap of 256 bits in 8 words. Load
        // checks these same three integers, so both sides must change together.
        AStream.WriteInteger(ALevel);
        AStream.WriteInteger(256);
        AStream.WriteInteger(8);
        for (uint32_t w : ABits)
            AStream.WriteTHLVLongWord(w);
    });
}

void THLVSparseBitmap::Load(THLVStream& AStream)
{
    // The old contents go first, because the nodes are read straight into this tree and not into a
    // copy.
    ClearBits();
    int32_t bitCount = 0;
    AStream.ReadInteger(bitCount);
    bool loaded = false;
    try {
        loaded = FBits.LoadNodes([&AStream](int32_t ALevel, TCVNSparseBitmap::TNodeBits& ABits) {
            int32_t level = -1, bits = 0, words = 0;
            AStream.ReadInteger(level);
            AStream.ReadInteger(bits);
            AStream.ReadInteger(words);
            // The level must be the one the tree expects at this point; a mismatch means the
            // stream is out of step, and returning false stops the load.
            if (level != ALevel || bits != 256 || words != 8)
                return false;
            for (auto& w : ABits)
                if (AStream.ReadLongWord(w) != 4)
                    return false;
            return true;
        });
    } catch (...) {
        // Drops the nodes read before the failure, so that the caller gets an empty bitmap
        // together with the original exception.
        ClearBits();
        FBitCount = 0;
        throw;
    }
    if (!loaded) {
        FBitCount = 0;
        throw Exception(String(u"Invalid sparse bitmap stream"));
    }
    // Taken over only once the whole tree has been read.
    FBitCount = bitCount;
}

String THLVSparseBitmap::Dump() const
{
    String out;
    int32_t number = 1;
    FBits.VisitNodes([&](int32_t ALevel, const TCVNSparseBitmap::TNodeBits& ABits, int64_t ATotal,
                         const std::function<void*(int64_t)>& AObject) {
        if (number > 1)
            out += u"\r\n\r\n";
        out += u"Node: " + IntegerToStr(number++) + u"\r\nLevel: " + IntegerToStr(ALevel) +
               u"\r\nTotal Bits Set: " + IntegerToStr(static_cast<int32_t>(ATotal)) + u"\r\nBit Set:";
        for (int64_t n = 1; n <= 256; ++n) {
            // Numbers within a node run from 1 to 256: n = 33 is bit 0 of word 1.
            if (!((ABits[static_cast<size_t>((n - 1) >> 5)] >> ((n - 1) & 31)) & 1u))
                continue;
            // From level 3 on, each set bit gets its own paragraph with its object's address as a
            // decimal number; lower levels list just the bit numbers on one line.
            if (ALevel >= 3)
                out += u"\r\n\r\n" + IntToStr(n) + u": " +
                       IntToStr(static_cast<int64_t>(reinterpret_cast<uintptr_t>(AObject(n))));
            else
                out += u" " + IntToStr(n);
        }
    });
    return out;
}

} // namespace hlv
