// The unary operator instructions: Not (Integer, Boolean, Variant), Positive and Negative (Integer, Double, Variant)
// for 4 targets x 3 operand locations, and their rows in the unary table.
#include "vm/cvnunaryinstr.h"

#include "vm/cvnarith.h"
#include "vm/cvninstrkit.h"

// ---- Bases ----------------------------------------------------------------------------------------------------------

template <class ATargetRoot>
TCVNUnaryVarInstruction<ATargetRoot>::TCVNUnaryVarInstruction(ICVNExprSite* AExpr)
    : ATargetRoot(AExpr), FRightIndex(CVNOperandExpr(AExpr, orRight).GetSourceStackIndex())
{
}

// The base constructor runs first and fills FRightIndex from the operand expression, and only then
// is the nested instruction created. Execute runs FRightExpr and afterwards reads slot
// FRightIndex, so the nested instruction has to leave its result in that slot.
template <class ATargetRoot>
TCVNUnaryExprInstruction<ATargetRoot>::TCVNUnaryExprInstruction(ICVNExprSite* AExpr)
    : TCVNUnaryVarInstruction<ATargetRoot>(AExpr),
      FRightExpr(CVNOperandExpr(AExpr, orRight).CreateExprInstruction(false))
{
}

template <class ATargetRoot> TCVNUnaryVarInstruction<ATargetRoot>::~TCVNUnaryVarInstruction() = default;
template <class ATargetRoot> TCVNUnaryExprInstruction<ATargetRoot>::~TCVNUnaryExprInstruction() = default;

// These pair with the extern template declarations in the header. A further target root needs a
// line in both places, or the code that uses it will not link.
template class TCVNUnaryVarInstruction<TCVNStoreVarInstruction>;
template class TCVNUnaryExprInstruction<TCVNStoreVarInstruction>;
template class TCVNUnaryVarInstruction<TCVNStoreExprInstruction>;
template class TCVNUnaryExprInstruction<TCVNStoreExprInstruction>;

namespace {

// ---- Concrete classes -----------------------------------------------------------------------------------------------

template <class ATarget, class ARight> using TUnaryBase =
    std::conditional_t<ARight::IsExpr, TCVNUnaryExprInstruction<TCVNStoreRootOf<ATarget>>,
                       TCVNUnaryVarInstruction<TCVNStoreRootOf<ATarget>>>;

// Execute: the target reference (ExprLocal target), the nested operand instruction, the instruction becomes current,
// then the operation reads the operand, computes and stores (AOperation::Apply as in the binary families).
template <class AOperation, class ATarget, class ARight>
class TUnaryInstruction final : public TUnaryBase<ATarget, ARight> {
public:
    using TUnaryBase<ATarget, ARight>::TUnaryBase;

