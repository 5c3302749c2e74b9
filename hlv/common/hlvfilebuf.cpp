// The block cache: blocks, the recency list, read-ahead, cached reads and writes and sorted write runs.
#include "hlv/common/hlvfilebuf.h"

#include <algorithm>
#include <cstring>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"

namespace hlv {

// ---- Block ----------------------------------------------------------------------------------------------------------

THLVFileBuffer::THLVFileBuffer(THLVFileBufferManager* ABufferManagerToUse)
    : FBufferManager(ABufferManagerToUse), FBufferStream(-1)
{
    // The block gets its full size once. Clear only zeroes the memory, so a slot that is reused
    // for another number needs no new allocation.
    FBufferStream.SetSize(ABufferManagerToUse->BufferSize());
}

int32_t THLVFileBuffer::SaveSize() const
{
    // Only the file's last block may be partly filled, and writing it in full would make the disk
    // file longer than its logical size. With FNextNumber 4 and 100 bytes used in block 3, block 3
    // saves 100 bytes and block 2 a whole block.
    return FNumber == FBufferManager->NextNumber() - 1 ? FBufferStreamUsed : FBufferManager->BufferSize();
}

void THLVFileBuffer::Assign(const THLVFileBuffer& AFromBuffer)
{
    // Links, use count and the read and write flags are not copied: they describe the place of the
    // target block in the list and the queue, not its contents.
    FModified = AFromBuffer.FModified;
    FNumber = AFromBuffer.FNumber;
    FBufferStreamUsed = AFromBuffer.FBufferStreamUsed;
    const int64_t size = std::min(FBufferStream.Size(), const_cast<THLVFileBuffer&>(AFromBuffer).FBufferStream.Size());
    std::memcpy(FBufferStream.Memory(), AFromBuffer.FBufferStream.Memory(), static_cast<size_t>(size));
}

bool THLVFileBuffer::Compare(const THLVFileBuffer& ABufferToCompare) const
{
    return FNumber == ABufferToCompare.FNumber;
}

void THLVFileBuffer::LoadFromStream(THLVMemoryStream& AStream)
{
    // A whole block is taken from the stream even for the file's short last block, so the source
    // must be padded to full blocks, as ReadAhead does with zeros.
    const int64_t size = FBufferStream.Size();
    if (AStream.Available() < size)
        FBufferManager->RaiseCorruptError(
            FormatText(u"Cannot find %s during retrieval from cache", {FBufferManager->BufferName()}));
    std::memcpy(FBufferStream.Memory(), AStream.Memory() + AStream.Position(), static_cast<size_t>(size));
    AStream.SetPosition(AStream.Position() + size);
}

void THLVFileBuffer::SaveToStream(THLVMemoryStream& AStream)
{
    AStream.Write(FBufferStream.Memory(), SaveSize());
    FModified = false;
    FWriteFlag = false;
}

void THLVFileBuffer::Clear()
{
    // The number, the list links and the use count stay untouched; GetBufferSlot relies on this
    // when it clears a block that is already linked and then gives it a new number.
    FBufferStreamUsed = 0;
    FModified = false;
    FWriteFlag = false;
    FReadFlag = false;
    if (FBufferStream.Size() > 0)
        std::memset(FBufferStream.Memory(), 0, static_cast<size_t>(FBufferStream.Size()));
}

// ---- Cache ----------------------------------------------------------------------------------------------------------

THLVFileBufferManager::THLVFileBufferManager() : FReadStream(-1), FWriteStream(-1), FBuffers(true, true)
{
    FReadStream.SetBlockSize(65536);
    FWriteStream.SetBlockSize(65536);
}

THLVFileBufferManager::~THLVFileBufferManager() = default;

void THLVFileBufferManager::AppendBuffer()
{
    // The size becomes the offset at which the new block starts, so all earlier blocks now count
    // as full and the new one adds nothing until CopyIn puts bytes in it. With 4096-byte blocks, a
    // 5000-byte file has FNextNumber 3; appending block 3 sets the size to 8192 and FNextNumber to
    // 4.
    FFileSize = static_cast<int64_t>(FNextNumber - 1) * FBufferSize;
    ++FNextNumber;
}

// FMaxNumberWritten is the highest block number taken to be on disk; GetBuffer does not read ahead
// past it.
void THLVFileBufferManager::BufferWritten(int32_t ANumber) { FMaxNumberWritten = std::max(FMaxNumberWritten, ANumber); }

std::unique_ptr<THLVFileBuffer> THLVFileBufferManager::CreateBuffer() { return std::make_unique<THLVFileBuffer>(this); }

void THLVFileBufferManager::RaiseCorruptError(const String& AMessage)
{
    RaiseError(HLV_ERROR_CORRUPT, HLV_MSG_CORRUPT, {u"file", GetFileName(), AMessage});
}

void THLVFileBufferManager::RaiseReadError(int32_t ANumber, int64_t AOffset, int64_t ARequested, int64_t AActual)
{
    const String message = FormatText(u"Error reading from cached %s - Number: %s Offset: %s Requested: %s Actual: %s",
                                 {GetBufferName(), IntToStr(ANumber), IntToStr(AOffset), IntToStr(ARequested),
                                  IntToStr(AActual)});
    RaiseCorruptError(message);
    RaiseError(HLV_ERROR_CORRUPT, HLV_MSG_CORRUPT, {u"file", GetFileName(), message}); // an override that returned
}

void THLVFileBufferManager::RaiseWriteError(int32_t ANumber, int64_t AOffset, int64_t ARequested, int64_t AActual)
{
    const String message = FormatText(u"Error writing to cached %s - Number: %s Offset: %s Requested: %s Actual: %s",
                                 {GetBufferName(), IntToStr(ANumber), IntToStr(AOffset), IntToStr(ARequested),
                                  IntToStr(AActual)});
    RaiseCorruptError(message);
    RaiseError(HLV_ERROR_CORRUPT, HLV_MSG_CORRUPT, {u"file", GetFileName(), message}); // an override that returned
}

void THLVFileBufferManager::GetStatistics(THLVIOStatistics& AStatistics)
{
    AStatistics = FStatistics;
    // Both figures are in bytes, not blocks: 10 blocks of 4096 are reported as 40960.
    AStatistics.AllocatedBuffers = static_cast<int64_t>(FBufferCount) * FBufferSize;
    AStatistics.DirtyBuffers = static_cast<int64_t>(FBuffersToWrite.size()) * FBufferSize;
    AStatistics.ComputeRatios();
}

void THLVFileBufferManager::EmptyCache()
{
    // Queued changes are dropped without being written, so a caller that needs them has to flush
    // first. Pointers to blocks obtained earlier must not be used after this.
    FBuffers.ClearBits();
    FFirstBuffer = nullptr;
    FLastBuffer = nullptr;
    FBufferCount = 0;
    FBuffersToWrite.clear();
}

void THLVFileBufferManager::SetUpFileSize()
{
    FFileSize = GetOSFileSize();
    // Block numbers start at 1 and FNextNumber is the first number past the end. With 4096-byte
    // blocks, 8192 bytes give 3, 8193 bytes give 4 because block 3 is partly filled, and an empty
    // file gives 1.
    const int64_t blocks = FFileSize / FBufferSize;
    // Block numbers are 32-bit, so the check is made on the 64-bit value before the casts below.
    if (blocks + 2 > INT32_MAX)
        RaiseCorruptError(FormatText(u"Internal error handling %ss in cache - Adjustment: %s",
                                     {GetBufferName(), IntToStr(FFileSize)}));
    FNextNumber = FFileSize % FBufferSize != 0 ? static_cast<int32_t>(blocks + 2)
                                               : std::max(static_cast<int32_t>(blocks + 1), 1);
    FMaxNumberWritten = FNextNumber - 1;
}

void THLVFileBufferManager::Initialize()
{
    // A repeated call changes nothing, so cached blocks and statistics survive it.
    if (FInitialized)
        return;
    FWriteBehavior = fwWhenFull;
    EmptyCache();
    FBufferSize = GetBufferSize();
    if (FBufferSize <= 0)
        FBufferSize = 4096;
    FMaxBufferSize = GetMaxBufferSize();
    // At least one block is allowed even when the limit is smaller than a block: 1000 / 4096 is 0
    // and is raised to 1.
    FMaxBufferCount = static_cast<int32_t>(std::clamp<int64_t>(FMaxBufferSize / FBufferSize, 1, INT32_MAX));
    FBufferFlushAge = GetBufferFlushAge();
    FBufferFlushDisk = GetBufferFlushDisk();
    // This divides by FBufferSize, so it has to come after the block size is settled.
    SetUpFileSize();
    FStatistics = THLVIOStatistics();
    FStatistics.FileName = GetFileName();
    FStatistics.BufferSize = FBufferSize;
    FStatistics.MaxBuffers = static_cast<int64_t>(FBufferSize) * FMaxBufferCount;
    FInitialized = true;
}

void THLVFileBufferManager::UpdateFileSize()
{
    // Cached blocks and numbering belong to the old size, so the cache is emptied before the size
    // is read again. Unwritten changes are lost with it.
    EmptyCache();
    SetUpFileSize();
}

// ---- Recency list ---------------------------------------------------------------------------------------------------

void THLVFileBufferManager::Unlink(THLVFileBuffer* ABuffer)
{
    // The list runs from the most recently used block at FFirstBuffer to the least recently used
    // at FLastBuffer. A missing neighbour means the block stands at that end, so the end pointer
    // moves instead.
    if (ABuffer->FPrevBuffer != nullptr)
        ABuffer->FPrevBuffer->FNextBuffer = ABuffer->FNextBuffer;
    else
        FFirstBuffer = ABuffer->FNextBuffer;
    if (ABuffer->FNextBuffer != nullptr)
        ABuffer->FNextBuffer->FPrevBuffer = ABuffer->FPrevBuffer;
    else
        FLastBuffer = ABuffer->FPrevBuffer;
    ABuffer->FNextBuffer = nullptr;
    ABuffer->FPrevBuffer = nullptr;
}

void THLVFileBufferManager::LinkFirst(THLVFileBuffer* ABuffer)
{
    ABuffer->FPrevBuffer = nullptr;
    ABuffer->FNextBuffer = FFirstBuffer;
    if (FFirstBuffer != nullptr)
        FFirstBuffer->FPrevBuffer = ABuffer;
    FFirstBuffer = ABuffer;
    if (FLastBuffer == nullptr)
        FLastBuffer = ABuffer;
}

void THLVFileBufferManager::MoveToFront(THLVFileBuffer* ABuffer)
{
    // Besides saving work, this covers a list of one block, which is already in place.
    if (FFirstBuffer == ABuffer)
        return;
    Unlink(ABuffer);
    LinkFirst(ABuffer);
}

THLVFileBuffer* THLVFileBufferManager::Lookup(int32_t ANumber) const
{
    // FBuffers is keyed by block number and stores the block with the bit; a null result means the
    // block is not cached.
    THLVBaseObject* stored = nullptr;
    if (!FBuffers.BitSet(ANumber, stored))
        return nullptr;
    return static_cast<THLVFileBuffer*>(stored);
}

// ---- Slots and read-ahead -------------------------------------------------------------------------------------------

THLVFileBuffer* THLVFileBufferManager::GetBufferSlot(int32_t ANumber)
{
    // Callers look the number up first. A second slot for the same number would give the file two
    // differing copies of one block.
    if (Lookup(ANumber) != nullptr)
        RaiseCorruptError(FormatText(u"Cannot find %s during retrieval from cache", {GetBufferName()}));
    // The search starts at the least recently used end. A modified block would lose its changes if
    // it were reused, and a held one is still being used through a caller's pointer.
    const auto findVictim = [this]() -> THLVFileBuffer* {
        for (THLVFileBuffer* buffer = FLastBuffer; buffer != nullptr; buffer = buffer->FPrevBuffer)
            if (!buffer->FModified && buffer->FUseCount == 0)
                return buffer;
        return nullptr;
    };
    THLVFileBuffer* buffer = nullptr;
    if (FBufferCount >= FMaxBufferCount) {
        buffer = findVictim();
        // Writing the queue makes modified blocks clean, so a second search may succeed where the
        // first did not. If only held blocks remain, it still finds none.
        if (buffer == nullptr && WriteBuffers())
            buffer = findVictim();
    }
    if (buffer != nullptr) {
        // The list and the number index must agree on the block before it is reused; otherwise the
        // bit of a different block would be cleared.
        if (Lookup(buffer->FNumber) != buffer)
            RaiseCorruptError(FormatText(u"Cannot find %s during ejection from cache", {GetBufferName()}));
        // The bit has to be cleared while FNumber still holds the old number.
        FBuffers.ClearBit(buffer->FNumber, false);
        MoveToFront(buffer);
        buffer->Clear();
    } else {
        // Below the maximum, or nothing can be given up: the cache grows rather than fail.
        std::unique_ptr<THLVFileBuffer> created = CreateBuffer();
        created->Clear();
        buffer = created.release();
        LinkFirst(buffer);
        ++FBufferCount;
    }
    buffer->FNumber = ANumber;
    FBuffers.SetBit(ANumber, buffer, false);
    // The use count is still 0 here, so a clean block can be taken again by the next call. Callers
    // must hold, modify or finish with it before asking for another slot.
    return buffer;
}

THLVFileBuffer* THLVFileBufferManager::ReadAhead(int32_t ABufferNum, int32_t ACount)
{
    // One miss is counted per read, however many blocks it brings in.
    ++FStatistics.Misses;
    const int64_t offset = static_cast<int64_t>(ABufferNum - 1) * FBufferSize;
    const int64_t size = static_cast<int64_t>(ACount) * FBufferSize;
    const int64_t osSize = GetOSFileSize();
    // The disk file may be shorter than the range wanted. With 10000 bytes on disk, reading two
    // 4096-byte blocks from block 3 starts at 8192 and asks for only 1808 bytes; a range wholly
    // past the end asks for none.
    const int64_t toRead = offset + size > osSize ? std::max<int64_t>(osSize - offset, 0) : size;
    FReadStream.SetSize(size);
    // WriteRun checks this range to notice blocks written while the read is in progress. The guard
    // object below resets it to 0 on every way out, exceptions included; as block numbers start at
    // 1, a range of 0 to 0 matches no block.
    FReadBufferStart = ABufferNum;
    FReadBufferEnd = ABufferNum + ACount - 1;
    struct TReadRange {
        THLVFileBufferManager* Owner;
        ~TReadRange() { Owner->FReadBufferStart = Owner->FReadBufferEnd = 0; }
    } readRange{this};

    const int32_t got = toRead > 0 ? ReadDirect(offset, static_cast<int32_t>(toRead), FReadStream.Memory()) : 0;
    if (got != toRead)
        RaiseCorruptError(FormatText(u"Error reading %ss into cache - Size: %s Offset: %s Requested: %s Actual: %s",
                                     {GetBufferName(), IntToStr(osSize), IntToStr(offset), IntToStr(toRead),
                                      IntToStr(got)}));
    // Bytes past the end of the disk file read as zeros, whatever an earlier read left in the buffer.
    std::memset(FReadStream.Memory() + got, 0, static_cast<size_t>(size - got));
    ++FStatistics.Reads;
    FStatistics.BytesRead += got;

    const int32_t lastNumber = ABufferNum + ACount - 1;
    THLVFileBuffer* result = nullptr;
    // Going downwards places the requested block last, so it ends up at the front of the list and
    // no later slot request of this loop can eject it.
    for (int32_t number = lastNumber; number >= ABufferNum; --number) {
        // Only the file's last block can have unused space. With 4096-byte blocks, last block 3
        // and a file size of 10000, tail is 12288 - 10000 = 2288 and used is 1808.
        const int64_t tail = number == lastNumber && lastNumber + 1 == FNextNumber
                                 ? static_cast<int64_t>(lastNumber) * FBufferSize - FFileSize
                                 : 0;
        const int64_t used = FBufferSize - tail;
        // A value outside the block means that FFileSize and FNextNumber no longer agree.
        if (used > FBufferSize || used < 0)
            RaiseCorruptError(FormatText(
                u"Internal error handling %ss in cache - Adjustment: %s", {GetBufferName(), IntToStr(tail)}));
        FReadStream.SetPosition(static_cast<int64_t>(number - ABufferNum) * FBufferSize);
        THLVFileBuffer* buffer = Lookup(number);
        if (buffer == nullptr) {
            // Making room may write out queued blocks, including ones inside the range just read;
            // FReadFlag and the patched read buffer in WriteRun keep their newer bytes from being
            // lost.
            buffer = GetBufferSlot(number);
            buffer->LoadFromStream(FReadStream);
            buffer->FBufferStreamUsed = static_cast<int32_t>(used);
        } else {
            MoveToFront(buffer);
            // A held or modified block keeps its contents, since memory may be newer than the
            // disk.
            if (buffer->FUseCount == 0 && !buffer->FModified) {
                // A block written while this read ran: the bytes read are older than the block.
                if (buffer->FReadFlag) {
                    buffer->FReadFlag = false;
                } else {
                    buffer->LoadFromStream(FReadStream);
                    buffer->FBufferStreamUsed = static_cast<int32_t>(used);
                }
            }
        }
        if (number == ABufferNum)
            result = buffer;
    }
    return result;
}

THLVFileBuffer* THLVFileBufferManager::GetBuffer(int32_t ABufferNum, bool AWriting, bool AReadAhead,
                                                 int32_t AReadAheadBuffers)
{
    if (ABufferNum <= 0)
        RaiseCorruptError(FormatText(u"Invalid %s number specified for retrieval from cache", {GetBufferName()}));
    THLVFileBuffer* buffer = nullptr;
    // Only a write extends the file. With FNextNumber 3, a write to block 5 first creates blocks 3
    // and 4, then block 5.
    if (AWriting && ABufferNum >= FNextNumber) {
        // Blocks skipped over lie inside the file from now on: zeros, queued for writing like any change.
        for (int32_t number = FNextNumber; number < ABufferNum; ++number) {
            THLVFileBuffer* skipped = GetBufferSlot(number);
            skipped->FBufferStreamUsed = FBufferSize;
            // Setting this before the next slot is requested keeps the skipped block from being
            // chosen as a clean victim.
            skipped->FModified = true;
            AppendBuffer();
            // Skipped blocks are never held, so they do not pass through PutBuffer and are queued
            // here directly.
            QueueForWriting(skipped);
        }
        buffer = GetBufferSlot(ABufferNum);
        AppendBuffer();
        // A new block needs no disk read and so counts as a hit.
        ++FStatistics.Hits;
    } else {
        buffer = Lookup(ABufferNum);
        if (buffer != nullptr) {
            MoveToFront(buffer);
            ++FStatistics.Hits;
        } else {
            // Later blocks may exist only in the cache, so read-ahead ends at the last one on
            // disk: with FMaxNumberWritten 10, block 8 and 5 blocks asked for, the count is 3. It
            // can fall to 0 or below, which the call to ReadAhead raises to 1.
            int32_t count = AReadAhead ? std::min(AReadAheadBuffers, FMaxNumberWritten - ABufferNum + 1) : 1;
            // Never more than the cache holds, nor more than a gigabyte in one read.
            count = std::min(count, FMaxBufferCount);
            // With 4096-byte blocks the cap is 262144 blocks. It also keeps the byte count inside
            // the 32-bit value that ReadAhead passes on.
            count = std::min(count, static_cast<int32_t>((int64_t(1) << 30) / FBufferSize));
            buffer = ReadAhead(ABufferNum, std::max(count, 1));
        }
    }
    if (buffer == nullptr || buffer->FNumber != ABufferNum)
        RaiseCorruptError(FormatText(u"Cannot find %s during retrieval from cache", {GetBufferName()}));
    // The hold protects the block from reuse and from being written, so each successful call needs
    // a matching PutBuffer.
    ++buffer->FUseCount;
    return buffer;
}

void THLVFileBufferManager::QueueForWriting(THLVFileBuffer* ABuffer)
{
    // The flag stands for a place in FBuffersToWrite and keeps a block from being queued twice;
    // WriteRun clears it once the block is written.
    if (ABuffer->FWriteFlag)
        return;
    ABuffer->FWriteFlag = true;
    if (FBuffersToWrite.size() == FBuffersToWrite.capacity())
        FBuffersToWrite.reserve(FBuffersToWrite.size() + 4096);
    FBuffersToWrite.push_back(ABuffer);
}

void THLVFileBufferManager::PutBuffer(THLVFileBuffer* ABufferToRelease)
{
    if (ABufferToRelease == nullptr)
        return;
    if (ABufferToRelease->FUseCount > 0)
        --ABufferToRelease->FUseCount;
    // The change is noticed only on release, so FModified must be set while the block is held. A
    // block that others still hold is queued too, and WriteBuffers puts it off.
    if (ABufferToRelease->FModified)
        QueueForWriting(ABufferToRelease);
}

// ---- Reads and writes -----------------------------------------------------------------------------------------------

template <typename TCopy>
int32_t THLVFileBufferManager::TransferBlocks(int64_t AOffset, int64_t ACount, bool AWriting, TCopy&& ACopy)
{
    // With 4096-byte blocks, offset 10000 lies in block 3 at position 1808. The range check uses
    // 64-bit values, before the number is narrowed.
    const int64_t firstNumber = AOffset / FBufferSize + 1;
    if (firstNumber + ACount / FBufferSize + 1 > INT32_MAX)
        RaiseCorruptError(FormatText(u"Invalid %s number specified for retrieval from cache", {GetBufferName()}));
    int32_t number = static_cast<int32_t>(firstNumber);
    int64_t inBlock = AOffset % FBufferSize;
    // This counts the blocks needed for ACount alone, without the start position: 200 bytes at
    // offset 4000 give 1 although they touch two 4096-byte blocks, and the second is then fetched
    // by its own GetBuffer call.
    const int32_t readAhead = static_cast<int32_t>(ACount / FBufferSize + (ACount % FBufferSize != 0 ? 1 : 0));
    int64_t done = 0;
    while (done < ACount) {
        // Writing to a block that already exists loads it first, so the bytes around the written
        // part are kept.
        THLVFileBuffer* buffer = GetBuffer(number, AWriting, true, readAhead);
        const int64_t wanted = std::min(ACount - done, FBufferSize - inBlock);
        const int64_t copied = std::min(wanted, std::max<int64_t>(buffer->FBufferStream.Size() - inBlock, 0));
        ACopy(buffer, number, inBlock, done, copied);
        // The block is released also when the copy fails.
        PutBuffer(buffer);
        if (copied != wanted) {
            if (AWriting)
                RaiseWriteError(number, done, ACount - done, copied);
            RaiseReadError(number, done, ACount - done, copied);
        }
        done += copied;
        ++number;
        // Only the first block can start in the middle.
        inBlock = 0;
    }
    return static_cast<int32_t>(done);
}

int32_t THLVFileBufferManager::CopyOut(int64_t AOffset, int32_t ACount, uint8_t* ABuffer)
{
    if (AOffset < 0)
        return 0;
    // The limit is the logical size, which includes data still waiting in the cache. Reading 4096
    // bytes at offset 9000 of a 10000-byte file returns 1000, and reading at or past the end
    // returns 0.
    const int64_t count = std::min<int64_t>(ACount, FFileSize - AOffset);
    if (count <= 0)
        return 0;
    return TransferBlocks(AOffset, count, false,
                          [&](THLVFileBuffer* ABlock, int32_t, int64_t AInBlock, int64_t ADone, int64_t ACopied) {
                              std::memcpy(ABuffer + ADone, ABlock->FBufferStream.Memory() + AInBlock,
                                          static_cast<size_t>(ACopied));
                          });
}

int32_t THLVFileBufferManager::CopyIn(int64_t AOffset, int32_t ACount, const uint8_t* ABuffer)
{
    if (ACount <= 0 || AOffset < 0)
        return 0;
    return TransferBlocks(
        AOffset, ACount, true,
        [&](THLVFileBuffer* ABlock, int32_t ANumber, int64_t AInBlock, int64_t ADone, int64_t ACopied) {
            std::memcpy(ABlock->FBufferStream.Memory() + AInBlock, ABuffer + ADone, static_cast<size_t>(ACopied));
            // Set while the block is held, so that PutBuffer queues it.
            ABlock->FModified = true;
            const int64_t end = AInBlock + ACopied;
            if (end > ABlock->FBufferStreamUsed) {
                // If block 3 is the last with 1808 bytes used, writing 500 bytes at position 1700
                // ends at 2200, so growth is 392 and a size of 10000 becomes 10392. Earlier blocks
                // were already counted as full by AppendBuffer, so growth in them does not change
                // the size.
                const int64_t growth = end - ABlock->FBufferStreamUsed;
                ABlock->FBufferStreamUsed = static_cast<int32_t>(end);
                // The file's last block carries the logical size with it.
                if (ANumber == FNextNumber - 1)
                    FFileSize += growth;
            }
            if (ABlock->FBufferStreamUsed > FBufferSize) {
                // The exception leaves TransferBlocks before its own PutBuffer, so the hold is
                // given back here.
                PutBuffer(ABlock);
                RaiseCorruptError(FormatText(u"Internal error - stream size overflow for %s", {GetBufferName()}));
            }
        });
}

int32_t THLVFileBufferManager::Read(int64_t AOffset, int32_t ACount, TBytes& ABuffer, int32_t ABufferOffset)
{
    if (ACount <= 0)
        return 0;
    // The sum is formed in 64 bits, because two large 32-bit values could overflow and pass the
    // check.
    if (ABufferOffset < 0 || static_cast<uint64_t>(ABufferOffset) + static_cast<uint64_t>(ACount) > ABuffer.size())
        throw Exception(u"Range check error");
    return CopyOut(AOffset, ACount, ABuffer.data() + ABufferOffset);
}

int32_t THLVFileBufferManager::Read(int64_t AOffset, int32_t ACount, void* ABuffer)
{
    // A bare pointer carries no length, so the caller must provide room for ACount bytes; CopyOut
    // returns 0 for a count of zero or less.
    return CopyOut(AOffset, ACount, static_cast<uint8_t*>(ABuffer));
}

int32_t THLVFileBufferManager::Write(int64_t AOffset, int32_t ACount, const TBytes& ABuffer, int32_t ABufferOffset)
{
    if (ACount <= 0)
        return 0;
    if (ABufferOffset < 0 || static_cast<uint64_t>(ABufferOffset) + static_cast<uint64_t>(ACount) > ABuffer.size())
        throw Exception(u"Range check error");
    return CopyIn(AOffset, ACount, ABuffer.data() + ABufferOffset);
}

int32_t THLVFileBufferManager::Write(int64_t AOffset, int32_t ACount, const void* ABuffer)
{
    return CopyIn(AOffset, ACount, static_cast<const uint8_t*>(ABuffer));
}

// ---- Flushing -------------------------------------------------------------------------------------------------------

bool THLVFileBufferManager::Flush()
{
    // Held blocks are not written and stay queued, so true means that at least one run went out,
    // not that the queue is empty.
    const bool wrote = WriteBuffers();
    if (wrote)
        ++FStatistics.Flushes;
    return wrote;
}

void THLVFileBufferManager::WriteRun(const std::vector<THLVFileBuffer*>& ARun, int64_t ARunSize)
{
    FWriteStream.SetSize(ARunSize);
    FWriteStream.SetPosition(0);
    // The blocks are joined so that the whole run goes out in one write. Only the file's last
    // block can be short, and it has the highest number, so it comes last in the run and leaves no
    // gap.
    for (THLVFileBuffer* buffer : ARun)
        FWriteStream.Write(buffer->FBufferStream.Memory(), buffer->SaveSize());
    // The numbers in a run are consecutive, so the first block's offset places them all.
    const int64_t offset = static_cast<int64_t>(ARun.front()->FNumber - 1) * FBufferSize;
    const int32_t written = WriteDirect(offset, static_cast<int32_t>(ARunSize), FWriteStream.Memory());
    if (written != ARunSize)
        RaiseCorruptError(FormatText(u"Error flushing %ss from cache to disk - Offset: %s Requested: %s Actual: %s",
                                     {GetBufferName(), IntToStr(offset), IntToStr(ARunSize), IntToStr(written)}));
    // Only bytes that reached the disk make a block clean.
    for (THLVFileBuffer* buffer : ARun) {
        buffer->FModified = false;
        buffer->FWriteFlag = false;
        BufferWritten(buffer->FNumber);
        // The flag tells ReadAhead that the cached block is newer than the bytes it read, so it
        // does not load over it.
        if (buffer->FNumber >= FReadBufferStart && buffer->FNumber <= FReadBufferEnd) {
            buffer->FReadFlag = true;
            // The read-ahead in progress read this block before it was written. Should the block be given up
            // before the read-ahead places it, it would be loaded again from that read: the read buffer takes the
            // bytes just written.
            std::memcpy(FReadStream.Memory() + static_cast<int64_t>(buffer->FNumber - FReadBufferStart) * FBufferSize,
                        buffer->FBufferStream.Memory(), static_cast<size_t>(FBufferSize));
        }
    }
    ++FStatistics.Writes;
    FStatistics.BytesWritten += ARunSize;
}

bool THLVFileBufferManager::WriteBuffers()
{
    if (FBuffersToWrite.empty())
        return false;
    FMaxWriteBufferCount = std::max(FMaxWriteBufferCount, static_cast<int32_t>(FBuffersToWrite.size()));
    std::vector<THLVFileBuffer*> list;
    // The queue is emptied first, so that held blocks can be put back into it during the loop.
    list.swap(FBuffersToWrite);
    // Sorting brings neighbouring blocks together, which is what lets runs form.
    std::sort(list.begin(), list.end(),
              [](const THLVFileBuffer* A, const THLVFileBuffer* B) { return A->FNumber < B->FNumber; });
    bool wrote = false;
    std::vector<THLVFileBuffer*> run;
    size_t index = 0;
    try {
        while (index < list.size()) {
            THLVFileBuffer* first = list[index];
            if (first->FUseCount > 0) {
                // The holder may still be changing this block. Its FWriteFlag stays set, so
                // PutBuffer would not queue it again; it has to be put back here.
                FBuffersToWrite.push_back(first);
                ++index;
                continue;
            }
            run.clear();
            int64_t runSize = 0;
            int32_t expected = first->FNumber;
            // Blocks 2, 3, 4 and 7 give one run of 2 to 4 and another of 7. The size is tested
            // before a block is added, so a run may pass MaxWriteRunSize by up to one block. The
            // first block was just found not to be held, so the run has at least one entry, which
            // WriteRun needs.
            while (index < list.size() && list[index]->FUseCount == 0 && list[index]->FNumber == expected &&
                   runSize <= MaxWriteRunSize) {
                runSize += list[index]->SaveSize();
                run.push_back(list[index]);
                ++expected;
                ++index;
            }
            WriteRun(run, runSize);
            wrote = true;
        }
    } catch (...) {
        // The failed run and everything after it stay queued (still modified), with the held blocks skipped so far.
        FBuffersToWrite.insert(FBuffersToWrite.end(), run.begin(), run.end());
        // The index already stands past the failed run, so the two inserts do not overlap. These
        // blocks still have FWriteFlag set, in keeping with their place in the queue.
        FBuffersToWrite.insert(FBuffersToWrite.end(), list.begin() + static_cast<std::ptrdiff_t>(index), list.end());
        FWriteStream.SetPosition(0);
        throw;
    }
    FWriteStream.SetPosition(0);
    // False when all queued blocks were held; GetBufferSlot then skips its second search and lets
    // the cache grow.
    return wrote;
}

} // namespace hlv
