// Global variables and routine headings: grammar, checks, global slots, JavaScript names of overloads, and the
// binding of external declarations through the application.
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

// ---- Global variables -----------------------------------------------------------------------------------------------

TCVNGlobalVariableDeclarationNode::TCVNGlobalVariableDeclarationNode(TCVNNode* AResolver,
                                                                     TCVNDeclarationType ADeclarationType)
    : TCVNVariableDeclarationNode(AResolver, ADeclarationType),
      FTypeReference(std::make_unique<TCVNTypeReferenceNode>(AResolver))
{
}

TCVNGlobalVariableDeclarationNode::~TCVNGlobalVariableDeclarationNode()
{
    // CheckDeclaration hands this node's raw pointer to AddGlobalDeclaration, so the entry has to
    // go before the node does. A variable without a resolver has no list to leave.
    if (FResolver)
        FResolver->RemoveGlobalDeclaration(this);
    // Released by hand to fix the order: the initializers go before the type reference they were
    // resolved against.
    FDefaultExpr.reset();
    FZeroStart.reset();
    FTypeReference.reset();
}

// Gives the declaration as source text, for example "external Count: Integer" or "Count: Integer =
// 5".
String TCVNGlobalVariableDeclarationNode::GetAsString() const
{
    String text = FDeclarationType == dtExternal ? u"external " : u"";
    text += FIdentifier + u": " + FTypeReference->FIdentifier;
    if (FDefaultExpr)
        text += u" = " + FDefaultExpr->GetText();
    return text;
}

// Reads just the name, because in "a, b: Integer = 5" the type and default come after the last
// name. ParseGlobalVariables supplies them later, by parsing into the first variable and calling
// Assign on the others.
void TCVNGlobalVariableDeclarationNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    FIsReadOnly = false;
    ABuilder.BuildIdentifier(*this);
}

void TCVNGlobalVariableDeclarationNode::ParseType(TCVNNodeBuilder& ABuilder) { FTypeReference->Build(ABuilder); }

void TCVNGlobalVariableDeclarationNode::ParseDefaultExpr(TCVNNodeBuilder& ABuilder)
{
    FDefaultExpr = ParseInitializerExpr(ABuilder, FResolver, this);
}

void TCVNGlobalVariableDeclarationNode::ParseModule(TCVNNodeBuilder& ABuilder)
{
    if (!ABuilder.IsKeyword(u"module"))
        return;
    // Called while the builder still stands on the keyword, since the check gets nothing but the
    // builder to go by.
    CheckKeywordAllowed(ABuilder);
    ABuilder.NextToken();
    FModuleName = ABuilder.GetTokenValue();
    ABuilder.NextToken();
}

TCVNNode* TCVNGlobalVariableDeclarationNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    if (TCVNNode* node = TCVNDeclarationNode::GetNodeAt(ALine, AColumn))
        return node;
    return FTypeReference->GetNodeAt(ALine, AColumn);
}

// Gives a later variable of a group the first one's type and default. The default is copied as a
// tree, so for "a, b: Integer = 5" both variables own an expression and either can be destroyed
// alone.
void TCVNGlobalVariableDeclarationNode::Assign(const TCVNGlobalVariableDeclarationNode& AVariable)
{
    FIsReadOnly = AVariable.FIsReadOnly;
    FTypeReference->Assign(*AVariable.FTypeReference);
    FDefaultExpr = CopyExprNode(AVariable.FDefaultExpr.get(), this);
}

TCVNTypeDeclarationNode* TCVNGlobalVariableDeclarationNode::GetTypeDeclaration() const
{
    return FTypeReference->GetTypeDeclaration();
}

