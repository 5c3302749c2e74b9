// ISAM table cursor of a remote session: the remote side of the cursor's operations. Each operation of a cursor whose
// session is remote comes here as a whole: it packs the operation's arguments into one request of the twin on the
// engine server and takes the reply's position, record or result back into the cursor.
#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "osprax/cursor/ospraxcu_fulltext.h"
#include "osprax/cursor/ospraxcu_remote.h"
#include "foundation/cvntime.h"
#include "osprax/cursor/ospraxcu_filters.h"
#include "osprax/cursor/ospraxcu_oldtables.h"
#include "osprax/cursor/ospraxcu_remotepack.h"
#include "osprax/lib/ospraxcn.h"
#include "osprax/lib/ospraxcr.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/protocol/ospraxcs.h"
#include "osprax/storage/ospraxen.h"
#include "osprax/storage/ospraxen_defs.h"
#include "osprax/storage/ospraxen_fields.h"
#include "osprax/storage/ospraxen_lockmgr.h"
#include "osprax/storage/ospraxen_requests.h"
#include "osprax/storage/ospraxen_session.h"
#include "osprax/storage/ospraxen_tablefiles.h"
#include "osprax/storage/ospraxen_tablemgr.h"

namespace osprax {

namespace {

// The items of a remote import or export: the server's file name, the delimiter, the field definitions, the date
// and time formats, the decimal separator, whether the first line names the fields, whether to send progress.
void PackTextFileRequest(TOSPRAXFrameCodec& ACodec, const std::string& AFileName, char ADelimiter,
                         const TOSPRAXFieldDefinitions& AFields, const std::string& ADateFormat,
                         const std::string& ATimeFormat, char ADecSeparator, bool AHeaders, bool ASendProgress)
{
    // The items are packed in the order the request is laid out in, so ExportTable and ImportTable
    // share this routine and a change here alters both requests at once.
    ACodec.PackString(AFileName);
    ACodec.Pack(&ADelimiter, 1);
    // The count goes ahead of the definitions so that the receiver knows how many fixed-size
    // images follow: for 3 fields, the word 3 and then 3 times FieldDefinitionSize bytes.
    ACodec.PackWord(uint16_t(AFields.size()));
    std::vector<uint8_t> image(FieldDefinitionSize, 0);
    for (const TOSPRAXFieldDefinition& field : AFields) {
        // One buffer serves all the fields. Clearing it on each pass keeps bytes of the previous
        // field out of any place that FieldDefinitionToBytes leaves unwritten.
        std::fill(image.begin(), image.end(), 0);
        FieldDefinitionToBytes(field, image.data(), false);
        ACodec.Pack(image.data(), FieldDefinitionSize);
    }
    ACodec.PackString(ADateFormat);
    ACodec.PackString(ATimeFormat);
    ACodec.Pack(&ADecSeparator, 1);
    ACodec.PackBool(AHeaders);
    // Both callers have already combined the progress flag with the presence of a progress
    // handler, so it goes out as it was given.
    ACodec.PackBool(ASendProgress);
}

} // namespace

// ---- Life cycle and headers -----------------------------------------------------------------------------------------

void TOSPRAXRemoteCursor::TakeOpenReply()
{
    // The reply holds the fields (for a statement's result), then the information block, then one
    // byte of index position. The fields have to be consumed here even if a caller has no interest
    // in them, or the blocks behind them would be read from the wrong place.
    if (FStatementResult) {
        // A statement's result brings its own fields: a live result shows some of its table's fields, in
        // its own order and numbering, as its twin does.
        TOSPRAXFrameCodec& codec = Codec();
        const uint16_t count = codec.UnpackWord();
        // Checked before anything is allocated. The division rounds down, so only whole images
        // count: with two and a half images left in the reply, a count of 2 passes and a count of
        // 3 is refused.
        if (count == 0 || count > MaxFieldCount || count > codec.Remaining() / FieldDefinitionSize)
            FCursor.EngineManager()->RaiseError(OSPRAX_UNCOMPRESS);
        // The fields are gathered in a local list and handed to the cursor after the last one has
        // been read, so a reply that breaks off halfway leaves the old mapping in place.
        TOSPRAXFieldDefinitions fields(count);
        std::vector<uint8_t> image(FieldDefinitionSize, 0);
        for (TOSPRAXFieldDefinition& field : fields) {
            if (codec.Unpack(image.data(), FieldDefinitionSize) != FieldDefinitionSize)
                FCursor.EngineManager()->RaiseError(OSPRAX_UNCOMPRESS);
            FieldDefinitionFromBytes(image.data(), field, false);
        }
        FCursor.SetFieldMapping(fields);
    }
    // The block is unpacked first because it comes first in the reply, but it is applied last: the
    // index position behind it has to be selected before the position is taken over, as
    // SetIndexPos does too.
    const TOSPRAXRemoteCursor::TInfo info = UnpackInfo();
    FCursor.SelectIndexPos(Codec().UnpackByte());
    Apply(info);
}

// The open check comes before Call, because Call drops the rows read ahead as its first step. The
// position block goes with the request, so the twin refreshes from where this cursor stands.
void TOSPRAXRemoteCursor::Refresh()
{
    FCursor.CheckOpen();
    Call(REQUEST_REFRESH, true);
    TakeInfo();
}

// Goes through the cursor's own GetDataHeader, which comes back to GetDataHeader below when the
// session is remote. The password that arrives with the header is dropped here.
TOSPRAXDataHeader TOSPRAXRemoteCursor::TableDataHeader()
{
    // A closed remote table: the server reads its header (the client has no table files to open).
    TOSPRAXDataHeader header;
    std::string password;
    FCursor.GetDataHeader(header, password);
    return header;
}

// ---- Navigation -----------------------------------------------------------------------------------------------------

void TOSPRAXRemoteCursor::SetToBegin()
{
    // The target does not depend on where the cursor stands, so no position block is sent. The
    // same holds for SetToEnd and SetToRecordNumber.
    Call(REQUEST_SETTOBEGIN, false);
    TakeInfo();
}

void TOSPRAXRemoteCursor::SetToEnd()
{
    Call(REQUEST_SETTOEND, false);
    TakeInfo();
}

bool TOSPRAXRemoteCursor::SetToRecordNumber(int32_t AValue)
{
    Call(REQUEST_SETTORECNO, false, [&] { Codec().PackInt32(AValue); });
    TakeInfo();
    // Success is judged from the position just applied, not from a flag in the reply. Asking for
    // record 500 and ending at EOF, or on record 499, gives false, and the cursor stays where the
    // server put it.
    return !FCursor.FBOF && !FCursor.FEOF && FCursor.GetRecordNumber() == AValue;
}

// ---- Bookmarks ------------------------------------------------------------------------------------------------------

void TOSPRAXRemoteCursor::GetBookmark(uint8_t* ABookmarkBuffer)
{
    // Answered from the bookmark of the last applied position, without a request. The caller's
    // buffer must hold GetBookmarkSize bytes: with a size of 12 and 8 bytes received, 8 are copied
    // and the last 4 stay zero; a longer bookmark is cut to 12.
    const size_t size = size_t(FCursor.GetBookmarkSize());
    std::memset(ABookmarkBuffer, 0, size);
    std::memcpy(ABookmarkBuffer, FBookmark.data(), std::min(size, FBookmark.size()));
}

bool TOSPRAXRemoteCursor::SetToBookmark(const uint8_t* ABookmarkBuffer, bool ANearSet, bool ASuppressChangeDetection)
{
    TOSPRAXFrameCodec& codec = Codec();
    Call(REQUEST_SETTOBOOKMARK, false, [&] {
        // At least 4 bytes are sent, so the caller's buffer must be readable that far even when
        // the bookmark size is smaller: a size of 2 sends 4 bytes, a size of 20 sends 20.
        codec.Pack(ABookmarkBuffer, std::max<int32_t>(FCursor.GetBookmarkSize(), 4));
        codec.PackBool(ANearSet);
        codec.PackBool(ASuppressChangeDetection);
    });
    // The result flag stands in front of the information block, so it must be read before
    // TakeInfo. The position is applied in both cases, also when the bookmark was not found.
    const bool found = codec.UnpackBool();
    TakeInfo();
    return found;
}

// ---- Active index and table creation --------------------------------------------------------------------------------

void TOSPRAXRemoteCursor::SetIndexPos(uint8_t AValue)
{
    // The server's cursor changes its order; the client only follows (its table files are the server's). The
    // physical order has no index name: its position goes after the (empty) name.
    const bool physical = AValue == PhysicalOrderPos;
    // Positions up to the index count are accepted, and the physical order is let through as a
    // special value. With a count of 3, position 3 passes and 4 raises the error. The check runs
    // before the request, so a bad position changes nothing on either side.
    if (!physical && AValue > FCursor.FTableManager->GetIndexCount())
        FCursor.EngineManager()->RaiseError(OSPRAX_INVALIDINDEXNAME, {.DatabaseName = FCursor.ProperDatabaseName(),
                                                                      .TableName = FCursor.ProperTableName(),
                                                                      .IndexName = std::to_string(AValue)});
    // The primary index and the physical order both travel with an empty name; what tells them
    // apart is the extra byte packed after the name for the physical order. Other indexes are
    // named by their definition, without its padding blanks.
    const std::string name = physical || AValue == PrimaryIndexPos
                                 ? std::string()
                                 : std::string(TrimBlanks(FCursor.FTableManager->GetIndexDefinition(AValue).IndexName));
    Call(REQUEST_SETINDEXNAME, true, [&] {
        Codec().PackString(name);
        if (physical)
            Codec().PackByte(PhysicalOrderPos);
    });
    // The local state follows only once the request has come back: if Call raises, the range flag
    // and the index position keep their old values. The index is selected before the reply's
    // position is applied to it.
    FCursor.FRangeInEffect = false;
    FCursor.SelectIndexPos(AValue);
    TakeInfo();
}

void TOSPRAXRemoteCursor::CreateTable(const TOSPRAXNewTableSettings& ASettings, bool AOverwriteExisting,
                                      TOSPRAXFieldDefinitions& AFields, uint8_t ANumberOfIndexes,
                                      TOSPRAXIndexDefinitions& AIndexes, bool ALeaveOpen)
{
    // The five-argument overload sends the definitions. Leaving the table open is not part of that
    // request: the cursor is opened afterwards as a separate step, so an error in opening can
    // leave a created table behind.
    CreateTable(ASettings, AOverwriteExisting, AFields, ANumberOfIndexes, AIndexes);
    if (ALeaveOpen)
        FCursor.OpenCursor();
}

// ---- Records, locks and buffers -------------------------------------------------------------------------------------

void TOSPRAXRemoteCursor::UnlockRecord(int32_t ARecordNumber)
{
    // No information block is read from the reply, so the cursor's own position stays as it was.
    // CancelRecord, UnlockTable and the semaphore calls leave it alone in the same way.
    Call(REQUEST_UNLOCKRECORD, true, [&] { Codec().PackInt32(ARecordNumber); });
}

void TOSPRAXRemoteCursor::LockTable()
{
    // Unlike UnlockTable, this takes over a position and the table's counters, so the cursor works
    // from the state the server reports once the lock is held.
    Call(REQUEST_LOCKTABLE, false);
    TakeInfo();
}

void TOSPRAXRemoteCursor::UnlockTable()
{
    Call(REQUEST_UNLOCKTABLE, false);
}

bool TOSPRAXRemoteCursor::LockSemaphore(int32_t ASemaphoreToLock)
{
    Call(REQUEST_LOCKSEMAPHORE, false, [&] { Codec().PackInt32(ASemaphoreToLock); });
    // A refused lock is an ordinary result: the caller has to look at the returned flag.
    // UnlockSemaphore answers in the same form.
    return Codec().UnpackBool();
}

bool TOSPRAXRemoteCursor::UnlockSemaphore(int32_t ASemaphoreToUnlock)
{
    Call(REQUEST_UNLOCKSEMAPHORE, false, [&] { Codec().PackInt32(ASemaphoreToUnlock); });
    return Codec().UnpackBool();
}

void TOSPRAXRemoteCursor::AppendRecord(uint8_t* ARecordBuffer, bool ARefreshFilter, bool /*ASetRecordHash*/,
                                       bool /*ASkipKeyChecks*/, bool /*ASkipAutoInc*/, bool /*ACopyRecordNo*/)
{
    // Append, modify and delete share Edit and differ in the request code and the unlock flag,
    // which is passed as false here. The hash, key check, autoinc and record number switches have
    // no effect on a remote cursor.
    Edit(REQUEST_APPENDRECORD, ARecordBuffer, false, ARefreshFilter);
}

void TOSPRAXRemoteCursor::ModifyRecord(uint8_t* ARecordBuffer, bool AUnlockIt, bool ARefreshFilter,
                                       bool /*ASkipKeyChecks*/)
{
    // The one edit that lets the caller choose whether the record is unlocked. Skipping key checks
    // cannot be asked for: that switch is not sent.
    Edit(REQUEST_MODIFYRECORD, ARecordBuffer, AUnlockIt, ARefreshFilter);
}

void TOSPRAXRemoteCursor::CancelRecord()
{
    Call(REQUEST_CANCELRECORD, false);
}

void TOSPRAXRemoteCursor::DeleteRecord(uint8_t* ARecordBuffer, bool ARefreshFilter)
{
    Edit(REQUEST_DELETERECORD, ARecordBuffer, false, ARefreshFilter);
}

void TOSPRAXRemoteCursor::FlushBuffers(bool AForceFlush, bool AAdjustBuffers, bool AForceDataHeader,
                                       bool AForceIndexHeader, bool AForceBlobHeader)
{
    TOSPRAXFrameCodec& codec = Codec();
    Call(REQUEST_FLUSHBUFFERS, false, [&] {
        // The flags have no names in the request and are told apart by their place alone, so the
        // order of this list is part of the request's layout.
        for (bool flag : {AForceFlush, AAdjustBuffers, AForceDataHeader, AForceIndexHeader, AForceBlobHeader})
            codec.PackBool(flag);
    });
}

void TOSPRAXRemoteCursor::SetToCursor(TOSPRAXCursor* ASourceCursor)
{
    TOSPRAXFrameCodec& codec = Codec();
    // The source's bookmark is copied before Call starts, into a zeroed buffer of the largest
    // size. Packing then needs nothing but bytes that are already at hand, and a bookmark shorter
    // than the 4 bytes sent at least is padded with zeros.
    std::vector<uint8_t> bookmark(size_t(TOSPRAXCursor::BookmarkBufferSize), 0);
    ASourceCursor->GetBookmark(bookmark.data());
    Call(REQUEST_SETTOCURSOR, true, [&] {
        // The source is named by its remote handle, so it must itself have a twin on the same
        // engine server. Its bookmark size is used below, not this cursor's, since the bytes are
        // the source's.
        codec.PackInt32(ASourceCursor->RemoteID());
        codec.Pack(bookmark.data(), std::max<int32_t>(ASourceCursor->GetBookmarkSize(), 4));
        // The two end flags go along with the bookmark so that a source standing before the first
        // or behind the last record is described as such.
        codec.PackBool(ASourceCursor->IsBOF());
        codec.PackBool(ASourceCursor->IsEOF());
    });
    TakeInfo();
}

int64_t TOSPRAXRemoteCursor::GetTableSize()
{
    Call(REQUEST_TABLESIZE, false);
    return Codec().UnpackInt64();
}

void TOSPRAXRemoteCursor::FlushOSBuffers()
{
    Call(REQUEST_FLUSHOSBUFFERS, false);
}

// ---- Record blocks --------------------------------------------------------------------------------------------------

uint16_t TOSPRAXRemoteCursor::ReadFirstRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer,
                                                   uint8_t* ABookmarksBuffer)
{
    // The block reads differ in their request code and in the items they pack. ReadBlock does the
    // rest: it runs the call, fills both buffers and sets the number of records read.
    return ReadBlock(REQUEST_READFIRSTRECORDBLOCK, {}, ANumRecords, ARecordsBuffer, ABookmarksBuffer);
}

