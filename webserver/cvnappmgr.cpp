// Server application definitions, their versions and the server-application registry.
#include "webserver/cvnappmgr.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <optional>

#include "foundation/cvnosfile.h"
#include "foundation/cvnthread.h"
#include "language/app/cvnappexception.h"
#include "language/app/cvnapplication.h"
#include "language/syntax/cvncompiler.h"
#include "vm/cvnexeccontext.h"
#include "webserver/cvnexternals.h"
#include "webserver/cvnsessionmgr.h"
#include "webserver/cvnwebrequest.h"

// ---- TCVNServerApplicationContext -----------------------------------------------------------------------------------

namespace {

// The execution context of a server application: a debugged run, which runs on an execution thread of its own, gets
// there the same per-thread state as a normal run on the request thread (the current directory of its request
// manager and the lending of what the request hands out).
class TCVNServerExecutionContext : public TCVNExecutionContext {
public:
    TCVNServerExecutionContext(TCVNApplication* AApplication, TCVNServerApplicationContext& AOwner)
        : TCVNExecutionContext(AApplication, CVNDefaultMaxStackDepth), FOwner(AOwner)
    {
    }
    void RunOnExecutionThread(void (*ARun)(void* AData), void* AData) override
    {
        FOwner.RunActivated([&] { ARun(AData); });
    }

private:
    TCVNServerApplicationContext& FOwner;
};

} // namespace

TCVNServerApplicationContext::TCVNServerApplicationContext(TCVNServerApplicationVersion* AVersion,
                                                           TCVNApplication* AApplication)
    : FApplicationVersion(AVersion), FApplicationInstance(AApplication)
{
}

TCVNServerApplicationContext::TCVNServerApplicationContext(std::unique_ptr<TCVNExecutionContext> AExecutionContext)
    : FExecutionContext(std::move(AExecutionContext))
{
}

TCVNServerApplicationContext::~TCVNServerApplicationContext()
{
    if (FExecutionContext) {
        // A debugged run that may still be active ends, and its heap and value stack go before the manager.
        FExecutionContext->Reset();
        FExecutionContext->Cleanup();
    }
    FExecutionContext.reset();
    FRequestManager.reset();
}

std::unique_ptr<TCVNServerApplicationRequestManager> TCVNServerApplicationContext::CreateRequestManager()
{
    return std::make_unique<TCVNServerApplicationRequestManager>(this);
}

void TCVNServerApplicationContext::Prepare()
{
    if (!FRequestManager)
        FRequestManager = CreateRequestManager();
    if (!FExecutionContext) {
        FExecutionContext = std::make_unique<TCVNServerExecutionContext>(FApplicationInstance, *this);
        FExecutionContext->FGlobalClassInstance = static_cast<TNativeObject*>(this);
        FRequestManager->SetExecutionContext(FExecutionContext.get());
        if (FApplicationInstance)
            FRequestManager->SetApplicationInfo(FApplicationInstance->Title(), FApplicationInstance->Version());
    }
}

void TCVNServerApplicationContext::RunActivated(const std::function<void()>& ARun)
{
    TCVNManagerActivation directory(*FRequestManager);
    auto* web = dynamic_cast<TCVNWebServerRequestManager*>(FRequestManager.get());
    std::optional<TCVNLendingActivation> lending;
    if (web)
        lending.emplace(web->Lending());
    ARun();
}

void TCVNServerApplicationContext::Run(TCVNWebServerRequest* ARequest, bool ADebug,
                                       const TCVNApplicationRunLimits& ALimits)
{
    Prepare();
    // After the run: what it was lent is withdrawn, the request let go, and the value stack above the globals
    // cleared, so that a context back in the pool keeps nothing of its request. A debugged run asked for while
    // another one exists may start none: it then leaves that run's request and values alone.
    struct TAfterRun {
        TCVNServerApplicationContext& Context;
        bool Started = false;
        ~TAfterRun()
        {
            if (!Started)
                return;
            Context.FRequestManager->SetRequest(nullptr);
            Context.ClearRunValues();
        }
    } afterRun{*this};
    const auto start = [&] {
        afterRun.Started = true;
        FRequestManager->SetRequest(ARequest);
        // Set as the run becomes this call's (a debugged run of the context may still be ending until then). Nobody
        // waits for the answer of a client that has gone: its run ends. Each run sets its own check.
        FExecutionContext->SetMemoryBudget(ALimits.MemoryBudget);
        FExecutionContext->SetTimeLimit(ALimits.TimeLimit);
        if (ARequest != nullptr)
            FExecutionContext->SetRunWanted([ARequest] { return !ARequest->ClientGone(); });
        else
            FExecutionContext->SetRunWanted(nullptr);
    };
    if (ADebug) {
        FExecutionContext->StartMonitoring(start);
    } else {
        start();
        RunActivated([this] { FExecutionContext->Start(); });
    }
}

