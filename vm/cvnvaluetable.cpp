// TCVNValueHashTable: case-insensitive text keys to values, in buckets of parallel key and value arrays.
#include "vm/cvnvaluetable.h"

#include "foundation/cvnlists.h"

// ---- Bucket -----------------------------------------------------------------------------------------------------

int TCVNValueHashTableBucket::IndexOf(std::u16string_view AKey) const
{
    // The scan stops at FCount because spare places hold empty keys, which an empty AKey would
    // otherwise match. The comparison is exact and relies on the table having folded the key.
    for (int i = 0; i < FCount; ++i)
        if (FKeys[static_cast<size_t>(i)] == AKey)
            return i;
    return -1;
}

bool TCVNValueHashTableBucket::Find(std::u16string_view AKey, TCVNValue& AValue) const
{
    AValue.Undefine();
    const int index = IndexOf(AKey);
    if (index < 0)
        return false;
    AValue = FValues[static_cast<size_t>(index)];
    return true;
}

// The result tells the table whether its own count must rise; a replaced value keeps its place in
// the order.
bool TCVNValueHashTableBucket::Update(const String& AKey, const TCVNValue& AValue)
{
    const int index = IndexOf(AKey);
    if (index >= 0) {
        FValues[static_cast<size_t>(index)] = AValue;
        return false;
    }
    // Room is made first, since the place at FCount may not exist yet.
    Grow(FCount + 1);
    FKeys[static_cast<size_t>(FCount)] = AKey;
    FValues[static_cast<size_t>(FCount)] = AValue;
    ++FCount;
    return true;
}

bool TCVNValueHashTableBucket::Delete(std::u16string_view AKey)
{
    const int index = IndexOf(AKey);
    if (index < 0)
        return false;
    // Closes the gap: removing A from A, B, C moves B and C to places 0 and 1.
    for (int i = index; i + 1 < FCount; ++i) {
        FKeys[static_cast<size_t>(i)] = std::move(FKeys[static_cast<size_t>(i + 1)]);
        FValues[static_cast<size_t>(i)] = std::move(FValues[static_cast<size_t>(i + 1)]);
    }
    --FCount;
    // The vacated last place is emptied so that it keeps no text or value alive. When the last
    // entry is the one removed, the loop moves nothing and this alone drops it.
    FKeys[static_cast<size_t>(FCount)].clear();
    FValues[static_cast<size_t>(FCount)].Undefine();
    return true;
}

// AKeysArray must already have FCount places from APos on; nothing is resized here.
void TCVNValueHashTableBucket::GetKeys(TStringArray& AKeysArray, size_t& APos) const
{
    for (int i = 0; i < FCount; ++i)
        AKeysArray[APos++] = FKeys[static_cast<size_t>(i)];
}

void TCVNValueHashTableBucket::Grow(int ACount)
{
    if (ACount <= FCapacity)
        return;
    FCapacity = ComputeCapacity(FCapacity, ACount, 32);
    // Both arrays get the same size, so one index is valid in either.
    FKeys.resize(static_cast<size_t>(FCapacity));
    FValues.resize(static_cast<size_t>(FCapacity));
}

void TCVNValueHashTableBucket::Clear()
{
    // Setting the count to zero alone would leave the old values held in the spare places.
    for (int i = 0; i < FCount; ++i) {
        FKeys[static_cast<size_t>(i)].clear();
        FValues[static_cast<size_t>(i)].Undefine();
    }
    FCount = 0;
}

// ---- Table ------------------------------------------------------------------------------------------------------

TCVNValueHashTable::TCVNValueHashTable(int ASize)
    : FBucketCount(ASize > 0 ? ASize : 1), FBuckets(static_cast<size_t>(FBucketCount))
{
}

TCVNValueHashTable::~TCVNValueHashTable() = default;

size_t TCVNValueHashTable::BucketIndex(std::u16string_view AFoldedKey) const
{
    // The constructor makes FBucketCount at least 1, so the remainder is defined and always a
    // valid place in FBuckets. Hash 10 with 4 buckets gives bucket 2.
    return HashString(AFoldedKey) % static_cast<uint32_t>(FBucketCount);
}

TCVNValueHashTableBucket* TCVNValueHashTable::FindBucket(std::u16string_view AKey) const
{
    return FBuckets[BucketIndex(UpperCase(AKey))].get();
}

bool TCVNValueHashTable::ValueExists(std::u16string_view AKey) const
{
    // Folded once, and the same text then picks the bucket and is compared in it; an unfolded key
    // could miss in either step.
    const String key = UpperCase(AKey);
    const TCVNValueHashTableBucket* bucket = FBuckets[BucketIndex(key)].get();
    return bucket && bucket->Contains(key);
}

bool TCVNValueHashTable::GetValue(std::u16string_view AKey, TCVNValue& AValue) const
{
    const String key = UpperCase(AKey);
    const TCVNValueHashTableBucket* bucket = FBuckets[BucketIndex(key)].get();
    if (!bucket) {
        // Matches what the bucket's Find does on a miss, so AValue never keeps its earlier
        // content.
        AValue.Undefine();
        return false;
    }
    return bucket->Find(key, AValue);
}

// An Undefined result can only mean an absent key, since SetValue does not store Undefined.
TCVNValue TCVNValueHashTable::GetValue(std::u16string_view AKey) const
{
    TCVNValue value;
    GetValue(AKey, value);
    return value;
}

void TCVNValueHashTable::SetValue(std::u16string_view AKey, const TCVNValue& AValue)
{
    // Handled before the bucket lookup, so deleting an absent key creates no bucket.
    if (AValue.IsUndefined()) {
        DeleteValue(AKey);
        return;
    }
    const String key = UpperCase(AKey);
    std::unique_ptr<TCVNValueHashTableBucket>& bucket = FBuckets[BucketIndex(key)];
    if (!bucket)
        bucket = std::make_unique<TCVNValueHashTableBucket>(this);
    // FCount follows the sum of the bucket counts, so it rises only for a new key.
    if (bucket->Update(key, AValue))
        ++FCount;
}

void TCVNValueHashTable::DeleteValue(std::u16string_view AKey)
{
    const String key = UpperCase(AKey);
    TCVNValueHashTableBucket* bucket = FBuckets[BucketIndex(key)].get();
    if (bucket && bucket->Delete(key))
        --FCount;
}

TCVNValue TCVNValueHashTable::GetKeys() const
{
    // The first pass adds up the sizes so that the second can write into an array of the exact
    // length, with pos running on from bucket to bucket.
    size_t total = 0;
    for (const auto& bucket : FBuckets)
        if (bucket)
            total += static_cast<size_t>(bucket->Count());
    TStringArray keys(total);
    size_t pos = 0;
    for (const auto& bucket : FBuckets)
        if (bucket)
            bucket->GetKeys(keys, pos);
    // Bucket order depends on the hashes, so sorting is what gives callers a stable order.
    SortStrings(keys);
    TCVNValueArray elements;
    elements.reserve(keys.size());
    for (String& key : keys)
        elements.emplace_back(std::move(key));
    TCVNValue result;
    result.SetArray(std::move(elements));
    return result;
}

void TCVNValueHashTable::Clear()
{
    for (const auto& bucket : FBuckets)
        if (bucket)
            bucket->Clear();
    FCount = 0;
}
