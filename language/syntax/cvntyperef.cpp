// References: the reference base's binding and check, type and element type references with the inline array form,
// uses-clause entries and lists, the uses table; the type declaration base with the assignment, type-cast and
// category rules of the base types.
#include "language/syntax/cvntyperef.h"

#include "foundation/cvnexception.h"
#include "language/syntax/cvnnodebuilder.h"
#include "language/syntax/cvnunitnode.h"

// ---- Reference base -------------------------------------------------------------------------------------------------

void TCVNReferenceNode::SetIdentifier(const String& AIdentifier)
{
    // An equal identifier returns early, so setting the same name again keeps the existing
    // binding.
    if (AIdentifier == FIdentifier)
        return;
    // A declaration found for the old name says nothing about the new one, so a changed name
    // leaves the reference unbound and the next Check looks it up again.
    SetDeclaration(nullptr);
    FIdentifier = AIdentifier;
}

// Asks the same node that Check would ask: the resolve scope if there is one, otherwise the
// resolver. With neither, the list stays as it was.
void TCVNReferenceNode::AddSuggestions(TCVNSuggestionList& AList)
{
    if (TCVNNode* scope = GetResolveScope())
        scope->AddReferenceSuggestions(this, AList);
    else if (FResolver)
        FResolver->AddReferenceSuggestions(this, AList);
}

// Copies the name and the binding, but neither the position nor the resolver.
void TCVNReferenceNode::Assign(const TCVNReferenceNode& AReference)
{
    // The name must come first: SetIdentifier drops the binding when the name changes, so the
    // reverse order would lose the declaration just copied.
    SetIdentifier(AReference.FIdentifier);
    SetDeclaration(AReference.FDeclaration);
}

// Hits when the column falls on the identifier. With FColumn 5 and a name of three characters,
// columns 5 to 7 match; an empty name gives the range 5 to 4, which no column meets.
TCVNNode* TCVNReferenceNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    const int32_t length = static_cast<int32_t>(FIdentifier.size());
    return ALine == FLine && AColumn >= FColumn && AColumn <= FColumn + length - 1 ? this : nullptr;
}

// Binds the reference by asking the resolve scope or, without one, the resolver. An empty or
// already bound reference returns at once, and then neither hook runs, so a repeated Check costs
// nothing and reports nothing twice.
void TCVNReferenceNode::Check()
{
    if (FIdentifier.empty() || FDeclaration)
        return;
    // The hook runs ahead of the lookup because the lookup may depend on it: a type reference
    // binds its element type here.
    BeforeResolve();
    if (TCVNNode* scope = GetResolveScope())
        scope->ResolveReference(this);
    else if (FResolver)
        FResolver->ResolveReference(this);
    // The declaration found may not have been checked yet, for instance when it stands further
    // down in the source, so it is checked on demand before anyone relies on it.
    if (FDeclaration && !FDeclaration->FResolved)
        FDeclaration->Check();
    // Runs after a failed lookup too; the type references use that to report a name that stayed
    // unbound.
    AfterResolve();
}

// ---- Element type references ----------------------------------------------------------------------------------------

namespace {

// Takes the position before the builder reads the identifier, so it is that of the name and not of
// the token behind it.
void BuildIdentifier(TCVNReferenceNode& AReference, TCVNNodeBuilder& ABuilder)
{
    AReference.SetPosition(ABuilder);
    ABuilder.BuildIdentifier(AReference);
}

// Serves as the AfterResolve step of both kinds of type reference. A bound reference passes
// silently; an unbound one gets the error at its own position, with its identifier in the text.
void ReportUnboundType(const TCVNReferenceNode& AReference)
{
    if (!AReference.FDeclaration)
        AReference.Error(&AReference, FormatMessageParams(u"Expected a type reference, instead found %s",
                                                          {AReference.FIdentifier}));
}

} // namespace

// Null both for an unbound reference and for one bound to something other than a type, so callers
// need a single test.
TCVNTypeDeclarationNode* TCVNElementTypeReferenceNode::GetTypeDeclaration() const
{
    return dynamic_cast<TCVNTypeDeclarationNode*>(FDeclaration);
}

