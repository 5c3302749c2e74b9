// The cursor requests of the main listener's connections: the cursor and record requests, and the table, index, BLOB
// and filter requests that act through a cursor of the session. Shared helpers for the handlers of both groups.
#pragma once

#include <algorithm>
#include <array>
#include <deque>
#include <vector>

#include "osprax/clientserver/ospraxsv.h"
#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/lib/ospraxcn.h"
#include "osprax/storage/ospraxen_dbmgr.h"
#include "osprax/storage/ospraxen_tablefiles.h"

namespace osprax {

// The most records one GETNEXTRECORD, GETPRIORRECORD or record-block request may ask for.
constexpr int32_t MaxRecordsPerRequest = 10000;

// Asks the client about a loss (callback 6: cause, context, continue, stop asking, then ATail's items, which name the
// cursor or statement); its answer sets AContinue and AStopAsking. A client that does not answer stops the work.
// Nothing is asked while the session has no connection.
inline void AskDataLost(TOSPRAXServerSession& ASession, uint8_t ACause, const std::string& AContextInfo,
                        bool& AContinue, bool& AStopAsking, const std::function<void(TOSPRAXFrameCodec&)>& ATail)
{
    TOSPRAXServerConnection* connection = ASession.Connection;
    if (connection == nullptr)
        return;
    TOSPRAXFrameCodec& codec = connection->Codec();
    bool goOn = false;
    bool stop = AStopAsking;
    connection->Callback(
        ASession, 6,
        [&] {
            codec.PackByte(ACause);
            codec.PackString(AContextInfo);
            codec.PackBool(AContinue);
            codec.PackBool(AStopAsking);
            ATail(codec);
        },
        [&] {
            goOn = codec.UnpackBool();
            stop = codec.UnpackBool();
        });
    AContinue = goOn;
    AStopAsking = stop;
}

// While a cursor request runs, the cursor's progress, stepped progress and log go to the client as notifications of
// type 2, 4 and 5 (when it asked for them), each ending with the cursor's handle so that the client hands them to
// its cursor. With ADataLost, each loss of an alteration is a callback of type 6 (cause, context, continue, stop
// asking, handle) whose answer says whether to go on; with ACacheErrors, each failing row of a stream load is a
// callback of type 8 (record, old record, record number, operation, retrying, error code and block, handle) whose
// answer is the response (and, for a retry, the record as the client's handler left it). The cursor's own handlers come back afterwards.
class TCursorRelay {
public:
    TCursorRelay(TOSPRAXServerSession& ASession, TOSPRAXCursor* ACursor, bool AProgress, bool ALog,
                 bool ADataLost = false, bool ACacheErrors = false)
        : FCursor(ACursor), FProgress(ACursor->OnProgress()), FSteppedProgress(ACursor->OnSteppedProgress()),
          FLog(ACursor->OnLog()), FDataLost(ACursor->OnDataLost()), FCacheError(ACursor->OnCacheError())
    {
        TOSPRAXServerSession* session = &ASession;
        const int32_t handle = ACursor->RemoteID();
        if (ADataLost)
            ACursor->SetOnDataLost([session, handle](uint8_t ACause, const std::string& AContextInfo, bool& AContinue,
                                                     bool& AStopAsking) {
                AskDataLost(*session, ACause, AContextInfo, AContinue, AStopAsking,
                            [&](TOSPRAXFrameCodec& ACodec) { ACodec.PackInt32(handle); });
            });
        if (ACacheErrors)
            ACursor->SetOnCacheError([session, handle](TOSPRAXCursor*, int32_t ARecordNumber, int32_t ARecordSize,
                                                       uint8_t* ARecordBuffer, uint8_t* AOldRecordBuffer,
                                                       const std::exception_ptr& AError, uint8_t AOperationType,
                                                       bool ARetrying, uint8_t& AResponse) {
                TOSPRAXServerConnection* connection = session->Connection;
                if (connection == nullptr)
                    return;
                uint16_t code = OSPRAX_REMOTEUNKNOWN;
                TOSPRAXErrorContext context;
                try {
                    std::rethrow_exception(AError);
                } catch (const EOSPRAXEngineError& e) {
                    code = e.ErrorCode();
                    context = e.ErrorContext();
                } catch (const std::exception& e) {
                    context.Message = e.what();
                } catch (...) {
                }
                if (context.UserName.empty())
                    context.UserName = session->UserName;
                TOSPRAXFrameCodec& codec = connection->Codec();
                const std::vector<uint8_t> blank(size_t(std::max(ARecordSize, 0)), 0);
                uint8_t response = 0;
                connection->Callback(
                    *session, 8,
                    [&] {
                        codec.Pack(ARecordBuffer != nullptr ? ARecordBuffer : blank.data(), ARecordSize);
                        codec.Pack(AOldRecordBuffer != nullptr ? AOldRecordBuffer : blank.data(), ARecordSize);
                        codec.PackInt32(ARecordNumber);
                        codec.PackByte(AOperationType);
                        codec.PackBool(ARetrying);
                        codec.PackWord(code);
                        codec.PackErrorBlock(context);
                        codec.PackInt32(handle);
                    },
                    [&] {
                        response = codec.UnpackByte();
                        // A retry brings the record as the client's handler left it.
                        if (response == 2 && ARecordBuffer != nullptr && codec.Remaining() > 0 &&
                            codec.Unpack(ARecordBuffer, ARecordSize) != ARecordSize)
                            response = 0;
                    });
                AResponse = response;
            });
        auto notify = [session, handle](uint16_t AType, const std::function<void(TOSPRAXFrameCodec&)>& APack) {
            if (TOSPRAXServerConnection* connection = session->Connection)
                connection->Notify(AType, [&] {
                    APack(connection->Codec());
                    connection->Codec().PackInt32(handle);
                });
        };
        if (AProgress) {
            ACursor->SetOnProgress([notify](uint16_t APercent) {
                notify(2, [&](TOSPRAXFrameCodec& ACodec) { ACodec.PackWord(APercent); });
            });
            ACursor->SetOnSteppedProgress([notify](const std::string& AStep, uint16_t APercent) {
                notify(4, [&](TOSPRAXFrameCodec& ACodec) {
                    ACodec.PackString(AStep);
                    ACodec.PackWord(APercent);
                });
            });
        }
        if (ALog)
            ACursor->SetOnLog([notify](const std::string& AMessage) {
                notify(5, [&](TOSPRAXFrameCodec& ACodec) { ACodec.PackString(AMessage); });
            });
    }
    ~TCursorRelay()
    {
        FCursor->SetOnProgress(FProgress);
        FCursor->SetOnSteppedProgress(FSteppedProgress);
        FCursor->SetOnLog(FLog);
        FCursor->SetOnDataLost(FDataLost);
        FCursor->SetOnCacheError(FCacheError);
    }
    TCursorRelay(const TCursorRelay&) = delete;
    TCursorRelay& operator=(const TCursorRelay&) = delete;

private:
    TOSPRAXCursor* FCursor;
    TOSPRAXProgressEvent FProgress;
    TOSPRAXSteppedProgressEvent FSteppedProgress;
    TOSPRAXLogEvent FLog;
    TOSPRAXDataLostEvent FDataLost;
    TOSPRAXCursor::TOSPRAXCacheErrorEvent FCacheError;
};

class TCursorRequests {
public:
    TCursorRequests(TOSPRAXFrameCodec& ACodec, TOSPRAXServerManager& AManager, TOSPRAXServerSession& ASession)
        : FCodec(ACodec), FManager(AManager), FEngine(AManager.Engine()), FSession(ASession),
          FTransferDirectory(AManager.Options().TransferDirectory)
    {
    }

