// The bases of the binary operator instructions: operand slots and the nested operand instructions.
#include "vm/cvnbinaryinstr.h"

// Both slot indexes are read whatever the operand shapes are, because the three other bases
// inherit them: for an Expr operand the index names the temporary that its nested instruction
// fills.
template <class ATargetRoot>
TCVNBinaryVarVarInstruction<ATargetRoot>::TCVNBinaryVarVarInstruction(ICVNExprSite* AExpr)
    : ATargetRoot(AExpr), FLeftIndex(CVNOperandExpr(AExpr, orLeft).GetSourceStackIndex()),
      FRightIndex(CVNOperandExpr(AExpr, orRight).GetSourceStackIndex())
{
}

template <class ATargetRoot>
TCVNBinaryVarExprInstruction<ATargetRoot>::TCVNBinaryVarExprInstruction(ICVNExprSite* AExpr)
    : TCVNBinaryVarVarInstruction<ATargetRoot>(AExpr),
      FRightExpr(CVNOperandExpr(AExpr, orRight).CreateExprInstruction(false))
{
}

template <class ATargetRoot>
TCVNBinaryExprVarInstruction<ATargetRoot>::TCVNBinaryExprVarInstruction(ICVNExprSite* AExpr)
    : TCVNBinaryVarVarInstruction<ATargetRoot>(AExpr),
      FLeftExpr(CVNOperandExpr(AExpr, orLeft).CreateExprInstruction(false))
{
}

// Members are initialised in the order the header declares them, not the order of this list, so
// FLeftExpr must stay declared before FRightExpr for the left operand to be made first.
template <class ATargetRoot>
TCVNBinaryExprExprInstruction<ATargetRoot>::TCVNBinaryExprExprInstruction(ICVNExprSite* AExpr)
    : TCVNBinaryVarVarInstruction<ATargetRoot>(AExpr),
      FLeftExpr(CVNOperandExpr(AExpr, orLeft).CreateExprInstruction(false)),
      FRightExpr(CVNOperandExpr(AExpr, orRight).CreateExprInstruction(false))
{
}

template <class ATargetRoot> TCVNBinaryVarVarInstruction<ATargetRoot>::~TCVNBinaryVarVarInstruction() = default;
template <class ATargetRoot> TCVNBinaryVarExprInstruction<ATargetRoot>::~TCVNBinaryVarExprInstruction() = default;
template <class ATargetRoot> TCVNBinaryExprVarInstruction<ATargetRoot>::~TCVNBinaryExprVarInstruction() = default;

// Members left to themselves would be destroyed in reverse order, the right one first; the
// explicit resets free the left one first.
template <class ATargetRoot> TCVNBinaryExprExprInstruction<ATargetRoot>::~TCVNBinaryExprExprInstruction()
{
    FLeftExpr.reset();
    FRightExpr.reset();
}

// The header declares these eight instantiations extern and the member definitions exist only
// here, so each pairing of a shape with a target root needs its line; a new root without its four
// lines would fail to link.
template class TCVNBinaryVarVarInstruction<TCVNStoreVarInstruction>;
template class TCVNBinaryVarExprInstruction<TCVNStoreVarInstruction>;
template class TCVNBinaryExprVarInstruction<TCVNStoreVarInstruction>;
template class TCVNBinaryExprExprInstruction<TCVNStoreVarInstruction>;
template class TCVNBinaryVarVarInstruction<TCVNStoreExprInstruction>;
template class TCVNBinaryVarExprInstruction<TCVNStoreExprInstruction>;
template class TCVNBinaryExprVarInstruction<TCVNStoreExprInstruction>;
template class TCVNBinaryExprExprInstruction<TCVNStoreExprInstruction>;