void TCVNServerApplicationContext::ClearRunValues()
{
    TCVNExecutionContext& context = *FExecutionContext;
    if (context.State() != esIdle)
        return;
    context.FStack.ReleaseFrom(std::max<int32_t>(context.FInitialStackCount, 1));
}

// ---- Application models ---------------------------------------------------------------------------------------------

std::unique_ptr<TCVNApplication> CreateServerApplicationModel(std::u16string_view AName)
{
    auto model = std::make_unique<TCVNApplication>(AName, atServerApplication, 3);
    model->SetNodesFactory(CVNCompilerNodesFactory());
    RegisterBaseExternals(*model);
    RegisterServerExternals(*model);
    model->RegisterExternalGlobal(typeid(TCVNServerApplicationContext), u"__Globals__");
    return model;
}

String CompileMessagesText(const TCVNApplication& AModel)
{
    String text;
    for (int32_t i = 0; i < AModel.MessageCount(); ++i) {
        const TCVNCompileMessage& message = *AModel.Message(i);
        if (!text.empty())
            text += u"\r\n";
        text += message.MessageText();
        if (message.SourceUnit() != nullptr && message.Line() > 0)
            text += u" (" + message.SourceUnit()->Name() + u", line " + IntToStr(message.Line()) + u", column " +
                    IntToStr(message.Column()) + u")";
    }
    return text;
}

// ---- TCVNServerApplicationVersion -----------------------------------------------------------------------------------

TCVNServerApplicationVersion::~TCVNServerApplicationVersion()
{
    // The contexts refer to the model: they go first.
    FIdleContexts.clear();
}

void TCVNServerApplicationVersion::Initialize()
{
    // Called under the application's write lock (GetCurrentVersion), so the fields are read directly.
    Capture();
    Load();
}

void TCVNServerApplicationVersion::Capture()
{
    auto* application = static_cast<TCVNServerApplication*>(Instance());
    FFileName = application->FFileName;
    FApplicationName = application->Name();
}

void TCVNServerApplicationVersion::Load()
{
    TCVNServerApplicationManager* manager = static_cast<TCVNServerApplication*>(Instance())->ApplicationManager();
    FLocalFileName = manager->GetLocalFileName(FFileName);

    std::unique_ptr<TCVNApplication> model = CreateServerApplicationModel(FApplicationName);
    model->Load(FLocalFileName);
    bool compiled = false;
    try {
        compiled = model->Compile(false);
    } catch (const ECVNAbortException&) {
        // A unit with errors aborts the compilation: its messages are logged too, then the load fails.
        manager->CompileFailed(FApplicationName, CompileMessagesText(*model));
        throw;
    }
    if (compiled)
        model->Emit();
    else
        manager->CompileFailed(FApplicationName, CompileMessagesText(*model));
    FApplicationInstance = std::move(model);
}

std::unique_ptr<TCVNServerApplicationContext> TCVNServerApplicationVersion::TakeIdleContext()
{
    if (FIdleContexts.empty())
        return nullptr;
    std::unique_ptr<TCVNServerApplicationContext> context = std::move(FIdleContexts.back());
    FIdleContexts.pop_back();
    return context;
}

void TCVNServerApplicationVersion::AddIdleContext(std::unique_ptr<TCVNServerApplicationContext> AContext)
{
    FIdleContexts.push_back(std::move(AContext));
}

// ---- TCVNServerApplication ------------------------------------------------------------------------------------------

TCVNServerApplicationManager* TCVNServerApplication::ApplicationManager() const
{
    return static_cast<TCVNServerApplicationManager*>(Manager());
}

void TCVNServerApplication::ReferencePrivilege(std::u16string_view AName)
{
    ApplicationManager()->ReferencePrivilege(AName);
}

