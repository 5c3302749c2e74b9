// Array-element and string-character reads: index and bounds rules, the conversion of every result type, shared
// array storage, UTF-16 positions, reads into the slot that holds the container, and the order of evaluation of
// target, container and index.
#include <gtest/gtest.h>

#include "tests/vm/vmoperators.h"
#include "tests/vm/vmtesthelpers.h"

using namespace vmtest;

namespace {

using vmtest::Int;
// An empty list gives an empty Array, not an undefined value.
TCVNValue Array(std::initializer_list<TCVNValue> AElements) { return TCVNValue(TCVNValueArray(AElements)); }

// Reads AContainer[AIndex] as AType (Local target, container and index) into a target that held ATarget.
TCVNValue RunElement(uint8_t AType, uint8_t AContainerType, const TCVNValue& AContainer, const TCVNValue& AIndex,
                     const TCVNValue& ATarget = TCVNValue(u"old"))
{
    TTestContext context;
    TExprSite node;
    // A Local target is named by its slot number alone. Only a target that has to be computed is
    // given to the node as an operand site, as the tests with an ioExpr target do.
    node.ResultIndex = OpTarget;
    node.OwnArray(OperandSite(OpLeft, ioLocal));
    node.Own(orIndex, OperandSite(OpRight, ioLocal));
    // The table is asked with the result type, the target's location, the container's type, and
    // the locations of container and index, in this order. The container's type separates an array
    // element from a character of a String.
    const TCVNInstructionPtr instruction =
        Known(InstructionTables->GetElementInstruction(AType, ioLocal, AContainerType, ioLocal, ioLocal))
            .Create(&node);
    context.Local(OpLeft) = AContainer;
    context.Local(OpRight) = AIndex;
    // RunChecked gets this same value as well, so the slot's content and the argument must stay
    // alike.
    context.Local(OpTarget) = ATarget;
    return RunChecked(context, *instruction, ATarget);
}

// One row of a read table. The container type is missing here on purpose of the layout: it holds
// for a whole table and is passed to RunReadCases, while Type is the result type of the single
// read.
struct TReadCase {
    const char* Name;
    uint8_t Type;
    TCVNValue Container;
    TCVNValue Index;
    Expect Outcome;
};

void RunReadCases(uint8_t AContainerType, std::initializer_list<TReadCase> ACases)
{
    for (const TReadCase& c : ACases) {
        SCOPED_TRACE(c.Name);
        // The read runs inside the lambda, so an error it raises arises within CheckOutcome and
        // can be compared with the expected one.
        CheckOutcome([&] { return RunElement(c.Type, AContainerType, c.Container, c.Index); }, c.Outcome);
    }
}

// The index is passed as text because the message quotes it in full, also where it does not fit 32
// bits. It is the index after its conversion.
Expect Bounds(const char16_t* AIndex) { return Error(String(u"Index out of bounds (") + AIndex + u")"); }

// Array elements count from 0. The index is converted as any Integer is: the text '2' gives 2, a
// Char its code and True gives 1, while a Double is refused even when it is whole.
TEST(CVNElementRead, IndexAndBounds)
{
    // The elements differ from their indexes, so a read that returned the index or a neighbour
    // would show.
    const TCVNValue three = Array({Int(10), Int(11), Int(12)});
    // The two large indexes would be 1 and 0 if cut to 32 bits and would silently read 11 and 10.
    // They must be reported with their full value instead.
    RunReadCases(itArray, {
        {"first", itInteger, three, Int(0), Ok(Int(10))},
        {"last", itInteger, three, Int(2), Ok(Int(12))},
        {"index as text", itInteger, three, TCVNValue(u"2"), Ok(Int(12))},
        {"index as Char", itInteger, three, TCVNValue(char16_t(2)), Ok(Int(12))},
        {"index as Boolean", itInteger, three, TCVNValue(true), Ok(Int(11))},
        {"index as Double", itInteger, three, TCVNValue(1.0), Conv()},
        {"Undefined index", itInteger, three, TCVNValue(), Undef()},
        {"index as an instance", itInteger, three, TCVNValue(TCVNInstance{1, 1}), Conv()},
        {"minus one", itInteger, three, Int(-1), Bounds(u"-1")},
        {"the length", itInteger, three, Int(3), Bounds(u"3")},
        // All 64 bits of the index count.
        {"2^32 + 1", itInteger, three, Int(4294967297), Bounds(u"4294967297")},
        {"2^32", itInteger, three, Int(4294967296), Bounds(u"4294967296")},
        {"empty array", itInteger, Array({}), Int(0), Bounds(u"0")},
        // The operand is never converted: anything but an Array is out of bounds.
        {"Undefined operand", itInteger, TCVNValue(), Int(0), Bounds(u"0")},
        {"String operand", itString, TCVNValue(u"abc"), Int(0), Bounds(u"0")},
        {"Integer operand", itVariant, Int(5), Int(0), Bounds(u"0")},
        // The index is converted before the operand is looked at.
        {"bad index and bad operand", itInteger, TCVNValue(), TCVNValue(2.5), Conv()},
    });
}

// Every element sits alone at index 0, so the index cannot fail and each outcome comes from
// converting the element to the result type.
TEST(CVNElementRead, EveryResultTypeConvertsTheElement)
{
    const TCVNValue instance(TCVNInstance{3, 7});
    const TCVNValue nilInstance(TCVNInstance{});
    const TCVNValue method(FakeMethod());
    const TCVNValue routine(FakeRoutine(4));
    const TCVNValue classValue(FakeClass(2));
    const TCVNValue extInstance = TCVNValue::ExtInstance(0x77);
    const TCVNValue extClass = TCVNValue::ExtClass(0x88);
    const TCVNValue extMethod = TCVNValue::ExtMethod(FakeExtMethod());
    // Nested in another array, this one serves for its text form '[1, 2]' and for reads that hand
    // on the array itself.
    const TCVNValue inner = Array({Int(1), Int(2)});
    const auto one = [](const TCVNValue& AElement) { return Array({AElement}); };
    // Text that is no number counts 0 rather than raising: 'x' as an Integer, '2,5' as a Double,
    // since only the point separates decimals. A Char takes the low 16 bits of an Integer, so
    // 65601 (0x10041) gives 'A', but one-character text is no Char. An undefined element raises
    // for a typed read, while a Variant read passes it on.
    RunReadCases(itArray, {
        {"Integer of Integer", itInteger, one(Int(-5)), Int(0), Ok(Int(-5))},
        {"Integer of Double", itInteger, one(TCVNValue(2.5)), Int(0), Conv()},
        {"Integer of text", itInteger, one(TCVNValue(u"12")), Int(0), Ok(Int(12))},
        {"Integer of hexadecimal text", itInteger, one(TCVNValue(u"$1F")), Int(0), Ok(Int(31))},
        {"Integer of a letter", itInteger, one(TCVNValue(u"x")), Int(0), Ok(Int(0))},
        {"Integer of True", itInteger, one(TCVNValue(true)), Int(0), Ok(Int(1))},
        {"Integer of Char", itInteger, one(TCVNValue(u'A')), Int(0), Ok(Int(65))},
        {"Integer of Undefined", itInteger, one(TCVNValue()), Int(0), Undef()},
        {"Double of Integer", itDouble, one(Int(2)), Int(0), Ok(TCVNValue(2.0))},
        {"Double of text", itDouble, one(TCVNValue(u"2.5")), Int(0), Ok(TCVNValue(2.5))},
        {"Double of comma text", itDouble, one(TCVNValue(u"2,5")), Int(0), Ok(TCVNValue(0.0))},
        {"Double of Boolean", itDouble, one(TCVNValue(true)), Int(0), Conv()},
        {"Double of Char", itDouble, one(TCVNValue(u'1')), Int(0), Conv()},
        {"String of True", itString, one(TCVNValue(true)), Int(0), Ok(TCVNValue(u"True"))},
        {"String of Integer", itString, one(Int(42)), Int(0), Ok(TCVNValue(u"42"))},
        {"String of Double", itString, one(TCVNValue(2.5)), Int(0), Ok(TCVNValue(u"2.5"))},
        {"String of Char", itString, one(TCVNValue(u'q')), Int(0), Ok(TCVNValue(u"q"))},
        {"String of Array", itString, one(inner), Int(0), Ok(TCVNValue(u"[1, 2]"))},
        {"String of Undefined", itString, one(TCVNValue()), Int(0), Undef()},
        {"String of instance", itString, one(instance), Int(0), Conv()},
        {"Char of 65", itChar, one(Int(65)), Int(0), Ok(TCVNValue(u'A'))},
        {"Char of 65601", itChar, one(Int(65601)), Int(0), Ok(TCVNValue(u'A'))},
        {"Char of one-character text", itChar, one(TCVNValue(u"A")), Int(0), Conv()},
        {"Boolean of TRUE", itBoolean, one(TCVNValue(u"TRUE")), Int(0), Ok(TCVNValue(true))},
        {"Boolean of another word", itBoolean, one(TCVNValue(u"yes")), Int(0), Ok(TCVNValue(false))},
        {"Boolean of Integer", itBoolean, one(Int(-3)), Int(0), Ok(TCVNValue(true))},
        {"Boolean of Double", itBoolean, one(TCVNValue(1.0)), Int(0), Conv()},
        {"Array of Array", itArray, one(inner), Int(0), Ok(inner)},
        {"Array of empty array", itArray, one(Array({})), Int(0), Ok(Array({}))},
        {"Array of Integer", itArray, one(Int(1)), Int(0), Conv()},
        {"Instance of nil instance", itInstance, one(nilInstance), Int(0), Ok(nilInstance)},
        {"Instance of instance", itInstance, one(instance), Int(0), Ok(instance)},
        {"Instance of Integer", itInstance, one(Int(1)), Int(0), Conv()},
        {"ExtInstance", itExtInstance, one(extInstance), Int(0), Ok(extInstance)},
        {"ExtInstance of instance", itExtInstance, one(instance), Int(0), Conv()},
        {"Class", itClass, one(classValue), Int(0), Ok(classValue)},
        {"Class of Undefined", itClass, one(TCVNValue()), Int(0), Undef()},
        {"ExtClass", itExtClass, one(extClass), Int(0), Ok(extClass)},
        {"ExtClass of Class", itExtClass, one(classValue), Int(0), Conv()},
        {"Method", itMethod, one(method), Int(0), Ok(method)},
        {"Method of Routine", itMethod, one(routine), Int(0), Conv()},
        {"ExtMethod", itExtMethod, one(extMethod), Int(0), Ok(extMethod)},
        {"ExtMethod of Method", itExtMethod, one(method), Int(0), Conv()},
        {"Routine", itRoutine, one(routine), Int(0), Ok(routine)},
        {"Routine of Method", itRoutine, one(method), Int(0), Conv()},
        // The Variant read copies the whole value; only a Char becomes a one-character String.
        {"Variant of Char", itVariant, one(TCVNValue(u'c')), Int(0), Ok(TCVNValue(u"c"))},
        {"Variant of Boolean", itVariant, one(TCVNValue(false)), Int(0), Ok(TCVNValue(false))},
        {"Variant of Double", itVariant, one(TCVNValue(0.25)), Int(0), Ok(TCVNValue(0.25))},
        {"Variant of instance", itVariant, one(instance), Int(0), Ok(instance)},
        {"Variant of method", itVariant, one(method), Int(0), Ok(method)},
        {"Variant of array", itVariant, one(inner), Int(0), Ok(inner)},
        {"Variant of Undefined", itVariant, one(TCVNValue()), Int(0), Ok(TCVNValue())},
    });
}

TEST(CVNElementRead, ArrayAndVariantReadsShareTheElementsStorage)
{
    // The Variant read copies the element's value and the Array read converts it; both must end in
    // the same shared storage.
    for (const uint8_t type : {uint8_t(itArray), uint8_t(itVariant)}) {
        SCOPED_TRACE(int(type));
        TCVNValue source = Array({Array({Int(1), Int(2)})});
        TCVNValue target = RunElement(type, itArray, source, Int(0), Int(9));
        // Written through the value that was read, not through the source.
        target.SetArrayValue(1, Int(20));
        // The source sees 20 in place of 2, as the inner array has two holders now. Had the read
        // made a deep copy, the source would still hold 2.
        EXPECT_EQ(source.GetAsArray()[0].GetAsArray()[1].GetAsInteger(), 20);
    }
}

// Characters count from 1, unlike array elements, so position 0 is out of bounds and the length
// itself is valid. The result can be a Char or a String of one unit.
TEST(CVNStringCharacterRead, PositionsAndBounds)
{
    const TCVNValue abc(u"abc");
    // U+1F600 is the surrogate pair D83D DE00.
    const TCVNValue smile(u"x\U0001F600");
    // Positions are those of UTF-16 units: 'x' followed by U+1F600 has three, and a read at 2 or 3
    // returns half of the pair alone. As with arrays, the operand is not converted, so even a
    // Char, which has a text form elsewhere, gives an error about bounds.
    RunReadCases(itString, {
        {"first as Char", itChar, abc, Int(1), Ok(TCVNValue(u'a'))},
        {"second as String", itString, abc, Int(2), Ok(TCVNValue(u"b"))},
        {"one character", itChar, TCVNValue(u"z"), Int(1), Ok(TCVNValue(u'z'))},
        {"high surrogate", itChar, smile, Int(2), Ok(TCVNValue(char16_t(0xD83D)))},
        {"low surrogate", itString, smile, Int(3), Ok(TCVNValue(std::u16string_view(u"\xDE00")))},
        {"index as Char", itChar, abc, TCVNValue(char16_t(2)), Ok(TCVNValue(u'b'))},
        {"index as text", itChar, abc, TCVNValue(u"3"), Ok(TCVNValue(u'c'))},
        {"index as Double", itChar, abc, TCVNValue(2.0), Conv()},
        {"Undefined index", itString, abc, TCVNValue(), Undef()},
        {"position 0", itChar, abc, Int(0), Bounds(u"0")},
        {"past the end", itChar, abc, Int(4), Bounds(u"4")},
        {"empty string", itString, TCVNValue(u""), Int(1), Bounds(u"1")},
        {"2^32 + 1", itChar, abc, Int(4294967297), Bounds(u"4294967297")},
        {"Char operand", itChar, TCVNValue(u'a'), Int(1), Bounds(u"1")},
        {"Integer operand", itString, Int(7), Int(1), Bounds(u"1")},
        {"Undefined operand", itChar, TCVNValue(), Int(1), Bounds(u"1")},
        {"array operand", itString, Array({TCVNValue(u"a")}), Int(1), Bounds(u"1")},
    });
}

// The container operand and the target are one slot: the value is taken before the target is written, also when
// the target holds the only reference to the container.
TEST(CVNElementRead, ReadIntoTheSlotThatHoldsTheContainer)
{
    // Container and index go in, and Expected is what the container's own slot must hold
    // afterwards.
    struct Case {
        const char* Name;
        uint8_t Type, ContainerType;
        TCVNValue Container;
        int64_t Index;
        TCVNValue Expected;
    };
    // The nested array and the texts are the delicate rows. Releasing the container also releases
    // its elements, so the element has to have a holder of its own before the slot lets go of the
    // container.
    const Case cases[] = {
        {"array of arrays", itArray, itArray, Array({Array({Int(1), TCVNValue(u"x")}), Int(2)}), 0,
         Array({Int(1), TCVNValue(u"x")})},
        {"array of strings", itString, itArray, Array({TCVNValue(u"only")}), 0, TCVNValue(u"only")},
        {"Variant", itVariant, itArray, Array({Int(1), TCVNValue(u"v")}), 1, TCVNValue(u"v")},
        {"converted", itString, itArray, Array({Int(77)}), 0, TCVNValue(u"77")},
        {"character as String", itString, itString, TCVNValue(u"pq"), 1, TCVNValue(u"p")},
        {"character as Char", itChar, itString, TCVNValue(u"pq"), 2, TCVNValue(u'q')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestContext context;
        TExprSite node;
        // The target gets the slot number of the container operand, which makes the two one slot.
        node.ResultIndex = OpLeft;
        node.OwnArray(OperandSite(OpLeft, ioLocal));
        node.Own(orIndex, OperandSite(OpRight, ioLocal));
        const auto instruction =
            Known(InstructionTables->GetElementInstruction(c.Type, ioLocal, c.ContainerType, ioLocal, ioLocal))
                .Create(&node);
        // A copy the slot shares nothing with: the slot is the only holder.
        context.Local(OpLeft) = c.ContainerType == itArray ? TCVNValue(TCVNValueArray(c.Container.GetAsArray()))
                                                           : TCVNValue(String(c.Container.GetStringValue()));
        context.Local(OpRight) = Int(c.Index);
        instruction->Execute(context);
        EXPECT_TRUE(SameValue(context.Local(OpLeft), c.Expected)) << Describe(context.Local(OpLeft));
    }
}

// The ExprLocal target, array and index: the target is located first, then the array, then the index instruction
// runs; the read becomes current only after them, and writes last.
TEST(CVNElementRead, EvaluationOrderTargetContainerIndex)
{
    for (const uint8_t containerType : {uint8_t(itArray), uint8_t(itString)}) {
        SCOPED_TRACE(int(containerType));
        // Supplies a target that is itself an array element, reached by a nested instruction that
        // enters 'target' in the log. The element holds 200 until the read writes it.
        TExprTargetFixture fixture(eoADD, itInteger);
        TExprSite node;
        // The target site belongs to the fixture and the node only gets its address; the container
        // and index sites are handed over to the node.
        node.Operands[orTarget] = &fixture.Target;
        // Null until the instruction has been made. The operand bodies capture the variable by
        // reference, so they see the value it has when they run.
        const TCVNInstruction* read = nullptr;
        node.OwnArray(LoggedOperand(fixture.Log, "array", 8, [&](TCVNExecutionContextBase& AContext) {
            EXPECT_NE(AContext.FInstruction, read);
            // Slot 8 is filled only when the nested array instruction runs. A read that fetched
            // its container any earlier would not find this value.
            AContext.FActiveFrame[8] =
                containerType == itArray ? Array({Int(5), TCVNValue(u"7")}) : TCVNValue(u"a7");
        }));
        node.Own(orIndex, LoggedOperand(fixture.Log, "index", 9, [&](TCVNExecutionContextBase& AContext) {
            // A call in the index: the read is not current yet, and the target is not written yet.
            EXPECT_NE(AContext.FInstruction, read);
            // The target has been located by now, as the log shows, but must still hold its old
            // content.
            EXPECT_EQ(fixture.Element1().GetAsInteger(), 200);
            // Index 1 of the array and position 2 of the String both lead to the 7, because one
            // counts from 0 and the other from 1.
            AContext.FActiveFrame[9].SetInteger(containerType == itArray ? 1 : 2);
        }));
        // For the array the element is the text '7' and is read as an Integer, so a conversion
        // lies between fetching and writing.
        const uint8_t type = containerType == itArray ? itInteger : itChar;
        const auto instruction =
            Known(InstructionTables->GetElementInstruction(type, ioExpr, containerType, ioExpr, ioExpr)).Create(&node);
        // Has to be set before Execute; otherwise the operand bodies would compare the current
        // instruction with null and their checks would mean nothing.
        read = instruction.get();
        instruction->Execute(fixture.Context);
        EXPECT_EQ(fixture.Log, (TEventLog{"target", "array", "index"}));
        // After the nested instructions the read has made itself the current instruction again.
        EXPECT_EQ(fixture.Context.FInstruction, read);
        EXPECT_TRUE(SameValue(fixture.Element1(), containerType == itArray ? Int(7) : TCVNValue(u'7')));
    }
}

// The nested index instruction empties the array that holds the ExprLocal target: the read reports the target
// instead of writing into storage that was released.
TEST(CVNElementRead, ATargetRemovedByANestedOperandIsReportedNotWritten)
{
    TExprTargetFixture fixture(eoADD, itInteger);
    TExprSite node;
    node.Operands[orTarget] = &fixture.Target;
    node.OwnArray(OperandSite(2, ioLocal));
    // Runs after the target was located and before it is written, which is the only moment at
    // which the location can go stale.
    node.Own(orIndex, LoggedOperand(fixture.Log, "index", 9, [](TCVNExecutionContextBase& AContext) {
        // Drops the array in which the target element lies, so the place found earlier no longer
        // exists.
        AContext.FGlobals[5].Undefine();
        // Index 0 is valid for the source array [1]. The error about index 1 can therefore only
        // concern the target's element, not the element that is read.
        AContext.FActiveFrame[9].SetInteger(0);
    }));
    fixture.Context.Local(2) = Array({Int(1)});
    const auto instruction =
        Known(InstructionTables->GetElementInstruction(itInteger, ioExpr, itArray, ioLocal, ioExpr)).Create(&node);
    ExpectError([&] { instruction->Execute(fixture.Context); }, u"Index out of bounds (1)");
    // The array operand is a plain Local without an instruction of its own, so it leaves no entry
    // between the two.
    EXPECT_EQ(fixture.Log, (TEventLog{"target", "index"}));
}

// Errors leave every target location unchanged, whatever the location.
TEST(CVNElementRead, AFailedReadLeavesTheTargetUnchanged)
{
    for (const uint8_t target : {uint8_t(ioLocal), uint8_t(ioGlobal), uint8_t(ioParam)}) {
        SCOPED_TRACE(int(target));
        TTestContext context;
        context.PushStackFrame(nullptr, 4, 0);
        TExprSite node;
        node.ResultIndex = 1;
        // A parameter is addressed by its location and argument index; for Local and Global
        // targets the slot number set above is enough.
        if (target == ioParam) {
            node.ResultLocation = ioParam;
            node.ArgumentIndex = 1;
        }
        // Both operands are Globals in slots 2 and 3, so they do not meet the target in slot 1,
        // whichever location it has.
        node.OwnArray(OperandSite(2, ioGlobal));
        node.Own(orIndex, OperandSite(3, ioGlobal));
        const auto instruction =
            Known(InstructionTables->GetElementInstruction(itInteger, target, itArray, ioGlobal, ioGlobal))
                .Create(&node);
        // Index and bounds are in order and only the last step fails, since 2.5 does not convert
        // to an Integer. That is the latest point at which the target could already have been
        // touched.
        context.Global(2) = Array({TCVNValue(2.5)});
        context.Global(3) = Int(0);
        // Must pick the same place as the node's target above. It is a reference, so the later
        // checks look at the slot itself.
        TCVNValue& slot =
            target == ioLocal ? context.Local(1) : target == ioGlobal ? context.Global(1) : context.Param(1);
        slot = TCVNValue(u"kept");
        ExpectError([&] { instruction->Execute(context); }, u"Value conversion error");
        EXPECT_TRUE(SameValue(slot, TCVNValue(u"kept")));
        // The same instruction runs again with an element that converts. Only this shows that the
        // slot really is the target; a slot the read never writes would also have stayed
        // unchanged.
        context.Global(2) = Array({Int(4)});
        instruction->Execute(context);
        EXPECT_TRUE(SameValue(slot, Int(4)));
    }
}

// A node that is not a[i] has no element read.
TEST(CVNElementRead, ANodeWithoutOperandsIsAnInternalError)
{
    // Neither an array nor an index operand is attached, only a slot for the result.
    TExprSite node;
    node.ResultIndex = 1;
    try {
        // The table has an entry for this combination, so the refusal must come from Create when
        // it meets the node, before anything is executed.
        InstructionTables->GetElementInstruction(itInteger, ioLocal, itArray, ioLocal, ioLocal)->Create(&node);
        // Reached only when Create returned an instruction; without this line a missing error
        // would let the test pass.
        ADD_FAILURE() << "made without an array operand";
    } catch (const Exception& e) {
        EXPECT_EQ(UTF8(e.Message()), "Internal error: unknown instruction encountered");
    }
}

} // namespace