void TCVNElementTypeReferenceNode::Build(TCVNNodeBuilder& ABuilder) { BuildIdentifier(*this, ABuilder); }

// Any type declaration will do, whatever its base type; a null argument gives false.
bool TCVNElementTypeReferenceNode::Matches(TCVNNode* ADeclaration)
{
    return dynamic_cast<TCVNTypeDeclarationNode*>(ADeclaration) != nullptr;
}

void TCVNElementTypeReferenceNode::AfterResolve() { ReportUnboundType(*this); }

// ---- Type references ------------------------------------------------------------------------------------------------

TCVNTypeReferenceNode::TCVNTypeReferenceNode(TCVNNode* AResolver)
    : TCVNReferenceNode(AResolver), FElementTypeReference(std::make_unique<TCVNElementTypeReferenceNode>(AResolver))
{
}

TCVNTypeReferenceNode::~TCVNTypeReferenceNode() { FElementTypeReference.reset(); }

TCVNTypeDeclarationNode* TCVNTypeReferenceNode::GetTypeDeclaration() const
{
    return dynamic_cast<TCVNTypeDeclarationNode*>(FDeclaration);
}

// The inline form answers from its own element reference, even while the array type itself is
// still unbound. A plain name asks the type it is bound to. Null means that the needed binding is
// missing or that the type has no element type to give.
TCVNTypeDeclarationNode* TCVNTypeReferenceNode::GetElementTypeDeclaration() const
{
    if (!FElementTypeReference->FIdentifier.empty())
        return FElementTypeReference->GetTypeDeclaration();
    if (const TCVNTypeDeclarationNode* type = GetTypeDeclaration())
        return type->GetElementTypeDeclaration();
    return nullptr;
}

// For the inline form this is the stored count, to which Build adds one for its "Array of". A
// plain name takes the count of its declaration, and an unbound one answers 1.
int32_t TCVNTypeReferenceNode::GetDimensions() const
{
    if (!FElementTypeReference->FIdentifier.empty())
        return FDimensions;
    if (const TCVNTypeDeclarationNode* type = GetTypeDeclaration())
        return type->GetDimensions();
    return 1;
}

// A changed name also unbinds the element type. The outer "array of" name is not renewed here;
// that takes a call of MakeArrayIdentifier.
void TCVNTypeReferenceNode::SetElementTypeIdentifier(const String& AIdentifier)
{
    FElementTypeReference->SetIdentifier(AIdentifier);
}

// The binding of this side alone picks the comparison. If this side is bound and the other is not,
// IsCompatibleType is handed null; if this side is unbound, the names decide even when the other
// side is bound.
bool TCVNTypeReferenceNode::IsSameTypeAs(const TCVNTypeReferenceNode* AReference) const
{
    if (!AReference)
        return false;
    if (const TCVNTypeDeclarationNode* type = GetTypeDeclaration())
        return type->IsCompatibleType(AReference->GetTypeDeclaration());
    return SameText(FIdentifier, AReference->FIdentifier);
}

// Writes the field directly because SetIdentifier would drop the binding. For the element Integer
// the name is "array of Integer", the spelling that ResolveArrayType also gives to the array
// declaration it creates.
void TCVNTypeReferenceNode::MakeArrayIdentifier() { FIdentifier = u"array of " + FElementTypeReference->FIdentifier; }

// Reads "Array of X" or a plain name. For the array form the element reference takes a single
// identifier, so one level of "Array of" is read.
void TCVNTypeReferenceNode::Build(TCVNNodeBuilder& ABuilder)
{
    SetPosition(ABuilder);
    if (ABuilder.AcceptKeyword(u"Array")) {
        ABuilder.ExpectKeyword(u"of");
        ++FDimensions;
        FElementTypeReference->Build(ABuilder);
        // Must follow the build of the element reference, since the outer name is put together
        // from the element's identifier.
        MakeArrayIdentifier();
        return;
    }
    BuildIdentifier(*this, ABuilder);
    // The position is that of the name.
}

