// ISAM dataset components, the dataset over a table cursor: opening and closing, the record-buffer layout, fetching,
// bookmarks, field values with their size checks, editing, record numbers and counts.
#include "osprax/components/ospraxtb_dataset.h"

#include <algorithm>
#include <cstring>

#include "osprax/components/ospraxtb.h"
#include "osprax/components/ospraxtb_defs.h"
#include "osprax/components/ospraxtb_engine.h"
#include "osprax/lib/ospraxlb_errors.h"

namespace osprax {

namespace {

// The record info after the calculated-field area: the sequence number (Int32), then the bookmark flag.
constexpr uint32_t RecInfoSize = 5;

// The types that the two transfer routines below treat as text when a column and its field differ
// in size.
bool IsTextType(TFieldType AType)
{
    return AType == ftString || AType == ftFixedChar || AType == ftGuid || AType == ftWideString ||
           AType == ftFixedWideChar;
}

} // namespace

// Returns true when the column holds a value and false when it is blank. With ABuffer null it is a
// pure blank test. APhysical chooses which pair of cursor calls reads the record buffer;
// GetFieldData passes false.
bool ReadEngineField(const TOSPRAXCursor& ACursor, bool APhysical, const TOSPRAXFieldDefinition& AColumn,
                     const TField* AField, const uint8_t* ARecordBuffer, void* ABuffer)
{
    const auto fieldNo = static_cast<uint16_t>(AField->FieldNo());
    auto get = [&](uint8_t* ADest) {
        bool blank = true;
        if (APhysical)
            ACursor.GetPhysicalField(fieldNo, ARecordBuffer, blank, ADest);
        else
            ACursor.GetField(fieldNo, ARecordBuffer, blank, ADest);
        // The cursor reports blank, while callers want to know whether there is a value, so the
        // flag is inverted.
        return !blank;
    };
    const size_t columnSize = AColumn.DataSize;
    const size_t fieldSize = static_cast<size_t>(AField->DataSize());
    // A BLOB field's content does not travel through this call; GetBlobFieldData reads it. Only
    // the blank state is asked for here.
    if (!ABuffer || AField->IsBlob())
        return get(nullptr);
    if (columnSize == fieldSize)
        return get(static_cast<uint8_t*>(ABuffer));
    // The column and the field differ in size: the value crosses through a buffer of the column's size and only
    // what fits the field is copied (text stays terminated).
    std::vector<uint8_t> value(std::max(columnSize, fieldSize), 0);
    // For a blank column the caller's buffer keeps whatever it held, so callers must test the
    // result before using it.
    if (!get(value.data()))
        return false;
    // The temporary buffer has the larger of the two sizes, so this copy stays inside it. A 2-byte
    // column read into a 4-byte field gives the two value bytes and then two zero bytes.
    std::memcpy(ABuffer, value.data(), fieldSize);
    // Cutting text can lose its terminator. With a column of 21 bytes and a field of 11, bytes 0
    // to 10 are copied and byte 10 is then overwritten with zero.
    if (IsTextType(AField->DataType()) && columnSize > fieldSize && fieldSize > 0)
        static_cast<uint8_t*>(ABuffer)[fieldSize - 1] = 0;
    return true;
}

// The counterpart of ReadEngineField: it puts a field value into the record buffer only. The table
// changes later, when InternalPost hands that buffer to the cursor.
void WriteEngineField(TOSPRAXCursor& ACursor, bool APhysical, const TOSPRAXFieldDefinition& AColumn,
                      const TField* AField, uint8_t* ARecordBuffer, const void* ABuffer)
{
    const auto fieldNo = static_cast<uint16_t>(AField->FieldNo());
    auto put = [&](const uint8_t* ASource) {
        if (APhysical)
            ACursor.PutPhysicalField(fieldNo, ARecordBuffer, ASource, false);
        else
            ACursor.PutField(fieldNo, ARecordBuffer, ASource, false, false);
    };
    const size_t columnSize = AColumn.DataSize;
    const size_t fieldSize = static_cast<size_t>(AField->DataSize());
    // A null value must leave by this branch, because the resizing path below reads from ABuffer.
    // The cursor receives the null pointer itself.
    if (!ABuffer || columnSize == fieldSize || AField->IsBlob()) {
        put(static_cast<const uint8_t*>(ABuffer));
        return;
    }
    // Only the column's size is read from the value; a smaller field is padded with zeros.
    std::vector<uint8_t> value(columnSize, 0);
    // With a field of 2 bytes and a column of 4, two bytes are copied and two stay zero. With a
    // field of 11 and a column of 6, only six bytes are read.
    std::memcpy(value.data(), ABuffer, std::min(columnSize, fieldSize));
    if (IsTextType(AField->DataType()) && columnSize > 0)
        value[columnSize - 1] = 0;
    put(value.data());
}

// Writes the record's MD5 digest as upper-case hexadecimal, high half of each byte first: the byte
// 0x3A becomes "3A", and the 16 bytes give 32 characters.
String RecordHashText(const uint8_t* ARecordBuffer)
{
    static constexpr char16_t Digits[] = u"0123456789ABCDEF";
    const TMD5Digest digest = TOSPRAXCursor::GetRecordHash(ARecordBuffer);
    String text;
    for (uint8_t byte : digest.Bytes) {
        text += Digits[byte >> 4];
        text += Digits[byte & 15];
    }
    return text;
}

// Closing happens here because virtual calls made later, from the base destructor, would no longer
// reach this class's overrides. Letting an exception leave a destructor would end the program, so
// it goes to HandleException.
TOSPRAXDataSet::~TOSPRAXDataSet()
{
    try {
        Close();
    } catch (const std::exception& e) {
        HandleException(e);
    }
}

// Does not return. The database and table names are added only while a cursor exists, so the
// method can also be called on a closed dataset.
void TOSPRAXDataSet::RaiseEngineError(uint16_t ACode) const
{
    TOSPRAXErrorContext context;
    if (FHandle) {
        context.DatabaseName = FHandle->ProperDatabaseName();
        context.TableName = FHandle->ProperTableName();
    }
    throw EOSPRAXEngineError(ACode, context);
}

int32_t TOSPRAXDataSet::RecInfoNumber(TRecordBuffer ABuffer) const
{
    int32_t number = 0;
    // The number sits behind a record of arbitrary length and may be unaligned, so it is copied
    // bytewise and not read through an int32_t pointer.
    std::memcpy(&number, ABuffer + FRecInfoOfs, sizeof(number));
    return number;
}

void TOSPRAXDataSet::SetRecInfoNumber(TRecordBuffer ABuffer, int32_t ANumber) const
{
    std::memcpy(ABuffer + FRecInfoOfs, &ANumber, sizeof(ANumber));
}

// Looks up the engine column by the field's number and raises when there is none, so callers get a
// valid reference. They must first rule out fields without an engine column, whose number is below
// 1.
const TOSPRAXFieldDefinition& TOSPRAXDataSet::EngineField(const TField* AField) const
{
    const TOSPRAXFieldDefinition* definition =
        FHandle ? FHandle->GetFieldDefinition(static_cast<uint16_t>(AField->FieldNo())) : nullptr;
    if (!definition)
        OSPRAXDatabaseErrorFmt(u"Field '%s' not found", {AField->FieldName()});
    return *definition;
}

// ---- Opening and closing ---------------------------------------------------------------------------------------------

void TOSPRAXDataSet::OpenCursor(bool AInfoQuery)
{
    // The cursor has to exist before the base class goes on, because InternalInitFieldDefs and
    // InternalOpen use FHandle without testing it.
    FHandle = CreateCursorHandle();
    if (!FHandle)
        OSPRAXDatabaseError(u"Error creating table handle");
    TDataSet::OpenCursor(AInfoQuery);
}

void TOSPRAXDataSet::CloseCursor()
{
    // Closing while caching drops the cache: the table's own cursor is the one to close, and the filter settings
    // that were in force are kept (the filters themselves go with the cursor).
    const bool caching = FCachingUpdates;
    // A copy, because the member is reset below while the guard still needs the values at the end
    // of the method.
    const TSavedFilterState saved = FSavedFilterState;
    if (caching) {
        EndCaching();
        FExprFilter = saved.ExprFilter;
        FFuncFilter = saved.FuncFilter;
        FSavedFilterState = {};
    }
    // Closed, the setters only store the values.
    struct TRestore {
        TOSPRAXDataSet* DataSet;
        const TSavedFilterState& Saved;
        bool Active;
        // Runs on the normal and the failing path alike, after FHandle has been set to null. That
        // order matters: with a cursor still open the setters would do more than store the values.
        ~TRestore()
        {
            if (Active)
                DataSet->StoreFilterSettings(Saved.Filtered, Saved.Filter, Saved.Options);
        }
    } restoreSettings{this, saved, caching};
    try {
        TDataSet::CloseCursor();
    } catch (...) {
        // The cursor is released even when the base class fails to close, and the error then goes
        // on to the caller.
        DestroyCursorHandle();
        FHandle = nullptr;
        throw;
    }
    DestroyCursorHandle();
    FHandle = nullptr;
}

// Leaves FHandle set, so the caller must clear it afterwards. A result-set cursor is neither
// closed nor deleted here.
void TOSPRAXDataSet::DestroyCursorHandle()
{
    if (!FHandle || FHandle->ResultSet())
        return;
    FHandle->CloseCursor(true);
    delete FHandle;
}

void TOSPRAXDataSet::AddFieldDefinition(int AFieldNo, const String& AName, TFieldType ADataType, int32_t ASize,
                                        bool ARequired)
{
    // A column whose type has no field equivalent gets no definition and so no field.
    if (ADataType == ftUnknown)
        return;
    // An auto-increment field may stay blank in a new record, so it is not marked required even if
    // the column is.
    TFieldDef& def = FieldDefs().Add(AName, ADataType, ASize, ARequired && ADataType != ftAutoInc);
    def.SetFieldNo(AFieldNo);
}

void TOSPRAXDataSet::InternalInitFieldDefs()
{
    ClearFieldDefinitions();
    for (uint16_t i = 1; i <= FHandle->FieldCount(); ++i) {
        const TOSPRAXFieldDefinition* definition = FHandle->GetFieldDefinition(i);
        // Hidden columns are skipped but keep their number. If column 2 of three is hidden, the
        // definitions carry the numbers 1 and 3, so a field's number, not its position, finds its
        // column.
        if (!definition || definition->Hidden)
            continue;
        const TOSPRAXFieldDefValues values = ReadFieldDefinition(*definition);
        AddFieldDefinition(i, values.Name, values.DataType, values.Size, values.Required);
    }
}

void TOSPRAXDataSet::GetIndexInfo()
{
    FIndexFieldMap.fill(0);
    FIndexFieldCount = 0;
    FKeySize = 0;
    FCaseInsIndex = false;
    // The values were cleared first, so a result set or a closed dataset is left with no index
    // fields and a key size of 0.
    if (!FHandle || FHandle->ResultSet())
        return;
    FCaseInsIndex = FHandle->KeyCaseInsensitive();
    // In physical navigation no index orders the records, so no field counts as an index field and
    // IsIndexField returns false.
    FIndexFieldCount = FHandle->IsPhysicalNavigation() ? 0 : FHandle->KeyFieldCount();
    for (int32_t i = 0; i < FIndexFieldCount && i < static_cast<int32_t>(FIndexFieldMap.size()); ++i)
        FIndexFieldMap[static_cast<size_t>(i)] = FHandle->KeyField(i);
    FKeySize = FHandle->KeySize();
}

bool TOSPRAXDataSet::IsIndexField(const TField* AField) const
{
    // Unused map entries are 0, and calculated fields have no engine column, so numbers from 0
    // down must not reach the comparison.
    if (AField->FieldNo() <= 0)
        return false;
    for (int32_t i = 0; i < FIndexFieldCount; ++i)
        if (FIndexFieldMap[static_cast<size_t>(i)] == AField->FieldNo())
            return true;
    return false;
}

void TOSPRAXDataSet::SetDisplayLabels()
{
    if (!FAutoDisplayLabels || !FHandle)
        return;
    for (int i = 0; i < FieldCount(); ++i) {
        TField& field = Fields()[i];
        // EngineField would raise for a field without an engine column.
        if (field.FieldNo() < 1 || field.Calculated())
            continue;
        const String description = FromEngineText(EngineField(&field).Description);
        // An empty description leaves the label the field already has.
        if (!description.empty())
            field.SetDisplayLabel(description);
    }
}

void TOSPRAXDataSet::SetAutoDisplayLabels(bool AValue)
{
    if (AValue == FAutoDisplayLabels)
        return;
    FAutoDisplayLabels = AValue;
    // Switching the option off changes no label, because SetDisplayLabels returns at once; labels
    // already taken from the descriptions stay.
    SetDisplayLabels();
}

void TOSPRAXDataSet::SetFieldOrigins()
{
    for (int i = 0; i < FieldCount(); ++i) {
        TField& field = Fields()[i];
        if (field.FieldNo() >= 1 && !field.Calculated())
            field.SetOrigin(FromEngineText(EngineField(&field).FieldOrigin));
    }
}

void TOSPRAXDataSet::InternalOpen()
{
    FRecordSize = FHandle->RecordSize();
    FBookmarkSize = static_cast<uint16_t>(FHandle->GetBookmarkSize());
    FCanModify = !FHandle->ReadOnly();
    // Definitions left from an earlier opening may not match this cursor, so they are marked stale
    // before the update.
    FieldDefs().SetUpdated(false);
    FieldDefs().Update();
    GetIndexInfo();
    // Fields that already exist are kept and only bound; default ones are created when there are
    // none.
    if (FieldCount() == 0)
        CreateFields();
    BindFields(true);
    // A field whose record form is larger than the engine's column would be read past the column's end: every
    // access copies through the smaller of the two sizes, so both may differ.
    SetDisplayLabels();
    SetFieldOrigins();
    // A buffer holds the engine record, the calculated fields, the record info and the bookmark.
    // With a record of 100 bytes, 20 calculated bytes and a bookmark of 12, the info starts at
    // 120, the bookmark at 125, and the buffer has 137 bytes.
    FRecInfoOfs = FRecordSize + static_cast<uint32_t>(CalcFieldsSize());
    FBookmarkOfs = FRecInfoOfs + RecInfoSize;
    FRecBufSize = FBookmarkOfs + FBookmarkSize;
    FOldRecordBuffer.assign(FRecBufSize, 0);
    // Has one flag per field, addressed by the field's index, so it is sized after the fields have
    // been created.
    FBlobModified.assign(static_cast<size_t>(FieldCount()), false);
    FHandle->SetReadAheadRecords(FLocalReadSize);
    FHandle->SetRemoteReadAheadRecords(FRemoteReadSize);
    CursorOpened();
    // Filters are set before the cursor goes to the beginning, so that the first fetch already
    // honours them.
    if (Filtered())
        FilterChanged();
    FHandle->SetToBegin();
}

void TOSPRAXDataSet::InternalClose()
{
    // The filters go with the cursor.
    FExprFilter = 0;
    FFuncFilter = 0;
    FOldRecordBuffer.clear();
    FBlobModified.clear();
    // Fields are unbound before the default ones are destroyed; fields not created by default
    // survive for the next opening.
    BindFields(false);
    if (DefaultFields())
        DestroyFields();
    FIndexFieldCount = 0;
    FKeySize = 0;
    FCanModify = false;
    FCaseInsIndex = false;
}

// ---- Record buffers and fetching -------------------------------------------------------------------------------------

TRecordBuffer TOSPRAXDataSet::AllocRecordBuffer() { return new uint8_t[FRecBufSize](); }

// Pairs with the array allocation in AllocRecordBuffer. The caller's pointer becomes null, and a
// pointer already null is accepted.
void TOSPRAXDataSet::FreeRecordBuffer(TRecordBuffer& ABuffer)
{
    delete[] ABuffer;
    ABuffer = nullptr;
}

void TOSPRAXDataSet::ClearCalcFields(TRecordBuffer ABuffer)
{
    std::memset(ABuffer + FRecordSize, 0, static_cast<size_t>(CalcFieldsSize()));
}

// Moves the cursor as asked and fills ABuffer. The engine's answer arrives as a return code or an
// exception; with ADoCheck false, engine failures of both kinds become grError.
TGetResult TOSPRAXDataSet::GetRecord(TRecordBuffer ABuffer, TGetMode AGetMode, bool ADoCheck)
{
    if (!FHandle)
        return grError;
    uint16_t code = 0;
    try {
        switch (AGetMode) {
        case gmCurrent:
            code = FHandle->GetCurrentRecord(ABuffer, false);
            break;
        case gmNext:
            code = FHandle->GetNextRecord(ABuffer);
            // The end may only be the end of the rows fetched so far. If FetchMoreRecords brings
            // more, the step is tried once again.
            if (code == OSPRAX_EOF && FetchMoreRecords())
                code = FHandle->GetNextRecord(ABuffer);
            break;
        case gmPrior:
            code = FHandle->GetPriorRecord(ABuffer);
            break;
        }
    } catch (const EOSPRAXEngineError&) {
        if (ADoCheck)
            throw;
        return grError;
    }
    switch (code) {
    case 0:
        // The flag, number and bookmark stored here tie the buffer to its record. Later code finds
        // the record through them, even after the cursor has moved on to fill other buffers.
        SetBookmarkFlag(ABuffer, bfCurrent);
        SetRecInfoNumber(ABuffer, FHandle->GetRecordNumber());
        FHandle->GetBookmark(ABuffer + FBookmarkOfs);
        return grOK;
    case OSPRAX_BOF:
        SetRecInfoNumber(ABuffer, FHandle->GetRecordNumber());
        return grBOF;
    case OSPRAX_EOF:
        SetRecInfoNumber(ABuffer, FHandle->GetRecordNumber());
        return grEOF;
    default:
        if (code == OSPRAX_NOCURRREC)
            SetRecInfoNumber(ABuffer, FHandle->GetRecordNumber());
        if (ADoCheck)
            RaiseEngineError(code);
        return grError;
    }
}

bool TOSPRAXDataSet::GetCurrentRecord(uint8_t* ABuffer)
{
    // The order matters: the flag in the active buffer is read only once the dataset is known to
    // be open and not empty. A record being inserted is not bfCurrent and gives false.
    if (!Active() || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent)
        return false;
    // Fetching for other buffers may have left the cursor elsewhere, so it is brought back to the
    // active record before reading.
    UpdateCursorPos();
    return FHandle->GetCurrentRecord(ABuffer, false) == 0;
}

// Picks the buffer that field access works on in the present state. A null result means there is
// no record: GetFieldData then reports a blank, and SetFieldData raises.
TRecordBuffer TOSPRAXDataSet::GetActiveRecordBuffer()
{
    switch (State()) {
    case dsEdit:
    case dsInsert:
    case dsNewValue:
        return ActiveBuffer();
    case dsCalcFields:
        return CalcBuffer();
    case dsFilter:
        return FilterBuffer();
    case dsOldValue:
        return FOldRecordBuffer.empty() ? nullptr : FOldRecordBuffer.data();
    case dsInactive:
    case dsBrowse:
    case dsBlockRead:
        return IsEmpty() ? nullptr : ActiveBuffer();
    default:
        return nullptr;
    }
}

void TOSPRAXDataSet::InternalFirst() { FHandle->SetToBegin(); }

void TOSPRAXDataSet::InternalLast() { FHandle->SetToEnd(); }

// ---- Bookmarks -------------------------------------------------------------------------------------------------------

void TOSPRAXDataSet::GetBookmarkData(TRecordBuffer ABuffer, TBookmark& ABookmark)
{
    ABookmark.assign(ABuffer + FBookmarkOfs, ABuffer + FBookmarkOfs + FBookmarkSize);
}

void TOSPRAXDataSet::SetBookmarkData(TRecordBuffer ABuffer, const TBookmark& ABookmark)
{
    // Clearing first keeps old bytes from surviving behind a shorter bookmark: with a size of 12
    // and a bookmark of 8, the last four bytes are zero. A longer one is cut.
    std::memset(ABuffer + FBookmarkOfs, 0, FBookmarkSize);
    std::memcpy(ABuffer + FBookmarkOfs, ABookmark.data(), std::min<size_t>(ABookmark.size(), FBookmarkSize));
}

TBookmarkFlag TOSPRAXDataSet::GetBookmarkFlag(TRecordBuffer ABuffer)
{
    // The flag is the fifth byte of the record info, right after the 4-byte number.
    return static_cast<TBookmarkFlag>(ABuffer[FRecInfoOfs + 4]);
}

void TOSPRAXDataSet::SetBookmarkFlag(TRecordBuffer ABuffer, TBookmarkFlag AValue)
{
    ABuffer[FRecInfoOfs + 4] = static_cast<uint8_t>(AValue);
}

void TOSPRAXDataSet::InternalSetToRecord(TRecordBuffer ABuffer)
{
    FHandle->SetToBookmark(ABuffer + FBookmarkOfs, false, false);
}

void TOSPRAXDataSet::InternalGotoBookmark(const TBookmark& ABookmark)
{
    // The cursor receives a bare pointer without a length, so the size is checked before the call.
    if (ABookmark.size() != FBookmarkSize || !FHandle->SetToBookmark(ABookmark.data(), false, false))
        OSPRAXDatabaseError(u"Record not found");
}

int TOSPRAXDataSet::CompareBookmarks(const TBookmark& ABookmark1, const TBookmark& ABookmark2)
{
    if (ABookmark1.empty() || ABookmark2.empty())
        return TDataSet::CompareBookmarks(ABookmark1, ABookmark2);
    // Bookmarks of another size cannot be compared by this cursor and count as equal.
    if (!FHandle || ABookmark1.size() != FBookmarkSize || ABookmark2.size() != FBookmarkSize)
        return 0;
    const int result = FHandle->CompareBookmarks(ABookmark1.data(), ABookmark2.data());
    // Reduces the engine's answer to -1, 0 or 1. An answer of 2 counts as equal: -1 stays -1, 2
    // becomes 0 and 1 stays 1.
    return result == 2 ? 0 : (result < 0 ? -1 : (result > 0 ? 1 : 0));
}

bool TOSPRAXDataSet::BookmarkValid(const TBookmark& ABookmark)
{
    if (!FHandle || ABookmark.size() != FBookmarkSize)
        return false;
    // Testing a bookmark moves the cursor, so the dataset is told that the cursor no longer stands
    // on its active record.
    CursorPosChanged();
    return FHandle->SetToBookmark(ABookmark.data(), false, false);
}

// ---- Record numbers and counts --------------------------------------------------------------------------------------

int TOSPRAXDataSet::GetRecordCount()
{
    CheckActive();
    if (!FHandle)
        return 0;
    // With FilterRecordCounts off, a filter does not lower the count: if 40 of 1000 records pass,
    // the total of 1000 is returned. A result set with a source table uses the total in either
    // case.
    const bool countAll = (!GetEngine()->Instance().FilterRecordCounts() && FHandle->FiltersInEffect()) ||
                          (FHandle->ResultSet() && FHandle->SourceTable());
    return countAll ? FHandle->TotalRecordCount() : FHandle->GetRecordCount();
}

bool TOSPRAXDataSet::IsSequenced()
{
    if (!Active())
        return false;
    // With FilterRecordCounts off, filters do not affect the answer. With it on, active filters or
    // a result set with a source table make the dataset unsequenced.
    if (!GetEngine()->Instance().FilterRecordCounts())
        return true;
    return FHandle && !FHandle->FiltersInEffect() && !(FHandle->ResultSet() && FHandle->SourceTable());
}

int TOSPRAXDataSet::GetRecNo()
{
    CheckActive();
    // The number comes from the buffer, as stored at fetch time, and not from the cursor, which
    // may stand on another record. A record being inserted gives 0.
    TRecordBuffer buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
    return buffer ? RecInfoNumber(buffer) : 0;
}

void TOSPRAXDataSet::SetRecNo(int ARecNo)
{
    CheckBrowseMode();
    // Asking for the present number causes no scroll events and no fetch.
    if (ARecNo == RecNo())
        return;
    DoBeforeScroll();
    FHandle->SetToRecordNumber(ARecNo);
    CursorPosChanged();
    // The buffers are filled again around the new cursor position, so this has to follow the move.
    Resync(true, true);
    DoAfterScroll();
}

int32_t TOSPRAXDataSet::RecordID()
{
    CheckActive();
    TRecordBuffer buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
    return buffer ? TOSPRAXCursor::GetRecordID(buffer) : 0;
}

void TOSPRAXDataSet::SetRecordID(int32_t AValue)
{
    CheckActive();
    TRecordBuffer buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
    // Changes the ID in the buffer only; nothing is written to the table here.
    if (buffer)
        TOSPRAXCursor::PutRecordID(AValue, buffer);
}

String TOSPRAXDataSet::RecordHash()
{
    CheckActive();
    TRecordBuffer buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
    if (!buffer)
        return {};
    return RecordHashText(buffer);
}

void TOSPRAXDataSet::SetRemoteReadSize(int32_t AValue)
{
    // Zero, negative and unchanged values are ignored. A valid one is stored for the next
    // InternalOpen and also reaches a cursor that is already open.
    if (AValue <= 0 || AValue == FRemoteReadSize)
        return;
    FRemoteReadSize = AValue;
    if (FHandle)
        FHandle->SetRemoteReadAheadRecords(AValue);
}

void TOSPRAXDataSet::SetLocalReadSize(int32_t AValue)
{
    if (AValue <= 0 || AValue == FLocalReadSize)
        return;
    FLocalReadSize = AValue;
    if (FHandle)
        FHandle->SetReadAheadRecords(AValue);
}

// ---- Field values ----------------------------------------------------------------------------------------------------

bool TOSPRAXDataSet::GetFieldData(TField* AField, void* ABuffer)
{
    TRecordBuffer buffer = GetActiveRecordBuffer();
    if (!buffer)
        return false;
    if (AField->Calculated()) {
        // A candidate record under the cursor's filter, and the old values, have no calculated-field area.
        const TDataSetState state = State();
        if (state != dsBrowse && state != dsEdit && state != dsInsert && state != dsCalcFields && state != dsBlockRead)
            return false;
        // The calculated-field area begins directly behind the engine record.
        return GetCalcFieldData(buffer + FRecordSize, AField, ABuffer);
    }
    if (AField->FieldNo() < 1 || !FHandle)
        return false;
    return ReadEngineField(*FHandle, false, EngineField(AField), AField, buffer, ABuffer);
}

void TOSPRAXDataSet::SetFieldData(TField* AField, const void* ABuffer)
{
    const TDataSetState state = State();
    if (state == dsOldValue)
        OSPRAXDatabaseErrorFmt(u"Field '%s' cannot be modified", {AField->DisplayName()});
    if (!FieldWriteState(state))
        OSPRAXDatabaseError(u"Dataset is not in edit or insert mode");
    // While a key is being set, only fields of the current index are accepted. When no index
    // fields are known, just negative field numbers are refused.
    if (state == dsSetKey && (AField->FieldNo() < 0 || (FIndexFieldCount > 0 && !IsIndexField(AField))))
        OSPRAXDatabaseErrorFmt(u"Field '%s' is not in the current index", {AField->DisplayName()});
    TRecordBuffer buffer = GetActiveRecordBuffer();
    if (!buffer)
        OSPRAXDatabaseError(u"Dataset is not in edit or insert mode");
    // Fields without an engine column live in the calculated-field area and never reach the
    // cursor.
    if (AField->Calculated() || AField->FieldNo() < 1) {
        SetCalcFieldData(buffer + FRecordSize, AField, ABuffer);
    } else {
        if (state == dsCalcFields)
            OSPRAXDatabaseError(u"Dataset is not in edit or insert mode");
        // Read-only protects stored data, so such a field may still take a search value for a key
        // or a filter.
        if (AField->ReadOnly() && state != dsSetKey && state != dsFilter)
            OSPRAXDatabaseErrorFmt(u"Field '%s' cannot be modified", {AField->DisplayName()});
        if (AField->FieldKind() != fkInternalCalc)
            WriteEngineField(*FHandle, false, EngineField(AField), AField, buffer, ABuffer);
    }
    // In these states the value is not a user's change to the record, so no change events are
    // sent.
    if (state == dsCalcFields || state == dsFilter || state == dsNewValue)
        return;
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(AField));
    if (!AField->Calculated() && FHandle && FHandle->HasExpressionFields()) {
        // Computed columns show their new values.
        for (int i = 0; i < FieldCount(); ++i) {
            TField& other = Fields()[i];
            // The changed field was announced above and is left out. Others are announced only if
            // an expression computes their column.
            if (&other != AField && other.FieldNo() >= 1 && !other.Calculated() && EngineField(&other).ExpressionField)
                DataEvent(deFieldChange, reinterpret_cast<intptr_t>(&other));
        }
    }
}

