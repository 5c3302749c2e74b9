// The bases of the binary operator instructions: operand slots and the nested operand instructions.
#include "vm/cvnbinaryinstr.h"

#include "language/cvnexprnode.h"

TCVNBinaryExprNode& BinaryNode(TCVNExprNode* AExprNode)
{
    auto* node = dynamic_cast<TCVNBinaryExprNode*>(AExprNode);
    if (!node || !node->FLeftExpr || !node->FRightExpr)
        RaiseUnknownInstruction();
    return *node;
}

template <class ATargetRoot>
TCVNBinaryVarVarInstruction<ATargetRoot>::TCVNBinaryVarVarInstruction(TCVNExprNode* AExprNode)
    : ATargetRoot(AExprNode), FLeftIndex(BinaryNode(AExprNode).FLeftExpr->GetSourceStackIndex()),
      FRightIndex(BinaryNode(AExprNode).FRightExpr->GetSourceStackIndex())
{
}

template <class ATargetRoot>
TCVNBinaryVarExprInstruction<ATargetRoot>::TCVNBinaryVarExprInstruction(TCVNExprNode* AExprNode)
    : TCVNBinaryVarVarInstruction<ATargetRoot>(AExprNode),
      FRightExpr(BinaryNode(AExprNode).FRightExpr->CreateExprInstruction(false))
{
}

template <class ATargetRoot>
TCVNBinaryExprVarInstruction<ATargetRoot>::TCVNBinaryExprVarInstruction(TCVNExprNode* AExprNode)
    : TCVNBinaryVarVarInstruction<ATargetRoot>(AExprNode),
      FLeftExpr(BinaryNode(AExprNode).FLeftExpr->CreateExprInstruction(false))
{
}

template <class ATargetRoot>
TCVNBinaryExprExprInstruction<ATargetRoot>::TCVNBinaryExprExprInstruction(TCVNExprNode* AExprNode)
    : TCVNBinaryVarVarInstruction<ATargetRoot>(AExprNode),
      FLeftExpr(BinaryNode(AExprNode).FLeftExpr->CreateExprInstruction(false)),
      FRightExpr(BinaryNode(AExprNode).FRightExpr->CreateExprInstruction(false))
{
}

template <class ATargetRoot> TCVNBinaryVarVarInstruction<ATargetRoot>::~TCVNBinaryVarVarInstruction() = default;
template <class ATargetRoot> TCVNBinaryVarExprInstruction<ATargetRoot>::~TCVNBinaryVarExprInstruction() = default;
template <class ATargetRoot> TCVNBinaryExprVarInstruction<ATargetRoot>::~TCVNBinaryExprVarInstruction() = default;

template <class ATargetRoot> TCVNBinaryExprExprInstruction<ATargetRoot>::~TCVNBinaryExprExprInstruction()
{
    FLeftExpr.reset();
    FRightExpr.reset();
}

template class TCVNBinaryVarVarInstruction<TCVNStoreVarInstruction>;
template class TCVNBinaryVarExprInstruction<TCVNStoreVarInstruction>;
template class TCVNBinaryExprVarInstruction<TCVNStoreVarInstruction>;
template class TCVNBinaryExprExprInstruction<TCVNStoreVarInstruction>;
template class TCVNBinaryVarVarInstruction<TCVNStoreExprInstruction>;
template class TCVNBinaryVarExprInstruction<TCVNStoreExprInstruction>;
template class TCVNBinaryExprVarInstruction<TCVNStoreExprInstruction>;
template class TCVNBinaryExprExprInstruction<TCVNStoreExprInstruction>;
