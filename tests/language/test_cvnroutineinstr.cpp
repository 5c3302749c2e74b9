// Routine instructions made from routine nodes, their bodies built in the second pass, the class-method Self
// default, and routine and method references.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/cvnthread.h"
#include "language/syntax/cvnnode.h"
#include "language/codegen/cvnroutinecode.h"
#include "language/syntax/cvnruntimenodes.h"
#include "tests/language/vmfakenodes.h"
#include "tests/vm/vmtesthelpers.h"
#include "vm/cvninstance.h"
#include "vm/cvnroutineinstr.h"

using namespace vmtest;

namespace {

using vmtest::RaisedBy;

// Writes AValue into slot AIndex of the frame being built and logs AName: a parameter's default store.
class TParamStore : public TCVNInstruction {
public:
    // The log is held by reference, so it must outlive the instruction. The base gets a null node
    // because this store belongs to no syntax node.
    TParamStore(TLog& ALog, std::string AName, int32_t AIndex, TCVNValue AValue)
        : TCVNInstruction(nullptr), FLog(ALog), FName(std::move(AName)), FIndex(AIndex), FValue(std::move(AValue))
    {
    }
    void Execute(TCVNExecutionContextBase& AContext) const override
    {
        FLog.push_back(FName);
        // FCurrentFrame is the frame being filled for the callee, while FActiveFrame is still the
        // caller's. Writing through FActiveFrame here would overwrite one of the caller's own
        // variables.
        AContext.FCurrentFrame[FIndex] = FValue;
    }

private:
    TLog& FLog;
    std::string FName;
    int32_t FIndex;
    TCVNValue FValue;
};

// A parameter: with a default it answers a store of it.
class TParameterNode : public TCVNDeclarationNode {
public:
    // AHasDefault is separate from ADefault because an Undefined value can't tell "no default"
    // from "default not given". AIndex is the frame slot, and the caller must number the slots
    // without gaps or duplicates.
    TParameterNode(TLog& ALog, const char16_t* AName, int32_t AIndex, bool AHasDefault = false,
                   TCVNValue ADefault = TCVNValue())
        : TCVNDeclarationNode(nullptr), FLog(ALog), FIndex(AIndex), FHasDefault(AHasDefault),
          FDefault(std::move(ADefault))
    {
        FIdentifier = AName;
    }
    int32_t GetReadStackIndex() const override { return FIndex; }
    TCVNInstructionPtr CreateParameterDefaultInstruction() override
    {
        // Null means the parameter has no default. The layout has to skip it, which is why a
        // parameter such as A leaves no entry in the log.
        if (!FHasDefault)
            return nullptr;
        // FDefault is copied, not moved, so the node can be laid out more than once. The
        // frame-clearing test builds a second routine instruction from the same node.
        return std::make_unique<TParamStore>(FLog, StringToUTF8(FIdentifier), FIndex, FDefault);
    }

private:
    TLog& FLog;
    int32_t FIndex;
    bool FHasDefault;
    TCVNValue FDefault;
};

// Runs AAction when executed.
class TActionInstruction : public TCVNInstruction {
public:
    // ANode may be null: variable defaults and member defaults are made without a node, while a
    // body passes its own.
    TActionInstruction(TCVNNode* ANode, std::function<void(TCVNExecutionContextBase&)> AAction)
        : TCVNInstruction(ANode), FAction(std::move(AAction))
    {
    }
    // An empty FAction would throw std::bad_function_call here, so the function must be set before
    // the instruction is created.
    void Execute(TCVNExecutionContextBase& AContext) const override { FAction(AContext); }

private:
    std::function<void(TCVNExecutionContextBase&)> FAction;
};

// A body block node: its instruction runs Action.
class TBodyNode : public TCVNNode {
public:
    TBodyNode() : TCVNNode(nullptr) {}
    std::unique_ptr<TCVNInstruction> CreateInstruction() override
    {
        // Action is copied into the instruction at this moment. It must be assigned before
        // BuildRoutineInstructionBody runs; assigning it later has no effect on the built body. To
        // vary behaviour afterwards, let the lambda capture a variable by reference.
        return std::make_unique<TActionInstruction>(this, Action);
    }
    std::function<void(TCVNExecutionContextBase&)> Action;
};

// A routine implementation as the compiler's routine nodes answer it.
class TRoutineNode : public TCVNRoutineImplementationNode {
public:
    // The name F shows up in the abstract-method error text that is checked below.
    TRoutineNode() : TCVNRoutineImplementationNode(nullptr) { FIdentifier = u"F"; }
    // Null stands for a routine outside a class. With a class set, the layout reserves one more
    // slot, for Self, after the parameters.
    TCVNClassTypeDeclarationNode* GetClassTypeDeclaration() const override { return Class; }
    TCVNInstructionMethodType GetMethodType() const override { return MethodType; }
    int32_t GetLastStackIndex() const override { return LastStackIndex; }
    // Hands out raw pointers and keeps ownership, so the list is valid for as long as the node
    // lives. Result is listed here as well when the routine has one.
    void GetParameterDeclarations(std::vector<TCVNDeclarationNode*>& AParameters) const override
    {
        for (const auto& parameter : Parameters)
            AParameters.push_back(parameter.get());
    }
    bool GetHasResult() const override { return HasResult; }
    TCVNInstructionPtr CreateVariableDefaultInstructions() override
    {
        // Null when no function was set, so the caller has to cope with a routine that has no
        // variable defaults.
        return VariableDefaults ? std::make_unique<TActionInstruction>(nullptr, VariableDefaults) : nullptr;
    }
    TCVNNode* GetBodyBlock() const override { return Body.get(); }

    TCVNClassTypeDeclarationNode* Class = nullptr;
    TCVNInstructionMethodType MethodType = mtNormal;
    // Becomes the frame size, so it is a count of slots rather than the index of the last one:
    // slots 0 to 6 need the value 7.
    int32_t LastStackIndex = 0;
    // Held through unique_ptr so that a parameter's address stays the same when the vector grows.
    // Other lists, such as FFrameDeclarations, point at these nodes.
    std::vector<std::unique_ptr<TParameterNode>> Parameters;
    bool HasResult = false;
    std::function<void(TCVNExecutionContextBase&)> VariableDefaults;
    std::unique_ptr<TBodyNode> Body;
};

} // namespace

