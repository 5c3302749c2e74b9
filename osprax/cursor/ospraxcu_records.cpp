// ISAM table cursor: reading the current record, preparing new ones (defaults, validity, auto-increment values, record
// IDs, hashes) and the editing operations with their triggers, record locks and index upkeep. Every check runs
// before anything is written; an edit that fails outside a transaction drops what it left in the table's caches, so
// that no later flush writes half an edit and a retry starts clean.
#include <chrono>
#include <cstring>
#include <ctime>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/cursor/ospraxcu_local.h"
#include "osprax/lib/ospraxcn.h"
#include "osprax/lib/ospraxcr.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/storage/ospraxen_session.h"
#include "osprax/storage/ospraxen_tablemgr.h"

namespace osprax {

namespace {

// These numbers form the contract with the Error hook that RunEdit calls: the first three say
// which edit failed, the last two are the answers it acts on. Another answer, including the
// initial 0, lets the original exception go on to the caller.
constexpr uint8_t ErrorTypeAppend = 0;
constexpr uint8_t ErrorTypeModify = 1;
constexpr uint8_t ErrorTypeDelete = 3;
constexpr uint8_t ResponseAbort = 1;
constexpr uint8_t ResponseRetry = 2;
// An error hook that keeps answering retry is not followed for ever.
constexpr int MaxEditRetries = 1000;

// The record ID and the record hash sit in the record header without a blank flag in front.
// ReadFieldData therefore reads them at Offset itself rather than at Offset + 1, and
// WriteFieldData refuses them; they are set through PutRecordID and PutRecordHash.
bool IsPseudoField(const TOSPRAXFieldDefinition& AField)
{
    return AField.FieldNum == RecordIDFieldNum || AField.FieldNum == RecordHashFieldNum;
}

// The local date and time now as a date-time (days since 1899-12-30).
double LocalNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    // 25569 is the number of days from 1899-12-30 to 1970-01-01. With 108000 local seconds since
    // 1970 the whole days are 1, giving 25570, and the remaining 21600 seconds become 21600000 ms
    // or 0.25, so the result is 25570.25, six in the morning.
    const double days = double((seconds + local.tm_gmtoff) / 86400) + 25569.0;
    const double time = double((seconds + local.tm_gmtoff) % 86400) * 1000.0 + double(millis);
    return days + time / 86400000.0;
}

// A date-time in the stored form of the field's type.
void StoreDateTime(uint8_t ADataType, double ADateTime, uint8_t* AValue)
{
    // The stored width depends on the type: a date or a time takes four bytes, and the remaining
    // case takes an eight-byte double, so AValue must have room for that. LoadDateTime is the
    // reverse and has to change together with this.
    int32_t day = 0;
    int32_t milliseconds = 0;
    DateTimeToDayAndTime(ADateTime, day, milliseconds);
    if (ADataType == fdtDate)
        PutLEInt32(AValue, day);
    else if (ADataType == fdtTime)
        PutLEInt32(AValue, milliseconds);
    else {
        // A timestamp is one count of milliseconds: day 2 and 1000 ms give 172801000.0.
        const double stamp = double(day) * 86400000.0 + double(milliseconds);
        std::memcpy(AValue, &stamp, sizeof(stamp));
    }
}

double LoadDateTime(uint8_t ADataType, const uint8_t* AValue)
{
    if (ADataType == fdtDate)
        return DayAndTimeToDateTime(GetLEInt32(AValue), 0);
    if (ADataType == fdtTime)
        return DayAndTimeToDateTime(0, GetLEInt32(AValue));
    double stamp = 0;
    std::memcpy(&stamp, AValue, sizeof(stamp));
    // The cast cuts off the fraction, which leaves the whole days: 172801000.0 / 86400000.0 is a
    // little over 2, so the day is 2 and the rest is 1000 ms.
    const auto day = static_cast<int32_t>(stamp / 86400000.0);
    return DayAndTimeToDateTime(day, static_cast<int32_t>(stamp - double(day) * 86400000.0));
}

// Returns -1, 0 or 1. Two values of which neither is less count as equal, so a NaN would come out
// as 0 and pass both bounds; CheckConstraint sorts that case out before it calls this for floats.
template <typename T> int Compare(T A, T B)
{
    return A < B ? -1 : (B < A ? 1 : 0);
}

} // namespace

// ---- Field values -------------------------------------------------------------------------------------------------

void TOSPRAXCursor::ReadFieldData(const TOSPRAXFieldDefinition& ADefinition, const uint8_t* ARecordBuffer,
                                  bool& AIsBlank, uint8_t* AFieldBuffer) const
{
    // Header fields are reported as filled whatever they contain, since they have no flag that
    // could say otherwise.
    if (IsPseudoField(ADefinition)) {
        AIsBlank = false;
        if (AFieldBuffer != nullptr)
            std::memcpy(AFieldBuffer, ARecordBuffer + ADefinition.Offset, ADefinition.DataSize);
        return;
    }
    // An ordinary field is one flag byte, 0 for blank, followed by its value. A caller that only
    // wants to know whether the field is blank passes null for AFieldBuffer.
    AIsBlank = ARecordBuffer[ADefinition.Offset] == 0;
    // The value bytes are copied for a blank field as well, so the caller has to look at AIsBlank.
    // Of a BLOB slot only the first four bytes are handed out, whatever DataSize says.
    if (AFieldBuffer != nullptr)
        std::memcpy(AFieldBuffer, ARecordBuffer + ADefinition.Offset + 1,
                    ADefinition.DataType == fdtBlob ? 4 : ADefinition.DataSize);
}

void TOSPRAXCursor::WriteFieldData(const TOSPRAXFieldDefinition& ADefinition, uint8_t* ARecordBuffer,
                                   bool ABlobEmpty, bool AWriteToExpressions, const uint8_t* AFieldBuffer)
{
    // Writes to expression and header fields are dropped without an error, which lets callers loop
    // over all fields without sorting these out first.
    if ((ADefinition.ExpressionField && !AWriteToExpressions) || IsPseudoField(ADefinition))
        return;
    uint8_t* flag = ARecordBuffer + ADefinition.Offset;
    uint8_t* value = flag + 1;
    // A null buffer is the way to make a field blank. For a BLOB only the flag is cleared and the
    // value bytes stay, because they name the record's stored chain, which a later edit writes
    // into again.
    if (AFieldBuffer == nullptr) {
        if (ADefinition.DataType != fdtBlob)
            std::memset(value, 0, ADefinition.DataSize);
        *flag = 0;
        return;
    }
    switch (ADefinition.DataType) {
    case fdtString: {
        // The whole slot is zeroed before the text goes in. Leftovers of a longer earlier text
        // would otherwise stay behind the new one and enter the record hash, so that equal values
        // could hash differently.
        std::memset(value, 0, ADefinition.DataSize);
        // One byte is kept for the closing zero: a DataSize of 21 holds at most 20 bytes of text.
        const size_t limit = ADefinition.DataSize > 0 ? ADefinition.DataSize - 1u : 0u;
        std::string text(reinterpret_cast<const char*>(AFieldBuffer),
                         strnlen(reinterpret_cast<const char*>(AFieldBuffer), limit));
        // Trailing spaces go unless the field is of fixed length or trimming is switched off. A
        // text of nothing but spaces ends up empty and is stored as blank below.
        if (ADefinition.SubType != fstFixedChar && !FSuppressFieldTrimming)
            while (!text.empty() && text.back() == ' ')
                text.pop_back();
        if (ADefinition.CharCase == 1)
            LocaleLowerCase(uint32_t(FLocaleID), text);
        else if (ADefinition.CharCase == 2)
            LocaleUpperCase(uint32_t(FLocaleID), text);
        // The case conversion works on a std::string whose length it may change, so the limit is
        // applied again before the copy into the slot.
        text.resize(std::min(text.size(), limit));
        std::memcpy(value, text.data(), text.size());
        *flag = text.empty() ? 0 : 1;
        break;
    }
    case fdtBlob:
        // The flag is raised for a negative number unless the caller says the BLOB is empty. In
        // the other cases it keeps the state it had, so this path does not clear a flag set
        // earlier.
        std::memcpy(value, AFieldBuffer, 4);
        if (GetLEInt32(AFieldBuffer) < 0 && !ABlobEmpty)
            *flag = 1;
        break;
    case fdtBoolean: {
        // Two bytes are read from the caller, and either one being non-zero means true. Storing
        // exactly 1 or 0 keeps true values identical byte for byte, which keys and the record hash
        // rely on.
        const uint16_t normalised = (AFieldBuffer[0] | AFieldBuffer[1]) != 0 ? 1 : 0;
        std::memset(value, 0, ADefinition.DataSize);
        value[0] = uint8_t(normalised);
        *flag = 1;
        break;
    }
    default:
        // The value counts as filled even when all its bytes are zero. A number 0 is thus
        // different from a blank, which needs a null buffer.
        std::memcpy(value, AFieldBuffer, ADefinition.DataSize);
        *flag = 1;
        break;
    }
}

