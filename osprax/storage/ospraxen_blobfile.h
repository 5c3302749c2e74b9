// ISAM engine BLOB file: the third file of a table with BLOB fields, a 512-byte header and fixed-size blocks that
// hold the values as chains, with the cache buffer of one block, the bounded walks over chains and the BLOB buffer
// that holds one open value whole in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "osprax/storage/ospraxen_tablefiles.h"

namespace osprax {

class TOSPRAXBlobFile;

// One block in the cache: the 18-byte block header and room for BufferSize data bytes, Length of them in use (the
// buffer's Size).
class TOSPRAXBlock : public TOSPRAXBuffer {
public:
    explicit TOSPRAXBlock(TOSPRAXBlobFile* AOwner);

    void Copy(const TOSPRAXBuffer& AToCopy) override;
    void Initialize(uint8_t ADefinitionPos) override;
    // Decrypts when the table is encrypted; a Length beyond the block raises 8963.
    void Read(const uint8_t* AReadBuffer) override;
    void Write(uint8_t* AWriteBuffer) override;

    const TOSPRAXBlockHeader& Header() const { return FHeader; }
    uint16_t GetLength() const { return FHeader.Length; }
    void SetLength(uint16_t AValue);
    int32_t GetTotalLength() const { return FHeader.TotalLength; }
    void SetTotalLength(int32_t AValue);
    int32_t GetSignature() const { return FHeader.Signature; }
    void SetSignature(int32_t AValue);
    int32_t GetPrevNumber() const { return FHeader.PrevNumber; }
    void SetPrevNumber(int32_t AValue);
    int32_t GetNextNumber() const { return FHeader.NextNumber; }
    void SetNextNumber(int32_t AValue);

    // An empty block: header and data zeroed, dirty (the cache's own state is left alone).
    void Clear();
    // Copies min(ALengthToGet, Length) bytes from data position AOffset; 10029 when that passes the block.
    uint16_t GetBlockData(uint16_t AOffset, uint16_t ALengthToGet, uint8_t* ABlobBuffer);
    // Length := AOffset + ALengthToSet and the bytes copied in; 10029 when they do not fit the block.
    uint16_t PutBlockData(uint16_t AOffset, uint16_t ALengthToSet, const uint8_t* ABlobBuffer);
    // Length := AOffset, the bytes after it zeroed; 10029 for an offset not below BufferSize.
    void TruncateBlockData(uint16_t AOffset);

private:
    TOSPRAXBlockHeader FHeader;

    TOSPRAXBlobFile* BlobFile() const;
    void EnsureRoom();
};

// The BLOB file of a table.
class TOSPRAXBlobFile : public TOSPRAXBufferedFile {
public:
    TOSPRAXBlobFile(TOSPRAXEngineManager* AEngineManager, TOSPRAXTableFileOwner* AOwner);
    ~TOSPRAXBlobFile() override;

    std::string GetProperFileName() const override;
    // Opens the file (after the data file), reads and checks the header, sets up the cache.
    void OpenFile() override;
    void CreateFile() override;

    TOSPRAXBuffer* CreateBuffer() override;
    [[noreturn]] void RaiseCorruptError() override;
    void CheckFileFull() override;
    void IncIOBlocksUsed() override;
    int32_t GetMaxBuffers() override;
    int32_t GetMaxReadAheadBuffers() override { return 1; }
    int32_t IOBlockSize() override;
    int32_t BufferSize() override { return IOBlockSize() - BlockHeaderSize; }
    int64_t HeaderSize() override { return BlobHeaderSize; }
    int32_t IOBlocksUsed() override { return FHeader.NextEndingBlock - 1; }
    int32_t LastUpdateStamp() override { return FHeader.UpdateStamp; }
    uint8_t BufferExpand() override { return 32; }
    int32_t GetReadAheadCount(TOSPRAXCursor* ACursor, uint8_t ADirection) override;
    void ReadHeader() override;
    bool WriteHeader(bool AForceHeader) override;
    void UpdateHeaderStamp() override;
    void ClearHeader() override;
    // NextFreeBlock must be a block of the file (8961).
    void CheckHeader() override;
    // Until the table verification with its log lines exists: the answer of CheckHeader, nothing logged or changed.
    bool RepairHeader(const std::function<void(const std::string&)>& ALog, bool AVerifyOnly) override;
    bool CheckForChanges() override;

    const TOSPRAXBlobHeader& Header() const { return FHeader; }
    void GetHeader(TOSPRAXBlobHeader& AHeader) const { AHeader = FHeader; }
    bool IsDirty() const { return FHeader.IsDirty; }
    int32_t GetNextFreeBlockNumber() const;
    void SetNextFreeBlockNumber(int32_t AValue);
    bool IsValidBlockNumber(int32_t ABlockNumber);
    // Remote tables: the header.
    void UnpackStaticTableInfo(TOSPRAXTableInfoReader& AReader);

    // ---- Block chains ----
    // Every walk is bounded: it follows at most the blocks a value needs, and a block outside the file or met twice
    // raises 8963. A get that the cache answers with a change by another process makes the walk answer False; the
    // caller re-synchronises and asks again.

