// Member tables of the request being answered and its session: what a server application reads of the request and
// how it answers. Everything reached through them is lent to the run.
#include "net/cvnsrvrequest.h"
#include "vm/cvnvaluetable.h"
#include "webserver/cvnexternals.h"
#include "webserver/cvnreflectkit.h"
#include "webserver/cvnreqmanager.h"
#include "webserver/cvnsessionmgr.h"
#include "webserver/cvnwebrequest.h"

using namespace cvnreflect;

namespace {

using TRequest = TCVNHTTPServerRequest;
using TSession = TCVNWebServerSession;

// Registers what a program can read of the request being answered and of its session, and the
// methods with which it answers. A getter that hands out an object passes it through Lent, which
// notes it in the thread's current lending, so that the handle can be withdrawn when the run is
// over; texts, numbers and booleans are boxed as plain values. The send methods unpack their
// arguments, check status codes and resolve file names before they call the request.
// DescribeSessionClasses and DescribeRequestClasses are the entry points, and both leave a table
// that is already filled alone.
template <class T> TNativeValue Lend(T& AObject) { return TNativeValue::FromObject(Lent(&AObject)); }

// A text property of the request.
void RequestText(TNativeClassType& AClass, std::u16string_view AName, const String& (TRequest::*AGetter)() const)
{
    // No setter is registered, so the program can only read these texts.
    Getter(AClass, AName, TextType(), [AGetter](const TNativeReceiver& R) { return Str((Self<TRequest>(R).*AGetter)()); });
}

// A collection of the request, lent.
template <class T>
void RequestPart(TNativeReflection& AReflection, TNativeClassType& AClass, std::u16string_view AName,
                 T& (TRequest::*AGetter)())
{
    // The type is looked up once, at registration, while the object is fetched and lent anew at
    // each read. The getter returns a reference, so there is no null to handle here.
    Getter(AClass, AName, ClassTypeRef(AReflection, typeid(T)),
           [AGetter](const TNativeReceiver& R) { return Lend((Self<TRequest>(R).*AGetter)()); });
}

int32_t StatusCode(const TNativeValue& AValue)
{
    const int64_t code = AValue.AsInteger();
    // Three digits are required: 100 and 999 pass, 99 and 1000 raise. The test is made on the
    // 64-bit value, since 4294967496 narrowed first would become 200 and look like a valid code.
    if (code < 100 || code > 999)
        throw EReflectionError(u"Invalid HTTP status code " + IntToStr(code));
    return static_cast<int32_t>(code);
}

// Does not test for existing members; DescribeRequestClasses does that before it calls this.
void DescribeServerRequest(TNativeReflection& AReflection, TNativeClassType& AClass)
{
    RequestText(AClass, u"RequestClientAddress", &TRequest::RequestClientAddress);
    RequestText(AClass, u"RequestHost", &TRequest::RequestHost);
    RequestText(AClass, u"RequestMethodName", &TRequest::RequestMethodName);
    RequestText(AClass, u"RequestURL", &TRequest::RequestURL);
    RequestText(AClass, u"RequestURLPath", &TRequest::RequestURLPath);
    RequestText(AClass, u"RequestURLParams", &TRequest::RequestURLParams);
    RequestText(AClass, u"RequestVersion", &TRequest::RequestVersion);
    RequestText(AClass, u"RequestContentType", &TRequest::RequestContentType);
    RequestText(AClass, u"RequestContent", &TRequest::RequestContent);
    // Read only, like ResponseStatusCode below: SendContent and SendError take the status as
    // arguments instead.
    RequestText(AClass, u"ResponseStatusMessage", &TRequest::ResponseStatusMessage);
    // Int64 rather than Integer, so that a length above 2147483647 is reported whole.
    Getter(AClass, u"RequestContentLength", NativeTypes::Int64(),
           [](const TNativeReceiver& R) { return Int(Self<TRequest>(R).RequestContentLength()); });
    Getter(AClass, u"RequestSecure", NativeTypes::Boolean(),
           [](const TNativeReceiver& R) { return Bool(Self<TRequest>(R).RequestSecure()); });
    Getter(AClass, u"ResponseStatusCode", NativeTypes::Integer(),
           [](const TNativeReceiver& R) { return Int(Self<TRequest>(R).ResponseStatusCode()); });
    // The collections belong to native code, not to the program. Lending them is what makes a
    // reference kept past the run raise an error instead of reaching an object that may be gone.
    RequestPart<TCVNHTTPPathComponents>(AReflection, AClass, u"RequestPathComponents",
                                        &TRequest::RequestPathComponents);
    RequestPart<TCVNHTTPParameters>(AReflection, AClass, u"RequestParameters", &TRequest::RequestParameters);
    RequestPart<TCVNHTTPFormValues>(AReflection, AClass, u"RequestFormValues", &TRequest::RequestFormValues);
    RequestPart<TCVNHTTPContentParts>(AReflection, AClass, u"RequestContentParts", &TRequest::RequestContentParts);
    RequestPart<TCVNHTTPCookies>(AReflection, AClass, u"RequestCookies", &TRequest::RequestCookies);
    RequestPart<TCVNMemoryStream>(AReflection, AClass, u"RequestContentStream", &TRequest::RequestContentStream);
    // The program cannot put another collection in its place; it works on the one the request
    // answers with.
    RequestPart<TCVNHTTPCookies>(AReflection, AClass, u"ResponseCookies", &TRequest::ResponseCookies);
    Getter(AClass, u"RequestHeaders", ClassTypeRef(AReflection, typeid(TCVNHTTPHeaders)),
           [](const TNativeReceiver& R) { return Lend(Self<TRequest>(R).RequestHeaders()); });
    Getter(AClass, u"ResponseHeaders", ClassTypeRef(AReflection, typeid(TCVNHTTPHeaders)),
           [](const TNativeReceiver& R) { return Lend(Self<TRequest>(R).ResponseHeaders()); });

    const TNativeTypeRef integer = NativeTypes::Integer();
    // Declared as the base stream class, so that the send methods are not tied to one kind of
    // stream.
    const TNativeTypeRef stream = ClassTypeRef(AReflection, typeid(TCVNStream));
    Method(AClass, u"SendContent", nmkProcedure, nullptr,
           {Param(u"AContent", TextType()), Param(u"AStatusCode", integer), Param(u"AStatusMessage", TextType())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               // StatusCode runs while the arguments are evaluated, so a code such as 1000 raises
               // before SendContent is entered and the request is left untouched.
               Self<TRequest>(R).SendContent(A[0].AsString(), StatusCode(A[1]), A[2].AsString());
               return TNativeValue();
           });
    Method(AClass, u"SendCustomContent", nmkProcedure, nullptr,
           {Param(u"AContent", TextType()), Param(u"AContentType", TextType()), Param(u"AContentEncoding", TextType()),
            Param(u"AContentDisposition", TextType())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               // Four texts in a row: the compiler would not notice two of them swapped, so their
               // order has to match the parameter list above.
               Self<TRequest>(R).SendCustomContent(A[0].AsString(), A[1].AsString(), A[2].AsString(),
                                                   A[3].AsString());
               return TNativeValue();
           });
    Method(AClass, u"SendError", nmkProcedure, nullptr,
           {Param(u"AStatusCode", integer), Param(u"AStatusMessage", TextType()), Param(u"AContent", TextType())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               // The order differs from SendContent: here the status code comes first, as A[0],
               // and the content last.
               Self<TRequest>(R).SendError(StatusCode(A[0]), A[1].AsString(), A[2].AsString());
               return TNativeValue();
           });
    // Takes no status code, so the range check plays no part here.
    Method(AClass, u"SendRedirect", nmkProcedure, nullptr,
           {Param(u"ANewLocationURL", TextType()), Param(u"AContent", TextType())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               Self<TRequest>(R).SendRedirect(A[0].AsString(), A[1].AsString());
               return TNativeValue();
           });
    Method(AClass, u"SendContentStream", nmkProcedure, nullptr, {Param(u"AContentStream", stream)},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               // Arg answers a reference, so the request is given the address of an actual stream.
               // The stream is an argument from the program and is not lent here.
               Self<TRequest>(R).SendContentStream(&Arg<TCVNStream>(A[0]));
               return TNativeValue();
           });
    Method(AClass, u"SendCustomContentStream", nmkProcedure, nullptr,
           {Param(u"AContentStream", stream), Param(u"AContentType", TextType())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               Self<TRequest>(R).SendCustomContentStream(&Arg<TCVNStream>(A[0]), A[1].AsString());
               return TNativeValue();
           });
    Method(AClass, u"SendContentFile", nmkProcedure, nullptr,
           {Param(u"AContentFileName", TextType()), Param(u"AContentType", TextType())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               // A relative name has to follow the program's own current directory, not the
               // process's: with "/data/app/" current, "report.txt" becomes
               // "/data/app/report.txt", while an absolute name stays as it is. This relies on a
               // manager being active on the thread; without one the name is passed on unchanged.
               Self<TRequest>(R).SendContentFile(ResolveRunPath(A[0].AsString()), A[1].AsString());
               return TNativeValue();
           });
}

