// The runtime's execution context: runs of the program, the exception object and its trace, and the
// unhandled-exception report.
#include <algorithm>
#include <new>

#include "foundation/cvnexception.h"
#include "foundation/cvnthread.h"
#include "vm/cvnclassinfo.h"
#include "vm/cvnexeccontext.h"
#include "vm/cvnprogramhost.h"
#include "vm/cvnprograminstr.h"
#include "vm/cvnroutineinfo.h"
#include "vm/cvnroutineinstr.h"

namespace {

String IntText(int64_t AValue) { return IntToStr(AValue); }

// A run whose memory the process could not give (beyond any budget, or without one).
const char16_t* const SOutOfMemory = u"Out of memory";

// Restores a flag on every way out.
struct TFlagGuard {
    // Held by reference and set to false at the end of the scope, not to its former value; the
    // code that makes the guard has set the flag to true itself.
    bool& Flag;
    ~TFlagGuard() { Flag = false; }
};

} // namespace

// ---- Code-site helpers ----------------------------------------------------------------------------------------------

namespace {

// The unit's file-type name and name for traces ("unit", "Main"); empty outside units.
void UnitTexts(const TCVNCodeSite* ASite, String& AFileTypeName, String& AUnitName)
{
    // Cleared first so that a null site gives two empty texts.
    AFileTypeName.clear();
    AUnitName.clear();
    if (ASite && !ASite->GetSiteUnit(AFileTypeName, AUnitName)) {
        // Cleared again, because a call that answers False may already have written one of the
        // two.
        AFileTypeName.clear();
        AUnitName.clear();
    }
}

} // namespace

// ---- Call-stack instance list ---------------------------------------------------------------------------------------

String TCVNExecutionCallStackInstances::Key(std::u16string_view ATypeName, intptr_t AInstance)
{
    // The type name is upper-cased so that lookups ignore its case: type TFoo with instance 12
    // gives "TFOO:12".
    return UpperCase(ATypeName) + u":" + IntToStr(static_cast<int64_t>(AInstance));
}

// Makes a new entry under the key, replacing one of the same type and instance. The replaced
// object is destroyed, so pointers to it from an earlier Add or Find must not be used any more.
// The list owns the object returned.
TCVNExecutionCallStackInstance* TCVNExecutionCallStackInstances::Add(std::u16string_view ATypeName,
                                                                     intptr_t AInstance, int32_t AOutputIndex)
{
    auto& entry = FInstances[Key(ATypeName, AInstance)];
    entry = std::make_unique<TCVNExecutionCallStackInstance>(AInstance, AOutputIndex);
    return entry.get();
}

// Looks up without inserting, so asking for an unknown instance leaves the list and its Count as
// they were.
TCVNExecutionCallStackInstance* TCVNExecutionCallStackInstances::Find(std::u16string_view ATypeName,
                                                                      intptr_t AInstance) const
{
    auto found = FInstances.find(Key(ATypeName, AInstance));
    return found == FInstances.end() ? nullptr : found->second.get();
}

// The index is a position in the container's own iteration order, reached by stepping from the
// first entry, so the cost grows with AIndex. An Add may shift the positions of other entries.
TCVNExecutionCallStackInstance* TCVNExecutionCallStackInstances::GetInstance(int32_t AIndex) const
{
    if (AIndex < 0 || AIndex >= Count())
        throw Exception(u"Internal error: reference to out of bounds call stack instance index");
    auto position = FInstances.begin();
    std::advance(position, AIndex);
    return position->second.get();
}

// ---- Construction ---------------------------------------------------------------------------------------------------

TCVNExecutionContext::TCVNExecutionContext(ICVNProgramHost* AApplication, int32_t AMaxStackDepth)
    : TCVNExecutionContextBase(AMaxStackDepth), FApplication(AApplication)
{
}

TCVNExecutionContext::~TCVNExecutionContext()
{
    // A debugged run still going is told to end; its owner waits for it in StartMonitoring.
    Reset();
}

// Instructions set on the context itself come before those of the application. The result is null
// when neither has a program, and callers have to test for it.
TCVNProgramInstructions* TCVNExecutionContext::GetProgramInstructions() const
{
    if (FProgramInstructions)
        return FProgramInstructions;
    return FApplication ? FApplication->GetProgramInstructions() : nullptr;
}

