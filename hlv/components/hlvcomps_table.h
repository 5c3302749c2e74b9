// SQL engine components, the table: THLVTable opens one table (or view) of a database by name, publishes its field
// and index definitions, chooses the active index by name or by field list, searches by key (SetKey/GotoKey,
// FindKey, FindNearest), restricts the rows to a key range, and follows a master dataset through a range.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "hlv/components/hlvcomps_dbdataset.h"
#include "platform/db.h"
#include "platform/db_keybuffers.h"

namespace hlv {

class THLVTable;

class THLVTable : public THLVDBDataSet {
public:
    THLVTable();
    ~THLVTable() override;

    String EngineVersion() const { return u"2.36 Build 1"; }
    // "schema.table" opens the table of that schema; a name alone, the table of the default schema. Closed only.
    const String& TableName() const { return FTableName; }
    void SetTableName(const String& AValue);
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool AValue);

    // ---- Definitions (read through a temporary read-only cursor while closed) ----
    TIndexDefs& IndexDefs() { return FIndexDefs; }
    void UpdateIndexDefs() override;
    void GetIndexNames(TStringArray& AList);

    // ---- Active index ----
    String IndexName() const { return FFieldsIndex ? String() : FIndexName; }
    void SetIndexName(const String& AValue) { SetIndex(AValue, false); }
    String IndexFieldNames() const { return FFieldsIndex ? FIndexName : String(); }
    void SetIndexFieldNames(const String& AValue) { SetIndex(AValue, !AValue.empty()); }
    int IndexFieldCount() const { return FIndexFieldCount; }
    // "Field index out of range"; "Cannot access index field '%s'".
    TField& GetIndexField(int AIndex);
    // Active and the cursor holds a range.
    bool Ranged();
    // The table's rows, whatever the range or filters ("Dataset not open" while closed).
    int32_t PhysicalRecordCount();

    // ---- Keys and ranges ----
    // Key editing (dsSetKey): field writes go to a key buffer until PostKey keeps them or CancelKey puts the
    // buffer back as it was. The Set forms clear the buffer, the Edit forms keep its content.
    void SetKey() { EditKeyBuffer(0, true); }
    void EditKey() { EditKeyBuffer(0, false); }
    void SetRangeStart() { EditKeyBuffer(1, true); }
    void SetRangeEnd() { EditKeyBuffer(2, true); }
    void EditRangeStart() { EditKeyBuffer(1, false); }
    void EditRangeEnd() { EditKeyBuffer(2, false); }
    void PostKey() { EndKeyEdit(true); }
    void CancelKey() { EndKeyEdit(false); }
    // The leading index fields the edited key uses (0: all); "Dataset not in edit or insert mode" outside dsSetKey.
    int KeyFieldCount() const;
    void SetKeyFieldCount(int AValue);
    // A key that is not there answers false and leaves the table where it was.
    bool GotoKey();
    // The first row at or after the key; the buffers are read again whatever the answer.
    bool GotoNearest();
    bool FindKey(const std::vector<Variant>& AKeyValues);
    bool FindNearest(const std::vector<Variant>& AKeyValues);
    // Start and end keys included; fewer values than index fields range on the leading fields. Applying the range
    // in effect again does nothing (and does not move to the first row).
    void SetRange(const std::vector<Variant>& AStartValues, const std::vector<Variant>& AEndValues);
    // This table moves to the record that ATable (the same table of the same database) stands on, in this table's
    // order; "Source and destination tables are incompatible" otherwise.
    void GotoCurrent(THLVTable& ATable);
    void ApplyRange();
    void CancelRange();

    // ---- Master/detail ----
    TDataSource* TableMasterSource() const { return FMasterLink->DataSource(); }
    // "Circular datalinks are not allowed".
    void SetTableMasterSource(TDataSource* ASource);
    const String& TableMasterFields() const { return FMasterLink->FieldNames(); }
    void SetTableMasterFields(const String& AValue) { FMasterLink->SetFieldNames(AValue); }
    // The master's record changed: the range follows it (the master link calls these).
    void MasterChanged();
    void MasterDisabled();

