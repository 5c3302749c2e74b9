// The JavaScript of enumerated types: the members as constants.
#include "language/syntax/cvnenumtype.h"
#include "foundation/cvnexception.h"
#include "language/app/cvnappfile.h"
#include "language/js/cvnjsemitter.h"
#include "language/syntax/cvnnodebuilder.h"
#include "language/syntax/cvnsectiondecl.h"

// Writes an enumerated type as one const statement of numbered constants. The statement and the
// references to a member both use the name built here, which starts with the name of the unit's
// root node: root "unit1" and member "red" give "unit1_red".
String TCVNEnumeratedMemberNode::GetFullJavaScriptIdentifier() const
{
    String prefix;
    if (TCVNApplicationUnit* unit = GetSourceUnit())
        if (auto* root = dynamic_cast<TCVNDeclarationNode*>(unit->CompiledNodes()))
            prefix = root->GetFullJavaScriptIdentifier();
    return prefix + u"_" + FJavaScriptIdentifier;
}

void TCVNEnumeratedTypeNode::AssignJavaScriptIdentifier(bool ACompress)
{
    TCVNEnumeratedTypeDeclarationNode::AssignJavaScriptIdentifier(ACompress);
    // The members of an external type get no identifiers here, and EmitJavaScript writes none of
    // them.
    if (FDeclarationType == dtExternal)
        return;
    for (int32_t i = 0; i < FMemberList->Count(); ++i)
        FMemberList->GetMemberDeclaration(i)->AssignJavaScriptIdentifier(ACompress);
}

void TCVNEnumeratedTypeNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    if (FDeclarationType == dtExternal)
        return;
    // Tells whether the statement has been opened, as the first members may be skipped; it also
    // decides about the closing semicolon.
    bool written = false;
    for (int32_t i = 0; i < FMemberList->Count(); ++i) {
        TCVNEnumeratedMemberNode* member = FMemberList->GetMemberDeclaration(i);
        if (!member->IsEmitted())
            continue;
        if (written) {
            AEmitter.Emit(u",");
            AEmitter.EmitSpace();
        } else
            AEmitter.Emit(u"const ");
        written = true;
        AEmitter.Emit(member->GetFullJavaScriptIdentifier());
        AEmitter.EmitSpace();
        AEmitter.Emit(u"=");
        AEmitter.EmitSpace();
        // The value is the member's own index, not its place in the output. If the second of three
        // members is skipped, the others still get 0 and 2.
        AEmitter.Emit(IntToStr(member->FMemberIndex));
    }
    if (written) {
        AEmitter.Emit(u";");
        AEmitter.EmitNewLine();
        AEmitter.EmitNewLine();
    }
}
