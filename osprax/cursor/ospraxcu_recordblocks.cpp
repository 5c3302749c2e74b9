// Record blocks of the ISAM table cursor: reads of many records with their bookmarks in one call, a refresh of a list
// of records by bookmark, an add or update from a field value list, a delete of a list of records, each record's
// outcome reported in its entry. Locally the calls work on this cursor; a remote cursor sends one request each.
#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/lib/ospraxcn.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/storage/ospraxen.h"
#include "osprax/storage/ospraxen_session.h"

namespace osprax {

namespace {

// Status 1 has two uses: a record that could not be found by its bookmark, and a record deleted
// successfully. A missing record also gets OSPRAX_KEYORRECDELETED as its code, while a successful
// delete writes the status byte alone.
constexpr uint8_t StatusDone = 0;
constexpr uint8_t StatusGoneOrDeleted = 1;
constexpr uint8_t StatusFailed = 2;

// The outcome of one record of a block write: the status byte and bytes 1-4 of its entry.
void PutOutcome(uint8_t* ARecordBuffer, uint8_t AStatus, int32_t ACode)
{
    TOSPRAXCursor::PutRecordStatus(AStatus, ARecordBuffer);
    // The code takes the place of the record number, so a reader must look at the status byte
    // before using that field as a number.
    TOSPRAXCursor::PutRecordNo(ACode, ARecordBuffer);
}

// The post of a block add or update: APost applies the field values and posts the record. Done: status 0, the
// record's bookmark, the BLOB buffers released, 1. A failure: the edit cancelled and its BLOB buffers released
// (CancelAllBlobs keeps the changed ones open), status 2 and the code, 0.
int32_t PostRecord(TOSPRAXCursor& ACursor, uint8_t* ARecordBuffer, uint8_t* ABookmarkBuffer,
                   const std::function<void()>& APost)
{
    try {
        APost();
        TOSPRAXCursor::PutRecordStatus(StatusDone, ARecordBuffer);
        // GetBookmark writes into a scratch buffer of the full BookmarkBufferSize; just the
        // GetBookmarkSize bytes in use go to the caller, whose buffer need not be larger than
        // that.
        std::vector<uint8_t> bookmark(TOSPRAXCursor::BookmarkBufferSize, 0);
        ACursor.GetBookmark(bookmark.data());
        std::memcpy(ABookmarkBuffer, bookmark.data(), size_t(ACursor.GetBookmarkSize()));
        ACursor.CancelAllBlobs(ARecordBuffer);
        return 1;
    } catch (const std::exception& e) {
        // The code is taken before the cleanup, whose own exceptions are swallowed. Only
        // exceptions derived from std::exception are turned into a status; others pass through to
        // the caller.
        const uint16_t code = TOSPRAXEngineManager::ConvertExceptionToCode(e);
        try {
            ACursor.CancelAllBlobs(ARecordBuffer);
            ACursor.RestoreBlobBlockNumbers(ARecordBuffer, false);
            ACursor.CancelRecord();
        } catch (...) {
            // The record's own failure is the one reported.
        }
        // Written after the cleanup, which works on the same record buffer.
        PutOutcome(ARecordBuffer, StatusFailed, code);
        return 0;
    }
}

} // namespace

// Stores the address of the BLOB's bytes, not the bytes: flag at 0, size at 1 to 4, pointer from
// 5. The caller must keep ABytes alive and unchanged until ApplyFieldValues has read the item, and
// the item has a meaning only inside this process. The pointer is copied with memcpy because
// offset 5 is not aligned for it.
void TOSPRAXCursor::PutRecordBlockBlobItem(uint8_t* AItem, uint8_t AFlag, const uint8_t* ABytes, int32_t ASize)
{
    AItem[0] = AFlag;
    PutLEInt32(AItem + 1, ASize);
    std::memcpy(AItem + 5, &ABytes, sizeof(ABytes));
}

// Adds up the same item widths that ApplyFieldValues steps over, so the two must change together.
// A 4-byte field and a 21-byte field take 5 + 22 = 27 bytes, the extra byte of each telling
// whether a value is present.
int32_t TOSPRAXCursor::RecordBlockParamSize() const
{
    int32_t size = 0;
    for (uint16_t i = 1; i <= FieldCount(); ++i) {
        const TOSPRAXFieldDefinition* field = GetFieldDefinitionByNumber(i);
        size += field->DataType == fdtBlob ? RecordBlockBlobItemSize : 1 + field->DataSize;
    }
    return size;
}

// ---- Reads --------------------------------------------------------------------------------------------------------

uint16_t TOSPRAXCursor::FillForwardBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer)
{
    // ANumRecords carries the number wanted in and the number read out. With 5 wanted and 3
    // records left, entries 0 to 2 are filled, entry 3 is zeroed, entry 4 is untouched, the count
    // is 3 and the result OSPRAX_EOF. With exactly 5 left the result is 0, and the end is reported
    // by the next call.
    const int32_t wanted = ANumRecords;
    ANumRecords = 0;
    const size_t recordSize = RecordSize();
    const size_t bookmarkSize = size_t(GetBookmarkSize());
    std::vector<uint8_t> bookmark(BookmarkBufferSize, 0);
    for (int32_t i = 0; i < wanted; ++i) {
        // Before the first record the cursor goes to the first key; elsewhere it steps ahead by
        // one, so the record it already stands on is not read again. A cursor already at the end
        // does not move.
        if (FBOF) {
            MoveToFirstKey();
            RefreshCurrentRecord(OSPRAXDirectionForward);
            VerifyCurrentRecord(OSPRAXDirectionForward);
        } else if (!FEOF) {
            MoveBy(1);
            RefreshCurrentRecord(OSPRAXDirectionForward);
            VerifyCurrentRecord(OSPRAXDirectionForward);
        }
        uint8_t* record = ARecordsBuffer + size_t(i) * recordSize;
        std::memset(record, 0, recordSize);
        // Tested after the move, refresh and verification, so an end reached during any of them
        // stops the block before a record is copied.
        if (FEOF) {
            std::memset(ABookmarksBuffer + size_t(i) * bookmarkSize, 0, bookmarkSize);
            return OSPRAX_EOF;
        }
        CopyCurrentRecord(record);
        GetBookmark(bookmark.data());
        std::memcpy(ABookmarksBuffer + size_t(i) * bookmarkSize, bookmark.data(), bookmarkSize);
        ++ANumRecords;
    }
    return 0;
}