uint16_t TOSPRAXRemoteCursor::ReadNextRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer,
                                                  uint8_t* ABookmarksBuffer)
{
    return ReadBlock(REQUEST_READNEXTRECORDBLOCK, {}, ANumRecords, ARecordsBuffer, ABookmarksBuffer);
}

uint16_t TOSPRAXRemoteCursor::ReadPriorRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer,
                                                   uint8_t* ABookmarksBuffer)
{
    return ReadBlock(REQUEST_READPRIORRECORDBLOCK, {}, ANumRecords, ARecordsBuffer, ABookmarksBuffer);
}

uint16_t TOSPRAXRemoteCursor::ReadLastRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer,
                                                  uint8_t* ABookmarksBuffer)
{
    return ReadBlock(REQUEST_READLASTRECORDBLOCK, {}, ANumRecords, ARecordsBuffer, ABookmarksBuffer);
}

uint16_t TOSPRAXRemoteCursor::ReadAbsoluteRecordBlock(int32_t AReadOffset, int32_t& ANumRecords,
                                                      uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer)
{
    // The offset is the one item of this read. It is captured by reference, which is sound because
    // ReadBlock runs the packing before it returns.
    return ReadBlock(
        REQUEST_READABSOLUTERECORDBLOCK, [&] { Codec().PackInt32(AReadOffset); }, ANumRecords, ARecordsBuffer,
        ABookmarksBuffer);
}

