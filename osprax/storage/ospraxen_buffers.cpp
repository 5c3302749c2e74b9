// ISAM engine buffered files: cached blocks, the most-recently-used list, misses with read-ahead, recycling of clean
// idle buffers, and write-back of dirty blocks in runs of consecutive blocks.
#include "osprax/storage/ospraxen_buffers.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace osprax {

// ---- TOSPRAXBufferBytes -------------------------------------------------------------------------------------------

void TOSPRAXBufferBytes::Release()
{
    if (FData != FRoom)
        delete[] FData;
}

void TOSPRAXBufferBytes::resize(size_t ASize, uint8_t AFill)
{
    if (ASize > FCapacity) {
        // Grown geometrically, as a vector grows: an index page gains its slots one key at a time.
        const size_t capacity = std::max(ASize, FCapacity * 2);
        auto* grown = new uint8_t[capacity];
        if (FSize > 0)
            std::memcpy(grown, FData, FSize);
        Release();
        FData = grown;
        FCapacity = capacity;
    }
    if (ASize > FSize)
        std::memset(FData + FSize, AFill, ASize - FSize);
    FSize = ASize;
}

void TOSPRAXBufferBytes::shrink_to_fit()
{
    if (FSize > 0 || FData == FRoom)
        return;
    Release();
    FData = FRoom;
    FCapacity = FRoomSize;
}

// ---- TOSPRAXBuffer ------------------------------------------------------------------------------------------------

TOSPRAXBuffer::TOSPRAXBuffer(TOSPRAXBufferedFile* AOwner, uint8_t* ARoom, size_t ARoomSize)
    : FBufferedFile(AOwner), FBuffer(ARoom, ARoom != nullptr ? ARoomSize : 0)
{
    SetSize(AOwner->BufferSize());
}

void TOSPRAXBuffer::SetSize(int32_t AValue)
{
    if (AValue <= 0) {
        FBuffer.clear();
        FBuffer.shrink_to_fit();
        FSize = 0;
        return;
    }
    if (static_cast<size_t>(AValue) > FBuffer.size())
        FBuffer.resize(static_cast<size_t>(AValue), 0);
    FSize = AValue;
}

void TOSPRAXBuffer::ReserveRoom(int32_t AValue)
{
    if (AValue > 0 && static_cast<size_t>(AValue) > FBuffer.size())
        FBuffer.resize(static_cast<size_t>(AValue), 0);
}

void TOSPRAXBuffer::Copy(const TOSPRAXBuffer& AToCopy)
{
    FIsDirty = AToCopy.FIsDirty;
    FNumber = AToCopy.FNumber;
    std::memcpy(FBuffer.data(), AToCopy.FBuffer.data(), static_cast<size_t>(std::min(FSize, AToCopy.FSize)));
}

void TOSPRAXBuffer::CopyBuffer(const uint8_t* ABufferToCopy)
{
    std::memcpy(FBuffer.data(), ABufferToCopy, static_cast<size_t>(FSize));
    FIsDirty = true;
}

void TOSPRAXBuffer::CopyToBuffer(uint8_t* ABufferToCopyTo) const
{
    std::memcpy(ABufferToCopyTo, FBuffer.data(), static_cast<size_t>(FSize));
}

void TOSPRAXBuffer::Initialize(uint8_t /*ADefinitionPos*/)
{
    std::fill(FBuffer.begin(), FBuffer.end(), 0);
    FWriteFlag = false;
    FReadFlag = false;
    FIsDirty = false;
}

void TOSPRAXBuffer::Read(const uint8_t* AReadBuffer)
{
    if (FUseCount > 0 || FIsDirty || FReadFlag) {
        FReadFlag = false;
        return;
    }
    const int32_t size = std::min(FBufferedFile->BufferSize(), static_cast<int32_t>(FBuffer.size()));
    std::memcpy(FBuffer.data(), AReadBuffer, static_cast<size_t>(size));
    FIsDirty = false;
}

void TOSPRAXBuffer::Write(uint8_t* AWriteBuffer)
{
    const int32_t size = std::min(FBufferedFile->BufferSize(), static_cast<int32_t>(FBuffer.size()));
    std::memcpy(AWriteBuffer, FBuffer.data(), static_cast<size_t>(size));
    FWriteFlag = false;
    FIsDirty = false;
}

