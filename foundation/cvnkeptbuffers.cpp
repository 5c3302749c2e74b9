#include "foundation/cvnkeptbuffers.h"

#include <cstddef>
#include <utility>

namespace {

// At most this many buffers are kept, none larger than KeptCapacityLimit bytes.
constexpr size_t KeptBuffers = 8;
constexpr size_t KeptCapacityLimit = size_t(64) << 20;

std::vector<std::vector<uint8_t>>& ThreadBuffers()
{
    thread_local std::vector<std::vector<uint8_t>> kept;
    return kept;
}

} // namespace

std::vector<uint8_t> TakeKeptBuffer()
{
    std::vector<std::vector<uint8_t>>& kept = ThreadBuffers();
    if (kept.empty())
        return {};
    std::vector<uint8_t> buffer = std::move(kept.back());
    kept.pop_back();
    return buffer;
}

void ReturnKeptBuffer(std::vector<uint8_t>&& ABuffer)
{
    std::vector<std::vector<uint8_t>>& kept = ThreadBuffers();
    if (ABuffer.capacity() == 0 || ABuffer.capacity() > KeptCapacityLimit || kept.size() >= KeptBuffers)
        return;
    ABuffer.clear();
    kept.push_back(std::move(ABuffer));
}
