// Virtual references and virtual calls: the routine comes from the virtual routine table of the object's class (of
// the class a class value names, for class methods) at the method's slot, so an override runs through a variable of
// the ancestor's type. 16 reference classes (method kind by target location) and 111 call classes (plain and static:
// no result, or 13 result types by 4 target locations; destructor: no result; constructor: Instance result by 4
// target locations).
#include <iterator>
#include <type_traits>

#include "foundation/cvnstring.h"
#include "vm/cvnclassinfo.h"
#include "vm/cvncallinstr.h"
#include "vm/cvninstance.h"
#include "vm/cvninstrkit.h"
#include "vm/cvnroutineinstr.h"

namespace {

[[noreturn]] void RaiseInvalidClassReference()
{
    throw ECVNExecutionException(u"Invalid class reference");
}

// The slot of the method the reference node's declaration names in every virtual routine table; -1 when the
// declaration is no method.
int32_t VirtualIndexOf(const ICVNExprSite* AExpr)
{
    return AExpr->GetCalledVirtualIndex();
}

// Entry AIndex of AClass's virtual routine table. A class value naming no class raises "Invalid class reference";
// an index outside the table or an empty entry (the compiler never makes either) an internal error, never a read
// out of bounds.
TCVNRoutineInstruction* VirtualRoutine(const TCVNClassInfo* AClass, int32_t AIndex)
{
    if (!AClass)
        RaiseInvalidClassReference();
    const std::vector<TCVNRoutineInstruction*>& table = AClass->FVirtualRoutineInstructions;
    if (AIndex < 0 || static_cast<size_t>(AIndex) >= table.size() || !table[static_cast<size_t>(AIndex)])
        throw ECVNExecutionException(
            FormatMessageParams(u"Internal error: no virtual method at index %s", {IntToStr(AIndex)}));
    return table[static_cast<size_t>(AIndex)];
}

// How a kind reads the operand whose class decides.
enum TVirtualKind : uint8_t { vkInstance, vkStatic, vkConstructor };

// ---- References -----------------------------------------------------------------------------------------------------

// A method value whose routine is the table entry of the operand's class. Plain and destructor references take an
// object (looked up: "Invalid instance reference" when it is gone); static ones a class; constructor ones an object
// (the value is bound to it) or a class (the value is bound to the class: a call through it creates an object).
template <class ATarget, TVirtualKind AKind>
class TCVNVirtualReferenceInstructionOf final
    : public TCVNMethodValueInstruction<TCVNVirtualReferenceInstructionOf<ATarget, AKind>, ATarget> {
    using TBase = TCVNMethodValueInstruction<TCVNVirtualReferenceInstructionOf, ATarget>;
    friend TBase;

public:
    explicit TCVNVirtualReferenceInstructionOf(ICVNExprSite* AExpr)
        : TBase(AExpr), FRoutineIndex(VirtualIndexOf(AExpr)),
          FInstanceExpr(CreateMethodQualifierReferenceInstruction(AExpr))
    {
    }

    int32_t FRoutineIndex;
    TCVNReferenceInstructionPtr FInstanceExpr;

private:
    TCVNMethod Bound(TCVNExecutionContextBase& AContext) const
    {
        TCVNValueRef operand;
        FInstanceExpr->Evaluate(AContext, operand);
        const TCVNValue& value = operand.Get();
        const TCVNValueType type = value.GetType();
        const bool accepted = AKind == vkStatic        ? type == evtClass
                              : AKind == vkConstructor ? type == evtClass || type == evtInstance
                                                       : type == evtInstance;
        if (!accepted)
            value.RaiseConversionError();
        if (type == evtClass) {
            TCVNClassInfo* classType = value.GetOrdinalValue().AClass;
            return TCVNMethod::ForClass(VirtualRoutine(classType, FRoutineIndex), classType);
        }
        const TCVNInstance instance = value.GetOrdinalValue().AInstance;
        TCVNInstanceValue* object = AContext.GetClassInstance(value);
        return TCVNMethod::ForInstance(VirtualRoutine(object->ClassTypeDeclaration(), FRoutineIndex), instance);
    }
};

// ---- Calls ----------------------------------------------------------------------------------------------------------

// The frame is pushed at the size of the method the program names (laid out from its declaration when it is
// abstract there), the arguments and then Self are stored, and the routine is looked up by Self: an object's class
// (plain, destructor), the class in Self (static), or the class of the object a constructor makes in Self (disposed
// again when anything up to the end of the body raises). The frame grows to the routine's own size before it runs.
template <class AType, class ATarget, TVirtualKind AKind>
class TCVNVirtualCallInstructionOf final : public TCVNStoreRootOf<ATarget> {
    using TBase = TCVNStoreRootOf<ATarget>;
    static constexpr bool HasResult = !std::is_void_v<AType>;

public:
    explicit TCVNVirtualCallInstructionOf(ICVNExprSite* AExpr)
        : TBase(AExpr), FRoutineIndex(VirtualIndexOf(AExpr))
    {
        FCall.Build(AExpr, true, true);
        FSelf.Build(AExpr);
        if constexpr (AKind == vkConstructor)
            FCall.FResultIndex = FCall.FSelfIndex; // the constructor's result is its Self slot
    }

