// ISAM engine index trees: the key order of an index, keys built from records, and the B-tree of fixed-size keys in
// the table's index file with its page splits, merges, redistribution and lower key counts. Every page number met on
// a walk is checked against the file's end and every walk is bounded, so a damaged index is an engine error (8965),
// never a hang or a read outside the file.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "osprax/cursor/ospraxcu_definitions.h"
#include "osprax/storage/ospraxen_indexfile.h"

namespace osprax {

// -1, 0 or 1 as the first ALength bytes of A and B compare as unsigned bytes (as memcmp orders them). Keys are
// mostly a few bytes long and are compared many times per search: a short key is compared a word at a time in the
// processor's registers (loaded in byte order) instead of through a library call per comparison.
inline int CompareKeyBytes(const uint8_t* A, const uint8_t* B, int32_t ALength)
{
    if (ALength > 32) {
        const int result = std::memcmp(A, B, static_cast<size_t>(ALength));
        return result < 0 ? -1 : (result > 0 ? 1 : 0);
    }
    int32_t i = 0;
    for (; i + 8 <= ALength; i += 8) {
        uint64_t a;
        uint64_t b;
        std::memcpy(&a, A + i, 8);
        std::memcpy(&b, B + i, 8);
        if (a != b)
            return __builtin_bswap64(a) < __builtin_bswap64(b) ? -1 : 1;
    }
    if (i + 4 <= ALength) {
        uint32_t a;
        uint32_t b;
        std::memcpy(&a, A + i, 4);
        std::memcpy(&b, B + i, 4);
        if (a != b)
            return __builtin_bswap32(a) < __builtin_bswap32(b) ? -1 : 1;
        i += 4;
    }
    for (; i < ALength; ++i)
        if (A[i] != B[i])
            return A[i] < B[i] ? -1 : 1;
    return 0;
}

// The active index as the cursor loads it: what keys are made of and how they compare.
class TOSPRAXKeyOrder {
public:
    TOSPRAXKeyOrder() = default;
    // Loads index position AIndexPos (0 to 31) of the definitions; AFields are the table's physical fields in order.
    TOSPRAXKeyOrder(const TOSPRAXIndexDefinition& ADefinition, uint8_t AIndexPos, const TOSPRAXFieldDefinitions& AFields,
                    int32_t ALocaleID);

    uint8_t IndexPos() const { return FIndexPos; }
    uint16_t KeySize() const { return FKeySize; }
    int32_t LocaleID() const { return FLocaleID; }
    bool KeyUnique() const { return FKeyUnique; }
    bool KeyCaseInsensitive() const { return FKeyCaseInsensitive; }
    int32_t KeyFieldCount() const { return FKeyFieldCount; }
    const TOSPRAXFieldDefinition& KeyField(int32_t AIndex) const { return FKeyFieldDefinitions[AIndex]; }
    bool KeyFieldDescending(int32_t AIndex) const { return FKeyDescendingFields[AIndex]; }

    // The key of a record buffer in the table's physical layout (record ID in bytes 5-8, the record hash in bytes 9-24).
    void GetKeyValues(const uint8_t* ARecord, uint8_t* AKey) const;
    // -1, 0 or 1 over the first ACompareLength bytes in the order of the index.
    int CompareKeys(const uint8_t* AKey1, const uint8_t* AKey2, int32_t ACompareLength) const
    {
        if (FBytewise)
            return CompareKeyBytes(AKey1, AKey2, ACompareLength < FKeySize ? ACompareLength : FKeySize);
        return CompareKeysByField(AKey1, AKey2, ACompareLength);
    }

private:
    uint8_t FIndexPos = PhysicalOrderPos;
    uint16_t FKeySize = 0;
    bool FKeyUnique = false;
    bool FKeyCaseInsensitive = false;
    int32_t FKeyFieldCount = 0;
    int32_t FLocaleID = 0;
    std::vector<TOSPRAXFieldDefinition> FKeyFieldDefinitions{};
    std::vector<bool> FKeyDescendingFields{};
    // Keys of ascending fields without locale-ordered text compare as bytes over their whole length.
    bool FBytewise = false;

    int CompareKeysByField(const uint8_t* AKey1, const uint8_t* AKey2, int32_t ACompareLength) const;
};

// One index's tree in an index file. The caller holds the table's write lock for changes and read access for
// searches; the walk state lives only during one operation.
class TOSPRAXIndexTree {
public:
    static constexpr int32_t MaxLevels = 64;

    TOSPRAXIndexTree(TOSPRAXIndexFile* AFile, const TOSPRAXKeyOrder& AOrder);

    const TOSPRAXKeyOrder& Order() const { return FOrder; }
    int32_t RootPageNumber() const { return FFile->GetRootPageNumber(FOrder.IndexPos()); }

    // Where an added key landed: its leaf, its slot there and its sequence number (1-based among all keys of the
    // index, as a key search counts them from the lower key counts).
    struct TKeyPlace {
        int32_t Page = 0;
        int32_t Slot = 0;
        int32_t Sequence = 0;
    };

