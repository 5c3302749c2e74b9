// The cursor base: its column and index companions, the cursor row with its stream form, and the behaviour that
// every cursor shares.
#include "hlv/sql/hlvcursor.h"

#include <algorithm>

#include "foundation/cvnexception.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/sql/hlvtypes.h"

namespace hlv {

namespace {

// Ends the load by exception, so the code after each failed check can rely on the checked value:
// LoadBlobSection, for one, uses its value pointer right after the null test.
[[noreturn]] void RaiseCursorStreamError(const String& ADetail)
{
    RaiseError(HLV_ERROR_CURSOR_STREAM, HLV_MSG_CURSOR_STREAM, {ADetail});
}

} // namespace

// ---- Cursor columns -------------------------------------------------------------------------------------------------

THLVColumn* THLVCursorColumn::SourceColumn()
{
    if (FSourceColumn == nullptr) {
        auto* list = dynamic_cast<THLVCursorColumns*>(Parent());
        if (list == nullptr || list->Cursor() == nullptr)
            RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST, {u"column", IntegerToStr(FSourceColumnID)});
        FSourceColumn = static_cast<THLVColumn*>(list->Cursor()->Columns().FindByID(FSourceColumnID, true));
    }
    return FSourceColumn;
}

// Passing null drops the cached pointer but leaves the ID, so the next SourceColumn() looks the
// same column up again.
void THLVCursorColumn::SetSourceColumn(THLVColumn* AValue)
{
    FSourceColumn = AValue;
    if (AValue != nullptr)
        FSourceColumnID = AValue->ID();
}

void THLVCursorColumn::SetSourceColumnID(int32_t AValue)
{
    // Setting the ID it already has keeps the cached pointer. A new ID must clear it, or
    // SourceColumn() would go on returning the column of the old ID.
    if (AValue != FSourceColumnID) {
        FSourceColumnID = AValue;
        FSourceColumn = nullptr;
    }
}

void THLVCursorColumn::Assign(const THLVConfigObject& AFromObject, bool ACopyReferences)
{
    THLVCatalogObject::Assign(AFromObject, ACopyReferences);
    if (const auto* from = dynamic_cast<const THLVCursorColumn*>(&AFromObject); from != nullptr) {
        FSourceColumnID = from->FSourceColumnID;
        // The pointer is not copied because the other object may belong to another cursor, whose
        // column objects are not ours. The ID is resolved again against this object's own parent
        // list.
        FSourceColumn = nullptr;
    }
}

bool THLVCursorColumn::Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const
{
    if (!THLVCatalogObject::Compare(AObjectToCompare, ACompareID))
        return false;
    const auto* other = dynamic_cast<const THLVCursorColumn*>(&AObjectToCompare);
    // Two cursor columns are equal when their source IDs match, whether or not either has resolved
    // its pointer yet. An object of another class that passed the base comparison counts as equal.
    return other == nullptr || other->FSourceColumnID == FSourceColumnID;
}

void THLVCursorColumn::Save(THLVMemoryStream& AStream, bool ACRCOnly)
{
    THLVCatalogObject::Save(AStream, ACRCOnly);
    // The ID follows the base part, in the order in which Load reads it back. It is written for
    // ACRCOnly too, so a change of source column changes what is streamed.
    AStream.WriteInteger(FSourceColumnID);
}

void THLVCursorColumn::Load(THLVMemoryStream& AStream)
{
    THLVCatalogObject::Load(AStream);
    FSourceColumnID = AStream.ReadInteger();
    // The loaded ID may name another column than the one cached before.
    FSourceColumn = nullptr;
}

THLVCursorColumns::THLVCursorColumns(THLVCursor* AOwnerCursor, bool AOwnsObjects)
    : THLVCatalogObjects(nullptr, nullptr, AOwnsObjects), FCursor(AOwnerCursor)
{
    // An owner is optional here, but a list without one can't resolve source columns by ID.
    if (AOwnerCursor != nullptr)
        SetCatalogCharacterSet(AOwnerCursor->CharacterSet());
}

THLVConfigObject* THLVCursorColumns::NewObjectInstance() { return new THLVCursorColumn(); }

// Writes a count and then positions in the cursor's column list, not the columns themselves. The
// reader therefore needs a cursor whose CursorColumns() hold the same columns in the same order.
void THLVMappedCursorColumns::Save(THLVMemoryStream& AStream, bool /*ACRCOnly*/)
{
    AStream.WriteInteger(Count());
    for (int32_t i = 0; i < Count(); ++i)
        AStream.WriteInteger(GetCursorColumn(i)->Position());
}

void THLVMappedCursorColumns::Load(THLVMemoryStream& AStream)
{
    // The old mapping goes before anything is checked, so a load that fails leaves the list empty
    // or partly filled, not as it was.
    Clear();
    THLVCursorColumns& columns = Cursor()->CursorColumns();
    const int32_t count = AStream.ReadInteger();
    // A position takes four bytes, so the count can be checked against the bytes left before the
    // loop starts. With 10 bytes left, a count of 2 passes and a count of 3 is refused.
    if (count < 0 || count > AStream.Available() / 4)
        RaiseCursorStreamError(FormatText(u"Invalid column count %s", {IntegerToStr(count)}));
    for (int32_t i = 0; i < count; ++i) {
        const int32_t position = AStream.ReadInteger();
        if (position < 0 || position >= columns.Count())
            RaiseCursorStreamError(FormatText(u"Invalid column position %s", {IntegerToStr(position)}));
        Add(columns.GetCursorColumn(position));
    }
}

// Turns a list of cursor columns into the table columns behind them, in the same order.
// CurrentRowMatches needs this because row values are laid out by table column, not by cursor
// column. Other sources take the inherited path.
void THLVMappedColumns::Assign(const THLVConfigObject& AFromObject, bool ACopyReferences)
{
    const auto* from = dynamic_cast<const THLVMappedCursorColumns*>(&AFromObject);
    if (from == nullptr) {
        THLVColumns::Assign(AFromObject, ACopyReferences);
        return;
    }
    Clear();
    for (int32_t i = 0; i < from->Count(); ++i)
        Add(from->GetCursorColumn(i)->SourceColumn());
}

