// Byte buffers a thread keeps for reuse: which one a take hands out, and what is not kept.
#include <gtest/gtest.h>

#include <thread>

#include "foundation/cvnkeptbuffers.h"

namespace {

std::vector<uint8_t> WithCapacity(size_t ACapacity)
{
    std::vector<uint8_t> buffer;
    buffer.reserve(ACapacity);
    buffer.push_back(1);
    return buffer;
}

} // namespace

// Run on a thread of its own, so that buffers other tests of this process kept play no part.
TEST(CVNKeptBuffers, TakesHandOutTheLargestEmptyAndKeepAFewBoundedOnes)
{
    std::thread([] {
        EXPECT_EQ(TakeKeptBuffer().capacity(), 0u);
        for (const size_t capacity : {size_t(100), size_t(5000), size_t(300)})
            ReturnKeptBuffer(WithCapacity(capacity));
        // Too large to keep, and nothing to keep.
        ReturnKeptBuffer(WithCapacity((size_t(64) << 20) + 1));
        ReturnKeptBuffer(std::vector<uint8_t>());
        for (const size_t capacity : {size_t(5000), size_t(300), size_t(100), size_t(0)}) {
            const std::vector<uint8_t> buffer = TakeKeptBuffer();
            EXPECT_TRUE(buffer.empty());
            EXPECT_EQ(buffer.capacity(), capacity);
        }
        // At most eight are kept; the ninth given back goes.
        for (size_t i = 1; i <= 9; ++i)
            ReturnKeptBuffer(WithCapacity(i * 1000));
        size_t taken = 0;
        while (TakeKeptBuffer().capacity() > 0)
            ++taken;
        EXPECT_EQ(taken, 8u);
    }).join();
}
