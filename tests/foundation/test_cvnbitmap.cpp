// Bit sets and the MD5 digest.
#include <gtest/gtest.h>

#include "foundation/cvnbitmap.h"
#include "foundation/cvndigest.h"

// Checks the digest and bitmap classes against known answers and against their own alternative
// routes. The digest tests feed text or raw bytes to a TCVNDigest and read the result as
// upper-case hex, as raw data or through Compare, so that the input routes are shown to agree. The
// bitmap tests number bits from 1 and drive the searches through an in-out position that moves to
// the bit found. Each test builds its own objects, so no state passes between tests.
TEST(CVNDigest, RFC1321Suite)
{
    struct Case {
        const char* input;
        const char16_t* digest;
    } cases[] = {
        {"", u"D41D8CD98F00B204E9800998ECF8427E"},
        {"a", u"0CC175B9C0F1B6A831C399E269772661"},
        {"abc", u"900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", u"F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", u"C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", u"D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         u"57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& c : cases) {
        TCVNDigest digest;
        digest.SetAsAnsiString(c.input);
        EXPECT_EQ(digest.AsString(), c.digest) << c.input;
    }
    // Many blocks.
    TCVNDigest million;
    // A million bytes is exactly 15625 blocks of 64, so the padding needs a further block of its
    // own.
    million.SetAsAnsiString(std::string(1000000, 'a'));
    EXPECT_EQ(million.AsString(), u"7707D6AE4E027C70EEA2A935C2296F21");
}

// Compute hands large buffers to another transform: both sides of that size give the digest the streaming one does.
TEST(CVNDigest, ComputeAgreesWithTheStreamingDigestAtEverySize)
{
    std::string bytes(70000, '\0');
    // The step 131 is odd, so the pattern repeats only after 256 bytes and neighbouring 64-byte
    // blocks differ; swapping or skipping one changes the data hashed.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    // Besides the sizes around 16384, 0 covers empty input, 65536 ends on a block boundary and
    // 70000 leaves 48 bytes over.
    for (size_t len : {0u, 1u, 16383u, 16384u, 16385u, 65536u, 70000u}) {
        TCVNDigest streamed;
        streamed.SetAsBytes(bytes.data(), len);
        EXPECT_EQ(TCVNDigest::Compute(bytes.data(), len), streamed.Data()) << len;
    }
    TCVNDigest million;
    const std::string as(1000000, 'a');
    // SetData takes finished digest bytes, not input to hash, so AsString only formats what
    // Compute returned.
    million.SetData(TCVNDigest::Compute(as.data(), as.size()).data());
    EXPECT_EQ(million.AsString(), u"7707D6AE4E027C70EEA2A935C2296F21");
}

TEST(CVNDigest, TextHashesItsUTF16LEBytes)
{
    TCVNDigest wide, bytes;
    wide.SetAsString(u"ab");
    const uint8_t raw[] = {'a', 0, 'b', 0};
    bytes.SetAsBytes(raw, sizeof(raw));
    EXPECT_TRUE(wide.Compare(bytes));
    TCVNDigest ansi;
    ansi.SetAsAnsiString("ab");
    EXPECT_FALSE(wide.Compare(ansi));

    // Lengths around the 56-byte padding boundary and across blocks.
    for (size_t len : {55u, 56u, 63u, 64u, 65u, 1000u}) {
        // At 55 bytes the marker byte and the 8-byte length just fill one block (55 + 1 + 8 = 64);
        // at 56 the length spills into a second.
        std::string text(len, 'x');
        TCVNDigest one, two;
        one.SetAsAnsiString(text);
        two.SetAsBytes(text.data(), text.size());
        EXPECT_TRUE(one.Compare(two));
        EXPECT_EQ(one.AsBytes().size(), 16u);
    }
    TCVNDigest copy;
    copy.Assign(wide);
    EXPECT_EQ(copy.AsString(), wide.AsString());
}

TEST(CVNBitmap, ClearSearchRespectsBitCount)
{
    TCVNBitmap map;
    map.SetBitCount(40);
    map.SetBits();
    EXPECT_EQ(map.TotalBitsSet(), 40);
    int n = 0;
    // Bits 1 to 40 are all set, so the search must fail and leave n alone rather than report
    // position 41, which is outside the map.
    EXPECT_FALSE(map.NextBitClear(n));
    EXPECT_EQ(n, 0);
    map.SetBitCount(64);
    n = 0;
    ASSERT_TRUE(map.NextBitClear(n));
    EXPECT_EQ(n, 41);
}

TEST(CVNBitmap, EmptyMapSearches)
{
    TCVNBitmap map;
    map.SetBitCount(100);
    // The start position is exclusive: 0 lies before the first bit, 1 has nothing below it, and
    // 101 lets the backward search report bit 100 itself.
    int n = 0;
    EXPECT_FALSE(map.NextBitSet(n));
    n = 1;
    EXPECT_FALSE(map.PriorBitSet(n));
    n = 101;
    ASSERT_TRUE(map.PriorBitClear(n));
    EXPECT_EQ(n, 100);
}

TEST(CVNBitmap, ShrinkingClearsBitsAbove)
{
    TCVNBitmap map;
    map.SetBitCount(64);
    map.SetBits();
    // Shrinking has to erase bits 41 to 64; if they were merely hidden, growing back would give a
    // total of 64.
    map.SetBitCount(40);
    map.SetBitCount(64);
    EXPECT_EQ(map.TotalBitsSet(), 40);
    for (int bit = 41; bit <= 64; ++bit)
        EXPECT_FALSE(map.BitSet(bit)) << bit;
}

TEST(CVNBitmap, SearchesAcrossWords)
{
    TCVNBitmap map;
    map.SetBitCount(200);
    for (int bit : {1, 32, 33, 64, 65, 150, 200})
        map.SetBit(bit);
    std::vector<int> found;
    int n = 0;
    // Each hit is the next exclusive start, so the loop moves on without adjusting n and ends when
    // the search returns false.
    while (map.NextBitSet(n))
        found.push_back(n);
    EXPECT_EQ(found, (std::vector<int>{1, 32, 33, 64, 65, 150, 200}));
    found.clear();
    n = 201;
    while (map.PriorBitSet(n))
        found.push_back(n);
    EXPECT_EQ(found, (std::vector<int>{200, 150, 65, 64, 33, 32, 1}));

    // Runs of consecutive set bits, limited by MaxBits.
    map.ClearBits();
    for (int bit = 10; bit <= 20; ++bit)
        map.SetBit(bit);
    // Bit 10 is already counted, so count starts at 1; adding 11 to 14 reaches the limit of 5.
    n = 10;
    int count = 1;
    EXPECT_TRUE(map.NextBitsSet(n, count, 5));
    EXPECT_EQ(n, 14);
    EXPECT_EQ(count, 5);
    n = 20;
    count = 1;
    EXPECT_TRUE(map.PriorBitsSet(n, count, 100));
    EXPECT_EQ(n, 10);
    EXPECT_EQ(count, 11);
    // Bit 21 is clear, so no run continues upwards from 20.
    n = 20;
    count = 0;
    EXPECT_FALSE(map.NextBitsSet(n, count, 100));
}

TEST(CVNBitmap, CombinationsKeepEdgeClear)
{
    TCVNBitmap a, b;
    a.SetBitCount(40);
    b.SetBitCount(40);
    a.SetBit(3);
    a.SetBit(40);
    b.SetBit(3);
    b.SetBit(7);
    TCVNBitmap c;
    c.Assign(a);
    c.AndBits(b);
    EXPECT_EQ(c.TotalBitsSet(), 1);
    c.Assign(a);
    c.OrBits(b);
    EXPECT_EQ(c.TotalBitsSet(), 3);
    // The union is 3, 7 and 40; XOR with 3 and 7 leaves only 40.
    c.XorBits(b);
    EXPECT_EQ(c.TotalBitsSet(), 1);
    EXPECT_TRUE(c.BitSet(40));
    // Inverting must stay within the 40 bits: 39 become set, and growing to 64 must reveal no
    // more.
    c.NotBits();
    EXPECT_EQ(c.TotalBitsSet(), 39);
    c.SetBitCount(64);
    EXPECT_EQ(c.TotalBitsSet(), 39);
}
