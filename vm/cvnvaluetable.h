// TCVNValueHashTable: values under case-insensitive text keys in a fixed number of buckets (the variables of a web
// session live in one).
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "foundation/cvnobject.h"
#include "vm/cvnvalue.h"

class TCVNValueHashTable;

// The keys and values of one bucket, parallel arrays in insertion order; only the first Count places hold entries.
// Keys arrive folded (upper-cased) from the table.
class TCVNValueHashTableBucket : public TCVNObject {
public:
    explicit TCVNValueHashTableBucket(TCVNValueHashTable* AOwner) : FTable(AOwner) {}

    // AValue becomes Undefined, then a copy of the stored value when the key is present.
    bool Find(std::u16string_view AKey, TCVNValue& AValue) const;
    bool Contains(std::u16string_view AKey) const { return IndexOf(AKey) >= 0; }
    // Replaces the value of a present key (False) or appends the key and a copy of AValue (True).
    bool Update(const String& AKey, const TCVNValue& AValue);
    // Removes the key; later entries move down one place in order. True when a key was removed.
    bool Delete(std::u16string_view AKey);
    // Writes the keys into AKeysArray from APos on, advancing APos.
    void GetKeys(TStringArray& AKeysArray, size_t& APos) const;
    // Makes room for ACount entries (growth rule of the containers, block 32).
    void Grow(int ACount);
    // Forgets every entry; the capacity stays.
    void Clear();
    int Count() const { return FCount; }
    int Capacity() const { return FCapacity; }
    TCVNValueHashTable* Table() const { return FTable; }

private:
    int IndexOf(std::u16string_view AKey) const;

    TCVNValueHashTable* FTable; // not owned
    int FCount = 0;
    int FCapacity = 0;
    TStringArray FKeys;
    TCVNValueArray FValues;
};

// Keys fold with the system's one case folding (UpperCase) before they are hashed and compared, so "Key" and
// "KEY" are one key. The bucket count is fixed at creation; buckets appear when a key is first stored in them.
// No locking: the owner serialises access.
class TCVNValueHashTable : public TCVNObject {
public:
    // ASize buckets (at least one).
    explicit TCVNValueHashTable(int ASize);
    ~TCVNValueHashTable() override;

    bool ValueExists(std::u16string_view AKey) const;
    // Undefined when the key is absent.
    TCVNValue GetValue(std::u16string_view AKey) const;
    bool GetValue(std::u16string_view AKey, TCVNValue& AValue) const;
    // An Undefined AValue deletes the key; any other value is stored as a copy.
    void SetValue(std::u16string_view AKey, const TCVNValue& AValue);
    void DeleteValue(std::u16string_view AKey);
    // An Array of the (upper-cased) keys as Strings, in ordinal order.
    TCVNValue GetKeys() const;
    // Removes every key; the buckets and their capacity stay for reuse.
    void Clear();
    int Count() const { return FCount; }
    int BucketCount() const { return FBucketCount; }
    // The bucket that holds a key, nil while it has never held one.
    TCVNValueHashTableBucket* FindBucket(std::u16string_view AKey) const;

private:
    size_t BucketIndex(std::u16string_view AFoldedKey) const;

    int FCount = 0;
    int FBucketCount;
    std::vector<std::unique_ptr<TCVNValueHashTableBucket>> FBuckets;
};
