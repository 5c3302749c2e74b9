// The is test of script objects: the class itself, descendants and ancestors, unrelated classes, and the errors of
// nil, freed and undefined objects and of a class operand that is no class.
#include <gtest/gtest.h>

#include "tests/vm/vmoperators.h"

using namespace vmtest;

namespace {

// Each row runs in a context of its own. The switch puts the left operand into OpLeft, the row's
// class operand goes into OpRight, and the text in OpTarget lets a failed run be told from one
// that wrote a result.
TEST(CVNIsInstruction, AnswersByClassAncestry)
{
    // TBase <- TMiddle <- TLeaf; TOther unrelated.
    TTestClass base(nullptr, 3, 0), middle(&base, 3, 1), leaf(&middle, 3, 2), other(nullptr, 3, 3);
    // The left operands need a live context, which exists only inside the loop, so the table names
    // a kind and the switch below builds the value.
    enum TLeft { lLeaf, lMiddle, lBase, lNil, lFreed, lUndefined, lText };
    struct Case {
        const char* Name;
        TLeft Left;
        TCVNValue Right;
        Expect Outcome;
    };
    // The walk goes from the object's class towards its ancestors: a TLeaf object reaches TBase in
    // two steps and answers True, while a TBase object never reaches TMiddle. The row pairing nil
    // with an Integer class operand expects the conversion error, so a bad class operand is
    // reported ahead of a nil object.
    const Case cases[] = {
        {"the class itself", lMiddle, TCVNValue(&middle), Ok(TCVNValue(true))},
        {"two levels down", lLeaf, TCVNValue(&base), Ok(TCVNValue(true))},
        {"an ancestor's object", lBase, TCVNValue(&middle), Ok(TCVNValue(false))},
        {"an unrelated class", lLeaf, TCVNValue(&other), Ok(TCVNValue(false))},
        {"a class value naming no class", lLeaf, TCVNValue(static_cast<TCVNClassInfo*>(nullptr)),
         Ok(TCVNValue(false))},
        {"nil", lNil, TCVNValue(&base), Error(u"Invalid instance reference")},
        {"freed", lFreed, TCVNValue(&base), Error(u"Invalid instance reference")},
        {"undefined", lUndefined, TCVNValue(&base), Undef()},
        {"not an object", lText, TCVNValue(&base), Conv()},
        {"an Integer class operand", lLeaf, TCVNValue(int64_t(1)), Conv()},
        {"an Integer class operand, nil object", lNil, TCVNValue(int64_t(1)), Conv()},
        {"an undefined class operand", lLeaf, TCVNValue(), Undef()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TBinaryFixture fixture(eoIS, itInstance, OpTarget, OpLeft, OpRight);
        TTestContext& context = fixture.Context;
        context.SetHeapStackCount(4);
        TCVNValue& left = context.Local(OpLeft);
        switch (c.Left) {
        case lLeaf:
        case lMiddle:
        case lBase:
            context.CreateClassInstance(c.Left == lLeaf ? &leaf : c.Left == lMiddle ? &middle : &base, &left);
            break;
        case lNil:
            // A default TCVNInstance is the nil reference.
            left.SetInstance(TCVNInstance{});
            break;
        case lFreed: {
            context.CreateClassInstance(&leaf, &left);
            // The object is freed through a copy, so the operand slot itself is not passed to the
            // call and still holds the handle of an object that is gone.
            TCVNValue copy = left;
            context.FreeClassInstance(copy);
            break;
        }
        // The slot is left unwritten, and an unwritten Local is undefined.
        case lUndefined:
            break;
        case lText:
            left = TCVNValue(u"object");
            break;
        }
        context.Local(OpRight) = c.Right;
        context.Local(OpTarget) = TCVNValue(u"old"); // released when the Boolean is written
        CheckOutcome([&] { return RunChecked(context, *fixture.Instruction, TCVNValue(u"old")); }, c.Outcome);
    }
}

TEST(CVNIsInstruction, TargetMayBeTheObjectsSlot)
{
    TTestClass base;
    // Target and left operand are both OpLeft, so the object's class has to be examined before the
    // Boolean overwrites the handle.
    TBinaryFixture fixture(eoIS, itInstance, OpLeft, OpLeft, OpRight);
    fixture.Context.SetHeapStackCount(1);
    fixture.Context.CreateClassInstance(&base, &fixture.Context.Local(OpLeft));
    fixture.Context.Local(OpRight).SetClass(&base);
    fixture.Instruction->Execute(fixture.Context);
    EXPECT_TRUE(SameValue(fixture.Context.Local(OpLeft), TCVNValue(true)));
}

TEST(CVNIsInstruction, ExprLocalTargetThenLeftThenRight)
{
    TTestClass base;
    TExprTargetFixture fixture(eoIS, itInstance);
    fixture.Context.SetHeapStackCount(1);
    TCVNValue object;
    fixture.Context.CreateClassInstance(&base, &object);
    // The object is captured by value and reaches its slot only when the operand runs, so a read
    // made too early would not find it.
    fixture.Node->Own(orLeft, LoggedOperand(fixture.Log, "left", OpLeft, [object](TCVNExecutionContextBase& AContext) {
        AContext.FActiveFrame[OpLeft] = object;
    }));
    fixture.Node->Own(orRight, 
        LoggedOperand(fixture.Log, "right", OpRight,
                      [&base](TCVNExecutionContextBase &AContext) { AContext.FActiveFrame[OpRight].SetClass(&base); }));
    fixture.Create();
    fixture.Instruction->Execute(fixture.Context);
    // The target's reference is located before either operand is computed, and the left operand
    // precedes the right.
    EXPECT_EQ(fixture.Log, (TEventLog{"target", "left", "right"}));
    EXPECT_TRUE(SameValue(fixture.Element1(), TCVNValue(true)));
}

} // namespace
