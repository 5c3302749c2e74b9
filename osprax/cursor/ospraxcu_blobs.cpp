// ISAM table cursor: BLOB values. An open value lives whole in a BLOB buffer registered under a handle; the record
// buffer shows the negated handle until the value is freed. Posting a record writes its changed values into their
// block chains under new signatures; a failed post leaves the buffers as they were, so that a retry writes them again.
#include <climits>
#include <cstring>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/cursor/ospraxcu_local.h"
#include "osprax/lib/ospraxcn.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/storage/ospraxen_tablemgr.h"
#include "osprax/storage/ospraxen_session.h"

namespace osprax {

namespace {

// A chain read that the cache keeps refusing (the table keeps changing) is not followed for ever.
constexpr int MaxLoadAttempts = 64;

// The bytes of a BLOB field in a record buffer are a flag at Offset (0 when blank), then a
// little-endian 32-bit value, then the 32-bit signature. With Offset 10 the flag is byte 10, the
// value bytes 11 to 14 and the signature bytes 15 to 18. The value is a block number when
// positive, 0 when the field has no chain, and a negated handle while the value is open.
int32_t FieldValue(const TOSPRAXFieldDefinition& AField, const uint8_t* ARecordBuffer)
{
    return GetLEInt32(ARecordBuffer + AField.Offset + 1);
}

// Leaves the flag byte and the signature alone, so a caller that changes what the field holds must
// set those itself.
void PutFieldValue(const TOSPRAXFieldDefinition& AField, uint8_t* ARecordBuffer, int32_t AValue)
{
    PutLEInt32(ARecordBuffer + AField.Offset + 1, AValue);
}

// The signature ties the row to one writing of its chain: LoadBlobBuffer passes it along with the
// block number to learn whether the chain was rewritten since the row was read.
int32_t FieldSignature(const TOSPRAXFieldDefinition& AField, const uint8_t* ARecordBuffer)
{
    return GetLEInt32(ARecordBuffer + AField.Offset + 5);
}

void PutFieldSignature(const TOSPRAXFieldDefinition& AField, uint8_t* ARecordBuffer, int32_t AValue)
{
    PutLEInt32(ARecordBuffer + AField.Offset + 5, AValue);
}

} // namespace

// Raises on an unknown handle and so never returns null. Callers use the result without a test.
TOSPRAXBlobBuffer* TOSPRAXCursor::FindBlobBuffer(int32_t AHandle) const
{
    TOSPRAXBlobBuffer* buffer = FState->FBlobBuffers != nullptr && AHandle > 0
                                    ? FState->FBlobBuffers->FindObjectAs<TOSPRAXBlobBuffer>(AHandle)
                                    : nullptr;
    if (buffer == nullptr)
        RaiseCursorError(OSPRAX_INVALIDBLOBHANDLE);
    return buffer;
}

int32_t TOSPRAXCursor::OpenBlobCount() const
{
    int32_t count = 0;
    int32_t handle = 0;
    TCVNHandleObject* object = nullptr;
    // NextObject carries the walk on from the handle it last returned, so both variables must live
    // across the whole loop.
    while (FState->FBlobBuffers != nullptr && FState->FBlobBuffers->NextObject(handle, object))
        ++count;
    return count;
}

// For fields that must already be open: a block number, 0 or an unknown handle raises. Where the
// field may be closed, call ValidBlobHandle first.
TOSPRAXBlobBuffer* TOSPRAXCursor::DecodeBlobHandle(const TOSPRAXFieldDefinition& AField,
                                                   const uint8_t* ARecordBuffer) const
{
    const int32_t value = FieldValue(AField, ARecordBuffer);
    // INT32_MIN is refused because its negation does not fit in an int32_t. A value of -7 goes on
    // as handle 7.
    if (value >= 0 || value == INT32_MIN)
        RaiseCursorError(OSPRAX_INVALIDBLOBHANDLE);
    return FindBlobBuffer(-value);
}

// The test that does not raise, against DecodeBlobHandle. The loops over a record's fields use it
// to skip values that were never opened or are already released.
bool TOSPRAXCursor::ValidBlobHandle(uint16_t AFieldNum, const uint8_t* ARecordBuffer, bool AUsePhysicalFields) const
{
    const int32_t value = FieldValue(*BlobField(AFieldNum, AUsePhysicalFields), ARecordBuffer);
    return value < 0 && value != INT32_MIN && FState->FBlobBuffers != nullptr &&
           FState->FBlobBuffers->ObjectExists(-value);
}

// Called once a buffer is registered, as its handle goes into the record. AMarkBlank says whether
// an empty value also clears the flag: opening passes false and leaves the flag as read, while
// PutBlob and TruncateBlob pass true so that the flag follows the new size.
void TOSPRAXCursor::ShowBlobHandle(const TOSPRAXFieldDefinition& AField, uint8_t* ARecordBuffer,
                                   TOSPRAXBlobBuffer* ABuffer, bool AMarkBlank) const
{
    PutFieldValue(AField, ARecordBuffer, -ABuffer->Handle());
    if (ABuffer->Size() > 0)
        ARecordBuffer[AField.Offset] = 1;
    else if (AMarkBlank)
        ARecordBuffer[AField.Offset] = 0;
}

// Returns false when the chain no longer carries the buffer's signature; the buffer's content is
// then untouched, and the caller must fetch the current block number and signature before it tries
// again. Block 0 means that no chain exists and gives an empty value.
bool TOSPRAXCursor::LoadBlobBuffer(TOSPRAXBlobBuffer* ABuffer)
{
    if (ABuffer->BlockNumber() == 0) {
        ABuffer->LoadBuffer({});
        return true;
    }
    TOSPRAXBlobFile* file = FTableManager->BlobFile();
    std::vector<uint8_t> value;
    bool changed = false;
    for (int attempt = 0;; ++attempt) {
        if (attempt >= MaxLoadAttempts)
            RaiseCursorError(OSPRAX_MEMOCORRUPT);
        // A false result from GuardedRead means the read was refused and is repeated, which is
        // separate from the changed flag of a read that succeeded. Attempts 0 to 63 may read; the
        // next one raises.
        if (GuardedRead([&] { return file->LoadBlobChain(this, ABuffer->BlockNumber(), ABuffer->Signature(), value,
                                                         changed); },
                        true))
            break;
    }
    if (changed)
        return false;
    ABuffer->LoadBuffer(std::move(value));
    ABuffer->DecompressBuffer();
    // Comes after the loading and decompressing, so that a value just read counts as unchanged and
    // WritePostedBlobs does not write it back without need.
    ABuffer->SetIsDirty(false);
    return true;
}

// The buffer leaves the registry before it is deleted, so that no lookup can return a dead
// pointer. Record buffers are not touched: one that still shows the handle must be given its block
// number by the caller.
void TOSPRAXCursor::ReleaseBlobBuffer(TOSPRAXBlobBuffer* ABuffer)
{
    FState->FBlobBuffers->RemoveObject(ABuffer, false);
    delete ABuffer;
}

void TOSPRAXCursor::OpenBlob(uint16_t AFieldNum, uint8_t* ARecordBuffer, uint8_t AMode, bool AUsePhysicalFields,
                             bool ASystemBlob, int32_t& ANewSize, bool /*ANoRemoteCall*/)
{
    // The table must be open here because the value may have to be read from its chain. The other
    // operations work on a handle that an earlier open put into the record.
    CheckOpen();
    Operations().OpenBlob(*BlobField(AFieldNum, AUsePhysicalFields), AFieldNum, ARecordBuffer, AMode,
                          AUsePhysicalFields, ASystemBlob, ANewSize);
}

// Either shares a value that the record already shows as open, or creates and loads a new buffer.
// Read access is held throughout and released on each way out. The handle is written into the
// record as the last step, so a failed open leaves no handle to a released buffer there.
void TOSPRAXLocalCursor::OpenBlob(const TOSPRAXFieldDefinition& AField, uint16_t /*AFieldNum*/,
                                  uint8_t* ARecordBuffer, uint8_t AMode, bool AUsePhysicalFields, bool ASystemBlob,
                                  int32_t& ANewSize)
{
    const TOSPRAXFieldDefinition& field = AField;
    if (AMode < TOSPRAXBlobBuffer::omRead || AMode > TOSPRAXBlobBuffer::omCopy)
        FCursor.RaiseCursorError(OSPRAX_INVALIDBLOBHANDLE);
    FCursor.BeginReadAccess();
    TOSPRAXBlobBuffer* created = nullptr;
    try {
        const int32_t value = FieldValue(field, ARecordBuffer);
        // A negative value means the field is open already. Each further open adds a use that
        // needs its own FreeBlob. A caller that takes over an engine-owned value adds none: it
        // inherits the engine's use, and FinishPostedBlobs then no longer ends the value with the
        // post.
        if (value < 0) {
            TOSPRAXBlobBuffer* buffer = value != INT32_MIN && FState.FBlobBuffers->ObjectExists(-value)
                                            ? FState.FBlobBuffers->FindObjectAs<TOSPRAXBlobBuffer>(-value)
                                            : nullptr;
            if (buffer == nullptr)
                FCursor.RaiseCursorError(OSPRAX_INVALIDBLOBOFFSET);
            // A caller that opens an engine-owned value for writing takes it over.
            if (AMode == TOSPRAXBlobBuffer::omReadWrite && buffer->EngineAllocated() && !ASystemBlob)
                buffer->SetEngineAllocated(false);
            else
                buffer->IncUseCount();
            // A value shared for reading may be opened for writing later.
            if (AMode == TOSPRAXBlobBuffer::omReadWrite && buffer->OpenMode() == TOSPRAXBlobBuffer::omRead)
                buffer->SetOpenMode(TOSPRAXBlobBuffer::omReadWrite);
            ANewSize = buffer->Size();
            FCursor.ReadUnlockTable();
            return;
        }
        created = new TOSPRAXBlobBuffer(&FCursor, FCursor.EngineManager());
        // Registration has to come before ShowBlobHandle, which writes the buffer's handle into
        // the record. From here on a failure must also take the buffer out of the registry, which
        // the catch block does.
        FState.FBlobBuffers->AddObject(created, false);
        created->SetFieldDefinition(&field);
        created->SetBlockNumber(value);
        // The record number is what allows the row to be read again below if its chain turns out
        // to be rewritten.
        created->SetRecordNumber(FCursor.GetRecordNo(ARecordBuffer));
        created->SetOpenMode(AMode);
        created->SetEngineAllocated(ASystemBlob);
        created->SetSignature(FieldSignature(field, ARecordBuffer));
        // A blank field holds no value, whatever its chain still holds (the chain is reused when it is written).
        if (ARecordBuffer[field.Offset] == 0)
            created->LoadBuffer({});
        else if (!FCursor.LoadBlobBuffer(created)) {
            // The value was rewritten since the record was read: catch up with the record as stored now.
            std::vector<uint8_t> stored(size_t(FCursor.RecordBufferSize()), 0);
            // Slots are numbered from 1, so a number outside 1 to PhysicalRecordsUsed cannot be
            // read again and raises.
            const int32_t number = created->RecordNumber();
            if (number < 1 || number > FCursor.PhysicalRecordsUsed())
                FCursor.RaiseCursorError(OSPRAX_MEMOCORRUPT);
            if (!FCursor.ReadRecordToBuffer(number, false, OSPRAXDirectionNone, stored.data(), false))
                FCursor.RaiseCursorError(OSPRAX_READERR);
            // The row read again has the physical layout, while the caller's record may have the
            // cursor's own field layout. The same field can then lie at two offsets, so the stored
            // bytes are taken through the physical definition and written through the caller's.
            const TOSPRAXFieldDefinition* physical = AUsePhysicalFields ? &field : FCursor.GetPhysicalFieldDefinition(
                                                                                       field.FieldNum);
            // The slot may have been emptied or reused since the record was read. A different
            // record ID means that the value there belongs to another record and must not be shown
            // in this one.
            if (physical == nullptr || FCursor.GetRecordStatus(stored.data()) == rsDeleted ||
                FCursor.GetRecordID(stored.data()) != FCursor.GetRecordID(ARecordBuffer))
                FCursor.RaiseCursorError(OSPRAX_KEYORRECDELETED);
            const int32_t block = FieldValue(*physical, stored.data());
            const int32_t signature = FieldSignature(*physical, stored.data());
            // The caller's record takes over the block number, signature and flag as stored now,
            // so that a later open of this field starts from the current chain. Its other fields
            // keep the values that were read before.
            PutFieldValue(field, ARecordBuffer, block);
            PutFieldSignature(field, ARecordBuffer, signature);
            ARecordBuffer[field.Offset] = stored[physical->Offset];
            created->SetBlockNumber(block);
            created->SetSignature(signature);
            if (stored[physical->Offset] == 0)
                created->LoadBuffer({});
            else if (!FCursor.LoadBlobBuffer(created))
                FCursor.RaiseCursorError(OSPRAX_MEMOCORRUPT);
        }
        // The first use is counted after loading has succeeded; FreeBlob releases the buffer when
        // the count is back at 0.
        created->IncUseCount();
        ANewSize = created->Size();
        FCursor.ShowBlobHandle(field, ARecordBuffer, created, false);
    } catch (...) {
        // A buffer that was open before this call is not in created and so stays open for its
        // other users.
        if (created != nullptr)
            FCursor.ReleaseBlobBuffer(created);
        FCursor.ReadUnlockTable();
        throw;
    }
    FCursor.ReadUnlockTable();
}

void TOSPRAXCursor::FreeBlob(uint16_t AFieldNum, uint8_t* ARecordBuffer, bool AUsePhysicalFields,
                             bool /*ASystemBlob*/)
{
    Operations().FreeBlob(*BlobField(AFieldNum, AUsePhysicalFields), AFieldNum, ARecordBuffer, AUsePhysicalFields);
}

// Ends one use of the value. With two opens the first call changes just the count; the second puts
// the block number back into the record and deletes the buffer, together with changes that were
// not posted.
void TOSPRAXLocalCursor::FreeBlob(const TOSPRAXFieldDefinition& AField, uint16_t /*AFieldNum*/,
                                  uint8_t* ARecordBuffer, bool /*AUsePhysicalFields*/)
{
    const TOSPRAXFieldDefinition& field = AField;
    TOSPRAXBlobBuffer* buffer = FCursor.DecodeBlobHandle(field, ARecordBuffer);
    buffer->DecUseCount();
    if (buffer->UseCount() > 0)
        return;
    // Must come before the release, since the block number is read from the buffer that the
    // release deletes.
    PutFieldValue(field, ARecordBuffer, buffer->BlockNumber());
    FCursor.ReleaseBlobBuffer(buffer);
}

void TOSPRAXCursor::GetBlob(uint16_t AFieldNum, const uint8_t* ARecordBuffer, int32_t AOffset, uint8_t* ABuffer,
                            int32_t AReadBytes, int32_t& AActualBytes, bool AUsePhysicalFields) const
{
    Operations().GetBlob(AFieldNum, ARecordBuffer, AOffset, ABuffer, AReadBytes, AActualBytes, AUsePhysicalFields);
}

// Reads from the buffer in memory, not from the chain, so changes not yet posted are seen. A start
// at or past the end gives 0 bytes and no error.
void TOSPRAXLocalCursor::GetBlob(uint16_t AFieldNum, const uint8_t* ARecordBuffer, int32_t AOffset, uint8_t* ABuffer,
                                 int32_t AReadBytes, int32_t& AActualBytes, bool AUsePhysicalFields)
{
    const TOSPRAXBlobBuffer* buffer =
        FCursor.DecodeBlobHandle(*FCursor.BlobField(AFieldNum, AUsePhysicalFields), ARecordBuffer);
    AActualBytes = 0;
    if (AOffset < 0 || AReadBytes <= 0 || AOffset >= buffer->Size())
        return;
    // The count is cut at the end of the value: 5 bytes asked for at offset 8 of a 10-byte value
    // give 2.
    AActualBytes = std::min(AReadBytes, buffer->Size() - AOffset);
    std::memcpy(ABuffer, buffer->Buffer().data() + AOffset, size_t(AActualBytes));
}

void TOSPRAXCursor::PutBlob(uint16_t AFieldNum, uint8_t* ARecordBuffer, int32_t AOffset, const uint8_t* ABuffer,
                            int32_t AWriteBytes, bool AUsePhysicalFields)
{
    Operations().PutBlob(AFieldNum, ARecordBuffer, AOffset, ABuffer, AWriteBytes, AUsePhysicalFields);
}

// Changes the buffer alone; the chain is written when the record is posted. On a value opened for
// reading or as a copy the call does nothing and raises no error.
void TOSPRAXLocalCursor::PutBlob(uint16_t AFieldNum, uint8_t* ARecordBuffer, int32_t AOffset, const uint8_t* ABuffer,
                                 int32_t AWriteBytes, bool AUsePhysicalFields)
{
    const TOSPRAXFieldDefinition& field = *FCursor.BlobField(AFieldNum, AUsePhysicalFields);
    TOSPRAXBlobBuffer* buffer = FCursor.DecodeBlobHandle(field, ARecordBuffer);
    if (buffer->OpenMode() != TOSPRAXBlobBuffer::omReadWrite)
        return;
    // The sum is formed in 64 bits, because two valid int32_t values can overflow when added. Past
    // this check the plain int32_t sums below are in range.
    if (AOffset < 0 || AWriteBytes < 0 || int64_t(AOffset) + AWriteBytes > INT32_MAX)
        FCursor.RaiseCursorError(OSPRAX_INVALIDBLOBOFFSET);
    buffer->SetIsDirty(true);
    // A write can lengthen the value but never shorten it: 5 bytes at offset 8 of a 10-byte value
    // make it 13 long, while 5 bytes at offset 0 leave it at 10.
    if (AOffset + AWriteBytes > buffer->Size())
        buffer->SetSize(AOffset + AWriteBytes);
    if (AWriteBytes > 0)
        std::memcpy(buffer->Buffer().data() + AOffset, ABuffer, size_t(AWriteBytes));
    FCursor.ShowBlobHandle(field, ARecordBuffer, buffer, true);
}

void TOSPRAXCursor::TruncateBlob(uint16_t AFieldNum, uint8_t* ARecordBuffer, int32_t ANewLength,
                                 bool AUsePhysicalFields)
{
    Operations().TruncateBlob(AFieldNum, ARecordBuffer, ANewLength, AUsePhysicalFields);
}

// Sets the length in the buffer and marks it dirty, so the next post writes it. Length 0 also
// clears the field's flag, which makes the field blank in the record. As in PutBlob, a value not
// opened for writing is left unchanged without an error.
void TOSPRAXLocalCursor::TruncateBlob(uint16_t AFieldNum, uint8_t* ARecordBuffer, int32_t ANewLength,
                                      bool AUsePhysicalFields)
{
    const TOSPRAXFieldDefinition& field = *FCursor.BlobField(AFieldNum, AUsePhysicalFields);
    TOSPRAXBlobBuffer* buffer = FCursor.DecodeBlobHandle(field, ARecordBuffer);
    if (buffer->OpenMode() != TOSPRAXBlobBuffer::omReadWrite)
        return;
    if (ANewLength < 0)
        FCursor.RaiseCursorError(OSPRAX_INVALIDBLOBOFFSET);
    buffer->SetIsDirty(true);
    buffer->SetSize(ANewLength);
    FCursor.ShowBlobHandle(field, ARecordBuffer, buffer, true);
}

void TOSPRAXCursor::GetBlobSize(uint16_t AFieldNum, const uint8_t* ARecordBuffer, int32_t& ASize,
                                bool AUsePhysicalFields) const
{
    Operations().GetBlobSize(AFieldNum, ARecordBuffer, ASize, AUsePhysicalFields);
}

void TOSPRAXLocalCursor::GetBlobSize(uint16_t AFieldNum, const uint8_t* ARecordBuffer, int32_t& ASize,
                                     bool AUsePhysicalFields)
{
    ASize = FCursor.DecodeBlobHandle(*FCursor.BlobField(AFieldNum, AUsePhysicalFields), ARecordBuffer)->Size();
}

// Copies the references, not the values: afterwards both records name the same chain.
// OpenCopiedBlobs has to open such fields before the post, so that the destination gets a chain of
// its own. A handle is copied as it stands, with no use added.
void TOSPRAXCursor::CopyBlobBlocks(const uint8_t* ASourceRecordBuffer, uint8_t* ADestRecordBuffer,
                                   bool AUsePhysicalFields) const
{
    const auto copy = [&](const TOSPRAXFieldDefinition& AField) {
        if (AField.DataType != fdtBlob)
            return;
        ADestRecordBuffer[AField.Offset] = ASourceRecordBuffer[AField.Offset];
        // The 8 bytes are the block number and the signature, which must travel together: a number
        // with another writing's signature would be taken for a changed chain.
        std::memcpy(ADestRecordBuffer + AField.Offset + 1, ASourceRecordBuffer + AField.Offset + 1, 8);
    };
    if (AUsePhysicalFields)
        for (const TOSPRAXFieldDefinition& field : FPhysicalFields)
            copy(field);
    else
        for (const auto& field : FFieldDefinitions)
            copy(*field);
}

// Opens the BLOB fields of a record in omCopy mode. Buffers created in this mode refuse changes in
// PutBlob and TruncateBlob, and PostedBlobs leaves them out, so they are never written to the
// table.
void TOSPRAXCursor::CreateBlobCopies(uint8_t* ARecordBuffer, bool AUsePhysicalFields)
{
    const uint16_t count = AUsePhysicalFields ? uint16_t(FPhysicalFields.size()) : FFieldCount;
    for (uint16_t position = 1; position <= count; ++position) {
        const TOSPRAXFieldDefinition* field =
            AUsePhysicalFields ? &FPhysicalFields[position - 1] : FFieldDefinitions[position - 1].get();
        if (field->DataType != fdtBlob)
            continue;
        int32_t size = 0;
        // Physical fields are addressed by their own FieldNum, the cursor's fields by their
        // position counted from 1.
        OpenBlob(AUsePhysicalFields ? field->FieldNum : position, ARecordBuffer, TOSPRAXBlobBuffer::omCopy,
                 AUsePhysicalFields, false, size, true);
    }
}

// Drops one use of each open value that is unchanged or engine-owned. A changed value that the
// caller opened stays open with its changes.
void TOSPRAXCursor::CancelAllBlobs(uint8_t* ARecordBuffer)
{
    for (uint16_t position = 1; position <= FFieldCount; ++position) {
        const TOSPRAXFieldDefinition& field = *FFieldDefinitions[position - 1];
        if (field.DataType != fdtBlob || !ValidBlobHandle(position, ARecordBuffer, false))
            continue;
        const TOSPRAXBlobBuffer* buffer = DecodeBlobHandle(field, ARecordBuffer);
        if (!buffer->IsDirty() || buffer->EngineAllocated())
            FreeBlob(position, ARecordBuffer, false, true);
    }
}

// Opens each value as engine-owned and cuts it to length 0. This marks the buffers dirty, so the
// post that follows empties the chains, and FinishPostedBlobs then frees the buffers.
void TOSPRAXCursor::DeleteAllBlobs(uint8_t* ARecordBuffer)
{
    for (const TOSPRAXFieldDefinition& field : FPhysicalFields) {
        if (field.DataType != fdtBlob)
            continue;
        int32_t size = 0;
        OpenBlob(field.FieldNum, ARecordBuffer, TOSPRAXBlobBuffer::omReadWrite, true, true, size);
        TruncateBlob(field.FieldNum, ARecordBuffer, 0, true);
    }
}

// Ends one use of each open value, whether changed or not. The block number returns to the record
// where that was the last use; a value with further users still shows its handle.
void TOSPRAXCursor::RestoreBlobBlockNumbers(uint8_t* ARecordBuffer, bool AUsePhysicalFields)
{
    const uint16_t count = AUsePhysicalFields ? uint16_t(FPhysicalFields.size()) : FFieldCount;
    for (uint16_t position = 1; position <= count; ++position) {
        const TOSPRAXFieldDefinition* field =
            AUsePhysicalFields ? &FPhysicalFields[position - 1] : FFieldDefinitions[position - 1].get();
        if (field->DataType != fdtBlob ||
            !ValidBlobHandle(AUsePhysicalFields ? field->FieldNum : position, ARecordBuffer, AUsePhysicalFields))
            continue;
        FreeBlob(AUsePhysicalFields ? field->FieldNum : position, ARecordBuffer, AUsePhysicalFields, true);
    }
}

void TOSPRAXCursor::FreeAllBlobs(bool AForceFree, bool ANoRemoteCall)
{
    Operations().FreeAllBlobs(AForceFree, ANoRemoteCall);
}

// Releases buffers whatever their use count: the engine-owned ones, or with AForceFree each one of
// the cursor. Records that show their handles are not corrected, so FinishPostedBlobs restores the
// fields before it calls this.
void TOSPRAXLocalCursor::FreeAllBlobs(bool AForceFree, bool /*ANoRemoteCall*/)
{
    if (FState.FBlobBuffers == nullptr)
        return;
    // The buffers are gathered first and released afterwards, because a release removes an entry
    // from the registry that the loop is walking.
    std::vector<TOSPRAXBlobBuffer*> freed;
    int32_t handle = 0;
    TCVNHandleObject* object = nullptr;
    while (FState.FBlobBuffers->NextObject(handle, object)) {
        auto* buffer = static_cast<TOSPRAXBlobBuffer*>(object);
        if (AForceFree || buffer->EngineAllocated())
            freed.push_back(buffer);
    }
    for (TOSPRAXBlobBuffer* buffer : freed)
        FCursor.ReleaseBlobBuffer(buffer);
}

// ---- Posting records ----------------------------------------------------------------------------------------------

std::vector<TOSPRAXCursor::TPostedBlob> TOSPRAXCursor::PostedBlobs(const uint8_t* ARecordBuffer) const
{
    // Lists the open values of a physical record that take part in a post, each with its block
    // number, signature, record number and dirty state from before. RestorePostedBlobs needs that
    // state after a failure, so the list must be made before WritePostedBlobs runs. Closed fields
    // and copies are left out.
    std::vector<TPostedBlob> blobs;
    for (const TOSPRAXFieldDefinition& field : FPhysicalFields) {
        if (field.DataType != fdtBlob)
            continue;
        const int32_t value = FieldValue(field, ARecordBuffer);
        if (value >= 0 || value == INT32_MIN || !FState->FBlobBuffers->ObjectExists(-value))
            continue;
        auto* buffer = FState->FBlobBuffers->FindObjectAs<TOSPRAXBlobBuffer>(-value);
        if (buffer == nullptr || buffer->OpenMode() == TOSPRAXBlobBuffer::omCopy)
            continue;
        blobs.push_back({&field, buffer, buffer->BlockNumber(), buffer->Signature(), buffer->RecordNumber(),
                         buffer->IsDirty()});
    }
    return blobs;
}

// Writes the value into the buffer's chain under ASignature, compressed if the field asks for it.
// The caller sets the same signature in the row; if they differed, the next load would report the
// value as changed.
void TOSPRAXCursor::WriteBlobValue(TOSPRAXBlobBuffer* ABuffer, int32_t ASignature)
{
    TOSPRAXBlobFile* file = FTableManager->BlobFile();
    int32_t block = ABuffer->BlockNumber();
    const uint8_t* data = ABuffer->Buffer().data();
    int32_t size = ABuffer->Size();
    // The buffer keeps the plain value: a failed post must be able to write it again.
    std::vector<uint8_t> packed;
    const TOSPRAXFieldDefinition* field = ABuffer->FieldDefinition();
    if (size > 0 && field != nullptr && field->Compression != 0) {
        EngineManager()->Compress(data, size, field->Compression, packed);
        if (packed.size() > size_t(INT32_MAX))
            RaiseCursorError(OSPRAX_INVALIDBLOBLEN);
        data = packed.data();
        size = int32_t(packed.size());
    }
    // An empty value without a chain needs none. An empty value that has a chain is still written,
    // so that the old content goes and the chain carries the new signature.
    if (size == 0 && block == 0)
        return;
    // Under the write lock the caches are current: a get that is refused is asked once more.
    if (!file->WriteBlobChain(this, block, ASignature, data, size) &&
        !file->WriteBlobChain(this, block, ASignature, data, size))
        RaiseCursorError(OSPRAX_MEMOCORRUPT);
    // The number is set after the write has succeeded, and WritePostedBlobs then copies it into
    // the stored row.
    ABuffer->SetBlockNumber(block);
}

// AStored must hold the stored row with block numbers, not handles, since it tells which chain the
// record owns. An unchanged value in its own chain is not written and keeps its signature, unless
// AForceWrite is set. The result says whether a chain was to be written. After a failure
// RestorePostedBlobs must undo the changes made to the buffers here.
bool TOSPRAXCursor::WritePostedBlobs(std::vector<TPostedBlob>& ABlobs, uint8_t* AStored, int32_t ARecordNumber,
                                     bool AForceWrite)
{
    bool written = false;
    for (TPostedBlob& blob : ABlobs) {
        TOSPRAXBlobBuffer* buffer = blob.Buffer;
        const TOSPRAXFieldDefinition& field = *blob.Field;
        const int32_t storedBlock = FieldValue(field, AStored);
        // A value that came from another record's chain is written into this record's own chain: two records
        // never share one.
        const bool foreign = buffer->BlockNumber() != storedBlock;
        // If the buffer was loaded from block 40 and the stored row names block 12, the value goes
        // to 12 even when it is not dirty, and 40 stays with the other record. With 0 in the
        // stored row the write starts without a chain.
        if (foreign)
            buffer->SetBlockNumber(storedBlock);
        if (AForceWrite || foreign || buffer->IsDirty()) {
            // A new signature for each writing lets a cursor that holds the older row notice, on
            // loading, that its value was replaced.
            const int32_t signature = NextBlobSignature();
            buffer->SetSignature(signature);
            WriteBlobValue(buffer, signature);
            written = true;
        }
        buffer->SetIsDirty(false);
        buffer->SetRecordNumber(ARecordNumber);
        // The row gets the number, the signature and the flag together, after the write. An empty
        // value is stored as blank even though its block number may remain for reuse.
        PutFieldValue(field, AStored, buffer->BlockNumber());
        PutFieldSignature(field, AStored, buffer->Signature());
        AStored[field.Offset] = buffer->Size() > 0 ? 1 : 0;
    }
    return written;
}

// Blanks the BLOB fields of a stored row and empties their chains. The block numbers stay in the
// row and just the flags and signatures change, so the caller has to write the row afterwards.
bool TOSPRAXCursor::ClearStoredBlobs(uint8_t* AStored)
{
    bool written = false;
    for (const TOSPRAXFieldDefinition& field : FPhysicalFields) {
        if (field.DataType != fdtBlob)
            continue;
        const int32_t block = FieldValue(field, AStored);
        AStored[field.Offset] = 0;
        // A field without a chain needs nothing more than the cleared flag, and does not count as
        // written.
        if (block <= 0)
            continue;
        // The chain stays with the record slot: the record that reuses the slot writes its values into it.
        TOSPRAXBlobBuffer empty(this, EngineManager());
        empty.SetFieldDefinition(&field);
        empty.SetBlockNumber(block);
        // The emptied chain gets a new signature, so that a cursor still holding the old row finds
        // the value changed instead of reading it as empty.
        const int32_t signature = NextBlobSignature();
        WriteBlobValue(&empty, signature);
        PutFieldSignature(field, AStored, signature);
        written = true;
    }
    return written;
}

void TOSPRAXCursor::FinishPostedBlobs(const std::vector<TPostedBlob>& ABlobs, uint8_t* ARecordBuffer,
                                      int32_t /*ARecordNumber*/)
{
    // Relies on the cursor's current record already holding the row as it was stored. Both loops
    // must run before FreeAllBlobs, which deletes engine-owned buffers that ABlobs points to; the
    // list must not be used for those afterwards.
    const uint8_t* stored = FCurrentRecord->Buffer();
    for (const TPostedBlob& blob : ABlobs) {
        const TOSPRAXFieldDefinition& field = *blob.Field;
        // Values that the caller opened keep their handle in the record and stay open. They still
        // need the new signature, so that the record matches the chain once the value is freed.
        PutFieldSignature(field, ARecordBuffer, FieldSignature(field, stored));
    }
    // Engine-owned values end with the post; the caller's record then shows the stored chains.
    for (const TPostedBlob& blob : ABlobs) {
        if (!blob.Buffer->EngineAllocated())
            continue;
        const TOSPRAXFieldDefinition& field = *blob.Field;
        PutFieldValue(field, ARecordBuffer, FieldValue(field, stored));
        ARecordBuffer[field.Offset] = stored[field.Offset];
    }
    // A table without BLOB fields has no values open (the walk over the cursor's handles is skipped).
    if (BlobFieldCount() > 0)
        FreeAllBlobs(false, true);
}

// Prepares a record whose BLOB fields may name chains of another record. Such values are opened as
// engine-owned and writable, so that PostedBlobs lists them, WritePostedBlobs sees a foreign block
// number and writes them into the record's own chain, and FinishPostedBlobs frees them.
void TOSPRAXCursor::OpenCopiedBlobs(uint8_t* ARecordBuffer, const uint8_t* AStored)
{
    if (BlobFieldCount() == 0)
        return;
    for (const TOSPRAXFieldDefinition& field : FPhysicalFields) {
        if (field.DataType != fdtBlob || ARecordBuffer[field.Offset] == 0)
            continue;
        const int32_t value = FieldValue(field, ARecordBuffer);
        // With 12 in AStored, a field holding 12 is the record's own value and stays closed, while
        // one holding 40 is opened. A null AStored means there is no earlier row to compare with,
        // so each block number found is opened. Handles are negative and are skipped here.
        if (value <= 0 || (AStored != nullptr && FieldValue(field, AStored) == value))
            continue;
        int32_t size = 0;
        OpenBlob(field.FieldNum, ARecordBuffer, TOSPRAXBlobBuffer::omReadWrite, true, true, size);
    }
}

// Undoes what WritePostedBlobs changed in the buffers after a failed post; the dirty state matters
// most, since without it a retry would skip the changed values. The buffers must still exist, so
// this cannot follow FinishPostedBlobs. Data already written to the chains is not taken back here.
void TOSPRAXCursor::RestorePostedBlobs(const std::vector<TPostedBlob>& ABlobs)
{
    for (const TPostedBlob& blob : ABlobs) {
        blob.Buffer->SetBlockNumber(blob.BlockNumber);
        blob.Buffer->SetSignature(blob.Signature);
        blob.Buffer->SetRecordNumber(blob.RecordNumber);
        blob.Buffer->SetIsDirty(blob.IsDirty);
    }
}

} // namespace osprax
