// Server application definitions, their versions and the server-application registry.
#include "webserver/cvnappmgr.h"

#include "vm/cvnexeccontext.h"
#include "webserver/cvnsessionmgr.h"

// ---- TCVNServerApplicationContext -----------------------------------------------------------------------------------

TCVNServerApplicationContext::TCVNServerApplicationContext(std::unique_ptr<TCVNExecutionContext> AExecutionContext)
    : FExecutionContext(std::move(AExecutionContext))
{
}

TCVNServerApplicationContext::~TCVNServerApplicationContext() = default;

// ---- TCVNServerApplicationVersion -----------------------------------------------------------------------------------

void TCVNServerApplicationVersion::Initialize()
{
    // Runs under the application's write lock (GetCurrentVersion), so the fields are read directly.
    auto* application = static_cast<TCVNServerApplication*>(Instance());
    FFileName = application->FFileName;
    FLocalFileName = application->ApplicationManager()->GetLocalFileName(FFileName);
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
