// The fake-node kit of the tests that run VM instructions made for the compiler's expression and call nodes:
// nodes whose slots, locations and nested instructions the test sets (the sites kit holds the rest).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "language/syntax/cvndeclnode.h"
#include "language/syntax/cvnexprnode.h"
#include "tests/vm/vmsites.h"

namespace vmtest {

// Slots, locations and instructions of an expression node as the compiler would answer them.
class TFakeExprNode : public TCVNExprNode {
public:
    explicit TFakeExprNode(TCVNNode* AResolver = nullptr) : TCVNExprNode(AResolver) {}

    int32_t GetSourceStackIndex() const override { return SourceIndex; }
    // The result index the test gives, else the node's own rule (an argument: its argument index).
    int32_t GetResultStackIndex() const override
    {
        return ResultIndex >= 0 ? ResultIndex : TCVNExprNode::GetResultStackIndex();
    }
    int32_t GetWriteStackIndex() const override { return WriteIndex; }
    int32_t GetMemberIndex() const override { return MemberIndex; }
    uint8_t GetValueType() const override { return ValueType; }
    TCVNExprNode* GetAssignTarget() const override { return AssignTarget; }
    TCVNInstructionOperand GetReferenceLocation() const override { return ReferenceLocation; }
    TCVNInstructionOperand GetOperandLocation() const override
    {
        return OperandLocation != ioNone ? OperandLocation : TCVNExprNode::GetOperandLocation();
    }
    TCVNInstructionPtr CreateExprInstruction(bool AAsParameter) override
    {
        if (Nested)
            return std::make_unique<TRecordingInstruction>(this, Nested);
        return TCVNExprNode::CreateExprInstruction(AAsParameter);
    }
    TCVNReferenceInstructionPtr CreateReferenceInstruction() override
    {
        return MakeReference ? MakeReference() : TCVNExprNode::CreateReferenceInstruction();
    }
    void Evaluate(TCVNExecutionContextBase*, TCVNValue& AValue) override { AValue = Value; }

    int32_t SourceIndex = -1;
    int32_t ResultIndex = -1;
    int32_t WriteIndex = -1;
    int32_t MemberIndex = -1;
    uint8_t ValueType = itNone;
    TCVNExprNode* AssignTarget = nullptr;
    TCVNInstructionOperand ReferenceLocation = ioNone;
    TCVNInstructionOperand OperandLocation = ioNone;
    // When set, the node's expression instruction runs this (it usually fills the node's temporary slot).
    std::function<void(TCVNExecutionContextBase&)> Nested;
    std::function<TCVNReferenceInstructionPtr()> MakeReference;
    TCVNValue Value;
};

// A literal: its compile-time value, its own slot (write index) and the slot it initializes (result index).
class TFakeConstantNode : public TCVNConstantExprNode {
public:
    explicit TFakeConstantNode(TCVNValue AValue) : TCVNConstantExprNode(nullptr), Value(std::move(AValue)) {}

    int32_t GetResultStackIndex() const override { return ResultIndex; }
    int32_t GetWriteStackIndex() const override { return WriteIndex; }
    void Evaluate(TCVNExecutionContextBase*, TCVNValue& AValue) override { AValue = Value; }

    TCVNValue Value;
    int32_t ResultIndex = -1;
    int32_t WriteIndex = -1;
};

// A reference to a declaration (class, enumeration member, anything) with the slot it initializes.
class TFakeReferenceNode : public TCVNReferenceExprNode {
public:
    explicit TFakeReferenceNode(TCVNDeclarationNode* ADeclaration) : TCVNReferenceExprNode(nullptr)
    {
        FDeclaration = ADeclaration;
    }
    int32_t GetResultStackIndex() const override { return ResultIndex; }

    int32_t ResultIndex = -1;
};

// o.m with the member index the test gives.
class TFakeQualifiedNode : public TCVNQualifiedExprNode {
public:
    TFakeQualifiedNode() : TCVNQualifiedExprNode(nullptr) {}
    int32_t GetMemberIndex() const override { return MemberIndex; }

    int32_t MemberIndex = -1;
};

// An operator or call node whose result slot (ResultIndex; else the node's own rule, so an argument goes to its
// argument index) and assignment target (an ExprLocal result) the test gives.
template <class ANode> class TFakeTargetNode : public ANode {
public:
    template <class... AArgs> explicit TFakeTargetNode(AArgs... AArguments) : ANode(nullptr, AArguments...) {}

    int32_t GetResultStackIndex() const override
    {
        return ResultIndex >= 0 ? ResultIndex : ANode::GetResultStackIndex();
    }
    TCVNExprNode* GetAssignTarget() const override { return AssignTarget; }
    uint8_t GetValueType() const override { return ValueType; }

    int32_t ResultIndex = -1;
    TCVNExprNode* AssignTarget = nullptr;
    uint8_t ValueType = itNone;
};

using TFakeUnaryNode = TFakeTargetNode<TCVNUnaryExprNode>;
using TFakeBinaryNode = TFakeTargetNode<TCVNBinaryExprNode>;
// Inc, Dec or SetLength: the call's target is given like an operator's; its second argument is the by-operand.
using TFakeCallNode = TFakeTargetNode<TCVNRoutineReferenceNode>;

// A node with a slot at a location: the source of a store, an operand of a reference, or (with ioExpr) one whose
// nested instruction writes AValue into its temporary slot AIndex.
inline std::unique_ptr<TFakeExprNode> OperandNode(int32_t AIndex, TCVNInstructionOperand ALocation,
                                                  TCVNValue AValue = TCVNValue())
{
    auto node = std::make_unique<TFakeExprNode>();
    node->SourceIndex = AIndex;
    node->ReferenceLocation = ALocation;
    node->OperandLocation = ALocation;
    if (ALocation == ioExpr)
        node->Nested = [AIndex, value = std::move(AValue)](TCVNExecutionContextBase& AContext) {
            AContext.FActiveFrame[AIndex] = value;
        };
    return node;
}

// The names of the steps a test's instructions ran, in order.
using TLog = std::vector<std::string>;

// A step that a fake node's nested instruction runs.
using TAction = std::function<void(TCVNExecutionContextBase&)>;

// A call of ADeclaration whose written arguments run AArguments (each stores into the frame being built).
inline std::unique_ptr<TFakeCallNode> CallNode(TCVNDeclarationNode* ADeclaration, std::vector<TAction> AArguments)
{
    auto node = std::make_unique<TFakeCallNode>();
    node->FDeclaration = ADeclaration;
    for (TAction& argument : AArguments) {
        auto expr = std::make_unique<TFakeExprNode>();
        expr->Nested = std::move(argument);
        node->FArgumentExprs->AddExpr(std::move(expr));
    }
    return node;
}

// An argument that logs AName and writes AValue into slot AIndex of the frame being built.
inline TAction Argument(TLog& ALog, std::string AName, int32_t AIndex, TCVNValue AValue)
{
    return [&ALog, AName, AIndex, AValue](TCVNExecutionContextBase& AContext) {
        ALog.push_back(AName);
        AContext.FCurrentFrame[AIndex] = AValue;
    };
}

// a[i] with the array and the index as operand nodes.
inline std::unique_ptr<TCVNElementExprNode> ElementNode(std::unique_ptr<TCVNExprNode> AArray,
                                                        std::unique_ptr<TCVNExprNode> AIndex)
{
    auto node = std::make_unique<TCVNElementExprNode>(nullptr);
    node->SetQualifierExpr(std::move(AArray));
    node->FElementExprs->AddExpr(std::move(AIndex));
    return node;
}

} // namespace vmtest
