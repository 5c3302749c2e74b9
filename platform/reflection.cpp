// Reflection of native classes: standard types, the value variant, member access with argument checks, and the
// registry of class types.
#include "platform/reflection.h"

#include <mutex>

namespace {

// Builds run-time descriptions of native types and classes and lets callers read, write and invoke
// members through stored function objects, with one variant type carrying the values. A class is
// entered in the registry by Define, after its parent, and then filled through the Add methods;
// look-ups go by C++ type identity. Member access first checks that an accessor is present and,
// where there are indexes or arguments, that their number fits, then hands over to the function
// object. Value kinds are checked when a value is read with an As method. The registry lock covers
// the class map, not the member lists of a class.
TNativeTypeRef MakeType(TNativeTypeKind AKind, std::u16string_view AName)
{
    auto type = std::make_shared<TNativeType>();
    type->Kind = AKind;
    type->Name = String(AName);
    return type;
}

[[noreturn]] void RaiseKind(const char16_t* AWanted)
{
    throw EReflectionError(FormatMessageParams(u"Invalid native value (%s expected)", {String(AWanted)}));
}

// Compares the number of values only; their kinds are not looked at here. One index given to a
// property with two index parameters raises with "1 given, 2 expected".
void CheckCount(size_t AGiven, size_t AWanted, std::u16string_view AName)
{
    if (AGiven != AWanted)
        throw EReflectionError(FormatMessageParams(u"Wrong number of arguments for %s (%s given, %s expected)",
                                                   {String(AName), IntToStr(static_cast<int64_t>(AGiven)),
                                                    IntToStr(static_cast<int64_t>(AWanted))}));
}

[[noreturn]] void RaiseNoAccessor(std::u16string_view AName, const char16_t* AWhat)
{
    throw EReflectionError(FormatMessageParams(u"The native member %s cannot be %s", {String(AName), String(AWhat)}));
}

// Appends borrowed pointers in declaration order. The class type keeps ownership of the members,
// so the list must not outlive it.
template <class T> void AppendMembers(std::vector<const T*>& AList, const std::vector<std::unique_ptr<T>>& AMembers)
{
    for (const auto& member : AMembers)
        AList.push_back(member.get());
}

} // namespace

// A single WideChar does not count as a string here.
bool IsStringKind(TNativeTypeKind AKind)
{
    return AKind == ntkShortString || AKind == ntkAnsiString || AKind == ntkWideString || AKind == ntkUnicodeString;
}

// ---- Standard types -------------------------------------------------------------------------------------------------

namespace NativeTypes {

// The descriptor is built on the first call and shared from then on, so repeated calls give the
// same pointer. Initialization of a function-local static is thread-safe, so no lock is needed.
// The other parameterless functions of this namespace work the same way.
TNativeTypeRef Integer()
{
    static const TNativeTypeRef type = MakeType(ntkInteger, u"Integer");
    return type;
}

TNativeTypeRef Int64()
{
    static const TNativeTypeRef type = MakeType(ntkInt64, u"Int64");
    return type;
}

TNativeTypeRef WideChar()
{
    static const TNativeTypeRef type = MakeType(ntkWideChar, u"WideChar");
    return type;
}

// Boolean is described as an enumeration whose names stand at their ordinals, False at 0 and True
// at 1. IsBoolean tells it apart from other enumerations with two names.
TNativeTypeRef Boolean()
{
    static const TNativeTypeRef type = [] {
        auto result = std::make_shared<TNativeType>();
        result->Kind = ntkEnumeration;
        result->Name = u"Boolean";
        result->EnumNames = {u"False", u"True"};
        result->IsBoolean = true;
        return TNativeTypeRef(result);
    }();
    return type;
}

TNativeTypeRef Double()
{
    static const TNativeTypeRef type = MakeType(ntkFloat, u"Double");
    return type;
}

TNativeTypeRef UnicodeString()
{
    static const TNativeTypeRef type = MakeType(ntkUnicodeString, u"UnicodeString");
    return type;
}

TNativeTypeRef Variant()
{
    static const TNativeTypeRef type = MakeType(ntkVariant, u"Variant");
    return type;
}

TNativeTypeRef InternalInstance()
{
    // Record makes a new descriptor on each call; the static keeps this one unique.
    static const TNativeTypeRef type = Record(u"TCVNInternalInstance", 8);
    return type;
}

TNativeTypeRef InternalMethod()
{
    static const TNativeTypeRef type = Record(u"TCVNInternalMethod", 12);
    return type;
}

// Returns a new descriptor on each call, even for a name used before, so a caller that relies on
// pointer identity must keep the result. The position of a name in ANames is its index in
// EnumNames.
TNativeTypeRef Enumeration(std::u16string_view AName, TStringArray ANames)
{
    auto type = std::make_shared<TNativeType>();
    type->Kind = ntkEnumeration;
    type->Name = String(AName);
    type->EnumNames = std::move(ANames);
    return type;
}

TNativeTypeRef Record(std::u16string_view AName, size_t ASize)
{
    auto type = std::make_shared<TNativeType>();
    type->Kind = ntkRecord;
    type->Name = String(AName);
    type->RecordSize = ASize;
    return type;
}

// AClassType is stored as a plain pointer and not owned, so the class type must outlive this
// descriptor.
TNativeTypeRef ClassRef(std::u16string_view AName, const TNativeClassType* AClassType)
{
    auto type = std::make_shared<TNativeType>();
    type->Kind = ntkClassRef;
    type->Name = String(AName);
    type->ClassType = AClassType;
    return type;
}

TNativeTypeRef DynArray(std::u16string_view AName, TNativeTypeRef AElementType)
{
    auto type = std::make_shared<TNativeType>();
    type->Kind = ntkDynArray;
    type->Name = String(AName);
    type->ElementType = std::move(AElementType);
    return type;
}

TNativeTypeRef Set(std::u16string_view AName)
{
    return MakeType(ntkSet, AName);
}

} // namespace NativeTypes

