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
#include "osprax/lib/ospraxlb_expr.h"
#include "osprax/storage/ospraxen.h"
#include "osprax/storage/ospraxen_dbmgr.h"
#include "osprax/storage/ospraxen_session.h"
#include "osprax/storage/ospraxinstance.h"

namespace osprax {

namespace {

// Connects application event handlers to the engine manager's hooks. A setter stores or captures
// the handler and installs a hook on the manager, or removes the hook when there is nothing to
// call. When the engine fires, the hook converts engine text to String and, where the event needs
// them, finds or makes the session and database components and wraps raw buffers in a parameter
// list or trigger record. Results, edits and responses travel back through the engine's reference
// arguments or buffers. Setters go through Manager(), so an engine handle has to exist before a
// handler can be set or cleared.
constexpr uint16_t TriggerError = 11314;
constexpr uint16_t TransactionTriggerError = 11315;
constexpr uint16_t SQLTriggerError = 11316;

// Raises instead of returning null, so callers can use the result directly.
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

// Searches in three steps: the open session components, the object kept in the engine session's
// callback slot, then a new component that is stored in that slot. Later callbacks for the same
// engine session therefore get the same component. A null session manager gives null, which the
// trigger hooks pass on to the handler.
TOSPRAXSession* CallbackSession(TOSPRAXSessionManager* ASessionManager)
{
    if (ASessionManager == nullptr)
        return nullptr;
    TOSPRAXEngine* engine = GetEngine();
    for (int32_t i = 0; engine != nullptr && i < engine->SessionCount(); ++i)
        if (TOSPRAXSession* session = engine->GetSession(i); session != nullptr && session->Handle() == ASessionManager)
            return session;
    // The slot holds a general base object, so the cast also covers an empty slot or an object of
    // another type.
    if (auto* holder = dynamic_cast<TCallbackSession*>(ASessionManager->CallbackSessionObject()))
        return holder->Session.get();
    auto holder = std::make_unique<TCallbackSession>();
    holder->Session = std::make_unique<TOSPRAXSession>();
    holder->Session->AcquireHandle(ASessionManager);
    // The plain pointer is taken before the holder moves into the engine session, which owns the
    // component from then on.
    TOSPRAXSession* session = holder->Session.get();
    ASessionManager->SetCallbackSessionObject(std::move(holder));
    return session;
}

// The database component of the session that wraps the engine database, made (owned by the session) when none does.
TOSPRAXDatabase* CallbackDatabase(TOSPRAXSession* ASession, TOSPRAXDatabaseManager* ADatabaseManager)
{
    if (ASession == nullptr || ADatabaseManager == nullptr)
        return nullptr;
    // Matching is by handle, not by name: a component counts only if it wraps this very engine
    // database.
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

// One object for the process, built on first use. The installed hooks capture its address, so it
// has to stay in place for as long as the manager can call them.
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
        // The engine passes an array of pointers, while ApplyDefinitions takes one contiguous
        // array, so the definitions are copied.
        std::vector<TOSPRAXFieldDefinition> definitions;
        size_t bufferSize = 0;
        for (uint16_t i = 0; i < AInParamCount; ++i) {
            definitions.push_back(*AInParamDefinitions[i]);
            // The record's length is not passed in, so it is derived from the field that reaches
            // furthest. Each field takes one leading byte plus its data: offset 10 with size 4
            // ends at 15. Taking the maximum makes the order of the definitions irrelevant.
            bufferSize = std::max<size_t>(bufferSize, size_t(definitions.back().Offset) + 1 + definitions.back().DataSize);
        }
        TOSPRAXParams params;
        params.ApplyDefinitions(AInParamCount, definitions.data(), true, AInRecordBuffer, bufferSize);
        Variant result;
        FOnCustomFunction(FromEngineText(AFunctionName), params, result);
        FunctionResult(result, AResultDataType, AResultSubType, AResultSize, AResultBuffer);
    });
}