// Lays out two routines without ever building a body, so what is checked comes from
// CVNLayOutRoutineInstruction and the constructor alone.
TEST(CVNRoutineInstruction, TakesItsFrameLayoutAndParameterDefaultsFromTheNode)
{
    TLog log;
    // function F(A: Integer; B: Integer = 5; C: String = 'c'): Integer, with three locals.
    TRoutineNode node;
    // Three parameters and Result take slots 0 to 3 and the three locals take 4 to 6, which makes
    // 7 slots.
    node.LastStackIndex = 7;
    node.HasResult = true;
    node.Parameters.push_back(std::make_unique<TParameterNode>(log, u"A", 0));
    node.Parameters.push_back(std::make_unique<TParameterNode>(log, u"B", 1, true, TCVNValue(int64_t{5})));
    node.Parameters.push_back(std::make_unique<TParameterNode>(log, u"C", 2, true, TCVNValue(u"c")));
    node.Parameters.push_back(std::make_unique<TParameterNode>(log, u"Result", 3));
    TCVNRoutineInstruction routine(&node);
    CVNLayOutRoutineInstruction(routine);
    EXPECT_EQ(node.FInstruction, &routine);
    EXPECT_EQ(routine.FStackFrameSize, 7);
    // Result counts as a parameter here: A, B, C and Result give 4. The reserved count is the same
    // because the node has no class and so no Self slot.
    EXPECT_EQ(routine.FParameterCount, 4);
    EXPECT_EQ(routine.FStackFrameReserved, 4);
    EXPECT_TRUE(routine.FHasResult);
    EXPECT_EQ(routine.FMethodType, mtNormal);
    // The defaults in parameter order into the frame being built.
    TTestContext context;
    // The frame is pushed by hand with the size and reserved count just checked, since the
    // defaults write into a pushed frame and no call instruction is there to push one.
    context.PushStackFrame(nullptr, 7, 4);
    routine.FParameterDefaultValues->Execute(context);
    EXPECT_EQ(log, (TLog{"B", "C"}));
    EXPECT_EQ(context.Param(1).GetAsInteger(), 5);
    EXPECT_EQ(StringToUTF8(context.Param(2).GetAsString()), "c");
    // A has no default, so nothing wrote slot 0. Filling it is the job of the call's written
    // argument.
    EXPECT_TRUE(context.Param(0).IsUndefined());

    // A class method: Self is reserved too and the kind comes from the node; no defaults is a no-op.
    TRoutineNode method;
    TCVNClassTypeDeclarationNode classNode(nullptr, dtNormal);
    method.Class = &classNode;
    method.MethodType = mtStatic;
    method.LastStackIndex = 2;
    method.Parameters.push_back(std::make_unique<TParameterNode>(log, u"X", 0));
    TCVNRoutineInstruction classMethod(&method);
    CVNLayOutRoutineInstruction(classMethod);
    // X takes slot 0 and Self slot 1, hence 2 reserved slots.
    EXPECT_EQ(classMethod.FStackFrameReserved, 2);
    EXPECT_EQ(classMethod.FMethodType, mtStatic);
    EXPECT_FALSE(classMethod.FHasResult);
    // A routine without defaults still has an instruction object here, so code that runs the
    // defaults needs no null check. The ASSERT stops the test before the dereference below.
    ASSERT_NE(classMethod.FParameterDefaultValues, nullptr);
    classMethod.FParameterDefaultValues->Execute(context);
    // Still the two entries, B and C, from the first routine.
    EXPECT_EQ(log.size(), 2u);
}

// Follows one routine through its states: laid out but without a body, built and left by exit,
// then left by a break that isn't its own.
TEST(CVNRoutineInstruction, TheSecondPassBuildsTheBodyAndAnExitEndsOnlyThisRoutine)
{
    TLog log;
    TRoutineNode node;
    node.LastStackIndex = 2;
    TCVNRoutineInstruction routine(&node);
    CVNLayOutRoutineInstruction(routine);
    // Before the second pass the routine has no body: the abstract-method error, naming the routine.
    TTestContext context;
    EXPECT_EQ(RaisedBy([&] { routine.Execute(context); }),
              "The F method is an abstract method that has not been implemented");

    TCVNExitNode exitNode(nullptr);
    TCVNBreakNode breakNode(nullptr);
    // The body captures this variable by reference, so one built body can leave by exit first and
    // by break later without being rebuilt.
    TCVNNode* leaveWith = &exitNode;
    // Set after the layout has run, yet it shows up in the log below, so the variable defaults are
    // fetched from the node in the second pass.
    node.VariableDefaults = [&log](TCVNExecutionContextBase&) { log.push_back("variables"); };
    node.Body = std::make_unique<TBodyNode>();
    node.Body->Action = [&](TCVNExecutionContextBase& AContext) {
        log.push_back("body");
        // A jump is signalled by storing the jumping node in FBreakSite and returning normally,
        // with no exception. Whoever runs the instruction must look at FBreakSite afterwards.
        AContext.FBreakSite = leaveWith;
    };
    BuildRoutineInstructionBody(routine);
    EXPECT_EQ(node.FInstruction, &routine);
    routine.Execute(context);
    EXPECT_EQ(log, (TLog{"variables", "body"}));
    EXPECT_EQ(context.FBreakSite, nullptr); // exit ends the routine only
    leaveWith = &breakNode;
    routine.Execute(context);
    EXPECT_EQ(context.FBreakSite, &breakNode); // any other jump passes on
    // The break was passed on and is still pending. It is cleared by hand so that the context can
    // be used again below.
    context.FBreakSite = nullptr;

    // Instructions of other nodes are left alone; an abstract method's instruction stays without body.
    TCVNClassRoutineDeclarationNode declaration(nullptr, dtNormal);
    declaration.FIdentifier = u"Area";
    // Built on a declaration node, not an implementation node, and never laid out. The frame size
    // therefore stays 0, while the parameter defaults object must exist all the same.
    TCVNRoutineInstruction abstract(&declaration);
    BuildRoutineInstructionBody(abstract);
    ASSERT_NE(abstract.FParameterDefaultValues, nullptr);
    EXPECT_EQ(abstract.FStackFrameSize, 0);
    EXPECT_EQ(RaisedBy([&] { abstract.Execute(context); }),
              "The Area method is an abstract method that has not been implemented");
}