// The base is cleaned up first; the change to esIdle comes last and also ends the run limits
// through SetState.
void TCVNExecutionContext::Cleanup()
{
    TCVNExecutionContextBase::Cleanup();
    FInitializeCount = 0;
    FTraceLines.clear();
    SetState(esIdle);
}

void TCVNExecutionContext::SetState(TCVNExecutionState AValue)
{
    {
        // The lock covers just the write of the state and is released before EndRunLimits is
        // called.
        std::lock_guard<std::mutex> guard(FDebugLock);
        FState = AValue;
    }
    if (AValue == esIdle)
        EndRunLimits();
}

// ---- Running --------------------------------------------------------------------------------------------------------

bool TCVNExecutionContext::Initialize()
{
    // A run in progress (a nested start) is left alone: the caller gets False and does not finalize, so nothing is
    // counted that no Finalize would take back.
    if (FState != esIdle)
        return false;
    if (FInitializeCount > 0) {
        ++FInitializeCount;
        return true;
    }
    TCVNProgramInstructions* program = GetProgramInstructions();
    if (!program)
        throw ECVNExecutionException(
            FormatMessageParams(u"Cannot start execution environment, compilation failed (%s)",
                                {FApplication ? FApplication->GetProgramName() : String()}));
    // The limits are opened before Setup or Initialize can run, with True for a run in emNormal
    // mode only. The ways back to esIdle close them again in SetState.
    BeginRunLimits(FMode == emNormal);
    const TCVNRunMeterScope meter(RunMeter());
    {
        // The old exception texts go and the state changes under one lock, so a thread that takes
        // FDebugLock cannot see a running state together with the texts of the previous run.
        std::lock_guard<std::mutex> guard(FDebugLock);
        FExceptionMessage.clear();
        FExceptionStackTrace.clear();
        FState = esRunning;
        if (FMode == emMonitored)
            AnnounceLocked();
    }
    try {
        // Setup is done once per context, Initialize for each run. The flag is set after Setup has
        // returned, so a Setup that raised is tried again at the next start.
        if (!FInitialized) {
            program->Setup(*this);
            FInitialized = true;
        }
        program->Initialize(*this);
        ++FInitializeCount;
        return true;
    } catch (const Exception& e) {
        // The state goes idle before the report, since the report may leave by throwing; a state
        // still running would make the next Initialize answer False.
        SetState(esIdle);
        ReportUnhandledException(e);
        return false;
    } catch (const std::bad_alloc&) {
        SetState(esIdle);
        // Wrapped as a run limit error so that the report takes the limit route: the run is
        // dropped without running destructors, and the text leaves as an ECVNExecutionException.
        ReportUnhandledException(ECVNRunLimitException(SOutOfMemory));
        return false;
    }
}

// False comes back when there is no program or when the report returns normally: after an abort,
// after an exception handler that answered True, or while another report is in progress. In the
// other cases the report's ECVNExecutionException leaves this method.
bool TCVNExecutionContext::Execute()
{
    TCVNProgramInstructions* program = GetProgramInstructions();
    if (!program)
        return false;
    const TCVNRunMeterScope meter(RunMeter());
    try {
        program->Execute(*this);
        return true;
    } catch (const Exception& e) {
        ReportUnhandledException(e);
        return false;
    } catch (const std::bad_alloc&) {
        ReportUnhandledException(ECVNRunLimitException(SOutOfMemory));
        return false;
    }
}

bool TCVNExecutionContext::Finalize()
{
    // EndAbortedRun has already set the state to idle, so the Finalize that Start calls after an
    // aborted run stops here and does not run the program's finalization.
    if (FState == esIdle)
        return false;
    // A count of 1 falls to 0 and goes on to the real finalization; a count still above 0 after
    // the decrement ends here. The first test keeps a count of 0 from going negative.
    if (FInitializeCount > 0 && --FInitializeCount > 0)
        return true;
    const TCVNRunMeterScope meter(RunMeter());
    try {
        if (TCVNProgramInstructions* program = GetProgramInstructions())
            program->Finalize(*this);
        SetState(esIdle);
        return true;
    } catch (const Exception& e) {
        // Idle before the report, for the same reason as in Initialize: the report may throw.
        SetState(esIdle);
        ReportUnhandledException(e);
        return false;
    } catch (const std::bad_alloc&) {
        SetState(esIdle);
        ReportUnhandledException(ECVNRunLimitException(SOutOfMemory));
        return false;
    }
}

