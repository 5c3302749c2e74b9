// The routine instruction: the one object every call of a compiled routine points to, holding the routine's frame
// layout, its parameter defaults and its body.
#pragma once

#include "vm/cvninstruction.h"

// A routine's frame: slots 0 to FParameterCount - 1 are the parameters (the result last), slot FParameterCount is
// Self for methods, the rest the locals and temporaries. Execute runs the body in the frame the caller pushed and
// activated; it neither pushes nor pops.
class TCVNRoutineInstruction : public TCVNInstruction {
public:
    using TCVNInstruction::TCVNInstruction;
    ~TCVNRoutineInstruction() override;

    // "The %s method is an abstract method that has not been implemented" without a body; else the variable
    // defaults, the body, and an exit marker left by the body is cleared (it ends only this routine).
    void Execute(TCVNExecutionContextBase& AContext) const override;

    TCVNInstructionMethodType FMethodType = mtNormal;
    int32_t FStackFrameSize = 0;
    int32_t FStackFrameReserved = 0;
    int32_t FParameterCount = 0;
    bool FHasResult = false;
    TCVNInstructionPtr FParameterDefaultValues; // stores the parameter defaults into the frame being built
    TCVNInstructionPtr FVariableDefaultValues;
    TCVNInstructionPtr FBlock;
};
