// SQL engine components, the BLOB stream: reads and writes the BLOB or CLOB value of a field in the cursor row of
// the record buffer that was active when the stream was made, on the row value's own stream (no copy of the value).
#pragma once

#include <cstdint>

#include "platform/db.h"
#include "platform/stream.h"

namespace hlv {

class THLVDataSet;
class THLVMemoryStream;
class THLVRowValue;

class THLVBlobStream : public TPlatformStream {
public:
    // AValue: the field's value in the active record's row; none leaves the stream empty and inert (no record).
    // bmWrite starts with an empty value, set null until something is written.
    THLVBlobStream(THLVDataSet* ADataSet, TField* AField, TBlobStreamMode AMode, THLVRowValue* AValue);
    // A written value tells the dataset that the field changed; a value only read lets go of its loaded BLOB.
    ~THLVBlobStream() override;

    using TPlatformStream::Read;
    using TPlatformStream::Write;
    int64_t Read(void* ABuffer, int64_t ACount) override;
    // "Field '%s' cannot be modified" on a stream made for reading.
    int64_t Write(const void* ABuffer, int64_t ACount) override;
    int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
    int64_t GetSize() override;
    void SetSize(int64_t ASize) override;
    // Empties the whole value, wherever the position is ("Field '%s' cannot be modified" on a read stream).
    void Truncate();

private:
    THLVDataSet* FDataSet;
    TField* FField;
    TBlobStreamMode FMode;
    bool FModified = false;
    THLVRowValue* FRowValue;
    THLVMemoryStream* Stream() const;
    void CheckWritable() const;
};

} // namespace hlv
