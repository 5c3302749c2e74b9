// MD5 digest (RFC 1321).
#include "foundation/cvndigest.h"

#include <cstring>

#include "foundation/cvnstream.h"

namespace {

const uint8_t Padding[64] = {0x80};

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

const uint32_t T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

const int S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                   5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                   4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                   6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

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

void TCVNDigest::Init()
{
    FState[0] = 0x67452301;
    FState[1] = 0xefcdab89;
    FState[2] = 0x98badcfe;
    FState[3] = 0x10325476;
    FCount[0] = FCount[1] = 0;
    std::memset(FBuffer, 0, sizeof(FBuffer));
}

void TCVNDigest::Transform(const uint8_t* ABlock)
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(ABlock[i * 4]) | (uint32_t(ABlock[i * 4 + 1]) << 8) | (uint32_t(ABlock[i * 4 + 2]) << 16) |
               (uint32_t(ABlock[i * 4 + 3]) << 24);
    uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        switch (i / 16) {
        case 0: f = F(b, c, d); g = i; break;
        case 1: f = G(b, c, d); g = (5 * i + 1) % 16; break;
        case 2: f = H(b, c, d); g = (3 * i + 5) % 16; break;
        default: f = I(b, c, d); g = (7 * i) % 16; break;
        }
        const uint32_t next = b + Rotl(a + f + T[i] + x[g], S[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    FState[0] += a;
    FState[1] += b;
    FState[2] += c;
    FState[3] += d;
}

void TCVNDigest::Update(const uint8_t* AData, size_t ASize)
{
    size_t index = (FCount[0] >> 3) & 0x3F;
    const uint64_t bits = (uint64_t(FCount[1]) << 32 | FCount[0]) + uint64_t(ASize) * 8;
    FCount[0] = uint32_t(bits);
    FCount[1] = uint32_t(bits >> 32);
    const size_t partLen = 64 - index;
    size_t i = 0;
    if (ASize >= partLen) {
        std::memcpy(&FBuffer[index], AData, partLen);
        Transform(FBuffer);
        for (i = partLen; i + 63 < ASize; i += 64)
            Transform(AData + i);
        index = 0;
    }
    if (ASize > i)
        std::memcpy(&FBuffer[index], AData + i, ASize - i);
}

void TCVNDigest::Final()
{
    uint8_t bits[8];
    for (int i = 0; i < 4; ++i) {
        bits[i] = uint8_t(FCount[0] >> (8 * i));
        bits[i + 4] = uint8_t(FCount[1] >> (8 * i));
    }
    const size_t index = (FCount[0] >> 3) & 0x3F;
    const size_t padLen = index < 56 ? 56 - index : 120 - index;
    Update(Padding, padLen);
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
    TCVNDigest digest;
    digest.SetAsBytes(AData, ASize);
    return digest.FData;
}

void TCVNDigest::Save(TCVNStream& AStream) const { AStream.WriteBuffer(FData.data(), static_cast<int64_t>(FData.size())); }

void TCVNDigest::Load(TCVNStream& AStream)
{
    std::array<uint8_t, 16> data;
    AStream.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
    FData = data;
}
