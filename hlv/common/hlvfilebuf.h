// The block cache of a buffered file: the file is cut into fixed-size blocks numbered from 1, read from disk in runs
// (read-ahead), kept in least-recently-used order, changed in memory and written back in runs of consecutive blocks
// when the cache needs room and when the file is flushed, closed or resized. The cache does no disk I/O of its own:
// its owner supplies the reads and writes. It has no lock: every call comes under the owning file's section.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hlv/common/hlvbitmap.h"
#include "hlv/common/hlvcommon.h"
#include "hlv/common/hlvstream.h"
#include "hlv/common/hlvfilemgr.h"

namespace hlv {

class THLVFileBufferManager;

// When blocks are written: the cache runs with fwWhenFull (when it needs room, on flush, close and resize).
enum THLVFileWriteBehavior : uint8_t { fwNormal, fwWhenFull, fwNever };

// One cached block.
class THLVFileBuffer : public THLVBaseObject {
public:
    explicit THLVFileBuffer(THLVFileBufferManager* ABufferManagerToUse);

    THLVFileBufferManager* BufferManager() const { return FBufferManager; }
    // The block's bytes, sized to the block size.
    THLVMemoryStream& BufferStream() { return FBufferStream; }
    // Bytes that hold file data (less than the block size only in the file's last block).
    int32_t BufferStreamUsed() const { return FBufferStreamUsed; }
    bool Modified() const { return FModified; }
    int32_t UseCount() const { return FUseCount; }
    bool WriteFlag() const { return FWriteFlag; }
    bool ReadFlag() const { return FReadFlag; }
    int32_t Number() const { return FNumber; }

    // Another block's modified flag, number and bytes.
    virtual void Assign(const THLVFileBuffer& AFromBuffer);
    // True when the other block has the same number.
    virtual bool Compare(const THLVFileBuffer& ABufferToCompare) const;
    // The block's bytes from the stream's position (a whole block), which advances.
    virtual void LoadFromStream(THLVMemoryStream& AStream);
    // The block's file bytes (the used size for the file's last block, else the whole block) to the stream; clears
    // the modified and write flags.
    virtual void SaveToStream(THLVMemoryStream& AStream);
    // Used size 0, flags false, bytes zero.
    virtual void Clear();

private:
    friend class THLVFileBufferManager;
    THLVFileBufferManager* FBufferManager;
    THLVMemoryStream FBufferStream;
    int32_t FBufferStreamUsed = 0;
    bool FModified = false;
    int32_t FUseCount = 0;
    bool FWriteFlag = false;
    bool FReadFlag = false;
    int32_t FNumber = 0;
    THLVFileBuffer* FNextBuffer = nullptr; // toward the least recently used
    THLVFileBuffer* FPrevBuffer = nullptr; // toward the most recently used

    int32_t SaveSize() const;
};

// The cache of one file.
class THLVFileBufferManager : public THLVBaseObject {
public:
    // Largest run of blocks written with one disk write (a run may end a little past it).
    static constexpr int64_t MaxWriteRunSize = 16777216;

    THLVFileBufferManager();
    ~THLVFileBufferManager() override;

    // The logical size of the file as the cache sees it.
    int64_t FileSize() const { return FFileSize; }
    // The number the next appended block gets.
    int32_t NextNumber() const { return FNextNumber; }
    // The highest block known to be on disk; read-ahead stops there.
    int32_t MaxNumberWritten() const { return FMaxNumberWritten; }
    int32_t BufferSize() const { return FBufferSize; }
    int64_t MaxBufferSize() const { return FMaxBufferSize; }
    int32_t BufferFlushAge() const { return FBufferFlushAge; }
    bool BufferFlushDisk() const { return FBufferFlushDisk; }
    int32_t BufferCount() const { return FBufferCount; }
    int32_t MaxBufferCount() const { return FMaxBufferCount; }
    int32_t MaxReadAheadBuffers() const { return FMaxBufferCount / 4; }
    int32_t WriteBufferCount() const { return static_cast<int32_t>(FBuffersToWrite.size()); }
    int32_t MaxWriteBufferCount() const { return FMaxWriteBufferCount; }
    THLVFileWriteBehavior WriteBehavior() const { return FWriteBehavior; }
    bool Initialized() const { return FInitialized; }
    String BufferName() { return GetBufferName(); }

