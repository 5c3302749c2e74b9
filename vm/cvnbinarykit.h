// What every binary operator family is made of: the instruction template that runs the steps common to all of them
// over an operation policy, the base each location shape selects, and the X-macro rows of a family's 36 classes.
// Included only by the family units and their tests.
//
// An operation policy is a struct with
//   static constexpr TCVNExprOperation Operation;
//   template <class AGetTarget> static void Apply(const TCVNValue& ALeft, const TCVNValue& ARight,
//                                                 const AGetTarget& ATarget);
// Apply reads the left operand completely (conversion included) before the right one, computes, and only then calls
// ATarget() for the target slot and writes it; an error leaves the target untouched. The helpers below build the
// policies of the typed families from a function on the read values.
#pragma once

#include <typeinfo>

#include "vm/cvnbinaryinstr.h"
#include "vm/cvnflatcode.h"
#include "vm/cvninstrkit.h"

// ---- Instruction template -------------------------------------------------------------------------------------------

template <class ATargetRoot, bool ALeftExpr, bool ARightExpr> struct TCVNBinaryShape;
template <class ATargetRoot> struct TCVNBinaryShape<ATargetRoot, false, false> {
    using Type = TCVNBinaryVarVarInstruction<ATargetRoot>;
};
template <class ATargetRoot> struct TCVNBinaryShape<ATargetRoot, false, true> {
    using Type = TCVNBinaryVarExprInstruction<ATargetRoot>;
};
template <class ATargetRoot> struct TCVNBinaryShape<ATargetRoot, true, false> {
    using Type = TCVNBinaryExprVarInstruction<ATargetRoot>;
};
template <class ATargetRoot> struct TCVNBinaryShape<ATargetRoot, true, true> {
    using Type = TCVNBinaryExprExprInstruction<ATargetRoot>;
};

// The base of a class from its three locations.
template <class ATarget, class ALeft, class ARight> using TCVNBinaryBaseOf =
    typename TCVNBinaryShape<TCVNStoreRootOf<ATarget>, ALeft::IsExpr, ARight::IsExpr>::Type;

// One class of a binary family. Execute: the target reference (ExprLocal target), the left and then the right
// nested instruction, the instruction becomes current, then the operation reads, computes and stores. The target
// reference is held while nested instructions run, so an element or member that they remove is reported instead of
// written; Local, Global and Param targets are located only when the result is stored.
template <class AOperation, class ATarget, class ALeft, class ARight>
class TCVNBinaryInstruction final : public TCVNBinaryBaseOf<ATarget, ALeft, ARight> {
    using TBase = TCVNBinaryBaseOf<ATarget, ALeft, ARight>;

public:
    using TBase::TBase;

    CVN_GENERATED_EXECUTE void Execute(TCVNExecutionContextBase& AContext) const override
    {
        if constexpr (ATarget::IsExpr) {
            TCVNValueRef target;
            this->FTargetExpr->Evaluate(AContext, target);
            if constexpr (ALeft::IsExpr || ARight::IsExpr)
                target.Hold();
            RunOperands(AContext);
            AOperation::Apply(ALeft::Slot(AContext, this->FLeftIndex), ARight::Slot(AContext, this->FRightIndex),
                              [&target]() -> TCVNValue& { return target.Get(); });
        } else {
            RunOperands(AContext);
            AOperation::Apply(ALeft::Slot(AContext, this->FLeftIndex), ARight::Slot(AContext, this->FRightIndex),
                              [&AContext, this]() -> TCVNValue& { return ATarget::Slot(AContext, this->FTargetIndex); });
        }
    }

private:
    CVN_GENERATED_EXECUTE void RunOperands(TCVNExecutionContextBase& AContext) const
    {
        if constexpr (ALeft::IsExpr)
            this->FLeftExpr->Execute(AContext);
        if constexpr (ARight::IsExpr)
            this->FRightExpr->Execute(AContext);
        AContext.FInstruction = this;
    }
};

// The Execute of the binary families whose result is the Boolean that ADerived::Compute works out (short-circuit
// and, or; is): the target reference first (ExprLocal target, held while nested operands run), then Compute, which
// runs the nested operands and makes the instruction current, and the Boolean written last. Compute is called
// statically and inlined: no call is added per instruction.
template <class ADerived, class ATarget, class ALeft, class ARight>
class TCVNBooleanBinaryInstruction : public TCVNBinaryBaseOf<ATarget, ALeft, ARight> {
    using TBase = TCVNBinaryBaseOf<ATarget, ALeft, ARight>;

public:
    using TBase::TBase;

    CVN_GENERATED_EXECUTE void Execute(TCVNExecutionContextBase& AContext) const override
    {
        const ADerived& self = static_cast<const ADerived&>(*this);
        if constexpr (ATarget::IsExpr) {
            TCVNValueRef target;
            this->FTargetExpr->Evaluate(AContext, target);
            if constexpr (ALeft::IsExpr || ARight::IsExpr)
                target.Hold();
            const bool result = self.Compute(AContext);
            target.Get().SetBoolean(result);
        } else {
            const bool result = self.Compute(AContext);
            ATarget::Slot(AContext, this->FTargetIndex).SetBoolean(result);
        }
    }
};

