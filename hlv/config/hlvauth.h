// The configuration's access model: data types and collations, users and roles (one name space, salted password
// hashes, granted roles, lock space), privileges on privileged objects with default grants, effective privileges
// worked out through roles, visibility, and how grants follow the rename and drop of users and roles.
#pragma once

#include <cstdint>
#include <memory>

#include "hlv/common/hlvconfigobj.h"
#include "hlv/common/hlvstring_charset.h"
#include "hlv/sql/hlvcatalogobj.h"

namespace hlv {

class THLVConfig;
class THLVUser;
class THLVRole;

// The configuration root that owns an object, or nullptr outside a configuration.
THLVConfig* ConfigRootOf(const THLVConfigObject* AObject);

// ---- Data types and collations --------------------------------------------------------------------------------------

// One SQL data type known to the engine (the session fills the list; it is never stored).
class THLVDataType : public THLVConfigObject {
public:
    using THLVConfigObject::THLVConfigObject;
    String GetTypeName() const override { return u"data type"; }
    void AssignID() override {}
    int32_t DataType() const { return FDataType; }
    void SetDataType(int32_t AValue) { FDataType = AValue; }
    int32_t SubType() const { return FSubType; }
    void SetSubType(int32_t AValue) { FSubType = AValue; }
    // The fixed storage size in bytes; 0 for character, byte and BLOB types.
    int32_t BinarySize() const;

private:
    int32_t FDataType = 0;
    int32_t FSubType = 0;
};

class THLVDataTypes : public THLVConfigObjects {
public:
    using THLVConfigObjects::THLVConfigObjects;
    String GetTypeName() const override { return u"data type"; }
    String GetTableName() const override { return u"DataTypes"; }
    THLVDataType* GetDataType(int32_t AIndex) const { return static_cast<THLVDataType*>(Objects(AIndex)); }

protected:
    THLVConfigObject* NewObjectInstance() override { return new THLVDataType(Config()); }
};

// A collation; its ID is the locale identifier it stands for (0 for the binary collations "ANSI" and "UNI").
class THLVCollation : public THLVConfigObject {
public:
    using THLVConfigObject::THLVConfigObject;
    String GetTypeName() const override { return u"collation"; }
    void AssignID() override {}
};

// Names are not checked on Add: the caller looks a name up first.
class THLVCollations : public THLVConfigObjects {
public:
    using THLVConfigObjects::THLVConfigObjects;
    String GetTypeName() const override { return u"collation"; }
    String GetTableName() const override { return u"Collations"; }
    THLVCollation* GetCollation(int32_t AIndex) const { return static_cast<THLVCollation*>(Objects(AIndex)); }
    void CheckExists(THLVConfigObject* /*ANewObject*/) override {}

protected:
    THLVConfigObject* NewObjectInstance() override { return new THLVCollation(Config()); }
};

// ---- Authorizations -------------------------------------------------------------------------------------------------

// A user or a role. Renaming or dropping one rewrites every stored reference to it in the configuration.
class THLVAuthorization : public THLVLockableConfigObject {
public:
    using THLVLockableConfigObject::THLVLockableConfigObject;
    String GetTypeName() const override { return u"authorization"; }
    bool GetUseAttributes() const override { return true; }
    // Users and roles: the identifier rule with a full stop also allowed after the first character.
    bool IsValidName(const String& AName) const override { return IsValidFileIdentifier(AName); }
    void BuildDependencies() override;
    void RenameDependents(const String& ANewName) override;
    void DropDependents() override;
};

// The configuration's combined list of all users followed by all roles (references).
class THLVAuthorizations : public THLVConfigObjects {
public:
    explicit THLVAuthorizations(THLVConfigObject* AOwnerConfig = nullptr) : THLVConfigObjects(AOwnerConfig, false) {}
    String GetTypeName() const override { return u"authorization"; }
    String GetTableName() const override { return u"Authorizations"; }
    THLVAuthorization* GetAuthorization(int32_t AIndex) const
    {
        return static_cast<THLVAuthorization*>(Objects(AIndex));
    }
};

// ---- Privileges -----------------------------------------------------------------------------------------------------

// Privilege numbers 0..10.
constexpr int32_t HLV_PRIVILEGE_SELECT = 0;
constexpr int32_t HLV_PRIVILEGE_INSERT = 1;
constexpr int32_t HLV_PRIVILEGE_UPDATE = 2;
constexpr int32_t HLV_PRIVILEGE_DELETE = 3;
constexpr int32_t HLV_PRIVILEGE_CREATE = 4;
constexpr int32_t HLV_PRIVILEGE_ALTER = 5;
constexpr int32_t HLV_PRIVILEGE_DROP = 6;
constexpr int32_t HLV_PRIVILEGE_MAINTAIN = 7;
constexpr int32_t HLV_PRIVILEGE_BACKUP = 8;
constexpr int32_t HLV_PRIVILEGE_RESTORE = 9;
constexpr int32_t HLV_PRIVILEGE_EXECUTE = 10;

// One right on the object that holds the privilege list, granted to a user or role by a user. It has no name of its
// own: its name is the privilege's name.
class THLVPrivilege : public THLVConfigObject {
public:
    using THLVConfigObject::THLVConfigObject;
    String GetTypeName() const override { return u"privilege"; }
    bool GetNameRequired() const override { return false; }
    String GetName() const override { return GetPrivilegeName(FNumber); }