// The owner must not be null here, unlike in THLVCursorColumns, because its character set is read
// at once.
THLVCursorIndexes::THLVCursorIndexes(THLVCursor* AOwnerCursor) : FCursor(AOwnerCursor)
{
    SetCatalogCharacterSet(AOwnerCursor->CharacterSet());
}

// Asks the cursor on each call, so the indexes follow a cursor whose column list has been
// replaced. ReleaseDefinition sets the cursor to null; until AdoptDefinition sets a new one, this
// must not be called.
THLVColumns* THLVCursorIndexes::Columns() const { return &FCursor->Columns(); }

// Bookmark columns find their table columns through their own list, which was given the column
// list when it was made. Under any other parent the result is null.
THLVColumns* THLVBookmarkColumn::SourceColumns() const
{
    const auto* list = dynamic_cast<const THLVBookmarkColumns*>(Parent());
    return list != nullptr ? list->Columns() : nullptr;
}

void THLVBookmarkColumn::Assign(const THLVConfigObject& AFromObject, bool ACopyReferences)
{
    THLVIndexColumn::Assign(AFromObject, ACopyReferences);
    // Resolves the source's table column and keeps that pointer. This holds while both sides use
    // one column list, as the indexes and the bookmark columns of a cursor do. The const_cast is
    // needed because SourceColumn() is not a const method.
    if (const auto* from = dynamic_cast<const THLVIndexColumn*>(&AFromObject); from != nullptr)
        CacheSourceColumn(const_cast<THLVIndexColumn*>(from)->SourceColumn());
}

THLVConfigObject* THLVBookmarkColumns::NewObjectInstance() { return new THLVBookmarkColumn(); }

// ---- Values of a cursor row -----------------------------------------------------------------------------------------

THLVCursorRowValues::THLVCursorRowValues(THLVCursorRow* AOwnerRow, THLVColumns* AColumnsToUse, bool ACreateComputed)
    : THLVRowValues(AOwnerRow->Cursor()->CharacterSet(), AColumnsToUse, ACreateComputed), FCursorRow(AOwnerRow)
{
}

void THLVCursorRowValues::LoadBlob(int32_t ABlockNumber, THLVMemoryStream& AStream, bool ACompressed)
{
    // The block is asked for under the row's current version, so FVersion must still be that of
    // the stored row when BLOBs are fetched. CloneCurrentRow relies on this.
    FCursorRow->Cursor()->LoadBlob(FCursorRow->Version(), ABlockNumber, ACompressed, AStream);
}

// The version comes from the caller here, not from the row as in LoadBlob. The block number and
// the stored size are references, through which the cursor can hand back its results.
void THLVCursorRowValues::SaveBlob(int32_t ARowVersion, int32_t& ABlockNumber, THLVMemoryStream& AStream,
                                   int32_t ACompression, int32_t& AStoredSize)
{
    FCursorRow->Cursor()->SaveBlob(ARowVersion, ABlockNumber, AStream, ACompression, AStoredSize);
}

void THLVCursorRowValues::EvaluateComputedColumn(THLVExprToken* AToken, THLVValue& AValue)
{
    FCursorRow->Cursor()->EvaluateComputedColumn(AToken, *this, AValue);
}

// Builds one typed value for each cursor column, in cursor column order and apart from any row.
// Type, length, scale and collation come from the table column, so every cursor column must be
// resolvable or the constructor raises.
THLVContainedCursorColumnValues::THLVContainedCursorColumnValues(THLVCursorColumns* AOwnerCursorColumns)
    : THLVValues(AOwnerCursorColumns->Cursor()->CharacterSet()), FCursorColumns(AOwnerCursorColumns)
{
    SetCapacity(AOwnerCursorColumns->Count());
    for (int32_t i = 0; i < AOwnerCursorColumns->Count(); ++i) {
        THLVColumn* column = AOwnerCursorColumns->GetCursorColumn(i)->SourceColumn();
        auto value = std::make_unique<THLVContainedValue>(CharacterSet());
        value->SetDataType(column->DataType());
        value->SetSubType(column->SubType());
        value->SetLength(column->Length());
        value->SetScale(column->Scale());
        value->SetCollation(column->Collation());
        Add(value.get());
        // Ownership is given up after Add has returned; if Add throws, the unique_ptr still frees
        // the value.
        value.release();
    }
}

THLVCursorKeyValues::THLVCursorKeyValues(THLVCursorRow* AOwnerRow)
    : THLVKeyValues(AOwnerRow->Cursor()->CharacterSet()), FCursorRow(AOwnerRow)
{
}

namespace {

// Finds the index column that matches a key position. The result is null without an active index,
// when the active number is outside the index list, or when AIndex is past the index's last
// column. The key value classes then answer collation 0 and ascending order.
THLVIndexColumn* ActiveIndexColumn(THLVCursor& ACursor, int32_t AIndex)
{
    const int32_t active = ACursor.ActiveIndex();
    if (active < 0 || active >= ACursor.Indexes().Count())
        return nullptr;
    THLVIndexColumns& columns = ACursor.Indexes().GetIndex(active)->IndexColumns();
    return AIndex >= 0 && AIndex < columns.Count() ? columns.GetIndexColumn(AIndex) : nullptr;
}

} // namespace

int32_t THLVCursorKeyValues::GetColumnCollation(int32_t AIndex)
{
    THLVIndexColumn* column = ActiveIndexColumn(*FCursorRow->Cursor(), AIndex);
    return column != nullptr ? column->Collation() : 0;
}

bool THLVCursorKeyValues::GetColumnDescending(int32_t AIndex)
{
    THLVIndexColumn* column = ActiveIndexColumn(*FCursorRow->Cursor(), AIndex);
    return column != nullptr && column->Descending();
}

