/*
 * Opens a cursor on one named table and keeps the dataset's records in step with the index, key
 * and range set on that cursor. Opening goes through CreateDBHandle, which activates the index,
 * and then InitializeHandle, which needs the active index to size the keys and allocate the key
 * buffers. Searches and ranges share one path: field values are written into a key buffer while
 * the state is dsSetKey, PopulateKey turns the buffer into engine key values, and the cursor
 * searches or restricts itself by them. Buffer 0 holds the search key, 1 and 2 the wanted range, 3
 * and 4 the range last applied. A master link drives the same range buffers.
 */
#include "hlv/components/hlvcomps_table.h"

#include "foundation/cvnstring.h"
#include "hlv/common/hlvdbmgr.h"
#include "hlv/components/hlvcomps.h"
#include "hlv/sql/hlvcursor.h"
#include "platform/db_links.h"

namespace hlv {

// ---- THLVTable ------------------------------------------------------------------------------------------------------

THLVTable::THLVTable()
    : FMasterLink(std::make_unique<TRangeMasterLink>([this] { MasterChanged(); }, [this] { MasterDisabled(); }))
{
}

THLVTable::~THLVTable()
{
    // An exception that leaves a destructor ends the program, so a failing Close must stop here
    // and let the clean-up below run.
    try {
        Close();
    } catch (...) {
        // closing while being destroyed: nothing to report to
    }
    // The link's callbacks capture this object, so the link is detached while the table's members
    // still exist.
    FMasterLink->SetDataSource(nullptr);
    FKeyBuffers.Free([this](TRecordBuffer& ABuffer) { FreeRecordBuffer(ABuffer); });
}

// Setting the same name again is accepted even on an open table; a different name needs a closed
// one. The property event passes through DataEvent below, which marks the index definitions as
// stale, since they belong to the former table.
void THLVTable::SetTableName(const String& AValue)
{
    if (AValue == FTableName)
        return;
    TDataSet::CheckInactive();
    FTableName = AValue;
    DataEvent(dePropertyChange, 0);
}

void THLVTable::SetExclusive(bool AValue)
{
    if (AValue == FExclusive)
        return;
    TDataSet::CheckInactive();
    FExclusive = AValue;
}

void THLVTable::CheckTableName() const
{
    if (FTableName.empty())
        HLVDatabaseError(u"Missing table name");
}

void THLVTable::DataEvent(TDataEvent AEvent, intptr_t AInfo)
{
    if (AEvent == dePropertyChange)
        FIndexDefs.SetUpdated(false);
    // In dsSetKey a field change is a write to a key buffer, not to a row, so the current buffer
    // is what gets marked as modified.
    if (AEvent == deFieldChange && State() == dsSetKey)
        FKeyBuffers.MarkModified();
    THLVDBDataSet::DataEvent(AEvent, AInfo);
}

// ---- Cursors --------------------------------------------------------------------------------------------------------

THLVCursor* THLVTable::OpenTableCursor(bool AReadOnly, bool AExclusive)
{
    CheckTableName();
    String schema;
    String table = FTableName;
    // The split is at the first dot: "sales.orders" gives schema "sales" and table "orders", while
    // "a.b.c" gives "a" and "b.c". Without a dot the schema stays empty.
    if (const size_t dot = FTableName.find(u'.'); dot != String::npos) {
        schema = FTableName.substr(0, dot);
        table = FTableName.substr(dot + 1);
    }
    THLVCursor* cursor = nullptr;
    HLVGuard(amRaise, [&] { cursor = DBHandle()->OpenTable(schema, table, AReadOnly, AExclusive); });
    return cursor;
}

// The new cursor is held by a unique_ptr until the index is active, so a failure on the way
// destroys it; release() then hands ownership to the caller. The index definitions are marked
// stale so that the next UpdateIndexDefs reads them again.
THLVCursor* THLVTable::CreateDBHandle()
{
    CheckTableName();
    FIndexDefs.SetUpdated(false);
    std::unique_ptr<THLVCursor> cursor(OpenTableCursor(ReadOnly(), FExclusive));
    // The index asked for; without one the cursor keeps the order it opened with.
    const String index = FFieldsIndex ? String() : FIndexName;
    if (FFieldsIndex) {
        // The field list's index comes from the cursor's own index list (the definitions are read from it).
        TIndexDefs defs;
        for (int32_t i = 0; i < cursor->Indexes().Count(); ++i) {
            THLVIndex* engineIndex = cursor->Indexes().GetIndex(i);
            // UpdateIndexDefs skips the same indexes, so a field list resolves among the same
            // candidates here and there.
            if (engineIndex->Hidden() || engineIndex->IndexType() == HLV_INDEX_TEXT)
                continue;
            String fields;
            THLVIndexColumns& columns = engineIndex->IndexColumns();
            for (int32_t k = 0; k < columns.Count(); ++k)
                fields += (k > 0 ? u";" : u"") + columns.GetIndexColumn(k)->SourceColumn()->GetName();
            defs.Add(engineIndex->GetName(), fields, {});
        }
        const String name = defs.FindIndexForFields(FIndexName).Name();
        HLVGuard(amRaise, [&] { cursor->SetActiveIndexName(name); });
    } else if (!index.empty())
        HLVGuard(amRaise, [&] { cursor->SetActiveIndexName(index); });
    return cursor.release();
}

// Work on a possibly closed table. AWork must not keep the reference it gets: without an open
// handle the cursor is a temporary one, destroyed as soon as the work ends. That happens at the
// end of the try block, before the flag is taken back, whether the work succeeds or throws.
void THLVTable::WithCursor(THLVDatabaseFlag AFlag, const std::function<void(THLVCursor&)>& AWork)
{
    if (Handle() != nullptr) {
        AWork(*Handle());
        return;
    }
    SetDBFlag(AFlag, true);
    try {
        std::unique_ptr<THLVCursor> cursor(OpenTableCursor(true, false));
        AWork(*cursor);
    } catch (...) {
        SetDBFlag(AFlag, false);
        throw;
    }
    SetDBFlag(AFlag, false);
}

void THLVTable::InitializeHandle()
{
    // The order matters. ApplyMasterRange fills key buffers through SetKeyFields, which needs
    // allocated buffers and raises an error when the index field count is 0. A table with master
    // fields but no active index therefore fails here.
    ComputeIndexFieldCount();
    FKeyBuffers.Alloc([this] { return AllocRecordBuffer(); },
                      [this](TRecordBuffer& ABuffer) { FreeRecordBuffer(ABuffer); });
    ApplyMasterRange();
}

void THLVTable::FinalizeHandle()
{
    FKeyBuffers.Free([this](TRecordBuffer& ABuffer) { FreeRecordBuffer(ABuffer); });
    // GetIndexField tests its argument against this count before it uses the handle, so 0 makes it
    // refuse each index once the handle is gone.
    FIndexFieldCount = 0;
}

void THLVTable::ComputeIndexFieldCount()
{
    THLVCursor* cursor = Handle();
    // Without a cursor, or with an active index outside the list, the count is 0, which
    // SetKeyFields reports as no active index.
    const int32_t active = cursor != nullptr ? cursor->ActiveIndex() : -1;
    FIndexFieldCount = active >= 0 && active < cursor->Indexes().Count()
                           ? cursor->Indexes().GetIndex(active)->IndexColumns().Count()
                           : 0;
}

void THLVTable::InternalInitFieldDefs()
{
    WithCursor(dbfFieldList, [&](THLVCursor& ACursor) { AddFieldDefs(ACursor); });
}

// ---- Index definitions ----------------------------------------------------------------------------------------------

void THLVTable::UpdateIndexDefs()
{
    // Definitions are read once and reused until something marks them stale. The mark is set again
    // after the whole list is built, so an error halfway leaves it unset and the next call starts
    // over with a cleared list.
    if (FIndexDefs.Updated())
        return;
    WithCursor(dbfIndexList, [&](THLVCursor& ACursor) {
        FIndexDefs.Clear();
        for (int32_t i = 0; i < ACursor.Indexes().Count(); ++i) {
            THLVIndex* index = ACursor.Indexes().GetIndex(i);
            if (index->Hidden() || index->IndexType() == HLV_INDEX_TEXT)
                continue;
            TIndexOptions options;
            if (index->IndexType() == HLV_INDEX_PRIMARY_KEY)
                options.Include(ixPrimary);
            else if (index->IndexType() == HLV_INDEX_UNIQUE)
                options.Include(ixUnique);
            // Three parallel lists joined by semicolons. An index on A and B with B descending
            // gives fields "A;B" and descending "B"; a column whose collation has the tested bit
            // also goes into the case-insensitive list.
            String fields, descending, caseInsensitive;
            THLVIndexColumns& columns = index->IndexColumns();
            for (int32_t k = 0; k < columns.Count(); ++k) {
                THLVIndexColumn* column = columns.GetIndexColumn(k);
                const String name = column->SourceColumn()->GetName();
                fields += (fields.empty() ? u"" : u";") + name;
                if (column->Descending())
                    descending += (descending.empty() ? u"" : u";") + name;
                if ((column->Collation() & (1 << 20)) != 0)
                    caseInsensitive += (caseInsensitive.empty() ? u"" : u";") + name;
            }
            TIndexDef& def = FIndexDefs.Add(index->GetName(), fields, options);
            def.SetDescFields(descending);
            def.SetCaseInsFields(caseInsensitive);
        }
        FIndexDefs.SetUpdated(true);
    });
}

void THLVTable::GetIndexNames(TStringArray& AList)
{
    UpdateIndexDefs();
    AList.clear();
    for (int i = 0; i < FIndexDefs.Count(); ++i)
        AList.push_back(FIndexDefs.Items(i).Name());
}

// ---- Active index ---------------------------------------------------------------------------------------------------

String THLVTable::ResolvedIndexName()
{
    if (!FFieldsIndex)
        return FIndexName;
    UpdateIndexDefs();
    return FIndexDefs.FindIndexForFields(FIndexName).Name();
}

// FIndexName holds either an index name or a field list, and FFieldsIndex says which, so the two
// change together and are restored together. On a closed table they are just stored, and
// CreateDBHandle uses them at the next opening. On an open table the name is resolved before the
// table closes, so an error there leaves it open under the old setting.
void THLVTable::SetIndex(const String& AValue, bool AFieldsIndex)
{
    if (Active())
        CheckBrowseMode();
    if (AValue == FIndexName && AFieldsIndex == FFieldsIndex)
        return;
    const String oldName = FIndexName;
    const bool oldFields = FFieldsIndex;
    FIndexName = AValue;
    FFieldsIndex = AFieldsIndex;
    if (!Active())
        return;
    try {
        SwitchIndex(ResolvedIndexName());
    } catch (...) {
        FIndexName = oldName;
        FFieldsIndex = oldFields;
        throw;
    }
}

void THLVTable::SwitchIndex(const String& /*AName*/)
{
    // The record layout follows the index (its bookmark is the index's key): the table opens again on it, on the
    // record it stood on when the new order still finds it.
    Close();
    Open();
}

// Goes from the index column to its table column, finds the cursor column with the same table
// position, and then the field object with that number. Field numbers start at 1, so a match at
// cursor column 0 looks for FieldNo 1. The two errors differ: the first means the cursor has the
// column but no field object stands for it, the second that the cursor lacks the column.
TField& THLVTable::GetIndexField(int AIndex)
{
    if (AIndex < 0 || AIndex >= FIndexFieldCount)
        HLVDatabaseError(u"Field index out of range");
    THLVCursor& cursor = *Handle();
    THLVColumn* source =
        cursor.Indexes().GetIndex(cursor.ActiveIndex())->IndexColumns().GetIndexColumn(AIndex)->SourceColumn();
    for (int32_t i = 0; i < cursor.CursorColumns().Count(); ++i)
        if (cursor.CursorColumns().GetCursorColumn(i)->SourceColumn()->Position() == source->Position()) {
            for (int f = 0; f < FieldCount(); ++f)
                if (Fields()[f].FieldNo() == i + 1)
                    return Fields()[f];
            HLVDatabaseErrorFmt(u"Cannot access index field '%s'", {FieldDefs().Items(i).Name()});
        }
    HLVDatabaseErrorFmt(u"Cannot access index field '%s'", {u"__RowID"});
}

bool THLVTable::Ranged() { return Active() && Handle() != nullptr && Handle()->GetRangeInEffect(); }

int32_t THLVTable::PhysicalRecordCount()
{
    CheckActive();
    return Handle() != nullptr ? Handle()->TotalRowCount() : 0;
}

// ---- Key buffers ----------------------------------------------------------------------------------------------------

void THLVTable::ClearKeyRecord(TRecordBuffer ABuffer)
{
    if (THLVCursorRow* row = GetCursorRow(ABuffer))
        row->Initialize();
}

void THLVTable::CopyKeyRecord(TRecordBuffer ASource, TRecordBuffer ADest)
{
    GetCursorRow(ADest)->Assign(*GetCursorRow(ASource));
}

// The field count takes part as well as the values: after SetKeyFields, (5) and (5, null) hold the
// same values but have counts 1 and 2, so they are different keys.
bool THLVTable::SameKeyBuffer(const TKeyBuffer& A, const TKeyBuffer& B)
{
    return A.Modified == B.Modified && A.FieldCount == B.FieldCount &&
           GetCursorRow(A.Buffer)->Values().Compare(GetCursorRow(B.Buffer)->Values(), 0, false) == 0;
}

TRecordBuffer THLVTable::GetActiveRecordBuffer()
{
    // This redirection makes ordinary field reads and writes work on the key buffer during key
    // editing.
    if (State() == dsSetKey)
        return FKeyBuffers.CurrentRecord();
    return THLVDBDataSet::GetActiveRecordBuffer();
}

void THLVTable::EditKeyBuffer(int AIndex, bool AClear)
{
    CheckBrowseMode();
    // The buffer is selected before the state changes, because from dsSetKey on
    // GetActiveRecordBuffer returns the current key buffer.
    FKeyBuffers.BeginEdit(AIndex, AClear);
    SetState(dsSetKey);
    DataEvent(deDataSetChange, 0);
}

void THLVTable::EndKeyEdit(bool AKeep)
{
    // Outside key editing this does nothing, so searches and range calls can call it
    // unconditionally.
    if (State() != dsSetKey)
        return;
    // Sent while the state is still dsSetKey, so field writes made in answer to it still land in
    // the key buffer.
    DataEvent(deCheckBrowseMode, 0);
    FKeyBuffers.EndEdit(AKeep);
    SetState(dsBrowse);
    DataEvent(deDataSetChange, 0);
}

int THLVTable::KeyFieldCount() const
{
    if (State() != dsSetKey)
        HLVDatabaseError(u"Dataset not in edit or insert mode");
    return FKeyBuffers.CurrentBuffer().FieldCount;
}

void THLVTable::SetKeyFieldCount(int AValue)
{
    if (State() != dsSetKey)
        HLVDatabaseError(u"Dataset not in edit or insert mode");
    FKeyBuffers.CurrentBuffer().FieldCount = AValue;
}

// Fills a key buffer from code without a visible key edit. The state is switched to dsSetKey for
// the loop so that field assignments go to buffer AIndex; the former state and buffer come back on
// success and on error. One value on a three-field index gives FieldCount 1, a key on the leading
// field. An empty list gives 0, which PopulateKey treats as all fields.
void THLVTable::SetKeyFields(int AIndex, const std::vector<Variant>& AValues)
{
    if (FIndexFieldCount == 0)
        HLVDatabaseError(u"No index currently active");
    const TDataSetState old = State();
    const int oldBuffer = FKeyBuffers.Current();
    FKeyBuffers.SetCurrent(AIndex);
    FKeyBuffers.Clear(FKeyBuffers[AIndex]);
    RestoreState(dsSetKey);
    try {
        for (size_t i = 0; i < AValues.size() && static_cast<int>(i) < FIndexFieldCount; ++i) {
            TField& field = GetIndexField(static_cast<int>(i));
            if (AValues[i].IsClear())
                field.Clear();
            else
                field.SetAsVariant(AValues[i]);
        }
    } catch (...) {
        RestoreState(old);
        FKeyBuffers.SetCurrent(oldBuffer);
        throw;
    }
    FKeyBuffers[AIndex].FieldCount = static_cast<int>(AValues.size());
    FKeyBuffers[AIndex].Modified = true;
    RestoreState(old);
    FKeyBuffers.SetCurrent(oldBuffer);
}

// The result refers to key values inside the buffer's own row, so it changes when the same buffer
// is populated again. A count of 0 goes to the engine as -1, for all index fields. The table must
// have a handle.
THLVKeyValues& THLVTable::PopulateKey(TKeyBuffer& ABuffer)
{
    THLVCursorRow& row = *GetCursorRow(ABuffer.Buffer);
    Handle()->PopulateKey(row, ABuffer.FieldCount == 0 ? -1 : ABuffer.FieldCount);
    return row.KeyValues();
}

// ---- Searches -------------------------------------------------------------------------------------------------------

bool THLVTable::SearchKey(bool ANearest)
{
    bool found = false;
    try {
        // An abort raised during the search counts as a miss; other exceptions reach the caller.
        HLVGuard(amRaise, [&] { found = Handle()->Find(PopulateKey(FKeyBuffers[0]), ANearest, false); });
    } catch (const EAbort&) {
        found = false;
    }
    return found;
}

// A pending key edit is kept first, so SetKey, field writes and GotoKey work without PostKey. On a
// miss the method returns before Resync and the after-scroll step, although the before-scroll step
// has already run.
bool THLVTable::GotoKey()
{
    EndKeyEdit(true);
    CheckBrowseMode();
    DoBeforeScroll();
    CursorPosChanged();
    if (!SearchKey(false)) {
        // The cursor goes back to the record the dataset shows.
        UpdateCursorPos();
        return false;
    }
    Resync(true, true);
    DoAfterScroll();
    return true;
}

bool THLVTable::GotoNearest()
{
    EndKeyEdit(true);
    CheckBrowseMode();
    DoBeforeScroll();
    CursorPosChanged();
    // Unlike GotoKey, a miss does not end the method: the search may have moved the cursor to a
    // neighbouring row, so the records are read again and the after-scroll step runs.
    const bool found = SearchKey(true);
    Resync(false, true);
    DoAfterScroll();
    return found;
}

bool THLVTable::FindKey(const std::vector<Variant>& AKeyValues)
{
    CheckBrowseMode();
    // The values stay in buffer 0 after the search, so a later EditKey starts from them.
    SetKeyFields(0, AKeyValues);
    return GotoKey();
}

bool THLVTable::FindNearest(const std::vector<Variant>& AKeyValues)
{
    CheckBrowseMode();
    SetKeyFields(0, AKeyValues);
    return GotoNearest();
}

// ---- Ranges ---------------------------------------------------------------------------------------------------------

bool THLVTable::SetCursorRange()
{
    if (Handle() == nullptr || FKeyBuffers[1].Buffer == nullptr)
        return false;
    // Both ends must match the applied range for the call to be skipped. The false result also
    // keeps ApplyRange from moving to the first row.
    if (SameKeyBuffer(FKeyBuffers[1], FKeyBuffers[3]) && SameKeyBuffer(FKeyBuffers[2], FKeyBuffers[4]))
        return false;
    HLVGuard(amRaise, [&] { Handle()->SetRange(PopulateKey(FKeyBuffers[1]), PopulateKey(FKeyBuffers[2])); });
    // Recorded after the engine has accepted the range, so a failed SetRange leaves buffers 3 and
    // 4 describing the earlier one.
    FKeyBuffers.Copy(FKeyBuffers[1], FKeyBuffers[3]);
    FKeyBuffers.Copy(FKeyBuffers[2], FKeyBuffers[4]);
    return true;
}

bool THLVTable::ResetCursorRange()
{
    if (Handle() == nullptr || !Handle()->GetRangeInEffect())
        return false;
    HLVGuard(amSwallow, [&] { Handle()->CancelRange(); });
    // The record of the applied range is cleared, so the same keys can be applied again. Buffers 1
    // and 2 keep their content for a later ApplyRange.
    FKeyBuffers.Clear(FKeyBuffers[3]);
    FKeyBuffers.Clear(FKeyBuffers[4]);
    return true;
}

void THLVTable::ApplyRange()
{
    EndKeyEdit(true);
    CheckBrowseMode();
    if (SetCursorRange())
        First();
}

void THLVTable::SetRange(const std::vector<Variant>& AStartValues, const std::vector<Variant>& AEndValues)
{
    CheckBrowseMode();
    SetKeyFields(1, AStartValues);
    SetKeyFields(2, AEndValues);
    ApplyRange();
}

void THLVTable::CancelRange()
{
    // An unfinished key edit is dropped here, while ApplyRange keeps it.
    EndKeyEdit(false);
    CheckBrowseMode();
    // The cursor is put on the current record before the range goes, so that Resync reads the
    // surrounding rows from there.
    UpdateCursorPos();
    if (ResetCursorRange())
        Resync();
}

void THLVTable::GotoCurrent(THLVTable& ATable)
{
    CheckActive();
    ATable.CheckActive();
    CheckBrowseMode();
    ATable.CheckBrowseMode();
    // Names are compared as text without regard to case, so "Sales.Orders" matches "sales.orders"
    // but not plain "orders", even if both open the same table.
    if (!SameText(DatabaseName(), ATable.DatabaseName()) || !SameText(TableName(), ATable.TableName()))
        HLVDatabaseError(u"Source and destination tables are incompatible");
    ATable.UpdateCursorPos();
    THLVCursorRow* row = ATable.GetCursorRow(ATable.ActiveBuffer());
    if (row == nullptr || ATable.IsEmpty())
        return;
    // An error in the positioning is not reported; the records are read again from wherever the
    // cursor then stands.
    HLVGuard(amSwallow, [&] { Handle()->SetToRowValues(row->Values()); });
    DoBeforeScroll();
    CursorPosChanged();
    Resync(true, true);
    DoAfterScroll();
}

// ---- Master/detail --------------------------------------------------------------------------------------------------

void THLVTable::SetTableMasterSource(TDataSource* ASource)
{
    // Tested before the link is changed, so a refused source leaves the present one in place.
    if (MasterChainReaches(this, ASource, &THLVTable::TableMasterSource))
        HLVDatabaseError(u"Circular datalinks are not allowed");
    FMasterLink->SetDataSource(ASource);
}

void THLVTable::ApplyMasterRange()
{
    const std::vector<TField*> masterFields = FMasterLink->Fields();
    if (masterFields.empty() || Handle() == nullptr)
        return;
    // Start and end are the same key, which leaves the rows equal to the master on the leading
    // index fields: a master value of 42 gives the range 42 to 42. This overwrites a range set by
    // hand in buffers 1 and 2.
    SetKeyFields(1, MasterFieldValues(masterFields));
    FKeyBuffers.Copy(FKeyBuffers[1], FKeyBuffers[2]);
    SetCursorRange();
}

void THLVTable::MasterChanged()
{
    if (!Active())
        return;
    CheckBrowseMode();
    ApplyMasterRange();
    // Called even when the range did not change, so the detail goes to its first row on each
    // change of the master.
    First();
}

void THLVTable::MasterDisabled()
{
    if (!Active())
        return;
    try {
        CancelRange();
    } catch (...) {
        // the master went away: the detail shows every row again, or stays as it is
    }
}

void THLVTable::DoOnNewRecord()
{
    const std::vector<TField*> masterFields = FMasterLink->Fields();
    // Values are paired by position, master field 0 with index field 0 and so on, up to the
    // shorter list. They are set before the inherited step, which therefore finds the new row
    // already tied to its master.
    for (size_t i = 0; i < masterFields.size() && static_cast<int>(i) < FIndexFieldCount; ++i)
        GetIndexField(static_cast<int>(i)).SetAsVariant(masterFields[i]->AsVariant());
    THLVDBDataSet::DoOnNewRecord();
}

// ---- Engine messages ------------------------------------------------------------------------------------------------

void THLVTable::InternalPost()
{
    WithEngineMessages([&] { THLVDBDataSet::InternalPost(); });
}

void THLVTable::InternalDelete()
{
    WithEngineMessages([&] { THLVDBDataSet::InternalDelete(); });
}

} // namespace hlv
