// The bases of the element and member read instructions, and the rows of the element and member selection tables.
#include "vm/cvnelementinstr.h"

#include "language/cvnexprnode.h"
#include "vm/cvnelementkit.h"

TCVNElementExprNode& ElementReadNode(TCVNExprNode* AExprNode)
{
    auto* node = dynamic_cast<TCVNElementExprNode*>(AExprNode);
    if (!node || !node->FQualifierExpr || !node->FElementExprs || node->FElementExprs->Count() < 1)
        RaiseUnknownInstruction();
    return *node;
}

TCVNQualifiedExprNode& MemberReadNode(TCVNExprNode* AExprNode)
{
    auto* node = dynamic_cast<TCVNQualifiedExprNode*>(AExprNode);
    if (!node || !node->FQualifierExpr)
        RaiseUnknownInstruction();
    return *node;
}

namespace {

// The first index expression (the compiler has checked the number of indexes against the array type).
TCVNExprNode& IndexNode(TCVNExprNode* AExprNode) { return *ElementReadNode(AExprNode).FElementExprs->GetExpr(0); }

} // namespace

// ---- Element reads --------------------------------------------------------------------------------------------------

template <class ATargetRoot>
TCVNArrayVarInstruction<ATargetRoot>::TCVNArrayVarInstruction(TCVNExprNode* AExprNode)
    : ATargetRoot(AExprNode), FArrayIndex(ElementReadNode(AExprNode).FQualifierExpr->GetSourceStackIndex())
{
}

template <class ATargetRoot>
TCVNArrayExprInstruction<ATargetRoot>::TCVNArrayExprInstruction(TCVNExprNode* AExprNode)
    : TCVNArrayVarInstruction<ATargetRoot>(AExprNode),
      FArrayExpr(ElementReadNode(AExprNode).FQualifierExpr->CreateExprInstruction(false))
{
}

template <class AArrayBase>
TCVNVarElementInstruction<AArrayBase>::TCVNVarElementInstruction(TCVNExprNode* AExprNode)
    : AArrayBase(AExprNode), FElementIndex(IndexNode(AExprNode).GetSourceStackIndex())
{
}

template <class AArrayBase>
TCVNExprElementInstruction<AArrayBase>::TCVNExprElementInstruction(TCVNExprNode* AExprNode)
    : TCVNVarElementInstruction<AArrayBase>(AExprNode), FElementExpr(IndexNode(AExprNode).CreateExprInstruction(false))
{
}

template <class ATargetRoot> TCVNArrayVarInstruction<ATargetRoot>::~TCVNArrayVarInstruction() = default;
template <class ATargetRoot> TCVNArrayExprInstruction<ATargetRoot>::~TCVNArrayExprInstruction() = default;
template <class AArrayBase> TCVNVarElementInstruction<AArrayBase>::~TCVNVarElementInstruction() = default;
template <class AArrayBase> TCVNExprElementInstruction<AArrayBase>::~TCVNExprElementInstruction() = default;

#define CVN_ELEMENT_BASES(ROOT)                                                                                        \
    template class TCVNArrayVarInstruction<ROOT>;                                                                      \
    template class TCVNArrayExprInstruction<ROOT>;                                                                     \
    template class TCVNVarElementInstruction<TCVNArrayVarInstruction<ROOT>>;                                           \
    template class TCVNVarElementInstruction<TCVNArrayExprInstruction<ROOT>>;                                          \
    template class TCVNExprElementInstruction<TCVNArrayVarInstruction<ROOT>>;                                          \
    template class TCVNExprElementInstruction<TCVNArrayExprInstruction<ROOT>>;
CVN_ELEMENT_BASES(TCVNStoreVarInstruction)
CVN_ELEMENT_BASES(TCVNStoreExprInstruction)
#undef CVN_ELEMENT_BASES

// ---- Member reads ---------------------------------------------------------------------------------------------------

template <class ATargetRoot>
TCVNInstanceVarInstruction<ATargetRoot>::TCVNInstanceVarInstruction(TCVNExprNode* AExprNode)
    : ATargetRoot(AExprNode), FInstanceIndex(MemberReadNode(AExprNode).FQualifierExpr->GetSourceStackIndex())
{
}

template <class ATargetRoot>
TCVNInstanceExprInstruction<ATargetRoot>::TCVNInstanceExprInstruction(TCVNExprNode* AExprNode)
    : TCVNInstanceVarInstruction<ATargetRoot>(AExprNode),
      FInstanceExpr(MemberReadNode(AExprNode).FQualifierExpr->CreateExprInstruction(false))
{
}

template <class AInstanceBase>
TCVNMemberInstruction<AInstanceBase>::TCVNMemberInstruction(TCVNExprNode* AExprNode)
    : AInstanceBase(AExprNode), FMemberIndex(AExprNode->GetMemberIndex())
{
}

template <class ATargetRoot> TCVNInstanceVarInstruction<ATargetRoot>::~TCVNInstanceVarInstruction() = default;
template <class ATargetRoot> TCVNInstanceExprInstruction<ATargetRoot>::~TCVNInstanceExprInstruction() = default;
template <class AInstanceBase> TCVNMemberInstruction<AInstanceBase>::~TCVNMemberInstruction() = default;

#define CVN_MEMBER_BASES(ROOT)                                                                                         \
    template class TCVNInstanceVarInstruction<ROOT>;                                                                   \
    template class TCVNInstanceExprInstruction<ROOT>;                                                                  \
    template class TCVNMemberInstruction<TCVNInstanceVarInstruction<ROOT>>;                                            \
    template class TCVNMemberInstruction<TCVNInstanceExprInstruction<ROOT>>;
CVN_MEMBER_BASES(TCVNStoreVarInstruction)
CVN_MEMBER_BASES(TCVNStoreExprInstruction)
#undef CVN_MEMBER_BASES

// ---- Table rows -----------------------------------------------------------------------------------------------------

void RegisterElementInstructions(TCVNInstructionTables& ATables)
{
    PutInstructionClasses(ATables, ElementLocalClasses());
    PutInstructionClasses(ATables, ElementGlobalClasses());
    PutInstructionClasses(ATables, ElementParamClasses());
    PutInstructionClasses(ATables, ElementExprLocalClasses());
    PutInstructionClasses(ATables, CharacterClasses());
}

void RegisterMemberInstructions(TCVNInstructionTables& ATables)
{
    PutInstructionClasses(ATables, MemberVariableClasses());
    PutInstructionClasses(ATables, MemberParamExprLocalClasses());
}
