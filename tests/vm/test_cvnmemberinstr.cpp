// Instance-member reads: the object through nil, freed and reused handles, the conversion of every member type,
// x := x.Next, a member index the object lacks, and the order of target and instance.
#include <gtest/gtest.h>

#include "tests/vm/vmoperators.h"
#include "tests/vm/vmtesthelpers.h"

using namespace vmtest;

namespace {

using vmtest::Int;

// A context with a heap and a live object of three members.
struct TMemberFixture {
    // Class is built by its member initializer before this body runs, so it is ready to be
    // instantiated. The one call yields both views of the object: the handle in Instance and the
    // direct pointer in Object.
    TMemberFixture()
    {
        Context.SetHeapStackCount(1);
        Object = Context.CreateClassInstance(Class.get(), &Instance);
    }
    // The class for (type, Local target, Local instance), made for a node reading member AMember of the instance in
    // Local AInstanceSlot into Local OpTarget.
    TCVNInstructionPtr Make(uint8_t AType, int32_t AMember = 1, int32_t AInstanceSlot = OpLeft,
                            int32_t ATargetSlot = OpTarget)
    {
        // A second call destroys the node of the first, so each fixture makes a single
        // instruction.
        Node = std::make_unique<TExprSite>();
        Node->ResultIndex = ATargetSlot;
        Node->MemberIndex = AMember;
        Node->Own(orQualifier, OperandSite(AInstanceSlot, ioLocal));
        // The class is chosen by member type, target kind, instance type and the kind of the
        // instance operand; which member is read comes from the node.
        return Known(InstructionTables->GetMemberInstruction(AType, ioLocal, itInstance, ioLocal)).Create(Node.get());
    }
    // Reaches the member without going through the instruction under test. The result is
    // dereferenced at once, so the index must be one the object has, 0 to 2.
    TCVNValue& Member(int32_t AIndex) { return *Object->GetValueRef(AIndex); }