void TOSPRAXCursor::GetField(uint16_t AFieldNum, const uint8_t* ARecordBuffer, bool& AIsBlank,
                             uint8_t* AFieldBuffer) const
{
    ReadFieldData(*GetFieldDefinition(AFieldNum), ARecordBuffer, AIsBlank, AFieldBuffer);
}

// Writes by logical field number and then recomputes the expression fields. That step is left out
// when the field written is itself an expression, since it would replace the value just stored.
// ARecordBuffer must be a logical record, with room for the expression slots.
void TOSPRAXCursor::PutField(uint16_t AFieldNum, uint8_t* ARecordBuffer, const uint8_t* AFieldBuffer,
                             bool AWriteToExpressions, bool ABlobEmpty)
{
    const TOSPRAXFieldDefinition& field = *GetFieldDefinition(AFieldNum);
    WriteFieldData(field, ARecordBuffer, ABlobEmpty, AWriteToExpressions, AFieldBuffer);
    // A logical record buffer has the expression slots: they follow the fields they are computed from.
    if (!field.ExpressionField)
        CalculateExpressionFields(ARecordBuffer);
}

// Works by physical field number, and unlike GetField it raises an out-of-range error for a number
// that has no definition.
void TOSPRAXCursor::GetPhysicalField(uint16_t AFieldNum, const uint8_t* ARecordBuffer, bool& AIsBlank,
                                     uint8_t* AFieldBuffer) const
{
    const TOSPRAXFieldDefinition* field = GetPhysicalFieldDefinition(AFieldNum);
    if (field == nullptr)
        RaiseOutOfRange(std::to_string(AFieldNum));
    ReadFieldData(*field, ARecordBuffer, AIsBlank, AFieldBuffer);
}

// Touches the one field and recomputes no expressions, so it suits a buffer that holds just the
// physical record. A field defined as an expression is left as it is.
void TOSPRAXCursor::PutPhysicalField(uint16_t AFieldNum, uint8_t* ARecordBuffer, const uint8_t* AFieldBuffer,
                                     bool ABlobEmpty)
{
    const TOSPRAXFieldDefinition* field = GetPhysicalFieldDefinition(AFieldNum);
    if (field == nullptr)
        RaiseOutOfRange(std::to_string(AFieldNum));
    WriteFieldData(*field, ARecordBuffer, ABlobEmpty, false, AFieldBuffer);
}

// ---- Preparing records --------------------------------------------------------------------------------------------

void TOSPRAXCursor::ClearRecord(uint8_t* ARecordBuffer) const
{
    // The larger of the logical and the physical size is cleared, so a buffer passed here must be
    // able to hold both.
    std::memset(ARecordBuffer, 0, std::max<size_t>(FRecordSize, size_t(PhysicalRecordSize())));
}

// Clears the buffer and then fills in the defaults. Each default is a text that is either a
// keyword such as CURRENT_DATE, compared without regard to case, or a literal parsed for the
// field's type. A literal that does not parse as a 64-bit integer raises a conversion error, which
// leaves the buffer partly filled.
void TOSPRAXCursor::InitRecord(uint8_t* ARecordBuffer)
{
    CheckOpen();
    ClearRecord(ARecordBuffer);
    if (!FHasDefaultValues)
        return;
    for (const TOSPRAXFieldDefinition& field : FPhysicalFields) {
        if (field.Default.empty() || field.DataType == fdtBlob)
            continue;
        const std::string& text = field.Default;
        const auto keyword = [&](const char* AWord) { return CompareTextNoCase(text, AWord) == 0; };
        // Eight spare zero bytes let the numeric cases write a full eight-byte value whatever
        // DataSize is, and give strings a closing zero.
        std::vector<uint8_t> value(size_t(field.DataSize) + 8, 0);
        switch (field.DataType) {
        case fdtString: {
            const std::string stored = keyword("CURRENT_GUID") ? CreateGUIDStr() : text;
            // The copy stops one byte short of the buffer so that a zero remains at the end.
            // WriteFieldData searches for that zero and then cuts the text to the field's own
            // limit.
            std::memcpy(value.data(), stored.data(), std::min<size_t>(stored.size(), value.size() - 1));
            break;
        }
        case fdtDate:
            StoreDateTime(fdtDate, keyword("CURRENT_DATE") ? LocalNow() : AnsiStrToDate(text), value.data());
            break;
        case fdtTime:
            StoreDateTime(fdtTime, keyword("CURRENT_TIME") ? LocalNow() : AnsiStrToTime(text), value.data());
            break;
        case fdtTimestamp: {
            double stamp;
            // Either half of the current moment can be a timestamp default. With LocalNow at
            // 45000.75, CURRENT_DATE gives 45000.0, midnight of that day, and CURRENT_TIME gives
            // 0.75, which is 18:00 on day zero.
            if (keyword("CURRENT_TIMESTAMP"))
                stamp = LocalNow();
            else if (keyword("CURRENT_DATE"))
                stamp = double(int64_t(LocalNow()));
            else if (keyword("CURRENT_TIME")) {
                const double now = LocalNow();
                stamp = now - double(int64_t(now));
            } else
                stamp = AnsiStrToDateTime(text);
            StoreDateTime(fdtTimestamp, stamp, value.data());
            break;
        }
        case fdtBoolean:
            value[0] = AnsiStrToBoolean(text) ? 1 : 0;
            break;
        case fdtSmallInt:
        case fdtWord: {
            // Signed and unsigned 16-bit fields share this code because the bit pattern is the
            // same: -1 becomes 65535 and is stored as two bytes of 255. The low byte goes first.
            const auto number = static_cast<uint16_t>(AnsiStrToInt(text));
            value[0] = uint8_t(number);
            value[1] = uint8_t(number >> 8);
            break;
        }
        case fdtInteger:
            PutLEInt32(value.data(), AnsiStrToInt(text));
            break;
        case fdtFloat: {
            const double number = AnsiStrToFloat(text);
            std::memcpy(value.data(), &number, sizeof(number));
            break;
        }
        case fdtBCD: {
            TBcd bcd{};
            CurrToBCDValue(field.DataDecimals, bcd, AnsiStrToCurr(text));
            std::memcpy(value.data(), &bcd, std::min<size_t>(sizeof(bcd), field.DataSize));
            break;
        }
        case fdtLargeInt: {
            // std::stoll stops at the first character it cannot use, so "12abc" yields 12 with
            // used at 2. Comparing used with the length turns that into an error, and a throw for
            // no digits or a number too large ends in the same conversion error.
            size_t used = 0;
            int64_t number = 0;
            try {
                number = std::stoll(text, &used);
            } catch (...) {
                used = 0;
            }
            if (used == 0 || used != text.size())
                RaiseConversionError("'%s' is not a valid integer value", {text});
            std::memcpy(value.data(), &number, sizeof(number));
            break;
        }
        default:
            // Bytes fields: no default form is defined, the field stays blank.
            continue;
        }
        // The default takes the same path as a value posted by a caller, so it is trimmed, changed
        // in case and flagged in the same way, and expression fields are passed over.
        WriteFieldData(field, ARecordBuffer, false, false, value.data());
    }
}

