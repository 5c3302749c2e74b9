// Databases and stores of a configuration: where a database's catalog and table files lie and its catalog while it
// is read, and the named places (local folders or stores of remote engine servers) for backups, updates and other
// files, with their lock spaces, stream forms and CREATE and DROP text.
#pragma once

#include <cstdint>

#include "hlv/common/hlvdigest.h"
#include "hlv/config/hlvauth.h"

namespace hlv {

class THLVCatalog;
class THLVSchema;

class THLVDatabaseContainer : public THLVPrivilegedConfigObject {
public:
    explicit THLVDatabaseContainer(THLVConfigObject* AOwnerConfig = nullptr, THLVUser* AOwnerUser = nullptr);

    String GetTypeName() const override { return u"database"; }
    // Messages about a database never name the configuration.
    String GetParentName() const override { return {}; }
    String GetParentTypeName() const override { return {}; }

    const String& Path() const { return FPath; }
    void SetPath(const String& AValue);
    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool AValue);
    bool EncryptedCatalog() const { return FEncryptedCatalog; }
    void SetEncryptedCatalog(bool AValue);
    int32_t DefaultCollation() const { return FDefaultCollation; }
    void SetDefaultCollation(int32_t AValue);
    int32_t MaxSessionCount() const { return FMaxSessionCount; }
    void SetMaxSessionCount(int32_t AValue);
    // The database's catalog while the session layer has it read; not owned.
    THLVCatalog* Catalog() const { return FCatalog; }
    void SetCatalog(THLVCatalog* AValue) { FCatalog = AValue; }
    bool SessionIsolation() const { return FSessionIsolation; }
    void SetSessionIsolation(bool AValue) { FSessionIsolation = AValue; }

    // Error 100 "The catalog was not read properly".
    [[noreturn]] virtual void CatalogNotReadError();

    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override;
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override;
    void Load(THLVMemoryStream& AStream) override;
    // The database's locks extend to its catalog's default schema.
    void Lock(THLVLockType ALockType) override;
    void Unlock(THLVLockType ALockType) override;
    void IncTransactionLockCount() override;
    void DecTransactionLockCount() override;
    void StartTransaction() override;
    void EndTransaction() override;
    int32_t GetLockSpaceOffset(THLVLockType ALockType) const override;
    int32_t GetLockSpaceRange(THLVLockType ALockType) const override;
    int32_t GetLockIndex(THLVLockType ALockType) const override;
    void GrantAllPrivileges(THLVUser* AEffectiveUser, THLVAuthorization* AGrantTo) override;
    void GrantRestrictedPrivileges(THLVUser* AEffectiveUser, THLVAuthorization* AGrantTo) override;
    // Owner and grant broadcasts reach the tables, views and routines of the catalog (read or updated through the
    // configuration's catalog events).
    void AddDependentTo(THLVConfigObject* AReferencedObject) override;
    void RenameReference(THLVConfigObject* AReferencedObject, const String& ANewName) override;
    void DropReference(THLVConfigObject* AReferencedObject) override;
    String GetCreateSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly, bool ARestricted) override;
    String GetDropSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly) override;

protected:
    std::unique_ptr<THLVPrivileges> CreatePrivileges() override;

private:
    THLVSchema* DefaultSchema() const;

    String FPath;
    bool FInMemory = false;
    bool FEncryptedCatalog = false;
    int32_t FDefaultCollation = 0;
    int32_t FMaxSessionCount = 4096;
    THLVCatalog* FCatalog = nullptr;
    bool FSessionIsolation = false;
};

class THLVStore : public THLVPrivilegedConfigObject {
public:
    static constexpr int32_t DefaultPort = 12010;

    explicit THLVStore(THLVConfigObject* AOwnerConfig = nullptr, THLVUser* AOwnerUser = nullptr);

    String GetTypeName() const override { return u"store"; }

