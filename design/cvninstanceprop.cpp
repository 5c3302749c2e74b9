// Design properties of library instances: type derivation, reads and writes through the environment's guarded
// calls, defaults, and the property lists of a class with their cache.
#include "design/cvninstanceprop.h"

#include <algorithm>
#include <limits>

#include "design/cvndesignfixups.h"
#include "design/cvnlibraryenv.h"
#include "foundation/cvnexception.h"
#include "language/syntax/cvnclassdecl.h"
#include "language/syntax/cvncompilehelpers.h"
#include "language/syntax/cvnexprnode.h"
#include "language/syntax/cvnroutinetype.h"
#include "language/syntax/cvnruntimenodes.h"
#include "vm/cvnexeccontext.h"
#include "vm/cvnexternalvalue.h"
#include "vm/cvninstance.h"

namespace {

// Resolves the declared type to its concrete declaration. Returns null when the property or its
// type is missing, and callers rely on that: a dynamic_cast of null yields null, and BaseTypeOf
// turns it into btNone.
TCVNTypeDeclarationNode* ConcreteType(const TCVNClassPropertyDeclarationNode* AProperty)
{
    TCVNTypeDeclarationNode* type = AProperty ? AProperty->GetTypeDeclaration() : nullptr;
    return type ? type->GetConcreteTypeDeclaration() : nullptr;
}

// Only TCVNPropertyDeclarationNode carries a default expression, so for other kinds of property
// declaration, and for null, the cast fails and the result is null, the same answer as for a
// property that declares no default.
TCVNExprNode* DefaultExprOf(TCVNClassPropertyDeclarationNode* AProperty)
{
    auto* property = dynamic_cast<TCVNPropertyDeclarationNode*>(AProperty);
    return property ? property->GetDefaultExpr() : nullptr;
}

TCVNExprNode* DescriptionExprOf(TCVNClassPropertyDeclarationNode* AProperty)
{
    auto* property = dynamic_cast<TCVNPropertyDeclarationNode*>(AProperty);
    return property ? property->GetDescriptionExpr() : nullptr;
}

// A property without a resolvable type gives btNone, which sends InitializeDataType to ddtUnknown
// and makes IsDefault answer false when there is no default expression.
TCVNBaseType BaseTypeOf(const TCVNClassPropertyDeclarationNode* AProperty)
{
    const TCVNTypeDeclarationNode* type = ConcreteType(AProperty);
    return type ? type->BaseType() : btNone;
}

} // namespace

// ---- TCVNInstanceProperty -------------------------------------------------------------------------------------------

TCVNInstanceProperty::TCVNInstanceProperty(TCVNLibraryDesignEnvironment* AEnvironment,
                                           TCVNClassPropertyDeclarationNode* ADeclaration)
    : FEnvironment(AEnvironment), FPropertyDeclaration(ADeclaration), FMinValue(std::numeric_limits<int64_t>::min()),
      FMaxValue(std::numeric_limits<int64_t>::max())
{
    // FClassName stays empty when the declaration is not a class member or has no owner.
    // DefinedClassName falls back on this name.
    if (auto* member = CVNClassMemberOf(ADeclaration))
        if (TCVNClassDeclarationNode* owner = member->GetOwnerClass())
            FClassName = owner->FIdentifier;
    InitializeDataType();
}

