// The transform instructions: Inc and Dec of an Integer (24 classes: 3 targets x no amount or an amount in 3
// locations) and SetLength of a String or an Array (18 classes: 3 targets x 3 amount locations), and their rows in
// the transform table.
#include "vm/cvntransforminstr.h"

#include "vm/cvninstrkit.h"

// ---- Bases ----------------------------------------------------------------------------------------------------------

template <class ATargetRoot>
TCVNTransformByVarInstruction<ATargetRoot>::TCVNTransformByVarInstruction(ICVNExprSite* AExpr)
    : ATargetRoot(AExpr), FByIndex(CVNOperandExpr(AExpr, orSecondArgument).GetSourceStackIndex())
{
}

template <class ATargetRoot>
TCVNTransformByExprInstruction<ATargetRoot>::TCVNTransformByExprInstruction(ICVNExprSite* AExpr)
    : TCVNTransformByVarInstruction<ATargetRoot>(AExpr),
      FByExpr(CVNOperandExpr(AExpr, orSecondArgument).CreateExprInstruction(false))
{
}

TCVNTransformVarInstruction::~TCVNTransformVarInstruction() = default;
TCVNTransformExprInstruction::~TCVNTransformExprInstruction() = default;
template <class ATargetRoot> TCVNTransformByVarInstruction<ATargetRoot>::~TCVNTransformByVarInstruction() = default;
template <class ATargetRoot> TCVNTransformByExprInstruction<ATargetRoot>::~TCVNTransformByExprInstruction() = default;

template class TCVNTransformByVarInstruction<TCVNTransformVarInstruction>;
template class TCVNTransformByExprInstruction<TCVNTransformVarInstruction>;
template class TCVNTransformByVarInstruction<TCVNTransformExprInstruction>;
template class TCVNTransformByExprInstruction<TCVNTransformExprInstruction>;

namespace {

// ---- Concrete classes -----------------------------------------------------------------------------------------------

// The by-location of a call without a second argument.
struct TByNone {
    static constexpr TCVNInstructionOperand Operand = ioNone;
    static constexpr bool IsExpr = false;
};

template <class ATarget, class ABy> struct TTransformBaseOf {
    using TRoot = std::conditional_t<ATarget::IsExpr, TCVNTransformExprInstruction, TCVNTransformVarInstruction>;
    using Type = std::conditional_t<std::is_same_v<ABy, TByNone>, TRoot,
                                    std::conditional_t<ABy::IsExpr, TCVNTransformByExprInstruction<TRoot>,
                                                       TCVNTransformByVarInstruction<TRoot>>>;
};

// Execute: the target reference (ExprLocal target), the nested by-instruction, the instruction becomes current, the
// amount is read (all 64 bits; its conversion error comes before the target is touched), then the target changes in
// place. The target reference is held while the nested instruction runs.
template <class AOperation, class ATarget, class ABy>
class TTransformInstruction final : public TTransformBaseOf<ATarget, ABy>::Type {
    using TBase = typename TTransformBaseOf<ATarget, ABy>::Type;

public:
    using TBase::TBase;

