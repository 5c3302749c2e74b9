// Class types: the grammar of a class body, the name table and visibility rules of member lookups, the instance
// layout and the virtual methods, member defaults, overrides of methods and properties, and the root classes'
// members. The virtual machine's code of classes is in cvnclassdecl_code.cpp, their JavaScript in cvnclassdecl_js.cpp
// and the binding of external classes in cvnclassdecl_external.cpp.
#include "language/syntax/cvnclassdecl.h"

#include <functional>
#include <typeinfo>

#include "foundation/cvnexception.h"
#include "language/app/cvnappfile.h"
#include "language/app/cvnapplication.h"
#include "language/syntax/cvnexprnode.h"
#include "language/syntax/cvnnodebuilder.h"
#include "language/syntax/cvnroutineimpl.h"
#include "language/syntax/cvnunitnode.h"
#include "vm/cvnroutineinstr.h"

namespace {

// Parses class declarations and resolves them into the tables that later stages read. Build takes
// the heading and the members in source order and numbers the instance fields within the class.
// Checking then binds the ancestor; ResolveMemberDeclarations finishes that ancestor first, copies
// its virtual, default and published lists, and lets the class's own members replace or append
// entries. Names are looked up from a class upwards through its ancestors, with the walk bounded
// by MaxAncestorDepth. Overriding methods and properties find what they override through a
// reference whose AfterResolve calls back into the member.
const char16_t* const GetPropertyAccessor = u"__Get__Property__";
// The two accessors are generated, not written in source: AddExternalPropertyAccessors declares
// them in an external class, Build points the external properties' read and write references at
// these names, and the member suggestions leave them out.
const char16_t* const SetPropertyAccessor = u"__Set__Property__";

// Gives null both for a null node and for a node of another kind, so a resolver can be passed in
// without a test and the caller checks the result once.
TCVNClassDeclarationNode* AsClass(TCVNNode* ANode) { return dynamic_cast<TCVNClassDeclarationNode*>(ANode); }

// The name at the current token into the reference (else the expectation error); moves past it.
void ParseName(TCVNReferenceNode& AReference, TCVNNodeBuilder& ABuilder)
{
    // The position is taken before the name is consumed; afterwards the builder already stands on
    // the next token.
    AReference.SetPosition(ABuilder);
    ABuilder.BuildIdentifier(AReference);
}

// Checks an initializer expression and puts its folded form back.
void ResolveInitializer(TCVNExprNodePtr& AExpr, TCVNDeclarationNode* AOwner)
{
    // A missing initializer is normal: most clauses that hold one are optional, and the callers
    // pass their pointer in without testing it.
    if (!AExpr)
        return;
    // The expression has to be checked before it is folded, since the folding works on resolved
    // names and types.
    AExpr->Check();
    AExpr = TransformExpr(std::move(AExpr), false, true);
    // The folded expression may be another node than the one passed in, so the owner and the
    // initializer mark are set again on whatever came back.
    AExpr->FUpper = AOwner;
    AExpr->FIsInitializer = true;
}

// Two nodes that both have no unit compare as equal through this, because each gives null.
TCVNApplicationUnit* UnitOf(const TCVNNode* ANode) { return ANode ? ANode->GetSourceUnit() : nullptr; }

// A type that has not been resolved is null here and counts as not being a string.
bool IsStringBase(const TCVNTypeDeclarationNode* AType) { return AType && AType->BaseType() == btString; }

bool IsStringArray(const TCVNTypeDeclarationNode* AType)
{
    // Only an array whose direct element is a string passes; an array of arrays of strings fails
    // at the element test.
    if (!AType || AType->BaseType() != btArray)
        return false;
    const TCVNTypeDeclarationNode* element = AType->GetElementTypeDeclaration();
    return element && element->BaseType() == btString;
}

// The non-result parameters of AList begin with the index parameters of the property (same types) and every later
// one up to ALast has a default. AValueType: one more parameter after the indexes takes the property's value.
bool MatchesIndexParameters(const TCVNParameterDeclarationNodes& AList, const TCVNParameterDeclarationNodes& AIndexes,
                            const TCVNTypeDeclarationNode* AValueType, bool AWithValue)
{
    // The result of a function sits in the same list as its parameters, so the non-result count is
    // used to keep it out of the comparison.
    const int32_t count = AList.GetNonResultCount();
    const int32_t indexes = AIndexes.GetNonResultCount();
    // For a property Items[Index: Integer]: String the write procedure SetItem(Index: Integer;
    // Value: String) gives indexes 1, required 2 and count 2. Parameter 0 is compared with the
    // index, parameter 1 takes the value, and a third parameter would need a default.
    const int32_t required = indexes + (AWithValue ? 1 : 0);
    if (count < required)
        return false;
    for (int32_t i = 0; i < indexes; ++i) {
        const TCVNTypeDeclarationNode* own = AList.GetParameterDeclaration(i)->GetTypeDeclaration();
        const TCVNTypeDeclarationNode* index = AIndexes.GetParameterDeclaration(i)->GetTypeDeclaration();
        // An index type that is unresolved on either side is let through. Otherwise the types must
        // be the same; a merely compatible one is refused here.
        if (own && index && !own->IsSameType(index))
            return false;
    }
    if (AWithValue) {
        // The value parameter stands directly after the indexes, so its position equals their
        // number; the count test above guarantees that it exists.
        const TCVNTypeDeclarationNode* value = AList.GetParameterDeclaration(indexes)->GetTypeDeclaration();
        // The value is held to compatibility, not identity: the parameter must be able to take the
        // property's type, so for classes a parameter of an ancestor type accepts a property of a
        // descendant type.
        if (value && AValueType && !value->IsCompatibleType(AValueType))
            return false;
    }
    // The accessor is called with the indexes and perhaps the value, and nothing more, so whatever
    // follows must be able to supply itself.
    for (int32_t i = required; i < count; ++i)
        if (!AList.GetParameterDeclaration(i)->HasDefault())
            return false;
    return true;
}

const char16_t* const RoleNames[] = {u"read", u"write", u"get", u"set", u"values"};

} // namespace

// ---- Members --------------------------------------------------------------------------------------------------------

TCVNClassMember* CVNClassMemberOf(TCVNNode* ANode) { return dynamic_cast<TCVNClassMember*>(ANode); }

// The resolver of a member is the class that declares it, which is why the owner can be read from
// there; a member whose resolver is not a class has no owner, and callers must allow for null.
TCVNClassDeclarationNode* TCVNClassMember::GetOwnerClass() { return AsClass(MemberNode()->FResolver); }

bool TCVNClassMember::InExternalClass()
{
    // Without an owner the member counts as not external.
    TCVNClassDeclarationNode* owner = GetOwnerClass();
    return owner && owner->FDeclarationType == dtExternal;
}

// The base answer for each of the five property roles is no, and a kind of member overrides the
// ones it can serve. The member is still checked first, so that its declaration is resolved
// whichever way the answer goes.
bool TCVNClassMember::IsReadCompatible(TCVNPropertyDeclarationNode&)
{
    MemberNode()->Check();
    return false;
}

bool TCVNClassMember::IsWriteCompatible(TCVNPropertyDeclarationNode&)
{
    MemberNode()->Check();
    return false;
}

bool TCVNClassMember::IsGetterCompatible(TCVNPropertyDeclarationNode&)
{
    MemberNode()->Check();
    return false;
}

bool TCVNClassMember::IsSetterCompatible(TCVNPropertyDeclarationNode&)
{
    MemberNode()->Check();
    return false;
}

bool TCVNClassMember::IsValuesCompatible(TCVNPropertyDeclarationNode&)
{
    MemberNode()->Check();
    return false;
}

void CVNCheckMemberTypeReference(TCVNClassMember& AMember, const TCVNReferenceNode& AReference)
{
    TCVNClassDeclarationNode* owner = AMember.GetOwnerClass();
    // External classes may mix class and instance members in their references, and a reference
    // that found nothing has no member to compare, so both leave without an error.
    if (!owner || owner->FDeclarationType == dtExternal || !AReference.FDeclaration)
        return;
    TCVNClassMember* found = CVNClassMemberOf(AReference.FDeclaration);
    // What was found may be a declaration that is not a class member at all; the rule compares
    // members with members.
    if (!found || found->FMemberType == AMember.FMemberType)
        return;
    // The error goes to the referring member but is placed at the reference. A class property that
    // reads an instance field gets the second text, an instance property that reads a class field
    // the first.
    AMember.MemberNode()->Error(
        &AReference, FormatMessageParams(found->FMemberType == mtClass
                                              ? u"The class member declaration %s cannot be referenced in an instance "
                                                u"member declaration"
                                              : u"The instance member declaration %s cannot be referenced in a class "
                                                u"member declaration",
                                          {AReference.FIdentifier}));
}

// ---- Member list ----------------------------------------------------------------------------------------------------

TCVNClassDeclarationNode* TCVNClassMemberDeclarationNodes::GetClass() const { return AsClass(FResolver); }

TCVNFieldDeclarationNode* TCVNClassMemberDeclarationNodes::AddVariableDeclaration(TCVNClassMemberScope AScope,
                                                                                 TCVNClassMemberType AType)
{
    // Members are created with the class as their resolver, not this list, so that their names
    // enter the class's table and their owner can be found. The list keeps the node and the caller
    // receives a plain pointer to it.
    return Append(std::make_unique<TCVNFieldDeclarationNode>(FResolver, AScope, AType));
}

TCVNClassMethodDeclarationNode* TCVNClassMemberDeclarationNodes::AddFunctionDeclaration(TCVNClassMemberScope AScope,
                                                                                       TCVNClassMemberType AType)
{
    return Append(std::make_unique<TCVNClassFunctionDeclarationNode>(FResolver, AScope, AType));
}

TCVNClassMethodDeclarationNode* TCVNClassMemberDeclarationNodes::AddProcedureDeclaration(TCVNClassMemberScope AScope,
                                                                                        TCVNClassMemberType AType)
{
    return Append(std::make_unique<TCVNClassProcedureDeclarationNode>(FResolver, AScope, AType));
}

TCVNClassMethodDeclarationNode* TCVNClassMemberDeclarationNodes::AddConstructorDeclaration(TCVNClassMemberScope AScope)
{
    // Constructors and destructors take no member type: their own constructors fix it to instance.
    return Append(std::make_unique<TCVNClassConstructorDeclarationNode>(FResolver, AScope));
}

TCVNClassMethodDeclarationNode* TCVNClassMemberDeclarationNodes::AddDestructorDeclaration(TCVNClassMemberScope AScope)
{
    return Append(std::make_unique<TCVNClassDestructorDeclarationNode>(FResolver, AScope));
}

TCVNPropertyDeclarationNode* TCVNClassMemberDeclarationNodes::AddPropertyDeclaration(TCVNClassMemberScope AScope,
                                                                                    TCVNClassMemberType AType)
{
    return Append(std::make_unique<TCVNPropertyDeclarationNode>(FResolver, AScope, AType));
}

void TCVNClassMemberDeclarationNodes::Build(TCVNNodeBuilder& ABuilder)
{
    // Without a class as resolver the loop below does not run at all, and no token is consumed.
    TCVNClassDeclarationNode* owner = GetClass();
    const bool external = owner && owner->FDeclarationType == dtExternal;
    // Members written before the first scope keyword get msAutoPublic, a value of its own that is
    // kept apart from an explicit public.
    TCVNClassMemberScope scope = msAutoPublic;
    while (owner && !owner->AtMembersEnd(ABuilder)) {
        // The place of the current token is kept to find out at the end of the round whether the
        // member moved past it.
        const int32_t line = ABuilder.GetLine();
        const int32_t column = ABuilder.GetColumn();
        const bool hadToken = ABuilder.HasToken();
        static const std::pair<const char16_t*, TCVNClassMemberScope> scopes[] = {
            {u"private", msPrivate}, {u"protected", msProtected}, {u"public", msPublic}, {u"published", msPublished}};
        bool scoped = false;
        for (const auto& [keyword, value] : scopes)
            if (ABuilder.IsKeyword(keyword)) {
                // The scope stays in force for the following members until another scope keyword
                // replaces it.
                scope = value;
                // The keyword is reported yet still consumed and applied, so parsing goes on with
                // the members below it.
                if (external && value != msPublic)
                    ABuilder.TokenError(u"The %s scope is not allowed in external classes");
                ABuilder.NextToken();
                scoped = true;
                break;
            }
        // The keyword itself was consumed, so this round has made progress and needs no test at
        // its end. Two scope keywords in a row are accepted.
        if (scoped)
            continue;
        if (ABuilder.IsKeyword(u"property"))
            AddPropertyDeclaration(scope, mtInstance)->Build(ABuilder);
        else if (ABuilder.IsKeyword(u"class")) {
            // The word after "class" decides which member follows, and it is only peeked at: the
            // member's own Build expects to find "class" as its first token. Anything else after
            // it is taken as a class variable.
            if (ABuilder.PeekKeyword(u"procedure", 1))
                AddProcedureDeclaration(scope, mtClass)->Build(ABuilder);
            else if (ABuilder.PeekKeyword(u"function", 1))
                AddFunctionDeclaration(scope, mtClass)->Build(ABuilder);
            else if (ABuilder.PeekKeyword(u"property", 1))
                AddPropertyDeclaration(scope, mtClass)->Build(ABuilder);
            else
                ParseVariableDeclarations(ABuilder, scope);
        } else if (ABuilder.IsKeyword(u"procedure"))
            AddProcedureDeclaration(scope, mtInstance)->Build(ABuilder);
        else if (ABuilder.IsKeyword(u"function"))
            AddFunctionDeclaration(scope, mtInstance)->Build(ABuilder);
        else if (ABuilder.IsKeyword(u"constructor"))
            AddConstructorDeclaration(scope)->Build(ABuilder);
        else if (ABuilder.IsKeyword(u"destructor"))
            AddDestructorDeclaration(scope)->Build(ABuilder);
        else
            ParseVariableDeclarations(ABuilder, scope);
        // Every round moves on, whatever the member made of the tokens.
        if (hadToken && ABuilder.HasToken() && ABuilder.GetLine() == line && ABuilder.GetColumn() == column)
            ABuilder.NextToken();
    }
}