    void DataEvent(TDataEvent AEvent, intptr_t AInfo) override;

    // ---- Provider support (a data provider reading this table; hlvcomps_provider.cpp) ----
    String PSGetTableName() const { return FTableName; }
    // A non-empty text names the table.
    void PSSetCommandText(const String& ACommandText);
    // The fields of the first unique (or primary) index whose fields are all field objects of the table (any such
    // index while it has none); "" when none, or when the definitions cannot be read.
    String PSGetKeyFields();
    // A copy of the index that orders the table: IndexName's, or the one for IndexFieldNames, else the primary
    // index, else the first unique one, whose fields the table has; nullptr when none.
    std::unique_ptr<TIndexDef> PSGetDefaultOrder();
    // The index definitions with any of AIndexTypes among their options (every one for an empty set).
    void PSGetIndexDefs(TIndexDefs& ADefs, TIndexOptions AIndexTypes);
    // With values: opens the table and applies a range from and to them (a named value to its field, an unnamed
    // one to the index field at its position); without: an open table's range is cancelled. Then PSReset.
    void PSSetParams(const std::vector<std::pair<String, Variant>>& AParams);

protected:
    // The engine's progress, status and log messages reach the events while the table posts or deletes a row.
    void InternalPost() override;
    void InternalDelete() override;
    THLVCursor* CreateDBHandle() override;
    void InitializeHandle() override;
    void FinalizeHandle() override;
    // While closed, from a temporary read-only cursor on the table ("Missing table name" without one).
    void InternalInitFieldDefs() override;
    TRecordBuffer GetActiveRecordBuffer() override;
    void DoOnNewRecord() override;

private:
    TIndexDefs FIndexDefs{this};
    std::unique_ptr<TRangeMasterLink> FMasterLink;
    bool FExclusive = false;
    bool FFieldsIndex = false;
    String FTableName;
    String FIndexName;
    int FIndexFieldCount = 0;
    // Key buffers in the cursor's row layout.
    TKeyBuffers FKeyBuffers{[this](TRecordBuffer ABuffer) { ClearKeyRecord(ABuffer); },
                            [this](TRecordBuffer ASource, TRecordBuffer ADest) { CopyKeyRecord(ASource, ADest); }};

    void CheckTableName() const;
    // Every field of the index is a field object (a field definition while the table has no field objects).
    bool IndexFieldsPresent(const TIndexDef& ADef);
    // A new cursor on the table (schema and table from TableName).
    THLVCursor* OpenTableCursor(bool AReadOnly, bool AExclusive);
    // The open cursor, else a temporary read-only one held for the work under the flag.
    void WithCursor(THLVDatabaseFlag AFlag, const std::function<void(THLVCursor&)>& AWork);
    void SetIndex(const String& AValue, bool AFieldsIndex);
    // The index to activate: the name, or the index definition covering the field list.
    String ResolvedIndexName();
    void SwitchIndex(const String& AName);
    void ComputeIndexFieldCount();
    void ClearKeyRecord(TRecordBuffer ABuffer);
    void CopyKeyRecord(TRecordBuffer ASource, TRecordBuffer ADest);
    bool SameKeyBuffer(const TKeyBuffer& A, const TKeyBuffer& B);
    void EditKeyBuffer(int AIndex, bool AClear);
    void EndKeyEdit(bool AKeep);
    void SetKeyFields(int AIndex, const std::vector<Variant>& AValues);
    // The key values of a buffer (its FieldCount leading fields, all for 0) in the buffer's row.
    THLVKeyValues& PopulateKey(TKeyBuffer& ABuffer);
    bool SearchKey(bool ANearest);
    bool SetCursorRange();
    bool ResetCursorRange();
    void ApplyMasterRange();
};

} // namespace hlv