    int32_t Number() const { return FNumber; }
    void SetNumber(int32_t AValue);
    // Resolved by name among the configuration's authorizations; nullptr when none has the name.
    THLVAuthorization* GrantedTo();
    void SetGrantedTo(THLVAuthorization* AValue);
    const String& GrantedToName() const { return FGrantedToName; }
    int64_t MemorySize() const override
    {
        return THLVConfigObject::MemorySize() + 2 * static_cast<int64_t>(FGrantedToName.size() + FGrantedByName.size());
    }
    // Resolved among the users; a grantor that no longer exists reads as the system user.
    THLVUser* GrantedBy();
    void SetGrantedBy(THLVUser* AValue);
    const String& GrantedByName() const { return FGrantedByName; }
    // The object whose privilege list holds this privilege.
    THLVConfigObject* Holder() const;

    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override;
    bool Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const override;
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override;
    void Load(THLVMemoryStream& AStream) override;
    void AddDependentTo(THLVConfigObject* AReferencedObject) override;
    void RenameReference(THLVConfigObject* AReferencedObject, const String& ANewName) override;
    void DropReference(THLVConfigObject* AReferencedObject) override;

protected:
    void ResetDependencies() override;

private:
    int32_t FNumber = 0;
    THLVAuthorization* FGrantedTo = nullptr;
    String FGrantedToName;
    THLVUser* FGrantedBy = nullptr;
    String FGrantedByName;
};

// The privileges granted on one object; its modified state is the holding object's.
class THLVPrivileges : public THLVConfigObjects {
public:
    using THLVConfigObjects::THLVConfigObjects;
    String GetTypeName() const override { return u"privilege"; }
    THLVPrivilege* GetPrivilege(int32_t AIndex) const { return static_cast<THLVPrivilege*>(Objects(AIndex)); }
    bool GetModified() const override;
    void SetModified(bool AValue) override;
    // Equal number and grantee name (ignoring case).
    bool NamesMatch(THLVConfigObject* AObject, THLVConfigObject* AMember) const override;
    // As NamesMatch against every member, the new privilege's type checked once: an object's default grants add a
    // few dozen privileges one by one, and each is checked against those before it.
    void CheckExists(THLVConfigObject* ANewObject) override;

protected:
    THLVConfigObject* NewObjectInstance() override { return new THLVPrivilege(Config()); }

private:
    static bool SamePrivilege(const THLVPrivilege& ALeft, const THLVPrivilege& ARight);
};

class THLVDatabasePrivileges : public THLVPrivileges {
public:
    using THLVPrivileges::THLVPrivileges;
    String GetTableName() const override { return u"DatabasePrivileges"; }
};

class THLVStorePrivileges : public THLVPrivileges {
public:
    using THLVPrivileges::THLVPrivileges;
    String GetTableName() const override { return u"StorePrivileges"; }
};

enum THLVPrivilegedObjectState : uint8_t { posInTransaction, posInBatchUpdate, posInRepair, posUpdatingCheckSum };

// An object with an owner and privileges: databases and stores, and through the catalog's privileged objects the
// schemas, tables, views, procedures and functions.
class THLVPrivilegedConfigObject : public THLVLockableConfigObject {
public:
    // The owner is AOwnerUser, or the system user when none is given.
    explicit THLVPrivilegedConfigObject(THLVConfigObject* AOwnerConfig = nullptr, THLVUser* AOwnerUser = nullptr);
    ~THLVPrivilegedConfigObject() override;