void TCVNClassMemberDeclarationNodes::ParseVariableDeclarations(TCVNNodeBuilder& ABuilder, TCVNClassMemberScope AScope)
{
    TCVNClassDeclarationNode* owner = GetClass();
    // The error does not stop the parse; the variables are read as usual, which keeps the token
    // stream in step for the next member.
    if (owner && owner->FDeclarationType == dtExternal)
        ABuilder.ErrorAt(u"Class variable declarations are not allowed in external classes", ABuilder.GetLine(),
                         ABuilder.GetColumn());
    // One "class" keyword covers the whole group of names, so the member type is settled before
    // the first of them is created.
    const TCVNClassMemberType type = ABuilder.AcceptKeyword(u"class") ? mtClass : mtInstance;
    // Reads groups such as "A, B, C: Integer = 5;". The position of the first name is kept because
    // the type and the default come after the last name and have to be handed back to all of them.
    const int32_t first = Count();
    do
        AddVariableDeclaration(AScope, type)->Build(ABuilder);
    while (ABuilder.AcceptChar(u','));
    ABuilder.ExpectChar(u':');
    // The first field parses the type and the default; the others receive copies. The casts hold
    // because nothing but fields has been appended since that position.
    auto* head = static_cast<TCVNFieldDeclarationNode*>(GetNode(first));
    head->ParseType(ABuilder);
    head->ParseDefaultExpr(ABuilder);
    for (int32_t i = first + 1; i < Count(); ++i)
        static_cast<TCVNFieldDeclarationNode*>(GetNode(i))->Assign(*head);
    ABuilder.ExpectChar(u';');
}

// ---- Class type references ------------------------------------------------------------------------------------------

TCVNClassTypeDeclarationNode* TCVNClassTypeReferenceNode::GetClassTypeDeclaration() const
{
    // Null when the name is unresolved, so callers can test this one result.
    return dynamic_cast<TCVNClassTypeDeclarationNode*>(FDeclaration);
}

void TCVNClassTypeReferenceNode::Build(TCVNNodeBuilder& ABuilder) { ParseName(*this, ABuilder); }

bool TCVNClassTypeReferenceNode::Matches(TCVNNode* ADeclaration)
{
    // Turns down declarations of the same name that are not class types, so they cannot be bound
    // as the class.
    return dynamic_cast<TCVNClassTypeDeclarationNode*>(ADeclaration) != nullptr;
}

void TCVNClassTypeReferenceNode::AfterResolve()
{
    // An empty name raises no error here: no class was named, as can be the case for a predeclared
    // class that has no heading in source.
    if (!FIdentifier.empty() && !FDeclaration)
        Error(this, FormatMessageParams(u"Expected a class type reference, instead found %s", {FIdentifier}));
}

void TCVNClassTypeReferenceNode::SetDefaultAncestor()
{
    // The reference's resolver is the class declaration itself, whose declaration type decides
    // between the two roots. This runs when the heading has no ancestor in parentheses.
    const auto* owner = dynamic_cast<TCVNSectionDeclarationNode*>(FResolver);
    SetIdentifier(owner && owner->FDeclarationType == dtExternal ? u"TExternalObject" : u"TObject");
}

void TCVNAncestorClassTypeReferenceNode::AfterResolve()
{
    // The base step reports a name that is not a class; this one then decides whether the class
    // found may serve as the ancestor.
    TCVNClassTypeReferenceNode::AfterResolve();
    TCVNClassDeclarationNode* descendant = FDescendantClassTypeDeclaration;
    TCVNClassTypeDeclarationNode* ancestor = GetClassTypeDeclaration();
    if (!descendant)
        return;
    // Cleared first, so that each of the early exits below leaves the class without an ancestor
    // instead of with a rejected one.
    descendant->FAncestorClassTypeDeclaration = nullptr;
    if (!ancestor)
        return;
    if (ancestor == descendant) {
        Error(this, FormatMessageParams(u"Ancestor class type reference %s cannot refer to the same class type "
                                        u"declaration",
                                        {FIdentifier}));
        return;
    }
    // Classes naming each other: the chain above the ancestor comes back to this class. The class that closes the
    // circle gets no ancestor, so that no walk up a chain ever loops.
    int depth = 0;
    // With A = class(B) and B = class(A), suppose A is bound to B first. When B is then resolved,
    // the walk starts at A, goes on to B, finds the descendant itself and reports it, and B stays
    // without an ancestor. A chain that reaches MaxAncestorDepth is refused with the same error.
    for (const TCVNClassTypeDeclarationNode* walk = ancestor; walk && depth < MaxAncestorDepth;
         walk = walk->GetAncestorClassTypeDeclaration(), ++depth)
        if (walk == descendant || depth + 1 == MaxAncestorDepth) {
            Error(this, FormatMessageParams(u"Ancestor class type reference %s leads back to the %s class type "
                                            u"declaration",
                                            {FIdentifier, descendant->FIdentifier}));
            return;
        }
    // The one place here that sets the ancestor. All walks up the chain rely on the tests above
    // having passed.
    descendant->FAncestorClassTypeDeclaration = ancestor;
}

// ---- Metaclasses ----------------------------------------------------------------------------------------------------

TCVNClassOfTypeDeclarationNode::TCVNClassOfTypeDeclarationNode(TCVNNode* AResolver, TCVNDeclarationType AType)
    : TCVNMetaClassTypeDeclarationNode(AResolver, AType),
      FClassTypeReference(std::make_unique<TCVNMetaClassTypeReferenceNode>(AResolver))
{
    // The base type tells class values of external classes from those of ordinary ones, in step
    // with the instance types set by the class declaration.
    FBaseType = AType == dtExternal ? btExtClass : btClass;
}

TCVNClassOfTypeDeclarationNode::~TCVNClassOfTypeDeclarationNode() { FClassTypeReference.reset(); }

void TCVNClassOfTypeDeclarationNode::Build(TCVNNodeBuilder& ABuilder)
{
    // Reads a declaration of the form "TItemClass = class of TItem;". The class name is stored as
    // a reference and bound later, so the class need not have been parsed yet.
    TCVNTypeDeclarationNode::Build(ABuilder);
    ABuilder.BuildIdentifier(*this);
    ABuilder.ExpectChar(u'=');
    ABuilder.ExpectKeyword(u"class");
    ABuilder.ExpectKeyword(u"of");
    FClassTypeReference->Build(ABuilder);
    ABuilder.ExpectChar(u';');
}

void TCVNClassOfTypeDeclarationNode::ResolveDeclaration()
{
    // The reference has to be checked before its declaration is read; if it did not resolve, the
    // class stays null and the lookups through this metaclass find nothing.
    FClassTypeReference->Check();
    FClassTypeDeclaration = FClassTypeReference->GetClassTypeDeclaration();
    CheckExternalReference(FClassTypeReference.get());
}

String TCVNClassOfTypeDeclarationNode::GetAsString() const
{
    return String(FDeclarationType == dtExternal ? u"external " : u"") + FIdentifier + u" = class of (" +
           FClassTypeReference->FIdentifier + u")";
}

TCVNNode* TCVNClassOfTypeDeclarationNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    if (TCVNNode* node = TCVNDeclarationNode::GetNodeAt(ALine, AColumn))
        return node;
    return FClassTypeReference->GetNodeAt(ALine, AColumn);
}

// The metaclass answers for its class: names looked up through a class value are the class's members.
void TCVNMetaClassTypeDeclarationNode::ResolveReferenceExpr(TCVNReferenceExprNode* AReference)
{
    // A metaclass whose class did not resolve leaves the reference unbound.
    if (FClassTypeDeclaration)
        FClassTypeDeclaration->ResolveReferenceExpr(AReference);
}

void TCVNMetaClassTypeDeclarationNode::AddReferenceExprSuggestions(TCVNNode* AReference,
                                                                   TCVNSuggestionList& ASuggestions)
{
    if (FClassTypeDeclaration)
        FClassTypeDeclaration->AddReferenceExprSuggestions(AReference, ASuggestions);
}

bool TCVNMetaClassTypeDeclarationNode::OfType(const String& ATypeName) const
{
    // Besides its own name the metaclass answers to the names of its class's ancestors, as
    // ordinary class names. The search runs over the ancestors and does not compare the class
    // itself.
    if (TCVNTypeDeclarationNode::OfType(ATypeName))
        return true;
    const auto* own = AsClass(FClassTypeDeclaration);
    return own && own->DescendsFrom(ATypeName);
}

bool TCVNMetaClassTypeDeclarationNode::IsCompatibleType(const TCVNTypeDeclarationNode* AType) const
{
    if (IsSameType(AType))
        return true;
    const auto* other = dynamic_cast<const TCVNMetaClassTypeDeclarationNode*>(AType);
    // Metaclasses follow their classes: the metaclass of an ancestor accepts that of a descendant,
    // and not the other way round. Both classes must be resolved.
    return other && FClassTypeDeclaration && other->FClassTypeDeclaration &&
           FClassTypeDeclaration->IsCompatibleType(other->FClassTypeDeclaration);
}

bool TCVNMetaClassTypeDeclarationNode::IsAssignableFrom(const TCVNTypeDeclarationNode* AType) const
{
    if (!TCVNTypeDeclarationNode::IsAssignableFrom(AType))
        return false;
    // A class variable takes nil and variants without any look at the class, since neither carries
    // a class type that could be compared here.
    return AType->BaseType() == btVariant || AType->BaseType() == btNil || IsCompatibleType(AType);
}

bool TCVNMetaClassTypeDeclarationNode::IsCastableFrom(const TCVNTypeDeclarationNode* AType) const
{
    if (!TCVNTypeDeclarationNode::IsCastableFrom(AType))
        return false;
    if (IsSameType(AType))
        return true;
    // A cast goes from an ancestor's metaclass to a descendant's.
    const auto* other = dynamic_cast<const TCVNMetaClassTypeDeclarationNode*>(AType);
    // The two classes stand the other way round than in IsCompatibleType, because a cast narrows:
    // the source's class must be the same as or an ancestor of this one.
    return other && other->FClassTypeDeclaration && FClassTypeDeclaration &&
           other->FClassTypeDeclaration->IsCompatibleType(FClassTypeDeclaration);
}

// ---- Class declarations ---------------------------------------------------------------------------------------------

TCVNClassDeclarationNode::TCVNClassDeclarationNode(TCVNNode* AResolver, TCVNDeclarationType ADeclarationType)
    : TCVNClassTypeDeclarationNode(AResolver, ADeclarationType),
      FDeclarationsTable(std::make_unique<TCVNDeclarationNodesTable>()),
      FAncestorClassTypeReference(std::make_unique<TCVNAncestorClassTypeReferenceNode>(this, this)),
      FMemberDeclarations(std::make_unique<TCVNClassMemberDeclarationNodes>(this))
{
    // Derived types and casts read the base type, so it is fixed at construction from the kind of
    // declaration and does not wait for the members.
    FBaseType = ADeclarationType == dtExternal ? btExtInstance : btInstance;
}

TCVNClassDeclarationNode::~TCVNClassDeclarationNode()
{
    // Undoes the registration made in CheckDeclaration, under the same condition.
    if (FResolver && !FPredeclared)
        FResolver->RemoveClassTypeDeclaration(this);
    // These lists hold bare pointers to members owned by the member list, so they are emptied
    // before the members go. The name table is released last, after the nodes that have this class
    // as their resolver.
    FDefaultPropertyDeclarations.clear();
    FVirtualRoutineDeclarations.clear();
    FMemberDeclarations.reset();
    FAncestorClassTypeReference.reset();
    FDeclarationsTable.reset();
}

bool TCVNClassDeclarationNode::AtMembersEnd(const TCVNNodeBuilder& ABuilder) const
{
    // Running out of tokens ends the list as well as "end" does, so a class body cut off in the
    // middle cannot keep the member loop going.
    return !ABuilder.HasToken() || ABuilder.IsKeyword(u"end");
}

void TCVNClassDeclarationNode::Build(TCVNNodeBuilder& ABuilder)
{
    // Reads the heading and the body. The names met on the way are stored as references and
    // resolved by later checks, so the order of classes in the source does not matter here.
    TCVNTypeDeclarationNode::Build(ABuilder);
    ABuilder.BuildIdentifier(*this);
    if (ABuilder.IsKeyword(u"emit")) {
        CheckKeywordAllowed(ABuilder);
        ABuilder.NextToken();
        // Joins a dotted name from its tokens. For "emit window.Item" the first round stores
        // "window", accepts the point and adds it, the second adds "Item", finds no further point
        // and stops, which leaves "window.Item".
        while (ABuilder.HasToken()) {
            FEmitIdentifier += ABuilder.GetTokenValue();
            ABuilder.NextToken();
            if (!ABuilder.AcceptChar(u'.'))
                break;
            FEmitIdentifier += u".";
        }
    } else if (ABuilder.IsKeyword(u"module")) {
        CheckKeywordAllowed(ABuilder);
        ABuilder.NextToken();
        // A module name is a single token, unlike the dotted name after "emit", and a heading can
        // have one of the two clauses but not both.
        FModuleName = ABuilder.GetTokenValue();
        ABuilder.NextToken();
    }
    ABuilder.ExpectChar(u'=');
    ABuilder.ExpectKeyword(u"class");
    if (ABuilder.AcceptChar(u'(')) {
        FAncestorClassTypeReference->Build(ABuilder);
        ABuilder.ExpectChar(u')');
    } else
        FAncestorClassTypeReference->SetDefaultAncestor();
    // The counter must be reset before the members are read, because each instance field draws its
    // index from it while being parsed.
    ABuilder.ResetClassMemberIndex();
    FMemberDeclarations->Build(ABuilder);
    // Drawn after the last field, this is one past the class's own highest index. It becomes an
    // index within the whole instance when ResolveMemberDeclarations adds the ancestor's value.
    FLastMemberIndex = ABuilder.NextClassMemberIndex();
    ABuilder.ExpectKeyword(u"end");
    ABuilder.ExpectChar(u';');
}

TCVNDeclarationNode* TCVNClassDeclarationNode::FindDeclaration(const String& AIdentifier)
{
    // Looks in this class alone; FindInheritedDeclaration is the search that includes the
    // ancestors.
    return FDeclarationsTable->FindFirstDeclaration(AIdentifier);
}