// Compares a stored value with the text of a limit, after parsing the text for the field's type.
// AKind 1 tests a minimum and any other value a maximum. Both limits are inclusive, and a limit
// text that is not a number raises a conversion error for 64-bit fields.
bool TOSPRAXCursor::CheckConstraint(const std::string& AText, int AKind, const TOSPRAXFieldDefinition& AField,
                                    const uint8_t* AValue) const
{
    int order = 0; // the value against the constraint
    switch (AField.DataType) {
    case fdtString: {
        // The stored text need not have a closing zero within DataSize, so its length is bounded
        // here before c_str is handed to the comparison.
        std::string value(reinterpret_cast<const char*>(AValue), strnlen(reinterpret_cast<const char*>(AValue),
                                                                          AField.DataSize));
        order = CompareLocaleStrings(uint32_t(FLocaleID), value.c_str(), AText.c_str(), false, -1);
        order = order < 0 ? -1 : (order > 0 ? 1 : 0);
        break;
    }
    case fdtDate:
        order = Compare(LoadDateTime(fdtDate, AValue), AnsiStrToDate(AText));
        break;
    case fdtTime:
        order = Compare(LoadDateTime(fdtTime, AValue), AnsiStrToTime(AText));
        break;
    case fdtTimestamp:
        order = Compare(LoadDateTime(fdtTimestamp, AValue), AnsiStrToDateTime(AText));
        break;
    case fdtSmallInt: {
        int16_t value;
        std::memcpy(&value, AValue, sizeof(value));
        order = Compare<int64_t>(value, AnsiStrToInt(AText));
        break;
    }
    case fdtInteger:
        order = Compare<int64_t>(GetLEInt32(AValue), AnsiStrToInt(AText));
        break;
    case fdtWord: {
        uint16_t value;
        std::memcpy(&value, AValue, sizeof(value));
        // The limit is cut to 16 bits just as InitRecord cuts a default, so that both sides are
        // unsigned 16-bit numbers.
        order = Compare<int64_t>(value, static_cast<uint16_t>(AnsiStrToInt(AText)));
        break;
    }
    case fdtLargeInt: {
        int64_t value;
        std::memcpy(&value, AValue, sizeof(value));
        // The same strict parse as for defaults: the whole text has to be used, so "10x" is an
        // error and not a limit of 10.
        size_t used = 0;
        int64_t limit = 0;
        try {
            limit = std::stoll(AText, &used);
        } catch (...) {
            used = 0;
        }
        if (used == 0 || used != AText.size())
            RaiseConversionError("'%s' is not a valid integer value", {AText});
        order = Compare(value, limit);
        break;
    }
    case fdtFloat: {
        double value;
        std::memcpy(&value, AValue, sizeof(value));
        const double limit = AnsiStrToFloat(AText);
        // A value that does not compare (NaN) fails either bound.
        if (!(value >= limit) && !(value < limit))
            return false;
        order = Compare(value, limit);
        break;
    }
    case fdtBCD: {
        TBcd bcd{};
        std::memcpy(&bcd, AValue, std::min<size_t>(sizeof(bcd), AField.DataSize));
        order = Compare(BCDValueToCurr(bcd), AnsiStrToCurr(AText));
        break;
    }
    case fdtBoolean: {
        const int value = (AValue[0] | AValue[1]) != 0 ? 1 : 0;
        // False sorts before true, so a minimum of true admits true alone.
        order = Compare(value, AnsiStrToBoolean(AText) ? 1 : 0);
        break;
    }
    default:
        // Types without a case above, BLOBs among them, have no order to test and pass whatever
        // the limit says.
        return true;
    }
    // An order of 0 passes either way: with a minimum of 5 the value 5 gives 0 and is accepted,
    // while 4 gives -1 and is refused.
    return AKind == 1 ? order >= 0 : order <= 0;
}

// Returns normally when the record is acceptable and otherwise raises an error that names the
// field. It changes nothing, which is why the edits call it on their scratch copy before they
// allocate or write anything.
void TOSPRAXCursor::CheckRecordValidity(const uint8_t* ARecordBuffer)
{
    for (const TOSPRAXFieldDefinition& field : FPhysicalFields) {
        if (!field.Required && field.Minimum.empty() && field.Maximum.empty())
            continue;
        bool blank = false;
        // The buffer is zeroed and at least nine bytes long, so that reading a short value as a
        // wider one stays inside it and strings are closed by a zero.
        std::vector<uint8_t> value(size_t(std::max<uint16_t>(field.DataSize, 8)) + 1, 0);
        ReadFieldData(field, ARecordBuffer, blank, value.data());
        const TOSPRAXErrorContext context{
            .DatabaseName = ProperDatabaseName(), .TableName = ProperTableName(), .FieldName = field.FieldName};
        if (field.Required && blank)
            EngineManager()->RaiseError(OSPRAX_REQDERR, context);
        // Limits do not apply to a blank field, except for strings: a blank string is tested as an
        // empty text, so a minimum of "A" refuses it even when the field is not required.
        if (!blank || field.DataType == fdtString) {
            if (!field.Minimum.empty() && !CheckConstraint(field.Minimum, 1, field, value.data()))
                EngineManager()->RaiseError(OSPRAX_MINVALERR, context);
            if (!field.Maximum.empty() && !CheckConstraint(field.Maximum, 2, field, value.data()))
                EngineManager()->RaiseError(OSPRAX_MAXVALERR, context);
        }
    }
}

// Runs twice per append. With AIncrement false it gives blank fields the next number without
// touching the header; with true, once the record is stored, it moves the header on. An append
// that fails in between has used up no number. All auto-increment fields of one record receive the
// same number, as the header stands still during the first pass.
void TOSPRAXCursor::SetAutoIncFields(uint8_t* ARecordBuffer, bool AIncrement)
{
    for (const TOSPRAXFieldDefinition& field : FPhysicalFields) {
        if (field.DataType != fdtInteger || field.SubType != fstAutoInc)
            continue;
        uint8_t* flag = ARecordBuffer + field.Offset;
        if (!AIncrement) {
            // A value the caller supplied is kept. The second pass then raises the header to it if
            // it is larger.
            if (*flag == 0) {
                PutLEInt32(flag + 1, IncWrap(FTableManager->GetDataHeader().LastAutoIncID));
                *flag = 1;
            }
            continue;
        }
        const int32_t value = GetLEInt32(flag + 1);
        const int32_t last = FTableManager->GetDataHeader().LastAutoIncID;
        // With 41 as the last number, a value of 100 moves it to 100 and a value of 7 leaves it at
        // 41. At the largest 32-bit number the stored value is taken even though it is lower,
        // because std::max would hold the counter at the top and numbering could not start over.
        SetLastAutoIncID(last == 2147483647 ? value : std::max(last, value));
        SessionManager()->SetSessionLastAutoInc(FTableManager->GetDataHeader().LastAutoIncID);
    }
}

// Two passes as in SetAutoIncFields: first the new ID goes into the record, later the table's last
// ID is raised to it. With FSuppressRecordIDs the ID already in the buffer is kept, and the second
// pass still takes it into account.
void TOSPRAXCursor::SetRecordID(uint8_t* ARecordBuffer, bool AIncrement)
{
    if (!AIncrement) {
        if (!FSuppressRecordIDs)
            PutRecordID(IncWrap(LastRecordID()), ARecordBuffer);
        return;
    }
    SetLastRecordID(std::max(LastRecordID(), GetRecordID(ARecordBuffer)));
}

// The first 25 bytes are the record header, which contains the hash itself and data that changes
// without the fields changing, so hashing starts behind them. A record with no bytes after the
// header gets the digest of empty input.
TMD5Digest TOSPRAXCursor::CalcRecordHash(const uint8_t* ARecordBuffer)
{
    const size_t size = size_t(PhysicalRecordSize());
    if (size <= 25)
        return MD5DigestOfBuffer(nullptr, 0);
    // Without BLOBs, and outside a result set, the field bytes can be hashed as they stand and no
    // image has to be built.
    if (BlobFieldCount() == 0 && !FResultSet)
        return MD5DigestOfBuffer(ARecordBuffer + 25, size - 25);
    // BLOB and hidden fields stay zero in the image. A BLOB slot carries a handle or a chain
    // reference instead of the value, so the same row would otherwise hash differently from one
    // moment to the next. The image lives in a buffer shared through FState, which each call
    // overwrites.
    uint8_t* image = FState->FHashRecord->Buffer();
    std::memset(image, 0, size);
    for (const TOSPRAXFieldDefinition& field : FPhysicalFields)
        if (field.DataType != fdtBlob && !field.Hidden && size_t(field.Offset) + field.DataSize + 1 <= size)
            std::memcpy(image + field.Offset, ARecordBuffer + field.Offset, size_t(field.DataSize) + 1);
    return MD5DigestOfBuffer(image + 25, size - 25);
}