    // 1 local folder, 2 remote store.
    int32_t StoreType() const { return FStoreType; }
    void SetStoreType(int32_t AValue);
    const String& Path() const { return FPath; }
    void SetPath(const String& AValue);
    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool AValue);
    bool SessionIsolation() const { return FSessionIsolation; }
    void SetSessionIsolation(bool AValue) { FSessionIsolation = AValue; }
    // The remote connection's settings; a new text that differs only in letter case is not stored (the
    // passwords compare with case).
    const String& Address() const { return FAddress; }
    void SetAddress(const String& AValue);
    const String& HostName() const { return FHostName; }
    void SetHostName(const String& AValue);
    int32_t Port() const { return FPort; }
    void SetPort(int32_t AValue);
    const String& Service() const { return FService; }
    void SetService(const String& AValue);
    const String& Signature() const { return FSignature; }
    void SetSignature(const String& AValue);
    bool Encrypted() const { return FEncrypted; }
    void SetEncrypted(bool AValue);
    const String& EncryptionPassword() const { return FEncryptionPassword; }
    void SetEncryptionPassword(const String& AValue);
    int32_t Compression() const { return FCompression; }
    void SetCompression(int32_t AValue);
    int32_t Timeout() const { return FTimeout; }
    void SetTimeout(int32_t AValue);
    bool Ping() const { return FPing; }
    void SetPing(bool AValue);
    int32_t PingInterval() const { return FPingInterval; }
    void SetPingInterval(int32_t AValue);
    const String& UserName() const { return FUserName; }
    void SetUserName(const String& AValue);
    const String& Password() const { return FPassword; }
    void SetPassword(const String& AValue);
    const String& RemoteStore() const { return FRemoteStore; }
    void SetRemoteStore(const String& AValue);
    int32_t LockSlot() const { return FLockSlot; }
    void SetLockSlot(int32_t AValue);

    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override;
    // The remote password and the connection's encryption password are written encrypted with the
    // configuration's secret key; plain ones of older files are read as they are.
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override;
    void Load(THLVMemoryStream& AStream) override;
    int32_t GetLockSpaceOffset(THLVLockType ALockType) const override;
    int32_t GetLockSpaceRange(THLVLockType ALockType) const override;
    int32_t GetLockIndex(THLVLockType ALockType) const override;
    void GrantAllPrivileges(THLVUser* AEffectiveUser, THLVAuthorization* AGrantTo) override;
    void GrantRestrictedPrivileges(THLVUser* AEffectiveUser, THLVAuthorization* AGrantTo) override;
    // Passwords show as '<Password>'; the restricted form empties paths, addresses and names too.
    String GetCreateSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly, bool ARestricted) override;
    String GetDropSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly) override;

protected:
    std::unique_ptr<THLVPrivileges> CreatePrivileges() override;

private:
    int32_t FStoreType = 0;
    String FPath;
    bool FInMemory = false;
    bool FSessionIsolation = false;
    String FAddress;
    String FHostName;
    int32_t FPort = DefaultPort;
    String FService;
    String FSignature;
    bool FEncrypted = false;
    String FEncryptionPassword;
    int32_t FCompression = 6;
    int32_t FTimeout = 180;
    bool FPing = true;
    int32_t FPingInterval = 30;
    String FUserName;
    String FPassword;
    String FRemoteStore;
    int32_t FLockSlot = 0;
};

class THLVDatabaseContainers : public THLVPrivilegedConfigObjects {
public:
    static constexpr int32_t MaximumCount = 4096;
    using THLVPrivilegedConfigObjects::THLVPrivilegedConfigObjects;
    String GetTypeName() const override { return u"database"; }
    String GetTableName() const override { return u"Databases"; }
    String GetParentName() const override { return {}; }
    String GetParentTypeName() const override { return {}; }
    int32_t GetMaximumCount() const override { return MaximumCount; }
    THLVDatabaseContainer* GetDatabase(int32_t AIndex) const
    {
        return static_cast<THLVDatabaseContainer*>(Objects(AIndex));
    }

protected:
    THLVConfigObject* NewObjectInstance() override { return new THLVDatabaseContainer(Config()); }
    THLVConfigObject* NewObjectInstance(THLVUser* AOwnerUser) override
    {
        return new THLVDatabaseContainer(Config(), AOwnerUser);
    }
};

class THLVStores : public THLVPrivilegedConfigObjects {
public:
    static constexpr int32_t MaximumCount = 4096;
    using THLVPrivilegedConfigObjects::THLVPrivilegedConfigObjects;
    String GetTypeName() const override { return u"store"; }
    String GetTableName() const override { return u"Stores"; }
    int32_t GetMaximumCount() const override { return MaximumCount; }
    THLVStore* GetStore(int32_t AIndex) const { return static_cast<THLVStore*>(Objects(AIndex)); }

protected:
    THLVConfigObject* NewObjectInstance() override { return new THLVStore(Config()); }
    THLVConfigObject* NewObjectInstance(THLVUser* AOwnerUser) override { return new THLVStore(Config(), AOwnerUser); }
};

// The definition of the "Files" information table of a store.
class THLVStoreFiles : public THLVPrivilegedConfigObjects {
public:
    using THLVPrivilegedConfigObjects::THLVPrivilegedConfigObjects;
    String GetTableName() const override { return u"Files"; }
};

// A secret kept in an object stream: Blowfish-CBC under AKey behind a random first block, written as a marked hex
// text; a text without the mark (an older file) is taken as it is.
String EncryptStreamSecret(const String& APlain, const THLVDigest& AKey);
String DecryptStreamSecret(const String& AStored, const THLVDigest& AKey);

} // namespace hlv
