// The eight bases of every binary operator instruction, one per shape of target and operands: a Var target (Local,
// Global or Param slot) or an Expr target (the slot a reference instruction yields), and per operand a Var slot or
// an Expr operand that a nested instruction computes into a local temporary. The concrete classes of each family
// derive from them through the template in cvnbinarykit.h.
#pragma once

#include "vm/cvninstruction.h"

// The operands' slots: a variable's slot, or the temporary an Expr operand's nested instruction fills. ATargetRoot
// is TCVNStoreVarInstruction or TCVNStoreExprInstruction.
//
// Every base has its destructor out of line, so that the destructor of each concrete class stays a call.
template <class ATargetRoot> class TCVNBinaryVarVarInstruction : public ATargetRoot {
public:
    explicit TCVNBinaryVarVarInstruction(ICVNExprSite* AExpr);
    ~TCVNBinaryVarVarInstruction() override;

    int32_t FLeftIndex;
    int32_t FRightIndex;
};

template <class ATargetRoot> class TCVNBinaryVarExprInstruction : public TCVNBinaryVarVarInstruction<ATargetRoot> {
public:
    explicit TCVNBinaryVarExprInstruction(ICVNExprSite* AExpr);
    ~TCVNBinaryVarExprInstruction() override;

    TCVNInstructionPtr FRightExpr;
};

template <class ATargetRoot> class TCVNBinaryExprVarInstruction : public TCVNBinaryVarVarInstruction<ATargetRoot> {
public:
    explicit TCVNBinaryExprVarInstruction(ICVNExprSite* AExpr);
    ~TCVNBinaryExprVarInstruction() override;

    TCVNInstructionPtr FLeftExpr;
};

// Both operands nested; made left first, freed left first.
template <class ATargetRoot> class TCVNBinaryExprExprInstruction : public TCVNBinaryVarVarInstruction<ATargetRoot> {
public:
    explicit TCVNBinaryExprExprInstruction(ICVNExprSite* AExpr);
    ~TCVNBinaryExprExprInstruction() override;

    TCVNInstructionPtr FLeftExpr;
    TCVNInstructionPtr FRightExpr;
};

#define CVN_BINARY_BASES(ROOT)                                                                                      \
    extern template class TCVNBinaryVarVarInstruction<ROOT>;                                                           \
    extern template class TCVNBinaryVarExprInstruction<ROOT>;                                                          \
    extern template class TCVNBinaryExprVarInstruction<ROOT>;                                                          \
    extern template class TCVNBinaryExprExprInstruction<ROOT>;
CVN_BINARY_BASES(TCVNStoreVarInstruction)
CVN_BINARY_BASES(TCVNStoreExprInstruction)
#undef CVN_BINARY_BASES

using TCVNVarBinaryVarVarInstruction = TCVNBinaryVarVarInstruction<TCVNStoreVarInstruction>;
using TCVNVarBinaryVarExprInstruction = TCVNBinaryVarExprInstruction<TCVNStoreVarInstruction>;
using TCVNVarBinaryExprVarInstruction = TCVNBinaryExprVarInstruction<TCVNStoreVarInstruction>;
using TCVNVarBinaryExprExprInstruction = TCVNBinaryExprExprInstruction<TCVNStoreVarInstruction>;
using TCVNExprBinaryVarVarInstruction = TCVNBinaryVarVarInstruction<TCVNStoreExprInstruction>;
using TCVNExprBinaryVarExprInstruction = TCVNBinaryVarExprInstruction<TCVNStoreExprInstruction>;
using TCVNExprBinaryExprVarInstruction = TCVNBinaryExprVarInstruction<TCVNStoreExprInstruction>;
using TCVNExprBinaryExprExprInstruction = TCVNBinaryExprExprInstruction<TCVNStoreExprInstruction>;