    // Declared first and therefore destroyed last, after the handle in Instance.
    TTestContext Context;
    std::unique_ptr<TCVNClassInfo> Class = MakeClass(3);
    TCVNValue Instance;
    // A plain pointer that the fixture does not delete; tests use it to dispose of the object
    // behind the handle's back.
    TCVNInstanceValue* Object = nullptr;
    std::unique_ptr<TExprSite> Node;
};

// Member is the value stored in the object, Type the type it is read as.
struct TMemberCase {
    const char* Name;
    uint8_t Type;
    TCVNValue Member;
    Expect Outcome;
};

// The instruction is made before the member gets its value, so what it delivers has to be read
// from the object at execution.
TEST(CVNMemberRead, EveryMemberTypeConvertsTheMember)
{
    // No object with this handle exists. Reading an Instance member only passes the handle on, so
    // that does not matter.
    const TCVNValue instance(TCVNInstance{3, 7});
    const TCVNValue method(FakeMethod());
    const TCVNValue routine(FakeRoutine(4));
    const TCVNValue classValue(FakeClass(2));
    const TCVNValue extMethod = TCVNValue::ExtMethod(FakeExtMethod());
    const TCVNValue array(TCVNValueArray{Int(1), Int(2)});
    // The conversions are narrower than they may look: 1.0 is no Integer although it is whole, and
    // the text 'A' is no Char although the Integer 65 is. An undefined member is an error for the
    // typed reads shown, while the Variant read copies it.
    const TMemberCase cases[] = {
        {"Integer of True", itInteger, TCVNValue(true), Ok(Int(1))},
        {"Integer of Char", itInteger, TCVNValue(u'B'), Ok(Int(66))},
        {"Integer of text 42", itInteger, TCVNValue(u"42"), Ok(Int(42))},
        {"Integer of Double", itInteger, TCVNValue(1.0), Conv()},
        {"Integer of Undefined", itInteger, TCVNValue(), Undef()},
        {"Double of Integer", itDouble, Int(3), Ok(TCVNValue(3.0))},
        {"Double of Char", itDouble, TCVNValue(u'3'), Conv()},
        {"String of Integer", itString, Int(-12), Ok(TCVNValue(u"-12"))},
        {"String of Boolean", itString, TCVNValue(false), Ok(TCVNValue(u"False"))},
        {"String of method", itString, method, Conv()},
        {"Char of 65", itChar, Int(65), Ok(TCVNValue(u'A'))},
        {"Char of one-character text", itChar, TCVNValue(u"A"), Conv()},
        {"Boolean of text", itBoolean, TCVNValue(u"False"), Ok(TCVNValue(false))},
        {"Boolean of Char", itBoolean, TCVNValue(u'1'), Conv()},
        {"Array", itArray, array, Ok(array)},
        {"Array of String", itArray, TCVNValue(u"[1]"), Conv()},
        {"Instance", itInstance, instance, Ok(instance)},
        {"Instance of Undefined", itInstance, TCVNValue(), Undef()},
        {"ExtInstance", itExtInstance, TCVNValue::ExtInstance(9), Ok(TCVNValue::ExtInstance(9))},
        {"Class", itClass, classValue, Ok(classValue)},
        {"Class of instance", itClass, instance, Conv()},
        {"ExtClass", itExtClass, TCVNValue::ExtClass(5), Ok(TCVNValue::ExtClass(5))},
        {"Method", itMethod, method, Ok(method)},
        {"Method of Routine", itMethod, routine, Conv()},
        {"ExtMethod", itExtMethod, extMethod, Ok(extMethod)},
        {"Routine", itRoutine, routine, Ok(routine)},
        // The Variant read copies the whole value; only a Char becomes a one-character String.
        {"Variant of Char", itVariant, TCVNValue(u'c'), Ok(TCVNValue(u"c"))},
        {"Variant of instance", itVariant, instance, Ok(instance)},
        {"Variant of class", itVariant, classValue, Ok(classValue)},
        {"Variant of Undefined", itVariant, TCVNValue(), Ok(TCVNValue())},
    };
    for (const TMemberCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemberFixture fixture;
        const auto instruction = fixture.Make(c.Type);
        fixture.Member(1) = c.Member;
        fixture.Context.Local(OpLeft) = fixture.Instance;
        // Text that no row expects as its result, so an untouched target can be recognised.
        fixture.Context.Local(OpTarget) = TCVNValue(u"old");
        CheckOutcome([&] { return RunChecked(fixture.Context, *instruction, TCVNValue(u"old")); }, c.Outcome);
    }
}

TEST(CVNMemberRead, TheInstanceOperandMustNameALiveObject)
{
    struct Case {
        const char* Name;
        // A function rather than a value, because most operands are derived from the fixture's own
        // object, and some first dispose of it.
        std::function<TCVNValue(TMemberFixture&)> Instance;
        Expect Outcome;
    };
    // The handle outside the heap keeps the real object's Version, so its other part, 99, is the
    // only thing wrong with it.
    const Case cases[] = {
        {"live", [](TMemberFixture& f) { return f.Instance; }, Ok(Int(5))},
        {"nil", [](TMemberFixture&) { return TCVNValue(TCVNInstance{}); }, Error(u"Invalid instance reference")},
        {"handle outside the heap",
         [](TMemberFixture& f) { return TCVNValue(TCVNInstance{99, f.Instance.GetAsInstance().Version}); },
         Error(u"Invalid instance reference")},
        {"freed",
         [](TMemberFixture& f) {
             // Copied before the object is disposed of, so the operand is the handle as it was
             // while the object lived.
             const TCVNValue copy = f.Instance;
             f.Object->Dispose();
             return copy;
         },
         Error(u"Invalid instance reference")},
        {"freed and the handle reused",
         [](TMemberFixture& f) {
             const TCVNValue copy = f.Instance;
             f.Object->Dispose();
             TCVNValue other;
             // The new object has to occupy the old one's place; otherwise this case would only
             // repeat the plain freed one. Its member is set to 6, so reading through the stale
             // handle would give a believable number instead of the error.
             EXPECT_EQ(f.Context.CreateClassInstance(f.Class.get(), &other), f.Object);
             *f.Object->GetValueRef(1) = Int(6);
             return copy;
         },
         Error(u"Invalid instance reference")},
        {"Undefined", [](TMemberFixture&) { return TCVNValue(); }, Undef()},
        {"an Integer", [](TMemberFixture&) { return Int(1); }, Conv()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemberFixture fixture;
        const auto instruction = fixture.Make(itInteger);
        // The value the live case expects; the failing cases differ from it only in the operand.
        fixture.Member(1) = Int(5);
        fixture.Context.Local(OpLeft) = c.Instance(fixture);
        fixture.Context.Local(OpTarget) = TCVNValue(u"old");
        CheckOutcome([&] { return RunChecked(fixture.Context, *instruction, TCVNValue(u"old")); }, c.Outcome);
    }
}

// x := x.Next: the target is the slot that holds the instance; the member is read before x is written.
TEST(CVNMemberRead, ReadIntoTheSlotThatHoldsTheInstance)
{
    TMemberFixture fixture;
    // Members of this second object are never set, which is why the second read finds x.Next
    // undefined.
    TCVNValue next;
    fixture.Context.CreateClassInstance(fixture.Class.get(), &next);
    fixture.Member(2) = next;
    // Member 2 is read, with OpLeft as both instance and target slot.
    const auto instruction = fixture.Make(itInstance, 2, OpLeft, OpLeft);
    fixture.Context.Local(OpLeft) = fixture.Instance;
    // The write replaces the very handle the member was reached through, so x moves from the first
    // object to the second.
    instruction->Execute(fixture.Context);
    EXPECT_TRUE(SameValue(fixture.Context.Local(OpLeft), next));
    // Again, now x.Next is Undefined: the error leaves x as it was.
    ExpectError([&] { instruction->Execute(fixture.Context); }, u"Value is undefined");
    EXPECT_TRUE(SameValue(fixture.Context.Local(OpLeft), next));
}

// An Array member read makes the target share the member's elements.
TEST(CVNMemberRead, AnArrayReadSharesTheMembersStorage)
{
    TMemberFixture fixture;
    fixture.Member(1) = TCVNValue(TCVNValueArray{Int(1), Int(2)});
    const auto instruction = fixture.Make(itArray);
    fixture.Context.Local(OpLeft) = fixture.Instance;
    instruction->Execute(fixture.Context);
    // The write goes through the target only. If the read had copied the elements, the member
    // would still hold 1 at index 0.
    fixture.Context.Local(OpTarget).SetArrayValue(0, Int(10));
    EXPECT_EQ(fixture.Member(1).GetAsArray()[0].GetAsInteger(), 10);
}

TEST(CVNMemberRead, AMemberIndexTheObjectLacksIsAnInternalError)
{
    // With three members, 3 is the first index past the end, -1 lies below the start and 1000 is
    // far outside.
    for (const int32_t member : {3, -1, 1000}) {
        SCOPED_TRACE(member);
        TMemberFixture fixture;
        // A Variant read accepts even an undefined member, so the index is the only thing that can
        // fail here.
        const auto instruction = fixture.Make(itVariant, member);
        fixture.Context.Local(OpLeft) = fixture.Instance;
        fixture.Context.Local(OpTarget) = Int(1);
        ExpectError([&] { instruction->Execute(fixture.Context); },
                    u"Internal error: member index outside the object's members");
        EXPECT_TRUE(SameValue(fixture.Context.Local(OpTarget), Int(1)));
    }
}

// ExprLocal target and instance: the target is located first, then the instance computed, then the read becomes
// current. A target reference that fails stops the read before the instance is computed.
TEST(CVNMemberRead, EvaluationOrderTargetThenInstance)
{
    for (const bool targetFails : {false, true}) {
        SCOPED_TRACE(targetFails);
        // Only the context, log and target of this fixture are used. Its own instruction is never
        // created, so the operation passed here has no effect on the test.
        TExprTargetFixture fixture(eoADD, itInteger);
        auto declaration = MakeClass(1);
        fixture.Context.SetHeapStackCount(1);
        TCVNValue instance;
        *fixture.Context.CreateClassInstance(declaration.get(), &instance)->GetValueRef(0) = TCVNValue(u"m0");
        // The target's index comes from Global 6. The array has elements 0 and 1, so 2 makes
        // locating the target fail.
        if (targetFails)
            fixture.Context.Global(6).SetInteger(2);
        TExprSite node;
        // The target is attached by address because the fixture owns it; the instance operand
        // below is handed over to the node.
        node.Operands[orTarget] = &fixture.Target;
        node.MemberIndex = 0;
        // Captured by reference and filled in after Create, since the operand has to be attached
        // before the instruction exists.
        const TCVNInstruction* read = nullptr;
        node.Own(orQualifier, LoggedOperand(fixture.Log, "instance", 8, [&](TCVNExecutionContextBase& AContext) {
            // The read must not be current yet while its instance is still being computed.
            EXPECT_NE(AContext.FInstruction, read);
            AContext.FActiveFrame[8] = instance;
        }));
        const auto instruction =
            Known(InstructionTables->GetMemberInstruction(itString, ioExpr, itInstance, ioExpr)).Create(&node);
        read = instruction.get();
        if (targetFails) {
            ExpectError([&] { instruction->Execute(fixture.Context); }, u"Index out of bounds (2)");
            // Without "instance" in the log, the operand was never run after the target failed.
            EXPECT_EQ(fixture.Log, (TEventLog{"target"}));
            continue;
        }
        instruction->Execute(fixture.Context);
        EXPECT_EQ(fixture.Log, (TEventLog{"target", "instance"}));
        EXPECT_EQ(fixture.Context.FInstruction, read);
        EXPECT_TRUE(SameValue(fixture.Element1(), TCVNValue(u"m0")));
    }
}

// The instance instruction frees the object that holds the ExprLocal target (o.a := p.b, p.b freeing o): the target
// is reported instead of written.
TEST(CVNMemberRead, ATargetWhoseObjectANestedOperandFreesIsReportedNotWritten)
{
    TMemberFixture fixture;
    TCVNValue other;
    // The object read from is a second one that stays alive, so the read itself can deliver its 3.
    TCVNInstanceValue* source = fixture.Context.CreateClassInstance(fixture.Class.get(), &other);
    *source->GetValueRef(1) = Int(3);
    fixture.Context.Local(2) = fixture.Instance;
    TExprSite targetNode;
    targetNode.MemberIndex = 0;
    targetNode.Own(orQualifier, OperandSite(2, ioLocal));
    TExprSite target;
    // The target is member 0 of the object in Local 2, located through a reference instruction
    // made when the node asks for it.
    target.MakeReference = [&] {
        return InstructionTables->GetMemberReferenceInstruction(ioLocal)->CreateReference(&targetNode);
    };
    TExprSite node;
    node.Operands[orTarget] = &target;
    node.MemberIndex = 1;
    node.Own(orQualifier, OperandSite(8, ioExpr));
    // This runs after the target has been located and before anything is written. It disposes of
    // the target's object and then supplies the other one as the instance.
    static_cast<TExprSite*>(node.Operands[orQualifier])->Nested = [&](TCVNExecutionContextBase& AContext) {
        fixture.Object->Dispose();
        AContext.FActiveFrame[8] = other;
    };
    const auto instruction =
        Known(InstructionTables->GetMemberInstruction(itInteger, ioExpr, itInstance, ioExpr)).Create(&node);
    // Only the target's object is gone, so the error comes from the write and not from the
    // instance operand.
    ExpectError([&] { instruction->Execute(fixture.Context); }, u"Invalid instance reference");
}

} // namespace
