// Native-side calls into a running program (variables, properties, routines, constructors, method values) and the
// external properties and globals served by native modules and the native binding.
#include <algorithm>
#include <cstdint>

#include "foundation/cvnexception.h"
#include "foundation/cvnthread.h"
#include "platform/reflection.h"
#include "vm/cvnclassinfo.h"
#include "vm/cvnexeccontext.h"
#include "vm/cvnexternal.h"
#include "vm/cvnexternalvalue.h"
#include "vm/cvnmemberinfo.h"
#include "vm/cvnroutineinfo.h"
#include "vm/cvnroutineinstr.h"

namespace {

// Kept out of line so that both the index check and the nil-descriptor check end in the same
// error.
[[noreturn]] void RaiseMemberIndex()
{
    throw ECVNExecutionException(u"Internal error: member index outside the object's members");
}

// Checks the index before touching the object and returns a reference into its storage, so the
// same helper serves reads and writes. With three members, 0 to 2 pass, while 3 and -1 raise.
// AObject itself is not checked and must not be null.
TCVNValue& MemberOf(TCVNInstanceValue* AObject, int32_t AMemberIndex)
{
    if (AMemberIndex < 0 || static_cast<size_t>(AMemberIndex) >= AObject->Members().size())
        RaiseMemberIndex();
    return *AObject->GetValueRef(AMemberIndex);
}

// The member slot of an instance variable; a nil descriptor names none.
int32_t MemberIndexOf(const TCVNClassVariableInfo* AVariable)
{
    // A missing descriptor is raised as an error instead of being mapped to some default slot,
    // because the index is used straight away to read or overwrite a member.
    if (!AVariable)
        RaiseMemberIndex();
    return AVariable->FMemberIndex;
}

// Tells the accessors that need program code to run from those that merely name a member slot.
bool IsRoutine(const TCVNPropertyMember& AMember)
{
    return AMember.Kind == pkMethod || AMember.Kind == pkRoutine;
}

} // namespace

// ---- Running program code from native code --------------------------------------------------------------------------

template <class AAction> bool TCVNExecutionContext::Guarded(AAction&& AAction_)
{
    // The state is taken before the action pushes anything, so a failure can drop every frame the
    // action added. The current instruction is saved separately, because the actions overwrite
    // FInstruction with the routine they start.
    const TCVNFrameState state = SaveFrameState();
    const TCVNInstruction* instruction = FInstruction;
    try {
        AAction_();
        // On success the action has already popped its own frame, so only the instruction pointer
        // has to be put back.
        FInstruction = instruction;
        return true;
    } catch (const ECVNAbortException&) {
        // Inside a run the abort ends the whole run, not just this call.
        if (state.Depth > 0 || FState != esIdle)
            throw;
        // Nothing is running above this call, so the abort is reported at depth 0 and becomes a
        // plain false for the native caller instead of escaping into it.
        ReportUnhandledException(ECVNAbortException(String()), 0);
        return false;
    } catch (const Exception& e) {
        // The restore sits in a destructor so that it runs after the report, which still sees the
        // failing frames, and on every way out of this handler, including an exception thrown by
        // the report or by the abort below.
        struct TRestore {
            TCVNExecutionContext& Context;
            const TCVNFrameState& State;
            const TCVNInstruction* Instruction;
            ~TRestore()
            {
                // If the stack is already shallower than it was on entry, the frames described by
                // the saved state are gone and must not be brought back; the instruction and the
                // break site are still reset.
                if (Context.FStackDepth >= State.Depth)
                    Context.RestoreFrameState(State);
                Context.FInstruction = Instruction;
                Context.FBreakSite = nullptr;
            }
        } restore{*this, state, instruction};
        // Sampled before the report so that a change made during it can be noticed. If the count
        // goes from 5 to 6 while the saved depth is 2, the outer run is ended with an abort; at
        // depth 0 the same change just yields false.
        const uint32_t aborts = FAbortCount;
        ReportUnhandledException(e, state.Depth);
        // Reset while the debugger stood at this error: the run the call came from has ended too.
        if (FAbortCount != aborts && state.Depth > 0)
            throw ECVNAbortException(String());
        return false;
    }
}

// Picks the instruction to run. A virtual routine is looked up in the table of the class passed
// in, so an override wins over the declaration. Without a class, or when the table has no entry
// for the routine, the declared routine's own implementation is used.
TCVNRoutineInstruction* TCVNExecutionContext::SelectRoutine(const TCVNClassInfo* AClass,
                                                            const TCVNRoutineInfo* ARoutine) const
{
    if (ARoutine && ARoutine->IsVirtual() && AClass) {
        const auto& table = AClass->FVirtualRoutineInstructions;
        // A negative index turns into a huge unsigned number here, so the single comparison with
        // the table size refuses it as well.
        const auto index = static_cast<size_t>(ARoutine->FVirtualIndex);
        if (index < table.size() && table[index])
            return table[index];
    }
    // Reached with a null routine too, so this one test covers both a missing declaration and a
    // declaration without a body.
    if (!ARoutine || !ARoutine->FImplementationInstruction)
        throw ECVNExecutionException(u"Internal error: the routine has no instruction");
    return ARoutine->FImplementationInstruction;
}

