// Runners of the operator tests: one binary, unary or transform class, picked from the tables, run on values in
// Local slots of a test context; and a reference instruction that records when it is evaluated.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/vm/vmfakenodes.h"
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
    } catch (const ECVNExecutionException&) {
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
    TFakeBinaryNode node{TCVNExprOperation(AOperation)};
    node.ResultIndex = OpTarget;
    node.SetLeftExpr(OperandNode(OpLeft, ioLocal));
    node.SetRightExpr(OperandNode(OpRight, ioLocal));
    const TCVNInstructionPtr instruction =
        Known(InstructionTables->GetBinaryInstruction(AOperation, AType, ioLocal, ioLocal, ioLocal)).Create(&node);
    context.Local(OpLeft) = ALeft;
    context.Local(OpRight) = ARight;
    context.Local(OpTarget) = ATarget;
    return RunChecked(context, *instruction, ATarget);
}

inline TCVNValue RunUnary(uint8_t AOperation, uint8_t AType, const TCVNValue& AOperand,
                          const TCVNValue& ATarget = TCVNValue())
{
    TTestContext context;
    TFakeUnaryNode node{TCVNExprOperation(AOperation)};
    node.ResultIndex = OpTarget;
    node.SetRightExpr(OperandNode(OpRight, ioLocal));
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
    TFakeCallNode node;
    node.ResultIndex = OpTarget;
    node.FArgumentExprs->AddExpr(OperandNode(OpTarget, ioLocal));
    if (AAmount)
        node.FArgumentExprs->AddExpr(OperandNode(OpLeft, ioLocal));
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
inline std::unique_ptr<TFakeExprNode> LoggedOperand(TEventLog& ALog, std::string AName, int32_t AIndex,
                                                    std::function<void(TCVNExecutionContextBase&)> AAction)
{
    auto node = OperandNode(AIndex, ioExpr);
    node->Nested = [&ALog, name = std::move(AName), action = std::move(AAction)](TCVNExecutionContextBase& AContext) {
        ALog.push_back(name);
        action(AContext);
    };
    return node;
}

} // namespace vmtest
