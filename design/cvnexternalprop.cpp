// Design properties of native objects: type derivation from the reflection registry's types, reads and writes,
// defaults and descriptions of interface objects, and the sorted property lists of a class with their cache.
#include "design/cvnexternalprop.h"

#include <algorithm>
#include <limits>

#include "design/cvnattributes.h"

namespace {

// The member names of an enumeration, or of a set's element type (a set type may carry them).
const TStringArray* MemberNames(const TNativeType* AType)
{
    // Points into the type itself, so it is valid only as long as the type is. Booleans of the
    // enumeration kind pass too.
    return AType != nullptr && (AType->Kind == ntkEnumeration || AType->Kind == ntkSet) ? &AType->EnumNames : nullptr;
}

bool PublishesProperty(const TNativeClassType* AClass, std::u16string_view AName)
{
    for (const TNativeProperty* property : AClass->GetProperties(false))
        if (property->Visibility == nvPublished && SameText(property->Name, AName))
            return true;
    return false;
}

} // namespace

// ---- TCVNDesignExternalProperty -------------------------------------------------------------------------------------

TCVNDesignExternalProperty::TCVNDesignExternalProperty(TCVNLibraryDesignEnvironment* AEnvironment,
                                                       const TNativeClassType* AClassType,
                                                       const TNativeProperty* APropInfo)
    : FEnvironment(AEnvironment), FClassName(AClassType->Name()), FClassTypeDeclaration(AClassType),
      FPropInfo(APropInfo), FTypeData(APropInfo->Type.get()), FMinValue(std::numeric_limits<int64_t>::min()),
      FMaxValue(std::numeric_limits<int64_t>::max())
{
    // Must come last: the initializers have opened the range to all of int64, and this call
    // narrows it for the kinds that need it. AClassType and APropInfo were already dereferenced
    // above, so neither may be null; the property's type may be.
    InitializeDataType();
}

void TCVNDesignExternalProperty::InitializeDataType()
{
    FName = FPropInfo->Name;
    // A property without a type has only its name filled in, which is why the methods below test
    // FTypeData before using it.
    if (FTypeData == nullptr)
        return;
    FTypeName = FTypeData->Name;
    switch (FTypeData->Kind) {
    case ntkInteger:
        FDataType = ddtInteger;
        FMinValue = std::numeric_limits<int32_t>::min();
        FMaxValue = std::numeric_limits<int32_t>::max();
        break;
    case ntkInt64:
        // Keeps the full int64 range from the constructor.
        FDataType = ddtInt64;
        break;
    case ntkChar:
        FDataType = ddtChar;
        FMinValue = 0;
        FMaxValue = 0xFF;
        break;
    case ntkWideChar:
        FDataType = ddtChar;
        FMinValue = 0;
        FMaxValue = 0xFFFF;
        break;
    case ntkEnumeration:
        // Booleans arrive as enumerations and are told apart only by IsBoolean. The range follows
        // the names: three names allow 0 to 2.
        FDataType = FTypeData->IsBoolean ? ddtBoolean : ddtEnumeration;
        FMinValue = 0;
        FMaxValue = static_cast<int64_t>(FTypeData->EnumNames.size()) - 1;
        break;
    case ntkFloat:
        FDataType = ddtDouble;
        FPrecision = 15;
        break;
    case ntkShortString:
    case ntkAnsiString:
    case ntkWideString:
    case ntkUnicodeString:
        FDataType = ddtString;
        break;
    case ntkSet:
        FDataType = ddtSet;
        FMinValue = 0;
        // The highest member number, not the highest mask. With three members this is 2, while the
        // set holding all of them is the integer 7, so SetIntegerValue must not apply this range
        // to sets.
        FMaxValue = static_cast<int64_t>(FTypeData->EnumNames.size()) - 1;
        break;
    case ntkClass:
        FDataType = ddtInstance;
        break;
    case ntkMethod:
        FDataType = ddtMethod;
        break;
    case ntkVariant:
        FDataType = ddtVariant;
        break;
    case ntkClassRef:
        FDataType = ddtClass;
        break;
    default:
        FDataType = ddtUnknown;
        break;
    }
}

TNativeReceiver TCVNDesignExternalProperty::Receiver(TNativeObject* AInstance) const
{
    TNativeReceiver receiver;
    receiver.Instance = AInstance;
    return receiver;
}

