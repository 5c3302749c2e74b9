// The configuration root: owns the configuration's lists, creates the built-in users, roles, databases and store,
// hands out object IDs and lock slots, tells administrators apart, lets objects read and update database catalogs
// through its events, and saves and loads the whole configuration as one stream. Its external modules are kept in
// their own list, with the text filters, word generators and migrators that use them (hlv/modules); the scheduled
// jobs in theirs (hlv/config/hlvjob.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "hlv/common/hlvdigest.h"
#include "hlv/config/hlvauth.h"
#include "hlv/config/hlvdatabase.h"

namespace hlv {

class THLVModules;
class THLVTextFilters;
class THLVWordGenerators;
class THLVMigrators;
class THLVJobs;

// The built-in Administrator's password until it is changed: a setting whose default is this text (engines that keep
// it should be warned; see AdministratorPasswordIsDefault).
constexpr const char16_t* HLVDefaultAdministratorPassword = u"ZRKMeadows";

class THLVConfig : public THLVLockableConfigObject {
public:
    using THLVObjectRemovedEvent = std::function<void(THLVConfigObject*)>;
    using THLVGetCollationNameEvent = std::function<void(int32_t, String&)>;
    using THLVCatalogEvent = std::function<void(THLVDatabaseContainer*)>;

    explicit THLVConfig(const String& AAdministratorPassword = HLVDefaultAdministratorPassword);
    ~THLVConfig() override;

    String GetTypeName() const override { return u"configuration"; }
    bool GetNameRequired() const override { return false; }
    bool GetNameValidation() const override { return false; }
    int32_t GetConfigCharacterSet() const override { return FCharacterSet; }
    Currency GetConfigVersion() const override { return FVersion; }
    bool GetModified() const override { return FModified; }
    void SetModified(bool AValue) override { FModified = AValue; }

    Currency Version() const { return FVersion; }
    void SetVersion(Currency AValue);
    int32_t CharacterSet() const { return FCharacterSet; }
    void SetCharacterSet(int32_t AValue) { FCharacterSet = AValue; }
    const String& Path() const { return FPath; }
    // With every list the root holds.
    int64_t MemorySize() const override;
    int32_t MemoryCount() const override;
    void SetPath(const String& AValue) { FPath = AValue; }
    int32_t LastID() const { return FLastID; }

    THLVDataTypes& DataTypes() { return *FDataTypes; }
    THLVCollations& Collations() { return *FCollations; }
    // The binary collation (ID 0: "ANSI (Binary)" for character set 0, "UNI" for 1), then one per locale of the
    // environment (ID the locale's, name its short name), skipping names already listed.
    void CreateCollations();
    THLVAuthorizations& Authorizations() { return *FAuthorizations; }
    THLVUsers& Users() { return *FUsers; }
    THLVRoles& Roles() { return *FRoles; }
    THLVUser* SystemUser() const { return FSystemUser; }
    THLVUser* AdminUser() const { return FAdminUser; }
    THLVRole* AdminRole() const { return FAdminRole; }
    THLVRole* PublicRole() const { return FPublicRole; }
    THLVDatabaseContainers& Databases() { return *FDatabases; }
    THLVStores& Stores() { return *FStores; }
    // The built-in databases "Configuration" and "__Cursor__Cache" and the store "__Temp_Files".
    THLVDatabaseContainer* ConfigDatabase() const { return FConfigDatabase; }
    THLVDatabaseContainer* CacheDatabase() const { return FCacheDatabase; }
    THLVStore* TemporaryStore() const { return FTemporaryStore; }
    // The external modules (CREATE MODULE).
    THLVModules& Modules() { return *FModules; }
    THLVTextFilters& TextFilters() { return *FTextFilters; }
    // The built-in "Default" (no module: the text index splits its words itself) first.
    THLVWordGenerators& WordGenerators() { return *FWordGenerators; }
    THLVMigrators& Migrators() { return *FMigrators; }
    THLVJobs& Jobs() { return *FJobs; }
    bool FixModuleLockSlot() const { return FFixModuleLockSlot; }
    void SetFixModuleLockSlot(bool AValue) { FFixModuleLockSlot = AValue; }
    bool CacheModuleLibraries() const { return FCacheModuleLibraries; }
    void SetCacheModuleLibraries(bool AValue) { FCacheModuleLibraries = AValue; }
    // The folders of the engine settings that module libraries must lie in (empty: the process's setting).
    const std::vector<String>& ModuleFolders() const { return FModuleFolders; }
    void SetModuleFolders(const std::vector<String>& AValue) { FModuleFolders = AValue; }
    // The key under which secrets kept in the configuration's stream (remote-store passwords) are encrypted: the
    // digest of the engine settings' encryption password (of the default one until the session sets it).
    const THLVDigest& SecretDigest() const { return FSecretDigest; }
    void SetSecretDigest(const THLVDigest& AValue) { FSecretDigest.Assign(AValue); }