// Runs the Self conversion on slot 4 with an object, a class and a freed object in turn.
TEST(CVNRoutineInstruction, ClassSelfTurnsAnObjectIntoItsClass)
{
    TTestContext context;
    context.SetHeapStackCount(1);
    auto classNode = MakeClass(1);
    TCVNVariableDeclarationNode self(nullptr);
    self.FStackIndex = 4;
    // The slot is given both in the variable node and as the second argument. Both say 4, the slot
    // that is filled with the object below.
    TCVNRoutineClassSelfInstruction instruction(&self, 4);
    TCVNValue object;
    context.CreateClassInstance(classNode.get(), &object);
    context.Local(4) = object;
    instruction.Execute(context);
    EXPECT_TRUE(SameValue(context.Local(4), TCVNValue(classNode.get())));
    instruction.Execute(context); // a class stays as it is
    EXPECT_TRUE(SameValue(context.Local(4), TCVNValue(classNode.get())));
    // Copied before the free so that the slot is filled with the handle exactly as it was while
    // the object lived.
    const TCVNValue stale = object;
    context.FreeClassInstance(object);
    context.Local(4) = stale;
    // The class is found through the live instance, so a handle whose object is gone can't be
    // converted and raises.
    EXPECT_EQ(RaisedBy([&] { instruction.Execute(context); }), "Invalid instance reference");
}

// Covers the two sides of method references: a bad qualifier raises before the target is written,
// and a good one gives a value that compares by content.
TEST(CVNMethodReference, QualifierErrorsLeaveTheTargetAndClassMethodValuesCompareEqual)
{
    TTestContext context;
    TCVNRoutineDeclarationNode declaration(nullptr, dtNormal);
    // Has no node and no body. That is enough because a reference merely points at the routine and
    // doesn't run it.
    TCVNRoutineInstruction routine(nullptr);
    declaration.FImplementationInstruction = &routine;
    auto classNode = MakeClass(0);
    struct TCase {
        uint8_t Kind;
        TCVNValue Qualifier;
        std::string Error;
    };
    // The static rows show that a reference to a class method wants a class as qualifier. An
    // instance value is refused by its type, with a conversion error, before its handle matters. A
    // call is more lenient: there a class method may be named on an object too.
    const TCase cases[] = {
        {mtNormal, TCVNValue(), "Value is undefined"},
        {mtConstructor, TCVNValue(int64_t{1}), "Value conversion error"},
        {mtStatic, TCVNValue(TCVNInstance{1, 1}), "Value conversion error"},
        {mtStatic, TCVNValue(), "Value is undefined"},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(int(item.Kind));
        TFakeTargetNode<TCVNReferenceExprNode> node;
        node.FDeclaration = &declaration;
        node.ResultIndex = 5;
        context.Local(2) = item.Qualifier;
        node.SetQualifierExpr(OperandNode(2, ioLocal));
        // A marker value: if the failing instruction had touched its target, the text would no
        // longer be "kept".
        context.Local(5) = TCVNValue(u"kept");
        auto instruction = InstructionTables->GetMethodReferenceInstruction(item.Kind, ioLocal)->Create(&node);
        // Nulled beforehand so that the check at the end of the loop can show that a failing
        // reference does not record itself as the current instruction.
        context.FInstruction = nullptr;
        EXPECT_EQ(RaisedBy([&] { instruction->Execute(context); }), item.Error);
        EXPECT_EQ(StringToUTF8(context.Local(5).GetAsString()), "kept");
        EXPECT_EQ(context.FInstruction, nullptr);
    }
    // Two references to one class method on one class give equal values.
    TCVNValue values[2];
    // Each round makes its own node and its own instruction, so the two values share nothing but
    // the declaration and the class. Equality must then come from those two and not from a common
    // object.
    for (int i = 0; i < 2; ++i) {
        TFakeTargetNode<TCVNReferenceExprNode> node;
        node.FDeclaration = &declaration;
        node.ResultIndex = 5 + i;
        context.Local(2) = TCVNValue(classNode.get());
        node.SetQualifierExpr(OperandNode(2, ioLocal));
        InstructionTables->GetMethodReferenceInstruction(mtStatic, ioLocal)->Create(&node)->Execute(context);
        values[i] = context.Local(5 + i);
    }
    EXPECT_TRUE(values[0].GetAsMethod() == values[1].GetAsMethod());
    // An abstract method (no implementation) gives a value without routine.
    TCVNRoutineDeclarationNode abstract(nullptr, dtNormal);
    TFakeTargetNode<TCVNReferenceExprNode> node;
    node.FDeclaration = &abstract;
    node.ResultIndex = 7;
    // FImplementationInstruction was never set on this declaration. The reference doesn't raise:
    // the value has the routine type but holds a null pointer, so a user of such a value must
    // check it.
    InstructionTables->GetRoutineReferenceInstruction(ioLocal)->Create(&node)->Execute(context);
    EXPECT_EQ(context.Local(7).GetType(), evtRoutine);
    EXPECT_EQ(context.Local(7).GetAsRoutine(), nullptr);
}

// ---- Direct calls -----------------------------------------------------------------------------------------------

namespace {

// A function of the program: its routine node, declaration and instruction, with its body built.
struct TFunction {
    // Slots are numbered in order: parameters first, then Result if there is one. With A and B,
    // Result is slot 2. A method's Self comes after these, so it is slot 1 for one parameter
    // without result and slot 2 for one parameter with result.
    TFunction(TLog& ALog, std::vector<std::pair<const char16_t*, TCVNValue>> AParameters, bool AHasResult,
              int32_t AFrameSize, TAction ABody)
    {
        int32_t index = 0;
        for (auto& [name, value] : AParameters) {
            // An Undefined value in the list means "no default", so a parameter whose default is
            // itself Undefined can't be described this way.
            const bool hasDefault = !value.IsUndefined();
            Node.Parameters.push_back(std::make_unique<TParameterNode>(ALog, name, index++, hasDefault, value));
        }
        if (AHasResult)
            Node.Parameters.push_back(std::make_unique<TParameterNode>(ALog, u"Result", index++));
        Node.HasResult = AHasResult;
        // The caller passes the whole frame size, including parameters, Result, Self and locals.
        // It isn't derived from the list.
        Node.LastStackIndex = AFrameSize;
        Node.Body = std::make_unique<TBodyNode>();
        // Must come before BuildRoutineInstructionBody below, which makes the body instruction
        // with a copy of this action.
        Node.Body->Action = std::move(ABody);
        Routine = std::make_unique<TCVNRoutineInstruction>(&Node);
        CVNLayOutRoutineInstruction(*Routine);
        BuildRoutineInstructionBody(*Routine);
        // Calls find the routine through this pointer, so it has to be set again whenever Routine
        // is replaced.
        Declaration.FImplementationInstruction = Routine.get();
    }

