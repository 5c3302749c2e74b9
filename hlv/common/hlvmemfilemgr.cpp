// Memory files in 16 KiB chunks and their manager.
#include "hlv/common/hlvmemfilemgr.h"

#include <algorithm>
#include <cstring>

namespace hlv {

// Keeps a file's bytes in a list of equal chunks and copies to and from them with the semantics of
// a file. The size and the chunk list change together under the file's critical section:
// SetFileSize, CreateNew and the growing path of Write call Allocate while they hold it. The array
// overloads of Read and Write check the caller's bounds and pass on to the pointer overloads,
// which take the lock and split the transfer at chunk borders. The manager creates these file
// objects with itself as owner argument.
THLVMemoryFile::~THLVMemoryFile()
{
    THLVFile::Close(true);
    FBuffers.clear();
}

int64_t THLVMemoryFile::GetFileSize()
{
    THLVCriticalSectionGuard guard(FileSection());
    return FFileSize;
}

int64_t THLVMemoryFile::TotalBufferSize()
{
    THLVCriticalSectionGuard guard(FileSection());
    return FTotalBufferSize;
}

// Takes no lock itself, so callers must already hold the file section. A smaller size above 0
// keeps all chunks, and their old bytes stay in them.
void THLVMemoryFile::Allocate(int64_t ASize)
{
    if (ASize <= 0) {
        FBuffers.clear();
        FTotalBufferSize = 0;
        return;
    }
    // Rounds up to whole chunks: 16385 gives (16385 + 16383) / 16384 = 2 chunks, thus 32768 bytes,
    // while 16384 stays at one chunk.
    const int64_t rounded = (ASize + ChunkSize - 1) / ChunkSize * ChunkSize;
    if (rounded <= FTotalBufferSize)
        return;
    const size_t chunks = static_cast<size_t>(rounded / ChunkSize);
    FBuffers.reserve(chunks);
    while (FBuffers.size() < chunks)
        FBuffers.emplace_back(static_cast<size_t>(ChunkSize), uint8_t(0));
    FTotalBufferSize = rounded;
}

void THLVMemoryFile::SetFileSize(int64_t AValue)
{
    THLVCriticalSectionGuard guard(FileSection());
    if (AValue < 0)
        throw Exception(u"Invalid file size");
    FFileSize = AValue;
    Allocate(AValue);
}

std::unique_ptr<THLVFileStream> THLVMemoryFile::CreateNew()
{
    THLVCriticalSectionGuard guard(FileSection());
    FFileSize = 0;
    Allocate(0);
    return THLVFile::CreateNew();
}

int32_t THLVMemoryFile::Read(int64_t AOffset, int32_t ACount, TBytes& ABuffer, int32_t ABufferOffset)
{
    if (ACount <= 0)
        return 0;
    // Adding as unsigned 64-bit values keeps the sum from overflowing 32 bits; a range outside the
    // array gives -1, not a shortened read.
    if (ABufferOffset < 0 || static_cast<uint64_t>(ABufferOffset) + static_cast<uint64_t>(ACount) > ABuffer.size())
        return -1;
    return Read(AOffset, ACount, ABuffer.data() + ABufferOffset);
}

int32_t THLVMemoryFile::Read(int64_t AOffset, int32_t ACount, void* ABuffer)
{
    THLVCriticalSectionGuard guard(FileSection());
    if (AOffset < 0 || AOffset > FFileSize || ACount <= 0)
        return 0;
    const int64_t count = std::min<int64_t>(ACount, FFileSize - AOffset);
    int64_t done = 0;
    while (done < count) {
        const int64_t position = AOffset + done;
        const int64_t inChunk = position % ChunkSize;
        // A piece ends at the chunk border: 10 bytes from offset 16380 are copied as 4 from chunk
        // 0 and 6 from the start of chunk 1.
        const int64_t piece = std::min(count - done, ChunkSize - inChunk);
        std::memcpy(static_cast<uint8_t*>(ABuffer) + done,
            FBuffers[static_cast<size_t>(position / ChunkSize)].data() + inChunk, static_cast<size_t>(piece));
        done += piece;
    }
    return static_cast<int32_t>(done);
}

int32_t THLVMemoryFile::Write(int64_t AOffset, int32_t ACount, const TBytes& ABuffer, int32_t ABufferOffset)
{
    if (ACount <= 0)
        return 0;
    if (ABufferOffset < 0 || static_cast<uint64_t>(ABufferOffset) + static_cast<uint64_t>(ACount) > ABuffer.size())
        return -1;
    return Write(AOffset, ACount, ABuffer.data() + ABufferOffset);
}

int32_t THLVMemoryFile::Write(int64_t AOffset, int32_t ACount, const void* ABuffer)
{
    THLVCriticalSectionGuard guard(FileSection());
    if (AOffset < 0)
        return -1;
    if (ACount <= 0)
        return ACount;
    const int64_t end = AOffset + ACount;
    // Only a write past the present end grows the file; one inside it leaves size and chunks
    // alone.
    if (end > FFileSize) {
        FFileSize = end;
        Allocate(end);
    }
    int64_t done = 0;
    while (done < ACount) {
        const int64_t position = AOffset + done;
        const int64_t inChunk = position % ChunkSize;
        const int64_t piece = std::min(ACount - done, ChunkSize - inChunk);
        std::memcpy(FBuffers[static_cast<size_t>(position / ChunkSize)].data() + inChunk,
                    static_cast<const uint8_t*>(ABuffer) + done, static_cast<size_t>(piece));
        done += piece;
    }
    return ACount;
}

THLVMemoryFileManager::~THLVMemoryFileManager() { Reset(); }

std::unique_ptr<THLVFile> THLVMemoryFileManager::CreateFileObject(const String& AFileName, THLVFileOptions AOptions)
{
    return std::make_unique<THLVMemoryFile>(this, AFileName, AOptions);
}

} // namespace hlv
