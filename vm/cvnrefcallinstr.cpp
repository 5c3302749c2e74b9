// Calls through values: a routine value (reference calls) or a method value (method-reference calls, event handlers
// and callbacks). The routine is taken from the value each time; its own frame size, reserved slots and parameter
// defaults are used, the call's arguments replace the leading defaults, and the result is read from the routine's
// result slot. 53 reference-call and 53 method-reference-call classes (no result, or 13 result types by 4 target
// locations).
#include <algorithm>
#include <iterator>
#include <type_traits>

#include "vm/cvninstance.h"
#include "vm/cvninstrkit.h"
#include "vm/cvnroutineinstr.h"

namespace {

[[noreturn]] void RaiseInvalidRoutineReference()
{
    throw ECVNExecutionException(u"Invalid routine reference");
}

// The result of a routine that declares none, for a typed call that reads one: Undefined, so the store raises
// "Value is undefined" instead of reading a slot before the frame.
const TCVNValue NoResult;

// What every call through a value keeps: the reference to the value and one store per written argument.
struct TCVNValueCall {
    void Build(ICVNExprSite* AExpr)
    {
        if (ICVNExprSite* qualifier = AExpr->GetOperandExpr(orQualifier))
            FRoutineExpr = qualifier->CreateReferenceInstruction();
        const int32_t count = AExpr->GetArgumentCount();
        FParameters.reserve(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            TCVNInstructionPtr store = AExpr->GetArgumentExpr(i)->CreateExprInstruction(false);
            FParameters.push_back(store ? std::move(store) : std::make_unique<TCVNNonOperationInstruction>(nullptr));
        }
    }

    void CheckBuilt() const
    {
        if (!FRoutineExpr) [[unlikely]]
            throw ECVNExecutionException(u"Internal error: call without a routine value");
    }

    // Pushes ARoutine's frame (at least AMinimumSize slots) with its result slot cleared; more arguments than the
    // routine has parameters would be stored past them, so that is refused first.
    void Push(TCVNExecutionContextBase& AContext, TCVNCodeSite* ASite, const TCVNRoutineInstruction& ARoutine,
              int32_t AMinimumSize) const
    {
        if (static_cast<int32_t>(FParameters.size()) > ARoutine.FParameterCount - (ARoutine.FHasResult ? 1 : 0))
            [[unlikely]]
            throw ECVNExecutionException(u"Internal error: more arguments than the routine has parameters");
        AContext.PushStackFrame(ASite, std::max(ARoutine.FStackFrameSize, AMinimumSize),
                                ARoutine.FStackFrameReserved);
        if (ARoutine.FHasResult)
            AContext.FCurrentFrame[ARoutine.FParameterCount - 1].Undefine();
    }

    // The routine's own parameter defaults into the frame being built, then the written arguments over them.
    void StoreArguments(TCVNExecutionContextBase& AContext, const TCVNRoutineInstruction& ARoutine) const
    {
        if (ARoutine.FParameterDefaultValues)
            ARoutine.FParameterDefaultValues->Execute(AContext);
        for (const TCVNInstructionPtr& store : FParameters)
            store->Execute(AContext);
    }

    // The result slot of the frame just popped.
    static const TCVNValue& Result(const TCVNExecutionContextBase& AContext, const TCVNRoutineInstruction& ARoutine)
    {
        return ARoutine.FHasResult ? AContext.GetSlot(AContext.FNextStackFrameIndex + ARoutine.FParameterCount - 1)
                                   : NoResult;
    }

    TCVNReferenceInstructionPtr FRoutineExpr;
    std::vector<TCVNInstructionPtr> FParameters;
};

// ---- Reference calls ------------------------------------------------------------------------------------------------

template <class AType, class ATarget> class TCVNReferenceCallInstructionOf final : public TCVNStoreRootOf<ATarget> {
    using TBase = TCVNStoreRootOf<ATarget>;

public:
    explicit TCVNReferenceCallInstructionOf(ICVNExprSite* AExpr) : TBase(AExpr) { FCall.Build(AExpr); }

    void Execute(TCVNExecutionContextBase& AContext) const override
    {
        FCall.CheckBuilt();
        TCVNRoutineInstruction* routine;
        {
            // Read at once, before anything runs: no hold needed.
            TCVNValueRef reference;
            FCall.FRoutineExpr->Evaluate(AContext, reference);
            const TCVNValue& value = reference.Get();
            if (value.GetType() != evtRoutine)
                value.RaiseConversionError();
            routine = value.GetOrdinalValue().ARoutine;
        }
        if (!routine)
            RaiseInvalidRoutineReference();
        FCall.Push(AContext, this->FExprSite, *routine, 0);
        if constexpr (ATarget::IsExpr) {
            TCVNValueRef target;
            this->FTargetExpr->Evaluate(AContext, target);
            target.Hold();
            const TCVNValue& result = Run(AContext, *routine);
            AType::Store(target.Get(), result);
        } else if constexpr (!std::is_void_v<AType>) {
            const TCVNValue& result = Run(AContext, *routine);
            AType::Store(ATarget::Slot(AContext, this->FTargetIndex), result);
        } else {
            Run(AContext, *routine);
        }
    }

    TCVNValueCall FCall;

private:
    const TCVNValue& Run(TCVNExecutionContextBase& AContext, const TCVNRoutineInstruction& ARoutine) const
    {
        FCall.StoreArguments(AContext, ARoutine);
        AContext.FInstruction = this;
        AContext.ActivateStackFrame();
        ARoutine.Execute(AContext);
        AContext.PopStackFrame();
        return TCVNValueCall::Result(AContext, ARoutine);
    }
};

// ---- Method-reference calls -----------------------------------------------------------------------------------------

// Self (the slot after the routine's parameters) comes from the value. A value bound to a class gives the class as
// Self, and for a constructor a new object of that class made there (disposed again when the body raises); a value
// bound to an object gives that object, read again from the value after the arguments (a constructor then runs as a
// plain method on it and creates nothing). A constructor's result is its Self slot.
template <class AType, class ATarget>
class TCVNMethodReferenceCallInstructionOf final : public TCVNStoreRootOf<ATarget> {
    using TBase = TCVNStoreRootOf<ATarget>;

public:
    explicit TCVNMethodReferenceCallInstructionOf(ICVNExprSite* AExpr) : TBase(AExpr)
    {
        FCall.Build(AExpr);
    }