void TCVNClassDeclarationNode::AddDeclaration(TCVNDeclarationNode* ADeclaration)
{
    // Parameters are created with the class as their resolver too, so they can arrive here beside
    // the members. The flag passed on tells the table which of the two it is given.
    FDeclarationsTable->AddDeclaration(ADeclaration, !dynamic_cast<TCVNParameterDeclarationNode*>(ADeclaration));
}

bool TCVNClassDeclarationNode::RemoveDeclaration(TCVNDeclarationNode* ADeclaration)
{
    return FDeclarationsTable->RemoveDeclaration(ADeclaration);
}

TCVNClassDeclarationNode* TCVNClassDeclarationNode::GetAncestorClass() const { return AsClass(FAncestorClassTypeDeclaration); }

void TCVNClassDeclarationNode::ResolveReference(TCVNReferenceNode* AReference)
{
    // A method body binds to a method of its own class only, never to an ancestor's.
    if (dynamic_cast<TCVNRoutineDeclarationReferenceNode*>(AReference)) {
        // If the class has no such method, the reference stays unbound and the search ends here,
        // without trying the ancestors or the unit.
        if (TCVNDeclarationNode* declaration = FDeclarationsTable->FindReferenceDeclaration(AReference))
            AReference->SetDeclaration(declaration);
        return;
    }
    // Type names skip the members and go straight to the scopes outside the class, so a field
    // cannot hide a type of the same name.
    if (!dynamic_cast<TCVNTypeReferenceNode*>(AReference)) {
        int depth = 0;
        // The loop stops as soon as a declaration is set, so the nearest class wins and hides what
        // its ancestors declare under that name.
        for (TCVNClassDeclarationNode* walk = this; walk && !AReference->FDeclaration && depth < MaxAncestorDepth;
             walk = walk->GetAncestorClass(), ++depth)
            if (TCVNDeclarationNode* declaration = walk->FDeclarationsTable->FindReferenceDeclaration(AReference))
                AReference->SetDeclaration(declaration);
        // Property members and overridden ancestors are found in the class and its ancestors only.
        if (AReference->FDeclaration || dynamic_cast<TCVNClassMemberReferenceNode*>(AReference) ||
            dynamic_cast<TCVNClassRoutineReferenceNode*>(AReference) ||
            dynamic_cast<TCVNClassPropertyReferenceNode*>(AReference))
            return;
    }
    // Reached by type references and by other names that the class and its ancestors do not know.
    TCVNClassTypeDeclarationNode::ResolveReference(AReference);
}

bool TCVNClassDeclarationNode::IsDeclaredInUnitOf(const TCVNNode* ANode) const
{
    // The unit, not the class, is the border for private members: code elsewhere in the same unit
    // sees them.
    return UnitOf(ANode) == UnitOf(this);
}

void TCVNClassDeclarationNode::ResolveReferenceExpr(TCVNReferenceExprNode* AReference)
{
    // An expression such as List[0] names no property. The candidates come from a list that
    // already holds the inherited defaults with overrides in their places, so no walk over the
    // ancestors is needed, and the first whose parameters fit is taken.
    if (dynamic_cast<TCVNDefaultPropertyReferenceNode*>(AReference)) {
        for (TCVNPropertyDeclarationNode* property : FDefaultPropertyDeclarations)
            if (AReference->Matches(property)) {
                AReference->SetDeclaration(property);
                return;
            }
        return;
    }
    int depth = 0;
    for (TCVNClassDeclarationNode* walk = this; walk && depth < MaxAncestorDepth; walk = walk->GetAncestorClass(), ++depth) {
        // The table picks by name and by what the reference accepts; visibility is judged
        // afterwards, on the declaration it has chosen.
        TCVNDeclarationNode* declaration = walk->FDeclarationsTable->FindReferenceExprDeclaration(AReference);
        if (!declaration)
            continue;
        AReference->SetDeclaration(declaration);
        TCVNClassMember* member = CVNClassMemberOf(declaration);
        // Visibility is judged for constrained references from another unit. References that stand
        // in for a transformed property or variable are exempt: a public property may well be
        // stored in a private field that the code using it could not name itself.
        if (member && AReference->FConstrainedResolve && !AReference->FTransformedPropertyDeclaration &&
            !AReference->FTransformedVariableDeclaration && !walk->IsDeclaredInUnitOf(AReference)) {
            bool visible = true;
            if (member->FScope == msPrivate)
                visible = false;
            else if (member->FScope == msProtected) {
                // With a qualifier, as in Item.Name, a protected member is visible if the class of
                // the qualifier is declared in the unit of the reference. A descendant declared in
                // that unit therefore opens the protected members it inherits.
                if (AReference->FQualifierExpr) {
                    auto* scope = dynamic_cast<TCVNClassTypeDeclarationNode*>(AReference->GetResolveScope());
                    if (!scope) {
                        // The qualifier may be a class value instead of an instance; its metaclass
                        // then leads to the class.
                        if (auto* meta = dynamic_cast<TCVNMetaClassTypeDeclarationNode*>(AReference->GetResolveScope()))
                            scope = meta->FClassTypeDeclaration;
                    }
                    // A qualifier whose scope is neither a class nor a metaclass gives nothing to
                    // compare, and the member stays visible.
                    visible = !scope || UnitOf(scope) == UnitOf(AReference);
                } else {
                    // Without a qualifier the reference must stand in a method of the declaring
                    // class or of a descendant. Code outside of methods has no such class and does
                    // not see the member.
                    TCVNRoutineImplementationNode* routine = AReference->GetEnclosingRoutineImplementation();
                    TCVNClassTypeDeclarationNode* routineClass = routine ? routine->GetClassTypeDeclaration() : nullptr;
                    visible = routineClass && walk->IsCompatibleType(routineClass);
                }
            }
            if (!visible)
                AReference->SetDeclaration(nullptr);
        }
        if (AReference->FDeclaration)
            return;
    }
    // Only a name written inside this class goes on to the scopes around it. For Item.Name from
    // elsewhere, an unknown member must not end up bound to some unrelated Name of the unit.
    if (AReference->GetEnclosingClassType() == this)
        TCVNClassTypeDeclarationNode::ResolveReferenceExpr(AReference);
}

void TCVNClassDeclarationNode::AddReferenceSuggestions(TCVNReferenceNode* AReference, TCVNSuggestionList& ASuggestions)
{
    int depth = 0;
    // Offers the same names that ResolveReference would search, nearest class first. No visibility
    // is applied on this path.
    for (TCVNClassDeclarationNode* walk = this; walk && depth < MaxAncestorDepth; walk = walk->GetAncestorClass(), ++depth)
        walk->FDeclarationsTable->AddSuggestions(ASuggestions);
    // These three kinds of reference can bind to members alone, so names from outside the class
    // would be suggestions that do not resolve.
    if (dynamic_cast<TCVNClassMemberReferenceNode*>(AReference) ||
        dynamic_cast<TCVNClassRoutineReferenceNode*>(AReference) ||
        dynamic_cast<TCVNClassPropertyReferenceNode*>(AReference))
        return;
    TCVNClassTypeDeclarationNode::AddReferenceSuggestions(AReference, ASuggestions);
}

void TCVNClassDeclarationNode::AddReferenceExprSuggestions(TCVNNode* AReference, TCVNSuggestionList& ASuggestions)
{
    // The lowest scope the node may see: everything in the class's own unit, else what is public (protected ones
    // inside methods of the class or a descendant).
    TCVNClassMemberScope minimum = msPrivate;
    if (!IsDeclaredInUnitOf(AReference)) {
        minimum = msPublic;
        TCVNRoutineImplementationNode* routine = AReference->GetEnclosingRoutineImplementation();
        TCVNClassTypeDeclarationNode* routineClass = routine ? routine->GetClassTypeDeclaration() : nullptr;
        // Inside a method of this class or of a descendant the protected members come in as well.
        // The private ones stay out, since the unit is another one.
        if (routineClass && IsCompatibleType(routineClass))
            minimum = msProtected;
    }
    int depth = 0;
    for (TCVNClassDeclarationNode* walk = this; walk && depth < MaxAncestorDepth; walk = walk->GetAncestorClass(), ++depth) {
        TCVNDeclarationNodesTable& table = *walk->FDeclarationsTable;
        for (int32_t i = 0; i < table.GetCount(); ++i) {
            const String& name = table.GetName(i);
            // The generated accessors of external classes are no names a programmer should write.
            if (SameText(name, GetPropertyAccessor) || SameText(name, SetPropertyAccessor))
                continue;
            TCVNNodes* nodes = table.GetNodes(i);
            for (int32_t j = 0; j < nodes->Count(); ++j) {
                auto* declaration = static_cast<TCVNDeclarationNode*>(nodes->GetNode(j));
                TCVNClassMember* member = CVNClassMemberOf(declaration);
                // The comparison needs the scope values to rise from the narrowest to the widest.
                // Declarations that are not members, such as parameters, are passed over.
                if (!member || member->FScope < minimum || !declaration->IsSuggested())
                    continue;
                // The entry is listed under the table's name, while the info object carries the
                // identifier in its declared spelling together with the declaration.
                ASuggestions.AddObject(name, std::make_unique<TCVNDeclarationInfo>(declaration->FIdentifier, declaration));
            }
        }
    }
    // The same condition as in ResolveReferenceExpr: outer names are offered where they would also
    // resolve.
    if (AReference->GetEnclosingClassType() == this)
        TCVNClassTypeDeclarationNode::AddReferenceExprSuggestions(AReference, ASuggestions);
}

TCVNDeclarationNode* TCVNClassDeclarationNode::FindInheritedDeclaration(const String& AIdentifier) const
{
    int depth = 0;
    // The walk begins with the class itself, so a redeclared name gives the version nearest to the
    // class.
    for (const TCVNClassDeclarationNode* walk = this; walk && depth < MaxAncestorDepth;
         walk = walk->GetAncestorClass(), ++depth)
        if (TCVNDeclarationNode* declaration = walk->FDeclarationsTable->FindFirstDeclaration(AIdentifier))
            return declaration;
    return nullptr;
}

TCVNDeclarationNode* TCVNClassDeclarationNode::FindRoutineDeclaration(std::u16string_view AIdentifier) const
{
    // The nearest declaration of the name decides alone. If a descendant has a field of that name,
    // an ancestor's method of the same name is not looked for and the answer is null. The two
    // searches below work in the same way for properties and variables.
    TCVNDeclarationNode* found = FindInheritedDeclaration(String(AIdentifier));
    return dynamic_cast<TCVNClassRoutineDeclarationNode*>(found) ? found : nullptr;
}

TCVNDeclarationNode* TCVNClassDeclarationNode::FindPropertyDeclaration(std::u16string_view AIdentifier) const
{
    TCVNDeclarationNode* found = FindInheritedDeclaration(String(AIdentifier));
    return dynamic_cast<TCVNClassPropertyDeclarationNode*>(found) ? found : nullptr;
}

TCVNDeclarationNode* TCVNClassDeclarationNode::FindVariableDeclaration(std::u16string_view AIdentifier) const
{
    TCVNDeclarationNode* found = FindInheritedDeclaration(String(AIdentifier));
    return dynamic_cast<TCVNClassVariableDeclarationNode*>(found) ? found : nullptr;
}

void TCVNClassDeclarationNode::GetValueMemberDeclarations(std::vector<TCVNDeclarationNode*>& AList) const
{
    // The chain is gathered upwards and then run backwards, so an ancestor's values come before
    // those of its descendants, in the order in which the instance indexes rise.
    std::vector<const TCVNClassDeclarationNode*> chain;
    for (const TCVNClassDeclarationNode* walk = this; walk && chain.size() < MaxAncestorDepth; walk = walk->GetAncestorClass())
        chain.push_back(walk);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        for (int32_t i = 0; i < (*it)->FMemberDeclarations->Count(); ++i) {
            TCVNDeclarationNode* member = (*it)->FMemberDeclarations->GetMemberDeclaration(i);
            // External instances have no fields that could be listed, so their properties stand
            // for the values, as long as they take no index. Ordinary classes give their instance
            // fields; class fields belong to no instance and are left out.
            if (FDeclarationType == dtExternal) {
                auto* property = dynamic_cast<TCVNPropertyDeclarationNode*>(member);
                if (property && property->GetParameters()->Count() == 0)
                    AList.push_back(member);
            } else if (auto* field = dynamic_cast<TCVNFieldDeclarationNode*>(member); field && field->FMemberType == mtInstance)
                AList.push_back(member);
        }
}

TCVNTypeDeclarationNode* TCVNClassDeclarationNode::GetAutoMetaClassTypeDeclaration() const
{
    return FAutoMetaClassTypeDeclaration;
}

bool TCVNClassDeclarationNode::DescendsFrom(const String& AName) const
{
    int depth = 0;
    // Begins at the ancestor, so a class does not descend from itself. OfType adds the comparison
    // with the class's own name.
    for (const TCVNClassTypeDeclarationNode* walk = FAncestorClassTypeDeclaration; walk && depth < MaxAncestorDepth;
         walk = walk->GetAncestorClassTypeDeclaration(), ++depth)
        if (SameText(walk->FIdentifier, AName))
            return true;
    return false;
}

bool TCVNClassDeclarationNode::DescendsFrom(const TCVNClassTypeDeclarationNode* AClass) const
{
    // Null is a normal argument: IsCastableFrom passes on the result of a cast that fails for
    // types that are not classes.
    if (!AClass)
        return false;
    int depth = 0;
    for (const TCVNClassTypeDeclarationNode* walk = FAncestorClassTypeDeclaration; walk && depth < MaxAncestorDepth;
         walk = walk->GetAncestorClassTypeDeclaration(), ++depth)
        if (walk == AClass)
            return true;
    return false;
}

bool TCVNClassDeclarationNode::OfType(const String& ATypeName) const
{
    return TCVNTypeDeclarationNode::OfType(ATypeName) || DescendsFrom(ATypeName);
}

