// The bases of the transform instructions, which change a variable in place: Inc and Dec (with or without an
// amount) and SetLength. The target is the call's first argument, a Var slot (Local or Global) or an Expr target that
// a reference instruction yields; the by-operand is the second argument, a Var slot or an Expr operand that a nested
// instruction computes into a local temporary. The 42 concrete classes are made in cvntransforminstr.cpp.
#pragma once

#include "vm/cvninstruction.h"

// Destructors are out of line, so that the destructor of each concrete class stays a call.
class TCVNTransformVarInstruction : public TCVNStoreVarInstruction {
public:
    using TCVNStoreVarInstruction::TCVNStoreVarInstruction;
    ~TCVNTransformVarInstruction() override;
};

class TCVNTransformExprInstruction : public TCVNStoreExprInstruction {
public:
    using TCVNStoreExprInstruction::TCVNStoreExprInstruction;
    ~TCVNTransformExprInstruction() override;
};

// The by-operand's slot. ATargetRoot is TCVNTransformVarInstruction or TCVNTransformExprInstruction.
template <class ATargetRoot> class TCVNTransformByVarInstruction : public ATargetRoot {
public:
    explicit TCVNTransformByVarInstruction(ICVNExprSite* AExpr);
    ~TCVNTransformByVarInstruction() override;

    int32_t FByIndex;
};

template <class ATargetRoot> class TCVNTransformByExprInstruction : public TCVNTransformByVarInstruction<ATargetRoot> {
public:
    explicit TCVNTransformByExprInstruction(ICVNExprSite* AExpr);
    ~TCVNTransformByExprInstruction() override;

    TCVNInstructionPtr FByExpr;
};

extern template class TCVNTransformByVarInstruction<TCVNTransformVarInstruction>;
extern template class TCVNTransformByExprInstruction<TCVNTransformVarInstruction>;
extern template class TCVNTransformByVarInstruction<TCVNTransformExprInstruction>;
extern template class TCVNTransformByExprInstruction<TCVNTransformExprInstruction>;

using TCVNTransformVarByVarInstruction = TCVNTransformByVarInstruction<TCVNTransformVarInstruction>;
using TCVNTransformVarByExprInstruction = TCVNTransformByExprInstruction<TCVNTransformVarInstruction>;
using TCVNTransformExprByVarInstruction = TCVNTransformByVarInstruction<TCVNTransformExprInstruction>;
using TCVNTransformExprByExprInstruction = TCVNTransformByExprInstruction<TCVNTransformExprInstruction>;
