// ISAM engine memory for cached blocks: slots of one size in 2 MB chunks, one list of chunks with a free slot per size
// (sizes in steps of a cache line), and a registry of the chunks so that freeing tells them from ordinary heap memory.
#include "osprax/storage/ospraxen_blockmemory.h"

#include <pthread.h>
#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_set>

#if defined(__SANITIZE_ADDRESS__)
#define OSPRAX_BLOCK_MEMORY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSPRAX_BLOCK_MEMORY_ASAN 1
#endif
#endif

#ifdef OSPRAX_BLOCK_MEMORY_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace osprax {

namespace {

constexpr size_t ChunkSize = size_t(2) << 20;
constexpr size_t SlotAlign = 64;
// Above this a request goes to the heap: a chunk holds at least 127 slots of this size.
constexpr size_t MaxSlotSize = 16384;
constexpr size_t SizeCount = MaxSlotSize / SlotAlign;

// Sanitized builds keep free slots poisoned (a use after free is caught as on the heap) and have the chunks scanned
// for pointers to heap memory (a grown block's bytes are held only by its buffer object).
void Poison(void* AMemory, size_t ASize)
{
#ifdef OSPRAX_BLOCK_MEMORY_ASAN
    ASAN_POISON_MEMORY_REGION(AMemory, ASize);
#else
    (void)AMemory;
    (void)ASize;
#endif
}

void Unpoison(void* AMemory, size_t ASize)
{
#ifdef OSPRAX_BLOCK_MEMORY_ASAN
    ASAN_UNPOISON_MEMORY_REGION(AMemory, ASize);
#else
    (void)AMemory;
    (void)ASize;
#endif
}

// The head of a chunk, in its first cache line; the slots follow.
struct TChunk {
    size_t SlotSize;
    size_t Live;
    // Free slots given back, linked through their first word.
    void* FreeSlot;
    // The slots never handed out start here.
    char* Unused;
    // The chunks of this size with a free slot.
    TChunk* Prev;
    TChunk* Next;
    bool Listed;
};
static_assert(sizeof(TChunk) <= SlotAlign);

char* FirstSlot(TChunk* AChunk)
{
    return reinterpret_cast<char*>(AChunk) + SlotAlign;
}

char* ChunkEnd(TChunk* AChunk)
{
    return reinterpret_cast<char*>(AChunk) + ChunkSize;
}

struct TArena {
    std::mutex Lock;
    std::array<TChunk*, SizeCount> WithRoom{};
    std::array<size_t, SizeCount> Chunks{};
    std::unordered_set<uintptr_t> Bases;

    void List(TChunk* AChunk)
    {
        TChunk*& head = WithRoom[AChunk->SlotSize / SlotAlign - 1];
        AChunk->Prev = nullptr;
        AChunk->Next = head;
        if (head != nullptr)
            head->Prev = AChunk;
        head = AChunk;
        AChunk->Listed = true;
    }
    void Unlist(TChunk* AChunk)
    {
        TChunk*& head = WithRoom[AChunk->SlotSize / SlotAlign - 1];
        if (AChunk->Prev != nullptr)
            AChunk->Prev->Next = AChunk->Next;
        else
            head = AChunk->Next;
        if (AChunk->Next != nullptr)
            AChunk->Next->Prev = AChunk->Prev;
        AChunk->Prev = AChunk->Next = nullptr;
        AChunk->Listed = false;
    }

