// ISAM dataset components, BLOB stream: reads, writes, seeks and size changes of a BLOB value of the active record
// through the table cursor's BLOB buffer.
#include "osprax/components/ospraxtb_blobstream.h"

#include <limits>

#include "osprax/components/ospraxtb.h"

namespace osprax {

// Gives a BLOB field stream access by passing each read, write and size change to the dataset's
// cursor, addressed by field number and record buffer. The constructor decides whether the BLOB
// has to be opened first, and the other methods do nothing useful until FOpened is set. FPosition
// is shared by reading, writing, seeking and cutting. Changes only set FModified; the destructor
// then marks the field as modified in the dataset and sends the field change event, or releases an
// unchanged BLOB that this stream opened.
TOSPRAXBlobStream::TOSPRAXBlobStream(TField* AField, TBlobStreamMode AMode)
    : FField(AField), FDataSet(dynamic_cast<TOSPRAXBaseDataSet*>(AField->DataSet())), FMode(AMode)
{
    if (FDataSet == nullptr)
        OSPRAXDatabaseErrorFmt(u"Field '%s' does not belong to an ISAM dataset", {AField->DisplayName()});
    FFieldNo = AField->FieldNo();
    FBuffer = FDataSet->BlobRecordBuffer();
    // Without a record buffer the stream stays unopened: FOpened remains false, so reads and
    // writes return 0 and GetSize reports 0.
    if (FBuffer == nullptr)
        return;
    TOSPRAXCursor* cursor = FDataSet->Cursor();
    const uint16_t fieldNum = static_cast<uint16_t>(FFieldNo);
    // A field marked as modified normally has its BLOB open already. If the cursor has no valid
    // handle for it in this buffer, the stream must open it all the same.
    FNeedHandle = cursor != nullptr && FDataSet->BlobFieldModified(AField) &&
                  !cursor->ValidBlobHandle(fieldNum, FBuffer, false);
    if (OwnsBlobBuffer()) {
        uint8_t openMode = TOSPRAXBlobBuffer::omRead;
        if (FMode != bmRead) {
            if (AField->ReadOnly())
                OSPRAXDatabaseErrorFmt(u"Field '%s' cannot be modified", {AField->DisplayName()});
            const TDataSetState state = FDataSet->State();
            const bool editing = state == dsEdit || state == dsInsert || state == dsSetKey;
            if (FDataSet->IsCursorDataSet() && !editing)
                OSPRAXDatabaseError(u"Dataset is not in edit or insert mode");
            // Only a dataset that is not a cursor dataset gets here without editing. Its mode
            // falls back to bmRead, which also keeps the bmWrite truncation below from running.
            if (editing)
                openMode = TOSPRAXBlobBuffer::omReadWrite;
            else
                FMode = bmRead;
        }
        if (cursor != nullptr) {
            int32_t size = 0;
            cursor->OpenBlob(fieldNum, FBuffer, openMode, false, false, size);
        }
    }
    FOpened = true;
    if (FMode == bmWrite)
        Truncate();
}

bool TOSPRAXBlobStream::OwnsBlobBuffer() const
{
    const TDataSetState state = FDataSet->State();
    return state == dsFilter || state == dsOldValue || !FDataSet->BlobFieldModified(FField) || FNeedHandle;
}

TOSPRAXBlobStream::~TOSPRAXBlobStream()
{
    // An exception leaving a destructor would end the program, so it goes to the dataset's
    // HandleException instead.
    try {
        if (FOpened) {
            if (FModified)
                FDataSet->SetBlobFieldModified(FField);
            TOSPRAXCursor* cursor = FDataSet->Cursor();
            // A changed BLOB stays open in the cursor until the record is posted or cancelled.
            if (cursor != nullptr && !FModified && OwnsBlobBuffer())
                cursor->FreeBlob(static_cast<uint16_t>(FFieldNo), FBuffer, false, false);
        }
        if (FModified)
            FDataSet->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(FField));
    } catch (const std::exception& e) {
        FDataSet->HandleException(e);
    }
}

