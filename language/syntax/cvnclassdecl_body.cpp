// Method bodies: the heading with the class name, the binding to a method of that class with its checks, Self, the
// class members as a scope between the body's own declarations and the enclosing section, and the prototype function
// of the JavaScript.
#include "language/syntax/cvnclassdecl.h"

#include <typeinfo>

#include "foundation/cvnexception.h"
#include "language/js/cvnjsemitter.h"
#include "language/syntax/cvnnodebuilder.h"

// Reads a method body written outside its class, ties it to that class and gives its statements
// access to the class members. The heading is parsed first and stores the class only by name;
// GetClassTypeDeclaration then reaches the class through that one reference, which BindDeclaration
// checks before the base binding. Name lookup in the body goes from its own declarations to the
// class and then to the enclosing section. The function, procedure, constructor and destructor
// variants share this code and differ in keyword, result parsing and reported method type.
TCVNClassRoutineImplementationNode::TCVNClassRoutineImplementationNode(TCVNNode* AResolver,
                                                                       TCVNDeclarationType ADeclarationType)
    : TCVNRoutineBodyNode(AResolver, ADeclarationType),
      FClassTypeReference(std::make_unique<TCVNClassRoutineClassTypeReferenceNode>(AResolver))
{
}

TCVNClassRoutineImplementationNode::~TCVNClassRoutineImplementationNode() { FClassTypeReference.reset(); }

String TCVNClassRoutineImplementationNode::GetAsString() const
{
    String text = (FMemberType == mtClass ? u"class " : u"") + String(GetKeyword()) + u" " +
                  FClassTypeReference->FIdentifier + u"." + FIdentifier;
    // The result is held in FParameters as well, so the non-result count decides about the
    // brackets: a function TFoo.Bar with only a result is shown without them.
    if (FParameters->GetNonResultCount() > 0)
        text += u"(" + FParameters->GetAsString(true, false) + u")";
    if (const TCVNParameterDeclarationNode* result = FParameters->GetResultDeclaration())
        text += result->GetAsString(true, false);
    return text;
}

// Reads the part up to the method name, for example "class function TFoo.Bar". AIdentifier is
// written only when an identifier follows the dot; otherwise it keeps the caller's value.
void TCVNClassRoutineImplementationNode::ParseHeading(TCVNNodeBuilder& ABuilder, String& AIdentifier)
{
    if (ABuilder.AcceptKeyword(u"class"))
        FMemberType = mtClass;
    ABuilder.ExpectKeyword(GetKeyword());
    FClassTypeReference->Build(ABuilder);
    ABuilder.ExpectChar(u'.');
    // The position is taken after the dot, so messages about this node point at the method name
    // and not at the keyword or the class.
    SetPosition(ABuilder);
    if (ABuilder.IsIdentifier())
        AIdentifier = ABuilder.GetTokenValue();
    else
        ABuilder.ExpectedError(u"identifier");
    ABuilder.NextToken();
}

// Self becomes an ordinary local variable of the body, found by the same table lookup as the
// others. Its type is set by name only, so the class need not be resolved yet.
void TCVNClassRoutineImplementationNode::AddSelfVariable(TCVNNodeBuilder& ABuilder)
{
    TCVNLocalVariableDeclarationNode* self = FVariables->AddVariable();
    self->SetIdentifier(u"Self");
    self->Build(ABuilder);
    self->FTypeReference->SetIdentifier(FClassTypeReference->FIdentifier);
    // Gives the type of Self, which has no source text of its own, the place of the class name in
    // the heading.
    self->FTypeReference->CopyPosition(*FClassTypeReference);
}

// The heading's class name is tried only after the base has found no node at the place.
TCVNNode* TCVNClassRoutineImplementationNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    if (TCVNNode* node = TCVNRoutineBodyNode::GetNodeAt(ALine, AColumn))
        return node;
    return FClassTypeReference->GetNodeAt(ALine, AColumn);
}

TCVNClassTypeDeclarationNode* TCVNClassRoutineImplementationNode::GetClassTypeDeclaration() const
{
    return FClassTypeReference->GetClassTypeDeclaration();
}

