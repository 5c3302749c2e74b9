// Virtual dispatch (references and calls through the class's virtual routine table) and calls through routine and
// method values, on hand-built classes, tables and routines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "language/syntax/cvnruntimenodes.h"
#include "tests/language/vmfakenodes.h"
#include "tests/vm/vmtesthelpers.h"
#include "vm/cvninstance.h"
#include "vm/cvnroutineinstr.h"
#include "vm/cvnstatementinstr.h"

using namespace vmtest;

namespace {

using vmtest::RaisedBy;

// A routine made by hand: AParameters slots (the result last when AHasResult), Self after them for a method, the
// rest locals; the body runs ABody.
std::unique_ptr<TCVNRoutineInstruction> MakeRoutine(int32_t AFrameSize, int32_t AParameters, bool AHasResult,
                                                    bool AMethod, TAction ABody,
                                                    TCVNInstructionMethodType AType = mtNormal)
{
    auto routine = std::make_unique<TCVNRoutineInstruction>(nullptr);
    routine->FStackFrameSize = AFrameSize;
    routine->FParameterCount = AParameters;
    routine->FHasResult = AHasResult;
    routine->FStackFrameReserved = AParameters + (AMethod ? 1 : 0);
    routine->FMethodType = AType;
    routine->FBlock = std::make_unique<TRecordingInstruction>(nullptr, std::move(ABody));
    return routine;
}

// A parameter declaration without default.
class TParameter : public TCVNDeclarationNode {
public:
    TParameter() : TCVNDeclarationNode(nullptr) {}
};

// A method declaration with its slot in the virtual tables; its parameters answer for a method that is abstract
// where the program names it.
class TMethodDeclaration : public TCVNClassRoutineDeclarationNode {
public:
    TMethodDeclaration(const char16_t* AName, int32_t AVirtualIndex, TCVNRoutineInstruction* AImplementation,
                       int32_t AParameters = 0, bool AHasResult = false)
        : TCVNClassRoutineDeclarationNode(nullptr, dtNormal), FParameters(static_cast<size_t>(AParameters)),
          FHasResult(AHasResult)
    {
        FIdentifier = AName;
        FVirtualIndex = AVirtualIndex;
        FIsVirtual = true;
        FImplementationInstruction = AImplementation;
    }
    void GetParameterDeclarations(std::vector<TCVNDeclarationNode*>& AParameters) const override
    {
        for (const TParameter& parameter : FParameters)
            AParameters.push_back(const_cast<TParameter*>(&parameter));
    }
    bool GetHasResult() const override { return FHasResult; }

private:
    std::vector<TParameter> FParameters;
    bool FHasResult;
};

// A call node: the qualifier's instruction runs AQualifier (a virtual call: it stores Self into the frame being
// built), or the qualifier is a reference to local AValueSlot (a call through the value there); the arguments run
// AArguments.
std::unique_ptr<TFakeCallNode> VirtualNode(TCVNDeclarationNode* ADeclaration, TAction AQualifier,
                                           std::vector<TAction> AArguments = {})
{
    auto node = CallNode(ADeclaration, std::move(AArguments));
    auto qualifier = std::make_unique<TFakeExprNode>();
    qualifier->Nested = std::move(AQualifier);
    node->SetQualifierExpr(std::move(qualifier));
    return node;
}

std::unique_ptr<TFakeCallNode> ValueNode(int32_t AValueSlot, std::vector<TAction> AArguments = {})
{
    auto node = CallNode(nullptr, std::move(AArguments));
    node->SetQualifierExpr(OperandNode(AValueSlot, ioLocal));
    return node;
}

// Self := AValue (slot ASelf of the frame being built).
TAction SelfIs(TCVNValue AValue, int32_t ASelf)
{
    return [AValue, ASelf](TCVNExecutionContextBase& AContext) { AContext.FCurrentFrame[ASelf] = AValue; };
}

TCVNInstructionPtr VirtualCall(uint8_t AKind, uint8_t AType, uint8_t ATarget, TCVNExprNode* ANode)
{
    return InstructionTables->GetVirtualCallInstruction(AKind, AType, ATarget)->Create(ANode);
}

// TShape (heap 0) with virtual Area (slot 0) and Name (slot 1); TSquare (heap 1) overrides Area with more locals;
// TCube (heap 2) overrides nothing. Area: function(Scale: Integer): Integer; frame Scale, Result, Self, locals.
struct TShapes {
    TShapes()
    {
        shapeArea = MakeRoutine(3, 2, true, true, [this](TCVNExecutionContextBase& AContext) {
            Log.push_back("shape area");
            AContext.FActiveFrame[1].SetInteger(AContext.FActiveFrame[0].GetAsInteger());
        });
        squareArea = MakeRoutine(6, 2, true, true, [this](TCVNExecutionContextBase& AContext) {
            Log.push_back("square area");
            Frame = AContext.FActiveStackFrameSize;
            for (int32_t i = 3; i < 6; ++i)
                EXPECT_TRUE(AContext.FActiveFrame[i].IsUndefined()) << i; // the added slots start Undefined
            AContext.FActiveFrame[5].SetInteger(1);
            AContext.FActiveFrame[1].SetInteger(AContext.FActiveFrame[0].GetAsInteger() * 100);
        });
        name = MakeRoutine(2, 1, true, true, [this](TCVNExecutionContextBase& AContext) {
            Frame = AContext.FActiveStackFrameSize;
            AContext.FActiveFrame[0].SetString(std::u16string_view(u"shape"));
        });
        shape.FVirtualRoutineInstructions = {shapeArea.get(), name.get()};
        square.FVirtualRoutineInstructions = {squareArea.get(), name.get()};
        cube.FVirtualRoutineInstructions = square.FVirtualRoutineInstructions;
        area.FImplementationInstruction = shapeArea.get();
        nameDeclaration.FImplementationInstruction = name.get();
        context.SetHeapStackCount(3);
    }

