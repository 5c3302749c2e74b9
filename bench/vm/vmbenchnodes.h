// The hand-built expression nodes of the virtual machine's speed kernels: nodes whose slots and locations the kernel
// gives, so that instructions taken from the tables are made for them without compiling source, and a context with
// globals and a frame ready to run the kernels.
#pragma once

#include <cstdint>
#include <memory>

#include "language/syntax/cvndeclnode.h"
#include "language/syntax/cvnexprnode.h"
#include "vm/cvnexeccontext.h"
#include "vm/cvninstrtables.h"

namespace vmbench {

// An operand: the slot it is read from (source index) or written to (result index; else the node's own rule, so an
// argument goes to its argument index), at the location the kernel gives.
class TSlotNode : public TCVNExprNode {
public:
    TSlotNode() : TCVNExprNode(nullptr) {}

    int32_t GetSourceStackIndex() const override { return SourceIndex; }
    int32_t GetResultStackIndex() const override
    {
        return ResultIndex >= 0 ? ResultIndex : TCVNExprNode::GetResultStackIndex();
    }
    int32_t GetWriteStackIndex() const override { return -1; }
    int32_t GetMemberIndex() const override { return -1; }
    uint8_t GetValueType() const override { return ValueType; }
    TCVNExprNode* GetAssignTarget() const override { return nullptr; }
    TCVNInstructionOperand GetReferenceLocation() const override { return ReferenceLocation; }
    TCVNInstructionOperand GetOperandLocation() const override
    {
        return OperandLocation != ioNone ? OperandLocation : TCVNExprNode::GetOperandLocation();
    }
    // No operand has a value when the program is built.
    void Evaluate(TCVNExecutionContextBase*, TCVNValue& AValue) override { AValue = TCVNValue(); }

    int32_t SourceIndex = -1;
    int32_t ResultIndex = -1;
    uint8_t ValueType = itNone;
    TCVNInstructionOperand ReferenceLocation = ioNone;
    TCVNInstructionOperand OperandLocation = ioNone;
};

// An operator or call node whose result slot the kernel gives (else the node's own rule, as for an operand).
template <class ANode> class TTargetNode : public ANode {
public:
    template <class... AArgs> explicit TTargetNode(AArgs... AArguments) : ANode(nullptr, AArguments...) {}

    int32_t GetResultStackIndex() const override
    {
        return ResultIndex >= 0 ? ResultIndex : ANode::GetResultStackIndex();
    }
    TCVNExprNode* GetAssignTarget() const override { return nullptr; }
    uint8_t GetValueType() const override { return itNone; }

    int32_t ResultIndex = -1;
};

using TBinaryNode = TTargetNode<TCVNBinaryExprNode>;
using TCallNode = TTargetNode<TCVNRoutineReferenceNode>;

// A node reading slot AIndex at ALocation.
inline std::unique_ptr<TSlotNode> SlotNode(int32_t AIndex, TCVNInstructionOperand ALocation)
{
    auto node = std::make_unique<TSlotNode>();
    node->SourceIndex = AIndex;
    node->ReferenceLocation = ALocation;
    node->OperandLocation = ALocation;
    return node;
}

// A context with AGlobals global slots (slot 0 the exception slot) and an active frame of ALocals slots.
class TBenchContext : public TCVNExecutionContextBase {
public:
    TBenchContext(int32_t AGlobals, int32_t ALocals) : TCVNExecutionContextBase(CVNDefaultMaxStackDepth)
    {
        Setup(nullptr);
        ResetStack(AGlobals);
        PushStackFrame(nullptr, ALocals, 0);
        ActivateStackFrame();
    }
    TCVNValue& Local(int32_t AIndex) { return FActiveFrame[AIndex]; }
    TCVNValue& Global(int32_t AIndex) { return FGlobals[AIndex]; }
};

} // namespace vmbench