// ---- Reading ------------------------------------------------------------------------------------------------------

uint16_t TOSPRAXCursor::GetCurrentRecord(uint8_t* ARecordBuffer, bool ALockIt)
{
    CheckOpen();
    return Operations().GetCurrentRecord(ARecordBuffer, ALockIt);
}

// Delivers the current record, and with ALockIt also starts an edit: the record is remembered in
// FLastRecord, where LocalModifyRecord looks for the state the edit began with and
// LocalCancelRecord for the number to unlock. Returns 0 with the record, or one of the edge codes
// with a cleared buffer.
uint16_t TOSPRAXCursor::LocalGetCurrentRecord(uint8_t* ARecordBuffer, bool ALockIt)
{
    BeginReadAccess();
    try {
        const int32_t number = GetPhysicalRecordNumber();
        if (ALockIt && number != 0) {
            FState->FLastRecord->Copy(*FCurrentRecord);
            // Protocol 0 locks the record when the edit starts. Under the other protocol no lock
            // is taken here, and LocalModifyRecord compares and locks when the record is posted.
            const bool pessimistic = SessionManager()->LockProtocol() == 0;
            if (pessimistic)
                LockRecord(number);
            if (!FExclusive) {
                // The record as stored now against the copy the caller read.
                RefreshCurrentRecord(OSPRAXDirectionNone);
                // The comparison covers the 16 bytes from offset 9, the last part of the 25-byte
                // header. It needs no look at the fields themselves.
                const bool changed = std::memcmp(ARecordBuffer + 9, FCurrentRecord->Buffer() + 9, 16) != 0 ||
                                     GetRecordStatus(FCurrentRecord->Buffer()) == rsDeleted;
                // The lock is given back before the error is raised, so that an edit which did not
                // start leaves none behind.
                if (changed) {
                    if (pessimistic)
                        UnlockRecord(number);
                    RaiseCursorError(OSPRAX_KEYORRECDELETED);
                }
                // Copied a second time because the refresh may have brought in a newer version
                // than the one saved before the lock was taken.
                FState->FLastRecord->Copy(*FCurrentRecord);
            }
        }
    } catch (...) {
        ReadUnlockTable();
        throw;
    }
    ReadUnlockTable();
    uint16_t result = 0;
    if (FBOF && FEOF)
        result = OSPRAX_NOCURRREC;
    else if (FBOF)
        result = OSPRAX_BOF;
    else if (FEOF)
        result = OSPRAX_EOF;
    // The buffer is cleared so that the caller does not go on working with the row it held before
    // the cursor reached an edge.
    if (result != 0) {
        ClearRecord(ARecordBuffer);
        return result;
    }
    CopyCurrentRecord(ARecordBuffer);
    return 0;
}

uint16_t TOSPRAXCursor::CloneCurrentRecord(uint8_t* ARecordBuffer)
{
    CheckOpen();
    return Operations().CloneCurrentRecord(ARecordBuffer);
}

// Fills the buffer with a copy that can be appended as a new record. The header stays zero, since
// a new record gets its own number, ID and hash. With a null buffer the call just tells whether
// there is a current record.
uint16_t TOSPRAXCursor::LocalCloneCurrentRecord(uint8_t* ARecordBuffer)
{
    BeginReadAccess();
    try {
        RefreshCurrentRecord(OSPRAXDirectionNone);
        VerifyCurrentRecord(OSPRAXDirectionNone);
    } catch (...) {
        ReadUnlockTable();
        throw;
    }
    ReadUnlockTable();
    if (FBOF && FEOF)
        return OSPRAX_NOCURRREC;
    if (ARecordBuffer == nullptr)
        return 0;
    ClearRecord(ARecordBuffer);
    // The BLOB values are read from a copy of the current record, which itself never holds open handles.
    std::vector<uint8_t> source(FCurrentRecord->Buffer(), FCurrentRecord->Buffer() + PhysicalRecordSize());
    for (const TOSPRAXFieldDefinition& field : FPhysicalFields) {
        // Left blank on purpose: SetAutoIncFields gives a number to blank fields only, so a copied
        // value would be stored again in the new record.
        if (field.DataType == fdtInteger && field.SubType == fstAutoInc)
            continue;
        bool blank = true;
        std::vector<uint8_t> value(size_t(std::max<uint16_t>(field.DataSize, 8)) + 1, 0);
        ReadFieldData(field, source.data(), blank, value.data());
        if (blank)
            continue;
        if (field.DataType != fdtBlob) {
            WriteFieldData(field, ARecordBuffer, false, false, value.data());
            continue;
        }
        // An independent copy: a new read-write value filled with the stored one.
        int32_t size = 0;
        // Opening a BLOB leaves its handle in the buffer it is opened on, here the private copy.
        // That handle is freed on both the normal and the failing path below, while the new value
        // stays open in ARecordBuffer for the append to post.
        OpenBlob(field.FieldNum, source.data(), TOSPRAXBlobBuffer::omRead, true, true, size);
        try {
            int32_t newSize = 0;
            OpenBlob(field.FieldNum, ARecordBuffer, TOSPRAXBlobBuffer::omReadWrite, true, true, newSize);
            const TOSPRAXBlobBuffer* from = DecodeBlobHandle(field, source.data());
            PutBlob(field.FieldNum, ARecordBuffer, 0, from->Buffer().data(), from->Size(), true);
        } catch (...) {
            FreeBlob(field.FieldNum, source.data(), true, true);
            throw;
        }
        FreeBlob(field.FieldNum, source.data(), true, true);
    }
    return 0;
}

// ---- Editing ------------------------------------------------------------------------------------------------------

void TOSPRAXCursor::LockRecord(int32_t ARecordNumber)
{
    CheckOpen();
    if (FExclusive || FMarkedReadOnly)
        return;
    if (ARecordNumber == 0)
        ARecordNumber = GetPhysicalRecordNumber();
    // The table manager read-locks the table to look for changes while it takes the record's byte, and leaves that
    // lock to its caller: a lock this call took is given back at once (the record's byte protects the record).
    TOSPRAXTableLockManager* locks = FTableManager->TableManagerLocks();
    // A missing lock manager counts as held before. That keeps every later use of locks behind
    // !heldBefore, where the pointer is known to be set.
    const bool heldBefore = locks == nullptr || !locks->LockStates().Empty();
    bool changed = false;
    try {
        changed = FTableManager->LockRecord(ARecordNumber);
    } catch (...) {
        if (!heldBefore && locks->LockStates().Contains(lsReadLocked))
            FTableManager->ReadUnlockTable();
        throw;
    }
    const bool release = !heldBefore && locks->LockStates().Contains(lsReadLocked);
    try {
        if (!FSuppressTriggers)
            EngineManager()->RecordLockTrigger(0, SessionManager(), FDatabaseManager, this, ARecordNumber);
        // Resynchronising has to happen before the read lock is given back, or the table could
        // change again while the cursor is catching up.
        if (changed || PerformChangeDetection())
            Resynchronise(true);
    } catch (...) {
        if (release)
            FTableManager->ReadUnlockTable();
        throw;
    }
    if (release)
        FTableManager->ReadUnlockTable();
}

void TOSPRAXCursor::UnlockRecord(int32_t ARecordNumber)
{
    if (FExclusive || FMarkedReadOnly || FTableManager == nullptr)
        return;
    Operations().UnlockRecord(ARecordNumber);
}

// The hook is told after the lock is gone. It gets 1 here and 0 from LockRecord, and in both cases
// the real number and not the 0 a caller may have passed.
void TOSPRAXCursor::LocalUnlockRecord(int32_t ARecordNumber)
{
    if (ARecordNumber == 0)
        ARecordNumber = GetPhysicalRecordNumber();
    FTableManager->UnlockRecord(ARecordNumber);
    if (!FSuppressTriggers)
        EngineManager()->RecordLockTrigger(1, SessionManager(), FDatabaseManager, this, ARecordNumber);
}