// ---- TNativeValue ---------------------------------------------------------------------------------------------------

TNativeValue TNativeValue::FromBoolean(bool AValue)
{
    TNativeValue result;
    // The static type of the assigned value selects the alternative of the variant: a bool stays a
    // Boolean and does not become an Integer.
    result.FData = AValue;
    return result;
}

TNativeValue TNativeValue::FromInteger(int64_t AValue)
{
    TNativeValue result;
    result.FData = AValue;
    return result;
}

TNativeValue TNativeValue::FromFloat(double AValue)
{
    TNativeValue result;
    result.FData = AValue;
    return result;
}

TNativeValue TNativeValue::FromString(String AValue)
{
    TNativeValue result;
    result.FData = std::move(AValue);
    return result;
}

TNativeValue TNativeValue::FromObject(TNativeObject* AValue)
{
    TNativeValue result;
    // A null pointer is still stored as the object alternative, not as an empty value; AsObject
    // returns nullptr for both.
    result.FData = AValue;
    return result;
}

TNativeValue TNativeValue::FromClass(const TNativeClassType* AValue)
{
    TNativeValue result;
    result.FData = AValue;
    return result;
}

TNativeValue TNativeValue::FromBytes(TBytes AValue)
{
    TNativeValue result;
    result.FData = std::move(AValue);
    return result;
}

// Any nonzero integer is true, so -1 and 2 both are. Other kinds, an empty value included, raise.
bool TNativeValue::AsBoolean() const
{
    switch (Kind()) {
    case nvkBoolean:
        return std::get<bool>(FData);
    case nvkInteger:
        return std::get<int64_t>(FData) != 0;
    default:
        RaiseKind(u"Boolean");
    }
}

// Besides integers it accepts Booleans as 0 or 1, floats with the fraction dropped, and strings of
// exactly one character. All else raises, an empty value included.
int64_t TNativeValue::AsInteger() const
{
    switch (Kind()) {
    case nvkInteger:
        return std::get<int64_t>(FData);
    case nvkBoolean:
        return std::get<bool>(FData) ? 1 : 0;
    case nvkFloat: {
        // The upper bound is 2^63 and excluded, because the largest Int64, 2^63 - 1, has no exact
        // double. NaN fails both comparisons, so the negated test rejects it as well.
        const double value = std::get<double>(FData);
        // Only values that fit: a conversion outside the range of Int64 is undefined.
        if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
            RaiseKind(u"Integer");
        // The cast truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
        return static_cast<int64_t>(value);
    }
    case nvkString: {
        const String& text = std::get<String>(FData);
        // A string of one character stands for its character code, so "A" gives 65. Digits are not
        // parsed: "7" gives 55, while "12" and an empty string raise.
        if (text.size() == 1)
            return text[0];
        RaiseKind(u"Integer");
    }
    default:
        RaiseKind(u"Integer");
    }
}

// Integers beyond 2^53 in magnitude may be rounded: 9007199254740993 becomes 9007199254740992.
// Booleans and strings are not converted.
double TNativeValue::AsFloat() const
{
    switch (Kind()) {
    case nvkFloat:
        return std::get<double>(FData);
    case nvkInteger:
        return static_cast<double>(std::get<int64_t>(FData));
    default:
        RaiseKind(u"Double");
    }
}

// The reference points into this value, so it must not be kept after the value is destroyed or
// assigned anew. No other kind is turned into text.
const String& TNativeValue::AsString() const
{
    if (Kind() != nvkString)
        RaiseKind(u"String");
    return std::get<String>(FData);
}

