// Class declarations: the owned list of member default instructions.
#include "language/cvndeclnode.h"

TCVNClassTypeDeclarationNode::TCVNClassTypeDeclarationNode(TCVNNode* AResolver, TCVNDeclarationType ADeclarationType)
    : TCVNTypeDeclarationNode(AResolver, ADeclarationType),
      FDefaultInstructions(std::make_unique<TCVNInternalInstructions>(this))
{
}

TCVNClassTypeDeclarationNode::~TCVNClassTypeDeclarationNode() = default;

bool TCVNClassTypeDeclarationNode::IsCompatibleType(const TCVNClassTypeDeclarationNode* AClass) const
{
    const TCVNClassTypeDeclarationNode* self = GetConcreteClassTypeDeclaration();
    // Walks up from AClass; the depth bound keeps a (compiler-rejected) circular ancestry from looping for ever.
    for (int depth = 0; AClass && depth < 65536; ++depth) {
        if (AClass->GetConcreteClassTypeDeclaration() == self)
            return true;
        AClass = AClass->GetAncestorClassTypeDeclaration();
    }
    return false;
}
