// The statements' fast paths: an if option that runs its condition's Integer comparison itself must give the
// comparison's answer, Boolean temporary, error and error position; a frame's activation is found from the frame
// above it once frames no longer record it.
#include <gtest/gtest.h>

#include <limits>

#include "tests/cvntestutil.h"
#include "tests/vm/vmoperators.h"
#include "tests/vm/vmstatementkit.h"
#include "vm/cvnintegertest.h"

using namespace vmtest;

namespace {

// Slot numbers, shared by the local and the Global frame: an operand at ioGlobal is Global(2) or
// Global(3). The three differ, so exchanged operands or a result written over an operand show in
// the checks.
constexpr int32_t Temp = 5, Left = 2, Right = 3;

// An expression node whose instruction was made beforehand: the computed condition of an if option.
class TMadeNode : public TExprSite {
public:
    // Moves Made out, so the node can hand over its instruction once; a second call would answer
    // null. The bool is ignored.
    TCVNInstructionPtr CreateExprInstruction(bool) override { return std::move(Made); }
    TCVNInstructionPtr Made;
};

// Left op Right of AType into local Temp, the operands at the given locations (slots Left and Right).
struct TCompare {
    // Fills in Node completely before Create gets its address. Node is declared ahead of
    // Instruction and so is destroyed after it; when a test moves Instruction elsewhere, the
    // TCompare still has to outlive the program that received it.
    TCompare(uint8_t AOperation, uint8_t AType, TCVNInstructionOperand ALeft, TCVNInstructionOperand ARight,
             TCVNInstructionOperand ATarget = ioLocal)
    {
        Node.ResultIndex = Temp;
        Node.Own(orLeft, OperandSite(Left, ALeft));
        Node.Own(orRight, OperandSite(Right, ARight));
        Instruction = Known(InstructionTables->GetBinaryInstruction(AOperation, AType, ATarget, ALeft, ARight))
                          .Create(&Node);
    }
    TExprSite Node;
    TCVNInstructionPtr Instruction;
};

TCVNValue& Operand(TTestContext& AContext, TCVNInstructionOperand ALocation, int32_t AIndex)
{
    return ALocation == ioGlobal ? AContext.Global(AIndex) : AContext.Local(AIndex);
}

TEST(CVNIfIntegerTest, DescribesOnlyIntegerComparisonsOfSlots)
{
    TCVNIntegerTest test;
    {
        // One operand is Global and the other local, with slots 2, 3 and 5 all different, so a
        // description that mixed up the sides or the target would fail at least one check below.
        TCompare compare(eoLE, itInteger, ioGlobal, ioLocal);
        ASSERT_TRUE(DescribeIntegerTest(*compare.Instruction, test));
        EXPECT_EQ(test.Operation, eoLE);
        EXPECT_TRUE(test.LeftGlobal);
        EXPECT_FALSE(test.RightGlobal);
        EXPECT_EQ(test.LeftIndex, Left);
        EXPECT_EQ(test.RightIndex, Right);
        EXPECT_EQ(test.TargetIndex, Temp);
    }
    struct TOther {
        const char* Name;
        uint8_t Operation, Type;
        TCVNInstructionOperand Left, Right, Target;
    };
    // Each row differs from an accepted Integer comparison of slots in one respect: the type, the
    // operation, the location of an operand or that of the target.
    for (const TOther& other : {TOther{"Double", eoLT, itDouble, ioLocal, ioLocal, ioLocal},
                                TOther{"String", eoEQ, itString, ioLocal, ioLocal, ioLocal},
                                TOther{"not a comparison", eoADD, itInteger, ioLocal, ioLocal, ioLocal},
                                TOther{"a computed operand", eoLT, itInteger, ioExpr, ioLocal, ioLocal},
                                TOther{"a Global target", eoLT, itInteger, ioLocal, ioLocal, ioGlobal}}) {
        SCOPED_TRACE(other.Name);
        TCompare compare(other.Operation, other.Type, other.Left, other.Right, other.Target);
        EXPECT_FALSE(DescribeIntegerTest(*compare.Instruction, test));
    }
}

// Runs each comparison twice, alone in one context and as an if condition in another with the same
// values, and holds the second to the first. No expected answers are written down: six operations,
// four pairs of locations and eight pairs of values make 192 runs, judged by the comparison
// instruction itself.
TEST(CVNIfIntegerTest, AgreesWithTheComparisonInstruction)
{
    constexpr int64_t Min = std::numeric_limits<int64_t>::min(), Max = std::numeric_limits<int64_t>::max();
    // The first four pairs cover less, equal, greater and the two ends of Int64, where comparing
    // by the sign of a difference would overflow. The others hold a Boolean, a String or a Double
    // on one side and so go through the Integer conversion, or its error.
    const std::pair<TCVNValue, TCVNValue> operands[] = {
        {TCVNValue(int64_t(-1)), TCVNValue(int64_t(0))}, {TCVNValue(int64_t(7)), TCVNValue(int64_t(7))},
        {TCVNValue(int64_t(1)), TCVNValue(int64_t(0))},  {TCVNValue(Min), TCVNValue(Max)},
        {TCVNValue(true), TCVNValue(int64_t(1))},        {TCVNValue(u"12"), TCVNValue(int64_t(12))},
        {TCVNValue(1.0), TCVNValue(int64_t(1))},         {TCVNValue(int64_t(1)), TCVNValue(u"x1")},
    };
    const TCVNInstructionOperand locations[] = {ioLocal, ioGlobal};
    for (uint8_t operation : {eoEQ, eoNE, eoLT, eoLE, eoGT, eoGE})
        for (TCVNInstructionOperand left : locations)
            for (TCVNInstructionOperand right : locations)
                for (const auto& [leftValue, rightValue] : operands) {
                    SCOPED_TRACE(testing::Message() << "operation " << int(operation) << " left " << int(left)
                                                    << " right " << int(right) << " values "
                                                    << StringToUTF8(leftValue.GetAsString()) << ", "
                                                    << StringToUTF8(rightValue.GetAsString()));
                    // The comparison alone.
                    TCompare alone(operation, itInteger, left, right);
                    TTestContext reference;
                    Operand(reference, left, Left) = leftValue;
                    Operand(reference, right, Right) = rightValue;
                    std::string expectedError;
                    try {
                        alone.Instruction->Execute(reference);
                    } catch (const Exception& e) {
                        expectedError = StringToUTF8(e.Message());
                    }

                    // The same comparison as the condition of if ... then ... else.
                    TCompare inIf(operation, itInteger, left, right);
                    // Kept as a plain pointer because the instruction moves into conditionNode
                    // next; its address stays the same and identifies it in FInstruction after an
                    // error.
                    const TCVNInstruction* comparison = inIf.Instruction.get();
                    TMadeNode conditionNode;
                    // The slot the condition's answer is read from has to be the one the
                    // comparison writes, its ResultIndex Temp.
                    conditionNode.SourceIndex = Temp;
                    conditionNode.Made = std::move(inIf.Instruction);
                    TProgramKit kit;
                    auto ifInstruction = std::make_unique<TCVNIfInstruction>(kit.Node());
                    ifInstruction->Add(std::make_unique<TCVNIfOptionInstruction>(
                        kit.Node(), InstructionTables->GetReferenceInstruction(ioExpr)->CreateReference(&conditionNode),
                        kit.Say("then")));
                    ifInstruction->Add(std::make_unique<TCVNElseOptionInstruction>(kit.Node(), kit.Say("else")));
                    TTestContext context;
                    Operand(context, left, Left) = leftValue;
                    Operand(context, right, Right) = rightValue;
                    std::string error;
                    try {
                        ifInstruction->Execute(context);
                    } catch (const Exception& e) {
                        error = StringToUTF8(e.Message());
                        EXPECT_EQ(context.FInstruction, comparison) << "the error is reported at the comparison";
                    }
                    EXPECT_EQ(error, expectedError);
                    EXPECT_EQ(context.FBreakSite, nullptr);
                    if (!expectedError.empty()) {
                        EXPECT_TRUE(kit.Log.empty());
                        continue;
                    }
                    const bool expected = reference.Local(Temp).GetAsBoolean();
                    EXPECT_EQ(kit.Log, std::vector<std::string>{expected ? "then" : "else"});
                    // The type is asserted on its own, before the value: the option must leave a
                    // real Boolean in Temp, as the instruction does, even when it makes the
                    // comparison itself.
                    ASSERT_EQ(context.Local(Temp).GetType(), evtBoolean);
                    EXPECT_EQ(context.Local(Temp).GetAsBoolean(), expected);
                }
}

TEST(CVNIfIntegerTest, MarkersOfTheChosenBlockPass)
{
    // for I := 1 to 10 do if I >= G then begin Say(I); Break end else begin Say(I); Continue; Say('never') end,
    // the condition a real Integer comparison of the counter with a Global.
    TProgramKit kit;
    // Slot 2 is both the loop counter and the left operand, so the comparison reads what For
    // stores there; G is Global slot 3.
    TCompare compare(eoGE, itInteger, ioLocal, ioGlobal);
    TMadeNode conditionNode;
    conditionNode.SourceIndex = Temp;
    conditionNode.Made = std::move(compare.Instruction);
    auto ifInstruction = std::make_unique<TCVNIfInstruction>(kit.Node());
    ifInstruction->Add(std::make_unique<TCVNIfOptionInstruction>(
        kit.Node(), InstructionTables->GetReferenceInstruction(ioExpr)->CreateReference(&conditionNode),
        kit.Block(kit.SayLocal("stop ", Left), kit.Break())));
    ifInstruction->Add(std::make_unique<TCVNElseOptionInstruction>(
        kit.Node(), kit.Block(kit.SayLocal("go ", Left), kit.Continue(), kit.Say("never"))));
    auto program = kit.Block(kit.For(true, Left, 1, TProgramKit::Constant(10), std::move(ifInstruction)),
                             kit.Say("after"));
    TTestContext context;
    context.Global(Right).SetInteger(3);
    program->Execute(context);
    // The counters 1 and 2 take the else block, whose Continue skips "never"; 3 >= 3 takes the
    // first block, and its Break ends the loop with the counter still 3.
    EXPECT_EQ(kit.Log, (std::vector<std::string>{"go 1", "go 2", "stop 3", "after"}));
    EXPECT_EQ(context.Local(Left).GetAsInteger(), 3);
    EXPECT_EQ(context.FBreakSite, nullptr);
}

TEST(CVNFrameActivation, IsFoundFromTheFrameAbove)
{
    // Depth 1 active (16 slots); depth 2 pushed, its arguments being computed; depth 3 pushed and active.
    TTestContext context(8, 16);
    TCVNValue* first = context.FActiveFrame;
    const int32_t firstIndex = context.FActiveStackFrameIndex;
    // Pushed but not activated: the current frame moves on while the active one stays first.
    context.PushStackFrame(nullptr, 4, 0);
    const int32_t secondIndex = context.FCurrentStackFrameIndex;
    TCVNValue* second = context.FCurrentFrame;
    context.PushStackFrame(nullptr, 3, 0);
    context.ActivateStackFrame();
    const int32_t thirdIndex = context.FCurrentStackFrameIndex;
    // Starts from -1 so that an output left unset cannot pass for a real index or size.
    const auto activation = [&](int32_t ADepth) {
        int32_t index = -1, size = -1;
        context.GetFrameActivation(ADepth, index, size);
        return std::pair{index, size};
    };
    EXPECT_EQ(activation(1), std::pair(firstIndex, 16));
    // A frame that is pushed but not yet active answers its index with size 0; its 4 slots count
    // only after ActivateStackFrame, as checked further down.
    EXPECT_EQ(activation(2), std::pair(secondIndex, 0));
    EXPECT_EQ(activation(3), std::pair(thirdIndex, 3));

    context.PopStackFrame();
    // Depth 2 was never active, so popping depth 3 makes first active again while second stays the
    // current frame, and the next free index falls back to where depth 3 began.
    EXPECT_EQ(context.FActiveFrame, first);
    EXPECT_EQ(context.FCurrentFrame, second);
    EXPECT_EQ(context.FNextStackFrameIndex, thirdIndex);
    EXPECT_EQ(activation(2), std::pair(secondIndex, 0));
    context.ActivateStackFrame();
    EXPECT_EQ(activation(1), std::pair(firstIndex, 16));
    EXPECT_EQ(activation(2), std::pair(secondIndex, 4));

    context.PopStackFrame();
    EXPECT_EQ(context.FActiveFrame, first);
    EXPECT_EQ(context.FCurrentFrame, first);
    EXPECT_EQ(context.FActiveStackFrameIndex, firstIndex);
    EXPECT_EQ(activation(1), std::pair(firstIndex, 16));
}

} // namespace