// Derives the name, type name, data type and, for enumerations, the value range from the
// declaration. It dereferences FPropertyDeclaration without a check, so the constructor must be
// given a non-null declaration.
void TCVNInstanceProperty::InitializeDataType()
{
    FName = FPropertyDeclaration->FIdentifier;
    TCVNTypeDeclarationNode* type = ConcreteType(FPropertyDeclaration);
    if (type != nullptr)
        FTypeName = type->FIdentifier;
    switch (BaseTypeOf(FPropertyDeclaration)) {
    // Integers and date-times share ddtInt64. Where the two must be told apart, the code has to go
    // back to BaseTypeOf, since FDataType no longer shows the difference.
    case btInteger:
    case btDateTime:
        FDataType = ddtInt64;
        break;
    case btDouble:
        FDataType = ddtDouble;
        FPrecision = 15;
        break;
    case btString:
        FDataType = ddtString;
        break;
    case btChar:
        FDataType = ddtChar;
        break;
    case btBoolean:
        FDataType = ddtBoolean;
        break;
    case btEnum:
        FDataType = ddtEnumeration;
        // Narrows the full int64 range set by the constructor to the member positions: an
        // enumeration of three members gives 0 to 2, so SetIntegerValue rejects 3. With no members
        // the maximum is -1 and every value is rejected.
        if (auto* enumeration = dynamic_cast<TCVNEnumeratedTypeDeclarationNode*>(type)) {
            FMinValue = 0;
            FMaxValue = static_cast<int64_t>(enumeration->FMembers.size()) - 1;
        }
        break;
    case btVariant:
        FDataType = ddtVariant;
        break;
    case btInstance:
    // Library instances and native objects both become ddtInstance; IsExternalClassType separates
    // them again by base type.
    case btExtInstance:
        FDataType = ddtInstance;
        break;
    case btClass:
    case btExtClass:
        FDataType = ddtClass;
        break;
    case btMethod:
        FDataType = ddtMethod;
        break;
    default:
        FDataType = ddtUnknown;
        break;
    }
}

// Either a write member or a setter is enough to make the property writable.
bool TCVNInstanceProperty::IsReadOnly() const
{
    return FPropertyDeclaration->FWriteMember == nullptr && FPropertyDeclaration->FSetterMember == nullptr;
}

// Follows the chain of ancestor properties to the earliest declaration and returns the class that
// owns it. If class B redeclares a property first declared in its ancestor A, the result is A,
// while FClassName holds B.
String TCVNInstanceProperty::DefinedClassName() const
{
    auto* first = dynamic_cast<TCVNPropertyDeclarationNode*>(FPropertyDeclaration);
    // The depth limit ends the walk even if the ancestor links form a longer cycle; a property
    // that names itself as ancestor is caught by the test inside the loop.
    for (int32_t depth = 0; first != nullptr && depth < 4096; ++depth) {
        TCVNPropertyDeclarationNode* ancestor = first->GetAncestorProperty();
        if (ancestor == nullptr || ancestor == first)
            break;
        first = ancestor;
    }
    if (auto* member = first ? CVNClassMemberOf(first) : nullptr)
        if (TCVNClassDeclarationNode* owner = member->GetOwnerClass())
            return owner->FIdentifier;
    // Reached when the declaration is not a TCVNPropertyDeclarationNode or when the earliest one
    // has no owner class.
    return FClassName;
}

bool TCVNInstanceProperty::IsExternalClassType() const
{
    // Tests the base type rather than FDataType, because ddtInstance covers both btInstance and
    // btExtInstance.
    const TCVNBaseType baseType = BaseTypeOf(FPropertyDeclaration);
    return baseType == btExtInstance;
}

bool TCVNInstanceProperty::IsReference() const
{
    return FPropertyDeclaration->GetIsReference();
}

// Looks the class up by name and asks it whether the property's type is compatible with it. The
// answer is false, not an error, when the property is not of a class type or the application knows
// no class of that name.
bool TCVNInstanceProperty::InheritsFrom(std::u16string_view AClassName) const
{
    auto* type = dynamic_cast<TCVNClassTypeDeclarationNode*>(ConcreteType(FPropertyDeclaration));
    TCVNClassTypeDeclarationNode* ancestor = FEnvironment->Application()->FindClassType(AClassName);
    return type != nullptr && ancestor != nullptr && ancestor->IsCompatibleType(type);
}

// Such properties are read and written as text through fixups, by name, instead of through their
// value; GetStrValue and SetStrValue branch on this.
bool TCVNInstanceProperty::IsEventOrReference() const
{
    return FDataType == ddtMethod || IsReference();
}

bool TCVNInstanceProperty::IsCustomGet() const
{
    return FPropertyDeclaration->FGetterMember != nullptr;
}

bool TCVNInstanceProperty::IsCustomSet() const
{
    return FPropertyDeclaration->FSetterMember != nullptr;
}

bool TCVNInstanceProperty::IsCustomValues() const
{
    return FPropertyDeclaration->FValuesMember != nullptr;
}