// The session's properties have no setters, so the program cannot assign its user or
// authentication state through them.
void DescribeSession(TNativeReflection& AReflection, TNativeClassType& AClass)
{
    Getter(AClass, u"ID", TextType(), [](const TNativeReceiver& R) { return Str(Self<TSession>(R).GetID()); });
    Getter(AClass, u"UserName", TextType(), [](const TNativeReceiver& R) { return Str(Self<TSession>(R).GetUserName()); });
    Getter(AClass, u"UserFullName", TextType(),
           [](const TNativeReceiver& R) { return Str(Self<TSession>(R).GetUserFullName()); });
    Getter(AClass, u"Authenticated", NativeTypes::Boolean(),
           [](const TNativeReceiver& R) { return Bool(Self<TSession>(R).GetAuthenticated()); });
    // The one session property that hands out an object, hence lent: the table can be used during
    // the run, but a reference to it cannot be carried over to the next one.
    Getter(AClass, u"Variables", ClassTypeRef(AReflection, typeid(TCVNValueHashTable)),
           [](const TNativeReceiver& R) { return Lend(Self<TSession>(R).Variables()); });
    // A method and not a property because the answer depends on the name asked for; HasPrivilege
    // works in the same way.
    Method(AClass, u"HasRole", nmkFunction, NativeTypes::Boolean(), {Param(u"AName", TextType())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               return Bool(Self<TSession>(R).HasRole(A[0].AsString()));
           });
    Method(AClass, u"HasPrivilege", nmkFunction, NativeTypes::Boolean(), {Param(u"AName", TextType())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               return Bool(Self<TSession>(R).HasPrivilege(A[0].AsString()));
           });
}

} // namespace

