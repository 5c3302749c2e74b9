// Constraints of a table: primary keys, unique keys, foreign keys and checks, with their column lists, the foreign
// keys that reference a key (source constraints), validation, stream form, dependencies, alter states and SQL text.
#pragma once

#include <cstdint>
#include <memory>

#include "hlv/sql/hlvcatalogobj.h"
#include "hlv/catalog/hlvcatexpr.h"

namespace hlv {

class THLVBaseTable;
class THLVConstraint;

// Constraint types and referential actions.
constexpr int32_t HLV_CONSTRAINT_PRIMARY_KEY = 1;
constexpr int32_t HLV_CONSTRAINT_FOREIGN_KEY = 2;
constexpr int32_t HLV_CONSTRAINT_UNIQUE = 3;
constexpr int32_t HLV_CONSTRAINT_CHECK = 4;
constexpr int32_t HLV_ACTION_NO_ACTION = 0;
constexpr int32_t HLV_ACTION_CASCADE = 1;
constexpr int32_t HLV_ACTION_SET_NULL = 2;
constexpr int32_t HLV_ACTION_SET_DEFAULT = 3;
constexpr int32_t HLV_ACTION_RESTRICT = 4;

// The base of the three small parts of a constraint: each answers its constraint, the constraint's table and that
// table as its dependency parent.
class THLVConstraintPart : public THLVCatalogObject {
public:
    using THLVCatalogObject::THLVCatalogObject;
    bool GetNameRequired() const override { return false; }
    // The constraint whose list holds this part.
    THLVConstraint* OwnerConstraint() const;
    // The table of that constraint.
    THLVBaseTable* OwnerTable() const;
    THLVConfigObject* GetDependencyParentObject() override;
};

// A key column of a constraint (a column of the constraint's own table).
class THLVConstraintColumn : public THLVConstraintPart {
public:
    using THLVConstraintPart::THLVConstraintPart;
    String GetTypeName() const override { return u"constraint column"; }
    String GetName() const override;
    int32_t ColumnID() const { return FColumnID; }
    THLVColumn* Column();
    void SetColumn(THLVColumn* AValue);
    void SetColumnID(int32_t AValue);
    // A BLOB or CLOB column is refused.
    void Validate() override;
    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override;
    bool Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const override;
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override;
    void Load(THLVMemoryStream& AStream) override;
    void AddDependentTo(THLVConfigObject* AReferencedObject) override;
    void UpdateReferenceID(THLVConfigObject* AReferencedObject, int32_t ANewID) override;
    String GetCreateSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly, bool ARestricted) override;

protected:
    void ResetDependencies() override;

private:
    THLVColumn* FColumn = nullptr;
    int32_t FColumnID = 0;
};

// A referenced column of a foreign key (a column of the target table).
class THLVTargetTableColumn : public THLVConstraintPart {
public:
    using THLVConstraintPart::THLVConstraintPart;
    String GetTypeName() const override { return u"constraint column"; }
    String GetName() const override;
    int32_t TargetColumnID() const { return FTargetColumnID; }
    THLVColumn* TargetColumn();
    void SetTargetColumn(THLVColumn* AValue);
    void SetTargetColumnID(int32_t AValue);
    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override;
    bool Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const override;
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override;
    void Load(THLVMemoryStream& AStream) override;
    void UpdateReferenceID(THLVConfigObject* AReferencedObject, int32_t ANewID) override;
    String GetCreateSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly, bool ARestricted) override;

protected:
    void ResetDependencies() override;

private:
    THLVColumn* FTargetColumn = nullptr;
    int32_t FTargetColumnID = 0;
};

// A foreign key of another table that references the owning key constraint.
class THLVSourceConstraint : public THLVConstraintPart {
public:
    using THLVConstraintPart::THLVConstraintPart;
    String GetTypeName() const override { return u"source constraint"; }
    int32_t SourceTableID() const { return FSourceTableID; }
    int32_t SourceTableConstraintID() const { return FSourceTableConstraintID; }
    // Takes the source table's ID only when none is stored yet.
    void AssignSourceTableID(int32_t ATableID);
    THLVBaseTable* SourceTable();
    void SetSourceTable(THLVBaseTable* AValue);
    THLVConstraint* SourceTableConstraint();
    void SetSourceTableConstraint(THLVConstraint* AValue);
    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override;
    bool Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const override;
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override;
    void Load(THLVMemoryStream& AStream) override;
    void UpdateReferenceID(THLVConfigObject* AReferencedObject, int32_t ANewID) override;
    void ResetReferences() { ResetDependencies(); }

protected:
    void ResetDependencies() override;

private:
    THLVBaseTable* FSourceTable = nullptr;
    int32_t FSourceTableID = 0;
    THLVConstraint* FSourceTableConstraint = nullptr;
    int32_t FSourceTableConstraintID = 0;
};