    TCVNValue Make(TCVNClassInfo& AClass)
    {
        TCVNValue value;
        context.CreateClassInstance(&AClass, &value);
        return value;
    }

    TLog Log;
    int32_t Frame = 0;
    std::unique_ptr<TCVNRoutineInstruction> shapeArea, squareArea, name;
    TTestClass shape{nullptr, 1, 0}, square{&shape, 1, 1}, cube{&square, 1, 2};
    TMethodDeclaration area{u"Area", 0, nullptr}, nameDeclaration{u"Name", 1, nullptr};
    TTestContext context;
};

} // namespace

// ---- Virtual calls --------------------------------------------------------------------------------------------------

TEST(CVNVirtualCall, TheObjectsClassChoosesTheRoutineAndItsFrameSize)
{
    TShapes s;
    struct TCase {
        TCVNClassInfo* Class;
        const char* Ran;
        int64_t Result;
        int32_t Frame;
    };
    // Through a TShape-typed variable: the override, the nearest ancestor's override, the base routine.
    const TCase cases[] = {{&s.shape, "shape area", 7, 3}, {&s.square, "square area", 700, 6},
                           {&s.cube, "square area", 700, 6}};
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.Ran);
        const TCVNValue object = s.Make(*item.Class);
        auto node = VirtualNode(&s.area, SelfIs(object, 2), {Argument(s.Log, "argument", 0, TCVNValue(int64_t{7}))});
        node->ResultIndex = 9;
        s.Log.clear();
        s.Frame = 0;
        const int32_t depth = s.context.FStackDepth;
        VirtualCall(mtNormal, itInteger, ioLocal, node.get())->Execute(s.context);
        EXPECT_EQ(s.Log, (TLog{"argument", item.Ran}));
        EXPECT_EQ(s.context.Local(9).GetAsInteger(), item.Result);
        EXPECT_EQ(s.context.FStackDepth, depth);
    }
    EXPECT_EQ(s.Frame, 6); // the square's bigger frame: extended from the 3 slots pushed
    // A smaller routine than the one named keeps the pushed size: Name (2 slots) called as a 4-slot method.
    TMethodDeclaration wide(u"Name", 1, MakeRoutine(4, 1, true, true, {}).release());
    std::unique_ptr<TCVNRoutineInstruction> owned(wide.FImplementationInstruction);
    auto node = VirtualNode(&wide, SelfIs(s.Make(s.square), 1));
    node->ResultIndex = 9;
    VirtualCall(mtNormal, itString, ioLocal, node.get())->Execute(s.context);
    EXPECT_EQ(StringToUTF8(s.context.Local(9).GetAsString()), "shape");
    EXPECT_EQ(s.Frame, 4);
}