    // Keep a TFunction in place once built: Routine was made with the address of Node, and
    // Declaration points at Routine.
    TRoutineNode Node;
    TCVNRoutineDeclarationNode Declaration{nullptr, dtNormal};
    std::unique_ptr<TCVNRoutineInstruction> Routine;
};

// Looks up the call by result type and target kind. A procedure uses itNone with ioNone. The
// callers keep ANode alive until the call has run.
TCVNInstructionPtr CallInstruction(uint8_t AType, uint8_t ATarget, TCVNExprNode* ANode)
{
    return InstructionTables->GetCallInstruction(AType, ATarget)->Create(ANode);
}

} // namespace

TEST(CVNDirectCall, WrittenArgumentsThenDefaultsFillTheFrameAndTheResultIsStored)
{
    TLog log;
    // function F(A: Integer; B: Integer = 5): Integer; begin Result := A * 10 + B end; frame: A, B, Result, 1 local.
    TFunction f(log, {{u"A", TCVNValue()}, {u"B", TCVNValue(int64_t{5})}}, true, 4,
                [&log](TCVNExecutionContextBase& AContext) {
                    log.push_back("body");
                    // The body reads through FActiveFrame: by now the frame that was being built
                    // has become the running one.
                    EXPECT_TRUE(AContext.FActiveFrame[2].IsUndefined()); // the result starts Undefined
                    EXPECT_TRUE(AContext.FActiveFrame[3].IsUndefined());
                    AContext.FActiveFrame[2].SetInteger(AContext.FActiveFrame[0].GetAsInteger() * 10 +
                                                        AContext.FActiveFrame[1].GetAsInteger());
                });
    EXPECT_EQ(f.Routine->FStackFrameReserved, 3);
    TTestContext context;
    auto node = CallNode(&f.Declaration, {Argument(log, "7", 0, TCVNValue(int64_t{7}))});
    node->ResultIndex = 5;
    auto call = CallInstruction(itInteger, ioLocal, node.get());
    const int32_t depth = context.FStackDepth;
    call->Execute(context);
    // A is 7 from the written argument and B is 5 from its default, so 7 * 10 + 5 gives 75.
    EXPECT_EQ(context.Local(5).GetAsInteger(), 75);
    EXPECT_EQ(log, (TLog{"7", "B", "body"}));
    EXPECT_EQ(context.FStackDepth, depth);

    // Arguments left to right, then the defaults in parameter order.
    log.clear();
    // Four parameters fill all four slots, so there is neither a result nor a local. Z and W have
    // no written argument and must come from their defaults.
    TFunction g(log, {{u"X", TCVNValue()}, {u"Y", TCVNValue()}, {u"Z", TCVNValue(int64_t{3})}, {u"W", TCVNValue(u"w")}},
                false, 4, [](TCVNExecutionContextBase&) {});
    auto gNode =
        CallNode(&g.Declaration, {Argument(log, "x", 0, TCVNValue(int64_t{1})), Argument(log, "y", 1, TCVNValue())});
    CallInstruction(itNone, ioNone, gNode.get())->Execute(context);
    EXPECT_EQ(log, (TLog{"x", "y", "Z", "W"}));

    // G(F(7)): the inner call stores its result straight into the outer call's frame (Param target).
    log.clear();
    TFunction h(log, {{u"N", TCVNValue()}}, true, 2, [](TCVNExecutionContextBase& AContext) {
        AContext.FActiveFrame[1].SetInteger(AContext.FActiveFrame[0].GetAsInteger() + 1);
    });
    auto inner = CallNode(&f.Declaration, {Argument(log, "7", 0, TCVNValue(int64_t{7}))});
    // With an ioParam target the result goes to a slot of the frame being built, and
    // FArgumentIndex says which one. Here it is slot 0, the N of the outer call.
    inner->FIsArgument = true;
    inner->FArgumentIndex = 0;
    auto innerCall = CallInstruction(itInteger, ioParam, inner.get());
    // The outer frame is already pushed when this argument runs, so the inner call pushes and pops
    // its own frame on top of it. Its result must land in the outer frame after that pop.
    auto outer = CallNode(&h.Declaration,
                          {[&innerCall](TCVNExecutionContextBase& AContext) { innerCall->Execute(AContext); }});
    outer->ResultIndex = 6;
    CallInstruction(itInteger, ioLocal, outer.get())->Execute(context);
    // The inner call gives 75 and the outer one adds 1.
    EXPECT_EQ(context.Local(6).GetAsInteger(), 76);
    EXPECT_EQ(context.FStackDepth, depth);
}

TEST(CVNDirectCall, ExitEndsOnlyTheCalleeAndAnUnassignedResultIsUndefined)
{
    TLog log;
    TCVNExitNode exitNode(nullptr);
    // function F(Assign: Boolean): Integer; begin if Assign then Result := 1; exit; end.
    TFunction f(log, {{u"Assign", TCVNValue()}}, true, 2, [&exitNode](TCVNExecutionContextBase& AContext) {
        if (AContext.FActiveFrame[0].GetAsBoolean())
            AContext.FActiveFrame[1].SetInteger(1);
        // Leaves on both paths, so the caller must find FBreakSite null again whether or not a
        // result was assigned.
        AContext.FBreakSite = &exitNode;
    });
    TTestContext context;
    auto assigning = CallNode(&f.Declaration, {Argument(log, "true", 0, TCVNValue(true))});
    assigning->ResultIndex = 5;
    CallInstruction(itVariant, ioLocal, assigning.get())->Execute(context);
    EXPECT_EQ(context.Local(5).GetAsInteger(), 1);
    EXPECT_EQ(context.FBreakSite, nullptr);
    // The same frame slots again: the result of the call before is not handed back.
    auto silent = CallNode(&f.Declaration, {Argument(log, "false", 0, TCVNValue(false))});
    silent->ResultIndex = 5;
    // The first call left 1 in the result slot. If the slot weren't cleared for this call, the
    // target would get that 1. The variant type is used because it takes an Undefined result
    // without raising.
    CallInstruction(itVariant, ioLocal, silent.get())->Execute(context);
    EXPECT_TRUE(context.Local(5).IsUndefined());
    EXPECT_EQ(context.FBreakSite, nullptr);
}

