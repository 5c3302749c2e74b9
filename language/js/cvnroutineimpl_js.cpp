// The JavaScript of routine implementations: headings, parameters, local variables and bodies.
#include "language/syntax/cvnroutineimpl.h"
#include "foundation/cvnexception.h"
#include "language/syntax/cvnblocknode.h"
#include "language/syntax/cvnexprnode.h"
#include "language/js/cvnjsemitter.h"
#include "language/syntax/cvnnodebuilder.h"
#include "language/syntax/cvnroutinedecl.h"
#include "language/syntax/cvnstatementnode.h"

namespace {

// Changes only A to Z; other letters, such as accented ones, stay as they are.
String LowerCaseIdentifier(const String& AIdentifier)
{
    String lower = AIdentifier;
    for (char16_t& c : lower)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
    return lower;
}

} // namespace

// Compressed, the result parameter is numbered like the others, so stack index 3 gives "$3"; "$r"
// appears only in uncompressed output.
void TCVNImplementationParameterDeclarationNode::AssignJavaScriptIdentifier(bool ACompress)
{
    // Locals are named within their function only: they stay out of the program's JavaScript table.
    if (ACompress)
        FJavaScriptIdentifier = u"$" + IntToStr(FStackIndex);
    else if (FParameterType == ptResult)
        FJavaScriptIdentifier = u"$r";
    else
        FJavaScriptIdentifier = LowerCaseIdentifier(FIdentifier);
}

// Self is tested first and is "$t" in both modes, which the fixed "return $t;" of constructors
// relies on.
void TCVNLocalVariableDeclarationNode::AssignJavaScriptIdentifier(bool ACompress)
{
    if (IsSelf())
        FJavaScriptIdentifier = u"$t";
    else if (ACompress)
        FJavaScriptIdentifier = u"$" + IntToStr(FStackIndex);
    else
        FJavaScriptIdentifier = LowerCaseIdentifier(FIdentifier);
}

void TCVNLocalVariableDeclarationNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    AEmitter.Emit(GetFullJavaScriptIdentifier());
    const TCVNTypeDeclarationNode* type = GetTypeDeclaration();
    const bool text = type && type->BaseType() == btString;
    const bool array = type && type->BaseType() == btArray;
    // Types other than string and array need no start value here; they are declared by name alone
    // and begin as undefined.
    if (!IsSelf() && !FDefaultExpr && !text && !array)
        return;
    AEmitter.EmitSpace();
    AEmitter.Emit(u"=");
    AEmitter.EmitSpace();
    // Self takes the function's "this", ahead of any default expression.
    if (IsSelf())
        AEmitter.Emit(u"this");
    else if (FDefaultExpr)
        FDefaultExpr->EmitJavaScript(AEmitter);
    else
        AEmitter.Emit(text ? u"\"\"" : u"null");
}

void TCVNLocalVariableDeclarationNodes::AssignJavaScriptIdentifiers(bool ACompress)
{
    for (int32_t i = 0; i < Count(); ++i)
        GetVariableDeclaration(i)->AssignJavaScriptIdentifier(ACompress);
}

// Leaves the var statement open: when the result is true, the caller must go on with a comma or
// close it with a semicolon. When false, nothing was written.
bool TCVNLocalVariableDeclarationNodes::EmitJavaScriptVariables(TCVNJavaScriptEmitter& AEmitter)
{
    bool written = false;
    for (int32_t i = 0; i < Count(); ++i) {
        TCVNLocalVariableDeclarationNode* variable = GetVariableDeclaration(i);
        if (!variable->IsEmitted())
            continue;
        if (written) {
            AEmitter.Emit(u",");
            AEmitter.EmitSpace();
        } else {
            AEmitter.EmitIndentation();
            AEmitter.Emit(u"var ");
        }
        variable->EmitJavaScript(AEmitter);
        written = true;
    }
    return written;
}

// A declaration owned by this body stops here; others go on to the base class.
void TCVNRoutineBodyNode::AddJavaScriptDeclaration(TCVNDeclarationNode* ADeclaration)
{
    if (OwningRoutineBody(ADeclaration) != this)
        TCVNRoutineImplementationNode::AddJavaScriptDeclaration(ADeclaration);
}

