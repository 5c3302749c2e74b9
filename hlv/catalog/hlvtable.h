// Tables of a catalog: the common part of tables and views (columns, indexes, triggers, lock slot and lock space,
// maintenance flags) and the table definition with the file-level settings of its four files, its constraints, the
// hidden row ID and primary key, foreign-key relations, publishing, its stream form, SQL text and alteration.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "hlv/catalog/hlvtrigger.h"
#include "hlv/config/hlvprivcatobj.h"
#include "hlv/sql/hlvcatalogobj.h"

namespace hlv {

class THLVConstraint;
class THLVConstraints;
class THLVTargetTableColumns;
class THLVReferencedTables;
class THLVBaseTableObjects;
class THLVBaseTableDifference;
class THLVBaseTable;

// The object states of a table as the table storage sees them (the privileged object's state bits).
enum THLVObjectState : uint8_t { osInTransaction, osInBatchUpdate, osInRepair, osUpdatingCheckSum };
using THLVObjectStates = uint8_t;

constexpr THLVObjectStates ObjectStateBit(THLVObjectState AState)
{
    return static_cast<THLVObjectStates>(1u << AState);
}

// The indexes of a table: index columns resolve among the table's columns, owner constraints among its constraints,
// and every index must fit the table's index page size.
class THLVTableIndexes : public THLVIndexes {
public:
    THLVTableIndexes(THLVConfigObject* AOwnerConfig, THLVConfigObject* AOwnerCatalog, THLVColumns* AColumns)
        : THLVIndexes(AOwnerConfig, AOwnerCatalog, AColumns)
    {
    }
    int32_t OwnerIndexPageSize() const override;
    THLVConfigObject* FindOwnerConstraint(int32_t AID) override;
    bool OwnerInMaintenance() const override;
    void BuildDependenciesOf(THLVConfigObject* AObject) override;
};

// The common part of base tables and views.
class THLVVirtualTable : public THLVPrivilegedSchemaObject {
public:
    explicit THLVVirtualTable(THLVConfigObject* AOwnerConfig = nullptr, THLVConfigObject* AOwnerCatalog = nullptr,
                              THLVUser* AOwnerUser = nullptr);
    ~THLVVirtualTable() override;

    String GetTypeName() const override { return u"table or view"; }
    // A maintenance copy may carry any name.
    bool GetNameValidation() const override { return !FMaintenance; }

    THLVColumns& Columns() { return *FColumns; }
    THLVIndexes& Indexes() { return *FIndexes; }
    THLVTriggers& Triggers() { return *FTriggers; }

    int32_t LockSlot() const { return FLockSlot; }
    void SetLockSlot(int32_t AValue);
    // A maintenance copy (built while a table is altered, repaired or optimised) and one of a temporary table.
    bool Maintenance() const { return FMaintenance; }
    void SetMaintenance(bool AValue) { FMaintenance = AValue; }
    bool TemporaryMaintenance() const { return FTemporaryMaintenance; }
    void SetTemporaryMaintenance(bool AValue) { FTemporaryMaintenance = AValue; }
    // A maintenance copy of this table exists in the schema's temporary tables.
    bool Maintaining() const { return FMaintaining; }
    void SetMaintaining(bool AValue) { FMaintaining = AValue; }
    bool BatchOperation() const { return FBatchOperation; }
    void SetBatchOperation(bool AValue) { FBatchOperation = AValue; }
    bool LoadingCache() const { return FLoadingCache; }
    void SetLoadingCache(bool AValue) { FLoadingCache = AValue; }
    bool Cached() const { return FCached; }
    void SetCached(bool AValue) { FCached = AValue; }

    // The hidden Integer column "__RowID", always column 0.
    void CreateSystemColumns();
    // Views refuse indexes; tables accept them.
    virtual void CheckIndexable() {}

    void SetSystemObject(bool AValue) override;
    void SetTemporary(bool AValue) override;
    void SetTemporaryForSession(bool AValue) override;
    void Reset() override;
    void Validate() override;
    void Compile() override;
    void Decompile() override;
    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override;
    bool Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const override;
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override;
    void Load(THLVMemoryStream& AStream) override;
    bool DependencyExists(THLVConfigObject* ASourceObject, bool AOrderedOnly) override;
    void BuildDependencies() override;
    void RenameDependents(const String& ANewName) override;
    void AddDependentTo(THLVConfigObject* AReferencedObject) override;
    void UpdateReferenceID(THLVConfigObject* AReferencedObject, int32_t ANewID) override;
    void RenameReference(THLVConfigObject* AReferencedObject, const String& ANewName) override;
    void DropReference(THLVConfigObject* AReferencedObject) override;
    // Shared/exclusive: slot x 4096 + 8193 (4096 bytes); read/write: slot x 4096 + 16789505 (4096 bytes);
    // transaction: slot + 16789504 (1 byte).
    int32_t GetLockSpaceOffset(THLVLockType ALockType) const override;
    int32_t GetLockSpaceRange(THLVLockType ALockType) const override;
    int32_t GetLockIndex(THLVLockType ALockType) const override;

