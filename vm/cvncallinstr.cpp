// Direct call instructions: TCVNNoneCallInstruction and one class per result type (13) and target location (4).
#include "vm/cvncallinstr.h"

#include <algorithm>
#include <iterator>
#include <typeinfo>

#include "vm/cvnflatcode.h"
#include "vm/cvninstrkit.h"
#include "vm/cvnroutineinstr.h"

// ---- TCVNCallFrame --------------------------------------------------------------------------------------------------

void TCVNCallFrame::Build(ICVNExprSite* AExpr, bool ASelf, bool AFromDeclaration)
{
    AExpr->BuildCallFrame(*this, ASelf, AFromDeclaration);
}

// A call written without a qualifier leaves FInstanceExpr empty, and Store then does not touch the
// Self slot.
void TCVNCallSelf::Build(ICVNExprSite* AExpr)
{
    if (ICVNExprSite* qualifier = AExpr->GetOperandExpr(orQualifier))
        FInstanceExpr = qualifier->CreateExprInstruction(false);
}

namespace {

// Reached when Build found no routine, as for an abstract method. Both Execute methods test for
// this before Push, so the error leaves no callee frame behind.
[[noreturn]] void RaiseNoRoutine()
{
    throw ECVNExecutionException(u"Internal error: call without a routine");
}

// The call that keeps no result.
class TCVNNoneCallInstruction final : public TCVNStoreInstruction {
public:
    explicit TCVNNoneCallInstruction(ICVNExprSite* AExpr) : TCVNStoreInstruction(AExpr)
    {
        FCall.Build(AExpr, false);
    }

    void Execute(TCVNExecutionContextBase& AContext) const override
    {
        if (!FCall.FRoutine) [[unlikely]]
            RaiseNoRoutine();
        FCall.Push(AContext, FExprSite);
        FCall.StoreArguments(AContext);
        // Set after the arguments, not before: an argument may itself contain a call, whose
        // Execute puts its own instruction here.
        AContext.FInstruction = this;
        // The returned result slot is ignored, so nothing is converted or stored.
        FCall.RunAndPop(AContext);
    }

    TCVNCallFrame FCall;
};

// A call whose result is converted to AType and stored at the target. An ExprLocal target is evaluated after the
// push and before the arguments, and held until the store.
template <class AType, class ATarget> class TCVNCallInstructionOf final : public TCVNStoreRootOf<ATarget> {
    using TBase = TCVNStoreRootOf<ATarget>;

public:
    explicit TCVNCallInstructionOf(ICVNExprSite* AExpr) : TBase(AExpr) { FCall.Build(AExpr, false); }

    void Execute(TCVNExecutionContextBase& AContext) const override
    {
        if (!FCall.FRoutine) [[unlikely]]
            RaiseNoRoutine();
        if constexpr (ATarget::IsExpr) {
            FCall.Push(AContext, this->FExprSite);
            TCVNValueRef target;
            this->FTargetExpr->Evaluate(AContext, target);
            // The argument stores and the routine run between this evaluation and the store, so
            // the reference has to stay usable across both.
            target.Hold();
            FCall.StoreArguments(AContext);
            AContext.FInstruction = this;
            // This refers to a slot of the frame just popped. It stays readable only until the
            // next push, so the store must follow at once.
            const TCVNValue& result = FCall.RunAndPop(AContext);
            AType::Store(target.Get(), result);
        } else {
            FCall.Push(AContext, this->FExprSite);
            FCall.StoreArguments(AContext);
            AContext.FInstruction = this;
            const TCVNValue& result = FCall.RunAndPop(AContext);
            // The slot is looked up after the pop, when the callee's frame is no longer the
            // current one; an earlier lookup could apply the index to the wrong frame.
            AType::Store(ATarget::Slot(AContext, this->FTargetIndex), result);
        }
    }

    TCVNCallFrame FCall;
};

// The class name is glued from the arguments: TYPE Integer with TARGET Local would give
// TCVNIntegerLocalCallInstruction. The closing comma lets the expansions follow one another in the
// table below.
#define CVN_CALL_CLASS(TARGET, TYPE)                                                                                   \
    CVN_INSTRUCTION_CLASS("TCVN" #TYPE #TARGET "CallInstruction", tiCall,                                             \
                          (&CreateInstructionOf<TCVNCallInstructionOf<CVN_TYPE(TYPE), CVN_LOCATION(TARGET)>>),          \
                          CVN_TYPE(TYPE)::Type, CVN_LOCATION(TARGET)::Operand),
#define CVN_CALL_TYPE(TYPE, ...) CVN_TARGETS4(CVN_CALL_CLASS, TYPE)

constexpr TCVNInstructionClass CallClasses[] = {
    CVN_INSTRUCTION_CLASS("TCVNNoneCallInstruction", tiCall, &CreateInstructionOf<TCVNNoneCallInstruction>, itNone,
                          ioNone),
    CVN_TYPES13(CVN_CALL_TYPE)};
// 13 types times 4 targets makes 52, plus the call without a result.
static_assert(std::size(CallClasses) == 53);

} // namespace

void RegisterCallInstructions(TCVNInstructionTables& ATables) { PutInstructionClasses(ATables, CallClasses); }

// ---- Flat code descriptions ----------------------------------------------------------------------------------------

namespace {

template <class AType, class ATarget>
bool DescribeCallClass(const TCVNInstruction& AInstruction, TCVNFlatCall& ADescription)
{
    using TClass = TCVNCallInstructionOf<AType, ATarget>;
    // The class is final, so comparing the exact type is enough to make the cast below valid.
    if (typeid(AInstruction) != typeid(TClass))
        return false;
    const auto& instruction = static_cast<const TClass&>(AInstruction);
    // The description points into the instruction and owns nothing, so it must not outlive it.
    ADescription.Call = &instruction.FCall;
    ADescription.Type = AType::Type;
    ADescription.Target = {ATarget::Operand, instruction.FTargetIndex, nullptr};
    ADescription.Store = &AType::Store;
    return true;
}

template <class AType> bool DescribeCallType(const TCVNInstruction& AInstruction, TCVNFlatCall& ADescription)
{
    // Expr targets are left out: their reference is evaluated between the push and the arguments,
    // which an operand and an index cannot express. Such a call gets False.
    return DescribeCallClass<AType, TCVNLocationLocal>(AInstruction, ADescription) ||
           DescribeCallClass<AType, TCVNLocationGlobal>(AInstruction, ADescription) ||
           DescribeCallClass<AType, TCVNLocationParam>(AInstruction, ADescription);
}

} // namespace

// On False the description is left as it was passed in.
bool DescribeCallInstruction(const TCVNInstruction& AInstruction, TCVNFlatCall& ADescription)
{
    if (typeid(AInstruction) == typeid(TCVNNoneCallInstruction)) {
        ADescription.Call = &static_cast<const TCVNNoneCallInstruction&>(AInstruction).FCall;
        ADescription.Type = itNone;
        ADescription.Target = {};
        // No store function goes with itNone: a reader must test for it before calling Store.
        ADescription.Store = nullptr;
        return true;
    }
#define CVN_DESCRIBE_CALL_TYPE(TYPE, ...) DescribeCallType<CVN_TYPE(TYPE)>(AInstruction, ADescription) ||
    // Each expansion ends in ||, so the final false closes the chain. The first match stops it;
    // otherwise 13 types times 3 locations are tried.
    return CVN_TYPES13(CVN_DESCRIBE_CALL_TYPE) false;
#undef CVN_DESCRIBE_CALL_TYPE
}