int32_t THLVCursorKeyValues::GetRowID()
{
    THLVCursor& cursor = *FCursorRow->Cursor();
    const int32_t active = cursor.ActiveIndex();
    // A cursor without an active index (one read in rowset order) knows a row by its number.
    if (active < 0)
        return FCursorRow->Number();
    if (active >= cursor.Indexes().Count())
        return 0;
    const int32_t type = cursor.Indexes().GetIndex(active)->IndexType();
    // For these three index types the row ID is read from the row itself. Any other type, the
    // primary key included, answers 0.
    if (type != HLV_INDEX_PLAIN && type != HLV_INDEX_FOREIGN_KEY && type != HLV_INDEX_UNIQUE)
        return 0;
    THLVCursorRowValues& values = FCursorRow->Values();
    // The first value of the row holds the row ID, which CloneCurrentRow sets to 0 for a new row.
    // An empty row or a null first value answers 0 as well.
    return values.Count() > 0 && !values.Items(0)->Null() ? values.Items(0)->AsInteger() : 0;
}

// Builds free-standing key values shaped after the index that is active at this moment. Without
// one the list stays empty. The shape is not renewed when the active index changes, while
// GetColumnCollation and GetColumnDescending ask for the active index on each call, so such an
// object belongs to one index setting.
THLVContainedCursorKeyValues::THLVContainedCursorKeyValues(THLVCursor* AOwnerCursor)
    : THLVKeyValues(AOwnerCursor->CharacterSet()), FCursor(AOwnerCursor)
{
    const int32_t active = AOwnerCursor->ActiveIndex();
    if (active < 0 || active >= AOwnerCursor->Indexes().Count())
        return;
    THLVIndexColumns& columns = AOwnerCursor->Indexes().GetIndex(active)->IndexColumns();
    SetCapacity(columns.Count());
    for (int32_t i = 0; i < columns.Count(); ++i) {
        THLVIndexColumn* indexColumn = columns.GetIndexColumn(i);
        THLVColumn* column = indexColumn->SourceColumn();
        auto value = std::make_unique<THLVContainedValue>(CharacterSet());
        value->SetDataType(column->DataType());
        value->SetSubType(column->SubType());
        value->SetLength(column->Length());
        value->SetScale(column->Scale());
        // The collation is that of the index column, not of the table column as in
        // THLVContainedCursorColumnValues, because key values must compare in the order of the
        // index.
        value->SetCollation(indexColumn->Collation());
        Add(value.get());
        value.release();
    }
}

int32_t THLVContainedCursorKeyValues::GetColumnCollation(int32_t AIndex)
{
    THLVIndexColumn* column = ActiveIndexColumn(*FCursor, AIndex);
    return column != nullptr ? column->Collation() : 0;
}

bool THLVContainedCursorKeyValues::GetColumnDescending(int32_t AIndex)
{
    THLVIndexColumn* column = ActiveIndexColumn(*FCursor, AIndex);
    return column != nullptr && column->Descending();
}

// ---- Cursor row -----------------------------------------------------------------------------------------------------

THLVCursorRow::THLVCursorRow(THLVCursor* AOwner, bool ACreateComputedColumns)
    : FCursor(AOwner), FBufferStream(std::make_unique<THLVMemoryStream>(AOwner->CharacterSet()))
{
    // The buffer gets the full row size before the values are attached to it. The size is taken
    // once, so the cursor's columns must be complete before a row is created.
    FBufferStream->SetSize(AOwner->Columns().RowsetRowSize());
    FValues = std::make_unique<THLVCursorRowValues>(this, &AOwner->Columns(), ACreateComputedColumns);
    FValues->SetBufferStream(FBufferStream.get());
    FBookmarkValues = std::make_unique<THLVBookmarkValues>(this);
    // Picks its entries out of FValues, so both lists must exist by now. The key values stay empty
    // until PopulateKey fills them.
    ResetBookmarkValues();
    FKeyValues = std::make_unique<THLVCursorKeyValues>(this);
}

THLVCursorRow::~THLVCursorRow()
{
    // Taken down in the reverse order of the constructor: key and bookmark entries were taken from
    // FValues, and FValues works on the buffer stream.
    FKeyValues.reset();
    FBookmarkValues.reset();
    FValues.reset();
    FBufferStream.reset();
}

// Must run again whenever the cursor's bookmark columns change, as SetActiveIndex does for the
// filter row. Otherwise the entries would still follow the columns of the previous index.
void THLVCursorRow::ResetBookmarkValues()
{
    FBookmarkValues->DeleteAll();
    THLVBookmarkColumns& columns = FCursor->BookmarkColumns();
    for (int32_t i = 0; i < columns.Count(); ++i)
        FBookmarkValues->Add(FValues->Items(columns.GetIndexColumn(i)->SourceColumn()->Position()));
}

// Copies identity and values. Bookmark and key values are left out: this row's bookmark entries
// come from its own FValues, and a key has to be filled again with PopulateKey.
void THLVCursorRow::Assign(THLVCursorRow& AFromRow)
{
    FNumber = AFromRow.FNumber;
    FStatus = AFromRow.FStatus;
    FVersion = AFromRow.FVersion;
    FUpdateCounter = AFromRow.FUpdateCounter;
    FInternalCounter = AFromRow.FInternalCounter;
    FValues->Assign(*AFromRow.FValues);
}

bool THLVCursorRow::Compare(THLVCursorRow& ARowToCompare)
{
    return FNumber == ARowToCompare.FNumber && FStatus == ARowToCompare.FStatus &&
           FVersion == ARowToCompare.FVersion && FUpdateCounter == ARowToCompare.FUpdateCounter &&
           FInternalCounter == ARowToCompare.FInternalCounter &&
           FValues->Compare(*ARowToCompare.FValues, 0, false) == 0;
}

// Clears the values and leaves number, status, version and counters alone. ClearIdentity does the
// opposite, so a fully blank row needs both.
void THLVCursorRow::Initialize() { FValues->Clear(); }