TEST(CVNVirtualCall, AnAbstractMethodRaisesAfterThePushAndTheHandlerUnwindsItsFrame)
{
    TShapes s;
    // Area is abstract in TShape: the frame comes from the declaration (Scale, Result, Self), never 0 slots.
    TMethodDeclaration abstractArea(u"Area", 0, nullptr, 2, true);
    TCVNRoutineInstruction abstractRoutine(&abstractArea);
    s.shape.FVirtualRoutineInstructions[0] = &abstractRoutine;
    TCVNValue seenSelf;
    s.squareArea->FBlock = std::make_unique<TRecordingInstruction>(nullptr, [&](TCVNExecutionContextBase& AContext) {
        seenSelf = AContext.FActiveFrame[2];
        AContext.FActiveFrame[1].SetInteger(AContext.FActiveFrame[0].GetAsInteger() + 1);
    });
    const TCVNValue square = s.Make(s.square);
    auto node = VirtualNode(&abstractArea, SelfIs(square, 2), {Argument(s.Log, "argument", 0, TCVNValue(int64_t{4}))});
    node->ResultIndex = 9;
    auto call = VirtualCall(mtNormal, itInteger, ioLocal, node.get());
    call->Execute(s.context);
    EXPECT_EQ(s.context.Local(9).GetAsInteger(), 5);
    EXPECT_TRUE(SameValue(seenSelf, square));

    // On a TShape the table entry is still abstract: the error comes after the push; an except block unwinds.
    const TCVNValue shape = s.Make(s.shape);
    auto shapeNode = VirtualNode(&abstractArea, SelfIs(shape, 2), {Argument(s.Log, "argument", 0, TCVNValue())});
    shapeNode->ResultIndex = 9;
    auto shapeCall = VirtualCall(mtNormal, itInteger, ioLocal, shapeNode.get());
    const int32_t depth = s.context.FStackDepth;
    EXPECT_EQ(RaisedBy([&] { shapeCall->Execute(s.context); }),
              "The Area method is an abstract method that has not been implemented");
    EXPECT_EQ(s.context.FStackDepth, depth + 1);
    s.context.PopStackFrame();
    TCVNStatementNode statement(nullptr);
    bool handled = false;
    TCVNExceptBlockInstruction block(
        &statement, std::make_unique<TRecordingInstruction>(nullptr, [&](TCVNExecutionContextBase& AContext) {
            handled = true;
            EXPECT_EQ(AContext.FStackDepth, depth);
        }));
    block.Add(VirtualCall(mtNormal, itInteger, ioLocal, shapeNode.get()));
    block.Execute(s.context);
    EXPECT_TRUE(handled);
    EXPECT_EQ(s.context.FStackDepth, depth);
    EXPECT_EQ(s.context.Local(9).GetAsInteger(), 5);
}

TEST(CVNVirtualCall, BadReceiversRaiseAfterTheArgumentsAndBadTablesRaiseInternalErrors)
{
    TShapes s;
    TCVNValue freed = s.Make(s.square);
    const TCVNValue stale = freed;
    s.context.FreeClassInstance(freed);
    TMethodDeclaration outside(u"Area", 5, s.shapeArea.get());
    const TCVNValue shape = s.Make(s.shape);
    struct TCase {
        TCVNDeclarationNode* Declaration;
        TCVNValue Self;
        std::string Error;
    };
    const TCase cases[] = {
        {&s.area, TCVNValue(), "Value is undefined"},
        {&s.area, stale, "Invalid instance reference"},
        {&s.area, TCVNValue(int64_t{3}), "Value conversion error"},
        {&outside, shape, "Internal error: no virtual method at index 5"},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.Error);
        s.Log.clear();
        auto node =
            VirtualNode(item.Declaration, SelfIs(item.Self, 2), {Argument(s.Log, "argument", 0, TCVNValue(int64_t{1}))});
        node->ResultIndex = 9;
        s.context.Local(9) = TCVNValue(u"kept");
        const int32_t depth = s.context.FStackDepth;
        EXPECT_EQ(RaisedBy([&] { VirtualCall(mtNormal, itInteger, ioLocal, node.get())->Execute(s.context); }),
                  item.Error);
        EXPECT_EQ(s.Log, TLog{"argument"});
        EXPECT_EQ(StringToUTF8(s.context.Local(9).GetAsString()), "kept");
        EXPECT_EQ(s.context.FStackDepth, depth + 1); // left for the handler to unwind
        s.context.PopStackFrame();
    }
}

