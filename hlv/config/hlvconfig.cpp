// The configuration root.
#include "hlv/config/hlvconfig.h"

#include <algorithm>
#include <vector>

#include "hlv/common/hlvcommon.h"
#include "hlv/common/hlvenv.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvsettings.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/config/hlvjob.h"
#include "hlv/modules/hlvmodule.h"
#include "hlv/modules/hlvmoduleusers.h"
#include "hlv/sql/hlvtypes.h"

namespace hlv {

// Builds the root object of a configuration and keeps it consistent from creation to teardown. The
// constructor makes the lists and fills in the built-in objects; later methods hand out IDs and
// lock slots, rebuild derived lists, and save and load everything through one stream. The lists
// own their members, while pointers such as FSystemUser and FAdminRole only point into them. Users
// must exist before the databases and stores they own, and Load must read the lists in the order
// in which Save writes them.
THLVConfig::THLVConfig(const String& AAdministratorPassword) : THLVLockableConfigObject(nullptr)
{
    // The root takes ID 1 itself. FLastID starts at 2, so the first number GetNextID hands out is
    // 3.
    SetID(1);
    FDataTypes = std::make_unique<THLVDataTypes>(this);
    FCollations = std::make_unique<THLVCollations>(this);
    FAuthorizations = std::make_unique<THLVAuthorizations>(this);
    FUsers = std::make_unique<THLVUsers>(this);
    FRoles = std::make_unique<THLVRoles>(this);
    FDatabases = std::make_unique<THLVDatabaseContainers>(this);
    FStores = std::make_unique<THLVStores>(this);
    FModules = std::make_unique<THLVModules>(this);
    FTextFilters = std::make_unique<THLVTextFilters>(this);
    FWordGenerators = std::make_unique<THLVWordGenerators>(this);
    FMigrators = std::make_unique<THLVMigrators>(this);
    FJobs = std::make_unique<THLVJobs>(this);
    // The parent link is set in one pass once every list exists. A list added to the class belongs
    // here too, as well as in the destructor and both memory reports.
    for (THLVConfigObject* list :
         std::initializer_list<THLVConfigObject*>{FDataTypes.get(), FCollations.get(), FAuthorizations.get(),
                                                  FUsers.get(), FRoles.get(), FDatabases.get(), FStores.get(),
                                                  FModules.get(), FTextFilters.get(), FWordGenerators.get(),
                                                  FMigrators.get(), FJobs.get()})
        list->SetParent(this);
    // Stores look this digest up through SecretKeyOf when they are saved or loaded, so it must be
    // filled before any store is streamed.
    THLVEngineManagerSettings::ComputeDigest(FSecretDigest, HLVDefaultEncryptionPassword, HLV_CHARSET_UNICODE);

    // The built-in word generator "Default" comes first and keeps its ID, so the IDs of the objects after it match
    // those of every stored configuration.
    auto defaultWords = std::make_unique<THLVWordGenerator>(this);
    defaultWords->SetID(GetNextID());
    defaultWords->SetSystemObject(true);
    defaultWords->SetName(u"Default");
    defaultWords->SetDescription(u"Default Word Generator");
    FWordGenerators->Add(defaultWords.release());

    auto system = std::make_unique<THLVUser>(this);
    system->SetSystemObject(true);
    system->SetName(u"System");
    system->SetDescription(u"System User");
    // FUsers is still empty here, so the System user gets slot 1. The Administrator asks further
    // down, when System is already listed, and gets slot 2.
    system->SetLockSlot(GetNewUserLockSlot());
    // The pointer has to be taken before release(), which empties the unique_ptr and hands the
    // object to the list. The same two steps recur for each built-in object below that the root
    // keeps a pointer to.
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
    if (AAdministratorPassword.empty())
        admin->SetPassword(AAdministratorPassword); // the blank-password error
    admin->SetPasswordHash(AdministratorPasswordHash(AAdministratorPassword));
    admin->SetLockSlot(GetNewUserLockSlot());
    FAdminUser = admin.get();
    FUsers->Add(admin.release());
    // This grant is what IsAdministrator finds later; without it the built-in Administrator would
    // count as an ordinary user. It needs both the system user, as grantor, and the role, so it
    // comes after them.
    FAdminUser->GrantRole(FSystemUser, FAdminRole);

    auto configDatabase = std::make_unique<THLVDatabaseContainer>(this, FSystemUser);
    configDatabase->SetSystemObject(true);
    configDatabase->SetReadOnly(true);
    configDatabase->SetName(u"Configuration");
    configDatabase->SetDescription(u"Configuration Database");
    configDatabase->SetSessionIsolation(true);
    FConfigDatabase = configDatabase.get();
    FDatabases->Add(configDatabase.release());
    FConfigDatabase->GrantDefaultPrivileges();
    // Public may only read the configuration database, whereas the cursor cache below gives the
    // same role all database privileges.
    FConfigDatabase->GrantPrivilege(FSystemUser, FPublicRole, HLV_PRIVILEGE_SELECT);

    auto cacheDatabase = std::make_unique<THLVDatabaseContainer>(this, FSystemUser);
    cacheDatabase->SetSystemObject(true);
    cacheDatabase->SetName(u"__Cursor__Cache");
    cacheDatabase->SetDescription(u"Cached Cursors Database");
    cacheDatabase->SetSessionIsolation(true);
    FCacheDatabase = cacheDatabase.get();
    FDatabases->Add(cacheDatabase.release());
    FCacheDatabase->GrantDefaultPrivileges();
    FCacheDatabase->GrantAllPrivileges(FSystemUser, FPublicRole);

    auto temporaryStore = std::make_unique<THLVStore>(this, FSystemUser);
    temporaryStore->SetSystemObject(true);
    temporaryStore->SetTemporary(true);
    temporaryStore->SetName(u"__Temp_Files");
    temporaryStore->SetDescription(u"Temporary Files Store");
    FTemporaryStore = temporaryStore.get();
    FStores->Add(temporaryStore.release());
    FTemporaryStore->GrantDefaultPrivileges();
    // The steps above mark the root modified, GetNextID among them. Clearing the flag last lets a
    // newly built configuration start as unchanged.
    FModified = false;
}

THLVConfig::~THLVConfig()
{
    // Nothing may resolve through the lists while they go.
    FSystemUser = nullptr;
    FAdminUser = nullptr;
    FAdminRole = nullptr;
    FPublicRole = nullptr;
    FConfigDatabase = nullptr;
    FCacheDatabase = nullptr;
    FTemporaryStore = nullptr;
    // The lists go in the exact reverse of their creation, so databases and stores, which were
    // built with an owning user, go before the users. reset() sets the pointer to null before it
    // deletes the list, so methods that test for null, such as RefreshAuthorizations, can still be
    // called meanwhile.
    FJobs.reset();
    FMigrators.reset();
    FWordGenerators.reset();
    FTextFilters.reset();
    FModules.reset();
    FStores.reset();
    FDatabases.reset();
    FRoles.reset();
    FUsers.reset();
    FAuthorizations.reset();
    FCollations.reset();
    FDataTypes.reset();
}

// Setting the version already held leaves FModified as it was.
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
    // FLastID is part of the saved stream, so handing out a number is a change in itself, even if
    // the caller never uses the ID.
    FModified = true;
    return id;
}

