// Method call instructions: a direct call that also stores the qualifier (the object or class) into the callee's
// Self slot; constructor calls create the object there first. 111 classes: plain and static (no result, or 13
// result types by 4 target locations), destructor (no result), constructor (Instance result by 4 target locations).
#include <iterator>

#include "vm/cvncallinstr.h"
#include "vm/cvnclassinfo.h"
#include "vm/cvninstance.h"
#include "vm/cvninstrkit.h"
#include "vm/cvnroutineinstr.h"

namespace {

// The Execute methods call this before FCall.Push, so a call without a routine fails with no frame
// pushed and no argument evaluated.
[[noreturn]] void RaiseNoRoutine()
{
    throw ECVNExecutionException(u"Internal error: call without a routine");
}

// Plain, destructor and static calls (they differ in name only): the qualifier is stored after the arguments and
// not checked; a nil or freed object fails when the body touches it.
class TCVNNoneMethodCallInstruction final : public TCVNStoreInstruction {
public:
    explicit TCVNNoneMethodCallInstruction(ICVNExprSite* AExpr) : TCVNStoreInstruction(AExpr)
    {
        FCall.Build(AExpr, true);
        FSelf.Build(AExpr);
    }

    void Execute(TCVNExecutionContextBase& AContext) const override
    {
        if (!FCall.FRoutine) [[unlikely]]
            RaiseNoRoutine();
        // Push must come first: the argument stores and FSelf.Store write into the frame it makes.
        FCall.Push(AContext, FExprSite);
        FCall.StoreArguments(AContext);
        FSelf.Store(AContext);
        // Set this late because nested instructions of the arguments can make themselves current;
        // when the body starts, this call must be the current instruction again.
        AContext.FInstruction = this;
        FCall.RunAndPop(AContext);
    }

