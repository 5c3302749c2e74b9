// Debugged runs: the execution thread, the commands, the stops of CheckStep and the state JSON.
#include "foundation/cvnexception.h"
#include "foundation/cvnjson.h"
#include "platform/reflection.h"
#include "vm/cvnclassinfo.h"
#include "vm/cvnexeccontext.h"
#include "vm/cvnexecthread.h"
#include "vm/cvnmemberinfo.h"
#include "vm/cvnprogramhost.h"
#include "vm/cvnroutineinstr.h"
#include "vm/cvntypeinfo.h"

// Runs a program on a thread of its own and lets a debugger steer it from other threads.
// StartMonitoring starts the run and blocks until it ends; meanwhile the debugger queues commands,
// and MonitoredCheckStep, called on the execution thread, takes them out between instructions or
// while it waits at a stop. News travels back through a generation counter that Monitor waits on,
// after which SaveStateToJSON describes the state, the call stack and the values. FDebugLock
// guards the run flags, the command queue, the counters and the step position shared by both
// sides.
size_t CVNProgramThreadStackSize = 256u * 1024u * 1024u;

// ---- Execution thread -----------------------------------------------------------------------------------------------

TCVNExecutionThread::TCVNExecutionThread(TCVNExecutionContext& AContext) : FContext(AContext)
{
    // The size has to be known before Start creates the thread. 256 * 1024 * 1024 gives
    // 268,435,456 bytes; changing the variable affects only threads constructed afterwards.
    SetStackSize(CVNProgramThreadStackSize);
}

// Stopping here, and not in the base destructor, means that a virtual call made by StopThread
// still reaches the Terminate of this class.
TCVNExecutionThread::~TCVNExecutionThread() { StopThread(); }

// Setting the thread's own flag does not wake a program waiting at a stop. Reset queues a command
// and signals it, so the wait in MonitoredCheckStep ends and the run aborts.
void TCVNExecutionThread::Terminate()
{
    TCVNThread::Terminate();
    FContext.Reset();
}

void TCVNExecutionThread::Execute()
{
    // An empty message stands for a run without an error to report, so text from an earlier run
    // must not survive.
    FExceptionMessage.clear();
    try {
        FContext.RunOnExecutionThread(
            [](void* AData) {
                TCVNExecutionContext& context = *static_cast<TCVNExecutionContext*>(AData);
                // Finalize is paired with a successful Initialize: it runs after Execute whether
                // that returns or throws, and is skipped when Initialize returns false or throws
                // itself.
                if (context.Initialize()) {
                    try {
                        context.Execute();
                    } catch (...) {
                        context.Finalize();
                        throw;
                    }
                    context.Finalize();
                }
            },
            &FContext);
    } catch (const Exception& e) {
        // The error is kept as text because it cannot cross to the waiting thread by itself;
        // StartMonitoring reads it after WaitFor and throws it again there.
        FExceptionMessage = e.Message();
    }
}

// ---- Commands -------------------------------------------------------------------------------------------------------

TCVNExecutionState TCVNExecutionContext::State() const
{
    std::lock_guard<std::mutex> guard(FDebugLock);
    return FState;
}

TCVNCodeSite* TCVNExecutionContext::StepSite() const
{
    // The execution thread writes the position at each stop. It is not cleared when the run goes
    // on, so Stopped tells whether it is current.
    std::lock_guard<std::mutex> guard(FDebugLock);
    return FStepSite;
}

int32_t TCVNExecutionContext::StepLine() const
{
    std::lock_guard<std::mutex> guard(FDebugLock);
    return FStepLine;
}

bool TCVNExecutionContext::Stopped() const
{
    std::lock_guard<std::mutex> guard(FDebugLock);
    return FStopped;
}

void TCVNExecutionContext::PostCommand(uint32_t ACommand)
{
    std::lock_guard<std::mutex> guard(FDebugLock);
    // Without a run the command is dropped, so it cannot act on a later one. StartMonitoring sets
    // FRunActive before the thread starts, so an early command stays queued until the first check.
    if (!FRunActive)
        return;
    FCommands.push_back(ACommand);
    FCommandSignal.notify_all();
}

