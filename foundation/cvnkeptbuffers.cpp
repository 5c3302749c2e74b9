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
    // The largest one: a task takes its buffers in the same order each time, its largest need usually first, and a
    // buffer that is too small grows by moving its bytes into fresh memory.
    size_t largest = 0;
    for (size_t i = 1; i < kept.size(); ++i)
        if (kept[i].capacity() > kept[largest].capacity())
            largest = i;
    std::vector<uint8_t> buffer = std::move(kept[largest]);
    if (largest + 1 < kept.size())
        kept[largest] = std::move(kept.back());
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