void TCVNServerApplication::DereferencePrivilege(std::u16string_view AName)
{
    ApplicationManager()->DereferencePrivilege(AName);
}

bool TCVNServerApplication::SameFileName(std::u16string_view AFileName) const
{
    return SameText(FFileName, AFileName);
}

std::unique_ptr<TCVNObjectInstanceVersion> TCVNServerApplication::CreateVersion()
{
    return std::make_unique<TCVNServerApplicationVersion>(this);
}

std::unique_ptr<TCVNObjectInstance> TCVNServerApplications::CreateInstance(std::u16string_view AName)
{
    return std::make_unique<TCVNServerApplication>(this, AName);
}

// ---- TCVNServerApplicationManager -----------------------------------------------------------------------------------

TCVNServerApplicationManager::TCVNServerApplicationManager()
{
    SetInstances(TCVNServerApplicationManager::CreateInstances());
}

std::unique_ptr<TCVNObjectInstances> TCVNServerApplicationManager::CreateInstances()
{
    return std::make_unique<TCVNServerApplications>(this);
}

bool TCVNServerApplicationManager::HasPrivilege(std::u16string_view AName, TCVNWebServerSession* ASession)
{
    return ASession == nullptr || ASession->HasPrivilege(AName);
}

void TCVNServerApplicationManager::CheckPrivilege(std::u16string_view AName, TCVNWebServerSession* ASession)
{
    if (ASession != nullptr)
        ASession->CheckPrivilege(AName);
}

String TCVNServerApplicationManager::ApplicationsPath() const
{
    std::lock_guard<std::mutex> guard(FPathLock);
    return FApplicationsPath;
}

void TCVNServerApplicationManager::SetApplicationsPath(std::u16string_view AValue)
{
    std::lock_guard<std::mutex> guard(FPathLock);
    FApplicationsPath = AValue;
}

std::unique_ptr<TCVNServerApplicationContext>
TCVNServerApplicationManager::CreateContext(TCVNServerApplicationVersion* AVersion, TCVNApplication* AApplication)
{
    return std::make_unique<TCVNServerApplicationContext>(AVersion, AApplication);
}

void TCVNServerApplicationManager::CompileFailed(std::u16string_view /*AName*/, std::u16string_view /*AMessages*/) {}

namespace {

// What the path names now: a replaced file (new inode), a rewritten one (time or size) all count as a change.
TCVNServerApplication::TFileStamp StampOf(std::u16string_view ALocalFileName)
{
    TCVNServerApplication::TFileStamp stamp;
    TCVNFileStatus info;
    if (!SysGetFileStatus(StringToUTF8(ALocalFileName), info) || !info.Regular)
        return stamp;
    stamp.Exists = true;
    stamp.ModifiedNanoseconds = info.ModifiedNanoseconds;
    stamp.Size = info.Size;
    stamp.Inode = info.Inode;
    return stamp;
}

} // namespace

// A load of a new version in progress: the requesting thread that started it loads outside every lock; requests of the
// same application that come meanwhile wait here (they neither spin nor hold a lock) and then look again.
// A failed load raises in each waiter an exception of its own, a copy of the load's: one exception object caught on
// several request threads at once could be changed by one handler while another reads it (and the thread sanitizer
// cannot see how the runtime orders its release after the other threads' use).
struct TCVNServerApplication::TLoad {
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    std::function<void()> RaiseError; // empty: the load succeeded

    // The loading thread's own exception AError stays with it; the waiters raise copies made from this one (an
    // application error, an abort, or an Exception with its message).
    void Finish(const std::exception_ptr& AError)
    {
        std::function<void()> raise;
        if (AError) {
            try {
                std::rethrow_exception(AError);
            } catch (const ECVNApplicationException& e) {
                raise = [e] { throw e; };
            } catch (const ECVNAbortException& e) {
                raise = [e] { throw e; };
            } catch (const Exception& e) {
                raise = [e] { throw e; };
            } catch (...) {
                raise = [message = ExceptionMessage(std::current_exception())] { throw Exception(message); };
            }
        }
        {
            std::lock_guard<std::mutex> guard(Lock);
            Finished = true;
            RaiseError = std::move(raise);
        }
        Done.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> guard(Lock);
        Done.wait(guard, [this] { return Finished; });
        if (RaiseError)
            RaiseError();
    }
};

