// ISAM dataset components, the table: the dataset of one table of a database, with its field and index definitions,
// the active index chosen by name or by fields, key searches, key ranges, master/detail through a range, table
// locks, and the maintenance operations (create, alter, indexes, empty, delete, rename, copy, optimise, verify,
// repair, upgrade) with the header properties of the table's files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "osprax/components/ospraxtb_dataset.h"
#include "osprax/components/ospraxtb_defs.h"
#include "platform/db_keybuffers.h"

namespace osprax {

class TOSPRAXTable;

// The settings of a new or altered table beyond its field and index definitions.
struct TOSPRAXTableCreateSettings {
    int32_t LocaleID = 0;
    uint16_t UserMajorVersion = 1;
    uint16_t UserMinorVersion = 0;
    bool Encrypted = false;
    String Password;
    String Description;
    int32_t IndexPageSize = 4096;
    int32_t BlobBlockSize = 512;
    int32_t LastAutoIncValue = 0;
    String TextIndexFields;
    std::vector<String> TextIndexStopWords;
    String TextIndexSpaceChars;
    String TextIndexIncludeChars;
};

class TOSPRAXTable : public TOSPRAXDBDataSet {
public:
    using TProgressEvent = std::function<void(TDataSet& ADataSet, uint16_t APercentDone)>;
    using TSteppedProgressEvent = std::function<void(TDataSet& ADataSet, const String& AStep, uint16_t APercentDone)>;
    using TLogEvent = std::function<void(TDataSet& ADataSet, const String& ALogMessage)>;
    using TDataLostEvent = std::function<void(TDataSet& ADataSet, uint8_t ACause, const String& AContextInfo,
                                              bool& AContinue, bool& AStopAsking)>;

    TOSPRAXTable();
    ~TOSPRAXTable() override;