    // A search for a key that is not there remembers the slot it took on each level: adding the same key next,
    // while the index file's content has not changed, takes those slots without searching the pages again (the
    // unique check of a new record and its insertion share one descent).
    bool KeyExists(const uint8_t* AKey);
    // The record number of the first key whose first ACompareLength bytes equal AKey's; 0 when there is none.
    int32_t FindKey(const uint8_t* AKey, int32_t ACompareLength);
    // With APlace, where the key landed (its sequence number holds only for an index with key statistics).
    void AddIndexKey(const uint8_t* AKey, int32_t ARecordNumber, TKeyPlace* APlace = nullptr);
    // The key must be in the tree. With APlace, where the key that followed the removed one is now: the leaf that
    // held the removed key, the next key's slot there and its sequence number (counted on the way down). Page is 0
    // when the next key is not in that leaf (the removed key was its last, or the leaf went away).
    void RemoveIndexKey(const uint8_t* AKey, TKeyPlace* APlace = nullptr);
    void ReplaceIndexKey(const uint8_t* AOldKey, const uint8_t* ANewKey, int32_t ARecordNumber);
    bool KeyExistsForRecord(const uint8_t* AKey, int32_t ARecordNumber);
    // Whether the subtree at APageNumber is sound: first key AFirstKey (unless nullptr), record numbers of leaves
    // within 1..APhysicalRecordsUsed, and (with key statistics) AExpectedCount keys.
    bool VerifyIndexSubtree(int32_t APageNumber, const uint8_t* AFirstKey, int32_t AExpectedCount,
                            int32_t APhysicalRecordsUsed);
    // Returns the page and every page below it to the free-page chain.
    void FreeIndexPages(int32_t APageNumber);

    // Every key in order with its record number (a walk along the leaves; for checks and repair).
    void CollectKeys(std::vector<std::vector<uint8_t>>& AKeys, std::vector<int32_t>& ARecordNumbers);

private:
    // A page held from the cache, released when it goes out of scope.
    class TPageRef {
    public:
        TPageRef() = default;
        TPageRef(TOSPRAXIndexFile* AFile, TOSPRAXPage* APage) : FFile(AFile), FPage(APage) {}
        TPageRef(TPageRef&& AOther) noexcept : FFile(AOther.FFile), FPage(AOther.FPage) { AOther.FPage = nullptr; }
        TPageRef& operator=(TPageRef&& AOther) noexcept;
        TPageRef(const TPageRef&) = delete;
        TPageRef& operator=(const TPageRef&) = delete;
        ~TPageRef();
        TOSPRAXPage* operator->() const { return FPage; }
        TOSPRAXPage* Get() const { return FPage; }

    private:
        TOSPRAXIndexFile* FFile = nullptr;
        TOSPRAXPage* FPage = nullptr;
    };

    TOSPRAXIndexFile* FFile;
    TOSPRAXKeyOrder FOrder;
    int32_t FCurIndexLevel = 0;
    std::array<int32_t, MaxLevels + 2> FIndexKeyCounters{};
    std::array<int32_t, MaxLevels + 2> FParentPages{};
    // The path of the last search that did not find its key (see KeyExists); Stamp 0: none.
    struct TInsertPath {
        uint64_t Stamp = 0;
        int32_t Root = 0;
        int32_t Levels = 0;
        std::array<int32_t, MaxLevels + 2> Slots{};
        std::vector<uint8_t> Key;
    };
    TInsertPath FPath;
    // The leaf and slot of the key the running insertion added (followed through a split of its leaf).
    int32_t FLandingPage = 0;
    int32_t FLandingSlot = 0;
    // Its slot in the leaf before a split (the keys lower than it in that leaf, plus one).
    int32_t FLandingPosition = 0;

    [[noreturn]] void RaiseCorrupt() const;
    TPageRef GetPage(int32_t APageNumber);
    TPageRef AllocatePage();
    void DeallocatePage(TOSPRAXPage* APage);
    void ClearWalk();
    void EnterLevel(int32_t AParentPage);
    std::vector<uint8_t> KeyCopy(TOSPRAXPage* APage, int32_t ASlot) const;

    // Binary searches inside one page (see the .cpp for where each leaves the position).
    int32_t SearchPage(TOSPRAXPage* APage, const uint8_t* AKey, int32_t ALength, bool& AFound);
    int32_t SearchPageForInsert(TOSPRAXPage* APage, const uint8_t* AKey);

    void InsertIntoPage(TOSPRAXPage* APage, const uint8_t* AKey, int32_t ANumber, int32_t ALowerCount);
    void SplitPage(TOSPRAXPage* ALeft, TOSPRAXPage* ARight);
    void PropagateFirstKey(TOSPRAXPage* APage, const uint8_t* AKey);
    void RemoveFromPage(TOSPRAXPage* APage);
    static void MoveSlot(TOSPRAXPage* ASource, int32_t ASlot, TOSPRAXPage* ATarget, int32_t AAfter);
    static void RecountPage(TOSPRAXPage* APage);
    bool VerifySubtree(int32_t APageNumber, const uint8_t* AFirstKey, int32_t AExpectedCount, int32_t ARecordsUsed,
                       int32_t ADepth);
    void FreeSubtree(int32_t APageNumber, int32_t ADepth);
};

} // namespace osprax