void TCVNExecutionContext::Start()
{
    // A nested start keeps the mode of the run in progress.
    if (FState == esIdle)
        FMode = emNormal;
    if (!Initialize())
        return;
    // Execute passes an unhandled error on as an exception. The run is finalized on that way too,
    // so that the context is idle again before the caller sees the error.
    try {
        Execute();
    } catch (...) {
        Finalize();
        throw;
    }
    Finalize();
}

// ---- Exceptions -----------------------------------------------------------------------------------------------------

String TCVNExecutionContext::GetExceptionClassName() const
{
    const TCVNClassInfo* exceptionClass = GetExceptionClass();
    return exceptionClass ? exceptionClass->GetClassName() : String();
}

namespace {

// Text of one member of the exception object. HandleRaise keeps the message in member 0, the unit
// name in 1 and the trace in 2. A missing object, an object with too few members or an undefined
// member gives an empty text.
String MemberText(const TCVNInstanceValue* AObject, size_t AIndex)
{
    if (!AObject || AObject->Members().size() <= AIndex)
        return {};
    const TCVNValue& member = AObject->Members()[AIndex];
    if (member.IsUndefined())
        return {};
    String buffer;
    return member.TextOf(buffer);
}

} // namespace

String TCVNExecutionContext::GetExceptionSourceName() const
{
    FGlobals[0].GetAsInstance(); // the conversion error when slot 0 is no instance
    return MemberText(GetExceptionObject(), 1);
}

String TCVNExecutionContext::GetExceptionStackTrace() const
{
    // Same check as in GetExceptionSourceName: a slot 0 that holds no instance raises here instead
    // of giving an empty text.
    FGlobals[0].GetAsInstance();
    return MemberText(GetExceptionObject(), 2);
}

TCVNClassInfo* TCVNExecutionContext::FindClassTypeDeclaration(std::u16string_view AIdentifier) const
{
    return FApplication != nullptr ? FApplication->FindProgramClass(AIdentifier) : nullptr;
}

// Without an application the text is dropped.
void TCVNExecutionContext::WriteLn(std::u16string_view AText) const
{
    if (FApplication != nullptr)
        FApplication->WriteLn(AText);
}

String TCVNExecutionContext::TraceLine(TCVNCodeSite* ASite) const
{
    String fileType, unitName;
    UnitTexts(ASite, fileType, unitName);
    const String line = IntText(ASite->FLine), column = IntText(ASite->FColumn);
    switch (ASite->GetSiteRole()) {
    case srDestructor:
        // A destructor called on its own (after an abort, by a free) is no line of the trace.
        return {};
    case srCall:
    case srRoutine:
    case srMethod:
        return FormatMessageParams(u"%s in %s %s at %s,%s",
                                   {ASite->GetRoutineDisplayName(), fileType, unitName, line, column});
    default:
        return FormatMessageParams(u"In %s %s at %s,%s", {fileType, unitName, line, column});
    }
}

// Gathers the lines that HandleRaise appends to the trace: it empties FTraceLines before the base
// unwinds the stack and reads it afterwards. Frames without a site and destructor frames add no
// line.
void TCVNExecutionContext::TraceUnwoundFrame(const TCVNStackFrame& AFrame)
{
    if (!AFrame.Site)
        return;
    String line = TraceLine(AFrame.Site);
    if (!line.empty())
        FTraceLines.push_back(std::move(line));
}