    void Execute(TCVNExecutionContextBase& AContext) const override
    {
        if (!FCall.FLaidOut) [[unlikely]]
            throw ECVNExecutionException(u"Internal error: call without a routine");
        FCall.Push(AContext, this->FExprSite);
        if constexpr (ATarget::IsExpr) {
            TCVNValueRef target;
            this->FTargetExpr->Evaluate(AContext, target);
            target.Hold();
            const TCVNValue& result = Run(AContext);
            Store(target.Get(), result);
        } else if constexpr (HasResult) {
            const TCVNValue& result = Run(AContext);
            Store(ATarget::Slot(AContext, this->FTargetIndex), result);
        } else {
            Run(AContext);
        }
    }

    int32_t FRoutineIndex;
    TCVNCallFrame FCall;
    TCVNCallSelf FSelf;

private:
    static void Store(TCVNValue& ASlot, const TCVNValue& AResult)
    {
        if constexpr (AKind == vkConstructor) {
            if (AResult.GetType() != evtInstance)
                AResult.RaiseConversionError();
            ASlot.SetInstance(AResult.GetOrdinalValue().AInstance);
        } else if constexpr (HasResult) {
            AType::Store(ASlot, AResult);
        }
    }

    const TCVNValue& Run(TCVNExecutionContextBase& AContext) const
    {
        FCall.StoreArguments(AContext);
        FSelf.Store(AContext);
        AContext.FInstruction = this;
        TCVNValue& self = AContext.FCurrentFrame[FCall.FSelfIndex];
        if constexpr (AKind == vkConstructor) {
            if (self.GetType() != evtClass)
                self.RaiseConversionError();
            TCVNClassInfo* classType = self.GetOrdinalValue().AClass;
            if (!classType)
                RaiseInvalidClassReference();
            TCVNInstanceValue* object = AContext.CreateClassInstance(classType, &self);
            try {
                RunRoutine(AContext, VirtualRoutine(object->ClassTypeDeclaration(), FRoutineIndex));
            } catch (...) {
                object->Dispose();
                throw;
            }
        } else if constexpr (AKind == vkStatic) {
            if (self.GetType() != evtClass)
                self.RaiseConversionError();
            RunRoutine(AContext, VirtualRoutine(self.GetOrdinalValue().AClass, FRoutineIndex));
        } else {
            TCVNInstanceValue* object = AContext.GetClassInstance(self);
            RunRoutine(AContext, VirtualRoutine(object->ClassTypeDeclaration(), FRoutineIndex));
        }
        AContext.PopStackFrame();
        return AContext.GetSlot(AContext.FNextStackFrameIndex + FCall.FResultIndex);
    }

