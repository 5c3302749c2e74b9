// The run-time descriptor of a script routine or method: what the virtual machine and native callers read of it
// while a program runs. The compiler's routine declaration carries one and fills it as it compiles the routine.
#pragma once

#include <cstdint>

class TCVNRoutineInstruction;

class TCVNRoutineInfo {
public:
    TCVNRoutineInfo() = default;
    TCVNRoutineInfo(const TCVNRoutineInfo&) = delete;
    TCVNRoutineInfo& operator=(const TCVNRoutineInfo&) = delete;

    TCVNRoutineInstruction* FImplementationInstruction = nullptr; // nil for an abstract method; not owned
    // An external routine or method: with a module (the declaration's FModule) the module's handle, else the
    // binding's ExternalData (an ICVNExternalRoutineBinding).
    intptr_t FExternalData = 0;
    // A method's slot in its class's virtual routine instructions; -1 for a static method and a plain routine.
    int32_t FVirtualIndex = -1;
    // A method declared virtual, or an override: a call selects the entry of the object's class at FVirtualIndex.
    bool FIsVirtual = false;
    bool FIsOverride = false;

    bool IsVirtual() const { return FVirtualIndex >= 0 && (FIsVirtual || FIsOverride); }

protected:
    ~TCVNRoutineInfo() = default;
};
