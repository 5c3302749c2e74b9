// Member tables of the HTTP collections: path components, parameters, form values, headers, cookies and the parts
// of a multipart body. Objects a collection owns are lent to the run that reaches them.
#include "net/cvnhttpcommon.h"
#include "webserver/cvnexternals.h"
#include "webserver/cvnreflectkit.h"
#include "webserver/cvnreqmanager.h"

using namespace cvnreflect;

namespace {

TNativeParameter IndexParameter() { return Param(u"AIndex", NativeTypes::Integer()); }
TNativeParameter NameParameter() { return Param(u"AName", TextType()); }

// Adapts an action on a typed object to the general method form: Self finds the T behind the
// receiver, and the empty value returned stands for no result. The action is captured by copy
// because the table calls it long after this function has returned.
template <class T, class F> void Procedure(TNativeClassType& AClass, std::u16string_view AName,
                                           std::vector<TNativeParameter> AParameters, F AAction)
{
    Method(AClass, AName, nmkProcedure, nullptr, std::move(AParameters),
           [AAction](const TNativeReceiver& R, std::span<TNativeValue> A) {
               AAction(Self<T>(R), A);
               return TNativeValue();
           });
}

// The members that parameters, form values and headers share: Count, Text, the by-index and by-name readers,
// IndexOfName, SetValue and Clear. AListName names the by-index reader of the whole lines ("Strings" or "Lines").
template <class T, class L>
void DescribeNamedLines(TNativeClassType& AClass, std::u16string_view AListName, L ALines)
{
    // T is the concrete class, so each instantiation reads its own type through Self. Clear is not
    // added here; DescribeNameValues and DescribeHeaders each add it themselves.
    Getter(AClass, u"Count", NativeTypes::Integer(), [](const TNativeReceiver& R) { return Int(Self<T>(R).Count()); });
    // Text can be assigned as well as read here, whereas path components offer only the reader.
    Property(
        AClass, u"Text", TextType(), [](const TNativeReceiver& R) { return Str(Self<T>(R).GetText()); },
        [](const TNativeReceiver& R, const TNativeValue& V) { Self<T>(R).SetText(V.AsString()); });
    // ALines hides the one difference between the callers: parameters and form values read a line
    // with Strings, headers with Lines. It is captured by copy for the later calls.
    Indexed(AClass, AListName, TextType(), IndexParameter(),
            [ALines](const TNativeReceiver& R, const TNativeValue& I) { return Str(ALines(Self<T>(R), Index(I))); });
    Indexed(AClass, u"Names", TextType(), IndexParameter(),
            [](const TNativeReceiver& R, const TNativeValue& I) { return Str(Self<T>(R).Names(Index(I))); });
    Indexed(AClass, u"ValueFromIndex", TextType(), IndexParameter(),
            [](const TNativeReceiver& R, const TNativeValue& I) { return Str(Self<T>(R).ValueFromIndex(Index(I))); });
    // Looked up by name, unlike the two readers above, which take a position. It only reads;
    // programs write through SetValue.
    Indexed(AClass, u"Values", TextType(), NameParameter(),
            [](const TNativeReceiver& R, const TNativeValue& I) { return Str(Self<T>(R).Values(I.AsString())); });
    // Arguments arrive in the order of the parameter list, so A[0] is AName.
    Method(AClass, u"IndexOfName", nmkFunction, NativeTypes::Integer(), {NameParameter()},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               return Int(Self<T>(R).IndexOfName(A[0].AsString()));
           });
    // The list order fixes the positions: A[0] is the name and A[1] the value. Swap the parameters
    // and the lambda must change with them.
    Procedure<T>(AClass, u"SetValue", {NameParameter(), Param(u"AValue", TextType())},
                 [](T& S, std::span<TNativeValue> A) { S.SetValue(A[0].AsString(), A[1].AsString()); });
}

// Parameters and form values (each class declares its members, since the classes are registered with their
// declared members only).
template <class T> void DescribeNameValues(TNativeClassType& AClass)
{
    DescribeNamedLines<T>(AClass, u"Strings", [](T& S, int AIndex) { return S.Strings(AIndex); });
    Procedure<T>(AClass, u"Add", {NameParameter(), Param(u"AValue", TextType())},
                 [](T& S, std::span<TNativeValue> A) { S.Add(A[0].AsString(), A[1].AsString()); });
    Procedure<T>(AClass, u"Clear", {}, [](T& S, std::span<TNativeValue>) { S.Clear(); });
}