std::unique_ptr<TPlatformStream> TOSPRAXDataSet::CreateBlobStream(TField* AField, TBlobStreamMode AMode)
{
    if (!AField->IsBlob())
        OSPRAXDatabaseErrorFmt(u"Field '%s' is not a BLOB field", {AField->DisplayName()});
    return std::make_unique<TOSPRAXBlobStream>(AField, AMode);
}

void TOSPRAXDataSet::CloseBlob(TField* AField)
{
    TRecordBuffer buffer = ActiveBuffer();
    if (FHandle && buffer && AField->FieldNo() >= 1 && FHandle->ValidBlobHandle(uint16_t(AField->FieldNo()), buffer, false))
        FHandle->FreeBlob(static_cast<uint16_t>(AField->FieldNo()), buffer, false, false);
}

int32_t TOSPRAXDataSet::GetBlobFieldData(int AFieldNo, TBytes& ABuffer)
{
    TRecordBuffer buffer = GetActiveRecordBuffer();
    if (!buffer || !FHandle || AFieldNo < 1)
        return 0;
    const auto fieldNo = static_cast<uint16_t>(AFieldNo);
    int32_t size = 0;
    // Opening comes before the try block, so only a BLOB that was opened successfully is freed
    // below.
    FHandle->OpenBlob(fieldNo, buffer, TOSPRAXBlobBuffer::omRead, false, false, size);
    int32_t read = 0;
    try {
        if (size > 0) {
            // The buffer grows when needed but never shrinks, so the return value and not its size
            // tells how much is valid. A 30-byte BLOB read into 100 bytes leaves the size at 100
            // and returns the bytes read.
            if (ABuffer.size() < static_cast<size_t>(size))
                ABuffer.resize(static_cast<size_t>(size));
            FHandle->GetBlob(fieldNo, buffer, 0, ABuffer.data(), size, read, false);
        }
    } catch (...) {
        FHandle->FreeBlob(fieldNo, buffer, false, false);
        throw;
    }
    FHandle->FreeBlob(fieldNo, buffer, false, false);
    return read;
}

