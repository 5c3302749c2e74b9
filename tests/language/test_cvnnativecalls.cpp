// Native-side calls into a program (method values with defaults, constructors, properties, variables) and external
// properties and globals through a real application module and a registered native class.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "foundation/cvnexception.h"
#include "language/app/cvnappmodule.h"
#include "language/app/cvnapplication.h"
#include "language/app/cvnexternalapi.h"
#include "platform/reflection.h"
#include "tests/language/vmruntimekit.h"
#include "vm/cvnexternal.h"
#include "tests/vm/vmtesthelpers.h"

namespace fs = std::filesystem;

using namespace vmtest;

namespace {

using vmtest::Utf8;
using vmtest::RaisedBy;

// Stores AValue into slot AIndex of the frame being built: a parameter default.
class TDefaultInstruction : public TCVNInstruction {
public:
    TDefaultInstruction(int32_t AIndex, TCVNValue AValue) : TCVNInstruction(nullptr), FIndex(AIndex), FValue(AValue) {}
    // The write goes to FCurrentFrame, the frame still being filled for the callee, while routine
    // bodies in these tests read FActiveFrame. FIndex is therefore the parameter's slot in the
    // called routine, not one in the caller's frame.
    void Execute(TCVNExecutionContextBase& AContext) const override { AContext.FCurrentFrame[FIndex] = FValue; }

private:
    int32_t FIndex;
    TCVNValue FValue;
};

// A program whose context is running (inside its main block) when the test body runs.
struct TNativeProgram {
    // Kit has to stay the first member: Point, X and Items are initialised in declaration order
    // and each calls into Kit.
    TRuntimeKit Kit;
    TKitClass* Point = Kit.AddClass(u"TPoint");
    // The order of these two members fixes their positions in an instance. FX is value 0 and
    // FItems value 1, and the tests reach them by number through Members()[0], GetValueRef(0) and
    // GetValueRef(1).
    TCVNClassVariableDeclarationNode* X = Kit.AddMember(Point, u"FX", nullptr);
    TCVNClassVariableDeclarationNode* Items = Kit.AddMember(Point, u"FItems", nullptr);

    // Wraps a routine as a method declaration of TPoint, the form that CallRoutine,
    // CallConstructorRoutine and a property's read member take. Kit keeps the declaration, so the
    // returned raw pointer is not the caller's to delete and must not be used after the program is
    // gone.
    TCVNClassRoutineDeclarationNode* Method(TCVNRoutineInstruction* ARoutine)
    {
        auto* declaration = Kit.Keep(std::make_unique<TCVNClassRoutineDeclarationNode>(Point, dtNormal));
        declaration->FIdentifier = TRuntimeKit::NodeOf(ARoutine)->FIdentifier;
        declaration->FClassTypeDeclaration = Point;
        declaration->FImplementationInstruction = ARoutine;
        return declaration;
    }
    // Runs ABody inside the running program (so native calls nest in a live run).
    void RunInside(TCVNExecutionContext& AContext, TRunAction ABody)
    {
        Kit.Main(Kit.Run(Kit.ProgramBlockNode, 2, std::move(ABody)));
        AContext.Start();
    }
};

} // namespace