void THLVCursorRow::ClearIdentity()
{
    FNumber = 0;
    FStatus = 0;
    FVersion = 0;
    FUpdateCounter = 0;
    FInternalCounter = 0;
}

// Neither flag is written to the stream. Load must be called with the same two flags, or it reads
// the fields that follow from the wrong place.
void THLVCursorRow::Save(THLVMemoryStream& AStream, bool AStreamModified, bool AStreamBlobs)
{
    AStream.WriteInteger(FNumber);
    AStream.WriteByte(FStatus);
    AStream.WriteInteger(FVersion);
    AStream.WriteInteger(FUpdateCounter);
    AStream.WriteInteger(FInternalCounter);
    FValues->Save(AStream, AStreamModified);
    if (AStreamBlobs)
        SaveBlobSection(AStream);
}

void THLVCursorRow::Load(THLVMemoryStream& AStream, bool AStreamModified, bool AStreamBlobs)
{
    FNumber = AStream.ReadInteger();
    FStatus = AStream.ReadByte();
    FVersion = AStream.ReadInteger();
    FUpdateCounter = AStream.ReadInteger();
    FInternalCounter = AStream.ReadInteger();
    FValues->Load(AStream, AStreamModified);
    if (AStreamBlobs)
        LoadBlobSection(AStream);
}

// Writes the changed BLOBs as a count followed by position, size and bytes for each one. The count
// stands first so that LoadBlobSection knows how many to read, which is why the columns are walked
// twice under the same Modified() test.
void THLVCursorRow::SaveBlobSection(THLVMemoryStream& AStream)
{
    THLVColumns& columns = FCursor->Columns();
    int32_t count = 0;
    if (columns.GetHasBlobColumns()) {
        THLVSelectedColumns& blobs = columns.GetBlobColumns();
        for (int32_t i = 0; i < blobs.Count(); ++i)
            if (FValues->RowValue(blobs.GetColumn(i)->Position())->Modified())
                ++count;
    }
    AStream.WriteInteger(count);
    // Also the way out for a table without BLOB columns, so the list is not asked for below in
    // that case.
    if (count == 0)
        return;
    THLVSelectedColumns& blobs = columns.GetBlobColumns();
    for (int32_t i = 0; i < blobs.Count(); ++i) {
        const int32_t position = blobs.GetColumn(i)->Position();
        THLVRowValue* value = FValues->RowValue(position);
        if (!value->Modified())
            continue;
        THLVMemoryStream* stream = value->BlobStream();
        // A changed BLOB without a stream is written with size 0, the same as an empty one. It
        // still gets its entry because it was counted.
        const int32_t size = stream != nullptr ? static_cast<int32_t>(stream->Size()) : 0;
        AStream.WriteInteger(position);
        AStream.WriteInteger(size);
        if (size > 0)
            AStream.Write(stream->Memory(), size);
    }
}

void THLVCursorRow::LoadBlobSection(THLVMemoryStream& AStream)
{
    const int32_t count = AStream.ReadInteger();
    // A row can't hold more BLOBs than it has values, which bounds the loop before any entry is
    // read.
    if (count < 0 || count > FValues->Count())
        RaiseCursorStreamError(FormatText(u"Invalid BLOB count %s", {IntegerToStr(count)}));
    for (int32_t i = 0; i < count; ++i) {
        const int32_t position = AStream.ReadInteger();
        const int32_t size = AStream.ReadInteger();
        // The position is checked before it is used as an index. The cast and the type test then
        // make sure that the value can take BLOB data. An error at a later entry leaves the BLOBs
        // of the earlier entries already loaded in the row.
        auto* value = position >= 0 && position < FValues->Count()
                          ? dynamic_cast<THLVStaticRowValue*>(FValues->RowValue(position))
                          : nullptr;
        if (value == nullptr || value->DataType() != HLV_TYPE_BLOB)
            RaiseCursorStreamError(FormatText(u"Invalid BLOB column position %s", {IntegerToStr(position)}));
        // The size is checked against the bytes left before it is passed on. Size 0 is valid and
        // stands for an empty BLOB.
        if (size < 0 || size > AStream.Available())
            RaiseCursorStreamError(FormatText(u"Invalid BLOB size %s", {IntegerToStr(size)}));
        value->SetLoadedBlobStream(AStream, size);
    }
}

// ---- Cursor ---------------------------------------------------------------------------------------------------------

THLVCursor::THLVCursor(const String& ACursorName, int32_t ACharacterSetToUse, bool AOpenReadOnly,
                       bool AOpenExclusive)
    : FName(ACursorName), FCharacterSet(ACharacterSetToUse), FReadOnly(AOpenReadOnly), FExclusive(AOpenExclusive)
{
    FColumns = std::make_unique<THLVColumns>();
    FColumns->SetCatalogCharacterSet(ACharacterSetToUse);
    // The helper lists read from the cursor while they are made: this one asks for the character
    // set, set in the initializer list, and the bookmark columns below need FColumns to exist.
    FCursorColumns = std::make_unique<THLVCursorColumns>(this);
    FBookmarkColumns = std::make_unique<THLVBookmarkColumns>(FColumns.get());
    FIndexes = std::make_unique<THLVCursorIndexes>(this);
    FRowLocks = std::make_unique<THLVRowLocks>();
    FValidateColumns = std::make_unique<THLVMappedColumns>();
}

// A destroying delete runs before the destructor, which lets a keeper take the cursor back alive.
// If TakeBack answers true, the object is neither destroyed nor freed and the keeper has it.
void THLVCursor::operator delete(THLVCursor* ACursor, std::destroying_delete_t)
{
    if (THLVCursorKeeper* keeper = ACursor->FKeeper) {
        // Cleared first, so that a later delete of the same cursor does not go back to this keeper
        // unless FKeeper is set again.
        ACursor->FKeeper = nullptr;
        if (keeper->TakeBack(ACursor))
            return;
    }
    // (The object's own start, whatever class it was made as.)
    void* storage = dynamic_cast<void*>(ACursor);
    // The storage address had to be found before this line, as dynamic_cast needs an object that
    // is still alive. The destructor does not free the memory, so that follows as a separate step.
    ACursor->~THLVCursor();
    ::operator delete(storage);
}