// Reads backwards but fills the buffers from the last entry down, so the caller still gets the
// records in forward order. The cursor ends on the earliest record read, and a further call goes
// on from there. Running out of records gives OSPRAX_BOF and a short count.
uint16_t TOSPRAXCursor::FillBackwardBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer)
{
    const int32_t wanted = ANumRecords;
    ANumRecords = 0;
    const size_t recordSize = RecordSize();
    const size_t bookmarkSize = size_t(GetBookmarkSize());
    std::vector<uint8_t> bookmark(BookmarkBufferSize, 0);
    uint16_t result = 0;
    int32_t i = wanted - 1;
    for (; i >= 0; --i) {
        if (FEOF) {
            MoveToLastKey();
            RefreshCurrentRecord(OSPRAXDirectionBackward);
            VerifyCurrentRecord(OSPRAXDirectionBackward);
        } else if (!FBOF) {
            MoveBy(-1);
            RefreshCurrentRecord(OSPRAXDirectionBackward);
            VerifyCurrentRecord(OSPRAXDirectionBackward);
        }
        uint8_t* record = ARecordsBuffer + size_t(i) * recordSize;
        std::memset(record, 0, recordSize);
        if (FBOF) {
            std::memset(ABookmarksBuffer + size_t(i) * bookmarkSize, 0, bookmarkSize);
            result = OSPRAX_BOF;
            break;
        }
        CopyCurrentRecord(record);
        GetBookmark(bookmark.data());
        std::memcpy(ABookmarksBuffer + size_t(i) * bookmarkSize, bookmark.data(), bookmarkSize);
        ++ANumRecords;
    }
    // The entries filled are the upper end of the buffers: they move to the front in their order.
    if (ANumRecords > 0 && ANumRecords < wanted) {
        const size_t first = size_t(wanted - ANumRecords);
        std::memmove(ARecordsBuffer, ARecordsBuffer + first * recordSize, size_t(ANumRecords) * recordSize);
        std::memmove(ABookmarksBuffer, ABookmarksBuffer + first * bookmarkSize, size_t(ANumRecords) * bookmarkSize);
    }
    return result;
}

