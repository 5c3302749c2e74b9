// Cursor streams: the rows a cursor shows saved in the engine's own stream format (signature digest, engine version,
// field entries, rows), and such a stream loaded into a table, its fields matched to the table's by name. Every count
// and size the stream declares is checked against what is left of it before it is used. Also the delimited text
// files of imports and exports.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/cursor/ospraxcu_local.h"
#include "osprax/cursor/ospraxcu_remote.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/storage/ospraxen.h"
#include "osprax/storage/ospraxen_session.h"
#include "osprax/storage/ospraxen_tablefiles.h"
#include "osprax/storage/ospraxen_tablemgr.h"

namespace osprax {

namespace {

// Turns table rows into bytes or text and back, one row buffer at a time. A binary stream is a
// fixed header followed by rows up to its last byte, with no row count, so the save and the load
// must agree byte for byte on order and sizes. Mode 0 carries field values only; other modes put a
// row header first, and mode 2 also goes by physical records and applies rows through
// ApplyStreamRow. Saves, exports and imports pass from the cursor to its operations object, while
// the stream load runs in the cursor unless it is remote. BLOBs opened for a row stay open until
// they are freed, on success and on error.
constexpr int64_t StreamVersion = 45000;
// Saved streams carry version 45000, above both thresholds here, so they have two-byte sizes and
// hashes; the older layouts matter only when loading.
constexpr int64_t WordSizeVersion = 40200; // streams below 4.02 give one-byte data sizes
constexpr int64_t HashVersion = 41800;     // streams from 4.18 on carry the record hash in row headers
// Bounds the field entries allocated from a stream's declared count, and also the columns of an
// import's header line.
constexpr uint16_t MaxStreamFields = 1024;
constexpr size_t MaxFieldValueSize = 1024; // the largest stored form of a non-BLOB field

// Appends raw bytes with no length or padding; the reader has to know the size from the format or
// from a field entry.
void PutBytes(std::vector<uint8_t>& ADest, const void* ASource, size_t ASize)
{
    const auto* bytes = static_cast<const uint8_t*>(ASource);
    ADest.insert(ADest.end(), bytes, bytes + ASize);
}

// Writes an integer lowest byte first whatever the machine's own byte order: 45000 (hex AFC8) as
// an int64_t becomes C8 AF followed by six zero bytes. Negative values keep their two's complement
// bytes, so an int32_t of -2 gives FE FF FF FF.
template <typename T> void PutValue(std::vector<uint8_t>& ADest, T AValue)
{
    uint8_t bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(AValue) >> (8 * i));
    PutBytes(ADest, bytes, sizeof(T));
}

// Reads a stream front to back; each read says whether the bytes were there.
class TStreamReader {
public:
    // Borrows the caller's bytes without copying them, so they must outlive the reader.
    TStreamReader(const uint8_t* AData, size_t ASize) : FData(AData), FSize(ASize) {}

    size_t Left() const { return FSize - FPos; }
    size_t Position() const { return FPos; }
    // All or nothing: when fewer than ACount bytes are left, neither the destination nor the
    // position changes.
    bool Read(void* ADest, size_t ACount)
    {
        // Comparing with what is left, not adding ACount to the position, keeps a huge count from
        // wrapping around and passing.
        if (ACount > Left())
            return false;
        // A zero count skips memcpy, which must not be given null pointers even for no bytes.
        if (ACount > 0)
            std::memcpy(ADest, FData + FPos, ACount);
        FPos += ACount;
        return true;
    }
    // Counterpart of PutValue: rebuilds the value from its lowest byte up. On a short stream
    // AValue keeps what it held before.
    template <typename T> bool ReadValue(T& AValue)
    {
        uint8_t bytes[sizeof(T)];
        if (!Read(bytes, sizeof(T)))
            return false;
        uint64_t value = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            value |= uint64_t(bytes[i]) << (8 * i);
        AValue = static_cast<T>(value);
        return true;
    }
    // Gives the unread bytes in place, without a check; a caller compares its length with Left()
    // first and calls Skip once it has used them.
    const uint8_t* Here() const { return FData + FPos; }
    // Clamps at the end, so the position cannot pass the size and Left() cannot wrap below zero.
    void Skip(size_t ACount) { FPos += std::min(ACount, Left()); }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
};

// One field entry as the stream declares it. Type, size and decimals describe the stream's stored
// form, while Target points to the table's own definition, which this struct does not own; the two
// may differ, and the load then converts.
struct TStreamField {
    uint8_t DataType = 0;
    uint16_t DataSize = 0;
    uint8_t DataDecimals = 0;
    std::string Name;
    const TOSPRAXFieldDefinition* Target = nullptr;
};

} // namespace

