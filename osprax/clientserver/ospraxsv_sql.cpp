// The main listener's SQL statement requests: a statement manager of the session's database per client statement,
// prepared and executed on the server; a SELECT's result is a cursor of the session's cursor table, so the cursor
// requests work on it. Every statement kind needs its database right before it runs (11288); parameter counts and
// BLOB descriptors from a client are bounded, and a BLOB's address on the wire is ignored (the received bytes stay in
// a side table of the request).
#include <cstring>

#include "osprax/clientserver/ospraxsv_requests.h"
#include "osprax/lib/ospraxlb_expr.h"
#include "osprax/sql/ospraxsq.h"

namespace osprax {

namespace {

constexpr int32_t MaxParameters = 1023;
constexpr int32_t BlobDescriptorMax = 13;

// A received parameter record laid out for the statement: values one after the other, BLOBs as has-value byte,
// length and the address of their bytes in Blobs.
struct TParameterRecord {
    std::vector<TOSPRAXFieldDefinition> Definitions;
    std::vector<uint8_t> Record;
    std::vector<std::vector<uint8_t>> Blobs;
};

// A progress callback of type AType (APack adds its items) whose answer is AAbort; a client that does not answer
// stops the work. Nothing is asked while the session has no connection.
void AskToAbort(TOSPRAXServerSession& ASession, uint16_t AType, bool& AAbort,
                const std::function<void(TOSPRAXFrameCodec&)>& APack)
{
    TOSPRAXServerConnection* connection = ASession.Connection;
    if (connection == nullptr)
        return;
    TOSPRAXFrameCodec& codec = connection->Codec();
    bool abort = true;
    connection->Callback(ASession, AType, [&] { APack(codec); }, [&] { abort = codec.UnpackBool(); });
    AAbort = abort;
}

// The statement's event handlers while one execution runs, relayed to the client as the execute request asked.
class TStatementRelay {
public:
    TStatementRelay(TOSPRAXServerSession& ASession, TOSPRAXStatementManager* AStatement, int32_t AHandle,
                    bool AProgress, bool ADataLost, bool ALog)
        : FStatement(AStatement), FAbortProgress(AStatement->FOnAbortProgress), FProgress(AStatement->FOnProgress),
          FSteppedProgress(AStatement->FOnSteppedProgress), FLog(AStatement->FOnLog), FDataLost(AStatement->FOnDataLost)
    {
        TOSPRAXServerSession* session = &ASession;
        const int32_t handle = AHandle;
        auto notify = [session, handle](uint16_t AType, const std::function<void(TOSPRAXFrameCodec&)>& APack) {
            if (TOSPRAXServerConnection* connection = session->Connection)
                connection->Notify(AType, [&] {
                    APack(connection->Codec());
                    connection->Codec().PackInt32(handle);
                    connection->Codec().PackByte(1);
                });
        };
        if (AProgress) {
            AStatement->FOnAbortProgress = [session, handle](uint16_t APercentDone, bool& AAbort) {
                AskToAbort(*session, 3, AAbort, [&](TOSPRAXFrameCodec& ACodec) {
                    ACodec.PackWord(APercentDone);
                    ACodec.PackBool(AAbort);
                    ACodec.PackInt32(handle);
                });
            };
            AStatement->FOnProgress = [notify](uint16_t APercentDone) {
                notify(2, [&](TOSPRAXFrameCodec& ACodec) { ACodec.PackWord(APercentDone); });
            };
            AStatement->FOnSteppedProgress = [notify](const std::string& AStep, uint16_t APercentDone) {
                notify(4, [&](TOSPRAXFrameCodec& ACodec) {
                    ACodec.PackString(AStep);
                    ACodec.PackWord(APercentDone);
                });
            };
        }
        if (ALog)
            AStatement->FOnLog = [notify](const std::string& AMessage) {
                notify(5, [&](TOSPRAXFrameCodec& ACodec) { ACodec.PackString(AMessage); });
            };
        if (ADataLost)
            AStatement->FOnDataLost = [session, handle](uint8_t ACause, const std::string& AContextInfo,
                                                        bool& AContinue, bool& AStopAsking) {
                AskDataLost(*session, ACause, AContextInfo, AContinue, AStopAsking, [&](TOSPRAXFrameCodec& ACodec) {
                    ACodec.PackInt32(handle);
                    ACodec.PackByte(1);
                });
            };
    }
    ~TStatementRelay()
    {
        FStatement->FOnAbortProgress = FAbortProgress;
        FStatement->FOnProgress = FProgress;
        FStatement->FOnSteppedProgress = FSteppedProgress;
        FStatement->FOnLog = FLog;
        FStatement->FOnDataLost = FDataLost;
    }
    TStatementRelay(const TStatementRelay&) = delete;
    TStatementRelay& operator=(const TStatementRelay&) = delete;

private:
    TOSPRAXStatementManager* FStatement;
    TOSPRAXAbortProgressEvent FAbortProgress;
    TOSPRAXProgressEvent FProgress;
    TOSPRAXSteppedProgressEvent FSteppedProgress;
    TOSPRAXLogEvent FLog;
    TOSPRAXDataLostEvent FDataLost;
};

} // namespace

bool TCursorRequests::HandleStatement(uint16_t ACode)
{
    auto statementOf = [&](int32_t AHandle) {
        const auto entry = FSession.Statements.find(AHandle);
        if (entry == FSession.Statements.end())
            Unknown();
        auto* database = FSession.Engine->DatabaseManagers().FindObjectAs<TOSPRAXDatabaseManager>(entry->second.first);
        if (database != nullptr)
            for (int i = 0; i < database->StatementManagerCount(); ++i)
                if (database->StatementManager(i) == entry->second.second)
                    return static_cast<TOSPRAXStatementManager*>(database->StatementManager(i));
        FSession.Statements.erase(entry);
        Unknown();
    };
    auto unpackParameters = [&] {
        TParameterRecord result;
        const int32_t count = FCodec.UnpackWord();
        if (count > MaxParameters || count > FCodec.Remaining() / (FieldDefinitionSize + 4))
            Bad();
        std::vector<uint8_t> image(FieldDefinitionSize, 0);
        result.Definitions.resize(size_t(count));
        size_t offset = 0;
        for (TOSPRAXFieldDefinition& definition : result.Definitions) {
            if (FCodec.Unpack(image.data(), FieldDefinitionSize) != FieldDefinitionSize)
                Bad();
            FieldDefinitionFromBytes(image.data(), definition, false);
            if (definition.DataType == fdtBlob)
                definition.DataSize = uint16_t(ExprParamBlobSize);
            definition.Offset = uint16_t(std::min<size_t>(offset, 0xffff));
            offset += size_t(definition.DataSize) + 1;
            if (offset > 0xffff)
                Bad();
        }
        result.Record.assign(offset, 0);
        result.Blobs.reserve(result.Definitions.size());
        for (const TOSPRAXFieldDefinition& definition : result.Definitions) {
            uint8_t* slot = result.Record.data() + definition.Offset;
            if (definition.DataType != fdtBlob) {
                FCodec.Unpack(slot, int32_t(definition.DataSize) + 1);
                continue;
            }
            // Has-value byte, length and 4 bytes that the receiver ignores (the sender's address), then the bytes.
            std::array<uint8_t, BlobDescriptorMax> descriptor{};
            FCodec.Unpack(descriptor.data(), BlobDescriptorMax);
            const int32_t length = GetLEInt32(descriptor.data() + 1);
            if (length < 0 || length > FCodec.Remaining())
                Bad();
            std::vector<uint8_t>& bytes = result.Blobs.emplace_back(size_t(length), 0);
            if (FCodec.Unpack(bytes.data(), length) != length)
                Bad();
            slot[0] = descriptor[0];
            PutLEInt32(slot + 1, length);
            const uint8_t* address = bytes.data();
            std::memcpy(slot + 5, &address, sizeof(address));
        }
        return result;
    };
    auto checkRight = [&](TOSPRAXDatabaseManager* ADatabase, int32_t ARight) {
        if (ARight >= 0 && (ADatabase->ServerRights() & (1 << ARight)) == 0)
            FEngine.RaiseError(OSPRAX_REMOTENOTAUTH, {.UserName = FSession.UserName, .DatabaseName = ADatabase->Name()});
    };
    // The result cursor joins the session's cursors with the rights of its kind: a live result on a configured
    // database has the user's rights there; a canned result (or one in memory) all rights.
    auto describeResult = [&](TOSPRAXStatementManager* AStatement, TOSPRAXCursor* AResult) {
        TOSPRAXDatabaseManager* database = AResult->DatabaseManager();
        if (AStatement->IsLiveResult() && !database->InMemory())
            database->SetServerRights(FManager.Config().GetDatabaseRights(FSession.UserName, database->Name()));
        else
            database->SetServerRights(OSPRAXAdminRights);
        if (AResult->RemoteID() == 0 || FSession.Cursors.count(AResult->RemoteID()) == 0)
            AddCursor(AResult);
    };
    auto packIdentity = [&](TOSPRAXCursor* AResult) {
        FCodec.PackInt32(AResult->RemoteID());
        FCodec.PackString(AResult->TableName());
        FCodec.PackBool(AResult->Exclusive());
        FCodec.PackBool(AResult->Temporary());
        FCodec.PackBool(AResult->ResultSet());
        FCodec.PackBool(AResult->SourceTable());
    };
    // The result as the client's twin opens it: identity, table description (always: the client may have let its
    // copy go), the result's own fields (a live result maps some of its table's fields), information block and
    // index position.
    auto packResult = [&](TOSPRAXCursor* AResult) {
        packIdentity(AResult);
        PackTableDescription(AResult);
        FCodec.PackWord(AResult->FieldCount());
        std::vector<uint8_t> image(FieldDefinitionSize, 0);
        for (uint16_t position = 1; position <= AResult->FieldCount(); ++position) {
            std::fill(image.begin(), image.end(), 0);
            FieldDefinitionToBytes(*AResult->GetFieldDefinition(position), image.data(), false);
            FCodec.Pack(image.data(), FieldDefinitionSize);
        }
        PackInfo(AResult);
        FCodec.PackByte(AResult->IndexPos());
    };

    switch (ACode) {
    case REQUEST_CREATESTMT: {
        const int32_t dbHandle = FCodec.UnpackInt32();
        auto* database = FSession.Engine->DatabaseManagers().FindObjectAs<TOSPRAXDatabaseManager>(dbHandle);
        if (database == nullptr)
            Unknown();
        auto* statement = new TOSPRAXStatementManager(database);
        int32_t handle = FSession.LastStatement;
        do
            handle = handle >= 0x7fffffff ? 1 : handle + 1;
        while (FSession.Statements.count(handle) != 0);
        FSession.LastStatement = handle;
        FSession.Statements[handle] = {dbHandle, static_cast<TOSPRAXStatementManagerBase*>(statement)};
        FCodec.BeginPack();
        FCodec.PackInt32(handle);
        FCodec.EndPack(0);
        return true;
    }
    case REQUEST_PREPARESTMT: {
        TOSPRAXStatementManager* statement = statementOf(FCodec.UnpackInt32());
        const int32_t length = FCodec.UnpackInt32();
        if (length < 0 || length > FCodec.Remaining())
            Bad();
        std::string sql(size_t(length), '\0');
        if (FCodec.Unpack(sql.data(), length) != length)
            Bad();
        statement->SetWantLiveResult(FCodec.UnpackBool());
        statement->SetMaxNumOfRows(FCodec.UnpackInt32());
        int32_t line = 1;
        int32_t column = 1;
        if (FCodec.PeerVersion() >= 40900 && FCodec.Remaining() > 0) {
            line = FCodec.UnpackInt32();
            column = FCodec.UnpackInt32();
        }
        statement->PrepareStatement(sql, line, column);
        FCodec.BeginPack();
        FCodec.PackByte(statement->StatementType());
        FCodec.PackBool(statement->IsLiveResult());
        FCodec.PackBool(statement->InPlaceResult());
        FCodec.PackBool(statement->SelectAllColumns());
        if (FCodec.PeerVersion() > 40300) {
            FCodec.PackInt32(statement->ParametersCount());
            if (FCodec.PeerVersion() > 44600)
                for (TOSPRAXExprToken* constant : statement->ConstantParameters()) {
                    std::vector<uint8_t> packed;
                    const int32_t size = PackExpression(constant, packed);
                    FCodec.PackInt32(size);
                    FCodec.Pack(packed.data(), size);
                }
        }
        TOSPRAXCursor* result = statement->QueryManager()->FResultCursor;
        if (statement->StatementType() == 1 && result != nullptr && result->IsOpen()) {
            describeResult(statement, result);
            const bool live = statement->IsLiveResult();
            if (live) {
                FCodec.PackString(result->DatabaseManager()->Name());
                if (FCodec.PeerVersion() >= 42400)
                    FCodec.PackInt32(result->DatabaseManager()->Handle());
            }
            packResult(result);
        } else if (statement->StatementType() != 1) {
            FCodec.PackString(statement->TableName());
        }
        FCodec.EndPack(0);
        return true;
    }
    case REQUEST_EXECUTESTMT: {
        const int32_t handle = FCodec.UnpackInt32();
        TOSPRAXStatementManager* statement = statementOf(handle);
        TParameterRecord parameters = unpackParameters();
        const bool plan = FCodec.PeerVersion() >= 41100 ? FCodec.UnpackBool() : false;
        // Send progress, data lost, log. With progress, the statement's progress with abort goes to the client as a
        // callback of type 3 (percent, abort, statement handle) whose answer says whether to stop, and its progress
        // and stepped progress as notifications 2 and 4; with log, its log lines as notifications 5; with data lost,
        // its losses as callbacks of type 6. Notifications 2, 4, 5 and callback 6 of a statement end with its handle
        // and the byte 1 (a cursor's end with its handle alone).
        const bool sendProgress = FCodec.Remaining() > 0 ? FCodec.UnpackBool() : false;
        const bool sendDataLost = FCodec.Remaining() > 0 ? FCodec.UnpackBool() : false;
        const bool sendLog = FCodec.Remaining() > 0 ? FCodec.UnpackBool() : false;
        checkRight(statement->DatabaseManager(), StatementRight(statement->StatementType()));
        // Maintenance, EMPTY and DROP INDEX by SQL open their table exclusively: the server's database closes the
        // table it keeps open (CREATE INDEX does so itself between its two opens).
        switch (statement->StatementType()) {
        case sqAlterTable:
        case sqEmptyTable:
        case sqDropIndex:
        case sqOptimizeTable:
        case sqVerifyTable:
        case sqRepairTable:
        case sqUpgradeTable:
            if (TOSPRAXCursor* target = statement->QueryManager()->FResultCursor) {
                if (target->IsOpen())
                    target->CloseCursor();
                target->DatabaseManager()->ReleaseKeptTable(target->TableName());
            }
            break;
        default:
            break;
        }
        const TStatementRelay relay(FSession, statement, handle, sendProgress, sendDataLost, sendLog);
        TOSPRAXCursor* result = nullptr;
        std::string planText;
        statement->ExecuteStatement(result, uint16_t(parameters.Definitions.size()), parameters.Definitions.data(),
                                    parameters.Record.data(), parameters.Record.size(), plan, planText);
        FCodec.BeginPack();
        FCodec.PackDouble(statement->ExecutionTime());
        FCodec.PackInt32(statement->RowsAffected());
        if (plan && FCodec.PeerVersion() >= 41100) {
            FCodec.PackInt32(int32_t(planText.size()));
            FCodec.Pack(planText.data(), int32_t(planText.size()));
        }
        const uint8_t type = statement->StatementType();
        if (type == 1 && result != nullptr) {
            describeResult(statement, result);
            packResult(result);
        }
        if (type == 18 && FCodec.PeerVersion() >= 40600)
            FCodec.PackInt32(0);
        FCodec.EndPack(0);
        const std::string text = statement->MaskedStatementText();
        if (type == 18 && FCodec.PeerVersion() >= 40600)
            FManager.LogEvent(lcInformation, leNone, "Transaction started [" + text + "]");
        else if (type == 20)
            FManager.LogEvent(lcInformation, leNone, "Transaction committed [" + text + "]");
        else if (type == 19)
            FManager.LogEvent(lcInformation, leNone, "Transaction rolled back [" + text + "]");
        return true;
    }
    case REQUEST_SAVERESULT: {
        TOSPRAXStatementManager* statement = statementOf(FCodec.UnpackInt32());
        checkRight(statement->DatabaseManager(), OSPRAXRight::Create);
        const std::string database = FCodec.UnpackString();
        const std::string table = FCodec.UnpackString();
        TOSPRAXCursor* result = statement->QueryManager()->FResultCursor;
        if (result == nullptr || !result->IsOpen())
            Unknown();
        // The destination goes through the configuration's databases with the user's rights (the engine's server
        // session asks its path and rights hooks).
        result->CopyTable(database, table, true, false, true);
        ReplyEmpty();
        return true;
    }
    case REQUEST_PROCEDURE: {
        const std::string name = FCodec.UnpackString();
        TParameterRecord input = unpackParameters();
        if (!FManager.Config().CheckForProcedure(FSession.UserName, name))
            FEngine.RaiseError(11300, {.RemoteName = FManager.Name(), .UserName = FSession.UserName,
                                       .ProcedureName = name});
        const TOSPRAXServerProcedureEvent& event = FEngine.OnServerProcedure();
        if (!event)
            FEngine.RaiseError(11300, {.RemoteName = FManager.Name(), .UserName = FSession.UserName,
                                       .ProcedureName = name});
        std::vector<const TOSPRAXFieldDefinition*> definitions;
        for (const TOSPRAXFieldDefinition& definition : input.Definitions)
            definitions.push_back(&definition);
        TOSPRAXProcedureResult output;
        // The procedure's progress goes to the client as a callback of type 7 (status, percent, abort) whose answer
        // says whether to stop (only while the procedure runs: nothing else of the server's session reports it).
        TOSPRAXServerSession* session = &FSession;
        TOSPRAXSessionManager* engineSession = FSession.Engine;
        engineSession->SetOnProcedureProgress([session](const std::string& AStatus, uint16_t APercentDone,
                                                        bool& AAbort) {
            AskToAbort(*session, 7, AAbort, [&](TOSPRAXFrameCodec& ACodec) {
                ACodec.PackString(AStatus);
                ACodec.PackWord(APercentDone);
                ACodec.PackBool(AAbort);
            });
        });
        try {
            event(FSession.Engine, name, uint16_t(definitions.size()), definitions.data(), input.Record.data(),
                  output);
        } catch (...) {
            engineSession->SetOnProcedureProgress({});
            throw;
        }
        engineSession->SetOnProcedureProgress({});
        // The output parameter record: definitions, then each value (a BLOB as descriptor and bytes, in order).
        FCodec.BeginPack();
        FCodec.PackWord(uint16_t(output.OutParamDefinitions.size()));
        std::vector<uint8_t> image(FieldDefinitionSize, 0);
        for (const TOSPRAXFieldDefinition& definition : output.OutParamDefinitions) {
            std::fill(image.begin(), image.end(), 0);
            FieldDefinitionToBytes(definition, image.data(), false);
            FCodec.Pack(image.data(), FieldDefinitionSize);
        }
        size_t blob = 0;
        for (const TOSPRAXFieldDefinition& definition : output.OutParamDefinitions) {
            const size_t size = definition.DataType == fdtBlob ? 1 : size_t(definition.DataSize) + 1;
            if (size_t(definition.Offset) + size > output.OutRecordBuffer.size())
                FEngine.RaiseError(OSPRAX_REMOTEINVREQUEST, {.UserName = FSession.UserName, .ProcedureName = name});
            const uint8_t* slot = output.OutRecordBuffer.data() + definition.Offset;
            if (definition.DataType != fdtBlob) {
                FCodec.Pack(slot, int32_t(size));
                continue;
            }
            const std::vector<uint8_t> none;
            const std::vector<uint8_t>& bytes = blob < output.OutBlobBuffers.size() ? output.OutBlobBuffers[blob] : none;
            ++blob;
            std::array<uint8_t, 9> descriptor{};
            descriptor[0] = slot[0];
            PutLEInt32(descriptor.data() + 1, int32_t(bytes.size()));
            FCodec.Pack(descriptor.data(), int32_t(descriptor.size()));
            FCodec.Pack(bytes.data(), int32_t(bytes.size()));
        }
        FCodec.EndPack(0);
        return true;
    }
    case REQUEST_FREESTMT: {
        const int32_t handle = FCodec.UnpackInt32();
        TOSPRAXStatementManager* statement = statementOf(handle);
        FSession.Statements.erase(handle);
        delete statement;
        ReplyEmpty();
        return true;
    }
    default:
        return false;
    }
}

} // namespace osprax