    // The storage's view of the object states.
    bool InObjectState(THLVObjectState AState) const { return (ObjectState() & ObjectStateBit(AState)) != 0; }

protected:
    // The list of tables and views of the catalog's default schema (nullptr without one).
    THLVConfigObjects* DefaultSchemaVirtualTables() const;

private:
    std::unique_ptr<THLVColumns> FColumns;
    std::unique_ptr<THLVIndexes> FIndexes;
    std::unique_ptr<THLVTriggers> FTriggers;
    int32_t FLockSlot = 0;
    bool FMaintenance = false;
    bool FTemporaryMaintenance = false;
    bool FMaintaining = false;
    bool FBatchOperation = false;
    bool FLoadingCache = false;
    bool FCached = false;
};

// A table of a catalog.
class THLVBaseTable : public THLVVirtualTable {
public:
    explicit THLVBaseTable(THLVConfigObject* AOwnerConfig = nullptr, THLVConfigObject* AOwnerCatalog = nullptr,
                           THLVUser* AOwnerUser = nullptr);
    ~THLVBaseTable() override;

    // "temporary table" for a temporary table that is not a maintenance copy, else "table".
    String GetTypeName() const override;

    THLVConstraints& Constraints() { return *FConstraints; }
    // The table belongs to the database's information schema.
    bool InformationSchemaTable() const { return FInformationSchemaTable; }
    void SetInformationSchemaTable(bool AValue) { FInformationSchemaTable = AValue; }

    // The CRC-32 of the definition, stored in the catalog and in every file header of the table.
    uint32_t CheckSum() const { return FCheckSum; }
    // Stores the CRC32 of the definition and marks the table modified.
    void SetCheckSum();
    // Stores a check sum given by the caller and marks the table modified.
    void AssignCheckSum(uint32_t ANewCheckSum);
    void SetCheckSum(uint32_t ANewCheckSum) { AssignCheckSum(ANewCheckSum); }
    bool Encrypted() const { return FEncrypted; }
    void SetEncrypted(bool AValue);
    int32_t RowsetRowSize() const { return FRowsetRowSize; }
    // Rounded up to a multiple of 8.
    void SetRowsetRowSize(int32_t AValue);
    int32_t IndexPageSize() const { return FIndexPageSize; }
    void SetIndexPageSize(int32_t AValue);
    int32_t BlobBlockSize() const { return FBlobBlockSize; }
    void SetBlobBlockSize(int32_t AValue);
    int32_t PublishBlockSize() const { return FPublishBlockSize; }
    void SetPublishBlockSize(int32_t AValue);
    // Bytes of buffers each file may cache: at least 4096 (8192 for index pages).
    int32_t MaxRowBufferSize() const { return FMaxRowBufferSize; }
    void SetMaxRowBufferSize(int32_t AValue);
    int32_t MaxIndexBufferSize() const { return FMaxIndexBufferSize; }
    void SetMaxIndexBufferSize(int32_t AValue);
    int32_t MaxBlobBufferSize() const { return FMaxBlobBufferSize; }
    void SetMaxBlobBufferSize(int32_t AValue);
    int32_t MaxPublishBufferSize() const { return FMaxPublishBufferSize; }
    void SetMaxPublishBufferSize(int32_t AValue);
    int32_t PublishCompression() const { return FPublishCompression; }
    void SetPublishCompression(int32_t AValue);
    // Switching publishing on stamps the time and a new GUID; off clears both.
    bool IsPublished() const { return FPublished; }
    void SetIsPublished(bool AValue);
    int64_t PublishedOn() const { return FPublishedOn; }
    const String& PublishID() const { return FPublishID; }
    // A published table gets a new GUID.
    void ResetPublishID();
    // 0 by column, 1 by row.
    int32_t PublishType() const { return FPublishType; }
    void SetPublishType(int32_t AValue);
    bool SuppressCreateWarning() const { return FSuppressCreateWarning; }
    void SetSuppressCreateWarning(bool AValue) { FSuppressCreateWarning = AValue; }
    bool DefaultsEnabled() const { return FDefaultsEnabled; }
    void SetDefaultsEnabled(bool AValue) { FDefaultsEnabled = AValue; }
    bool GeneratedEnabled() const { return FGeneratedEnabled; }
    void SetGeneratedEnabled(bool AValue) { FGeneratedEnabled = AValue; }
    // For an information table: the name of the information table whose definition it takes (the GetTableName of
    // the list class it stands for), and the method that fills its rows when it is opened (the database layer's).
    const String& TableLoadClass() const { return FTableLoadClass; }
    void SetTableLoadClass(const String& AValue) { FTableLoadClass = AValue; }
    std::function<void(THLVBaseTable*)> TableLoadMethod;
    // The creation of an information table on demand: row ID, hidden key, default privileges, Select for Public,
    // the columns and indexes of its definition, validation.
    void CreateDynamically() override;
    bool TableLoaded() const { return FTableLoaded; }
    void SetTableLoaded(bool AValue) { FTableLoaded = AValue; }
    bool AlwaysLoadTable() const { return FAlwaysLoadTable; }
    void SetAlwaysLoadTable(bool AValue) { FAlwaysLoadTable = AValue; }
    bool NonCatalogTableLoad() const { return FNonCatalogTableLoad; }
    void SetNonCatalogTableLoad(bool AValue) { FNonCatalogTableLoad = AValue; }
    const String& TableLoadUserName() const { return FTableLoadUserName; }
    void SetTableLoadUserName(const String& AValue) { FTableLoadUserName = AValue; }
    int64_t BatchTimeStamp() const { return FBatchTimeStamp; }
    void SetBatchTimeStamp(int64_t AValue) { FBatchTimeStamp = AValue; }
    bool DelayedConstraintCheck() const { return FDelayedConstraintCheck; }
    void SetDelayedConstraintCheck(bool AValue) { FDelayedConstraintCheck = AValue; }
    bool AlteringConstraint() const { return FAlteringConstraint; }
    void SetAlteringConstraint(bool AValue) { FAlteringConstraint = AValue; }
    THLVAlterStates AlterState() const { return FAlterState; }
    void SetAlterState(THLVAlterStates AValue) { FAlterState = AValue; }
    bool AlterBackupFiles() const { return FAlterBackupFiles; }
    void SetAlterBackupFiles(bool AValue) { FAlterBackupFiles = AValue; }
    bool LoadingUpdates() const { return FLoadingUpdates; }
    void SetLoadingUpdates(bool AValue) { FLoadingUpdates = AValue; }
    bool ResultSet() const { return FResultSet; }
    void SetResultSet(bool AValue) { FResultSet = AValue; }

