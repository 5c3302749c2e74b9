// The JavaScript of global variables and routine headings: names of overloads, declarations.
#include "language/syntax/cvnroutinedecl.h"
#include "foundation/cvnexception.h"
#include "foundation/cvnjson.h"
#include "foundation/cvnthread.h"
#include "language/app/cvnappfile.h"
#include "language/app/cvnapplication.h"
#include "language/js/cvnjsemitter.h"
#include "language/syntax/cvnnodebuilder.h"
#include "language/syntax/cvnunitnode.h"
#include <typeinfo>

namespace {

// Writes the "= value" that follows a variable's name. Without an expression only strings and
// arrays get a start value, an empty string and null; other types, or no type at all, write
// nothing, which leaves the JavaScript variable undefined.
void EmitDefaultValue(TCVNJavaScriptEmitter& AEmitter, const TCVNExprNodePtr& ADefault,
                      const TCVNTypeDeclarationNode* AType)
{
    const TCVNBaseType baseType = AType ? AType->BaseType() : btNone;
    if (!ADefault && baseType != btString && baseType != btArray)
        return;
    AEmitter.EmitSpace();
    AEmitter.Emit(u"=");
    AEmitter.EmitSpace();
    if (ADefault)
        ADefault->EmitJavaScript(AEmitter);
    else
        AEmitter.Emit(baseType == btString ? u"\"\"" : u"null");
}

} // namespace

void TCVNGlobalVariableDeclarationNode::WriteJavaScriptIdentifier(TCVNJSONWriter& AWriter) const
{
    AWriter.StringProperty(LowerCase(FIdentifier), GetFullJavaScriptIdentifier());
}

void TCVNGlobalVariableDeclarationNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    if (FDeclarationType == dtExternal)
        return;
    AEmitter.Emit(GetFullJavaScriptIdentifier());
    // A declared default wins over FZeroStart; with neither, EmitDefaultValue falls back on the
    // type.
    EmitDefaultValue(AEmitter, FDefaultExpr ? FDefaultExpr : FZeroStart, GetTypeDeclaration());
}

// Gives later overloads a number to tell them apart, because JavaScript has no overloading and a
// second function of the same name would replace the first. External routines keep their given
// name.
void TCVNRoutineHeadingNode::AssignJavaScriptIdentifier(bool ACompress)
{
    TCVNSectionDeclarationNode::AssignJavaScriptIdentifier(ACompress);
    if (FDeclarationType == dtExternal)
        return;
    TCVNApplicationUnit* unit = GetSourceUnit();
    TCVNNode* root = unit ? unit->CompiledNodes() : nullptr;
    int32_t ordinal = 0;
    if (auto* unitNode = dynamic_cast<TCVNUnitNode*>(root))
        ordinal = unitNode->GetDeclarationOrdinal(this);
    else if (auto* programNode = dynamic_cast<TCVNProgramNode*>(root))
        ordinal = programNode->GetDeclarationOrdinal(this);
    // The first declaration stays without a suffix; ordinal 3 gives index 2, so the name ends in
    // "_2". A root that is neither a unit nor a program leaves ordinal 0 and sets no index.
    if (ordinal > 1)
        FJavaScriptIdentifierIndex = ordinal - 1;
}

String TCVNRoutineHeadingNode::GetFullJavaScriptIdentifier() const
{
    String identifier = TCVNSectionDeclarationNode::GetFullJavaScriptIdentifier();
    if (FJavaScriptIdentifierIndex > 0)
        identifier += u"_" + IntToStr(FJavaScriptIdentifierIndex);
    return identifier;
}