// Only asks for the abort: FState stays as it is until the execution thread takes the command out
// in MonitoredCheckStep and unwinds by exception.
void TCVNExecutionContext::Reset()
{
    std::lock_guard<std::mutex> guard(FDebugLock);
    if (FRunActive) {
        FCommands.push_back(CVN_EXEC_RESET);
        FCommandSignal.notify_all();
    }
    // Whoever waits for the run hears of the reset even when no run exists.
    ++FResetCount;
    AnnounceLocked();
}

// The caller must hold FDebugLock, otherwise a waiter could test the counter just before it
// changes and miss the signal.
void TCVNExecutionContext::AnnounceLocked()
{
    ++FMonitorGeneration;
    FMonitorSignal.notify_all();
}

void TCVNExecutionContext::Monitor() { Monitor(CVNInfinite); }

// Returns true as soon as something was announced since the last report, even if that happened
// before the call. Several announcements merge: with generation 5 and reported 3 it returns at
// once, sets reported to 5, and the next call waits for 6. False means the timeout passed without
// news.
bool TCVNExecutionContext::Monitor(uint32_t ATimeout)
{
    std::unique_lock<std::mutex> lock(FDebugLock);
    const auto news = [this] { return FMonitorGeneration != FMonitorReported; };
    if (ATimeout == CVNInfinite)
        FMonitorSignal.wait(lock, news);
    else if (!FMonitorSignal.wait_for(lock, std::chrono::milliseconds(ATimeout), news))
        return false;
    FMonitorReported = FMonitorGeneration;
    return true;
}

// Claims the run under the lock, executes it on a new thread with the lock released, then gives
// the claim back. It returns without starting anything if a reset arrives while it waits, if the
// earlier run stands at a stop, or if the state is not idle.
void TCVNExecutionContext::StartMonitoring(const std::function<void()>& AStarting)
{
    {
        std::unique_lock<std::mutex> lock(FDebugLock);
        if (FRunActive) {
            // The run before sends its answer from inside the program, so its client may ask for the next run
            // before that run has ended: wait for its end (announced on the monitor signal, like its stops and
            // every reset), unless it stands at a stop, which only the debugger ends.
            const uint64_t resets = FResetCount;
            FMonitorSignal.wait(lock, [&] { return !FRunActive || FStopped || FResetCount != resets; });
            // The wait ends for three reasons, and only the end of the earlier run allows a new
            // one. The reset count is compared with the value taken before the wait, so resets
            // from earlier do not count.
            if (FRunActive || FResetCount != resets)
                return;
        }
        if (FState != esIdle)
            return;
        FRunActive = true;
        FStopped = false;
        // Commands left from before must not pause or abort the new run at its first instruction.
        FCommands.clear();
    }
    // Set before the thread starts, so MonitoredCheckStep can read it there without the lock.
    FMode = emMonitored;
    String message;
    try {
        // FRunActive is already true here, so commands posted by the callback are kept. If it
        // throws, no thread has been created and the handler below gives the claim back.
        if (AStarting)
            AStarting();
        TCVNExecutionThread thread(*this);
        thread.Start();
        thread.WaitFor();
        // Copied out because the thread object is destroyed at the end of this block, before the
        // end of the run is announced.
        message = thread.ExceptionMessage();
    } catch (...) {
        std::lock_guard<std::mutex> guard(FDebugLock);
        // Without this a failed start would leave the run marked active, and the next
        // StartMonitoring would wait for an end that never comes.
        FRunActive = false;
        AnnounceLocked();
        throw;
    }
    {
        // The end of the run is announced once, after everything of the run has changed.
        std::lock_guard<std::mutex> guard(FDebugLock);
        FRunActive = false;
        FCommands.clear();
        AnnounceLocked();
    }
    // Thrown after the lock is released and the run is closed, so the caller may start another run
    // from its handler. Aborts carry an empty message.
    if (!message.empty())
        throw ECVNExecutionException(message);
}

// ---- Stepping -------------------------------------------------------------------------------------------------------

