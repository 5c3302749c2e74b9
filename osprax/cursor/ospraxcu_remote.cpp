// ISAM table cursor of a remote session: the twin of a cursor on the engine server. Each call is one request of the
// session's client carrying the cursor's handle (and, where the server needs it, the position block: bookmark, BOF,
// EOF); each reply's cursor information block brings the position and the table's counters up to date. Reads ask
// for RemoteReadAheadRecords rows at once and serve the rest from the read-ahead buffer.
#include <algorithm>
#include <cstring>

#include "osprax/protocol/ospraxcs.h"
#include "osprax/cursor/ospraxcu_cursor.h"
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
    TCodecTableInfoReader(TOSPRAXFrameCodec& ACodec) : FCodec(ACodec) {}
    void Unpack(void* ABuffer, int32_t ABufferSize) override
    {
        if (FCodec.Unpack(ABuffer, ABufferSize) != ABufferSize)
            FCodec.Engine().RaiseError(OSPRAX_UNCOMPRESS);
    }
    std::string UnpackString() override { return FCodec.UnpackString(); }
    int64_t RemoteEngineVersion() const override { return FCodec.PeerVersion(); }

private:
    TOSPRAXFrameCodec& FCodec;
};

} // namespace

TOSPRAXRemoteRequests& TOSPRAXCursor::Remote() const
{
    return SessionManager()->RemoteRequests();
}

void TOSPRAXCursor::RemoteCall(uint16_t ACode, bool APosition, const std::function<void()>& APack)
{
    FRemoteRows.clear();
    FRemoteRecordValid = false;
    TOSPRAXRemoteRequests& remote = Remote();
    TOSPRAXFrameCodec& codec = remote.Codec();
    remote.Request(ACode, [&] {
        codec.PackInt32(FRemoteID);
        if (APosition) {
            std::vector<uint8_t> bookmark = FRemoteBookmark;
            bookmark.resize(size_t(std::max<int32_t>(GetBookmarkSize(), 4)), 0);
            codec.Pack(bookmark.data(), GetBookmarkSize());
            codec.PackBool(FBOF);
            codec.PackBool(FEOF);
        }
        if (APack)
            APack();
    });
}

TOSPRAXCursor::TRemoteInfo TOSPRAXCursor::RemoteUnpackInfo()
{
    TOSPRAXFrameCodec& codec = Remote().Codec();
    TRemoteInfo info;
    info.RecordNumber = codec.UnpackInt32();
    info.PhysicalRecordNumber = codec.UnpackInt32();
    info.RecordCount = codec.UnpackInt32();
    TCodecTableInfoReader reader(codec);
    FTableManager->UnpackVariableTableInfo(reader);
    info.Bookmark = codec.UnpackBlock();
    if (info.Bookmark.size() > size_t(BookmarkBufferSize))
        EngineManager()->RaiseError(OSPRAX_UNCOMPRESS);
    info.AtBOF = codec.UnpackBool();
    info.AtEOF = codec.UnpackBool();
    return info;
}

void TOSPRAXCursor::RemoteApply(const TRemoteInfo& AInfo)
{
    FRemoteRecordNumber = AInfo.RecordNumber;
    FRemotePhysicalRecordNumber = AInfo.PhysicalRecordNumber;
    FRemoteRecordCount = AInfo.RecordCount;
    FRemoteBookmark = AInfo.Bookmark;
    FBOF = AInfo.AtBOF;
    FEOF = AInfo.AtEOF;
}

// ---- Life cycle ---------------------------------------------------------------------------------------------------

void TOSPRAXCursor::RemoteCreate()
{
    TOSPRAXRemoteRequests& remote = Remote();
    remote.Request(REQUEST_CREATECURSOR, [&] { remote.Codec().PackInt32(FDatabaseManager->RemoteID()); });
    FRemoteID = remote.Codec().UnpackInt32();
}

void TOSPRAXCursor::RemoteOpen()
{
    TOSPRAXFrameCodec& codec = Remote().Codec();
    RemoteCall(REQUEST_OPENCURSOR, false, [&] {
        codec.PackString(FTableName);
        codec.PackBool(FExclusive);
        codec.PackBool(FReadOnly);
    });
}

void TOSPRAXCursor::OpenRemoteResult()
{
    if (FIsOpen)
        CloseCursor(false);
    OpenCursor(true);
}