// Mode 2 walks every physical record: physical order without the range for the length of the walk, then the index,
// the range and the filters in effect as they were.
TOSPRAXCursor::TPhysicalWalk::TPhysicalWalk(TOSPRAXCursor& ACursor, bool AActive)
    : FCursor(ACursor), FIndexPos(ACursor.FIndexPos), FRange(ACursor.FRangeInEffect), FActive(AActive)
{
    // An inactive walk leaves the cursor as it is, so callers can declare one for every mode and
    // activate it only for mode 2.
    if (!FActive)
        return;
    FCursor.SetIndexPos(PhysicalOrderPos);
    FCursor.FRangeInEffect = false;
}

// Restores on both normal exit and unwinding. Destructors are noexcept by default, so an exception
// leaving this one would end the program.
TOSPRAXCursor::TPhysicalWalk::~TPhysicalWalk()
{
    if (!FActive)
        return;
    try {
        // Index first, then the range flag, and the filters last, once both of the others are
        // back.
        FCursor.SetIndexPos(FIndexPos);
        FCursor.FRangeInEffect = FRange;
        FCursor.FLocal->RecalcFiltersInEffect();
    } catch (...) {
        // The walk's own error is the one to report.
    }
}

// The open check precedes the clear, so ADest keeps its contents if the check raises; after that
// the new stream replaces whatever was there.
void TOSPRAXCursor::SaveToStream(std::vector<uint8_t>& ADest, uint8_t AMode, bool ASendProgress)
{
    CheckOpen();
    ADest.clear();
    Operations().SaveToStream(ADest, AMode, ASendProgress);
}