// Settles the type first, then decides whether the variable needs a made-up starting constant. "s:
// String" gets an empty string, a variable of an object type gets nil, and "i: Integer = 5" gets
// none because its default does the work.
void TCVNGlobalVariableDeclarationNode::ResolveDeclaration()
{
    ResolveInitializer(*FTypeReference, FDefaultExpr, this);
    FTypeDeclaration = FTypeReference->GetTypeDeclaration();
    // Dropped before the early return below, so resolving again cannot leave a constant that
    // belonged to a former type or to a time without a default.
    FZeroStart.reset();
    const TCVNBaseType base = FTypeDeclaration ? FTypeDeclaration->BaseType() : btNone;
    const bool empty = base == btString || base == btArray;
    // The range test relies on the kinds that start as nil lying together from btInstance to
    // btRoutine in the enumeration. A kind inserted between them would start as nil too.
    if (FDefaultExpr || FDeclarationType == dtExternal || (!empty && (base < btInstance || base > btRoutine)))
        return;
    auto constant = std::make_unique<TCVNConstantExprNode>(FResolver);
    // The constant has no text of its own in the source, so it borrows the variable's position and
    // names the variable as its upper node.
    constant->CopyPosition(*this);
    constant->FUpper = this;
    constant->FIsInitializer = true;
    if (empty) {
        TCVNValue zero;
        if (base == btArray)
            zero.SetArray(TCVNValueArray());
        else
            zero.SetString(std::u16string_view());
        constant->SetConstantValue(base, zero);
        // A base type alone may not lead to a type declaration. The constant then takes over the
        // variable's own type reference, so that it still ends up typed.
        if (!constant->GetTypeDeclaration()) {
            constant->FTypeReference->Assign(*FTypeReference);
            constant->FTypeReference->Check();
        }
    } else {
        // Nil takes another way than the empty values: it is set as text and resolved by Check
        // instead of being given as a value.
        constant->FText = u"nil";
        constant->Check();
    }
    FZeroStart = std::move(constant);
}

// The order matters: the default is checked against the resolved type, an external variable is
// bound, and then the variable joins the global declarations, which the destructor leaves again.
void TCVNGlobalVariableDeclarationNode::CheckDeclaration()
{
    CheckInitializer(FDefaultExpr.get(), GetTypeDeclaration());
    BindExternal();
    AddGlobalDeclaration(this);
}

bool TCVNGlobalVariableDeclarationNode::TracksReferences() const
{
    if (!TCVNSectionDeclarationNode::TracksReferences())
        return false;
    // Without a source unit there is no designer instance to compare with, so the variable is
    // tracked. In a unit whose designer instance is Form1, a variable Form1 answers false and the
    // others true.
    TCVNApplicationUnit* unit = GetSourceUnit();
    return !unit || !SameText(FIdentifier, unit->DesignerInstanceName());
}

uint8_t TCVNGlobalVariableDeclarationNode::GetValueType() const
{
    const TCVNTypeDeclarationNode* type = GetTypeDeclaration();
    // An unresolved type yields itNone, so callers may ask even after a failed resolve.
    return type ? type->GetValueType() : static_cast<uint8_t>(itNone);
}

void TCVNGlobalVariableDeclarationNode::BindExternal()
{
    if (FDeclarationType != dtExternal)
        return;
    // BindExternalDeclaration does the part shared with routines and calls back for the lookup
    // itself. A variable is looked up by module and name; a routine also passes its parameters.
    BindExternalDeclaration(*this, u"variable", FExternalData, FExternalMember,
         [&](TCVNApplication& AApplication, TCVNApplicationUnit* AUnit, TCVNExternalBinding& ABinding) {
             return AApplication.BindExternalVariable(FModuleName, FIdentifier, AUnit, FLine, FColumn, ABinding);
         });
}

void ParseGlobalVariables(TCVNSectionDeclarationNodes& AList, TCVNNodeBuilder& ABuilder)
{
    // The list may already hold earlier groups, so this index marks where the new one starts. With
    // three variables present, "a, external b: Integer;" puts a at 3 and b at 4; the type is
    // parsed into 3 and assigned to 4.
    const int32_t first = AList.Count();
    const auto addVariable = [&] {
        // The keyword is accepted per name, so one group can mix external and own variables.
        const TCVNDeclarationType type = ABuilder.AcceptKeyword(u"external") ? dtExternal : dtNormal;
        AList.Append(std::make_unique<TCVNGlobalVariableDeclarationNode>(AList.FResolver, type))->Build(ABuilder);
    };
    addVariable();
    while (ABuilder.AcceptChar(u','))
        addVariable();
    ABuilder.ExpectChar(u':');
    // The cast holds because addVariable has just appended the nodes from this index on, and it
    // makes no other class.
    auto* head = static_cast<TCVNGlobalVariableDeclarationNode*>(AList.GetNode(first));
    head->ParseType(ABuilder);
    head->ParseDefaultExpr(ABuilder);
    for (int32_t i = first + 1; i < AList.Count(); ++i)
        static_cast<TCVNGlobalVariableDeclarationNode*>(AList.GetNode(i))->Assign(*head);
    head->ParseModule(ABuilder);
    ABuilder.ExpectChar(u';');
}