    // A block for a value: the head of the free-block chain, or a new one at the end; empty and dirty. The caller
    // releases it (PutBuffer).
    bool AllocateBlock(TOSPRAXCursor* ACursor, TOSPRAXBlock*& ABlock);
    // Puts a block (held by the caller, who releases it afterwards) at the head of the free-block chain.
    void DeallocateBlock(TOSPRAXBlock* ABlock);
    // The stored value of a chain. AChanged when the first block carries another signature (nothing is loaded).
    // TotalLength is checked against the blocks of the file before anything is allocated; a chain that ends early
    // raises 8711.
    bool LoadBlobChain(TOSPRAXCursor* ACursor, int32_t AFirstBlock, int32_t ASignature, std::vector<uint8_t>& AValue,
                       bool& AChanged);
    // Writes a value into the chain that starts at AFirstBlock (0: a new chain, whose first block is returned there),
    // reusing its blocks and appending new ones. A value of 0 bytes keeps the first block with TotalLength 0. Blocks
    // of the old chain beyond the new end stay linked.
    bool WriteBlobChain(TOSPRAXCursor* ACursor, int32_t& AFirstBlock, int32_t ASignature, const uint8_t* AValue,
                        int32_t ASize);
    // Returns every block of the chain (the linked tail included) to the free-block chain.
    bool FreeBlobChain(TOSPRAXCursor* ACursor, int32_t AFirstBlock);

    // While set, an open checks only the header's signature, so that a damaged table can be verified and repaired.
    bool Repairing() const { return FRepairing; }
    void SetRepairing(bool AValue) { FRepairing = AValue; }

    TOSPRAXTableFileOwner* Owner() const { return FOwner; }
    [[noreturn]] void RaiseFileError(uint16_t AErrorCode);

private:
    TOSPRAXTableFileOwner* FOwner;
    TOSPRAXBlobHeader FHeader;
    bool FRepairing = false;

    void MarkDirty() { FHeader.IsDirty = true; }
    // Gets a block of the file that the chain names; 8963 for a number outside the file.
    bool GetChainBlock(TOSPRAXCursor* ACursor, int32_t ABlockNumber, TOSPRAXBlock*& ABlock);
};

// One BLOB value opened by a cursor, held whole (decompressed) while it is read or changed.
class TOSPRAXBlobBuffer : public TOSPRAXHandleObject {
public:
    // Open modes.
    static constexpr uint8_t omRead = 1;
    static constexpr uint8_t omReadWrite = 2;
    static constexpr uint8_t omCopy = 3;

    TOSPRAXBlobBuffer(TOSPRAXCursor* AOwner, TOSPRAXEngineManager* AEngineManager);

    // Resizes the value (new bytes zero); dirty when the size changes.
    void SetSize(int32_t AValue);
    void IncUseCount() { ++FUseCount; }
    void DecUseCount()
    {
        if (FUseCount > 0)
            --FUseCount;
    }
    // The value as loaded from its chain: the buffer's bytes, not dirty.
    void LoadBuffer(std::vector<uint8_t>&& AValue);
    // Keeps a copy of the current value.
    void SaveBuffer();
    // Compress or decompress the value in place at the field's compression level (nothing at level 0 or for an
    // empty value); the dirty flag is left alone. 15001 or 15002 when the engine's compression fails.
    void CompressBuffer();
    void DecompressBuffer();

    TOSPRAXCursor* Cursor() const { return FCursor; }
    bool IsDirty() const { return FIsDirty; }
    void SetIsDirty(bool AValue) { FIsDirty = AValue; }
    int32_t Signature() const { return FSignature; }
    void SetSignature(int32_t AValue) { FSignature = AValue; }
    const TOSPRAXFieldDefinition* FieldDefinition() const { return FFieldDefinition; }
    void SetFieldDefinition(const TOSPRAXFieldDefinition* AValue) { FFieldDefinition = AValue; }
    int32_t BlockNumber() const { return FBlockNumber; }
    void SetBlockNumber(int32_t AValue) { FBlockNumber = AValue; }
    int32_t RecordNumber() const { return FRecordNumber; }
    void SetRecordNumber(int32_t AValue) { FRecordNumber = AValue; }
    std::vector<uint8_t>& Buffer() { return FBuffer; }
    const std::vector<uint8_t>& Buffer() const { return FBuffer; }
    const std::vector<uint8_t>& OldBuffer() const { return FOldBuffer; }
    int32_t Size() const { return FSize; }
    int32_t OldSize() const { return FOldSize; }
    uint8_t OpenMode() const { return FOpenMode; }
    void SetOpenMode(uint8_t AValue) { FOpenMode = AValue; }
    uint16_t UseCount() const { return FUseCount; }
    bool EngineAllocated() const { return FEngineAllocated; }
    void SetEngineAllocated(bool AValue) { FEngineAllocated = AValue; }
    int32_t RemoteID() const { return FRemoteID; }
    void SetRemoteID(int32_t AValue) { FRemoteID = AValue; }

private:
    TOSPRAXCursor* FCursor;
    TOSPRAXEngineManager* FEngineManager;
    bool FIsDirty = false;
    int32_t FSignature = 0;
    const TOSPRAXFieldDefinition* FFieldDefinition = nullptr;
    int32_t FBlockNumber = 0;
    int32_t FRecordNumber = 0;
    std::vector<uint8_t> FBuffer;
    std::vector<uint8_t> FOldBuffer;
    int32_t FSize = 0;
    int32_t FOldSize = 0;
    uint8_t FOpenMode = 0;
    uint16_t FUseCount = 0;
    bool FEngineAllocated = false;
    int32_t FRemoteID = 0;
};

} // namespace osprax