TCVNInstructionMethodType TCVNClassRoutineImplementationNode::GetMethodType() const
{
    // Constructors and destructors are recognised by their node class before FMemberType is looked
    // at, so neither is ever reported as mtStatic or mtNormal.
    if (dynamic_cast<const TCVNClassConstructorImplementationNode*>(this))
        return mtConstructor;
    if (dynamic_cast<const TCVNClassDestructorImplementationNode*>(this))
        return mtDestructor;
    return FMemberType == mtClass ? mtStatic : mtNormal;
}

void TCVNClassRoutineImplementationNode::ResolveReference(TCVNReferenceNode* AReference)
{
    // The body's own declarations come first, so a local variable or parameter hides a class
    // member of the same name.
    if (TCVNDeclarationNode* declaration = FDeclarationsTable->FindReferenceDeclaration(AReference)) {
        AReference->SetDeclaration(declaration);
        return;
    }
    // Types are no members: they are looked up in the sections.
    if (!dynamic_cast<TCVNTypeReferenceNode*>(AReference)) {
        // The nearest class wins, so a member redeclared in a descendant hides the ancestor's. The
        // depth limit ends the walk even if the ancestor chain loops back on itself.
        int depth = 0;
        for (TCVNClassTypeDeclarationNode* walk = GetClassTypeDeclaration(); walk && depth < MaxAncestorDepth;
             walk = walk->GetAncestorClassTypeDeclaration(), ++depth)
            if (auto* declared = dynamic_cast<TCVNClassDeclarationNode*>(walk))
                if (TCVNDeclarationNode* declaration = declared->FDeclarationsTable->FindReferenceDeclaration(AReference)) {
                    AReference->SetDeclaration(declaration);
                    return;
                }
    }
    TCVNNode::ResolveReference(AReference);
}

void TCVNClassRoutineImplementationNode::ResolveReferenceExpr(TCVNReferenceExprNode* AReference)
{
    if (TCVNDeclarationNode* declaration = FDeclarationsTable->FindReferenceExprDeclaration(AReference)) {
        AReference->SetDeclaration(declaration);
        return;
    }
    // The class applies its visibility rules; it does not go up the chain for an expression outside it.
    if (TCVNClassTypeDeclarationNode* classType = GetClassTypeDeclaration()) {
        // The class returns no result; a filled FDeclaration is the sign that it found a member.
        // If it stays empty, the lookup goes on outside the class.
        classType->ResolveReferenceExpr(AReference);
        if (AReference->FDeclaration)
            return;
    }
    TCVNNode::ResolveReferenceExpr(AReference);
}

// Asks the same scopes in the same order as ResolveReferenceExpr, but collects from all of them
// instead of stopping at the first hit.
void TCVNClassRoutineImplementationNode::AddReferenceExprSuggestions(TCVNNode* AReference,
                                                                     TCVNSuggestionList& ASuggestions)
{
    FDeclarationsTable->AddSuggestions(ASuggestions);
    if (TCVNClassTypeDeclarationNode* classType = GetClassTypeDeclaration())
        classType->AddReferenceExprSuggestions(AReference, ASuggestions);
    TCVNNode::AddReferenceExprSuggestions(AReference, ASuggestions);
}

void TCVNClassRoutineImplementationNode::AddScopeSuggestions(TCVNNode* ANode, TCVNSuggestionList& ASuggestions)
{
    FDeclarationsTable->AddSuggestions(ASuggestions);
    if (TCVNClassTypeDeclarationNode* classType = GetClassTypeDeclaration())
        classType->AddReferenceExprSuggestions(ANode, ASuggestions);
    TCVNNode::AddScopeSuggestions(ANode, ASuggestions);
}

bool TCVNClassRoutineImplementationNode::Matches(TCVNNode* ANode)
{
    // Bodies are entered in their section while they are built, before any class is resolved: the class names
    // tell them apart.
    auto* other = dynamic_cast<TCVNClassRoutineImplementationNode*>(ANode);
    // The exact node class must agree, so a function never matches a procedure. SameText ignores
    // case: TFoo and tfoo count as the same class. The method's own name is not compared here.
    return other && typeid(*other) == typeid(*this) &&
           SameText(other->FClassTypeReference->FIdentifier, FClassTypeReference->FIdentifier) &&
           FParameters->IsSameParameterList(*other->FParameters, true, false);
}

