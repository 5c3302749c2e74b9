// Stream encryption with the password key (AES-CBC in chunks) and compression with zlib (zlib or gzip framing).
#include "foundation/cvnstream.h"

#include <openssl/crypto.h>
#include <zlib.h>

#include <memory>

#include "foundation/cvnexception.h"

// ---- Encryption -----------------------------------------------------------------------------------------------------

void TCVNStream::Crypt(std::u16string_view APassword, TCVNStream& ADestStream, TCVNEncryptionType AEncryptionType,
                       int64_t ACount, bool AEncrypt)
{
    // DeriveKey has to run before the cipher is built, because the cipher is set up from the hash
    // object. The hash has no further use after that and is released before the first byte is
    // processed, not at the end of a possibly long transfer.
    std::unique_ptr<TCVNCryptoHash> hash = CreatePasswordHash(APassword);
    hash->DeriveKey(AEncryptionType);
    TCVNAESCipher cipher(*hash, AEncrypt);
    hash.reset();
    // One chunk plus the padding block and the block held back while decrypting.
    const size_t bufferSize = TCVNAESCipher::MaxOutputSize(ChunkSize);
    auto output = std::make_unique_for_overwrite<uint8_t[]>(bufferSize);
    // Tells an empty range from an empty last chunk: once a chunk has gone through, a final call
    // with no data must still reach the cipher so that it can finish the last block.
    bool any = false;
    try {
        ProcessRange(ACount, [&](const uint8_t* AData, size_t ASize, bool ALast) {
            // An empty range writes nothing, not even a padding block.
            if (ASize == 0 && !any)
                return false;
            any = true;
            // The cipher holds blocks back and adds or removes padding, so the number of bytes to
            // write is the returned n and not ASize.
            const size_t n = cipher.Process(AData, ASize, ALast, output.get());
            ADestStream.WriteBuffer(output.get(), static_cast<int64_t>(n));
            return true;
        });
    } catch (...) {
        // When decrypting, the buffer holds plain text. It is wiped on the error path as well as
        // on the normal one, with OPENSSL_cleanse because the compiler may drop an ordinary memset
        // on memory that is about to be released.
        OPENSSL_cleanse(output.get(), bufferSize);
        throw;
    }
    OPENSSL_cleanse(output.get(), bufferSize);
}

void TCVNStream::Encrypt(std::u16string_view APassword, TCVNStream& ADestStream, TCVNEncryptionType AEncryptionType,
                         int64_t ACount)
{
    Crypt(APassword, ADestStream, AEncryptionType, ACount, true);
}

void TCVNStream::Decrypt(std::u16string_view APassword, TCVNStream& ADestStream, TCVNEncryptionType AEncryptionType,
                         int64_t ACount)
{
    Crypt(APassword, ADestStream, AEncryptionType, ACount, false);
}

// ---- Compression ----------------------------------------------------------------------------------------------------

namespace {

constexpr int ZlibWindowBits = 15;
// To zlib, 15 means a window of 32 KiB, and 16 added to it selects the gzip header and trailer in
// place of the zlib ones.
constexpr int GZipWindowBits = 15 + 16;

int WindowBits(TCVNCompressionFormat AFormat) { return AFormat == cfGZip ? GZipWindowBits : ZlibWindowBits; }

// Prefers the detailed text that zlib leaves in the stream and falls back to the general text for
// the code, since msg stays null for many errors.
String ZlibMessage(const z_stream& AStream, int ACode)
{
    if (AStream.msg != nullptr)
        return ASCIIToString(AStream.msg);
    const char* text = zError(ACode);
    return ASCIIToString(text != nullptr ? text : "unknown error");
}

[[noreturn]] void RaiseCompressError(const String& AMessage)
{
    throw Exception(u"An error occurred while compressing data (%s)", {AMessage});
}

[[noreturn]] void RaiseUncompressError(const String& AMessage)
{
    throw Exception(u"An error occurred while uncompressing data (%s)", {AMessage});
}

// Releases the zlib state on each way out, including exceptions thrown while writing to the
// destination. The stream starts zeroed because zlib reads its allocator fields during
// initialisation, where null selects the default allocator.
struct TDeflater {
    z_stream Stream{};
    ~TDeflater() { deflateEnd(&Stream); }
};

struct TInflater {
    z_stream Stream{};
    ~TInflater() { inflateEnd(&Stream); }
};

} // namespace

