// zlib compression of engine streams.
#include "hlv/common/hlvcompress.h"

#include <zlib.h>

#include <vector>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstream.h"
#include "hlv/common/hlvstring.h"

namespace hlv {

namespace {

// Streams bytes through zlib in pieces of up to 65536 bytes, so neither direction holds the whole
// data in memory. Compress and Decompress share one shape: read a piece, run zlib until it leaves
// room in the output buffer, and pass each filled part to WriteAll, which also keeps the running
// total they return. Errors from zlib go through Fail, and a local guard object releases the zlib
// state on every way out.
constexpr size_t ChunkSize = 65536;

// Prefers zlib's own message; without one it names the result code, or the early end of the data
// for Z_BUF_ERROR.
[[noreturn]] void Fail(int32_t ACode, const char16_t* ATemplate, const z_stream& AStream, int AResult)
{
    String detail = AStream.msg != nullptr ? UTF8ToString(AStream.msg) : String();
    if (detail.empty())
        detail = AResult == Z_BUF_ERROR ? u"unexpected end of the compressed data" : u"zlib error " + IntegerToStr(AResult);
    RaiseError(ACode, ATemplate, {detail});
}

void WriteAll(THLVStream& ATarget, const uint8_t* AData, size_t ASize, int64_t& AWritten)
{
    if (ASize == 0)
        return;
    const int64_t n = ATarget.Write(AData, static_cast<int64_t>(ASize));
    if (n != static_cast<int64_t>(ASize))
        throw Exception(String(u"Stream write failure"));
    AWritten += n;
}

} // namespace

void THLVCompressionManager::SetCompressionLevel(int32_t ALevel)
{
    if (ALevel < 0 || ALevel > 9)
        RaiseError(HLV_ERROR_COMPRESS, HLV_MSG_COMPRESS, {FormatText(u"Invalid compression level %s", {IntegerToStr(ALevel)})});
    FCompressionLevel = ALevel;
}

int64_t THLVCompressionManager::Compress(THLVStream& ASource, THLVStream& ATarget)
{
    z_stream zs{};
    int result = deflateInit(&zs, FCompressionLevel);
    if (result != Z_OK)
        Fail(HLV_ERROR_COMPRESS, HLV_MSG_COMPRESS, zs, result);
    // Declared after deflateInit has succeeded, so deflateEnd also runs when a read, a write or
    // Fail throws.
    struct TEnd {
        z_stream& Stream;
        ~TEnd() { deflateEnd(&Stream); }
    } end{zs};
    std::vector<uint8_t> input(ChunkSize), output(ChunkSize);
    int64_t written = 0;
    int flush = Z_NO_FLUSH;
    do {
        const int64_t n = ASource.Read(input.data(), static_cast<int64_t>(input.size()));
        zs.next_in = input.data();
        zs.avail_in = static_cast<uInt>(n > 0 ? n : 0);
        // An empty read turns into Z_FINISH, so an empty source still yields a complete zlib
        // stream.
        flush = n <= 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            zs.next_out = output.data();
            zs.avail_out = static_cast<uInt>(output.size());
            result = deflate(&zs, flush);
            if (result == Z_STREAM_ERROR)
                Fail(HLV_ERROR_COMPRESS, HLV_MSG_COMPRESS, zs, result);
            // A completely filled buffer may mean more output is waiting, so deflate runs again;
            // room left over means the piece is used up.
            WriteAll(ATarget, output.data(), output.size() - zs.avail_out, written);
        } while (zs.avail_out == 0);
    } while (flush != Z_FINISH);
    return written;
}

int64_t THLVCompressionManager::Decompress(THLVStream& ASource, THLVStream& ATarget, int64_t AMaxOutput)
{
    z_stream zs{};
    int result = inflateInit(&zs);
    if (result != Z_OK)
        Fail(HLV_ERROR_UNCOMPRESS, HLV_MSG_UNCOMPRESS, zs, result);
    struct TEnd {
        z_stream& Stream;
        ~TEnd() { inflateEnd(&Stream); }
    } end{zs};
    std::vector<uint8_t> input(ChunkSize), output(ChunkSize);
    int64_t written = 0;
    const int64_t start = ASource.GetPosition();
    int64_t consumed = 0;
    result = Z_OK;
    while (result != Z_STREAM_END) {
        const int64_t n = ASource.Read(input.data(), static_cast<int64_t>(input.size()));
        // The source ran out before zlib saw the end of its stream, so the data is truncated.
        if (n <= 0)
            Fail(HLV_ERROR_UNCOMPRESS, HLV_MSG_UNCOMPRESS, zs, Z_BUF_ERROR);
        zs.next_in = input.data();
        zs.avail_in = static_cast<uInt>(n);
        do {
            zs.next_out = output.data();
            zs.avail_out = static_cast<uInt>(output.size());
            result = inflate(&zs, Z_NO_FLUSH);
            // Z_BUF_ERROR is let through because it just means that no progress was possible, as
            // after output that exactly filled the buffer.
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
                Fail(HLV_ERROR_UNCOMPRESS, HLV_MSG_UNCOMPRESS, zs, result);
            // Checked before writing, so the part that would pass the limit does not reach the
            // target.
            if (AMaxOutput > 0 && written + static_cast<int64_t>(output.size() - zs.avail_out) > AMaxOutput)
                Fail(HLV_ERROR_UNCOMPRESS, HLV_MSG_UNCOMPRESS, zs, Z_DATA_ERROR);
            WriteAll(ATarget, output.data(), output.size() - zs.avail_out, written);
        } while (zs.avail_out == 0 && result != Z_STREAM_END);
        // Counts the bytes inflate used, not those read: with 150 read and 50 left over, consumed
        // grows by 100, and a start of 10 puts the source at 110.
        consumed += n - zs.avail_in;
    }
    // Bytes after the end of the compressed data stay unread.
    ASource.SetPosition(start + consumed);
    return written;
}

} // namespace hlv