String TCVNDesignExternalProperty::DefinedClassName() const
{
    String result;
    // Walks to the root without stopping at a hit, so each later hit replaces the earlier one and
    // the class nearest the root wins. If C descends from B and B from A, and both B and A publish
    // the name, the answer is A. Empty when no class publishes it.
    for (const TNativeClassType* type = FClassTypeDeclaration; type != nullptr; type = type->Parent())
        if (PublishesProperty(type, FName))
            result = type->Name();
    return result;
}

// Asks about the class of the property's value, not the class that holds the property. "TObject"
// is answered before the type is looked at, so it is true even for a property that is not an
// instance.
bool TCVNDesignExternalProperty::InheritsFrom(std::u16string_view AClassName) const
{
    if (SameText(AClassName, u"TObject"))
        return true;
    const TNativeClassType* type = FTypeData != nullptr ? FTypeData->ClassType : nullptr;
    if (type == nullptr)
        return false;
    // Begins at the parent, so the type's own name does not match here, and ends before the class
    // without a parent, so the root matches only through the "TObject" test above.
    for (const TNativeClassType* ancestor = type->Parent(); ancestor != nullptr && ancestor->Parent() != nullptr;
         ancestor = ancestor->Parent())
        if (SameText(ancestor->Name(), AClassName))
            return true;
    return false;
}

bool TCVNDesignExternalProperty::IsInstanceOf(std::u16string_view AClassName) const
{
    if (FDataType != ddtInstance)
        return false;
    // Adds the type's own name, which InheritsFrom leaves out.
    return SameText(FTypeName, AClassName) || InheritsFrom(AClassName);
}

String TCVNDesignExternalProperty::GetEnumName(int32_t AIndex) const
{
    const TStringArray* names = MemberNames(FTypeData);
    // An index outside the names, or a type without names, gives an empty string and not an error;
    // GetStrValue relies on this to fall back to the number.
    if (names == nullptr || AIndex < 0 || static_cast<size_t>(AIndex) >= names->size())
        return String();
    return (*names)[static_cast<size_t>(AIndex)];
}

int64_t TCVNDesignExternalProperty::GetEnumValue(std::u16string_view AName) const
{
    // Declared names are tried first and the position is the ordinal. The words True and False
    // serve only as a fallback for booleans, and -1 means unknown, which SetStrValue tests for.
    if (const TStringArray* names = MemberNames(FTypeData))
        for (size_t i = 0; i < names->size(); ++i)
            if (SameText((*names)[i], AName))
                return static_cast<int64_t>(i);
    if (FTypeData != nullptr && FTypeData->IsBoolean)
        return SameText(AName, u"True") ? 1 : SameText(AName, u"False") ? 0 : -1;
    return -1;
}

double TCVNDesignExternalProperty::GetFloatValue(TNativeObject* AInstance) const
{
    return FPropInfo->GetValue(Receiver(AInstance)).AsFloat();
}

void TCVNDesignExternalProperty::SetFloatValue(TNativeObject* AInstance, double AValue) const
{
    FPropInfo->SetValue(Receiver(AInstance), TNativeValue::FromFloat(AValue));
}

TNativeObject* TCVNDesignExternalProperty::GetInstanceValue(TNativeObject* AInstance) const
{
    const TNativeValue value = FPropInfo->GetValue(Receiver(AInstance));
    // An empty value is turned into null here, before an object is asked of it.
    return value.IsEmpty() ? nullptr : value.AsObject();
}

void TCVNDesignExternalProperty::SetInstanceValue(TNativeObject* AInstance, TNativeObject* AValue) const
{
    const TNativeClassType* type = FTypeData != nullptr ? FTypeData->ClassType : nullptr;
    // Null passes, which is how a reference is cleared. Anything else needs an instance property
    // and, where the class is known, an object of that class; the exception comes before the
    // write, so the old reference stays.
    if (AValue != nullptr && (FDataType != ddtInstance || (type != nullptr && !type->IsInstance(AValue))))
        throw EReflectionError(u"Invalid property value");
    FPropInfo->SetValue(Receiver(AInstance), TNativeValue::FromObject(AValue));
}