// Compares the declared type nodes by identity, without resolving them to their concrete types,
// and the names without regard to case. Neither the owning class nor the current value plays a
// part.
bool TCVNInstanceProperty::EqualTo(const TCVNInstanceProperty& AProperty) const
{
    return FPropertyDeclaration->GetTypeDeclaration() == AProperty.FPropertyDeclaration->GetTypeDeclaration() &&
           SameText(FName, AProperty.FName);
}

// Renders the routine type with AIdentifier as the routine's name. A property whose concrete type
// is not a routine type gives an empty string.
String TCVNInstanceProperty::GetMethodTypeDeclaration(std::u16string_view AIdentifier) const
{
    const auto* routineType = dynamic_cast<const TCVNRoutineTypeDeclarationNode*>(ConcreteType(FPropertyDeclaration));
    return routineType ? routineType->GetAsString(String(AIdentifier), true, false) : String();
}

int64_t TCVNInstanceProperty::GetEnumValue(std::u16string_view AName) const
{
    // Booleans have no member list to search here. Any text other than True, in whatever case,
    // gives 0 and does not raise the exception below.
    if (FDataType == ddtBoolean)
        return SameText(AName, u"True") ? 1 : 0;
    if (auto* enumeration = dynamic_cast<TCVNEnumeratedTypeDeclarationNode*>(ConcreteType(FPropertyDeclaration)))
        for (const TCVNEnumeratedTypeMemberDeclarationNode* member : enumeration->FMembers)
            if (SameText(member->FIdentifier, AName))
                return member->FMemberIndex;
    throw Exception(FormatMessageParams(u"%s is not a value of the %s property", {String(AName), FName}));
}

// The reverse of GetEnumValue, but without an exception: an index that matches no member, or a
// Boolean index other than 0 and 1, gives an empty string.
String TCVNInstanceProperty::GetEnumName(int32_t AIndex) const
{
    if (FDataType == ddtBoolean)
        return AIndex == 0 ? String(u"False") : AIndex == 1 ? String(u"True") : String();
    auto* enumeration = dynamic_cast<TCVNEnumeratedTypeDeclarationNode*>(ConcreteType(FPropertyDeclaration));
    const TCVNEnumeratedTypeMemberDeclarationNode* member = enumeration ? enumeration->FindMember(AIndex) : nullptr;
    return member ? member->FIdentifier : String();
}

// Reads the property into FValue, the one buffer that the getters and setters of this object
// share. The object describes a property, not an instance, so FValue holds only the result of the
// latest call, whichever instance that was for. The return value tells whether the read succeeded.
bool TCVNInstanceProperty::ReadValue(TCVNInstanceValue* AInstance)
{
    return FEnvironment->GetInstanceProperty(AInstance, FPropertyDeclaration, &FValue);
}

int64_t TCVNInstanceProperty::GetIntegerValue(TCVNInstanceValue* AInstance)
{
    ReadValue(AInstance);
    return FValue.GetAsInteger();
}

void TCVNInstanceProperty::SetIntegerValue(TCVNInstanceValue* AInstance, int64_t AValue)
{
    // The check comes before FValue is touched, so a rejected value changes neither the buffer nor
    // the instance. Only enumerations have a narrowed range; for other types the limits are those
    // of int64 and the test passes.
    if (AValue < FMinValue || AValue > FMaxValue)
        throw Exception(FormatMessageParams(u"The property value must be between %s and %s",
                                            {IntToStr(FMinValue), IntToStr(FMaxValue)}));
    // The value must carry the Boolean type, so an integer is first reduced to true or false: 0
    // gives false, and 1 or 7 gives true.
    if (FDataType == ddtBoolean)
        FValue.SetBoolean(AValue != 0);
    else
        FValue.SetInteger(AValue);
    FEnvironment->SetInstanceProperty(AInstance, FPropertyDeclaration, &FValue);
}

double TCVNInstanceProperty::GetFloatValue(TCVNInstanceValue* AInstance)
{
    ReadValue(AInstance);
    return FValue.GetAsDouble();
}

void TCVNInstanceProperty::SetFloatValue(TCVNInstanceValue* AInstance, double AValue)
{
    FValue.SetDouble(AValue);
    FEnvironment->SetInstanceProperty(AInstance, FPropertyDeclaration, &FValue);
}

