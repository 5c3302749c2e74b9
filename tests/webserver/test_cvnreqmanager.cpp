// Server run-time classes: the registration rows, the request manager's operations through its member table, the
// per-manager current directory, lending to one run and the session value rule.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "foundation/cvnexception.h"
#include "language/app/cvnexternalapi.h"
#include "platform/reflection.h"
#include "vm/cvnexternalvalue.h"
#include "webserver/cvnexternals.h"
#include "webserver/cvnreqmanager.h"
#include "webserver/cvnsessionvalues.h"

#include "servertestkit.h"

namespace fs = std::filesystem;

// Apart from the other test files of this program, which may share its translation unit.
namespace reqmanagertest {

namespace {

using servertest::ErrorOf;
using servertest::TTempFolder;
using servertest::UTF8;

// Records the registration calls as lines.
class TRecordingRegistrar : public ICVNExternalRegistrar {
public:
    // The class arrives as a type_info and is turned back into its described name through the
    // shared reflection tables. A type that has no description there is recorded as "?", so the
    // test fails on a readable line instead of on a null pointer.
    void RegisterExternalClass(const std::type_info& AClass, bool ADeclaredMembersOnly) override
    {
        const TNativeClassType* type = SharedNativeReflection().FindClassType(AClass);
        Lines.push_back("class " + (type ? UTF8(type->Name()) : std::string("?")) +
                        (ADeclaredMembersOnly ? " declared" : " all"));
    }
    void RegisterExternalTypeAlias(std::u16string_view ATypeName, std::u16string_view ATypeAlias) override
    {
        Lines.push_back("alias " + UTF8(ATypeName) + " " + UTF8(ATypeAlias));
    }
    // One entry for each call, in call order, so that a test can compare the whole sequence and
    // not merely which names turned up.
    std::vector<std::string> Lines;
};

// The rows of the server registration: class rows give "class" and "alias" lines, the others an alias alone.
std::vector<std::string> ExpectedServerLines(const std::string& AManager)
{
    // Each row holds the native name, one space and the alias; true marks a class row. The result
    // is compared as a whole vector, so moving a row is as much a failure as leaving one out.
    const std::pair<const char*, bool> rows[] = {
        {"TCVNHashType THashType", false},
        {"TCVNEncryptionType TEncryptionType", false},
        {"TCVNCompressionFormat TCompressionFormat", false},
        {"TCVNStreamOrigin TStreamOrigin", false},
        {"TCVNStream TStream", true},
        {"TCVNMemoryStream TMemoryStream", true},
        {"TCVNFileStream TFileStream", true},
        {"TCVNHTTPPathComponents THTTPPathComponents", true},
        {"TCVNHTTPParameters THTTPParameters", true},
        {"TCVNHTTPFormValues THTTPFormValues", true},
        {"TCVNHTTPHeaders THTTPHeaders", true},
        {"TCVNHTTPCookie THTTPCookie", true},
        {"TCVNHTTPCookies THTTPCookies", true},
        {"TCVNHTTPContentPartHeaders THTTPContentPartHeaders", true},
        {"TCVNHTTPContentPart THTTPContentPart", true},
        {"TCVNHTTPContentParts THTTPContentParts", true},
        {"TCVNHTTPRequest THTTPRequest", true},
        {"TCVNSMTPRequest TSMTPRequest", true},
        {"TCVNDataType TDataType", false},
        {"TCVNRowSetRowStream TRowSetRowStream", true},
        {"TCVNRowSetRow TRowSetRow", true},
        {"TCVNRowSetColumn TRowSetColumn", true},
        {"TCVNRowSetColumns TRowSetColumns", true},
        {"TCVNSortDirection TSortDirection", false},
        {"TCVNRowSetSortColumns TRowSetSortColumns", true},
        {"TCVNRowSetSort TRowSetSort", true},
        {"TCVNRowSetSorts TRowSetSorts", true},
        {"TCVNRowSetOperationType TRowSetOperationType", false},
        {"TCVNRowSetOperation TRowSetOperation", true},
        {"TCVNRowSet TRowSet", true},
        {"TCVNTransaction TTransaction", true},
        {"TCVNSchema TSchema", true},
        {"TCVNRasterImage TRasterImage", true},
        {"TCVNImageFormat TImageFormat", false},
        {"TCVNPixelFormat TPixelFormat", false},
        {"TCVNColorSpace TColorSpace", false},
        {"TCVNValueHashTable TWebServerSessionVariables", true},
        {"TCVNWebServerSession TWebServerSession", true},
        {"TCVNHTTPServerRequest THTTPServerRequest", true},
        {"TCVNWebServerRequest TWebServerRequest", true},
    };
    std::vector<std::string> lines;
    // {"TCVNStream TStream", true} gives "class TCVNStream declared" and then "alias TCVNStream
    // TStream", the class name being the text before the space. {"TCVNHashType THashType", false}
    // gives its alias line alone.
    for (const auto& [row, isClass] : rows) {
        if (isClass)
            lines.push_back("class " + std::string(row).substr(0, std::string(row).find(' ')) + " declared");
        lines.push_back("alias " + std::string(row));
    }
    // The manager comes last and is the one class here registered with all its members, inherited
    // ones included. Its name is a parameter because the design form puts another class behind the
    // same alias.
    lines.push_back("class " + AManager + " all");
    lines.push_back("alias " + AManager + " TWebServerRequestManager");
    return lines;
}

const TNativeClassType& ManagerClass()
{
    // Describing comes before the lookup because the result is dereferenced unchecked: a class
    // that is not yet in the tables would be a null pointer here.
    DescribeServerClasses();
    return *SharedNativeReflection().FindClassType(typeid(TCVNWebServerRequestManager));
}

// Calls a member of the request manager (its own or inherited) as the binding does, with native values.
TNativeValue Call(TCVNServerApplicationRequestManager& AManager, std::u16string_view AName,
                  std::vector<TNativeValue> AArguments = {})
{
    // GetMethods(false) includes the inherited members, so no walk up the parents is needed. A
    // method is chosen by name and argument count alone; of two overloads with equally many
    // parameters the first listed is called.
    for (const TNativeMethod* method : ManagerClass().GetMethods(false))
        if (method->Name == AName && method->Parameters.size() == AArguments.size()) {
            TNativeReceiver receiver;
            // The table searched is the one of TCVNWebServerRequestManager, whatever the object
            // really is, so the receiver has to be an object of that class.
            receiver.Instance = &AManager;
            return method->Invoke(receiver, AArguments);
        }
    throw std::runtime_error("no member " + UTF8(AName));
}

TNativeValue S(std::u16string_view AText) { return TNativeValue::FromString(String(AText)); }
// Enumeration arguments are passed this way too, as their ordinal.
TNativeValue I(int64_t AValue) { return TNativeValue::FromInteger(AValue); }

} // namespace

TEST(CVNServerExternals, RegistrationRowsAreTheFixedSequence)
{
    TRecordingRegistrar base;
    RegisterBaseExternals(base);
    EXPECT_EQ(base.Lines, (std::vector<std::string>{"class TNativeObject declared", "alias TNativeObject TExternalObject",
                                                     "alias TCVNValue Variant", "alias TCVNDateTime DateTime",
                                                     "alias TCVNMethod TMethod"}));
    // The flag picks the manager class. Both forms must give the same rows up to the last two
    // lines, which is why one expected list with a single parameter serves both.
    TRecordingRegistrar server;
    RegisterServerExternals(server, false);
    EXPECT_EQ(server.Lines, ExpectedServerLines("TCVNWebServerRequestManager"));
    TRecordingRegistrar design;
    RegisterServerExternals(design, true);
    EXPECT_EQ(design.Lines, ExpectedServerLines("TCVNServerDesignRequestManager"));
}

TEST(CVNServerExternals, ApplicationsGetTheAliasesAndDesignApplicationsTheStandIn)
{
    // No flag is passed in this test: the kind given to the application's constructor decides
    // which manager class stands behind TWebServerRequestManager.
    TCVNApplication application(u"Demo", atServerApplication);
    RegisterBaseExternals(application);
    RegisterServerExternals(application);
    EXPECT_EQ(UTF8(application.GetExternalTypeAlias(u"TCVNHTTPRequest")), "THTTPRequest");
    EXPECT_EQ(UTF8(application.GetExternalTypeAlias(u"TCVNValue")), "Variant");
    EXPECT_EQ(UTF8(application.GetExternalTypeNameForAlias(u"TWebServerRequestManager")),
              "TCVNWebServerRequestManager");
    TCVNApplication designApplication(u"Design", atServerDesignLibrary);
    RegisterBaseExternals(designApplication);
    RegisterServerExternals(designApplication);
    EXPECT_EQ(UTF8(designApplication.GetExternalTypeNameForAlias(u"TWebServerRequestManager")),
              "TCVNServerDesignRequestManager");
}

TEST(CVNRequestManager, OperationsThroughTheMemberTable)
{
    TCVNWebServerRequestManager manager(nullptr);
    // MD5 of the UTF-16LE bytes 61 00 62 00 63 00.
    EXPECT_EQ(UTF8(Call(manager, u"ComputeHash", {I(0), S(u"abc")}).AsString()), "CE1473CF80C6B3FDA8E3DFC006ADC315");
    // Each of the three type ordinals has to give the text back with the same password. The é lies
    // outside ASCII and returns as the UTF-8 bytes C3 A9, so a conversion that drops the upper
    // half of a character or replaces it would show.
    for (int64_t type = 0; type < 3; ++type) {
        const String secret = Call(manager, u"EncryptStr", {S(u"h\u00e9llo"), S(u"pw"), I(type)}).AsString();
        EXPECT_EQ(UTF8(Call(manager, u"DecryptStr", {S(secret), S(u"pw"), I(type)}).AsString()), "h\xc3\xa9llo");
    }
    // Text that cannot be decrypted gives an empty string and no exception, unlike the malformed
    // URL below.
    EXPECT_EQ(UTF8(Call(manager, u"DecryptStr", {S(u"xyz!"), S(u"pw"), I(0)}).AsString()), "");
    // The argument counts bytes and the result is upper-case hexadecimal with two digits for each
    // byte, hence 32 characters for 16.
    const String random = Call(manager, u"GenerateRandom", {I(16)}).AsString();
    ASSERT_EQ(random.size(), 32u);
    for (char16_t c : random)
        EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'));
    EXPECT_EQ(ErrorOf([&] { Call(manager, u"DecodeURL", {S(u"%zz")}); }), "Error decoding URL  - %zz");
    EXPECT_EQ(UTF8(Call(manager, u"DecodeURL", {S(u"a%20b")}).AsString()), "a b");
    EXPECT_EQ(UTF8(Call(manager, u"GetResource", {S(u"TNoSuchForm")}).AsString()), "");
    TTempFolder folder;
    const String path = UTF8ToString(folder.Path.string());
    // The path names a folder, not a file: its size is reported as 0, yet FileExists answers true
    // for it.
    EXPECT_EQ(Call(manager, u"FileSize", {S(path)}).AsInteger(), 0);
    EXPECT_TRUE(Call(manager, u"FileExists", {S(path)}).AsBoolean());

    // OnError: the method value itself, both ways.
    TCVNValue method;
    method.SetMethod(TCVNMethod::ForInstance(nullptr, TCVNInstance{3, 4}));
    const TNativeProperty* onError = nullptr;
    for (const TNativeProperty* property : ManagerClass().GetProperties(false))
        if (property->Name == u"OnError")
            onError = property;
    ASSERT_NE(onError, nullptr);
    TNativeReceiver receiver;
    receiver.Instance = &manager;
    // Both conversions are given the property's own type. The value is then checked twice, as read
    // back through the table and as the manager itself holds it, so a getter and setter that
    // merely agree with each other are not enough.
    onError->SetValue(receiver, ValueToNativeValue(method, onError->Type.get()));
    TCVNValue back;
    NativeValueToValue(onError->GetValue(receiver), onError->Type.get(), back);
    EXPECT_EQ(back.GetType(), evtMethod);
    EXPECT_TRUE(back.GetAsMethod() == method.GetAsMethod());
    EXPECT_TRUE(manager.OnError() == method.GetAsMethod());
}

TEST(CVNRequestManager, EachManagerKeepsItsOwnCurrentDirectory)
{
    TTempFolder a, b;
    fs::create_directory(a.Path / "inner");
    { std::ofstream(a.Path / "inner" / "note.txt") << "hello"; }
    // The working directory of the process is noted here and compared at the end: changing a
    // manager's directory must not move it, since it is shared by all threads.
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof(before)), nullptr);
    TCVNWebServerRequestManager managerA(nullptr), managerB(nullptr);
    const String startB = managerB.CurrentDirectory();
    std::string seenByB;
    // The second call is relative and resolves against the directory set by the first, giving
    // "inner" inside folder a. The result is read later from the main thread, so the directory
    // must belong to the manager and not to the thread that set it.
    std::thread threadA([&] {
        Call(managerA, u"SetCurrentDirectory", {S(UTF8ToString(a.Path.string()))});
        Call(managerA, u"SetCurrentDirectory", {S(u"inner")});
    });
    // Each thread is joined before the next step, so the threads never overlap and seenByB needs
    // no lock.
    threadA.join();
    std::thread threadB([&] { seenByB = UTF8(Call(managerB, u"CurrentDirectory").AsString()); });
    threadB.join();
    EXPECT_EQ(UTF8(managerA.CurrentDirectory()), (a.Path / "inner").string());
    EXPECT_EQ(seenByB, UTF8(startB));
    char after[4096];
    ASSERT_NE(::getcwd(after, sizeof(after)), nullptr);
    EXPECT_STREQ(after, before);
    // Relative names resolve against the manager's own directory.
    EXPECT_EQ(Call(managerA, u"FileSize", {S(u"note.txt")}).AsInteger(), 5);
    EXPECT_FALSE(Call(managerB, u"FileExists", {S(u"note.txt")}).AsBoolean());
    // A change to a missing folder raises an error and leaves the previous directory in force.
    EXPECT_NE(ErrorOf([&] { managerA.SetCurrentDirectory(u"no-such-folder"); }), "no error");
    EXPECT_EQ(UTF8(managerA.CurrentDirectory()), (a.Path / "inner").string());
}

