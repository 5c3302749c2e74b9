// Server application definitions, their versions and the server-application registry.
#include "webserver/cvnappmgr.h"

#include "foundation/cvnos.h"
#include "webserver/cvnsessionmgr.h"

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

void TCVNServerApplication::ReleaseReferences()
{
    const String privilege = Privilege();
    if (!privilege.empty())
        ApplicationManager()->DereferencePrivilege(privilege);
}

bool TCVNServerApplication::References(std::u16string_view AName)
{
    TCVNSpinReadGuard guard(InstanceLock());
    return !FPrivilege.empty() && SameText(FPrivilege, AName);
}

void TCVNServerApplication::Assign(const TCVNObjectInstance& AInstance)
{
    TCVNObjectInstance::Assign(AInstance);
    if (auto* application = dynamic_cast<const TCVNServerApplication*>(&AInstance)) {
        FFileName = application->FFileName;
        FPrivilege = application->FPrivilege;
    }
}

void TCVNServerApplication::LoadFromStream(TCVNStream& AStream, TCVNObjectVersion AVersion)
{
    TCVNObjectInstance::LoadFromStream(AStream, AVersion);
    FFileName = AStream.ReadString();
    FPrivilege = AStream.ReadString();
}

void TCVNServerApplication::SaveToStream(TCVNStream& AStream, TCVNObjectVersion AVersion)
{
    TCVNObjectInstance::SaveToStream(AStream, AVersion);
    AStream.WriteString(FFileName);
    AStream.WriteString(FPrivilege);
}

void TCVNServerApplication::SaveToJSON(TCVNJSONWriter& AWriter)
{
    TCVNObjectInstance::SaveToJSON(AWriter);
    AWriter.StringProperty(u"FileName", FFileName);
    AWriter.StringProperty(u"Privilege", FPrivilege);
}

std::unique_ptr<TCVNObjectInstanceVersion> TCVNServerApplication::CreateVersion()
{
    return std::make_unique<TCVNServerApplicationVersion>(this);
}

void TCVNServerApplication::Update(std::u16string_view AFileName)
{
    TCVNSpinWriteGuard guard(InstanceLock());
    if (SameText(FFileName, AFileName))
        return;
    try {
        FFileName = AFileName;
        // The next request loads the new file.
        SetNewVersionRequired();
        Changed();
    } catch (const Exception& e) {
        RaiseUpdateError(e.Message());
    }
}

void TCVNServerApplication::SetPrivileges(std::u16string_view APrivilege)
{
    TCVNSpinWriteGuard guard(InstanceLock());
    if (SameText(FPrivilege, APrivilege))
        return;
    try {
        if (!APrivilege.empty())
            ApplicationManager()->ReferencePrivilege(APrivilege);
        if (!FPrivilege.empty())
            ApplicationManager()->DereferencePrivilege(FPrivilege);
        FPrivilege = APrivilege;
        Changed();
    } catch (const Exception& e) {
        RaiseUpdateError(e.Message());
    }
}

void TCVNServerApplication::GetPrivileges(TCVNJSONWriter& AWriter)
{
    TCVNSpinReadGuard guard(InstanceLock());
    AWriter.StringProperty(u"Privilege", FPrivilege);
}

String TCVNServerApplication::FileName()
{
    TCVNSpinReadGuard guard(InstanceLock());
    return FFileName;
}

String TCVNServerApplication::Privilege()
{
    TCVNSpinReadGuard guard(InstanceLock());
    return FPrivilege;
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

void TCVNServerApplicationManager::InstallApplication(std::u16string_view AName, std::u16string_view AFileName)
{
    if (!FileExists(GetLocalFileName(AFileName)))
        throw Exception(u"The %s file does not exist", {String(AFileName)});
    TCVNSpinWriteGuard guard(InstancesLock());
    NotifyAfter([&] { static_cast<TCVNServerApplication*>(AddInstance(AName))->Update(AFileName); });
}

void TCVNServerApplicationManager::SetApplicationPrivileges(std::u16string_view AName, std::u16string_view APrivilege)
{
    TCVNSpinReadGuard guard(InstancesLock());
    NotifyAfter([&] { NeedApplication(AName)->SetPrivileges(APrivilege); });
}

void TCVNServerApplicationManager::GetApplicationPrivileges(std::u16string_view AName, TCVNJSONWriter& AWriter)
{
    TCVNSpinReadGuard guard(InstancesLock());
    NeedApplication(AName)->GetPrivileges(AWriter);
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