// Uses the same test as AddJavaScriptDeclaration, so removals are passed on for just the
// declarations whose additions were.
void TCVNRoutineBodyNode::RemoveJavaScriptDeclaration(TCVNDeclarationNode* ADeclaration)
{
    if (OwningRoutineBody(ADeclaration) != this)
        TCVNRoutineImplementationNode::RemoveJavaScriptDeclaration(ADeclaration);
}

// Names the routine, its parameters and its variables in one go. This has to happen before
// EmitJavaScript, which writes the stored names.
void TCVNRoutineBodyNode::AssignJavaScriptIdentifier(bool ACompress)
{
    TCVNRoutineImplementationNode::AssignJavaScriptIdentifier(ACompress);
    FParameters->AssignJavaScriptIdentifiers(ACompress);
    FVariables->AssignJavaScriptIdentifiers(ACompress);
}

// The declaration's name comes first, so the function is defined under the name its declaration
// has; a body without a declaration uses its own.
String TCVNRoutineBodyNode::GetFullJavaScriptIdentifier() const
{
    const TCVNRoutineDeclarationNode* declaration = GetRoutineDeclaration();
    return declaration ? declaration->GetFullJavaScriptIdentifier() : TCVNRoutineImplementationNode::GetFullJavaScriptIdentifier();
}

void TCVNRoutineBodyNode::EmitJavaScriptHeading(TCVNJavaScriptEmitter& AEmitter)
{
    AEmitter.Emit(u"function ");
    AEmitter.Emit(GetFullJavaScriptIdentifier());
}

// Writes the function in a fixed order: heading, one var statement, parameter defaults,
// statements, return.
void TCVNRoutineBodyNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    AEmitter.EmitIndentation();
    EmitJavaScriptHeading(AEmitter);
    AEmitter.Emit(u"(");
    FParameters->EmitJavaScriptParameters(AEmitter);
    AEmitter.Emit(u")");
    AEmitter.EmitNewLine();
    AEmitter.EmitIndentation();
    AEmitter.Emit(u"{");
    AEmitter.EmitNewLine();
    auto* block = dynamic_cast<TCVNListBlockNode*>(FBlock.get());
    // An empty block, or one of another node type, gives a function with empty braces: no
    // variables, defaults or return.
    if (block && block->StatementCount() > 0) {
        AEmitter.Indent();
        bool declared = FVariables->EmitJavaScriptVariables(AEmitter);
        TCVNParameterDeclarationNode* result = FParameters->GetResultDeclaration();
        if (result) {
            // The result joins the var statement that the variables opened, or opens one itself.
            // With an integer local "a" and no default, uncompressed output is "var a, $r;".
            if (declared) {
                AEmitter.Emit(u",");
                AEmitter.EmitSpace();
            } else {
                AEmitter.EmitIndentation();
                AEmitter.Emit(u"var ");
            }
            result->EmitJavaScript(AEmitter);
            declared = true;
        }
        // The semicolon is due only if a var statement was opened.
        if (declared) {
            AEmitter.Emit(u";");
            AEmitter.EmitNewLine();
        }
        // Defaults come after the var statement, so the result variable already exists, and before
        // the block, whose statements may read the parameters.
        FParameters->EmitJavaScriptDefaults(AEmitter);
        block->EmitJavaScript(AEmitter);
        // The result takes precedence; the constructor's return is reached only without one.
        if (result) {
            AEmitter.EmitIndentation();
            AEmitter.Emit(u"return ");
            result->EmitJavaScript(AEmitter);
            AEmitter.Emit(u";");
            AEmitter.EmitNewLine();
        } else if (GetMethodType() == mtConstructor) {
            AEmitter.EmitIndentation();
            AEmitter.Emit(u"return $t;");
            AEmitter.EmitNewLine();
        }
        // Balances the Indent above, so the next routine starts at the same level.
        AEmitter.Outdent();
    }
    AEmitter.Emit(u"}");
    EmitJavaScriptEnd(AEmitter);
    AEmitter.EmitNewLine();
    AEmitter.EmitNewLine();
}