THLVCursor::~THLVCursor()
{
    // Users go before what they use: the validation row and the mapped, index, bookmark and cursor
    // columns refer to table columns, so FColumns is last.
    FValidateRow.reset();
    FValidateColumns.reset();
    FRowLocks.reset();
    FIndexes.reset();
    FBookmarkColumns.reset();
    FCursorColumns.reset();
    FColumns.reset();
}

// Moves the table description out so that another cursor can adopt it. Afterwards this cursor has
// no columns, bookmark columns or indexes, and calls that need them must wait for AdoptDefinition.
std::unique_ptr<THLVCursorDefinition> THLVCursor::ReleaseDefinition()
{
    // The validation row and both column lists refer to the table columns about to leave, so they
    // are emptied first.
    FValidateRow.reset();
    FValidateColumns->Clear();
    FCursorColumns->Clear();
    auto definition = std::make_unique<THLVCursorDefinition>();
    definition->CharacterSet = FCharacterSet;
    definition->Columns = std::move(FColumns);
    definition->BookmarkColumns = std::move(FBookmarkColumns);
    definition->Indexes = std::move(FIndexes);
    // The index list must not keep pointing at this cursor, which may be gone before the
    // definition is adopted.
    definition->Indexes->SetCursor(nullptr);
    definition->BookmarkIndex = FBookmarkIndex;
    // No bookmark columns are left, so no index can match them.
    FBookmarkIndex = -1;
    return definition;
}

// Takes over the parts of a released definition. Cursor columns are not part of it: the list is
// left empty and has to be mapped again. The character set is not applied here, so this cursor
// keeps its own.
void THLVCursor::AdoptDefinition(std::unique_ptr<THLVCursorDefinition> ADefinition)
{
    FCursorColumns->Clear();
    // The old bookmark columns and indexes are replaced before the old columns, to which they may
    // still refer.
    FBookmarkColumns = std::move(ADefinition->BookmarkColumns);
    FIndexes = std::move(ADefinition->Indexes);
    FIndexes->SetCursor(this);
    FColumns = std::move(ADefinition->Columns);
    // Carried over with the bookmark columns, so SetActiveIndex can skip copying them when the
    // same index is chosen.
    FBookmarkIndex = ADefinition->BookmarkIndex;
}

// Throws on every call, which is why the value-returning methods that consist of this call need no
// return statement. The name passed in tells which operation the concrete cursor does not supply.
void THLVCursor::AbstractCall(const char16_t* AOperation) const
{
    throw Exception(u"Abstract error (THLVCursor.%s)", {String(AOperation)});
}

int32_t THLVCursor::GetActiveIndex() { return -1; }

// Sets up what depends on the active index: bookmark columns, index name and filter row. The
// number itself is not stored here, and GetActiveIndex() of this class answers -1. A number that
// is already active, negative or too large is ignored without an error.
void THLVCursor::SetActiveIndex(int32_t AValue)
{
    if (AValue == GetActiveIndex() || AValue < 0 || AValue >= FIndexes->Count())
        return;
    THLVIndex* index = FIndexes->GetIndex(AValue);
    // Columns taken over from a closed cursor may already be those of the index.
    if (FBookmarkIndex != AValue) {
        // Marked as unknown during the copy: if Assign throws halfway, the next call copies again
        // and does not trust half-filled columns.
        FBookmarkIndex = -1;
        FBookmarkColumns->Assign(index->IndexColumns(), false);
        FBookmarkIndex = AValue;
    }
    FBookmarkRowID = index->IndexType() != HLV_INDEX_PRIMARY_KEY;
    FActiveIndexName = index->GetName();
    // The filter row's bookmark entries were picked for the previous bookmark columns.
    if (FFilterRow != nullptr)
        FFilterRow->ResetBookmarkValues();
}

bool THLVCursor::GetRangeInEffect() { AbstractCall(u"GetRangeInEffect"); }
THLVKeyValues* THLVCursor::GetRangeStartValues() { AbstractCall(u"GetRangeStartValues"); }
THLVKeyValues* THLVCursor::GetRangeEndValues() { AbstractCall(u"GetRangeEndValues"); }

void THLVCursor::RaiseReadOnlyError()
{
    RaiseError(HLV_ERROR_CURSOR, HLV_MSG_CURSOR, {FName, u"An attempt was made to update a read-only cursor"});
}

void THLVCursor::RaiseFilterError(const String& AMessage) { RaiseError(HLV_ERROR_FILTER, HLV_MSG_FILTER, {AMessage}); }

bool THLVCursor::GetFiltersInEffect() { AbstractCall(u"GetFiltersInEffect"); }
double THLVCursor::GetFilterExecutionTime() { AbstractCall(u"GetFilterExecutionTime"); }
int32_t THLVCursor::GetRowNumber() { AbstractCall(u"GetRowNumber"); }
void THLVCursor::SetRowNumber(int32_t /*AValue*/) { AbstractCall(u"SetRowNumber"); }
// A row is known to the lock list by its number, the same key that LockRow and UnlockRow use.
bool THLVCursor::GetRowLocked() { return FRowLocks->Find(GetRowNumber()); }
int32_t THLVCursor::GetRowCount() { AbstractCall(u"GetRowCount"); }
int32_t THLVCursor::GetTotalRowCount() { AbstractCall(u"GetTotalRowCount"); }
void THLVCursor::ReadCurrentRow(THLVCursorRow& /*ARow*/) { AbstractCall(u"ReadCurrentRow"); }
void THLVCursor::StepNext() { AbstractCall(u"StepNext"); }
void THLVCursor::StepPrior() { AbstractCall(u"StepPrior"); }
void THLVCursor::LoadBlob(int32_t /*ARowVersion*/, int32_t /*ABlockNumber*/, bool /*ACompressed*/,
                          THLVMemoryStream& /*AStream*/)
{
    AbstractCall(u"LoadBlob");
}
void THLVCursor::SaveBlob(int32_t /*ARowVersion*/, int32_t& /*ABlockNumber*/, THLVMemoryStream& /*AStream*/,
                          int32_t /*ACompressionLevel*/, int32_t& /*AStoredSize*/)
{
    AbstractCall(u"SaveBlob");
}
void THLVCursor::EvaluateComputedColumn(THLVExprToken* /*AToken*/, THLVRowValues& /*ARowValues*/,
                                        THLVValue& /*AValue*/)
{
    AbstractCall(u"EvaluateComputedColumn");
}
String THLVCursor::GetCollationName(int32_t /*AID*/) { AbstractCall(u"GetCollationName"); }
void THLVCursor::First() { AbstractCall(u"First"); }
void THLVCursor::Next() { AbstractCall(u"Next"); }
void THLVCursor::Prior() { AbstractCall(u"Prior"); }
void THLVCursor::Last() { AbstractCall(u"Last"); }
bool THLVCursor::Refresh() { AbstractCall(u"Refresh"); }

