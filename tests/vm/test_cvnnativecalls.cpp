// Native-side calls into a program (method values with defaults, constructors, properties, variables) and external
// properties and globals through a test module and a binding.
#include <gtest/gtest.h>

#include "foundation/cvnexception.h"
#include "tests/vm/vmruntimekit.h"
#include "vm/cvnexternal.h"

using namespace vmtest;

namespace {

std::string Utf8(const String& AText) { return StringToUTF8(AText); }

// Returns the message of the execution exception the action raised, as UTF-8, or an empty string
// if it raised none, so comparing with an expected text also fails when nothing was raised.
// Another exception type is not caught here and ends the test.
template <class AAction> std::string RaisedBy(AAction&& AAction_)
{
    try {
        AAction_();
    } catch (const ECVNExecutionException& e) {
        return Utf8(e.Message());
    }
    return {};
}

// Stores AValue into slot AIndex of the frame being built: a parameter default.
class TDefaultInstruction : public TCVNInstruction {
public:
    // The base gets a null node, so this instruction has no source position of its own.
    TDefaultInstruction(int32_t AIndex, TCVNValue AValue) : TCVNInstruction(nullptr), FIndex(AIndex), FValue(AValue) {}
    // The write goes to FCurrentFrame, while routine bodies read their slots through FActiveFrame:
    // defaults are filled in before the new frame becomes the active one.
    void Execute(TCVNExecutionContextBase& AContext) const override { AContext.FCurrentFrame[FIndex] = FValue; }

private:
    int32_t FIndex;
    TCVNValue FValue;
};

// A program whose context is running (inside its main block) when the test body runs.
struct TNativeProgram {
    // Kit must stay the first member: the initializers of Point, X and Items below call into it,
    // and members are initialized in declaration order.
    TRuntimeKit Kit;
    TKitClass* Point = Kit.AddClass(u"TPoint");
    // FX is member 0 and FItems member 1. The tests reach them by these numbers through Members()
    // and GetValueRef(), so a member added before them would shift both.
    TCVNClassVariableDeclarationNode* X = Kit.AddMember(Point, u"FX", nullptr);
    TCVNClassVariableDeclarationNode* Items = Kit.AddMember(Point, u"FItems", nullptr);

