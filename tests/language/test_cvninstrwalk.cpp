// The walker: every filled position of the tables is created from a fake node and run once, with its operands
// placed where its axis values say and every other location watched, so that a Local, Global, Param or ExprLocal
// mix-up in any generated class fails.
#include <gtest/gtest.h>

#include "language/syntax/cvnruntimenodes.h"
#include "tests/language/vmelementkit.h"
#include "tests/language/vmfakenodes.h"
#include "tests/vm/vmtesthelpers.h"
#include "vm/cvnroutineinstr.h"

using namespace vmtest;

namespace {

// Where the walker puts things: a distinct slot for every location. An operator's left operand lies where a store's
// source does (or in Temporary), its right operand (or a transform's amount) in RightSlot, a Local slot and a Global
// slot of the same index, or in IndexTemporary.
constexpr int32_t SourceLocal = 3, SourceGlobal = 2, TargetLocal = 5, TargetGlobal = 4, TargetParam = 1;
// Within Local storage the roles take slots 3, 5, 6, 7, 8 and 9, and within Global storage 2, 4,
// 6, 7 and 11, so no two roles share a slot. Keep it so when adding one: CheckTargets demands that
// an unexpected target slot is still undefined, and an operand stored there would look like a
// stray write.
constexpr int32_t Temporary = 8, IndexSlot = 6, IndexTemporary = 9, ArrayGlobal = 11, RightSlot = 7;

// Gives the value that is stored for a type and later expected at the target. A type without a
// case yields an undefined value, which looks the same as a target that was never written, so a
// new type needs its own case here.
TCVNValue SampleFor(uint8_t AType)
{
    switch (AType) {
    case itInteger:
        return TCVNValue(int64_t(42));
    case itDouble:
        return TCVNValue(1.5);
    case itString:
        return TCVNValue(u"walk");
    case itChar:
        return TCVNValue(u'w');
    case itBoolean:
        return TCVNValue(true);
    case itVariant:
        // The handle differs from the itInstance sample, {3, 4} against {5, 6}, so the two types
        // don't share a value.
        return TCVNValue(TCVNInstance{3, 4});
    case itArray:
        return TCVNValue(TCVNValueArray{TCVNValue(int64_t(1))});
    case itInstance:
        return TCVNValue(TCVNInstance{5, 6});
    case itExtInstance:
        return TCVNValue::ExtInstance(0x33);
    case itClass:
        return TCVNValue(FakeClass(3));
    case itExtClass:
        return TCVNValue::ExtClass(0x44);
    case itMethod:
        return TCVNValue(FakeMethod());
    case itExtMethod:
        return TCVNValue::ExtMethod(FakeExtMethod());
    case itRoutine:
        return TCVNValue(FakeRoutine(2));
    default:
        return TCVNValue();
    }
}

// Any location other than ioLocal gives the Global slot, so a caller with ioExpr must choose
// Temporary itself or go through LeftSlot.
int32_t SourceSlot(uint8_t ALocation) { return ALocation == ioLocal ? SourceLocal : SourceGlobal; }
int32_t LeftSlot(uint8_t ALocation) { return ALocation == ioExpr ? Temporary : SourceSlot(ALocation); }
// Local and Global operands share index 7 on purpose: an instruction that reads the right index
// from the wrong storage finds an undefined slot instead of the operand. Nested operands use 9,
// apart from the left operand's 8, so filling one temporary can't overwrite the other.
int32_t RightSlotOf(uint8_t ALocation) { return ALocation == ioExpr ? IndexTemporary : RightSlot; }

TCVNValue Integer(int64_t AValue) { return TCVNValue(AValue); }

// Operands and result of an operator family: non-commutative where the operation is, so a swap shows.
struct TSample {
    // A unary sample leaves Left undefined. In a transform, Left is what the target holds before
    // the run and Result what it must hold afterwards.
    TCVNValue Left, Right, Result;
};

// Comparisons: ordered types with the left operand the greater, so that swapped operands show; the other types
// with one value on both sides (a Boolean True against False).
TSample CompareSample(uint8_t AOperation, uint8_t AType)
{
    // The ordered types fill only the operands here and leave Result empty, because one table at
    // the end gives the answer for all of them.
    TSample sample;
    switch (AType) {
    case itInteger:
    case itVariant:
        sample = {Integer(7), Integer(2), {}};
        break;
    case itDouble:
        sample = {TCVNValue(7.5), TCVNValue(2.0), {}};
        break;
    case itString:
        sample = {TCVNValue(u"cd"), TCVNValue(u"ab"), {}};
        break;
    case itChar:
        sample = {TCVNValue(u'w'), TCVNValue(u'a'), {}};
        break;
    case itBoolean:
        sample = {TCVNValue(true), TCVNValue(false), {}};
        break;
    default: {
        // A copy: an array copy shares its elements.
        const TCVNValue value = SampleFor(AType);
        // With equal operands only = is expected to be true. That is right for = and <>, but not
        // for >= or <=, so a type that gains ordering needs a case of its own above.
        return {value, value, TCVNValue(AOperation == eoEQ)};
    }
    }
    // Left greater than right.
    const bool results[] = {false, true, true, true, false, false}; // = <> >= > <= <
    // The table is indexed by distance from eoEQ, so its order must follow the enumeration. For 7
    // and 2, eoEQ reads entry 0, false, and eoLT reads entry 5, also false; with the operands
    // swapped, the four ordering results would flip.
    return {sample.Left, sample.Right, TCVNValue(results[AOperation - eoEQ])};
}

// A family added to the binary table adds its sample here.
TSample BinarySample(uint8_t AOperation, uint8_t AType)
{
    // Comparisons are taken out before the Boolean branch, since AType is the type of the
    // operands: a Boolean comparison would otherwise get the sample of a logical operation. The
    // range check also keeps the index into the comparison table between 0 and 5.
    if (AOperation >= eoEQ && AOperation <= eoLT)
        return CompareSample(AOperation, AType);
    if (AType == itBoolean) {
        // False or True, True and False, True xor False: the right operand is read in each.
        const bool left = AOperation != eoOR;
        // The right operand is the negation of the left. For eoOR this gives False, True and the
        // result True; for eoAND True, False and False; for eoXOR True, False and True. In each,
        // the left value alone doesn't settle the result.
        const bool result = AOperation != eoAND;
        return {TCVNValue(left), TCVNValue(!left), TCVNValue(result)};
    }
    // On bits, 7 is 111 and 2 is 010, which gives 010 for and, 111 for or and 101 for xor.
    // Shifting 7 by 2 gives 28 or 1, while swapped operands would give 256 or 0.
    switch (AOperation) {
    case eoAND:
        return {Integer(7), Integer(2), Integer(2)};
    case eoOR:
        return {Integer(7), Integer(2), Integer(7)};
    case eoXOR:
        return {Integer(7), Integer(2), Integer(5)};
    case eoSHL:
        return {Integer(7), Integer(2), Integer(28)};
    case eoSHR:
        return {Integer(7), Integer(2), Integer(1)};
    default:
        break;
    }
    // What is left must be arithmetic, because the tables below are indexed from eoADD. An
    // operation beyond eoMOD fails the test here instead of reading past their ends.
    if (AOperation > eoMOD) {
        ADD_FAILURE() << "no walker sample for binary operation " << int(AOperation);
        return {};
    }
    if (AType == itString)
        return {TCVNValue(u"ab"), TCVNValue(u"cd"), TCVNValue(u"abcd")};
    if (AType == itDouble) {
        // Sum, difference, product and quotient of 7.5 and 2. There are only four entries, so this
        // branch can't serve Double for the operations that follow division.
        const double results[] = {9.5, 5.5, 15.0, 3.75};
        return {TCVNValue(7.5), TCVNValue(2.0), TCVNValue(results[AOperation - eoADD])};
    }
    // Integer and Variant: 7 op 2.
    const TCVNValue results[] = {Integer(9), Integer(5), Integer(14), TCVNValue(3.5), Integer(3), Integer(1)};
    // Division of 7 by 2 is expected as the Double 3.5 even for Integer operands; the next two
    // entries are the whole quotient 3 and the remainder 1.
    return {Integer(7), Integer(2), results[AOperation - eoADD]};
}

// Only Right and Result matter, as the operand of a unary node is its right expression. Boolean
// has a single sample, True to False, whatever the operation.
TSample UnarySample(uint8_t AOperation, uint8_t AType)
{
    if (AType == itBoolean)
        return {TCVNValue(), TCVNValue(true), TCVNValue(false)};
    if (AType == itDouble)
        return {TCVNValue(), TCVNValue(7.5), TCVNValue(AOperation == eoNEG ? -7.5 : 7.5)};
    // Indexed from eoNOT: the bitwise complement of 7 is -8, the middle operation leaves 7
    // unchanged, and eoNEG gives -7.
    const int64_t results[] = {-8, 7, -7};
    return {TCVNValue(), Integer(7), Integer(results[AOperation - eoNOT])};
}

// Left: the target's value before; Right: the amount.
TSample TransformSample(uint8_t AOperation, uint8_t AType, bool AHasBy)
{
    // For a String the amount is the length that remains, so 3 turns abcdef into abc. The Array
    // sample works alike, keeping the first 2 of 4 elements. Neither looks at the operation or at
    // AHasBy.
    if (AType == itString)
        return {TCVNValue(u"abcdef"), Integer(3), TCVNValue(u"abc")};
    if (AType == itArray)
        return {TCVNValue(TCVNValueArray{Integer(1), Integer(2), Integer(3), Integer(4)}), Integer(2),
                TCVNValue(TCVNValueArray{Integer(1), Integer(2)})};
    // Without an amount the step is 1. From 10, toInc therefore gives 13 with the amount and 11
    // without it, and the other operation gives 7 or 9. Right holds 3 in both cases, but the
    // caller places it only when the position has an amount.
    const int64_t step = AHasBy ? 3 : 1;
    return {Integer(10), Integer(3), Integer(AOperation == toInc ? 10 + step : 10 - step)};
}

// Maps ioExpr to Local as well, because the temporaries are Local slots. Parameters can't be
// reached through it.
TCVNValue& Operand(TTestContext& AContext, uint8_t ALocation, int32_t AIndex)
{
    return ALocation == ioGlobal ? AContext.Global(AIndex) : AContext.Local(AIndex);
}

// A context whose call frame is being built (Param) above an active frame (Local), with an array of one element
// in a global for ExprLocal targets.
struct TWalkContext : TTestContext {
    TWalkContext()
    {
        // The single element stays undefined until an instruction writes it, which is what
        // CheckTargets relies on for the ExprLocal location. It also reads the front of this
        // array, so the array must never be empty.
        Global(ArrayGlobal).SetArrayLength(1);
        PushStackFrame(nullptr, 4, 0);
    }
    // The ExprLocal target's node: element 0 of the global array.
    TFakeExprNode& ExprTarget()
    {
        // The index is set again on each call, so the target is element 0 even if the slot was
        // used before. A case that needs another value in Global slot 6 must not ask for this
        // target.
        Global(IndexSlot).SetInteger(0);
        // The reference is built only when an instruction asks the node for it, and it comes from
        // the real table entry for a Global array with a Global index. The lambda holds this
        // context's address, so the context must stay in place and outlive the instruction.
        FTargetNode.MakeReference = [this] {
            return InstructionTables->GetElementReferenceInstruction(ioGlobal, ioGlobal)->CreateReference(
                FElement.get());
        };
        return FTargetNode;
    }
    // Gives the location itself, not a copy, so a transform can be handed its starting value
    // there. Anything other than Local, Global or Param means the array element.
    TCVNValue& Target(uint8_t ATarget)
    {
        switch (ATarget) {
        case ioLocal:
            return Local(TargetLocal);
        case ioGlobal:
            return Global(TargetGlobal);
        case ioParam:
            return Param(TargetParam);
        default: {
            pCVNValue element = nullptr;
            Global(ArrayGlobal).GetArrayValueRef(0, element);
            return *element;
        }
        }
    }
    // An operator node's result slot and target as its target axis value says.
    template <class ANode> void SetTarget(ANode& ANodeRef, uint8_t ATarget)
    {
        // For Param and ExprLocal the result index is -1, so an instruction that wrongly takes its
        // target from ResultIndex has no valid slot to write to.
        ANodeRef.ResultIndex = ATarget == ioLocal ? TargetLocal : ATarget == ioGlobal ? TargetGlobal : -1;
        ANodeRef.FIsArgument = ATarget == ioParam;
        ANodeRef.FArgumentIndex = TargetParam;
        // The argument index and the assign target are filled in whatever the axis says. The
        // instruction class has to choose the right one by its own kind, and a wrong choice ends
        // up in a watched location.
        ANodeRef.AssignTarget = &ExprTarget();
    }
    // An operand at its location: a Local or Global slot, or a nested instruction that fills the temporary.
    std::unique_ptr<TFakeExprNode> Place(uint8_t ALocation, int32_t AIndex, const TCVNValue& AValue)
    {
        // A nested operand isn't stored in advance. Its slot stays undefined until the instruction
        // runs the operand node, so an instruction that forgets to do so reads no value.
        if (ALocation != ioExpr)
            Operand(*this, ALocation, AIndex) = AValue;
        return OperandNode(AIndex, TCVNInstructionOperand(ALocation), AValue);
    }