// Records the lock in the cursor's own list. There is nothing to wait for, so retry count and wait
// time are unused.
void THLVCursor::LockRow(THLVCursorRow& ARowToLock, int32_t /*ARetryCount*/, int32_t /*AWaitTime*/)
{
    FRowLocks->Add(this, ARowToLock.Number(), false);
}

void THLVCursor::UnlockRow(THLVCursorRow& ARowToUnlock) { FRowLocks->Remove(ARowToUnlock.Number()); }

void THLVCursor::UnlockAllRows() { FRowLocks->RemoveAll(); }

std::unique_ptr<THLVCursorRow> THLVCursor::CreateRow(bool ACreateComputedColumns)
{
    return std::make_unique<THLVCursorRow>(this, ACreateComputedColumns);
}

void THLVCursor::GetCurrentRow(THLVCursorRow& /*ACurrentRow*/, bool /*ALockIt*/) { AbstractCall(u"GetCurrentRow"); }

// Makes a new row out of the current one: number, update counter and the first value, which holds
// the row ID, go back to 0. The version stays, because LoadBlob passes it on.
void THLVCursor::CloneCurrentRow(THLVCursorRow& ANewRow)
{
    GetCurrentRow(ANewRow, false);
    ANewRow.SetNumber(0);
    ANewRow.SetUpdateCounter(0);
    if (ANewRow.Values().Count() > 0)
        ANewRow.Values().Items(0)->SetAsInteger(0);
    // The BLOB contents are fetched while the row can still name their source. Everything is then
    // marked as modified, since SaveBlobSection skips values that are not.
    ANewRow.Values().LoadBlobStreams();
    ANewRow.Values().SetModified(true);
}

bool THLVCursor::Insert(THLVCursorRow& /*ANewRow*/) { AbstractCall(u"Insert"); }
bool THLVCursor::Update(THLVCursorRow& /*AExistingRow*/) { AbstractCall(u"Update"); }
bool THLVCursor::Delete(THLVCursorRow& /*AExistingRow*/) { AbstractCall(u"Delete"); }
void THLVCursor::Cancel(THLVCursorRow& /*AExistingRow*/) { AbstractCall(u"Cancel"); }
void THLVCursor::Flush() { AbstractCall(u"Flush"); }
bool THLVCursor::SetToBookmark(THLVKeyValues& /*ABookmarkValues*/) { AbstractCall(u"SetToBookmark"); }
void THLVCursor::SetToSequenceNumber(int32_t /*AValue*/) { AbstractCall(u"SetToSequenceNumber"); }
void THLVCursor::SetToRowValues(THLVRowValues& /*AValues*/) { AbstractCall(u"SetToRowValues"); }
bool THLVCursor::Locate(THLVMappedCursorColumns& /*AColumnsToSearch*/, THLVValues& /*AColumnValues*/,
                        int32_t /*APartialLength*/, bool /*ACaseInsensitive*/)
{
    AbstractCall(u"Locate");
}

// Refills the row's key from its values in the order of the active index's columns. Without an
// active index the key is left empty.
void THLVCursor::PopulateKey(THLVCursorRow& ARow, int32_t AColumnCount)
{
    THLVCursorKeyValues& keys = ARow.KeyValues();
    keys.DeleteAll();
    const int32_t active = GetActiveIndex();
    if (active < 0 || active >= FIndexes->Count())
        return;
    THLVIndexColumns& columns = FIndexes->GetIndex(active)->IndexColumns();
    // -1 asks for the whole key; other counts are limited to what the index has. With three index
    // columns, -1 gives 3, 2 gives 2, 5 gives 3 and -4 gives 0.
    const int32_t count = AColumnCount == -1 ? columns.Count() : std::clamp(AColumnCount, 0, columns.Count());
    for (int32_t i = 0; i < count; ++i)
        keys.Add(ARow.Values().Items(columns.GetIndexColumn(i)->SourceColumn()->Position()));
}

