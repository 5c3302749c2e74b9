// SQL engine components, the dataset over an engine cursor: cursor rows, record buffers, reading both ways,
// bookmarks, record numbers, field values and BLOB fields.
#include "hlv/components/hlvcomps_dataset.h"
#include "hlv/components/hlvcomps_blobstream.h"

#include <algorithm>
#include <cstring>

#include "hlv/common/hlvstream.h"

namespace hlv {

namespace {

// Bytes of a column's value in the raw engine form (what a bookmark slot holds after its null byte).
int32_t RawKeySize(THLVColumn& AColumn, int32_t ACharacterSet)
{
    // Character data counts its terminator: a length of 10 takes 11 bytes in ANSI and 22 in
    // Unicode. Byte data of subtype 0 takes 2 bytes more than its length. ComputeBookmarkSize,
    // ValuesToBookmark and BookmarkToValues rely on the same sizes, so a change here shifts every
    // slot behind the column.
    switch (AColumn.DataType()) {
    case HLV_TYPE_CHAR: return (AColumn.Length() + 1) * (ACharacterSet == HLV_CHARSET_UNICODE ? 2 : 1);
    case HLV_TYPE_BYTE: return AColumn.SubType() == 0 ? AColumn.Length() + 2 : AColumn.Length();
    case HLV_TYPE_BOOLEAN: return 1;
    case HLV_TYPE_SMALLINT: return 2;
    case HLV_TYPE_INTEGER: case HLV_TYPE_DATE: case HLV_TYPE_TIME: case HLV_TYPE_YEAR_MONTH: return 4;
    case HLV_TYPE_BIGINT: case HLV_TYPE_FLOAT: case HLV_TYPE_DECIMAL: case HLV_TYPE_TIMESTAMP: case HLV_TYPE_DAY_TIME:
        return 8;
    default: return AColumn.Size();
    }
}

int32_t ReadInt32(const uint8_t* AData)
{
    int32_t value = 0;
    // Copied byte by byte because the numbers lie at offsets that need not be aligned for an
    // int32_t, for example behind a key slot of odd size.
    std::memcpy(&value, AData, sizeof(value));
    return value;
}

void WriteInt32(uint8_t* AData, int32_t AValue) { std::memcpy(AData, &AValue, sizeof(AValue)); }

// The field type of a cursor column (data type, subtype, character set, identity).
TFieldType ColumnFieldType(THLVColumn& AColumn, int32_t ACharacterSet)
{
    const bool ansi = ACharacterSet == HLV_CHARSET_ANSI;
    TFieldType type = BaseFieldType(AColumn.DataType(), ACharacterSet);
    switch (AColumn.DataType()) {
    case HLV_TYPE_CHAR:
        // An unknown character set leaves the type unknown even for a fixed or GUID column, and
        // AddFieldDefs then leaves the column out.
        if (type == ftUnknown)
            break;
        if (AColumn.SubType() == HLV_SUBTYPE_FIXED)
            type = ansi ? ftFixedChar : ftFixedWideChar;
        else if (AColumn.SubType() == HLV_SUBTYPE_GUID && ansi)
            type = ftGuid;
        break;
    case HLV_TYPE_BYTE:
        if (AColumn.SubType() == HLV_SUBTYPE_FIXED)
            type = ftBytes;
        else if (AColumn.SubType() == HLV_SUBTYPE_GUID)
            type = ftGuid;
        break;
    case HLV_TYPE_BLOB:
        // A CLOB becomes a memo type only in a known character set; other BLOB columns, and a CLOB
        // in an unknown set, are plain ftBlob.
        type = AColumn.SubType() == HLV_SUBTYPE_CLOB && type != ftUnknown ? (ansi ? ftMemo : ftWideMemo) : ftBlob;
        break;
    case HLV_TYPE_INTEGER:
        if (AColumn.Identity())
            type = ftAutoInc;
        break;
    default:
        break;
    }
    return type;
}

int32_t ColumnFieldSize(THLVColumn& AColumn)
{
    switch (AColumn.DataType()) {
    case HLV_TYPE_CHAR: case HLV_TYPE_BYTE: return AColumn.Length();
    // For a decimal column the field size carries the number of decimals, not the width: a scale
    // of 2 gives size 2. Types without a size of their own answer 0.
    case HLV_TYPE_DECIMAL: return AColumn.Scale();
    default: return 0;
    }
}

// The block starts with the 4-byte record number, followed at offset 4 by the bookmark flag in one
// byte.
constexpr int32_t RecordInfoSize = 8;

} // namespace

THLVDataSet::THLVDataSet() = default;

THLVDataSet::~THLVDataSet()
{
    try {
        SetUpdateObject(nullptr);
        Close();
    } catch (...) {
        // A destructor never fails; the cursor is freed below in any case.
    }
    // Still set when Close failed before it reached the handle. DestroyHandle also sorts out which
    // cursor to free when updates were being cached.
    if (FHandle != nullptr)
        DestroyHandle();
    FreeCursorRows();
}

// ---- Cursor rows and record buffers ---------------------------------------------------------------------------------

int32_t THLVDataSet::AcquireCursorRow(bool ACreateComputedColumns)
{
    // Record buffers refer to their rows by slot number, so used slots are not moved. A released
    // slot is filled again before the table grows, and the search is skipped when the counts show
    // no gap.
    int32_t slot = -1;
    if (FNumUsedCursorRows < FNumCursorRows) {
        for (int32_t i = 0; i < FNumCursorRows; ++i)
            if (!FCursorRows[static_cast<size_t>(i)]) {
                slot = i;
                break;
            }
    }
    if (slot < 0) {
        slot = FNumCursorRows++;
        // The table grows in steps of 16: the 17th row gives (17 + 15) / 16 * 16 = 32 places. The
        // row objects themselves stay where they are, so pointers to them, such as the cursor's
        // filter row, remain valid.
        if (static_cast<int32_t>(FCursorRows.size()) < FNumCursorRows)
            FCursorRows.resize(static_cast<size_t>((FNumCursorRows + 15) / 16 * 16));
    }
    // If making the row fails, the slot stays empty and is not counted as used, so a later call
    // finds it again.
    FCursorRows[static_cast<size_t>(slot)] = FHandle->CreateRow(ACreateComputedColumns);
    ++FNumUsedCursorRows;
    return slot;
}

void THLVDataSet::ReleaseCursorRow(int32_t ASlot)
{
    // A slot out of range or already empty is ignored, so the count of used rows cannot fall twice
    // for one row.
    if (ASlot < 0 || ASlot >= FNumCursorRows || !FCursorRows[static_cast<size_t>(ASlot)])
        return;
    FCursorRows[static_cast<size_t>(ASlot)].reset();
    --FNumUsedCursorRows;
}

void THLVDataSet::FreeCursorRows()
{
    for (int32_t i = FNumCursorRows; i-- > 0;)
        FCursorRows[static_cast<size_t>(i)].reset();
    // Record buffers may still hold old slot numbers after this. With the count at 0, GetCursorRow
    // answers null for them.
    FNumCursorRows = 0;
    FNumUsedCursorRows = 0;
}

THLVCursorRow* THLVDataSet::GetCursorRow(TRecordBuffer ABuffer) const
{
    if (ABuffer == nullptr)
        return nullptr;
    // The first 4 bytes of a record buffer are the slot number of its row. The row holds the
    // column values, while the buffer itself holds just the calculated fields, the record
    // information and the bookmark.
    const int32_t slot = ReadInt32(ABuffer);
    if (slot < 0 || slot >= FNumCursorRows)
        return nullptr;
    return FCursorRows[static_cast<size_t>(slot)].get();
}

TRecordBuffer THLVDataSet::AllocRecordBuffer()
{
    // The size must have been set by ComputeRecordLayout before. The buffer starts zeroed, and if
    // no row can be made it is freed again, so no buffer gets out without a row.
    auto* buffer = new uint8_t[static_cast<size_t>(FRecordBufferSize)]();
    try {
        WriteInt32(buffer, AcquireCursorRow(true));
    } catch (...) {
        delete[] buffer;
        throw;
    }
    return buffer;
}

void THLVDataSet::FreeRecordBuffer(TRecordBuffer& ABuffer)
{
    if (ABuffer == nullptr)
        return;
    // The slot number is read from the buffer, so the row has to be released before the memory
    // goes.
    ReleaseCursorRow(ReadInt32(ABuffer));
    delete[] ABuffer;
    ABuffer = nullptr;
}

void THLVDataSet::AllocSpecialBuffers()
{
    // One buffer keeps the values from before an edit, the other serves filtering. The cursor gets
    // the row of the filter buffer, which must therefore exist until FreeSpecialBuffers takes it
    // back.
    FOldRecordBuffer = AllocRecordBuffer();
    FFilterRecordBuffer = AllocRecordBuffer();
    FHandle->SetFilterRow(GetCursorRow(FFilterRecordBuffer));
}

void THLVDataSet::FreeSpecialBuffers()
{
    // The cursor lets go of the filter row first; otherwise it would keep a pointer to a row that
    // is freed two lines below.
    if (FHandle != nullptr)
        FHandle->SetFilterRow(nullptr);
    FreeRecordBuffer(FFilterRecordBuffer);
    FreeRecordBuffer(FOldRecordBuffer);
}

void THLVDataSet::ClearCalcFields(TRecordBuffer ABuffer)
{
    // The first 4 bytes are left out: clearing them would point the buffer at slot 0, the row of
    // another buffer or none.
    std::memset(ABuffer + 4, 0, static_cast<size_t>(CalcFieldsSize()));
}

void THLVDataSet::InternalInitRecord(TRecordBuffer ABuffer)
{
    if (THLVCursorRow* row = GetCursorRow(ABuffer)) {
        FHandle->InitializeRow(*row);
        // A new row is no row of the table yet (a buffer may have held one before).
        row->ClearIdentity();
    }
    // A row not yet written has record number 0, which GetRecNo reports during an insert when no
    // sequence field is set.
    SetRecordNumber(ABuffer, 0);
}

// ---- Bookmarks ------------------------------------------------------------------------------------------------------

bool THLVDataSet::RowNumberBookmarks() { return FHandle->BookmarkColumns().Count() == 0; }

int32_t THLVDataSet::ComputeBookmarkSize()
{
    // Without bookmark columns the row number is the bookmark, 4 bytes. Otherwise each column
    // takes a null byte and its raw size: an integer and a Unicode text of length 10 give (1 + 4)
    // + (1 + 22) = 28, and 32 when the row ID is added.
    if (RowNumberBookmarks())
        return 4;
    int32_t size = 0;
    THLVBookmarkColumns& columns = FHandle->BookmarkColumns();
    for (int32_t i = 0; i < columns.Count(); ++i)
        size += 1 + RawKeySize(*columns.GetIndexColumn(i)->SourceColumn(), FHandle->CharacterSet());
    return size + (FHandle->BookmarkRowID() ? 4 : 0);
}

void THLVDataSet::ComputeRecordLayout(bool AComputeBookmarkSize)
{
    if (FHandle == nullptr)
        return;
    if (AComputeBookmarkSize)
        FBookmarkSize = ComputeBookmarkSize();
    // The order is slot number, calculated fields, record information, bookmark. With 20 bytes of
    // calculated fields and a bookmark of 28, the information starts at 24, the bookmark at 32 and
    // the buffer takes 60 bytes.
    FRecordInfoOffset = CalcFieldsSize() + 4;
    FBookmarkOffset = CalcFieldsSize() + 4 + RecordInfoSize;
    FRecordBufferSize = FBookmarkOffset + FBookmarkSize;
}

void THLVDataSet::ValuesToBookmark(THLVCursorRow& ARow, uint8_t* ABookmark)
{
    // Zeroing first gives a null value, and the unused places, the same bytes each time, so that
    // nothing is left over from the row held before.
    std::memset(ABookmark, 0, static_cast<size_t>(FBookmarkSize));
    if (RowNumberBookmarks()) {
        WriteInt32(ABookmark, ARow.Number());
        return;
    }
    THLVBookmarkValues& values = ARow.BookmarkValues();
    THLVBookmarkColumns& columns = FHandle->BookmarkColumns();
    uint8_t* place = ABookmark;
    for (int32_t i = 0; i < columns.Count() && i < values.Count(); ++i) {
        const int32_t slot = RawKeySize(*columns.GetIndexColumn(i)->SourceColumn(), FHandle->CharacterSet());
        THLVValue& value = *values.Items(i);
        place[0] = value.Null() ? 1 : 0;
        if (!value.Null()) {
            // The raw form is written apart and copied into its slot, so a value never writes past the slot.
            std::vector<uint8_t> raw(static_cast<size_t>(std::max(slot, value.Size() + 4) + 4), 0);
            value.SaveRaw(raw.data(), false);
            std::memcpy(place + 1, raw.data(), static_cast<size_t>(slot));
        }
        // A null value takes up its full slot too, so the columns behind it start at the same
        // offset in every bookmark of this cursor, as BookmarkToValues expects.
        place += 1 + slot;
    }
    if (FHandle->BookmarkRowID())
        WriteInt32(place, values.GetRowID());
}

bool THLVDataSet::BookmarkToValues(THLVContainedBookmarkValues& AHolder, const uint8_t* ABookmark)
{
    // No bookmark means cleared key values, which still counts as success.
    if (ABookmark == nullptr) {
        AHolder.Clear();
        return true;
    }
    THLVBookmarkColumns& columns = FHandle->BookmarkColumns();
    const uint8_t* place = ABookmark;
    for (int32_t i = 0; i < columns.Count() && i < AHolder.Count(); ++i) {
        const int32_t slot = RawKeySize(*columns.GetIndexColumn(i)->SourceColumn(), FHandle->CharacterSet());
        THLVValue& value = *AHolder.Items(i);
        if (place[0] != 0)
            value.SetNull(true);
        else
            value.LoadRaw(place + 1, false, slot);
        place += 1 + slot;
    }
    // After the loop the pointer stands behind the last slot, where ValuesToBookmark put the row
    // ID. Without one in the bookmark it is set to 0.
    AHolder.SetRowID(FHandle->BookmarkRowID() ? ReadInt32(place) : 0);
    return true;
}

bool THLVDataSet::SetToBookmark(const uint8_t* ABookmark)
{
    if (RowNumberBookmarks()) {
        // Setting the number is not proof enough: the cursor may stand at an end or on another row
        // when the number no longer exists, so the position is checked afterwards.
        const int32_t number = ReadInt32(ABookmark);
        FHandle->SetRowNumber(number);
        return !FHandle->BoF() && !FHandle->EoF() && FHandle->RowNumber() == number;
    }
    // FBookmarkValues1 is a shared work area that is overwritten here. Code that needs its
    // contents must use them before the next call.
    BookmarkToValues(*FBookmarkValues1, ABookmark);
    return FHandle->SetToBookmark(*FBookmarkValues1);
}

void THLVDataSet::GetBookmarkData(TRecordBuffer ABuffer, TBookmark& ABookmark)
{
    ABookmark.assign(ABuffer + FBookmarkOffset, ABuffer + FBookmarkOffset + FBookmarkSize);
}

void THLVDataSet::SetBookmarkData(TRecordBuffer ABuffer, const TBookmark& ABookmark)
{
    // A shorter bookmark is filled up with zeros and a longer one is cut, so the copy stays within
    // the bookmark's part of the buffer.
    std::memset(ABuffer + FBookmarkOffset, 0, static_cast<size_t>(FBookmarkSize));
    std::memcpy(ABuffer + FBookmarkOffset, ABookmark.data(),
                std::min<size_t>(ABookmark.size(), static_cast<size_t>(FBookmarkSize)));
}

TBookmarkFlag THLVDataSet::GetBookmarkFlag(TRecordBuffer ABuffer)
{
    return static_cast<TBookmarkFlag>(ABuffer[FRecordInfoOffset + 4]);
}

void THLVDataSet::SetBookmarkFlag(TRecordBuffer ABuffer, TBookmarkFlag AValue)
{
    ABuffer[FRecordInfoOffset + 4] = static_cast<uint8_t>(AValue);
}

void THLVDataSet::InternalGotoBookmark(const TBookmark& ABookmark)
{
    // The bytes are read by this cursor's slot layout, so a bookmark of another size is refused
    // before it is decoded. An engine abort leaves found false and ends in the same message.
    if (static_cast<int32_t>(ABookmark.size()) != FBookmarkSize)
        HLVDatabaseError(u"Record not found");
    bool found = false;
    HLVGuard(amSwallow, [&] { found = SetToBookmark(ABookmark.data()); });
    if (!found)
        HLVDatabaseError(u"Record not found");
}

void THLVDataSet::InternalSetToRecord(TRecordBuffer ABuffer)
{
    HLVGuard(amSwallow, [&] { SetToBookmark(ABuffer + FBookmarkOffset); });
}

int THLVDataSet::CompareBookmarks(const TBookmark& ABookmark1, const TBookmark& ABookmark2)
{
    if (ABookmark1.empty() || ABookmark2.empty())
        return TDataSet::CompareBookmarks(ABookmark1, ABookmark2);
    if (FHandle == nullptr || static_cast<int32_t>(ABookmark1.size()) != FBookmarkSize ||
        static_cast<int32_t>(ABookmark2.size()) != FBookmarkSize)
        return 0;
    if (RowNumberBookmarks()) {
        const int32_t a = ReadInt32(ABookmark1.data());
        const int32_t b = ReadInt32(ABookmark2.data());
        return a < b ? -1 : a > b ? 1 : 0;
    }
    BookmarkToValues(*FBookmarkValues1, ABookmark1.data());
    BookmarkToValues(*FBookmarkValues2, ABookmark2.data());
    int result = FBookmarkValues1->Compare(*FBookmarkValues2, 0, false);
    // Equal key values are common in an index that is not unique. The row ID then decides, so two
    // different rows do not compare as the same place.
    if (result == 0 && FHandle->BookmarkRowID()) {
        const int32_t a = FBookmarkValues1->RowID();
        const int32_t b = FBookmarkValues2->RowID();
        result = a < b ? -1 : a > b ? 1 : 0;
    }
    return result < 0 ? -1 : result > 0 ? 1 : 0;
}

bool THLVDataSet::BookmarkValid(const TBookmark& ABookmark)
{
    if (FHandle == nullptr || static_cast<int32_t>(ABookmark.size()) != FBookmarkSize || ABookmark.empty())
        return false;
    // The test really moves the engine cursor. The framework is told beforehand that the cursor
    // may no longer stand on the active record, so that it is put back when next needed.
    CursorPosChanged();
    bool valid = false;
    HLVGuard(amSwallow, [&] { valid = SetToBookmark(ABookmark.data()); });
    return valid;
}

// ---- Open and close ---------------------------------------------------------------------------------------------

void THLVDataSet::OpenCursor(bool AInfoQuery)
{
    // The handle has to exist before the inherited call, because the opening steps work on it:
    // bookmark size, field definitions, first row.
    HLVGuard(amRaise, [&] { FHandle = CreateHandle(); });
    if (FHandle == nullptr)
        HLVDatabaseError(u"Error creating table handle");
    try {
        TDataSet::OpenCursor(AInfoQuery);
    } catch (...) {
        // A failed open must not leave a cursor behind, as a set handle counts as an open one in
        // many checks here.
        DestroyHandle();
        throw;
    }
}

void THLVDataSet::CloseCursor()
{
    // The inherited close comes first, since InternalClose still needs the cursor to take back the
    // filter row. The handle is destroyed even if that close fails.
    try {
        TDataSet::CloseCursor();
    } catch (...) {
        DestroyHandle();
        throw;
    }
    DestroyHandle();
}

void THLVDataSet::DestroyHandle()
{
    // Closing while caching: the base cursor is the one to free (it owns its caching cursor).
    const bool caching = FCachingUpdates;
    if (caching) {
        FHandle = FCachedHandle;
        FCachedHandle = nullptr;
        FCachingUpdates = false;
        FCachedUpdatesModified = false;
    }
    // The cursor's filters go with it.
    FExprFilterHandle = 0;
    FExprFilterText.clear();
    delete FHandle;
    FHandle = nullptr;
    // The program's filter settings, moved aside while caching, come back for the next open.
    if (caching) {
        RestoreFilterSettings();
        // Cleared a second time, after the settings came back: no filter handle or text may
        // outlast the cursor it was made for, and that cursor has just been deleted.
        FExprFilterHandle = 0;
        FExprFilterText.clear();
    }
}

void THLVDataSet::InternalInitFieldDefs()
{
    if (FHandle != nullptr)
        AddFieldDefs(*FHandle);
}

void THLVDataSet::AddFieldDefs(THLVCursor& ACursor)
{
    FieldDefs().Clear();
    THLVCursorColumns& columns = ACursor.CursorColumns();
    for (int32_t i = 0; i < columns.Count(); ++i) {
        THLVCursorColumn* cursorColumn = columns.GetCursorColumn(i);
        THLVColumn& column = *cursorColumn->SourceColumn();
        const TFieldType type = ColumnFieldType(column, ACursor.CharacterSet());
        // A column without a matching field type gets no definition, yet the numbering goes on: if
        // the second of three columns is skipped, the fields carry the numbers 1 and 3. Elsewhere
        // FieldNo - 1 is the index of the cursor column, so the gap must stay.
        if (type == ftUnknown)
            continue;
        TFieldDef& def = FieldDefs().Add(cursorColumn->GetName().empty() ? column.GetName() : cursorColumn->GetName(),
                                         type, ColumnFieldSize(column), false);
        def.SetFieldNo(i + 1);
        if (column.Computed())
            def.SetInternalCalcField(true);
        if (column.ReadOnly())
            def.SetAttributes(def.Attributes().Include(faReadonly));
    }
}

void THLVDataSet::InternalOpen()
{
    // Needed early, because both the bookmark work areas and the record layout below depend on the
    // cursor's key columns.
    FBookmarkSize = ComputeBookmarkSize();
    FBookmarkValues1 = std::make_unique<THLVContainedBookmarkValues>(FHandle);
    FBookmarkValues2 = std::make_unique<THLVContainedBookmarkValues>(FHandle);
    FCanModify = !FHandle->ReadOnly();
    // Marks the definitions as out of date, so that Update takes them from the cursor just opened
    // and not from an earlier one.
    FieldDefs().SetUpdated(false);
    FieldDefs().Update();
    if (FieldCount() == 0)
        CreateFields();
    BindFields(true);
    for (int i = 0; i < FieldCount(); ++i) {
        TField& field = Fields()[i];
        // Calculated fields and fields without a number have no cursor column behind them, so the
        // index FieldNo - 1 would be out of range for them.
        if (field.FieldNo() >= 1 && !field.Calculated()) {
            THLVColumn& column = *FHandle->CursorColumns().GetCursorColumn(field.FieldNo() - 1)->SourceColumn();
            if (column.ReadOnly())
                field.SetReadOnly(true);
            if (column.Computed())
                field.SetFieldKind(fkInternalCalc);
        }
    }
    UpdateDisplayLabels();
    UpdateFieldOrigins();
    // The layout must be fixed before the special buffers are allocated with the record size it
    // yields. The bookmark size is already known, hence the false.
    ComputeRecordLayout(false);
    AllocSpecialBuffers();
    FHandle->SetRowsToRead(FRemoteReadSize);
    InitializeHandle();
    // The filter is put in place before the cursor goes to the first row, so that First already
    // looks for a row the filter accepts.
    if (Filtered())
        FilterChanged();
    HLVGuard(amRaise, [&] { FHandle->First(); });
}

void THLVDataSet::InternalClose()
{
    // Runs while the cursor still exists: CloseCursor destroys it after this method. The special
    // buffers go before the row table is emptied, and the key work areas go before the cursor they
    // were made for.
    FinalizeHandle();
    FreeSpecialBuffers();
    BindFields(false);
    if (DefaultFields())
        DestroyFields();
    FSequenceField = nullptr;
    FCanModify = false;
    FreeCursorRows();
    FBookmarkValues1.reset();
    FBookmarkValues2.reset();
}

void THLVDataSet::UpdateDisplayLabels()
{
    if (FHandle == nullptr || !FAutoDisplayLabels)
        return;
    for (int i = 0; i < FieldCount(); ++i) {
        TField& field = Fields()[i];
        if (field.FieldNo() < 1 || field.Calculated())
            continue;
        const String& description =
            FHandle->CursorColumns().GetCursorColumn(field.FieldNo() - 1)->SourceColumn()->Description();
        // A column without a description keeps the label its field already has.
        if (!description.empty())
            field.SetDisplayLabel(description);
    }
}

void THLVDataSet::UpdateFieldOrigins()
{
    if (FHandle == nullptr)
        return;
    for (int i = 0; i < FieldCount(); ++i) {
        TField& field = Fields()[i];
        if (field.FieldNo() >= 1 && !field.Calculated())
            field.SetOrigin(FHandle->CursorColumns().GetCursorColumn(field.FieldNo() - 1)->SourceColumn()->Origin());
    }
}

// ---- Reading ------------------------------------------------------------------------------------------------------

int32_t THLVDataSet::RecordNumber(TRecordBuffer ABuffer) const { return ReadInt32(ABuffer + FRecordInfoOffset); }

void THLVDataSet::SetRecordNumber(TRecordBuffer ABuffer, int32_t AValue) const
{
    WriteInt32(ABuffer + FRecordInfoOffset, AValue);
}

void THLVDataSet::ReadCurrentRow(TRecordBuffer ABuffer)
{
    THLVCursorRow& row = *GetCursorRow(ABuffer);
    FHandle->GetCurrentRow(row, false);
    // The row number is meaningful just for a sequenced dataset; otherwise -1 stands for "not
    // known". The row is read first, because both its number and the key values for the bookmark
    // come from it.
    SetRecordNumber(ABuffer, IsSequenced() ? row.Number() : -1);
    SetBookmarkFlag(ABuffer, bfCurrent);
    ValuesToBookmark(row, ABuffer + FBookmarkOffset);
}

TGetResult THLVDataSet::GetRecord(TRecordBuffer ABuffer, TGetMode AGetMode, bool /*ADoCheck*/)
{
    try {
        THLVCursor& cursor = *FHandle;
        switch (AGetMode) {
        case gmCurrent:
            if (!cursor.BoF() && !cursor.EoF()) {
                ReadCurrentRow(ABuffer);
                return grOK;
            }
            // Both ends at once means there are no rows, which is answered as an error and not as
            // one of the ends.
            if (cursor.BoF() && cursor.EoF())
                return grError;
            return cursor.BoF() ? grBOF : grEOF;
        case gmNext:
            // At the beginning the cursor already stands on the first row, so that row is
            // delivered without a move. With rows A and B the first call returns A, steps to B and
            // back to A, and the next call moves on to B instead of giving A again.
            if (cursor.BoF() && !cursor.EoF()) {
                ReadCurrentRow(ABuffer);
                cursor.Next();
                // With a single row the step forward runs off the end. The bookmark just stored in
                // the buffer brings the cursor back to that row.
                if (cursor.EoF())
                    SetToBookmark(ABuffer + FBookmarkOffset);
                else
                    cursor.Prior();
                return grOK;
            }
            if (cursor.EoF())
                return grEOF;
            cursor.Next();
            if (cursor.EoF())
                return grEOF;
            ReadCurrentRow(ABuffer);
            return grOK;
        case gmPrior:
            // The mirror image of gmNext: after Last the cursor stands on the last row, which is
            // delivered first, followed by a step back and forward again.
            if (cursor.EoF() && !cursor.BoF()) {
                ReadCurrentRow(ABuffer);
                cursor.Prior();
                if (cursor.BoF())
                    SetToBookmark(ABuffer + FBookmarkOffset);
                else
                    cursor.Next();
                return grOK;
            }
            if (cursor.BoF())
                return grBOF;
            cursor.Prior();
            if (cursor.BoF())
                return grBOF;
            ReadCurrentRow(ABuffer);
            return grOK;
        }
    } catch (const std::exception&) {
        // A failing read is reported through the result alone; the engine's message does not leave
        // this method.
        return grError;
    }
    return grError;
}

void THLVDataSet::InternalFirst()
{
    HLVGuard(amSwallow, [&] { FHandle->First(); });
}

void THLVDataSet::InternalLast()
{
    HLVGuard(amSwallow, [&] { FHandle->Last(); });
}

bool THLVDataSet::GetCurrentRecord(TRecordBuffer ABuffer)
{
    // Refused without a stored active record: a closed or empty dataset, or a buffer whose flag is
    // not bfCurrent, such as a row being inserted.
    if (!Active() || ActiveRecord() >= BufferedRecordCount() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent)
        return false;
    try {
        // The engine cursor may have moved away from the active record, so it is put back before
        // its current row is read into the caller's buffer.
        UpdateCursorPos();
        THLVCursorRow* row = GetCursorRow(ABuffer);
        if (row == nullptr)
            return false;
        FHandle->GetCurrentRow(*row, false);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

TRecordBuffer THLVDataSet::GetActiveRecordBuffer()
{
    switch (State()) {
    case dsBrowse:
    case dsBlockRead:
        // While browsing, an empty dataset still has a buffer but no record in it. The null answer
        // makes GetFieldData report null and CreateBlobStream return an inert stream.
        return ActiveRecord() < BufferedRecordCount() ? ActiveBuffer() : nullptr;
    case dsEdit:
    case dsInsert:
    case dsNewValue:
        return ActiveBuffer();
    case dsCalcFields:
        return CalcBuffer();
    case dsFilter:
        // The framework's filter buffer is preferred; the dataset's own, whose row the cursor also
        // uses, steps in when none is set.
        return FilterBuffer() != nullptr ? FilterBuffer() : FFilterRecordBuffer;
    case dsOldValue:
        return FOldRecordBuffer;
    default:
        return nullptr;
    }
}

// ---- Editing ------------------------------------------------------------------------------------------------------

void THLVDataSet::CopyRecordBuffer(TRecordBuffer ASource, TRecordBuffer ADest)
{
    THLVCursorRow& dest = *GetCursorRow(ADest);
    dest.Initialize();
    dest.Assign(*GetCursorRow(ASource));
    // The first 4 bytes stay out of the copy, because each buffer owns its row. With the slot
    // number copied, both would share one row and the other would be lost. The column values were
    // taken over by Assign above.
    std::memcpy(ADest + 4, ASource + 4, static_cast<size_t>(FRecordBufferSize - 4));
}

void THLVDataSet::InternalEdit()
{
    TRecordBuffer buffer = ActiveBuffer();
    // The row is read again with the flag that InternalDelete also uses, so that the edit starts
    // from the current values. The old values are copied afterwards, or they would show the state
    // before this new read.
    HLVGuard(amRaise, [&] { FHandle->GetCurrentRow(*GetCursorRow(buffer), true); });
    CopyRecordBuffer(buffer, FOldRecordBuffer);
}

void THLVDataSet::InternalPost()
{
    TRecordBuffer buffer = ActiveBuffer();
    THLVCursorRow& row = *GetCursorRow(buffer);
    HLVGuard(amRaise, [&] {
        if (State() == dsInsert)
            FHandle->Insert(row);
        else
            FHandle->Update(row);
        // The cursor goes to the written row, around which the framework refills its buffers.
        std::vector<uint8_t> bookmark(static_cast<size_t>(FBookmarkSize) + 4, 0);
        // The written row may have new key values, so the bookmark values from before are dropped
        // and the bookmark is built anew. The old one would lead back to the former place.
        row.ResetBookmarkValues();
        ValuesToBookmark(row, bookmark.data());
        SetToBookmark(bookmark.data());
    });
    // Reached after a successful write only, since a failure leaves through the guard. The same
    // holds for the flag in InternalDelete.
    if (FCachingUpdates)
        FCachedUpdatesModified = true;
}

void THLVDataSet::InternalCancel()
{
    // Only an edited row holds a lock to give back; a new row has none.
    TRecordBuffer buffer = ActiveBuffer();
    if (buffer != nullptr && State() == dsEdit)
        HLVGuard(amSwallow, [&] { FHandle->Cancel(*GetCursorRow(buffer)); });
}

void THLVDataSet::InternalDelete()
{
    THLVCursorRow& row = *GetCursorRow(ActiveBuffer());
    HLVGuard(amRaise, [&] {
        // The row is fetched again right before it is deleted, so that Delete works on its current
        // state and not on the one buffered when it was displayed.
        FHandle->GetCurrentRow(row, true);
        FHandle->Delete(row);
    });
    if (FCachingUpdates)
        FCachedUpdatesModified = true;
}

void THLVDataSet::InternalRefresh()
{
    if (FCachingUpdates) {
        // The caching cursor is loaded again from the base cursor.
        FCachedHandle->StartCachedUpdates();
        FCachedUpdatesModified = false;
        return;
    }
    HLVGuard(amSwallow, [&] { FHandle->Refresh(); });
}

// ---- Record numbers ---------------------------------------------------------------------------------------------

int THLVDataSet::GetRecordCount()
{
    CheckActive();
    int count = 0;
    if (FHandle->OnFilterRow()) {
        // The cursor counts the rows its filters let through, not those its row handler refuses: the rows the
        // handler accepts are counted by a walk, and the cursor goes back to the active record at the next access.
        CursorPosChanged();
        HLVGuard(amRaise, [&] {
            for (FHandle->First(); !FHandle->EoF(); FHandle->Next())
                ++count;
        });
        return count;
    }
    // Without a row handler the cursor's own count is enough and no rows need to be visited.
    HLVGuard(amRaise, [&] { count = FHandle->RowCount(); });
    return count;
}

int THLVDataSet::GetRecNo()
{
    CheckActive();
    if (FSequenceField != nullptr)
        return FSequenceField->AsInteger();
    TRecordBuffer buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
    // A row being inserted is not among the counted records, so it is let through even in an empty
    // dataset. In other states a position beyond the records answers -1.
    if (buffer == nullptr || (State() != dsInsert && ActiveRecord() >= BufferedRecordCount()))
        return -1;
    return RecordNumber(buffer);
}

void THLVDataSet::SetRecNo(int ARecNo)
{
    CheckBrowseMode();
    if (ARecNo == GetRecNo())
        return;
    DoBeforeScroll();
    // With a sequence field the number is data, and writing the new order is left to the program's
    // handler; without a handler nothing is written. Otherwise the number is a position and the
    // cursor moves there.
    if (FSequenceField != nullptr)
        DoSetSequence(ARecNo);
    else
        HLVGuard(amSwallow, [&] { FHandle->SetToSequenceNumber(ARecNo); });
    // The cursor was moved behind the framework's back, so its idea of the position is dropped
    // before the buffers are filled again around the new row.
    CursorPosChanged();
    Resync(false, false);
    DoAfterScroll();
}

void THLVDataSet::DoSetSequence(int32_t AValue)
{
    if (FOnSetSequence)
        FOnSetSequence(this, AValue);
}

void THLVDataSet::SetSequenceField(const String& AFieldName)
{
    CheckActive();
    if (FSequenceField != nullptr && SameText(FSequenceField->FieldName(), AFieldName))
        return;
    TField& field = FieldByName(AFieldName);
    // Only ftInteger is accepted, which excludes an identity column, as that one becomes
    // ftAutoInc. The check comes before the assignment, so a refused field leaves the old one in
    // use.
    if (field.DataType() != ftInteger)
        HLVDatabaseError(u"A sequence field must have an Integer field type");
    FSequenceField = &field;
    Resync(false, false);
}

// ---- Field values ---------------------------------------------------------------------------------------------------

THLVValue& THLVDataSet::FieldValue(TRecordBuffer ABuffer, const TField* AField)
{
    THLVCursorRow& row = *GetCursorRow(ABuffer);
    // Two steps, because the field number gives the place in the cursor's column list, while the
    // values of the row are ordered by the position of the source column. The caller must have
    // ruled out calculated fields and numbers below 1.
    const int32_t position = FHandle->CursorColumns().GetCursorColumn(AField->FieldNo() - 1)->SourceColumn()->Position();
    return *row.Values().Items(position);
}

bool THLVDataSet::GetFieldData(TField* AField, void* ABuffer)
{
    TRecordBuffer buffer = GetActiveRecordBuffer();
    if (buffer == nullptr)
        return false;
    // Calculated fields live in the record buffer itself, right behind the 4 bytes of the slot
    // number.
    if (AField->FieldNo() < 1 || AField->Calculated())
        return GetCalcFieldData(buffer + 4, AField, ABuffer);
    THLVValue& value = FieldValue(buffer, AField);
    if (value.Null())
        return false;
    // A call without a buffer just asks whether the value is null. BLOB data is not copied here
    // either; it is read through CreateBlobStream.
    if (ABuffer == nullptr || AField->IsBlob())
        return true;
    // The value's raw form goes through a scratch buffer and is cut to the field's record form: a value longer
    // than its field (a result column whose values outgrow the declared length) never writes past the caller's
    // buffer, and text stays terminated.
    const int32_t size = AField->DataSize();
    const int32_t charSize = value.CharacterSet() == HLV_CHARSET_UNICODE ? 2 : 1;
    // Sized for the longer of field and value: a Unicode value of length 30 for a field of 42
    // bytes needs max(42, 32 * 2 + 2) = 66, plus 40 spare bytes. The copy at the end takes 42.
    std::vector<uint8_t> raw(static_cast<size_t>(std::max(size, (value.Length() + 2) * charSize + 2) + 40), 0);
    value.SaveRaw(raw.data(), true);
    if (value.DataType() == HLV_TYPE_CHAR) {
        const int32_t fieldCharSize = IsWideStringFieldType(AField->DataType()) ? 2 : 1;
        // The last character within the field's size is overwritten with a terminator. In a
        // 42-byte wide field bytes 40 and 41 become 0, whether or not the text was cut.
        std::memset(raw.data() + size - fieldCharSize, 0, static_cast<size_t>(fieldCharSize));
    } else if (value.DataType() == HLV_TYPE_BYTE && AField->DataType() == ftVarBytes) {
        uint16_t length = 0;
        std::memcpy(&length, raw.data(), 2);
        // The leading length must match what is really copied: a value of 300 bytes in a field of
        // size 100 is handed out with length 100.
        if (length > AField->Size()) {
            length = static_cast<uint16_t>(AField->Size());
            std::memcpy(raw.data(), &length, 2);
        }
    }
    std::memcpy(ABuffer, raw.data(), static_cast<size_t>(size));
    return true;
}

void THLVDataSet::SetFieldData(TField* AField, const void* ABuffer)
{
    const TDataSetState state = State();
    if (state == dsOldValue)
        HLVDatabaseErrorFmt(u"Field '%s' cannot be modified", {AField->DisplayName()});
    if (!FieldWriteState(state))
        HLVDatabaseError(u"Dataset not in edit or insert mode");
    TRecordBuffer buffer = GetActiveRecordBuffer();
    if (buffer == nullptr)
        HLVDatabaseError(u"Dataset not in edit or insert mode");
    if (AField->FieldNo() < 1 || AField->Calculated()) {
        SetCalcFieldData(buffer + 4, AField, ABuffer);
    } else {
        // While fields are being calculated only calculated fields may be written; a stored column
        // is refused even though the state allows writing in general.
        if (state == dsCalcFields)
            HLVDatabaseError(u"Dataset not in edit or insert mode");
        const bool internalCalc = AField->FieldKind() == fkInternalCalc;
        if (!internalCalc && AField->ReadOnly() && state != dsSetKey && state != dsFilter)
            HLVDatabaseErrorFmt(u"Field '%s' cannot be modified", {AField->DisplayName()});
        // The engine computes these columns itself, so an assignment is dropped without an error,
        // except for a search key, where the value is what is looked for.
        if (!internalCalc || state == dsSetKey) {
            THLVValue& value = FieldValue(buffer, AField);
            HLVGuard(amRaise, [&] {
                if (ABuffer == nullptr)
                    value.SetNull(true);
                else
                    value.LoadRaw(ABuffer, true, AField->DataSize());
            });
        }
    }
    // No change event in these three states, since they do not edit the active record on behalf of
    // the user.
    if (state != dsCalcFields && state != dsFilter && state != dsNewValue)
        DataEvent(deFieldChange, reinterpret_cast<intptr_t>(AField));
}

std::unique_ptr<TPlatformStream> THLVDataSet::CreateBlobStream(TField* AField, TBlobStreamMode AMode)
{
    if (!AField->IsBlob())
        HLVDatabaseErrorFmt(u"Field '%s' is not a BLOB field", {AField->DisplayName()});
    TRecordBuffer buffer = GetActiveRecordBuffer();
    // Tested before the write checks, so without a record even a stream for writing is made, and
    // it does nothing.
    if (buffer == nullptr)
        return std::make_unique<THLVBlobStream>(this, AField, AMode, nullptr);
    if (AMode != bmRead) {
        if (AField->ReadOnly() && AField->FieldKind() != fkInternalCalc)
            HLVDatabaseErrorFmt(u"Field '%s' cannot be modified", {AField->DisplayName()});
        if (!FieldWriteState(State()))
            HLVDatabaseError(u"Dataset not in edit or insert mode");
    }
    // The cast gives null for a value that is not a row value, and the stream is then inert as
    // well.
    return std::make_unique<THLVBlobStream>(this, AField, AMode,
                                            dynamic_cast<THLVRowValue*>(&FieldValue(buffer, AField)));
}

void THLVDataSet::CloseBlob(TField* /*AField*/)
{
    // A BLOB stream gives its loaded value back when it is freed: nothing is left open here.
}

// ---- Settings ---------------------------------------------------------------------------------------------------

bool THLVDataSet::GetCanModify() const { return FCanModify && !ReadOnly(); }

// An open cursor has the last word: it can be read-only although the property was not set. The
// property counts while the dataset is closed.
bool THLVDataSet::ReadOnly() const { return FHandle != nullptr ? FHandle->ReadOnly() : FReadOnly; }

void THLVDataSet::SetReadOnly(bool AValue)
{
    if (AValue == FReadOnly)
        return;
    CheckInactive();
    FReadOnly = AValue;
}

void THLVDataSet::SetRemoteReadSize(int32_t AValue)
{
    // Zero and negative sizes are ignored without an error and the former size stays in force.
    if (AValue == FRemoteReadSize || AValue <= 0)
        return;
    FRemoteReadSize = AValue;
    if (Active() && FHandle != nullptr)
        FHandle->SetRowsToRead(AValue);
}

void THLVDataSet::SetAutoDisplayLabels(bool AValue)
{
    if (AValue == FAutoDisplayLabels)
        return;
    FAutoDisplayLabels = AValue;
    // Switching the setting off does not bring back earlier labels, because UpdateDisplayLabels
    // returns at once in that case.
    UpdateDisplayLabels();
}

THLVCursorColumn* THLVDataSet::FindCursorColumn(const String& AFieldName)
{
    if (FHandle == nullptr)
        return nullptr;
    THLVCursorColumns& columns = FHandle->CursorColumns();
    for (int32_t i = 0; i < columns.Count(); ++i) {
        THLVCursorColumn* column = columns.GetCursorColumn(i);
        // The same choice of name as in AddFieldDefs, the cursor's own name before that of the
        // source column, so a field is found under the name it was defined with.
        const String name = column->GetName().empty() ? column->SourceColumn()->GetName() : column->GetName();
        if (SameText(name, AFieldName))
            return column;
    }
    return nullptr;
}

THLVYearMonthIntervalType THLVDataSet::GetYearMonthIntervalTypeForField(const String& AFieldName)
{
    THLVCursorColumn* found = FindCursorColumn(AFieldName);
    if (found == nullptr || found->SourceColumn()->DataType() != HLV_TYPE_YEAR_MONTH)
        return ymUnknown;
    switch (found->SourceColumn()->SubType()) {
    case HLV_INTERVAL_YEAR: return ymYear;
    case HLV_INTERVAL_MONTH: return ymMonth;
    case HLV_INTERVAL_YEAR_TO_MONTH: return ymYearMonth;
    default: return ymUnknown;
    }
}

THLVDayTimeIntervalType THLVDataSet::GetDayTimeIntervalTypeForField(const String& AFieldName)
{
    THLVCursorColumn* found = FindCursorColumn(AFieldName);
    if (found == nullptr || found->SourceColumn()->DataType() != HLV_TYPE_DAY_TIME)
        return dtUnknown;
    const int32_t subType = found->SourceColumn()->SubType();
    // Goes through the interval types from dtDay to dtSecondMSecond and compares subtypes, so a
    // new type must lie between these two in the enumeration to be found.
    for (int type = dtDay; type <= dtSecondMSecond; ++type)
        if (DayTimeIntervalSubType(static_cast<THLVDayTimeIntervalType>(type)) == subType)
            return static_cast<THLVDayTimeIntervalType>(type);
    return dtUnknown;
}

String THLVDataSet::GetCollationForField(const String& AFieldName)
{
    THLVCursorColumn* found = FindCursorColumn(AFieldName);
    if (found == nullptr)
        return String();
    THLVColumn& column = *found->SourceColumn();
    String name;
    // Collations apply to text, so other columns answer an empty string, as does an unknown field
    // name.
    if (column.DataType() == HLV_TYPE_CHAR || (column.DataType() == HLV_TYPE_BLOB && column.SubType() == HLV_SUBTYPE_CLOB))
        HLVGuard(amRaise, [&] { name = FHandle->GetCollationName(column.Collation()); });
    return name;
}

TParam& THLVDataSet::AddParam(const String& AName, int32_t AEngineParamType, TParams& AParams)
{
    TParam& param = AParams.AddParam();
    param.SetName(AName);
    param.SetParamType(EngineParamTypeToParamType(AEngineParamType));
    return param;
}

} // namespace hlv
