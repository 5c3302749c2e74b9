// ISAM engine memory for cached blocks: the process's cached records and pages come from 2 MB chunks of slots of one
// size. A walk along an index reads records that lie anywhere in the cache; packed densely, without the heap's
// per-allocation header, and each starting on a cache line, a record and its buffer object take fewer cache lines
// and fewer pages of address translation than on the heap.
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