    CVN_GENERATED_EXECUTE void Execute(TCVNExecutionContextBase& AContext) const override
    {
        // The target reference is evaluated before the operand, so side effects of the target
        // expression come first.
        if constexpr (ATarget::IsExpr) {
            TCVNValueRef target;
            this->FTargetExpr->Evaluate(AContext, target);
            if constexpr (ARight::IsExpr) {
                // Only a nested operand runs other instructions between taking the reference and
                // storing through it, so only then is the reference held.
                target.Hold();
                this->FRightExpr->Execute(AContext);
            }
            // Set after the nested instructions, because a nested unary instruction leaves
            // FInstruction pointing at itself. Set earlier, it would name the wrong instruction
            // while the operation runs.
            AContext.FInstruction = this;
            AOperation::Apply(ARight::Slot(AContext, this->FRightIndex),
                              [&target]() -> TCVNValue& { return target.Get(); });
        } else {
            if constexpr (ARight::IsExpr)
                this->FRightExpr->Execute(AContext);
            AContext.FInstruction = this;
            // The target slot is looked up inside the lambda, so not before the operation has its
            // result.
            AOperation::Apply(ARight::Slot(AContext, this->FRightIndex),
                              [&AContext, this]() -> TCVNValue& { return ATarget::Slot(AContext, this->FTargetIndex); });
        }
    }
};

// ---- Operations -----------------------------------------------------------------------------------------------------
// Typed members read the operand as their type (converting it when its tag differs) and store by the typed
// assignment rule; Variant members apply the value record's operator to the operand's own type and replace the
// target whole. Nothing raises on overflow: Integer negation and complement wrap.

int64_t IntegerNot(int64_t AValue) { return ~AValue; }
// Unary plus is not empty for a typed member: the conversion happens in the read before this call,
// so an operand tagged Boolean True is stored as Integer 1.
int64_t IntegerSame(int64_t AValue) { return AValue; }
double DoubleSame(double AValue) { return AValue; }
double DoubleNegative(double AValue) { return -AValue; }

// The function is a template argument, so each operation is its own type with a direct call. The
// result is complete before ATarget is called: an operand that cannot be converted raises with the
// target unchanged, and operand and target may be the same slot, as in x := -x.
template <TCVNExprOperation AOperation, int64_t (*AFunction)(int64_t)> struct TIntegerUnary {
    static constexpr TCVNExprOperation Operation = AOperation;
    template <class AGetTarget> static void Apply(const TCVNValue& AOperand, const AGetTarget& ATarget)
    {
        const int64_t result = AFunction(AOperand.GetAsInteger());
        ATarget().SetInteger(result);
    }
};

// Same order as TIntegerUnary, with the operand read as Double: the text "2.5" under Negative
// stores -2.5.
template <TCVNExprOperation AOperation, double (*AFunction)(double)> struct TDoubleUnary {
    static constexpr TCVNExprOperation Operation = AOperation;
    template <class AGetTarget> static void Apply(const TCVNValue& AOperand, const AGetTarget& ATarget)
    {
        const double result = AFunction(AOperand.GetAsDouble());
        ATarget().SetDouble(result);
    }
};

// The operand is read as a Boolean first, so Integer 5 counts as True and False is stored. The
// Variant form keeps the operand's own type instead and turns 5 into -6.
struct TBooleanNot {
    static constexpr TCVNExprOperation Operation = eoNOT;
    template <class AGetTarget> static void Apply(const TCVNValue& AOperand, const AGetTarget& ATarget)
    {
        const bool result = !AOperand.GetAsBoolean();
        ATarget().SetBoolean(result);
    }
};

template <TCVNExprOperation AOperation, void (*AFunction)(const TCVNValue&, TCVNValue&)> struct TVariantUnary {
    static constexpr TCVNExprOperation Operation = AOperation;
    template <class AGetTarget> static void Apply(const TCVNValue& AOperand, const AGetTarget& ATarget)
    {
        // The operator writes to a local value, so the operand stays intact until the result is
        // finished, even when it is the target slot itself, and an error leaves the target as it
        // was.
        TCVNValue result;
        AFunction(AOperand, result);
        ATarget() = std::move(result);
    }
};

using TIntegerNot = TIntegerUnary<eoNOT, IntegerNot>;
using TVariantNot = TVariantUnary<eoNOT, TCVNValue::LogicalNot>;
using TIntegerPositive = TIntegerUnary<eoPOS, IntegerSame>;
using TDoublePositive = TDoubleUnary<eoPOS, DoubleSame>;
using TVariantPositive = TVariantUnary<eoPOS, TCVNValue::UnaryPlus>;
using TIntegerNegative = TIntegerUnary<eoNEG, CVNWrapNeg>;
using TDoubleNegative = TDoubleUnary<eoNEG, DoubleNegative>;
using TVariantNegative = TVariantUnary<eoNEG, TCVNValue::UnaryNegation>;

// ---- Table rows -----------------------------------------------------------------------------------------------------
// TCVN{Target}{Type}{Op}{Operand}Instruction at (operation, type, target, operand) of the unary table.

#define CVN_UNARY_ROW(RIGHT, TARGET, TYPE, OP, POLICY)                                                                 \
    CVN_INSTRUCTION_CLASS("TCVN" #TARGET #TYPE #OP #RIGHT "Instruction", tiUnary,                                      \
                          (&CreateInstructionOf<TUnaryInstruction<POLICY, CVN_LOCATION(TARGET), CVN_LOCATION(RIGHT)>>), \
                          POLICY::Operation, CVN_TYPE(TYPE)::Type, CVN_LOCATION(TARGET)::Operand,                      \
                          CVN_LOCATION(RIGHT)::Operand),
// One row for each of the three operand locations. With the four targets of CVN_UNARY_FAMILY that
// makes 12 rows for a type and operation.
#define CVN_UNARY_TARGET(TARGET, TYPE, OP, POLICY) CVN_OPERANDS3(CVN_UNARY_ROW, TARGET, TYPE, OP, POLICY)
#define CVN_UNARY_FAMILY(TYPE, OP, POLICY) CVN_TARGETS4(CVN_UNARY_TARGET, TYPE, OP, POLICY)

// The row macro ends in a comma, so the families follow one another without separators.
constexpr TCVNInstructionClass UnaryClasses[] = {
    CVN_UNARY_FAMILY(Integer, Not, TIntegerNot) CVN_UNARY_FAMILY(Boolean, Not, TBooleanNot)
        CVN_UNARY_FAMILY(Variant, Not, TVariantNot) CVN_UNARY_FAMILY(Integer, Positive, TIntegerPositive)
            CVN_UNARY_FAMILY(Double, Positive, TDoublePositive) CVN_UNARY_FAMILY(Variant, Positive, TVariantPositive)
                CVN_UNARY_FAMILY(Integer, Negative, TIntegerNegative)
                    CVN_UNARY_FAMILY(Double, Negative, TDoubleNegative)
                        CVN_UNARY_FAMILY(Variant, Negative, TVariantNegative)};
// Nine families of 12 rows give 108. A family added or dropped above has to change this number
// too.
static_assert(std::size(UnaryClasses) == 108);

} // namespace

void RegisterUnaryInstructions(TCVNInstructionTables& ATables) { PutInstructionClasses(ATables, UnaryClasses); }