    String GetTypeName() const override { return u"privileged object"; }
    bool GetUseAttributes() const override { return true; }

    bool DynamicCreation() const { return FDynamicCreation; }
    void SetDynamicCreation(bool AValue) { FDynamicCreation = AValue; }
    bool DynamicallyCreated() const { return FDynamicallyCreated; }
    // Resolved from OwnerName (or from the user ID of a stream older than 2.00); a missing owner becomes the system
    // user.
    THLVUser* Owner();
    void SetOwner(THLVUser* AValue);
    const String& OwnerName() const { return FOwnerName; }
    int64_t MemorySize() const override;
    int32_t MemoryCount() const override;
    int32_t OwnerID() const { return FOwnerID; }
    THLVPrivileges& Privileges() { return EnsurePrivileges(); }
    int32_t EffectivePrivileges() const { return FEffectivePrivileges; }
    uint8_t ObjectState() const { return FObjectState; }
    int32_t ManagerHandle() const { return FManagerHandle; }
    void SetManagerHandle(int32_t AValue) { FManagerHandle = AValue; }

    void RemoveOwner(THLVUser* AOwnerToRemove);
    void UpdateOwner(THLVUser* AOwnerToUpdate, const String& ANewName);
    bool FindPrivilege(THLVAuthorization* AGrantedTo, int32_t ANumber, int32_t& AIndex);
    void GrantPrivilege(THLVUser* AEffectiveUser, THLVAuthorization* AGrantTo, int32_t APrivilegeToGrant);
    // All privileges: 0..10 in the base.
    virtual void GrantAllPrivileges(THLVUser* AEffectiveUser, THLVAuthorization* AGrantTo);
    // Restricted privileges: Select, Insert, Update, Delete in the base.
    virtual void GrantRestrictedPrivileges(THLVUser* AEffectiveUser, THLVAuthorization* AGrantTo);
    void RevokePrivilege(THLVAuthorization* AWasGrantedTo, int32_t APrivilegeToRevoke);
    void RevokeAllPrivileges(THLVAuthorization* AWasGrantedTo);
    void GrantDefaultPrivileges();
    // GrantDefaultPrivileges when anything first reads or changes the privileges (a look-up, a check, a grant or
    // revoke, a save, a copy): an object private to one statement that nobody asks about never makes them. Until
    // then its validation takes the defaults as valid (they are made from the owner and the configuration's roles).
    void DeferDefaultPrivileges() { FDefaultPrivilegesDeferred = true; }
    void GrantOwnerPrivileges();
    bool CheckPrivilege(THLVUser* AEffectiveUser, int32_t APrivilegeToCheck);
    // Visible to a user who holds Select or Execute.
    bool ObjectVisible(THLVUser* AEffectiveUser);
    void CheckDynamicCreation();
    virtual void CreateDynamically() { FDynamicallyCreated = true; }
    void ClearEffectivePrivileges();

    virtual void StartTransaction() { FObjectState |= 1u << posInTransaction; }
    virtual void EndTransaction() { FObjectState &= static_cast<uint8_t>(~(1u << posInTransaction)); }
    virtual void StartBatchUpdate() { FObjectState |= 1u << posInBatchUpdate; }
    virtual void EndBatchUpdate() { FObjectState &= static_cast<uint8_t>(~(1u << posInBatchUpdate)); }
    virtual void StartRepair() { FObjectState |= 1u << posInRepair; }
    virtual void EndRepair() { FObjectState &= static_cast<uint8_t>(~(1u << posInRepair)); }
    virtual void StartUpdatingCheckSum() { FObjectState |= 1u << posUpdatingCheckSum; }
    virtual void EndUpdatingCheckSum() { FObjectState &= static_cast<uint8_t>(~(1u << posUpdatingCheckSum)); }