bool TOSPRAXDataSet::BlobFieldModified(const TField* AField) const
{
    const int index = AField->Index();
    // Flags are kept by field index, not field number. A field outside the array, as after
    // closing, counts as unmodified.
    return index >= 0 && static_cast<size_t>(index) < FBlobModified.size() && FBlobModified[size_t(index)];
}

void TOSPRAXDataSet::SetBlobFieldModified(const TField* AField)
{
    const int index = AField->Index();
    if (index >= 0 && static_cast<size_t>(index) < FBlobModified.size())
        FBlobModified[size_t(index)] = true;
}

// ---- Editing ---------------------------------------------------------------------------------------------------------

void TOSPRAXDataSet::InternalEdit()
{
    // The record is read again, so that editing starts from its stored content and not from what
    // was fetched earlier.
    const uint16_t code = FHandle->GetCurrentRecord(ActiveBuffer(), true);
    std::memcpy(FOldRecordBuffer.data(), ActiveBuffer(), FRecordSize);
    if (code != 0)
        RaiseEngineError(code);
    std::fill(FBlobModified.begin(), FBlobModified.end(), false);
}

void TOSPRAXDataSet::InternalInitRecord(TRecordBuffer ABuffer)
{
    FHandle->InitRecord(ABuffer);
    // A number of 0 and the bfInserted flag mark a record that is not in the table yet, which
    // GetCurrentRecord and DoBeforeInsert rely on.
    SetRecInfoNumber(ABuffer, 0);
    SetBookmarkFlag(ABuffer, bfInserted);
    std::fill(FBlobModified.begin(), FBlobModified.end(), false);
}

