// Data types, collations, authorizations, privileges, privileged objects, users, roles and granted roles.
#include "hlv/config/hlvauth.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <typeinfo>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "foundation/cvncrypto.h"
#include "foundation/cvnenvironment.h"
#include "hlv/common/hlvdate.h"
#include "hlv/common/hlvdefstamp.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_charset.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/config/hlvconfig.h"
#include "hlv/config/hlvprivgen.h"
#include "hlv/sql/hlvtypes.h"

namespace hlv {

THLVConfig* ConfigRootOf(const THLVConfigObject* AObject)
{
    return AObject == nullptr ? nullptr : dynamic_cast<THLVConfig*>(AObject->Config());
}

namespace {

THLVUser* SystemUserOf(const THLVConfigObject* AObject)
{
    THLVConfig* root = ConfigRootOf(AObject);
    return root != nullptr ? root->SystemUser() : nullptr;
}

String SystemUserNameOf(const THLVConfigObject* AObject)
{
    THLVUser* system = SystemUserOf(AObject);
    return system != nullptr ? system->GetName() : String(u"System");
}

// The grantor a privilege or a granted role names, looked up once; a grantor that is gone reads as the system user.
THLVUser* ResolveGrantor(const THLVConfigObject* AOwner, THLVUser*& ACached, const String& AName)
{
    if (ACached == nullptr) {
        THLVConfig* root = ConfigRootOf(AOwner);
        if (root != nullptr) {
            ACached = static_cast<THLVUser*>(root->Users().FindByName(AName, false));
            if (ACached == nullptr)
                ACached = root->SystemUser();
        }
    }
    return ACached;
}

// Keeps the grantor and its name; answers whether the stored name changed.
bool AssignGrantor(THLVUser*& ACached, String& AName, THLVUser* AValue)
{
    ACached = AValue;
    if (AValue == nullptr || SameTextNoCase(AValue->GetName(), AName))
        return false;
    AName = AValue->GetName();
    return true;
}

void NeedBytes(THLVConfigObject& AObject, THLVMemoryStream& AStream, int64_t ACount)
{
    if (AStream.Available() < ACount)
        AObject.MetadataError(u"The object stream ends before the object", 0, 0);
}

String ReadCountedString(THLVConfigObject& AObject, THLVMemoryStream& AStream)
{
    NeedBytes(AObject, AStream, 4);
    String value;
    AStream.ReadString(value);
    return value;
}

// " DESCRIPTION '...'" style clause; nothing for an empty text.
String LiteralClause(const String& AKeyword, const String& AText)
{
    const String text = THLVConfigObject::TrimSQL(AText);
    if (text.empty())
        return {};
    return u"\r\n" + AKeyword + u" " + QuoteString(text, u'\'');
}

} // namespace

// ---- Data types -----------------------------------------------------------------------------------------------------

int32_t THLVDataType::BinarySize() const
{
    const int32_t set = GetConfigCharacterSet();
    return static_cast<int32_t>(GetDataTypeSize(set < 0 ? 1 : set, FDataType, 0));
}

// ---- Authorizations -------------------------------------------------------------------------------------------------

void THLVAuthorization::BuildDependencies()
{
    if (THLVConfig* root = ConfigRootOf(this))
        for (THLVConfigObjects* list : root->AuthorizationReferrers())
            list->AddDependentTo(this);
}

void THLVAuthorization::RenameDependents(const String& ANewName)
{
    if (THLVConfig* root = ConfigRootOf(this))
        for (THLVConfigObjects* list : root->AuthorizationReferrers())
            list->RenameReference(this, ANewName);
}

void THLVAuthorization::DropDependents()
{
    if (THLVConfig* root = ConfigRootOf(this)) {
        for (THLVConfigObjects* list : root->AuthorizationReferrers())
            list->DropReference(this);
        root->RoleGrantsChanged();
    }
}

// ---- Privileges -----------------------------------------------------------------------------------------------------

void THLVPrivilege::SetNumber(int32_t AValue)
{
    if (AValue != FNumber) {
        FNumber = AValue;
        SetModified(true);
    }
}

THLVAuthorization* THLVPrivilege::GrantedTo()
{
    if (FGrantedTo == nullptr)
        if (THLVConfig* root = ConfigRootOf(this))
            FGrantedTo = static_cast<THLVAuthorization*>(root->Authorizations().FindByName(FGrantedToName, false));
    return FGrantedTo;
}

void THLVPrivilege::SetGrantedTo(THLVAuthorization* AValue)
{
    FGrantedTo = AValue;
    if (AValue != nullptr && !SameTextNoCase(AValue->GetName(), FGrantedToName)) {
        FGrantedToName = AValue->GetName();
        SetModified(true);
    }
}

THLVUser* THLVPrivilege::GrantedBy()
{
    return ResolveGrantor(this, FGrantedBy, FGrantedByName);
}

void THLVPrivilege::SetGrantedBy(THLVUser* AValue)
{
    if (AssignGrantor(FGrantedBy, FGrantedByName, AValue))
        SetModified(true);
}

THLVConfigObject* THLVPrivilege::Holder() const { return Parent() != nullptr ? Parent()->Parent() : nullptr; }

void THLVPrivilege::ResetDependencies()
{
    THLVConfigObject::ResetDependencies();
    FGrantedTo = nullptr;
    FGrantedBy = nullptr;
}

void THLVPrivilege::Assign(const THLVConfigObject& AFromObject, bool ACopyReferences)
{
    THLVConfigObject::Assign(AFromObject, ACopyReferences);
    if (const auto* from = dynamic_cast<const THLVPrivilege*>(&AFromObject)) {
        FNumber = from->FNumber;
        FGrantedToName = from->FGrantedToName;
        FGrantedByName = from->FGrantedByName;
    }
}

bool THLVPrivilege::Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const
{
    if (!THLVConfigObject::Compare(AObjectToCompare, ACompareID))
        return false;
    const auto* other = dynamic_cast<const THLVPrivilege*>(&AObjectToCompare);
    return other == nullptr || (FNumber == other->FNumber && SameTextNoCase(FGrantedToName, other->FGrantedToName) &&
                                SameTextNoCase(FGrantedByName, other->FGrantedByName));
}

void THLVPrivilege::Save(THLVMemoryStream& AStream, bool ACRCOnly)
{
    THLVConfigObject::Save(AStream, ACRCOnly);
    AStream.WriteInteger(FNumber);
    AStream.WriteString(FGrantedToName);
    AStream.WriteString(FGrantedByName);
}

void THLVPrivilege::Load(THLVMemoryStream& AStream)
{
    THLVConfigObject::Load(AStream);
    NeedBytes(*this, AStream, 4);
    FNumber = AStream.ReadInteger();
    FGrantedToName = ReadCountedString(*this, AStream);
    FGrantedByName = ReadCountedString(*this, AStream);
    FGrantedTo = nullptr;
    FGrantedBy = nullptr;
}

void THLVPrivilege::AddDependentTo(THLVConfigObject* AReferencedObject)
{
    if (dynamic_cast<THLVAuthorization*>(AReferencedObject) == nullptr)
        return;
    const String name = AReferencedObject->GetName();
    THLVConfigObject* holder = Holder();
    if (holder != nullptr && (SameTextNoCase(name, FGrantedToName) || SameTextNoCase(name, FGrantedByName)))
        AReferencedObject->AddDependency(holder);
}

void THLVPrivilege::RenameReference(THLVConfigObject* AReferencedObject, const String& ANewName)
{
    if (dynamic_cast<THLVAuthorization*>(AReferencedObject) == nullptr)
        return;
    const String name = AReferencedObject->GetName();
    if (SameTextNoCase(name, FGrantedToName)) {
        FGrantedToName = ANewName;
        SetModified(true);
    }
    if (SameTextNoCase(name, FGrantedByName)) {
        FGrantedByName = ANewName;
        SetModified(true);
    }
}

void THLVPrivilege::DropReference(THLVConfigObject* AReferencedObject)
{
    if (dynamic_cast<THLVAuthorization*>(AReferencedObject) == nullptr)
        return;
    if (SameTextNoCase(AReferencedObject->GetName(), FGrantedByName)) {
        FGrantedByName = SystemUserNameOf(this);
        FGrantedBy = nullptr;
        SetModified(true);
    }
}

bool THLVPrivileges::GetModified() const { return Parent() != nullptr && Parent()->GetModified(); }

void THLVPrivileges::SetModified(bool /*AValue*/)
{
    if (Parent() != nullptr)
        Parent()->SetModified(true);
}

bool THLVPrivileges::NamesMatch(THLVConfigObject* AObject, THLVConfigObject* AMember) const
{
    const auto* a = dynamic_cast<THLVPrivilege*>(AObject);
    const auto* b = dynamic_cast<THLVPrivilege*>(AMember);
    return a != nullptr && b != nullptr && SamePrivilege(*a, *b);
}

bool THLVPrivileges::SamePrivilege(const THLVPrivilege& ALeft, const THLVPrivilege& ARight)
{
    return ALeft.Number() == ARight.Number() && SameTextNoCase(ALeft.GrantedToName(), ARight.GrantedToName());
}

void THLVPrivileges::CheckExists(THLVConfigObject* ANewObject)
{
    const auto* added = dynamic_cast<THLVPrivilege*>(ANewObject);
    if (added == nullptr)
        return;
    // (The list holds privileges only, as GetPrivilege takes for granted.)
    for (int32_t i = 0; i < Count(); ++i) {
        THLVPrivilege* member = GetPrivilege(i);
        if (member != added && SamePrivilege(*member, *added))
            AlreadyExistsError(member);
    }
}

// ---- Privileged objects ---------------------------------------------------------------------------------------------

THLVPrivilegedConfigObject::THLVPrivilegedConfigObject(THLVConfigObject* AOwnerConfig, THLVUser* AOwnerUser)
    : THLVLockableConfigObject(AOwnerConfig), FOwner(AOwnerUser)
{
    FOwnerName = AOwnerUser != nullptr ? AOwnerUser->GetName() : SystemUserNameOf(this);
}

THLVPrivilegedConfigObject::~THLVPrivilegedConfigObject() = default;

std::unique_ptr<THLVPrivileges> THLVPrivilegedConfigObject::CreatePrivileges()
{
    return std::make_unique<THLVPrivileges>(Config());
}

int64_t THLVPrivilegedConfigObject::MemorySize() const
{
    return THLVLockableConfigObject::MemorySize() + 2 * static_cast<int64_t>(FOwnerName.size()) +
           (FPrivileges != nullptr ? FPrivileges->MemorySize() : 0);
}

int32_t THLVPrivilegedConfigObject::MemoryCount() const
{
    return THLVLockableConfigObject::MemoryCount() + (FPrivileges != nullptr ? FPrivileges->MemoryCount() : 0);
}

THLVPrivileges& THLVPrivilegedConfigObject::EnsurePrivileges()
{
    PrivilegeList();
    if (FDefaultPrivilegesDeferred) [[unlikely]] {
        FDefaultPrivilegesDeferred = false;
        GrantDefaultPrivileges();
    }
    return *FPrivileges;
}

THLVPrivileges& THLVPrivilegedConfigObject::PrivilegeList()
{
    // Made on first use so that subclasses choose the list class (a constructor cannot call their override).
    if (FPrivileges == nullptr) {
        FPrivileges = CreatePrivileges();
        FPrivileges->SetParent(this);
        FPrivileges->THLVConfigObjects::SetSystemObject(SystemObject());
        FPrivileges->THLVConfigObjects::SetTemporary(Temporary());
        FPrivileges->THLVConfigObjects::SetTemporaryForSession(TemporaryForSession());
    }
    return *FPrivileges;
}

THLVUser* THLVPrivilegedConfigObject::Owner()
{
    if (FOwner != nullptr)
        return FOwner;
    THLVConfig* root = ConfigRootOf(this);
    if (root == nullptr)
        return nullptr;
    if (!FOwnerName.empty()) {
        FOwner = static_cast<THLVUser*>(root->Users().FindByName(FOwnerName, false));
        if (FOwner == nullptr) {
            FOwner = root->SystemUser();
            FOwnerName = SystemUserNameOf(this);
        }
    } else {
        FOwner = static_cast<THLVUser*>(root->Users().FindByID(FOwnerID, true));
        FOwnerName = FOwner->GetName();
    }
    return FOwner;
}

void THLVPrivilegedConfigObject::SetOwner(THLVUser* AValue)
{
    FOwner = AValue;
    if (AValue != nullptr && !SameTextNoCase(AValue->GetName(), FOwnerName)) {
        FOwnerName = AValue->GetName();
        SetModified(true);
    }
}

void THLVPrivilegedConfigObject::RemoveOwner(THLVUser* AOwnerToRemove)
{
    if (AOwnerToRemove != nullptr && SameTextNoCase(AOwnerToRemove->GetName(), FOwnerName)) {
        FOwnerName = SystemUserNameOf(this);
        FOwner = SystemUserOf(this);
    }
}

void THLVPrivilegedConfigObject::UpdateOwner(THLVUser* AOwnerToUpdate, const String& ANewName)
{
    if (AOwnerToUpdate != nullptr && SameTextNoCase(AOwnerToUpdate->GetName(), FOwnerName)) {
        FOwnerName = ANewName;
        ResetDependencies();
    }
}

bool THLVPrivilegedConfigObject::FindPrivilege(THLVAuthorization* AGrantedTo, int32_t ANumber, int32_t& AIndex)
{
    THLVPrivileges& privileges = EnsurePrivileges();
    for (int32_t i = 0; i < privileges.Count(); ++i) {
        THLVPrivilege* privilege = privileges.GetPrivilege(i);
        if (privilege->Number() == ANumber && AGrantedTo != nullptr &&
            SameTextNoCase(privilege->GrantedToName(), AGrantedTo->GetName())) {
            AIndex = i;
            return true;
        }
    }
    AIndex = -1;
    return false;
}

void THLVPrivilegedConfigObject::GrantPrivilege(THLVUser* AEffectiveUser, THLVAuthorization* AGrantTo,
                                                int32_t APrivilegeToGrant)
{
    int32_t index = -1;
    if (AGrantTo == nullptr || FindPrivilege(AGrantTo, APrivilegeToGrant, index))
        return;
    auto privilege = std::make_unique<THLVPrivilege>(Config());
    privilege->SetNumber(APrivilegeToGrant);
    privilege->SetGrantedTo(AGrantTo);
    privilege->SetGrantedBy(AEffectiveUser);
    // The list takes the privilege over, and frees it when the add is refused.
    EnsurePrivileges().Add(privilege.release());
    ClearEffectivePrivileges();
}

void THLVPrivilegedConfigObject::GrantAllPrivileges(THLVUser* AEffectiveUser, THLVAuthorization* AGrantTo)
{
    for (int32_t p = HLV_PRIVILEGE_SELECT; p <= HLV_PRIVILEGE_EXECUTE; ++p)
        GrantPrivilege(AEffectiveUser, AGrantTo, p);
}

void THLVPrivilegedConfigObject::GrantRestrictedPrivileges(THLVUser* AEffectiveUser, THLVAuthorization* AGrantTo)
{
    for (int32_t p = HLV_PRIVILEGE_SELECT; p <= HLV_PRIVILEGE_DELETE; ++p)
        GrantPrivilege(AEffectiveUser, AGrantTo, p);
}

void THLVPrivilegedConfigObject::RevokePrivilege(THLVAuthorization* AWasGrantedTo, int32_t APrivilegeToRevoke)
{
    int32_t index = -1;
    if (!FindPrivilege(AWasGrantedTo, APrivilegeToRevoke, index))
        return;
    THLVPrivilege* privilege = FPrivileges->GetPrivilege(index);
    FPrivileges->Delete(index);
    delete privilege;
    ClearEffectivePrivileges();
}

void THLVPrivilegedConfigObject::RevokeAllPrivileges(THLVAuthorization* AWasGrantedTo)
{
    for (int32_t p = HLV_PRIVILEGE_SELECT; p <= HLV_PRIVILEGE_EXECUTE; ++p)
        RevokePrivilege(AWasGrantedTo, p);
}

void THLVPrivilegedConfigObject::GrantDefaultPrivileges()
{
    THLVConfig* root = ConfigRootOf(this);
    if (root == nullptr)
        return;
    THLVUser* system = root->SystemUser();
    if (SystemObject()) {
        GrantAllPrivileges(system, system);
        GrantRestrictedPrivileges(system, root->AdminRole());
    } else {
        if (Owner() != system)
            GrantAllPrivileges(system, system);
        GrantAllPrivileges(system, root->AdminRole());
        GrantAllPrivileges(system, Owner());
    }
    GrantRestrictedPrivileges(system, root->PublicRole());
}

void THLVPrivilegedConfigObject::GrantOwnerPrivileges() { GrantAllPrivileges(SystemUserOf(this), Owner()); }

void THLVPrivilegedConfigObject::UpdateEffectivePrivileges(THLVUser* AUser)
{
    if (FRootOf == nullptr || FRootOf != Config()) {
        FRootOf = Config();
        FRoot = ConfigRootOf(this);
    }
    THLVConfig* root = FRoot;
    const uint64_t generation = root != nullptr ? root->RoleGrantGeneration() : 0;
    if (FEffectivePrivilegesSet && FEffectiveUserID == AUser->ID() && FEffectiveGeneration == generation)
        return;
    FEffectivePrivilegesSet = true;
    FEffectiveUserID = AUser->ID();
    FEffectiveGeneration = generation;
    FEffectivePrivileges = 0;
    THLVPrivileges& privileges = EnsurePrivileges();
    for (int32_t i = 0; i < privileges.Count(); ++i) {
        THLVPrivilege* privilege = privileges.GetPrivilege(i);
        THLVAuthorization* grantee = privilege->GrantedTo();
        if (grantee == nullptr)
            continue;
        if (auto* user = dynamic_cast<THLVUser*>(grantee)) {
            if (user->ID() == AUser->ID())
                IncludePrivilege(FEffectivePrivileges, privilege->Number());
        } else if (auto* role = dynamic_cast<THLVRole*>(grantee)) {
            if (AUser->HasBeenGrantedRole(role))
                IncludePrivilege(FEffectivePrivileges, privilege->Number());
        }
    }
}

bool THLVPrivilegedConfigObject::CheckPrivilege(THLVUser* AEffectiveUser, int32_t APrivilegeToCheck)
{
    if (AEffectiveUser == nullptr)
        return false;
    UpdateEffectivePrivileges(AEffectiveUser);
    return PrivilegeInSet(FEffectivePrivileges, APrivilegeToCheck);
}

bool THLVPrivilegedConfigObject::ObjectVisible(THLVUser* AEffectiveUser)
{
    CheckDynamicCreation();
    if (AEffectiveUser == nullptr)
        return false;
    UpdateEffectivePrivileges(AEffectiveUser);
    return PrivilegeInSet(FEffectivePrivileges, HLV_PRIVILEGE_SELECT) ||
           PrivilegeInSet(FEffectivePrivileges, HLV_PRIVILEGE_EXECUTE);
}

void THLVPrivilegedConfigObject::CheckDynamicCreation()
{
    if (FDynamicCreation && !FDynamicallyCreated)
        CreateDynamically();
}

void PrivilegesChanged() { HLVDefinitionChanged(); }

void THLVPrivilegedConfigObject::ClearEffectivePrivileges()
{
    PrivilegesChanged();
    FEffectiveUserID = 0;
    FEffectivePrivilegesSet = false;
    FEffectivePrivileges = 0;
}

void THLVPrivilegedConfigObject::SetSystemObject(bool AValue)
{
    THLVLockableConfigObject::SetSystemObject(AValue);
    PrivilegeList().SetSystemObject(AValue);
}

void THLVPrivilegedConfigObject::SetTemporary(bool AValue)
{
    THLVLockableConfigObject::SetTemporary(AValue);
    PrivilegeList().SetTemporary(AValue);
}

void THLVPrivilegedConfigObject::SetTemporaryForSession(bool AValue)
{
    THLVLockableConfigObject::SetTemporaryForSession(AValue);
    PrivilegeList().SetTemporaryForSession(AValue);
}

void THLVPrivilegedConfigObject::ResetDependencies()
{
    THLVLockableConfigObject::ResetDependencies();
    ClearEffectivePrivileges();
    FOwner = nullptr;
}

void THLVPrivilegedConfigObject::Reset()
{
    THLVLockableConfigObject::Reset();
    FDefaultPrivilegesDeferred = false;
    PrivilegeList().Reset();
}

void THLVPrivilegedConfigObject::Assign(const THLVConfigObject& AFromObject, bool ACopyReferences)
{
    THLVLockableConfigObject::Assign(AFromObject, ACopyReferences);
    if (const auto* from = dynamic_cast<const THLVPrivilegedConfigObject*>(&AFromObject)) {
        FOwnerName = from->FOwnerName;
        // (A copy has the grants the source would show: the source's deferred ones are made first.)
        if (from->FDefaultPrivilegesDeferred)
            const_cast<THLVPrivilegedConfigObject*>(from)->EnsurePrivileges();
        FDefaultPrivilegesDeferred = false;
        if (from->FPrivileges != nullptr)
            EnsurePrivileges().Assign(*from->FPrivileges, ACopyReferences);
        else
            EnsurePrivileges().Clear();
        // The effective privileges were worked out from the list replaced here.
        ClearEffectivePrivileges();
    }
}

bool THLVPrivilegedConfigObject::Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const
{
    return THLVLockableConfigObject::Compare(AObjectToCompare, ACompareID);
}

void THLVPrivilegedConfigObject::Validate()
{
    THLVLockableConfigObject::Validate();
    if (!FDefaultPrivilegesDeferred)
        EnsurePrivileges().Validate();
}

void THLVPrivilegedConfigObject::Save(THLVMemoryStream& AStream, bool ACRCOnly)
{
    THLVLockableConfigObject::Save(AStream, ACRCOnly);
    if (ACRCOnly)
        return;
    if (GetConfigVersion().Scaled >= 20000) {
        if (FOwnerName.empty())
            Owner();
        AStream.WriteString(FOwnerName);
    } else
        AStream.WriteInteger(FOwnerID);
    EnsurePrivileges().Save(AStream, false);
}

void THLVPrivilegedConfigObject::Load(THLVMemoryStream& AStream)
{
    THLVLockableConfigObject::Load(AStream);
    if (GetConfigVersion().Scaled >= 20000)
        FOwnerName = ReadCountedString(*this, AStream);
    else {
        NeedBytes(*this, AStream, 4);
        FOwnerID = AStream.ReadInteger();
        if (FOwnerName.empty())
            Owner();
    }
    FOwner = nullptr;
    // The stream holds the whole list: deferred default grants are not made on top of it.
    FDefaultPrivilegesDeferred = false;
    PrivilegeList().Load(AStream);
    ClearEffectivePrivileges();
}

void THLVPrivilegedConfigObject::AddDependentTo(THLVConfigObject* AReferencedObject)
{
    if (dynamic_cast<THLVAuthorization*>(AReferencedObject) == nullptr)
        return;
    if (SameTextNoCase(AReferencedObject->GetName(), FOwnerName))
        AReferencedObject->AddDependency(this);
    EnsurePrivileges().AddDependentTo(AReferencedObject);
}

void THLVPrivilegedConfigObject::RenameReference(THLVConfigObject* AReferencedObject, const String& ANewName)
{
    if (dynamic_cast<THLVAuthorization*>(AReferencedObject) == nullptr)
        return;
    if (SameTextNoCase(AReferencedObject->GetName(), FOwnerName)) {
        FOwnerName = ANewName;
        SetModified(true);
    }
    EnsurePrivileges().RenameReference(AReferencedObject, ANewName);
}

void THLVPrivilegedConfigObject::DropReference(THLVConfigObject* AReferencedObject)
{
    if (dynamic_cast<THLVAuthorization*>(AReferencedObject) == nullptr)
        return;
    const String name = AReferencedObject->GetName();
    if (SameTextNoCase(name, FOwnerName)) {
        FOwnerName = SystemUserNameOf(this);
        FOwner = nullptr;
        SetModified(true);
    }
    THLVPrivileges& privileges = EnsurePrivileges();
    for (int32_t i = privileges.Count() - 1; i >= 0; --i) {
        THLVPrivilege* privilege = privileges.GetPrivilege(i);
        if (SameTextNoCase(privilege->GrantedToName(), name)) {
            privileges.Delete(i);
            delete privilege;
        } else
            privilege->DropReference(AReferencedObject);
    }
    ClearEffectivePrivileges();
}

THLVPrivilegedConfigObject* THLVPrivilegedConfigObjects::GetNewObject(THLVUser* AOwnerUser)
{
    std::unique_ptr<THLVConfigObject> object(NewObjectInstance(AOwnerUser));
    auto* privileged = dynamic_cast<THLVPrivilegedConfigObject*>(object.get());
    if (privileged == nullptr)
        return nullptr;
    object.release();
    privileged->SetParent(this);
    privileged->SetSystemObject(SystemObject());
    privileged->SetTemporary(Temporary());
    privileged->SetTemporaryForSession(TemporaryForSession());
    return privileged;
}

namespace {

// The object as a privileged object, or nullptr. A dynamic_cast walks the class chain of the object comparing type
// names (some 500 instructions for a table); the classes found privileged are remembered, per thread, so that the
// look-ups of tables by name (several for each statement prepared) mostly compare a type pointer. An object of a
// remembered class is of that very class, and so privileged (each configuration class has one base class).
THLVPrivilegedConfigObject* AsPrivileged(THLVConfigObject* AObject)
{
    if (AObject == nullptr)
        return nullptr;
    constexpr size_t Remembered = 4;
    thread_local std::array<const std::type_info*, Remembered> privileged{};
    thread_local size_t next = 0;
    const std::type_info* type = &typeid(*AObject);
    for (const std::type_info* known : privileged)
        if (known == type)
            return static_cast<THLVPrivilegedConfigObject*>(AObject);
    auto* result = dynamic_cast<THLVPrivilegedConfigObject*>(AObject);
    if (result != nullptr) {
        privileged[next] = type;
        next = (next + 1) % Remembered;
    }
    return result;
}

} // namespace

THLVPrivilegedConfigObject* THLVPrivilegedConfigObjects::CheckVisible(THLVConfigObject* AObject,
                                                                      THLVUser* AEffectiveUser, bool ARaiseException,
                                                                      const String& ASearchText)
{
    auto* object = AsPrivileged(AObject);
    if (object == nullptr)
        return nullptr;
    object->CheckDynamicCreation();
    if (AEffectiveUser != nullptr && ARaiseException && !object->ObjectVisible(AEffectiveUser))
        RaiseNotFoundError(ASearchText);
    return object;
}

THLVPrivilegedConfigObject* THLVPrivilegedConfigObjects::FindByID(int32_t ASearchID, THLVUser* AEffectiveUser,
                                                                  bool ARaiseException)
{
    return CheckVisible(FindByID(ASearchID, true), AEffectiveUser, ARaiseException, IntegerToStr(ASearchID));
}

THLVPrivilegedConfigObject* THLVPrivilegedConfigObjects::FindByName(const String& ASearchName,
                                                                    THLVUser* AEffectiveUser, bool ARaiseException)
{
    return CheckVisible(FindByName(ASearchName, ARaiseException), AEffectiveUser, ARaiseException, ASearchName);
}

THLVPrivilegedConfigObject* THLVPrivilegedConfigObjects::FindByInternalName(const String& ASearchName,
                                                                            THLVUser* AEffectiveUser,
                                                                            bool ARaiseException)
{
    return CheckVisible(FindByInternalName(ASearchName, ARaiseException), AEffectiveUser, ARaiseException,
                        ASearchName);
}

// ---- Passwords ------------------------------------------------------------------------------------------------------

namespace {

constexpr std::u16string_view PasswordHashPrefix = u"$pbkdf2-sha256$";
// The count starts from the environment (HLV_PASSWORD_ITERATIONS), read once on first use; a value that is not
// taken as written is reported among the environment's warnings.
int32_t PasswordIterationsFromEnvironment()
{
    const char* text = std::getenv("HLV_PASSWORD_ITERATIONS");
    bool exact = false;
    const int32_t iterations = PasswordIterationsFromText(text, &exact);
    if (!exact && text != nullptr && *text != 0)
        AddEnvironmentWarning(EnvironmentValueWarning("HLV_PASSWORD_ITERATIONS", text, MinUserPasswordIterations,
                                                      MaxUserPasswordIterations, iterations,
                                                      iterations == DefaultUserPasswordIterations));
    return iterations;
}

std::atomic<int32_t>& PasswordIterationsSetting()
{
    static std::atomic<int32_t> iterations{PasswordIterationsFromEnvironment()};
    return iterations;
}
constexpr int PasswordSaltBytes = 16;
constexpr int PasswordHashBytes = 32;

String ToHex(const uint8_t* AData, size_t ALength)
{
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    String result;
    for (size_t i = 0; i < ALength; ++i) {
        result += digits[AData[i] >> 4];
        result += digits[AData[i] & 15];
    }
    return result;
}

bool FromHex(std::u16string_view AText, TBytes& ABytes)
{
    if (AText.size() % 2 != 0)
        return false;
    ABytes.clear();
    const auto nibble = [](char16_t c) -> int {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (c >= u'A' && c <= u'F')
            return c - u'A' + 10;
        if (c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        return -1;
    };
    for (size_t i = 0; i < AText.size(); i += 2) {
        const int high = nibble(AText[i]);
        const int low = nibble(AText[i + 1]);
        if (high < 0 || low < 0)
            return false;
        ABytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return true;
}

// The password's UTF-8 bytes, so that every character counts whatever the configuration's character set.
TBytes Derive(std::u16string_view APassword, const TBytes& ASalt, int AIterations)
{
    const std::string bytes = StringToUTF8(APassword);
    TBytes result(PasswordHashBytes);
    if (PKCS5_PBKDF2_HMAC(bytes.data(), static_cast<int>(bytes.size()), ASalt.data(), static_cast<int>(ASalt.size()),
                          AIterations, EVP_sha256(), PasswordHashBytes, result.data()) != 1)
        throw EHLVException(HLV_ERROR_METADATA, u"The user password could not be hashed");
    return result;
}

// Parts of a stored hash; false when the text is not one.
bool SplitHash(std::u16string_view AStored, int& AIterations, TBytes& ASalt, TBytes& AHash)
{
    if (AStored.substr(0, PasswordHashPrefix.size()) != PasswordHashPrefix)
        return false;
    std::u16string_view rest = AStored.substr(PasswordHashPrefix.size());
    const size_t first = rest.find(u'$');
    if (first == std::u16string_view::npos || first == 0 || first > 7)
        return false;
    int64_t iterations = 0;
    for (size_t i = 0; i < first; ++i) {
        if (rest[i] < u'0' || rest[i] > u'9')
            return false;
        iterations = iterations * 10 + (rest[i] - u'0');
    }
    if (iterations < 1 || iterations > MaxUserPasswordIterations)
        return false;
    rest = rest.substr(first + 1);
    const size_t second = rest.find(u'$');
    if (second == std::u16string_view::npos)
        return false;
    if (!FromHex(rest.substr(0, second), ASalt) || !FromHex(rest.substr(second + 1), AHash) || ASalt.empty() ||
        AHash.size() != PasswordHashBytes)
        return false;
    AIterations = static_cast<int>(iterations);
    return true;
}

} // namespace

int32_t PasswordIterationsFromText(const char* AText, bool* AExact)
{
    if (AExact != nullptr)
        *AExact = false;
    if (AText == nullptr || *AText == 0)
        return DefaultUserPasswordIterations;
    int64_t value = 0;
    for (const char* c = AText; *c != 0; ++c) {
        if (*c < '0' || *c > '9' || value > MaxUserPasswordIterations)
            return DefaultUserPasswordIterations;
        value = value * 10 + (*c - '0');
    }
    if (AExact != nullptr)
        *AExact = value >= MinUserPasswordIterations && value <= MaxUserPasswordIterations;
    return static_cast<int32_t>(std::clamp<int64_t>(value, MinUserPasswordIterations, MaxUserPasswordIterations));
}

String HashUserPassword(std::u16string_view APassword)
{
    const TBytes salt = GenerateRandomBytes(PasswordSaltBytes);
    const int32_t iterations = PasswordIterationsSetting().load();
    const TBytes hash = Derive(APassword, salt, iterations);
    return String(PasswordHashPrefix) + IntegerToStr(iterations) + u"$" + ToHex(salt.data(), salt.size()) +
           u"$" + ToHex(hash.data(), hash.size());
}

String AdministratorPasswordHash(const String& APassword)
{
    static std::mutex lock;
    static String password;
    static String stored;
    static int32_t iterations = 0;
    std::lock_guard<std::mutex> guard(lock);
    if (stored.empty() || iterations != PasswordIterationsSetting().load() || password != APassword) {
        stored = HashUserPassword(APassword);
        password = APassword;
        iterations = PasswordIterationsSetting().load();
    }
    return stored;
}

int32_t UserPasswordIterations() { return PasswordIterationsSetting().load(); }

void SetUserPasswordIterations(int32_t AValue)
{
    PasswordIterationsSetting().store(
        std::clamp<int32_t>(AValue, MinUserPasswordIterations, MaxUserPasswordIterations));
}

bool IsUserPasswordHash(std::u16string_view AStored)
{
    int iterations = 0;
    TBytes salt;
    TBytes hash;
    return SplitHash(AStored, iterations, salt, hash);
}

bool UserPasswordMatches(std::u16string_view AStored, std::u16string_view APassword)
{
    if (AStored.empty())
        return false;
    int iterations = 0;
    TBytes salt;
    TBytes hash;
    if (SplitHash(AStored, iterations, salt, hash)) {
        const TBytes derived = Derive(APassword, salt, iterations);
        return CRYPTO_memcmp(derived.data(), hash.data(), hash.size()) == 0;
    }
    // A plain password from an older file: compare digests so that the time does not tell how much matched.
    uint8_t a[SHA256_DIGEST_LENGTH];
    uint8_t b[SHA256_DIGEST_LENGTH];
    const std::string stored = StringToUTF8(AStored);
    const std::string given = StringToUTF8(APassword);
    SHA256(reinterpret_cast<const unsigned char*>(stored.data()), stored.size(), a);
    SHA256(reinterpret_cast<const unsigned char*>(given.data()), given.size(), b);
    return CRYPTO_memcmp(a, b, sizeof(a)) == 0;
}

// ---- Users ----------------------------------------------------------------------------------------------------------

THLVUser::THLVUser(THLVConfigObject* AOwnerConfig)
    : THLVAuthorization(AOwnerConfig), FUserRoles(std::make_unique<THLVUserRoles>(AOwnerConfig))
{
    FUserRoles->SetParent(this);
}

THLVUser::~THLVUser() = default;

int64_t THLVUser::MemorySize() const
{
    return THLVAuthorization::MemorySize() + 2 * static_cast<int64_t>(FPassword.size()) + FUserRoles->MemorySize();
}

int32_t THLVUser::MemoryCount() const { return THLVAuthorization::MemoryCount() + FUserRoles->MemoryCount(); }

void THLVUser::SetPassword(const String& AValue)
{
    if (AValue.empty())
        MetadataError(u"The user password cannot be blank", 0, 0);
    if (PasswordMatches(AValue))
        return;
    SetPasswordHash(HashUserPassword(AValue));
}

void THLVUser::SetPasswordHash(const String& AStored)
{
    if (AStored == FPassword)
        return;
    FPassword = AStored;
    FPasswordChanged = GetCurrentTimeStamp(false);
    SetModified(true);
}

void THLVUser::SetDisabled(bool AValue)
{
    if (AValue != FDisabled) {
        FDisabled = AValue;
        SetModified(true);
    }
}

void THLVUser::SetLockSlot(int32_t AValue)
{
    if (AValue != FLockSlot) {
        FLockSlot = AValue;
        SetModified(true);
    }
}

void THLVUser::SetMaxSessionCount(int32_t AValue)
{
    if (AValue != FMaxSessionCount) {
        FMaxSessionCount = AValue;
        SetModified(true);
    }
}

bool THLVUser::Login(const String& ALoginPassword) const
{
    if (FDisabled)
        return false;
    THLVConfig* root = ConfigRootOf(this);
    if (root != nullptr && root->SystemUser() == this)
        return false;
    return PasswordMatches(ALoginPassword);
}

bool THLVUser::HasBeenGrantedRole(THLVRole* ARole) const
{
    // A grant stores its role's ID, and IDs are unique in the configuration: the same test as by role name, and it
    // does not stumble over a grant whose role was dropped.
    if (ARole == nullptr)
        return false;
    for (int32_t i = 0; i < FUserRoles->Count(); ++i)
        if (FUserRoles->GetUserRole(i)->RoleID() == ARole->ID())
            return true;
    return false;
}

void THLVUser::GrantRole(THLVUser* AEffectiveUser, THLVRole* ARoleToGrant)
{
    if (ARoleToGrant == nullptr || HasBeenGrantedRole(ARoleToGrant))
        return;
    auto grant = std::make_unique<THLVUserRole>(Config());
    grant->SetRole(ARoleToGrant);
    grant->SetGrantedBy(AEffectiveUser);
    FUserRoles->Add(grant.release());
}

void THLVUser::RevokeRole(THLVRole* ARoleToRevoke)
{
    if (ARoleToRevoke == nullptr)
        return;
    for (int32_t i = 0; i < FUserRoles->Count(); ++i) {
        THLVUserRole* grant = FUserRoles->GetUserRole(i);
        if (grant->RoleID() == ARoleToRevoke->ID()) {
            FUserRoles->Delete(i);
            delete grant;
            return;
        }
    }
}

void THLVUser::SetSystemObject(bool AValue)
{
    THLVAuthorization::SetSystemObject(AValue);
    FUserRoles->SetSystemObject(AValue);
}

void THLVUser::SetTemporary(bool AValue)
{
    THLVAuthorization::SetTemporary(AValue);
    FUserRoles->SetTemporary(AValue);
}

void THLVUser::SetTemporaryForSession(bool AValue)
{
    THLVAuthorization::SetTemporaryForSession(AValue);
    FUserRoles->SetTemporaryForSession(AValue);
}

void THLVUser::Assign(const THLVConfigObject& AFromObject, bool ACopyReferences)
{
    THLVAuthorization::Assign(AFromObject, ACopyReferences);
    if (const auto* from = dynamic_cast<const THLVUser*>(&AFromObject)) {
        FPassword = from->FPassword;
        FPasswordChanged = from->FPasswordChanged;
        FDisabled = from->FDisabled;
        FMaxSessionCount = from->FMaxSessionCount;
        FUserRoles->Assign(*from->FUserRoles, ACopyReferences);
    }
}

void THLVUser::Save(THLVMemoryStream& AStream, bool ACRCOnly)
{
    // A plain password read from an older file is stored hashed from now on.
    if (!FPassword.empty() && !IsUserPasswordHash(FPassword))
        FPassword = HashUserPassword(FPassword);
    THLVAuthorization::Save(AStream, ACRCOnly);
    AStream.WriteString(FPassword);
    AStream.WriteLargeInt(FPasswordChanged);
    AStream.WriteBoolean(FDisabled);
    AStream.WriteInteger(FLockSlot);
    AStream.WriteInteger(FMaxSessionCount);
    FUserRoles->Save(AStream, ACRCOnly);
}

void THLVUser::Load(THLVMemoryStream& AStream)
{
    THLVAuthorization::Load(AStream);
    FPassword = ReadCountedString(*this, AStream);
    if (GetConfigVersion().Scaled >= 20400) {
        NeedBytes(*this, AStream, 8);
        FPasswordChanged = AStream.ReadLargeInt();
    }
    NeedBytes(*this, AStream, 9);
    FDisabled = AStream.ReadBoolean();
    FLockSlot = AStream.ReadInteger();
    FMaxSessionCount = AStream.ReadInteger();
    FUserRoles->Load(AStream);
}

void THLVUser::Reset()
{
    THLVAuthorization::Reset();
    FUserRoles->Reset();
}

void THLVUser::AddDependentTo(THLVConfigObject* AReferencedObject) { FUserRoles->AddDependentTo(AReferencedObject); }

void THLVUser::RenameReference(THLVConfigObject* AReferencedObject, const String& ANewName)
{
    FUserRoles->RenameReference(AReferencedObject, ANewName);
}

void THLVUser::DropReference(THLVConfigObject* AReferencedObject) { FUserRoles->DropReference(AReferencedObject); }

int32_t THLVUser::GetLockSpaceOffset(THLVLockType ALockType) const
{
    return ALockType == ltShared || ALockType == ltExclusive ? FLockSlot * 4096 + 8194 : 0;
}

int32_t THLVUser::GetLockSpaceRange(THLVLockType ALockType) const
{
    return ALockType == ltShared || ALockType == ltExclusive ? 4096 : 0;
}

int32_t THLVUser::GetLockIndex(THLVLockType ALockType) const
{
    return ALockType == ltShared || ALockType == ltExclusive ? FLockSlot + 3 : -1;
}

String THLVUser::GetCreateSQL(bool /*AIncludeDependentObjects*/, bool /*ADependentObjectsOnly*/, bool /*ARestricted*/)
{
    // The password never appears in generated text.
    return TrimSQL(u"CREATE USER " + QuoteString(GetName(), u'"') + u"\r\nPASSWORD '<Password>'" +
                   LiteralClause(u"DESCRIPTION", Description()) + LiteralClause(u"ATTRIBUTES", Attributes()));
}

String THLVUser::GetDropSQL(bool /*AIncludeDependentObjects*/, bool /*ADependentObjectsOnly*/)
{
    return u"DROP USER " + QuoteString(GetName(), u'"');
}

String THLVRole::GetCreateSQL(bool /*AIncludeDependentObjects*/, bool /*ADependentObjectsOnly*/, bool /*ARestricted*/)
{
    return TrimSQL(u"CREATE ROLE " + QuoteString(GetName(), u'"') + LiteralClause(u"DESCRIPTION", Description()) +
                   LiteralClause(u"ATTRIBUTES", Attributes()));
}

String THLVRole::GetDropSQL(bool /*AIncludeDependentObjects*/, bool /*ADependentObjectsOnly*/)
{
    return u"DROP ROLE " + QuoteString(GetName(), u'"');
}

// ---- Granted roles --------------------------------------------------------------------------------------------------

THLVRole* THLVUserRole::Role() const
{
    if (FRole == nullptr)
        if (THLVConfig* root = ConfigRootOf(this))
            FRole = static_cast<THLVRole*>(root->Roles().FindByID(FRoleID, true));
    return FRole;
}

String THLVUserRole::GetName() const
{
    THLVRole* role = Role();
    return role != nullptr ? role->GetName() : String();
}

void THLVUserRole::MetadataError(const String& AMessage, int32_t ALine, int32_t AColumn)
{
    String name;
    try {
        name = GetName();
    } catch (const EHLVException&) {
        name = IntegerToStr(FRoleID);
    }
    throw EHLVException(HLV_ERROR_METADATA,
                        FormatText(HLV_MSG_METADATA, {GetTypeName(), name, AMessage}), ALine, AColumn);
}

void THLVUserRole::SetRole(THLVRole* AValue)
{
    FRole = AValue;
    if (AValue != nullptr && AValue->ID() != FRoleID) {
        FRoleID = AValue->ID();
        SetModified(true);
    }
}

THLVUser* THLVUserRole::GrantedBy()
{
    return ResolveGrantor(this, FGrantedBy, FGrantedByName);
}

void THLVUserRole::SetGrantedBy(THLVUser* AValue)
{
    if (AssignGrantor(FGrantedBy, FGrantedByName, AValue))
        SetModified(true);
}

THLVUser* THLVUserRole::HoldingUser() const
{
    return Parent() != nullptr ? dynamic_cast<THLVUser*>(Parent()->Parent()) : nullptr;
}

void THLVUserRole::ResetDependencies()
{
    THLVConfigObject::ResetDependencies();
    FRole = nullptr;
    FGrantedBy = nullptr;
}

void THLVUserRole::Assign(const THLVConfigObject& AFromObject, bool ACopyReferences)
{
    // The base copy reads the other grant's name, which is its role's: copy the fields without it.
    if (const auto* from = dynamic_cast<const THLVUserRole*>(&AFromObject)) {
        SetPosition(from->Position());
        SetID(from->ID());
        SetDescription(from->Description());
        SetHidden(from->Hidden());
        SetReadOnly(from->ReadOnly());
        FRoleID = from->FRoleID;
        FGrantedByName = from->FGrantedByName;
        SetModified(true);
        ResetDependencies();
        return;
    }
    THLVConfigObject::Assign(AFromObject, ACopyReferences);
}

void THLVUserRole::Save(THLVMemoryStream& AStream, bool ACRCOnly)
{
    THLVConfigObject::Save(AStream, ACRCOnly);
    AStream.WriteInteger(FRoleID);
    AStream.WriteString(FGrantedByName);
}

void THLVUserRole::Load(THLVMemoryStream& AStream)
{
    THLVConfigObject::Load(AStream);
    NeedBytes(*this, AStream, 4);
    FRoleID = AStream.ReadInteger();
    FGrantedByName = ReadCountedString(*this, AStream);
    FRole = nullptr;
    FGrantedBy = nullptr;
}

void THLVUserRole::AddDependentTo(THLVConfigObject* AReferencedObject)
{
    THLVUser* user = HoldingUser();
    if (user == nullptr)
        return;
    if ((dynamic_cast<THLVRole*>(AReferencedObject) != nullptr && AReferencedObject->ID() == FRoleID) ||
        (dynamic_cast<THLVUser*>(AReferencedObject) != nullptr &&
         SameTextNoCase(AReferencedObject->GetName(), FGrantedByName)))
        AReferencedObject->AddDependency(user);
}

void THLVUserRole::RenameReference(THLVConfigObject* AReferencedObject, const String& ANewName)
{
    if (dynamic_cast<THLVUser*>(AReferencedObject) != nullptr &&
        SameTextNoCase(AReferencedObject->GetName(), FGrantedByName)) {
        FGrantedByName = ANewName;
        SetModified(true);
    }
}

void THLVUserRole::DropReference(THLVConfigObject* AReferencedObject)
{
    if (dynamic_cast<THLVUser*>(AReferencedObject) != nullptr &&
        SameTextNoCase(AReferencedObject->GetName(), FGrantedByName)) {
        FGrantedByName = SystemUserNameOf(this);
        FGrantedBy = nullptr;
        SetModified(true);
    }
}

String THLVUserRole::GetCreateSQL(bool /*AIncludeDependentObjects*/, bool /*ADependentObjectsOnly*/,
                                  bool /*ARestricted*/)
{
    return u"GRANT " + QuoteString(GetName(), u'"') + u" TO " + QuoteString(GetParentName(), u'"');
}

String THLVUserRole::GetDropSQL(bool /*AIncludeDependentObjects*/, bool /*ADependentObjectsOnly*/)
{
    return u"REVOKE " + QuoteString(GetName(), u'"') + u" FROM " + QuoteString(GetParentName(), u'"');
}

bool THLVUserRoles::NamesMatch(THLVConfigObject* AObject, THLVConfigObject* AMember) const
{
    const auto* a = dynamic_cast<THLVUserRole*>(AObject);
    const auto* b = dynamic_cast<THLVUserRole*>(AMember);
    return a != nullptr && b != nullptr && a->RoleID() == b->RoleID();
}

void THLVUserRoles::ObjectsChanged()
{
    if (THLVConfig* root = ConfigRootOf(this))
        root->RoleGrantsChanged();
}

// ---- User and role lists --------------------------------------------------------------------------------------------

void THLVUsers::CheckExists(THLVConfigObject* ANewObject)
{
    if (FCheckingExists)
        return;
    const THLVRestore<bool> guard(FCheckingExists, true);
    THLVConfigObjects::CheckExists(ANewObject);
    if (THLVConfig* root = ConfigRootOf(this))
        root->Roles().CheckExists(ANewObject);
}

void THLVUsers::ObjectsChanged()
{
    if (THLVConfig* root = ConfigRootOf(this))
        root->RefreshAuthorizations();
}

void THLVRoles::CheckExists(THLVConfigObject* ANewObject)
{
    if (FCheckingExists)
        return;
    const THLVRestore<bool> guard(FCheckingExists, true);
    THLVConfigObjects::CheckExists(ANewObject);
    if (THLVConfig* root = ConfigRootOf(this))
        root->Users().CheckExists(ANewObject);
}

void THLVRoles::ObjectsChanged()
{
    if (THLVConfig* root = ConfigRootOf(this)) {
        root->RefreshAuthorizations();
        root->RoleGrantsChanged();
    }
}

} // namespace hlv
