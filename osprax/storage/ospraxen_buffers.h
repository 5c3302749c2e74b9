// ISAM engine buffered files: the base of the three table files (a header, then equal-sized blocks numbered from 1)
// with its per-file block cache: look-up of cached blocks by number, read-ahead on a miss, dirty blocks written back in
// runs of consecutive blocks, and clean idle blocks recycled when the cache is full.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/cvnkeptbuffers.h"
#include "osprax/storage/ospraxen_blockmemory.h"
#include "osprax/storage/ospraxen_files.h"

namespace osprax {

class TOSPRAXBufferedFile;

// Read-ahead directions of GetBuffer.
constexpr uint8_t OSPRAXDirectionNone = 0;
constexpr uint8_t OSPRAXDirectionForward = 1;
constexpr uint8_t OSPRAXDirectionBackward = 2;

// The bytes of a cached block, as a vector of bytes would hold them, except that they can start in room handed over at
// construction (placed right behind the buffer object that owns them, in the same allocation) and move to the heap
// only when they grow past it.
class TOSPRAXBufferBytes {
public:
    TOSPRAXBufferBytes() = default;
    // ARoom stays the caller's: it must outlive this object.
    TOSPRAXBufferBytes(uint8_t* ARoom, size_t ARoomSize)
        : FData(ARoom), FCapacity(ARoomSize), FRoom(ARoom), FRoomSize(ARoomSize)
    {
    }
    ~TOSPRAXBufferBytes() { Release(); }
    TOSPRAXBufferBytes(const TOSPRAXBufferBytes&) = delete;
    TOSPRAXBufferBytes& operator=(const TOSPRAXBufferBytes&) = delete;

    uint8_t* data() { return FData; }
    const uint8_t* data() const { return FData; }
    size_t size() const { return FSize; }
    uint8_t* begin() { return FData; }
    uint8_t* end() { return FData + FSize; }
    uint8_t& operator[](size_t AIndex) { return FData[AIndex]; }
    uint8_t operator[](size_t AIndex) const { return FData[AIndex]; }
    // Bytes added at the end are AFill; the bytes kept keep their values.
    void resize(size_t ASize, uint8_t AFill = 0);
    void clear() { FSize = 0; }
    // An empty area goes back to the room it started in (its heap bytes are freed).
    void shrink_to_fit();

private:
    uint8_t* FData = nullptr;
    size_t FSize = 0;
    size_t FCapacity = 0;
    // The room handed over at construction (nullptr: none); FData points elsewhere once the bytes moved to the heap.
    uint8_t* FRoom = nullptr;
    size_t FRoomSize = 0;

    void Release();
};

// One cached block. Sizes stay below 65,536 bytes.
class TOSPRAXBuffer : public TOSPRAXBaseObject {
public:
    // Size := the owner's BufferSize. With ARoom, the data starts in those ARoomSize bytes (see NewWithRoom).
    explicit TOSPRAXBuffer(TOSPRAXBufferedFile* AOwner, uint8_t* ARoom = nullptr, size_t ARoomSize = 0);

    // A buffer of class TBuffer with ARoom bytes for its data right behind the object, in one allocation: a cached
    // block is then one object in memory, and reading it touches the cache lines of one place instead of two.
    // TBuffer's constructor takes (AOwner, room, room size).
    template <class TBuffer, class TOwner>
    static TBuffer* NewWithRoom(TOwner* AOwner, size_t ARoom)
    {
        constexpr size_t align = alignof(std::max_align_t);
        constexpr size_t head = (sizeof(TBuffer) + align - 1) / align * align;
        void* memory = AllocateBlockMemory(head + ARoom);
        try {
            return ::new (memory) TBuffer(AOwner, static_cast<uint8_t*>(memory) + head, ARoom);
        } catch (...) {
            FreeBlockMemory(memory);
            throw;
        }
    }
    // Every buffer lives in the cache's block memory, whichever way it was made (NewWithRoom allocates more than the
    // object's size), so that a plain new pairs with the class's delete.
    static void* operator new(size_t ASize) { return AllocateBlockMemory(ASize); }
    static void operator delete(void* AMemory) { FreeBlockMemory(AMemory); }

