// The design classes in the process's reflection registry: the element attributes (their published properties
// taken from each class's property table), the apply-properties mask, the element lists, the interface and visual
// design elements, the HTML elements and the designer, so that programs of a design application can use them.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <typeindex>

#include "design/cvnattributes.h"
#include "design/cvndesignelement.h"
#include "design/cvndesigner.h"
#include "design/cvndesignenvironment.h"
#include "design/cvndesignregister.h"
#include "design/cvnelement.h"
#include "design/cvnelementprops.h"
#include "design/cvnhtmlelements.h"
#include "webserver/cvnreflectkit.h"

namespace {

using namespace cvnreflect;

// ---- Enumerations of the attribute properties -----------------------------------------------------------------------

struct TEnumerationRow {
    // The property name alone is not enough to pick a row: "Style" with 1 member is the border
    // style and "Style" with 42 members is the animation style. An empty name marks a row that is
    // reached by its type name only.
    const char16_t* PropertyName; // the property whose table entry has this many members
    int32_t Count;
    const char16_t* TypeName;
    // The position in this list is the ordinal that crosses into programs, so the order must be
    // that of the C++ enumeration. For a row found by property name, the length must equal Count
    // as well.
    std::vector<const char16_t*> Names;
};

// The single source of enumeration names for this registry. Attribute properties find their row by
// property name and member count, while HTML elements and method parameters find it by type name.
// A member added to a C++ enumeration has to be added here too, with Count raised; otherwise the
// lookup by count misses and the property falls back to a plain integer.
const std::vector<TEnumerationRow>& EnumerationRows()
{
    static const std::vector<TEnumerationRow> rows = {
        {u"Style", 1, u"TCVNBorderStyle", {u"bsSolid"}},
        {u"GradientType", 2, u"TCVNGradientType", {u"gtLinear", u"gtRadial"}},
        {u"FillType", 2, u"TCVNFillType", {u"ftSolid", u"ftGradient"}},
        {u"PositionType", 10, u"TCVNImagePositionType",
         {u"ptSpecified", u"ptTopLeft", u"ptTopCenter", u"ptTopRight", u"ptCenterLeft", u"ptCenterCenter",
          u"ptCenterRight", u"ptBottomLeft", u"ptBottomCenter", u"ptBottomRight"}},
        {u"RepeatStyle", 4, u"TCVNImageRepeatStyle", {u"rsBoth", u"rsHorizontal", u"rsVertical", u"rsNone"}},
        {u"SizeType", 4, u"TCVNImageSizeType", {u"stNone", u"stSpecified", u"stContain", u"stCover"}},
        {u"Clip", 3, u"TCVNOrientationType", {u"otBounds", u"otBorder", u"otClient"}},
        {u"Origin", 3, u"TCVNOrientationType", {u"otBounds", u"otBorder", u"otClient"}},
        {u"GenericFamily", 5, u"TCVNGenericFontFamily",
         {u"gfSansSerif", u"gfSerif", u"gfMonospace", u"gfCursive", u"gfFantasy"}},
        {u"Alignment", 3, u"TCVNContentAlignment", {u"caLeft", u"caCenter", u"caRight"}},
        {u"Direction", 2, u"TCVNContentDirection", {u"cdLeftToRight", u"cdRightToLeft"}},
        {u"Consumption", 9, u"TCVNLayoutConsumption",
         {u"lcNone", u"lcTopLeft", u"lcTop", u"lcTopRight", u"lcLeft", u"lcRight", u"lcBottomLeft", u"lcBottom",
          u"lcBottomRight"}},
        {u"Overflow", 5, u"TCVNLayoutOverflow", {u"loNone", u"loTop", u"loLeft", u"loRight", u"loBottom"}},
        {u"Position", 14, u"TCVNLayoutPosition",
         {u"lpNone", u"lpTopLeft", u"lpTop", u"lpTopCenter", u"lpTopRight", u"lpLeft", u"lpLeftCenter", u"lpCenter",
          u"lpRight", u"lpRightCenter", u"lpBottomLeft", u"lpBottom", u"lpBottomCenter", u"lpBottomRight"}},
        {u"Stretch", 9, u"TCVNLayoutStretch",
         {u"lsNone", u"lsTopLeft", u"lsTop", u"lsTopRight", u"lsLeft", u"lsRight", u"lsBottomLeft", u"lsBottom",
          u"lsBottomRight"}},
        {u"Style", 42, u"TCVNAnimationStyle",
         {u"asNone",           u"asLinear",           u"asQuadEaseOut",      u"asQuadEaseIn",
          u"asQuadEaseInOut",  u"asQuadEaseOutIn",    u"asExpoEaseOut",      u"asExpoEaseIn",
          u"asExpoEaseInOut",  u"asExpoEaseOutIn",    u"asCubicEaseOut",     u"asCubicEaseIn",
          u"asCubicEaseInOut", u"asCubicEaseOutIn",   u"asQuartEaseOut",     u"asQuartEaseIn",
          u"asQuartEaseInOut", u"asQuartEaseOutIn",   u"asQuintEaseOut",     u"asQuintEaseIn",
          u"asQuintEaseInOut", u"asQuintEaseOutIn",   u"asCircEaseOut",      u"asCircEaseIn",
          u"asCircEaseInOut",  u"asCircEaseOutIn",    u"asSineEaseOut",      u"asSineEaseIn",
          u"asSineEaseInOut",  u"asSineEaseOutIn",    u"asElasticEaseOut",   u"asElasticEaseIn",
          u"asElasticEaseInOut", u"asElasticEaseOutIn", u"asBounceEaseOut",  u"asBounceEaseIn",
          u"asBounceEaseInOut", u"asBounceEaseOutIn", u"asBackEaseOut",      u"asBackEaseIn",
          u"asBackEaseInOut",  u"asBackEaseOutIn"}},
        // The HTML elements' enumerations (no attribute property has them).
        {u"", 0, u"THTMLFormEncoding", {u"feMultiPartFormData", u"feURLEncoded", u"feTextPlain"}},
        {u"", 0, u"THTMLFormMethod", {u"fmGet", u"fmPost", u"fmHead", u"fmPut", u"fmDelete"}},
        {u"", 0, u"TAutoCompleteType", {u"acDefault", u"acOn", u"acOff"}},
        {u"", 0, u"TTextInputType", {u"tiNone", u"tiEmail", u"tiNumber", u"tiURL"}},
        {u"", 0, u"TMediaNetworkState", {u"mnsEmpty", u"mnsIdle", u"mnsLoading", u"mnsNoSource"}},
        {u"", 0, u"TMediaPreload", {u"mplNone", u"mplMetaData", u"mplAuto"}},
        {u"", 0, u"TCanPlayMedia", {u"cpmCannot", u"cpmMaybe", u"cpmProbably"}},
        {u"", 0, u"TMediaReadyState",
         {u"mrsNothing", u"mrsMetadata", u"mrsCurrentData", u"mrsFutureData", u"mrsEnoughData"}},
    };
    return rows;
}

// One shared type object per enumeration name.
TNativeTypeRef EnumerationType(const TEnumerationRow& ARow)
{
    // The cache is keyed by type name and not by row: "Clip" and "Origin" both name
    // TCVNOrientationType, so the second one gets the type object built for the first. Rows that
    // share a type name must therefore list the same members. The map has no lock of its own; its
    // callers all run inside the one-time body of DescribeDesignClasses.
    static std::map<String, TNativeTypeRef> types;
    // Indexing creates an empty entry for a name not met before, which the test below takes as the
    // sign to build the type.
    TNativeTypeRef& type = types[ARow.TypeName];
    if (!type) {
        TStringArray names;
        for (const char16_t* name : ARow.Names)
            names.emplace_back(name);
        type = NativeTypes::Enumeration(ARow.TypeName, std::move(names));
    }
    return type;
}

TNativeTypeRef EnumerationType(const TCVNPropertyInfo& AInfo)
{
    // Both the count and the name must match. A property "Overflow" with 5 members gets
    // TCVNLayoutOverflow; if its table said 6, no row would match and it would be published as an
    // integer.
    for (const TEnumerationRow& row : EnumerationRows())
        if (row.Count == AInfo.EnumCount && AInfo.Name == row.PropertyName)
            return EnumerationType(row);
    return NativeTypes::Integer(); // an enumeration without a named type reads as its ordinal
}

TNativeTypeRef EnumerationType(std::u16string_view ATypeName)
{
    // The comparison is exact, including case, and an unknown name is not reported: it silently
    // yields the integer type. A type name given to this function must be spelled as in the rows.
    for (const TEnumerationRow& row : EnumerationRows())
        if (ATypeName == row.TypeName)
            return EnumerationType(row);
    return NativeTypes::Integer();
}

// The design lock modes as a set: member n is bit n of the integer that crosses into programs.
TNativeTypeRef LockModesType()
{
    // Built once and then shared. The set is copied into a new object so that its member names can
    // be filled in before it becomes a shared reference.
    static const TNativeTypeRef type = [] {
        auto set = std::make_shared<TNativeType>(*NativeTypes::Set(u"TCVNDesignLockModes"));
        // The order fixes the bits: dlmNoMove is bit 0 (1), dlmNoDelete is bit 2 (4), so a program
        // that passes both sends 5. LockModesOf takes its upper limit from the length of this
        // list.
        set->EnumNames = {u"dlmNoMove", u"dlmNoResize", u"dlmNoDelete", u"dlmNoInsertInto", u"dlmNoCopy",
                          u"dlmNoSelect"};
        return TNativeTypeRef(std::move(set));
    }();
    return type;
}

// Turns a program's integer into lock modes and refuses bits that have no name. With six names the
// limit is 1 shifted by 6, which is 64, so 0 to 63 pass, while 64 and negative numbers throw
// before anything is locked.
TCVNDesignLockModes LockModesOf(const TNativeValue& AValue)
{
    const int64_t value = AValue.AsInteger();
    if (value < 0 || value >= (int64_t(1) << LockModesType()->EnumNames.size()))
        throw EReflectionError(u"Invalid lock modes (" + IntToStr(value) + u")");
    return static_cast<TCVNDesignLockModes>(value);
}

// Colours are unsigned 32-bit numbers: the 64-bit integer holds every one of them.
TNativeTypeRef TypeOfProperty(TNativeReflection& AReflection, const TCVNPersistentInterfaceObject& APrototype,
                              int AIndex)
{
    // The type is decided from a prototype object and not from a live element, so it holds for
    // every instance of the class. A null result tells AddTableProperties to leave the property
    // out.
    const TCVNPropertyInfo& info = APrototype.PropertyInfo()[static_cast<size_t>(AIndex)];
    switch (info.Kind) {
    case pkInteger:
        return NativeTypes::Integer();
    case pkColor:
        // The colour 4294967295 (all 32 bits set) does not fit a signed 32-bit integer, so the
        // plain integer type would not do.
        return NativeTypes::Int64();
    case pkEnumeration:
        return EnumerationType(info);
    case pkBoolean:
        return NativeTypes::Boolean();
    case pkString:
        return NativeTypes::UnicodeString();
    case pkPart:
        // The part's class is taken from the object that the prototype really holds. It must
        // already be defined in the registry, otherwise the property has no type and is dropped;
        // this is one reason why classes are defined before members.
        if (const TNativeClassType* part = AReflection.ClassTypeOf(APrototype.GetPart(AIndex)))
            return part->Type();
        return nullptr;
    }
    return nullptr;
}

// The receiver's index of the property (tables of one family may differ in order).
int PropertyIndex(const TCVNPersistentInterfaceObject& AObject, const String& AName)
{
    // Looked up again at each access by name. An index taken from the prototype when the property
    // was described could point to another property in a descendant's table.
    const int index = AObject.FindProperty(AName);
    if (index < 0)
        throw EReflectionError(u"Unknown property " + AName);
    return index;
}

// The common getter behind the table-driven properties. It works for any attribute class, because
// the receiver's own table says what kind the value is and where it stands.
TNativeValue ReadTableProperty(const TNativeReceiver& R, const String& AName)
{
    const auto& object = Self<TCVNPersistentInterfaceObject>(R);
    const int index = PropertyIndex(object, AName);
    const TCVNPropertyInfo& info = object.PropertyInfo()[static_cast<size_t>(index)];
    const TCVNPropertyValue& value = object.GetPropertyValue(index);
    switch (info.Kind) {
    case pkBoolean:
        return Bool(value.Ordinal != 0);
    case pkString:
        return Str(value.Text);
    case pkPart:
        // A part is returned as the object itself and not as a copy, so a program that sets a
        // member of it changes the attribute that the element uses.
        return TNativeValue::FromObject(object.GetPart(index));
    default:
        // Integers, colours and enumerations are all kept in the ordinal field, so they share this
        // branch.
        return Int(value.Ordinal);
    }
}

// The counterpart of ReadTableProperty: it converts the program's value to the form that the
// property's kind needs, then hands it to SetPropertyValue. Only the field that belongs to the
// kind is filled; the other keeps its default. Parts never come here, since AddTableProperties
// gives them no setter.
void WriteTableProperty(const TNativeReceiver& R, const String& AName, const TNativeValue& AValue)
{
    auto& object = Self<TCVNPersistentInterfaceObject>(R);
    const int index = PropertyIndex(object, AName);
    const TCVNPropertyInfo& info = object.PropertyInfo()[static_cast<size_t>(index)];
    TCVNPropertyValue value;
    switch (info.Kind) {
    case pkBoolean:
        value.Ordinal = AValue.AsBoolean() ? 1 : 0;
        break;
    case pkString:
        value.Text = AValue.AsString();
        break;
    case pkEnumeration:
        // The member count from the receiver's table goes along, so that the ordinal is judged
        // against this property's own enumeration.
        value.Ordinal = Ordinal(AValue, info.EnumCount);
        break;
    case pkColor:
        // The inner cast keeps the low 32 bits and the outer one widens them without a sign. A
        // program that passes -1 therefore stores 4294967295, the same colour as all bits set, and
        // not a negative number.
        value.Ordinal = static_cast<int64_t>(static_cast<uint32_t>(AValue.AsInteger()));
        break;
    default:
        value.Ordinal = AValue.AsInt32();
        break;
    }
    object.SetPropertyValue(index, value);
}

// The published properties that the class's table adds to its parent's: scalars read and write, parts are read.
void AddTableProperties(TNativeReflection& AReflection, TNativeClassType& AClass,
                        const TCVNPersistentInterfaceObject& APrototype, const TCVNPersistentInterfaceObject* AParent)
{
    // Runs once for each attribute class that has a prototype. The registry resolves inherited
    // members through the parent class, so only the difference between the two tables is declared
    // here.
    const auto info = APrototype.PropertyInfo();
    for (size_t i = 0; i < info.size(); ++i) {
        const String name(info[i].Name);
        // Compared by name, since the two tables may be ordered differently. Without a parent
        // prototype nothing is skipped, and the class declares its whole table.
        if (AParent != nullptr && AParent->FindProperty(name) >= 0)
            continue;
        TNativeTypeRef type = TypeOfProperty(AReflection, APrototype, static_cast<int>(i));
        // A part whose class is unknown to the registry has no type that programs could use, so
        // the property is left out without an error.
        if (!type)
            continue;
        // Stays empty for a part, which makes the property read-only: the part cannot be
        // exchanged, but its own members can still be written.
        TNativeSetter setter;
        if (info[i].Kind != pkPart)
            setter = [name](const TNativeReceiver& R, const TNativeValue& V) { WriteTableProperty(R, name, V); };
        // The closures hold their own copy of the name and nothing of the prototype, which is
        // destroyed when the description is finished.
        Property(AClass, name, std::move(type), [name](const TNativeReceiver& R) { return ReadTableProperty(R, name); },
                 std::move(setter));
    }
}

// ---- The attribute classes ------------------------------------------------------------------------------------------

// One class: its name, how to make a prototype (nullptr for the root), and its parent's C++ class.
struct TAttributeRow {
    // Also the key under which the prototype is stored, and what FindDesignClass returns for the
    // name.
    const std::type_info* Class;
    const char16_t* Name;
    const std::type_info* Parent;
    // Empty for a class that cannot be instantiated. Such a class gets no table properties of its
    // own; its descendants declare them instead.
    std::function<std::unique_ptr<TCVNPersistentInterfaceObject>()> Make;
    // Wraps the DefineClass call, whose template argument would otherwise be lost once the rows
    // stand together in one vector of a single type.
    std::function<TNativeClassType&(TNativeReflection&)> Define;
};

// Builds the row for class T below TParent. Everything that depends on the static types is
// captured here as type information or as a function, so the loops in DescribeDesignClasses can
// treat the rows alike.
template <class T, class TParent> TAttributeRow Attribute(const char16_t* AName)
{
    TAttributeRow row;
    row.Class = &typeid(T);
    row.Name = AName;
    row.Parent = &typeid(TParent);
    // Decided at compile time, because the expression that creates a T would not compile for an
    // abstract class.
    if constexpr (!std::is_abstract_v<T>)
        row.Make = [] { return std::unique_ptr<TCVNPersistentInterfaceObject>(new T(nullptr)); };
    // Captures only the pointer to the name, so AName must be a string that lives as long as the
    // program, as the literals in AttributeRows do.
    row.Define = [AName](TNativeReflection& R) -> TNativeClassType& {
        return R.DefineClass<T>(AName, &typeid(TParent));
    };
    return row;
}

// The order matters in two ways. A class stands below its parent, so that the parent is defined
// first: TCVNAnimation comes before TCVNOpacityAnimation, and that before TCVNVisibleAnimation.
// The first row must stay TCVNElementAttribute, because DescribeDesignClasses passes the first
// description as the one that gets Assign.
const std::vector<TAttributeRow>& AttributeRows()
{
    static const std::vector<TAttributeRow> rows = {
        Attribute<TCVNElementAttribute, TCVNPersistentInterfaceObject>(u"TCVNElementAttribute"),
        Attribute<TCVNBoundingAttribute, TCVNElementAttribute>(u"TCVNBoundingAttribute"),
        Attribute<TCVNAutoSize, TCVNElementAttribute>(u"TCVNAutoSize"),
        Attribute<TCVNMargins, TCVNBoundingAttribute>(u"TCVNMargins"),
        Attribute<TCVNPadding, TCVNBoundingAttribute>(u"TCVNPadding"),
        Attribute<TCVNBorderSide, TCVNElementAttribute>(u"TCVNBorderSide"),
        Attribute<TCVNCorner, TCVNElementAttribute>(u"TCVNCorner"),
        Attribute<TCVNBorder, TCVNElementAttribute>(u"TCVNBorder"),
        Attribute<TCVNConstraint, TCVNElementAttribute>(u"TCVNConstraint"),
        Attribute<TCVNConstraints, TCVNElementAttribute>(u"TCVNConstraints"),
        Attribute<TCVNCorners, TCVNElementAttribute>(u"TCVNCorners"),
        Attribute<TCVNFormat, TCVNElementAttribute>(u"TCVNFormat"),
        Attribute<TCVNFontStyle, TCVNElementAttribute>(u"TCVNFontStyle"),
        Attribute<TCVNFont, TCVNElementAttribute>(u"TCVNFont"),
        Attribute<TCVNLayout, TCVNElementAttribute>(u"TCVNLayout"),
        Attribute<TCVNGradientColorStop, TCVNElementAttribute>(u"TCVNGradientColorStop"),
        Attribute<TCVNGradientColorStops, TCVNElementAttribute>(u"TCVNGradientColorStops"),
        Attribute<TCVNGradient, TCVNElementAttribute>(u"TCVNGradient"),
        Attribute<TCVNBackgroundImage, TCVNElementAttribute>(u"TCVNBackgroundImage"),
        Attribute<TCVNFill, TCVNElementAttribute>(u"TCVNFill"),
        Attribute<TCVNBackground, TCVNElementAttribute>(u"TCVNBackground"),
        Attribute<TCVNShadow, TCVNElementAttribute>(u"TCVNShadow"),
        Attribute<TCVNInsetShadow, TCVNShadow>(u"TCVNInsetShadow"),
        Attribute<TCVNOutsetShadow, TCVNShadow>(u"TCVNOutsetShadow"),
        Attribute<TCVNAnimation, TCVNElementAttribute>(u"TCVNAnimation"),
        Attribute<TCVNLeftAnimation, TCVNAnimation>(u"TCVNLeftAnimation"),
        Attribute<TCVNTopAnimation, TCVNAnimation>(u"TCVNTopAnimation"),
        Attribute<TCVNWidthAnimation, TCVNAnimation>(u"TCVNWidthAnimation"),
        Attribute<TCVNHeightAnimation, TCVNAnimation>(u"TCVNHeightAnimation"),
        Attribute<TCVNOpacityAnimation, TCVNAnimation>(u"TCVNOpacityAnimation"),
        Attribute<TCVNVisibleAnimation, TCVNOpacityAnimation>(u"TCVNVisibleAnimation"),
        Attribute<TCVNFontSizeAnimation, TCVNAnimation>(u"TCVNFontSizeAnimation"),
        Attribute<TCVNAnimations, TCVNElementAttribute>(u"TCVNAnimations"),
        Attribute<TCVNElementProperties, TCVNPersistentInterfaceObject>(u"TCVNElementProperties"),
    };
    return rows;
}

// ---- Hand-written members -------------------------------------------------------------------------------------------

TNativeValue Object(TNativeObject* AObject) { return TNativeValue::FromObject(AObject); }

// Values of the member functions' types as the registry carries them.
inline TNativeValue ToNative(int32_t AValue) { return Int(AValue); }
// Member picks among these overloads by the getter's result type, so a getter that returns a
// Boolean is carried as a Boolean and not as a number.
inline TNativeValue ToNative(bool AValue) { return Bool(AValue); }
inline TNativeValue ToNative(double AValue) { return TNativeValue::FromFloat(AValue); }
inline TNativeValue ToNative(const String& AValue) { return Str(AValue); }

// Declared without a general definition: a setter whose parameter type has no specialization below
// fails at link time instead of converting wrongly.
template <class TArg> TArg FromNative(const TNativeValue& AValue);
template <> int32_t FromNative<int32_t>(const TNativeValue& AValue) { return AValue.AsInt32(); }
template <> bool FromNative<bool>(const TNativeValue& AValue) { return AValue.AsBoolean(); }
template <> double FromNative<double>(const TNativeValue& AValue) { return AValue.AsFloat(); }
template <> std::u16string_view FromNative<std::u16string_view>(const TNativeValue& AValue)
{
    return AValue.AsString();
}
template <> String FromNative<String>(const TNativeValue& AValue) { return AValue.AsString(); }

// The type that a property is declared with, matching the conversions above. Whatever is not an
// int32_t, a bool or a double is declared as a string, so an enumeration must go through
// ElementEnumeration and not through Member.
template <class TValue> TNativeTypeRef NativeTypeFor()
{
    if constexpr (std::is_same_v<TValue, int32_t>)
        return NativeTypes::Integer();
    else if constexpr (std::is_same_v<TValue, bool>)
        return NativeTypes::Boolean();
    else if constexpr (std::is_same_v<TValue, double>)
        return NativeTypes::Double();
    else
        return NativeTypes::UnicodeString();
}

// A published property read through a member function and, given a setter, written through another.
template <class T, class TGet, class TSet = TGet>
void Member(TNativeClassType& AClass, std::u16string_view AName, TGet (T::*AGet)() const,
            void (T::*ASet)(TSet) = nullptr)
{
    // Without ASet the setter stays empty and the property is read-only. TSet is a template
    // parameter of its own because a setter may take its value in another form than the getter
    // returns it; when no setter is given it falls back to TGet.
    TNativeSetter setter;
    if (ASet != nullptr)
        setter = [ASet](const TNativeReceiver& R, const TNativeValue& V) {
            (Self<T>(R).*ASet)(FromNative<std::decay_t<TSet>>(V));
        };
    Property(
        AClass, AName, NativeTypeFor<std::decay_t<TGet>>(),
        [AGet](const TNativeReceiver& R) { return ToNative((Self<T>(R).*AGet)()); }, std::move(setter));
}

// An enumerated property of one of the HTML elements' enumerations.
template <class T, class TEnum>
void ElementEnumeration(TNativeClassType& AClass, std::u16string_view AName, std::u16string_view ATypeName,
                        TEnum (T::*AGet)() const, void (T::*ASet)(TEnum) = nullptr)
{
    // Resolved once while describing, not at each access. The closures keep only the member count.
    const TNativeTypeRef type = EnumerationType(ATypeName);
    // The limit for writes comes from the list of names: THTMLFormMethod has five, so its ordinals
    // run from 0 to 4. A C++ member without a name in the row would lie outside that limit.
    const int64_t count = static_cast<int64_t>(type->EnumNames.size());
    TNativeSetter setter;
    if (ASet != nullptr)
        setter = [ASet, count](const TNativeReceiver& R, const TNativeValue& V) {
            (Self<T>(R).*ASet)(static_cast<TEnum>(Ordinal(V, count)));
        };
    Property(
        AClass, AName, type, [AGet](const TNativeReceiver& R) { return Int((Self<T>(R).*AGet)()); }, std::move(setter));
}

template <class TPart>
void ElementPart(TNativeReflection& AReflection, TNativeClassType& AClass, std::u16string_view AName,
                 TPart* (TCVNInterfaceElement::*AGet)() const)
{
    // Publishes an attribute that the element owns, such as its font or border. There is only a
    // getter, so a program changes the part's members or uses Assign but cannot put another object
    // in its place.
    Getter(AClass, AName, ClassTypeRef(AReflection, typeid(TPart)),
           [AGet](const TNativeReceiver& R) { return Object((Self<TCVNInterfaceElement>(R).*AGet)()); });
}

// The empty value that a procedure hands back, since the registry's method callbacks return a
// value in either case.
TNativeValue NoResult() { return TNativeValue(); }

// A method without parameters or result.
template <class T> void Procedure(TNativeClassType& AClass, std::u16string_view AName, void (T::*AMethod)())
{
    // The member function pointer is captured by value, so the closure depends on nothing but the
    // receiver it is called with.
    Method(AClass, AName, nmkProcedure, nullptr, {}, [AMethod](const TNativeReceiver& R, std::span<TNativeValue>) {
        (Self<T>(R).*AMethod)();
        return NoResult();
    });
}

// The environment of an element's designer, which library code reaches the element through.
TCVNDesignEnvironment* RequiredEnvironment(const TCVNVisualDesignElement& AElement)
{
    // An element without a designer and a designer without an environment end in the same null
    // pointer, and so in the same exception. Properties that carry library instances need the
    // environment for both directions, since only it can translate between the program's instance
    // and the designer's.
    TCVNDesignEnvironment* environment = AElement.Designer() ? AElement.Designer()->Environment() : nullptr;
    if (environment == nullptr)
        throw Exception(u"Environment not set for the designer");
    return environment;
}

// The members are put on the class passed in, TCVNInterfaceElements, although the callbacks work
// on its base class. The base list itself is defined without these members.
void DescribeElementLists(TNativeReflection& AReflection, TNativeClassType& AList)
{
    const TNativeTypeRef element = ClassTypeRef(AReflection, typeid(TCVNInterfaceElement));
    Getter(AList, u"Count", NativeTypes::Integer(),
           [](const TNativeReceiver& R) { return Int(Self<TCVNInterfaceElementsList>(R).Count()); });
    Indexed(AList, u"Items", element, Param(u"Index", NativeTypes::Integer()),
            [](const TNativeReceiver& R, const TNativeValue& AIndex) {
                const auto& list = Self<TCVNInterfaceElementsList>(R);
                // The count is read at the moment of the access, so the index is judged against
                // the list as it is now and not as it was when described.
                return Object(list.GetElement(ListIndex(AIndex, list.Count())));
            });
    Method(AList, u"InitializeControllerInterfaces", nmkProcedure, nullptr, {Param(u"ANamed", NativeTypes::Boolean())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               Self<TCVNInterfaceElementsList>(R).InitializeControllerInterfaces(A[0].AsBoolean());
               return NoResult();
           });
}

void DescribeInterfaceElement(TNativeReflection& AReflection, TNativeClassType& AClass)
{
    using E = TCVNInterfaceElement;
    // A reference to the class being described, which is possible because the class was defined
    // before its members are added.
    const TNativeTypeRef element = ClassTypeRef(AReflection, typeid(E));
    Property(
        AClass, u"Name", NativeTypes::UnicodeString(), [](const TNativeReceiver& R) { return Str(Self<E>(R).Name()); },
        [](const TNativeReceiver& R, const TNativeValue& V) { Self<E>(R).SetName(V.AsString()); });
    Property(
        AClass, u"Parent", element, [](const TNativeReceiver& R) { return Object(Self<E>(R).Parent()); },
        [](const TNativeReceiver& R, const TNativeValue& V) {
            // The object is kept beside the result of the cast so that nil and an object of
            // another class can be told apart. Nil goes on to SetParent as a null pointer;
            // anything that is not an element throws. With the cast alone, a wrong object would
            // look like nil.
            TNativeObject* parent = V.AsObject();
            auto* value = dynamic_cast<E*>(parent);
            if (parent != nullptr && value == nullptr)
                throw EReflectionError(u"Invalid external instance reference");
            Self<E>(R).SetParent(value);
        });
    Getter(AClass, u"Elements", ClassTypeRef(AReflection, typeid(TCVNInterfaceElements)),
           [](const TNativeReceiver& R) { return Object(Self<E>(R).Elements()); });
    Property(
        AClass, u"Content", NativeTypes::UnicodeString(),
        [](const TNativeReceiver& R) { return Str(Self<E>(R).Content()); },
        [](const TNativeReceiver& R, const TNativeValue& V) { Self<E>(R).SetContent(V.AsString()); });
    Property(
        AClass, u"Hint", NativeTypes::UnicodeString(), [](const TNativeReceiver& R) { return Str(Self<E>(R).Hint()); },
        [](const TNativeReceiver& R, const TNativeValue& V) { Self<E>(R).SetHint(V.AsString()); });
    Member<E>(AClass, u"Left", &E::Left, &E::SetLeft);
    Member<E>(AClass, u"Top", &E::Top, &E::SetTop);
    Member<E>(AClass, u"Width", &E::Width, &E::SetWidth);
    Member<E>(AClass, u"Height", &E::Height, &E::SetHeight);
    Member<E>(AClass, u"DisplayIndex", &E::DisplayIndex, &E::SetDisplayIndex);
    Member<E>(AClass, u"LayoutIndex", &E::LayoutIndex, &E::SetLayoutIndex);
    Member<E>(AClass, u"TabIndex", &E::TabIndex, &E::SetTabIndex);
    Member<E>(AClass, u"Opacity", &E::Opacity, &E::SetOpacity);
    Member<E>(AClass, u"Scale", &E::Scale, &E::SetScale);
    Member<E>(AClass, u"Visible", &E::Visible, &E::SetVisible);
    Member<E>(AClass, u"Enabled", &E::Enabled, &E::SetEnabled);
    Member<E>(AClass, u"AlwaysOnTop", &E::AlwaysOnTop, &E::SetAlwaysOnTop);
    Member<E>(AClass, u"TabEnabled", &E::TabEnabled, &E::SetTabEnabled);
    Member<E>(AClass, u"HTMLContentEnabled", &E::HTMLContentEnabled, &E::SetHTMLContentEnabled);
    // The client size is offered without a setter; programs change it only through other
    // properties of the element.
    Getter(AClass, u"ClientWidth", NativeTypes::Integer(),
           [](const TNativeReceiver& R) { return Int(Self<E>(R).ClientWidth()); });
    Getter(AClass, u"ClientHeight", NativeTypes::Integer(),
           [](const TNativeReceiver& R) { return Int(Self<E>(R).ClientHeight()); });
    // From here the element's attributes. Each class named in these lines has a row in
    // AttributeRows; a new attribute needs its row there before it can be published here.
    ElementPart<TCVNElementProperties>(AReflection, AClass, u"ApplyProperties", &E::ApplyProperties);
    ElementPart<TCVNAnimations>(AReflection, AClass, u"Animations", &E::Animations);
    ElementPart<TCVNAutoSize>(AReflection, AClass, u"AutoSize", &E::AutoSize);
    ElementPart<TCVNBackground>(AReflection, AClass, u"Background", &E::Background);
    ElementPart<TCVNBorder>(AReflection, AClass, u"Border", &E::Border);
    ElementPart<TCVNConstraints>(AReflection, AClass, u"Constraints", &E::Constraints);
    ElementPart<TCVNCorners>(AReflection, AClass, u"Corners", &E::Corners);
    ElementPart<TCVNFont>(AReflection, AClass, u"Font", &E::Font);
    ElementPart<TCVNFormat>(AReflection, AClass, u"Format", &E::Format);
    ElementPart<TCVNLayout>(AReflection, AClass, u"Layout", &E::Layout);
    ElementPart<TCVNMargins>(AReflection, AClass, u"Margins", &E::Margins);
    ElementPart<TCVNPadding>(AReflection, AClass, u"Padding", &E::Padding);
    ElementPart<TCVNInsetShadow>(AReflection, AClass, u"InsetShadow", &E::InsetShadow);
    ElementPart<TCVNOutsetShadow>(AReflection, AClass, u"OutsetShadow", &E::OutsetShadow);

    // Plain methods without parameters, forwarded directly to the element. FindByName below needs
    // a closure of its own because it takes an argument and returns an element.
    Procedure<E>(AClass, u"BeginUpdate", &E::BeginUpdate);
    Procedure<E>(AClass, u"EndUpdate", &E::EndUpdate);
    Procedure<E>(AClass, u"Show", &E::Show);
    Procedure<E>(AClass, u"Hide", &E::Hide);
    Procedure<E>(AClass, u"BringToFront", &E::BringToFront);
    Procedure<E>(AClass, u"SendToBack", &E::SendToBack);
    Procedure<E>(AClass, u"DefineLayout", &E::DefineLayout);
    Method(AClass, u"FindByName", nmkFunction, element, {Param(u"AName", NativeTypes::UnicodeString())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               return Object(Self<E>(R).FindByName(A[0].AsString()));
           });
}

// The design state of a visual design element and the parameters of the event being dispatched to its controller.
void DescribeVisualDesignElement(TNativeReflection& AReflection, TNativeClassType& AClass)
{
    using V = TCVNVisualDesignElement;
    const TNativeTypeRef visual = ClassTypeRef(AReflection, typeid(V));
    // These lines have no setter: what the element is, and the modifier keys, button and position
    // of the current event, can only be read by a program.
    Member<V>(AClass, u"TagName", &V::TagName);
    Member<V>(AClass, u"ControllerName", &V::ControllerName);
    Member<V>(AClass, u"IsControl", &V::IsControl);
    Member<V>(AClass, u"IsController", &V::IsController);
    Member<V>(AClass, u"AltKey", &V::AltKey);
    Member<V>(AClass, u"CtrlKey", &V::CtrlKey);
    Member<V>(AClass, u"ShiftKey", &V::ShiftKey);
    Member<V>(AClass, u"Button", &V::Button);
    Member<V>(AClass, u"EventX", &V::EventX);
    Member<V>(AClass, u"EventY", &V::EventY);
    Member<V>(AClass, u"FireEvents", &V::FireEvents, &V::SetFireEvents);
    Member<V>(AClass, u"ScrollEnabled", &V::ScrollEnabled, &V::SetScrollEnabled);
    Member<V>(AClass, u"ScrollLeft", &V::ScrollLeft, &V::SetScrollLeft);
    Member<V>(AClass, u"ScrollTop", &V::ScrollTop, &V::SetScrollTop);
    // Unlike the other event values, the key code and the wheel delta can be written, so a handler
    // in the library can change what the designer sees in the element afterwards.
    Member<V>(AClass, u"KeyCode", &V::KeyCode, &V::SetKeyCode);
    Member<V>(AClass, u"WheelDelta", &V::WheelDelta, &V::SetWheelDelta);
    Property(
        AClass, u"ComposedValue", NativeTypes::UnicodeString(),
        [](const TNativeReceiver& R) { return Str(Self<V>(R).ComposedValue()); },
        [](const TNativeReceiver& R, const TNativeValue& AValue) { Self<V>(R).SetComposedValue(AValue.AsString()); });
    // Reading gives the bits as an integer; writing passes through LockModesOf, so an integer with
    // an unnamed bit throws and the element keeps its modes.
    Property(
        AClass, u"LockModes", LockModesType(), [](const TNativeReceiver& R) { return Int(Self<V>(R).LockModes()); },
        [](const TNativeReceiver& R, const TNativeValue& AValue) { Self<V>(R).SetLockModes(LockModesOf(AValue)); });
    // The library binds its component to the element by writing it here (nil unbinds); the designer's environment
    // turns the instance of the program into the designer's and back.
    Property(
        AClass, u"Controller", NativeTypes::InternalInstance(),
        [](const TNativeReceiver& R) {
            // Reading needs the environment even when no controller is bound, because the
            // translation of the empty value is the environment's work too.
            V& self = Self<V>(R);
            return RequiredEnvironment(self)->InstanceToNative(self.ControllerValue());
        },
        [](const TNativeReceiver& R, const TNativeValue& AValue) {
            V& self = Self<V>(R);
            // The environment is fetched before SetController is called, so an element whose
            // designer has no environment throws and its present controller stays bound. This
            // applies to writing nil as well.
            self.SetController(RequiredEnvironment(self)->NativeToInstance(AValue));
        });
    Getter(AClass, u"ControllerElement", visual,
           [](const TNativeReceiver& R) { return Object(Self<V>(R).ControllerElement()); });
    Getter(AClass, u"NamedControllerElement", visual,
           [](const TNativeReceiver& R) { return Object(Self<V>(R).NamedControllerElement()); });
    Method(AClass, u"ScrollBy", nmkProcedure, nullptr,
           {Param(u"AX", NativeTypes::Integer()), Param(u"AY", NativeTypes::Integer())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               Self<V>(R).ScrollBy(A[0].AsInt32(), A[1].AsInt32());
               return NoResult();
           });
}

// The description of a class defined before (defining it again answers the first description).
template <class T> TNativeClassType& Described(TNativeReflection& AReflection)
{
    // The empty name and the missing parent are harmless only because the class already exists.
    // Called for a class that DescribeDesignClasses has not defined yet, this would be its first
    // definition, without a name or a parent.
    return AReflection.DefineClass<T>(u"", nullptr);
}

// Operations of the browser elements that do nothing at design time (navigation, submission, playback, editing):
// each takes its parameters (a string, or the one Boolean of LineBreak) and returns nothing.
void DesignNoOps(TNativeClassType& AClass, std::initializer_list<std::u16string_view> ANames,
                 std::vector<TNativeParameter> AParameters = {})
{
    // The parameters are given to each method in the list, so one call can only declare methods of
    // the same signature; those that differ need a call of their own. The callbacks do not look at
    // the receiver or the arguments.
    for (std::u16string_view name : ANames)
        Method(AClass, name, nmkProcedure, nullptr, AParameters,
               [](const TNativeReceiver&, std::span<TNativeValue>) { return TNativeValue(); });
}

// The HTML elements keep the properties of their browser elements for library code; nothing acts on them.
void DescribeHTMLElements(TNativeReflection& AReflection)
{
    // The methods come first and the properties further down, so a class may be fetched twice in
    // this function; both times it is the same description. Classes without members of their own,
    // such as TCVNDivElement, are not mentioned.
    DesignNoOps(Described<TCVNLinkElement>(AReflection), {u"OpenURL"});
    DesignNoOps(Described<TCVNFormElement>(AReflection), {u"Reset", u"Submit"});
    DesignNoOps(Described<TCVNInputElement>(AReflection), {u"SelectAll", u"SelectNone"});
    DesignNoOps(Described<TCVNFileInputElement>(AReflection), {u"Click"});
    DesignNoOps(Described<TCVNWebElement>(AReflection), {u"Refresh"});
    DesignNoOps(Described<TCVNFrameElement>(AReflection), {u"Print"});
    {
        TNativeClassType& media = Described<TCVNMediaElement>(AReflection);
        DesignNoOps(media, {u"Play", u"Pause"});
        // Not a no-op like its neighbours, since a caller expects an answer. The MIME type is not
        // examined, and every question gets ordinal 0, the first name in the TCanPlayMedia row.
        Method(media, u"CanPlayMedia", nmkFunction, EnumerationType(u"TCanPlayMedia"),
               {Param(u"MIMEType", NativeTypes::UnicodeString())},
               [](const TNativeReceiver&, std::span<TNativeValue>) { return Int(0); }); // cpmCannot
    }
    {
        TNativeClassType& editor = Described<TCVNHTMLEditorElement>(AReflection);
        DesignNoOps(editor, {u"SaveSelection", u"RestoreSelection", u"RemoveSelection", u"SelectAll", u"SelectNone",
                             u"Copy", u"Cut", u"Delete", u"Paste", u"Indent", u"UnIndent", u"FormatBold",
                             u"FormatHorizontalRule", u"FormatOrderedList", u"FormatUnOrderedList",
                             u"FormatParagraph", u"RemoveFormat", u"RemoveLink", u"Redo", u"Undo"});
        DesignNoOps(editor, {u"InsertContent", u"ReplaceSelection"}, {Param(u"Value", NativeTypes::UnicodeString())});
        // The parameter is a single wide character, so this cannot share the call above, which
        // declares a string.
        DesignNoOps(editor, {u"Character"}, {Param(u"AChar", NativeTypes::WideChar())});
        DesignNoOps(editor, {u"LineBreak"}, {Param(u"ASoft", NativeTypes::Boolean())});
        DesignNoOps(editor, {u"FormatLink"}, {Param(u"AURL", NativeTypes::UnicodeString())});
        DesignNoOps(editor, {u"FormatImage"}, {Param(u"AURL", NativeTypes::UnicodeString())});
    }
    {
        using T = TCVNLinkElement;
        TNativeClassType& c = Described<T>(AReflection);
        Member<T>(c, u"NewWindow", &T::NewWindow, &T::SetNewWindow);
        Member<T>(c, u"URL", &T::URL, &T::SetURL);
    }
    {
        using T = TCVNFormElement;
        TNativeClassType& c = Described<T>(AReflection);
        Member<T>(c, u"Action", &T::Action, &T::SetAction);
        // The type name given here must match a row of EnumerationRows letter for letter, and the
        // order of names there must be that of the element's C++ enumeration.
        ElementEnumeration<T>(c, u"Encoding", u"THTMLFormEncoding", &T::Encoding, &T::SetEncoding);
        ElementEnumeration<T>(c, u"Method", u"THTMLFormMethod", &T::Method, &T::SetMethod);
        Member<T>(c, u"Target", &T::Target, &T::SetTarget);
    }
    {
        using T = TCVNInputElement;
        TNativeClassType& c = Described<T>(AReflection);
        ElementEnumeration<T>(c, u"AutoComplete", u"TAutoCompleteType", &T::AutoComplete, &T::SetAutoComplete);
        Member<T>(c, u"FieldName", &T::FieldName, &T::SetFieldName);
        Member<T>(c, u"InputValue", &T::InputValue, &T::SetInputValue);
        Member<T>(c, u"MaxLength", &T::MaxLength, &T::SetMaxLength);
        Member<T>(c, u"Placeholder", &T::Placeholder, &T::SetPlaceholder);
        Member<T>(c, u"ReadOnly", &T::ReadOnly, &T::SetReadOnly);
        Member<T>(c, u"SelectionStart", &T::SelectionStart, &T::SetSelectionStart);
        Member<T>(c, u"SelectionEnd", &T::SelectionEnd, &T::SetSelectionEnd);
        Member<T>(c, u"SpellCheck", &T::SpellCheck, &T::SetSpellCheck);
    }
    {
        using T = TCVNTextInputElement;
        // Declared on the text input and not on TCVNInputElement, so the other kinds of input,
        // such as the password or file input, do not have it.
        ElementEnumeration<T>(Described<T>(AReflection), u"InputType", u"TTextInputType", &T::InputType,
                              &T::SetInputType);
    }
    {
        using T = TCVNFileInputElement;
        Member<T>(Described<T>(AReflection), u"AcceptTypes", &T::AcceptTypes, &T::SetAcceptTypes);
    }
    {
        using T = TCVNWebElement;
        TNativeClassType& c = Described<T>(AReflection);
        Member<T>(c, u"URL", &T::URL, &T::SetURL);
        // No setter is given: whether the content is loaded is the element's answer, not a
        // program's choice.
        Member<T>(c, u"Loaded", &T::Loaded);
    }
    {
        using T = TCVNImageElement;
        TNativeClassType& c = Described<T>(AReflection);
        Member<T>(c, u"ActualWidth", &T::ActualWidth);
        Member<T>(c, u"ActualHeight", &T::ActualHeight);
    }
    {
        using T = TCVNObjectElement;
        TNativeClassType& c = Described<T>(AReflection);
        Member<T>(c, u"MIMEType", &T::MIMEType, &T::SetMIMEType);
        // The string list of the library that the element keeps (nil when it has none).
        Getter(c, u"Params", NativeTypes::InternalInstance(), [](const TNativeReceiver& R) {
            T& self = Self<T>(R);
            // The element keeps the list through a smart pointer; the environment is handed the
            // bare pointer and turns it into what the program sees. As there is no setter, a
            // program fills the list it gets and cannot replace it.
            return RequiredEnvironment(self)->InstanceToNative(self.Params().get());
        });
    }
    {
        using T = TCVNFrameElement;
        TNativeClassType& c = Described<T>(AReflection);
        Member<T>(c, u"DocumentText", &T::DocumentText, &T::SetDocumentText);
        Member<T>(c, u"Scrolling", &T::Scrolling, &T::SetScrolling);
        Member<T>(c, u"TargetName", &T::TargetName, &T::SetTargetName);
    }
    {
        using T = TCVNMediaElement;
        TNativeClassType& c = Described<T>(AReflection);
        Member<T>(c, u"AutoPlay", &T::AutoPlay, &T::SetAutoPlay);
        Member<T>(c, u"Loop", &T::Loop, &T::SetLoop);
        Member<T>(c, u"Muted", &T::Muted, &T::SetMuted);
        Member<T>(c, u"ShowControls", &T::ShowControls, &T::SetShowControls);
        Member<T>(c, u"Source", &T::Source, &T::SetSource);
        Member<T>(c, u"Volume", &T::Volume, &T::SetVolume);
        Member<T>(c, u"DefaultPlaybackRate", &T::DefaultPlaybackRate, &T::SetDefaultPlaybackRate);
        Member<T>(c, u"PlaybackRate", &T::PlaybackRate, &T::SetPlaybackRate);
        ElementEnumeration<T>(c, u"Preload", u"TMediaPreload", &T::Preload, &T::SetPreload);
        // From here the playback state, which is read-only; the settings above it can be written.
        // CurrentTime has no setter either, so a program cannot seek at design time.
        Member<T>(c, u"CurrentSource", &T::CurrentSource);
        Member<T>(c, u"CurrentTime", &T::CurrentTime);
        Member<T>(c, u"Duration", &T::Duration);
        Member<T>(c, u"Ended", &T::Ended);
        Member<T>(c, u"Paused", &T::Paused);
        Member<T>(c, u"Seeking", &T::Seeking);
        ElementEnumeration<T>(c, u"NetworkState", u"TMediaNetworkState", &T::NetworkState);
        ElementEnumeration<T>(c, u"ReadyState", u"TMediaReadyState", &T::ReadyState);
    }
    {
        using T = TCVNVideoElement;
        TNativeClassType& c = Described<T>(AReflection);
        Member<T>(c, u"PosterURL", &T::PosterURL, &T::SetPosterURL);
        Member<T>(c, u"VideoWidth", &T::VideoWidth);
        Member<T>(c, u"VideoHeight", &T::VideoHeight);
    }
    {
        using T = TCVNHTMLEditorElement;
        TNativeClassType& c = Described<T>(AReflection);
        Member<T>(c, u"BackgroundColor", &T::BackgroundColor, &T::SetBackgroundColor);
        Member<T>(c, u"ForeColor", &T::ForeColor, &T::SetForeColor);
        Member<T>(c, u"BlockFormat", &T::BlockFormat, &T::SetBlockFormat);
        Member<T>(c, u"Bold", &T::Bold, &T::SetBold);
        Member<T>(c, u"CenterJustify", &T::CenterJustify, &T::SetCenterJustify);
        Member<T>(c, u"FullJustify", &T::FullJustify, &T::SetFullJustify);
        Member<T>(c, u"Italic", &T::Italic, &T::SetItalic);
        Member<T>(c, u"LeftJustify", &T::LeftJustify, &T::SetLeftJustify);
        Member<T>(c, u"RightJustify", &T::RightJustify, &T::SetRightJustify);
        Member<T>(c, u"SpellCheck", &T::SpellCheck, &T::SetSpellCheck);
        Member<T>(c, u"Strikethrough", &T::Strikethrough, &T::SetStrikethrough);
        Member<T>(c, u"Subscript", &T::Subscript, &T::SetSubscript);
        Member<T>(c, u"Superscript", &T::Superscript, &T::SetSuperscript);
        Member<T>(c, u"Underline", &T::Underline, &T::SetUnderline);
        Member<T>(c, u"FontName", &T::FontName, &T::SetFontName);
        Member<T>(c, u"FontSize", &T::FontSize, &T::SetFontSize);
        Member<T>(c, u"Source", &T::Source, &T::SetSource);
        // The only editor property without a setter; the selection itself is handled by methods
        // that do nothing here.
        Member<T>(c, u"HasSelection", &T::HasSelection);
    }
}

void DescribeAttributeMethods(TNativeReflection& AReflection, TNativeClassType& AAttribute,
                              TNativeClassType& AColorStops)
{
    // Declared on the base attribute, so the attribute classes below it inherit it.
    // TCVNElementProperties descends from TCVNPersistentInterfaceObject directly and does not get
    // it.
    Method(AAttribute, u"Assign", nmkProcedure, nullptr,
           {Param(u"AAttribute", ClassTypeRef(AReflection, typeid(TCVNElementAttribute)))},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               // Nil reaches Assign as a null pointer.
               Self<TCVNElementAttribute>(R).Assign(dynamic_cast<TCVNElementAttribute*>(A[0].AsObject()));
               return NoResult();
           });
    using S = TCVNGradientColorStops;
    // The stops are a list inside an attribute, which the property table cannot express, so the
    // count, the indexed access and the list operations are written by hand.
    Getter(AColorStops, u"Count", NativeTypes::Integer(),
           [](const TNativeReceiver& R) { return Int(Self<S>(R).Count()); });
    Indexed(AColorStops, u"ColorStops", ClassTypeRef(AReflection, typeid(TCVNGradientColorStop)),
            Param(u"AIndex", NativeTypes::Integer()), [](const TNativeReceiver& R, const TNativeValue& AIndex) {
                const auto& stops = Self<S>(R);
                return Object(stops.GetColorStop(ListIndex(AIndex, stops.Count())));
            });
    Method(AColorStops, u"Add", nmkFunction, ClassTypeRef(AReflection, typeid(TCVNGradientColorStop)), {},
           [](const TNativeReceiver& R, std::span<TNativeValue>) { return Object(Self<S>(R).Add()); });
    // The index is checked against the count at the time of the call. After a removal the later
    // stops have new positions, so a program that removes several should work from the end.
    Method(AColorStops, u"Remove", nmkProcedure, nullptr, {Param(u"Index", NativeTypes::Integer())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               auto& stops = Self<S>(R);
               stops.Remove(ListIndex(A[0], stops.Count()));
               return NoResult();
           });
    Procedure<S>(AColorStops, u"RemoveAll", &S::RemoveAll);
}

