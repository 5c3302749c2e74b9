// MD5 digest (RFC 1321).
#include "foundation/cvndigest.h"

#include <cstring>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "foundation/cvnstream.h"

namespace {

// From this size on Compute hands the bytes to OpenSSL's MD5, whose assembly transform runs about 10 % faster than
// the one below; for smaller buffers setting up its context costs more than that gains.
constexpr size_t LibraryDigestSize = 16384;

// Final takes between 1 and 64 bytes from the start of this array: the 0x80 marker and then zeros.
// The longest padding, for 56 buffered bytes, uses it in full.
const uint8_t Padding[64] = {0x80};

// n must lie between 1 and 31, as a shift by 32 is undefined for a 32-bit value. The steps below
// use 4 to 23.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The mixing functions of the four rounds, working bit by bit. F picks y where x is 1 and z
// elsewhere; G picks x where z is 1 and y elsewhere.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// One constant per step, indexed by the last argument of CVN_MD5_STEP. A change in order or value
// gives digests that are no longer MD5.
const uint32_t T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Writes the low byte first whatever the host's byte order, so the digest of a text is the same
// everywhere: "A" gives 41 00. Characters outside the basic plane go in as their two surrogates.
std::string Utf16LEBytes(std::u16string_view AValue)
{
    std::string bytes;
    bytes.reserve(AValue.size() * 2);
    for (char16_t c : AValue) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

} // namespace

// Has to run before the first Update of every message, because Final leaves the working state
// zeroed rather than at these start values. FData, the last finished digest, is left alone.
void TCVNDigest::Init()
{
    FState[0] = 0x67452301;
    FState[1] = 0xefcdab89;
    FState[2] = 0x98badcfe;
    FState[3] = 0x10325476;
    FCount[0] = FCount[1] = 0;
    std::memset(FBuffer, 0, sizeof(FBuffer));
}

// One block, its 64 steps written out: each step's message word and rotation are constants, so the compiler keeps
// the state in registers and rotates by immediates (a loop over the step tables cost about twice as much, and the
// ISAM engine's journals digest megabytes per commit).
void TCVNDigest::Transform(const uint8_t* ABlock)
{
    uint32_t x[16];
    // Assembles each word from bytes, lowest first, so neither host byte order nor the alignment
    // of ABlock matters: 01 02 03 04 becomes 0x04030201.
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(ABlock[i * 4]) | (uint32_t(ABlock[i * 4 + 1]) << 8) | (uint32_t(ABlock[i * 4 + 2]) << 16) |
               (uint32_t(ABlock[i * 4 + 3]) << 24);
    uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3];
#define CVN_MD5_STEP(FN, A, B, C, D, K, R, I) A = B + Rotl(A + FN(B, C, D) + T[I] + x[K], R)
    CVN_MD5_STEP(F, a, b, c, d, 0, 7, 0);
    CVN_MD5_STEP(F, d, a, b, c, 1, 12, 1);
    CVN_MD5_STEP(F, c, d, a, b, 2, 17, 2);
    CVN_MD5_STEP(F, b, c, d, a, 3, 22, 3);
    CVN_MD5_STEP(F, a, b, c, d, 4, 7, 4);
    CVN_MD5_STEP(F, d, a, b, c, 5, 12, 5);
    CVN_MD5_STEP(F, c, d, a, b, 6, 17, 6);
    CVN_MD5_STEP(F, b, c, d, a, 7, 22, 7);
    CVN_MD5_STEP(F, a, b, c, d, 8, 7, 8);
    CVN_MD5_STEP(F, d, a, b, c, 9, 12, 9);
    CVN_MD5_STEP(F, c, d, a, b, 10, 17, 10);
    CVN_MD5_STEP(F, b, c, d, a, 11, 22, 11);
    CVN_MD5_STEP(F, a, b, c, d, 12, 7, 12);
    CVN_MD5_STEP(F, d, a, b, c, 13, 12, 13);
    CVN_MD5_STEP(F, c, d, a, b, 14, 17, 14);
    CVN_MD5_STEP(F, b, c, d, a, 15, 22, 15);
    // The second round takes word (5 * step + 1) mod 16: step 16 gives 81 mod 16 = 1 and step 17
    // gives 86 mod 16 = 6. This checks a line against its step number.
    CVN_MD5_STEP(G, a, b, c, d, 1, 5, 16);
    CVN_MD5_STEP(G, d, a, b, c, 6, 9, 17);
    CVN_MD5_STEP(G, c, d, a, b, 11, 14, 18);
    CVN_MD5_STEP(G, b, c, d, a, 0, 20, 19);
    CVN_MD5_STEP(G, a, b, c, d, 5, 5, 20);
    CVN_MD5_STEP(G, d, a, b, c, 10, 9, 21);
    CVN_MD5_STEP(G, c, d, a, b, 15, 14, 22);
    CVN_MD5_STEP(G, b, c, d, a, 4, 20, 23);
    CVN_MD5_STEP(G, a, b, c, d, 9, 5, 24);
    CVN_MD5_STEP(G, d, a, b, c, 14, 9, 25);
    CVN_MD5_STEP(G, c, d, a, b, 3, 14, 26);
    CVN_MD5_STEP(G, b, c, d, a, 8, 20, 27);
    CVN_MD5_STEP(G, a, b, c, d, 13, 5, 28);
    CVN_MD5_STEP(G, d, a, b, c, 2, 9, 29);
    CVN_MD5_STEP(G, c, d, a, b, 7, 14, 30);
    CVN_MD5_STEP(G, b, c, d, a, 12, 20, 31);
    // The third round takes word (3 * step + 5) mod 16: step 32 gives 101 mod 16 = 5.
    CVN_MD5_STEP(H, a, b, c, d, 5, 4, 32);
    CVN_MD5_STEP(H, d, a, b, c, 8, 11, 33);
    CVN_MD5_STEP(H, c, d, a, b, 11, 16, 34);
    CVN_MD5_STEP(H, b, c, d, a, 14, 23, 35);
    CVN_MD5_STEP(H, a, b, c, d, 1, 4, 36);
    CVN_MD5_STEP(H, d, a, b, c, 4, 11, 37);
    CVN_MD5_STEP(H, c, d, a, b, 7, 16, 38);
    CVN_MD5_STEP(H, b, c, d, a, 10, 23, 39);
    CVN_MD5_STEP(H, a, b, c, d, 13, 4, 40);
    CVN_MD5_STEP(H, d, a, b, c, 0, 11, 41);
    CVN_MD5_STEP(H, c, d, a, b, 3, 16, 42);
    CVN_MD5_STEP(H, b, c, d, a, 6, 23, 43);
    CVN_MD5_STEP(H, a, b, c, d, 9, 4, 44);
    CVN_MD5_STEP(H, d, a, b, c, 12, 11, 45);
    CVN_MD5_STEP(H, c, d, a, b, 15, 16, 46);
    CVN_MD5_STEP(H, b, c, d, a, 2, 23, 47);
    // The fourth round takes word (7 * step) mod 16: step 49 gives 343 mod 16 = 7.
    CVN_MD5_STEP(I, a, b, c, d, 0, 6, 48);
    CVN_MD5_STEP(I, d, a, b, c, 7, 10, 49);
    CVN_MD5_STEP(I, c, d, a, b, 14, 15, 50);
    CVN_MD5_STEP(I, b, c, d, a, 5, 21, 51);
    CVN_MD5_STEP(I, a, b, c, d, 12, 6, 52);
    CVN_MD5_STEP(I, d, a, b, c, 3, 10, 53);
    CVN_MD5_STEP(I, c, d, a, b, 10, 15, 54);
    CVN_MD5_STEP(I, b, c, d, a, 1, 21, 55);
    CVN_MD5_STEP(I, a, b, c, d, 8, 6, 56);
    CVN_MD5_STEP(I, d, a, b, c, 15, 10, 57);
    CVN_MD5_STEP(I, c, d, a, b, 6, 15, 58);
    CVN_MD5_STEP(I, b, c, d, a, 13, 21, 59);
    CVN_MD5_STEP(I, a, b, c, d, 4, 6, 60);
    CVN_MD5_STEP(I, d, a, b, c, 11, 10, 61);
    CVN_MD5_STEP(I, c, d, a, b, 2, 15, 62);
    CVN_MD5_STEP(I, b, c, d, a, 9, 21, 63);
#undef CVN_MD5_STEP
    // Adding to the old state instead of replacing it chains the blocks, so they must be
    // transformed in message order.
    FState[0] += a;
    FState[1] += b;
    FState[2] += c;
    FState[3] += d;
}