bool TCVNTypeReferenceNode::Matches(TCVNNode* ADeclaration)
{
    return dynamic_cast<TCVNTypeDeclarationNode*>(ADeclaration) != nullptr;
}

// ResolveArrayType finds the section for an array type through the declaration of its element, so
// the element has to be bound before the outer lookup starts. A plain name has no element
// identifier and skips this.
void TCVNTypeReferenceNode::BeforeResolve()
{
    if (!FElementTypeReference->FIdentifier.empty())
        FElementTypeReference->Check();
}

void TCVNTypeReferenceNode::AfterResolve() { ReportUnboundType(*this); }

// A source that is not a type reference hands over just its name and binding, and the element
// reference here stays as it was.
void TCVNTypeReferenceNode::Assign(const TCVNReferenceNode& AReference)
{
    TCVNReferenceNode::Assign(AReference);
    if (const auto* other = dynamic_cast<const TCVNTypeReferenceNode*>(&AReference))
        FElementTypeReference->Assign(*other->FElementTypeReference);
}

// ---- Unit references ------------------------------------------------------------------------------------------------

TCVNUnitNode* TCVNUnitReferenceNode::GetUnitDeclaration() const { return dynamic_cast<TCVNUnitNode*>(FDeclaration); }

// The resolver of an entry is the section that owns the uses list, so the kind of section tells
// where the entry stands. Any other resolver, or none, gives false.
bool TCVNUnitReferenceNode::InInterface() const
{
    const auto* section = dynamic_cast<const TCVNUnitSectionNode*>(FResolver);
    return section && section->IsInterfaceSection();
}

void TCVNUnitReferenceNode::Build(TCVNNodeBuilder& ABuilder) { BuildIdentifier(*this, ABuilder); }

bool TCVNUnitReferenceNode::Matches(TCVNNode* ADeclaration) { return dynamic_cast<TCVNUnitNode*>(ADeclaration) != nullptr; }

// The local lookup of the interface section does not ask that unit's own uses lists, so use is not
// passed on: if A uses B and B uses C, A does not find a plain name of C through B. An entry that
// is not bound to a unit leaves the reference as it was.
void TCVNUnitReferenceNode::ResolveReference(TCVNReferenceNode* AReference)
{
    if (TCVNUnitNode* unit = GetUnitDeclaration(); unit && unit->FUnitInterface)
        unit->FUnitInterface->ResolveLocalReference(AReference);
}

void TCVNUnitReferenceNode::ResolveReferenceExpr(TCVNReferenceExprNode* AReference)
{
    if (TCVNUnitNode* unit = GetUnitDeclaration(); unit && unit->FUnitInterface)
        unit->FUnitInterface->ResolveLocalReferenceExpr(AReference);
}

// Suggestions keep to the same border as the lookups: they come from the interface of the bound
// unit, and an unbound entry adds none.
void TCVNUnitReferenceNode::AddReferenceSuggestions(TCVNReferenceNode* AReference, TCVNSuggestionList& ASuggestions)
{
    if (TCVNUnitNode* unit = GetUnitDeclaration(); unit && unit->FUnitInterface)
        unit->FUnitInterface->AddLocalReferenceSuggestions(AReference, ASuggestions);
}

void TCVNUnitReferenceNode::AddReferenceExprSuggestions(TCVNNode* AReference, TCVNSuggestionList& ASuggestions)
{
    if (TCVNUnitNode* unit = GetUnitDeclaration(); unit && unit->FUnitInterface)
        unit->FUnitInterface->AddLocalReferenceExprSuggestions(AReference, ASuggestions);
}

void TCVNUnitReferenceNode::AddScopeSuggestions(TCVNNode* ANode, TCVNSuggestionList& ASuggestions)
{
    if (TCVNUnitNode* unit = GetUnitDeclaration(); unit && unit->FUnitInterface)
        unit->FUnitInterface->AddLocalScopeSuggestions(ANode, ASuggestions);
}

// ---- Uses lists -----------------------------------------------------------------------------------------------------

