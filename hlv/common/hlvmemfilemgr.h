// Memory files: a file's bytes in a list of 16 KiB chunks, and the file manager whose files exist only in its table
// (in-memory databases, a configuration kept in memory, the engine's internal databases). Names are compared without
// case.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hlv/common/hlvfilemgr.h"

namespace hlv {

class THLVMemoryFile : public THLVFile {
public:
    static constexpr int64_t ChunkSize = 16384;

    using THLVFile::THLVFile;
    ~THLVMemoryFile() override;

    int64_t GetFileSize() override;
    // The size changes; the chunks only grow while the size stays above 0, and all go at size 0.
    void SetFileSize(int64_t AValue) override;
    // Memory files have no times: 0.
    int64_t GetFileCreated() override { return 0; }
    int64_t GetFileModified() override { return 0; }
    // Size 0 and every chunk released, then a new stream.
    std::unique_ptr<THLVFileStream> CreateNew() override;
    // An offset below 0 or beyond the size reads nothing; the count is cut at the size.
    int32_t Read(int64_t AOffset, int32_t ACount, TBytes& ABuffer, int32_t ABufferOffset) override;
    int32_t Read(int64_t AOffset, int32_t ACount, void* ABuffer) override;
    // Grows the size to the end of the write; bytes of new chunks that the write skips read as zeros.
    int32_t Write(int64_t AOffset, int32_t ACount, const TBytes& ABuffer, int32_t ABufferOffset) override;
    int32_t Write(int64_t AOffset, int32_t ACount, const void* ABuffer) override;

    // Bytes allocated (chunks x 16,384).
    int64_t TotalBufferSize();

private:
    int64_t FFileSize = 0;
    std::vector<TBytes> FBuffers;
    int64_t FTotalBufferSize = 0;

    void Allocate(int64_t ASize);
};

// Keeps every policy answer of the base manager: exclusive file access, virtual-only, names without case.
class THLVMemoryFileManager : public THLVFileManager {
public:
    ~THLVMemoryFileManager() override;
    std::unique_ptr<THLVFile> CreateFileObject(const String& AFileName, THLVFileOptions AOptions) override;
};

} // namespace hlv
