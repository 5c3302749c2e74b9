// Runners of the operator tests: one binary, unary or transform class, picked from the tables, run on values in
// Local slots of a test context; and a reference instruction that records when it is evaluated.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/vm/vmsites.h"
#include "tests/vm/vmtesthelpers.h"

namespace vmtest {

// The Local slots of the runners: the target, the left operand (or a transform's amount), the right operand.
constexpr int32_t OpTarget = 1, OpLeft = 2, OpRight = 3;

inline const TCVNInstructionClass& Known(const TCVNInstructionClass* AClass)
{
    if (!AClass)
        throw std::logic_error("no class at this table position");
    return *AClass;
}

// Runs AInstruction in AContext; on an error, checks that the target kept its value and that the instruction had
// made itself current (every error of these families comes after the nested instructions), then passes it on.
inline TCVNValue RunChecked(TTestContext& AContext, const TCVNInstruction& AInstruction, const TCVNValue& ATarget)
{
    try {
        AInstruction.Execute(AContext);
    } catch (const Exception&) {
        EXPECT_TRUE(SameValue(AContext.Local(OpTarget), ATarget)) << "the target changed before the error";
        EXPECT_EQ(AContext.FInstruction, &AInstruction);
        throw;
    }
    return AContext.Local(OpTarget);
}

// Left op Right into a target that held ATarget, with the (operation, type) class for Local locations.
inline TCVNValue RunBinary(uint8_t AOperation, uint8_t AType, const TCVNValue& ALeft, const TCVNValue& ARight,
                           const TCVNValue& ATarget = TCVNValue())
{
    TTestContext context;
    TExprSite node;
    node.ResultIndex = OpTarget;
    node.Own(orLeft, OperandSite(OpLeft, ioLocal));
    node.Own(orRight, OperandSite(OpRight, ioLocal));
    const TCVNInstructionPtr instruction =
        Known(InstructionTables->GetBinaryInstruction(AOperation, AType, ioLocal, ioLocal, ioLocal)).Create(&node);
    context.Local(OpLeft) = ALeft;
    context.Local(OpRight) = ARight;
    context.Local(OpTarget) = ATarget;
    return RunChecked(context, *instruction, ATarget);
}

// One binary case: Left op Right into a target that held a String, and the value or error expected.
struct TBinaryCase {
    const char* Name;
    uint8_t Operation;
    uint8_t Type;
    TCVNValue Left, Right;
    Expect Outcome;
};

inline void RunBinaryCases(std::initializer_list<TBinaryCase> ACases)
{
    for (const TBinaryCase& c : ACases) {
        SCOPED_TRACE(c.Name);
        CheckOutcome([&] { return RunBinary(c.Operation, c.Type, c.Left, c.Right, TCVNValue(u"old")); }, c.Outcome);
    }
}

// Builds the binary class for the given locations over an expression site, with Local operand and target slots.
struct TBinaryFixture {
    TBinaryFixture(uint8_t AOperation, uint8_t AType, int32_t ATarget, int32_t ALeft, int32_t ARight)
    {
        Node.ResultIndex = ATarget;
        Node.Own(orLeft, OperandSite(ALeft, ioLocal));
        Node.Own(orRight, OperandSite(ARight, ioLocal));
        Instruction =
            Known(InstructionTables->GetBinaryInstruction(AOperation, AType, ioLocal, ioLocal, ioLocal)).Create(&Node);
    }
    TTestContext Context;
    TExprSite Node;
    TCVNInstructionPtr Instruction;
};

inline TCVNValue RunUnary(uint8_t AOperation, uint8_t AType, const TCVNValue& AOperand,
                          const TCVNValue& ATarget = TCVNValue())
{
    TTestContext context;
    TExprSite node;
    node.ResultIndex = OpTarget;
    node.Own(orRight, OperandSite(OpRight, ioLocal));
    const TCVNInstructionPtr instruction =
        Known(InstructionTables->GetUnaryInstruction(AOperation, AType, ioLocal, ioLocal)).Create(&node);
    context.Local(OpRight) = AOperand;
    context.Local(OpTarget) = ATarget;
    return RunChecked(context, *instruction, ATarget);
}

// Inc, Dec or SetLength of a Local target holding ATarget, by AAmount when given.
inline TCVNValue RunTransform(uint8_t AOperation, uint8_t AType, const TCVNValue& ATarget,
                              const std::optional<TCVNValue>& AAmount)
{
    TTestContext context;
    TExprSite node;
    node.ResultIndex = OpTarget;
    node.AddArgument(OperandSite(OpTarget, ioLocal));
    if (AAmount)
        node.AddArgument(OperandSite(OpLeft, ioLocal));
    const TCVNInstructionPtr instruction =
        Known(InstructionTables->GetTransformInstruction(AOperation, AType, ioLocal, AAmount ? ioLocal : ioNone))
            .Create(&node);
    if (AAmount)
        context.Local(OpLeft) = *AAmount;
    context.Local(OpTarget) = ATarget;
    return RunChecked(context, *instruction, ATarget);
}

// The events of a test in the order they happened ("target", "left", ...).
using TEventLog = std::vector<std::string>;

// A reference instruction that logs its evaluation and then lets AReference (the real one) evaluate.
class TRecordingReference : public TCVNReferenceInstruction {
public:
    TRecordingReference(TEventLog& ALog, std::string AName, TCVNReferenceInstructionPtr AReference)
        : TCVNReferenceInstruction(nullptr), FLog(ALog), FName(std::move(AName)), FReference(std::move(AReference))
    {
    }
    void Evaluate(TCVNExecutionContextBase& AContext, TCVNValueRef& AValueRef) const override
    {
        FLog.push_back(FName);
        FReference->Evaluate(AContext, AValueRef);
    }

private:
    TEventLog& FLog;
    std::string FName;
    TCVNReferenceInstructionPtr FReference;
};

// An ExprLocal operand whose nested instruction logs ANname and then runs AAction (which usually fills the slot).
inline std::unique_ptr<TExprSite> LoggedOperand(TEventLog& ALog, std::string AName, int32_t AIndex,
                                                    std::function<void(TCVNExecutionContextBase&)> AAction)
{
    auto node = OperandSite(AIndex, ioExpr);
    node->Nested = [&ALog, name = std::move(AName), action = std::move(AAction)](TCVNExecutionContextBase& AContext) {
        ALog.push_back(name);
        action(AContext);
    };
    return node;
}

// The ExprLocal target of every binary family: element 1 of the array in global 5, through a recording reference.
struct TExprTargetFixture {
    TExprTargetFixture(uint8_t AOperation, uint8_t AType)
    {
        Context.Global(5) = TCVNValue(TCVNValueArray{TCVNValue(int64_t(100)), TCVNValue(int64_t(200))});
        Context.Global(6).SetInteger(1);
        Target.MakeReference = [this] {
            return std::make_unique<TRecordingReference>(
                Log, "target",
                InstructionTables->GetElementReferenceInstruction(ioGlobal, ioGlobal)->CreateReference(Element.get()));
        };
        Node = std::make_unique<TExprSite>();
        Node->Operands[orTarget] = &Target;
        Operation = AOperation;
        Type = AType;
    }
    // Creates the ExprLocal/ExprLocal/ExprLocal class once the operands are set.
    void Create()
    {
        Instruction = Known(InstructionTables->GetBinaryInstruction(Operation, Type, ioExpr, ioExpr, ioExpr))
                          .Create(Node.get());
    }
    TCVNValue Element1() { return Context.Global(5).GetAsArray()[1]; }

    TTestContext Context;
    TEventLog Log;
    std::unique_ptr<TExprSite> Element = ElementSite(OperandSite(5, ioGlobal), OperandSite(6, ioGlobal));
    TExprSite Target;
    std::unique_ptr<TExprSite> Node;
    TCVNInstructionPtr Instruction;
    uint8_t Operation = 0, Type = 0;
};

} // namespace vmtest
