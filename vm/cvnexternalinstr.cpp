// The external instructions: frame and argument stores, the receiver checks, the module route with its flat blocks
// and the in-process route through the native class binding and the live-object table.
#include "vm/cvnexternalinstr.h"

#include "platform/reflection.h"
#include "vm/cvnexeccontext.h"
#include "vm/cvnexternal.h"
#include "vm/cvnexternalvalue.h"

namespace {

// The receiver's value, read from the slot its reference names (a copy: native code may change that slot).
TCVNValue Receiver(TCVNExecutionContextBase& AContext, const TCVNReferenceInstructionPtr& AInstanceExpr)
{
    // A null reference means that the instruction was made without a receiver expression, which is
    // an error of the program's build and not of its data.
    if (!AInstanceExpr)
        throw ECVNExecutionException(u"Internal error: external member without receiver");
    TCVNValueRef slot;
    AInstanceExpr->Evaluate(AContext, slot);
    // A reference that names no slot gives an undefined value, left to the checks of the caller.
    return slot.IsAssigned() ? slot.Get() : TCVNValue();
}

// The receiver as a module handle with its instance type (6 class, 7 object); only the module's own handles pass.
intptr_t ModuleReceiver(const TCVNValue& AReceiver, const ICVNExternalModule& AModule, int32_t& AInstanceType)
{
    // Whatever is not a class value is treated as an instance, here and in LiveReceiver.
    const bool isClass = AReceiver.GetType() == evtExtClass;
    AInstanceType = isClass ? CVNExternalKindClass : CVNExternalKindInstance;
    // The origin is compared before the handle is read, because handles are plain numbers: two
    // modules may both use the same one for different objects, and just the tag tells them apart.
    if (AReceiver.GetExtOrigin() != AModule.ExternalTag()) {
        if (isClass)
            RaiseInvalidExternalClass();
        RaiseInvalidExternalInstance();
    }
    return isClass ? AReceiver.GetAsExtClass() : AReceiver.GetAsExtInstance();
}

// The receiver as a live object or class of this process (stale or foreign handles raise).
struct TLiveReceiver {
    // LiveReceiver fills one of the two pointers and leaves the other null; IsClass decides by
    // Class alone.
    TNativeObject* Instance = nullptr;
    const TNativeClassType* Class = nullptr;
    bool IsClass() const { return Class != nullptr; }
    // The handle a binding takes.
    intptr_t Handle() const
    {
        // The pointer is turned back into a handle because property bindings look their object up
        // in the live-object table and do not take addresses.
        return static_cast<intptr_t>(IsClass() ? NativeClassHandle(Class) : NativeObjectHandle(Instance));
    }
};

// Called by the instructions after their arguments have been evaluated, so an object that an
// argument has freed is found stale here, before native code is reached.
TLiveReceiver LiveReceiver(const TCVNValue& AReceiver)
{
    TLiveReceiver receiver;
    if (AReceiver.GetType() == evtExtClass)
        receiver.Class = LiveClassOf(AReceiver);
    else
        receiver.Instance = LiveObjectOf(AReceiver);
    return receiver;
}

// The context's global object: the receiver of routines and variables without one.
TLiveReceiver GlobalReceiver(const TCVNExecutionContextBase& AContext)
{
    TLiveReceiver receiver;
    // The context holds a plain pointer here, not a value with an origin, so a null test takes the
    // place of the handle checks. Class stays null, which makes IsClass False for the global
    // receiver.
    receiver.Instance = static_cast<TNativeObject*>(AContext.FGlobalClassInstance);
    if (!receiver.Instance)
        RaiseInvalidExternalInstance();
    return receiver;
}

// Turns the external data of a declaration back into its binding. Data of 0 means nothing was
// bound and raises instead of calling through a null pointer.
const ICVNExternalRoutineBinding& RoutineBinding(intptr_t AExternalData)
{
    const ICVNExternalRoutineBinding* routine = CVNExternalRoutineOf(AExternalData);
    if (!routine)
        throw ECVNExecutionException(u"Internal error: external routine without binding");
    return *routine;
}

// The counterpart of RoutineBinding for properties, array properties and globals. The two must not
// be mixed up: the data is a bare number, and the cast cannot tell which interface it came from.
const ICVNExternalBinding& PropertyBinding(intptr_t AExternalData)
{
    const ICVNExternalBinding* binding = CVNExternalBindingOf(AExternalData);
    if (!binding)
        throw ECVNExecutionException(u"Internal error: external property without binding");
    return *binding;
}

// An empty block is passed as a null pointer with size 0, since data() of an empty vector has no
// fixed value.
const void* BlockData(const std::vector<uint8_t>& ABlock) { return ABlock.empty() ? nullptr : ABlock.data(); }

int64_t BlockSize(const std::vector<uint8_t>& ABlock) { return static_cast<int64_t>(ABlock.size()); }

// Argument i of the frame being built.
TCVNValue& Argument(TCVNExecutionContextBase& AContext, int32_t AIndex)
{
    // Counts from the start of the current frame: with the frame at slot 40, argument 2 is slot
    // 42. It therefore holds good just between PushFrame and PopStackFrame.
    return AContext.GetSlot(AContext.FCurrentStackFrameIndex + AIndex);
}

// The frame's first ACount arguments as value pointers (the binding's index form).
std::vector<TCVNValue*> ArgumentRefs(TCVNExecutionContextBase& AContext, int32_t ACount)
{
    // The pointers lead to the slots themselves, not to copies, so the list is built right before
    // the native call and not kept beyond it.
    std::vector<TCVNValue*> values;
    // ACount must not be negative, as the cast would turn it into a huge size. The array property
    // setter passes its parameter count less one, after RequireValueArgument has made sure that
    // this is at least 0.
    values.reserve(static_cast<size_t>(ACount));
    for (int32_t i = 0; i < ACount; ++i)
        values.push_back(&Argument(AContext, i));
    return values;
}

// Calls an in-process routine on a receiver with the frame's first ACount arguments; the binding converts them and
// the result.
void ExecuteRoutine(TCVNExecutionContextBase& AContext, const ICVNExternalRoutineBinding& ARoutine,
                    const TLiveReceiver& AReceiver, int32_t ACount, TCVNValue* AResult)
{
    // One of the two receiver pointers is null, which tells the binding whether it is called on an
    // object or on a class. AResult is null for a procedure.
    ARoutine.Call(AReceiver.Instance, AReceiver.Class, ArgumentRefs(AContext, ACount), AResult);
}

// The receiver after the arguments, then this instruction current and the reference check (steps 4 to 6).
TCVNValue CheckedReceiver(TCVNExecutionContextBase& AContext, const TCVNReferenceInstructionPtr& AInstanceExpr,
                          const TCVNInstruction* AInstruction)
{
    // The reference is evaluated before this instruction becomes current, because evaluating it
    // may run other instructions that set FInstruction themselves. Set afterwards, it makes an
    // error of the check or of the native call report this instruction's site.
    TCVNValue receiver = Receiver(AContext, AInstanceExpr);
    AContext.FInstruction = AInstruction;
    CheckExternalReference(receiver);
    return receiver;
}

// Writes a result computed into a temporary into the target (nothing for a dropped result).
void WriteTarget(const TCVNValueRef& ATarget, TCVNValue&& AValue)
{
    // Called after the native call has succeeded. An error on the way skips it, so the target
    // keeps its old value.
    if (ATarget.IsAssigned())
        ATarget.Get() = std::move(AValue);
}

// The target's current value: a module result that carries no value leaves it as it was.
TCVNValue TargetValue(const TCVNValueRef& ATarget)
{
    // Gives a copy, so the native side works on a temporary and never on the target slot itself.
    return ATarget.IsAssigned() ? ATarget.Get() : TCVNValue();
}

} // namespace

