// Container growth rule, the string hash, the handle stack and the hash table of variants.
#include "foundation/cvnlists.h"

#include <algorithm>
#include <array>

#include <zlib.h>

namespace {

// Holds the CRC-32 arithmetic and the capacity rule the containers build on, plus the out-of-line
// bodies of the handle stack and the variant table. In the table, a key passes through
// HashTextKey, its remainder by the bucket count picks a bucket, and a linear SameText search
// there finds the entry. Keys and Values of a bucket are parallel arrays, so each insertion or
// removal must touch both at the same index. FCount is the total over the buckets and has to
// change with them, because Clear, GetKeys and Equal take shortcuts based on it.
const std::array<uint32_t, 256> CRC32Table = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // One step per bit of the index, low bit first. Index 128 shifts down to 1 in seven steps,
        // and the eighth yields 0xEDB88320.
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}();

} // namespace

int RoundUpToMultiple(int AValue, int AStep)
{
    // Without a positive step there is nothing to round to, and a step of 0 would divide by zero
    // below.
    if (AStep <= 0)
        return AValue;
    return ((AValue + AStep - 1) / AStep) * AStep;
}

int ComputeCapacity(int ACapacity, int ARequested, int ABlock)
{
    // The block is the minimum step, and half the capacity takes over once it is larger. With a
    // block of 64, capacity 64 and request 65 give 128, while capacity 256 and request 257 use
    // step 128 and give 384.
    const int step = ACapacity / 2 > ABlock ? ACapacity / 2 : ABlock;
    return RoundUpToMultiple(ARequested, step);
}

int64_t ComputeCapacity64(int64_t ACapacity, int64_t ARequested, int64_t ABlock)
{
    const int64_t step = ACapacity / 2 > ABlock ? ACapacity / 2 : ABlock;
    // This version does its own rounding, so it needs its own guard against dividing by 0.
    if (step <= 0)
        return ARequested;
    return ((ARequested + step - 1) / step) * step;
}

