// The published-updates file: an append-only log of entries, each one stream of bytes stored as a chain of blocks
// like a BLOB value but without a row version, and the engine time stamp of the last logged change.
//
// Header extension: LastTimeStamp (Int64) at byte 54; the stored header is 64 bytes. A file written with the
// older 56-byte header (which kept only two bytes of the time stamp, all of them lost) still loads, with the time
// stamp 0. Block layout: 0 NextNumber, 4 BlockType (1 first, 0 continuation); a first block then has 5 TotalSize,
// 9 Size and its data from 13; a continuation block 5 Size and its data from 9.
#pragma once

#include <cstdint>
#include <memory>

#include "hlv/storage/hlvblockchain.h"

namespace hlv {

class THLVPublishedUpdatesManager;

class THLVPublishedUpdatesBlock : public THLVChainBlock {
public:
    explicit THLVPublishedUpdatesBlock(THLVPublishedUpdatesManager* AOwner);

    THLVPublishedUpdatesManager* PublishedUpdatesManager() const { return FPublishedUpdatesManager; }

    // 13 for a first block, 9 for a continuation block.
    int32_t HeaderSize() const override { return FBlockType == 1 ? 13 : 9; }
    void Save(THLVMemoryStream& AStream) override;
    void Load(THLVMemoryStream& AStream) override;

private:
    THLVPublishedUpdatesManager* FPublishedUpdatesManager;
};

class THLVPublishedUpdatesManager : public THLVChainBlockManager {
public:
    explicit THLVPublishedUpdatesManager(THLVTableManager* AOwner) : THLVChainBlockManager(AOwner) {}
    ~THLVPublishedUpdatesManager() override;

    int64_t LastTimeStamp() const { return FLastTimeStamp; }
    // A different value marks the header modified.
    void SetLastTimeStamp(int64_t AValue);

    std::unique_ptr<THLVPublishedUpdatesBlock> CreateNewBlock();
    THLVPublishedUpdatesBlock* GetBlock(int32_t ABlockNumber, bool AReadAhead, int32_t AReadAheadBlocks,
                                        bool& AFoundChanges)
    {
        return static_cast<THLVPublishedUpdatesBlock*>(
            GetChainBlock(ABlockNumber, AReadAhead, AReadAheadBlocks, AFoundChanges));
    }
    THLVPublishedUpdatesBlock* GetBlock(int32_t ABlockNumber, bool AReadAhead, int32_t AReadAheadBlocks)
    {
        return static_cast<THLVPublishedUpdatesBlock*>(GetChainBlock(ABlockNumber, AReadAhead, AReadAheadBlocks));
    }
    THLVPublishedUpdatesBlock* GetNextFreeBlock()
    {
        return static_cast<THLVPublishedUpdatesBlock*>(GetNextFreeBuffer());
    }
    void SetNextFreeBlock(THLVPublishedUpdatesBlock* AFreeBlock) { SetNextFreeBuffer(AFreeBlock); }
    void PutBlock(THLVPublishedUpdatesBlock* ABlock) { PutBuffer(ABlock); }

    // Appends the whole stream as one entry (consecutive blocks).
    void WriteStream(THLVMemoryStream& APublishedUpdatesStream);
    // Reads the entry that starts at ABlockNumber and moves ABlockNumber to the first block of the next entry; the
    // whole log is read from block 1 until ABlockNumber passes LastNumber.
    void ReadStream(int32_t& ABlockNumber, THLVMemoryStream& APublishedUpdatesStream);

    String GetDefaultFileExtension() override;
    void CheckFileSize() override;
    int32_t AvailableHeaderSize() override;
    int32_t ActualHeaderSize() override { return 64; }
    int32_t MinimumHeaderSize() override { return 56; }
    void InitializeHeader() override;
    void LoadHeader() override;
    void SaveHeader(bool AIncrementUpdateCounter) override;
    void AssignHeader(THLVTableFileManager& AFromManager) override;
    String BufferName() override { return u"published updates log block"; }
    std::unique_ptr<THLVTableFileBuffer> CreateBuffer() override;
    int32_t GetMaxBufferCount() override;
    int32_t GetMaxReadAheadBufferCount() override { return 128; }
    int32_t BufferSize() override;
    bool VerifyBuffers(bool& AFoundErrors, bool ARepairErrors) override;

protected:
    String InvalidBlockTypeText() override { return u"Invalid published updates log block type found"; }
    String InvalidTotalSizeText() override { return u"Invalid published updates log entry size found"; }
    String InvalidBlockSizeText() override { return InvalidTotalSizeText(); }
    String InvalidNextText() override { return u"Invalid next published updates log block pointer found"; }
    // A start past the end of the log.
    [[noreturn]] void RaiseInvalidStart() override;

private:
    int64_t FLastTimeStamp = 0;
};

} // namespace hlv
