// BLOB blocks and the chains of BLOB values: reading with version check, writing in place, verification.
#include "hlv/storage/hlvblob.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "hlv/catalog/hlvtable.h"
#include "hlv/common/hlvenginemgr.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvsessionmgr.h"
#include "hlv/common/hlvstring.h"
#include "hlv/storage/hlvtablemgr.h"

namespace hlv {

// ---- Block ----------------------------------------------------------------------------------------------------------

THLVBlobBlock::THLVBlobBlock(THLVBlobManager* AOwner) : THLVTableFileBuffer(AOwner), FBlobManager(AOwner) {}

namespace {

template <typename T>
void StoreChanged(THLVTableFileBuffer& ABuffer, T& AField, T AValue)
{
    if (AField != AValue) {
        AField = AValue;
        ABuffer.SetModified(true);
    }
}

// Gives a block back to its file when the scope ends.
class TBlockGuard {
public:
    explicit TBlockGuard(THLVBlobManager& AManager) : FManager(AManager) {}
    ~TBlockGuard() { Release(); }
    TBlockGuard(const TBlockGuard&) = delete;
    TBlockGuard& operator=(const TBlockGuard&) = delete;

    THLVBlobBlock* Block = nullptr;
    void Release()
    {
        if (Block != nullptr)
            FManager.PutBlock(std::exchange(Block, nullptr));
    }

private:
    THLVBlobManager& FManager;
};

} // namespace

void THLVBlobBlock::SetBlockType(uint8_t AValue) { StoreChanged(*this, FBlockType, AValue); }
void THLVBlobBlock::SetVersion(int32_t AValue) { StoreChanged(*this, FVersion, AValue); }
void THLVBlobBlock::SetTotalSize(int32_t AValue) { StoreChanged(*this, FTotalSize, AValue); }
void THLVBlobBlock::SetSize(int32_t AValue) { StoreChanged(*this, FSize, AValue); }

void THLVBlobBlock::Assign(THLVTableFileBuffer& AFromBuffer)
{
    THLVTableFileBuffer::Assign(AFromBuffer);
    if (auto* from = dynamic_cast<THLVBlobBlock*>(&AFromBuffer); from != nullptr) {
        FBlockType = from->FBlockType;
        FVersion = from->FVersion;
        FTotalSize = from->FTotalSize;
        FSize = from->FSize;
    }
}

bool THLVBlobBlock::Compare(THLVTableFileBuffer& ABufferToCompare)
{
    auto* other = dynamic_cast<THLVBlobBlock*>(&ABufferToCompare);
    return other != nullptr && THLVTableFileBuffer::Compare(ABufferToCompare) && FBlockType == other->FBlockType &&
           FVersion == other->FVersion && FTotalSize == other->FTotalSize && FSize == other->FSize;
}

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
    THLVTableFileBuffer::Initialize();
    FBlockType = 1;
    FVersion = 0;
    FTotalSize = 0;
    FSize = 0;
}

// ---- BLOB file ------------------------------------------------------------------------------------------------------

THLVBlobManager::~THLVBlobManager() = default;

std::unique_ptr<THLVBlobBlock> THLVBlobManager::CreateNewBlock()
{
    auto block = std::make_unique<THLVBlobBlock>(this);
    block->Initialize();
    return block;
}

THLVBlobBlock* THLVBlobManager::GetBlock(int32_t ABlockNumber, bool AReadAhead, int32_t AReadAheadBlocks,
                                         bool& AFoundChanges)
{
    return static_cast<THLVBlobBlock*>(GetBuffer(ABlockNumber, AReadAhead, AFoundChanges, AReadAheadBlocks, 1));
}

THLVBlobBlock* THLVBlobManager::GetBlock(int32_t ABlockNumber, bool AReadAhead, int32_t AReadAheadBlocks)
{
    bool foundChanges = false;
    THLVBlobBlock* block = GetBlock(ABlockNumber, AReadAhead, AReadAheadBlocks, foundChanges);
    if (block == nullptr)
        RaiseCorrupt(FormatText(u"Cannot find %s during retrieval from cache", {BufferName()}));
    return block;
}

void THLVBlobManager::RaiseRowDeleted()
{
    RaiseError(HLV_ERROR_ROW_DELETED, HLV_MSG_ROW_DELETED, {Table()->GetTypeName(), Table()->GetName()});
}