TEST(CVNVirtualCall, ClassMethodsAndConstructorsDispatchOnTheClassValue)
{
    TShapes s;
    // class function Kind: TClass (slot 2 of the tables): Self is the class value; it answers it.
    auto kind = MakeRoutine(2, 1, true, true, [](TCVNExecutionContextBase& AContext) {
        AContext.FActiveFrame[0] = AContext.FActiveFrame[1];
    }, mtStatic);
    auto squareKind = MakeRoutine(2, 1, true, true, [&s](TCVNExecutionContextBase& AContext) {
        s.Log.push_back("square kind");
        AContext.FActiveFrame[0] = AContext.FActiveFrame[1];
    }, mtStatic);
    // constructor Create(Fail: Boolean): frame Fail, Self.
    TCVNValue made;
    auto create = MakeRoutine(2, 1, false, true, [&](TCVNExecutionContextBase& AContext) {
        made = AContext.FActiveFrame[1];
        s.Log.push_back("create");
        if (AContext.FActiveFrame[0].GetAsBoolean())
            throw ECVNExecutionException(u"refused");
    }, mtConstructor);
    s.shape.FVirtualRoutineInstructions = {s.shapeArea.get(), s.name.get(), kind.get(), create.get()};
    s.square.FVirtualRoutineInstructions = {s.squareArea.get(), s.name.get(), squareKind.get(), create.get()};
    TMethodDeclaration kindDeclaration(u"Kind", 2, kind.get());
    TMethodDeclaration createDeclaration(u"Create", 3, create.get());

    auto kindNode = VirtualNode(&kindDeclaration, SelfIs(TCVNValue(&s.square), 1));
    kindNode->ResultIndex = 9;
    VirtualCall(mtStatic, itClass, ioLocal, kindNode.get())->Execute(s.context);
    EXPECT_TRUE(SameValue(s.context.Local(9), TCVNValue(static_cast<TCVNClassInfo*>(&s.square))));
    EXPECT_EQ(s.Log, TLog{"square kind"});
    // A class value naming no class, and an object where a class is needed.
    for (const TCVNValue& bad : {TCVNValue(static_cast<TCVNClassInfo*>(nullptr)), s.Make(s.shape)}) {
        auto badNode = VirtualNode(&kindDeclaration, SelfIs(bad, 1));
        badNode->ResultIndex = 9;
        EXPECT_EQ(RaisedBy([&] { VirtualCall(mtStatic, itClass, ioLocal, badNode.get())->Execute(s.context); }),
                  bad.GetType() == evtClass ? "Invalid class reference" : "Value conversion error");
        s.context.PopStackFrame();
    }

    // A virtual constructor through a class value holding TSquare makes a TSquare; a raising body disposes it.
    const int32_t count = s.context.HeapCount();
    auto createNode = VirtualNode(&createDeclaration, SelfIs(TCVNValue(&s.square), 1),
                                  {Argument(s.Log, "argument", 0, TCVNValue(false))});
    createNode->ResultIndex = 10;
    VirtualCall(mtConstructor, itInstance, ioLocal, createNode.get())->Execute(s.context);
    EXPECT_EQ(s.context.GetClassInstance(s.context.Local(10))->ClassTypeDeclaration(), &s.square);
    EXPECT_EQ(s.context.HeapCount(), count + 1);
    auto failing = VirtualNode(&createDeclaration, SelfIs(TCVNValue(&s.square), 1),
                               {Argument(s.Log, "argument", 0, TCVNValue(true))});
    failing->ResultIndex = 11;
    EXPECT_EQ(RaisedBy([&] { VirtualCall(mtConstructor, itInstance, ioLocal, failing.get())->Execute(s.context); }),
              "refused");
    s.context.PopStackFrame();
    EXPECT_EQ(RaisedBy([&] { s.context.GetClassInstance(made); }), "Invalid instance reference");
    EXPECT_TRUE(s.context.Local(11).IsUndefined());
    const TCVNValue again = s.Make(s.square); // the disposed object's handle is free again
    EXPECT_EQ(again.GetAsInstance().Handle, made.GetAsInstance().Handle);

    // A constructor called on an object runs as a plain virtual call on it and creates nothing.
    const int32_t before = s.context.HeapCount();
    auto onObject = VirtualNode(&createDeclaration, SelfIs(again, 1), {Argument(s.Log, "argument", 0, TCVNValue(false))});
    VirtualCall(mtNormal, itNone, ioNone, onObject.get())->Execute(s.context);
    EXPECT_TRUE(SameValue(made, again));
    EXPECT_EQ(s.context.HeapCount(), before);
}