// Called with the handler that will take the exception, or with a null site when there is none.
// The first call for an exception records where it arose and fills the exception object; a later
// call for the same exception adds just the frames unwound since.
void TCVNExecutionContext::HandleRaise(TCVNCodeSite* AHandlerSite, const String& AMessage, int32_t AHandlerDepth)
{
    const bool first = !FExceptionSite;
    if (first) {
        FExceptionSite = FInstruction ? FInstruction->FSite : nullptr;
        FRaisedMessage = AMessage;
        // An error that no raise statement made gets an object of the program's exception class.
        if (!GetExceptionObject()) {
            TCVNProgramInstructions* program = GetProgramInstructions();
            if (program && program->FExceptionClass)
                CreateClassInstance(program->FExceptionClass, &FGlobals[0]);
        }
        // The size test protects the three fixed members written below; an object of a smaller
        // class is left untouched.
        if (TCVNInstanceValue* object = GetExceptionObject(); object && object->Members().size() >= 3) {
            String fileType, unitName;
            if (FExceptionSite)
                UnitTexts(FExceptionSite, fileType, unitName);
            // An empty message leaves member 0 as the program set it.
            if (!AMessage.empty())
                object->GetValueRef(0)->SetString(AMessage);
            object->GetValueRef(1)->SetString(unitName);
            object->GetValueRef(2)->SetString(FormatMessageParams(
                u"%s instance raised in %s %s at %s,%s",
                {object->ClassTypeDeclaration()->GetClassName(), fileType, unitName,
                 IntText(FExceptionSite ? FExceptionSite->FLine : 0),
                 IntText(FExceptionSite ? FExceptionSite->FColumn : 0)}));
        }
    }
    FTraceLines.clear();
    TCVNExecutionContextBase::HandleRaise(AHandlerSite, AMessage, AHandlerDepth);
    if (!FTraceLines.empty()) {
        if (TCVNInstanceValue* object = GetExceptionObject(); object && object->Members().size() >= 3) {
            // The text is read back and extended, so the trace grows when an exception is raised
            // on from one handler to the next, and the line about its origin stays first.
            String text = MemberText(object, 2);
            for (const String& line : FTraceLines)
                text += u"\r\n" + line;
            object->GetValueRef(2)->SetString(std::move(text));
        }
        FTraceLines.clear();
    }
    // Limited to the first call, so an exception that passes through several handlers stops the
    // debugger once.
    if (first && FPauseOnException && FMode == emMonitored) {
        String message = GetRaisedMessage();
        if (message.empty())
            message = FormatMessageParams(u"Instance of %s class raised", {GetExceptionClassName()});
        {
            std::lock_guard<std::mutex> guard(FDebugLock);
            FExceptionMessage = std::move(message);
            FExceptionStackTrace = MemberText(GetExceptionObject(), 2);
        }
        // Empties the two texts however the stop ends, also when CheckStep leaves by an exception
        // because the run was reset meanwhile.
        struct TClear {
            TCVNExecutionContext& Context;
            ~TClear()
            {
                std::lock_guard<std::mutex> guard(Context.FDebugLock);
                Context.FExceptionMessage.clear();
                Context.FExceptionStackTrace.clear();
            }
        } clear{*this};
        // Stepping is switched on first so that the check which follows stops at the instruction
        // that raised.
        BeginStepping();
        CheckStep(FInstruction);
    }
}

// Runs the Destroy of the objects still on the heap and then disposes of them. EndAbortedRun calls
// it before ClearHeap, because the destructors still need their objects.
void TCVNExecutionContext::DestroyInstancesAfterAbort()
{
    // Handles start at 1. The count is read again on each pass, so objects that a destructor adds
    // at the end are visited as well.
    for (int32_t handle = 1; handle <= HeapCount(); ++handle) {
        TCVNInstanceValue* object = HeapEntry(handle);
        if (object->Version() == 0)
            continue;
        // Destroy is looked up in the virtual table of the object's own class, so an overriding
        // destructor is the one that runs. Without a Destroy, or with an index outside the table,
        // routine stays null and the object is just disposed of.
        TCVNClassInfo* objectClass = object->ClassTypeDeclaration();
        const TCVNRoutineInfo* destroy = objectClass->FindRoutineInfo(u"Destroy");
        TCVNRoutineInstruction* routine = nullptr;
        if (destroy && destroy->FVirtualIndex >= 0 &&
            static_cast<size_t>(destroy->FVirtualIndex) < objectClass->FVirtualRoutineInstructions.size())
            routine = objectClass->FVirtualRoutineInstructions[static_cast<size_t>(destroy->FVirtualIndex)];
        if (routine && routine->FBlock) {
            // Saved for each object, so that a destructor that fails halfway leaves no frames
            // behind for the next one.
            const TCVNFrameState state = SaveFrameState();
            try {
                FInstruction = routine;
                // The call is built by hand: push the frame, put the object into the slot behind
                // the parameters, then activate the frame. With no parameters the object goes to
                // slot 0.
                PushStackFrame(routine->FSite, routine->FStackFrameSize, routine->FStackFrameReserved);
                if (routine->FParameterCount < FCurrentStackFrameSize)
                    FCurrentFrame[routine->FParameterCount].SetInstance(object->GetAsInstance());
                ActivateStackFrame();
                routine->Execute(*this);
            } catch (...) {
                // A destructor's failure does not stop the others.
            }
            RestoreFrameState(state);
            FBreakSite = nullptr;
        }
        // Reached with or without a destructor, and also after one that raised.
        object->Dispose();
    }
}