uint16_t TOSPRAXRemoteCursor::ReadBookmarkRecordBlock(int32_t AReadOffset, const uint8_t* ABookmarkBuffer,
                                                      bool AResetPosition, int32_t& ANumRecords,
                                                      uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer)
{
    TOSPRAXFrameCodec& codec = Codec();
    return ReadBlock(
        REQUEST_READBOOKMARKRECORDBLOCK,
        [&] {
            codec.PackInt32(AReadOffset);
            // Sent with the same minimum of 4 bytes as in SetToBookmark, so the same demand on the
            // caller's buffer applies.
            codec.Pack(ABookmarkBuffer, std::max<int32_t>(FCursor.GetBookmarkSize(), 4));
            codec.PackBool(AResetPosition);
        },
        ANumRecords, ARecordsBuffer, ABookmarksBuffer);
}

void TOSPRAXRemoteCursor::RefreshRecordBlock(int32_t ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer)
{
    TOSPRAXFrameCodec& codec = Codec();
    const size_t recordSize = size_t(FCursor.RecordSize());
    const size_t bookmarkSize = size_t(FCursor.GetBookmarkSize());
    // A negative count is treated as zero. The request is still made then, with no rows in it, and
    // the position is still taken from the reply.
    const int32_t count = std::max(ANumRecords, 0);
    Call(REQUEST_REFRESHRECORDBLOCK, false, [&] {
        codec.PackInt32(count);
        // Rows and bookmarks travel as two packed runs without gaps. For 10 records of 300 bytes
        // with bookmarks of 20 bytes, that is 3000 bytes and then 200, and the caller's buffers
        // must be at least that large.
        codec.Pack(ARecordsBuffer, int32_t(size_t(count) * recordSize));
        codec.Pack(ABookmarksBuffer, int32_t(size_t(count) * bookmarkSize));
    });
    // The information block stands in front of the rows in the reply. The refreshed rows and
    // bookmarks are then written over the ones that were sent, in the same buffers.
    TakeInfo();
    codec.Unpack(ARecordsBuffer, int32_t(size_t(count) * recordSize));
    codec.Unpack(ABookmarksBuffer, int32_t(size_t(count) * bookmarkSize));
}

