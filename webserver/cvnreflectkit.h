// Helpers for the member tables of the server's run-time classes (the files *_reflect.cpp next to each class).
#pragma once

#include <span>
#include <typeinfo>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/reflection.h"

namespace cvnreflect {

// The text type (UnicodeString), shared by the many members that take or answer text.
inline const TNativeTypeRef& TextType()
{
    static const TNativeTypeRef type = NativeTypes::UnicodeString();
    return type;
}

// The receiver as T: the binding hands over objects of the member's class, but a wrong one raises instead of
// reaching the wrong memory.
template <class T> T& Self(const TNativeReceiver& AReceiver)
{
    auto* self = dynamic_cast<T*>(AReceiver.Instance);
    if (!self)
        throw EReflectionError(u"Invalid native receiver");
    return *self;
}

inline TNativeParameter Param(std::u16string_view AName, TNativeTypeRef AType, uint8_t AFlags = npfConst)
{
    TNativeParameter parameter;
    parameter.Name = String(AName);
    parameter.Type = std::move(AType);
    parameter.Flags = AFlags;
    return parameter;
}

inline void Property(TNativeClassType& AClass, std::u16string_view AName, TNativeTypeRef AType, TNativeGetter AGetter,
                     TNativeSetter ASetter = {})
{
    TNativeProperty property;
    property.Name = String(AName);
    property.Visibility = nvPublished;
    property.Type = std::move(AType);
    property.Getter = std::move(AGetter);
    property.Setter = std::move(ASetter);
    AClass.AddProperty(std::move(property));
}

inline void Method(TNativeClassType& AClass, std::u16string_view AName, TNativeMethodKind AKind,
                   TNativeTypeRef AResult, std::vector<TNativeParameter> AParameters, TNativeInvoker AInvoker)
{
    TNativeMethod method;
    method.Name = String(AName);
    method.Visibility = nvPublic;
    method.Kind = AKind;
    method.Dispatch = ndkStatic;
    method.ResultType = std::move(AResult);
    method.Parameters = std::move(AParameters);
    method.Invoker = std::move(AInvoker);
    AClass.AddMethod(std::move(method));
}

// A constructor: invoked on the class, it answers the new object, which belongs to the program (see Made).
inline void Constructor(TNativeClassType& AClass, std::vector<TNativeParameter> AParameters, TNativeInvoker AInvoker)
{
    Method(AClass, u"Create", nmkConstructor, nullptr, std::move(AParameters), std::move(AInvoker));
}

// A read-only published property.
template <class F> void Getter(TNativeClassType& AClass, std::u16string_view AName, TNativeTypeRef AType, F AGetter)
{
    Property(AClass, AName, std::move(AType), TNativeGetter(std::move(AGetter)));
}

// A read-only indexed property of one index.
template <class F>
void Indexed(TNativeClassType& AClass, std::u16string_view AName, TNativeTypeRef AType, TNativeParameter AIndex, F AGetter)
{
    TNativeIndexedProperty property;
    property.Name = String(AName);
    property.Visibility = nvPublished;
    property.Type = std::move(AType);
    property.ReadParameters = {std::move(AIndex)};
    property.Getter = [AGetter](const TNativeReceiver& R, std::span<const TNativeValue> I) { return AGetter(R, I[0]); };
    AClass.AddIndexedProperty(std::move(property));
}

// An integer index as the classes take it: out of the int range it stays out of every list's range.
inline int Index(const TNativeValue& AValue)
{
    const int64_t value = AValue.AsInteger();
    return value < 0 || value > 0x7FFFFFFF ? -1 : static_cast<int>(value);
}

// Index(AValue) for a list of ACount items; outside it raises "List index out of bounds (N)" with the value given.
inline int ListIndex(const TNativeValue& AValue, int ACount)
{
    const int index = Index(AValue);
    if (index < 0 || index >= ACount)
        throw EReflectionError(u"List index out of bounds (" + IntToStr(AValue.AsInteger()) + u")");
    return index;
}

// Objects a program made through a constructor. Only these may be freed by the program (the root class's Free); the
// server's own objects, lent to a run or owned by another object, raise instead, so a program can never destroy
// what the server still uses.
TNativeValue Made(TNativeObject* AObject);
void FreeMade(TNativeObject* AObject);

// An object argument of class T: nil or an object of another class raises.
template <class T> T& Arg(const TNativeValue& AValue)
{
    auto* object = dynamic_cast<T*>(AValue.AsObject());
    if (!object)
        throw EReflectionError(u"Invalid external instance reference");
    return *object;
}

// An enumeration argument within its ACount members.
int64_t Ordinal(const TNativeValue& AValue, int64_t ACount);

// The enumerations the server's classes share, under their native names (aliased by the registration).
TNativeTypeRef HashTypeRef();
TNativeTypeRef EncryptionTypeRef();
TNativeTypeRef CompressionFormatRef();
TNativeTypeRef StreamOriginRef();

// The type of references to a described class (the class must be described before).
TNativeTypeRef ClassTypeRef(TNativeReflection& AReflection, const std::type_info& AClass);

inline TNativeValue Str(String AValue) { return TNativeValue::FromString(std::move(AValue)); }
inline TNativeValue Int(int64_t AValue) { return TNativeValue::FromInteger(AValue); }
inline TNativeValue Bool(bool AValue) { return TNativeValue::FromBoolean(AValue); }

} // namespace cvnreflect
