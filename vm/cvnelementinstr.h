// The bases of the element and member read instructions: a[i] for an array element or a string character, and o.m
// for a member of a script object, read into a target as the target's type. The concrete classes (one per result
// type and location combination) are made in the cvnelementinstr_*.cpp and cvnmemberinstr_*.cpp family units and
// reached through the element and member selection tables.
#pragma once

#include "vm/cvninstruction.h"

// ---- Element reads --------------------------------------------------------------------------------------------------
// ATargetRoot is TCVNStoreVarInstruction (a Local, Global or Param target slot) or TCVNStoreExprInstruction (the
// slot a reference instruction yields). "Array" covers the string operand of a character read too. An operand held
// in a variable is a slot index; a computed one adds the nested instruction that fills the temporary slot the index
// names. Fields are made in the order target, array slot, array instruction, index slot, index instruction.
//
// Every base has its destructor out of line, so that the destructor of each concrete class stays a call.

template <class ATargetRoot> class TCVNArrayVarInstruction : public ATargetRoot {
public:
    explicit TCVNArrayVarInstruction(ICVNExprSite* AExpr);
    ~TCVNArrayVarInstruction() override;

    int32_t FArrayIndex;
};

template <class ATargetRoot> class TCVNArrayExprInstruction : public TCVNArrayVarInstruction<ATargetRoot> {
public:
    explicit TCVNArrayExprInstruction(ICVNExprSite* AExpr);
    ~TCVNArrayExprInstruction() override;

    TCVNInstructionPtr FArrayExpr;
};

// AArrayBase is one of the four bases above.
template <class AArrayBase> class TCVNVarElementInstruction : public AArrayBase {
public:
    explicit TCVNVarElementInstruction(ICVNExprSite* AExpr);
    ~TCVNVarElementInstruction() override;

    int32_t FElementIndex;
};

// Freed before the array instruction.
template <class AArrayBase> class TCVNExprElementInstruction : public TCVNVarElementInstruction<AArrayBase> {
public:
    explicit TCVNExprElementInstruction(ICVNExprSite* AExpr);
    ~TCVNExprElementInstruction() override;

    TCVNInstructionPtr FElementExpr;
};

#define CVN_ELEMENT_BASES(ROOT)                                                                                        \
    extern template class TCVNArrayVarInstruction<ROOT>;                                                               \
    extern template class TCVNArrayExprInstruction<ROOT>;                                                              \
    extern template class TCVNVarElementInstruction<TCVNArrayVarInstruction<ROOT>>;                                    \
    extern template class TCVNVarElementInstruction<TCVNArrayExprInstruction<ROOT>>;                                   \
    extern template class TCVNExprElementInstruction<TCVNArrayVarInstruction<ROOT>>;                                   \
    extern template class TCVNExprElementInstruction<TCVNArrayExprInstruction<ROOT>>;
CVN_ELEMENT_BASES(TCVNStoreVarInstruction)
CVN_ELEMENT_BASES(TCVNStoreExprInstruction)
#undef CVN_ELEMENT_BASES

using TCVNVarArrayVarInstruction = TCVNArrayVarInstruction<TCVNStoreVarInstruction>;
using TCVNVarArrayExprInstruction = TCVNArrayExprInstruction<TCVNStoreVarInstruction>;
using TCVNExprArrayVarInstruction = TCVNArrayVarInstruction<TCVNStoreExprInstruction>;
using TCVNExprArrayExprInstruction = TCVNArrayExprInstruction<TCVNStoreExprInstruction>;
using TCVNVarArrayVarVarElementInstruction = TCVNVarElementInstruction<TCVNVarArrayVarInstruction>;
using TCVNVarArrayVarExprElementInstruction = TCVNExprElementInstruction<TCVNVarArrayVarInstruction>;
using TCVNVarArrayExprVarElementInstruction = TCVNVarElementInstruction<TCVNVarArrayExprInstruction>;
using TCVNVarArrayExprExprElementInstruction = TCVNExprElementInstruction<TCVNVarArrayExprInstruction>;
using TCVNExprArrayVarVarElementInstruction = TCVNVarElementInstruction<TCVNExprArrayVarInstruction>;
using TCVNExprArrayVarExprElementInstruction = TCVNExprElementInstruction<TCVNExprArrayVarInstruction>;
using TCVNExprArrayExprVarElementInstruction = TCVNVarElementInstruction<TCVNExprArrayExprInstruction>;
using TCVNExprArrayExprExprElementInstruction = TCVNExprElementInstruction<TCVNExprArrayExprInstruction>;

// ---- Member reads ---------------------------------------------------------------------------------------------------
// The instance operand is a slot index; a computed instance adds the nested instruction that fills that (local)
// slot. The member index addresses the object's member values.

template <class ATargetRoot> class TCVNInstanceVarInstruction : public ATargetRoot {
public:
    explicit TCVNInstanceVarInstruction(ICVNExprSite* AExpr);
    ~TCVNInstanceVarInstruction() override;

    int32_t FInstanceIndex;
};

template <class ATargetRoot> class TCVNInstanceExprInstruction : public TCVNInstanceVarInstruction<ATargetRoot> {
public:
    explicit TCVNInstanceExprInstruction(ICVNExprSite* AExpr);
    ~TCVNInstanceExprInstruction() override;

    TCVNInstructionPtr FInstanceExpr;
};

// AInstanceBase is one of the four bases above.
template <class AInstanceBase> class TCVNMemberInstruction : public AInstanceBase {
public:
    explicit TCVNMemberInstruction(ICVNExprSite* AExpr);
    ~TCVNMemberInstruction() override;

    int32_t FMemberIndex;
};

#define CVN_MEMBER_BASES(ROOT)                                                                                         \
    extern template class TCVNInstanceVarInstruction<ROOT>;                                                            \
    extern template class TCVNInstanceExprInstruction<ROOT>;                                                           \
    extern template class TCVNMemberInstruction<TCVNInstanceVarInstruction<ROOT>>;                                     \
    extern template class TCVNMemberInstruction<TCVNInstanceExprInstruction<ROOT>>;
CVN_MEMBER_BASES(TCVNStoreVarInstruction)
CVN_MEMBER_BASES(TCVNStoreExprInstruction)
#undef CVN_MEMBER_BASES

using TCVNVarInstanceVarInstruction = TCVNInstanceVarInstruction<TCVNStoreVarInstruction>;
using TCVNVarInstanceExprInstruction = TCVNInstanceExprInstruction<TCVNStoreVarInstruction>;
using TCVNExprInstanceVarInstruction = TCVNInstanceVarInstruction<TCVNStoreExprInstruction>;
using TCVNExprInstanceExprInstruction = TCVNInstanceExprInstruction<TCVNStoreExprInstruction>;
using TCVNVarInstanceVarMemberInstruction = TCVNMemberInstruction<TCVNVarInstanceVarInstruction>;
using TCVNVarInstanceExprMemberInstruction = TCVNMemberInstruction<TCVNVarInstanceExprInstruction>;
using TCVNExprInstanceVarMemberInstruction = TCVNMemberInstruction<TCVNExprInstanceVarInstruction>;
using TCVNExprInstanceExprMemberInstruction = TCVNMemberInstruction<TCVNExprInstanceExprInstruction>;
