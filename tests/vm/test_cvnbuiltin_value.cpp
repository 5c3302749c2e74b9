// The array, value and object built-ins: Delete and Insert in place (a local array and an array element reached
// through an ExprLocal target), VarClear, CreateArray, CreateMethod, the value tests and the native-object
// stand-ins.
#include <gtest/gtest.h>

#include "tests/vm/vmbuiltinkit.h"
#include "vm/cvnprograminstr.h"
#include "tests/vm/vmtesthelpers.h"

using namespace vmtest;

// Apart from the other test files of this program, which may share its translation unit.
namespace builtinvaluetest {

namespace {

using vmtest::I;
using vmtest::S;
TCVNValue A(TCVNValueArray AElements) { return TCVNValue(std::move(AElements)); }

// The local after this one holds the element index when the target is an array element, so both
// must stay below the argument locals.
constexpr int32_t ArraySlot = 8;

// An in-place call on local slot ArraySlot (or, with AElement, on element AElement of the array of arrays in it):
// argument ATarget is the variable, the others are read from locals 16 and up.
struct TInPlace {
    // Argument i is read from local FirstArgumentSlot + i. The target's position keeps its number
    // but reads no such local, so callers of Run still pass some value there.
    TInPlace(const char* AName, size_t AArgumentCount, int32_t ATarget, int32_t AElement = -1)
    {
        for (size_t i = 0; i < AArgumentCount; ++i) {
            if (static_cast<int32_t>(i) != ATarget) {
                Node.AddArgument(LocalArgument(int32_t(i), TBuiltinRunner::FirstArgumentSlot + int32_t(i)));
                continue;
            }
            auto target = std::make_unique<TExprSite>();
            if (AElement < 0) {
                target->ReferenceLocation = ioLocal;
                target->SourceIndex = ArraySlot;
            } else {
                // Written once here; Run fills only the argument locals and leaves this one alone.
                Runner.Context.Local(ArraySlot + 1) = I(AElement);
                // Held in a member because the callback below uses the site each time the
                // reference is made, long after the constructor has ended.
                Element = ElementSite(OperandSite(ArraySlot, ioLocal), OperandSite(ArraySlot + 1, ioLocal));
                target->ReferenceLocation = ioExpr;
                // Captures this, so the object must stay where it was constructed.
                target->MakeReference = [this] {
                    return InstructionTables->GetElementReferenceInstruction(ioLocal, ioLocal)
                        ->CreateReference(Element.get());
                };
            }
            Node.AddArgument(std::move(target));
        }
        // Comes last, since the instruction is created from the call site and needs its arguments
        // to be complete.
        Instruction = CreateBuiltinInstruction(AName, &Node);
    }

    // Gives "ok" or "E " and the message, so that a table row can hold either outcome. The changed
    // array is read through Array() afterwards.
    std::string Run(const std::vector<TCVNValue>& AArguments)
    {
        for (size_t i = 0; i < AArguments.size(); ++i)
            Runner.Context.Local(TBuiltinRunner::FirstArgumentSlot + int32_t(i)) = AArguments[i];
        // Taken before execution, so that a failing call can be unwound to it and a successful one
        // checked against its stack depth.
        const TCVNFrameState state = Runner.Context.SaveFrameState();
        try {
            Instruction->Execute(Runner.Context);
        } catch (const Exception& e) {
            Runner.Context.RestoreFrameState(state);
            return "E " + UTF8(e.Message());
        }
        // An in-place call leaves no result on the stack; a value left there would show as a
        // greater depth.
        EXPECT_EQ(Runner.Context.FStackDepth, state.Depth);
        return "ok";
    }
    TCVNValue& Array() { return Runner.Context.Local(ArraySlot); }