    // The owner's side: the file's name and size on disk, and reads and writes that bypass the cache (bytes
    // transferred, -1 on failure).
    virtual String GetFileName() = 0;
    virtual int64_t GetOSFileSize() = 0;
    virtual int32_t ReadBytes(int64_t AOffset, int32_t ACount, TBytes& ABuffer, int32_t ABufferOffset) = 0;
    virtual int32_t ReadDirect(int64_t AOffset, int32_t ACount, void* ABuffer) = 0;
    virtual int32_t WriteBytes(int64_t AOffset, int32_t ACount, const TBytes& ABuffer, int32_t ABufferOffset) = 0;
    virtual int32_t WriteDirect(int64_t AOffset, int32_t ACount, const void* ABuffer) = 0;
    // Counts one appended block: the logical size covers the blocks before it, the next number moves on.
    virtual void AppendBuffer();
    virtual void BufferWritten(int32_t ANumber);
    // "file block".
    virtual String GetBufferName() { return u"file block"; }
    virtual std::unique_ptr<THLVFileBuffer> CreateBuffer();
    // Code 601 "The %s %s is corrupt (%s)" with "file", the file name and the message.
    [[noreturn]] virtual void RaiseCorruptError(const String& AMessage);
    // A short copy between a block and a caller: block number, position in the caller's buffer, bytes still to
    // transfer, bytes transferred.
    [[noreturn]] virtual void RaiseReadError(int32_t ANumber, int64_t AOffset, int64_t ARequested, int64_t AActual);
    [[noreturn]] virtual void RaiseWriteError(int32_t ANumber, int64_t AOffset, int64_t ARequested, int64_t AActual);
    // The file manager's answers for the file.
    virtual int32_t GetBufferSize() = 0;
    virtual int64_t GetMaxBufferSize() = 0;
    virtual int32_t GetBufferFlushAge() = 0;
    virtual bool GetBufferFlushDisk() = 0;
    virtual void GetStatistics(THLVIOStatistics& AStatistics);

    // Sets the cache up once (empty, sizes and limits from the owner, the file size from the disk) until Reset.
    void Initialize();
    void Reset() { FInitialized = false; }

    // The block with that number, held (use count + 1). Writing past the end appends blocks without reading: the
    // blocks skipped over are zero-filled and queued for writing.
    THLVFileBuffer* GetBuffer(int32_t ABufferNum, bool AWriting, bool AReadAhead, int32_t AReadAheadBuffers);
    // Releases a held block; a modified block is queued for writing. nullptr is ignored.
    void PutBuffer(THLVFileBuffer* ABufferToRelease);
    // File bytes out of the cache; cut at the logical size.
    int32_t Read(int64_t AOffset, int32_t ACount, TBytes& ABuffer, int32_t ABufferOffset);
    int32_t Read(int64_t AOffset, int32_t ACount, void* ABuffer);
    // Bytes into the cache; the logical size grows with writes past the end.
    int32_t Write(int64_t AOffset, int32_t ACount, const TBytes& ABuffer, int32_t ABufferOffset);
    int32_t Write(int64_t AOffset, int32_t ACount, const void* ABuffer);
    // Writes every waiting block that is not held, in sorted runs; true when anything was written.
    bool Flush();
    // Empties the cache and takes the size from the disk again (after the file was resized).
    void UpdateFileSize();

private:
    int64_t FFileSize = 0;
    int32_t FNextNumber = 1;
    int32_t FMaxNumberWritten = 0;
    THLVMemoryStream FReadStream;
    int32_t FReadBufferStart = 0;
    int32_t FReadBufferEnd = 0;
    THLVMemoryStream FWriteStream;
    THLVFileBuffer* FFirstBuffer = nullptr; // most recently used
    THLVFileBuffer* FLastBuffer = nullptr;  // least recently used
    int32_t FBufferSize = 4096;
    int64_t FMaxBufferSize = 8388608;
    int32_t FBufferFlushAge = 120;
    bool FBufferFlushDisk = false;
    int32_t FBufferCount = 0;
    int32_t FMaxBufferCount = 1;
    THLVSparseBitmap FBuffers; // owns the blocks
    int32_t FMaxWriteBufferCount = 0;
    std::vector<THLVFileBuffer*> FBuffersToWrite;
    THLVFileWriteBehavior FWriteBehavior = fwWhenFull;
    THLVIOStatistics FStatistics;
    bool FInitialized = false;

    void EmptyCache();
    void SetUpFileSize();
    void Unlink(THLVFileBuffer* ABuffer);
    void LinkFirst(THLVFileBuffer* ABuffer);
    void MoveToFront(THLVFileBuffer* ABuffer);
    // A block for number N: a new one while below the maximum, else the least recently used clean free block
    // (after a flush when there is none), else a new one beyond the maximum. Entered in the table, at the front.
    THLVFileBuffer* GetBufferSlot(int32_t ANumber);
    THLVFileBuffer* ReadAhead(int32_t ABufferNum, int32_t ACount);
    void QueueForWriting(THLVFileBuffer* ABuffer);
    bool WriteBuffers();
    void WriteRun(const std::vector<THLVFileBuffer*>& ARun, int64_t ARunSize);
    THLVFileBuffer* Lookup(int32_t ANumber) const;
    // Block by block from AOffset: get the block (held), ACopy (block, number, offset in block, bytes done, bytes to
    // copy), release it; a short copy raises the cached-read or cached-write error.
    template <typename TCopy>
    int32_t TransferBlocks(int64_t AOffset, int64_t ACount, bool AWriting, TCopy&& ACopy);
    int32_t CopyOut(int64_t AOffset, int32_t ACount, uint8_t* ABuffer);
    int32_t CopyIn(int64_t AOffset, int32_t ACount, const uint8_t* ABuffer);
};

} // namespace hlv