// Writes the header once, then each row through writeRow, which expects the record to be in the
// row buffer already. An exception midway leaves a partial stream in ADest.
void TOSPRAXLocalCursor::SaveToStream(std::vector<uint8_t>& ADest, uint8_t AMode, bool ASendProgress)
{
    TOSPRAXCursor::TPhysicalWalk walk(FCursor, AMode == 2);

    const TOSPRAXEngineManager* engine = FCursor.EngineManager();
    // The load compares these 16 bytes with the engine's digest and with the default one before it
    // looks at anything else.
    PutBytes(ADest, engine->SignatureDigest().Bytes, 16);
    PutValue<int64_t>(ADest, StreamVersion);
    const uint16_t count = FCursor.FieldCount();
    PutValue<uint16_t>(ADest, count);
    for (uint16_t position = 1; position <= count; ++position) {
        const TOSPRAXFieldDefinition* field = FCursor.GetFieldDefinition(position);
        PutValue<uint8_t>(ADest, field->DataType);
        PutValue<uint16_t>(ADest, field->DataSize);
        PutValue<uint8_t>(ADest, field->DataDecimals);
        // The length goes out as one byte, so a name is cut to 255 bytes; the load finds the
        // table's field by this possibly shortened name.
        const std::string name = field->FieldName.substr(0, 255);
        PutValue<uint8_t>(ADest, static_cast<uint8_t>(name.size()));
        PutBytes(ADest, name.data(), name.size());
    }

    std::vector<uint8_t> row(size_t(FCursor.RecordBufferSize()), 0);
    std::array<uint8_t, MaxFieldValueSize> value{};
    const auto writeRow = [&](int32_t ARecordNumber) {
        // The row header takes 25 bytes: number 4, ID 4, hash 16, status 1. The load reads them in
        // this same order.
        if (AMode != 0) {
            PutValue<int32_t>(ADest, ARecordNumber);
            PutValue<int32_t>(ADest, FCursor.GetRecordID(row.data()));
            const TMD5Digest hash = FCursor.GetRecordHash(row.data());
            PutBytes(ADest, hash.Bytes, 16);
            PutValue<uint8_t>(ADest, FCursor.GetRecordStatus(row.data()));
        }
        for (uint16_t position = 1; position <= count; ++position) {
            const TOSPRAXFieldDefinition* field = FCursor.GetFieldDefinition(position);
            bool blank = true;
            if (field->DataType == fdtBlob) {
                // A null destination asks only whether the BLOB is blank; its content is fetched
                // below, after the open has given its size.
                FCursor.GetField(field->FieldNum, row.data(), blank, nullptr);
                PutValue<uint8_t>(ADest, blank ? 0 : 1);
                if (blank)
                    continue;
                int32_t size = 0;
                FCursor.OpenBlob(field->FieldNum, row.data(), TOSPRAXBlobBuffer::omRead, false, true, size);
                try {
                    PutValue<int32_t>(ADest, size);
                    // Kept as an offset, not a pointer, because the resize may move the vector's
                    // storage. GetBlob then reads straight into the new tail, without a second
                    // buffer.
                    const size_t at = ADest.size();
                    ADest.resize(at + size_t(std::max(size, 0)));
                    int32_t actual = 0;
                    if (size > 0)
                        FCursor.GetBlob(field->FieldNum, row.data(), 0, ADest.data() + at, size, actual, false);
                } catch (...) {
                    // The BLOB is freed on the error path too, or it would stay open on the row
                    // buffer that the next records reuse.
                    FCursor.FreeBlob(field->FieldNum, row.data(), false, true);
                    throw;
                }
                FCursor.FreeBlob(field->FieldNum, row.data(), false, true);
                continue;
            }
            // The scratch array serves every field in turn; clearing it keeps bytes of an earlier,
            // longer value from trailing a shorter one into the stream.
            value.fill(0);
            FCursor.GetField(field->FieldNum, row.data(), blank, value.data());
            PutValue<uint8_t>(ADest, blank ? 0 : 1);
            // The value goes out at its declared size with no length of its own, since the field
            // entry in the header already gives it, limited to the scratch array.
            if (!blank)
                PutBytes(ADest, value.data(), std::min<size_t>(field->DataSize, value.size()));
        }
    };

    const uint16_t step = FCursor.ProgressPercent();
    uint16_t reported = 0;
    // Reports only when the percentage has grown by at least the step since the last report. With
    // a step of 5, a report at 7 makes 12 the next one. The product is 64-bit, so large counts do
    // not overflow, and a total of 0 counts as 100.
    const auto progress = [&](int64_t ADone, int64_t ATotal) {
        const auto percent = static_cast<uint16_t>(ATotal > 0 ? std::min<int64_t>(ADone * 100 / ATotal, 100) : 100);
        if (ASendProgress && percent >= step + reported) {
            FCursor.DoProgress(percent);
            reported = percent;
        }
    };
    if (AMode == 2) {
        // Goes by physical record number from 1 up and writes every record whose status is not 0,
        // deleted ones included. Skipped records still count towards progress.
        const int32_t used = FCursor.FTableManager->GetPhysicalRecordsUsed();
        for (int32_t number = 1; number <= used; ++number) {
            FCursor.SetCurrentRecord(number);
            std::memcpy(row.data(), FCursor.FCurrentRecord->Buffer(), row.size());
            if (FCursor.GetRecordStatus(row.data()) != 0)
                writeRow(FCursor.CachedRecordNumber(number));
            progress(number, used);
        }
    } else {
        const int32_t total = FCursor.GetRecordCount();
        int32_t done = 0;
        FCursor.SetToBegin();
        // Follows the order, range and filters in effect; the first nonzero result ends the rows.
        // The total was taken once beforehand, and the cap at 100 covers a count that no longer
        // fits.
        while (FCursor.GetNextRecord(row.data()) == 0) {
            writeRow(FCursor.GetPhysicalRecordNumber());
            progress(++done, total);
        }
    }
    // The step can swallow the last report, as when it stops at 98, so the closing 100 is sent
    // here unless it already went out.
    if (ASendProgress && reported != 100)
        FCursor.DoProgress(100);
}

