// The four bases of the unary operator instructions (not, unary plus, unary minus): a Var target (Local, Global or
// Param slot) or an Expr target (the slot a reference instruction yields), and a Var operand slot or an Expr operand
// that a nested instruction computes into a local temporary. The 108 concrete classes are made in cvnunaryinstr.cpp
// and reached through the selection tables.
#pragma once

#include "vm/cvninstruction.h"

// The operand's slot. ATargetRoot is TCVNStoreVarInstruction or TCVNStoreExprInstruction.
template <class ATargetRoot> class TCVNUnaryVarInstruction : public ATargetRoot {
public:
    explicit TCVNUnaryVarInstruction(ICVNExprSite* AExpr);
    ~TCVNUnaryVarInstruction() override; // out of line: each concrete destructor stays a call

    int32_t FRightIndex;
};

template <class ATargetRoot> class TCVNUnaryExprInstruction : public TCVNUnaryVarInstruction<ATargetRoot> {
public:
    explicit TCVNUnaryExprInstruction(ICVNExprSite* AExpr);
    ~TCVNUnaryExprInstruction() override;

    TCVNInstructionPtr FRightExpr;
};

extern template class TCVNUnaryVarInstruction<TCVNStoreVarInstruction>;
extern template class TCVNUnaryExprInstruction<TCVNStoreVarInstruction>;
extern template class TCVNUnaryVarInstruction<TCVNStoreExprInstruction>;
extern template class TCVNUnaryExprInstruction<TCVNStoreExprInstruction>;

using TCVNVarUnaryVarInstruction = TCVNUnaryVarInstruction<TCVNStoreVarInstruction>;
using TCVNVarUnaryExprInstruction = TCVNUnaryExprInstruction<TCVNStoreVarInstruction>;
using TCVNExprUnaryVarInstruction = TCVNUnaryVarInstruction<TCVNStoreExprInstruction>;
using TCVNExprUnaryExprInstruction = TCVNUnaryExprInstruction<TCVNStoreExprInstruction>;