// ---- Routine headings -----------------------------------------------------------------------------------------------

TCVNRoutineHeadingNode::TCVNRoutineHeadingNode(TCVNNode* AResolver, TCVNDeclarationType ADeclarationType)
    : TCVNRoutineDeclarationNode(AResolver, ADeclarationType),
      FParameters(std::make_unique<TCVNParameterDeclarationNodes>(AResolver))
{
}

TCVNRoutineHeadingNode::~TCVNRoutineHeadingNode() { FParameters.reset(); }

String TCVNRoutineHeadingNode::GetAsString() const
{
    String text = GetHeading();
    if (FDeclarationType == dtExternal) {
        text = u"external " + text;
        if (!FEmitIdentifier.empty())
            text += u" emit " + FEmitIdentifier;
    }
    if (FParameters->Count() > 0)
        text += u"(" + FParameters->GetAsString(true, false) + u")";
    if (const TCVNParameterDeclarationNode* result = FParameters->GetResultDeclaration())
        text += result->GetAsString(true, false);
    return text;
}

// The link is not stored but found anew among the references. A body creates its declaration
// reference with itself as resolver, so the reference whose resolver is an implementation leads
// back to the body. Until the body has run BindDeclaration the result is null.
TCVNRoutineImplementationNode* TCVNRoutineHeadingNode::GetRoutineImplementation() const
{
    for (int32_t i = 0; i < FReferences->Count(); ++i) {
        auto* reference = dynamic_cast<TCVNReferenceNode*>(FReferences->GetNode(i));
        if (reference)
            if (auto* implementation = dynamic_cast<TCVNRoutineImplementationNode*>(reference->FResolver))
                return implementation;
    }
    return nullptr;
}

void TCVNRoutineHeadingNode::ParseParameters(TCVNNodeBuilder& ABuilder) { FParameters->ParseList(ABuilder); }

void TCVNRoutineHeadingNode::ParseResult(TCVNNodeBuilder& ABuilder) { FParameters->ParseResult(ABuilder); }

// Both directives are optional but their order is fixed: an emit written after module is left
// unread, and the semicolon the caller expects is then missing.
void TCVNRoutineHeadingNode::ParseDirectives(TCVNNodeBuilder& ABuilder)
{
    if (ABuilder.IsKeyword(u"emit")) {
        CheckKeywordAllowed(ABuilder);
        ABuilder.NextToken();
        // Joins a dotted name piece by piece: for "emit a.b.c" the text grows from "a" to "a." to
        // "a.b" and so on, and the loop ends at the first piece with no dot behind it.
        while (true) {
            FEmitIdentifier += ABuilder.GetTokenValue();
            ABuilder.NextToken();
            if (!ABuilder.AcceptChar(u'.'))
                break;
            FEmitIdentifier += u".";
        }
    }
    if (ABuilder.IsKeyword(u"module")) {
        CheckKeywordAllowed(ABuilder);
        ABuilder.NextToken();
        FModuleName = ABuilder.GetTokenValue();
        ABuilder.NextToken();
    }
}

TCVNNode* TCVNRoutineHeadingNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    if (TCVNNode* node = TCVNDeclarationNode::GetNodeAt(ALine, AColumn))
        return node;
    return FParameters->GetNodeAt(ALine, AColumn);
}

TCVNDeclarationNode* TCVNRoutineHeadingNode::GetParameterAt(int32_t AIndex) const
{
    return FParameters->GetParameterAt(AIndex);
}

void TCVNRoutineHeadingNode::GetParameterDeclarations(std::vector<TCVNDeclarationNode*>& AList) const
{
    FParameters->GetParameterDeclarations(AList);
}

void TCVNRoutineHeadingNode::ResolveDeclaration()
{
    if (!FImplicit) {
        FParameters->Check();
        return;
    }
    // The copies still need their own checks, so they are visited one by one instead of through
    // the list's Check.
    for (int32_t i = 0; i < FParameters->Count(); ++i)
        FParameters->GetParameterDeclaration(i)->Check();
}