    // LastID plus one (1 after the maximum Integer), stored; marks the root modified.
    int32_t GetNextID() override;
    // The lowest user (store) lock slot 1..4096 that no user (store) holds; error 405 when all are taken (slot 0
    // would overlap the lock ranges of other objects).
    int32_t GetNewUserLockSlot();
    int32_t GetNewStoreLockSlot();
    int32_t GetNewJobLockSlot();
    // The system user, or a user granted the Administrators role.
    bool IsAdministrator(THLVUser* AEffectiveUser) const;
    // Every user, then every role.
    void RefreshAuthorizations();
    // Whether the built-in Administrator still has the default password.
    bool AdministratorPasswordIsDefault() const;

    // The lists whose members can refer to users and roles (owners, grantees, grantors, run users); renaming or
    // dropping an authorization visits them in this order.
    virtual std::vector<THLVConfigObjects*> AuthorizationReferrers();
    // Counts every grant and revoke of a role; effective-privilege caches worked out for an older count are stale.
    uint64_t RoleGrantGeneration() const { return FRoleGrantGeneration.load(); }
    void RoleGrantsChanged() { ++FRoleGrantGeneration; }

    THLVObjectRemovedEvent OnObjectRemoved;
    // Let an object read or change a database's catalog (the session layer reads the catalog file for it).
    THLVCatalogEvent OnBeginReadCatalog;
    THLVCatalogEvent OnEndReadCatalog;
    THLVCatalogEvent OnBeginUpdateCatalog;
    THLVCatalogEvent OnCancelUpdateCatalog;
    THLVCatalogEvent OnEndUpdateCatalog;
    void DoBeginReadCatalog(THLVDatabaseContainer* ADatabase) { Fire(OnBeginReadCatalog, ADatabase); }
    void DoEndReadCatalog(THLVDatabaseContainer* ADatabase) { Fire(OnEndReadCatalog, ADatabase); }
    void DoBeginUpdateCatalog(THLVDatabaseContainer* ADatabase) { Fire(OnBeginUpdateCatalog, ADatabase); }
    void DoCancelUpdateCatalog(THLVDatabaseContainer* ADatabase) { Fire(OnCancelUpdateCatalog, ADatabase); }
    void DoEndUpdateCatalog(THLVDatabaseContainer* ADatabase) { Fire(OnEndUpdateCatalog, ADatabase); }
    THLVGetCollationNameEvent OnGetInformationCollationName;
    void ObjectRemoved(THLVConfigObject* AObject) override;
    // The collation's name from the handler; empty without one.
    String DoGetInformationCollationName(int32_t ACollation);
    String GetInformationCollationName(int32_t ACollation) override { return DoGetInformationCollationName(ACollation); }

    void Validate() override;
    void Reset() override;
    // Another root's lockable fields, Version and LastID. The lists stay this root's own (a list is never shared
    // by two roots).
    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override;
    // Version, LastID, then the stored lists; clears Modified.
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override;
    // Refuses a version above 2.05 (error 100) before reading anything else; merges the lists by ID.
    void Load(THLVMemoryStream& AStream) override;
    int32_t GetLockSpaceOffset(THLVLockType ALockType) const override;
    int32_t GetLockSpaceRange(THLVLockType ALockType) const override;
    int32_t GetLockIndex(THLVLockType ALockType) const override;

private:
    static void Fire(const THLVCatalogEvent& AEvent, THLVDatabaseContainer* ADatabase)
    {
        if (AEvent)
            AEvent(ADatabase);
    }
    // The lowest slot 1..4096 that no member of AList holds (ASlotOf answers a member's slot); 405 when none.
    static int32_t LowestFreeLockSlot(THLVConfigObjects& AList, int32_t (*ASlotOf)(THLVConfigObject*));

    int32_t FLastID = 2;
    Currency FVersion;
    int32_t FCharacterSet = 1;
    String FPath;
    bool FModified = false;
    std::atomic<uint64_t> FRoleGrantGeneration{1};
    std::unique_ptr<THLVDataTypes> FDataTypes;
    std::unique_ptr<THLVCollations> FCollations;
    std::unique_ptr<THLVAuthorizations> FAuthorizations;
    std::unique_ptr<THLVUsers> FUsers;
    std::unique_ptr<THLVRoles> FRoles;
    THLVUser* FSystemUser = nullptr;
    THLVUser* FAdminUser = nullptr;
    THLVRole* FAdminRole = nullptr;
    THLVRole* FPublicRole = nullptr;
    std::unique_ptr<THLVDatabaseContainers> FDatabases;
    std::unique_ptr<THLVStores> FStores;
    THLVDatabaseContainer* FConfigDatabase = nullptr;
    THLVDatabaseContainer* FCacheDatabase = nullptr;
    THLVStore* FTemporaryStore = nullptr;
    std::unique_ptr<THLVModules> FModules;
    std::unique_ptr<THLVTextFilters> FTextFilters;
    std::unique_ptr<THLVWordGenerators> FWordGenerators;
    std::unique_ptr<THLVMigrators> FMigrators;
    std::unique_ptr<THLVJobs> FJobs;
    bool FFixModuleLockSlot = false;
    bool FCacheModuleLibraries = false;
    std::vector<String> FModuleFolders;
    THLVDigest FSecretDigest;
};

} // namespace hlv