void TOSPRAXRemoteCursor::AddRecordBlock(int32_t& ARecordsAdded, const uint8_t* AParamRecordBuffer,
                                         uint8_t* ARecordBuffer, uint8_t* ABookmarkBuffer)
{
    // The count comes from PostBlock's result, so it is set only when the call returns; if
    // PostBlock raises, the caller's variable keeps its value.
    ARecordsAdded = PostBlock(REQUEST_ADDRECORDBLOCK, AParamRecordBuffer, ARecordBuffer, ABookmarkBuffer);
}

void TOSPRAXRemoteCursor::UpdateRecordBlock(int32_t& ARecordsUpdated, const uint8_t* AParamRecordBuffer,
                                            uint8_t* ARecordBuffer, uint8_t* ABookmarkBuffer)
{
    ARecordsUpdated = PostBlock(REQUEST_UPDATERECORDBLOCK, AParamRecordBuffer, ARecordBuffer, ABookmarkBuffer);
}

void TOSPRAXRemoteCursor::DeleteRecordBlock(int32_t ANumRecords, int32_t& ARecordsDeleted, uint8_t* ARecordsBuffer,
                                            uint8_t* ABookmarksBuffer)
{
    TOSPRAXFrameCodec& codec = Codec();
    const size_t recordSize = size_t(FCursor.RecordSize());
    const size_t bookmarkSize = size_t(FCursor.GetBookmarkSize());
    const int32_t count = std::max(ANumRecords, 0);
    Call(REQUEST_DELETERECORDBLOCK, false, [&] {
        codec.PackInt32(count);
        codec.Pack(ARecordsBuffer, int32_t(size_t(count) * recordSize));
        codec.Pack(ABookmarksBuffer, int32_t(size_t(count) * bookmarkSize));
    });
    // The reply is read in the order position, number deleted, rows. Bookmarks are sent but not
    // read back, so ABookmarksBuffer keeps what the caller put there while ARecordsBuffer is
    // overwritten.
    TakeInfo();
    ARecordsDeleted = codec.UnpackInt32();
    codec.Unpack(ARecordsBuffer, int32_t(size_t(count) * recordSize));
}

// ---- Find, locate and ranges ----------------------------------------------------------------------------------------

bool TOSPRAXRemoteCursor::Find(bool AKeyProvided, const uint8_t* ABuffer, int32_t ASearchFieldCount, bool AIsSoftSeek,
                               uint16_t APartialLength, uint8_t* ANewRecordBuffer)
{
    // The buffer has room for the largest key and starts out zeroed, although only KeySize bytes
    // of it are sent.
    std::vector<uint8_t> key(size_t(MaxKeySize), 0);
    // AKeyProvided decides what ABuffer is: a finished key of KeySize bytes, which is copied, or a
    // record, from which GetKeyValues builds the key. Passing one while claiming the other would
    // send the wrong bytes as the key.
    if (AKeyProvided)
        std::memcpy(key.data(), ABuffer, size_t(FCursor.KeySize()));
    else
        FCursor.GetKeyValues(ABuffer, key.data());
    TOSPRAXFrameCodec& codec = Codec();
    // The last arguments ask Search for the record as well and say where it goes. The key is
    // finished before Search begins, so the packing step just copies it.
    return Search(
        REQUEST_FIND,
        [&] {
            codec.Pack(key.data(), FCursor.KeySize());
            codec.PackInt32(ASearchFieldCount);
            codec.PackBool(AIsSoftSeek);
            codec.PackWord(APartialLength);
        },
        true, ANewRecordBuffer);
}

bool TOSPRAXRemoteCursor::Locate(uint16_t ANumberOfFields, const TOSPRAXKeyFields& AFields,
                                 const uint8_t* ARecordBuffer, bool AIsCaseInsensitive, uint16_t ALastPartialLength,
                                 uint8_t* ANewRecordBuffer)
{
    // Guards the fixed array below, which has room for MaxKeyFields numbers; a larger count would
    // write past its end.
    if (ANumberOfFields > MaxKeyFields)
        FCursor.RaiseCursorError(OSPRAX_INTERNALLIMIT);
    // The array is sent at full length whatever the number of fields, so the items behind it keep
    // a fixed distance. For fields 5 and 3 it begins with the bytes 05 00 03 00 and the rest is
    // zero; the count packed before it tells how many entries are meant.
    std::array<uint8_t, 2 * MaxKeyFields> numbers{};
    for (uint16_t i = 0; i < ANumberOfFields; ++i)
        PutLEWord(numbers.data() + 2 * i, AFields[i]);
    TOSPRAXFrameCodec& codec = Codec();
    return Search(
        REQUEST_LOCATE,
        [&] {
            codec.PackWord(ANumberOfFields);
            codec.Pack(numbers.data(), int32_t(numbers.size()));
            // The whole record is sent as the source of the search values, so ARecordBuffer must
            // hold RecordSize bytes, also when a single field is searched.
            codec.Pack(ARecordBuffer, FCursor.RecordSize());
            codec.PackBool(AIsCaseInsensitive);
            codec.PackWord(ALastPartialLength);
        },
        true, ANewRecordBuffer);
}