// Gives the property as text. Strings come back as they are, and other values go through
// ConvertToString.
String TCVNInstanceProperty::GetStrValue(TCVNInstanceValue* AInstance)
{
    // Events and references show the name kept in their fixup, and the value itself is not read.
    // No fixup means nothing is assigned, hence the empty string.
    if (IsEventOrReference()) {
        TCVNDesignPropertyFixup* fixup = FEnvironment->FindPropertyFixup(AInstance, FPropertyDeclaration);
        return fixup ? fixup->Name() : String();
    }
    ReadValue(AInstance);
    if (FValue.GetType() == evtString)
        return FValue.GetAsString();
    String text;
    FValue.ConvertToString(text);
    return text;
}

// Plain properties are written as a string value through the environment. Events and references
// are assigned by name: a non-empty name creates or updates a fixup and applies it, an empty one
// clears the assignment.
void TCVNInstanceProperty::SetStrValue(TCVNInstanceValue* AInstance, std::u16string_view AValue)
{
    if (!IsEventOrReference()) {
        FValue.SetString(AValue);
        FEnvironment->SetInstanceProperty(AInstance, FPropertyDeclaration, &FValue);
        return;
    }
    if (!AValue.empty()) {
        FEnvironment->SetPropertyFixup(AInstance, FPropertyDeclaration, AValue)->Apply();
    } else if (TCVNDesignPropertyFixup* fixup = FEnvironment->FindPropertyFixup(AInstance, FPropertyDeclaration)) {
        // The order matters: the fixup is applied with an empty name while it still exists, so
        // that the cleared name takes effect on the instance, and is removed only afterwards. The
        // pointer must not be used after the removal. Without a fixup there is nothing to clear.
        fixup->SetName(u"");
        fixup->Apply();
        FEnvironment->RemovePropertyFixup(fixup);
    }
}

// Returns the library instance that the property holds. A failed read gives null instead of
// whatever FValue contained.
TCVNInstanceValue* TCVNInstanceProperty::GetInstanceValue(TCVNInstanceValue* AInstance)
{
    if (!ReadValue(AInstance))
        return nullptr;
    return FEnvironment->GetClassInstance(FValue);
}

TNativeObject* TCVNInstanceProperty::GetExternalInstanceValue(TCVNInstanceValue* AInstance)
{
    if (!ReadValue(AInstance))
        return nullptr;
    // A nil native reference is answered here, before LiveObjectOf is asked to resolve it.
    if (FValue.GetType() == evtExtInstance && FValue.IsNil())
        return nullptr;
    return LiveObjectOf(FValue);
}

void TCVNInstanceProperty::SetInstanceValue(TCVNInstanceValue* AInstance, TCVNInstanceValue* AValue)
{
    // A null pointer is written as the instance pair 0, 0, which stands for no instance.
    FValue.SetInstance(AValue != nullptr ? AValue->AsInstance() : TCVNInstance{0, 0});
    FEnvironment->SetInstanceProperty(AInstance, FPropertyDeclaration, &FValue);
}

void TCVNInstanceProperty::SetInstanceValue(TCVNInstanceValue* AInstance, TNativeObject* AValue)
{
    SetLiveObject(FValue, AValue);
    FEnvironment->SetInstanceProperty(AInstance, FPropertyDeclaration, &FValue);
}

// The description belongs to the declaration, so the instance argument is ignored and the result
// is the same for every instance.
String TCVNInstanceProperty::GetDescription(TCVNInstanceValue*)
{
    // Tested first because EvaluatePropertyDescription reports an error when there is no
    // expression, and having no description is a normal case. An evaluation that fails is reported
    // there and gives an empty string here.
    if (DescriptionExprOf(FPropertyDeclaration) == nullptr)
        return String();
    TCVNValue value;
    if (!FEnvironment->EvaluatePropertyDescription(FPropertyDeclaration, value))
        return String();
    if (value.GetType() == evtString)
        return value.GetAsString();
    String text;
    value.ConvertToString(text);
    return text;
}