    // ---- Naming ----
    const String& TableName() const { return FTableName; }
    // "/" becomes "\"; a path sets DatabaseName to its directory and TableName to its file name. Closed only.
    void SetTableName(const String& AValue);
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool AValue);
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool AValue);
    String EngineVersion() const { return u"4.50 Build 5"; }
    // The table's files exist (true while open).
    bool Exists();
    String FullTableName();
    int64_t TableSize();

    // ---- Definitions ----
    // Read from the table (through a temporary cursor while closed).
    TOSPRAXFieldDefs& TableFieldDefs() { return FFieldDefs; }
    TOSPRAXIndexDefs& TableIndexDefs() { return FIndexDefs; }
    // Fills both from the table unless they are up to date.
    void UpdateFieldDefs();
    void UpdateIndexDefs() override;
    void GetIndexNames(std::vector<String>& AList);

    // ---- Active index ----
    String IndexName() const { return FFieldsIndex ? String() : FIndexName; }
    void SetIndexName(const String& AValue) { SetIndex(AValue, false); }
    String IndexFieldNames() const { return FFieldsIndex ? FIndexName : String(); }
    void SetIndexFieldNames(const String& AValue) { SetIndex(AValue, !AValue.empty()); }
    int IndexFieldCount() const;
    // "Field index out of range"; "Cannot access index field '%s'" when the key field has no field object.
    TField& IndexFields(int AIndex);

    // ---- Keys and ranges ----
    // Key editing: field writes go to a key buffer (key fields only) until PostKey keeps or CancelKey drops them.
    void SetKey() { EditKeyBuffer(0, true); }
    void EditKey() { EditKeyBuffer(0, false); }
    void SetRangeStart() { EditKeyBuffer(1, true); }
    void SetRangeEnd() { EditKeyBuffer(2, true); }
    void EditRangeStart() { EditKeyBuffer(1, false); }
    void EditRangeEnd() { EditKeyBuffer(2, false); }
    void PostKey();
    void CancelKey();
    // The key fields the edited key buffer searches on ("Dataset is not in edit or insert mode" outside editing).
    int KeyFieldCount() const;
    void SetKeyFieldCount(int AValue);
    bool GotoKey();
    void GotoNearest();
    bool FindKey(const std::vector<Variant>& AKeyValues);
    // Moves to the record on which ATable (open, the same table of the same database) stands: "Source and
    // destination tables are incompatible" otherwise.
    void GotoCurrent(TOSPRAXTable& ATable);
    void FindNearest(const std::vector<Variant>& AKeyValues);
    void SetRange(const std::vector<Variant>& AStartValues, const std::vector<Variant>& AEndValues);
    void ApplyRange();
    void CancelRange();
    bool Ranged() const;

    // ---- Master/detail ----
    TDataSource* TableMasterSource() const { return FMasterLink->DataSource(); }
    // "Circular data links are not allowed".
    void SetTableMasterSource(TDataSource* ASource);
    const String& TableMasterFields() const { return FMasterLink->FieldNames(); }
    void SetTableMasterFields(const String& AValue);

    // ---- Provider support (a data provider reading this table) ----
    String PSGetTableName() const { return FTableName; }
    // A non-empty text names the table.
    void PSSetCommandText(const String& ACommandText);
    // A copy of the index that orders the table: IndexName's, or the one for IndexFieldNames, else the primary
    // index, else the first unique one, whose fields the table has; nullptr when none.
    std::unique_ptr<TIndexDef> PSGetDefaultOrder();
    // The index definitions with any of AIndexTypes among their options (every one for an empty set).
    void PSGetIndexDefs(TIndexDefs& ADefs, TIndexOptions AIndexTypes);
    // The fields of the first unique index whose fields are all field objects of the table (any unique index when
    // the table has no field objects); "" when none.
    String PSGetKeyFields();
    // With values: opens the table and applies a range from and to them (a named value to its field, an unnamed one
    // to the index field at its position); without: an open table's range is cancelled.
    void PSSetParams(const std::vector<std::pair<String, Variant>>& AParams);

    // ---- Locks ----
    void LockTable();
    void UnlockTable();
    bool LockSemaphore(int32_t AValue);
    bool UnlockSemaphore(int32_t AValue);

    // ---- Maintenance ----
    void CreateTable(const TOSPRAXTableCreateSettings& ASettings = {});
    void AlterTable(const TOSPRAXTableCreateSettings& ASettings = {}, bool ASuppressBackups = false);
    void AddIndex(const String& AName, const String& AFields, TIndexOptions AOptions, const String& ADescFields = {},
                  TIndexCompression ACompression = icNone, bool ANoKeyStatistics = false);
    void DeleteIndex(const String& AName);
    void DeleteAllIndexes();
    void EmptyTable();
    void DeleteTable();
    void RenameTable(const String& ANewTableName);
    void CopyTable(const String& ANewDatabaseName, const String& ANewTableName, bool ACopyData = true);
    void OptimizeTable(const String& AOptimizeIndexName = {}, bool ASuppressBackups = false);
    bool VerifyTable();
    bool RepairTable(bool AForceIndexRebuild = false);
    void UpgradeTable();

    // ---- Header properties ----
    String VersionNum();
    uint16_t UserMajorVersion();
    uint16_t UserMinorVersion();
    int32_t TableLocaleID();
    bool Encrypted();
    String Password();
    String Description();
    double LastUpdated();
    int32_t IndexPageSize();
    int32_t BlobBlockSize();
    int32_t LastAutoIncValue();
    int32_t PhysicalRecordCount();
    // The full-text index: its fields (";" between names), the table's stop words, and its space and include
    // characters (the members 1 to 255 in ascending order).
    String TextIndexFields();
    const std::vector<String>& TextIndexStopWords();
    String TextIndexSpaceChars();
    String TextIndexIncludeChars();

    // ---- Maintenance events ----
    void SetOnAlterProgress(TProgressEvent AValue) { FOnAlterProgress = std::move(AValue); }
    void SetOnIndexProgress(TProgressEvent AValue) { FOnIndexProgress = std::move(AValue); }
    void SetOnCopyProgress(TProgressEvent AValue) { FOnCopyProgress = std::move(AValue); }
    void SetOnOptimizeProgress(TProgressEvent AValue) { FOnOptimizeProgress = std::move(AValue); }
    void SetOnVerifyProgress(TSteppedProgressEvent AValue) { FOnVerifyProgress = std::move(AValue); }
    void SetOnVerifyLog(TLogEvent AValue) { FOnVerifyLog = std::move(AValue); }
    void SetOnRepairProgress(TSteppedProgressEvent AValue) { FOnRepairProgress = std::move(AValue); }
    void SetOnRepairLog(TLogEvent AValue) { FOnRepairLog = std::move(AValue); }
    void SetOnUpgradeProgress(TSteppedProgressEvent AValue) { FOnUpgradeProgress = std::move(AValue); }
    void SetOnUpgradeLog(TLogEvent AValue) { FOnUpgradeLog = std::move(AValue); }
    void SetOnDataLost(TDataLostEvent AValue) { FOnDataLost = std::move(AValue); }

    // The master's record changed: the detail range follows it (the master link calls it).
    void MasterChanged();
    void MasterDisabled();

    void DataEvent(TDataEvent AEvent, intptr_t AInfo) override;