bool TCVNClassDeclarationNode::IsCompatibleType(const TCVNTypeDeclarationNode* AType) const
{
    if (IsSameType(AType))
        return true;
    const auto* other = dynamic_cast<const TCVNClassDeclarationNode*>(AType);
    // True if the other type is this class or one of its descendants, which is the direction an
    // assignment to a variable of this class needs.
    return other && other->DescendsFrom(this);
}

bool TCVNClassDeclarationNode::IsAssignableFrom(const TCVNTypeDeclarationNode* AType) const
{
    if (!TCVNTypeDeclarationNode::IsAssignableFrom(AType))
        return false;
    // Nil and variants have no class to compare at this point and are accepted before the ancestry
    // is looked at.
    if (AType->BaseType() == btVariant || AType->BaseType() == btNil)
        return true;
    return IsCompatibleType(AType);
}

bool TCVNClassDeclarationNode::IsCastableFrom(const TCVNTypeDeclarationNode* AType) const
{
    if (!TCVNTypeDeclarationNode::IsCastableFrom(AType))
        return false;
    // A variant can be cast without knowing what class it holds.
    if (AType->BaseType() == btVariant || IsSameType(AType))
        return true;
    // A cast goes from an ancestor class to a descendant.
    return DescendsFrom(dynamic_cast<const TCVNClassTypeDeclarationNode*>(AType));
}

void TCVNClassDeclarationNode::CreateAutoMetaClass()
{
    // Makes the type that a class name has when it is used as a value. The test keeps a second
    // resolve from adding another metaclass for the same class.
    if (FAutoMetaClassTypeDeclaration)
        return;
    // The metaclass is kept in a list of the unit section, so a class whose resolver is not a
    // section gets none here.
    auto* section = dynamic_cast<TCVNUnitSectionNode*>(FResolver);
    if (!section)
        return;
    auto meta = std::make_unique<TCVNAutoMetaClassTypeDeclarationNode>(section, FDeclarationType);
    meta->FBaseType = FDeclarationType == dtExternal ? btExtClass : btClass;
    // The class is set directly, because a generated metaclass has no class name in source that
    // could be resolved.
    meta->FClassTypeDeclaration = this;
    meta->CopyPosition(*this);
    // The section's list takes over the node; the class keeps a plain pointer to it. The generated
    // name follows the class, so TItem gives "__Class__Of__TItem".
    FAutoMetaClassTypeDeclaration = section->FAutoMetaClassDeclarations->Append(std::move(meta));
    FAutoMetaClassTypeDeclaration->SetIdentifier(u"__Class__Of__" + FIdentifier);
    FAutoMetaClassTypeDeclaration->Check();
}

void TCVNClassDeclarationNode::ResolveDeclaration()
{
    // The metaclass needs nothing of the ancestor and is made first, so it already exists while
    // the ancestor and whatever that brings with it are resolved.
    CreateAutoMetaClass();
    FAncestorClassTypeReference->Check();
    // A class without a named ancestor has no reference whose external kind could be compared.
    if (!FAncestorClassTypeReference->FIdentifier.empty())
        CheckExternalReference(FAncestorClassTypeReference.get());
    // The accessors must be declared before the members are checked, because the read and write
    // references of the external properties look for them by name.
    if (FDeclarationType == dtExternal)
        AddExternalPropertyAccessors();
    BindExternal();
}

void TCVNClassDeclarationNode::CheckDeclaration()
{
    // The program registers the root classes itself.
    if (FResolver && !FPredeclared)
        FResolver->AddClassTypeDeclaration(this);
}

void TCVNClassDeclarationNode::ResolveMemberDeclarations()
{
    // The first flag stops a class from being entered again while it is at work, the second keeps
    // a finished one from running twice. A second run would add the ancestor's index to
    // FLastMemberIndex once more and shift the instance layout.
    if (FMembersResolving || FMemberDeclarationsResolved)
        return;
    FMembersResolving = true;
    TCVNClassDeclarationNode* ancestor = GetAncestorClass();
    // The ancestor has to be complete first: its last index and its three lists are taken over
    // below as they stand.
    if (ancestor && ancestor != this && !ancestor->FMemberDeclarationsResolved)
        ancestor->ResolveMemberDeclarations();
    // With two fields in the ancestor and three here, FLastMemberIndex goes from 3 to 5. The
    // fields themselves move from 0, 1, 2 to 2, 3, 4 when their CheckDeclaration adds the same 2.
    FLastMemberIndex += GetAncestorLastMemberIndex();
    FVirtualRoutineDeclarations.clear();
    FDefaultPropertyDeclarations.clear();
    FPublishedPropertyDeclarations.clear();
    if (ancestor) {
        // The class starts from copies, so replacing a slot here leaves the ancestor's own list
        // untouched. A method or property thus keeps the same slot in the ancestor and in its
        // descendants.
        FVirtualRoutineDeclarations = ancestor->FVirtualRoutineDeclarations;
        FDefaultPropertyDeclarations = ancestor->FDefaultPropertyDeclarations;
        FPublishedPropertyDeclarations = ancestor->FPublishedPropertyDeclarations;
    }
    // Checking the members is what fills the lists, in the order of declaration. The default
    // property checks after it need the lists complete.
    FMemberDeclarations->Check();
    CheckDefaultArrayProperties();
    CheckDefaultEventProperties();
    FMembersResolving = false;
    FMemberDeclarationsResolved = true;
}

void TCVNClassDeclarationNode::CheckDefaultArrayProperties()
{
    const TCVNPropertyDeclarationNode* first = nullptr;
    for (TCVNPropertyDeclarationNode* property : FDefaultPropertyDeclarations) {
        // A default event shares the list with the array properties but is counted separately, by
        // the method below.
        if (property->GetParameters()->Count() == 0 && !property->IsArray())
            continue;
        if (!first)
            first = property;
        else if (!SameText(first->FIdentifier, property->FIdentifier) && property->FResolver == this)
            property->Error(property, u"Only one default array property allowed per class");
    }
}

void TCVNClassDeclarationNode::CheckDefaultEventProperties()
{
    int count = 0;
    // Goes through the class's own members and not the inherited list, so a default event here may
    // stand beside one declared in an ancestor.
    for (int32_t i = 0; i < FMemberDeclarations->Count(); ++i) {
        auto* property = dynamic_cast<TCVNPropertyDeclarationNode*>(FMemberDeclarations->GetMemberDeclaration(i));
        if (!property || !property->FIsDefault || !property->IsEvent())
            continue;
        if (++count > 1)
            property->Error(property, u"Only one default event property allowed per class");
    }
}

TCVNPropertyDeclarationNode* TCVNClassDeclarationNode::GetDefaultEventPropertyDeclaration() const
{
    // Inherited entries stand before the class's own, and an override sits in the place of the
    // property it overrides.
    for (TCVNPropertyDeclarationNode* property : FDefaultPropertyDeclarations)
        if (property->IsEvent())
            return property;
    return nullptr;
}

void TCVNClassDeclarationNode::CheckImplementation()
{
    // External classes are served natively; the root classes' methods are built in.
    if (FDeclarationType != dtNormal)
        return;
    for (int32_t i = 0; i < FMemberDeclarations->Count(); ++i)
        if (TCVNClassMember* member = CVNClassMemberOf(FMemberDeclarations->GetNode(i)))
            member->CheckImplemented();
}

void TCVNClassDeclarationNode::CheckReferences()
{
    TCVNClassTypeDeclarationNode::CheckReferences();
    // The members are nodes of their own and are not reached by the inherited step, so they are
    // passed through here.
    for (int32_t i = 0; i < FMemberDeclarations->Count(); ++i)
        FMemberDeclarations->GetMemberDeclaration(i)->CheckReferences();
}

void TCVNClassDeclarationNode::CheckAbstractInstantiation(const TCVNNode* AReference)
{
    // An override has replaced the abstract method in its slot, so an abstract one still found
    // here was not overridden anywhere down to this class. Each such method gets its own error.
    for (TCVNClassMethodDeclarationNode* method : FVirtualRoutineDeclarations)
        if (method->FIsAbstract)
            Error(AReference, FormatMessageParams(u"Creating an instance of the %s class containing the abstract "
                                                  u"method %s",
                                                  {FIdentifier, method->FIdentifier}));
}

int32_t TCVNClassDeclarationNode::GetAncestorLastMemberIndex() const
{
    const TCVNClassTypeDeclarationNode* ancestor = FAncestorClassTypeDeclaration;
    // A class without an ancestor starts its instance at index 0.
    return ancestor ? ancestor->FLastMemberIndex : 0;
}

int32_t TCVNClassDeclarationNode::GetOverloadOrdinal(const TCVNDeclarationNode* ARoutine) const
{
    // Gives a routine its number among those of the same name. The ancestors' numbers are added,
    // so that overloads declared here count on from the inherited ones.
    int32_t ordinal = FDeclarationsTable->GetDeclarationOrdinal(ARoutine);
    const TCVNClassMember* member = dynamic_cast<const TCVNClassMember*>(ARoutine);
    // A private routine is numbered within its own class alone, without regard to the ancestors.
    if (member && member->FScope == msPrivate)
        return ordinal;
    int depth = 0;
    for (const TCVNClassDeclarationNode* walk = GetAncestorClass(); walk && depth < MaxAncestorDepth;
         walk = walk->GetAncestorClass(), ++depth)
        ordinal += walk->FDeclarationsTable->GetDeclarationOrdinal(ARoutine);
    return ordinal;
}

bool TCVNClassDeclarationNode::TracksReferences() const
{
    if (!TCVNClassTypeDeclarationNode::TracksReferences())
        return false;
    TCVNApplicationUnit* unit = GetSourceUnit();
    // The rest concerns units that belong to a designer and carry the name of the designed
    // instance.
    if (!unit || unit->DesignerInstanceName().empty())
        return true;
    // A class TMainForm in a unit with the designer instance MainForm loses its first letter,
    // matches the name and is not tracked. Other classes of that unit are tracked as usual.
    String name = FIdentifier;
    if (!name.empty() && (name[0] == u'T' || name[0] == u't'))
        name.erase(0, 1);
    return !SameText(name, unit->DesignerInstanceName());
}

bool TCVNClassDeclarationNode::IsUseExpr(const TCVNExprNode* AExpr) const
{
    const TCVNRoutineImplementationNode* routine = AExpr ? AExpr->GetEnclosingRoutineImplementation() : nullptr;
    // An expression within the class's own methods does not make the class used; otherwise a class
    // that nobody else needs would keep itself in use.
    if (routine && routine->GetClassTypeDeclaration() == this)
        return false;
    return TCVNClassTypeDeclarationNode::IsUseExpr(AExpr);
}

bool TCVNClassDeclarationNode::IsUseReference(const TCVNReferenceNode* AReference) const
{
    // Neither a "class of" declaration nor the class name in front of a method body counts as
    // using the class.
    if (dynamic_cast<const TCVNMetaClassTypeReferenceNode*>(AReference) ||
        dynamic_cast<const TCVNClassRoutineClassTypeReferenceNode*>(AReference))
        return false;
    if (dynamic_cast<const TCVNTypeReferenceNode*>(AReference)) {
        // A type name counts if it is resolved from within a class that is itself not tracked,
        // such as the designed class of a unit. Type names elsewhere, for example that of a
        // variable, do not count by themselves.
        const TCVNClassDeclarationNode* owner = AsClass(AReference->FResolver);
        return owner && !owner->TracksReferences();
    }
    return true;
}

void TCVNClassDeclarationNode::AddExternalPropertyAccessors()
{
    // The table is asked first, so that resolving again does not declare the pair twice.
    if (FDeclarationsTable->Contains(GetPropertyAccessor))
        return;
    // Both accessors are private instance members, which hides them from other units, while the
    // references of the properties in this class still find them.
    FMemberDeclarations->Append(std::make_unique<TCVNExternalClassFunctionDeclarationNode>(this, msPrivate, mtInstance))
        ->SetIdentifier(GetPropertyAccessor);
    FMemberDeclarations
        ->Append(std::make_unique<TCVNExternalClassProcedureDeclarationNode>(this, msPrivate, mtInstance))
        ->SetIdentifier(SetPropertyAccessor);
}

String TCVNClassDeclarationNode::GetAsString() const
{
    String text;
    if (FDeclarationType == dtExternal) {
        // The ancestor is shown in any case, so a class declared without one displays the default
        // ancestor it was given.
        text = u"external " + FIdentifier;
        if (!FEmitIdentifier.empty())
            text += u" emit " + FEmitIdentifier;
    } else
        text = FIdentifier;
    return text + u" = class(" + FAncestorClassTypeReference->FIdentifier + u")";
}

TCVNNode* TCVNClassDeclarationNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    // Tries the class's own name, then the ancestor's, then the members, and gives the first node
    // at that position.
    if (TCVNNode* node = TCVNDeclarationNode::GetNodeAt(ALine, AColumn))
        return node;
    if (TCVNNode* node = FAncestorClassTypeReference->GetNodeAt(ALine, AColumn))
        return node;
    return FMemberDeclarations->GetNodeAt(ALine, AColumn);
}

// ---- Fields ---------------------------------------------------------------------------------------------------------

TCVNFieldDeclarationNode::TCVNFieldDeclarationNode(TCVNNode* AResolver, TCVNClassMemberScope AScope,
                                                   TCVNClassMemberType AMemberType)
    : TCVNClassVariableDeclarationNode(AResolver), TCVNClassMember(AScope, AMemberType),
      FTypeReference(std::make_unique<TCVNTypeReferenceNode>(AResolver))
{
    FIsReadOnly = false;
}

TCVNFieldDeclarationNode::~TCVNFieldDeclarationNode()
{
    // Removes the global entry made by CheckDeclaration. FRegistered is set for class fields
    // alone, so instance fields skip this.
    if (FRegistered && FResolver)
        FResolver->RemoveGlobalDeclaration(this);
    FDefaultExpr.reset();
    FTypeReference.reset();
}

void TCVNFieldDeclarationNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    FIsReadOnly = false;
    ABuilder.BuildIdentifier(*this);
    // Class fields take no index: they are stored once as globals and have no place in the
    // instance, so drawing one for them would leave a gap.
    if (FMemberType == mtInstance)
        FMemberIndex = ABuilder.NextClassMemberIndex();
}

void TCVNFieldDeclarationNode::ParseType(TCVNNodeBuilder& ABuilder) { FTypeReference->Build(ABuilder); }

