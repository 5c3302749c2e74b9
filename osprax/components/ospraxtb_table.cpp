// ISAM dataset components, the table: opening its cursor, its definitions, the active index, key buffers, searches
// by key, ranges and master/detail through a range, and table locks.
#include "osprax/components/ospraxtb_table.h"

#include <cstring>

#include "osprax/components/ospraxtb.h"
#include "osprax/components/ospraxtb_database.h"
#include "osprax/components/ospraxtb_session.h"
#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/storage/ospraxen_dbmgr.h"
#include "platform/db_links.h"

namespace osprax {

// ---- TOSPRAXTable ---------------------------------------------------------------------------------------------------

TOSPRAXTable::TOSPRAXTable()
    : FMasterLink(std::make_unique<TRangeMasterLink>([this] { MasterChanged(); }, [this] { MasterDisabled(); }))
{
}

// Closes here, while the object is still a whole table, because the InternalClose override frees
// the key buffers and would no longer be reached from a base destructor. An exception must not
// leave a destructor, so it goes to HandleException. The master link goes next, since its
// callbacks capture this object. The last Free covers a Close that failed before the buffers were
// released.
TOSPRAXTable::~TOSPRAXTable()
{
    try {
        Close();
    } catch (const std::exception& e) {
        HandleException(e);
    }
    FMasterLink.reset();
    FKeyBuffers.Free([this](TRecordBuffer& ABuffer) { FreeRecordBuffer(ABuffer); });
}

void TOSPRAXTable::SetTableName(const String& AValue)
{
    // "/" is the separator of paths here; "\" is taken as one too.
    String value = AValue;
    for (char16_t& c : value)
        if (c == u'\\')
            c = u'/';
    // Comparing before CheckInactive lets an open table accept its present name again. FTableName
    // holds no directory, so a path still counts as a change.
    if (value == FTableName)
        return;
    CheckInactive();
    if (IsPathName(ToEngineText(value))) {
        // A path names the database directory and the table in it.
        const size_t slash = value.find_last_of(u'/');
        // "data/sales/orders" gives the database "data/sales" and the table "orders". For
        // "/orders" the slash is at 0, and one character is kept so that the root "/" remains the
        // directory instead of an empty text.
        SetDatabaseName(slash == String::npos ? String() : value.substr(0, slash == 0 ? 1 : slash));
        FTableName = slash == String::npos ? value : value.substr(slash + 1);
    } else {
        FTableName = std::move(value);
    }
    // The event comes back through DataEvent below, which marks both definition lists stale, so
    // the next update reads them from the newly named table.
    DataEvent(dePropertyChange, 0);
}

void TOSPRAXTable::SetExclusive(bool AValue)
{
    if (AValue == FExclusive)
        return;
    CheckInactive();
    FExclusive = AValue;
}

void TOSPRAXTable::SetReadOnly(bool AValue)
{
    if (AValue == FReadOnly)
        return;
    CheckInactive();
    FReadOnly = AValue;
}

void TOSPRAXTable::CheckTableName() const
{
    if (FTableName.empty())
        OSPRAXDatabaseError(u"Missing table name");
}

// While a key is being edited, a field change means that the current key buffer was written. The
// mark matters later: ApplyRangeInternal takes a key only from a modified buffer and leaves the
// range open at that end otherwise.
void TOSPRAXTable::DataEvent(TDataEvent AEvent, intptr_t AInfo)
{
    if (AEvent == dePropertyChange) {
        FFieldDefsUpdated = false;
        FIndexDefsUpdated = false;
    }
    if (AEvent == deFieldChange && State() == dsSetKey)
        FKeyBuffers.MarkModified();
    TOSPRAXDBDataSet::DataEvent(AEvent, AInfo);
}

// ---- Cursors --------------------------------------------------------------------------------------------------------

std::unique_ptr<TOSPRAXCursor> TOSPRAXTable::NewCursor(bool AOpen, bool AExclusive)
{
    CheckTableName();
    auto cursor = std::make_unique<TOSPRAXCursor>(DBHandle());
    cursor->SetTableName(ToEngineText(FTableName));
    cursor->SetExclusive(AExclusive);
    cursor->SetReadOnly(FReadOnly);
    if (AOpen)
        cursor->OpenCursor();
    return cursor;
}

// Runs AWork on the open table's own cursor, where AOpen and AExclusive have no effect, or else on
// a temporary cursor made with them. The temporary cursor is closed on success and on failure, and
// before the database flag is released, so the database stays held for as long as the cursor is in
// use.
void TOSPRAXTable::WithCursor(int AFlag, bool AOpen, bool AExclusive, bool AAllowOpenTable,
                              const std::function<void(TOSPRAXCursor&)>& AWork)
{
    if (Active() && !AAllowOpenTable)
        OSPRAXDatabaseError(u"Cannot perform this operation on an open dataset");
    // The earlier state of the flag is kept so that only the call that raised it lowers it again.
    // A caller that already holds the same flag keeps it after this returns.
    const bool held = SetDatabaseFlag(AFlag, true);
    try {
        if (Active()) {
            AWork(*Handle());
        } else {
            std::unique_ptr<TOSPRAXCursor> cursor = NewCursor(AOpen, AExclusive);
            try {
                AWork(*cursor);
            } catch (...) {
                cursor->CloseCursor(true);
                throw;
            }
            cursor->CloseCursor(true);
        }
    } catch (...) {
        if (!held)
            SetDatabaseFlag(AFlag, false);
        throw;
    }
    if (!held)
        SetDatabaseFlag(AFlag, false);
}

// Opens the cursor for the dataset and hands over ownership through release(). Until then any
// failure must close it here, as the caller has not received it yet.
TOSPRAXCursor* TOSPRAXTable::CreateCursorHandle()
{
    CheckTableName();
    FIndexDefsUpdated = false;
    std::unique_ptr<TOSPRAXCursor> cursor = NewCursor(true, FExclusive);
    // Once a cursor reports itself read-only, the property stays true after closing too, and
    // GetCanModify refuses changes until SetReadOnly(false) is called on the closed table.
    FReadOnly = FReadOnly || cursor->ReadOnly();
    // An empty result means that no index was asked for, and the cursor keeps the order it opened
    // with.
    const std::string index = ResolvedIndexName();
    if (!index.empty()) {
        try {
            cursor->SetIndexName(index);
        } catch (...) {
            cursor->CloseCursor(true);
            throw;
        }
    }
    return cursor.release();
}

// The key buffers must exist before the master range is applied, because that writes the master's
// values into buffers 1 and 2.
void TOSPRAXTable::CursorOpened()
{
    FKeyBuffers.Alloc([this] { return AllocRecordBuffer(); },
                      [this](TRecordBuffer& ABuffer) { FreeRecordBuffer(ABuffer); });
    ApplyMasterRange();
}

void TOSPRAXTable::InternalClose()
{
    TOSPRAXDBDataSet::InternalClose();
    FKeyBuffers.Free([this](TRecordBuffer& ABuffer) { FreeRecordBuffer(ABuffer); });
}

// An open table answers true without asking the database. An empty name answers false instead of
// raising the error of CheckTableName, so this can be called before a name is set.
bool TOSPRAXTable::Exists()
{
    if (Active())
        return true;
    if (FTableName.empty())
        return false;
    const bool held = SetDatabaseFlag(3, true);
    bool exists = false;
    try {
        if (DBHandle() != nullptr)
            exists = DBHandle()->TableExists(ToEngineText(FTableName), false, false);
    } catch (...) {
        if (!held)
            SetDatabaseFlag(3, false);
        throw;
    }
    if (!held)
        SetDatabaseFlag(3, false);
    return exists;
}

String TOSPRAXTable::FullTableName()
{
    CheckActive();
    TOSPRAXDatabase* database = Database();
    String directory = database->Directory();
    // Directory "data" and table "orders" give "data/orders", while "data/" gets no second
    // separator. An empty directory leaves the bare table name.
    if (!directory.empty() && directory.back() != u'\\' && directory.back() != u'/')
        directory += u'/';
    return directory + FTableName;
}

int64_t TOSPRAXTable::TableSize()
{
    CheckActive();
    return Handle()->GetTableSize();
}

// ---- Definitions ----------------------------------------------------------------------------------------------------

void TOSPRAXTable::ClearFieldDefinitions()
{
    TOSPRAXDBDataSet::ClearFieldDefinitions();
    FFieldDefs.Clear();
}

void TOSPRAXTable::AddFieldDefinition(int AFieldNo, const String& AName, TFieldType ADataType, int32_t ASize,
                                      bool ARequired)
{
    TOSPRAXDBDataSet::AddFieldDefinition(AFieldNo, AName, ADataType, ASize, ARequired);
    // A field of unknown type is passed to the base class but left out of FFieldDefs. Without a
    // handle there is no definition to read, which is why the closed path in InternalInitFieldDefs
    // fills FFieldDefs itself.
    if (ADataType == ftUnknown || Handle() == nullptr)
        return;
    if (const TOSPRAXFieldDefinition* definition = Handle()->GetFieldDefinition(static_cast<uint16_t>(AFieldNo))) {
        TOSPRAXFieldDefValues values = ReadFieldDefinition(*definition);
        values.FieldNo = AFieldNo;
        FFieldDefs.Add(values);
    }
}

void TOSPRAXTable::InternalInitFieldDefs()
{
    CheckTableName();
    if (Handle() != nullptr) {
        TOSPRAXDBDataSet::InternalInitFieldDefs();
        FFieldDefsUpdated = true;
        return;
    }
    // Closed: the definitions come from a temporary cursor, read the same way.
    WithCursor(4, true, false, true, [&](TOSPRAXCursor& ACursor) {
        ClearFieldDefinitions();
        // Field numbers start at 1 and hidden fields are skipped without renumbering: if field 2
        // of 3 is hidden, the definitions carry the numbers 1 and 3. The numbers must stay those
        // of the cursor, since IndexFields matches key fields by them.
        for (uint16_t i = 1; i <= ACursor.FieldCount(); ++i) {
            const TOSPRAXFieldDefinition* definition = ACursor.GetFieldDefinition(i);
            if (!definition || definition->Hidden)
                continue;
            TOSPRAXFieldDefValues values = ReadFieldDefinition(*definition);
            // The base version is named explicitly because the override in this class returns
            // early without a handle and would add nothing to FFieldDefs.
            TOSPRAXDBDataSet::AddFieldDefinition(i, values.Name, values.DataType, values.Size, values.Required);
            if (values.DataType != ftUnknown) {
                values.FieldNo = i;
                FFieldDefs.Add(values);
            }
        }
    });
    FFieldDefsUpdated = true;
}

void TOSPRAXTable::UpdateFieldDefs()
{
    // An open table with an empty list is read again even when the flag says that it is up to
    // date.
    if (!FFieldDefsUpdated || (Active() && FFieldDefs.Count() == 0))
        InitFieldDefs();
}

void TOSPRAXTable::UpdateIndexDefs()
{
    if (FIndexDefsUpdated)
        return;
    // The field definitions come first because ReadIndexDefinition works with FFieldDefs.
    UpdateFieldDefs();
    WithCursor(5, true, false, true, [&](TOSPRAXCursor& ACursor) {
        FIndexDefs.Clear();
        // The upper bound is inclusive because position 0 is a slot of its own beside the counted
        // indexes: an IndexCount of 2 visits positions 0, 1 and 2. Slot 0 is skipped when it has
        // neither key fields nor a name.
        for (int position = 0; position <= ACursor.IndexCount(); ++position) {
            const TOSPRAXIndexDefinition& definition = ACursor.GetIndexDefinition(static_cast<uint8_t>(position));
            if (position == 0 && definition.KeyFieldCount == 0 && definition.IndexName.empty())
                continue;
            FIndexDefs.Add(ReadIndexDefinition(definition, position, FFieldDefs));
        }
    });
    // Set only after the whole read, so a read that throws is repeated on the next call.
    FIndexDefsUpdated = true;
}

void TOSPRAXTable::GetIndexNames(std::vector<String>& AList)
{
    // The definitions are read before AList is cleared, so a failed read leaves the caller's list
    // as it was.
    UpdateIndexDefs();
    AList.clear();
    for (int i = 0; i < FIndexDefs.Count(); ++i)
        AList.push_back(FIndexDefs[i].Name());
}

// ---- Active index ---------------------------------------------------------------------------------------------------

std::string TOSPRAXTable::ResolvedIndexName()
{
    // In this mode FIndexName holds a list of fields, not a name, and the matching index has to be
    // looked up in the definitions. The lookup is made at each open and each switch rather than
    // stored.
    if (FFieldsIndex) {
        UpdateIndexDefs();
        return ToEngineText(FIndexDefs.FindIndexForFields(FIndexName).Name());
    }
    return ToEngineText(FIndexName);
}

// Both kinds of index setting share FIndexName, with FFieldsIndex telling them apart, so the same
// text with the other kind counts as a change.
void TOSPRAXTable::SetIndex(const String& AValue, bool AFieldsIndex)
{
    if (Active())
        CheckBrowseMode();
    if (AValue == FIndexName && AFieldsIndex == FFieldsIndex)
        return;
    const String oldName = FIndexName;
    const bool oldKind = FFieldsIndex;
    FIndexName = AValue;
    FFieldsIndex = AFieldsIndex;
    // On a closed table the setting is only stored. CreateCursorHandle resolves it at the next
    // open, so a wrong name shows up there.
    if (!Active())
        return;
    // If the index is not found or the cursor refuses it, the old setting comes back, so that the
    // properties keep describing the order the cursor really has.
    try {
        const std::string index = ResolvedIndexName();
        Handle()->SetIndexName(index);
    } catch (...) {
        FIndexName = oldName;
        FFieldsIndex = oldKind;
        throw;
    }
    // A switch removes the range; the key buffers are laid out for the new key.
    for (int i = 1; i <= 4; ++i)
        FKeyBuffers.Clear(FKeyBuffers[i]);
    GetIndexInfo();
    // Buffers 3 and 4, the record of the last applied range, were cleared above. The master's
    // values therefore differ from them and the range is set again for the new index.
    ApplyMasterRange();
    First();
}

// Zero when closed and also in physical order, where no key is in use. IndexFields then rejects
// each position, and SetKeyFields refuses to build a key.
int TOSPRAXTable::IndexFieldCount() const
{
    return Handle() == nullptr || Handle()->IsPhysicalNavigation() ? 0 : Handle()->KeyFieldCount();
}

TField& TOSPRAXTable::IndexFields(int AIndex)
{
    if (AIndex < 0 || AIndex >= IndexFieldCount())
        OSPRAXDatabaseError(u"Field index out of range");
    const uint16_t number = Handle()->KeyField(AIndex);
    // Matches by field number, because a field object need not stand at the position its number
    // suggests.
    for (int i = 0; i < FieldCount(); ++i)
        if (Fields()[i].FieldNo() == number)
            return Fields()[i];
    // Reached only when the key field has no field object; the name serves the error text alone.
    // The numbers 65535 and 65534 get fixed names, and a number without a definition leaves the
    // name empty.
    String name;
    if (number == 65535)
        name = u"RecordID";
    else if (number == 65534)
        name = u"RecordHash";
    else if (const TOSPRAXFieldDefinition* definition = Handle()->GetFieldDefinition(number))
        name = FromEngineText(definition->FieldName);
    OSPRAXDatabaseErrorFmt(u"Cannot access index field '%s'", {name});
}

// ---- Key buffers ----------------------------------------------------------------------------------------------------

void TOSPRAXTable::ClearKeyRecord(TRecordBuffer ABuffer)
{
    if (Handle() != nullptr)
        Handle()->ClearRecord(ABuffer);
}

// Needs an open handle, as the cursor's record size gives the length to copy.
void TOSPRAXTable::CopyKeyRecord(TRecordBuffer ASource, TRecordBuffer ADest)
{
    std::memcpy(ADest, ASource, Handle()->RecordSize());
}

// Compares the whole record as well as the field count and the modified mark. Equal bytes are not
// enough: an untouched buffer means an open end, while a written one with the same bytes means a
// key.
bool TOSPRAXTable::SameKeyBuffer(const TKeyBuffer& A, const TKeyBuffer& B) const
{
    return A.FieldCount == B.FieldCount && A.Modified == B.Modified &&
           std::memcmp(A.Buffer, B.Buffer, Handle()->RecordSize()) == 0;
}

// This redirection is what makes key editing work: in dsSetKey, field objects read and write the
// current key buffer instead of the dataset's record.
TRecordBuffer TOSPRAXTable::GetActiveRecordBuffer()
{
    if (State() == dsSetKey)
        return FKeyBuffers.CurrentRecord();
    return TOSPRAXDBDataSet::GetActiveRecordBuffer();
}

void TOSPRAXTable::EditKeyBuffer(int AIndex, bool AClear)
{
    // A key edit under way is posted first (SetRangeEnd right after SetRangeStart), so the state to return to is
    // the one before either edit.
    EndKeyEdit(true);
    CheckBrowseMode();
    FKeyBuffers.BeginEdit(AIndex, AClear);
    // Must be read before SetState. Otherwise dsSetKey itself would be stored, and EndKeyEdit
    // would return to the state it is meant to leave.
    FKeyReturnState = State();
    SetState(dsSetKey);
    DataEvent(deDataSetChange, 0);
}

// Does nothing outside key editing, so the search and range methods can call it without checking
// the state first.
void TOSPRAXTable::EndKeyEdit(bool AKeep)
{
    if (State() != dsSetKey)
        return;
    FKeyBuffers.EndEdit(AKeep);
    SetState(FKeyReturnState);
    DataEvent(deDataSetChange, 0);
}

void TOSPRAXTable::PostKey() { EndKeyEdit(true); }

void TOSPRAXTable::CancelKey() { EndKeyEdit(false); }

int TOSPRAXTable::KeyFieldCount() const
{
    if (State() != dsSetKey)
        OSPRAXDatabaseError(u"Dataset is not in edit or insert mode");
    return FKeyBuffers.CurrentBuffer().FieldCount;
}

void TOSPRAXTable::SetKeyFieldCount(int AValue)
{
    if (State() != dsSetKey)
        OSPRAXDatabaseError(u"Dataset is not in edit or insert mode");
    FKeyBuffers.CurrentBuffer().FieldCount = AValue;
}

// Fills one key buffer from values by position. The dataset is put into dsSetKey for the duration,
// so the field objects convert each value and write it to buffer AIndex through
// GetActiveRecordBuffer. The former state and current buffer are restored on success and on
// failure.
void TOSPRAXTable::SetKeyFields(int AIndex, const std::vector<Variant>& AValues)
{
    if (IndexFieldCount() == 0)
        OSPRAXDatabaseError(u"No fields defined for the current index");
    const TDataSetState old = State();
    const int oldBuffer = FKeyBuffers.Current();
    FKeyBuffers.SetCurrent(AIndex);
    FKeyBuffers.Clear(FKeyBuffers[AIndex]);
    RestoreState(dsSetKey);
    try {
        for (size_t i = 0; i < AValues.size(); ++i) {
            // More values than index fields raise "Field index out of range" here, and the handler
            // below restores the state before passing it on.
            TField& field = IndexFields(static_cast<int>(i));
            if (AValues[i].IsClear())
                field.Clear();
            else if (field.DataType() == ftLargeint)
                field.SetAsLargeInt(AValues[i].AsInt64());
            else
                field.SetAsVariant(AValues[i]);
        }
    } catch (...) {
        RestoreState(old);
        FKeyBuffers.SetCurrent(oldBuffer);
        throw;
    }
    // The key covers only the fields given: two values on an index of three fields make a key of
    // two fields. Modified is set explicitly because an empty list writes no field.
    FKeyBuffers[AIndex].FieldCount = static_cast<int>(AValues.size());
    FKeyBuffers[AIndex].Modified = true;
    RestoreState(old);
    FKeyBuffers.SetCurrent(oldBuffer);
}

// ---- Searches -------------------------------------------------------------------------------------------------------

bool TOSPRAXTable::SearchKey(bool ASoftSeek)
{
    // Find moves the cursor away from the dataset's current record, so the known position is
    // declared stale first. Buffer 0 is the search key; 1 to 4 belong to ranges.
    CursorPosChanged();
    const TKeyBuffer& key = FKeyBuffers[0];
    return Handle()->Find(false, key.Buffer, key.FieldCount, ASoftSeek, 0, nullptr);
}

bool TOSPRAXTable::GotoKey()
{
    EndKeyEdit(true);
    CheckBrowseMode();
    DoBeforeScroll();
    if (!SearchKey(false)) {
        // The cursor stays where the dataset is.
        CursorPosChanged();
        UpdateCursorPos();
        return false;
    }
    // Error 8709 during the resync is answered as "not found"; other engine errors go on to the
    // caller.
    try {
        Resync(true, true);
    } catch (const EOSPRAXEngineError& e) {
        if (e.ErrorCode() == 8709)
            return false;
        throw;
    }
    DoAfterScroll();
    return true;
}

void TOSPRAXTable::GotoNearest()
{
    EndKeyEdit(true);
    CheckBrowseMode();
    // The result is ignored because a soft seek need not hit the key exactly, and the resync that
    // follows is accordingly not asked for an exact match.
    SearchKey(true);
    Resync(false, true);
    DoAfterScroll();
}

bool TOSPRAXTable::FindKey(const std::vector<Variant>& AKeyValues)
{
    // Settles a pending edit before the key fields are written. SetKeyFields leaves the dataset in
    // its former state, so GotoKey finds no key edit to post.
    CheckBrowseMode();
    SetKeyFields(0, AKeyValues);
    return GotoKey();
}

void TOSPRAXTable::FindNearest(const std::vector<Variant>& AKeyValues)
{
    CheckBrowseMode();
    SetKeyFields(0, AKeyValues);
    GotoNearest();
}

void TOSPRAXTable::GotoCurrent(TOSPRAXTable& ATable)
{
    CheckBrowseMode();
    ATable.CheckBrowseMode();
    // The same directory (a path compared as given, an alias by name) and the same table file.
    const auto withExtension = [](const String& AName) {
        // Adds the engine's extension where it is missing, so a name given with it equals the same
        // name without it, whatever the case. Without an engine instance the names are compared as
        // given.
        const String extension = GetEngineInstance() != nullptr ? GetEngineInstance()->TableDataExtension() : String();
        if (extension.empty() || (AName.size() >= extension.size() &&
                                  SameText(std::u16string_view(AName).substr(AName.size() - extension.size()),
                                           extension)))
            return AName;
        return AName + extension;
    };
    if (!SameText(DatabaseName(), ATable.DatabaseName()) ||
        !SameText(withExtension(FTableName), withExtension(ATable.FTableName)))
        OSPRAXDatabaseError(u"Source and destination tables are incompatible");
    // The other dataset's cursor may stand away from the record it shows, so it is aligned before
    // its position is taken over.
    ATable.UpdateCursorPos();
    Handle()->SetToCursor(ATable.Handle());
    DoBeforeScroll();
    Resync(true, true);
    DoAfterScroll();
}

// ---- Provider support -----------------------------------------------------------------------------------------------

void TOSPRAXTable::PSSetCommandText(const String& ACommandText)
{
    if (!ACommandText.empty())
        SetTableName(ACommandText);
}

std::unique_ptr<TIndexDef> TOSPRAXTable::PSGetDefaultOrder()
{
    UpdateIndexDefs();
    TOSPRAXIndexDefs& defs = TableIndexDefs();
    UpdateFieldDefs();
    // Every field of the index is a field object, or a field definition of a table without field objects.
    const auto hasFields = [&](const TOSPRAXIndexDef& ADef) {
        const TStringArray names = ExtractFieldNames(ADef.Fields());
        for (const String& name : names)
            if (FieldCount() > 0 ? FindField(name) == nullptr : TableFieldDefs().FindDef(name) == nullptr)
                return false;
        return !names.empty();
    };
    const TOSPRAXIndexDef* chosen = nullptr;
    try {
        if (!FIndexName.empty() && !FFieldsIndex)
            chosen = defs.FindDef(FIndexName);
        else if (!FIndexName.empty())
            chosen = defs.GetIndexForFields(FIndexName, false);
    } catch (const std::exception&) {
        // A failed lookup counts as no match, so the choice falls back to the primary and unique
        // indexes.
        chosen = nullptr;
    }
    if (chosen != nullptr && !hasFields(*chosen))
        chosen = nullptr;
    // The primary kind is tried on the whole list before the unique kind. An index whose fields
    // are not all present leaves chosen empty, and the search goes on with the next one.
    for (const TIndexOption kind : {ixPrimary, ixUnique}) {
        for (int i = 0; chosen == nullptr && i < defs.Count(); ++i)
            if (defs[i].Options().Contains(kind))
                chosen = hasFields(defs[i]) ? &defs[i] : nullptr;
        if (chosen != nullptr)
            break;
    }
    if (chosen == nullptr)
        return nullptr;
    // The caller gets its own copy, since the definitions it comes from are cleared whenever the
    // indexes are read again.
    auto copy = std::make_unique<TIndexDef>();
    chosen->AssignTo(*copy);
    return copy;
}

void TOSPRAXTable::PSGetIndexDefs(TIndexDefs& ADefs, TIndexOptions AIndexTypes)
{
    UpdateIndexDefs();
    ADefs.Clear();
    TOSPRAXIndexDefs& defs = TableIndexDefs();
    for (int i = 0; i < defs.Count(); ++i)
        if (AIndexTypes.Empty() || (defs[i].Options().Bits() & AIndexTypes.Bits()) != 0)
            defs[i].AssignTo(ADefs.AddIndexDef());
}

String TOSPRAXTable::PSGetKeyFields()
{
    // A missing table gives an empty text here, where UpdateIndexDefs would try to open it.
    if (!Exists())
        return String();
    UpdateIndexDefs();
    TOSPRAXIndexDefs& defs = TableIndexDefs();
    for (int i = 0; i < defs.Count(); ++i) {
        if (!defs[i].Options().Contains(ixUnique))
            continue;
        bool all = true;
        if (FieldCount() > 0)
            for (const String& name : ExtractFieldNames(defs[i].Fields()))
                all = all && FindField(name) != nullptr;
        if (all)
            return defs[i].Fields();
    }
    return String();
}

void TOSPRAXTable::PSSetParams(const std::vector<std::pair<String, Variant>>& AParams)
{
    RangeFromProviderParams(*this, AParams, [this](int AIndex) -> TField& { return IndexFields(AIndex); });
}

// ---- Ranges ---------------------------------------------------------------------------------------------------------

bool TOSPRAXTable::ApplyRangeInternal()
{
    // Buffers 1 and 2 hold the wanted start and end, 3 and 4 the ones last applied. False means
    // that nothing was changed, either because no buffers are allocated or because the same range
    // is already set.
    if (Handle() == nullptr || FKeyBuffers[1].Buffer == nullptr)
        return false;
    if (SameKeyBuffer(FKeyBuffers[1], FKeyBuffers[3]) && SameKeyBuffer(FKeyBuffers[2], FKeyBuffers[4]))
        return false;
    const TKeyBuffer& start = FKeyBuffers[1];
    const TKeyBuffer& end = FKeyBuffers[2];
    // A buffer nobody wrote stands for no key: the range is open at that end (the lowest or the highest key).
    TOSPRAXCursor& cursor = *Handle();
    std::vector<uint8_t> beginKey(cursor.KeySize(), 0);
    std::vector<uint8_t> endKey(cursor.KeySize(), 0);
    if (start.Modified)
        cursor.GetKeyValues(start.Buffer, beginKey.data());
    else
        cursor.RangeKeys().SetLowestKey(beginKey.data());
    if (end.Modified)
        cursor.GetKeyValues(end.Buffer, endKey.data());
    else
        cursor.RangeKeys().SetHighestKey(endKey.data());
    // With SetRange({10}, {20}) both ends count one field. If only the start was written, the end
    // is the highest key with a count of 0.
    cursor.SetRange(true, beginKey.data(), start.Modified ? start.FieldCount : 0, endKey.data(),
                    end.Modified ? end.FieldCount : 0);
    // Recorded only after the cursor took the range, so a failure above leaves the buffers
    // different and the next call tries again.
    FKeyBuffers.Copy(FKeyBuffers[1], FKeyBuffers[3]);
    FKeyBuffers.Copy(FKeyBuffers[2], FKeyBuffers[4]);
    return true;
}

bool TOSPRAXTable::ResetRangeInternal()
{
    if (Handle() == nullptr || !Handle()->RangeInEffect())
        return false;
    Handle()->ResetRange();
    // Clearing the applied copies too lets the same range be set again later; otherwise
    // ApplyRangeInternal would find it unchanged and skip it.
    for (int i = 1; i <= 4; ++i)
        FKeyBuffers.Clear(FKeyBuffers[i]);
    return true;
}

void TOSPRAXTable::ApplyRange()
{
    EndKeyEdit(true);
    CheckBrowseMode();
    if (ApplyRangeInternal())
        First();
}

void TOSPRAXTable::SetRange(const std::vector<Variant>& AStartValues, const std::vector<Variant>& AEndValues)
{
    CheckBrowseMode();
    SetKeyFields(1, AStartValues);
    SetKeyFields(2, AEndValues);
    ApplyRange();
}

void TOSPRAXTable::CancelRange()
{
    EndKeyEdit(false);
    CheckBrowseMode();
    // Aligns the cursor with the current record before the range goes, so the resync takes place
    // around that record rather than moving to the first one.
    UpdateCursorPos();
    if (ResetRangeInternal())
        Resync();
}

bool TOSPRAXTable::Ranged() const { return Handle() != nullptr && Handle()->RangeInEffect(); }

// ---- Master/detail --------------------------------------------------------------------------------------------------

void TOSPRAXTable::SetTableMasterSource(TDataSource* ASource)
{
    // Checked before the link changes, so a refused source leaves the present one in place.
    if (MasterChainReaches(this, ASource, &TOSPRAXTable::TableMasterSource))
        OSPRAXDatabaseError(u"Circular data links are not allowed");
    FMasterLink->SetDataSource(ASource);
}

void TOSPRAXTable::SetTableMasterFields(const String& AValue) { FMasterLink->SetFieldNames(AValue); }

// Uses the master's values as both start and end, so the detail shows only the records whose
// leading index fields equal them: a master value of 7 gives the range 7 to 7. Master fields pair
// with index fields by position. The callers position the dataset afterwards.
void TOSPRAXTable::ApplyMasterRange()
{
    const std::vector<TField*> masterFields = FMasterLink->Fields();
    if (masterFields.empty() || Handle() == nullptr)
        return;
    SetKeyFields(1, MasterFieldValues(masterFields));
    FKeyBuffers.Copy(FKeyBuffers[1], FKeyBuffers[2]);
    ApplyRangeInternal();
}

void TOSPRAXTable::MasterChanged()
{
    if (!Active())
        return;
    // Settles a pending edit of the detail while the old range still holds.
    CheckBrowseMode();
    ApplyMasterRange();
    First();
}

void TOSPRAXTable::MasterDisabled()
{
    if (Active())
        CancelRange();
}

// Gives a new detail record the master's values, so that it falls within the current range. Pairs
// are by position and stop at the shorter side: two master fields on an index of three fill the
// first two. This runs before the base method, which therefore sees the values already in place.
void TOSPRAXTable::DoOnNewRecord()
{
    const std::vector<TField*> masterFields = FMasterLink->Fields();
    for (size_t i = 0; i < masterFields.size() && static_cast<int>(i) < IndexFieldCount(); ++i)
        IndexFields(static_cast<int>(i)).SetAsVariant(masterFields[i]->AsVariant());
    TOSPRAXDBDataSet::DoOnNewRecord();
}

// ---- Locks ----------------------------------------------------------------------------------------------------------

void TOSPRAXTable::LockTable()
{
    CheckActive();
    Handle()->LockTable();
}

void TOSPRAXTable::UnlockTable()
{
    CheckActive();
    Handle()->UnlockTable();
}

bool TOSPRAXTable::LockSemaphore(int32_t AValue)
{
    CheckActive();
    return Handle()->LockSemaphore(AValue);
}

bool TOSPRAXTable::UnlockSemaphore(int32_t AValue)
{
    CheckActive();
    return Handle()->UnlockSemaphore(AValue);
}

} // namespace osprax
