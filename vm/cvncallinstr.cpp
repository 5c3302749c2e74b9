// Direct call instructions: TCVNNoneCallInstruction and one class per result type (13) and target location (4).
#include "vm/cvncallinstr.h"

#include <algorithm>
#include <iterator>
#include <typeinfo>

#include "language/cvnexprnode.h"
#include "language/cvnruntimenodes.h"
#include "vm/cvnflatcode.h"
#include "vm/cvninstrkit.h"
#include "vm/cvnroutineinstr.h"

// ---- TCVNCallFrame --------------------------------------------------------------------------------------------------

void TCVNCallFrame::Build(TCVNExprNode* AExprNode, bool ASelf, bool AFromDeclaration)
{
    const auto* reference = dynamic_cast<const TCVNReferenceExprNode*>(AExprNode);
    const auto* declaration =
        reference ? dynamic_cast<const TCVNRoutineDeclarationNode*>(reference->FDeclaration) : nullptr;
    FRoutine = declaration ? declaration->GetImplementationInstruction() : nullptr;
    std::vector<TCVNDeclarationNode*> parameters;
    int32_t parameterCount = 0; // the result included
    if (FRoutine) {
        if (auto* implementation = dynamic_cast<TCVNRoutineImplementationNode*>(FRoutine->FSite))
            implementation->GetParameterDeclarations(parameters);
        FStackFrameSize = FRoutine->FStackFrameSize;
        parameterCount = FRoutine->FParameterCount;
        FHasResult = FRoutine->FHasResult;
    } else if (AFromDeclaration && declaration) {
        declaration->GetParameterDeclarations(parameters);
        parameterCount = static_cast<int32_t>(parameters.size());
        FHasResult = declaration->GetHasResult() && parameterCount > 0;
        FStackFrameSize = parameterCount + (ASelf ? 1 : 0);
    } else {
        return;
    }
    FLaidOut = true;
    FStackFrameReserved = parameterCount + (ASelf ? 1 : 0);
    FStackFrameSize = std::max(FStackFrameSize, FStackFrameReserved);
    FParameterCount = parameterCount - (FHasResult ? 1 : 0);
    FSelfIndex = ASelf ? parameterCount : -1;
    const int32_t resultIndex = AExprNode->GetResultIndex();
    FResultIndex = resultIndex >= 0 ? resultIndex : parameterCount - 1;
    if (FRoutine && FRoutine->FClearListed && !AFromDeclaration && FStackFrameSize == FRoutine->FStackFrameSize &&
        FStackFrameReserved == FRoutine->FStackFrameReserved && FHasResult == FRoutine->FHasResult) {
        FClearSlots = FRoutine->FClearSlots.data();
        FClearCount = static_cast<int32_t>(FRoutine->FClearSlots.size());
    }
    const auto* call = dynamic_cast<const TCVNRoutineReferenceNode*>(AExprNode);
    const TCVNArgumentExprNodes* arguments = call ? call->FArgumentExprs.get() : nullptr;
    FArgumentCount = arguments ? arguments->Count() : 0;
    FParameters.reserve(static_cast<size_t>(FParameterCount));
    for (int32_t i = 0; i < FParameterCount; ++i) {
        TCVNInstructionPtr store;
        if (i < FArgumentCount)
            store = arguments->GetExpr(i)->CreateExprInstruction(false);
        else if (static_cast<size_t>(i) < parameters.size())
            store = parameters[static_cast<size_t>(i)]->CreateParameterDefaultInstruction();
        // A parameter without argument or default cannot be compiled; keep the list whole anyway.
        FParameters.push_back(store ? std::move(store) : std::make_unique<TCVNNonOperationInstruction>(nullptr));
    }
}

void TCVNCallSelf::Build(TCVNExprNode* AExprNode)
{
    auto* qualified = dynamic_cast<TCVNQualifiedExprNode*>(AExprNode);
    if (qualified && qualified->FQualifierExpr)
        FInstanceExpr = qualified->FQualifierExpr->CreateExprInstruction(false);
}

namespace {

[[noreturn]] void RaiseNoRoutine()
{
    throw ECVNExecutionException(u"Internal error: call without a routine");
}

// The call that keeps no result.
class TCVNNoneCallInstruction final : public TCVNStoreInstruction {
public:
    explicit TCVNNoneCallInstruction(TCVNExprNode* AExprNode) : TCVNStoreInstruction(AExprNode)
    {
        FCall.Build(AExprNode, false);
    }