bool TOSPRAXBuffer::IsEqualTo(const TOSPRAXBuffer& AToCompare) const
{
    return AToCompare.FSize >= FSize && std::memcmp(FBuffer.data(), AToCompare.FBuffer.data(), FSize) == 0;
}

bool TOSPRAXBuffer::IsEqualToBuffer(const uint8_t* ABufferToCompare) const
{
    return std::memcmp(FBuffer.data(), ABufferToCompare, static_cast<size_t>(FSize)) == 0;
}

// ---- TOSPRAXWriteCapture -------------------------------------------------------------------------------------------

void TOSPRAXWriteCapture::Add(int64_t AOffset, const void* ABuffer, int32_t ACount)
{
    if (ACount <= 0)
        return;
    const auto* bytes = static_cast<const uint8_t*>(ABuffer);
    if (FBytes.capacity() == 0)
        FBytes = TakeKeptBuffer();
    FWrites.push_back({AOffset, FBytes.size(), ACount});
    FBytes.insert(FBytes.end(), bytes, bytes + ACount);
}

uint8_t* TOSPRAXWriteCapture::AddRoom(int64_t AOffset, int32_t ACount)
{
    if (FBytes.capacity() == 0)
        FBytes = TakeKeptBuffer();
    const size_t start = FBytes.size();
    FBytes.resize(start + static_cast<size_t>(ACount), 0);
    try {
        FWrites.push_back({AOffset, start, ACount});
    } catch (...) {
        FBytes.resize(start);
        throw;
    }
    return FBytes.data() + start;
}

void TOSPRAXWriteCapture::DropLast()
{
    if (FWrites.empty())
        return;
    FBytes.resize(FWrites.back().Start);
    FWrites.pop_back();
}

int32_t TOSPRAXWriteCapture::Overlay(int64_t AOffset, uint8_t* ABuffer, int32_t ACount, int32_t AGot) const
{
    int64_t end = AOffset + std::max(AGot, 0);
    for (const TWrite& write : FWrites) {
        const int64_t writeEnd = write.End();
        const int64_t from = std::max(AOffset, write.Offset);
        const int64_t to = std::min(AOffset + ACount, writeEnd);
        if (from >= to)
            continue;
        if (from > end)
            std::memset(ABuffer + (end - AOffset), 0, static_cast<size_t>(from - end));
        std::memcpy(ABuffer + (from - AOffset), Bytes(write) + (from - write.Offset), static_cast<size_t>(to - from));
        end = std::max(end, to);
    }
    return static_cast<int32_t>(end - AOffset);
}

// ---- TOSPRAXBlockTable ---------------------------------------------------------------------------------------------

void TOSPRAXBlockTable::Set(int32_t ANumber, TOSPRAXBuffer* ABuffer)
{
    if (ANumber <= 0)
        return;
    const auto page = static_cast<size_t>(ANumber) >> PageBits;
    if (page >= FPages.size()) {
        if (ABuffer == nullptr)
            return;
        FPages.resize(page + 1);
    }
    if (!FPages[page]) {
        if (ABuffer == nullptr)
            return;
        FPages[page] = std::make_unique<TPage>();
        FPages[page]->fill(nullptr);
    }
    (*FPages[page])[static_cast<size_t>(ANumber) & PageMask] = ABuffer;
}

// ---- TOSPRAXBufferedFile: life cycle ------------------------------------------------------------------------------