class THLVConstraintColumns : public THLVCatalogObjects {
public:
    using THLVCatalogObjects::THLVCatalogObjects;
    String GetTypeName() const override { return u"constraint column"; }
    String GetTableName() const override { return u"ConstraintColumns"; }
    bool NamesMatch(THLVConfigObject* /*AObject*/, THLVConfigObject* /*AMember*/) const override { return false; }
    String GetCreateSQLSeparator() const override { return u", "; }
    THLVConstraintColumn* GetConstraintColumn(int32_t AIndex) const
    {
        return static_cast<THLVConstraintColumn*>(Objects(AIndex));
    }

protected:
    THLVConfigObject* NewObjectInstance() override { return new THLVConstraintColumn(Config(), Catalog()); }
};

class THLVTargetTableColumns : public THLVCatalogObjects {
public:
    using THLVCatalogObjects::THLVCatalogObjects;
    String GetTypeName() const override { return u"constraint column"; }
    bool NamesMatch(THLVConfigObject* /*AObject*/, THLVConfigObject* /*AMember*/) const override { return false; }
    String GetCreateSQLSeparator() const override { return u", "; }
    THLVTargetTableColumn* GetTargetColumn(int32_t AIndex) const
    {
        return static_cast<THLVTargetTableColumn*>(Objects(AIndex));
    }

protected:
    THLVConfigObject* NewObjectInstance() override { return new THLVTargetTableColumn(Config(), Catalog()); }
};

class THLVSourceConstraints : public THLVCatalogObjects {
public:
    using THLVCatalogObjects::THLVCatalogObjects;
    String GetTypeName() const override { return u"source constraint"; }
    bool NamesMatch(THLVConfigObject* /*AObject*/, THLVConfigObject* /*AMember*/) const override { return false; }
    THLVSourceConstraint* GetSourceConstraint(int32_t AIndex) const
    {
        return static_cast<THLVSourceConstraint*>(Objects(AIndex));
    }
    // Unless loaded just now, drops every entry whose foreign key no longer exists or no longer references the key
    // (the catalog is marked modified for each).
    void Validate() override;

protected:
    THLVConfigObject* NewObjectInstance() override { return new THLVSourceConstraint(Config(), Catalog()); }
};

// The check expression of a constraint: unqualified column references resolve to the constraint's own table.
class THLVCheckExpr : public THLVCatalogExpr {
public:
    explicit THLVCheckExpr(THLVConstraint* AConstraint);
    ~THLVCheckExpr() override { Clear(); }
    // "<constraint> check constraint expression".
    String TypeName() const override;
    THLVVirtualTable* GetOwnerTable() const override;

private:
    THLVConstraint* FConstraint;
};

class THLVConstraint : public THLVCatalogObject {
public:
    explicit THLVConstraint(THLVConfigObject* AOwnerConfig = nullptr, THLVConfigObject* AOwnerCatalog = nullptr);
    ~THLVConstraint() override;

    String GetTypeName() const override { return u"constraint"; }
    // The table that owns the constraint list.
    THLVBaseTable* Table() const;

    int32_t ConstraintType() const { return FConstraintType; }
    // Creates the parts of the new type (freeing those of another).
    void SetConstraintType(int32_t AValue);
    // "primary key constraint", "foreign key constraint", "unique constraint", "check constraint".
    String ConstraintTypeName() const;
    // "Primary Key", "Foreign Key", "Unique", "Check".
    String GetCreateConstraintTypeName() const;
    // "No Action", "Cascade", "Set Null", "Set Default", "Restrict"; empty for another value.
    static String GetCreateActionName(int32_t AAction);
    // ALTER CONSTRAINT keeps the type (error 100 otherwise).
    void CheckConstraintTypeAlter(int32_t ANewConstraintType);

    // The parts of the type: nullptr while the constraint has another type.
    THLVConstraintColumns* ConstraintColumns() const { return FConstraintColumns.get(); }
    THLVTargetTableColumns* TargetTableColumns() const { return FTargetTableColumns.get(); }
    THLVSourceConstraints* SourceConstraints() const { return FSourceConstraints.get(); }
    THLVCheckExpr* CheckExpr() const { return FCheckExpr.get(); }