    void Execute(TCVNExecutionContextBase& AContext) const override
    {
        FCall.CheckBuilt();
        // Held: the value is read again after the arguments, which may change or free what holds it.
        TCVNValueRef reference;
        FCall.FRoutineExpr->Evaluate(AContext, reference);
        reference.Hold();
        const TCVNValue& value = reference.Get();
        if (value.GetType() != evtMethod)
            value.RaiseConversionError();
        const TCVNMethod method = value.GetAsMethod();
        if (!method.ARoutine)
            RaiseInvalidRoutineReference();
        const TCVNRoutineInstruction& routine = *method.ARoutine;
        FCall.Push(AContext, this->FExprSite, routine, routine.FParameterCount + 1);
        if constexpr (ATarget::IsExpr) {
            TCVNValueRef target;
            this->FTargetExpr->Evaluate(AContext, target);
            target.Hold();
            const TCVNValue& result = Run(AContext, reference, method);
            AType::Store(target.Get(), result);
        } else if constexpr (!std::is_void_v<AType>) {
            const TCVNValue& result = Run(AContext, reference, method);
            AType::Store(ATarget::Slot(AContext, this->FTargetIndex), result);
        } else {
            Run(AContext, reference, method);
        }
    }

    TCVNValueCall FCall;

private:
    const TCVNValue& Run(TCVNExecutionContextBase& AContext, const TCVNValueRef& AReference,
                         const TCVNMethod& AMethod) const
    {
        const TCVNRoutineInstruction& routine = *AMethod.ARoutine;
        FCall.StoreArguments(AContext, routine);
        AContext.FInstruction = this;
        const int32_t selfIndex = routine.FParameterCount;
        TCVNValue& self = AContext.FCurrentFrame[selfIndex];
        const bool constructs = routine.FMethodType == mtConstructor;
        if (AMethod.IsClassBound()) {
            if (constructs && !AMethod.AClass)
                throw ECVNExecutionException(u"Invalid class reference");
            self.SetClass(AMethod.AClass);
            if (constructs) {
                TCVNInstanceValue* object = AContext.CreateClassInstance(AMethod.AClass, &self);
                try {
                    AContext.ActivateStackFrame();
                    routine.Execute(AContext);
                } catch (...) {
                    object->Dispose();
                    throw;
                }
                return Finish(AContext, routine, selfIndex);
            }
        } else {
            const TCVNValue& again = AReference.Get();
            if (again.GetType() != evtMethod)
                again.RaiseConversionError();
            const TCVNMethod current = again.GetAsMethod();
            if (current.IsClassBound())
                self.SetClass(current.AClass);
            else
                self.SetInstance(current.AInstance);
        }
        AContext.ActivateStackFrame();
        routine.Execute(AContext);
        return Finish(AContext, routine, selfIndex);
    }

    static const TCVNValue& Finish(TCVNExecutionContextBase& AContext, const TCVNRoutineInstruction& ARoutine,
                                   int32_t ASelfIndex)
    {
        AContext.PopStackFrame();
        if (ARoutine.FMethodType == mtConstructor)
            return AContext.GetSlot(AContext.FNextStackFrameIndex + ASelfIndex);
        return TCVNValueCall::Result(AContext, ARoutine);
    }
};

#define CVN_VALUE_CALL_CLASS(TARGET, TYPE, WORD, TEMPLATE, TABLE)                                                      \
    CVN_INSTRUCTION_CLASS("TCVN" #TYPE #TARGET WORD "CallInstruction", TABLE,                                        \
                          (&CreateInstructionOf<TEMPLATE<CVN_TYPE(TYPE), CVN_LOCATION(TARGET)>>),                       \
                          CVN_TYPE(TYPE)::Type, CVN_LOCATION(TARGET)::Operand),
#define CVN_VALUE_CALL_TYPE(TYPE, WORD, TEMPLATE, TABLE) CVN_TARGETS4(CVN_VALUE_CALL_CLASS, TYPE, WORD, TEMPLATE, TABLE)
#define CVN_VALUE_CALLS(WORD, TEMPLATE, TABLE)                                                                         \
    CVN_INSTRUCTION_CLASS("TCVNNone" WORD "CallInstruction", TABLE,                                                  \
                          (&CreateInstructionOf<TEMPLATE<void, TCVNLocationNone>>), itNone, ioNone),                    \
        CVN_TYPES13(CVN_VALUE_CALL_TYPE, WORD, TEMPLATE, TABLE)

constexpr TCVNInstructionClass ValueCallClasses[] = {
    CVN_VALUE_CALLS("Reference", TCVNReferenceCallInstructionOf, tiReferenceCall)
        CVN_VALUE_CALLS("MethodReference", TCVNMethodReferenceCallInstructionOf, tiMethodReferenceCall)};
static_assert(std::size(ValueCallClasses) == 53 + 53);

} // namespace

void RegisterValueCallInstructions(TCVNInstructionTables& ATables) { PutInstructionClasses(ATables, ValueCallClasses); }
