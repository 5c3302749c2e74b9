// Reference instructions: slot references, element references with their index rules, member references through
// nil, freed and Undefined objects, and references held while the array shrinks or the object is freed.
#include <gtest/gtest.h>

#include "tests/vm/vmsites.h"
#include "tests/vm/vmtesthelpers.h"

using namespace vmtest;

namespace {

using vmtest::Tables;

// One row of the index rules: the container goes into global slot 2 and the index into local slot
// 4, and the reference is built over these two operands.
struct TElementCase {
    const char* Name;
    TCVNValue Container;
    TCVNValue Index;
    Expect Outcome; // the element's value, or the error
};

TEST(CVNReferenceInstruction, ElementIndexRules)
{
    const TCVNValue array(TCVNValueArray{TCVNValue(u"a"), TCVNValue(u"b"), TCVNValue(u"c")});
    // Text "2" and the Char and Boolean with value 1 convert to an index, but a Double does not,
    // even when whole. 4294967297 is 2^32 + 1, so cutting it to 32 bits would give 1 and wrongly
    // find "b"; the message must show the full number. A String or Undefined container acts like
    // an array without elements, so even index 0 is out of bounds.
    const TElementCase cases[] = {
        {"first", array, TCVNValue(int64_t(0)), Ok(TCVNValue(u"a"))},
        {"index as text", array, TCVNValue(u"2"), Ok(TCVNValue(u"c"))},
        {"index as Char", array, TCVNValue(char16_t(1)), Ok(TCVNValue(u"b"))},
        {"index as Boolean", array, TCVNValue(true), Ok(TCVNValue(u"b"))},
        {"index as Double", array, TCVNValue(1.0), Conv()},
        {"Undefined index", array, TCVNValue(), Undef()},
        {"minus one", array, TCVNValue(int64_t(-1)), Error(u"Index out of bounds (-1)")},
        {"the length", array, TCVNValue(int64_t(3)), Error(u"Index out of bounds (3)")},
        {"all 64 bits", array, TCVNValue(int64_t(4294967297)), Error(u"Index out of bounds (4294967297)")},
        {"a String", TCVNValue(u"abc"), TCVNValue(int64_t(1)), Error(u"Index out of bounds (1)")},
        {"an empty array", TCVNValue(TCVNValueArray{}), TCVNValue(int64_t(0)), Error(u"Index out of bounds (0)")},
        {"Undefined", TCVNValue(), TCVNValue(int64_t(0)), Error(u"Index out of bounds (0)")},
    };
    for (const TElementCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh context for each row, so that no slot or current instruction carries over from
        // the row before.
        TTestContext context;
        context.Global(2) = c.Container;
        context.Local(4) = c.Index;
        auto node = ElementSite(OperandSite(2, ioGlobal), OperandSite(4, ioLocal));
        const auto reference =
            Tables().GetElementReferenceInstruction(ioGlobal, ioLocal)->CreateReference(node.get());
        // Evaluation happens inside the lambda, so an expected error is raised where CheckOutcome
        // can catch it.
        CheckOutcome(
            [&] {
                TCVNValueRef ref;
                reference->Evaluate(context, ref);
                // Reached only when Evaluate succeeds: the element reference has made itself the
                // context's current instruction.
                EXPECT_EQ(context.FInstruction, reference.get());
                return ref.Get();
            },
            c.Outcome);
    }
}

TEST(CVNReferenceInstruction, NestedOperandsRunInOrderAtEveryEvaluate)
{
    TTestContext context;
    std::string order;
    auto array = OperandSite(6, ioExpr);
    // The operand's nested code fills slot 6 when it runs, and the reference then reads the array
    // from that slot. The same holds for the index in slot 7.
    array->Nested = [&](TCVNExecutionContextBase& AContext) {
        order += "array ";
        AContext.FActiveFrame[6] = TCVNValue(TCVNValueArray{TCVNValue(int64_t(10)), TCVNValue(int64_t(11))});
    };
    auto index = OperandSite(7, ioExpr);
    index->Nested = [&](TCVNExecutionContextBase& AContext) {
        order += "index ";
        AContext.FActiveFrame[7].SetInteger(1);
    };
    auto node = ElementSite(std::move(array), std::move(index));
    const auto reference = Tables().GetElementReferenceInstruction(ioExpr, ioExpr)->CreateReference(node.get());
    // The second pass shows that nothing is cached: both operands run again, array before index,
    // and the order string doubles.
    for (int i = 0; i < 2; ++i) {
        TCVNValueRef ref;
        reference->Evaluate(context, ref);
        EXPECT_EQ(ref.Get().GetAsInteger(), 11);
    }
    EXPECT_EQ(order, "array index array index ");

    // An ExprLocal slot reference computes its expression at every Evaluate and yields the temporary.
    int computed = 0;
    TExprSite expression;
    expression.SourceIndex = 9;
    expression.Nested = [&](TCVNExecutionContextBase& AContext) { AContext.FActiveFrame[9].SetInteger(++computed); };
    const auto slot = Tables().GetReferenceInstruction(ioExpr)->CreateReference(&expression);
    TCVNValueRef ref;
    // Cleared first, because the element references above left themselves here and would hide
    // whether the slot reference sets it.
    context.FInstruction = nullptr;
    slot->Evaluate(context, ref);
    slot->Evaluate(context, ref);
    EXPECT_EQ(computed, 2);
    // Compares addresses and not values: the reference points at the frame slot itself, so a write
    // through it would change the temporary.
    EXPECT_EQ(&ref.Get(), &context.Local(9));
    EXPECT_EQ(context.FInstruction, nullptr); // slot references do not become the current instruction
}

TEST(CVNReferenceInstruction, MemberReferences)
{
    TTestContext context;
    auto declaration = MakeClass(2);
    context.SetHeapStackCount(1);
    TCVNValue object;
    context.CreateClassInstance(declaration.get(), &object);
    // Yields a reference to an object that is already freed: the copy is taken before the free and
    // keeps the old handle.
    const TCVNValue freed = [&] {
        TCVNValue other;
        context.CreateClassInstance(declaration.get(), &other);
        TCVNValue copy = other;
        context.FreeClassInstance(other);
        return copy;
    }();

    // A null Error marks the row that must succeed. The class has two members, so 1 is the last
    // valid member index and 2 the first one refused.
    struct Case {
        const char* Name;
        TCVNValue Holder;
        int32_t Member;
        const char16_t* Error;
    };
    const Case cases[] = {
        {"live", object, 1, nullptr},
        {"nil", TCVNValue(TCVNInstance{}), 1, u"Invalid instance reference"},
        {"freed", freed, 1, u"Invalid instance reference"},
        {"Undefined", TCVNValue(), 1, u"Value is undefined"},
        {"not an object", TCVNValue(u"text"), 1, u"Value conversion error"},
        {"member past the object", object, 2, u"Internal error: member index outside the object's members"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        context.Global(3) = c.Holder;
        TExprSite node;
        node.Own(orQualifier, OperandSite(3, ioGlobal));
        node.MemberIndex = c.Member;
        const auto reference = Tables().GetMemberReferenceInstruction(ioGlobal)->CreateReference(&node);
        TCVNValueRef ref;
        if (c.Error) {
            ExpectError([&] { reference->Evaluate(context, ref); }, c.Error);
            // A failed Evaluate must leave the reference unassigned, so that no caller can go on
            // to write through it.
            EXPECT_FALSE(ref.IsAssigned());
            continue;
        }
        reference->Evaluate(context, ref);
        // The text is written through the reference and read back through the instance, which
        // proves that the reference names the member and not a copy of it.
        ref.Get().SetString(std::u16string_view(u"member"));
        EXPECT_EQ(context.GetClassInstance(object)->Members()[1].GetStringValue(), u"member");
    }
}

// What a nested call may do between the evaluation of a reference and the write through it.
TEST(CVNReferenceInstruction, HeldReferencesAreCheckedAgain)
{
    TTestContext context;
    // One instruction serves all three blocks below; each makes its own reference from it. Local 1
    // holds the array, and local 2 the index, which stays 2 throughout.
    auto node = ElementSite(OperandSite(1, ioLocal), OperandSite(2, ioLocal));
    const auto element = Tables().GetElementReferenceInstruction(ioLocal, ioLocal)->CreateReference(node.get());
    context.Local(2).SetInteger(2);

    {
        // The array shrinks in place (its only holder is the variable).
        context.Local(1).SetArrayLength(3);
        TCVNValueRef ref;
        element->Evaluate(context, ref);
        // Hold comes right after Evaluate, before anything changes. The later Get calls then check
        // index 2 against the array as it is now: length 1 refuses it, length 4 accepts it.
        ref.Hold();
        ref.Get().SetInteger(5);
        context.Local(1).SetArrayLength(1);
        ExpectError([&] { ref.Get(); }, u"Index out of bounds (2)");
        context.Local(1).SetArrayLength(4);
        EXPECT_TRUE(ref.Get().IsUndefined()); // grown again: the slot exists, its old value went
    }
    {
        // The variable lets go of the array: the reference keeps its storage, but finds no element.
        context.Local(1).SetArrayLength(3);
        TCVNValueRef ref;
        element->Evaluate(context, ref);
        ref.Hold();
        context.Local(1).SetString(std::u16string_view(u"no longer an array"));
        ExpectError([&] { ref.Get(); }, u"Index out of bounds (2)");
    }
    {
        // Another holder keeps the array: the write lands in the storage that holder sees.
        context.Local(1).SetArrayLength(3);
        // The copy shares the array's storage with the variable. After the variable is undefined
        // this is the remaining holder, and the 8 written through the reference must show up in
        // it.
        const TCVNValue other = context.Local(1);
        TCVNValueRef ref;
        element->Evaluate(context, ref);
        ref.Hold();
        context.Local(1).Undefine();
        ref.Get().SetInteger(8);
        EXPECT_EQ(other.GetAsArray()[2].GetAsInteger(), 8);
    }

    // A member reference whose object is freed, and whose handle is then reused.
    auto declaration = MakeClass(1);
    context.SetHeapStackCount(1);
    context.CreateClassInstance(declaration.get(), &context.Local(3));
    TExprSite member;
    member.Own(orQualifier, OperandSite(3, ioLocal));
    member.MemberIndex = 0;
    const auto memberReference = Tables().GetMemberReferenceInstruction(ioLocal)->CreateReference(&member);
    TCVNValueRef ref;
    memberReference->Evaluate(context, ref);
    ref.Hold();
    // Keeps the old handle for the comparison below, since the variable itself is passed to the
    // free.
    const TCVNValue copy = context.Local(3);
    context.FreeClassInstance(context.Local(3));
    ExpectError([&] { ref.Get(); }, u"Invalid instance reference");
    context.CreateClassInstance(declaration.get(), &context.Local(4));
    // The new object gets the same handle number as the freed one. This check makes the last one
    // meaningful: a reference that compared handles alone would now reach the wrong object.
    EXPECT_EQ(context.Local(4).GetAsInstance().Handle, copy.GetAsInstance().Handle);
    ExpectError([&] { ref.Get(); }, u"Invalid instance reference");
}

TEST(CVNReferenceInstruction, SlotAddressesSurviveFramesPushedAfterEvaluate)
{
    TTestContext context(4, 4);
    TExprSite local;
    local.SourceIndex = 2;
    const auto reference = Tables().GetReferenceInstruction(ioLocal)->CreateReference(&local);
    TCVNValueRef ref;
    reference->Evaluate(context, ref);
    // The address is remembered so that the end of the test can tell whether the slot was moved.
    TCVNValue* before = &ref.Get();
    // Each push asks for 100 slots, 20,000 over the loop, so the stack has to grow far beyond the
    // first frame while the reference is in use.
    for (int i = 0; i < 200; ++i) {
        context.PushStackFrame(nullptr, 100, 0);
        context.ActivateStackFrame();
    }
    // The write happens while all the pushed frames are still in place, so a stale address would
    // miss the slot.
    ref.Get().SetInteger(3);
    for (int i = 0; i < 200; ++i)
        context.PopStackFrame();
    // The pops above match the pushes one for one. Only then does Local(2) mean the first frame's
    // slot again and show the 3.
    EXPECT_EQ(&ref.Get(), before);
    EXPECT_EQ(context.Local(2).GetAsInteger(), 3);
}

} // namespace
