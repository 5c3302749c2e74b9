// Statement manager of a remote session: the twin of a statement on the engine server. Preparing sends the text and
// receives the statement's kind, its parameters (as packed tokens) and, for a SELECT whose result exists already, the
// result; executing sends the parameter record and receives the time, the rows affected, the plan and the result.
// The result is a cursor of this side that stands for the server's result cursor.
#include <cstring>

#include "osprax/protocol/ospraxcs.h"
#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/lib/ospraxlb_expr.h"
#include "osprax/sql/ospraxsq.h"
#include "osprax/storage/ospraxen_dbmgr.h"
#include "osprax/storage/ospraxen_fields.h"
#include "osprax/storage/ospraxen_requests.h"
#include "osprax/storage/ospraxen_session.h"
#include "osprax/storage/ospraxen_tablefiles.h"

namespace osprax {

namespace {

TOSPRAXRemoteRequests& RemoteOf(TOSPRAXDatabaseManager* ADatabase)
{
    return ADatabase->SessionManager()->RemoteRequests();
}

} // namespace

void TOSPRAXStatementManager::RemoteCreate()
{
    TOSPRAXRemoteRequests& remote = RemoteOf(FDatabaseManager);
    remote.Request(REQUEST_CREATESTMT, [&] { remote.Codec().PackInt32(FDatabaseManager->RemoteID()); });
    FRemoteID = remote.Codec().UnpackInt32();
}

void TOSPRAXStatementManager::RemoteFree() noexcept
{
    try {
        if (FDatabaseManager->SessionManager()->Connected()) {
            TOSPRAXRemoteRequests& remote = RemoteOf(FDatabaseManager);
            remote.Request(REQUEST_FREESTMT, [&] { remote.Codec().PackInt32(FRemoteID); });
        }
    } catch (...) {
        // The server frees the statements of a session that goes.
    }
    FRemoteID = 0;
}

void TOSPRAXStatementManager::RemoteFreeParameters()
{
    for (TOSPRAXExprToken*& token : FRemoteParameters)
        FreeExpression(token);
    FRemoteParameters.clear();
}

void TOSPRAXStatementManager::RemoteFreeResult()
{
    if (FRemoteResult == nullptr)
        return;
    TOSPRAXCursor* cursor = FRemoteResult;
    FRemoteResult = nullptr;
    try {
        cursor->CloseCursor(false);
    } catch (...) {
    }
    delete cursor;
}

void TOSPRAXStatementManager::RemoteTakeResult()
{
    TOSPRAXFrameCodec& codec = RemoteOf(FDatabaseManager).Codec();
    RemoteFreeResult();
    auto cursor = std::make_unique<TOSPRAXCursor>(FDatabaseManager, true);
    cursor->SetRemoteID(codec.UnpackInt32());
    cursor->SetTableName(codec.UnpackString());
    cursor->SetExclusive(codec.UnpackBool());
    cursor->SetTemporary(codec.UnpackBool());
    cursor->SetResultSet(codec.UnpackBool());
    cursor->SetSourceTable(codec.UnpackBool());
    cursor->OpenRemoteResult();
    FRemoteResult = cursor.release();
}

void TOSPRAXStatementManager::RemotePrepare(std::string_view ASQLText, int32_t ASQLLineOffset,
                                            int32_t ASQLColumnOffset)
{
    RemoteFreeResult();
    RemoteFreeParameters();
    FConstantParameters.clear();
    FParametersCount = 0;
    FStatementType = 0;
    FSQLText = std::string(ASQLText.substr(0, ASQLText.find('\0')));
    TOSPRAXRemoteRequests& remote = RemoteOf(FDatabaseManager);
    TOSPRAXFrameCodec& codec = remote.Codec();
    remote.Request(REQUEST_PREPARESTMT, [&] {
        codec.PackInt32(FRemoteID);
        codec.PackInt32(int32_t(FSQLText.size()));
        codec.PackString(FSQLText);
        codec.PackBool(FWantLiveResult);
        codec.PackInt32(FMaxNumOfRows);
        codec.PackInt32(ASQLLineOffset);
        codec.PackInt32(ASQLColumnOffset);
    });
    const uint8_t type = codec.UnpackByte();
    FIsLiveResult = codec.UnpackBool();
    FInplaceResult = codec.UnpackBool();
    FSelectAllColumns = codec.UnpackBool();
    const int32_t count = codec.UnpackInt32();
    if (count < 0 || count > codec.Remaining() / 4)
        RaiseEngineError(OSPRAX_UNCOMPRESS, {.DatabaseName = ProperDatabaseName()});
    for (int32_t i = 0; i < count; ++i) {
        const int32_t size = codec.UnpackInt32();
        if (size < 0 || size > codec.Remaining())
            RaiseEngineError(OSPRAX_UNCOMPRESS, {.DatabaseName = ProperDatabaseName()});
        std::vector<uint8_t> packed(size_t(size), 0);
        codec.Unpack(packed.data(), size);
        TOSPRAXExprToken* token = nullptr;
        UnpackExpression(packed.data(), size, token);
        FRemoteParameters.push_back(token);
    }
    FConstantParameters = FRemoteParameters;
    FParametersCount = count;
    FTableName.clear();
    if (type == sqSelect && codec.Remaining() > 0) {
        if (FIsLiveResult) {
            codec.UnpackString(); // the result's database: this statement's own
            if (codec.PeerVersion() >= 42400)
                codec.UnpackInt32();
        }
        RemoteTakeResult();
    } else if (type != sqSelect && codec.Remaining() > 0) {
        FTableName = codec.UnpackString();
    }
    FStatementType = type;
}

void TOSPRAXStatementManager::RemoteExecute(TOSPRAXCursor*& AResultSet, uint16_t AParamCount,
                                            const TOSPRAXFieldDefinition* ADefinitions,
                                            const uint8_t* ARecordBuffer, size_t ARecordBufferSize, bool AGenPlan,
                                            std::string& APlanText)
{
    AResultSet = nullptr;
    TOSPRAXRemoteRequests& remote = RemoteOf(FDatabaseManager);
    TOSPRAXFrameCodec& codec = remote.Codec();
    remote.Request(REQUEST_EXECUTESTMT, [&] {
        codec.PackInt32(FRemoteID);
        PackParameterRecord(codec, AParamCount, ADefinitions, ARecordBuffer, ARecordBufferSize);
        codec.PackBool(AGenPlan);
        // Progress (with abort, plain and stepped), data lost, log: asked for when this statement has the handler.
        codec.PackBool(FOnAbortProgress || FOnProgress || FOnSteppedProgress);
        codec.PackBool(bool(FOnDataLost));
        codec.PackBool(bool(FOnLog));
    });
    FExecutionTime = codec.UnpackDouble();
    FRowsAffected = codec.UnpackInt32();
    if (AGenPlan) {
        const int32_t length = codec.UnpackInt32();
        if (length < 0 || length > codec.Remaining())
            RaiseEngineError(OSPRAX_UNCOMPRESS, {.DatabaseName = ProperDatabaseName()});
        APlanText.assign(size_t(length), '\0');
        codec.Unpack(APlanText.data(), length);
    }
    if (FStatementType == sqSelect && codec.Remaining() > 0) {
        RemoteTakeResult();
        AResultSet = FRemoteResult;
    }
    // A transaction statement ran on the server's database: the client's database follows it without a call of its
    // own, so that InTransaction and the client's own commit or rollback see the server's transaction.
    switch (FStatementType) {
    case sqStartTransaction:
        FDatabaseManager->StartTransaction(true);
        break;
    case sqRollback:
        FDatabaseManager->RollbackTransaction(true);
        break;
    case sqCommit:
        FDatabaseManager->CommitTransaction(false, true, true);
        break;
    default:
        break;
    }
}

} // namespace osprax
