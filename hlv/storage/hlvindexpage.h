// A page of the index file: its stored header (page type, prior leaf, key count), the layout of its entries for
// the index it belongs to, and the size accounting derived from them. Keys point into the page's bytes (see
// hlvindexkey.h). The page offers the searches inside one page, the insert and delete of one entry, and the split
// and merge of pages that the tree maintenance combines.
//
// Page types: 0 root of a tree with more than one level, 1 internal, 2 leaf, 3 root that is the only page. Stored
// form: 0 NextNumber, 4 PageType, 5 PriorNumber (types 2 and 3 only), then KeyCount (Word) and the entries. With
// unique keys an entry is the key's bytes and an Integer Number; otherwise a key entry is the key's bytes and a Word
// RowCount, and the row entries (Integer RowID, Integer Number) of all keys follow the key entries in key order.
#pragma once

#include <cstdint>
#include <vector>

#include "hlv/storage/hlvtablefile.h"

namespace hlv {

class THLVIndex;
class THLVIndexKey;
class THLVIndexManager;
class THLVKeyValues;
class THLVValues;

using THLVIntegers = std::vector<int32_t>;

class THLVIndexPage : public THLVTableFileBuffer {
public:
    THLVIndexPage(THLVTableFileManager* AOwner, THLVIndex* AOwnerIndex);

    THLVTableFileManager* IndexManager() const { return TableFileManager(); }
    // The owner as an index manager (nullptr when the page lives in another kind of file, as in tests).
    THLVIndexManager* OwnerIndexManager() const { return FIndexManager; }
    THLVIndex* OwnerIndex() const { return FOwnerIndex; }
    // Binds the page to an index: the entry sizes follow its key size and layout.
    void SetOwnerIndex(THLVIndex* AValue);
    bool UniqueKeys() const { return FUniqueKeys; }
    int32_t KeySize() const { return FKeySize; }
    uint8_t PageType() const { return FPageType; }
    // A different type recomputes the sizes (the entries are not moved) and marks the page modified.
    void SetPageType(uint8_t AValue);
    int32_t PriorNumber() const { return FPriorNumber; }
    void SetPriorNumber(int32_t AValue);
    uint16_t KeyCount() const { return FKeyCount; }
    void SetKeyCount(uint16_t AValue);
    // Entries of the page: row entries, or the key count with unique keys.
    int32_t RowCount() const { return FRowCount; }
    int32_t TotalPageSize() const { return FTotalPageSize; }
    void SetTotalPageSize(int32_t AValue) { FTotalPageSize = AValue; }
    // For key i the number of row entries before its own.
    THLVIntegers& KeyRowCounts() { return FKeyRowCounts; }
    int32_t KeyStreamSize() const { return FKeyStreamSize; }
    int32_t RowStreamSize() const { return FRowStreamSize; }
    bool IsLeaf() const { return FPageType == 2 || FPageType == 3; }

    int32_t MaxKeyCount();
    int32_t MinKeyCount() { return MaxKeyCount() / 2; }
    bool Overflowed();
    // Whether one more entry of any kind (a new key with its row entry) fits without a split.
    bool HasRoomForEntry() { return FTotalPageSize + FKeyStreamSize + FRowStreamSize <= IndexManager()->BufferSize(); }
    bool Underflowed() { return FRowCount < MinKeyCount(); }
    // The key's position counted in entries.
    int32_t GetEntryPosition(THLVIndexKey& AKey) const;
    bool CanMerge(THLVIndexPage& APage);
    // RowCount, KeyRowCounts and TotalPageSize from the key entries (a RowCount word that the page cannot hold is
    // a damaged page: error 601).
    void RecountRows();
    // Whether the stored form did not fit the page layout of its index when it was parsed; such a page must not be
    // used as a tree page (RaiseIfDamaged raises error 601).
    bool Damaged() const { return FDamaged; }
    void RaiseIfDamaged();
    // Error 601 for a damaged page or a page without keys.
    void CheckKeys();
    // Takes the layout of another index: the stored fields are parsed again under it.
    void Rebind(THLVIndex* AIndex);

    // ---- Searches inside the page ------------------------------------------------------------------------------------
    // Each positions AKey (a key of this page) and answers the last comparison of the key there with the values:
    // -1 smaller, 0 equal, 1 greater. Every search but SearchKeyForInsert raises error 601 on a page without keys.
    int32_t Search(THLVValues& AValues, bool ACaseInsensitive, THLVIndexKey& AKey);
    int32_t SearchPartial(THLVValues& AValues, int32_t APartialLength, bool ALinear, THLVIndexKey& AKey,
                          bool ACaseInsensitive);
    int32_t SearchNext(THLVValues& AValues, bool ACaseInsensitive, THLVIndexKey& AKey);
    int32_t SearchNextPartial(THLVValues& AValues, int32_t APartialLength, bool ALinear, THLVIndexKey& AKey,
                              bool ACaseInsensitive);
    int32_t SearchRangeStartKey(THLVValues& AValues, THLVIndexKey& AKey);
    int32_t SearchRangeEndKey(THLVValues& AValues, THLVIndexKey& AKey);
    // Key values and row ID.
    int32_t SearchKey(THLVKeyValues& AValues, THLVIndexKey& AKey);
    int32_t SearchKeyForInsert(THLVKeyValues& AValues, THLVIndexKey& AKey);
    // The last key entry, row 0.
    void SearchLast(THLVIndexKey& AKey);
    // The row entries of the keys that order from AStart (nullptr: the page's first key) to AEnd, both included;
    // AEndReached: a key of the page orders after AEnd (no later page holds such keys). AKey (a key of this page)
    // is moved.
    int32_t CountEntries(THLVValues* AStart, THLVValues& AEnd, THLVIndexKey& AKey, bool& AEndReached);
    // Consecutive row numbers from the key in a direction (1 forward, else backward), at most AMaxReadAhead, at
    // least 1; the key is moved.
    int32_t GetReadAhead(THLVIndexKey& AKey, int32_t ADirection, int32_t AMaxReadAhead);

