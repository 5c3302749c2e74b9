// A page of the index file: its stored header (page type, prior leaf, key count), the layout of its entries for
// the index it belongs to, and the size accounting derived from them. Keys point into the page's bytes (see
// hlvindexkey.h). The in-page searches, inserts, deletes, splits and merges, and the index manager that owns the
// pages, build on this class.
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

using THLVIntegers = std::vector<int32_t>;

class THLVIndexPage : public THLVTableFileBuffer {
public:
    THLVIndexPage(THLVTableFileManager* AOwner, THLVIndex* AOwnerIndex);

    THLVTableFileManager* IndexManager() const { return TableFileManager(); }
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
    bool Underflowed() { return FRowCount < MinKeyCount(); }
    // The key's position counted in entries.
    int32_t GetEntryPosition(THLVIndexKey& AKey) const;
    bool CanMerge(THLVIndexPage& APage);
    // RowCount, KeyRowCounts and TotalPageSize from the key entries (a RowCount word that the page cannot hold is
    // a damaged page: error 601).
    void RecountRows();

    // 7 for types 0 and 1, 11 for types 2 and 3.
    int32_t HeaderSize() const override { return FPageType == 2 || FPageType == 3 ? 11 : 7; }
    void Save(THLVMemoryStream& AStream) override;
    void Load(THLVMemoryStream& AStream) override;
    // An empty root that is the only page.
    void Initialize() override;
    void Assign(THLVTableFileBuffer& AFromBuffer) override;
    bool Compare(THLVTableFileBuffer& ABufferToCompare) override;

private:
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

    void ComputeSizes();
    void GrowKeyRowCounts();
};

} // namespace hlv
