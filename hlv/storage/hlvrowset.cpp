// The row file: row buffers, row values over them, the header with its counters and identity values, row locks
// and the verification of the rows.
#include "hlv/storage/hlvrowset.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "hlv/catalog/hlvtable.h"
#include "hlv/common/hlvdate.h"
#include "hlv/common/hlvenginemgr.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvsessionmgr.h"
#include "hlv/common/hlvstring.h"
#include "hlv/sql/hlvtypes.h"
#include "hlv/storage/hlvtablemgr.h"

namespace hlv {

// ---- Row slab -------------------------------------------------------------------------------------------------------

void THLVRowSlab::StartChunk(std::size_t ASlotSize)
{
    // The chunk filled so far is closed first, so a slab fills one chunk at a time.
    Detach();
    FSlotSize = ASlotSize;
    // About 16 KiB a chunk: few allocations, and little memory held by a chunk that keeps a single row.
    const std::size_t count = std::clamp<std::size_t>(16384 / ASlotSize, 8, 64);
    // The chunk header and its slots are one allocation, freed together. A slot size of 256 gives
    // 64 slots, 1000 gives 16, and 4096 gives 4, which the clamp raises to 8. ASlotSize must not
    // be zero.
    void* memory = ::operator new(sizeof(TChunk) + count * ASlotSize);
    FChunk = new (memory) TChunk();
    FNext = static_cast<uint8_t*>(memory) + sizeof(TChunk);
    FEnd = FNext + count * ASlotSize;
}

// Gives memory outside any chunk. The null pointer stored ahead of the returned address is what
// tells Release to free the slot by itself.
void* THLVRowSlab::AllocatePlain(std::size_t ASize)
{
    auto* slot = static_cast<uint8_t*>(::operator new(ASize + SlotHeaderSize));
    *reinterpret_cast<TChunk**>(slot) = nullptr;
    return slot + SlotHeaderSize;
}

// Steps back from the memory to the slot header, which names the owning chunk. A slot in a chunk
// is only counted off; the chunk's memory goes back when the last live slot is released and the
// slab no longer fills it. Null is ignored.
void THLVRowSlab::Release(void* AMemory)
{
    if (AMemory == nullptr)
        return;
    uint8_t* slot = static_cast<uint8_t*>(AMemory) - SlotHeaderSize;
    TChunk* chunk = *reinterpret_cast<TChunk**>(slot);
    if (chunk == nullptr)
        ::operator delete(slot);
    else if (--chunk->Live == 0 && !chunk->Filling)
        ::operator delete(chunk);
}

// Ends the filling of the current chunk. If no slot is live, no later Release would free the
// chunk, so it is freed here; otherwise the last Release does it, which is why Filling is cleared
// first.
void THLVRowSlab::Detach()
{
    if (FChunk == nullptr)
        return;
    FChunk->Filling = false;
    if (FChunk->Live == 0)
        ::operator delete(FChunk);
    FChunk = nullptr;
    FNext = FEnd = nullptr;
}

// ---- Row buffer -----------------------------------------------------------------------------------------------------

THLVRowsetRow::THLVRowsetRow(THLVRowsetManager* AOwner) : THLVTableFileBuffer(AOwner) {}

// The row's bytes lie directly behind the object, so the allocation must have ASize bytes beyond
// sizeof(THLVRowsetRow). Create arranges this; a plain stack object or member would not have them.
THLVRowsetRow::THLVRowsetRow(THLVRowsetManager* AOwner, int32_t ASize)
    : THLVTableFileBuffer(AOwner, reinterpret_cast<uint8_t*>(this) + sizeof(THLVRowsetRow), ASize)
{
    std::memset(reinterpret_cast<uint8_t*>(this) + sizeof(THLVRowsetRow), 0, static_cast<size_t>(ASize));
}

// TTrailingBytes carries the number of extra bytes and the slab to the allocation. A negative
// buffer size counts as 0, and the same size goes to the constructor, so the bytes it clears are
// the ones allocated.
std::unique_ptr<THLVRowsetRow> THLVRowsetRow::Create(THLVRowsetManager* AOwner, THLVRowSlab* ASlab)
{
    const int32_t size = std::max(AOwner->BufferStreamSize(), 0);
    return std::unique_ptr<THLVRowsetRow>(new (TTrailingBytes{static_cast<std::size_t>(size), ASlab})
                                              THLVRowsetRow(AOwner, size));
}

// Writes the ID straight into the row's bytes, without row values. The status and counters end at
// byte 16, so byte 17 is the flag of the first value and bytes 18 to 21 are the ID, hence the
// minimum of 22. A smaller buffer is left unchanged.
void THLVRowsetRow::SetRowID(int32_t AValue)
{
    if (BufferStream().Size() < 22)
        return;
    BufferStream().Memory()[17] = 1;
    std::memcpy(BufferStream().Memory() + 18, &AValue, 4);
    SetModified(true);
}

// Like the two counter setters below, this marks the row modified only for a different value, so
// setting the same value again causes no write.
void THLVRowsetRow::SetStatus(uint8_t AValue)
{
    if (AValue != FStatus) {
        FStatus = AValue;
        SetModified(true);
    }
}

void THLVRowsetRow::SetUpdateCounter(int32_t AValue)
{
    if (AValue != FUpdateCounter) {
        FUpdateCounter = AValue;
        SetModified(true);
    }
}

void THLVRowsetRow::SetInternalCounter(int32_t AValue)
{
    if (AValue != FInternalCounter) {
        FInternalCounter = AValue;
        SetModified(true);
    }
}

void THLVRowsetRow::IncVersion()
{
    WrapIncrement(FVersion, 1);
    SetModified(true);
}

// A buffer that is not a row has no status or counters to give, so only the base part is copied
// and this row keeps its own.
void THLVRowsetRow::Assign(THLVTableFileBuffer& AFromBuffer)
{
    if (auto* from = dynamic_cast<THLVRowsetRow*>(&AFromBuffer); from != nullptr)
        AssignRow(*from);
    else
        THLVTableFileBuffer::Assign(AFromBuffer);
}

// The status and counters are also held as fields outside the byte buffer, so copying the base
// part alone would leave them stale.
void THLVRowsetRow::AssignRow(THLVRowsetRow& AFromRow)
{
    THLVTableFileBuffer::Assign(AFromRow);
    FStatus = AFromRow.FStatus;
    FVersion = AFromRow.FVersion;
    FUpdateCounter = AFromRow.FUpdateCounter;
    FInternalCounter = AFromRow.FInternalCounter;
}

// The fields are read at their fixed places: status at byte 4, version at 5, update counter at 9,
// internal counter at 13. ABytes must therefore hold at least 17 bytes.
void THLVRowsetRow::TakeRowBytes(int32_t ANumber, const uint8_t* ABytes, int32_t ASize)
{
    TakeBytes(ANumber, ABytes, ASize);
    FStatus = ABytes[4];
    std::memcpy(&FVersion, ABytes + 5, 4);
    std::memcpy(&FUpdateCounter, ABytes + 9, 4);
    std::memcpy(&FInternalCounter, ABytes + 13, 4);
}

// The counters take part, so two rows with equal column values but different versions are not
// equal. A buffer of another type is never equal.
bool THLVRowsetRow::Compare(THLVTableFileBuffer& ABufferToCompare)
{
    auto* other = dynamic_cast<THLVRowsetRow*>(&ABufferToCompare);
    return other != nullptr && THLVTableFileBuffer::Compare(ABufferToCompare) && FStatus == other->FStatus &&
           FVersion == other->FVersion && FUpdateCounter == other->FUpdateCounter &&
           FInternalCounter == other->FInternalCounter;
}

void THLVRowsetRow::Save(THLVMemoryStream& AStream)
{
    // Every row buffer has room for the fields: they go straight into its bytes (a commit saves every row it wrote).
    const int64_t at = AStream.Position();
    // The direct path needs room for the whole header at the position. Otherwise the fields are
    // written one by one, and their order there must match the byte layout TakeRowBytes and Load
    // rely on.
    if (AStream.Size() - at >= HeaderSize()) {
        StoreFields(AStream.Memory() + at);
        AStream.SetPosition(at + HeaderSize());
        SetModified(false);
        return;
    }
    THLVTableFileBuffer::Save(AStream);
    AStream.WriteByte(FStatus);
    AStream.WriteInteger(FVersion);
    AStream.WriteInteger(FUpdateCounter);
    AStream.WriteInteger(FInternalCounter);
}

// ATarget must have room for ASize bytes.
void THLVRowsetRow::Write(uint8_t* ATarget, int32_t ASize)
{
    THLVMemoryStream& stream = BufferStream();
    const int32_t size = static_cast<int32_t>(stream.Size());
    // A row too short for its fields, or longer than the target, goes through the base instead.
    if (size < HeaderSize() || size > ASize) {
        THLVTableFileBuffer::Write(ATarget, ASize);
        return;
    }
    // The fields go into the row's own bytes (which stay what the file holds), then the bytes into the target.
    StoreFields(stream.Memory());
    stream.SetPosition(HeaderSize());
    std::memcpy(ATarget, stream.Memory(), static_cast<size_t>(size));
    // The rest of the target is cleared so that no old bytes of it are passed on: a row of 100
    // bytes in a target of 128 is followed by 28 zeros.
    if (size < ASize)
        std::memset(ATarget + size, 0, static_cast<size_t>(ASize - size));
    // Both flags are cleared only after the bytes have been copied.
    SetModified(false);
    SetWriteFlag(false);
}

void THLVRowsetRow::Load(THLVMemoryStream& AStream)
{
    // The base must go first: it moves the position to the status byte, from which the offsets
    // below count. The 13 bytes are one for the status and four for each of three counters.
    THLVTableFileBuffer::Load(AStream);
    // Every row buffer holds the fields: they are taken from its bytes at once (a scan loads each row it reads).
    if (AStream.Size() - AStream.Position() >= 13) {
        const uint8_t* fields = AStream.Memory() + AStream.Position();
        FStatus = fields[0];
        std::memcpy(&FVersion, fields + 1, 4);
        std::memcpy(&FUpdateCounter, fields + 5, 4);
        std::memcpy(&FInternalCounter, fields + 9, 4);
        AStream.SetPosition(AStream.Position() + 13);
        return;
    }
    FStatus = AStream.ReadByte();
    FVersion = AStream.ReadInteger();
    FUpdateCounter = AStream.ReadInteger();
    FInternalCounter = AStream.ReadInteger();
}

// The new status depends on the old one, so a row taken from the deleted ones becomes reused and
// any other becomes in use. A caller must not clear the status beforehand.
void THLVRowsetRow::Initialize()
{
    THLVTableFileBuffer::Initialize();
    FVersion = 0;
    FUpdateCounter = 0;
    FInternalCounter = 0;
    FStatus = FStatus == HLV_ROW_DELETED ? HLV_ROW_REUSED : HLV_ROW_IN_USE;
}

// ---- Row values -----------------------------------------------------------------------------------------------------

THLVRowsetRowValues::THLVRowsetRowValues(THLVRowsetManager* AOwner, bool ACreateComputed)
    : THLVRowValues(AOwner->CharacterSet(), &AOwner->Table()->Columns(), ACreateComputed), FRowsetManager(AOwner)
{
}

// The row is referred to, not owned. Whoever attaches a row passes nullptr before giving the row
// back, as VerifyBuffers does before PutRow.
void THLVRowsetRowValues::SetRow(THLVRowsetRow* AValue)
{
    FRow = AValue;
    SetBufferStream(AValue != nullptr ? &AValue->BufferStream() : nullptr);
}

// The blob is read under the version of the attached row, or version 0 when none is attached.
void THLVRowsetRowValues::LoadBlob(int32_t ABlockNumber, THLVMemoryStream& AStream, bool ACompressed)
{
    FRowsetManager->TableManager()->ReadBlobStream(FRow != nullptr ? FRow->Version() : 0, ABlockNumber, AStream,
                                                   ACompressed);
}

// The block number and the stored size come back through their references.
void THLVRowsetRowValues::SaveBlob(int32_t ARowVersion, int32_t& ABlockNumber, THLVMemoryStream& AStream,
                                   int32_t ACompression, int32_t& AStoredSize)
{
    FRowsetManager->TableManager()->WriteBlobStream(ARowVersion, ABlockNumber, AStream, ACompression, AStoredSize);
}

void THLVRowsetRowValues::EvaluateComputedColumn(THLVExprToken* AToken, THLVValue& AValue)
{
    FRowsetManager->TableManager()->EvaluateColumnExpression(*this, AToken, &AValue);
}

// ---- Row file -------------------------------------------------------------------------------------------------------

THLVRowsetManager::THLVRowsetManager(THLVTableManager* AOwner) : THLVTableFileManager(AOwner) {}

THLVRowsetManager::~THLVRowsetManager() = default;

int32_t THLVRowsetManager::ColumnCount() { return Table()->Columns().Count(); }

void THLVRowsetManager::RaiseExhausted(const String& ADetail)
{
    RaiseError(HLV_ERROR_FULL, HLV_MSG_FULL, {Table()->GetTypeName(), Table()->GetName(), ADetail});
}

namespace {

// The manager is marked modified only when the value differs, so an unchanged counter does not by
// itself cause the header to be saved.
template <typename T>
void StoreChanged(THLVTableFileManager& AManager, T& AField, T AValue)
{
    if (AField != AValue) {
        AField = AValue;
        AManager.SetModified(true);
    }
}

} // namespace

void THLVRowsetManager::SetRowCount(int32_t AValue) { StoreChanged(*this, FRowCount, AValue); }
// The count stops at 0, so an extra decrement cannot make it negative.
void THLVRowsetManager::DecRowCount() { SetRowCount(std::max(FRowCount - 1, 0)); }
void THLVRowsetManager::SetStatus(uint8_t AValue) { StoreChanged(*this, FStatus, AValue); }

// A position outside the list gives 0 here, whereas GetLastValue treats it as corruption.
int32_t THLVRowsetManager::LastValue(int32_t AIndex) const
{
    return AIndex >= 0 && AIndex < static_cast<int32_t>(FLastValues.size()) ? FLastValues[static_cast<size_t>(AIndex)]
                                                                             : 0;
}

// Despite its name this hands out a new ID: with 41 stored it stores and returns 42.
int32_t THLVRowsetManager::GetLastRowID()
{
    // A row ID is the row's identity in every index: handing one out twice would merge two rows.
    if (FLastRowID == INT32_MAX)
        RaiseExhausted(u"Every row ID has been used");
    return ++FLastRowID;
}

// Advances the counter and returns the result. Unlike a row ID, a version goes through
// WrapIncrement and has no exhaustion check.
int32_t THLVRowsetManager::GetLastVersion() { return WrapIncrement(FLastVersion, 1); }

int32_t THLVRowsetManager::GetLastValue(int32_t AIndex)
{
    if (AIndex < 0 || AIndex >= static_cast<int32_t>(FLastValues.size()))
        RaiseCorrupt(FormatText(u"Invalid identity column position (%s)", {IntegerToStr(AIndex)}));
    THLVColumn* column = Table()->Columns().GetColumn(AIndex);
    // The sum is made in 64 bits so that leaving the 32-bit range can be seen: 2147483640 plus an
    // increment of 10 is 2147483650, which raises the error and leaves the stored value as it was.
    // The lower bound does the same for negative increments.
    const int64_t next =
        static_cast<int64_t>(FLastValues[static_cast<size_t>(AIndex)]) + column->IncrementValue();
    if (next > INT32_MAX || next < INT32_MIN)
        RaiseExhausted(FormatText(u"Every identity value of the column %s has been used", {column->GetName()}));
    FLastValues[static_cast<size_t>(AIndex)] = static_cast<int32_t>(next);
    return static_cast<int32_t>(next);
}

// A position outside the list is ignored.
void THLVRowsetManager::SetLastValue(int32_t AIndex, int32_t AValue)
{
    if (AIndex >= 0 && AIndex < static_cast<int32_t>(FLastValues.size()))
        StoreChanged(*this, FLastValues[static_cast<size_t>(AIndex)], AValue);
}

// Lets the identity counters follow values given explicitly in a row. With 10 stored, a value of
// 25 moves the counter to 25 and a value of 7 leaves it at 10; a null value changes nothing.
void THLVRowsetManager::UpdateLastValues(THLVRowValues& ARowValues)
{
    THLVColumns& columns = TableManager()->Table()->Columns();
    if (!columns.GetHasIdentityColumns())
        return;
    THLVSelectedColumns& identities = columns.GetIdentityColumns();
    for (int32_t i = 0; i < identities.Count(); ++i) {
        const int32_t position = identities.GetColumn(i)->Position();
        // A position missing from either the row values or the counters is passed over.
        if (position < 0 || position >= ARowValues.Count() || position >= static_cast<int32_t>(FLastValues.size()))
            continue;
        THLVValue& value = *ARowValues.Items(position);
        if (!value.Null())
            SetLastValue(position, std::max(FLastValues[static_cast<size_t>(position)], value.AsInteger()));
    }
}

// The caller owns this row; it is not entered in the cache here.
std::unique_ptr<THLVRowsetRow> THLVRowsetManager::CreateNewRow()
{
    auto row = std::make_unique<THLVRowsetRow>(this);
    row->Initialize();
    return row;
}

THLVRowsetRow* THLVRowsetManager::GetRow(int32_t ARowNumber, bool AReadAhead, int32_t ADirection,
                                         int32_t AReadAheadRows, bool& AFoundChanges)
{
    // GetBuffer takes the number of read-ahead rows before the direction, the reverse of the order
    // here.
    return static_cast<THLVRowsetRow*>(GetBuffer(ARowNumber, AReadAhead, AFoundChanges, AReadAheadRows, ADirection));
}

THLVRowsetRow* THLVRowsetManager::GetRow(int32_t ARowNumber, bool AReadAhead, int32_t ADirection,
                                         int32_t AReadAheadRows)
{
    bool foundChanges = false;
    THLVRowsetRow* row = GetRow(ARowNumber, AReadAhead, ADirection, AReadAheadRows, foundChanges);
    // A miss together with found changes may come from an outdated view of the file, so the row is
    // asked for once more. A second miss, or a miss without changes, is reported as corruption, so
    // callers use the result without testing for null.
    if (row == nullptr && foundChanges)
        row = GetRow(ARowNumber, AReadAhead, ADirection, AReadAheadRows, foundChanges);
    if (row == nullptr)
        RaiseCorrupt(FormatText(u"Cannot find %s during retrieval from cache", {BufferName()}));
    return row;
}

// Under shared access the lock is a single byte at MaximumLockedFileSize plus the row number, so
// row 5 locks the byte 5 past that size. CheckRowFileSize keeps the data below it, so row locks
// never cover row bytes. Under exclusive access the file stream handles the lock by row number.
// Row numbers start at 1, so 0 and below give false.
bool THLVRowsetManager::LockRow(int32_t ARowNumber)
{
    if (ARowNumber <= 0 || FileStream() == nullptr)
        return false;
    if (FileManager()->ExclusiveFileAccess())
        return FileStream()->ExclusiveLockRow(ARowNumber);
    return FileStream()->LockRegion(FileManager()->MaximumLockedFileSize() + ARowNumber, 1);
}

bool THLVRowsetManager::UnlockRow(int32_t ARowNumber)
{
    if (ARowNumber <= 0 || FileStream() == nullptr)
        return false;
    if (FileManager()->ExclusiveFileAccess())
        return FileStream()->ExclusiveUnlockRow(ARowNumber);
    return FileStream()->UnlockRegion(FileManager()->MaximumLockedFileSize() + ARowNumber, 1);
}

// Locks neighbouring rows with one call: rows 3 to 7 are one region of 5 bytes. False is also the
// answer under exclusive access, so it does not always mean that another holder has a row.
bool THLVRowsetManager::LockRowSpan(int32_t AFirst, int32_t ALast)
{
    if (AFirst <= 0 || ALast < AFirst || FileStream() == nullptr || FileManager()->ExclusiveFileAccess())
        return false;
    return FileStream()->LockRegion(FileManager()->MaximumLockedFileSize() + AFirst,
                                    static_cast<int64_t>(ALast) - AFirst + 1);
}

// Uses the same offset and length formula as LockRowSpan; the two must change together.
bool THLVRowsetManager::UnlockRowSpan(int32_t AFirst, int32_t ALast)
{
    if (AFirst <= 0 || ALast < AFirst || FileStream() == nullptr || FileManager()->ExclusiveFileAccess())
        return false;
    return FileStream()->UnlockRegionSpan(FileManager()->MaximumLockedFileSize() + AFirst,
                                          static_cast<int64_t>(ALast) - AFirst + 1);
}

// The last version is carried across the emptying, so rows added afterwards do not start again at
// versions the earlier rows had.
void THLVRowsetManager::Empty()
{
    const int32_t lastVersion = FLastVersion;
    THLVTableFileManager::Empty();
    FLastVersion = lastVersion;
}

// A deleted row is a free buffer. The cast is unchecked, so ABuffer must be a row.
bool THLVRowsetManager::CheckFreeBuffer(THLVTableFileBuffer& ABuffer)
{
    return static_cast<THLVRowsetRow&>(ABuffer).Status() == HLV_ROW_DELETED;
}

String THLVRowsetManager::GetDefaultFileExtension() { return SessionManager()->EngineSettings().RowExtension(); }

namespace {

int32_t RowFileHeaderSize(const THLVBaseTable& ATable) { return ATable.SystemObject() ? 1024 : 16384; }

// CheckFileSize of the manager's table (asked for every appended row: the table is looked up once by the caller).
void CheckRowFileSize(THLVRowsetManager& AManager, THLVBaseTable& ATable)
{
    // Works out where the file would end with the next row included: a header of 16384 and 1000
    // rows of 200 bytes end at 216384. The product is made in 64 bits. The limit is also where the
    // row lock bytes start, so data may not grow past it.
    if (RowFileHeaderSize(ATable) + static_cast<int64_t>(AManager.NextNumber()) * ATable.RowsetRowSize() >
        AManager.FileManager()->MaximumLockedFileSize())
        RaiseError(HLV_ERROR_FULL, HLV_MSG_FULL, {ATable.GetTypeName(), ATable.GetName(), AManager.FullFileName()});
}

} // namespace

void THLVRowsetManager::CheckFileSize() { CheckRowFileSize(*this, *Table()); }

int32_t THLVRowsetManager::AvailableHeaderSize() { return RowFileHeaderSize(*Table()); }

// The 21 bytes are the fixed fields SaveHeader adds: three Integers, the status byte and the
// 8-byte time stamp. Each column adds 4 for its last value. With 3 columns the sum is 87, rounded
// up to 88. A field added to SaveHeader must be counted here too.
int32_t THLVRowsetManager::ActualHeaderSize() { return RoundUpToMultiple(54 + 21 + 4 * ColumnCount(), 8); }

int32_t THLVRowsetManager::BufferSize() { return Table()->RowsetRowSize(); }

int32_t THLVRowsetManager::GetMaxBufferCount()
{
    // The engine may give every table a larger cache than its catalog stores (MinimumTableBufferSize).
    const int32_t bytes =
        std::max(Table()->MaxRowBufferSize(), SessionManager()->EngineSettings().MinimumTableBufferSize());
    // At least 64 rows are cached however large they are: 65536 bytes hold 327 rows of 200 bytes,
    // but 16 rows of 4096 bytes become 64. The inner maximum avoids a division by zero.
    return std::max(bytes / std::max(BufferSize(), 1), 64);
}

int32_t THLVRowsetManager::GetBoundBufferCount()
{
    // Rows read again and again that the table's own cache cannot hold are read from the file each time: the cache
    // grows under the process's budget for them, as far as they are read again (see GrowsOnRereadsOnly).
    return THLVCacheBudget::FileBoundCount(BufferSize());
}

std::unique_ptr<THLVTableFileBuffer> THLVRowsetManager::CreateBuffer() { return THLVRowsetRow::Create(this); }

std::unique_ptr<THLVTableFileBuffer> THLVRowsetManager::CreateAppendedBuffer()
{
    // (A row just made holds what Initialize gives.)
    return THLVRowsetRow::Create(this, &FAppendSlab);
}

THLVRowsetRow* THLVRowsetManager::AppendRow()
{
    // CheckFileSize and CreateAppendedBuffer with the table looked up once: a transaction that appends rows passes
    // here once a row. (A row just made holds what Initialize gives.)
    THLVBaseTable& table = *TableManager()->Table();
    // The size is checked before the row is made, so a full file leaves the cache without a new
    // row.
    CheckRowFileSize(*this, table);
    THLVRowsetRow* row = THLVRowsetRow::CreateInSlab(this, FAppendSlab, std::max(table.RowsetRowSize(), 0));
    // From here on the cache holds the row, and the returned pointer refers to that cached row.
    CacheAppended(row);
    return row;
}

void THLVRowsetManager::InitializeHeader()
{
    THLVTableFileManager::InitializeHeader();
    FRowCount = 0;
    FLastRowID = 0;
    FLastVersion = 0;
    FStatus = 0;
    FUpdated = GetCurrentTimeStamp(false);
    THLVColumns& columns = Table()->Columns();
    // There is one entry for every column, identity or not, so that a column's position is its
    // index. Since GetLastValue adds the increment before returning, a seed of 0 with an increment
    // of 1 gives 1 first.
    FLastValues.assign(static_cast<size_t>(columns.Count()), 0);
    for (int32_t i = 0; i < columns.Count(); ++i)
        FLastValues[static_cast<size_t>(i)] = columns.GetColumn(i)->SeedValue();
}

// Reads the fields in the order SaveHeader writes them, after the base has read its own part. The
// number of last values comes from the table's columns and is not stored, so the columns must
// match the file.
void THLVRowsetManager::LoadHeader()
{
    THLVTableFileManager::LoadHeader();
    THLVMemoryStream& stream = HeaderStream();
    FRowCount = stream.ReadInteger();
    FLastRowID = stream.ReadInteger();
    FLastVersion = stream.ReadInteger();
    FStatus = stream.ReadByte();
    FUpdated = stream.ReadLargeInt();
    FLastValues.assign(static_cast<size_t>(ColumnCount()), 0);
    for (int32_t& value : FLastValues)
        value = stream.ReadInteger();
}

void THLVRowsetManager::CheckHeaderCounts()
{
    THLVTableFileManager::CheckHeaderCounts();
    // Deleted rows keep their numbers, so the row count may be below the last number but never
    // above it.
    if (FRowCount < 0 || FRowCount > LastNumber() || FLastRowID < 0 || FLastVersion < 0)
        RaiseHeaderError(u"The row counts of the header are invalid");
}

void THLVRowsetManager::SaveHeader(bool AIncrementUpdateCounter)
{
    THLVTableFileManager::SaveHeader(AIncrementUpdateCounter);
    // The time stamp is renewed at each save, before it is written, so the field and the header
    // agree.
    FUpdated = GetCurrentTimeStamp(false);
    THLVMemoryStream& stream = HeaderStream();
    stream.WriteInteger(FRowCount);
    stream.WriteInteger(FLastRowID);
    stream.WriteInteger(FLastVersion);
    stream.WriteByte(FStatus);
    stream.WriteLargeInt(FUpdated);
    for (int32_t value : FLastValues)
        stream.WriteInteger(value);
}

// Carries the counters over from another row file, whose columns may be placed differently. The
// row count is not taken here. A source that is not a row file gives only the base part.
void THLVRowsetManager::AssignHeader(THLVTableFileManager& AFromManager)
{
    auto* from = dynamic_cast<THLVRowsetManager*>(&AFromManager);
    if (from != nullptr) {
        FLastRowID = from->FLastRowID;
        FLastVersion = from->FLastVersion;
        FStatus = from->FStatus;
        THLVColumns& columns = Table()->Columns();
        THLVColumns& oldColumns = from->Table()->Columns();
        for (int32_t i = 0; i < columns.Count() && i < static_cast<int32_t>(FLastValues.size()); ++i) {
            THLVColumn* column = columns.GetColumn(i);
            const int32_t old = column->OldPosition();
            // A column without a place in the old table keeps the value it already has, such as
            // its seed.
            if (old < 0 || old >= oldColumns.Count() || old >= static_cast<int32_t>(from->FLastValues.size()))
                continue;
            // The value moves with its column: one now at position 4 and formerly at 2 takes entry
            // 2. It must be an identity column in both tables, and a requested restart keeps the
            // new value.
            if (column->Identity() && oldColumns.GetColumn(old)->Identity() && !column->AlterRestartIdentity())
                FLastValues[static_cast<size_t>(i)] = from->FLastValues[static_cast<size_t>(old)];
        }
    }
    THLVTableFileManager::AssignHeader(AFromManager);
}

// ---- Verification ---------------------------------------------------------------------------------------------------

bool THLVRowsetManager::VerifyBuffers(bool& AFoundErrors, bool ARepairErrors)
{
    // Damage is reported through AFoundErrors, not the result: false means only that the progress
    // check stopped the work. The header counters come last because they are compared with totals
    // gathered from all the rows.
    AFoundErrors = false;
    THLVSessionManager* session = SessionManager();
    session->VerifyStatusMessage(0, Table(), u"Verifying rows (structure-only)");
    const String name = BufferName();
    const auto finding = [&](const String& AMessage) {
        LogVerifyError(AMessage, nullptr, ARepairErrors);
        AFoundErrors = true;
    };
    const int32_t last = LastNumber();
    // Indexed by row number, so entry 0 stays unused.
    std::vector<bool> visited(static_cast<size_t>(last) + 1, false);

    // 1. The chain of deleted rows.
    bool chainDamaged = false;
    int32_t number = FreeChainHead();
    session->CheckProgressInterval(0);
    while (number > 0 && number <= last) {
        // Marked before the next pointer is tested, so a row pointing at itself is caught too. In
        // a chain 3, 7, 3 the loop is found at row 7. Without the marks the walk would not end.
        visited[static_cast<size_t>(number)] = true;
        THLVRowsetRow* row = GetRow(number, false, 0, 1);
        // Both 0 and the number just past the last row are accepted as the end of the chain.
        const int32_t next = row->NextNumber();
        bool stop = false;
        if (row->Status() != HLV_ROW_DELETED) {
            finding(FormatText(u"Invalid next free %s pointer (%s)", {name, IntegerToStr(number)}));
            stop = true;
        } else if (next < 0 || next > last + 1) {
            finding(FormatText(u"Invalid next free %s pointer (%s)", {name, IntegerToStr(next)}));
            stop = true;
        } else if (next > 0 && next <= last && visited[static_cast<size_t>(next)]) {
            finding(FormatText(u"Recursive next %s pointer (%s)", {name, IntegerToStr(next)}));
            stop = true;
        }
        if (stop) {
            chainDamaged = true;
            // The chain is dropped whole instead of being mended at this point. The second pass
            // then links every deleted row again, so rows behind the break are not lost.
            if (ARepairErrors) {
                row->SetNextNumber(0);
                SetNextFreeNumber(0);
            }
            // The row is given back on this path too, as the break skips the PutRow below.
            PutRow(row);
            break;
        }
        PutRow(row);
        number = next;
    }

    // 2. Every row.
    THLVRowsetRowValues values(this, false);
    THLVColumns& columns = Table()->Columns();
    // INT32_MIN marks a column for which no value has been seen.
    std::vector<int32_t> identityMaximum(static_cast<size_t>(columns.Count()), INT32_MIN);
    THLVSparseBitmap rowIDs(true, false, 0);
    rowIDs.SetBitCount(INT32_MAX);
    int32_t count = 0;
    int32_t maxRowID = 0;
    int32_t maxVersion = 0;
    for (int32_t i = 1; i <= last; ++i) {
        THLVRowsetRow* row = GetRow(i, true, 1, GetMaxReadAheadBufferCount());
        if (row->Status() != HLV_ROW_DELETED) {
            // Only deleted rows belong to the chain, so the next pointer of a live row must be 0.
            if (row->NextNumber() != 0) {
                finding(FormatText(u"Invalid next %s pointer (%s)", {name, IntegerToStr(row->NextNumber())}));
                if (ARepairErrors)
                    row->SetNextNumber(0);
            }
            if (row->Version() < 0) {
                // The replacement is a fresh version, which also moves the header's last version
                // forward.
                finding(FormatText(u"Invalid %s %s version (%s)", {name, IntegerToStr(i), IntegerToStr(row->Version())}));
                if (ARepairErrors)
                    row->SetVersion(GetLastVersion());
            }
            if (row->UpdateCounter() < 0) {
                finding(FormatText(u"Invalid %s %s update counter (%s)",
                                   {name, IntegerToStr(i), IntegerToStr(row->UpdateCounter())}));
                if (ARepairErrors)
                    row->SetUpdateCounter(1);
            }
            const int32_t rowID = row->RowID();
            // The bitmap holds the IDs met so far. Of two rows with ID 12, the first keeps it and
            // the second is reported and, under repair, given a new one.
            if (rowID <= 0 || rowIDs.BitSet(rowID)) {
                finding(FormatText(u"Invalid %s %s ID (%s)", {name, IntegerToStr(i), IntegerToStr(rowID)}));
                if (ARepairErrors)
                    row->SetRowID(GetLastRowID());
            }
            // The ID is read again because a repair may have changed it. An ID left at zero or
            // below is not entered.
            if (row->RowID() > 0)
                rowIDs.SetBit(row->RowID());
            ++count;
            maxRowID = std::max(maxRowID, row->RowID());
            if (columns.GetHasIdentityColumns()) {
                // The values are attached only while the identity columns are read, and let go
                // before the row is given back.
                values.SetRow(row);
                THLVSelectedColumns& identities = columns.GetIdentityColumns();
                for (int32_t k = 0; k < identities.Count(); ++k) {
                    const int32_t position = identities.GetColumn(k)->Position();
                    THLVValue& value = *values.Items(position);
                    if (!value.Null())
                        identityMaximum[static_cast<size_t>(position)] =
                            std::max(identityMaximum[static_cast<size_t>(position)], value.AsInteger());
                }
                values.SetRow(nullptr);
            }
        } else if (ARepairErrors && chainDamaged)
            SetNextFreeRow(row);
        // Deleted rows count here as well, since their versions were handed out too.
        maxVersion = std::max(maxVersion, row->Version());
        PutRow(row);
        // The percentage is computed in 64 bits: row 30,000,000 times 100 does not fit in 32.
        // Stopping here leaves the header counters unchecked.
        if (!session->CheckProgressInterval(static_cast<int32_t>(static_cast<int64_t>(i) * 100 / last)))
            return false;
    }

    // 3. The header counters.
    if (FRowCount != count) {
        finding(FormatText(u"Invalid %s count (%s)", {name, IntegerToStr(FRowCount)}));
        if (ARepairErrors)
            SetRowCount(count);
    }
    // Only a value that is too low is an error. A higher one is normal, because the rows with the
    // highest IDs may have been deleted; the same holds for the last version. The row count above
    // must match exactly.
    if (FLastRowID < maxRowID) {
        finding(FormatText(u"Invalid last %s ID (%s)", {name, IntegerToStr(FLastRowID)}));
        if (ARepairErrors)
            SetLastRowID(maxRowID);
    }
    if (FLastVersion < maxVersion) {
        finding(FormatText(u"Invalid last %s version (%s)", {name, IntegerToStr(FLastVersion)}));
        if (ARepairErrors)
            SetLastVersion(maxVersion);
    }
    // Columns without any value keep INT32_MIN and are passed over. A stored 40 with a highest
    // value of 55 is reported and raised to 55 under repair, while a stored 60 stands.
    for (size_t p = 0; p < identityMaximum.size() && p < FLastValues.size(); ++p)
        if (identityMaximum[p] != INT32_MIN && FLastValues[p] < identityMaximum[p]) {
            finding(FormatText(u"Invalid last %s identity value (%s)", {name, IntegerToStr(FLastValues[p])}));
            if (ARepairErrors)
                SetLastValue(static_cast<int32_t>(p), identityMaximum[p]);
        }
    return true;
}

} // namespace hlv