TEST(CVNDirectCall, ARoutineListingItsFrameGetsItsResultAndLocalsCleared)
{
    // function F(A: Integer): Integer; var L; frame: A, Result, L, a temporary; the node lists A, Result and L.
    TLog log;
    std::vector<std::string> seen;
    // Reports what each of the four slots holds on entry, then dirties all but the parameter, so
    // the next call shows which slots were cleared in between.
    TFunction f(log, {{u"A", TCVNValue()}}, true, 4, [&seen](TCVNExecutionContextBase& AContext) {
        for (int32_t slot = 0; slot < 4; ++slot)
            seen.push_back(AContext.FActiveFrame[slot].IsUndefined()
                               ? "-"
                               : StringToUTF8(AContext.FActiveFrame[slot].GetAsString()));
        for (int32_t slot = 1; slot < 4; ++slot)
            AContext.FActiveFrame[slot].SetString(std::u16string_view(u"left"));
    });
    TParameterNode local(log, u"L", 2);
    // TFunction has already laid out the routine without this list, so the routine is made, laid
    // out and built again below for the list to count.
    f.Node.FFrameDeclarations = {f.Node.Parameters[0].get(), f.Node.Parameters[1].get(), &local};
    f.Routine = std::make_unique<TCVNRoutineInstruction>(&f.Node);
    CVNLayOutRoutineInstruction(*f.Routine);
    BuildRoutineInstructionBody(*f.Routine);
    // The declaration still points at the instruction that was just destroyed, so the next call
    // would go through a dangling pointer without this line.
    f.Declaration.FImplementationInstruction = f.Routine.get();
    EXPECT_TRUE(f.Routine->FClearListed);
    // Slot 0 is left out because the call writes argument A there. Slot 3 is missing because no
    // listed declaration uses it.
    EXPECT_EQ(f.Routine->FClearSlots, (std::vector<int32_t>{1, 2}));

    TTestContext context;
    // Two calls are needed: the first runs on fresh slots, and the second meets what the first one
    // left behind. The differing arguments 7 and 8 tell the two apart in the record.
    for (int64_t argument : {7, 8}) {
        auto node = CallNode(&f.Declaration, {Argument(log, "a", 0, TCVNValue(argument))});
        node->ResultIndex = 5;
        CallInstruction(itString, ioLocal, node.get())->Execute(context);
        EXPECT_EQ(context.Local(5).GetStringValue(), u"left");
    }
    // Each call starts with its result and local Undefined; the temporary, which the routine always writes before
    // reading it, is not cleared.
    EXPECT_EQ(seen, (std::vector<std::string>{"7", "-", "-", "-", "8", "-", "-", "left"}));

    // A routine without the list (no declarations) gets every slot above its parameters cleared.
    TFunction g(log, {{u"A", TCVNValue()}}, true, 4, [&seen](TCVNExecutionContextBase& AContext) {
        seen.push_back(AContext.FActiveFrame[3].IsUndefined() ? "-" : "set");
        AContext.FActiveFrame[3].SetInteger(1);
    });
    EXPECT_FALSE(g.Routine->FClearListed);
    seen.clear();
    // The first round writes 1 into slot 3, so the second would record "set" if the slot were not
    // cleared.
    for (int i = 0; i < 2; ++i) {
        auto node = CallNode(&g.Declaration, {Argument(log, "a", 0, TCVNValue(int64_t{1}))});
        node->ResultIndex = 5;
        CallInstruction(itVariant, ioLocal, node.get())->Execute(context);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"-", "-"}));
}

TEST(CVNDirectCall, TheResultIsConvertedAfterThePopAndAFailureLeavesTheTarget)
{
    TLog log;
    TCVNValue returned;
    // The frame is a single slot, Result. The body captures the variable by reference, so each
    // table row can choose what the one function returns.
    TFunction f(log, {}, true, 1, [&returned](TCVNExecutionContextBase& AContext) { AContext.FActiveFrame[0] = returned; });
    TTestContext context;
    auto node = CallNode(&f.Declaration, {});
    node->ResultIndex = 5;
    struct TCase {
        uint8_t Type;
        TCVNValue Returned;
        std::string Expected; // the target's text, or the error
    };
    // The scalar types convert, for instance 65 to the character A and 3 to True. Array, instance,
    // class, method and routine targets refuse a value of another type.
    const TCase cases[] = {
        {itInteger, TCVNValue(u"12"), "12"},
        {itDouble, TCVNValue(int64_t{2}), "2"},
        {itString, TCVNValue(int64_t{7}), "7"},
        {itChar, TCVNValue(int64_t{65}), "A"},
        {itBoolean, TCVNValue(int64_t{3}), "True"},
        {itVariant, TCVNValue(u"any"), "any"},
        {itArray, TCVNValue(TCVNValueArray{TCVNValue(int64_t{1})}), "Array"},
        {itInteger, TCVNValue(), "error: Value is undefined"},
        {itArray, TCVNValue(int64_t{1}), "error: Value conversion error"},
        {itInstance, TCVNValue(int64_t{1}), "error: Value conversion error"},
        {itExtInstance, TCVNValue(u"x"), "error: Value conversion error"},
        {itClass, TCVNValue(int64_t{1}), "error: Value conversion error"},
        {itExtClass, TCVNValue(int64_t{1}), "error: Value conversion error"},
        {itMethod, TCVNValue(int64_t{1}), "error: Value conversion error"},
        {itRoutine, TCVNValue(int64_t{1}), "error: Value conversion error"},
    };
    const int32_t depth = context.FStackDepth;
    for (const TCase& item : cases) {
        SCOPED_TRACE(int(item.Type));
        returned = item.Returned;
        context.Local(5) = TCVNValue(u"kept");
        auto call = CallInstruction(item.Type, ioLocal, node.get());
        const std::string error = RaisedBy([&] { call->Execute(context); });
        EXPECT_EQ(context.FStackDepth, depth); // popped before the conversion
        // Searching backwards from position 0 can match at the start only, so this is a test for
        // the prefix. For the other rows an unexpected error still fails, because the target would
        // read "kept" in place of the expected text.
        if (item.Expected.rfind("error: ", 0) == 0) {
            EXPECT_EQ("error: " + error, item.Expected);
            EXPECT_EQ(StringToUTF8(context.Local(5).GetAsString()), "kept");
        } else if (item.Type == itArray) {
            // Arrays are checked by type alone, without looking at the elements.
            EXPECT_EQ(context.Local(5).GetType(), evtArray);
        } else {
            String text;
            context.Local(5).ConvertToString(text);
            EXPECT_EQ(StringToUTF8(text), item.Expected);
        }
    }
    // The reference types take a value of their own type as it is (a stale instance too).
    const TCVNValue references[] = {TCVNValue(TCVNInstance{9, 9}), TCVNValue::ExtInstance(0x10),
                                    TCVNValue::ExtClass(0x20), TCVNValue(f.Routine.get())};
    // Paired with the references above by index, so a new entry must be added to both lists at the
    // same position.
    const uint8_t types[] = {itInstance, itExtInstance, itExtClass, itRoutine};
    for (size_t i = 0; i < std::size(types); ++i) {
        returned = references[i];
        // The handle 9, 9 belongs to no object made here. It passes because storing the result
        // checks the type and does not resolve the instance.
        CallInstruction(types[i], ioLocal, node.get())->Execute(context);
        EXPECT_TRUE(SameValue(context.Local(5), references[i]));
    }
}

