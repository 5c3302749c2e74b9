// ISAM engine index file: the second file of a table, a 512-byte header, 32 index definition slots and the pages of
// the B-trees, with the cache buffer of one page that unpacks and packs the four key compression forms.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "osprax/storage/ospraxen_tablefiles.h"

namespace osprax {

class TOSPRAXIndexFile;

// One index page in the cache, its keys unpacked into slots of K + 10 bytes (K the key size): the key, an Int32
// number (the record on a leaf, the child page on a node), an Int32 lower key count (nodes with key statistics), the
// duplicate count d and the trailing count t of a compressed leaf entry. Slots are numbered from 1. A data page holds
// BufferSize raw bytes instead.
class TOSPRAXPage : public TOSPRAXBuffer {
public:
    explicit TOSPRAXPage(TOSPRAXIndexFile* AOwner, uint8_t* ARoom = nullptr, size_t ARoomSize = 0);

    void Copy(const TOSPRAXBuffer& AToCopy) override;
    // An empty page for the index in that definition slot (255 and 128: no index, key attributes 0).
    void Initialize(uint8_t ADefinitionPos) override;
    // Decrypts and unpacks; every step is bounded by the page, and a count that the page cannot hold raises 8965.
    void Read(const uint8_t* AReadBuffer) override;
    // Packs and encrypts; an entry list that does not fit the page raises 8965.
    void Write(uint8_t* AWriteBuffer) override;

    // A data page's area: BufferSize bytes.
    void AllocateBuffer();

    const TOSPRAXPageHeader& Header() const { return FHeader; }
    uint8_t GetPageType() const { return FHeader.PageType; }
    void SetPageType(uint8_t AValue);
    uint16_t GetNumberOfKeys() const { return FHeader.NumberOfKeys; }
    // Resizes the slots; the page becomes dirty when the count changes.
    void SetNumberOfKeys(uint16_t AValue);
    int32_t GetLeftNumber() const { return FHeader.LeftNumber; }
    void SetLeftNumber(int32_t AValue);
    int32_t GetRightNumber() const { return FHeader.RightNumber; }
    void SetRightNumber(int32_t AValue);
    uint16_t GetCompressedSize() const { return FHeader.CompressedSize; }
    bool IsLeaf() const { return FHeader.PageType == ptLeaf || FHeader.PageType == ptRootLeaf; }
    bool IsNode() const { return FHeader.PageType == ptRootNode || FHeader.PageType == ptNode; }

    uint16_t KeySize() const { return FKeySize; }
    bool KeyUnique() const { return FKeyUnique; }
    uint8_t KeyCompressionType() const { return FKeyCompressionType; }
    bool NoKeyStatistics() const { return FNoKeyStatistics; }
    int32_t SlotSize() const { return FKeySize + 10; }

    // The start of slot AKeyCounter (1-based).
    uint8_t* GetKey(int32_t AKeyCounter);
    int32_t GetRecordNumber(int32_t AKeyCounter) const;
    void SetRecordNumber(int32_t AKeyCounter, int32_t AValue);
    // Inserts the K key bytes of ABuffer after slot AKeyCounter (0: before the first) and moves the counter onto the
    // new slot, whose number, count and compression counts are the caller's to set.
    void InsertKey(const uint8_t* ABuffer, int32_t& AKeyCounter);
    void UpdateKey(const uint8_t* ABuffer, int32_t AKeyCounter);
    // Removes the slot; the counter stays within the remaining slots.
    void DeleteKey(int32_t& AKeyCounter);
    int32_t GetLowerKeyCount(int32_t AKeyCounter) const;
    void SetLowerKeyCount(int32_t AKeyCounter, int32_t AValue);
    void IncLowerKeyCount(int32_t AKeyCounter);
    void DecLowerKeyCount(int32_t AKeyCounter);
    int32_t GetTotalLowerKeyCount() const;
    int32_t GetPageKeyCount(int32_t AKeyCounter) const;
    uint8_t GetDuplicateCount(int32_t AKeyCounter) const;
    uint8_t GetTrailingCount(int32_t AKeyCounter) const;

