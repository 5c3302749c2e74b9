// ISAM engine memory for cached blocks: the process's cached records and pages come from 2 MB chunks that ask the
// kernel for huge pages. A walk along an index reads records that lie anywhere in the cache, and with ordinary 4 KB
// pages nearly every one of them costs a miss of the processor's address translation besides the miss of the data;
// a huge page covers 512 times as much memory per translation.
#pragma once

#include <cstddef>

namespace osprax {

// Memory of at least ASize bytes aligned to 64 (a cache line). Small sizes come from chunks of slots of one size;
// larger ones, and any request when no chunk can be mapped, from the ordinary heap. Throws std::bad_alloc.
// Thread-safe.
void* AllocateBlockMemory(size_t ASize);
// Gives back memory from AllocateBlockMemory (nullptr is ignored). A chunk whose slots are all free goes back to the
// system unless it is the last one of its size.
void FreeBlockMemory(void* AMemory) noexcept;

} // namespace osprax
