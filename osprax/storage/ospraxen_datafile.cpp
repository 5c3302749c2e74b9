// ISAM engine data file: the header and its counters, the field definitions (encrypted as one region in an
// encrypted table), the checks run when a table opens, the record buffers and the region locks of records, the table
// and semaphores.
#include "osprax/storage/ospraxen_datafile.h"

#include <algorithm>

#include "foundation/cvntime.h"
#include "osprax/storage/ospraxen_fields.h"
#include "osprax/storage/ospraxen_locales.h"

namespace osprax {

namespace {

// The two names answer for the pseudo fields set up in the constructor. The look-ups by name
// compare with them first, so a defined field of the same name cannot be reached through those
// look-ups.
constexpr const char* RecordIDName = "RecordID";
constexpr const char* RecordHashName = "RecordHash";

// For these types the declared Length is the field's own. CheckHeader demands a Length of 0 for
// every other type, and RepairHeader sets it to 0.
bool IsSizedType(uint8_t ADataType)
{
    return ADataType == fdtString || ADataType == fdtBytes || ADataType == fdtVarBytes;
}

// The largest declared length of a string, bytes or varbytes field.
uint16_t MaxFieldLength(const TOSPRAXFieldDefinition& ADefinition)
{
    // The limit hangs on SubType as well as DataType, so a changed SubType can make a Length
    // invalid that passed before: 300 is accepted in general but too long with fstWideChar.
    return ADefinition.SubType == fstWideChar ? 256 : 512;
}

int32_t RoundUpTo8(int32_t AValue)
{
    // Integer division drops the remainder, so 25 gives (25 + 7) / 8 * 8 = 32, and 32 stays 32.
    // Record lengths are built with it, which is why the checks on opening refuse a length that is
    // not a multiple of 8.
    return (AValue + 7) / 8 * 8;
}

} // namespace

// ---- TOSPRAXRecord ------------------------------------------------------------------------------------------------

TOSPRAXRecord::TOSPRAXRecord(TOSPRAXDataFile* AOwner, uint8_t* ARoom, size_t ARoomSize)
    : TOSPRAXBuffer(AOwner, ARoom, ARoomSize)
{
    // Every accessor reads the 25-byte record head, also before the file has a record length.
    if (FBuffer.size() < static_cast<size_t>(RecordHeaderSize))
        FBuffer.resize(RecordHeaderSize, 0);
}

void TOSPRAXRecord::Read(const uint8_t* AReadBuffer)
{
    // The use count and the dirty flag hold off a refresh for as long as they last, but ReadFlag
    // holds off one only: the skipped read clears it, and the next one takes the file's bytes
    // unless another reason still stands.
    if (FUseCount > 0 || FIsDirty || FReadFlag) {
        FReadFlag = false;
        return;
    }
    auto* file = static_cast<TOSPRAXDataFile*>(FBufferedFile);
    // The shorter of the two sizes bounds the copy, so a buffer made before the record length was
    // known is not overrun. Decryption then works in place on the copied bytes: the cache holds
    // plain records, and the accessors below need not know about encryption.
    const int32_t size = std::min(file->IOBlockSize(), static_cast<int32_t>(FBuffer.size()));
    std::memcpy(FBuffer.data(), AReadBuffer, static_cast<size_t>(size));
    if (file->GetEncrypted())
        file->Owner()->Decrypt(FBuffer.data(), size);
    FIsDirty = false;
}

void TOSPRAXRecord::Write(uint8_t* AWriteBuffer)
{
    auto* file = static_cast<TOSPRAXDataFile*>(FBufferedFile);
    // Encryption runs on the caller's copy, so the cached record stays readable. It covers
    // IOBlockSize() bytes whatever was copied, and AWriteBuffer must therefore have room for a
    // whole block.
    const int32_t size = std::min(file->BufferSize(), static_cast<int32_t>(FBuffer.size()));
    std::memcpy(AWriteBuffer, FBuffer.data(), static_cast<size_t>(size));
    if (file->GetEncrypted())
        file->Owner()->Encrypt(AWriteBuffer, file->IOBlockSize());
    // The flags say that the content was handed over for writing, not that it has reached the
    // disk; the write itself is up to the caller.
    FWriteFlag = false;
    FIsDirty = false;
}

// The status is byte 0 of the record head. Setting the dirty flag is what gets the record queued
// when PutBuffer releases it, so a change made straight through Buffer() needs SetIsDirty as well.
void TOSPRAXRecord::SetStatus(uint8_t AValue)
{
    FBuffer[0] = AValue;
    FIsDirty = true;
}

int32_t TOSPRAXRecord::GetNextFreeNumber() const
{
    // Bytes 1 to 4 count as a link of the free chain only while the status is rsDeleted; for
    // another status the answer is 0, whatever the bytes hold. SetNextFreeNumber does not look at
    // the status, so a link it stores is read back only once the record is marked deleted.
    return FBuffer[0] == rsDeleted ? GetLEInt32(FBuffer.data() + 1) : 0;
}

void TOSPRAXRecord::SetNextFreeNumber(int32_t AValue)
{
    PutLEInt32(FBuffer.data() + 1, AValue);
    FIsDirty = true;
}

void TOSPRAXRecord::SetID(int32_t AValue)
{
    // Offset 5 must agree with FRecordIDField.Offset, through which the same four bytes are
    // reached as a field.
    PutLEInt32(FBuffer.data() + 5, AValue);
    FIsDirty = true;
}

TMD5Digest TOSPRAXRecord::GetHash() const
{
    TMD5Digest digest;
    // The hash fills bytes 9 to 24, the last 16 of the 25-byte head, and the first field's data
    // area starts right behind it. FRecordHashField describes the same bytes.
    std::memcpy(digest.Bytes, FBuffer.data() + 9, sizeof(digest.Bytes));
    return digest;
}

void TOSPRAXRecord::SetHash(const TMD5Digest& AValue)
{
    std::memcpy(FBuffer.data() + 9, AValue.Bytes, sizeof(AValue.Bytes));
    FIsDirty = true;
}

// ---- TOSPRAXDataFile: life cycle ----------------------------------------------------------------------------------

TOSPRAXDataFile::TOSPRAXDataFile(TOSPRAXEngineManager* AEngineManager, TOSPRAXTableFileOwner* AOwner)
    : TOSPRAXBufferedFile(AEngineManager, AOwner), FOwner(AOwner)
{
    // The pseudo fields describe parts of the record head: the ID at 5 with 4 bytes, the hash at 9
    // with 16, ending at 25. They are members rather than entries of FFieldDefinitions, so
    // FieldCount does not include them, loops over the definitions do not meet them, and
    // FreeFieldDefinitions leaves them alone.
    FRecordIDField.FieldNum = RecordIDFieldNum;
    FRecordIDField.FieldName = RecordIDName;
    FRecordIDField.DataType = fdtInteger;
    FRecordIDField.DataSize = 4;
    FRecordIDField.Offset = 5;
    FRecordHashField.FieldNum = RecordHashFieldNum;
    FRecordHashField.FieldName = RecordHashName;
    FRecordHashField.DataType = fdtBytes;
    FRecordHashField.SubType = 100;
    FRecordHashField.Length = 16;
    FRecordHashField.DataSize = 16;
    FRecordHashField.Offset = 9;
}

TOSPRAXDataFile::~TOSPRAXDataFile()
{
    // An exception leaving a destructor would end the process, so a failing close is swallowed
    // here. A caller that has to learn of the failure calls CloseFile itself. Cached changes not
    // flushed by then are lost.
    try {
        TOSPRAXDataFile::CloseFile();
    } catch (...) {
    }
}

std::string TOSPRAXDataFile::GetProperFileName() const
{
    return FOwner->TableName();
}

void TOSPRAXDataFile::RaiseFileError(uint16_t AErrorCode, const std::string& AFieldName)
{
    RaiseTableFileError(*this, AErrorCode, {.FieldName = AFieldName});
}

void TOSPRAXDataFile::OpenFile()
{
    // The order matters: the header is read and its signature checked before its values are used,
    // the definitions follow because their number comes from the header, and InitializeBuffers is
    // last because the cache limit depends on the record length. The header and definitions of an
    // earlier opening are dropped first.
    TOSPRAXBufferedFile::OpenFile();
    FHeader = TOSPRAXDataHeader{};
    FreeFieldDefinitions();
    ReadHeader();
    CheckVersionAndSignature();
    // This check also holds while repairing, because the field count sets the size of the
    // allocation and of the read for the definitions. The other limits are left to RepairHeader in
    // that case.
    if (FHeader.FieldCount > MaxFieldCount)
        RaiseFileError(OSPRAX_HEADERCORRUPT);
    if (!FRepairing) {
        // Nothing below reads at an offset or allocates by a size of the header before it passed these checks.
        if (FHeader.RecordLength < RoundUpTo8(RecordHeaderSize) || FHeader.RecordLength > MaxRecordLength ||
            FHeader.RecordLength % 8 != 0 || FHeader.BlobFieldCount > std::min<int>(FHeader.FieldCount, MaxBlobFieldCount) ||
            FHeader.NextEndingRecord < 1 || FHeader.NextFreeRecord < 0 ||
            FHeader.NextFreeRecord >= FHeader.NextEndingRecord || FHeader.IndexPageSize < MinIndexPageSize ||
            FHeader.IndexPageSize > MaxIndexPageSize || FHeader.IndexPageSize % 8 != 0 ||
            (FHeader.BlobFieldCount > 0 &&
             (FHeader.BlobBlockSize < MinBlobBlockSize || FHeader.BlobBlockSize > MaxBlobBlockSize ||
              FHeader.BlobBlockSize % 8 != 0)))
            RaiseFileError(OSPRAX_HEADERCORRUPT);
        // The records the header counts must fit in the file, but the file may be longer; only
        // CheckHeader demands an exact match. With a record length of 64 and 640 bytes behind the
        // header, NextEndingRecord may be at most 11. The division is possible because the check
        // above has already refused a length under 32.
        const int64_t size = GetSize();
        if (size < HeaderSize() || int64_t(FHeader.NextEndingRecord - 1) > (size - HeaderSize()) / FHeader.RecordLength)
            RaiseFileError(OSPRAX_HEADERCORRUPT);
    }
    // The digest goes to the owner before the definitions are read, since ReadFieldDefinitions
    // decrypts them through that same owner.
    if (FHeader.Encrypted)
        FOwner->VerifyDigest(FHeader.Digest);
    FFieldDefinitions.resize(FHeader.FieldCount);
    for (auto& definition : FFieldDefinitions)
        definition = std::make_unique<TOSPRAXFieldDefinition>();
    ReadFieldDefinitions();
    // A repair has to get past a damaged layout to reach RepairHeader, so the layout is checked in
    // a normal opening only.
    if (!FRepairing)
        CheckLayout();
    InitializeBuffers();
}

void TOSPRAXDataFile::CheckVersionAndSignature()
{
    CheckTableFileSignature(*this, FHeader.VersionNum, FHeader.FileSignature);
}

void TOSPRAXDataFile::CheckLayout()
{
    // The walk rebuilds the layout from the types and lengths and compares it with what is stored.
    // Each field takes DataSize + 1 bytes: a first field with DataSize 4 starts at 25, the next
    // one must start at 30, and if there is none the record length must be 32.
    int32_t offset = RecordHeaderSize;
    int32_t blobFields = 0;
    for (uint16_t i = 1; i <= FHeader.FieldCount; ++i) {
        const TOSPRAXFieldDefinition& definition = *FFieldDefinitions[i - 1];
        // The length is bounded before CalculateFieldDataSize works with it. Types without a
        // declared length get only the wide limit here; CheckHeader is the stricter one and
        // demands 0.
        if (IsSizedType(definition.DataType) ? definition.Length > MaxFieldLength(definition)
                                             : definition.Length > MaxRecordLength)
            RaiseFileError(OSPRAX_HEADERCORRUPT, definition.FieldName);
        // The calculation changes the definition it is given, so it works on a copy and the stored
        // size remains there to be compared.
        TOSPRAXFieldDefinition computed = definition;
        CalculateFieldDataSize(computed);
        if (computed.DataSize != definition.DataSize || definition.Offset != offset)
            RaiseFileError(OSPRAX_HEADERCORRUPT, definition.FieldName);
        offset += definition.DataSize + 1;
        // Testing within the loop stops the walk at the first field that passes the limit, so an
        // accepted field lies inside the largest record with its extra byte included.
        if (offset > MaxRecordLength)
            RaiseFileError(OSPRAX_HEADERCORRUPT, definition.FieldName);
        if (definition.DataType == fdtBlob)
            ++blobFields;
    }
    if (RoundUpTo8(offset) != FHeader.RecordLength || blobFields != FHeader.BlobFieldCount)
        RaiseFileError(OSPRAX_HEADERCORRUPT);
}

void TOSPRAXDataFile::CloseFile()
{
    // Only the definitions and, through the base class, the cached buffers are freed. FHeader
    // keeps its last values until OpenFile or CreateFile resets it, and pointers got from the
    // GetFieldDefinition methods are no longer valid.
    FreeFieldDefinitions();
    TOSPRAXBufferedFile::CloseFile();
}

void TOSPRAXDataFile::CreateFile()
{
    // A NextEndingRecord of 1 stands for a file without records. The header is only prepared in
    // memory here: the dirty flag makes the next WriteHeader store it, and the record length stays
    // 0 until SetFieldDefinitions gives the layout.
    TOSPRAXBufferedFile::CreateFile();
    FHeader = TOSPRAXDataHeader{};
    FreeFieldDefinitions();
    FHeader.VersionNum = OSPRAXCurrentVersion;
    FHeader.FileSignature = FEngineManager->SignatureDigest();
    FHeader.NextEndingRecord = 1;
    FHeader.IsDirty = true;
}

// ---- Geometry and limits ------------------------------------------------------------------------------------------

TOSPRAXBuffer* TOSPRAXDataFile::CreateBuffer()
{
    // A cached record is small: its bytes live in the same allocation as the buffer object.
    const auto room = static_cast<size_t>(std::max<int32_t>(BufferSize(), RecordHeaderSize));
    // The room is at least the record head, so the constructor's growth to 25 bytes stays within
    // it even while the record length is still 0.
    return TOSPRAXBuffer::NewWithRoom<TOSPRAXRecord>(this, room);
}

void TOSPRAXDataFile::RaiseCorruptError()
{
    RaiseFileError(OSPRAX_FILECORRUPT);
}

void TOSPRAXDataFile::CheckFileFull()
{
    if (IOBlocksUsed() >= FEngineManager->MaximumNumRecords() ||
        HeaderSize() + int64_t(IOBlocksUsed()) * FHeader.RecordLength > FEngineManager->MaximumFileSize())
        RaiseFileError(OSPRAX_TABLEFULL);
}

void TOSPRAXDataFile::IncIOBlocksUsed()
{
    ++FHeader.NextEndingRecord;
    MarkDirty();
}

int32_t TOSPRAXDataFile::GetMaxBuffers()
{
    // The cache is limited both by bytes and by count, and the smaller limit wins: 1,000,000 bytes
    // with records of 200 give 5,000 buffers, unless the count limit is lower. A record length of
    // 0, as in a file just created, would divide by zero and takes the count limit alone. At least
    // one buffer is allowed.
    const int32_t count = FHeader.RecordLength == 0 ? FEngineManager->MaxDataBufferCount()
                                                    : FEngineManager->MaxDataBufferSize() / FHeader.RecordLength;
    return std::max(1, std::min(count, FEngineManager->MaxDataBufferCount()));
}

int32_t TOSPRAXDataFile::GetMaxReadAheadBuffers()
{
    // One read-ahead may take up to a quarter of the current cache limit, so it cannot push out
    // everything cached before it: 400 buffers allow 100, and 3 still allow 1.
    return std::max(1, FBufferCapacity / 4);
}

int32_t TOSPRAXDataFile::GetReadAheadCount(TOSPRAXCursor* ACursor, uint8_t ADirection)
{
    return FOwner->GetRecordReadAheadCount(ACursor, ADirection);
}

// ---- Header -------------------------------------------------------------------------------------------------------

void TOSPRAXDataFile::ReadHeader()
{
    // The values from the file replace those in memory, so counters changed since the last
    // WriteHeader are lost. Callers write a dirty header before they read it again.
    uint8_t bytes[DataHeaderSize];
    ReadTableFileBytes(*this, 0, bytes, DataHeaderSize);
    FHeader.FromBytes(bytes);
    FHeader.IsDirty = false;
}

bool TOSPRAXDataFile::WriteHeader(bool AForceHeader)
{
    if (!AForceHeader && !FHeader.IsDirty)
        return false;
    // The stamp moves before the header is turned into bytes, so the file receives the new one.
    // Another process holding the old stamp sees the difference in CheckForChanges.
    ++FHeader.UpdateStamp;
    // The time is stored shifted by LastUpdatedDelta. UnpackVariableTableInfo applies the same
    // shift, so local and remote tables keep the value in one form.
    FHeader.LastUpdated = MillisecondsToDateTime(NowMilliseconds(true)) - LastUpdatedDelta;
    uint8_t bytes[DataHeaderSize];
    FHeader.ToBytes(bytes);
    WriteTableFileBytes(*this, 0, bytes, DataHeaderSize);
    FOwner->SetWrittenTo();
    // The flag is cleared only after the write, so an exception from the write leaves the header
    // dirty and a later call tries again.
    FHeader.IsDirty = false;
    return true;
}

void TOSPRAXDataFile::UpdateHeaderStamp()
{
    // This moves the stamp in memory only, and WriteHeader moves it once more: 7 becomes 8 here
    // and 9 in the file. The jump does no harm, because CheckForChanges asks only whether the
    // stamps differ.
    ++FHeader.UpdateStamp;
    MarkDirty();
    FOwner->SetWrittenTo();
}

bool TOSPRAXDataFile::CheckForChanges()
{
    // The old stamp is saved first because ReadHeader overwrites it. Any difference counts, a
    // lower stamp too, since ClearHeader starts again from 0. The header in memory is the new one
    // afterwards, so a true answer must be acted on at once: a second call finds the stamps equal.
    const int32_t stamp = FHeader.UpdateStamp;
    ReadHeader();
    return stamp != FHeader.UpdateStamp;
}

void TOSPRAXDataFile::ClearHeader()
{
    // The base class cuts off the blocks, then the counters return to those of an empty table. The
    // field layout, the password digest and LastBlobSignature are kept, so BLOB signatures go on
    // from where they were while record IDs start over.
    TOSPRAXBufferedFile::ClearHeader();
    FHeader.UpdateStamp = 0;
    FHeader.NextFreeRecord = 0;
    FHeader.NextEndingRecord = 1;
    FHeader.LastRecordID = 0;
    FHeader.LastAutoIncID = 0;
    FHeader.RecordCount = 0;
    MarkDirty();
}

void TOSPRAXDataFile::UpdateHeader(int32_t ALocaleID, uint16_t AUserMajorVersion, uint16_t AUserMinorVersion,
                                   bool AEncrypted, const TMD5Digest& APasswordDigest, const std::string& ADescription,
                                   int32_t AIndexPageSize, int32_t ABlobBlockSize, int32_t ALastAutoIncID)
{
    FHeader.LocaleID = ALocaleID;
    FHeader.UserMajorVersion = AUserMajorVersion;
    FHeader.UserMinorVersion = AUserMinorVersion;
    // From here on the flag decides how records and definitions are read and written. Nothing
    // already in the file is converted, and the definitions are written again only if
    // FFieldsAreDirty is set.
    FHeader.Encrypted = AEncrypted;
    FHeader.Digest = APasswordDigest;
    FHeader.Description = ADescription.substr(0, 100);
    FHeader.IndexPageSize = AIndexPageSize;
    FHeader.BlobBlockSize = ABlobBlockSize;
    FHeader.LastAutoIncID = ALastAutoIncID;
    // The version of the locale's sort order is kept in the first four bytes of EmptySpace2, where
    // GetLocaleSortVersion reads it back. It must be set together with LocaleID, because
    // LocaleSortVersionChanged compares it with the current version of that locale.
    PutLEInt32(FHeader.EmptySpace2.data(), static_cast<int32_t>(osprax::GetLocaleSortVersion(ALocaleID)));
    MarkDirty();
}

uint32_t TOSPRAXDataFile::GetLocaleSortVersion() const
{
    return static_cast<uint32_t>(GetLEInt32(FHeader.EmptySpace2.data()));
}

bool TOSPRAXDataFile::LocaleSortVersionChanged() const
{
    const uint32_t stored = GetLocaleSortVersion();
    // A stored 0 means that no version was recorded, which is not reported as a change.
    return stored != 0 && stored != osprax::GetLocaleSortVersion(FHeader.LocaleID);
}

void TOSPRAXDataFile::CheckHeader()
{
    // Locale 0 is accepted without asking for it; any other must be known on this machine.
    if (FHeader.LocaleID != 0 && !IsValidLocaleID(static_cast<uint32_t>(FHeader.LocaleID)))
        RaiseFileError(OSPRAX_CANNOTLOADLDDRV);
    int32_t offset = RecordHeaderSize;
    for (uint16_t i = 1; i <= FHeader.FieldCount; ++i) {
        TOSPRAXFieldDefinition& definition = *FFieldDefinitions[i - 1];
        const auto corrupt = [&]() { RaiseFileError(OSPRAX_HEADERCORRUPT, definition.FieldName); };
        // Unlike CheckLayout, this recalculates in the definition itself, so the size used for the
        // offsets below follows from type and length and not from the stored value.
        CalculateFieldDataSize(definition);
        CalculateFieldDataDecimals(definition);
        if (definition.FieldName.empty() || !IsIdentStartChar(definition.FieldName[0]) ||
            definition.FieldName.size() > 60)
            corrupt();
        // Each field is compared with all the others, so the work grows with the square of the
        // field count. Numbers must be unique as well as names, and names are compared without
        // regard to case.
        for (uint16_t j = 1; j <= FHeader.FieldCount; ++j) {
            if (j == i)
                continue;
            const TOSPRAXFieldDefinition& other = *FFieldDefinitions[j - 1];
            if (other.FieldNum == definition.FieldNum ||
                CompareTextNoCase(TrimBlanks(other.FieldName), definition.FieldName) == 0)
                corrupt();
        }
        if (definition.DataType == fdtUnknown)
            corrupt();
        if (IsSizedType(definition.DataType) ? definition.Length > MaxFieldLength(definition) : definition.Length != 0)
            corrupt();
        if (!IsValidFieldValueStr(definition.Default, definition.DataType) ||
            !IsValidFieldValueStr(definition.Minimum, definition.DataType) ||
            !IsValidFieldValueStr(definition.Maximum, definition.DataType))
            corrupt();
        if (definition.Decimals != 0 && definition.DataType != fdtBCD)
            corrupt();
        if (definition.Offset != offset)
            corrupt();
        offset += definition.DataSize + 1;
        if (definition.FieldNum != i)
            corrupt();
    }
    // The comparison comes before the file size is measured because it also rules out a record
    // length of 0, the divisor below.
    if (RoundUpTo8(offset) != FHeader.RecordLength || FHeader.RecordLength == 0)
        RaiseFileError(OSPRAX_HEADERCORRUPT);
    const int64_t size = GetSize();
    const int64_t header = HeaderSize();
    const int64_t records = size > header ? (size - header) / FHeader.RecordLength : 0;
    // Here the file must match exactly: no partial block at the end, and NextEndingRecord one past
    // the last whole block, so 10 blocks demand 11. A NextFreeRecord of 0 means an empty free
    // chain; otherwise it has to name an existing block.
    if ((size > header && (size - header) % FHeader.RecordLength != 0) || FHeader.NextEndingRecord != records + 1 ||
        FHeader.NextFreeRecord < 0 || FHeader.NextFreeRecord > records)
        RaiseFileError(OSPRAX_HEADERCORRUPT);
}

bool TOSPRAXDataFile::RepairHeader(const std::function<void(const std::string&)>& ALog, bool AVerifyOnly)
{
    bool valid = true;
    // Any logged line turns the result to false, a fixed one included. A repair that put
    // everything right therefore still returns false, and only a further run can confirm the
    // header with true.
    const auto log = [&](const std::string& ALine) {
        valid = false;
        if (ALog)
            ALog(ALine);
    };
    // A field line: the leading text, the field's name and the header ending of the run.
    const auto fieldLine = [&](const std::string& AText, const std::string& AName, bool AFixable = true) {
        log(AText + AName +
            (AVerifyOnly ? " in table header"
                         : (AFixable ? " in table header, error fixed" : " in table header, error cannot be fixed")));
    };
    const auto tableLine = [&](const std::string& AText) { log(AVerifyOnly ? AText : AText + ", error fixed"); };
    const uint16_t count = FHeader.FieldCount;
    int32_t offset = RecordHeaderSize;
    int32_t blobFields = 0;
    for (uint16_t p = 1; p <= count; ++p) {
        TOSPRAXFieldDefinition& field = *FFieldDefinitions[p - 1u];
        // Size and decimals are recalculated when only verifying, too, because the offset checks
        // below build on them.
        CalculateFieldDataSize(field);
        CalculateFieldDataDecimals(field);
        // The name is taken before any fix, so the tests below judge what was stored. A blank name
        // has nothing to compare and skips the search for duplicates.
        std::string upper = field.FieldName;
        LocaleUpperCase(uint32_t(FHeader.LocaleID), upper);
        if (upper.empty()) {
            fieldLine("Invalid field name (blank) for field # ", std::to_string(field.FieldNum));
            if (!AVerifyOnly)
                field.FieldName = "Repaired_Fld" + std::to_string(field.FieldNum);
        } else if (!IsIdentStartChar(upper[0])) {
            fieldLine("Invalid field name (first character) for field ", field.FieldName);
            if (!AVerifyOnly)
                field.FieldName = ("_" + field.FieldName).substr(0, 60);
        }
        if (upper.size() > 60) {
            fieldLine("Invalid field name (too long) for field ", field.FieldName);
            if (!AVerifyOnly)
                field.FieldName = field.FieldName.substr(0, 60);
        }
        for (uint16_t other = 1; other <= count; ++other) {
            if (other == p || upper.empty())
                continue;
            if (CompareTextNoCase(TrimBlanks(FFieldDefinitions[other - 1u]->FieldName), upper) != 0)
                continue;
            // The field being looked at is renamed, not the one it collides with: of two fields
            // with one name, the first gets a new name and the second keeps its own. When only
            // verifying, both are reported, once for each match.
            fieldLine("Invalid field name (duplicate) for field ", field.FieldName);
            if (!AVerifyOnly) {
                // A name of its own: "_" and the old name, then the field number until no other field has it.
                std::string name = ("_" + field.FieldName).substr(0, 60);
                const auto taken = [&](const std::string& ACandidate) {
                    for (uint16_t k = 1; k <= count; ++k)
                        if (k != p && CompareTextNoCase(TrimBlanks(FFieldDefinitions[k - 1u]->FieldName),
                                                        TrimBlanks(ACandidate)) == 0)
                            return true;
                    return false;
                };
                // A second field 3 called NAME is tried as _NAME, then _NAME_3, _NAME_3_1,
                // _NAME_3_2 and so on. The old name is cut to leave room for the tail, which keeps
                // the whole within 60 characters, and the loop ends because the number of fields
                // that can hold a candidate is limited.
                for (int suffix = 0; taken(name); ++suffix) {
                    const std::string tail = "_" + std::to_string(field.FieldNum) +
                                             (suffix > 0 ? "_" + std::to_string(suffix) : std::string());
                    name = ("_" + field.FieldName).substr(0, 60 - tail.size()) + tail;
                }
                field.FieldName = name;
                // The search goes on with the new name; with the old one, a third field of that
                // name would cause another rename.
                upper = name;
                LocaleUpperCase(uint32_t(FHeader.LocaleID), upper);
            }
        }
        if (field.DataType == fdtUnknown)
            fieldLine("Invalid field data type (Unknown) for field ", field.FieldName, false);
        if (IsSizedType(field.DataType)) {
            const uint16_t maximum = MaxFieldLength(field);
            if (field.Length > maximum) {
                log("Invalid field length for field " + field.FieldName + " in table header (" +
                    std::to_string(field.Length) + (AVerifyOnly ? ")" : "), error fixed"));
                if (!AVerifyOnly) {
                    // A shortened length changes the field's size, which has to be recalculated
                    // before it is added to the running offset. A length of 0 is only reported, as
                    // no valid length can be derived from it.
                    field.Length = maximum;
                    CalculateFieldDataSize(field);
                }
            } else if (field.Length == 0)
                log("Invalid field length for field " + field.FieldName + " in table header (0" +
                    (AVerifyOnly ? ")" : "), error cannot be fixed"));
        } else if (field.Length != 0) {
            fieldLine("Invalid field length for field ", field.FieldName);
            if (!AVerifyOnly)
                field.Length = 0;
        }
        const struct {
            std::string* Text;
            const char* Line;
        } values[] = {{&field.Default, "Invalid default value for field "},
                      {&field.Minimum, "Invalid minimum value for field "},
                      {&field.Maximum, "Invalid maximum value for field "}};
        // The three texts share one treatment: a value that does not fit the field's type is
        // cleared, not converted.
        for (const auto& value : values)
            if (!IsValidFieldValueStr(*value.Text, field.DataType)) {
                fieldLine(value.Line, field.FieldName);
                if (!AVerifyOnly)
                    value.Text->clear();
            }
        if (field.Decimals != 0 && field.DataType != fdtBCD) {
            fieldLine("Invalid field decimals for field ", field.FieldName);
            if (!AVerifyOnly)
                field.Decimals = 0;
        }
        // The expected offset runs on from the calculated sizes, so one wrong stored offset does
        // not make the following fields look wrong. A fix changes the definition only; the bytes
        // of the records are not moved.
        if (field.Offset != offset) {
            fieldLine("Invalid field offset for field ", field.FieldName);
            if (!AVerifyOnly)
                field.Offset = static_cast<uint16_t>(offset);
        }
        offset += field.DataSize + 1;
        if (field.FieldNum != p) {
            fieldLine("Invalid field number for field ", field.FieldName);
            if (!AVerifyOnly)
                field.FieldNum = p;
        }
        if (field.DataType == fdtBlob)
            ++blobFields;
    }
    // From here on a repair measures the file with the corrected record length, while a
    // verification still uses the stored one.
    const int32_t length = RoundUpTo8(offset);
    if (FHeader.RecordLength != length) {
        tableLine("Invalid physical record length in table header");
        if (!AVerifyOnly)
            FHeader.RecordLength = static_cast<uint16_t>(length);
    }
    // A length of 0 left by a verification cannot measure the file: the record checks are skipped.
    if (FHeader.RecordLength != 0) {
        const int64_t header = HeaderSize();
        int64_t size = GetSize();
        // With records of 64 bytes and 650 behind the header, 10 are left over. Cutting them off
        // leaves 640, so 10 records are found and NextEndingRecord must be 11.
        const int64_t remainder = size > header ? (size - header) % FHeader.RecordLength : 0;
        if (remainder != 0) {
            tableLine("Physical records not aligned on even record size boundaries");
            if (!AVerifyOnly) {
                // The empty write at this position is what cuts the file off there. It changes the
                // file at once, while the other fixes stay in memory until the header and the
                // definitions are written.
                Seek(size - remainder, 0);
                Write(nullptr, 0);
                if (FOwner->ForceBufferFlush())
                    Flush();
                size -= remainder;
            }
        }
        const int64_t records = size > header ? (size - header) / FHeader.RecordLength : 0;
        if (FHeader.NextEndingRecord != records + 1) {
            tableLine("Physical record count not correct");
            if (!AVerifyOnly)
                FHeader.NextEndingRecord = static_cast<int32_t>(records + 1);
        }
        if (FHeader.NextFreeRecord < 0 || FHeader.NextFreeRecord > records) {
            tableLine("Invalid next free record pointer");
            if (!AVerifyOnly)
                FHeader.NextFreeRecord = 0;
        }
    }
    if (blobFields != FHeader.BlobFieldCount) {
        tableLine("Invalid BLOB field count in table header");
        if (!AVerifyOnly)
            FHeader.BlobFieldCount = static_cast<uint16_t>(blobFields);
    }
    // These steps are done in each repair, even when nothing was found. Emptying the free chain
    // means that GetNextFreeRecordNumber answers with the end of the file until a new chain is
    // set. Both flags are needed because the header and the definitions are written separately.
    if (!AVerifyOnly) {
        FHeader.VersionNum = OSPRAXCurrentVersion;
        FHeader.NextFreeRecord = 0;
        MarkDirty();
        FFieldsAreDirty = true;
    }
    return valid;
}

// ---- Header counters ----------------------------------------------------------------------------------------------

void TOSPRAXDataFile::SetRecordCount(int32_t AValue)
{
    // An unchanged value leaves the header clean. Otherwise WriteHeader would store it with a new
    // stamp, and other processes would take that for a change of the table. The setters below do
    // the same.
    if (FHeader.RecordCount != AValue) {
        FHeader.RecordCount = AValue;
        MarkDirty();
    }
}

void TOSPRAXDataFile::IncRecordCount()
{
    ++FHeader.RecordCount;
    MarkDirty();
}

void TOSPRAXDataFile::DecRecordCount()
{
    --FHeader.RecordCount;
    MarkDirty();
}

void TOSPRAXDataFile::SetLastRecordID(int32_t AValue)
{
    if (FHeader.LastRecordID != AValue) {
        FHeader.LastRecordID = AValue;
        MarkDirty();
    }
}

int32_t TOSPRAXDataFile::GetNextRecordID()
{
    // The number is counted first and then handed out, so with LastRecordID at 41 the caller gets
    // 42 and the header holds 42. The counter reaches the file with the next WriteHeader.
    FHeader.LastRecordID = IncWrap(FHeader.LastRecordID);
    MarkDirty();
    return FHeader.LastRecordID;
}

void TOSPRAXDataFile::SetLastAutoIncID(int32_t AValue)
{
    if (FHeader.LastAutoIncID != AValue) {
        FHeader.LastAutoIncID = AValue;
        MarkDirty();
    }
}

void TOSPRAXDataFile::SetLastBlobSignature(int32_t AValue)
{
    if (FHeader.LastBlobSignature != AValue) {
        FHeader.LastBlobSignature = AValue;
        MarkDirty();
    }
}

int32_t TOSPRAXDataFile::GetNextBlobSignature()
{
    FHeader.LastBlobSignature = IncWrap(FHeader.LastBlobSignature);
    MarkDirty();
    return FHeader.LastBlobSignature;
}

int32_t TOSPRAXDataFile::GetNextFreeRecordNumber() const
{
    // Deleted records are reused before the file grows: with NextFreeRecord at 4 the answer is 4,
    // with 0 it is NextEndingRecord. Nothing is reserved by asking. The caller moves the chain on
    // with the record's own GetNextFreeNumber, or counts a new block with IncIOBlocksUsed.
    return FHeader.NextFreeRecord != 0 ? FHeader.NextFreeRecord : FHeader.NextEndingRecord;
}

void TOSPRAXDataFile::SetNextFreeRecordNumber(int32_t AValue)
{
    if (FHeader.NextFreeRecord != AValue) {
        FHeader.NextFreeRecord = AValue;
        MarkDirty();
    }
}

// ---- Field definitions --------------------------------------------------------------------------------------------

void TOSPRAXDataFile::SetFieldDefinitions(uint16_t ANumberOfFields,
                                          const TOSPRAXFieldDefinition* const* AFieldDefinitions)
{
    if (ANumberOfFields > MaxFieldCount)
        RaiseFileError(OSPRAX_FLDLIMIT);
    // The new definitions are built and checked in local variables, and the members change only
    // after the last check. An exception therefore leaves the old layout whole, and the sources
    // may even be this file's own definitions.
    std::vector<std::unique_ptr<TOSPRAXFieldDefinition>> definitions;
    int32_t size = RecordHeaderSize;
    uint16_t blobFields = 0;
    for (uint16_t i = 0; i < ANumberOfFields; ++i) {
        const TOSPRAXFieldDefinition& source = *AFieldDefinitions[i];
        if (source.DataType == fdtBlob) {
            // The test comes before the count, so exactly MaxBlobFieldCount BLOB fields are
            // accepted and the next one raises the error.
            if (blobFields == MaxBlobFieldCount)
                RaiseFileError(OSPRAX_BLOBLIMIT, source.FieldName);
            ++blobFields;
        }
        // An expression field takes no room in the stored record, so it adds nothing to the
        // length. Offsets are not worked out here: they are copied from the source and have to fit
        // this layout already.
        if (!source.ExpressionField)
            size += source.DataSize + 1;
        auto definition = std::make_unique<TOSPRAXFieldDefinition>(source);
        definition->ExpressionTokens = nullptr; // the tree belongs to the caller
        definitions.push_back(std::move(definition));
    }
    size = RoundUpTo8(size);
    if (size > MaxRecordLength)
        RaiseFileError(OSPRAX_RECTOOBIG);
    // The old definitions are freed at this point, and pointers to them from the
    // GetFieldDefinition methods become invalid.
    FFieldDefinitions = std::move(definitions);
    FHeader.FieldCount = ANumberOfFields;
    FHeader.BlobFieldCount = blobFields;
    FHeader.RecordLength = static_cast<uint16_t>(size);
    MarkDirty();
    FFieldsAreDirty = true;
}

void TOSPRAXDataFile::SetFieldDefinitions(const std::vector<TOSPRAXFieldDefinition>& AFieldDefinitions)
{
    std::vector<const TOSPRAXFieldDefinition*> pointers;
    for (const TOSPRAXFieldDefinition& definition : AFieldDefinitions)
        pointers.push_back(&definition);
    // The count is tested before it is narrowed to 16 bits; 65,537 definitions would otherwise
    // arrive as 1.
    if (pointers.size() > static_cast<size_t>(MaxFieldCount))
        RaiseFileError(OSPRAX_FLDLIMIT);
    SetFieldDefinitions(static_cast<uint16_t>(pointers.size()), pointers.data());
}

void TOSPRAXDataFile::ReadFieldDefinitions()
{
    // The definitions lie directly behind the header, FieldDefinitionSize bytes each. They are
    // read and decrypted in one piece, because WriteFieldDefinitions encrypts them in one piece.
    const int32_t size = FieldDefinitionSize * FHeader.FieldCount;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (size > 0)
        ReadTableFileBytes(*this, DataHeaderSize, bytes.data(), size);
    if (FHeader.Encrypted)
        FOwner->Decrypt(bytes.data(), size);
    FFieldDefinitions.resize(FHeader.FieldCount);
    for (uint16_t i = 0; i < FHeader.FieldCount; ++i) {
        // Definitions already present are filled again in place, so pointers to them survive a
        // second read as long as the field count does not drop below their position.
        if (FFieldDefinitions[i] == nullptr)
            FFieldDefinitions[i] = std::make_unique<TOSPRAXFieldDefinition>();
        FieldDefinitionFromBytes(bytes.data() + size_t(i) * FieldDefinitionSize, *FFieldDefinitions[i], true);
    }
    FFieldsAreDirty = false;
}

bool TOSPRAXDataFile::WriteFieldDefinitions()
{
    if (!FFieldsAreDirty)
        return false;
    const int32_t size = FieldDefinitionSize * FHeader.FieldCount;
    // The definitions are laid out in a separate image and encrypted there, which leaves those in
    // memory readable.
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    for (uint16_t i = 0; i < FHeader.FieldCount; ++i)
        FieldDefinitionToBytes(*FFieldDefinitions[i], bytes.data() + size_t(i) * FieldDefinitionSize, true);
    if (FHeader.Encrypted)
        FOwner->Encrypt(bytes.data(), size);
    if (size > 0)
        WriteTableFileBytes(*this, DataHeaderSize, bytes.data(), size);
    if (FOwner->ForceBufferFlush())
        Flush();
    // Clearing the flag last means that a failed write or flush leaves the definitions marked for
    // the next call. The header's stamp is not moved here, so other processes notice the change
    // only through a header write.
    FFieldsAreDirty = false;
    return true;
}

void TOSPRAXDataFile::FreeFieldDefinitions()
{
    FFieldDefinitions.clear();
}

TOSPRAXFieldDefinition* TOSPRAXDataFile::GetFieldDefinitionByPos(uint16_t AFieldIndex)
{
    // The pseudo field numbers are tested before the range, since they are no positions in the
    // list. Positions count from 1; one outside the list gives nullptr. The definition stays owned
    // by the file.
    if (AFieldIndex == RecordIDFieldNum)
        return &FRecordIDField;
    if (AFieldIndex == RecordHashFieldNum)
        return &FRecordHashField;
    if (AFieldIndex < 1 || AFieldIndex > FFieldDefinitions.size())
        return nullptr;
    return FFieldDefinitions[AFieldIndex - 1].get();
}

TOSPRAXFieldDefinition* TOSPRAXDataFile::GetFieldDefinitionByNumber(uint16_t AFieldNum)
{
    if (AFieldNum == RecordIDFieldNum)
        return &FRecordIDField;
    if (AFieldNum == RecordHashFieldNum)
        return &FRecordHashField;
    for (size_t i = 0; i < FFieldDefinitions.size(); ++i) {
        if (FFieldDefinitions[i]->FieldNum == AFieldNum) {
            // The look-up also notes the position in the definition, so FieldPos is current after
            // a search by number or by name, but not after GetFieldDefinitionByPos.
            FFieldDefinitions[i]->FieldPos = static_cast<uint16_t>(i + 1);
            return FFieldDefinitions[i].get();
        }
    }
    return nullptr;
}

TOSPRAXFieldDefinition* TOSPRAXDataFile::GetFieldDefinitionByName(const std::string& ANameOfField)
{
    if (CompareTextNoCase(ANameOfField, RecordIDName) == 0)
        return &FRecordIDField;
    if (CompareTextNoCase(ANameOfField, RecordHashName) == 0)
        return &FRecordHashField;
    for (size_t i = 0; i < FFieldDefinitions.size(); ++i) {
        if (CompareTextNoCase(FFieldDefinitions[i]->FieldName, ANameOfField) == 0) {
            FFieldDefinitions[i]->FieldPos = static_cast<uint16_t>(i + 1);
            return FFieldDefinitions[i].get();
        }
    }
    return nullptr;
}

uint16_t TOSPRAXDataFile::GetFieldNumber(const std::string& ANameOfField)
{
    if (CompareTextNoCase(ANameOfField, RecordIDName) == 0)
        return RecordIDFieldNum;
    if (CompareTextNoCase(ANameOfField, RecordHashName) == 0)
        return RecordHashFieldNum;
    // The result is the position in the list, not the stored FieldNum. The two agree in a table
    // that passed CheckHeader. An unknown name gives 0.
    for (size_t i = 0; i < FFieldDefinitions.size(); ++i)
        if (CompareTextNoCase(FFieldDefinitions[i]->FieldName, ANameOfField) == 0)
            return static_cast<uint16_t>(i + 1);
    return 0;
}

void TOSPRAXDataFile::UpdateFieldDefinitionByPos(uint16_t AFieldIndex, const TOSPRAXFieldDefinition& ABuffer)
{
    if (AFieldIndex < 1 || AFieldIndex > FFieldDefinitions.size())
        return;
    // Only descriptive attributes are taken over. DataType, Length, DataSize and Offset stay,
    // because the records in the file are laid out by them. Texts are cut to 60 characters for the
    // name and 100 for the others.
    TOSPRAXFieldDefinition& definition = *FFieldDefinitions[AFieldIndex - 1];
    definition.FieldNum = ABuffer.FieldNum;
    definition.FieldName = ABuffer.FieldName.substr(0, 60);
    definition.SubType = ABuffer.SubType;
    definition.Description = ABuffer.Description.substr(0, 100);
    definition.Required = ABuffer.Required;
    definition.Minimum = ABuffer.Minimum.substr(0, 100);
    definition.Maximum = ABuffer.Maximum.substr(0, 100);
    definition.Default = ABuffer.Default.substr(0, 100);
    FFieldsAreDirty = true;
}

// ---- Records ------------------------------------------------------------------------------------------------------

TMD5Digest TOSPRAXDataFile::CalcRecordHash(const uint8_t* ARecordBuffer, bool AResultSet)
{
    // The record head is left out of the hash, since the hash itself is stored there: a record
    // length of 64 hashes 39 bytes. Without BLOB fields, and when AResultSet is false, the bytes
    // are hashed as they stand, padding behind the last field included, so that padding must be
    // the same for equal records to hash equally.
    const int32_t length = FHeader.RecordLength;
    if (length <= RecordHeaderSize)
        return MD5DigestOfBuffer(ARecordBuffer + RecordHeaderSize, 0);
    if (FHeader.BlobFieldCount == 0 && !AResultSet)
        return MD5DigestOfBuffer(ARecordBuffer + RecordHeaderSize, static_cast<size_t>(length - RecordHeaderSize));
    // The selected fields are copied to their own offsets in a zeroed image, so skipped fields and
    // padding count as zeros whatever the record holds there. The image is a member reused from
    // call to call, which rules out two calls at once on one object.
    FHashImage.assign(static_cast<size_t>(length), 0);
    for (const auto& definition : FFieldDefinitions) {
        // The last condition keeps the copy within the record: a field that would reach past its
        // end, with its extra byte counted, is left out.
        if (definition->DataType == fdtBlob || definition->Hidden || definition->ExpressionField ||
            definition->Offset + definition->DataSize + 1 > length)
            continue;
        std::memcpy(FHashImage.data() + definition->Offset, ARecordBuffer + definition->Offset,
                    size_t(definition->DataSize) + 1);
    }
    return MD5DigestOfBuffer(FHashImage.data() + RecordHeaderSize, static_cast<size_t>(length - RecordHeaderSize));
}

// ---- Region locks -------------------------------------------------------------------------------------------------

bool TOSPRAXDataFile::LockRecord(int32_t ARecordToLock)
{
    // Each record is represented by one byte below the record-lock byte. If that were at 1,000,
    // record 1 would lock offset 999 and record 7 offset 993. Unlocking must compute the same
    // offset.
    return LockRegion(FEngineManager->RecordLockByte() - ARecordToLock, 1, true);
}

bool TOSPRAXDataFile::UnlockRecord(int32_t ARecordToUnlock)
{
    return LockRegion(FEngineManager->RecordLockByte() - ARecordToUnlock, 1, false);
}

std::vector<TCVNFileRange> TOSPRAXDataFile::RecordLockRanges(const std::vector<int32_t>& ARecords) const
{
    // Record locks lie below the record-lock byte in reverse record order: highest record, lowest offset.
    std::vector<TCVNFileRange> ranges;
    // The ranges keep the order of ARecords and are neither sorted nor joined, so ascending record
    // numbers give descending offsets.
    ranges.reserve(ARecords.size());
    for (const int32_t record : ARecords)
        ranges.push_back(TCVNFileRange{FEngineManager->RecordLockByte() - record, 1});
    return ranges;
}

bool TOSPRAXDataFile::UnlockRecords(const std::vector<int32_t>& ARecords)
{
    return UnlockRegions(RecordLockRanges(ARecords));
}

bool TOSPRAXDataFile::WidenRecordLocks(size_t AHeld)
{
    const int64_t range = FEngineManager->RecordLockRange();
    // The region starts at the lock byte minus the range and ends just before the lock byte. With
    // 1,000 and a range of 100 it covers offsets 900 to 999, the bytes of records 100 down to 1.
    // LockTable uses the same region.
    return WidenRegion(FEngineManager->RecordLockByte() - range, range, AHeld);
}

bool TOSPRAXDataFile::NarrowRecordLocks(const std::vector<int32_t>& AKeep)
{
    const int64_t range = FEngineManager->RecordLockRange();
    // The counterpart of WidenRecordLocks: the region must be the same one, and the records in
    // AKeep are passed as the single bytes LockRecord would use.
    return NarrowRegion(FEngineManager->RecordLockByte() - range, range, RecordLockRanges(AKeep));
}

bool TOSPRAXDataFile::LockTable()
{
    const int64_t range = FEngineManager->RecordLockRange();
    // The table lock covers the bytes of all record locks within the range, so it collides with a
    // record lock held elsewhere without needing a lock byte of its own.
    return LockRegion(FEngineManager->RecordLockByte() - range, range, true);
}

bool TOSPRAXDataFile::UnlockTable()
{
    const int64_t range = FEngineManager->RecordLockRange();
    return LockRegion(FEngineManager->RecordLockByte() - range, range, false);
}

bool TOSPRAXDataFile::LockSemaphore(int32_t ASemaphoreToLock)
{
    // Semaphores follow the pattern of the record locks, one byte each, but count down from a lock
    // byte of their own.
    return LockRegion(FEngineManager->SemaphoreLockByte() - ASemaphoreToLock, 1, true);
}

bool TOSPRAXDataFile::UnlockSemaphore(int32_t ASemaphoreToUnlock)
{
    return LockRegion(FEngineManager->SemaphoreLockByte() - ASemaphoreToUnlock, 1, false);
}

// ---- Remote tables ------------------------------------------------------------------------------------------------

void TOSPRAXDataFile::UnpackStaticTableInfo(TOSPRAXTableInfoReader& AReader)
{
    uint8_t bytes[DataHeaderSize];
    AReader.Unpack(bytes, DataHeaderSize);
    // The header is unpacked into a local variable and its field count checked before it replaces
    // FHeader, so a bad count leaves the old header in place.
    TOSPRAXDataHeader header;
    header.FromBytes(bytes);
    if (header.FieldCount > MaxFieldCount)
        RaiseFileError(OSPRAX_HEADERCORRUPT);
    FHeader = header;
    // The password text is in the data only from this engine version on. The reader moves forward
    // through the data, so leaving the text unread, or reading one that is not there, would shift
    // all the definitions behind it.
    if (AReader.RemoteEngineVersion() >= 41600)
        FOwner->InitializeDataPassword(AReader.UnpackString());
    // The definitions below are appended, so the old ones have to go first.
    FreeFieldDefinitions();
    uint8_t image[FieldDefinitionSize];
    for (uint16_t i = 0; i < FHeader.FieldCount; ++i) {
        AReader.Unpack(image, FieldDefinitionSize);
        auto definition = std::make_unique<TOSPRAXFieldDefinition>();
        FieldDefinitionFromBytes(image, *definition, false);
        FFieldDefinitions.push_back(std::move(definition));
    }
}

void TOSPRAXDataFile::UnpackVariableTableInfo(TOSPRAXTableInfoReader& AReader)
{
    uint8_t value[8];
    // The values must be taken in this order: 4, 4, 8 and 4 bytes. The remote side sends the
    // number of the last block, while the header holds the one after it, so 10 becomes 11. The
    // header is not marked dirty, as these values were received and not changed here.
    AReader.Unpack(value, 4);
    FHeader.NextEndingRecord = IncWrap(GetLEInt32(value));
    AReader.Unpack(value, 4);
    FHeader.LastAutoIncID = GetLEInt32(value);
    AReader.Unpack(value, 8);
    FHeader.LastUpdated = GetLEDouble(value) - LastUpdatedDelta;
    AReader.Unpack(value, 4);
    FHeader.RecordCount = GetLEInt32(value);
}

} // namespace osprax
