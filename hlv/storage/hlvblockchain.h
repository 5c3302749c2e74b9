// Files whose values are chains of blocks (BLOB values, published-update entries): the block with its type, total
// size and size, reading a chain into a stream with read-ahead and a fresh start when another session changed the
// file, and the verification of every chain of the file.
//
// Block layout: 0 NextNumber (next block of the chain, 0 = last), 4 BlockType (1 first, 0 continuation); a first
// block then has the kind's fields, TotalSize and Size; a continuation block Size; the data follows HeaderSize.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "hlv/storage/hlvtablefile.h"

namespace hlv {

class THLVChainBlock : public THLVTableFileBuffer {
public:
    explicit THLVChainBlock(THLVTableFileManager* AOwner) : THLVTableFileBuffer(AOwner) {}

    // 1 for the first block of a value, 0 for a continuation block.
    uint8_t BlockType() const { return FBlockType; }
    void SetBlockType(uint8_t AValue);
    // The bytes of the whole value (first blocks only).
    int32_t TotalSize() const { return FTotalSize; }
    void SetTotalSize(int32_t AValue);
    // The bytes of the value held in this block.
    int32_t Size() const { return FSize; }
    void SetSize(int32_t AValue);
    // The block's data bytes.
    uint8_t* Data() { return BufferStream().Memory() + HeaderSize(); }

    // Type, total size and size besides the base's fields.
    void Assign(THLVTableFileBuffer& AFromBuffer) override;
    bool Compare(THLVTableFileBuffer& ABufferToCompare) override;
    // A first block with nothing in it.
    void Initialize() override;

protected:
    template <typename T>
    void StoreChanged(T& AField, T AValue)
    {
        if (AField != AValue) {
            AField = AValue;
            SetModified(true);
        }
    }

    uint8_t FBlockType = 1;
    int32_t FTotalSize = 0;
    int32_t FSize = 0;
};

class THLVChainBlockManager : public THLVTableFileManager {
public:
    using THLVTableFileManager::THLVTableFileManager;

    // Always in the forward direction; nullptr with AFoundChanges when another session changed the table.
    THLVChainBlock* GetChainBlock(int32_t ABlockNumber, bool AReadAhead, int32_t AReadAheadBlocks,
                                  bool& AFoundChanges);
    // For callers that no other session can disturb (under the table's write lock).
    THLVChainBlock* GetChainBlock(int32_t ABlockNumber, bool AReadAhead, int32_t AReadAheadBlocks);

    // Gives a block back to its file when the scope ends.
    class TBlockGuard {
    public:
        explicit TBlockGuard(THLVChainBlockManager& AManager) : FManager(AManager) {}
        ~TBlockGuard() { Release(); }
        TBlockGuard(const TBlockGuard&) = delete;
        TBlockGuard& operator=(const TBlockGuard&) = delete;

        THLVChainBlock* Block = nullptr;
        void Release()
        {
            if (Block != nullptr)
                FManager.PutBuffer(std::exchange(Block, nullptr));
        }

    private:
        THLVChainBlockManager& FManager;
    };

protected:
    // The detail texts of a damaged chain (a wrong block type; a total or block size that does not fit; a next
    // pointer outside the file or a looping chain).
    virtual String InvalidBlockTypeText() = 0;
    virtual String InvalidTotalSizeText() = 0;
    virtual String InvalidBlockSizeText() = 0;
    virtual String InvalidNextText() = 0;
    // A chain that starts outside the file (the stream is emptied first).
    [[noreturn]] virtual void RaiseInvalidStart() = 0;

    // Reads the chain that starts at AFirstNumber into AStream (sized to its total) and answers the number of its
    // last block. ACheckFirst sees the first block before anything is read from it. Another session's change drops
    // the cache with the block in hand: the read starts over (a few times). Every size and pointer is checked
    // against the file before it is used; a looping chain is an error.
    int32_t ReadChain(int32_t AFirstNumber, THLVMemoryStream& AStream, int32_t AMaxReadAhead,
                      const std::function<void(THLVChainBlock&)>& ACheckFirst);
    // Every block number not yet visited, in increasing order, starts a chain; each block of a chain is tested
    // (next pointer, type, size), a pointer to a block already visited ends the chain as a recursive pointer, and
    // with ACheckTotalSize a first block's total larger than its chain holds is reported. Repairs only with
    // ARepairErrors; false when the client stopped the verification.
    bool VerifyChains(const String& AStatusText, bool ACheckTotalSize, bool& AFoundErrors, bool ARepairErrors);
};

} // namespace hlv