    // ---- Changes -------------------------------------------------------------------------------------------------------
    // Inserts one entry (key values with row ID, and the number) and leaves ANewKey on it; counts it in the
    // manager's header. Equal key values in a unique index, or the same row under the same key values, raise 601
    // (a text index ignores a repeated word of one row).
    void InsertKey(THLVKeyValues& ANewValues, int32_t ANewNumber, THLVIndexKey& ANewKey);
    // The same for an entry that orders after the page's last one (key values, then row ID), with no search of the
    // page: false, and nothing changed, when it does not order after it (or the page has no keys). With
    // AKeyAfterLast the caller has just seen the key values order after the page's last ones (the page unchanged
    // since), so they are not compared again.
    bool AppendKey(THLVKeyValues& ANewValues, int32_t ANewNumber, THLVIndexKey& ANewKey, bool AKeyAfterLast = false);
    // AppendKey with AKeyAfterLast on a unique-keys page whose key is one Integer column (the caller knows the
    // index): the key's bytes are written from the number. False, and nothing changed, on any other page. No key is
    // positioned on the new entry (the caller has no use for one).
    bool AppendIntegerKey(int32_t AValue, int32_t ANewNumber);
    // AppendIntegerKey's entry on a page that the caller has found fit for it (not damaged, a leaf with keys, unique
    // 5-byte keys) and with room, without asking again.
    void AppendLaneInteger(int32_t AValue, int32_t ANewNumber);
    // Removes the entry at the key's position; the following entry takes its place.
    void DeleteKey(THLVIndexKey& AExistingKey);
    // Moves the upper part of this overflowing page to the empty ANewPage: half of it, or with AKeepFull as little as
    // leaves this page within its size (keys added in order, the last one having overflowed it, leave full pages).
    void Split(THLVIndexPage& ANewPage, bool AKeepFull = false);
    // Appends every entry to AMergePage (the left neighbour) and empties this page; with AAdjustKeyCount 1 the
    // first key equals the neighbour's last one, whose row count the caller has already raised.
    void Merge(THLVIndexPage& AMergePage, int32_t AAdjustKeyCount);

    // 7 for types 0 and 1, 11 for types 2 and 3.
    int32_t HeaderSize() const override { return FPageType == 2 || FPageType == 3 ? 11 : 7; }
    void Save(THLVMemoryStream& AStream) override;
    void Load(THLVMemoryStream& AStream) override;
    // An empty root that is the only page.
    void Initialize() override;
    void Assign(THLVTableFileBuffer& AFromBuffer) override;
    // Assign for a private copy that is only read: the bytes of the header and the entries, and the key row counts
    // up to KeyCount (the rest of the buffer and of the counts is left as it was).
    void AssignEntries(THLVIndexPage& AFromPage);
    bool Compare(THLVTableFileBuffer& ABufferToCompare) override;

private:
    THLVIndexManager* FIndexManager = nullptr;
    THLVIndex* FOwnerIndex = nullptr;
    bool FUniqueKeys = false;
    int32_t FKeySize = 0;
    uint8_t FPageType = 3;
    int32_t FKeyStreamSize = 0;
    int32_t FRowStreamSize = 0;
    int32_t FPriorNumber = 0;
    uint16_t FKeyCount = 0;
    int32_t FRowCount = 0;
    THLVIntegers FKeyRowCounts;
    int32_t FTotalPageSize = 11;
    bool FDamaged = false;
    String FDamage;

    void ComputeSizes();
    void GrowKeyRowCounts();
    bool CountRows(String& ADetail);
    void RaiseEmpty();
    // Compares the key at its position with the values.
    enum class TBisection : uint8_t { Equal, FirstGreaterOrEqual, FirstGreater };
    int32_t Bisect(THLVValues& AValues, int32_t APartialLength, bool ACaseInsensitive, THLVIndexKey& AKey,
                   TBisection ARule, bool ALinear);
    // Bisect for a key of one ascending Integer column and a whole-number value, read from the page bytes; false
    // (nothing done) when the bytes do not hold the page's keys.
    bool BisectIntegers(int32_t AValue, THLVIndexKey& AKey, TBisection ARule, int32_t& AResult);
    // Moves the used bytes from AOffset up by ASize (TotalPageSize grows), or down over ASize bytes at AOffset
    // (the freed tail zeroed; TotalPageSize shrinks).
    void OpenSpace(int32_t AOffset, int32_t ASize);
    void CloseSpace(int32_t AOffset, int32_t ASize);
    void EnsureStreamSize(int32_t ASize);
    int32_t RowAreaOffset() const { return HeaderSize() + FKeyCount * FKeyStreamSize; }
    void CountEntry(int32_t ADelta);
    // The insert of one entry at the key's position (AKeyResult and ARowResult: the comparisons that found it, as
    // the page searches answer them).
    void InsertEntry(THLVKeyValues& ANewValues, int32_t ANewNumber, THLVIndexKey& ANewKey, int32_t AKeyResult,
                     int32_t ARowResult);
};

} // namespace hlv