void TCVNStream::Compress(TCVNStream& ADestStream, TCVNCompressionFormat AFormat, int ACompressionLevel)
{
    // The range leaves out -1, which zlib itself would take as its default level.
    if (ACompressionLevel < 0 || ACompressionLevel > 9)
        throw Exception(String(u"Invalid compression level"));
    TDeflater deflater;
    z_stream& z = deflater.Stream;
    int rc = deflateInit2(&z, ACompressionLevel, Z_DEFLATED, WindowBits(AFormat), 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK)
        RaiseCompressError(ZlibMessage(z, rc));
    auto output = std::make_unique_for_overwrite<uint8_t[]>(ChunkSize);
    ProcessRange(0, [&](const uint8_t* AData, size_t ASize, bool ALast) {
        z.next_in = const_cast<Bytef*>(AData);
        z.avail_in = static_cast<uInt>(ASize);
        const int flush = ALast ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled output buffer means that deflate may have more to give, so it is
        // called again with a fresh buffer. Z_BUF_ERROR, which only says that no progress was
        // possible, is therefore not treated as a failure.
        do {
            z.next_out = output.get();
            z.avail_out = static_cast<uInt>(ChunkSize);
            rc = deflate(&z, flush);
            if (rc == Z_STREAM_ERROR)
                RaiseCompressError(ZlibMessage(z, rc));
            ADestStream.WriteBuffer(output.get(), ChunkSize - z.avail_out);
        } while (z.avail_out == 0);
        return true;
    });
    // Only a call with Z_FINISH can end in Z_STREAM_END, so this proves that the last block and
    // the checksum trailer were written.
    if (rc != Z_STREAM_END)
        RaiseCompressError(ZlibMessage(z, rc));
}

void TCVNStream::Decompress(TCVNStream& ADestStream, TCVNCompressionFormat AFormat)
{
    TInflater inflater;
    z_stream& z = inflater.Stream;
    int rc = inflateInit2(&z, WindowBits(AFormat));
    if (rc != Z_OK)
        RaiseUncompressError(ZlibMessage(z, rc));
    auto output = std::make_unique_for_overwrite<uint8_t[]>(ChunkSize);
    // Set only when zlib reports the end of the compressed stream. Input that runs out earlier
    // leaves it false, and truncated data is then reported as an error after the loop.
    bool finished = false;
    ProcessRange(0, [&](const uint8_t* AData, size_t ASize, bool) {
        z.next_in = const_cast<Bytef*>(AData);
        z.avail_in = static_cast<uInt>(ASize);
        // The output goes to the destination one chunk at a time, so a small hostile input cannot make this
        // allocate more than the destination itself accepts.
        for (;;) {
            z.next_out = output.get();
            z.avail_out = static_cast<uInt>(ChunkSize);
            rc = inflate(&z, Z_NO_FLUSH);
            // A preset dictionary is not supported, and Z_NEED_DICT is reported as a data error.
            if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR)
                RaiseUncompressError(ZlibMessage(z, rc == Z_NEED_DICT ? Z_DATA_ERROR : rc));
            ADestStream.WriteBuffer(output.get(), ChunkSize - z.avail_out);
            // Decoding stops at the end of the first compressed stream; bytes behind it are not
            // decoded.
            if (rc == Z_STREAM_END) {
                finished = true;
                return false;
            }
            // Z_BUF_ERROR or all output given: more input is needed.
            if (z.avail_out != 0 || rc == Z_BUF_ERROR)
                return true;
        }
    });
    if (!finished)
        RaiseUncompressError(u"unexpected end of compressed data");
}