    // An override may need more slots than the method the program names; the frame never shrinks.
    static void RunRoutine(TCVNExecutionContextBase& AContext, TCVNRoutineInstruction* ARoutine)
    {
        AContext.ExtendStackFrame(ARoutine->FStackFrameSize);
        AContext.ActivateStackFrame();
        ARoutine->Execute(AContext);
    }
};

#define CVN_VIRTUAL_REFERENCE_KIND(TARGET, KIND, WORD, POLICY)                                                         \
    CVN_INSTRUCTION_CLASS("TCVN" #TARGET WORD "VirtualReferenceInstruction", tiVirtualReference,                     \
                          (&CreateInstructionOf<TCVNVirtualReferenceInstructionOf<CVN_LOCATION(TARGET), POLICY>>),     \
                          KIND, CVN_LOCATION(TARGET)::Operand),
#define CVN_VIRTUAL_REFERENCE(TARGET, ...)                                                                             \
    CVN_VIRTUAL_REFERENCE_KIND(TARGET, mtNormal, "", vkInstance)                                                       \
    CVN_VIRTUAL_REFERENCE_KIND(TARGET, mtConstructor, "Constructor", vkConstructor)                                    \
    CVN_VIRTUAL_REFERENCE_KIND(TARGET, mtDestructor, "Destructor", vkInstance)                                         \
    CVN_VIRTUAL_REFERENCE_KIND(TARGET, mtStatic, "Static", vkStatic)

#define CVN_VIRTUAL_CALL_CLASS(TARGET, TYPE, KIND, WORD, POLICY)                                                       \
    CVN_INSTRUCTION_CLASS(                                                                                             \
        "TCVN" #TYPE #TARGET WORD "VirtualCallInstruction", tiVirtualCall,                                             \
        (&CreateInstructionOf<TCVNVirtualCallInstructionOf<CVN_TYPE(TYPE), CVN_LOCATION(TARGET), POLICY>>), KIND,      \
        CVN_TYPE(TYPE)::Type, CVN_LOCATION(TARGET)::Operand),
#define CVN_VIRTUAL_CALL_TYPE(TYPE, KIND, WORD, POLICY) CVN_TARGETS4(CVN_VIRTUAL_CALL_CLASS, TYPE, KIND, WORD, POLICY)
#define CVN_CONSTRUCTOR_VIRTUAL_CALL(TARGET, ...)                                                                      \
    CVN_INSTRUCTION_CLASS(                                                                                             \
        "TCVNInstance" #TARGET "ConstructorVirtualCallInstruction", tiVirtualCall,                                     \
        (&CreateInstructionOf<TCVNVirtualCallInstructionOf<TCVNTypeInstance, CVN_LOCATION(TARGET), vkConstructor>>),   \
        mtConstructor, itInstance, CVN_LOCATION(TARGET)::Operand),
#define CVN_NONE_VIRTUAL_CALL(KIND, WORD, POLICY)                                                                      \
    CVN_INSTRUCTION_CLASS("TCVNNone" WORD "VirtualCallInstruction", tiVirtualCall,                                   \
                          (&CreateInstructionOf<TCVNVirtualCallInstructionOf<void, TCVNLocationNone, POLICY>>), KIND,  \
                          itNone, ioNone),

constexpr TCVNInstructionClass VirtualClasses[] = {
    CVN_TARGETS4(CVN_VIRTUAL_REFERENCE)
    CVN_NONE_VIRTUAL_CALL(mtNormal, "", vkInstance) CVN_TYPES13(CVN_VIRTUAL_CALL_TYPE, mtNormal, "", vkInstance)
    CVN_TARGETS4(CVN_CONSTRUCTOR_VIRTUAL_CALL)
    CVN_NONE_VIRTUAL_CALL(mtDestructor, "Destructor", vkInstance)
    CVN_NONE_VIRTUAL_CALL(mtStatic, "Static", vkStatic) CVN_TYPES13(CVN_VIRTUAL_CALL_TYPE, mtStatic, "Static", vkStatic)};
static_assert(std::size(VirtualClasses) == 16 + 111);

} // namespace

void RegisterVirtualInstructions(TCVNInstructionTables& ATables) { PutInstructionClasses(ATables, VirtualClasses); }
