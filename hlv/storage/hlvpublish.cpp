// Published-updates blocks and the log of entries.
#include "hlv/storage/hlvpublish.h"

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

namespace {

template <typename T>
void StoreChanged(THLVTableFileBuffer& ABuffer, T& AField, T AValue)
{
    if (AField != AValue) {
        AField = AValue;
        ABuffer.SetModified(true);
    }
}

class TBlockGuard {
public:
    explicit TBlockGuard(THLVPublishedUpdatesManager& AManager) : FManager(AManager) {}
    ~TBlockGuard() { Release(); }
    TBlockGuard(const TBlockGuard&) = delete;
    TBlockGuard& operator=(const TBlockGuard&) = delete;

    THLVPublishedUpdatesBlock* Block = nullptr;
    void Release()
    {
        if (Block != nullptr)
            FManager.PutBlock(std::exchange(Block, nullptr));
    }

private:
    THLVPublishedUpdatesManager& FManager;
};

const char16_t* const InvalidBlockType = u"Invalid published updates log block type found";

} // namespace

// ---- Block ----------------------------------------------------------------------------------------------------------

THLVPublishedUpdatesBlock::THLVPublishedUpdatesBlock(THLVPublishedUpdatesManager* AOwner)
    : THLVTableFileBuffer(AOwner), FPublishedUpdatesManager(AOwner)
{
}

void THLVPublishedUpdatesBlock::SetBlockType(uint8_t AValue) { StoreChanged(*this, FBlockType, AValue); }
void THLVPublishedUpdatesBlock::SetTotalSize(int32_t AValue) { StoreChanged(*this, FTotalSize, AValue); }
void THLVPublishedUpdatesBlock::SetSize(int32_t AValue) { StoreChanged(*this, FSize, AValue); }

void THLVPublishedUpdatesBlock::Assign(THLVTableFileBuffer& AFromBuffer)
{
    THLVTableFileBuffer::Assign(AFromBuffer);
    if (auto* from = dynamic_cast<THLVPublishedUpdatesBlock*>(&AFromBuffer); from != nullptr) {
        FBlockType = from->FBlockType;
        FTotalSize = from->FTotalSize;
        FSize = from->FSize;
    }
}

bool THLVPublishedUpdatesBlock::Compare(THLVTableFileBuffer& ABufferToCompare)
{
    auto* other = dynamic_cast<THLVPublishedUpdatesBlock*>(&ABufferToCompare);
    return other != nullptr && THLVTableFileBuffer::Compare(ABufferToCompare) && FBlockType == other->FBlockType &&
           FTotalSize == other->FTotalSize && FSize == other->FSize;
}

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
    FTotalSize = FBlockType == 1 ? AStream.ReadInteger() : 0;
    FSize = AStream.ReadInteger();
}

void THLVPublishedUpdatesBlock::Initialize()
{
    THLVTableFileBuffer::Initialize();
    FBlockType = 1;
    FTotalSize = 0;
    FSize = 0;
}

// ---- Published-updates file -----------------------------------------------------------------------------------------

THLVPublishedUpdatesManager::~THLVPublishedUpdatesManager() = default;