// Called for TCVNHTTPHeaders and again for TCVNHTTPContentPartHeaders. Although the second
// descends from the first, it is registered with its declared members only and so needs its own
// copies.
template <class T> void DescribeHeaders(TNativeClassType& AClass)
{
    DescribeNamedLines<T>(AClass, u"Lines", [](T& S, int AIndex) { return S.Lines(AIndex); });
    Procedure<T>(AClass, u"Delete", {IndexParameter()}, [](T& S, std::span<TNativeValue> A) {
        // The current line count goes in with the index, so the conversion works with the count as
        // it is at the moment of the call, after any earlier deletes.
        S.Delete(ListIndex(A[0], S.Count()));
    });
    Procedure<T>(AClass, u"Clear", {}, [](T& S, std::span<TNativeValue>) { S.Clear(); });
}

// The members are all readers and the class gets no constructor, so programs can look at a path
// but neither build nor change one through this table.
void DescribePathComponents(TNativeClassType& AClass)
{
    using T = TCVNHTTPPathComponents;
    Getter(AClass, u"Count", NativeTypes::Integer(), [](const TNativeReceiver& R) { return Int(Self<T>(R).Count()); });
    Getter(AClass, u"Text", TextType(), [](const TNativeReceiver& R) { return Str(Self<T>(R).GetText()); });
    Indexed(AClass, u"Components", TextType(), IndexParameter(),
            [](const TNativeReceiver& R, const TNativeValue& I) { return Str(Self<T>(R).Components(Index(I))); });
}

void DescribeCookie(TNativeClassType& AClass)
{
    using T = TCVNHTTPCookie;
    // Name has no setter, since a cookie is found in its collection by name. A program gets a
    // cookie from Cookies or Add, not from a constructor.
    Getter(AClass, u"Name", TextType(), [](const TNativeReceiver& R) { return Str(Self<T>(R).Name()); });
    Property(
        AClass, u"Value", TextType(), [](const TNativeReceiver& R) { return Str(Self<T>(R).Value()); },
        [](const TNativeReceiver& R, const TNativeValue& V) { Self<T>(R).SetValue(V.AsString()); });
    // Expires and MaxAge are declared as Int64, so a value such as 3000000000, too large for a
    // signed 32-bit integer, still fits the declared type.
    Property(
        AClass, u"Expires", NativeTypes::Int64(), [](const TNativeReceiver& R) { return Int(Self<T>(R).Expires()); },
        [](const TNativeReceiver& R, const TNativeValue& V) { Self<T>(R).SetExpires(V.AsInteger()); });
    Property(
        AClass, u"MaxAge", NativeTypes::Int64(), [](const TNativeReceiver& R) { return Int(Self<T>(R).MaxAge()); },
        [](const TNativeReceiver& R, const TNativeValue& V) { Self<T>(R).SetMaxAge(V.AsInteger()); });
    Property(
        AClass, u"Domain", TextType(), [](const TNativeReceiver& R) { return Str(Self<T>(R).Domain()); },
        [](const TNativeReceiver& R, const TNativeValue& V) { Self<T>(R).SetDomain(V.AsString()); });
    Property(
        AClass, u"Path", TextType(), [](const TNativeReceiver& R) { return Str(Self<T>(R).Path()); },
        [](const TNativeReceiver& R, const TNativeValue& V) { Self<T>(R).SetPath(V.AsString()); });
    Property(
        AClass, u"Secure", NativeTypes::Boolean(), [](const TNativeReceiver& R) { return Bool(Self<T>(R).Secure()); },
        [](const TNativeReceiver& R, const TNativeValue& V) { Self<T>(R).SetSecure(V.AsBoolean()); });
    Property(
        AClass, u"HTTPOnly", NativeTypes::Boolean(),
        [](const TNativeReceiver& R) { return Bool(Self<T>(R).HTTPOnly()); },
        [](const TNativeReceiver& R, const TNativeValue& V) { Self<T>(R).SetHTTPOnly(V.AsBoolean()); });
    Property(
        AClass, u"SameSite", TextType(), [](const TNativeReceiver& R) { return Str(Self<T>(R).SameSite()); },
        [](const TNativeReceiver& R, const TNativeValue& V) { Self<T>(R).SetSameSite(V.AsString()); });
    // Read-only: a program changes the cookie through the properties above and reads the whole
    // text here.
    Getter(AClass, u"Text", TextType(), [](const TNativeReceiver& R) { return Str(Self<T>(R).GetText()); });
}