void TOSPRAXCursor::RemoteOpenFromReply()
{
    // The first open of the table through the database carries its description: it starts with a flag of one byte,
    // the information block with a number of four.
    TOSPRAXFrameCodec& codec = Remote().Codec();
    if (codec.NextItemSize() == 1) {
        TCodecTableInfoReader reader(codec);
        FTableManager->UnpackStaticTableInfo(reader);
    }
    if (FTableManager->GetFieldCount() == 0)
        RaiseCursorError(OSPRAX_HEADERCORRUPT);
    // An open cursor whose table's indexes changed gets the information block and its twin's index position too
    // (OpenCursor reads them itself once its fields are built).
    if (FCurrentRecord != nullptr) {
        const TRemoteInfo info = RemoteUnpackInfo();
        ReloadIndexPos(codec.UnpackByte());
        RemoteApply(info);
    }
}

void TOSPRAXCursor::RemoteClose()
{
    FRemoteFilters.clear();
    FRemoteCallbackFilters.clear();
    FRemoteActiveFilters.clear();
    FRemoteBookmark.clear();
    FRemoteRecordNumber = FRemotePhysicalRecordNumber = FRemoteRecordCount = 0;
    FRemoteRows.clear();
    FRemoteRecordValid = false;
    if (!FRemoteStatementResult)
        RemoteCall(REQUEST_CLOSECURSOR, false);
}

void TOSPRAXCursor::RemoteFree() noexcept
{
    try {
        if (FRemoteID != 0 && !FRemoteStatementResult && SessionManager()->Connected())
            RemoteCall(REQUEST_FREECURSOR, false);
    } catch (...) {
        // The server frees the cursors of a session or database that goes; nothing is lost here.
    }
    FRemoteID = 0;
}

// ---- BLOBs --------------------------------------------------------------------------------------------------------

void TOSPRAXCursor::RemoteBlobCall(uint16_t ACode, uint16_t AFieldNum, const uint8_t* ARecordBuffer,
                                   const std::function<void()>& APack)
{
    CheckOpen();
    TOSPRAXFrameCodec& codec = Remote().Codec();
    // The read-ahead rows stay: a BLOB call does not move the server's cursor.
    TOSPRAXRemoteRequests& remote = Remote();
    remote.Request(ACode, [&] {
        codec.PackInt32(FRemoteID);
        codec.PackWord(AFieldNum);
        codec.Pack(ARecordBuffer, RecordSize());
        APack();
    });
}

// ---- Tables -------------------------------------------------------------------------------------------------------

void PackNewTableSettings(TOSPRAXFrameCodec& ACodec, const TOSPRAXNewTableSettings& ASettings)
{
    ACodec.PackInt32(ASettings.LocaleID);
    ACodec.PackWord(ASettings.UserMajorVersion);
    ACodec.PackWord(ASettings.UserMinorVersion);
    ACodec.PackBool(ASettings.Encrypted);
    ACodec.PackString(ASettings.Password);
    ACodec.PackString(ASettings.Description);
    ACodec.PackInt32(ASettings.IndexPageSize);
    ACodec.PackInt32(ASettings.BlobBlockSize);
    ACodec.PackInt32(ASettings.LastAutoIncID);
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
    for (int32_t position = 0; position <= ANumberOfIndexes; ++position)
        packIndex(AIndexes[size_t(position)]);
    packIndex(AIndexes[TextIndexPos]);
}

void TOSPRAXCursor::RemoteCreateTable(const TOSPRAXNewTableSettings& ASettings, bool AOverwriteExisting,
                                      const TOSPRAXFieldDefinitions& AFields, uint8_t ANumberOfIndexes,
                                      const TOSPRAXIndexDefinitions& AIndexes)
{
    TOSPRAXFrameCodec& codec = Remote().Codec();
    RemoteCall(REQUEST_CREATETABLE, false, [&] {
        codec.PackString(FTableName);
        codec.PackBool(FTemporary);
        PackNewTableSettings(codec, ASettings);
        codec.PackBool(AOverwriteExisting);
        PackTableStructure(codec, AFields, ANumberOfIndexes, AIndexes);
    });
}

// ---- Reading ------------------------------------------------------------------------------------------------------