    // ---- Hidden primary key ----
    // Adds the hidden "__PrimaryKey" constraint (and, unless altering, its index) when no primary key exists.
    void CheckForPrimaryKeyConstraint();
    void CreateSystemConstraint(bool AAltering);
    bool RemoveSystemConstraint(bool AAltering);

    // ---- Foreign-key relations ----
    bool ConstraintTablesSet() const { return false; }
    bool IsTargetOfForeignKey() const { return FIsTargetOfForeignKey; }
    bool HasConstraintTables() const;
    THLVReferencedTables& ConstraintTables();
    // The tables linked to this one by foreign keys (both directions), sorted by lock slot without duplicates.
    void SetupConstraintTables();
    void ResetConstraintTables();
    // DROP TABLE: every foreign key of this table leaves its target key's source list.
    void RemoveSourceConstraints();
    bool DependsUponTable(THLVBaseTable* ATableToCheck);
    // The first key constraint whose columns match the target columns (by ID and type, in order); error 100
    // naming the columns when there is none.
    THLVConstraint* GetConstraintForColumns(THLVTargetTableColumns& ATargetColumns);
    [[noreturn]] virtual void CandidateKeyError(THLVTargetTableColumns& ATargetColumns);
    [[noreturn]] virtual void CompressionError();
    // Foreign keys to this (new) table take its ID, and the target keys' source entries too.
    void SetSelfReferenceIDs();
    void DecompileDependentViews();
    // Key indexes follow a column's new collation.
    void UpdateKeyIndexCollations(THLVColumn* AColumn);
    // Raises the index page size to fit the index (result tables).
    void AdjustIndexPageSize(THLVIndex* AIndex);