void TOSPRAXRemoteCursor::SetRange(bool AKeysProvided, const uint8_t* ABeginBuffer, int32_t ABeginFieldCount,
                                   const uint8_t* AEndBuffer, int32_t AEndFieldCount)
{
    // The server fills the keys past the given field counts itself.
    std::vector<uint8_t> begin(size_t(MaxKeySize), 0);
    std::vector<uint8_t> end(size_t(MaxKeySize), 0);
    // Each end is prepared on its own. A finished key is copied, a record is turned into a key,
    // and a null buffer leaves that key all zero. With a begin record and no end buffer, the begin
    // key is built and the end key goes out as zeros together with its field count.
    for (auto [buffer, key] : {std::pair{ABeginBuffer, &begin}, std::pair{AEndBuffer, &end}})
        if (buffer != nullptr && AKeysProvided)
            std::memcpy(key->data(), buffer, size_t(FCursor.KeySize()));
        else if (buffer != nullptr)
            FCursor.GetKeyValues(buffer, key->data());
    TOSPRAXFrameCodec& codec = Codec();
    Call(REQUEST_SETRANGE, true, [&] {
        codec.Pack(begin.data(), FCursor.KeySize());
        codec.PackInt32(ABeginFieldCount);
        codec.Pack(end.data(), FCursor.KeySize());
        codec.PackInt32(AEndFieldCount);
    });
    TakeInfo();
    // Set last, so that a refused request does not leave the cursor believing that a range is in
    // effect. ResetRange clears the flag at the same point.
    FCursor.FRangeInEffect = true;
}

void TOSPRAXRemoteCursor::ResetRange()
{
    Call(REQUEST_RESETRANGE, true);
    TakeInfo();
    FCursor.FRangeInEffect = false;
}

// ---- Filters --------------------------------------------------------------------------------------------------------

void TOSPRAXRemoteCursor::DropFilter(int32_t AFilterHandle)
{
    // Dropping, activating and deactivating differ in the request code alone. FilterCall does the
    // work for all three and takes the handle 0 to mean all filters.
    FilterCall(REQUEST_DROPFILTER, AFilterHandle);
}

void TOSPRAXRemoteCursor::ActivateFilter(int32_t AFilterHandle)
{
    FilterCall(REQUEST_ACTIVATEFILTER, AFilterHandle);
}

void TOSPRAXRemoteCursor::DeactivateFilter(int32_t AFilterHandle)
{
    FilterCall(REQUEST_DEACTIVATEFILTER, AFilterHandle);
}

TOSPRAXOptimizeLevel TOSPRAXRemoteCursor::GetFilterOptimizeLevel()
{
    // Worked out locally, without a request, from the optimize level that FFilters keeps for each
    // handle. All filters in the map count, whether active or not, since FActiveFilters is not
    // consulted.
    if (FFilters.empty())
        return olNone;
    // The fold starts from the first filter's own level, so olNone stands for "no filters" and
    // does not take part in the combination. With levels a, b and c the result is a combined with
    // b, and that combined with c; a single filter gives its own level unchanged.
    TOSPRAXOptimizeLevel level = static_cast<TOSPRAXOptimizeLevel>(FFilters.begin()->second);
    for (auto it = std::next(FFilters.begin()); it != FFilters.end(); ++it)
        level = FCursor.EvaluateAndOptimizeLevels(level, static_cast<TOSPRAXOptimizeLevel>(it->second));
    return level;
}

// ---- BLOB values ----------------------------------------------------------------------------------------------------

void TOSPRAXRemoteCursor::OpenBlob(const TOSPRAXFieldDefinition& AField, uint16_t AFieldNum, uint8_t* ARecordBuffer,
                                   uint8_t AMode, bool AUsePhysicalFields, bool /*ASystemBlob*/, int32_t& ANewSize)
{
    TOSPRAXFrameCodec& codec = Codec();
    BlobCall(REQUEST_OPENBLOB, AFieldNum, ARecordBuffer, [&] {
        codec.PackByte(AMode);
        codec.PackBool(AUsePhysicalFields);
    });
    // The field's bytes are saved after the server has accepted the open and before its record
    // overwrites them. With an offset of 40 and a data size of 8, the saved bytes are 40 to 48,
    // nine in all. If the offset is already in the map, try_emplace keeps the earlier bytes, so a
    // second open cannot replace them with the server's handle.
    FBlobFields.try_emplace(AField.Offset, ARecordBuffer + AField.Offset,
                            ARecordBuffer + AField.Offset + AField.DataSize + 1);
    // The reply's record replaces the caller's as a whole. From here on its field carries the
    // server's handle, which later BLOB calls for this value send back with the record.
    codec.Unpack(ARecordBuffer, FCursor.RecordSize());
    ANewSize = codec.UnpackInt32();
}

void TOSPRAXRemoteCursor::FreeBlob(const TOSPRAXFieldDefinition& AField, uint16_t AFieldNum, uint8_t* ARecordBuffer,
                                   bool AUsePhysicalFields)
{
    // The request goes out first because the record still holds the handle by which the server
    // knows the open value. Putting the saved bytes back earlier would send the server a record
    // without it.
    BlobCall(REQUEST_FREEBLOB, AFieldNum, ARecordBuffer, [&] { Codec().PackBool(AUsePhysicalFields); });
    const auto saved = FBlobFields.find(AField.Offset);
    // Without saved bytes, for example after FreeAllBlobs, the record is left as it is. The entry
    // is erased after use so that the next open of this field saves fresh bytes.
    if (saved != FBlobFields.end()) {
        std::copy(saved->second.begin(), saved->second.end(), ARecordBuffer + AField.Offset);
        FBlobFields.erase(saved);
    }
}

