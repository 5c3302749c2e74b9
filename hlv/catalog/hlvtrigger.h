// Triggers of a table: the definition (action time and type, UPDATE OF columns, WHEN condition, body), the stream
// form, validation, the CREATE, ALTER and DROP text, and the twelve firing lists of a table's trigger collection.
#pragma once

#include <cstdint>
#include <memory>

#include "hlv/sql/hlvcatalogobj.h"
#include "hlv/sql/hlvcompexpr.h"

namespace hlv {

// Action times and types.
constexpr int32_t HLV_TRIGGER_BEFORE = 1;
constexpr int32_t HLV_TRIGGER_AFTER = 2;
constexpr int32_t HLV_TRIGGER_ERROR = 3;
constexpr int32_t HLV_TRIGGER_INSTEAD_OF = 4;
constexpr int32_t HLV_TRIGGER_INSERT = 1;
constexpr int32_t HLV_TRIGGER_UPDATE = 2;
constexpr int32_t HLV_TRIGGER_DELETE = 3;
constexpr int32_t HLV_TRIGGER_ALL = 4;
constexpr int32_t HLV_TRIGGER_LOAD_UPDATE = 5;

class THLVTrigger;

// One UPDATE OF column, by the ID of the table column.
class THLVTriggerColumn : public THLVCatalogObject {
public:
    using THLVCatalogObject::THLVCatalogObject;
    String GetTypeName() const override { return u"trigger column"; }
    bool GetNameRequired() const override { return false; }
    bool GetNameValidation() const override { return false; }
    // The table column's name (empty when it cannot be found).
    String GetName() const override;
    int32_t ColumnID() const { return FColumnID; }
    void SetColumnID(int32_t AValue);
    // The table column with that ID; 401 when the table has none.
    THLVColumn* Column() const;
    void SetColumn(THLVColumn* AValue);
    THLVTrigger* Trigger() const;
    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override;
    bool Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const override;
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override;
    void Load(THLVMemoryStream& AStream) override;

protected:
    void ResetDependencies() override;

private:
    mutable THLVColumn* FColumn = nullptr;
    int32_t FColumnID = 0;
};

class THLVTriggerColumns : public THLVCatalogObjects {
public:
    using THLVCatalogObjects::THLVCatalogObjects;
    String GetTypeName() const override { return u"trigger column"; }
    String GetTableName() const override { return u"TriggerColumns"; }
    String GetCreateSQLSeparator() const override { return u", "; }
    bool NamesMatch(THLVConfigObject* /*AObject*/, THLVConfigObject* /*AMember*/) const override { return false; }
    THLVTriggerColumn* GetTriggerColumn(int32_t AIndex) const
    {
        return static_cast<THLVTriggerColumn*>(Objects(AIndex));
    }

protected:
    THLVConfigObject* NewObjectInstance() override { return new THLVTriggerColumn(Config(), Catalog()); }
};

// The text of a trigger's condition or body (the catalog compiles it against the trigger's table).
class THLVTriggerText : public THLVCompiledExpr {
public:
    THLVTriggerText(THLVTrigger* ATrigger, bool ABody) : FTrigger(ATrigger), FBody(ABody) {}
    ~THLVTriggerText() override { Clear(); }
    // "<trigger> trigger" for the body, "<trigger> trigger condition" for the condition.
    String TypeName() const override;
    void ExpressionChanged() override;

private:
    THLVTrigger* FTrigger;
    bool FBody;
};

class THLVTrigger : public THLVCatalogObject {
public:
    explicit THLVTrigger(THLVConfigObject* AOwnerConfig = nullptr, THLVConfigObject* AOwnerCatalog = nullptr);
    ~THLVTrigger() override;

    String GetTypeName() const override { return u"trigger"; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue) { FEnabled = AValue; }
    void SaveEnabled() { FOldEnabled = FEnabled; }
    void RestoreEnabled() { FEnabled = FOldEnabled; }
    int32_t ActionTime() const { return FActionTime; }
    void SetActionTime(int32_t AValue);
    int32_t ActionType() const { return FActionType; }
    void SetActionType(int32_t AValue);
    // "Before", "After", "Error", "Instead Of"; "Insert", "Update", "Delete", "All", "Load Update"; empty otherwise.
    String ActionTimeName() const;
    String ActionTypeName() const;
    THLVTriggerColumns& TriggerColumns() { return *FTriggerColumns; }
    THLVTriggerText& ConditionExpr() { return *FConditionExpr; }
    THLVTriggerText& Definition() { return *FDefinition; }
    Currency RoutineVersion() const { return FRoutineVersion; }
    bool PositionChanged() const { return FPositionChanged; }
    void SetPositionChanged(bool AValue) { FPositionChanged = AValue; }
    int32_t OldPosition() const { return FOldPosition; }
    void SetOldPosition(int32_t AValue) { FOldPosition = AValue; }
    // The table's name (the parent of the trigger list).
    String TableName() const { return GetParentName(); }
    // The table's column list, when the table exposes one (set by the table).
    THLVColumns* TableColumns() const;