TCVNUnitReferenceNode* TCVNUnitReferenceNodes::AddUnitReference()
{
    // The entry gets the section as its resolver, not this list. InInterface depends on that, and
    // so does the entry's own lookup.
    auto reference = std::make_unique<TCVNUnitReferenceNode>(FResolver);
    // Taken before the move, after which the local pointer is empty and the list owns the entry.
    TCVNUnitReferenceNode* result = reference.get();
    Add(std::move(reference));
    return result;
}

void TCVNUnitReferenceNodes::Reset()
{
    TCVNNode::Reset();
    // Destroys the entries. The table of the unit or program holds plain pointers to them, so the
    // owner's Reset clears that table as well.
    FreeNodes();
}

void TCVNUnitReferenceNodes::Build(TCVNNodeBuilder& ABuilder)
{
    SetPosition(ABuilder);
    // An immediate ";" makes no entry. Otherwise the loop ends at the first name without a comma
    // behind it: for "A, B;" two entries are made, and the ";" after B is left for ExpectChar.
    if (!ABuilder.IsChar(u';'))
        while (ABuilder.HasToken()) {
            AddUnitReference()->Build(ABuilder);
            if (!ABuilder.AcceptChar(u','))
                break;
        }
    ABuilder.ExpectChar(u';');
}

// The first entry that binds the reference wins. With "uses A, B" and X declared in both
// interfaces, the X of A is taken.
void TCVNUnitReferenceNodes::ResolveReference(TCVNReferenceNode* AReference)
{
    for (int32_t i = 0; i < Count() && !AReference->FDeclaration; ++i)
        GetUnitReference(i)->ResolveReference(AReference);
}

void TCVNUnitReferenceNodes::ResolveReferenceExpr(TCVNReferenceExprNode* AReference)
{
    for (int32_t i = 0; i < Count() && !AReference->FDeclaration; ++i)
        GetUnitReference(i)->ResolveReferenceExpr(AReference);
}

// Unlike a lookup this does not stop at a first match: all entries of the clause contribute.
void TCVNUnitReferenceNodes::AddReferenceSuggestions(TCVNReferenceNode* AReference, TCVNSuggestionList& ASuggestions)
{
    for (int32_t i = 0; i < Count(); ++i)
        GetUnitReference(i)->AddReferenceSuggestions(AReference, ASuggestions);
}

void TCVNUnitReferenceNodes::AddReferenceExprSuggestions(TCVNNode* AReference, TCVNSuggestionList& ASuggestions)
{
    for (int32_t i = 0; i < Count(); ++i)
        GetUnitReference(i)->AddReferenceExprSuggestions(AReference, ASuggestions);
}

void TCVNUnitReferenceNodes::AddScopeSuggestions(TCVNNode* ANode, TCVNSuggestionList& ASuggestions)
{
    for (int32_t i = 0; i < Count(); ++i)
        GetUnitReference(i)->AddScopeSuggestions(ANode, ASuggestions);
}

void TCVNUnitReferenceNodesTable::AddUnitReference(TCVNUnitReferenceNode* AUnitReference, bool ACheckForDuplicates)
{
    // The test stands before Add, or the entry would find itself. A name that is in the table with
    // an empty node list is not a duplicate, hence the count.
    if (ACheckForDuplicates && Contains(AUnitReference->FIdentifier) &&
        FindNodes(AUnitReference->FIdentifier)->Count() > 0)
        AUnitReference->Error(AUnitReference, FormatMessageParams(u"Duplicate unit reference %s found",
                                                                  {AUnitReference->FIdentifier}));
    Add(AUnitReference->FIdentifier, AUnitReference);
}

bool TCVNUnitReferenceNodesTable::RemoveUnitReference(TCVNUnitReferenceNode* AUnitReference)
{
    // The entry is sought under its present identifier, so it must still bear the name it was
    // added with.
    return Remove(AUnitReference->FIdentifier, AUnitReference);
}

// ---- Type rules -----------------------------------------------------------------------------------------------------

void TCVNTypeDeclarationNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    // Records whether RTTI is defined when this type has been read, so the setting belongs to the
    // single type and not to the whole unit.
    FIncludeRTTI = ABuilder.IsDefined(u"RTTI");
}