void TOSPRAXRemoteCursor::GetBlob(uint16_t AFieldNum, const uint8_t* ARecordBuffer, int32_t AOffset, uint8_t* ABuffer,
                                  int32_t AReadBytes, int32_t& AActualBytes, bool AUsePhysicalFields)
{
    TOSPRAXFrameCodec& codec = Codec();
    BlobCall(REQUEST_GETBLOB, AFieldNum, ARecordBuffer, [&] {
        codec.PackInt32(AOffset);
        codec.PackInt32(AReadBytes);
        codec.PackBool(AUsePhysicalFields);
    });
    const int32_t read = codec.UnpackInt32();
    // The length is checked against what was asked for before it is used, since ABuffer need not
    // be larger than that. After a request for 100 bytes, 60 is accepted, 101 is refused; a
    // negative AReadBytes allows nothing but 0.
    if (read < 0 || read > std::max(AReadBytes, 0))
        FCursor.RaiseCursorError(OSPRAX_UNCOMPRESS);
    // Reports what was really unpacked, which may be less than AReadBytes, for instance when the
    // value ends earlier. Callers must go by this number.
    AActualBytes = codec.Unpack(ABuffer, read);
}

void TOSPRAXRemoteCursor::PutBlob(uint16_t AFieldNum, uint8_t* ARecordBuffer, int32_t AOffset, const uint8_t* ABuffer,
                                  int32_t AWriteBytes, bool AUsePhysicalFields)
{
    TOSPRAXFrameCodec& codec = Codec();
    BlobCall(REQUEST_PUTBLOB, AFieldNum, ARecordBuffer, [&] {
        codec.PackInt32(AOffset);
        codec.PackInt32(AWriteBytes);
        // AWriteBytes goes ahead of the bytes as their length, so ABuffer must hold that many.
        codec.Pack(ABuffer, AWriteBytes);
        codec.PackBool(AUsePhysicalFields);
    });
    // The server's version of the record comes back and replaces the caller's, so changes the
    // server made to the field reach the buffer. TruncateBlob ends the same way.
    codec.Unpack(ARecordBuffer, FCursor.RecordSize());
}

void TOSPRAXRemoteCursor::TruncateBlob(uint16_t AFieldNum, uint8_t* ARecordBuffer, int32_t ANewLength,
                                       bool AUsePhysicalFields)
{
    TOSPRAXFrameCodec& codec = Codec();
    BlobCall(REQUEST_TRUNCATEBLOB, AFieldNum, ARecordBuffer, [&] {
        codec.PackInt32(ANewLength);
        codec.PackBool(AUsePhysicalFields);
    });
    codec.Unpack(ARecordBuffer, FCursor.RecordSize());
}

void TOSPRAXRemoteCursor::GetBlobSize(uint16_t AFieldNum, const uint8_t* ARecordBuffer, int32_t& ASize,
                                      bool AUsePhysicalFields)
{
    TOSPRAXFrameCodec& codec = Codec();
    BlobCall(REQUEST_GETBLOBSIZE, AFieldNum, ARecordBuffer, [&] { codec.PackBool(AUsePhysicalFields); });
    // Only a number is read back. The record is const here and keeps its bytes, unlike in the
    // calls that change the value.
    ASize = codec.UnpackInt32();
}

void TOSPRAXRemoteCursor::FreeAllBlobs(bool AForceFree, bool ANoRemoteCall)
{
    // The saved field bytes are forgotten, not put back: no record is passed here to restore them
    // into. This happens even when no request follows.
    FBlobFields.clear();
    // The request needs an open cursor; on a closed one, or with ANoRemoteCall, the local clearing
    // above is all that is done.
    if (!ANoRemoteCall && FCursor.FIsOpen)
        Call(REQUEST_FREEALLBLOBS, false, [&] { Codec().PackBool(AForceFree); });
}

// ---- Full-text parameters -------------------------------------------------------------------------------------------

void TOSPRAXRemoteCursor::GetTextIndexParams()
{
    // The twin reads them; the request leaves its position (and the cursor's read-ahead rows) alone.
    TOSPRAXRemoteRequests& remote = Requests();
    TOSPRAXFrameCodec& codec = remote.Codec();
    // Sent directly through Requests and not through Call, which would drop the rows read ahead.
    // The price is that the twin's handle has to be packed by hand.
    remote.Request(REQUEST_TEXTINDEXPARAMS, [&] { codec.PackInt32(FCursor.FRemoteID); });
    const int32_t count = codec.UnpackInt32();
    // Allows at least 4 bytes per word, so a damaged count cannot start a long loop: with 40 bytes
    // remaining, 10 words pass and 11 are refused.
    if (count < 0 || count > codec.Remaining() / 4)
        FCursor.EngineManager()->RaiseError(OSPRAX_UNCOMPRESS);
    std::vector<std::string> words;
    for (int32_t i = 0; i < count; ++i)
        words.push_back(codec.UnpackString());
    TOSPRAXCharSet spaceChars;
    TOSPRAXCharSet includeChars;
    // The two character sets follow the words, space characters first. Each is unpacked in a
    // statement of its own, which fixes the order of reading.
    StrToCharSet(codec.UnpackString(), spaceChars);
    StrToCharSet(codec.UnpackString(), includeChars);
    FCursor.SetTextIndexParams(&words, spaceChars, includeChars);
    // Cleared after SetTextIndexParams, so the flag ends up false whatever that call does to it:
    // the values are the server's own and count as up to date.
    FCursor.FText->FTextParamsDirty = false;
}

// ---- Index creation and deletion ------------------------------------------------------------------------------------