void TCVNExecutionContext::BeginStepping()
{
    std::lock_guard<std::mutex> guard(FDebugLock);
    FState = esStepping;
    // Remembering the present depth makes the next steppable instruction at this same depth the
    // first stop.
    FStepDepth = FStackDepth;
}

void TCVNExecutionContext::AbortExecution()
{
    SetState(esIdle);
    throw ECVNAbortException(String());
}

// Called before an instruction executes its step. While running it takes at most one command per
// call or looks for a breakpoint; while stepping it decides whether to stop here, and if so blocks
// until a command arrives. A reset leaves through an exception.
void TCVNExecutionContext::MonitoredCheckStep(const TCVNInstruction* AInstruction)
{
    if (FMode != emMonitored || !AInstruction)
        return;
    TCVNCodeSite* node = AInstruction->FSite;
    std::unique_lock<std::mutex> lock(FDebugLock);
    if (FState == esRunning) {
        if (!FCommands.empty()) {
            const uint32_t command = FCommands.front();
            FCommands.pop_front();
            if (command == CVN_EXEC_PAUSE) {
                // A pause switches to stepping at the current depth and falls through to the stop
                // test, so it can stop on this very instruction. Commands other than pause and
                // reset mean nothing while running and are dropped.
                FState = esStepping;
                FStepDepth = FStackDepth;
            } else if (command == CVN_EXEC_RESET) {
                FState = esIdle;
                lock.unlock();
                throw ECVNAbortException(String());
            }
        } else if (node && node->FBreakpoint) {
            FState = esStepping;
            FStepDepth = FStackDepth;
        }
    }
    // Stops need a steppable instruction at the chosen depth, or a breakpoint at whatever depth.
    // After a step over at depth 2, the instructions of a called routine at depth 3 pass, and the
    // next one back at depth 2 stops.
    if (FState != esStepping || !AInstruction->FAllowStep ||
        (FStackDepth != FStepDepth && !(node && node->FBreakpoint)))
        return;

    FStepLine = node ? node->FLine : 0;
    FStepSite = node;
    // Position and flag change before the announcement and under the same lock, so whoever Monitor
    // wakes finds a complete stop.
    FStopped = true;
    AnnounceLocked();
    // Waiting releases the lock, which lets the debugger post commands and save the state
    // meanwhile. A command queued before the stop answers it immediately.
    FCommandSignal.wait(lock, [this] { return !FCommands.empty(); });
    const uint32_t command = FCommands.front();
    FCommands.pop_front();
    FStopped = false;
    FStepInto = false;
    switch (command) {
    case CVN_EXEC_STEPOVER:
        // Needed when a breakpoint stopped the run at another depth than the one being stepped:
        // stepping goes on from here.
        FStepDepth = FStackDepth;
        break;
    case CVN_EXEC_STEPINTO:
        FStepInto = true;
        break;
    case CVN_EXEC_STEPOUT:
        // The target moves one frame outwards, from 3 to 2 for example, but not below 1, the
        // outermost frame.
        if (FStepDepth > 1)
            --FStepDepth;
        break;
    case CVN_EXEC_CONTINUE:
        // Errors shown at the stop are over once the program goes on, so later state reports leave
        // them out.
        FExceptionMessage.clear();
        FExceptionStackTrace.clear();
        FState = esRunning;
        // Continuing is announced because the state changes without a stop; step commands stay
        // silent until their next stop.
        AnnounceLocked();
        break;
    case CVN_EXEC_RESET:
        FState = esIdle;
        // Unlocked first, so the exception is built and thrown without holding the debug lock.
        lock.unlock();
        throw ECVNAbortException(String());
    default:
        break;
    }
}

// An empty result means that no class is known, and WriteValue then writes null for the object.
String TCVNExecutionContext::GetExternalClassName(intptr_t AObject) const
{
    if (!FApplication)
        return {};
    // A live-object handle; a stale one names no class.
    return FApplication->GetLiveObjectClassName(AObject);
}

// ---- State JSON -----------------------------------------------------------------------------------------------------