// Rejects handles of 0, the nil of external values, with separate errors for classes and
// instances. It does not look at the origin or at whether the object still lives; ModuleReceiver
// and LiveReceiver do that.
void CheckExternalReference(const TCVNValue& AValue)
{
    if (AValue.GetType() == evtExtClass) {
        if (AValue.GetAsExtClass() == 0)
            RaiseInvalidExternalClass();
        return;
    }
    if (AValue.GetAsExtInstance() == 0)
        RaiseInvalidExternalInstance();
}

// Makes the class value that later checks accept. With a module, ATypeData is the module's own
// number and gets the module's tag, so that ModuleReceiver lets it through for that module alone.
// Without one, ATypeData is the address of a class description.
void SetExternalClassConstant(TCVNValue& AValue, const ICVNExternalModule* AModule, intptr_t ATypeData)
{
    if (AModule) {
        AValue.SetExtClass(ATypeData, AModule->ExternalTag());
    } else {
        // Bound at compile time to a class of the registry: its description, turned into a handle here.
        SetLiveClass(AValue, reinterpret_cast<const TNativeClassType*>(ATypeData));
    }
}

// ---- TCVNExternalCallInstruction ------------------------------------------------------------------------------------

TCVNExternalCallInstruction::TCVNExternalCallInstruction(ICVNExprSite* AExpr) : TCVNExternalInstruction(AExpr)
{
    // Fills the module, the external data, the counts and the parameter stores. It runs while just
    // this base part of the object exists, so it must not touch the members of a derived
    // instruction.
    AExpr->BuildExternalCall(*this);
}

