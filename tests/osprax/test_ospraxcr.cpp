// Tests of the ISAM engine's digests and ciphers: the RFC 1321 MD5 suite, the published Blowfish vectors, CBC
// buffers against openssl, and the engine's per-buffer rule (reset after each buffer, plain tail).
#include <gtest/gtest.h>

#include <cstring>

#include "osprax/lib/ospraxcr.h"
#include "tests/osprax/ospraxtesthelpers.h"

using namespace osprax;

namespace {

// Checks the MD5 and Blowfish routines against fixed digests, fixed cipher blocks and the output
// of the openssl program, then checks how whole buffers are treated. Results are compared as
// upper-case hex text through FromHex and ToHex. Each Blowfish test keys its own state, which also
// carries the CBC chain from call to call, so the order of calls on one state matters.
std::vector<uint8_t> FromHex(const std::string& AHex)
{
    std::vector<uint8_t> bytes;
    // Takes two digits at a time; a last single digit is ignored, so "ABC" gives only the byte AB.
    for (size_t i = 0; i + 1 < AHex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(AHex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// High half first and in upper case: the byte 0x4E becomes "4E". The expected texts must use the
// same case, as they are compared as strings.
std::string ToHex(const uint8_t* ABytes, size_t ACount)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < ACount; ++i) {
        text.push_back(digits[ABytes[i] >> 4]);
        text.push_back(digits[ABytes[i] & 15]);
    }
    return text;
}

} // namespace

TEST(OSPRAXCrypto, MD5TestSuite)
{
    const struct {
        const char* Text;
        const char* Digest;
    } suite[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& c : suite) {
        EXPECT_EQ(MD5DigestToHexStr(MD5DigestOfString(c.Text)), c.Digest) << c.Text;
        // The running digest over pieces of 1, 2, 3, ... bytes gives the same.
        TMD5Context context;
        MD5Init(context);
        const size_t length = std::strlen(c.Text);
        // The last piece is cut to what is left: the 14 bytes of "message digest" go in as 1, 2,
        // 3, 4 and 4. In the text of 80 bytes the 11th piece runs from byte 55 to 66 and so
        // crosses MD5's 64-byte block border. The empty text makes no update at all.
        for (size_t at = 0, piece = 1; at < length; at += piece, ++piece)
            MD5Update(context, c.Text + at, std::min(piece, length - at));
        TMD5Digest digest;
        MD5Final(digest, context);
        EXPECT_EQ(MD5DigestToHexStr(digest), c.Digest) << c.Text;
        // Finishing must also clear the context's Hash pointer.
        EXPECT_EQ(context.Hash, nullptr);
    }
    TMD5Digest a = MD5DigestOfString("abc");
    TMD5Digest b = a;
    EXPECT_TRUE(MD5DigestsEqual(a, b));
    // One flipped bit in the last of the 16 bytes shows that the comparison reaches the end of the
    // digest.
    b.Bytes[15] ^= 1;
    EXPECT_FALSE(MD5DigestsEqual(a, b));
    EXPECT_EQ(static_cast<uint32_t>(a.A()), 0x98500190u); // bytes 90 01 50 98, little-endian
}

TEST(OSPRAXCrypto, BlowfishPublishedVectors)
{
    const struct {
        const char* Key;
        const char* Plain;
        const char* Cipher;
    } vectors[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    };
    // One state serves all vectors, so each BlowfishInit must fully replace the key before it.
    auto state = std::make_unique<TOSPRAXBlowfishState>();
    for (const auto& v : vectors) {
        const std::vector<uint8_t> key = FromHex(v.Key);
        BlowfishInit(*state, key.data(), key.size());
        std::vector<uint8_t> block = FromHex(v.Plain);
        // Input and output are the same block, so this also checks that the routines work in
        // place, for encryption here and for decryption below.
        BlowfishEncryptBlock(*state, block.data(), block.data());
        EXPECT_EQ(ToHex(block.data(), 8), v.Cipher) << v.Key;
        BlowfishDecryptBlock(*state, block.data(), block.data());
        EXPECT_EQ(ToHex(block.data(), 8), v.Plain) << v.Key;
    }
}

// The engine keys Blowfish with the MD5 digest of a password and a zero initial vector: the whole blocks of a buffer
// match openssl's bf-cbc under that key.
TEST(OSPRAXCrypto, CBCMatchesOpenssl)
{
    const TMD5Digest key = MD5DigestOfString("secret password");
    std::string plain;
    // 64 bytes make 8 whole blocks, so there is no plain tail to differ from openssl. The values
    // wrap at 256: i = 7 gives 270, stored as 14.
    for (int i = 0; i < 64; ++i)
        plain.push_back(static_cast<char>(i * 37 + 11));
    ospraxtest::TTempDir dir;
    ospraxtest::WriteFile(dir.File("plain"), plain);
    // With -nopad openssl adds no padding block, so its output is as long as the input. The -v of
    // od keeps it from replacing repeated lines with an asterisk. Blowfish needs the legacy
    // provider.
    const std::string command = "openssl enc -bf-cbc -provider legacy -provider default -nopad -K " +
                                ToHex(key.Bytes, 16) + " -iv 0000000000000000 -in " + dir.File("plain") + " | od -An -tx1 -v";
    std::string expected;
    // Drops the spaces and line breaks of od and changes to upper case to match ToHex.
    for (char c : cvntest::RunCommand(command))
        if (std::isxdigit(static_cast<unsigned char>(c)))
            expected.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    // 64 bytes are 128 hex digits. A missing program or provider ends the test here instead of
    // showing up as a wrong cipher text.
    ASSERT_EQ(expected.size(), 128u) << "openssl with the legacy provider is needed";

    auto state = std::make_unique<TOSPRAXBlowfishState>();
    BlowfishInit(*state, key.Bytes, 16);
    std::string buffer = plain;
    BlowfishEncryptBuffer(*state, buffer.data(), buffer.size());
    EXPECT_EQ(ToHex(reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size()), expected);

    // Block by block with the CBC routines gives the same, and decrypting restores the text.
    std::string blocks = plain;
    // There is no reset before this loop: it relies on BlowfishEncryptBuffer having left the chain
    // at the initial vector. Each call then chains to the block before it.
    for (size_t at = 0; at < blocks.size(); at += 8)
        BlowfishEncryptCBC(*state, reinterpret_cast<uint8_t*>(&blocks[at]), reinterpret_cast<uint8_t*>(&blocks[at]));
    EXPECT_EQ(blocks, buffer);
    // After the loop the chain holds the last cipher block, so it is set back before the state is
    // used to decrypt from the first block.
    BlowfishResetCBC(*state);
    BlowfishDecryptBuffer(*state, buffer.data(), buffer.size());
    EXPECT_EQ(buffer, plain);
}

TEST(OSPRAXCrypto, PerBufferResetAndPlainTail)
{
    const TMD5Digest key = MD5DigestOfString("pw");
    auto state = std::make_unique<TOSPRAXBlowfishState>();
    BlowfishInit(*state, key.Bytes, 16);

    const std::string plain = "ABCDEFGHIJKLMNOPQRST"; // 20 bytes
    std::string buffer = plain;
    BlowfishEncryptBuffer(*state, buffer.data(), buffer.size());
    EXPECT_NE(buffer.substr(0, 8), plain.substr(0, 8));
    EXPECT_NE(buffer.substr(8, 8), plain.substr(8, 8));
    // 20 bytes are two whole blocks, 0 to 7 and 8 to 15, and a rest of 4 bytes that must stay as
    // it was.
    EXPECT_EQ(buffer.substr(16), "QRST");
    BlowfishDecryptBuffer(*state, buffer.data(), buffer.size());
    EXPECT_EQ(buffer, plain);

    // With 7 bytes there is no whole block, so the buffer must come back unchanged.
    std::string shortBuffer = "1234567";
    BlowfishEncryptBuffer(*state, shortBuffer.data(), shortBuffer.size());
    EXPECT_EQ(shortBuffer, "1234567");

    // Each buffer starts from the initial vector: equal buffers give equal cipher text; inside one buffer equal
    // blocks do not.
    std::string first(16, 'z');
    std::string second(16, 'z');
    BlowfishEncryptBuffer(*state, first.data(), first.size());
    BlowfishEncryptBuffer(*state, second.data(), second.size());
    EXPECT_EQ(first, second);
    // Both halves are the same plain block, so they differ only because the second is chained to
    // the first.
    EXPECT_NE(first.substr(0, 8), first.substr(8, 8));

    // With an initial vector of its own the chain starts there.
    const uint8_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    auto withIV = std::make_unique<TOSPRAXBlowfishState>();
    BlowfishInit(*withIV, key.Bytes, 16, iv);
    std::string third(16, 'z');
    BlowfishEncryptBuffer(*withIV, third.data(), third.size());
    EXPECT_NE(third, first);
    // Decrypting on the same state gives the text back only if the chain returned to the given
    // vector after encryption, not to zero.
    BlowfishDecryptBuffer(*withIV, third.data(), third.size());
    EXPECT_EQ(third, std::string(16, 'z'));

    uint8_t x[3] = {0xF0, 0x0F, 0xFF};
    const uint8_t y[3] = {0xFF, 0xFF, 0x0F};
    // The result is read from x, which is also an input, so the call must allow the overlap: F0^FF
    // = 0F, 0F^FF = F0 and FF^0F = F0.
    XorBytes(x, y, x, 3);
    EXPECT_EQ(ToHex(x, 3), "0FF0F0");
}
