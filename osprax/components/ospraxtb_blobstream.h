// ISAM dataset components, BLOB stream: how a BLOB field of an ISAM dataset reads and writes the value of the
// current record through the table cursor, and the part of the ISAM dataset that the stream works on.
#pragma once

#include <cstdint>
#include <exception>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "platform/db.h"

namespace osprax {

// The part of an ISAM dataset that BLOB streams need: its cursor, the record buffer of the active record, and which
// BLOB fields the record being edited has changed. The table, query and trigger-record datasets derive from it.
class TOSPRAXBaseDataSet : public TDataSet {
public:
    // nullptr when the dataset has no cursor.
    virtual TOSPRAXCursor* Cursor() const = 0;
    // The record buffer field access uses in the current state; nullptr when there is none.
    virtual uint8_t* BlobRecordBuffer() = 0;
    virtual bool BlobFieldModified(const TField* AField) const = 0;
    virtual void SetBlobFieldModified(const TField* AField) = 0;
    // A table or query dataset (writes outside edit or insert are refused) rather than the trigger record (which
    // then opens its BLOBs for reading).
    virtual bool IsCursorDataSet() const { return true; }
    // An exception that a destructor may not raise.
    virtual void HandleException(const std::exception& /*AException*/) {}
};

class TOSPRAXBlobStream : public TPlatformStream {
public:
    // Opens the field's BLOB in the cursor for the active record. A writing mode needs a field that is not read-only
    // ("Field '%s' cannot be modified") and a dataset in edit, insert or set-key state ("Dataset is not in edit or
    // insert mode"); bmWrite empties the BLOB at once.
    TOSPRAXBlobStream(TField* AField, TBlobStreamMode AMode);
    ~TOSPRAXBlobStream() override;

    using TPlatformStream::Read;
    using TPlatformStream::Write;
    int64_t Read(void* ABuffer, int64_t ACount) override;
    int64_t Write(const void* ABuffer, int64_t ACount) override;
    int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
    int64_t GetSize() override;
    void SetSize(int64_t ASize) override;
    // Cuts the BLOB at the position.
    void Truncate();
    bool Modified() const { return FModified; }

private:
    TField* FField;
    TOSPRAXBaseDataSet* FDataSet;
    uint8_t* FBuffer = nullptr;
    int32_t FFieldNo = 0;
    bool FNeedHandle = false;
    bool FOpened = false;
    bool FModified = false;
    int32_t FPosition = 0;
    TBlobStreamMode FMode;

    // The BLOB is opened and released by this stream (not held open for the record being edited).
    bool OwnsBlobBuffer() const;
};

} // namespace osprax