TCVNServerApplicationContext* TCVNServerApplicationManager::GetApplicationContext(std::u16string_view AName,
                                                                                  TCVNWebServerSession* ASession)
{
    for (;;) {
        // The privilege and file name are read under the registry's lock and the session asked after it is left: a
        // session's lock is never taken while a registry lock is held. A missing privilege looks like a missing
        // application.
        String privilege, fileName;
        {
            TCVNSpinReadGuard guard(InstancesLock());
            auto* application = static_cast<TCVNServerApplication*>(GetInstance(AName));
            if (application == nullptr)
                RaiseNotFound(AName);
            privilege = application->Privilege();
            fileName = application->FileName();
        }
        if (!privilege.empty() && !HasPrivilege(privilege, ASession))
            RaiseNotFound(AName);
        const String localFileName = GetLocalFileName(fileName);
        const TCVNServerApplication::TFileStamp stamp = StampOf(localFileName);

        TCVNServerApplicationVersion* version = nullptr;
        std::unique_ptr<TCVNServerApplicationContext> context;
        std::shared_ptr<TCVNServerApplication::TLoad> load;
        std::unique_ptr<TCVNServerApplicationVersion> fresh;
        {
            TCVNSpinReadGuard guard(InstancesLock());
            auto* application = static_cast<TCVNServerApplication*>(NeedInstance(AName));
            TCVNSpinWriteGuard instanceGuard(application->InstanceLock());
            // A file that cannot be looked at counts as unchanged; the first request always finds a change.
            if (stamp.Exists && SameText(application->FFileName, fileName) &&
                (stamp != application->FLastStamp || localFileName != application->FLastLocalFileName)) {
                application->FLastStamp = stamp;
                application->FLastLocalFileName = localFileName;
                application->SetNewVersionRequired();
            }
            if (application->FLoad) {
                load = application->FLoad;
            } else if (application->TakeNewVersionRequired() || application->Versions().CurrentVersion() == nullptr) {
                load = std::make_shared<TCVNServerApplication::TLoad>();
                application->FLoad = load;
                fresh.reset(static_cast<TCVNServerApplicationVersion*>(application->CreateVersion().release()));
                fresh->Capture();
            } else {
                version = static_cast<TCVNServerApplicationVersion*>(application->Versions().CurrentVersion());
                version->BeginUse();
                context = version->TakeIdleContext();
            }
        }
        if (load && !fresh) {
            load->Wait(); // another request loads: its failure is this request's too
            continue;
        }
        if (fresh) {
            // Loading and compiling run outside every lock. The version is added only to the application that asked
            // for it (the same load still registered: not uninstalled, renamed or given another file meanwhile).
            std::exception_ptr error;
            try {
                fresh->Load();
            } catch (...) {
                error = std::current_exception();
            }
            {
                TCVNSpinReadGuard guard(InstancesLock());
                auto* application = static_cast<TCVNServerApplication*>(GetInstance(AName));
                if (application != nullptr) {
                    TCVNSpinWriteGuard instanceGuard(application->InstanceLock());
                    if (application->FLoad == load) {
                        application->FLoad.reset();
                        if (!error && SameText(application->FFileName, fresh->FileName())) {
                            version = static_cast<TCVNServerApplicationVersion*>(
                                application->AddCurrentVersion(std::move(fresh)));
                            version->BeginUse();
                        }
                    }
                }
            }
            load->Finish(error);
            if (error)
                std::rethrow_exception(error);
            if (version == nullptr)
                continue; // the application changed while it loaded: look again
        }
        try {
            if (!context)
                context = CreateContext(version, version->ApplicationInstance());
            context->Prepare();
        } catch (...) {
            EndVersionUse(version);
            throw;
        }
        return context.release();
    }
}

void TCVNServerApplicationManager::PutApplicationContext(TCVNServerApplicationContext*& AContext)
{
    if (AContext == nullptr)
        return;
    std::unique_ptr<TCVNServerApplicationContext> context(AContext);
    AContext = nullptr;
    TCVNServerApplicationVersion* version = context->ApplicationVersion();
    if (version == nullptr) {
        context.release();
        return;
    }
    {
        TCVNSpinWriteGuard guard(InstancesLock());
        TCVNSpinWriteGuard instanceGuard(version->Instance()->InstanceLock());
        version->AddIdleContext(std::move(context));
    }
    EndVersionUse(version);
}

