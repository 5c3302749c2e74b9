// The external instructions: calls of native routines and methods, reads and writes of native properties, array
// properties and variables, and the "is" test of native objects, each served by a native application module (the
// module route) or by the in-process native class binding (the in-process route).
#pragma once

#include <cstdint>
#include <vector>

#include "vm/cvnbuiltininstr.h"
#include "vm/cvninstruction.h"

class ICVNExternalModule;

// The module (nil: the in-process route) and the member's data: the module's handle, or the binding object of the
// in-process route (a routine as its ICVNExternalRoutineBinding, a property or array property as its
// ICVNExternalBinding). Both come from the declaration the call refers to, bound at compile time.
class TCVNExternalInstruction : public TCVNStoreInstruction {
public:
    using TCVNStoreInstruction::TCVNStoreInstruction;

    ICVNExternalModule* FExternalModule = nullptr; // not owned
    intptr_t FExternalData = 0;
};

// A call's frame: one slot per parameter (no Self, no result), the written arguments and the defaults of the omitted
// trailing parameters stored into it, never activated.
class TCVNExternalCallInstruction : public TCVNExternalInstruction {
public:
    explicit TCVNExternalCallInstruction(ICVNExprSite* AExpr);
    ~TCVNExternalCallInstruction() override;

    void ClearParameters();

    int32_t FStackFrameSize = 0;
    int32_t FStackFrameReserved = 0;
    int32_t FArgumentCount = 0;
    int32_t FParameterCount = 0;
    TCVNStoreInstructionsArray FParameters;

protected:
    void PushFrame(TCVNExecutionContextBase& AContext) const;
    void StoreArguments(TCVNExecutionContextBase& AContext) const;
    // The flat block of the frame's arguments (all, or all but the last) for the module; empty for none.
    std::vector<uint8_t> BuildFlatArguments(TCVNExecutionContextBase& AContext, bool ASkipLast) const;
    // The number of arguments the blocks and native value lists hold.
    int32_t ValueCount(bool ASkipLast) const { return ASkipLast ? FParameterCount - 1 : FParameterCount; }
};

// A call with a result: where it goes (resolved before the arguments run, held while they do, written last).
class TCVNExternalCallResultInstruction : public TCVNExternalCallInstruction {
public:
    explicit TCVNExternalCallResultInstruction(ICVNExprSite* AExpr);
    ~TCVNExternalCallResultInstruction() override;

    void GetTargetValueRef(TCVNExecutionContextBase& AContext, TCVNValueRef& AValueRef) const;

    TCVNInstructionOperand FTargetOperand = ioNone;
    int32_t FTargetIndex = -1;
    TCVNReferenceInstructionPtr FTargetExpr;

protected:
    // Pushes the frame and resolves the target, held while the arguments run (steps 1 and 2).
    void PushWithTarget(TCVNExecutionContextBase& AContext, TCVNValueRef& ATarget) const;
};

class TCVNExternalProcedureCallInstruction : public TCVNExternalCallInstruction {
public:
    using TCVNExternalCallInstruction::TCVNExternalCallInstruction;
    void Execute(TCVNExecutionContextBase& AContext) const override;
};

class TCVNExternalMethodProcedureCallInstruction : public TCVNExternalCallInstruction {
public:
    explicit TCVNExternalMethodProcedureCallInstruction(ICVNExprSite* AExpr);
    void Execute(TCVNExecutionContextBase& AContext) const override;

    TCVNReferenceInstructionPtr FInstanceExpr;
    // The call is Free without arguments: on nil it does nothing, as Free of the program's own objects.
    bool FIsFree = false;
};

class TCVNExternalFunctionCallInstruction : public TCVNExternalCallResultInstruction {
public:
    using TCVNExternalCallResultInstruction::TCVNExternalCallResultInstruction;
    void Execute(TCVNExecutionContextBase& AContext) const override;
};