    // The capacity of a node, or of a leaf of an uncompressed index; a compressed leaf is limited by its packed size.
    int32_t GetMaximumKeys() const;
    bool PageDataOverflowed() const;
    // Upkeep of the compression counts around the slot just inserted (AInserted) or about to be deleted, and of the
    // packed size unless ACountsOnly.
    void AdjustCompressedSize(int32_t AKeyCounter, bool AInserted, bool ACountsOnly);
    void CalculateCompressedSize();

private:
    TOSPRAXPageHeader FHeader;
    uint16_t FKeySize = 0;
    bool FKeyUnique = false;
    uint8_t FKeyCompressionType = 0;
    bool FNoKeyStatistics = false;

    TOSPRAXIndexFile* IndexFile() const;
    bool IsCompressedLeaf() const { return IsLeaf() && FKeyCompressionType != kcNone; }
    uint8_t* Slot(int32_t AKeyCounter) { return FBuffer.data() + size_t(AKeyCounter - 1) * SlotSize(); }
    const uint8_t* Slot(int32_t AKeyCounter) const { return FBuffer.data() + size_t(AKeyCounter - 1) * SlotSize(); }
    void SetSlotCount(int32_t ACount);
    // Zeroes the bytes from ASize up to FSize.
    void ClearFrom(int32_t ASize);
    // P(i, j): the leading bytes the keys of the two slots share (at most 254); 0 when either slot is 0.
    int32_t PrefixCount(int32_t ASlot1, int32_t ASlot2) const;
    // T(k, d): the zero bytes at the end of slot k's key that its entry may leave out.
    int32_t TrailingCount(int32_t AKeyCounter, int32_t ADuplicates) const;
    int32_t EntrySize(int32_t AKeyCounter) const;
    void SetCounts(int32_t AKeyCounter, int32_t ADuplicates, int32_t ATrailing);
    void Unpack(const uint8_t* AData, int32_t ALength);
    int32_t Pack(uint8_t* AData, int32_t ALength);
};

// The index file of a table. Its header's UpdateStamp is not used for change detection: the data header's is.
class TOSPRAXIndexFile : public TOSPRAXBufferedFile {
public:
    TOSPRAXIndexFile(TOSPRAXEngineManager* AEngineManager, TOSPRAXTableFileOwner* AOwner);
    ~TOSPRAXIndexFile() override;

    std::string GetProperFileName() const override;
    // Opens the file (after the data file), reads and checks the header and the definitions, sets up the cache.
    void OpenFile() override;
    void CloseFile() override;
    void CreateFile() override;

    TOSPRAXBuffer* CreateBuffer() override;
    [[noreturn]] void RaiseCorruptError() override;
    void CheckFileFull() override;
    void IncIOBlocksUsed() override;
    int32_t GetMaxBuffers() override;
    int32_t GetMaxReadAheadBuffers() override { return 1; }
    int32_t IOBlockSize() override;
    int32_t BufferSize() override { return IOBlockSize() - PageHeaderSize; }
    int64_t HeaderSize() override { return IndexFileHeaderSize; }
    int32_t IOBlocksUsed() override { return FHeader.NextEndingPage - 1; }
    int32_t LastUpdateStamp() override { return FHeader.UpdateStamp; }
    uint8_t BufferExpand() override { return 4; }
    void ReadHeader() override;
    bool WriteHeader(bool AForceHeader) override;
    void UpdateHeaderStamp() override;
    void ClearHeader() override;
    // The header and definition checks of an open with header checks; raises 8961.
    void CheckHeader() override;
    // Until the table verification with its log lines exists: the answer of CheckHeader, nothing logged or changed.
    bool RepairHeader(const std::function<void(const std::string&)>& ALog, bool AVerifyOnly) override;
    bool CheckForChanges() override;

