// The bases of the reference instructions: slot references (Local, Global, ExprLocal), array-element references
// and instance-member references. Their Evaluate yields the checked slot that an expression denotes; the concrete
// classes are made in cvnrefinstr.cpp and reached through the selection tables.
#pragma once

#include "vm/cvninstruction.h"

// "Internal error: member index outside the object's members": a member index the object does not have.
[[noreturn]] void RaiseInvalidMemberIndex();

// A slot reference: the expression's slot index.
class TCVNVarReferenceInstruction : public TCVNReferenceInstruction {
public:
    explicit TCVNVarReferenceInstruction(ICVNExprSite* AExpr);

    int32_t FReferenceIndex;
};

// A computed expression: its instruction fills the temporary slot FReferenceIndex at every Evaluate.
class TCVNExprReferenceInstruction : public TCVNVarReferenceInstruction {
public:
    explicit TCVNExprReferenceInstruction(ICVNExprSite* AExpr);

    TCVNInstructionPtr FReferenceExpr;
};

// a[i] with the array and the first index held as slot indexes; the Expr forms add the nested instructions that
// compute them (their slot index is the temporary they fill).
class TCVNVarArrayReferenceVarElementInstruction : public TCVNReferenceInstruction {
public:
    explicit TCVNVarArrayReferenceVarElementInstruction(ICVNExprSite* AExpr);

    int32_t FArrayIndex;
    int32_t FElementIndex;
};

class TCVNVarArrayReferenceExprElementInstruction : public TCVNVarArrayReferenceVarElementInstruction {
public:
    explicit TCVNVarArrayReferenceExprElementInstruction(ICVNExprSite* AExpr);

    TCVNInstructionPtr FElementExpr;
};

class TCVNExprArrayReferenceVarElementInstruction : public TCVNVarArrayReferenceVarElementInstruction {
public:
    explicit TCVNExprArrayReferenceVarElementInstruction(ICVNExprSite* AExpr);

    TCVNInstructionPtr FArrayExpr;
};

class TCVNExprArrayReferenceExprElementInstruction : public TCVNExprArrayReferenceVarElementInstruction {
public:
    explicit TCVNExprArrayReferenceExprElementInstruction(ICVNExprSite* AExpr);

    TCVNInstructionPtr FElementExpr;
};

// o.m: the object's slot and the member's index in the object's member values.
class TCVNVarInstanceReferenceMemberInstruction : public TCVNReferenceInstruction {
public:
    explicit TCVNVarInstanceReferenceMemberInstruction(ICVNExprSite* AExpr);

    int32_t FInstanceIndex;
    int32_t FMemberIndex;
};

class TCVNExprInstanceReferenceMemberInstruction : public TCVNVarInstanceReferenceMemberInstruction {
public:
    explicit TCVNExprInstanceReferenceMemberInstruction(ICVNExprSite* AExpr);

    TCVNInstructionPtr FInstanceExpr;
};