void DescribeDesigner(TNativeReflection& AReflection, TNativeClassType& AClass)
{
    using D = TCVNDesigner;
    const TNativeTypeRef visual = ClassTypeRef(AReflection, typeid(TCVNVisualDesignElement));
    Member<D>(AClass, u"Zoom", &D::Zoom, &D::SetZoom);
    Member<D>(AClass, u"Margin", &D::Margin, &D::SetMargin);
    Member<D>(AClass, u"GridXStep", &D::GridXStep, &D::SetGridXStep);
    Member<D>(AClass, u"GridYStep", &D::GridYStep, &D::SetGridYStep);
    Member<D>(AClass, u"ReadOnly", &D::ReadOnly, &D::SetReadOnly);
    Member<D>(AClass, u"GridVisible", &D::GridVisible, &D::SetGridVisible);
    Member<D>(AClass, u"SnapToGrid", &D::SnapToGrid, &D::SetSnapToGrid);
    Member<D>(AClass, u"DesigningComponents", &D::DesigningComponents, &D::SetDesigningComponents);
    // Declared as a 64-bit integer for the same reason as the colours in the attribute tables: a
    // colour with its highest bit set would be negative in a 32-bit one.
    Property(
        AClass, u"BackgroundColor", NativeTypes::Int64(),
        [](const TNativeReceiver& R) { return Int(Self<D>(R).BackgroundColor()); },
        [](const TNativeReceiver& R, const TNativeValue& V) {
            Self<D>(R).SetBackgroundColor(static_cast<TCVNColor>(V.AsInteger()));
        });
    Property(
        AClass, u"ApplicationTitle", NativeTypes::UnicodeString(),
        [](const TNativeReceiver& R) { return Str(Self<D>(R).ApplicationTitle()); },
        [](const TNativeReceiver& R, const TNativeValue& V) { Self<D>(R).SetApplicationTitle(V.AsString()); });
    Getter(AClass, u"RootElement", visual, [](const TNativeReceiver& R) { return Object(Self<D>(R).RootElement()); });

    Method(AClass, u"IsUniqueName", nmkFunction, NativeTypes::Boolean(),
           {Param(u"AName", NativeTypes::UnicodeString())}, [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               return Bool(Self<D>(R).IsUniqueName(A[0].AsString()));
           });
    Method(AClass, u"UniqueName", nmkFunction, NativeTypes::UnicodeString(),
           {Param(u"BaseName", NativeTypes::UnicodeString()), Param(u"IsClass", NativeTypes::Boolean())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               return Str(Self<D>(R).UniqueName(A[0].AsString(), A[1].AsBoolean()));
           });
    Method(AClass, u"SelectElement", nmkProcedure, nullptr,
           {Param(u"AElement", visual), Param(u"AClear", NativeTypes::Boolean())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               // Arg yields a reference, so this method needs an actual element. ElementSelected
               // below casts to a pointer instead, and there nil reaches the designer as a null
               // pointer. The same two forms recur in the methods that follow and show which
               // arguments may be nil.
               Self<D>(R).SelectElement(&Arg<TCVNVisualDesignElement>(A[0]), A[1].AsBoolean());
               return NoResult();
           });
    Method(AClass, u"ElementSelected", nmkFunction, NativeTypes::Boolean(), {Param(u"AElement", visual)},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               return Bool(Self<D>(R).ElementSelected(dynamic_cast<TCVNVisualDesignElement*>(A[0].AsObject())));
           });
    Method(AClass, u"IsUniqueInstanceName", nmkFunction, NativeTypes::Boolean(),
           {Param(u"AName", NativeTypes::UnicodeString())}, [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               return Bool(Self<D>(R).IsUniqueInstanceName(A[0].AsString()));
           });
    Method(AClass, u"UniqueInstanceName", nmkFunction, NativeTypes::UnicodeString(),
           {Param(u"BaseName", NativeTypes::UnicodeString()), Param(u"IsClass", NativeTypes::Boolean())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               return Str(Self<D>(R).UniqueInstanceName(A[0].AsString(), A[1].AsBoolean()));
           });
    Method(AClass, u"CreateVisualElement", nmkFunction, visual, {Param(u"AParent", visual)},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               return Object(Self<D>(R).CreateVisualElement(&Arg<TCVNVisualDesignElement>(A[0])));
           });
    Method(AClass, u"GetClientElement", nmkFunction, visual, {Param(u"AElement", visual)},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               return Object(Self<D>(R).GetClientElement(dynamic_cast<TCVNVisualDesignElement*>(A[0].AsObject())));
           });
    // Selecting a sibling of an element: in layout order or in tab order, next or prior.
    using TSelectSibling = void (D::*)(TCVNVisualDesignElement*, bool);
    // The four methods differ only in name and target, so they are registered from one table. The
    // type alias fixes the signature that an entry must have.
    const std::pair<const char16_t*, TSelectSibling> siblings[] = {
        {u"SelectNextElement", &D::SelectNextElement},
        {u"SelectPriorElement", &D::SelectPriorElement},
        {u"SelectNextTabElement", &D::SelectNextTabElement},
        {u"SelectPriorTabElement", &D::SelectPriorTabElement}};
    for (const auto& [name, select] : siblings)
        Method(AClass, name, nmkProcedure, nullptr,
               {Param(u"AElement", visual), Param(u"AKeepExisting", NativeTypes::Boolean())},
               [select](const TNativeReceiver& R, std::span<TNativeValue> A) {
                   (Self<D>(R).*select)(dynamic_cast<TCVNVisualDesignElement*>(A[0].AsObject()), A[1].AsBoolean());
                   return NoResult();
               });
    // Text measuring in element units, for library code that sizes its elements to their content.
    const std::vector<TNativeParameter> measure = {
        Param(u"AFont", ClassTypeRef(AReflection, typeid(TCVNFont))),
        Param(u"AContent", NativeTypes::UnicodeString()),
        Param(u"AHTMLContent", NativeTypes::Boolean()),
        Param(u"AAlignment", EnumerationType(u"TCVNContentAlignment")),
        Param(u"ADirection", EnumerationType(u"TCVNContentDirection")),
        Param(u"AWrap", NativeTypes::Boolean()),
        Param(u"AWrapWidth", NativeTypes::Integer())};
    // Registers ContentWidth and ContentHeight from one parameter list. The flag is captured by
    // value, so each of the two methods keeps its own choice.
    for (const bool width : {true, false})
        Method(AClass, width ? u"ContentWidth" : u"ContentHeight", nmkFunction, NativeTypes::Integer(), measure,
               [width](const TNativeReceiver& R, std::span<TNativeValue> A) {
                   const auto& font = Arg<TCVNFont>(A[0]);
                   // The limits 3 and 2 are the member counts of TCVNContentAlignment and
                   // TCVNContentDirection in EnumerationRows; they are written out here and must
                   // be changed together with those rows.
                   const auto alignment = static_cast<TCVNContentAlignment>(Ordinal(A[3], 3));
                   const auto direction = static_cast<TCVNContentDirection>(Ordinal(A[4], 2));
                   D& designer = Self<D>(R);
                   return Int(width ? designer.ContentWidth(font, A[1].AsString(), A[2].AsBoolean(), alignment,
                                                            direction, A[5].AsBoolean(), A[6].AsInt32())
                                    : designer.ContentHeight(font, A[1].AsString(), A[2].AsBoolean(), alignment,
                                                             direction, A[5].AsBoolean(), A[6].AsInt32()));
               });
    // Root and element creation.
    Method(AClass, u"CreateRootElement", nmkFunction, visual, {Param(u"AName", NativeTypes::UnicodeString())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               return Object(Self<D>(R).CreateRootElement(A[0].AsString()));
           });
    Method(AClass, u"AssignRootElement", nmkFunction, visual,
           {Param(u"AElement", ClassTypeRef(AReflection, typeid(TCVNInterfaceElement)))},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               // Accepts any interface element, while SetRootElement below takes only a visual
               // design element; this one returns the root that results.
               return Object(Self<D>(R).AssignRootElement(&Arg<TCVNInterfaceElement>(A[0])));
           });
    Method(AClass, u"SetRootElement", nmkProcedure, nullptr, {Param(u"AElement", visual)},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               // As with the Parent property, nil is allowed and goes on as a null pointer, while
               // an object of another class throws instead of being taken for nil.
               TNativeObject* object = A[0].AsObject();
               auto* element = dynamic_cast<TCVNVisualDesignElement*>(object);
               if (object != nullptr && element == nullptr)
                   throw EReflectionError(u"Invalid external instance reference");
               Self<D>(R).SetRootElement(element);
               return NoResult();
           });
    Method(AClass, u"CreateElement", nmkFunction, visual,
           {Param(u"AName", NativeTypes::UnicodeString()),
            Param(u"AParent", ClassTypeRef(AReflection, typeid(TCVNInterfaceElement))),
            Param(u"AClassName", NativeTypes::UnicodeString()), Param(u"AContainer", NativeTypes::Boolean()),
            Param(u"AEvents", NativeTypes::Boolean()), Param(u"ADynamic", NativeTypes::Boolean())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               // The parent may be nil here; the designer then receives a null pointer and decides
               // what that means.
               auto* parent = dynamic_cast<TCVNInterfaceElement*>(A[1].AsObject());
               return Object(Self<D>(R).CreateElement(A[0].AsString(), parent, A[2].AsString(), A[3].AsBoolean(),
                                                      A[4].AsBoolean(), A[5].AsBoolean()));
           });
    Method(AClass, u"CreateNonVisualElement", nmkFunction, visual,
           {Param(u"AName", NativeTypes::UnicodeString()), Param(u"ATagName", NativeTypes::UnicodeString())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               return Object(Self<D>(R).CreateNonVisualElement(A[0].AsString(), A[1].AsString()));
           });
    Procedure<D>(AClass, u"FreeRootElement", &D::FreeRootElement);
    Procedure<D>(AClass, u"Paint", &D::Paint);
    Procedure<D>(AClass, u"ResetProperties", &D::ResetProperties);

    // Locks: sets of lock modes, which these operations only add.
    Method(AClass, u"LockRootElement", nmkProcedure, nullptr, {Param(u"ALockModes", LockModesType())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               // LockModesOf runs before the designer is called, so an integer outside 0 to 63
               // throws without locking anything. The same holds for the two methods below.
               Self<D>(R).LockRootElement(LockModesOf(A[0]));
               return NoResult();
           });
    Method(AClass, u"LockElements", nmkProcedure, nullptr,
           {Param(u"AParent", visual), Param(u"ALockModes", LockModesType()),
            Param(u"IncludeParent", NativeTypes::Boolean())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               Self<D>(R).LockElements(&Arg<TCVNVisualDesignElement>(A[0]), LockModesOf(A[1]), A[2].AsBoolean());
               return NoResult();
           });
    Method(AClass, u"LockAllElements", nmkProcedure, nullptr,
           {Param(u"ALockModes", LockModesType()), Param(u"IncludeRoot", NativeTypes::Boolean())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               Self<D>(R).LockAllElements(LockModesOf(A[0]), A[1].AsBoolean());
               return NoResult();
           });

    // Name lists: the names alone, in the list's order (the elements stay with the designer).
    const TNativeTypeRef names = NativeTypes::DynArray(u"array of String", NativeTypes::UnicodeString());
    // Shared by the five name lists below. Each entry is a pair with the name first, and only that
    // part is copied into the array the program receives, so the result stays valid when the
    // elements change.
    auto toNames = [](const TCVNElementNames& ANames) {
        std::vector<TNativeValue> result;
        result.reserve(ANames.size());
        for (const auto& item : ANames)
            result.push_back(Str(item.first));
        return TNativeValue::FromArray(std::move(result));
    };
    // A nil argument becomes a null pointer, which the list functions of the designer receive as
    // it is.
    auto element = [](const TNativeValue& AValue) { return dynamic_cast<TCVNVisualDesignElement*>(AValue.AsObject()); };
    // The descriptors of the two common parameters are copied into each method that uses them.
    // Their position differs: GetChildInstanceNames takes a class name first, so its flags are
    // arguments 2 and 3 and not 1 and 2.
    const TNativeParameter recurse = Param(u"Recurse", NativeTypes::Boolean());
    const TNativeParameter sortList = Param(u"SortList", NativeTypes::Boolean());
    // The two helpers are captured by copy, because they are locals of this function and the
    // callbacks run long after it has returned.
    Method(AClass, u"GetInstanceNames", nmkFunction, names, {Param(u"AElement", visual), recurse, sortList},
           [toNames, element](const TNativeReceiver& R, std::span<TNativeValue> A) {
               return toNames(Self<D>(R).GetInstanceNames(element(A[0]), A[1].AsBoolean(), A[2].AsBoolean()));
           });
    Method(AClass, u"GetChildInstanceNames", nmkFunction, names,
           {Param(u"AClassName", NativeTypes::UnicodeString()), Param(u"AElement", visual), recurse, sortList},
           [toNames, element](const TNativeReceiver& R, std::span<TNativeValue> A) {
               return toNames(Self<D>(R).GetChildInstanceNames(A[0].AsString(), element(A[1]), A[2].AsBoolean(),
                                                               A[3].AsBoolean()));
           });
    Method(AClass, u"GetChildControlInstanceNames", nmkFunction, names,
           {Param(u"AElement", visual), recurse, sortList, Param(u"SortByTabIndex", NativeTypes::Boolean())},
           [toNames, element](const TNativeReceiver& R, std::span<TNativeValue> A) {
               return toNames(Self<D>(R).GetChildControlInstanceNames(element(A[0]), A[1].AsBoolean(),
                                                                      A[2].AsBoolean(), A[3].AsBoolean()));
           });
    Method(AClass, u"GetChildComponentInstanceNames", nmkFunction, names, {Param(u"AElement", visual), recurse, sortList},
           [toNames, element](const TNativeReceiver& R, std::span<TNativeValue> A) {
               return toNames(
                   Self<D>(R).GetChildComponentInstanceNames(element(A[0]), A[1].AsBoolean(), A[2].AsBoolean()));
           });
    Method(AClass, u"GetElementNames", nmkFunction, names, {Param(u"AElement", visual), recurse, sortList},
           [toNames, element](const TNativeReceiver& R, std::span<TNativeValue> A) {
               return toNames(Self<D>(R).GetElementNames(element(A[0]), A[1].AsBoolean(), A[2].AsBoolean()));
           });

    // Interfaces of controls.
    Method(AClass, u"GetInterfaceStateNames", nmkFunction, names, {Param(u"AClassName", NativeTypes::UnicodeString())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               std::vector<TNativeValue> result;
               // The states are plain strings and not pairs of name and element, so toNames does
               // not fit and the array is built here.
               for (const String& name : Self<D>(R).GetInterfaceStateNames(A[0].AsString()))
                   result.push_back(Str(name));
               return TNativeValue::FromArray(std::move(result));
           });
    Method(AClass, u"ApplyInterface", nmkFunction, NativeTypes::Boolean(),
           {Param(u"AElement", visual), Param(u"AClassName", NativeTypes::UnicodeString()),
            Param(u"AState", NativeTypes::UnicodeString()), Param(u"Initializing", NativeTypes::Boolean()),
            Param(u"Resetting", NativeTypes::Boolean())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               return Bool(Self<D>(R).ApplyInterface(&Arg<TCVNVisualDesignElement>(A[0]), A[1].AsString(),
                                                     A[2].AsString(), A[3].AsBoolean(), A[4].AsBoolean()));
           });
    // A timer keeps the library's method value; the designer's library caller runs it when the timer fires.
    Method(AClass, u"CreateTimer", nmkFunction, NativeTypes::Integer(),
           {Param(u"AHandler", NativeTypes::InternalMethod()), Param(u"AInterval", NativeTypes::Integer())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               D& designer = Self<D>(R);
               // Copied out of the argument span, which belongs to this one call, while the timer
               // runs later. The designer is captured by reference, so it must live as long as its
               // timers do.
               TNativeValue handler = A[0];
               return Int(designer.CreateTimer(
                   [&designer, handler] {
                       // Looked up each time the timer fires, not when it is created. A timer may
                       // therefore be made before SetDesignerMethodCaller was called; until then
                       // it fires without effect.
                       if (designer.LibraryMethodCaller())
                           designer.LibraryMethodCaller()(handler);
                   },
                   A[1].AsInt32()));
           });
    Method(AClass, u"FreeTimer", nmkProcedure, nullptr, {Param(u"AID", NativeTypes::Integer())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               // Takes the number that CreateTimer returned.
               Self<D>(R).FreeTimer(A[0].AsInt32());
               return NoResult();
           });
    Procedure<D>(AClass, u"SelectAll", &D::SelectAll);
    Procedure<D>(AClass, u"SelectNone", &D::SelectNone);
    Procedure<D>(AClass, u"Invalidate", &D::Invalidate);
    Procedure<D>(AClass, u"SelectParent", &D::SelectParent);
    Procedure<D>(AClass, u"MakeSelectedElementVisible", &D::MakeSelectedElementVisible);
    Method(AClass, u"DebugMessage", nmkProcedure, nullptr, {Param(u"AMsg", NativeTypes::UnicodeString())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               Self<D>(R).DebugMessage(A[0].AsString());
               return NoResult();
           });
}