    [[noreturn]] void Bad() { FEngine.RaiseError(OSPRAX_UNCOMPRESS, {.UserName = FSession.UserName}); }
    [[noreturn]] void Unknown() { FEngine.RaiseError(OSPRAX_REMOTEINVREQUEST, {.UserName = FSession.UserName}); }

    TOSPRAXCursor* Cursor(int32_t AHandle)
    {
        const auto entry = FSession.Cursors.find(AHandle);
        if (entry == FSession.Cursors.end())
            Unknown();
        auto* database = FSession.Engine->DatabaseManagers().FindObjectAs<TOSPRAXDatabaseManager>(entry->second);
        auto* cursor = database != nullptr ? dynamic_cast<TOSPRAXCursor*>(database->FindCursorByRemoteID(AHandle))
                                           : nullptr;
        if (cursor == nullptr) {
            FSession.Cursors.erase(entry);
            Unknown();
        }
        return cursor;
    }
    TOSPRAXCursor* Cursor() { return Cursor(FCodec.UnpackInt32()); }

    void CheckRight(TOSPRAXCursor* ACursor, uint8_t ARight)
    {
        TOSPRAXDatabaseManager* database = ACursor->DatabaseManager();
        if ((database->ServerRights() & (1 << ARight)) == 0)
            FEngine.RaiseError(OSPRAX_REMOTENOTAUTH, {.UserName = FSession.UserName, .DatabaseName = database->Name(),
                                                      .TableName = ACursor->TableName()});
    }