// Boolean and, or: one class of a short-circuit family. The left operand is read (after its nested instruction and
// after the instruction became current) and, when it equals AOperation::Decider (False for and, True for or), is the
// result: the right operand is neither read nor computed. Otherwise the right nested instruction runs only now and
// the right operand is the result.
template <class AOperation, class ATarget, class ALeft, class ARight>
class TCVNShortCircuitInstruction final
    : public TCVNBooleanBinaryInstruction<TCVNShortCircuitInstruction<AOperation, ATarget, ALeft, ARight>, ATarget,
                                          ALeft, ARight> {
    using TBase = TCVNBooleanBinaryInstruction<TCVNShortCircuitInstruction, ATarget, ALeft, ARight>;
    friend TBase;

public:
    using TBase::TBase;

private:
    CVN_GENERATED_EXECUTE bool Compute(TCVNExecutionContextBase& AContext) const
    {
        if constexpr (ALeft::IsExpr)
            this->FLeftExpr->Execute(AContext);
        AContext.FInstruction = this;
        const bool left = ALeft::Slot(AContext, this->FLeftIndex).GetAsBoolean();
        if (left == AOperation::Decider)
            return left;
        // A late nested right operand leaves the current instruction where its own code put it.
        if constexpr (ARight::IsExpr)
            this->FRightExpr->Execute(AContext);
        return ARight::Slot(AContext, this->FRightIndex).GetAsBoolean();
    }
};

// The policy of a short-circuit family: its operation and the left value that decides alone.
template <TCVNExprOperation AOperation, bool ADecider> struct TCVNShortCircuitOperation {
    static constexpr TCVNExprOperation Operation = AOperation;
    static constexpr bool Decider = ADecider;
};

// ---- Policy helpers -------------------------------------------------------------------------------------------------

// Integer families: both operands read as Integers, AFunction's Integer result stored.
template <TCVNExprOperation AOperation, int64_t (*AFunction)(int64_t, int64_t)> struct TCVNIntegerBinaryOperation {
    static constexpr TCVNExprOperation Operation = AOperation;
    template <class AGetTarget>
    static void Apply(const TCVNValue& ALeft, const TCVNValue& ARight, const AGetTarget& ATarget)
    {
        const int64_t left = ALeft.GetAsInteger();
        const int64_t right = ARight.GetAsInteger();
        const int64_t result = AFunction(left, right);
        ATarget().SetInteger(result);
    }
};

// Double families: both operands read as Doubles (an Integer becomes the nearest Double first).
template <TCVNExprOperation AOperation, double (*AFunction)(double, double)> struct TCVNDoubleBinaryOperation {
    static constexpr TCVNExprOperation Operation = AOperation;
    template <class AGetTarget>
    static void Apply(const TCVNValue& ALeft, const TCVNValue& ARight, const AGetTarget& ATarget)
    {
        const double left = ALeft.GetAsDouble();
        const double right = ARight.GetAsDouble();
        const double result = AFunction(left, right);
        ATarget().SetDouble(result);
    }
};

// Variant families: the value record's operator on the operands as they are, into a temporary that then replaces
// the target whole (the temporary's destructor releases it on every path).
template <TCVNExprOperation AOperation, void (*AFunction)(const TCVNValue&, const TCVNValue&, TCVNValue&)>
struct TCVNVariantBinaryOperation {
    static constexpr TCVNExprOperation Operation = AOperation;
    template <class AGetTarget>
    static void Apply(const TCVNValue& ALeft, const TCVNValue& ARight, const AGetTarget& ATarget)
    {
        TCVNValue result;
        AFunction(ALeft, ARight, result);
        ATarget() = std::move(result);
    }
};

// A division family: the divisor's zero check, on the slot as it is stored, comes before anything else is read.
template <class AOperation> struct TCVNCheckedDivisorOperation {
    static constexpr TCVNExprOperation Operation = AOperation::Operation;
    template <class AGetTarget>
    static void Apply(const TCVNValue& ALeft, const TCVNValue& ARight, const AGetTarget& ATarget)
    {
        ARight.CheckDivideByZero();
        AOperation::Apply(ALeft, ARight, ATarget);
    }
};

// ---- Flat code descriptions ------------------------------------------------------------------------------------------
// A family unit describes its classes with Local, Global or Param targets to the flat code: CVNDescribeBinary answers
// True for the 27 classes of the policy AOperation with such a target.

// The policy's operation on plain slots.
template <class AOperation> void CVNApplyBinary(const TCVNValue& ALeft, const TCVNValue& ARight, TCVNValue& ATarget)
{
    AOperation::Apply(ALeft, ARight, [&ATarget]() -> TCVNValue& { return ATarget; });
}

