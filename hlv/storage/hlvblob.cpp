// BLOB blocks and the chains of BLOB values: reading with version check, writing in place, verification.
#include "hlv/storage/hlvblob.h"

#include <algorithm>
#include <cstring>

#include "hlv/catalog/hlvtable.h"
#include "hlv/common/hlvenginemgr.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/storage/hlvtablemgr.h"

namespace hlv {

// ---- Block ----------------------------------------------------------------------------------------------------------

THLVBlobBlock::THLVBlobBlock(THLVBlobManager* AOwner) : THLVChainBlock(AOwner), FBlobManager(AOwner) {}

void THLVBlobBlock::SetVersion(int32_t AValue) { StoreChanged(FVersion, AValue); }

void THLVBlobBlock::Assign(THLVTableFileBuffer& AFromBuffer)
{
    THLVChainBlock::Assign(AFromBuffer);
    // The version is taken over only from another BLOB block; any other buffer passes just what
    // the base class copies.
    if (auto* from = dynamic_cast<THLVBlobBlock*>(&AFromBuffer); from != nullptr)
        FVersion = from->FVersion;
}

bool THLVBlobBlock::Compare(THLVTableFileBuffer& ABufferToCompare)
{
    auto* other = dynamic_cast<THLVBlobBlock*>(&ABufferToCompare);
    return other != nullptr && THLVChainBlock::Compare(ABufferToCompare) && FVersion == other->FVersion;
}

// Calls the table file buffer's Save and not the chain block's, because the version has to stand
// between the block type and the total size. A first block (type 1) writes 13 bytes here, a
// continuation block 5.
void THLVBlobBlock::Save(THLVMemoryStream& AStream)
{
    THLVTableFileBuffer::Save(AStream);
    AStream.WriteByte(FBlockType);
    if (FBlockType == 1) {
        AStream.WriteInteger(FVersion);
        AStream.WriteInteger(FTotalSize);
    }
    AStream.WriteInteger(FSize);
}

void THLVBlobBlock::Load(THLVMemoryStream& AStream)
{
    THLVTableFileBuffer::Load(AStream);
    FBlockType = AStream.ReadByte();
    // Cleared first, because only a type 1 block stores these two fields; otherwise a reused
    // buffer would keep those of the block it held before.
    FVersion = 0;
    FTotalSize = 0;
    if (FBlockType == 1) {
        FVersion = AStream.ReadInteger();
        FTotalSize = AStream.ReadInteger();
    }
    FSize = AStream.ReadInteger();
}

void THLVBlobBlock::Initialize()
{
    THLVChainBlock::Initialize();
    FVersion = 0;
}

// ---- BLOB file ------------------------------------------------------------------------------------------------------

THLVBlobManager::~THLVBlobManager() = default;

std::unique_ptr<THLVBlobBlock> THLVBlobManager::CreateNewBlock()
{
    auto block = std::make_unique<THLVBlobBlock>(this);
    block->Initialize();
    return block;
}

void THLVBlobManager::RaiseRowDeleted()
{
    RaiseError(HLV_ERROR_ROW_DELETED, HLV_MSG_ROW_DELETED, {Table()->GetTypeName(), Table()->GetName()});
}

// Collects the value's blocks into ABlobStream. The callback gets the chain's first block, the
// only one that stores a version, to compare it with the version of the row.
void THLVBlobManager::ReadStream(int32_t ARowVersion, int32_t ABlockNumber, THLVMemoryStream& ABlobStream)
{
    ReadChain(ABlockNumber, ABlobStream, 32, [&](THLVChainBlock& AFirst) {
        // A first block of another version: the row was deleted and its blocks reused since it was read.
        if (static_cast<THLVBlobBlock&>(AFirst).Version() != ARowVersion) {
            // Emptied before the error is raised, so the caller is not left with data from another
            // row.
            ABlobStream.SetSize(0);
            RaiseRowDeleted();
        }
    });
}

// Writes the value over the chain that starts at ABlockNumber, adding free blocks where the chain
// is too short. A number below 1 starts a new chain, and ABlockNumber returns the first block's
// number for the caller to keep.
void THLVBlobManager::WriteStream(int32_t ARowVersion, int32_t& ABlockNumber, THLVMemoryStream& ABlobStream)
{
    const int32_t blockSize = BufferSize();
    const int64_t total = ABlobStream.Size();
    // The total size is stored as an Int32 in the first block.
    if (total > INT32_MAX)
        RaiseCorrupt(InvalidTotalSizeText());
    TBlockGuard current(*this);
    if (ABlockNumber < 1)
        current.Block = GetNextFreeBlock();
    else {
        if (ABlockNumber > LastNumber())
            RaiseCorrupt(InvalidBlockTypeText());
        current.Block = GetBlock(ABlockNumber, false, 1);
        if (current.Block->BlockType() != 1)
            RaiseCorrupt(InvalidBlockTypeText());
    }
    auto* first = static_cast<THLVBlobBlock*>(current.Block);
    // The type is set before the loop asks for HeaderSize(), as a first block stores the version
    // and total size on top of what the others hold.
    first->SetBlockType(1);
    first->SetVersion(ARowVersion);
    first->SetTotalSize(static_cast<int32_t>(total));
    first->SetSize(0);
    first->SetModified(true);
    ABlockNumber = first->Number();
    int64_t position = 0;
    int32_t steps = 0;
    for (;;) {
        THLVChainBlock* block = current.Block;
        // Each block takes what fits behind its own header. With 512-byte blocks and headers of,
        // say, 17 bytes in the first and 9 in the others, 1200 bytes are split into 495, 503 and
        // 202. An empty value still writes its first block, with size 0.
        const auto size = static_cast<int32_t>(std::min<int64_t>(blockSize - block->HeaderSize(), total - position));
        if (size > 0)
            std::memcpy(block->Data(), ABlobStream.Memory() + position, static_cast<size_t>(size));
        block->SetSize(size);
        block->SetModified(true);
        position += size;
        // Ends at the block that takes the last byte. Further blocks of a longer old chain are not
        // touched and stay linked.
        if (position >= total)
            break;
        const int32_t next = block->NextNumber();
        THLVChainBlock* nextBlock = nullptr;
        if (next < 1) {
            nextBlock = GetNextFreeBlock();
            nextBlock->SetBlockType(0);
            // The link is set while the guard still holds this block, before it is released below.
            block->SetNextNumber(nextBlock->Number());
        } else {
            // The steps count the links followed. A chain cannot have more links than the file has
            // blocks, so a higher count means that it runs in a circle.
            if (next > LastNumber() || ++steps > LastNumber())
                RaiseCorrupt(InvalidNextText());
            // Estimates the blocks still needed and keeps the number between 1 and 32: with
            // 512-byte blocks, 5030 bytes left give 10, 100 bytes give 1 and 100000 bytes give 32.
            const int32_t readAhead =
                std::min(std::max<int32_t>(1, static_cast<int32_t>((total - position) / (blockSize - 9))), 32);
            nextBlock = GetBlock(next, true, readAhead);
            if (nextBlock->BlockType() != 0) {
                // The guard does not hold this block yet, so it has to be given back by hand
                // before the error is raised.
                PutBuffer(nextBlock);
                RaiseCorrupt(InvalidBlockTypeText());
            }
        }
        // The next block is already held when the current one is released; the guard then takes it
        // over.
        current.Release();
        current.Block = nextBlock;
    }
}

String THLVBlobManager::GetDefaultFileExtension() { return SessionManager()->EngineSettings().BlobExtension(); }

void THLVBlobManager::CheckFileSize()
{
    // The cast makes the product 64-bit, since block number times block size can exceed an Int32.
    // With a 4096-byte header, next number 10 and 512-byte blocks, 9216 bytes are compared with
    // the limit.
    if (AvailableHeaderSize() + static_cast<int64_t>(NextNumber()) * BufferSize() > FileManager()->MaximumFileSize())
        RaiseError(HLV_ERROR_FULL, HLV_MSG_FULL, {Table()->GetTypeName(), Table()->GetName(), FullFileName()});
}

int32_t THLVBlobManager::AvailableHeaderSize() { return Table()->SystemObject() ? 1024 : 4096; }

int32_t THLVBlobManager::BufferSize() { return Table()->BlobBlockSize(); }

int32_t THLVBlobManager::GetMaxBufferCount()
{
    // The inner bound avoids a division by zero when the block size is 0. At least 32 buffers are
    // allowed, the most that WriteStream asks to read ahead: 65536 bytes of 4096-byte blocks would
    // give only 16.
    return std::max(Table()->MaxBlobBufferSize() / std::max(BufferSize(), 1), 32);
}

// Every buffer made here is a BLOB block, which the static casts in ReadStream and WriteStream
// rely on.
std::unique_ptr<THLVTableFileBuffer> THLVBlobManager::CreateBuffer() { return std::make_unique<THLVBlobBlock>(this); }

bool THLVBlobManager::VerifyBuffers(bool& AFoundErrors, bool ARepairErrors)
{
    return VerifyChains(u"Verifying BLOBs (structure-only)", true, AFoundErrors, ARepairErrors);
}

} // namespace hlv