void TCVNFieldDeclarationNode::ParseDefaultExpr(TCVNNodeBuilder& ABuilder)
{
    FDefaultExpr = ParseInitializerExpr(ABuilder, FResolver, this);
}

void TCVNFieldDeclarationNode::Assign(const TCVNFieldDeclarationNode& AVariable)
{
    FIsReadOnly = AVariable.FIsReadOnly;
    // Copies what the first name of a group parsed. The identifier and the member index stay the
    // field's own.
    FTypeReference->Assign(*AVariable.FTypeReference);
    // The expression is copied, not shared, because each field owns and later folds its own tree.
    // The copy needs the initializer mark set again.
    FDefaultExpr = CopyExprNode(AVariable.FDefaultExpr.get(), this);
    if (FDefaultExpr)
        FDefaultExpr->FIsInitializer = true;
}

TCVNTypeDeclarationNode* TCVNFieldDeclarationNode::GetTypeDeclaration() const
{
    return FTypeReference->GetTypeDeclaration();
}

void TCVNFieldDeclarationNode::MakeZeroDefault()
{
    TCVNTypeDeclarationNode* type = GetTypeDeclaration();
    // Without a resolved type there is no zero to choose, and the field stays without a default.
    if (!type)
        return;
    // An enumerated field starts with a reference to a member of the type and not with a number,
    // so that the default has the enumerated type.
    if (auto* enumerated = dynamic_cast<TCVNEnumeratedTypeDeclarationNode*>(type)) {
        const TCVNEnumeratedTypeMemberDeclarationNode* first = enumerated->FindMember(0);
        // A type without such a member leaves the field without a default.
        if (!first)
            return;
        auto reference = std::make_unique<TCVNVariableReferenceNode>(FResolver);
        reference->CopyPosition(*this);
        reference->SetIdentifier(first->FIdentifier);
        reference->FUpper = this;
        reference->FIsInitializer = true;
        reference->SetDeclaration(const_cast<TCVNEnumeratedTypeMemberDeclarationNode*>(first));
        // Check() passes over a reference that already has its declaration, and with it the steps after resolving
        // that register the member's global slot with the program: without them the member has no slot unless the
        // source names it somewhere, and the default would be read from outside the global stack.
        reference->Resolve();
        reference->AfterResolve();
        FDefaultExpr = std::move(reference);
        return;
    }
    auto constant = std::make_unique<TCVNConstantExprNode>(FResolver);
    constant->CopyPosition(*this);
    constant->FUpper = this;
    constant->FIsInitializer = true;
    TCVNValue zero;
    TCVNBaseType base = type->BaseType();
    switch (base) {
    // A date starts as the integer 0; the base type is changed to integer below so that the
    // constant and its value agree.
    case btInteger:
    case btDateTime: zero.SetInteger(0); break;
    case btDouble: zero.SetDouble(0); break;
    case btString: zero.SetString(std::u16string_view()); break;
    case btChar: zero.SetChar(u'\0'); break;
    case btBoolean: zero.SetBoolean(false); break;
    case btArray: zero.SetArray(TCVNValueArray()); break;
    // A variant keeps the value as it was constructed, with nothing assigned.
    case btVariant: break;
    default:
        // Objects, classes, methods and routines start as the nil literal.
        constant->FText = u"nil";
        constant->Check();
        FDefaultExpr = std::move(constant);
        return;
    }
    // The switch has stored an integer for dates, and the constant must not be declared with a
    // base type that differs from its value.
    if (base == btDateTime)
        base = btInteger;
    constant->SetConstantValue(base, zero);
    // If the base type alone does not give the constant a type, it takes over the field's, so that
    // the assignment check in CheckDeclaration has something to compare.
    if (!constant->GetTypeDeclaration()) {
        constant->FTypeReference->Assign(*FTypeReference);
        constant->FTypeReference->Check();
    }
    FDefaultExpr = std::move(constant);
}

void TCVNFieldDeclarationNode::ResolveDeclaration()
{
    // The type must be known before the default is looked at, because MakeZeroDefault picks the
    // value from it.
    FTypeReference->Check();
    FTypeDeclaration = FTypeReference->GetTypeDeclaration();
    const TCVNClassDeclarationNode* owner = AsClass(FResolver);
    if (FDefaultExpr)
        ResolveInitializer(FDefaultExpr, this);
    else if (!owner || !owner->FPredeclared) // the runtime fills the root classes' fields itself
        MakeZeroDefault();
}

void TCVNFieldDeclarationNode::CheckDeclaration()
{
    TCVNTypeDeclarationNode* type = GetTypeDeclaration();
    if (FDefaultExpr && type) {
        FDefaultExpr->CheckAssignCompatible(type);
        // A Variant field may have an initializer that is not constant; for other types the value
        // has to be known at compile time.
        if (type->BaseType() != btVariant)
            FDefaultExpr->CheckConstant();
    }
    TCVNClassDeclarationNode* owner = GetOwnerClass();
    if (FMemberType == mtInstance) {
        if (owner)
            FMemberIndex += owner->GetAncestorLastMemberIndex();
    } else if (FResolver && !FRegistered) {
        FResolver->AddGlobalDeclaration(this);
        FRegistered = true;
    }
}

bool TCVNFieldDeclarationNode::TracksReferences() const
{
    const TCVNClassDeclarationNode* owner = AsClass(FResolver);
    // A field is tracked together with its class; one without a class as resolver is tracked.
    return owner ? owner->TracksReferences() : true;
}

bool TCVNFieldDeclarationNode::IsUseReference(const TCVNReferenceNode* AReference) const
{
    // Being named in a property's read or write clause is no use as such. It counts if the
    // property, or an override of it, has at least msAutoPublic scope; a private property that
    // nobody reads therefore does not make its field used.
    if (auto* member = dynamic_cast<const TCVNClassMemberReferenceNode*>(AReference))
        return member->FPropertyDeclaration && member->FPropertyDeclaration->GetPromotedScope() >= msAutoPublic;
    return true;
}

bool TCVNFieldDeclarationNode::IsReadCompatible(TCVNPropertyDeclarationNode& AProperty)
{
    Check();
    const TCVNTypeDeclarationNode* propertyType = AProperty.GetTypeDeclaration();
    // A field has nowhere to put an index, so it cannot serve a property with parameters. For
    // reading, the property's type must accept the field's: a property of an ancestor class can
    // read a field of a descendant class.
    return AProperty.GetParameters()->Count() == 0 &&
           (!propertyType || !GetTypeDeclaration() || propertyType->IsCompatibleType(GetTypeDeclaration()));
}

bool TCVNFieldDeclarationNode::IsWriteCompatible(TCVNPropertyDeclarationNode& AProperty)
{
    Check();
    const TCVNTypeDeclarationNode* propertyType = AProperty.GetTypeDeclaration();
    // For writing, the test runs the other way: the field must accept what the property is given.
    // A property that reads and writes the same field needs both directions to hold.
    return AProperty.GetParameters()->Count() == 0 &&
           (!propertyType || !GetTypeDeclaration() || GetTypeDeclaration()->IsCompatibleType(propertyType));
}

String TCVNFieldDeclarationNode::GetAsString() const
{
    String text = FMemberType == mtClass ? u"class " : u"";
    text += FIdentifier + u": " + FTypeReference->FIdentifier;
    // An expression without text is left out of the display.
    if (FDefaultExpr && !FDefaultExpr->GetText().empty())
        text += u" = " + FDefaultExpr->GetText();
    return text;
}

TCVNNode* TCVNFieldDeclarationNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    if (TCVNNode* node = TCVNDeclarationNode::GetNodeAt(ALine, AColumn))
        return node;
    if (TCVNNode* node = FTypeReference->GetNodeAt(ALine, AColumn))
        return node;
    return FDefaultExpr ? FDefaultExpr->GetNodeAt(ALine, AColumn) : nullptr;
}

// ---- Methods --------------------------------------------------------------------------------------------------------

TCVNClassMethodDeclarationNode* TCVNClassRoutineReferenceNode::GetClassRoutineDeclaration() const
{
    return dynamic_cast<TCVNClassMethodDeclarationNode*>(FDeclaration);
}

TCVNNode* TCVNClassRoutineReferenceNode::GetResolveScope() const
{
    // The search for the ancestor starts from the class of the overriding method, whose table also
    // holds that method itself; Matches has to exclude it.
    return FOverrideDeclaration ? FOverrideDeclaration->FResolver : nullptr;
}

bool TCVNClassRoutineReferenceNode::Matches(TCVNNode* ADeclaration)
{
    auto* method = dynamic_cast<TCVNClassMethodDeclarationNode*>(ADeclaration);
    // Only virtual methods and overrides with the same parameters are candidates. An ordinary
    // ancestor method of the same name is passed over, so declaring it again gives no warning
    // about hiding it.
    return method && method != FOverrideDeclaration && (method->FIsVirtual || method->FIsOverride) &&
           method->FParameters->IsSameParameterList(*FOverrideDeclaration->FParameters, true, false);
}

void TCVNClassRoutineReferenceNode::AfterResolve()
{
    // Called with null as well if nothing was found, because the missing ancestor of an override
    // is reported there.
    if (FOverrideDeclaration)
        FOverrideDeclaration->CheckAncestorRoutine(GetClassRoutineDeclaration());
}

TCVNClassMethodDeclarationNode::TCVNClassMethodDeclarationNode(TCVNNode* AResolver, TCVNClassMemberScope AScope,
                                                               TCVNClassMemberType AMemberType)
    : TCVNClassRoutineDeclarationNode(AResolver, dtNormal), TCVNClassMember(AScope, AMemberType),
      FParameters(std::make_unique<TCVNParameterDeclarationNodes>(AResolver)),
      FAncestorRoutineReference(std::make_unique<TCVNClassRoutineReferenceNode>(AResolver, this))
{
    // The parameters and the ancestor reference get the class as their resolver, so type names in
    // the heading are resolved from the class and the ancestor is looked up along its chain.
    FClassTypeDeclaration = AsClass(AResolver);
    // A class method has no instance to run on and is static; the constructor and destructor
    // classes put their own method type in its place.
    FMethodType = AMemberType == mtClass ? mtStatic : mtNormal;
}

TCVNClassMethodDeclarationNode::~TCVNClassMethodDeclarationNode()
{
    FAbstractRoutineInstruction.reset();
    FAncestorRoutineReference.reset();
    FParameters.reset();
}

TCVNInstructionMethodType TCVNClassMethodDeclarationNode::GetMethodType() const { return FMethodType; }

void TCVNClassMethodDeclarationNode::CheckDirectiveScope(const TCVNNodeBuilder& ABuilder)
{
    // A private method cannot be virtual, abstract or override. The error is reported and the
    // directive still takes effect, so the parse goes on normally.
    if (FScope == msPrivate)
        ABuilder.TokenError(u"The %s keyword is not allowed in this scope");
}

void TCVNClassMethodDeclarationNode::ParseParameters(TCVNNodeBuilder& ABuilder)
{
    // A heading without parentheses has no parameters, and an empty pair means the same.
    if (!ABuilder.AcceptChar(u'('))
        return;
    if (!ABuilder.IsChar(u')'))
        do
            FParameters->Build(ABuilder);
        while (ABuilder.AcceptChar(u';'));
    ABuilder.ExpectChar(u')');
}

void TCVNClassMethodDeclarationNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    if (FMemberType == mtClass)
        ABuilder.ExpectKeyword(u"class");
    ABuilder.ExpectKeyword(GetKeyword());
    // The position is that of the name, not of the keyword before it, so errors about the method
    // point at its name.
    SetPosition(ABuilder);
    String name;
    if (ABuilder.IsIdentifier())
        name = ABuilder.GetTokenValue();
    else
        ABuilder.ExpectedError(u"identifier");
    ABuilder.NextToken();
    ParseParameters(ABuilder);
    if (RequiresResult()) {
        if (ABuilder.AcceptChar(u':'))
            FParameters->ParseResult(ABuilder);
        else
            ABuilder.TokenError(u"Functions must have a result");
    } else if (ABuilder.IsChar(u':')) {
        ABuilder.TokenError(u"Procedures cannot have a result");
        ABuilder.NextToken();
        FParameters->ParseResult(ABuilder);
    }
    ABuilder.ExpectChar(u';');
    // The name goes into the class's table once the parameters are known: the duplicate check compares them.
    SetIdentifier(name);
    // Each directive ends with its own semicolon. "abstract" is recognised only directly after
    // "virtual", and a method can be declared virtual or override, but not both.
    if (ABuilder.IsKeyword(u"virtual")) {
        CheckDirectiveScope(ABuilder);
        FIsVirtual = true;
        ABuilder.NextToken();
        ABuilder.ExpectChar(u';');
        if (ABuilder.IsKeyword(u"abstract")) {
            CheckDirectiveScope(ABuilder);
            FIsAbstract = true;
            ABuilder.NextToken();
            ABuilder.ExpectChar(u';');
        }
    } else if (ABuilder.IsKeyword(u"override")) {
        CheckDirectiveScope(ABuilder);
        FIsOverride = true;
        ABuilder.NextToken();
        ABuilder.ExpectChar(u';');
    }
}

TCVNDeclarationNode* TCVNClassMethodDeclarationNode::GetParameterAt(int32_t AIndex) const
{
    return FParameters->GetParameterAt(AIndex);
}

void TCVNClassMethodDeclarationNode::GetParameterDeclarations(std::vector<TCVNDeclarationNode*>& AList) const
{
    FParameters->GetParameterDeclarations(AList);
}

TCVNTypeDeclarationNode* TCVNClassMethodDeclarationNode::GetTypeDeclaration() const { return FParameters->GetResultType(); }

void TCVNClassMethodDeclarationNode::ResolveDeclaration()
{
    // The parameters come first, because the search for the ancestor method compares parameter
    // types.
    FParameters->Check();
    FAncestorRoutineReference->SetIdentifier(FIdentifier);
    FAncestorRoutineReference->CopyPosition(*this);
    // The check runs the search and, through AfterResolve, CheckAncestorRoutine, which can take
    // the found declaration away again. The member type test after it sees what is left.
    FAncestorRoutineReference->Check();
    CVNCheckMemberTypeReference(*this, *FAncestorRoutineReference);
}