bool TOSPRAXCursor::RecordIsLocked() const
{
    return FTableManager != nullptr && FTableManager->RecordIsLocked(GetPhysicalRecordNumber());
}

void TOSPRAXCursor::LockTable()
{
    CheckOpen();
    if (FExclusive || FMarkedReadOnly)
        return;
    Operations().LockTable();
}

void TOSPRAXCursor::LocalLockTable()
{
    // If LockTable already reports a change, the separate detection is not run; either one leads
    // to the same resynchronisation.
    if (FTableManager->LockTable() || PerformChangeDetection())
        Resynchronise(true);
}

void TOSPRAXCursor::UnlockTable()
{
    CheckOpen();
    if (FExclusive || FMarkedReadOnly)
        return;
    Operations().UnlockTable();
}

void TOSPRAXCursor::LocalUnlockTable()
{
    FTableManager->UnlockTable();
}

// Semaphores have no shortcut for exclusive or read-only cursors, unlike record and table locks,
// so the request is passed on in those cases too.
bool TOSPRAXCursor::LockSemaphore(int32_t ASemaphoreToLock)
{
    CheckOpen();
    return Operations().LockSemaphore(ASemaphoreToLock);
}

bool TOSPRAXCursor::LocalLockSemaphore(int32_t ASemaphoreToLock)
{
    return FTableManager->LockSemaphore(ASemaphoreToLock);
}

bool TOSPRAXCursor::UnlockSemaphore(int32_t ASemaphoreToUnlock)
{
    CheckOpen();
    return Operations().UnlockSemaphore(ASemaphoreToUnlock);
}

bool TOSPRAXCursor::LocalUnlockSemaphore(int32_t ASemaphoreToUnlock)
{
    return FTableManager->UnlockSemaphore(ASemaphoreToUnlock);
}

// Inside a transaction no write lock is taken here, and the cursor just looks for changes.
// EndWrite asks the same question again, so the transaction state must be the same at both calls
// or the lock would be left or released wrongly.
void TOSPRAXCursor::BeginWrite()
{
    if (InTransaction())
        CheckForChanges();
    else
        WriteLockTable();
}

void TOSPRAXCursor::EndWrite()
{
    if (!InTransaction())
        WriteUnlockTable();
}

// The key belongs to the index that is selected at the moment, so SelectIndexPos has to come
// first.
std::vector<uint8_t> TOSPRAXCursor::RecordKey(const uint8_t* ARecordBuffer) const
{
    std::vector<uint8_t> key(KeySize(), 0);
    GetKeyValues(ARecordBuffer, key.data());
    return key;
}

// Moves the cursor straight to the key that follows a removed one, at the place RemoveIndexKey
// reported. False means the cursor was not placed and the caller must call
// RepositionCurrentRecord.
bool TOSPRAXCursor::PositionAfterRemoval(const TOSPRAXIndexTree::TKeyPlace& APlace)
{
    // Only a plain walk of the index in key order: a range, a filter or physical order decide the next record
    // otherwise, and a search for the removed key finds it then.
    if (APlace.Page == 0 || IsPhysicalNavigation() || HasActiveFilters() || FState->FFiltersInEffect ||
        FRangeInEffect || UsesFilterKeys() || GetRecordCount() == 0)
        return false;
    TOSPRAXPage* page = nullptr;
    if (!GetPage(APlace.Page, page))
        return false;
    // The place was noted during the removal, so it is checked against the page as it is now.
    // Slots count from 1: on a leaf with 10 keys, slots 1 to 10 are accepted and 11 is not. A page
    // that is refused is handed back with PutPage.
    if (!page->IsLeaf() || APlace.Slot < 1 || APlace.Slot > page->GetNumberOfKeys()) {
        PutPage(page);
        return false;
    }
    TWalk walk;
    walk.Page = page;
    walk.Slot = APlace.Slot;
    walk.Sequence = APlace.Sequence;
    // The page goes over to the cursor together with the walk, which is why this path has no
    // PutPage.
    TakeWalk(walk);
    FBOF = FEOF = false;
    RefreshCurrentRecord(OSPRAXDirectionNone);
    VerifyCurrentRecord(OSPRAXDirectionNone);
    return true;
}

void TOSPRAXCursor::RestoreAfterEdit(uint8_t AIndexPos)
{
    SelectIndexPos(AIndexPos);
}

// Runs an edit and lets the Error hook decide what follows a failure. AEdit is called again from
// its start on a retry, so it has to undo its own locks and cached changes before it throws.
// ARecordNumber is a function because the number is wanted as it stands when the failure happens.
void TOSPRAXCursor::RunEdit(uint8_t AErrorType, const std::function<int32_t()>& ARecordNumber,
                            uint8_t* ARecordBuffer, const std::function<void()>& AEdit)
{
    for (int attempt = 0;; ++attempt) {
        try {
            AEdit();
            return;
        } catch (const EOSPRAXAbort&) {
            throw;
        } catch (const std::exception& e) {
            // The counter starts at 0, so an edit that keeps failing runs at most 1001 times, and
            // the last failure goes to the caller without another question to the hook.
            if (FSuppressTriggers || attempt >= MaxEditRetries)
                throw;
            uint8_t response = 0;
            EngineManager()->Error(AErrorType, SessionManager(), FDatabaseManager, this, ARecordNumber(),
                                   ARecordBuffer, e, response);
            if (response == ResponseAbort)
                throw EOSPRAXAbort();
            if (response != ResponseRetry)
                throw;
        }
    }
}

void TOSPRAXCursor::AppendRecord(uint8_t* ARecordBuffer, bool ARefreshFilter, bool ASetRecordHash,
                                 bool ASkipKeyChecks, bool ASkipAutoInc, bool ACopyRecordNo)
{
    CheckOpen();
    CheckNotReadOnly();
    Operations().AppendRecord(ARecordBuffer, ARefreshFilter, ASetRecordHash, ASkipKeyChecks, ASkipAutoInc,
                              ACopyRecordNo);
}

