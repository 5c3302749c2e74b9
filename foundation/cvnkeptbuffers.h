// Byte buffers a thread reuses for large transient work (a commit's journal image, the runs its flush writes, the
// before-images it reads): such buffers run to megabytes, and memory of that size freshly allocated comes from the
// system each time, a page fault (and the kernel's clearing of the page) per page touched.
#pragma once

#include <cstdint>
#include <vector>

// An empty buffer, with the capacity of one given back before on this thread when there is one (the largest kept).
std::vector<uint8_t> TakeKeptBuffer();
// Keeps the buffer for this thread's next take: a few of them, none larger than a bound; others are freed.
void ReturnKeptBuffer(std::vector<uint8_t>&& ABuffer);

// A taken buffer given back when it goes.
class TCVNKeptBuffer {
public:
    TCVNKeptBuffer() : Bytes(TakeKeptBuffer()) {}
    ~TCVNKeptBuffer() { ReturnKeptBuffer(std::move(Bytes)); }
    TCVNKeptBuffer(const TCVNKeptBuffer&) = delete;
    TCVNKeptBuffer& operator=(const TCVNKeptBuffer&) = delete;

    std::vector<uint8_t> Bytes;
};