int64_t TCVNDesignExternalProperty::GetIntegerValue(TNativeObject* AInstance) const
{
    const int64_t value = FPropInfo->GetValue(Receiver(AInstance)).AsInteger();
    // The width follows the data type. With the low 32 bits all set and the rest clear, the answer
    // is 4294967295 for ddtInt64 and ddtLongWord, but -1 in the default case.
    switch (FDataType) {
    case ddtInt64:
        return value;
    case ddtLongWord:
        return static_cast<int64_t>(static_cast<uint32_t>(value));
    default:
        return static_cast<int32_t>(value);
    }
}

void TCVNDesignExternalProperty::SetIntegerValue(TNativeObject* AInstance, int64_t AValue) const
{
    // Checked before the write, so a refused value leaves the property as it was: 3000000000 does
    // not fit an ntkInteger property, whose limit is 2147483647. Sets are exempt because their
    // range counts members while AValue is a mask.
    if (FDataType != ddtSet && (AValue < FMinValue || AValue > FMaxValue))
        throw Exception(FormatMessageParams(u"The property value must be between %s and %s",
                                            {IntToStr(FMinValue), IntToStr(FMaxValue)}));
    // A boolean is passed on as a boolean value and not as the integer 0 or 1.
    FPropInfo->SetValue(Receiver(AInstance), FDataType == ddtBoolean ? TNativeValue::FromBoolean(AValue != 0)
                                                                     : TNativeValue::FromInteger(AValue));
}

String TCVNDesignExternalProperty::GetStrValue(TNativeObject* AInstance) const
{
    const TNativeValue value = FPropInfo->GetValue(Receiver(AInstance));
    if (FDataType != ddtSet)
        return value.AsString();
    // A set holds its members as bits, member 0 in bit 0.
    const uint64_t bits = static_cast<uint64_t>(value.AsInteger());
    String text = u"[";
    // For members A, B and C, the value 5 has bits 0 and 2 set and gives "[A,C]". A bit without a
    // name is written as its number, which SetStrValue can read back.
    for (int32_t i = 0; i < 64; ++i)
        if (bits & (uint64_t(1) << i)) {
            // The text starts out as the bracket alone, so a length above 1 means that a member is
            // already there and a comma is due.
            if (text.size() > 1)
                text += u",";
            const String name = GetEnumName(i);
            text += name.empty() ? IntToStr(i) : name;
        }
    return text + u"]";
}

// The reverse of GetStrValue: "[A, C]" gives bit 0 and bit 2, hence 5. The whole text is parsed
// before the single write at the end, so an invalid member throws with the property unchanged.
void TCVNDesignExternalProperty::SetStrValue(TNativeObject* AInstance, std::u16string_view AValue) const
{
    if (FDataType != ddtSet) {
        FPropInfo->SetValue(Receiver(AInstance), TNativeValue::FromString(String(AValue)));
        return;
    }
    const String trimmed = TrimText(AValue);
    std::u16string_view text = trimmed;
    // Each bracket is optional by itself, so "A,C" reads the same as "[A,C]".
    if (!text.empty() && text.front() == u'[')
        text.remove_prefix(1);
    if (!text.empty() && text.back() == u']')
        text.remove_suffix(1);
    uint64_t bits = 0;
    while (!text.empty()) {
        const size_t comma = text.find(u',');
        const String item = TrimText(text.substr(0, comma));
        // Without another comma the item above took all the rest, and the empty view ends the
        // loop.
        text = comma == std::u16string_view::npos ? std::u16string_view() : text.substr(comma + 1);
        // Empty items are ignored: "A,,C" equals "A,C", and "[]" writes 0, the empty set.
        if (item.empty())
            continue;
        int64_t ordinal = GetEnumValue(item);
        // A name has precedence over a number. After a failed parse the ordinal is set to -1
        // again, so that whatever the parser left in it is not used.
        if (ordinal < 0 && !TryParseInteger(item, ordinal))
            ordinal = -1;
        // Member numbers index the bits of a 64-bit mask; shifting by 64 or more would be
        // undefined.
        if (ordinal < 0 || ordinal > 63)
            throw EReflectionError(FormatMessageParams(u"Invalid set member %s", {item}));
        bits |= uint64_t(1) << ordinal;
    }
    // The cast keeps the bit pattern, so a set containing member 63 is passed on as a negative
    // integer.
    FPropInfo->SetValue(Receiver(AInstance), TNativeValue::FromInteger(static_cast<int64_t>(bits)));
}