// The public calls check that the cursor is open and pass the work to Operations(); the Local
// methods do it on this cursor. The other block calls follow the same pattern.
uint16_t TOSPRAXCursor::ReadFirstRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer,
                                             uint8_t* ABookmarksBuffer)
{
    CheckOpen();
    return Operations().ReadFirstRecordBlock(ANumRecords, ARecordsBuffer, ABookmarksBuffer);
}

uint16_t TOSPRAXCursor::LocalReadFirstRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer,
                                                  uint8_t* ABookmarksBuffer)
{
    TOSPRAXReadAccess access(this);
    // The fill steps before it reads, so the cursor has to stand ahead of the first record; left
    // on the first key, the block would begin with the second record.
    MoveToFirstKey();
    MoveBy(-1);
    return FillForwardBlock(ANumRecords, ARecordsBuffer, ABookmarksBuffer);
}

uint16_t TOSPRAXCursor::ReadNextRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer)
{
    CheckOpen();
    return Operations().ReadNextRecordBlock(ANumRecords, ARecordsBuffer, ABookmarksBuffer);
}

// Does no positioning of its own: the block begins with the record after the current one. Since a
// forward fill leaves the cursor on its last record, repeated calls run through the table without
// gaps or repeats.
uint16_t TOSPRAXCursor::LocalReadNextRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer,
                                                 uint8_t* ABookmarksBuffer)
{
    TOSPRAXReadAccess access(this);
    return FillForwardBlock(ANumRecords, ARecordsBuffer, ABookmarksBuffer);
}

uint16_t TOSPRAXCursor::ReadPriorRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer,
                                             uint8_t* ABookmarksBuffer)
{
    CheckOpen();
    return Operations().ReadPriorRecordBlock(ANumRecords, ARecordsBuffer, ABookmarksBuffer);
}

// Takes the records before the current one. Afterwards the cursor is on the first record of the
// block, not the last, so a following ReadNextRecordBlock begins with this block's second record.
uint16_t TOSPRAXCursor::LocalReadPriorRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer,
                                                  uint8_t* ABookmarksBuffer)
{
    TOSPRAXReadAccess access(this);
    return FillBackwardBlock(ANumRecords, ARecordsBuffer, ABookmarksBuffer);
}

uint16_t TOSPRAXCursor::ReadLastRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer)
{
    CheckOpen();
    return Operations().ReadLastRecordBlock(ANumRecords, ARecordsBuffer, ABookmarksBuffer);
}

uint16_t TOSPRAXCursor::LocalReadLastRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer,
                                                 uint8_t* ABookmarksBuffer)
{
    TOSPRAXReadAccess access(this);
    // Mirrors the first block: the cursor goes past the last key so that the backward fill begins
    // with the last record.
    MoveToLastKey();
    MoveBy(1);
    return FillBackwardBlock(ANumRecords, ARecordsBuffer, ABookmarksBuffer);
}

uint16_t TOSPRAXCursor::ReadAbsoluteRecordBlock(int32_t AReadOffset, int32_t& ANumRecords, uint8_t* ARecordsBuffer,
                                                uint8_t* ABookmarksBuffer)
{
    CheckOpen();
    return Operations().ReadAbsoluteRecordBlock(AReadOffset, ANumRecords, ARecordsBuffer, ABookmarksBuffer);
}