// The event manager's state as library code reads it.
void DescribeEventManager(TNativeReflection& AReflection, TNativeClassType& AClass)
{
    using M = TCVNEventManager;
    const TNativeTypeRef visual = ClassTypeRef(AReflection, typeid(TCVNVisualDesignElement));
    // All three elements are read-only here: library code can see where an event goes but cannot
    // redirect it.
    Getter(AClass, u"ControllerElement", visual,
           [](const TNativeReceiver& R) { return Object(Self<M>(R).ControllerElement()); });
    Getter(AClass, u"TargetElement", visual,
           [](const TNativeReceiver& R) { return Object(Self<M>(R).TargetElement()); });
    Getter(AClass, u"CaptureElement", visual,
           [](const TNativeReceiver& R) { return Object(Self<M>(R).CaptureElement()); });
}

// ---- Classes by name ------------------------------------------------------------------------------------------------

std::map<String, const std::type_info*>& ClassesByName()
{
    // Keyed by the name in upper case, and filled only while DescribeDesignClasses runs its body.
    // Being a static inside a function, the map exists at its first use, whatever the order in
    // which static objects are set up.
    static std::map<String, const std::type_info*> classes;
    return classes;
}

template <class T, class TParent> TNativeClassType& DefineNamed(TNativeReflection& AReflection, const char16_t* AName)
{
    // Entering the name makes the class visible to FindDesignClass. A class defined with
    // DefineClass directly, such as TCVNInterfaceElementsList, is known to the registry but cannot
    // be found by name.
    ClassesByName()[UpperCase(AName)] = &typeid(T);
    return AReflection.DefineClass<T>(AName, &typeid(TParent));
}

} // namespace

