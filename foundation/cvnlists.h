// Object lists, stacks and queues, the Int32 handle stack, the string-keyed hash tables of objects and of variants,
// and the growth rule and string hash they share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/cvnexception.h"
#include "foundation/cvnobject.h"
#include "foundation/cvnstring.h"
#include "foundation/cvnvariant.h"

// The growth rule of every container: ARequested rounded up to a multiple of the larger of ACapacity / 2 and ABlock
// (ARequested itself when it is such a multiple).
int ComputeCapacity(int ACapacity, int ARequested, int ABlock);
int64_t ComputeCapacity64(int64_t ACapacity, int64_t ARequested, int64_t ABlock);
int RoundUpToMultiple(int AValue, int AStep);

// Reflected CRC-32 (IEEE 802.3) register over the UTF-16 units, high byte first, started at 0xFFFFFFFF and not
// inverted at the end. The bucket hash of the string-keyed tables.
uint32_t HashString(std::u16string_view AText);
// The same register over bytes: the stream CRC-32 (the complement of the usual CRC-32). ARegister continues a run.
uint32_t UpdateCRC32(uint32_t ARegister, const void* AData, size_t ASize);

// HashString of the key folded with UpperCase: the bucket hash of the case-insensitive tables, so that keys that
// differ only in letter case land in the same bucket (and compare equal there with SameText).
uint32_t HashTextKey(std::u16string_view AKey);

// "List index out of bounds (%s)".
[[noreturn]] void RaiseListIndexError(int AIndex);
// An operation that would leave objects with no owner or with two.
[[noreturn]] void RaiseListOwnershipError(std::u16string_view AMessage);

// ---- Object list ----------------------------------------------------------------------------------------------------