TNativeObject* TNativeValue::AsObject() const
{
    // An empty value counts as a null object, while any other kind that is not an object raises.
    if (Kind() == nvkEmpty)
        return nullptr;
    if (Kind() != nvkObject)
        RaiseKind(u"Object");
    return std::get<TNativeObject*>(FData);
}

const TNativeClassType* TNativeValue::AsClass() const
{
    if (Kind() == nvkEmpty)
        return nullptr;
    if (Kind() != nvkClass)
        RaiseKind(u"Class");
    return std::get<const TNativeClassType*>(FData);
}

const TBytes& TNativeValue::AsBytes() const
{
    if (Kind() != nvkBytes)
        RaiseKind(u"Record");
    return std::get<TBytes>(FData);
}

TNativeValue TNativeValue::FromArray(std::vector<TNativeValue> AValue)
{
    TNativeValue result;
    result.FData = std::move(AValue);
    return result;
}

const std::vector<TNativeValue>& TNativeValue::AsArray() const
{
    if (Kind() != nvkArray)
        RaiseKind(u"Array");
    return std::get<std::vector<TNativeValue>>(FData);
}

TNativeValue TNativeValue::FromOpaque(TNativeOpaqueRef AValue)
{
    TNativeValue result;
    // A null reference leaves the result empty, so a value made here with the opaque kind has
    // something to point to.
    if (AValue)
        result.FData = std::move(AValue);
    return result;
}

// Unlike the other readers it returns nullptr on a wrong kind instead of raising, so a caller can
// use it as a test. The pointer is borrowed from the reference held in this value.
const TNativeOpaqueValue* TNativeValue::AsOpaque() const
{
    return Kind() == nvkOpaque ? std::get<TNativeOpaqueRef>(FData).get() : nullptr;
}

// ---- Members --------------------------------------------------------------------------------------------------------

TNativeValue TNativeProperty::GetValue(const TNativeReceiver& AReceiver) const
{
    if (!Getter)
        RaiseNoAccessor(Name, u"read");
    return Getter(AReceiver);
}

void TNativeProperty::SetValue(const TNativeReceiver& AReceiver, const TNativeValue& AValue) const
{
    if (!Setter)
        RaiseNoAccessor(Name, u"written");
    Setter(AReceiver, AValue);
}

TNativeValue TNativeIndexedProperty::GetValue(const TNativeReceiver& AReceiver,
                                              std::span<const TNativeValue> AIndexes) const
{
    if (!Getter)
        RaiseNoAccessor(Name, u"read");
    // The count is checked after the accessor, so a property without a getter is reported as
    // unreadable whatever the number of indexes.
    CheckCount(AIndexes.size(), ReadParameters.size(), Name);
    return Getter(AReceiver, AIndexes);
}

void TNativeIndexedProperty::SetValue(const TNativeReceiver& AReceiver, std::span<const TNativeValue> AIndexes,
                                      const TNativeValue& AValue) const
{
    if (!Setter)
        RaiseNoAccessor(Name, u"written");
    // Writing is checked against ReadParameters too: the new value travels separately in AValue
    // and is not counted as an index.
    CheckCount(AIndexes.size(), ReadParameters.size(), Name);
    Setter(AReceiver, AIndexes, AValue);
}

// The arguments are passed as a span of modifiable values, so whatever the invoker writes into
// them is seen by the caller.
TNativeValue TNativeMethod::Invoke(const TNativeReceiver& AReceiver, std::span<TNativeValue> AArguments) const
{
    if (!Invoker)
        RaiseNoAccessor(Name, u"invoked");
    CheckCount(AArguments.size(), Parameters.size(), Name);
    return Invoker(AReceiver, AArguments);
}

// ---- TNativeClassType -----------------------------------------------------------------------------------------------

TNativeClassType::TNativeClassType(std::u16string_view AName, std::type_index ATypeIndex,
                                   const TNativeClassType* AParent,
                                   std::function<bool(const TNativeObject*)> AIsInstance)
    : FName(AName), FTypeIndex(ATypeIndex), FParent(AParent), FIsInstance(std::move(AIsInstance))
{
    auto type = std::make_shared<TNativeType>();
    type->Kind = ntkClass;
    type->Name = FName;
    // The descriptor points back to this object, so the class type must stay at its address for as
    // long as the descriptor is used. Define meets this by holding class types through unique_ptr.
    type->ClassType = this;
    FType = type;
}

// Null is an instance of no class, and the stored predicate is never called with it.
bool TNativeClassType::IsInstance(const TNativeObject* AObject) const
{
    return AObject != nullptr && FIsInstance(AObject);
}

