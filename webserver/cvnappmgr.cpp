// Server application definitions, their versions and the server-application registry.
#include "webserver/cvnappmgr.h"

#include <sys/stat.h>

#include <optional>

#include "language/cvnapplication.h"
#include "language/cvncompiler.h"
#include "vm/cvnexeccontext.h"
#include "webserver/cvnexternals.h"
#include "webserver/cvnsessionmgr.h"

// ---- TCVNServerApplicationContext -----------------------------------------------------------------------------------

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
        FExecutionContext = std::make_unique<TCVNExecutionContext>(FApplicationInstance, CVNDefaultMaxStackDepth);
        FExecutionContext->FGlobalClassInstance = static_cast<TNativeObject*>(this);
        FRequestManager->SetExecutionContext(FExecutionContext.get());
        if (FApplicationInstance)
            FRequestManager->SetApplicationInfo(FApplicationInstance->Title(), FApplicationInstance->Version());
    }
}

void TCVNServerApplicationContext::Execute(TCVNWebServerRequest* ARequest)
{
    Prepare();
    FRequestManager->SetRequest(ARequest);
    struct TAfterRun {
        TCVNServerApplicationRequestManager& Manager;
        ~TAfterRun() { Manager.SetRequest(nullptr); }
    } afterRun{*FRequestManager};
    TCVNManagerActivation directory(*FRequestManager);
    auto* web = dynamic_cast<TCVNWebServerRequestManager*>(FRequestManager.get());
    std::optional<TCVNLendingActivation> lending;
    if (web)
        lending.emplace(web->Lending());
    FExecutionContext->Start();
}

// ---- TCVNServerApplicationVersion -----------------------------------------------------------------------------------

TCVNServerApplicationVersion::~TCVNServerApplicationVersion()
{
    // The contexts refer to the model: they go first.
    FIdleContexts.clear();
}

void TCVNServerApplicationVersion::Initialize()
{
    // Runs under the application's write lock (GetCurrentVersion), so the fields are read directly.
    auto* application = static_cast<TCVNServerApplication*>(Instance());
    TCVNServerApplicationManager* manager = application->ApplicationManager();
    FFileName = application->FFileName;
    FLocalFileName = manager->GetLocalFileName(FFileName);

    auto model = std::make_unique<TCVNApplication>(application->Name(), atServerApplication, 3);
    model->SetNodesFactory(CVNCompilerNodesFactory());
    RegisterBaseExternals(*model);
    RegisterServerExternals(*model);
    model->RegisterExternalGlobal(typeid(TCVNServerApplicationContext), u"__Globals__");
    model->Load(FLocalFileName);
    if (model->Compile(false)) {
        model->Emit();
    } else {
        String messages;
        for (int32_t i = 0; i < model->MessageCount(); ++i) {
            if (!messages.empty())
                messages += u"\r\n";
            messages += model->Message(i)->MessageText();
        }
        manager->CompileFailed(application->Name(), messages);
    }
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
    struct stat info {};
    if (::stat(StringToUTF8(ALocalFileName).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return stamp;
    stamp.Exists = true;
    stamp.ModifiedNanoseconds = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stamp.Size = static_cast<int64_t>(info.st_size);
    stamp.Inode = static_cast<uint64_t>(info.st_ino);
    return stamp;
}

} // namespace

TCVNServerApplicationContext* TCVNServerApplicationManager::GetApplicationContext(std::u16string_view AName,
                                                                                  TCVNWebServerSession* ASession)
{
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
        version = static_cast<TCVNServerApplicationVersion*>(application->GetCurrentVersion());
        version->BeginUse();
        context = version->TakeIdleContext();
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

void TCVNServerApplicationManager::PutApplicationContext(TCVNServerApplicationContext*& AContext)
{
    if (AContext == nullptr)
        return;
    std::unique_ptr<TCVNServerApplicationContext> context(AContext);
    AContext = nullptr;
    TCVNServerApplicationVersion* version = context->ApplicationVersion();
    if (version == nullptr)
        return;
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
    context->Execute(ARequest);
}