namespace {

// Undefined parameter slots, then the given arguments in order (at most as many as the frame holds).
void StoreArguments(TCVNExecutionContextBase& AContext, const TCVNRoutineInstruction* ARoutine,
                    const std::vector<TCVNValue*>& AParameterValueRefs, bool AClear = true)
{
    // The frame may be smaller than the reserved count, so the clearing loop is limited to slots
    // that belong to it.
    const int32_t reserved = std::min(ARoutine->FStackFrameReserved, AContext.FCurrentStackFrameSize);
    // Clearing is skipped when the slots already hold something worth keeping, such as the default
    // values evaluated by CallRoutineReference.
    if (AClear)
        for (int32_t i = 0; i < reserved; ++i)
            AContext.FCurrentFrame[i].Undefine();
    // The limit is the frame size, not the parameter count: six arguments for a frame of four
    // slots store the first four. Surplus arguments can therefore land in the Self slot, which is
    // why callers write Self afterwards.
    const size_t count = std::min(AParameterValueRefs.size(), static_cast<size_t>(AContext.FCurrentStackFrameSize));
    // A null entry leaves its slot alone, so that parameter stays Undefined or keeps its default
    // while later arguments still go to their own positions.
    for (size_t i = 0; i < count; ++i)
        if (AParameterValueRefs[i])
            AContext.FCurrentFrame[i] = *AParameterValueRefs[i];
}

// The Self slot of the frame being built; nil when the frame has none.
TCVNValue* SelfSlot(TCVNExecutionContextBase& AContext, const TCVNRoutineInstruction* ARoutine)
{
    // Self sits directly behind the parameter slots, and the result, if there is one, is the last
    // of those. With FParameterCount 3 and a result, slots 0 and 1 hold parameters, 2 the result
    // and 3 Self, so the frame needs at least four slots.
    if (ARoutine->FParameterCount >= AContext.FCurrentStackFrameSize)
        return nullptr;
    return &AContext.FCurrentFrame[ARoutine->FParameterCount];
}

// Pushes a routine's frame. The result slot is among the reserved slots, but nothing fills it: it starts Undefined
// so that a function that never assigns its result does not hand back an earlier call's value.
void PushRoutineFrame(TCVNExecutionContextBase& AContext, const TCVNRoutineInstruction* ARoutine)
{
    AContext.PushStackFrame(ARoutine->FSite, ARoutine->FStackFrameSize, ARoutine->FStackFrameReserved);
    // The count test matters because the result slot is found at FParameterCount - 1, which would
    // be -1 for a routine without parameter slots.
    if (ARoutine->FHasResult && ARoutine->FParameterCount > 0)
        AContext.FCurrentFrame[ARoutine->FParameterCount - 1].Undefine();
}

// Must be called right after PopStackFrame, before another frame is pushed: the popped frame then
// starts at FNextStackFrameIndex and its slots still hold their values. If that index is 40 and
// FParameterCount is 3, the result is read from slot 42.
void CopyResult(TCVNExecutionContextBase& AContext, const TCVNRoutineInstruction* ARoutine, TCVNValue* AResultValueRef)
{
    if (!AResultValueRef)
        return;
    // With no parameter slots there is no result slot either, so the target is cleared and cannot
    // keep a value from before the call.
    if (ARoutine->FParameterCount > 0)
        *AResultValueRef = AContext.GetSlot(AContext.FNextStackFrameIndex + ARoutine->FParameterCount - 1);
    else
        AResultValueRef->Undefine();
}

} // namespace

// Builds the frame completely before activating it, runs the routine, pops the frame and only then
// reads the result. It has no cleanup of its own: when Execute throws, the frame stays on the
// stack, so it has to be called inside Guarded, which removes it.
void TCVNExecutionContext::RunRoutine(TCVNRoutineInstruction* ARoutine, const TCVNValue* ASelf,
                                      const std::vector<TCVNValue*>& AParameterValueRefs, TCVNValue* AResultValueRef,
                                      bool AAlwaysCopyResult)
{
    FInstruction = ARoutine;
    PushRoutineFrame(*this, ARoutine);
    StoreArguments(*this, ARoutine, AParameterValueRefs);
    // Self is stored after the arguments so that a surplus argument cannot replace it. A frame
    // without a Self slot is accepted and simply runs without one.
    if (ASelf)
        if (TCVNValue* self = SelfSlot(*this, ARoutine))
            *self = *ASelf;
    ActivateStackFrame();
    ARoutine->Execute(*this);
    PopStackFrame();
    // Without a declared result the target is left untouched, unless the caller asks for the copy
    // regardless, as the property getters do.
    if (AAlwaysCopyResult || ARoutine->FHasResult)
        CopyResult(*this, ARoutine, AResultValueRef);
}