// AReadOffset counts from 1 and names the first record to return. Each branch therefore leaves the
// cursor one record earlier, and FillForwardBlock makes the last step. Offsets of 1 or less all
// start at the beginning.
uint16_t TOSPRAXCursor::LocalReadAbsoluteRecordBlock(int32_t AReadOffset, int32_t& ANumRecords, uint8_t* ARecordsBuffer,
                                                     uint8_t* ABookmarksBuffer)
{
    TOSPRAXReadAccess access(this);
    if (AReadOffset <= 1) {
        MoveToFirstKey();
        MoveBy(-1);
    } else if (FResultSet && FSourceTable) {
        // A result set over a source table moves there from the nearer end.
        const int32_t count = GetRecordCount();
        // With 100 records, offset 80 starts from record 100 and moves by 80 - 1 - 100 = -21 to
        // record 79. Offset 30 starts from record 1 and moves by 28 to record 29. The fill then
        // begins with 80 and 30.
        if (AReadOffset > count / 2) {
            MoveToLastKey();
            MoveBy(AReadOffset - 1 - count);
        } else {
            MoveToFirstKey();
            MoveBy(AReadOffset - 2);
        }
    } else {
        SetToRecordNumber(AReadOffset - 1);
    }
    return FillForwardBlock(ANumRecords, ARecordsBuffer, ABookmarksBuffer);
}

uint16_t TOSPRAXCursor::ReadBookmarkRecordBlock(int32_t AReadOffset, const uint8_t* ABookmarkBuffer,
                                                bool AResetPosition, int32_t& ANumRecords, uint8_t* ARecordsBuffer,
                                                uint8_t* ABookmarksBuffer)
{
    CheckOpen();
    return Operations().ReadBookmarkRecordBlock(AReadOffset, ABookmarkBuffer, AResetPosition, ANumRecords,
                                                ARecordsBuffer, ABookmarksBuffer);
}

uint16_t TOSPRAXCursor::LocalReadBookmarkRecordBlock(int32_t AReadOffset, const uint8_t* ABookmarkBuffer,
                                                     bool AResetPosition, int32_t& ANumRecords, uint8_t* ARecordsBuffer,
                                                     uint8_t* ABookmarksBuffer)
{
    TOSPRAXReadAccess access(this);
    // When the bookmark cannot be found the call reports no records and OSPRAX_EOF without
    // touching the buffers, and the position is not restored even if AResetPosition is set.
    if (!SetToBookmark(ABookmarkBuffer, false, true)) {
        ANumRecords = 0;
        return OSPRAX_EOF;
    }
    uint16_t result = 0;
    try {
        // The offset is relative to the bookmark: 0 moves back by one so that the block begins
        // with the bookmarked record itself, and 1 stays put so that it begins with the one after.
        MoveBy(AReadOffset - 1);
        // With FEOF still set the fill would report the end at once without trying to move.
        // Clearing it makes the fill take its own step and find out whether a record follows.
        FEOF = false;
        result = FillForwardBlock(ANumRecords, ARecordsBuffer, ABookmarksBuffer);
    } catch (...) {
        // The position is put back on failure as well, before the exception goes on to the caller.
        if (AResetPosition)
            SetToBookmark(ABookmarkBuffer, true, true);
        throw;
    }
    if (AResetPosition)
        SetToBookmark(ABookmarkBuffer, true, true);
    return result;
}

// ---- Refresh and writes -------------------------------------------------------------------------------------------

void TOSPRAXCursor::RefreshRecordBlock(int32_t ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer)
{
    CheckOpen();
    Operations().RefreshRecordBlock(ANumRecords, ARecordsBuffer, ABookmarksBuffer);
}

