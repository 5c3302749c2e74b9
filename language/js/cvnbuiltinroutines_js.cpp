// The JavaScript of built-in routine calls.
#include "language/syntax/cvnbuiltinroutines.h"
#include <cstring>
#include <string>
#include "language/syntax/cvncompilehelpers.h"
#include "language/syntax/cvnexprnode.h"
#include "language/js/cvnjsemitter.h"
#include "language/syntax/cvnsectiondecl.h"

// Writes the JavaScript of a built-in routine from its template, with the routine's JavaScript
// name filled in and an empty line after it; a routine without a template writes nothing.
void TCVNBuiltInRoutineDeclarationNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    if (!FRoutine->Template)
        return;
    AEmitter.EmitTemplate(FRoutine->Template, {}, {}, {}, GetFullJavaScriptIdentifier());
    AEmitter.EmitNewLine();
    AEmitter.EmitNewLine();
}