    // Members are destroyed in reverse order, so the instruction goes before the call site, the
    // element site and the context it was built on.
    TBuiltinRunner Runner;
    TBuiltinCallSite Node;
    std::unique_ptr<TExprSite> Element;
    TCVNInstructionPtr Instruction;
};

TEST(CVNBuiltinValue, DeleteInPlace)
{
    struct TCase {
        // The first value only keeps the target's place and is not read; the index and count
        // follow it.
        std::vector<TCVNValue> Arguments; // index [, count]
        std::string Outcome;
        TCVNValue After;
    };
    // With index 1 and count 2, elements 2 and 3 go and [1, 4] remains. A count past the end is
    // cut to what is there, while index 4, equal to the length, is already an error. Without a
    // count, everything from the index on goes.
    const TCVNValue start = A({I(1), I(2), I(3), I(4)});
    const TCase cases[] = {
        {{I(0), I(1)}, "ok", A({I(1)})},
        {{I(0), I(1), I(2)}, "ok", A({I(1), I(4)})},
        {{I(0), I(0), I(4)}, "ok", A({})},
        {{I(0), I(2), I(0)}, "ok", start},
        {{I(0), I(1), I(-1)}, "ok", start}, // a count of -1 is a count, not "to the end"
        {{I(0), I(1), I(-2)}, "ok", start},
        {{I(0), I(2), I(99)}, "ok", A({I(1), I(2)})},
        {{I(0), I(4)}, "E Index out of bounds (4)", start},
        {{I(0), I(-1), I(1)}, "E Index out of bounds (-1)", start},
        {{I(0), S(u"x")}, "ok", A({})}, // the Integer read of 'x' is 0
        {{I(0), TCVNValue()}, "E Value is undefined", start},
    };
    for (const TCase& c : cases) {
        const bool three = c.Arguments.size() == 3;
        TInPlace call(three ? "TCVNDeleteThreeArgumentInstruction" : "TCVNDeleteInstruction", c.Arguments.size(), 0);
        call.Array() = start;
        // Taken before the call: deleting must give the variable an array of its own and leave
        // this holder with all four elements.
        const TCVNValue shared = call.Array(); // another holder of the same storage
        EXPECT_EQ(call.Run(c.Arguments), c.Outcome);
        // The rows with an error expect the start value here, so a failing call must not have
        // changed the array.
        EXPECT_TRUE(SameValue(call.Array(), c.After)) << Describe(call.Array());
        EXPECT_TRUE(SameValue(shared, start));
    }
}

TEST(CVNBuiltinValue, InsertInPlace)
{
    struct TCase {
        TCVNValue Start, Value, Index;
        std::string Outcome;
        TCVNValue After;
    };
    // An index past the end appends, as 5 does on two elements, but a negative one is an error. An
    // array value is inserted element by element, not as one nested element, so an empty one
    // changes nothing.
    const TCase cases[] = {
        {A({I(1), I(2)}), I(9), I(0), "ok", A({I(9), I(1), I(2)})},
        {A({I(1), I(2)}), I(9), I(5), "ok", A({I(1), I(2), I(9)})},
        {A({I(1), I(2)}), A({I(7), I(8)}), I(1), "ok", A({I(1), I(7), I(8), I(2)})},
        {A({I(1), I(2)}), A({}), I(1), "ok", A({I(1), I(2)})},
        {A({I(1), I(2)}), I(9), I(-1), "E Index out of bounds (-1)", A({I(1), I(2)})},
        {A({}), S(u"x"), I(0), "ok", A({S(u"x")})},
    };
    for (const TCase& c : cases) {
        TInPlace call("TCVNInsertInstruction", 3, 1);
        call.Array() = c.Start;
        // The target is argument 1, between the value and the index, so an undefined value fills
        // its place.
        EXPECT_EQ(call.Run({c.Value, TCVNValue(), c.Index}), c.Outcome);
        EXPECT_TRUE(SameValue(call.Array(), c.After)) << Describe(call.Array());
    }
    // An array inserted into itself is read whole, before it changes.
    TInPlace self("TCVNInsertInstruction", 3, 1);
    self.Array() = A({I(1), I(2), I(3)});
    // The argument local and the target hold the same array when the instruction starts. Inserting
    // [1, 2, 3] at index 1 must put all three old elements after the first one.
    EXPECT_EQ(self.Run({self.Array(), TCVNValue(), I(1)}), "ok");
    EXPECT_TRUE(SameValue(self.Array(), A({I(1), I(1), I(2), I(3), I(2), I(3)}))) << Describe(self.Array());
}

TEST(CVNBuiltinValue, InPlaceThroughAnElementTarget)
{
    // The target is element 1 of the outer array. Deleting two elements from index 1 turns [1, 2,
    // 3, 4] into [1, 4], and the neighbour [1] must stay as it is.
    TInPlace remove("TCVNDeleteThreeArgumentInstruction", 3, 0, 1);
    remove.Array() = A({A({I(1)}), A({I(1), I(2), I(3), I(4)})});
    EXPECT_EQ(remove.Run({TCVNValue(), I(1), I(2)}), "ok");
    EXPECT_TRUE(SameValue(remove.Array(), A({A({I(1)}), A({I(1), I(4)})}))) << Describe(remove.Array());

    // Here the target is argument 1 and the element is 0, so 9 goes to the front of the first
    // inner array only.
    TInPlace insert("TCVNInsertInstruction", 3, 1, 0);
    insert.Array() = A({A({I(1)}), A({I(2)})});
    EXPECT_EQ(insert.Run({I(9), TCVNValue(), I(0)}), "ok");
    EXPECT_TRUE(SameValue(insert.Array(), A({A({I(9), I(1)}), A({I(2)})}))) << Describe(insert.Array());

    // An element index outside the array: the target's error, nothing changed.
    TInPlace outside("TCVNDeleteInstruction", 2, 0, 5);
    outside.Array() = A({A({I(1)})});
    // The message names 5, the element index, and not the delete index 0: the call fails while
    // reaching the inner array.
    EXPECT_EQ(outside.Run({TCVNValue(), I(0)}), "E Index out of bounds (5)");
    EXPECT_TRUE(SameValue(outside.Array(), A({A({I(1)})})));
}

TEST(CVNBuiltinValue, VarClearAndTheValueTests)
{
    TInPlace clear("TCVNVarClearInstruction", 1, 0);
    // One instruction runs for all three values. The last is undefined already, and clearing it
    // again is no error.
    for (const TCVNValue& value : {S(u"text"), A({I(1)}), TCVNValue()}) {
        clear.Array() = value;
        EXPECT_EQ(clear.Run({}), "ok");
        EXPECT_TRUE(clear.Array().IsUndefined());
    }
    TBuiltinRunner runner;
    const TCVNValue undefined;
    // Row i belongs to expected[i] below, so the two tables must keep the same length and order.
    const std::vector<std::pair<const char*, std::vector<TCVNValue>>> calls = {
        {"TCVNDefinedInstruction", {undefined}},   {"TCVNVarNullInstruction", {undefined}},
        {"TCVNVarTypeInstruction", {undefined}},   {"TCVNVarTypeInstruction", {I(5)}},
        {"TCVNVarTypeInstruction", {S(u"")}},      {"TCVNDefinedInstruction", {S(u"")}},
        {"TCVNAssignedInstruction", {undefined}},  {"TCVNAssignedInstruction", {A({})}},
        {"TCVNAssignedInstruction", {S(u"")}},     {"TCVNAssignedInstruction", {TCVNValue(TCVNInstance{})}},
        {"TCVNAssignedInstruction", {I(0)}},       {"TCVNAssignedInstruction", {TCVNValue::ExtInstance(0)}},
        {"TCVNPropExistsInstruction", {S(u"n"), undefined}},
    };
    // Assigned is False for an empty array, a default instance and external instance 0, yet True
    // for an undefined value, an empty string and the Integer 0. PropExists answers True even for
    // an undefined second argument.
    const char* const expected[] = {"B 0", "B 1", "I 0", "I 10", "I 13", "B 1", "B 1",
                                    "B 0", "B 1", "B 0", "B 1", "B 0", "B 1"};
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(OutcomeText(runner.Run(calls[i].first, calls[i].second)), expected[i]) << calls[i].first << " " << i;

    // CreateObject holds no native object: Assigned says False.
    const Expect object = runner.Run("TCVNCreateObjectInstruction", {S(u"x")});
    // Stops the test on failure, because the lines below use the value.
    ASSERT_TRUE(object.IsOk);
    EXPECT_EQ(object.Value.GetType(), evtExtInstance);
    EXPECT_EQ(OutcomeText(runner.Run("TCVNAssignedInstruction", {object.Value})), "B 0");
    const Expect activeX = runner.Run("TCVNCreateActiveXObjectInstruction", {S(u"x")});
    EXPECT_TRUE(activeX.IsOk && activeX.Value.GetType() == evtExtInstance && activeX.Value.IsNil());
}

TEST(CVNBuiltinValue, CreateArrayAndCreateMethod)
{
    TBuiltinRunner runner;
    // No arguments give an empty array, not an undefined value.
    const Expect none = runner.Run("TCVNCreateArrayInstruction", {});
    EXPECT_TRUE(none.IsOk && SameValue(none.Value, A({})));
    const Expect mixed = runner.Run("TCVNCreateArrayInstruction", {I(1), S(u"ab"), TCVNValue(2.5)});
    EXPECT_TRUE(mixed.IsOk && SameValue(mixed.Value, A({I(1), S(u"ab"), TCVNValue(2.5)})));

    // A target that holds an array gets one of its own: the former array's other holders keep it.
    const TCVNInstruction& create = runner.Instruction("TCVNCreateArrayInstruction", 1);
    // The result local is filled before the instruction runs, so the call has to replace an array
    // that former, copied next, also holds.
    runner.Context.Local(TBuiltinRunner::ResultSlot) = A({I(5), I(6)});
    const TCVNValue former = runner.Context.Local(TBuiltinRunner::ResultSlot);
    runner.Context.Local(TBuiltinRunner::FirstArgumentSlot) = I(7);
    create.Execute(runner.Context);
    EXPECT_TRUE(SameValue(runner.Context.Local(TBuiltinRunner::ResultSlot), A({I(7)})));
    EXPECT_TRUE(SameValue(former, A({I(5), I(6)})));

    const TCVNInstance instance{3, 4};
    const Expect method = runner.Run("TCVNCreateMethodInstruction", {TCVNValue(instance), TCVNValue(FakeMethod())});
    ASSERT_TRUE(method.IsOk);
    // The result binds the routine of the method argument to the instance passed first.
    EXPECT_EQ(method.Value.GetAsMethod(), TCVNMethod::ForInstance(FakeRoutine(9), instance));
    EXPECT_EQ(OutcomeText(runner.Run("TCVNCreateMethodInstruction", {I(1), TCVNValue(FakeMethod())})),
              "E Value conversion error");
    // Both arguments are unfit here. The error is the one for the undefined first argument, not
    // the conversion error that the Integer second argument causes in the next check.
    EXPECT_EQ(OutcomeText(runner.Run("TCVNCreateMethodInstruction", {TCVNValue(), I(1)})), "E Value is undefined");
    EXPECT_EQ(OutcomeText(runner.Run("TCVNCreateMethodInstruction", {TCVNValue(instance), I(1)})),
              "E Value conversion error");
}

} // namespace

} // namespace builtinvaluetest