TEST(CVNNativeCalls, MethodValuesTakeDefaultsForMissingArgumentsAndNilRunsNothing)
{
    TNativeProgram program;
    // function Scale(A: Integer; B: Integer = 5): Integer; slots A, B, Result, Self.
    TCVNRoutineInstruction* scale = program.Kit.AddRoutine(u"Scale", 4, 3, program.Point);
    scale->FHasResult = true;
    // The default instruction covers slot 1 alone. A has no default, so a call has to supply at
    // least the first argument.
    scale->FParameterDefaultValues = std::make_unique<TDefaultInstruction>(1, TCVNValue(int64_t{5}));
    TRuntimeKit::BodyOf(scale)->Add(program.Kit.Run(TRuntimeKit::NodeOf(scale), 30, [](TCVNExecutionContext& AContext) {
        // Multiplying A by 10 keeps the two arguments apart in the result: the tens come from A
        // and the units from B, so a swapped or missing argument changes the number.
        AContext.FActiveFrame[2].SetInteger(AContext.FActiveFrame[0].GetAsInteger() * 10 +
                                            AContext.FActiveFrame[1].GetAsInteger());
    }));
    auto context = program.Kit.MakeContext();
    program.RunInside(*context, [&](TCVNExecutionContext& AContext) {
        // The depth is taken before any call and compared after the last one, so a frame left
        // behind by any of the three calls, the nil one included, makes the test fail.
        const int32_t depth = AContext.FStackDepth;
        TCVNValue instance;
        AContext.CreateClassInstance(program.Point, &instance);
        // A method value pairs the routine with an instance reference. The instance is created
        // through the same context, because the call has to find the object there to fill Self.
        TCVNValue method(TCVNMethod::ForInstance(scale, instance.GetAsInstance()));
        TCVNValue seven(int64_t{7}), two(int64_t{2}), result;
        // Only A is passed, so slot 1 gets its 5 from the default instruction and the body
        // computes 7 * 10 + 5 = 75.
        EXPECT_TRUE(AContext.CallRoutineReference(&method, {&seven}, &result));
        EXPECT_EQ(result.GetAsInteger(), 75);
        // With both arguments given, the passed 2 must win over the default: 7 * 10 + 2 = 72,
        // where a default stored last would give 75 again.
        EXPECT_TRUE(AContext.CallRoutineReference(&method, {&seven, &two}, &result));
        EXPECT_EQ(result.GetAsInteger(), 72);
        // A method value without a routine counts as a successful call that does nothing. The
        // result variable starts as "kept" so that clearing or overwriting it would be noticed.
        TCVNValue nothing(TCVNMethod{}), untouched(u"kept");
        EXPECT_TRUE(AContext.CallRoutineReference(&nothing, {&seven}, &untouched));
        EXPECT_EQ(Utf8(untouched.GetAsString()), "kept");
        EXPECT_EQ(AContext.FStackDepth, depth);
    });
}

TEST(CVNNativeCalls, ARaisingConstructorLeavesNoLiveInstance)
{
    TNativeProgram program;
    TCVNRoutineInstruction* create = program.Kit.AddRoutine(u"Create", 2, 1, program.Point, mtConstructor);
    TCVNValue copied; // a reference the constructor hands out before it fails
    // The constructor body captures this flag by reference, so one routine serves both halves of
    // the test: it fails first and succeeds once the flag is cleared.
    bool fail = true;
    TRuntimeKit::BodyOf(create)->Add(
        program.Kit.Run(TRuntimeKit::NodeOf(create), 40, [&](TCVNExecutionContext& AContext) {
            copied = AContext.FActiveFrame[1];
            // The argument is stored in FX before the throw, so the exception meets an object that
            // already exists and is partly filled. That is the state the cleanup has to deal with.
            AContext.GetClassInstance(AContext.FActiveFrame[1])->GetValueRef(0)->SetInteger(
                AContext.FActiveFrame[0].GetAsInteger());
            if (fail)
                throw ECVNExecutionException(u"no room");
        }));
    // The handler takes three slots: the report text in 0, an answer in 1 and Self in 2. It
    // belongs to no class, which is why it is paired with an empty instance below.
    TCVNRoutineInstruction* onError = program.Kit.AddRoutine(u"OnError", 3, 2);
    std::string reported;
    TRuntimeKit::BodyOf(onError)->Add(
        program.Kit.Run(TRuntimeKit::NodeOf(onError), 50, [&](TCVNExecutionContext& AContext) {
            reported = Utf8(AContext.FActiveFrame[0].GetAsString());
            // The answer True goes back to the failed native call, which then returns nullptr
            // instead of raising. The next test has no handler and sees the exception come out of
            // the call.
            AContext.FActiveFrame[1].SetBoolean(true);
        }));
    TCVNClassRoutineDeclarationNode* declaration = program.Method(create);
    auto context = program.Kit.MakeContext();
    // The handler must be in place before the program starts, since the failing constructor call
    // happens inside the run.
    context->SetExceptionHandler(TCVNMethod::ForInstance(onError, TCVNInstance{}));
    program.RunInside(*context, [&](TCVNExecutionContext& AContext) {
        const int32_t depth = AContext.FStackDepth;
        TCVNValue three(int64_t{3});
        // The exception does not reach this line as a C++ exception: the handler has accepted it,
        // and the null result is the only sign of failure that the native caller gets.
        EXPECT_EQ(AContext.CallConstructorRoutine(program.Point, declaration, {&three}), nullptr);
        // The reference copied out by the constructor still holds its handle, but the lookup must
        // find nothing. A failed construction frees the object even though a script variable still
        // refers to it.
        EXPECT_EQ(AContext.FindInstance(copied.GetAsInstance()), nullptr);
        EXPECT_EQ(AContext.FStackDepth, depth); // the caller's frames are still there
        // The report is searched for two fragments, the message and the trace entry of the
        // constructor, so the test does not depend on the positions printed around them.
        EXPECT_NE(reported.find("no room"), std::string::npos);
        EXPECT_NE(reported.find("Create in unit Main"), std::string::npos) << reported;

        // The second call reuses the same routine and declaration, which also shows that the
        // failure left both usable.
        fail = false;
        TCVNInstanceValue* made = AContext.CallConstructorRoutine(program.Point, declaration, {&three});
        // Inside a lambda ASSERT_NE returns from the lambda only. That is enough here, because
        // nothing after RunInside uses the pointer.
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->Members()[0].GetAsInteger(), 3);
        // The constructor has run again and overwritten the copied reference, so the handle it
        // gave out as Self must lead to the very object the call returned.
        EXPECT_EQ(AContext.FindInstance(copied.GetAsInstance()), made);
    });
}