// Turns a Variant into the bytes of the declared engine type in two ways. Long text and BLOB
// results are copied as they are; other values are first written in their natural engine type and
// then converted in place to the declared type. An empty optional with size 0 means no value, and
// it is the outcome for a clear Variant, a type without engine form or a failed conversion.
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
        // A non-text value gets here only when the declared type is a BLOB, and it yields no
        // value.
        if (!isText)
            return;
        std::vector<uint8_t> buffer(text.begin(), text.end());
        // String and memo results carry a terminating zero that counts in the size, so "abc" gives
        // 4 bytes; other BLOB subtypes keep the exact byte count.
        if (AResultType == fdtString || AResultSubType == fstMemo)
            buffer.push_back(0);
        AResultSize = static_cast<int32_t>(buffer.size());
        AResultBuffer = std::move(buffer);
        return;
    }
    // The zero fill matters: it supplies the terminator for text copied in below. The full size
    // also leaves room for a conversion that grows the value.
    std::vector<uint8_t> buffer(ShortSize, 0);
    uint8_t type = 0;
    uint16_t size = 0;
    // Writes the value at the start of the buffer and records its type and width for the
    // conversion. The width comes from the C++ type of the argument, so the casts at the calls
    // decide how many bytes are stored.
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
        // Currency is an integer scaled by four decimals, so 12.5 arrives as 125000 and the 4
        // tells the conversion where the point belongs.
        CurrToBCDValue(4, bcd, AResult.AsCurrency().Scaled);
        put(bcd, fdtBCD);
        break;
    }
    case varDate: {
        int32_t day = 0, milliseconds = 0;
        DateTimeToDayAndTime(AResult.AsDouble(), day, milliseconds);
        // A timestamp is one double counting milliseconds: day 2 with 1000 milliseconds gives
        // 172801000.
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
        // Counts the terminator, which is already in the zero-filled buffer; at most 512 + 1 bytes
        // are used.
        size = static_cast<uint16_t>(text.size() + 1);
        break;
    default:
        // No engine form: no value.
        return;
    }
    const uint16_t targetSize = GetDefaultDataSize(AResultType, AResultSubType);
    // Works in place, so the source bytes are gone afterwards. The output arguments are still
    // empty at this point, and a failure leaves them so.
    if (!ConvertFieldValue(type, size, 4, AResultType, targetSize, 4, buffer.data(), buffer.size()))
        return;
    // A string's size follows its actual text: the integer 42 converted to a string gives 3 bytes.
    // Other types use their fixed size. The vector itself stays 513 bytes long, so AResultSize,
    // not the vector's length, tells how much is valid.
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

// AType is a slot from 0 to 2, not the engine's error type; the hook installed below maps one to
// the other.
void TOSPRAXEngineEvents::SetError(int AType, TErrorEvent AValue)
{
    FErrors[AType] = std::move(AValue);
    BindRecordHooks();
}

