// The configuration root.
#include "hlv/config/hlvconfig.h"

#include <algorithm>
#include <vector>

#include "hlv/common/hlvcommon.h"
#include "hlv/common/hlverror.h"

namespace hlv {

THLVConfig::THLVConfig(const String& AAdministratorPassword) : THLVLockableConfigObject(nullptr)
{
    SetID(1);
    FDataTypes = std::make_unique<THLVDataTypes>(this);
    FCollations = std::make_unique<THLVCollations>(this);
    FAuthorizations = std::make_unique<THLVAuthorizations>(this);
    FUsers = std::make_unique<THLVUsers>(this);
    FRoles = std::make_unique<THLVRoles>(this);
    for (THLVConfigObject* list : std::initializer_list<THLVConfigObject*>{
             FDataTypes.get(), FCollations.get(), FAuthorizations.get(), FUsers.get(), FRoles.get()})
        list->SetParent(this);

    auto system = std::make_unique<THLVUser>(this);
    system->SetSystemObject(true);
    system->SetName(u"System");
    system->SetDescription(u"System User");
    system->SetLockSlot(GetNewUserLockSlot());
    FSystemUser = system.get();
    FUsers->Add(system.release());

    auto adminRole = std::make_unique<THLVRole>(this);
    adminRole->SetSystemObject(true);
    adminRole->SetName(u"Administrators");
    adminRole->SetDescription(u"Administrators Role");
    FAdminRole = adminRole.get();
    FRoles->Add(adminRole.release());

    auto publicRole = std::make_unique<THLVRole>(this);
    publicRole->SetSystemObject(true);
    publicRole->SetName(u"Public");
    publicRole->SetDescription(u"Public Role");
    FPublicRole = publicRole.get();
    FRoles->Add(publicRole.release());

    auto admin = std::make_unique<THLVUser>(this);
    admin->SetName(u"Administrator");
    admin->SetDescription(u"Administrator User");
    admin->SetPassword(AAdministratorPassword);
    admin->SetLockSlot(GetNewUserLockSlot());
    FAdminUser = admin.get();
    FUsers->Add(admin.release());
    FAdminUser->GrantRole(FSystemUser, FAdminRole);
    FModified = false;
}

THLVConfig::~THLVConfig()
{
    // Nothing may resolve through the lists while they go.
    FSystemUser = nullptr;
    FAdminUser = nullptr;
    FAdminRole = nullptr;
    FPublicRole = nullptr;
    FRoles.reset();
    FUsers.reset();
    FAuthorizations.reset();
    FCollations.reset();
    FDataTypes.reset();
}

void THLVConfig::SetVersion(Currency AValue)
{
    if (AValue != FVersion) {
        FVersion = AValue;
        FModified = true;
    }
}

int32_t THLVConfig::GetNextID()
{
    const int32_t id = WrapIncrement(FLastID, 1);
    FModified = true;
    return id;
}

int32_t THLVConfig::GetNewUserLockSlot()
{
    std::vector<bool> used(THLVUsers::MaximumUsers + 1, false);
    for (int32_t i = 0; i < FUsers->Count(); ++i) {
        const int32_t slot = FUsers->GetUser(i)->LockSlot();
        if (slot > 0 && slot <= THLVUsers::MaximumUsers)
            used[static_cast<size_t>(slot)] = true;
    }
    for (int32_t slot = 1; slot <= THLVUsers::MaximumUsers; ++slot)
        if (!used[static_cast<size_t>(slot)])
            return slot;
    return 0;
}

bool THLVConfig::IsAdministrator(THLVUser* AEffectiveUser) const
{
    return AEffectiveUser != nullptr &&
           (AEffectiveUser == FSystemUser || AEffectiveUser->HasBeenGrantedRole(FAdminRole));
}

void THLVConfig::RefreshAuthorizations()
{
    if (FAuthorizations == nullptr)
        return;
    FAuthorizations->Clear();
    if (FUsers != nullptr)
        for (int32_t i = 0; i < FUsers->Count(); ++i)
            FAuthorizations->Add(FUsers->Objects(i));
    if (FRoles != nullptr)
        for (int32_t i = 0; i < FRoles->Count(); ++i)
            FAuthorizations->Add(FRoles->Objects(i));
}

bool THLVConfig::AdministratorPasswordIsDefault() const
{
    return FAdminUser != nullptr && FAdminUser->PasswordMatches(HLVDefaultAdministratorPassword);
}

std::vector<THLVConfigObjects*> THLVConfig::AuthorizationReferrers() { return {FUsers.get(), FRoles.get()}; }

void THLVConfig::ObjectRemoved(THLVConfigObject* AObject)
{
    if (OnObjectRemoved)
        OnObjectRemoved(AObject);
}

String THLVConfig::DoGetInformationCollationName(int32_t ACollation)
{
    String name;
    if (OnGetInformationCollationName)
        OnGetInformationCollationName(ACollation, name);
    return name;
}

void THLVConfig::Validate()
{
    THLVLockableConfigObject::Validate();
    FUsers->Validate();
    FRoles->Validate();
}

void THLVConfig::Reset()
{
    THLVLockableConfigObject::Reset();
    FUsers->Reset();
    FRoles->Reset();
}

namespace {

void WriteEmptyList(THLVMemoryStream& AStream) { AStream.WriteInteger(0); }

} // namespace

void THLVConfig::Save(THLVMemoryStream& AStream, bool ACRCOnly)
{
    AStream.WriteCurrency(FVersion);
    AStream.WriteInteger(FLastID);
    WriteEmptyList(AStream); // text filters
    WriteEmptyList(AStream); // word generators (the built-in one is not stored)
    WriteEmptyList(AStream); // migrators
    FUsers->Save(AStream, ACRCOnly);
    FRoles->Save(AStream, ACRCOnly);
    WriteEmptyList(AStream); // databases (the built-in ones are not stored)
    WriteEmptyList(AStream); // jobs
    WriteEmptyList(AStream); // stores (the built-in one is not stored)
    WriteEmptyList(AStream); // modules
    FModified = false;
}

void THLVConfig::LoadEmptyList(THLVMemoryStream& AStream, const String& ATypeWords)
{
    if (AStream.Available() < 4)
        MetadataError(u"The object stream ends before the list", 0, 0);
    if (AStream.ReadInteger() != 0)
        MetadataError(u"The configuration holds " + ATypeWords + u", which this engine cannot load yet", 0, 0);
}

void THLVConfig::Load(THLVMemoryStream& AStream)
{
    if (AStream.Available() < 12)
        MetadataError(u"The object stream ends before the object", 0, 0);
    FVersion = AStream.ReadCurrency();
    CheckVersion(FVersion);
    FLastID = AStream.ReadInteger();
    LoadEmptyList(AStream, u"text filters");
    LoadEmptyList(AStream, u"word generators");
    if (FVersion.Scaled > 10200)
        LoadEmptyList(AStream, u"migrators");
    FUsers->Load(AStream);
    FRoles->Load(AStream);
    LoadEmptyList(AStream, u"databases");
    LoadEmptyList(AStream, u"jobs");
    if (FVersion.Scaled >= 20000)
        LoadEmptyList(AStream, u"stores");
    if (FVersion.Scaled >= 20400)
        LoadEmptyList(AStream, u"modules");
    // Stored grants may name roles that were merged into other objects: caches are worked out again.
    RoleGrantsChanged();
    FModified = false;
}

int32_t THLVConfig::GetLockSpaceOffset(THLVLockType ALockType) const
{
    if (ALockType == ltRead || ALockType == ltWrite)
        return 4097;
    return ALockType == ltTransaction ? 4096 : 0;
}

int32_t THLVConfig::GetLockSpaceRange(THLVLockType ALockType) const
{
    if (ALockType == ltRead || ALockType == ltWrite)
        return 4096;
    return ALockType == ltTransaction ? 1 : 0;
}

int32_t THLVConfig::GetLockIndex(THLVLockType ALockType) const
{
    if (ALockType == ltRead || ALockType == ltWrite)
        return 1;
    return ALockType == ltTransaction ? 0 : -1;
}

} // namespace hlv