// Prepares the record in a scratch buffer, checks it completely, and only then allocates a slot,
// stores the record and adds its keys. The caller's buffer gets its number, ID and hash after the
// indexes are done, so a failure before that point leaves these as they were for a retry.
void TOSPRAXCursor::LocalAppendRecord(uint8_t* ARecordBuffer, bool ARefreshFilter, bool ASetRecordHash,
                                      bool ASkipKeyChecks, bool ASkipAutoInc, bool ACopyRecordNo)
{
    // Done before RunEdit, so a retry does not open the copied values a second time.
    OpenCopiedBlobs(ARecordBuffer, nullptr);
    RunEdit(ErrorTypeAppend, [] { return -1; }, ARecordBuffer, [&] {
        std::vector<TPostedBlob> blobs = PostedBlobs(ARecordBuffer);
        FState->FLastRecord->Initialize(0);
        if (!FSuppressTriggers)
            EngineManager()->Trigger(0, SessionManager(), FDatabaseManager, this, -1, ARecordBuffer,
                                     FState->FLastRecord->Buffer());
        // The loops below select one index after another, so the active one is remembered for the
        // end and for the failure path.
        const uint8_t indexPos = FIndexPos;
        const bool transaction = InTransaction();
        BeginWrite();
        int32_t number = 0;
        bool locked = false;
        try {
            // A slot left by a deleted record is used first. When there is none, indicated by 0,
            // the number is one past the last record in use.
            number = NextFreeRecordNumber();
            if (number == 0)
                number = PhysicalRecordsUsed() + 1;
            LockRecord(number);
            locked = true;
            uint8_t* scratch = FState->FScratchRecord->Buffer();
            const size_t size = size_t(PhysicalRecordSize());
            std::memcpy(scratch, ARecordBuffer, size);
            // For a moment the record number slot carries the number from the caller's buffer, or
            // 0. NoteCachedRecordNumber reads it from there next to the real number, and the line
            // after that puts the real number in.
            PutRecordNo(ACopyRecordNo ? GetRecordNo(ARecordBuffer) : 0, scratch);
            // Comes before the validity check, since a required auto-increment field would
            // otherwise be refused as blank.
            if (!ASkipAutoInc && FHasAutoIncFields)
                SetAutoIncFields(scratch, false);
            if (FHasValidityChecks)
                CheckRecordValidity(scratch);
            SetRecordID(scratch, false);
            // The hash is taken once the field values are final. Auto-increment numbers filled in
            // later would not be covered by it.
            if (ASetRecordHash)
                PutRecordHash(CalcRecordHash(scratch), scratch);
            const uint8_t count = IndexCount();
            // Each index's key at its offset in one buffer that the cursor keeps from append to append.
            std::vector<uint8_t>& keys = FState->FAppendKeys;
            // Offsets are kept instead of pointers because the buffer may move as it grows. With
            // key sizes 4 and 12 the keys start at 0 and 4 and the buffer ends at 16. The 256
            // places cover every value an index position can have.
            std::array<size_t, 256> keyAt{};
            keys.clear();
            for (uint8_t position = 0; position <= count; ++position) {
                SelectIndexPos(position);
                keyAt[position] = keys.size();
                keys.resize(keys.size() + KeySize());
                GetKeyValues(scratch, keys.data() + keyAt[position]);
                // Every unique index is tested before AllocateRecord, so a duplicate in the last
                // index is found while nothing has been written yet.
                if (!ASkipKeyChecks && KeyUnique() && KeyExists(keys.data() + keyAt[position]))
                    RaiseKeyViolation();
            }
            TOSPRAXRecord* record = AllocateRecord();
            number = record->Number();
            PutRecordStatus(FCachedUpdates ? rsCached : rsActive, scratch);
            NoteCachedRecordNumber(number, GetRecordNo(scratch));
            PutRecordNo(number, scratch);
            bool blobsWritten = false;
            if (BlobFieldCount() > 0) {
                // The slot's chains (those of the record deleted there) take the new values; a field with no
                // open value stays blank.
                for (const TOSPRAXFieldDefinition& field : FPhysicalFields)
                    if (field.DataType == fdtBlob) {
                        // The eight bytes after the flag refer to the chain. They are taken from
                        // the slot, since those in the caller's record belong to a different
                        // record or to open handles.
                        std::memcpy(scratch + field.Offset + 1, record->Buffer() + field.Offset + 1, 8);
                        scratch[field.Offset] = 0;
                    }
                try {
                    blobsWritten = WritePostedBlobs(blobs, scratch, number, true);
                } catch (...) {
                    PutRecord(record);
                    throw;
                }
            }
            record->CopyBuffer(scratch);
            record->SetIsDirty(true);
            // The copies are made before PutRecord, which ends this method's use of the cached
            // record.
            FCurrentRecord->CopyBuffer(record->Buffer());
            PutRecord(record);
            IncRecordCount();
            // ASkipAutoInc is not asked here: a record copied in with its own numbers still has to
            // raise the table's last number, or the next append could hand one of them out again.
            if (FHasAutoIncFields)
                SetAutoIncFields(FCurrentRecord->Buffer(), true);
            SetRecordID(FCurrentRecord->Buffer(), true);
            // Where the key of the index the cursor walks lands places the cursor afterwards.
            TOSPRAXIndexTree::TKeyPlace place;
            for (uint8_t position = 0; position <= count; ++position) {
                SelectIndexPos(position);
                AddIndexKey(keys.data() + keyAt[position], number, position == indexPos ? &place : nullptr);
            }
            if (HasTextIndex())
                AddRecordWords(FCurrentRecord->Buffer(), number, TextIndexedMemos(nullptr, &blobs));
            FState->FCurRecordNumber = number;
            // Brings the caller's header in line with what was stored, so that a following edit or
            // delete with this buffer passes the comparison with the stored record.
            PutRecordNo(number, ARecordBuffer);
            PutRecordID(GetRecordID(FCurrentRecord->Buffer()), ARecordBuffer);
            PutRecordHash(GetRecordHash(FCurrentRecord->Buffer()), ARecordBuffer);
            FlushBuffers(false, false, true, true, blobsWritten);
            SynchLastUpdateStamps();
            FinishPostedBlobs(blobs, ARecordBuffer, number);
            CalculateExpressionFields(FCurrentRecord->Buffer());
            RestoreAfterEdit(indexPos);
            // The filter bitmap or range is brought up to date first, then the cursor is placed.
            // The place noted by AddIndexKey saves a search; if it cannot be used, the record is
            // looked up the usual way.
            if (ARefreshFilter) {
                RefreshRangeAndFilterUpdate(number, FCurrentRecord->Buffer(), FCurrentRecord->Buffer());
                if (indexPos <= count && PlaceOnAddedKey(place, number, keys.data() + keyAt[indexPos])) {
                    RefreshCurrentRecord(OSPRAXDirectionNone);
                    VerifyCurrentRecord(OSPRAXDirectionNone);
                } else
                    RepositionCurrentRecord();
            }
            if (!FSuppressTriggers)
                EngineManager()->Trigger(1, SessionManager(), FDatabaseManager, this, number,
                                         FCurrentRecord->Buffer(), FState->FLastRecord->Buffer());
        } catch (...) {
            // The undo steps for the posted BLOB values come first, then the caches, the index
            // selection, the locks. Inside a transaction the caches are left alone, as they also
            // hold the earlier changes of that transaction.
            RestorePostedBlobs(blobs);
            if (!transaction)
                FTableManager->FreeBuffers(false, true, false);
            FIndexPos == indexPos ? void() : SelectIndexPos(indexPos);
            if (locked)
                UnlockRecord(number);
            EndWrite();
            FState->FLastRecord->Initialize(0);
            throw;
        }
        UnlockRecord(number);
        EndWrite();
        FState->FLastRecord->Initialize(0);
    });
}

void TOSPRAXCursor::ModifyRecord(uint8_t* ARecordBuffer, bool AUnlockIt, bool ARefreshFilter, bool ASkipKeyChecks)
{
    CheckOpen();
    CheckNotReadOnly();
    Operations().ModifyRecord(ARecordBuffer, AUnlockIt, ARefreshFilter, ASkipKeyChecks);
}

