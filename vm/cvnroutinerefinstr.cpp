// Routine and method references: a routine named as a value becomes a Routine value, a method named on an object or
// class a Method value bound to it. 4 routine-reference classes (one per target location) and 16 method-reference
// classes (method kind by target location; only the Static kind differs: it binds a class).
#include <iterator>

#include "vm/cvninstrkit.h"
#include "vm/cvnroutineinstr.h"

namespace {

// The routine instruction of the declaration a reference names; nil for an abstract method or no routine.
TCVNRoutineInstruction* ReferencedRoutine(ICVNExprSite* AExpr)
{
    return AExpr->GetCalledRoutine();
}

template <class ATarget> class TCVNRoutineReferenceInstructionOf final : public TCVNStoreRootOf<ATarget> {
    using TBase = TCVNStoreRootOf<ATarget>;

public:
    explicit TCVNRoutineReferenceInstructionOf(ICVNExprSite* AExpr)
        : TBase(AExpr), FRoutine(ReferencedRoutine(AExpr))
    {
    }

    void Execute(TCVNExecutionContextBase& AContext) const override
    {
        if constexpr (ATarget::IsExpr) {
            TCVNValueRef target;
            this->FTargetExpr->Evaluate(AContext, target);
            AContext.FInstruction = this;
            target.Get().SetRoutine(FRoutine);
        } else {
            AContext.FInstruction = this;
            ATarget::Slot(AContext, this->FTargetIndex).SetRoutine(FRoutine);
        }
    }

    TCVNRoutineInstruction* FRoutine;
};

// AStatic: the qualifier must be a class (class methods); otherwise an object, whose handle and version are taken
// without looking the object up (a freed one fails only when the method runs). AConstructor: an object or a class;
// named on a class the value is bound to the class, and a call through it creates an object.
template <class ATarget, bool AStatic, bool AConstructor = false>
class TCVNMethodReferenceInstructionOf final
    : public TCVNMethodValueInstruction<TCVNMethodReferenceInstructionOf<ATarget, AStatic, AConstructor>, ATarget> {
    using TBase = TCVNMethodValueInstruction<TCVNMethodReferenceInstructionOf, ATarget>;
    friend TBase;

public:
    explicit TCVNMethodReferenceInstructionOf(ICVNExprSite* AExpr)
        : TBase(AExpr), FRoutine(ReferencedRoutine(AExpr)),
          FInstanceExpr(CreateMethodQualifierReferenceInstruction(AExpr))
    {
    }

    TCVNRoutineInstruction* FRoutine;
    TCVNReferenceInstructionPtr FInstanceExpr;

private:
    TCVNMethod Bound(TCVNExecutionContextBase& AContext) const
    {
        TCVNValueRef qualifier;
        FInstanceExpr->Evaluate(AContext, qualifier);
        const TCVNValue& value = qualifier.Get();
        if (AStatic || (AConstructor && value.GetType() == evtClass)) {
            if (value.GetType() != evtClass)
                value.RaiseConversionError();
            return TCVNMethod::ForClass(FRoutine, value.GetOrdinalValue().AClass);
        } else {
            if (value.GetType() != evtInstance)
                value.RaiseConversionError();
            return TCVNMethod::ForInstance(FRoutine, value.GetOrdinalValue().AInstance);
        }
    }
};

#define CVN_ROUTINE_REFERENCE(TARGET, ...)                                                                             \
    CVN_INSTRUCTION_CLASS("TCVN" #TARGET "RoutineReferenceInstruction", tiRoutineReference,                          \
                          (&CreateInstructionOf<TCVNRoutineReferenceInstructionOf<CVN_LOCATION(TARGET)>>),              \
                          CVN_LOCATION(TARGET)::Operand),

#define CVN_METHOD_REFERENCE_KIND(TARGET, KIND, WORD, STATIC, CONSTRUCTOR)                                             \
    CVN_INSTRUCTION_CLASS(                                                                                             \
        "TCVN" #TARGET WORD "MethodReferenceInstruction", tiMethodReference,                                           \
        (&CreateInstructionOf<TCVNMethodReferenceInstructionOf<CVN_LOCATION(TARGET), STATIC, CONSTRUCTOR>>), KIND,     \
        CVN_LOCATION(TARGET)::Operand),

#define CVN_METHOD_REFERENCE(TARGET, ...)                                                                              \
    CVN_METHOD_REFERENCE_KIND(TARGET, mtNormal, "", false, false)                                                      \
    CVN_METHOD_REFERENCE_KIND(TARGET, mtConstructor, "Constructor", false, true)                                       \
    CVN_METHOD_REFERENCE_KIND(TARGET, mtDestructor, "Destructor", false, false)                                        \
    CVN_METHOD_REFERENCE_KIND(TARGET, mtStatic, "Static", true, false)

constexpr TCVNInstructionClass RoutineReferenceClasses[] = {
    CVN_TARGETS4(CVN_ROUTINE_REFERENCE) CVN_TARGETS4(CVN_METHOD_REFERENCE)};
static_assert(std::size(RoutineReferenceClasses) == 4 + 16);

} // namespace

void RegisterRoutineReferenceInstructions(TCVNInstructionTables& ATables)
{
    PutInstructionClasses(ATables, RoutineReferenceClasses);
}