    // Marking the trigger modified also moves it to the current catalog version's dialect.
    void SetModified(bool AValue) override;
    void Validate() override;
    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override;
    bool Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const override;
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override;
    void Load(THLVMemoryStream& AStream) override;
    // "TRIGGER name TIME TYPE [OF cols] ON table [WHEN cond] body [DESCRIPTION ...]".
    String GetDefinitionSQL(bool AIncludeDescription);
    String GetCreateSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly, bool ARestricted) override;
    String GetDropSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly) override;
    void BuildAlterSQL(int32_t ADifferenceType, THLVConfigObject* AOtherObject,
                       char16_t AStatementTerminator) override;
    String GetAlterSQL() override { return FAlterSQL; }

private:
    Currency CatalogVersionNow() const;

    bool FEnabled = true;
    bool FOldEnabled = true;
    int32_t FActionTime = 0;
    int32_t FActionType = 0;
    std::unique_ptr<THLVTriggerColumns> FTriggerColumns;
    std::unique_ptr<THLVTriggerText> FConditionExpr;
    std::unique_ptr<THLVTriggerText> FDefinition;
    bool FPositionChanged = false;
    int32_t FOldPosition = 0;
    Currency FRoutineVersion;
    String FAlterSQL;
};

// A list of references to triggers; filling it never marks the catalog modified.
class THLVReferencedTriggers : public THLVCatalogObjects {
public:
    explicit THLVReferencedTriggers(THLVConfigObject* AOwnerConfig = nullptr)
        : THLVCatalogObjects(AOwnerConfig, nullptr, false)
    {
    }
    String GetTypeName() const override { return u"trigger"; }
    void SetModified(bool /*AValue*/) override {}
    THLVTrigger* GetTrigger(int32_t AIndex) const { return static_cast<THLVTrigger*>(Objects(AIndex)); }
};

// The triggers of one table in firing order, sorted into the lists the row changes run.
class THLVTriggers : public THLVCatalogObjects {
public:
    using THLVCatalogObjects::THLVCatalogObjects;
    ~THLVTriggers() override;

    String GetTypeName() const override { return u"trigger"; }
    String GetTableName() const override { return u"Triggers"; }
    THLVTrigger* GetTrigger(int32_t AIndex) const { return static_cast<THLVTrigger*>(Objects(AIndex)); }
    // The table's columns, which trigger columns resolve against.
    THLVColumns* TableColumns() const { return FTableColumns; }
    void SetTableColumns(THLVColumns* AValue) { FTableColumns = AValue; }

    void ObjectsChanged() override { SetupTriggerInformation(); }
    // Empties the twelve lists, then files every trigger by action time (before, after, error) and type (insert,
    // update, delete, load; All in all four). Instead-of triggers are in no list.
    void SetupTriggerInformation();

    THLVReferencedTriggers& BeforeInsertTriggers() { return List(0, 0); }
    THLVReferencedTriggers& AfterInsertTriggers() { return List(1, 0); }
    THLVReferencedTriggers& ErrorInsertTriggers() { return List(2, 0); }
    THLVReferencedTriggers& BeforeUpdateTriggers() { return List(0, 1); }
    THLVReferencedTriggers& AfterUpdateTriggers() { return List(1, 1); }
    THLVReferencedTriggers& ErrorUpdateTriggers() { return List(2, 1); }
    THLVReferencedTriggers& BeforeDeleteTriggers() { return List(0, 2); }
    THLVReferencedTriggers& AfterDeleteTriggers() { return List(1, 2); }
    THLVReferencedTriggers& ErrorDeleteTriggers() { return List(2, 2); }
    THLVReferencedTriggers& BeforeLoadTriggers() { return List(0, 3); }
    THLVReferencedTriggers& AfterLoadTriggers() { return List(1, 3); }
    THLVReferencedTriggers& ErrorLoadTriggers() { return List(2, 3); }

protected:
    THLVConfigObject* NewObjectInstance() override { return new THLVTrigger(Config(), Catalog()); }

private:
    // Time 0 before, 1 after, 2 error; kind 0 insert, 1 update, 2 delete, 3 load.
    THLVReferencedTriggers& List(int32_t ATime, int32_t AKind);

    THLVColumns* FTableColumns = nullptr;
    std::unique_ptr<THLVReferencedTriggers> FLists[3][4];
};

} // namespace hlv