uint8_t TCVNTypeDeclarationNode::GetValueType() const
{
    return static_cast<uint8_t>(BaseTypeToValueType(BaseType()));
}

// Identity of the concrete declarations decides, not their names; null is never the same type.
bool TCVNTypeDeclarationNode::IsSameType(const TCVNTypeDeclarationNode* AType) const
{
    return AType && AType->GetConcreteTypeDeclaration() == GetConcreteTypeDeclaration();
}

namespace {

// btNone is left out, so a Variant target rejects a source without a type, both in assignment and
// in a cast.
constexpr TCVNBaseTypes EveryValueType = BaseTypeSet({btInteger, btDouble, btString, btChar, btBoolean, btDateTime,
                                                      btEnum, btVariant, btArray, btInstance, btExtInstance, btClass,
                                                      btExtClass, btMethod, btExtMethod, btRoutine, btNil});

// The source base types that a target accepts, by assignment and by explicit cast. Neither set
// contains the other in general: String takes a Char by assignment but not by cast, and Integer
// takes a Boolean by cast but not by assignment.
struct TTypeRule {
    TCVNBaseTypes Assignable;
    TCVNBaseTypes Castable;
};

// Indexed by the target's base type.
constexpr TTypeRule TypeRules[btNil + 1] = {
    /* None */ {BaseTypeSet({btNone, btVariant}), 0},
    /* Integer */
    {BaseTypeSet({btInteger, btEnum, btVariant}),
     BaseTypeSet({btInteger, btChar, btBoolean, btDateTime, btEnum, btVariant})},
    /* Double */ {BaseTypeSet({btInteger, btDouble, btVariant}), BaseTypeSet({btInteger, btDouble, btVariant})},
    /* String */ {BaseTypeSet({btString, btChar, btVariant}), BaseTypeSet({btString, btVariant})},
    /* Char */ {BaseTypeSet({btChar, btVariant}), BaseTypeSet({btInteger, btChar, btVariant})},
    /* Boolean */ {BaseTypeSet({btBoolean, btVariant}), BaseTypeSet({btInteger, btBoolean, btVariant})},
    /* DateTime */ {BaseTypeSet({btDateTime, btVariant}), BaseTypeSet({btInteger, btDateTime, btVariant})},
    /* Enum */ {BaseTypeSet({btEnum, btVariant}), BaseTypeSet({btInteger, btEnum, btVariant})},
    /* Variant */ {EveryValueType, EveryValueType},
    /* Array */ {BaseTypeSet({btVariant, btArray, btNil}), BaseTypeSet({btVariant, btArray, btNil})},
    /* Instance */
    {BaseTypeSet({btVariant, btInstance, btNil}), BaseTypeSet({btVariant, btInstance, btClass, btNil})},
    /* ExtInstance */
    {BaseTypeSet({btVariant, btExtInstance, btNil}), BaseTypeSet({btVariant, btExtInstance, btExtClass, btNil})},
    /* Class */ {BaseTypeSet({btVariant, btClass, btNil}), BaseTypeSet({btVariant, btClass, btNil})},
    /* ExtClass */ {BaseTypeSet({btVariant, btExtClass, btNil}), BaseTypeSet({btVariant, btExtClass, btNil})},
    /* Method */ {BaseTypeSet({btVariant, btMethod, btNil}), BaseTypeSet({btVariant, btMethod, btNil})},
    /* ExtMethod */ {BaseTypeSet({btVariant, btExtMethod, btNil}), BaseTypeSet({btVariant, btExtMethod, btNil})},
    /* Routine */ {BaseTypeSet({btVariant, btRoutine, btNil}), BaseTypeSet({btVariant, btRoutine, btNil})},
    /* Nil */ {0, 0},
};

// A base type beyond btNil gets two empty sets instead of a read past the table, so nothing can be
// assigned or cast to it. The fallback is static because a reference to it is returned.
const TTypeRule& RuleOf(TCVNBaseType AType)
{
    static constexpr TTypeRule None{0, 0};
    return AType <= btNil ? TypeRules[AType] : None;
}

} // namespace

