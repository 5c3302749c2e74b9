// Member table of the outgoing HTTP request (open, headers, send, status and answer). The mail request is described
// in the class tree with an empty table for now, so that declarations of its alias compile and `is` tests follow the
// tree.
#include <algorithm>

#include "net/cvnhttprequest.h"
#include "net/cvnsmtprequest.h"
#include "webserver/cvnexternals.h"
#include "webserver/cvnreflectkit.h"

using namespace cvnreflect;

namespace {

using TRequest = TCVNHTTPRequest;

// Fills the request's member table. An entry pairs a declared signature with a captureless lambda,
// which gets the request from the receiver through Self, reads its arguments from A by position,
// calls the C++ method and wraps the answer as a TNativeValue. The indexes in A follow the order
// of the Param list, so the two must be changed together. Procedures return an empty TNativeValue.
void DescribeHTTPRequest(TNativeClassType& AClass, const TNativeTypeRef& AStream, const TNativeTypeRef& ACookies)
{
    const TNativeTypeRef text = NativeTypes::UnicodeString();
    // The constructor takes no parameters, so the lambda ignores receiver and arguments and hands
    // a new request to Made.
    Constructor(AClass, {}, [](const TNativeReceiver&, std::span<TNativeValue>) { return Made(new TRequest()); });
    Method(AClass, u"Open", nmkProcedure, nullptr, {Param(u"AMethod", text), Param(u"AURL", text)},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               Self<TRequest>(R).Open(A[0].AsString(), A[1].AsString());
               return TNativeValue();
           });
    Method(AClass, u"SetRequestHeader", nmkProcedure, nullptr, {Param(u"AHeader", text), Param(u"AValue", text)},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               Self<TRequest>(R).SetRequestHeader(A[0].AsString(), A[1].AsString());
               return TNativeValue();
           });
    Method(AClass, u"GetResponseHeader", nmkFunction, text, {Param(u"AHeader", text)},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               return Str(Self<TRequest>(R).GetResponseHeader(A[0].AsString()));
           });
    Method(AClass, u"GetAllResponseHeaders", nmkFunction, text, {},
           [](const TNativeReceiver& R, std::span<TNativeValue>) {
               return Str(Self<TRequest>(R).GetAllResponseHeaders());
           });
    Method(AClass, u"Send", nmkProcedure, nullptr, {}, [](const TNativeReceiver& R, std::span<TNativeValue>) {
        Self<TRequest>(R).Send();
        return TNativeValue();
    });
    // Send is registered three times under one name; the entries differ only in their parameter
    // lists: none, text with a content type, stream with a content type. The body is passed as an
    // explicit string view to name the text form of the C++ method.
    Method(AClass, u"Send", nmkProcedure, nullptr, {Param(u"AContent", text), Param(u"AContentType", text)},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               Self<TRequest>(R).Send(std::u16string_view(A[0].AsString()), A[1].AsString());
               return TNativeValue();
           });
    Method(AClass, u"Send", nmkProcedure, nullptr, {Param(u"AContentStream", AStream), Param(u"AContentType", text)},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               // Arg yields a reference while this form of Send takes a pointer, hence the
               // address.
               Self<TRequest>(R).Send(&Arg<TCVNStream>(A[0]), A[1].AsString());
               return TNativeValue();
           });
    Property(
        AClass, u"Timeout", NativeTypes::Integer(), [](const TNativeReceiver& R) { return Int(Self<TRequest>(R).Timeout()); },
        [](const TNativeReceiver& R, const TNativeValue& V) {
            // The value arrives as 64 bits and is clamped before it is narrowed: 5000000000
            // becomes 2147483647 and -20 becomes -1. A bare cast would turn 5000000000 into
            // 705032704.
            Self<TRequest>(R).SetTimeout(static_cast<int32_t>(std::clamp<int64_t>(V.AsInteger(), -1, 0x7FFFFFFF)));
        });
    Getter(AClass, u"ReadyState", NativeTypes::Integer(),
           [](const TNativeReceiver& R) { return Int(Self<TRequest>(R).ReadyState()); });
    Getter(AClass, u"Status", NativeTypes::Integer(), [](const TNativeReceiver& R) { return Int(Self<TRequest>(R).Status()); });
    Getter(AClass, u"StatusText", text, [](const TNativeReceiver& R) { return Str(Self<TRequest>(R).StatusText()); });
    Getter(AClass, u"ResponseText", text, [](const TNativeReceiver& R) { return Str(Self<TRequest>(R).ResponseText()); });
    Getter(AClass, u"ResponseContentType", text,
           [](const TNativeReceiver& R) { return Str(Self<TRequest>(R).ResponseContentType()); });
    Getter(AClass, u"ResponseStream", AStream,
           [](const TNativeReceiver& R) { return TNativeValue::FromObject(Self<TRequest>(R).ResponseStream()); });
    // Cookies returns a reference, so its address is wrapped: the program works on the request's
    // own cookies, not on a copy. ResponseCookies does the same.
    Getter(AClass, u"Cookies", ACookies,
           [](const TNativeReceiver& R) { return TNativeValue::FromObject(&Self<TRequest>(R).Cookies()); });
    Getter(AClass, u"ResponseCookies", ACookies,
           [](const TNativeReceiver& R) { return TNativeValue::FromObject(&Self<TRequest>(R).ResponseCookies()); });
}

} // namespace

void DescribeOutgoingClasses(TNativeReflection& AReflection)
{
    TNativeClassType& http = AReflection.DefineClass<TRequest>(u"TCVNHTTPRequest", &typeid(TNativeObject));
    AReflection.DefineClass<TCVNSMTPRequest>(u"TCVNSMTPRequest", &typeid(TNativeObject));
    // The table is filled only while the class has no methods; otherwise a repeated call on the
    // same reflection would register the members, including the three Send forms, again.
    if (http.GetMethods(true).empty())
        DescribeHTTPRequest(http, ClassTypeRef(AReflection, typeid(TCVNStream)),
                            ClassTypeRef(AReflection, typeid(TCVNHTTPCookies)));
}
