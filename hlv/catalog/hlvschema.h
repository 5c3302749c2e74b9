// Schemas of a catalog and the table collections they hold: tables, temporary tables and maintenance copies, the
// combined list of tables and views, reference lists of tables (batch, transaction, constraint tables), the views,
// procedures and functions lists, and the selection and difference used to compare two schemas.
#pragma once

#include <cstdint>
#include <memory>

#include "hlv/catalog/hlvtable.h"
#include "hlv/catalog/hlvview.h"
#include "hlv/config/hlvprivcatobj.h"

namespace hlv {

class THLVSchema;

// The tables of a schema (owning).
class THLVBaseTables : public THLVPrivilegedCatalogObjects {
public:
    using THLVPrivilegedCatalogObjects::THLVPrivilegedCatalogObjects;
    String GetTypeName() const override { return u"table"; }
    String GetTableName() const override { return u"Tables"; }
    THLVBaseTable* GetTable(int32_t AIndex) const { return static_cast<THLVBaseTable*>(Objects(AIndex)); }
    THLVSchema* Schema() const;
    // Also no temporary table, view or temporary view of the schema may have the name.
    void CheckExists(THLVConfigObject* ANewObject) override;
    void ObjectsChanged() override;
    // Every published table gets a new GUID (a restored database).
    void ResetPublishIDs();

protected:
    THLVConfigObject* NewObjectInstance() override;
    THLVConfigObject* NewObjectInstance(THLVUser* AOwnerUser) override;

private:
    bool FCheckingDuplicates = false;
};

// Temporary tables and maintenance copies of a schema (owning; never marks the catalog modified).
class THLVTemporaryTables : public THLVBaseTables {
public:
    using THLVBaseTables::THLVBaseTables;
    String GetTypeName() const override { return u"temporary table"; }
    String GetTableName() const override { return u"TemporaryTables"; }
    void SetModified(bool /*AValue*/) override {}
    // A maintenance copy is not checked; other names must be free among tables, views and temporary views too.
    void CheckExists(THLVConfigObject* ANewObject) override;
    // Every change of the member list (and a rename of a member, which the renaming code reports here) draws a new
    // stamp from a counter shared by all lists: whoever looked at the members under a stamp knows them unchanged
    // while the list shows the same stamp.
    void ObjectsChanged() override { FStamp = NewStamp(); }
    uint64_t Stamp() const { return FStamp; }

private:
    static uint64_t NewStamp();
    uint64_t FStamp = NewStamp();
};

// References to tables: batch and transaction tables, a table's constraint tables.
class THLVReferencedTables : public THLVBaseTables {
public:
    explicit THLVReferencedTables(THLVConfigObject* AOwnerConfig = nullptr, THLVConfigObject* AOwnerCatalog = nullptr);
    String GetTypeName() const override { return u"referenced table"; }
    void SetModified(bool /*AValue*/) override {}
    void ObjectsChanged() override {}
    void CheckExists(THLVConfigObject* /*ANewObject*/) override {}
    void SortByLockSlot();
    void SortByID();
    // Batch order: time stamps first; with equal stamps a table that depends on another comes after it.
    void SortByTimeStamp();
    // After sorting: drops each entry whose ID equals the one before it.
    void RemoveDuplicates();
};

// A schema's tables, then its views (not owning; rebuilt by the schema).
class THLVVirtualTables : public THLVPrivilegedCatalogObjects {
public:
    static constexpr int32_t MaximumCount = 4096;
    explicit THLVVirtualTables(THLVConfigObject* AOwnerConfig = nullptr, THLVConfigObject* AOwnerCatalog = nullptr);
    String GetTypeName() const override { return u"table or view"; }
    int32_t GetMaximumCount() const override { return MaximumCount; }
    void SetModified(bool /*AValue*/) override {}
    THLVVirtualTable* GetVirtualTable(int32_t AIndex) const
    {
        return static_cast<THLVVirtualTable*>(Objects(AIndex));
    }
    void SortByLockSlot();
};

// The views, temporary views, procedures and functions of a schema. Procedures and functions are THLVRoutineList
// (hlvroutine.h); a view list stays empty until views are defined, and a stored one that holds any is refused.
class THLVSchemaObjectList : public THLVPrivilegedCatalogObjects {
public:
    THLVSchemaObjectList(THLVConfigObject* AOwnerConfig, THLVConfigObject* AOwnerCatalog, const String& ATypeName,
                         const String& ATableName, bool AOwnsObjects = true)
        : THLVPrivilegedCatalogObjects(AOwnerConfig, AOwnerCatalog, AOwnsObjects), FTypeName(ATypeName),
          FTableName(ATableName)
    {
    }
    String GetTypeName() const override { return FTypeName; }
    String GetTableName() const override { return FTableName; }

private:
    String FTypeName;
    String FTableName;
};

// The non-hidden tables, views, functions and procedures of a schema, for a difference.
class THLVSchemaObjects : public THLVSelectedConfigObjects {
public:
    THLVSchemaObjects(THLVConfigObject* AOwnerConfig, THLVSchema* AOwnerSchema)
        : THLVSelectedConfigObjects(AOwnerConfig), FSchema(AOwnerSchema)
    {
    }
    String GetTableName() const override { return u"SchemaObjects"; }
    THLVConfigObject* CreateDifferenceObject(THLVConfigObject* AObject) override;

protected:
    void CollectObjects() override;

private:
    THLVSchema* FSchema;
};

class THLVSchemaDifference : public THLVConfigObjectsDifference {
public:
    using THLVConfigObjectsDifference::THLVConfigObjectsDifference;
    String GetTableName() const override { return u"SchemaDifference"; }
};

class THLVSchema : public THLVPrivilegedCatalogObject {
public:
    explicit THLVSchema(THLVConfigObject* AOwnerConfig = nullptr, THLVUser* AOwnerUser = nullptr,
                        THLVConfigObject* AOwnerCatalog = nullptr);
    ~THLVSchema() override;