TEST(CVNRequestManager, LentObjectsAreWithdrawnWhenTheRunEnds)
{
    TCVNWebServerRequestManager manager(nullptr);
    TCVNServerDesignRequestManager lent, own;
    TCVNValue lentValue, ownValue;
    {
        TCVNLendingActivation active(manager.Lending());
        // Lent() puts the object on loan in the active lending; the second value is set from the
        // plain pointer and so is no loan. Both objects outlive the values, so a later failure
        // comes from the withdrawal and not from destruction.
        SetLiveObject(lentValue, Lent(&lent));
        SetLiveObject(ownValue, &own);
        EXPECT_EQ(LiveObjectOf(lentValue), &lent);
    }
    // Clearing the request is what withdraws the loans. The plain object's value below stays
    // valid.
    manager.SetRequest(nullptr);
    EXPECT_EQ(ErrorOf([&] { LiveObjectOf(lentValue); }), "Invalid external instance reference");
    EXPECT_EQ(LiveObjectOf(ownValue), &own);
    // Lent again in a later run, the object gets a new handle.
    TCVNValue again;
    SetLiveObject(again, &lent);
    EXPECT_EQ(LiveObjectOf(again), &lent);
    // Were the old handle given out again, lentValue, kept from the earlier run, would quietly
    // become valid once more.
    EXPECT_NE(again.GetAsExtInstance(), lentValue.GetAsExtInstance());
}

TEST(CVNSessionValues, ContextBoundKindsAreRefusedAtAnyDepth)
{
    TCVNValue method, instance, extInstance, extClass;
    method.SetMethod(TCVNMethod{});
    instance.SetInstance(TCVNInstance{1, 1});
    extInstance.SetExtInstance(5);
    extClass.SetExtClass(6);
    // The last value is [1, [instance]]: the refused kind sits two arrays deep, so a check that
    // looks only at the outer elements would let it pass.
    for (const TCVNValue& value : {method, instance, extInstance, extClass,
                                   TCVNValue(TCVNValueArray{TCVNValue(1), TCVNValue(TCVNValueArray{instance})})}) {
        EXPECT_EQ(ErrorOf([&] { CheckSessionValue(value); }), "Value conversion error");
    }
    // Plain values, the empty value and an array of plain values pass; an array is thus judged by
    // its elements and not refused as such.
    for (const TCVNValue& value : {TCVNValue(1), TCVNValue(u"x"), TCVNValue(true), TCVNValue(),
                                   TCVNValue(TCVNValueArray{TCVNValue(1.5), TCVNValue(u"y")})})
        EXPECT_EQ(ErrorOf([&] { CheckSessionValue(value); }), "no error");
}

} // namespace reqmanagertest