void TCVNClassRoutineImplementationNode::BindDeclaration()
{
    // Must come before the base binding, because GetClassTypeDeclaration takes the class from this
    // reference.
    FClassTypeReference->Check();
    TCVNRoutineBodyNode::BindDeclaration();
}

void TCVNClassRoutineImplementationNode::CheckRoutineDeclaration(TCVNDeclarationNode* ADeclaration)
{
    TCVNRoutineBodyNode::CheckRoutineDeclaration(ADeclaration);
    // A declaration that is not a class method gets only the base checks.
    auto* method = dynamic_cast<TCVNClassMethodDeclarationNode*>(ADeclaration);
    if (!method)
        return;
    // The declaring class is the method's resolver. The tests below form one chain, so at most one
    // of these errors is reported per body, with external before abstract before the class or
    // instance mismatch.
    const auto* owner = dynamic_cast<const TCVNClassTypeDeclarationNode*>(method->FResolver);
    if (owner && owner->FDeclarationType == dtExternal)
        Error(this, FormatMessageParams(u"External method %s cannot have an implementation", {FIdentifier}));
    else if (FDeclarationType != dtInternal && method->FIsAbstract)
        Error(this, FormatMessageParams(u"Abstract method %s cannot have an implementation", {FIdentifier}));
    else if (method->FMemberType != FMemberType)
        Error(this, FormatMessageParams(method->FMemberType == mtClass
                                            ? u"The method implementation %s must be declared as a class routine"
                                            : u"The method implementation %s must be declared as an instance routine",
                                        {FIdentifier}));
}

// A body whose class was not resolved is left out of the output, as is one whose class is not
// emitted itself.
bool TCVNClassRoutineImplementationNode::IsEmitted() const
{
    const TCVNClassTypeDeclarationNode* classType = GetClassTypeDeclaration();
    return classType && classType->IsEmitted() && TCVNRoutineBodyNode::IsEmitted();
}

void TCVNClassFunctionImplementationNode::ParseResultPart(TCVNNodeBuilder& ABuilder)
{
    // AcceptChar consumes the colon, so ParseResult starts at the token after it.
    if (ABuilder.AcceptChar(u':'))
        ParseResult(ABuilder);
    else
        ABuilder.TokenError(u"Functions must have a result");
}

void TCVNClassProcedureImplementationNode::ParseResultPart(TCVNNodeBuilder& ABuilder)
{
    // IsChar leaves the colon as the current token, so the error is placed on it. The colon is
    // then skipped and the result parsed all the same, which lets parsing continue behind it.
    if (!ABuilder.IsChar(u':'))
        return;
    ABuilder.TokenError(u"Procedures cannot have a result");
    ABuilder.NextToken();
    ParseResult(ABuilder);
}

// Enters one factory per declaration kind; each hands ownership of the new node to its caller. A
// new kind of method body needs an entry here.
void RegisterClassImplementationClasses(TCVNCompilerClasses& AClasses)
{
    AClasses.Declarations[dkClassFunctionImplementation] =
        [](TCVNNode* AResolver, TCVNDeclarationType AType) -> std::unique_ptr<TCVNSectionDeclarationNode> {
        return std::make_unique<TCVNClassFunctionImplementationNode>(AResolver, AType);
    };
    AClasses.Declarations[dkClassProcedureImplementation] =
        [](TCVNNode* AResolver, TCVNDeclarationType AType) -> std::unique_ptr<TCVNSectionDeclarationNode> {
        return std::make_unique<TCVNClassProcedureImplementationNode>(AResolver, AType);
    };
    // Constructors and destructors need node classes of their own, since GetMethodType tells them
    // apart by class.
    AClasses.Declarations[dkClassConstructorImplementation] =
        [](TCVNNode* AResolver, TCVNDeclarationType AType) -> std::unique_ptr<TCVNSectionDeclarationNode> {
        return std::make_unique<TCVNClassConstructorImplementationNode>(AResolver, AType);
    };
    AClasses.Declarations[dkClassDestructorImplementation] =
        [](TCVNNode* AResolver, TCVNDeclarationType AType) -> std::unique_ptr<TCVNSectionDeclarationNode> {
        return std::make_unique<TCVNClassDestructorImplementationNode>(AResolver, AType);
    };
}