// ---- Virtual references ---------------------------------------------------------------------------------------------

TEST(CVNVirtualReference, ADescendantsReferenceHoldsTheOverrideAndClassValuesCompareEqual)
{
    TShapes s;
    auto reference = [&](uint8_t AKind, const TCVNValue& AOperand, int32_t ATarget) {
        TFakeTargetNode<TCVNReferenceExprNode> node;
        node.FDeclaration = &s.area;
        node.ResultIndex = ATarget;
        s.context.Local(3) = AOperand;
        node.SetQualifierExpr(OperandNode(3, ioLocal));
        InstructionTables->GetVirtualReferenceInstruction(AKind, ioLocal)->Create(&node)->Execute(s.context);
        return s.context.Local(ATarget).GetAsMethod();
    };
    const TCVNValue square = s.Make(s.square);
    const TCVNMethod fromObject = reference(mtNormal, square, 8);
    EXPECT_EQ(fromObject.ARoutine, s.squareArea.get());
    EXPECT_FALSE(fromObject.IsClassBound());
    EXPECT_EQ(fromObject.AInstance, square.GetAsInstance());
    const TCVNMethod first = reference(mtStatic, TCVNValue(&s.cube), 9);
    const TCVNMethod second = reference(mtStatic, TCVNValue(&s.cube), 10);
    EXPECT_TRUE(first == second);
    EXPECT_TRUE(first.IsClassBound());
    EXPECT_EQ(first.ARoutine, s.squareArea.get());
    // A constructor reference named on a class is bound to the class.
    EXPECT_TRUE(reference(mtConstructor, TCVNValue(&s.shape), 11).IsClassBound());
    // A freed object, and a static reference on an object: the target stays.
    TCVNValue freed = s.Make(s.shape);
    const TCVNValue stale = freed;
    s.context.FreeClassInstance(freed);
    EXPECT_EQ(RaisedBy([&] { reference(mtNormal, stale, 8); }), "Invalid instance reference");
    EXPECT_EQ(RaisedBy([&] { reference(mtStatic, square, 8); }), "Value conversion error");
    EXPECT_TRUE(s.context.Local(8).GetAsMethod() == fromObject);
}

// ---- Calls through routine values ------------------------------------------------------------------------------------