TCVNExternalCallInstruction::~TCVNExternalCallInstruction() { ClearParameters(); }

// Drops the stores from the last to the first, an order that the vector's own destruction does not
// promise, and keeps the count in step with the list.
void TCVNExternalCallInstruction::ClearParameters()
{
    while (!FParameters.empty())
        FParameters.pop_back();
    FParameterCount = 0;
}

// Opens the frame that the arguments go into. An Execute that ends normally pops it again on each
// way out; an exception skips that pop, and the frame is then still on the stack when the
// exception is handled.
void TCVNExternalCallInstruction::PushFrame(TCVNExecutionContextBase& AContext) const
{
    AContext.PushStackFrame(FExprSite, FStackFrameSize, FStackFrameReserved);
}

// Runs the stores in the order of the parameters. Their expressions may call program code, so the
// instructions here make themselves current after this step and not before it.
void TCVNExternalCallInstruction::StoreArguments(TCVNExecutionContextBase& AContext) const
{
    for (const TCVNInstructionPtr& store : FParameters)
        store->Execute(AContext);
}

std::vector<uint8_t> TCVNExternalCallInstruction::BuildFlatArguments(TCVNExecutionContextBase& AContext,
                                                                    bool ASkipLast) const
{
    // Without the leading :: the name would find this method instead of the free function. A count
    // below 0 is taken as 0, which gives a block without values. Called on the module route only,
    // as FExternalModule is dereferenced.
    return ::BuildFlatArguments(AContext, std::max(ValueCount(ASkipLast), 0), *FExternalModule);
}

// ---- TCVNExternalCallResultInstruction ------------------------------------------------------------------------------

TCVNExternalCallResultInstruction::TCVNExternalCallResultInstruction(ICVNExprSite* AExpr)
    : TCVNExternalCallInstruction(AExpr), FTargetOperand(AExpr->GetResultLocation()),
      FTargetIndex(AExpr->GetResultStackIndex())
{
    // A target that is itself an expression needs a reference instruction; the other locations are
    // found at run time from the operand kind and the index.
    if (FTargetOperand == ioExpr)
        FTargetExpr = CreateTargetReferenceInstruction(AExpr);
}

// The stores are released here already; the ClearParameters of the base destructor then finds an
// empty list and does nothing.
TCVNExternalCallResultInstruction::~TCVNExternalCallResultInstruction()
{
    FTargetExpr.reset();
    ClearParameters();
}

// Opens the frame, then resolves where the result goes, before the caller stores arguments. A
// dropped result leaves ATarget unassigned, and then there is nothing to hold.
void TCVNExternalCallResultInstruction::PushWithTarget(TCVNExecutionContextBase& AContext,
                                                       TCVNValueRef& ATarget) const
{
    PushFrame(AContext);
    GetTargetValueRef(AContext, ATarget);
    // The arguments and the receiver's reference may run code that moves or frees the slot.
    if (ATarget.IsAssigned())
        ATarget.Hold();
}

void TCVNExternalCallResultInstruction::GetTargetValueRef(TCVNExecutionContextBase& AContext,
                                                          TCVNValueRef& AValueRef) const
{
    ResolveCallTarget(AContext, FTargetOperand, FTargetIndex, FTargetExpr, AValueRef);
}

// ---- Routines -------------------------------------------------------------------------------------------------------

void TCVNExternalProcedureCallInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    PushFrame(AContext);
    StoreArguments(AContext);
    // Set after the arguments, whose own instructions were current until now, so that an error of
    // the native call is reported at this call.
    AContext.FInstruction = this;
    if (FExternalModule) {
        const std::vector<uint8_t> block = BuildFlatArguments(AContext, false);
        FExternalModule->ExecuteProcedure(FExternalData, FArgumentCount, BlockData(block), BlockSize(block));
    } else {
        // The binding gets a slot for each parameter, with the defaults of omitted arguments
        // already stored in the frame.
        ExecuteRoutine(AContext, RoutineBinding(FExternalData), GlobalReceiver(AContext), FParameterCount, nullptr);
    }
    AContext.PopStackFrame();
}

void TCVNExternalFunctionCallInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    PushWithTarget(AContext, target);
    StoreArguments(AContext);
    AContext.FInstruction = this;
    // Starts from the target's present value, because a module answer without a value must leave
    // the target unchanged.
    TCVNValue result = TargetValue(target);
    if (FExternalModule) {
        const std::vector<uint8_t> block = BuildFlatArguments(AContext, false);
        const void* answer = nullptr;
        int32_t size = 0;
        FExternalModule->ExecuteFunction(FExternalData, FArgumentCount, BlockData(block), BlockSize(block), answer,
                                         size);
        // Read at once: the answer's memory belongs to the module and holds good just until its
        // next call on this thread.
        ReadModuleResult(*FExternalModule, answer, size, result);
    } else {
        ExecuteRoutine(AContext, RoutineBinding(FExternalData), GlobalReceiver(AContext), FParameterCount, &result);
    }
    WriteTarget(target, std::move(result));
    AContext.PopStackFrame();
}

TCVNExternalMethodProcedureCallInstruction::TCVNExternalMethodProcedureCallInstruction(ICVNExprSite* AExpr)
    : TCVNExternalCallInstruction(AExpr), FInstanceExpr(CreateQualifierReferenceInstruction(AExpr))
{
    // Decided once, when the instruction is made. The name is compared without regard to case, and
    // a Free with arguments counts as an ordinary method.
    FIsFree = FArgumentCount == 0 && SameText(AExpr->GetCalledName(), u"Free");
}

void TCVNExternalMethodProcedureCallInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    PushFrame(AContext);
    StoreArguments(AContext);
    // Read without CheckedReceiver, which would raise for nil before the test for Free below.
    const TCVNValue receiver = Receiver(AContext, FInstanceExpr);
    AContext.FInstruction = this;
    // Free on a nil object does nothing, as Pascal programmers expect, while other methods raise
    // at the check that follows. A class value is left out of this exception, so a class handle of
    // 0 still raises.
    if (FIsFree && receiver.GetType() != evtExtClass && receiver.GetAsExtInstance() == 0) {
        // This early way out has to pop the frame itself.
        AContext.PopStackFrame();
        return;
    }
    CheckExternalReference(receiver);
    if (FExternalModule) {
        int32_t instanceType = 0;
        const intptr_t handle = ModuleReceiver(receiver, *FExternalModule, instanceType);
        const std::vector<uint8_t> block = BuildFlatArguments(AContext, false);
        FExternalModule->ExecuteClassProcedure(instanceType, FExternalData, handle, FArgumentCount, BlockData(block),
                                               BlockSize(block));
    } else {
        // The object is looked up after the arguments and the nil check, so a handle that went
        // stale in between raises here.
        const TLiveReceiver live = LiveReceiver(receiver);
        ExecuteRoutine(AContext, RoutineBinding(FExternalData), live, FParameterCount, nullptr);
    }
    AContext.PopStackFrame();
}

TCVNExternalMethodFunctionCallInstruction::TCVNExternalMethodFunctionCallInstruction(ICVNExprSite* AExpr)
    : TCVNExternalCallResultInstruction(AExpr), FInstanceExpr(CreateQualifierReferenceInstruction(AExpr))
{
}

void TCVNExternalMethodFunctionCallInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    PushWithTarget(AContext, target);
    StoreArguments(AContext);
    // The receiver comes after the arguments, so an argument that assigns the receiver's variable
    // decides which object is called.
    const TCVNValue receiver = CheckedReceiver(AContext, FInstanceExpr, this);
    TCVNValue result = TargetValue(target);
    if (FExternalModule) {
        int32_t instanceType = 0;
        const intptr_t handle = ModuleReceiver(receiver, *FExternalModule, instanceType);
        const std::vector<uint8_t> block = BuildFlatArguments(AContext, false);
        const void* answer = nullptr;
        int32_t size = 0;
        FExternalModule->ExecuteClassFunction(instanceType, FExternalData, handle, FArgumentCount, BlockData(block),
                                              BlockSize(block), answer, size);
        // Still inside the frame and before the target is written, so an answer that cannot be
        // read raises with the target unchanged.
        ReadModuleResult(*FExternalModule, answer, size, result);
    } else {
        const TLiveReceiver live = LiveReceiver(receiver);
        ExecuteRoutine(AContext, RoutineBinding(FExternalData), live, FParameterCount, &result);
    }
    WriteTarget(target, std::move(result));
    AContext.PopStackFrame();
}

// ---- Properties -----------------------------------------------------------------------------------------------------

TCVNExternalGetClassPropertyInstruction::TCVNExternalGetClassPropertyInstruction(ICVNExprSite* AExpr)
    : TCVNExternalGetPropertyInstruction(AExpr), FInstanceExpr(CreateQualifierReferenceInstruction(AExpr))
{
}

// A plain property has no indexes, so no arguments are stored. The target is resolved before the
// receiver is read, as in the function calls.
void TCVNExternalGetClassPropertyInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    PushWithTarget(AContext, target);
    const TCVNValue receiver = CheckedReceiver(AContext, FInstanceExpr, this);
    TCVNValue result = TargetValue(target);
    if (FExternalModule) {
        int32_t instanceType = 0;
        const intptr_t handle = ModuleReceiver(receiver, *FExternalModule, instanceType);
        const void* answer = nullptr;
        int32_t size = 0;
        FExternalModule->GetClassProperty(instanceType, handle, FExternalData, answer, size);
        ReadModuleResult(*FExternalModule, answer, size, result);
    } else {
        const TLiveReceiver live = LiveReceiver(receiver);
        // The handle goes together with its kind, as the number alone does not say whether it
        // stands for a class or an object.
        PropertyBinding(FExternalData).GetValue(live.Handle(), live.IsClass(), result);
    }
    WriteTarget(target, std::move(result));
    AContext.PopStackFrame();
}

TCVNExternalGetClassArrayPropertyInstruction::TCVNExternalGetClassArrayPropertyInstruction(ICVNExprSite* AExpr)
    : TCVNExternalGetPropertyInstruction(AExpr), FInstanceExpr(CreateQualifierReferenceInstruction(AExpr))
{
}

// Reads an element such as x.Items[1, 2]. The frame holds nothing but the indexes, so the whole
// parameter count is the index count: 2 here. The setter differs, as its frame also holds the
// value.
void TCVNExternalGetClassArrayPropertyInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    PushWithTarget(AContext, target);
    StoreArguments(AContext);
    const TCVNValue receiver = CheckedReceiver(AContext, FInstanceExpr, this);
    TCVNValue result = TargetValue(target);
    if (FExternalModule) {
        int32_t instanceType = 0;
        const intptr_t handle = ModuleReceiver(receiver, *FExternalModule, instanceType);
        const std::vector<uint8_t> block = BuildFlatArguments(AContext, false);
        const void* answer = nullptr;
        int32_t size = 0;
        FExternalModule->GetClassArrayProperty(instanceType, handle, FExternalData, FParameterCount, BlockData(block),
                                               BlockSize(block), answer, size);
        ReadModuleResult(*FExternalModule, answer, size, result);
    } else {
        const TLiveReceiver live = LiveReceiver(receiver);
        PropertyBinding(FExternalData)
            .GetArrayValue(live.Handle(), live.IsClass(), ArgumentRefs(AContext, FParameterCount), result);
    }
    WriteTarget(target, std::move(result));
    AContext.PopStackFrame();
}

// A global has no receiver: the module finds it by FExternalData alone, and the in-process route
// reads it as a member of the context's global object.
void TCVNExternalGetVariableInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    PushFrame(AContext);
    TCVNValueRef target;
    GetTargetValueRef(AContext, target);
    AContext.FInstruction = this;
    TCVNValue result = TargetValue(target);
    if (FExternalModule) {
        const void* answer = nullptr;
        int32_t size = 0;
        FExternalModule->GetVariable(FExternalData, answer, size);
        ReadModuleResult(*FExternalModule, answer, size, result);
    } else {
        const TLiveReceiver global = GlobalReceiver(AContext);
        // The fixed false says that the global receiver is an object and not a class.
        PropertyBinding(FExternalData).GetValue(global.Handle(), false, result);
    }
    WriteTarget(target, std::move(result));
    AContext.PopStackFrame();
}

