// SEAM, to be replaced by the configuration's database definitions and catalogs (the issue "indexes, constraints,
// tables, schemas, catalogs and the configuration root"): what the local session and the local database manager
// need of a database definition and of its catalog's default schema. The configuration's database class takes the
// place of THLVDatabaseDefinition (deriving from it, or the uses renamed to it), and the session's
// FindDatabaseDefinition then looks in the configuration's databases instead of asking a subclass.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hlv/catalog/hlvtable.h"
#include "hlv/config/hlvauth.h"

namespace hlv {

class THLVDatabaseDefinition : public THLVPrivilegedConfigObject {
public:
    using THLVPrivilegedConfigObject::THLVPrivilegedConfigObject;

    String GetTypeName() const override { return u"database"; }

    // Relative paths are taken relative to the configuration path.
    const String& Path() const { return FPath; }
    void SetPath(const String& AValue) { FPath = AValue; }
    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool AValue) { FInMemory = AValue; }
    bool SessionIsolation() const { return FSessionIsolation; }
    void SetSessionIsolation(bool AValue) { FSessionIsolation = AValue; }
    bool EncryptedCatalog() const { return FEncryptedCatalog; }
    void SetEncryptedCatalog(bool AValue) { FEncryptedCatalog = AValue; }
    // The handle of the session's manager of this database (0: none).
    int32_t ManagerHandle() const { return FManagerHandle; }
    void SetManagerHandle(int32_t AValue) { FManagerHandle = AValue; }
    // The catalog of the manager that has the database open (not owned).
    THLVLockableConfigObject* Catalog() const { return FCatalog; }
    void SetCatalog(THLVLockableConfigObject* AValue) { FCatalog = AValue; }

    // A new, empty catalog root for this database (its manager owns it).
    virtual std::unique_ptr<THLVLockableConfigObject> CreateCatalog() = 0;
    // The base tables of the catalog's default schema, in their order.
    virtual std::vector<THLVBaseTable*> DefaultSchemaTables() = 0;
    // A table of the default schema by name (without case) as AUser sees it; nullptr when there is none.
    virtual THLVBaseTable* FindTable(const String& ATableName, THLVUser* AUser);
    // A new table of the default schema, owned by AOwner, not yet in the schema.
    virtual std::unique_ptr<THLVBaseTable> NewTable(THLVUser* AOwner);
    // Puts a new table into the default schema / takes one out (the caller then owns it).
    virtual void AddTable(std::unique_ptr<THLVBaseTable> ATable) = 0;
    virtual std::unique_ptr<THLVBaseTable> RemoveTable(THLVBaseTable* ATable) = 0;
    // The check sum of a table's definition, stored in its files.
    virtual uint32_t ComputeCheckSum(THLVBaseTable* ATable);
    // The table's lock slot (transactions lock their tables in this order); here its place in the schema from 1.
    virtual int32_t TableLockSlot(THLVBaseTable* ATable);

    // Its locks in the database lock file: shared and exclusive opens, and reads and writes, take one byte of the
    // session's slot in a space of 4096 (or all of it); a transaction over the whole database one byte of its own.
    int32_t GetLockSpaceOffset(THLVLockType ALockType) const override;
    int32_t GetLockSpaceRange(THLVLockType ALockType) const override;
    int32_t GetLockIndex(THLVLockType ALockType) const override;

private:
    String FPath;
    bool FInMemory = false;
    bool FSessionIsolation = false;
    bool FEncryptedCatalog = false;
    int32_t FManagerHandle = 0;
    THLVLockableConfigObject* FCatalog = nullptr;
};

} // namespace hlv