// Common path for methods called on an object. Any error inside, including a failed routine
// lookup, is reported by Guarded and comes back as false, so the caller cannot tell the reason
// from the return value.
bool TCVNExecutionContext::RunInstanceMethod(TCVNInstanceValue* AInstanceValue,
                                             TCVNRoutineInfo* AMethodDeclaration,
                                             const std::vector<TCVNValue*>& AParameterValueRefs,
                                             TCVNValue* AResultValueRef, bool AAlwaysCopyResult)
{
    // Built before the guard is entered, so AInstanceValue must not be null. The lambda holds it
    // by reference, which works because Guarded runs the action before returning.
    const TCVNValue self(AInstanceValue->GetAsInstance());
    return Guarded([&] {
        // Dispatch uses the object's actual class, not the class that declared the method, so
        // overrides are called.
        RunRoutine(SelectRoutine(AInstanceValue->ClassTypeDeclaration(), AMethodDeclaration), &self,
                   AParameterValueRefs, AResultValueRef, AAlwaysCopyResult);
    });
}

// ---- Variables ------------------------------------------------------------------------------------------------------

bool TCVNExecutionContext::GetInstanceVariable(TCVNInstanceValue* AInstanceValue,
                                               TCVNClassVariableInfo* AVariableDeclaration,
                                               TCVNValue* AVariableValueRef)
{
    *AVariableValueRef = MemberOf(AInstanceValue, MemberIndexOf(AVariableDeclaration));
    // Variable access runs no program code and is not wrapped in Guarded: a bad index or a null
    // descriptor throws to the caller, and false is never returned.
    return true;
}

bool TCVNExecutionContext::SetInstanceVariable(TCVNInstanceValue* AInstanceValue,
                                               TCVNClassVariableInfo* AVariableDeclaration,
                                               TCVNValue* AVariableValueRef)
{
    // The member is located first and then assigned in place, so a refused index leaves the object
    // unchanged.
    MemberOf(AInstanceValue, MemberIndexOf(AVariableDeclaration)) = *AVariableValueRef;
    return true;
}

// The overloads taking a value first resolve it to its object and then share the instance path, so
// index checks and errors are the same for both.
bool TCVNExecutionContext::GetVariable(TCVNValue* AInstanceValueRef, TCVNClassVariableInfo* AVariableDeclaration,
                                       TCVNValue* AVariableValueRef)
{
    return GetInstanceVariable(GetClassInstance(*AInstanceValueRef), AVariableDeclaration, AVariableValueRef);
}

bool TCVNExecutionContext::SetVariable(TCVNValue* AInstanceValueRef, TCVNClassVariableInfo* AVariableDeclaration,
                                       TCVNValue* AVariableValueRef)
{
    return SetInstanceVariable(GetClassInstance(*AInstanceValueRef), AVariableDeclaration, AVariableValueRef);
}

namespace {

// Turns a declaration into a checked slot number. Slot 0 is refused, and a null declaration
// becomes -1 and is refused too. With FInitialStackCount at 10, indexes 1 to 9 are accepted.
int32_t GlobalIndex(const TCVNExecutionContextBase& AContext, const TCVNVariableInfo* AVariable)
{
    const int32_t index = AVariable ? AVariable->FStackIndex : -1;
    if (index < 1 || index >= AContext.FInitialStackCount)
        throw ECVNExecutionException(u"Internal error: global index outside the program's globals");
    return index;
}

// The element index an array property over a class variable is read or written at; a missing index reads as -1,
// which the array's bounds check refuses.
int64_t ArrayIndexArgument(const std::vector<TCVNValue*>& AParameterValueRefs)
{
    // Only the first argument is used as the index; further ones are ignored when the property is
    // backed by a variable.
    return AParameterValueRefs.empty() || !AParameterValueRefs[0] ? -1 : AParameterValueRefs[0]->GetAsInteger();
}

} // namespace

// Copies straight from the global's slot without running code. Like the instance variables, it
// reports a bad declaration by throwing, not by returning false.
bool TCVNExecutionContext::GetGlobalVariable(TCVNVariableInfo* AVariableDeclaration, TCVNValue* AVariableValueRef)
{
    *AVariableValueRef = FGlobals[GlobalIndex(*this, AVariableDeclaration)];
    return true;
}

bool TCVNExecutionContext::SetGlobalVariable(TCVNVariableInfo* AVariableDeclaration, TCVNValue* AVariableValueRef)
{
    // The index is checked before the slot is touched, so a refused declaration cannot overwrite a
    // neighbouring global.
    FGlobals[GlobalIndex(*this, AVariableDeclaration)] = *AVariableValueRef;
    return true;
}

// ---- Properties -----------------------------------------------------------------------------------------------------

bool TCVNExecutionContext::GetInstanceProperty(TCVNInstanceValue* AInstanceValue,
                                               TCVNClassPropertyInfo* APropertyDeclaration,
                                               TCVNValue* APropertyValueRef)
{
    // The read accessor decides the route: a member slot is copied directly, a routine is run with
    // no arguments, and a property without a read accessor gives false. False can also mean that
    // the getter failed, in which case Guarded has already reported the error.
    const TCVNPropertyMember member = APropertyDeclaration->GetAccessorMember(paRead);
    if (member.Kind == pkNone)
        return false;
    if (member.Kind == pkVariable) {
        *APropertyValueRef = MemberOf(AInstanceValue, member.MemberIndex);
        return true;
    }
    // The result copy is forced here, so the caller's target is written after a successful getter
    // even if the routine is not marked as having a result.
    if (IsRoutine(member))
        return RunInstanceMethod(AInstanceValue, member.Routine, {}, APropertyValueRef, true);
    // An accessor of any other kind counts as success, with the target left as it was.
    return true;
}

