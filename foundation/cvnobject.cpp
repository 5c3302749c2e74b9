// The live-object table: handles (slot and generation) under which objects reach programs, taken on first use and
// turned stale when the object is destroyed or withdrawn.
#include "foundation/cvnobject.h"

#include <atomic>
#include <mutex>
#include <vector>

struct TCVNObjectHandleAccess {
    static uint64_t& Of(TCVNObject* AObject) { return AObject->FObjectHandle; }
};

namespace {

struct TSlot {
    const void* Pointer = nullptr;
    uint32_t Generation = 1;
    uint8_t Kind = 0; // 0: free
};

class THandleTable {
public:
    uint64_t Take(const void* APointer, TCVNHandleKind AKind, uint64_t& AHandle)
    {
        std::lock_guard lock(FLock);
        if (AHandle != 0)
            return AHandle;
        uint32_t index;
        if (!FFree.empty()) {
            index = FFree.back();
            FFree.pop_back();
        } else {
            index = static_cast<uint32_t>(FSlots.size());
            FSlots.emplace_back();
        }
        TSlot& slot = FSlots[index];
        slot.Pointer = APointer;
        slot.Kind = AKind;
        Store(AHandle, (static_cast<uint64_t>(slot.Generation) << 32) | (static_cast<uint64_t>(index) + 1));
        return AHandle;
    }

    void Release(uint64_t& AHandle)
    {
        std::lock_guard lock(FLock);
        ReleaseLocked(AHandle);
    }

    const void* Find(uint64_t AHandle, TCVNHandleKind AKind)
    {
        std::lock_guard lock(FLock);
        const TSlot* slot = FindLocked(AHandle, AKind);
        return slot ? slot->Pointer : nullptr;
    }

    // An object's slot is freed by its destructor under the lock, so while the lock is held a live slot's object
    // still has its handle word.
    void WithdrawIfLive(uint64_t AHandle)
    {
        std::lock_guard lock(FLock);
        if (const TSlot* slot = FindLocked(AHandle, hkObject))
            ReleaseLocked(TCVNObjectHandleAccess::Of(static_cast<TCVNObject*>(const_cast<void*>(slot->Pointer))));
    }

    // The handle word is written under the lock and read without it by the destructor's quick check.
    static void Store(uint64_t& AHandle, uint64_t AValue)
    {
        std::atomic_ref<uint64_t>(AHandle).store(AValue, std::memory_order_relaxed);
    }

private:
    void ReleaseLocked(uint64_t& AHandle)
    {
        if (AHandle == 0)
            return;
        const auto index = static_cast<uint32_t>(AHandle & 0xFFFFFFFFu) - 1;
        TSlot& slot = FSlots[index];
        slot.Pointer = nullptr;
        slot.Kind = 0;
        // Generation 0 is never handed out, so a zeroed high word never matches.
        if (++slot.Generation == 0)
            slot.Generation = 1;
        FFree.push_back(index);
        Store(AHandle, 0);
    }

    const TSlot* FindLocked(uint64_t AHandle, TCVNHandleKind AKind) const
    {
        const auto low = static_cast<uint32_t>(AHandle & 0xFFFFFFFFu);
        const auto generation = static_cast<uint32_t>(AHandle >> 32);
        if (low == 0 || low - 1 >= FSlots.size())
            return nullptr;
        const TSlot& slot = FSlots[low - 1];
        if (slot.Kind != AKind || slot.Generation != generation)
            return nullptr;
        return &slot;
    }

    std::mutex FLock;
    std::vector<TSlot> FSlots;
    std::vector<uint32_t> FFree;
};

// Never destroyed: objects with static storage duration may outlive any ordinary static.
THandleTable& Table()
{
    static auto* table = new THandleTable;
    return *table;
}

} // namespace

TCVNObject::~TCVNObject()
{
    // Most objects never reach a program: they skip the table's lock.
    if (std::atomic_ref<uint64_t>(FObjectHandle).load(std::memory_order_relaxed) != 0)
        Table().Release(FObjectHandle);
}

uint64_t CVNTakeHandle(const void* APointer, TCVNHandleKind AKind, uint64_t& AHandle)
{
    return Table().Take(APointer, AKind, AHandle);
}

void CVNReleaseHandle(uint64_t& AHandle) { Table().Release(AHandle); }

const void* CVNFindHandle(uint64_t AHandle, TCVNHandleKind AKind) { return Table().Find(AHandle, AKind); }

uint64_t CVNObjectHandle(TCVNObject* AObject)
{
    return AObject ? Table().Take(AObject, hkObject, TCVNObjectHandleAccess::Of(AObject)) : 0;
}

void CVNWithdrawObjectHandle(TCVNObject* AObject)
{
    if (AObject)
        Table().Release(TCVNObjectHandleAccess::Of(AObject));
}

void CVNWithdrawHandle(uint64_t AHandle) { Table().WithdrawIfLive(AHandle); }
