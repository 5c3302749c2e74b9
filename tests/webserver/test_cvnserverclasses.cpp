// Member tables of the server's run-time classes as programs reach them: streams, HTTP collections, the request and
// what it lends, row sets, raster images, program-made objects and Free, and the external-interface unit.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "dbaccess/cvnrowset.h"
#include "foundation/cvnexception.h"
#include "foundation/cvnstream.h"
#include "net/cvnhttpcommon.h"
#include "net/cvnsrvrequest.h"
#include "platform/reflection.h"
#include "webserver/cvnexternals.h"
#include "webserver/cvnimaging.h"
#include "webserver/cvnreqmanager.h"

#include "servertestkit.h"

namespace fs = std::filesystem;

// Apart from the other test files of this program, which may share its translation unit.
namespace serverclassestest {

namespace {

using servertest::ErrorOf;
using servertest::TTempFolder;
using servertest::UTF8;
TNativeValue S(std::u16string_view AText) { return TNativeValue::FromString(String(AText)); }
TNativeValue I(int64_t AValue) { return TNativeValue::FromInteger(AValue); }
// The object kind of this value is what Make compares with the parameter types when it chooses a
// constructor.
TNativeValue O(TNativeObject* AObject) { return TNativeValue::FromObject(AObject); }

// Throws when the class has no description, so callers can use the reference without a check and a
// failure names the class.
const TNativeClassType& ClassOf(const std::type_info& AClass)
{
    DescribeServerClasses();
    const TNativeClassType* type = SharedNativeReflection().FindClassType(AClass);
    if (!type)
        throw std::runtime_error(std::string("not described: ") + AClass.name());
    return *type;
}

// The class of an object as the binding sees it; the classes are described first, whichever test runs alone.
const TNativeClassType* TypeOf(TNativeObject& AObject)
{
    DescribeServerClasses();
    return SharedNativeReflection().ClassTypeOf(&AObject);
}

// For members called on an object; a constructor gets its class in the receiver instead, as Make
// does.
TNativeReceiver On(TNativeObject* AObject)
{
    TNativeReceiver receiver;
    receiver.Instance = AObject;
    return receiver;
}

// A method of the object's class (its own or inherited), picked by name and argument count as the binding does.
TNativeValue Call(TNativeObject& AObject, std::u16string_view AName, std::vector<TNativeValue> AArguments = {})
{
    // The search starts at the object's actual class and climbs through its parents, taking only
    // the members declared at each level, so a derived declaration is found before an inherited
    // one. An object whose class is unknown skips the loop and ends in the exception.
    const TNativeClassType* type = TypeOf(AObject);
    for (; type; type = type->Parent())
        for (const TNativeMethod* method : type->GetMethods(true))
            if (method->Name == AName && method->Parameters.size() == AArguments.size())
                return method->Invoke(On(&AObject), AArguments);
    throw std::runtime_error("no method " + UTF8(AName));
}

// A constructor of a class, invoked on the class: the first whose parameters take the arguments (an object argument
// goes to a class-typed parameter only).
TNativeObject* Make(const std::type_info& AClass, std::vector<TNativeValue> AArguments = {})
{
    const TNativeClassType& type = ClassOf(AClass);
    // Besides the count, an object argument must meet a class-typed parameter and any other
    // argument must not. This separates the two raster image constructors used below: (stream,
    // Boolean) and (file name, Boolean) both take two arguments and differ only in the first.
    auto fits = [&](const TNativeMethod& AMethod) {
        if (AMethod.Kind != nmkConstructor || AMethod.Parameters.size() != AArguments.size())
            return false;
        for (size_t i = 0; i < AArguments.size(); ++i)
            if ((AArguments[i].Kind() == TNativeValue::nvkObject) != (AMethod.Parameters[i].Type->Kind == ntkClass))
                return false;
        return true;
    };
    // There is no climb to the parents here: only constructors that the class itself declares are
    // considered.
    for (const TNativeMethod* method : type.GetMethods(true))
        if (fits(*method)) {
            TNativeReceiver receiver;
            receiver.Class = &type;
            return method->Invoke(receiver, AArguments).AsObject();
        }
    throw std::runtime_error("no constructor");
}

TNativeValue Get(TNativeObject& AObject, std::u16string_view AName)
{
    // Same climb as in Call, over the property tables. A misspelt name throws instead of giving an
    // empty value that a test could mistake for a result.
    for (const TNativeClassType* type = TypeOf(AObject); type; type = type->Parent())
        for (const TNativeProperty* property : type->GetProperties(true))
            if (property->Name == AName)
                return property->GetValue(On(&AObject));
    throw std::runtime_error("no property " + UTF8(AName));
}

void Set(TNativeObject& AObject, std::u16string_view AName, const TNativeValue& AValue)
{
    for (const TNativeClassType* type = TypeOf(AObject); type; type = type->Parent())
        for (const TNativeProperty* property : type->GetProperties(true))
            if (property->Name == AName)
                return property->SetValue(On(&AObject), AValue);
    throw std::runtime_error("no property " + UTF8(AName));
}

// The single index is passed as a span of length one over the caller's value, without a copy. It
// may be a number or a string, depending on the property: Names takes a position, Values a name.
TNativeValue Item(TNativeObject& AObject, std::u16string_view AName, const TNativeValue& AIndex)
{
    for (const TNativeClassType* type = TypeOf(AObject); type; type = type->Parent())
        for (const TNativeIndexedProperty* property : type->GetIndexedProperties(true))
            if (property->Name == AName)
                return property->GetValue(On(&AObject), std::span<const TNativeValue>(&AIndex, 1));
    throw std::runtime_error("no indexed property " + UTF8(AName));
}

// A 24-bit BMP of AWidth x 1 pixels.
std::string BMP(int AWidth)
{
    // Pixel rows are padded to a multiple of four bytes. For a width of 3, 9 bytes become (9 + 3)
    // / 4 * 4 = 12, and the file is 54 + 12 = 66 bytes long.
    const int row = (AWidth * 3 + 3) / 4 * 4;
    const int size = 54 + row;
    std::string bytes(static_cast<size_t>(size), '\0');
    // Writes the lowest byte first, whatever the byte order of the machine: put(2, 66, 4) stores
    // 42 00 00 00.
    auto put = [&](int AOffset, uint32_t AValue, int ACount) {
        for (int i = 0; i < ACount; ++i)
            bytes[static_cast<size_t>(AOffset + i)] = static_cast<char>((AValue >> (8 * i)) & 0xFF);
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put(2, static_cast<uint32_t>(size), 4);
    // The pixels begin at 54, after the 14-byte file header and the 40-byte information header.
    // Header fields not written here keep the zero from the string's construction.
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, static_cast<uint32_t>(AWidth), 4);
    put(22, 1, 4);
    put(26, 1, 2);
    put(28, 24, 2);
    put(34, static_cast<uint32_t>(row), 4);
    // For a width of 3 the bytes run 0, 20, 40 up to 160, so the pixels differ from each other;
    // the padding stays zero.
    for (int x = 0; x < AWidth * 3; ++x)
        bytes[static_cast<size_t>(54 + x)] = static_cast<char>(x * 20);
    return bytes;
}

} // namespace

TEST(CVNServerClasses, StreamsThroughTheirTables)
{
    TNativeObject* stream = Make(typeid(TCVNMemoryStream));
    ASSERT_NE(dynamic_cast<TCVNMemoryStream*>(stream), nullptr);
    Call(*stream, u"WriteString", {S(u"ab")});
    Call(*stream, u"WriteInt32", {I(-2)});
    // 4 bytes of length, 2 characters of 2 bytes and a 4-byte integer make 12.
    EXPECT_EQ(Get(*stream, u"Size").AsInteger(), 12);
    EXPECT_EQ(Call(*stream, u"Seek", {I(0), I(0)}).AsInteger(), 0);
    // The length counts characters, not bytes: 02 00 00 00, then 61 00 62 00 for "ab" and FE FF FF
    // FF for -2. This read leaves the position at the end, so it has to be reset before the typed
    // reads.
    EXPECT_EQ(UTF8(Call(*stream, u"ReadBinaryChars", {I(12)}).AsString()), "0200000061006200FEFFFFFF");
    Set(*stream, u"Position", I(0));
    EXPECT_EQ(UTF8(Call(*stream, u"ReadString").AsString()), "ab");
    EXPECT_EQ(Call(*stream, u"ReadInt32").AsInteger(), -2);
    EXPECT_EQ(Get(*stream, u"AvailableSize").AsInteger(), 0);
    EXPECT_EQ(ErrorOf([&] { Call(*stream, u"ReadInt32"); }), "Stream read failure (Expected: 4 bytes, Read: 0 bytes)");
    // 7 is no member of the seek origin enumeration. The call must fail instead of passing the
    // number on.
    EXPECT_EQ(ErrorOf([&] { Call(*stream, u"Seek", {I(0), I(7)}); }), "Invalid enumeration value");

    // Encryption into a second program-made stream and back.
    TNativeObject* secret = Make(typeid(TCVNMemoryStream));
    TNativeObject* plain = Make(typeid(TCVNMemoryStream));
    Set(*stream, u"Position", I(0));
    // The 12 bytes grow to 16 when encrypted. That "ab" can be read from the decrypted stream
    // shows that the length prefix came back too. The position of each stream is reset before its
    // content is used, as writing leaves it at the end.
    Call(*stream, u"Encrypt", {S(u"pw"), O(secret), I(2), I(0)});
    EXPECT_EQ(Get(*secret, u"Size").AsInteger(), 16);
    Set(*secret, u"Position", I(0));
    Call(*secret, u"Decrypt", {S(u"pw"), O(plain), I(2), I(0)});
    Set(*plain, u"Position", I(0));
    EXPECT_EQ(UTF8(Call(*plain, u"ReadString").AsString()), "ab");
    // A default value stands for a missing stream: the program gets an exception, not a null
    // access.
    EXPECT_EQ(ErrorOf([&] { Call(*stream, u"CopyFrom", {TNativeValue(), I(0)}); }),
              "Invalid external instance reference");

    // Relative file names resolve against the running program's current directory.
    TTempFolder folder;
    TCVNWebServerRequestManager manager(nullptr);
    manager.SetCurrentDirectory(UTF8ToString(folder.Path.string()));
    {
        // The activation makes this manager the one whose directory counts, so both the save and
        // the open below must stay inside its scope.
        TCVNManagerActivation active(manager);
        Call(*stream, u"SaveToFile", {S(u"saved.bin")});
        TNativeObject* file = Make(typeid(TCVNFileStream), {S(u"saved.bin"), I(0)});
        EXPECT_EQ(Get(*file, u"Size").AsInteger(), 12);
        // The stream reports the full path that the relative name was resolved to, not the name it
        // was given.
        EXPECT_EQ(UTF8(Get(*file, u"FileName").AsString()), (folder.Path / "saved.bin").string());
        Call(*file, u"Free");
    }
    // Checked through the file system and outside the activation, which proves where the file
    // really went.
    EXPECT_EQ(fs::file_size(folder.Path / "saved.bin"), 12u);
    // Objects from Make have no owner in this test, so each has to be released through the same
    // Free that a program calls.
    for (TNativeObject* made : {stream, secret, plain})
        Call(*made, u"Free");
}

TEST(CVNServerClasses, OnlyWhatTheProgramMadeCanBeFreed)
{
    // This stream lives on the stack, so a Free that went through would delete memory that was
    // never allocated.
    TCVNMemoryStream own;
    EXPECT_EQ(ErrorOf([&] { Call(own, u"Free"); }), "Cannot free an object that the program did not create");
    TNativeObject* made = Make(typeid(TCVNHTTPParameters));
    // The handle is taken before Free because the pointer may not be used afterwards; a handle can
    // still be asked about.
    const TNativeHandle handle = NativeObjectHandle(made);
    Call(*made, u"Free");
    EXPECT_EQ(NativeObjectOf(handle), nullptr); // a kept reference turns stale
    // A row set belongs to its schema: the program frees the schema, never the row set.
    TNativeObject* schema = Make(typeid(TCVNSchema), {S(u"S")});
    TNativeObject* rowSet = Call(*schema, u"NewRowSet", {S(u"Items")}).AsObject();
    ASSERT_NE(rowSet, nullptr);
    TNativeObject* columns = Get(*rowSet, u"Columns").AsObject();
    // The column is made by the collection and belongs to it. The second argument comes back as
    // DataType.
    TNativeObject* column = Call(*columns, u"Add", {S(u"Name"), I(1), I(20), I(-1)}).AsObject();
    EXPECT_EQ(UTF8(Get(*column, u"Name").AsString()), "Name");
    EXPECT_EQ(Get(*column, u"DataType").AsInteger(), 1);
    EXPECT_EQ(Get(*columns, u"Count").AsInteger(), 1);
    // Columns alone make no rows, so the count is still 0.
    EXPECT_EQ(Get(*rowSet, u"Count").AsInteger(), 0);
    EXPECT_EQ(Get(*schema, u"RowSetCount").AsInteger(), 1);
    // Positions start at 0: with one row set, 1 is already out of range.
    EXPECT_EQ(ErrorOf([&] { Item(*schema, u"RowSets", I(1)); }), "List index out of bounds (1)");
    EXPECT_EQ(ErrorOf([&] { Call(*rowSet, u"Free"); }), "Cannot free an object that the program did not create");
    // Freeing the schema destroys its row set as well, and the handle noted here must then lead to
    // nothing.
    const TNativeHandle rowSetHandle = NativeObjectHandle(rowSet);
    Call(*schema, u"Free");
    EXPECT_EQ(NativeObjectOf(rowSetHandle), nullptr);
}

TEST(CVNServerClasses, HTTPCollections)
{
    TNativeObject* parameters = Make(typeid(TCVNHTTPParameters));
    // The text is split before it is decoded: %26 becomes an "&" inside the value of b and does
    // not start a third parameter.
    Set(*parameters, u"EncodedText", S(u"a=1&b=x%26y"));
    EXPECT_EQ(Get(*parameters, u"Count").AsInteger(), 2);
    // The lookup ignores case, while Names gives the name as it was written.
    EXPECT_EQ(UTF8(Item(*parameters, u"Values", S(u"B")).AsString()), "x&y");
    EXPECT_EQ(UTF8(Item(*parameters, u"Names", I(1)).AsString()), "b");
    EXPECT_EQ(ErrorOf([&] { Item(*parameters, u"Strings", I(5)); }), "List index out of bounds (5)");
    // 2^40 does not fit a 32-bit index. Cut to its low 32 bits it would be 0 and silently pick the
    // first entry; it is turned into -1 instead, which the range check refuses.
    EXPECT_EQ(ErrorOf([&] { Item(*parameters, u"Strings", I(int64_t{1} << 40)); }), "List index out of bounds (-1)");
    // Setting an empty value removes the parameter, so a is gone from the text. Text is the
    // decoded form, so the "&" in the value appears as it is.
    Call(*parameters, u"SetValue", {S(u"a"), S(u"")});
    EXPECT_EQ(UTF8(Get(*parameters, u"Text").AsString()), "?b=x&y");
    Call(*parameters, u"Free");

    TNativeObject* cookies = Make(typeid(TCVNHTTPCookies));
    TNativeObject* cookie = Call(*cookies, u"Add", {S(u"sid")}).AsObject();
    Set(*cookie, u"Value", S(u"42"));
    Set(*cookie, u"HTTPOnly", TNativeValue::FromBoolean(true));
    EXPECT_EQ(Item(*cookies, u"Cookies", S(u"sid")).AsObject(), cookie);
    // An unknown name gives a null object, not an exception, so a program has to test the result.
    EXPECT_EQ(Item(*cookies, u"Cookies", S(u"none")).AsObject(), nullptr);
    EXPECT_EQ(UTF8(Get(*cookie, u"Text").AsString()), "sid=42; HttpOnly");
    EXPECT_NE(ErrorOf([&] { Call(*cookies, u"Add", {S(u"bad name")}); }), "no error");
    // The cookie belongs to the collection and goes with it; freeing it separately would be wrong.
    Call(*cookies, u"Free");

    TNativeObject* headers = Make(typeid(TCVNHTTPHeaders));
    Call(*headers, u"SetValue", {S(u"X-One"), S(u"1")});
    // A value of several lines is joined into one: nothing can add a header line of its own.
    Call(*headers, u"SetValue", {S(u"X-Two"), S(u"a\r\nInjected: yes")});
    // Still two headers: the line break inside the second value has not made a third.
    EXPECT_EQ(Get(*headers, u"Count").AsInteger(), 2);
    EXPECT_EQ(UTF8(Item(*headers, u"Values", S(u"Injected")).AsString()), "");
    EXPECT_EQ(UTF8(Get(*headers, u"Text").AsString()).find("\nInjected"), std::string::npos);
    EXPECT_EQ(ErrorOf([&] { Call(*headers, u"Delete", {I(3)}); }), "List index out of bounds (3)");
    Call(*headers, u"Free");
}

TEST(CVNServerClasses, TheRequestLendsWhatItHandsOutForOneRun)
{
    TCVNHTTPServerRequest request(nullptr);
    // The head is parsed straight from text, so the test needs no connection.
    ASSERT_TRUE(request.ParseRequestHead("GET /app/x?a=1&b=2 HTTP/1.1\r\nHost: h\r\nCookie: s=1\r\n\r\n").Ok());
    TCVNLending lending;
    // Declared outside the block because the handles are examined after the run, when the cookie
    // itself no longer exists.
    TNativeHandle parametersHandle = 0, cookieHandle = 0;
    {
        TCVNLendingActivation active(lending);
        EXPECT_EQ(UTF8(Get(request, u"RequestURLPath").AsString()), "/app/x");
        TNativeObject* parameters = Get(request, u"RequestParameters").AsObject();
        EXPECT_EQ(UTF8(Item(*parameters, u"Values", S(u"b")).AsString()), "2");
        parametersHandle = NativeObjectHandle(parameters);
        TNativeObject* cookies = Get(request, u"RequestCookies").AsObject();
        TNativeObject* cookie = Item(*cookies, u"Cookies", S(u"s")).AsObject();
        ASSERT_NE(cookie, nullptr);
        cookieHandle = NativeObjectHandle(cookie);
        // The run removes the cookie: its noted handle must not reach freed memory when the run ends.
        Call(*cookies, u"Remove", {S(u"s")});
        EXPECT_EQ(ErrorOf([&] { Call(*parameters, u"Free"); }), "Cannot free an object that the program did not create");
        // 42 is no valid status code, and the call is refused with an error naming it.
        EXPECT_EQ(ErrorOf([&] { Call(request, u"SendContent", {S(u"x"), I(42), S(u"")}); }), "Invalid HTTP status code 42");
    }
    // Leaving the activation withdraws nothing by itself: the handle still leads to the request's
    // own parameters until WithdrawAll is called.
    EXPECT_EQ(NativeObjectOf(parametersHandle), &request.RequestParameters());
    lending.WithdrawAll();
    EXPECT_EQ(NativeObjectOf(parametersHandle), nullptr);
    EXPECT_EQ(NativeObjectOf(cookieHandle), nullptr);
    // The parameters are still alive inside the request, so it was the withdrawal that made the
    // handle stale. Asking again gives a different handle, and the old one stays dead.
    EXPECT_NE(NativeObjectHandle(&request.RequestParameters()), parametersHandle);
}

TEST(CVNServerClasses, RasterImagesFromStreamsAndFiles)
{
    TNativeObject* stream = Make(typeid(TCVNMemoryStream));
    // WriteBinaryChars takes hexadecimal text, so the 66 bytes of the image are first spelt out as
    // 132 digits.
    Call(*stream, u"WriteBinaryChars", {S(UTF8ToString([] {
        std::string hex;
        static const char digits[] = "0123456789ABCDEF";
        // The unsigned type matters: where char is signed, a byte of 80 or more in hexadecimal
        // would be negative and its shifted value would index before the start of the digits.
        for (unsigned char c : BMP(3)) {
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        return hex;
    }()))});
    Set(*stream, u"Position", I(0));
    TNativeObject* image = Make(typeid(TCVNRasterImage), {O(stream), TNativeValue::FromBoolean(false)});
    EXPECT_EQ(Get(*image, u"Width").AsInteger(), 3);
    EXPECT_EQ(Get(*image, u"Format").AsInteger(), ifBMP);
    // Resize gives a new image that counts as made by the program, so it is freed at the end
    // alongside the original.
    TNativeObject* resized = Call(*image, u"Resize", {I(6), I(2)}).AsObject();
    EXPECT_EQ(Get(*resized, u"Height").AsInteger(), 2);
    EXPECT_EQ(ErrorOf([&] { Call(*image, u"Resize", {I(0), I(2)}); }), "Invalid image size");
    TTempFolder folder;
    TCVNWebServerRequestManager manager(nullptr);
    manager.SetCurrentDirectory(UTF8ToString(folder.Path.string()));
    {
        TCVNManagerActivation active(manager);
        Call(*resized, u"SaveToFile", {S(u"small.png"), I(ifPNG)});
        // The text argument selects the file name constructor. A width of 6 shows that the resized
        // image was saved and not the original, which is 3 wide.
        TNativeObject* loaded = Make(typeid(TCVNRasterImage), {S(u"small.png"), TNativeValue::FromBoolean(false)});
        EXPECT_EQ(UTF8(Get(*loaded, u"MIMEType").AsString()), "image/png");
        EXPECT_EQ(Get(*loaded, u"Width").AsInteger(), 6);
        Call(*loaded, u"Free");
    }
    for (TNativeObject* made : {resized, image, stream})
        Call(*made, u"Free");
}

TEST(CVNServerClasses, TheExternalInterfaceUnitDeclaresTheMembers)
{
    TCVNApplication application(u"Demo", atServerApplication);
    RegisterBaseExternals(application);
    RegisterServerExternals(application);
    // Both registrations have to come first: the unit names classes by their aliases, such as
    // TMemoryStream for TCVNMemoryStream and TExternalObject for the common base.
    const std::string source = UTF8(application.GenerateSource(u"ServerClasses"));
    // Only fragments are searched for, so members can be added to the classes without touching
    // this test.
    for (const char* expected :
         {"external TMemoryStream = class(TStream)", "function ReadString: String", "property Position: Integer",
          "external THTTPParameters = class(TExternalObject)", "external TRowSet = class(TExternalObject)",
          "function NewRowSet(", "external TRasterImage = class(TExternalObject)", "constructor Create",
          "property RequestParameters: THTTPParameters", "property Request: TWebServerRequest"})
        EXPECT_NE(source.find(expected), std::string::npos) << expected;
    // A missing fragment says little by itself, so the whole unit is printed once after all of
    // them have been tried.
    if (HasFailure())
        std::cout << source;
}

} // namespace serverclassestest
