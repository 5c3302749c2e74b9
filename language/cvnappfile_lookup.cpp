// What editors and the runtime ask of a compiled unit: declarations by name and kind, descendant classes.
#include <algorithm>
#include <vector>

#include "language/cvnappfile.h"
#include "language/cvnapplication.h"
#include "language/cvnclassdecl.h"
#include "language/cvnidentifier.h"
#include "language/cvnruntimenodes.h"

// ---- Declarations by name -------------------------------------------------------------------------------------------

TCVNNode* TCVNApplicationUnit::FindDeclaration(std::u16string_view AName) const
{
    // Null means either that the unit has no compiled nodes or that the name is unknown; callers
    // cannot tell the two apart.
    return HasCompiledNodes() ? FNodes->FindDeclaration(AName) : nullptr;
}

TCVNVariableDeclarationNode* TCVNApplicationUnit::FindGlobalVariableDeclaration(std::u16string_view AIdentifier) const
{
    // A dynamic_cast of null gives null, so an uncompiled unit, an unknown name and a declaration
    // of another kind all end in the same null result.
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
    // A class name with nothing left after stripping cannot name a variable, so the lookup is
    // skipped.
    const String name = StripClassNamePrefix(AClassIdentifier);
    return name.empty() ? nullptr : FindGlobalVariableDeclaration(name);
}

// Appends to ANames without clearing it, so a caller can gather the names of several units in one
// array. An uncompiled unit leaves the array unchanged.
void TCVNApplicationUnit::GetDescendantClassNames(std::u16string_view AAncestorClassName, TStringArray& ANames) const
{
    if (!HasCompiledNodes())
        return;
    std::vector<TCVNNode*> declarations;
    FNodes->GetDeclarations(declarations);
    const String ancestor(AAncestorClassName);
    for (TCVNNode* declaration : declarations) {
        const auto* type = dynamic_cast<const TCVNClassDeclarationNode*>(declaration);
        // The null test must stay first, since the other two tests use the cast result.
        if (type == nullptr || type->IsPredeclared() || !type->DescendsFrom(ancestor))
            continue;
        // Also checks names that were in the array before the call. Of names that SameText takes
        // as equal, the spelling added first stays.
        if (std::none_of(ANames.begin(), ANames.end(),
                         [type](const String& AName) { return SameText(AName, type->FIdentifier); }))
            ANames.push_back(type->FIdentifier);
    }
}