TEST(CVNDirectCall, RecursionRunsAndStopsWithStackOverflowBeforeAnyArgument)
{
    TLog log;
    // function Fib(N: Integer): Integer; locals 2 and 3 take the two recursive results.
    TCVNInstructionPtr recurse1, recurse2;
    TFunction fib(log, {{u"N", TCVNValue()}}, true, 4, [&](TCVNExecutionContextBase& AContext) {
        const int64_t n = AContext.FActiveFrame[0].GetAsInteger();
        if (n < 2) {
            AContext.FActiveFrame[1].SetInteger(n);
            return;
        }
        // Each call stores into a local of the frame that made it, slot 2 here and slot 3 for the
        // next. Separate slots keep the first result intact while the second call recurses.
        recurse1->Execute(AContext);
        recurse2->Execute(AContext);
        AContext.FActiveFrame[1].SetInteger(AContext.FActiveFrame[2].GetAsInteger() +
                                            AContext.FActiveFrame[3].GetAsInteger());
    });
    auto minus = [](int64_t AStep) {
        return [AStep](TCVNExecutionContextBase& AContext) {
            // Reads N from the caller's active frame and writes the new N into the frame being
            // built. Both are slot 0, but of different frames.
            AContext.FCurrentFrame[0].SetInteger(AContext.FActiveFrame[0].GetAsInteger() - AStep);
        };
    };
    auto node1 = CallNode(&fib.Declaration, {minus(1)});
    node1->ResultIndex = 2;
    auto node2 = CallNode(&fib.Declaration, {minus(2)});
    node2->ResultIndex = 3;
    recurse1 = CallInstruction(itInteger, ioLocal, node1.get());
    recurse2 = CallInstruction(itInteger, ioLocal, node2.get());
    TTestContext context;
    auto top = CallNode(&fib.Declaration, {Argument(log, "25", 0, TCVNValue(int64_t{25}))});
    top->ResultIndex = 5;
    CallInstruction(itInteger, ioLocal, top.get())->Execute(context);
    // Each value below 2 answers itself, so Fib(2) is 1 + 0 = 1 and Fib(3) is 1 + 1 = 2, and so on
    // up to 75025 for 25.
    EXPECT_EQ(context.Local(5).GetAsInteger(), 75025);

    // Endless recursion: the push at the depth limit raises before the argument of that call runs.
    int32_t arguments = 0;
    TCVNInstructionPtr again;
    TFunction endless(log, {{u"N", TCVNValue()}}, false, 2,
                      [&again](TCVNExecutionContextBase& AContext) { again->Execute(AContext); });
    auto endlessNode = CallNode(&endless.Declaration, {[&arguments](TCVNExecutionContextBase&) { ++arguments; }});
    again = CallInstruction(itNone, ioNone, endlessNode.get());
    // The third argument is the depth limit, kept low at 500 so that it is reached quickly.
    TTestContext deep(16, 16, 500);
    const int32_t depth = deep.FStackDepth;
    EXPECT_EQ(RaisedBy([&] { again->Execute(deep); }), "Stack overflow");
    EXPECT_EQ(deep.FStackDepth, 500); // the frames stay for the handler to unwind
    // Each push that succeeds runs its argument once, and the failing push runs none. Starting at
    // depth 1, for example, would give 499.
    EXPECT_EQ(arguments, 500 - depth);
}

TEST(CVNDirectCall, FullDepthRecursionOnAProgramThreadRaisesStackOverflowWithoutACrash)
{
    TLog log;
    int32_t arguments = 0;
    TCVNInstructionPtr again;
    TFunction endless(log, {{u"N", TCVNValue()}}, false, 2,
                      [&again](TCVNExecutionContextBase& AContext) { again->Execute(AContext); });
    auto endlessNode = CallNode(&endless.Declaration, {[&arguments](TCVNExecutionContextBase&) { ++arguments; }});
    again = CallInstruction(itNone, ioNone, endlessNode.get());

    // A thread sized like the threads that run programs holds the full default depth of calls.
    class TProgramThread : public TCVNThread {
    public:
        // The size has to be set before Start, as a running thread can't change its native stack.
        explicit TProgramThread(TCVNInstruction& ACall) : FCall(ACall) { SetStackSize(CVNProgramThreadStackSize); }
        // Stopping in this destructor ends Execute while Message and the depths still exist. Left
        // to the base destructor, the thread could write to members already destroyed.
        ~TProgramThread() override { StopThread(); }
        std::string Message;
        int32_t Depth = 0;
        int32_t StartDepth = 0;

    protected:
        void Execute() override
        {
            TTestContext context;
            StartDepth = context.FStackDepth;
            // The exception is caught inside Execute, so it doesn't leave the thread function. The
            // text is kept for the test's own thread to check.
            Message = RaisedBy([&] { FCall.Execute(context); });
            // Still the depth at the failure, since raising doesn't pop the frames.
            Depth = context.FStackDepth;
        }

    private:
        TCVNInstruction& FCall;
    } thread(*again);
    thread.Start();
    // The members and the argument counter are plain variables without locking, so they may be
    // read only after the thread has ended.
    thread.WaitFor();
    EXPECT_EQ(thread.Message, "Stack overflow");
    EXPECT_EQ(thread.Depth, CVNDefaultMaxStackDepth); // the depth limit answered, not the native stack check
    EXPECT_EQ(arguments, CVNDefaultMaxStackDepth - thread.StartDepth);
}

// ---- Method calls -----------------------------------------------------------------------------------------------

