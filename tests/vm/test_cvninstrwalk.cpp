// The walker: every filled position of the tables is created from a fake node and run once, with its operands
// placed where its axis values say and every other location watched, so that a Local, Global, Param or ExprLocal
// mix-up in any generated class fails.
#include <gtest/gtest.h>

#include "tests/vm/vmfakenodes.h"
#include "tests/vm/vmtesthelpers.h"

using namespace vmtest;

namespace {

// Where the walker puts things: a distinct slot for every location.
constexpr int32_t SourceLocal = 3, SourceGlobal = 2, TargetLocal = 5, TargetGlobal = 4, TargetParam = 1;
// Within the locals (3, 5, 6, 8, 9) and within the globals (2, 4, 6, 11) no number serves two
// purposes, so a class using the wrong slot can't hit the right value by chance. Keep that when
// adding a slot.
constexpr int32_t Temporary = 8, IndexSlot = 6, IndexTemporary = 9, ArrayGlobal = 11;

// Each listed type gets a real value, because CheckTargets recognises an unwritten target by its
// being undefined. A new type needs its own case: the default value couldn't show that a store
// took place.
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

// Anything but Local maps to the global slot, so callers handle ioExpr themselves by choosing
// Temporary instead.
int32_t SourceSlot(uint8_t ALocation) { return ALocation == ioLocal ? SourceLocal : SourceGlobal; }

TCVNValue& Operand(TTestContext& AContext, uint8_t ALocation, int32_t AIndex)
{
    // ioExpr falls to the local side, since the result of an ExprLocal operand is left in a local
    // slot of the active frame.
    return ALocation == ioGlobal ? AContext.Global(AIndex) : AContext.Local(AIndex);
}

// A context whose call frame is being built (Param) above an active frame (Local), with an array of one element
// in a global for ExprLocal targets.
struct TWalkContext : TTestContext {
    TWalkContext()
    {
        // The array needs its one element before any instruction runs: the ExprLocal target refers
        // to element 0, and CheckTargets takes front() of it for every class.
        Global(ArrayGlobal).SetArrayLength(1);
        PushStackFrame(nullptr, 4, 0);
    }
    // Every target location; exactly the expected one may hold the sample.
    void CheckTargets(uint8_t ATarget, const TCVNValue& ASample)
    {
        // The addresses are taken at the time of the check, so they point at the storage as the
        // instruction left it.
        const std::pair<uint8_t, const TCVNValue*> targets[] = {{ioLocal, &Local(TargetLocal)},
                                                          {ioGlobal, &Global(TargetGlobal)},
                                                          {ioParam, &Param(TargetParam)},
                                                          {ioExpr, &Global(ArrayGlobal).GetAsArray().front()}};
        for (const auto& [location, slot] : targets) {
            // Both halves matter. If a class meant for Param 1 wrote Local 5, the Param entry
            // would fail for lacking the sample and the Local entry for being written. The casts
            // to int make the location print as a number, not as a character.
            if (location == ATarget)
                EXPECT_TRUE(SameValue(*slot, ASample)) << "target " << int(location) << ": " << Describe(*slot);
            else
                EXPECT_TRUE(slot->IsUndefined()) << "location " << int(location) << " was written";
        }
    }
};

TEST(CVNInstructionWalk, EveryFilledPositionRunsOnce)
{
    const TCVNInstructionTables& tables = *InstructionTables;
    int32_t ran = 0;
    for (int t = 0; t < CVNInstructionTableCount; ++t) {
        const auto table = TCVNInstructionTableId(t);
        for (int32_t position = 0; position < TCVNInstructionTables::Shape(table).Size; ++position) {
            const TCVNInstructionClass* instructionClass = tables.At(table, position);
            if (!instructionClass)
                continue;
            SCOPED_TRACE(std::string(instructionClass->FName));
            // What an axis means depends on the table: type, target, source for tiStore; type,
            // location for tiInitialize; only operand locations for the reference tables.
            const auto a = instructionClass->FAxes;
            const auto location = [&a](size_t AAxis) { return static_cast<TCVNInstructionOperand>(a[AAxis]); };
            // A new context for each class, so a value left by one can't satisfy the checks of the
            // next.
            TWalkContext context;
            ++ran;
            switch (table) {
            case tiStore:
            case tiStoreParameter: {
                // The parameter store has neither a target nor a source axis: it goes from Local
                // to Param, and only a[0], the type, varies.
                const uint8_t target = table == tiStore ? a[1] : uint8_t(ioParam);
                const uint8_t source = table == tiStore ? a[2] : uint8_t(ioLocal);
                const TCVNValue sample = SampleFor(a[0]);
                Operand(context, source, SourceSlot(source)) = sample;
                // The ExprLocal target is element 0 of the global array.
                auto element = ElementNode(OperandNode(ArrayGlobal, ioGlobal), OperandNode(IndexSlot, ioGlobal));
                // Global 6 holds the index 0 that the element reference reads, which selects the
                // only element of the array.
                context.Global(IndexSlot).SetInteger(0);
                TFakeExprNode targetNode;
                // Builds the reference with the real Global/Global element class, so that class
                // must be registered for this to work. The lambda holds element and tables by
                // reference; both outlive the Execute call below.
                targetNode.MakeReference = [&] {
                    return tables.GetElementReferenceInstruction(ioGlobal, ioGlobal)->CreateReference(element.get());
                };
                TFakeExprNode node;
                node.SourceIndex = SourceSlot(source);
                node.FIsArgument = target == ioParam;
                node.FArgumentIndex = TargetParam;
                // Param and ExprLocal targets have no result slot and get -1, so a class that
                // wrongly used ResultIndex for them wouldn't be handed a valid target.
                node.ResultIndex = target == ioLocal ? TargetLocal : target == ioGlobal ? TargetGlobal : -1;
                node.AssignTarget = &targetNode;
                instructionClass->Create(&node)->Execute(context);
                context.CheckTargets(target, sample);
                break;
            }
            case tiInitialize: {
                const TCVNValue sample = SampleFor(a[0]);
                TFakeConstantNode node(sample);
                node.ResultIndex = a[1] == ioLocal ? TargetLocal : TargetGlobal;
                instructionClass->CreateInitialize(&node, false)->Execute(context);
                context.CheckTargets(a[1], sample);
                break;
            }
            case tiReference: {
                const TCVNValue sample = SampleFor(itString);
                auto node = OperandNode(a[0] == ioExpr ? Temporary : SourceSlot(a[0]), location(0), sample);
                // For ExprLocal the slot isn't filled by hand. Only the operand node carries the
                // sample, so the checks below pass only if the reference evaluates its operand
                // into Local 8 first.
                if (a[0] != ioExpr)
                    Operand(context, a[0], SourceSlot(a[0])) = sample;
                TCVNValueRef ref;
                instructionClass->CreateReference(node.get())->Evaluate(context, ref);
                const int32_t slot = a[0] == ioExpr ? Temporary : SourceSlot(a[0]);
                // Compares addresses: the reference has to point at the variable itself, as a copy
                // with an equal value would lose later writes.
                EXPECT_EQ(&ref.Get(), &Operand(context, a[0], slot));
                EXPECT_TRUE(SameValue(ref.Get(), sample));
                break;
            }
            case tiElementReference: {
                // Index 1 with elements 10 and 11 must give 11. A class that ignored its index and
                // took element 0 would give 10.
                const TCVNValue array(TCVNValueArray{TCVNValue(int64_t(10)), TCVNValue(int64_t(11))});
                const int32_t arraySlot = a[0] == ioExpr ? Temporary : SourceSlot(a[0]);
                // Array and index use different temporaries, 8 and 9, so when both are ExprLocal,
                // evaluating one doesn't overwrite the other.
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
                // The second of two members, so a class that ignored the index and referred to
                // member 0 would fail the address check.
                node.MemberIndex = 1;
                TCVNValueRef ref;
                instructionClass->CreateReference(&node)->Evaluate(context, ref);
                EXPECT_EQ(&ref.Get(), object->GetValueRef(1));
                break;
            }
            default:
                // A class registered in a table with no case above is reported here instead of
                // counting as run without being executed.
                ADD_FAILURE() << "no walk for table " << t;
            }
        }
    }
    // 158 in all, the first six numbers of ExpectedCounts in the full table test. Empty positions
    // are passed over silently, so without this total a table that lost its classes would go
    // unnoticed.
    EXPECT_EQ(ran, 104 + 13 + 26 + 3 + 9 + 3);
}

} // namespace
