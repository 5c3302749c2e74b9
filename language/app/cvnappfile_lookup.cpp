// What editors and the runtime ask of a compiled unit: declarations by name and kind, descendant classes, what a name
// at a source position stands for, code-insight suggestions, and whether another unit or the program uses the unit.
#include <algorithm>
#include <memory>
#include <vector>

#include "foundation/cvnkeywords.h"
#include "language/app/cvnappfile.h"
#include "language/app/cvnapplication.h"
#include "language/syntax/cvnclassdecl.h"
#include "language/syntax/cvndecltable.h"
#include "language/syntax/cvnexprnode.h"
#include "language/source/cvnidentifier.h"
#include "language/syntax/cvnroutinedecl.h"
#include "language/syntax/cvnroutineimpl.h"
#include "language/syntax/cvnruntimenodes.h"
#include "language/source/cvnsourcelines.h"

// ---- Declarations by name -------------------------------------------------------------------------------------------

TCVNNode* TCVNApplicationUnit::FindDeclaration(std::u16string_view AName) const
{
    // Without compiled nodes the answer is nullptr, the same as the typed finders below give for a
    // missing name, so a null result does not prove that the source lacks the declaration.
    return HasCompiledNodes() ? FNodes->FindDeclaration(AName) : nullptr;
}

TCVNVariableDeclarationNode* TCVNApplicationUnit::FindGlobalVariableDeclaration(std::u16string_view AIdentifier) const
{
    // A declaration of another kind fails the cast and counts as not found: asking here for the
    // name of a class gives nullptr.
    return dynamic_cast<TCVNVariableDeclarationNode*>(FindDeclaration(AIdentifier));
}

TCVNClassTypeDeclarationNode* TCVNApplicationUnit::FindClassTypeDeclaration(std::u16string_view AIdentifier) const
{
    return dynamic_cast<TCVNClassTypeDeclarationNode*>(FindDeclaration(AIdentifier));
}

TCVNEnumeratedTypeDeclarationNode*
TCVNApplicationUnit::FindEnumeratedTypeDeclaration(std::u16string_view AIdentifier) const
{
    return dynamic_cast<TCVNEnumeratedTypeDeclarationNode*>(FindDeclaration(AIdentifier));
}

TCVNDeclarationNode* TCVNApplicationUnit::FindDesignerInstanceVariable(std::u16string_view AClassIdentifier) const
{
    // Relies on the variable being named like its class without the prefix, a pairing
    // RenameDesignerInstance keeps by building the class name as "T" plus the instance name. A
    // class name with nothing left after stripping has no instance variable.
    const String name = StripClassNamePrefix(AClassIdentifier);
    return name.empty() ? nullptr : FindGlobalVariableDeclaration(name);
}

// Appends to ANames without clearing it, so a caller can collect the names of several units in one
// array.
void TCVNApplicationUnit::GetDescendantClassNames(std::u16string_view AAncestorClassName, TStringArray& ANames) const
{
    if (!HasCompiledNodes())
        return;
    std::vector<TCVNNode*> declarations;
    FNodes->GetDeclarations(declarations);
    const String ancestor(AAncestorClassName);
    for (TCVNNode* declaration : declarations) {
        const auto* type = dynamic_cast<const TCVNClassDeclarationNode*>(declaration);
        if (type == nullptr || type->IsPredeclared() || !type->DescendsFrom(ancestor))
            continue;
        // Compares with the names from earlier calls too, so a class name already in the array is
        // not added a second time.
        if (std::none_of(ANames.begin(), ANames.end(),
                         [type](const String& AName) { return SameText(AName, type->FIdentifier); }))
            ANames.push_back(type->FIdentifier);
    }
}

// ---- Code insight ---------------------------------------------------------------------------------------------------