// Describes everything in this unit, once per process, however often it is called. The order
// inside is fixed: roots, then all classes, then the properties from the tables, then the
// hand-written members. The functions that call this one, FindDesignClass among them, must not be
// used within the body, since it would wait for itself.
void DescribeDesignClasses()
{
    static std::once_flag once;
    // A body that throws does not count as done, so the next call runs it again.
    std::call_once(once, [] {
        TNativeReflection& reflection = SharedNativeReflection();
        // The check comes before the first definition. When the base class is not described yet
        // nothing has been registered, and a later call can succeed once the server's classes are
        // there.
        if (reflection.FindClassType(typeid(TNativeObject)) == nullptr)
            throw EReflectionError(u"The server's classes are not described");
        // The abstract roots, which programs never name, first: every class below descends from them.
        reflection.DefineClass<TCVNInterfaceObject>(u"TCVNInterfaceObject", &typeid(TNativeObject));
        reflection.DefineClass<TCVNPersistentInterfaceObject>(u"TCVNPersistentInterfaceObject",
                                                              &typeid(TCVNInterfaceObject));
        // Every class is defined before any member is added, so members may name any of them.
        std::vector<TNativeClassType*> attributes;
        // Fills the vector in step with the rows, so index i means the same class in both. It
        // keeps addresses of descriptions across later definitions, which relies on the registry
        // not moving them.
        for (const TAttributeRow& row : AttributeRows()) {
            ClassesByName()[UpperCase(row.Name)] = row.Class;
            attributes.push_back(&row.Define(reflection));
        }
        reflection.DefineClass<TCVNInterfaceElementsList>(u"TCVNInterfaceElementsList", &typeid(TCVNInterfaceObject));
        // Kept in a variable because members are added to it at the end; classes whose result is
        // dropped are either fetched again through Described or add no members.
        TNativeClassType& elements = DefineNamed<TCVNInterfaceElements, TCVNInterfaceElementsList>(
            reflection, u"TCVNInterfaceElements");
        TNativeClassType& element =
            DefineNamed<TCVNInterfaceElement, TCVNPersistentInterfaceObject>(reflection, u"TCVNInterfaceElement");
        TNativeClassType& visual =
            DefineNamed<TCVNVisualDesignElement, TCVNInterfaceElement>(reflection, u"TCVNVisualDesignElement");
        // Parents come before their descendants here as well: TCVNInputElement before the inputs,
        // TCVNWebElement before image, object and frame, TCVNMediaElement before audio and video.
        DefineNamed<TCVNDivElement, TCVNVisualDesignElement>(reflection, u"TCVNDivElement");
        DefineNamed<TCVNBodyElement, TCVNVisualDesignElement>(reflection, u"TCVNBodyElement");
        DefineNamed<TCVNLinkElement, TCVNVisualDesignElement>(reflection, u"TCVNLinkElement");
        DefineNamed<TCVNFormElement, TCVNVisualDesignElement>(reflection, u"TCVNFormElement");
        DefineNamed<TCVNInputElement, TCVNVisualDesignElement>(reflection, u"TCVNInputElement");
        DefineNamed<TCVNHiddenInputElement, TCVNInputElement>(reflection, u"TCVNHiddenInputElement");
        DefineNamed<TCVNCustomInputElement, TCVNInputElement>(reflection, u"TCVNCustomInputElement");
        DefineNamed<TCVNTextInputElement, TCVNInputElement>(reflection, u"TCVNTextInputElement");
        DefineNamed<TCVNPasswordInputElement, TCVNInputElement>(reflection, u"TCVNPasswordInputElement");
        DefineNamed<TCVNFileInputElement, TCVNInputElement>(reflection, u"TCVNFileInputElement");
        DefineNamed<TCVNTextAreaElement, TCVNInputElement>(reflection, u"TCVNTextAreaElement");
        DefineNamed<TCVNWebElement, TCVNVisualDesignElement>(reflection, u"TCVNWebElement");
        DefineNamed<TCVNImageElement, TCVNWebElement>(reflection, u"TCVNImageElement");
        DefineNamed<TCVNObjectElement, TCVNWebElement>(reflection, u"TCVNObjectElement");
        DefineNamed<TCVNFrameElement, TCVNWebElement>(reflection, u"TCVNFrameElement");
        DefineNamed<TCVNCanvasElement, TCVNVisualDesignElement>(reflection, u"TCVNCanvasElement");
        DefineNamed<TCVNMediaElement, TCVNVisualDesignElement>(reflection, u"TCVNMediaElement");
        DefineNamed<TCVNAudioElement, TCVNMediaElement>(reflection, u"TCVNAudioElement");
        DefineNamed<TCVNVideoElement, TCVNMediaElement>(reflection, u"TCVNVideoElement");
        DefineNamed<TCVNHTMLEditorElement, TCVNVisualDesignElement>(reflection, u"TCVNHTMLEditorElement");
        DefineNamed<TCVNNonVisualDesignElement, TCVNVisualDesignElement>(reflection, u"TCVNNonVisualDesignElement");
        // The designer and the event manager are not interface objects, so they hang directly
        // below TNativeObject.
        TNativeClassType& designer = DefineNamed<TCVNDesigner, TNativeObject>(reflection, u"TCVNDesigner");
        TNativeClassType& eventManager =
            DefineNamed<TCVNEventManager, TNativeObject>(reflection, u"TCVNEventManager");

        // The attributes' published properties from their tables, each class adding what its parent lacks.
        std::map<std::type_index, std::unique_ptr<TCVNPersistentInterfaceObject>> prototypes;
        const std::vector<TAttributeRow>& rows = AttributeRows();
        // All prototypes are made before any is used, so the lookup of a parent below does not
        // depend on the order of the rows.
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].Make)
                prototypes[std::type_index(*rows[i].Class)] = rows[i].Make();
        for (size_t i = 0; i < rows.size(); ++i) {
            auto prototype = prototypes.find(std::type_index(*rows[i].Class));
            // An abstract class has no table to read. Its descendants then find no parent
            // prototype and declare the inherited properties themselves.
            if (prototype == prototypes.end())
                continue;
            // TCVNVisibleAnimation finds the prototype of TCVNOpacityAnimation and adds only what
            // that table lacks. TCVNElementProperties finds none, because
            // TCVNPersistentInterfaceObject has no row, and adds its whole table.
            auto parent = prototypes.find(std::type_index(*rows[i].Parent));
            AddTableProperties(reflection, *attributes[i], *prototype->second,
                               parent == prototypes.end() ? nullptr : parent->second.get());
        }
        TNativeClassType* colorStops = nullptr;
        // Found by its class and not by a fixed index, so rows may be added above it. The row
        // itself must stay, because the pointer is used below without a test.
        for (size_t i = 0; i < rows.size(); ++i)
            if (*rows[i].Class == typeid(TCVNGradientColorStops))
                colorStops = attributes[i];
        // Here the first row's position counts: the first description has to be that of
        // TCVNElementAttribute.
        DescribeAttributeMethods(reflection, *attributes[0], *colorStops);
        DescribeElementLists(reflection, elements);
        DescribeInterfaceElement(reflection, element);
        DescribeVisualDesignElement(reflection, visual);
        DescribeHTMLElements(reflection);
        DescribeDesigner(reflection, designer);
        DescribeEventManager(reflection, eventManager);
    });
}