// A growable array of object references that frees its objects when it owns them. Entries 0..Count-1 are live; the
// slots from Count up to the capacity are nil. Indexes are checked. Not thread-safe.
template <class T = TCVNObject> class TCVNObjectList {
public:
    explicit TCVNObjectList(bool AOwnsObjects) : FOwnsObjects(AOwnsObjects) {}
    TCVNObjectList(const TCVNObjectList&) = delete;
    TCVNObjectList& operator=(const TCVNObjectList&) = delete;
    virtual ~TCVNObjectList() { Clear(true); }

    bool OwnsObjects() const { return FOwnsObjects; }
    void SetOwnsObjects(bool AValue) { FOwnsObjects = AValue; }
    int Count() const { return FCount; }
    // Growing fills the new entries with nil; shrinking frees the removed objects from the highest index down when
    // the list owns them.
    void SetCount(int AValue)
    {
        if (AValue < 0)
            RaiseListIndexError(AValue);
        if (AValue > Capacity())
            Grow(AValue);
        while (FCount > AValue) {
            --FCount;
            T* object = std::exchange(FObjects[static_cast<size_t>(FCount)], nullptr);
            if (FOwnsObjects)
                delete object;
        }
        FCount = AValue;
    }
    int Capacity() const { return static_cast<int>(FObjects.size()); }

    // Direct access: a replaced object is not freed.
    T* GetObject(int AIndex) const
    {
        CheckIndex(AIndex);
        return FObjects[static_cast<size_t>(AIndex)];
    }
    void SetObject(int AIndex, T* AValue)
    {
        CheckIndex(AIndex);
        FObjects[static_cast<size_t>(AIndex)] = AValue;
    }
    T* operator[](int AIndex) const { return GetObject(AIndex); }
    T* First() const { return FCount > 0 ? FObjects[0] : nullptr; }
    T* Last() const { return FCount > 0 ? FObjects[static_cast<size_t>(FCount - 1)] : nullptr; }
    int IndexOf(const T* AValue) const
    {
        for (int i = 0; i < FCount; ++i)
            if (FObjects[static_cast<size_t>(i)] == AValue)
                return i;
        return -1;
    }

    // Appends; answers the index.
    int Add(T* AValue)
    {
        if (FCount == Capacity())
            Grow(FCount + 1);
        FObjects[static_cast<size_t>(FCount)] = AValue;
        return FCount++;
    }
    // Hands an object to an owning list (a list that does not own its objects refuses it).
    template <class U> U* Add(std::unique_ptr<U> AValue)
    {
        if (!FOwnsObjects)
            RaiseListOwnershipError(u"Cannot add an owned object to a list that does not own its objects");
        U* object = AValue.get();
        Add(static_cast<T*>(object));
        AValue.release();
        return object;
    }
    // Shifts the entries from AIndex up by one; AIndex may be Count.
    void Insert(int AIndex, T* AValue)
    {
        if (AIndex < 0 || AIndex > FCount)
            RaiseListIndexError(AIndex);
        if (FCount == Capacity())
            Grow(FCount + 1);
        auto at = FObjects.begin() + AIndex;
        std::move_backward(at, FObjects.begin() + FCount, FObjects.begin() + FCount + 1);
        *at = AValue;
        ++FCount;
    }
    // Frees the object first when AFreeOwnedObject is set and the list owns its objects.
    void Delete(int AIndex, bool AFreeOwnedObject = true)
    {
        T* object = Take(AIndex);
        if (AFreeOwnedObject && FOwnsObjects)
            delete object;
    }
    // Removes an entry of an owning list without freeing it and hands it to the caller.
    std::unique_ptr<T> Extract(int AIndex)
    {
        if (!FOwnsObjects)
            RaiseListOwnershipError(u"Cannot extract an owned object from a list that does not own its objects");
        return std::unique_ptr<T>(Take(AIndex));
    }
    // Delete of IndexOf(AValue); false when absent.
    bool Remove(const T* AValue, bool AFreeOwnedObject = true)
    {
        const int index = IndexOf(AValue);
        if (index < 0)
            return false;
        Delete(index, AFreeOwnedObject);
        return true;
    }
    void Exchange(int ASourceIndex, int ATargetIndex)
    {
        CheckIndex(ASourceIndex);
        CheckIndex(ATargetIndex);
        std::swap(FObjects[static_cast<size_t>(ASourceIndex)], FObjects[static_cast<size_t>(ATargetIndex)]);
    }
    // Takes the entry out (never freeing it) and inserts it at ATargetIndex.
    void Move(int ASourceIndex, int ATargetIndex)
    {
        CheckIndex(ASourceIndex);
        CheckIndex(ATargetIndex);
        T* object = Take(ASourceIndex);
        Insert(ATargetIndex, object);
    }
    // Frees the objects from the last to the first when AFreeOwnedObjects is set and the list owns them; the count
    // becomes 0 in any case.
    void Clear(bool AFreeOwnedObjects = true)
    {
        while (FCount > 0) {
            --FCount;
            T* object = std::exchange(FObjects[static_cast<size_t>(FCount)], nullptr);
            if (AFreeOwnedObjects && FOwnsObjects)
                delete object;
        }
    }
    // Makes this list's entries the references of AList (AList is unchanged). Two lists would then free the same
    // objects, so a list that owns its objects refuses.
    void CopyObjects(const TCVNObjectList& AList)
    {
        if (&AList == this)
            return;
        if (FOwnsObjects)
            RaiseListOwnershipError(u"Cannot copy object references into a list that owns its objects");
        SetCount(AList.FCount);
        std::copy(AList.FObjects.begin(), AList.FObjects.begin() + AList.FCount, FObjects.begin());
    }
    // Appends AList's entries in order and empties AList without freeing anything: the objects move with their
    // ownership, so both lists must agree on owning.
    void AddObjects(TCVNObjectList& AList)
    {
        if (&AList == this)
            return;
        if (FOwnsObjects != AList.FOwnsObjects)
            RaiseListOwnershipError(u"Cannot move objects between a list that owns its objects and one that does not");
        if (FCount + AList.FCount > Capacity())
            Grow(FCount + AList.FCount);
        std::copy(AList.FObjects.begin(), AList.FObjects.begin() + AList.FCount, FObjects.begin() + FCount);
        FCount += AList.FCount;
        AList.Clear(false);
    }
    // Quick sort of the live entries; ACompare(A, B) answers below 0, 0 or above 0.
    template <class F> void Sort(F ACompare)
    {
        if (FCount > 1)
            QuickSort(0, FCount - 1, ACompare);
    }

    T* const* begin() const { return FObjects.data(); }
    T* const* end() const { return FObjects.data() + FCount; }

protected:
    virtual int GrowthBlock() const { return 64; }

private:
    void CheckIndex(int AIndex) const
    {
        if (AIndex < 0 || AIndex >= FCount)
            RaiseListIndexError(AIndex);
    }
    void Grow(int ARequested)
    {
        const int capacity = ComputeCapacity(Capacity(), ARequested, GrowthBlock());
        if (capacity > Capacity())
            FObjects.resize(static_cast<size_t>(capacity), nullptr);
    }
    // Removes entry AIndex without freeing it; the freed last slot becomes nil.
    T* Take(int AIndex)
    {
        CheckIndex(AIndex);
        T* object = FObjects[static_cast<size_t>(AIndex)];
        std::move(FObjects.begin() + AIndex + 1, FObjects.begin() + FCount, FObjects.begin() + AIndex);
        FObjects[static_cast<size_t>(--FCount)] = nullptr;
        return object;
    }
    // Middle entry as pivot; recursion into the smaller part keeps the depth logarithmic. The scans stay inside the
    // range and every pass makes progress even when ACompare is inconsistent.
    template <class F> void QuickSort(int ALeft, int ARight, F& ACompare)
    {
        while (ALeft < ARight) {
            int i = ALeft, j = ARight;
            T* pivot = FObjects[static_cast<size_t>(ALeft + (ARight - ALeft) / 2)];
            do {
                while (i <= ARight && ACompare(FObjects[static_cast<size_t>(i)], pivot) < 0)
                    ++i;
                while (j >= ALeft && ACompare(FObjects[static_cast<size_t>(j)], pivot) > 0)
                    --j;
                if (i <= j) {
                    std::swap(FObjects[static_cast<size_t>(i)], FObjects[static_cast<size_t>(j)]);
                    ++i;
                    --j;
                }
            } while (i <= j);
            i = std::max(i, ALeft + 1);
            if (j - ALeft < ARight - i) {
                if (ALeft < j)
                    QuickSort(ALeft, j, ACompare);
                ALeft = i;
            } else {
                if (i < ARight)
                    QuickSort(i, ARight, ACompare);
                ARight = j;
            }
        }
    }

    bool FOwnsObjects;
    int FCount = 0;
    std::vector<T*> FObjects;
};