    void SetSystemObject(bool AValue) override;
    void SetTemporary(bool AValue) override;
    void SetTemporaryForSession(bool AValue) override;
    void Reset() override;
    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override;
    bool Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const override;
    void Validate() override;
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override;
    void Load(THLVMemoryStream& AStream) override;
    void AddDependentTo(THLVConfigObject* AReferencedObject) override;
    void RenameReference(THLVConfigObject* AReferencedObject, const String& ANewName) override;
    void DropReference(THLVConfigObject* AReferencedObject) override;

protected:
    void ResetDependencies() override;
    // Creates the privilege list (the database and store lists make theirs with their own information tables).
    virtual std::unique_ptr<THLVPrivileges> CreatePrivileges();

private:
    void UpdateEffectivePrivileges(THLVUser* AUser);
    // The list with the deferred default grants made (see DeferDefaultPrivileges).
    THLVPrivileges& EnsurePrivileges();
    // The list as it is, deferred grants still to come (for its flags).
    THLVPrivileges& PrivilegeList();

    bool FDynamicCreation = false;
    bool FDynamicallyCreated = false;
    THLVUser* FOwner = nullptr;
    int32_t FOwnerID = 0;
    String FOwnerName;
    std::unique_ptr<THLVPrivileges> FPrivileges;
    bool FDefaultPrivilegesDeferred = false;
    int32_t FEffectiveUserID = 0;
    bool FEffectivePrivilegesSet = false;
    int32_t FEffectivePrivileges = 0;
    // The configuration's role-grant generation the cache was worked out for (granting or revoking a role anywhere
    // makes every cache stale at once).
    uint64_t FEffectiveGeneration = 0;
    // The configuration root found for the object's configuration FRootOf (a row change checks privileges once a
    // row: the root is looked up again only when the object's configuration is another one).
    const THLVConfigObject* FRootOf = nullptr;
    THLVConfig* FRoot = nullptr;
    uint8_t FObjectState = 0;
    int32_t FManagerHandle = 0;
};

// A list of privileged objects whose look-ups can hide the objects a user may not see.
class THLVPrivilegedConfigObjects : public THLVConfigObjects {
public:
    using THLVConfigObjects::THLVConfigObjects;
    using THLVConfigObjects::FindByID;
    using THLVConfigObjects::FindByInternalName;
    using THLVConfigObjects::FindByName;
    using THLVConfigObjects::GetNewObject;