void THLVBlobManager::ReadStream(int32_t ARowVersion, int32_t ABlockNumber, THLVMemoryStream& ABlobStream)
{
    const int32_t blockSize = BufferSize();
    // Another session's change drops the cache with the block in hand: the read starts over (a few times).
    for (int32_t attempt = 0;; ++attempt) {
        if (ABlockNumber < 1 || ABlockNumber > LastNumber()) {
            ABlobStream.SetSize(0);
            RaiseRowDeleted();
        }
        bool foundChanges = false;
        TBlockGuard guard(*this);
        guard.Block = GetBlock(ABlockNumber, false, 1, foundChanges);
        if (guard.Block == nullptr) {
            if (attempt < 3)
                continue;
            RaiseCorrupt(FormatText(u"Cannot find %s during retrieval from cache", {BufferName()}));
        }
        if (guard.Block->Version() != ARowVersion) {
            ABlobStream.SetSize(0);
            RaiseRowDeleted();
        }
        if (guard.Block->BlockType() != 1)
            RaiseCorrupt(u"Invalid BLOB block type found");
        // The total is checked against what the rest of the file can hold before the stream is sized.
        const int32_t total = guard.Block->TotalSize();
        if (total < 0 || total > static_cast<int64_t>(LastNumber() - ABlockNumber + 1) * (blockSize - 9))
            RaiseCorrupt(u"Invalid BLOB total size found");
        ABlobStream.SetSize(total);
        int64_t position = 0;
        int32_t steps = 0;
        bool restart = false;
        for (;;) {
            THLVBlobBlock* block = guard.Block;
            const int32_t size = block->Size();
            if (size < 0 || size > blockSize - block->HeaderSize() || position + size > total)
                RaiseCorrupt(u"Invalid BLOB block size found");
            if (size > 0)
                std::memcpy(ABlobStream.Memory() + position, block->Data(), static_cast<size_t>(size));
            position += size;
            if (position >= total)
                break;
            const int32_t next = block->NextNumber();
            if (next < 1)
                break;
            if (next > LastNumber() || ++steps > LastNumber())
                RaiseCorrupt(u"Invalid next BLOB block pointer found");
            const int32_t readAhead =
                std::min(std::max<int32_t>(1, static_cast<int32_t>((total - position) / (blockSize - 9))), 32);
            guard.Release();
            guard.Block = GetBlock(next, true, readAhead, foundChanges);
            if (guard.Block == nullptr) {
                restart = true;
                break;
            }
            if (guard.Block->BlockType() != 0)
                RaiseCorrupt(u"Invalid BLOB block type found");
        }
        if (restart) {
            if (attempt < 3)
                continue;
            RaiseCorrupt(FormatText(u"Cannot find %s during retrieval from cache", {BufferName()}));
        }
        if (position < total)
            RaiseCorrupt(FormatText(u"Cannot find %s during retrieval from cache", {BufferName()}));
        ABlobStream.SetPosition(0);
        return;
    }
}

void THLVBlobManager::WriteStream(int32_t ARowVersion, int32_t& ABlockNumber, THLVMemoryStream& ABlobStream)
{
    const int32_t blockSize = BufferSize();
    const int64_t total = ABlobStream.Size();
    if (total > INT32_MAX)
        RaiseCorrupt(u"Invalid BLOB total size found");
    TBlockGuard current(*this);
    if (ABlockNumber < 1)
        current.Block = GetNextFreeBlock();
    else {
        if (ABlockNumber > LastNumber())
            RaiseCorrupt(u"Invalid BLOB block type found");
        current.Block = GetBlock(ABlockNumber, false, 1);
        if (current.Block->BlockType() != 1)
            RaiseCorrupt(u"Invalid BLOB block type found");
    }
    THLVBlobBlock* first = current.Block;
    first->SetBlockType(1);
    first->SetVersion(ARowVersion);
    first->SetTotalSize(static_cast<int32_t>(total));
    first->SetSize(0);
    first->SetModified(true);
    ABlockNumber = first->Number();
    int64_t position = 0;
    int32_t steps = 0;
    for (;;) {
        THLVBlobBlock* block = current.Block;
        const auto size = static_cast<int32_t>(std::min<int64_t>(blockSize - block->HeaderSize(), total - position));
        if (size > 0)
            std::memcpy(block->Data(), ABlobStream.Memory() + position, static_cast<size_t>(size));
        block->SetSize(size);
        block->SetModified(true);
        position += size;
        if (position >= total)
            break;
        const int32_t next = block->NextNumber();
        THLVBlobBlock* nextBlock = nullptr;
        if (next < 1) {
            nextBlock = GetNextFreeBlock();
            nextBlock->SetBlockType(0);
            block->SetNextNumber(nextBlock->Number());
        } else {
            if (next > LastNumber() || ++steps > LastNumber())
                RaiseCorrupt(u"Invalid next BLOB block pointer found");
            const int32_t readAhead =
                std::min(std::max<int32_t>(1, static_cast<int32_t>((total - position) / (blockSize - 9))), 32);
            nextBlock = GetBlock(next, true, readAhead);
            if (nextBlock->BlockType() != 0) {
                PutBlock(nextBlock);
                RaiseCorrupt(u"Invalid BLOB block type found");
            }
        }
        current.Release();
        current.Block = nextBlock;
    }
}

