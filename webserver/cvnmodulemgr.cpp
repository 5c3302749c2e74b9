// Server module definitions, their versions and the module registry.
#include "webserver/cvnmodulemgr.h"

#include "foundation/cvnos.h"
#include "webserver/cvnsessionmgr.h"

// ---- TCVNModuleVersion ----------------------------------------------------------------------------------------------

void TCVNModuleVersion::Initialize()
{
    // Runs under the module's write lock (GetCurrentVersion), so the fields are read directly.
    auto* module = static_cast<TCVNModule*>(Instance());
    FFileName = module->FFileName;
    FLocalFileName = module->ModuleManager()->GetLocalFileName(FFileName);
}

// ---- TCVNModule -----------------------------------------------------------------------------------------------------

TCVNModuleManager* TCVNModule::ModuleManager() const
{
    return static_cast<TCVNModuleManager*>(Manager());
}

void TCVNModule::ReleaseReferences()
{
    const String privilege = Privilege();
    if (!privilege.empty())
        ModuleManager()->DereferenceGrantedPrivilege(privilege);
}

bool TCVNModule::References(std::u16string_view AName)
{
    TCVNSpinReadGuard guard(InstanceLock());
    return !FPrivilege.empty() && SameText(FPrivilege, AName);
}

void TCVNModule::Assign(const TCVNObjectInstance& AInstance)
{
    TCVNObjectInstance::Assign(AInstance);
    if (auto* module = dynamic_cast<const TCVNModule*>(&AInstance)) {
        FFileName = module->FFileName;
        FPrivilege = module->FPrivilege;
    }
}

void TCVNModule::LoadFromStream(TCVNStream& AStream, TCVNObjectVersion AVersion)
{
    TCVNObjectInstance::LoadFromStream(AStream, AVersion);
    FFileName = AStream.ReadString();
    FPrivilege = AStream.ReadString();
}

void TCVNModule::SaveToStream(TCVNStream& AStream, TCVNObjectVersion AVersion)
{
    TCVNObjectInstance::SaveToStream(AStream, AVersion);
    AStream.WriteString(FFileName);
    AStream.WriteString(FPrivilege);
}

void TCVNModule::SaveToJSON(TCVNJSONWriter& AWriter)
{
    TCVNObjectInstance::SaveToJSON(AWriter);
    AWriter.StringProperty(u"FileName", FFileName);
    AWriter.StringProperty(u"Privilege", FPrivilege);
}

std::unique_ptr<TCVNObjectInstanceVersion> TCVNModule::CreateVersion()
{
    return std::make_unique<TCVNModuleVersion>(this);
}

void TCVNModule::Update(std::u16string_view AFileName)
{
    TCVNSpinWriteGuard guard(InstanceLock());
    if (SameText(FFileName, AFileName))
        return;
    try {
        FFileName = AFileName;
        // The next request loads the library from the new file.
        SetNewVersionRequired();
        Changed();
    } catch (const Exception& e) {
        RaiseUpdateError(e.Message());
    }
}

void TCVNModule::SetPrivileges(std::u16string_view APrivilege)
{
    TCVNSpinWriteGuard guard(InstanceLock());
    if (SameText(FPrivilege, APrivilege))
        return;
    try {
        if (!APrivilege.empty())
            ModuleManager()->ReferenceGrantedPrivilege(APrivilege);
        if (!FPrivilege.empty())
            ModuleManager()->DereferenceGrantedPrivilege(FPrivilege);
        FPrivilege = APrivilege;
        Changed();
    } catch (const Exception& e) {
        RaiseUpdateError(e.Message());
    }
}

void TCVNModule::GetPrivileges(TCVNJSONWriter& AWriter)
{
    TCVNSpinReadGuard guard(InstanceLock());
    AWriter.StringProperty(u"Privilege", FPrivilege);
}

String TCVNModule::FileName()
{
    TCVNSpinReadGuard guard(InstanceLock());
    return FFileName;
}

String TCVNModule::Privilege()
{
    TCVNSpinReadGuard guard(InstanceLock());
    return FPrivilege;
}

std::unique_ptr<TCVNObjectInstance> TCVNModules::CreateInstance(std::u16string_view AName)
{
    return std::make_unique<TCVNModule>(this, AName);
}

// ---- TCVNModuleManager ----------------------------------------------------------------------------------------------

TCVNModuleManager::TCVNModuleManager()
{
    SetInstances(TCVNModuleManager::CreateInstances());
}

std::unique_ptr<TCVNObjectInstances> TCVNModuleManager::CreateInstances()
{
    return std::make_unique<TCVNModules>(this);
}

bool TCVNModuleManager::SessionHasPrivilege(std::u16string_view AName, TCVNWebServerSession* ASession)
{
    return ASession == nullptr || ASession->HasPrivilege(AName);
}

void TCVNModuleManager::CheckSessionPrivilege(std::u16string_view AName, TCVNWebServerSession* ASession)
{
    if (ASession != nullptr)
        ASession->CheckPrivilege(AName);
}

void TCVNModuleManager::InstallModule(std::u16string_view AName, std::u16string_view AFileName)
{
    if (!FileExists(GetLocalFileName(AFileName)))
        throw Exception(u"The %s file does not exist", {String(AFileName)});
    TCVNSpinWriteGuard guard(InstancesLock());
    NotifyAfter([&] { static_cast<TCVNModule*>(AddInstance(AName))->Update(AFileName); });
}

void TCVNModuleManager::SetModulePrivileges(std::u16string_view AName, std::u16string_view APrivilege)
{
    TCVNSpinReadGuard guard(InstancesLock());
    NotifyAfter([&] { NeedModule(AName)->SetPrivileges(APrivilege); });
}

void TCVNModuleManager::GetModulePrivileges(std::u16string_view AName, TCVNJSONWriter& AWriter)
{
    TCVNSpinReadGuard guard(InstancesLock());
    NeedModule(AName)->GetPrivileges(AWriter);
}