TCVNBaseTypes TCVNTypeDeclarationNode::GetAssignableBaseTypes() const { return RuleOf(BaseType()).Assignable; }

// The direction is from AType to this type. Double accepts Integer because btInteger is in its
// row; Integer rejects Double because btDouble is missing from its own.
bool TCVNTypeDeclarationNode::IsAssignableFrom(const TCVNTypeDeclarationNode* AType) const
{
    if (!AType || !BaseTypeIn(AType->BaseType(), GetAssignableBaseTypes()))
        return false;
    // Between two arrays the element types have to fit as well. A Variant or Nil source has passed
    // by its base type and is not examined further.
    if (BaseType() == btArray && AType->BaseType() == btArray)
        return IsElementAssignableFrom(AType->GetElementTypeDeclaration());
    return true;
}

// This type is preferred. Integer with Double gives Double, since Integer cannot take a Double but
// Double can take an Integer. If neither fits the other, the answer is still this type, so a
// caller that must detect a mismatch has to test for it separately.
TCVNTypeDeclarationNode* TCVNTypeDeclarationNode::GetCommonType(TCVNTypeDeclarationNode* AType)
{
    if (!AType || IsAssignableFrom(AType))
        return this;
    if (AType->IsAssignableFrom(this))
        return AType;
    return this;
}

TCVNBaseTypes TCVNTypeDeclarationNode::GetCastableBaseTypes() const { return RuleOf(BaseType()).Castable; }

// Looks at the base types alone. Unlike IsAssignableFrom it does not compare the element types of
// two arrays.
bool TCVNTypeDeclarationNode::IsCastableFrom(const TCVNTypeDeclarationNode* AType) const
{
    return AType && BaseTypeIn(AType->BaseType(), GetCastableBaseTypes());
}

// This category and those below it all include btVariant, so a variant operand passes any category
// test.
TCVNBaseTypes TCVNTypeDeclarationNode::GetNumericTypes() { return BaseTypeSet({btInteger, btDouble, btVariant}); }
// btChar and btBoolean are not members, so values of these types fail an ordinal test.
TCVNBaseTypes TCVNTypeDeclarationNode::GetOrdinalTypes() { return BaseTypeSet({btInteger, btEnum, btVariant}); }
TCVNBaseTypes TCVNTypeDeclarationNode::GetTextTypes() { return BaseTypeSet({btString, btChar, btVariant}); }
TCVNBaseTypes TCVNTypeDeclarationNode::GetBooleanTypes() { return BaseTypeSet({btBoolean, btVariant}); }
TCVNBaseTypes TCVNTypeDeclarationNode::GetCharTypes() { return BaseTypeSet({btChar, btVariant}); }
TCVNBaseTypes TCVNTypeDeclarationNode::GetDateTimeTypes() { return BaseTypeSet({btDateTime, btVariant}); }
// Apart from btNil itself, these are the targets whose Assignable set in TypeRules holds btNil. A
// change to one of the two places has to be made in the other.
TCVNBaseTypes TCVNTypeDeclarationNode::GetNilableTypes()
{
    return BaseTypeSet({btVariant, btArray, btInstance, btExtInstance, btClass, btExtClass, btMethod, btExtMethod,
                        btRoutine, btNil});
}
TCVNBaseTypes TCVNTypeDeclarationNode::GetArrayTypes() { return BaseTypeSet({btVariant, btArray, btNil}); }
TCVNBaseTypes TCVNTypeDeclarationNode::GetInstanceTypes()
{
    return BaseTypeSet({btVariant, btInstance, btExtInstance, btNil});
}
// A plain btRoutine is not a member, although it is nilable.
TCVNBaseTypes TCVNTypeDeclarationNode::GetMethodTypes()
{
    return BaseTypeSet({btVariant, btMethod, btExtMethod, btNil});
}
TCVNBaseTypes TCVNTypeDeclarationNode::GetVariantTypes() { return BaseTypeSet({btVariant}); }

// Compares the declared name of this very type, ignoring case; neither the concrete type nor an
// ancestor is considered.
bool TCVNTypeDeclarationNode::OfType(const String& ATypeName) const { return SameText(FIdentifier, ATypeName); }