    // IsDirty, Number and the common part of the data.
    virtual void Copy(const TOSPRAXBuffer& AToCopy);
    // Size bytes in; the buffer becomes dirty.
    virtual void CopyBuffer(const uint8_t* ABufferToCopy);
    virtual void CopyToBuffer(uint8_t* ABufferToCopyTo) const;
    // Zero data, flags cleared.
    virtual void Initialize(uint8_t ADefinitionPos);
    // Refreshes the data from the file's bytes, unless the cached content wins (in use, dirty, or ReadFlag set,
    // which is cleared).
    virtual void Read(const uint8_t* AReadBuffer);
    // The file's BufferSize bytes out; WriteFlag and IsDirty cleared.
    virtual void Write(uint8_t* AWriteBuffer);
    virtual bool IsEqualTo(const TOSPRAXBuffer& AToCompare) const;
    virtual bool IsEqualToBuffer(const uint8_t* ABufferToCompare) const;

    void IncUseCount() { ++FUseCount; }
    void DecUseCount()
    {
        if (FUseCount > 0)
            --FUseCount;
    }
    void ClearUseCount() { FUseCount = 0; }

    TOSPRAXBufferedFile* BufferedFile() const { return FBufferedFile; }
    bool IsDirty() const { return FIsDirty; }
    void SetIsDirty(bool AValue) { FIsDirty = AValue; }
    bool WriteFlag() const { return FWriteFlag; }
    void SetWriteFlag(bool AValue) { FWriteFlag = AValue; }
    bool ReadFlag() const { return FReadFlag; }
    void SetReadFlag(bool AValue) { FReadFlag = AValue; }
    uint16_t UseCount() const { return FUseCount; }
    int32_t Number() const { return FNumber; }
    void SetNumber(int32_t AValue) { FNumber = AValue; }
    uint8_t* Buffer() { return FBuffer.data(); }
    const uint8_t* Buffer() const { return FBuffer.data(); }
    int32_t Size() const { return FSize; }
    // Grows the allocation (zero-filled); it never shrinks except to 0.
    void SetSize(int32_t AValue);
    // Room for at least AValue bytes (zero-filled) behind the start of the data, whose Size stays: a cursor's
    // current record keeps its computed columns there, behind the stored record.
    void ReserveRoom(int32_t AValue);
    TOSPRAXBuffer* NextBuffer() const { return FNextBuffer; }
    TOSPRAXBuffer* PrevBuffer() const { return FPrevBuffer; }

protected:
    // The fields a cache hit reads (number, head tick, use count, flags, the data's address) come first, within the
    // object's first cache line.
    TOSPRAXBufferedFile* FBufferedFile;
    int32_t FNumber = 0;
    // The owner's count of links at the head when this buffer was last linked there, or when a hit found it after
    // that (see MoveHitToHead).
    uint32_t FHeadTick = 0;
    uint16_t FUseCount = 0;
    bool FIsDirty = false;
    bool FWriteFlag = false;
    bool FReadFlag = false;
    int32_t FSize = 0;
    TOSPRAXBufferBytes FBuffer;
    TOSPRAXBuffer* FNextBuffer = nullptr;
    TOSPRAXBuffer* FPrevBuffer = nullptr;

    friend class TOSPRAXBufferedFile;
};

// The writes of one table file held back during a flush, in the order they were made, so that they can be journalled
// and then applied together. Reads of the file see them. Its bytes are a buffer this thread reuses (TakeKeptBuffer).
class TOSPRAXWriteCapture {
public:
    TOSPRAXWriteCapture() = default;
    ~TOSPRAXWriteCapture() { ReturnKeptBuffer(std::move(FBytes)); }
    TOSPRAXWriteCapture(const TOSPRAXWriteCapture&) = delete;
    TOSPRAXWriteCapture& operator=(const TOSPRAXWriteCapture&) = delete;

    // A held-back write: Size bytes at Offset of the file, kept at Start of the capture's bytes.
    struct TWrite {
        int64_t Offset;
        size_t Start;
        int32_t Size;
        int64_t End() const { return Offset + Size; }
    };

