// The JavaScript of declarations: identifiers assigned, declared and written.
#include "language/syntax/cvndeclnode.h"
#include "foundation/cvnexception.h"
#include "language/app/cvnappfile.h"
#include "language/syntax/cvnexprnode.h"

// Keeps a declaration's JavaScript name and its entry in the resolver's table in step: the old
// entry is removed while the old name is still set, and the new one added after the change.
void TCVNDeclarationNode::SetJavaScriptIdentifier(const String& AIdentifier)
{
    if (AIdentifier == FJavaScriptIdentifier)
        return;
    if (!FJavaScriptIdentifier.empty() && FResolver)
        FResolver->RemoveJavaScriptDeclaration(this);
    FJavaScriptIdentifier = AIdentifier;
    if (!FJavaScriptIdentifier.empty() && FResolver)
        FResolver->AddJavaScriptDeclaration(this);
}

void TCVNDeclarationNode::AssignJavaScriptIdentifier(bool)
{
    // Clearing first makes SetJavaScriptIdentifier register the name even when it is unchanged.
    FJavaScriptIdentifier.clear();
    String lower = FIdentifier;
    for (char16_t& c : lower)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
    SetJavaScriptIdentifier(lower);
}

void TCVNDeclarationNode::UpdateJavaScriptIdentifierSize()
{
    // A name of 7 characters with 3 references counts as 21.
    FJavaScriptIdentifierSize = static_cast<int32_t>(FJavaScriptIdentifier.size()) * GetReferenceCount();
}