// Checks the header completely before the first row is touched, then stores rows one by one. An
// error in a later row does not make this method take back the rows stored before it.
void TOSPRAXCursor::LoadFromStream(const uint8_t* ASource, size_t ASourceSize, uint8_t AMode, bool ASendProgress,
                                   bool ASendErrors)
{
    CheckOpen();
    // Only a stream with bytes in it goes to the remote side; an empty one is settled by the early
    // return below, which just reports 100.
    if (IsRemote() && ASource != nullptr && ASourceSize >= 1)
        return FRemote->LoadFromStream(ASource, ASourceSize, AMode, ASendProgress, ASendErrors);
    // The code after each call relies on RaiseError throwing: no call site returns or breaks by
    // itself.
    const auto fail = [&](const std::string& AMessage) {
        EngineManager()->RaiseError(OSPRAX_LOADSTREAMERROR, {.DatabaseName = ProperDatabaseName(),
                                                             .TableName = ProperTableName(),
                                                             .Message = AMessage});
    };
    if (ASource == nullptr || ASourceSize < 1) {
        if (ASendProgress)
            DoProgress(100);
        return;
    }
    TStreamReader stream(ASource, ASourceSize);
    TMD5Digest signature;
    if (!stream.Read(signature.Bytes, 16) ||
        (std::memcmp(signature.Bytes, EngineManager()->SignatureDigest().Bytes, 16) != 0 &&
         std::memcmp(signature.Bytes, DefaultSignatureDigest().Bytes, 16) != 0))
        fail("Invalid signature in stream data");
    int64_t version = 0;
    if (!stream.ReadValue(version))
        fail("Invalid engine version number in stream data");
    uint16_t count = 0;
    // The cap is tested before the vector is allocated, so a damaged count cannot ask for more
    // than 1024 entries.
    if (!stream.ReadValue(count) || count > MaxStreamFields)
        fail("Invalid field count in stream data");
    std::vector<TStreamField> fields(count);
    for (TStreamField& field : fields) {
        uint8_t length = 0;
        bool read = stream.ReadValue(field.DataType);
        // The size takes one byte in streams below 40200 and two from there on. Reading the wrong
        // width would shift every later field of the header.
        if (version < WordSizeVersion) {
            uint8_t size = 0;
            read = read && stream.ReadValue(size);
            field.DataSize = size;
        } else
            read = read && stream.ReadValue(field.DataSize);
        // The name length is checked against the bytes left before the name is taken in place
        // through Here().
        read = read && stream.ReadValue(field.DataDecimals) && stream.ReadValue(length) && length <= stream.Left();
        if (!read)
            fail("Invalid field definitions in stream data");
        field.Name.assign(reinterpret_cast<const char*>(stream.Here()), length);
        stream.Skip(length);
        // Matching by name lets the stream hold its fields in another order than the table, or
        // only some of them; table fields it lacks keep what InitRecord gave them.
        field.Target = GetFieldDefinitionByName(field.Name);
    }

    const uint16_t step = ProgressPercent();
    uint16_t reported = 0;
    if (stream.Left() > 0) {
        TPhysicalWalk walk(*this, AMode == 2);
        // The earlier flag is saved before it changes, and the small guard struct below puts it
        // back however the block is left, including by an exception. It is raised for mode 1,
        // where PutRecordID supplies the ID from the stream.
        const bool savedSuppress = FSuppressRecordIDs;
        if (AMode == 1)
            FSuppressRecordIDs = true;
        struct TSuppress {
            bool& Flag;
            bool Saved;
            ~TSuppress() { Flag = Saved; }
        } suppress{FSuppressRecordIDs, savedSuppress};

        std::vector<uint8_t> row(size_t(RecordBufferSize()), 0);
        // Mode 2: the row as the table held it, for the cache-error handler.
        std::vector<uint8_t> old(row.size(), 0);
        // The scratch value holds the larger of the stream's and the table's form of a field: conversions never
        // run past it whatever size the stream declares.
        std::array<uint8_t, MaxFieldValueSize + 1> value{};
        // Decodes one row's values into the row buffer, in the order of the stream's field
        // entries. BLOBs it opens stay open, because the row still has to be stored with them; the
        // callers free them.
        const auto readFields = [&] {
            for (const TStreamField& field : fields) {
                uint8_t present = 0;
                if (!stream.ReadValue(present))
                    fail("Invalid NULL byte in stream data");
                const TOSPRAXFieldDefinition* target = field.Target;
                if (present == 0) {
                    PutField(target->FieldNum, row.data(), nullptr);
                    continue;
                }
                if (field.DataType == fdtBlob) {
                    if (target->DataType != fdtBlob)
                        fail("Invalid data value in stream data");
                    int32_t size = 0;
                    if (!stream.ReadValue(size))
                        fail("Invalid BLOB field size in stream data");
                    // The sign is tested first: a negative size turned into size_t would become
                    // huge, and a size beyond the remaining bytes would read past the source.
                    if (size < 0 || size_t(size) > stream.Left())
                        fail("Invalid BLOB data value in stream data");
                    int32_t ignored = 0;
                    OpenBlob(target->FieldNum, row.data(), TOSPRAXBlobBuffer::omReadWrite, false, true, ignored);
                    // Emptied before writing, so the BLOB ends up with exactly the stream's bytes.
                    // A size of 0 leaves it opened and empty, unlike the zero presence byte, which
                    // makes the field blank.
                    TruncateBlob(target->FieldNum, row.data(), 0, false);
                    if (size > 0)
                        PutBlob(target->FieldNum, row.data(), 0, stream.Here(), size, false);
                    // Only after PutBlob, which was handed the stream's bytes in place.
                    stream.Skip(size_t(size));
                    continue;
                }
                // A BLOB and a plain field do not convert into each other. Both size limits are
                // tested before the read, so the result of Read below needs no check.
                if (target->DataType == fdtBlob || field.DataSize > MaxFieldValueSize || field.DataSize > stream.Left())
                    fail("Invalid data value in stream data");
                value.fill(0);
                stream.Read(value.data(), field.DataSize);
                // Conversion happens in place, and only when type or size differs: a string stored
                // with size 11 goes through it for a table field of size 21, while an equal pair
                // is copied as it stands.
                if ((target->DataType != field.DataType || target->DataSize != field.DataSize) &&
                    !ConvertFieldValue(field.DataType, field.DataSize, field.DataDecimals, target->DataType,
                                       target->DataSize, target->DataDecimals, value.data(), value.size()))
                    fail("Invalid data value in stream data");
                PutField(target->FieldNum, row.data(), value.data());
            }
        };

        const auto report = [&] {
            // Progress is measured in bytes consumed, as the stream gives no row count: 300 of
            // 1200 bytes is 25. ASourceSize cannot be 0 after the early return above.
            const auto percent =
                static_cast<uint16_t>(std::min<uint64_t>(uint64_t(stream.Position()) * 100 / ASourceSize, 100));
            if (ASendProgress && percent >= step + reported) {
                DoProgress(percent);
                reported = percent;
            }
        };
        while (stream.Left() > 0) {
            int32_t number = 0;
            int32_t id = 0;
            TMD5Digest hash;
            uint8_t status = 0;
            if (AMode != 0) {
                bool read = stream.ReadValue(number) && stream.ReadValue(id);
                // Without the hash the row header is 9 bytes instead of 25, so the version decides
                // how far the reader moves before the status.
                if (version >= HashVersion)
                    read = read && stream.Read(hash.Bytes, 16);
                read = read && stream.ReadValue(status);
                if (!read)
                    fail("Invalid row header in stream data");
            }
            // The operation number handed to the handler is 0 for a record number of 0 whatever
            // the status, 2 for a row marked rsDeleted, and 1 otherwise.
            if (AMode == 2) {
                // A failing row goes to the cache-error handling: retried as the handler left it, skipped, or the
                // load ends (silently or with the error).
                const uint8_t operation = number == 0 ? 0 : status == rsDeleted ? 2 : 1;
                bool retrying = false;
                bool aborted = false;
                // Cleared for each row, so the handler does not get the old values of an earlier
                // one.
                std::fill(old.begin(), old.end(), 0);
                // Decoding happens once, outside the retry loop, since the stream has moved past
                // the row by then. A decoding error ends the load without asking the handler.
                try {
                    InitRecord(row.data());
                    readFields();
                } catch (...) {
                    FreeAllBlobs(false);
                    throw;
                }
                for (;;) {
                    try {
                        ApplyStreamRow(number, status, hash, id, version >= HashVersion, retrying, row.data(),
                                       old.data());
                        break;
                    } catch (...) {
                        // Held as an exception_ptr so that it can be inspected here, passed to the
                        // handler and still be rethrown unchanged later.
                        const std::exception_ptr error = std::current_exception();
                        try {
                            // Rethrown only to learn its type; errors of other types fall through
                            // to the handler with the old row still as it was.
                            std::rethrow_exception(error);
                        } catch (const EOSPRAXEngineError& E) {
                            if (E.ErrorCode() == OSPRAX_KEYORRECDELETED) {
                                // The old row is copied only if the cursor stands on the very
                                // record that failed, and before the refresh, which could change
                                // the current record.
                                if (GetPhysicalRecordNumber() == number && number != 0)
                                    CopyCurrentRecord(old.data());
                                ForceRefresh();
                            }
                        } catch (...) {
                        }
                        // Starts at 0, so a handler that sets nothing ends the load with the
                        // original error.
                        uint8_t response = 0;
                        try {
                            CacheError(number, row.data(), old.data(), error, operation, retrying, response);
                        } catch (...) {
                            FreeAllBlobs(false);
                            throw;
                        }
                        if (response == 0) {
                            FreeAllBlobs(false);
                            std::rethrow_exception(error);
                        }
                        // The retry uses the same row buffer, with any changes the handler made to
                        // it, and its BLOBs are still open for it.
                        if (response == 2) {
                            retrying = true;
                            continue;
                        }
                        // A response of 1 stops the load without an error; any value other than 0,
                        // 1 or 2 drops this row and goes on with the next.
                        aborted = response == 1;
                        break;
                    }
                }
                // Reached by applied, skipped and aborted rows alike, so the next row starts
                // without open BLOBs. After an abort the refresh and the final progress report
                // below still take place.
                FreeAllBlobs(false);
                if (aborted)
                    break;
                report();
                continue;
            }
            try {
                InitRecord(row.data());
                readFields();
                if (AMode == 0)
                    AppendRecord(row.data(), true, true);
                else {
                    // Number, ID and hash are put into the row before the append. The hash comes
                    // from the stream, or for streams older than 41800 is calculated from the row,
                    // which is why the fields must be in place first.
                    PutRecordNo(number, row.data());
                    PutRecordID(id, row.data());
                    PutRecordHash(version >= HashVersion ? hash : CalcRecordHash(row.data()), row.data());
                    AppendRecord(row.data(), true, false, false, false, true);
                }
            } catch (...) {
                FreeAllBlobs(false);
                throw;
            }
            // Only after the append, because the row's BLOBs have to be open while it is stored.
            FreeAllBlobs(false);
            report();
        }
        if (AMode != 1)
            ForceRefresh();
    }
    if (ASendProgress && reported != 100)
        DoProgress(100);
}

