// Native application modules against the test modules built from tests/fixtures/appmodule.c.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "language/app/cvnappexception.h"
#include "language/app/cvnapplication.h"
#include "language/app/cvnappmodule.h"
#include "vm/cvnvalue.h"
#include "tests/cvntestutil.h"

namespace fs = std::filesystem;

namespace {

// A module folder holding copies of the test modules under the names the tests give them.
class TModuleFolder {
public:
    // Each test gets its own folder, so a library opened from one fixture is a different file from
    // the copy another fixture uses, and the folder can be deleted without affecting other tests.
    TModuleFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "cvnmod-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs the string's own writable buffer; pattern
        // holds the real folder name afterwards. A throw here leaves nothing to clean up, because
        // no folder exists yet.
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        FPath = pattern;
        // The file stem is the name the tests pass to Module or to the application's bind calls:
        // u"Good" leads to Good.so in this folder.
        fs::copy_file(CVN_TEST_APP_MODULE, FPath / "Good.so");
        fs::copy_file(CVN_TEST_APP_MODULE_NOVALIDATE, FPath / "NoValidate.so");
        fs::copy_file(CVN_TEST_APP_MODULE_OLD, FPath / "Old.so");
        fs::copy_file(CVN_TEST_APP_MODULE_PARTIAL, FPath / "Partial.so");
        FApplication = std::make_unique<TCVNApplication>(u"App", atServerApplication);
        // Modules are asked for by bare name, so this search path is what leads the look-up to the
        // copies.
        FApplication->LibrarySearchPaths()->AddPath(UTF8ToString(FPath.string()));
        FApplication->SetFromApplicationFile(true);
    }
    ~TModuleFolder()
    {
        // The application goes first, while the folder still exists. Left to member destruction it
        // would outlive the remove_all below, which runs in the destructor's body.
        FApplication.reset();
        std::error_code ignored;
        // The overload with an error code is used because a destructor must not throw; a folder
        // that cannot be removed does not fail the test.
        fs::remove_all(FPath, ignored);
    }
    const fs::path& Path() const { return FPath; }
    TCVNApplication& Application() { return *FApplication; }
    // A module object that is not yet opened.
    std::unique_ptr<TCVNApplicationModule> Module(std::u16string_view AName)
    {
        // The caller owns the object, which is given a plain pointer to the application. Declare
        // it after the folder, as the tests do, so that it is destroyed before the application.
        return std::make_unique<TCVNApplicationModule>(FApplication.get(), AName);
    }

private:
    fs::path FPath;
    std::unique_ptr<TCVNApplication> FApplication;
};

using cvntest::U8;

// Reduces an action's outcome to one string, so a single comparison tells the three cases apart:
// the message of an application exception, any other Exception with "other: " in front, or "no
// error".
template <class F> std::string AppErrorOf(F AAction)
{
    try {
        AAction();
    } catch (const ECVNApplicationException& error) {
        // This check is non-fatal, so the message is still returned when the code differs. It also
        // limits the helper to errors with this code; a missing file carries another one and is
        // caught by hand in the first test.
        EXPECT_EQ(error.ErrorCode(), CVN_APPERR_OTHER);
        return U8(error.Message());
    } catch (const Exception& error) {
        return "other: " + U8(error.Message());
    }
    return "no error";
}

