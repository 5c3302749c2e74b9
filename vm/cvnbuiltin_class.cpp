// The class and reflection built-ins: the qualifier's reference, Create and Exception.Create, Free with its
// destructor call, ClassType/ClassName/ClassParent, the published-property reflection, GetMethod and SetInstance.
#include "vm/cvnbuiltinclass.h"

#include <exception>

#include "vm/cvnclassinfo.h"
#include "vm/cvnexeccontext.h"
#include "vm/cvnmemberinfo.h"
#include "vm/cvnroutineinfo.h"
#include "vm/cvnroutineinstr.h"

namespace {

// Runs the built-in calls that create, free and inspect objects and classes. An Execute first
// calls Begin, which pushes the argument frame, stores the arguments, resolves the target if the
// call is a function and then evaluates the qualifier. The body works on the qualifier's value,
// writes the target only if one is assigned, and closes with End. The execution context is the
// shared state: it owns the frames, the current instruction and the lookup from an Instance value
// to its object. Free differs from the others in that it pushes a second frame of its own, to run
// the destructor.
void EvaluateInstance(TCVNExecutionContextBase& AContext, const TCVNReferenceInstructionPtr& AInstanceExpr,
                      TCVNValueRef& AInstance)
{
    // A call without a qualifier leaves AInstance unassigned, which InstanceValue then turns into
    // an Undefined value.
    if (AInstanceExpr)
        AInstanceExpr->Evaluate(AContext, AInstance);
    else
        AInstance.Reset();
}

// The qualifier's value; an Undefined one when the call has none.
const TCVNValue& InstanceValue(const TCVNValueRef& AInstance)
{
    // Static, because a reference to it is returned and must outlive this call.
    static const TCVNValue none;
    return AInstance.IsAssigned() ? AInstance.Get() : none;
}

[[noreturn]] void RaiseInvalidClass() { throw ECVNExecutionException(u"Invalid class reference"); }

// A Class value's class; a class value naming no class is refused.
TCVNClassInfo* ClassOf(const TCVNValue& AValue)
{
    // The Undefined value of a missing qualifier is refused here as well, since its type is not
    // evtClass.
    if (AValue.GetType() != evtClass)
        AValue.RaiseConversionError();
    // A Class value can hold null: ClassParent stores one for a class without an ancestor. Using
    // that result as a qualifier ends in the exception below instead of a null pointer in the
    // callers.
    TCVNClassInfo* result = AValue.GetAsClass();
    if (!result)
        RaiseInvalidClass();
    return result;
}

// The class of a Class value, else of the object an Instance value names.
TCVNClassInfo* ClassOrInstanceClass(TCVNExecutionContextBase& AContext, const TCVNValue& AValue)
{
    // Class values have to be sorted out first, because GetClassInstance looks up an object and a
    // class value names none.
    if (AValue.GetType() == evtClass)
        return ClassOf(AValue);
    return AContext.GetClassInstance(AValue)->ClassTypeDeclaration();
}

// Property and variable access goes through TCVNExecutionContext, while Execute receives only the
// base type. The checked cast turns any other kind of context into an exception before a null
// pointer could be used.
TCVNExecutionContext& RuntimeContext(TCVNExecutionContextBase& AContext)
{
    auto* context = dynamic_cast<TCVNExecutionContext*>(&AContext);
    if (!context)
        throw ECVNExecutionException(u"Internal error: reflection needs the runtime's execution context");
    return *context;
}

} // namespace

// ---- Bases ----------------------------------------------------------------------------------------------------------

TCVNInternalMethodProcedureCallInstruction::TCVNInternalMethodProcedureCallInstruction(ICVNExprSite* AExpr)
    : TCVNInternalProcedureCallInstruction(AExpr), FInstanceExpr(CreateQualifierReferenceInstruction(AExpr))
{
}

TCVNInternalMethodProcedureCallInstruction::~TCVNInternalMethodProcedureCallInstruction() { FInstanceExpr.reset(); }

// The arguments are stored before the qualifier is evaluated. FInstruction is set last because
// evaluating the qualifier may run other code that sets it, and the body must run with this call
// as the current instruction.
void TCVNInternalMethodProcedureCallInstruction::Begin(TCVNExecutionContextBase& AContext,
                                                       TCVNValueRef& AInstance) const
{
    PushArgumentFrame(AContext);
    StoreArguments(AContext);
    EvaluateInstance(AContext, FInstanceExpr, AInstance);
    AContext.FInstruction = this;
}