// ---- Delimited text -----------------------------------------------------------------------------------------------

int32_t TOSPRAXCursor::ExportTable(const std::string& AExportToFile, char ADelimiter,
                                   const TOSPRAXFieldDefinitions& AFieldDefinitions, const std::string& ADateFormat,
                                   const std::string& ATimeFormat, char ADecSeparator, bool AWriteHeaders,
                                   bool ASendProgress)
{
    CheckOpen();
    return Operations().ExportTable(AExportToFile, ADelimiter, AFieldDefinitions, ADateFormat, ATimeFormat,
                                    ADecSeparator, AWriteHeaders, ASendProgress);
}

// Collects the text in one buffer and writes it out in blocks. Returns the number of rows written,
// with the header line not counted.
int32_t TOSPRAXLocalCursor::ExportTable(const std::string& AExportToFile, char ADelimiter,
                                        const TOSPRAXFieldDefinitions& AFieldDefinitions,
                                        const std::string& ADateFormat, const std::string& ATimeFormat,
                                        char ADecSeparator, bool AWriteHeaders, bool ASendProgress)
{
    const auto fail = [&](const std::string& AMessage, const std::string& AField) {
        FCursor.EngineManager()->RaiseError(OSPRAX_EXPORTERROR, {.DatabaseName = FCursor.ProperDatabaseName(),
                                                         .TableName = FCursor.ProperTableName(),
                                                         .FieldName = AField,
                                                         .Message = AMessage});
    };
    // Tested before the file is opened, so a call without fields does not empty an existing file.
    if (AFieldDefinitions.empty())
        fail("No fields specified for export data", std::string());
    // Binary mode keeps the line ends exactly as written, and the unique_ptr closes the file when
    // an error is raised as well.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(AExportToFile.c_str(), "wb"), &std::fclose);
    if (!file)
        fail("Cannot create the file " + AExportToFile, std::string());
    std::string lines;
    const auto flush = [&] {
        if (!lines.empty() && std::fwrite(lines.data(), 1, lines.size(), file.get()) != lines.size())
            fail("Cannot write the file " + AExportToFile, std::string());
        lines.clear();
    };
    // Each item brings its own separator: CR LF after the last column, the delimiter after the
    // others. The 2 leaves room for the longer of them; with 65000 bytes waiting, a text of 600
    // makes 65602, so the buffer is flushed first.
    const auto add = [&](const std::string& AText, bool ALast) {
        if (lines.size() + AText.size() + 2 > 65535)
            flush();
        lines += AText;
        lines += ALast ? std::string("\r\n") : std::string(1, ADelimiter);
    };
    // Embedded quotes are doubled, so that one inside the text cannot pass for the closing one:
    // say "hi" becomes "say ""hi""".
    const auto quoted = [](const std::string& AText) {
        std::string text = "\"";
        for (char c : AText) {
            text += c;
            if (c == '"')
                text += '"';
        }
        return text + "\"";
    };
    if (AWriteHeaders)
        for (size_t i = 0; i < AFieldDefinitions.size(); ++i)
            add(AFieldDefinitions[i].FieldName, i + 1 == AFieldDefinitions.size());
    std::vector<uint8_t> row(size_t(FCursor.RecordBufferSize()), 0);
    std::array<uint8_t, MaxFieldValueSize> value{};
    const int32_t total = FCursor.GetRecordCount();
    const uint16_t step = FCursor.ProgressPercent();
    uint16_t reported = 0;
    int32_t written = 0;
    FCursor.SetToBegin();
    while (FCursor.GetNextRecord(row.data()) == 0) {
        for (size_t i = 0; i < AFieldDefinitions.size(); ++i) {
            // The caller's list supplies names and order only; type and size come from the table's
            // definition.
            const TOSPRAXFieldDefinition* field = FCursor.GetFieldDefinitionByName(AFieldDefinitions[i].FieldName);
            bool blank = true;
            value.fill(0);
            std::string text;
            // BLOB fields and blank values leave the text empty, but the column is still added, so
            // later columns keep their places. A blank string gives nothing between delimiters, a
            // non-blank empty one gives two quotes.
            if (field->DataType != fdtBlob) {
                FCursor.GetField(field->FieldNum, row.data(), blank, value.data());
                if (!blank) {
                    // Conversions are told one byte less than the array holds, leaving room for
                    // the zero that ends the text read from it below.
                    const auto size = static_cast<int32_t>(value.size() - 1);
                    bool done;
                    // Numbers use the caller's decimal separator and dates and times the caller's
                    // formats. Strings are taken as they are, and other types are converted to a
                    // string of at most 512 characters plus the closing zero.
                    if (field->DataType == fdtFloat || field->DataType == fdtBCD)
                        done = NumericValueToStr(value.data(), size, field->DataType, ADecSeparator);
                    else if (field->DataType == fdtDate || field->DataType == fdtTime ||
                             field->DataType == fdtTimestamp)
                        done = DateTimeValueToStr(value.data(), size, field->DataType, ADateFormat, ATimeFormat);
                    else
                        done = field->DataType == fdtString ||
                               ConvertFieldValue(field->DataType, field->DataSize, field->DataDecimals, fdtString, 513,
                                                 0, value.data(), size);
                    if (!done)
                        fail("Error exporting data value", field->FieldName);
                    text = reinterpret_cast<const char*>(value.data());
                    if (field->DataType == fdtString)
                        text = quoted(text);
                }
            }
            add(text, i + 1 == AFieldDefinitions.size());
        }
        ++written;
        const auto percent = static_cast<uint16_t>(total > 0 ? std::min<int64_t>(int64_t(written) * 100 / total, 100)
                                                             : 100);
        if (ASendProgress && percent >= step + reported) {
            FCursor.DoProgress(percent);
            reported = percent;
        }
    }
    // add writes only when the next item would not fit, so the last part of the file is still
    // waiting here.
    flush();
    if (ASendProgress && reported != 100)
        FCursor.DoProgress(100);
    return written;
}