// Finds the C++ class for a name in any case: "tcvnfont" and "TCVNFont" both become "TCVNFONT",
// the form of the keys. An unknown name gives a null pointer, and so do the abstract roots, which
// have no entry.
const std::type_info* FindDesignClass(std::u16string_view ANativeName)
{
    // Comes first because the map is empty until the classes have been described; this lets the
    // first caller ask without any preparation.
    DescribeDesignClasses();
    auto found = ClassesByName().find(UpperCase(ANativeName));
    return found == ClassesByName().end() ? nullptr : found->second;
}

namespace {

// A read-only published property whose value is a described native object that AGet finds for the receiver.
template <class T>
void DescribeObjectProperty(TNativeClassType& AClass, std::u16string_view AName,
                            std::function<T*(const TNativeReceiver&)> AGet)
{
    // Makes sure that T has a description before its type is looked up; the lookup result is used
    // without a test, so T must be one of the classes defined above. The function AGet is copied
    // into the getter and runs at each read, so the property follows whichever object the receiver
    // has at that moment.
    DescribeDesignClasses();
    const TNativeClassType* type = SharedNativeReflection().FindClassType(typeid(T));
    Getter(AClass, AName, type->Type(), [AGet](const TNativeReceiver& R) { return TNativeValue::FromObject(AGet(R)); });
}

} // namespace

