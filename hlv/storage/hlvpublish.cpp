// Published-updates blocks and the log of entries.
#include "hlv/storage/hlvpublish.h"

#include <algorithm>
#include <cstring>

#include "hlv/catalog/hlvtable.h"
#include "hlv/common/hlvenginemgr.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/storage/hlvtablemgr.h"

namespace hlv {

// ---- Block ----------------------------------------------------------------------------------------------------------

THLVPublishedUpdatesBlock::THLVPublishedUpdatesBlock(THLVPublishedUpdatesManager* AOwner)
    : THLVChainBlock(AOwner), FPublishedUpdatesManager(AOwner)
{
}

// The type byte goes out before the sizes because Load reads it first to learn whether a total
// size follows. The field order here and in Load must stay the same, and the bytes written must
// add up to HeaderSize: 4 + 1 + 4 + 4 = 13 for a first block, 4 + 1 + 4 = 9 for a continuation.
void THLVPublishedUpdatesBlock::Save(THLVMemoryStream& AStream)
{
    THLVTableFileBuffer::Save(AStream);
    AStream.WriteByte(FBlockType);
    if (FBlockType == 1)
        AStream.WriteInteger(FTotalSize);
    AStream.WriteInteger(FSize);
}

void THLVPublishedUpdatesBlock::Load(THLVMemoryStream& AStream)
{
    THLVTableFileBuffer::Load(AStream);
    FBlockType = AStream.ReadByte();
    // A continuation block stores no total, so the field is cleared rather than left with the
    // value of a block loaded into this object earlier.
    FTotalSize = FBlockType == 1 ? AStream.ReadInteger() : 0;
    FSize = AStream.ReadInteger();
}

// ---- Published-updates file -----------------------------------------------------------------------------------------

THLVPublishedUpdatesManager::~THLVPublishedUpdatesManager() = default;

void THLVPublishedUpdatesManager::SetLastTimeStamp(int64_t AValue)
{
    // Setting the same value again leaves the header unmodified.
    if (AValue != FLastTimeStamp) {
        FLastTimeStamp = AValue;
        SetModified(true);
    }
}

std::unique_ptr<THLVPublishedUpdatesBlock> THLVPublishedUpdatesManager::CreateNewBlock()
{
    auto block = std::make_unique<THLVPublishedUpdatesBlock>(this);
    block->Initialize();
    return block;
}

// Fills one block after another, linking each to the next. With blocks of 4096 bytes, a stream of
// 5000 puts 4083 bytes in the first block (header 13) and the other 917 in a continuation block
// (header 9).
void THLVPublishedUpdatesManager::WriteStream(THLVMemoryStream& APublishedUpdatesStream)
{
    const int32_t blockSize = BufferSize();
    const int64_t total = APublishedUpdatesStream.Size();
    // The total is stored as a 32-bit integer, so a longer stream is refused before a block is
    // taken.
    if (total > INT32_MAX)
        RaiseCorrupt(InvalidTotalSizeText());
    TBlockGuard current(*this);
    current.Block = GetNextFreeBlock();
    // The type decides HeaderSize, so it must be set before the loop works out how much data fits.
    current.Block->SetBlockType(1);
    current.Block->SetTotalSize(static_cast<int32_t>(total));
    current.Block->SetSize(0);
    current.Block->SetModified(true);
    int64_t position = 0;
    for (;;) {
        THLVChainBlock* block = current.Block;
        const auto size = static_cast<int32_t>(std::min<int64_t>(blockSize - block->HeaderSize(), total - position));
        // An empty stream copies nothing but still becomes an entry of one block with size 0.
        if (size > 0)
            std::memcpy(block->Data(), APublishedUpdatesStream.Memory() + position, static_cast<size_t>(size));
        block->SetSize(size);
        position += size;
        // Tested after the copy, so data that exactly fills a block takes no empty continuation
        // block.
        if (position >= total)
            break;
        THLVPublishedUpdatesBlock* next = GetNextFreeBlock();
        next->SetBlockType(0);
        // The next block is fetched before the current one is released, since its number must be
        // written into the current one.
        block->SetNextNumber(next->Number());
        current.Release();
        current.Block = next;
    }
}

void THLVPublishedUpdatesManager::RaiseInvalidStart()
{
    RaiseCorrupt(InvalidBlockTypeText());
    // An override of RaiseCorrupt that returns still ends here.
    RaiseError(HLV_ERROR_CORRUPT, HLV_MSG_CORRUPT, {Table()->GetTypeName(), Table()->GetName(), InvalidBlockTypeText()});
}

void THLVPublishedUpdatesManager::ReadStream(int32_t& ABlockNumber, THLVMemoryStream& APublishedUpdatesStream)
{
    // Adding 1 to the entry's last block works only because an entry's blocks are consecutive: one
    // in blocks 5 to 7 moves ABlockNumber to 8.
    ABlockNumber = ReadChain(ABlockNumber, APublishedUpdatesStream, 128, nullptr) + 1;
}

String THLVPublishedUpdatesManager::GetDefaultFileExtension() { return SessionManager()->EngineSettings().PublishExtension(); }

void THLVPublishedUpdatesManager::CheckFileSize()
{
    // The cast makes the product 64-bit: 600000 blocks of 4096 bytes already exceed the 32-bit
    // range.
    if (AvailableHeaderSize() + static_cast<int64_t>(NextNumber()) * BufferSize() > FileManager()->MaximumFileSize())
        RaiseError(HLV_ERROR_FULL, HLV_MSG_FULL, {Table()->GetTypeName(), Table()->GetName(), FullFileName()});
}

int32_t THLVPublishedUpdatesManager::AvailableHeaderSize() { return Table()->SystemObject() ? 1024 : 16384; }

int32_t THLVPublishedUpdatesManager::BufferSize() { return Table()->PublishBlockSize(); }

int32_t THLVPublishedUpdatesManager::GetMaxBufferCount()
{
    // The inner max prevents a division by zero; the outer one keeps at least 128 buffers, the
    // read-ahead limit. 65536 / 4096 gives 16, raised to 128.
    return std::max(Table()->MaxPublishBufferSize() / std::max(BufferSize(), 1), 128);
}

std::unique_ptr<THLVTableFileBuffer> THLVPublishedUpdatesManager::CreateBuffer()
{
    return std::make_unique<THLVPublishedUpdatesBlock>(this);
}

void THLVPublishedUpdatesManager::InitializeHeader()
{
    THLVTableFileManager::InitializeHeader();
    FLastTimeStamp = 0;
}

void THLVPublishedUpdatesManager::LoadHeader()
{
    // The inherited part must be read first, as the time stamp is taken from where it leaves the
    // header stream.
    THLVTableFileManager::LoadHeader();
    // An older header stored only its first 56 bytes: its time stamp reads as 0.
    FLastTimeStamp = HeaderTailStored() ? HeaderStream().ReadLargeInt() : 0;
    EngineManager()->SetTimeStamp(FLastTimeStamp);
}

void THLVPublishedUpdatesManager::SaveHeader(bool AIncrementUpdateCounter)
{
    THLVTableFileManager::SaveHeader(AIncrementUpdateCounter);
    // Appended after the inherited fields, in the position where LoadHeader reads it.
    HeaderStream().WriteLargeInt(FLastTimeStamp);
}

void THLVPublishedUpdatesManager::AssignHeader(THLVTableFileManager& AFromManager)
{
    // A source of another manager type leaves the time stamp as it was.
    if (auto* from = dynamic_cast<THLVPublishedUpdatesManager*>(&AFromManager); from != nullptr)
        FLastTimeStamp = from->FLastTimeStamp;
    THLVTableFileManager::AssignHeader(AFromManager);
}

bool THLVPublishedUpdatesManager::VerifyBuffers(bool& AFoundErrors, bool ARepairErrors)
{
    return VerifyChains(u"Verifying published updates (structure-only)", false, AFoundErrors, ARepairErrors);
}

} // namespace hlv
