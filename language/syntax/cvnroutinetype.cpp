// Value and routine types: grammar, base types, sameness and compatibility, parameter lists.
#include "language/syntax/cvnroutinetype.h"

#include "language/syntax/cvnnodebuilder.h"
#include "language/syntax/cvnsectiondecl.h"

namespace {

// Parses and answers for two kinds of type declaration: one that names another type, and one that
// describes a routine's signature. Both read their name and "=" through this helper, then their
// own grammar up to the closing ";". Resolving comes after parsing: a value type then takes its
// base type from the type it names, while a routine type has settled its own during parsing and
// only has its parameters checked. Questions about elements and dimensions go on to the type
// reference, those about parameters to the parameter list.
void BuildTypeName(TCVNTypeDeclarationNode& AType, TCVNNodeBuilder& ABuilder)
{
    ABuilder.BuildIdentifier(AType);
    ABuilder.ExpectChar(u'=');
}

} // namespace

// ---- Value types ----------------------------------------------------------------------------------------------------

TCVNValueTypeDeclarationNode::TCVNValueTypeDeclarationNode(TCVNNode* AResolver, TCVNDeclarationType ADeclarationType)
    : TCVNTypeDeclarationNode(AResolver, ADeclarationType),
      FAncestorTypeReference(std::make_unique<TCVNTypeReferenceNode>(AResolver))
{
}

TCVNValueTypeDeclarationNode::~TCVNValueTypeDeclarationNode() { FAncestorTypeReference.reset(); }

void TCVNValueTypeDeclarationNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNTypeDeclarationNode::Build(ABuilder);
    BuildTypeName(*this, ABuilder);
    // "T = Integer" has no keyword here and stays a synonym; "T = type Integer" consumes it and
    // becomes a distinct type.
    FIsSynonym = !ABuilder.AcceptKeyword(u"type");
    FAncestorTypeReference->Build(ABuilder);
    ABuilder.ExpectChar(u';');
}

void TCVNValueTypeDeclarationNode::ResolveDeclaration()
{
    TCVNTypeDeclarationNode::ResolveDeclaration();
    FAncestorTypeReference->Check();
    // A name that yields no type leaves FBaseType as it was, so later code cannot take a set base
    // type as proof that the reference was bound.
    if (const TCVNTypeDeclarationNode* ancestor = FAncestorTypeReference->GetTypeDeclaration())
        FBaseType = ancestor->BaseType();
}

TCVNNode* TCVNValueTypeDeclarationNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    if (TCVNNode* node = TCVNTypeDeclarationNode::GetNodeAt(ALine, AColumn))
        return node;
    return FAncestorTypeReference->GetNodeAt(ALine, AColumn);
}

String TCVNValueTypeDeclarationNode::GetAsString() const
{
    return FIdentifier + u" = type " + FAncestorTypeReference->FIdentifier;
}

// Follows synonyms until a type answers for itself: with A = Integer and B = A, B asks A, which
// asks Integer; with C = type B, C returns itself. The result is nil when a name in the chain has
// no declaration, so callers must test it.
TCVNTypeDeclarationNode* TCVNValueTypeDeclarationNode::GetConcreteTypeDeclaration() const
{
    if (!FIsSynonym)
        return const_cast<TCVNValueTypeDeclarationNode*>(this);
    const TCVNTypeDeclarationNode* ancestor = FAncestorTypeReference->GetTypeDeclaration();
    return ancestor ? ancestor->GetConcreteTypeDeclaration() : nullptr;
}

TCVNTypeDeclarationNode* TCVNValueTypeDeclarationNode::GetElementTypeDeclaration() const
{
    return FAncestorTypeReference->GetElementTypeDeclaration();
}

int32_t TCVNValueTypeDeclarationNode::GetDimensions() const { return FAncestorTypeReference->GetDimensions(); }

TCVNBaseTypes TCVNValueTypeDeclarationNode::GetAssignableElementBaseTypes() const
{
    // Without an element type the set is empty (0), so nothing counts as assignable to an element.
    const TCVNTypeDeclarationNode* element = GetElementTypeDeclaration();
    return element ? element->GetAssignableBaseTypes() : 0;
}

bool TCVNValueTypeDeclarationNode::IsElementAssignableFrom(const TCVNTypeDeclarationNode* AElementType) const
{
    const TCVNTypeDeclarationNode* element = GetElementTypeDeclaration();
    return AElementType && element && element->IsAssignableFrom(AElementType);
}

// ---- Routine types --------------------------------------------------------------------------------------------------

TCVNRoutineTypeDeclarationNode::TCVNRoutineTypeDeclarationNode(TCVNNode* AResolver,
                                                               TCVNDeclarationType ADeclarationType)
    : TCVNTypeDeclarationNode(AResolver, ADeclarationType),
      FParameters(std::make_unique<TCVNParameterDeclarationNodes>(this))
{
    FBaseType = btRoutine;
}