int32_t TOSPRAXCursor::ImportTable(const std::string& AFileToImport, char ADelimiter,
                                   TOSPRAXFieldDefinitions& AFieldDefinitions, const std::string& ADateFormat,
                                   const std::string& ATimeFormat, char ADecSeparator, bool AReadHeaders,
                                   bool ASendProgress)
{
    CheckOpen();
    return Operations().ImportTable(AFileToImport, ADelimiter, AFieldDefinitions, ADateFormat, ATimeFormat,
                                    ADecSeparator, AReadHeaders, ASendProgress);
}

// Reads the whole file into memory and builds each row token by token. With AReadHeaders the
// caller's definitions are replaced by those the first line names, and stay so on return. The
// result counts appended rows; an error later in the file does not take back earlier ones here.
int32_t TOSPRAXLocalCursor::ImportTable(const std::string& AFileToImport, char ADelimiter,
                                        TOSPRAXFieldDefinitions& AFieldDefinitions, const std::string& ADateFormat,
                                        const std::string& ATimeFormat, char ADecSeparator, bool AReadHeaders,
                                        bool ASendProgress)
{
    const auto fail = [&](const std::string& AMessage) {
        FCursor.EngineManager()->RaiseError(OSPRAX_IMPORTERROR, {.DatabaseName = FCursor.ProperDatabaseName(),
                                                         .TableName = FCursor.ProperTableName(),
                                                         .Message = AMessage});
    };
    if (AFieldDefinitions.empty() && !AReadHeaders)
        fail("No fields specified");
    std::string text;
    {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(AFileToImport.c_str(), "rb"), &std::fclose);
        if (!file)
            fail("Cannot open the file " + AFileToImport);
        char chunk[65536];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
            text.append(chunk, got);
    }
    // The scanner reads up to the first zero byte: a file holding one ends there.
    text.resize(strnlen(text.c_str(), text.size()));
    // Declared after the text, so the parser is destroyed first; the text is not changed once
    // SetExpression has its pointer.
    TOSPRAXImportParser parser(&FCursor);
    parser.FieldDelimiter = ADelimiter;
    parser.ErrorCode = OSPRAX_IMPORTERROR;
    parser.ErrorTableName = FCursor.ProperTableName();
    parser.ErrorContext = "import data";
    parser.SetExpression(text.c_str());
    if (AReadHeaders)
        AFieldDefinitions.clear();

    std::vector<uint8_t> row(size_t(FCursor.RecordBufferSize()), 0);
    std::array<uint8_t, MaxFieldValueSize + 1> value{};
    FCursor.InitRecord(row.data());
    bool header = AReadHeaders;
    // Tells whether the current line has given a value or a header name yet; column counts the
    // delimiters passed on that line.
    bool seen = false;
    size_t column = 0;
    int32_t appended = 0;
    // Closes a line: stores the row if a value was seen, then resets everything for the next.
    // Empty lines append nothing, while a first line without names raises an error when headers
    // are expected.
    const auto endLine = [&] {
        if (seen && !header) {
            FCursor.AppendRecord(row.data(), true, true);
            ++appended;
        } else if (header && AFieldDefinitions.empty())
            fail("No fields specified");
        header = false;
        seen = false;
        column = 0;
        FCursor.InitRecord(row.data());
    };
    for (;;) {
        const uint8_t token = parser.NextToken();
        // The end of the text also closes a line, so a last row without a line end is kept. If the
        // file does end with one, nothing has been seen since and no extra row appears.
        if (token == 0) {
            endLine();
            break;
        }
        // A carriage return counts only together with a line feed; a line feed alone is accepted
        // below as a line end too.
        if (token == 13) {
            if (parser.NextToken() != 10)
                parser.ExpectedTokenError(10);
            parser.IncLine();
            endLine();
            continue;
        }
        if (token == 10) {
            parser.IncLine();
            endLine();
            continue;
        }
        // Only moves to the next column. Two delimiters in a row therefore leave the field between
        // them as InitRecord set it.
        if (token == static_cast<uint8_t>(ADelimiter)) {
            ++column;
            continue;
        }
        const std::string literal = parser.TokenAsString();
        if (header) {
            // Tested before the resize below, which bounds how far a header line can grow the
            // list.
            if (column >= MaxStreamFields)
                fail("Invalid number of fields");
            const TOSPRAXFieldDefinition* field = FCursor.GetFieldDefinitionByName(literal);
            // Unnamed header columns are filled with default entries. Names in columns 0 and 2
            // give three entries, and the middle one has an empty FieldName, so its values are
            // passed over in the rows.
            if (AFieldDefinitions.size() <= column)
                AFieldDefinitions.resize(column + 1);
            AFieldDefinitions[column] = *field;
            seen = true;
            continue;
        }
        if (column >= AFieldDefinitions.size())
            parser.InvalidError("Invalid number of fields");
        // Set before the column's field is looked at, so a line whose values all fall into
        // passed-over columns still appends a row.
        seen = true;
        const TOSPRAXFieldDefinition& given = AFieldDefinitions[column];
        if (given.FieldName.empty())
            continue;
        const TOSPRAXFieldDefinition* field = FCursor.GetFieldDefinitionByName(given.FieldName);
        // BLOB columns are accepted but their text is not stored; the field is made blank.
        if (field->DataType == fdtBlob) {
            FCursor.PutField(field->FieldNum, row.data(), nullptr);
            continue;
        }
        value.fill(0);
        // At most 512 bytes are taken. The array is larger and was just cleared, so a zero always
        // follows the text.
        const std::string cut = literal.substr(0, 512);
        std::memcpy(value.data(), cut.data(), cut.size());
        const auto size = static_cast<int32_t>(value.size() - 1);
        bool done;
        // An empty literal makes the field blank instead of going to a conversion.
        if (cut.empty()) {
            FCursor.PutField(field->FieldNum, row.data(), nullptr);
            continue;
        }
        // The value is converted in place from text to the field's stored form. For the plain
        // conversion the source size includes the closing zero, so "abc" is passed as 4.
        if (field->DataType == fdtDate || field->DataType == fdtTime || field->DataType == fdtTimestamp)
            done = StrToDateTimeValue(value.data(), size, field->DataType, ADateFormat, ATimeFormat);
        else if (field->DataType == fdtFloat || field->DataType == fdtBCD)
            done = StrToNumericValue(value.data(), size, field->DataType, field->DataDecimals, ADecSeparator);
        else
            done = ConvertFieldValue(fdtString, static_cast<uint16_t>(cut.size() + 1), 0, field->DataType,
                                     field->DataSize, field->DataDecimals, value.data(), size);
        if (!done)
            parser.ExpectedExpressionError(std::string("valid ") + field->FieldName + " value");
        FCursor.PutField(field->FieldNum, row.data(), value.data());
    }
    // An import reports progress only here, once every line has been handled.
    if (ASendProgress)
        FCursor.DoProgress(100);
    FCursor.ForceRefresh();
    return appended;
}

} // namespace osprax