    // A new member with that owning user, with the list as parent and the list's flags.
    THLVPrivilegedConfigObject* GetNewObject(THLVUser* AOwnerUser);
    // A missing ID always raises 401; an object the user cannot see raises the same error when ARaiseException is
    // set, and is answered otherwise.
    THLVPrivilegedConfigObject* FindByID(int32_t ASearchID, THLVUser* AEffectiveUser, bool ARaiseException);
    THLVPrivilegedConfigObject* FindByName(const String& ASearchName, THLVUser* AEffectiveUser, bool ARaiseException);
    THLVPrivilegedConfigObject* FindByInternalName(const String& ASearchName, THLVUser* AEffectiveUser,
                                                   bool ARaiseException);

protected:
    virtual THLVConfigObject* NewObjectInstance(THLVUser* /*AOwnerUser*/) { return NewObjectInstance(); }
    using THLVConfigObjects::NewObjectInstance;

private:
    THLVPrivilegedConfigObject* CheckVisible(THLVConfigObject* AObject, THLVUser* AEffectiveUser,
                                             bool ARaiseException, const String& ASearchText);
};

// ---- Users and roles ------------------------------------------------------------------------------------------------

class THLVUserRoles;

// The stored form of a password: "$pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>" (PBKDF2-HMAC-SHA256).
String HashUserPassword(std::u16string_view APassword);
// The iterations of new password hashes, an engine-wide setting (100,000 by default; 1,000 to 10,000,000). Stored
// hashes keep the count they were made with, so a lower count weakens only the hashes made while it is in force.
// The process starts with the count of the environment variable HLV_PASSWORD_ITERATIONS when it holds a decimal
// number (the test build sets 1,000 there: each hash costs a second under the sanitizers); the servers warn at start
// while the count is below the default.
constexpr int32_t DefaultUserPasswordIterations = 100000;
constexpr int32_t MinUserPasswordIterations = 1000;
constexpr int32_t MaxUserPasswordIterations = 10000000;
int32_t UserPasswordIterations();
void SetUserPasswordIterations(int32_t AValue);
// The count that the text of HLV_PASSWORD_ITERATIONS gives: the default when the text is missing or not a decimal
// number, else the number within the limits. AExact (when given): whether the text was a number within the limits.
int32_t PasswordIterationsFromText(const char* AText, bool* AExact = nullptr);
bool IsUserPasswordHash(std::u16string_view AStored);
// Whether APassword is the one stored (hash form, or plain text from an older file), in constant time.
bool UserPasswordMatches(std::u16string_view AStored, std::u16string_view APassword);
// HashUserPassword for the password every configuration object of this process gives its built-in administrator:
// the process hashes it once per password (and iteration count), not for every session that builds a
// configuration.
String AdministratorPasswordHash(const String& APassword);

class THLVUser : public THLVAuthorization {
public:
    static constexpr int32_t DefaultMaxSessionCount = 4096;

    explicit THLVUser(THLVConfigObject* AOwnerConfig = nullptr);
    ~THLVUser() override;

    String GetTypeName() const override { return u"user"; }
    // The stored form: a salted hash, or the plain text read from an older file until the next save.
    const String& Password() const { return FPassword; }
    int64_t MemorySize() const override;
    int32_t MemoryCount() const override;
    // An empty password is error 100; the same password changes nothing; another one is hashed and stamped.
    void SetPassword(const String& AValue);
    // SetPassword with the stored form already made (AStored as HashUserPassword answers it).
    void SetPasswordHash(const String& AStored);
    bool PasswordMatches(const String& APassword) const { return UserPasswordMatches(FPassword, APassword); }
    int64_t PasswordChanged() const { return FPasswordChanged; }
    bool Disabled() const { return FDisabled; }
    void SetDisabled(bool AValue);
    int32_t LockSlot() const { return FLockSlot; }
    void SetLockSlot(int32_t AValue);
    int32_t MaxSessionCount() const { return FMaxSessionCount; }
    void SetMaxSessionCount(int32_t AValue);
    THLVUserRoles& UserRoles() { return *FUserRoles; }

    // Never the system user, never a disabled user; the password compares with case.
    bool Login(const String& ALoginPassword) const;
    bool HasBeenGrantedRole(THLVRole* ARole) const;
    void GrantRole(THLVUser* AEffectiveUser, THLVRole* ARoleToGrant);
    void RevokeRole(THLVRole* ARoleToRevoke);

    void SetSystemObject(bool AValue) override;
    void SetTemporary(bool AValue) override;
    void SetTemporaryForSession(bool AValue) override;
    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override;
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override;
    void Load(THLVMemoryStream& AStream) override;
    void Reset() override;
    void AddDependentTo(THLVConfigObject* AReferencedObject) override;
    void RenameReference(THLVConfigObject* AReferencedObject, const String& ANewName) override;
    void DropReference(THLVConfigObject* AReferencedObject) override;
    int32_t GetLockSpaceOffset(THLVLockType ALockType) const override;
    int32_t GetLockSpaceRange(THLVLockType ALockType) const override;
    int32_t GetLockIndex(THLVLockType ALockType) const override;
    String GetCreateSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly, bool ARestricted) override;
    String GetDropSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly) override;

private:
    String FPassword;
    int64_t FPasswordChanged = 0;
    bool FDisabled = false;
    int32_t FLockSlot = 0;
    int32_t FMaxSessionCount = DefaultMaxSessionCount;
    std::unique_ptr<THLVUserRoles> FUserRoles;
};