// Marks the slots in use in one pass over the list, then takes the first unmarked one. With slots
// 1, 2 and 4 held the answer is 3, so a gap left by a dropped object is filled before higher
// numbers are used.
int32_t THLVConfig::LowestFreeLockSlot(THLVConfigObjects& AList, int32_t (*ASlotOf)(THLVConfigObject*))
{
    constexpr int32_t slots = 4096;
    // One entry more than there are slots, so that a slot number can serve as the index directly;
    // entry 0 stays unused.
    std::vector<bool> used(slots + 1, false);
    for (int32_t i = 0; i < AList.Count(); ++i) {
        const int32_t slot = ASlotOf(AList.Objects(i));
        // A member with slot 0 or a slot beyond 4096 is passed over, since it would otherwise
        // index outside the intended entries.
        if (slot > 0 && slot <= slots)
            used[static_cast<size_t>(slot)] = true;
    }
    for (int32_t slot = 1; slot <= slots; ++slot)
        if (!used[static_cast<size_t>(slot)])
            return slot;
    // No return follows, so the method relies on RaiseError not coming back.
    RaiseError(HLV_ERROR_MAXIMUM, HLV_MSG_MAXIMUM, {AList.GetTypeName(), IntegerToStr(slots)});
}

// Nothing is reserved here: a slot counts as taken only once a user holding it is in FUsers. Two
// calls without an Add between them return the same number.
int32_t THLVConfig::GetNewUserLockSlot()
{
    return LowestFreeLockSlot(*FUsers, [](THLVConfigObject* AObject) { return static_cast<THLVUser*>(AObject)->LockSlot(); });
}

// The slot chosen here decides where the store's locks lie, since THLVStore::GetLockSpaceOffset
// multiplies it by 4096.
int32_t THLVConfig::GetNewStoreLockSlot()
{
    return LowestFreeLockSlot(*FStores,
                              [](THLVConfigObject* AObject) { return static_cast<THLVStore*>(AObject)->LockSlot(); });
}