    // A count sent by the client: 0..AMax, and no more items than the frame can still hold.
    int32_t Count(int32_t AValue, int32_t AMax)
    {
        if (AValue < 0 || AValue > AMax)
            Bad();
        return AValue;
    }

    // The position block: bookmark, was-BOF, was-EOF (ignored while the cursor is in step).
    void VerifyPosition(TOSPRAXCursor* ACursor)
    {
        std::vector<uint8_t> bookmark(TOSPRAXCursor::BookmarkBufferSize, 0);
        FCodec.Unpack(bookmark.data(), std::max<int32_t>(ACursor->GetBookmarkSize(), 4));
        const bool wasBOF = FCodec.UnpackBool();
        const bool wasEOF = FCodec.UnpackBool();
        ACursor->VerifyBookmarkPosition(bookmark.data(), wasBOF, wasEOF);
    }

    void PackInfo(TOSPRAXCursor* ACursor)
    {
        FCodec.PackInt32(ACursor->GetRecordNumber());
        FCodec.PackInt32(ACursor->GetPhysicalRecordNumber());
        FCodec.PackInt32(ACursor->GetRecordCount());
        FCodec.PackInt32(ACursor->PhysicalRecordsUsed());
        FCodec.PackInt32(ACursor->LastAutoIncID());
        // The header stores the date-time less 693594 days; the wire carries it plus 693594 (the date-time itself,
        // which GetLastUpdated gives), and the client takes the 693594 off again.
        FCodec.PackDouble(ACursor->GetLastUpdated());
        FCodec.PackInt32(ACursor->TotalRecordCount());
        std::vector<uint8_t> bookmark(TOSPRAXCursor::BookmarkBufferSize, 0);
        ACursor->GetBookmark(bookmark.data());
        FCodec.Pack(bookmark.data(), ACursor->GetBookmarkSize());
        FCodec.PackBool(ACursor->IsBOF());
        FCodec.PackBool(ACursor->IsEOF());
    }

    // A reply of the cursor information block only; an empty reply.
    void ReplyInfo(TOSPRAXCursor* ACursor)
    {
        FCodec.BeginPack();
        PackInfo(ACursor);
        FCodec.EndPack(0);
    }
    // After an index was added or deleted: the table's description (the client's copy is out of date), the
    // information block and the index position.
    void ReplyIndexesChanged(TOSPRAXCursor* ACursor)
    {
        FCodec.BeginPack();
        PackTableDescription(ACursor);
        PackInfo(ACursor);
        FCodec.PackByte(ACursor->IndexPos());
        FCodec.EndPack(0);
    }
    void ReplyEmpty()
    {
        FCodec.BeginPack();
        FCodec.EndPack(0);
    }

    // The table description: sent on the first open of a table through a database. The table's password goes only
    // to a reader whose session already holds it (GetDataHeader answers it only then).
    void PackTableDescription(TOSPRAXCursor* ACursor)
    {
        const int32_t rights = ACursor->DatabaseManager()->ServerRights();
        const bool writer = (rights & ((1 << OSPRAXRight::Insert) | (1 << OSPRAXRight::Update) | (1 << OSPRAXRight::Delete))) != 0;
        FCodec.PackBool(writer ? ACursor->TableManager()->ReadOnly() : true);
        FCodec.PackBool(ACursor->MarkedReadOnly());
        std::array<uint8_t, 768> image{};
        TOSPRAXDataHeader dataHeader;
        std::string password;
        ACursor->GetDataHeader(dataHeader, password);
        dataHeader.ToBytes(image.data());
        FCodec.Pack(image.data(), 512);
        if (FCodec.PeerVersion() >= 41600)
            FCodec.PackString((rights & (1 << OSPRAXRight::Read)) != 0 ? password : std::string());
        for (uint16_t i = 1; i <= ACursor->PhysicalFieldCount(); ++i) {
            image.fill(0);
            FieldDefinitionToBytes(*ACursor->GetPhysicalFieldDefinitionByNumber(i), image.data(), false);
            FCodec.Pack(image.data(), FieldDefinitionSize);
        }
        TOSPRAXIndexHeader indexHeader;
        ACursor->GetIndexHeader(indexHeader);
        image.fill(0);
        indexHeader.ToBytes(image.data());
        FCodec.Pack(image.data(), 512);
        auto packIndex = [&](uint8_t APos) {
            image.fill(0);
            ACursor->GetIndexDefinition(APos).ToBytes(image.data());
            FCodec.Pack(image.data(), IndexDefinitionSize);
        };
        for (int pos = 0; pos <= ACursor->IndexCount(); ++pos)
            packIndex(uint8_t(pos));
        packIndex(31);
        TOSPRAXBlobHeader blobHeader;
        ACursor->GetBlobHeader(blobHeader);
        image.fill(0);
        blobHeader.ToBytes(image.data());
        FCodec.Pack(image.data(), 512);
    }