void TCVNClassMethodDeclarationNode::CheckAncestorRoutine(TCVNClassMethodDeclarationNode* AAncestor)
{
    if (AAncestor) {
        // A private virtual method can be overridden within its unit; from another unit it cannot
        // be reached.
        if (AAncestor->FScope == msPrivate && UnitOf(AAncestor) != UnitOf(this)) {
            Error(this, FormatMessageParams(u"The ancestor method declaration is not visible to the overriding %s "
                                            u"method declaration",
                                            {FIdentifier}));
            // Clearing the reference makes GetAncestorRoutine answer null and stops the ancestor
            // from counting as overridden.
            FAncestorRoutineReference->SetDeclaration(nullptr);
            return;
        }
        if (!FIsOverride) {
            Warning(this, FormatMessageParams(u"The %s method declaration hides the ancestor method declaration",
                                              {FIdentifier}));
            // A method that hides its ancestor does not override it.
            FAncestorRoutineReference->SetDeclaration(nullptr);
            return;
        }
        // Narrowing the scope is allowed and gives just a hint, since the method can still be
        // called through the ancestor.
        if (FScope < AAncestor->FScope)
            Hint(this, FormatMessageParams(u"The %s method declaration has a lower scope than the ancestor method "
                                           u"declaration",
                                           {FIdentifier}));
        // The override takes over the slot number; CheckDeclaration then puts the method into that
        // slot.
        FVirtualIndex = AAncestor->FVirtualIndex;
        return;
    }
    // A new method without an ancestor is the normal case; the missing one matters to an override
    // alone.
    if (FIsOverride)
        Error(this, FormatMessageParams(u"Ancestor method declaration not found for the overridden %s method "
                                        u"declaration",
                                        {FIdentifier}));
}

TCVNClassMethodDeclarationNode* TCVNClassMethodDeclarationNode::GetAncestorRoutine() const
{
    return FAncestorRoutineReference->GetClassRoutineDeclaration();
}

void TCVNClassMethodDeclarationNode::CheckDeclaration()
{
    TCVNClassDeclarationNode* owner = GetOwnerClass();
    if (owner) {
        auto& table = owner->FVirtualRoutineDeclarations;
        if (FIsVirtual) {
            // The list already holds the inherited methods, so its size is the next free slot.
            // TObject's Create and Destroy take slots 0 and 1; a descendant that overrides Destroy
            // writes slot 1, and its first new virtual method gets slot 2.
            FVirtualIndex = static_cast<int32_t>(table.size());
            table.push_back(this);
        } else if (FIsOverride && FVirtualIndex >= 0 && static_cast<size_t>(FVirtualIndex) < table.size())
            table[static_cast<size_t>(FVirtualIndex)] = this;
    }
    BindExternal();
}

bool TCVNClassMethodDeclarationNode::Matches(TCVNNode* ADeclaration)
{
    auto* other = dynamic_cast<TCVNClassMethodDeclarationNode*>(ADeclaration);
    // The node classes must be exactly equal, not just related: a constructor derives from the
    // procedure class, yet does not match a procedure with the same parameters.
    if (!other || typeid(*other) != typeid(*this))
        return false;
    return FParameters->IsSameParameterList(*other->FParameters, true, false);
}

bool TCVNClassMethodDeclarationNode::TracksReferences() const
{
    const TCVNClassDeclarationNode* owner = AsClass(FResolver);
    return owner ? owner->TracksReferences() : true;
}

bool TCVNClassMethodDeclarationNode::IsUseReference(const TCVNReferenceNode* AReference) const
{
    // The heading of the method's own body refers to the declaration; without this test every
    // implemented method would count as used.
    if (auto* implementation = dynamic_cast<const TCVNRoutineImplementationNode*>(AReference->FResolver))
        if (implementation == GetRoutineImplementation())
            return false;
    // The same rule as for fields: a reference from a property counts according to the widest
    // scope the property reaches.
    if (auto* member = dynamic_cast<const TCVNClassMemberReferenceNode*>(AReference))
        return member->FPropertyDeclaration && member->FPropertyDeclaration->GetPromotedScope() >= msAutoPublic;
    return true;
}

TCVNRoutineImplementationNode* TCVNClassMethodDeclarationNode::GetRoutineImplementation() const
{
    // The body is found through the references to this declaration: the heading of an
    // implementation refers to the method, and that reference's resolver is the implementation
    // node. Before the bodies are resolved the answer is therefore null.
    for (int32_t i = 0; i < FReferences->Count(); ++i)
        if (auto* reference = dynamic_cast<TCVNReferenceNode*>(FReferences->GetNode(i)))
            if (auto* implementation = dynamic_cast<TCVNRoutineImplementationNode*>(reference->FResolver))
                return implementation;
    return nullptr;
}

bool TCVNClassMethodDeclarationNode::GetIsOverridden() const
{
    // Overriding methods refer to this one through their ancestor reference. Where that reference
    // was cleared, because the method hides or cannot see this one, it does not count.
    for (int32_t i = 0; i < FReferences->Count(); ++i)
        if (auto* reference = dynamic_cast<TCVNClassRoutineReferenceNode*>(FReferences->GetNode(i)))
            if (reference->FDeclaration)
                return true;
    return false;
}

void TCVNClassMethodDeclarationNode::CheckImplemented()
{
    // A method is complete if it is abstract, has a body in source or is bound to an instruction
    // that serves it.
    if (!FIsAbstract && !GetRoutineImplementation() && !FImplementationInstruction)
        Error(this, FormatMessageParams(u"Implementation not found for %s declaration", {FIdentifier}));
}

String TCVNClassMethodDeclarationNode::GetAsString() const
{
    String text = FMemberType == mtClass ? u"class " : u"";
    text += GetHeading();
    // The list is known to hold something, yet that may be the result alone; the result is written
    // separately after the parentheses.
    if (FParameters->Count() > 0)
        text += u"(" + FParameters->GetAsString(true, false) + u")";
    if (const TCVNParameterDeclarationNode* result = FParameters->GetResultDeclaration())
        text += result->GetAsString(true, false);
    return text;
}

TCVNNode* TCVNClassMethodDeclarationNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    if (TCVNNode* node = TCVNDeclarationNode::GetNodeAt(ALine, AColumn))
        return node;
    return FParameters->GetNodeAt(ALine, AColumn);
}

bool TCVNClassMethodDeclarationNode::IsReadCompatible(TCVNPropertyDeclarationNode& AProperty)
{
    Check();
    const TCVNTypeDeclarationNode* propertyType = AProperty.GetTypeDeclaration();
    // Here the result type is judged; the index parameters were compared by MatchesIndexParameters
    // when the reference was matched.
    return HasResult() && (!propertyType || !GetTypeDeclaration() || propertyType->IsCompatibleType(GetTypeDeclaration()));
}

bool TCVNClassMethodDeclarationNode::IsWriteCompatible(TCVNPropertyDeclarationNode&)
{
    Check();
    // The value's type has already been compared with the last required parameter during matching,
    // so all that is left is that nothing is returned.
    return !HasResult();
}

bool TCVNClassMethodDeclarationNode::IsGetterCompatible(TCVNPropertyDeclarationNode&)
{
    Check();
    // The "get" clause needs a function that gives the property's value as a string, whatever type
    // the property has.
    return IsStringBase(GetTypeDeclaration());
}

bool TCVNClassMethodDeclarationNode::IsSetterCompatible(TCVNPropertyDeclarationNode&)
{
    Check();
    // The "set" clause names a method that takes one argument, as matching has made sure, and
    // gives a result back.
    return HasResult();
}

bool TCVNClassMethodDeclarationNode::IsValuesCompatible(TCVNPropertyDeclarationNode&)
{
    Check();
    // The "values" clause needs a function that returns an array of strings.
    return IsStringArray(GetTypeDeclaration());
}

TCVNClassConstructorDeclarationNode::TCVNClassConstructorDeclarationNode(TCVNNode* AResolver,
                                                                         TCVNClassMemberScope AScope)
    : TCVNClassProcedureDeclarationNode(AResolver, AScope, mtInstance)
{
    // The base class is built as an instance procedure, and the method type is then replaced, so a
    // call is treated as a construction.
    FMethodType = mtConstructor;
}

TCVNTypeDeclarationNode* TCVNClassConstructorDeclarationNode::GetTypeDeclaration() const
{
    // A constructor has no declared result, yet the call yields an instance: the type of
    // TItem.Create is TItem itself.
    return AsClass(FResolver);
}

void TCVNClassConstructorDeclarationNode::CheckDeclaration()
{
    TCVNClassProcedureDeclarationNode::CheckDeclaration();
    // Build reports a result on a procedure but still parses it, so one can be present at this
    // point.
    if (HasResult())
        Error(this, FormatMessageParams(u"The %s constructor cannot return a result", {FIdentifier}));
}

TCVNClassDestructorDeclarationNode::TCVNClassDestructorDeclarationNode(TCVNNode* AResolver,
                                                                       TCVNClassMemberScope AScope)
    : TCVNClassProcedureDeclarationNode(AResolver, AScope, mtInstance)
{
    FMethodType = mtDestructor;
}

void TCVNClassDestructorDeclarationNode::CheckDeclaration()
{
    TCVNClassProcedureDeclarationNode::CheckDeclaration();
    // The count covers the result as well as the parameters, hence the single test for both.
    if (FParameters->Count() > 0)
        Error(this, FormatMessageParams(u"The %s destructor cannot accept parameters or return a result",
                                        {FIdentifier}));
}

// ---- Property member references -------------------------------------------------------------------------------------

int32_t TCVNClassMemberReferenceNode::GetMemberIndex() const
{
    const auto* field = dynamic_cast<const TCVNClassVariableDeclarationNode*>(FDeclaration);
    // A method has no place in the instance, and neither has an unresolved reference; both give
    // -1.
    return field ? field->FMemberIndex : -1;
}

TCVNNode* TCVNClassMemberReferenceNode::GetResolveScope() const
{
    return FPropertyDeclaration ? FPropertyDeclaration->FResolver : nullptr;
}

bool TCVNClassMemberReferenceNode::Matches(TCVNNode* ADeclaration)
{
    // Constructors are recorded as procedures too, since their class derives from the procedure
    // class; the write role below has to allow for that.
    const bool field = dynamic_cast<TCVNFieldDeclarationNode*>(ADeclaration) != nullptr;
    auto* function = dynamic_cast<TCVNClassFunctionDeclarationNode*>(ADeclaration);
    auto* procedure = dynamic_cast<TCVNClassProcedureDeclarationNode*>(ADeclaration);
    auto* method = dynamic_cast<TCVNClassMethodDeclarationNode*>(ADeclaration);
    // For an override these are the parameters of the property that first declared them, so the
    // accessors are compared with the real indexes.
    const TCVNParameterDeclarationNodes* indexes = FPropertyDeclaration->GetParameters();
    switch (FRole) {
    case mrRead:
        // The generated accessor serves the external properties of its class whatever their
        // parameters, so it is accepted before any comparison is made.
        if (dynamic_cast<TCVNExternalClassFunctionDeclarationNode*>(ADeclaration))
            return true;
        // The function must take the same indexes and no value. Whether the types of field or
        // result fit is decided afterwards, in AfterResolve.
        return field || (function && MatchesIndexParameters(*function->FParameters, *indexes, nullptr, false));
    case mrWrite:
        if (dynamic_cast<TCVNExternalClassProcedureDeclarationNode*>(ADeclaration))
            return true;
        // A constructor with fitting parameters would pass as a procedure and is ruled out by name
        // of its class.
        return field || (procedure && !dynamic_cast<TCVNClassConstructorDeclarationNode*>(procedure) &&
                         MatchesIndexParameters(*procedure->FParameters, *indexes,
                                                FPropertyDeclaration->GetTypeDeclaration(), true));
    case mrGetter:
    // Both are called without an argument, so parameters are allowed as long as each has a
    // default.
    case mrValues: return function && function->FParameters->AllowsNoArguments();
    case mrSetter: return method && method->FParameters->RequiresOneArgument();
    }
    return false;
}

void TCVNClassMemberReferenceNode::AfterResolve()
{
    TCVNClassMember* member = CVNClassMemberOf(FDeclaration);
    // Finding nothing is reported by the same error as finding a member of the wrong type, so
    // there is one message for each reference.
    bool compatible = member != nullptr;
    if (member) {
        TCVNPropertyDeclarationNode& property = *FPropertyDeclaration;
        switch (FRole) {
        case mrRead: compatible = member->IsReadCompatible(property); break;
        case mrWrite: compatible = member->IsWriteCompatible(property); break;
        case mrGetter: compatible = member->IsGetterCompatible(property); break;
        case mrSetter: compatible = member->IsSetterCompatible(property); break;
        case mrValues: compatible = member->IsValuesCompatible(property); break;
        }
    }
    if (!compatible) {
        const TCVNTypeReferenceNode* type = FPropertyDeclaration->GetTypeReference();
        Error(this, FormatMessageParams(u"Expected a reference to a %s class member declaration compatible with the "
                                        u"%s property",
                                        {type ? type->FIdentifier : String(), FPropertyDeclaration->FIdentifier}));
    }
}

TCVNPropertyDeclarationNode* TCVNClassPropertyReferenceNode::GetClassPropertyDeclaration() const
{
    return dynamic_cast<TCVNPropertyDeclarationNode*>(FDeclaration);
}

TCVNNode* TCVNClassPropertyReferenceNode::GetResolveScope() const
{
    // The search for the overridden property starts in the class of the overriding one, whose
    // table also holds that property.
    return FOverrideDeclaration ? FOverrideDeclaration->FResolver : nullptr;
}

bool TCVNClassPropertyReferenceNode::Matches(TCVNNode* ADeclaration)
{
    auto* property = dynamic_cast<TCVNPropertyDeclarationNode*>(ADeclaration);
    // Unlike methods, properties need no mark to be overridden. The overriding side gives its own
    // parameter list and not GetParameters, which would ask this very reference for the ancestor
    // while it is still being resolved.
    return property && property != FOverrideDeclaration &&
           property->GetParameters()->IsSameParameterList(*FOverrideDeclaration->FParameters, true, false);
}

