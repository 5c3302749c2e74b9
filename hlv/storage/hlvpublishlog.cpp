// Published-update records: logging a row change of a published table, and reading records with every count checked.
#include "hlv/storage/hlvpublishlog.h"

#include <cstring>
#include <map>
#include <mutex>

#include "hlv/catalog/hlvtable.h"
#include "hlv/common/hlvenginemgr.h"
#include "hlv/sql/hlvcatalogobj.h"
#include "hlv/sql/hlvrow.h"
#include "hlv/sql/hlvtypes.h"
#include "hlv/sql/hlvvalue.h"
#include "hlv/storage/hlvpublish.h"
#include "hlv/storage/hlvrowset.h"
#include "hlv/storage/hlvrowsetnav.h"
#include "hlv/storage/hlvtablemgr.h"

namespace hlv {

namespace {

// Availability is tested before the copy, so a short stream leaves both the position and AValue
// untouched. The bytes are copied with memcpy because the position need not be aligned for T.
template <typename T>
bool Take(THLVMemoryStream& AStream, T& AValue)
{
    if (AStream.Available() < static_cast<int64_t>(sizeof(T)))
        return false;
    std::memcpy(&AValue, AStream.Memory() + AStream.Position(), sizeof(T));
    AStream.SetPosition(AStream.Position() + static_cast<int64_t>(sizeof(T)));
    return true;
}

// Moves the position forward only when the whole span is there. A negative count is refused
// because it would step backwards; zero succeeds.
bool Skip(THLVMemoryStream& AStream, int64_t ACount)
{
    if (ACount < 0 || AStream.Available() < ACount)
        return false;
    AStream.SetPosition(AStream.Position() + ACount);
    return true;
}

// Measures the string first, then rewinds to its count so that ReadString meets only a length
// already proved to fit. In character set 1 a count of 5 needs 10 bytes after the count. The count
// is widened to 64 bits before doubling, so 2,000,000,000 gives 4,000,000,000 instead of
// overflowing.
bool TakeText(THLVMemoryStream& AStream, String& AValue)
{
    const int64_t start = AStream.Position();
    int32_t count = 0;
    if (!Take(AStream, count) || count < 0 || !Skip(AStream, static_cast<int64_t>(count) * (AStream.CharacterSet() == 1 ? 2 : 1)))
        return false;
    AStream.SetPosition(start);
    AStream.ReadString(AValue);
    return true;
}

// Values are not decoded here, only located by their offsets. On false, the columns read before
// the failure stay in AColumns.
bool ParseSection(THLVMemoryStream& AStream, std::vector<THLVUpdateColumn>& AColumns)
{
    int32_t count = 0;
    if (!Take(AStream, count) || count < 0 || count > THLVPublishedUpdate::MaxColumns)
        return false;
    for (int32_t i = 0; i < count; ++i) {
        THLVUpdateColumn column;
        if (!TakeText(AStream, column.Name) || !Take(AStream, column.DataType) || !Take(AStream, column.SubType))
            return false;
        // The span starts at the null flag: a null value covers 1 byte, an Integer that is not
        // null 5.
        column.ValueStart = AStream.Position();
        if (!SkipStoredValue(AStream, column.DataType))
            return false;
        column.ValueEnd = AStream.Position();
        AColumns.push_back(std::move(column));
    }
    return true;
}

// The publish IDs being applied to each table that is loading updates.
std::mutex GLoadingLock;
// Keyed by the table's address; an entry stays until SetLoadingPublishIDs is called for that table
// with nullptr.
std::map<const THLVBaseTable*, TStringArray> GLoadingIDs;

// The order of name, data type, subtype and value must stay the one ParseSection reads.
void WriteColumn(THLVMemoryStream& AStream, THLVColumn& AColumn, THLVValue& AValue)
{
    AStream.WriteString(AColumn.GetName());
    AStream.WriteInteger(AColumn.DataType());
    AStream.WriteInteger(AColumn.SubType());
    AValue.Save(AStream);
}

} // namespace

bool ReadStoredInteger(THLVMemoryStream& AStream, int32_t& AValue) { return Take(AStream, AValue); }

bool ReadStoredText(THLVMemoryStream& AStream, String& AValue) { return TakeText(AStream, AValue); }

bool SkipStoredValue(THLVMemoryStream& AStream, int32_t ADataType)
{
    // The flag must be 0 or 1; another value means the bytes are not a stored value.
    uint8_t null = 0;
    if (!Take(AStream, null) || null > 1)
        return false;
    // Nothing follows the flag of a null value.
    if (null == 1)
        return true;
    int32_t count = 0;
    switch (ADataType) {
    case HLV_TYPE_CHAR:
        // The count is in characters, so character set 1 takes two bytes for each.
        return Take(AStream, count) && count >= 0 &&
               Skip(AStream, static_cast<int64_t>(count) * (AStream.CharacterSet() == 1 ? 2 : 1));
    case HLV_TYPE_BYTE:
    case HLV_TYPE_BLOB: return Take(AStream, count) && count >= 0 && Skip(AStream, count);
    case HLV_TYPE_BOOLEAN: return Skip(AStream, 1);
    case HLV_TYPE_SMALLINT: return Skip(AStream, 2);
    case HLV_TYPE_INTEGER:
    case HLV_TYPE_DATE:
    case HLV_TYPE_TIME:
    case HLV_TYPE_YEAR_MONTH: return Skip(AStream, 4);
    case HLV_TYPE_BIGINT:
    case HLV_TYPE_TIMESTAMP:
    case HLV_TYPE_DAY_TIME:
    case HLV_TYPE_FLOAT:
    case HLV_TYPE_DECIMAL: return Skip(AStream, 8);
    // Other types consume the flag alone.
    default: return true;
    }
}

// Refills the whole object. After false the fields may be partly filled, so they are meaningful
// only after true. The offsets in Key and Values point into Record and hold until the next Parse.
bool THLVPublishedUpdate::Parse(const uint8_t* ARecord, int64_t ASize, int32_t ACharacterSet)
{
    if (ASize < 0 || ASize > MaxRecordSize)
        return false;
    Record = std::make_unique<THLVMemoryStream>(ACharacterSet);
    THLVMemoryStream& record = *Record;
    record.Write(ARecord, ASize);
    record.SetPosition(0);
    PublishIDs.clear();
    Key.clear();
    Values.clear();
    int32_t count = 0;
    if (!Take(record, count) || count < 1 || count > MaxPublishIDs)
        return false;
    for (int32_t i = 0; i < count; ++i) {
        String id;
        if (!TakeText(record, id))
            return false;
        PublishIDs.push_back(id);
    }
    if (!Take(record, Operation) || Operation < 1 || Operation > 3 || !Take(record, TimeStamp))
        return false;
    // An insert has no key section and a delete no value section; an update has both, the key
    // first.
    if (Operation != 1 && !ParseSection(record, Key))
        return false;
    if (Operation != 3 && !ParseSection(record, Values))
        return false;
    // Bytes left over after the last section make the record invalid.
    return record.Available() == 0;
}

void ForEachPublishedRecord(THLVTableManager& AManager, const std::function<void(THLVMemoryStream& ARecord)>& AAction)
{
    AManager.BeginBatchRead();
    THLVPublishedUpdatesManager* log = AManager.GetPublishedUpdatesManager();
    // One stream serves all records, so the action must copy what it wants to keep.
    THLVMemoryStream record(1);
    for (int32_t block = 1; log != nullptr && block <= log->LastNumber();) {
        record.SetSize(0);
        record.SetPosition(0);
        log->ReadStream(block, record);
        if (record.Size() > 0)
            AAction(record);
    }
}

// The list is copied under the lock and replaces an earlier one for the same table.
void SetLoadingPublishIDs(THLVBaseTable* ATable, const TStringArray* AIDs)
{
    std::lock_guard<std::mutex> guard(GLoadingLock);
    if (AIDs == nullptr)
        GLoadingIDs.erase(ATable);
    else
        GLoadingIDs[ATable] = *AIDs;
}

void LogPublishedRowChange(THLVTableManager& AManager, int32_t ARowNumber, THLVRowValues& AValues, int32_t AOperation)
{
    THLVBaseTable& table = *AManager.Table();
    THLVPublishedUpdatesManager* log = AManager.GetPublishedUpdatesManager();
    if (!table.IsPublished() || log == nullptr)
        return;
    THLVMemoryStream record(1);
    TStringArray ids;
    {
        // The lock covers only the copy of the list; the record is built and written outside it.
        std::lock_guard<std::mutex> guard(GLoadingLock);
        if (auto found = GLoadingIDs.find(&table); found != GLoadingIDs.end())
            ids = found->second;
    }
    // The table's own ID goes last, so there is always at least one ID, the lower bound Parse
    // demands.
    ids.push_back(table.PublishID());
    record.WriteInteger(static_cast<int32_t>(ids.size()));
    for (const String& id : ids)
        record.WriteString(id);
    // The operations 0, 1 and 2 are stored as 1, 2 and 3.
    record.WriteInteger(AOperation + 1);
    const int64_t stamp = AManager.EngineManager()->GetNextTimeStamp();
    record.WriteLargeInt(stamp);
    THLVColumns& columns = table.Columns();
    if (AOperation != 0) {
        // The key of the stored row: the columns of the primary-key index (the row ID when there is none).
        THLVRowsetRowValues stored(AManager.GetRowsetManager(), false);
        // The key comes from the stored row and not from AValues, which may already hold a changed
        // key.
        stored.SetRow(AManager.RowsetNavigator()->Row());
        std::vector<THLVColumn*> key;
        const int32_t number = table.Indexes().GetIndexNumberForType(HLV_INDEX_PRIMARY_KEY);
        if (number >= 0) {
            THLVIndexColumns& indexColumns = table.Indexes().GetIndex(number)->IndexColumns();
            for (int32_t i = 0; i < indexColumns.Count(); ++i)
                key.push_back(indexColumns.GetIndexColumn(i)->SourceColumn());
        } else
            key.push_back(columns.GetColumn(0));
        record.WriteInteger(static_cast<int32_t>(key.size()));
        for (THLVColumn* column : key)
            WriteColumn(record, *column, *stored.Items(column->Position()));
        // Detaches the values from the row's buffer once the key is written.
        stored.SetRow(nullptr);
        (void)ARowNumber;
    }
    if (AOperation != 2) {
        // The number of columns is known only after the loop, so a 0 holds its place and is
        // overwritten. If 2 of 5 columns qualify, the 0 becomes 2 and the position returns to the
        // end.
        const int64_t countAt = record.Position();
        record.WriteInteger(0);
        int32_t count = 0;
        for (int32_t i = 0; i < columns.Count(); ++i) {
            THLVColumn* column = columns.GetColumn(i);
            // With a publish type above 1 no column qualifies and the section keeps a count of 0.
            if (column->Hidden() || table.PublishType() > 1)
                continue;
            auto* value = static_cast<THLVRowValue*>(AValues.Items(column->Position()));
            // Only updates are narrowed to modified columns; an insert writes every column that is
            // not hidden.
            if (table.PublishType() == 0 && AOperation == 1 && !value->Modified())
                continue;
            WriteColumn(record, *column, *value);
            ++count;
        }
        const int64_t end = record.Position();
        record.SetPosition(countAt);
        record.WriteInteger(count);
        record.SetPosition(end);
    }
    log->WriteStream(record);
    log->SetLastTimeStamp(stamp);
}

} // namespace hlv
