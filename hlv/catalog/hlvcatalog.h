// The catalog root of a database: its schemas ("Information" and "Default"), the IDs of every catalog object, the
// catalog version and modified flag, the catalog's lock space, the lock slots of tables, views and routines, the
// look-up of tables and views by name, and the events for the temporary views of derived tables.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "hlv/catalog/hlvschema.h"

namespace hlv {

class THLVCatalog : public THLVLockableConfigObject {
public:
    using THLVAddTemporaryViewEvent = std::function<void(THLVConfigObject*)>;
    using THLVRemoveTemporaryViewEvent = std::function<void(THLVConfigObject*&)>;

    explicit THLVCatalog(THLVConfigObject* AOwnerConfig = nullptr);
    ~THLVCatalog() override;

    String GetTypeName() const override { return u"catalog"; }
    bool GetNameRequired() const override { return false; }
    Currency GetConfigVersion() const override { return FVersion; }
    bool GetModified() const override { return FModified; }
    void SetModified(bool AValue) override { FModified = AValue; }
    // The catalog's own settings pass to the default schema.
    void SetTemporary(bool AValue) override;
    void SetTemporaryForSession(bool AValue) override;

    Currency Version() const { return FVersion; }
    // A different value is stored and marks the catalog modified.
    void SetVersion(Currency AValue);
    int32_t LastID() const { return FLastID; }
    // The database that holds the catalog (its Parent).
    THLVConfigObject* Database() const { return Parent(); }
    THLVSchemas& Schemas() { return *FSchemas; }
    THLVSchema* InformationSchema() const { return FInformationSchema; }
    THLVSchema* DefaultSchema() const { return FDefaultSchema; }

    // LastID plus one (1 after the maximum Integer); marks the catalog modified.
    int32_t GetNextID() override;
    // The lowest slot 1..4096 that no table or view of the default schema holds; error 405 when all are taken.
    int32_t GetNewVirtualTableLockSlot();
    // The same over the default schema's routines.
    int32_t GetNewRoutineLockSlot();

    // With AIncludeTemporary the schema's temporary tables and then its temporary views are searched first
    // (without user or error); otherwise the tables and views visible to AEffectiveUser (401 when asked).
    THLVVirtualTable* FindVirtualTable(THLVSchema* ASchema, const String& ATableName, THLVUser* AEffectiveUser,
                                       bool ARaiseException, bool AIncludeTemporary);
    THLVBaseTable* FindTable(THLVSchema* ASchema, const String& ATableName, THLVUser* AEffectiveUser,
                             bool ARaiseException, bool AIncludeTemporary);

    THLVAddTemporaryViewEvent OnAddTemporaryView;
    THLVRemoveTemporaryViewEvent OnRemoveTemporaryView;
    void DoAddTemporaryView(THLVConfigObject* AView);
    void DoRemoveTemporaryView(THLVConfigObject*& AView);

    // ---- Query result tables (over a validated query token) ----
    bool ReturnsNoTableResult(THLVExprToken* AQueryToken) const;
    bool ReturnsParamsResult(THLVExprToken* AQueryToken) const;
    bool ReturnsGroupedResult(THLVExprToken* AQueryToken) const;
    bool ReturnsOrderedResult(THLVExprToken* AQueryToken) const;
    bool ReturnsMergedResult(THLVExprToken* AQueryToken) const;
    bool ReturnsMergedInputResult(THLVExprToken* AQueryToken) const;
    // SELECT DISTINCT or a UNION, EXCEPT or INTERSECT without ALL into or out of the query.
    bool ReturnsDistinctResult(THLVExprToken* AQueryToken) const;
    // Aggregates only, with no column outside them.
    bool ReturnsSingleRowResult(THLVExprToken* AQueryToken) const;
    bool ReturnsRangedResult(THLVExprToken* AQueryToken) const;
    // COUNT(*) of one table, or MAX/MIN of an indexed column.
    bool ReturnsFunctionResult(THLVExprToken* AQueryToken);
    // Whether the rows can be changed in place: one table read through one index (ALiveIndex, its number).
    bool ReturnsLiveResult(THLVExprToken* AQueryToken, int32_t& ALiveIndex);
    // The base table an updateable view reads through the views beneath it; nullptr when one of them is not
    // updateable (or is missing).
    THLVBaseTable* UpdateableViewTable(THLVView* AView);
    // The table or view of the query's first FROM item (nullptr without FROM).
    THLVVirtualTable* FindQuerySourceTable(THLVExprToken* AQueryToken, bool AResolveViews);
    // Whether the index delivers the order of a select or ORDER BY list (a leading part of it, in order).
    bool IndexMatchesColumns(THLVExprToken* AQueryToken, THLVColumns& AColumnsToUse, THLVExprToken* ATokensToUse,
                             THLVIndex* AIndex);
    void BuildResultIndex(THLVColumns& AColumnsToUse, THLVIndex& AIndexToUse, THLVExprToken* ATokensToUse,
                          int32_t AMaxColumns);
    void BuildDefaultResultIndex(THLVExprToken* AQueryToken, THLVColumns& AColumnsToUse, THLVIndex& AIndexToUse,
                                 THLVExprToken* ATokensToUse);
    // The columns (row ID first) and the hidden "__GroupBy", "__OrderBy" and "__Distinct" indexes of a result.
    void BuildResultTable(THLVExprToken* AQueryToken, THLVVirtualTable* ATableToUse, bool AIncludePrimaryKey,
                          bool AIncludeColumnOrigins);
    void BuildLiveResultTable(THLVExprToken* AQueryToken, THLVVirtualTable* ATableToUse);
    // The column a result column's origin ("Database.Schema.Table.Column", parts optional) finally names: the walk
    // follows origins through the tables reached and stops at a base table (views are not updatable here). A missing
    // database, schema, table or column is error 401.
    THLVColumn* GetBaseColumn(THLVColumn* AColumn);
    // Sets the column's OriginKey or OriginUnique from the first primary-key or unique constraint of the base table
    // its origin leads to (through every view) that holds the column reached; an origin without a database name
    // stays in the database of the table reached so far (ATableToUse's at the start).
    void SetOriginConstraintInfo(THLVColumn* AColumn, THLVVirtualTable* ATableToUse);
    // The layout of a table made from updates: TableName, UpdateType, UpdateTimeStamp, Manifest, KeyData, RowData.
    void BuildUpdatesTable(THLVBaseTable* ATableToUse);

    void Reset() override;
    void Validate() override;
    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override;
    bool Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const override;
    // Version, LastID, the schemas; clears Modified.
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override;
    // Refuses a version above 2.05 (error 100) before reading anything else.
    void Load(THLVMemoryStream& AStream) override;
    // Read/write: 8193 (4096 bytes), transaction: 8192 (1 byte).
    int32_t GetLockSpaceOffset(THLVLockType ALockType) const override;
    int32_t GetLockSpaceRange(THLVLockType ALockType) const override;
    int32_t GetLockIndex(THLVLockType ALockType) const override;

private:
    int32_t LowestFreeSlot(THLVConfigObjects& AList);

    int32_t FLastID = 2;
    Currency FVersion;
    bool FModified = false;
    std::unique_ptr<THLVSchemas> FSchemas;
    THLVSchema* FInformationSchema = nullptr;
    THLVSchema* FDefaultSchema = nullptr;
};

} // namespace hlv
