// Published updates of a table: each row change of a published table appended to its published-updates file as one
// record, and the checked reading of such records.
//
// A record: Integer n (1 to 1024) publish IDs (strings); Integer operation (1 insert, 2 update, 3 delete); Int64 time
// stamp; for update and delete the key section (the primary-key columns of the stored row); for insert and update
// the value section (By Column: the columns changed, By Row: every column; hidden columns never). A section is an
// Integer count and per column its name (string), data type and subtype (Integers) and value (the value stream
// form).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hlv/common/hlvcommon.h"
#include "hlv/common/hlvstream.h"

namespace hlv {

class THLVBaseTable;
class THLVRowValues;
class THLVTableManager;

struct THLVUpdateColumn {
    String Name;
    int32_t DataType = 0;
    int32_t SubType = 0;
    // The value's bytes in the record.
    int64_t ValueStart = 0;
    int64_t ValueEnd = 0;
};

struct THLVPublishedUpdate {
    static constexpr int32_t MaxPublishIDs = 1024;
    static constexpr int32_t MaxColumns = 4096;
    // A record larger than this is not one of ours.
    static constexpr int32_t MaxRecordSize = 64 * 1024 * 1024;

    TStringArray PublishIDs;
    int32_t Operation = 0;
    int64_t TimeStamp = 0;
    std::vector<THLVUpdateColumn> Key;
    std::vector<THLVUpdateColumn> Values;
    // The record itself, in its character set (made by Parse).
    std::unique_ptr<THLVMemoryStream> Record;

    // Reads the record in ARecord (copied); false when a count or length is out of range or the bytes end early.
    bool Parse(const uint8_t* ARecord, int64_t ASize, int32_t ACharacterSet);
};

// Checked reads of the engine's stream forms: false (the position unchanged or past what was read) when the stream
// ends early or a count is negative.
bool ReadStoredInteger(THLVMemoryStream& AStream, int32_t& AValue);
bool ReadStoredText(THLVMemoryStream& AStream, String& AValue);

// Whether a value of data type ADataType in the value stream form lies wholly in the stream at its position (the
// position moves past it); false when it does not.
bool SkipStoredValue(THLVMemoryStream& AStream, int32_t ADataType);

// Appends the record of one row change of a published table (AOperation 0 insert, 1 update, 2 delete), called
// inside the row change before the row file changes: for update and delete the stored row ARowNumber is still the
// old one.
void LogPublishedRowChange(THLVTableManager& AManager, int32_t ARowNumber, THLVRowValues& AValues,
                           int32_t AOperation);

// Every record of the table's published-updates log, oldest first (nothing for a table that is not published); the
// table's caches are brought up to date first.
void ForEachPublishedRecord(THLVTableManager& AManager, const std::function<void(THLVMemoryStream& ARecord)>& AAction);

// While updates are applied to ATable, the publish IDs of the record being applied (nullptr: none): the changes the
// table logs meanwhile carry them before its own.
void SetLoadingPublishIDs(THLVBaseTable* ATable, const TStringArray* AIDs);

} // namespace hlv