int32_t THLVConfig::GetNewJobLockSlot()
{
    return LowestFreeLockSlot(*FJobs, [](THLVConfigObject* AObject) { return static_cast<THLVJob*>(AObject)->LockSlot(); });
}

// The system user is recognised by identity because the constructor grants it no role. A null user
// is not an administrator.
bool THLVConfig::IsAdministrator(THLVUser* AEffectiveUser) const
{
    return AEffectiveUser != nullptr &&
           (AEffectiveUser == FSystemUser || AEffectiveUser->HasBeenGrantedRole(FAdminRole));
}

// Rebuilds the list from nothing, so calling it again does not list anyone twice. The pointers
// added are those FUsers and FRoles hold, not copies. The null tests cover calls made while the
// lists are being torn down.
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

std::vector<THLVConfigObjects*> THLVConfig::AuthorizationReferrers()
{
    // The root keeps ownership of these lists; the caller may walk them but must not delete them.
    return {FUsers.get(), FRoles.get(), FDatabases.get(), FStores.get(), FJobs.get()};
}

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

// The root's own fields come first, then the lists, in the same order as in Reset.
void THLVConfig::Validate()
{
    THLVLockableConfigObject::Validate();
    FUsers->Validate();
    FRoles->Validate();
    FDatabases->Validate();
    FStores->Validate();
    FModules->Validate();
    FJobs->Validate();
}

void THLVConfig::Reset()
{
    THLVLockableConfigObject::Reset();
    FUsers->Reset();
    FRoles->Reset();
    FDatabases->Reset();
    FStores->Reset();
    FModules->Reset();
    FJobs->Reset();
}

void THLVConfig::Assign(const THLVConfigObject& AFromObject, bool ACopyReferences)
{
    THLVLockableConfigObject::Assign(AFromObject, ACopyReferences);
    const auto* from = dynamic_cast<const THLVConfig*>(&AFromObject);
    // A source of another type has only its base fields taken over and leaves FModified untouched
    // at this level.
    if (from == nullptr)
        return;
    FVersion = from->FVersion;
    FLastID = from->FLastID;
    FModified = true;
}

// The root writes no marker between lists, so their order is the format: changing it here without
// changing Load makes every later list start at the wrong place. FPath and FCharacterSet are not
// part of the stream.
void THLVConfig::Save(THLVMemoryStream& AStream, bool ACRCOnly)
{
    AStream.WriteCurrency(FVersion);
    AStream.WriteInteger(FLastID);
    FTextFilters->Save(AStream, ACRCOnly);
    // The built-in word generator is a system object: not stored.
    FWordGenerators->Save(AStream, ACRCOnly);
    FMigrators->Save(AStream, ACRCOnly);
    FUsers->Save(AStream, ACRCOnly);
    FRoles->Save(AStream, ACRCOnly);
    FDatabases->Save(AStream, ACRCOnly);
    FJobs->Save(AStream, ACRCOnly);
    FStores->Save(AStream, ACRCOnly);
    FModules->Save(AStream, ACRCOnly);
    FModified = false;
}

void THLVConfig::Load(THLVMemoryStream& AStream)
{
    // The version takes 8 bytes and the last ID 4, which makes 12. The test comes first so that a
    // stream that is too short fails with a clear error.
    if (AStream.Available() < 12)
        MetadataError(u"The object stream ends before the object", 0, 0);
    FVersion = AStream.ReadCurrency();
    // FVersion must be set and checked before any list is read, because it decides which lists
    // follow and objects ask for it while loading, as THLVDatabaseContainer::Load does.
    CheckVersion(FVersion);
    FLastID = AStream.ReadInteger();
    FTextFilters->Load(AStream);
    FWordGenerators->Load(AStream);
    // Scaled counts ten-thousandths, so 10200 is 1.02, and a stream of exactly that version has no
    // migrators. Stores follow from 2.00 and modules from 2.04: a 2.03 stream (20300) therefore
    // has migrators and stores but no modules.
    if (FVersion.Scaled > 10200)
        FMigrators->Load(AStream);
    FUsers->Load(AStream);
    FRoles->Load(AStream);
    FDatabases->Load(AStream);
    FJobs->Load(AStream);
    if (FVersion.Scaled >= 20000)
        FStores->Load(AStream);
    if (FVersion.Scaled >= 20400)
        FModules->Load(AStream);
    // Stored grants may name roles that were merged into other objects: caches are worked out again.
    RoleGrantsChanged();
    // Loading can set the flag on the way, but the contents now come from the stream and count as
    // unchanged.
    FModified = false;
}