String THLVBlobManager::GetDefaultFileExtension() { return EngineManager()->Settings().BlobExtension(); }

void THLVBlobManager::CheckFileSize()
{
    if (AvailableHeaderSize() + static_cast<int64_t>(NextNumber()) * BufferSize() > FileManager()->MaximumFileSize())
        RaiseError(HLV_ERROR_FULL, HLV_MSG_FULL, {Table()->GetTypeName(), Table()->GetName(), FullFileName()});
}

int32_t THLVBlobManager::AvailableHeaderSize() { return Table()->SystemObject() ? 1024 : 4096; }

int32_t THLVBlobManager::BufferSize() { return Table()->BlobBlockSize(); }

int32_t THLVBlobManager::GetMaxBufferCount()
{
    return std::max(Table()->MaxBlobBufferSize() / std::max(BufferSize(), 1), 32);
}

std::unique_ptr<THLVTableFileBuffer> THLVBlobManager::CreateBuffer() { return std::make_unique<THLVBlobBlock>(this); }

bool THLVBlobManager::VerifyBuffers(bool& AFoundErrors, bool ARepairErrors)
{
    AFoundErrors = false;
    THLVSessionManager* session = SessionManager();
    session->VerifyStatusMessage(0, Table(), u"Verifying BLOBs (structure-only)");
    const String name = BufferName();
    const auto finding = [&](const String& AMessage) {
        LogVerifyError(AMessage, nullptr, ARepairErrors);
        AFoundErrors = true;
    };
    const int32_t last = LastNumber();
    const int32_t blockSize = BufferSize();
    std::vector<bool> visited(static_cast<size_t>(last) + 1, false);
    // Tests one block of a chain; a repair puts right what it reports.
    const auto testBlock = [&](THLVBlobBlock* ABlock, uint8_t AType, int32_t AStart) {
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
        const int32_t maximum = blockSize - ABlock->HeaderSize();
        if (ABlock->Size() > maximum || ABlock->Size() < 0) {
            finding(FormatText(u"Invalid %s %s size (%s) for start %s %s",
                               {name, IntegerToStr(ABlock->Number()), IntegerToStr(ABlock->Size()), name,
                                IntegerToStr(AStart)}));
            if (ARepairErrors)
                ABlock->SetSize(std::clamp(ABlock->Size(), 0, maximum));
        }
        return std::clamp(ABlock->Size(), 0, maximum);
    };
    for (int32_t start = 1; start <= last; ++start) {
        if (visited[static_cast<size_t>(start)])
            continue;
        visited[static_cast<size_t>(start)] = true;
        if (!session->CheckProgressInterval(static_cast<int32_t>(static_cast<int64_t>(start) * 100 / last)))
            return false;
        TBlockGuard first(*this);
        first.Block = GetBlock(start, false, 1);
        int64_t total = testBlock(first.Block, 1, start);
        THLVBlobBlock* holder = first.Block;
        TBlockGuard continuation(*this);
        int32_t next = holder->NextNumber();
        while (next > 0 && next <= last) {
            if (visited[static_cast<size_t>(next)]) {
                finding(FormatText(u"Recursive next %s pointer (%s)", {name, IntegerToStr(next)}));
                if (ARepairErrors)
                    holder->SetNextNumber(0);
                break;
            }
            visited[static_cast<size_t>(next)] = true;
            THLVBlobBlock* block = GetBlock(next, false, 1);
            total += testBlock(block, 0, start);
            continuation.Release();
            continuation.Block = block;
            holder = block;
            next = block->NextNumber();
        }
        if (total < first.Block->TotalSize()) {
            finding(FormatText(u"Invalid total size (%s) for start %s %s",
                               {IntegerToStr(first.Block->TotalSize()), name, IntegerToStr(start)}));
            if (ARepairErrors)
                first.Block->SetTotalSize(static_cast<int32_t>(total));
        }
    }
    return true;
}

} // namespace hlv