// Fills FDefaultValue and returns true only when a default expression exists and evaluates. The
// null test keeps properties without a default from being reported as errors. On false, callers
// fall back on the rules for the base type.
bool TCVNInstanceProperty::EvaluateDefault()
{
    return DefaultExprOf(FPropertyDeclaration) != nullptr &&
           FEnvironment->EvaluatePropertyDefault(FPropertyDeclaration, FDefaultValue);
}

// Decides whether the instance's property still has its default. Instances are judged by what they
// contain, events by their fixup, and other types by the default expression or, without a usable
// one, by an empty value of the base type. An integer declared with default 5 is at its default
// when it holds 5 and not when it holds 0; without the expression, 0 is the default.
bool TCVNInstanceProperty::IsDefault(TCVNInstanceValue* AInstance)
{
    if (FDataType == ddtInstance) {
        // A component reference is linked, not owned, so the question is whether a name is
        // assigned. Descending into the referenced component would judge its properties instead of
        // the link.
        if (IsReference() && InheritsFrom(u"TComponent"))
            return FEnvironment->FindPropertyFixup(AInstance, FPropertyDeclaration) == nullptr;
        if (IsExternalClassType()) {
            // A native object (an attribute, say) answers through its own design properties.
            TNativeObject* object = GetExternalInstanceValue(AInstance);
            TCVNDesignExternalProperties* properties =
                object ? FEnvironment->GetExternalProperties(object, false) : nullptr;
            // No object, or an object whose class has no native type information, counts as
            // default.
            return properties == nullptr || properties->IsDefault(object);
        }
        TCVNInstanceValue* held = GetInstanceValue(AInstance);
        if (held == nullptr)
            return true;
        // The held object is examined through its own property list, so the test recurses through
        // nested objects. One changed property at any depth makes the outer property non-default.
        TCVNInstanceProperties* properties = FEnvironment->GetProperties(held, false);
        if (properties != nullptr && !properties->IsDefault(held))
            return false;
        // String lists and collections may have default properties and still hold content, so the
        // count of lines or items decides as well. A list with one line is not at its default.
        if (InheritsFrom(u"TStrings"))
            return FEnvironment->GetStringsCount(held) == 0;
        if (InheritsFrom(u"TCollection"))
            return FEnvironment->GetCollectionCount(held) == 0;
        return true;
    }
    if (FDataType == ddtMethod)
        return FEnvironment->FindPropertyFixup(AInstance, FPropertyDeclaration) == nullptr;
    if (EvaluateDefault()) {
        // The default is already in FDefaultValue and the current value goes to FValue; the two
        // separate buffers are what makes the comparison possible. A value that cannot be read
        // counts as changed.
        if (!ReadValue(AInstance))
            return false;
        try {
            // The comparison may throw. The exception is reported and the property counts as
            // changed, so one bad property does not abort a pass over the whole list.
            return ValuesEqual(BaseTypeOf(FPropertyDeclaration), FValue, FDefaultValue);
        } catch (const Exception& e) {
            FEnvironment->ReportError(u"Unexpected error getting the " + FName + u" property default value (" +
                                      e.Message() + u")");
            return false;
        }
    }
    // Properties without a default expression: by base type.
    switch (BaseTypeOf(FPropertyDeclaration)) {
    case btInteger:
    case btChar:
    case btDateTime:
    case btEnum:
        ReadValue(AInstance);
        return FValue.GetAsInteger() == 0;
    case btDouble:
        ReadValue(AInstance);
        return FValue.GetAsDouble() == 0;
    case btString:
        return GetStrValue(AInstance).empty();
    case btBoolean:
        ReadValue(AInstance);
        return !FValue.GetAsBoolean();
    case btVariant:
        ReadValue(AInstance);
        return FValue.IsUndefined();
    case btInstance:
    case btExtInstance:
    case btClass:
    case btExtClass:
    case btMethod:
    case btExtMethod:
    case btRoutine:
        ReadValue(AInstance);
        return FValue.IsNil();
    default:
        return false;
    }
}