// Read and write locks share the places 4097 to 8192, and the transaction lock has the single
// place 4096 just below, so the two never overlap. Offset, range and index describe the same lock
// types and must be changed together.
int32_t THLVConfig::GetLockSpaceOffset(THLVLockType ALockType) const
{
    if (ALockType == ltRead || ALockType == ltWrite)
        return 4097;
    return ALockType == ltTransaction ? 4096 : 0;
}

// A range of 0 goes with the index -1 below: the root has no lock space for the other types.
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

// ---- Memory report ---------------------------------------------------------------------------------------------------

int64_t THLVConfig::MemorySize() const
{
    // Characters of the path take two bytes each, so a path of 10 characters adds 20.
    int64_t result = THLVLockableConfigObject::MemorySize() + 2 * static_cast<int64_t>(FPath.size());
    for (const THLVConfigObjects* list : std::initializer_list<const THLVConfigObjects*>{
             FUsers.get(), FRoles.get(), FDataTypes.get(), FCollations.get(), FAuthorizations.get(), FDatabases.get(),
             FStores.get(), FModules.get(), FTextFilters.get(), FWordGenerators.get(), FMigrators.get(), FJobs.get()})
        if (list != nullptr)
            result += list->MemorySize();
    return result;
}

int32_t THLVConfig::MemoryCount() const
{
    int32_t result = THLVLockableConfigObject::MemoryCount();
    // The same lists as in MemorySize, so that size and count describe the same objects.
    for (const THLVConfigObjects* list : std::initializer_list<const THLVConfigObjects*>{
             FUsers.get(), FRoles.get(), FDataTypes.get(), FCollations.get(), FAuthorizations.get(), FDatabases.get(),
             FStores.get(), FModules.get(), FTextFilters.get(), FWordGenerators.get(), FMigrators.get(), FJobs.get()})
        if (list != nullptr)
            result += list->MemoryCount();
    return result;
}

namespace {

// Holds plain values and no link to a configuration, which lets one shared list serve every root.
struct TCollationEntry {
    int32_t ID;
    String Name;
    String Description;
};

// The engine's collations in order, each name once (the first of names equal but for case). The locale list never
// changes while the process runs, so the list is worked out once for each kind of character set, not again for
// every session (it is a quadratic search over some hundreds of names).
const std::vector<TCollationEntry>& CollationEntries(bool AAnsi)
{
    const auto build = [](bool AAnsiSet) {
        std::vector<TCollationEntry> entries;
        // The first entry with a name wins. As the binary collation goes in before the locales, a
        // locale of the same name cannot displace it.
        const auto add = [&](int32_t AID, const String& AName, const String& ADescription) {
            for (const TCollationEntry& entry : entries)
                if (SameTextNoCase(entry.Name, AName))
                    return;
            entries.push_back({AID, AName, ADescription});
        };
        if (AAnsiSet)
            add(0, u"ANSI", u"ANSI (Binary)");
        else
            add(0, u"UNI", u"Unicode (Binary)");
        const THLVEnvironment& environment = THLVEnvironment::Instance();
        for (int32_t i = 0; i < environment.NumLocales(); ++i)
            add(environment.Locales(i).ID(), environment.Locales(i).ShortName(), environment.Locales(i).Name());
        return entries;
    };
    // Both lists are built on the first call, whichever is asked for, and C++ makes this
    // initialisation happen once even when threads arrive together. The returned reference stays
    // valid until the process's statics are destroyed.
    static const std::vector<TCollationEntry> ansi = build(true);
    static const std::vector<TCollationEntry> unicode = build(false);
    return AAnsi ? ansi : unicode;
}

} // namespace

void THLVConfig::CreateCollations()
{
    // The list is the engine's, never stored: filling it changes nothing of the configuration.
    const bool modified = FModified;
    THLVCollations& collations = *FCollations;
    // Clearing first means that a call after SetCharacterSet replaces the list instead of adding
    // to it. Character set 0 selects the ANSI list, any other value the Unicode one.
    collations.Clear();
    for (const TCollationEntry& entry : CollationEntries(FCharacterSet == 0)) {
        auto* collation = static_cast<THLVCollation*>(collations.GetNewObject());
        collation->SetID(entry.ID);
        collation->SetName(entry.Name);
        collation->SetDescription(entry.Description);
        collation->SetSystemObject(true);
        collations.Add(collation);
    }
    // The old value is put back rather than false, so a change still waiting to be saved stays
    // marked.
    FModified = modified;
}

} // namespace hlv