namespace {

// The name of the unit a site lies in; empty when none.
String UnitNameOf(const TCVNCodeSite* ASite)
{
    String fileType, name;
    if (!ASite || !ASite->GetSiteUnit(fileType, name))
        return {};
    return name;
}

bool IsRoutineBody(TCVNSiteRole ARole)
{
    return ARole == srRoutine || ARole == srMethod || ARole == srDestructor;
}

// Elements of an array are separated; the first one is not.
struct TElements {
    TCVNJSONWriter& Writer;
    bool First = true;
    // Call it only once an element is certain to be written: a skipped element would otherwise
    // leave a separator behind. Three elements get two separators.
    void Next()
    {
        if (!First)
            Writer.Separator();
        First = false;
    }
};

} // namespace

// The lock is held for the whole output, so a stopped run cannot leave its wait and change the
// frames being read. Nothing called from here may take FDebugLock again, not even through State(),
// since the mutex is not recursive.
void TCVNExecutionContext::SaveStateToJSON(TCVNJSONWriter& AWriter)
{
    std::lock_guard<std::mutex> guard(FDebugLock);
    // Whoever reads the state has seen the news, so the next Monitor waits for something newer.
    FMonitorReported = FMonitorGeneration;
    AWriter.Initialize();
    AWriter.BeginObject();
    AWriter.IntegerProperty(u"State", FState);
    AWriter.StringProperty(u"ExceptionMsg", FExceptionMessage);
    AWriter.StringProperty(u"ExceptionStackTrace", FExceptionStackTrace);
    // The frames are read only while the run stands still: at a stop, or on the running thread itself.
    if (FState == esStepping && (FStopped || !FRunActive)) {
        AWriter.StringProperty(u"UnitName", UnitNameOf(FStepSite));
        AWriter.IntegerProperty(u"UnitLine", FStepLine);
        WriteCallStack(AWriter);
    } else {
        // The same properties are written with empty values, so readers find one shape in every
        // state.
        AWriter.StringProperty(u"UnitName", u"");
        AWriter.IntegerProperty(u"UnitLine", 0);
        AWriter.ArrayProperty(u"CallStack");
        AWriter.BeginArray();
        AWriter.EndArray();
    }
    AWriter.EndObject();
}

void TCVNExecutionContext::WriteCallStack(TCVNJSONWriter& AWriter)
{
    // The entries hold indexes into the output of an earlier call and would point to wrong places
    // in this one.
    FCallStackInstances.Clear();
    AWriter.ArrayProperty(u"CallStack");
    AWriter.BeginArray();
    TElements entries{AWriter};
    TCVNCodeSite* position = FInstruction ? FInstruction->FSite : nullptr;
    for (int32_t depth = FStackDepth; depth > 0 && position; --depth) {
        const TCVNStackFrame& frame = GetStackFrame(depth);
        // Site serves twice: its role tells whether this frame is a unit-level block, and below it
        // becomes the position of the next entry.
        const TCVNSiteRole frameRole = frame.Site ? frame.Site->GetSiteRole() : srOther;
        const bool unitBlock = frameRole == srProgramBlock || frameRole == srInitialization ||
                               frameRole == srFinalization || frameRole == srUnitBlock;
        TCVNCodeSite* routine = position->GetRoutineSite();
        String fileType, unitName;
        const bool inUnit = position->GetSiteUnit(fileType, unitName);
        if (!inUnit)
            unitName.clear();
        String call;
        if (frameRole == srProgramBlock)
            call = inUnit ? unitName : (FApplication ? FApplication->GetProgramName() : String());
        else if (frameRole == srInitialization)
            call = u"initialization";
        else if (frameRole == srFinalization)
            call = u"finalization";
        else if (routine)
            call = routine->GetRoutineDisplayName();

        entries.Next();
        AWriter.BeginObject();
        AWriter.StringProperty(u"Call", call);
        AWriter.StringProperty(u"UnitName", unitName);
        AWriter.IntegerProperty(u"UnitLine", position->FLine);
        AWriter.ArrayProperty(u"Values");
        AWriter.BeginArray();
        if (!unitBlock && routine) {
            std::vector<TCVNFrameVariable> variables;
            routine->GetFrameVariables(variables);
            int32_t activeIndex, activeSize;
            GetFrameActivation(depth, activeIndex, activeSize);
            TElements values{AWriter};
            for (const TCVNFrameVariable& variable : variables) {
                // A variable whose slot lies outside the frame's active slots has no value to
                // read. With activeIndex 10 and activeSize 3, slot 2 reads stack slot 12 and slot
                // 3 is skipped.
                if (variable.Slot < 0 || variable.Slot >= activeSize)
                    continue;
                values.Next();
                WriteNamedValue(AWriter, variable.Name, variable.Type, GetSlot(activeIndex + variable.Slot));
            }
        }
        AWriter.EndArray();
        AWriter.EndObject();
        position = frame.Site;
    }
    AWriter.EndArray();
}