void TCVNClassPropertyReferenceNode::AfterResolve()
{
    if (FOverrideDeclaration)
        FOverrideDeclaration->CheckAncestorProperty(GetClassPropertyDeclaration());
}

// ---- Properties -----------------------------------------------------------------------------------------------------

TCVNPropertyDeclarationNode::TCVNPropertyDeclarationNode(TCVNNode* AResolver, TCVNClassMemberScope AScope,
                                                         TCVNClassMemberType AMemberType)
    : TCVNClassPropertyDeclarationNode(AResolver), TCVNClassMember(AScope, AMemberType),
      FParameters(std::make_unique<TCVNParameterDeclarationNodes>(AResolver)),
      FTypeReference(std::make_unique<TCVNTypeReferenceNode>(AResolver)),
      FAncestorPropertyReference(std::make_unique<TCVNClassPropertyReferenceNode>(AResolver, this))
{
    // All five references exist from the start, and an empty name stands for an absent clause. The
    // code that reads them can therefore test the name without testing the pointer.
    for (int role = mrRead; role <= mrValues; ++role)
        FMemberReferences[role] =
            std::make_unique<TCVNClassMemberReferenceNode>(AResolver, this, static_cast<TCVNClassMemberRole>(role));
    FIsPublished = AScope == msPublished;
}

TCVNPropertyDeclarationNode::~TCVNPropertyDeclarationNode()
{
    FAncestorPropertyReference.reset();
    FDescriptionExpr.reset();
    FDefaultExpr.reset();
    for (int role = mrValues; role >= mrRead; --role)
        FMemberReferences[role].reset();
    FTypeReference.reset();
    FParameters.reset();
}

void TCVNPropertyDeclarationNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    if (FMemberType == mtClass)
        ABuilder.ExpectKeyword(u"class");
    ABuilder.ExpectKeyword(u"property");
    SetPosition(ABuilder);
    String name;
    if (ABuilder.IsIdentifier())
        name = ABuilder.GetTokenValue();
    else
        ABuilder.ExpectedError(u"identifier");
    ABuilder.NextToken();
    if (ABuilder.AcceptChar(u'[')) {
        // An empty pair of brackets is accepted and gives a property without parameters.
        if (!ABuilder.IsChar(u']'))
            do
                FParameters->Build(ABuilder);
            while (ABuilder.AcceptChar(u';'));
        ABuilder.ExpectChar(u']');
    }
    // A property without a type is an override: it repeats the name and the clauses it changes,
    // and takes the rest from the ancestor.
    if (ABuilder.AcceptChar(u':'))
        FTypeReference->Build(ABuilder);
    else
        FIsOverride = true;
    // As with methods, the name is entered after the parameters are known, so that overloaded
    // properties can be told apart.
    SetIdentifier(name);
    const bool external = InExternalClass();
    bool read = true;
    // A new property must say how it is read. An override may leave "read" out and keeps the
    // ancestor's member.
    if (!FIsOverride)
        ABuilder.ExpectKeyword(u"read");
    else
        read = ABuilder.AcceptKeyword(u"read");
    if (read) {
        if (external) {
            // An external property has no member name after "read"; the reference is pointed at
            // the generated accessor and takes the property's own position, as there is no name
            // token to take it from.
            FMemberReferences[mrRead]->CopyPosition(*this);
            FMemberReferences[mrRead]->SetIdentifier(GetPropertyAccessor);
        } else
            ParseName(*FMemberReferences[mrRead], ABuilder);
    }
    if (ABuilder.AcceptKeyword(u"write")) {
        // The write clause is what makes a new property writable; for an override
        // CheckAncestorProperty sets the flag again.
        FIsReadOnly = false;
        if (external) {
            FMemberReferences[mrWrite]->CopyPosition(*this);
            FMemberReferences[mrWrite]->SetIdentifier(SetPropertyAccessor);
        } else
            ParseName(*FMemberReferences[mrWrite], ABuilder);
    }
    // The clauses are tried once each in a fixed order: default, description, reference, get, set,
    // values. One that comes too late is not recognised and meets the expected semicolon instead.
    // In an external class the clause is reported and then read as usual.
    const auto clause = [&](const char16_t* AKeyword) {
        if (!ABuilder.IsKeyword(AKeyword))
            return false;
        if (external)
            ABuilder.TokenError(u"The %s scope is not allowed in external classes");
        ABuilder.NextToken();
        return true;
    };
    const auto expression = [&](TCVNExprNodePtr& AExpr) {
        // The expression is built with the class as its resolver, so constants can be named from
        // there; the property becomes its owner in the tree.
        AExpr = ABuilder.BuildExpression(FResolver);
        AExpr->FUpper = this;
        AExpr->FIsInitializer = true;
    };
    if (clause(u"default"))
        expression(FDefaultExpr);
    if (clause(u"description"))
        expression(FDescriptionExpr);
    if (clause(u"reference"))
        FIsReference = true;
    if (clause(u"get"))
        ParseName(*FMemberReferences[mrGetter], ABuilder);
    if (clause(u"set"))
        ParseName(*FMemberReferences[mrSetter], ABuilder);
    if (clause(u"values"))
        ParseName(*FMemberReferences[mrValues], ABuilder);
    ABuilder.ExpectChar(u';');
    // The word has two meanings. Before the semicolon, "default 5" gives the default value; after
    // it, "default;" marks the property as the one used when an instance is indexed or as the
    // default event.
    if (ABuilder.AcceptKeyword(u"default")) {
        FIsDefault = true;
        ABuilder.ExpectChar(u';');
    }
}

void TCVNPropertyDeclarationNode::ResolveMember(TCVNClassMemberRole ARole)
{
    TCVNClassMemberReferenceNode& reference = *FMemberReferences[ARole];
    // An empty name means that the clause was not written. For an override the ancestor's member
    // then applies, and that one has been resolved with the ancestor.
    if (reference.FIdentifier.empty())
        return;
    reference.Check();
    CVNCheckMemberTypeReference(*this, reference);
}

void TCVNPropertyDeclarationNode::ResolveDeclaration()
{
    FParameters->Check();
    // An override must find its ancestor before the members are resolved, because its type and
    // index parameters come from there and the accessors are compared with both.
    if (FIsOverride) {
        FAncestorPropertyReference->SetIdentifier(FIdentifier);
        FAncestorPropertyReference->CopyPosition(*this);
        FAncestorPropertyReference->Check();
        CVNCheckMemberTypeReference(*this, *FAncestorPropertyReference);
    } else
        FTypeReference->Check();
    ResolveMember(mrRead);
    ResolveMember(mrWrite);
    ResolveInitializer(FDefaultExpr, this);
    ResolveInitializer(FDescriptionExpr, this);
    ResolveMember(mrGetter);
    ResolveMember(mrSetter);
    ResolveMember(mrValues);
    // What the runtime reads of the property.
    FTypeDeclaration = GetTypeDeclaration();
    const auto member = [&](TCVNClassMemberRole ARole) {
        // The lookup follows the overrides, so an override that changes just the default still
        // ends up with the ancestor's read and write members.
        const TCVNClassMemberReferenceNode* reference = GetMemberReference(ARole);
        return reference ? reference->FDeclaration : nullptr;
    };
    FReadMember = member(mrRead);
    // A read-only property gets no write member even if a write reference can be found for it.
    FWriteMember = FIsReadOnly ? nullptr : member(mrWrite);
    FGetterMember = member(mrGetter);
    FSetterMember = member(mrSetter);
    FValuesMember = member(mrValues);
    // Emptied first, so that resolving again does not add the index types a second time.
    FIndexTypes.clear();
    const TCVNParameterDeclarationNodes* parameters = GetParameters();
    for (int32_t i = 0; i < parameters->GetNonResultCount(); ++i)
        FIndexTypes.push_back(parameters->GetParameterDeclaration(i)->GetTypeDeclaration());
}

void TCVNPropertyDeclarationNode::CheckAncestorProperty(TCVNPropertyDeclarationNode* AAncestor)
{
    if (AAncestor) {
        // As for methods, a private property can be overridden within its unit alone. Clearing the
        // reference leaves the override without an ancestor, so it falls back on its own empty
        // clauses.
        if (AAncestor->FScope == msPrivate && UnitOf(AAncestor) != UnitOf(this)) {
            Error(this, u"The ancestor property declaration is not visible to the overriding " + FIdentifier +
                            u" property declaration");
            FAncestorPropertyReference->SetDeclaration(nullptr);
            return;
        }
        if (FScope < AAncestor->FScope)
            Hint(this, FormatMessageParams(u"The %s property declaration has a lower scope than the ancestor property "
                                           u"declaration",
                                           {FIdentifier}));
        // Whether the property can be written is taken over from the ancestor and replaces what
        // Build has set for the override.
        FIsReadOnly = AAncestor->FIsReadOnly;
        // The slots in the default and published lists are taken over as well, so that
        // CheckDeclaration replaces the ancestor's entries instead of adding new ones.
        FDefaultIndex = AAncestor->FDefaultIndex;
        FPublishedIndex = AAncestor->FPublishedIndex;
        return;
    }
    if (FIsOverride)
        Error(this, FormatMessageParams(u"Ancestor property declaration not found for the overridden %s property "
                                        u"declaration",
                                        {FIdentifier}));
}

void TCVNPropertyDeclarationNode::CheckDeclaration()
{
    TCVNTypeDeclarationNode* type = GetTypeDeclaration();
    if (FDefaultExpr) {
        if (type)
            FDefaultExpr->CheckAssignCompatible(type);
        // Unlike a field's initializer, the default value must be constant even for a Variant
        // property.
        FDefaultExpr->CheckConstant();
    }
    if (FDescriptionExpr) {
        FDescriptionExpr->CheckBaseTypes(BaseTypeSet({btString}));
        FDescriptionExpr->CheckConstant();
    }
    if (TCVNClassDeclarationNode* owner = GetOwnerClass()) {
        auto& defaults = owner->FDefaultPropertyDeclarations;
        // An override of a default property becomes the default itself, without repeating the
        // keyword, by taking the ancestor's place in the copied list.
        if (FIsOverride && FDefaultIndex >= 0 && static_cast<size_t>(FDefaultIndex) < defaults.size())
            defaults[static_cast<size_t>(FDefaultIndex)] = this;
        else if (FIsDefault) {
            FDefaultIndex = static_cast<int32_t>(defaults.size());
            defaults.push_back(this);
            const TCVNBaseType base = type ? type->BaseType() : btNone;
            // Without parameters the type must be one that can be indexed itself, a string or an
            // array, or an event type. The error does not take the property out of the list again.
            if (FParameters->Count() == 0 && base != btString && base != btArray && base != btMethod)
                Error(this, u"The DEFAULT keyword can only be used with array or event properties");
        }
        auto& published = owner->FPublishedPropertyDeclarations;
        if (FScope == msPublished) {
            // An override of a property that was already published replaces it. If the ancestor's
            // was not published, there is no slot to take over, and the property is appended as a
            // new entry.
            if (FIsOverride && FPublishedIndex >= 0 && static_cast<size_t>(FPublishedIndex) < published.size())
                published[static_cast<size_t>(FPublishedIndex)] = this;
            else {
                FPublishedIndex = static_cast<int32_t>(published.size());
                published.push_back(this);
            }
        }
    }
    // An override is served by the member its ancestor is bound to, so it is not bound a second
    // time.
    if (!FIsOverride)
        BindExternal();
}

bool TCVNPropertyDeclarationNode::Matches(TCVNNode* ADeclaration)
{
    auto* other = dynamic_cast<TCVNPropertyDeclarationNode*>(ADeclaration);
    // Two properties of one name match when their parameters are the same, whatever their types.
    return other && other->GetParameters()->IsSameParameterList(*GetParameters(), true, false);
}

TCVNPropertyDeclarationNode* TCVNPropertyDeclarationNode::GetAncestorProperty() const
{
    TCVNPropertyDeclarationNode* ancestor =
        FIsOverride ? FAncestorPropertyReference->GetClassPropertyDeclaration() : nullptr;
    // A reference that leads back to the property itself counts as no ancestor, so the walks below
    // cannot stand still on one node.
    return ancestor == this ? nullptr : ancestor;
}

namespace {

// Follows the overrides up to the property that answers (bounded like every walk up a chain).
template <class TAnswer>
auto FollowOverrides(const TCVNPropertyDeclarationNode* AProperty, TAnswer AAnswer) -> decltype(AAnswer(AProperty))
{
    int depth = 0;
    const TCVNPropertyDeclarationNode* walk = AProperty;
    // The answer is a pointer or a flag. The first one that is not null or false wins, so the
    // clause nearest to the property asked takes precedence over those further up.
    while (depth++ < MaxAncestorDepth) {
        if (auto answer = AAnswer(walk))
            return answer;
        const TCVNPropertyDeclarationNode* ancestor = walk->GetAncestorProperty();
        if (!ancestor)
            break;
        walk = ancestor;
    }
    // Nobody had an answer, or the bound was reached: the last property is asked once more, which
    // gives the null or false that fits the answer's type.
    return AAnswer(walk);
}

} // namespace

TCVNParameterDeclarationNodes* TCVNPropertyDeclarationNode::GetParameters() const
{
    int depth = 0;
    const TCVNPropertyDeclarationNode* walk = this;
    // The parameters come from the property that started the chain of overrides. Before the
    // ancestor is resolved, or if it is missing, an override answers with its own list, so the
    // result is not null.
    while (walk->FIsOverride && walk->GetAncestorProperty() && depth++ < MaxAncestorDepth)
        walk = walk->GetAncestorProperty();
    return walk->FParameters.get();
}

TCVNTypeReferenceNode* TCVNPropertyDeclarationNode::GetTypeReference() const
{
    int depth = 0;
    const TCVNPropertyDeclarationNode* walk = this;
    // An override has no type of its own; without an ancestor this gives its empty reference,
    // whose declaration is null.
    while (walk->FIsOverride && walk->GetAncestorProperty() && depth++ < MaxAncestorDepth)
        walk = walk->GetAncestorProperty();
    return walk->FTypeReference.get();
}