    // Wraps a routine in the class-level declaration that CallRoutine, CallConstructorRoutine and
    // property getters take. The name comes from the routine's own node, so both agree, and the
    // kit owns the declaration, so the returned pointer lives as long as the program.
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
        // The body becomes an instruction of the main block and has finished when Start returns.
        // That is why test bodies can capture locals by reference and check them afterwards.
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
    // Slot 1 is B. The instruction belongs to the routine and is used when a call passes fewer
    // arguments than there are parameters.
    scale->FParameterDefaultValues = std::make_unique<TDefaultInstruction>(1, TCVNValue(int64_t{5}));
    TRuntimeKit::BodyOf(scale)->Add(program.Kit.Run(TRuntimeKit::NodeOf(scale), 30, [](TCVNExecutionContext& AContext) {
        // A is weighted by ten so that the result shows which value reached which slot: 7 with the
        // default 5 gives 75, and 7 with an explicit 2 gives 72.
        AContext.FActiveFrame[2].SetInteger(AContext.FActiveFrame[0].GetAsInteger() * 10 +
                                            AContext.FActiveFrame[1].GetAsInteger());
    }));
    auto context = program.Kit.MakeContext();
    program.RunInside(*context, [&](TCVNExecutionContext& AContext) {
        // Noted before the calls and compared after the last one, so a frame left behind by any of
        // the three would show.
        const int32_t depth = AContext.FStackDepth;
        TCVNValue instance;
        AContext.CreateClassInstance(program.Point, &instance);
        // The method value carries both the routine and its instance, so the argument lists below
        // hold only the declared parameters and not Self.
        TCVNValue method(TCVNMethod::ForInstance(scale, instance.GetAsInstance()));
        TCVNValue seven(int64_t{7}), two(int64_t{2}), result;
        EXPECT_TRUE(AContext.CallRoutineReference(&method, {&seven}, &result));
        EXPECT_EQ(result.GetAsInteger(), 75);
        // An argument that is passed must win over the default: 75 here would mean the default had
        // overwritten B.
        EXPECT_TRUE(AContext.CallRoutineReference(&method, {&seven, &two}, &result));
        EXPECT_EQ(result.GetAsInteger(), 72);
        // Calling a nil method value counts as success but writes no result. The preset text
        // proves that the result variable is left as it was.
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
    // Captured by reference, so one constructor body serves both halves of the test: it fails on
    // the first call and succeeds once the flag is cleared.
    bool fail = true;
    TRuntimeKit::BodyOf(create)->Add(
        program.Kit.Run(TRuntimeKit::NodeOf(create), 40, [&](TCVNExecutionContext& AContext) {
            // Slot 1 is Self and slot 0 the argument. The copy outlives the call, which lets the
            // test ask later whether the object behind it still exists.
            copied = AContext.FActiveFrame[1];
            // The member is written before the throw, so the failure hits an object that is
            // already partly filled in. On the successful call the same write is what the test
            // reads back as 3.
            AContext.GetClassInstance(AContext.FActiveFrame[1])->GetValueRef(0)->SetInteger(
                AContext.FActiveFrame[0].GetAsInteger());
            if (fail)
                throw ECVNExecutionException(u"no room");
        }));
    // The exception handler is an ordinary routine: slot 0 brings the report text and slot 1 is a
    // Boolean it sets to true. With it in place, the failing constructor comes back as a null
    // result and no exception reaches the test body.
    TCVNRoutineInstruction* onError = program.Kit.AddRoutine(u"OnError", 3, 2);
    std::string reported;
    TRuntimeKit::BodyOf(onError)->Add(
        program.Kit.Run(TRuntimeKit::NodeOf(onError), 50, [&](TCVNExecutionContext& AContext) {
            reported = Utf8(AContext.FActiveFrame[0].GetAsString());
            AContext.FActiveFrame[1].SetBoolean(true);
        }));
    TCVNClassRoutineDeclarationNode* declaration = program.Method(create);
    auto context = program.Kit.MakeContext();
    // The handler belongs to no class, so the method value is built with an empty instance.
    context->SetExceptionHandler(TCVNMethod::ForInstance(onError, TCVNInstance{}));
    program.RunInside(*context, [&](TCVNExecutionContext& AContext) {
        const int32_t depth = AContext.FStackDepth;
        TCVNValue three(int64_t{3});
        // The null result stands for the failure. The main block goes on running after it, which
        // the second construction below depends on.
        EXPECT_EQ(AContext.CallConstructorRoutine(program.Point, declaration, {&three}), nullptr);
        // The reference handed out by the constructor no longer finds an object: the half-built
        // instance is gone even though a copy of its reference survived.
        EXPECT_EQ(AContext.FindInstance(copied.GetAsInstance()), nullptr);
        EXPECT_EQ(AContext.FStackDepth, depth); // the caller's frames are still there
        EXPECT_NE(reported.find("no room"), std::string::npos);
        // The handler gets the whole report and not just the message, so the routine and unit of
        // the failure must be in it too.
        EXPECT_NE(reported.find("Create in unit Main"), std::string::npos) << reported;

        fail = false;
        // The same declaration and argument work after a failure. The constructor has also
        // overwritten the copied reference, which now has to lead to the object returned here.
        TCVNInstanceValue* made = AContext.CallConstructorRoutine(program.Point, declaration, {&three});
        // ASSERT leaves the lambda at once, so the null pointer is not dereferenced below.
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->Members()[0].GetAsInteger(), 3);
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
    // The two start values differ on purpose: if the body stopped before setting them, the final
    // comparison would fail and not pass by accident.
    int32_t depthAfter = -1, depthBefore = -2;
    program.RunInside(*context, [&](TCVNExecutionContext& AContext) {
        TCVNValue instance;
        AContext.CreateClassInstance(program.Point, &instance);
        depthBefore = AContext.FStackDepth;
        // The exception is caught inside the running main block, so the block carries on and the
        // depth can be read right after the failed call.
        raised = RaisedBy([&] { AContext.CallRoutine(&instance, declaration, nullptr, {}); });
        depthAfter = AContext.FStackDepth;
        // A stale reference is refused before anything runs.
        TCVNValue stale = instance;
        // The copy taken before keeps the old handle, so it now names an object that has been
        // freed.
        AContext.FreeClassInstance(instance);
        EXPECT_EQ(RaisedBy([&] { AContext.CallRoutine(&stale, declaration, nullptr, {}); }),
                  "Invalid instance reference");
    });
    // The 70 is the number given to Kit.Run for the body of Boom. The trace lists Boom alone,
    // although the call was made from inside the running main block.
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
    TCVNClassRoutineDeclarationNode* getter = program.Method(base);
    // Index 0 selects the first entry of FVirtualRoutineInstructions, so this number and the
    // position of the override in that list must match.
    getter->FVirtualIndex = 0;
    getter->FIsVirtual = true;
    program.Point->FVirtualRoutineInstructions = {override_};

    // These nodes live on the stack and are not kept by the kit. They are declared outside the run
    // so that they outlive the calls that use them.
    TCVNClassPropertyDeclarationNode x(program.Point), doubled(program.Point), items(program.Point),
        none(program.Point);
    x.FReadMember = x.FWriteMember = program.X;
    // Only the read side is set, which makes the property read-only. A property with no members at
    // all, such as none, cannot be read either. Both cases answer false and raise nothing.
    doubled.FReadMember = doubled.FGetterMember = getter;
    items.FReadMember = items.FWriteMember = program.Items;

    auto context = program.Kit.MakeContext();
    program.RunInside(*context, [&](TCVNExecutionContext& AContext) {
        TCVNValue instance, value(int64_t{21}), read;
        TCVNInstanceValue* object = AContext.CreateClassInstance(program.Point, &instance);
        // The value goes through the property into member 0, which the getter then doubles: 21
        // becomes 42.
        EXPECT_TRUE(AContext.SetProperty(&instance, &x, &value));
        EXPECT_TRUE(AContext.GetProperty(&instance, &doubled, &read));
        EXPECT_EQ(read.GetAsInteger(), 42);
        EXPECT_TRUE(AContext.CallPropertyGetMethod(object, &doubled, &read));
        EXPECT_FALSE(AContext.CallPropertySetMethod(object, &doubled, &read)); // no setter
        EXPECT_FALSE(AContext.GetProperty(&instance, &none, &read));

        // FItems starts without elements, so it needs a length before index 2 can be used. Valid
        // indexes are now 0 to 2.
        object->GetValueRef(1)->SetArrayLength(3);
        TCVNValue index(int64_t{2}), element(u"two"), last;
        // The parameter list of an array write is the indexes followed by the value, so the
        // element appears both as the value and as the last parameter.
        EXPECT_TRUE(AContext.SetArrayProperty(&instance, &items, &element, {&index, &element}));
        EXPECT_TRUE(AContext.GetArrayProperty(&instance, &items, &last, {&index}));
        EXPECT_EQ(Utf8(last.GetAsString()), "two");
        TCVNValue outside(int64_t{5});
        // A bad index raises, unlike a missing accessor, which only returns false.
        EXPECT_EQ(RaisedBy([&] { AContext.GetArrayProperty(&instance, &items, &last, {&outside}); }),
                  "Index out of bounds (5)");

        TCVNValue member;
        EXPECT_TRUE(AContext.GetVariable(&instance, program.X, &member));
        EXPECT_EQ(member.GetAsInteger(), 21);
    });
}

namespace {

// A native module answering one object (0x2000): property reads give 7, array reads the parameter count, writes
// are recorded as flat blocks.
class TTestModule : public ICVNExternalModule {
public:
    bool GetClassProperty(int32_t AKind, intptr_t APointer, const uint8_t*& AResult, int64_t& AResultSize,
                          intptr_t) override
    {
        // Only this one instance is known. Refusing a class reference lets the test see that the
        // module's false becomes the result of the context's call.
        if (AKind != CVNExternalKindInstance || APointer != 0x2000)
            return false;
        // The caller gets a pointer into FBlock and not a copy, so the block is valid only until
        // the next read overwrites it or the module is destroyed.
        FBlock = ValueToFlatValue(TCVNValue(int64_t{7}));
        AResult = FBlock.data();
        AResultSize = static_cast<int64_t>(FBlock.size());
        return true;
    }
    bool GetClassArrayProperty(int32_t, intptr_t, const uint8_t*& AResult, int64_t& AResultSize,
                               int64_t AParameterSize, const uint8_t* AParameters, int32_t AParameterCount,
                               intptr_t) override
    {
        // The bytes are copied, so the test can compare them after the call without relying on the
        // caller's buffer.
        Parameters.assign(AParameters, AParameters + AParameterSize);
        FBlock = ValueToFlatValue(TCVNValue(int64_t{AParameterCount}));
        AResult = FBlock.data();
        AResultSize = static_cast<int64_t>(FBlock.size());
        return true;
    }
    bool SetClassProperty(int32_t, intptr_t, int64_t AValueSize, const uint8_t* AValue, intptr_t) override
    {
        Written.assign(AValue, AValue + AValueSize);
        return true;
    }
    bool SetClassArrayProperty(int32_t, intptr_t, int64_t AValueSize, const uint8_t* AValue, int64_t AIndexSize,
                               const uint8_t* AIndex, int32_t, intptr_t) override
    {
        Written.assign(AValue, AValue + AValueSize);
        Parameters.assign(AIndex, AIndex + AIndexSize);
        return true;
    }
    bool GetVariable(const uint8_t*& AResult, int64_t& AResultSize, intptr_t) override
    {
        // Thrown before the results are set, and as a plain Exception, to show that a failing
        // module ends in a false result for the script side.
        if (Broken)
            throw Exception(u"module failed");
        FBlock = ValueToFlatValue(TCVNValue(u"global"));
        AResult = FBlock.data();
        AResultSize = static_cast<int64_t>(FBlock.size());
        return true;
    }
    bool SetVariable(int64_t AValueSize, const uint8_t* AValue, intptr_t) override
    {
        Written.assign(AValue, AValue + AValueSize);
        return true;
    }

    TBytes Parameters, Written;
    bool Broken = false;

private:
    TBytes FBlock;
};

// A binding whose answers reveal its arguments: a single read returns the object's address,
// negated for a class, and an array read returns the number of indexes. Writes keep the last value
// for the test to inspect.
class TEchoBinding : public ICVNExternalBinding {
public:
    void GetValue(intptr_t AObject, bool AIsClass, TCVNValue& AValue) override
    {
        // The sign carries AIsClass: class 0x30 reads as -0x30, while an instance at the same
        // address would read as 0x30.
        AValue.SetInteger(AIsClass ? -static_cast<int64_t>(AObject) : static_cast<int64_t>(AObject));
    }
    void SetValue(intptr_t, bool, const TCVNValue& AValue) override { Last = AValue; }
    void GetArrayValue(intptr_t, bool, const std::vector<TCVNValue*>& AIndexes, TCVNValue& AValue) override
    {
        AValue.SetInteger(static_cast<int64_t>(AIndexes.size()));
    }
    void SetArrayValue(intptr_t, bool, const std::vector<TCVNValue*>& AIndexes, const TCVNValue& AValue) override
    {
        Last = AValue;
        IndexCount = AIndexes.size();
    }
    TCVNValue Last;
    size_t IndexCount = 0;
};

// Builds the expected parameter block: the flat form of each value, one after another in order,
// with nothing between them.
TBytes Joined(std::initializer_list<TCVNValue> AValues)
{
    TBytes result;
    for (const TCVNValue& value : AValues) {
        const TBytes one = ValueToFlatValue(value);
        result.insert(result.end(), one.begin(), one.end());
    }
    return result;
}

} // namespace

TEST(CVNNativeCalls, ExternalPropertiesAndGlobalsGoThroughModuleOrBindingAndNeverRaise)
{
    TRuntimeKit kit;
    auto context = kit.MakeContext();
    TTestModule module;
    TEchoBinding binding;
    TCVNClassPropertyDeclarationNode moduleProperty(nullptr), boundProperty(nullptr);
    moduleProperty.FModule = &module;
    // The cast to the interface comes first, so the stored number is the address of the interface
    // part. An integer loses its type, so whoever turns it back must use the same interface type.
    boundProperty.FExternalData = reinterpret_cast<intptr_t>(static_cast<ICVNExternalBinding*>(&binding));
    TCVNVariableDeclarationNode moduleGlobal(nullptr), boundGlobal(nullptr);
    moduleGlobal.FModule = &module;
    boundGlobal.FExternalData = boundProperty.FExternalData;

    // The addresses are plain numbers with no object behind them; the module and the binding only
    // compare or echo them.
    TCVNValue object = TCVNValue::ExtInstance(0x2000), nativeClass = TCVNValue::ExtClass(0x30), read;
    EXPECT_TRUE(context->GetExternalProperty(&object, &moduleProperty, &read));
    EXPECT_EQ(read.GetAsInteger(), 7);
    EXPECT_FALSE(context->GetExternalProperty(&nativeClass, &moduleProperty, &read)); // the module says no
    EXPECT_TRUE(context->GetExternalProperty(&nativeClass, &boundProperty, &read));
    EXPECT_EQ(read.GetAsInteger(), -0x30);
    // An ordinary Integer is no external object. The binding would answer for any address, so the
    // false comes from the context before the binding is asked.
    TCVNValue notExternal(int64_t{1});
    EXPECT_FALSE(context->GetExternalProperty(&notExternal, &boundProperty, &read));

    TCVNValue a(int64_t{1}), b(u"b"), value(true);
    EXPECT_TRUE(context->GetExternalArrayProperty(&object, &moduleProperty, &read, {&a, &b}));
    EXPECT_EQ(read.GetAsInteger(), 2);
    EXPECT_EQ(module.Parameters, Joined({a, b}));
    // The array write's parameters carry the value last: the index block leaves it out.
    EXPECT_TRUE(context->SetExternalArrayProperty(&object, &moduleProperty, &value, {&a, &b, &value}));
    EXPECT_EQ(module.Parameters, Joined({a, b}));
    EXPECT_EQ(module.Written, Joined({value}));
    // Two parameters go in but the binding sees one index, because the trailing value is split off
    // for bindings as well as for modules.
    EXPECT_TRUE(context->SetExternalArrayProperty(&object, &boundProperty, &value, {&a, &value}));
    EXPECT_EQ(binding.IndexCount, 1u);
    EXPECT_TRUE(context->SetExternalProperty(&object, &moduleProperty, &b));
    EXPECT_EQ(module.Written, Joined({b}));

    EXPECT_TRUE(context->GetExternalGlobalVariable(&moduleGlobal, &read));
    EXPECT_EQ(Utf8(read.GetAsString()), "global");
    EXPECT_TRUE(context->SetExternalGlobalVariable(&boundGlobal, &a));
    EXPECT_EQ(binding.Last.GetAsInteger(), 1);
    module.Broken = true;
    // Preset so that the check below can tell a result left alone from one that was cleared or
    // partly written.
    read = TCVNValue(u"as it was");
    EXPECT_FALSE(context->GetExternalGlobalVariable(&moduleGlobal, &read));
    EXPECT_EQ(Utf8(read.GetAsString()), "as it was");
}

TEST(CVNNativeCalls, GlobalVariablesStayInsideTheGlobals)
{
    TRuntimeKit kit;
    auto context = kit.MakeContext();
    // Setup alone is enough to make the globals usable; the program is not started in this test.
    kit.Program().Setup(*context);
    TCVNVariableDeclarationNode counter(nullptr), outside(nullptr);
    counter.FStackIndex = 2;
    outside.FStackIndex = 4; // the program has 4 global slots: 0 to 3
    TCVNValue value(int64_t{9}), read;
    EXPECT_TRUE(context->SetGlobalVariable(&counter, &value));
    EXPECT_TRUE(context->GetGlobalVariable(&counter, &read));
    EXPECT_EQ(read.GetAsInteger(), 9);
    // The check is against the program's own slot count, so slot 4 of 4 is refused. This raises,
    // unlike the external globals, whose failures come back as false.
    EXPECT_EQ(RaisedBy([&] { context->GetGlobalVariable(&outside, &read); }),
              "Internal error: global index outside the program's globals");
}
