// Blowfish core: the published ECB and key-length vectors, the published CBC vector, and CBC against nettle.
#include <gtest/gtest.h>

#include <nettle/blowfish.h>
#include <nettle/cbc.h>

#include <random>
#include <string>

#include "foundation/cvnblowfish.h"
#include "foundation/cvnexception.h"
#include "foundation/cvnstring.h"

namespace {

// Checks the Blowfish cipher against fixed vectors and against nettle's implementation of the same
// cipher. Hex turns hex text into key and data bytes, and ToHex turns results back into text for
// comparison with the tables. The ECB and CBC calls work in place, so a decryption that follows an
// encryption starts from the cipher bytes in the same buffer. CBC also carries its state in a
// chain block that the caller owns and must set to the initial vector before a new message.
TBytes Hex(std::string_view AText)
{
    TBytes bytes;
    // Malformed text is recorded as a test failure, but the function carries on and returns what
    // the buffer holds.
    EXPECT_TRUE(HexToBytes(ASCIIToString(AText), bytes)) << AText;
    return bytes;
}

// Results are compared as strings, so the digits must come out in upper case like those in the
// tables.
std::string ToHex(const uint8_t* AData, size_t ASize)
{
    return StringToUTF8(BytesToHex(AData, ASize));
}

// One single-block case; each field is 16 hex digits, that is 8 bytes.
struct TECBVector {
    const char* Key;
    const char* Plain;
    const char* Cipher;
};

// Eric Young's test set (8-byte keys).
const TECBVector ECBVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

// The same set's key-length vectors: the first n bytes of one key, n = 1..24, over one plain block.
const char* const KeyLengthVectors[] = {
    "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05", "B39E44481BDB1E6E",
    "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82", "15750E7A4F4EC577", "122BA70B3AB64AE0",
    "3A833C9AFFC537F6", "9409DA87A90F6BF2", "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F",
    "93142887EE3BE15C", "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
    "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
};

} // namespace

TEST(CVNBlowfish, PublishedECBVectors)
{
    for (const auto& v : ECBVectors) {
        const TBytes key = Hex(v.Key);
        TBytes block = Hex(v.Plain);
        TCVNBlowfish cipher(key.data(), key.size());
        // The return value is the number of bytes processed, here the one whole block.
        EXPECT_EQ(cipher.EncryptECB(block.data(), block.size()), 8u);
        EXPECT_EQ(ToHex(block.data(), 8), v.Cipher) << "key " << v.Key;
        // The block now holds the cipher bytes, so decrypting it with the same key object must
        // bring the plain bytes back.
        cipher.DecryptECB(block.data(), block.size());
        EXPECT_EQ(ToHex(block.data(), 8), v.Plain) << "key " << v.Key;
    }
}

TEST(CVNBlowfish, PublishedKeyLengthVectors)
{
    const TBytes key = Hex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
    for (size_t n = 1; n <= 24; ++n) {
        TBytes block = Hex("FEDCBA9876543210");
        // Only the first n bytes of the key are used: n = 1 takes F0, n = 2 takes F0E1. The table
        // counts from zero, hence n - 1 below.
        TCVNBlowfish cipher(key.data(), n);
        // Source and destination are the same block, so this also requires EncryptBlock to allow
        // them to overlap completely.
        cipher.EncryptBlock(block.data(), block.data());
        EXPECT_EQ(ToHex(block.data(), 8), KeyLengthVectors[n - 1]) << "key length " << n;
    }
}

TEST(CVNBlowfish, PublishedCBCVector)
{
    const TBytes key = Hex("0123456789ABCDEFF0E1D2C3B4A59687");
    TCVNBlowfish cipher(key.data(), key.size());
    // "7654321 Now is the time for " and its terminating zero, padded with zeros to 32 bytes.
    TBytes data = Hex("37363534333231204E6F77206973207468652074696D6520666F722000000000");
    TCVNBlowfish::TBlock chain;
    const TBytes iv = Hex("FEDCBA9876543210");
    // The vector must be exactly as long as the chain block, since the copy does no bounds check
    // of its own.
    std::copy(iv.begin(), iv.end(), chain.begin());
    EXPECT_EQ(cipher.EncryptCBC(data.data(), data.size(), chain), 32u);
    EXPECT_EQ(ToHex(data.data(), data.size()), "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC");
    // The call leaves the last cipher block in the chain, which is the final 16 digits of the
    // result above; a following call would continue the message from there.
    EXPECT_EQ(ToHex(chain.data(), 8), "59F1652BD5FF92CC");
}