void TOSPRAXRemoteCursor::AddIndex(TOSPRAXIndexDefinition& ADefinition, bool APrimary, bool /*ASuppressKeyViolation*/)
{
    // The reply carries the table's new description: the index's key size and field count come from there.
    std::array<uint8_t, IndexDefinitionSize> image{};
    ADefinition.ToBytes(image.data());
    Call(APrimary ? REQUEST_ADDPRIMARYINDEX : REQUEST_ADDSECONDARYINDEX, true, [&] {
        TOSPRAXFrameCodec& codec = Codec();
        codec.Pack(image.data(), IndexDefinitionSize);
        // Progress and data lost (key violations) come to the cursor's handlers.
        codec.PackBool(bool(FCursor.FOnProgress));
        codec.PackBool(bool(FCursor.FOnDataLost));
    });
    // The new description has to be in place before the loop, which looks the index up in it.
    OpenFromReply();
    // For a primary index the loop visits position 0 once and takes it without comparing names.
    // For a secondary index it runs from 1 to the index count, so with 3 indexes it tries 1, 2 and
    // 3, comparing names without regard to case or padding blanks.
    for (int32_t position = APrimary ? 0 : 1; position <= (APrimary ? 0 : FCursor.IndexCount()); ++position) {
        const TOSPRAXIndexDefinition& added = FCursor.GetIndexDefinition(uint8_t(position));
        if (APrimary || CompareTextNoCase(TrimBlanks(added.IndexName), TrimBlanks(ADefinition.IndexName)) == 0) {
            // Just these two members of the caller's definition are updated. If no name matches,
            // the definition stays as it was passed in.
            ADefinition.KeySize = added.KeySize;
            ADefinition.KeyFieldCount = added.KeyFieldCount;
        }
    }
}

void TOSPRAXRemoteCursor::DeleteIndex(const std::string& ADeleteIndexName)
{
    Call(REQUEST_DELETEINDEX, true, [&] { Codec().PackString(ADeleteIndexName); });
    // Removing an index changes the table's description, so the reply is handled like that of an
    // open and not with TakeInfo alone. DeleteAllIndexes does the same.
    OpenFromReply();
}

void TOSPRAXRemoteCursor::DeleteAllIndexes()
{
    Call(REQUEST_DELETEALLINDEXES, true);
    OpenFromReply();
}

// ---- Streams, import and export -------------------------------------------------------------------------------------

void TOSPRAXRemoteCursor::LoadFromStream(const uint8_t* ASource, size_t ASourceSize, uint8_t AMode, bool ASendProgress,
                                         bool ASendErrors)
{
    // The twin loads the stream on the server. Each failing row of mode 2 asks the cursor's cache-error
    // handler (when it has one, also without ASendErrors: the rows are the client's cached updates).
    TOSPRAXFrameCodec& codec = Codec();
    // The frame codec counts in int32_t, so the size is limited before it is cast. The limit is
    // 1073741823 bytes, half the type's range, which leaves room for the other items; one byte
    // more raises the error and nothing is sent.
    if (ASourceSize > size_t(std::numeric_limits<int32_t>::max() / 2))
        FCursor.EngineManager()->RaiseError(OSPRAX_LOADSTREAMERROR, {.DatabaseName = FCursor.ProperDatabaseName(),
                                                                     .TableName = FCursor.ProperTableName(),
                                                                     .Message = "Stream too large"});
    Call(REQUEST_LOADFROMSTREAM, true, [&] {
        codec.PackInt32(int32_t(ASourceSize));
        codec.Pack(ASource, int32_t(ASourceSize));
        codec.PackByte(AMode);
        // Progress is requested only if the caller wants it and a handler exists to receive it.
        codec.PackBool(ASendProgress && FCursor.FOnProgress);
        codec.PackBool((ASendErrors || AMode == 2) && FCursor.FOnCacheError);
    });
    TakeInfo();
}

void TOSPRAXRemoteCursor::SaveToStream(std::vector<uint8_t>& ADest, uint8_t AMode, bool ASendProgress)
{
    // The twin writes the stream on the server; its position comes back behind it.
    TOSPRAXFrameCodec& codec = Codec();
    Call(REQUEST_SAVETOSTREAM, true, [&] {
        codec.PackByte(AMode);
        codec.PackBool(ASendProgress && FCursor.FOnProgress);
    });
    const int32_t size = codec.UnpackInt32();
    // The length is compared with what the reply still holds before the destination is resized, so
    // a damaged length cannot cause a huge allocation. ADest keeps its old content until this
    // check has passed.
    if (size < 0 || size > codec.Remaining())
        FCursor.EngineManager()->RaiseError(OSPRAX_UNCOMPRESS);
    ADest.resize(size_t(size));
    if (codec.Unpack(ADest.data(), size) != size)
        FCursor.EngineManager()->RaiseError(OSPRAX_UNCOMPRESS);
    TakeInfo();
}

int32_t TOSPRAXRemoteCursor::ExportTable(const std::string& AExportToFile, char ADelimiter,
                                         const TOSPRAXFieldDefinitions& AFieldDefinitions,
                                         const std::string& ADateFormat, const std::string& ATimeFormat,
                                         char ADecSeparator, bool AWriteHeaders, bool ASendProgress)
{
    // The server reads or writes its own file (inside its database directory or transfer folder).
    Call(REQUEST_EXPORTTABLE, true, [&] {
        PackTextFileRequest(Codec(), AExportToFile, ADelimiter, AFieldDefinitions, ADateFormat, ATimeFormat,
                            ADecSeparator, AWriteHeaders, ASendProgress && FCursor.FOnProgress);
    });
    TakeInfo();
    // The reply is read for its position alone, so the return value is 0 however many rows were
    // written and callers cannot use it as a row count. The same holds for ImportTable.
    return 0;
}

int32_t TOSPRAXRemoteCursor::ImportTable(const std::string& AFileToImport, char ADelimiter,
                                         TOSPRAXFieldDefinitions& AFieldDefinitions, const std::string& ADateFormat,
                                         const std::string& ATimeFormat, char ADecSeparator, bool AReadHeaders,
                                         bool ASendProgress)
{
    // The server reads or writes its own file (inside its database directory or transfer folder).
    Call(REQUEST_IMPORTTABLE, true, [&] {
        // The field definitions tell the server how to read the file and are not filled in from
        // the reply, although the parameter is not const.
        PackTextFileRequest(Codec(), AFileToImport, ADelimiter, AFieldDefinitions, ADateFormat, ATimeFormat,
                            ADecSeparator, AReadHeaders, ASendProgress && FCursor.FOnProgress);
    });
    TakeInfo();
    return 0;
}

// ---- Whole-table operations -----------------------------------------------------------------------------------------