// Whether the dynamic loader still holds the library mapped under its loaded name.
bool StillLoaded(const std::string& ALoadedName)
{
    // RTLD_NOLOAD yields a handle only for a library that is already resident and never loads one.
    // A hit still adds a reference, which the dlclose below has to give back, or the question
    // itself would keep the library loaded.
    void* handle = ::dlopen(ALoadedName.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    ::dlclose(handle);
    return true;
}

// Gives the name the loader itself has for the library, which StillLoaded then asks for. A null
// handle or a failed dlinfo gives an empty string, so callers should check for that before relying
// on later answers.
std::string LoadedName(void* AHandle)
{
    link_map* map = nullptr;
    if (AHandle == nullptr || ::dlinfo(AHandle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)
        return {};
    // Returning a std::string copies the name. The link map belongs to the loader and goes away
    // with the library, while the tests ask about the name after closing it.
    return map->l_name;
}

// Calls the module's Echo routine with one value and reads the value it gives back.
TCVNValue Echo(TCVNApplicationModule& AModule, intptr_t ARoutine, const TCVNValue& AValue)
{
    // The block must stay alive across the call, since only its address and length are passed on.
    const TBytes block = TCVNApplicationModule::FlatBlock(std::span<const TCVNValue>(&AValue, 1));
    const void* result = nullptr;
    int32_t size = 0;
    AModule.ExecuteFunction(ARoutine, 1, block.data(), static_cast<int64_t>(block.size()), result, size);
    // The value has to come back in exactly as many bytes as the sent value reports as its raw
    // size, and this holds for the array and undefined cases too.
    EXPECT_EQ(static_cast<size_t>(size), AValue.GetRawSize());
    TCVNValue value;
    AModule.ReadFlatResult(result, size, value);
    return value;
}

} // namespace

TEST(CVNApplicationModule, RejectsLibrariesThatAreNoApplicationModules)
{
    TModuleFolder folder;
    for (const char16_t* name : {u"NoValidate", u"Old"}) {
        SCOPED_TRACE(U8(name));
        auto module = folder.Module(name);
        // A refused library must leave no trace: after the exception the object is not opened, its
        // count is 0 and its type is 0.
        EXPECT_EQ(AppErrorOf([&] { module->Open({}, true, nullptr, 0, 0); }),
                  "An error occurred with the module " + U8(name) + " (The module is not a valid module)");
        EXPECT_FALSE(module->Opened());
        EXPECT_EQ(module->ModuleInstanceCount(), 0);
        EXPECT_EQ(module->ModuleType(), 0);
    }
    auto good = folder.Module(u"Good");
    // The type is asked before any Open, and the Opened check after it shows that the question
    // does not leave the module open.
    EXPECT_EQ(good->ModuleType(), CVNApplicationModuleType);
    EXPECT_EQ(CVNApplicationModuleType, 201);
    EXPECT_FALSE(good->Opened());
    auto missing = folder.Module(u"Missing");
    // For a file that does not exist the type question answers 0 without throwing; only Open
    // raises the error.
    EXPECT_EQ(missing->ModuleType(), 0);
    try {
        // The 3 passed here must come back as the exception's ErrorLine, so a caller can point at
        // the source position that named the module.
        missing->Open({}, true, nullptr, 3, 4);
        FAIL();
    } catch (const ECVNApplicationException& error) {
        EXPECT_EQ(error.ErrorCode(), CVN_APPERR_FILE_NOT_FOUND);
        EXPECT_EQ(error.ErrorLine(), 3);
    }
}

TEST(CVNApplicationModule, CountsUsersAndFreesTheLibraryWithTheLast)
{
    TModuleFolder folder;
    auto module = folder.Module(u"Good");
    module->Open({}, true, nullptr, 0, 0);
    // The name has to be read while the module is open; after the last Close there is no library
    // left to ask.
    const std::string loaded = LoadedName(module->ModuleInstance());
    ASSERT_FALSE(loaded.empty());
    // Opening the same object again only adds a user. The count runs 1, 2, then 1 after the first
    // Close with the library still resident, and 0 after the second, when it must be gone.
    module->Open({}, true, nullptr, 0, 0);
    EXPECT_EQ(module->ModuleInstanceCount(), 2);
    module->Close();
    EXPECT_TRUE(module->Opened());
    EXPECT_TRUE(StillLoaded(loaded));
    module->Close();
    EXPECT_FALSE(module->Opened());
    EXPECT_EQ(module->ModuleInstanceCount(), 0);
    EXPECT_FALSE(StillLoaded(loaded));
    module->Close(); // below zero stays zero
    EXPECT_EQ(module->ModuleInstanceCount(), 0);

    // Destroying frees it whatever the count.
    module->Open({}, true, nullptr, 0, 0);
    module->Open({}, true, nullptr, 0, 0);
    const std::string again = LoadedName(module->ModuleInstance());
    // The count is 2 at this point and no Close has run, so the destructor alone has to release
    // the library.
    module.reset();
    EXPECT_FALSE(StillLoaded(again));
}

TEST(CVNApplicationModule, IsFoundInTheModuleFolderUnderTheExtensionSetting)
{
    TModuleFolder folder;
    // The lower-case name still finds Good.so, and FullFileName reports the spelling on disk. The
    // module comes back already opened, and the test does not delete it.
    TCVNApplicationModule* module = folder.Application().IncludeModule(u"good", nullptr, 1, 1);
    EXPECT_TRUE(module->Opened());
    EXPECT_EQ(U8(module->FullFileName()), (folder.Path() / "Good.so").string());
    EXPECT_EQ(U8(module->ModuleVersionInfo()), "2.5.0");
    EXPECT_EQ(U8(module->ModuleDescription()), "Test application module");

    fs::copy_file(CVN_TEST_APP_MODULE, folder.Path() / "Other.dll");
    // The setting is global, not per application, so every module looked up until it is set back
    // would be affected.
    SetApplicationModuleExtension(u".dll");
    auto other = folder.Module(u"Other");
    const String extension = other->Extension();
    std::string error;
    // An Exception from Open is kept as text instead of ending the test, so that the extension is
    // set back below in either case. The checks wait until after that.
    try {
        other->Open({}, true, nullptr, 0, 0);
    } catch (const Exception& e) {
        error = U8(e.Message());
    }
    SetApplicationModuleExtension(u".so");
    EXPECT_EQ(U8(extension), ".dll");
    EXPECT_EQ(error, "");
    // Setting the extension back does not disturb a module that is already open.
    EXPECT_TRUE(other->Opened());
}

TEST(CVNApplicationModule, BindsAndAnswersValueCalls)
{
    TModuleFolder folder;
    auto module = folder.Module(u"Good");
    module->Open({}, true, nullptr, 0, 0);

    // The -1 start values make a write visible: a failed bind must leave classData as it was.
    intptr_t classData = -1, classType = -1;
    EXPECT_FALSE(module->BindClass(u"TUnknown", classData, classType));
    EXPECT_EQ(classData, -1);
    // Class names bind without regard to case; the module knows this one as TCounter.
    ASSERT_TRUE(module->BindClass(u"tcounter", classData, classType));
    EXPECT_EQ(classData, 1);
    EXPECT_EQ(classType, 100);
    intptr_t property = 0, items = 0, variable = 0, sum = 0, reset = 0;
    ASSERT_TRUE(module->BindClassProperty(u"TCounter", u"Value", property));
    ASSERT_TRUE(module->BindClassArrayProperty(u"TCounter", u"Items", u"AIndex: Integer", items));
    // The parameter text is part of the match, so the right name with a String index is refused.
    // The call gets the same items variable, whose value from the successful bind is still needed
    // further down.
    EXPECT_FALSE(module->BindClassArrayProperty(u"TCounter", u"Items", u"AIndex: String", items));
    ASSERT_TRUE(module->BindClassRoutine(u"TCounter", u"Reset", u"", reset));
    ASSERT_TRUE(module->BindVariable(u"Counter", variable));
    ASSERT_TRUE(module->BindRoutine(u"Sum", u"", sum));
    EXPECT_TRUE(module->InstanceOfClass(7, classType));
    EXPECT_FALSE(module->InstanceOfClass(8, classType));

    const void* value = nullptr;
    int32_t size = 0;
    TCVNValue result;
    // Each call overwrites value and size, so every result is decoded before the next call.
    // Instance 42 first reads as 42, and as 5 once that has been written.
    module->GetClassProperty(evtExtInstance, 42, property, value, size);
    module->ReadFlatResult(value, size, result);
    EXPECT_EQ(result.GetAsInteger(), 42);
    const TBytes five = ValueToFlatValue(TCVNValue(int64_t(5)));
    module->SetClassProperty(evtExtInstance, 42, property, five.data(), static_cast<int32_t>(five.size()));
    module->GetClassProperty(evtExtInstance, 42, property, value, size);
    module->ReadFlatResult(value, size, result);
    EXPECT_EQ(result.GetAsInteger(), 5);
    module->ExecuteClassProcedure(evtExtInstance, 42, reset, 0, nullptr, 0);
    // One bound routine serves both call forms: just above as a procedure without a result, here
    // as a function, which for instance 43 gives 43.
    module->ExecuteClassFunction(evtExtInstance, 43, reset, 0, nullptr, 0, value, size);
    module->ReadFlatResult(value, size, result);
    EXPECT_EQ(result.GetAsInteger(), 43);

    // Index 4 reads as 40.
    const TBytes index = ValueToFlatValue(TCVNValue(int64_t(4)));
    module->GetClassArrayProperty(evtExtInstance, 7, items, 1, index.data(), static_cast<int64_t>(index.size()), value,
                                  size);
    module->ReadFlatResult(value, size, result);
    EXPECT_EQ(result.GetAsInteger(), 40);
    // The module's own text, "Items is read-only", arrives wrapped twice: in "Module execution
    // error" and then in the message that names the module.
    EXPECT_EQ(AppErrorOf([&] {
                  module->SetClassArrayProperty(evtExtInstance, 7, items, 1, index.data(),
                                                static_cast<int64_t>(index.size()), five.data(), 9);
              }),
              "An error occurred with the module Good (Module execution error: Items is read-only)");

    const TBytes minus = ValueToFlatValue(TCVNValue(int64_t(-9)));
    module->SetVariable(variable, minus.data(), static_cast<int32_t>(minus.size()));
    module->GetVariable(variable, value, size);
    module->ReadFlatResult(value, size, result);
    EXPECT_EQ(result.GetAsInteger(), -9);

    // The terms occupy different decimal places, so a lost, repeated or misread one would show in
    // the sum: 1 + 20 + 300 = 321.
    const TCVNValue terms[] = {TCVNValue(int64_t(1)), TCVNValue(int64_t(20)), TCVNValue(int64_t(300))};
    const TBytes block = TCVNApplicationModule::FlatBlock(terms);
    module->ExecuteFunction(sum, 3, block.data(), static_cast<int64_t>(block.size()), value, size);
    module->ReadFlatResult(value, size, result);
    EXPECT_EQ(result.GetAsInteger(), 321);

    String source;
    // The last argument appears in the result as the two spaces before the x.
    ASSERT_TRUE(module->GenerateSource(u"GoodUnit", source, 2));
    EXPECT_EQ(U8(source), "unit GoodUnit;\r\ninterface\r\n  x");
}

TEST(CVNApplicationModule, TurnsFailuresIntoTheModulesErrors)
{
    TModuleFolder folder;
    auto module = folder.Module(u"Good");
    module->Open({}, true, nullptr, 0, 0);
    intptr_t fail = 0, mute = 0;
    ASSERT_TRUE(module->BindRoutine(u"Fail", u"", fail));
    ASSERT_TRUE(module->BindRoutine(u"Mute", u"", mute));
    const TBytes argument = ValueToFlatValue(TCVNValue(String(u"Pascal")));
    EXPECT_EQ(AppErrorOf([&] {
                  module->ExecuteProcedure(fail, 1, argument.data(), static_cast<int64_t>(argument.size()));
              }),
              "An error occurred with the module Good (Module execution error: Failure from Pascal)");
    // rfind with position 0 can match only at the start, so this is a prefix test; the operating
    // system's text after it varies. When fetching the module's error message fails as well, the
    // error names that failed call.
    EXPECT_EQ(AppErrorOf([&] { module->ExecuteProcedure(mute, 0, nullptr, 0); })
                  .rfind("An error occurred with the module Good (An error occurred with the module call "
                         "GetCVNModuleErrorMsg (OS Error: ",
                         0),
              0u);

    // An instance without class name: no second call.
    using TCounterFunction = int32_t (*)();
    auto secondCalls = reinterpret_cast<TCounterFunction>(::dlsym(module->ModuleInstance(), "AppModuleClassNameSecondCalls"));
    ASSERT_NE(secondCalls, nullptr);
    // The counter lives in the library, so the checks compare with a reading taken here instead of
    // assuming a start value. An empty name leaves it unchanged, and "TCounter" raises it by
    // exactly one.
    const int32_t before = secondCalls();
    EXPECT_EQ(U8(module->GetClassName(0)), "");
    EXPECT_EQ(secondCalls(), before);
    EXPECT_EQ(U8(module->GetClassName(7)), "TCounter");
    EXPECT_EQ(secondCalls(), before + 1);
    EXPECT_EQ(AppErrorOf([&] { (void)module->GetClassName(5); })
                  .rfind("An error occurred with the module Good (An error occurred with the module call "
                         "GetCVNModuleClassName (OS Error: ",
                         0),
              0u);

    // A library without a value export opens and binds; the first use of the export names it.
    auto partial = folder.Module(u"Partial");
    partial->Open({}, true, nullptr, 0, 0);
    intptr_t sum = 0;
    ASSERT_TRUE(partial->BindRoutine(u"Sum", u"", sum));
    const void* result = nullptr;
    int32_t size = 0;
    // Both the bind and the Open have already succeeded, so the missing export surfaces only in
    // this call.
    const std::string error = AppErrorOf([&] { partial->ExecuteFunction(sum, 0, nullptr, 0, result, size); });
    EXPECT_EQ(error.rfind("An error occurred with the module Partial (An error occurred with the module call "
                          "ExecuteCVNModuleFunction (OS Error: ",
                          0),
              0u)
        << error;
    // The same routine still runs as a procedure; an exception here would fail the test.
    partial->ExecuteProcedure(sum, 0, nullptr, 0);
}

TEST(CVNApplicationModule, FlatValuesRoundTripThroughAModule)
{
    TModuleFolder folder;
    auto module = folder.Module(u"Good");
    module->Open({}, true, nullptr, 0, 0);
    intptr_t echo = 0;
    // The parameter text must match down to the const; without it the bind is refused.
    EXPECT_FALSE(module->BindRoutine(u"Echo", u"AValue: Variant", echo));
    ASSERT_TRUE(module->BindRoutine(u"Echo", u"const AValue: Variant", echo));

    TCVNInstance instance;
    instance.Handle = 0x7FFFFFF0;
    instance.Version = -3;
    // The values sit at the edges of their types: both ends of the 64-bit range, a negative zero,
    // an empty string, a character that needs two UTF-16 units, and handles whose bytes differ so
    // that a swapped or truncated one shows.
    const TCVNValue kept[] = {
        TCVNValue(true),
        TCVNValue(false),
        TCVNValue(char16_t(0xFFFF)),
        TCVNValue(-0.0),
        TCVNValue(1e308),
        TCVNValue(int64_t(INT64_MIN)),
        TCVNValue(int64_t(INT64_MAX)),
        TCVNValue::ExtClass(static_cast<intptr_t>(0x7123456789ABCDEF)),
        TCVNValue::ExtInstance(static_cast<intptr_t>(0x0102030405060708)),
        TCVNValue(instance),
        TCVNValue(String()),
        TCVNValue(String(u"a\U0001F600\u00e9")),
    };
    for (const TCVNValue& value : kept) {
        SCOPED_TRACE(static_cast<int>(value.GetType()));
        const TCVNValue back = Echo(*module, echo, value);
        EXPECT_EQ(back.GetType(), value.GetType());
        // Comparing the flat bytes is stricter than comparing numbers: -0.0 equals 0.0 as a
        // number, but a lost sign changes the bytes.
        EXPECT_EQ(ValueToFlatValue(back), ValueToFlatValue(value));
    }
    // Types that travel as the type byte alone come back Undefined.
    TCVNValue array;
    array.SetArrayLength(2);
    for (const TCVNValue& value : {array, TCVNValue()}) {
        const TCVNValue back = Echo(*module, echo, value);
        EXPECT_TRUE(back.IsUndefined());
    }
    TCVNValue target;
    const uint8_t shortString[] = {evtString, 3, 0, 0, 0, 'a', 0};
    // Incomplete data has to raise the module error instead of being read past the given size; a
    // null result of size 0 is treated the same way.
    EXPECT_THROW(module->ReadFlatResult(shortString, sizeof(shortString), target), ECVNApplicationException);
    EXPECT_THROW(module->ReadFlatResult(nullptr, 0, target), ECVNApplicationException);
}

namespace {

// An empty class of the test's own, needed only for a type identity that no other registration
// shares.
class TAppNative : public TNativeObject {};

} // namespace

TEST(CVNApplicationModule, ApplicationBindsToModulesOrToTheNativeBinding)
{
    TModuleFolder folder;
    TCVNApplication& app = folder.Application();
    TCVNExternalBinding binding;
    ASSERT_TRUE(app.BindExternalRoutine(u"Good", u"Sum", u"", nullptr, 2, 3, binding));
    ASSERT_NE(binding.Module, nullptr);
    EXPECT_EQ(binding.Data, 2);
    // The binding points at the application's own module object, the one FindModule returns, not
    // at a separate copy.
    EXPECT_EQ(binding.Module, app.FindModule(u"Good"));
    TCVNExternalBinding unknown;
    // A name the module does not know is a plain false, while a module that cannot be found, as in
    // the next check, throws.
    EXPECT_FALSE(app.BindExternalVariable(u"Good", u"Nothing", nullptr, 2, 3, unknown));
    EXPECT_THROW(app.BindExternalClass(u"Absent", u"TCounter", nullptr, 2, 3, unknown), ECVNApplicationException);

    // The interface unit of a module: opened and closed around the call, the module's users as before.
    const int32_t users = binding.Module->ModuleInstanceCount();
    EXPECT_EQ(U8(app.GenerateModuleSource(u"GoodUnit", u"Good", {})), "unit GoodUnit;\r\ninterface\r\n   x");
    EXPECT_EQ(binding.Module->ModuleInstanceCount(), users);
    // Partial was not open before, so it is closed again afterwards, yet FindModule still knows
    // it. Binding a routine, as done next, leaves it open.
    EXPECT_EQ(U8(app.GenerateModuleSource(u"OldUnit", u"Partial", {})), "unit OldUnit;\r\ninterface\r\n   x");
    EXPECT_FALSE(app.FindModule(u"Partial")->Opened());
    TCVNExternalBinding partial;
    ASSERT_TRUE(app.BindExternalRoutine(u"Partial", u"Sum", u"", nullptr, 1, 1, partial));
    EXPECT_TRUE(partial.Module->Opened());

    // Without a module name the native class binding answers.
    SharedNativeReflection().DefineClass<TAppNative>(u"TAppNative", nullptr);
    // The alias registered next is the name that counts from here on: the bind asks for TNative,
    // and both GetExternalClassName and the generated source give TNative back.
    app.RegisterExternalClass(typeid(TAppNative), true);
    app.RegisterExternalTypeAlias(u"TAppNative", u"TNative");
    TCVNExternalBinding native;
    ASSERT_TRUE(app.BindExternalClass({}, u"TNative", nullptr, 1, 1, native));
    // A null Module marks a native binding; the class type then comes from the shared reflection
    // instead of a library.
    EXPECT_EQ(native.Module, nullptr);
    EXPECT_EQ(native.ClassType, SharedNativeReflection().FindClassType(typeid(TAppNative)));
    TAppNative object;
    EXPECT_EQ(U8(app.GetExternalClassName(&object)), "TNative");
    EXPECT_NE(U8(app.GenerateSource(u"Natives")).find("   external TNative = class\r\n"), std::string::npos);

    TCVNApplication browser(u"Web", atBrowserApplication);
    TCVNExternalBinding none;
    // For a browser application the bind succeeds for a module name that exists nowhere, and no
    // module object is attached.
    EXPECT_TRUE(browser.BindExternalRoutine(u"Anything", u"X", u"", nullptr, 1, 1, none));
    EXPECT_EQ(none.Module, nullptr);
}
