// Member tables of the request managers: what server applications call on their global RequestManager.
#include "language/app/cvnexternalapi.h"
#include "webserver/cvnappmgr.h"
#include "webserver/cvnexternals.h"
#include "webserver/cvnreflectkit.h"
#include "webserver/cvnreqmanager.h"
#include "webserver/cvnwebrequest.h"

using namespace cvnreflect;

namespace {

using TManager = TCVNServerApplicationRequestManager;

// Registers the request managers' members, so that what a program calls on its RequestManager
// arrives as a native call. DescribeRequestManagerClasses defines the base manager first and then
// the classes derived from it, filling a table only while it is still empty. The small helpers
// wrap a pointer to a manager method in a lambda, which takes the manager from the receiver,
// unpacks the arguments and boxes the result. Numbers are checked here before they are narrowed to
// the manager's own types, and the request is lent to the run as it is handed out.
TNativeTypeRef MethodType()
{
    // Made on the first call and shared by later ones; C++ guards the initialization of a local
    // static against concurrent first calls.
    static const TNativeTypeRef type = NativeTypes::Record(u"TCVNMethod", sizeof(TCVNMethod));
    return type;
}

// AIndex is not checked here: it has to stay below the number of parameters the member is
// registered with.
const String& Text(std::span<TNativeValue> AArguments, size_t AIndex) { return AArguments[AIndex].AsString(); }

// A method of one text argument answering text.
void TextFunction(TNativeClassType& AClass, std::u16string_view AName, std::u16string_view AParameter,
                  String (TManager::*AOperation)(std::u16string_view) const)
{
    // The method pointer is captured by value, because the lambda is called long after this
    // function has returned.
    Method(AClass, AName, nmkFunction, NativeTypes::UnicodeString(),
           {Param(AParameter, NativeTypes::UnicodeString())},
           [AOperation](const TNativeReceiver& R, std::span<TNativeValue> A) {
               return Str((Self<TManager>(R).*AOperation)(Text(A, 0)));
           });
}

// AType and TResult are given separately and nothing here compares them, so each registration has
// to pair them itself: bool with Boolean, int32_t with Integer, int64_t with Int64.
template <class TResult>
void FileFunction(TNativeClassType& AClass, std::u16string_view AName, std::u16string_view AParameter,
                  TNativeTypeRef AType, TResult (TManager::*AOperation)(std::u16string_view) const)
{
    Method(AClass, AName, nmkFunction, std::move(AType), {Param(AParameter, NativeTypes::UnicodeString())},
           [AOperation](const TNativeReceiver& R, std::span<TNativeValue> A) {
               const TResult result = (Self<TManager>(R).*AOperation)(Text(A, 0));
               // Chosen at compile time: without the bool case a test such as FileExists would be
               // boxed as a number although its declared type is Boolean.
               if constexpr (std::is_same_v<TResult, bool>)
                   return Bool(result);
               else
                   return Int(result);
           });
}

void FileProcedure(TNativeClassType& AClass, std::u16string_view AName, std::u16string_view AParameter,
                   void (TManager::*AOperation)(std::u16string_view) const)
{
    // A procedure has nullptr as its result type, and its lambda still has to return something:
    // the empty value.
    Method(AClass, AName, nmkProcedure, nullptr, {Param(AParameter, NativeTypes::UnicodeString())},
           [AOperation](const TNativeReceiver& R, std::span<TNativeValue> A) {
               (Self<TManager>(R).*AOperation)(Text(A, 0));
               return TNativeValue();
           });
}

// Adds members without looking for existing ones, so the caller has to make sure it runs once for
// a class.
void DescribeManager(TNativeClassType& AClass)
{
    const TNativeTypeRef string = NativeTypes::UnicodeString();
    // Registered with a getter alone, so the program can read the title and version but not assign
    // them; native code sets both through SetApplicationInfo.
    Property(AClass, u"ApplicationTitle", string,
             [](const TNativeReceiver& R) { return Str(Self<TManager>(R).ApplicationTitle()); });
    Property(AClass, u"ApplicationVersion", string,
             [](const TNativeReceiver& R) { return Str(Self<TManager>(R).ApplicationVersion()); });
    // The method value itself crosses both ways (boxed; native code never calls it).
    Property(
        AClass, u"OnError", MethodType(),
        [](const TNativeReceiver& R) { return CVNValueToNative(TCVNValue(Self<TManager>(R).OnError())); },
        [](const TNativeReceiver& R, const TNativeValue& V) {
            // The pointer is tested before its type is read. A refused value raises before
            // SetOnError is reached, so the handler set earlier stays in place.
            const TCVNValue* value = NativeToCVNValue(V);
            if (!value || value->GetType() != evtMethod)
                throw EReflectionError(u"Invalid native value (TCVNMethod expected)");
            Self<TManager>(R).SetOnError(value->GetAsMethod());
        });

    TextFunction(AClass, u"GetResource", u"ResourceName", &TManager::GetResource);
    TextFunction(AClass, u"EncodeURL", u"AURL", &TManager::EncodeURL);
    TextFunction(AClass, u"EncodeURLComponent", u"AComponent", &TManager::EncodeURLComponent);
    TextFunction(AClass, u"DecodeURL", u"AURL", &TManager::DecodeURL);
    TextFunction(AClass, u"DecodeURLComponent", u"AComponent", &TManager::DecodeURLComponent);
    Method(AClass, u"GenerateRandom", nmkFunction, string, {Param(u"ALength", NativeTypes::Integer())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               const int64_t length = A[0].AsInteger();
               // Checked as 64 bits, before the cast: 0 and 1048576 pass, -1 and 1048577 raise.
               // Narrowed first, 4294967297 would become 1 and slip through.
               if (length < 0 || length > 1048576)
                   throw EReflectionError(u"Invalid length");
               return Str(Self<TManager>(R).GenerateRandom(static_cast<int32_t>(length)));
           });
    Method(AClass, u"ComputeHash", nmkFunction, string,
           {Param(u"AHashType", HashTypeRef()), Param(u"Value", string)},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               // The cast itself checks nothing, so the number given to Ordinal has to be kept in
               // step with TCVNHashType.
               const auto type = static_cast<TCVNHashType>(Ordinal(A[0], 4));
               return Str(Self<TManager>(R).ComputeHash(type, Text(A, 1)));
           });
    // One body registers both directions. The flag is captured by value, so the first lambda keeps
    // true and encrypts while the second keeps false and decrypts; a reference would dangle after
    // the loop.
    for (const bool encrypt : {true, false}) {
        Method(AClass, encrypt ? u"EncryptStr" : u"DecryptStr", nmkFunction, string,
               {Param(u"Value", string), Param(u"Password", string), Param(u"EncryptionType", EncryptionTypeRef())},
               [encrypt](const TNativeReceiver& R, std::span<TNativeValue> A) {
                   const auto type = static_cast<TCVNEncryptionType>(Ordinal(A[2], 3));
                   TManager& self = Self<TManager>(R);
                   return Str(encrypt ? self.EncryptStr(Text(A, 0), Text(A, 1), type)
                                      : self.DecryptStr(Text(A, 0), Text(A, 1), type));
               });
    }
    Method(AClass, u"CurrentDirectory", nmkFunction, string, {},
           [](const TNativeReceiver& R, std::span<TNativeValue>) { return Str(Self<TManager>(R).CurrentDirectory()); });
    // Written out because FileProcedure takes pointers to const methods, and this one changes the
    // manager.
    Method(AClass, u"SetCurrentDirectory", nmkProcedure, nullptr, {Param(u"ADirectory", string)},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               Self<TManager>(R).SetCurrentDirectory(Text(A, 0));
               return TNativeValue();
           });
    Method(AClass, u"TempDirectory", nmkFunction, string, {},
           [](const TNativeReceiver& R, std::span<TNativeValue>) { return Str(Self<TManager>(R).TempDirectory()); });
    FileFunction<bool>(AClass, u"DirectoryExists", u"ADirectory", NativeTypes::Boolean(), &TManager::DirectoryExists);
    FileProcedure(AClass, u"CreateDirectory", u"ADirectory", &TManager::CreateDirectory);
    FileProcedure(AClass, u"RemoveDirectory", u"ADirectory", &TManager::RemoveDirectory);
    TextFunction(AClass, u"TempFileName", u"ADirectory", &TManager::TempFileName);
    FileFunction<bool>(AClass, u"FileExists", u"AFileName", NativeTypes::Boolean(), &TManager::FileExists);
    FileFunction<int64_t>(AClass, u"FileCreation", u"AFileName", NativeTypes::Int64(), &TManager::FileCreation);
    FileFunction<int64_t>(AClass, u"FileModification", u"AFileName", NativeTypes::Int64(),
                          &TManager::FileModification);
    // Sizes cross as Int64, since a file above 2147483647 bytes would not fit an Integer.
    FileFunction<int64_t>(AClass, u"FileSize", u"AFileName", NativeTypes::Int64(), &TManager::FileSize);
    FileFunction<int32_t>(AClass, u"FileAttr", u"AFileName", NativeTypes::Integer(), &TManager::FileAttr);
    // The helpers take one name, so this one is written out; the existing name comes first, the
    // new one second.
    Method(AClass, u"FileRename", nmkProcedure, nullptr,
           {Param(u"AFileName", string), Param(u"ANewFileName", string)},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               Self<TManager>(R).FileRename(Text(A, 0), Text(A, 1));
               return TNativeValue();
           });
    FileProcedure(AClass, u"FileDelete", u"AFileName", &TManager::FileDelete);
}

} // namespace