// ACookie is the type of the cookie class, handed in by the caller so that Cookies and Add declare
// results whose members programs can use.
void DescribeCookies(TNativeClassType& AClass, const TNativeTypeRef& ACookie)
{
    using T = TCVNHTTPCookies;
    Getter(AClass, u"Count", NativeTypes::Integer(), [](const TNativeReceiver& R) { return Int(Self<T>(R).Count()); });
    Indexed(AClass, u"Cookies", ACookie, NameParameter(), [](const TNativeReceiver& R, const TNativeValue& I) {
        // The collection goes on owning the cookie, hence Lent rather than Made.
        return TNativeValue::FromObject(Lent(Self<T>(R).GetCookie(I.AsString())));
    });
    Method(AClass, u"Add", nmkFunction, ACookie, {NameParameter()},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               // The check comes before Add and its result is not used, so only an exception can
               // refuse a name. In that case the collection has not been touched.
               CheckHTTPCookieName(A[0].AsString());
               // The new cookie belongs to the collection from the start, so it too is lent, and
               // the program can set its value and attributes right away.
               return TNativeValue::FromObject(Lent(Self<T>(R).Add(A[0].AsString())));
           });
    Method(AClass, u"Exists", nmkFunction, NativeTypes::Boolean(), {NameParameter()},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) { return Bool(Self<T>(R).Exists(A[0].AsString())); });
    Procedure<T>(AClass, u"Remove", {NameParameter()}, [](T& S, std::span<TNativeValue> A) { S.Remove(A[0].AsString()); });
    Procedure<T>(AClass, u"Clear", {}, [](T& S, std::span<TNativeValue>) { S.Clear(); });
}

void DescribeContentPart(TNativeClassType& AClass, const TNativeTypeRef& AHeaders)
{
    using T = TCVNHTTPContentPart;
    // Headers() gives a reference to an object the part owns. Its address is lent, so the program
    // must not free it.
    Getter(AClass, u"Headers", AHeaders,
           [](const TNativeReceiver& R) { return TNativeValue::FromObject(Lent(&Self<T>(R).Headers())); });
    Getter(AClass, u"Content", TextType(), [](const TNativeReceiver& R) { return Str(Self<T>(R).Content()); });
    Getter(AClass, u"ContentType", TextType(), [](const TNativeReceiver& R) { return Str(Self<T>(R).ContentType()); });
    Getter(AClass, u"ContentCharSet", TextType(),
           [](const TNativeReceiver& R) { return Str(Self<T>(R).ContentCharSet()); });
    Getter(AClass, u"ContentDisposition", TextType(),
           [](const TNativeReceiver& R) { return Str(Self<T>(R).ContentDisposition()); });
    Getter(AClass, u"ContentName", TextType(), [](const TNativeReceiver& R) { return Str(Self<T>(R).ContentName()); });
    Getter(AClass, u"ContentFileName", TextType(),
           [](const TNativeReceiver& R) { return Str(Self<T>(R).ContentFileName()); });
    // The stream type is looked up in the shared registry rather than passed in, which is why
    // DescribeStreamClasses has to run before this group. The stream itself is lent by the part.
    Getter(AClass, u"ContentStream", ClassTypeRef(SharedNativeReflection(), typeid(TCVNStream)),
           [](const TNativeReceiver& R) { return TNativeValue::FromObject(Lent(Self<T>(R).ContentStream())); });
}