TCVNDeclarationNode* TCVNApplicationUnit::FindDeclarationForReference(int32_t ALine, int32_t AColumn) const
{
    if (!HasCompiledNodes() || FCompiledNodes == nullptr)
        return nullptr;
    TCVNNode* node = FCompiledNodes->GetNodeAt(ALine, AColumn);
    // A reference ends the search even when its FDeclaration is null; it does not fall through to
    // the later cases.
    if (const auto* reference = dynamic_cast<const TCVNReferenceNode*>(node))
        return reference->FDeclaration;
    if (const auto* expression = dynamic_cast<const TCVNReferenceExprNode*>(node))
        return expression->GetEffectiveDeclaration();
    // Headings and method declarations lead to the implementation, while a routine body leads back
    // to its declaration, so repeated jumps go to and fro between the two.
    if (const auto* routine = dynamic_cast<const TCVNRoutineHeadingNode*>(node))
        return routine->GetRoutineImplementation();
    if (const auto* method = dynamic_cast<const TCVNClassMethodDeclarationNode*>(node))
        return method->GetRoutineImplementation();
    if (const auto* body = dynamic_cast<const TCVNRoutineBodyNode*>(node))
        return body->GetRoutineDeclaration();
    // A property that overrides another leads to the ancestor's property; one without an ancestor
    // drops to the last cast and stands for itself.
    if (const auto* property = dynamic_cast<const TCVNPropertyDeclarationNode*>(node))
        if (TCVNPropertyDeclarationNode* overridden = property->GetAncestorProperty())
            return overridden;
    return dynamic_cast<TCVNDeclarationNode*>(node);
}

void TCVNApplicationUnit::GetAssistanceSuggestions(int32_t ALine, int32_t AColumn,
                                                   TCVNSuggestionList& ASuggestions) const
{
    if (!HasCompiledNodes() || FCompiledNodes == nullptr)
        return;
    TCVNSourceTokenIterator iterator(FSource.get());
    iterator.MoveTo(ALine, AColumn);
    if (iterator.Token() == nullptr) {
        // Between tokens (a blank line of a block): what the scopes around the statement or block there declare.
        TCVNNode* statement = FCompiledNodes->GetStatementAt(ALine, true);
        if (statement != nullptr && statement->FResolver != nullptr)
            statement->FResolver->AddScopeSuggestions(statement, ASuggestions);
        return;
    }
    const TCVNSourceToken* token = iterator.Token();
    const bool members = token->TokenType() == ttControlChar && token->Text() == u".";
    if (members) {
        // For "Form1." with the position on the dot, stepping back puts the iterator on Form1,
        // whose members are wanted.
        iterator.Prior();
        token = iterator.Token();
    }
    // Null here means the dot was the first token. A dot after anything but a symbol gets no
    // suggestions either.
    if (token == nullptr || token->TokenType() != ttSymbol)
        return;
    // Reserved words make no sense after a dot. They are added before the node lookup, so they are
    // offered even where no node is found; their info carries no declaration.
    if (!members)
        for (std::u16string_view word : ReservedWords)
            ASuggestions.AddObject(String(word), std::make_unique<TCVNDeclarationInfo>(String(word), nullptr));
    // Takes the iterator's position, not ALine and AColumn, because after a dot it has moved to
    // the name on the left.
    TCVNNode* node = FCompiledNodes->GetNodeAt(iterator.Line(), iterator.Column());
    if (auto* reference = dynamic_cast<TCVNReferenceNode*>(node))
        reference->AddSuggestions(ASuggestions);
    else if (auto* expression = dynamic_cast<TCVNReferenceExprNode*>(node))
        expression->AddSuggestions(members, ASuggestions);
}

// ---- Use by other units ---------------------------------------------------------------------------------------------

bool TCVNApplicationUnit::IsReferenced() const
{
    // A unit that has no nodes counts as unreferenced.
    if (FNodes == nullptr)
        return false;
    TCVNReferencedApplicationUnits referencing(FApplication);
    FNodes->GetReferencingUnits(referencing);
    for (int32_t i = 0; i < referencing.Count(); ++i)
        if (referencing.GetFile(i) != this) // a unit that names itself ("Unit.Name") is no use of it
            return true;
    return false;
}