uint16_t TOSPRAXCursor::RemoteStep(bool AForward, uint8_t* ARecordBuffer)
{
    CheckOpen();
    if (FRemoteRows.empty() || FRemoteRowsForward != AForward) {
        TOSPRAXFrameCodec& codec = Remote().Codec();
        RemoteCall(AForward ? REQUEST_GETNEXTRECORD : REQUEST_GETPRIORRECORD, true,
                   [&] { codec.PackInt32(FRemoteReadAheadRecords); });
        FRemoteRowsForward = AForward;
        while (codec.Remaining() > 0) {
            TRemoteRow row;
            row.Result = codec.UnpackWord();
            row.Info = RemoteUnpackInfo();
            row.Record.assign(size_t(RecordSize()), 0);
            codec.Unpack(row.Record.data(), RecordSize());
            const bool last = row.Result != 0;
            FRemoteRows.push_back(std::move(row));
            if (last)
                break;
        }
        if (FRemoteRows.empty())
            EngineManager()->RaiseError(OSPRAX_UNCOMPRESS);
    }
    TRemoteRow row = std::move(FRemoteRows.front());
    FRemoteRows.pop_front();
    RemoteApply(row.Info);
    FRemoteRecordValid = row.Result == 0;
    if (FRemoteRecordValid)
        FRemoteRecord = row.Record;
    else
        FRemoteRows.clear();
    if (ARecordBuffer != nullptr)
        std::memcpy(ARecordBuffer, row.Record.data(), row.Record.size());
    return row.Result;
}

uint16_t TOSPRAXCursor::RemoteCurrentRecord(uint8_t* ARecordBuffer, bool ALockIt, bool AClone)
{
    CheckOpen();
    if (!AClone && !ALockIt && FRemoteRecordValid && !FBOF && !FEOF) {
        if (ARecordBuffer != nullptr)
            std::memcpy(ARecordBuffer, FRemoteRecord.data(), FRemoteRecord.size());
        return 0;
    }
    TOSPRAXFrameCodec& codec = Remote().Codec();
    std::vector<uint8_t> record(size_t(RecordSize()), 0);
    if (ARecordBuffer != nullptr)
        std::memcpy(record.data(), ARecordBuffer, record.size());
    RemoteCall(AClone ? REQUEST_CLONECURRECORD : REQUEST_GETCURRECORD, true, [&] {
        if (!AClone) {
            codec.Pack(record.data(), RecordSize());
            codec.PackBool(ALockIt);
        }
    });
    const uint16_t result = codec.UnpackWord();
    RemoteTakeInfo();
    codec.Unpack(record.data(), RecordSize());
    if (ARecordBuffer != nullptr)
        std::memcpy(ARecordBuffer, record.data(), record.size());
    if (result == 0 && !AClone) {
        FRemoteRecord = record;
        FRemoteRecordValid = true;
    }
    return result;
}

// ---- Editing ------------------------------------------------------------------------------------------------------

void TOSPRAXCursor::RemoteEdit(uint16_t ACode, uint8_t* ARecordBuffer, bool AUnlockIt, bool ARefreshFilter)
{
    TOSPRAXFrameCodec& codec = Remote().Codec();
    RemoteCall(ACode, true, [&] {
        codec.Pack(ARecordBuffer, RecordSize());
        if (ACode == REQUEST_MODIFYRECORD)
            codec.PackBool(AUnlockIt);
        codec.PackBool(ARefreshFilter);
    });
    RemoteTakeInfo();
    // A local append leaves the new record's number in the caller's buffer: the server's cursor stands on it.
    if (ACode == REQUEST_APPENDRECORD)
        PutRecordNo(FRemotePhysicalRecordNumber, ARecordBuffer);
}

// ---- Searches -----------------------------------------------------------------------------------------------------

bool TOSPRAXCursor::RemoteSearch(uint16_t ACode, const std::function<void()>& APack, bool AWantRecord,
                                 uint8_t* ANewRecordBuffer)
{
    TOSPRAXFrameCodec& codec = Remote().Codec();
    RemoteCall(ACode, true, [&] {
        APack();
        codec.PackBool(AWantRecord);
    });
    const bool found = codec.UnpackBool();
    RemoteTakeInfo();
    if (AWantRecord) {
        std::vector<uint8_t> record(size_t(RecordSize()), 0);
        codec.Unpack(record.data(), RecordSize());
        if (ANewRecordBuffer != nullptr)
            std::memcpy(ANewRecordBuffer, record.data(), record.size());
        // A failed Locate sends no record (the server's cursor stays where it was): only a find keeps it.
        if (found && !FBOF && !FEOF) {
            FRemoteRecord = std::move(record);
            FRemoteRecordValid = true;
        }
    }
    return found;
}