// A routine's type is that of its result.
TCVNTypeDeclarationNode* TCVNRoutineHeadingNode::GetTypeDeclaration() const { return FParameters->GetResultType(); }

// The reference by which a body binds to this heading is no use. If it counted, implementing a
// routine would be enough to make it look used. References resolved elsewhere do count.
bool TCVNRoutineHeadingNode::IsUseReference(const TCVNReferenceNode* AReference) const
{
    auto* implementation = dynamic_cast<const TCVNRoutineImplementationNode*>(AReference->FResolver);
    return !implementation || implementation != GetRoutineImplementation();
}

// Meaningful only after the bodies have bound, since it finds the implementation through their
// references. External routines are exempt; CheckRoutineDeclaration rejects a body for them.
void TCVNRoutineHeadingNode::CheckImplementation()
{
    if (FDeclarationType != dtExternal && !GetRoutineImplementation())
        Error(this, FormatMessageParams(u"Implementation not found for %s declaration", {FIdentifier}));
}

bool TCVNRoutineHeadingNode::Matches(TCVNNode* ADeclaration)
{
    auto* other = dynamic_cast<TCVNRoutineHeadingNode*>(ADeclaration);
    // Functions and procedures share this base class, so the cast alone would let "function F(a:
    // Integer)" match "procedure F(a: Integer)". Comparing the exact classes keeps them apart.
    if (!other || typeid(*other) != typeid(*this))
        return false;
    return FParameters->IsSameParameterList(*other->FParameters, true, false);
}

void TCVNRoutineHeadingNode::BindExternal()
{
    if (FDeclarationType != dtExternal)
        return;
    // Overloads share a name, so the parameter text goes along to tell them apart. The callback
    // captures it by reference, so it has to live until the binding call returns.
    const String parameters = FParameters->GetAsString(false, true);
    BindExternalDeclaration(*this, u"function/procedure", FExternalData, FExternalMember,
         [&](TCVNApplication& AApplication, TCVNApplicationUnit* AUnit, TCVNExternalBinding& ABinding) {
             return AApplication.BindExternalRoutine(FModuleName, FIdentifier, parameters, AUnit, FLine, FColumn,
                                                     ABinding);
         });
}

void TCVNFunctionDeclarationNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    ABuilder.ExpectKeyword(u"function");
    ABuilder.BuildIdentifier(*this);
    ParseParameters(ABuilder);
    if (ABuilder.AcceptChar(u':'))
        ParseResult(ABuilder);
    else
        ABuilder.TokenError(u"Functions must have a result");
    ParseDirectives(ABuilder);
    ABuilder.ExpectChar(u';');
}

void TCVNProcedureDeclarationNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    ABuilder.ExpectKeyword(u"procedure");
    ABuilder.BuildIdentifier(*this);
    ParseParameters(ABuilder);
    if (ABuilder.IsChar(u':')) {
        // The colon is only tested above, so the error is raised with the builder still on it.
        // Colon and result are then consumed, which lets the directives and the semicolon be read
        // as usual.
        ABuilder.TokenError(u"Procedures cannot have a result");
        ABuilder.NextToken();
        ParseResult(ABuilder);
    }
    ParseDirectives(ABuilder);
    ABuilder.ExpectChar(u';');
}

void RegisterRoutineDeclarationClasses(TCVNCompilerClasses& AClasses)
{
    // The compiler reaches these classes through the table alone. The factories just construct a
    // node; Build, or the copying for an implicit declaration, fills it afterwards.
    AClasses.GlobalVariables = ParseGlobalVariables;
    AClasses.Declarations[dkFunctionDeclaration] =
        [](TCVNNode* AResolver, TCVNDeclarationType AType) -> std::unique_ptr<TCVNSectionDeclarationNode> {
        return std::make_unique<TCVNFunctionDeclarationNode>(AResolver, AType);
    };
    AClasses.Declarations[dkProcedureDeclaration] =
        [](TCVNNode* AResolver, TCVNDeclarationType AType) -> std::unique_ptr<TCVNSectionDeclarationNode> {
        return std::make_unique<TCVNProcedureDeclarationNode>(AResolver, AType);
    };
}