// ---- Object stack ---------------------------------------------------------------------------------------------------

// A stack of object references; the top is entry Count-1. Pop never frees; Clear and destruction free the objects
// from the top down when the stack owns them.
template <class T = TCVNObject> class TCVNObjectStack {
public:
    explicit TCVNObjectStack(bool AOwnsObjects) : FOwnsObjects(AOwnsObjects) {}
    TCVNObjectStack(const TCVNObjectStack&) = delete;
    TCVNObjectStack& operator=(const TCVNObjectStack&) = delete;
    virtual ~TCVNObjectStack() { Clear(); }

    bool OwnsObjects() const { return FOwnsObjects; }
    int Count() const { return static_cast<int>(FObjects.size()); }
    void Push(T* AValue)
    {
        if (FObjects.size() == FObjects.capacity())
            FObjects.reserve(static_cast<size_t>(
                ComputeCapacity(static_cast<int>(FObjects.capacity()), Count() + 1, GrowthBlock())));
        FObjects.push_back(AValue);
    }
    // Pushes in order: the last object becomes the top.
    void Push(std::initializer_list<T*> AValues)
    {
        for (T* value : AValues)
            Push(value);
    }
    void Push(const std::vector<T*>& AValues)
    {
        for (T* value : AValues)
            Push(value);
    }
    T* Peek() const { return FObjects.empty() ? nullptr : FObjects.back(); }
    T* Pop()
    {
        if (FObjects.empty())
            return nullptr;
        T* object = FObjects.back();
        FObjects.pop_back();
        return object;
    }
    void Clear()
    {
        while (!FObjects.empty()) {
            T* object = FObjects.back();
            FObjects.pop_back();
            if (FOwnsObjects)
                delete object;
        }
    }

protected:
    virtual int GrowthBlock() const { return 64; }

private:
    bool FOwnsObjects;
    std::vector<T*> FObjects;
};

// ---- Object queue ---------------------------------------------------------------------------------------------------