TCVNExternalSetClassPropertyInstruction::TCVNExternalSetClassPropertyInstruction(ICVNExprSite* AExpr)
    : TCVNExternalSetPropertyInstruction(AExpr), FInstanceExpr(CreateQualifierReferenceInstruction(AExpr))
{
}

namespace {

// Guards the setters, which read their value from the frame. With a count of 0 the array setter
// would look at index -1, a slot in front of its own frame.
void RequireValueArgument(int32_t AParameterCount)
{
    if (AParameterCount < 1)
        throw ECVNExecutionException(u"Internal error: external property written without a value");
}

} // namespace

// The value to be written is the single argument, in slot 0. It is evaluated before the receiver,
// so for x.Name := F the call of F comes before x is read and checked.
void TCVNExternalSetClassPropertyInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    PushFrame(AContext);
    StoreArguments(AContext);
    const TCVNValue receiver = CheckedReceiver(AContext, FInstanceExpr, this);
    RequireValueArgument(FParameterCount);
    if (FExternalModule) {
        int32_t instanceType = 0;
        const intptr_t handle = ModuleReceiver(receiver, *FExternalModule, instanceType);
        int32_t size = 0;
        // The size comes back through the last parameter as an Int32, the form a single value is
        // passed in. The block is a local that outlives the call below, and it is this side's
        // memory, not the module's.
        const std::vector<uint8_t> block = ValueToModuleFlatValue(Argument(AContext, 0), *FExternalModule, size);
        FExternalModule->SetClassProperty(instanceType, handle, FExternalData, block.data(), size);
    } else {
        const TLiveReceiver live = LiveReceiver(receiver);
        PropertyBinding(FExternalData).SetValue(live.Handle(), live.IsClass(), Argument(AContext, 0));
    }
    AContext.PopStackFrame();
}

TCVNExternalSetClassArrayPropertyInstruction::TCVNExternalSetClassArrayPropertyInstruction(ICVNExprSite* AExpr)
    : TCVNExternalSetPropertyInstruction(AExpr), FInstanceExpr(CreateQualifierReferenceInstruction(AExpr))
{
}

// The indexes come first in the frame and the value last. For x.Items[1, 2] := v the parameter
// count is 3: slots 0 and 1 hold the indexes and slot 2 holds v.
void TCVNExternalSetClassArrayPropertyInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    PushFrame(AContext);
    StoreArguments(AContext);
    const TCVNValue receiver = CheckedReceiver(AContext, FInstanceExpr, this);
    RequireValueArgument(FParameterCount);
    // A reference into the frame, not a copy, so it must not be used after PopStackFrame.
    const TCVNValue& value = Argument(AContext, FParameterCount - 1);
    if (FExternalModule) {
        int32_t instanceType = 0;
        const intptr_t handle = ModuleReceiver(receiver, *FExternalModule, instanceType);
        // The True leaves the last argument out of the block, since the value goes to the module
        // in a block of its own.
        const std::vector<uint8_t> indexes = BuildFlatArguments(AContext, true);
        int32_t size = 0;
        const std::vector<uint8_t> block = ValueToModuleFlatValue(value, *FExternalModule, size);
        // The count is the parameter count: one more than the indexes in their block (the value travels apart).
        FExternalModule->SetClassArrayProperty(instanceType, handle, FExternalData, FParameterCount,
                                               BlockData(indexes), BlockSize(indexes), block.data(), size);
    } else {
        const TLiveReceiver live = LiveReceiver(receiver);
        // The binding takes the bare indexes: with 3 parameters it gets 2 index pointers and the
        // value apart, whereas the module route passes the count of 3.
        PropertyBinding(FExternalData)
            .SetArrayValue(live.Handle(), live.IsClass(), ArgumentRefs(AContext, FParameterCount - 1), value);
    }
    AContext.PopStackFrame();
}

