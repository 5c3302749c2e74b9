// Containers: growth rule, string hash and CRC-32 register.
#include <gtest/gtest.h>

#include "foundation/cvnlists.h"

TEST(CVNLists, ComputeCapacity)
{
    EXPECT_EQ(ComputeCapacity(0, 1, 64), 64);
    EXPECT_EQ(ComputeCapacity(64, 65, 64), 128);
    EXPECT_EQ(ComputeCapacity(256, 257, 64), 384);
    EXPECT_EQ(ComputeCapacity(0, 64, 64), 64);
    EXPECT_EQ(RoundUpToMultiple(17, 8), 24);
}

TEST(CVNLists, HashAndCRC)
{
    EXPECT_EQ(HashString(u""), 0xFFFFFFFFu);
    // One character feeds two bytes, high byte first.
    const uint8_t bytes[] = {0x00, 0x41};
    EXPECT_EQ(HashString(u"A"), UpdateCRC32(0xFFFFFFFFu, bytes, 2));
    EXPECT_EQ(UpdateCRC32(0xFFFFFFFFu, "abc", 3), 0xCADBBE3Du);
    EXPECT_EQ(UpdateCRC32(0xFFFFFFFFu, "", 0), 0xFFFFFFFFu);
}