namespace {

// A class with two members whose member defaults log and set member 0 to 5 (ancestor first: "A" then "B").
struct TDefaultsClass {
    explicit TDefaultsClass(TLog& ALog) : Class(MakeClass(2))
    {
        Class->FDefaultInstructions = std::make_unique<TCVNInternalInstructions>(nullptr);
        for (const char* name : {"A", "B"})
            Class->FDefaultInstructions->Add(
                std::make_unique<TActionInstruction>(nullptr, [&ALog, name](TCVNExecutionContextBase& AContext) {
                    // The log is captured by reference and must outlive the class. The name is a
                    // pointer to a string literal, so copying the pointer is enough.
                    ALog.push_back(std::string("default ") + name);
                    // FInstance is the object under construction, which the constructor call must
                    // set before it runs these instructions.
                    AContext.FInstance->GetValueRef(0)->SetInteger(5);
                }));
    }
    std::unique_ptr<TTestClass> Class;
};

// A method call node: the qualifier's instruction runs AQualifier (it stores into Self), the arguments AArguments.
std::unique_ptr<TFakeCallNode> MethodNode(TFunction& AMethod, TAction AQualifier, std::vector<TAction> AArguments)
{
    auto node = CallNode(&AMethod.Declaration, std::move(AArguments));
    auto qualifier = std::make_unique<TFakeExprNode>();
    qualifier->Nested = std::move(AQualifier);
    node->SetQualifierExpr(std::move(qualifier));
    return node;
}

TCVNInstructionPtr MethodCall(uint8_t AKind, uint8_t AType, uint8_t ATarget, TCVNExprNode* ANode)
{
    return InstructionTables->GetMethodCallInstruction(AKind, AType, ATarget)->Create(ANode);
}

} // namespace

TEST(CVNMethodCall, AConstructorMakesTheObjectWithItsDefaultsBeforeTheBody)
{
    TLog log;
    TDefaultsClass defaults(log);
    TCVNClassInfo* classType = defaults.Class.get();
    TTestContext context;
    context.SetHeapStackCount(1);
    bool fail = false;
    TCVNValue copied;
    // constructor Create(X: Integer): frame X, Self. The body sees Self set and the defaults in place.
    TFunction create(log, {{u"X", TCVNValue()}}, false, 2, [&](TCVNExecutionContextBase& AContext) {
        log.push_back("body");
        TCVNInstanceValue* self = AContext.GetClassInstance(AContext.FActiveFrame[1]);
        EXPECT_EQ(self->GetValueRef(0)->GetAsInteger(), 5);
        self->GetValueRef(1)->SetInteger(AContext.FActiveFrame[0].GetAsInteger());
        // Lets the handle escape from the constructor, so that it can be tried after a failure.
        copied = AContext.FActiveFrame[1];
        if (fail)
            throw ECVNExecutionException(u"refused");
    });
    auto node = MethodNode(
        create,
        [&log, classType](TCVNExecutionContextBase& AContext) {
            log.push_back("qualifier");
            // The qualifier puts the class into the Self slot. The constructor call then replaces
            // it with the new instance, which is what the body reads from that same slot.
            AContext.FCurrentFrame[1] = TCVNValue(classType);
        },
        {Argument(log, "argument", 0, TCVNValue(int64_t{8}))});
    node->ResultIndex = 5;
    auto call = MethodCall(mtConstructor, itInstance, ioLocal, node.get());
    call->Execute(context);
    EXPECT_EQ(log, (TLog{"argument", "qualifier", "default A", "default B", "body"}));
    TCVNInstanceValue* object = context.GetClassInstance(context.Local(5));
    EXPECT_EQ(object->GetValueRef(1)->GetAsInteger(), 8);

    // A raising body leaves no live object: the handle copied inside no longer resolves; the target stays.
    fail = true;
    const int32_t depth = context.FStackDepth;
    context.Local(6) = TCVNValue(u"kept");
    node->ResultIndex = 6;
    // A new instruction is made because the target index is taken when an instruction is created.
    // The earlier one keeps storing into slot 5 although the node now says 6, which the later run
    // relies on.
    auto failing = MethodCall(mtConstructor, itInstance, ioLocal, node.get());
    EXPECT_EQ(RaisedBy([&] { failing->Execute(context); }), "refused");
    EXPECT_EQ(RaisedBy([&] { context.GetClassInstance(copied); }), "Invalid instance reference");
    ASSERT_EQ(context.FStackDepth, depth + 1); // the failed call's frame stays for the handler to unwind
    // No handler unwinds here, so the frame is popped by hand to bring the depth back for the
    // following calls.
    context.PopStackFrame();
    EXPECT_EQ(StringToUTF8(context.Local(6).GetAsString()), "kept");

    // The disposed object's handle is reused, with fresh defaults.
    const int32_t failedHandle = copied.GetAsInstance().Handle;
    fail = false;
    log.clear();
    call->Execute(context);
    // Slot 5 held the first object, with another handle, until now. Finding the failed object's
    // handle there shows that its place in the heap was released and taken again.
    EXPECT_EQ(context.Local(5).GetAsInstance().Handle, failedHandle);
    EXPECT_EQ(log, (TLog{"argument", "qualifier", "default A", "default B", "body"}));

    // A class value that names no class, and a qualifier that is no class: errors before any object is made.
    const int32_t count = context.HeapCount();
    // A null class has the right type but names nothing, while Undefined has no class type at all,
    // so the two give different errors.
    for (const TCVNValue& bad : {TCVNValue(static_cast<TCVNClassInfo*>(nullptr)), TCVNValue()}) {
        auto badNode = MethodNode(
            create, [bad](TCVNExecutionContextBase& AContext) { AContext.FCurrentFrame[1] = bad; },
            {Argument(log, "argument", 0, TCVNValue(int64_t{1}))});
        badNode->ResultIndex = 5;
        const std::string error =
            RaisedBy([&] { MethodCall(mtConstructor, itInstance, ioLocal, badNode.get())->Execute(context); });
        EXPECT_EQ(error, bad.IsUndefined() ? "Value is undefined" : "Invalid class reference");
        // Each failed call leaves one frame behind, which must go before the next round.
        context.PopStackFrame();
    }
    EXPECT_EQ(context.HeapCount(), count);
}