// Like the plain property setter, but without a receiver to evaluate, so the instruction becomes
// current right after the value is stored.
void TCVNExternalSetVariableInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    PushFrame(AContext);
    StoreArguments(AContext);
    AContext.FInstruction = this;
    RequireValueArgument(FParameterCount);
    if (FExternalModule) {
        int32_t size = 0;
        const std::vector<uint8_t> block = ValueToModuleFlatValue(Argument(AContext, 0), *FExternalModule, size);
        FExternalModule->SetVariable(FExternalData, block.data(), size);
    } else {
        const TLiveReceiver global = GlobalReceiver(AContext);
        PropertyBinding(FExternalData).SetValue(global.Handle(), false, Argument(AContext, 0));
    }
    AContext.PopStackFrame();
}

// ---- is -------------------------------------------------------------------------------------------------------------

TCVNExternalInstanceOfClassInstruction::TCVNExternalInstanceOfClassInstruction(ICVNExprSite* AExpr)
    : TCVNExternalInstruction(AExpr), FTargetOperand(AExpr->GetResultLocation()),
      FTargetIndex(AExpr->GetResultStackIndex())
{
    if (FTargetOperand == ioExpr)
        FTargetExpr = CreateTargetReferenceInstruction(AExpr);
    // An operand that is missing leaves its reference null; Receiver then raises the internal
    // error when the test is run.
    if (ICVNExprSite* instance = AExpr->GetOperandExpr(orLeft))
        FInstanceExpr = instance->CreateReferenceInstruction();
    if (ICVNExprSite* classValue = AExpr->GetOperandExpr(orRight))
        FClassExpr = classValue->CreateReferenceInstruction();
}

// Releases the references in the reverse of the order in which the constructor made them.
TCVNExternalInstanceOfClassInstruction::~TCVNExternalInstanceOfClassInstruction()
{
    FClassExpr.reset();
    FInstanceExpr.reset();
    FTargetExpr.reset();
}

void TCVNExternalInstanceOfClassInstruction::GetTargetValueRef(TCVNExecutionContextBase& AContext,
                                                               TCVNValueRef& AValueRef) const
{
    ResolveCallTarget(AContext, FTargetOperand, FTargetIndex, FTargetExpr, AValueRef);
}

void TCVNExternalInstanceOfClassInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    // The frame has no slots, as the operands are read through references. It is pushed so that
    // the call stack holds this expression's site.
    AContext.PushStackFrame(FExprSite, 0, 0);
    TCVNValueRef target;
    GetTargetValueRef(AContext, target);
    // Held because evaluating the two operands may run code that moves or frees the target's slot.
    if (target.IsAssigned())
        target.Hold();
    const TCVNValue instance = Receiver(AContext, FInstanceExpr);
    const TCVNValue classValue = Receiver(AContext, FClassExpr);
    AContext.FInstruction = this;
    // A nil instance raises here rather than answering False. A nil class is treated differently:
    // it passes, and the answer stays False.
    CheckExternalReference(instance);
    const intptr_t instanceHandle = instance.GetAsExtInstance();
    const intptr_t classHandle = classValue.GetAsExtClass();
    bool answer = false;
    const uint64_t origin = instance.GetExtOrigin();
    // The object's origin chooses the route. An instruction made for a module, or an object that
    // carries a module's tag, goes to the module; an object of this process met by an instruction
    // without a module goes to the live-object table.
    if (FExternalModule || origin != CVNLiveObjectOrigin) {
        // The module that owns the object answers, and only for a class of its own.
        if (FExternalModule && FExternalModule->ExternalTag() != origin)
            RaiseInvalidExternalInstance();
        if (classHandle != 0 && classValue.GetExtOrigin() != origin)
            RaiseInvalidExternalClass();
        // Without a module of its own the instruction reaches the owner through the tag, which
        // works as long as that module has not withdrawn from the registry.
        if (classHandle != 0)
            answer = FExternalModule ? FExternalModule->InstanceOfClass(instanceHandle, classHandle)
                                     : ExternalModuleInstanceOf(origin, instanceHandle, classHandle);
    } else {
        // Looked up even when the class is nil, so a stale object raises instead of answering
        // False.
        const TNativeObject* object = LiveObjectOf(instance);
        if (classHandle != 0)
            answer = LiveClassOf(classValue)->IsInstance(object);
    }
    if (target.IsAssigned())
        target.Get().SetBoolean(answer);
    AContext.PopStackFrame();
}