// Puts the property back to its default, with the same cases in the same order as IsDefault. Held
// objects are not replaced: their own properties are reset in place, recursively.
void TCVNInstanceProperty::SetToDefault(TCVNInstanceValue* AInstance)
{
    if (FDataType == ddtInstance) {
        if (IsReference() && InheritsFrom(u"TComponent")) {
            // An empty name takes the path in SetStrValue that clears and removes the fixup.
            SetStrValue(AInstance, u"");
        } else if (IsExternalClassType()) {
            if (TNativeObject* object = GetExternalInstanceValue(AInstance))
                if (TCVNDesignExternalProperties* properties = FEnvironment->GetExternalProperties(object, false))
                    properties->SetToDefault(object);
        } else if (TCVNInstanceValue* held = GetInstanceValue(AInstance)) {
            if (TCVNInstanceProperties* properties = FEnvironment->GetProperties(held, false))
                properties->SetToDefault(held);
        }
        return;
    }
    if (FDataType == ddtMethod) {
        SetStrValue(AInstance, u"");
        return;
    }
    if (EvaluateDefault()) {
        // Writes FDefaultValue directly and leaves FValue as it was.
        FEnvironment->SetInstanceProperty(AInstance, FPropertyDeclaration, &FDefaultValue);
        return;
    }
    switch (BaseTypeOf(FPropertyDeclaration)) {
    case btInteger:
    case btChar:
    case btDateTime:
    case btEnum:
        FValue.SetInteger(0);
        break;
    case btDouble:
        FValue.SetDouble(0);
        break;
    case btString:
        FValue.SetString(std::u16string_view());
        break;
    case btBoolean:
        FValue.SetBoolean(false);
        break;
    default:
        // Returns before the common write below. FValue has not been set for these types and would
        // still hold the result of an earlier call, possibly for another instance.
        return;
    }
    FEnvironment->SetInstanceProperty(AInstance, FPropertyDeclaration, &FValue);
}

// ---- TCVNInstanceProperties -----------------------------------------------------------------------------------------

TCVNInstanceProperties::TCVNInstanceProperties(TCVNLibraryDesignEnvironment* AEnvironment,
                                               TCVNClassTypeDeclarationNode* AClassType, bool ASorted)
    : FSorted(ASorted)
{
    // The class's published properties, then each ancestor's, each class's in declaration order.
    for (TCVNClassTypeDeclarationNode* type = AClassType; type != nullptr;
         type = type->GetAncestorClassTypeDeclaration()) {
        // The concrete declaration is what holds the members, and the loop itself moves on through
        // the class types. The const_cast is needed because the property nodes are kept as
        // non-const pointers.
        auto* declaration = dynamic_cast<TCVNClassDeclarationNode*>(
            const_cast<TCVNClassTypeDeclarationNode*>(type->GetConcreteClassTypeDeclaration()));
        // A class without a member list contributes nothing, but the walk goes on to its
        // ancestors.
        if (declaration == nullptr || declaration->FMemberDeclarations == nullptr)
            continue;
        const int32_t count = declaration->FMemberDeclarations->Count();
        for (int32_t i = 0; i < count; ++i) {
            auto* property =
                dynamic_cast<TCVNClassPropertyDeclarationNode*>(declaration->FMemberDeclarations->GetMemberDeclaration(i));
            // Members that are not properties fail the cast and are skipped along with unpublished
            // properties.
            if (property == nullptr || !property->FIsPublished)
                continue;
            if (FSorted && Find(property->FIdentifier) != nullptr)
                continue; // the descendant's declaration stays
            FProperties.push_back(std::make_unique<TCVNInstanceProperty>(AEnvironment, property));
        }
    }
    // Orders the list with CompareText, the comparison Find uses for its binary search. The two
    // must stay the same, or lookups will miss entries. An unsorted list keeps the
    // descendant-first order of the walk.
    if (FSorted)
        std::stable_sort(FProperties.begin(), FProperties.end(), [](const auto& A, const auto& B) {
            return CompareText(A->Name(), B->Name()) < 0;
        });
}

// Finds a property by name without regard to case and returns null if there is none. The pointer
// belongs to this list and is valid only as long as the list is.
TCVNInstanceProperty* TCVNInstanceProperties::Find(std::u16string_view AName) const
{
    if (FSorted) {
        auto it = std::lower_bound(FProperties.begin(), FProperties.end(), AName,
                                   [](const auto& AEntry, std::u16string_view AKey) {
                                       return CompareText(AEntry->Name(), AKey) < 0;
                                   });
        // lower_bound gives the first entry not less than the name, which may be a different one.
        // With Caption and Width in the list, a search for Height stops at Width, so the name must
        // still be compared.
        return it != FProperties.end() && SameText((*it)->Name(), AName) ? it->get() : nullptr;
    }
    // The first match wins. An unsorted list can hold both a redeclared property and its
    // ancestor's, and since descendants come first, the redeclaration is returned.
    for (const auto& property : FProperties)
        if (SameText(property->Name(), AName))
            return property.get();
    return nullptr;
}

