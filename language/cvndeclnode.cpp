// Class declarations: the owned list of member default instructions.
#include "language/cvndeclnode.h"

TCVNClassTypeDeclarationNode::TCVNClassTypeDeclarationNode(TCVNNode* AResolver, TCVNDeclarationType ADeclarationType)
    : TCVNTypeDeclarationNode(AResolver, ADeclarationType),
      FDefaultInstructions(std::make_unique<TCVNInternalInstructions>(this))
{
}

TCVNClassTypeDeclarationNode::~TCVNClassTypeDeclarationNode() = default;
