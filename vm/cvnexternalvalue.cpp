// Flat blocks for native application modules with their origin checks, the checked reading of module results, the
// module registry behind module tags, live-object values and the variant conversions.
#include "vm/cvnexternalvalue.h"

#include <atomic>
#include <limits>
#include <map>
#include <shared_mutex>

#include "platform/reflection.h"
#include "vm/cvnexeccontext.h"
#include "vm/cvnexternal.h"

namespace {

// Live modules by tag. Tags start above the two reserved origins and are never reused.
std::atomic<uint64_t> GNextModuleTag{2};

// Holds plain pointers to modules it doesn't own. A module enters the map in its constructor and
// leaves it through WithdrawExternal. Both of these take Lock exclusively, while lookups share it.
struct TModuleRegistry {
    std::shared_mutex Lock;
    std::map<uint64_t, ICVNExternalModule*> Modules;
};

TModuleRegistry& Registry()
{
    // Never deleted, so a module destroyed late in program exit still finds the map and its lock
    // to withdraw from.
    static auto* registry = new TModuleRegistry; // modules may be freed by static destructors
    return *registry;
}

// The value's handle, when it is nil or belongs to AModule; raises for a handle of anywhere else.
void CheckModuleHandle(const TCVNValue& AValue, const ICVNExternalModule& AModule)
{
    // Values that are not external classes or instances carry no module handle and pass unchecked.
    // A nil handle passes whatever its origin.
    const TCVNValueType type = AValue.GetType();
    if (type != evtExtClass && type != evtExtInstance)
        return;
    if (AValue.IsNil() || AValue.GetExtOrigin() == AModule.ExternalTag())
        return;
    if (type == evtExtClass)
        RaiseInvalidExternalClass();
    RaiseInvalidExternalInstance();
}

} // namespace

// ---- Modules --------------------------------------------------------------------------------------------------------

ICVNExternalModule::ICVNExternalModule() : FExternalTag(GNextModuleTag.fetch_add(1))
{
    TModuleRegistry& registry = Registry();
    std::unique_lock lock(registry.Lock);
    registry.Modules[FExternalTag] = this;
}

// Withdrawing a second time is harmless, as erasing an absent tag does nothing, so
// WithdrawExternal may already have been called before destruction.
ICVNExternalModule::~ICVNExternalModule() { WithdrawExternal(); }

void ICVNExternalModule::WithdrawExternal()
{
    TModuleRegistry& registry = Registry();
    // The exclusive lock waits for every InstanceOfClass query still running under the shared
    // lock. Once this returns, no new query can reach the module through its tag.
    std::unique_lock lock(registry.Lock);
    registry.Modules.erase(FExternalTag);
}

void ICVNExternalModule::RaiseResultError(const std::u16string& ADetail) { throw ECVNExecutionException(ADetail); }

bool ExternalModuleInstanceOf(uint64_t ATag, intptr_t AInstanceData, intptr_t AClassTypeData)
{
    TModuleRegistry& registry = Registry();
    // Held across the call, so the module cannot go away under it.
    std::shared_lock lock(registry.Lock);
    // A tag that is not registered, such as that of a withdrawn module, answers false instead of
    // raising. InstanceOfClass runs with the lock held, so it must not create or withdraw a
    // module: that would wait for the same lock.
    const auto found = registry.Modules.find(ATag);
    return found != registry.Modules.end() && found->second->InstanceOfClass(AInstanceData, AClassTypeData);
}

// ---- Blocks ---------------------------------------------------------------------------------------------------------

TBytes BuildFlatArguments(const TCVNExecutionContextBase& AContext, int32_t ACount, const ICVNExternalModule& AModule)
{
    // First pass: the size (and the checks, before anything is allocated); second: the bytes.
    size_t size = 0;
    // Reads ACount slots from the current frame index on, so the frame must hold the arguments by
    // then. A count of zero yields an empty block.
    for (int32_t i = 0; i < ACount; ++i) {
        const TCVNValue& value = AContext.GetSlot(AContext.FCurrentStackFrameIndex + i);
        CheckModuleHandle(value, AModule);
        size += value.GetRawSize();
    }
    TBytes block(size);
    size_t at = 0;
    // Values are packed in slot order with no padding or separators: raw sizes of 8 and 4 give
    // offsets 0 and 8 in a block of 12 bytes. Each value must report the same raw size in both
    // passes, or the writes would run past the block.
    for (int32_t i = 0; i < ACount; ++i) {
        const TCVNValue& value = AContext.GetSlot(AContext.FCurrentStackFrameIndex + i);
        value.SaveRaw(block.data() + at);
        at += value.GetRawSize();
    }
    return block;
}