// Random keys of every allowed length and random buffers: CBC (and ECB) agree with nettle, a chain split over two
// calls equals one call, decryption restores the plain bytes, and a trailing partial block stays as it is.
TEST(CVNBlowfish, CBCAgreesWithNettle)
{
    // The seed is fixed, so every run uses the same keys and buffers and a failure can be
    // repeated.
    std::mt19937 random(20240611);
    for (size_t keyLength = 1; keyLength <= TCVNBlowfish::MaxKeyLength; ++keyLength) {
        TBytes key(keyLength);
        for (auto& b : key)
            b = uint8_t(random());
        // One to 40 whole blocks plus 0 to 7 spare bytes, so 8 to 327 bytes; a length of 45 gives
        // a whole part of 40.
        const size_t length = 8 * (1 + random() % 40) + random() % 8;
        const size_t whole = length - length % 8;
        TBytes plain(length);
        for (auto& b : plain)
            b = uint8_t(random());
        TCVNBlowfish::TBlock iv{};
        if (keyLength % 2 == 1) // odd lengths keep the zero vector that the engines use
            for (auto& b : iv)
                b = uint8_t(random());

        blowfish_ctx ctx;
        blowfish_set_key(&ctx, keyLength, key.data());
        // nettle takes only multiples of the block size, so the reference covers the whole blocks
        // and leaves the spare bytes out.
        TBytes expected(whole);
        // cbc_encrypt overwrites the vector it is given, so it works on a copy and iv stays intact
        // for the cipher under test.
        TCVNBlowfish::TBlock nettleIV = iv;
        // The cast is needed because cbc_encrypt expects a function taking an untyped context
        // pointer, while blowfish_encrypt declares its own context type.
        cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(blowfish_encrypt), BLOWFISH_BLOCK_SIZE,
                    nettleIV.data(), whole, expected.data(), plain.data());
        TBytes expectedECB(whole);
        blowfish_encrypt(&ctx, whole, expectedECB.data(), plain.data());

        TCVNBlowfish cipher(key.data(), keyLength);
        TBytes data = plain;
        TCVNBlowfish::TBlock chain = iv;
        // The split must fall on a block boundary, or the first call would leave a partial block
        // unencrypted in the middle. It ranges from 0 to the whole part inclusive, so either call
        // may have no block to process.
        const size_t split = 8 * (random() % (whole / 8 + 1));
        EXPECT_EQ(cipher.EncryptCBC(data.data(), split, chain), split);
        // The second call also receives the spare bytes but must not count them: with length 45
        // and split 16 it gets 29 bytes and returns 24.
        EXPECT_EQ(cipher.EncryptCBC(data.data() + split, length - split, chain), whole - split);
        EXPECT_EQ(TBytes(data.begin(), data.begin() + whole), expected) << "key length " << keyLength;
        EXPECT_EQ(TBytes(data.begin() + whole, data.end()), TBytes(plain.begin() + whole, plain.end()));
        // There is at least one whole block, so stepping back 8 bytes from the end of the
        // reference is valid.
        EXPECT_EQ(TBytes(chain.begin(), chain.end()), TBytes(expected.end() - 8, expected.end()));

        // Encryption moved the chain on to the last cipher block, so decryption has to start again
        // from the original vector.
        chain = iv;
        EXPECT_EQ(cipher.DecryptCBC(data.data(), length, chain), whole);
        // The whole buffer is compared, so the spare bytes must have survived both directions
        // unchanged.
        EXPECT_EQ(data, plain);

        // ECB needs no chain, but it gets the same uneven length and must likewise pass over the
        // spare bytes.
        TBytes ecb = plain;
        cipher.EncryptECB(ecb.data(), ecb.size());
        EXPECT_EQ(TBytes(ecb.begin(), ecb.begin() + whole), expectedECB);
        cipher.DecryptECB(ecb.data(), ecb.size());
        EXPECT_EQ(ecb, plain);
    }
}

TEST(CVNBlowfish, KeyLengthOutOfRange)
{
    // 57 bytes is one more than the longest key accepted, so this one buffer serves every length
    // tried here.
    const TBytes key(57, 1);
    TCVNBlowfish cipher;
    EXPECT_THROW(cipher.SetKey(key.data(), 0), Exception);
    try {
        cipher.SetKey(key.data(), 57);
        // Reached only if SetKey accepts the length; FAIL records the failure and returns from the
        // test, so the handler below is not involved.
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Invalid Blowfish key length (57)");
    }
    // After two refusals the same object must still accept a key, here one of the greatest allowed
    // length.
    EXPECT_NO_THROW(cipher.SetKey(key.data(), 56));
}
