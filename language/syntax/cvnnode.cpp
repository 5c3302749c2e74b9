// Expression lists, the expression node base's location rules and evaluation, reference binding and the operator
// nodes' moves past their operators (their instructions are selected in cvnexprcode.cpp).
#include "language/syntax/cvnnode.h"

#include "foundation/cvnexception.h"
#include "language/syntax/cvndeclnode.h"
#include "language/syntax/cvnexprnode.h"
#include "language/syntax/cvnnodebuilder.h"
#include "vm/cvninstrtables.h"

// ---- Expression lists ---------------------------------------------------------------------------------------------

int32_t TCVNExprNodes::AddExpr(TCVNExprNodePtr AExpr)
{
    // The upper node is set before the move because AExpr is empty afterwards. AExpr is
    // dereferenced without a test, so it must not be null.
    AExpr->FUpper = this;
    return Add(std::move(AExpr));
}

// ---- Expression locations -------------------------------------------------------------------------------------------

bool TCVNExprNode::NeedsTemporary() const { return !(FIsArgument || FIsSource || FIsTarget || FIsInitializer); }

TCVNInstructionOperand TCVNExprNode::GetReadLocation() const { return NeedsTemporary() ? ioLocal : ioNone; }

// A node without a role is an operand through its own expression; otherwise the answer is whatever
// GetReadLocation gives.
TCVNInstructionOperand TCVNExprNode::GetOperandLocation() const
{
    return NeedsTemporary() ? ioExpr : GetReadLocation();
}

// Finds the declaration whose storage takes this value. A source or a node without a role gets
// null here, so the GetResult methods ask GetAssignTarget for a source instead.
TCVNDeclarationNode* TCVNExprNode::GetReceivingDeclaration() const
{
    if (FIsArgument)
        return GetParameterDeclaration();
    if (FIsQualifier) {
        auto* qualified = dynamic_cast<TCVNQualifiedExprNode*>(FUpper);
        return qualified ? qualified->GetSelfDeclaration() : nullptr;
    }
    if (FIsInitializer)
        return dynamic_cast<TCVNDeclarationNode*>(FUpper);
    return nullptr;
}

// The stack slot the value is written to. The roles are tested in a fixed order and the first
// match decides: an argument with FArgumentIndex 2 gives 2, whatever its own write index is. -1
// means that a source or initializer has no receiver.
int32_t TCVNExprNode::GetResultStackIndex() const
{
    if (FIsArgument)
        return FArgumentIndex;
    // A qualifier without a self declaration falls back to its own slot, where a source or
    // initializer would give -1.
    if (FIsQualifier) {
        const TCVNDeclarationNode* receiving = GetReceivingDeclaration();
        return receiving ? receiving->GetWriteStackIndex() : GetWriteStackIndex();
    }
    if (FIsSource) {
        if (NeedsTemporary())
            return GetWriteStackIndex();
        const TCVNExprNode* target = GetAssignTarget();
        return target ? target->GetWriteStackIndex() : -1;
    }
    if (FIsInitializer) {
        const TCVNDeclarationNode* receiving = GetReceivingDeclaration();
        return receiving ? receiving->GetWriteStackIndex() : -1;
    }
    return GetWriteStackIndex();
}

// Tests the roles in the same order as GetResultStackIndex, so that location and index describe
// the same slot. A change to one needs the same change in the other.
TCVNInstructionOperand TCVNExprNode::GetResultLocation() const
{
    if (FIsArgument)
        return ioParam;
    if (FIsQualifier) {
        const TCVNDeclarationNode* receiving = GetReceivingDeclaration();
        return receiving ? receiving->GetWriteLocation() : GetWriteLocation();
    }
    if (FIsSource) {
        if (NeedsTemporary())
            return GetWriteLocation();
        const TCVNExprNode* target = GetAssignTarget();
        return target ? target->GetWriteLocation() : ioNone;
    }
    if (FIsInitializer) {
        const TCVNDeclarationNode* receiving = GetReceivingDeclaration();
        return receiving ? receiving->GetWriteLocation() : ioNone;
    }
    return GetWriteLocation();
}

// The receiver's type wins over the expression's own. Unlike the two methods above, this has no
// case for a qualifier, which reports its own type. An argument without a parameter declaration
// does so too, while a source or initializer without a receiver gives itNone.
uint8_t TCVNExprNode::GetResultValueType() const
{
    if (FIsArgument) {
        const TCVNDeclarationNode* receiving = GetReceivingDeclaration();
        return receiving ? receiving->GetValueType() : GetValueType();
    }
    if (FIsSource) {
        const TCVNExprNode* target = GetAssignTarget();
        return target ? target->GetValueType() : uint8_t(itNone);
    }
    if (FIsInitializer) {
        const TCVNDeclarationNode* receiving = GetReceivingDeclaration();
        return receiving ? receiving->GetValueType() : uint8_t(itNone);
    }
    return GetValueType();
}

// ---- Evaluation and the enclosing statement ------------------------------------------------------------------------

void TCVNExprNode::Evaluate(TCVNExecutionContextBase*, TCVNValue& AValue) { AValue.Undefine(); }