bool TCVNExecutionContext::SetInstanceProperty(TCVNInstanceValue* AInstanceValue,
                                               TCVNClassPropertyInfo* APropertyDeclaration,
                                               TCVNValue* APropertyValueRef)
{
    // Mirrors the read side with the write accessor; a property that cannot be written returns
    // false before anything is changed.
    const TCVNPropertyMember member = APropertyDeclaration->GetAccessorMember(paWrite);
    if (member.Kind == pkNone)
        return false;
    if (member.Kind == pkVariable) {
        MemberOf(AInstanceValue, member.MemberIndex) = *APropertyValueRef;
        return true;
    }
    // The new value is the setter's only argument and thus goes into slot 0. No result target is
    // passed, so whatever the routine returns is dropped.
    if (IsRoutine(member))
        return RunInstanceMethod(AInstanceValue, member.Routine, {APropertyValueRef}, nullptr, false);
    return true;
}

bool TCVNExecutionContext::GetInstanceArrayProperty(TCVNInstanceValue* AInstanceValue,
                                                    TCVNClassPropertyInfo* APropertyDeclaration,
                                                    TCVNValue* APropertyValueRef,
                                                    const std::vector<TCVNValue*>& AParameterValueRefs)
{
    const TCVNPropertyMember member = APropertyDeclaration->GetAccessorMember(paRead);
    if (member.Kind == pkNone)
        return false;
    if (member.Kind == pkVariable) {
        // Held by reference so that reading one element does not copy the whole array.
        const TCVNValue& array = MemberOf(AInstanceValue, member.MemberIndex);
        const int64_t index = ArrayIndexArgument(AParameterValueRefs);
        // The bounds check has to come before the element access. It runs outside Guarded, so a
        // bad index throws to the caller, whereas an error inside a getter routine is reported and
        // becomes false.
        array.CheckArrayIndex(index);
        array.GetArrayValue(index, *APropertyValueRef);
        return true;
    }
    // A getter routine receives all the index arguments in order, so properties with several
    // indexes work here although the variable route uses just one.
    if (IsRoutine(member))
        return RunInstanceMethod(AInstanceValue, member.Routine, AParameterValueRefs, APropertyValueRef, true);
    return true;
}

bool TCVNExecutionContext::SetInstanceArrayProperty(TCVNInstanceValue* AInstanceValue,
                                                    TCVNClassPropertyInfo* APropertyDeclaration,
                                                    TCVNValue* APropertyValueRef,
                                                    const std::vector<TCVNValue*>& AParameterValueRefs)
{
    const TCVNPropertyMember member = APropertyDeclaration->GetAccessorMember(paWrite);
    if (member.Kind == pkNone)
        return false;
    if (member.Kind == pkVariable) {
        // A non-const reference to the member itself: the element is changed inside the object,
        // not in a temporary copy of the array.
        TCVNValue& array = MemberOf(AInstanceValue, member.MemberIndex);
        const int64_t index = ArrayIndexArgument(AParameterValueRefs);
        array.CheckArrayIndex(index);
        array.SetArrayValue(index, *APropertyValueRef);
        return true;
    }
    // RunInstanceMethod is not used because the new value must follow the index arguments, so the
    // frame is built by hand in the same order of steps.
    if (IsRoutine(member)) {
        const TCVNValue self(AInstanceValue->GetAsInstance());
        return Guarded([&] {
            TCVNRoutineInstruction* routine = SelectRoutine(AInstanceValue->ClassTypeDeclaration(), member.Routine);
            FInstruction = routine;
            PushRoutineFrame(*this, routine);
            StoreArguments(*this, routine, AParameterValueRefs);
            // The value goes into the last parameter slot, whatever number of indexes was passed.
            // With FParameterCount 3 and two indexes, these fill slots 0 and 1, the value slot 2
            // and Self slot 3. Writing it after the arguments lets it win over a surplus one, and
            // both bounds are tested because the slot number is computed.
            if (routine->FParameterCount > 0 && routine->FParameterCount - 1 < FCurrentStackFrameSize)
                FCurrentFrame[routine->FParameterCount - 1] = *APropertyValueRef;
            // Written last, since an argument list longer than the parameters could have reached
            // this slot.
            if (TCVNValue* slot = SelfSlot(*this, routine))
                *slot = self;
            ActivateStackFrame();
            routine->Execute(*this);
            // Reached only when the setter returns normally; after an exception Guarded unwinds
            // the frame instead.
            PopStackFrame();
        });
    }
    return true;
}

bool TCVNExecutionContext::GetProperty(TCVNValue* AInstanceValueRef,
                                       TCVNClassPropertyInfo* APropertyDeclaration,
                                       TCVNValue* APropertyValueRef)
{
    return GetInstanceProperty(GetClassInstance(*AInstanceValueRef), APropertyDeclaration, APropertyValueRef);
}