    int32_t EnforcingIndexID() const { return FEnforcingIndexID; }
    bool EnforcingIndexSet() const { return FEnforcingIndexID != 0; }
    THLVIndex* EnforcingIndex();
    void SetEnforcingIndex(THLVIndex* AValue);
    int32_t TargetTableID() const { return FTargetTableID; }
    // Takes the ID only when none is stored yet (a foreign key to its own new table).
    void AssignTargetTableID(int32_t ATableID);
    // The target table among the schema's tables (its maintenance copy while it is maintained).
    THLVBaseTable* TargetTable();
    // Refuses a target on the other side of the session-temporary line (unless one side is under maintenance).
    void SetTargetTable(THLVBaseTable* AValue);
    int32_t TargetTableConstraintID() const { return FTargetTableConstraintID; }
    THLVConstraint* TargetTableConstraint();
    void SetTargetTableConstraint(THLVConstraint* AValue);
    int32_t UpdateAction() const { return FUpdateAction; }
    void SetUpdateAction(int32_t AValue);
    int32_t DeleteAction() const { return FDeleteAction; }
    void SetDeleteAction(int32_t AValue);
    int32_t ErrorCode() const { return FErrorCode; }
    void SetErrorCode(int32_t AValue);
    const String& ErrorMessage() const { return FErrorMessage; }
    void SetErrorMessage(const String& AValue);
    bool Altered() const { return FAltered; }
    void SetAltered(bool AValue) { FAltered = AValue; }

    // Removes and frees the source entry of that foreign key (401 when there is none).
    void RemoveSourceConstraint(THLVConstraint* AValue);
    // Registers a foreign key of another table as referencing this key.
    THLVSourceConstraint* AddSourceConstraint(THLVConstraint* AForeignKey);
    THLVAlterStates GetAlterState(THLVConstraint& AOldConstraint);
    // Drops the resolved references (enforcing index, target table and target constraint).
    void ResetReferences() { ResetDependencies(); }

    // The definition text: type, columns, references with actions, check, error clause, description.
    String GetDefinitionSQL(bool AIncludeDescription);

    void SetHidden(bool AValue) override;
    void SetSystemObject(bool AValue) override;
    void SetTemporary(bool AValue) override;
    void SetTemporaryForSession(bool AValue) override;
    THLVConfigObject* GetDependencyParentObject() override;
    void BuildDependencies() override;
    void AddDependentTo(THLVConfigObject* AReferencedObject) override;
    void UpdateReferenceID(THLVConfigObject* AReferencedObject, int32_t ANewID) override;
    void RenameReference(THLVConfigObject* AReferencedObject, const String& ANewName) override;
    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override;
    bool Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const override;
    // Two primary keys are the same whatever their names; otherwise same type and names.
    bool Same(const THLVConfigObject& AObjectToCompare) const override;
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override;
    void Load(THLVMemoryStream& AStream) override;
    void Validate() override;
    String GetCreateSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly, bool ARestricted) override;
    String GetDropSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly) override;
    void BuildAlterSQL(int32_t ADifferenceType, THLVConfigObject* AOtherObject,
                       char16_t AStatementTerminator) override;
    String GetAlterSQL() override { return FAlterSQL; }
    // A check constraint compiles its expression against its table.
    void Compile() override;
    void Decompile() override;

protected:
    void ResetDependencies() override;

private:
    // Frees the parts of every type, then creates those of AType.
    void CreateParts(int32_t AType);
    void PassFlag(void (THLVConfigObject::*ASetter)(bool), bool AValue);
    String ColumnListSQL(THLVConfigObjects* AList) const;

    int32_t FConstraintType = 0;
    std::unique_ptr<THLVConstraintColumns> FConstraintColumns;
    THLVIndex* FEnforcingIndex = nullptr;
    int32_t FEnforcingIndexID = 0;
    THLVBaseTable* FTargetTable = nullptr;
    int32_t FTargetTableID = 0;
    std::unique_ptr<THLVTargetTableColumns> FTargetTableColumns;
    THLVConstraint* FTargetTableConstraint = nullptr;
    int32_t FTargetTableConstraintID = 0;
    std::unique_ptr<THLVSourceConstraints> FSourceConstraints;
    int32_t FUpdateAction = 0;
    int32_t FDeleteAction = 0;
    std::unique_ptr<THLVCheckExpr> FCheckExpr;
    int32_t FErrorCode = 0;
    String FErrorMessage;
    bool FAltered = false;
    String FAlterSQL;
};

// The constraints of one table; two primary keys count as the same name, so a table holds one primary key.
class THLVConstraints : public THLVCatalogObjects {
public:
    using THLVCatalogObjects::THLVCatalogObjects;
    String GetTypeName() const override { return u"constraint"; }
    String GetTableName() const override { return u"Constraints"; }
    THLVConstraint* GetConstraint(int32_t AIndex) const { return static_cast<THLVConstraint*>(Objects(AIndex)); }
    bool NamesMatch(THLVConfigObject* AObject, THLVConfigObject* AMember) const override;
    String GetCreateSQLSeparator() const override { return u",\r\n"; }

protected:
    THLVConfigObject* NewObjectInstance() override { return new THLVConstraint(Config(), Catalog()); }
};

} // namespace hlv