void DescribeContentParts(TNativeClassType& AClass, const TNativeTypeRef& APart)
{
    using T = TCVNHTTPContentParts;
    Getter(AClass, u"Count", NativeTypes::Integer(), [](const TNativeReceiver& R) { return Int(Self<T>(R).Count()); });
    // Parts are reached by position only. The count is read afresh on every access and goes with
    // the index into ListIndex, and the part found stays the property of the collection.
    Indexed(AClass, u"ContentParts", APart, IndexParameter(), [](const TNativeReceiver& R, const TNativeValue& I) {
        const T& parts = Self<T>(R);
        return TNativeValue::FromObject(Lent(parts.ContentParts(ListIndex(I, parts.Count()))));
    });
}

// Constructor body for any class with a default constructor; receiver and arguments are ignored.
// Made marks the object as the program's own, to be destroyed with Free, in contrast to the lent
// objects above.
template <class T> TNativeValue MakeNew(const TNativeReceiver&, std::span<TNativeValue>) { return Made(new T()); }

} // namespace

void DescribeHTTPClasses(TNativeReflection& AReflection)
{
    const std::type_info* root = &typeid(TNativeObject);
    // All nine classes are defined before any members are added, so that a member can name another
    // class of the group as its type. The references are used further down, so they have to stay
    // valid while more classes are defined.
    TNativeClassType& path = AReflection.DefineClass<TCVNHTTPPathComponents>(u"TCVNHTTPPathComponents", root);
    TNativeClassType& parameters = AReflection.DefineClass<TCVNHTTPParameters>(u"TCVNHTTPParameters", root);
    TNativeClassType& form = AReflection.DefineClass<TCVNHTTPFormValues>(u"TCVNHTTPFormValues", root);
    TNativeClassType& headers = AReflection.DefineClass<TCVNHTTPHeaders>(u"TCVNHTTPHeaders", root);
    TNativeClassType& cookie = AReflection.DefineClass<TCVNHTTPCookie>(u"TCVNHTTPCookie", root);
    TNativeClassType& cookies = AReflection.DefineClass<TCVNHTTPCookies>(u"TCVNHTTPCookies", root);
    // The only class here whose parent is not the root. TCVNHTTPHeaders therefore has to be
    // defined before it.
    TNativeClassType& partHeaders =
        AReflection.DefineClass<TCVNHTTPContentPartHeaders>(u"TCVNHTTPContentPartHeaders", &typeid(TCVNHTTPHeaders));
    TNativeClassType& part = AReflection.DefineClass<TCVNHTTPContentPart>(u"TCVNHTTPContentPart", root);
    TNativeClassType& parts = AReflection.DefineClass<TCVNHTTPContentParts>(u"TCVNHTTPContentParts", root);
    // The path class stands for the whole group: if it has properties, the tables were filled
    // before and a second pass would add every member again. This works only as long as
    // DescribePathComponents adds at least one property.
    if (!path.GetProperties(true).empty())
        return;
    DescribePathComponents(path);
    // Only parameters, form values, headers and cookies get a constructor. Programs reach the
    // other five classes through objects that already exist.
    Constructor(parameters, {}, MakeNew<TCVNHTTPParameters>);
    DescribeNameValues<TCVNHTTPParameters>(parameters);
    // Added outside DescribeNameValues because only the parameters have an encoded form; form
    // values share everything else.
    Property(
        parameters, u"EncodedText", TextType(),
        [](const TNativeReceiver& R) { return Str(Self<TCVNHTTPParameters>(R).GetEncodedText()); },
        [](const TNativeReceiver& R, const TNativeValue& V) { Self<TCVNHTTPParameters>(R).SetEncodedText(V.AsString()); });
    Constructor(form, {}, MakeNew<TCVNHTTPFormValues>);
    DescribeNameValues<TCVNHTTPFormValues>(form);
    Constructor(headers, {}, MakeNew<TCVNHTTPHeaders>);
    DescribeHeaders<TCVNHTTPHeaders>(headers);
    DescribeHeaders<TCVNHTTPContentPartHeaders>(partHeaders);
    DescribeCookie(cookie);
    Constructor(cookies, {}, MakeNew<TCVNHTTPCookies>);
    // Takes the type from the class defined above, so the results of Cookies and Add carry the
    // members DescribeCookie has just added.
    DescribeCookies(cookies, cookie.Type());
    // The types form a chain: a part's Headers have the part headers' type, and the entries of
    // ContentParts have the part's type.
    DescribeContentPart(part, partHeaders.Type());
    DescribeContentParts(parts, part.Type());
}