    // A new chunk of slots of ASlotSize, listed; nullptr when the system gives no memory.
    TChunk* NewChunk(size_t ASlotSize)
    {
        // Twice the size mapped, then cut to the aligned 2 MB inside: freeing finds a slot's chunk by rounding its
        // address down.
        void* mapped = mmap(nullptr, 2 * ChunkSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return nullptr;
        const auto start = reinterpret_cast<uintptr_t>(mapped);
        const uintptr_t base = (start + ChunkSize - 1) & ~(ChunkSize - 1);
        if (base > start)
            munmap(mapped, base - start);
        if (start + 2 * ChunkSize > base + ChunkSize)
            munmap(reinterpret_cast<void*>(base + ChunkSize), start + 2 * ChunkSize - (base + ChunkSize));
        auto* chunk = reinterpret_cast<TChunk*>(base);
        try {
            Bases.insert(base);
        } catch (...) {
            munmap(chunk, ChunkSize);
            return nullptr;
        }
        *chunk = TChunk{ASlotSize, 0, nullptr, FirstSlot(chunk), nullptr, nullptr, false};
        Poison(FirstSlot(chunk), ChunkSize - SlotAlign);
#ifdef OSPRAX_BLOCK_MEMORY_ASAN
        __lsan_register_root_region(chunk, ChunkSize);
#endif
        ++Chunks[ASlotSize / SlotAlign - 1];
        List(chunk);
        return chunk;
    }

    void DropChunk(TChunk* AChunk)
    {
        if (AChunk->Listed)
            Unlist(AChunk);
        --Chunks[AChunk->SlotSize / SlotAlign - 1];
        Bases.erase(reinterpret_cast<uintptr_t>(AChunk));
#ifdef OSPRAX_BLOCK_MEMORY_ASAN
        __lsan_unregister_root_region(AChunk, ChunkSize);
        Unpoison(AChunk, ChunkSize);
#endif
        munmap(AChunk, ChunkSize);
    }

    // A slot of ASlotSize, or nullptr when no chunk can be had.
    void* Take(size_t ASlotSize)
    {
        TChunk* chunk = WithRoom[ASlotSize / SlotAlign - 1];
        if (chunk == nullptr)
            chunk = NewChunk(ASlotSize);
        if (chunk == nullptr)
            return nullptr;
        void* slot;
        if (chunk->FreeSlot != nullptr) {
            slot = chunk->FreeSlot;
            Unpoison(slot, ASlotSize);
            chunk->FreeSlot = *static_cast<void**>(slot);
        } else {
            slot = chunk->Unused;
            chunk->Unused += ASlotSize;
            Unpoison(slot, ASlotSize);
        }
        ++chunk->Live;
        if (chunk->FreeSlot == nullptr && chunk->Unused + ASlotSize > ChunkEnd(chunk))
            Unlist(chunk);
        return slot;
    }

    // False when AMemory is not in a chunk.
    bool Give(void* AMemory)
    {
        const uintptr_t base = reinterpret_cast<uintptr_t>(AMemory) & ~(ChunkSize - 1);
        if (Bases.count(base) == 0)
            return false;
        auto* chunk = reinterpret_cast<TChunk*>(base);
        *static_cast<void**>(AMemory) = chunk->FreeSlot;
        chunk->FreeSlot = AMemory;
        Poison(AMemory, chunk->SlotSize);
        --chunk->Live;
        if (chunk->Live == 0 && Chunks[chunk->SlotSize / SlotAlign - 1] > 1)
            DropChunk(chunk);
        else if (!chunk->Listed)
            List(chunk);
        return true;
    }
};

TArena& Arena()
{
    // Never destroyed: buffers can be freed while the program's statics go.
    static TArena* const arena = [] {
        auto* made = new TArena;
        // A child forked while another thread held the lock would wait for it forever.
        pthread_atfork([] { Arena().Lock.lock(); }, [] { Arena().Lock.unlock(); }, [] { Arena().Lock.unlock(); });
        return made;
    }();
    return *arena;
}

} // namespace

void* AllocateBlockMemory(size_t ASize)
{
    if (ASize > 0 && ASize <= MaxSlotSize) {
        const size_t slotSize = (ASize + SlotAlign - 1) / SlotAlign * SlotAlign;
        TArena& arena = Arena();
        std::lock_guard<std::mutex> guard(arena.Lock);
        if (void* slot = arena.Take(slotSize))
            return slot;
    }
    return ::operator new(ASize, std::align_val_t(SlotAlign));
}

void FreeBlockMemory(void* AMemory) noexcept
{
    if (AMemory == nullptr)
        return;
    {
        TArena& arena = Arena();
        std::lock_guard<std::mutex> guard(arena.Lock);
        if (arena.Give(AMemory))
            return;
    }
    ::operator delete(AMemory, std::align_val_t(SlotAlign));
}

} // namespace osprax