// Climbs from the upper node through expressions and expression lists only: an argument goes to
// its list, then to the call, then to the statement. Any other kind of node on the way ends the
// search with null.
TCVNStatementNode* TCVNExprNode::GetStatement() const
{
    TCVNNode* node = FUpper;
    while (node) {
        if (auto* statement = dynamic_cast<TCVNStatementNode*>(node))
            return statement;
        if (auto* expr = dynamic_cast<TCVNExprNode*>(node))
            node = expr->FUpper;
        else if (auto* list = dynamic_cast<TCVNExprNodes*>(node))
            node = list->FUpper;
        else
            return nullptr;
    }
    return nullptr;
}

TCVNBlockNode* TCVNExprNode::GetBlock() const
{
    TCVNStatementNode* statement = GetStatement();
    return statement ? statement->GetBlock() : nullptr;
}

// ---- References -----------------------------------------------------------------------------------------------------


void TCVNReferenceExprNode::SetDeclaration(TCVNDeclarationNode* ADeclaration)
{
    // Nothing to do when this reference is already listed with the same declaration, or when null
    // replaces null. The same declaration while FListed is false still goes on, so that the
    // reference gets listed.
    if (ADeclaration == FDeclaration && (FListed || !ADeclaration))
        return;
    // The old declaration must drop this reference before FDeclaration is overwritten, or its list
    // would keep a pointer to a node that no longer refers to it.
    if (FListed && FDeclaration)
        FDeclaration->FReferences->Remove(this);
    FDeclaration = ADeclaration;
    FListed = FDeclaration != nullptr;
    if (FDeclaration)
        FDeclaration->FReferences->AddReference(this);
}

// Forgets the declaration without touching its FReferences, unlike SetDeclaration(nullptr). A call
// for some other declaration changes nothing.
void TCVNReferenceExprNode::DeclarationRemoved(TCVNDeclarationNode* ADeclaration)
{
    if (FDeclaration == ADeclaration) {
        FDeclaration = nullptr;
        FListed = false;
    }
}

// ---- Qualified and element expressions ------------------------------------------------------------------------------

TCVNElementExprNode::TCVNElementExprNode(TCVNNode* AResolver, TCVNExprNodePtr AQualifier)
    : TCVNQualifiedExprNode(AResolver, std::move(AQualifier)),
      FElementExprs(std::make_unique<TCVNArrayElementExprNodes>(AResolver))
{
    // GetStatement climbs from an index through its list to this node, so the list needs its upper
    // node from the start.
    FElementExprs->FUpper = this;
}

// ---- Operator expressions -------------------------------------------------------------------------------------------

namespace {

// Puts AValue into an operand field; the old operand loses its upper node and goes back to the caller.
TCVNExprNodePtr ReplaceOperand(TCVNExprNodePtr& AOperand, TCVNExprNodePtr AValue, TCVNNode* AUpper)
{
    if (AValue.get() == AOperand.get())
        return nullptr;
    // Ownership of the old operand passes to the caller, and a caller that ignores the result
    // destroys it. Passing null takes the operand out and leaves the field empty.
    TCVNExprNodePtr old = std::move(AOperand);
    if (old)
        old->FUpper = nullptr;
    AOperand = std::move(AValue);
    if (AOperand)
        AOperand->FUpper = AUpper;
    return old;
}

} // namespace

void TCVNUnaryExprNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNExprNode::Build(ABuilder);
    FParentheses = true; // every operation is parenthesised in JavaScript
    // The builder must stand on the operator when Build is called; this leaves it on the token
    // after it.
    ABuilder.NextToken();
}

TCVNExprNodePtr TCVNUnaryExprNode::SetRightExpr(TCVNExprNodePtr AValue)
{
    return ReplaceOperand(FRightExpr, std::move(AValue), this);
}

void TCVNBinaryExprNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNExprNode::Build(ABuilder);
    FParentheses = true; // every operation is parenthesised in JavaScript
    ABuilder.NextToken();
    // These three operators span two tokens, so eoLE moves twice where a one-token operator moves
    // once. Without the second move the right operand would start at the operator's second half.
    if (FOperation == eoNE || FOperation == eoLE || FOperation == eoGE)
        ABuilder.NextToken();
}

TCVNExprNodePtr TCVNBinaryExprNode::SetLeftExpr(TCVNExprNodePtr AValue)
{
    return ReplaceOperand(FLeftExpr, std::move(AValue), this);
}

TCVNExprNodePtr TCVNBinaryExprNode::SetRightExpr(TCVNExprNodePtr AValue)
{
    return ReplaceOperand(FRightExpr, std::move(AValue), this);
}

// ---- Routine calls --------------------------------------------------------------------------------------------------

TCVNRoutineReferenceNode::TCVNRoutineReferenceNode(TCVNNode* AResolver, TCVNExprNodePtr AQualifier)
    : TCVNReferenceExprNode(AResolver, std::move(AQualifier)),
      FArgumentExprs(std::make_unique<TCVNArgumentExprNodes>(AResolver))
{
    // IsAssignedArgument and GetStatement reach the call from an argument through this pointer.
    FArgumentExprs->FUpper = this;
}