uint32_t HashString(std::u16string_view AText)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (char16_t c : AText) {
        // Each unit takes two table steps, so u"A" feeds 0x00 and then 0x41.
        crc = CRC32Table[(crc ^ (c >> 8)) & 0xFF] ^ (crc >> 8);
        crc = CRC32Table[(crc ^ (c & 0xFF)) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

uint32_t UpdateCRC32(uint32_t ARegister, const void* AData, size_t ASize)
{
    // zlib's CRC-32 is the same (reflected 0xEDB88320) with the register inverted on the way in and out, and works
    // through several bytes a step where this table took one: the register's complement goes in and comes back.
    // zlib takes at most a uInt of bytes a call, and answers its start value for no data.
    const auto* p = static_cast<const Bytef*>(AData);
    uLong crc = ~ARegister;
    while (ASize > 0) {
        // Parts of at most 1 GiB fit zlib's 32-bit length; a 3 GiB buffer takes three calls, each
        // continuing from the crc of the one before.
        const auto part = static_cast<uInt>(std::min<size_t>(ASize, size_t{1} << 30));
        crc = crc32(crc, p, part);
        p += part;
        ASize -= part;
        ARegister = ~static_cast<uint32_t>(crc);
    }
    return ARegister;
}

uint32_t HashTextKey(std::u16string_view AKey)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (char16_t raw : AKey) {
        // Folding must come before hashing: keys that SameText treats as equal but that hashed
        // differently could land in different buckets and never be found.
        const char16_t c = UpperCaseChar(raw);
        crc = CRC32Table[(crc ^ (c >> 8)) & 0xFF] ^ (crc >> 8);
        crc = CRC32Table[(crc ^ (c & 0xFF)) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

void RaiseListIndexError(int AIndex)
{
    throw Exception(FormatMessageParams(u"List index out of bounds (%s)", {IntToStr(AIndex)}));
}

void RaiseListOwnershipError(std::u16string_view AMessage) { throw Exception(String(AMessage)); }

// ---- Handle stack ---------------------------------------------------------------------------------------------------

void TCVNHandleStack::Push(int32_t AValue)
{
    // The vector's size serves as the capacity and FCount marks the top, so slots at FCount and
    // above are spare. The first push creates 64 slots with the default block.
    if (FCount == static_cast<int>(FHandles.size()))
        FHandles.resize(static_cast<size_t>(ComputeCapacity(FCount, FCount + 1, GrowthBlock())), 0);
    FHandles[static_cast<size_t>(FCount++)] = AValue;
}

int32_t TCVNHandleStack::Pop()
{
    // An empty stack and a stored 0 give the same answer; callers that push 0 must check Count.
    if (FCount == 0)
        return 0;
    return FHandles[static_cast<size_t>(--FCount)];
}

int32_t TCVNHandleStack::Peek() const { return FCount == 0 ? 0 : FHandles[static_cast<size_t>(FCount - 1)]; }

void TCVNHandleStack::Clear()
{
    std::fill(FHandles.begin(), FHandles.end(), 0);
    FCount = 0;
}

// ---- Hash table of variants -----------------------------------------------------------------------------------------

TCVNHashTable::TCVNHashTable(int ASize) : FBuckets(static_cast<size_t>(std::max(ASize, 1))) {}

int TCVNHashTable::Bucket::Find(std::u16string_view AKey) const
{
    for (size_t i = 0; i < Keys.size(); ++i)
        if (SameText(Keys[i], AKey))
            return static_cast<int>(i);
    return -1;
}

// The pointer refers into the bucket's Values array, so it must not be kept across a change to the
// table.
const Variant* TCVNHashTable::Find(std::u16string_view AKey) const
{
    const Bucket* bucket = FBuckets[BucketIndex(AKey)].get();
    if (!bucket)
        return nullptr;
    const int index = bucket->Find(AKey);
    return index < 0 ? nullptr : &bucket->Values[static_cast<size_t>(index)];
}

bool TCVNHashTable::ValueExists(std::u16string_view AKey) const { return Find(AKey) != nullptr; }

Variant TCVNHashTable::GetValue(std::u16string_view AKey) const
{
    const Variant* value = Find(AKey);
    return value ? *value : Variant::Null();
}

void TCVNHashTable::SetValue(std::u16string_view AKey, const Variant& AValue)
{
    // Handled before a bucket is created, so storing Null under an absent key allocates nothing.
    if (AValue.IsNull()) {
        DeleteValue(AKey);
        return;
    }
    auto& slot = FBuckets[BucketIndex(AKey)];
    if (!slot)
        slot = std::make_unique<Bucket>();
    Bucket& bucket = *slot;
    const int index = bucket.Find(AKey);
    if (index >= 0) {
        // Only the value changes; the key keeps the spelling it was first stored with.
        bucket.Values[static_cast<size_t>(index)] = AValue;
        return;
    }
    // Both arrays are reserved together under the shared growth rule: capacity 0 goes to 128, and
    // 128 to 256.
    if (bucket.Keys.size() == bucket.Keys.capacity()) {
        const auto capacity = static_cast<size_t>(
            ComputeCapacity(static_cast<int>(bucket.Keys.capacity()), static_cast<int>(bucket.Keys.size()) + 1, 128));
        bucket.Keys.reserve(capacity);
        bucket.Values.reserve(capacity);
    }
    bucket.Keys.emplace_back(AKey);
    bucket.Values.push_back(AValue);
    ++FCount;
}

void TCVNHashTable::DeleteValue(std::u16string_view AKey)
{
    Bucket* bucket = FBuckets[BucketIndex(AKey)].get();
    if (!bucket)
        return;
    const int index = bucket->Find(AKey);
    if (index < 0)
        return;
    // Erasing the same index from both arrays keeps the later pairs aligned as they shift down.
    bucket->Keys.erase(bucket->Keys.begin() + index);
    bucket->Values.erase(bucket->Values.begin() + index);
    --FCount;
}

void TCVNHashTable::Clear()
{
    if (FCount == 0)
        return; // every bucket is empty already
    for (auto& bucket : FBuckets) {
        if (bucket) {
            // The bucket object stays allocated, so later insertions can reuse it.
            bucket->Keys.clear();
            bucket->Values.clear();
        }
    }
    FCount = 0;
}

TStringArray TCVNHashTable::GetKeys() const
{
    TStringArray keys;
    if (FCount == 0)
        return keys;
    keys.reserve(static_cast<size_t>(FCount));
    for (const auto& bucket : FBuckets)
        if (bucket)
            keys.insert(keys.end(), bucket->Keys.begin(), bucket->Keys.end());
    SortStrings(keys);
    return keys;
}

void TCVNHashTable::Assign(const TCVNHashTable& ATable)
{
    if (&ATable == this)
        return;
    Clear();
    // Keys are inserted anew rather than buckets copied, since the two tables may have different
    // bucket counts. Find cannot answer nullptr here, as the keys come from ATable itself.
    for (const String& key : ATable.GetKeys())
        SetValue(key, *ATable.Find(key));
}

bool TCVNHashTable::Equal(const TCVNHashTable& ATable) const
{
    if (FCount != ATable.FCount)
        return false;
    // Keys are unique without regard to case in each table, so equal counts and every key found in the other
    // table mean the same key sets, whatever order their letter cases sort in.
    for (const auto& bucket : FBuckets) {
        if (!bucket)
            continue;
        for (size_t i = 0; i < bucket->Keys.size(); ++i) {
            // Looked up by key, not by position, because bucket counts and insertion orders may
            // differ between the tables.
            const Variant* other = ATable.Find(bucket->Keys[i]);
            if (!other || !(*other == bucket->Values[i]))
                return false;
        }
    }
    return true;
}