bool TCVNExecutionContext::SetProperty(TCVNValue* AInstanceValueRef,
                                       TCVNClassPropertyInfo* APropertyDeclaration,
                                       TCVNValue* APropertyValueRef)
{
    return SetInstanceProperty(GetClassInstance(*AInstanceValueRef), APropertyDeclaration, APropertyValueRef);
}

bool TCVNExecutionContext::GetArrayProperty(TCVNValue* AInstanceValueRef,
                                            TCVNClassPropertyInfo* APropertyDeclaration,
                                            TCVNValue* APropertyValueRef,
                                            const std::vector<TCVNValue*>& AParameterValueRefs)
{
    return GetInstanceArrayProperty(GetClassInstance(*AInstanceValueRef), APropertyDeclaration, APropertyValueRef,
                                    AParameterValueRefs);
}

bool TCVNExecutionContext::SetArrayProperty(TCVNValue* AInstanceValueRef,
                                            TCVNClassPropertyInfo* APropertyDeclaration,
                                            TCVNValue* APropertyValueRef,
                                            const std::vector<TCVNValue*>& AParameterValueRefs)
{
    return SetInstanceArrayProperty(GetClassInstance(*AInstanceValueRef), APropertyDeclaration, APropertyValueRef,
                                    AParameterValueRefs);
}

// Uses the property's separate getter accessor, not the read accessor, and accepts nothing but a
// method. A property read through a plain variable or a pkRoutine accessor returns false here even
// though GetInstanceProperty may handle it.
bool TCVNExecutionContext::CallPropertyGetMethod(TCVNInstanceValue* AInstanceValue,
                                                 TCVNClassPropertyInfo* APropertyDeclaration,
                                                 TCVNValue* AValueRef)
{
    const TCVNPropertyMember member = APropertyDeclaration->GetAccessorMember(paGetter);
    if (member.Kind != pkMethod)
        return false;
    return RunInstanceMethod(AInstanceValue, member.Routine, {}, AValueRef, true);
}

bool TCVNExecutionContext::CallPropertySetMethod(TCVNInstanceValue* AInstanceValue,
                                                 TCVNClassPropertyInfo* APropertyDeclaration,
                                                 TCVNValue* AValueRef)
{
    // The setter accessor is independent of the write accessor used by SetInstanceProperty, so one
    // may be present without the other.
    const TCVNPropertyMember member = APropertyDeclaration->GetAccessorMember(paSetter);
    if (member.Kind != pkMethod)
        return false;
    return RunInstanceMethod(AInstanceValue, member.Routine, {AValueRef}, nullptr, false);
}

bool TCVNExecutionContext::CallPropertyValuesMethod(TCVNInstanceValue* AInstanceValue,
                                                    TCVNClassPropertyInfo* APropertyDeclaration,
                                                    TCVNValue* AValueRef)
{
    // False means either that no such method exists or that it failed; in the second case the
    // error has already been reported.
    const TCVNPropertyMember member = APropertyDeclaration->GetAccessorMember(paValues);
    if (member.Kind != pkMethod)
        return false;
    return RunInstanceMethod(AInstanceValue, member.Routine, {}, AValueRef, true);
}

// ---- Routines -------------------------------------------------------------------------------------------------------

bool TCVNExecutionContext::CallInstanceRoutine(TCVNInstanceValue* AInstanceValue,
                                               TCVNRoutineInfo* ARoutineDeclaration, TCVNValue* AResultValueRef,
                                               const std::vector<TCVNValue*>& AParameterValueRefs)
{
    // Passing false for the forced copy leaves AResultValueRef untouched when the routine has no
    // result, so a caller that reads it afterwards must initialise it.
    return RunInstanceMethod(AInstanceValue, ARoutineDeclaration, AParameterValueRefs, AResultValueRef, false);
}

bool TCVNExecutionContext::CallRoutine(TCVNValue* AInstanceValueRef, TCVNRoutineInfo* ARoutineDeclaration,
                                       TCVNValue* AResultValueRef, const std::vector<TCVNValue*>& AParameterValueRefs)
{
    return CallInstanceRoutine(GetClassInstance(*AInstanceValueRef), ARoutineDeclaration, AResultValueRef,
                               AParameterValueRefs);
}