    void Execute(TCVNExecutionContextBase& AContext) const override
    {
        if constexpr (ATarget::IsExpr) {
            TCVNValueRef target;
            this->FTargetExpr->Evaluate(AContext, target);
            if constexpr (!std::is_same_v<ABy, TByNone>) {
                if constexpr (ABy::IsExpr) {
                    target.Hold();
                    this->FByExpr->Execute(AContext);
                }
                AContext.FInstruction = this;
                const int64_t amount = ABy::Slot(AContext, this->FByIndex).GetAsInteger();
                AOperation::Apply(target.Get(), amount);
            } else {
                AContext.FInstruction = this;
                AOperation::Apply(target.Get());
            }
        } else {
            if constexpr (!std::is_same_v<ABy, TByNone>) {
                if constexpr (ABy::IsExpr)
                    this->FByExpr->Execute(AContext);
                AContext.FInstruction = this;
                const int64_t amount = ABy::Slot(AContext, this->FByIndex).GetAsInteger();
                AOperation::Apply(ATarget::Slot(AContext, this->FTargetIndex), amount);
            } else {
                AContext.FInstruction = this;
                AOperation::Apply(ATarget::Slot(AContext, this->FTargetIndex));
            }
        }
    }
};

// ---- Operations -----------------------------------------------------------------------------------------------------
// Inc and Dec wrap and work on Integer values only: a Variant holding anything else raises the conversion error
// instead of changing bits of a Double or a reference. SetLength takes the amount's low 32 bits as a signed length.

struct TInc {
    static void Apply(TCVNValue& ATarget) { ATarget.Increment(); }
    static void Apply(TCVNValue& ATarget, int64_t AAmount) { ATarget.Increment(AAmount); }
};

struct TDec {
    static void Apply(TCVNValue& ATarget) { ATarget.Decrement(); }
    static void Apply(TCVNValue& ATarget, int64_t AAmount) { ATarget.Decrement(AAmount); }
};

struct TSetStringLength {
    static void Apply(TCVNValue& ATarget, int64_t AAmount) { ATarget.SetStringLength(static_cast<int32_t>(AAmount)); }
};

struct TSetArrayLength {
    static void Apply(TCVNValue& ATarget, int64_t AAmount) { ATarget.SetArrayLength(static_cast<int32_t>(AAmount)); }
};

// ---- Table rows -----------------------------------------------------------------------------------------------------
// TCVNInteger{Target}{Inc|Dec}[By{By}]Instruction and TCVN{String|Array}{Target}SetLengthBy{By}Instruction at
// (operation, type, target, by) of the transform table.

#define CVN_TRANSFORM_CLASS(NAME, CODE, TYPE, TARGET, BY, POLICY)                                                      \
    CVN_INSTRUCTION_CLASS(NAME, tiTransform,                                                                           \
                          (&CreateInstructionOf<TTransformInstruction<POLICY, CVN_LOCATION(TARGET), BY>>), CODE,       \
                          CVN_TYPE(TYPE)::Type, CVN_LOCATION(TARGET)::Operand, BY::Operand),
#define CVN_TRANSFORM_BY(BY, TARGET, TYPE, OP, CODE, POLICY)                                                           \
    CVN_TRANSFORM_CLASS("TCVN" #TYPE #TARGET #OP "By" #BY "Instruction", CODE, TYPE, TARGET, CVN_LOCATION(BY), POLICY)
#define CVN_TRANSFORM_TARGET(TARGET, TYPE, OP, CODE, POLICY)                                                           \
    CVN_OPERANDS3_B(CVN_TRANSFORM_BY, TARGET, TYPE, OP, CODE, POLICY)
// Inc and Dec also exist without an amount.
#define CVN_STEP_TARGET(TARGET, OP, CODE, POLICY)                                                                      \
    CVN_TRANSFORM_CLASS("TCVNInteger" #TARGET #OP "Instruction", CODE, Integer, TARGET, TByNone, POLICY)               \
    CVN_TRANSFORM_TARGET(TARGET, Integer, OP, CODE, POLICY)

constexpr TCVNInstructionClass TransformClasses[] = {
    CVN_OPERANDS3(CVN_STEP_TARGET, Dec, toDec, TDec) CVN_OPERANDS3(CVN_STEP_TARGET, Inc, toInc, TInc)
        CVN_OPERANDS3(CVN_TRANSFORM_TARGET, String, SetLength, toSetLength, TSetStringLength)
            CVN_OPERANDS3(CVN_TRANSFORM_TARGET, Array, SetLength, toSetLength, TSetArrayLength)};
static_assert(std::size(TransformClasses) == 42);

} // namespace

void RegisterTransformInstructions(TCVNInstructionTables& ATables)
{
    PutInstructionClasses(ATables, TransformClasses);
}
