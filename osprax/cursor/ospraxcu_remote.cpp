// ISAM table cursor of a remote session: the twin of a cursor on the engine server. Each call is one request of the
// session's client carrying the cursor's handle (and, where the server needs it, the position block: bookmark, BOF,
// EOF); each reply's cursor information block brings the position and the table's counters up to date. Reads ask
// for RemoteReadAheadRecords rows at once and serve the rest from the read-ahead buffer.
#include <algorithm>
#include <cstring>

#include "osprax/protocol/ospraxcs.h"
#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/cursor/ospraxcu_remote.h"
#include "osprax/cursor/ospraxcu_remotepack.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/lib/ospraxlb_expr.h"
#include "osprax/storage/ospraxen.h"
#include "osprax/storage/ospraxen_requests.h"
#include "osprax/storage/ospraxen_session.h"
#include "osprax/storage/ospraxen_tablefiles.h"
#include "osprax/storage/ospraxen_tablemgr.h"

namespace osprax {

namespace {

// The table description of an open reply, read through the frame codec.
class TCodecTableInfoReader : public TOSPRAXTableInfoReader {
public:
    // Only a reference is kept, so the reader must not outlive the codec; both uses below build it
    // on the stack for one reply.
    TCodecTableInfoReader(TOSPRAXFrameCodec& ACodec) : FCodec(ACodec) {}
    void Unpack(void* ABuffer, int32_t ABufferSize) override
    {
        // A short count means the frame ended early. It raises an error here, so the table manager
        // never works on a half-filled structure.
        if (FCodec.Unpack(ABuffer, ABufferSize) != ABufferSize)
            FCodec.Engine().RaiseError(OSPRAX_UNCOMPRESS);
    }
    std::string UnpackString() override { return FCodec.UnpackString(); }
    int64_t RemoteEngineVersion() const override { return FCodec.PeerVersion(); }

private:
    TOSPRAXFrameCodec& FCodec;
};

} // namespace

TOSPRAXRemoteRequests& TOSPRAXRemoteCursor::Requests() const
{
    return FCursor.SessionManager()->RemoteRequests();
}

// The codec belongs to the session's requests, not to this cursor. After a request it holds the
// reply, so a method unpacks what it needs before another request is started.
TOSPRAXFrameCodec& TOSPRAXRemoteCursor::Codec() const
{
    return Requests().Codec();
}

void TOSPRAXRemoteCursor::Call(uint16_t ACode, bool APosition, const std::function<void()>& APack)
{
    // Rows read ahead and the kept record are dropped before the request goes out, so even a call
    // that fails leaves no stale row to be served later.
    FRows.clear();
    FRecordValid = false;
    TOSPRAXRemoteRequests& remote = Requests();
    TOSPRAXFrameCodec& codec = remote.Codec();
    remote.Request(ACode, [&] {
        codec.PackInt32(FCursor.FRemoteID);
        if (APosition) {
            // The bookmark sent is that of the row last applied, not of the last row read ahead,
            // so the server works from the place the caller sees. The copy is cut or zero-filled
            // to the bookmark size; an empty FBookmark goes out as all zeros. The minimum of 4
            // bytes keeps data() valid even for a size of 0.
            std::vector<uint8_t> bookmark = FBookmark;
            bookmark.resize(size_t(std::max<int32_t>(FCursor.GetBookmarkSize(), 4)), 0);
            codec.Pack(bookmark.data(), FCursor.GetBookmarkSize());
            codec.PackBool(FCursor.FBOF);
            codec.PackBool(FCursor.FEOF);
        }
        // Requests that carry nothing but the handle, such as close and free, pass no function,
        // and calling an empty std::function would throw.
        if (APack)
            APack();
    });
}

// Reads the block strictly in the order it was packed. The table manager takes its variable part
// at once, but the position is only returned: Step collects several blocks ahead and applies each
// one when its row is served.
TOSPRAXRemoteCursor::TInfo TOSPRAXRemoteCursor::UnpackInfo()
{
    TOSPRAXFrameCodec& codec = Codec();
    TInfo info;
    info.RecordNumber = codec.UnpackInt32();
    info.PhysicalRecordNumber = codec.UnpackInt32();
    info.RecordCount = codec.UnpackInt32();
    TCodecTableInfoReader reader(codec);
    FCursor.FTableManager->UnpackVariableTableInfo(reader);
    info.Bookmark = codec.UnpackBlock();
    // The length comes from the frame, so a bookmark longer than the cursor's fixed bookmark
    // buffer is refused before it can be stored.
    if (info.Bookmark.size() > size_t(TOSPRAXCursor::BookmarkBufferSize))
        FCursor.EngineManager()->RaiseError(OSPRAX_UNCOMPRESS);
    info.AtBOF = codec.UnpackBool();
    info.AtEOF = codec.UnpackBool();
    return info;
}

// The numbers, the bookmark and the BOF and EOF flags change together, because the next position
// block is built from them and must describe a single row.
void TOSPRAXRemoteCursor::Apply(const TInfo& AInfo)
{
    FRecordNumber = AInfo.RecordNumber;
    FPhysicalRecordNumber = AInfo.PhysicalRecordNumber;
    FRecordCount = AInfo.RecordCount;
    FBookmark = AInfo.Bookmark;
    FCursor.FBOF = AInfo.AtBOF;
    FCursor.FEOF = AInfo.AtEOF;
}

// ---- The cursor's remote settings ------------------------------------------------------------------------------

int32_t TOSPRAXCursor::RemoteReadAheadRecords() const
{
    return FRemote->ReadAheadRecords();
}

void TOSPRAXCursor::SetRemoteReadAheadRecords(int32_t AValue)
{
    // At least one row has to be asked for, since Step treats a reply without rows as a bad frame.
    // So 0 becomes 1, and 50000 becomes 10000.
    FRemote->SetReadAheadRecords(std::clamp(AValue, 1, 10000));
}

int32_t TOSPRAXCursor::RemoteBufferedRows() const
{
    return FRemote->BufferedRows();
}

bool TOSPRAXCursor::RemoteFilterCallback(int32_t AFilterHandle, int32_t ARecordNumber, const uint8_t* ARecordBuffer,
                                         int32_t ARecordSize)
{
    return FRemote->FilterCallback(AFilterHandle, ARecordNumber, ARecordBuffer, ARecordSize);
}

// ---- Life cycle ---------------------------------------------------------------------------------------------------

void TOSPRAXRemoteCursor::Create()
{
    // This goes through Request and not through Call, because Call packs the cursor's handle first
    // and the handle only arrives with this reply.
    TOSPRAXRemoteRequests& remote = Requests();
    remote.Request(REQUEST_CREATECURSOR, [&] { remote.Codec().PackInt32(FCursor.FDatabaseManager->RemoteID()); });
    FCursor.FRemoteID = remote.Codec().UnpackInt32();
}

void TOSPRAXRemoteCursor::Open()
{
    // Only the request is made here. The reply stays in the codec, where OpenFromReply and then
    // OpenCursor read it, so no other request may come between them.
    TOSPRAXFrameCodec& codec = Codec();
    Call(REQUEST_OPENCURSOR, false, [&] {
        codec.PackString(FCursor.FTableName);
        codec.PackBool(FCursor.FExclusive);
        codec.PackBool(FCursor.FReadOnly);
    });
}

void TOSPRAXCursor::OpenRemoteResult()
{
    // A cursor that is still open is closed first, so the new result is opened from a clean start.
    if (FIsOpen)
        CloseCursor(false);
    OpenCursor(true);
}

void TOSPRAXRemoteCursor::OpenFromReply()
{
    // The first open of the table through the database carries its description: it starts with a flag of one byte,
    // the information block with a number of four.
    TOSPRAXFrameCodec& codec = Codec();
    // The item's size is looked at without consuming it. With 1 the static description is read;
    // with 4 the item is the record number that starts the information block, and it is left for
    // UnpackInfo.
    if (codec.NextItemSize() == 1) {
        TCodecTableInfoReader reader(codec);
        FCursor.FTableManager->UnpackStaticTableInfo(reader);
    }
    // Without a description in this reply the table manager must already hold one from an earlier
    // open. No fields at this point means that neither source gave one.
    if (FCursor.FTableManager->GetFieldCount() == 0)
        FCursor.RaiseCursorError(OSPRAX_HEADERCORRUPT);
    // An open cursor whose table's indexes changed gets the information block and its twin's index position too
    // (OpenCursor reads them itself once its fields are built).
    if (FCursor.FCurrentRecord != nullptr) {
        // The index position byte follows the information block in the reply, so the block is
        // unpacked first. It is applied last, so that its position is the one that stands after
        // the index reload.
        const TInfo info = UnpackInfo();
        FCursor.ReloadIndexPos(codec.UnpackByte());
        Apply(info);
    }
}

void TOSPRAXRemoteCursor::Close()
{
    // The local state is reset before the request, so it is gone even if the server cannot be
    // reached. Rows and record are cleared here as well as in Call, because a statement result
    // never gets that far.
    FFilters.clear();
    FCallbackFilters.clear();
    FActiveFilters.clear();
    FBookmark.clear();
    FRecordNumber = FPhysicalRecordNumber = FRecordCount = 0;
    FRows.clear();
    FRecordValid = false;
    // For a cursor that holds a statement's result, no close request is sent; only the local side
    // is reset.
    if (!FStatementResult)
        Call(REQUEST_CLOSECURSOR, false);
}

// Runs during clean-up and so must not throw. The handle is set to 0 on every path, which makes a
// second call send nothing.
void TOSPRAXRemoteCursor::Free() noexcept
{
    try {
        // A request needs a handle the server knows and a live connection; a statement result's
        // handle is not freed from here.
        if (FCursor.FRemoteID != 0 && !FStatementResult && FCursor.SessionManager()->Connected())
            Call(REQUEST_FREECURSOR, false);
    } catch (...) {
        // The server frees the cursors of a session or database that goes; nothing is lost here.
    }
    FCursor.FRemoteID = 0;
}

// ---- BLOBs --------------------------------------------------------------------------------------------------------

void TOSPRAXRemoteCursor::BlobCall(uint16_t ACode, uint16_t AFieldNum, const uint8_t* ARecordBuffer,
                                   const std::function<void()>& APack)
{
    // Unlike Call, this keeps FRows and the kept record and sends no position block. The caller's
    // record buffer travels with the field number instead. APack is called without a test, so it
    // must not be empty, and the caller reads the reply.
    FCursor.CheckOpen();
    TOSPRAXFrameCodec& codec = Codec();
    // The read-ahead rows stay: a BLOB call does not move the server's cursor.
    TOSPRAXRemoteRequests& remote = Requests();
    remote.Request(ACode, [&] {
        codec.PackInt32(FCursor.FRemoteID);
        codec.PackWord(AFieldNum);
        codec.Pack(ARecordBuffer, FCursor.RecordSize());
        APack();
    });
}

// ---- Tables -------------------------------------------------------------------------------------------------------

void PackNewTableSettings(TOSPRAXFrameCodec& ACodec, const TOSPRAXNewTableSettings& ASettings)
{
    // The items have no names on the wire, so their order and widths are the format: a change here
    // needs the same change where the server unpacks them.
    ACodec.PackInt32(ASettings.LocaleID);
    ACodec.PackWord(ASettings.UserMajorVersion);
    ACodec.PackWord(ASettings.UserMinorVersion);
    ACodec.PackBool(ASettings.Encrypted);
    ACodec.PackString(ASettings.Password);
    ACodec.PackString(ASettings.Description);
    ACodec.PackInt32(ASettings.IndexPageSize);
    ACodec.PackInt32(ASettings.BlobBlockSize);
    ACodec.PackInt32(ASettings.LastAutoIncID);
    // The count tells an absent list from an empty one: -1 means no list was given, 0 a list
    // without words. Two words send 2 and then the two strings.
    if (ASettings.TextStopWords) {
        ACodec.PackInt32(int32_t(ASettings.TextStopWords->size()));
        for (const std::string& word : *ASettings.TextStopWords)
            ACodec.PackString(word);
    } else {
        ACodec.PackInt32(-1);
    }
    ACodec.PackString(CharSetToStr(ASettings.TextSpaceChars));
    ACodec.PackString(CharSetToStr(ASettings.TextIncludeChars));
}

void PackTableStructure(TOSPRAXFrameCodec& ACodec, const TOSPRAXFieldDefinitions& AFields, uint8_t ANumberOfIndexes,
                        const TOSPRAXIndexDefinitions& AIndexes)
{
    ACodec.PackWord(uint16_t(AFields.size()));
    // One scratch buffer serves both kinds of definition, so it has the size of the larger. It is
    // zeroed before each image, so that bytes the conversion leaves untouched do not carry over
    // from the previous definition.
    std::vector<uint8_t> image(size_t(std::max(FieldDefinitionSize, IndexDefinitionSize)), 0);
    for (const TOSPRAXFieldDefinition& field : AFields) {
        std::fill(image.begin(), image.end(), 0);
        FieldDefinitionToBytes(field, image.data(), false);
        ACodec.Pack(image.data(), FieldDefinitionSize);
    }
    ACodec.PackByte(ANumberOfIndexes);
    auto packIndex = [&](const TOSPRAXIndexDefinition& AIndex) {
        std::fill(image.begin(), image.end(), 0);
        AIndex.ToBytes(image.data());
        ACodec.Pack(image.data(), IndexDefinitionSize);
    };
    // The bound is inclusive: position 0 is sent in addition to the counted indexes. With
    // ANumberOfIndexes 2, positions 0, 1 and 2 go out, then the text index, four images in all.
    // The int32_t counter matters too, since a uint8_t could never pass 255.
    for (int32_t position = 0; position <= ANumberOfIndexes; ++position)
        packIndex(AIndexes[size_t(position)]);
    // The text index has a slot of its own outside the counted range, and its definition is sent
    // in every case, so the receiver can rely on one more image.
    packIndex(AIndexes[TextIndexPos]);
}

void TOSPRAXRemoteCursor::CreateTable(const TOSPRAXNewTableSettings& ASettings, bool AOverwriteExisting,
                                      const TOSPRAXFieldDefinitions& AFields, uint8_t ANumberOfIndexes,
                                      const TOSPRAXIndexDefinitions& AIndexes)
{
    TOSPRAXFrameCodec& codec = Codec();
    // No position block is sent, as creating a table does not start from a row. The overwrite flag
    // sits between the settings and the structure.
    Call(REQUEST_CREATETABLE, false, [&] {
        codec.PackString(FCursor.FTableName);
        codec.PackBool(FCursor.FTemporary);
        PackNewTableSettings(codec, ASettings);
        codec.PackBool(AOverwriteExisting);
        PackTableStructure(codec, AFields, ANumberOfIndexes, AIndexes);
    });
}

// ---- Reading ------------------------------------------------------------------------------------------------------

uint16_t TOSPRAXRemoteCursor::Step(bool AForward, uint8_t* ARecordBuffer)
{
    FCursor.CheckOpen();
    // A change of direction makes the buffered rows useless. If five rows were read forward and
    // two served, a step back drops the other three and sends the second row's bookmark, so the
    // server reads backwards from there.
    if (FRows.empty() || FRowsForward != AForward) {
        TOSPRAXFrameCodec& codec = Codec();
        Call(AForward ? REQUEST_GETNEXTRECORD : REQUEST_GETPRIORRECORD, true,
                   [&] { codec.PackInt32(FReadAheadRecords); });
        FRowsForward = AForward;
        // The reply has no row count: rows follow one another to the end of the frame, or to the
        // first one with a non-zero result, which closes the run.
        while (codec.Remaining() > 0) {
            TRow row;
            row.Result = codec.UnpackWord();
            row.Info = UnpackInfo();
            row.Record.assign(size_t(FCursor.RecordSize()), 0);
            codec.Unpack(row.Record.data(), FCursor.RecordSize());
            const bool last = row.Result != 0;
            FRows.push_back(std::move(row));
            if (last)
                break;
        }
        // Even a read that finds no further row must send one entry with its result, so an empty
        // reply is a broken frame. The check also protects front() below.
        if (FRows.empty())
            FCursor.EngineManager()->RaiseError(OSPRAX_UNCOMPRESS);
    }
    TRow row = std::move(FRows.front());
    FRows.pop_front();
    // The position moves only now, when the row is handed out, so the cursor reports this row's
    // number and bookmark although the server may be many rows further on.
    Apply(row.Info);
    // Only a good row becomes the kept record for CurrentRecord. After any other result the buffer
    // is emptied, and the next step asks the server again.
    FRecordValid = row.Result == 0;
    if (FRecordValid)
        FRecord = row.Record;
    else
        FRows.clear();
    if (ARecordBuffer != nullptr)
        std::memcpy(ARecordBuffer, row.Record.data(), row.Record.size());
    return row.Result;
}

uint16_t TOSPRAXRemoteCursor::CurrentRecord(uint8_t* ARecordBuffer, bool ALockIt, bool AClone)
{
    FCursor.CheckOpen();
    // The kept record answers without a request only for a plain read on a real row. A lock has to
    // be taken on the server, and a clone takes its position from there.
    if (!AClone && !ALockIt && FRecordValid && !FCursor.FBOF && !FCursor.FEOF) {
        if (ARecordBuffer != nullptr)
            std::memcpy(ARecordBuffer, FRecord.data(), FRecord.size());
        return 0;
    }
    TOSPRAXFrameCodec& codec = Codec();
    // The caller's buffer is sent along as the starting content, or zeros if there is none.
    // Working on a copy also gives the reply a place to go when ARecordBuffer is null.
    std::vector<uint8_t> record(size_t(FCursor.RecordSize()), 0);
    if (ARecordBuffer != nullptr)
        std::memcpy(record.data(), ARecordBuffer, record.size());
    Call(AClone ? REQUEST_CLONECURRECORD : REQUEST_GETCURRECORD, true, [&] {
        if (!AClone) {
            codec.Pack(record.data(), FCursor.RecordSize());
            codec.PackBool(ALockIt);
        }
    });
    const uint16_t result = codec.UnpackWord();
    TakeInfo();
    codec.Unpack(record.data(), FCursor.RecordSize());
    if (ARecordBuffer != nullptr)
        std::memcpy(ARecordBuffer, record.data(), record.size());
    // Call has already dropped the kept record. Only a successful plain read replaces it; after a
    // failed read or a clone, the next plain read goes to the server.
    if (result == 0 && !AClone) {
        FRecord = record;
        FRecordValid = true;
    }
    return result;
}

// ---- Editing ------------------------------------------------------------------------------------------------------

void TOSPRAXRemoteCursor::Edit(uint16_t ACode, uint8_t* ARecordBuffer, bool AUnlockIt, bool ARefreshFilter)
{
    TOSPRAXFrameCodec& codec = Codec();
    // The position block tells the server which row the edit applies to. The unlock flag is packed
    // for a modify alone; sending it with other codes would shift the refresh flag behind it.
    Call(ACode, true, [&] {
        codec.Pack(ARecordBuffer, FCursor.RecordSize());
        if (ACode == REQUEST_MODIFYRECORD)
            codec.PackBool(AUnlockIt);
        codec.PackBool(ARefreshFilter);
    });
    // This has to come before the append step below, which uses the physical record number that
    // the reply's information block brings.
    TakeInfo();
    // A local append leaves the new record's number in the caller's buffer: the server's cursor stands on it.
    if (ACode == REQUEST_APPENDRECORD)
        FCursor.PutRecordNo(FPhysicalRecordNumber, ARecordBuffer);
}

// ---- Searches -----------------------------------------------------------------------------------------------------

bool TOSPRAXRemoteCursor::Search(uint16_t ACode, const std::function<void()>& APack, bool AWantRecord,
                                 uint8_t* ANewRecordBuffer)
{
    TOSPRAXFrameCodec& codec = Codec();
    // APack writes the search's own arguments and must not be empty. The flag behind them tells
    // the server whether the caller wants the record back.
    Call(ACode, true, [&] {
        APack();
        codec.PackBool(AWantRecord);
    });
    const bool found = codec.UnpackBool();
    TakeInfo();
    if (AWantRecord) {
        // The caller's buffer is written after a miss too, so a caller who needs its old content
        // must keep a copy.
        std::vector<uint8_t> record(size_t(FCursor.RecordSize()), 0);
        codec.Unpack(record.data(), FCursor.RecordSize());
        if (ANewRecordBuffer != nullptr)
            std::memcpy(ANewRecordBuffer, record.data(), record.size());
        // A failed Locate sends no record (the server's cursor stays where it was): only a find keeps it.
        if (found && !FCursor.FBOF && !FCursor.FEOF) {
            FRecord = std::move(record);
            FRecordValid = true;
        }
    }
    return found;
}

// ---- Filters ------------------------------------------------------------------------------------------------------

int32_t TOSPRAXRemoteCursor::AddFilter(TOSPRAXExprToken* ATokens, bool AUseExisting, bool ACalculateCosts)
{
    // The token tree cannot travel as it is, so it is flattened into bytes first; their count goes
    // ahead of them.
    std::vector<uint8_t> packed;
    const int32_t size = PackExpression(ATokens, packed);
    TOSPRAXFrameCodec& codec = Codec();
    Call(REQUEST_ADDEXPRFILTER, false, [&] {
        codec.PackInt32(size);
        codec.Pack(packed.data(), size);
        codec.PackBool(true);
        codec.PackBool(AUseExisting);
        codec.PackBool(ACalculateCosts);
    });
    const int32_t handle = codec.UnpackInt32();
    // The handle comes from the server and its presence in FFilters is what FilterCall checks
    // later. The filter is known from now on but not active: FActiveFilters changes only with an
    // activate request.
    FFilters[handle] = codec.UnpackByte();
    return handle;
}

int32_t TOSPRAXRemoteCursor::AddCallbackFilter(const TOSPRAXFilterEvent& AHandler, bool AUseExisting,
                                               bool ACalculateCosts)
{
    TOSPRAXFrameCodec& codec = Codec();
    Call(REQUEST_ADDCALLBACKFILTER, false, [&] {
        codec.PackBool(AUseExisting);
        codec.PackBool(ACalculateCosts);
    });
    const int32_t handle = codec.UnpackInt32();
    FFilters[handle] = codec.UnpackByte();
    // The handler itself stays on this side. The server knows only the handle and sends it back
    // with each row, which FilterCallback uses to find the handler again.
    FCallbackFilters[handle] = AHandler;
    return handle;
}

bool TOSPRAXRemoteCursor::FilterCallback(int32_t AFilterHandle, int32_t ARecordNumber, const uint8_t* ARecordBuffer,
                                         int32_t ARecordSize)
{
    // A handle that has no handler here answers true, so the filter does not reject the row.
    const auto entry = FCallbackFilters.find(AFilterHandle);
    if (entry == FCallbackFilters.end() || !entry->second)
        return true;
    // The handler reads a whole record of this cursor: a row of another size is a bad frame.
    if (ARecordSize != FCursor.RecordSize())
        FCursor.RaiseCursorError(OSPRAX_UNCOMPRESS);
    // The handler is copied: it may drop its own filter.
    const TOSPRAXFilterEvent handler = entry->second;
    return handler(&FCursor, ARecordSize, ARecordBuffer, ARecordNumber);
}

bool TOSPRAXRemoteCursor::HasActiveCallbackFilter() const
{
    // Filters with packed expressions do not count, only those that have a handler here. With
    // active handles 3 and 5 and a handler for 5 alone, the result is true.
    return std::any_of(FActiveFilters.begin(), FActiveFilters.end(),
                       [this](int32_t AHandle) { return FCallbackFilters.count(AHandle) != 0; });
}

void TOSPRAXRemoteCursor::FilterCall(uint16_t ACode, int32_t AFilterHandle)
{
    FCursor.CheckOpen();
    // Handle 0 stands for all filters and passes unchecked. Any other handle must have come from
    // one of the two add methods, or the call fails before a request is made.
    if (AFilterHandle != 0 && FFilters.count(AFilterHandle) == 0)
        FCursor.RaiseCursorError(OSPRAX_NOSUCHFILTER);
    TOSPRAXFrameCodec& codec = Codec();
    Call(ACode, true, [&] { codec.PackInt32(AFilterHandle); });
    // The extra number stands ahead of the information block, and only for peers of version 40600
    // or later. Reading it from an older peer, or skipping it for a newer one, would misalign
    // everything after it.
    if (ACode == REQUEST_ACTIVATEFILTER && codec.PeerVersion() >= 40600)
        FCursor.FFilterExecutionTime = codec.UnpackDouble();
    TakeInfo();
    // The local lists change only after the reply has been read, so a refused request leaves them
    // as they were.
    if (ACode == REQUEST_DROPFILTER) {
        if (AFilterHandle == 0) {
            FFilters.clear();
            FCallbackFilters.clear();
            FActiveFilters.clear();
        } else {
            FFilters.erase(AFilterHandle);
            FCallbackFilters.erase(AFilterHandle);
            FActiveFilters.erase(AFilterHandle);
        }
    } else if (ACode == REQUEST_ACTIVATEFILTER) {
        // Handle 0 activates each known filter. With filters 1 and 2 known and 2 already active,
        // the set becomes 1 and 2; inserting 2 again has no effect.
        if (AFilterHandle == 0)
            for (const auto& [handle, level] : FFilters)
                FActiveFilters.insert(handle);
        else
            FActiveFilters.insert(AFilterHandle);
    } else if (ACode == REQUEST_DEACTIVATEFILTER) {
        // Deactivating leaves FFilters and the handlers alone, so the same handle can be activated
        // again later.
        if (AFilterHandle == 0)
            FActiveFilters.clear();
        else
            FActiveFilters.erase(AFilterHandle);
    }
}

// ---- Record blocks -----------------------------------------------------------------------------------------------

uint16_t TOSPRAXRemoteCursor::ReadBlock(uint16_t ACode, const std::function<void()>& APack, int32_t& ANumRecords,
                                        uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer)
{
    TOSPRAXFrameCodec& codec = Codec();
    // Rows read ahead put the server's cursor beyond this one: a read from the current position first puts it back.
    if (!FRows.empty() && (ACode == REQUEST_READNEXTRECORDBLOCK || ACode == REQUEST_READPRIORRECORDBLOCK)) {
        std::vector<uint8_t> bookmark = FBookmark;
        bookmark.resize(size_t(std::max<int32_t>(FCursor.GetBookmarkSize(), 4)), 0);
        FCursor.SetToBookmark(bookmark.data(), false, true);
    }
    // A negative number counts as 0. The value is also the upper limit for the reply, since the
    // caller's two buffers are sized for it.
    const int32_t wanted = std::max(ANumRecords, 0);
    Call(ACode, false, [&] {
        if (APack)
            APack();
        codec.PackInt32(wanted);
    });
    const uint16_t result = codec.UnpackWord();
    TakeInfo();
    const int32_t count = codec.UnpackInt32();
    // The check comes before any row is copied: a reply of 51 rows to a request for 50 would run
    // past the end of the caller's buffers.
    if (count < 0 || count > wanted)
        FCursor.EngineManager()->RaiseError(OSPRAX_UNCOMPRESS);
    const int32_t recordBytes = count * FCursor.RecordSize();
    const int32_t bookmarkBytes = count * FCursor.GetBookmarkSize();
    // All records come first and then all bookmarks, not row by row. ANumRecords is set only after
    // both blocks arrived complete; after an error it keeps the caller's value.
    if (codec.Unpack(ARecordsBuffer, recordBytes) != recordBytes ||
        codec.Unpack(ABookmarksBuffer, bookmarkBytes) != bookmarkBytes)
        FCursor.EngineManager()->RaiseError(OSPRAX_UNCOMPRESS);
    ANumRecords = count;
    return result;
}

int32_t TOSPRAXRemoteCursor::PostBlock(uint16_t ACode, const uint8_t* AParamRecordBuffer, uint8_t* ARecordBuffer,
                                       uint8_t* ABookmarkBuffer)
{
    TOSPRAXFrameCodec& codec = Codec();
    Call(ACode, false, [&] {
        codec.Pack(ARecordBuffer, FCursor.RecordSize());
        // At least 4 bytes are read from the bookmark buffer even if the table's bookmarks are
        // shorter, so the caller must provide that much. The reply writes back only the real
        // bookmark size.
        codec.Pack(ABookmarkBuffer, std::max<int32_t>(FCursor.GetBookmarkSize(), 4));
        // The field value list item by item; a BLOB item's bytes follow it (its address means nothing there).
        const uint8_t* item = AParamRecordBuffer;
        // The list has no separators: each item's length follows from its field's definition, so
        // the fields must be walked in number order. A plain field with a DataSize of 20 takes 21
        // bytes, one leading byte and the value.
        for (uint16_t i = 1; i <= FCursor.FieldCount(); ++i) {
            const TOSPRAXFieldDefinition* field = FCursor.GetFieldDefinitionByNumber(i);
            if (field->DataType == fdtBlob) {
                // In memory a BLOB item is one leading byte, a four-byte size and the address of
                // its data. A negative size is treated as 0.
                const int32_t size = std::max<int32_t>(GetLEInt32(item + 1), 0);
                const uint8_t* bytes = nullptr;
                // The address starts at offset 5 and so is not aligned; copying it with memcpy
                // avoids reading a pointer through a misaligned address.
                std::memcpy(&bytes, item + 5, sizeof(bytes));
                // On the wire the item is 9 bytes: the leading byte, the size in bytes 1 to 4, and
                // zeros in bytes 5 to 8 in place of the address.
                uint8_t wire[9] = {};
                wire[0] = item[0];
                PutLEInt32(wire + 1, size);
                codec.Pack(wire, int32_t(sizeof(wire)));
                // An empty BLOB still packs an item, of length 0, so the sequence stays the same
                // for the server. The wire buffer then stands in for an address that may be null.
                codec.Pack(size > 0 ? bytes : wire, size);
                item += TOSPRAXCursor::RecordBlockBlobItemSize;
            } else {
                codec.Pack(item, 1 + field->DataSize);
                item += 1 + field->DataSize;
            }
        }
    });
    TakeInfo();
    // The count follows the information block, and then the record and bookmark overwrite the
    // caller's buffers, so on return both hold what the server sent back.
    const int32_t done = codec.UnpackInt32();
    codec.Unpack(ARecordBuffer, FCursor.RecordSize());
    codec.Unpack(ABookmarkBuffer, FCursor.GetBookmarkSize());
    return done;
}

} // namespace osprax