void DescribeRequestManagerClasses(TNativeReflection& AReflection)
{
    TNativeClassType& manager =
        AReflection.DefineClass<TManager>(u"TCVNServerApplicationRequestManager", &typeid(TNativeObject));
    // Keeps a repeated call from adding the members twice.
    if (manager.GetMethods(true).empty())
        DescribeManager(manager);
    TNativeClassType& web = AReflection.DefineClass<TCVNWebServerRequestManager>(
        u"TCVNWebServerRequestManager", &typeid(TCVNServerApplicationRequestManager));
    // This test has to count the class's own properties alone: the base already has three, and
    // counting those would leave Request unregistered.
    if (web.GetProperties(true).empty()) {
        // When the request class is not defined yet, the property gets a record type that carries
        // only the name, with size 0.
        const TNativeClassType* request = AReflection.FindClassType(typeid(TCVNWebServerRequest));
        Property(web, u"Request", request ? request->Type() : NativeTypes::Record(u"TCVNWebServerRequest", 0),
                 [](const TNativeReceiver& R) {
                     // Lent to the run; nil where the request is no object the binding can hand out.
                     auto* request = dynamic_cast<TNativeObject*>(Self<TCVNWebServerRequestManager>(R).Request());
                     // A null request passes through the cast as null, and Lent notes nothing for
                     // it. Otherwise the object is noted at each read, provided the thread has a
                     // current lending; without one it would not be withdrawn after the run.
                     return TNativeValue::FromObject(Lent(request));
                 });
    }
    // Gets no members of its own, so it has the base manager's but no Request.
    AReflection.DefineClass<TCVNServerDesignRequestManager>(u"TCVNServerDesignRequestManager",
                                                            &typeid(TCVNServerApplicationRequestManager));
    // The global object of server applications: its published RequestManager is a global of every program.
    TNativeClassType& globals =
        AReflection.DefineClass<TCVNServerApplicationContext>(u"TCVNServerApplicationContext", &typeid(TNativeObject));
    // Typed as the web server's manager, so that programs see Request as well. The manager is not
    // lent: its handle has to outlast a single run.
    if (globals.GetProperties(true).empty())
        Property(globals, u"RequestManager", web.Type(), [](const TNativeReceiver& R) {
            return TNativeValue::FromObject(Self<TCVNServerApplicationContext>(R).RequestManager());
        });
}