// A FIFO queue that owns its objects: destruction frees the objects still queued. Live entries are
// Position..Position+Count-1; Position returns to 0 when the queue empties, and the dead slots in front of the head
// are reused once they make up half of the array, so a queue that never empties does not grow without bound.
template <class T = TCVNObject> class TCVNObjectQueue {
public:
    TCVNObjectQueue() = default;
    TCVNObjectQueue(const TCVNObjectQueue&) = delete;
    TCVNObjectQueue& operator=(const TCVNObjectQueue&) = delete;
    virtual ~TCVNObjectQueue()
    {
        for (int i = FPosition; i < FPosition + FCount; ++i)
            delete FObjects[static_cast<size_t>(i)];
    }

    int Count() const { return FCount; }
    int Capacity() const { return static_cast<int>(FObjects.size()); }
    void EnQueue(T* AValue)
    {
        if (FPosition + FCount == Capacity()) {
            if (FPosition > 0 && FPosition >= FCount)
                Compact();
            else
                Grow(FPosition + FCount + 1);
        }
        FObjects[static_cast<size_t>(FPosition + FCount)] = AValue;
        ++FCount;
    }
    template <class U> void EnQueue(std::unique_ptr<U> AValue)
    {
        EnQueue(static_cast<T*>(AValue.get()));
        AValue.release();
    }
    // Removes and answers the head (the caller now owns it); nil when empty.
    T* Dequeue()
    {
        if (FCount == 0)
            return nullptr;
        T* object = std::exchange(FObjects[static_cast<size_t>(FPosition)], nullptr);
        --FCount;
        FPosition = FCount == 0 ? 0 : FPosition + 1;
        return object;
    }
    // Puts an object back in front of the head: into the slot the last Dequeue freed, or, where there is none,
    // by moving the entries up.
    void Requeue(T* AValue)
    {
        if (FPosition == 0) {
            if (FCount == Capacity())
                Grow(FCount + 1);
            std::move_backward(FObjects.begin(), FObjects.begin() + FCount, FObjects.begin() + FCount + 1);
            FPosition = 1;
        }
        FObjects[static_cast<size_t>(--FPosition)] = AValue;
        ++FCount;
    }
    // All queued objects in queue order (the caller now owns them); the queue is emptied.
    std::vector<T*> DequeueAll()
    {
        std::vector<T*> all(FObjects.begin() + FPosition, FObjects.begin() + FPosition + FCount);
        std::fill(FObjects.begin() + FPosition, FObjects.begin() + FPosition + FCount, nullptr);
        FPosition = 0;
        FCount = 0;
        return all;
    }
    T* First() const { return FCount > 0 ? FObjects[static_cast<size_t>(FPosition)] : nullptr; }
    T* Last() const { return FCount > 0 ? FObjects[static_cast<size_t>(FPosition + FCount - 1)] : nullptr; }

protected:
    virtual int GrowthBlock() const { return 64; }

private:
    void Grow(int ARequested)
    {
        const int capacity = ComputeCapacity(Capacity(), ARequested, GrowthBlock());
        if (capacity > Capacity())
            FObjects.resize(static_cast<size_t>(capacity), nullptr);
    }
    void Compact()
    {
        std::move(FObjects.begin() + FPosition, FObjects.begin() + FPosition + FCount, FObjects.begin());
        std::fill(FObjects.begin() + FCount, FObjects.end(), nullptr);
        FPosition = 0;
    }

    int FPosition = 0;
    int FCount = 0;
    std::vector<T*> FObjects;
};

// ---- Handle stack ---------------------------------------------------------------------------------------------------

// A stack of Int32 values; Pop and Peek answer 0 when empty.
class TCVNHandleStack {
public:
    TCVNHandleStack() = default;
    virtual ~TCVNHandleStack() = default;

    int Count() const { return FCount; }
    void Push(int32_t AValue);
    int32_t Pop();
    int32_t Peek() const;
    // Count 0 and every slot zeroed.
    void Clear();

protected:
    virtual int GrowthBlock() const { return 64; }

private:
    int FCount = 0;
    std::vector<int32_t> FHandles;
};

// ---- Hash table of objects ------------------------------------------------------------------------------------------

