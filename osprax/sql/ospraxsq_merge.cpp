// ISAM SQL engine: UNION, INTERSECT and EXCEPT. The queries joined to a SELECT run first; their rows are then combined
// into the first query's result table, left to right, matched by the digest of their field data through a temporary
// "Merge" index on the record hash.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/lib/ospraxcn.h"
#include "osprax/lib/ospraxlb_eval.h"
#include "osprax/sql/ospraxsq.h"
#include "osprax/storage/ospraxen_tablemgr.h"

namespace osprax {

namespace {

constexpr const char* MergeIndexName = "Merge";
const std::string IntersectMarkName = "Sys__Intersect__Mark";
// Key field number that makes the index run on the record hash instead of on a column. This is why
// MergeResults stores the hash in a row before it builds a key from it.
constexpr uint16_t RecordHashKeyField = 65534;

bool IsIntersect(TOSPRAXMergeType AType)
{
    return AType == mtIntersect || AType == mtIntersectAll;
}

// Set operations pair columns by their place in this list, so hidden result fields, which would
// shift the pairs, are left out. The pointers remain owned by the query.
std::vector<TOSPRAXResultField*> VisibleFields(const TOSPRAXQueryManager& AQuery)
{
    std::vector<TOSPRAXResultField*> fields;
    for (const auto& field : AQuery.FResultFields)
        if (!field->FIsHidden)
            fields.push_back(field.get());
    return fields;
}

} // namespace

// Called once per set operator, because uniqueness depends on the operator. From here until
// DropMergeIndex, key lookups on the result cursor go by digest.
void TOSPRAXQueryManager::CreateMergeIndex(TOSPRAXMergeType AMergeType)
{
    TOSPRAXIndexDefinition definition;
    definition.IndexName = MergeIndexName;
    definition.KeyFields[0] = RecordHashKeyField;
    definition.KeyFieldCount = 1;
    // The ALL forms must keep equal rows, so their index admits duplicate keys. With first-query
    // rows A, A, B, a UNION, INTERSECT or EXCEPT goes on with A, B, while INTERSECT ALL and EXCEPT
    // ALL still see both A rows.
    definition.KeyUnique = AMergeType == mtUnion || AMergeType == mtIntersect || AMergeType == mtExcept;
    definition.KeyCompressionType = kcDuplicate;
    definition.NoKeyStatistics = true;
    // A unique index removes the rows whose digest is already present: the first query's rows become distinct.
    FResultCursor->AddSecondaryIndex(definition, true, false, false);
    FResultCursor->SetIndexName(MergeIndexName);
}

void TOSPRAXQueryManager::DropMergeIndex()
{
    // The cursor leaves the index before the index is deleted. The SetIndexPos after the block
    // covers a missing index too, so the caller ends on position 0 either way.
    if (FResultCursor->IndexExists(MergeIndexName)) {
        FResultCursor->SetIndexPos(0);
        FResultCursor->DeleteIndex(MergeIndexName);
    }
    FResultCursor->SetIndexPos(0);
}

// Works in place on the first query's result: each row of a joined query is copied into this
// table's layout and then added, or used to mark or remove an equal row. Operators apply in list
// order without precedence, so A UNION B INTERSECT C means (A UNION B) INTERSECT C.
void TOSPRAXQueryManager::MergeResults()
{
    if (FMergeQueries.empty())
        return;
    TOSPRAXCursor* result = FResultCursor;
    std::vector<uint8_t> row(size_t(result->PhysicalRecordSize()), 0);
    std::vector<uint8_t> found(row.size(), 0);
    result->ForceRefresh();
    // The mark column is the last field of the result table, named after its number.
    const uint16_t fieldCount = result->PhysicalFieldCount();
    // The name carries the field count, so the lookup fits only a mark that was named for the last
    // field: with 5 fields it asks for Sys__Intersect__Mark5. A mark of 0 stands for no such
    // column.
    const TOSPRAXFieldDefinition* markField =
        result->TableManager()->GetFieldDefinitionByName(IntersectMarkName + std::to_string(fieldCount));
    const uint16_t mark = markField != nullptr ? markField->FieldNum : 0;
    // The whole list is checked up front, so a missing mark column is reported before any row of
    // the result has changed.
    for (const auto& merge : FMergeQueries)
        if (IsIntersect(merge->FMergeType) && mark == 0)
            ExecuteError("The result table of the query has no intersection mark");
    const std::vector<TOSPRAXResultField*> mine = VisibleFields(*this);
    const TOSPRAXMergeType last = FMergeQueries.back()->FMergeType;
    // Blank and zero both count as not matched.
    const auto markOf = [&](const uint8_t* ARow) {
        bool blank = true;
        uint16_t value = 0;
        result->GetField(mark, ARow, blank, reinterpret_cast<uint8_t*>(&value));
        return !blank && value != 0;
    };
    // A match is stored as 1 and clearing writes a blank. ModifyRecord works on the cursor's
    // current record, so the callers reread that row with GetCurrentRecord first.
    const auto setMark = [&](uint8_t* ARow, bool AValue) {
        const uint16_t value = 1;
        result->PutField(mark, ARow, AValue ? reinterpret_cast<const uint8_t*>(&value) : nullptr);
        result->ModifyRecord(ARow, false, true, false);
    };
    bool indexCreated = false;
    try {
        for (size_t m = 0; m < FMergeQueries.size(); ++m) {
            TOSPRAXQueryManager& merge = *FMergeQueries[m];
            const TOSPRAXMergeType type = merge.FMergeType;
            TOSPRAXCursor* source = merge.FResultCursor;
            if (source == nullptr)
                ExecuteError("The statement has not been prepared");
            // UNION ALL looks nothing up, so it goes without the index when the list also ends in
            // UNION ALL. In a list ending otherwise it still gets one, but a non-unique one, so no
            // duplicates are removed.
            if (!(type == mtUnionAll && last == mtUnionAll)) {
                CreateMergeIndex(type);
                indexCreated = true;
            } else
                result->SetIndexPos(0);
            const std::vector<TOSPRAXResultField*> theirs = VisibleFields(merge);
            // A live source shows expression columns in slots after its physical record.
            std::vector<uint8_t> input(size_t(source->RecordBufferSize()), 0);
            // The walk needs the rows but not their order, so it uses physical order; the source's
            // own index position is put back after the loop.
            const uint8_t sourceIndex = source->IndexPos();
            source->SetIndexPos(PhysicalOrderPos);
            source->SetToBegin();
            while (source->GetNextRecord(input.data()) == 0) {
                if (input[0] != 0)
                    continue;
                // Starting each row afresh keeps the previous source row's values out. The blank
                // blob branch below depends on it, since it moves on without writing the target
                // field.
                result->InitRecord(row.data());
                // Columns pair by position, not by name, and pairing stops at the end of the
                // shorter list.
                for (size_t i = 0; i < mine.size() && i < theirs.size(); ++i) {
                    const TOSPRAXResultField& from = *theirs[i];
                    const TOSPRAXResultField& to = *mine[i];
                    // Blobs bypass the fixed value buffer and are copied in one piece sized from
                    // OpenBlob. A blob that is not blank but has size 0 is still opened and
                    // written with no bytes, so it is handled differently from a blank one.
                    if (from.FResultDataType == fdtBlob) {
                        bool blank = true;
                        source->GetField(from.FResultNum, input.data(), blank, nullptr);
                        if (blank)
                            continue;
                        int32_t size = 0;
                        source->OpenBlob(from.FResultNum, input.data(), TOSPRAXBlobBuffer::omRead, false, true, size);
                        try {
                            std::vector<uint8_t> value(size_t(std::max(size, 0)));
                            int32_t actual = 0;
                            if (size > 0)
                                source->GetBlob(from.FResultNum, input.data(), 0, value.data(), size, actual, false);
                            int32_t ignored = 0;
                            result->OpenBlob(to.FResultNum, row.data(), TOSPRAXBlobBuffer::omReadWrite, false, true,
                                             ignored);
                            result->PutBlob(to.FResultNum, row.data(), 0, value.data(), actual, false);
                        } catch (...) {
                            source->FreeBlob(from.FResultNum, input.data(), false, true);
                            throw;
                        }
                        source->FreeBlob(from.FResultNum, input.data(), false, true);
                        continue;
                    }
                    std::array<uint8_t, 1024> value{};
                    bool blank = true;
                    source->GetField(from.FResultNum, input.data(), blank, value.data());
                    if (blank) {
                        result->PutField(to.FResultNum, row.data(), nullptr);
                        continue;
                    }
                    // The value is converted in place to the first query's type before it is
                    // stored. The digest covers stored field data, so an integer 5 and a
                    // floating-point 5 could not match without this.
                    if (to.FResultDataType != from.FResultDataType &&
                        !ConvertFieldValue(from.FResultDataType, from.FResultDataSize, from.FResultDataDecimals,
                                           to.FResultDataType, to.FResultDataSize, to.FResultDataDecimals,
                                           value.data(), value.size()))
                        ExecuteError("Internal error: type mismatch between columns in UNION, INTERSECT, or EXCEPT "
                                     "operation");
                    result->PutField(to.FResultNum, row.data(), value.data());
                }
                if (type == mtUnionAll) {
                    result->AppendRecord(row.data(), true, true, true, true, false);
                    continue;
                }
                // The hash has to be in the row before GetKeyValues, because the index key is
                // built from the record hash field.
                TOSPRAXCursor::PutRecordHash(result->CalcRecordHash(row.data()), row.data());
                std::vector<uint8_t> key(size_t(MaxKeySize), 0);
                result->GetKeyValues(row.data(), key.data());
                bool exists = false;
                result->ReadLockTable();
                try {
                    // Finding the key and refreshing the record share one read lock, released on
                    // both paths. If the row then cannot be read into found, it counts as absent.
                    exists = result->FindExactKey(key.data());
                    if (exists)
                        result->RefreshCurrentRecord(OSPRAXDirectionNone);
                } catch (...) {
                    result->ReadUnlockTable();
                    throw;
                }
                result->ReadUnlockTable();
                if (exists)
                    exists = result->GetCurrentRecord(found.data(), false) == 0;
                switch (type) {
                // A row appended here is found by later lookups, so duplicates within the joined
                // query also go in only once.
                case mtUnion:
                    if (!exists)
                        result->AppendRecord(row.data(), true, false, true, true, false);
                    break;
                case mtIntersect:
                    // One mark per digest is enough, since the index is unique here; further equal
                    // source rows find the mark set and change nothing.
                    if (exists && !markOf(found.data())) {
                        result->GetCurrentRecord(found.data(), true);
                        setMark(found.data(), true);
                    }
                    break;
                case mtIntersectAll:
                    // Each source row uses up one result row, giving the smaller of the two
                    // counts: with three A rows here and two in the source, two are marked and the
                    // third goes after the loop. The range is reset on both paths so that later
                    // steps see the other keys again.
                    if (exists) {
                        // The equal rows lie together under the digest: the first one not yet matched is marked.
                        result->SetRange(true, key.data(), 1, key.data(), 1);
                        try {
                            result->SetToBegin();
                            while (result->GetNextRecord(found.data()) == 0)
                                if (!markOf(found.data())) {
                                    result->GetCurrentRecord(found.data(), true);
                                    setMark(found.data(), true);
                                    break;
                                }
                        } catch (...) {
                            result->ResetRange();
                            throw;
                        }
                        result->ResetRange();
                    }
                    break;
                case mtExcept:
                case mtExceptAll:
                    // Under EXCEPT the unique index left one row per digest, so one match removes
                    // the value altogether. Under EXCEPT ALL each source row takes away a single
                    // row: A, A, A less one A leaves A, A.
                    if (exists)
                        result->DeleteRecord(found.data(), true);
                    break;
                default:
                    break;
                }
            }
            source->SetIndexPos(sourceIndex);
            if (IsIntersect(type)) {
                // Rows no row of this query matched go; the marks start blank again for a following INTERSECT.
                // After a delete the walk starts again: the cursor's place among the remaining rows is not kept.
                for (bool deleted = true; deleted;) {
                    deleted = false;
                    result->SetToBegin();
                    while (result->GetNextRecord(found.data()) == 0)
                        if (!markOf(found.data())) {
                            result->DeleteRecord(found.data(), true);
                            deleted = true;
                            break;
                        }
                }
                if (m + 1 < FMergeQueries.size() && IsIntersect(FMergeQueries[m + 1]->FMergeType)) {
                    result->SetToBegin();
                    while (result->GetNextRecord(found.data()) == 0) {
                        result->GetCurrentRecord(found.data(), true);
                        setMark(found.data(), false);
                    }
                }
            }
            // Dropped before the next operator, which builds its own index with its own
            // uniqueness.
            if (indexCreated) {
                DropMergeIndex();
                indexCreated = false;
            }
        }
        // FTopRows of -1 means no limit. The cut comes after all set operators and takes rows off
        // the end of index position 0: 10 rows with TOP 3 lose the last 7. A failed read ends the
        // loop, which could otherwise repeat without the count falling.
        if (FTopRows != -1) {
            result->SetIndexPos(0);
            while (result->GetRecordCount() > FTopRows) {
                result->SetToEnd();
                if (result->GetPriorRecord(found.data()) != 0)
                    break;
                result->DeleteRecord(found.data(), true);
            }
        }
    } catch (...) {
        if (indexCreated) {
            // An error while dropping the index is swallowed so that the caller receives the error
            // that stopped the merge.
            try {
                DropMergeIndex();
            } catch (...) {
            }
        }
        throw;
    }
}

} // namespace osprax