    void Execute(TCVNExecutionContextBase& AContext) const override
    {
        if (!FCall.FRoutine) [[unlikely]]
            RaiseNoRoutine();
        FCall.Push(AContext, FExprSite);
        FCall.StoreArguments(AContext);
        AContext.FInstruction = this;
        FCall.RunAndPop(AContext);
    }

    TCVNCallFrame FCall;
};

// A call whose result is converted to AType and stored at the target. An ExprLocal target is evaluated after the
// push and before the arguments, and held until the store.
template <class AType, class ATarget> class TCVNCallInstructionOf final : public TCVNStoreRootOf<ATarget> {
    using TBase = TCVNStoreRootOf<ATarget>;

public:
    explicit TCVNCallInstructionOf(TCVNExprNode* AExprNode) : TBase(AExprNode) { FCall.Build(AExprNode, false); }

    void Execute(TCVNExecutionContextBase& AContext) const override
    {
        if (!FCall.FRoutine) [[unlikely]]
            RaiseNoRoutine();
        if constexpr (ATarget::IsExpr) {
            FCall.Push(AContext, this->FExprSite);
            TCVNValueRef target;
            this->FTargetExpr->Evaluate(AContext, target);
            target.Hold();
            FCall.StoreArguments(AContext);
            AContext.FInstruction = this;
            const TCVNValue& result = FCall.RunAndPop(AContext);
            AType::Store(target.Get(), result);
        } else {
            FCall.Push(AContext, this->FExprSite);
            FCall.StoreArguments(AContext);
            AContext.FInstruction = this;
            const TCVNValue& result = FCall.RunAndPop(AContext);
            AType::Store(ATarget::Slot(AContext, this->FTargetIndex), result);
        }
    }

    TCVNCallFrame FCall;
};

#define CVN_CALL_CLASS(TARGET, TYPE)                                                                                   \
    CVN_INSTRUCTION_CLASS("TCVN" #TYPE #TARGET "CallInstruction", tiCall,                                             \
                          (&CreateInstructionOf<TCVNCallInstructionOf<CVN_TYPE(TYPE), CVN_LOCATION(TARGET)>>),          \
                          CVN_TYPE(TYPE)::Type, CVN_LOCATION(TARGET)::Operand),
#define CVN_CALL_TYPE(TYPE, ...) CVN_TARGETS4(CVN_CALL_CLASS, TYPE)

constexpr TCVNInstructionClass CallClasses[] = {
    CVN_INSTRUCTION_CLASS("TCVNNoneCallInstruction", tiCall, &CreateInstructionOf<TCVNNoneCallInstruction>, itNone,
                          ioNone),
    CVN_TYPES13(CVN_CALL_TYPE)};
static_assert(std::size(CallClasses) == 53);

} // namespace

void RegisterCallInstructions(TCVNInstructionTables& ATables) { PutInstructionClasses(ATables, CallClasses); }

// ---- Flat code descriptions ----------------------------------------------------------------------------------------

namespace {

template <class AType, class ATarget>
bool DescribeCallClass(const TCVNInstruction& AInstruction, TCVNFlatCall& ADescription)
{
    using TClass = TCVNCallInstructionOf<AType, ATarget>;
    if (typeid(AInstruction) != typeid(TClass))
        return false;
    const auto& instruction = static_cast<const TClass&>(AInstruction);
    ADescription.Call = &instruction.FCall;
    ADescription.Type = AType::Type;
    ADescription.Target = {ATarget::Operand, instruction.FTargetIndex, nullptr};
    ADescription.Store = &AType::Store;
    return true;
}

template <class AType> bool DescribeCallType(const TCVNInstruction& AInstruction, TCVNFlatCall& ADescription)
{
    return DescribeCallClass<AType, TCVNLocationLocal>(AInstruction, ADescription) ||
           DescribeCallClass<AType, TCVNLocationGlobal>(AInstruction, ADescription) ||
           DescribeCallClass<AType, TCVNLocationParam>(AInstruction, ADescription);
}

} // namespace

bool DescribeCallInstruction(const TCVNInstruction& AInstruction, TCVNFlatCall& ADescription)
{
    if (typeid(AInstruction) == typeid(TCVNNoneCallInstruction)) {
        ADescription.Call = &static_cast<const TCVNNoneCallInstruction&>(AInstruction).FCall;
        ADescription.Type = itNone;
        ADescription.Target = {};
        ADescription.Store = nullptr;
        return true;
    }
#define CVN_DESCRIBE_CALL_TYPE(TYPE, ...) DescribeCallType<CVN_TYPE(TYPE)>(AInstruction, ADescription) ||
    return CVN_TYPES13(CVN_DESCRIBE_CALL_TYPE) false;
#undef CVN_DESCRIBE_CALL_TYPE
}
