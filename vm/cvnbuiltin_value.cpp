// The array, value and object built-ins: Delete, Insert and VarClear (in place on their argument), CreateArray,
// CreateMethod, Assigned, Defined, VarNull, VarType, the native-object stand-ins CreateObject, CreateActiveXObject
// and PropExists, ClassByName and WriteLn.
#include "vm/cvnbuiltininstr.h"
#include "vm/cvnexeccontext.h"

// ---- In place -------------------------------------------------------------------------------------------------------

TCVNInternalDeleteInstruction::TCVNInternalDeleteInstruction(ICVNExprSite* AExpr)
    : TCVNInternalStoreInstruction(AExpr, 0, true)
{
}

// The index is read from slot 1 because the frame keeps the script's argument positions; slot 0
// belongs to the array argument and is never filled. This form has no count and hands
// DeleteFromArray -1 in its place.
void TCVNDeleteInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    const int64_t index = AContext.FCurrentFrame[1].GetAsInteger();
    if (target.IsAssigned())
        target.Get().DeleteFromArray(index, -1);
    End(AContext);
}

void TCVNDeleteThreeArgumentInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    const int64_t index = AContext.FCurrentFrame[1].GetAsInteger();
    // Both numbers are read before the target is tested, so their conversions run even when there
    // is no variable to change.
    const int64_t count = CVNElementCount(AContext.FCurrentFrame[2].GetAsInteger());
    if (target.IsAssigned())
        target.Get().DeleteFromArray(index, count);
    End(AContext);
}

// Argument 1 is the array to change, so only the value and the index become parameters. The full
// frame still has three slots, which keeps the value in slot 0 and the index in slot 2.
TCVNInsertInstruction::TCVNInsertInstruction(ICVNExprSite* AExpr)
    : TCVNInternalStoreInstruction(AExpr, 1, true)
{
}

void TCVNInsertInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    const int64_t index = AContext.FCurrentFrame[2].GetAsInteger();
    // The value was copied into slot 0 before the array changes, so an array inserted into itself is read whole.
    if (target.IsAssigned())
        target.Get().InsertIntoArray(AContext.FCurrentFrame[0], index);
    End(AContext);
}

// The one argument is the variable itself, so nothing is stored and the frame needs no slots. A
// further argument would have no slot to go to, because the frame size is fixed at 0 here.
TCVNVarClearInstruction::TCVNVarClearInstruction(ICVNExprSite* AExpr)
    : TCVNInternalStoreInstruction(AExpr, 0, false)
{
}

void TCVNVarClearInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    if (target.IsAssigned())
        target.Get().Undefine();
    End(AContext);
}

// ---- Values ---------------------------------------------------------------------------------------------------------

void TCVNCreateArrayInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    // The arguments first, then the target.
    PushArgumentFrame(AContext);
    // Begin is not used here because it resolves the target first. With the target taken after the
    // last argument has run, no argument code can invalidate it and no Hold is needed.
    StoreArguments(AContext);
    TCVNValueRef target;
    GetTargetValueRef(AContext, target);
    AContext.FInstruction = this;
    // The elements are copied out of the frame before the target is written and before End pops
    // the slots. Three arguments give slots 0 to 2, and no arguments give an empty array.
    TCVNValueArray elements(AContext.FCurrentFrame, AContext.FCurrentFrame + FArgumentCount);
    if (target.IsAssigned())
        target.Get().SetArray(std::move(elements)); // a new array of its own, whatever the target held
    End(AContext);
}

// Binds a routine to an instance. Both argument types are checked before the target is written,
// the instance first, so with two wrong arguments the instance is the one reported.
void TCVNCreateMethodInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    const TCVNValue& instance = Argument(AContext, 0);
    const TCVNValue& method = Argument(AContext, 1);
    if (instance.GetType() != evtInstance)
        instance.RaiseConversionError();
    if (method.GetType() != evtMethod)
        method.RaiseConversionError();
    // Only the routine is taken from the method value; an instance it may already carry plays no
    // part in the result.
    const TCVNMethod result = TCVNMethod::ForInstance(method.GetAsMethod().ARoutine, instance.GetAsInstance());
    if (target.IsAssigned())
        target.Get().SetMethod(result);
    End(AContext);
}

// Tests for nil, whereas Defined and VarNull test for undefined. It resolves the target after the
// argument, as CreateArray does, so it too needs no Hold.
void TCVNAssignedInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    PushArgumentFrame(AContext);
    StoreArguments(AContext);
    TCVNValueRef target;
    GetTargetValueRef(AContext, target);
    AContext.FInstruction = this;
    WriteBoolean(target, !Argument(AContext, 0).IsNil());
    End(AContext);
}

void TCVNDefinedInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    WriteBoolean(target, !Argument(AContext, 0).IsUndefined());
    End(AContext);
}

// The exact opposite of Defined: both ask IsUndefined of the same slot, so a change to one has to
// be matched in the other.
void TCVNVarNullInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    WriteBoolean(target, Argument(AContext, 0).IsUndefined());
    End(AContext);
}

void TCVNVarTypeInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    // Scripts receive the numeric value of the type enumerator, so renumbering the enumeration
    // changes what they see.
    WriteInteger(target, static_cast<int64_t>(Argument(AContext, 0).GetType()));
    End(AContext);
}

// ---- Native-object stand-ins ----------------------------------------------------------------------------------------
// The server creates no native objects by name: the argument is evaluated and the result holds no object.

void TCVNCreateObjectInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    if (target.IsAssigned())
        target.Get().SetExtInstance(0);
    End(AContext);
}

void TCVNCreateActiveXObjectInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    if (target.IsAssigned())
        target.Get().SetExtInstance(0);
    End(AContext);
}

// The arguments are evaluated for their effects but never looked at: the answer is true for every
// object and name.
void TCVNPropExistsInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    WriteBoolean(target, true);
    End(AContext);
}

// ---- Classes and output ---------------------------------------------------------------------------------------------

void TCVNClassByNameInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    // The buffer has to outlive the name, since ReadString may return a reference to it.
    String buffer;
    const String& name = ReadString(AContext, 0, buffer);
    // The class lookup is reached through TCVNExecutionContext. Under any other kind of context
    // the result is the same null class as for an unknown name.
    const auto* context = dynamic_cast<const TCVNExecutionContext*>(&AContext);
    TCVNClassInfo* found = context ? context->FindClassTypeDeclaration(name) : nullptr;
    // A miss is a class value naming no class; the class built-ins refuse it.
    if (target.IsAssigned())
        target.Get().SetClass(found);
    End(AContext);
}

void TCVNWriteLnInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    Begin(AContext);
    String buffer;
    const String& text = ReadString(AContext, 0, buffer);
    // Under another kind of context the text is still evaluated and read, but nothing is written.
    if (const auto* context = dynamic_cast<const TCVNExecutionContext*>(&AContext))
        context->WriteLn(text);
    End(AContext);
}