// Creates an object and runs the constructor on it, returning null if the constructor fails or if
// the object no longer exists when it returns. Errors are reported by Guarded, so a native caller
// checks only for null.
TCVNInstanceValue* TCVNExecutionContext::CallConstructorRoutine(TCVNClassInfo* AClassTypeDeclaration,
                                                                TCVNRoutineInfo* ARoutineDeclaration,
                                                                const std::vector<TCVNValue*>& AParameterValueRefs)
{
    TCVNInstanceValue* created = nullptr;
    const bool done = Guarded([&] {
        TCVNRoutineInstruction* routine = SelectRoutine(AClassTypeDeclaration, ARoutineDeclaration);
        FInstruction = routine;
        PushRoutineFrame(*this, routine);
        StoreArguments(*this, routine, AParameterValueRefs);
        TCVNValue* self = SelfSlot(*this, routine);
        // Without this slot the constructor body could not reach the new object, so the call stops
        // before one is created.
        if (!self)
            throw ECVNExecutionException(u"Internal error: the constructor's frame has no Self slot");
        // The slot first holds the class and is then handed to CreateClassInstance together with
        // it, so the frame must be complete and active before the object is made.
        self->SetClass(AClassTypeDeclaration);
        ActivateStackFrame();
        created = CreateClassInstance(AClassTypeDeclaration, self);
        // The reference is kept besides the pointer because the constructor may destroy its own
        // object. FindInstance can then tell whether it still exists without touching a dangling
        // pointer.
        const TCVNInstance instance = created->GetAsInstance();
        try {
            routine->Execute(*this);
        } catch (...) {
            // The half-made object goes; references copied inside the constructor turn stale.
            if (TCVNInstanceValue* object = FindInstance(instance))
                object->Dispose();
            created = nullptr;
            // Rethrown so that Guarded still reports the error and removes the frame, which this
            // handler leaves on the stack.
            throw;
        }
        PopStackFrame();
        // A constructor can finish normally and still have destroyed its object; the caller then
        // gets null instead of a dead pointer.
        if (!FindInstance(instance))
            created = nullptr;
    });
    return done ? created : nullptr;
}

// Calls whatever a method value refers to: a plain routine, a method on its instance, a class
// method or a constructor. The routine is taken from the value as it is, with no virtual lookup at
// this point.
bool TCVNExecutionContext::CallRoutineReference(TCVNValue* ARoutineValueRef,
                                                const std::vector<TCVNValue*>& AParameterValueRefs,
                                                TCVNValue* AResultValueRef)
{
    return Guarded([&] {
        const TCVNMethod method = ARoutineValueRef->GetAsMethod();
        TCVNRoutineInstruction* routine = method.ARoutine;
        // An empty method value is not an error: nothing runs, the result target stays as it was
        // and the call returns true.
        if (!routine)
            return;
        FInstruction = routine;
        PushRoutineFrame(*this, routine);
        // Passes no arguments and only clears the slots, so that the default values are evaluated
        // into a clean frame.
        StoreArguments(*this, routine, {}, true);
        if (routine->FParameterDefaultValues)
            routine->FParameterDefaultValues->Execute(*this);
        // Given arguments are laid over the defaults without clearing. With defaults 5 and 7 and
        // the single argument 9, the routine sees 9 and 7; a null entry also keeps its default.
        // Swapping the two steps would let defaults overwrite real arguments.
        StoreArguments(*this, routine, AParameterValueRefs, false);
        TCVNValue* self = SelfSlot(*this, routine);
        // A new object is made only when the value carries a class. A constructor value without
        // one takes the other branch and runs on the instance it carries.
        if (routine->FMethodType == mtConstructor && method.AClass) {
            if (!self)
                throw ECVNExecutionException(u"Internal error: the constructor's frame has no Self slot");
            self->SetClass(method.AClass);
            ActivateStackFrame();
            const TCVNInstance instance = CreateClassInstance(method.AClass, self)->GetAsInstance();
            try {
                routine->Execute(*this);
            } catch (...) {
                // Same cleanup as in CallConstructorRoutine: the object is disposed only if it
                // still exists, and the error then travels on to Guarded.
                if (TCVNInstanceValue* object = FindInstance(instance))
                    object->Dispose();
                throw;
            }
        } else {
            // A missing Self slot is acceptable here, because a method value may refer to a
            // routine that belongs to no object.
            if (self) {
                // A class method's value carries its class; any other method value an instance.
                if (routine->FMethodType == mtStatic)
                    self->SetClass(method.AClass);
                else
                    self->SetInstance(method.AInstance);
            }
            ActivateStackFrame();
            routine->Execute(*this);
        }
        PopStackFrame();
        // The copy does not depend on FHasResult, so a target that was passed in is written
        // whenever a routine ran; with no parameter slots it becomes Undefined.
        CopyResult(*this, routine, AResultValueRef);
    });
}

// ---- External properties and globals --------------------------------------------------------------------------------