    // Describes Global slot 11 indexed by Global slot 6. The context owns this node and the target
    // node, so the pointers handed to operator nodes stay valid for the whole case.
    std::unique_ptr<TCVNElementExprNode> FElement =
        ElementNode(OperandNode(ArrayGlobal, ioGlobal), OperandNode(IndexSlot, ioGlobal));
    TFakeExprNode FTargetNode;

    // Every target location; exactly the expected one may hold the sample.
    void CheckTargets(uint8_t ATarget, const TCVNValue& ASample)
    {
        // The addresses are taken after the run, so Local and Param must again mean the frames
        // they meant before it. Passing ioNone matches none of the four entries and so demands
        // that nothing was written.
        const std::pair<uint8_t, const TCVNValue*> targets[] = {{ioLocal, &Local(TargetLocal)},
                                                          {ioGlobal, &Global(TargetGlobal)},
                                                          {ioParam, &Param(TargetParam)},
                                                          {ioExpr, &Global(ArrayGlobal).GetAsArray().front()}};
        for (const auto& [location, slot] : targets) {
            if (location == ATarget)
                EXPECT_TRUE(SameValue(*slot, ASample)) << "target " << int(location) << ": " << Describe(*slot);
            else
                EXPECT_TRUE(slot->IsUndefined()) << "location " << int(location) << " was written";
        }
    }
};

// Each case follows the same steps: read the axis values, place the operands, fill a fake node,
// create the instruction from it, run it and compare the result and the untouched locations. What
// an axis means differs from table to table, so the indexes into the axis array hold only within
// their own case.
TEST(CVNInstructionWalk, EveryFilledPositionRunsOnce)
{
    const TCVNInstructionTables& tables = *InstructionTables;
    int32_t ran = 0;
    for (int t = 0; t < CVNInstructionTableCount; ++t) {
        const auto table = TCVNInstructionTableId(t);
        for (int32_t position = 0; position < TCVNInstructionTables::Shape(table).Size; ++position) {
            const TCVNInstructionClass* instructionClass = tables.At(table, position);
            // Empty positions are combinations without a class and are passed over silently. The
            // count at the end is what notices a position that has become empty by mistake.
            if (!instructionClass)
                continue;
            SCOPED_TRACE(std::string(instructionClass->FName));
            const auto a = instructionClass->FAxes;
            const auto location = [&a](size_t AAxis) { return static_cast<TCVNInstructionOperand>(a[AAxis]); };
            // A fresh context for each position keeps a value left by one instruction from hiding
            // a missing write in the next.
            TWalkContext context;
            ++ran;
            switch (table) {
            case tiStore:
            case tiStoreParameter: {
                // The parameter table has only the type axis: its target is always Param and its
                // source always Local.
                const uint8_t target = table == tiStore ? a[1] : uint8_t(ioParam);
                const uint8_t source = table == tiStore ? a[2] : uint8_t(ioLocal);
                const TCVNValue sample = SampleFor(a[0]);
                Operand(context, source, SourceSlot(source)) = sample;
                TFakeExprNode node;
                node.SourceIndex = SourceSlot(source);
                node.FIsArgument = target == ioParam;
                node.FArgumentIndex = TargetParam;
                node.ResultIndex = target == ioLocal ? TargetLocal : target == ioGlobal ? TargetGlobal : -1;
                node.AssignTarget = &context.ExprTarget();
                instructionClass->Create(&node)->Execute(context);
                context.CheckTargets(target, sample);
                break;
            }
            case tiInitialize: {
                const TCVNValue sample = SampleFor(a[0]);
                TFakeConstantNode node(sample);
                // This table is walked with Local and Global targets only, so anything that isn't
                // Local is taken as Global.
                node.ResultIndex = a[1] == ioLocal ? TargetLocal : TargetGlobal;
                instructionClass->CreateInitialize(&node, false)->Execute(context);
                context.CheckTargets(a[1], sample);
                break;
            }
            case tiReference: {
                const TCVNValue sample = SampleFor(itString);
                auto node = OperandNode(a[0] == ioExpr ? Temporary : SourceSlot(a[0]), location(0), sample);
                if (a[0] != ioExpr)
                    Operand(context, a[0], SourceSlot(a[0])) = sample;
                TCVNValueRef ref;
                instructionClass->CreateReference(node.get())->Evaluate(context, ref);
                const int32_t slot = a[0] == ioExpr ? Temporary : SourceSlot(a[0]);
                // Comparing addresses proves that the reference leads to the slot itself; a
                // reference to a copy would pass the value check below but fail here.
                EXPECT_EQ(&ref.Get(), &Operand(context, a[0], slot));
                EXPECT_TRUE(SameValue(ref.Get(), sample));
                break;
            }
            case tiElementReference: {
                // The elements differ and index 1 is asked for, so an instruction that ignores the
                // index would find 10 instead of 11.
                const TCVNValue array(TCVNValueArray{TCVNValue(int64_t(10)), TCVNValue(int64_t(11))});
                const int32_t arraySlot = a[0] == ioExpr ? Temporary : SourceSlot(a[0]);
                const int32_t indexSlot = a[1] == ioExpr ? IndexTemporary : IndexSlot;
                if (a[0] != ioExpr)
                    Operand(context, a[0], arraySlot) = array;
                if (a[1] != ioExpr)
                    Operand(context, a[1], indexSlot).SetInteger(1);
                auto node = ElementNode(OperandNode(arraySlot, location(0), array),
                                        OperandNode(indexSlot, location(1), TCVNValue(int64_t(1))));
                TCVNValueRef ref;
                instructionClass->CreateReference(node.get())->Evaluate(context, ref);
                EXPECT_EQ(&ref.Get(), &Operand(context, a[0], arraySlot).GetAsArray()[1]);
                EXPECT_EQ(ref.Get().GetAsInteger(), 11);
                break;
            }
            case tiMemberReference: {
                auto declaration = MakeClass(2);
                context.SetHeapStackCount(1);
                TCVNValue instance;
                TCVNInstanceValue* object = context.CreateClassInstance(declaration.get(), &instance);
                const int32_t slot = a[0] == ioExpr ? Temporary : SourceSlot(a[0]);
                if (a[0] != ioExpr)
                    Operand(context, a[0], slot) = instance;
                TFakeQualifiedNode node;
                node.SetQualifierExpr(OperandNode(slot, location(0), instance));
                // The second of two members, so that a reference which ignores the member index
                // lands on another address.
                node.MemberIndex = 1;
                TCVNValueRef ref;
                instructionClass->CreateReference(&node)->Evaluate(context, ref);
                EXPECT_EQ(&ref.Get(), object->GetValueRef(1));
                break;
            }
            case tiBinary: {
                // Declared outside the branch because the eoIS sample refers to the class by
                // pointer and is used until the instruction has run.
                auto isClass = MakeClass(1);
                TSample sample;
                // eoIS is built here and not in BinarySample because it needs a live object, which
                // only the context can create.
                if (a[0] == eoIS) {
                    // A live object of the class tested against its own class.
                    context.SetHeapStackCount(1);
                    TCVNValue instance, classValue;
                    context.CreateClassInstance(isClass.get(), &instance);
                    classValue.SetClass(isClass.get());
                    sample = {instance, classValue, TCVNValue(true)};
                } else {
                    sample = BinarySample(a[0], a[1]);
                }
                TFakeBinaryNode node{TCVNExprOperation(a[0])};
                context.SetTarget(node, a[2]);
                // Left and right get different slots for each pair of locations: 3 and 7 when both
                // are Local, 2 and 7 when both are Global, 8 and 9 when both are nested.
                node.SetLeftExpr(context.Place(a[3], LeftSlot(a[3]), sample.Left));
                node.SetRightExpr(context.Place(a[4], RightSlotOf(a[4]), sample.Right));
                instructionClass->Create(&node)->Execute(context);
                context.CheckTargets(a[2], sample.Result);
                break;
            }
            case tiUnary: {
                const TSample sample = UnarySample(a[0], a[1]);
                TFakeUnaryNode node{TCVNExprOperation(a[0])};
                context.SetTarget(node, a[2]);
                node.SetRightExpr(context.Place(a[3], RightSlotOf(a[3]), sample.Right));
                instructionClass->Create(&node)->Execute(context);
                context.CheckTargets(a[2], sample.Result);
                break;
            }
            case tiTransform: {
                const TSample sample = TransformSample(a[0], a[1], a[3] != ioNone);
                TFakeCallNode node;
                context.SetTarget(node, a[2]);
                // The target is operand and result at once, so it must hold the starting value
                // before the run. An instruction that does nothing leaves that value and fails the
                // check.
                context.Target(a[2]) = sample.Left;
                // The first argument is an empty node that only holds the place, since the target
                // is described by SetTarget. The amount has to be the second argument.
                node.FArgumentExprs->AddExpr(std::make_unique<TFakeExprNode>());
                if (a[3] != ioNone)
                    node.FArgumentExprs->AddExpr(context.Place(a[3], RightSlotOf(a[3]), sample.Right));
                instructionClass->Create(&node)->Execute(context);
                context.CheckTargets(a[2], sample.Result);
                break;
            }
            case tiRoutineReference:
            case tiMethodReference: {
                const bool isMethod = table == tiMethodReference;
                const uint8_t target = isMethod ? a[1] : a[0];
                TCVNRoutineDeclarationNode declaration(nullptr, dtNormal);
                TCVNRoutineInstruction routine(nullptr);
                // Nothing is called in these two tables. The instruction only has to produce a
                // value with this routine's address, so the routine needs no body or frame sizes.
                declaration.FImplementationInstruction = &routine;
                TFakeTargetNode<TCVNReferenceExprNode> node;
                node.FDeclaration = &declaration;
                context.SetTarget(node, target);
                auto classNode = MakeClass(0);
                TCVNValue expected(&routine);
                if (isMethod) {
                    // The qualifier: a class for class methods, else an object (not looked up).
                    const TCVNInstance object{3, 4};
                    const TCVNValue qualifier =
                        a[0] == mtStatic ? TCVNValue(classNode.get()) : TCVNValue(object);
                    expected = a[0] == mtStatic ? TCVNValue(TCVNMethod::ForClass(&routine, classNode.get()))
                                                : TCVNValue(TCVNMethod::ForInstance(&routine, object));
                    // The qualifier has no location axis in this table, so it is placed in a Local
                    // slot each time.
                    node.SetQualifierExpr(context.Place(ioLocal, SourceLocal, qualifier));
                }
                instructionClass->Create(&node)->Execute(context);
                context.CheckTargets(target, expected);
                break;
            }
            case tiCall: {
                // A function whose body writes the sample of the result type into its result slot (slot 0).
                const TCVNValue sample = a[0] == itNone ? TCVNValue() : SampleFor(a[0]);
                TCVNRoutineInstruction routine(nullptr);
                routine.FStackFrameSize = 2;
                routine.FParameterCount = 1;
                routine.FHasResult = true;
                routine.FBlock = std::make_unique<TRecordingInstruction>(
                    nullptr, [sample](TCVNExecutionContextBase& AContext) { AContext.FActiveFrame[0] = sample; });
                TCVNRoutineDeclarationNode declaration(nullptr, dtNormal);
                declaration.FImplementationInstruction = &routine;
                TFakeCallNode node;
                node.FDeclaration = &declaration;
                // Without a target the node keeps its defaults, and the check below then demands
                // that the function's result was dropped rather than written somewhere.
                if (a[1] != ioNone)
                    context.SetTarget(node, a[1]);
                // Taken after the context has pushed its own frame, so an equal depth after the
                // run shows that the call removed exactly what it added.
                const int32_t depth = context.FStackDepth;
                instructionClass->Create(&node)->Execute(context);
                EXPECT_EQ(context.FStackDepth, depth);
                context.CheckTargets(a[1], sample);
                break;
            }
            case tiMethodCall: {
                // A method with one slot before Self (its result, when it has one); the qualifier stores an object,
                // or for a constructor the class, into Self (slot 1).
                const bool constructs = a[0] == mtConstructor;
                // A constructor's body writes no result: the value expected at the target is the
                // new object, which the call has to supply.
                const TCVNValue sample = a[1] == itNone || constructs ? TCVNValue() : SampleFor(a[1]);
                auto classNode = MakeClass(1);
                context.SetHeapStackCount(1);
                TCVNRoutineInstruction routine(nullptr);
                routine.FStackFrameSize = 3;
                routine.FParameterCount = 1;
                routine.FHasResult = a[1] != itNone;
                routine.FBlock = std::make_unique<TRecordingInstruction>(
                    nullptr, [sample](TCVNExecutionContextBase& AContext) {
                        // The qualifier writes Self into the frame being built, and the body looks
                        // for it in the active frame. This holds only if the call turns the one
                        // into the other without moving its slots.
                        EXPECT_FALSE(AContext.FActiveFrame[1].IsUndefined()); // Self is set
                        if (!sample.IsUndefined())
                            AContext.FActiveFrame[0] = sample;
                    });
                TCVNRoutineDeclarationNode declaration(nullptr, dtNormal);
                declaration.FImplementationInstruction = &routine;
                TFakeCallNode node;
                node.FDeclaration = &declaration;
                auto qualifier = std::make_unique<TFakeExprNode>();
                // The handle {7, 8} belongs to no object created here. That is enough because the
                // routine comes from the declaration; the virtual calls further down need a live
                // object to find the class table.
                const TCVNValue self = constructs ? TCVNValue(classNode.get()) : TCVNValue(TCVNInstance{7, 8});
                qualifier->Nested = [self](TCVNExecutionContextBase& AContext) { AContext.FCurrentFrame[1] = self; };
                node.SetQualifierExpr(std::move(qualifier));
                if (a[2] != ioNone)
                    context.SetTarget(node, a[2]);
                const int32_t depth = context.FStackDepth;
                instructionClass->Create(&node)->Execute(context);
                EXPECT_EQ(context.FStackDepth, depth);
                // The version is read after the run, so it is that of the object the constructor
                // call has just made, expected as instance 1 of the context.
                context.CheckTargets(a[2], constructs ? TCVNValue(TCVNInstance{1, context.LastHeapVersion()}) : sample);
                break;
            }
            case tiVirtualReference: {
                // Entry 0 of the operand's class table; the operand is a live object, or for class methods a class.
                TCVNRoutineInstruction routine(nullptr);
                auto classNode = MakeClass(1);
                // The declaration gets a virtual index but no implementation, so the routine can
                // be found only through this class table.
                classNode->FVirtualRoutineInstructions = {&routine};
                TCVNClassRoutineDeclarationNode declaration(nullptr, dtNormal);
                declaration.FVirtualIndex = 0;
                TFakeTargetNode<TCVNReferenceExprNode> node;
                node.FDeclaration = &declaration;
                context.SetTarget(node, a[1]);
                context.SetHeapStackCount(1);
                TCVNValue object;
                context.CreateClassInstance(classNode.get(), &object);
                const bool isStatic = a[0] == mtStatic;
                const TCVNValue qualifier = isStatic ? TCVNValue(classNode.get()) : object;
                node.SetQualifierExpr(context.Place(ioLocal, SourceLocal, qualifier));
                instructionClass->Create(&node)->Execute(context);
                context.CheckTargets(a[1], isStatic ? TCVNValue(TCVNMethod::ForClass(&routine, classNode.get()))
                                                    : TCVNValue(TCVNMethod::ForInstance(&routine, object.GetAsInstance())));
                break;
            }
            case tiVirtualCall:
            case tiReferenceCall:
            case tiMethodReferenceCall: {
                // A method with one slot before Self (its result, when it has one), found in entry 0 of the class
                // table, or held by a routine or method value in a local.
                const bool isVirtual = table == tiVirtualCall;
                // The virtual table has the kind of method as an extra first axis, which moves
                // type and target up by one compared with the two reference tables.
                const uint8_t type = isVirtual ? a[1] : a[0];
                const uint8_t target = isVirtual ? a[2] : a[1];
                const bool constructs = isVirtual && a[0] == mtConstructor;
                const TCVNValue sample = type == itNone || constructs ? TCVNValue() : SampleFor(type);
                auto classNode = MakeClass(1);
                context.SetHeapStackCount(1);
                TCVNRoutineInstruction routine(nullptr);
                routine.FStackFrameSize = 3;
                routine.FParameterCount = 1;
                // Counts the slots ahead of the parameters: the result slot alone for a plain
                // routine, the result slot and Self for a method.
                routine.FStackFrameReserved = table == tiReferenceCall ? 1 : 2;
                routine.FHasResult = type != itNone;
                routine.FBlock = std::make_unique<TRecordingInstruction>(
                    nullptr, [sample, table](TCVNExecutionContextBase& AContext) {
                        // The check works both ways: Self must be set for methods and must stay
                        // undefined for a call through a routine value, which has no object.
                        EXPECT_EQ(AContext.FActiveFrame[1].IsUndefined(), table == tiReferenceCall); // Self
                        if (!sample.IsUndefined())
                            AContext.FActiveFrame[0] = sample;
                    });
                classNode->FVirtualRoutineInstructions = {&routine};
                TCVNClassRoutineDeclarationNode declaration(nullptr, dtNormal);
                declaration.FImplementationInstruction = &routine;
                declaration.FVirtualIndex = 0;
                TFakeCallNode node;
                node.FDeclaration = &declaration;
                TCVNValue object;
                // No object is made in advance for a constructor, because the check below expects
                // the one the call creates to be instance 1.
                if (!constructs)
                    context.CreateClassInstance(classNode.get(), &object);
                if (isVirtual) {
                    auto qualifier = std::make_unique<TFakeExprNode>();
                    // Constructors and class methods are called on the class itself, other methods
                    // on the live object.
                    const TCVNValue self = constructs || a[0] == mtStatic ? TCVNValue(classNode.get()) : object;
                    qualifier->Nested = [self](TCVNExecutionContextBase& AContext) {
                        AContext.FCurrentFrame[1] = self;
                    };
                    node.SetQualifierExpr(std::move(qualifier));
                } else {
                    // Here the qualifier only yields the value to call and doesn't touch the
                    // frame. For a method value, the call itself has to take Self out of that
                    // value.
                    const TCVNValue value = table == tiReferenceCall
                                                ? TCVNValue(&routine)
                                                : TCVNValue(TCVNMethod::ForInstance(&routine, object.GetAsInstance()));
                    node.SetQualifierExpr(context.Place(ioLocal, SourceLocal, value));
                }
                if (target != ioNone)
                    context.SetTarget(node, target);
                const int32_t depth = context.FStackDepth;
                instructionClass->Create(&node)->Execute(context);
                EXPECT_EQ(context.FStackDepth, depth);
                context.CheckTargets(target, constructs ? TCVNValue(TCVNInstance{1, context.LastHeapVersion()}) : sample);
                break;
            }
            case tiDefaultMember: {
                // The default in a global (addressed from the stack base) into member 1 of the object being made.
                const TCVNValue sample = SampleFor(a[0]);
                auto declaration = MakeClass(2);
                context.SetHeapStackCount(1);
                TCVNValue instance;
                TCVNInstanceValue* object = context.CreateClassInstance(declaration.get(), &instance);
                context.Global(SourceGlobal) = sample;
                TFakeExprNode node;
                node.ResultIndex = 1;
                node.SourceIndex = SourceGlobal;
                // The instruction finds the object through the context and not through an operand.
                // The pointer is set only for the run and cleared before the checks.
                context.FInstance = object;
                instructionClass->Create(&node)->Execute(context);
                context.FInstance = nullptr;
                EXPECT_TRUE(SameValue(*object->GetValueRef(1), sample));
                // The other member must stay undefined, which shows that ResultIndex was used as
                // the member number.
                EXPECT_TRUE(object->GetValueRef(0)->IsUndefined());
                context.Global(SourceGlobal).Undefine();
                // The result goes into the object, so none of the four watched targets may have
                // changed.
                context.CheckTargets(ioNone, TCVNValue());
                break;
            }
            case tiElement: {
                // Element 1 of an array, or character 2 of a String; the container where a[3] says (as a left
                // operand), the index where a[4] says (as a right operand).
                const bool isString = a[2] == itString;
                // A String element may be asked for as a Char or as a String of one character, so
                // the sample follows the result type.
                const TCVNValue sample = isString ? (a[0] == itChar ? TCVNValue(u'w') : TCVNValue(u"w"))
                                                  : SampleFor(a[0]);
                const TCVNValue container =
                    isString ? TCVNValue(u"aw") : TCVNValue(TCVNValueArray{TCVNValue(u"first"), sample});
                TFakeElementNode node;
                context.SetTarget(node, a[1]);
                node.SetQualifierExpr(context.Place(a[3], LeftSlot(a[3]), container));
                // Strings count from 1 and arrays from 0, so index 2 in aw and index 1 in the
                // array both mean the second item. An index off by one would yield the letter a or
                // the text first, and neither is a sample.
                node.FElementExprs->AddExpr(context.Place(a[4], RightSlotOf(a[4]), Integer(isString ? 2 : 1)));
                instructionClass->Create(&node)->Execute(context);
                context.CheckTargets(a[1], sample);
                break;
            }
            case tiMember: {
                // Member 1 of a live object; the instance where a[3] says (as a left operand).
                const TCVNValue sample = SampleFor(a[0]);
                auto declaration = MakeClass(2);
                context.SetHeapStackCount(1);
                TCVNValue instance;
                TCVNInstanceValue* object = context.CreateClassInstance(declaration.get(), &instance);
                *object->GetValueRef(1) = sample;
                TFakeMemberNode node;
                // Member 0 is left undefined, so reading the wrong member shows as a missing value
                // at the target.
                node.MemberIndex = 1;
                context.SetTarget(node, a[1]);
                node.SetQualifierExpr(context.Place(a[3], LeftSlot(a[3]), instance));
                instructionClass->Create(&node)->Execute(context);
                context.CheckTargets(a[1], sample);
                break;
            }
            default:
                // A table added without a case here fails at its first filled position instead of
                // being skipped.
                ADD_FAILURE() << "no walk for table " << t;
            }
        }
    }
    // The terms add up to 4254 filled positions. Since empty positions are skipped without a
    // message, this total is what catches a class that is no longer registered; adding or removing
    // classes means changing the sum as well.
    EXPECT_EQ(ran, 104 + 13 + 26 + 3 + 9 + 3 + 42 + 108 + 612 + 2124 + 36 + 4 + 16 + 53 + 111 + 13 + 576 + 168 + 16 +
                       111 + 53 + 53);
}

} // namespace