void TOSPRAXCursor::LocalRefreshRecordBlock(int32_t ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer)
{
    const size_t recordSize = RecordSize();
    const size_t bookmarkSize = size_t(GetBookmarkSize());
    TOSPRAXReadAccess access(this);
    // One Refresh ahead of the loop serves the whole list; under strict change detection it is
    // left out.
    if (!SessionManager()->StrictChangeDetection())
        Refresh();
    std::vector<uint8_t> bookmark(BookmarkBufferSize, 0);
    for (int32_t i = 0; i < ANumRecords; ++i) {
        uint8_t* record = ARecordsBuffer + size_t(i) * recordSize;
        uint8_t* entryBookmark = ABookmarksBuffer + size_t(i) * bookmarkSize;
        std::memcpy(bookmark.data(), entryBookmark, bookmarkSize);
        // The try block is inside the loop, so a failure marks its own entry and the remaining
        // records are still refreshed.
        try {
            if (!SetToBookmark(bookmark.data(), false, true)) {
                // Cleared first and marked second, since the memset would wipe the status and
                // code.
                std::memset(record, 0, recordSize);
                PutOutcome(record, StatusGoneOrDeleted, OSPRAX_KEYORRECDELETED);
                continue;
            }
            GetCurrentRecord(record, false);
            PutRecordStatus(StatusDone, record);
            // The entry's bookmark is replaced by a fresh one for the record just read, so the
            // caller's next call uses the current one. An entry that was not found or failed
            // before this point keeps its old bookmark.
            GetBookmark(bookmark.data());
            std::memcpy(entryBookmark, bookmark.data(), bookmarkSize);
        } catch (const std::exception& e) {
            PutOutcome(record, StatusFailed, TOSPRAXEngineManager::ConvertExceptionToCode(e));
        }
    }
}

// Walks the value list in field number order without any markers between items, so the list must
// have been built for exactly this table's fields; a wrong width would shift every later value.
// BLOBs opened here stay open for the post, and PostRecord releases them.
void TOSPRAXCursor::ApplyFieldValues(const uint8_t* AParamRecordBuffer, uint8_t* ARecordBuffer)
{
    const uint8_t* item = AParamRecordBuffer;
    for (uint16_t i = 1; i <= FieldCount(); ++i) {
        const TOSPRAXFieldDefinition* field = GetFieldDefinitionByNumber(i);
        if (field->DataType == fdtBlob) {
            const int32_t size = GetLEInt32(item + 1);
            const uint8_t* bytes = nullptr;
            std::memcpy(&bytes, item + 5, sizeof(bytes));
            int32_t openSize = 0;
            OpenBlob(i, ARecordBuffer, TOSPRAXBlobBuffer::omReadWrite, false, false, openSize);
            // Emptied before writing, or a shorter value would keep the end of the old one: 4 new
            // bytes over 10 old ones would leave 6 behind. A size of 0 therefore leaves an empty
            // BLOB. The item's flag byte is not consulted for BLOBs.
            TruncateBlob(i, ARecordBuffer, 0, false);
            if (size > 0)
                PutBlob(i, ARecordBuffer, 0, bytes, size, false);
            item += RecordBlockBlobItemSize;
        } else {
            // A leading 0 means no value, and the field is given a null pointer; the bytes of the
            // item are still skipped, because its width does not depend on the flag.
            PutField(i, ARecordBuffer, item[0] != 0 ? item + 1 : nullptr, false, false);
            item += 1 + field->DataSize;
        }
    }
}

void TOSPRAXCursor::AddRecordBlock(int32_t& ARecordsAdded, const uint8_t* AParamRecordBuffer,
                                   uint8_t* ARecordBuffer, uint8_t* ABookmarkBuffer)
{
    CheckOpen();
    // Zeroed before the call, so the count is already 0 if an exception leaves Operations().
    ARecordsAdded = 0;
    Operations().AddRecordBlock(ARecordsAdded, AParamRecordBuffer, ARecordBuffer, ABookmarkBuffer);
}

void TOSPRAXCursor::LocalAddRecordBlock(int32_t& ARecordsAdded, const uint8_t* AParamRecordBuffer,
                                        uint8_t* ARecordBuffer, uint8_t* ABookmarkBuffer)
{
    TOSPRAXReadAccess access(this);
    // The field values are applied inside the callback, so a bad value is reported in the entry
    // like a failed append. ARecordBuffer is not cleared here: the values go on top of what the
    // caller passed in.
    ARecordsAdded = PostRecord(*this, ARecordBuffer, ABookmarkBuffer, [&] {
        ApplyFieldValues(AParamRecordBuffer, ARecordBuffer);
        AppendRecord(ARecordBuffer, true, true, false, false, false);
    });
}

