// Engine digests: MD5 against RFC 1321 and Python's hashlib, CRC-32 against zlib, Blowfish-CBC against nettle.
#include <gtest/gtest.h>

#include <nettle/blowfish.h>
#include <nettle/cbc.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "foundation/cvnos.h"
#include "hlv/common/hlvdigest.h"
#include "hlv/common/hlvstream.h"

namespace hlv {

namespace {

// Runs the script in python3 through the shell and returns what it printed, without the trailing
// line ends. The script is wrapped in single quotes, so it must contain none itself; AArgument is
// pasted in unquoted, so the shell splits it at spaces into separate arguments.
std::string Python(const std::string& AScript, const std::string& AArgument)
{
    const std::string command = "python3 -c '" + AScript + "' " + AArgument;
    FILE* pipe = popen(command.c_str(), "r");
    // The empty result differs from any real digest list, so the comparison in the caller fails.
    if (pipe == nullptr)
        return std::string();
    std::string out;
    char buffer[256];
    while (fgets(buffer, sizeof(buffer), pipe) != nullptr)
        out += buffer;
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

} // namespace

TEST(HLVDigest, MD5Vectors)
{
    const std::pair<const char*, const char*> rfc[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"}};
    THLVDigest digest;
    // One digest object serves all the vectors: each setter must start afresh, or the second text
    // would already give a wrong hash.
    for (const auto& [text, md5] : rfc) {
        digest.SetAsAnsiString(text);
        EXPECT_EQ(digest.AsAnsiString(), md5);
        EXPECT_EQ(digest.AsString(), ASCIIToString(md5));
    }
    // Text setters hash UTF-16LE: "a" is the two bytes 61 00.
    digest.SetAsString(u"a");
    THLVDigest bytes;
    bytes.SetAsBytes(TBytes{0x61, 0x00});
    EXPECT_TRUE(digest.Compare(bytes));
    digest.SetAsString(u"");
    EXPECT_EQ(digest.AsString(), u"D41D8CD98F00B204E9800998ECF8427E");
    // Two digests that were never set must hold the same value.
    EXPECT_TRUE(THLVDigest().Compare(THLVDigest()));

    // Random buffers against Python's hashlib (one run for all of them).
    std::mt19937 random(7);
    std::vector<String> files;
    std::string arguments;
    std::string expected;
    // MD5 adds at least 9 bytes (a marker and the 8-byte length) and fills up to 64-byte blocks:
    // 55 + 9 = 64 still fits one block, 56 needs a second, and 64 fills a block before any
    // padding.
    for (size_t size : {1u, 55u, 56u, 64u, 1000u, 70000u}) {
        TBytes data(size);
        for (auto& b : data)
            b = static_cast<uint8_t>(random());
        files.push_back(GetTempFileName(u""));
        // The temporary ofstream closes at the end of the statement, so the bytes are on disk
        // before Python opens the file.
        std::ofstream(StringToUTF8(files.back()), std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(size));
        arguments += " " + StringToUTF8(files.back());
        digest.SetAsBytes(data);
        // One space between digests, in the order of the files, to match the join in the script.
        expected += (expected.empty() ? "" : " ") + digest.AsAnsiString();
    }
    EXPECT_EQ(Python("import hashlib,sys; print(\" \".join(hashlib.md5(open(f,\"rb\").read()).hexdigest().upper() "
                     "for f in sys.argv[1:]))",
                     arguments),
              expected);
    for (const auto& file : files)
        DeleteFile(file);

    // Stream and memory forms.
    THLVMemoryStream stream(-1);
    digest.SetAsAnsiString("abc");
    digest.Save(stream);
    EXPECT_EQ(stream.Size(), 16);
    // Save left the position behind the 16 bytes; Load has to start at the first of them.
    stream.SetPosition(0);
    THLVDigest loaded;
    loaded.Load(stream);
    EXPECT_TRUE(loaded.Compare(digest));
    uint8_t raw[16];
    digest.Write(raw);
    THLVDigest copy;
    copy.Read(raw);
    EXPECT_TRUE(copy.Compare(digest));
}

TEST(HLVDigest, CRC32)
{
    // The engine's CRC leaves out the final inversion: the usual CRC-32 of these nine digits is
    // CBF43926, and its complement is 340BC6D9. Empty input therefore gives FFFFFFFF, not 0.
    EXPECT_EQ(BufferCRC32("123456789", 9), 0x340BC6D9u);
    EXPECT_EQ(BufferCRC32(nullptr, 0), 0xFFFFFFFFu);
    EXPECT_EQ(TextCRC32(u"abc"), 0x526A854Fu);
    std::mt19937 random(11);
    for (size_t size : {1u, 7u, 4096u, 65537u}) {
        TBytes data(size);
        for (auto& b : data)
            b = static_cast<uint8_t>(random());
        const uint32_t zlibCRC = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(size)));
        EXPECT_EQ(BufferCRC32(data.data(), size), ~zlibCRC);
        THLVMemoryStream stream(-1);
        stream.Write(data.data(), static_cast<int64_t>(size));
        EXPECT_EQ(stream.CalculateCRC32(), ~zlibCRC);
        // The base stream's chunked form gives the same and keeps the position.
        stream.SetPosition(3);
        // The qualified name calls the base class's version even where the memory stream has its
        // own. It must cover the whole stream although the position is 3; for the 1-byte stream
        // the position expected is 1, its end.
        EXPECT_EQ(stream.THLVStream::CalculateCRC32(), ~zlibCRC);
        EXPECT_EQ(stream.Position(), std::min<int64_t>(3, static_cast<int64_t>(size)));
    }
    THLVMemoryStream empty(-1);
    EXPECT_EQ(empty.CalculateCRC32(), 0xFFFFFFFFu);
}

TEST(HLVDigest, BlowfishCBC)
{
    const uint8_t zeroKey[8] = {};
    THLVBlowfish cipher;
    cipher.Init(zeroKey, 8);
    TBytes block(8, 0);
    cipher.Encrypt(block, 0);
    EXPECT_EQ(block, (TBytes{0x4E, 0xF9, 0x97, 0x45, 0x61, 0x98, 0xDD, 0x78}));

    // A 16-byte digest key with the zero vector, block by block, against nettle's CBC.
    THLVDigest password;
    password.SetAsAnsiString("secret");
    std::mt19937 random(3);
    TBytes plain(64);
    for (auto& b : plain)
        b = static_cast<uint8_t>(random());
    blowfish_ctx ctx;
    blowfish_set_key(&ctx, 16, password.Data().data());
    uint8_t iv[8] = {};
    TBytes expected(plain.size());
    // The cast is needed because nettle's CBC takes a cipher function with an untyped context. The
    // call also overwrites iv as it chains.
    cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(blowfish_encrypt), 8, iv, plain.size(), expected.data(),
                plain.data());
    // Init must also restart the chain, which the single block above has moved on; otherwise the
    // first block would not match nettle's.
    cipher.Init(password.Data().data(), 16);
    TBytes data = plain;
    // Each block is mixed with the ciphertext of the one before, so the blocks must go in
    // ascending order.
    for (size_t i = 0; i < data.size(); i += 8)
        cipher.Encrypt(data, i);
    EXPECT_EQ(data, expected);
    // Back to the starting vector with the same key. Without this the first block would be
    // decrypted against the last ciphertext block.
    cipher.Reset();
    for (size_t i = 0; i < data.size(); i += 8)
        cipher.Decrypt(data.data() + i);
    EXPECT_EQ(data, plain);
    // A block at offset 60 would end at 68, past the 64 bytes of data.
    EXPECT_THROW(cipher.Encrypt(data, 60), Exception);
}

} // namespace hlv