bool THLVCursor::Find(THLVKeyValues& /*AValues*/, bool /*ANearestMatch*/, bool /*ACaseInsensitive*/)
{
    AbstractCall(u"Find");
}
void THLVCursor::SetRange(THLVKeyValues& /*AStartValues*/, THLVKeyValues& /*AEndValues*/) { AbstractCall(u"SetRange"); }
void THLVCursor::CancelRange() { AbstractCall(u"CancelRange"); }
void THLVCursor::SetSequenceRange(int32_t /*AStartSeqNumber*/, int32_t /*AEndSeqNumber*/)
{
    AbstractCall(u"SetSequenceRange");
}
void THLVCursor::CancelSequenceRange() { AbstractCall(u"CancelSequenceRange"); }
int32_t THLVCursor::CreateFilter(const String& /*AFilterExpression*/, bool /*ACaseInsensitiveMatch*/,
                                 bool /*ANoPartialMatch*/, bool /*AOptimizationCosts*/)
{
    AbstractCall(u"CreateFilter");
}
void THLVCursor::DropFilter(int32_t /*AFilterHandle*/) { AbstractCall(u"DropFilter"); }
void THLVCursor::ActivateFilter(int32_t /*AFilterHandle*/) { AbstractCall(u"ActivateFilter"); }
void THLVCursor::DeactivateFilter(int32_t /*AFilterHandle*/) { AbstractCall(u"DeactivateFilter"); }
void THLVCursor::LoadFromStream(THLVStream& /*ASourceStream*/, int64_t /*ABytesToLoad*/)
{
    AbstractCall(u"LoadFromStream");
}
void THLVCursor::SaveToStream(THLVStream& /*ADestinationStream*/, bool /*AWriteSize*/) { AbstractCall(u"SaveToStream"); }
void THLVCursor::Import(const String& /*AImportFile*/, const String& /*AStoreName*/,
                        const THLVStringsArray& /*AColumnsToImport*/, int32_t /*AFormat*/, int32_t /*AEncoding*/,
                        char16_t /*ADelimiterChar*/, char16_t /*AQuoteChar*/, const String& /*ADateFormatStr*/,
                        const String& /*ATimeFormatStr*/, const String& /*AAMStr*/, const String& /*APMStr*/,
                        char16_t /*ADecimalChar*/, const String& /*ATrueStr*/, const String& /*AFalseStr*/,
                        bool /*AUseHeaders*/, int32_t /*AMaxRows*/)
{
    AbstractCall(u"Import");
}
void THLVCursor::Export(const String& /*AExportFile*/, const String& /*AStoreName*/,
                        const THLVStringsArray& /*AColumnsToExport*/, int32_t /*AFormat*/, int32_t /*AEncoding*/,
                        char16_t /*ADelimiterChar*/, char16_t /*AQuoteChar*/, const String& /*ADateFormatStr*/,
                        const String& /*ATimeFormatStr*/, const String& /*AAMStr*/, const String& /*APMStr*/,
                        char16_t /*ADecimalChar*/, const String& /*ATrueStr*/, const String& /*AFalseStr*/,
                        bool /*AIncludeHeaders*/, int32_t /*AMaxRows*/)
{
    AbstractCall(u"Export");
}
void THLVCursor::Copy(THLVCursor& /*ADestinationCursor*/) { AbstractCall(u"Copy"); }
void THLVCursor::Empty(bool /*AIgnoreConstraints*/) { AbstractCall(u"Empty"); }
THLVCursor* THLVCursor::StartCachedUpdates() { AbstractCall(u"StartCachedUpdates"); }
void THLVCursor::ApplyCachedUpdates(THLVApplyUpdatesOptions /*AApplyOptions*/) { AbstractCall(u"ApplyCachedUpdates"); }
void THLVCursor::CancelCachedUpdates() { AbstractCall(u"CancelCachedUpdates"); }

// ---- Supplied behaviour ---------------------------------------------------------------------------------------------

void THLVCursor::CheckReadOnly()
{
    if (FReadOnly)
        RaiseReadOnlyError();
}

// Has to run after a move, before FBOF and FEOF are read. When both are true the cursor has no
// rows, which CurrentRowMatches uses as its test.
void THLVCursor::UpdateBoFEoF()
{
    FBOF = CalcBoF();
    FEOF = CalcEoF();
}

bool THLVCursor::CurrentRowMatches(THLVMappedCursorColumns& AColumns, THLVValues& AValues, int32_t APartialLength,
                                   bool ACaseInsensitive)
{
    if (FBOF && FEOF)
        return false;
    // Row values stand at table positions, which differ from cursor positions once a hidden column
    // was skipped, so the cursor columns are translated first.
    FValidateColumns->Assign(AColumns, false);
    // The row is made on first use and kept for later calls, until ReleaseDefinition or the
    // destructor drops it.
    if (FValidateRow == nullptr)
        FValidateRow = CreateRow(true);
    ReadCurrentRow(*FValidateRow);
    return FValidateRow->Values().Compare(AValues, APartialLength, ACaseInsensitive, *FValidateColumns) == 0;
}

// Gives the text length of the last key value, the one that may be matched in part. With keys
// "Smith" and "Jo" on an index of two HLV_TYPE_CHAR columns the result is 2. The result is 0 for
// an empty key, no active index, more values than index columns, or a last column of another type.
int32_t THLVCursor::GetPartialKeyLength(THLVKeyValues& AKeyValues)
{
    const int32_t active = GetActiveIndex();
    if (AKeyValues.Count() == 0 || active < 0 || active >= FIndexes->Count())
        return 0;
    THLVIndexColumns& columns = FIndexes->GetIndex(active)->IndexColumns();
    const int32_t last = AKeyValues.Count() - 1;
    if (last >= columns.Count() || columns.GetIndexColumn(last)->SourceColumn()->DataType() != HLV_TYPE_CHAR)
        return 0;
    return TextLength(AKeyValues.Items(last)->AsString());
}

