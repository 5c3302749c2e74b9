// The JavaScript of section declarations: constants, types, variables and routines in order.
#include "language/syntax/cvnsectiondecl.h"
#include "foundation/cvnexception.h"
#include "language/app/cvnappfile.h"
#include "language/syntax/cvnblocknode.h"
#include "language/syntax/cvnclassdecl.h"
#include "language/syntax/cvnenumtype.h"
#include "language/syntax/cvnexprnode.h"
#include "language/js/cvnjsemitter.h"
#include "language/syntax/cvnroutinedecl.h"
#include "language/syntax/cvnroutineimpl.h"
#include "language/syntax/cvnroutinetype.h"
#include "language/syntax/cvnruntimenodes.h"
#include "language/source/cvnsourcelines.h"
#include "language/syntax/cvnstatementnode.h"
#include "language/syntax/cvnunitnode.h"

// An external declaration ignores ACompress, since its name is defined outside the generated code:
// FEmitIdentifier is used if given, else the source name unchanged.
void TCVNSectionDeclarationNode::AssignJavaScriptIdentifier(bool ACompress)
{
    if (FDeclarationType != dtExternal) {
        TCVNDeclarationNode::AssignJavaScriptIdentifier(ACompress);
        return;
    }
    FJavaScriptIdentifier = FEmitIdentifier.empty() ? FIdentifier : FEmitIdentifier;
}

// Only dtNormal declarations get the prefix of the unit's root node: "u1" and "f" give "u1_f",
// which keeps equal names of different units apart. Without a unit or a declaration as root the
// prefix is empty and the result is "_f".
String TCVNSectionDeclarationNode::GetFullJavaScriptIdentifier() const
{
    if (FDeclarationType != dtNormal)
        return FJavaScriptIdentifier;
    String prefix;
    if (TCVNApplicationUnit* unit = GetSourceUnit())
        if (auto* root = dynamic_cast<TCVNDeclarationNode*>(unit->CompiledNodes()))
            prefix = root->GetFullJavaScriptIdentifier();
    return prefix + u"_" + FJavaScriptIdentifier;
}

void TCVNSectionDeclarationNodes::AssignJavaScriptIdentifiers(bool ACompress)
{
    for (int32_t i = 0; i < Count(); ++i)
        GetSectionDeclaration(i)->AssignJavaScriptIdentifier(ACompress);
}

// Joins neighbouring constants, and likewise variables, into one statement. "previous" records
// which statement is still open: constants a and b, then variable c, give one const list, a
// semicolon and a new var.
void TCVNSectionDeclarationNodes::EmitJavaScriptDeclarations(TCVNJavaScriptEmitter& AEmitter)
{
    enum TPrevious { pNone, pConstant, pVariable, pOther } previous = pNone;
    for (int32_t i = 0; i < Count(); ++i) {
        TCVNSectionDeclarationNode* declaration = GetSectionDeclaration(i);
        // Skipped declarations leave "previous" alone, so a list continues across them.
        if (!declaration->IsEmitted())
            continue;
        const bool constant = dynamic_cast<TCVNConstantDeclarationNode*>(declaration) != nullptr;
        const bool variable = dynamic_cast<TCVNVariableDeclarationNode*>(declaration) != nullptr;
        if (constant || variable) {
            const TPrevious same = constant ? pConstant : pVariable;
            const TPrevious other = constant ? pVariable : pConstant;
            // A change between constants and variables must close the open statement, as one list
            // can't hold both keywords.
            if (previous == other) {
                AEmitter.Emit(u";");
                AEmitter.EmitNewLine();
            }
            if (previous == same) {
                AEmitter.Emit(u",");
                AEmitter.EmitSpace();
            } else {
                AEmitter.EmitIndentation();
                AEmitter.Emit(constant ? u"const " : u"var ");
            }
            declaration->EmitJavaScript(AEmitter);
            previous = same;
            continue;
        }
        // Other kinds of declaration write nothing here and don't close an open list.
        if (dynamic_cast<TCVNEnumeratedTypeDeclarationNode*>(declaration) ||
            dynamic_cast<TCVNClassTypeDeclarationNode*>(declaration) ||
            dynamic_cast<TCVNBuiltInRoutineDeclarationNode*>(declaration)) {
            // These declarations can't stand inside a const or var list, so it is closed first.
            if (previous == pConstant || previous == pVariable) {
                AEmitter.Emit(u";");
                AEmitter.EmitNewLine();
                AEmitter.EmitNewLine();
            }
            declaration->EmitJavaScript(AEmitter);
            // With pOther, a following constant or variable starts a new statement and writes no
            // semicolon before it.
            previous = pOther;
        }
    }
    // Closes a list that the last written declaration left open.
    if (previous == pConstant || previous == pVariable) {
        AEmitter.Emit(u";");
        AEmitter.EmitNewLine();
        AEmitter.EmitNewLine();
    }
}

// Visits the same nodes but picks out only routine implementations, in their list order.
void TCVNSectionDeclarationNodes::EmitJavaScriptImplementations(TCVNJavaScriptEmitter& AEmitter)
{
    for (int32_t i = 0; i < Count(); ++i)
        if (auto* routine = dynamic_cast<TCVNRoutineImplementationNode*>(GetNode(i)))
            if (routine->IsEmitted())
                routine->EmitJavaScript(AEmitter);
}

// Writes no keyword and no closing semicolon; EmitJavaScriptDeclarations adds both, as several
// constants may share one statement.
void TCVNConstantDeclarationNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    AEmitter.Emit(GetFullJavaScriptIdentifier());
    AEmitter.EmitSpace();
    AEmitter.Emit(u"=");
    AEmitter.EmitSpace();
    if (FConstantExpr)
        FConstantExpr->EmitJavaScript(AEmitter);
}