protected:
    TOSPRAXCursor* CreateCursorHandle() override;
    void CursorOpened() override;
    void InternalInitFieldDefs() override;
    void ClearFieldDefinitions() override;
    void AddFieldDefinition(int AFieldNo, const String& AName, TFieldType ADataType, int32_t ASize,
                            bool ARequired) override;
    TRecordBuffer GetActiveRecordBuffer() override;
    bool GetCanModify() const override { return TOSPRAXDataSet::GetCanModify() && !FReadOnly; }
    void DoOnNewRecord() override;
    void InternalClose() override;

private:
    TOSPRAXFieldDefs FFieldDefs{this};
    TOSPRAXIndexDefs FIndexDefs{this};
    bool FFieldDefsUpdated = false;
    bool FIndexDefsUpdated = false;
    std::unique_ptr<TRangeMasterLink> FMasterLink;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FFieldsIndex = false;
    String FTableName;
    std::vector<String> FTempStopWords; // the list TextIndexStopWords answers with
    String FIndexName;
    // Key buffers in the cursor's record layout.
    TKeyBuffers FKeyBuffers{[this](TRecordBuffer ABuffer) { ClearKeyRecord(ABuffer); },
                            [this](TRecordBuffer ASource, TRecordBuffer ADest) { CopyKeyRecord(ASource, ADest); }};
    TDataSetState FKeyReturnState = dsBrowse;
    TProgressEvent FOnAlterProgress, FOnIndexProgress, FOnCopyProgress, FOnOptimizeProgress;
    TSteppedProgressEvent FOnVerifyProgress, FOnRepairProgress, FOnUpgradeProgress;
    TLogEvent FOnVerifyLog, FOnRepairLog, FOnUpgradeLog;
    TDataLostEvent FOnDataLost;

    // A cursor on the table of the database: opened or only created (headers), exclusive or shared.
    std::unique_ptr<TOSPRAXCursor> NewCursor(bool AOpen, bool AExclusive);
    // The open table's cursor, else a temporary one; the flag holds the database for the work.
    void WithCursor(int AFlag, bool AOpen, bool AExclusive, bool AAllowOpenTable,
                    const std::function<void(TOSPRAXCursor&)>& AWork);
    void CheckTableName() const;
    void SetIndex(const String& AValue, bool AFieldsIndex);
    // The index the cursor switches to: the name, or the index found for the field list.
    std::string ResolvedIndexName();
    void ClearKeyRecord(TRecordBuffer ABuffer);
    void CopyKeyRecord(TRecordBuffer ASource, TRecordBuffer ADest);
    bool SameKeyBuffer(const TKeyBuffer& A, const TKeyBuffer& B) const;
    void EditKeyBuffer(int AIndex, bool AClear);
    void EndKeyEdit(bool AKeep);
    void SetKeyFields(int AIndex, const std::vector<Variant>& AValues);
    bool SearchKey(bool ASoftSeek);
    bool ApplyRangeInternal();
    bool ResetRangeInternal();
    void ApplyMasterRange();
    // The field and index slots for create and alter; the number of secondary indexes handed over.
    uint8_t BuildDefinitionArrays(bool AAlter, TOSPRAXFieldDefinitions& AFields, TOSPRAXIndexDefinitions& AIndexes,
                                  const TOSPRAXTableCreateSettings& ASettings);
    void FieldDefsFromFields();
    TOSPRAXDataHeader DataHeader();
};

} // namespace osprax