    // ---- SQL text and alteration ----
    THLVBaseTableObjects& TableObjects();
    THLVBaseTableDifference& TableDifference();
    String GetCreateSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly, bool ARestricted) override;
    String GetPostCreateSQL() override;
    String GetPreDropSQL() override;
    String GetDropSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly) override;
    String GetAlterSQL() override { return FAlterSQL; }
    void BuildAlterSQL(int32_t ADifferenceType, THLVConfigObject* AOtherObject,
                       char16_t AStatementTerminator) override;
    // The table-level clauses of an ALTER TABLE that turn this definition into ANewTable's.
    String GetAlterClauses(THLVBaseTable& ANewTable);
    // Run on the new definition with the old one: the file rebuilds the change needs.
    THLVAlterStates GetAlterState(THLVBaseTable& AOldTable);

    // Grants privileges 0 to 6; restricted: Select, and Insert, Update, Delete unless a system object.
    void GrantAllPrivileges(THLVUser* AEffectiveUser, THLVAuthorization* AGrantTo) override;
    void GrantRestrictedPrivileges(THLVUser* AEffectiveUser, THLVAuthorization* AGrantTo) override;

    void SetSystemObject(bool AValue) override;
    void SetTemporary(bool AValue) override;
    void SetTemporaryForSession(bool AValue) override;
    void Reset() override;
    void Compile() override;
    void Decompile() override;
    bool DependencyExists(THLVConfigObject* ASourceObject, bool AOrderedOnly) override;
    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override;
    bool Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const override;
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override;
    void Load(THLVMemoryStream& AStream) override;
    // Lays out the columns and takes their row size rounded up to a multiple of 8 (not marked as a change); the
    // part of Validate that needs no catalog rules (fixtures of the storage use it with any sizes).
    void LayOutRows();
    // Validates columns, indexes, triggers and constraints, lays out the row and checks the sizes (error 100).
    void Validate() override;
    void AddDependentTo(THLVConfigObject* AReferencedObject) override;
    void UpdateReferenceID(THLVConfigObject* AReferencedObject, int32_t ANewID) override;
    void RenameReference(THLVConfigObject* AReferencedObject, const String& ANewName) override;

protected:
    void ResetDependencies() override;

private:
    void StoreSize(int32_t& AField, int32_t AValue, int32_t AMinimum);
    int32_t CharacterSet() const;
    // The maintenance copy in the schema's temporary tables (error 401 when missing).
    THLVBaseTable* MaintenanceCopy();

    std::unique_ptr<THLVConstraints> FConstraints;
    bool FInformationSchemaTable = false;
    uint32_t FCheckSum = 0;
    bool FEncrypted = false;
    int32_t FRowsetRowSize = 24;
    int32_t FIndexPageSize = 8192;
    int32_t FBlobBlockSize = 1024;
    int32_t FPublishBlockSize = 1024;
    bool FProcessingConstraintTables = false;
    std::unique_ptr<THLVReferencedTables> FConstraintTables;
    bool FIsTargetOfForeignKey = false;
    int32_t FMaxRowBufferSize = 32768;
    int32_t FMaxIndexBufferSize = 65536;
    int32_t FMaxBlobBufferSize = 32768;
    int32_t FMaxPublishBufferSize = 32768;
    int32_t FPublishCompression = 0;
    bool FPublished = false;
    int64_t FPublishedOn = 0;
    String FPublishID;
    int32_t FPublishType = 0;
    bool FDefaultsEnabled = true;
    bool FGeneratedEnabled = true;
    String FTableLoadClass;
    bool FTableLoaded = false;
    bool FAlwaysLoadTable = false;
    bool FNonCatalogTableLoad = false;
    String FTableLoadUserName;
    int64_t FBatchTimeStamp = 0;
    bool FDelayedConstraintCheck = false;
    bool FAlteringConstraint = false;
    THLVAlterStates FAlterState = 0;
    bool FAlterBackupFiles = true;
    bool FLoadingUpdates = false;
    bool FResultSet = false;
    bool FSuppressCreateWarning = false;
    std::unique_ptr<THLVBaseTableObjects> FTableObjects;
    std::unique_ptr<THLVBaseTableDifference> FTableDifference;
    String FAlterSQL;
};

// A non-owning selection of a table's parts (columns, constraints, indexes, triggers) for a difference.
class THLVBaseTableObjects : public THLVSelectedConfigObjects {
public:
    THLVBaseTableObjects(THLVConfigObject* AOwnerConfig, THLVBaseTable* AOwnerTable)
        : THLVSelectedConfigObjects(AOwnerConfig), FTable(AOwnerTable)
    {
    }
    THLVBaseTable* Table() const { return FTable; }
    THLVConfigObject* CreateDifferenceObject(THLVConfigObject* AObject) override;

protected:
    void CollectObjects() override;

private:
    THLVBaseTable* FTable;
};

class THLVBaseTableDifference : public THLVConfigObjectsDifference {
public:
    using THLVConfigObjectsDifference::THLVConfigObjectsDifference;
};

// The definition of the "TablePrivileges" information table.
class THLVTablePrivileges : public THLVPrivileges {
public:
    using THLVPrivileges::THLVPrivileges;
    String GetTableName() const override { return u"TablePrivileges"; }
};

} // namespace hlv