uint64_t TOSPRAXBufferedFile::NextContentStamp()
{
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

TOSPRAXBufferedFile::TOSPRAXBufferedFile(TOSPRAXEngineManager* AEngineManager, TOSPRAXBufferedFileOwner* AOwner)
    : TOSPRAXEngineFile(AEngineManager), FTableManager(AOwner)
{
}

TOSPRAXBufferedFile::~TOSPRAXBufferedFile()
{
    try {
        TOSPRAXBufferedFile::CloseFile();
    } catch (...) {
    }
}

void TOSPRAXBufferedFile::OpenFile()
{
    if (!FIsOpen)
        TOSPRAXEngineFile::OpenFile();
}

void TOSPRAXBufferedFile::CreateFile()
{
    TOSPRAXEngineFile::CreateFile();
}

int32_t TOSPRAXBufferedFile::ReadAt(int64_t AOffset, void* ABuffer, int32_t ANumBytes)
{
    const int32_t got = TOSPRAXEngineFile::ReadAt(AOffset, ABuffer, ANumBytes);
    if (FWriteCapture == nullptr || got < 0)
        return got;
    return FWriteCapture->Overlay(AOffset, static_cast<uint8_t*>(ABuffer), ANumBytes, got);
}

int32_t TOSPRAXBufferedFile::WriteAt(int64_t AOffset, const void* ABuffer, int32_t ANumBytes)
{
    if (FWriteCapture == nullptr)
        return TOSPRAXEngineFile::WriteAt(AOffset, ABuffer, ANumBytes);
    if (!FIsOpen)
        FEngineManager->RaiseError(OSPRAX_WRITEERR, {.TableName = ProperFileName()});
    if (AOffset < 0 || ANumBytes < 0)
        return 0;
    FWriteCapture->Add(AOffset, ABuffer, ANumBytes);
    return ANumBytes;
}

void TOSPRAXBufferedFile::Flush()
{
    if (FWriteCapture == nullptr)
        TOSPRAXEngineFile::Flush();
}

void TOSPRAXBufferedFile::CloseFile()
{
    if (!FIsOpen)
        return;
    FreeBuffers();
    TOSPRAXEngineFile::CloseFile();
}

int32_t TOSPRAXBufferedFile::GetReadAheadCount(TOSPRAXCursor* /*ACursor*/, uint8_t /*ADirection*/)
{
    return 1;
}

void TOSPRAXBufferedFile::InitializeBuffers()
{
    FCacheHits = 0;
    FCacheMisses = 0;
    FReads = 0;
    FWrites = 0;
    FBufferCapacity = std::max(1, GetMaxBuffers());
    FReadAheadBuffers = GetMaxReadAheadBuffers();
    FWriteBuffers.reserve(static_cast<size_t>(FBufferCapacity));
}

void TOSPRAXBufferedFile::ClearHeader()
{
    Seek(HeaderSize(), 0);
    Write(nullptr, 0);
    if (FTableManager->ForceBufferFlush())
        Flush();
    FTableManager->SetWrittenTo();
}

// ---- The most-recently-used list and the sorted list --------------------------------------------------------------

TOSPRAXBuffer* TOSPRAXBufferedFile::FindCachedBuffer(int32_t ABufferNum) const
{
    return FBlockTable.Find(ABufferNum);
}

std::vector<int32_t> TOSPRAXBufferedFile::RecentBufferNumbers() const
{
    std::vector<int32_t> numbers;
    for (const TOSPRAXBuffer* buffer = FFirstBuffer; buffer != nullptr; buffer = buffer->FNextBuffer)
        numbers.push_back(buffer->FNumber);
    return numbers;
}

void TOSPRAXBufferedFile::LinkAtHead(TOSPRAXBuffer* ABuffer)
{
    ABuffer->FHeadTick = ++FHeadTicks;
    ABuffer->FPrevBuffer = nullptr;
    ABuffer->FNextBuffer = FFirstBuffer;
    if (FFirstBuffer != nullptr)
        FFirstBuffer->FPrevBuffer = ABuffer;
    FFirstBuffer = ABuffer;
    if (FLastBuffer == nullptr)
        FLastBuffer = ABuffer;
}

void TOSPRAXBufferedFile::Unlink(TOSPRAXBuffer* ABuffer)
{
    if (ABuffer->FPrevBuffer != nullptr)
        ABuffer->FPrevBuffer->FNextBuffer = ABuffer->FNextBuffer;
    else
        FFirstBuffer = ABuffer->FNextBuffer;
    if (ABuffer->FNextBuffer != nullptr)
        ABuffer->FNextBuffer->FPrevBuffer = ABuffer->FPrevBuffer;
    else
        FLastBuffer = ABuffer->FPrevBuffer;
    ABuffer->FPrevBuffer = nullptr;
    ABuffer->FNextBuffer = nullptr;
}

void TOSPRAXBufferedFile::MoveToHead(TOSPRAXBuffer* ABuffer)
{
    if (FFirstBuffer == ABuffer)
        return;
    Unlink(ABuffer);
    LinkAtHead(ABuffer);
}

void TOSPRAXBufferedFile::MoveHitToHead(TOSPRAXBuffer* ABuffer)
{
    if (!RecentlyUsed(ABuffer))
        ABuffer->FHeadTick = FHeadTicks;
}

TOSPRAXBuffer* TOSPRAXBufferedFile::FindVictim()
{
    // The buffers moved lie before the old head in the reverse order of their moves: the walk reaching the first one
    // moved has seen every buffer, and that one is the least recently used of them.
    TOSPRAXBuffer* firstMoved = nullptr;
    for (TOSPRAXBuffer* buffer = FLastBuffer; buffer != nullptr && buffer != firstMoved;) {
        TOSPRAXBuffer* prior = buffer->FPrevBuffer;
        // A queued buffer is never recycled: the write queue holds it by address.
        if (!buffer->FIsDirty && buffer->FUseCount == 0 && !buffer->FWriteFlag) {
            if (!RecentlyUsed(buffer))
                return buffer;
            if (firstMoved == nullptr)
                firstMoved = buffer;
            MoveToHead(buffer);
        }
        buffer = prior;
    }
    return firstMoved;
}

std::unique_ptr<TOSPRAXBuffer> TOSPRAXBufferedFile::TakeOut(TOSPRAXBuffer* ABuffer)
{
    const auto it = FBuffers.find(ABuffer->FNumber);
    if (it == FBuffers.end() || it->second.get() != ABuffer)
        RaiseCorruptError();
    std::unique_ptr<TOSPRAXBuffer> result = std::move(it->second);
    FBuffers.erase(it);
    FBlockTable.Set(result->FNumber, nullptr);
    return result;
}

void TOSPRAXBufferedFile::InsertBuffer(std::unique_ptr<TOSPRAXBuffer> ABuffer)
{
    const int32_t number = ABuffer->FNumber;
    const auto it = FBuffers.lower_bound(number);
    if (it != FBuffers.end() && it->first == number) {
        Unlink(ABuffer.get());
        RaiseCorruptError();
    }
    // Out of memory in either structure: the buffer leaves the list (and the map), so that nothing points at it once
    // it is freed.
    TOSPRAXBuffer* buffer = ABuffer.get();
    std::map<int32_t, std::unique_ptr<TOSPRAXBuffer>>::iterator placed;
    try {
        placed = FBuffers.emplace_hint(it, number, std::move(ABuffer));
    } catch (...) {
        Unlink(buffer); // still owned by ABuffer, which frees it
        throw;
    }
    try {
        FBlockTable.Set(number, buffer);
    } catch (...) {
        Unlink(buffer);
        FBuffers.erase(placed);
        throw;
    }
}

std::unique_ptr<TOSPRAXBuffer> TOSPRAXBufferedFile::ObtainBuffer(uint8_t ADefinitionPos, int32_t ANumber)
{
    if (static_cast<int32_t>(FBuffers.size()) >= FBufferCapacity) {
        TOSPRAXBuffer* victim = nullptr;
        if (FExclusive && FTableManager->WriteBackAllowed()) {
            if (!FBufferAll) {
                victim = FindVictim();
                if (victim == nullptr && FlushBuffers())
                    victim = FindVictim();
            }
        } else if (static_cast<int32_t>(FBuffers.size()) >
                   static_cast<int32_t>(FWriteBuffers.size()) + FReadAheadBuffers) {
            victim = FindVictim();
        }
        if (victim != nullptr) {
            std::unique_ptr<TOSPRAXBuffer> buffer = TakeOut(victim);
            MoveToHead(victim);
            victim->Initialize(ADefinitionPos);
            victim->FNumber = ANumber;
            return buffer;
        }
        FBufferCapacity += BufferExpand();
    }
    std::unique_ptr<TOSPRAXBuffer> buffer(CreateBuffer());
    buffer->Initialize(ADefinitionPos);
    buffer->FNumber = ANumber;
    LinkAtHead(buffer.get());
    return buffer;
}

// ---- GetBuffer, PutBuffer -----------------------------------------------------------------------------------------

bool TOSPRAXBufferedFile::GetBuffer(TOSPRAXCursor* ACursor, uint8_t ADefinitionPos, int32_t ABufferNum,
                                    bool AReadAhead, uint8_t ADirection, TOSPRAXBuffer*& ABufferToGet)
{
    ABufferToGet = nullptr;
    if (ABufferNum <= 0)
        RaiseCorruptError();
    // A new block at the end of the file: nothing to read, the caller fills it. It is dirty from the start: the
    // header counts it, so the file must hold it too.
    if (ABufferNum == IOBlocksUsed() + 1) {
        CheckFileFull();
        std::unique_ptr<TOSPRAXBuffer> buffer = ObtainBuffer(ADefinitionPos, ABufferNum);
        TOSPRAXBuffer* result = buffer.get();
        InsertBuffer(std::move(buffer));
        result->IncUseCount();
        result->SetIsDirty(true);
        ++FCacheHits;
        IncIOBlocksUsed();
        ABufferToGet = result;
        return true;
    }
    TOSPRAXBuffer* buffer = FindCachedBuffer(ABufferNum);
    if (buffer != nullptr) {
        MoveHitToHead(buffer);
        ++FCacheHits;
    } else {
        if (!FTableManager->StrictChangeDetection() && FTableManager->ReadLockTableChanged(ACursor))
            return false;
        int32_t count = 1;
        if (AReadAhead && ADirection != OSPRAXDirectionNone) {
            count = GetReadAheadCount(ACursor, ADirection);
            if (ADirection == OSPRAXDirectionForward) {
                // Up to the next cached block, when one lies above and another below.
                const auto next = FBuffers.lower_bound(ABufferNum);
                if (next != FBuffers.end() && next != FBuffers.begin())
                    count = std::min(count, next->first - ABufferNum);
                else
                    count = std::min(count, IOBlocksUsed() + 1 - ABufferNum);
            } else if (ADirection == OSPRAXDirectionBackward) {
                count = std::min(count, ABufferNum);
            }
            count = std::max(count, 1);
        }
        buffer = ReadBlocks(ADefinitionPos, ABufferNum, count, ADirection);
    }
    if (buffer == nullptr || buffer->FNumber != ABufferNum)
        RaiseCorruptError();
    buffer->IncUseCount();
    ABufferToGet = buffer;
    return true;
}

TOSPRAXBuffer* TOSPRAXBufferedFile::ReadBlocks(uint8_t ADefinitionPos, int32_t ABufferNum, int32_t ACount,
                                               uint8_t ADirection)
{
    ++FCacheMisses;
    ContentChanged();
    const int32_t blockSize = IOBlockSize();
    const int32_t readSize = ACount * blockSize;
    const int32_t first = ADirection == OSPRAXDirectionBackward ? ABufferNum - ACount + 1 : ABufferNum;
    const int64_t filePosition = HeaderSize() + int64_t(first - 1) * blockSize;
    // Only whole blocks that were read are handed on: the area needs no clearing.
    const std::unique_ptr<uint8_t[]> readBuffer(new uint8_t[static_cast<size_t>(readSize)]);
    FReadSize = readSize;
    FReadFilePos = filePosition;
    TOSPRAXBuffer* result = nullptr;
    try {
        int32_t bytesRead;
        {
            LockFile();
            try {
                bytesRead = ReadAt(filePosition, readBuffer.get(), readSize);
            } catch (...) {
                UnlockFile();
                throw;
            }
            UnlockFile();
        }
        // Blocks that exist only in the cache are not on disk yet: a short read is expected while the table's
        // writes are held back (exclusive or in a transaction) after something was written.
        if (bytesRead < 0 ||
            (bytesRead < readSize && !((FExclusive || FTableManager->InTransaction()) && FTableManager->WrittenTo())))
            FEngineManager->RaiseError(OSPRAX_READERR, {.TableName = ProperFileName()});
        ++FReads;
        FTotalReads += bytesRead;
        const int32_t blocks = bytesRead / blockSize;
        // A buffer whose bytes cannot be taken (a corrupt page or block) leaves the cache, so that no later get hands
        // out what it held.
        const auto refresh = [&](TOSPRAXBuffer* ABuffer, const uint8_t* AData) {
            try {
                ABuffer->Read(AData);
            } catch (...) {
                Unlink(ABuffer);
                std::erase(FWriteBuffers, ABuffer);
                TakeOut(ABuffer);
                throw;
            }
        };
        const auto distribute = [&](int32_t ANumber) {
            const uint8_t* data = readBuffer.get() + int64_t(ANumber - first) * blockSize;
            TOSPRAXBuffer* cached = FindCachedBuffer(ANumber);
            if (cached != nullptr) {
                if (cached->FUseCount == 0 && !cached->FIsDirty) {
                    refresh(cached, data);
                    MoveToHead(cached);
                }
            } else {
                std::unique_ptr<TOSPRAXBuffer> buffer = ObtainBuffer(ADefinitionPos, ANumber);
                cached = buffer.get();
                InsertBuffer(std::move(buffer));
                // A block written by a flush during this read (its buffer recycled since) is read again: the bytes
                // fetched before the flush are older than the disk.
                if (std::find(FFlushedDuringRead.begin(), FFlushedDuringRead.end(), ANumber) !=
                    FFlushedDuringRead.end()) {
                    std::vector<uint8_t> fresh(static_cast<size_t>(blockSize));
                    LockFile();
                    const int32_t n = ReadAt(HeaderSize() + int64_t(ANumber - 1) * blockSize, fresh.data(), blockSize);
                    UnlockFile();
                    if (n != blockSize)
                        FEngineManager->RaiseError(OSPRAX_READERR, {.TableName = ProperFileName()});
                    refresh(cached, fresh.data());
                } else {
                    refresh(cached, data);
                }
            }
            if (ANumber == ABufferNum)
                result = cached;
        };
        // The block asked for is set up last, so it ends at the head of the list.
        if (ADirection == OSPRAXDirectionBackward) {
            for (int32_t number = first; number < first + blocks; ++number)
                distribute(number);
        } else {
            for (int32_t number = first + blocks - 1; number >= first; --number)
                distribute(number);
        }
    } catch (...) {
        FReadSize = 0;
        FReadFilePos = 0;
        FFlushedDuringRead.clear();
        throw;
    }
    FReadSize = 0;
    FReadFilePos = 0;
    FFlushedDuringRead.clear();
    return result;
}

void TOSPRAXBufferedFile::PutBuffer(TOSPRAXBuffer* ABufferToRelease)
{
    if (ABufferToRelease == nullptr)
        return;
    ABufferToRelease->DecUseCount();
    // Whoever held a dirty buffer may have changed it (changes are made between getting and releasing a buffer).
    if (ABufferToRelease->FIsDirty)
        ContentChanged();
    if (ABufferToRelease->FIsDirty && !ABufferToRelease->FWriteFlag) {
        FWriteBuffers.push_back(ABufferToRelease);
        ABufferToRelease->FWriteFlag = true;
    }
}

// ---- Write-back ---------------------------------------------------------------------------------------------------

bool TOSPRAXBufferedFile::FlushBuffers()
{
    // An exclusive file writes every released dirty buffer, in block order. The queue holds them all (PutBuffer
    // queues each one once), so the flush sorts the queue rather than walking the whole cache; a queued buffer that
    // is in use again waits for the next flush.
    std::vector<TOSPRAXBuffer*> held;
    if (FExclusive) {
        std::vector<TOSPRAXBuffer*> queue;
        queue.reserve(FWriteBuffers.size());
        for (TOSPRAXBuffer* buffer : FWriteBuffers)
            if (buffer->FWriteFlag)
                queue.push_back(buffer);
        std::sort(queue.begin(), queue.end(),
                  [](const TOSPRAXBuffer* A, const TOSPRAXBuffer* B) { return A->FNumber < B->FNumber; });
        queue.erase(std::unique(queue.begin(), queue.end()), queue.end());
        FWriteBuffers.clear();
        for (TOSPRAXBuffer* buffer : queue)
            (buffer->FUseCount == 0 ? FWriteBuffers : held).push_back(buffer);
    }
    // What stays queued after the flush: the held buffers and, after a failure, those not yet written.
    const auto requeue = [&] {
        if (!FExclusive) {
            FWriteBuffers.clear();
            return;
        }
        for (TOSPRAXBuffer* buffer : FWriteBuffers)
            if (buffer->FWriteFlag)
                held.push_back(buffer);
        FWriteBuffers = std::move(held);
    };
    if (FWriteBuffers.empty()) {
        requeue();
        return false;
    }
    try {
        const int32_t blockSize = IOBlockSize();
        std::vector<uint8_t> writeBuffer;
        size_t start = 0;
        while (start < FWriteBuffers.size()) {
            size_t end = start;
            while (end + 1 < FWriteBuffers.size() &&
                   FWriteBuffers[end + 1]->FNumber == FWriteBuffers[end]->FNumber + 1)
                ++end;
            const int32_t runLength = static_cast<int32_t>(end - start + 1);
            for (size_t i = start; i <= end; ++i)
                if (FWriteBuffers[i]->FUseCount > 0)
                    RaiseCorruptError();
            const int64_t position = HeaderSize() + int64_t(FWriteBuffers[start]->FNumber - 1) * blockSize;
            const size_t runSize = static_cast<size_t>(runLength) * static_cast<size_t>(blockSize);
            const auto writeRun = [&](uint8_t* ARun) {
                for (size_t i = start; i <= end; ++i) {
                    TOSPRAXBuffer* buffer = FWriteBuffers[i];
                    buffer->Write(ARun + (i - start) * static_cast<size_t>(blockSize));
                    // A read in progress fetched this block before it was written: the read must not refresh the
                    // buffer with those older bytes.
                    const int64_t blockPosition = HeaderSize() + int64_t(buffer->FNumber - 1) * blockSize;
                    if (FReadSize > 0 && blockPosition >= FReadFilePos && blockPosition < FReadFilePos + FReadSize) {
                        buffer->FReadFlag = true;
                        FFlushedDuringRead.push_back(buffer->FNumber);
                    }
                }
            };
            if (FWriteCapture != nullptr && FIsOpen) {
                // Held back: the run is laid out where the capture keeps it, with no copy of its own (under the
                // file's section, as a write is, since reads of the file see the capture).
                LockFile();
                try {
                    uint8_t* room = FWriteCapture->AddRoom(position, static_cast<int32_t>(runSize));
                    try {
                        writeRun(room);
                    } catch (...) {
                        FWriteCapture->DropLast();
                        throw;
                    }
                } catch (...) {
                    UnlockFile();
                    throw;
                }
                UnlockFile();
            } else {
                writeBuffer.assign(runSize, 0);
                writeRun(writeBuffer.data());
                int32_t written;
                LockFile();
                try {
                    written = WriteAt(position, writeBuffer.data(), static_cast<int32_t>(writeBuffer.size()));
                } catch (...) {
                    UnlockFile();
                    throw;
                }
                UnlockFile();
                if (written != static_cast<int32_t>(writeBuffer.size()))
                    FEngineManager->RaiseError(OSPRAX_WRITEERR, {.TableName = ProperFileName()});
            }
            FTableManager->SetWrittenTo();
            ++FWrites;
            start = end + 1;
        }
    } catch (...) {
        requeue();
        throw;
    }
    requeue();
    return true;
}

void TOSPRAXBufferedFile::FreeBuffers()
{
    ContentChanged();
    FWriteBuffers.clear();
    FFirstBuffer = nullptr;
    FLastBuffer = nullptr;
    FBlockTable.Clear();
    FBuffers.clear();
}

void TOSPRAXBufferedFile::AdjustBuffers()
{
    const int32_t limit = GetMaxBuffers();
    // Buffers freed below are never queued ones; entries left from a buffer taken for other content go first, so
    // that the queue holds no freed buffer.
    std::erase_if(FWriteBuffers, [](const TOSPRAXBuffer* ABuffer) { return !ABuffer->FWriteFlag; });
    while (static_cast<int32_t>(FBuffers.size()) > limit) {
        TOSPRAXBuffer* victim = FindVictim();
        if (victim == nullptr) {
            if (FExclusive && FTableManager->WriteBackAllowed() && FlushBuffers())
                continue;
            break;
        }
        Unlink(victim);
        TakeOut(victim); // freed here
    }
    FBufferCapacity = std::max(static_cast<int32_t>(FBuffers.size()), limit);
    FWriteBuffers.reserve(static_cast<size_t>(FBufferCapacity));
}

} // namespace osprax