    void Add(int64_t AOffset, const void* ABuffer, int32_t ACount);
    // Adds a write of ACount zero bytes at AOffset and returns where they are kept, for the caller to fill in place
    // (a flush lays its blocks out there instead of in a buffer of its own that Add would copy). The address holds
    // until the next Add, AddRoom or DropLast. ACount > 0.
    uint8_t* AddRoom(int64_t AOffset, int32_t ACount);
    // Takes back the last write added (a flush that failed while filling its room).
    void DropLast();
    // Lays the held-back bytes over a read of ACount bytes at AOffset of which AGot came from the file; the count
    // the read yields (bytes past the file's end that no held-back write covers read as zeros).
    int32_t Overlay(int64_t AOffset, uint8_t* ABuffer, int32_t ACount, int32_t AGot) const;
    // The writes in the order they were made; their bytes through Bytes().
    const std::vector<TWrite>& Writes() const { return FWrites; }
    const uint8_t* Bytes(const TWrite& AWrite) const { return FBytes.data() + AWrite.Start; }
    bool Empty() const { return FWrites.empty(); }
    void Clear()
    {
        FWrites.clear();
        FBytes.clear();
    }

private:
    std::vector<TWrite> FWrites;
    // Every write's bytes one after the other: one growing buffer, not an allocation per write.
    std::vector<uint8_t> FBytes;
};

// What a buffered file asks of the table that owns it (the table manager implements it).
class TOSPRAXBufferedFileOwner {
public:
    virtual ~TOSPRAXBufferedFileOwner() = default;
    // A table reached through a remote session: its files keep no cache.
    virtual bool IsRemote() const = 0;
    virtual std::string TableName() const = 0;
    // The database's name for messages.
    virtual std::string ProperDatabaseName() const = 0;
    // Some file of the table has been written since it was opened.
    virtual bool WrittenTo() const = 0;
    virtual void SetWrittenTo() = 0;
    virtual bool InTransaction() const = 0;
    // The session's settings.
    virtual bool ForceBufferFlush() const = 0;
    virtual bool StrictChangeDetection() const = 0;
    // Read-locks the table for the cursor; true when another process changed it, in which case the table has dropped
    // its caches and the caller refreshes and retries.
    virtual bool ReadLockTableChanged(TOSPRAXCursor* ACursor) = 0;
    // A full cache may write dirty blocks of an exclusive file at once to make room. A table whose writes are
    // journalled answers false: its blocks reach the file only through its flushes, and its cache grows instead.
    virtual bool WriteBackAllowed() const { return true; }
};

// Asks the processor to fetch the cache line at AAddress without waiting for it. An instruction of its own on x86-64:
// GCC 12 drops __builtin_prefetch when its address comes from a bounds-checked look-up.
inline void PrefetchLine(const void* AAddress)
{
#if defined(__x86_64__)
    asm volatile("prefetcht0 (%0)" : : "r"(AAddress));
#else
    __builtin_prefetch(AAddress);
#endif
}

// The cached buffers of a file by block number, for look-ups: a two-level table of 1,024-slot pages made on first
// use, so that finding a block costs two loads however many blocks are cached (the ordered map beside it serves the
// ordered questions and owns the buffers).
class TOSPRAXBlockTable {
public:
    TOSPRAXBuffer* Find(int32_t ANumber) const
    {
        const auto page = static_cast<size_t>(ANumber) >> PageBits;
        if (ANumber <= 0 || page >= FPages.size() || !FPages[page])
            return nullptr;
        return (*FPages[page])[static_cast<size_t>(ANumber) & PageMask];
    }
    void Set(int32_t ANumber, TOSPRAXBuffer* ABuffer);
    void Clear() { FPages.clear(); }
    // Asks the processor to fetch the slot of ANumber into its cache, without waiting for it.
    void PrefetchSlot(int32_t ANumber) const
    {
        const auto page = static_cast<size_t>(ANumber) >> PageBits;
        if (ANumber > 0 && page < FPages.size() && FPages[page])
            PrefetchLine(FPages[page]->data() + (static_cast<size_t>(ANumber) & PageMask));
    }

private:
    static constexpr size_t PageBits = 10;
    static constexpr size_t PageMask = (size_t(1) << PageBits) - 1;
    using TPage = std::array<TOSPRAXBuffer*, size_t(1) << PageBits>;
    std::vector<std::unique_ptr<TPage>> FPages;
};

// The common base of the data, index and BLOB files. The subclasses give the geometry, limits and buffer class.
class TOSPRAXBufferedFile : public TOSPRAXEngineFile {
public:
    TOSPRAXBufferedFile(TOSPRAXEngineManager* AEngineManager, TOSPRAXBufferedFileOwner* AOwner);
    ~TOSPRAXBufferedFile() override;

    void OpenFile() override;
    // Frees the cached buffers (unflushed content is lost), then closes.
    void CloseFile() override;
    void CreateFile() override;
    // While a write capture is set, writes go to it instead of the file, reads see them, and flushes of the
    // operating system's buffers wait for the capture's owner.
    int32_t ReadAt(int64_t AOffset, void* ABuffer, int32_t ANumBytes) override;
    int32_t WriteAt(int64_t AOffset, const void* ABuffer, int32_t ANumBytes) override;
    void Flush() override;
    TOSPRAXWriteCapture* WriteCapture() const { return FWriteCapture; }
    void SetWriteCapture(TOSPRAXWriteCapture* AValue) { FWriteCapture = AValue; }

