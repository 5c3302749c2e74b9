// Chains of blocks: the block's chain fields, reading a chain and verifying every chain of a file.
#include "hlv/storage/hlvblockchain.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "hlv/catalog/hlvtable.h"
#include "hlv/common/hlvsessionmgr.h"
#include "hlv/common/hlvstring.h"

namespace hlv {

// ---- Block ----------------------------------------------------------------------------------------------------------

void THLVChainBlock::SetBlockType(uint8_t AValue) { StoreChanged(FBlockType, AValue); }
// Goes through StoreChanged, so a value equal to the stored one leaves the block unmodified.
// VerifyChains relies on these setters to mark a repaired block.
void THLVChainBlock::SetTotalSize(int32_t AValue) { StoreChanged(FTotalSize, AValue); }
void THLVChainBlock::SetSize(int32_t AValue) { StoreChanged(FSize, AValue); }

// Copies the fields directly instead of through the setters, so this part never marks the block
// modified. A source that is not a chain block hands over the base's fields alone.
void THLVChainBlock::Assign(THLVTableFileBuffer& AFromBuffer)
{
    THLVTableFileBuffer::Assign(AFromBuffer);
    if (auto* from = dynamic_cast<THLVChainBlock*>(&AFromBuffer); from != nullptr) {
        FBlockType = from->FBlockType;
        FTotalSize = from->FTotalSize;
        FSize = from->FSize;
    }
}

bool THLVChainBlock::Compare(THLVTableFileBuffer& ABufferToCompare)
{
    auto* other = dynamic_cast<THLVChainBlock*>(&ABufferToCompare);
    // The null test stands first because the later terms dereference the cast's result; a buffer
    // of another kind simply compares unequal.
    return other != nullptr && THLVTableFileBuffer::Compare(ABufferToCompare) && FBlockType == other->FBlockType &&
           FTotalSize == other->FTotalSize && FSize == other->FSize;
}

void THLVChainBlock::Initialize()
{
    THLVTableFileBuffer::Initialize();
    // HeaderSize depends on the type, so a block meant as a continuation must get type 0 before
    // its data is placed: BLOB data starts at 17 in a first block but at 9 in a continuation.
    FBlockType = 1;
    FTotalSize = 0;
    FSize = 0;
}

// ---- File of chains -------------------------------------------------------------------------------------------------

THLVChainBlock* THLVChainBlockManager::GetChainBlock(int32_t ABlockNumber, bool AReadAhead, int32_t AReadAheadBlocks,
                                                     bool& AFoundChanges)
{
    return static_cast<THLVChainBlock*>(GetBuffer(ABlockNumber, AReadAhead, AFoundChanges, AReadAheadBlocks, 1));
}

THLVChainBlock* THLVChainBlockManager::GetChainBlock(int32_t ABlockNumber, bool AReadAhead, int32_t AReadAheadBlocks)
{
    // The flag is dropped: callers here exclude other sessions, so a null block can't be an
    // ordinary change and is raised as corruption.
    bool foundChanges = false;
    THLVChainBlock* block = GetChainBlock(ABlockNumber, AReadAhead, AReadAheadBlocks, foundChanges);
    if (block == nullptr)
        RaiseCorrupt(FormatText(u"Cannot find %s during retrieval from cache", {BufferName()}));
    return block;
}

int32_t THLVChainBlockManager::ReadChain(int32_t AFirstNumber, THLVMemoryStream& AStream, int32_t AMaxReadAhead,
                                         const std::function<void(THLVChainBlock&)>& ACheckFirst)
{
    const int32_t blockSize = BufferSize();
    const String notFound = FormatText(u"Cannot find %s during retrieval from cache", {BufferName()});
    for (int32_t attempt = 0;; ++attempt) {
        // Tested again on each attempt, since the change that forced a restart may also have moved
        // the end of the file.
        if (AFirstNumber < 1 || AFirstNumber > LastNumber()) {
            AStream.SetSize(0);
            RaiseInvalidStart();
        }
        bool foundChanges = false;
        // Declared inside the loop so that a restart, a raise or the return gives the held block
        // back.
        TBlockGuard guard(*this);
        guard.Block = GetChainBlock(AFirstNumber, false, 1, foundChanges);
        if (guard.Block == nullptr) {
            // Attempts 0 to 2 start over; the fourth failure in a row is raised.
            if (attempt < 3)
                continue;
            RaiseCorrupt(notFound);
        }
        // Runs ahead of the type and size checks, so the caller's own error, such as a changed row
        // version, wins over a corruption error.
        if (ACheckFirst)
            ACheckFirst(*guard.Block);
        if (guard.Block->BlockType() != 1)
            RaiseCorrupt(InvalidBlockTypeText());
        // The total is checked against what the rest of the file can hold before the stream is sized.
        const int32_t total = guard.Block->TotalSize();
        // A chain only climbs from its first block, so it has at most LastNumber - AFirstNumber +
        // 1 blocks. With 512-byte blocks, first block 8 and last block 10, the limit is 3 * 503 =
        // 1509 bytes. The larger header of a first block is ignored, which makes the limit
        // slightly generous. The product is 64-bit because a large file would overflow 32 bits.
        if (total < 0 || total > static_cast<int64_t>(LastNumber() - AFirstNumber + 1) * (blockSize - 9))
            RaiseCorrupt(InvalidTotalSizeText());
        AStream.SetSize(total);
        int64_t position = 0;
        int32_t steps = 0;
        int32_t lastBlock = AFirstNumber;
        bool restart = false;
        for (;;) {
            THLVChainBlock* block = guard.Block;
            lastBlock = block->Number();
            const int32_t size = block->Size();
            // Keeps the copy below inside both the block and the stream, which was sized once to
            // the total.
            if (size < 0 || size > blockSize - block->HeaderSize() || position + size > total)
                RaiseCorrupt(InvalidBlockSizeText());
            if (size > 0)
                std::memcpy(AStream.Memory() + position, block->Data(), static_cast<size_t>(size));
            position += size;
            // The total ends the read, not the next pointer: a value rewritten shorter leaves old
            // blocks linked behind it, and these must not be read.
            if (position >= total)
                break;
            const int32_t next = block->NextNumber();
            if (next < 1)
                break;
            // Blocks of size 0 never advance the position, so a loop of them would pass the size
            // check forever; counting steps stops it.
            if (next > LastNumber() || ++steps > LastNumber())
                RaiseCorrupt(InvalidNextText());
            // Asks for the full blocks still to come, at least 1 and at most AMaxReadAhead. With
            // 512-byte blocks, a total of 5000 and 495 bytes read, 4505 / 503 gives 8.
            const int32_t readAhead = std::min(
                std::max<int32_t>(1, static_cast<int32_t>((total - position) / (blockSize - 9))), AMaxReadAhead);
            // One block is held at a time. The pointer in block must not be used from here on,
            // which is why next was copied out before.
            guard.Release();
            guard.Block = GetChainBlock(next, true, readAhead, foundChanges);
            if (guard.Block == nullptr) {
                restart = true;
                break;
            }
            if (guard.Block->BlockType() != 0)
                RaiseCorrupt(InvalidBlockTypeText());
        }
        if (restart) {
            if (attempt < 3)
                continue;
            RaiseCorrupt(notFound);
        }
        // Reached when the chain ended before delivering its total.
        if (position < total)
            RaiseCorrupt(notFound);
        AStream.SetPosition(0);
        // The block that completed the value; after a shorter rewrite more blocks may still be
        // linked behind it.
        return lastBlock;
    }
}

bool THLVChainBlockManager::VerifyChains(const String& AStatusText, bool ACheckTotalSize, bool& AFoundErrors,
                                         bool ARepairErrors)
{
    AFoundErrors = false;
    THLVSessionManager* session = SessionManager();
    session->VerifyStatusMessage(0, Table(), AStatusText);
    const String name = BufferName();
    const auto finding = [&](const String& AMessage) {
        LogVerifyError(AMessage, nullptr, ARepairErrors);
        AFoundErrors = true;
    };
    const int32_t last = LastNumber();
    const int32_t blockSize = BufferSize();
    // Indexed directly by block number, so entry 0 stays unused.
    std::vector<bool> visited(static_cast<size_t>(last) + 1, false);
    // Tests one block of a chain and answers the bytes it holds; a repair puts right what it reports.
    const auto testBlock = [&](THLVChainBlock* ABlock, uint8_t AType, int32_t AStart) {
        if (ABlock->NextNumber() < 0 || ABlock->NextNumber() > last) {
            finding(FormatText(u"Invalid next %s pointer (%s)", {name, IntegerToStr(ABlock->NextNumber())}));
            if (ARepairErrors)
                ABlock->SetNextNumber(0);
        }
        if (ABlock->BlockType() != AType) {
            finding(FormatText(u"Invalid %s %s type (%s) for start %s %s",
                               {name, IntegerToStr(ABlock->Number()), IntegerToStr(ABlock->BlockType()), name,
                                IntegerToStr(AStart)}));
            if (ARepairErrors)
                ABlock->SetBlockType(AType);
        }
        // Taken after the type test because the header size follows the type: a repaired type
        // gives the limit that belongs to it, while without repair the stored type decides.
        const int32_t maximum = blockSize - ABlock->HeaderSize();
        if (ABlock->Size() > maximum || ABlock->Size() < 0) {
            finding(FormatText(u"Invalid %s %s size (%s) for start %s %s",
                               {name, IntegerToStr(ABlock->Number()), IntegerToStr(ABlock->Size()), name,
                                IntegerToStr(AStart)}));
            if (ARepairErrors)
                ABlock->SetSize(std::clamp(ABlock->Size(), 0, maximum));
        }
        // Clamped even without repair, so a bad size can't distort the chain's total.
        return std::clamp(ABlock->Size(), 0, maximum);
    };
    // With chains 1 -> 3 and 2, start 1 marks 1 and 3, start 2 marks 2, and 3 is skipped. This
    // works because a first block has the lowest number of its chain.
    for (int32_t start = 1; start <= last; ++start) {
        if (visited[static_cast<size_t>(start)])
            continue;
        visited[static_cast<size_t>(start)] = true;
        // Widened because start * 100 overflows 32 bits beyond block 21474836.
        if (!session->CheckProgressInterval(static_cast<int32_t>(static_cast<int64_t>(start) * 100 / last)))
            return false;
        // Held until the whole chain is walked, as the total check at the end reads and may repair
        // this block.
        TBlockGuard first(*this);
        first.Block = GetChainBlock(start, false, 1);
        int64_t total = testBlock(first.Block, 1, start);
        THLVChainBlock* holder = first.Block;
        TBlockGuard continuation(*this);
        int32_t next = holder->NextNumber();
        while (next > 0 && next <= last) {
            // Catches a loop as well as a block already claimed by an earlier chain; the earlier
            // chain keeps it and the link is cut in the block that points to it.
            if (visited[static_cast<size_t>(next)]) {
                finding(FormatText(u"Recursive next %s pointer (%s)", {name, IntegerToStr(next)}));
                if (ARepairErrors)
                    holder->SetNextNumber(0);
                break;
            }
            visited[static_cast<size_t>(next)] = true;
            THLVChainBlock* block = GetChainBlock(next, false, 1);
            total += testBlock(block, 0, start);
            // The previous block is released only now: until here it was the holder, whose next
            // pointer a repair may have to clear.
            continuation.Release();
            continuation.Block = block;
            holder = block;
            next = block->NextNumber();
        }
        // Only a total that is too large is reported, since leftover blocks of a longer old value
        // may hold more than the total. The cast below fits, the sum being smaller than a 32-bit
        // total.
        if (ACheckTotalSize && total < first.Block->TotalSize()) {
            finding(FormatText(u"Invalid total size (%s) for start %s %s",
                               {IntegerToStr(first.Block->TotalSize()), name, IntegerToStr(start)}));
            if (ARepairErrors)
                first.Block->SetTotalSize(static_cast<int32_t>(total));
        }
    }
    return true;
}

} // namespace hlv