// Walks from this class up through its parents. A class inherits from itself in this sense; a null
// AClass gives false.
bool TNativeClassType::InheritsFrom(const TNativeClassType* AClass) const
{
    for (const TNativeClassType* type = this; type != nullptr; type = type->FParent)
        if (type == AClass)
            return true;
    return false;
}

// Each member is allocated on its own, so the returned reference and pointers already handed out
// stay valid when the vector grows. No lock is taken; filling a class must not overlap with
// reading its members on another thread.
TNativeProperty& TNativeClassType::AddProperty(TNativeProperty AProperty)
{
    FProperties.push_back(std::make_unique<TNativeProperty>(std::move(AProperty)));
    return *FProperties.back();
}

TNativeIndexedProperty& TNativeClassType::AddIndexedProperty(TNativeIndexedProperty AProperty)
{
    FIndexedProperties.push_back(std::make_unique<TNativeIndexedProperty>(std::move(AProperty)));
    return *FIndexedProperties.back();
}

TNativeMethod& TNativeClassType::AddMethod(TNativeMethod AMethod)
{
    FMethods.push_back(std::make_unique<TNativeMethod>(std::move(AMethod)));
    return *FMethods.back();
}

// Lists the members of this class first, then those of each ancestor. A property redeclared under
// the same name appears more than once, and the first match is the most derived one. With
// ADeclaredOnly the loop ends after this class.
std::vector<const TNativeProperty*> TNativeClassType::GetProperties(bool ADeclaredOnly) const
{
    std::vector<const TNativeProperty*> result;
    for (const TNativeClassType* type = this; type != nullptr; type = ADeclaredOnly ? nullptr : type->FParent)
        AppendMembers(result, type->FProperties);
    return result;
}

std::vector<const TNativeIndexedProperty*> TNativeClassType::GetIndexedProperties(bool ADeclaredOnly) const
{
    std::vector<const TNativeIndexedProperty*> result;
    for (const TNativeClassType* type = this; type != nullptr; type = ADeclaredOnly ? nullptr : type->FParent)
        AppendMembers(result, type->FIndexedProperties);
    return result;
}

std::vector<const TNativeMethod*> TNativeClassType::GetMethods(bool ADeclaredOnly) const
{
    std::vector<const TNativeMethod*> result;
    for (const TNativeClassType* type = this; type != nullptr; type = ADeclaredOnly ? nullptr : type->FParent)
        AppendMembers(result, type->FMethods);
    return result;
}

// ---- TNativeReflection ----------------------------------------------------------------------------------------------

TNativeClassType& TNativeReflection::Define(std::u16string_view AName, const std::type_info& AClass,
                                            const std::type_info* AParent,
                                            std::function<bool(const TNativeObject*)> AIsInstance)
{
    // Held exclusively from the look-up to the insertion, so two threads defining the same class
    // end up with one entry.
    std::unique_lock lock(FLock);
    auto found = FClasses.find(std::type_index(AClass));
    // A class already defined is returned as it stands; the name, parent and predicate of this
    // call are ignored.
    if (found != FClasses.end())
        return *found->second;
    const TNativeClassType* parent = nullptr;
    if (AParent != nullptr) {
        auto parentEntry = FClasses.find(std::type_index(*AParent));
        // Parents have to be defined before their descendants. The exception leaves the registry
        // unchanged, since nothing has been inserted yet.
        if (parentEntry == FClasses.end())
            throw EReflectionError(FormatMessageParams(u"The parent class of %s is not described", {String(AName)}));
        parent = parentEntry->second.get();
    }
    auto type = std::make_unique<TNativeClassType>(AName, std::type_index(AClass), parent, std::move(AIsInstance));
    // The reference is taken before the pointer is moved into the map; moving it transfers
    // ownership but leaves the object where it is.
    TNativeClassType& result = *type;
    FClasses.emplace(std::type_index(AClass), std::move(type));
    return result;
}

// Finds an exact match of the type only: a class that was not defined gives nullptr even when its
// parent was. The shared lock lets look-ups run side by side.
const TNativeClassType* TNativeReflection::FindClassType(const std::type_info& AClass) const
{
    std::shared_lock lock(FLock);
    auto found = FClasses.find(std::type_index(AClass));
    return found == FClasses.end() ? nullptr : found->second.get();
}

const TNativeClassType* TNativeReflection::ClassTypeOf(const TNativeObject* AObject) const
{
    // The null test comes first because the object is dereferenced for typeid, which yields the
    // dynamic type of a polymorphic object.
    return AObject == nullptr ? nullptr : FindClassType(typeid(*AObject));
}

TNativeReflection& SharedNativeReflection()
{
    // Created on the first call and then shared by the whole process.
    static TNativeReflection reflection;
    return reflection;
}