TCVNInternalMethodFunctionCallInstruction::TCVNInternalMethodFunctionCallInstruction(ICVNExprSite* AExpr)
    : TCVNInternalFunctionCallInstruction(AExpr), FInstanceExpr(CreateQualifierReferenceInstruction(AExpr))
{
}

TCVNInternalMethodFunctionCallInstruction::~TCVNInternalMethodFunctionCallInstruction() { FInstanceExpr.reset(); }

void TCVNInternalMethodFunctionCallInstruction::Begin(TCVNExecutionContextBase& AContext, TCVNValueRef& ATarget,
                                                      TCVNValueRef& AInstance) const
{
    PushArgumentFrame(AContext);
    StoreArguments(AContext);
    // The target can stay unassigned, so each Execute tests it or passes it to a Write helper.
    GetTargetValueRef(AContext, ATarget);
    // The qualifier's reference may run code that moves or frees what holds the target.
    if (ATarget.IsAssigned() && FInstanceExpr)
        ATarget.Hold();
    EvaluateInstance(AContext, FInstanceExpr, AInstance);
    AContext.FInstruction = this;
}

// ---- Create ---------------------------------------------------------------------------------------------------------

namespace {

// Create called on an object (`inherited Create` inside a constructor) runs as a method of that object: nothing is
// created and the call answers the object. Nil when the qualifier is a class.
TCVNInstanceValue* ObjectCreatedAlready(TCVNExecutionContextBase& AContext, const TCVNValue& AQualifier,
                                        TCVNValueRef& ATarget)
{
    if (AQualifier.GetType() != evtInstance)
        return nullptr;
    // The lookup comes before the target is written, so a failing lookup leaves the target as it
    // was.
    TCVNInstanceValue* object = AContext.GetClassInstance(AQualifier);
    if (ATarget.IsAssigned())
        ATarget.Get() = AQualifier;
    return object;
}

} // namespace

void TCVNClassCreateInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target, instance;
    Begin(AContext, target, instance);
    const TCVNValue& qualifier = InstanceValue(instance);
    // An Instance qualifier is answered as it stands, a Class qualifier creates an object, and any
    // other type is refused by ClassOf. Without a target the object is still created, with a null
    // result pointer.
    if (!ObjectCreatedAlready(AContext, qualifier, target))
        AContext.CreateClassInstance(ClassOf(qualifier), target.IsAssigned() ? &target.Get() : nullptr);
    End(AContext);
}

void TCVNExceptionClassCreateInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target, instance;
    Begin(AContext, target, instance);
    const TCVNValue& qualifier = InstanceValue(instance);
    String buffer;
    // The message is read before anything is created, so a failing read leaves no new object
    // behind.
    String message = ReadString(AContext, 0, buffer);
    TCVNInstanceValue* object = ObjectCreatedAlready(AContext, qualifier, target);
    if (!object)
        object = AContext.CreateClassInstance(ClassOf(qualifier), target.IsAssigned() ? &target.Get() : nullptr);
    // The message goes into member 0, so that member has to stay the message in the exception
    // classes. This also runs for an object that already existed, where `inherited Create`
    // overwrites its earlier message. A class without members drops the text.
    if (!object->Members().empty())
        object->GetValueRef(0)->SetString(std::move(message));
    End(AContext);
}

// ---- Free -----------------------------------------------------------------------------------------------------------

TCVNClassFreeInstruction::TCVNClassFreeInstruction(ICVNExprSite* AExpr)
    : TCVNInternalMethodProcedureCallInstruction(AExpr)
{
    // Looked up once, when the call is built. Execute uses only its virtual index, to find the
    // destructor of the object's actual class.
    FDestroyRoutineDeclaration = AExpr->GetRootDestructor();
}

void TCVNClassFreeInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef instance;
    Begin(AContext, instance);
    // The destructor may move or free what holds the variable, and the slot is needed again after
    // it has run.
    if (instance.IsAssigned())
        instance.Hold();
    const TCVNValue object = InstanceValue(instance); // the reference, whatever the destructor does to the variable
    // Freeing nil does nothing, but End must still run to match the Begin above.
    if (object.IsNil()) {
        End(AContext);
        return;
    }
    TCVNInstanceValue* value = AContext.GetClassInstance(object);
    // A destructor's exception is kept here so that the object is freed and the variable cleared
    // before it travels on.
    std::exception_ptr failure;
    try {
        TCVNRoutineInstruction* routine = nullptr;
        // The table belongs to the object's own class, so a destructor overridden in a descendant
        // is the one that runs. An index below 0 or past the end leaves routine null: with two
        // entries, index 1 is used and index 2 is not.
        const auto& table = value->ClassTypeDeclaration()->FVirtualRoutineInstructions;
        if (FDestroyRoutineDeclaration && FDestroyRoutineDeclaration->FVirtualIndex >= 0 &&
            static_cast<size_t>(FDestroyRoutineDeclaration->FVirtualIndex) < table.size())
            routine = table[static_cast<size_t>(FDestroyRoutineDeclaration->FVirtualIndex)];
        // Without a destructor body no frame is pushed, and the object is simply freed below.
        if (routine && routine->FBlock) {
            AContext.FInstruction = routine;
            AContext.PushStackFrame(routine->FSite, routine->FStackFrameSize, routine->FStackFrameReserved);
            // The object reference goes into the slot right after the parameters, slot 0 for a
            // destructor without any. It is written after the push, which makes FCurrentFrame the
            // new frame, and before the routine executes.
            if (routine->FParameterCount < AContext.FCurrentStackFrameSize)
                AContext.FCurrentFrame[routine->FParameterCount] = object;
            AContext.ActivateStackFrame();
            routine->Execute(AContext);
            AContext.PopStackFrame();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The object goes whatever its destructor did; the variable becomes a nil instance.
    if (AContext.FindInstance(object.GetAsInstance())) {
        // The lookup above skips an object that the destructor has already freed, so it is not
        // freed twice. A copy is handed over because `object` is still needed for the comparison
        // below.
        TCVNValue disposed = object;
        AContext.FreeClassInstance(disposed);
    }
    try {
        TCVNValue& slot = instance.Get();
        // The variable is cleared only while it still names the freed object. If the destructor
        // assigned another object to it, that one stays.
        if (slot.GetType() == evtInstance && slot.GetAsInstance() == object.GetAsInstance())
            slot.Clear();
    } catch (const ECVNExecutionException&) {
        // The destructor removed what held the variable: nothing left to clear.
    }
    // Rethrown only now, after the cleanup; End is not reached on this path.
    if (failure)
        std::rethrow_exception(failure);
    End(AContext);
}

// ---- Class information ----------------------------------------------------------------------------------------------

void TCVNClassTypeInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target, instance;
    Begin(AContext, target, instance);
    TCVNClassInfo* declaration = ClassOrInstanceClass(AContext, InstanceValue(instance));
    if (target.IsAssigned())
        target.Get().SetClass(declaration);
    End(AContext);
}

void TCVNClassNameInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target, instance;
    Begin(AContext, target, instance);
    WriteString(target, std::u16string_view(ClassOrInstanceClass(AContext, InstanceValue(instance))->GetClassName()));
    End(AContext);
}

void TCVNClassParentInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target, instance;
    Begin(AContext, target, instance);
    // For a class value this gives the parent of that class, for an object the parent of its
    // actual class.
    TCVNClassInfo* ancestor = ClassOrInstanceClass(AContext, InstanceValue(instance))->GetAncestorClassInfo();
    if (target.IsAssigned())
        target.Get().SetClass(ancestor); // TObject's: a class value naming no class
    End(AContext);
}

// ---- Published properties -------------------------------------------------------------------------------------------

void TCVNPropertyCountInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target, instance;
    Begin(AContext, target, instance);
    const TCVNInstanceValue* object = AContext.GetClassInstance(InstanceValue(instance));
    WriteInteger(target, static_cast<int64_t>(object->ClassTypeDeclaration()->GetPublishedPropertyCount()));
    End(AContext);
}

void TCVNPropertyNameInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target, instance;
    Begin(AContext, target, instance);
    const TCVNInstanceValue* object = AContext.GetClassInstance(InstanceValue(instance));
    const auto index = static_cast<int32_t>(ReadInteger(AContext, 0));
    const TCVNClassInfo* objectClass = object->ClassTypeDeclaration();
    // With three published properties the indexes 0 to 2 pass, while -1 and 3 raise.
    if (index < 0 || index >= objectClass->GetPublishedPropertyCount())
        throw ECVNExecutionException(u"Internal error: reference to out of bounds node index");
    WriteString(target, std::u16string_view(objectClass->GetPublishedProperty(index)->GetPropertyName()));
    End(AContext);
}

void TCVNPropertyTypeInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target, instance;
    Begin(AContext, target, instance);
    const TCVNInstanceValue* object = AContext.GetClassInstance(InstanceValue(instance));
    String buffer;
    const TCVNClassPropertyInfo* property =
        object->ClassTypeDeclaration()->FindPublishedProperty(ReadString(AContext, 0, buffer));
    // An unknown name gives 0 and no exception.
    WriteInteger(target, property ? property->GetPropertyTypeCode() : 0);
    End(AContext);
}

void TCVNGetPropertyInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target, instance;
    Begin(AContext, target, instance);
    TCVNInstanceValue* object = AContext.GetClassInstance(InstanceValue(instance));
    String buffer;
    TCVNClassPropertyInfo* property =
        object->ClassTypeDeclaration()->FindPublishedProperty(ReadString(AContext, 0, buffer));
    if (!property) {
        // An unknown name must overwrite the target, or it would keep its earlier value.
        if (target.IsAssigned())
            target.Get().Undefine();
    } else {
        // Read into a value of our own: a getter runs code that may move the target's slot.
        TCVNValue value;
        // The property is read before the target is tested, so a getter runs even when the result
        // is not used. A false return leaves the target unchanged.
        if (RuntimeContext(AContext).GetInstanceProperty(object, property, &value) && target.IsAssigned())
            target.Get() = std::move(value);
    }
    End(AContext);
}

void TCVNSetPropertyInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef instance;
    Begin(AContext, instance);
    TCVNInstanceValue* object = AContext.GetClassInstance(InstanceValue(instance));
    String buffer;
    TCVNClassPropertyInfo* property =
        object->ClassTypeDeclaration()->FindPublishedProperty(ReadString(AContext, 0, buffer));
    // An unknown name is ignored without an exception, as in the read above, and the value
    // argument is then not even read.
    if (property) {
        TCVNValue value = Argument(AContext, 1);
        RuntimeContext(AContext).SetInstanceProperty(object, property, &value);
    }
    End(AContext);
}

// ---- Methods and instances ------------------------------------------------------------------------------------------

void TCVNGetMethodInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target, instance;
    Begin(AContext, target, instance);
    const TCVNValue& self = InstanceValue(instance);
    const TCVNInstanceValue* object = AContext.GetClassInstance(self);
    String buffer;
    const TCVNRoutineInfo* method = object->ClassTypeDeclaration()->FindRoutineInfo(ReadString(AContext, 0, buffer));
    // A method without implementation (abstract, or only declared) gives Undefined like a missing one.
    TCVNRoutineInstruction* routine = method ? method->FImplementationInstruction : nullptr;
    if (target.IsAssigned()) {
        // The method value joins the routine with this object's instance, so a later call through
        // it needs no qualifier.
        if (routine)
            target.Get().SetMethod(TCVNMethod::ForInstance(routine, self.GetAsInstance()));
        else
            target.Get().Undefine();
    }
    End(AContext);
}

void TCVNSetInstanceInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef instance;
    Begin(AContext, instance);
    TCVNInstanceValue* object = AContext.GetClassInstance(InstanceValue(instance));
    const TCVNClassInfo* objectClass = object->ClassTypeDeclaration();
    // Argument 2 chooses the branch and argument 1 is the value in both. The name in argument 0 is
    // read only for a variable of the object; the global branch finds its variable through the
    // class.
    const bool global = ReadBoolean(AContext, 2);
    TCVNValue value = Argument(AContext, 1);
    if (global) {
        // Without a designer variable in the class's unit there is nothing to set.
        if (TCVNVariableInfo* variable = objectClass->GetDesignerInstanceVariable())
            RuntimeContext(AContext).SetGlobalVariable(variable, &value);
    } else {
        String buffer;
        // A name that matches no variable of the class changes nothing and raises nothing.
        if (TCVNClassVariableInfo* variable = objectClass->FindVariableInfo(ReadString(AContext, 0, buffer)))
            RuntimeContext(AContext).SetInstanceVariable(object, variable, &value);
    }
    End(AContext);
}