void TOSPRAXDataSet::DoBeforeInsert()
{
    FCopySource.clear();
    // The source has to be noted now, because after the insert begins the active buffer belongs to
    // the new record. Only a record that exists in the table qualifies.
    if (FCopyOnAppend && !IsEmpty() && GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
        GetBookmarkData(ActiveBuffer(), FCopySource);
    TOSPRAXBaseDataSet::DoBeforeInsert();
}

void TOSPRAXDataSet::DoOnNewRecord()
{
    TRecordBuffer buffer = ActiveBuffer();
    bool copied = false;
    if (!FCopySource.empty()) {
        // The new record starts as a copy of the record that was active (auto-increment fields blank).
        CursorPosChanged();
        // If the source has disappeared or cannot be cloned, the new record simply starts without
        // copied values.
        if (FHandle->SetToBookmark(FCopySource.data(), false, false) && FHandle->CloneCurrentRecord(buffer) == 0) {
            // The copied values also become the old values; without a copy, the old values are
            // blank.
            std::memcpy(FOldRecordBuffer.data(), buffer, FRecordSize);
            copied = true;
        }
        FCopySource.clear();
    }
    if (!copied)
        FHandle->ClearRecord(FOldRecordBuffer.data());
    // The base call comes last, so that whatever it sets for a new record goes on top of the
    // copied values.
    TOSPRAXBaseDataSet::DoOnNewRecord();
}

void TOSPRAXDataSet::InternalPost()
{
    // Any state other than dsEdit means a new record, which is appended.
    if (State() == dsEdit)
        FHandle->ModifyRecord(ActiveBuffer(), true, true, false);
    else
        FHandle->AppendRecord(ActiveBuffer(), true, true, false, false, false);
    // Reached only when the cursor accepted the record, since an exception above skips it.
    if (FCachingUpdates)
        FCachedUpdatesModified = true;
    std::fill(FBlobModified.begin(), FBlobModified.end(), false);
}

void TOSPRAXDataSet::InternalCancel()
{
    // Only an edit has to be cancelled at the cursor; an inserted record exists in the buffer
    // alone.
    if (State() == dsEdit)
        FHandle->CancelRecord();
    // BLOB values opened for the edit are released unchanged.
    TRecordBuffer buffer = ActiveBuffer();
    for (int i = 0; i < FieldCount() && buffer; ++i) {
        const TField& field = Fields()[i];
        if (field.IsBlob() && field.FieldNo() >= 1 && BlobFieldModified(&field) &&
            FHandle->ValidBlobHandle(static_cast<uint16_t>(field.FieldNo()), buffer, false))
            FHandle->FreeBlob(static_cast<uint16_t>(field.FieldNo()), buffer, false, false);
    }
    std::fill(FBlobModified.begin(), FBlobModified.end(), false);
}

void TOSPRAXDataSet::InternalDelete()
{
    // Saved before the deletion, so that the deleted record's values can still be read as old
    // values.
    std::memcpy(FOldRecordBuffer.data(), ActiveBuffer(), FRecordSize);
    FHandle->DeleteRecord(ActiveBuffer(), true);
    if (FCachingUpdates)
        FCachedUpdatesModified = true;
}

void TOSPRAXDataSet::InternalRefresh() { FHandle->Refresh(); }

} // namespace osprax