TEST(CVNNativeCalls, WithoutAHandlerTheReportLeavesTheCall)
{
    TNativeProgram program;
    TCVNRoutineInstruction* boom = program.Kit.AddRoutine(u"Boom", 2, 0, program.Point);
    TRuntimeKit::BodyOf(boom)->Add(program.Kit.Run(TRuntimeKit::NodeOf(boom), 70, [](TCVNExecutionContext&) {
        throw ECVNExecutionException(u"bad");
    }));
    TCVNClassRoutineDeclarationNode* declaration = program.Method(boom);
    auto context = program.Kit.MakeContext();
    std::string raised;
    // The two start values differ on purpose. If the body never ran, the comparison at the end
    // would see -1 against -2 and fail instead of passing by accident.
    int32_t depthAfter = -1, depthBefore = -2;
    program.RunInside(*context, [&](TCVNExecutionContext& AContext) {
        TCVNValue instance;
        AContext.CreateClassInstance(program.Point, &instance);
        // The depth is read after the instance is created, so it measures the failing call alone.
        depthBefore = AContext.FStackDepth;
        // RaisedBy catches the exception and hands back its message, so the main block goes on and
        // the stack depth can be read right after the failed call.
        raised = RaisedBy([&] { AContext.CallRoutine(&instance, declaration, nullptr, {}); });
        depthAfter = AContext.FStackDepth;
        // A stale reference is refused before anything runs.
        TCVNValue stale = instance;
        AContext.FreeClassInstance(instance);
        EXPECT_EQ(RaisedBy([&] { AContext.CallRoutine(&stale, declaration, nullptr, {}); }),
                  "Invalid instance reference");
    });
    // The whole report is compared, with its CRLF line ends and blank lines. The 70 in the first
    // trace line is the line number given to Kit.Run for the throwing instruction, and the second
    // trace line names the routine with its class in front.
    EXPECT_EQ(raised, "Unhandled exception:\r\n\r\nbad\r\n\r\nTrace:\r\n\r\n"
                      "Exception instance raised in unit Main at 70,1\r\nTPoint.Boom in unit Main at 0,0");
    EXPECT_EQ(depthAfter, depthBefore);
}