void TCVNServerApplicationManager::ExecuteApplication(std::u16string_view AName, TCVNWebServerRequest* ARequest,
                                                      TCVNWebServerSession* ASession)
{
    TCVNServerApplicationContext* context = GetApplicationContext(AName, ASession);
    struct TGiveBack {
        TCVNServerApplicationManager& Manager;
        TCVNServerApplicationContext*& Context;
        ~TGiveBack() { Manager.PutApplicationContext(Context); }
    } giveBack{*this, context};
    const TCVNApplicationRunLimits limits = RunLimits();
    RunRegistered(*context, [&] { context->Execute(ARequest, limits); });
}

void TCVNServerApplicationManager::RunRegistered(TCVNServerApplicationContext& AContext,
                                                 const std::function<void()>& ARun)
{
    TCVNExecutionContext* run = AContext.ExecutionContext();
    {
        std::lock_guard<std::mutex> guard(FRunLock);
        FRuns.push_back(run);
        if (FRunsStopped)
            run->CancelRun(riStopping);
    }
    struct TEnded {
        TCVNServerApplicationManager& Manager;
        TCVNExecutionContext* Run;
        ~TEnded()
        {
            std::lock_guard<std::mutex> guard(Manager.FRunLock);
            Manager.FRuns.erase(std::find(Manager.FRuns.begin(), Manager.FRuns.end(), Run));
        }
    } ended{*this, run};
    ARun();
}

void TCVNServerApplicationManager::StopRuns()
{
    std::lock_guard<std::mutex> guard(FRunLock);
    FRunsStopped = true;
    for (TCVNExecutionContext* run : FRuns)
        run->CancelRun(riStopping);
}

// ---- Debugger -------------------------------------------------------------------------------------------------------

namespace {

TCVNServerApplicationContext& DebugContext(TCVNServerApplicationContext* AContext)
{
    if (AContext == nullptr || AContext->ExecutionContext() == nullptr)
        throw Exception(u"There is no active debug context for this session");
    return *AContext;
}

TCVNApplication& DebugModel(TCVNServerApplicationContext* AContext)
{
    TCVNServerApplicationContext& context = DebugContext(AContext);
    if (context.ApplicationInstance() == nullptr)
        throw Exception(u"There is no active debug context for this session");
    return *context.ApplicationInstance();
}

// One breakpoint changed, then the breakpoints placed again in the compiled program.
template <class F> void ChangeBreakpoint(TCVNServerApplicationContext* AContext, F AChange)
{
    TCVNApplication& model = DebugModel(AContext);
    TCVNCriticalSectionGuard guard(model.BreakpointLock());
    AChange(model);
    model.UpdateBreakpoints(nullptr);
}

} // namespace

TCVNServerApplicationContext* TCVNServerApplicationManager::GetApplicationDebuggerContext(
    std::u16string_view AName, TCVNWebServerSession* ASession)
{
    CheckPrivilege(u"DebugApplication", ASession);
    TCVNServerApplicationContext* context = GetApplicationContext(AName, ASession);
    std::lock_guard<std::mutex> guard(FDebugLock);
    FDebugContexts.push_back(context);
    if (FDebugStopped)
        context->ExecutionContext()->Reset();
    return context;
}

void TCVNServerApplicationManager::PutApplicationDebuggerContext(TCVNServerApplicationContext*& AContext)
{
    if (AContext == nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(FDebugLock);
        std::erase(FDebugContexts, AContext);
    }
    if (AContext->ExecutionContext() != nullptr)
        AContext->ExecutionContext()->Reset();
    PutApplicationContext(AContext);
}

void TCVNServerApplicationManager::StopDebugging()
{
    // A run that was about to start when the first reset came would not hear it: resets are posted until no debugged
    // run is active (each ends promptly after one; bounded, so that a stop never hangs here).
    std::unique_lock<std::mutex> guard(FDebugLock);
    FDebugStopped = true;
    for (int round = 0; round < 200; ++round) {
        for (TCVNServerApplicationContext* context : FDebugContexts)
            if (context->ExecutionContext() != nullptr)
                context->ExecutionContext()->Reset();
        if (FActiveDebugRuns == 0)
            break;
        FDebugRunEnded.wait_for(guard, std::chrono::milliseconds(50));
    }
}

bool TCVNServerApplicationManager::DebuggingStopped()
{
    std::lock_guard<std::mutex> guard(FDebugLock);
    return FDebugStopped;
}