namespace {

// The handle of an external class or object value for AModule (its own handles only) or, without a module, for the
// native binding (live-object handles only), and the instance type a module receives for it; the conversion error
// for anything else, the invalid-reference errors for nil, stale or foreign handles.
intptr_t ExternalTarget(const TCVNValue& AValue, const ICVNExternalModule* AModule, bool& AIsClass)
{
    AIsClass = AValue.GetType() == evtExtClass;
    const intptr_t handle = AIsClass ? AValue.GetAsExtClass() : AValue.GetAsExtInstance();
    // Each handle is tied to the origin that issued it. A handle from one module is refused for
    // another module and for the binding, since the same number could mean a different object
    // there.
    const uint64_t origin = AModule ? AModule->ExternalTag() : CVNLiveObjectOrigin;
    // Zero is tested separately because a value can have the right origin and still refer to
    // nothing.
    if (handle == 0 || AValue.GetExtOrigin() != origin) {
        if (AIsClass)
            RaiseInvalidExternalClass();
        RaiseInvalidExternalInstance();
    }
    return handle;
}

int32_t InstanceType(bool AIsClass)
{
    return AIsClass ? CVNExternalKindClass : CVNExternalKindInstance;
}

// A block the module handed back: read within its size; a type byte without payload leaves the target as it was.
void ReadBlock(ICVNExternalModule& AModule, const void* ABlock, int32_t ASize, TCVNValue& AValue)
{
    ReadModuleResult(AModule, ABlock, ASize, AValue);
}

// The flat blocks of the first ACount values, one after another (the Int64 size is the block's).
TBytes JoinBlocks(const ICVNExternalModule& AModule, const std::vector<TCVNValue*>& AValues, size_t ACount)
{
    // Two passes: the first checks every value and adds up the sizes, the second writes. A bad
    // value in any position therefore raises before the block is allocated. Sizes 5 and 9 give a
    // block of 14 bytes with the second value at offset 5.
    size_t size = 0;
    for (size_t i = 0; i < ACount; ++i) {
        if (!AValues[i])
            throw ECVNExecutionException(u"Value is undefined");
        int32_t valueSize = 0;
        // The converted block and its size are dropped; the call is made for the error it raises
        // on a value this module may not receive.
        ValueToModuleFlatValue(*AValues[i], AModule, valueSize); // the origin check
        size += AValues[i]->GetRawSize();
    }
    TBytes block(size);
    size_t at = 0;
    for (size_t i = 0; i < ACount; ++i) {
        // Writing and advancing both rely on GetRawSize giving the same number as in the first
        // pass; otherwise the block would overrun or leave a gap.
        AValues[i]->SaveRaw(block.data() + at);
        at += AValues[i]->GetRawSize();
    }
    return block;
}

// A single value's block: its size travels as an Int32.
TBytes ValueBlock(const ICVNExternalModule& AModule, const TCVNValue& AValue, int32_t& ASize)
{
    return ValueToModuleFlatValue(AValue, AModule, ASize);
}

const ICVNExternalBinding* Binding(intptr_t AExternalData)
{
    // Used when a declaration has no module, where its external data must lead to a binding.
    // Failing here keeps a null binding from being called.
    const ICVNExternalBinding* binding = CVNExternalBindingOf(AExternalData);
    if (!binding)
        throw ECVNExecutionException(u"Internal error: external declaration without binding");
    return binding;
}


// The live-object handle of the context's global object (set up from a TNativeObject).
intptr_t GlobalObjectHandle(void* AGlobalClassInstance)
{
    // A cast from void* is valid only back to the pointer type that was stored, so the global
    // object must be kept as a TNativeObject pointer and not as a pointer to some other class.
    return static_cast<intptr_t>(NativeObjectHandle(static_cast<TNativeObject*>(AGlobalClassInstance)));
}

// Turns anything thrown into false. Unlike Guarded it reports nothing and restores neither frames
// nor the instruction, so it suits actions that do not run a routine of the program themselves.
template <class AAction> bool Quietly(AAction&& AAction_)
{
    try {
        AAction_();
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

bool TCVNExecutionContext::GetExternalProperty(TCVNValue* AInstanceValueRef,
                                               TCVNClassPropertyInfo* APropertyDeclaration,
                                               TCVNValue* APropertyValueRef)
{
    return Quietly([&] {
        bool isClass;
        ICVNExternalModule* module = APropertyDeclaration->GetExternalModule();
        // Resolved before the route is chosen, because the module decides which origin is
        // accepted; with a null module only live-object handles pass.
        const intptr_t target = ExternalTarget(*AInstanceValueRef, module, isClass);
        if (module) {
            // Both start out empty so that the block reader gets defined values even if the module
            // sets neither.
            const void* result = nullptr;
            int32_t size = 0;
            module->GetClassProperty(InstanceType(isClass), target, APropertyDeclaration->FExternalData, result, size);
            ReadBlock(*module, result, size, *APropertyValueRef);
        } else
            Binding(APropertyDeclaration->FExternalData)->GetValue(target, isClass, *APropertyValueRef);
    });
}

bool TCVNExecutionContext::SetExternalProperty(TCVNValue* AInstanceValueRef,
                                               TCVNClassPropertyInfo* APropertyDeclaration,
                                               TCVNValue* APropertyValueRef)
{
    return Quietly([&] {
        bool isClass;
        ICVNExternalModule* module = APropertyDeclaration->GetExternalModule();
        const intptr_t target = ExternalTarget(*AInstanceValueRef, module, isClass);
        if (module) {
            int32_t size = 0;
            // The block is local to this branch, so the pointer given to the module is valid only
            // for the duration of the call.
            const TBytes block = ValueBlock(*module, *APropertyValueRef, size);
            module->SetClassProperty(InstanceType(isClass), target, APropertyDeclaration->FExternalData, block.data(),
                                     size);
        } else
            Binding(APropertyDeclaration->FExternalData)->SetValue(target, isClass, *APropertyValueRef);
    });
}

bool TCVNExecutionContext::GetExternalArrayProperty(TCVNValue* AInstanceValueRef,
                                                    TCVNClassPropertyInfo* APropertyDeclaration,
                                                    TCVNValue* APropertyValueRef,
                                                    const std::vector<TCVNValue*>& AParameterValueRefs)
{
    return Quietly([&] {
        bool isClass;
        ICVNExternalModule* module = APropertyDeclaration->GetExternalModule();
        const intptr_t target = ExternalTarget(*AInstanceValueRef, module, isClass);
        if (module) {
            // All parameters in one block (none: no block at all).
            const TBytes parameters = JoinBlocks(*module, AParameterValueRefs, AParameterValueRefs.size());
            const void* result = nullptr;
            int32_t size = 0;
            module->GetClassArrayProperty(InstanceType(isClass), target, APropertyDeclaration->FExternalData,
                                          static_cast<int32_t>(AParameterValueRefs.size()),
                                          parameters.empty() ? nullptr : parameters.data(),
                                          static_cast<int64_t>(parameters.size()), result, size);
            ReadBlock(*module, result, size, *APropertyValueRef);
        } else
            Binding(APropertyDeclaration->FExternalData)
                ->GetArrayValue(target, isClass, AParameterValueRefs, *APropertyValueRef);
    });
}

bool TCVNExecutionContext::SetExternalArrayProperty(TCVNValue* AInstanceValueRef,
                                                    TCVNClassPropertyInfo* APropertyDeclaration,
                                                    TCVNValue* APropertyValueRef,
                                                    const std::vector<TCVNValue*>& AParameterValueRefs)
{
    return Quietly([&] {
        bool isClass;
        ICVNExternalModule* module = APropertyDeclaration->GetExternalModule();
        const intptr_t target = ExternalTarget(*AInstanceValueRef, module, isClass);
        // The parameter array carries one element more than the index values: the last is left out.
        const size_t indexCount = AParameterValueRefs.empty() ? 0 : AParameterValueRefs.size() - 1;
        if (module) {
            // With three entries, the first two are joined into the index block while the count
            // passed on is 3. The new value is taken from APropertyValueRef, not from the dropped
            // last entry, and travels in a block of its own.
            const TBytes index = JoinBlocks(*module, AParameterValueRefs, indexCount);
            int32_t size = 0;
            const TBytes value = ValueBlock(*module, *APropertyValueRef, size);
            // The count is that of the whole parameter array (one more than the index block holds).
            module->SetClassArrayProperty(InstanceType(isClass), target, APropertyDeclaration->FExternalData,
                                          static_cast<int32_t>(AParameterValueRefs.size()),
                                          index.empty() ? nullptr : index.data(), static_cast<int64_t>(index.size()),
                                          value.data(), size);
        } else {
            // The binding receives just the real indexes, so for three entries it sees two. Only
            // the pointers are copied; the values stay with the caller.
            const std::vector<TCVNValue*> indexes(AParameterValueRefs.begin(),
                                                  AParameterValueRefs.begin() + static_cast<ptrdiff_t>(indexCount));
            Binding(APropertyDeclaration->FExternalData)->SetArrayValue(target, isClass, indexes, *APropertyValueRef);
        }
    });
}

bool TCVNExecutionContext::GetExternalGlobalVariable(TCVNVariableInfo* AVariableDeclaration,
                                                     TCVNValue* AVariableValueRef)
{
    return Quietly([&] {
        const TCVNVariableInfo* variable = AVariableDeclaration;
        // Thrown inside Quietly, so the caller sees a missing declaration as false, not as an
        // exception.
        if (!variable)
            throw ECVNExecutionException(u"Internal error: not a global variable");
        // A module finds its variable from the external data alone and needs no target handle.
        // Without a module, the global is read as a member of the context's global object, hence
        // the instance handle and the false class flag.
        if (ICVNExternalModule* module = variable->GetExternalModule()) {
            const void* result = nullptr;
            int32_t size = 0;
            module->GetVariable(variable->FExternalData, result, size);
            ReadBlock(*module, result, size, *AVariableValueRef);
        } else
            Binding(variable->FExternalData)
                ->GetValue(GlobalObjectHandle(FGlobalClassInstance), false, *AVariableValueRef);
    });
}

bool TCVNExecutionContext::SetExternalGlobalVariable(TCVNVariableInfo* AVariableDeclaration,
                                                     TCVNValue* AVariableValueRef)
{
    return Quietly([&] {
        const TCVNVariableInfo* variable = AVariableDeclaration;
        if (!variable)
            throw ECVNExecutionException(u"Internal error: not a global variable");
        if (ICVNExternalModule* module = variable->GetExternalModule()) {
            int32_t size = 0;
            // The conversion comes before the module call, so a value that cannot be handed over
            // leaves the module's variable unchanged and yields false.
            const TBytes block = ValueBlock(*module, *AVariableValueRef, size);
            module->SetVariable(variable->FExternalData, block.data(), size);
        } else
            Binding(variable->FExternalData)
                ->SetValue(GlobalObjectHandle(FGlobalClassInstance), false, *AVariableValueRef);
    });
}