TEST(CVNNativeCalls, PropertiesReadAndWriteVariablesAndRunAccessors)
{
    TNativeProgram program;
    // function GetDouble: Integer (virtual); the class's table holds the override.
    TCVNRoutineInstruction* base = program.Kit.AddRoutine(u"GetDouble", 2, 1, program.Point);
    TCVNRoutineInstruction* override_ = program.Kit.AddRoutine(u"GetDouble", 2, 1, program.Point);
    TRuntimeKit::BodyOf(override_)->Add(
        program.Kit.Run(TRuntimeKit::NodeOf(override_), 80, [](TCVNExecutionContext& AContext) {
            const TCVNInstanceValue* self = AContext.GetClassInstance(AContext.FActiveFrame[1]);
            AContext.FActiveFrame[0].SetInteger(self->Members()[0].GetAsInteger() * 2);
        }));
    // The declaration names the base routine as its implementation, but it is marked virtual with
    // index 0. The call must therefore take entry 0 of the class's table, which is the override,
    // and ignore the routine named here.
    TCVNClassRoutineDeclarationNode* getter = program.Method(base);
    getter->FVirtualIndex = 0;
    getter->FIsVirtual = true;
    program.Point->FVirtualRoutineInstructions = {override_};

    // The four declarations are locals that come before the context, so they are destroyed after
    // it and remain valid for the whole run.
    TCVNClassPropertyDeclarationNode x(program.Point), doubled(program.Point), items(program.Point),
        none(program.Point);
    // Property x maps straight to the variable FX in both directions, while doubled has a getter
    // routine and nothing to write with, and none is left without any member. The tests below rely
    // on these gaps to get False.
    x.FReadMember = x.FWriteMember = program.X;
    doubled.FReadMember = doubled.FGetterMember = getter;
    items.FReadMember = items.FWriteMember = program.Items;

    auto context = program.Kit.MakeContext();
    program.RunInside(*context, [&](TCVNExecutionContext& AContext) {
        TCVNValue instance, value(int64_t{21}), read;
        TCVNInstanceValue* object = AContext.CreateClassInstance(program.Point, &instance);
        // No accessor runs here: 21 goes directly into FX. The getter then reads member 0 of Self
        // and returns 21 * 2 = 42.
        EXPECT_TRUE(AContext.SetProperty(&instance, &x, &value));
        EXPECT_TRUE(AContext.GetProperty(&instance, &doubled, &read));
        EXPECT_EQ(read.GetAsInteger(), 42);
        // This entry point takes the object itself instead of a value that refers to it, and must
        // reach the same getter.
        EXPECT_TRUE(AContext.CallPropertyGetMethod(object, &doubled, &read));
        EXPECT_FALSE(AContext.CallPropertySetMethod(object, &doubled, &read)); // no setter
        // A property without a read member gives False and raises nothing, unlike the array index
        // that is out of bounds further down.
        EXPECT_FALSE(AContext.GetProperty(&instance, &none, &read));

        // FItems has no elements until its length is set. Length 3 allows the indexes 0 to 2, so
        // index 2 below is the last valid one and 5 lies outside.
        object->GetValueRef(1)->SetArrayLength(3);
        TCVNValue index(int64_t{2}), element(u"two"), last;
        // For a write, the argument list holds the index followed by the value, and the value is
        // passed separately as well. A read passes the index alone.
        EXPECT_TRUE(AContext.SetArrayProperty(&instance, &items, &element, {&index, &element}));
        EXPECT_TRUE(AContext.GetArrayProperty(&instance, &items, &last, {&index}));
        EXPECT_EQ(Utf8(last.GetAsString()), "two");
        TCVNValue outside(int64_t{5});
        EXPECT_EQ(RaisedBy([&] { AContext.GetArrayProperty(&instance, &items, &last, {&outside}); }),
                  "Index out of bounds (5)");

        TCVNValue member;
        // GetVariable takes the declaration of the variable, with no property in between, and must
        // see the 21 that was written through x.
        EXPECT_TRUE(AContext.GetVariable(&instance, program.X, &member));
        EXPECT_EQ(member.GetAsInteger(), 21);
    });
}