TEST(CVNReferenceCall, TheValuesRoutineRunsWithItsOwnDefaultsAndTheResultIsConverted)
{
    TTestContext context;
    TLog log;
    // function F(A: Integer; B: Integer = 5): Integer; frame A, B, Result, one local.
    auto f = MakeRoutine(4, 3, true, false, [&](TCVNExecutionContextBase& AContext) {
        log.push_back("body");
        EXPECT_TRUE(AContext.FActiveFrame[2].IsUndefined());
        AContext.FActiveFrame[2].SetInteger(AContext.FActiveFrame[0].GetAsInteger() * 10 +
                                            AContext.FActiveFrame[1].GetAsInteger());
    });
    f->FParameterDefaultValues = std::make_unique<TRecordingInstruction>(nullptr, [&](TCVNExecutionContextBase& AContext) {
        log.push_back("default B");
        AContext.FCurrentFrame[1].SetInteger(5);
    });
    context.Local(0).SetInteger(111); // the caller's own slots at the callee's positions
    context.Local(1).SetInteger(222);
    context.Local(2).SetRoutine(f.get());
    auto node = ValueNode(2, {Argument(log, "argument", 0, TCVNValue(int64_t{7}))});
    node->ResultIndex = 9;
    InstructionTables->GetReferenceCallInstruction(itInteger, ioLocal)->Create(node.get())->Execute(context);
    EXPECT_EQ(log, (TLog{"default B", "argument", "body"}));
    EXPECT_EQ(context.Local(9).GetAsInteger(), 75);
    EXPECT_EQ(context.Local(0).GetAsInteger(), 111);
    EXPECT_EQ(context.Local(1).GetAsInteger(), 222);

    // Result conversions after the pop; a failing one leaves the target.
    struct TCase {
        TCVNValue Result;
        uint8_t Type;
        std::string Expected;
    };
    const TCase cases[] = {{TCVNValue(u"42"), itInteger, "42"},
                           {TCVNValue(true), itInteger, "1"},
                           {TCVNValue(1.5), itInteger, "Value conversion error"},
                           {TCVNValue(u"text"), itVariant, "text"}};
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.Expected);
        auto g = MakeRoutine(1, 1, true, false,
                             [&item](TCVNExecutionContextBase& AContext) { AContext.FActiveFrame[0] = item.Result; });
        context.Local(3).SetRoutine(g.get());
        auto gNode = ValueNode(3);
        gNode->ResultIndex = 10;
        context.Local(10) = TCVNValue(u"kept");
        const int32_t depth = context.FStackDepth;
        const std::string error = RaisedBy(
            [&] { InstructionTables->GetReferenceCallInstruction(item.Type, ioLocal)->Create(gNode.get())->Execute(context); });
        EXPECT_EQ(context.FStackDepth, depth);
        if (error.empty()) {
            EXPECT_EQ(StringToUTF8(context.Local(10).GetAsString()), item.Expected);
            EXPECT_EQ(context.Local(10).GetType(), item.Type == itVariant ? evtString : evtInteger);
        } else {
            EXPECT_EQ(error, item.Expected);
            EXPECT_EQ(StringToUTF8(context.Local(10).GetAsString()), "kept");
        }
    }
}

TEST(CVNReferenceCall, BadValuesRaiseWithoutPushingAndRecursionEndsInStackOverflow)
{
    TTestContext context(16, 16, 50);
    TLog log;
    const TCVNValue bad[] = {TCVNValue(), TCVNValue(FakeMethod()),
                             TCVNValue(static_cast<TCVNRoutineInstruction*>(nullptr))};
    const char* errors[] = {"Value is undefined", "Value conversion error", "Invalid routine reference"};
    for (size_t i = 0; i < std::size(bad); ++i) {
        context.Local(2) = bad[i];
        auto node = ValueNode(2, {Argument(log, "argument", 0, TCVNValue(int64_t{1}))});
        const int32_t depth = context.FStackDepth;
        EXPECT_EQ(RaisedBy([&] {
                      InstructionTables->GetReferenceCallInstruction(itNone, ioNone)->Create(node.get())->Execute(context);
                  }),
                  errors[i]);
        EXPECT_EQ(context.FStackDepth, depth);
    }
    EXPECT_TRUE(log.empty());

    // procedure P(N: Integer); begin R(N + 1) end, where R holds P (global 3): "Stack overflow" before the argument.
    int64_t deepest = 0;
    TCVNInstructionPtr recursive;
    auto p = MakeRoutine(1, 1, false, false, [&](TCVNExecutionContextBase& AContext) {
        deepest = AContext.FActiveFrame[0].GetAsInteger();
        recursive->Execute(AContext);
    });
    context.Global(3).SetRoutine(p.get());
    auto node = CallNode(nullptr, {[](TCVNExecutionContextBase& AContext) {
        AContext.FCurrentFrame[0].SetInteger(AContext.FActiveFrame[0].GetAsInteger() + 1);
    }});
    node->SetQualifierExpr(OperandNode(3, ioGlobal));
    recursive = InstructionTables->GetReferenceCallInstruction(itNone, ioNone)->Create(node.get());
    context.Local(0).SetInteger(0);
    const int32_t depth = context.FStackDepth;
    EXPECT_EQ(RaisedBy([&] { recursive->Execute(context); }), "Stack overflow");
    EXPECT_EQ(context.FStackDepth, 50);
    EXPECT_EQ(deepest, 50 - depth);
}

