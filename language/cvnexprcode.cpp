// The expression nodes' side of instruction construction: the sites, operands, compile-time values, called routines
// and call frames that an instruction asks of the node it is made for.
#include <algorithm>
#include <vector>

#include "language/cvnclassdecl.h"
#include "language/cvnexprnode.h"
#include "language/cvnruntimenodes.h"
#include "vm/cvncallinstr.h"
#include "vm/cvnexternalinstr.h"
#include "vm/cvnroutineinstr.h"

namespace {

// The routine declaration a reference names; nil for any other node or declaration.
const TCVNRoutineDeclarationNode* CalledDeclaration(const TCVNExprNode* ANode)
{
    const auto* reference = dynamic_cast<const TCVNReferenceExprNode*>(ANode);
    return reference ? dynamic_cast<const TCVNRoutineDeclarationNode*>(reference->FDeclaration) : nullptr;
}

// The written arguments of a call: of a routine named with arguments or of a routine value called; nil otherwise.
const TCVNArgumentExprNodes* ArgumentsOf(const TCVNExprNode* ANode)
{
    if (const auto* value = dynamic_cast<const TCVNRoutineExprNode*>(ANode))
        return value->FArgumentExprs.get();
    if (const auto* call = dynamic_cast<const TCVNRoutineReferenceNode*>(ANode))
        return call->FArgumentExprs.get();
    return nullptr;
}

} // namespace

// An expression that forms a whole statement reports at the statement.
TCVNCodeSite* TCVNExprNode::GetInstructionSite()
{
    if (dynamic_cast<TCVNStatementNode*>(FUpper))
        return FUpper;
    return this;
}

ICVNExprSite* TCVNExprNode::GetOperandExpr(TCVNExprOperandRole ARole)
{
    switch (ARole) {
    case orLeft:
    case orRight:
        if (auto* binary = dynamic_cast<TCVNBinaryExprNode*>(this))
            return ARole == orLeft ? binary->FLeftExpr.get() : binary->FRightExpr.get();
        if (auto* unary = dynamic_cast<TCVNUnaryExprNode*>(this))
            return ARole == orRight ? unary->FRightExpr.get() : nullptr;
        return nullptr;
    case orQualifier:
        if (auto* qualified = dynamic_cast<TCVNQualifiedExprNode*>(this))
            return qualified->FQualifierExpr.get();
        return nullptr;
    case orArray:
    case orIndex: {
        auto* element = dynamic_cast<TCVNElementExprNode*>(this);
        if (!element || !element->FQualifierExpr || !element->FElementExprs || element->FElementExprs->Count() < 1)
            return nullptr;
        // The first index (the compiler has checked the number of indexes against the array type).
        return ARole == orArray ? element->FQualifierExpr.get() : element->FElementExprs->GetExpr(0);
    }
    case orSecondArgument: {
        auto* call = dynamic_cast<TCVNRoutineReferenceNode*>(this);
        if (!call || call->FArgumentExprs->Count() < 2)
            return nullptr;
        return call->FArgumentExprs->GetExpr(1);
    }
    case orTarget:
        return GetAssignTarget();
    }
    return nullptr;
}

// A constant's own value; for a reference to a class its Class value (an ExtClass value holding the native type data
// for an external class); for an enumeration member its ordinal; Undefined for anything else.
void TCVNExprNode::GetCompileTimeValue(TCVNValue& AValue)
{
    AValue = TCVNValue();
    if (dynamic_cast<TCVNConstantExprNode*>(this)) {
        Evaluate(nullptr, AValue);
    } else if (auto* reference = dynamic_cast<TCVNReferenceExprNode*>(this)) {
        if (auto* classType = dynamic_cast<TCVNClassTypeDeclarationNode*>(reference->FDeclaration)) {
            if (classType->FDeclarationType == dtExternal)
                SetExternalClassConstant(AValue, classType);
            else
                AValue.SetClass(classType);
        } else if (auto* member = dynamic_cast<TCVNEnumeratedTypeMemberDeclarationNode*>(reference->FDeclaration)) {
            AValue.SetInteger(member->FMemberIndex);
        }
    }
}

TCVNRoutineInstruction* TCVNExprNode::GetCalledRoutine() const
{
    const TCVNRoutineDeclarationNode* declaration = CalledDeclaration(this);
    return declaration ? declaration->GetImplementationInstruction() : nullptr;
}