    TCVNCallFrame FCall;
    TCVNCallSelf FSelf;
};

// A call whose result is kept: Run yields a reference to the callee's result and AType::Store
// writes it to the target. Plain and static calls share this template, since their kind appears
// only in the class table.
template <class AType, class ATarget> class TCVNMethodCallInstructionOf final : public TCVNStoreRootOf<ATarget> {
    using TBase = TCVNStoreRootOf<ATarget>;

public:
    explicit TCVNMethodCallInstructionOf(ICVNExprSite* AExpr) : TBase(AExpr)
    {
        FCall.Build(AExpr, true);
        FSelf.Build(AExpr);
    }

    void Execute(TCVNExecutionContextBase& AContext) const override
    {
        if (!FCall.FRoutine) [[unlikely]]
            RaiseNoRoutine();
        FCall.Push(AContext, this->FExprSite);
        if constexpr (ATarget::IsExpr) {
            // An ExprLocal target is evaluated before the arguments and held, because the
            // arguments and the body may change or free what contains it before the result is
            // stored.
            TCVNValueRef target;
            this->FTargetExpr->Evaluate(AContext, target);
            target.Hold();
            const TCVNValue& result = Run(AContext);
            AType::Store(target.Get(), result);
        } else {
            // Run has a statement of its own because C++ leaves the evaluation order of function
            // arguments open; this way the target slot is looked up only after the callee's frame
            // is popped.
            const TCVNValue& result = Run(AContext);
            AType::Store(ATarget::Slot(AContext, this->FTargetIndex), result);
        }
    }

    TCVNCallFrame FCall;
    TCVNCallSelf FSelf;

private:
    const TCVNValue& Run(TCVNExecutionContextBase& AContext) const
    {
        FCall.StoreArguments(AContext);
        FSelf.Store(AContext);
        AContext.FInstruction = this;
        return FCall.RunAndPop(AContext);
    }
};

// A constructor named on a class: the Self slot must hold a class; the new object is made there (its member
// defaults set) before the body runs, and disposed again when the body raises.
template <class ATarget> class TCVNConstructorCallInstructionOf final : public TCVNStoreRootOf<ATarget> {
    using TBase = TCVNStoreRootOf<ATarget>;

public:
    explicit TCVNConstructorCallInstructionOf(ICVNExprSite* AExpr) : TBase(AExpr)
    {
        FCall.Build(AExpr, true);
        FSelf.Build(AExpr);
        // The constructor's result is its Self slot.
        FCall.FResultIndex = FCall.FSelfIndex;
    }

    void Execute(TCVNExecutionContextBase& AContext) const override
    {
        if (!FCall.FRoutine) [[unlikely]]
            RaiseNoRoutine();
        FCall.Push(AContext, this->FExprSite);
        if constexpr (ATarget::IsExpr) {
            TCVNValueRef target;
            this->FTargetExpr->Evaluate(AContext, target);
            target.Hold();
            const TCVNInstance object = Construct(AContext);
            target.Get().SetInstance(object);
        } else {
            const TCVNInstance object = Construct(AContext);
            ATarget::Slot(AContext, this->FTargetIndex).SetInstance(object);
        }
    }

    TCVNCallFrame FCall;
    TCVNCallSelf FSelf;

private:
    // Expects the frame Execute has pushed and pops it on normal return. The Self slot changes its
    // content on the way: first the class from the qualifier, then the new object, which is also
    // the result.
    TCVNInstance Construct(TCVNExecutionContextBase& AContext) const
    {
        FCall.StoreArguments(AContext);
        FSelf.Store(AContext);
        AContext.FInstruction = this;
        // FCurrentFrame is already the callee's frame, though it is activated only further down,
        // so Self can be checked and replaced before the body runs.
        TCVNValue& self = AContext.FCurrentFrame[FCall.FSelfIndex];
        if (self.GetType() != evtClass)
            self.RaiseConversionError();
        TCVNClassInfo* classType = self.GetOrdinalValue().AClass;
        if (!classType)
            throw ECVNExecutionException(u"Invalid class reference");
        // The pointer is kept besides the Self slot so that the handler below disposes this very
        // object, whatever the slot holds by then.
        TCVNInstanceValue* object = AContext.CreateClassInstance(classType, &self);
        AContext.ActivateStackFrame();
        try {
            FCall.FRoutine->Execute(AContext);
        } catch (...) {
            object->Dispose();
            throw;
        }
        AContext.PopStackFrame();
        // After the pop, FNextStackFrameIndex is where the popped frame began: with 40 there and a
        // result index of 3, slot 43 is read. This must happen before another push reuses those
        // slots.
        const TCVNValue& result = AContext.GetSlot(AContext.FNextStackFrameIndex + FCall.FResultIndex);
        if (result.GetType() != evtInstance)
            result.RaiseConversionError();
        return result.GetOrdinalValue().AInstance;
    }
};

// Makes one table row and its class name from adjacent string literals, so WORD must be a literal:
// Integer, Local and "Static" give TCVNIntegerLocalStaticMethodCallInstruction.
#define CVN_METHOD_CALL_CLASS(TARGET, TYPE, KIND, WORD)                                                                \
    CVN_INSTRUCTION_CLASS("TCVN" #TYPE #TARGET WORD "MethodCallInstruction", tiMethodCall,                           \
                          (&CreateInstructionOf<TCVNMethodCallInstructionOf<CVN_TYPE(TYPE), CVN_LOCATION(TARGET)>>),    \
                          KIND, CVN_TYPE(TYPE)::Type, CVN_LOCATION(TARGET)::Operand),
#define CVN_METHOD_CALL_TYPE(TYPE, KIND, WORD) CVN_TARGETS4(CVN_METHOD_CALL_CLASS, TYPE, KIND, WORD)
#define CVN_CONSTRUCTOR_CALL_CLASS(TARGET, ...)                                                                        \
    CVN_INSTRUCTION_CLASS("TCVNInstance" #TARGET "ConstructorMethodCallInstruction", tiMethodCall,                   \
                          (&CreateInstructionOf<TCVNConstructorCallInstructionOf<CVN_LOCATION(TARGET)>>),               \
                          mtConstructor, itInstance, CVN_LOCATION(TARGET)::Operand),
#define CVN_NONE_METHOD_CALL(KIND, WORD)                                                                               \
    CVN_INSTRUCTION_CLASS("TCVNNone" WORD "MethodCallInstruction", tiMethodCall,                                     \
                          &CreateInstructionOf<TCVNNoneMethodCallInstruction>, KIND, itNone, ioNone),

// The row macros end in a comma, so none stands between them here. Plain calls give 1 + 13 x 4 =
// 53 rows, constructors 4, the destructor 1 and static calls 53, together 111.
constexpr TCVNInstructionClass MethodCallClasses[] = {
    CVN_NONE_METHOD_CALL(mtNormal, "") CVN_TYPES13(CVN_METHOD_CALL_TYPE, mtNormal, "")
    CVN_TARGETS4(CVN_CONSTRUCTOR_CALL_CLASS)
    CVN_NONE_METHOD_CALL(mtDestructor, "Destructor")
    CVN_NONE_METHOD_CALL(mtStatic, "Static") CVN_TYPES13(CVN_METHOD_CALL_TYPE, mtStatic, "Static")};
static_assert(std::size(MethodCallClasses) == 111);

} // namespace

void RegisterMethodCallInstructions(TCVNInstructionTables& ATables)
{
    PutInstructionClasses(ATables, MethodCallClasses);
}