// ---- Calls through method values --------------------------------------------------------------------------------------

TEST(CVNMethodReferenceCall, HandlersRunOnTheirObjectOrClass)
{
    TShapes s;
    TLog log;
    // procedure TShape.Changed(Amount: Integer): member 0 of Self grows by Amount. Frame Amount, Self.
    auto changed = MakeRoutine(2, 1, false, true, [&](TCVNExecutionContextBase& AContext) {
        TCVNValue& member = *AContext.GetClassInstance(AContext.FActiveFrame[1])->GetValueRef(0);
        member.SetInteger(member.GetAsInteger() + AContext.FActiveFrame[0].GetAsInteger());
    });
    const TCVNValue first = s.Make(s.shape), second = s.Make(s.shape);
    s.context.GetClassInstance(first)->GetValueRef(0)->SetInteger(1);
    s.context.GetClassInstance(second)->GetValueRef(0)->SetInteger(1);
    s.context.Local(2) = TCVNValue(TCVNMethod::ForInstance(changed.get(), first.GetAsInstance()));
    auto node = ValueNode(2, {Argument(log, "argument", 0, TCVNValue(int64_t{4}))});
    auto call = InstructionTables->GetMethodReferenceCallInstruction(itNone, ioNone)->Create(node.get());
    call->Execute(s.context);
    EXPECT_EQ(s.context.GetClassInstance(first)->GetValueRef(0)->GetAsInteger(), 5);
    // The value is read again after the arguments: an argument that rebinds the handler moves the call.
    auto rebinding = ValueNode(2, {[&](TCVNExecutionContextBase& AContext) {
        AContext.FActiveFrame[2] = TCVNValue(TCVNMethod::ForInstance(changed.get(), second.GetAsInstance()));
        AContext.FCurrentFrame[0].SetInteger(10);
    }});
    InstructionTables->GetMethodReferenceCallInstruction(itNone, ioNone)->Create(rebinding.get())->Execute(s.context);
    EXPECT_EQ(s.context.GetClassInstance(second)->GetValueRef(0)->GetAsInteger(), 11);
    EXPECT_EQ(s.context.GetClassInstance(first)->GetValueRef(0)->GetAsInteger(), 5);
    // An argument that replaces the value by another type: the error comes with the frame pushed.
    auto replacing = ValueNode(2, {[](TCVNExecutionContextBase& AContext) {
        AContext.FActiveFrame[2].SetInteger(0);
    }});
    const int32_t depth = s.context.FStackDepth;
    EXPECT_EQ(RaisedBy([&] {
                  InstructionTables->GetMethodReferenceCallInstruction(itNone, ioNone)->Create(replacing.get())->Execute(
                      s.context);
              }),
              "Value conversion error");
    EXPECT_EQ(s.context.FStackDepth, depth + 1);
    s.context.PopStackFrame();

    // Unassigned, a routine value, and a method value without routine: nothing pushed.
    const TCVNValue bad[] = {TCVNValue(), TCVNValue(FakeRoutine(2)), TCVNValue(TCVNMethod::ForInstance(nullptr, {}))};
    const char* errors[] = {"Value is undefined", "Value conversion error", "Invalid routine reference"};
    for (size_t i = 0; i < std::size(bad); ++i) {
        s.context.Local(2) = bad[i];
        EXPECT_EQ(RaisedBy([&] { call->Execute(s.context); }), errors[i]);
        EXPECT_EQ(s.context.FStackDepth, depth);
    }

    // A class function through a value bound to the class, and through one bound to an object whose Self default
    // turns the object into its class: both see the class.
    TCVNVariableDeclarationNode selfVariable(nullptr);
    selfVariable.FStackIndex = 1;
    auto kind = MakeRoutine(2, 1, true, true, [](TCVNExecutionContextBase& AContext) {
        AContext.FActiveFrame[0] = AContext.FActiveFrame[1];
    }, mtStatic);
    kind->FVariableDefaultValues = std::make_unique<TCVNRoutineClassSelfInstruction>(&selfVariable, 1);
    for (const TCVNMethod& value : {TCVNMethod::ForClass(kind.get(), &s.square),
                                    TCVNMethod::ForInstance(kind.get(), s.Make(s.square).GetAsInstance())}) {
        s.context.Local(2) = TCVNValue(value);
        auto kindNode = ValueNode(2);
        kindNode->ResultIndex = 9;
        s.context.Local(9).Undefine();
        InstructionTables->GetMethodReferenceCallInstruction(itClass, ioLocal)->Create(kindNode.get())->Execute(s.context);
        EXPECT_TRUE(SameValue(s.context.Local(9), TCVNValue(static_cast<TCVNClassInfo*>(&s.square))));
    }
}