class THLVRole : public THLVAuthorization {
public:
    using THLVAuthorization::THLVAuthorization;
    String GetTypeName() const override { return u"role"; }
    String GetCreateSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly, bool ARestricted) override;
    String GetDropSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly) override;
};

// One role granted to one user; its name is the role's name.
class THLVUserRole : public THLVConfigObject {
public:
    using THLVConfigObject::THLVConfigObject;
    String GetTypeName() const override { return u"granted role"; }
    bool GetNameRequired() const override { return false; }
    // The role's name; 401 when the role no longer exists.
    String GetName() const override;
    int64_t MemorySize() const override
    {
        return THLVConfigObject::MemorySize() + 2 * static_cast<int64_t>(FGrantedByName.size());
    }

    // Resolved by RoleID among the configuration's roles (401 when missing).
    THLVRole* Role() const;
    void SetRole(THLVRole* AValue);
    int32_t RoleID() const { return FRoleID; }
    THLVUser* GrantedBy();
    void SetGrantedBy(THLVUser* AValue);
    const String& GrantedByName() const { return FGrantedByName; }

    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override;
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override;
    void Load(THLVMemoryStream& AStream) override;
    void AddDependentTo(THLVConfigObject* AReferencedObject) override;
    void RenameReference(THLVConfigObject* AReferencedObject, const String& ANewName) override;
    void DropReference(THLVConfigObject* AReferencedObject) override;
    String GetCreateSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly, bool ARestricted) override;
    String GetDropSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly) override;
    // A grant whose role is missing is named by the role's ID (so a damaged stream reports error 100).
    [[noreturn]] void MetadataError(const String& AMessage, int32_t ALine, int32_t AColumn) override;

protected:
    void ResetDependencies() override;

private:
    THLVUser* HoldingUser() const;

    mutable THLVRole* FRole = nullptr;
    int32_t FRoleID = 0;
    THLVUser* FGrantedBy = nullptr;
    String FGrantedByName;
};

class THLVUserRoles : public THLVConfigObjects {
public:
    using THLVConfigObjects::THLVConfigObjects;
    String GetTypeName() const override { return u"granted role"; }
    String GetTableName() const override { return u"UserRoles"; }
    THLVUserRole* GetUserRole(int32_t AIndex) const { return static_cast<THLVUserRole*>(Objects(AIndex)); }
    bool NamesMatch(THLVConfigObject* AObject, THLVConfigObject* AMember) const override;
    // Any change of granted roles makes every effective-privilege cache of the configuration stale.
    void ObjectsChanged() override;

protected:
    THLVConfigObject* NewObjectInstance() override { return new THLVUserRole(Config()); }
};

// Users and roles share one name space: adding to either list checks both.
class THLVUsers : public THLVConfigObjects {
public:
    static constexpr int32_t MaximumUsers = 4096;
    using THLVConfigObjects::THLVConfigObjects;
    String GetTypeName() const override { return u"user"; }
    String GetTableName() const override { return u"Users"; }
    int32_t GetMaximumCount() const override { return MaximumUsers; }
    THLVUser* GetUser(int32_t AIndex) const { return static_cast<THLVUser*>(Objects(AIndex)); }
    void CheckExists(THLVConfigObject* ANewObject) override;
    void ObjectsChanged() override;

protected:
    THLVConfigObject* NewObjectInstance() override { return new THLVUser(Config()); }

private:
    bool FCheckingExists = false;
};

class THLVRoles : public THLVConfigObjects {
public:
    using THLVConfigObjects::THLVConfigObjects;
    String GetTypeName() const override { return u"role"; }
    String GetTableName() const override { return u"Roles"; }
    THLVRole* GetRole(int32_t AIndex) const { return static_cast<THLVRole*>(Objects(AIndex)); }
    void CheckExists(THLVConfigObject* ANewObject) override;
    void ObjectsChanged() override;

protected:
    THLVConfigObject* NewObjectInstance() override { return new THLVRole(Config()); }

private:
    bool FCheckingExists = false;
};

} // namespace hlv
