// The engine's compressor: zlib streams (RFC 1950) for backup chunks, update records, BLOB data and comms frames.
#pragma once

#include <cstdint>

#include "hlv/common/hlvcommon.h"

namespace hlv {

class THLVStream;

// Compresses or decompresses the bytes from the source's position to its end and appends the result to the target
// at its position. Failures raise EHLVException 1200 "An error occurred while compressing data (%s)" or 1201 "An
// error occurred while uncompressing data (%s)"; corrupt or truncated input is such a failure, and bytes after
// the end of the compressed data are left unread. One object serves one thread at a time.
class THLVCompressionManager : public THLVBaseObject {
public:
    THLVCompressionManager() = default;

    // 0 (stored) to 9 (smallest); 6 by default. Other levels raise 1200.
    int32_t CompressionLevel() const { return FCompressionLevel; }
    void SetCompressionLevel(int32_t ALevel);

    // The number of bytes written to ATarget.
    int64_t Compress(THLVStream& ASource, THLVStream& ATarget);
    // With AMaxOutput above 0, output beyond that many bytes is a decompression failure (1201): a frame or record
    // cannot inflate past the size its reader allows.
    int64_t Decompress(THLVStream& ASource, THLVStream& ATarget, int64_t AMaxOutput = 0);

private:
    int32_t FCompressionLevel = 6;
};

} // namespace hlv
