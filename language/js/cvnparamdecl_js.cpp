// The JavaScript of parameter declarations and their defaults.
#include "language/syntax/cvnparamdecl.h"
#include "language/js/cvnjsemitter.h"
#include "language/syntax/cvnnodebuilder.h"
#include "language/syntax/cvnruntimenodes.h"
#include "language/syntax/cvnsectiondecl.h"

void TCVNParameterDeclarationNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    AEmitter.Emit(GetFullJavaScriptIdentifier());
}

void TCVNParameterDeclarationNodes::AssignJavaScriptIdentifiers(bool ACompress)
{
    for (int32_t i = 0; i < Count(); ++i)
        GetParameterDeclaration(i)->AssignJavaScriptIdentifier(ACompress);
}

// The result parameter is no JavaScript argument: TCVNRoutineBodyNode::EmitJavaScript declares it
// as a local variable and returns it.
void TCVNParameterDeclarationNodes::EmitJavaScriptParameters(TCVNJavaScriptEmitter& AEmitter)
{
    bool first = true;
    for (int32_t i = 0; i < Count(); ++i) {
        TCVNParameterDeclarationNode* parameter = GetParameterDeclaration(i);
        if (parameter->FParameterType == ptResult)
            continue;
        // The flag, not the index, decides on the comma, because a skipped result in first place
        // would otherwise leave a leading comma.
        if (!first) {
            AEmitter.Emit(u",");
            AEmitter.EmitSpace();
        }
        first = false;
        parameter->EmitJavaScript(AEmitter);
    }
}

// Includes the result parameter. The routine body calls this after its var statement and before
// its statements, so they run with the defaults in place.
void TCVNParameterDeclarationNodes::EmitJavaScriptDefaults(TCVNJavaScriptEmitter& AEmitter)
{
    for (int32_t i = 0; i < Count(); ++i)
        GetParameterDeclaration(i)->EmitDefaultAssignment(AEmitter);
}
