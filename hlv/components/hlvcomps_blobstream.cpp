/*
 * Passes reads, writes and seeks on a BLOB field to the stream of its row value, so a write
 * changes the row in the record buffer directly. The constructor settles whether there is a value
 * to work on; without one the calls do nothing and answer 0. FModified collects whether the value
 * was touched, and the destructor uses it to choose between unloading the value and reporting a
 * field change.
 */
#include "hlv/components/hlvcomps_blobstream.h"

#include "hlv/common/hlvstream.h"
#include "hlv/components/hlvcomps.h"
#include "hlv/components/hlvcomps_dataset.h"
#include "hlv/sql/hlvrow.h"

namespace hlv {

THLVBlobStream::THLVBlobStream(THLVDataSet* ADataSet, TField* AField, TBlobStreamMode AMode, THLVRowValue* AValue)
    : FDataSet(ADataSet), FField(AField), FMode(AMode), FRowValue(AValue)
{
    if (FRowValue == nullptr)
        return;
    // A value that offers no stream is treated like a missing record. Clearing FRowValue makes the
    // later calls return before Stream() is used.
    if (Stream() == nullptr) {
        FRowValue = nullptr;
        return;
    }
    HLVGuard(amRaise, [&] {
        Stream()->SetPosition(0);
        // bmWrite drops the old contents at once and counts as a change, so a stream opened and
        // freed without a write leaves the field null and still reports it.
        if (FMode == bmWrite) {
            Stream()->SetSize(0);
            FRowValue->SetNull(true);
            FModified = true;
        }
    });
}

THLVBlobStream::~THLVBlobStream()
{
    if (FRowValue == nullptr)
        return;
    const TDataSetState state = FDataSet->State();
    try {
        if (state == dsFilter || state == dsOldValue || !FModified)
            FRowValue->UnloadBlobStream();
        if (FModified)
            FDataSet->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(FField));
    } catch (...) {
        // a destructor reports nothing: the value is written already
    }
}

THLVMemoryStream* THLVBlobStream::Stream() const { return FRowValue->BlobStream(); }

void THLVBlobStream::CheckWritable() const
{
    if (FMode == bmRead)
        HLVDatabaseErrorFmt(u"Field '%s' cannot be modified", {FField->DisplayName()});
}

int64_t THLVBlobStream::Read(void* ABuffer, int64_t ACount)
{
    if (FRowValue == nullptr || ACount <= 0)
        return 0;
    int64_t read = 0;
    HLVGuard(amRaise, [&] { read = Stream()->Read(ABuffer, ACount); });
    return read;
}

int64_t THLVBlobStream::Write(const void* ABuffer, int64_t ACount)
{
    if (FRowValue == nullptr)
        return 0;
    // The check comes before the count test, so even a write of 0 bytes raises on a read stream.
    CheckWritable();
    if (ACount <= 0)
        return 0;
    int64_t written = 0;
    HLVGuard(amRaise, [&] { written = Stream()->Write(ABuffer, ACount); });
    FModified = true;
    return written;
}

int64_t THLVBlobStream::Seek(int64_t AOffset, TSeekOrigin AOrigin)
{
    if (FRowValue == nullptr)
        return 0;
    THLVStreamOrigin origin = orBeginning;
    switch (AOrigin) {
    case soBeginning: origin = orBeginning; break;
    case soCurrent: origin = orCurrent; break;
    case soEnd: origin = orEnd; break;
    default: return 0;
    }
    int64_t position = 0;
    HLVGuard(amRaise, [&] { position = Stream()->Seek(AOffset, origin); });
    return position;
}

int64_t THLVBlobStream::GetSize() { return FRowValue != nullptr ? Stream()->GetSize() : 0; }

void THLVBlobStream::SetSize(int64_t ASize)
{
    if (FRowValue == nullptr)
        return;
    HLVGuard(amRaise, [&] { Stream()->SetSize(ASize); });
    FModified = true;
}

void THLVBlobStream::Truncate()
{
    if (FRowValue == nullptr)
        return;
    CheckWritable();
    HLVGuard(amRaise, [&] { Stream()->Truncate(); });
    FModified = true;
}

} // namespace hlv