namespace {

// A module folder holding a copy of the test application module, opened as module "Counter".
class TModuleFixture {
public:
    explicit TModuleFixture(TCVNApplication* AApplication)
    {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable string.
        // The finished path is read back from it afterwards.
        std::string pattern = (fs::temp_directory_path() / "cvnvmmod-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        FPath = pattern;
        // The copy's file name matches the module name "Counter" passed to the constructor below,
        // and Open receives only the folder.
        fs::copy_file(CVN_TEST_APP_MODULE, FPath / "Counter.so");
        Module = std::make_unique<TCVNApplicationModule>(AApplication, u"Counter");
        Module->Open(UTF8ToString(FPath.string()), true, nullptr, 0, 0);
    }
    ~TModuleFixture()
    {
        // The module is destroyed before its folder is removed. Left to the normal member
        // destruction it would go only after this body, when its file had already been deleted.
        Module.reset();
        // With an error code remove_all reports a failure through it instead of throwing, so a
        // failed removal cannot throw out of the destructor.
        std::error_code ignored;
        fs::remove_all(FPath, ignored);
    }
    std::unique_ptr<TCVNApplicationModule> Module;

private:
    fs::path FPath;
};

// Native classes of the test's own reflection facility, served by the native class binding.
class TBox : public TNativeObject {
public:
    int64_t Size = 3;
    int64_t Kind = 2;
    char16_t Letter = u'x';
    TBox* Owner = nullptr;
    bool Open = false;
    // Four cells match the mask of 3 in the accessors. Each starts as 10 plus its index, so a
    // value read shows which cell it came from.
    int64_t Cells[4] = {10, 11, 12, 13};
};

class TBoxGlobals : public TNativeObject {
public:
    String Title = u"boxes";
};

// Precondition: Instance points to a TBox. The cast gives null for an object of another class, and
// the result is dereferenced at once.
TBox& BoxOf(const TNativeReceiver& AReceiver)
{
    return *dynamic_cast<TBox*>(AReceiver.Instance);
}

// The type is created once, so the property Kind and the index parameter of Cells share one
// enumeration. Ordinals follow the order of the names, from 0 for bkSmall to 2 for bkLarge.
TNativeTypeRef BoxKindType()
{
    static const TNativeTypeRef type = NativeTypes::Enumeration(u"TBoxKind", {u"bkSmall", u"bkMedium", u"bkLarge"});
    return type;
}

// The accessors are template parameters because each lambda has a type of its own. They are stored
// in the property's Getter and Setter, so they must not refer to locals of the caller.
template <class AGet, class ASet>
void AddProperty(TNativeClassType& AClass, std::u16string_view AName, TNativeTypeRef AType, AGet AGetter,
                 ASet ASetter)
{
    TNativeProperty property;
    property.Name = String(AName);
    property.Type = std::move(AType);
    property.Getter = AGetter;
    property.Setter = ASetter;
    AClass.AddProperty(property);
}

// The reflection data is static and filled once, so it outlives any manager built on it and
// repeated calls do not define the classes again. The initialising lambda can use the object
// without capturing it because of that static lifetime.
TNativeReflection& BoxReflection()
{
    static TNativeReflection reflection;
    static std::once_flag once;
    std::call_once(once, [] {
        TNativeClassType& box = reflection.DefineClass<TBox>(u"TBox", nullptr);
        AddProperty(
            box, u"Size", NativeTypes::Integer(), [](const TNativeReceiver& R) { return TNativeValue::FromInteger(BoxOf(R).Size); },
            [](const TNativeReceiver& R, const TNativeValue& V) { BoxOf(R).Size = V.AsInteger(); });
        // An enumeration value travels as its ordinal in an integer. The same holds for Letter
        // below, whose character code is narrowed back to char16_t on a write.
        AddProperty(
            box, u"Kind", BoxKindType(), [](const TNativeReceiver& R) { return TNativeValue::FromInteger(BoxOf(R).Kind); },
            [](const TNativeReceiver& R, const TNativeValue& V) { BoxOf(R).Kind = V.AsInteger(); });
        AddProperty(
            box, u"Letter", NativeTypes::WideChar(),
            [](const TNativeReceiver& R) { return TNativeValue::FromInteger(BoxOf(R).Letter); },
            [](const TNativeReceiver& R, const TNativeValue& V) { BoxOf(R).Letter = static_cast<char16_t>(V.AsInteger()); });
        AddProperty(
            box, u"Open", NativeTypes::Boolean(), [](const TNativeReceiver& R) { return TNativeValue::FromBoolean(BoxOf(R).Open); },
            [](const TNativeReceiver& R, const TNativeValue& V) { BoxOf(R).Open = V.AsBoolean(); });
        AddProperty(
            box, u"Owner", box.Type(),
            [](const TNativeReceiver& R) {
                // A missing owner is returned as an empty value, not as an object value holding
                // null. The setter mirrors this: an empty value clears Owner, and so does an
                // object that is not a TBox, because the cast gives null.
                return BoxOf(R).Owner ? TNativeValue::FromObject(BoxOf(R).Owner) : TNativeValue();
            },
            [](const TNativeReceiver& R, const TNativeValue& V) {
                BoxOf(R).Owner = V.IsEmpty() ? nullptr : dynamic_cast<TBox*>(V.AsObject());
            });
        TNativeIndexedProperty cells;
        cells.Name = u"Cells";
        cells.Type = NativeTypes::Integer();
        TNativeParameter index;
        index.Name = u"AKind";
        index.Type = BoxKindType();
        cells.ReadParameters = {index};
        cells.Getter = [](const TNativeReceiver& R, std::span<const TNativeValue> I) {
            // Masking with 3 keeps the index within the four cells: 3 stays 3 and 5 becomes 1. It
            // also lets the test use index 3, one above the highest ordinal of TBoxKind.
            return TNativeValue::FromInteger(BoxOf(R).Cells[I[0].AsInteger() & 3]);
        };
        cells.Setter = [](const TNativeReceiver& R, std::span<const TNativeValue> I, const TNativeValue& V) {
            BoxOf(R).Cells[I[0].AsInteger() & 3] = V.AsInteger();
        };
        box.AddIndexedProperty(cells);
        TNativeClassType& globals = reflection.DefineClass<TBoxGlobals>(u"TBoxGlobals", nullptr);
        AddProperty(
            globals, u"Title", NativeTypes::UnicodeString(),
            [](const TNativeReceiver& R) {
                return TNativeValue::FromString(dynamic_cast<TBoxGlobals*>(R.Instance)->Title);
            },
            [](const TNativeReceiver& R, const TNativeValue& V) {
                dynamic_cast<TBoxGlobals*>(R.Instance)->Title = V.AsString();
            });
    });
    return reflection;
}

// Values are compared through their flat byte form, with no GetAs conversion between the value
// read and the value expected.
std::vector<uint8_t> Bytes(const TCVNValue& AValue)
{
    return ValueToFlatValue(AValue);
}

} // namespace

TEST(CVNNativeCalls, ExternalPropertiesAndGlobalsThroughARealModuleNeverRaise)
{
    TRuntimeKit kit;
    auto context = kit.MakeContext();
    TModuleFixture fixture(&kit.App);
    TCVNApplicationModule& module = *fixture.Module;
    TCVNClassPropertyDeclarationNode value(nullptr), items(nullptr);
    TCVNVariableDeclarationNode counter(nullptr);
    // The bind calls fill the FExternalData of each declaration. These are assertions, since every
    // later step depends on the bindings.
    ASSERT_TRUE(module.BindClassProperty(u"TCounter", u"Value", value.FExternalData));
    ASSERT_TRUE(module.BindClassArrayProperty(u"TCounter", u"Items", u"AIndex: Integer", items.FExternalData));
    ASSERT_TRUE(module.BindVariable(u"Counter", counter.FExternalData));
    // All three declarations must point to the module that bound them. In the next test FModule
    // stays unset and the calls go through the registered class.
    value.FModule = items.FModule = counter.FModule = &module;

    // The module answers an object's property with its handle until a value is written.
    // The module's handles carry its origin.
    TCVNValue object = TCVNValue::ExtInstance(5, module.ExternalTag()), read;
    EXPECT_TRUE(context->GetExternalProperty(&object, &value, &read));
    // The object's handle is 5, and nothing has been written yet, so the property answers 5. After
    // the write below it answers 12.
    EXPECT_EQ(Bytes(read), Bytes(TCVNValue(int64_t{5})));
    TCVNValue twelve(int64_t{12}), text(u"twelve");
    EXPECT_TRUE(context->SetExternalProperty(&object, &value, &twelve));
    EXPECT_TRUE(context->GetExternalProperty(&object, &value, &read));
    EXPECT_EQ(read.GetAsInteger(), 12);
    // The module's own refusals and a receiver that is no native value give False and leave the target.
    read = TCVNValue(u"as it was");
    TCVNValue nativeClass = TCVNValue::ExtClass(100, module.ExternalTag()), notExternal(int64_t{1});
    EXPECT_FALSE(context->SetExternalProperty(&object, &value, &text));          // "Integer expected"
    EXPECT_FALSE(context->GetExternalProperty(&nativeClass, &value, &read));     // objects only
    EXPECT_FALSE(context->GetExternalProperty(&notExternal, &value, &read));     // conversion error
    EXPECT_EQ(Utf8(read.GetAsString()), "as it was");
    module.ExecuteClassProcedure(CVNExternalKindInstance, 5, 1, 0, nullptr, 0); // the module forgets the value

    // Array property: the index block reaches the module; its write refuses.
    TCVNValue four(int64_t{4});
    // Index 4 yields 40, so the index really arrived. The text index in the next read cannot be
    // converted and gives False.
    EXPECT_TRUE(context->GetExternalArrayProperty(&object, &items, &read, {&four}));
    EXPECT_EQ(read.GetAsInteger(), 40);
    EXPECT_FALSE(context->GetExternalArrayProperty(&object, &items, &read, {&text}));
    EXPECT_FALSE(context->SetExternalArrayProperty(&object, &items, &twelve, {&four, &twelve}));

    // Global: written and read back through the module.
    TCVNValue nine(int64_t{9});
    EXPECT_TRUE(context->SetExternalGlobalVariable(&counter, &nine));
    EXPECT_TRUE(context->GetExternalGlobalVariable(&counter, &read));
    EXPECT_EQ(read.GetAsInteger(), 9);
    EXPECT_FALSE(context->SetExternalGlobalVariable(&counter, &text));
    TCVNValue zero(int64_t{0});
    EXPECT_TRUE(context->SetExternalGlobalVariable(&counter, &zero));
}

TEST(CVNNativeCalls, ExternalPropertiesAndGlobalsThroughARegisteredClassConvertByTheDeclaredTypes)
{
    TRuntimeKit kit;
    auto context = kit.MakeContext();
    TBoxGlobals globals;
    // The context holds this object as the receiver for globals: reading or writing Title later
    // takes no instance argument and ends at this local.
    context->Setup(static_cast<TNativeObject*>(&globals));
    TCVNExternalAPIManager manager(&BoxReflection());
    manager.RegisterClass(typeid(TBox), false);
    manager.RegisterGlobal(typeid(TBoxGlobals), u"__Globals__");

    // Each declaration keeps its member alive and its binding in FExternalData.
    std::map<std::u16string, std::shared_ptr<TCVNExternalProperty>> members;
    std::map<std::u16string, std::unique_ptr<TCVNClassPropertyDeclarationNode>> properties;
    for (const char16_t* name : {u"Size", u"Kind", u"Letter", u"Open", u"Owner"}) {
        // Indexing the map creates an empty entry, which the bind call then fills with the shared
        // member.
        ASSERT_TRUE(manager.BindClassProperty(u"TBox", name, members[name]));
        properties[name] = std::make_unique<TCVNClassPropertyDeclarationNode>(nullptr);
        properties[name]->FExternalData = members[name]->ExternalData();
    }
    std::shared_ptr<TCVNExternalArrayProperty> cellsMember;
    // The parameter list is given as text and has to fit the indexed property as defined natively:
    // one parameter AKind of type TBoxKind.
    ASSERT_TRUE(manager.BindClassArrayProperty(u"TBox", u"Cells", cellsMember, u"AKind: TBoxKind"));
    TCVNClassPropertyDeclarationNode cells(nullptr);
    cells.FExternalData = cellsMember->ExternalData();
    std::shared_ptr<TCVNExternalProperty> titleMember;
    ASSERT_TRUE(manager.BindVariable(u"Title", titleMember));
    TCVNVariableDeclarationNode title(nullptr);
    title.FExternalData = titleMember->ExternalData();

    TBox box, owner;
    // The handle is derived from the address of the local box, so it is valid only while box
    // lives. Checks on the fields of box therefore see directly what the context wrote.
    TCVNValue object = TCVNValue::ExtInstance(static_cast<intptr_t>(NativeObjectHandle(&box))), read;
    // Reads by the declared type: Integer, an enumeration's ordinal, a character, a Boolean, and a nil object as
    // a nil native instance.
    const struct {
        const char16_t* Name;
        TCVNValue Expected;
    } reads[] = {
        {u"Size", TCVNValue(int64_t{3})},
        {u"Kind", TCVNValue(int64_t{2})},
        {u"Letter", TCVNValue(char16_t{u'x'})},
        {u"Open", TCVNValue(false)},
        {u"Owner", TCVNValue::ExtInstance(0)},
    };
    for (const auto& item : reads) {
        SCOPED_TRACE(Utf8(item.Name));
        // The target is reset to a String in each round, so a read that returned True without
        // storing anything could not pass on the value of the round before.
        read = TCVNValue(u"before");
        EXPECT_TRUE(context->GetExternalProperty(&object, properties[item.Name].get(), &read));
        EXPECT_EQ(Bytes(read), Bytes(item.Expected));
    }
    // Writes: a String holding a digit reaches an enumeration as its ordinal; a Char as a one-character string.
    TCVNValue one(u"1"), letter(char16_t{u'q'}), yes(true),
        ownerValue = TCVNValue::ExtInstance(static_cast<intptr_t>(NativeObjectHandle(&owner)));
    EXPECT_TRUE(context->SetExternalProperty(&object, properties[u"Kind"].get(), &one));
    EXPECT_TRUE(context->SetExternalProperty(&object, properties[u"Letter"].get(), &letter));
    EXPECT_TRUE(context->SetExternalProperty(&object, properties[u"Open"].get(), &yes));
    EXPECT_TRUE(context->SetExternalProperty(&object, properties[u"Owner"].get(), &ownerValue));
    EXPECT_EQ(box.Kind, 1);
    EXPECT_EQ(box.Letter, u'q');
    EXPECT_TRUE(box.Open);
    EXPECT_EQ(box.Owner, &owner);
    EXPECT_TRUE(context->GetExternalProperty(&object, properties[u"Owner"].get(), &read));
    // The handle read back equals the one written: the owner makes the round trip as the same
    // object, not as a copy.
    EXPECT_EQ(Bytes(read), Bytes(ownerValue));

    // Array property: the index converted by the index parameter's enumeration type ("3" -> 3).
    TCVNValue three(u"3"), seventy(int64_t{70});
    // The String "3" becomes ordinal 3, and Cells[3] holds 13. The write below uses the same index
    // and puts 70 into that cell.
    EXPECT_TRUE(context->GetExternalArrayProperty(&object, &cells, &read, {&three}));
    EXPECT_EQ(read.GetAsInteger(), 13);
    EXPECT_TRUE(context->SetExternalArrayProperty(&object, &cells, &seventy, {&three, &seventy}));
    EXPECT_EQ(box.Cells[3], 70);

    // Global through the context's global object.
    TCVNValue newTitle(u"crates");
    EXPECT_TRUE(context->GetExternalGlobalVariable(&title, &read));
    EXPECT_EQ(Utf8(read.GetAsString()), "boxes");
    EXPECT_TRUE(context->SetExternalGlobalVariable(&title, &newTitle));
    EXPECT_EQ(globals.Title, u"crates");

    // Failures give False and leave the target: a nil object, a receiver that is no native value, a plain property
    // asked with indexes, a value the native setter cannot take.
    read = TCVNValue(u"as it was");
    TCVNValue nilObject = TCVNValue::ExtInstance(0), notExternal(int64_t{1}), word(u"word");
    EXPECT_FALSE(context->GetExternalProperty(&nilObject, properties[u"Size"].get(), &read));
    EXPECT_FALSE(context->GetExternalProperty(&notExternal, properties[u"Size"].get(), &read));
    EXPECT_FALSE(context->GetExternalArrayProperty(&object, properties[u"Size"].get(), &read, {&three}));
    // The reverse mismatch fails too: an array property read without any index gives False.
    EXPECT_FALSE(context->GetExternalProperty(&object, &cells, &read));
    EXPECT_FALSE(context->SetExternalProperty(&object, properties[u"Size"].get(), &word));
    EXPECT_EQ(Utf8(read.GetAsString()), "as it was");
    EXPECT_EQ(box.Size, 3);
    // Unregistering the class keeps the members the declarations hold.
    manager.UnregisterClasses();
    EXPECT_TRUE(context->GetExternalProperty(&object, properties[u"Size"].get(), &read));
    EXPECT_EQ(read.GetAsInteger(), 3);
}

TEST(CVNNativeCalls, GlobalVariablesStayInsideTheGlobals)
{
    TRuntimeKit kit;
    auto context = kit.MakeContext();
    // Setup prepares the program's global slots in the context without running the main block,
    // which is all that direct access to globals needs.
    kit.Program().Setup(*context);
    TCVNVariableDeclarationNode counter(nullptr), outside(nullptr);
    counter.FStackIndex = 2;
    outside.FStackIndex = 4; // the program has 4 global slots: 0 to 3
    TCVNValue value(int64_t{9}), read;
    EXPECT_TRUE(context->SetGlobalVariable(&counter, &value));
    EXPECT_TRUE(context->GetGlobalVariable(&counter, &read));
    EXPECT_EQ(read.GetAsInteger(), 9);
    // Index 4 is the first one past the end. A global of the program raises here, whereas the
    // external globals in the tests above answer a failure with False.
    EXPECT_EQ(RaisedBy([&] { context->GetGlobalVariable(&outside, &read); }),
              "Internal error: global index outside the program's globals");
}