TEST(CVNMethodCall, PlainCallsRunOnTheQualifierStoredAfterTheArguments)
{
    TLog log;
    TDefaultsClass defaults(log);
    TTestContext context;
    context.SetHeapStackCount(1);
    TCVNValue first, second;
    context.CreateClassInstance(defaults.Class.get(), &first);
    context.CreateClassInstance(defaults.Class.get(), &second);
    context.Local(3) = first;
    // function Tag: Integer = Self's member 0 plus its handle times 100; an inherited constructor named inside a
    // constructor is such a plain call too: it creates nothing.
    TFunction tag(log, {}, true, 2, [](TCVNExecutionContextBase& AContext) {
        // With no parameters, Result is slot 0 and Self slot 1. In the next function X, Result and
        // Self take slots 0, 1 and 2.
        TCVNInstanceValue* self = AContext.GetClassInstance(AContext.FActiveFrame[1]);
        AContext.FActiveFrame[0].SetInteger(self->GetValueRef(0)->GetAsInteger() +
                                            100 * AContext.FActiveFrame[1].GetAsInstance().Handle);
    });
    // The argument changes the variable the qualifier reads: the method runs on the second object.
    TFunction tagged(log, {{u"X", TCVNValue()}}, true, 3, [](TCVNExecutionContextBase& AContext) {
        AContext.FActiveFrame[1].SetInteger(AContext.FActiveFrame[2].GetAsInstance().Handle);
    });
    auto node = MethodNode(
        tagged, [](TCVNExecutionContextBase& AContext) { AContext.FCurrentFrame[2] = AContext.FActiveFrame[3]; },
        {[&second](TCVNExecutionContextBase& AContext) {
            // Switches the variable from the first object to the second before the qualifier reads
            // it. Had the qualifier been evaluated first, the result would be the first object's
            // handle.
            AContext.FActiveFrame[3] = second;
            AContext.FCurrentFrame[0].SetInteger(0);
        }});
    node->ResultIndex = 5;
    const int32_t count = context.HeapCount();
    MethodCall(mtNormal, itInteger, ioLocal, node.get())->Execute(context);
    EXPECT_EQ(context.Local(5).GetAsInteger(), second.GetAsInstance().Handle);
    auto tagNode = MethodNode(
        tag, [&first](TCVNExecutionContextBase& AContext) { AContext.FCurrentFrame[1] = first; }, {});
    tagNode->ResultIndex = 6;
    MethodCall(mtNormal, itInteger, ioLocal, tagNode.get())->Execute(context);
    // Member 0 is 5 from the class defaults, so a handle of 2, for example, would give 205.
    EXPECT_EQ(context.Local(6).GetAsInteger(), 5 + 100 * first.GetAsInstance().Handle);
    // Neither plain call added an object to the heap.
    EXPECT_EQ(context.HeapCount(), count);
}

TEST(CVNMethodCall, AClassMethodSeesTheClassWhetherNamedOnTheObjectOrTheClass)
{
    TLog log;
    TDefaultsClass defaults(log);
    TCVNClassInfo* classType = defaults.Class.get();
    TTestContext context;
    context.SetHeapStackCount(1);
    TCVNValue object;
    context.CreateClassInstance(classType, &object);
    // class function Kind: TClass; Self (slot 1) goes through the class-Self default before the body.
    TCVNVariableDeclarationNode selfVariable(nullptr);
    selfVariable.FStackIndex = 1;
    TFunction kind(log, {}, true, 2, [](TCVNExecutionContextBase& AContext) {
        AContext.FActiveFrame[0] = AContext.FActiveFrame[1];
    });
    // Installed by hand after the body was built, because TFunction sets no variable defaults.
    // Without it, the round with the object would hand back the instance and not its class.
    kind.Routine->FVariableDefaultValues = std::make_unique<TCVNRoutineClassSelfInstruction>(&selfVariable, 1);
    for (const TCVNValue& qualifier : {object, TCVNValue(classType)}) {
        auto node = MethodNode(
            kind, [qualifier](TCVNExecutionContextBase& AContext) { AContext.FCurrentFrame[1] = qualifier; }, {});
        node->ResultIndex = 5;
        // Clears the answer of the round before, which is the same class and would hide a call
        // that stored nothing.
        context.Local(5).Undefine();
        MethodCall(mtStatic, itClass, ioLocal, node.get())->Execute(context);
        EXPECT_TRUE(SameValue(context.Local(5), TCVNValue(classType)));
    }
}

TEST(CVNDefaultMember, DefaultsAreConvertedToTheMemberTypeAndAFailureLeavesTheMember)
{
    TTestContext context;
    context.SetHeapStackCount(1);
    auto classType = MakeClass(1);
    TCVNValue instance;
    TCVNInstanceValue* object = context.CreateClassInstance(classType.get(), &instance);
    // The default instructions write to a member of FInstance. No constructor call sets it here,
    // so it is set by hand.
    context.FInstance = object;
    struct TCase {
        uint8_t Type;
        TCVNValue Default;
        TCVNValue Expected; // Undefined: the error below
        std::string Error;
    };
    // An empty error text marks a row that succeeds. The two rows with an error leave Expected
    // Undefined, and it isn't compared for them.
    const TCase cases[] = {
        {itDouble, TCVNValue(int64_t{1}), TCVNValue(1.0), ""},
        {itInteger, TCVNValue(false), TCVNValue(int64_t{0}), ""},
        {itString, TCVNValue(u""), TCVNValue(u""), ""},
        {itArray, TCVNValue(TCVNValueArray{}), TCVNValue(TCVNValueArray{}), ""},
        {itVariant, TCVNValue(true), TCVNValue(true), ""},
        {itInstance, TCVNValue(TCVNInstance{}), TCVNValue(TCVNInstance{}), ""},
        {itInteger, TCVNValue(), TCVNValue(), "Value is undefined"},
        {itRoutine, TCVNValue(int64_t{1}), TCVNValue(), "Value conversion error"},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(int(item.Type));
        context.Global(7) = item.Default;
        *object->GetValueRef(0) = TCVNValue(u"before");
        TFakeExprNode node;
        // The node's result index is the member's position in the object, and its source index is
        // the global that holds the default.
        node.ResultIndex = 0;
        node.SourceIndex = 7;
        auto instruction = InstructionTables->GetDefaultMemberInstruction(item.Type)->Create(&node);
        // RaisedBy gives an empty text when nothing was raised, so one comparison serves both
        // kinds of row.
        EXPECT_EQ(RaisedBy([&] { instruction->Execute(context); }), item.Error);
        EXPECT_TRUE(SameValue(*object->GetValueRef(0), item.Error.empty() ? item.Expected : TCVNValue(u"before")));
    }
    context.FInstance = nullptr;
}