TNativeValue TCVNDesignExternalProperty::GetVarValue(TNativeObject* AInstance) const
{
    return FPropInfo->GetValue(Receiver(AInstance));
}

void TCVNDesignExternalProperty::SetVarValue(TNativeObject* AInstance, const TNativeValue& AValue) const
{
    FPropInfo->SetValue(Receiver(AInstance), AValue);
}

bool TCVNDesignExternalProperty::EqualTo(const TCVNDesignExternalProperty& AProperty) const
{
    // Types are compared by identity, not by name, and the owning class plays no part: the same
    // property reached through two classes counts as equal.
    return FTypeData == AProperty.FTypeData && SameText(FName, AProperty.FName);
}

bool TCVNDesignExternalProperty::IsDefault(TNativeObject* AInstance) const
{
    // A null instance, or one that is no TCVNInterfaceObject, fails the cast and is reported as
    // not default.
    const auto* object = dynamic_cast<const TCVNInterfaceObject*>(AInstance);
    return object != nullptr && object->IsPropertyDefault(FName);
}

void TCVNDesignExternalProperty::SetToDefault(TNativeObject* AInstance) const
{
    if (auto* object = dynamic_cast<TCVNInterfaceObject*>(AInstance))
        object->SetToDefault();
}

String TCVNDesignExternalProperty::GetDescription(TNativeObject* AInstance) const
{
    const auto* object = dynamic_cast<const TCVNInterfaceObject*>(AInstance);
    // Objects that are not interface objects, and null, have an empty description.
    return object != nullptr ? object->GetPropertyDescription(FName) : String();
}

// ---- TCVNDesignExternalProperties -----------------------------------------------------------------------------------

TCVNDesignExternalProperties::TCVNDesignExternalProperties(TCVNLibraryDesignEnvironment* AEnvironment,
                                                           const TNativeClassType* AClassType)
    : FClassType(AClassType)
{
    // The class's own properties come first, so a redeclared name keeps the descendant's.
    for (const TNativeProperty* property : AClassType->GetProperties(false)) {
        if (property->Visibility != nvPublished)
            continue;
        // The first entry of a name wins, so this depends on the order in which GetProperties
        // delivers them and must be done before the sort.
        const bool known = std::any_of(FProperties.begin(), FProperties.end(),
                                       [&](const auto& AEntry) { return SameText(AEntry->Name(), property->Name); });
        // Entries are created with the class asked for, even for a property that an ancestor
        // introduced; DefinedClassName finds that ancestor.
        if (!known)
            FProperties.push_back(std::make_unique<TCVNDesignExternalProperty>(AEnvironment, AClassType, property));
    }
    // Find searches by halves and depends on this order, so the list must not be appended to
    // afterwards without sorting again.
    std::stable_sort(FProperties.begin(), FProperties.end(),
                     [](const auto& A, const auto& B) { return CompareText(A->Name(), B->Name()) < 0; });
}

TCVNDesignExternalProperty* TCVNDesignExternalProperties::Find(std::u16string_view AName) const
{
    // Gives the first entry not less than AName, which may be a different name or the end, hence
    // both tests below. The pointer returned still belongs to the list.
    auto it = std::lower_bound(FProperties.begin(), FProperties.end(), AName,
                               [](const auto& AEntry, std::u16string_view AKey) {
                                   // Has to be the same comparison as in the constructor's sort,
                                   // or the search could miss names that are present.
                                   return CompareText(AEntry->Name(), AKey) < 0;
                               });
    return it != FProperties.end() && SameText((*it)->Name(), AName) ? it->get() : nullptr;
}

bool TCVNDesignExternalProperties::IsDefault(TNativeObject* AInstance) const
{
    // Stops at the first property that is not at its default. An empty list counts as default,
    // whatever the instance is.
    for (const auto& property : FProperties)
        if (!property->IsDefault(AInstance))
            return false;
    return true;
}

void TCVNDesignExternalProperties::SetToDefault(TNativeObject* AInstance) const
{
    for (const auto& property : FProperties)
        property->SetToDefault(AInstance);
}