// Replaces the current record, using FLastRecord as the state the edit began with. Keys and words
// are compared between old and new, so just the indexes that are affected are changed. A failure
// keeps FLastRecord and a lock taken at the start of the edit, so the caller can correct the
// record and post again or cancel.
void TOSPRAXCursor::LocalModifyRecord(uint8_t* ARecordBuffer, bool AUnlockIt, bool ARefreshFilter, bool ASkipKeyChecks)
{
    const bool pessimistic = SessionManager()->LockProtocol() == 0;
    OpenCopiedBlobs(ARecordBuffer, FCurrentRecord->Buffer());
    RunEdit(ErrorTypeModify, [&] { return GetRecordNo(FState->FLastRecord->Buffer()); }, ARecordBuffer, [&] {
        std::vector<TPostedBlob> blobs = PostedBlobs(ARecordBuffer);
        int32_t number = GetPhysicalRecordNumber();
        if (!FSuppressTriggers)
            EngineManager()->Trigger(2, SessionManager(), FDatabaseManager, this, number, ARecordBuffer,
                                     FState->FLastRecord->Buffer());
        const uint8_t indexPos = FIndexPos;
        const bool transaction = InTransaction();
        BeginWrite();
        bool locked = false;
        try {
            // Read again because BeginWrite may have picked up changes that moved the cursor since
            // the trigger ran.
            number = GetPhysicalRecordNumber();
            if (number == 0)
                RaiseCursorError(OSPRAX_NOCURRREC);
            // The record as stored now (another cursor may have changed it).
            RefreshCurrentRecord(OSPRAXDirectionNone);
            // Without a lock from the start of the edit, the record has to prove unchanged now:
            // same header bytes, not deleted, and still the record the cursor stands on. With
            // protocol 0 the lock has held others off since then.
            if (!pessimistic && !FExclusive) {
                if (std::memcmp(FState->FLastRecord->Buffer() + 9, FCurrentRecord->Buffer() + 9, 16) != 0 ||
                    GetRecordStatus(FCurrentRecord->Buffer()) == rsDeleted ||
                    GetRecordNo(FState->FLastRecord->Buffer()) != number)
                    RaiseCursorError(OSPRAX_KEYORRECDELETED);
                LockRecord(number);
                locked = true;
            }
            uint8_t* scratch = FState->FScratchRecord->Buffer();
            const size_t size = size_t(PhysicalRecordSize());
            std::memcpy(scratch, ARecordBuffer, size);
            PutRecordStatus(rsActive, scratch);
            PutRecordNo(number, scratch);
            if (FHasValidityChecks)
                CheckRecordValidity(scratch);
            // A record keeps its ID for life, so the stored one overrides whatever the caller's
            // buffer contains.
            if (!FSuppressRecordIDs)
                PutRecordID(GetRecordID(FCurrentRecord->Buffer()), scratch);
            // With cached updates the hash from the caller's buffer is kept, so the record still
            // carries the hash it had before the change.
            if (!FCachedUpdates)
                PutRecordHash(CalcRecordHash(scratch), scratch);
            const uint8_t count = IndexCount();
            // The old and the new key of every index, side by side in one buffer (at keyStarts[position]).
            std::vector<uint8_t> keys;
            std::vector<size_t> keyStarts(size_t(count) + 1, 0);
            for (uint8_t position = 0; position <= count; ++position) {
                SelectIndexPos(position);
                const auto size = static_cast<size_t>(KeySize());
                keyStarts[position] = keys.size();
                // The buffer is enlarged before oldKey is taken from it, as growing may move it.
                // Key sizes of 4 and 10 give starts at 0 and 8 and a total of 28 bytes.
                keys.resize(keys.size() + 2 * size, 0);
                uint8_t* oldKey = keys.data() + keyStarts[position];
                GetKeyValues(FCurrentRecord->Buffer(), oldKey);
                GetKeyValues(scratch, oldKey + size);
                // An unchanged key is not looked up, because the search would find this very
                // record and report it as its own duplicate.
                if (!ASkipKeyChecks && KeyUnique() && CompareKeys(oldKey, oldKey + size, KeySize()) != 0 &&
                    KeyExists(oldKey + size))
                    RaiseKeyViolation();
            }
            // The stored memo values the full-text index holds words of, before the new values replace them.
            const bool textIndex = HasTextIndex();
            const TMemoTexts oldMemos = textIndex ? TextIndexedMemos(FCurrentRecord->Buffer(), nullptr) : TMemoTexts();
            TOSPRAXRecord* record = nullptr;
            // A read that fails is tried once more before the edit gives up.
            if (!GetRecord(number, false, OSPRAXDirectionNone, record, false) &&
                !GetRecord(number, false, OSPRAXDirectionNone, record, false))
                RaiseCursorError(OSPRAX_READERR);
            // Set after the hash was handled and before the record is stored, so that it replaces
            // the active status from above.
            if (FCachedUpdates)
                PutRecordStatus(rsCached, scratch);
            bool blobsWritten = false;
            if (BlobFieldCount() > 0) {
                // Every BLOB field names the record's own chain; open values are written into it.
                for (const TOSPRAXFieldDefinition& field : FPhysicalFields)
                    if (field.DataType == fdtBlob)
                        std::memcpy(scratch + field.Offset + 1, record->Buffer() + field.Offset + 1, 8);
                try {
                    blobsWritten = WritePostedBlobs(blobs, scratch, number, false);
                } catch (...) {
                    PutRecord(record);
                    throw;
                }
            }
            record->CopyBuffer(scratch);
            record->SetIsDirty(true);
            PutRecord(record);
            SetRecordID(scratch, true);
            bool keysChanged = false;
            for (uint8_t position = 0; position <= count; ++position) {
                SelectIndexPos(position);
                const uint8_t* oldKey = keys.data() + keyStarts[position];
                const auto size = static_cast<size_t>(KeySize());
                // Compared byte by byte. An index whose key is the same needs no change, and if
                // that is true for all of them the index header need not be written either.
                if (std::equal(oldKey, oldKey + size, oldKey + size))
                    continue;
                ReplaceIndexKey(oldKey, oldKey + size, number);
                keysChanged = true;
            }
            if (textIndex) {
                // Only memos posted with the record can have changed; the others keep their words.
                const TMemoTexts newMemos = TextIndexedMemos(nullptr, &blobs);
                // The old text of a memo is passed on only if the same field was posted with a new
                // value; otherwise its words would be taken out of the index with nothing to
                // replace them.
                TMemoTexts changedOld;
                for (const auto& entry : oldMemos)
                    for (const auto& posted : newMemos)
                        if (posted.first == entry.first)
                            changedOld.push_back(entry);
                if (UpdateRecordWords(scratch, FCurrentRecord->Buffer(), number, changedOld, newMemos))
                    keysChanged = true;
            }
            // Not done earlier, because the old keys and the old words are read from
            // FCurrentRecord above.
            FCurrentRecord->CopyBuffer(scratch);
            // The caller gets the complete new header back, including the hash, so the same buffer
            // can be used for another edit.
            std::memcpy(ARecordBuffer, scratch, 25);
            FlushBuffers(false, false, true, keysChanged, blobsWritten);
            SynchLastUpdateStamps();
            FinishPostedBlobs(blobs, ARecordBuffer, number);
            CalculateExpressionFields(FCurrentRecord->Buffer());
            RestoreAfterEdit(indexPos);
            if (ARefreshFilter) {
                RefreshRangeAndFilterUpdate(number, FCurrentRecord->Buffer(), FState->FLastRecord->Buffer());
                // With no key changed, no filter or range and the index unchanged since the cursor copied its leaf,
                // finding the record again lands on the same slot of the same leaf: the position stands as it is.
                const bool positionStands =
                    !keysChanged && !HasActiveFilters() && !FState->FFiltersInEffect && !FRangeInEffect &&
                    !IsPhysicalNavigation() && !FBOF && !FEOF && FState->FCurrentPageStamp != 0 &&
                    FState->FCurrentPageStamp == FTableManager->IndexFile()->ContentStamp() &&
                    FState->FCurKeyCounter >= 1 && FState->FCurKeyCounter <= FState->FCurrentPage->GetNumberOfKeys() &&
                    FState->FCurrentPage->GetRecordNumber(FState->FCurKeyCounter) == number;
                if (!positionStands)
                    RepositionCurrentRecord();
            }
            if (!FSuppressTriggers)
                EngineManager()->Trigger(3, SessionManager(), FDatabaseManager, this, number, scratch,
                                         FState->FLastRecord->Buffer());
        } catch (...) {
            RestorePostedBlobs(blobs);
            if (!transaction)
                FTableManager->FreeBuffers(false, true, false);
            // An error in one of the index loops can leave a different index selected, and the
            // cursor must go on walking the one it had.
            FIndexPos == indexPos ? void() : SelectIndexPos(indexPos);
            if (locked)
                UnlockRecord(number);
            EndWrite();
            throw;
        }
        // Releases the lock that was taken in this call. One taken at the start of the edit is
        // released separately below, and only if the caller asks for it with AUnlockIt.
        if (locked)
            UnlockRecord(number);
        EndWrite();
        if (AUnlockIt && pessimistic)
            UnlockRecord(number);
        FState->FLastRecord->Initialize(0);
    });
}

void TOSPRAXCursor::CancelRecord()
{
    CheckOpen();
    Operations().CancelRecord();
}

void TOSPRAXCursor::LocalCancelRecord()
{
    if (SessionManager()->LockProtocol() == 0) {
        // An edit whose start failed holds no lock: a cancel then has nothing to release.
        int32_t number = GetRecordNo(FState->FLastRecord->Buffer());
        // Nothing remembered from an edit start, so the current record is the one that might be
        // locked.
        if (number == 0)
            number = GetPhysicalRecordNumber();
        if (number != 0 && FTableManager->RecordIsLocked(number))
            UnlockRecord(number);
    }
    FState->FLastRecord->Initialize(0);
}

void TOSPRAXCursor::DeleteRecord(uint8_t* ARecordBuffer, bool ARefreshFilter)
{
    CheckOpen();
    CheckNotReadOnly();
    Operations().DeleteRecord(ARecordBuffer, ARefreshFilter);
}