void TCVNDigest::Update(const uint8_t* AData, size_t ASize)
{
    // FCount holds the message length in bits, low word first; the bytes waiting in FBuffer follow
    // from it and are not stored separately. Read this before the count is raised.
    size_t index = (FCount[0] >> 3) & 0x3F;
    // Summed in 64 bits so that a carry out of the low word reaches FCount[1].
    const uint64_t bits = (uint64_t(FCount[1]) << 32 | FCount[0]) + uint64_t(ASize) * 8;
    FCount[0] = uint32_t(bits);
    FCount[1] = uint32_t(bits >> 32);
    const size_t partLen = 64 - index;
    size_t i = 0;
    // With 10 bytes waiting and 100 arriving, 54 complete the buffered block, no whole block
    // follows, and the last 46 go to the start of FBuffer. The count then stands for 110 bytes,
    // and 110 mod 64 is again 46.
    if (ASize >= partLen) {
        std::memcpy(&FBuffer[index], AData, partLen);
        Transform(FBuffer);
        // The condition holds while at least 64 bytes remain; these blocks are read straight from
        // the caller's memory without passing through FBuffer.
        for (i = partLen; i + 63 < ASize; i += 64)
            Transform(AData + i);
        index = 0;
    }
    // Skips the copy when nothing is left, so an empty update never passes AData to memcpy.
    if (ASize > i)
        std::memcpy(&FBuffer[index], AData + i, ASize - i);
}

