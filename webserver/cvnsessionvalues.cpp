// The session value rule and the member table of the session's value table ("TWebServerSessionVariables").
#include "webserver/cvnsessionvalues.h"

#include "language/app/cvnexternalapi.h"
#include "vm/cvnvaluetable.h"
#include "webserver/cvnexternals.h"
#include "webserver/cvnreflectkit.h"

using namespace cvnreflect;

void CheckSessionValue(const TCVNValue& AValue)
{
    switch (AValue.GetType()) {
    case evtInstance:
    case evtMethod:
    case evtClass:
    case evtRoutine:
    case evtExtInstance:
    case evtExtClass:
    case evtExtMethod:
        AValue.RaiseConversionError();
    case evtArray:
        for (int64_t i = 0; i < AValue.GetArrayLength(); ++i) {
            TCVNValue element;
            AValue.GetArrayValue(i, element);
            CheckSessionValue(element);
        }
        return;
    default:
        return;
    }
}

namespace {

const TCVNValue& Carried(const TNativeValue& AValue)
{
    const TCVNValue* value = NativeToCVNValue(AValue);
    if (!value)
        throw EReflectionError(u"Invalid native value (TCVNValue expected)");
    return *value;
}

void DescribeValueTable(TNativeClassType& AClass)
{
    const TNativeTypeRef string = NativeTypes::UnicodeString();
    const TNativeTypeRef value = CVNValueNativeType();
    Method(AClass, u"ValueExists", nmkFunction, NativeTypes::Boolean(), {Param(u"AKey", string)},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               return Bool(Self<TCVNValueHashTable>(R).ValueExists(A[0].AsString()));
           });
    Method(AClass, u"GetValue", nmkFunction, value, {Param(u"AKey", string)},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               return CVNValueToNative(Self<TCVNValueHashTable>(R).GetValue(A[0].AsString()));
           });
    Method(AClass, u"SetValue", nmkProcedure, nullptr, {Param(u"AKey", string), Param(u"AValue", value)},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               const TCVNValue& stored = Carried(A[1]);
               CheckSessionValue(stored);
               Self<TCVNValueHashTable>(R).SetValue(A[0].AsString(), stored);
               return TNativeValue();
           });
    Method(AClass, u"DeleteValue", nmkProcedure, nullptr, {Param(u"AKey", string)},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               Self<TCVNValueHashTable>(R).DeleteValue(A[0].AsString());
               return TNativeValue();
           });
    Method(AClass, u"GetKeys", nmkFunction, value, {}, [](const TNativeReceiver& R, std::span<TNativeValue>) {
        return CVNValueToNative(Self<TCVNValueHashTable>(R).GetKeys());
    });
    Method(AClass, u"Clear", nmkProcedure, nullptr, {}, [](const TNativeReceiver& R, std::span<TNativeValue>) {
        Self<TCVNValueHashTable>(R).Clear();
        return TNativeValue();
    });
}

} // namespace

void DescribeSessionValueClass(TNativeReflection& AReflection)
{
    TNativeClassType& table = AReflection.DefineClass<TCVNValueHashTable>(u"TCVNValueHashTable", &typeid(TNativeObject));
    if (table.GetMethods(true).empty())
        DescribeValueTable(table);
}