template <class AOperation, class ATarget, class ALeft, class ARight>
bool CVNDescribeBinaryClass(const TCVNInstruction& AInstruction, TCVNFlatBinary& ADescription,
                            TCVNInstructionType AType)
{
    using TClass = TCVNBinaryInstruction<AOperation, ATarget, ALeft, ARight>;
    if (typeid(AInstruction) != typeid(TClass))
        return false;
    const auto& instruction = static_cast<const TClass&>(AInstruction);
    ADescription.Operation = AOperation::Operation;
    ADescription.Type = AType;
    ADescription.Target = {ATarget::Operand, instruction.FTargetIndex, nullptr};
    ADescription.Left = {ALeft::IsExpr ? ioLocal : ALeft::Operand, instruction.FLeftIndex, nullptr};
    ADescription.Right = {ARight::IsExpr ? ioLocal : ARight::Operand, instruction.FRightIndex, nullptr};
    if constexpr (ALeft::IsExpr)
        ADescription.Left.Expr = instruction.FLeftExpr.get();
    if constexpr (ARight::IsExpr)
        ADescription.Right.Expr = instruction.FRightExpr.get();
    ADescription.Apply = &CVNApplyBinary<AOperation>;
    return true;
}

template <class AOperation, class ATarget, class ALeft>
bool CVNDescribeBinaryLeft(const TCVNInstruction& AInstruction, TCVNFlatBinary& ADescription,
                           TCVNInstructionType AType)
{
    return CVNDescribeBinaryClass<AOperation, ATarget, ALeft, TCVNLocationLocal>(AInstruction, ADescription, AType) ||
           CVNDescribeBinaryClass<AOperation, ATarget, ALeft, TCVNLocationGlobal>(AInstruction, ADescription, AType) ||
           CVNDescribeBinaryClass<AOperation, ATarget, ALeft, TCVNLocationExprLocal>(AInstruction, ADescription, AType);
}

template <class AOperation, class ATarget>
bool CVNDescribeBinaryTarget(const TCVNInstruction& AInstruction, TCVNFlatBinary& ADescription,
                             TCVNInstructionType AType)
{
    return CVNDescribeBinaryLeft<AOperation, ATarget, TCVNLocationLocal>(AInstruction, ADescription, AType) ||
           CVNDescribeBinaryLeft<AOperation, ATarget, TCVNLocationGlobal>(AInstruction, ADescription, AType) ||
           CVNDescribeBinaryLeft<AOperation, ATarget, TCVNLocationExprLocal>(AInstruction, ADescription, AType);
}

template <class AOperation>
bool CVNDescribeBinary(const TCVNInstruction& AInstruction, TCVNFlatBinary& ADescription, TCVNInstructionType AType)
{
    return CVNDescribeBinaryTarget<AOperation, TCVNLocationLocal>(AInstruction, ADescription, AType) ||
           CVNDescribeBinaryTarget<AOperation, TCVNLocationGlobal>(AInstruction, ADescription, AType) ||
           CVNDescribeBinaryTarget<AOperation, TCVNLocationParam>(AInstruction, ADescription, AType);
}

// ---- Table rows -----------------------------------------------------------------------------------------------------
// CVN_BINARY_FAMILY(TYPE, OP, POLICY) gives the 36 descriptors of one family, target first (Local, Global, Param,
// ExprLocal), then the left and the right location (Local, Global, ExprLocal): TCVN{Target}{TYPE}{Left}{OP}{Right}
// Instruction at (POLICY::Operation, TYPE, target, left, right) of the binary table. POLICY is one type name.
// CVN_BINARY_FAMILY_OF(TEMPLATE, TYPE, OP, POLICY) makes the classes from another instruction template over the same
// bases (TCVNShortCircuitInstruction).

#define CVN_BINARY_ROW(RIGHT, LEFT, TARGET, TEMPLATE, TYPE, OP, POLICY)                                                \
    CVN_INSTRUCTION_CLASS("TCVN" #TARGET #TYPE #LEFT #OP #RIGHT "Instruction", tiBinary,                               \
                          (&CreateInstructionOf<TEMPLATE<POLICY, CVN_LOCATION(TARGET), CVN_LOCATION(LEFT),             \
                                                         CVN_LOCATION(RIGHT)>>),                                       \
                          POLICY::Operation, CVN_TYPE(TYPE)::Type, CVN_LOCATION(TARGET)::Operand,                      \
                          CVN_LOCATION(LEFT)::Operand, CVN_LOCATION(RIGHT)::Operand),
#define CVN_BINARY_LEFT(LEFT, TARGET, TEMPLATE, TYPE, OP, POLICY)                                                      \
    CVN_OPERANDS3_B(CVN_BINARY_ROW, LEFT, TARGET, TEMPLATE, TYPE, OP, POLICY)
#define CVN_BINARY_TARGET(TARGET, TEMPLATE, TYPE, OP, POLICY)                                                          \
    CVN_OPERANDS3(CVN_BINARY_LEFT, TARGET, TEMPLATE, TYPE, OP, POLICY)
#define CVN_BINARY_FAMILY_OF(TEMPLATE, TYPE, OP, POLICY) CVN_TARGETS4(CVN_BINARY_TARGET, TEMPLATE, TYPE, OP, POLICY)
#define CVN_BINARY_FAMILY(TYPE, OP, POLICY) CVN_BINARY_FAMILY_OF(TCVNBinaryInstruction, TYPE, OP, POLICY)