// String keys (case-insensitive) to objects, with a fixed number of buckets created on first use. The table frees
// the objects it holds when cleared or destroyed; replacing or removing an object with SetObject hands the old one
// back to the caller instead.
template <class T = TCVNObject> class TCVNObjectHashTable {
public:
    explicit TCVNObjectHashTable(int ASize) : FBuckets(static_cast<size_t>(std::max(ASize, 1))) {}
    TCVNObjectHashTable(const TCVNObjectHashTable&) = delete;
    TCVNObjectHashTable& operator=(const TCVNObjectHashTable&) = delete;
    virtual ~TCVNObjectHashTable() { Clear(); }

    int Count() const { return FCount; }
    int BucketCount() const { return static_cast<int>(FBuckets.size()); }
    bool ObjectExists(std::u16string_view AKey) const { return GetObject(AKey) != nullptr; }
    T* GetObject(std::u16string_view AKey) const
    {
        const Bucket* bucket = FBuckets[BucketIndex(AKey)].get();
        if (!bucket)
            return nullptr;
        const int index = bucket->Find(AKey);
        return index < 0 ? nullptr : bucket->Objects[static_cast<size_t>(index)];
    }
    // A non-nil object replaces the object of an existing key or adds the key at the end of its bucket; nil removes
    // the key. Answers the object replaced or removed (nil when none), which the caller now owns.
    T* SetObject(std::u16string_view AKey, T* AObject)
    {
        auto& slot = FBuckets[BucketIndex(AKey)];
        if (!slot) {
            if (!AObject)
                return nullptr;
            slot = std::make_unique<Bucket>();
        }
        Bucket& bucket = *slot;
        const int index = bucket.Find(AKey);
        if (index >= 0) {
            T* old = bucket.Objects[static_cast<size_t>(index)];
            if (old == AObject)
                return nullptr;
            if (AObject) {
                bucket.Objects[static_cast<size_t>(index)] = AObject;
            } else {
                bucket.Keys.erase(bucket.Keys.begin() + index);
                bucket.Objects.erase(bucket.Objects.begin() + index);
                --FCount;
            }
            return old;
        }
        if (AObject) {
            if (bucket.Keys.size() == bucket.Keys.capacity()) {
                const auto capacity = static_cast<size_t>(ComputeCapacity(
                    static_cast<int>(bucket.Keys.capacity()), static_cast<int>(bucket.Keys.size()) + 1, 128));
                bucket.Keys.reserve(capacity);
                bucket.Objects.reserve(capacity);
            }
            bucket.Keys.emplace_back(AKey);
            bucket.Objects.push_back(AObject);
            ++FCount;
        }
        return nullptr;
    }
    // Frees every object held; the buckets stay.
    void Clear()
    {
        for (auto& bucket : FBuckets) {
            if (!bucket)
                continue;
            for (T* object : bucket->Objects)
                delete object;
            bucket->Keys.clear();
            bucket->Objects.clear();
        }
        FCount = 0;
    }
    // The keys of the entries whose object is a C (C = T: every entry), sorted ordinally.
    template <class C = T> TStringArray GetKeys() const
    {
        TStringArray keys;
        ForEachOf<C>([&](const String& AKey, C*) { keys.push_back(AKey); });
        SortStrings(keys);
        return keys;
    }
    // The objects that are a C, bucket by bucket in insertion order (not sorted).
    template <class C = T> std::vector<C*> GetObjects() const
    {
        std::vector<C*> objects;
        ForEachOf<C>([&](const String&, C* AObject) { objects.push_back(AObject); });
        return objects;
    }

private:
    struct Bucket {
        std::vector<String> Keys;
        std::vector<T*> Objects;
        int Find(std::u16string_view AKey) const
        {
            for (size_t i = 0; i < Keys.size(); ++i)
                if (SameText(Keys[i], AKey))
                    return static_cast<int>(i);
            return -1;
        }
    };

    size_t BucketIndex(std::u16string_view AKey) const { return HashTextKey(AKey) % FBuckets.size(); }
    template <class C, class F> void ForEachOf(F AAction) const
    {
        for (const auto& bucket : FBuckets) {
            if (!bucket)
                continue;
            for (size_t i = 0; i < bucket->Keys.size(); ++i) {
                C* object;
                if constexpr (std::is_same_v<C, T>)
                    object = bucket->Objects[i];
                else
                    object = dynamic_cast<C*>(bucket->Objects[i]);
                if (object)
                    AAction(bucket->Keys[i], object);
            }
        }
    }

    int FCount = 0;
    std::vector<std::unique_ptr<Bucket>> FBuckets;
};

// ---- Hash table of variants -----------------------------------------------------------------------------------------

// String keys (case-insensitive) to Variant values, with a fixed number of buckets created on first use. Null is
// never stored: storing it removes the key, and reading a missing key answers it.
class TCVNHashTable {
public:
    explicit TCVNHashTable(int ASize);
    TCVNHashTable(const TCVNHashTable&) = delete;
    TCVNHashTable& operator=(const TCVNHashTable&) = delete;
    virtual ~TCVNHashTable() = default;

    int Count() const { return FCount; }
    int BucketCount() const { return static_cast<int>(FBuckets.size()); }
    bool ValueExists(std::u16string_view AKey) const;
    Variant GetValue(std::u16string_view AKey) const;
    void SetValue(std::u16string_view AKey, const Variant& AValue);
    void DeleteValue(std::u16string_view AKey);
    void Clear();
    // Sorted ordinally.
    TStringArray GetKeys() const;
    // Clears this table, then sets every key of ATable, in sorted key order, to its value.
    void Assign(const TCVNHashTable& ATable);
    // The same keys (without regard to case) with equal values.
    bool Equal(const TCVNHashTable& ATable) const;

private:
    struct Bucket {
        std::vector<String> Keys;
        std::vector<Variant> Values;
        int Find(std::u16string_view AKey) const;
    };

    size_t BucketIndex(std::u16string_view AKey) const { return HashTextKey(AKey) % FBuckets.size(); }
    const Variant* Find(std::u16string_view AKey) const;

    int FCount = 0;
    std::vector<std::unique_ptr<Bucket>> FBuckets;
};