void TCVNServerApplicationManager::DebugApplication(TCVNServerApplicationContext* AContext,
                                                    TCVNWebServerRequest* ARequest)
{
    TCVNServerApplicationContext& context = DebugContext(AContext);
    {
        std::lock_guard<std::mutex> guard(FDebugLock);
        if (FDebugStopped)
            throw Exception(u"There is no active debug context for this session");
        ++FActiveDebugRuns;
    }
    struct TEnded {
        TCVNServerApplicationManager& Manager;
        ~TEnded()
        {
            {
                std::lock_guard<std::mutex> guard(Manager.FDebugLock);
                --Manager.FActiveDebugRuns;
            }
            Manager.FDebugRunEnded.notify_all();
        }
    } ended{*this};
    const TCVNApplicationRunLimits limits = RunLimits();
    RunRegistered(context, [&] { context.DebugExecute(ARequest, limits); });
}

void TCVNServerApplicationManager::DebuggerMonitor(TCVNServerApplicationContext* AContext, TCVNJSONWriter& AWriter)
{
    // The wait ends at the next stop, start or end of the run, or when the server stops.
    TCVNExecutionContext& run = *DebugContext(AContext).ExecutionContext();
    while (!run.Monitor(250) && !DebuggingStopped()) {
    }
    run.SaveStateToJSON(AWriter);
}

void TCVNServerApplicationManager::DebuggerPause(TCVNServerApplicationContext* AContext)
{
    DebugContext(AContext).ExecutionContext()->Pause();
}

void TCVNServerApplicationManager::DebuggerStepOver(TCVNServerApplicationContext* AContext)
{
    DebugContext(AContext).ExecutionContext()->StepOver();
}

void TCVNServerApplicationManager::DebuggerStepInto(TCVNServerApplicationContext* AContext)
{
    DebugContext(AContext).ExecutionContext()->StepInto();
}

void TCVNServerApplicationManager::DebuggerStepOut(TCVNServerApplicationContext* AContext)
{
    DebugContext(AContext).ExecutionContext()->StepOut();
}

void TCVNServerApplicationManager::DebuggerContinue(TCVNServerApplicationContext* AContext)
{
    DebugContext(AContext).ExecutionContext()->Continue();
}

void TCVNServerApplicationManager::DebuggerReset(TCVNServerApplicationContext* AContext)
{
    DebugContext(AContext).ExecutionContext()->Reset();
}

void TCVNServerApplicationManager::DebuggerSetBreakpoints(TCVNServerApplicationContext* AContext,
                                                          TCVNJSONReader& AReader, TCVNJSONWriter& AWriter)
{
    TCVNApplication& model = DebugModel(AContext);
    TCVNCriticalSectionGuard guard(model.BreakpointLock());
    model.ClearBreakpoints();
    model.LoadBreakpointsFromJSON(AReader);
    model.UpdateBreakpoints(nullptr);
    model.SaveBreakpointsToJSON(AWriter);
}

void TCVNServerApplicationManager::DebuggerSetBreakpoint(TCVNServerApplicationContext* AContext,
                                                         std::u16string_view AUnitName, int32_t ALine)
{
    ChangeBreakpoint(AContext, [&](TCVNApplication& AModel) { AModel.SetBreakpoint(AUnitName, ALine); });
}

void TCVNServerApplicationManager::DebuggerClearBreakpoint(TCVNServerApplicationContext* AContext,
                                                           std::u16string_view AUnitName, int32_t ALine)
{
    ChangeBreakpoint(AContext, [&](TCVNApplication& AModel) { AModel.ClearBreakpoint(AUnitName, ALine); });
}

void TCVNServerApplicationManager::DebuggerEnableBreakpoint(TCVNServerApplicationContext* AContext,
                                                            std::u16string_view AUnitName, int32_t ALine)
{
    ChangeBreakpoint(AContext, [&](TCVNApplication& AModel) { AModel.EnableBreakpoint(AUnitName, ALine); });
}

void TCVNServerApplicationManager::DebuggerDisableBreakpoint(TCVNServerApplicationContext* AContext,
                                                             std::u16string_view AUnitName, int32_t ALine)
{
    ChangeBreakpoint(AContext, [&](TCVNApplication& AModel) { AModel.DisableBreakpoint(AUnitName, ALine); });
}