void TCVNDigest::Final()
{
    // The length is saved first because the padding goes through Update, which counts it as well.
    uint8_t bits[8];
    for (int i = 0; i < 4; ++i) {
        bits[i] = uint8_t(FCount[0] >> (8 * i));
        bits[i + 4] = uint8_t(FCount[1] >> (8 * i));
    }
    const size_t index = (FCount[0] >> 3) & 0x3F;
    // Pads to 8 bytes short of a block boundary. With 3 bytes waiting it is 53, and the length
    // completes one block; with 60 there is no room left for the length, so 60 more bytes carry it
    // into a second block.
    const size_t padLen = index < 56 ? 56 - index : 120 - index;
    Update(Padding, padLen);
    // These 8 bytes fill the block exactly and so trigger the last Transform; FState is not the
    // digest before that.
    Update(bits, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            FData[i * 4 + j] = uint8_t(FState[i] >> (8 * j));
    // The working state is not kept once the digest is finished.
    std::memset(FState, 0, sizeof(FState));
    FCount[0] = FCount[1] = 0;
    std::memset(FBuffer, 0, sizeof(FBuffer));
}

void TCVNDigest::SetAsBytes(const void* AData, size_t ASize)
{
    Init();
    Update(static_cast<const uint8_t*>(AData), ASize);
    Final();
}

// Digests two bytes per UTF-16 unit, so "A" here (41 00) and "A" through SetAsAnsiString (41) give
// different digests.
void TCVNDigest::SetAsString(std::u16string_view AValue)
{
    const std::string bytes = Utf16LEBytes(AValue);
    SetAsBytes(bytes.data(), bytes.size());
}

void TCVNDigest::SetAsWideString(std::u16string_view AValue) { SetAsString(AValue); }

void TCVNDigest::SetAsAnsiString(std::string_view AValue) { SetAsBytes(AValue.data(), AValue.size()); }

String TCVNDigest::AsString() const { return BytesToHex(FData.data(), FData.size()); }

std::string TCVNDigest::AsAnsiString() const { return StringToUTF8(AsString()); }

TBytes TCVNDigest::AsBytes() const { return TBytes(FData.begin(), FData.end()); }

std::array<uint8_t, 16> TCVNDigest::Compute(const void* AData, size_t ASize)
{
    if (ASize >= LibraryDigestSize) {
        // The library's MD5 is looked up on each call (nothing of it is kept that could outlive its clean-up at the
        // process's exit); where it has none (a FIPS-only configuration, or after that clean-up), the digest is
        // computed below instead.
        std::array<uint8_t, 16> result{};
        unsigned int length = 0;
        // The length test accepts the library's result only if it filled all 16 bytes; otherwise
        // control falls through to the code below, which overwrites nothing the caller has seen.
        if (EVP_Digest(AData, ASize, result.data(), &length, EVP_md5(), nullptr) == 1 && length == result.size())
            return result;
        // The failure has been dealt with, so its entry must not stay queued for a later
        // GetCryptoErrorMessage to report.
        ERR_clear_error();
    }
    TCVNDigest digest;
    digest.SetAsBytes(AData, ASize);
    return digest.FData;
}

// Writes the 16 raw bytes with no length or type before them; Load relies on exactly that layout.
void TCVNDigest::Save(TCVNStream& AStream) const { AStream.WriteBuffer(FData.data(), static_cast<int64_t>(FData.size())); }

void TCVNDigest::Load(TCVNStream& AStream)
{
    // Read into a local first, so that FData keeps its old digest if ReadBuffer throws.
    std::array<uint8_t, 16> data;
    AStream.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
    FData = data;
}
