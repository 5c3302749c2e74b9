// Fuzz target: result blocks of native application modules. The first input byte says how many bytes the module
// reports; the reader must stay within them (the rest of the input lies beyond, in memory of exactly the input's
// size), refuse short blocks with the execution error and never take a routine or an address from them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vm/cvnexternal.h"
#include "vm/cvnexternalvalue.h"
#include "vm/cvnvalue.h"

namespace {

// A module whose value calls are never made: only its result errors and its tag are used.
class TFuzzModule : public ICVNExternalModule {
public:
    void GetClassProperty(int32_t, intptr_t, intptr_t, const void*&, int32_t&) override {}
    void SetClassProperty(int32_t, intptr_t, intptr_t, const void*, int32_t) override {}
    void GetClassArrayProperty(int32_t, intptr_t, intptr_t, int32_t, const void*, int64_t, const void*&,
                               int32_t&) override
    {
    }
    void SetClassArrayProperty(int32_t, intptr_t, intptr_t, int32_t, const void*, int64_t, const void*,
                               int32_t) override
    {
    }
    void ExecuteClassProcedure(int32_t, intptr_t, intptr_t, int32_t, const void*, int64_t) override {}
    void ExecuteClassFunction(int32_t, intptr_t, intptr_t, int32_t, const void*, int64_t, const void*&,
                              int32_t&) override
    {
    }
    void GetVariable(intptr_t, const void*&, int32_t&) override {}
    void SetVariable(intptr_t, const void*, int32_t) override {}
    void ExecuteProcedure(intptr_t, int32_t, const void*, int64_t) override {}
    void ExecuteFunction(intptr_t, int32_t, const void*, int64_t, const void*&, int32_t&) override {}
    std::u16string GetClassName(intptr_t) override { return {}; }
    bool InstanceOfClass(intptr_t, intptr_t) override { return false; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize < 1)
        return 0;
    static TFuzzModule module;
    // The reported size: -8 .. 247 (sizes of zero and below too), at most what follows. The block holds exactly
    // that many bytes, so a read past the report is a read past the allocation.
    const auto available = static_cast<int32_t>(ASize - 1);
    const auto reported = static_cast<int32_t>(AData[0]) - 8;
    const int32_t size = reported > available ? available : reported;
    const std::vector<uint8_t> block(AData + 1, AData + 1 + (size > 0 ? size : 0));
    TCVNValue value(u"previous");
    try {
        ReadModuleResult(module, block.empty() ? nullptr : block.data(), size, value);
    } catch (const ECVNExecutionException&) {
        return 0;
    }
    // A value read is whole: it writes back into a block of its own raw size.
    std::vector<uint8_t> again(value.GetRawSize());
    value.SaveRaw(again.data());
    if (value.GetType() == evtExtInstance || value.GetType() == evtExtClass)
        if (value.GetExtOrigin() != module.ExternalTag())
            __builtin_trap();
    return 0;
}
