// Helpers for the member tables of the server's run-time classes (the files *_reflect.cpp next to each class).
#pragma once

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/reflection.h"

namespace cvnreflect {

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

inline TNativeValue Str(String AValue) { return TNativeValue::FromString(std::move(AValue)); }
inline TNativeValue Int(int64_t AValue) { return TNativeValue::FromInteger(AValue); }
inline TNativeValue Bool(bool AValue) { return TNativeValue::FromBoolean(AValue); }

} // namespace cvnreflect