    // ---- Geometry and limits, given by each table file ----

    virtual TOSPRAXBuffer* CreateBuffer() = 0;
    [[noreturn]] virtual void RaiseCorruptError() = 0;
    // Raises 9479 when one more block would pass the engine's limits.
    virtual void CheckFileFull() = 0;
    // Counts one more block at the end of the file.
    virtual void IncIOBlocksUsed() = 0;
    virtual int32_t GetMaxBuffers() = 0;
    virtual int32_t GetMaxReadAheadBuffers() = 0;
    virtual int32_t IOBlockSize() = 0;
    // Bytes of a buffer's data: the block without its stored header.
    virtual int32_t BufferSize() = 0;
    virtual int64_t HeaderSize() = 0;
    // Blocks in the file: the last block number.
    virtual int32_t IOBlocksUsed() = 0;
    virtual int32_t LastUpdateStamp() = 0;
    // By how many buffers a full cache grows when nothing can be recycled.
    virtual uint8_t BufferExpand() = 0;
    // Blocks to read on a miss in that direction.
    virtual int32_t GetReadAheadCount(TOSPRAXCursor* ACursor, uint8_t ADirection);
    // Resets the statistics and sets the cache's limit; the table files call it after reading their header.
    virtual void InitializeBuffers();
    virtual void ReadHeader() = 0;
    virtual bool WriteHeader(bool AForceHeader) = 0;
    virtual void UpdateHeaderStamp() = 0;
    // Cuts every block off the file.
    virtual void ClearHeader();
    virtual void CheckHeader() = 0;
    // Compares the header and definitions with each other and with the file's size, one line to ALog per finding;
    // true when nothing was found. Without AVerifyOnly it fixes what it can (in memory, dirty; a trailing partial
    // block is cut off the file at once).
    virtual bool RepairHeader(const std::function<void(const std::string&)>& ALog, bool AVerifyOnly) = 0;
    virtual bool CheckForChanges() = 0;

    // ---- The cache ----

    // Hands out block ABufferNum with its use count raised; false (and nullptr) only when a change by another
    // process was found on a miss, so that the caller refreshes and retries.
    bool GetBuffer(TOSPRAXCursor* ACursor, uint8_t ADefinitionPos, int32_t ABufferNum, bool AReadAhead,
                   uint8_t ADirection, TOSPRAXBuffer*& ABufferToGet);
    // Releases a buffer of GetBuffer (nullptr is ignored); a dirty one is queued for writing.
    void PutBuffer(TOSPRAXBuffer* ABufferToRelease);
    // Writes the queued dirty buffers; true when something was written.
    bool FlushBuffers();
    // Frees every cached buffer; dirty content is lost.
    void FreeBuffers();
    // Brings the cache down to its current limit where clean idle buffers allow.
    void AdjustBuffers();

