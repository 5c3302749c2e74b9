// The JavaScript identifiers of the node base.
#include <algorithm>
#include <numeric>
#include "foundation/cvnexception.h"
#include "foundation/cvnlists.h"
#include "language/app/cvnappfile.h"
#include "language/app/cvnapplication.h"
#include "language/syntax/cvndecltable.h"
#include "language/syntax/cvndeclnode.h"
#include "language/syntax/cvnexprnode.h"
#include "language/syntax/cvnnode.h"
#include "language/syntax/cvnunitnode.h"
#include "language/syntax/cvnnodebuilder.h"

// Passes the declaration on to FResolver; without a resolver the call does nothing.
// TCVNRoutineBodyNode has its own version, which holds back the declarations it owns.
void TCVNNode::AddJavaScriptDeclaration(TCVNDeclarationNode* ADeclaration)
{
    if (FResolver)
        FResolver->AddJavaScriptDeclaration(ADeclaration);
}

void TCVNNode::RemoveJavaScriptDeclaration(TCVNDeclarationNode* ADeclaration)
{
    if (FResolver)
        FResolver->RemoveJavaScriptDeclaration(ADeclaration);
}

// Looks the name up in the main program of the application that owns this node's unit. A missing
// unit, application, program or declaration, or a find of another node type, gives an empty
// string, so callers can't tell these cases apart.
String TCVNNode::GetProgramJavaScriptIdentifier(std::u16string_view AName) const
{
    const TCVNApplicationUnit* unit = GetSourceUnit();
    TCVNApplication* application = unit ? unit->Application() : nullptr;
    TCVNApplicationProgram* program = application ? application->MainProgram() : nullptr;
    const auto* declaration = program ? dynamic_cast<TCVNDeclarationNode*>(program->FindDeclaration(AName)) : nullptr;
    return declaration ? declaration->GetFullJavaScriptIdentifier() : String();
}