TBytes ValueToModuleFlatValue(const TCVNValue& AValue, const ICVNExternalModule& AModule, int32_t& ASize)
{
    CheckModuleHandle(AValue, AModule);
    const size_t size = AValue.GetRawSize();
    // The size is handed out as an int32_t, so a larger value is refused before the block is
    // allocated. ASize is written only on success.
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        AValue.RaiseConversionError();
    TBytes block(size);
    AValue.SaveRaw(block.data());
    ASize = static_cast<int32_t>(size);
    return block;
}

void ReadModuleResult(ICVNExternalModule& AModule, const void* ABlock, int32_t ASize, TCVNValue& ATarget)
{
    if (ABlock == nullptr || ASize < 1)
        AModule.RaiseResultError(u"Invalid flat value block");
    // Read into a temporary: a refused block leaves the target as it was.
    TCVNValue value = ATarget;
    try {
        // Reading errors go through the module's RaiseResultError with their message kept, the
        // same path as a null or empty block. Exceptions of other types pass through unchanged.
        FlatValueToValue(ABlock, static_cast<size_t>(ASize), value, AModule.ExternalTag());
    } catch (const ECVNExecutionException& e) {
        AModule.RaiseResultError(e.Message());
    }
    ATarget = std::move(value);
}

// ---- Live objects ---------------------------------------------------------------------------------------------------

void RaiseInvalidExternalInstance() { throw ECVNExecutionException(u"Invalid external instance reference"); }

void RaiseInvalidExternalClass() { throw ECVNExecutionException(u"Invalid external class reference"); }

void SetLiveObject(TCVNValue& AValue, TNativeObject* AObject)
{
    AValue.SetExtInstance(static_cast<intptr_t>(NativeObjectHandle(AObject)), CVNLiveObjectOrigin);
}

void SetLiveClass(TCVNValue& AValue, const TNativeClassType* AClass)
{
    AValue.SetExtClass(static_cast<intptr_t>(NativeClassHandle(AClass)), CVNLiveObjectOrigin);
}

TNativeObject* LiveObjectOf(const TCVNValue& AValue)
{
    // The handle is looked up only when its origin is the live-object one, since a module's handle
    // may be the same number and mean something else. A failed lookup raises, so callers never get
    // a null pointer.
    const intptr_t handle = AValue.GetAsExtInstance();
    TNativeObject* object = AValue.GetExtOrigin() == CVNLiveObjectOrigin
                                ? NativeObjectOf(static_cast<TNativeHandle>(handle))
                                : nullptr;
    if (!object)
        RaiseInvalidExternalInstance();
    return object;
}

const TNativeClassType* LiveClassOf(const TCVNValue& AValue)
{
    const intptr_t handle = AValue.GetAsExtClass();
    const TNativeClassType* type =
        AValue.GetExtOrigin() == CVNLiveObjectOrigin ? NativeClassOf(static_cast<TNativeHandle>(handle)) : nullptr;
    if (!type)
        RaiseInvalidExternalClass();
    return type;
}

// ---- Variants -------------------------------------------------------------------------------------------------------

Variant ValueToVariant(const TCVNValue& AValue)
{
    // A Char becomes a one-character string, so converting it back gives a String and not a Char.
    // Types without a case here, external handles among them, become Null.
    switch (AValue.GetType()) {
    case evtBoolean:
        return Variant(AValue.GetAsBoolean());
    case evtChar:
        return Variant(String(1, AValue.GetAsChar()));
    case evtDouble:
        return Variant(AValue.GetAsDouble());
    case evtInteger:
        return Variant(static_cast<long long>(AValue.GetAsInteger()));
    case evtString:
        return Variant(AValue.GetStringValue());
    default:
        return Variant::Null();
    }
}

void VariantToValue(const Variant& AVariant, TCVNValue& AValue)
{
    switch (AVariant.VarType()) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
        AValue.SetInteger(AVariant.AsInt64());
        return;
    // For example, 18446744073709551615 arrives as -1.
    case varUInt64:
        // Kept as its 64-bit pattern, as the Integer it came from.
        AValue.SetInteger(static_cast<int64_t>(AVariant.AsUInt64()));
        return;
    // Currency is a scaled 64-bit integer, so very large amounts can lose their last digits as a
    // Double.
    case varSingle:
    case varDouble:
    case varCurrency:
        AValue.SetDouble(AVariant.AsDouble());
        return;
    case varUString:
    case varString:
    case varOleStr:
        AValue.SetString(AVariant.AsString());
        return;
    case varBoolean:
        AValue.SetBoolean(AVariant.AsBoolean());
        return;
    // Null and every other unlisted variant type clear the target without raising, so its former
    // value is lost.
    default:
        AValue.Undefine();
        return;
    }
}