// The list was made with this node as its resolver, so it is released while the node's own members
// still exist.
TCVNRoutineTypeDeclarationNode::~TCVNRoutineTypeDeclarationNode() { FParameters.reset(); }

String TCVNRoutineTypeDeclarationNode::GetAsString(const String& AIdentifier, bool AIncludeDefaultExprs,
                                                   bool AGenericTypeNames) const
{
    String text = FParameters->HasResult() ? u"function " : u"procedure ";
    text += AIdentifier;
    // The result is kept in the same list as the parameters, so the count without it decides on
    // the parentheses: a function with only a result gets none.
    if (FParameters->GetNonResultCount() > 0)
        text += u"(" + FParameters->GetAsString(AIncludeDefaultExprs, AGenericTypeNames) + u")";
    if (const TCVNParameterDeclarationNode* result = FParameters->GetResultDeclaration())
        text += result->GetAsString(AIncludeDefaultExprs, AGenericTypeNames);
    return text;
}

void TCVNRoutineTypeDeclarationNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNTypeDeclarationNode::Build(ABuilder);
    BuildTypeName(*this, ABuilder);
    ABuilder.ExpectKeyword(IsFunction() ? u"function" : u"procedure");
    if (ABuilder.AcceptChar(u'(')) {
        // "()" is accepted as an empty list. Otherwise each pass builds one group, so "(a:
        // Integer; b: String)" takes two, and a ";" commits the loop to another group.
        if (!ABuilder.IsChar(u')'))
            do
                FParameters->Build(ABuilder);
            while (ABuilder.AcceptChar(u';'));
        ABuilder.ExpectChar(u')');
    }
    if (IsFunction()) {
        if (ABuilder.AcceptChar(u':'))
            FParameters->ParseResult(ABuilder);
        else
            ABuilder.TokenError(u"Functions must have a result");
    }
    // Both branches set the base type, so building the node again without "of object" does not
    // leave btMethod behind.
    if (ABuilder.AcceptKeyword(u"of")) {
        ABuilder.ExpectKeyword(u"object");
        FBaseType = btMethod;
    } else
        FBaseType = btRoutine;
    ABuilder.ExpectChar(u';');
}

void TCVNRoutineTypeDeclarationNode::ResolveDeclaration()
{
    TCVNTypeDeclarationNode::ResolveDeclaration();
    FParameters->Check();
}

TCVNNode* TCVNRoutineTypeDeclarationNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    if (TCVNNode* node = TCVNTypeDeclarationNode::GetNodeAt(ALine, AColumn))
        return node;
    return FParameters->GetNodeAt(ALine, AColumn);
}

TCVNDeclarationNode* TCVNRoutineTypeDeclarationNode::GetParameterAt(int32_t AIndex) const
{
    // The bound leaves out the result: with two parameters and a result, 0 and 1 are answered and
    // 2 gives nil.
    if (AIndex < 0 || AIndex >= FParameters->GetNonResultCount())
        return nullptr;
    return FParameters->GetParameterDeclaration(AIndex);
}

bool TCVNRoutineTypeDeclarationNode::IsCompatibleType(const TCVNTypeDeclarationNode* AType) const
{
    if (TCVNTypeDeclarationNode::IsCompatibleType(AType))
        return true;
    // The cast gives nil for a nil type as well as for one that is no routine type. Comparing
    // declaration types keeps functions apart from procedures, and comparing base types keeps
    // plain routines apart from "of object" ones.
    const auto* other = dynamic_cast<const TCVNRoutineTypeDeclarationNode*>(AType);
    return other && other->FDeclarationType == FDeclarationType && other->BaseType() == BaseType() &&
           FParameters->IsSameParameterList(*other->FParameters, false, false);
}

void RegisterValueAndRoutineTypeClasses(TCVNCompilerClasses& AClasses)
{
    // Each entry spells out its return type because the lambda makes a derived node, while the
    // table's entries share one signature returning the section declaration base.
    AClasses.Declarations[dkValueType] =
        [](TCVNNode* AResolver, TCVNDeclarationType AType) -> std::unique_ptr<TCVNSectionDeclarationNode> {
        return std::make_unique<TCVNValueTypeDeclarationNode>(AResolver, AType);
    };
    AClasses.Declarations[dkFunctionType] =
        [](TCVNNode* AResolver, TCVNDeclarationType AType) -> std::unique_ptr<TCVNSectionDeclarationNode> {
        return std::make_unique<TCVNFunctionTypeDeclarationNode>(AResolver, AType);
    };
    AClasses.Declarations[dkProcedureType] =
        [](TCVNNode* AResolver, TCVNDeclarationType AType) -> std::unique_ptr<TCVNSectionDeclarationNode> {
        return std::make_unique<TCVNProcedureTypeDeclarationNode>(AResolver, AType);
    };
}