    String GetTypeName() const override { return u"schema"; }

    THLVVirtualTables& VirtualTables() { return *FVirtualTables; }
    THLVBaseTables& Tables() { return *FTables; }
    THLVTemporaryTables& TemporaryTables() { return *FTemporaryTables; }
    THLVReferencedTables& BatchTables() { return *FBatchTables; }
    THLVReferencedTables& TransactionTables() { return *FTransactionTables; }
    THLVViews& Views() { return *FViews; }
    THLVSchemaObjectList& TemporaryViews() { return *FTemporaryViews; }
    THLVSchemaObjectList& Routines() { return *FRoutines; }
    THLVSchemaObjectList& Procedures() { return *FProcedures; }
    THLVSchemaObjectList& Functions() { return *FFunctions; }
    THLVSchemaObjects& SchemaObjects() { return *FSchemaObjects; }
    THLVSchemaDifference& SchemaDifference() { return *FSchemaDifference; }

    // Tables, then views; error 405 when the two together reach 4096.
    void RefreshVirtualTables();
    // Functions, then procedures.
    void RefreshRoutines();

    void SetSystemObject(bool AValue) override;
    void SetTemporary(bool AValue) override;
    void SetTemporaryForSession(bool AValue) override;
    void Reset() override;
    void Validate() override;
    void Decompile() override;
    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override;
    bool Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const override;
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override;
    void Load(THLVMemoryStream& AStream) override;
    // Write and transaction locks extend to the transaction tables (after the schema when locking, before it
    // when unlocking).
    void Lock(THLVLockType ALockType) override;
    void Unlock(THLVLockType ALockType) override;
    void IncTransactionLockCount() override;
    void DecTransactionLockCount() override;
    void StartTransaction() override;
    void EndTransaction() override;

protected:
    void ResetDependencies() override;

private:
    std::unique_ptr<THLVVirtualTables> FVirtualTables;
    std::unique_ptr<THLVBaseTables> FTables;
    std::unique_ptr<THLVTemporaryTables> FTemporaryTables;
    std::unique_ptr<THLVReferencedTables> FBatchTables;
    std::unique_ptr<THLVReferencedTables> FTransactionTables;
    std::unique_ptr<THLVViews> FViews;
    std::unique_ptr<THLVSchemaObjectList> FTemporaryViews;
    std::unique_ptr<THLVSchemaObjectList> FRoutines;
    std::unique_ptr<THLVSchemaObjectList> FProcedures;
    std::unique_ptr<THLVSchemaObjectList> FFunctions;
    std::unique_ptr<THLVSchemaObjects> FSchemaObjects;
    std::unique_ptr<THLVSchemaDifference> FSchemaDifference;
};

class THLVSchemas : public THLVPrivilegedCatalogObjects {
public:
    using THLVPrivilegedCatalogObjects::THLVPrivilegedCatalogObjects;
    String GetTypeName() const override { return u"schema"; }
    String GetTableName() const override { return u"Schema"; }
    THLVSchema* GetSchema(int32_t AIndex) const { return static_cast<THLVSchema*>(Objects(AIndex)); }

protected:
    THLVConfigObject* NewObjectInstance() override;
    THLVConfigObject* NewObjectInstance(THLVUser* AOwnerUser) override;
};

} // namespace hlv