// Stops at the first property that has changed. A list without properties counts as default.
bool TCVNInstanceProperties::IsDefault(TCVNInstanceValue* AInstance) const
{
    for (const auto& property : FProperties)
        if (!property->IsDefault(AInstance))
            return false;
    return true;
}

void TCVNInstanceProperties::SetToDefault(TCVNInstanceValue* AInstance) const
{
    for (const auto& property : FProperties)
        property->SetToDefault(AInstance);
}

// ---- Environment: native property lists and the property expressions -----------------------------------------------

TCVNDesignExternalProperties* TCVNLibraryDesignEnvironment::GetExternalProperties(TNativeObject* AObject, bool ASorted)
{
    const TNativeClassType* classType = SharedNativeReflection().ClassTypeOf(AObject);
    if (classType == nullptr)
        return nullptr;
    // Sorted and unsorted lists live in separate caches under the same class name, so asking for
    // one order never returns a list built in the other.
    TCVNDesignExternalPropertiesCache& cache = ASorted ? *FSortedExternalProperties : *FExternalProperties;
    if (TCVNDesignExternalProperties* found = cache.GetProperties(classType->Name()))
        return found;
    return cache.Add(classType->Name(), std::make_unique<TCVNDesignExternalProperties>(this, classType));
}

// The overload without arguments runs in either case. The native lists go only on request, and
// both orders are cleared together so that neither outlasts the other.
void TCVNLibraryDesignEnvironment::ClearPropertiesCache(bool AIncludeExternal)
{
    ClearPropertiesCache();
    if (AIncludeExternal) {
        FExternalProperties->Clear();
        FSortedExternalProperties->Clear();
    }
}

namespace {

// The guarded evaluation of one of a property's expressions; AWhat names it in the reports.
bool EvaluatePropertyExpression(TCVNLibraryDesignEnvironment& AEnvironment, TCVNExprNode* AExpression,
                                const String& AName, std::u16string_view AWhat, TCVNValue& AValue)
{
    // A missing expression skips to the report at the end, which has no exception text to add.
    if (AExpression != nullptr) {
        try {
            AExpression->Evaluate(AEnvironment.ExecutionContext(), AValue);
            return true;
        } catch (const Exception& e) {
            // Evaluation may have stopped after writing to AValue, so it is undefined before
            // returning and the caller never sees a partial result. Only Exception is caught here;
            // other exception types pass through to the caller.
            AValue.Undefine();
            AEnvironment.ReportError(u"Unexpected error getting the " + AName + u" property " + String(AWhat) + u" (" +
                                     e.Message() + u")");
            return false;
        }
    }
    AValue.Undefine();
    AEnvironment.ReportError(u"Error getting the " + AName + u" property " + String(AWhat));
    return false;
}

} // namespace

// Returns false with AValue undefined and an error reported, both when the expression throws and
// when there is none. A null property is accepted and reported with an empty name.
bool TCVNLibraryDesignEnvironment::EvaluatePropertyDescription(TCVNClassPropertyDeclarationNode* AProperty,
                                                               TCVNValue& AValue)
{
    return EvaluatePropertyExpression(*this, DescriptionExprOf(AProperty),
                                      AProperty ? AProperty->FIdentifier : String(), u"description", AValue);
}

// Works like EvaluatePropertyDescription for the default expression. EvaluateDefault checks for
// the expression first, so from there only real evaluation failures are reported.
bool TCVNLibraryDesignEnvironment::EvaluatePropertyDefault(TCVNClassPropertyDeclarationNode* AProperty,
                                                           TCVNValue& AValue)
{
    return EvaluatePropertyExpression(*this, DefaultExprOf(AProperty),
                                      AProperty ? AProperty->FIdentifier : String(), u"default value", AValue);
}