    const TOSPRAXIndexHeader& Header() const { return FHeader; }
    void GetHeader(TOSPRAXIndexHeader& AHeader) const { AHeader = FHeader; }
    bool IsDirty() const { return FHeader.IsDirty; }
    bool IndexesAreDirty() const { return FIndexesAreDirty; }

    void ReadIndexDefinitions();
    bool WriteIndexDefinitions(bool AForceWrite);
    void ClearIndexDefinitions();
    // The slot itself (slots 0 to 31).
    TOSPRAXIndexDefinition& GetIndexDefinition(uint8_t AIndexPos) { return FIndexDefinitions[AIndexPos & 31]; }
    void SetIndexDefinition(uint8_t AIndexPos, const TOSPRAXIndexDefinition& ABuffer);
    // A rename or renumbered fields: only the name, the key fields and the descending fields.
    void UpdateIndexDefinition(uint8_t AIndexPos, const TOSPRAXIndexDefinition& ABuffer);
    void AddPrimaryIndex(const TOSPRAXIndexDefinition& ANewIndexDefinition);
    void AddSecondaryIndex(const TOSPRAXIndexDefinition& ANewIndexDefinition);
    void DeleteIndex(uint8_t AIndexPos, bool AAdjustIndexDefinitions);
    bool IndexExists(const std::string& ANewName) const;

    uint8_t GetIndexCount() const { return FHeader.IndexCount; }
    void SetIndexCount(uint8_t AValue);
    bool GetAutoPrimaryIndex() const { return FIndexDefinitions[0].KeyFields[0] == RecordIDFieldNum; }
    int32_t GetRootPageNumber(uint8_t AIndexPos) const { return FHeader.RootPages[AIndexPos & 31]; }
    void SetRootPageNumber(uint8_t AIndexPos, int32_t AValue);
    int32_t GetDataRootPageNumber(uint8_t AIndexPos) const { return FHeader.DataRootPages[AIndexPos & 31]; }
    void SetDataRootPageNumber(uint8_t AIndexPos, int32_t AValue);
    int32_t GetNextFreePageNumber() const;
    void SetNextFreePageNumber(int32_t AValue);
    bool IsValidPageNumber(int32_t APageNumber);

    // Remote tables: the header, then slots 0 to IndexCount and slot 31.
    void UnpackStaticTableInfo(TOSPRAXTableInfoReader& AReader);

    // While set, an open checks only the index count, so that a damaged table can be verified and repaired.
    bool Repairing() const { return FRepairing; }
    void SetRepairing(bool AValue) { FRepairing = AValue; }

    TOSPRAXTableFileOwner* Owner() const { return FOwner; }
    [[noreturn]] void RaiseFileError(uint16_t AErrorCode, const std::string& AIndexName = {},
                                     const std::string& AFieldName = {});

private:
    TOSPRAXTableFileOwner* FOwner;
    TOSPRAXIndexHeader FHeader;
    bool FIndexesAreDirty = false;
    std::array<TOSPRAXIndexDefinition, IndexDefinitionSlots> FIndexDefinitions{};
    bool FRepairing = false;

    void MarkDirty() { FHeader.IsDirty = true; }
    // The key size that the key fields of a definition give (record-ID tail not counted); raises 8961 for a gap in
    // the list, an unknown or BLOB field, or (full-text index) a field that is neither a string nor a memo.
    int32_t KeyFieldsSize(const TOSPRAXIndexDefinition& ADefinition, bool ATextIndex);
    // What an open needs before it uses the header's page numbers and the definitions' key sizes.
    void CheckLayout();
    // The key-field checks of AddPrimaryIndex and AddSecondaryIndex: 9487 and 12292.
    void CheckNewKeyFields(const TOSPRAXIndexDefinition& ADefinition, const std::string& AIndexName);
    void TakeDefinition(TOSPRAXIndexDefinition& ASlot, const TOSPRAXIndexDefinition& ABuffer);
};

} // namespace osprax
