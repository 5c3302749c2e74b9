// The BLOB file: the values of a table's BLOB and CLOB columns, each a chain of blocks. A first block carries the
// value's total size and the version of the row that owns it; continuation blocks follow. Blocks are only appended:
// a row keeps its chains when it is deleted and the insert that reuses the row reuses them, so the blocks of a
// chain always have higher numbers than its first block.
//
// Block layout: 0 NextNumber (next block of the chain, 0 = last), 4 BlockType (1 first, 0 continuation); a first
// block then has 5 Version, 9 TotalSize, 13 Size and its data from 17; a continuation block 5 Size and its data from
// 9.
#pragma once

#include <cstdint>
#include <memory>

#include "hlv/storage/hlvblockchain.h"

namespace hlv {

class THLVBlobManager;

class THLVBlobBlock : public THLVChainBlock {
public:
    explicit THLVBlobBlock(THLVBlobManager* AOwner);

    THLVBlobManager* BlobManager() const { return FBlobManager; }
    // The version of the row that owns the value (first blocks only).
    int32_t Version() const { return FVersion; }
    void SetVersion(int32_t AValue);

    // 17 for a first block, 9 for a continuation block.
    int32_t HeaderSize() const override { return FBlockType == 1 ? 17 : 9; }
    void Assign(THLVTableFileBuffer& AFromBuffer) override;
    bool Compare(THLVTableFileBuffer& ABufferToCompare) override;
    void Save(THLVMemoryStream& AStream) override;
    void Load(THLVMemoryStream& AStream) override;
    // A first block with nothing in it.
    void Initialize() override;

private:
    THLVBlobManager* FBlobManager;
    int32_t FVersion = 0;
};

class THLVBlobManager : public THLVChainBlockManager {
public:
    explicit THLVBlobManager(THLVTableManager* AOwner) : THLVChainBlockManager(AOwner) {}
    ~THLVBlobManager() override;

    std::unique_ptr<THLVBlobBlock> CreateNewBlock();
    // Always in the forward direction; nullptr with AFoundChanges when another session changed the table.
    THLVBlobBlock* GetBlock(int32_t ABlockNumber, bool AReadAhead, int32_t AReadAheadBlocks, bool& AFoundChanges)
    {
        return static_cast<THLVBlobBlock*>(GetChainBlock(ABlockNumber, AReadAhead, AReadAheadBlocks, AFoundChanges));
    }
    // For callers that no other session can disturb (under the table's write lock).
    THLVBlobBlock* GetBlock(int32_t ABlockNumber, bool AReadAhead, int32_t AReadAheadBlocks)
    {
        return static_cast<THLVBlobBlock*>(GetChainBlock(ABlockNumber, AReadAhead, AReadAheadBlocks));
    }
    THLVBlobBlock* GetNextFreeBlock() { return static_cast<THLVBlobBlock*>(GetNextFreeBuffer()); }
    void SetNextFreeBlock(THLVBlobBlock* AFreeBlock) { SetNextFreeBuffer(AFreeBlock); }
    void PutBlock(THLVBlobBlock* ABlock) { PutBuffer(ABlock); }

    // Reads the value whose first block is ABlockNumber into ABlobStream (sized to the value). A block past the end
    // or of another row version raises 1007 (the row changed since it was read); a damaged chain raises 601.
    void ReadStream(int32_t ARowVersion, int32_t ABlockNumber, THLVMemoryStream& ABlobStream);
    // Writes the whole stream as the value of a row version: a new chain for ABlockNumber < 1, else the chain that
    // starts there is rewritten in place (a shorter value leaves the rest of the chain linked for later use).
    void WriteStream(int32_t ARowVersion, int32_t& ABlockNumber, THLVMemoryStream& ABlobStream);

    String GetDefaultFileExtension() override;
    void CheckFileSize() override;
    int32_t AvailableHeaderSize() override;
    int32_t ActualHeaderSize() override { return 56; }
    String BufferName() override { return u"BLOB block"; }
    std::unique_ptr<THLVTableFileBuffer> CreateBuffer() override;
    int32_t GetMaxBufferCount() override;
    int32_t GetMaxReadAheadBufferCount() override { return 32; }
    int32_t BufferSize() override;
    bool VerifyBuffers(bool& AFoundErrors, bool ARepairErrors) override;

protected:
    String InvalidBlockTypeText() override { return u"Invalid BLOB block type found"; }
    String InvalidTotalSizeText() override { return u"Invalid BLOB total size found"; }
    String InvalidBlockSizeText() override { return u"Invalid BLOB block size found"; }
    String InvalidNextText() override { return u"Invalid next BLOB block pointer found"; }
    // A value past the end of the file belongs to a row that changed since it was read: 1007.
    [[noreturn]] void RaiseInvalidStart() override { RaiseRowDeleted(); }

private:
    [[noreturn]] void RaiseRowDeleted();
};

} // namespace hlv