void DescribeSessionClasses(TNativeReflection& AReflection)
{
    // Stands outside the test below and so runs at each call; it has to cope with repetition by
    // itself.
    DescribeSessionValueClass(AReflection);
    TNativeClassType& session =
        AReflection.DefineClass<TCVNWebServerSession>(u"TCVNWebServerSession", &typeid(TNativeObject));
    // On a repeated call the table is already filled, and describing it again would add each
    // member twice.
    if (session.GetProperties(true).empty())
        DescribeSession(AReflection, session);
}

void DescribeRequestClasses(TNativeReflection& AReflection)
{
    // The base request is defined before the class that names it as its parent.
    TNativeClassType& request =
        AReflection.DefineClass<TCVNHTTPServerRequest>(u"TCVNHTTPServerRequest", &typeid(TNativeObject));
    TNativeClassType& web =
        AReflection.DefineClass<TCVNWebServerRequest>(u"TCVNWebServerRequest", &typeid(TCVNHTTPServerRequest));
    // One test stands for both classes, because their tables are filled together below. A member
    // added to only one of them before this point would upset that: with a property already in the
    // base request, everything below would be skipped.
    if (!request.GetProperties(true).empty())
        return;
    DescribeServerRequest(AReflection, request);
    // Uses Lent directly, since RequestSession answers a pointer and Lend needs a reference. A
    // null session is passed on without being noted in the lending.
    Getter(web, u"RequestSession", ClassTypeRef(AReflection, typeid(TCVNWebServerSession)),
           [](const TNativeReceiver& R) {
               return TNativeValue::FromObject(Lent(Self<TCVNWebServerRequest>(R).RequestSession()));
           });
    // Registered on the derived class, so a plain TCVNHTTPServerRequest does not offer it.
    Method(web, u"SendJSONContent", nmkProcedure, nullptr, {Param(u"AContent", TextType())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               Self<TCVNWebServerRequest>(R).SendJSONContent(A[0].AsString());
               return TNativeValue();
           });
}