class TCVNExternalMethodFunctionCallInstruction : public TCVNExternalCallResultInstruction {
public:
    explicit TCVNExternalMethodFunctionCallInstruction(ICVNExprSite* AExpr);
    void Execute(TCVNExecutionContextBase& AContext) const override;

    TCVNReferenceInstructionPtr FInstanceExpr;
};

class TCVNExternalGetPropertyInstruction : public TCVNExternalCallResultInstruction {
public:
    using TCVNExternalCallResultInstruction::TCVNExternalCallResultInstruction;
};

class TCVNExternalGetClassPropertyInstruction : public TCVNExternalGetPropertyInstruction {
public:
    explicit TCVNExternalGetClassPropertyInstruction(ICVNExprSite* AExpr);
    void Execute(TCVNExecutionContextBase& AContext) const override;

    TCVNReferenceInstructionPtr FInstanceExpr;
};

class TCVNExternalGetClassArrayPropertyInstruction : public TCVNExternalGetPropertyInstruction {
public:
    explicit TCVNExternalGetClassArrayPropertyInstruction(ICVNExprSite* AExpr);
    void Execute(TCVNExecutionContextBase& AContext) const override;

    TCVNReferenceInstructionPtr FInstanceExpr;
};

class TCVNExternalGetVariableInstruction : public TCVNExternalGetPropertyInstruction {
public:
    using TCVNExternalGetPropertyInstruction::TCVNExternalGetPropertyInstruction;
    void Execute(TCVNExecutionContextBase& AContext) const override;
};

class TCVNExternalSetPropertyInstruction : public TCVNExternalCallInstruction {
public:
    using TCVNExternalCallInstruction::TCVNExternalCallInstruction;
};

class TCVNExternalSetClassPropertyInstruction : public TCVNExternalSetPropertyInstruction {
public:
    explicit TCVNExternalSetClassPropertyInstruction(ICVNExprSite* AExpr);
    void Execute(TCVNExecutionContextBase& AContext) const override;

    TCVNReferenceInstructionPtr FInstanceExpr;
};

class TCVNExternalSetClassArrayPropertyInstruction : public TCVNExternalSetPropertyInstruction {
public:
    explicit TCVNExternalSetClassArrayPropertyInstruction(ICVNExprSite* AExpr);
    void Execute(TCVNExecutionContextBase& AContext) const override;

    TCVNReferenceInstructionPtr FInstanceExpr;
};

class TCVNExternalSetVariableInstruction : public TCVNExternalSetPropertyInstruction {
public:
    using TCVNExternalSetPropertyInstruction::TCVNExternalSetPropertyInstruction;
    void Execute(TCVNExecutionContextBase& AContext) const override;
};

// "x is C" whose left operand is a native object: asked of the module that owns both handles (FExternalModule, else
// the module the instance came from), or answered in process by the native class tree.
class TCVNExternalInstanceOfClassInstruction : public TCVNExternalInstruction {
public:
    explicit TCVNExternalInstanceOfClassInstruction(ICVNExprSite* AExpr);
    ~TCVNExternalInstanceOfClassInstruction() override;
    void Execute(TCVNExecutionContextBase& AContext) const override;
    void GetTargetValueRef(TCVNExecutionContextBase& AContext, TCVNValueRef& AValueRef) const;

    TCVNInstructionOperand FTargetOperand = ioNone;
    int32_t FTargetIndex = -1;
    TCVNReferenceInstructionPtr FTargetExpr;
    TCVNReferenceInstructionPtr FInstanceExpr;
    TCVNReferenceInstructionPtr FClassExpr;
};

// "Invalid external class reference" for a nil ExtClass value; otherwise the value must be an ExtInstance value
// (else the conversion error) whose handle is not nil ("Invalid external instance reference").
void CheckExternalReference(const TCVNValue& AValue);

// The constant of an external class of type handle ATypeData: with AModule, the module's class type handle with the
// module's origin; without, in process, the live-object handle of the native class the declaration was bound to.
void SetExternalClassConstant(TCVNValue& AValue, const ICVNExternalModule* AModule, intptr_t ATypeData);