    std::vector<uint8_t> Record(TOSPRAXCursor* ACursor)
    {
        std::vector<uint8_t> record(ACursor->RecordSize(), 0);
        FCodec.Unpack(record.data(), int32_t(record.size()));
        return record;
    }

    // The buffers of a block read of ACount entries (a block that cannot fit a frame is a bad request).
    void BlockBuffers(TOSPRAXCursor* ACursor, int32_t ACount, std::vector<uint8_t>& ARecords,
                      std::vector<uint8_t>& ABookmarks)
    {
        const size_t recordBytes = size_t(ACount) * ACursor->RecordSize();
        const size_t bookmarkBytes = size_t(ACount) * size_t(std::max<int32_t>(ACursor->GetBookmarkSize(), 4));
        if (recordBytes + bookmarkBytes > size_t(FCodec.MaxFrameSize()))
            Bad();
        ARecords.assign(recordBytes, 0);
        ABookmarks.assign(bookmarkBytes, 0);
    }

    // The block records and bookmarks of 1330 and 1360.
    void UnpackBlock(TOSPRAXCursor* ACursor, int32_t ACount, std::vector<uint8_t>& ARecords,
                     std::vector<uint8_t>& ABookmarks)
    {
        const size_t recordBytes = size_t(ACount) * ACursor->RecordSize();
        const size_t bookmarkBytes = size_t(ACount) * size_t(ACursor->GetBookmarkSize());
        if (recordBytes + bookmarkBytes > size_t(FCodec.Remaining()))
            Bad();
        ARecords.assign(recordBytes, 0);
        ABookmarks.assign(bookmarkBytes, 0);
        if (FCodec.Unpack(ARecords.data(), int32_t(recordBytes)) != int32_t(recordBytes) ||
            FCodec.Unpack(ABookmarks.data(), int32_t(bookmarkBytes)) != int32_t(bookmarkBytes))
            Bad();
    }

    // The field value list of a block insert or update: one item per logical field; a BLOB item (flag, size,
    // address) is followed by its bytes, which stay in ABlobs while the list points at them.
    std::vector<uint8_t> UnpackFieldValues(TOSPRAXCursor* ACursor, std::deque<std::vector<uint8_t>>& ABlobs)
    {
        std::vector<uint8_t> params(size_t(ACursor->RecordBlockParamSize()), 0);
        uint8_t* item = params.data();
        for (uint16_t i = 1; i <= ACursor->FieldCount(); ++i) {
            const TOSPRAXFieldDefinition* field = ACursor->GetFieldDefinitionByNumber(i);
            if (field->DataType == fdtBlob) {
                const std::vector<uint8_t> wire = FCodec.UnpackBlock();
                if (wire.size() < 5 || wire.size() > 13)
                    Bad();
                ABlobs.push_back(FCodec.UnpackBlock());
                if (GetLEInt32(wire.data() + 1) != int32_t(ABlobs.back().size()))
                    Bad();
                TOSPRAXCursor::PutRecordBlockBlobItem(item, wire[0], ABlobs.back().data(),
                                                     int32_t(ABlobs.back().size()));
                item += TOSPRAXCursor::RecordBlockBlobItemSize;
            } else {
                const int32_t size = 1 + field->DataSize;
                if (FCodec.NextItemSize() != size || FCodec.Unpack(item, size) != size)
                    Bad();
                item += size;
            }
        }
        return params;
    }

    // The cursor and record requests; the table, index, BLOB and filter requests. False for other codes.
    bool Handle(uint16_t ACode);
    bool HandleTable(uint16_t ACode);
    bool HandleStatement(uint16_t ACode);
    // Adds a cursor that the engine made (a result set) to the session's cursor table; its handle.
    int32_t AddCursor(TOSPRAXCursor* ACursor)
    {
        int32_t handle = FSession.LastCursor;
        do
            handle = handle >= 0x7fffffff ? 1 : handle + 1;
        while (FSession.Cursors.count(handle) != 0);
        FSession.LastCursor = handle;
        ACursor->SetRemoteID(handle);
        ACursor->SetServerSynched(true);
        FSession.Cursors[handle] = ACursor->DatabaseManager()->Handle();
        return handle;
    }

private:
    TOSPRAXFrameCodec& FCodec;
    TOSPRAXServerManager& FManager;
    TOSPRAXEngineManager& FEngine;
    TOSPRAXServerSession& FSession;
    const std::string& FTransferDirectory;
};

} // namespace osprax
