// ISAM dataset components, the engine's hooks: dispatchers from the engine manager's raw calls to the component
// events, and the custom function result in the engine's value form.
#include "osprax/components/ospraxtb_hooks.h"

#include <cmath>
#include <cstring>

#include "osprax/components/ospraxtb.h"
#include "osprax/components/ospraxtb_database.h"
#include "osprax/components/ospraxtb_engine.h"
#include "osprax/components/ospraxtb_params.h"
#include "osprax/components/ospraxtb_session.h"
#include "osprax/components/ospraxtb_triggerrecord.h"
#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/lib/ospraxlb_eval.h"
#include "osprax/storage/ospraxen.h"
#include "osprax/storage/ospraxen_dbmgr.h"
#include "osprax/storage/ospraxen_session.h"
#include "osprax/storage/ospraxinstance.h"

namespace osprax {

namespace {

constexpr uint16_t TriggerError = 11314;
constexpr uint16_t TransactionTriggerError = 11315;
constexpr uint16_t SQLTriggerError = 11316;

TOSPRAXEngineManager* Manager()
{
    TOSPRAXEngineInstance* instance = GetEngineInstance();
    if (instance == nullptr || instance->Handle() == nullptr)
        OSPRAXDatabaseError(u"The ISAM engine has not been created");
    return instance->Handle();
}

// The session component that a trigger's handler is given: the component that opened the engine session, else one
// made for it, kept in the engine session's callback slot and freed with it.
class TCallbackSession : public TOSPRAXBaseObject {
public:
    std::unique_ptr<TOSPRAXSession> Session;
};

TOSPRAXSession* CallbackSession(TOSPRAXSessionManager* ASessionManager)
{
    if (ASessionManager == nullptr)
        return nullptr;
    TOSPRAXEngine* engine = GetEngine();
    for (int32_t i = 0; engine != nullptr && i < engine->SessionCount(); ++i)
        if (TOSPRAXSession* session = engine->GetSession(i); session != nullptr && session->Handle() == ASessionManager)
            return session;
    if (auto* holder = dynamic_cast<TCallbackSession*>(ASessionManager->CallbackSessionObject()))
        return holder->Session.get();
    auto holder = std::make_unique<TCallbackSession>();
    holder->Session = std::make_unique<TOSPRAXSession>();
    holder->Session->AcquireHandle(ASessionManager);
    TOSPRAXSession* session = holder->Session.get();
    ASessionManager->SetCallbackSessionObject(std::move(holder));
    return session;
}

// The database component of the session that wraps the engine database, made (owned by the session) when none does.
TOSPRAXDatabase* CallbackDatabase(TOSPRAXSession* ASession, TOSPRAXDatabaseManager* ADatabaseManager)
{
    if (ASession == nullptr || ADatabaseManager == nullptr)
        return nullptr;
    for (int32_t i = 0; i < ASession->DatabaseCount(); ++i)
        if (TOSPRAXDatabase* database = ASession->Databases(i); database->Handle() == ADatabaseManager)
            return database;
    auto* database = new TOSPRAXDatabase(ASession);
    database->AcquireHandle(ADatabaseManager);
    return database;
}

// Runs a handler; anything but an engine error becomes the engine error ACode with the handler's message.
template <class F> void RunHandler(uint16_t ACode, const TOSPRAXErrorContext& AContext, F AHandler)
{
    try {
        AHandler();
    } catch (const EOSPRAXEngineError&) {
        throw;
    } catch (const std::exception& e) {
        TOSPRAXErrorContext context = AContext;
        context.Message = ToEngineText(ExceptionMessage(e));
        Manager()->RaiseError(ACode, context);
    }
}

} // namespace

TOSPRAXEngineEvents& EngineEvents()
{
    static TOSPRAXEngineEvents events;
    return events;
}

// ---- Custom functions -----------------------------------------------------------------------------------------------

void TOSPRAXEngineEvents::SetOnCustomFunction(TCustomFunctionEvent AValue)
{
    FOnCustomFunction = std::move(AValue);
    if (!FOnCustomFunction) {
        Manager()->SetOnCustomFunction(nullptr);
        return;
    }
    Manager()->SetOnCustomFunction([this](const std::string& AFunctionName, uint16_t AInParamCount,
                                          const TOSPRAXFieldDefinition* const* AInParamDefinitions,
                                          const uint8_t* AInRecordBuffer, uint8_t AResultDataType,
                                          uint8_t AResultSubType, int32_t& AResultSize,
                                          std::optional<std::vector<uint8_t>>& AResultBuffer) {
        AResultSize = 0;
        AResultBuffer.reset();
        if (!FOnCustomFunction)
            return;
        std::vector<TOSPRAXFieldDefinition> definitions;
        size_t bufferSize = 0;
        for (uint16_t i = 0; i < AInParamCount; ++i) {
            definitions.push_back(*AInParamDefinitions[i]);
            bufferSize = std::max<size_t>(bufferSize, size_t(definitions.back().Offset) + 1 + definitions.back().DataSize);
        }
        TOSPRAXParams params;
        params.ApplyDefinitions(AInParamCount, definitions.data(), true, AInRecordBuffer, bufferSize);
        Variant result;
        FOnCustomFunction(FromEngineText(AFunctionName), params, result);
        FunctionResult(result, AResultDataType, AResultSubType, AResultSize, AResultBuffer);
    });
}

void TOSPRAXEngineEvents::FunctionResult(const Variant& AResult, uint8_t AResultType, uint8_t AResultSubType,
                                         int32_t& AResultSize, std::optional<std::vector<uint8_t>>& AResultBuffer)
{
    AResultSize = 0;
    AResultBuffer.reset();
    if (AResult.IsClear())
        return;
    const bool isText = AResult.VarType() == varUString || AResult.VarType() == varString;
    const std::string text = isText ? ToEngineText(AResult.AsString()) : std::string();
    constexpr size_t ShortSize = 513;
    // A text longer than the short buffer takes the long path whatever the declared type, so it is never cut or
    // written past the buffer.
    const bool shortPath = AResultType != fdtBlob && (!isText || text.size() < ShortSize);
    if (!shortPath) {
        if (!isText)
            return;
        std::vector<uint8_t> buffer(text.begin(), text.end());
        if (AResultType == fdtString || AResultSubType == fstMemo)
            buffer.push_back(0);
        AResultSize = static_cast<int32_t>(buffer.size());
        AResultBuffer = std::move(buffer);
        return;
    }
    std::vector<uint8_t> buffer(ShortSize, 0);
    uint8_t type = 0;
    uint16_t size = 0;
    const auto put = [&](const auto& AValue, uint8_t AType) {
        std::memcpy(buffer.data(), &AValue, sizeof(AValue));
        type = AType;
        size = sizeof(AValue);
    };
    switch (AResult.VarType()) {
    case varSmallint:
    case varByte:
        put(static_cast<int16_t>(AResult.AsInteger()), fdtSmallInt);
        break;
    case varInteger:
        put(static_cast<int32_t>(AResult.AsInteger()), fdtInteger);
        break;
    case varSingle:
    case varDouble:
        put(AResult.AsDouble(), fdtFloat);
        break;
    case varCurrency: {
        TBcd bcd{};
        CurrToBCDValue(4, bcd, AResult.AsCurrency().Scaled);
        put(bcd, fdtBCD);
        break;
    }
    case varDate: {
        int32_t day = 0, milliseconds = 0;
        DateTimeToDayAndTime(AResult.AsDouble(), day, milliseconds);
        put(double(day) * 86400000.0 + milliseconds, fdtTimestamp);
        break;
    }
    case varBoolean:
        put(static_cast<uint16_t>(AResult.AsBoolean() ? 1 : 0), fdtBoolean);
        break;
    case varInt64:
        put(AResult.AsInt64(), fdtLargeInt);
        break;
    case varUString:
    case varString:
        std::memcpy(buffer.data(), text.data(), text.size());
        type = fdtString;
        size = static_cast<uint16_t>(text.size() + 1);
        break;
    default:
        // No engine form: no value.
        return;
    }
    const uint16_t targetSize = GetDefaultDataSize(AResultType, AResultSubType);
    if (!ConvertFieldValue(type, size, 4, AResultType, targetSize, 4, buffer.data(), buffer.size()))
        return;
    AResultSize = AResultType == fdtString ? static_cast<int32_t>(std::strlen(reinterpret_cast<char*>(buffer.data())) + 1)
                                           : targetSize;
    AResultBuffer = std::move(buffer);
}

// ---- Record triggers ------------------------------------------------------------------------------------------------

void TOSPRAXEngineEvents::SetTrigger(int AType, TTriggerEvent AValue)
{
    FTriggers[AType] = std::move(AValue);
    BindRecordHooks();
}

void TOSPRAXEngineEvents::SetError(int AType, TErrorEvent AValue)
{
    FErrors[AType] = std::move(AValue);
    BindRecordHooks();
}

void TOSPRAXEngineEvents::BindRecordHooks()
{
    bool anyTrigger = false;
    for (const TTriggerEvent& trigger : FTriggers)
        anyTrigger = anyTrigger || static_cast<bool>(trigger);
    if (!anyTrigger) {
        Manager()->SetOnTrigger(nullptr);
    } else {
        Manager()->SetOnTrigger([this](uint8_t ATriggerType, TOSPRAXSessionManager* ASessionManager,
                                       TOSPRAXDatabaseManager* ADatabaseManager, TOSPRAXCursor* ACursor,
                                       int32_t ARecordNumber, uint8_t* ARecordBuffer, uint8_t* AOldRecordBuffer) {
            if (ATriggerType > 5 || !FTriggers[ATriggerType])
                return;
            const TTriggerEvent handler = FTriggers[ATriggerType];
            TOSPRAXErrorContext context;
            context.TableName = ACursor->ProperTableName();
            RunHandler(TriggerError, context, [&] {
                TOSPRAXSession* session = CallbackSession(ASessionManager);
                TOSPRAXDatabase* database = CallbackDatabase(session, ADatabaseManager);
                const bool before = ATriggerType % 2 == 0;
                if (before && ATriggerType > 0 && ACursor->BlobFieldCount() > 0)
                    ACursor->CreateBlobCopies(ARecordBuffer, true);
                // The record's fields are the engine's buffers: a before trigger's writes are what the engine
                // stores, so the edit ends when the handler is done (also when it fails).
                TOSPRAXTriggerRecord record;
                record.SetRecordBuffers(ACursor, ARecordNumber, ARecordBuffer, AOldRecordBuffer, true);
                if (before)
                    record.BeginEdit();
                try {
                    handler(session, database, FromEngineText(ACursor->TableName()), record);
                } catch (...) {
                    record.EndEdit();
                    throw;
                }
                record.EndEdit();
            });
        });
    }
    bool anyError = false;
    for (const TErrorEvent& error : FErrors)
        anyError = anyError || static_cast<bool>(error);
    if (!anyError) {
        Manager()->SetOnError(nullptr);
        return;
    }
    Manager()->SetOnError([this](uint8_t AErrorType, TOSPRAXSessionManager* ASessionManager,
                                 TOSPRAXDatabaseManager* ADatabaseManager, TOSPRAXCursor* ACursor,
                                 int32_t ARecordNumber, uint8_t* ARecordBuffer, const std::exception& AE,
                                 uint8_t& AResponse) {
        TDataAction action = daFail;
        const int slot = AErrorType == 0 ? 0 : AErrorType == 1 ? 1 : AErrorType == 3 ? 2 : -1;
        if (slot >= 0 && FErrors[slot]) {
            TOSPRAXSession* session = CallbackSession(ASessionManager);
            TOSPRAXDatabase* database = CallbackDatabase(session, ADatabaseManager);
            TOSPRAXTriggerRecord record;
            record.SetRecordBuffers(ACursor, ARecordNumber, ARecordBuffer, ARecordBuffer, true);
            record.BeginEdit();
            try {
                FErrors[slot](session, database, FromEngineText(ACursor->TableName()), record, AE, action);
            } catch (...) {
                record.EndEdit();
                throw;
            }
            // With a retry the handler's writes are already in the engine's buffer, which the engine tries again.
            record.EndEdit();
        }
        AResponse = static_cast<uint8_t>(action);
    });
}

// ---- Record-lock, transaction and SQL triggers ----------------------------------------------------------------------

void TOSPRAXEngineEvents::SetRecordLockTrigger(TRecordLockTriggerEvent AValue)
{
    FRecordLockTrigger = std::move(AValue);
    BindLockHook();
}

void TOSPRAXEngineEvents::SetRecordUnlockTrigger(TRecordLockTriggerEvent AValue)
{
    FRecordUnlockTrigger = std::move(AValue);
    BindLockHook();
}

void TOSPRAXEngineEvents::BindLockHook()
{
    if (!FRecordLockTrigger && !FRecordUnlockTrigger) {
        Manager()->SetOnRecordLockTrigger(nullptr);
        return;
    }
    Manager()->SetOnRecordLockTrigger([this](uint8_t ATriggerType, TOSPRAXSessionManager* ASessionManager,
                                             TOSPRAXDatabaseManager* ADatabaseManager, TOSPRAXCursor* ACursor,
                                             int32_t ARecordNumber) {
        const TRecordLockTriggerEvent handler = ATriggerType == 0 ? FRecordLockTrigger : FRecordUnlockTrigger;
        if (!handler)
            return;
        TOSPRAXErrorContext context;
        context.TableName = ACursor->ProperTableName();
        RunHandler(TriggerError, context, [&] {
            TOSPRAXSession* session = CallbackSession(ASessionManager);
            handler(session, CallbackDatabase(session, ADatabaseManager), FromEngineText(ACursor->TableName()),
                    ARecordNumber);
        });
    });
}

void TOSPRAXEngineEvents::SetStartTransactionTrigger(TStartTransactionTriggerEvent AValue)
{
    FStartTransactionTrigger = std::move(AValue);
    BindTransactionHook();
}

void TOSPRAXEngineEvents::SetCommitTrigger(TEndTransactionTriggerEvent AValue)
{
    FCommitTrigger = std::move(AValue);
    BindTransactionHook();
}

void TOSPRAXEngineEvents::SetRollbackTrigger(TEndTransactionTriggerEvent AValue)
{
    FRollbackTrigger = std::move(AValue);
    BindTransactionHook();
}

void TOSPRAXEngineEvents::BindTransactionHook()
{
    if (!FStartTransactionTrigger && !FCommitTrigger && !FRollbackTrigger) {
        Manager()->SetOnTransactionTrigger(nullptr);
        return;
    }
    Manager()->SetOnTransactionTrigger([this](uint8_t ATriggerType, TOSPRAXSessionManager* ASessionManager,
                                              TOSPRAXDatabaseManager* ADatabaseManager,
                                              const std::vector<std::string>* ATables) {
        TOSPRAXErrorContext context;
        context.DatabaseName = ADatabaseManager ? ADatabaseManager->ProperDatabaseName() : std::string();
        RunHandler(TransactionTriggerError, context, [&] {
            TOSPRAXSession* session = CallbackSession(ASessionManager);
            TOSPRAXDatabase* database = CallbackDatabase(session, ADatabaseManager);
            if (ATriggerType == 0 && FStartTransactionTrigger) {
                std::vector<String> tables;
                if (ATables != nullptr)
                    for (const std::string& table : *ATables)
                        tables.push_back(FromEngineText(table));
                FStartTransactionTrigger(session, database, tables);
            } else if (ATriggerType == 1 && FCommitTrigger) {
                FCommitTrigger(session, database);
            } else if (ATriggerType == 2 && FRollbackTrigger) {
                FRollbackTrigger(session, database);
            }
        });
    });
}

void TOSPRAXEngineEvents::SetSQLTrigger(TSQLTriggerEvent AValue)
{
    FSQLTrigger = std::move(AValue);
    if (!FSQLTrigger) {
        Manager()->SetOnSQLTrigger(nullptr);
        return;
    }
    Manager()->SetOnSQLTrigger([this](TOSPRAXSessionManager* ASessionManager, TOSPRAXDatabaseManager* ADatabaseManager,
                                      uint8_t AStatementType, const std::string& ASQL, double AExecutionTime,
                                      int32_t ARowsAffected) {
        if (!FSQLTrigger)
            return;
        TOSPRAXErrorContext context;
        context.DatabaseName = ADatabaseManager ? ADatabaseManager->ProperDatabaseName() : std::string();
        RunHandler(SQLTriggerError, context, [&] {
            TOSPRAXSession* session = CallbackSession(ASessionManager);
            FSQLTrigger(session, CallbackDatabase(session, ADatabaseManager), SQLStatementTypeOfCode(AStatementType),
                        FromEngineText(ASQL), AExecutionTime, ARowsAffected);
        });
    });
}

void TOSPRAXEngineEvents::Clear()
{
    SetOnCustomFunction(nullptr);
    for (int i = 0; i < 6; ++i)
        FTriggers[i] = nullptr;
    for (int i = 0; i < 3; ++i)
        FErrors[i] = nullptr;
    BindRecordHooks();
    FRecordLockTrigger = nullptr;
    FRecordUnlockTrigger = nullptr;
    BindLockHook();
    FStartTransactionTrigger = nullptr;
    FCommitTrigger = nullptr;
    FRollbackTrigger = nullptr;
    BindTransactionHook();
    SetSQLTrigger(nullptr);
}

} // namespace osprax