// Brings the context back to where a new run can start. The order matters: the exception is
// forgotten before destructors run, the heap is emptied after them, and the stack is cut back
// last.
void TCVNExecutionContext::EndAbortedRun(bool ARunDestructors)
{
    ++FAbortCount;
    SetState(esIdle);
    FGlobals[0].Clear();
    ForgetException();
    if (ARunDestructors)
        DestroyInstancesAfterAbort();
    ClearHeap();
    // Cleared a second time because the destructors may have put a new object into slot 0.
    FGlobals[0].Clear();
    FStack.ReleaseFrom(FInitialStackCount);
    ResetStack(FInitialStackCount);
    FInitializeCount = 0;
    FBreakSite = nullptr;
}

// Ends in one of two ways. It returns normally when the run was aborted, when the program's
// handler answered True or when a report is already in progress; otherwise it throws an
// ECVNExecutionException with the text for the host.
void TCVNExecutionContext::ReportUnhandledException(const Exception& AException, int32_t AHandlerDepth)
{
    // An error raised while a report is running, for example inside the handler routine, is
    // dropped here; without this test the report would call itself again.
    if (FHandlingException)
        return;
    FHandlingException = true;
    TFlagGuard guard{FHandlingException};

    // A run past its limits ends as an abort, but without running more of the program (no destructors): its error
    // is the run's error.
    const auto endPastLimits = [this](const Exception& ALimit) {
        EndAbortedRun(false);
        throw ECVNExecutionException(ALimit.Message());
    };
    if (dynamic_cast<const ECVNRunLimitException*>(&AException))
        endPastLimits(AException);
    // An abort is no error: the destructors run and nothing is thrown.
    if (dynamic_cast<const ECVNAbortException*>(&AException)) {
        EndAbortedRun(true);
        return;
    }

    try {
        // The null site says that no handler takes the exception. This call can itself run into a
        // limit or an abort, since it creates an object and may stop in the debugger.
        HandleRaise(nullptr, AException.Message(), AHandlerDepth);
    } catch (const ECVNRunLimitException& e) {
        endPastLimits(e);
    } catch (const ECVNAbortException&) {
        // Reset while the debugger stood at this exception.
        EndAbortedRun(true);
        return;
    }
    // Clears the exception on return and on throw alike. The report's text is a string of its own
    // by then, so it does not depend on the exception object.
    struct TClearException {
        TCVNExecutionContext& Context;
        ~TClearException() { Context.ClearException(); }
    } clearException{*this};
    String message = GetRaisedMessage();
    if (message.empty())
        message = FormatMessageParams(u"Instance of %s class raised", {GetExceptionClassName()});
    const String text = FormatMessageParams(u"Unhandled exception:\r\n\r\n%s\r\n\r\nTrace:\r\n\r\n%s",
                                            {message, MemberText(GetExceptionObject(), 2)});
    if (FExceptionHandler.ARoutine) {
        TCVNValue handler(FExceptionHandler);
        TCVNValue argument(text);
        TCVNValue result;
        // A failing handler is not reported again (the report is in progress): its result stays undefined.
        try {
            CallRoutineReference(&handler, {&argument}, &result);
        } catch (const ECVNRunLimitException& e) {
            endPastLimits(e);
        }
        // True means the program has dealt with the exception, and the caller carries on without
        // an error.
        if (result.GetAsBoolean())
            return;
    }
    throw ECVNExecutionException(text);
}