void THLVPublishedUpdatesManager::SetLastTimeStamp(int64_t AValue)
{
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

THLVPublishedUpdatesBlock* THLVPublishedUpdatesManager::GetBlock(int32_t ABlockNumber, bool AReadAhead,
                                                                 int32_t AReadAheadBlocks, bool& AFoundChanges)
{
    return static_cast<THLVPublishedUpdatesBlock*>(
        GetBuffer(ABlockNumber, AReadAhead, AFoundChanges, AReadAheadBlocks, 1));
}

THLVPublishedUpdatesBlock* THLVPublishedUpdatesManager::GetBlock(int32_t ABlockNumber, bool AReadAhead,
                                                                 int32_t AReadAheadBlocks)
{
    bool foundChanges = false;
    THLVPublishedUpdatesBlock* block = GetBlock(ABlockNumber, AReadAhead, AReadAheadBlocks, foundChanges);
    if (block == nullptr)
        RaiseCorrupt(FormatText(u"Cannot find %s during retrieval from cache", {BufferName()}));
    return block;
}

void THLVPublishedUpdatesManager::WriteStream(THLVMemoryStream& APublishedUpdatesStream)
{
    const int32_t blockSize = BufferSize();
    const int64_t total = APublishedUpdatesStream.Size();
    if (total > INT32_MAX)
        RaiseCorrupt(InvalidBlockType);
    TBlockGuard current(*this);
    current.Block = GetNextFreeBlock();
    current.Block->SetBlockType(1);
    current.Block->SetTotalSize(static_cast<int32_t>(total));
    current.Block->SetSize(0);
    current.Block->SetModified(true);
    int64_t position = 0;
    for (;;) {
        THLVPublishedUpdatesBlock* block = current.Block;
        const auto size = static_cast<int32_t>(std::min<int64_t>(blockSize - block->HeaderSize(), total - position));
        if (size > 0)
            std::memcpy(block->Data(), APublishedUpdatesStream.Memory() + position, static_cast<size_t>(size));
        block->SetSize(size);
        position += size;
        if (position >= total)
            break;
        THLVPublishedUpdatesBlock* next = GetNextFreeBlock();
        next->SetBlockType(0);
        block->SetNextNumber(next->Number());
        current.Release();
        current.Block = next;
    }
}

void THLVPublishedUpdatesManager::ReadStream(int32_t& ABlockNumber, THLVMemoryStream& APublishedUpdatesStream)
{
    const int32_t blockSize = BufferSize();
    for (int32_t attempt = 0;; ++attempt) {
        if (ABlockNumber < 1 || ABlockNumber > LastNumber()) {
            APublishedUpdatesStream.SetSize(0);
            RaiseCorrupt(InvalidBlockType);
        }
        bool foundChanges = false;
        TBlockGuard guard(*this);
        guard.Block = GetBlock(ABlockNumber, false, 1, foundChanges);
        if (guard.Block == nullptr) {
            if (attempt < 3)
                continue;
            RaiseCorrupt(FormatText(u"Cannot find %s during retrieval from cache", {BufferName()}));
        }
        if (guard.Block->BlockType() != 1)
            RaiseCorrupt(InvalidBlockType);
        const int32_t total = guard.Block->TotalSize();
        if (total < 0 || total > static_cast<int64_t>(LastNumber() - ABlockNumber + 1) * (blockSize - 9))
            RaiseCorrupt(u"Invalid published updates log entry size found");
        APublishedUpdatesStream.SetSize(total);
        int64_t position = 0;
        int32_t steps = 0;
        int32_t lastBlock = ABlockNumber;
        bool restart = false;
        for (;;) {
            THLVPublishedUpdatesBlock* block = guard.Block;
            lastBlock = block->Number();
            const int32_t size = block->Size();
            if (size < 0 || size > blockSize - block->HeaderSize() || position + size > total)
                RaiseCorrupt(u"Invalid published updates log entry size found");
            if (size > 0)
                std::memcpy(APublishedUpdatesStream.Memory() + position, block->Data(), static_cast<size_t>(size));
            position += size;
            if (position >= total)
                break;
            const int32_t next = block->NextNumber();
            if (next < 1)
                break;
            if (next > LastNumber() || ++steps > LastNumber())
                RaiseCorrupt(u"Invalid next published updates log block pointer found");
            const int32_t readAhead =
                std::min(std::max<int32_t>(1, static_cast<int32_t>((total - position) / (blockSize - 9))), 128);
            guard.Release();
            guard.Block = GetBlock(next, true, readAhead, foundChanges);
            if (guard.Block == nullptr) {
                restart = true;
                break;
            }
            if (guard.Block->BlockType() != 0)
                RaiseCorrupt(InvalidBlockType);
        }
        if (restart) {
            if (attempt < 3)
                continue;
            RaiseCorrupt(FormatText(u"Cannot find %s during retrieval from cache", {BufferName()}));
        }
        if (position < total)
            RaiseCorrupt(FormatText(u"Cannot find %s during retrieval from cache", {BufferName()}));
        APublishedUpdatesStream.SetPosition(0);
        ABlockNumber = lastBlock + 1;
        return;
    }
}

String THLVPublishedUpdatesManager::GetDefaultFileExtension() { return EngineManager()->Settings().PublishExtension(); }

void THLVPublishedUpdatesManager::CheckFileSize()
{
    if (AvailableHeaderSize() + static_cast<int64_t>(NextNumber()) * BufferSize() > FileManager()->MaximumFileSize())
        RaiseError(HLV_ERROR_FULL, HLV_MSG_FULL, {Table()->GetTypeName(), Table()->GetName(), FullFileName()});
}

int32_t THLVPublishedUpdatesManager::AvailableHeaderSize() { return Table()->SystemObject() ? 1024 : 16384; }

int32_t THLVPublishedUpdatesManager::BufferSize() { return Table()->PublishBlockSize(); }

int32_t THLVPublishedUpdatesManager::GetMaxBufferCount()
{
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
    THLVTableFileManager::LoadHeader();
    // An older header stored only its first 56 bytes: its time stamp reads as 0.
    FLastTimeStamp = HeaderTailStored() ? HeaderStream().ReadLargeInt() : 0;
    EngineManager()->SetTimeStamp(FLastTimeStamp);
}

void THLVPublishedUpdatesManager::SaveHeader(bool AIncrementUpdateCounter)
{
    THLVTableFileManager::SaveHeader(AIncrementUpdateCounter);
    HeaderStream().WriteLargeInt(FLastTimeStamp);
}

void THLVPublishedUpdatesManager::AssignHeader(THLVTableFileManager& AFromManager)
{
    if (auto* from = dynamic_cast<THLVPublishedUpdatesManager*>(&AFromManager); from != nullptr)
        FLastTimeStamp = from->FLastTimeStamp;
    THLVTableFileManager::AssignHeader(AFromManager);
}

bool THLVPublishedUpdatesManager::VerifyBuffers(bool& AFoundErrors, bool ARepairErrors)
{
    AFoundErrors = false;
    THLVSessionManager* session = SessionManager();
    session->VerifyStatusMessage(0, Table(), u"Verifying published updates (structure-only)");
    const String name = BufferName();
    const auto finding = [&](const String& AMessage) {
        LogVerifyError(AMessage, nullptr, ARepairErrors);
        AFoundErrors = true;
    };
    const int32_t last = LastNumber();
    const int32_t blockSize = BufferSize();
    std::vector<bool> visited(static_cast<size_t>(last) + 1, false);
    const auto testBlock = [&](THLVPublishedUpdatesBlock* ABlock, uint8_t AType, int32_t AStart) {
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
    };
    for (int32_t start = 1; start <= last; ++start) {
        if (visited[static_cast<size_t>(start)])
            continue;
        visited[static_cast<size_t>(start)] = true;
        if (!session->CheckProgressInterval(static_cast<int32_t>(static_cast<int64_t>(start) * 100 / last)))
            return false;
        TBlockGuard holder(*this);
        holder.Block = GetBlock(start, false, 1);
        testBlock(holder.Block, 1, start);
        int32_t next = holder.Block->NextNumber();
        while (next > 0 && next <= last) {
            if (visited[static_cast<size_t>(next)]) {
                finding(FormatText(u"Recursive next %s pointer (%s)", {name, IntegerToStr(next)}));
                if (ARepairErrors)
                    holder.Block->SetNextNumber(0);
                break;
            }
            visited[static_cast<size_t>(next)] = true;
            THLVPublishedUpdatesBlock* block = GetBlock(next, false, 1);
            testBlock(block, 0, start);
            holder.Release();
            holder.Block = block;
            next = block->NextNumber();
        }
    }
    return true;
}

} // namespace hlv
