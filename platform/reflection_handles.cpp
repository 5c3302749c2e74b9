// The live-object table: handles (slot and generation) under which native objects and classes reach programs, taken
// on first use and turned stale when the object or class is destroyed.
#include <mutex>
#include <vector>

#include "platform/reflection.h"
#include "platform/reflection_withdraw.h"

struct TNativeHandleTableAccess {
    static uint64_t& Of(const TNativeObject* AObject) { return const_cast<TNativeObject*>(AObject)->FNativeHandle; }
    static uint64_t& Of(const TNativeClassType* AClass) { return AClass->FNativeHandle; }
};

namespace {

enum TSlotKind : uint8_t { skFree, skObject, skClass };

struct TSlot {
    const void* Pointer = nullptr;
    uint32_t Generation = 1;
    TSlotKind Kind = skFree;
};

class THandleTable {
public:
    uint64_t Take(const void* APointer, TSlotKind AKind, uint64_t& AHandle)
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
        AHandle = (static_cast<uint64_t>(slot.Generation) << 32) | (static_cast<uint64_t>(index) + 1);
        return AHandle;
    }

    void Release(uint64_t& AHandle)
    {
        std::lock_guard lock(FLock);
        if (AHandle == 0)
            return;
        const auto index = static_cast<uint32_t>(AHandle & 0xFFFFFFFFu) - 1;
        TSlot& slot = FSlots[index];
        slot.Pointer = nullptr;
        slot.Kind = skFree;
        // Generation 0 is never handed out, so a zeroed high word never matches.
        if (++slot.Generation == 0)
            slot.Generation = 1;
        FFree.push_back(index);
        AHandle = 0;
    }

    const void* Find(uint64_t AHandle, TSlotKind AKind)
    {
        const auto low = static_cast<uint32_t>(AHandle & 0xFFFFFFFFu);
        const auto generation = static_cast<uint32_t>(AHandle >> 32);
        if (low == 0)
            return nullptr;
        std::lock_guard lock(FLock);
        if (low - 1 >= FSlots.size())
            return nullptr;
        const TSlot& slot = FSlots[low - 1];
        if (slot.Kind != AKind || slot.Generation != generation)
            return nullptr;
        return slot.Pointer;
    }

private:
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

TNativeObject::~TNativeObject()
{
    if (FNativeHandle != 0)
        Table().Release(FNativeHandle);
}

TNativeClassType::~TNativeClassType()
{
    if (FNativeHandle != 0)
        Table().Release(FNativeHandle);
}

TNativeHandle NativeObjectHandle(TNativeObject* AObject)
{
    return AObject ? Table().Take(AObject, skObject, TNativeHandleTableAccess::Of(AObject)) : 0;
}

TNativeHandle NativeClassHandle(const TNativeClassType* AClass)
{
    return AClass ? Table().Take(AClass, skClass, TNativeHandleTableAccess::Of(AClass)) : 0;
}

TNativeObject* NativeObjectOf(TNativeHandle AHandle)
{
    return static_cast<TNativeObject*>(const_cast<void*>(Table().Find(AHandle, skObject)));
}

const TNativeClassType* NativeClassOf(TNativeHandle AHandle)
{
    return static_cast<const TNativeClassType*>(Table().Find(AHandle, skClass));
}

void WithdrawNativeObjectHandle(TNativeObject* AObject)
{
    if (AObject)
        Table().Release(TNativeHandleTableAccess::Of(AObject));
}