TCVNClassMemberReferenceNode* TCVNPropertyDeclarationNode::GetMemberReference(TCVNClassMemberRole ARole) const
{
    return FollowOverrides(this, [ARole](const TCVNPropertyDeclarationNode* AProperty) {
        TCVNClassMemberReferenceNode* reference = AProperty->FMemberReferences[ARole].get();
        // An empty name is turned into null here, because the reference object exists in any case
        // and would otherwise end the walk at the first override.
        return reference->FIdentifier.empty() ? nullptr : reference;
    });
}

TCVNExprNode* TCVNPropertyDeclarationNode::GetDefaultExpr() const
{
    return FollowOverrides(this, [](const TCVNPropertyDeclarationNode* AProperty) { return AProperty->FDefaultExpr.get(); });
}

TCVNExprNode* TCVNPropertyDeclarationNode::GetDescriptionExpr() const
{
    return FollowOverrides(this,
                           [](const TCVNPropertyDeclarationNode* AProperty) { return AProperty->FDescriptionExpr.get(); });
}

bool TCVNPropertyDeclarationNode::GetIsReference() const
{
    // Once the clause is written on a property it holds for all its overrides; there is no way for
    // them to take it back.
    return FollowOverrides(this, [](const TCVNPropertyDeclarationNode* AProperty) { return AProperty->FIsReference; });
}

bool TCVNPropertyDeclarationNode::GetIsDefault() const
{
    return FollowOverrides(this, [](const TCVNPropertyDeclarationNode* AProperty) { return AProperty->FIsDefault; });
}

bool TCVNPropertyDeclarationNode::GetIsOverridden() const
{
    // Counts overriding properties whose ancestor reference still stands; those that were refused
    // have had theirs cleared.
    for (int32_t i = 0; i < FReferences->Count(); ++i)
        if (auto* reference = dynamic_cast<TCVNClassPropertyReferenceNode*>(FReferences->GetNode(i)))
            if (reference->FDeclaration)
                return true;
    return false;
}

TCVNClassMemberScope TCVNPropertyDeclarationNode::GetPromotedScope() const
{
    TCVNClassMemberScope scope = FScope;
    // A protected property that a descendant overrides as public or published is reachable with
    // that wider scope. This looks at the direct overrides and keeps the widest, and the uses of
    // fields and methods are judged by it.
    for (int32_t i = 0; i < FReferences->Count(); ++i)
        if (auto* reference = dynamic_cast<TCVNClassPropertyReferenceNode*>(FReferences->GetNode(i)))
            if (reference->FDeclaration && reference->FOverrideDeclaration &&
                reference->FOverrideDeclaration->FScope > scope)
                scope = reference->FOverrideDeclaration->FScope;
    return scope;
}

bool TCVNPropertyDeclarationNode::IsArray() const
{
    const TCVNTypeDeclarationNode* type = GetTypeDeclaration();
    // True for a property whose value can be indexed by itself, as opposed to one with index
    // parameters that are passed on to its accessors.
    return FParameters->Count() == 0 && type && (type->BaseType() == btString || type->BaseType() == btArray);
}

bool TCVNPropertyDeclarationNode::IsEvent() const
{
    const TCVNTypeDeclarationNode* type = GetTypeDeclaration();
    // External method types count as events too, not just those of ordinary classes.
    return FParameters->Count() == 0 && type && (type->BaseType() == btMethod || type->BaseType() == btExtMethod);
}

bool TCVNPropertyDeclarationNode::MatchesArguments(const TCVNExprNodes* AArguments) const
{
    // The second case covers a string or array property, where the arguments index the value that
    // was read and are not compared with any parameters.
    return GetParameters()->AcceptsArguments(AArguments) || IsArray();
}

TCVNTypeDeclarationNode* TCVNPropertyDeclarationNode::GetTypeDeclaration() const
{
    const TCVNTypeReferenceNode* type = GetTypeReference();
    return type ? type->GetTypeDeclaration() : nullptr;
}

String TCVNPropertyDeclarationNode::GetAsString() const
{
    String text = FMemberType == mtClass ? u"class " : u"";
    text += u"property " + FIdentifier;
    const TCVNParameterDeclarationNodes* parameters = GetParameters();
    if (parameters->Count() > 0)
        text += u"[" + parameters->GetAsString(true, false) + u"]";
    const TCVNTypeReferenceNode* type = GetTypeReference();
    text += u": " + (type ? type->FIdentifier : String()) + u" read";
    const TCVNClassMemberReferenceNode* write = GetMemberReference(mrWrite);
    if (write && !write->FIdentifier.empty())
        text += u" write";
    return text;
}

String TCVNPropertyDeclarationNode::GetDescription() const
{
    TCVNExprNode* description = GetDescriptionExpr();
    if (!description)
        return {};
    TCVNValue value;
    try {
        // Evaluated without a running program, which works because CheckDeclaration asks for a
        // constant. Should the evaluation fail all the same, the description is empty and the
        // caller is not disturbed.
        description->Evaluate(nullptr, value);
        return value.GetAsString();
    } catch (const Exception&) {
        return {};
    }
}

TCVNDeclarationInfoType TCVNPropertyDeclarationNode::GetDeclarationInfoType() const
{
    return IsEvent() ? diEvent : diProperty;
}

TCVNNode* TCVNPropertyDeclarationNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    if (TCVNNode* node = TCVNDeclarationNode::GetNodeAt(ALine, AColumn))
        return node;
    if (TCVNNode* node = FParameters->GetNodeAt(ALine, AColumn))
        return node;
    if (TCVNNode* node = FTypeReference->GetNodeAt(ALine, AColumn))
        return node;
    // The remaining parts are tried in the order in which their clauses stand in the source.
    for (TCVNClassMemberRole role : {mrRead, mrWrite})
        if (TCVNNode* node = FMemberReferences[role]->GetNodeAt(ALine, AColumn))
            return node;
    if (FDefaultExpr)
        if (TCVNNode* node = FDefaultExpr->GetNodeAt(ALine, AColumn))
            return node;
    for (TCVNClassMemberRole role : {mrGetter, mrSetter, mrValues})
        if (TCVNNode* node = FMemberReferences[role]->GetNodeAt(ALine, AColumn))
            return node;
    return nullptr;
}

TCVNPropertyDeclarationNode* CVNFindDefaultArrayPropertyOf(TCVNDeclarationNode* ADeclaration,
                                                           const TCVNExprNodes* AArguments)
{
    // The default is looked for in the class of the declaration's type, as for a variable Items
    // that is written Items[0]. A declaration of any other type has none.
    auto* owner = ADeclaration ? AsClass(ADeclaration->GetTypeDeclaration()) : nullptr;
    if (!owner)
        return nullptr;
    // Overloads share the list, so the first one whose parameters accept the arguments is taken.
    for (TCVNPropertyDeclarationNode* property : owner->FDefaultPropertyDeclarations)
        if (property->MatchesArguments(AArguments))
            return property;
    return nullptr;
}

// ---- The root classes' members --------------------------------------------------------------------------------------

namespace {

void AddParameter(TCVNClassMethodDeclarationNode& AMethod, const char16_t* AName, const char16_t* AType)
{
    TCVNParameterDeclarationNode* parameter = AMethod.FParameters->AddParameter(ptNormal);
    parameter->SetIdentifier(AName);
    // Just the type's name is stored; it is bound when the parameters are checked, so the type
    // need not exist yet at this point.
    parameter->FTypeReference->SetIdentifier(AType);
}

void AddResult(TCVNClassMethodDeclarationNode& AMethod, const char16_t* AType)
{
    // The result is entered as a parameter of its own kind and gets no name.
    TCVNParameterDeclarationNode* result = AMethod.FParameters->AddParameter(ptResult);
    result->FTypeReference->SetIdentifier(AType);
}

} // namespace

void CVNAddRootClassMembers(TCVNClassDeclarationNode& AClass)
{
    TCVNClassMemberDeclarationNodes& members = *AClass.FMemberDeclarations;
    // A class that already has members was filled before and is left as it is.
    if (members.Count() > 0)
        return;
    // This mark keeps the class from registering itself with its resolver and its fields from
    // receiving generated zero defaults.
    AClass.FPredeclared = true;
    // Gives the method back after naming it, so that a flag can be set in the same statement.
    const auto method = [&](TCVNClassMethodDeclarationNode* AMethod, const char16_t* AName) {
        AMethod->SetIdentifier(AName);
        return AMethod;
    };
    if (SameText(AClass.FIdentifier, u"TExternalObject")) {
        method(members.AddConstructorDeclaration(msPublic), u"Create");
        // The destructor is virtual in both roots, so descendants can override it; the constructor
        // is virtual in TObject but not in this one.
        method(members.AddDestructorDeclaration(msPublic), u"Destroy")->FIsVirtual = true;
        method(members.AddProcedureDeclaration(msPublic, mtClass), u"Free");
        return;
    }
    if (SameText(AClass.FIdentifier, u"TObject")) {
        // The order of these two fixes their slots in the virtual list: Create comes first and
        // Destroy second, and every descendant inherits that numbering.
        method(members.AddConstructorDeclaration(msPublic), u"Create")->FIsVirtual = true;
        method(members.AddDestructorDeclaration(msPublic), u"Destroy")->FIsVirtual = true;
        method(members.AddProcedureDeclaration(msPublic, mtClass), u"Free");
        const struct {
            const char16_t* Name;
            // Holds up to three pairs of name and type. Rows with fewer leave the remaining pairs
            // null, and the loop below skips those.
            const char16_t* Parameters[3][2];
            const char16_t* Result;
        } functions[] = {
            {u"ClassType", {}, u"TClass"},
            {u"ClassName", {}, u"String"},
            {u"ClassParent", {}, u"TClass"},
            {u"PropertyCount", {}, u"Integer"},
            {u"PropertyName", {{u"Index", u"Integer"}}, u"String"},
            {u"PropertyType", {{u"Name", u"String"}}, u"Integer"},
            {u"GetProperty", {{u"Name", u"String"}}, u"Variant"},
            {u"SetProperty", {{u"Name", u"String"}, {u"Value", u"Variant"}}, nullptr},
            {u"GetMethod", {{u"Name", u"String"}}, u"TMethod"},
            {u"SetInstance", {{u"Name", u"String"}, {u"Instance", u"TObject"}, {u"Global", u"Boolean"}}, nullptr},
        };
        for (const auto& entry : functions) {
            // A null result makes the entry a procedure. SetProperty, for example, becomes a
            // procedure with the parameters Name: String and Value: Variant.
            TCVNClassMethodDeclarationNode* routine = entry.Result ? members.AddFunctionDeclaration(msPublic, mtInstance)
                                                                   : members.AddProcedureDeclaration(msPublic, mtInstance);
            for (const auto& parameter : entry.Parameters)
                if (parameter[0])
                    AddParameter(*routine, parameter[0], parameter[1]);
            if (entry.Result)
                AddResult(*routine, entry.Result);
            // The name is entered last, after the parameters, in the same order that Build keeps
            // for methods from source.
            routine->SetIdentifier(entry.Name);
        }
        return;
    }
    if (SameText(AClass.FIdentifier, u"Exception")) {
        // There is no heading that Build could take the ancestor from, so its name is set by hand
        // and resolved like any other.
        AClass.FAncestorClassTypeReference->SetIdentifier(u"TObject");
        int32_t index = 0;
        for (const char16_t* name : {u"FMessage", u"FUnitName", u"FStackTrace"}) {
            TCVNFieldDeclarationNode* field = members.AddVariableDeclaration(msPrivate, mtInstance);
            field->SetIdentifier(name);
            field->FTypeReference->SetIdentifier(u"String");
            // Build does not run for these fields, so the indexes 0, 1 and 2 are assigned here.
            // They are relative to the class, like those drawn from the builder.
            field->FMemberIndex = index++;
        }
        TCVNClassMethodDeclarationNode* create = method(members.AddConstructorDeclaration(msPublic), u"Create");
        // Its parameter tells this constructor from TObject's, so it does not match as an override
        // and takes a new virtual slot behind the inherited ones.
        create->FIsVirtual = true;
        AddParameter(*create, u"Message", u"String");
        for (const char16_t* name : {u"Message", u"UnitName", u"StackTrace"}) {
            TCVNPropertyDeclarationNode* property = members.AddPropertyDeclaration(msPublic, mtInstance);
            property->FTypeReference->SetIdentifier(u"String");
            // The read member is the field of the same name with F in front: Message reads
            // FMessage. No write member is named, so the values can be read from outside but not
            // assigned.
            property->FMemberReferences[mrRead]->SetIdentifier(u"F" + String(name));
            property->SetIdentifier(name);
        }
        // One past the highest index given above, the value Build would have drawn for three
        // fields. Adding a field to the list means raising it as well, or a descendant's first
        // field would fall on the same place.
        AClass.FLastMemberIndex = 3;
    }
}

void RegisterClassDeclarationClasses(TCVNCompilerClasses& AClasses)
{
    // Fills in the factories through which the rest of the compiler creates class nodes, so that
    // it does not need to know their concrete types.
    AClasses.Declarations[dkClassType] =
        [](TCVNNode* AResolver, TCVNDeclarationType AType) -> std::unique_ptr<TCVNSectionDeclarationNode> {
        return std::make_unique<TCVNClassDeclarationNode>(AResolver, AType);
    };
    AClasses.Declarations[dkMetaClassType] =
        [](TCVNNode* AResolver, TCVNDeclarationType AType) -> std::unique_ptr<TCVNSectionDeclarationNode> {
        return std::make_unique<TCVNClassOfTypeDeclarationNode>(AResolver, AType);
    };
    AClasses.RootClass = [](TCVNNode* AResolver,
                            TCVNDeclarationType AType) -> std::unique_ptr<TCVNClassTypeDeclarationNode> {
        return std::make_unique<TCVNClassDeclarationNode>(AResolver, AType);
    };
    AClasses.AddRootClassMembers = [](TCVNClassTypeDeclarationNode& AClass) {
        // The caller knows the general class type only; a root of another kind is left without
        // members.
        if (auto* declared = dynamic_cast<TCVNClassDeclarationNode*>(&AClass))
            CVNAddRootClassMembers(*declared);
    };
    // The nodes of method implementations register themselves separately, into the same set of
    // factories.
    RegisterClassImplementationClasses(AClasses);
}