// ---- Filters ------------------------------------------------------------------------------------------------------

int32_t TOSPRAXCursor::RemoteAddFilter(TOSPRAXExprToken* ATokens, bool AUseExisting, bool ACalculateCosts)
{
    std::vector<uint8_t> packed;
    const int32_t size = PackExpression(ATokens, packed);
    TOSPRAXFrameCodec& codec = Remote().Codec();
    RemoteCall(REQUEST_ADDEXPRFILTER, false, [&] {
        codec.PackInt32(size);
        codec.Pack(packed.data(), size);
        codec.PackBool(true);
        codec.PackBool(AUseExisting);
        codec.PackBool(ACalculateCosts);
    });
    const int32_t handle = codec.UnpackInt32();
    FRemoteFilters[handle] = codec.UnpackByte();
    return handle;
}

int32_t TOSPRAXCursor::RemoteAddCallbackFilter(const TOSPRAXFilterEvent& AHandler, bool AUseExisting,
                                               bool ACalculateCosts)
{
    TOSPRAXFrameCodec& codec = Remote().Codec();
    RemoteCall(REQUEST_ADDCALLBACKFILTER, false, [&] {
        codec.PackBool(AUseExisting);
        codec.PackBool(ACalculateCosts);
    });
    const int32_t handle = codec.UnpackInt32();
    FRemoteFilters[handle] = codec.UnpackByte();
    FRemoteCallbackFilters[handle] = AHandler;
    return handle;
}

bool TOSPRAXCursor::RemoteFilterCallback(int32_t AFilterHandle, int32_t ARecordNumber, const uint8_t* ARecordBuffer,
                                         int32_t ARecordSize)
{
    const auto entry = FRemoteCallbackFilters.find(AFilterHandle);
    if (entry == FRemoteCallbackFilters.end() || !entry->second)
        return true;
    // The handler reads a whole record of this cursor: a row of another size is a bad frame.
    if (ARecordSize != RecordSize())
        RaiseCursorError(OSPRAX_UNCOMPRESS);
    // The handler is copied: it may drop its own filter.
    const TOSPRAXFilterEvent handler = entry->second;
    return handler(this, ARecordSize, ARecordBuffer, ARecordNumber);
}

void TOSPRAXCursor::RemoteFilterCall(uint16_t ACode, int32_t AFilterHandle)
{
    CheckOpen();
    if (AFilterHandle != 0 && FRemoteFilters.count(AFilterHandle) == 0)
        RaiseCursorError(OSPRAX_NOSUCHFILTER);
    TOSPRAXFrameCodec& codec = Remote().Codec();
    RemoteCall(ACode, true, [&] { codec.PackInt32(AFilterHandle); });
    if (ACode == REQUEST_ACTIVATEFILTER && codec.PeerVersion() >= 40600)
        FFilterExecutionTime = codec.UnpackDouble();
    RemoteTakeInfo();
    if (ACode == REQUEST_DROPFILTER) {
        if (AFilterHandle == 0) {
            FRemoteFilters.clear();
            FRemoteCallbackFilters.clear();
            FRemoteActiveFilters.clear();
        } else {
            FRemoteFilters.erase(AFilterHandle);
            FRemoteCallbackFilters.erase(AFilterHandle);
            FRemoteActiveFilters.erase(AFilterHandle);
        }
    } else if (ACode == REQUEST_ACTIVATEFILTER) {
        if (AFilterHandle == 0)
            for (const auto& [handle, level] : FRemoteFilters)
                FRemoteActiveFilters.insert(handle);
        else
            FRemoteActiveFilters.insert(AFilterHandle);
    } else if (ACode == REQUEST_DEACTIVATEFILTER) {
        if (AFilterHandle == 0)
            FRemoteActiveFilters.clear();
        else
            FRemoteActiveFilters.erase(AFilterHandle);
    }
}

} // namespace osprax
