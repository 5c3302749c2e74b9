// Cryptographic services: digests, random data, the password key, EncryptString/DecryptString and the chunked cipher.
#include <gtest/gtest.h>

#include <string>

#include "foundation/cvncrypto.h"
#include "foundation/cvnexception.h"

namespace {

const String DecryptionError = u"Internal error during AES decryption (Error: ";

bool IsUpperHex(const String& AText)
{
    for (char16_t c : AText)
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')))
            return false;
    return true;
}

// A text whose UTF-8 form has exactly ALength bytes, with two- and three-byte characters in it.
String TextOfUTF8Length(size_t ALength)
{
    String text;
    size_t bytes = 0;
    const String pattern = u"a\u00E9\u20ACxyz"; // 1 + 2 + 3 + 3 bytes
    size_t i = 0;
    while (bytes < ALength) {
        const char16_t c = pattern[i++ % pattern.size()];
        const size_t size = c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        if (bytes + size > ALength) {
            text += u'.';
            ++bytes;
        } else {
            text += c;
            bytes += size;
        }
    }
    return text;
}

TBytes HexBytes(const String& AHex)
{
    TBytes bytes;
    EXPECT_TRUE(HexToBytes(AHex, bytes));
    return bytes;
}

} // namespace

// FIPS 180 and RFC 1321 test vectors for "abc".
TEST(CVNCrypto, DigestsOfABC)
{
    struct Case {
        TCVNHashType Type;
        const char16_t* Expected;
    };
    const Case cases[] = {
        {htMD5, u"900150983CD24FB0D6963F7D28E17F72"},
        {htSHA1, u"A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {htSHA256, u"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {htSHA512, u"DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A"
                   u"2192992A274FC1A836BA3C23A3FEEBBD454D4423643CE80E2A9AC94FA54CA49F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.Type));
        EXPECT_EQ(ComputeHash(c.Type, "abc", 3), c.Expected);

        // Fed in pieces; reading the digest midway does not end the hash.
        TCVNCryptoHash hash(c.Type);
        hash.AddData("ab", 2);
        EXPECT_EQ(hash.AsString(), ComputeHash(c.Type, "ab", 2));
        hash.AddData("c", 1);
        EXPECT_EQ(hash.AsString(), c.Expected);
        EXPECT_EQ(hash.Digest(), HexBytes(c.Expected));
    }
    EXPECT_EQ(ComputeHash(htMD5, nullptr, 0), u"D41D8CD98F00B204E9800998ECF8427E");
}

TEST(CVNCrypto, GenerateRandom)
{
    const String a = GenerateRandom(15), b = GenerateRandom(15);
    EXPECT_EQ(a.size(), 30u);
    EXPECT_TRUE(IsUpperHex(a)) << StringToUTF8(a);
    EXPECT_NE(a, b);
    EXPECT_EQ(GenerateRandomBytes(32).size(), 32u);
    EXPECT_TRUE(GenerateRandomBytes(0).empty());
    EXPECT_TRUE(GenerateRandom(-1).empty());
}

// Expected keys computed once, independently of this code, from MD5 of the bytes "S\0e\0c\0r\0" and the 0x36/0x5C
// stretching.
TEST(CVNCrypto, PasswordKeyKnownAnswer)
{
    const String full = u"78821270B6FE0E63BE64ABDA67DF06663FC7B70169C0930862541703D6ABE513";
    EXPECT_EQ(BytesToHex(DerivePasswordKey(u"Secret12", etAES128)), full.substr(0, 32));
    EXPECT_EQ(BytesToHex(DerivePasswordKey(u"Secret12", etAES192)), full.substr(0, 48));
    EXPECT_EQ(BytesToHex(DerivePasswordKey(u"Secret12", etAES256)), full);
    EXPECT_EQ(BytesToHex(DerivePasswordKey(u"", etAES128)), u"02DA5B002BA7567FEB33BADA86B8284C");

    // The first key derived stays, whatever is asked later.
    auto hash = CreatePasswordHash(u"Secret12");
    EXPECT_FALSE(hash->HasEncryptionKey());
    hash->DeriveKey(etAES128);
    hash->DeriveKey(etAES256);
    EXPECT_EQ(hash->EncryptionType(), etAES128);
    EXPECT_EQ(BytesToHex(hash->EncryptionKey()), full.substr(0, 32));
}

// Ciphertexts produced by the openssl command line (aes-*-cbc, the key above, all-zero IV) from the UTF-8 bytes.
TEST(CVNCrypto, EncryptStringKnownAnswer)
{
    EXPECT_EQ(EncryptString(u"Hello, world", u"Secret12", etAES256), u"42CB22E034B73F3D3CB6863C31FD0549");
    EXPECT_EQ(EncryptString(u"Hello, world", u"Secret12", etAES128), u"C4DAB4DD766415C5227CAC5CFA389977");
    EXPECT_EQ(EncryptString(u"Caf\u00E9 \u20AC 0123456789", u"Secret12", etAES256),
              u"06995AFB05A42F056DF9C14490DABB74395C4D254DD1228F64CD38E8EC1E0822");
    EXPECT_EQ(DecryptString(u"06995AFB05A42F056DF9C14490DABB74395C4D254DD1228F64CD38E8EC1E0822", u"Secret12",
                            etAES256),
              u"Caf\u00E9 \u20AC 0123456789");

    // 70,000 bytes span two chunks; the chaining runs on across them (SHA-256 of the 70,016 ciphertext bytes).
    String text;
    for (int i = 0; i < 4375; ++i)
        text += u"0123456789ABCDEF";
    const String hex = EncryptString(text, u"Secret12", etAES256);
    ASSERT_EQ(hex.size(), 2u * 70016);
    EXPECT_EQ(ComputeHash(htSHA256, HexBytes(hex)),
              u"33788171363E567C4C9D57E3B2152D7CCFFBB85527EFD09EAAD461E145E95E21");
    EXPECT_EQ(DecryptString(hex, u"Secret12", etAES256), text);
}

TEST(CVNCrypto, EncryptStringRoundTripSizes)
{
    const size_t sizes[] = {0, 1, 15, 16, 17, 65535, 65536, 65537};
    for (TCVNEncryptionType type : {etAES128, etAES192, etAES256}) {
        for (size_t size : sizes) {
            SCOPED_TRACE(testing::Message() << "type " << int(type) << ", " << size << " bytes");
            const String text = TextOfUTF8Length(size);
            ASSERT_EQ(StringToUTF8(text).size(), size);
            const String hex = EncryptString(text, u"pass word \u00FC", type);
            // The multiple of 16 above the length: one whole padding block when the length is a multiple of 16.
            const size_t expected = size == 0 ? 0 : (size / 16 + 1) * 16;
            EXPECT_EQ(hex.size(), 2 * expected);
            EXPECT_TRUE(IsUpperHex(hex));
            EXPECT_EQ(DecryptString(hex, u"pass word \u00FC", type), text);
        }
    }
}

TEST(CVNCrypto, DecryptStringFailures)
{
    const String hex = EncryptString(u"The quick brown fox", u"right password", etAES256);
    // Not hexadecimal: empty result, no error.
    EXPECT_EQ(DecryptString(hex.substr(1), u"right password", etAES256), u"");
    EXPECT_EQ(DecryptString(u"0G", u"right password", etAES256), u"");
    EXPECT_EQ(DecryptString(u"", u"right password", etAES256), u"");

    struct Case {
        String Text, Password;
        TCVNEncryptionType Type;
    };
    const Case failing[] = {
        {hex, u"wrong password", etAES256},             // bad padding
        {hex, u"right password", etAES128},             // another key length
        {hex.substr(0, hex.size() - 2), u"right password", etAES256}, // not whole blocks
    };
    for (const Case& c : failing) {
        try {
            DecryptString(c.Text, c.Password, c.Type);
            ADD_FAILURE() << "no error for " << StringToUTF8(c.Password);
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message().substr(0, DecryptionError.size()), DecryptionError) << e.what();
            EXPECT_EQ(e.Message().back(), u')');
        }
    }
}

// Only the first half of the password's UTF-16LE bytes is hashed.
TEST(CVNCrypto, PasswordsSharingFirstHalf)
{
    struct Case {
        const char16_t *A, *B;
        bool Same;
    };
    const Case cases[] = {
        {u"abcdWXYZ", u"abcd1234", true},
        {u"abc", u"abz", true},         // bytes 61 00 62
        {u"abcdWXYZ", u"abcxWXYZ", false},
        {u"abcd", u"abcdef", false},     // different lengths hash different byte counts
        {u"\u00E9t\u00E9s", u"\u00E9tXY", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(StringToUTF8(c.A) + " / " + StringToUTF8(c.B));
        EXPECT_EQ(DerivePasswordKey(c.A, etAES256) == DerivePasswordKey(c.B, etAES256), c.Same);
    }
    const String hex = EncryptString(u"shared secret", u"abcdWXYZ", etAES192);
    EXPECT_EQ(DecryptString(hex, u"abcd1234", etAES192), u"shared secret");
}

// The chunked cipher as the streams drive it: 65,536-byte chunks, state carried across them, the last one final.
TEST(CVNCrypto, ChunkedCipher)
{
    TBytes plain(3 * TCVNAESCipher::ChunkSize + 100);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = uint8_t(i * 7 + 3);
    const TBytes key = DerivePasswordKey(u"chunks", etAES192);

    TCVNAESCipher encrypt(etAES192, key, true);
    TBytes whole = encrypt.ProcessAll(plain.data(), plain.size());
    ASSERT_EQ(whole.size(), plain.size() - 100 + 112);
    // The object starts over after a final chunk: the same input gives the same output.
    EXPECT_EQ(encrypt.ProcessAll(plain.data(), plain.size()), whole);

    // Chunk by chunk into a buffer of a chunk plus room, as a stream does.
    TBytes chunked;
    std::vector<uint8_t> buffer(TCVNAESCipher::MaxOutputSize(TCVNAESCipher::ChunkSize));
    for (size_t pos = 0; pos < plain.size(); pos += TCVNAESCipher::ChunkSize) {
        const size_t n = std::min(TCVNAESCipher::ChunkSize, plain.size() - pos);
        const size_t written = encrypt.Process(plain.data() + pos, n, pos + n == plain.size(), buffer.data());
        chunked.insert(chunked.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(written));
    }
    EXPECT_EQ(chunked, whole);

    auto hash = CreatePasswordHash(u"chunks");
    hash->DeriveKey(etAES192);
    TCVNAESCipher decrypt(*hash, false);
    EXPECT_EQ(decrypt.ProcessAll(whole.data(), whole.size()), plain);
    EXPECT_TRUE(decrypt.ProcessAll(nullptr, 0).empty());

    // A hash without a derived key cannot make a cipher.
    TCVNCryptoHash bare(htMD5);
    EXPECT_THROW(TCVNAESCipher(bare, true), Exception);
}