int32_t TCVNExprNode::GetCalledVirtualIndex() const
{
    const auto* reference = dynamic_cast<const TCVNReferenceExprNode*>(this);
    const auto* declaration =
        reference ? dynamic_cast<const TCVNClassRoutineDeclarationNode*>(reference->FDeclaration) : nullptr;
    return declaration ? declaration->FVirtualIndex : -1;
}

int32_t TCVNExprNode::GetArgumentCount() const
{
    const TCVNArgumentExprNodes* arguments = ArgumentsOf(this);
    return arguments ? arguments->Count() : 0;
}

ICVNExprSite* TCVNExprNode::GetArgumentExpr(int32_t AIndex)
{
    return ArgumentsOf(this)->GetExpr(AIndex);
}

// The frame of a direct call: from the routine the reference's declaration names (its frame size, parameter count
// and result, and its implementation's parameters for the defaults of omitted arguments), or, for a method abstract
// where the program names it, from the declaration's parameters when AFromDeclaration asks for them.
void TCVNExprNode::BuildCallFrame(TCVNCallFrame& AFrame, bool ASelf, bool AFromDeclaration)
{
    const TCVNRoutineDeclarationNode* declaration = CalledDeclaration(this);
    AFrame.FRoutine = declaration ? declaration->GetImplementationInstruction() : nullptr;
    std::vector<TCVNDeclarationNode*> parameters;
    int32_t parameterCount = 0; // the result included
    if (const TCVNRoutineInstruction* routine = AFrame.FRoutine) {
        if (auto* implementation = dynamic_cast<TCVNRoutineImplementationNode*>(routine->FSite))
            implementation->GetParameterDeclarations(parameters);
        AFrame.FStackFrameSize = routine->FStackFrameSize;
        parameterCount = routine->FParameterCount;
        AFrame.FHasResult = routine->FHasResult;
    } else if (AFromDeclaration && declaration) {
        declaration->GetParameterDeclarations(parameters);
        parameterCount = static_cast<int32_t>(parameters.size());
        AFrame.FHasResult = declaration->GetHasResult() && parameterCount > 0;
        AFrame.FStackFrameSize = parameterCount + (ASelf ? 1 : 0);
    } else {
        return;
    }
    AFrame.FLaidOut = true;
    AFrame.FStackFrameReserved = parameterCount + (ASelf ? 1 : 0);
    AFrame.FStackFrameSize = std::max(AFrame.FStackFrameSize, AFrame.FStackFrameReserved);
    AFrame.FParameterCount = parameterCount - (AFrame.FHasResult ? 1 : 0);
    AFrame.FSelfIndex = ASelf ? parameterCount : -1;
    const int32_t resultIndex = GetResultIndex();
    AFrame.FResultIndex = resultIndex >= 0 ? resultIndex : parameterCount - 1;
    if (const TCVNRoutineInstruction* routine = AFrame.FRoutine;
        routine && routine->FClearListed && !AFromDeclaration && AFrame.FStackFrameSize == routine->FStackFrameSize &&
        AFrame.FStackFrameReserved == routine->FStackFrameReserved && AFrame.FHasResult == routine->FHasResult) {
        AFrame.FClearSlots = routine->FClearSlots.data();
        AFrame.FClearCount = static_cast<int32_t>(routine->FClearSlots.size());
    }
    // Only a named routine's arguments go into a direct call's frame.
    const auto* call = dynamic_cast<const TCVNRoutineReferenceNode*>(this);
    const TCVNArgumentExprNodes* arguments = call ? call->FArgumentExprs.get() : nullptr;
    AFrame.FArgumentCount = arguments ? arguments->Count() : 0;
    AFrame.FParameters.reserve(static_cast<size_t>(AFrame.FParameterCount));
    for (int32_t i = 0; i < AFrame.FParameterCount; ++i) {
        TCVNInstructionPtr store;
        if (i < AFrame.FArgumentCount)
            store = arguments->GetExpr(i)->CreateExprInstruction(false);
        else if (static_cast<size_t>(i) < parameters.size())
            store = parameters[static_cast<size_t>(i)]->CreateParameterDefaultInstruction();
        // A parameter without argument or default cannot be compiled; keep the list whole anyway.
        AFrame.FParameters.push_back(store ? std::move(store)
                                           : std::make_unique<TCVNNonOperationInstruction>(nullptr));
    }
}