TEST(CVNMethodReferenceCall, ConstructorAndDestructorValues)
{
    TShapes s;
    TCVNValue made;
    bool fail = false;
    // constructor Create: frame Self; destructor Destroy: frame Self.
    auto create = MakeRoutine(1, 0, false, true, [&](TCVNExecutionContextBase& AContext) {
        made = AContext.FActiveFrame[0];
        AContext.GetClassInstance(made)->GetValueRef(0)->SetInteger(9);
        if (fail)
            throw ECVNExecutionException(u"refused");
    }, mtConstructor);
    int destroyed = 0;
    auto destroy = MakeRoutine(1, 0, false, true, [&](TCVNExecutionContextBase& AContext) {
        AContext.GetClassInstance(AContext.FActiveFrame[0]);
        ++destroyed;
    }, mtDestructor);
    auto call = [&](TCVNMethod AMethod, uint8_t AType) {
        s.context.Local(2) = TCVNValue(AMethod);
        auto node = ValueNode(2);
        node->ResultIndex = 9;
        InstructionTables->GetMethodReferenceCallInstruction(AType, AType == itNone ? ioNone : ioLocal)
            ->Create(node.get())
            ->Execute(s.context);
    };
    // Bound to a class: a new object per call, delivered as the result.
    const int32_t count = s.context.HeapCount();
    call(TCVNMethod::ForClass(create.get(), &s.square), itInstance);
    const TCVNValue one = s.context.Local(9);
    call(TCVNMethod::ForClass(create.get(), &s.square), itInstance);
    EXPECT_NE(one.GetAsInstance().Handle, s.context.Local(9).GetAsInstance().Handle);
    EXPECT_TRUE(SameValue(s.context.Local(9), made));
    EXPECT_EQ(s.context.HeapCount(), count + 2);
    EXPECT_EQ(s.context.GetClassInstance(one)->ClassTypeDeclaration(), &s.square);
    // A raising constructor leaves no live object; a class value naming no class raises before making one.
    fail = true;
    EXPECT_EQ(RaisedBy([&] { call(TCVNMethod::ForClass(create.get(), &s.square), itNone); }), "refused");
    s.context.PopStackFrame();
    EXPECT_EQ(RaisedBy([&] { s.context.GetClassInstance(made); }), "Invalid instance reference");
    EXPECT_EQ(RaisedBy([&] { call(TCVNMethod::ForClass(create.get(), nullptr), itNone); }), "Invalid class reference");
    s.context.PopStackFrame();
    // Bound to an object: runs on it as a plain method, nothing made.
    fail = false;
    const int32_t before = s.context.HeapCount();
    call(TCVNMethod::ForInstance(create.get(), one.GetAsInstance()), itNone);
    EXPECT_TRUE(SameValue(made, one));
    EXPECT_EQ(s.context.HeapCount(), before);
    // A destructor through a value runs its body and leaves the object allocated.
    call(TCVNMethod::ForInstance(destroy.get(), one.GetAsInstance()), itNone);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(s.context.GetClassInstance(one)->GetValueRef(0)->GetAsInteger(), 9);
}