int64_t TOSPRAXBlobStream::Read(void* ABuffer, int64_t ACount)
{
    TOSPRAXCursor* cursor = FDataSet->Cursor();
    if (!FOpened || cursor == nullptr || ACount <= 0 || FPosition < 0)
        return 0;
    const int32_t count = static_cast<int32_t>(std::min<int64_t>(ACount, std::numeric_limits<int32_t>::max()));
    int32_t size = 0;
    cursor->GetBlobSize(static_cast<uint16_t>(FFieldNo), FBuffer, size, false);
    // Reading at or past the end gives 0 bytes. Otherwise the count is cut to what is left: with
    // size 100 and position 90, a request for 50 asks the cursor for 10.
    if (FPosition >= size)
        return 0;
    int32_t actual = 0;
    cursor->GetBlob(static_cast<uint16_t>(FFieldNo), FBuffer, FPosition, static_cast<uint8_t*>(ABuffer),
                    std::min(count, size - FPosition), actual, false);
    FPosition += actual;
    return actual;
}

int64_t TOSPRAXBlobStream::Write(const void* ABuffer, int64_t ACount)
{
    TOSPRAXCursor* cursor = FDataSet->Cursor();
    if (!FOpened || ACount <= 0)
        return 0;
    // Subtracting the position avoids overflow in the sum. At position 2147483640, 7 more bytes
    // are accepted and 8 raise the error.
    if (ACount > std::numeric_limits<int32_t>::max() - static_cast<int64_t>(FPosition))
        OSPRAXDatabaseError(u"A BLOB value cannot be larger than 2 GiB");
    if (cursor != nullptr)
        cursor->PutBlob(static_cast<uint16_t>(FFieldNo), FBuffer, FPosition, static_cast<const uint8_t*>(ABuffer),
                        static_cast<int32_t>(ACount), false);
    FPosition += static_cast<int32_t>(ACount);
    FModified = true;
    return ACount;
}

int64_t TOSPRAXBlobStream::Seek(int64_t AOffset, TSeekOrigin AOrigin)
{
    int64_t position = FPosition;
    switch (AOrigin) {
    case soBeginning: position = AOffset; break;
    case soCurrent: position = FPosition + AOffset; break;
    // The offset is added, so going back from the end takes a negative one: size 10 and offset -4
    // give position 6.
    case soEnd: position = GetSize() + AOffset; break;
    default: break;
    }
    if (position < std::numeric_limits<int32_t>::min() || position > std::numeric_limits<int32_t>::max())
        OSPRAXDatabaseError(u"A BLOB position must lie within 2 GiB");
    FPosition = static_cast<int32_t>(position);
    return FPosition;
}

int64_t TOSPRAXBlobStream::GetSize()
{
    TOSPRAXCursor* cursor = FDataSet->Cursor();
    if (!FOpened || cursor == nullptr)
        return 0;
    int32_t size = 0;
    cursor->GetBlobSize(static_cast<uint16_t>(FFieldNo), FBuffer, size, false);
    return size;
}

void TOSPRAXBlobStream::SetSize(int64_t ASize)
{
    if (!FOpened)
        return;
    if (ASize < 0 || ASize > std::numeric_limits<int32_t>::max())
        OSPRAXDatabaseError(u"A BLOB value cannot be larger than 2 GiB");
    const int64_t size = GetSize();
    TOSPRAXCursor* cursor = FDataSet->Cursor();
    if (ASize == size || cursor == nullptr)
        return;
    if (ASize > size)
        {
        // Growing is a put of zero bytes at the new size; the static byte only supplies a valid
        // pointer. FPosition does not move.
        static const uint8_t none = 0;
        cursor->PutBlob(static_cast<uint16_t>(FFieldNo), FBuffer, static_cast<int32_t>(ASize), &none, 0, false);
    }
    else
        cursor->TruncateBlob(static_cast<uint16_t>(FFieldNo), FBuffer, static_cast<int32_t>(ASize), false);
    FModified = true;
}

void TOSPRAXBlobStream::Truncate()
{
    if (!FOpened)
        return;
    // A negative position, which Seek allows, cuts at 0.
    if (TOSPRAXCursor* cursor = FDataSet->Cursor())
        cursor->TruncateBlob(static_cast<uint16_t>(FFieldNo), FBuffer, std::max(FPosition, 0), false);
    FModified = true;
}

} // namespace osprax