void DescribeInterfaceManagerProperty(TNativeClassType& AClass,
                                      std::function<TCVNDesigner*(const TNativeReceiver&)> AGetDesigner)
{
    // AClass is a class of the caller's, which gains the property "InterfaceManager" with the
    // designer as its value. The designer's own description supplies the members that programs
    // then use on it.
    DescribeObjectProperty<TCVNDesigner>(AClass, u"InterfaceManager", std::move(AGetDesigner));
}

void DescribeEventManagerProperty(TNativeClassType& AClass,
                                  std::function<TCVNEventManager*(const TNativeReceiver&)> AGetEventManager)
{
    // The same for the event manager, whose description offers only its three elements.
    DescribeObjectProperty<TCVNEventManager>(AClass, u"EventManager", std::move(AGetEventManager));
}

// Supplies the function that runs a library method for the designer, which the timers made through
// CreateTimer use when they fire. The call is passed in as a function, so this unit needs no
// knowledge of how the virtual machine runs a method.
void SetDesignerMethodCaller(TCVNDesigner& ADesigner,
                             std::function<bool(const TNativeValue& AMethod, String& AError)> ACall)
{
    TCVNDesigner* designer = &ADesigner;
    // The closure is stored in the designer and refers back to it by pointer, so a copy of it must
    // not be used after the designer is gone.
    ADesigner.SetLibraryMethodCaller([designer, ACall = std::move(ACall)](const TNativeValue& AMethod) {
        String error;
        // A failing handler is reported as a debug message and goes no further: no exception is
        // raised here, and the timer is not freed.
        if (!ACall(AMethod, error))
            designer->DebugMessage(u"Timer handler failed: " + error);
    });
}