void TCVNExecutionContext::WriteNamedValue(TCVNJSONWriter& AWriter, const String& AName, const TCVNTypeInfo* AType,
                                           const TCVNValue& AValue)
{
    AWriter.BeginObject();
    AWriter.StringProperty(u"Name", AName);
    // A value of unknown type is still written, with base type 0 and an empty type name.
    AWriter.IntegerProperty(u"BaseType", AType ? AType->GetBaseType() : 0);
    AWriter.StringProperty(u"Type", AType ? AType->GetTypeName() : String());
    AWriter.ObjectProperty(u"Value");
    WriteValue(AWriter, AType, AValue);
    AWriter.EndObject();
}

// AObject selects the source: given, the values come from its instance variables; null, they are
// read as properties of the native object in AValue. WriteNamedValue leads back to WriteValue, so
// nested objects are followed in depth.
void TCVNExecutionContext::WriteMembers(TCVNJSONWriter& AWriter, const TCVNClassInfo* AClass, const TCVNValue& AValue,
                                        const TCVNInstanceValue* AObject)
{
    std::vector<TCVNValueMember> members;
    AClass->GetValueMembers(members);
    AWriter.ArrayProperty(u"Members");
    AWriter.BeginArray();
    TElements list{AWriter};
    // GetExternalProperty receives the address of this copy, so it has no access to the caller's
    // value.
    TCVNValue target = AValue;
    for (const TCVNValueMember& member : members) {
        TCVNValue value;
        if (AObject) {
            // A program's object: its instance variables.
            if (!member.Variable || member.Variable->FMemberIndex < 0 ||
                static_cast<size_t>(member.Variable->FMemberIndex) >= AObject->Members().size())
                continue;
            // Copied: writing a member may not keep a reference into the object across nested writes.
            value = AObject->Members()[static_cast<size_t>(member.Variable->FMemberIndex)];
        } else if (!member.Property || member.Indexed || !GetExternalProperty(&target, member.Property, &value)) {
            // A native object: its properties without index parameters that can be read.
            continue;
        }
        list.Next();
        WriteNamedValue(AWriter, member.Name, member.Type, value);
    }
    AWriter.EndArray();
}

