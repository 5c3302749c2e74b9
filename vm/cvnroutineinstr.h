// The routine instruction: the one object every call of a compiled routine points to, holding the routine's frame
// layout, its parameter defaults and its body.
#pragma once

#include <vector>

#include "vm/cvnflatcode.h"
#include "vm/cvninstruction.h"

// A routine's frame: slots 0 to FParameterCount - 1 are the parameters (the result last), slot FParameterCount is
// Self for methods, the rest the locals and temporaries. Execute runs the body in the frame the caller pushed and
// activated; it neither pushes nor pops. Final, so that calls run it without a virtual dispatch.
class TCVNRoutineInstruction final : public TCVNInstruction {
public:
    // An instruction without body, frame or parameter defaults (an abstract method's); the compiler lays out a
    // routine implementation's (the frame, the reserved slots, the parameter count, the result, the defaults).
    explicit TCVNRoutineInstruction(TCVNCodeSite* ASite);
    ~TCVNRoutineInstruction() override;

    // "The %s method is an abstract method that has not been implemented" without a body; else the variable
    // defaults, the body, and an exit marker left by the body is cleared (it ends only this routine).
    void Execute(TCVNExecutionContextBase& AContext) const override;
    // Lowers FBlock, once it is built, to flat code (when it can be).
    void LowerBody();

    TCVNInstructionMethodType FMethodType = mtNormal;
    int32_t FStackFrameSize = 0;
    int32_t FStackFrameReserved = 0;
    int32_t FParameterCount = 0;
    bool FHasResult = false;
    // The slots a call must make Undefined (the result and the local variables) when the routine node lists its
    // frame's declarations (FClearListed); every other slot above the parameters is a temporary, written before it
    // is read. Without the list a call clears every slot above the parameters and the result.
    bool FClearListed = false;
    std::vector<int32_t> FClearSlots;
    TCVNInstructionPtr FParameterDefaultValues; // stores the parameter defaults into the frame being built
    TCVNInstructionPtr FVariableDefaultValues;
    TCVNInstructionPtr FBlock;
    // The body lowered to flat code when it was built (LowerBody), and the block it was made
    // from: Execute runs it while FBlock is still that block.
    TCVNFlatCodePtr FFlatCode;
    const TCVNInstruction* FFlatBlock = nullptr;
    // Whether the flat code writes the one slot FClearSlots lists before anything reads it: a call that runs the
    // flat code leaves that slot as it is.
    bool FFlatWritesClearSlot = false;
};

// The default of a class method's Self variable: an object in the Self slot becomes the object's class (a class in
// it stays as it is).
class TCVNRoutineClassSelfInstruction : public TCVNInstruction {
public:
    // ASite: the Self variable's declaration; AInstanceIndex: Self's slot.
    TCVNRoutineClassSelfInstruction(TCVNCodeSite* ASite, int32_t AInstanceIndex);
    void Execute(TCVNExecutionContextBase& AContext) const override;

    int32_t FInstanceIndex = 0;
};