// Moves from the current row to one that the filter handler accepts. The result is true when the
// cursor did not have to step, so the row it stood on is still the current one; false means that
// the position changed. Without a handler or without rows nothing is asked and the result is true.
bool THLVCursor::SeekFilteredRow(int32_t ADirection)
{
    UpdateBoFEoF();
    if (!FOnFilterRow || GetRowCount() < 1)
        return true;
    bool stepped = false;
    // The handler decides; a row counts as accepted unless it says otherwise.
    const auto accepted = [this]() {
        // Without a filter row the handler is still called, but no row is read for it.
        if (FFilterRow != nullptr)
            ReadCurrentRow(*FFilterRow);
        bool accept = true;
        FOnFilterRow(accept);
        return accept;
    };
    const auto forward = [&] {
        while (!FEOF) {
            if (accepted())
                return true;
            StepNext();
            stepped = true;
            // Tested anew after each step, as this is what ends the loop when no further row is
            // accepted.
            FEOF = CalcEoF();
        }
        return false;
    };
    const auto backward = [&] {
        while (!FBOF) {
            if (accepted())
                return true;
            StepPrior();
            stepped = true;
            FBOF = CalcBoF();
        }
        return false;
    };
    // A step (forward after First and Next, backward after Last and Prior) goes on over rejected rows to the next
    // accepted one or to the end, which it reports: turning back would answer the row it came from again, and a walk
    // would never end. The first accepted row after First is still the cursor's beginning (BoF), the last after Last
    // its end (EoF): the rows passed over are none of its rows. A row positioned on (direction 0) that the handler
    // rejects gives way to the next accepted row, else to the one before.
    if (ADirection == 1) {
        // Remembered before the walk. Example: after First the handler rejects rows 1 and 2 and
        // accepts row 3. The cursor steps twice, FBOF is set to true on row 3, and the result is
        // false.
        const bool atStart = FBOF;
        if (forward() && atStart)
            FBOF = true;
    } else if (ADirection == 2) {
        const bool atEnd = FEOF;
        if (backward() && atEnd)
            FEOF = true;
    } else if (!forward())
        backward();
    return !stepped;
}

// Adds a cursor column for each visible table column. The list is not cleared first, so a second
// call would add them all again.
void THLVCursor::MapDefaultTableColumns()
{
    for (int32_t i = 0; i < FColumns->Count(); ++i) {
        THLVColumn* column = FColumns->GetColumn(i);
        // From here on positions can differ: if the first of the columns A, B and C is hidden, B
        // has cursor position 0 but table position 1.
        if (column->Hidden())
            continue;
        auto cursorColumn = std::make_unique<THLVCursorColumn>();
        cursorColumn->SetSourceColumn(column);
        cursorColumn->SetName(column->GetName());
        cursorColumn->SetDescription(column->Description());
        cursorColumn->SetReadOnly(column->ReadOnly());
        // The column is handed over to the list, and the unique_ptr no longer frees it.
        FCursorColumns->Add(cursorColumn.release());
    }
}

void THLVCursor::SetActiveIndexName(const String& AValue)
{
    if (SameTextNoCase(AValue, FActiveIndexName))
        return;
    int32_t number;
    // With true an unknown name is an error, so the result can be used without a null test.
    if (!AValue.empty())
        number = FIndexes->FindByName(AValue, true)->Position();
    else {
        // An empty name asks for the default order: the primary key if there is one, else the
        // plain index. If neither exists the number stays negative and SetActiveIndex ignores it.
        number = FIndexes->GetIndexNumberForType(HLV_INDEX_PRIMARY_KEY);
        if (number < 0)
            number = FIndexes->GetIndexNumberForType(HLV_INDEX_PLAIN);
    }
    SetActiveIndex(number);
}

std::unique_ptr<THLVMappedCursorColumns> THLVCursor::GetColumnsForNames(const String& AColumnNames)
{
    THLVStringsArray names;
    String rest = AColumnNames;
    // ExtractDelimited takes the name it returns off the front of rest, which is what brings the
    // loop to its end. "A;B" gives the two names A and B.
    while (!rest.empty())
        names.push_back(ExtractDelimited(rest, u";"));
    return GetColumnsForNames(names);
}

std::unique_ptr<THLVMappedCursorColumns> THLVCursor::GetColumnsForNames(const THLVStringsArray& AColumnNames)
{
    auto result = std::make_unique<THLVMappedCursorColumns>(this);
    for (const String& name : AColumnNames)
        result->Add(FCursorColumns->FindByName(TrimLeadingChar(name, u' '), true));
    return result;
}

// -1 stands for the active index. A number outside the index list gives an empty list, not null.
std::unique_ptr<THLVMappedCursorColumns> THLVCursor::GetColumnsForIndex(int32_t AIndexNumber)
{
    auto result = std::make_unique<THLVMappedCursorColumns>(this);
    const int32_t number = AIndexNumber == -1 ? GetActiveIndex() : AIndexNumber;
    if (number < 0 || number >= FIndexes->Count())
        return result;
    THLVIndexColumns& columns = FIndexes->GetIndex(number)->IndexColumns();
    for (int32_t i = 0; i < columns.Count(); ++i)
        if (THLVConfigObject* column = FCursorColumns->FindByName(columns.GetIndexColumn(i)->SourceColumn()->GetName(),
                                                                  false);
            column != nullptr)
            result->Add(column);
    return result;
}

// Looks for an index whose leading columns are the given ones in the same order. An index on A, B,
// C serves a search on A, B but not one on B, A. The first match in list order is returned, and
// null if there is none. An empty column list matches the first index that is not a text index.
THLVIndex* THLVCursor::GetIndexForColumns(THLVMappedCursorColumns& AColumns, bool ACaseInsensitive)
{
    for (int32_t i = 0; i < FIndexes->Count(); ++i) {
        THLVIndex* index = FIndexes->GetIndex(i);
        THLVIndexColumns& indexColumns = index->IndexColumns();
        if (index->IndexType() == HLV_INDEX_TEXT || indexColumns.Count() < AColumns.Count())
            continue;
        bool matches = true;
        for (int32_t j = 0; j < AColumns.Count() && matches; ++j) {
            THLVIndexColumn* indexColumn = indexColumns.GetIndexColumn(j);
            THLVColumn* column = AColumns.GetCursorColumn(j)->SourceColumn();
            // Columns are compared by ID, so a renamed cursor column still matches. For
            // HLV_TYPE_CHAR columns bit 20 of the index collation must also agree with
            // ACaseInsensitive; for other types case plays no part.
            matches = indexColumn->SourceColumn()->ID() == column->ID() &&
                      (column->DataType() != HLV_TYPE_CHAR ||
                       ((indexColumn->Collation() & (1 << 20)) != 0) == ACaseInsensitive);
        }
        if (matches)
            return index;
    }
    return nullptr;
}

} // namespace hlv