// Takes the record's keys and words out, frees its slot and moves the cursor to the next record.
// The caller's buffer must still match the stored record, otherwise the delete is refused, unless
// the cursor is exclusive.
void TOSPRAXCursor::LocalDeleteRecord(uint8_t* ARecordBuffer, bool ARefreshFilter)
{
    RunEdit(ErrorTypeDelete, [&] { return GetRecordNo(FState->FLastRecord->Buffer()); }, ARecordBuffer, [&] {
        const std::vector<TPostedBlob> blobs;
        // The trigger and the Error hook read the record and its number from here, so it has to be
        // filled before either can be called.
        FState->FLastRecord->Copy(*FCurrentRecord);
        int32_t number = GetPhysicalRecordNumber();
        if (!FSuppressTriggers)
            EngineManager()->Trigger(4, SessionManager(), FDatabaseManager, this, number, FCurrentRecord->Buffer(),
                                     FState->FLastRecord->Buffer());
        const uint8_t indexPos = FIndexPos;
        const bool transaction = InTransaction();
        BeginWrite();
        bool locked = false;
        try {
            number = GetPhysicalRecordNumber();
            // Both edge flags set means there is no record. The error is raised before a lock is
            // taken, and locked tells the failure path so.
            if (FBOF && FEOF) {
                ClearRecord(ARecordBuffer);
                RaiseCursorError(OSPRAX_NOCURRREC);
            }
            // The lock comes before the refresh, so that the record cannot change between the
            // comparison and the delete. It is taken under either protocol.
            LockRecord(number);
            locked = true;
            RefreshCurrentRecord(OSPRAXDirectionNone);
            if (!FExclusive && (std::memcmp(ARecordBuffer + 9, FCurrentRecord->Buffer() + 9, 16) != 0 ||
                                GetRecordStatus(FCurrentRecord->Buffer()) == rsDeleted))
                RaiseCursorError(OSPRAX_KEYORRECDELETED);
            // Saved again after the refresh, so the trigger after the delete sees the record as it
            // was when it went.
            FState->FLastRecord->Copy(*FCurrentRecord);
            const uint8_t count = IndexCount();
            // Where the active index's next key is once this one goes: the cursor moves there after the delete.
            TOSPRAXIndexTree::TKeyPlace next;
            for (uint8_t position = 0; position <= count; ++position) {
                SelectIndexPos(position);
                // The keys are computed from the record as stored and freshly read, since a key
                // from an outdated copy would not be found. This must happen before
                // DeallocateRecord changes the record.
                RemoveIndexKey(RecordKey(FCurrentRecord->Buffer()).data(), position == indexPos ? &next : nullptr);
            }
            // Every word of the row goes, also those of memos nobody opened.
            if (HasTextIndex())
                DeleteRecordWords(FCurrentRecord->Buffer(), TextIndexedMemos(FCurrentRecord->Buffer(), nullptr));
            DecRecordCount();
            TOSPRAXRecord* record = nullptr;
            if (!GetRecord(number, false, OSPRAXDirectionNone, record, false) &&
                !GetRecord(number, false, OSPRAXDirectionNone, record, false))
                RaiseCursorError(OSPRAX_READERR);
            bool blobsWritten = false;
            if (BlobFieldCount() > 0) {
                try {
                    blobsWritten = ClearStoredBlobs(record->Buffer());
                } catch (...) {
                    PutRecord(record);
                    throw;
                }
            }
            DeallocateRecord(record);
            // The cursor's copy now shows the freed slot, and has to be taken before PutRecord
            // gives the cached record up.
            FCurrentRecord->CopyBuffer(record->Buffer());
            PutRecord(record);
            FlushBuffers(false, false, true, true, blobsWritten);
            FreeAllBlobs(false, true);
            SynchLastUpdateStamps();
            RestoreAfterEdit(indexPos);
            if (ARefreshFilter) {
                // The range and filter are told about the removal first, because the step to the
                // next record depends on them.
                RefreshRangeAndFilterDelete(number, ARecordBuffer);
                if (!PositionAfterRemoval(next))
                    RepositionCurrentRecord();
            }
            // The trigger after the delete gets a record that is empty apart from its number, with
            // the old values in FLastRecord.
            FState->FScratchRecord->Initialize(0);
            PutRecordNo(number, FState->FScratchRecord->Buffer());
            if (!FSuppressTriggers)
                EngineManager()->Trigger(5, SessionManager(), FDatabaseManager, this, number,
                                         FState->FScratchRecord->Buffer(), FState->FLastRecord->Buffer());
        } catch (...) {
            RestorePostedBlobs(blobs);
            if (!transaction)
                FTableManager->FreeBuffers(false, true, false);
            FIndexPos == indexPos ? void() : SelectIndexPos(indexPos);
            if (locked)
                UnlockRecord(number);
            EndWrite();
            throw;
        }
        UnlockRecord(number);
        EndWrite();
        FState->FLastRecord->Initialize(0);
    });
}

} // namespace osprax

namespace osprax {

void TOSPRAXCursor::FlushBuffers(bool AForceFlush, bool AAdjustBuffers, bool AForceDataHeader, bool AForceIndexHeader,
                                 bool AForceBlobHeader)
{
    CheckOpen();
    Operations().FlushBuffers(AForceFlush, AAdjustBuffers, AForceDataHeader, AForceIndexHeader, AForceBlobHeader);
}

// The edits above call for a flush without AForceFlush. For a shared cursor that writes the caches
// each time, while for an exclusive one only the header stamps are updated.
void TOSPRAXCursor::LocalFlushBuffers(bool AForceFlush, bool AAdjustBuffers, bool AForceDataHeader,
                                      bool AForceIndexHeader, bool AForceBlobHeader)
{
    // An exclusive cursor keeps its changes in the caches until a forced flush or the close.
    if (AForceFlush || !FExclusive)
        FTableManager->FlushBuffers(AAdjustBuffers, AForceDataHeader, AForceIndexHeader, AForceBlobHeader, false);
    else
        FTableManager->UpdateHeaderStamps(AForceDataHeader, AForceIndexHeader, AForceBlobHeader);
    SynchLastUpdateStamps();
}

void TOSPRAXCursor::SetToCursor(TOSPRAXCursor* ASourceCursor)
{
    CheckOpen();
    Operations().SetToCursor(ASourceCursor);
}

// Moves this cursor to the record another one stands on by searching for its key. The key is built
// from the source's buffer with this cursor's selected index, so both must have the same record
// layout.
void TOSPRAXCursor::LocalSetToCursor(TOSPRAXCursor* ASourceCursor)
{
    BeginReadAccess();
    bool found = false;
    try {
        std::vector<uint8_t> key(KeySize(), 0);
        GetKeyValues(ASourceCursor->CurrentRecord()->Buffer(), key.data());
        FState->FRepositionShift = 0;
        found = FindKey(key.data(), false, false);
        RefreshCurrentRecord(OSPRAXDirectionNone);
        VerifyCurrentRecord(OSPRAXDirectionNone);
        // The refresh may have moved the cursor on from the key that was found, so the record it
        // now stands on is compared with the key once more.
        found = found && !(FBOF && FEOF) && CompareCurrentRecordToKey(key.data(), KeySize());
    } catch (...) {
        ReadUnlockTable();
        throw;
    }
    ReadUnlockTable();
    if (!found)
        EngineManager()->RaiseError(OSPRAX_RECNOTFOUND,
                                    {.DatabaseName = ProperDatabaseName(), .TableName = ProperTableName()});
}

// A closed cursor reports a size of 0 and raises no error, unlike the methods that begin with
// CheckOpen.
int64_t TOSPRAXCursor::GetTableSize() const
{
    if (!FIsOpen || FTableManager == nullptr)
        return 0;
    return Operations().GetTableSize();
}

int64_t TOSPRAXCursor::LocalGetTableSize() const
{
    // The size is the sum of the data, index and BLOB files.
    return FTableManager->GetDataFileSize() + FTableManager->GetIndexFileSize() + FTableManager->GetBlobFileSize();
}

void TOSPRAXCursor::FreeBuffers(bool AAdjustBuffers, bool AReadHeaders, bool AReadIndexes)
{
    CheckOpen();
    FTableManager->FreeBuffers(AAdjustBuffers, AReadHeaders, AReadIndexes);
}

void TOSPRAXCursor::FlushOSBuffers()
{
    CheckOpen();
    Operations().FlushOSBuffers();
}

void TOSPRAXCursor::LocalFlushOSBuffers()
{
    FTableManager->FlushOSBuffers();
}

} // namespace osprax
