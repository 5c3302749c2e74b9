// Enumerated types: grammar, members in the section's table, reference counts and JavaScript constants.
#include "language/syntax/cvnenumtype.h"

#include "foundation/cvnexception.h"
#include "language/app/cvnappfile.h"
#include "language/js/cvnjsemitter.h"
#include "language/syntax/cvnnodebuilder.h"
#include "language/syntax/cvnsectiondecl.h"

// ---- Members --------------------------------------------------------------------------------------------------------

void TCVNEnumeratedMemberNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    ABuilder.BuildIdentifier(*this);
    FMemberIndex = ABuilder.NextEnumeratedTypeMemberIndex();
}

TCVNTypeDeclarationNode* TCVNEnumeratedMemberNode::GetTypeDeclaration() const { return FEnumeratedTypeDeclaration; }

String TCVNEnumeratedMemberNode::GetAsString(bool AIncludeIndex) const
{
    return AIncludeIndex ? FIdentifier + u" (" + IntToStr(FMemberIndex) + u")" : FIdentifier;
}

// ---- The type -------------------------------------------------------------------------------------------------------

TCVNEnumeratedTypeNode::TCVNEnumeratedTypeNode(TCVNNode* AResolver, TCVNDeclarationType ADeclarationType)
    : TCVNEnumeratedTypeDeclarationNode(AResolver), FMemberList(std::make_unique<TCVNEnumeratedMemberNodes>(AResolver))
{
    FDeclarationType = ADeclarationType;
    FBaseType = btEnum;
}

TCVNEnumeratedTypeNode::~TCVNEnumeratedTypeNode()
{
    FMembers.clear();
    FMemberList.reset();
}

void TCVNEnumeratedTypeNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNTypeDeclarationNode::Build(ABuilder);
    ABuilder.BuildIdentifier(*this);
    ABuilder.ExpectChar(u'=');
    ABuilder.ResetEnumeratedTypeMemberIndex();
    FMemberList->SetPosition(ABuilder);
    ABuilder.ExpectChar(u'(');
    do {
        auto member = std::make_unique<TCVNEnumeratedMemberNode>(FResolver, this);
        TCVNEnumeratedMemberNode* added = member.get();
        FMemberList->Add(std::move(member));
        FMembers.push_back(added);
        added->Build(ABuilder);
    } while (ABuilder.AcceptChar(u','));
    ABuilder.ExpectChar(u')');
    FLastMemberIndex = ABuilder.NextEnumeratedTypeMemberIndex();
    if (ABuilder.IsKeyword(u"module")) {
        CheckKeywordAllowed(ABuilder);
        ABuilder.NextToken();
        FModuleName = ABuilder.GetTokenValue();
        ABuilder.NextToken();
    }
    ABuilder.ExpectChar(u';');
}

void TCVNEnumeratedTypeNode::ResolveDeclaration()
{
    TCVNEnumeratedTypeDeclarationNode::ResolveDeclaration();
    FMemberList->Check();
}

void TCVNEnumeratedTypeNode::CheckReferences()
{
    TCVNEnumeratedTypeDeclarationNode::CheckReferences();
    for (int32_t i = 0; i < FMemberList->Count(); ++i)
        FMemberList->GetMemberDeclaration(i)->CheckReferences();
}

int32_t TCVNEnumeratedTypeNode::GetReferenceCount() const
{
    int32_t count = 0;
    for (int32_t i = 0; i < FMemberList->Count(); ++i)
        count += FMemberList->GetMemberDeclaration(i)->GetReferenceCount();
    return count;
}

String TCVNEnumeratedTypeNode::GetAsString() const
{
    String text = FDeclarationType == dtExternal ? u"external " + FIdentifier : FIdentifier;
    text += u" = (";
    for (int32_t i = 0; i < FMemberList->Count(); ++i)
        text += (i ? u", " : u"") + FMemberList->GetMemberDeclaration(i)->GetAsString(false);
    return text + u")";
}

void RegisterEnumeratedTypeClasses(TCVNCompilerClasses& AClasses)
{
    AClasses.Declarations[dkEnumeratedType] =
        [](TCVNNode* AResolver, TCVNDeclarationType AType) -> std::unique_ptr<TCVNSectionDeclarationNode> {
        return std::make_unique<TCVNEnumeratedTypeNode>(AResolver, AType);
    };
}