// Writes a type number and the data, recursing through arrays and objects. Undefined becomes a
// JSON null but nil the string "nil", so a reader can tell them apart. Numbers and booleans are
// written as strings too.
void TCVNExecutionContext::WriteValue(TCVNJSONWriter& AWriter, const TCVNTypeInfo* AType, const TCVNValue& AValue)
{
    AWriter.BeginObject();
    AWriter.IntegerProperty(u"ValueType", AValue.GetType());
    AWriter.PropertyName(u"ValueData");
    String buffer;
    if (AValue.IsUndefined()) {
        AWriter.NullValue();
    } else if (AValue.IsNil()) {
        AWriter.StringValue(u"nil");
    } else {
        switch (AValue.GetType()) {
        case evtArray: {
            // Without a known array type the elements are still written, but integers among them
            // lose their ordinal names.
            const TCVNTypeInfo* elementType = AType ? AType->GetArrayElementTypeInfo() : nullptr;
            AWriter.BeginArray();
            TElements elements{AWriter};
            for (const TCVNValue& element : AValue.GetAsArray()) {
                elements.Next();
                WriteValue(AWriter, elementType, element);
            }
            AWriter.EndArray();
            break;
        }
        case evtBoolean:
        case evtChar:
        case evtDouble:
        case evtString:
            AWriter.StringValue(AValue.TextOf(buffer));
            break;
        case evtInteger: {
            String name;
            // Types with named ordinals show the name instead of the number; an integer without a
            // name falls back to its digits.
            if (AType && AType->GetOrdinalName(AValue.GetAsInteger(), name))
                AWriter.StringValue(name);
            else
                AWriter.StringValue(AValue.TextOf(buffer));
            break;
        }
        case evtClass:
            AWriter.StringValue(AValue.GetAsClass()->GetClassName());
            break;
        case evtMethod: {
            const TCVNRoutineInstruction* routine = AValue.GetAsMethod().ARoutine;
            // A missing routine, a missing site or a role other than method or destructor all end
            // in the text "abstract".
            const TCVNSiteRole role = routine && routine->FSite ? routine->FSite->GetSiteRole() : srOther;
            AWriter.StringValue(role == srMethod || role == srDestructor ? routine->FSite->GetRoutineDisplayName()
                                                                         : String(u"abstract"));
            break;
        }
        case evtRoutine: {
            const TCVNRoutineInstruction* routine = AValue.GetAsRoutine();
            if (routine && routine->FSite && IsRoutineBody(routine->FSite->GetSiteRole()))
                AWriter.StringValue(routine->FSite->GetSiteName());
            else
                AWriter.NullValue();
            break;
        }
        case evtInstance: {
            // The value holds a handle, not the object, so the lookup can fail; null is written
            // then.
            TCVNInstanceValue* object = FindInstance(AValue.GetAsInstance());
            if (!object) {
                AWriter.NullValue();
                break;
            }
            const TCVNClassInfo* objectClass = object->ClassTypeDeclaration();
            const String typeName = objectClass->GetClassName();
            // Taken before the object is opened, so the index marks where its text begins.
            const int32_t start = AWriter.OutputIndex();
            AWriter.BeginObject();
            AWriter.StringProperty(u"Type", typeName);
            if (const TCVNExecutionCallStackInstance* written = FCallStackInstances.Find(typeName, object->Handle())) {
                AWriter.IntegerProperty(u"Instance", written->OutputIndex());
            } else {
                // Registered before its members are written, which is what ends cycles: if an
                // object starting at index 120 holds itself in a member, the inner one is written
                // as its type and Instance 120, without members.
                FCallStackInstances.Add(typeName, object->Handle(), start);
                WriteMembers(AWriter, objectClass, AValue, object);
            }
            AWriter.EndObject();
            AWriter.NewLine();
            break;
        }
        case evtExtInstance: {
            // Only in-process objects are described here (a module's handle is no live-object handle).
            const intptr_t native = AValue.GetExtOrigin() == 0 ? AValue.GetAsExtInstance() : 0;
            const String typeName = GetExternalClassName(native);
            const TCVNClassInfo* externalClass = typeName.empty() ? nullptr : FindClassTypeDeclaration(typeName);
            if (!externalClass) {
                AWriter.NullValue();
                break;
            }
            const int32_t start = AWriter.OutputIndex();
            AWriter.BeginObject();
            AWriter.StringProperty(u"Type", typeName);
            if (const TCVNExecutionCallStackInstance* written = FCallStackInstances.Find(typeName, native)) {
                AWriter.IntegerProperty(u"Instance", written->OutputIndex());
            } else {
                // Native objects share the same table, keyed by type name and handle, and are
                // likewise registered before their properties are read.
                FCallStackInstances.Add(typeName, native, start);
                WriteMembers(AWriter, externalClass, AValue, nullptr);
            }
            AWriter.EndObject();
            AWriter.NewLine();
            break;
        }
        default:
            AWriter.NullValue();
            break;
        }
    }
    AWriter.EndObject();
}