// Reinstalls both record hooks from the two handler tables. One manager hook serves all six
// trigger types and another all error slots, so each is removed only when its whole table is
// empty. It has to run after any change to either table.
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
            // A hook stays installed while one trigger is set, so calls for the unset types end
            // here. The range test comes first because it protects the index.
            if (ATriggerType > 5 || !FTriggers[ATriggerType])
                return;
            // A copy, so that a handler that replaces its own slot does not destroy the function
            // object that is running.
            const TTriggerEvent handler = FTriggers[ATriggerType];
            TOSPRAXErrorContext context;
            context.TableName = ACursor->ProperTableName();
            RunHandler(TriggerError, context, [&] {
                TOSPRAXSession* session = CallbackSession(ASessionManager);
                TOSPRAXDatabase* database = CallbackDatabase(session, ADatabaseManager);
                const bool before = ATriggerType % 2 == 0;
                // Of the before types 0, 2 and 4, only 2 and 4 get BLOB copies, and only for a
                // table with BLOB fields. This is done before the trigger record is attached to
                // the buffer.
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
        // Failing is the default response: it stands when the error type has no slot, the slot has
        // no handler, or the handler leaves the action alone.
        TDataAction action = daFail;
        // Engine error types 0, 1 and 3 map to slots 0, 1 and 2; type 2 and anything above 3 give
        // -1 and skip the handler.
        const int slot = AErrorType == 0 ? 0 : AErrorType == 1 ? 1 : AErrorType == 3 ? 2 : -1;
        if (slot >= 0 && FErrors[slot]) {
            TOSPRAXSession* session = CallbackSession(ASessionManager);
            TOSPRAXDatabase* database = CallbackDatabase(session, ADatabaseManager);
            TOSPRAXTriggerRecord record;
            // The same buffer serves as current and old record, because the error hook receives
            // only one.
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

// One manager hook serves both lock and unlock, so it is removed only when neither handler is set.
// The hook has to cope with one of them missing.
void TOSPRAXEngineEvents::BindLockHook()
{
    if (!FRecordLockTrigger && !FRecordUnlockTrigger) {
        Manager()->SetOnRecordLockTrigger(nullptr);
        return;
    }
    Manager()->SetOnRecordLockTrigger([this](uint8_t ATriggerType, TOSPRAXSessionManager* ASessionManager,
                                             TOSPRAXDatabaseManager* ADatabaseManager, TOSPRAXCursor* ACursor,
                                             int32_t ARecordNumber) {
        // Type 0 is a lock and any other value an unlock. The copy keeps the handler alive for the
        // whole call even if its setter is used meanwhile.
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

// Start, commit and rollback share one manager hook, which stays as long as one of the three
// handlers is set. Each call is routed by type 0, 1 or 2, and a type without a handler does
// nothing further.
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
        // Without a database the error context gets an empty name, and the handler receives a null
        // database component.
        context.DatabaseName = ADatabaseManager ? ADatabaseManager->ProperDatabaseName() : std::string();
        RunHandler(TransactionTriggerError, context, [&] {
            TOSPRAXSession* session = CallbackSession(ASessionManager);
            TOSPRAXDatabase* database = CallbackDatabase(session, ADatabaseManager);
            if (ATriggerType == 0 && FStartTransactionTrigger) {
                std::vector<String> tables;
                // The table list is optional; a null pointer gives the start handler an empty
                // list.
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

// The hook passes the statement text converted to String and its type code mapped to the component
// enumeration, while execution time and row count go through unchanged. A handler's failure is
// raised under SQLTriggerError with the database name.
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

// ---- Cipher, compression and full-text filters ---------------------------------------------------------------------

namespace {

// The cipher changes only while the engine is inactive: the passwords and tables of an active engine hold states
// keyed by the cipher in use, which another cipher must never be handed.
template <class T> void SetCipherHook(const T& ACurrent, T AValue, void (TOSPRAXEngineManager::*ASetter)(T))
{
    TOSPRAXEngineInstance* instance = GetEngineInstance();
    // Clearing a hook that is already empty is allowed on an active engine; setting, replacing or
    // removing a cipher hook is not. That lets Clear run on an active engine that has no cipher
    // hooks.
    if ((ACurrent || AValue) && instance != nullptr && instance->GetActive())
        OSPRAXDatabaseError(u"Cannot perform this operation when the engine is active");
    (Manager()->*ASetter)(std::move(AValue));
}

} // namespace

void TOSPRAXEngineEvents::SetOnCryptoInit(TCryptoInitEvent AValue)
{
    SetCipherHook(Manager()->OnCryptoInit(), std::move(AValue), &TOSPRAXEngineManager::SetOnCryptoInit);
}
void TOSPRAXEngineEvents::SetOnEncryptBlock(TEncryptBlockEvent AValue)
{
    SetCipherHook(Manager()->OnEncryptBlock(), std::move(AValue), &TOSPRAXEngineManager::SetOnEncryptBlock);
}
void TOSPRAXEngineEvents::SetOnDecryptBlock(TDecryptBlockEvent AValue)
{
    SetCipherHook(Manager()->OnDecryptBlock(), std::move(AValue), &TOSPRAXEngineManager::SetOnDecryptBlock);
}
void TOSPRAXEngineEvents::SetOnCryptoReset(TCryptoResetEvent AValue)
{
    SetCipherHook(Manager()->OnCryptoReset(), std::move(AValue), &TOSPRAXEngineManager::SetOnCryptoReset);
}
void TOSPRAXEngineEvents::SetOnCompress(TCompressEvent AValue) { Manager()->SetOnCompress(std::move(AValue)); }
void TOSPRAXEngineEvents::SetOnDecompress(TDecompressEvent AValue) { Manager()->SetOnDecompress(std::move(AValue)); }

// The handler edits a String copy of the text. Whatever it leaves there is converted back and
// replaces the engine's text, so an untouched copy is still written back.
void TOSPRAXEngineEvents::SetOnTextIndexFilter(TTextIndexFilterEvent AValue)
{
    FOnTextIndexFilter = std::move(AValue);
    if (!FOnTextIndexFilter) {
        Manager()->SetOnTextIndexFilter(nullptr);
        return;
    }
    Manager()->SetOnTextIndexFilter(
        [this](const std::string& ATableName, const std::string& AFieldName, std::string& ATextToIndex) {
            if (!FOnTextIndexFilter)
                return;
            String text = FromEngineText(ATextToIndex);
            FOnTextIndexFilter(FromEngineText(ATableName), FromEngineText(AFieldName), text);
            ATextToIndex = ToEngineText(text);
        });
}

// AInclude is the engine's own variable passed by reference, so a handler that does not set it
// keeps the value the engine came with.
void TOSPRAXEngineEvents::SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent AValue)
{
    FOnTextIndexTokenFilter = std::move(AValue);
    if (!FOnTextIndexTokenFilter) {
        Manager()->SetOnTextIndexTokenFilter(nullptr);
        return;
    }
    Manager()->SetOnTextIndexTokenFilter([this](const std::string& ATableName, const std::string& AFieldName,
                                                const std::string& AToken, bool& AInclude) {
        if (FOnTextIndexTokenFilter)
            FOnTextIndexTokenFilter(FromEngineText(ATableName), FromEngineText(AFieldName), FromEngineText(AToken),
                                    AInclude);
    });
}

// ---- Server events --------------------------------------------------------------------------------------------------

void TOSPRAXEngineEvents::SetOnServerStart(TServerNotifyEvent AValue) { Manager()->SetOnServerStart(std::move(AValue)); }
void TOSPRAXEngineEvents::SetOnServerStop(TServerNotifyEvent AValue) { Manager()->SetOnServerStop(std::move(AValue)); }
void TOSPRAXEngineEvents::SetOnServerLogEvent(TServerLogEvent AValue)
{
    Manager()->SetOnServerLogEvent(std::move(AValue));
}
void TOSPRAXEngineEvents::SetOnServerLogCount(TServerLogCountEvent AValue)
{
    Manager()->SetOnServerLogCount(std::move(AValue));
}
void TOSPRAXEngineEvents::SetOnServerLogRecord(TServerLogRecordEvent AValue)
{
    Manager()->SetOnServerLogRecord(std::move(AValue));
}

void TOSPRAXEngineEvents::SetOnServerConnect(TServerConnectEvent AValue)
{
    // Tested here because wrapping an empty handler in the lambda would give the manager a hook
    // that looks set but has nothing to call. The other wrapped server events do the same.
    if (!AValue) {
        Manager()->SetOnServerConnect(nullptr);
        return;
    }
    // The handler moves into the lambda, so the manager's hook owns it and no member keeps it.
    // AUserData is a reference to a pointer: what the handler stores there goes back to the
    // engine.
    Manager()->SetOnServerConnect([handler = std::move(AValue)](bool AIsEncrypted, const std::string& AAddress,
                                                                 TOSPRAXBaseObject*& AUserData) {
        handler(AIsEncrypted, FromEngineText(AAddress), AUserData);
    });
}

void TOSPRAXEngineEvents::SetOnServerReconnect(TServerReconnectEvent AValue)
{
    if (!AValue) {
        Manager()->SetOnServerReconnect(nullptr);
        return;
    }
    Manager()->SetOnServerReconnect([handler = std::move(AValue)](bool AIsEncrypted, const std::string& AAddress,
                                                                   TOSPRAXBaseObject* AUserData) {
        handler(AIsEncrypted, FromEngineText(AAddress), AUserData);
    });
}

void TOSPRAXEngineEvents::SetOnServerLogin(TServerLoginEvent AValue)
{
    if (!AValue) {
        Manager()->SetOnServerLogin(nullptr);
        return;
    }
    Manager()->SetOnServerLogin([handler = std::move(AValue)](const std::string& AUserName,
                                                               TOSPRAXBaseObject* AUserData) {
        handler(FromEngineText(AUserName), AUserData);
    });
}

void TOSPRAXEngineEvents::SetOnServerLogout(TServerLogoutEvent AValue)
{
    Manager()->SetOnServerLogout(std::move(AValue));
}

void TOSPRAXEngineEvents::SetOnServerDisconnect(TServerDisconnectEvent AValue)
{
    if (!AValue) {
        Manager()->SetOnServerDisconnect(nullptr);
        return;
    }
    Manager()->SetOnServerDisconnect([handler = std::move(AValue)](TOSPRAXBaseObject* AUserData,
                                                                    const std::string& ALastAddress) {
        handler(AUserData, FromEngineText(ALastAddress));
    });
}

void TOSPRAXEngineEvents::SetOnServerScheduledEvent(TServerScheduledEvent AValue)
{
    if (!AValue) {
        Manager()->SetOnServerScheduledEvent(nullptr);
        return;
    }
    // ACompleted goes through by reference, so the handler reports the outcome by writing to it.
    Manager()->SetOnServerScheduledEvent([handler = std::move(AValue)](const std::string& AEventName,
                                                                        bool& ACompleted) {
        handler(FromEngineText(AEventName), ACompleted);
    });
}

// Runs a server procedure with the calling session's RemoteParams as both input and output. The
// engine's record is loaded into them, the handler gets only the session and the procedure name,
// and what it leaves in the parameters is rebuilt into definitions, a record and BLOB buffers for
// the engine.
void TOSPRAXEngineEvents::SetOnServerProcedure(TServerProcedureEvent AValue)
{
    FOnServerProcedure = std::move(AValue);
    if (!FOnServerProcedure) {
        Manager()->SetOnServerProcedure(nullptr);
        return;
    }
    Manager()->SetOnServerProcedure([this](TOSPRAXSessionManager* ASessionManager, const std::string& AProcedureName,
                                           uint16_t AInParamCount,
                                           const TOSPRAXFieldDefinition* const* AInParamDefinitions,
                                           const uint8_t* AInRecordBuffer, TOSPRAXProcedureResult& AResult) {
        // Reset before anything can return or raise, so no values from an earlier call remain in
        // the result.
        AResult = TOSPRAXProcedureResult();
        if (!FOnServerProcedure)
            return;
        TOSPRAXSession* session = CallbackSession(ASessionManager);
        // A session component is required because the parameters travel in it.
        if (session == nullptr)
            OSPRAXDatabaseError(u"A server procedure needs the calling session");
        std::vector<TOSPRAXFieldDefinition> definitions;
        size_t bufferSize = 0;
        for (uint16_t i = 0; i < AInParamCount; ++i) {
            definitions.push_back(*AInParamDefinitions[i]);
            const TOSPRAXFieldDefinition& d = definitions.back();
            // A BLOB's slot in the record holds a length and a pointer rather than the data, so
            // its fixed slot size is used instead of DataSize.
            const size_t slot = d.DataType == fdtBlob ? size_t(ExprParamBlobSize) : size_t(d.DataSize);
            bufferSize = std::max<size_t>(bufferSize, size_t(d.Offset) + 1 + slot);
        }
        TOSPRAXParams& params = session->RemoteParams();
        // The session component can serve many calls, so parameters left by an earlier procedure
        // have to go first.
        params.Clear();
        params.ApplyDefinitions(AInParamCount, definitions.data(), true, AInRecordBuffer, bufferSize);
        FOnServerProcedure(session, FromEngineText(AProcedureName));
        // What the handler left in RemoteParams goes back: definitions, the record, and each BLOB's bytes in
        // definition order (the record's BLOB slot points at the form's copy, which lives until this returns).
        TOSPRAXParamForm form;
        params.BuildDefinitions(form);
        for (const TOSPRAXFieldDefinition& d : form.Definitions) {
            if (d.DataType != fdtBlob)
                continue;
            const uint8_t* slot = form.Buffer.data() + d.Offset;
            int32_t length = 0;
            const uint8_t* data = nullptr;
            // The slot is a flag byte, a 4-byte length and a pointer: at offset 20 the flag is at
            // 20, the length at 21 and the pointer at 25. The fields are unaligned, hence memcpy.
            std::memcpy(&length, slot + 1, sizeof(length));
            std::memcpy(&data, slot + 1 + 4, sizeof(data));
            // An entry is added even for a null or empty BLOB, so the nth buffer always belongs to
            // the nth BLOB definition.
            AResult.OutBlobBuffers.emplace_back();
            if (slot[0] != 0 && data != nullptr && length > 0)
                AResult.OutBlobBuffers.back().assign(data, data + length);
        }
        // Moved only after the loop, which still reads both the definitions and the record.
        AResult.OutParamDefinitions = std::move(form.Definitions);
        AResult.OutRecordBuffer = std::move(form.Buffer);
    });
}

// Removes every handler. The cipher hooks go first: if an active engine refuses their removal, the
// handlers of all other groups are still in place.
void TOSPRAXEngineEvents::Clear()
{
    SetOnCryptoInit(nullptr);
    SetOnEncryptBlock(nullptr);
    SetOnDecryptBlock(nullptr);
    SetOnCryptoReset(nullptr);
    SetOnCompress(nullptr);
    SetOnDecompress(nullptr);
    SetOnTextIndexFilter(nullptr);
    SetOnTextIndexTokenFilter(nullptr);
    SetOnServerStart(nullptr);
    SetOnServerStop(nullptr);
    SetOnServerLogEvent(nullptr);
    SetOnServerLogCount(nullptr);
    SetOnServerLogRecord(nullptr);
    SetOnServerConnect(nullptr);
    SetOnServerReconnect(nullptr);
    SetOnServerLogin(nullptr);
    SetOnServerLogout(nullptr);
    SetOnServerDisconnect(nullptr);
    SetOnServerScheduledEvent(nullptr);
    SetOnServerProcedure(nullptr);
    SetOnCustomFunction(nullptr);
    // The tables are emptied directly and bound once afterwards, instead of rebinding the hooks
    // for each slot; the lock and transaction handlers below follow the same pattern.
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