void TOSPRAXRemoteCursor::GetDataHeader(TOSPRAXDataHeader& AHeader, std::string& APassword)
{
    // A closed remote table: the server reads the header (and answers the password only when its session
    // holds it and the user may read the table).
    TOSPRAXFrameCodec& codec = Codec();
    // The table is named in the request because the cursor may be closed and then has no open
    // table that its handle could stand for.
    Call(REQUEST_GETDATAHEADER, false, [&] { codec.PackString(FCursor.FTableName); });
    std::vector<uint8_t> image(DataHeaderSize, 0);
    // The image must arrive in full before AHeader is touched, so a short reply leaves the
    // caller's header as it was. The password follows the image.
    if (codec.Unpack(image.data(), DataHeaderSize) != DataHeaderSize)
        FCursor.EngineManager()->RaiseError(OSPRAX_UNCOMPRESS);
    AHeader.FromBytes(image.data());
    APassword = codec.UnpackString();
}

void TOSPRAXRemoteCursor::DeleteTable()
{
    Call(REQUEST_DELETETABLE, false, [&] { Codec().PackString(FCursor.FTableName); });
}

void TOSPRAXRemoteCursor::RenameTable(const std::string& ANewTableName)
{
    Call(REQUEST_RENAMETABLE, false, [&] {
        // The old name goes first, then the new one. FTableName is not changed here, so the cursor
        // still carries the old name when this returns.
        Codec().PackString(FCursor.FTableName);
        Codec().PackString(ANewTableName);
    });
}

void TOSPRAXRemoteCursor::EmptyTable()
{
    Call(REQUEST_EMPTYTABLE, false);
    TakeInfo();
}

int32_t TOSPRAXRemoteCursor::OptimizeTable(const std::string& AOptimizeIndexName, bool ASuppressBackups,
                                           bool /*ASendProgress*/)
{
    TOSPRAXFrameCodec& codec = Codec();
    Call(REQUEST_OPTIMIZETABLE, false, [&] {
        codec.PackString(FCursor.FTableName);
        codec.PackString(AOptimizeIndexName);
        codec.PackBool(ASuppressBackups);
        // Whether progress comes back depends on the handler alone; the caller's ASendProgress is
        // ignored. CopyTable, AlterTable and UpgradeTable follow the same rule, while the stream,
        // text file and repair requests respect the argument too.
        codec.PackBool(bool(FCursor.FOnProgress));
    });
    return codec.UnpackInt32();
}

void TOSPRAXRemoteCursor::CopyTable(const std::string& ANewDatabaseName, const std::string& ANewTableName,
                                    bool ACopyIndexes, bool /*ASendProgress*/, bool ACopyData)
{
    // The server copies its twin's table; the destination database is one of the server's.
    TOSPRAXFrameCodec& codec = Codec();
    Call(REQUEST_COPYTABLE, false, [&] {
        codec.PackString(ANewDatabaseName);
        codec.PackString(ANewTableName);
        codec.PackBool(ACopyIndexes);
        // The progress flag sits between the two copy flags. All three are plain booleans, so
        // swapping them would go unnoticed while packing and change what is copied.
        codec.PackBool(bool(FCursor.FOnProgress));
        codec.PackBool(ACopyData);
    });
    TakeInfo();
}

// ---- Alteration -----------------------------------------------------------------------------------------------------

void TOSPRAXRemoteCursor::AlterTable(const TOSPRAXNewTableSettings& ASettings, bool ASuppressBackups,
                                     bool /*ASendProgress*/, bool /*ASendDataLost*/, TOSPRAXFieldDefinitions& AFields,
                                     uint8_t ANumberOfIndexes, TOSPRAXIndexDefinitions& AIndexes)
{
    // The server checks the definitions and alters the table; its progress and data-lost questions come to
    // the cursor's handlers while the request runs (asked for only when a handler is there).
    TOSPRAXFrameCodec& codec = Codec();
    Call(REQUEST_ALTERTABLE, false, [&] {
        codec.PackString(FCursor.FTableName);
        PackNewTableSettings(codec, ASettings);
        codec.PackBool(ASuppressBackups);
        codec.PackBool(bool(FCursor.FOnProgress));
        codec.PackBool(bool(FCursor.FOnDataLost));
        // The structure is packed last, behind the settings and flags. No information block is
        // read afterwards, so this call does not update the cursor's position.
        PackTableStructure(codec, AFields, ANumberOfIndexes, AIndexes);
    });
}

// ---- Upgrade --------------------------------------------------------------------------------------------------------

void TOSPRAXRemoteCursor::UpgradeTable(bool /*ASendProgress*/, bool /*ASendLog*/)
{
    // The server's progress and log lines come to the cursor's handlers.
    Call(REQUEST_UPGRADETABLE, false, [&] {
        Codec().PackString(FCursor.FTableName);
        // Progress and log lines are asked for separately, each if its own handler is set, so a
        // cursor with just a log handler receives the log and no progress.
        Codec().PackBool(bool(FCursor.FOnProgress));
        Codec().PackBool(bool(FCursor.FOnLog));
    });
}

// ---- Verification and repair ----------------------------------------------------------------------------------------

bool TOSPRAXRemoteCursor::RepairTable(bool AVerifyOnly, bool AFixBlobSignatures, bool ASendProgress, bool ASendLog,
                                      bool AForceIndexRebuild, bool /*ARecoverDeletedRecords*/)
{
    // The server's log and progress come back to the cursor's handlers while the request runs.
    TOSPRAXFrameCodec& codec = Codec();
    Call(REQUEST_REPAIRTABLE, false, [&] {
        codec.PackString(FCursor.FTableName);
        codec.PackBool(AVerifyOnly);
        codec.PackBool(AFixBlobSignatures);
        // Either of the two progress handlers is enough to ask for progress, but only when the
        // caller wants it. ARecoverDeletedRecords is not sent, so it has no effect on a remote
        // repair.
        codec.PackBool(ASendProgress && (FCursor.FOnProgress || FCursor.FOnSteppedProgress));
        codec.PackBool(ASendLog && FCursor.FOnLog);
        codec.PackBool(AForceIndexRebuild);
    });
    // The server's verdict is the whole result read here. No position is taken over, not even
    // after a repair that changed the table.
    return codec.UnpackBool();
}

} // namespace osprax