void TOSPRAXCursor::UpdateRecordBlock(int32_t& ARecordsUpdated, const uint8_t* AParamRecordBuffer,
                                      uint8_t* ARecordBuffer, uint8_t* ABookmarkBuffer)
{
    CheckOpen();
    ARecordsUpdated = 0;
    Operations().UpdateRecordBlock(ARecordsUpdated, AParamRecordBuffer, ARecordBuffer, ABookmarkBuffer);
}

void TOSPRAXCursor::LocalUpdateRecordBlock(int32_t& ARecordsUpdated, const uint8_t* AParamRecordBuffer,
                                           uint8_t* ARecordBuffer, uint8_t* ABookmarkBuffer)
{
    TOSPRAXReadAccess access(this);
    // Finding and reading the record has its own handler, since a failure here comes before the
    // edit that PostRecord would cancel. These early returns do not set ARecordsUpdated and rely
    // on the 0 from UpdateRecordBlock.
    try {
        if (!SetToBookmark(ABookmarkBuffer, false, true)) {
            std::memset(ARecordBuffer, 0, RecordSize());
            PutOutcome(ARecordBuffer, StatusGoneOrDeleted, OSPRAX_KEYORRECDELETED);
            return;
        }
        GetCurrentRecord(ARecordBuffer, true);
    } catch (const std::exception& e) {
        PutOutcome(ARecordBuffer, StatusFailed, TOSPRAXEngineManager::ConvertExceptionToCode(e));
        return;
    }
    // ABookmarkBuffer serves both ways: it located the record above, and after a successful post
    // it receives the record's bookmark as it then stands, which can differ if the update changed
    // the record's key.
    ARecordsUpdated = PostRecord(*this, ARecordBuffer, ABookmarkBuffer, [&] {
        ApplyFieldValues(AParamRecordBuffer, ARecordBuffer);
        ModifyRecord(ARecordBuffer, true, true, false);
    });
}

void TOSPRAXCursor::DeleteRecordBlock(int32_t ANumRecords, int32_t& ARecordsDeleted, uint8_t* ARecordsBuffer,
                                      uint8_t* ABookmarksBuffer)
{
    CheckOpen();
    ARecordsDeleted = 0;
    Operations().DeleteRecordBlock(ANumRecords, ARecordsDeleted, ARecordsBuffer, ABookmarksBuffer);
}

// Deletes record by record, each with its own outcome, so one failure neither stops the rest nor
// undoes earlier deletes here. The count is added to, not set, so it depends on DeleteRecordBlock
// having zeroed it.
void TOSPRAXCursor::LocalDeleteRecordBlock(int32_t ANumRecords, int32_t& ARecordsDeleted, uint8_t* ARecordsBuffer,
                                           uint8_t* ABookmarksBuffer)
{
    const size_t recordSize = RecordSize();
    const size_t bookmarkSize = size_t(GetBookmarkSize());
    TOSPRAXReadAccess access(this);
    std::vector<uint8_t> bookmark(BookmarkBufferSize, 0);
    for (int32_t i = 0; i < ANumRecords; ++i) {
        uint8_t* record = ARecordsBuffer + size_t(i) * recordSize;
        std::memcpy(bookmark.data(), ABookmarksBuffer + size_t(i) * bookmarkSize, bookmarkSize);
        try {
            if (!SetToBookmark(bookmark.data(), false, true)) {
                std::memset(record, 0, recordSize);
                PutOutcome(record, StatusGoneOrDeleted, OSPRAX_KEYORRECDELETED);
                continue;
            }
            DeleteRecord(record, true);
            MoveBy(-1);
            // Status 1 marks success here, unlike in an add or update, where it is 0. The
            // bookmarks in the caller's list are left as they were.
            PutRecordStatus(StatusGoneOrDeleted, record);
            ++ARecordsDeleted;
        } catch (const std::exception& e) {
            PutOutcome(record, StatusFailed, TOSPRAXEngineManager::ConvertExceptionToCode(e));
        }
    }
}

} // namespace osprax