    TOSPRAXBufferedFileOwner* TableManager() const { return FTableManager; }
    std::string TableName() const { return FTableManager->TableName(); }
    std::string ProperDatabaseName() const { return FTableManager->ProperDatabaseName(); }
    int64_t FileSize() { return HeaderSize() + int64_t(IOBlocksUsed()) * IOBlockSize(); }
    int32_t CacheHits() const { return FCacheHits; }
    int32_t CacheMisses() const { return FCacheMisses; }
    int32_t Reads() const { return FReads; }
    int64_t TotalReads() const { return FTotalReads; }
    int32_t Writes() const { return FWrites; }
    int32_t ReadAheadBuffers() const { return FReadAheadBuffers; }
    bool BufferAll() const { return FBufferAll; }
    void SetBufferAll(bool AValue) { FBufferAll = AValue; }
    // Buffers cached and the cache's current limit.
    int32_t BufferCount() const { return static_cast<int32_t>(FBuffers.size()); }
    int32_t BufferCapacity() const { return FBufferCapacity; }
    int32_t WriteQueueCount() const { return static_cast<int32_t>(FWriteBuffers.size()); }
    // The cached buffer of a block, nullptr when none (no use count change, no move in the list).
    TOSPRAXBuffer* FindCachedBuffer(int32_t ABufferNum) const;
    // Block numbers from the most to the least recently used.
    std::vector<int32_t> RecentBufferNumbers() const;
    // A stamp that moves on whenever a cached block of this file may have changed content: a buffer released dirty, a
    // read from the file, the cache dropped. Stamps are unique across all files of the process, so a reader that kept
    // a copy of a block together with the stamp of the moment it copied knows the copy still equals the cache while
    // the file's stamp is the same.
    uint64_t ContentStamp() const { return FContentStamp; }
    // Hints for a reader that knows which blocks it reads next (a walk along an index): the processor starts fetching
    // the look-up slot of a block, or the cached buffer itself (its object and first bytes), while the reader works on
    // the blocks before it. Nothing changes in the cache; a block not cached is ignored.
    void PrefetchSlot(int32_t ABufferNum) const { FBlockTable.PrefetchSlot(ABufferNum); }
    void PrefetchBuffer(int32_t ABufferNum) const
    {
        if (const TOSPRAXBuffer* buffer = FBlockTable.Find(ABufferNum)) {
            // The object and the first bytes behind it, where a small block's data starts (reading the data's
            // address from the object would wait for the object).
            const auto* start = reinterpret_cast<const char*>(buffer);
            PrefetchLine(start);
            PrefetchLine(start + 64);
            PrefetchLine(start + 128);
        }
    }

protected:
    TOSPRAXBufferedFileOwner* FTableManager;
    int32_t FReadSize = 0;
    int64_t FReadFilePos = 0;
    // Blocks that a flush wrote while a read was in progress: the read's bytes for them are older than the disk.
    std::vector<int32_t> FFlushedDuringRead;
    TOSPRAXBuffer* FFirstBuffer = nullptr;
    TOSPRAXBuffer* FLastBuffer = nullptr;
    // Every cached buffer by block number (a tree: look-ups, insertions and removals stay logarithmic however large
    // a transaction lets the cache grow); FBufferCapacity is the cache's limit.
    std::map<int32_t, std::unique_ptr<TOSPRAXBuffer>> FBuffers;
    // The same buffers for look-ups by number (kept in step with FBuffers).
    TOSPRAXBlockTable FBlockTable;
    int32_t FBufferCapacity = 0;
    std::vector<TOSPRAXBuffer*> FWriteBuffers;
    int32_t FCacheHits = 0;
    int32_t FCacheMisses = 0;
    int32_t FReads = 0;
    int64_t FTotalReads = 0;
    int32_t FWrites = 0;
    int32_t FReadAheadBuffers = 0;
    bool FBufferAll = false;
    TOSPRAXWriteCapture* FWriteCapture = nullptr;
    // Links at the head of the most-recently-used list so far.
    uint32_t FHeadTicks = 0;
    uint64_t FContentStamp = NextContentStamp();

    static uint64_t NextContentStamp();
    void ContentChanged() { FContentStamp = NextContentStamp(); }

private:
    void LinkAtHead(TOSPRAXBuffer* ABuffer);
    void Unlink(TOSPRAXBuffer* ABuffer);
    void MoveToHead(TOSPRAXBuffer* ABuffer);
    // A hit: the buffer is stamped with the current count of links, and stays where it is in the list. Moving it to
    // the head would touch the two buffers beside it, somewhere else in memory (on a walk over a cache larger than
    // the processor's, that was a quarter of a step's time); FindVictim moves it there instead, should recycling
    // reach it while its stamp is recent.
    void MoveHitToHead(TOSPRAXBuffer* ABuffer);
    // Whether the buffer was linked at the head, or hit, fewer than a quarter of the cache's limit links ago.
    bool RecentlyUsed(const TOSPRAXBuffer* ABuffer) const
    {
        return FHeadTicks - ABuffer->FHeadTick < static_cast<uint32_t>(std::max(FBufferCapacity, 0) / 4);
    }
    // A buffer for block ANumber, new or recycled, linked at the head but not yet in FBuffers.
    std::unique_ptr<TOSPRAXBuffer> ObtainBuffer(uint8_t ADefinitionPos, int32_t ANumber);
    // The least recently used buffer that is neither dirty, in use nor queued; nullptr when none. From the tail, a
    // recently used one (RecentlyUsed) goes to the head instead of being taken: the list then holds the order of use
    // as far as recycling needs it. When every free buffer is recent, the one that was least recently linked is
    // taken (each buffer is looked at once a search).
    TOSPRAXBuffer* FindVictim();
    std::unique_ptr<TOSPRAXBuffer> TakeOut(TOSPRAXBuffer* ABuffer);
    void InsertBuffer(std::unique_ptr<TOSPRAXBuffer> ABuffer);
    TOSPRAXBuffer* ReadBlocks(uint8_t ADefinitionPos, int32_t ABufferNum, int32_t ACount, uint8_t ADirection);
};

} // namespace osprax
